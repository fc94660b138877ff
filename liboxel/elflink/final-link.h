// The ELF final link: the state one final link carries from the driver to
// the input walk, the output-symbol writer and the output relocations, and
// the driver's own entry points.
#pragma once

#include "elflink/elf-link.h"

// One output symbol waiting for .symtab: its name field holds an index into
// the final link's string builder (all ones: no name) and DESTINATION its
// index in .symtab. The link table's output_strings array holds these.
struct elf_staged_symbol
{
  Elf_Internal_Sym symbol;
  uint64_t destination;
};

// A local name already written, with the unique-symbol option.
struct local_name_entry
{
  oxel_hash_entry root;
  uint64_t count;
  size_t length;
};

oxel_hash_entry *local_name_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);

// out_shndx_buffer holds this until the symbols are written: extended
// indexes are needed but not made yet.
inline oxel_byte *const ELF_SHNDX_WANTED = reinterpret_cast<oxel_byte *> (~(uintptr_t) 0);

struct elf_final_link_info
{
  oxel_link_info *link_info;
  oxel *output_file;
  elf_string_table_builder *symbol_strings;
  asection *hash_section;
  asection *versym_section;
  oxel_byte *contents_buffer;
  oxel_byte *ext_reloc_buffer;
  Elf_Internal_Rela *int_reloc_buffer;
  oxel_byte *ext_sym_buffer;
  oxel_byte *ext_shndx_buffer;          // 4-byte extended section indexes
  Elf_Internal_Sym *int_sym_buffer;
  int64_t *local_index_map;             // -1: not written
  asection **local_section_map;
  oxel_byte *out_shndx_buffer;          // 4 bytes per output symbol, or ELF_SHNDX_WANTED
  uint64_t file_sym_count;
  oxel_hash_table local_name_table;
  bool local_names_made;
};

// The vector's final-link slot.
[[nodiscard]] bool oxel_elf_final_link (oxel *output, oxel_link_info *info);
[[nodiscard]] bool oxel_elf_gc_final_link (oxel *output, oxel_link_info *info);
[[nodiscard]] bool oxel_elf_gc_assign_got_offsets (oxel *output, oxel_link_info *info);
void elf_final_link_release (oxel *output, elf_final_link_info *flinfo);
[[nodiscard]] bool elf_link_write_staged_symbols (elf_final_link_info *flinfo);
// False, with the message, when SYMBOL's section index is a real one that
// .dynsym cannot hold.
[[nodiscard]] bool elf_check_dynsym_section_index (oxel *output, const Elf_Internal_Sym *symbol);
[[nodiscard]] bool elf_write_import_library (oxel *output, oxel_link_info *info);

// Stages INPUT's local symbols, relocates its sections through the back end
// and writes them to the output.
[[nodiscard]] bool elf_link_input_oxel (elf_final_link_info *flinfo, oxel *input);

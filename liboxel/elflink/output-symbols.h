// What a final ELF link writes besides the input contents: the symbols of
// .symtab (staged one by one, written in one block at the end) and the
// .dynsym/.hash/.gnu.version entries of global symbols; linker-made
// relocations, the output relocations once every symbol has its index,
// and the dynamic relocations sorted for the loader.
#pragma once

#include "elflink/elf-link.h"
#include "elflink/output-relocs.h"

// The state of one final link, on the driver's stack and handed to every
// routine that relocates inputs or stages symbols, and to back-end hooks
// that add symbols. The scratch buffers are sized once for the largest
// input section and input file and serve every input in turn.
struct elf_final_link_info
{
  oxel_link_info *link_info;
  oxel *output_file;
  elf_string_table_builder *symbol_strings;     // names of .symtab
  asection *hash_section;                       // the dynamic owner's .hash, or null
  asection *versym_section;                     // the dynamic owner's .gnu.version, or null
  oxel_byte *contents_buffer;
  oxel_byte *ext_reloc_buffer;
  Elf_Internal_Rela *int_reloc_buffer;
  oxel_byte *ext_sym_buffer;
  oxel_byte *ext_shndx_buffer;                  // 4 bytes per symbol
  Elf_Internal_Sym *int_sym_buffer;
  int64_t *local_index_map;                     // -1: not in the output (yet)
  asection **local_section_map;
  oxel_byte *out_shndx_buffer;                  // ELF_SHNDX_BUFFER_WANTED until the symbols are written
  uint64_t file_sym_count;
  oxel_hash_table local_name_table;             // only with unique local names
  void *staging_owed;                           // the walk ahead whose threads still owe staged symbols, or null
};

// The value of out_shndx_buffer while extended indexes are needed but not
// yet made.
inline oxel_byte *const ELF_SHNDX_BUFFER_WANTED = reinterpret_cast<oxel_byte *> (~(uintptr_t) 0);

// One entry of local_name_table: how many locals of this name have been
// written, and the name's length.
struct local_name_entry
{
  oxel_hash_entry root;
  uint64_t count;
  size_t length;
};

oxel_hash_entry *local_name_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);

// One staged .symtab symbol, an element of the link table's output_strings
// array: st_name holds the address of the name until the final link enters
// every staged name into symbol_strings, then the name's index there (all
// ones: no name). Its place in the array is its place in .symtab: each is
// staged at the running symbol count, so no record keeps its own index.
struct elf_staged_symbol
{
  Elf_Internal_Sym symbol;
};

inline constexpr uint64_t ELF_STAGED_NO_NAME = ~(uint64_t) 0;

// Stages SYMBOL (in SECTION; ENTRY its link entry, or null for a local) as
// the next .symtab symbol: 1 staged, 2 a back end left it out, 0 failure.
int elf_link_stage_symbol (elf_final_link_info *final_link, const char *name, Elf_Internal_Sym *symbol,
                           asection *section, elf_link_hash_entry *entry);

// The same, in the shape of the emitter back ends are handed (DATA the
// final-link info).
inline int
elf_link_stage_symbol_emitter (void *data, const char *name, Elf_Internal_Sym *symbol, asection *section,
                               elf_link_hash_entry *entry)
{
  return elf_link_stage_symbol (static_cast<elf_final_link_info *> (data), name, symbol, section, entry);
}

// The argument of the link-table walk that writes global entries: the
// locals pass takes the entries made local, the globals pass the others.
struct extsym_walk_state
{
  bool walk_failed;
  bool locals_pass;
  bool file_symbol_written;
  elf_final_link_info *final_link;
};

// Link-table walk callback (DATA an extsym_walk_state): stages one entry
// for .symtab and writes its .dynsym, .hash and .gnu.version entries.
// False stops the walk, with walk_failed set.
bool elf_link_output_extsym (oxel_link_hash_entry *entry, void *data);

// The globals pass of WALK over the whole link table, as a walk of
// elf_link_output_extsym in the table's order stages and writes it. On a
// big table the symbols are made ahead on helper threads where they need
// only their entry, so the back end's on_output_symbol, sym_is_common_def
// and complete_dynamic_symbol_apart must answer for a global from the
// entry and the symbol alone, writing nothing else; such a symbol's .dynsym
// and .gnu.version entries are written there too, its .hash chain word and
// the CTF hook's call (which must not change the symbol) come in walk
// order. False (walk_failed set) when the walk failed.
bool elf_link_output_globals (extsym_walk_state *walk);

// The locals pass of WALK over the buckets of the COUNT ENTRIES (the
// globals made local), as _oxel_link_hash_walk_buckets_of with
// elf_link_output_extsym stages and writes it; many of them are made
// ahead on helper threads as the globals pass makes its own. False
// (walk_failed set) when the walk failed.
bool elf_link_output_listed_locals (extsym_walk_state *walk, oxel_link_hash_entry *const *entries, uint64_t count);

// Whether SYMBOL's section index can stand in .dynsym: false, with the
// message and "nonrepresentable section on output", for a real index of
// 65280 or more; the reserved indexes pass.
[[nodiscard]] bool elf_check_dynsym_section_index (oxel *output, const Elf_Internal_Sym *symbol);

// Writes the linker-made relocation ORDER of OUTPUT_SECTION.
[[nodiscard]] bool elf_reloc_link_order (oxel *output, oxel_link_info *info, asection *output_section,
                                         oxel_link_order *order);

// Puts the final symbol index into every entry of RECORD that refers to a
// global symbol, then (SORT) orders the entries by offset.
[[nodiscard]] bool elf_link_adjust_relocs (oxel *output, asection *output_section,
                                           oxel_elf_section_reloc_data *record, bool sort, oxel_link_info *info);

// Sorts the dynamic relocation section for the loader: relative entries
// first, the rest by class and by symbol. The number of relative entries,
// 0 when nothing was sorted; *SECTION is the section sorted.
uint64_t elf_link_sort_dynamic_relocs (oxel *output, oxel_link_info *info, asection **section);

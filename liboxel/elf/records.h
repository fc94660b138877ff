// The per-class layout record and the class traits the one ELF template is
// built over. The host-form records and the per-file and per-section ELF
// data they fill are in the link API (oxel-link.h).
#pragma once

#include "elf-common.h"
#include "oxel-internal.h"
#include "oxel-link.h"

#include <bit>
#include <cstring>

struct elf_link_hash_entry;
struct elf_string_table_builder;
struct elf_property_list;
struct elf_sdt_note;
struct eh_frame_record;

// ---------------------------------------------------------------------------
// The class layout: what differs between ELF64 and ELF32. The routines are
// members of the one ELF template, instantiated per class; a routine whose
// code does not exist yet stays null.

struct elf_class_layout
{
  uint8_t file_header_bytes;
  uint8_t program_header_bytes;
  uint8_t section_header_bytes;
  uint8_t rel_bytes;
  uint8_t rela_bytes;
  uint8_t symbol_bytes;
  uint8_t dyn_bytes;
  uint8_t note_header_bytes;
  uint8_t hash_entry_bytes;
  uint8_t rels_per_external;
  uint8_t address_bits;
  uint8_t file_align_log2;
  uint8_t elf_class;
  uint8_t elf_version;

  // Writes COUNT program headers; 0, or -1 on a short write.
  int (*emit_phdrs) (oxel *file, const Elf_Internal_ProgramHeader *headers, unsigned count);
  // Writes the file header and the section header table.
  bool (*emit_headers) (oxel *file);
  // Feeds the file's bytes to a digest.
  bool (*hash_contents) (oxel *file, void (*feed) (const void *bytes, size_t count, void *state), void *state);
  // Map-over-sections step writing one section's relocations; the data is
  // a bool failure flag.
  void (*write_relocs) (oxel *file, asection *section, void *failed);
  bool (*get_symbol) (oxel *file, const void *external, const void *shndx_external, Elf_Internal_Sym *out);
  void (*swap_symbol_out) (oxel *file, const Elf_Internal_Sym *in, void *external, void *shndx_external);
  bool (*read_reloc_table) (oxel *file, asection *section, asymbol **symbols, bool dynamic);
  long (*read_symbol_table) (oxel *file, asymbol **symbols, bool dynamic);
  bool (*open_quiet_symbols) (oxel *file, oxel_quiet_symbols *table);
  void (*get_dyn) (oxel *file, const void *external, Elf_Internal_DynamicEntry *out);
  void (*put_dyn) (oxel *file, const Elf_Internal_DynamicEntry *in, void *external);
  void (*get_rel) (oxel *file, const void *external, Elf_Internal_Rela *out);
  void (*put_rel) (oxel *file, const Elf_Internal_Rela *in, void *external);
  void (*get_rela) (oxel *file, const void *external, Elf_Internal_Rela *out);
  void (*put_rela) (oxel *file, const Elf_Internal_Rela *in, void *external);
};

extern const elf_class_layout oxel_elf64_class_layout;
extern const elf_class_layout oxel_elf32_class_layout;

// Where the fields of the external records lie, for a class whose
// address-sized fields are A bytes. ELF64 moves p_flags up behind p_type and
// orders the symbol's fields differently from ELF32.
template <unsigned A>
struct elf_field_offsets
{
  static constexpr unsigned e_type = 16;
  static constexpr unsigned e_machine = 18;
  static constexpr unsigned e_version = 20;
  static constexpr unsigned e_entry = 24;
  static constexpr unsigned e_phoff = 24 + A;
  static constexpr unsigned e_shoff = 24 + 2 * A;
  static constexpr unsigned e_flags = 24 + 3 * A;
  static constexpr unsigned e_ehsize = 28 + 3 * A;
  static constexpr unsigned e_phentsize = e_ehsize + 2;
  static constexpr unsigned e_phnum = e_ehsize + 4;
  static constexpr unsigned e_shentsize = e_ehsize + 6;
  static constexpr unsigned e_shnum = e_ehsize + 8;
  static constexpr unsigned e_shstrndx = e_ehsize + 10;

  static constexpr unsigned sh_name = 0;
  static constexpr unsigned sh_type = 4;
  static constexpr unsigned sh_flags = 8;
  static constexpr unsigned sh_addr = 8 + A;
  static constexpr unsigned sh_offset = 8 + 2 * A;
  static constexpr unsigned sh_size = 8 + 3 * A;
  static constexpr unsigned sh_link = 8 + 4 * A;
  static constexpr unsigned sh_info = 12 + 4 * A;
  static constexpr unsigned sh_addralign = 16 + 4 * A;
  static constexpr unsigned sh_entsize = 16 + 5 * A;

  static constexpr unsigned p_type = 0;
  static constexpr unsigned p_flags = A == 8 ? 4 : 24;
  static constexpr unsigned p_offset = A == 8 ? 8 : 4;
  static constexpr unsigned p_vaddr = p_offset + A;
  static constexpr unsigned p_paddr = p_offset + 2 * A;
  static constexpr unsigned p_filesz = p_offset + 3 * A;
  static constexpr unsigned p_memsz = p_offset + 4 * A;
  static constexpr unsigned p_align = A == 8 ? 48 : 28;

  static constexpr unsigned st_name = 0;
  static constexpr unsigned st_value = A == 8 ? 8 : 4;
  static constexpr unsigned st_size = A == 8 ? 16 : 8;
  static constexpr unsigned st_info = A == 8 ? 4 : 12;
  static constexpr unsigned st_other = st_info + 1;
  static constexpr unsigned st_shndx = st_info + 2;

  // Relocations and dynamic entries are runs of address-sized words.
  static constexpr unsigned r_offset = 0;
  static constexpr unsigned r_info = A;
  static constexpr unsigned r_addend = 2 * A;
  static constexpr unsigned d_tag = 0;
  static constexpr unsigned d_val = A;

  // The compression header that opens a section with SHF_COMPRESSED (ELF64
  // keeps a reserved word after ch_type).
  static constexpr unsigned ch_type = 0;
  static constexpr unsigned ch_size = A == 8 ? 8 : 4;
  static constexpr unsigned ch_addralign = ch_size + A;

  // The header of a note, the same in both classes.
  static constexpr unsigned n_namesz = 0;
  static constexpr unsigned n_descsz = 4;
  static constexpr unsigned n_type = 8;
};

// The class traits the ELF template is built over: the class's sizes, the
// place of each external field and the packing of r_info. Each points at
// the class layout made from it.
struct elf64_class
{
  static constexpr const elf_class_layout *layout = &oxel_elf64_class_layout;
  static constexpr uint8_t file_header_bytes = 64;
  static constexpr uint8_t program_header_bytes = 56;
  static constexpr uint8_t section_header_bytes = 64;
  static constexpr uint8_t rel_bytes = 16;
  static constexpr uint8_t rela_bytes = 24;
  static constexpr uint8_t symbol_bytes = 24;
  static constexpr uint8_t dyn_bytes = 16;
  static constexpr uint8_t chdr_bytes = 24;
  static constexpr uint8_t address_bits = 64;
  static constexpr uint8_t file_align_log2 = 3;
  static constexpr uint8_t elf_class = ELFCLASS64;
  using offsets = elf_field_offsets<8>;

  static constexpr uint64_t r_sym (uint64_t info) { return info >> 32; }
  static constexpr uint32_t r_type (uint64_t info) { return (uint32_t) info; }
  static constexpr uint64_t r_info (uint64_t sym, uint32_t type) { return (sym << 32) | type; }
};

struct elf32_class
{
  static constexpr const elf_class_layout *layout = &oxel_elf32_class_layout;
  static constexpr uint8_t file_header_bytes = 52;
  static constexpr uint8_t program_header_bytes = 32;
  static constexpr uint8_t section_header_bytes = 40;
  static constexpr uint8_t rel_bytes = 8;
  static constexpr uint8_t rela_bytes = 12;
  static constexpr uint8_t symbol_bytes = 16;
  static constexpr uint8_t dyn_bytes = 8;
  static constexpr uint8_t chdr_bytes = 12;
  static constexpr uint8_t address_bits = 32;
  static constexpr uint8_t file_align_log2 = 2;
  static constexpr uint8_t elf_class = ELFCLASS32;
  using offsets = elf_field_offsets<4>;

  static constexpr uint64_t r_sym (uint64_t info) { return info >> 8; }
  static constexpr uint32_t r_type (uint64_t info) { return (uint32_t) (info & 0xff); }
  static constexpr uint64_t r_info (uint64_t sym, uint32_t type) { return (sym << 8) | (type & 0xff); }
};

static_assert (elf64_class::offsets::e_shstrndx + 2 == elf64_class::file_header_bytes);
static_assert (elf32_class::offsets::e_shstrndx + 2 == elf32_class::file_header_bytes);
static_assert (elf64_class::offsets::sh_entsize + 8 == elf64_class::section_header_bytes);
static_assert (elf32_class::offsets::sh_entsize + 4 == elf32_class::section_header_bytes);
static_assert (elf64_class::offsets::p_align + 8 == elf64_class::program_header_bytes);
static_assert (elf32_class::offsets::p_align + 4 == elf32_class::program_header_bytes);
static_assert (elf64_class::offsets::st_size + 8 == elf64_class::symbol_bytes);
static_assert (elf32_class::offsets::st_shndx + 2 == elf32_class::symbol_bytes);
static_assert (elf64_class::offsets::ch_addralign + 8 == elf64_class::chdr_bytes);
static_assert (elf32_class::offsets::ch_addralign + 4 == elf32_class::chdr_bytes);

// A class with a byte order: the ELF template is built four times over
// these, so that reading a field is a load and, for the order the host does
// not share, a byte swap, both inlined.
template <typename Class, oxel_byte_order Order>
struct elf_traits : Class
{
  static constexpr oxel_byte_order byte_order = Order;

  template <typename T>
  static T
  load (const oxel_byte *p)
  {
    T value;
    memcpy (&value, p, sizeof value);
    if constexpr (swapped)
      value = swap (value);
    return value;
  }

  template <typename T>
  static void
  store (T value, oxel_byte *p)
  {
    if constexpr (swapped)
      value = swap (value);
    memcpy (p, &value, sizeof value);
  }

  static uint16_t get16 (const oxel_byte *p) { return load<uint16_t> (p); }
  static uint32_t get32 (const oxel_byte *p) { return load<uint32_t> (p); }
  static uint64_t get64 (const oxel_byte *p) { return load<uint64_t> (p); }
  static void put16 (uint64_t v, oxel_byte *p) { store<uint16_t> ((uint16_t) v, p); }
  static void put32 (uint64_t v, oxel_byte *p) { store<uint32_t> ((uint32_t) v, p); }
  static void put64 (uint64_t v, oxel_byte *p) { store<uint64_t> (v, p); }

  // A word of the class's address size, unsigned or widened by sign.
  static uint64_t
  get_word (const oxel_byte *p)
  {
    if constexpr (Class::address_bits == 64)
      return get64 (p);
    else
      return get32 (p);
  }

  static int64_t
  get_signed_word (const oxel_byte *p)
  {
    if constexpr (Class::address_bits == 64)
      return (int64_t) get64 (p);
    else
      return (int32_t) get32 (p);
  }

  static void
  put_word (uint64_t v, oxel_byte *p)
  {
    if constexpr (Class::address_bits == 64)
      put64 (v, p);
    else
      put32 (v, p);
  }

private:
  static constexpr bool swapped
    = (Order == OXEL_ENDIAN_BIG) != (std::endian::native == std::endian::big);

  static uint16_t swap (uint16_t v) { return __builtin_bswap16 (v); }
  static uint32_t swap (uint32_t v) { return __builtin_bswap32 (v); }
  static uint64_t swap (uint64_t v) { return __builtin_bswap64 (v); }
};

using elf64be = elf_traits<elf64_class, OXEL_ENDIAN_BIG>;
using elf64le = elf_traits<elf64_class, OXEL_ENDIAN_LITTLE>;
using elf32be = elf_traits<elf32_class, OXEL_ENDIAN_BIG>;
using elf32le = elf_traits<elf32_class, OXEL_ENDIAN_LITTLE>;

// Calls F with the traits of the class (64-bit when WIDE) and the byte order
// (big-endian when BIG): for code that meets both only at run time.
template <typename F>
decltype (auto)
with_elf_traits (bool wide, bool big, F &&f)
{
  if (wide)
    return big ? f.template operator()<elf64be> () : f.template operator()<elf64le> ();
  return big ? f.template operator()<elf32be> () : f.template operator()<elf32le> ();
}

// Whether FILE's headers are big-endian: the choice among the builds.
inline bool
elf_big_endian (const oxel *file)
{
  return file->vector->header_byte_order == OXEL_ENDIAN_BIG;
}

// The symbol index and type packed in R_INFO, and the packing, for the class
// of LAYOUT: for code that meets the class only at run time.
inline uint64_t
elf_r_sym (const elf_class_layout *layout, uint64_t info)
{
  return layout->elf_class == ELFCLASS64 ? elf64_class::r_sym (info) : elf32_class::r_sym (info);
}

inline uint32_t
elf_r_type (const elf_class_layout *layout, uint64_t info)
{
  return layout->elf_class == ELFCLASS64 ? elf64_class::r_type (info) : elf32_class::r_type (info);
}

inline uint64_t
elf_r_info (const elf_class_layout *layout, uint64_t sym, uint32_t type)
{
  return layout->elf_class == ELFCLASS64 ? elf64_class::r_info (sym, type) : elf32_class::r_info (sym, type);
}


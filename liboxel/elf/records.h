// The host-form ELF records that all ELF code works on, whatever the class
// and byte order of the file, the per-class layout record, and the per-file
// and per-section ELF data.
#pragma once

#include "elf-common.h"
#include "oxel-internal.h"

#include <bit>
#include <cstring>

struct elf_link_hash_entry;
struct elf_string_table_builder;
struct elf_property_list;
struct elf_sdt_note;
struct eh_frame_record;

// ---------------------------------------------------------------------------
// Host forms of the file's records (header byte order already applied).

struct Elf_Internal_FileHeader
{
  unsigned char e_ident[EI_NIDENT];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct Elf_Internal_Shdr
{
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  asection *section;            // the library section made from it
  oxel_byte *contents;          // cached contents
};

struct Elf_Internal_ProgramHeader
{
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct Elf_Internal_Sym
{
  uint64_t st_value;
  uint64_t st_size;
  uint64_t st_name;
  uint8_t st_info;
  uint8_t st_other;
  uint8_t st_target_internal;   // 0 when read
  uint32_t st_shndx;            // reserved indices as 0xffffff00 and up
};

struct Elf_Internal_Rela
{
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;             // 0 for REL entries
};

struct Elf_Internal_DynamicEntry
{
  int64_t d_tag;
  uint64_t d_val;
};

// ---------------------------------------------------------------------------
// Symbol-versioning records. The converters fill the raw fields; the version
// reader links the records and gives them their names.

struct Elf_Internal_VersionDefAux
{
  uint64_t vda_name;
  uint64_t vda_next;
  const char *name;
  Elf_Internal_VersionDefAux *next;
};

struct Elf_Internal_VersionDef
{
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint64_t vd_hash;
  uint64_t vd_aux;
  uint64_t vd_next;
  oxel *owner;
  const char *node_name;
  Elf_Internal_VersionDef *next;
  Elf_Internal_VersionDefAux *aux;
  uint32_t need_index;          // a link output's index of this version among its needs
};

struct Elf_Internal_VersionNeedAux
{
  uint64_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint64_t vna_name;
  uint64_t vna_next;
  const char *name;
  Elf_Internal_VersionNeedAux *next;
};

struct Elf_Internal_VersionNeed
{
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint64_t vn_file;
  uint64_t vn_aux;
  uint64_t vn_next;
  oxel *owner;
  const char *file_name;
  Elf_Internal_VersionNeedAux *aux;
  Elf_Internal_VersionNeed *next;
};

struct Elf_Internal_VersionSym
{
  uint16_t vs_vers;
};

// Sizes of the external version records (the same in both classes).
inline constexpr unsigned ELF_VERDEF_BYTES = 20;
inline constexpr unsigned ELF_VERDAUX_BYTES = 8;
inline constexpr unsigned ELF_VERNEED_BYTES = 16;
inline constexpr unsigned ELF_VERNAUX_BYTES = 16;
inline constexpr unsigned ELF_VERSYM_BYTES = 2;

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

// ---------------------------------------------------------------------------
// Per-file ELF data.

// Object attributes, per vendor and tag.
struct elf_attribute
{
  int32_t kind;                 // 1 integer, 2 string, 4 written even when empty, 8 never written
  uint32_t value;
  char *string;
};

struct elf_attribute_list
{
  elf_attribute_list *next;
  uint32_t tag;
  elf_attribute attribute;
};

inline constexpr unsigned ELF_ATTRIBUTE_VENDORS = 2;      // 0 the processor's, 1 "gnu"
inline constexpr unsigned ELF_KNOWN_ATTRIBUTES = 77;      // tags 0-76 kept in an array

// Program properties, per file sorted by type, one entry per type.
enum elf_property_state : uint32_t
{
  elf_property_unknown = 0,
  elf_property_ignored = 1,
  elf_property_corrupt = 2,
  elf_property_removed = 3,
  elf_property_number = 4
};

struct elf_property
{
  uint32_t pr_type;
  uint32_t pr_datasz;
  uint64_t number;
  elf_property_state pr_kind;
};

struct elf_property_list
{
  elf_property_list *next;
  elf_property property;
};

struct elf_shndx_list_entry
{
  elf_shndx_list_entry *next;
  Elf_Internal_Shdr header;
  uint32_t index;
};

struct elf_core_info
{
  int32_t signal;
  int32_t pid;
  int32_t lwpid;
  char *program;
  char *command;
};

// One future program header of an output: its type and flags, what its
// maker fixed, and the sections it covers. Allocated zeroed on the output's
// arena with room for exactly nsections section pointers.
struct elf_segment_entry
{
  elf_segment_entry *next;
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_paddr;             // in octets
  uint64_t addr_offset;         // added to the first section's address to give p_vaddr
  uint64_t p_align;
  uint64_t mem_size;            // PT_GNU_STACK and PT_GNU_RELRO
  unsigned flags_given : 1;
  unsigned paddr_given : 1;
  unsigned align_given : 1;
  unsigned size_given : 1;
  unsigned has_file_header : 1;
  unsigned has_phdrs : 1;
  unsigned keep_map_order : 1;
  uint32_t phdr_index;
  uint32_t nsections;
  asection *sections[1];
};

// The size of a segment entry with room for COUNT sections.
inline size_t
elf_segment_entry_bytes (size_t count)
{
  return offsetof (elf_segment_entry, sections) + (count == 0 ? 1 : count) * sizeof (asection *);
}

// The writer's record; the output layout adds its fields. The segment map
// comes first.
struct elf_output_data
{
  elf_segment_entry *segment_map;
  oxel_size_type program_header_size;   // all ones until the layout computes it
  uint64_t stack_flags;                 // requested PT_GNU_STACK flags, 0 for none
  asection *sframe_section;
  elf_string_table_builder *shstrtab;   // section names, from the file header on
  file_ptr next_file_pos;               // where the writer goes on after the layout
  asymbol **section_symbols;            // per section index, from the symbol-table writer
  uint32_t section_symbol_count;
  uint32_t strtab_index;
  bool processor_flags_set;             // e_flags copied or merged once
  bool (*after_write_build_id) (oxel *output);
  bool (*after_write_package_note) (oxel *output);
};

// The bits of elf_object_data's flag word.
inline constexpr uint32_t ELF_OBJECT_TARGET_ID_MASK = 0x3f;
inline constexpr unsigned ELF_OBJECT_NEEDED_MODE_SHIFT = 6;
inline constexpr uint32_t ELF_OBJECT_NEEDED_MODE_MASK = 0xf << ELF_OBJECT_NEEDED_MODE_SHIFT;
inline constexpr uint32_t ELF_OBJECT_USES_MBIND = 0x400;
inline constexpr uint32_t ELF_OBJECT_USES_IFUNC = 0x800;
inline constexpr uint32_t ELF_OBJECT_USES_UNIQUE = 0x1000;
inline constexpr uint32_t ELF_OBJECT_USES_RETAIN = 0x2000;
inline constexpr uint32_t ELF_OBJECT_OSABI_FEATURES = 0x3c00;
inline constexpr uint32_t ELF_OBJECT_PROPERTY_FLAGS = 0xc000;
inline constexpr uint32_t ELF_OBJECT_NO_COPY_ON_PROTECTED = 0x4000;
inline constexpr uint32_t ELF_OBJECT_INDIRECT_EXTERN_ACCESS = 0x8000;
inline constexpr uint32_t ELF_OBJECT_LINKER_STATE = 0x30000;
inline constexpr uint32_t ELF_OBJECT_PIE = 0x40000;                 // DF_1_PIE in DT_FLAGS_1
inline constexpr uint32_t ELF_OBJECT_LOCALS_UNORDERED = 0x80000;    // a global below sh_info

// The ELF data of an open file (its format_data). The file header comes
// first, so that the record is also the file header.
struct elf_object_data
{
  Elf_Internal_FileHeader file_header;
  Elf_Internal_Shdr **section_headers;
  Elf_Internal_ProgramHeader *program_headers;
  Elf_Internal_Shdr symtab_header;
  Elf_Internal_Shdr shstrtab_header;
  Elf_Internal_Shdr strtab_header;
  Elf_Internal_Shdr dynsym_header;
  Elf_Internal_Shdr dynstr_header;
  Elf_Internal_Shdr versym_header;
  Elf_Internal_Shdr verneed_header;
  Elf_Internal_Shdr verdef_header;
  Elf_Internal_Sym *dt_symbols;
  oxel_byte *dt_versym;
  oxel_byte *dt_verdef;
  oxel_byte *dt_verneed;
  uint64_t dt_symbol_count;
  uint64_t dt_verdef_count;
  uint64_t dt_verneed_count;
  char *dt_strtab;
  uint64_t dt_strtab_size;
  elf_shndx_list_entry *shndx_sections;
  uint64_t gp;
  uint32_t gp_size;
  uint32_t section_count;
  uint8_t *being_created;
  elf_link_hash_entry **symbol_hash_entries;
  void *local_got;
  const char *dt_name;
  const char *dt_audit;
  void *line_info;
  void *dwarf1_info;
  void *dwarf2_info;
  void *function_cache;
  uint32_t verdef_count;
  uint32_t verref_count;
  Elf_Internal_VersionDef *verdefs;
  Elf_Internal_VersionNeed *verrefs;
  asection *eh_frame_section;
  void *symbol_buffer;
  elf_property_list *properties;
  elf_attribute known_attributes[ELF_ATTRIBUTE_VENDORS][ELF_KNOWN_ATTRIBUTES];
  elf_attribute_list *other_attributes[ELF_ATTRIBUTE_VENDORS];
  elf_sdt_note *sdt_notes;
  uint32_t symtab_index;
  uint32_t dynsym_index;
  uint32_t versym_index;
  uint32_t verdef_index;
  uint32_t verneed_index;
  uint32_t flag_word;
  elf_core_info *core;
  elf_output_data *output;
  // While section headers are read: for each index the first header whose
  // sh_link names it, then (from section_count on) the next such header;
  // 0 ends a chain. Made on first need.
  uint32_t *linkers;
  // Set while a section is made for a header read from the file: the
  // header then gives the section its type and flags, so the rules for
  // well-known names are not looked up.
  bool making_section_for_header;
};

inline elf_object_data *
oxel_elf_object_data (const oxel *file)
{
  return static_cast<elf_object_data *> (file->format_data);
}

inline unsigned
elf_object_target_id (const elf_object_data *data)
{
  return data->flag_word & ELF_OBJECT_TARGET_ID_MASK;
}

// ---------------------------------------------------------------------------
// Per-section ELF data, attached to every section of an ELF file by the
// new-section hook.

struct oxel_elf_section_reloc_data
{
  Elf_Internal_Shdr *header;
  uint32_t count;
  uint32_t header_index;
  // In a final link, one per entry written: the global symbol's link entry,
  // null for entries against locals and sections.
  elf_link_hash_entry **hashes;
};

struct elf_section_data
{
  Elf_Internal_Shdr this_hdr;   // the section's own header
  uint32_t this_idx;            // its ELF index, 0 while it has none
  oxel_elf_section_reloc_data rel;
  oxel_elf_section_reloc_data rela;
  bool use_rela;
  bool has_secondary_relocs;
  asection *linked_to;          // the sh_link of an SHF_LINK_ORDER section
  const char *group_name;
  asection *next_in_group;
  asection *group_section;
  asymbol *group_symbol;        // the signature symbol a copier or linker gave an output group
  uint32_t section_type;        // the ELF type a program asked for, 0 for none
  void *contents_mapping;
  oxel_size_type contents_mapping_length;
  Elf_Internal_Rela *relocs;    // the input relocations a link keeps, null until read
  asection *dynamic_relocs;     // the dynamic relocation section for this input section
  uint64_t dynamic_index;       // an output section's section symbol in .dynsym, 0 none
  eh_frame_record *fde_list;    // the FDEs that describe this code section
  asection *eh_frame_entry;     // its .eh_frame_entry companion (compact form)
  bool eh_frame_unreadable;     // an .eh_frame whose reading failed and was reported
};

inline elf_section_data *
oxel_elf_section_data (const asection *section)
{
  return static_cast<elf_section_data *> (section->format_data);
}

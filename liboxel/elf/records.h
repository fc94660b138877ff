// The host-form ELF records that all ELF code works on, whatever the class
// and byte order of the file, the per-class layout record, and the per-file
// and per-section ELF data.
#pragma once

#include "elf-common.h"
#include "oxel-internal.h"

struct elf_link_hash_entry;
struct elf_string_table_builder;
struct elf_property_list;
struct elf_sdt_note;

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
  void (*get_dyn) (oxel *file, const void *external, Elf_Internal_DynamicEntry *out);
  void (*put_dyn) (oxel *file, const Elf_Internal_DynamicEntry *in, void *external);
  void (*get_rel) (oxel *file, const void *external, Elf_Internal_Rela *out);
  void (*put_rel) (oxel *file, const Elf_Internal_Rela *in, void *external);
  void (*get_rela) (oxel *file, const void *external, Elf_Internal_Rela *out);
  void (*put_rela) (oxel *file, const Elf_Internal_Rela *in, void *external);
};

extern const elf_class_layout oxel_elf64_class_layout;
extern const elf_class_layout oxel_elf32_class_layout;

// The class traits the ELF template is instantiated over; each carries its
// class's layout values and points at the layout record made from them.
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
};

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
};

inline elf_section_data *
oxel_elf_section_data (const asection *section)
{
  return static_cast<elf_section_data *> (section->format_data);
}

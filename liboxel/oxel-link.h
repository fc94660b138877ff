// The link API: what the assembler and the linker use of the library beyond
// oxel.h. The ELF host-form records and the ELF data of files and sections
// (which the assembler's ELF object format reads and sets), the ELF back-end
// record, the ELF linker's table and entries, and the passes the linker's
// emulations call, the 64-bit PowerPC back end's among them. Everything
// else of the library's ELF code is private to it.
#pragma once

#include <cstddef>

#include "elf-common.h"
#include "oxel.h"

struct elf_class_layout;
struct elf_link_hash_entry;
struct elf_string_table_builder;
struct elf_property_list;
struct elf_sdt_note;
struct elf_parsed_note;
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

struct elf_prepared_symbols;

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
  // The external symbols read ahead of the file's entering a link (by
  // oxel_elf_link_prepare_symbols), until it enters or they are dropped.
  elf_prepared_symbols *prepared_symbols;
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

// The contents of the string table at section INDEX, read and kept with its
// header on first use (owned by the file), or null with the error set.
char *oxel_elf_load_string_table (oxel *file, unsigned index);
// Reads COUNT symbols from FIRST of the table SYMTAB into INTERNAL (a heap
// array the caller frees when null); EXTERNAL and SHNDX, when given, receive
// the raw entries. Null with the error set on failure.
Elf_Internal_Sym *oxel_elf_get_elf_syms (oxel *file, Elf_Internal_Shdr *symtab, size_t count, size_t first,
                                         Elf_Internal_Sym *internal, void *external, void *shndx);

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

// One relocation a link pass changed, by its index in the section's
// relocations: what the pass left of its type and symbol, and addend.
struct elf_reloc_patch
{
  uint64_t index;
  uint64_t r_info;
  int64_t r_addend;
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
  // Changes a link pass made to relocations it did not keep, applied to
  // them whenever they are read again (ascending indexes).
  const elf_reloc_patch *reloc_patches;
  uint64_t reloc_patch_count;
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

// The library symbol made from one ELF symbol. The asymbol comes first, so
// that a pointer to one is a pointer to the other.
struct elf_symbol
{
  asymbol symbol;
  Elf_Internal_Sym internal;
  uint16_t version;             // the .gnu.version value: index in bits 0-14, bit 15 hidden
};

// The ELF type a new section of these flags gets.
uint32_t oxel_elf_section_type_for_flags (flagword flags);

// ---------------------------------------------------------------------------
// The ELF back-end record.

// One row of a special-section table: a section name (or name pattern) and
// the ELF type and flags a section of that name gets.
struct elf_named_section_rule
{
  const char *prefix;
  int32_t prefix_length;
  // 0 the name is the prefix; n > 0 the name starts with the prefix and
  // ends with the n characters after prefix_length in the prefix text; -2
  // the prefix, then the end or a "."; -1 anything starting with the
  // prefix (but see _oxel_elf_match_special_section for RELA sections).
  int32_t suffix_rule;
  uint32_t type;
  uint64_t flags;
};

// The feature word of the record, from the least significant bit.
enum : uint32_t
{
  ELF_FEATURE_CTOR_COLLECT_MODE = 1u << 0,
  ELF_FEATURE_SYMBOL_TYPE_MAY_CHANGE = 1u << 1,
  ELF_FEATURE_REL_SECTIONS_ALLOWED = 1u << 2,
  ELF_FEATURE_RELA_SECTIONS_ALLOWED = 1u << 3,
  ELF_FEATURE_NEW_SECTIONS_USE_RELA = 1u << 4,
  ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA = 1u << 5,
  ELF_FEATURE_RELA_ADJUSTED_GENERICALLY = 1u << 6,
  ELF_FEATURE_DYNAMIC_REL_SIZE_WITHOUT_PLT = 1u << 7,
  ELF_FEATURE_ADDRESSES_SIGN_EXTENDED = 1u << 8,
  ELF_FEATURE_SEPARATE_GOT_PLT = 1u << 9,
  ELF_FEATURE_PLT_IS_READONLY = 1u << 10,
  ELF_FEATURE_DEFINES_PLT_SYMBOL = 1u << 11,
  ELF_FEATURE_PLT_WITHOUT_CONTENTS = 1u << 12,
  ELF_FEATURE_PLT_ALIGN_LOG2_SHIFT = 13,        // four bits
  ELF_FEATURE_PLT_ALIGN_LOG2_MASK = 0xfu << 13,
  ELF_FEATURE_GC_SUPPORTED = 1u << 17,
  ELF_FEATURE_GOT_PLT_REFCOUNTED = 1u << 18,
  ELF_FEATURE_DEFINES_GOT_SYMBOL = 1u << 19,
  ELF_FEATURE_COPIES_IN_DYNBSS = 1u << 20,
  ELF_FEATURE_READONLY_COPIES_IN_RELRO = 1u << 21,
  ELF_FEATURE_PADDR_WRITTEN_ZERO = 1u << 22,
  ELF_FEATURE_NO_DOUBLE_MAPPED_PAGES = 1u << 23,
  ELF_FEATURE_EXECUTABLE_STACK_BY_DEFAULT = 1u << 24,
  ELF_FEATURE_CACHED_CONTENTS_PRIOR_SIZE = 1u << 25,
  ELF_FEATURE_PROTECTED_DATA_MAY_BE_EXTERNAL = 1u << 26,
  ELF_FEATURE_DYNSYMS_NUMBERED_ALWAYS = 1u << 27,
  ELF_FEATURE_PSINFO32_16BIT_IDS = 1u << 28,
  ELF_FEATURE_PSINFO64_16BIT_IDS = 1u << 29,
  ELF_FEATURE_CONTENTS_MAY_BE_MAPPED = 1u << 30,
  // apply_section_relocs keeps to its section's contents and relocations
  // while a speculation runs (see oxel_speculation): the final link may
  // relocate several sections at once.
  ELF_FEATURE_RELOCS_APPLIED_SPECULATIVELY = 1u << 31,
};

// The section a relocation keeps alive during section garbage collection.
typedef asection *(*elf_gc_mark_hook) (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                                       elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol);
// How a back end hands an extra symbol to the final link's symbol writer.
typedef int (*elf_symbol_emitter) (void *data, const char *name, Elf_Internal_Sym *symbol, asection *section,
                                   elf_link_hash_entry *entry);

// What the generic ELF code of the library and the ELF linker know of one
// ELF target. Every ELF format vector points at one constant record through
// its format_private slot. A hook slot left null means the target adds
// nothing there and the caller skips it or applies the generic rule; the
// slots marked "required" are called without a test, so every record that
// reaches their caller must fill them.
struct elf_backend_data
{
  // Identity and constants.
  uint32_t arch;
  uint32_t target_id;
  uint32_t target_os;           // 0 ordinary, 2 VxWorks
  int32_t machine_code;         // EM_NONE: any machine
  int32_t osabi;                // 0: any
  uint64_t max_page_size;
  uint64_t min_page_size;
  uint64_t common_page_size;
  uint64_t load_align;
  flagword dynamic_section_flags;

  // Reading relocations, symbols and section headers.
  bool (*rela_to_howto) (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
  bool (*rel_to_howto) (oxel *file, arelent *entry, Elf_Internal_Rela *rela);
  bool (*symbol_counts_as_global) (oxel *file, asymbol *symbol);
  bool (*accept_object) (oxel *file);
  void (*adjust_read_symbol) (oxel *file, asymbol *symbol);
  void (*adjust_read_symtab) (oxel *file, asymbol **symbols, long elf_symbol_count);
  int (*classify_symbol_type) (const elf_backend_data *record, int type);
  elf_link_hash_entry *(*find_archive_symbol) (oxel *file, oxel_link_info *info, const char *name);
  bool (*want_named_section_syms) (oxel *file);
  bool (*finish_section_header) (oxel *file, Elf_Internal_Shdr *header);
  bool (*make_section_for_header) (oxel *file, Elf_Internal_Shdr *header, const char *name, int index); // required
  bool (*header_to_section_flags) (const Elf_Internal_Shdr *header, flagword *flags);
  const elf_named_section_rule *(*special_section_lookup) (oxel *file, asection *section); // required
  bool (*make_section_for_segment) (oxel *file, Elf_Internal_ProgramHeader *header, int index,
                                    const char *type_name);
  bool (*prepare_section_header) (oxel *file, Elf_Internal_Shdr *header, asection *section);
  bool (*section_index_override) (oxel *file, asection *section, int *index);

  // Linking.
  bool (*on_add_symbol) (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                         flagword *flags, asection **section, oxel_vma *value);
  int (*on_output_symbol) (oxel_link_info *info, const char *name, Elf_Internal_Sym *symbol, asection *section,
                           elf_link_hash_entry *entry);
  bool (*make_dynamic_sections) (oxel *file, oxel_link_info *info);
  bool (*skip_section_dynsym) (oxel *output, oxel_link_info *info, asection *section); // required
  bool (*relocs_interchangeable) (const oxel_format_vector *input, const oxel_format_vector *output); // required
  bool (*scan_section_relocs) (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs);
  // All inputs' relocations at once (every input scanned, false when any
  // scan failed); without it each input's are scanned in turn.
  bool (*scan_inputs_relocs) (oxel_link_info *info);
  bool (*size_packed_relative) (oxel_link_info *info, bool *need_layout);
  bool (*finish_packed_relative) (oxel_link_info *info);
  bool (*per_input_directives) (oxel *file, oxel_link_info *info);
  bool (*as_needed_notice) (oxel *file, oxel_link_info *info, int action);
  bool (*settle_dynamic_symbol) (oxel_link_info *info, elf_link_hash_entry *entry); // dynamic
  // Whether settle_dynamic_symbol changes nothing of the link but ENTRY
  // and reads nothing another entry's settling changes, so that entries so
  // placed may be settled side by side; asked on the threads. Null: every
  // entry that reaches the hook is settled in the order of the table.
  bool (*settles_dynamic_symbol_alone) (const oxel_link_info *info, const elf_link_hash_entry *entry);
  bool (*size_sections_early) (oxel *output, oxel_link_info *info);
  bool (*size_sections_late) (oxel *output, oxel_link_info *info);
  bool (*drop_empty_dynamic_sections) (oxel *output, oxel_link_info *info);
  void (*pick_index_sections) (oxel *output, oxel_link_info *info); // required
  int (*apply_section_relocs) (oxel *output, oxel_link_info *info, oxel *input, asection *section,
                               oxel_byte *contents, Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols,
                               asection **local_sections);
  bool (*complete_dynamic_symbol) (oxel *output, oxel_link_info *info, elf_link_hash_entry *entry,
                                   Elf_Internal_Sym *symbol); // dynamic
  // The same for an entry whose completion changes nothing but SYMBOL,
  // callable on several threads at once; false, having written nothing
  // outside SYMBOL, when the entry needs complete_dynamic_symbol in the
  // walk's order. Null: every entry does.
  bool (*complete_dynamic_symbol_apart) (oxel *output, oxel_link_info *info, const elf_link_hash_entry *entry,
                                         Elf_Internal_Sym *symbol);
  bool (*complete_dynamic_sections) (oxel *output, oxel_link_info *info);
  // Once every input is relocated and written, before the symbols go out:
  // what only relocating needed can go.
  void (*inputs_relocated) (oxel_link_info *info);

  // Output layout and writing.
  void (*before_layout) (oxel *output, oxel_link_info *info);
  bool (*after_write_fixups) (oxel *output); // required
  int (*extra_phdr_count) (oxel *output, oxel_link_info *info);
  bool (*edit_segment_map) (oxel *output, oxel_link_info *info);
  bool (*edit_program_headers) (oxel *output, oxel_link_info *info);
  bool (*permit_nonload_phdr) (oxel *output, const Elf_Internal_ProgramHeader *headers, unsigned count);
  // What the writer needs of the link that made its output, kept behind
  // slots so that reading and writing ELF does not depend on the linker:
  // the link's .eh_frame_hdr section (null when it makes none), defining a
  // wanted __ehdr_start as SECTION + VALUE, and freeing what a link left on
  // a file's sections.
  asection *(*link_eh_frame_hdr) (oxel_link_info *info);                                // required
  void (*define_header_start) (oxel_link_info *info, asection *section, oxel_vma value); // required
  void (*release_link_data) (oxel *file);                                                // required

  // Section garbage collection.
  bool (*gc_roots) (oxel_link_info *info, elf_gc_mark_hook mark); // required
  bool (*gc_mark_dyn_referenced) (elf_link_hash_entry *entry, void *info);
  elf_gc_mark_hook gc_reloc_target;
  bool (*gc_mark_more) (oxel_link_info *info, elf_gc_mark_hook mark); // required

  bool (*fill_file_header) (oxel *output, oxel_link_info *info); // required
  const char *(*print_symbol_extra) (oxel *file, void *stream, asymbol *symbol);
  bool (*emit_target_local_syms) (oxel *output, oxel_link_info *info, void *data, elf_symbol_emitter emit);
  bool (*emit_target_syms) (oxel *output, oxel_link_info *info, void *data, elf_symbol_emitter emit);
  unsigned (*filter_import_lib_syms) (oxel *output, oxel_link_info *info, asymbol **symbols, unsigned count);
  void (*copy_symbol_dyn_info) (oxel_link_info *info, elf_link_hash_entry *to,
                                elf_link_hash_entry *from); // required
  void (*make_symbol_local) (oxel_link_info *info, elf_link_hash_entry *entry, bool force_local); // required
  void (*adjust_output_symbol) (elf_link_hash_entry *entry, const Elf_Internal_Sym *symbol, bool definition,
                                bool dynamic);
  void (*merge_st_other) (elf_link_hash_entry *entry, unsigned st_other, bool definition, bool dynamic);
  const char *(*target_dtag_name) (int64_t tag);
  bool (*undef_is_ignorable) (oxel_link_info *info, elf_link_hash_entry *entry);

  // Output relocations.
  bool (*write_output_relocs) (oxel *output, asection *input_section, Elf_Internal_Shdr *input_header,
                               Elf_Internal_Rela *relocs, elf_link_hash_entry **entries);
  // Sees an output section's relocation record once its symbol indexes are final.
  void (*rewrite_relocs) (asection *section, oxel_elf_section_reloc_data *record);
  unsigned (*count_output_relocs) (oxel_link_info *info, asection *section);
  unsigned (*count_extra_relocs) (oxel_link_info *info, asection *section);
  bool (*want_sorted_relocs) (asection *section);

  // Core files.
  bool (*read_core_prstatus) (oxel *file, elf_parsed_note *note);
  bool (*read_core_psinfo) (oxel *file, elf_parsed_note *note);
  bool (*read_core_freebsd_prstatus) (oxel *file, elf_parsed_note *note);
  char *(*make_core_note) (oxel *file, char *buffer, int *size, int type, ...);

  bool (*section_flag_by_name) (const char *name, uint64_t *flags);
  int (*reloc_class_of) (oxel_link_info *info, asection *section, const Elf_Internal_Rela *rela);
  bool (*drop_discarded_info) (oxel *file, oxel_link_info *info);
  bool (*discarded_relocs_handled) (asection *section);
  unsigned (*discarded_ref_policy) (asection *section);

  // Unwind tables.
  unsigned (*fde_pointer_size) (oxel *file, asection *section); // required
  bool (*eh_frame_may_pcrel) (oxel *file, oxel_link_info *info, asection *section); // required
  bool (*lsda_may_pcrel) (oxel *file, oxel_link_info *info, asection *section); // required
  bool multi_eh_frame_ok;
  uint8_t (*eh_address_encoder) (oxel *output, oxel_link_info *info, asection *eh_frame, oxel_vma offset,
                                 asection *header, oxel_vma header_offset, oxel_vma *encoded); // required

  bool (*write_special_contents) (oxel *output, oxel_link_info *info, asection *section, oxel_byte *contents);
  bool (*add_libc_version_needs) (oxel *output, oxel_link_info *info);
  oxel *(*image_from_target_memory) (oxel *templ, oxel_vma header_address, oxel_size_type size,
                                     oxel_vma *load_base,
                                     int (*read_memory) (oxel_vma, oxel_byte *, oxel_size_type));
  bool (*core_build_id_scan) (oxel *core, uint64_t offset); // required
  oxel_vma (*plt_entry_address) (unsigned index, const asection *plt, const arelent *reloc);

  // Symbols.
  bool (*sym_is_common_def) (const Elf_Internal_Sym *symbol); // required
  uint32_t (*common_index_of) (asection *section); // required
  asection *(*common_section_of) (asection *section);
  bool (*merge_definitions) (elf_link_hash_entry *entry, const Elf_Internal_Sym *symbol, asection **section,
                             bool definition, bool dynamic, oxel *file);
  bool (*goes_in_hash_sections) (elf_link_hash_entry *entry);
  void (*note_xhash_slot) (elf_link_hash_entry *entry, oxel_vma slot);
  bool (*is_func_type) (unsigned type); // required
  oxel_size_type (*function_extent) (asymbol *symbol, asection *section, oxel_vma *code_address); // required
  asection *(*reloc_target_section) (oxel *file, const char *name); // required
  bool (*copy_link_info_fields) (const oxel *input, oxel *output, const Elf_Internal_Shdr *input_header,
                                 Elf_Internal_Shdr *output_header); // required
  void (*link_order_complaint) (const char *format, ...);
  const char *(*plt_reloc_section_name) (oxel_link_info *info);

  // Trailing fields.
  uint32_t alt_machine_code_1;
  uint32_t alt_machine_code_2;
  const elf_class_layout *s;
  const elf_named_section_rule *named_sections;
  uint64_t got_header_size;
  unsigned (*got_entry_size) (oxel *output);
  const char *attr_vendor;
  const char *attr_section_name;
  int (*attr_arg_kind) (unsigned tag);
  uint32_t attr_section_type;
  unsigned (*attr_order) (unsigned position);
  bool (*attr_unknown_tag) (oxel *file, unsigned tag);
  int (*parse_property) (oxel *file, unsigned type, const oxel_byte *data, unsigned size);
  bool (*merge_property) (oxel_link_info *info, oxel *file, oxel *other, elf_property *property,
                          elf_property *other_property);
  oxel *(*setup_properties) (oxel_link_info *info);
  void (*fixup_properties) (oxel_link_info *info, elf_property_list **list);
  int (*compact_eh_encoding) (oxel_link_info *info);
  unsigned (*cant_unwind_opcode) (oxel_link_info *info);
  uint32_t (*os_section_index) (oxel *file, asymbol *symbol);
  bool (*secondary_reloc_init) (oxel *file, Elf_Internal_Shdr *header, const char *name, unsigned index);
  bool (*secondary_reloc_read) (oxel *file, asection *section, asymbol **symbols, bool dynamic);
  bool (*secondary_reloc_write) (oxel *output, asection *section);
  uint32_t static_tls_alignment;
  uint32_t stack_alignment;
  uint64_t strtab_flags;
  uint32_t features;
};

inline const elf_backend_data *
get_elf_backend_data (const oxel *file)
{
  return static_cast<const elf_backend_data *> (file->vector->format_private);
}

constexpr bool
elf_has_feature (const elf_backend_data *record, uint32_t feature)
{
  return (record->features & feature) != 0;
}

// The feature bits that give a PLT entry alignment of 2^LOG2.
constexpr uint32_t
elf_feature_plt_align (unsigned log2)
{
  return (log2 << ELF_FEATURE_PLT_ALIGN_LOG2_SHIFT) & ELF_FEATURE_PLT_ALIGN_LOG2_MASK;
}

constexpr unsigned
elf_plt_align_log2 (const elf_backend_data *record)
{
  return (record->features & ELF_FEATURE_PLT_ALIGN_LOG2_MASK) >> ELF_FEATURE_PLT_ALIGN_LOG2_SHIFT;
}

// The last 32 local symbols read for one file, by index modulo 32.
struct elf_local_sym_cache
{
  oxel *file;
  long indices[32];
  Elf_Internal_Sym symbols[32];
};

// ---------------------------------------------------------------------------
// The ELF linker's table and entries.

struct elf_merge_state;
struct elf_stab_state;
struct elf_eh_frame_hdr_state;
struct elf_sframe_state;
struct elf_vtable_info;

// The relocations against one symbol in one input section that may become
// dynamic relocations.
struct elf_dyn_reloc_count
{
  elf_dyn_reloc_count *next;
  asection *section;
  oxel_size_type count;
  oxel_size_type pc_count;
};

// A GOT or PLT field: a reference count while relocations are scanned, an
// offset afterwards (all ones: none), or a back end's own records.
union elf_link_refcount
{
  int64_t refcount;
  uint64_t offset;
  void *list;
};

// The version states of an entry's name.
enum elf_version_state : unsigned
{
  ELF_VERSION_UNKNOWN = 0,
  ELF_VERSION_NONE = 1,         // no "@" in the name
  ELF_VERSION_DEFAULT = 2,      // "@@": the default version
  ELF_VERSION_HIDDEN = 3        // a single "@": not the default
};

struct elf_link_hash_entry
{
  oxel_link_hash_entry base;
  int64_t output_index;         // -1 none, -2 wanted by a relocation, -3 its definition was discarded
  int64_t dynamic_index;        // -1 not dynamic
  elf_link_refcount got;
  elf_link_refcount plt;
  // Everything from here on starts zero.
  uint64_t size;
  elf_dyn_reloc_count *dynamic_relocs;
  uint8_t type;
  uint8_t other;
  uint8_t target_internal;
  unsigned ref_by_object : 1;
  unsigned def_by_object : 1;
  unsigned ref_by_shared : 1;
  unsigned def_by_shared : 1;
  unsigned ref_by_object_nonweak : 1;
  unsigned ref_by_ir_nonweak : 1;
  unsigned dynamic_settled : 1;
  unsigned needs_copy : 1;
  unsigned needs_plt : 1;
  unsigned from_non_elf : 1;
  unsigned version_state : 2;
  unsigned forced_local : 1;
  unsigned forced_dynamic : 1;
  unsigned gc_mark : 1;
  unsigned has_non_got_ref : 1;
  unsigned shared_def_seen : 1;
  unsigned ref_by_shared_nonweak : 1;
  unsigned needs_pointer_equality : 1;
  unsigned unique_global : 1;
  unsigned protected_in_shared : 1;
  unsigned is_start_stop : 1;
  unsigned is_weak_alias : 1;
  unsigned has_output_reloc : 1;
  // Marks and a mask the back end may keep here for itself (the 32-bit
  // PowerPC one: its small-data and ADDR16 marks, its access kinds); they
  // fill what the fields above leave of their words.
  unsigned target_marks : 3;
  uint8_t target_mask;
  // The .dynstr entry of the unversioned name: the builder's index until
  // the strings are laid out; 0 none.
  uint64_t dynstr_offset;
  union
  {
    elf_link_hash_entry *alias; // circular list of one shared datum's names
    uint64_t name_hash;         // while the hash sections are sized
  };
  // The versions, start/stop sections and virtual tables that few entries
  // have live beside the table (elf_entry_extras), so that an entry takes
  // two cache lines.
};

#if UINTPTR_MAX == UINT64_MAX
static_assert (sizeof (elf_link_hash_entry) == 128, "a link-table entry takes two cache lines");
#endif

// What few entries of an ELF link table have; kept beside the table, keyed
// by the entry, and all null for an entry that has none.
struct elf_entry_extras
{
  union
  {
    Elf_Internal_VersionDef *version_def;       // from a shared object
    oxel_version_node *version_node;            // from a regular object
  };
  union
  {
    asection *start_stop_section;
    elf_vtable_info *vtable_info;
  };
  void *target_list;            // a list the back end keeps for the symbol
};
struct elf_entry_extras_map;

struct elf_local_dynamic_symbol
{
  elf_local_dynamic_symbol *next;
  oxel *file;
  uint64_t input_index;
  int64_t dynamic_index;
  Elf_Internal_Sym symbol;      // st_name holds the .dynstr entry
};

struct elf_loaded_shared
{
  elf_loaded_shared *next;
  oxel *file;
};

struct elf_first_definition_entry
{
  oxel_hash_entry root;
  oxel *file;
};

// Entries of the link table that some walk needs only the buckets of, for
// a callback with nothing to do anywhere else (an entry may be listed more
// than once, and may no longer be what got it listed). When the list could
// not grow it is lost, and that walk goes over the whole table.
struct elf_entry_list
{
  elf_link_hash_entry **entries;
  uint64_t count;
  uint64_t room;
  bool lost;
};

struct elf_link_global_table
{
  oxel_link_symbol_table base;
  uint32_t target_id;
  bool dynamic_sections_made;
  bool has_dynamic_relocs;
  bool relocatable_executable;
  bool has_ifunc_resolvers;
  bool pltgot_tag_required;
  bool jmprel_tags_required;
  bool handling_needed_entries;
  // Every entry made local to the output, so that the symbol table's pass
  // over them need only look at their buckets (an entry may be listed more
  // than once); when the list could not grow, that pass walks the table.
  elf_entry_list forced_locals;
  // Every entry that has been given a dynamic index.
  elf_entry_list dynamic_entries;
  oxel *dynamic_owner;
  elf_link_refcount initial_got;
  elf_link_refcount initial_plt;
  elf_link_refcount unset_got_offset;
  elf_link_refcount unset_plt_offset;
  uint64_t dynamic_symbol_count;
  uint64_t local_dynamic_symbol_count;
  elf_string_table_builder *dynamic_strings;
  uint64_t output_string_capacity;
  void *output_strings;
  uint64_t hash_bucket_count;
  oxel_link_needed_node *needed_list;
  asection *text_index_section;
  asection *data_index_section;
  elf_link_hash_entry *got_symbol;
  elf_link_hash_entry *plt_symbol;
  elf_link_hash_entry *dynamic_symbol;
  elf_merge_state *merge_tables;
  elf_stab_state *stab_state;
  elf_eh_frame_hdr_state *eh_frame_hdr_state;
  elf_sframe_state *sframe_state;
  elf_local_dynamic_symbol *local_dynamic_list;
  oxel_link_needed_node *runpath_list;
  asection *tls_section;
  oxel_size_type tls_size;
  oxel_vma tlsdesc_plt_offset;
  oxel_vma tlsdesc_got_offset;
  uint32_t target_os;
  elf_loaded_shared *loaded_shared_list;
  elf_local_sym_cache local_symbol_cache;
  oxel_hash_table *first_definition_table;
  asection *got_section;
  asection *gotplt_section;
  asection *relgot_section;
  asection *plt_section;
  asection *relplt_section;
  asection *dynbss_section;
  asection *relbss_section;
  asection *dynrelro_section;
  asection *reldynrelro_section;
  asection *igotplt_section;
  asection *iplt_section;
  asection *irelplt_section;
  asection *irelifunc_section;
  asection *dynsym_section;
  asection *relr_section;
  asection *dynamic_section;
  // The entries' extras; null until one is made.
  elf_entry_extras_map *entry_extras;
};

// The ELF table of a link, or null when the link's table is of another kind.
inline elf_link_global_table *
elf_link_table (oxel_link_info *info)
{
  oxel_link_symbol_table *table = info->link_table;
  return table != nullptr && table->kind == OXEL_ELF_LINK_TABLE ? reinterpret_cast<elf_link_global_table *> (table)
                                                                : nullptr;
}

inline elf_link_hash_entry *
elf_entry (oxel_link_hash_entry *entry)
{
  return reinterpret_cast<elf_link_hash_entry *> (entry);
}

// The extras of ENTRY in TABLE, null when it has none (or the table is
// null); and the same made (all null) when it had none, null only when
// TABLE is.
const elf_entry_extras *_oxel_elf_entry_extras (const elf_link_global_table *table,
                                                const elf_link_hash_entry *entry);
elf_entry_extras *_oxel_elf_entry_extras_made (elf_link_global_table *table, const elf_link_hash_entry *entry);
// Whether some entry of TABLE has a version (a definition of a shared
// object or a node of this output's versions: the two share a field).
bool _oxel_elf_entry_extras_hold_versions (const elf_link_global_table *table);
// A copy of TABLE's extras (null when it has none), and the copy put back
// as the table's (taking it, null clearing them): an as-needed library
// that is not needed leaves the extras as they were.
elf_entry_extras_map *_oxel_elf_entry_extras_copy (const elf_link_global_table *table);
void _oxel_elf_entry_extras_restore (elf_link_global_table *table, elf_entry_extras_map *saved);
void _oxel_elf_entry_extras_free (elf_entry_extras_map *extras);

inline oxel_version_node *
elf_entry_version_node (oxel_link_info *info, const elf_link_hash_entry *entry)
{
  const elf_entry_extras *x = _oxel_elf_entry_extras (elf_link_table (info), entry);
  return x != nullptr ? x->version_node : nullptr;
}

inline Elf_Internal_VersionDef *
elf_entry_version_def (oxel_link_info *info, const elf_link_hash_entry *entry)
{
  const elf_entry_extras *x = _oxel_elf_entry_extras (elf_link_table (info), entry);
  return x != nullptr ? x->version_def : nullptr;
}

inline asection *
elf_entry_start_stop_section (oxel_link_info *info, const elf_link_hash_entry *entry)
{
  const elf_entry_extras *x = _oxel_elf_entry_extras (elf_link_table (info), entry);
  return x != nullptr ? x->start_stop_section : nullptr;
}

inline elf_vtable_info *
elf_entry_vtable_info (oxel_link_info *info, const elf_link_hash_entry *entry)
{
  const elf_entry_extras *x = _oxel_elf_entry_extras (elf_link_table (info), entry);
  return x != nullptr ? x->vtable_info : nullptr;
}

// Setting a field to null makes no record for it.
inline void
elf_entry_set_version_node (oxel_link_info *info, const elf_link_hash_entry *entry, oxel_version_node *node)
{
  elf_link_global_table *table = elf_link_table (info);
  if (node == nullptr && _oxel_elf_entry_extras (table, entry) == nullptr)
    return;
  if (elf_entry_extras *x = _oxel_elf_entry_extras_made (table, entry))
    x->version_node = node;
}

inline void
elf_entry_set_version_def (oxel_link_info *info, const elf_link_hash_entry *entry, Elf_Internal_VersionDef *def)
{
  elf_link_global_table *table = elf_link_table (info);
  if (def == nullptr && _oxel_elf_entry_extras (table, entry) == nullptr)
    return;
  if (elf_entry_extras *x = _oxel_elf_entry_extras_made (table, entry))
    x->version_def = def;
}

// Makes ENTRY local to the output; every entry so made goes through here,
// so that the table lists it.
void elf_force_local (oxel_link_info *info, elf_link_hash_entry *entry);

// Needed modes of a shared input.
inline constexpr unsigned LIB_AS_NEEDED = 1;
inline constexpr unsigned LIB_DT_NEEDED = 2;
inline constexpr unsigned LIB_NO_ADD_NEEDED = 4;
inline constexpr unsigned LIB_NO_NEEDED = 8;

// ---------------------------------------------------------------------------
// Object attributes, which the assembler sets and writes.

// The integer of a tag, 0 when absent; the store operations set a tag's
// kind and value (strings up to END when given, copied to the arena) and
// answer the attribute, or null when memory ran out.
uint32_t oxel_elf_attr_fetch_int (oxel *file, unsigned vendor, unsigned tag);
elf_attribute *oxel_elf_attr_store_int (oxel *file, unsigned vendor, unsigned tag, uint32_t value);
elf_attribute *oxel_elf_attr_store_string_bounded (oxel *file, unsigned vendor, unsigned tag, const char *text,
                                                   const char *end);
elf_attribute *oxel_elf_attr_store_int_string_bounded (oxel *file, unsigned vendor, unsigned tag, uint32_t value,
                                                       const char *text, const char *end);
elf_attribute *oxel_elf_attr_store_string (oxel *file, unsigned vendor, unsigned tag, const char *text);
elf_attribute *oxel_elf_attr_store_int_string (oxel *file, unsigned vendor, unsigned tag, uint32_t value,
                                               const char *text);
// The argument kind of a tag: bit 0 an integer, bit 1 a string.
int _oxel_elf_obj_attrs_arg_type (oxel *file, unsigned vendor, unsigned tag);
// The bytes of the attribute section FILE's attributes make, 0 when none
// is to be written; the writer fills a buffer of exactly that size.
oxel_size_type oxel_elf_attributes_section_size (oxel *file);
void oxel_elf_set_obj_attr_contents (oxel *file, oxel_byte *buffer, oxel_size_type size);

// ---------------------------------------------------------------------------
// The ELF link passes the emulations call.

[[nodiscard]] bool _oxel_elf_build_segment_map (oxel *file, oxel_link_info *info, bool *need_layout);
// The ELF record a symbol of an ELF file carries (every ELF vector makes its
// symbols as elf_symbol records): null for symbols of other formats, the
// standard sections' symbols and synthetic ones.
Elf_Internal_Sym *_oxel_elf_symbol_record (asymbol *symbol);
bool oxel_elf_sections_same_type (oxel *file, asection *section, oxel *other_file, asection *other_section);
[[nodiscard]] bool oxel_elf_note_script_assignment (oxel *output, oxel_link_info *info, const char *name,
                                                    bool provide, bool hidden);
asection *_oxel_elf_locate_tls_section (oxel *output, oxel_link_info *info);
// The entries of an output string table, for a linker that shares it with
// its CTF: how many there are (entry 0 is the empty string), and entry
// INDEX's text with its offset once the table is laid out (null for an
// entry that holds no string).
uint64_t _oxel_elf_strtab_entry_count (elf_string_table_builder *builder);
const char *_oxel_elf_strtab_text_at (elf_string_table_builder *builder, size_t index, uint64_t *offset);
[[nodiscard]] bool oxel_elf_prepare_dynamic_sections (oxel *output, const char *soname, const char *rpath,
                                                      const char *filter_shlib, const char *audit,
                                                      const char *depaudit, const char *const *auxiliary_filters,
                                                      oxel_link_info *info, asection **interp_section);
[[nodiscard]] bool oxel_elf_size_dynsym_hash_dynstr (oxel *output, oxel_link_info *info);
// Records SECTION (made by the linker in an input) as the link's
// .eh_frame_hdr.
bool oxel_elf_set_eh_frame_hdr_section (oxel_link_info *info, asection *section);
// Registers the inputs' .eh_frame_entry tables for a compact .eh_frame_hdr;
// false when one cannot be.
[[nodiscard]] bool oxel_elf_scan_eh_frame_entry_sections (oxel *output, oxel_link_info *info);
int oxel_elf_trim_frame_and_stab_sections (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// The PowerPC back ends.

// Identity, the back-end record's target_id.
inline constexpr unsigned PPC64_ELF_TARGET_ID = 30;
inline constexpr unsigned PPC32_ELF_TARGET_ID = 29;

// The options the 64-bit emulation hands to the back end.
struct ppc64_link_params
{
  oxel *stub_file;
  asection *(*make_stub_section) (const char *name, asection *link_section);
  void (*relayout_sections) ();
  void (*edit_sections) ();
  int64_t stub_group_bytes;
  int32_t tls_fast_path;
  int32_t tls_fast_path_no_saves;
  int32_t single_toc_only;
  int32_t plt_load_env;
  int32_t plt_barrier;
  int32_t plt_align_log2;
  int32_t plt_skip_toc_save;
  int32_t use_prefixed_stubs;
  int32_t ignore_pcrel_opt;
  int32_t widen_opd_entries;
  int32_t label_stubs;
  int32_t provide_save_restore;
  int32_t toc_holds_object;
};
// The ELF table of the link when it is a 64-bit PowerPC one, else null.
inline elf_link_global_table *
ppc64_elf_link_table (oxel_link_info *info)
{
  elf_link_global_table *table = info != nullptr ? elf_link_table (info) : nullptr;
  return table != nullptr && table->target_id == PPC64_ELF_TARGET_ID ? table : nullptr;
}
// The link passes, in the order the emulation calls them.
[[nodiscard]] bool ppc64_elf_setup_stub_file (oxel_link_info *info, ppc64_link_params *params);
[[nodiscard]] bool ppc64_elf_mark_inline_plt (oxel_link_info *info);
int ppc64_elf_alloc_section_info (oxel_link_info *info);
void ppc64_elf_begin_toc_groups (oxel_link_info *info);
bool ppc64_elf_advance_toc_section (oxel_link_info *info, asection *section);
bool ppc64_elf_lay_out_toc_groups (oxel_link_info *info);
void ppc64_elf_reset_toc_offset (oxel_link_info *info);
[[nodiscard]] bool ppc64_elf_note_input_section (oxel_link_info *info, asection *section);
bool ppc64_elf_init_fini_same_toc (oxel_link_info *info);
bool ppc64_elf_owner_uses_small_toc (const asection *section);
// The output's TOC base, set as its GP value; with link information a
// regular object's .TOC. decides, and .TOC. is put at the base + 0x8000.
oxel_vma ppc64_elf_choose_toc_base (oxel_link_info *info, oxel *output);
[[nodiscard]] bool ppc64_elf_compute_stub_sizes (oxel_link_info *info);
// Builds every stub and the linker-made contents; *STATS, when given,
// receives a heap text of statistics (or null).
[[nodiscard]] bool ppc64_elf_emit_stubs (oxel_link_info *info, char **stats);
[[nodiscard]] bool ppc64_elf_prune_opd (oxel_link_info *info);
[[nodiscard]] bool ppc64_elf_prune_toc (oxel_link_info *info);
[[nodiscard]] bool ppc64_elf_prepare_tls (oxel_link_info *info);
[[nodiscard]] bool ppc64_elf_tls_optimize (oxel_link_info *info);

// The options the 32-bit emulations hand to the back end.
struct ppc32_link_params
{
  int32_t plt_request;                  // 0 automatic, 1 BSS PLT asked, 2 secure PLT asked
  int32_t plt_align;                    // log2 alignment of call stubs, 0 to 5
  int32_t label_stubs;                  // define symbols on stubs
  int32_t no_tls_get_addr_optimize;
  int32_t make_trampolines;
  int32_t fix_ppc476;
  int32_t page_size_log2;
  int32_t pic_fixup_mode;               // negative never, 0 decide, positive do
  int32_t vle_form_fixup;
  uint64_t page_size;
};

// The 32-bit back end's passes the emulations call: the parameters, the PLT
// layout after the scan, inline-PLT marking before sizing, the PLT
// contents once addresses are assigned, and hiding unused small-data
// symbols.
void ppc_elf_store_link_params (oxel_link_info *info, ppc32_link_params *params);
int ppc_elf_select_plt_layout (oxel *output, oxel_link_info *info);
[[nodiscard]] bool ppc_elf_mark_inline_plt (oxel *output, oxel_link_info *info);
[[nodiscard]] bool ppc_elf_complete_plt (oxel *output, oxel_link_info *info);
void ppc_elf_hide_unused_sda_syms (oxel_link_info *info);
// TLS before sizing: the set-up of __tls_get_addr answers the output's
// first thread-local section (null when it has none); the optimisation
// then decides which accesses of an executable are relaxed.
asection *ppc_elf_prepare_tls (oxel *output, oxel_link_info *info);
[[nodiscard]] bool ppc_elf_tls_optimize (oxel *output, oxel_link_info *info);

// The ELF linker's link table and entries, and the operations through which
// inputs enter it: symbols of objects, shared libraries and archive members
// resolved by the ELF rules, and input relocations read into host form.
// Back ends put these records first in larger ones of their own.
#pragma once

#include "elf/backend.h"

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
  // The .dynstr entry of the unversioned name: the builder's index until
  // the strings are laid out; 0 none.
  uint64_t dynstr_offset;
  union
  {
    elf_link_hash_entry *alias; // circular list of one shared datum's names
    uint64_t name_hash;         // while the hash sections are sized
  };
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
};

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

// The back-end record's slots for the ELF writer (link_eh_frame_hdr,
// define_header_start).
asection *_oxel_elf_link_eh_frame_hdr (oxel_link_info *info);
void _oxel_elf_define_header_start (oxel_link_info *info, asection *section, oxel_vma value);

// Whether an input is a shared object, an ELF file, or a compiler plugin's
// IR file.
inline bool
elf_input_is_shared (const oxel *file)
{
  return file != nullptr && (file->flags & DYNAMIC) != 0;
}

// Whether FILE is an ELF file the library has read.
inline bool
elf_input_is_elf (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format_data != nullptr;
}

inline bool
elf_input_is_ir (const oxel *file)
{
  return file != nullptr && (file->flags & OXEL_PLUGIN) != 0;
}

// ENTRY with its indirect and warning links followed. The chain is walked at
// most as many steps as the table has entries, so that a crafted cycle ends;
// null then.
elf_link_hash_entry *elf_follow_links (oxel_link_info *info, elf_link_hash_entry *entry);

// Needed modes of a shared input.
inline constexpr unsigned LIB_AS_NEEDED = 1;
inline constexpr unsigned LIB_DT_NEEDED = 2;
inline constexpr unsigned LIB_NO_ADD_NEEDED = 4;
inline constexpr unsigned LIB_NO_NEEDED = 8;

// Relocation classes, in the order output relocations are sorted by.
enum elf_reloc_class : int
{
  ELF_RELOC_NORMAL = 0,
  ELF_RELOC_RELATIVE = 1,
  ELF_RELOC_COPY = 2,
  ELF_RELOC_IFUNC = 3,
  ELF_RELOC_PLT = 4
};

// The discarded-section policy bits.
inline constexpr unsigned ELF_DISCARDED_COMPLAIN = 1;
inline constexpr unsigned ELF_DISCARDED_PRETEND = 2;

// ---------------------------------------------------------------------------
// The link table.

oxel_hash_entry *_oxel_elf_link_hash_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
[[nodiscard]] bool _oxel_elf_link_hash_table_setup (elf_link_global_table *table, oxel *output,
                                                    oxel_hash_constructor make_entry, unsigned entry_size);
oxel_link_symbol_table *_oxel_elf_link_hash_table_make (oxel *output);
void _oxel_elf_link_hash_table_release (oxel *output);
void _oxel_elf_copy_indirect_entry (oxel_link_info *info, elf_link_hash_entry *direct, elf_link_hash_entry *indirect);
// Makes H dynamic when the dynamic list names it (H still first seen outside
// ELF inputs) or when data symbols are exported and H or SYMBOL is data.
void _oxel_elf_mark_by_dynamic_list (oxel_link_info *info, elf_link_hash_entry *h, const Elf_Internal_Sym *symbol);
void _oxel_elf_make_symbol_local (oxel_link_info *info, elf_link_hash_entry *entry, bool force_local);
void _oxel_elf_link_hide_entry (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry);
void _oxel_elf_copy_entry_type (oxel *file, oxel_link_hash_entry *destination, oxel_link_hash_entry *source);
[[nodiscard]] bool oxel_elf_enter_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry);
int oxel_elf_enter_local_dynamic_symbol (oxel_link_info *info, oxel *file, uint64_t input_index);
int64_t _oxel_elf_local_dynamic_index (oxel_link_info *info, oxel *file, uint64_t input_index);
[[nodiscard]] bool _oxel_elf_make_pie_undefweak_dynamic (oxel_link_info *info, elf_link_hash_entry *entry);
bool _oxel_elf_symbol_is_dynamic (elf_link_hash_entry *entry, oxel_link_info *info, bool protected_not_local);
bool _oxel_elf_symbol_binds_locally (elf_link_hash_entry *entry, oxel_link_info *info, bool protected_local);
oxel_hash_entry *_oxel_elf_first_definition_make_entry (oxel_hash_entry *entry, oxel_hash_table *table,
                                                        const char *name);
void _oxel_elf_note_first_definition (oxel *file, oxel_link_info *info, const char *name, bool copy);

// ---------------------------------------------------------------------------
// Input relocations.

Elf_Internal_Rela *_oxel_elf_link_load_relocs (oxel *file, oxel_link_info *info, asection *section,
                                               void *external, Elf_Internal_Rela *internal, bool keep);
Elf_Internal_Rela *_oxel_elf_load_relocs (oxel *file, asection *section, void *external,
                                          Elf_Internal_Rela *internal, bool keep);
// Frees RELOCS read for SECTION unless they are the ones cached on it.
void _oxel_elf_free_relocs (asection *section, Elf_Internal_Rela *relocs);
[[nodiscard]] bool _oxel_elf_emit_output_relocs (oxel *output, asection *input_section,
                                                 Elf_Internal_Shdr *input_header, Elf_Internal_Rela *relocs,
                                                 elf_link_hash_entry **entries);
void oxel_elf_append_rela (oxel *file, asection *section, const Elf_Internal_Rela *rela);
void oxel_elf_append_rel (oxel *file, asection *section, const Elf_Internal_Rela *rel);
typedef bool (*elf_reloc_action) (oxel *file, oxel_link_info *info, asection *section,
                                  const Elf_Internal_Rela *relocs);
[[nodiscard]] bool _oxel_elf_link_walk_section_relocs (oxel *file, oxel_link_info *info, elf_reloc_action action);
[[nodiscard]] bool _oxel_elf_link_scan_relocs (oxel *file, oxel_link_info *info);
bool _oxel_elf_link_keep_memory (oxel_link_info *info);
bool _oxel_elf_relocs_interchangeable (const oxel_format_vector *input, const oxel_format_vector *output);

// What a relocation's symbol resolves against: the file, its local symbols
// and the map of its global symbols to link entries.
struct elf_reloc_cookie
{
  oxel_link_info *info;
  oxel *file;
  Elf_Internal_Sym *locals;
  uint64_t local_count;
  elf_link_hash_entry **entries;
  uint64_t first_external;
  uint64_t symbol_count;
};

asection *_oxel_elf_section_for_symbol (const elf_reloc_cookie *cookie, uint64_t index, bool discarded_only);
unsigned _oxel_elf_discarded_section_policy (asection *section);
asection *_oxel_elf_resolve_kept_section (asection *section, oxel_link_info *info);
bool oxel_elf_match_section_symbols (asection *first, asection *second, oxel_link_info *info);

// Output relocations sorted for the dynamic loader: the record the sort
// works on, its two orders, and the readers of an external entry's offset.
struct elf_reloc_sort_record
{
  union
  {
    uint64_t symbol_mask;
    oxel_vma symbol_offset;
  };
  elf_reloc_class kind;
  Elf_Internal_Rela rela;
};

int elf_sort_relocs_by_class (const void *a, const void *b);
int elf_sort_relocs_by_slot (const void *a, const void *b);
uint64_t elf_reloc_offset_32 (const oxel_byte *entry);
uint64_t elf_reloc_offset_32_swapped (const oxel_byte *entry);
uint64_t elf_reloc_offset_64 (const oxel_byte *entry);
uint64_t elf_reloc_offset_64_swapped (const oxel_byte *entry);

// Symbols of one file grouped by section index, for comparing two copies of
// a once-only section.
struct elf_symbol_buffer_entry
{
  union
  {
    const char *name;
    uint64_t name_offset;
  };
  uint8_t info;
  uint8_t other;
};

struct elf_symbol_buffer_head
{
  elf_symbol_buffer_entry *symbols;
  uint64_t count;
  uint32_t section_index;
};

// One allocation (freed with free): a head holding the count of distinct
// section indexes, one head per index in ascending order, then the records.
elf_symbol_buffer_head *elf_make_symbol_buffer (uint64_t count, const Elf_Internal_Sym *symbols);
int elf_symbol_name_order (const void *a, const void *b);

// ---------------------------------------------------------------------------
// Adding an input's symbols.

[[nodiscard]] bool oxel_elf_link_enter_symbols (oxel *file, oxel_link_info *info);
elf_link_hash_entry *_oxel_elf_find_armap_symbol (oxel *archive, oxel_link_info *info, const char *name);
void oxel_elf_set_library_name (oxel *file, const char *name);
const char *oxel_elf_get_library_name (oxel *file);
unsigned oxel_elf_get_needed_mode (oxel *file);
void oxel_elf_set_needed_mode (oxel *file, unsigned mode);
oxel_link_needed_node *oxel_elf_link_needed_list (oxel *file, oxel_link_info *info);
oxel_link_needed_node *oxel_elf_link_runpath_list (oxel *file, oxel_link_info *info);
[[nodiscard]] bool oxel_elf_read_needed_entries (oxel *file, oxel_link_needed_node **list);
bool _oxel_elf_notify_asneeded (oxel *file, oxel_link_info *info, int action);
bool oxel_elf_sections_same_type (oxel *file, asection *section, oxel *other_file, asection *other_section);

// ---------------------------------------------------------------------------
// Resolution rules.

// What the merge step hands back to the caller.
struct elf_merge_result
{
  elf_link_hash_entry *entry;   // the entry found by name
  oxel *old_file;
  bool old_weak;
  bool skip;
  oxel *override;               // add the symbol on behalf of this file
  bool type_change_ok;
  bool size_change_ok;
  bool matched;
  uint32_t old_alignment;
};

[[nodiscard]] bool _oxel_elf_merge_incoming_symbol (oxel *file, oxel_link_info *info, const char *name,
                                                    Elf_Internal_Sym *symbol, asection **section, oxel_vma *value,
                                                    uint32_t *old_alignment_slot, elf_merge_result *result);
[[nodiscard]] bool _oxel_elf_add_default_version_entry (oxel *file, oxel_link_info *info,
                                                        elf_link_hash_entry *entry, const char *name,
                                                        Elf_Internal_Sym *symbol, asection *section, oxel_vma value,
                                                        oxel **old_file, bool *dynamic);
void elf_merge_symbol_other (oxel *file, elf_link_hash_entry *entry, unsigned st_other, asection *section,
                             bool definition, bool dynamic);

// The state of a walk over the table: the link and a failure flag.
struct elf_link_walk_state
{
  oxel_link_info *info;
  bool failed;
};

bool _oxel_elf_settle_symbol_flags (elf_link_hash_entry *entry, elf_link_walk_state *state);
oxel_link_hash_entry *oxel_elf_define_start_stop_symbol (oxel_link_info *info, const char *name,
                                                         asection *section);
bool elf_link_check_versioned_symbol (oxel_link_info *info, const elf_backend_data *record,
                                      elf_link_hash_entry *entry);
unsigned elf_link_convert_common_type (oxel_link_info *info, unsigned type);

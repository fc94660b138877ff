// The operations through which inputs enter the ELF linker's link table:
// symbols of objects, shared libraries and archive members resolved by the
// ELF rules, and input relocations read into host form. The table and its
// entries (which back ends put first in larger ones of their own) are
// declared in the link API (oxel-link.h).
#pragma once

#include "elf/backend.h"

#include <cstring>
#include <vector>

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

// The first '@' of ENTRY's name, or null. Once the name is known to carry
// no version the name is not read again: a walk over a big table would
// otherwise stall on every name as well as on every entry.
inline const char *
elf_entry_version_at (const elf_link_hash_entry *entry)
{
  return entry->version_state == ELF_VERSION_NONE ? nullptr : strchr (entry->base.root.string, '@');
}

// Whether ENTRY holds a definition, strong or weak; whether it is still
// undefined, strong or weak.
inline bool
elf_entry_is_defined (const elf_link_hash_entry *entry)
{
  return entry->base.kind == LINK_SYM_DEFINED || entry->base.kind == LINK_SYM_WEAK_DEFINED;
}

inline bool
elf_entry_is_undefined (const elf_link_hash_entry *entry)
{
  return entry->base.kind == LINK_SYM_UNDEFINED || entry->base.kind == LINK_SYM_WEAK_UNDEFINED;
}

// ENTRY with its indirect and warning links followed. The chain is walked at
// most as many steps as the table has entries, so that a crafted cycle ends;
// null then. Nearly every entry leads nowhere: that is answered inline,
// before the walk's bookkeeping.
elf_link_hash_entry *_oxel_elf_follow_link_chain (oxel_link_info *info, elf_link_hash_entry *entry);

inline elf_link_hash_entry *
elf_follow_links (oxel_link_info *info, elf_link_hash_entry *entry)
{
  if (entry == nullptr || (entry->base.kind != LINK_SYM_INDIRECT && entry->base.kind != LINK_SYM_WARNING))
    return entry;
  return _oxel_elf_follow_link_chain (info, entry);
}

// A relocation appended to SECTION while a speculation ran: its entry of
// SIZE bytes, made by the thread that relocated, so that its turn only
// copies it to its place.
struct elf_deferred_reloc
{
  asection *section;
  unsigned size;
  oxel_byte entry[24];
};

// A speculation of the final link, which relocates a section beside
// others: the dynamic relocations it appends wait, in their order, until
// its turn comes (elf_link_append_deferred).
struct elf_link_speculation : oxel_speculation
{
  std::vector<elf_deferred_reloc> relocs;
  elf_link_speculation () { defers_relocs = true; }
};

// Appends the relocations SPECULATION kept to their sections, in order.
void elf_link_append_deferred (oxel *file, const elf_link_speculation &speculation);

// Has the pages of the dynamic relocation sections that the final link
// appends to faulted in by a helper thread ahead of the appends, which
// would otherwise take every first touch of their fresh memory on the
// thread that keeps the order.
void elf_link_prefault_dynamic_relocs (oxel *output, oxel_link_info *info);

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
// Makes ENTRY, a new entry of TABLE (an ELF link table) of ENTRY_SIZE bytes
// (a back end's bigger one), what a new entry starts as past its hash part:
// the link part and everything from the size on cleared, the fields that
// do not start zero filled in. Clearing the two runs, each short, takes a
// few stores; clearing the whole entry as one block would take a string
// instruction whose start-up costs more, once per name.
inline void
_oxel_elf_link_hash_clear (elf_link_hash_entry *entry, oxel_hash_table *table, size_t entry_size)
{
  const auto *t = reinterpret_cast<const elf_link_global_table *> (table);
  _oxel_link_hash_clear (&entry->base);
  entry->output_index = -1;
  entry->dynamic_index = -1;
  entry->got = t->initial_got;
  entry->plt = t->initial_plt;
  memset (&entry->size, 0, entry_size - offsetof (elf_link_hash_entry, size));
  entry->from_non_elf = 1;
}
[[nodiscard]] bool _oxel_elf_link_hash_table_setup (elf_link_global_table *table, oxel *output,
                                                    oxel_hash_constructor make_entry, unsigned entry_size);
oxel_link_symbol_table *_oxel_elf_link_hash_table_make (oxel *output);
void _oxel_elf_link_hash_table_release (oxel *output);
void _oxel_elf_copy_indirect_entry (oxel_link_info *info, elf_link_hash_entry *direct, elf_link_hash_entry *indirect);
// The steps of it that back ends with entries of their own share: the
// dynamic relocation counts INDIRECT hands to DIRECT (records of one section
// add up; INDIRECT's unmatched records come first), the reference flags
// INDIRECT passes on, and the dynamic symbol index (with its string) that
// moves from INDIRECT to DIRECT.
void _oxel_elf_move_dyn_reloc_counts (elf_link_hash_entry *direct, elf_link_hash_entry *indirect);
void _oxel_elf_copy_reference_flags (elf_link_hash_entry *direct, const elf_link_hash_entry *indirect);
void _oxel_elf_take_dynamic_index (elf_link_global_table *table, elf_link_hash_entry *direct,
                                   elf_link_hash_entry *indirect);
// Makes H dynamic when the dynamic list names it (H still first seen outside
// ELF inputs) or when data symbols are exported and H or SYMBOL is data.
void _oxel_elf_mark_by_dynamic_list (oxel_link_info *info, elf_link_hash_entry *h, const Elf_Internal_Sym *symbol);
void _oxel_elf_make_symbol_local (oxel_link_info *info, elf_link_hash_entry *entry, bool force_local);
void _oxel_elf_link_hide_entry (oxel *output, oxel_link_info *info, oxel_link_hash_entry *entry);
void _oxel_elf_copy_entry_type (oxel *file, oxel_link_hash_entry *destination, oxel_link_hash_entry *source);
[[nodiscard]] bool oxel_elf_enter_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry);
// The same for an entry whose name is known to hold no '@'.
[[nodiscard]] bool _oxel_elf_enter_plain_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry);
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
// Whether the relocation walk looks at FILE at all, and at section S of it
// (STRIP_MODE that of the link).
bool _oxel_elf_link_walks_file (oxel *file, oxel_link_info *info);
bool _oxel_elf_link_walks_section (const asection *s, unsigned strip_mode);
// The walk over the sections of FILE from FIRST on (FILE passed the file's test).
[[nodiscard]] bool _oxel_elf_link_walk_section_relocs_from (oxel *file, oxel_link_info *info, asection *first,
                                                            elf_reloc_action action);
// Every input's relocations scanned, through the back end's own pass when
// it has one; false when any input's scan failed (every input is scanned).
[[nodiscard]] bool _oxel_elf_link_scan_all_relocs (oxel *output, oxel_link_info *info);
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
  // Set by a caller that knows NAME holds no '@' (so carries no version).
  bool name_plain;
  uint32_t old_alignment;
  // The name's hash and bucket, worked out ahead by a caller that had the
  // name early: the lookup then only walks the chain. BUCKET holds while
  // the table still has SIZE buckets.
  bool hash_known;
  uint64_t hash;
  uint32_t bucket;
  uint32_t size;
  uint32_t tag;                 // the name's tag, or 0 when not known
};

[[nodiscard]] bool _oxel_elf_merge_incoming_symbol (oxel *file, oxel_link_info *info, const char *name,
                                                    Elf_Internal_Sym *symbol, asection **section, oxel_vma *value,
                                                    uint32_t *old_alignment_slot, elf_merge_result *result);
[[nodiscard]] bool _oxel_elf_add_default_version_entry (oxel *file, oxel_link_info *info,
                                                        elf_link_hash_entry *entry, const char *name,
                                                        Elf_Internal_Sym *symbol, asection *section, oxel_vma value,
                                                        oxel **old_file, bool *dynamic);
// Merges an incoming symbol's st_other into ENTRY: the back end's bits,
// then the visibility; RECORD is the back end of the symbol's file.
// Inline: every symbol entered passes here.
inline void
elf_merge_symbol_other_by (const elf_backend_data *record, elf_link_hash_entry *entry, unsigned st_other,
                           asection *section, bool definition, bool dynamic)
{
  if (record->merge_st_other != nullptr)
    record->merge_st_other (entry, st_other, definition, dynamic);
  if (!dynamic)
    {
      // The more constraining visibility wins: internal, hidden, protected,
      // default (default is 0, so one less wraps to the largest).
      unsigned incoming = elf_st_visibility (st_other);
      unsigned current = elf_st_visibility (entry->other);
      if (incoming != 0 && incoming - 1 < current - 1)
        entry->other = (uint8_t) (incoming | (entry->other & ~3u));
    }
  else if (definition && elf_st_visibility (st_other) != STV_DEFAULT && section != nullptr
           && (section->flags & READONLY) == 0)
    entry->protected_in_shared = 1;
}

inline void
elf_merge_symbol_other (oxel *file, elf_link_hash_entry *entry, unsigned st_other, asection *section,
                        bool definition, bool dynamic)
{
  elf_merge_symbol_other_by (get_elf_backend_data (file), entry, st_other, section, definition, dynamic);
}

// Adds ENTRY to LIST (or marks the list lost when it cannot grow), and
// gives the list's memory back.
void _oxel_elf_entry_list_add (elf_entry_list *list, elf_link_hash_entry *entry);
void _oxel_elf_entry_list_free (elf_entry_list *list);

// Walks the link table with CALLBACK as a full walk would, in its order, for
// a callback that does nothing to an entry LIST does not hold: just the
// buckets of the listed entries when the list is whole and small beside the
// table (sorting the buckets of a long list costs more than the walk saves),
// else every bucket.
void _oxel_elf_walk_listed_entries (oxel_link_info *info, const elf_entry_list *list,
                                    bool (*callback) (oxel_link_hash_entry *, void *), void *data);

// The state of a walk over the table: the link and a failure flag.
struct elf_link_walk_state
{
  oxel_link_info *info;
  bool failed;
};

bool _oxel_elf_settle_symbol_flags (elf_link_hash_entry *entry, elf_link_walk_state *state);
// Whether settling ENTRY's flags can write nothing but ENTRY's own flags,
// and no other entry's settling can write them: it came from ELF inputs,
// is in no alias circle and nothing would hide it. Asked before the
// settling, so it errs towards false.
bool _oxel_elf_symbol_flags_settle_alone (const oxel_link_info *info, const elf_link_hash_entry *entry);
oxel_link_hash_entry *oxel_elf_define_start_stop_symbol (oxel_link_info *info, const char *name,
                                                         asection *section);
bool elf_link_check_versioned_symbol (oxel_link_info *info, const elf_backend_data *record,
                                      elf_link_hash_entry *entry);
unsigned elf_link_convert_common_type (oxel_link_info *info, unsigned type);

// The ELF link table: the generic link table with ELF entries (dynamic and
// output indexes, GOT and PLT state, the reference and definition flags the
// ELF rules need) and the state of the whole ELF link. Also the hooks that
// act on one entry: hiding it, folding an indirect entry into its target,
// giving it a dynamic index, and the questions whether a symbol is dynamic
// and whether a reference to it binds within the output.
#include "elflink/elf-link.h"
#include "elflink/stabs.h"
#include "elflink/merge.h"
#include "elflink/sframe-merge.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

// A side table keyed by the entry's address, so that only entries for which extras were requested
// take up room. A key is compared but not followed, and records are not removed one by one: they
// go when the whole map is freed or replaced.
struct elf_entry_extras_map
{
  std::unordered_map<const elf_link_hash_entry *, elf_entry_extras> entries;
};

namespace
{
// Whether ENTRY is defined in a compiler-plugin IR input.
bool
defined_in_ir (const elf_link_hash_entry *entry)
{
  // The kind is tested first because u.defined holds meaningful data only for the two defined
  // kinds. A section need not belong to a file, hence the test of the owner before its flags are
  // read.
  const oxel_link_hash_entry &b = entry->base;
  return (b.kind == LINK_SYM_DEFINED || b.kind == LINK_SYM_WEAK_DEFINED) && b.u.defined.section != nullptr
         && b.u.defined.section->owner != nullptr && (b.u.defined.section->owner->flags & OXEL_PLUGIN) != 0;
}

bool
undefined_kind (oxel_link_sym_kind kind)
{
  return kind == LINK_SYM_UNDEFINED || kind == LINK_SYM_WEAK_UNDEFINED;
}

// Gives back the entry's reference to its .dynstr name but leaves dynstr_offset as it was. Both
// callers overwrite the offset straight afterwards, so the same reference is not dropped twice.
void
drop_dynstr (elf_link_global_table *table, elf_link_hash_entry *entry)
{
  if (table == nullptr || table->dynamic_strings == nullptr)
    return;
  // A queued name gets its offset only when the queue is settled. Reading dynstr_offset earlier
  // could miss the reference, and the name would stay in .dynstr.
  _oxel_elf_strtab_settle (table->dynamic_strings);
  if (entry->dynstr_offset != 0)
    _oxel_elf_strtab_drop_ref (table->dynamic_strings, entry->dynstr_offset);
}
}

elf_link_hash_entry *
_oxel_elf_follow_link_chain (oxel_link_info *info, elf_link_hash_entry *entry)
{
  // A chain without a loop visits no entry twice, so it takes fewer steps than the table has
  // entries. With 3 entries the limit is 4 and the fifth step is reported as a loop. Null is
  // returned both for a loop and for a null ENTRY, but only the loop sets an error.
  uint64_t limit = info->link_table != nullptr ? (uint64_t) info->link_table->table.count + 1 : 1;
  const char *start = entry != nullptr ? entry->base.root.string : nullptr;
  while (entry != nullptr
         && (entry->base.kind == LINK_SYM_INDIRECT || entry->base.kind == LINK_SYM_WARNING))
    {
      if (limit-- == 0)
        {
          _oxel_report_error ("indirect symbol `%s' leads round in a loop", start);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return nullptr;
        }
      entry = elf_entry (entry->base.u.indirect.target);
    }
  return entry;
}

// A larger entry type allocates its own memory and passes it in; a null ENTRY asks for a plain ELF
// entry. Only the first sizeof (elf_link_hash_entry) bytes are cleared here, so a derived
// constructor must initialise the fields it adds.
oxel_hash_entry *
_oxel_elf_link_hash_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate_line_aligned (table, sizeof (elf_link_hash_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  _oxel_elf_link_hash_clear (reinterpret_cast<elf_link_hash_entry *> (entry), table, sizeof (elf_link_hash_entry));
  return entry;
}

bool
_oxel_elf_link_hash_table_setup (elf_link_global_table *table, oxel *output, oxel_hash_constructor make_entry,
                                 unsigned entry_size)
{
  const elf_backend_data *record = get_elf_backend_data (output);
  // The starting count tells an untouched entry from a counted one: _oxel_elf_copy_indirect_entry
  // moves only counts above it. Targets that count references start at 0, the others at -1.
  int64_t initial = elf_has_feature (record, ELF_FEATURE_GOT_PLT_REFCOUNTED) ? 0 : -1;
  table->initial_got.refcount = initial;
  table->initial_plt.refcount = initial;
  table->unset_got_offset.offset = ~(uint64_t) 0;
  table->unset_plt_offset.offset = ~(uint64_t) 0;
  // Index 0 of .dynsym is the reserved null symbol, so counting begins at 1 and the first symbol
  // entered gets index 1.
  table->dynamic_symbol_count = 1;
  table->forced_locals = {};
  table->dynamic_entries = {};
  // Zeroed memory would not do here, since 0 is itself a valid symbol index; -1 cannot match one.
  for (long &index : table->local_symbol_cache.indices)
    index = -1;
  if (!_oxel_link_hash_table_setup (&table->base, output, make_entry, entry_size))
    return false;
  // These follow the generic setup so that the ELF values are the ones that stand. The release
  // function frees the ELF state only when it finds this kind.
  table->base.kind = OXEL_ELF_LINK_TABLE;
  table->base.release = _oxel_elf_link_hash_table_release;
  table->target_id = record->target_id;
  table->target_os = record->target_os;
  return true;
}

oxel_link_symbol_table *
_oxel_elf_link_hash_table_make (oxel *output)
{
  // The memory must start zeroed: the setup does not touch dynamic_strings, entry_extras,
  // local_dynamic_list and others, and later code takes null there to mean not made yet. A target
  // that allocates a larger table has to zero it too.
  auto *table = static_cast<elf_link_global_table *> (oxel_heap_zalloc (sizeof (elf_link_global_table)));
  if (table == nullptr)
    return nullptr;
  if (!_oxel_elf_link_hash_table_setup (table, output, _oxel_elf_link_hash_make_entry,
                                        sizeof (elf_link_hash_entry)))
    {
      free (table);
      return nullptr;
    }
  return &table->base;
}

void
_oxel_elf_link_hash_table_release (oxel *output)
{
  if (!output->link_output || output->link_table == nullptr)
    return;
  auto *table = reinterpret_cast<elf_link_global_table *> (output->link_table);
  if (table->base.kind == OXEL_ELF_LINK_TABLE)
    {
      // Only state held apart from the table is released by hand here. Pointers are nulled as
      // their targets go, and dynamic_section->contents has to come from malloc or be null, since
      // it is passed to free.
      _oxel_elf_strtab_destroy (table->dynamic_strings);
      _oxel_elf_entry_list_free (&table->forced_locals);
      _oxel_elf_entry_list_free (&table->dynamic_entries);
      _oxel_merge_sections_free (table->merge_tables);
      _oxel_stab_release (&table->stab_state);
      _oxel_elf_sframe_state_release (table->sframe_state);
      table->merge_tables = nullptr;
      table->dynamic_strings = nullptr;
      if (table->dynamic_section != nullptr)
        {
          free (table->dynamic_section->contents);
          table->dynamic_section->contents = nullptr;
        }
      if (table->first_definition_table != nullptr)
        {
          oxel_hash_table_destroy (table->first_definition_table);
          free (table->first_definition_table);
          table->first_definition_table = nullptr;
        }
      _oxel_elf_entry_extras_free (table->entry_extras);
      table->entry_extras = nullptr;
    }
  // This has to be last, because everything above still reads fields of the table.
  _oxel_link_hash_table_release (output);
}

// Looks without creating: null means that no extras were recorded for the entry, and the caller
// has to treat that as the defaults. Use _oxel_elf_entry_extras_made to write.
const elf_entry_extras *
_oxel_elf_entry_extras (const elf_link_global_table *table, const elf_link_hash_entry *entry)
{
  if (table == nullptr || table->entry_extras == nullptr)
    return nullptr;
  auto &entries = table->entry_extras->entries;
  auto found = entries.find (entry);
  return found != entries.end () ? &found->second : nullptr;
}

elf_entry_extras *
_oxel_elf_entry_extras_made (elf_link_global_table *table, const elf_link_hash_entry *entry)
{
  if (table == nullptr)
    return nullptr;
  if (table->entry_extras == nullptr)
    table->entry_extras = new elf_entry_extras_map;
  // Elements of the map stay where they are when it grows.
  return &table->entry_extras->entries.try_emplace (entry, elf_entry_extras {}).first->second;
}

bool
_oxel_elf_entry_extras_hold_versions (const elf_link_global_table *table)
{
  if (table == nullptr || table->entry_extras == nullptr)
    return false;
  for (const auto &[entry, extras] : table->entry_extras->entries)
    if (extras.version_def != nullptr)
      return true;
  return false;
}

// The copy is independent of the table's map and belongs to the caller, who passes it to
// _oxel_elf_entry_extras_restore or frees it. Null stands for no extras at all, which the restore
// accepts.
elf_entry_extras_map *
_oxel_elf_entry_extras_copy (const elf_link_global_table *table)
{
  return table->entry_extras != nullptr ? new elf_entry_extras_map (*table->entry_extras) : nullptr;
}

// Takes ownership of SAVED and deletes the current map, so pointers obtained earlier from
// _oxel_elf_entry_extras_made are dead afterwards. SAVED must not be the map the table already
// holds.
void
_oxel_elf_entry_extras_restore (elf_link_global_table *table, elf_entry_extras_map *saved)
{
  _oxel_elf_entry_extras_free (table->entry_extras);
  table->entry_extras = saved;
}

void
_oxel_elf_entry_extras_free (elf_entry_extras_map *extras)
{
  delete extras;
}

void
_oxel_elf_copy_indirect_entry (oxel_link_info *info, elf_link_hash_entry *direct, elf_link_hash_entry *indirect)
{
  elf_link_global_table *table = elf_link_table (info);

  // The dynamic relocation counts of both, one record per section.
  _oxel_elf_move_dyn_reloc_counts (direct, indirect);

  _oxel_elf_copy_reference_flags (direct, indirect);

  // Relocation counts and reference flags are carried over for any pair, but GOT and PLT counts
  // and the dynamic index move only when the entry really has become indirect. Otherwise it
  // remains a symbol with slots of its own.
  if (indirect->base.kind != LINK_SYM_INDIRECT || table == nullptr)
    return;
  if (indirect->got.refcount > table->initial_got.refcount)
    {
      // A count of -1 means none, not minus one reference: with -1 on the direct entry and 2 on
      // the indirect one the sum has to be 2, not 1. Resetting the indirect entry afterwards keeps
      // a second call from adding the same references again.
      if (direct->got.refcount < 0)
        direct->got.refcount = 0;
      direct->got.refcount += indirect->got.refcount;
      indirect->got = table->initial_got;
    }
  if (indirect->plt.refcount > table->initial_plt.refcount)
    {
      if (direct->plt.refcount < 0)
        direct->plt.refcount = 0;
      direct->plt.refcount += indirect->plt.refcount;
      indirect->plt = table->initial_plt;
    }
  _oxel_elf_take_dynamic_index (table, direct, indirect);
}

void
_oxel_elf_move_dyn_reloc_counts (elf_link_hash_entry *direct, elf_link_hash_entry *indirect)
{
  if (indirect->dynamic_relocs == nullptr)
    return;
  if (direct->dynamic_relocs != nullptr)
    {
      // LINK points at the pointer to the current record, so the first record is unlinked like any
      // other. With A:2, B:1 on the indirect entry and A:3, C:4 on the direct one, A becomes 5 in
      // the direct list and leaves the indirect one. LINK then ends at the null after B, where the
      // direct list is attached, giving B, A, C.
      elf_dyn_reloc_count **link = &indirect->dynamic_relocs;
      while (*link != nullptr)
        {
          elf_dyn_reloc_count *p = *link;
          elf_dyn_reloc_count *q = direct->dynamic_relocs;
          while (q != nullptr && q->section != p->section)
            q = q->next;
          if (q != nullptr)
            {
              q->count += p->count;
              q->pc_count += p->pc_count;
              *link = p->next;
            }
          else
            link = &p->next;
        }
      *link = direct->dynamic_relocs;
    }
  direct->dynamic_relocs = indirect->dynamic_relocs;
  indirect->dynamic_relocs = nullptr;
}

void
_oxel_elf_copy_reference_flags (elf_link_hash_entry *direct, const elf_link_hash_entry *indirect)
{
  // A reference from a shared object to the indirect name is not credited to a symbol whose
  // version is hidden. The other flags are simply or-ed in, so a flag already set on the direct
  // entry is never lost.
  if (direct->version_state != ELF_VERSION_HIDDEN)
    direct->ref_by_shared |= indirect->ref_by_shared;
  direct->ref_by_object |= indirect->ref_by_object;
  direct->ref_by_object_nonweak |= indirect->ref_by_object_nonweak;
  direct->has_non_got_ref |= indirect->has_non_got_ref;
  direct->needs_plt |= indirect->needs_plt;
  direct->needs_pointer_equality |= indirect->needs_pointer_equality;
}

void
_oxel_elf_take_dynamic_index (elf_link_global_table *table, elf_link_hash_entry *direct,
                              elf_link_hash_entry *indirect)
{
  if (indirect->dynamic_index == -1)
    return;
  // The indirect entry's name may still wait in the queue of .dynstr.
  if (table != nullptr)
    _oxel_elf_strtab_settle (table->dynamic_strings);
  // The direct entry gives up its own name and number for those of the indirect one. With 5 on the
  // direct entry and 7 on the indirect, it ends with 7; 5 goes unused, as dynamic_symbol_count is
  // not lowered.
  if (direct->dynamic_index != -1)
    drop_dynstr (table, direct);
  direct->dynamic_index = indirect->dynamic_index;
  direct->dynstr_offset = indirect->dynstr_offset;
  // The list is only added to. The direct entry may already be on it and the indirect one stays
  // there, so being listed does not prove that an entry still has a dynamic index.
  if (table != nullptr)
    _oxel_elf_entry_list_add (&table->dynamic_entries, direct);
  indirect->dynamic_index = -1;
  indirect->dynstr_offset = 0;
}

// Reports no failure to the caller: if memory runs out, the list is emptied and marked lost for
// good, and _oxel_elf_walk_listed_entries visits the whole table instead. Room grows 16, 32, 64
// and so on.
void
_oxel_elf_entry_list_add (elf_entry_list *list, elf_link_hash_entry *entry)
{
  if (list->lost)
    return;
  if (list->count == list->room)
    {
      uint64_t room = list->room < 16 ? 16 : 2 * list->room;
      // The bound is checked before multiplying so that the byte count cannot wrap. When realloc
      // fails the old block is still allocated, and the free below releases it.
      void *grown = room <= SIZE_MAX / sizeof (elf_link_hash_entry *)
                      ? realloc (list->entries, room * sizeof (elf_link_hash_entry *))
                      : nullptr;
      if (grown == nullptr)
        {
          _oxel_elf_entry_list_free (list);
          list->lost = true;
          return;
        }
      list->entries = static_cast<elf_link_hash_entry **> (grown);
      list->room = room;
    }
  list->entries[list->count++] = entry;
}

void
_oxel_elf_entry_list_free (elf_entry_list *list)
{
  free (list->entries);
  list->entries = nullptr;
  list->count = list->room = 0;
}

void
_oxel_elf_walk_listed_entries (oxel_link_info *info, const elf_entry_list *list,
                               bool (*callback) (oxel_link_hash_entry *, void *), void *data)
{
  oxel_link_symbol_table *table = info->link_table;
  // A lost list has a count of 0, so it must be told apart from an empty one before the count is
  // trusted. With 1000 symbols, 250 listed entries are walked from the list and 251 cause a full
  // walk. A full walk also reaches unlisted entries, so the callback has to test for itself
  // whether an entry concerns it.
  if (list->lost || list->count > table->table.count / 4)
    oxel_link_hash_walk (table, callback, data);
  else if (list->count != 0)
    _oxel_link_hash_walk_buckets_of (table, reinterpret_cast<oxel_link_hash_entry *const *> (list->entries),
                                     list->count, callback, data);
}

void
elf_force_local (oxel_link_info *info, elf_link_hash_entry *entry)
{
  // The flag's old value shows whether the entry is already listed, which keeps it from being
  // added twice. Setting forced_local directly, without this function, would leave the entry out
  // of the list.
  bool listed = entry->forced_local != 0;
  entry->forced_local = 1;
  elf_link_global_table *table = elf_link_table (info);
  if (table != nullptr && !listed)
    _oxel_elf_entry_list_add (&table->forced_locals, entry);
}

void
_oxel_elf_make_symbol_local (oxel_link_info *info, elf_link_hash_entry *entry, bool force_local)
{
  elf_link_global_table *table = elf_link_table (info);
  // An indirect function keeps its PLT state even when local, because its address is known only
  // once its resolver has run, and calls still need the slot.
  if (entry->type != STT_GNU_IFUNC)
    {
      entry->plt = table != nullptr ? table->unset_plt_offset : elf_link_refcount {.offset = ~(uint64_t) 0};
      entry->needs_plt = 0;
    }
  if (force_local)
    {
      elf_force_local (info, entry);
      if (entry->dynamic_index != -1)
        {
          // The name's reference is dropped while dynstr_offset still identifies it; clearing the
          // offset first would leave the name in .dynstr.
          drop_dynstr (table, entry);
          entry->dynamic_index = -1;
          entry->dynstr_offset = 0;
        }
    }
}

void
_oxel_elf_link_hide_entry (oxel *output, oxel_link_info *info, oxel_link_hash_entry *generic)
{
  if (elf_link_table (info) == nullptr)
    return;
  elf_link_hash_entry *entry = elf_entry (generic);
  // The call goes through the output's record so that a target's own hook takes part. The
  // shared-object flags are cleared after it, so the hidden symbol no longer counts as defined or
  // referenced by a shared object.
  get_elf_backend_data (output)->make_symbol_local (info, entry, true);
  entry->def_by_shared = 0;
  entry->ref_by_shared = 0;
  entry->shared_def_seen = 0;
}

void
_oxel_elf_copy_entry_type (oxel *file, oxel_link_hash_entry *destination, oxel_link_hash_entry *source)
{
  elf_link_hash_entry *to = elf_entry (destination);
  elf_link_hash_entry *from = elf_entry (source);
  to->type = from->type;
  to->target_internal = from->target_internal;
  elf_merge_symbol_other (file, to, from->other, nullptr, true, false);
}

namespace
{
// PLAIN: the entry's name is known to hold no '@'.
bool
enter_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry, bool plain)
{
  // True means no failure, not that the symbol is dynamic: an entry defined in IR, a hidden
  // definition and a link without an ELF table all return true with no index given. Callers that
  // need the index must look at dynamic_index.
  if (entry->dynamic_index != -1)
    return true;
  if (defined_in_ir (entry))
    return true;
  unsigned visibility = elf_st_visibility (entry->other);
  // A hidden or internal definition is final within the output and is made local. An undefined one
  // goes on and gets an index, since nothing here has settled where it is defined.
  if ((visibility == STV_INTERNAL || visibility == STV_HIDDEN) && !undefined_kind (entry->base.kind))
    {
      elf_force_local (info, entry);
      return true;
    }
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  entry->dynamic_index = (int64_t) table->dynamic_symbol_count++;
  _oxel_elf_entry_list_add (&table->dynamic_entries, entry);
  if (table->dynamic_strings == nullptr)
    {
      table->dynamic_strings = _oxel_elf_strtab_create ();
      if (table->dynamic_strings == nullptr)
        return false;
    }
  // Versions are written apart: .dynstr holds the bare name.
  const char *name = entry->base.root.string;
  // The name is cut at its first '@', so both foo@V1 and foo@@V1 enter foo. The search is skipped
  // for names the caller vouches for.
  const char *at = plain ? nullptr : strchr (name, '@');
  if (at == nullptr)
    // Entered with the others queued, once they are all known: one at a
    // time, each would look for its slot in a table too big for the cache
    // while the loop waits.
    return _oxel_elf_strtab_insert_later (table->dynamic_strings, name, &entry->dynstr_offset);
  std::string bare (name, (size_t) (at - name));
  size_t index = _oxel_elf_strtab_insert (table->dynamic_strings, bare.c_str (), true);
  if (index == (size_t) -1)
    return false;
  entry->dynstr_offset = index;
  return true;
}
}

bool
oxel_elf_enter_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry)
{
  return enter_dynamic_symbol (info, entry, false);
}

bool
_oxel_elf_enter_plain_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *entry)
{
  return enter_dynamic_symbol (info, entry, true);
}

// Returns 1 when the symbol is entered or was already, 2 when its section is not part of the
// output and it is left out, and 0 on failure or when there is no ELF link table. The record is
// linked in and counted only after every check has passed.
int
oxel_elf_enter_local_dynamic_symbol (oxel_link_info *info, oxel *file, uint64_t input_index)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return 0;
  for (elf_local_dynamic_symbol *p = table->local_dynamic_list; p != nullptr; p = p->next)
    if (p->file == file && p->input_index == input_index)
      return 1;

  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_Shdr *header = &data->symtab_header;
  // An index past symbol_count is still accepted if the symbol table itself reaches that far. With
  // sh_size 240 and sh_entsize 24 there are 10 symbols, so index 9 passes and 10 is refused.
  if (input_index >= file->symbol_count && header->sh_entsize != 0
      && input_index >= header->sh_size / header->sh_entsize)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return 0;
    }
  auto *record = static_cast<elf_local_dynamic_symbol *> (
    oxel_hash_allocate (&table->base.table, sizeof (elf_local_dynamic_symbol)));
  if (record == nullptr)
    return 0;
  if (oxel_elf_get_elf_syms (file, header, 1, input_index, &record->symbol, nullptr, nullptr) == nullptr)
    return 0;
  uint32_t shndx = record->symbol.st_shndx;
  if (shndx != SHN_UNDEF && shndx < SHN_LORESERVE)
    {
      // Only ordinary indexes name a section, so undefined and reserved ones skip this test. A
      // section mapped to the absolute section has been dropped from the output.
      asection *section = oxel_elf_index_to_section (file, shndx);
      if (section == nullptr || section->output_section == &oxel_abs_section)
        return 2;
    }
  if (table->dynamic_strings == nullptr)
    {
      table->dynamic_strings = _oxel_elf_strtab_create ();
      if (table->dynamic_strings == nullptr)
        return 0;
    }
  const char *name = oxel_elf_section_string_at (file, header->sh_link, (unsigned) record->symbol.st_name);
  if (name == nullptr)
    return 0;
  size_t index = _oxel_elf_strtab_insert (table->dynamic_strings, name, false);
  if (index == (size_t) -1)
    return 0;
  // Until here st_name was an offset into the input's string table; from now on it refers to
  // .dynstr. The name therefore has to be looked up before this line.
  record->symbol.st_name = index;
  record->file = file;
  record->input_index = input_index;
  record->dynamic_index = 0;
  record->next = table->local_dynamic_list;
  table->local_dynamic_list = record;
  table->dynamic_symbol_count++;
  // The symbol goes out as local whatever binding it had in the input; only its type is kept.
  record->symbol.st_info = (uint8_t) elf_st_info (STB_LOCAL, elf_st_type (record->symbol.st_info));
  return 1;
}

// Returns -1 when the symbol was never entered. An index of 0 means it was entered but not
// numbered yet, since records start with 0.
int64_t
_oxel_elf_local_dynamic_index (oxel_link_info *info, oxel *file, uint64_t input_index)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return -1;
  for (elf_local_dynamic_symbol *p = table->local_dynamic_list; p != nullptr; p = p->next)
    if (p->file == file && p->input_index == input_index)
      return p->dynamic_index;
  return -1;
}

bool
_oxel_elf_make_pie_undefweak_dynamic (oxel_link_info *info, elf_link_hash_entry *entry)
{
  // In a position-independent executable an undefined weak symbol may still be supplied at run
  // time, which requires a dynamic symbol. For other outputs and kinds this does nothing and
  // succeeds.
  if (info->output_kind == OXEL_OUTPUT_PIE && entry->base.kind == LINK_SYM_WEAK_UNDEFINED
      && entry->dynamic_index == -1)
    return oxel_elf_enter_dynamic_symbol (info, entry);
  return true;
}

namespace
{
// Whether the link options tie references to a definition in the output. A unique symbol must
// resolve to one definition across the whole process, so it is exempt from all of them. With a
// dynamic list, only the symbols forced dynamic stay open to replacement.
bool
symbolic_binding (const elf_link_hash_entry *entry, const oxel_link_info *info)
{
  return !entry->unique_global
         && (info->symbolic || entry->is_start_stop || (info->dynamic_list != nullptr && !entry->forced_dynamic));
}

// A common symbol that the link allocated: defined, yet neither defined by
// a regular object nor by a shared one.
bool
common_definition (const elf_link_hash_entry *entry)
{
  return entry->base.kind == LINK_SYM_DEFINED && !entry->def_by_object && !entry->def_by_shared;
}

const elf_backend_data *
output_record (const oxel_link_info *info)
{
  return info->output_file != nullptr ? get_elf_backend_data (info->output_file) : nullptr;
}
}

// Whether references to the symbol have to be left to the dynamic linker. A symbol the output does
// not define is dynamic even in an executable; one it defines is dynamic only if another module
// could take its place.
bool
_oxel_elf_symbol_is_dynamic (elf_link_hash_entry *entry, oxel_link_info *info, bool protected_not_local)
{
  if (entry == nullptr)
    return false;
  entry = elf_follow_links (info, entry);
  if (entry == nullptr || entry->dynamic_index == -1 || entry->forced_local)
    return false;
  bool binding_stays_local = oxel_output_is_executable (info) || symbolic_binding (entry, info);
  switch (elf_st_visibility (entry->other))
    {
    case STV_INTERNAL:
    case STV_HIDDEN:
      return false;
    case STV_PROTECTED:
      if (elf_link_table (info) == nullptr)
        return false;
      // PROTECTED_NOT_LOCAL matters for functions only: their address may have to equal the one an
      // executable uses for its PLT entry. Protected data binds locally either way.
      if (!protected_not_local)
        binding_stays_local = true;
      else
        {
          const elf_backend_data *record = output_record (info);
          if (record == nullptr || !record->is_func_type (entry->type))
            binding_stays_local = true;
        }
      break;
    default:
      break;
    }
  if (!entry->def_by_object && !common_definition (entry))
    return true;
  return !binding_stays_local;
}

// Whether a reference is sure to reach the definition in this output. A null ENTRY stands for a
// local symbol, hence true. Unlike _oxel_elf_symbol_is_dynamic this does not follow indirect
// entries, so the caller passes the final one.
bool
_oxel_elf_symbol_binds_locally (elf_link_hash_entry *entry, oxel_link_info *info, bool protected_local)
{
  if (entry == nullptr)
    return true;
  unsigned visibility = elf_st_visibility (entry->other);
  if (visibility == STV_HIDDEN || visibility == STV_INTERNAL || entry->forced_local)
    return true;
  // This precedes the test of dynamic_index: an undefined symbol without an index has no
  // definition here to bind to, and the later test would wrongly call it local.
  if (!entry->def_by_object && !common_definition (entry))
    return false;
  if (entry->dynamic_index == -1 || oxel_output_is_executable (info) || symbolic_binding (entry, info))
    return true;
  if (visibility == STV_DEFAULT)
    return false;
  if (elf_link_table (info) == nullptr)
    return true;
  const elf_backend_data *record = output_record (info);
  // The setting has three states: positive allows protected data to be accessed from outside, 0
  // forbids it, and negative leaves the choice to the target's feature bit.
  bool extern_data = info->extern_protected_data > 0
                     || (info->extern_protected_data < 0 && record != nullptr
                         && elf_has_feature (record, ELF_FEATURE_PROTECTED_DATA_MAY_BE_EXTERNAL));
  if (!extern_data && (record == nullptr || !record->is_func_type (entry->type)))
    return true;
  // What remains is a protected function, or protected data that may live outside, and here the
  // caller decides through PROTECTED_LOCAL.
  return protected_local;
}

oxel_hash_entry *
_oxel_elf_first_definition_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (elf_first_definition_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  // The base constructor runs first and may fail, so the file is cleared only on success. A null
  // file means that no definition has been noted yet.
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry != nullptr)
    reinterpret_cast<elf_first_definition_entry *> (entry)->file = nullptr;
  return entry;
}

void
_oxel_elf_note_first_definition (oxel *file, oxel_link_info *info, const char *name, bool copy)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || table->first_definition_table == nullptr)
    return;
  auto *entry = reinterpret_cast<elf_first_definition_entry *> (
    oxel_hash_lookup (table->first_definition_table, name, true, copy));
  if (entry == nullptr)
    {
      info->hooks->report_error (info, "%F%P: %pB: failed to add %s to first hash\n", file, name);
      return;
    }
  // Only the first file to define the name is kept; later calls find the field set and leave it
  // alone.
  if (entry->file == nullptr)
    entry->file = file;
}

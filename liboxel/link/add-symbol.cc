// Generic symbol resolution. Every symbol that enters a link goes through
// _oxel_generic_link_add_one_symbol, which looks the pair (class of the
// incoming symbol, kind of the existing entry) up in an 8 by 8 table of
// actions and carries the action out; the linker hears of every clash
// through its hooks. Archives are searched against the undefined symbols
// through their index.
#include "link-local.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

namespace
{
// The row of the action table: what the incoming symbol is.
enum symbol_class : unsigned
{
  CLASS_UNDEFINED = 0,
  CLASS_WEAK_UNDEFINED = 1,
  CLASS_DEFINITION = 2,
  CLASS_WEAK_DEFINITION = 3,
  CLASS_COMMON = 4,
  CLASS_INDIRECT = 5,
  CLASS_WARNING = 6,
  CLASS_SET_ELEMENT = 7
};

enum oxel_link_action : uint32_t
{
  LINK_ACT_IMPOSSIBLE,
  LINK_ACT_MARK_UNDEF,
  LINK_ACT_MARK_UNDEF_WEAK,
  LINK_ACT_DEFINE,
  LINK_ACT_DEFINE_WEAK,
  LINK_ACT_MAKE_COMMON,
  LINK_ACT_NOTE_REF,
  LINK_ACT_COMMON_AFTER_DEF,
  LINK_ACT_DEF_OVER_COMMON,
  LINK_ACT_NONE,
  LINK_ACT_GROW_COMMON,
  LINK_ACT_DUPLICATE,
  LINK_ACT_DUPLICATE_INDIRECT,
  LINK_ACT_MAKE_INDIRECT,
  LINK_ACT_COMMON_TO_INDIRECT,
  LINK_ACT_ADD_TO_SET,
  LINK_ACT_STORE_WARNING,
  LINK_ACT_WARN_OR_STORE,
  LINK_ACT_FOLLOW,
  LINK_ACT_NOTE_REF_FOLLOW,
  LINK_ACT_WARN_FOLLOW
};

// Rows by incoming class, columns by the existing entry's kind (new,
// undefined, weak undefined, defined, weak defined, common, indirect,
// warning).
constexpr oxel_link_action action_table[8][8] = {
  // undefined
  {LINK_ACT_MARK_UNDEF, LINK_ACT_NONE, LINK_ACT_MARK_UNDEF, LINK_ACT_NOTE_REF, LINK_ACT_NOTE_REF, LINK_ACT_NONE,
   LINK_ACT_NOTE_REF_FOLLOW, LINK_ACT_WARN_FOLLOW},
  // weak undefined
  {LINK_ACT_MARK_UNDEF_WEAK, LINK_ACT_NONE, LINK_ACT_NONE, LINK_ACT_NOTE_REF, LINK_ACT_NOTE_REF, LINK_ACT_NONE,
   LINK_ACT_NOTE_REF_FOLLOW, LINK_ACT_WARN_FOLLOW},
  // definition
  {LINK_ACT_DEFINE, LINK_ACT_DEFINE, LINK_ACT_DEFINE, LINK_ACT_DUPLICATE, LINK_ACT_DEFINE, LINK_ACT_DEF_OVER_COMMON,
   LINK_ACT_DUPLICATE_INDIRECT, LINK_ACT_FOLLOW},
  // weak definition
  {LINK_ACT_DEFINE_WEAK, LINK_ACT_DEFINE_WEAK, LINK_ACT_DEFINE_WEAK, LINK_ACT_NONE, LINK_ACT_NONE, LINK_ACT_NONE,
   LINK_ACT_NONE, LINK_ACT_FOLLOW},
  // common
  {LINK_ACT_MAKE_COMMON, LINK_ACT_MAKE_COMMON, LINK_ACT_MAKE_COMMON, LINK_ACT_COMMON_AFTER_DEF,
   LINK_ACT_MAKE_COMMON, LINK_ACT_GROW_COMMON, LINK_ACT_NOTE_REF_FOLLOW, LINK_ACT_WARN_FOLLOW},
  // indirect
  {LINK_ACT_MAKE_INDIRECT, LINK_ACT_MAKE_INDIRECT, LINK_ACT_MAKE_INDIRECT, LINK_ACT_DUPLICATE,
   LINK_ACT_MAKE_INDIRECT, LINK_ACT_COMMON_TO_INDIRECT, LINK_ACT_DUPLICATE_INDIRECT, LINK_ACT_FOLLOW},
  // warning
  {LINK_ACT_STORE_WARNING, LINK_ACT_WARN_OR_STORE, LINK_ACT_WARN_OR_STORE, LINK_ACT_WARN_OR_STORE,
   LINK_ACT_WARN_OR_STORE, LINK_ACT_WARN_OR_STORE, LINK_ACT_WARN_OR_STORE, LINK_ACT_NONE},
  // set element
  {LINK_ACT_ADD_TO_SET, LINK_ACT_ADD_TO_SET, LINK_ACT_ADD_TO_SET, LINK_ACT_ADD_TO_SET, LINK_ACT_ADD_TO_SET,
   LINK_ACT_ADD_TO_SET, LINK_ACT_FOLLOW, LINK_ACT_FOLLOW},
};

symbol_class
classify (flagword flags, const asection *section)
{
  if (section == &oxel_ind_section || (flags & SYMBOL_INDIRECT) != 0)
    return CLASS_INDIRECT;
  if ((flags & SYMBOL_WARNING) != 0)
    return CLASS_WARNING;
  if ((flags & SYMBOL_CONSTRUCTOR) != 0)
    return CLASS_SET_ELEMENT;
  if (section == &oxel_und_section)
    return (flags & SYMBOL_WEAK) != 0 ? CLASS_WEAK_UNDEFINED : CLASS_UNDEFINED;
  if ((flags & SYMBOL_WEAK) != 0)
    return CLASS_WEAK_DEFINITION;
  if (_oxel_is_common_section (section))
    return CLASS_COMMON;
  return CLASS_DEFINITION;
}

// Commons of up to 16 bytes align to their size rounded up to a power of
// two; larger ones to 16.
uint32_t
common_alignment (oxel_size_type size)
{
  unsigned power = oxel_ceil_log2 (size);
  return power > 4 ? 4 : power;
}

// The section a common symbol of FILE will be allocated in: "COMMON" of the
// file for the standard common section, the file's own section of the same
// name for another file's common section, else the symbol's section.
asection *
common_section_for (oxel *file, asection *section)
{
  asection *chosen = section;
  if (section == &oxel_com_section)
    chosen = oxel_obtain_section (file, "COMMON");
  else if (section->owner != file)
    {
      char *name = _oxel_arena_strdup (file, section->name);
      chosen = name != nullptr ? oxel_obtain_section (file, name) : nullptr;
    }
  else
    return section;
  if (chosen != nullptr)
    chosen->flags |= ALLOC;
  return chosen;
}

// The file that stands for an entry in a warning: its first reference, the
// owner of its definition or of its common's section.
oxel *
entry_file (oxel_link_hash_entry *entry)
{
  while (entry->kind == LINK_SYM_WARNING)
    entry = entry->u.indirect.target;
  switch (entry->kind)
    {
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      return entry->u.undefined.file;
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      return entry->u.defined.section->owner;
    case LINK_SYM_COMMON:
      return entry->u.common.info->section->owner;
    default:
      return nullptr;
    }
}

void
note_reference (oxel_link_symbol_table *table, oxel_link_hash_entry *entry)
{
  if (entry->undefined_next == nullptr && table->undefined_tail != entry)
    entry->undefined_next = entry;
}

// A name of the form _GLOBAL_?I?... (or D) with equal separators names a
// constructor (destructor) that the linker collects.
const char *
constructor_kind (const char *name)
{
  if (name[0] != '_')
    return nullptr;
  const char *s = name;
  while (*s == '_')
    s++;
  if (strncmp (s, "GLOBAL_", 7) != 0 || s[7] == '\0' || (s[8] != 'I' && s[8] != 'D') || s[7] != s[9])
    return nullptr;
  return s + 8;
}

bool
plugin_needed_for (const char *name)
{
  if (name[0] != '_' || name[1] != '_')
    return false;
  return strcmp (name + (name[2] == '_' ? 1 : 0), "__gnu_lto_slim") == 0;
}

// Whether following indirect and warning entries from FROM reaches TO (or
// goes on for longer than the table has entries, which only a loop can):
// making TO indirect to FROM would then close a loop that every later
// lookup of the name would walk for ever.
bool
leads_to (const oxel_link_symbol_table *table, oxel_link_hash_entry *from, const oxel_link_hash_entry *to)
{
  uint64_t limit = (uint64_t) table->table.count + 1;
  for (; from != nullptr; from = from->u.indirect.target)
    {
      if (from == to || limit-- == 0)
        return true;
      if (from->kind != LINK_SYM_INDIRECT && from->kind != LINK_SYM_WARNING)
        return false;
    }
  return false;
}
}

bool
_oxel_generic_link_add_one_symbol (oxel_link_info *info, oxel *file, const char *name, flagword flags,
                                   asection *section, oxel_vma value, const char *string, bool copy, bool collect,
                                   oxel_link_hash_entry **entry_out)
{
  if (section == nullptr)
    {
      // Every symbol lies in some section; a caller that passes none gets
      // a refusal rather than a guess.
      OXEL_ASSERT (section != nullptr);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      if (entry_out != nullptr)
        *entry_out = nullptr;
      return false;
    }
  oxel_link_symbol_table *table = info->link_table;
  unsigned row = classify (flags, section);
  oxel_link_hash_entry *target = nullptr;
  if (row == CLASS_INDIRECT)
    {
      target = oxel_link_hash_lookup_with_wrapping (file, info, string, true, copy, false);
      if (target == nullptr)
        return false;
    }
  else if (row == CLASS_COMMON && info->output_kind != OXEL_OUTPUT_RELOCATABLE && name != nullptr
           && plugin_needed_for (name))
    _oxel_report_error ("%pB: plugin needed to handle lto object", file);

  oxel_link_hash_entry *entry = entry_out != nullptr ? *entry_out : nullptr;
  if (entry == nullptr)
    {
      if (name == nullptr || table == nullptr)
        entry = nullptr;
      else if (row == CLASS_UNDEFINED || row == CLASS_WEAK_UNDEFINED)
        entry = oxel_link_hash_lookup_with_wrapping (file, info, name, true, copy, false);
      else
        entry = oxel_link_hash_lookup (table, name, true, copy, false);
      if (entry == nullptr)
        {
          if (entry_out != nullptr)
            *entry_out = nullptr;
          return false;
        }
    }

  if (info->notice_all_symbols
      || (info->traced_names != nullptr && oxel_hash_lookup (info->traced_names, name, false, false) != nullptr))
    if (!info->hooks->traced_symbol (info, entry, target, file, section, value, flags))
      return false;

  if (entry_out != nullptr)
    *entry_out = entry;

  bool again;
  do
    {
      again = false;
      unsigned column = entry->script_def ? LINK_SYM_UNDEFINED : entry->kind;
      oxel_link_action action = action_table[row][column];
      switch (action)
        {
        case LINK_ACT_IMPOSSIBLE:
          OXEL_ABORT ();

        case LINK_ACT_MARK_UNDEF:
          entry->kind = LINK_SYM_UNDEFINED;
          entry->u.undefined.file = file;
          oxel_link_append_undefined (table, entry);
          break;

        case LINK_ACT_MARK_UNDEF_WEAK:
          entry->kind = LINK_SYM_WEAK_UNDEFINED;
          entry->u.undefined.file = file;
          break;

        case LINK_ACT_DEF_OVER_COMMON:
          OXEL_ASSERT (entry->kind == LINK_SYM_COMMON);
          info->hooks->common_clash (info, entry, file, LINK_SYM_DEFINED, 0);
          [[fallthrough]];
        case LINK_ACT_DEFINE:
        case LINK_ACT_DEFINE_WEAK:
          {
            oxel_link_sym_kind old_kind = entry->kind;
            entry->kind = action == LINK_ACT_DEFINE_WEAK ? LINK_SYM_WEAK_DEFINED : LINK_SYM_DEFINED;
            entry->u.defined.section = section;
            entry->u.defined.value = value;
            entry->linker_def = 0;
            entry->script_def = 0;
            if (collect)
              if (const char *kind = constructor_kind (name))
                {
                  if (old_kind == LINK_SYM_WEAK_DEFINED)
                    OXEL_ABORT ();
                  info->hooks->ctor_entry (info, *kind == 'I', entry->root.string, file, section, value);
                }
          }
          break;

        case LINK_ACT_MAKE_COMMON:
          {
            if (entry->kind == LINK_SYM_NEW)
              oxel_link_append_undefined (table, entry);
            auto *common = static_cast<oxel_link_common_info *> (
              oxel_hash_allocate (&table->table, sizeof (oxel_link_common_info)));
            if (common == nullptr)
              return false;
            entry->kind = LINK_SYM_COMMON;
            table->commons_made = true;
            entry->u.common.info = common;
            entry->u.common.size = value;
            common->align_log2 = common_alignment (value);
            common->section = common_section_for (file, section);
            if (common->section == nullptr)
              return false;
            entry->linker_def = 0;
            entry->script_def = 0;
          }
          break;

        case LINK_ACT_NOTE_REF:
          note_reference (table, entry);
          break;

        case LINK_ACT_COMMON_AFTER_DEF:
          info->hooks->common_clash (info, entry, file, LINK_SYM_COMMON, value);
          break;

        case LINK_ACT_NONE:
          break;

        case LINK_ACT_GROW_COMMON:
          OXEL_ASSERT (entry->kind == LINK_SYM_COMMON);
          info->hooks->common_clash (info, entry, file, LINK_SYM_COMMON, value);
          if (value > entry->u.common.size)
            {
              entry->u.common.size = value;
              entry->u.common.info->align_log2 = common_alignment (value);
              asection *chosen = common_section_for (file, section);
              if (chosen == nullptr)
                return false;
              entry->u.common.info->section = chosen;
            }
          break;

        case LINK_ACT_DUPLICATE_INDIRECT:
          if (entry->u.indirect.target == target)
            break;
          if (entry->u.indirect.target->kind == LINK_SYM_WEAK_DEFINED)
            {
              // A strong definition or a second version alias overrides
              // the weak one the indirect entry leads to.
              entry = entry->u.indirect.target;
              again = true;
              break;
            }
          [[fallthrough]];
        case LINK_ACT_DUPLICATE:
          info->hooks->multiple_definition (info, entry, file, section, value);
          break;

        case LINK_ACT_COMMON_TO_INDIRECT:
          OXEL_ASSERT (entry->kind == LINK_SYM_COMMON);
          info->hooks->common_clash (info, entry, file, LINK_SYM_INDIRECT, 0);
          [[fallthrough]];
        case LINK_ACT_MAKE_INDIRECT:
          {
            if (leads_to (table, target, entry))
              {
                _oxel_report_error ("%pB: indirect symbol `%s' to `%s' is a loop", file, name, string);
                oxel_set_error (OXEL_ERROR_BAD_OPERATION);
                return false;
              }
            if (target->kind == LINK_SYM_NEW)
              {
                target->kind = LINK_SYM_UNDEFINED;
                target->u.undefined.file = file;
                oxel_link_append_undefined (table, target);
              }
            oxel_link_sym_kind old_kind = entry->kind;
            entry->kind = LINK_SYM_INDIRECT;
            entry->u.indirect.target = target;
            entry->u.indirect.warning = nullptr;
            if (old_kind != LINK_SYM_NEW)
              {
                // Pass the references the entry had on to its target.
                row = CLASS_UNDEFINED;
                again = true;
              }
          }
          break;

        case LINK_ACT_ADD_TO_SET:
          info->hooks->set_element (info, entry, OXEL_RELOC_CTOR, file, section, value);
          break;

        case LINK_ACT_WARN_OR_STORE:
          {
            bool referenced;
            if (info->plugin_active)
              referenced = entry->ref_regular || entry->ref_shared;
            else
              referenced = entry->undefined_next != nullptr || entry->ref_regular || entry->ref_shared
                           || table->undefined_tail == entry;
            if (referenced)
              {
                oxel *where = entry_file (entry);
                info->hooks->symbol_warning (info, string, entry->root.string, where, nullptr, 0);
                if (info->gc_enabled)
                  info->hooks->report_info (
                    info, "%P: %pB: note: the message above does not take linker garbage collection into account\n",
                    where);
                break;
              }
          }
          [[fallthrough]];
        case LINK_ACT_STORE_WARNING:
          {
            // The warning goes into a new entry of the same name that stands
            // in front of the old one in the table.
            auto *warning = reinterpret_cast<oxel_link_hash_entry *> (
              table->table.newfunc (nullptr, &table->table, entry->root.string));
            if (warning == nullptr)
              return false;
            memcpy (warning, entry, sizeof (oxel_link_hash_entry));
            warning->kind = LINK_SYM_WARNING;
            warning->u.indirect.target = entry;
            if (copy && string != nullptr)
              {
                size_t length = strlen (string) + 1;
                auto *text = static_cast<char *> (oxel_hash_allocate (&table->table, length));
                if (text == nullptr)
                  return false;
                memcpy (text, string, length);
                warning->u.indirect.warning = text;
              }
            else
              warning->u.indirect.warning = string;
            oxel_hash_replace (&table->table, &entry->root, &warning->root);
            if (entry_out != nullptr)
              *entry_out = warning;
          }
          break;

        case LINK_ACT_NOTE_REF_FOLLOW:
          note_reference (table, entry);
          entry = entry->u.indirect.target;
          again = true;
          break;

        case LINK_ACT_WARN_FOLLOW:
          if (entry->u.indirect.warning != nullptr && (file == nullptr || (file->flags & OXEL_PLUGIN) == 0))
            {
              info->hooks->symbol_warning (info, entry->u.indirect.warning, entry->root.string, file, nullptr, 0);
              entry->u.indirect.warning = nullptr;
            }
          [[fallthrough]];
        case LINK_ACT_FOLLOW:
          entry = entry->u.indirect.target;
          again = true;
          break;
        }
    }
  while (again);
  return true;
}

namespace
{
bool
enter_object_symbols (oxel *file, oxel_link_info *info)
{
  if (!oxel_link_load_symbol_table (file))
    return false;
  uint32_t count = file->symbol_count;
  asymbol **symbols = file->output_symbols;
  bool same_format = info->output_file != nullptr && file->vector == info->output_file->vector;
  for (uint32_t i = 0; i < count; i++)
    {
      asymbol *symbol = symbols[i];
      if (!_oxel_link_symbol_takes_part (symbol))
        continue;
      const char *name = symbol->name;
      const char *string = symbol->name;
      bool indirect = (symbol->flags & SYMBOL_INDIRECT) != 0 || symbol->section == &oxel_ind_section;
      if (indirect && i + 1 < count)
        string = symbols[++i]->name;
      else if ((symbol->flags & SYMBOL_WARNING) != 0 && i + 1 < count)
        name = symbols[++i]->name;

      oxel_link_hash_entry *entry = nullptr;
      if (!_oxel_generic_link_add_one_symbol (info, file, name, symbol->flags, symbol->section, symbol->value,
                                              string, false, false, &entry))
        return false;

      // A set element that made no entry goes through to a relocatable
      // output as it is.
      if ((symbol->flags & SYMBOL_CONSTRUCTOR) != 0 && (entry == nullptr || entry->kind == LINK_SYM_NEW))
        {
          symbol->user_data = nullptr;
          continue;
        }
      if (same_format)
        {
          auto *generic = reinterpret_cast<oxel_generic_link_entry *> (entry);
          bool common = _oxel_is_common_section (symbol->section);
          if (generic->output_symbol == nullptr
              || (symbol->section != &oxel_und_section
                  && (!common || generic->output_symbol->section == &oxel_und_section)))
            {
              generic->output_symbol = symbol;
              if (common)
                symbol->flags |= SYMBOL_OLD_COMMON;
            }
        }
      symbol->user_data = entry;
    }
  return true;
}
}

bool
_oxel_generic_enter_link_symbols (oxel *file, oxel_link_info *info)
{
  switch (file->format)
    {
    case OXEL_KIND_OBJECT:
      return enter_object_symbols (file, info);
    case OXEL_KIND_ARCHIVE:
      return _oxel_link_scan_archive_index (file, info, _oxel_generic_member_wanted);
    default:
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
}

bool
_oxel_generic_member_wanted (oxel *member, oxel_link_info *info, oxel_link_hash_entry *, const char *,
                             bool *needed)
{
  *needed = false;
  if (!oxel_link_load_symbol_table (member))
    return false;
  oxel_link_symbol_table *table = info->link_table;
  asymbol **symbols = member->output_symbols;
  for (uint32_t i = 0; i < member->symbol_count; i++)
    {
      asymbol *symbol = symbols[i];
      bool common = _oxel_is_common_section (symbol->section);
      if (!common && (symbol->flags & (SYMBOL_GLOBAL | SYMBOL_INDIRECT | SYMBOL_WEAK)) == 0)
        continue;
      oxel_link_hash_entry *entry = oxel_link_hash_lookup (table, symbol->name, false, false, true);
      if (entry == nullptr || (entry->kind != LINK_SYM_UNDEFINED && entry->kind != LINK_SYM_COMMON))
        continue;

      if (!common || (entry->kind == LINK_SYM_UNDEFINED && entry->u.undefined.file == nullptr))
        {
          // The member defines what the link lacks: load it (or what the
          // linker puts in its place).
          *needed = true;
          oxel *chosen = member;
          if (!info->hooks->archive_member_wanted (info, member, symbol->name, &chosen))
            return false;
          return chosen->vector->enter_link_symbols (chosen, info);
        }

      // A common in the member only makes the reference common; the member
      // stays out.
      oxel_size_type size = symbol->value + symbol->section->vma;
      if (entry->kind == LINK_SYM_UNDEFINED)
        {
          oxel *referrer = entry->u.undefined.file;
          auto *record = static_cast<oxel_link_common_info *> (
            oxel_hash_allocate (&table->table, sizeof (oxel_link_common_info)));
          if (record == nullptr)
            return false;
          record->align_log2 = common_alignment (size);
          asection *section;
          if (symbol->section == &oxel_com_section)
            section = oxel_obtain_section (referrer, "COMMON");
          else
            {
              char *name = _oxel_arena_strdup (referrer, symbol->section->name);
              section = name != nullptr ? oxel_obtain_section (referrer, name) : nullptr;
            }
          if (section == nullptr)
            return false;
          section->flags |= ALLOC;
          record->section = section;
          entry->kind = LINK_SYM_COMMON;
          table->commons_made = true;
          entry->u.common.info = record;
          entry->u.common.size = size;
        }
      else if (size > entry->u.common.size)
        entry->u.common.size = size;
    }
  return true;
}

namespace
{
// Later passes over an archive index look only at the index entries whose
// names became undefined since the pass before, in index order: the names
// map to their index positions once, so that a pass costs what it adds, not
// the whole index again.
struct index_scan
{
  oxel *archive;
  oxel_link_info *info;
  oxel_archive_member_test test;
  const oxel_archive_scan_policy *policy;
  const oxel_archive_symbol_entry *symbols;
  size_t count;
  std::vector<bool> included;
  // Names of the index to their first position: an open-addressing table
  // keyed by the link table's own string hash.
  struct name_slot
  {
    uint64_t hash;
    const char *name;
    uint32_t first;
  };
  std::vector<name_slot> slots;
  size_t mask = 0;
  std::vector<uint32_t> next_position;          // the next entry of the same name, or count
  bool prefix_retry;

  // Within one pass.
  file_ptr last_member = -1;
  oxel *member = nullptr;
  bool needed = false;
  bool added = false;
  std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> pending;
  std::vector<uint32_t> next_pass;

  void map_names ()
  {
    next_position.assign (count, (uint32_t) count);
    size_t size = 16;
    while (size < count * (prefix_retry ? 4 : 2))
      size *= 2;
    slots.assign (size, name_slot {0, nullptr, 0});
    mask = size - 1;
    for (size_t i = count; i-- > 0;)
      {
        const char *name = symbols[i].name;
        if (name == nullptr)
          continue;
        add_name (name, (uint32_t) i);
        if (prefix_retry && strncmp (name, "__imp_", 6) == 0)
          add_name (name + 6, (uint32_t) i);
      }
  }

  name_slot &slot_for (const char *name, uint64_t hash)
  {
    for (size_t at = hash & mask;; at = (at + 1) & mask)
      if (slots[at].name == nullptr || (slots[at].hash == hash && strcmp (slots[at].name, name) == 0))
        return slots[at];
  }

  void add_name (const char *name, uint32_t position)
  {
    uint64_t hash = oxel_hash_string (name, nullptr);
    name_slot &slot = slot_for (name, hash);
    if (slot.name == nullptr)
      {
        slot = {hash, name, position};
        return;
      }
    // Both spellings of one entry may share a name; keep the chain free of
    // loops.
    if (slot.first == position)
      return;
    next_position[position] = slot.first;
    slot.first = position;
  }

  // The positions of entries named NAME go into this pass (when after
  // CURRENT) or the next one.
  void queue_name (const oxel_hash_entry *name, uint32_t current, bool first_pass)
  {
    const name_slot &slot = slot_for (name->string, name->hash);
    if (slot.name == nullptr)
      return;
    for (uint32_t p = slot.first; p < count; p = next_position[p])
      if (!included[p])
        {
          // The first pass meets every later entry anyway.
          if (p <= current)
            next_pass.push_back (p);
          else if (!first_pass)
            pending.push (p);
        }
  }

  void queue_new_undefined (oxel_link_hash_entry *old_tail, uint32_t current, bool first_pass)
  {
    oxel_link_symbol_table *table = info->link_table;
    oxel_link_hash_entry *e = old_tail != nullptr ? old_tail->undefined_next : table->undefined_head;
    for (; e != nullptr; e = e->undefined_next)
      {
        queue_name (&e->root, current, first_pass);
        if (e == table->undefined_tail)
          break;
      }
  }

  // One index entry as a pass meets it; false on failure.
  bool visit (uint32_t i, bool first_pass)
  {
    if (included[i])
      return true;
    const oxel_archive_symbol_entry &symbol = symbols[i];
    if (needed && symbol.member_offset == last_member)
      {
        included[i] = true;
        return true;
      }
    if (symbol.name == nullptr)
      return false;
    oxel_link_symbol_table *table = info->link_table;
    oxel_link_hash_entry *entry;
    if (policy != nullptr && policy->lookup != nullptr)
      {
        entry = policy->lookup (archive, info, symbol.name);
        if (entry == reinterpret_cast<oxel_link_hash_entry *> (~(uintptr_t) 0))
          return false;
      }
    else
      entry = oxel_link_hash_lookup (table, symbol.name, false, false, true);
    if (entry == nullptr && prefix_retry && strncmp (symbol.name, "__imp_", 6) == 0)
      entry = oxel_link_hash_lookup (table, symbol.name + 6, false, false, true);
    if (entry == nullptr || entry->kind == LINK_SYM_WEAK_UNDEFINED)
      return true;
    if (entry->kind == LINK_SYM_UNDEFINED && policy != nullptr && policy->skip_reference != nullptr
        && policy->skip_reference (info, entry))
      return true;
    if (entry->kind != LINK_SYM_UNDEFINED && entry->kind != LINK_SYM_COMMON)
      {
        included[i] = true;
        if (policy == nullptr || policy->defined_wants_member == nullptr
            || !policy->defined_wants_member (archive, info, entry, symbol.name))
          return true;
      }
    if (symbol.member_offset != last_member)
      {
        last_member = symbol.member_offset;
        member = _oxel_archive_member_at (archive, symbol.member_offset, info);
        if (member == nullptr || !oxel_probe_format (member, OXEL_KIND_OBJECT))
          return false;
      }
    oxel_link_hash_entry *old_tail = table->undefined_tail;
    if (!test (member, info, entry, symbol.name, &needed))
      return false;
    if (needed)
      {
        for (size_t mark = i + 1; mark-- > 0 && symbols[mark].member_offset == last_member;)
          included[mark] = true;
        if (table->undefined_tail != old_tail)
          {
            added = true;
            queue_new_undefined (old_tail, i, first_pass);
          }
      }
    return true;
  }
};
}

bool
_oxel_link_scan_archive_index (oxel *archive, oxel_link_info *info, oxel_archive_member_test test,
                               const oxel_archive_scan_policy *policy)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (!archive->has_index || data == nullptr)
    {
      // Only an archive without members needs no index; a first member that
      // cannot be opened (a thin archive's missing file) is a failure.
      if (oxel_open_next_member (archive, nullptr) == nullptr)
        return oxel_last_error () == OXEL_ERROR_MEMBERS_EXHAUSTED;
      oxel_set_error (OXEL_ERROR_INDEX_ABSENT);
      return false;
    }
  if (data->symbol_count == 0)
    return true;

  index_scan scan {};
  scan.archive = archive;
  scan.info = info;
  scan.test = test;
  scan.policy = policy;
  scan.symbols = _oxel_archive_index_entries (archive, data);
  if (scan.symbols == nullptr)
    return false;
  scan.count = data->symbol_count;
  scan.prefix_retry = info->import_prefix_retry;
  scan.included.assign (scan.count, false);
  scan.map_names ();

  // The first pass meets every entry: the symbols undefined before the
  // archive may name any of them.
  for (uint32_t i = 0; i < scan.count; i++)
    if (!scan.visit (i, true))
      return false;

  // Each further pass meets, in index order, the entries of the names that
  // became undefined since the pass before, and those that this pass makes
  // undefined further on.
  while (scan.added)
    {
      scan.added = false;
      scan.last_member = -1;
      scan.needed = false;
      for (uint32_t p : scan.next_pass)
        scan.pending.push (p);
      scan.next_pass.clear ();
      int64_t previous = -1;
      while (!scan.pending.empty ())
        {
          uint32_t i = scan.pending.top ();
          scan.pending.pop ();
          if ((int64_t) i == previous)
            continue;
          previous = i;
          if (!scan.visit (i, false))
            return false;
        }
    }
  return true;
}

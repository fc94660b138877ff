// Link-time services around the final link: the process-wide table of
// once-only sections (the first copy of each name is kept, the others are
// discarded with the messages of their duplicate mode), the allocation of
// common symbols, and moving symbols out of output sections that were
// removed.
// Reports from the generic linker name the linker as their source.
#define OXEL_SOURCE_NAME "linker"
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
oxel_hash_table linked_once_table;
bool linked_once_open;

oxel_hash_entry *
make_linked_once_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (oxel_linked_once_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry != nullptr)
    reinterpret_cast<oxel_linked_once_entry *> (entry)->first = nullptr;
  return entry;
}

bool
plugin_made (const oxel *file)
{
  return file != nullptr && (file->flags & OXEL_PLUGIN) != 0;
}

// Whether the contents of SECTION and KEPT differ; unreadable contents are
// reported and count as no difference.
void
compare_contents (asection *section, asection *kept, oxel_link_info *info)
{
  bool has = (section->flags & CONTENTS) != 0;
  bool kept_has = (kept->flags & CONTENTS) != 0;
  if (!has && !kept_has)
    return;
  oxel_byte *mine = nullptr;
  oxel_byte *theirs = nullptr;
  if (!has || !oxel_malloc_and_get_section (section->owner, section, &mine))
    info->hooks->report_error (info, "%pB: could not read contents of section `%pA'\n", section->owner, section);
  else if (!kept_has || !oxel_malloc_and_get_section (kept->owner, kept, &theirs))
    info->hooks->report_error (info, "%pB: could not read contents of section `%pA'\n", kept->owner, kept);
  else if (memcmp (mine, theirs, section->size) != 0)
    info->hooks->report_error (info, "%pB: duplicate section `%pA' has different contents\n", section->owner,
                               section);
  free (mine);
  free (theirs);
}

asection *
previous_kept (oxel *output, asection *section)
{
  for (asection *s = section->prev; s != nullptr; s = s->prev)
    if ((s->flags & EXCLUDE) == 0
        && !(s->next == nullptr ? output->last_section != s : s->next->prev != s))
      return s;
  return nullptr;
}

bool
in_list (const oxel *file, const asection *s)
{
  return s->next == nullptr ? file->last_section == s : s->next->prev == s;
}
}

bool
oxel_linked_once_table_open ()
{
  if (linked_once_open)
    return true;
  if (!oxel_hash_table_init_sized (&linked_once_table, make_linked_once_entry, sizeof (oxel_linked_once_entry), 42))
    return false;
  linked_once_open = true;
  return true;
}

void
oxel_linked_once_table_close ()
{
  if (!linked_once_open)
    return;
  oxel_hash_table_destroy (&linked_once_table);
  linked_once_open = false;
}

oxel_linked_once_entry *
oxel_linked_once_table_lookup (const char *name)
{
  if (!linked_once_open && !oxel_linked_once_table_open ())
    return nullptr;
  return reinterpret_cast<oxel_linked_once_entry *> (oxel_hash_lookup (&linked_once_table, name, true, false));
}

bool
oxel_linked_once_table_add (oxel_linked_once_entry *entry, asection *section)
{
  auto *node = static_cast<oxel_linked_once *> (oxel_hash_allocate (&linked_once_table, sizeof (oxel_linked_once)));
  if (node == nullptr)
    return false;
  node->section = section;
  node->next = entry->first;
  entry->first = node;
  return true;
}

bool
_oxel_generic_keep_first_linked (oxel *, asection *section, oxel_link_info *info)
{
  if ((section->flags & LINK_ONCE) == 0 || (section->flags & GROUP) != 0)
    return false;
  oxel_linked_once_entry *entry = oxel_linked_once_table_lookup (section->name);
  if (entry != nullptr && entry->first != nullptr)
    return _oxel_resolve_duplicate_section (section, entry->first, info);
  if (entry == nullptr || !oxel_linked_once_table_add (entry, section))
    info->hooks->report_error (info, "%F%P: already_linked_table: %E\n");
  return false;
}

bool
_oxel_resolve_duplicate_section (asection *section, oxel_linked_once *kept_node, oxel_link_info *info)
{
  asection *kept = kept_node->section;
  oxel *file = section->owner;
  bool kept_plugin = plugin_made (kept->owner);
  switch (section->flags & LINK_DUPLICATES)
    {
    case LINK_DUPLICATES_DISCARD:
      // The real object that a compiler plugin produced replaces the
      // intermediate file's copy.
      if (file != nullptr && file->lto_generated && kept_plugin)
        {
          kept_node->section = section;
          return false;
        }
      break;
    case LINK_DUPLICATES_ONE_ONLY:
      info->hooks->report_error (info, "%pB: ignoring duplicate section `%pA'\n", file, section);
      break;
    case LINK_DUPLICATES_SAME_SIZE:
      if (!kept_plugin && section->size != kept->size)
        info->hooks->report_error (info, "%pB: duplicate section `%pA' has different size\n", file, section);
      break;
    case LINK_DUPLICATES_SAME_CONTENTS:
      if (kept_plugin)
        break;
      if (section->size != kept->size)
        info->hooks->report_error (info, "%pB: duplicate section `%pA' has different size\n", file, section);
      else if (section->size != 0)
        compare_contents (section, kept, info);
      break;
    }
  section->output_section = &oxel_abs_section;
  section->kept_section = kept;
  return true;
}

bool
_oxel_link_allocate_common_symbol (oxel *, oxel_link_info *, oxel_link_hash_entry *entry)
{
  OXEL_ASSERT (entry->kind == LINK_SYM_COMMON);
  if (entry->kind != LINK_SYM_COMMON)
    return true;
  asection *section = entry->u.common.info->section;
  uint32_t power = entry->u.common.info->align_log2;
  oxel_size_type alignment = power == 0 ? 1 : (oxel_size_type) oxel_octets_per_unit (section->owner, section) << power;
  OXEL_ASSERT ((alignment & (alignment - 1)) == 0);
  oxel_size_type size = entry->u.common.size;
  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (section->align_log2 < power)
    section->align_log2 = power;
  entry->kind = LINK_SYM_DEFINED;
  entry->u.defined.section = section;
  entry->u.defined.value = section->size;
  section->size += size;
  section->flags |= ALLOC;
  section->flags &= ~(IS_COMMON | CONTENTS);
  return true;
}

asection *
_oxel_pick_substitute_output_section (oxel *output, asection *removed, oxel_vma address)
{
  asection *previous = previous_kept (output, removed);
  // Sections may have been added after the removed one went, so the walk
  // forward starts from its old neighbour.
  asection *next = removed->prev != nullptr ? removed->prev->next : output->sections;
  while (next != nullptr && ((next->flags & EXCLUDE) != 0 || !in_list (output, next)))
    next = next->next;

  if (previous == nullptr)
    return next != nullptr ? next : &oxel_abs_section;
  if (next == nullptr)
    return previous;

  constexpr flagword placement = ALLOC | LOAD | THREAD_LOCAL;
  if (((previous->flags ^ next->flags) & placement) != 0)
    {
      if (((next->flags ^ removed->flags) & (ALLOC | THREAD_LOCAL)) != 0
          || ((previous->flags & LOAD) != 0 && (next->flags & LOAD) == 0))
        return previous;
      return next;
    }
  for (flagword flag : {READONLY, CODE})
    if (((previous->flags ^ next->flags) & flag) != 0)
      return ((next->flags ^ removed->flags) & flag) != 0 ? previous : next;
  return address < next->vma ? previous : next;
}

namespace
{
struct retarget_walk
{
  oxel *output;
};

// Writes the entry's own place only and reads nothing another entry's
// visit writes (the output's section list stays as it is), so the walk
// may visit the entries side by side.
void
retarget_one (oxel_link_hash_entry *entry, void *data)
{
  oxel *output = static_cast<retarget_walk *> (data)->output;
  if (entry->kind != LINK_SYM_DEFINED && entry->kind != LINK_SYM_WEAK_DEFINED)
    return;
  asection *section = entry->u.defined.section;
  asection *out = section->output_section;
  if (out == nullptr || (out->flags & EXCLUDE) == 0 || in_list (output, out))
    return;
  oxel_vma value = entry->u.defined.value + section->offset_in_output + out->vma;
  asection *substitute = _oxel_pick_substitute_output_section (output, out, value);
  entry->u.defined.value = value - substitute->vma;
  entry->u.defined.section = substitute;
}

// Whether some excluded output section has been taken off OUTPUT's list,
// the only kind whose symbols move. Every section of a file stays in its
// name table on the list or off it, so a look over the output's few
// sections spares the walk over every symbol when none went.
bool
some_section_dropped (oxel *output)
{
  const oxel_hash_table *names = &output->section_table;
  for (uint32_t i = 0; i < names->size; i++)
    for (const oxel_hash_entry *e = names->table[i]; e != nullptr; e = e->next)
      {
        const asection *s = &reinterpret_cast<const oxel_section_entry *> (e)->section;
        if ((s->flags & EXCLUDE) != 0 && !in_list (output, s))
          return true;
      }
  return false;
}
}

void
_oxel_retarget_symbols_of_dropped_sections (oxel *output, oxel_link_info *info)
{
  if (!some_section_dropped (output))
    return;
  retarget_walk walk {output};
  _oxel_link_hash_walk_each_apart (info->link_table, retarget_one, &walk);
}

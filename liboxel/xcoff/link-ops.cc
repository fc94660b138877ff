// Link-time operations of the generic COFF layer that the XCOFF vectors do
// not install (they have their own): the header size of an output, the
// keep-first rule for link-once sections, the group name of a section and
// section garbage collection. Collection works on plain COFF inputs only:
// sections are kept from the roots (kept symbols, constructor and vector
// tables) through their relocations, everything else unmarked is excluded,
// and the symbols defined in excluded sections are hidden. Marking walks
// the relocation graph with a work list, so that a long chain of sections
// needs no deep recursion.
#include "xcoff.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace xcoff;

bool
is_plain_coff (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_COFF;
}

const char *
group_of (const asection *section)
{
  if (!is_plain_coff (section->owner) || section->format_data == nullptr)
    return nullptr;
  return static_cast<const coff_section_cache *> (section->format_data)->group_name;
}

bool
is_plugin_file (const oxel *file)
{
  return file != nullptr && (file->flags & OXEL_PLUGIN) != 0;
}

struct heap_free
{
  void operator() (void *p) const { free (p); }
};

// The relocations of SECTION in host form, read from its file and not
// cached; null with the error set when they do not fit the file or cannot
// be read.
std::unique_ptr<internal_reloc[]>
load_relocs (oxel *file, asection *section)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  uint64_t count = section->relocation_count;
  uint64_t bytes = count * bd->relsz;
  ufile_ptr size = oxel_file_size_bound (file);
  uint64_t offset = uint64_t (section->rel_filepos);
  if (section->rel_filepos < 0 || (size != 0 && (offset > size || bytes > size - offset)))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  std::unique_ptr<oxel_byte, heap_free> raw (static_cast<oxel_byte *> (oxel_heap_alloc (bytes == 0 ? 1 : bytes)));
  std::unique_ptr<internal_reloc[]> relocs (new (std::nothrow) internal_reloc[count]);
  if (raw == nullptr || relocs == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  if (oxel_file_seek (file, section->rel_filepos, SEEK_SET) != 0
      || uint64_t (oxel_file_read (raw.get (), bytes, file)) != bytes)
    {
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  for (uint64_t i = 0; i < count; i++)
    bd->swap_reloc_in (file, raw.get () + i * bd->relsz, &relocs[i]);
  return relocs;
}

oxel_link_hash_entry *
hash_of (oxel *file, int64_t index)
{
  xcoff_file_data *data = xcoff_data (file);
  if (data == nullptr || data->sym_hashes == nullptr || index < 0 || uint64_t (index) >= data->raw_syment_count)
    return nullptr;
  return data->sym_hashes[index];
}

oxel_link_hash_entry *
real_entry (oxel_link_hash_entry *entry)
{
  // Indirect links may form a cycle in a damaged table: a walk as long as
  // the table is bounded.
  for (unsigned steps = 0; entry != nullptr && steps < 1u << 20; steps++)
    {
      if (entry->kind != LINK_SYM_INDIRECT && entry->kind != LINK_SYM_WARNING)
        return entry;
      entry = entry->u.indirect.target;
    }
  return nullptr;
}

// The section a relocation of FILE against symbol INDEX keeps.
asection *
relocation_target (oxel *file, int64_t index)
{
  oxel_link_hash_entry *entry = hash_of (file, index);
  if (entry != nullptr)
    {
      entry = real_entry (entry);
      if (entry == nullptr)
        return nullptr;
      switch (entry->kind)
        {
        case LINK_SYM_DEFINED:
        case LINK_SYM_WEAK_DEFINED:
          return entry->u.defined.section;
        case LINK_SYM_COMMON:
          return entry->u.common.info != nullptr ? entry->u.common.info->section : nullptr;
        case LINK_SYM_WEAK_UNDEFINED:
          {
            auto *coff = reinterpret_cast<coff_link_hash_entry *> (entry);
            if (coff->symbol_class != 105 || coff->numaux != 1 || coff->aux == nullptr || coff->aux_file == nullptr)
              return nullptr;
            oxel_link_hash_entry *alternate = real_entry (hash_of (coff->aux_file, coff->aux->x_sym.x_tagndx));
            if (alternate != nullptr
                && (alternate->kind == LINK_SYM_DEFINED || alternate->kind == LINK_SYM_WEAK_DEFINED))
              return alternate->u.defined.section;
            return nullptr;
          }
        default:
          return nullptr;
        }
    }
  xcoff_file_data *data = xcoff_data (file);
  if (data == nullptr || data->raw_syments == nullptr || index < 0 || uint64_t (index) >= data->raw_syment_count
      || (data->raw_syments[index].flags & COMBINED_IS_SYM) == 0)
    return nullptr;
  return coff_section_of_index (file, data->raw_syments[index].u.syment.n_scnum);
}

bool
has_prefix_of (const char *name, std::initializer_list<const char *> prefixes)
{
  for (const char *prefix : prefixes)
    if (oxel_str_has_prefix (name, prefix))
      return true;
  return false;
}
}

int
coff_headers_size (oxel *file, oxel_link_info *info)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  uint64_t size = bd->filhsz;
  if (info == nullptr || info->output_kind != OXEL_OUTPUT_RELOCATABLE)
    size += bd->aoutsz;
  size += uint64_t (file->section_count) * bd->scnhsz;
  return int (size);
}

bool
coff_keep_first_linked (oxel *, asection *section, oxel_link_info *info)
{
  if (section->output_section == &oxel_abs_section || (section->flags & LINK_ONCE) == 0
      || (section->flags & GROUP) != 0)
    return false;

  // The key: the group name, else what follows the part after
  // ".gnu.linkonce.", else the whole name.
  const char *key = group_of (section);
  if (key == nullptr)
    {
      key = section->name;
      if (oxel_str_has_prefix (key, ".gnu.linkonce."))
        {
          const char *dot = strchr (key + 14, '.');
          if (dot != nullptr)
            key = dot + 1;
        }
    }
  oxel_linked_once_entry *entry = oxel_linked_once_table_lookup (key);
  if (entry != nullptr)
    for (oxel_linked_once *l = entry->first; l != nullptr; l = l->next)
      {
        asection *kept = l->section;
        bool same_kind = (group_of (kept) != nullptr) == (group_of (section) != nullptr);
        if ((same_kind && strcmp (kept->name, section->name) == 0) || is_plugin_file (kept->owner)
            || is_plugin_file (section->owner))
          return _oxel_resolve_duplicate_section (section, l, info);
      }
  if (entry == nullptr || !oxel_linked_once_table_add (entry, section))
    info->hooks->report_error (info, "%F%P: already_linked_table: %E\n");
  return false;
}

const char *
coff_section_group_name (oxel *, asection *section)
{
  return group_of (section);
}

bool
coff_gc_mark_section (oxel_link_info *, asection *section)
{
  std::vector<asection *> work;
  section->gc_marked = 1;
  work.push_back (section);
  while (!work.empty ())
    {
      asection *s = work.back ();
      work.pop_back ();
      if ((s->flags & RELOC) == 0 || s->relocation_count == 0)
        continue;
      oxel *owner = s->owner;
      if (owner == nullptr || owner->vector->symtab_bound (owner) < 0)
        return false;
      std::unique_ptr<internal_reloc[]> relocs = load_relocs (owner, s);
      if (relocs == nullptr)
        return false;
      for (uint32_t i = 0; i < s->relocation_count; i++)
        {
          asection *target = relocation_target (owner, relocs[i].r_symndx);
          if (target == nullptr || target->gc_marked)
            continue;
          target->gc_marked = 1;
          if (is_plain_coff (target->owner))
            work.push_back (target);
        }
    }
  return true;
}

bool
coff_gc_hide_swept_symbol (oxel_link_hash_entry *entry, void *)
{
  if (entry->kind == LINK_SYM_WARNING)
    entry = entry->u.indirect.target;
  if (entry == nullptr)
    return true;
  if ((entry->kind == LINK_SYM_DEFINED || entry->kind == LINK_SYM_WEAK_DEFINED)
      && entry->u.defined.section != nullptr && !entry->u.defined.section->gc_marked
      && (entry->u.defined.section->owner == nullptr || (entry->u.defined.section->owner->flags & DYNAMIC) == 0))
    {
      entry->u.defined.section = &oxel_und_section;
      reinterpret_cast<coff_link_hash_entry *> (entry)->symbol_class = 106;
    }
  return true;
}

bool
coff_collect_garbage (oxel *, oxel_link_info *info)
{
  // Roots named by symbols.
  for (const oxel_symbol_name_list *n = info->gc_keep_symbols; n != nullptr; n = n->next)
    {
      oxel_link_hash_entry *entry = oxel_link_hash_lookup (info->link_table, n->name, false, false, false);
      if (entry != nullptr && (entry->kind == LINK_SYM_DEFINED || entry->kind == LINK_SYM_WEAK_DEFINED)
          && entry->u.defined.section != &oxel_abs_section && entry->u.defined.section != nullptr)
        entry->u.defined.section->flags |= KEEP;
    }

  // Marking from the kept sections and the constructor and vector tables.
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      if (!is_plain_coff (input))
        continue;
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if (!s->gc_marked
            && (((s->flags & KEEP) != 0 && (s->flags & EXCLUDE) == 0)
                || has_prefix_of (s->name, {".vectors", ".ctors", ".dtors"}))
            && !coff_gc_mark_section (info, s))
          return false;
    }

  // Linker-made sections, and the debugging and unloaded sections of a
  // file that keeps anything.
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      if (!is_plain_coff (input))
        continue;
      bool some_kept = false;
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if ((s->flags & LINKER_CREATED) != 0)
          s->gc_marked = 1;
        else if (s->gc_marked)
          some_kept = true;
      if (!some_kept)
        continue;
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if ((s->flags & DEBUGGING) != 0 || (s->flags & (ALLOC | LOAD | RELOC)) == 0)
          s->gc_marked = 1;
    }

  // The sweep.
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      if (!is_plain_coff (input))
        continue;
      for (asection *s = input->sections; s != nullptr; s = s->next)
        {
          if ((s->flags & (DEBUGGING | LINKER_CREATED)) != 0 || (s->flags & (ALLOC | LOAD | RELOC)) == 0
              || has_prefix_of (s->name, {".idata", ".pdata", ".xdata", ".rsrc"}))
            s->gc_marked = 1;
          if (s->gc_marked || (s->flags & EXCLUDE) != 0)
            continue;
          s->flags |= EXCLUDE;
          if (info->print_gc_sections && s->size != 0)
            _oxel_report_error ("removing unused section '%pA' in file '%pB'", s, input);
        }
    }

  if (info->link_table != nullptr)
    oxel_link_hash_walk (info->link_table, coff_gc_hide_swept_symbol, nullptr);
  return true;
}

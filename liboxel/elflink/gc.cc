// Section garbage collection: every input section reachable through
// relocations from a set of roots (kept sections, notes, exported and
// dynamically referenced symbols, what the back end names) is marked, and
// every other section of the participating inputs is excluded from the
// link. The back end steers the walk through the gc hooks of its record;
// the defaults are here. Marking uses an explicit work list, so a long
// chain of sections referring to one another never deepens the stack.
#include "elf/elf-local.h"
#include "elflink/eh-frame.h"
#include "elflink/gc.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The sections still to be marked from: their gc mark is set, their
// relocations not yet followed; and the section whose FDEs are walked.
struct elf_gc_marking
{
  // The walk is given its link and its hook once. The hook decides which section a relocation
  // reaches, so another hook narrows the walk without changing it, as gc_debug_reloc_target does.
  oxel_link_info *info;
  elf_gc_mark_hook hook;
  std::vector<asection *> pending;
  // Set only while mark_from walks the FDEs of one section, because elf_gc_mark_fde_reloc receives
  // nothing but this state and a cursor.
  asection *code;
};

namespace
{
using mark_work = elf_gc_marking;

// A file whose sections only lend their symbols to the link.
bool
just_symbols (const oxel *file)
{
  // The first section speaks for the whole file, and a file without sections is not of this kind.
  return file->sections != nullptr && file->sections->info_kind == SEC_INFO_JUST_SYMBOLS;
}

// These sections are shared placeholders and belong to no input, so a root symbol that lies in one
// must not set KEEP on it.
bool
is_constant_section (const asection *section)
{
  return section == &oxel_abs_section || section == &oxel_com_section || section == &oxel_und_section
         || section == &oxel_ind_section;
}

// Whether a section of FILE takes part in collection: an ELF input of the
// link table's target whose relocations the output's back end understands.
bool
participates (oxel *file, oxel_link_info *info, const elf_link_global_table *table)
{
  if (!elf_input_is_elf (file) || (file->flags & DYNAMIC) != 0 || just_symbols (file))
    return false;
  // Both tests are needed before relocations are followed: the file must carry the link table's
  // target id, and its relocations must be interchangeable with the output's. Files that fail are
  // neither searched for roots nor swept.
  if (elf_object_target_id (oxel_elf_object_data (file)) != table->target_id)
    return false;
  const elf_backend_data *bed = get_elf_backend_data (info->output_file);
  return bed->relocs_interchangeable (file->vector, info->output_file->vector);
}


// Sets the mark of SECTION and of its whole group ring; each newly marked
// section goes on the work list.
void
mark_one (mark_work &work, asection *section)
{
  asection *s = section;
  do
    {
      // The mark is set before the section is queued, so mark_one queues a section at most once
      // and cycles of references come to an end. A member already marked stops the walk round the
      // ring.
      if (s->gc_marked)
        break;
      s->gc_marked = 1;
      work.pending.push_back (s);
      elf_section_data *esd = oxel_elf_section_data (s);
      s = esd != nullptr ? esd->next_in_group : nullptr;
    }
  while (s != nullptr && s != section);
}

bool mark_from (mark_work &work, asection *section);

// Marks what one relocation reaches.
bool
mark_target (mark_work &work, asection *section, elf_reloc_cursor *cursor)
{
  bool start_stop = false;
  asection *target = _oxel_elf_gc_target_of_reloc (work.info, section, work.hook, cursor, &start_stop);
  while (target != nullptr)
    {
      if (!target->gc_marked)
        {
          oxel *owner = target->owner;
          // A section of a shared object or of a non-ELF file gets its mark but is not queued, as
          // its relocations are not this walk's to follow.
          if (!elf_input_is_elf (owner) || (owner->flags & DYNAMIC) != 0)
            target->gc_marked = 1;
          else
            mark_one (work, target);
        }
      // An ordinary relocation reaches one section. A reference to a start or stop symbol reaches
      // a series, so the loop goes on until the lookup finds no next section.
      if (!start_stop)
        break;
      target = oxel_lookup_next_section (target->owner, target);
    }
  return true;
}

// Follows the relocations of SECTION, whose mark is set.
bool
mark_from (mark_work &work, asection *section)
{
  oxel *file = section->owner;
  if (file == nullptr || !elf_input_is_elf (file))
    return true;
  elf_object_data *data = oxel_elf_object_data (file);
  // The relocations of .eh_frame are not followed as a whole, because each FDE refers to the
  // function it describes and so every function would be kept. They are followed piece by piece
  // below.
  if ((section->flags & RELOC) != 0 && section->relocation_count != 0 && data->eh_frame_section != section)
    {
      elf_reloc_cursor cursor;
      if (!elf_gc_open_reloc_cursor (&cursor, work.info, section, false))
        return false;
      bool ok = true;
      for (; cursor.current < cursor.relocs_end && ok; cursor.current++)
        ok = mark_target (work, section, &cursor);
      elf_gc_close_reloc_cursor (&cursor, section);
      if (!ok)
        return false;
    }
  // The FDEs that describe SECTION keep what they name (a personality
  // routine, an LSDA) only because SECTION is kept.
  elf_section_data *esd = oxel_elf_section_data (section);
  asection *eh_frame = data->eh_frame_section;
  if (eh_frame != nullptr && esd != nullptr && esd->fde_list != nullptr)
    {
      elf_reloc_cursor cursor;
      if (!elf_gc_open_reloc_cursor (&cursor, work.info, eh_frame, true))
        return false;
      asection *outer = work.code;
      // The callback takes the section being described from here as the source of each FDE
      // relocation. The former value is put back afterwards, before any failure is returned.
      work.code = section;
      bool ok = _oxel_elf_mark_fde_targets (work.info, section, eh_frame, &cursor, elf_gc_mark_fde_reloc, &work);
      work.code = outer;
      elf_gc_close_reloc_cursor (&cursor, eh_frame);
      if (!ok)
        return false;
    }
  // The section's entry in the compact unwind table is needed exactly when the section is, so it
  // is queued along with it.
  if (esd != nullptr && esd->eh_frame_entry != nullptr && !esd->eh_frame_entry->gc_marked)
    mark_one (work, esd->eh_frame_entry);
  return true;
}

// Runs until no marked section is left to follow. mark_from only adds to the list and never calls
// back into this loop, which keeps the stack flat. Taking the newest section first saves moving
// the others; the order does not change what ends up marked.
bool
drain (mark_work &work)
{
  while (!work.pending.empty ())
    {
      asection *s = work.pending.back ();
      work.pending.pop_back ();
      if (!mark_from (work, s))
        return false;
    }
  return true;
}

// The walk callbacks of the link table take the ELF entry.
struct entry_walk
{
  bool (*callback) (elf_link_hash_entry *, void *);
  void *data;
};

// Adapts the generic walk to callbacks that take the ELF entry. The entry_walk lives on the stack
// of walk_entries, which is enough because it is used only during the walk.
bool
walk_one (oxel_link_hash_entry *entry, void *data)
{
  auto *walk = static_cast<entry_walk *> (data);
  return walk->callback (elf_entry (entry), walk->data);
}

void
walk_entries (oxel_link_info *info, bool (*callback) (elf_link_hash_entry *, void *), void *data)
{
  entry_walk walk {callback, data};
  oxel_link_hash_walk (info->link_table, walk_one, &walk);
}

bool
has_prefix (const char *name, const char *prefix)
{
  return strncmp (name, prefix, strlen (prefix)) == 0;
}
}

// ---------------------------------------------------------------------------
// Cursors.

bool
elf_gc_open_symbol_cursor (elf_reloc_cursor *cursor, oxel_link_info *info, oxel *file, bool keep)
{
  *cursor = {};
  cursor->input = file;
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *bed = get_elf_backend_data (file);
  Elf_Internal_Shdr *symtab = &data->symtab_header;
  cursor->symbol_entries = data->symbol_hash_entries;
  // In such a table local and global symbols are mixed, so sh_info does not separate them. All
  // symbols are then read, and the binding of each one decides, in _oxel_elf_gc_target_of_reloc,
  // whether it is local.
  cursor->unordered_table = (data->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0;
  // The symbol index sits above the relocation type in r_info, which takes 8 bits in 32-bit ELF
  // and 32 bits in 64-bit ELF: a 32-bit r_info of 0x502 names symbol 5.
  cursor->symbol_shift = bed->s->elf_class == ELFCLASS32 ? 8 : 32;
  uint64_t count = data->symtab_index != 0 && bed->s->symbol_bytes != 0 ? symtab->sh_size / bed->s->symbol_bytes : 0;
  if (cursor->unordered_table)
    cursor->local_count = count;
  else
    cursor->local_count = cursor->first_global = std::min<uint64_t> (symtab->sh_info, count);
  if (cursor->local_count == 0)
    return true;

  // Only an ordered table's locals are cached with the header, as every
  // reader of the cache expects exactly sh_info symbols there.
  if (!cursor->unordered_table && symtab->contents != nullptr)
    {
      cursor->local_symbols = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
      return true;
    }
  Elf_Internal_Sym *symbols = nullptr;
  bool cache = !cursor->unordered_table && (keep || _oxel_elf_link_keep_memory (info));
  if (cache)
    {
      oxel_size_type bytes;
      // An overflowing product becomes the largest size, which the arena cannot supply, so the
      // call ends in the read error below instead of with a buffer that is too small.
      if (__builtin_mul_overflow (cursor->local_count, (uint64_t) sizeof (Elf_Internal_Sym), &bytes))
        bytes = ~(oxel_size_type) 0;
      // Cached symbols live in the file's arena and are never freed one by one. The symbols read
      // in the other branch are on the heap, and elf_gc_close_symbol_cursor frees them.
      auto *room = static_cast<Elf_Internal_Sym *> (oxel_arena_alloc (file, bytes));
      if (room != nullptr)
        symbols = oxel_elf_get_elf_syms (file, symtab, cursor->local_count, 0, room, nullptr, nullptr);
      if (symbols != nullptr)
        {
          symtab->contents = reinterpret_cast<oxel_byte *> (symbols);
          info->cache_size += cursor->local_count * 32;
        }
    }
  else
    symbols = oxel_elf_get_elf_syms (file, symtab, cursor->local_count, 0, nullptr, nullptr, nullptr);
  if (symbols == nullptr)
    {
      info->hooks->report_error (info, "%P%X: can not read symbols: %E\n");
      return false;
    }
  cursor->local_symbols = symbols;
  return true;
}

void
elf_gc_close_symbol_cursor (elf_reloc_cursor *cursor)
{
  // The cursor owns its symbols only if they are not the ones cached in the header. Freeing cached
  // ones would break every later reader of the cache and pass arena memory to free.
  if (cursor->input != nullptr && cursor->local_symbols != nullptr
      && cursor->local_symbols
           != reinterpret_cast<Elf_Internal_Sym *> (oxel_elf_object_data (cursor->input)->symtab_header.contents))
    free (cursor->local_symbols);
  cursor->local_symbols = nullptr;
}

// Opens the symbols first and then the relocations. A section without relocations succeeds with an
// empty range, so loops over the cursor do nothing. After a failure there is nothing to close,
// since the symbols are released here; after success the caller must call
// elf_gc_close_reloc_cursor with the same section.
bool
elf_gc_open_reloc_cursor (elf_reloc_cursor *cursor, oxel_link_info *info, asection *section, bool keep)
{
  if (!elf_gc_open_symbol_cursor (cursor, info, section->owner, keep))
    return false;
  if ((section->flags & RELOC) == 0 || section->relocation_count == 0)
    return true;
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (section->owner, info, section, nullptr, nullptr,
                                                          keep || _oxel_elf_link_keep_memory (info));
  if (relocs == nullptr)
    {
      elf_gc_close_symbol_cursor (cursor);
      return false;
    }
  cursor->relocs_start = cursor->current = relocs;
  cursor->relocs_end = relocs + section->relocation_count;
  return true;
}

void
elf_gc_close_reloc_cursor (elf_reloc_cursor *cursor, asection *section)
{
  // The relocations go back through a call that is given the section, because they may be the
  // section's cached copy, which has to outlive the cursor.
  _oxel_elf_free_relocs (section, cursor->relocs_start);
  cursor->relocs_start = cursor->current = cursor->relocs_end = nullptr;
  elf_gc_close_symbol_cursor (cursor);
}

// ---------------------------------------------------------------------------
// Marking.

asection *
_oxel_elf_gc_reloc_target_section (asection *section, oxel_link_info *, const Elf_Internal_Rela *,
                                   elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol)
{
  // Callers pass either the global entry or the local symbol and null for the other. An undefined
  // symbol gives null, so a reference to it keeps nothing.
  if (entry != nullptr)
    {
      switch (entry->base.kind)
        {
        case LINK_SYM_DEFINED:
        case LINK_SYM_WEAK_DEFINED:
          return entry->base.u.defined.section;
        case LINK_SYM_COMMON:
          return entry->base.u.common.info != nullptr ? entry->base.u.common.info->section : nullptr;
        default:
          return nullptr;
        }
    }
  if (local_symbol != nullptr)
    return oxel_elf_index_to_section (section->owner, local_symbol->st_shndx);
  return nullptr;
}

// Wraps the default hook so that a walk from debugging sections stays among them: debugging data
// refers to nearly every function, and following those references would bring dropped code back.
asection *
gc_debug_reloc_target (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                       elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol)
{
  asection *target = _oxel_elf_gc_reloc_target_section (section, info, rela, entry, local_symbol);
  return target != nullptr && (target->flags & DEBUGGING) != 0 ? target : nullptr;
}

// Turns the cursor's current relocation into the section it keeps alive, or null when it keeps
// none. Symbol index 0 means no symbol. On the way it marks the global entry as used, and for the
// first reference to a start or stop symbol it sets *start_stop, which tells mark_target to carry
// on through the later sections.
asection *
_oxel_elf_gc_target_of_reloc (oxel_link_info *info, asection *section, elf_gc_mark_hook hook,
                              elf_reloc_cursor *cursor, bool *start_stop)
{
  const Elf_Internal_Rela *rel = cursor->current;
  uint64_t index = rel->r_info >> cursor->symbol_shift;
  if (index == 0)
    return nullptr;
  // The binding is tested as well as the index, since an unordered table can have a global symbol
  // at a low index; such a symbol is looked up through its hash entry instead.
  if (index < cursor->local_count && cursor->local_symbols != nullptr
      && elf_st_bind (cursor->local_symbols[index].st_info) == STB_LOCAL)
    return hook (section, info, rel, nullptr, &cursor->local_symbols[index]);

  elf_link_hash_entry *entry = cursor->symbol_entries != nullptr && index >= cursor->first_global
                                 ? cursor->symbol_entries[index - cursor->first_global]
                                 : nullptr;
  if (entry != nullptr)
    entry = elf_follow_links (info, entry);
  if (entry == nullptr)
    {
      info->hooks->report_error (info, "%F%P: corrupt input: %pB\n", section->owner);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  // Read before the mark is set, so only the first reference to a start or stop symbol goes
  // through all its sections; later ones find that work done.
  bool was_marked = entry->gc_mark;
  entry->gc_mark = 1;
  // Every weak alias of the entry is as used as the entry; the ring is
  // walked once round at most.
  for (elf_link_hash_entry *alias = entry->is_weak_alias ? entry->alias : nullptr;
       alias != nullptr && alias != entry && !alias->gc_mark; alias = alias->is_weak_alias ? alias->alias : nullptr)
    alias->gc_mark = 1;

  // A start or stop symbol that a script defines is an ordinary symbol here and goes to the hook
  // like any other.
  if (entry->is_start_stop && !entry->base.script_def)
    {
      // The symbol may already be defined in its first section; with
      // start-stop-gc no reference to it keeps anything, the first or any
      // later one.
      if (info->start_stop_gc)
        return nullptr;
      if (!was_marked && start_stop != nullptr)
        {
          *start_stop = true;
          return elf_entry_start_stop_section (info, entry);
        }
    }
  return hook (section, info, rel, entry, nullptr);
}

// Marks from a single relocation with a work list of its own and drains it before returning, so
// the caller need not know of the list. The cursor stays the caller's to advance and close.
bool
_oxel_elf_gc_mark_reloc_target (oxel_link_info *info, asection *section, elf_gc_mark_hook hook,
                                elf_reloc_cursor *cursor)
{
  mark_work work {info, hook, {}, nullptr};
  return mark_target (work, section, cursor) && drain (work);
}

// Only queues what the relocation reaches and does not drain: it is called from within mark_from,
// and the drain loop that called mark_from takes up the new sections.
bool
elf_gc_mark_fde_reloc (void *marking, elf_reloc_cursor *cursor)
{
  auto *work = static_cast<elf_gc_marking *> (marking);
  return mark_target (*work, work->code, cursor);
}

bool
_oxel_elf_gc_mark_section (oxel_link_info *info, asection *section, elf_gc_mark_hook hook)
{
  mark_work work {info, hook, {}, nullptr};
  // A section marked earlier is queued all the same, since its mark does not prove that its
  // relocations were followed. mark_one would stop at the mark and queue nothing.
  if (section->gc_marked)
    work.pending.push_back (section);
  else
    mark_one (work, section);
  return drain (work);
}

// ---------------------------------------------------------------------------
// Roots.

bool
oxel_elf_gc_keep_named_roots (oxel_link_info *info, elf_gc_mark_hook)
{
  for (const oxel_symbol_name_list *n = info->gc_keep_symbols; n != nullptr; n = n->next)
    {
      elf_link_hash_entry *entry = elf_entry (oxel_link_hash_lookup (info->link_table, n->name, false, false, false));
      if (entry == nullptr)
        continue;
      entry = elf_follow_links (info, entry);
      // Only KEEP is set here, not the mark. The root loop of oxel_elf_sweep_unused_sections finds
      // the flag later, so this has to run before that loop. A name that the link does not know or
      // does not define is passed over.
      if (entry != nullptr && elf_entry_is_defined (entry) && !is_constant_section (entry->base.u.defined.section))
        entry->base.u.defined.section->flags |= KEEP;
    }
  return true;
}

// Sets KEEP on the section of a defined symbol that a shared object refers to or that the output
// exports. It returns true in every case, because false would end the walk over the table early.
bool
oxel_elf_gc_keep_dynamic_referenced (elf_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  if (!elf_entry_is_defined (entry))
    return true;
  // Under start-stop-gc a start or stop symbol must not keep its section, not even when a shared
  // object refers to it.
  if (entry->is_start_stop && !entry->base.script_def && info->start_stop_gc)
    return true;
  bool keep = entry->ref_by_shared && !entry->forced_local;
  if (!keep)
    {
      // The symbol is defined, yet neither an object nor a shared library is recorded as its
      // definer; this is how a common symbol that was given space looks, and it counts as the
      // link's own.
      bool common_definition = !entry->def_by_object && !entry->def_by_shared;
      unsigned visibility = entry->other & 3u;
      bool exported_kind = info->output_kind != OXEL_OUTPUT_EXECUTABLE && info->output_kind != OXEL_OUTPUT_PIE;
      // A shared library exports its symbols by default, while an executable or a PIE needs a
      // reason: an option, or a match in the dynamic list for a symbol forced dynamic.
      bool exported = exported_kind || info->gc_keep_exported || info->export_dynamic
                      || (entry->forced_dynamic && info->dynamic_list != nullptr
                          && info->dynamic_list->match (&info->dynamic_list->head, nullptr, entry->base.root.string)
                               != nullptr);
      bool versioned = entry->version_state == ELF_VERSION_DEFAULT || entry->version_state == ELF_VERSION_HIDDEN;
      // A version attached to the symbol itself takes precedence, so the script's patterns are
      // consulted only for unversioned symbols.
      bool hidden_by_script = !versioned && info->version_info != nullptr
                              && oxel_version_hides_symbol (info->version_info, entry->base.root.string);
      keep = (entry->def_by_object || common_definition) && visibility != STV_INTERNAL && visibility != STV_HIDDEN
             && exported && !hidden_by_script;
    }
  if (keep)
    entry->base.u.defined.section->flags |= KEEP;
  return true;
}

// Runs after marking from the roots, because it decides by the marks already set. File by file it
// marks linker-made sections, then, if some allocated section other than a note was kept, the
// debugging and other unallocated sections that go with it. Line tables of dropped functions are
// unmarked again before the final walk from the debugging sections that remain.
bool
_oxel_elf_gc_keep_companion_sections (oxel_link_info *info, elf_gc_mark_hook hook)
{
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!elf_input_is_elf (file) || just_symbols (file))
        continue;
      bool some_kept = false;
      bool fragmented_lines = false;
      std::vector<asection *> visited;
      bool ok = true;
      for (asection *s = file->sections; s != nullptr && ok; s = s->next)
        {
          elf_section_data *esd = oxel_elf_section_data (s);
          if ((s->flags & LINKER_CREATED) != 0)
            s->gc_marked = 1;
          else if (s->gc_marked && (s->flags & ALLOC) != 0 && esd != nullptr && esd->this_hdr.sh_type != SHT_NOTE)
            some_kept = true;
          else if (!s->gc_marked && esd != nullptr)
            {
              // A section kept alive by the section it is linked to; the
              // chain is cut where it comes round.
              for (asection *link = esd->linked_to; link != nullptr && !link->linker_mark;)
                {
                  link->linker_mark = 1;
                  visited.push_back (link);
                  if (link->gc_marked)
                    {
                      ok = _oxel_elf_gc_mark_section (info, s, hook);
                      break;
                    }
                  elf_section_data *next = oxel_elf_section_data (link);
                  link = next != nullptr && link->owner == file ? next->linked_to : nullptr;
                }
            }
          // The prefix is 12 characters long, so name[12] is the first one after it:
          // .debug_line.text.f counts as a line table of one function, a bare .debug_line does
          // not.
          if ((s->flags & DEBUGGING) != 0 && has_prefix (s->name, ".debug_line.") && s->name[12] != '\0')
            fragmented_lines = true;
          if (esd != nullptr && strcmp (s->name, "__patchable_function_entries") == 0 && esd->linked_to == nullptr)
            info->hooks->report_error (info, "%F%P: %pB(%pA): error: need linked-to section for --gc-sections\n",
                                       file, s);
        }
      for (asection *v : visited)
        v->linker_mark = 0;
      if (!ok)
        return false;
      // Without any kept code or data in the file there is nothing for its debugging sections to
      // describe, so they are left to be swept.
      if (!some_kept)
        continue;

      // Debugging and other unallocated sections of a file with kept code
      // stay, group by group.
      constexpr flagword live_flags = ALLOC | LOAD | RELOC;
      bool debug_kept = false;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          elf_section_data *esd = oxel_elf_section_data (s);
          if (esd == nullptr || s->gc_marked)
            continue;
          if ((s->flags & GROUP) != 0)
            {
              // The members of the group, through the first one's ring.
              asection *first = esd->next_in_group;
              if (first == nullptr)
                continue;
              bool all_debug = true, all_dead = true;
              asection *m = first;
              do
                {
                  all_debug &= (m->flags & DEBUGGING) != 0;
                  all_dead &= (m->flags & live_flags) == 0;
                  elf_section_data *md = oxel_elf_section_data (m);
                  m = md != nullptr ? md->next_in_group : nullptr;
                }
              while (m != nullptr && m != first);
              // A group stays or goes as a whole: a single member that is neither debugging nor
              // free of the live flags, in a group with debugging members, leaves all of them
              // unmarked here.
              if (all_debug || all_dead)
                {
                  m = first;
                  do
                    {
                      m->gc_marked = 1;
                      elf_section_data *md = oxel_elf_section_data (m);
                      m = md != nullptr ? md->next_in_group : nullptr;
                    }
                  while (m != nullptr && m != first);
                }
            }
          else if (esd->group_section == nullptr && esd->next_in_group == nullptr && esd->linked_to == nullptr
                   && ((s->flags & DEBUGGING) != 0 || (s->flags & live_flags) == 0))
            s->gc_marked = 1;
        }
      // Looked up afresh over all sections, since the loop above has only just marked most of the
      // debugging ones.
      for (asection *s = file->sections; s != nullptr; s = s->next)
        if (s->gc_marked && (s->flags & DEBUGGING) != 0)
          debug_kept = true;

      // A line table of one function goes with the function's code.
      if (fragmented_lines)
        for (asection *code = file->sections; code != nullptr; code = code->next)
          {
            if ((code->flags & CODE) == 0 || code->gc_marked)
              continue;
            size_t length = strlen (code->name);
            for (asection *d = file->sections; d != nullptr; d = d->next)
              {
                size_t dl = strlen (d->name);
                // The end of the debugging section's name is compared with the code section's
                // name: .debug_line.text.f has 18 characters and .text.f has 7, so the comparison
                // starts at 11 and matches.
                if ((d->flags & DEBUGGING) != 0 && d->gc_marked && dl > length
                    && strcmp (d->name + dl - length, code->name) == 0)
                  d->gc_marked = 0;
              }
          }

      if (debug_kept)
        for (asection *s = file->sections; s != nullptr; s = s->next)
          if ((s->flags & DEBUGGING) != 0 && s->gc_marked)
            {
              mark_work work {info, gc_debug_reloc_target, {}, nullptr};
              // The section is queued directly because it is marked already. Its relocations may
              // lead to debugging sections that were not marked above, such as members of a mixed
              // group.
              work.pending.push_back (s);
              if (!drain (work))
                return false;
            }
    }
  return true;
}

// ---------------------------------------------------------------------------
// The collection.

bool
oxel_elf_sweep_unused_sections (oxel *output, oxel_link_info *info)
{
  // Runs in a fixed order: the back end's roots get KEEP, .eh_frame is read, virtual-table
  // relocations are thinned out, dynamic references get KEEP, the roots are marked from, companion
  // sections are added, and the unmarked rest is excluded. Each step relies on the flags,
  // relocations or marks left by those before it.
  elf_link_global_table *table = elf_link_table (info);
  const elf_backend_data *bed = output->vector->flavour == OXEL_FLAVOUR_ELF ? get_elf_backend_data (output)
                                                                              : nullptr;
  if (bed == nullptr || table == nullptr || !elf_has_feature (bed, ELF_FEATURE_GC_SUPPORTED))
    {
      _oxel_report_error ("warning: gc-sections option ignored");
      return true;
    }

  if (bed->gc_roots != nullptr && !bed->gc_roots (info, bed->gc_reloc_target))
    return false;

  // Each input's .eh_frame is read now, so that an FDE is marked with the
  // code it describes rather than keeping every function alive.
  if (info->eh_frame_hdr_kind != OXEL_EH_FRAME_HDR_COMPACT)
    for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
      {
        // A shared object's frames are not the link's to edit.
        if (!elf_input_is_elf (file) || (file->flags & DYNAMIC) != 0 || file->sections == nullptr
            || just_symbols (file))
          continue;
        for (asection *s = file->sections; s != nullptr; s = s->next)
          {
            if (strcmp (s->name, ".eh_frame") != 0)
              continue;
            elf_reloc_cursor cursor;
            if (!elf_gc_open_reloc_cursor (&cursor, info, s, false))
              return false;
            // Only a section that was parsed as frame data is recorded. mark_from skips the
            // relocations of the recorded section and takes them FDE by FDE; one that is not
            // recorded is followed like any other section.
            if (_oxel_elf_read_eh_frame (file, info, s, &cursor) && s->info_kind == SEC_INFO_EH_FRAME
                && (s->flags & LINKER_CREATED) == 0)
              oxel_elf_object_data (file)->eh_frame_section = s;
            elf_gc_close_reloc_cursor (&cursor, s);
          }
      }

  // Relocations in unused virtual-table slots keep nothing alive.
  elf_link_walk_state vt {info, false};
  // Inheritance comes first: a slot used through a parent class has to count as used in the child
  // before the relocations of unused slots are cleared.
  walk_entries (info, gc_vtable_inherit_used_slots, &vt);
  if (!vt.failed)
    walk_entries (info, gc_vtable_clear_unused_relocs, &vt);
  if (vt.failed)
    return false;

  // This only sets KEEP, so it must come before the loop over the roots that tests the flag.
  if (bed->gc_mark_dyn_referenced != nullptr && (table->dynamic_sections_made || info->gc_keep_exported))
    walk_entries (info, bed->gc_mark_dyn_referenced, info);

  elf_gc_mark_hook hook = bed->gc_reloc_target != nullptr ? bed->gc_reloc_target : _oxel_elf_gc_reloc_target_section;
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!participates (file, info, table))
        continue;
      bool retain = (oxel_elf_object_data (file)->flag_word & ELF_OBJECT_USES_RETAIN) != 0;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (s->gc_marked || (s->flags & EXCLUDE) != 0)
            continue;
          elf_section_data *esd = oxel_elf_section_data (s);
          if (esd == nullptr)
            continue;
          uint32_t type = esd->this_hdr.sh_type;
          // Besides KEEP, a section is a root if it is an array of start-up or exit functions in a
          // relocatable link, whose output a later link will use, or a note that is tied to no
          // group or other section. SHF_GNU_RETAIN lies in the range reserved for the operating
          // system, so it is believed only in files flagged as using it.
          bool root = (s->flags & KEEP) != 0
                      || (relocatable
                          && (type == SHT_PREINIT_ARRAY || type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY))
                      || (type == SHT_NOTE && esd->group_section == nullptr && esd->next_in_group == nullptr
                          && esd->linked_to == nullptr)
                      || (retain && (esd->this_hdr.sh_flags & SHF_GNU_RETAIN) != 0);
          if (root && !_oxel_elf_gc_mark_section (info, s, hook))
            return false;
        }
    }

  // Called only when the roots have been followed to the end, so the hook sees which code is kept.
  if (bed->gc_mark_more != nullptr && !bed->gc_mark_more (info, hook))
    return false;

  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!participates (file, info, table))
        continue;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          elf_section_data *esd = oxel_elf_section_data (s);
          // A group section follows its first member.
          if ((s->flags & GROUP) != 0 && esd != nullptr && esd->next_in_group != nullptr)
            s->gc_marked = esd->next_in_group->gc_marked;
          if (s->gc_marked || (s->flags & EXCLUDE) != 0)
            continue;
          // Dropping a section is just this flag; nothing is freed, and symbols may still point to
          // the section.
          s->flags |= EXCLUDE;
          // Empty sections are excluded silently, since removing them saves nothing worth
          // reporting.
          if (info->print_gc_sections && s->size != 0)
            _oxel_report_error ("removing unused section '%pA' in file '%pB'", s, file);
        }
    }
  return true;
}

// ---------------------------------------------------------------------------
// The compact .eh_frame_hdr's tables.

bool
oxel_elf_scan_eh_frame_entry_sections (oxel *, oxel_link_info *info)
{
  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!elf_input_is_elf (file) || file->sections == nullptr || just_symbols (file))
        continue;
      elf_reloc_cursor symbols;
      if (!elf_gc_open_symbol_cursor (&symbols, info, file, false))
        return false;
      bool ok = true;
      for (asection *s = file->sections; ok && s != nullptr; s = s->next)
        {
          // The prefix test also takes in names with a suffix, such as .eh_frame_entry.text.
          if (!has_prefix (s->name, ".eh_frame_entry"))
            continue;
          elf_reloc_cursor cursor;
          // A table whose relocations cannot be read is passed over.
          if (!elf_gc_open_reloc_cursor (&cursor, info, s, false))
            continue;
          ok = _oxel_elf_note_eh_frame_entry (info, s, &cursor);
          elf_gc_close_reloc_cursor (&cursor, s);
        }
      // A failure ends the loop through ok rather than by returning, so that the file's symbols
      // are released on either path.
      elf_gc_close_symbol_cursor (&symbols);
      if (!ok)
        return false;
    }
  return true;
}

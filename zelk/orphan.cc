// Orphans: input sections that no statement of the script placed. Sections
// that must not be linked are dropped, stray COMMON sections go to the
// default COMMON output section, and every other orphan goes where the
// emulation's orphan placer puts it, or else into an output section of its
// own name at the end; --orphan-handling can warn about, reject or discard
// them.
#include <cstring>

#include "elf-common.h"
#include "emul.h"
#include "phases.h"
#include "zelk.h"

namespace
{
bool
must_discard (const asection *s)
{
  return (s->flags & EXCLUDE) != 0 || ((s->flags & GROUP) != 0 && zelk_run.link_extra.resolve_section_groups)
         || ((s->flags & DEBUGGING) != 0 && (zelk_run.link_info.strip_mode == 1 || zelk_run.link_info.strip_mode == 3))
         || ((s->flags & ALLOC) == 0 && zelk_run.config.no_section_header);
}

bool
unplaced_address_zero (const asection *s)
{
  return zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE || (s->flags & (LOAD | ALLOC)) == 0;
}

bool
unique_orphan (const asection *s)
{
  if (zelk_run.config.unique_orphan_sections)
    return true;
  if ((s->flags & GROUP) != 0 && !zelk_run.link_extra.resolve_section_groups)
    return true;
  for (lang_name_list_type *n = zelk_run.lang.unique_section_list; n != nullptr; n = n->next)
    if (lang_name_matches (n->name, s->name) == 0)
      return true;
  return false;
}

bool
is_elf_file (const oxel *file)
{
  return file != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF;
}

bool
is_loaded_elf_note (const asection *s)
{
  return (s->flags & LOAD) != 0 && oxel_elf_section_type (s) == SHT_NOTE;
}

// Where the note ordering puts a new output section: after FOLLOW, or
// before it when BEFORE; at the front of the list when FOLLOW is null.
struct note_order
{
  bool applies;
  asection *follow;
  bool before;
};

// Loaded notes are kept together and grouped by alignment, so that each
// group makes one note segment: a note orphan joins the run of notes after
// the last one aligned at least as strictly, and any other orphan that
// would land among the notes goes after the last of them. AT is the
// section at the orphan's place (null: the end of the list); MADE is the
// orphan's new output section.
note_order
order_among_notes (const asection *s, asection *made, asection *at)
{
  oxel *out = zelk_run.link_info.output_file;
  note_order order = { false, nullptr, false };
  if (is_loaded_elf_note (s))
    {
      // With --rosegment and -z separate-code the build-id note sits in
      // front of the code, away from the other notes.
      bool skip_build_id = zelk_run.config.separate_code && zelk_run.program.one_rosegment;
      asection *&first = zelk_run.lang.first_orphan_note;
      first = nullptr;
      for (asection *sec = out->sections; sec != nullptr && sec != &oxel_abs_section; sec = sec->next)
        if (sec != made && is_loaded_elf_note (sec)
            && !(skip_build_id && strcmp (sec->name, ".note.gnu.build-id") == 0))
          {
            if (first == nullptr)
              first = sec;
            if (sec->align_log2 >= s->align_log2)
              order.follow = sec;
          }
        else if (first != nullptr)
          break;
      order.applies = first != nullptr;
      if (order.applies && order.follow == nullptr)
        {
          order.follow = first;
          order.before = true;
        }
    }
  else if (zelk_run.lang.first_orphan_note != nullptr && at != nullptr)
    {
      order.applies = true;
      order.follow = at;
      for (asection *sec = at->next; sec != nullptr && sec != &oxel_abs_section; sec = sec->next)
        if (sec != made && is_loaded_elf_note (sec))
          order.follow = sec;
    }
  return order;
}

// The output section statement that owns ORDER's section, or the one
// before it when the new section goes before: searched forwards from
// AFTER, then backwards.
lang_output_section_statement_type *
statement_for_note_order (const note_order &order, lang_output_section_statement_type *after)
{
  if (order.follow == nullptr)
    return nullptr;
  auto owns = [&] (const lang_output_section_statement_type *o) {
    if (!order.before)
      return o->oxel_section == order.follow;
    return o->next != nullptr && o->next->oxel_section == order.follow;
  };
  for (lang_output_section_statement_type *o = after; o != nullptr; o = o->next)
    if (owns (o))
      return o;
  for (lang_output_section_statement_type *o = after; o != nullptr; o = o->prev)
    if (owns (o))
      return o;
  return nullptr;
}

void
place_orphan (asection *s, lang_input_statement_type *file)
{
  if (zelk_run.config.orphan_handling == ORPHAN_DISCARD)
    {
      lang_output_section_statement_type *os = lang_lookup_output_statement ("/DISCARD/", 0, 1);
      if (os->addr_tree == nullptr && unplaced_address_zero (s))
        os->addr_tree = exp_intop (0);
      lang_place_input_section (&os->children, s, nullptr, nullptr, os);
      return;
    }
  if (zelk_run.config.orphan_handling == ORPHAN_ERROR)
    zelk_report ("%X%P: error: unplaced orphan section `%pA' from `%pB'\n", s, s->owner);
  int constraint = unique_orphan (s) ? SPECIAL_CONSTRAINT : 0;
  lang_output_section_statement_type *os = zelkemul_orphan_placer (s, s->name, constraint);
  if (os == nullptr)
    {
      os = lang_lookup_output_statement (s->name, constraint, 1);
      if (os->addr_tree == nullptr && unplaced_address_zero (s))
        os->addr_tree = exp_intop (0);
      lang_place_input_section (&os->children, s, nullptr, nullptr, os);
    }
  (void) file;
  if (zelk_run.config.orphan_handling == ORPHAN_WARN)
    zelk_report ("%P: warning: orphan section `%pA' from `%pB' being placed in section `%s'\n", s, s->owner,
                 os->name);
}
}

void
lang_place_orphan_sections ()
{
  zelk_run.lang.first_orphan_note = nullptr;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr)
        continue;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (s->output_section != nullptr)
            continue;
          if ((p->flags & INPUT_JUST_SYMS) != 0)
            {
              if (file->vector->take_symbols_only != nullptr)
                file->vector->take_symbols_only (s, &zelk_run.link_info);
              continue;
            }
          if (must_discard (s))
            {
              s->output_section = &oxel_abs_section;
              continue;
            }
          if (strcmp (s->name, "COMMON") == 0)
            {
              if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE
                  && !zelk_run.command_line.force_common_definition)
                continue;
              if (zelk_run.lang.default_common_section == nullptr)
                {
                  zelk_run.lang.default_common_section = lang_lookup_output_statement (".bss", 0, 0);
                  if (zelk_run.lang.default_common_section == nullptr)
                    {
                      place_orphan (s, p);
                      zelk_run.lang.default_common_section
                        = lang_lookup_output_statement (s->output_section->name, 0, 0);
                      continue;
                    }
                }
              lang_place_input_section (&zelk_run.lang.default_common_section->children, s, nullptr, nullptr,
                                        zelk_run.lang.default_common_section);
              continue;
            }
          place_orphan (s, p);
        }
    }
}

lang_output_section_statement_type *
lang_best_output_section_for_flags (asection *section, flagword flags, lang_output_section_statement_type **exact,
                                    bool (*match) (oxel *, asection *, oxel *, asection *))
{
  for (;;)
    {
      lang_output_section_statement_type *found = nullptr;
      auto candidates = [&] (auto &&test) {
        for (lang_output_section_statement_type *os = zelk_run.lang.abs_output_section->next; os != nullptr;
             os = os->next)
          {
            asection *out = os->oxel_section;
            flagword have = out != nullptr ? out->flags : os->flags;
            if (out != nullptr && match != nullptr && !match (out->owner, out, section->owner, section))
              continue;
            int verdict = test (os, have ^ flags, have);
            if (verdict < 0)
              break;
            if (verdict > 0)
              found = os;
          }
      };
      // Exact flags first.
      candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword) {
        return (differ & (CONTENTS | ALLOC | LOAD | READONLY | CODE | SMALL_DATA | THREAD_LOCAL)) == 0 ? 1 : 0;
      });
      if (found != nullptr)
        {
          if (exact != nullptr)
            *exact = found;
          return found;
        }
      if ((flags & (CODE | ALLOC)) == (CODE | ALLOC))
        candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword) {
          return (differ & (CONTENTS | ALLOC | LOAD | CODE | SMALL_DATA | THREAD_LOCAL)) == 0 ? 1 : 0;
        });
      else if ((flags & (READONLY | ALLOC)) == (READONLY | ALLOC))
        candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword have) {
          return (differ & (CONTENTS | ALLOC | LOAD | READONLY | SMALL_DATA)) == 0
                   || ((differ & (CONTENTS | ALLOC | LOAD | READONLY)) == 0 && (have & SMALL_DATA) == 0)
                 ? 1 : 0;
        });
      else if ((flags & (THREAD_LOCAL | ALLOC)) == (THREAD_LOCAL | ALLOC))
        {
          // Initialised thread-local data goes before the thread-local bss.
          match = nullptr;
          flagword wanted = flags | LOAD | CONTENTS;
          bool seen = false;
          candidates ([&] (lang_output_section_statement_type *, flagword, flagword have) {
            if ((have & (THREAD_LOCAL | ALLOC)) == (wanted & (THREAD_LOCAL | ALLOC)))
              {
                if ((flags & LOAD) != 0 && (have & LOAD) == 0)
                  return -1;
                seen = true;
                return 1;
              }
            if (seen)
              return -1;
            return ((have ^ wanted) & (CONTENTS | ALLOC | LOAD)) == 0 ? 1 : 0;
          });
        }
      else if ((flags & (SMALL_DATA | ALLOC)) == (SMALL_DATA | ALLOC))
        candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword have) {
          return (differ & (CONTENTS | ALLOC | LOAD | THREAD_LOCAL)) == 0
                   || ((have & SMALL_DATA) != 0 && (flags & CONTENTS) == 0)
                 ? 1 : 0;
        });
      else if ((flags & (CONTENTS | ALLOC)) == (CONTENTS | ALLOC))
        candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword) {
          return (differ & (CONTENTS | ALLOC | LOAD | SMALL_DATA | THREAD_LOCAL)) == 0 ? 1 : 0;
        });
      else if ((flags & ALLOC) != 0)
        candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword) {
          return (differ & ALLOC) == 0 ? 1 : 0;
        });
      else
        {
          candidates ([&] (lang_output_section_statement_type *, flagword differ, flagword) {
            return (differ & DEBUGGING) == 0 ? 1 : 0;
          });
          return found;
        }
      if (found != nullptr || match == nullptr)
        return found;
      // Nothing matched with the emulation's test: once more without it.
      match = nullptr;
      exact = nullptr;
    }
}

lang_output_section_statement_type *
lang_create_orphan_output_section (asection *s, const char *name, int constraint,
                                   lang_output_section_statement_type *after, lang_orphan_place *place,
                                   etree_type *address, lang_statement_list_type *add_to)
{
  // The new statements are collected apart and spliced in behind AFTER.
  lang_statement_list_type add;
  if (after != nullptr)
    {
      lang_statement_list_clear (&add);
      push_stat_ptr (&add);
    }
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE || (s->flags & (LOAD | ALLOC)) == 0)
    address = exp_intop (0);
  lang_output_section_statement_type *os
    = lang_enter_output_section (name, address, normal_section, nullptr, nullptr, nullptr, nullptr, constraint, false);
  lang_place_input_section (add_to != nullptr ? add_to : &os->children, s, nullptr, nullptr, os);
  if (after != nullptr && (s->flags & (LOAD | ALLOC)) != 0)
    lang_leave_output_section (nullptr, after->region != nullptr ? after->region->name_list.name : "*default*",
                               after->phdrs,
                               after->lma_region != nullptr ? after->lma_region->name_list.name : nullptr);
  else
    lang_leave_output_section (nullptr, "*default*", nullptr, nullptr);
  if (after == nullptr)
    return os;
  pop_stat_ptr ();

  // The output section goes behind the last one of its kind, or behind
  // the section of the statement it follows.
  asection *made = os->oxel_section;
  lang_output_section_statement_type *chosen = nullptr;
  if (made != nullptr)
    {
      oxel *out = zelk_run.link_info.output_file;
      if (!place->section_place_set)
        {
          place->section_after = nullptr;
          if (after != zelk_run.lang.os_list_head)
            for (lang_output_section_statement_type *o = after; o != nullptr; o = o->prev)
              if (o->constraint >= 0 && o->oxel_section != nullptr && o->oxel_section != made
                  && o->oxel_section != &oxel_abs_section)
                {
                  place->section_after = o->oxel_section;
                  break;
                }
          place->section_place_set = true;
        }
      asection *at = place->section_after != nullptr ? place->section_after->next : out->sections;
      note_order order = { false, nullptr, false };
      if (is_elf_file (out) && is_elf_file (s->owner)
          && (is_loaded_elf_note (s) || (at != nullptr && is_loaded_elf_note (at))))
        order = order_among_notes (s, made, at);
      if (order.applies)
        {
          chosen = statement_for_note_order (order, after);
          if (order.follow == nullptr)
            lang_move_output_sections (made, made, nullptr);
          else if (!order.before && order.follow->next != made)
            lang_move_output_sections (made, made, order.follow);
          else if (order.before && order.follow->prev != made)
            lang_move_output_sections (made, made, order.follow->prev);
        }
      else if (made != place->section_after && made->prev != place->section_after)
        lang_move_output_sections (made, made, place->section_after);
      place->section_after = made;
    }

  // The statements follow AFTER's (or those of the statement the note
  // ordering chose), or the last orphan of this kind.
  if (place->statement_place == nullptr || chosen != nullptr)
    {
      lang_output_section_statement_type *to_follow = chosen != nullptr ? chosen : after;
      place->statement_place = lang_insert_point_after (reinterpret_cast<lang_statement_union_type *> (to_follow));
      place->os_after = to_follow;
    }
  if (add.head != nullptr)
    {
      *add.tail = *place->statement_place;
      *place->statement_place = add.head;
      if (*add.tail == nullptr)
        zelk_run.lang.stat_ptr->tail = add.tail;
      place->statement_place = add.tail;
    }
  lang_os_list_move_after (os, place->os_after);
  place->os_after = os;
  return os;
}

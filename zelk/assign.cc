// Assignment passes between and after sizing rounds, the section that an
// assignment outside output sections is relative to, common symbols, the
// final address and overlap checks, and the entry address.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "phases.h"
#include "ctor.h"
#include "map.h"
#include "script.h"
#include "zelk.h"

namespace
{
// Leading underscores are skipped before the compare, so `end`, `_end` and `__end` all match,
// while `__end__` does not.
bool
names_end (const char *name)
{
  while (*name == '_')
    name++;
  return strcmp (name, "end") == 0;
}

// Compares by pointer along the output file's list. A section can be flagged usable and still be
// off that list, so lang_section_for_dot asks this separately from the EXCLUDE test.
bool
on_section_list (const asection *s)
{
  for (asection *p = zelk_run.link_info.output_file->sections; p != nullptr; p = p->next)
    if (p == s)
      return true;
  return false;
}

// Walks one statement list and returns the location counter after it. Nested lists recurse with
// the dot reached so far and hand back the new one. The same walk serves each phase, so what it
// stores must be recomputable on the next pass.
oxel_vma
do_assignments (lang_statement_union_type *s, lang_output_section_statement_type *os, fill_type *fill,
                oxel_vma dot)
{
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_output_section_enum:
        {
          lang_output_section_statement_type *o = &s->output_section;
          if (o->constraint == -1)
            break;
          // Taken before the children are walked, so an `end` assigned inside this section marks
          // only the sections after it.
          o->after_end = zelk_run.lang.found_end;
          asection *sec = o->oxel_section;
          oxel_vma newdot = dot;
          if (sec != nullptr)
            {
              // Only a kept, allocated section becomes the base for later assignments outside
              // sections. Reaching one also cancels the preference for the next section that an
              // earlier assignment to dot had set.
              if (!o->ignored && (sec->flags & ALLOC) != 0)
                {
                  zelk_run.lang.current_section = o;
                  zelk_run.lang.prefer_next_section = false;
                }
              newdot = sec->vma;
            }
          // Children are evaluated even for an ignored section, so symbols assigned there get
          // values. The test that follows then leaves the outer dot where it was.
          oxel_vma end = do_assignments (o->children.head, o, o->fill, newdot);
          if (!o->ignored)
            {
              if (sec != nullptr)
                {
                  // Thread-local space without contents takes no address room in a final image.
                  // With vma 0x1000 and size 0x20, dot stays at 0x1000, but moves to 0x1020 in a
                  // relocatable link or for a section with contents.
                  bool tbss = (sec->flags & THREAD_LOCAL) != 0 && (sec->flags & CONTENTS) == 0;
                  dot = sec->vma + (tbss && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE ? 0 : sec->size);
                  // lang_leave_overlay sets this tree on the last section of an overlay. Folding
                  // it after dot has been set lets it replace that value with the end of the
                  // longest member.
                  if (o->update_dot_tree != nullptr)
                    exp_fold_tree (o->update_dot_tree, o, &oxel_abs_section, &dot);
                }
              else
                dot = end;
            }
        }
        break;
      case lang_symbol_assign_enum:
        {
          zelk_run.lang.current_assign = s;
          etree_type *e = s->assignment.exp;
          // An assertion has no destination name, so `assign.dst` may be read only for the other
          // node classes.
          if (e->type.node_class != etree_assert)
            {
              // An assignment to dot between output sections usually opens the next one, so
              // symbols that follow it are better tied to the section ahead than to the one
              // behind.
              if (os == zelk_run.lang.abs_output_section && strcmp (e->assign.dst, ".") == 0)
                zelk_run.lang.prefer_next_section = true;
              if (names_end (e->assign.dst))
                zelk_run.lang.found_end = true;
            }
          asection *osec = os != nullptr && os->oxel_section != nullptr ? os->oxel_section : &oxel_und_section;
          exp_fold_tree (e, os, osec, &dot);
        }
        break;
      case lang_data_enum:
        exp_fold_tree (s->data.exp, os, os->oxel_section, &dot);
        if (zelk_run.expld.result.valid_p)
          {
            // The stored value is absolute: a result relative to a section at 0x2000 with value
            // 0x10 is kept as 0x2010.
            s->data.value = zelk_run.expld.result.value;
            if (zelk_run.expld.result.section != nullptr)
              s->data.value += zelk_run.expld.result.section->vma;
          }
        else if (zelk_run.expld.phase == lang_final_phase_enum)
          zelk_report ("%F%P: invalid data statement\n");
        // Dot moves on even when the expression has no value yet, so sizes stay the same from pass
        // to pass. An invalid value is an error only in the final phase, because earlier passes
        // may meet symbols that are not yet defined.
        dot += lang_data_size (s->data.type);
        break;
      case lang_reloc_data_enum:
        exp_fold_tree (s->reloc.addend_exp, os, os->oxel_section, &dot);
        if (zelk_run.expld.result.valid_p)
          s->reloc.addend_value = zelk_run.expld.result.value;
        else if (zelk_run.expld.phase == lang_final_phase_enum)
          zelk_report ("%F%P: invalid reloc statement\n");
        dot += s->reloc.howto != nullptr ? s->reloc.howto->field_size : 0;
        break;
      case lang_placed_section_enum:
        if ((s->placed.section->flags & EXCLUDE) == 0)
          dot += s->placed.section->size;
        break;
      case lang_gap_fill_enum:
        dot += s->gap.size;
        break;
      case lang_fill_pattern_enum:
        fill = s->fill.fill;
        break;
      case lang_library_group_enum:
        dot = do_assignments (s->group.children.head, os, fill, dot);
        break;
      case lang_ctor_table_enum:
        dot = do_assignments (zelk_run.lang.constructor_list.head, os, fill, dot);
        break;
      case lang_section_pattern_enum:
        dot = do_assignments (s->pattern.children.head, os, fill, dot);
        break;
      case lang_wild_match_enum:
        ZELK_ABORT ();
      default:
        break;
      }
  (void) fill;
  return dot;
}

// Starts with the given section itself. Thread-local sections are passed over, and a null start or
// an exhausted list gives the absolute section, so the result is never null.
asection *
backwards_to_alloc (asection *s)
{
  for (; s != nullptr; s = s->prev)
    if ((s->flags & ALLOC) != 0 && (s->flags & THREAD_LOCAL) == 0)
      return s;
  return &oxel_abs_section;
}

// Common symbols, by alignment power when sorted.
struct common_walk
{
  // The alignment power that bounds the current walk, as a log2 value: 4 stands for 16 bytes.
  int power;
  // True takes powers of at least `power`, false takes powers of at most `power`.
  bool at_least;
  // Set for the unsorted walk and for the closing walk, where the bound is not looked at.
  bool everything;
};

bool
allocate_one_common (oxel_link_hash_entry *h, void *data)
{
  auto *walk = static_cast<common_walk *> (data);
  // Successive sorted walks cover overlapping ranges. This test passes over symbols that an
  // earlier walk has allocated, which relies on allocation changing their kind. Returning true
  // keeps the table walk going.
  if (h->kind != LINK_SYM_COMMON)
    return true;
  int power = h->u.common.info != nullptr ? (int) h->u.common.info->align_log2 : 0;
  if (!walk->everything && (walk->at_least ? power < walk->power : power > walk->power))
    return true;
  // The map entry is recorded first, while the symbol still carries its common size and alignment.
  lang_map_common_symbol (h);
  oxel *out = zelk_run.link_info.output_file;
  bool ok = out->vector->allocate_common != nullptr
            ? out->vector->allocate_common (out, &zelk_run.link_info, h)
            : _oxel_link_allocate_common_symbol (out, &zelk_run.link_info, h);
  if (!ok)
    zelk_report ("%F%P: could not define common symbol `%pT': %E\n", h->root.string);
  return true;
}

// Orders by load or virtual address. The id breaks ties, so sections at one address come out in
// the same order on each run.
struct by_address
{
  bool lma;
  bool operator() (const asection *a, const asection *b) const
  {
    oxel_vma x = lma ? a->lma : a->vma, y = lma ? b->lma : b->vma;
    return x != y ? x < y : a->id < b->id;
  }
};
}

// Runs one complete pass from dot zero. The state that lang_section_for_dot reads is cleared
// first, so that sections seen in the previous pass cannot influence this one. The outermost list
// is walked with the absolute output section, which is how do_assignments recognises an assignment
// outside output sections.
void
lang_assign_all (lang_phase_type phase)
{
  zelk_run.lang.statement_iteration++;
  zelk_run.expld.phase = phase;
  zelk_run.lang.current_section = nullptr;
  zelk_run.lang.prefer_next_section = false;
  zelk_run.lang.found_end = false;
  do_assignments (zelk_run.lang.statement_list.head, zelk_run.lang.abs_output_section, nullptr, 0);
}

// Picks the section for an assignment outside output sections from the state left by
// do_assignments. Normally that is the last allocated section passed. At the start of the script,
// or after an assignment to dot, the next usable section is preferred, unless it lies beyond
// `end`.
asection *
lang_section_for_dot ()
{
  oxel *out = zelk_run.link_info.output_file;
  if (zelk_run.lang.current_section == nullptr || zelk_run.lang.prefer_next_section)
    {
      lang_output_section_statement_type *found = nullptr;
      if (zelk_run.lang.current_assign != nullptr)
        for (lang_statement_union_type *s = zelk_run.lang.current_assign->header.next; s != nullptr; s = s->header.next)
          if (s->header.kind == lang_output_section_enum)
            {
              found = &s->output_section;
              break;
            }
      // Sections that were dropped, excluded or never created cannot serve as a base. The search
      // stops at the first one marked `after_end`, because a symbol near the end of the image
      // should not attach to what follows it.
      while (found != nullptr && !found->after_end
             && (found->oxel_section == nullptr || (found->oxel_section->flags & EXCLUDE) != 0
                 || !on_section_list (found->oxel_section)))
        found = found->next;
      // With nothing suitable on either side, the nearest allocated section at or before the
      // candidate is used, or the last one of the output when there is no candidate.
      if (zelk_run.lang.current_section == nullptr || found == nullptr || found->after_end)
        {
          asection *from = found != nullptr && found->oxel_section != nullptr ? found->oxel_section : out->last_section;
          return backwards_to_alloc (from);
        }
      zelk_run.lang.current_section = found;
    }
  // The statement's section may itself be unusable, so the search goes back to a usable one. If
  // none precedes it, the forward loop takes the first allocated section of the output. When the
  // backward search succeeded, the forward loop returns at its first step.
  asection *s = zelk_run.lang.current_section->oxel_section;
  while (s != nullptr
         && ((s->flags & EXCLUDE) != 0 || (s->flags & ALLOC) == 0 || (s->flags & THREAD_LOCAL) != 0
             || !on_section_list (s)))
    s = s->prev;
  if (s == nullptr)
    s = out->sections;
  for (; s != nullptr; s = s->next)
    if ((s->flags & ALLOC) != 0 && (s->flags & THREAD_LOCAL) == 0)
      return s;
  return &oxel_abs_section;
}

void
lang_allocate_commons ()
{
  if (zelk_run.command_line.inhibit_common_definition)
    return;
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE && !zelk_run.command_line.force_common_definition)
    return;
  // Without a common symbol every walk below would only skip entries.
  if (!zelk_run.link_info.link_table->commons_made)
    return;
  common_walk walk { 0, true, true };
  if (!zelk_run.config.sort_common_set)
    {
      oxel_link_hash_walk (zelk_run.link_info.link_table, allocate_one_common, &walk);
      return;
    }
  walk.everything = false;
  // Descending order allocates powers of 4 and above first, then 3, 2 and 1. Symbols with powers
  // 5, 3 and 0 are thus taken in the first, second and closing walks. Within a walk the order is
  // that of the hash table, so powers 4 and 5 are not sorted against each other.
  if (zelk_run.config.sort_common == SORT_DESCENDING)
    {
      walk.at_least = true;
      for (int power = 4; power >= 1; power--)
        {
          walk.power = power;
          oxel_link_hash_walk (zelk_run.link_info.link_table, allocate_one_common, &walk);
        }
    }
  else
    {
      // Ascending order takes power 0 first and 4 last, leaving larger alignments to the closing
      // walk.
      walk.at_least = false;
      for (int power = 0; power <= 4; power++)
        {
          walk.power = power;
          oxel_link_hash_walk (zelk_run.link_info.link_table, allocate_one_common, &walk);
        }
    }
  walk.everything = true;
  oxel_link_hash_walk (zelk_run.link_info.link_table, allocate_one_common, &walk);
}

void
lang_check_output_addresses ()
{
  oxel *out = zelk_run.link_info.output_file;
  int bits = oxel_address_bits_of (out);
  // A shift by 64 would be undefined, so full-width and unknown address sizes get all ones. For 32
  // bits the mask is 0xffffffff.
  oxel_vma mask = bits <= 0 || bits >= 64 ? ~(oxel_vma) 0 : (((oxel_vma) 1 << bits) - 1);
  std::vector<asection *> sections;
  unsigned count = 0;
  for (asection *s = out->sections; s != nullptr; s = s->next)
    {
      count++;
      if ((s->flags & ALLOC) == 0)
        continue;
      oxel_vma vend = (s->vma + s->size) & mask;
      oxel_vma lend = (s->lma + s->size) & mask;
      // An end of zero means the section stops exactly at the top of the address space, which is
      // allowed. With 32 bits, vma 0xfffff000 and size 0x1000 pass, while size 0x2000 ends at
      // 0x1000 and is reported.
      if (vend != 0 && vend < (s->vma & mask))
        zelk_report ("%X%P: section %s VMA wraps around address space\n", s->name);
      else if (lend != 0 && lend < (s->lma & mask))
        zelk_report ("%X%P: section %s LMA wraps around address space\n", s->name);
      bool tbss = (s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0;
      if (!tbss && s->size != 0)
        sections.push_back (s);
    }
  if (count < 2 || sections.size () < 2)
    return;
  // Indexed by position in `sections`, not by sorted position, because `order` is sorted again
  // between the two checks.
  std::vector<bool> reported (sections.size (), false);
  std::vector<size_t> order (sections.size ());
  for (size_t i = 0; i < order.size (); i++)
    order[i] = i;
  auto sort_by = [&] (bool lma) {
    std::stable_sort (order.begin (), order.end (),
                      [&] (size_t a, size_t b) { return by_address { lma } (sections[a], sections[b]); });
  };
  sort_by (true);
  asection *prev = nullptr;
  for (size_t k : order)
    {
      asection *s = sections[k];
      if ((s->flags & LOAD) == 0)
        continue;
      // Ends are inclusive. Empty sections were left out above, so subtracting one cannot go below
      // the start.
      oxel_vma start = s->lma, end = s->lma + s->size - 1;
      if (prev != nullptr)
        {
          oxel_vma pstart = prev->lma, pend = prev->lma + prev->size - 1;
          // After sorting, `start` is not below `pstart`, so reaching `pend` is enough for an
          // overlap. The second test catches a previous section whose end wrapped past zero.
          if (start <= pend || pend < pstart)
            {
              zelk_report ("%X%P: section %s LMA [%V,%V] overlaps section %s LMA [%V,%V]\n", s->name, start, end,
                           prev->name, pstart, pend);
              reported[k] = true;
            }
        }
      prev = s;
    }
  sort_by (false);
  // Two non-empty sections at the same virtual address are taken as a sign of overlays, and the
  // virtual address check is then skipped for the whole output. Load addresses have been checked
  // already.
  bool overlays = false;
  for (size_t i = 1; i < order.size () && !overlays; i++)
    overlays = sections[order[i]]->vma == sections[order[i - 1]]->vma;
  if (!overlays)
    {
      prev = nullptr;
      for (size_t k : order)
        {
          asection *s = sections[k];
          oxel_vma start = s->vma, end = s->vma + s->size - 1;
          if (prev != nullptr && !reported[k])
            {
              oxel_vma pstart = prev->vma, pend = prev->vma + prev->size - 1;
              if (start <= pend || pend < pstart)
                zelk_report ("%X%P: section %s VMA [%V,%V] overlaps section %s VMA [%V,%V]\n", s->name, start, end,
                             prev->name, pstart, pend);
            }
          prev = s;
        }
    }
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    if (r->had_full_message)
      {
        // The excess beyond the region: origin 0x100, length 0x40 and current 0x150 give 0x10,
        // reported as 16 bytes.
        oxel_vma over = r->current - r->origin - r->length;
        zelk_report (over == 1 ? "%X%P: region `%s' overflowed by %lu byte\n"
                               : "%X%P: region `%s' overflowed by %lu bytes\n",
                     r->name_list.name, (unsigned long) over);
      }
}

// Tries the entry name as a symbol, then as a number, then falls back to the start of the entry
// section. A symbol therefore wins over a number with the same spelling.
void
lang_set_entry_address ()
{
  bool warn = true;
  bool relocatable = zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE;
  // Shared and ordinary relocatable outputs often have no entry, so a missing one deserves a
  // warning only if the user named it on the command line.
  if ((relocatable && !zelk_run.link_info.gc_enabled) || zelk_run.link_info.output_kind == OXEL_OUTPUT_SHARED)
    warn = zelk_run.link_extra.entry_from_cmdline;
  // A relocatable collected link keeps only what its roots reach, so one
  // of them must be defined.
  if (relocatable && zelk_run.link_info.gc_enabled && !zelk_run.link_info.gc_keep_exported)
    {
      bool defined = false;
      for (const oxel_symbol_name_list *r = zelk_run.link_info.gc_keep_symbols; r != nullptr && !defined; r = r->next)
        {
          oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, r->name, false, false, true);
          // The pseudo sections are excluded because a root there names no input section from
          // which collection could start.
          defined = h != nullptr && (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED)
                    && h->u.defined.section != &oxel_abs_section && h->u.defined.section != &oxel_com_section
                    && h->u.defined.section != &oxel_und_section && h->u.defined.section != &oxel_ind_section;
        }
      if (!defined)
        zelk_report ("%F%P: --gc-sections requires a defined symbol root specified by -e or -u\n");
    }
  const char *name = zelk_run.link_extra.entry_symbol;
  if (name == nullptr)
    {
      name = zelk_run.lang.entry_default;
      warn = false;
    }
  oxel *out = zelk_run.link_info.output_file;
  oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, name, false, false, true);
  // A symbol whose section has no output section has no final address, so it is treated like one
  // that was not found.
  if (h != nullptr && (h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED)
      && h->u.defined.section->output_section != nullptr)
    {
      asection *s = h->u.defined.section;
      // For example, value 4 in an input section placed at offset 0x20 of an output section at
      // 0x1000 gives 0x1024.
      oxel_vma value = h->u.defined.value + s->offset_in_output + s->output_section->vma;
      if (!oxel_assign_start_address (out, value))
        zelk_report ("%F%P: %s: can't set start address\n", name);
      return;
    }
  const char *end = nullptr;
  oxel_vma value = oxel_parse_vma (name, &end, 0);
  // The whole name must be consumed: `0x8000` is an address, `0x80zz` is not.
  if (end != name && *end == '\0')
    {
      if (!oxel_assign_start_address (out, value))
        zelk_report ("%F%P: can't set start address\n");
      return;
    }
  if (!relocatable && zelk_run.link_info.output_kind != OXEL_OUTPUT_SHARED)
    {
      asection *text = oxel_lookup_section (out, zelk_run.lang.entry_section);
      if (text != nullptr)
        {
          if (warn)
            zelk_report ("%P: warning: cannot find entry symbol %s; defaulting to %V\n", name, text->vma);
          if (!oxel_assign_start_address (out, text->vma))
            zelk_report ("%F%P: can't set start address\n");
          return;
        }
    }
  if (warn)
    zelk_report ("%P: warning: cannot find entry symbol %s; not setting start address\n", name);
}

// Sizing: one walk of the statement tree in order gives every output
// section its address, load address and size and every input section,
// data statement and padding gap its offset, while the script's
// assignments to '.' run. Regions, alignment, SUBALIGN, block values and
// the load-address rules apply here, padding statements are made where
// alignment or '.' assignments leave gaps, and sections are checked against
// their regions. The relaxation loop repeats assignments and sizing while
// the back end keeps changing sizes.
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "emul.h"
#include "phases.h"
#include "ctor.h"
#include "script.h"
#include "zelk.h"

// Gives the bytes a data statement takes, which the sizing walk adds to dot. No alignment is
// involved, and a type outside the list aborts the link.
unsigned
lang_data_size (int type)
{
  switch (type)
    {
    case QUAD:
    case SQUAD:
      return 8;
    case LONG:
      return 4;
    case SHORT:
      return 2;
    case BYTE:
      return 1;
    default:
      ZELK_ABORT ();
    }
}

namespace
{
// Whether a pass changed the output section of an input section.

oxel_vma
region_end (const lang_region_type *r)
{
  // A sum that wraps round is taken as the top of the address space. A region that ends exactly
  // there has an end of 0, which is below its origin, so it gets the all-ones address instead.
  return r->origin + r->length < r->origin ? ~(oxel_vma) 0 : r->origin + r->length;
}

// Sizes input section I of OS with non-contiguous regions, at DOT already
// aligned for it: false when I does not fit the region and leaves OS (the
// caller unlinks its statement S), with DOT at the region's end.
bool
fit_in_region (lang_output_section_statement_type *os, lang_statement_union_type *s, oxel_vma *dot)
{
  asection *i = s->placed.section;
  asection *o = os->oxel_section;
  const lang_region_type *r = os->region;
  if (r != nullptr)
    {
      oxel_vma end = region_end (r);
      // Dot is compared first, so that end - *dot cannot wrap. With end 0x1000 and dot 0xff0, a
      // section of 0x20 bytes fails because only 0x10 are left. Dot then goes to 0x1000, so a
      // smaller section that follows cannot slip into the room that was passed over.
      if (*dot > end || i->size > end - *dot)
        {
          if ((i->flags & LINKER_CREATED) != 0)
            zelk_report ("%F%P: Output section `%pA' not large enough for the linker-created stubs section "
                         "`%pA'.\n", o, i);
          // A size that differs from a nonzero prior_size means the section changed after it was
          // first sized. The choice of region may have rested on the old size, so this is reported
          // rather than the section being moved.
          if (i->prior_size != 0 && i->prior_size != i->size)
            zelk_report ("%F%P: Relaxation not supported with --enable-non-contiguous-regions (section `%pA' "
                         "would overflow `%pA' after it changed size).\n", i, o);
          lang_move_input_section (i, nullptr);
          zelk_run.lang.inputs_moved = true;
          *dot = end;
          return false;
        }
    }
  // The record names both the output and the statement. When the walk meets the same input through
  // another statement, it finds the mismatch and unlinks that statement.
  zelk_run.lang.assigned_places[i] = { o, s };
  if (i->output_section != o)
    {
      lang_move_input_section (i, o);
      zelk_run.lang.inputs_moved = true;
    }
  return true;
}

lang_region_type *
default_region ()
{
  return lang_lookup_region ("*default*", false);
}

// POWER is the log2 of the alignment. With value 0x1234 and power 8 the mask is 0xff, the sum
// 0x1333 and the result 0x1300. An aligned value stays as it is.
oxel_vma
align_up (oxel_vma value, unsigned power)
{
  oxel_vma mask = ((oxel_vma) 1 << (power & 63)) - 1;
  return (value + mask) & ~mask;
}

// The first region whose attributes accept FLAGS.
lang_region_type *
region_for_flags (flagword flags)
{
  // Writable data and zero-initialised sections have no flag of their own to match on here, so
  // they count as DATA when compared with the region attributes.
  if ((flags & ALLOC) != 0 && (flags & (READONLY | CODE)) == 0)
    flags |= DATA;
  // One shared bit in flags is enough to accept and one in not_flags is enough to refuse, so the
  // order of the region list decides between several candidates.
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    if ((r->flags & flags) != 0 && (r->not_flags & flags) == 0)
      return r;
  return default_region ();
}

// Thread-local storage without a load image. In a final link such a section, if it also has no
// contents, takes no addresses from the sections after it.
bool
tbss (const asection *s)
{
  return (s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0;
}

// The size only ever grows within a pass, so dot moving back does not cut off contents already
// placed. This is why lang_rewind_memory_regions must zero the sizes before the next pass.
void
grow_to (asection *o, oxel_vma end)
{
  if (end > o->size)
    o->size = end;
}

// Makes or reuses the padding statement at *LINK. A gap for the same output section just before or
// at the link is resized, so repeated passes do not pile up statements. A caller can tell whether
// the gap now sits at its link by comparing the result with *LINK.
lang_gap_fill_statement_type *
make_gap (lang_statement_union_type **link, lang_statement_union_type *before, fill_type *fill,
          oxel_size_type size, asection *out, oxel_vma dot)
{
  lang_gap_fill_statement_type *g = nullptr;
  if (before != nullptr && before->header.kind == lang_gap_fill_enum && before->gap.output_section == out)
    g = &before->gap;
  else if (*link != nullptr && (*link)->header.kind == lang_gap_fill_enum && (*link)->gap.output_section == out)
    g = &(*link)->gap;
  if (g == nullptr)
    {
      g = static_cast<lang_gap_fill_statement_type *> (lang_pool_zalloc (sizeof (lang_gap_fill_statement_type)));
      g->header.kind = lang_gap_fill_enum;
      g->header.next = *link;
      *link = reinterpret_cast<lang_statement_union_type *> (g);
      g->output_section = out;
      // The fill is set only when the gap is made; a reused gap keeps the one it has.
      g->fill = fill != nullptr ? fill : &zelk_run.lang.default_fill;
    }
  g->output_offset = dot - out->vma;
  g->size = size;
  grow_to (out, dot - out->vma + size);
  return g;
}

// Places one output section: first its address, then its contents, its load address, and last the
// regions' current positions. Returns dot for the statement that follows. For an ignored or
// absolute section that is the incoming dot, or the value of its address expression.
oxel_vma
size_output_section (lang_output_section_statement_type *os, oxel_vma dot, bool *relax, bool check_regions)
{
  asection *o = os->oxel_section;
  if (os->addr_tree != nullptr)
    {
      exp_fold_tree (os->addr_tree, zelk_run.lang.abs_output_section, &oxel_abs_section, &dot);
      if (zelk_run.expld.result.valid_p)
        {
          // A result relative to a section is made absolute: 0x40 in a section at 0x1000 gives
          // 0x1040. In the mark phase a result that is not valid is let pass, and dot stays as
          // folding left it.
          dot = zelk_run.expld.result.value;
          if (zelk_run.expld.result.section != nullptr)
            dot += zelk_run.expld.result.section->vma;
        }
      else if (zelk_run.expld.phase != lang_mark_phase_enum)
        zelk_report ("%F%P:%pS: non constant or forward reference address expression for section %s\n",
                     os->addr_tree, os->name);
    }
  if (o == nullptr)
    return dot;
  oxel_vma newdot = dot;
  int align;
  if (o == &oxel_abs_section)
    {
      if (o->vma != 0)
        ZELK_ABORT ();
      align = 0;
    }
  else if (os->addr_tree == nullptr)
    {
      // The region is chosen again while an allocated or loaded section still has the default one,
      // because its flags can change between passes; a gap made by an assignment to dot sets
      // ALLOC, for instance.
      if (os->region == nullptr || ((o->flags & (ALLOC | LOAD)) != 0 && os->region == default_region ()))
        os->region = region_for_flags (o->flags);
      // Applies only when the script has regions besides the default one, and only in the first
      // pass counted outside the mark phase, so that later passes do not repeat the message.
      if (!os->ignored && (o->flags & ALLOC) != 0 && !tbss (o)
          && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE
          && check_regions && os->region == default_region ()
          && (zelk_run.lang.region_list != default_region () || zelk_run.lang.region_list->next != nullptr)
          && zelk_run.lang.sizing_iteration == 1)
        {
          if (zelk_run.command_line.check_section_addresses != 0)
            zelk_report ("%F%P: error: no memory region specified for loadable section `%s'\n", o->name);
          else
            zelk_report ("%P: warning: no memory region specified for loadable section `%s'\n", o->name);
        }
      // Without an address expression the section starts where its region has got to, not at the
      // incoming dot. Sections of different regions can therefore alternate in the script.
      newdot = os->region->current;
      align = (int) o->align_log2;
    }
  else
    align = os->section_alignment != nullptr ? exp_get_power (os->section_alignment, os, "section alignment") : 0;
  // With an address expression only section_alignment rounds the start; the alignment of the
  // contents does not. A negative power counts as no alignment.
  if (align < 0)
    align = 0;

  oxel_vma alignment_delta = 0;
  if (align > 0)
    {
      oxel_vma before = newdot;
      newdot = align_up (newdot, (unsigned) align);
      alignment_delta = newdot - before;
      // After the first pass o->vma still holds the previous address, and only a move that is no
      // multiple of the alignment is reported. With align 4, going from 0x1000 to 0x1020 is
      // silent, while going from 0x1008 to 0x1010 reports 8.
      oxel_vma reported = zelk_run.lang.sizing_iteration == 1 ? alignment_delta
                          : ((newdot - o->vma) & (((oxel_vma) 1 << align) - 1)) != 0 ? newdot - o->vma : 0;
      if (reported != 0 && (zelk_run.config.warn_section_align || os->addr_tree != nullptr))
        zelk_report ("%P: warning: start of section %s changed by %ld\n", o->name, (long) reported);
    }
  // The address must be set before the contents are walked, since their offsets are taken as dot
  // minus o->vma. The load address equals it unless one of the rules below replaces it.
  o->vma = newdot;
  o->lma = newdot;
  o->user_set_vma = 1;
  o->offset_in_output = 0;
  // The returned dot is not used: the contents have already grown o->size, and dot is worked out
  // from the start and that size below.
  lang_size_sections_1 (&os->children.head, os, os->fill, newdot, relax, check_regions);
  os->processed_vma = 1;

  if (o == &oxel_abs_section || os->ignored)
    {
      if (o->size != 0 && o != &oxel_abs_section)
        ZELK_ABORT ();
    }
  else
    {
      dot = o->vma;
      // The size grows to the end of the contents, in block units.
      if (os->block_value > 1)
        o->size = (o->size + os->block_value - 1) / os->block_value * os->block_value;
    }

  lang_region_type *r = os->region != nullptr ? os->region : default_region ();
  // An explicit load address comes first, then the load region, then the distance between address
  // and load address of the last section in the region.
  if (os->load_base != nullptr)
    {
      oxel_vma lma = exp_get_vma (os->load_base, os, 0, "load base");
      o->lma = lma;
    }
  else if (os->lma_region != nullptr)
    {
      // With align_lma_with_input the load address skips the same padding as the address: if the
      // start went from 0x1004 to 0x1010, a load position of 0x8004 becomes 0x8010. Otherwise the
      // load position is rounded up by itself, and a separate load region uses the section's own
      // alignment.
      oxel_vma lma = os->lma_region->current;
      if (os->align_lma_with_input)
        lma += alignment_delta;
      else if (os->lma_region != os->region)
        {
          int a = os->section_alignment != nullptr ? exp_get_power (os->section_alignment, os, "section alignment")
                                                   : (int) o->align_log2;
          if (a > 0)
            lma = align_up (lma, (unsigned) a);
        }
      else if (align > 0)
        lma = align_up (lma, (unsigned) align);
      o->lma = lma;
    }
  else if (r->last_os != nullptr && (o->flags & ALLOC) != 0 && r->last_os->oxel_section != nullptr)
    {
      asection *last = r->last_os->oxel_section;
      // A nonempty section lying wholly below the last one does not follow on from it, so its load
      // address stays equal to its address. The warning appears only where the last section had
      // the two apart.
      if (dot < last->vma && o->size != 0 && o->vma + o->size <= last->vma)
        {
          if (last->vma != last->lma)
            zelk_report ("%P: warning: dot moved backwards before `%s'\n", o->name);
        }
      else
        {
          oxel_vma lma;
          // Overlay members share addresses, so their load images are stacked one after another.
          // Other sections keep the last one's distance: after a section at 0x1000 loaded at
          // 0x8000, one at 0x1200 loads at 0x8200.
          if (os->sectype == overlay_section)
            lma = last->lma + last->size;
          else
            lma = o->vma + last->lma - last->vma;
          if (align > 0)
            lma = align_up (lma, (unsigned) align);
          o->lma = lma;
        }
    }
  os->processed_lma = 1;

  // last_os is what the next section takes its load distance from. A section with its own load
  // region does not become it. An empty one does so only as the first overlay member, as the first
  // in the region with differing addresses, or when dot has not gone back below the last section.
  if (os->lma_region == nullptr && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE
      && (os->sectype == first_overlay_section || ((o->flags & ALLOC) != 0 && !tbss (o) && o->size != 0)
          || (r->last_os == nullptr && o->vma != o->lma)
          || (r->last_os != nullptr && r->last_os->oxel_section != nullptr && dot >= r->last_os->oxel_section->vma)))
    r->last_os = os;

  if (o == &oxel_abs_section || os->ignored)
    return dot;
  // Thread-local storage without contents does not move dot in a final link, so the next section
  // may start at the same address.
  oxel_vma advance = tbss (o) && (o->flags & CONTENTS) == 0 && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE
                     ? 0 : o->size;
  dot += advance;
  if (os->update_dot_tree != nullptr)
    exp_fold_tree (os->update_dot_tree, os, &oxel_abs_section, &dot);

  // Only allocated or loaded sections use up a region; others leave its position alone.
  if (os->region != nullptr && (o->flags & (ALLOC | LOAD)) != 0)
    {
      os->region->current = dot;
      if (check_regions)
        lang_region_check (os, os->region, os->addr_tree, o->vma);
      // A separate load region moves on from the load address by the same amount. A section that
      // is not loaded, such as zero-initialised data, uses no room there unless
      // align_lma_with_input asks for both to move together.
      if (os->lma_region != nullptr && os->lma_region != os->region
          && ((o->flags & LOAD) != 0 || os->align_lma_with_input))
        {
          os->lma_region->current = o->lma + advance;
          if (check_regions)
            lang_region_check (os, os->lma_region, nullptr, o->lma);
        }
    }
  return dot;
}
}

// Reports a region whose current position lies outside it. A section with an address expression is
// reported by address each time; otherwise only the first overflow of each region is reported, as
// had_full_message is then set.
void
lang_region_check (lang_output_section_statement_type *os, lang_region_type *region, etree_type *tree, oxel_vma base)
{
  // A position exactly at the end is allowed, since the region is then just full. Subtracting the
  // origin avoids a wrap that origin + length could have.
  if (region->current >= region->origin && region->current - region->origin <= region->length)
    return;
  if (tree != nullptr)
    zelk_report ("%X%P: address 0x%v of %pB section `%s' is not within region `%s'\n", region->current,
                 os->oxel_section->owner, os->oxel_section->name, region->name_list.name);
  else if (!region->had_full_message)
    {
      region->had_full_message = true;
      zelk_report ("%X%P: %pB section `%s' will not fit in region `%s'\n", os->oxel_section->owner,
                   os->oxel_section->name, region->name_list.name);
    }
  (void) base;
}

// Walks one statement list from DOT and returns dot after it, calling itself for nested lists. OS
// is the output section that receives the contents, and RELAX, when not null, turns relaxation on
// and is set when another round is needed.
oxel_vma
lang_size_sections_1 (lang_statement_union_type **head, lang_output_section_statement_type *os, fill_type *fill,
                      oxel_vma dot, bool *relax, bool check_regions)
{
  // prev points at the link that leads to the current statement, so a gap can be put in front of
  // it or the statement unlinked without searching. before starts as null in each list, so a gap
  // is never reused across lists.
  lang_statement_union_type **prev = head;
  lang_statement_union_type *before = nullptr;
  for (lang_statement_union_type *s = *prev; s != nullptr; s = *prev)
    {
    // A placed section that belongs to another output section leaves the
    // list here.
    bool removed = false;
    switch (s->header.kind)
      {
      case lang_output_section_enum:
        if (s->output_section.constraint != -1)
          dot = size_output_section (&s->output_section, dot, relax, check_regions);
        break;
      case lang_symbol_assign_enum:
        {
          asection *osec = os != nullptr ? os->oxel_section : nullptr;
          oxel_vma newdot = dot;
          // Cleared before folding, so that a value of 1 or 2 afterwards can only come from this
          // assignment, which then marks the start or the end of the RELRO area.
          zelk_run.expld.dataseg.relro = 0;
          exp_fold_tree (s->assignment.exp, os, osec != nullptr ? osec : &oxel_abs_section, &newdot);
          if (zelk_run.expld.dataseg.relro == 1)
            zelk_run.lang.relro_start_stat = s;
          else if (zelk_run.expld.dataseg.relro == 2)
            zelk_run.lang.relro_end_stat = s;
          // The node class is tested before assign.dst is read. update_dot is read by
          // lang_strip_excluded_output_sections: a statement that assigns a symbol other than dot
          // is not marked ignored even when its empty section is dropped.
          etree_type *e = s->assignment.exp;
          if ((e->type.node_class == etree_assign || e->type.node_class == etree_provide
               || e->type.node_class == etree_provided)
              && strcmp (e->assign.dst, ".") != 0 && os != nullptr)
            os->update_dot = 1;
          if (os != nullptr && !os->ignored)
            {
              // Outside the output sections, moving dot moves the default region, because the next
              // section there starts at the region's position and not at dot.
              if (os == zelk_run.lang.abs_output_section)
                default_region ()->current = newdot;
              else if (newdot != dot && osec != nullptr)
                {
                  make_gap (&s->header.next, nullptr, fill, newdot - dot, osec, dot);
                  // The gap is not sized again in this pass.
                  s = s->header.next;
                  prev = &s->header.next;
                  // The gap takes up addresses, so the section becomes allocated even without any
                  // input. The exceptions are noalloc sections, and noload sections when the
                  // output is not ELF.
                  if (os->sectype != noalloc_section
                      && !(os->sectype == noload_section
                           && zelk_run.link_info.output_file->vector->flavour != OXEL_FLAVOUR_ELF))
                    osec->flags |= ALLOC;
                }
            }
          dot = newdot;
        }
        break;
      case lang_data_enum:
        {
          asection *osec = os->oxel_section;
          s->data.output_section = osec;
          // The offset is taken before dot moves and without alignment: a BYTE at offset 5 puts a
          // following LONG at offsets 6 to 9.
          s->data.output_offset = dot - osec->vma;
          exp_fold_tree (s->data.exp, os, osec, &dot);
          dot += lang_data_size (s->data.type);
          grow_to (osec, dot - osec->vma);
        }
        break;
      case lang_reloc_data_enum:
        {
          asection *osec = os->oxel_section;
          s->reloc.output_section = osec;
          s->reloc.output_offset = dot - osec->vma;
          dot += s->reloc.howto != nullptr ? s->reloc.howto->field_size : 0;
          grow_to (osec, dot - osec->vma);
        }
        break;
      case lang_fill_pattern_enum:
        s->fill.output_section = os != nullptr ? os->oxel_section : nullptr;
        // Holds for gaps made later in this list and in lists nested after this point. As fill is
        // passed by value, the enclosing list carries on with its own.
        fill = s->fill.fill;
        break;
      case lang_placed_section_enum:
        {
          asection *i = s->placed.section;
          asection *o = os->oxel_section;
          // Relaxation runs before the section gets its offset, so this pass already uses the new
          // size. One section asking for another go is enough to repeat the whole round.
          if (relax != nullptr && o->owner != nullptr && i->owner->vector->relax_one_section != nullptr)
            {
              bool again = false;
              if (!i->owner->vector->relax_one_section (i->owner, i, &zelk_run.link_info, &again))
                zelk_report ("%F%P: can't relax section: %E\n");
              if (again)
                *relax = true;
            }
          if (zelk_run.link_info.non_contiguous_regions)
            {
              // Several patterns can match the same input here. If it is recorded under another
              // output or statement, this statement is dropped; the break leaves the switch, and
              // the unlinking follows below it.
              auto found = zelk_run.lang.assigned_places.find (i);
              if (found != zelk_run.lang.assigned_places.end ()
                  && (found->second.output != o || found->second.statement != s))
                {
                  removed = true;
                  break;
                }
            }
          // A symbols-only input keeps its own address, so its offset is the difference between
          // the two. Neither it nor an excluded input is aligned or moves dot.
          if (i->info_kind == SEC_INFO_JUST_SYMBOLS)
            i->offset_in_output = i->vma - o->vma;
          else if ((i->flags & EXCLUDE) != 0 || os->ignored)
            i->offset_in_output = dot - o->vma;
          else
            {
              if (os->subsection_alignment != nullptr)
                {
                  int power = exp_get_power (os->subsection_alignment, os, "subsection alignment");
                  if (power >= 0)
                    {
                      // This replaces the input's own alignment, and may lower it as well as raise
                      // it.
                      i->align_log2 = (uint32_t) power;
                      o->align_log2 = (uint32_t) power;
                    }
                }
              // The start of the output section was chosen before its inputs were walked, so an
              // alignment raised here reaches that start only in the next pass.
              if (i->align_log2 > o->align_log2)
                o->align_log2 = i->align_log2;
              oxel_vma aligned = align_up (dot, i->align_log2);
              if (aligned != dot)
                {
                  // With dot 0x1003 and align_log2 2, aligned is 0x1004 and the gap is one byte.
                  lang_gap_fill_statement_type *g = make_gap (prev, before, fill, aligned - dot, o, dot);
                  if (reinterpret_cast<lang_statement_union_type *> (g) == *prev)
                    {
                      // A new gap now sits at *prev, in front of this statement. Stepping over it
                      // makes prev lead to the statement again; otherwise unlinking the statement
                      // below would take the gap out with it.
                      before = reinterpret_cast<lang_statement_union_type *> (g);
                      prev = &g->header.next;
                    }
                  dot = aligned;
                }
              if (zelk_run.link_info.non_contiguous_regions && !fit_in_region (os, s, &dot))
                {
                  removed = true;
                  break;
                }
              i->offset_in_output = dot - o->vma;
              dot += i->size;
              grow_to (o, dot - o->vma);
            }
        }
        break;
      case lang_gap_fill_enum:
        // A gap left by an earlier pass starts empty, and make_gap sizes it again if it is still
        // needed. Padding that is no longer called for thus disappears, while its statement stays
        // for reuse.
        s->gap.size = 0;
        s->gap.output_offset = dot - s->gap.output_section->vma;
        break;
      case lang_library_group_enum:
        dot = lang_size_sections_1 (&s->group.children.head, os, fill, dot, relax, check_regions);
        break;
      case lang_ctor_table_enum:
        // The table statement has no list of its own; its contents come from the shared
        // constructor list.
        dot = lang_size_sections_1 (&zelk_run.lang.constructor_list.head, os, fill, dot, relax, check_regions);
        break;
      case lang_section_pattern_enum:
        dot = lang_size_sections_1 (&s->pattern.children.head, os, fill, dot, relax, check_regions);
        break;
      case lang_object_symbols_enum:
        zelk_run.link_info.file_symbols_section = os->oxel_section;
        // KEEP stops the section from being stripped when it is otherwise empty.
        os->oxel_section->flags |= KEEP;
        break;
      case lang_wild_match_enum:
        ZELK_ABORT ();
      default:
        break;
      }
    // After a removal prev and before stay where they are, so the next statement is met through
    // the same link.
    if (removed)
      *prev = s->header.next;
    else
      {
        before = s;
        prev = &s->header.next;
      }
    }
  return dot;
}

// Neither a sizing pass nor the rewinding clears these records, so decisions about where inputs go
// carry over from pass to pass until this is called.
void
lang_forget_input_assignments ()
{
  zelk_run.lang.assigned_places.clear ();
}

void
lang_size_sections_once (bool *relax, bool check_regions)
{
  zelk_run.lang.statement_iteration++;
  // Passes in the mark phase are not counted, so a message tied to the first iteration comes from
  // a pass that gives real addresses.
  if (zelk_run.expld.phase != lang_mark_phase_enum)
    zelk_run.lang.sizing_iteration++;
  zelk_run.lang.inputs_moved = false;
  lang_size_sections_1 (&zelk_run.lang.statement_list.head, zelk_run.lang.abs_output_section, nullptr, 0, relax,
                        check_regions);
  // The output sections' input lists follow the statements again.
  if (zelk_run.lang.inputs_moved)
    lang_relist_input_sections ();
}

// Must run between two sizing passes, as positions and sizes would otherwise carry on from the old
// ones. The last size is kept in prior_size, and the addresses stay so that the alignment warning
// can compare them.
void
lang_rewind_memory_regions ()
{
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    {
      r->current = r->origin;
      r->last_os = nullptr;
    }
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    {
      os->processed_vma = 0;
      os->processed_lma = 0;
      if (os->oxel_section != nullptr && os->oxel_section != &oxel_abs_section)
        {
          os->oxel_section->prior_size = os->oxel_section->size;
          os->oxel_section->size = 0;
        }
    }
}

namespace
{
// Where OS's address expression puts the section when the sections before
// it end at DOT; false when it does not fold to an address.
bool
address_after (lang_output_section_statement_type *os, oxel_vma dot, oxel_vma *start)
{
  exp_fold_tree (os->addr_tree, zelk_run.lang.abs_output_section, &oxel_abs_section, &dot);
  if (!zelk_run.expld.result.valid_p)
    return false;
  *start = zelk_run.expld.result.value
           + (zelk_run.expld.result.section != nullptr ? zelk_run.expld.result.section->vma : 0);
  return true;
}

// The end for the sections before OS when OS, by its address expression,
// must start at or below LATEST: the highest end at or above FLOOR that the
// expression turns into a start no higher than LATEST (an expression such
// as ALIGN (256) may leave less room than the section's own alignment).
// LATEST itself when the expression does not fold or gives no such end.
oxel_vma
end_before_expression (lang_output_section_statement_type *os, oxel_vma floor, oxel_vma latest)
{
  oxel_vma at = 0;
  // If LATEST already gives a start that is low enough, nothing has to be given up. Otherwise,
  // with ALIGN (256), a floor of 0x1000 and LATEST 0x1280, the start would be 0x1300, and the
  // search ends at 0x1200.
  if (!address_after (os, latest, &at) || at <= latest)
    return latest;
  if (floor >= latest || !address_after (os, floor, &at) || at > latest)
    return latest;
  // Placement expressions only move a start up as the end before them
  // grows: search for the last end that still fits.
  oxel_vma low = floor, high = latest;
  // Throughout the loop low gives a start that fits and high does not, so low is the answer once
  // they are next to each other.
  while (high - low > 1)
    {
      oxel_vma mid = low + (high - low) / 2;
      if (address_after (os, mid, &at) && at <= latest)
        low = mid;
      else
        high = mid;
    }
  return low;
}

// Moves the start of the data segment up so that the read-only-after-
// relocation area ends on a RELRO page boundary: the sections of the area
// are stacked, last first, against the rounded-up end, each at its own
// alignment and where its address expression would put it, and the start
// of the lowest one becomes the new base. When the area then still grows
// past that end (a gap the stacking cannot see, such as an assignment to
// dot), the old base is kept and the end is padded to the boundary instead.
void
size_relro_area (bool *relax, bool check_regions)
{
  oxel_vma old_base = zelk_run.expld.dataseg.base;
  oxel_vma page = zelk_run.expld.dataseg.relropagesize;
  oxel_vma relro_end = zelk_run.expld.dataseg.relro_end;
  oxel_vma target_end = relro_end;
  // The page size must be a power of two. With 0x1000, an end of 0x2345 becomes 0x3000, and an end
  // on a boundary stays.
  if (page > 1 && (relro_end & (page - 1)) != 0)
    target_end = (relro_end | (page - 1)) + 1;
  if (target_end < relro_end)
    target_end = relro_end;             // no page boundary above: leave the area as it is
  oxel_vma area_end = relro_end - zelk_run.expld.dataseg.relro_offset;
  oxel_vma desired_end = target_end - zelk_run.expld.dataseg.relro_offset;
  asection *last = nullptr;
  for (asection *o = zelk_run.link_info.output_file->sections; o != nullptr; o = o->next)
    last = o;
  for (asection *o = last; o != nullptr; o = o->prev)
    {
      // Only allocated sections that start between the old base and the end of the area are
      // stacked.
      if ((o->flags & ALLOC) == 0 || o->vma < old_base || o->vma >= area_end)
        continue;
      bool tbss = (o->flags & THREAD_LOCAL) != 0 && (o->flags & LOAD) == 0;
      oxel_size_type size = tbss ? 0 : o->size;
      // Room is taken downwards, so the start is rounded down: below 0x3000, a section of 0x1c4
      // bytes aligned to 8 starts at 0x2e38, and that is the limit for the section before it.
      oxel_vma start = desired_end - size;
      start &= ~((((oxel_vma) 1) << (o->align_log2 & 63)) - 1);
      desired_end = start;
      lang_output_section_statement_type *os = lang_statement_of_output_section (o);
      if (os != nullptr && os->addr_tree != nullptr && os->oxel_section == o && start >= old_base)
        desired_end = end_before_expression (os, old_base, start);
    }
  zelk_run.expld.dataseg.phase = exp_seg_relro_adjust;
  // The base may only move up; stacking that ends below the old one is treated as an internal
  // failure.
  if (desired_end < old_base)
    ZELK_FAIL ();
  zelk_run.expld.dataseg.base = desired_end;
  lang_rewind_memory_regions ();
  lang_size_sections_once (relax, check_regions);
  if (zelk_run.expld.dataseg.relro_end > target_end)
    {
      zelk_run.expld.dataseg.base = old_base;
      lang_rewind_memory_regions ();
      lang_size_sections_once (relax, check_regions);
    }
}

bool list_places_loaded_input (lang_statement_union_type *s);

// Whether S, or a statement below it, places an input section that takes
// space in an allocated section of the output.
bool
places_loaded_input (lang_statement_union_type *s)
{
  switch (s->header.kind)
    {
    case lang_placed_section_enum:
      {
        asection *i = s->placed.section;
        asection *o = i->output_section;
        // The input must have reached a section of this output that is not excluded. Thread-local
        // storage without contents does not count, as it takes no addresses there.
        return o != nullptr && o->owner == zelk_run.link_info.output_file && (o->flags & EXCLUDE) == 0
               && (i->flags & ALLOC) != 0 && i->size != 0
               && !((i->flags & THREAD_LOCAL) != 0 && (i->flags & CONTENTS) == 0);
      }
    case lang_output_section_enum:
      return list_places_loaded_input (s->output_section.children.head);
    case lang_library_group_enum:
      return list_places_loaded_input (s->group.children.head);
    case lang_section_pattern_enum:
      return list_places_loaded_input (s->pattern.children.head);
    case lang_ctor_table_enum:
      return list_places_loaded_input (zelk_run.lang.constructor_list.head);
    default:
      return false;
    }
}

bool
list_places_loaded_input (lang_statement_union_type *s)
{
  for (; s != nullptr; s = s->header.next)
    if (places_loaded_input (s))
      return true;
  return false;
}
}

void
lang_find_relro_sections ()
{
  if (!zelk_run.link_info.relro || zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    return;
  bool found = false;
  // Both statements are recorded while sizing folds their assignments, so a pass must have run
  // before this. If either is missing, or nothing between them takes space, RELRO is turned off
  // and lang_size_all_sections goes on to the ordinary page alignment.
  if (zelk_run.lang.relro_start_stat != nullptr && zelk_run.lang.relro_end_stat != nullptr)
    for (lang_statement_union_type *s = zelk_run.lang.relro_start_stat;
         s != nullptr && s != zelk_run.lang.relro_end_stat && !found; s = s->header.next)
      found = places_loaded_input (s);
  if (!found)
    zelk_run.link_info.relro = 0;
}

// Runs one pass and, when the script has a data segment, possibly more with a moved base. It does
// not rewind before the first pass, so a caller that has already sized must do that.
void
lang_size_all_sections (bool *relax, bool check_regions)
{
  zelk_run.expld.phase = lang_allocating_phase_enum;
  zelk_run.expld.dataseg.phase = exp_seg_none;
  lang_size_sections_once (relax, check_regions);
  // Folding the script's expressions moves the phase on. If the end of a data segment was not
  // seen, there is nothing to adjust and one pass is enough.
  if (zelk_run.expld.dataseg.phase != exp_seg_end_seen)
    {
      zelk_run.expld.dataseg.phase = exp_seg_done;
      return;
    }
  if (zelk_run.link_info.relro && zelk_run.expld.dataseg.relro_end != 0)
    {
      size_relro_area (relax, check_regions);
      zelk_run.link_info.relro_start = zelk_run.expld.dataseg.base;
      zelk_run.link_info.relro_end = zelk_run.expld.dataseg.relro_end;
      return;
    }
  // The data-segment alignment: move the start of the data segment so that
  // it and its end share fewer pages.
  oxel_vma page = zelk_run.expld.dataseg.commonpagesize;
  if (page != 0)
    {
      // first is the part of the segment in its first page, last the part in its final one. With
      // page 0x1000, base 0x1f00 and end 0x3200 they are 0x100 and 0x200. Together they fit in one
      // page and the two pages differ, so the segment is sized again in the adjust phase.
      oxel_vma first = (page - (zelk_run.expld.dataseg.base & (page - 1))) & (page - 1);
      oxel_vma last = zelk_run.expld.dataseg.end & (page - 1);
      if (first != 0 && last != 0
          && (zelk_run.expld.dataseg.base & ~(page - 1)) != ((zelk_run.expld.dataseg.end - 1) & ~(page - 1))
          && first + last <= page)
        {
          zelk_run.expld.dataseg.phase = exp_seg_adjust;
          lang_rewind_memory_regions ();
          lang_size_sections_once (relax, check_regions);
          return;
        }
    }
  zelk_run.expld.dataseg.phase = exp_seg_done;
}

// Relaxes until no section changes, then lays everything out once more. Region checks are off
// during the rounds, as sizes may still shrink, and on in the final layout, where the null
// argument keeps sizes from changing.
void
lang_relax_and_resize (bool need_layout)
{
  if (zelk_run.link_extra.relax_state < 2)
    {
      for (unsigned pass = 0; pass < (zelk_run.link_extra.relax_pass == 0 ? 1 : zelk_run.link_extra.relax_pass); pass++)
        {
          bool again;
          // Each round may only add: a back end whose sections keep
          // changing would loop for ever.
          constexpr unsigned round_limit = 1000;
          unsigned rounds = 0;
          do
            {
              if (++rounds > round_limit)
                zelk_report ("%F%P: relaxation has not settled after %u rounds\n", round_limit);
              // Symbol values are brought up to date before each round, since the previous one may
              // have moved the sections they refer to.
              lang_assign_all (lang_assigning_phase_enum);
              lang_rewind_memory_regions ();
              again = false;
              lang_size_all_sections (&again, false);
            }
          while (again);
        }
      need_layout = true;
    }
  if (need_layout)
    {
      lang_assign_all (lang_assigning_phase_enum);
      lang_rewind_memory_regions ();
      lang_size_all_sections (nullptr, true);
    }
}

void
lang_strip_excluded_output_sections ()
{
  // A trial pass finds the sizes, and the rewinding then moves them to prior_size. That is why the
  // test below reads prior_size and not size, which is zero by then.
  if (zelk_run.expld.phase != lang_mark_phase_enum)
    {
      zelk_run.expld.phase = lang_mark_phase_enum;
      zelk_run.expld.dataseg.phase = exp_seg_none;
      lang_size_sections_once (nullptr, false);
      lang_rewind_memory_regions ();
    }
  oxel *out = zelk_run.link_info.output_file;
  // The output's sections are gathered once: asking the list itself for
  // every statement costs the square of the section count.
  std::unordered_set<const asection *> on_list;
  on_list.reserve (out->section_count);
  for (asection *s = out->sections; s != nullptr; s = s->next)
    on_list.insert (s);
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    {
      asection *o = os->oxel_section;
      if (os->constraint < 0 || o == nullptr || o == &oxel_abs_section)
        continue;
      if (o->prior_size != 0 || (o->flags & KEEP) != 0)
        continue;
      if (on_list.find (o) == on_list.end ())
        continue;
      bool needed = false;
      // An empty section still stays when a linker-created input belongs to it, or any input that
      // is not excluded if relocations are emitted. The input chain is followed only while
      // map_list_done is unset.
      for (asection *i = o->next_input; i != nullptr && !needed && !zelk_run.lang.map_list_done; i = i->next_input)
        needed = (i->flags & EXCLUDE) == 0 && ((i->flags & LINKER_CREATED) != 0 || zelk_run.link_extra.emitrelocations);
      if (needed)
        continue;
      o->flags |= EXCLUDE;
      oxel_section_list_remove (out, o);
      // Another statement for the same section then fails the lookup above, so the section is not
      // taken off the list twice.
      on_list.erase (o);
      // An ignored statement gets no room in later passes, and assignments to dot inside it make
      // no gap.
      if (!os->update_dot)
        os->ignored = 1;
    }
}

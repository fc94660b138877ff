// Output writing: the statement tree becomes each output section's list of
// link orders (copy this input section, write these bytes, make this
// relocation), output sections that would hold too many relocations or
// bytes are split, and the output format's final link writes the file.
#include <cctype>
#include <cstring>
#include <string>

#include "oxel-link.h"
#include "phases.h"
#include "ctor.h"
#include "script.h"
#include "zelk.h"

namespace
{
// Turns the statement tree into link orders on the output sections and has the output format write
// the file from them. visit_for_orders walks the tree and build_link_order makes the order for
// each statement that fills space, provided its section has contents or is loaded thread-local
// data. zelk_write_output fixes the sequence: old lists are cleared, orders are made, large
// sections are split, input sizes are checked, and only then does the final link run. Each step
// works on the lists the previous one left.
bool
wants_orders (const asection *out)
{
  return (out->flags & CONTENTS) != 0 || (out->flags & (LOAD | THREAD_LOCAL)) == (LOAD | THREAD_LOCAL);
}

// An order may only be attached to a section of the output file; one owned by another file aborts
// the link.
oxel_link_order *
new_order (asection *out)
{
  if (out->owner != zelk_run.link_info.output_file)
    ZELK_ABORT ();
  oxel_link_order *order = oxel_new_link_order (zelk_run.link_info.output_file, out);
  if (order == nullptr)
    zelk_report ("%F%P: oxel_new_link_order failed: %E\n");
  return order;
}

// What fill link orders point at: the library reads it through a pointer
// that is not const, so it is a (never written) global of this file rather
// than a constant.
oxel_byte zero_byte[1];

// Handles one statement and does not descend, so containers fall through to the default case and
// visit_for_orders takes care of their children.
void
build_link_order (lang_statement_union_type *s)
{
  oxel *out = zelk_run.link_info.output_file;
  switch (s->header.kind)
    {
    case lang_data_enum:
      {
        asection *o = s->data.output_section;
        if (o == nullptr || !wants_orders (o))
          return;
        oxel_link_order *order = new_order (o);
        // The order keeps only a pointer to these bytes, so they come from the output's arena and
        // not from the stack. Eight bytes hold the whole 64-bit value.
        auto *bytes = static_cast<oxel_byte *> (oxel_arena_zalloc (out, 8));
        if (bytes == nullptr)
          zelk_report ("%F%P: oxel_new_link_order failed: %E\n");
        uint64_t value = s->data.value;
        unsigned size = lang_data_size (s->data.type);
        // A format without its own byte order stores in the link's order.
        bool little = out->vector->data_byte_order == OXEL_ENDIAN_UNKNOWN ? !zelk_run.link_info.output_big_endian
                      : out->vector->data_byte_order == OXEL_ENDIAN_LITTLE;
        // The value 0x1234 with size 2 is stored as 34 12 in little-endian order and as 12 34 in
        // big-endian order.
        for (unsigned i = 0; i < size; i++)
          bytes[i] = (oxel_byte) (value >> (8 * (little ? i : size - 1 - i)));
        order->kind = LINK_ORDER_DATA;
        order->offset = s->data.output_offset;
        order->size = size;
        order->u.data.contents = bytes;
        order->u.data.size = size;
      }
      return;
    case lang_reloc_data_enum:
      {
        asection *o = s->reloc.output_section;
        if (o == nullptr || !wants_orders (o))
          return;
        oxel_link_order *order = new_order (o);
        auto *payload = static_cast<oxel_reloc_order_payload *> (oxel_arena_zalloc (out, sizeof (oxel_reloc_order_payload)));
        if (payload == nullptr)
          zelk_report ("%F%P: oxel_new_link_order failed: %E\n");
        payload->code = s->reloc.reloc;
        payload->addend = s->reloc.addend_value;
        order->offset = s->reloc.output_offset;
        order->size = s->reloc.howto != nullptr ? s->reloc.howto->field_size : 0;
        // Without a symbol name the relocation is against a section.
        if (s->reloc.name == nullptr)
          {
            order->kind = LINK_ORDER_SECTION_RELOC;
            asection *target = s->reloc.section;
            // A section of the output is used directly. An input section is replaced by the output
            // section that holds it, and its offset there goes into the addend: addend 4 against a
            // section placed at 0x100 becomes 0x104.
            if (target->owner == out)
              payload->target.section = target;
            else
              {
                payload->target.section = target->output_section;
                payload->addend += target->offset_in_output;
              }
          }
        else
          {
            order->kind = LINK_ORDER_SYMBOL_RELOC;
            payload->target.name = s->reloc.name;
          }
        order->u.reloc = payload;
      }
      return;
    case lang_placed_section_enum:
      {
        asection *i = s->placed.section;
        asection *o = i->output_section;
        // No order is made for an input section that was given no output section, is absolute,
        // supplies only symbols or is excluded.
        if (o == nullptr || o == &oxel_abs_section || i->info_kind == SEC_INFO_JUST_SYMBOLS
            || (i->flags & EXCLUDE) != 0 || !wants_orders (o))
          return;
        oxel_link_order *order = new_order (o);
        order->offset = i->offset_in_output;
        order->size = i->size;
        // An input section that is never loaded, unless it is debugging data, keeps its place and
        // size in the output but is filled with zeros instead of its contents.
        if ((i->flags & NEVER_LOAD) != 0 && (i->flags & DEBUGGING) == 0)
          {
            order->kind = LINK_ORDER_DATA;
            order->u.data.contents = zero_byte;
            order->u.data.size = 1;
          }
        else
          {
            order->kind = LINK_ORDER_INPUT_SECTION;
            order->u.input_section = i;
          }
      }
      return;
    case lang_gap_fill_enum:
      {
        asection *o = s->gap.output_section;
        // Empty gaps need no order.
        if (o == nullptr || s->gap.size == 0 || !wants_orders (o))
          return;
        oxel_link_order *order = new_order (o);
        order->kind = LINK_ORDER_DATA;
        order->offset = s->gap.output_offset;
        order->size = s->gap.size;
        fill_type *fill = s->gap.fill;
        // A missing or empty fill pattern means zeros. A real pattern below is used in place, not
        // copied, so it must last until the final link.
        if (fill == nullptr || fill->size == 0)
          {
            order->u.data.contents = zero_byte;
            order->u.data.size = 1;
          }
        else
          {
            order->u.data.contents = fill->data;
            order->u.data.size = fill->size;
          }
      }
      return;
    default:
      return;
    }
}

// Keeps the stabs string sections in one piece. The length test stops the prefix and the suffix
// from overlapping: ".stabstr", with eight characters, is the shortest name that matches.
bool
unsplittable (const char *name)
{
  size_t len = strlen (name);
  return (strncmp (name, ".stab", 5) == 0 && len >= 8 && strcmp (name + len - 3, "str") == 0)
         || strcmp (name, "$GDB_STRINGS$") == 0;
}

// Makes an empty output section with the flags, addresses and alignment of CURRENT. The caller
// then sets its size, final addresses and link orders. COUNT is passed by pointer so that
// numbering can carry on from one clone to the next.
asection *
clone_section (asection *current, const char *base, int *count)
{
  oxel *out = zelk_run.link_info.output_file;
  char *name = oxel_get_unique_section_name (out, base, count);
  asection *fresh = name != nullptr ? oxel_add_section_with_flags (out, name, current->flags) : nullptr;
  oxel_link_hash_entry *h
    = fresh != nullptr ? oxel_link_hash_lookup (zelk_run.link_info.link_table, name, true, true, false) : nullptr;
  if (h == nullptr)
    zelk_report ("%F%P: clone section failed: %E\n");
  // Defines a symbol with the new section's name at its start.
  h->kind = LINK_SYM_DEFINED;
  h->u.defined.section = fresh;
  h->u.defined.value = 0;
  fresh->vma = current->vma;
  fresh->user_set_vma = current->user_set_vma;
  fresh->lma = current->lma;
  fresh->offset_in_output = current->offset_in_output;
  fresh->align_log2 = current->align_log2;
  fresh->size = 0;
  fresh->output_section = fresh;
  oxel_copy_private_section_data (out, current, out, fresh);
  return fresh;
}

// Cuts an output section in two wherever the next link order would reach a limit on relocations,
// line numbers or bytes. A cut always falls between orders, so no input section is divided.
void
split_sections ()
{
  oxel *out = zelk_run.link_info.output_file;
  bool relocatable = zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE;
  // Clones join the output's section list during the walk, so the last original section is noted
  // first and the walk stops there.
  asection *last_original = out->last_section;
  for (asection *original = out->sections; original != nullptr; original = original->next)
    {
      if (unsplittable (original->name) || original->first_link_order == nullptr)
        {
          // This check is needed here as well as at the end of the loop, since the continue would
          // otherwise carry the walk past the last original.
          if (original == last_original)
            break;
          continue;
        }
      // The base name: the name without a trailing run of digits (and the
      // '.' before them).
      std::string base (original->name);
      size_t end = base.size ();
      // ".text.12" becomes ".text" and "data1" becomes "data".
      while (end > 0 && isdigit ((unsigned char) base[end - 1]))
        end--;
      if (end < base.size ())
        {
          if (end > 0 && base[end - 1] == '.')
            end--;
          base.resize (end);
        }
      if (out->vector->flavour == OXEL_FLAVOUR_COFF || out->vector->flavour == OXEL_FLAVOUR_XCOFF)
        {
          if (strncmp (original->name, ".stab", 5) == 0 || strcmp (original->name, "$GDB_SYMBOLS$") == 0)
            zelk_report ("%F%P: cannot create split section name for %s\n", original->name);
          // A COFF section header has room for eight name characters, so five leave three for the
          // suffix.
          if (base.size () > 5)
            base.resize (5);
        }
      int count = 1;
      asection *current = original;
      unsigned long relocs = 0, lines = 0;
      oxel_size_type bytes = 0;
      oxel_vma moved_offset = 0;
      oxel_link_order *previous = nullptr;
      for (oxel_link_order *order = current->first_link_order; order != nullptr;)
        {
          unsigned long r = 0, l = 0;
          oxel_size_type sz = 0;
          if (order->kind == LINK_ORDER_INPUT_SECTION)
            {
              asection *i = order->u.input_section;
              if (zelk_run.link_info.strip_mode == 0 || zelk_run.link_info.strip_mode == 2)
                l = i->lineno_count;
              // Input relocations count only for relocatable output, where they are carried over
              // into the file.
              if (relocatable)
                r = i->relocation_count;
              sz = i->size;
            }
          else if (relocatable && (order->kind == LINK_ORDER_SECTION_RELOC || order->kind == LINK_ORDER_SYMBOL_RELOC))
            r = 1;
          // Reaching a limit is enough: with a relocation limit of 100, orders with 60 and 40 are
          // separated. The test on previous leaves at least one order in the original section, so
          // a single order above the limit stays whole.
          if (previous != nullptr
              && (relocs + r >= zelk_run.config.split_by_reloc || lines + l >= zelk_run.config.split_by_reloc
                  || bytes + sz >= zelk_run.config.split_by_file))
            {
              asection *fresh = clone_section (current, base.c_str (), &count);
              // The offset of the first moved order, counted from the start of the current piece,
              // is also the size that piece keeps.
              oxel_vma offset = order->offset;
              previous->next = nullptr;
              fresh->first_link_order = order;
              // The old end of the list has to be handed over before the next line replaces it.
              fresh->last_link_order = current->last_link_order;
              current->last_link_order = previous;
              fresh->size = current->size - offset;
              current->size = offset;
              // Offsets restart at zero in each piece, so the distance from the original is summed
              // up. A section of size 0x300 cut at 0x100, and then at 0x80 within the new piece,
              // gives sizes 0x100, 0x80 and 0x180, the last one starting 0x180 past the original.
              moved_offset += offset;
              fresh->vma = original->vma + moved_offset;
              fresh->lma = original->lma + moved_offset;
              // All remaining orders move to the new piece, and their input sections must follow,
              // or their recorded output addresses would still refer to the old one. A later cut
              // shifts the rest again.
              for (oxel_link_order *m = order; m != nullptr; m = m->next)
                {
                  m->offset -= offset;
                  if (m->kind == LINK_ORDER_INPUT_SECTION)
                    {
                      m->u.input_section->output_section = fresh;
                      m->u.input_section->offset_in_output = m->offset;
                    }
                }
              current = fresh;
              // The new piece starts from zero; the order that caused the cut is added just below.
              relocs = lines = 0;
              bytes = 0;
            }
          relocs += r;
          lines += l;
          bytes += sz;
          previous = order;
          order = order->next;
        }
      if (original == last_original)
        break;
    }
}

// Stops the link at an input section whose contents lie past the end of
// its file (a damaged size): they cannot be copied, and the layout made
// for them could ask for terabytes of output.
void
check_input_contents ()
{
  for (asection *out = zelk_run.link_info.output_file->sections; out != nullptr; out = out->next)
    for (oxel_link_order *order = out->first_link_order; order != nullptr; order = order->next)
      if (order->kind == LINK_ORDER_INPUT_SECTION)
        {
          asection *in = order->u.input_section;
          // An output section without contents copies nothing from its inputs, so their sizes are
          // not checked against the file.
          if ((out->flags & CONTENTS) != 0 && _oxel_section_size_implausible (in->owner, in))
            zelk_report ("%F%P: %pB(%pA): section extends past end of file\n", in->owner, in);
        }
}

// Makes the orders in tree order: the statement itself first, then its children.
void
visit_for_orders (lang_statement_union_type *s)
{
  for (; s != nullptr; s = s->header.next)
    {
      build_link_order (s);
      switch (s->header.kind)
        {
        case lang_output_section_enum:
          // Sections with a negative constraint are not part of the output, so their children get
          // no orders.
          if (s->output_section.constraint >= 0)
            visit_for_orders (s->output_section.children.head);
          break;
        case lang_library_group_enum:
          visit_for_orders (s->group.children.head);
          break;
        case lang_ctor_table_enum:
          visit_for_orders (zelk_run.lang.constructor_list.head);
          break;
        case lang_section_pattern_enum:
          visit_for_orders (s->pattern.children.head);
          break;
        default:
          break;
        }
    }
}
}

// Empties the link order lists that an earlier phase used for its own purposes. The flag makes
// this happen only once, because a later call would wipe out the orders made for the output.
void
lang_forget_section_maps ()
{
  if (zelk_run.lang.map_list_done)
    return;
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    if (os->constraint >= 0 && os->oxel_section != nullptr && os->oxel_section != &oxel_abs_section)
      {
        os->oxel_section->first_link_order = nullptr;
        os->oxel_section->last_link_order = nullptr;
      }
  zelk_run.lang.map_list_done = true;
}

void
zelk_write_output ()
{
  // Clears any old error, so that the check after the final link can tell a failure with a
  // recorded reason from one without.
  oxel_set_error (OXEL_ERROR_NONE);
  lang_forget_section_maps ();
  // The lists must be empty by now, or the new orders would be mixed with those left from before.
  visit_for_orders (zelk_run.lang.statement_list.head);
  // Both limits at their largest value mean that no splitting was asked for.
  if (zelk_run.config.split_by_reloc != ~0ul || zelk_run.config.split_by_file != ~(oxel_size_type) 0)
    split_sections ();
  check_input_contents ();
  // An ELF executable or shared library needs program headers. The ELF
  // emulations map sections to segments while sizing; when the emulation
  // in use made no map, the format's own map of the laid-out sections is
  // taken (it keeps a map that PHDRS recorded and only filters it).
  oxel *out = zelk_run.link_info.output_file;
  // The map is built by the last operand, so it runs only when all the tests before it hold. A map
  // that already exists is left alone.
  if (out->vector->flavour == OXEL_FLAVOUR_ELF && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE
      && (out->flags & (EXEC_P | DYNAMIC)) != 0 && oxel_elf_object_data (out)->output != nullptr
      && oxel_elf_object_data (out)->output->segment_map == nullptr
      && !_oxel_elf_build_segment_map (out, &zelk_run.link_info, nullptr))
    zelk_report ("%F%P: map sections to segments failed: %E\n");
  // The writes find the room taken so far; no more is taken under them.
  zelk_output_room_writes_start ();
  if (!oxel_final_link (zelk_run.link_info.output_file, &zelk_run.link_info))
    {
      if (oxel_last_error () != OXEL_ERROR_NONE)
        zelk_report ("%F%P: final link failed: %E\n");
      zelk_report ("%F%P: final link failed\n");
    }
}

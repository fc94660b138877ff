// Fixups: what must be patched into frag bytes once values are known. After
// relaxation the writer rebases fixups against local symbols onto section
// symbols, resolves what it can through the target and leaves the rest as
// relocations.
#include <cinttypes>
#include <cstring>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"

namespace
{
// A symbol in one of these four pseudo sections has no address inside a real section, so
// fixups_resolve_section may fold a difference of two symbols only when this returns true for the
// section they share.
bool
is_normal_section (segT section)
{
  return section != tessa_run.layout.absolute_section && section != tessa_run.layout.undefined_section && section != tessa_run.layout.reg_section
         && section != tessa_run.layout.expr_section;
}

// Relocation codes through which a same-section difference can become
// pc-relative.
bool
can_become_pcrel (oxel_reloc_code_real_type code)
{
  switch (code)
    {
    case OXEL_RELOC_64:
    case OXEL_RELOC_32:
    case OXEL_RELOC_16:
    case OXEL_RELOC_HI16:
    case OXEL_RELOC_HI16_S:
    case OXEL_RELOC_LO16:
    case OXEL_RELOC_PPC_16DX_HA:
    case OXEL_RELOC_PPC64_HIGHER:
    case OXEL_RELOC_PPC64_HIGHER_S:
    case OXEL_RELOC_PPC64_HIGHEST:
    case OXEL_RELOC_PPC64_HIGHEST_S:
    case OXEL_RELOC_PPC64_ADDR16_HIGH:
    case OXEL_RELOC_PPC64_ADDR16_HIGHA:
    case OXEL_RELOC_PPC64_D34:
    case OXEL_RELOC_PPC64_ADDR16_HIGHER34:
    case OXEL_RELOC_PPC64_ADDR16_HIGHERA34:
    case OXEL_RELOC_PPC64_ADDR16_HIGHEST34:
    case OXEL_RELOC_PPC64_ADDR16_HIGHESTA34:
    case OXEL_RELOC_PPC64_D28:
      return true;
    // With any other code fixups_resolve_section cannot trade the subtracted symbol for a
    // pc-relative form and reports the difference as unresolved.
    default:
      return false;
    }
}

// Hands out the addresses of the head and tail pointers, not their values, so that
// fix_new_internal can update whichever list applies in place. Once frags_chained is set, new
// fixups must go straight onto the section's own list: adjust_reloc_syms and
// fixups_resolve_section walk only that one.
fixS **
list_head (fixS ***tail)
{
  if (tessa_run.layout.frags_chained)
    {
      segment_info_type *info = seg_info (tessa_run.layout.now_seg);
      *tail = &info->last_fixup;
      return &info->first_fixup;
    }
  *tail = &tessa_run.layout.frchain_now->last_fixup;
  return &tessa_run.layout.frchain_now->first_fixup;
}

// Values up to 1000 print in decimal and larger ones in hex; a negative value, seen here as a huge
// unsigned number, therefore prints in hex. The place is the frag's address plus the offset in it,
// so it means something only after frag addresses are set.
void
report_overflow (const fixS *fixup, valueT value)
{
  char value_text[40];
  if (value <= 1000)
    snprintf (value_text, sizeof value_text, "%ld", static_cast<long> (value));
  else
    oxel_vma_hex_sprint (tessa_run.program.tessa_output, value_text, value);
  char place[40];
  oxel_vma_hex_sprint (tessa_run.program.tessa_output, place, fixup->fx_frag->address + fixup->fx_where);
  tessa_error_at (fixup->fx_file, fixup->fx_line,
                  fixup->fx_size == 1 ? "value of %s too large for field of %d byte at %s"
                                      : "value of %s too large for field of %d bytes at %s",
                  value_text, fixup->fx_size, place);
}
}

unsigned long
fixup_count ()
{
  return tessa_run.layout.fixups_made;
}

fixS *
fix_new_internal (fragS *frag, addressT where, unsigned size, symbolS *add_symbol, symbolS *sub_symbol,
                  offsetT offset, bool pcrel, oxel_reloc_code_real_type reloc, bool at_start)
{
  ++tessa_run.layout.fixups_made;
  // The record must start zeroed: the append path below never writes fx_next of the new fixup, and
  // flags such as fx_done, fx_signed and fx_no_overflow are not set here either.
  auto *fixup = static_cast<fixS *> (notes_calloc (1, sizeof (fixS)));
  fixup->fx_frag = frag;
  fixup->fx_where = where;
  // fx_size is stored in eight bits, so the check has to come before the cast; a size of 256 would
  // otherwise be kept as 0.
  if (size >= 256)
    {
      tessa_error ("field fx_size too small to hold %lu", static_cast<unsigned long> (size));
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
  fixup->fx_size = static_cast<uint8_t> (size);
  fixup->fx_add_symbol = add_symbol;
  fixup->fx_sub_symbol = sub_symbol;
  fixup->fx_offset = offset;
  // The frag and value of dot are captured now because dot moves on. fixups_resolve_section adds
  // them up later when it turns a subtracted symbol into a pc-relative fixup.
  symbol_get_frag_and_value (&tessa_run.symbol_chain.dot_symbol, &fixup->fx_dot_frag, &fixup->fx_dot_value);
  fixup->fx_pcrel = pcrel;
  fixup->fx_reloc = reloc;
  fixup->fx_dialect = tessa_run.ppc_options.ppc_dialect;
  fixup->fx_file = tessa_source_position (&fixup->fx_line);

  fixS **tail;
  fixS **head = list_head (&tail);
  if (at_start)
    {
      fixup->fx_next = *head;
      *head = fixup;
      // When prepending, the tail changes only if the list was empty; otherwise the last fixup
      // stays the last.
      if (*tail == nullptr)
        *tail = fixup;
    }
  else
    {
      if (*tail != nullptr)
        (*tail)->fx_next = fixup;
      else
        *head = fixup;
      *tail = fixup;
    }
  return fixup;
}

fixS *
fixup_create (fragS *frag, addressT where, unsigned size, symbolS *add_symbol, offsetT offset, bool pcrel,
              oxel_reloc_code_real_type reloc)
{
  return fix_new_internal (frag, where, size, add_symbol, nullptr, offset, pcrel, reloc, false);
}

// Always describes offset 0 of FRAG and goes to the front of the list, ahead of the fixups already
// recorded there.
fixS *
fixup_create_at_start (fragS *frag, unsigned size, symbolS *add_symbol, offsetT offset, bool pcrel,
                       oxel_reloc_code_real_type reloc)
{
  return fix_new_internal (frag, 0, size, add_symbol, nullptr, offset, pcrel, reloc, true);
}

// Splits the expression into the add symbol, subtract symbol and offset of a fixup. For example a
// - b + 4 gives add a, sub b, offset 4, while -b + 4 gives no add symbol, sub b, offset 4.
fixS *
fixup_from_expression (fragS *frag, addressT where, unsigned size, expressionS *e, bool pcrel,
                       oxel_reloc_code_real_type reloc)
{
  symbolS *add = nullptr;
  symbolS *sub = nullptr;
  offsetT offset = 0;
  switch (e->op)
    {
    case operatorT::absent:
      break;
    case operatorT::register_:
      // After the error a fixup with no symbols and offset 0 is still made, so the caller gets a
      // valid record back.
      tessa_error ("register value used as expression");
      break;
    case operatorT::constant:
      offset = e->addend;
      break;
    case operatorT::symbol:
      add = e->left_symbol;
      offset = e->addend;
      break;
    case operatorT::symbol_rva:
      add = e->left_symbol;
      offset = e->addend;
      // The operator overrides the relocation code the caller passed.
      reloc = OXEL_RELOC_RVA;
      break;
    case operatorT::uminus:
      sub = e->left_symbol;
      offset = e->addend;
      break;
    case operatorT::subtract:
      add = e->left_symbol;
      sub = e->right_symbol;
      offset = e->addend;
      break;
    default:
      // Anything more complex is wrapped whole in an expression symbol. The offset stays 0 because
      // the addend is already part of the wrapped expression and would otherwise count twice.
      add = symbol_for_expression (e);
      break;
    }
  return fix_new_internal (frag, where, size, add, sub, offset, pcrel, reloc, false);
}

// The two vtable codes force a relocation whatever their symbols are. Apart from them, a fixup
// without an add symbol never does, and the rest is up to the symbol, with the second argument
// true only when nothing is subtracted.
bool
fixup_default_force_reloc (const fixS *fixup)
{
  if (fixup->fx_reloc == OXEL_RELOC_VTABLE_INHERIT || fixup->fx_reloc == OXEL_RELOC_VTABLE_ENTRY)
    return true;
  if (fixup->fx_add_symbol == nullptr)
    return false;
  return symbol_forces_reloc (fixup->fx_add_symbol, fixup->fx_sub_symbol == nullptr);
}

// FIXUP must have a subtract symbol, since its name is fetched without a test; a missing add
// symbol is shown as 0.
void
report_unresolved_difference (const fixS *fixup)
{
  tessa_error_at (fixup->fx_file, fixup->fx_line, "can't resolve %s - %s",
                  fixup->fx_add_symbol != nullptr ? symbol_name_of (fixup->fx_add_symbol) : "0",
                  symbol_name_of (fixup->fx_sub_symbol));
}

// Rebases each fixup from its symbol to the section symbol by moving the symbol's value into the
// offset. Every continue below is a case where the fixup must keep the symbol it has. It has to
// run before fixups_resolve_section, which reads the symbols and offsets left here.
void
adjust_reloc_syms (oxel *, asection *section, void *)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return;
  for (fixS *fixup = info->first_fixup; fixup != nullptr; fixup = fixup->fx_next)
    {
      if (fixup->fx_done || fixup->fx_add_symbol == nullptr)
        continue;
      symbolS *symbol = fixup->fx_add_symbol;
      // Both symbols are resolved first because the value and section read below are only final
      // after that.
      resolve_symbol_value (symbol);
      if (fixup->fx_sub_symbol != nullptr)
        resolve_symbol_value (fixup->fx_sub_symbol);

      // Equates kept for relocations and weak-reference aliases stand for
      // the symbol of their value.
      for (int depth = 0;
           (symbol_is_equated_for_reloc (symbol) || symbol_is_weakref_alias (symbol)) && depth < SYMBOL_CHAIN_LIMIT;
           ++depth)
        {
          // Each step adds the addend of the equate it passes: with a = b + 4 and b = c + 8, both
          // of this sort, a fixup on a ends up on c with 12 added. The depth limit ends a loop
          // among equates, and the self-reference test ends the shortest one at once.
          expressionS *value = symbol_value_expr (symbol);
          symbolS *next = value->left_symbol;
          if (next == nullptr || next == symbol)
            break;
          fixup->fx_offset += value->addend;
          fixup->fx_add_symbol = symbol = next;
        }

      // A symbol inside an MRI common block is replaced by the common symbol it is measured from,
      // with its value there moved into the offset.
      if ((symbol->flags & SF_IN_MRI_COMMON) != 0)
        {
          fixup->fx_offset += static_cast<offsetT> (symbol_value_of (symbol));
          fixup->fx_add_symbol = symbol_value_expr (symbol)->left_symbol;
          continue;
        }
      if (symbol_forces_reloc (symbol, true) || !ppc_fix_adjustable (fixup))
        continue;
      if (symbol_is_section_symbol (symbol))
        {
          symbol_note_reloc_use (symbol);
          continue;
        }
      segT symbol_section = symbol_section_of (symbol);
      TESSA_ASSERT (symbol_section != nullptr);
      // Absolute symbols are left alone here; fixups_resolve_section folds their values into the
      // number directly.
      if (symbol_section == tessa_run.layout.absolute_section || symbol_section == tessa_run.layout.reg_section)
        continue;
      // The linker may drop this copy of a link-once section in favour of another, so a reference
      // from outside must go on naming the symbol rather than a place in this copy. The name
      // prefix also catches such sections that lack the flag.
      if (symbol_section != section && !symbol_is_local (symbol)
          && ((symbol_section->flags & LINK_ONCE) != 0 || strncmp (symbol_section->name, ".gnu.linkonce", 13) == 0))
        continue;
      // The linker moves the entries of a mergeable section one by one. Symbol value plus a
      // nonzero offset could fall into a different entry, and the linker would then follow the
      // wrong one.
      if ((symbol_section->flags & MERGE) != 0 && (fixup->fx_offset != 0 || fixup->fx_sub_symbol != nullptr))
        continue;
      if ((symbol_section->flags & THREAD_LOCAL) != 0)
        continue;
      // A symbol at 0x20 in its section with offset 4 becomes the section symbol with offset 0x24.
      fixup->fx_offset += static_cast<offsetT> (symbol_value_of (symbol));
      fixup->fx_add_symbol = section_symbol (symbol_section);
    }
}

// Folds what is known into each fixup, lets the target patch the bytes and prepares the rest as
// relocations. Two numbers run side by side: value is what md_apply_fix receives, and fx_offset is
// the addend kept in the fixup.
void
fixups_resolve_section (oxel *, asection *section, void *)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return;
  if (info->first_fixup != nullptr && tessa_run.layout.absolute_section_symbol == nullptr)
    tessa_run.layout.absolute_section_symbol = section_symbol (tessa_run.layout.absolute_section);

  for (fixS *fixup = info->first_fixup; fixup != nullptr; fixup = fixup->fx_next)
    {
      valueT value = static_cast<valueT> (fixup->fx_offset);
      // Taken before either symbol can be cleared below; a missing add symbol counts as absolute.
      segT add_section
        = fixup->fx_add_symbol != nullptr ? symbol_section_of (fixup->fx_add_symbol) : tessa_run.layout.absolute_section;

      if (fixup->fx_sub_symbol != nullptr)
        {
          resolve_symbol_value (fixup->fx_sub_symbol);
          segT sub_section = symbol_section_of (fixup->fx_sub_symbol);
          if (fixup->fx_add_symbol != nullptr && sub_section == add_section
              && !symbol_forces_reloc (fixup->fx_add_symbol, false)
              && !symbol_forces_reloc (fixup->fx_sub_symbol, false) && is_normal_section (add_section))
            {
              // Both ends lie in one section, so the difference is a plain number: offset 2 with
              // symbols at 0x30 and 0x10 gives 0x22, and neither symbol is needed further.
              value += symbol_value_for_output (fixup->fx_add_symbol, fixup->fx_file, fixup->fx_line);
              value -= symbol_value_for_output (fixup->fx_sub_symbol, fixup->fx_file, fixup->fx_line);
              fixup->fx_offset = static_cast<offsetT> (value);
              fixup->fx_add_symbol = fixup->fx_sub_symbol = nullptr;
            }
          else if (sub_section == tessa_run.layout.absolute_section && !symbol_forces_reloc (fixup->fx_sub_symbol, false))
            {
              value -= symbol_value_for_output (fixup->fx_sub_symbol, fixup->fx_file, fixup->fx_line);
              fixup->fx_offset = static_cast<offsetT> (value);
              fixup->fx_sub_symbol = nullptr;
            }
          else if (sub_section == section && !symbol_forces_reloc (fixup->fx_sub_symbol, false)
                   && can_become_pcrel (fixup->fx_reloc))
            {
              value -= symbol_value_for_output (fixup->fx_sub_symbol, fixup->fx_file, fixup->fx_line);
              // The kept addend is measured from dot as it stood when the fixup was made.
              fixup->fx_offset = static_cast<offsetT> (value + fixup->fx_dot_value + fixup->fx_dot_frag->address);
              // The fx_pcrel flag set below makes a later step subtract this same base, so it is
              // added here to cancel out. A fixup that was pc-relative from the start must still
              // have it subtracted once.
              if (!fixup->fx_pcrel)
                value += ppc_pcrel_base (fixup, section);
              fixup->fx_sub_symbol = nullptr;
              fixup->fx_pcrel = 1;
            }
          else
            report_unresolved_difference (fixup);
        }

      if (fixup->fx_add_symbol != nullptr)
        {
          if (add_section == section && !symbol_forces_reloc (fixup->fx_add_symbol, false) && fixup->fx_pcrel
              && !ppc_force_relocation (fixup))
            {
              // Target and place share a section, so their distance is final: a symbol at 0x40
              // with base 0x30 and offset 0 gives 0x10. Clearing fx_pcrel keeps the base from
              // being subtracted a second time below.
              value += symbol_value_for_output (fixup->fx_add_symbol, fixup->fx_file, fixup->fx_line);
              fixup->fx_offset = static_cast<offsetT> (value);
              value -= ppc_pcrel_base (fixup, section);
              fixup->fx_add_symbol = nullptr;
              fixup->fx_pcrel = 0;
            }
          else if (add_section == tessa_run.layout.absolute_section && !symbol_forces_reloc (fixup->fx_add_symbol, false)
                   && !ppc_force_relocation (fixup))
            {
              // Only the symbol is folded here. A pc-relative fixup keeps its flag, because the
              // distance from this section to an absolute address depends on where the section
              // ends up.
              value += symbol_value_for_output (fixup->fx_add_symbol, fixup->fx_file, fixup->fx_line);
              fixup->fx_offset = static_cast<offsetT> (value);
              fixup->fx_add_symbol = nullptr;
            }
        }

      if (fixup->fx_pcrel)
        {
          value -= ppc_pcrel_base (fixup, section);
          // A pc-relative fixup with no symbol still needs a relocation, so it gets the absolute
          // section symbol before the target sees it.
          if (!fixup->fx_done && fixup->fx_add_symbol == nullptr)
            fixup->fx_add_symbol = tessa_run.layout.absolute_section_symbol;
        }

      if (!fixup->fx_done)
        md_apply_fix (fixup, &value, section);

      // fx_done is tested again because md_apply_fix may have finished the fixup; whatever is left
      // must carry a symbol for its relocation.
      if (!fixup->fx_done)
        {
          if (fixup->fx_add_symbol == nullptr)
            fixup->fx_add_symbol = tessa_run.layout.absolute_section_symbol;
          symbol_note_reloc_use (fixup->fx_add_symbol);
          if (fixup->fx_sub_symbol != nullptr)
            symbol_note_reloc_use (fixup->fx_sub_symbol);
        }

      // Size 8 is left out because any value fits and an unsigned shift by 64 would be undefined;
      // size 0 has no field to check.
      if (!fixup->fx_no_overflow && fixup->fx_size >= 1 && fixup->fx_size < 8)
        {
          valueT mask = ~valueT (0) << (8 * fixup->fx_size - (fixup->fx_signed ? 1 : 0));
          // For one byte, a signed field takes -128 to 127. An unsigned one takes -255 to 255,
          // since it passes when either the value or its negation has no bits above the field.
          bool fits = (value & mask) == 0 || (fixup->fx_signed ? (value & mask) == mask : (-value & mask) == 0);
          if (!fits)
            report_overflow (fixup, value);
        }
    }
}

void
fixup_debug_print (const fixS *fixup)
{
  fprintf (stderr, "fix %p %s:%d", static_cast<const void *> (fixup), fixup->fx_file, fixup->fx_line);
  if (fixup->fx_pcrel)
    fputs (" pcrel", stderr);
  if (fixup->fx_pcrel_adjust != 0)
    fprintf (stderr, " pcrel_adjust=%d", fixup->fx_pcrel_adjust);
  if (fixup->fx_tcbit)
    fputs (" tcbit", stderr);
  if (fixup->fx_done)
    fputs (" done", stderr);
  fprintf (stderr, "\n    size=%d frag=%p", fixup->fx_size, static_cast<const void *> (fixup->fx_frag));
  fprintf (stderr, " where=%ld offset=%lx addnumber=%lx", static_cast<long> (fixup->fx_where),
           static_cast<unsigned long> (fixup->fx_offset), static_cast<unsigned long> (fixup->fx_addnumber));
  // The label may be null for a code without a name, so the number is printed beside it.
  const char *label = oxel_reloc_code_label (fixup->fx_reloc);
  fprintf (stderr, "\n    %s (%d)", label != nullptr ? label : "?", static_cast<int> (fixup->fx_reloc));
  if (fixup->fx_add_symbol != nullptr)
    fprintf (stderr, "\n   +<%s>", symbol_name_of (fixup->fx_add_symbol));
  if (fixup->fx_sub_symbol != nullptr)
    fprintf (stderr, "\n   -<%s>", symbol_name_of (fixup->fx_sub_symbol));
  fputc ('\n', stderr);
}

void
fixups_statistics (FILE *stream)
{
  fprintf (stream, "fixups: %lu\n", tessa_run.layout.fixups_made);
}

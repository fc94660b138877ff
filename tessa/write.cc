// Laying out and writing the object: every subsection is closed, each
// section's subsections are joined into one frag chain, relaxation sizes the
// variable frags until nothing moves, the frags become plain fill frags, the
// fixups are resolved or become relocations, and the symbol table, the
// relocations and the contents go to the object-file library, which writes
// the file when the driver closes it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{
// Real input settles in a handful of passes; hostile input (sizes that
// depend on each other) must not keep the assembler busy for ever.
constexpr unsigned long RELAX_PASS_LIMIT = 1000;

// Ends the run when sizes refuse to settle. It is reached from two places: the passes inside one
// section (section_relax) and the passes over the whole program (relax_all_sections).
[[noreturn]] void
relax_loop_fatal (segT section)
{
  tessa_fatal_error ("Infinite loop encountered whilst attempting to compute the addresses of symbols in section %s",
                     section->name);
}

// Called from the default branches of the switches over frag kinds, so a kind added without
// handling in section_relax or cvt_frag_to_fill stops the run instead of getting a wrong size.
[[noreturn]] void
unexpected_kind (const fragS *frag)
{
  tessa_fatal_error ("Case value %ld unexpected at line %d of file \"%s\"\n", static_cast<long> (frag->kind),
                     __LINE__, __FILE__);
}

// The distance from ADDRESS up to the frag's alignment (0 beyond its
// maximum skip).
offsetT
alignment_gap (addressT address, const fragS *frag)
{
  // var_offset holds the alignment as a power of two. With address 10 and var_offset 3, step is 8,
  // the sum rounds down to 16 and the gap is 6.
  addressT step = addressT (1) << frag->var_offset;
  offsetT pad = static_cast<offsetT> (((address + step - 1) & ~(step - 1)) - address);
  // A subkind of 0 means there is no limit. Beyond the limit the alignment is dropped as a whole,
  // not cut short: a gap of 6 with a maximum of 4 gives 0.
  if (frag->subkind != 0 && pad > static_cast<offsetT> (frag->subkind))
    pad = 0;
  return pad;
}

// The padding actually written: whole copies of the pattern only, so that
// addresses after the frag agree with its contents. A gap that is no
// multiple of the pattern is reported once the addresses are final.
offsetT
alignment_pad (addressT address, const fragS *frag)
{
  offsetT pad = alignment_gap (address, frag);
  // A gap of 6 with a 4-byte pattern gives 4 bytes, one whole copy. cvt_frag_to_fill later reports
  // the 2 that are left over.
  if (frag->var_size > 1)
    pad -= pad % frag->var_size;
  return pad;
}

}

// Bytes of the LEB128 encoding of VALUE.
int
leb128_length (valueT value, bool is_signed)
{
  // The count must match what leb128_encode emits for the same value, because section_relax
  // reserves space from this length and the bytes are written only after the addresses are fixed.
  int n = 0;
  if (is_signed)
    {
      // The signed form ends once the remaining bits merely repeat the sign shown by bit 0x40 of
      // the last byte. The value 64 leaves 0 but has that bit set, so it takes 2 bytes; -64 leaves
      // -1 with the bit set and takes 1.
      offsetT v = static_cast<offsetT> (value);
      for (;;)
        {
          ++n;
          unsigned byte = static_cast<unsigned> (v & 0x7f);
          // Relies on the right shift of a negative value copying the sign; otherwise v would not
          // reach -1 and the test below would fail for negative numbers.
          v >>= 7;
          if ((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0))
            return n;
        }
    }
  // The body runs before the test so that zero still takes one byte. 127 takes one byte and 128
  // takes two.
  do
    {
      ++n;
      value >>= 7;
    }
  while (value != 0);
  return n;
}

// Writes the encoding at OUT and returns its length. There is no bound check, so the caller must
// provide at least leb128_length bytes for the same value and signedness.
int
leb128_encode (char *out, valueT value, bool is_signed)
{
  int n = 0;
  if (is_signed)
    {
      offsetT v = static_cast<offsetT> (value);
      for (;;)
        {
          unsigned byte = static_cast<unsigned> (v & 0x7f);
          v >>= 7;
          // The same ending test as in leb128_length, inverted. The two must be changed together,
          // or the written bytes will no longer fit the size the layout gave them.
          bool more = !((v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0));
          out[n++] = static_cast<char> (byte | (more ? 0x80 : 0));
          if (!more)
            return n;
        }
    }
  do
    {
      unsigned byte = static_cast<unsigned> (value & 0x7f);
      value >>= 7;
      // The value has already been shifted, so a nonzero rest means another byte follows and bit
      // 0x80 is set. Unsigned 300 becomes 0xac 0x02.
      out[n++] = static_cast<char> (byte | (value != 0 ? 0x80 : 0));
    }
  while (value != 0);
  return n;
}

// Ends each subsection with an alignment and an empty frag. It has to run before the subsections
// are joined, since the alignment pads every subsection separately.
void
section_finish_subsections (segT section)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return;
  for (frchain *chain = info->first_chain; chain != nullptr; chain = chain->next)
    {
      // Once an error has been reported, size_seg stops rounding section sizes. The flag belongs
      // to the whole run and is not cleared here, so it also holds for the sections that follow.
      if (tessa_error_count () != 0)
        tessa_run.writing.no_section_padding = true;
      subseg_enter (section, chain->subsection);
      // Mergeable and string sections are aligned to the lowest set bit of their entry size, so 4
      // gives power 2 and 12 also gives power 2. The test for zero is needed because __builtin_ctz
      // has no defined result for it.
      int power = 0;
      if ((section->flags & (MERGE | STRINGS)) != 0 && section->entry_size != 0)
        power = __builtin_ctz (section->entry_size);
      if (section_is_code (section))
        frag_align_code_fill (power, 0);
      else
        frag_align_fill (power, 0, 0);
      frag_close_to_fill (tessa_run.layout.frag_now);
      // The last frag is left with no fixed bytes. size_seg takes the section's size from the end
      // of that frag and puts padding into the one before it.
      tessa_run.layout.frag_now->fixed_size = 0;
    }
}

// Links the subsections' frags, and likewise their fixups, into one list in chain order and
// returns the last frag. FIRST must not be null. The caller stores the result as the first chain's
// last_frag, and from then on the first chain stands for the whole section.
fragS *
chain_frchains_together_1 (segT section, frchain *first)
{
  segment_info_type *info = seg_info (section);
  fragS *previous_last = nullptr;
  for (frchain *chain = first; chain != nullptr; chain = chain->next)
    {
      TESSA_ASSERT (chain->last_frag->kind != fk_dummy);
      if (previous_last != nullptr)
        previous_last->next = chain->first_frag;
      previous_last = chain->last_frag;
      // A subsection without fixups is passed over, so the section's list has no gaps and
      // last_fixup stays at the real end.
      if (chain->first_fixup != nullptr)
        {
          if (info->last_fixup != nullptr)
            info->last_fixup->fx_next = chain->first_fixup;
          else
            info->first_fixup = chain->first_fixup;
          info->last_fixup = chain->last_fixup;
        }
    }
  // The joined list must end in null, because the later walks over a section's frags stop on that
  // alone.
  previous_last->next = nullptr;
  return previous_last;
}

// Gives the section's frags their addresses in two stages: a first guess, then repeated passes
// that push later frags along until no size changes. Returns true when an address differs from the
// one left by the previous call, or when a doubtful size needs another look. PASS counts the
// rounds of relax_all_sections and decides when a bad .org or .space stops being tolerated.
bool
section_relax (fragS *first, segT section, int pass)
{
  subseg_note_current (section, 0);

  // First pass: addresses from the fixed parts and first guesses.
  addressT address = 0;
  // Two frags with the same region number have no alignment or .org between them. The frag that
  // ends a region still carries the old number, because the increment comes after the assignment.
  unsigned region = 0;
  unsigned long count = 0;
  for (fragS *f = first; f != nullptr; f = f->next, ++count)
    {
      f->region = static_cast<uint16_t> (region);
      f->relax_marker = 0;
      f->address = address;
      address += static_cast<addressT> (f->fixed_size);
      switch (f->kind)
        {
        case fk_fill:
          // For a fill frag var_offset is the number of copies and var_size the length of the
          // pattern: 5 copies of 4 bytes add 20.
          address += static_cast<addressT> (f->var_offset * f->var_size);
          break;
        case fk_align:
        case fk_align_code:
        case fk_align_test:
          {
            address += static_cast<addressT> (alignment_pad (address, f));
            ++region;
          }
          break;
        case fk_org:
          ++region;
          break;
        // No room is given yet: the size depends on a symbol, and the loop below grows the frag
        // from nothing. The same holds for .org above.
        case fk_space:
        case fk_space_nop:
          break;
        case fk_machine:
          resolve_symbol_value (f->var_symbol);
          address += static_cast<addressT> (md_estimate_size_before_relax (f, section));
          break;
        case fk_leb128:
          // Starts from the smallest possible encoding. While relaxation runs, var_offset
          // remembers the size in use, so the loop can compute growth as the new size minus this
          // one.
          f->var_offset = 1;
          address += 1;
          break;
        case fk_cfa:
          address += static_cast<addressT> (eh_frame_estimate_size_before_relax (f));
          break;
        case fk_dwarf_line:
          address += static_cast<addressT> (dwarf2dbg_guess_frag_size (f));
          break;
        case fk_sframe:
          address += static_cast<addressT> (sframe_estimate_size_before_relax (f));
          break;
        default:
          unexpected_kind (f);
        }
    }

  // The pass limit is the square of the number of frags, capped at RELAX_PASS_LIMIT: 3 frags give
  // 9, 40 frags give 1600 and so 1000. If the square overflows, the plain count is used, and the
  // cap then applies to it.
  unsigned long budget;
  if (__builtin_mul_overflow (count, count, &budget))
    budget = count;
  if (budget > RELAX_PASS_LIMIT)
    budget = RELAX_PASS_LIMIT;

  // Detects a LEB128 value and an alignment that keep undoing each other. The low four bits count
  // finished passes in which this happened; the higher part grows by 16 for each such change
  // within a pass. Two changes per pass leave bit 16 clear: 0, 16, 32, then 33 at the end of the
  // pass; 49, 65, then 66. In the third pass the value changes again, giving 82, which has bit 16
  // set and a count of 2, and the alignment steps in.
  unsigned leb128_fudge = 0;
  bool changed = false;
  for (;;)
    {
      // The sum of the size changes of the frags already visited in this pass. Each later frag
      // moves by this amount when its turn comes, so f->next still has its address from the
      // previous pass while f is being handled.
      offsetT growth_so_far = 0;
      bool pass_changed = false;
      for (fragS *f = first; f != nullptr; f = f->next)
        {
          // Flipped once per pass. Frags up to the current one then carry the new value and later
          // ones the old, which tells an address already moved in this pass from one that is not.
          f->relax_marker ^= 1;
          addressT old = f->address;
          f->address += static_cast<addressT> (growth_so_far);
          offsetT growth = 0;
          switch (f->kind)
            {
            case fk_fill:
            case fk_machine:
              break;
            case fk_align:
            case fk_align_code:
            case fk_align_test:
              {
                // Compares the padding at the old and new positions, so an alignment can absorb
                // movement before it. With 8-byte alignment, a fixed part that ended at 13 had 3
                // bytes of padding; moved to 15 it needs 1, so growth is -2 and cancels the shift
                // of 2.
                offsetT old_pad = alignment_pad (old + static_cast<addressT> (f->fixed_size), f);
                offsetT new_pad = alignment_pad (f->address + static_cast<addressT> (f->fixed_size), f);
                growth = new_pad - old_pad;
                if (growth < 0 && (leb128_fudge & 16) != 0 && (leb128_fudge & 15) >= 2)
                  {
                    // A LEB128 value before this alignment keeps changing
                    // size with it: pad with an extra fill frag instead of
                    // letting the two shrink and grow for ever.
                    offsetT size = offsetT (1) << f->var_offset;
                    offsetT var_size = f->var_size;
                    // The extra frag covers one full alignment step, which leaves the following
                    // address aligned. If the pattern does not divide the step evenly, or is
                    // empty, single bytes are used: a step of 8 with a 3-byte pattern becomes 8
                    // copies of 1 byte.
                    offsetT repeat = var_size != 0 ? size / var_size : size;
                    if (var_size == 0 || repeat * var_size != size)
                      {
                        repeat = size;
                        var_size = 1;
                      }
                    // The new frag comes from the storage of the section's first subsection,
                    // whichever subsection the alignment was written in.
                    chunk_stack *storage = &seg_info (section)->first_chain->frags;
                    fragS *extra = frag_obstack_allocate (storage, static_cast<size_t> (f->var_size));
                    memcpy (extra, f, FRAG_HEADER_SIZE);
                    // The pattern lies behind the fixed part of f. The new frag has no fixed part,
                    // so it goes to the start of its literal.
                    memcpy (extra->literal, f->literal + f->fixed_size, static_cast<size_t> (f->var_size));
                    extra->kind = fk_fill;
                    extra->address = f->address + static_cast<addressT> (f->fixed_size + new_pad);
                    extra->fixed_size = 0;
                    extra->var_offset = repeat;
                    extra->var_size = var_size;
                    extra->next = f->next;
                    f->next = extra;
                    growth += size;
                    // The loop visits the new frag next and adds growth_so_far, which by then
                    // includes this growth. Taking the same amount off here makes the result the
                    // address set above.
                    extra->address -= static_cast<addressT> (growth_so_far + growth);
                    // The copied header carries a marker already flipped in this pass. Undoing
                    // that lets the flip on the coming visit bring it in line with its neighbours.
                    extra->relax_marker ^= 1;
                  }
              }
              break;
            case fk_org:
              {
                // The frag is stretched until the next one starts at the target. If the next frag
                // would land at 0x28 and the target is 0x40, growth is 0x18; on the following pass
                // it is 0 unless something moved.
                offsetT target = f->var_offset;
                if (f->var_symbol != nullptr)
                  target += static_cast<offsetT> (resolve_symbol_value (f->var_symbol));
                offsetT after = static_cast<offsetT> (f->next->address) + growth_so_far;
                growth = target - after;
                if (static_cast<offsetT> (f->address) + f->fixed_size > target)
                  {
                    // The fixed part already ends past the target. In the first two rounds this
                    // may come from addresses that are still guesses, so the code only asks for
                    // another round; from the third on it is an error.
                    growth = 0;
                    if (pass < 2)
                      changed = true;
                    else
                      {
                        tessa_error_at (f->file, f->line, "attempt to move .org backwards");
                        // Turned into a 1-byte alignment, which never pads, with a fixed size that
                        // reaches up to the next frag. The layout stays consistent and the error
                        // is not repeated in later passes.
                        f->kind = fk_align;
                        f->subkind = 0;
                        f->var_offset = 0;
                        f->fixed_size = after - static_cast<offsetT> (f->address);
                      }
                  }
              }
              break;
            case fk_space:
            case fk_space_nop:
              if (f->var_symbol != nullptr)
                {
                  // The symbol's value is the wanted size in bytes. It must be an absolute number,
                  // since a section-relative address has no meaning as a size.
                  valueT value = resolve_symbol_value (f->var_symbol);
                  segT value_section = symbol_section_of (f->var_symbol);
                  if (value_section != tessa_run.layout.absolute_section || symbol_is_common (f->var_symbol))
                    {
                      tessa_error_at (f->file, f->line, ".space, .nops or .fill specifies non-absolute value");
                      // Clearing the symbol makes later passes skip this frag, so the message
                      // appears once and the space stays as it is.
                      f->var_symbol = nullptr;
                    }
                  else if (static_cast<offsetT> (value) < 0)
                    {
                      // As with .org, a negative size is tolerated for two rounds, because it may
                      // be a difference of labels that have not settled yet.
                      if (pass < 2)
                        changed = true;
                      else
                        {
                          tessa_warning_at (f->file, f->line, ".space, .nops or .fill with negative value, ignored");
                          f->var_symbol = nullptr;
                        }
                    }
                  else
                    growth = static_cast<offsetT> (old + static_cast<addressT> (f->fixed_size) + value
                                                   - f->next->address);
                }
              break;
            case fk_leb128:
              {
                valueT value = resolve_symbol_value (f->var_symbol);
                int size = leb128_length (value, f->subkind != 0);
                growth = size - f->var_offset;
                // Storing the new size makes growth 0 on the next pass if the value keeps its
                // length.
                f->var_offset = size;
              }
              break;
            case fk_cfa:
              growth = eh_frame_resize_frag (f);
              break;
            case fk_dwarf_line:
              growth = dwarf2dbg_resize_frag (f);
              break;
            case fk_sframe:
              growth = sframe_resize_frag (f);
              break;
            default:
              unexpected_kind (f);
            }
          if (growth != 0)
            {
              growth_so_far += growth;
              pass_changed = true;
              // A LEB128 change, or an alignment that brings the pass's total back to zero right
              // after one, raises the oscillation counter. Another kind of change clears it,
              // because then the section is still moving for a different reason.
              if (f->kind == fk_leb128 || (f->kind == fk_align && (leb128_fudge & 16) != 0 && growth_so_far == 0))
                leb128_fudge += 16;
              else
                leb128_fudge = 0;
            }
        }
      // A pass counts as an oscillation only if its changes cancelled out and came in pairs, which
      // leaves bit 16 clear.
      if (growth_so_far == 0 && (leb128_fudge & 16) == 0 && leb128_fudge >= 16)
        ++leb128_fudge;
      else
        leb128_fudge = 0;
      // A pass without a change is the fixed point, and it is tested before the budget so that
      // settling on the last permitted pass is not an error.
      if (!pass_changed)
        break;
      if (--budget == 0)
        relax_loop_fatal (section);
    }

  // Compares with the addresses left by the previous call, not the previous pass. Stage one starts
  // from guesses each time, so differences between passes alone would not show whether the layout
  // has settled.
  for (fragS *f = first; f != nullptr; f = f->next)
    if (f->address != f->last_address)
      {
        f->last_address = f->address;
        changed = true;
      }
  return changed;
}

// Sizes in one section may depend on symbols in another, so all sections with frags are laid out
// again until a whole round changes none of them. No section is skipped after the first change in
// a round.
void
relax_all_sections ()
{
  for (unsigned long pass = 0;; ++pass)
    {
      // Kept as a pointer rather than a flag so that the fatal message can name a section that was
      // still moving.
      segT last_changed = nullptr;
      for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
        if (seg_info (s) != nullptr && seg_info (s)->first_chain != nullptr
            && section_relax (seg_info (s)->first_chain->first_frag, s, static_cast<int> (pass)))
          last_changed = s;
      if (last_changed == nullptr)
        break;
      if (pass + 1 >= RELAX_PASS_LIMIT)
        relax_loop_fatal (last_changed);
    }
}

namespace
{
// Turns a frag whose size is settled into fixed bytes plus a repeated pattern, the form
// write_contents and compress_debug expect. Addresses must be final, because gaps are taken from
// the next frag's address.
void
cvt_frag_to_fill (segT section, fragS *frag)
{
  if ((frag->kind == fk_align || frag->kind == fk_align_code || frag->kind == fk_align_test) && frag->var_size > 1)
    {
      // Uses the full gap, not the reduced one from alignment_pad, to see whether a remainder was
      // left out: a gap of 6 with a 4-byte pattern leaves 2 and is reported here, once, rather
      // than on every relaxation pass.
      offsetT gap = alignment_gap (frag->address + static_cast<addressT> (frag->fixed_size), frag);
      if (gap % frag->var_size != 0)
        tessa_error_at (frag->file, frag->line,
                        gap == 1 ? "alignment padding (%lu byte) not a multiple of %ld"
                                 : "alignment padding (%lu bytes) not a multiple of %ld",
                        static_cast<unsigned long> (gap), static_cast<long> (frag->var_size));
    }
  switch (frag->kind)
    {
    case fk_align_code:
      ppc_fill_alignment (section, frag);
      [[fallthrough]];
    case fk_align:
    case fk_align_test:
    case fk_org:
    case fk_space:
    case fk_space_nop:
      {
        // In the unsigned address type: an alignment to 2^63 puts the next
        // frag where a signed difference would overflow.
        offsetT gap = static_cast<offsetT> (frag->next->address - frag->address
                                            - static_cast<addressT> (frag->fixed_size));
        // The room up to the next frag becomes a number of pattern copies: 12 bytes with a 4-byte
        // pattern give 3. An empty pattern gives no copies and avoids a division by zero.
        offsetT repeat = frag->var_size != 0 ? gap / frag->var_size : 0;
        if (repeat < 0)
          {
            tessa_error_at (frag->file, frag->line, "attempt to .org/.space/.nops backwards? (%ld)",
                            static_cast<long> (repeat));
            repeat = 0;
          }
        frag->var_offset = repeat;
        // The no-op variant of .space keeps a kind of its own, because write_contents treats it
        // differently from an ordinary fill.
        frag->kind = frag->kind == fk_space_nop ? fk_fill_nop : fk_fill;
      }
      break;
    case fk_fill:
    case fk_fill_nop:
      break;
    case fk_leb128:
      {
        valueT value = symbol_value_of (frag->var_symbol);
        if (!symbol_is_defined (frag->var_symbol))
          tessa_error_at (frag->file, frag->line, "leb128 operand is an undefined symbol: %s",
                          symbol_name_of (frag->var_symbol));
        // The encoded bytes go directly behind the fixed part and are then counted as part of it.
        // The variable part is cleared, since var_offset still holds the encoded length and would
        // otherwise be read as a repeat count.
        frag->fixed_size += leb128_encode (frag->literal + frag->fixed_size, value, frag->subkind != 0);
        frag->kind = fk_fill;
        frag->var_size = 0;
        frag->var_offset = 0;
        frag->var_symbol = nullptr;
      }
      break;
    case fk_cfa:
      eh_frame_convert_frag (frag);
      break;
    case fk_dwarf_line:
      dwarf2dbg_convert_frag (frag);
      break;
    case fk_sframe:
      sframe_convert_frag (frag);
      break;
    case fk_machine:
      md_convert_frag (tessa_run.program.tessa_output, section, frag);
    default:
      unexpected_kind (frag);
    }
  ppc_check_insn_alignment (frag);
}
}

// Converts the section's frags and records its final size and flags. It has to follow relaxation,
// and the symbol and relocation steps in object_file_write rely on it having run.
void
size_seg (oxel *, asection *section, void *)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return;
  subseg_note_current (section, 0);
  valueT size = 0;
  fragS *last = nullptr;
  fragS *before_last = nullptr;
  if (info->first_chain != nullptr)
    {
      for (fragS *f = info->first_chain->first_frag; f != nullptr; f = f->next)
        {
          cvt_frag_to_fill (section, f);
          before_last = last;
          last = f;
        }
      // The last frag's variable part is not counted; section_finish_subsections closes a
      // subsection with an empty frag, so its address is the end of the data.
      size = last->address + static_cast<valueT> (last->fixed_size);
    }
  flagword flags = section->flags;
  // The section has contents and a size from elsewhere but no bytes in frags. Leaving here keeps
  // that size from being overwritten with 0.
  if (size == 0 && section->size != 0 && (flags & CONTENTS) != 0)
    return;
  if (size != 0 && (info->flags & SEGINFO_NO_CONTENTS) == 0)
    flags |= CONTENTS;
  if (!oxel_set_section_flags (section, flags))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  valueT rounded = tessa_run.writing.no_section_padding ? size : ppc_round_section_size (section, size);
  if (rounded < size || !oxel_assign_section_size (section, rounded))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  // End padding is added as further copies of the pattern in the frag before the empty last one. A
  // size of 13 rounded to 16 with a 1-byte pattern adds 3 copies; the padding must be a whole
  // number of copies.
  if (rounded > size && last != nullptr && before_last != nullptr)
    {
      valueT extra = rounded - size;
      last->address = size;
      TESSA_ASSERT (before_last->var_size != 0
                    && extra % static_cast<valueT> (before_last->var_size) == 0);
      before_last->var_offset += static_cast<offsetT> (extra / static_cast<valueT> (before_last->var_size));
    }
}

// Stores the low N bytes of VALUE, highest first; bits above them are dropped without a message.
// 0x1234 in 2 bytes becomes 12 34.
void
number_to_chars_bigendian (char *buffer, valueT value, int n)
{
  TESSA_ASSERT (n >= 1);
  if (n == 4)
    {
      // An instruction word, the commonest size: the stores merge into one.
      buffer[0] = static_cast<char> (value >> 24);
      buffer[1] = static_cast<char> (value >> 16);
      buffer[2] = static_cast<char> (value >> 8);
      buffer[3] = static_cast<char> (value);
      return;
    }
  // Works from the last byte backwards, because the lowest byte is the one at hand after each
  // shift.
  for (int i = n - 1; i >= 0; --i)
    {
      buffer[i] = static_cast<char> (value & 0xff);
      value >>= 8;
    }
}

// The mirror of the function above: 0x1234 in 2 bytes becomes 34 12. The branch for 4 bytes gives
// the same result as the loop.
void
number_to_chars_littleendian (char *buffer, valueT value, int n)
{
  TESSA_ASSERT (n >= 1);
  if (n == 4)
    {
      buffer[0] = static_cast<char> (value);
      buffer[1] = static_cast<char> (value >> 8);
      buffer[2] = static_cast<char> (value >> 16);
      buffer[3] = static_cast<char> (value >> 24);
      return;
    }
  for (int i = 0; i < n; ++i)
    {
      buffer[i] = static_cast<char> (value & 0xff);
      value >>= 8;
    }
}

// ---------------------------------------------------------------------------
// Symbols, relocations and contents.

namespace
{
// Removes from the chain what is not written, and gives the object symbols
// of the rest their values.
// The places and symbols of .reloc records, once symbol values are final.
void
resolve_explicit_relocs ()
{
  for (explicit_reloc *r = tessa_run.writing.explicit_relocs; r != nullptr; r = r->next)
    {
      valueT place = resolve_symbol_value (r->place);
      segT section = symbol_section_of (r->place);
      // A null section marks the record as rejected. relocs_write_section picks records by
      // section, so one left this way is not written.
      r->section = nullptr;
      // These sections have no place in the output that could be patched, so an offset in one of
      // them cannot be used.
      if (section == tessa_run.layout.absolute_section || section == tessa_run.layout.undefined_section || section == tessa_run.layout.expr_section
          || section == tessa_run.layout.reg_section || section == &oxel_com_section)
        {
          tessa_error_at (r->file, r->line, "invalid offset expression");
          continue;
        }
      r->section = section;
      r->offset = place;
      if (r->symbol != nullptr)
        {
          valueT value = resolve_symbol_value (r->symbol);
          segT symbol_section = symbol_section_of (r->symbol);
          if (symbol_section == tessa_run.layout.expr_section)
            {
              tessa_error_at (r->file, r->line, "invalid reloc expression");
              r->section = nullptr;
              continue;
            }
          // RELA output: a local symbol becomes its section's symbol plus
          // its value, unless the section merges or holds thread data.
          bool merge_or_tls = ((symbol_section->flags & MERGE) != 0 && r->addend != 0)
                              || (symbol_section->flags & THREAD_LOCAL) != 0;
          // A local label at 0x10 in its section with addend 4 becomes the section's symbol with
          // addend 0x14, so the label need not be in the symbol table. With merging the label is
          // kept only if the addend is nonzero; with thread data it is kept regardless.
          if (symbol_is_local (r->symbol) && symbol_is_defined (r->symbol) && !symbol_is_section_symbol (r->symbol)
              && symbol_section != tessa_run.layout.undefined_section && !merge_or_tls)
            {
              r->addend += static_cast<offsetT> (value);
              r->symbol = section_symbol (symbol_section);
            }
        }
      else
        {
          // Written as symbol index 0; the absolute section's symbol itself
          // never reaches the symbol table.
          r->symbol = section_symbol (tessa_run.layout.absolute_section);
          continue;
        }
      // Marks the symbol as needed, which makes symbol_walk keep it. This is why the explicit
      // relocations are resolved before that walk.
      symbol_note_reloc_use (r->symbol);
    }
}

void
symbol_walk ()
{
  segment_info_type *absolute_info = seg_info (tessa_run.layout.absolute_section);
  symbolS *absolute_section_symbol = absolute_info != nullptr ? absolute_info->section_symbol : nullptr;
  bool previous_was_warning = false;
  for (symbolS *s = tessa_run.symbol_chain.symbol_root, *next = nullptr; s != nullptr; s = next)
    {
      // Fetched first, since the symbol may be taken out of the chain below.
      next = symbol_next (s);
      // The symbol after a warning symbol belongs to it. It gets its value and stays in the chain
      // without going through the tests below, which might remove it and break the pair.
      if (previous_was_warning)
        {
          symbol_object_sym (s)->value = symbol_value_of (s);
          previous_was_warning = false;
          continue;
        }
      if ((s->flags & SF_IN_MRI_COMMON) != 0)
        {
          if (S_IS_EXTERNAL (s))
            tessa_error ("%s: global symbols not supported in common sections", symbol_name_of (s));
          symbol_remove (s, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
          continue;
        }
      // A display name that differs from the stored name identifies a numbered or dollar local
      // label. The message uses the form written in the source.
      const char *display = local_label_display_name (symbol_name_of (s));
      if (display != symbol_name_of (s) && strcmp (display, symbol_name_of (s)) != 0 && !symbol_is_defined (s))
        symbol_error (s, "local label `%s' is not defined", display);

      resolve_symbol_value (s);

      // Such a symbol stands for another one and has no entry of its own, so it leaves the chain
      // once its misuse has been reported.
      if (symbol_is_equated_for_reloc (s) || symbol_is_weakref_alias (s))
        {
          expressionS *value = symbol_value_expr (s);
          if (symbol_is_common (s) && strcmp (symbol_name_of (s), FAKE_LABEL_NAME) != 0
              && !symbol_is_weakref_alias (s) && value->left_symbol != nullptr)
            symbol_error (s, "`%s' can't be equated to common symbol `%s'", symbol_name_of (s),
                          symbol_name_of (value->left_symbol));
          if (symbol_section_of (s) == tessa_run.layout.reg_section && strcmp (symbol_name_of (s), tessa_run.layout.reg_section->name) != 0)
            tessa_error ("can't make global register symbol `%s'", symbol_name_of (s));
          symbol_remove (s, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
          continue;
        }

      bool drop = false;
      obj_elf_finalize_symbol (s, &drop);

      // The absolute section's symbol only stands in for relocations that
      // have no symbol of their own.
      bool keep = symbol_is_reloc_used (s)
                  || (s != absolute_section_symbol
                      && (S_IS_EXTERNAL (s)
                          || (!drop && !symbol_is_local (s)
                              && (!symbol_is_weakref_target (s) || symbol_is_used (s)))));
      // A symbol used by a relocation stays whatever else holds. Otherwise it must be external, or
      // be neither dropped, local, nor an unused weakref target. The absolute section's symbol has
      // no second way in.
      if (!keep)
        {
          symbol_remove (s, &tessa_run.symbol_chain.symbol_root, &tessa_run.symbol_chain.symbol_last);
          continue;
        }
      if (!symbol_is_resolved (s))
        {
          symbol_error (s, "can't resolve value for symbol `%s'", symbol_name_of (s));
          // Set after the error so that the symbol is treated as resolved from here on and its
          // value can be read below.
          s->flags |= SF_RESOLVED;
        }
      asymbol *object = symbol_object_sym (s);
      object->value = symbol_value_of (s);
      if ((object->flags & SYMBOL_WARNING) != 0)
        previous_was_warning = true;
    }
}

// Builds the table in two walks, one to count and one to fill. Both must use the same test, or the
// second would run past the allocated array.
void
set_symtab ()
{
  bool keep_unused = tessa_run.program.tessa_output->vector->keep_section_symbols;
  unsigned count = 0;
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    if ((s->flags & SF_OMITTED) == 0
        && (!symbol_is_section_symbol (s) || symbol_is_reloc_used (s) || keep_unused))
      ++count;
  asymbol **table = nullptr;
  if (count != 0)
    {
      table = static_cast<asymbol **> (oxel_arena_alloc (tessa_run.program.tessa_output, count * sizeof (asymbol *)));
      if (table == nullptr)
        tessa_fatal_error ("%s", oxel_error_text (oxel_last_error ()));
      unsigned i = 0;
      for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
        {
          if ((s->flags & SF_OMITTED) != 0
              || (symbol_is_section_symbol (s) && !symbol_is_reloc_used (s) && !keep_unused))
            continue;
          asymbol *object = symbol_object_sym (s);
          table[i++] = object;
          // True for the symbol object that the section itself points to. Other entries get
          // SYMBOL_KEEP, which reloc_install_reporting looks for, so the table has to be set
          // before relocations are written.
          bool standard_section_symbol
            = object->flags == SYMBOL_SECTION && object->section != nullptr && object->section->symbol == object;
          if (!standard_section_symbol)
            object->flags |= SYMBOL_KEEP;
          s->flags |= SF_WRITTEN;
          if ((object->flags & SYMBOL_SECTION) != 0)
            object->flags |= SYMBOL_SECTION_USED;
        }
    }
  if (!oxel_assign_symbol_table (tessa_run.program.tessa_output, table, count))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  // Comes after the table has been handed over, when the set of symbols is settled.
  symbol_table_freeze ();
}

void
reloc_install_reporting (asection *section, arelent *reloc, fragS *frag, const char *file, unsigned line)
{
  // A relocation symbol without SYMBOL_KEEP is reported as redefined. The absolute section's
  // symbol is exempt because resolve_explicit_relocs uses it for records that name no symbol.
  asymbol *symbol = *reloc->symbol_slot;
  if ((symbol->flags & SYMBOL_KEEP) == 0
      && !((symbol->flags & SYMBOL_SECTION) != 0 && symbol->section == tessa_run.layout.absolute_section))
    tessa_error_at (file, line, "redefined symbol cannot be used on reloc");
  char *message = nullptr;
  // The library may patch the frag's bytes directly. The frag's address goes along so that the
  // relocation's section offset can be related to the start of the literal.
  oxel_reloc_status_type status
    = oxel_install_relocation (tessa_run.program.tessa_output, reloc, frag->literal, frag->address, section, &message);
  switch (status)
    {
    case RELOC_OK:
      break;
    case RELOC_OVERFLOW:
      tessa_error_at (file, line, "relocation overflow");
      break;
    case RELOC_OUT_OF_RANGE:
      tessa_error_at (file, line, "relocation out of range");
      break;
    default:
      tessa_fatal_error ("%s:%u: bad return from oxel_install_relocation: %x", file, line,
                         static_cast<unsigned> (status));
    }
}

// Puts an explicit relocation in the frag whose fixed part holds its place.
arelent *
place_explicit_reloc (asection *section, explicit_reloc *r, fragS **last_found)
{
  fragS *first = seg_info (section)->first_chain != nullptr ? seg_info (section)->first_chain->first_frag : nullptr;
  // The end of the fixed part is exclusive unless AT_END is set. For a frag at 0 with 8 fixed
  // bytes, offset 8 matches only with AT_END.
  auto holds = [r] (const fragS *f, bool at_end) {
    addressT end = f->address + static_cast<addressT> (f->fixed_size);
    return r->offset >= f->address && (r->offset < end || (at_end && r->offset == end));
  };
  fragS *frag = nullptr;
  // Resumes at the frag found last time, which keeps a run of rising offsets from walking the
  // whole chain again. The second search starts from the beginning for offsets that go backwards.
  for (fragS *f = *last_found != nullptr ? *last_found : first; f != nullptr && frag == nullptr; f = f->next)
    if (holds (f, false))
      frag = f;
  for (fragS *f = first; f != nullptr && frag == nullptr; f = f->next)
    if (holds (f, false))
      frag = f;
  // Accepts an offset just past a fixed part, such as the end of the section, only after no frag
  // was found that holds it properly. An offset inside a repeated pattern still finds nothing and
  // is an error.
  for (fragS *f = first; f != nullptr && frag == nullptr; f = f->next)
    if (holds (f, true))
      frag = f;
  if (frag == nullptr)
    {
      tessa_error_at (r->file, r->line, "reloc not within (fixed part of) section");
      return nullptr;
    }
  *last_found = frag;
  auto *reloc = static_cast<arelent *> (notes_calloc (1, sizeof (arelent)));
  // The relocation refers to its symbol through a pointer to a pointer, so it needs a cell that
  // lives as long as it does.
  auto *cell = static_cast<asymbol **> (notes_calloc (1, sizeof (asymbol *)));
  *cell = symbol_object_sym (r->symbol);
  reloc->symbol_slot = cell;
  reloc->address = r->offset;
  reloc->addend = static_cast<oxel_vma> (r->addend);
  reloc->howto = r->howto;
  reloc_install_reporting (section, reloc, frag, r->file, r->line);
  return reloc;
}

// Collects the section's relocations from its unresolved fixups and from the explicit records,
// installs each in its frag and hands the list to the library. It needs the flags from set_symtab
// and must run before compression replaces the frags.
void
relocs_write_section (oxel *file, asection *section, void *)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr)
    return;
  // This section's explicit relocations, in the order they were made.
  std::vector<explicit_reloc *> explicit_here;
  // Matching records are unlinked as they are found, so later sections have fewer to look through.
  // The double pointer lets the head of the list be removed like the others.
  for (explicit_reloc **link = &tessa_run.writing.explicit_relocs; *link != nullptr;)
    if ((*link)->section == section)
      {
        explicit_here.push_back (*link);
        *link = (*link)->next;
      }
    else
      link = &(*link)->next;
  // New records are put at the head of the list, as build_note_reloc does, so they are collected
  // newest first.
  std::reverse (explicit_here.begin (), explicit_here.end ());
  // Gathered first: counting the fixups ahead would walk their chain, spread
  // over all of the notes, once more.
  std::vector<arelent *> relocs;
  fragS *last_found = nullptr;
  // Merges explicit relocations in front of the next fixup's address: with explicit ones at 4 and
  // 20 and a fixup at 8, the result is 4, 8, 20. A handled slot is set to null even if placing it
  // failed, so its error is reported once.
  auto place_below = [&] (addressT limit, bool all) {
    for (explicit_reloc *&r : explicit_here)
      if (r != nullptr && (all || r->offset < limit))
        {
          if (arelent *made = place_explicit_reloc (section, r, &last_found))
            relocs.push_back (made);
          r = nullptr;
        }
  };
  for (fixS *f = info->first_fixup; f != nullptr; f = f->fx_next)
    {
      if (f->fx_done)
        continue;
      if (static_cast<offsetT> (f->fx_where + f->fx_size) > f->fx_frag->fixed_size)
        tessa_error_at (f->fx_file, f->fx_line, "internal error: fixup not contained within frag");
      obj_elf_substitute_versioned_symbol (&f->fx_add_symbol);
      obj_elf_substitute_versioned_symbol (&f->fx_sub_symbol);
      // One fixup may yield several relocations; the array ends with a null pointer.
      arelent **made = ppc_fix_to_reloc (section, f);
      for (arelent **r = made; *r != nullptr; ++r)
        {
          place_below ((*r)->address, false);
          relocs.push_back (*r);
          reloc_install_reporting (section, *r, f->fx_frag, f->fx_file, f->fx_line);
        }
    }
  // Takes the explicit relocations that lie at or beyond the last fixup's address, or all of them
  // when the section has no open fixups.
  place_below (0, true);
  unsigned count = static_cast<unsigned> (relocs.size ());
  arelent **kept = nullptr;
  if (count != 0)
    {
      // Copied into the notes storage because the vector is destroyed on return while the section
      // keeps using the list.
      kept = static_cast<arelent **> (notes_allocate (relocs.size () * sizeof (arelent *)));
      memcpy (kept, relocs.data (), relocs.size () * sizeof (arelent *));
    }
  oxel_replace_relocs (file, section, kept, count);
}

void
write_failure (const char *format_one, const char *format_many, long count, asection *section)
{
  tessa_fatal_error (count == 1 ? format_one : format_many, count, section->name, tessa_run.program.tessa_output->filename,
                     oxel_error_text (oxel_last_error ()));
}

// Writes the frags one after another. The file position comes from the sizes written, not from the
// frags' addresses, so each size here must agree with the layout.
void
write_contents (oxel *file, asection *section, void *)
{
  segment_info_type *info = seg_info (section);
  if (info == nullptr || (section->flags & CONTENTS) == 0 || info->first_chain == nullptr)
    return;
  file_ptr offset = 0;
  for (fragS *f = info->first_chain->first_frag; f != nullptr; f = f->next)
    {
      TESSA_ASSERT (f->kind == fk_fill || f->kind == fk_fill_nop);
      if (f->fixed_size != 0)
        {
          if (!oxel_write_section_contents (file, section, f->literal, offset,
                                            static_cast<oxel_size_type> (f->fixed_size)))
            write_failure ("can't write %ld byte to section %s of %s: '%s'",
                           "can't write %ld bytes to section %s of %s: '%s'", static_cast<long> (f->fixed_size),
                           section);
          offset += f->fixed_size;
        }
      offsetT count = f->var_offset;
      if (f->kind == fk_fill_nop)
        {
          TESSA_ASSERT (count >= 0 && f->var_size == 1);
          if (count > 0)
            {
              tessa_error_at (f->file, f->line, "unimplemented .nops directive");
              // The count is the source's and may be far beyond what memory
              // or the disk holds. The output is in error and kept only on
              // request; a run of zeros longer than a block is left to the
              // file's unwritten stretch, which reads as zeros.
              constexpr offsetT block = 65536;
              // Stays null for a run longer than a block, which is not written; offset still
              // advances, so what follows lands in the right place.
              char *zeros = nullptr;
              if (count <= block)
                {
                  zeros = static_cast<char *> (xmem_alloc_zeroed (static_cast<size_t> (count), 1));
                  if (!oxel_write_section_contents (file, section, zeros, offset, static_cast<oxel_size_type> (count)))
                    write_failure ("can't fill %ld byte in section %s of %s: '%s'",
                                   "can't fill %ld bytes in section %s of %s: '%s'", static_cast<long> (count),
                                   section);
                }
              offset += count;
              // The listing shows the bytes written.
              if (listing_wanted ())
                f->opcode = zeros;
              else
                free (zeros);
            }
          continue;
        }
      offsetT size = f->var_size;
      if (size == 0 || count <= 0)
        continue;
      const char *pattern = f->literal + f->fixed_size;
      // Patterns too long for the buffer are written one copy at a time. Shorter ones are repeated
      // in the buffer to save calls.
      if (size > 256)
        {
          for (offsetT i = 0; i < count; ++i, offset += size)
            if (!oxel_write_section_contents (file, section, pattern, offset, static_cast<oxel_size_type> (size)))
              write_failure ("can't fill %ld byte in section %s of %s: '%s'",
                             "can't fill %ld bytes in section %s of %s: '%s'", static_cast<long> (size), section);
          continue;
        }
      char buffer[256];
      // Whole copies only: a 3-byte pattern fits 85 times and uses 255 of the 256 bytes.
      offsetT per_buffer = 256 / size;
      for (offsetT i = 0; i < per_buffer; ++i)
        memcpy (buffer + i * size, pattern, static_cast<size_t> (size));
      // A long run of zeros (".space 1<<40") is left to the file's unwritten
      // stretch, which reads as zeros and takes no room: only its last
      // buffer is written, which also makes the file reach past it.
      constexpr offsetT sparse_from = 65536;
      // With a 1-byte pattern the buffer holds 256 copies, so the shortcut starts above 256 full
      // buffers, about 64 KiB. For a count of 1048576, 1048320 bytes are skipped and the last 256
      // written.
      if (count / per_buffer > sparse_from / 256
          && std::all_of (pattern, pattern + size, [] (char c) { return c == 0; }))
        {
          offsetT skipped;
          // Both the product and the sum can exceed the offset type for a huge count in the
          // source, so they are checked and reported as a file that is too large.
          if (__builtin_mul_overflow (count - per_buffer, size, &skipped)
              || __builtin_add_overflow (offset, skipped, &offset))
            {
              oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
              write_failure ("can't fill %ld byte in section %s of %s: '%s'",
                             "can't fill %ld bytes in section %s of %s: '%s'", static_cast<long> (per_buffer * size),
                             section);
            }
          count = per_buffer;
        }
      while (count > 0)
        {
          offsetT copies = count < per_buffer ? count : per_buffer;
          if (!oxel_write_section_contents (file, section, buffer, offset, static_cast<oxel_size_type> (copies * size)))
            write_failure ("can't fill %ld byte in section %s of %s: '%s'",
                           "can't fill %ld bytes in section %s of %s: '%s'", static_cast<long> (copies * size),
                           section);
          offset += copies * size;
          count -= copies;
        }
    }
}

// The register and expression sections hold the assembler's own symbols;
// they never reach the file.
void
section_list_unlink (oxel *file, asection *section)
{
  // The links are cleared only if the section really was in the list.
  if (oxel_section_list_remove (file, section))
    section->next = section->prev = nullptr;
}

// COUNTER points to the caller's int, which carries the next number from one section to the
// following one.
void
section_number_assign (oxel *, asection *section, void *counter)
{
  section->index = (*static_cast<int *> (counter))++;
}

void
for_each_section (void (*operation) (oxel *, asection *, void *), void *data = nullptr)
{
  // The next section is read after the operation returns, so an operation must not unlink its own
  // section: section_list_unlink clears next, and the walk would end there.
  for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
    operation (tessa_run.program.tessa_output, s, data);
}

bool
is_debug_section_name (const char *name)
{
  // The lengths are those of the prefixes, so ".debug_info" matches and plain ".debug" does not.
  return strncmp (name, ".debug_", 7) == 0 || strncmp (name, ".gnu.debuglto_.debug_", 21) == 0
         || strncmp (name, ".gnu.linkonce.wi.", 17) == 0;
}

// Compressed output goes into fill frags of this many bytes each.
constexpr size_t compressed_frag_room = 65536;

// The compressed frags of one section being built: a header frag first,
// then the stream's bytes.
struct compressed_frags
{
  // The storage new frags are taken from, that of the section's first subsection.
  chunk_stack *stack;
  fragS *first;
  fragS *last;
  // Must shrink by the same amount as the last frag's fixed size grows; the two together make
  // compressed_frag_room.
  size_t room;   // free bytes after last's fixed part
};

void
open_compressed_frag (compressed_frags *out)
{
  fragS *frag = frag_obstack_allocate (out->stack, compressed_frag_room);
  frag->kind = fk_fill;
  out->last->next = frag;
  out->last = frag;
  out->room = compressed_frag_room;
}

// Feeds COUNT bytes to the compressor, opening frags as the output needs;
// the bytes produced, or -1 after a compressor error.
long
compress_into_frags (bool use_zstd, void *context, const char *bytes, size_t count, compressed_frags *out)
{
  long total = 0;
  while (count > 0)
    {
      if (out->room == 0)
        open_compressed_frag (out);
      char *place = out->last->literal + out->last->fixed_size;
      size_t room = out->room;
      // The call moves the input pointer and lowers the count through its arguments, which is what
      // ends the loop. Place is worked out afresh each turn, since a new frag may have been
      // opened.
      long produced = debug_compress_feed (use_zstd, context, &bytes, &count, &place, &room);
      if (produced < 0)
        return -1;
      out->last->fixed_size += produced;
      out->room = room;
      total += produced;
    }
  return total;
}

// Replaces a debugging section's frags by its compressed bytes behind a
// compression header, when that makes the section smaller.
void
compress_debug (oxel *file, asection *section, void *)
{
  // Sections under 32 bytes, without contents or without a debugging name are left alone, as are
  // those for which no compressor can be started.
  segment_info_type *info = seg_info (section);
  if (info == nullptr || info->first_chain == nullptr || section->size < 32 || (section->flags & CONTENTS) == 0
      || !is_debug_section_name (section->name))
    return;
  bool use_zstd = (file->flags & OXEL_COMPRESS_ZSTD) != 0;
  void *context = debug_compress_begin (use_zstd);
  if (context == nullptr)
    return;
  int header_size = oxel_compression_header_length (file, nullptr);
  // Used when the library states no header length for this file.
  if (header_size == 0)
    header_size = 12;

  compressed_frags out;
  out.stack = &info->first_chain->frags;
  fragS *header = frag_obstack_allocate (out.stack, compressed_frag_room);
  header->kind = fk_fill;
  header->fixed_size = header_size;
  // The header is only reserved here. Its fields are filled in at the end, once compression is
  // known to be worth it.
  memset (header->literal, 0, static_cast<size_t> (header_size));
  out.first = out.last = header;
  out.room = compressed_frag_room - static_cast<size_t> (header_size);

  // Releases the compressor after an error. The section still has its old frags, because they are
  // not replaced until the end, so it is simply written uncompressed.
  auto abandon = [&] { debug_compress_abandon (use_zstd, context); };
  long total = header_size;
  for (fragS *f = info->first_chain->first_frag; f != nullptr; f = f->next)
    {
      TESSA_ASSERT (f->kind == fk_fill);
      TESSA_ASSERT (f->var_offset >= 0);
      long n = compress_into_frags (use_zstd, context, f->literal, static_cast<size_t> (f->fixed_size), &out);
      if (n < 0)
        return abandon ();
      total += n;
      // The pattern is fed once per copy, since the compressed stream must expand to the very
      // bytes write_contents would have written.
      for (offsetT i = 0; i < f->var_offset && f->var_size > 0; ++i)
        {
          n = compress_into_frags (use_zstd, context, f->literal + f->fixed_size, static_cast<size_t> (f->var_size),
                                   &out);
          if (n < 0)
            return abandon ();
          total += n;
        }
    }
  // Flushing may need more room than the current frag has, so it is repeated until the compressor
  // reports state 0. A positive state means output is still waiting.
  for (;;)
    {
      if (out.room == 0)
        open_compressed_frag (&out);
      char *place = out.last->literal + out.last->fixed_size;
      size_t room = out.room;
      long produced = 0;
      int state = debug_compress_end (use_zstd, context, &place, &room, &produced);
      if (state < 0)
        return abandon ();
      out.last->fixed_size += produced;
      out.room = room;
      total += produced;
      if (state == 0)
        break;
    }
  // The total includes the header. At equal size the old frags are kept too, as nothing would be
  // gained.
  if (static_cast<oxel_size_type> (total) >= section->size)
    return;

  info->first_chain->first_frag = out.first;
  info->first_chain->last_frag = out.last;
  // Called while section->size is still the uncompressed size; the compressed size is assigned
  // only afterwards.
  oxel_update_compression_header (file, reinterpret_cast<oxel_byte *> (header->literal), section);
  if (!oxel_assign_section_size (section, static_cast<oxel_size_type> (total)))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  // Without the ELF header form, the name shows the compression: ".debug_info" becomes
  // ".zdebug_info". The test for 'd' leaves the names that begin with ".gnu." unchanged.
  if ((file->flags & OXEL_COMPRESS_ELF_HEADER) == 0 && section->name[1] == 'd')
    {
      const char *parts[] = {".z", section->name + 1, nullptr};
      section->name = notes_join (parts);
    }
}
}

namespace
{
// One relocation of a build-attribute note, in the resolved form of the
// explicit relocations (section, offset, object symbol).
void
build_note_reloc (segT notes, symbolS *symbol, addressT place, unsigned size, const reloc_howto_type *howto,
                  offsetT addend, char *bytes)
{
  if (howto == nullptr)
    {
      tessa_error ("unable to create reloc for build note");
      return;
    }
  auto *r = static_cast<explicit_reloc *> (notes_calloc (1, sizeof (explicit_reloc)));
  // The section and offset are set directly, because resolve_explicit_relocs has already run when
  // the notes are made.
  r->section = notes;
  r->offset = place;
  r->symbol = symbol;
  r->howto = howto;
  r->addend = addend;
  r->file = "<veltra build note>";
  r->line = 0;
  r->next = tessa_run.writing.explicit_relocs;
  tessa_run.writing.explicit_relocs = r;
  if (!obj_elf_section_uses_rela (notes))
    {
      // REL output keeps the addend in the note's bytes instead.
      bool big = tessa_run.program.tessa_output->vector->data_byte_order == OXEL_ENDIAN_BIG;
      valueT value = static_cast<valueT> (addend);
      // Writes the addend from its lowest byte and stops when the rest is zero, so the caller must
      // have cleared the field. 0x1234 in a 4-byte big-endian field sets the last two bytes to 12
      // 34.
      for (unsigned i = 0; i < size && value != 0; i++, value >>= 8)
        bytes[big ? size - 1 - i : i] = static_cast<char> (value & 0xff);
      r->addend = 0;
    }
}
}

void write_build_notes ();

// Notes that say which address ranges hold code assembled here: one open
// build attribute per code section, its start and end filled by
// relocations.
void
write_build_notes ()
{
  bool wide = oxel_address_bits_of (tessa_run.program.tessa_output) > 32;
  unsigned address_size = wide ? 8 : 4;
  const reloc_howto_type *howto = oxel_find_howto_by_code (tessa_run.program.tessa_output, wide ? OXEL_RELOC_64 : OXEL_RELOC_32);
  segT notes = subseg_enter_named (".gnu.build.attributes", 0);
  obj_elf_set_section_type (notes, 7);  // SHT_NOTE
  if (!oxel_set_section_flags (notes, READONLY | CONTENTS | DATA | OCTETS))
    tessa_error (".gnu.build.attributes: %s", oxel_error_text (oxel_last_error ()));
  section_note_alignment (notes, 2);
  addressT offset = 0;
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    {
      // Walking the section symbols finds the code sections and also yields the symbol the
      // relocations need.
      asymbol *object = symbol_object_sym (s);
      if ((object->flags & SYMBOL_SECTION) == 0)
        continue;
      asection *code = object->section;
      if (code == nullptr || (code->flags & CODE) == 0 || (code->flags & LINK_ONCE) != 0
          || std::strncmp (code->name, ".gnu.linkonce", 13) == 0)
        continue;
      // Three 4-byte header words, an 8-byte name and two addresses: 36 bytes with 8-byte
      // addresses, 28 with 4-byte ones.
      size_t note_size = 12 + 8 + 2 * address_size;
      char *note = frag_reserve (note_size);
      std::memset (note, 0, note_size);
      auto put32 = [] (char *at, valueT v) {
        if (tessa_run.program.tessa_output->vector->data_byte_order == OXEL_ENDIAN_BIG)
          number_to_chars_bigendian (at, v, 4);
        else
          number_to_chars_littleendian (at, v, 4);
      };
      // The ELF note header: the length of the name, the length of the description, then the type.
      put32 (note, 8);
      put32 (note + 4, 2 * address_size);
      put32 (note + 8, 0x100);  // an open build attribute
      // The octal escape takes three digits, so the string is seven characters and its terminator,
      // 8 bytes in all.
      std::memcpy (note + 12, "GA$\0013a1", 8);
      build_note_reloc (notes, s, offset + 20, address_size, howto, 0, note + 20);
      // The end address is the same section symbol plus the section's size, which size_seg must
      // have set by now. With 8-byte addresses the first note has its start at offset 20 and its
      // end at 28.
      build_note_reloc (notes, s, offset + 20 + address_size, address_size, howto,
                        static_cast<offsetT> (code->size), note + 20 + address_size);
      // Keeps the section symbol through symbol_walk, which runs later.
      symbol_note_reloc_use (s);
      offset += note_size;
    }
  // This section is created after the others have been laid out, so the closing, relaxing and
  // sizing steps are repeated for it alone.
  section_finish_subsections (notes);
  section_relax (seg_info (notes)->first_chain->first_frag, notes, 0);
  size_seg (tessa_run.program.tessa_output, notes, nullptr);
}

void
object_file_write ()
{
  if (tessa_run.settings.no_pad_sections)
    tessa_run.writing.no_section_padding = true;
  for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
    section_finish_subsections (s);

  // Taken out before the numbering below, so that the remaining sections are numbered without
  // gaps.
  section_list_unlink (tessa_run.program.tessa_output, tessa_run.layout.reg_section);
  section_list_unlink (tessa_run.program.tessa_output, tessa_run.layout.expr_section);
  int counter = 0;
  for_each_section (section_number_assign, &counter);

  // Relaxation and writing follow only the first chain, so the joining has to come first.
  for (asection *s = tessa_run.program.tessa_output->sections; s != nullptr; s = s->next)
    if (seg_info (s) != nullptr && seg_info (s)->first_chain != nullptr)
      seg_info (s)->first_chain->last_frag = chain_frchains_together_1 (s, seg_info (s)->first_chain);
  tessa_run.layout.frags_chained = true;

  if (tessa_run.settings.rodata_in_text)
    {
      segment_info_type *text = seg_info (tessa_run.layout.text_section);
      segment_info_type *data = seg_info (tessa_run.layout.data_section);
      if (data->first_chain != nullptr && text->first_chain != nullptr)
        {
          // The data frags are hung onto the end of the text frags before relaxation, so their
          // addresses run on from the text. With first_chain null, later steps find no frags in
          // the data section.
          text->first_chain->last_frag->next = data->first_chain->first_frag;
          text->first_chain->last_frag = data->first_chain->last_frag;
          data->first_chain = nullptr;
        }
    }

  relax_all_sections ();

  tessa_run.symbol_chain.symbols_finalising = true;
  for_each_section (size_seg);
  dwarf2dbg_final_check ();

  obj_elf_write_attributes ();

  // Addresses are final now, so this gives symbols their last values before relocations and fixups
  // use them.
  for (symbolS *s = tessa_run.symbol_chain.symbol_root; s != nullptr; s = symbol_next (s))
    resolve_symbol_value (s);
  local_symbols_resolve_all ();

  resolve_explicit_relocs ();

  // A source that already has this section keeps its own notes, and none are added.
  if (tessa_run.settings.generate_build_notes
      && oxel_lookup_section (tessa_run.program.tessa_output, ".gnu.build.attributes") == nullptr)
    write_build_notes ();

  ppc_check_toc_before_adjust ();
  obj_elf_apply_symbol_versions ();

  for_each_section (adjust_reloc_syms);
  for_each_section (fixups_resolve_section);

  // Must follow the steps that mark symbols as used by relocations, or symbols still needed would
  // be removed.
  symbol_walk ();
  ppc_drop_unused_toc_symbol ();
  obj_elf_create_group_sections ();

  // After errors nothing more is done, unless the user asked to keep the output anyway.
  if (tessa_error_count () != 0 && !tessa_run.settings.keep_bad_output)
    return;

  set_symtab ();
  obj_elf_finish_section_info ();
  for_each_section (relocs_write_section);
  obj_elf_write_group_contents ();

  if (tessa_run.settings.elf_stt_common)
    tessa_run.program.tessa_output->flags |= OXEL_CONVERT_ELF_COMMON | OXEL_USE_ELF_STT_COMMON;

  if (tessa_run.settings.compression != 0)
    {
      flagword wanted = OXEL_COMPRESS;
      if (tessa_run.settings.compression == OXEL_COMPRESSION_ZLIB)
        wanted |= OXEL_COMPRESS_ELF_HEADER;
      else if (tessa_run.settings.compression == OXEL_COMPRESSION_ZSTD)
        wanted |= OXEL_COMPRESS_ELF_HEADER | OXEL_COMPRESS_ZSTD;
      // The mask drops flags the output format does not support; if OXEL_COMPRESS itself is
      // dropped, the sections stay uncompressed.
      tessa_run.program.tessa_output->flags |= wanted & tessa_run.program.tessa_output->vector->file_flags_mask;
      if ((tessa_run.program.tessa_output->flags & OXEL_COMPRESS) != 0)
        for_each_section (compress_debug);
    }

  // Comes last, because installing relocations and compressing both change the bytes in the frags.
  for_each_section (write_contents);
}

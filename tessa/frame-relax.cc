// Advances inside call-frame data. An advance between two labels of
// different frags is only known after relaxation, so it stays a variable
// frag (kind fk_cfa) holding a DW_CFA_advance_loc4 opcode byte and room for
// four bytes, and shrinks to the shortest form once the distance is known.
// Such frags come from the call-frame directives and from compilers that
// write .eh_frame or .debug_frame by hand with data directives: a scanner
// follows those bytes, CIE and FDE, and takes over the advance_loc4 it sees.
// The SFrame frag hooks live here too.
#include <cstring>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"

namespace
{


// The delta sits in the low six bits of this opcode byte, so the form has no operand; the three
// below are followed by 1, 2 and 4 bytes.
constexpr unsigned char DW_CFA_advance_loc = 0x40;
constexpr unsigned char DW_CFA_advance_loc1 = 0x02;
constexpr unsigned char DW_CFA_advance_loc2 = 0x03;
constexpr unsigned char DW_CFA_advance_loc4 = 0x04;
// Passed as a size to mark a LEB128 item, whose byte count is not known from the size.
constexpr unsigned LEB128_ITEM = ~0u;

// The bytes of the current subsection from its start, frag by frag.
struct byte_walker
{
  fragS *frag;
  offsetT at = 0;

  offsetT
  used (const fragS *f) const
  {
    // fixed_size of the current frag is not set until frag_new closes it, so its length comes from
    // the growing stack.
    return f == tessa_run.layout.frag_now ? static_cast<offsetT> (frag_now_offset ()) : f->fixed_size;
  }

  bool
  next (unsigned char *byte)
  {
    // A loop and not a single test, because frags with no fixed bytes have to be stepped over.
    // Variable tails are not walked.
    while (frag != nullptr && at >= used (frag))
      {
        if (frag == tessa_run.layout.frag_now)
          return false;
        frag = frag->next;
        at = 0;
      }
    if (frag == nullptr)
      return false;
    *byte = static_cast<unsigned char> (frag->literal[at++]);
    return true;
  }
};

// The size of a fixup recorded at the walker's place, or 0.
unsigned
fixup_size_at (const byte_walker &walker)
{
  for (fixS *f = tessa_run.layout.frchain_now->first_fixup; f != nullptr; f = f->fx_next)
    if (f->fx_frag == walker.frag && static_cast<offsetT> (f->fx_where) == walker.at)
      return f->fx_size;
  return 0;
}

// Reads the CIE at the start of the current subsection up to its code alignment. False means that
// the bytes end too soon or have a form the scanner does not follow.
bool
read_cie_info (cie_info *info, bool eh_frame)
{
  byte_walker walker{tessa_run.layout.frchain_now->first_frag};
  unsigned char b;
  for (int i = 0; i < 4; ++i)
    if (!walker.next (&b))
      return false;
  for (int i = 0; i < 4; ++i)
    {
      if (!walker.next (&b))
        return false;
      // The CIE id tells it from an FDE: zero in .eh_frame, all ones in .debug_frame. The length
      // before it is skipped without being looked at.
      if (b != (eh_frame ? 0 : 0xff))
        return false;
    }
  if (!walker.next (&b) || b != 1)
    return false;
  char augmentation[10];
  size_t length = 0;
  for (;;)
    {
      if (!walker.next (&b))
        return false;
      if (b == 0)
        break;
      // Long strings are cut to nine characters, but reading goes on to the terminator so that the
      // walker stays in step.
      if (length < sizeof augmentation - 1)
        augmentation[length++] = static_cast<char> (b);
    }
  augmentation[length] = '\0';
  if (strcmp (augmentation, "eh") == 0)
    {
      // This old augmentation puts an address-sized field after the string. A fixup on that field
      // tells its size; without one, four bytes are assumed.
      unsigned skip = fixup_size_at (walker);
      if (skip == 0)
        skip = 4;
      for (unsigned i = 0; i < skip; ++i)
        if (!walker.next (&b))
          return false;
    }
  else if (length != 0 && augmentation[0] != 'z')
    return false;
  if (!walker.next (&b))
    return false;
  // The alignment is a ULEB128, of which only the one-byte form is taken. A longer one becomes 0,
  // which scan_advance never matches, so symbolic advances are then left as written.
  info->code_alignment = (b & 0x80) != 0 ? 0 : b;
  info->z_augmentation = augmentation[0] == 'z';
  return true;
}

// Makes the advance just seen a relaxable frag sized from SYMBOL's value.
void
make_advance_frag (frame_data *d, symbolS *symbol, unsigned code_alignment)
{
  char *opcode = d->loc4_frag->literal + d->loc4_offset;
  // The alignment goes above the low three bits of subkind, which are kept for the size code:
  // alignment 4 gives 32.
  frag_finish_variable (fk_cfa, 4, 0, code_alignment << 3, symbol, d->loc4_offset, opcode);
}

// Handles the operand that follows an advance_loc4 opcode. Returns 1 when the operand is fully
// taken care of and the caller must write nothing, or 0 when the caller still writes it, in *SIZE
// bytes, which may have been reduced here.
int
scan_advance (frame_data *d, expressionS *e, unsigned *size)
{
  if (*size != 4)
    return 0;
  // The opcode byte must still be the last byte of the current frag.
  if (d->loc4_frag != tessa_run.layout.frag_now || d->loc4_offset + 1 != static_cast<offsetT> (frag_now_offset ()))
    return 0;
  char *opcode = d->loc4_frag->literal + d->loc4_offset;
  if (e->op == operatorT::constant)
    {
      valueT value = static_cast<valueT> (e->addend);
      // Small constants go into the opcode byte itself. 0x90, for instance, changes the opcode to
      // advance_loc1 and leaves the caller one byte to write, while values from 0x10000 on stay as
      // they are.
      if (value < 0x40)
        {
          *opcode = static_cast<char> (DW_CFA_advance_loc | value);
          return 1;
        }
      if (value < 0x100)
        {
          *opcode = static_cast<char> (DW_CFA_advance_loc1);
          *size = 1;
        }
      else if (value < 0x10000)
        {
          *opcode = static_cast<char> (DW_CFA_advance_loc2);
          *size = 2;
        }
      return 0;
    }
  // With an alignment of 1 the plain label difference is already the operand.
  if (e->op == operatorT::subtract && e->addend == 0 && d->info.code_alignment == 1)
    {
      make_advance_frag (d, symbol_for_expression (e), 1);
      return 1;
    }
  // Otherwise the operand must be a difference divided by, or shifted by, an absolute amount that
  // matches the CIE: (a - b) / 4 and (a - b) >> 2 both suit alignment 4.
  if ((e->op == operatorT::divide || e->op == operatorT::rshift) && e->addend == 0 && e->right_symbol != nullptr
      && symbol_section_of (e->right_symbol) == tessa_run.layout.absolute_section && e->left_symbol != nullptr)
    {
      valueT divisor = resolve_symbol_value (e->right_symbol);
      // A shift of 64 or more would be undefined; it becomes 0, which is refused below.
      if (e->op == operatorT::rshift)
        divisor = divisor < 64 ? valueT (1) << divisor : 0;
      expressionS *inner = symbol_value_expr (e->left_symbol);
      if (divisor != 0 && divisor == d->info.code_alignment && inner->op == operatorT::subtract)
        {
          // The undivided difference is passed on, because advance_code does the division itself.
          make_advance_frag (d, e->left_symbol, d->info.code_alignment);
          return 1;
        }
    }
  return 0;
}

// A size code is the number of operand bytes, except 7, where the opcode byte goes away too and
// the frag gets one byte shorter.
int
code_size (unsigned code)
{
  return code == 7 ? -1 : static_cast<int> (code);
}

// Picks the shortest form for the present distance: 512 bytes at alignment 4 make a delta of 128
// and code 1. A negative delta, like one from 0x10000 up, takes the four-byte form.
unsigned
advance_code (const fragS *frag)
{
  unsigned alignment = frag->subkind >> 3;
  if (alignment == 0)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  offsetT delta = static_cast<offsetT> (resolve_symbol_value (frag->var_symbol)) / static_cast<offsetT> (alignment);
  if (delta == 0)
    return 7;
  if (delta > 0 && delta < 0x40)
    return 0;
  if (delta > 0 && delta <= 0xff)
    return 1;
  if (delta > 0 && delta < 0x10000)
    return 2;
  return 4;
}

// Takes the tail bytes already written into the fixed part, leaving a frag with no variable tail.
void
frag_becomes_fill (fragS *frag, offsetT written)
{
  frag->fixed_size += written;
  frag->kind = fk_fill;
  frag->var_size = 0;
  frag->var_offset = 0;
  frag->var_symbol = nullptr;
}

} // namespace

void
eh_frame_opt_reset ()
{
  tessa_run.frames_written.eh_frame_data = {};
  tessa_run.frames_written.debug_frame_data = {};
}

// Is given each data item before it is written and follows the entry by state. A result of 1 means
// that the item has already been dealt with; with 0 the caller writes it in the possibly changed
// *SIZE.
int
eh_frame_scan_emitted_expr (expressionS *e, unsigned *size)
{
  if (tessa_run.settings.traditional_format || tessa_run.cfi_writing_frames)
    return 0;
  const char *name = tessa_run.layout.now_seg->name;
  frame_data *d;
  bool eh_frame;
  // The test of the tenth character keeps out names such as .eh_frame_hdr.
  if (strncmp (name, ".eh_frame", 9) == 0 && name[9] != '_')
    {
      d = &tessa_run.frames_written.eh_frame_data;
      eh_frame = true;
    }
  else if (strncmp (name, ".debug_frame", 12) == 0)
    {
      d = &tessa_run.frames_written.debug_frame_data;
      eh_frame = false;
    }
  else
    return 0;

  // Once the label that ends the entry is defined, the entry is over and the next item may start a
  // new one.
  if (d->state >= state_saw_size && d->size_end_symbol != nullptr && symbol_is_defined (d->size_end_symbol))
    d->state = state_idle;

  switch (d->state)
    {
    case state_idle:
      // An entry opens with a four-byte length counted to a label that does not exist yet.
      if (*size == 4
          && (e->op == operatorT::symbol || e->op == operatorT::subtract) && e->left_symbol != nullptr
          && !symbol_is_defined (e->left_symbol))
        {
          d->size_end_symbol = e->left_symbol;
          d->state = state_saw_size;
        }
      break;
    case state_saw_size:
    case state_saw_cie_offset:
      // Each item moves on by one state, so this depends on the order of the frame_state values.
      d->state = static_cast<frame_state> (d->state + 1);
      break;
    case state_saw_pc_begin:
      // The CIE is read from the bytes only until that succeeds once; later entries reuse the
      // stored result.
      if (!d->cie_info_ok && !(d->cie_info_ok = read_cie_info (&d->info, eh_frame)))
        d->state = state_error;
      else if (d->info.z_augmentation)
        {
          d->state = state_seeing_aug_size;
          d->aug_size = 0;
          d->aug_shift = 0;
        }
      else
        d->state = state_wait_loc4;
      break;
    case state_seeing_aug_size:
      if (*size == LEB128_ITEM && e->op == operatorT::constant)
        {
          d->aug_size = e->addend;
          d->state = d->aug_size == 0 ? state_wait_loc4 : state_skipping_aug;
        }
      else if (*size == 1 && e->op == operatorT::constant && d->aug_shift < 63)
        {
          // The size may also come as single ULEB128 bytes, low seven bits first: 0x84 then 0x01
          // give 4 + (1 << 7) = 132.
          d->aug_size |= static_cast<offsetT> (e->addend & 0x7f) << d->aug_shift;
          d->aug_shift += 7;
          if ((e->addend & 0x80) == 0)
            d->state = d->aug_size == 0 ? state_wait_loc4 : state_skipping_aug;
        }
      else
        d->state = state_error;
      break;
    case state_skipping_aug:
      if (*size == LEB128_ITEM)
        d->state = state_error;
      else
        {
          // The items must add up to the size exactly; running past it means that the data was not
          // understood.
          d->aug_size -= *size;
          if (d->aug_size == 0)
            d->state = state_wait_loc4;
          else if (d->aug_size < 0)
            d->state = state_error;
        }
      break;
    case state_wait_loc4:
      if (*size == 1 && e->op == operatorT::constant && e->addend == DW_CFA_advance_loc4)
        {
          // Room for the opcode and its four operand bytes is secured together, before the place
          // is noted. Otherwise make_advance_frag could be pushed into a new frag, parting the
          // tail from its opcode.
          frag_ensure_room (5);
          d->loc4_frag = tessa_run.layout.frag_now;
          d->loc4_offset = static_cast<offsetT> (frag_now_offset ());
          d->state = state_saw_loc4;
        }
      break;
    case state_saw_loc4:
      // Set before the scan, so the next advance is looked for whatever becomes of this one.
      d->state = state_wait_loc4;
      return scan_advance (d, e, size);
    case state_error:
      break;
    }
  return 0;
}

offsetT
eh_frame_estimate_size_before_relax (fragS *frag)
{
  unsigned code = advance_code (frag);
  frag->subkind = (frag->subkind & ~7u) | code;
  return code_size (code);
}

offsetT
eh_frame_resize_frag (fragS *frag)
{
  // The old code has to be read first, since the estimate overwrites it. Going from code 4 to code
  // 1 returns -3.
  int old_size = code_size (frag->subkind & 7);
  return eh_frame_estimate_size_before_relax (frag) - old_size;
}

void
eh_frame_convert_frag (fragS *frag)
{
  unsigned code = advance_code (frag);
  // Addresses were laid out with the stored code, so a different choice now would shift everything
  // behind this frag.
  if (code != (frag->subkind & 7))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  valueT delta = resolve_symbol_value (frag->var_symbol) / (frag->subkind >> 3);
  char *opcode = frag->opcode;
  // The bytes after the fixed part were reserved by make_advance_frag, so even the four-byte form
  // has its room.
  char *tail = frag->literal + frag->fixed_size;
  offsetT written = 0;
  switch (code)
    {
    case 0:
      TESSA_ASSERT (delta <= 63);
      *opcode = static_cast<char> (DW_CFA_advance_loc | delta);
      break;
    case 1:
      TESSA_ASSERT (delta <= 0xff);
      *opcode = static_cast<char> (DW_CFA_advance_loc1);
      *tail = static_cast<char> (delta);
      written = 1;
      break;
    case 2:
      TESSA_ASSERT (delta <= 0xffff);
      *opcode = static_cast<char> (DW_CFA_advance_loc2);
      ppc_store_number (tail, delta, 2);
      written = 2;
      break;
    case 4:
      ppc_store_number (tail, delta, 4);
      written = 4;
      break;
    case 7:
      TESSA_ASSERT (delta == 0);
      // The opcode byte is the last of the fixed part: drop it.
      TESSA_ASSERT (opcode == frag->literal + frag->fixed_size - 1);
      frag->fixed_size -= 1;
      break;
    }
  frag_becomes_fill (frag, written);
}

namespace
{
// The byte count of an SFrame frag: a start address takes the width its
// value needs; a function-info byte is always one byte.
offsetT
sframe_size (fragS *frag)
{
  expressionS *e = symbol_value_expr (frag->var_symbol);
  // The operator only tags the kind of frag and is not evaluated: modulus marks a function-info
  // byte, absent a start address.
  if (e->op == operatorT::modulus)
    return 1;
  if (e->op != operatorT::absent || e->right_symbol == nullptr)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  // The width comes from the right symbol, while sframe_convert_frag writes the left one; a limit
  // of 0x1234 gives two bytes.
  valueT limit = resolve_symbol_value (e->right_symbol);
  return limit < 0x100 ? 1 : limit < 0x10000 ? 2 : 4;
}
}

offsetT
sframe_estimate_size_before_relax (fragS *frag)
{
  offsetT size = sframe_size (frag);
  // Kept in the frag so that the next sframe_resize_frag can tell how far the size has moved.
  frag->var_offset = size;
  return size;
}

offsetT
sframe_resize_frag (fragS *frag)
{
  offsetT old_size = frag->var_offset;
  return sframe_estimate_size_before_relax (frag) - old_size;
}

void
sframe_convert_frag (fragS *frag)
{
  expressionS *e = symbol_value_expr (frag->var_symbol);
  char *tail = frag->literal + frag->fixed_size;
  // Computed while the symbol is still in place; frag_becomes_fill clears it at the end.
  offsetT width = sframe_size (frag);
  if (e->op == operatorT::modulus)
    {
      valueT info = resolve_symbol_value (e->left_symbol);
      valueT function_size = e->right_symbol != nullptr ? resolve_symbol_value (e->right_symbol) : 0;
      TESSA_ASSERT ((info & 0x10) == 0);
      // The low bits record how wide the function's offsets must be. An info of 0x20 with a
      // function size of 0x300 is written as 0x21.
      unsigned type = function_size < 0x100 ? 0 : function_size < 0x10000 ? 1 : 2;
      *tail = static_cast<char> ((info & 0x20) | type);
    }
  else
    {
      TESSA_ASSERT (width <= frag->var_size || frag->var_size == 0);
      ppc_store_number (tail, resolve_symbol_value (e->left_symbol), static_cast<int> (width));
    }
  frag_becomes_fill (frag, width);
}

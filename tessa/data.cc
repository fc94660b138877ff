// Integer data and the routine through which every data value reaches a
// frag: a known value is written at once, anything else leaves zero bytes
// and a fixup. Also the section-switching .text and .data.
#include <climits>
#include <cstring>

#include "char-tables.h"
#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "tessa.h"

namespace
{
// Directive handlers read operands at the reader's cursor and turn them into bytes of the current
// frag. Integer lists go through emit_data_list, which parses one value at a time and passes it to
// emit_expression_reloc; the floating-point directives build bytes with parse_float_literal and
// copy them into the frag themselves. A big value's digits lie in the shared bignum_buffer while
// its expression holds only their count, so a value must be emitted before the next one is parsed.
// The DWARF-1 tracking likewise relies on values arriving in source order.
unsigned
address_size ()
{
  unsigned bits = oxel_address_bits_of (tessa_run.program.tessa_output);
  for (unsigned n : {1u, 2u, 4u, 8u})
    if (n * 8 >= bits)
      return n;
  return 8;
}

// Writes the first N bytes of a bignum of COUNT littlenums (fill littlenums
// beyond them), in the target's byte order.
void
write_bignum (char *p, unsigned n, int count, uint16_t fill)
{
  // With n = 4, littlenums {0, 0x8000, 0xffff} pass silently because the dropped one repeats the
  // kept sign bit; {0, 0x8000, 0} draws the warning.
  if (n < 2u * static_cast<unsigned> (count))
    {
      // The littlenums beyond N bytes must all be copies of the sign of the
      // last kept bit.
      bool negative;
      bool truncated = false;
      if (n == 1)
        {
          // A single byte keeps half of littlenum 0, so its upper half counts as dropped and is
          // tested here before the whole littlenums from index 1 on.
          negative = (tessa_run.expressions.bignum_buffer[0] & 0x80) != 0;
          if ((tessa_run.expressions.bignum_buffer[0] >> 8) != (negative ? 0xff : 0))
            truncated = true;
        }
      else
        negative = (tessa_run.expressions.bignum_buffer[n / 2 - 1] & 0x8000) != 0;
      for (int i = static_cast<int> (n == 1 ? 1 : n / 2); i < count; ++i)
        if (tessa_run.expressions.bignum_buffer[i] != (negative ? 0xffff : 0))
          truncated = true;
      if (truncated)
        tessa_warning (n == 1 ? "bignum truncated to %d byte" : "bignum truncated to %d bytes", static_cast<int> (n));
    }
  if (n == 1)
    {
      *p = static_cast<char> (tessa_run.expressions.bignum_buffer[0] & 0xff);
      return;
    }
  unsigned words = n / 2;
  for (unsigned i = 0; i < words; ++i)
    {
      uint16_t word = static_cast<int> (i) < count ? tessa_run.expressions.bignum_buffer[i] : fill;
      // Littlenum 0 is the least significant, so big-endian output places it last: with n = 8 it
      // goes to slot 3, byte offset 6. ppc_store_number orders the two bytes inside each slot.
      unsigned position = tessa_run.ppc_options.ppc_big_endian ? words - 1 - i : i;
      ppc_store_number (p + 2 * position, word, 2);
    }
}
}

// Rewrites operands that cannot be integer data into constants, so the caller is left with
// constants, bignums and expressions that need a fixup.
void
data_operand_defaults (expressionS *e)
{
  switch (e->op)
    {
    case operatorT::absent:
    case operatorT::illegal:
      tessa_warning ("zero assumed for missing expression");
      *e = {};
      e->op = operatorT::constant;
      break;
    case operatorT::big:
      // For a big operand a positive addend is the count of littlenums; zero or less marks a
      // floating-point number, which has no integer digits to store.
      if (e->addend <= 0)
        {
          tessa_error ("floating point number invalid");
          *e = {};
          e->op = operatorT::constant;
        }
      break;
    case operatorT::register_:
      tessa_warning ("register value used as expression");
      // Only the operator changes: the addend stays and is emitted as the value.
      e->op = operatorT::constant;
      break;
    default:
      break;
    }
}

// Makes a fixup for N bytes at PLACE, which must lie inside FRAG because the fixup's offset is
// measured from the frag's literal. Returns null, with the error already reported, when no
// relocation fits.
fixS *
emit_expression_fixup (expressionS *e, unsigned n, fragS *frag, char *place, oxel_reloc_code_real_type code)
{
  // Cleared before any check, so the bytes are defined on the error returns too.
  memset (place, 0, n);
  unsigned size = n;
  unsigned adjust = 0;
  if (code == OXEL_RELOC_NONE)
    switch (n)
      {
      case 1: code = OXEL_RELOC_8; break;
      case 2: code = OXEL_RELOC_16; break;
      case 3: code = OXEL_RELOC_24; break;
      case 4: code = OXEL_RELOC_32; break;
      case 8: code = OXEL_RELOC_64; break;
      default:
        tessa_error ("unsupported OXEL relocation size %u", n);
        return nullptr;
      }
  else
    {
      const reloc_howto_type *howto = oxel_find_howto_by_code (tessa_run.program.tessa_output, code);
      if (howto == nullptr)
        {
          tessa_error ("reloc %d not supported by object file format", static_cast<int> (code));
          return nullptr;
        }
      // The fixup covers the relocation's own width, which may be narrower than the data item but
      // not wider.
      size = howto->field_size;
      if (size > n)
        {
          tessa_error (n == 1 ? "%s relocations do not fit in %u byte" : "%s relocations do not fit in %u bytes",
                       howto->howto_name, n);
          return nullptr;
        }
      // A narrow relocation applies to the low-order end of the item. For a 2-byte relocation in a
      // 4-byte item that is offset 2 in big-endian output and offset 0 in little-endian.
      if (tessa_run.ppc_options.ppc_big_endian)
        adjust = n - size;
    }
  return fixup_from_expression (frag, static_cast<addressT> (place - frag->literal) + adjust, size, e, false, code);
}

namespace
{
// Hand-written DWARF-1 tells the listing its high-level source positions:
// a line number (4 bytes) followed by the 0xffff marker (2 bytes) in
// ".line", and a file name string after the attribute sequence 0x11, 0x12,
// any 4 bytes, 0x38 in ".debug".

bool
is_constant (const expressionS *e, offsetT value)
{
  return e->op == operatorT::constant && e->addend == value;
}

// Called for each value before it is written. The two sections are tracked independently, and a
// value emitted in another section resets both trackers.
void
track_dwarf1_for_listing (const expressionS *e, unsigned n)
{
  if (strcmp (tessa_run.layout.now_seg->name, ".line") == 0)
    {
      if (tessa_run.dwarf1_line >= 0 && n == 2 && (is_constant (e, 0xffff) || is_constant (e, -1)))
        listing_note_source_line (static_cast<unsigned> (tessa_run.dwarf1_line));
      else if (n == 4 && e->op == operatorT::constant && e->addend >= 0 && e->addend <= INT_MAX)
        tessa_run.dwarf1_line = static_cast<int> (e->addend);
      else
        tessa_run.dwarf1_line = -1;
    }
  else
    tessa_run.dwarf1_line = -1;

  if (strcmp (tessa_run.layout.now_seg->name, ".debug") == 0)
    {
      // The state counts how many items of the sequence have matched. Starting from 0 makes any
      // mismatch restart the match, and it also limits state 4 to the time before the next value.
      int next = 0;
      if (tessa_run.dwarf1_file_state == 0 && n == 2 && is_constant (e, 0x11))
        next = 1;
      else if (tessa_run.dwarf1_file_state == 1 && n == 2 && is_constant (e, 0x12))
        next = 2;
      else if (tessa_run.dwarf1_file_state == 2 && n == 4)
        next = 3;
      else if (tessa_run.dwarf1_file_state == 3 && n == 2 && is_constant (e, 0x38))
        next = 4;
      tessa_run.dwarf1_file_state = next;
    }
  else
    tessa_run.dwarf1_file_state = 0;
}
}

// Must be asked before another value is emitted, since that resets the state. The section is
// checked again because the state changes only when a value is emitted, not when the section is
// switched.
bool
dwarf1_file_name_follows ()
{
  return tessa_run.dwarf1_file_state == 4 && strcmp (tessa_run.layout.now_seg->name, ".debug") == 0;
}

// Emits one value of N bytes. Returns the fixup when one was made, and null when the bytes were
// written outright, nothing was stored, or an error was reported.
fixS *
emit_expression_reloc (expressionS *e, unsigned n, oxel_reloc_code_real_type code)
{
  // Room is secured before the dot symbol is set, so that dot and the bytes reserved further down
  // refer to the same frag.
  frag_ensure_room (n);
  symbol_set_here (&tessa_run.symbol_chain.dot_symbol);
  track_dwarf1_for_listing (e, n);
  // The scan gets both the expression and the size by pointer and may change them; a nonzero
  // answer means nothing more is to be emitted here.
  if (eh_frame_scan_emitted_expr (e, &n))
    return nullptr;

  uint16_t fill = 0;
  // A minus sign before a bignum arrives as a unary operator on an expression symbol. It is folded
  // here, since otherwise it would end up as a fixup.
  if (e->op == operatorT::uminus && e->addend == 0 && e->left_symbol != nullptr)
    {
      expressionS *inner = symbol_value_expr (e->left_symbol);
      if (inner->op == operatorT::big && inner->addend > 0)
        {
          // The two's complement of the bignum, in place.
          int count = static_cast<int> (inner->addend);
          // Invert and add one, carrying upwards. For 2 to the 64th, {0, 0, 0, 0, 1}, the four
          // zeros stay zero and pass the carry on, and the last becomes 0xffff; the fill then
          // extends the sign.
          unsigned carry = 1;
          for (int i = 0; i < count; ++i)
            {
              unsigned word = static_cast<uint16_t> (~tessa_run.expressions.bignum_buffer[i]) + carry;
              tessa_run.expressions.bignum_buffer[i] = static_cast<uint16_t> (word);
              carry = word >> 16;
            }
          fill = 0xffff;
          *e = *inner;
        }
    }

  data_operand_defaults (e);

  // The absolute section has no contents: only its location counter moves, and it moves even after
  // the error. This must come before frag_reserve, which would claim bytes.
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      if (e->op != operatorT::constant || e->addend != 0)
        tessa_error ("attempt to store value in absolute section");
      tessa_run.layout.absolute_location += n;
      return nullptr;
    }
  // Unlike the absolute section this does not return, so the item still takes its space and later
  // offsets stay as written.
  if (section_is_bss_like (tessa_run.layout.now_seg) && (e->op != operatorT::constant || e->addend != 0))
    tessa_error ("attempt to store non-zero value in section `%s'", tessa_run.layout.now_seg->name);

  char *p = frag_reserve (n);
  // An explicitly requested relocation is kept even for a constant, so this comes before the paths
  // that write known values.
  if (code != OXEL_RELOC_NONE)
    {
      return emit_expression_fixup (e, n, tessa_run.layout.frag_now, p, code);
    }
  if (e->op == operatorT::constant && n > 8)
    {
      // Wider than a value: the value as a bignum, sign-extended unless it
      // is marked unsigned.
      valueT value = static_cast<valueT> (e->addend);
      bool is_signed = !e->is_unsigned;
      for (int i = 0; i < 4; ++i)
        tessa_run.expressions.bignum_buffer[i] = static_cast<uint16_t> (value >> (16 * i));
      int count = 4;
      // The signedness flag, not bit 63, decides the extension. When the two disagree, a fifth
      // littlenum records the sign: unsigned 0x8000000000000000 gets an extra 0.
      if (((value >> 63) != 0) != is_signed)
        tessa_run.expressions.bignum_buffer[count++] = is_signed ? 0xffff : 0;
      fill = is_signed ? 0xffff : 0;
      e->op = operatorT::big;
      e->addend = count;
    }
  if (e->op == operatorT::constant)
    {
      valueT value = static_cast<valueT> (e->addend);
      // Shifting a 64-bit value by 64 is undefined, hence the separate case for n of 8 or more.
      valueT stored = n >= 8 ? value : value & ((valueT (1) << (8 * n)) - 1);
      valueT above = n >= 8 ? 0 : value >> (8 * n);
      valueT all_ones = n >= 8 ? 0 : ~valueT (0) >> (8 * n);
      // The dropped bits may be all zeros or all ones, so both unsigned and negative values pass:
      // a byte takes -256 to 255 without a warning, while 0x1ff is reported as truncated to 0xff.
      if (above != 0 && above != all_ones)
        tessa_warning ("value 0x%lx truncated to 0x%lx", static_cast<unsigned long> (value),
                       static_cast<unsigned long> (stored));
      ppc_store_number (p, stored, static_cast<int> (n));
      return nullptr;
    }
  if (e->op == operatorT::big)
    {
      write_bignum (p, n, static_cast<int> (e->addend), fill);
      return nullptr;
    }
  return emit_expression_fixup (e, n, tessa_run.layout.frag_now, p, OXEL_RELOC_NONE);
}

void
emit_data_list (unsigned size, bool rva)
{
  char saved = '\0';
  char *cut = nullptr;
  // The cut lasts until mri_comment_field_skip gets CUT and SAVED back, so both ways out of this
  // function make that call.
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      expect_end_of_statement ();
      if (tessa_run.settings.mri)
        mri_comment_field_skip (cut, saved);
      return;
    }
  // Size 0 asks for an address-sized item: 4 bytes for 32 address bits, 8 for 64.
  if (size == 0)
    size = address_size ();
  unsigned elements = 0;
  do
    {
      expressionS e;
      oxel_reloc_code_real_type code = ppc_parse_data_reloc (&e, size);
      if (rva)
        {
          // Only a plain symbol, with or without an addend, can become image-relative, because
          // just the operator is replaced; anything else ends the run.
          if (e.op != operatorT::symbol)
            tessa_fatal_error ("rva without symbol");
          e.op = operatorT::symbol_rva;
        }
      fixS *fixup = emit_expression_reloc (&e, size, code);
      ppc_warn_data_in_code (&e, size, fixup);
      ++elements;
    }
  while (*tessa_run.reader.read_cursor++ == ',');
  // The loop test steps over whatever ended the list, so the cursor goes back for the
  // end-of-statement check.
  --tessa_run.reader.read_cursor;
  // In MRI mode an odd count of bytes leaves the location odd; the alignment is only noted here,
  // not emitted.
  if (tessa_run.settings.mri && size == 1 && (elements & 1) != 0)
    tessa_run.reader.mri_pending_align = true;
  expect_end_of_statement ();
  if (tessa_run.settings.mri)
    mri_comment_field_skip (cut, saved);
}

void
s_integer_data_directive (int size)
{
  emit_data_list (static_cast<unsigned> (size), false);
}

void
s_text_directive (int)
{
  offsetT n = parse_absolute_value ();
  subseg_enter (tessa_run.layout.text_section, static_cast<subsegT> (n));
  expect_end_of_statement ();
}

void
s_data_directive (int)
{
  offsetT n = parse_absolute_value ();
  // With read-only data kept in text, .data 2 becomes text subsection 1002, apart from the low
  // numbers .text normally uses.
  if (tessa_run.settings.rodata_in_text)
    subseg_enter (tessa_run.layout.text_section, static_cast<subsegT> (n + 1000));
  else
    subseg_enter (tessa_run.layout.data_section, static_cast<subsegT> (n));
  expect_end_of_statement ();
}

// A missing expression gives 0 without complaint, which lets .text and .data stand without a
// subsection number. Anything else that is not constant is an error and also gives 0.
offsetT
parse_absolute_value ()
{
  expressionS e;
  expr_parse_ranked (0, &e, expr_evaluate);
  if (e.op == operatorT::constant)
    return e.addend;
  if (e.op != operatorT::absent)
    tessa_error ("bad or irreducible absolute expression");
  return 0;
}

void
s_rva_directive (int size)
{
  emit_data_list (static_cast<unsigned> (size), true);
}

// Returns the byte count for a type letter, or -1 after reporting an unknown one.
int
float_size_of_type (int type)
{
  switch (type)
    {
    case 'b': case 'B': case 'h': case 'H':
      return 2;
    case 'f': case 'F': case 's': case 'S':
      return 4;
    case 'd': case 'D': case 'r': case 'R':
      return 8;
    case 'x': case 'X': case 'p': case 'P':
      return 12;
    default:
      tessa_error ("unknown floating type '%c'", type);
      return -1;
    }
}

// Fills BUFFER in target byte order and returns the length, or -1 with the problem reported and
// the rest of the statement skipped. BUFFER must hold at least the 12 bytes of the longest
// hexadecimal form.
int
parse_float_literal (int type, char *buffer)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // A prefix of 0 and a letter is dropped whatever the letter; TYPE alone selects the format.
  if (tessa_run.reader.read_cursor[0] == '0' && ((tessa_run.reader.read_cursor[1] >= 'a' && tessa_run.reader.read_cursor[1] <= 'z')
                                || (tessa_run.reader.read_cursor[1] >= 'A' && tessa_run.reader.read_cursor[1] <= 'Z')))
    tessa_run.reader.read_cursor += 2;
  // A colon introduces the raw bytes in hexadecimal, most significant first, with underscores
  // ignored. For type f, :3f8 gives 3f 80 00 00 in big-endian order: a lone last digit is the high
  // half of its byte, and missing bytes stay zero.
  if (*tessa_run.reader.read_cursor == ':')
    {
      ++tessa_run.reader.read_cursor;
      int length = float_size_of_type (type);
      if (length < 0)
        {
          skip_to_end_of_statement ();
          return -1;
        }
      memset (buffer, 0, static_cast<size_t> (length));
      int i = 0;
      for (;;)
        {
          while (*tessa_run.reader.read_cursor == '_')
            ++tessa_run.reader.read_cursor;
          int high = char_hex_digit (*tessa_run.reader.read_cursor);
          if (high < 0)
            break;
          ++tessa_run.reader.read_cursor;
          while (*tessa_run.reader.read_cursor == '_')
            ++tessa_run.reader.read_cursor;
          int low = char_hex_digit (*tessa_run.reader.read_cursor);
          int byte = high << 4;
          if (low >= 0)
            {
              byte |= low;
              ++tessa_run.reader.read_cursor;
            }
          if (i >= length)
            {
              tessa_warning ("floating point constant too large");
              skip_to_end_of_statement ();
              return -1;
            }
          // Digits are read from the most significant byte down, so little-endian output fills the
          // buffer from its end.
          buffer[tessa_run.ppc_options.ppc_big_endian ? i : length - 1 - i] = static_cast<char> (byte);
          ++i;
        }
      return length;
    }
  int length = 0;
  const char *problem = ppc_parse_float (type, buffer, &length);
  if (problem != nullptr)
    {
      tessa_error ("bad floating literal: %s", problem);
      skip_to_end_of_statement ();
      return -1;
    }
  return length;
}

void
s_float_directive (int type)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      expect_end_of_statement ();
      return;
    }
  // Floats are refused here whatever their value, while an integer zero is accepted by
  // emit_expression_reloc.
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      tessa_error ("attempt to store float in absolute section");
      skip_to_end_of_statement ();
      return;
    }
  if (section_is_bss_like (tessa_run.layout.now_seg))
    {
      tessa_error ("attempt to store float in section `%s'", tessa_run.layout.now_seg->name);
      skip_to_end_of_statement ();
      return;
    }
  do
    {
      char bytes[16];
      int length = parse_float_literal (type, bytes);
      if (length < 0)
        return;
      memcpy (frag_reserve (static_cast<size_t> (length)), bytes, static_cast<size_t> (length));
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
    }
  while (*tessa_run.reader.read_cursor++ == ',');
  --tessa_run.reader.read_cursor;
  expect_end_of_statement ();
}

// Repeats one literal COUNT times, or zeros of the type's size when no literal follows. A count of
// zero or less emits nothing, though the literal is still parsed.
void
s_float_fill_directive (int type)
{
  char saved = '\0';
  char *cut = nullptr;
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  offsetT count = parse_absolute_value ();
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  char bytes[16];
  int length;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      length = parse_float_literal (type, bytes);
    }
  else
    {
      length = float_size_of_type (type);
      if (length > 0)
        memset (bytes, 0, static_cast<size_t> (length));
    }
  if (length < 0)
    {
      if (cut != nullptr)
        mri_comment_field_skip (cut, saved);
      return;
    }
  for (offsetT i = 0; i < count; ++i)
    memcpy (frag_reserve (static_cast<size_t> (length)), bytes, static_cast<size_t> (length));
  expect_end_of_statement ();
  if (cut != nullptr)
    mri_comment_field_skip (cut, saved);
}

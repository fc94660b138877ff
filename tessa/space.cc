// Reserving, filling, aligning and moving the location counter: .space and
// its families, .fill, the alignment directives, .org, .nop, .nops and
// .struct. Most of them end the current frag with a variable part whose size
// relaxation settles; in the absolute section, which has no frags, they move
// absolute_location instead.
#include <cstring>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"

namespace
{
// Highest alignment exponent accepted, one below the number of address bits of the output: with
// 32-bit addresses it is 31.
unsigned
alignment_limit ()
{
  return oxel_address_bits_of (tessa_run.program.tessa_output) - 1;
}


// Only sets the flag, and only in MRI mode; an even size leaves an already pending alignment
// pending.
void
note_odd_mri_size (offsetT bytes)
{
  if (tessa_run.settings.mri && (bytes & 1) != 0)
    tessa_run.reader.mri_pending_align = true;
}

// The operator is tested first because an addend of, say, 0 on a symbolic expression does not make
// its value 0.
bool
is_constant (const expressionS &e, offsetT value)
{
  return e.op == operatorT::constant && e.addend == value;
}

// Reads an optional absolute value after a ','; DEFAULT when there is none.
offsetT
optional_value (offsetT fallback, bool *given)
{
  // Without a comma the cursor stays on whatever follows the blank, so the caller can still check
  // for the end of the statement. GIVEN separates an omitted value from one written out that
  // equals the fallback.
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor != ',')
    {
      *given = false;
      return fallback;
    }
  ++tessa_run.reader.read_cursor;
  *given = true;
  return parse_absolute_value ();
}
}

void
s_space_directive (int element)
{
  // ELEMENT is the element size in bytes, except that the letters 'p' and 'x' both stand for
  // 12-byte elements. Sizes 0 and 1 both end up counting single bytes.
  int size = element == 'p' || element == 'x' ? 12 : element;
  mri_statement_cut cut;

  expressionS count;
  expression (&count);
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // A missing fill acts as constant 0, which counts as a small fill and so takes the single-frag
  // path below.
  expressionS fill = {};
  fill.op = operatorT::constant;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      expression (&fill);
    }

  bool in_absolute = tessa_run.layout.now_seg == tessa_run.layout.absolute_section;
  bool bss_like = section_is_bss_like (tessa_run.layout.now_seg);
  // The range covers whatever fits in one byte, read as signed or unsigned; -1 and 255 give the
  // same pattern byte.
  bool small_fill = fill.op == operatorT::constant && fill.addend >= -128 && fill.addend <= 255;
  // One repeated byte cannot express a fill wider than a byte, nor a non-zero fill in a wider
  // element: size 4 with fill 1 must give the four-byte number 1, not four bytes of 1. Absolute
  // and bss-like sections skip this path, as their fill is dropped further down.
  if ((!small_fill || (size >= 2 && fill.addend != 0)) && !in_absolute && !bss_like)
    {
      // Each element is the fill value as a datum of its own.
      expr_try_resolve (&count);
      // Elements are emitted one by one right here, so the count must be known now and lie between
      // 0 and 1024. On error nothing is emitted, but the statement is still finished.
      if (count.op != operatorT::constant)
        tessa_error ("unsupported variable size or fill value");
      else if (count.addend < 0 || count.addend > 1024)
        tessa_error ("size value for space directive too large: %lx", static_cast<unsigned long> (count.addend));
      else
        {
          unsigned n = static_cast<unsigned> (size < 1 ? 1 : size);
          for (offsetT i = 0; i < count.addend; ++i)
            {
              // The emitter takes a pointer it may write through, so each element starts from a
              // fresh copy of the fill.
              expressionS copy = fill;
              emit_expression_reloc (&copy, n, OXEL_RELOC_NONE);
            }
          note_odd_mri_size (count.addend * n);
        }
      expect_end_of_statement ();
      return;
    }

  // These two cases add the size to a plain number at once, with no frag whose size could be
  // settled later, so the count is pushed towards a constant first.
  if (in_absolute || tessa_run.layout.mri_common_symbol != nullptr)
    expr_try_resolve (&count);
  if (bss_like && !is_constant (fill, 0))
    {
      tessa_warning ("ignoring fill value in section `%s'", tessa_run.layout.now_seg->name);
      fill.addend = 0;
    }
  // A fill that is not constant gets here only in absolute or bss-like sections, and gives a zero
  // byte.
  char pattern = static_cast<char> (fill.op == operatorT::constant ? fill.addend : 0);
  if (count.op == operatorT::constant)
    {
      offsetT c = count.addend;
      // For sizes 0 and 1 the count already is the byte total. For larger ones the overflow check
      // below also stores the product here: count 3 of size 4 makes bytes 12. It has to run before
      // the branches that use bytes.
      offsetT bytes = c;
      if (c < 0)
        tessa_warning (".space repeat count is negative, ignored");
      else if (c == 0)
        {
          if (!tessa_run.settings.mri)
            tessa_warning (".space repeat count is zero, ignored");
        }
      else if (size >= 2 && __builtin_mul_overflow (c, static_cast<offsetT> (size), &bytes))
        tessa_warning (".space repeat count overflow, ignored");
      else if (in_absolute)
        {
          if (!is_constant (fill, 0))
            tessa_warning ("ignoring fill value in absolute section");
          tessa_run.layout.absolute_location += static_cast<addressT> (bytes);
        }
      else if (tessa_run.layout.mri_common_symbol != nullptr)
        symbol_store_value (tessa_run.layout.mri_common_symbol,
                            symbol_value_of (tessa_run.layout.mri_common_symbol) + static_cast<valueT> (bytes));
      else
        {
          // The frag holds one pattern byte and repeats it bytes times.
          char *p = frag_finish_variable (fk_fill, 1, 1, 0, nullptr, bytes, nullptr);
          *p = pattern;
        }
      if (c > 0)
        note_odd_mri_size (bytes);
    }
  else
    {
      // The count is still symbolic here. Both error cases also drop the state that rules out a
      // frag, by entering the text section or forgetting the common symbol, so that the frag below
      // can be created and assembly goes on.
      if (in_absolute)
        {
          tessa_error ("space allocation too complex in absolute section");
          subseg_enter (tessa_run.layout.text_section, 0);
        }
      if (tessa_run.layout.mri_common_symbol != nullptr)
        {
          tessa_error ("space allocation too complex in common section");
          tessa_run.layout.mri_common_symbol = nullptr;
        }
      char *p = frag_finish_variable (fk_space, 1, 1, 0, symbol_for_expression (&count), 0, nullptr);
      *p = pattern;
    }
  expect_end_of_statement ();
}

void
s_fill_directive (int)
{
  expressionS repeat;
  expression (&repeat);
  bool given;
  offsetT size = optional_value (1, &given);
  // A value can only follow a size, so it is looked for only when a size was given.
  offsetT value = given ? optional_value (0, &given) : 0;
  if (size > 8)
    {
      tessa_warning (".fill size clamped to %d", 8);
      size = 8;
    }
  if (size < 0)
    {
      tessa_warning ("size negative; .fill ignored");
      size = 0;
    }
  bool repeat_constant = repeat.op == operatorT::constant;
  // Size 0 serves from here on as the mark for "emit nothing", while the end of the statement is
  // still checked. A repeat of exactly 0 is accepted silently.
  if (repeat_constant && repeat.addend <= 0)
    {
      if (repeat.addend < 0)
        tessa_warning ("repeat < 0; .fill ignored");
      size = 0;
    }

  if (size != 0)
    {
      bool in_absolute = tessa_run.layout.now_seg == tessa_run.layout.absolute_section;
      // Set only by the overflow check, which runs only for a constant repeat. The absolute branch
      // can rely on it because a symbolic repeat in that section has already been turned away by
      // the first test.
      offsetT bytes = 0;
      if (in_absolute && !repeat_constant)
        tessa_error ("non-constant fill count for absolute section");
      else if (in_absolute && value != 0 && !is_constant (repeat, 0))
        tessa_error ("attempt to fill absolute section with non-zero value");
      else if (section_is_bss_like (tessa_run.layout.now_seg) && value != 0 && !is_constant (repeat, 0))
        tessa_error ("attempt to fill section `%s' with non-zero value", tessa_run.layout.now_seg->name);
      else if (repeat_constant && __builtin_mul_overflow (repeat.addend, size, &bytes))
        // A wrapped count would move the location counter to nonsense.
        tessa_error (".fill repeat count overflow, ignored");
      else if (in_absolute)
        tessa_run.layout.absolute_location += static_cast<addressT> (bytes);
      else
        {
          char *p;
          // The frag stores one element and the repeat count: repeat 3 with size 4 keeps 4 bytes
          // and repeats them 3 times, for 12 in all.
          if (repeat_constant)
            p = frag_finish_variable (fk_fill, static_cast<size_t> (size), size, 0, nullptr, repeat.addend, nullptr);
          else
            {
              // Here the frag's symbol gives a total in bytes, not elements, so the repeat is
              // wrapped in a multiplication by the size. Size 1 needs none.
              if (size != 1)
                {
                  expressionS product = {};
                  product.op = operatorT::multiply;
                  product.left_symbol = symbol_for_expression (&repeat);
                  product.right_symbol = expr_constant_symbol (static_cast<valueT> (size));
                  repeat = product;
                }
              p = frag_finish_variable (fk_space, static_cast<size_t> (size), size, 0, symbol_for_expression (&repeat),
                                        0, nullptr);
            }
          // At most four bytes carry the value and the rest stay zero from this memset: size 8
          // with value 1 stores a four-byte 1 followed by four zero bytes.
          memset (p, 0, static_cast<size_t> (size));
          ppc_store_number (p, static_cast<valueT> (value), static_cast<int> (size > 4 ? 4 : size));
        }
    }
  expect_end_of_statement ();
}

// Aligns to 2 to the POWER. A null PATTERN asks for the section's default fill, which is code fill
// in code sections and zero elsewhere; otherwise LENGTH bytes of it are used. MAX_SKIP is handed
// on unchanged.
void
align_with_fill (int power, const char *pattern, size_t length, int max_skip)
{
  bool in_absolute = tessa_run.layout.now_seg == tessa_run.layout.absolute_section;
  if (pattern != nullptr && (in_absolute || section_is_bss_like (tessa_run.layout.now_seg)))
    {
      // Only a non-zero pattern earns a warning, but any pattern is dropped, so the default fill
      // is used afterwards.
      bool non_zero = false;
      for (size_t i = 0; i < length; ++i)
        non_zero |= pattern[i] != 0;
      if (non_zero)
        {
          if (in_absolute)
            tessa_warning ("ignoring fill value in absolute section");
          else
            tessa_warning ("ignoring fill value in section `%s'", tessa_run.layout.now_seg->name);
        }
      pattern = nullptr;
    }
  // Power 0 asks for one-byte alignment, which always holds, so no frag is made.
  if (power <= 0)
    return;
  if (pattern == nullptr)
    {
      if (section_is_code (tessa_run.layout.now_seg))
        frag_align_code_fill (power, max_skip);
      else
        frag_align_fill (power, 0, max_skip);
    }
  else if (length <= 1)
    frag_align_fill (power, pattern[0], max_skip);
  else
    frag_align_with_pattern (power, pattern, length, max_skip);
  // Padding only aligns offsets within the section. With power 4, an offset of 32 is a 16-byte
  // aligned address only if the section itself starts on such a boundary, so the section has to
  // record the need.
  section_note_alignment (tessa_run.layout.now_seg, power);
}

namespace
{
// The sign of WIDTH picks the fill form: negative means a pattern of -WIDTH bytes, which must not
// exceed 4, and anything else a single byte. BYTE_AMOUNT tells whether the operand is a byte count
// or already an exponent.
void
align_common (int width, bool byte_amount)
{
  mri_statement_cut cut;
  offsetT amount = 0;
  if (!is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      amount = parse_absolute_value ();
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
    }
  // A small negative amount turns into a huge unsigned one, so -1 is caught by the limit check
  // below.
  unsigned power = static_cast<unsigned> (amount);
  if (byte_amount)
    {
      valueT bytes = static_cast<valueT> (amount);
      // Counting trailing zeros is undefined for 0, hence the special case. 8 gives power 3; 12 is
      // reported as an error and carries on with power 2, its lowest set bit.
      power = bytes == 0 ? 0 : static_cast<unsigned> (__builtin_ctzll (bytes));
      if ((bytes & (bytes - 1)) != 0)
        tessa_error ("alignment not a power of 2");
    }
  if (power > alignment_limit ())
    {
      power = alignment_limit ();
      tessa_warning ("alignment too large: %u assumed", power);
    }

  bool fill_given = false;
  offsetT fill = 0;
  offsetT max_skip = 0;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      // The fill may be left empty to reach the third operand: "4,,15" sets a maximum skip of 15
      // and keeps the default fill.
      if (*tessa_run.reader.read_cursor != ',')
        {
          fill = parse_absolute_value ();
          fill_given = true;
          if (*tessa_run.reader.read_cursor == ' ')
            ++tessa_run.reader.read_cursor;
        }
      if (*tessa_run.reader.read_cursor == ',')
        {
          ++tessa_run.reader.read_cursor;
          max_skip = parse_absolute_value ();
        }
    }
  // A negative or oversized limit becomes the largest int; an omitted one is passed on as 0.
  int skip = max_skip < 0 || max_skip > 0x7fffffff ? 0x7fffffff : static_cast<int> (max_skip);
  if (!fill_given)
    {
      if (width < 0)
        tessa_warning ("expected fill pattern missing");
      align_with_fill (static_cast<int> (power), nullptr, 0, skip);
    }
  else if (width < 0)
    {
      char pattern[4];
      ppc_store_number (pattern, static_cast<valueT> (fill), -width);
      align_with_fill (static_cast<int> (power), pattern, static_cast<size_t> (-width), skip);
    }
  else
    {
      // Only the low byte of the fill survives: 0x190 fills with 0x90.
      char pattern = static_cast<char> (fill);
      align_with_fill (static_cast<int> (power), &pattern, 1, skip);
    }
  expect_end_of_statement ();
}
}

void
s_align_power_directive (int width)
{
  align_common (width, false);
}

void
s_align_bytes_directive (int width)
{
  align_common (width, true);
}

// Reads an expression usable as an address and returns its section. After either kind of failure E
// is rewritten to constant 0 in the absolute section, so callers can go on without checking.
segT
parse_address_expression (expressionS *e)
{
  segT section = expression (e);
  if (e->op == operatorT::illegal || e->op == operatorT::absent || e->op == operatorT::big)
    {
      tessa_error ("expected address expression");
      *e = {};
      e->op = operatorT::constant;
      return tessa_run.layout.absolute_section;
    }
  if (section == tessa_run.layout.undefined_section)
    {
      // An internally made label has no name worth showing to the user, so it gets the general
      // wording.
      if (e->left_symbol != nullptr && strcmp (symbol_name_of (e->left_symbol), FAKE_LABEL_NAME) != 0)
        tessa_warning ("symbol \"%s\" undefined; zero assumed", symbol_name_of (e->left_symbol));
      else
        tessa_warning ("some symbol undefined; zero assumed");
      *e = {};
      e->op = operatorT::constant;
      return tessa_run.layout.absolute_section;
    }
  return section;
}

// Moves the counter to the value of E rather than by it. In the absolute section this happens at
// once; elsewhere an fk_org frag keeps symbol, offset and fill byte for later. A wrong section is
// reported but does not stop the move.
void
set_location_counter (segT section, expressionS *e, int fill)
{
  if (section != tessa_run.layout.now_seg && section != tessa_run.layout.absolute_section && section != tessa_run.layout.expr_section)
    tessa_error ("invalid segment \"%s\"", section->name);
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      if (fill != 0)
        tessa_warning ("ignoring fill value in absolute section");
      if (e->op != operatorT::constant)
        {
          tessa_error ("only constant offsets supported in absolute section");
          e->addend = 0;
        }
      tessa_run.layout.absolute_location = static_cast<addressT> (e->addend);
      return;
    }
  if (fill != 0 && section_is_bss_like (tessa_run.layout.now_seg))
    tessa_warning ("ignoring fill value in section `%s'", tessa_run.layout.now_seg->name);
  // The target is split into symbol plus offset. A constant has no symbol; sym+8 keeps sym and 8;
  // anything more complex becomes an expression symbol that already includes the addend, so the
  // offset must be 0 or it would count twice.
  symbolS *symbol = nullptr;
  offsetT offset = e->addend;
  if (e->op == operatorT::symbol)
    symbol = e->left_symbol;
  else if (e->op != operatorT::constant)
    {
      symbol = symbol_for_expression (e);
      offset = 0;
    }
  char *p = frag_finish_variable (fk_org, 1, 1, 0, symbol, offset, nullptr);
  *p = static_cast<char> (fill);
}

void
s_org_directive (int)
{
  expressionS e;
  segT section = parse_address_expression (&e);
  int fill = 0;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      fill = static_cast<int> (parse_absolute_value ());
    }
  set_location_counter (section, &e, fill);
  expect_end_of_statement ();
}

void
s_nop_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  expressionS size;
  expression (&size);
  // The line is finished before assembling, so the cursor saved in the loop already lies past this
  // statement.
  expect_end_of_statement ();

  // Start position as a frag and an offset in it, since assembling may move on to another frag.
  fragS *start_frag = tessa_run.layout.frag_now;
  addressT start_offset = frag_now_offset ();
  // The size is tested after assembling, so at least one nop always comes out, even for a zero or
  // symbolic size. With four-byte nops, size 6 gives two of them, 8 bytes.
  for (;;)
    {
      char text[] = "nop";
      // Assembling the text may move the reader's pointers, so both are put back or reading would
      // resume in the wrong place. The text is a fresh writable array on each pass for a similar
      // reason.
      char *cursor = tessa_run.reader.read_cursor;
      char *limit = tessa_run.reader.chunk_limit;
      ppc_assemble_insn (text);
      tessa_run.reader.read_cursor = cursor;
      tessa_run.reader.chunk_limit = limit;
      if (size.op != operatorT::constant || size.addend <= 0)
        break;
      offsetT distance;
      // Without a known distance between the frags the progress cannot be measured, so the loop
      // stops rather than run on.
      if (!frag_distance_ignoring_align (start_frag, tessa_run.layout.frag_now, &distance))
        break;
      // Within one frag the distance is 0: starting at offset 16 and now at 20 makes 4 bytes
      // emitted.
      offsetT emitted = distance + static_cast<offsetT> (frag_now_offset ()) - static_cast<offsetT> (start_offset);
      if (emitted >= size.addend)
        break;
    }
}

void
s_nops_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  expressionS size;
  expression (&size);
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // Stays 0 when the operand is missing, negative or not constant; the frag is made in each case.
  offsetT control = 0;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      expressionS e;
      expression (&e);
      if (e.op != operatorT::constant)
        tessa_error ("unsupported variable nop control in .nops directive");
      else if (e.addend < 0)
        tessa_warning ("negative nop control byte, ignored");
      else
        control = e.addend;
    }
  expect_end_of_statement ();
  // Even a constant size goes in as a symbol, so the amount is left to relaxation. The control
  // value travels in the frag's single variable byte, cut to its low 8 bits.
  char *p = frag_finish_variable (fk_space_nop, 1, 1, 0, symbol_for_expression (&size), 0, nullptr);
  *p = static_cast<char> (control);
}

void
s_struct_directive (int)
{
  mri_statement_cut cut;
  // The value replaces the location rather than adding to it: after an operand of 8, a label that
  // follows has offset 8.
  tessa_run.layout.absolute_location = static_cast<addressT> (parse_absolute_value ());
  // .previous after the structure returns to the section before it.
  obj_elf_note_section_switch ();
  // Must follow the note above, which has to see the old section while it is still current.
  subseg_enter (tessa_run.layout.absolute_section, 0);
  expect_end_of_statement ();
}

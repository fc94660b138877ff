// Expressions: the operator-precedence parser over the statement text, the
// number reader with bignums and numeric label references, expression
// symbols, and the in-place folder used before values are final.

#include <cstring>

#include "atof.h"
#include "char-tables.h"
#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"

namespace
{
// An expression of the input may nest as deep as the input is long; past
// this many operands inside one another the expression is refused instead of
// growing the stack with it.
constexpr int EXPR_DEPTH_LIMIT = 1000;
}

// One node per symbol made by symbol_for_expression, telling where in the source the expression
// stood. Nodes are pushed at the front of tessa_run.expressions.origins and come from
// notes_allocate, so dropping the list head is enough to forget them; expr_symbol_origin walks the
// list.
struct expr_origin
{
  expr_origin *next;
  symbolS *symbol;
  const char *file;
  unsigned line;
};

namespace
{
// Clears the whole expression first, so the symbols, the carry bit and the unsigned mark are lost.
// A caller that wants the value marked unsigned has to set is_unsigned again afterwards.
void
set_constant (expressionS *e, offsetT value)
{
  *e = {};
  e->op = operatorT::constant;
  e->addend = value;
}

// True for a section that holds addresses of its own, as opposed to the four special ones. The
// folding of symbol differences relies on this before it treats two symbols as points in the same
// stretch of output.
bool
is_normal_section (segT section)
{
  return section != tessa_run.layout.absolute_section && section != tessa_run.layout.undefined_section && section != tessa_run.layout.reg_section
         && section != tessa_run.layout.expr_section;
}

// Adds AMOUNT (with its own 65th bit) to E's addend, keeping the 65th bit.
void
expr_add_with_carry (expressionS *e, valueT amount, unsigned amount_carry)
{
  valueT old = static_cast<valueT> (e->addend);
  valueT sum = old + amount;
  // The 65th bit is a one-bit sum, so the amount's own bit and the carry out of the low 64 bits
  // are both folded in with exclusive or. Adding 1 to 0xffffffffffffffff gives 0, which is below
  // the old value, so the bit flips. The sum is done unsigned because signed overflow is
  // undefined.
  e->carry_bit ^= amount_carry;
  if (sum < old)
    e->carry_bit ^= 1;
  e->addend = static_cast<offsetT> (sum);
}

void
expr_subtract_with_borrow (expressionS *e, valueT amount, unsigned amount_carry)
{
  valueT old = static_cast<valueT> (e->addend);
  valueT difference = old - amount;
  e->carry_bit ^= amount_carry;
  // Mirrors the addition: a borrow happens when the amount exceeds the old value. 0 minus 1 leaves
  // 64 one bits and flips the 65th, which together read as minus one.
  if (amount > old)
    e->carry_bit ^= 1;
  e->addend = static_cast<offsetT> (difference);
}

// Skips one blank, as the scrubber leaves at most one.
void
skip_blank ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
}

bool
at_line_end ()
{
  return is_end_of_statement (*tessa_run.reader.read_cursor);
}

// Littlenums are 16 bits each with the least significant first, so the loop starts at the top.
// With 0x5678 in element 0 and 0x1234 in element 1, two words give 0x12345678. Zero words give 0,
// and more than four would shift the upper ones out of the 64-bit result.
valueT
bignum_value (int words)
{
  valueT value = 0;
  for (int i = words - 1; i >= 0; --i)
    value = (value << 16) | tessa_run.expressions.bignum_buffer[i];
  return value;
}

// "." or a lone "$": the location counter in the absolute section, else a
// temporary symbol here (the dot symbol itself when evaluation waits until
// the expression is used).
void
expr_current_location (expressionS *e, expr_mode mode)
{
  // An absolute location is already a plain number, so it becomes a constant that later folding
  // can use directly, with no temporary symbol.
  if (tessa_run.layout.now_seg == tessa_run.layout.absolute_section)
    {
      set_constant (e, static_cast<offsetT> (tessa_run.layout.absolute_location));
      return;
    }
  *e = {};
  e->op = operatorT::symbol;
  if (mode == expr_defer_incl_dot)
    e->left_symbol = &tessa_run.symbol_chain.dot_symbol;
  else
    {
      e->left_symbol = temp_symbol_here ();
      ppc_track_dot_label (e->left_symbol);
    }
}

symbolS *
make_expr_symbol (expressionS *e)
{
  return symbol_for_expression (e);
}

void
reference_label (expressionS *e, symbolS *symbol)
{
  *e = {};
  e->op = operatorT::symbol;
  e->left_symbol = symbol;
}

// Most numbers are a few decimal digits with nothing after them that the
// general number reader acts on (a suffix, a local label reference, a
// bignum's further digits): such a number at the cursor is read here, as
// that reader would, into E, which keeps its unsigned mark. False, with
// nothing read, for any other text.
inline bool
plain_decimal (expressionS *e)
{
  // Works on a private copy of the cursor, so that a refusal leaves the reader where it was.
  const char *p = tessa_run.reader.read_cursor;
  valueT number = 0;
  int digits = 0;
  // Seventeen digits stay below 10 to the 17th and cannot overflow 64 bits. The limit agrees with
  // the one for radix 10 in integer_constant. The unsigned char cast turns characters below '0'
  // into large values, so one comparison checks both ends of the range.
  while (digits < 17 && static_cast<unsigned char> (*p - '0') < 10)
    {
      number = number * 10 + static_cast<valueT> (*p - '0');
      ++p;
      ++digits;
    }
  // A digit here means the loop stopped at its limit and the number is longer than this reader
  // takes. The letters and '$' are the suffixes and label marks that integer_constant handles: 12
  // followed by a comma is taken, while 1f, 1b, 1$ and 12UL are refused.
  switch (*p)
    {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case 'U': case 'u': case 'L': case 'l': case 'b': case 'f': case '$':
      return false;
    default:
      break;
    }
  if (digits == 0)
    return false;
  // Saved because set_constant clears the mark.
  unsigned is_unsigned = e->is_unsigned;
  tessa_run.reader.read_cursor = const_cast<char *> (p);
  set_constant (e, static_cast<offsetT> (number));
  e->is_unsigned = is_unsigned;
  return true;
}
}

// Ranks for the multiplying operators, which the table in expr_reset leaves out. They must be
// stored after that function has zeroed the rank array.
void
expr_rank_defaults ()
{
  tessa_run.expressions.operator_rank[static_cast<int> (operatorT::multiply)] = 8;
  tessa_run.expressions.operator_rank[static_cast<int> (operatorT::divide)] = 8;
  tessa_run.expressions.operator_rank[static_cast<int> (operatorT::modulus)] = 8;
}

// Lets the target give its own operators a rank; the assertion keeps the generic ones out of
// reach. Since expr_reset zeroes the array, a rank set here lasts until the next reset.
void
expr_set_rank (operatorT op, int rank)
{
  TESSA_ASSERT (op >= operatorT::target_first && op <= operatorT::target_last);
  tessa_run.expressions.operator_rank[static_cast<int> (op)] = static_cast<unsigned char> (rank);
}

void
expr_reset ()
{
  // A higher rank binds tighter. An operator left at rank 0 ends an expression, because
  // parse_operators continues on a rank strictly above its own, which is at least 0. With add at 5
  // and multiply at 8, 2+3*4 groups the product first.
  static const struct
  {
    operatorT op;
    unsigned char rank;
  } ranks[] = {
    {operatorT::uminus, 9},      {operatorT::bit_not, 9},     {operatorT::logical_not, 9},
    {operatorT::lshift, 8},      {operatorT::rshift, 8},      {operatorT::bit_ior, 7},
    {operatorT::bit_or_not, 7},  {operatorT::bit_xor, 7},     {operatorT::bit_and, 7},
    {operatorT::add, 5},         {operatorT::subtract, 5},    {operatorT::eq, 4},
    {operatorT::ne, 4},          {operatorT::lt, 4},          {operatorT::le, 4},
    {operatorT::ge, 4},          {operatorT::gt, 4},          {operatorT::logical_and, 3},
    {operatorT::logical_or, 2},  {operatorT::index, 1},
  };
  memset (tessa_run.expressions.operator_rank, 0, sizeof tessa_run.expressions.operator_rank);
  for (const auto &r : ranks)
    tessa_run.expressions.operator_rank[static_cast<int> (r.op)] = r.rank;
  expr_rank_defaults ();
  tessa_run.expressions.origins = nullptr;
  // Depth and the too-deep flag start clean, so an expression refused earlier does not make the
  // next run return zeros.
  tessa_run.expressions.expr_depth = 0;
  tessa_run.expressions.expr_too_deep = false;
}

void
expr_release ()
{
  tessa_run.expressions.origins = nullptr;
}

// Looks at the operator under the cursor without moving it; the caller adds the length once it
// decides to take the operator. A blank is not skipped here, which is why the operand readers skip
// the one after an operand before they return.
operatorT
expr_scan_operator (int *length)
{
  char c = *tessa_run.reader.read_cursor;
  // The second character is read when the first is not the terminating NUL, so the lookahead stays
  // inside the text.
  char d = c == '\0' ? '\0' : tessa_run.reader.read_cursor[1];
  *length = 1;
  auto two = [&] (operatorT op) {
    *length = 2;
    return op;
  };
  // Tested before the switch, so a character that ends the statement is not taken for an operator.
  if (at_line_end ())
    return operatorT::illegal;
  switch (c)
    {
    case '*': return operatorT::multiply;
    case '/': return operatorT::divide;
    case '%': return operatorT::modulus;
    case '^': return operatorT::bit_xor;
    case '+': return operatorT::add;
    case '-': return operatorT::subtract;
    case '<':
      if (d == '<')
        return two (operatorT::lshift);
      if (d == '>')
        return two (operatorT::ne);
      if (d == '=')
        return two (operatorT::le);
      return operatorT::lt;
    case '>':
      if (d == '>')
        return two (operatorT::rshift);
      if (d == '=')
        return two (operatorT::ge);
      return operatorT::gt;
    case '|':
      return d == '|' ? two (operatorT::logical_or) : operatorT::bit_ior;
    case '&':
      return d == '&' ? two (operatorT::logical_and) : operatorT::bit_and;
    // Between two operands a lone '!' means or-not, a | ~b, and '!!' means exclusive or. In front
    // of an operand the same character is logical not, which parse_operand handles.
    case '!':
      if (d == '!')
        return two (operatorT::bit_xor);
      if (d == '=')
        return two (operatorT::ne);
      return operatorT::bit_or_not;
    // A single '=' is not a comparison. It ends the expression with the cursor still on it, for
    // the caller to deal with.
    case '=':
      if (d == '=')
        return two (operatorT::eq);
      return operatorT::illegal;
    default:
      return operatorT::illegal;
    }
}

void
expr_parse_float (expressionS *e)
{
  // The float lives in the shared littlenum buffer until the next number.
  tessa_run.expressions.shared_flonum = {tessa_run.expressions.bignum_buffer, tessa_run.expressions.bignum_buffer + BIGNUM_LITTLENUMS - 1, nullptr, 0, 0};
  // A failed conversion is reported but does not stop the parse: the expression still becomes a
  // big value, so the caller sees one shape in both cases.
  int status = atof_generic (&tessa_run.reader.read_cursor, ".", "eE", &tessa_run.expressions.shared_flonum);
  if (status == FLONUM_EXPONENT_OVERFLOW)
    tessa_error ("bad floating-point constant: exponent overflow");
  else if (status != 0)
    tessa_error ("bad floating-point constant: unknown error code=%d", status);
  *e = {};
  e->op = operatorT::big;
  // The sign of the addend tells the two kinds of big value apart: negative for a float, a
  // positive count of littlenums for a bignum. Callers that know the format letter put its negated
  // code here instead.
  e->addend = -1;
}

// Reads digits of the given radix at the cursor; a prefix such as 0x has already been consumed.
// The result is a constant, a bignum in the shared buffer, a reference to a numeric label, or
// absent when the statement ends before a digit.
void
integer_constant (int radix, expressionS *e)
{
  // The operand's unsigned mark stays: a number read as written is unsigned.
  unsigned is_unsigned = e->is_unsigned;
  if (radix == 10 && plain_decimal (e))
    return;
  if (at_line_end ())
    {
      *e = {};
      e->op = operatorT::absent;
      return;
    }
  // Kept so that a number which turns out to be long, or to contain underscores, can be read again
  // from its first digit.
  char *start = tessa_run.reader.read_cursor;
  bool leading_zero_only = radix == 8 && (tessa_run.reader.read_cursor[-1] == '0');
  valueT number = 0;
  int digits = 0;
  int digit;
  // This pass lets the number wrap. Its value is used when the digit count proves it could not
  // have; otherwise the bignum code below computes it afresh.
  while ((digit = char_hex_value (*tessa_run.reader.read_cursor)) < radix)
    {
      number = number * static_cast<valueT> (radix) + static_cast<valueT> (digit);
      ++tessa_run.reader.read_cursor;
      ++digits;
    }
  // The first digit count that sends a number to the bignum path. 16 hex digits or 64 binary
  // digits fill 64 bits exactly, and 17 decimal digits fit with room to spare. Leading zeros count
  // too, so a number on the bignum path may still prove small.
  int small_limit = radix == 2 ? 65 : radix == 8 ? 23 : radix == 10 ? 18 : 17;
  bool small = digits < small_limit;
  bool is_big = false;

  // Hex words of 32 bits joined by underscores, most significant first. 0x0_0_0_5 ends up as the
  // plain constant 5, while 0x1_2_3_4 needs seven littlenums and stays a bignum.
  if (radix == 16 && *tessa_run.reader.read_cursor == '_')
    {
      tessa_run.reader.read_cursor = start;
      tessa_run.expressions.bignum_count = 0;
      memset (tessa_run.expressions.bignum_buffer, 0, sizeof tessa_run.expressions.bignum_buffer);
      int words = 0;
      for (;;)
        {
          valueT word = 0;
          int n = 0;
          while ((digit = char_hex_value (*tessa_run.reader.read_cursor)) < 16)
            {
              word = (word << 4) | static_cast<valueT> (digit);
              ++tessa_run.reader.read_cursor;
              ++n;
            }
          if (n > 8)
            tessa_error ("a bignum with underscores may not have more than 8 hex digits in any word");
          // Moves the earlier words up by two littlenums, so the word read last lies lowest.
          // Source and destination overlap, hence memmove. For 0x1_2_3_4 the buffer ends as
          // 4,0,3,0,2,0,1,0.
          memmove (tessa_run.expressions.bignum_buffer + 2, tessa_run.expressions.bignum_buffer,
                   (BIGNUM_LITTLENUMS - 2) * sizeof tessa_run.expressions.bignum_buffer[0]);
          tessa_run.expressions.bignum_buffer[0] = static_cast<uint16_t> (word);
          tessa_run.expressions.bignum_buffer[1] = static_cast<uint16_t> (word >> 16);
          tessa_run.expressions.bignum_count
            = tessa_run.expressions.bignum_count + 2 > BIGNUM_LITTLENUMS ? BIGNUM_LITTLENUMS : tessa_run.expressions.bignum_count + 2;
          ++words;
          if (*tessa_run.reader.read_cursor != '_')
            break;
          ++tessa_run.reader.read_cursor;
        }
      if (words != 4)
        tessa_error ("a bignum with underscores must have exactly 4 words");
      // Drops zero littlenums from the top to find the real size. The count may reach 0 here, for
      // which bignum_value yields 0.
      while (tessa_run.expressions.bignum_count > 0 && tessa_run.expressions.bignum_buffer[tessa_run.expressions.bignum_count - 1] == 0)
        --tessa_run.expressions.bignum_count;
      if (tessa_run.expressions.bignum_count <= 2)
        number = bignum_value (tessa_run.expressions.bignum_count) & 0xffffffffu;
      else if (tessa_run.expressions.bignum_count <= 4)
        number = bignum_value (tessa_run.expressions.bignum_count);
      else
        is_big = true;
      small = !is_big;
    }
  else if (!small)
    {
      tessa_run.reader.read_cursor = start;
      memset (tessa_run.expressions.bignum_buffer, 0, sizeof tessa_run.expressions.bignum_buffer);
      tessa_run.expressions.bignum_count = 1;
      while ((digit = char_hex_value (*tessa_run.reader.read_cursor)) < radix)
        {
          unsigned carry = static_cast<unsigned> (digit);
          // Multiplies the number so far by the radix and adds the new digit, from the lowest
          // littlenum up. With 0xffff stored, radix 10 and digit 5, the product is 655355 or
          // 0x9fffb: 0xfffb stays and 9 is carried on. What is left at the end becomes a new top
          // littlenum.
          for (int i = 0; i < tessa_run.expressions.bignum_count; ++i)
            {
              unsigned product = tessa_run.expressions.bignum_buffer[i] * static_cast<unsigned> (radix) + carry;
              tessa_run.expressions.bignum_buffer[i] = static_cast<uint16_t> (product);
              carry = product >> 16;
            }
          if (carry != 0 && tessa_run.expressions.bignum_count < BIGNUM_LITTLENUMS)
            tessa_run.expressions.bignum_buffer[tessa_run.expressions.bignum_count++] = static_cast<uint16_t> (carry);
          ++tessa_run.reader.read_cursor;
        }
      while (tessa_run.expressions.bignum_count > 1 && tessa_run.expressions.bignum_buffer[tessa_run.expressions.bignum_count - 1] == 0)
        --tessa_run.expressions.bignum_count;
      // Four littlenums are 64 bits, so the number fits a plain constant after all. An 18-digit
      // decimal such as 123456789012345678 takes this way, and marking it small lets it be a label
      // number again.
      if (tessa_run.expressions.bignum_count <= 4)
        {
          number = bignum_value (tessa_run.expressions.bignum_count);
          small = true;
        }
      else
        is_big = true;
    }

  // U and L or LL are accepted in either order and do not change the value. A suffix does stop the
  // number from being read as a label reference.
  bool suffix = false;
  bool seen_u = false;
  if (*tessa_run.reader.read_cursor == 'U' || *tessa_run.reader.read_cursor == 'u')
    {
      ++tessa_run.reader.read_cursor;
      suffix = seen_u = true;
    }
  if (*tessa_run.reader.read_cursor == 'L' || *tessa_run.reader.read_cursor == 'l')
    {
      ++tessa_run.reader.read_cursor;
      suffix = true;
      if (*tessa_run.reader.read_cursor == 'L' || *tessa_run.reader.read_cursor == 'l')
        ++tessa_run.reader.read_cursor;
      if (!seen_u && (*tessa_run.reader.read_cursor == 'U' || *tessa_run.reader.read_cursor == 'u'))
        ++tessa_run.reader.read_cursor;
    }

  if (small && !suffix && (radix == 10 || (radix == 8 && leading_zero_only && digits == 0)))
    {
      long label = static_cast<long> (number);
      if (*tessa_run.reader.read_cursor == 'b')
        {
          ++tessa_run.reader.read_cursor;
          // Instance 0 names the label's latest definition. The lookup does not create a symbol: a
          // backward reference needs a definition already read, and without one an error is given
          // and 0 stands in so that parsing can go on.
          symbolS *symbol = symbol_lookup (fb_label_make_name (label, 0));
          if (symbol != nullptr && symbol_is_defined (symbol))
            reference_label (e, symbol);
          else
            {
              tessa_error ("backward ref to unknown label \"%d:\"", static_cast<int> (label));
              set_constant (e, 0);
            }
          return;
        }
      if (*tessa_run.reader.read_cursor == 'f')
        {
          ++tessa_run.reader.read_cursor;
          // Instance 1 names the definition still to come, so the symbol is created if this is the
          // first reference to it.
          symbolS *symbol = symbol_lookup_or_create (fb_label_make_name (label, 1));
          symbol_note_position (symbol, false);
          reference_label (e, symbol);
          return;
        }
      if (*tessa_run.reader.read_cursor == '$')
        {
          ++tessa_run.reader.read_cursor;
          // A dollar label already defined is referred to by its current instance, otherwise by
          // the next one. The symbol is created in the second case, and also when the lookup of
          // the first finds nothing.
          const char *name = dollar_label_is_defined (label) ? dollar_label_make_name (label, 0)
                                                             : dollar_label_make_name (label, 1);
          symbolS *symbol = dollar_label_is_defined (label) ? symbol_lookup (name) : nullptr;
          if (symbol == nullptr)
            {
              symbol = symbol_lookup_or_create (name);
              symbol_note_position (symbol, false);
            }
          reference_label (e, symbol);
          return;
        }
    }
  if (is_big)
    {
      *e = {};
      e->op = operatorT::big;
      // The expression carries just the littlenum count; the digits stay in the shared buffer.
      // They have to be used before another bignum or float is read over them.
      e->addend = tessa_run.expressions.bignum_count;
      e->is_unsigned = is_unsigned;
      return;
    }
  set_constant (e, static_cast<offsetT> (number));
  e->is_unsigned = is_unsigned;
}

namespace
{
// A plain number (the commonest operand) at the cursor, read into E as the
// general operand reader reads it; false, with the cursor unmoved, for any
// other operand.
inline bool
plain_number_operand (expressionS *e)
{
  // The depth checks are left to parse_operand, which reports the error and moves the cursor to
  // the end of the statement.
  if (tessa_run.expressions.expr_too_deep || tessa_run.expressions.expr_depth >= EXPR_DEPTH_LIMIT)
    return false;
  char *number = tessa_run.reader.read_cursor + (*tessa_run.reader.read_cursor == ' ');
  // A leading 0 is excluded because it may open a hex, binary, octal or float constant, or a
  // reference to label 0.
  if (*number < '1' || *number > '9')
    return false;
  char *before = tessa_run.reader.read_cursor;
  tessa_run.reader.read_cursor = number;
  *e = {};
  // Has to precede plain_decimal, which carries this mark over into its result.
  e->is_unsigned = 1;
  if (plain_decimal (e))
    {
      skip_blank ();
      return true;
    }
  // Back to before the blank as well, so parse_operand starts from the same text. It clears the
  // expression itself, so what was stored here does no harm.
  tessa_run.reader.read_cursor = before;
  return false;
}

[[gnu::noinline]] segT
parse_operand (expressionS *e, expr_mode mode)
{
  *e = {};
  // Once the limit was hit, the levels still unwinding get 0 without reading more text or
  // repeating the error.
  if (tessa_run.expressions.expr_too_deep)
    {
      set_constant (e, 0);
      return tessa_run.layout.absolute_section;
    }
  if (tessa_run.expressions.expr_depth >= EXPR_DEPTH_LIMIT)
    {
      tessa_error ("expression nested too deeply");
      tessa_run.expressions.expr_too_deep = true;
      while (!at_line_end ())
        ++tessa_run.reader.read_cursor;
      set_constant (e, 0);
      return tessa_run.layout.absolute_section;
    }
  ++tessa_run.expressions.expr_depth;
  // Undoes the increment on each return below, including the early ones. The returns above come
  // before the increment and need no such undoing.
  struct depth_guard
  {
    ~depth_guard () { --tessa_run.expressions.expr_depth; }
  } guard;

  e->is_unsigned = 1;
  skip_blank ();
  if (at_line_end ())
    {
      e->op = operatorT::absent;
      return tessa_run.layout.absolute_section;
    }
  char c = *tessa_run.reader.read_cursor++;
  switch (c)
    {
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      --tessa_run.reader.read_cursor;
      integer_constant (10, e);
      break;
    // The cursor is now on the character after the 0. Cases that read 0 as a decimal label number
    // step back onto it; the others go on from the prefix.
    case '0':
      c = *tessa_run.reader.read_cursor;
      switch (c)
        {
        case '$':
          --tessa_run.reader.read_cursor;
          integer_constant (10, e);
          break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
        case 'L': case 'l': case 'U': case 'u':
          integer_constant (8, e);
          break;
        case 'x': case 'X':
          ++tessa_run.reader.read_cursor;
          integer_constant (16, e);
          break;
        case 'b':
          // 0b is both the binary prefix and a backward reference to label 0, and the next
          // character decides: 0b101 is 5, while 0b followed by a comma is the label.
          if (tessa_run.reader.read_cursor[1] == '0' || tessa_run.reader.read_cursor[1] == '1')
            {
              ++tessa_run.reader.read_cursor;
              integer_constant (2, e);
            }
          else
            {
              --tessa_run.reader.read_cursor;
              integer_constant (10, e);
            }
          break;
        case 'B':
          if (tessa_run.reader.read_cursor[1] == '0' || tessa_run.reader.read_cursor[1] == '1')
            {
              ++tessa_run.reader.read_cursor;
              integer_constant (2, e);
            }
          else
            set_constant (e, 0);
          break;
        // Lower-case 0f is a forward reference to label 0, so of the two cases just the capital F
        // introduces a float.
        case 'f':
          --tessa_run.reader.read_cursor;
          integer_constant (10, e);
          break;
        case 'd': case 'D': case 'e': case 'E': case 'F': case 'g': case 'G': case 'r':
          {
            char letter = static_cast<char> (char_tables.lower[static_cast<unsigned char> (*tessa_run.reader.read_cursor)]);
            ++tessa_run.reader.read_cursor;
            expr_parse_float (e);
            // Records the format letter in lower case, negated: 0d1.5 and 0D1.5 both give -100.
            // The value stays negative, which keeps marking the result as a float.
            e->addend = -letter;
          }
          break;
        default:
          set_constant (e, 0);
          e->is_unsigned = 1;
          break;
        }
      break;
    case '(':
    case '[':
      {
        char close = c == '(' ? ')' : ']';
        // Rank 0 starts a fresh expression, so the brackets override the ranks outside them. The
        // inner call has already processed its symbols, which is why this case returns directly
        // and skips the common ending below.
        segT section = expr_parse_ranked (0, e, mode);
        // The cursor stands at the end of the statement by then, and a complaint about a missing
        // bracket at each level would bury the real error.
        if (tessa_run.expressions.expr_too_deep)
          return section;
        if (*tessa_run.reader.read_cursor == close)
          ++tessa_run.reader.read_cursor;
        else if (at_line_end ())
          tessa_error ("missing '%c'", close);
        else
          tessa_error ("found '%c', expected: '%c'", *tessa_run.reader.read_cursor, close);
        skip_blank ();
        return section;
      }
    case '\'':
      // The character's value, taken as unsigned so that bytes from 0x80 up do not turn negative.
      // No closing quote is looked for, and at the end of the statement the cursor stays put so
      // that the end is still seen.
      set_constant (e, static_cast<unsigned char> (*tessa_run.reader.read_cursor));
      e->is_unsigned = 1;
      if (!at_line_end ())
        ++tessa_run.reader.read_cursor;
      break;
    case ',':
      // The comma belongs to the caller, which separates operands by it, so it is left unread and
      // the operand counts as absent.
      --tessa_run.reader.read_cursor;
      e->op = operatorT::absent;
      break;
    case '!':
    case '-':
    case '~':
    case '+':
      if (c == '~' && is_name_beginner (c))
        goto name;
      {
        operatorT op = c == '!' ? operatorT::logical_not : c == '-' ? operatorT::uminus
                       : c == '~'                       ? operatorT::bit_not
                                                        : operatorT::add;
        // Reads one operand, not an expression, so a unary operator binds tighter than the binary
        // ones: -1+2 is 1, not -3.
        expr_parse_operand (e, mode);
        // The target sees the operand first; when it returns true, the generic handling below is
        // skipped.
        if (ppc_check_register_arith (nullptr, op, e))
          ;
        else if (e->op == operatorT::constant)
          {
            if (op == operatorT::uminus)
              {
                // Negates in 65 bits. Zero is its own negative and keeps its top bit; for 5 the
                // low part becomes 0xfffffffffffffffb and the bit flips. Subtracting unsigned
                // avoids overflow for the most negative value.
                if (e->addend != 0)
                  e->carry_bit ^= 1;
                e->addend = static_cast<offsetT> (0 - static_cast<valueT> (e->addend));
                e->is_unsigned = 0;
              }
            else if (op == operatorT::bit_not)
              {
                e->addend = ~e->addend;
                e->carry_bit ^= 1;
                e->is_unsigned = 0;
              }
            else if (op == operatorT::logical_not)
              {
                e->addend = e->addend == 0;
                e->is_unsigned = 1;
                e->carry_bit = 0;
              }
          }
        else if (e->op == operatorT::big && e->addend > 0 && op != operatorT::add)
          {
            if (op == operatorT::logical_not)
              {
                bool zero = true;
                for (int i = 0; i < e->addend; ++i)
                  zero = zero && tessa_run.expressions.bignum_buffer[i] == 0;
                set_constant (e, zero);
                e->is_unsigned = 1;
              }
            else
              {
                for (int i = 0; i < e->addend; ++i)
                  tessa_run.expressions.bignum_buffer[i] = static_cast<uint16_t> (~tessa_run.expressions.bignum_buffer[i]);
                // Extends the sign through the whole buffer, since the inverted number has ones in
                // the littlenums above its old size. The count grows to the full width to match.
                for (int i = static_cast<int> (e->addend); i < BIGNUM_LITTLENUMS; ++i)
                  tessa_run.expressions.bignum_buffer[i] = 0xffff;
                e->addend = BIGNUM_LITTLENUMS;
                // Adding one to the inverted number completes the two's complement. The carry goes
                // on while a littlenum wraps to 0: 0xffff, 0xfffe becomes 0x0000, 0xffff and the
                // loop stops there.
                if (op == operatorT::uminus)
                  for (int i = 0; i < BIGNUM_LITTLENUMS; ++i)
                    if (++tessa_run.expressions.bignum_buffer[i] != 0)
                      break;
              }
          }
        else if (e->op == operatorT::illegal || e->op == operatorT::absent)
          tessa_warning ("Unary operator %c ignored because bad operand follows", c);
        else if (op != operatorT::add)
          {
            // The operand is not known yet, so it is wrapped in a symbol and the operator is
            // recorded over it. Unary plus changes nothing and leaves the operand as read.
            symbolS *operand = make_expr_symbol (e);
            *e = {};
            e->op = op;
            e->left_symbol = operand;
          }
      }
      break;
    case '$':
      if (is_part_of_name (*tessa_run.reader.read_cursor))
        goto name;
      [[fallthrough]];
    case '.':
      if (c == '.' && is_part_of_name (*tessa_run.reader.read_cursor))
        goto name;
      expr_current_location (e, mode);
      break;
    default:
      if (c == '"' || is_name_beginner (c))
        {
        name:
          --tessa_run.reader.read_cursor;
          char *name;
          char delimiter = scan_symbol_name (&name);
          // The name is looked up before the delimiter is put back. The delimiter is passed by
          // address, so what gets restored is the value the lookup leaves there.
          ppc_lookup_operand_name (name, e, mode, &delimiter);
          restore_name_delimiter (delimiter);
          break;
        }
      --tessa_run.reader.read_cursor;
      e->op = operatorT::absent;
      // Gets the cursor on the unknown character and the operand set to absent; still absent
      // afterwards means that it found no register. The character is then skipped and reported,
      // and 0 stands in.
      ppc_percent_register_operand (e);
      if (e->op != operatorT::absent)
        break;
      ++tessa_run.reader.read_cursor;
      tessa_error ("bad expression");
      set_constant (e, 0);
      break;
    }

  // Target code may have filled the expression, so fields that have no meaning for its operator
  // are cleared here. Binary operators keep both symbols.
  switch (e->op)
    {
    case operatorT::constant:
    case operatorT::register_:
    case operatorT::big:
      e->left_symbol = e->right_symbol = nullptr;
      break;
    case operatorT::symbol:
    case operatorT::uminus:
    case operatorT::bit_not:
      e->right_symbol = nullptr;
      break;
    case operatorT::illegal:
    case operatorT::absent:
      e->left_symbol = e->right_symbol = nullptr;
      e->addend = 0;
      break;
    default:
      break;
    }
  skip_blank ();
  if (e->left_symbol != nullptr)
    symbol_note_use (e->left_symbol);
  if (mode < expr_defer)
    {
      // Most operands are plain numbers: no call for an absent symbol.
      if (e->left_symbol != nullptr)
        e->left_symbol = symbol_clone_for_forward_use (e->left_symbol, false);
      if (e->right_symbol != nullptr)
        e->right_symbol = symbol_clone_for_forward_use (e->right_symbol, false);
    }
  if (e->op == operatorT::register_)
    return tessa_run.layout.reg_section;
  if (e->op == operatorT::symbol)
    return symbol_section_of (e->left_symbol);
  return tessa_run.layout.absolute_section;
}
}

// Tries the short way for a plain number before the full reader. Both leave the cursor after one
// trailing blank, ready for expr_scan_operator.
segT
expr_parse_operand (expressionS *e, expr_mode mode)
{
  if (plain_number_operand (e))
    return tessa_run.layout.absolute_section;
  return parse_operand (e, mode);
}

namespace
{
// Must accept the first character of each operator that expr_scan_operator knows. One missing here
// would make expr_parse_ranked stop at a lone constant and leave the operator unread. An extra
// character, such as a single '=', merely costs the longer way.
bool
may_start_operator (char c)
{
  switch (c)
    {
    case '*': case '/': case '%': case '^': case '+': case '-': case '<': case '>': case '|': case '&': case '!':
    case '=':
      return true;
    default:
      return false;
    }
}

// The operators after the first operand RESULT (of SECTION), binding
// tighter than RANK, and the expression's section.
[[gnu::noinline]] segT
parse_operators (int rank, expressionS *result, expr_mode mode, segT section)
{
  int length;
  operatorT op = expr_scan_operator (&length);
  while (!tessa_run.expressions.expr_too_deep && op != operatorT::illegal
         && tessa_run.expressions.operator_rank[static_cast<int> (op)] > rank)
    {
      tessa_run.reader.read_cursor += length;
      expressionS right;
      // The right side is parsed at this operator's own rank, so an equal rank ends it and
      // operators group from the left. In 10-3-2 the right side is 3, giving 7, and the loop then
      // takes off 2 to give 5.
      segT right_section = expr_parse_ranked (tessa_run.expressions.operator_rank[static_cast<int> (op)], &right, mode);
      if (tessa_run.expressions.expr_too_deep)
        break;
      if (right.op == operatorT::absent)
        {
          tessa_warning ("missing operand; zero assumed");
          set_constant (&right, 0);
          right_section = tessa_run.layout.absolute_section;
        }
      int next_length;
      // Scanned ahead while the cursor stays on it; its length is kept apart and applied when the
      // loop comes round.
      operatorT next = expr_scan_operator (&next_length);

      if (result->op == operatorT::big)
        {
          tessa_warning (result->addend > 0 ? "left operand is a bignum; integer 0 assumed"
                                            : "left operand is a float; integer 0 assumed");
          set_constant (result, 0);
          section = tessa_run.layout.absolute_section;
        }
      if (right.op == operatorT::big)
        {
          tessa_warning (right.addend > 0 ? "right operand is a bignum; integer 0 assumed"
                                          : "right operand is a float; integer 0 assumed");
          set_constant (&right, 0);
          right_section = tessa_run.layout.absolute_section;
        }
      // The result counts as unsigned if both sides do. It is kept aside because the branches
      // below may replace the whole result, and is stored after them.
      unsigned is_unsigned = result->is_unsigned & right.is_unsigned;
      // In a deferring mode a forward reference may still change its value, so nothing is folded
      // and the operator is kept over both operands.
      bool general = mode >= expr_defer
                     && ((result->left_symbol != nullptr && symbol_is_forward_ref (result->left_symbol))
                         || (right.left_symbol != nullptr && symbol_is_forward_ref (right.left_symbol)));
      offsetT distance = 0;
      if (general)
        ;
      else if (ppc_check_register_arith (result, op, &right))
        is_unsigned = result->is_unsigned;
      else if (op == operatorT::add && right.op == operatorT::constant)
        expr_add_with_carry (result, static_cast<valueT> (right.addend), right.carry_bit);
      else if (op == operatorT::subtract && result->op == operatorT::symbol && right.op == operatorT::symbol
               && section == right_section
               && ((is_normal_section (section) && !symbol_forces_reloc (result->left_symbol, false)
                    && !symbol_forces_reloc (right.left_symbol, false))
                   || result->left_symbol == right.left_symbol)
               && frag_distance_fixed (symbol_frag_of (result->left_symbol), symbol_frag_of (right.left_symbol),
                                       &distance))
        {
          valueT lv = resolve_symbol_value (result->left_symbol);
          valueT rv = resolve_symbol_value (right.left_symbol);
          expr_subtract_with_borrow (result, static_cast<valueT> (right.addend), right.carry_bit);
          expr_subtract_with_borrow (result, static_cast<valueT> (distance), 0);
          // With values 16 and 4, a distance of 0 and a left addend of 2, the result is 14. With
          // the values exchanged, 4 minus 16 wraps, and the flip below supplies the borrow so that
          // the 65 bits read as -10.
          expr_add_with_carry (result, lv - rv, 0);
          if (lv < rv)
            result->carry_bit ^= 1;
          result->op = operatorT::constant;
          result->left_symbol = nullptr;
          is_unsigned = 0;
          section = right_section = tessa_run.layout.absolute_section;
        }
      else if (op == operatorT::subtract && right.op == operatorT::constant)
        {
          expr_subtract_with_borrow (result, static_cast<valueT> (right.addend), right.carry_bit);
          is_unsigned = 0;
        }
      else if (op == operatorT::add && result->op == operatorT::constant)
        {
          offsetT addend = result->addend;
          unsigned carry = result->carry_bit;
          *result = right;
          expr_add_with_carry (result, static_cast<valueT> (addend), carry);
          section = right_section;
        }
      else if (result->op == operatorT::constant && right.op == operatorT::constant)
        {
          valueT l = static_cast<valueT> (result->addend), r = static_cast<valueT> (right.addend);
          offsetT sl = result->addend, sr = right.addend;
          if ((op == operatorT::divide || op == operatorT::modulus) && r == 0)
            {
              tessa_warning ("division by zero");
              // Dividing by 1 after the warning keeps the parse going: the quotient is the
              // dividend and the remainder 0.
              r = 1;
              sr = 1;
            }
          bool handled = true;
          switch (op)
            {
            case operatorT::multiply: result->addend = static_cast<offsetT> (l * r); break;
            case operatorT::divide:
              // Divisors 1 and -1 are taken out because the most negative value divided by -1
              // overflows and can trap. Negating unsigned wraps instead. The remainder below
              // avoids the same case by giving 0.
              result->addend = sr == 1 ? sl : sr == -1 ? static_cast<offsetT> (0 - l) : sl / sr;
              is_unsigned = 0;
              break;
            case operatorT::modulus:
              result->addend = (sr == 1 || sr == -1) ? 0 : sl % sr;
              is_unsigned = 0;
              break;
            case operatorT::lshift:
            case operatorT::rshift:
              // Shifting a 64-bit value by 64 or more is undefined in C++. The count is compared
              // unsigned, so a negative one lands here too and yields 0. Right shifts bring in
              // zeros: -1 >> 60 is 15.
              if (r >= 64)
                {
                  tessa_value_out_of_range_warning ("shift count", sr, 0, 63, nullptr, 0);
                  result->addend = 0;
                }
              else
                result->addend = static_cast<offsetT> (op == operatorT::lshift ? l << r : l >> r);
              is_unsigned = result->is_unsigned;
              break;
            case operatorT::bit_ior: result->addend = static_cast<offsetT> (l | r); break;
            case operatorT::bit_or_not: result->addend = static_cast<offsetT> (l | ~r); break;
            case operatorT::bit_xor: result->addend = static_cast<offsetT> (l ^ r); break;
            case operatorT::bit_and: result->addend = static_cast<offsetT> (l & r); break;
            case operatorT::subtract:
              expr_subtract_with_borrow (result, r, right.carry_bit);
              is_unsigned = 0;
              break;
            // Comparisons give -1 for true, with the 64 bits of the addend set, while the logical
            // operators give 1: 1==1 is -1 but 1&&1 is 1. The ordering tests compare signed
            // values.
            case operatorT::eq: result->addend = l == r ? -1 : 0; is_unsigned = 0; break;
            case operatorT::ne: result->addend = l != r ? -1 : 0; is_unsigned = 0; break;
            case operatorT::lt: result->addend = sl < sr ? -1 : 0; is_unsigned = 0; break;
            case operatorT::le: result->addend = sl <= sr ? -1 : 0; is_unsigned = 0; break;
            case operatorT::ge: result->addend = sl >= sr ? -1 : 0; is_unsigned = 0; break;
            case operatorT::gt: result->addend = sl > sr ? -1 : 0; is_unsigned = 0; break;
            case operatorT::logical_and: result->addend = l != 0 && r != 0; is_unsigned = 1; break;
            case operatorT::logical_or: result->addend = l != 0 || r != 0; is_unsigned = 1; break;
            default: handled = false; break;
            }
          if (!handled)
            general = true;
        }
      else if (result->op == operatorT::symbol && right.op == operatorT::symbol
               && (op == operatorT::add || op == operatorT::subtract
                   || (result->addend == 0 && right.addend == 0)))
        {
          result->right_symbol = right.left_symbol;
          result->op = op;
          if (op == operatorT::add)
            expr_add_with_carry (result, static_cast<valueT> (right.addend), right.carry_bit);
          else if (op == operatorT::subtract)
            {
              expr_subtract_with_borrow (result, static_cast<valueT> (right.addend), right.carry_bit);
              // A difference within one section does not depend on where that section ends up, so
              // it counts as absolute even while its value is not yet known.
              if (section == right_section && is_normal_section (section)
                  && !symbol_forces_reloc (result->left_symbol, false)
                  && !symbol_forces_reloc (right.left_symbol, false))
                section = right_section = tessa_run.layout.absolute_section;
            }
        }
      else
        general = true;

      if (general)
        {
          // Both operands become expression symbols and the result just names them. The left one
          // has to be made before the result is cleared, since it is built from it.
          symbolS *left_symbol = make_expr_symbol (result);
          symbolS *right_symbol = make_expr_symbol (&right);
          *result = {};
          result->op = op;
          result->left_symbol = left_symbol;
          result->right_symbol = right_symbol;
        }
      result->is_unsigned = is_unsigned;

      // Undefined wins over expression, then register; absolute gives way to the other side. Two
      // different ordinary sections may be subtracted, keeping the left one's section, but another
      // operator on them is an error.
      if (section != right_section)
        {
          if (section == tessa_run.layout.undefined_section || right_section == tessa_run.layout.undefined_section)
            section = tessa_run.layout.undefined_section;
          else if (section == tessa_run.layout.expr_section || right_section == tessa_run.layout.expr_section)
            section = tessa_run.layout.expr_section;
          else if (section == tessa_run.layout.reg_section || right_section == tessa_run.layout.reg_section)
            section = tessa_run.layout.reg_section;
          else if (right_section == tessa_run.layout.absolute_section)
            ;
          else if (section == tessa_run.layout.absolute_section)
            section = right_section;
          else if (op == operatorT::subtract)
            ;
          else
            tessa_error ("operation combines symbols in different segments");
        }
      op = next;
      length = next_length;
    }
  if (result->left_symbol != nullptr)
    symbol_note_use (result->left_symbol);
  // Done once for a whole or bracketed expression in evaluating mode, not for the right sides
  // parsed at a higher rank.
  if (rank == 0 && mode == expr_evaluate && !tessa_run.expressions.expr_too_deep)
    expr_try_resolve (result);
  if (result->op == operatorT::constant)
    return tessa_run.layout.absolute_section;
  return section;
}
}

segT
expr_parse_ranked (int rank, expressionS *result, expr_mode mode)
{
  // Cleared where an outermost expression starts. Brackets also come through here with rank 0, but
  // at a depth above 0, so the flag survives while a refused expression unwinds.
  if (rank == 0 && tessa_run.expressions.expr_depth == 0)
    tessa_run.expressions.expr_too_deep = false;
  if (rank == 0)
    dot_symbol_follow ();
  segT section = expr_parse_operand (result, mode);
  // A lone constant, the commonest expression, is complete.
  if (result->op == operatorT::constant && result->left_symbol == nullptr && mode != expr_evaluate
      && !may_start_operator (*tessa_run.reader.read_cursor))
    return tessa_run.layout.absolute_section;
  return parse_operators (rank, result, mode, section);
}

// Takes one operand, so with 1+2 it returns 1 and leaves the cursor on the plus sign.
offsetT
expr_parse_single_number ()
{
  expressionS e;
  expr_parse_operand (&e, expr_normal);
  return e.addend;
}

// Gives the expression a symbol that can be an operand of another one. A bare symbol with no
// addend is returned as it is; otherwise a new unchained symbol holds the expression.
symbolS *
symbol_for_expression (expressionS *e)
{
  if (e->op == operatorT::symbol && e->addend == 0)
    return e->left_symbol;
  // The digits of a big value live in the shared buffer and not in the expression, so a symbol
  // could not hold on to them. The error is reported and 0 stored.
  if (e->op == operatorT::big)
    {
      tessa_error (e->addend > 0 ? "bignum invalid" : "floating point number invalid");
      set_constant (e, 0);
    }
  segT section = e->op == operatorT::constant    ? tessa_run.layout.absolute_section
                 : e->op == operatorT::register_ ? tessa_run.layout.reg_section
                                                 : tessa_run.layout.expr_section;
  symbolS *symbol = symbol_create_unchained (FAKE_LABEL_NAME, section, &tessa_run.layout.zero_address_frag, 0);
  symbol_store_value_expr (symbol, e);
  // A constant depends on nothing else, so it can be resolved at once.
  if (e->op == operatorT::constant)
    resolve_symbol_value (symbol);
  expr_origin *origin = static_cast<expr_origin *> (notes_allocate (sizeof (expr_origin)));
  origin->symbol = symbol;
  origin->file = tessa_source_position (&origin->line);
  origin->next = tessa_run.expressions.origins;
  tessa_run.expressions.origins = origin;
  return symbol;
}

// Searches from the newest symbol to the oldest. When the symbol did not come from
// symbol_for_expression the result is false and the two outputs are left untouched.
bool
expr_symbol_origin (symbolS *symbol, const char **file, unsigned *line)
{
  for (expr_origin *o = tessa_run.expressions.origins; o != nullptr; o = o->next)
    if (o->symbol == symbol)
      {
        *file = o->file;
        *line = o->line;
        return true;
      }
  return false;
}

symbolS *
expr_constant_symbol (valueT value)
{
  expressionS e = {};
  e.op = operatorT::constant;
  e.addend = static_cast<offsetT> (value);
  e.is_unsigned = 1;
  return symbol_for_expression (&e);
}

// The low 32 bits of the bignum read last. The buffer is zeroed before a bignum is read into it,
// so littlenums above its count read as 0.
valueT
bignum_low_word ()
{
  return bignum_value (2);
}

valueT
bignum_low_quad ()
{
  return bignum_value (4);
}

// Turns a symbol equated to a register, directly or through other equates, into that register. If
// b is a+4, a is the register with addend 0 and the expression is b+8, the result is the register
// with addend 12. A chain that ends in something else leaves the expression unchanged.
void
expr_fold_equated_register (expressionS *e)
{
  if (e->op != operatorT::symbol)
    return;
  offsetT sum = e->addend;
  symbolS *symbol = e->left_symbol;
  // An equate chain may loop or be as long as the input: walk it with a bound.
  for (int steps = 0; steps < 100000 && symbol != nullptr; ++steps)
    {
      // Has to be tested before the extension is read on the following line.
      if ((symbol->flags & SF_SHORT_FORM) != 0)
        return;
      const expressionS &value = symbol->extension->value;
      if (value.op == operatorT::register_)
        {
          *e = value;
          e->addend = value.addend + sum;
          return;
        }
      if (value.op != operatorT::symbol)
        return;
      sum += value.addend;
      symbol = value.left_symbol;
    }
}

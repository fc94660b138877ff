// Decimal floating-point text to a flonum: an arbitrary-precision binary
// float of 16-bit littlenums, value = sum of low[i] * 65536^(i + exponent).
// The decimal exponent is applied by multiplying with tables of 10^(2^k)
// and 10^-(2^k), kept to a fixed number of littlenums, so the result is the
// same on every host whatever its own floating point does.
#include <cstring>
#include <vector>

#include "atof.h"
#include "state.h"
#include "tessa.h"

namespace
{
// One table entry: its littlenums (least significant first) and exponent.
struct ten_power
{
  // Empty only in the slot at index 0 of each table, which the constructor leaves unfilled; entry
  // k holds 10^(2^(k-1)) or its inverse.
  std::vector<LITTLENUM_TYPE> digits;
  int64_t exponent = 0;
};

// Slots 1 to 13 cover the exponent bits 1 to 4096, so the largest decimal exponent the tables can
// build is 8191.
constexpr int table_size = 14;
// Littlenums kept of 10^-(2^(k-1)) for k = 1..13.
constexpr int negative_lengths[table_size] = {0, 20, 20, 20, 19, 17, 14, 7, 14, 27, 30, 30, 30, 30};
constexpr int positive_kept = 30;

using big = std::vector<LITTLENUM_TYPE>;

// Schoolbook product, least significant littlenum first. Each row adds a[i] * b into OUT at offset
// i, and the sum is kept in 64 bits so that product, old digit and carry fit together.
big
multiply (const big &a, const big &b)
{
  big out (a.size () + b.size (), 0);
  for (size_t i = 0; i < a.size (); ++i)
    {
      uint64_t carry = 0;
      for (size_t j = 0; j < b.size (); ++j)
        {
          uint64_t t = static_cast<uint64_t> (a[i]) * b[j] + out[i + j] + carry;
          out[i + j] = static_cast<LITTLENUM_TYPE> (t);
          carry = t >> 16;
        }
      // The row's last carry ripples upward. It stays inside OUT because a product has at most as
      // many littlenums as both factors together.
      for (size_t k = i + b.size (); carry != 0; ++k)
        {
          uint64_t t = out[k] + carry;
          out[k] = static_cast<LITTLENUM_TYPE> (t);
          carry = t >> 16;
        }
    }
  // High zeros go, but one littlenum stays even for a zero value, so back () remains valid.
  while (out.size () > 1 && out.back () == 0)
    out.pop_back ();
  return out;
}

// Divides in place by D (below 65536) and drops high zero littlenums.
void
divide_small (big &a, unsigned d)
{
  // Long division from the top littlenum down. REST is below D, so the 32-bit step value cannot
  // overflow and each quotient digit fits 16 bits.
  uint32_t rest = 0;
  for (size_t i = a.size (); i-- > 0;)
    {
      uint32_t t = (rest << 16) | a[i];
      a[i] = static_cast<LITTLENUM_TYPE> (t / d);
      rest = t % d;
    }
  while (a.size () > 1 && a.back () == 0)
    a.pop_back ();
}

// Keeps the top N littlenums of A (exponent EXPONENT), dropping trailing
// zero littlenums first; ROUND rounds the last kept littlenum on the next bit.
ten_power
keep_top (big a, int64_t exponent, size_t n, bool round)
{
  // A low zero littlenum carries no information, so it is moved into the exponent: {0, 0, 5} with
  // exponent 0 becomes {5} with exponent 2. One littlenum is left even if everything is zero.
  size_t zeros = 0;
  while (zeros + 1 < a.size () && a[zeros] == 0)
    ++zeros;
  a.erase (a.begin (), a.begin () + static_cast<std::ptrdiff_t> (zeros));
  exponent += static_cast<int64_t> (zeros);
  if (a.size () > n)
    {
      size_t dropped = a.size () - n;
      // The highest bit of the littlenum just below the cut decides the rounding; it must be read
      // before the erase removes it.
      bool up = round && (a[dropped - 1] & 0x8000) != 0;
      a.erase (a.begin (), a.begin () + static_cast<std::ptrdiff_t> (dropped));
      exponent += static_cast<int64_t> (dropped);
      // The increment goes on to the next littlenum only while the current one wraps from 0xffff
      // to 0.
      for (size_t i = 0; up && i < a.size (); ++i)
        up = ++a[i] == 0;
      // Every kept littlenum wrapped to zero. The value is now a 1 one place higher, so a zero is
      // dropped from the bottom to keep the count at N and the exponent moves up by one.
      if (up)
        {
          a.push_back (1);
          a.erase (a.begin ());
          ++exponent;
        }
    }
  return {a, exponent};
}

struct ten_tables
{
  ten_power positive[table_size];
  ten_power negative[table_size];
  ten_tables ()
  {
    // POWER stays exact and is squared on each pass; only the copy put in the table is cut. The
    // truncation of one entry therefore does not spread into the next.
    big power = {10};
    for (int k = 1; k < table_size; ++k)
      {
        // 10^(2^(k-1)): exact up to 10^128, then its leading littlenums.
        positive[k] = keep_top (power, 0, positive_kept, false);
        int64_t x = int64_t (1) << (k - 1);
        // 10^-x: a power of 65536 large enough, divided by 10 x times.
        size_t n = static_cast<size_t> (negative_lengths[k]);
        // Decimal digits become bits by 3.321928 (log2 of 10) and bits become littlenums by 16.
        // For x = 4096 and n = 30 this gives 30 + 850 + 3 = 883, which leaves more quotient
        // littlenums than the n that are kept.
        size_t scale = n + static_cast<size_t> (x * 3321928 / 1000000 / 16) + 3;
        big a (scale + 1, 0);
        a[scale] = 1;
        for (int64_t left = x; left > 0;)
          {
            // Taking up to four decimal digits per division saves passes. Truncating after each
            // step gives the same quotient as one division by 10^x, since nested floor divisions
            // combine exactly.
            unsigned step = left >= 4 ? 10000 : left >= 2 ? 100 : 10;
            left -= step == 10000 ? 4 : step == 100 ? 2 : 1;
            divide_small (a, step);
          }
        negative[k] = keep_top (a, -static_cast<int64_t> (scale), n, true);
        if (k + 1 < table_size)
          power = multiply (power, power);
      }
  }
};

const ten_tables &
tables ()
{
  // Built on the first call and kept for the rest of the run, so flonums may point straight into
  // it.
  static const ten_tables t;
  return t;
}

// Makes F a view of a table entry without copying. The const_cast is only there to fit the struct:
// F may serve as a factor but not as a destination, or the shared table would change.
void
set_from (FLONUM_TYPE *f, const ten_power &p)
{
  f->low = const_cast<LITTLENUM_TYPE *> (p.digits.data ());
  f->high = f->low + p.digits.size () - 1;
  f->top = f->high;
  f->exponent = p.exponent;
  f->sign = '+';
}

bool
is_decimal (int c)
{
  return c >= '0' && c <= '9';
}

// WORD must be lower-case letters, because setting bit 0x20 folds only the text. The end of the
// text turns into a blank, which matches no letter, so the comparison stops there.
bool
matches_word (const char *p, const char *word)
{
  for (; *word; ++p, ++word)
    if ((*p | 0x20) != *word)
      return false;
  return true;
}
}

// Multiplies column by column from the least significant end and truncates what does not fit.
// PRODUCT supplies low and high; sign, top and exponent are set here. Its storage must not overlap
// a factor's, because the factors are still read while littlenums are stored.
void
flonum_product (const FLONUM_TYPE *a, const FLONUM_TYPE *b, FLONUM_TYPE *product)
{
  // Infinities and NaNs are not multiplied: the result gets sign 0, a NaN, and its other fields
  // stay as they were.
  if ((a->sign != '+' && a->sign != '-') || (b->sign != '+' && b->sign != '-'))
    {
      product->sign = 0;
      return;
    }
  product->sign = a->sign == b->sign ? '+' : '-';
  // Sizes are littlenum counts less one, since low, high and top are inclusive. A zero factor has
  // size -1, so no column receives anything from it.
  long size_a = a->top - a->low;
  long size_b = b->top - b->low;
  long size_product = product->high - product->low;
  long size_sum = size_a + size_b;
  long extra = size_product - size_sum;
  int64_t exponent = a->exponent + b->exponent;
  long p = 0;
  if (extra < 0)
    {
      // A negative P marks low columns that have no place in the product. They are still summed
      // for their carry, and the exponent rises by the number of littlenums lost.
      p = extra;
      exponent -= extra;
    }
  uint64_t carry = 0;
  bool significant = false;
  for (long n = 0; n <= size_sum; ++n)
    {
      uint64_t work = carry;
      carry = 0;
      for (long i = 0; i <= n; ++i)
        {
          long j = n - i;
          if (i <= size_a && j <= size_b)
            {
              work += static_cast<uint64_t> (a->low[i]) * b->low[j];
              // Keep the column sum from overflowing: move whole
              // littlenums into the carry as they pile up.
              carry += work >> 16;
              work &= 0xffff;
            }
        }
      carry += work >> 16;
      work &= 0xffff;
      // Zero columns at the bottom are skipped until something non-zero appears. Each one skipped
      // raises the exponent and leaves one more free place at the top.
      if (!significant && work == 0 && p >= 0)
        {
          ++extra;
          ++exponent;
          continue;
        }
      significant |= work != 0;
      if (p >= 0)
        product->low[p] = static_cast<LITTLENUM_TYPE> (work);
      ++p;
    }
  // What is left after the last column is the top littlenum. For 0xffff * 0xffff the single column
  // stores 0x0001 and leaves the carry 0xfffe.
  if (carry != 0)
    {
      if (extra > 0)
        product->low[p] = static_cast<LITTLENUM_TYPE> (carry);
      else
        {
          // No room above: shift down one littlenum to make some.
          ++exponent;
          --p;
          for (long q = p; q >= 0; --q)
            {
              uint64_t work = product->low[q];
              product->low[q] = static_cast<LITTLENUM_TYPE> (carry);
              carry = work;
            }
        }
    }
  else
    --p;
  product->top = product->low + p;
  product->exponent = exponent;
}

// Copies the value into TO's own storage. If TO is shorter, the least significant littlenums are
// dropped without rounding and the exponent makes up for their number.
void
flonum_assign (const FLONUM_TYPE *from, FLONUM_TYPE *to)
{
  to->sign = from->sign;
  if (from->top < from->low)
    {
      to->top = to->low - 1;
      return;
    }
  long size_from = from->top - from->low;
  long size_to = to->high - to->low;
  if (size_from <= size_to)
    {
      memcpy (to->low, from->low, sizeof (LITTLENUM_TYPE) * static_cast<size_t> (size_from + 1));
      to->top = to->low + size_from;
      to->exponent = from->exponent;
    }
  else
    {
      long dropped = size_from - size_to;
      memcpy (to->low, from->low + dropped, sizeof (LITTLENUM_TYPE) * static_cast<size_t> (size_to + 1));
      to->top = to->high;
      to->exponent = from->exponent + dropped;
    }
}

// Reads one number at *CURSOR and moves the cursor past it. RESULT must come with low and high
// set, as its storage decides the precision. Returns 0 or FLONUM_EXPONENT_OVERFLOW.
int
atof_generic (char **cursor, const char *decimal_marks, const char *exponent_marks, FLONUM_TYPE *result)
{
  if (strcmp (decimal_marks, ".") != 0)
    tessa_internal_error (__FILE__, __LINE__, "atof_generic");
  char *p = *cursor;
  char sign = '+';
  if (*p == '+' || *p == '-')
    sign = *p++;
  result->exponent = 0;

  // Special words.
  char special = 0;
  // LENGTH, not SPECIAL, tells whether a word was found, because SPECIAL is 0 for a plain positive
  // nan.
  int length = 0;
  if (matches_word (p, "nan"))
    special = sign == '+' ? 0 : 'q', length = 3;
  else if ((*p | 0x20) == 's' || (*p | 0x20) == 'q')
    {
      if (matches_word (p + 1, "nan"))
        {
          char letter = static_cast<char> (*p | 0x20);
          special = sign == '+' ? static_cast<char> (letter - 32) : letter;
          length = 4;
        }
    }
  else if (matches_word (p, "inf"))
    {
      special = sign == '+' ? 'P' : 'N';
      length = matches_word (p + 3, "inity") ? 8 : 3;
    }
  if (length != 0)
    {
      result->sign = special;
      result->top = result->low;
      *cursor = p + length;
      return 0;
    }

  // The significant digits, and where the point falls among them.
  std::vector<char> digits;
  // The value is kept as a digit string and a power of ten. "12.50" gives digits 125, before_point
  // 2 and exponent 2 - 3 = -1; "0.00123" gives digits 123 and exponent -2 + 0 - 3 = -5.
  long before_point = 0;
  int64_t decimal_exponent = 0;
  while (*p == '0')
    ++p;
  while (is_decimal (*p))
    {
      digits.push_back (*p++);
      ++before_point;
    }
  if (*p == '.')
    {
      ++p;
      if (digits.empty ())
        while (*p == '0')
          {
            --decimal_exponent;
            ++p;
          }
      // Zeros after the point are held back until a non-zero digit follows, so trailing ones take
      // up no precision.
      long pending_zeros = 0;
      while (is_decimal (*p))
        {
          if (*p == '0')
            ++pending_zeros;
          else
            {
              digits.insert (digits.end (), static_cast<size_t> (pending_zeros), '0');
              pending_zeros = 0;
              digits.push_back (*p);
            }
          ++p;
        }
    }
  int status = 0;
  // strchr also finds the terminating null, so the end of the text must be ruled out first.
  if (*p != '\0' && strchr (exponent_marks, *p) != nullptr)
    {
      ++p;
      bool negative = false;
      if (*p == '+' || *p == '-')
        negative = *p++ == '-';
      int64_t value = 0;
      while (is_decimal (*p))
        {
          int d = *p++ - '0';
          // The test comes before the multiplication so that VALUE cannot overflow. Later digits
          // are still consumed, which leaves the cursor behind the whole number.
          if (value > (INT64_MAX - d) / 10)
            status = FLONUM_EXPONENT_OVERFLOW;
          else
            value = value * 10 + d;
        }
      decimal_exponent += negative ? -value : value;
    }
  *cursor = p;

  if (digits.empty ())
    {
      result->sign = sign;
      // A top below low is how a flonum says zero; the sign is kept, so -0 survives.
      result->top = result->low - 1;
      return status;
    }

  long precision = result->high - result->low + 1;
  // Digits beyond the storage's precision are cut off. With 6 littlenums, 96 bits give 28 + 1 = 29
  // digits; the next line but one moves the exponent up for integer digits that were cut.
  long max_digits = precision * 16 * 1000000 / 3321928 + 1;
  long used = static_cast<long> (digits.size ()) < max_digits ? static_cast<long> (digits.size ()) : max_digits;
  decimal_exponent += before_point - used;

  // The digits used as one binary integer.
  size_t size = static_cast<size_t> ((used * 3321928 / 1000000 + 1) / 16 + 2);
  std::vector<LITTLENUM_TYPE> number (size, 0);
  for (long i = 0; i < used; ++i)
    {
      // Horner's scheme: the whole number is multiplied by ten and the next digit enters as the
      // carry. SIZE has room for all used digits, so a carry out of the top means the estimate is
      // broken.
      uint32_t carry = static_cast<uint32_t> (digits[static_cast<size_t> (i)] - '0');
      for (size_t j = 0; j < size; ++j)
        {
          uint32_t t = number[j] * 10u + carry;
          number[j] = static_cast<LITTLENUM_TYPE> (t);
          carry = t >> 16;
        }
      if (carry != 0)
        tessa_fatal_error ("failed sanity check");
    }
  while (size > 1 && number[size - 1] == 0)
    --size;
  FLONUM_TYPE digit_flonum = {number.data (), number.data () + size - 1, number.data () + size - 1, 0, '+'};

  // The power of ten, built from the tables.
  std::vector<LITTLENUM_TYPE> power_store (static_cast<size_t> (precision), 0);
  std::vector<LITTLENUM_TYPE> temp_store (static_cast<size_t> (precision), 0);
  FLONUM_TYPE power = {power_store.data (), power_store.data () + precision - 1, power_store.data (), 0, '+'};
  power_store[0] = 1;
  const ten_tables &t = tables ();
  // Adding one before negating keeps the most negative exponent from overflowing: -5 becomes 4 + 1
  // = 5.
  uint64_t magnitude = decimal_exponent < 0 ? static_cast<uint64_t> (-(decimal_exponent + 1)) + 1
                                            : static_cast<uint64_t> (decimal_exponent);
  // Each set bit of the exponent picks one table entry. For -5, binary 101, the factors are 10^-1
  // and 10^-4.
  for (int k = 0; magnitude != 0; ++k, magnitude >>= 1)
    {
      if ((magnitude & 1) == 0)
        continue;
      if (k + 1 >= table_size)
        {
          // Bit 13 or higher, a magnitude of 8192 or more, has no entry. The digits are still
          // multiplied by the power built so far, so the status is what marks the result as out of
          // range.
          status = FLONUM_EXPONENT_OVERFLOW;
          break;
        }
      FLONUM_TYPE factor;
      set_from (&factor, decimal_exponent < 0 ? t.negative[k + 1] : t.positive[k + 1]);
      // The product cannot be written over its own factor, so it goes to TEMP and is then copied
      // back to POWER.
      FLONUM_TYPE temp = {temp_store.data (), temp_store.data () + precision - 1, nullptr, 0, 0};
      flonum_product (&factor, &power, &temp);
      flonum_assign (&temp, &power);
    }
  flonum_product (&power, &digit_flonum, result);
  result->sign = sign;
  return status;
}

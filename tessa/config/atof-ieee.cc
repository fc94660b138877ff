// Flonums packed into IEEE words: half, brain, single, double and the
// 80-bit extended format, rounding half up on the first bit that does not
// fit. A value the format cannot hold is an error and the invalid pattern.
#include <cstring>

#include "atof.h"
#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"

namespace
{
// The bit reader over a flonum's littlenums, most significant first.
struct bit_reader
{
  // Points at the littlenum being read and moves down towards low, since the most significant one
  // sits at top.
  const LITTLENUM_TYPE *pointer;
  long left;           // littlenums not yet finished
  int bits_left;       // bits left in *pointer

  explicit bit_reader (const FLONUM_TYPE *f)
    : pointer (f->top), left (f->top - f->low + 1), bits_left (16)
  {
  }

  // Takes the next n bits, at most 16, as a right-aligned number that may span two littlenums.
  // With bits_left at 4, next (7) takes the 4 low bits, shifts them left by 3, adds the top 3 bits
  // of the littlenum below and leaves bits_left at 13. Past the last littlenum the missing bits
  // read as zero, so short numbers need no padding.
  unsigned
  next (int n)
  {
    if (left <= 0)
      return 0;
    unsigned value;
    if (n >= bits_left)
      {
        value = *pointer & ((1u << bits_left) - 1);
        n -= bits_left;
        value <<= n;
        if (--left > 0)
          {
            bits_left = 16 - n;
            --pointer;
            value |= (*pointer >> bits_left) & ((1u << n) - 1);
          }
      }
    else
      {
        bits_left -= n;
        value = (*pointer >> bits_left) & ((1u << n) - 1);
      }
    return value;
  }

  void
  unget (int n)
  {
    if (left <= 0)
      {
        ++pointer;
        ++left;
        bits_left = n;
      }
    else if (bits_left + n > 16)
      {
        // The bits go back across a boundary: after a read that used up a littlenum, bits_left is
        // 16, and giving back 1 bit sets it to 1 in the littlenum above.
        bits_left = n - (16 - bits_left);
        ++pointer;
        ++left;
      }
    else
      bits_left += n;
  }
};

// Writes six words whatever the format's precision, so each caller's buffer must have room for
// six.
void
make_invalid (LITTLENUM_TYPE *words)
{
  tessa_error ("cannot create floating-point number");
  words[0] = 0x7fff;
  for (int i = 1; i < 6; ++i)
    words[i] = 0xffff;
}

// Adds one to the last word and carries towards words[0]. The exponent lies directly above the
// fraction, so a carry out of a full fraction raises the exponent by itself: the single 0x3fff
// 0xffff becomes 0x4000 0x0000.
void
round_up (LITTLENUM_TYPE *words, int precision)
{
  unsigned carry = 1;
  for (int i = precision - 1; carry != 0 && i >= 0; --i)
    {
      unsigned sum = words[i] + carry;
      words[i] = static_cast<LITTLENUM_TYPE> (sum);
      carry = sum >> 16;
    }
}

bool
is_extended (int precision, int exponent_bits)
{
  return precision == 5 && exponent_bits == 15;
}
}

int
gen_to_words (const FLONUM_TYPE *f, LITTLENUM_TYPE *words, int precision, int e)
{
  char sign = f->sign;
  // A zero has no littlenums, that is top below low. It must be handled before the bit search
  // further down, which needs a 1 bit to stop.
  if (f->top < f->low && (sign == '+' || sign == '-'))
    {
      words[0] = sign == '+' ? 0x0000 : 0x8000;
      for (int i = 1; i < precision; ++i)
        words[i] = 0;
      return 0;
    }
  // NaNs come as letters in the sign field, the lower-case ones negative. The signalling patterns
  // differ in having the top fraction bit clear, such as 0x7fbf against 0x7fff for a single.
  if (sign == 0 || sign == 'Q' || sign == 'q' || sign == 'S' || sign == 's')
    {
      bool signalling = sign == 'S' || sign == 's';
      if (precision == 1)
        words[0] = signalling ? (e == 5 ? 0x7dff : 0x7fbf) : 0x7fff;
      else if (precision == 2)
        words[0] = signalling ? 0x7fbf : 0x7fff;
      else
        words[0] = signalling ? 0x7ff7 : 0x7fff;
      for (int i = 1; i < precision; ++i)
        words[i] = 0xffff;
      if (sign == 'q' || sign == 's')
        words[0] |= 0x8000;
      return 0;
    }
  if (sign == 'P' || sign == 'N')
    {
      if (precision == 1)
        words[0] = e == 5 ? 0x7c00 : 0x7f80;
      else if (precision == 2)
        words[0] = 0x7f80;
      else
        words[0] = 0x7ff0;
      for (int i = 1; i < precision; ++i)
        words[i] = 0;
      if (sign == 'N')
        words[0] |= 0x8000;
      return 0;
    }

  bit_reader bits (f);
  int64_t skipped = 0;
  // Skips to the leading 1 and consumes it. The flonum must contain a set bit, because next keeps
  // returning 0 once the littlenums run out.
  while (bits.next (1) == 0)
    ++skipped;
  // The exponent field for the leading 1. For 1.0 as a single, held in one littlenum with exponent
  // 0, 15 zero bits are skipped and the sum is 16 - 15 + 128 - 2 = 127.
  int64_t biased = 16 * (f->exponent + (f->top - f->low) + 1) - skipped + (int64_t (1) << (e - 1)) - 2;
  LITTLENUM_TYPE sign_bit = sign == '+' ? 0 : 0x8000;
  int64_t max_exponent = (int64_t (1) << e) - 1;
  bool extended = is_extended (precision, e);

  // The all-ones exponent field belongs to infinities and NaNs, so a finite number reaching it
  // does not fit.
  if (biased >= max_exponent)
    {
      make_invalid (words);
      return 0;
    }
  if (biased > 0)
    {
      words[0] = static_cast<LITTLENUM_TYPE> (sign_bit | (biased << (15 - e)) | bits.next (15 - e));
      int i = 1;
      // The extended format stores the leading 1 that the other formats imply, so it is put back
      // here above 15 fraction bits.
      if (extended)
        words[i++] = static_cast<LITTLENUM_TYPE> (0x8000 | bits.next (15));
      for (; i < precision; ++i)
        words[i] = static_cast<LITTLENUM_TYPE> (bits.next (16));
      if (bits.next (1) != 0)
        {
          round_up (words, precision);
          // A carry out of word 1 has gone into the exponent and left the fraction zero, so the
          // stored leading 1 has to be set again.
          if (extended && (words[1] & 0x8000) == 0)
            words[1] |= 0x8000;
        }
      return 0;
    }

  // Subnormal: the leading 1 goes back into the fraction.
  bits.unget (1);
  int64_t m = -biased;
  int64_t q = 16 * precision - (e + 1 + m);
  int i = 0;
  if (m < 16 - e)
    {
      if (extended)
        {
          words[i++] = sign_bit;
          words[i++] = static_cast<LITTLENUM_TYPE> (bits.next (static_cast<int> (16 - m)));
        }
      else
        words[i++] = static_cast<LITTLENUM_TYPE> (sign_bit | bits.next (static_cast<int> (15 - e - m)));
    }
  else
    {
      words[i++] = sign_bit;
      m -= 15 - e;
      if (m + e + 1 > 16 * precision)
        {
          make_invalid (words);
          return 0;
        }
      for (; m >= 16 && i < precision; m -= 16)
        words[i++] = 0;
      if (m != 0 && i < precision)
        words[i++] = static_cast<LITTLENUM_TYPE> (bits.next (static_cast<int> (16 - m)));
    }
  for (; i < precision; ++i)
    words[i] = static_cast<LITTLENUM_TYPE> (bits.next (16));
  if (bits.next (1) != 0)
    {
      // With fewer than 16 fraction bits kept, they all lie in the last word and adding one cannot
      // carry out of it.
      if (q < 16)
        ++words[precision - 1];
      else
        {
          // A full fraction rounds up to the smallest normal number: the single 0x007f 0xffff
          // becomes 0x0080 0x0000.
          bool all_ones = biased == 0 && (words[0] & ((1u << (15 - e)) - 1)) == ((1u << (15 - e)) - 1);
          for (int j = 1; all_ones && j < precision; ++j)
            all_ones = words[j] == 0xffff;
          if (all_ones)
            {
              words[0] = static_cast<LITTLENUM_TYPE> (sign_bit | (1u << (15 - e)));
              for (int j = 1; j < precision; ++j)
                words[j] = 0;
            }
          else
            round_up (words, precision);
        }
    }
  return 0;
}

// Returns the position after the number, or null if the text could not be read. A number that is
// read but does not fit still returns the position, with the error reported and the invalid
// pattern in words.
char *
ieee_float_from_text (char *text, int precision, int exponent_bits, LITTLENUM_TYPE *words, FLONUM_TYPE *out)
{
  // Five always-zero littlenums below a working flonum with two guard
  // littlenums.
  LITTLENUM_TYPE area[12] = {};
  FLONUM_TYPE f = {area + 5, area + 5 + precision + 1, nullptr, 0, 0};
  char *cursor = text;
  if (atof_generic (&cursor, ".", "eE", &f) != 0)
    {
      make_invalid (words);
      return nullptr;
    }
  if (out != nullptr)
    *out = f;
  gen_to_words (&f, words, precision, exponent_bits);
  return cursor;
}

// Maps a format letter to its word count and exponent width. An unknown letter reports an error,
// fills words with the invalid pattern and returns null.
char *
ieee_float_from_letter (char *text, int letter, LITTLENUM_TYPE *words)
{
  int precision;
  int exponent_bits;
  switch (letter)
    {
    case 'h': case 'H':
      precision = 1, exponent_bits = 5;
      break;
    case 'b': case 'B':
      precision = 1, exponent_bits = 8;
      break;
    case 'f': case 'F': case 's': case 'S':
      precision = 2, exponent_bits = 8;
      break;
    case 'd': case 'D': case 'r': case 'R':
      precision = 4, exponent_bits = 11;
      break;
    case 'x': case 'X': case 'e': case 'E':
      precision = 5, exponent_bits = 15;
      break;
    default:
      // The packed format has no IEEE layout.
      make_invalid (words);
      return nullptr;
    }
  return ieee_float_from_text (text, precision, exponent_bits, words, nullptr);
}

// Returns null on success or a message for an unsupported letter, with *size then 0.
const char *
ieee_float_to_target_bytes (int letter, char *out, int *size, bool big_word_order)
{
  int precision;
  switch (letter)
    {
    case 'd': case 'D':
      precision = 4;
      break;
    case 'f':
      precision = 2;
      break;
    default:
      *size = 0;
      return "Unrecognized or unsupported floating point constant";
    }
  LITTLENUM_TYPE words[6];
  // If the number cannot be read the cursor stays put, but the invalid pattern is still stored and
  // *size still set, since the error has been reported.
  char *after = ieee_float_from_letter (tessa_run.reader.read_cursor, letter, words);
  if (after != nullptr)
    tessa_run.reader.read_cursor = after;
  *size = 2 * precision;
  // The words come most significant first, and this loop decides the order of words alone. With
  // big_word_order false, the 0x3ff0 of a double 1.0 is stored last.
  for (int i = 0; i < precision; ++i)
    ppc_store_number (out + 2 * i, words[big_word_order ? i : precision - 1 - i], 2);
  return nullptr;
}

const char *
ppc_parse_float (int type, char *buffer, int *length)
{
  return ieee_float_to_target_bytes (type, buffer, length, tessa_run.ppc_options.ppc_big_endian);
}

// Flonums: the arbitrary-precision binary floats that floating-point text
// becomes before it is packed into an IEEE format.
#pragma once

#include <cstdint>

using LITTLENUM_TYPE = uint16_t;

struct FLONUM_TYPE
{
  LITTLENUM_TYPE *low;   // least significant littlenum
  LITTLENUM_TYPE *high;  // last littlenum of the storage
  LITTLENUM_TYPE *top;   // most significant non-zero littlenum; below low for zero
  int64_t exponent;      // in littlenums
  char sign;             // '+', '-'; 'P'/'N' infinities; 0, 'Q', 'q', 'S', 's' NaNs
};

inline constexpr int FLONUM_EXPONENT_OVERFLOW = 2;

int atof_generic (char **cursor, const char *decimal_marks, const char *exponent_marks, FLONUM_TYPE *result);
void flonum_product (const FLONUM_TYPE *a, const FLONUM_TYPE *b, FLONUM_TYPE *product);
void flonum_assign (const FLONUM_TYPE *from, FLONUM_TYPE *to);

// Packs FLONUM into PRECISION 16-bit words of an IEEE format with
// EXPONENT_BITS exponent bits, most significant word first.
int gen_to_words (const FLONUM_TYPE *flonum, LITTLENUM_TYPE *words, int precision, int exponent_bits);
// Reads the number at TEXT into WORDS (six words of room) for the format of
// LETTER: the position after the number, or null.
char *ieee_float_from_letter (char *text, int letter, LITTLENUM_TYPE *words);
char *ieee_float_from_text (char *text, int precision, int exponent_bits, LITTLENUM_TYPE *words,
                            FLONUM_TYPE *out);
// The target's conversion of the literal at the read cursor: null or an
// error text; *SIZE gets the bytes written.
const char *ieee_float_to_target_bytes (int letter, char *out, int *size, bool big_word_order);

/*
 * Computes the class, case and digit tables at compile time, class_of giving the class bits of one
 * character and make_tables filling all 256 entries, so the tables are ready before any run-time
 * initialization.
 */
#include "char-tables.h"

namespace
{
constexpr uint16_t
class_of (int c)
{
  uint16_t m = 0;
  bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
  if (c == '\t' || c == ' ')
    m |= CC_BLANK;
  if (c < 32 || c == 127)
    m |= CC_CONTROL;
  if (digit)
    m |= CC_DIGIT;
  if (lower)
    m |= CC_LOWER;
  if (upper)
    m |= CC_UPPER;
  if (c >= 32 && c <= 126)
    {
      m |= CC_PRINT;
      // '_' passes this test and also gets CC_IDSTART below; the classes may overlap.
      if (!lower && !upper && !digit && c != ' ')
        m |= CC_PUNCT;
    }
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
    m |= CC_SPACE;
  if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
    m |= CC_XDIGIT;
  if (lower || upper || c == '_')
    m |= CC_IDSTART;
  if (c == '\n' || c == '\r')
    m |= CC_VSPACE;
  // Line feed and carriage return are left out, as CC_VSPACE covers them.
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    m |= CC_NVSPACE;
  return m;
}

constexpr char_class_tables
make_tables ()
{
  char_class_tables t{};
  for (int c = 0; c < 256; c++)
    {
      t.cls[c] = c < 128 ? class_of (c) : 0;
      t.lower[c] = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
      t.upper[c] = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
      // 'b' gives 1 + 10 = 11.
      t.hex_value[c] = c >= '0' && c <= '9'   ? c - '0'
                       : c >= 'a' && c <= 'f' ? c - 'a' + 10
                       : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : 99;
    }
  return t;
}
}

// The header's extern declaration gives this constant external linkage; constexpr alone would keep
// it local to this source.
constexpr char_class_tables char_tables = make_tables ();

void
hex_table_init ()
{
}

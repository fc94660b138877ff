/*
 * Checks the character class table and the helpers built on it: class bits, case conversion and
 * hex values, all independent of the locale.
 */
#include "char-tables.h"

#include <clocale>
#include <gtest/gtest.h>

TEST (char_tables, classes_ignore_locale)
{
  setlocale (LC_ALL, "C.UTF-8");
  EXPECT_FALSE (char_is_alpha (0xE9));
  EXPECT_EQ (char_to_lower (0xE9), 0xE9);
  EXPECT_EQ (char_to_upper (0xE9), 0xE9);
  // Later tests in this process start from the default locale again.
  setlocale (LC_ALL, "C");
}

TEST (char_tables, class_membership)
{
  struct row { int c; unsigned has; unsigned lacks; };
  const row rows[] = {
    {0, CC_CONTROL | CC_NVSPACE, CC_SPACE | CC_PRINT},
    {'_', CC_PUNCT | CC_IDSTART, CC_LOWER | CC_UPPER},
    {'7', CC_DIGIT | CC_XDIGIT | CC_PRINT, CC_IDSTART},
    {'\n', CC_SPACE | CC_VSPACE | CC_CONTROL, CC_BLANK | CC_NVSPACE},
    {' ', CC_BLANK | CC_SPACE | CC_PRINT | CC_NVSPACE, CC_PUNCT},
    {127, CC_CONTROL, CC_PRINT},
    {'F', CC_UPPER | CC_XDIGIT | CC_IDSTART, CC_LOWER},
  };
  for (const row &r : rows)
    {
      // All bits of has must be set, while one bit of lacks is enough to fail.
      EXPECT_EQ (char_tables.cls[r.c] & r.has, r.has) << r.c;
      EXPECT_EQ (char_tables.cls[r.c] & r.lacks, 0u) << r.c;
    }
  int punct = 0;
  for (int c = 0; c < 256; c++)
    punct += char_is_punct (c);
  // ASCII has 15 + 7 + 6 + 4 = 32 punctuation characters; going through all 256 codes also shows
  // that none above 127 counts.
  EXPECT_EQ (punct, 32);
}

TEST (char_tables, conversions)
{
  EXPECT_EQ (char_to_lower ('Q'), 'q');
  EXPECT_EQ (char_to_upper ('q'), 'Q');
  // 99 is the answer for a character that is no hex digit.
  EXPECT_EQ (char_hex_value ('g'), 99);
  EXPECT_EQ (char_hex_value ('B'), 11);
  EXPECT_EQ (char_hex_value ('9'), 9);
}

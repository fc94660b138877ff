/*
 * Runs fnmatch over a table of patterns, strings and flags, where 0 stands for a match and 1 for
 * none. A second test feeds it patterns with very many stars, to hold down both the running time
 * and the stack depth.
 */
#include "fnmatch.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
constexpr int PATH = FNM_PATHNAME, NOESC = FNM_NOESCAPE, PERIOD = FNM_PERIOD,
              LEAD = FNM_LEADING_DIR, FOLD = FNM_CASEFOLD;

struct row
{
  const char *pattern;
  const char *string;
  int flags;
  int result;
};

const row rows[] = {
  // Plain characters, '?' and '*'.
  {"", "", 0, 0},
  {"", "a", 0, 1},
  {"abc", "abc", 0, 0},
  {"abc", "abd", 0, 1},
  {"abc", "ab", 0, 1},
  {"?", "", 0, 1},
  {"a?c", "abc", 0, 0},
  {"*.o", "a.o", 0, 0},
  {"*.o", "a.c", 0, 1},
  {"a*", "a", 0, 0},
  {"**x", "x", 0, 0},
  {"*?", "", 0, 1},
  {"*?", "a", 0, 0},
  {"*??", "a", 0, 1},
  {"*?*?c", "abc", 0, 0},
  {"*a*b*c", "xaybzc", 0, 0},
  {"*a*b*c", "xaybz", 0, 1},
  {"*ab", "aab", 0, 0},
  {"a*b*b", "abbab", 0, 0},
  // Bracket expressions.
  {"[abc]", "b", 0, 0},
  {"[a-c]x", "bx", 0, 0},
  {"[!a-c]x", "dx", 0, 0},
  {"[!a-c]x", "bx", 0, 1},
  {"[^a]", "b", 0, 0},
  {"[]a]", "]", 0, 0},
  {"[]a]", "a", 0, 0},
  {"[]a]", "b", 0, 1},
  {"[!]]", "]", 0, 1},
  {"[a-]", "-", 0, 0},
  {"[a-]", "b", 0, 1},
  {"[\\]]", "]", 0, 0},
  {"[a\\-z]", "-", 0, 0},
  {"[a\\-z]", "b", 0, 1},
  {"[a-\\z]", "m", 0, 0},
  {"[ab", "a", 0, 1},
  {"*[ab", "xa", 0, 1},
  {"[a", "", 0, 1},
  {"x[a-c]y*", "xbyzz", 0, 0},
  // Escapes.
  {"a\\*b", "a*b", 0, 0},
  {"a\\*b", "axb", 0, 1},
  {"a\\*b", "a\\xb", NOESC, 0},
  {"a\\b", "a\\b", NOESC, 0},
  {"[\\]", "\\", NOESC, 0},
  {"a\\", "a", 0, 1},
  {"a\\", "a\\", 0, 1},
  {"*\\", "a\\", 0, 1},
  {"a\\", "a\\", NOESC, 0},
  // Case folding applies to pattern and string alike.
  {"*.O", "A.o", FOLD, 0},
  {"*.O", "A.o", 0, 1},
  {"[A-C]x", "bX", FOLD, 0},
  {"[a-c]", "B", FOLD, 0},
  // Leading periods.
  {"*", ".x", PERIOD, 1},
  {"*", ".x", 0, 0},
  {"?x", ".x", PERIOD, 1},
  {"[.]x", ".x", PERIOD, 1},
  {".*", ".x", PERIOD, 0},
  {"a*", "a.x", PERIOD, 0},
  {"a/*", "a/.x", PERIOD, 0},
  {"a/*", "a/.x", PERIOD | PATH, 1},
  {"*/*", "a/.x", PERIOD | PATH, 1},
  {"*/.*", "a/.x", PERIOD | PATH, 0},
  // Path names: only a literal '/' matches '/', except through a trailing '*'.
  {"a?b", "a/b", PATH, 1},
  {"a?b", "a/b", 0, 0},
  {"a*b", "a/b", PATH, 1},
  {"a*b", "a/b", 0, 0},
  {"a[/]b", "a/b", PATH, 1},
  {"a[!x]b", "a/b", PATH, 1},
  {"a[!x]b", "a/b", 0, 0},
  {"*/*", "a/b", PATH, 0},
  {"*/b", "a/x/b", PATH, 1},
  {"a*", "a/b", PATH, 0},
  {"*a*/b", "xaya/b", PATH, 0},
  // Leading directories.
  {"abc", "abc/def", LEAD, 0},
  {"abc", "abc/def", 0, 1},
  {"ab", "abc/def", LEAD, 1},
  {"*c", "abc/def", LEAD, 0},
  {"*/b", "a/b/c", LEAD | PATH, 0},
};
}

TEST (fnmatch, table)
{
  // All rows share one check, so the message carries the pattern, string and flags needed to find
  // the failing row.
  for (const row &r : rows)
    EXPECT_EQ (fnmatch (r.pattern, r.string, r.flags), r.result)
        << "pattern \"" << r.pattern << "\" string \"" << r.string << "\" flags " << r.flags;
}

TEST (fnmatch, hostile_patterns_stay_cheap)
{
  // Many stars that all have to give way, and a pattern deep enough to exhaust
  // a stack if each star recursed.
  std::string pattern;
  // The text has no 'b', so the match must fail. Trying each split of 4000 letters among the stars
  // would never finish in practice; going back to the latest star alone is enough and keeps the
  // work small.
  for (int i = 0; i < 30; i++)
    pattern += "*a";
  pattern += "*b";
  EXPECT_EQ (fnmatch (pattern.c_str (), std::string (4000, 'a').c_str (), 0), 1);

  std::string deep;
  // Each star matches nothing here and each 'x' takes one character, so pattern and text end
  // together.
  for (int i = 0; i < 200000; i++)
    deep += "*x";
  std::string text (200000, 'x');
  EXPECT_EQ (fnmatch (deep.c_str (), text.c_str (), 0), 0);
  deep += "z";
  // The text runs out after ten characters with nearly the whole pattern left, which must give a
  // plain mismatch.
  EXPECT_EQ (fnmatch (deep.c_str (), "xxxxxxxxxx", 0), 1);
}

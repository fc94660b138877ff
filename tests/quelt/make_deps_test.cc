// File names quoted for make dependency rules.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "make-deps.h"

namespace
{
TEST (make_quote_file_name, escapes_what_make_would_split)
{
  struct row
  {
    const char *name;
    const char *quoted;
  };
  // A newline becomes a backslash and the letter n, so the name stays on one line; the other
  // escapes keep the character itself.
  const row rows[] = {
    { "plain.o", "plain.o" },         { "a b", "a\\ b" },       { "tab\there", "tab\\\there" },
    { "c#d", "c\\#d" },               { "$(HOME)", "$$(HOME)" }, { "x\nevil: y", "x\\nevil:\\ y" },
    { "", "" },
  };
  for (const row &r : rows)
    {
      char *text = nullptr;
      size_t size = 0;
      // The buffer pointer and size are settled by fclose, so both are read only after it.
      FILE *f = open_memstream (&text, &size);
      size_t n = make_quote_file_name (f, r.name);
      fclose (f);
      EXPECT_EQ (std::string (text), r.quoted) << r.name;
      EXPECT_EQ (n, size);
      free (text);
    }
}
}

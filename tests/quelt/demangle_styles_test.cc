/*
 * Checks the table of demangling styles, the functions that look up and set the current style, and
 * the Ada decoder. The style tests share the global current_demangle_style, so the one that
 * changes it ends by setting it back to auto. The Ada tests go through ada(), which expects a
 * string for every input, because a name that cannot be decoded comes back in angle brackets and
 * not as null.
 */
#include "demangle.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{
// Null counts as a failure here, but the test carries on with "<null>" so that the mismatch names
// the row; free accepts a null pointer.
std::string
ada (const std::string &mangled)
{
  char *r = ada_demangle_symbol (mangled.c_str ());
  EXPECT_NE (r, nullptr);
  std::string s (r ? r : "<null>");
  free (r);
  return s;
}
}

TEST (demangle_styles, table_in_listing_order)
{
  struct row { const char *name; demangle_style code; const char *description; };
  static const row rows[] = {
    {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"veltra-v3", DEMANGLE_STYLE_ITANIUM, "Veltra (calyx++) V3 (Itanium C++ ABI) style demangling"},
    {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
    {"felsa", DEMANGLE_STYLE_ADA, "FELSA style demangling"},
    {"dlang", DEMANGLE_STYLE_D, "DLANG style demangling"},
    {"rust", DEMANGLE_STYLE_RUST, "Rust style demangling"},
  };
  // Declared outside the loop because the checks after it need the final index: it must equal the
  // number of rows, and the entry there is the terminator with a null name.
  size_t i = 0;
  for (; demangle_style_table[i].name; i++)
    {
      // Has to be an ASSERT, since going on with a table longer than rows would read past the end
      // of rows.
      ASSERT_LT (i, std::size (rows));
      EXPECT_STREQ (demangle_style_table[i].name, rows[i].name);
      EXPECT_EQ (demangle_style_table[i].code, rows[i].code);
      EXPECT_STREQ (demangle_style_table[i].description, rows[i].description);
      EXPECT_EQ (demangle_style_by_name (rows[i].name), rows[i].code);
    }
  EXPECT_EQ (i, std::size (rows));
  EXPECT_EQ (demangle_style_table[i].code, DEMANGLE_STYLE_UNKNOWN);
  EXPECT_EQ (DEMANGLE_STYLE_MASK, 0x3c104u);
}

// The order of the calls matters: the first check relies on the style still being auto, and each
// later check of the global depends on the set call before it. Lookup is by exact spelling, so
// "Rust" is unknown, and null is accepted as an unknown name.
TEST (demangle_styles, lookup_and_setting)
{
  EXPECT_EQ (current_demangle_style, DEMANGLE_STYLE_AUTO);
  EXPECT_EQ (demangle_style_by_name ("Rust"), DEMANGLE_STYLE_UNKNOWN);
  EXPECT_EQ (demangle_style_by_name ("gnu-v3"), DEMANGLE_STYLE_UNKNOWN);
  EXPECT_EQ (demangle_style_by_name (""), DEMANGLE_STYLE_UNKNOWN);
  EXPECT_EQ (demangle_style_by_name (nullptr), DEMANGLE_STYLE_UNKNOWN);

  EXPECT_EQ (demangle_style_set (DEMANGLE_STYLE_D), DEMANGLE_STYLE_D);
  EXPECT_EQ (current_demangle_style, DEMANGLE_STYLE_D);
  // A code that is not in the table returns UNKNOWN and leaves the current style alone, which is
  // why D is still expected two lines down.
  EXPECT_EQ (demangle_style_set ((demangle_style) 1), DEMANGLE_STYLE_UNKNOWN);
  EXPECT_EQ (demangle_style_set (DEMANGLE_STYLE_UNKNOWN), DEMANGLE_STYLE_UNKNOWN);
  EXPECT_EQ (current_demangle_style, DEMANGLE_STYLE_D);
  EXPECT_EQ (demangle_style_set (DEMANGLE_STYLE_NONE), DEMANGLE_STYLE_NONE);
  EXPECT_EQ (current_demangle_style, DEMANGLE_STYLE_NONE);
  EXPECT_EQ (demangle_style_set (DEMANGLE_STYLE_AUTO), DEMANGLE_STYLE_AUTO);
}

// Double underscores become dots, and overload numbers and compiler suffixes are dropped. If any
// part fails to parse, the whole name is returned in brackets with nothing half decoded. A name
// already in brackets is not wrapped again, and an "_ada_" prefix is gone even from a bracketed
// result.
TEST (ada_demangle_symbol, decodes)
{
  struct row { const char *mangled; const char *expected; };
  static const row rows[] = {
    {"_ada_main", "main"},
    {"pkg__child", "pkg.child"},
    {"pkg__Oadd", "pkg.\"+\""},
    {"pkg__p__2", "pkg.p"},
    {"pkg__tTKB", "pkg.t"},
    {"pkg__q___assign", "pkg.q.\":=\""},
    {"pkg__t___elabb", "pkg.t'Elab_Body"},
    {"x__q.5", "x.q"},
    {"Main", "<Main>"},
    {"<Main>", "<Main>"},
    {"a__b_E", "<a__b_E>"},
    // Operators: the first code in table order that begins the text.
    {"pkg__Oexpon", "pkg.\"**\""},
    {"pkg__Oeq", "pkg.\"=\""},
    {"pkg__One", "pkg.\"/=\""},
    {"pkg__Oand__x", "pkg.\"and\".x"},
    {"pkg__Ofoo", "<pkg__Ofoo>"},
    // Components copy single underscores between letters and digits.
    {"my_pkg__sub_2__go", "my_pkg.sub_2.go"},
    {"pkg__a_", "<pkg__a_>"},
    // Suffixes.
    {"pkgN", "pkg"},
    {"pkgP", "pkg"},
    {"pkgNx", "<pkgNx>"},
    {"pkg__tE", "<pkg__tE>"},
    {"pkg__tXnb", "pkg.t"},
    {"pkg__tXnb__u", "pkg.t.u"},
    {"pkg__tXbTK__u", "<pkg__tXbTK__u>"},
    {"pkg__tTK__body", "pkg.t.body"},
    {"pkg__tTKx", "<pkg__tTKx>"},
    {"pkg__tSI", "pkg.t'Input"},
    {"pkg__tSO__u", "pkg.t'Output.u"},
    {"pkg__tXnSR", "pkg.t'Read"},
    {"pkg__tSW__3", "pkg.t'Write"},
    {"pkg__tSX", "<pkg__tSX>"},
    {"pkg__tSIx", "<pkg__tSIx>"},
    {"pkg__tS", "<pkg__tS>"},
    {"pkg__tXnS", "<pkg__tXnS>"},
    {"pkg__tDF", "pkg.t.Finalize"},
    {"pkg__tDAxyz", "pkg.t.Adjust"},
    {"pkg__tDB", "<pkg__tDB>"},
    {"pkg__t_B12s", "pkg.t"},
    {"pkg__t_Es", "pkg.t"},
    {"pkg__t_B12", "<pkg__t_B12>"},
    {"pkg__t_B12sx", "<pkg__t_B12sx>"},
    {"pkg__p__1_2Xnb.3", "pkg.p"},
    {"pkg__p__12", "pkg.p"},
    {"pkg__p__1__2", "<pkg__p__1__2>"},
    {"pkg__p__1_", "<pkg__p__1_>"},
    {"pkg__p__1.", "<pkg__p__1.>"},
    {"pkg__t___elabs", "pkg.t'Elab_Spec"},
    {"pkg__t___size", "pkg.t'Size"},
    {"pkg__t___alignment", "pkg.t'Alignment"},
    {"pkg__t___other", "<pkg__t___other>"},
    {"pkg__t____size", "<pkg__t____size>"},
    {"x.12", "x"},
    {"x.1a", "<x.1a>"},
    {"x.", "<x.>"},
    {"_ada_Main", "<Main>"},
    {"", "<>"},
    {"pkg__", "<pkg__>"},
  };
  for (const row &r : rows)
    EXPECT_EQ (ada (r.mangled), r.expected) << r.mangled;
}

// Stream attributes make the text longer than the name; the result must
// hold it whole (run under the address sanitizer as well).
TEST (ada_demangle_symbol, result_longer_than_name)
{
  // Each round adds 5 characters to the name but 9 to the result. After 200 rounds and the final
  // suffix the name has 1003 characters and the result 1810, so a buffer sized from the name alone
  // would be too small.
  std::string name = "a", expected = "a";
  for (int i = 0; i < 200; i++)
    {
      name += "SO__b";
      expected += "'Output.b";
    }
  // Follows the last component b, where a finalizer suffix is legal; directly after a stream
  // attribute it is refused, as "aSODF" shows below.
  name += "DF";
  expected += ".Finalize";
  EXPECT_EQ (ada (name), expected);
  EXPECT_EQ (ada ("aSO"), "a'Output");
  EXPECT_EQ (ada ("aXnSO"), "a'Output");
  EXPECT_EQ (ada ("aSODF"), "<aSODF>");
  EXPECT_EQ (ada ("aSO__bSI__cSW__dSR"), "a'Output.b'Input.c'Write.d'Read");
}

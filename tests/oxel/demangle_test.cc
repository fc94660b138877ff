/*
 * Checks that symbol demangling keeps leading dots, '$' and '@' version suffixes around the
 * demangled text, and that it drops a format's prefix character first.
 */
#include "oxel.h"
#include "oxel-internal.h"

#include "demangle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace
{
std::string
demangled (oxel *file, const char *name)
{
  char *s = oxel_demangle_symbol (file, name, DEMANGLE_PARAMS | DEMANGLE_ANSI);
  // A null result becomes "(null)", so the tests can compare names left alone as text.
  std::string r = s ? s : "(null)";
  free (s);
  return r;
}

// A vector like the default one whose symbols carry a leading '_'.
oxel *
file_with_prefix (oxel_format_vector &vec)
{
  // Changing a copy leaves the default vector as it was; the file points at the caller's VEC,
  // which must outlive it.
  vec = *oxel_default_vector ();
  vec.symbol_prefix = '_';
  oxel *file = _oxel_make_file_record ();
  if (file)
    file->vector = &vec;
  return file;
}
}

TEST (oxel_demangle, pieces_around_the_mangled_name)
{
  struct row { const char *name; const char *want; };
  const row rows[] = {
    {"_Z1fv", "f()"},
    {"_Z1fv@@VERS_1.0", "f()@@VERS_1.0"},
    {"_Z1fv@VERS_1.0", "f()@VERS_1.0"},
    {".._Z1fi", "..f(int)"},
    {"$_Z1fi", "$f(int)"},
    {"plain", "(null)"},
    {"plain@V1", "(null)"},
  };
  for (const row &r : rows)
    EXPECT_EQ (demangled (nullptr, r.name), r.want) << r.name;
}

TEST (oxel_demangle, format_prefix_character)
{
  ASSERT_GT (oxel_library_init (), 0u);
  oxel_format_vector vec;
  oxel *file = file_with_prefix (vec);
  ASSERT_NE (file, nullptr);
  // The first '_' goes as the prefix, leaving "_Z1fv" to demangle.
  EXPECT_EQ (demangled (file, "__Z1fv"), "f()");
  // Not demangled, but the prefix character still goes.
  EXPECT_EQ (demangled (file, "_main"), "main");
  EXPECT_EQ (demangled (file, "main"), "(null)");
  _oxel_free_file_record (file);
}

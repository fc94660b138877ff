// The C++ demangler on every symbol name of real objects: the C++ sources in
// fixtures/cxx-corpus/ compiled for the default target, their names and
// demanglings collected by fixtures/make-cxx-corpus.sh into
// fixtures/cxx-corpus.txt (mangled name TAB expected text).
//
// The expected texts come from the LLVM tools' demangler, except where our
// output is defined differently; there the corpus holds our form. The
// categories of difference, and why:
//
// - Lambdas print as "{lambda(int)#1}" and unnamed types as
//   "{unnamed type#1}" (the other demangler writes 'lambda'(int) and
//   'unnamed'), and clone suffixes as " [clone .cold]": these are the fixed
//   forms of our printer.
// - A lambda's invented template parameters print as "auto:1", its explicit
//   ones as "$T0"; template parameters in the parameters of its member
//   templates print as their arguments: the template-parameter rules.
// - Thread-local wrappers print "TLS wrapper function for", decltype(nullptr)
//   stays "decltype(nullptr)" rather than std::nullptr_t, complex numbers
//   "_Complex", vectors "__vector(N)": the fixed forms of our printer.
// - Expressions follow our expression rules: no spaces around binary
//   operators, sub-expressions other than names in parentheses, function
//   parameters as "{parm#N}", "decltype (" with a space, "sizeof..." as
//   the pack's length, "new" for both new and new[], "?" without spaces
//   before the ':' group.
// - The function enclosing a local entity prints without its return type.
// - Declarators: a pointer to a function returning a pointer to a function
//   gets no space after the '*' ("int (*(*)(int))(char)"), while nested
//   array declarators get " (" before each group.
// - A constructor is named after the last source name read: an inheriting
//   constructor ("CI") after the base class whose type its mangling
//   carries, the constructor of an unnamed class after the enclosing one.
// - Names the other demangler rejects (a nullptr template argument, a
//   template template parameter with arguments) are in the corpus with our
//   text.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "demangle.h"

TEST (demangle_cxx_corpus, matches_every_name)
{
  std::ifstream in (FIXTURE_DIR "/cxx-corpus.txt");
  ASSERT_TRUE (in) << FIXTURE_DIR "/cxx-corpus.txt";
  std::string line;
  int names = 0, mismatches = 0;
  while (std::getline (in, line))
    {
      size_t tab = line.find ('\t');
      ASSERT_NE (tab, std::string::npos) << line;
      std::string mangled = line.substr (0, tab), expected = line.substr (tab + 1);
      char *r = cxx_demangle (mangled.c_str (), DEMANGLE_PARAMS);
      std::string got = r ? r : "<null>";
      free (r);
      ++names;
      if (got != expected && ++mismatches <= 10)
        ADD_FAILURE () << mangled << "\n  expected: " << expected << "\n  got:      " << got;
    }
  EXPECT_GT (names, 2000);
  EXPECT_EQ (mismatches, 0);
}

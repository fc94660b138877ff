// The C++ demangler on names built to hurt it: over-long and deeply nested
// names, substitutions and template parameters that refer to themselves,
// and trees whose shared subtrees would multiply the output. Every one
// must come back null (or demangled) at once, without a crash.
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include <vector>

#include "demangle.h"
#include "demangle/cxx-node.h"

namespace
{
constexpr unsigned P = DEMANGLE_PARAMS;
constexpr unsigned UNLIMITED = DEMANGLE_PARAMS | DEMANGLE_NO_RECURSE_LIMIT;

std::string
show (const std::string &mangled, unsigned options)
{
  char *r = cxx_demangle (mangled.c_str (), options);
  std::string s = r ? r : "<null>";
  free (r);
  return s;
}

std::string
repeat (const std::string &s, int n)
{
  std::string r;
  for (int i = 0; i < n; i++)
    r += s;
  return r;
}

// A source name of LEN characters, with its length prefix.
std::string
source_name (size_t len)
{
  return std::to_string (len) + std::string (len, 'a');
}
}

TEST (demangle_cxx_hostile, length_limit)
{
  std::string at_limit = "_Z" + source_name (1018);  // 1024 characters
  ASSERT_EQ (at_limit.size (), 1024u);
  EXPECT_EQ (show (at_limit, 0), std::string (1018, 'a'));
  std::string over = "_Z" + source_name (1019);
  ASSERT_EQ (over.size (), 1025u);
  EXPECT_EQ (show (over, 0), "<null>");
  EXPECT_EQ (show (over, DEMANGLE_NO_RECURSE_LIMIT), std::string (1019, 'a'));
}

TEST (demangle_cxx_hostile, deep_printing_fails)
{
  // 1030 pointers nest the printer past its depth; the length limit has to
  // be lifted for the name to get that far.
  std::string name = "_Z1f" + repeat ("P", 1030) + "i";
  EXPECT_EQ (show (name, P), "<null>");
  EXPECT_EQ (show (name, UNLIMITED), "<null>");
  // 1000 pointers print.
  std::string ok = "_Z1f" + repeat ("P", 1000) + "i";
  EXPECT_EQ (show (ok, P), "f(int" + repeat ("*", 1000) + ")");
}

TEST (demangle_cxx_hostile, deep_nesting_ends_quickly)
{
  auto start = std::chrono::steady_clock::now ();
  // 100,000 nested templates, and 20,000 nested pointers, function types,
  // expressions, local names and nested names, with the limits lifted: no
  // stack overflow.
  const std::string names[] = {
    "_Z1f" + repeat ("I1A", 100000) + "i" + repeat ("E", 100000) + "v",
    "_Z1f" + repeat ("P", 20000) + "i",
    "_Z1f" + repeat ("PF", 20000) + "v" + repeat ("vE", 20000),
    "_Z1fIX" + repeat ("ng", 20000) + "Li1EEEvv",
    "_Z" + repeat ("Z", 20000) + "1fv",
    "_Z1fIXsp" + repeat ("sp", 20000) + "T_EEvv",
    "_Z1fA" + repeat ("A", 20000) + "_i",
    "_Z1fIXtl1A" + repeat ("tl1A", 20000) + "EEvv",
    "_Z1fDT" + repeat ("cl", 20000) + "fp_",
    "_Z1fUl" + repeat ("Tp", 20000) + "TyEvE_",
    "_ZN1A" + repeat ("1BI1C", 20000) + "EE",
  };
  for (const std::string &n : names)
    {
      EXPECT_EQ (show (n, UNLIMITED), "<null>") << n.substr (0, 40);
      EXPECT_EQ (show (n, P), "<null>");
      EXPECT_EQ (show (n, UNLIMITED | DEMANGLE_TYPES), "<null>");
    }
  EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (30));
}

TEST (demangle_cxx_hostile, function_type_depth)
{
  // Function types nest at most 2048 deep; names that long only reach the
  // parser through the tree interface, the entries' length limit stops
  // them first.
  auto parses = [] (int depth, unsigned options) {
    std::string name = "_Z1f" + repeat ("PF", depth) + "v" + repeat ("vE", depth);
    demangle_parse_state st;
    cxx_demangle_state_init (name.c_str (), options, name.size (), &st);
    std::vector<demangle_node> nodes (st.num_comps);
    std::vector<demangle_node *> subs (st.num_subs);
    st.comps = nodes.data ();
    st.subs = subs.data ();
    return cxx_demangle_parse_name (&st, 1) != nullptr && st.n == st.send;
  };
  EXPECT_TRUE (parses (2000, P));
  EXPECT_FALSE (parses (2100, P));
  EXPECT_EQ (show ("_Z1f" + repeat ("PF", 3) + "v" + repeat ("vE", 3), P),
             "f(void (*(*(*)())())())");
}

TEST (demangle_cxx_hostile, self_references)
{
  static const char *const names[] = {
    "_Z1fS_",               // no substitution yet
    "_ZN1AS0_E",            // past the table
    "_Z1fSzzzzzzzzzzzz_",   // seq-id overflows
    "_Z1fSZZZZZZZZZZZZZZ_", // seq-id overflows 32 bits
    "_Z1fIT_EvT_",          // template argument naming its own parameter
    "_Z1fIT0_T_EvT_",       // two parameters naming each other
    "_Z1fIRT_EvT_",         // through a reference
    "_ZN1AIT_EcvT_Ev",      // a conversion naming its own template
    "_ZN1AIS_EE",           // a template argument naming the template
    "_Z1fIJT_EEvDpT_",      // a pack whose element is the pack
    "_Z1fIXsZT_EEvv",       // sizeof... of itself
    "_Z1fIXfpT_EEvv",       // this outside a member
    "_Z1fT_",               // a parameter with no template
    "_ZZ1fvEd_Ut_",         // default argument scope
    "_Z1fILi",              // truncated literal
    "_ZGr99_ab",            // resource longer than the name
  };
  for (const char *n : names)
    {
      char *r = cxx_demangle (n, P);
      free (r);  // whatever it is, it came back
      r = cxx_demangle (n, UNLIMITED | DEMANGLE_TYPES | DEMANGLE_VERBOSE);
      free (r);
    }
  EXPECT_EQ (show ("_Z1fS_", P), "<null>");
  EXPECT_EQ (show ("_Z1fSZZZZZZZZZZZZZZ_", P), "<null>");
  EXPECT_EQ (show ("_Z1fIT_EvT_", P), "<null>");
  EXPECT_EQ (show ("_Z1fIT0_T_EvT_", P), "<null>");
  EXPECT_EQ (show ("_Z1fIRT_EvT_", P), "<null>");
  EXPECT_EQ (show ("_Z1fT_", P), "<null>");
}

TEST (demangle_cxx_hostile, shared_subtrees_do_not_multiply_the_work)
{
  // After "_Z1fI1AIiiE" the substitutions are f, A and A<int, int>; each
  // step "S0_I" Sk Sk "E" adds A<Sk, Sk>, doubling the output: 2^75
  // copies of "int" at the end.
  auto seq = [] (int k) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    for (k--; ; k /= 36)
      {
        s.insert (s.begin (), digits[k % 36]);
        if (k < 36)
          break;
      }
    return "S" + s + "_";
  };
  std::string name = "_Z1fI1AIiiE";
  for (int k = 2; k < 4; k++)
    name += "S0_I" + seq (k) + seq (k) + "E";
  EXPECT_EQ (show (name + "Evv", P),
             "void f<A<int, int>, A<A<int, int>, A<int, int> >, "
             "A<A<A<int, int>, A<int, int> >, A<A<int, int>, A<int, int> > > >()");
  for (int k = 4; k < 77; k++)
    name += "S0_I" + seq (k) + seq (k) + "E";
  name += "Evv";
  ASSERT_LE (name.size (), 1024u);
  auto start = std::chrono::steady_clock::now ();
  EXPECT_EQ (show (name, P), "<null>");
  EXPECT_EQ (show (name, UNLIMITED), "<null>");
  EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (30));
}

TEST (demangle_cxx_hostile, every_prefix_of_real_names)
{
  static const char *const names[] = {
    "_ZNSt6vectorIiSaIiEE9push_backERKi",
    "_Z5maxofILi2ELi5EE3IntIXqugtT_T0_T_T0_EES0_IXT_EES0_IXT0_EE",
    "_ZZ14generic_lambdaIiEDaT_ENKUlS0_OT0_E_clIiRiEEDaS0_S2_",
    "_ZTch0_h16_N1D5cloneEv",
    "_ZGr8_a$Sb$_c",
    "_ZNKR1A1fIJidEEEDTcldtfp_1gspfp0_EEDpT_.cold.1",
  };
  for (const char *n : names)
    {
      std::string s (n);
      for (size_t len = 0; len <= s.size (); len++)
        for (unsigned options : { 0u, P, P | DEMANGLE_TYPES, DEMANGLE_JAVA | P | DEMANGLE_RET_POSTFIX })
          {
            char *r = cxx_demangle (s.substr (0, len).c_str (), options);
            free (r);
          }
    }
  SUCCEED ();
}

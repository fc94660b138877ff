/*
 * Checks the Rust demangler against tables of mangled names, covering the older "_ZN" form, which
 * ends in a hash, and the v0 "_R" form. The tables go through check_cases, which calls rust() for
 * each row and compares an optional string, where no value means the name was refused. The later
 * tests work outside the tables: one collects output through the callback entry point, and two
 * build names in code to probe deep nesting and back references. Those last two also check that
 * hostile shapes are refused, the back reference test against a time bound.
 */
#include "demangle.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
// Copies the C string into a std::string before freeing it, so callers own nothing. A null result
// becomes nullopt, which keeps a refused name distinct from one that demangles to empty text.
std::optional<std::string>
rust (const std::string &mangled, unsigned options = 0)
{
  char *r = rust_demangle_symbol (mangled.c_str (), options);
  if (!r)
    return std::nullopt;
  std::string s (r);
  free (r);
  return s;
}

struct rust_case
{
  const char *mangled;
  // DEMANGLE_ bits passed straight to the demangler; 0 asks for the short form without hashes,
  // disambiguators or constant types.
  unsigned options;
  const char *expected;   // null: not accepted
};

void
check_cases (const rust_case *cases, size_t n)
{
  for (size_t i = 0; i < n; i++)
    {
      std::optional<std::string> r = rust (cases[i].mangled, cases[i].options);
      // value_or turns a refusal into a readable mismatch instead of reading an empty optional. In
      // the other branch *r is evaluated only when the expectation fails, which is exactly when r
      // holds a value.
      if (cases[i].expected)
        EXPECT_EQ (r.value_or ("<null>"), cases[i].expected) << cases[i].mangled;
      else
        EXPECT_FALSE (r.has_value ()) << cases[i].mangled << " gave " << *r;
    }
}

// A v0 back reference to offset POS of the symbol proper.
std::string
backref (size_t pos)
{
  // Offset 0 has a spelling of its own, with no digits; every other offset is written as pos - 1
  // in base 62. So 3 gives "B2_", and 63 gives "B10_".
  if (pos == 0)
    return "B_";
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  // The digit is inserted before the exit test, so v == 0 still yields one digit and offset 1
  // becomes "B0_". Digits come out lowest first, hence the insertion at the front.
  for (size_t v = pos - 1;; v /= 62)
    {
      s.insert (s.begin (), digits[v % 62]);
      if (v < 62)
        break;
    }
  return "B" + s + "_";
}

// Verbose output keeps the legacy hash, prints crate disambiguators in brackets and adds the type
// after a constant.
constexpr unsigned V = DEMANGLE_VERBOSE;
constexpr unsigned NO_LIMIT = DEMANGLE_NO_RECURSE_LIMIT;
}

// A legacy name is a run of length-prefixed components whose last one is "17h" plus 16 lowercase
// hex digits, 17 counting the h. At least one component must come before the hash, and after the
// closing E a suffix such as ".llvm.123" is accepted but a bare "x" is not.
TEST (rust_demangle, legacy)
{
  // Lengths must match the text and have no leading zero: in "3fm5write" the 3 swallows "fm5", so
  // "write" stands where a length is due. Within a component "$..$" escapes and ".." are decoded,
  // and a '_' that only shields a leading '$' is dropped. Unicode escapes need lowercase hex and a
  // printable character, so "$u2A$" and "$u7f$" stay as written.
  static const rust_case cases[] = {
    {"_ZN4core3fmt5write17h0123456789abcdefE", 0, "core::fmt::write"},
    {"_ZN4core3fmt5write17h0123456789abcdefE", V, "core::fmt::write::h0123456789abcdef"},
    {"_ZN4core3fmt5write17h0123456789abcdefE.llvm.123", 0, "core::fmt::write"},
    // Fewer than five distinct hash digits: not a Rust hash.
    {"_ZN4core3fmt5write17h0000000000000001E", 0, nullptr},
    {"_ZN4core3fmt5write17h0123456789ABCDEFE", 0, nullptr},
    {"_ZN4core3fmt5write17g0123456789abcdefE", 0, nullptr},
    {"_ZN17h0123456789abcdefE", 0, nullptr},
    {"_ZN4core3fmt5write17h0123456789abcdefEx", 0, nullptr},
    {"_ZN4core3fm5write17h0123456789abcdefE", 0, nullptr},
    {"_ZN04core17h0123456789abcdefE", 0, nullptr},
    {"_ZN", 0, nullptr},
    {"_ZN4co-e17h0123456789abcdefE", 0, nullptr},
    {"_Z3foov", 0, nullptr},
    {"_ZN4test9$LT$T$GT$17h0123456789abcdefE", 0, "test::<T>"},
    {"_ZN4test7a$u20$b17h0123456789abcdefE", 0, "test::a b"},
    {"_ZN4test4a..b17h0123456789abcdefE", 0, "test::a::b"},
    {"_ZN4test3a.b17h0123456789abcdefE", 0, "test::a.b"},
    {"_ZN4test6_$LT$x17h0123456789abcdefE", 0, "test::<x"},
    {"_ZN4test33$C$$SP$$BP$$RF$$LP$$RP$$u7e$$u5b$17h0123456789abcdefE", 0, "test::,@*&()~["},
    // An escape this decoder does not know leaves the rest as it is.
    {"_ZN4test12a$XY$b$LT$.c17h0123456789abcdefE", 0, "test::a$XY$b$LT$.c"},
    {"_ZN4test6a$u7f$17h0123456789abcdefE", 0, "test::a$u7f$"},
    {"_ZN4test6a$u2A$17h0123456789abcdefE", 0, "test::a$u2A$"},
    {"_ZN4test4a$LT17h0123456789abcdefE", 0, "test::a$LT"},
  };
  check_cases (cases, std::size (cases));
}

// Base-62 numbers in v0 end in '_' and stand for one more than their digits, with a bare '_'
// meaning 0. A disambiguator adds one more, so that 0 can mean absent: "s1234_" is 246206 + 2 =
// 246208, printed as 3c1c0, and "s_" is 1.
TEST (rust_demangle, v0_paths)
{
  // Lowercase namespaces print just the identifier, and nothing at all when it is empty, while
  // uppercase ones print a braced form with the disambiguator after '#'. In the M and X forms the
  // path of the impl block is parsed but only the type and trait are shown. Trailing text is
  // refused unless it is a suffix starting with '.' or a further path.
  static const rust_case cases[] = {
    {"_RNvCs1234_7mycrate3foo", 0, "mycrate::foo"},
    {"_RNvCs1234_7mycrate3foo", V, "mycrate[3c1c0]::foo"},
    {"_RNvC7mycrate3foo", V, "mycrate[0]::foo"},
    {"_RNvC7mycrate3foo.llvm.1", 0, "mycrate::foo"},
    {"_RNvC7mycrate3foo.llvm-1$", 0, "mycrate::foo"},
    {"_RNvC7mycrate3foo$", 0, nullptr},
    {"_RNCNvCs1234_7mycrate3foo0", 0, "mycrate::foo::{closure#0}"},
    {"_RNCNvC7mycrate3foos_4name", 0, "mycrate::foo::{closure:name#1}"},
    {"_RNSNvC7mycrate3foo6vtable", 0, "mycrate::foo::{shim:vtable#0}"},
    {"_RNXNvC7mycrate3foo0", 0, "mycrate::foo::{X#0}"},
    {"_RNvNvC7mycrate3foo0", 0, "mycrate::foo"},
    {"_RN1C7mycrate3foo", 0, nullptr},
    {"_RNvMNvC7mycrate3fooNtC7mycrate3Bar3baz", 0, "<mycrate::Bar>::baz"},
    {"_RNvMs_NvC7mycrate3fooNtC7mycrate3Bar3baz", 0, "<mycrate::Bar>::baz"},
    {"_RNvXNvC7mycrate3fooNtC7mycrate3BarNtC7mycrate5Trait3baz", 0,
     "<mycrate::Bar as mycrate::Trait>::baz"},
    {"_RNvYNtC7mycrate3BarNtC7mycrate5Trait3baz", 0, "<mycrate::Bar as mycrate::Trait>::baz"},
    {"_RINvC7mycrate3fooINtC7mycrate3BarlEE", 0, "mycrate::foo::<mycrate::Bar<i32>>"},
    {"_RINvC7mycrate3fooL_E", 0, "mycrate::foo::<'_>"},
    // An instantiating crate after the path is parsed but not printed.
    {"_RNvC7mycrate3fooC5other", 0, "mycrate::foo"},
    {"_RNvC7mycrate3fooC5other3", 0, nullptr},
    // A back reference to offset 3, the crate root.
    {"_RINvC7mycrate3fooNtB2_3BarE", 0, "mycrate::foo::<mycrate::Bar>"},
    // Identifiers: a '_' after the length separates digits of the text.
    {"_RNvC7mycrate4__123", 0, "mycrate::_123"},
    {"_RNvC7mycrate3_123", 0, "mycrate::123"},
    {"_RNvC7mycrate9foo", 0, nullptr},
    {"_Rnv", 0, nullptr},
    {"_R", 0, nullptr},
    {"_RNvC7mycrate3fooE", 0, nullptr},
    {"_RZ", 0, nullptr},
  };
  check_cases (cases, std::size (cases));
}

// Lifetimes count outwards from the innermost binder, and letters are given in order of
// declaration. "G0_" declares two, so "L1_" is 'a and "L0_" is 'b. "L_" is the erased lifetime,
// which references and dyn types leave out but a generic argument prints as '_.
TEST (rust_demangle, v0_types)
{
  // A one-element tuple keeps its comma, as Rust source needs it. An ABI name has its underscores
  // turned into dashes and may not be Punycode. A dyn type must be closed by a lifetime even if
  // that is the erased one, so the row that lacks it is refused. Associated types join the trait's
  // own generic arguments inside a single pair of angle brackets.
  static const rust_case cases[] = {
    {"_RINvC1c1fabcdfhijlmnopstuvxyzeE", 0,
     "c::f::<i8, bool, char, f64, f32, u8, isize, usize, i32, u32, i128, u128, _, i16, u16, (), ..., i64, u64, !, str>"},
    {"_RINvC1c1fgE", 0, nullptr},
    {"_RINvC1c1fTlEE", 0, "c::f::<(i32,)>"},
    {"_RINvC1c1fTlhEE", 0, "c::f::<(i32, u8)>"},
    {"_RINvC1c1fTEE", 0, "c::f::<()>"},
    {"_RINvC1c1fRlQlPlOlE", 0, "c::f::<&i32, &mut i32, *const i32, *mut i32>"},
    {"_RINvC1c1fRL_lE", 0, "c::f::<&i32>"},
    {"_RINvC1c1fShAlj4_E", 0, "c::f::<[u8], [i32; 4]>"},
    {"_RINvC1c1fFEuE", 0, "c::f::<fn()>"},
    {"_RINvC1c1fFKCEuE", 0, "c::f::<extern \"C\" fn()>"},
    {"_RINvC1c1fFUKCjlEmE", 0, "c::f::<unsafe extern \"C\" fn(usize, i32) -> u32>"},
    {"_RINvC1c1fFK14rust_intrinsicEuE", 0, "c::f::<extern \"rust-intrinsic\" fn()>"},
    {"_RINvC1c1fFKu3tdaEuE", 0, nullptr},
    {"_RINvC1c1fFG_RL0_hEuE", 0, "c::f::<for<'a> fn(&'a u8)>"},
    {"_RINvC1c1fFG0_RL1_hRL0_hEuE", 0, "c::f::<for<'a, 'b> fn(&'a u8, &'b u8)>"},
    // Lifetimes that nothing refers to are still declared.
    {"_RINvC1c1fFG4_EuE", 0, "c::f::<for<'a, 'b, 'c, 'd, 'e, 'f> fn()>"},
    // A lifetime bound by no binder.
    {"_RINvC1c1fRL0_hE", 0, nullptr},
    {"_RINvC1c1fDNtC1c5TraitEL_E", 0, "c::f::<dyn c::Trait>"},
    {"_RINvC1c1fDNtC1c1ANtC1c1BEL_E", 0, "c::f::<dyn c::A + c::B>"},
    {"_RINvC1c1fDG_INtC1c5TraitRL0_hEp4ItemhEL_E", 0,
     "c::f::<dyn for<'a> c::Trait<&'a u8, Item = u8>>"},
    {"_RINvC1c1fDNtC1c5Traitp4Itemhp3OutlEL_E", 0, "c::f::<dyn c::Trait<Item = u8, Out = i32>>"},
    {"_RINvC1c1fDNtC1c5TraitEE", 0, nullptr},
    {"_RINvC1c1fFG_DNtC1c5TraitEL0_EuE", 0, "c::f::<for<'a> fn(dyn c::Trait + 'a)>"},
  };
  check_cases (cases, std::size (cases));
}

// A constant is a type letter, an optional 'n' for minus, and lowercase hex digits closed by '_':
// "ln2a_" is -42. Values that fit 64 bits print in decimal and larger ones in hex, so sixteen f
// digits are decimal but a 1 with sixteen zeros is not. An empty digit string is refused.
TEST (rust_demangle, v0_constants)
{
  // A bool must be exactly "0" or "1", so "01" fails although its value is 1. A char beyond the
  // Unicode range is refused. The placeholder 'p' has no type, hence no suffix even in verbose
  // mode.
  static const rust_case cases[] = {
    {"_RINvC1c1fKc61_E", 0, "c::f::<'a'>"},
    {"_RINvC1c1fKca_E", 0, "c::f::<'\\n'>"},
    {"_RINvC1c1fKc9_Kcd_E", 0, "c::f::<'\\t', '\\r'>"},
    {"_RINvC1c1fKc1f600_E", 0, "c::f::<'\\u{1f600}'>"},
    {"_RINvC1c1fKc20_Kc7e_E", 0, "c::f::<'\\u{20}', '\\u{7e}'>"},
    {"_RINvC1c1fKc110000000_E", 0, nullptr},
    {"_RINvC1c1fKj2a_E", 0, "c::f::<42>"},
    {"_RINvC1c1fKj2a_E", V, "c[0]::f::<42: usize>"},
    {"_RINvC1c1fKln2a_E", 0, "c::f::<-42>"},
    {"_RINvC1c1fKln2a_E", V, "c[0]::f::<-42: i32>"},
    {"_RINvC1c1fKyffffffffffffffff_E", 0, "c::f::<18446744073709551615>"},
    {"_RINvC1c1fKo10000000000000000_E", 0, "c::f::<0x10000000000000000>"},
    {"_RINvC1c1fKj_E", 0, nullptr},
    {"_RINvC1c1fKj2A_E", 0, nullptr},
    {"_RINvC1c1fKb1_Kb0_E", 0, "c::f::<true, false>"},
    {"_RINvC1c1fKb1_E", V, "c[0]::f::<true: bool>"},
    {"_RINvC1c1fKb2_E", 0, nullptr},
    {"_RINvC1c1fKb01_E", 0, nullptr},
    {"_RINvC1c1fKc61_E", V, "c[0]::f::<'a': char>"},
    {"_RINvC1c1fKpE", V, "c[0]::f::<_>"},
    {"_RINvC1c1fKe1_E", 0, nullptr},
    // A constant back reference to "j2a_" at offset 9.
    {"_RINvC1c1fKj2a_KB8_E", V, "c[0]::f::<42: usize, 42: usize>"},
    {"_RINvC1c1fAhj3_E", V, "c[0]::f::<[u8; 3: usize]>"},
  };
  check_cases (cases, std::size (cases));
}

// A 'u' before the length marks an identifier as Punycode, where '_' parts the plain letters from
// the encoded tail. The tail may not be empty or contain uppercase letters. The last row has a
// length of 21 digits, too large for 64 bits, which must end in a refusal and not in a wrapped
// value.
TEST (rust_demangle, v0_punycode)
{
  static const rust_case cases[] = {
    {"_RNvC7mycrateu10mnchen_3ya", 0, "mycrate::m\xc3\xbc" "nchen"},
    {"_RNvC7mycrateu3tda", 0, "mycrate::\xc3\xbc"},
    {"_RNvC7mycrateu10wgv71a119e", 0, "mycrate::\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
    {"_RNvC7mycrateu3TDA", 0, nullptr},
    {"_RNvC7mycrateu4abc_", 0, nullptr},
    {"_RNvC7mycrateu0", 0, nullptr},
    {"_RNvC7mycrateu1z", 0, nullptr},
    {"_RNvC7mycrateu999999999999999999999", 0, nullptr},
  };
  check_cases (cases, std::size (cases));
}

TEST (rust_demangle, callback_receives_pieces)
{
  std::string text;
  int ok = rust_demangle_callback ("_RNvC7mycrate3foo", 0,
                                   [] (const char *s, size_t n, void *o) {
                                     // Pieces arrive with an explicit length and are joined in
                                     // order; o is the pointer given as the last argument, here
                                     // &text.
                                     static_cast<std::string *> (o)->append (s, n);
                                   },
                                   &text);
  EXPECT_EQ (ok, 1);
  EXPECT_EQ (text, "mycrate::foo");
  // Emptied so that the check after the refused call shows that no piece was delivered for it.
  text.clear ();
  EXPECT_EQ (rust_demangle_callback ("_ZN4core17h0000000000000001E", 0,
                                     [] (const char *s, size_t n, void *o) {
                                       static_cast<std::string *> (o)->append (s, n);
                                     },
                                     &text),
             0);
  EXPECT_EQ (text, "");
}

// Each S wraps the type in one more slice, so nested (2) is "_RINvC1c1fSSlE" and prints as
// c::f::<[[i32]]>. The depths 500 and 2000 lie on either side of the default limit without fixing
// its exact value.
TEST (rust_demangle, recursion_limit)
{
  auto nested = [] (int depth) {
    return "_RINvC1c1f" + std::string (depth, 'S') + "lE";
  };
  auto expected = [] (int depth) {
    return "c::f::<" + std::string (depth, '[') + "i32" + std::string (depth, ']') + ">";
  };
  EXPECT_EQ (rust (nested (500)).value_or ("<null>"), expected (500));
  EXPECT_FALSE (rust (nested (2000)).has_value ());
  EXPECT_EQ (rust (nested (2000), NO_LIMIT).value_or ("<null>"), expected (2000));
  // Even without the limit, nesting never runs the stack out.
  EXPECT_FALSE (rust (nested (200000), NO_LIMIT).has_value ());
}

// Back references are checked whatever the options: none may lead back into
// itself, and none may blow a short name up exponentially.
TEST (rust_demangle, back_references_are_capped)
{
  // The clock covers the whole test, since a demangler that expanded the references in full would
  // not finish in any useful time.
  auto start = std::chrono::steady_clock::now ();
  for (unsigned options : {0u, NO_LIMIT, NO_LIMIT | V})
    {
      // Into itself, directly and through the path that contains it.
      EXPECT_FALSE (rust ("_RB_", options).has_value ());
      EXPECT_FALSE (rust ("_RNvB_3foo", options).has_value ());
      // "B7_" means offset 8, which is the S of the very slice whose element this reference is.
      EXPECT_FALSE (rust ("_RINvC1c1fSB7_E", options).has_value ());
      // Forwards.
      EXPECT_FALSE (rust ("_RINvC1c1fBd_lE", options).has_value ());

      // Each tuple holds the previous one twice: 2^64 elements to print.
      std::string sym = "_RINvC1c1f";
      // Back references count from the character after "_R", so the offset of what is appended
      // next is the current size less 2. Here the first tuple starts at 10 - 2 = 8.
      size_t previous = sym.size () - 2;
      sym += "TllE";
      for (int i = 0; i < 64; i++)
        {
          // Taken before the append, while the end of sym is still where the new tuple begins;
          // afterwards it becomes the target for the next round.
          size_t here = sym.size () - 2;
          sym += "T" + backref (previous) + backref (previous) + "E";
          previous = here;
        }
      sym += "E";
      EXPECT_FALSE (rust (sym, options).has_value ());
      // A binder that claims more lifetimes than can ever be printed.
      EXPECT_FALSE (rust ("_RINvC1c1fFGzzzzzzzzz_EuE", options).has_value ());
      // A binder within the budget but beyond what the rest of the name can
      // refer to: refused before printing its lifetimes.
      EXPECT_FALSE (rust ("_RINvC1c1fFGOor_DNt.0c5Trai", options).has_value ());
      // "G1A_" declares 62 + 36 + 2 = 100 lifetimes and nothing after it uses one. The six unused
      // ones of "G4_" in v0_types are still printed, so small surpluses must stay accepted.
      EXPECT_FALSE (rust ("_RINvC1c1fFG1A_EuE", options).has_value ());
    }

  // The same construction with only two levels must succeed: repeated references are legal as long
  // as the output stays small. The tuples start at offsets 8, 12 and 20 and print 2, 4 and 8
  // integers.
  std::string sym = "_RINvC1c1f";
  size_t previous = sym.size () - 2;
  sym += "TllE";
  size_t here = sym.size () - 2;
  sym += "T" + backref (previous) + backref (previous) + "E";
  sym += "T" + backref (here) + backref (here) + "E";
  sym += "E";
  EXPECT_EQ (rust (sym, NO_LIMIT).value_or ("<null>"),
             "c::f::<(i32, i32), ((i32, i32), (i32, i32)), "
             "(((i32, i32), (i32, i32)), ((i32, i32), (i32, i32)))>");
  EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (5));
}

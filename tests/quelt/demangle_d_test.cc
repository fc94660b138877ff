/*
 * Runs the D symbol demangler on mangled names and compares the text it returns, or checks that it
 * refuses the name. Most cases sit in tables of name and expected text that go through one
 * checking loop, which calls a small wrapper that owns and frees the C string. Names that are too
 * long or repetitive to write out are built in loops, with back references computed from offsets
 * in the growing string. Those tests also put a bound on the running time, because a name of a few
 * hundred characters can stand for an enormous output.
 */
#include "demangle.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
// Keeps a refused name (nullopt) apart from an empty result, and frees the C string once it is
// copied.
std::optional<std::string>
d (const std::string &mangled)
{
  char *r = dsym_demangle (mangled.c_str (), 0);
  if (!r)
    return std::nullopt;
  std::string s (r);
  free (r);
  return s;
}

struct d_case
{
  const char *mangled;
  const char *expected;   // null: not accepted
};

// Goes through the whole table even after a mismatch, naming the symbol at fault. The refusal
// branch may dereference r in its message because the message is only built when the check fails,
// that is, when r holds a value.
void
check_cases (const d_case *cases, size_t n)
{
  for (size_t i = 0; i < n; i++)
    {
      std::optional<std::string> r = d (cases[i].mangled);
      if (cases[i].expected)
        EXPECT_EQ (r.value_or ("<null>"), cases[i].expected) << cases[i].mangled;
      else
        EXPECT_FALSE (r.has_value ()) << cases[i].mangled << " gave " << *r;
    }
}

// The base-26 back-reference number for DISTANCE.
std::string
backref (size_t distance)
{
  // The last digit is lower case and marks the end of the number; higher digits are upper case and
  // go in front. Distance 6 gives "Qg", and 30 = 1 * 26 + 4 gives "QBe".
  std::string digits (1, (char) ('a' + distance % 26));
  for (distance /= 26; distance; distance /= 26)
    digits.insert (digits.begin (), (char) ('A' + distance % 26));
  return "Q" + digits;
}
}

TEST (dsym_demangle, symbols)
{
  // A symbol is a chain of length-prefixed names followed by its type. The type must be there, but
  // a variable's type and a function's return type are not printed. A back reference counts from
  // its own Q: in "_D4test3fooQjZ" the Q is at offset 11 and j is 9, which leads to offset 2,
  // "4test".
  static const d_case cases[] = {
    {"_Dmain", "D main"},
    {"_D4test3fooFiZv", "test.foo(int)"},
    {"_D4test1xi", "test.x"},
    // The parameter list is withdrawn and "FiZ" is no complete type.
    {"_D4test3fooFiZ", nullptr},
    {"_D4test3Foo7__ClassZ", "ClassInfo for test.Foo"},
    {"_D4test3Foo6__initZ", "initializer for test.Foo"},
    {"_D4test3Foo6__vtblZ", "vtable for test.Foo"},
    {"_D4test3Foo11__InterfaceZ", "Interface for test.Foo"},
    {"_D4test12__ModuleInfoZ", "ModuleInfo for test"},
    {"_D4test3Foo6__ctorMFZC4test3Foo", "test.Foo.this()"},
    {"_D4test3Foo6__dtorMFZv", "test.Foo.~this()"},
    {"_D4test3Foo10__postblitMFZv", "test.Foo.this(this)"},
    {"_D4test3Foo3barMxFZi", "test.Foo.bar() const"},
    {"_D4test3Foo3barMONgFZi", "test.Foo.bar() shared inout"},
    {"_D4test3fooUNbNiZv", "test.foo()"},
    {"_D4test3fooQjZ", "test.foo.test"},
    {"_D4test003fooFZv", "test.foo()"},
    {"_D4test7__S12343fooFZv", "test.foo()"},
    {"_D4test10__T3fooTiZ1xi", "test.foo!(int).x"},
    {"_D4test12__T3fooVii5Z1xi", "test.foo!(5).x"},
    {"_D4test__T3fooTiTaZ1xi", "test.foo!(int, char).x"},
    {"_D4test13__T3fooVwi65Z1xi", "test.foo!('\\U00000041').x"},
    {"_D4test13__T3fooVai10Z1xi", "test.foo!('\\x0a').x"},
    {"_D4test21__T3fooVAyaa3_616263Z1xi", "test.foo!(\"abc\").x"},
    // Not starting with _D, or text left over.
    {"_Z3foov", nullptr},
    {"D4test1xi", nullptr},
    {"_D4test1xix", nullptr},
    {"_D", nullptr},
    {"_D0i", nullptr},
    {"_D4tes", nullptr},
    {"_D4test10__T3fooTiZ", nullptr},
  };
  check_cases (cases, std::size (cases));
}

TEST (dsym_demangle, parameters_and_types)
{
  // Text order differs from code order: a function type's return type comes last in the name but
  // first in the text, and an associative array's key comes before its value type but is printed
  // after it. Y adds a separate "...", while X attaches it to the last parameter.
  static const d_case cases[] = {
    {"_D4test3fooFAyaKiJPvLxiZv",
     "test.foo(immutable(char)[], ref int, out void*, lazy const(int))"},
    {"_D4test3fooFMNkIKiIiZv", "test.foo(scope return in ref int, in int)"},
    {"_D4test3fooFiYv", "test.foo(int, ...)"},
    {"_D4test3fooFYv", "test.foo(...)"},
    {"_D4test3fooFAiXv", "test.foo(int[]...)"},
    {"_D4test3fooFPFiZvZv", "test.foo(void(int) function)"},
    {"_D4test3fooFPFNaNbZvZv", "test.foo(void() pure nothrow function)"},
    {"_D4test3fooFPUiZvZv", "test.foo(extern(C) void(int) function)"},
    {"_D4test3fooFDFiZvZv", "test.foo(void(int) delegate)"},
    {"_D4test3fooFDxFZvZv", "test.foo(void() delegate const)"},
    {"_D4test3fooFHiAyaZv", "test.foo(immutable(char)[][int])"},
    {"_D4test3fooFG16iZv", "test.foo(int[16])"},
    {"_D4test3fooFB2iaZv", "test.foo(Tuple!(int, char))"},
    {"_D4test3fooFNhfNgiOixiyiZv",
     "test.foo(__vector(float), inout(int), shared(int), const(int), immutable(int))"},
    {"_D4test3fooFNnziZv", "test.foo(typeof(*null), cent)"},
    {"_D4test3fooFzkZv", "test.foo(ucent)"},
    {"_D4test3fooFabcdefghijklmnZv",
     "test.foo(char, bool, creal, double, real, float, byte, ubyte, int, ireal, uint, long, ulong, typeof(null))"},
    {"_D4test3fooFopqrstuvwZv",
     "test.foo(ifloat, idouble, cfloat, cdouble, short, ushort, wchar, void, dchar)"},
    {"_D4test3fooFC4test3BarS4test3BazZv", "test.foo(test.Bar, test.Baz)"},
    // A type back reference: 'c' reaches back to "Ai".
    {"_D4test3fooFAiQcZv", "test.foo(int[], int[])"},
    // A back reference that would expand itself, and one of distance 0.
    {"_D4test3fooFAQbZv", nullptr},
    {"_D4test3fooFQaZv", nullptr},
    {"_D4test3fooFNxZv", nullptr},
    {"_D4test3fooFzqZv", nullptr},
    {"_D4test3fooFNziZv", nullptr},
  };
  check_cases (cases, std::size (cases));
}

TEST (dsym_demangle, template_values)
{
  static const d_case cases[] = {
    {"_D4test__T3fooVb1Z1xi", "test.foo!(true).x"},
    {"_D4test__T3fooVbi0Z1xi", "test.foo!(false).x"},
    {"_D4test__T3fooViN5Z1xi", "test.foo!(-5).x"},
    {"_D4test__T3fooVhi5Vki6Vti7Vli8Vmi9Z1xi", "test.foo!(5u, 6u, 7u, 8L, 9uL).x"},
    {"_D4test__T3fooVmi18446744073709551615Z1xi", "test.foo!(18446744073709551615uL).x"},
    {"_D4test__T3fooVai65Vai200Vui65Z1xi", "test.foo!('A', '\\xc8', '\\u0041').x"},
    {"_D4test__T3fooVPvnZ1xi", "test.foo!(null).x"},
    {"_D4test__T3fooVdeA8PN3Z1xi", "test.foo!(0xA.8p-3).x"},
    {"_D4test__T3fooVdeN8P3Z1xi", "test.foo!(-0x8.p3).x"},
    {"_D4test__T3fooVdeNANVdeINFVdeNINFZ1xi", "test.foo!(NaN, Inf, -Inf).x"},
    {"_D4test__T3fooVrc8P0c4P1Z1xi", "test.foo!(0x8.p0+0x4.p1i).x"},
    {"_D4test__T3fooVAiA2i1i2Z1xi", "test.foo!([1, 2]).x"},
    {"_D4test__T3fooVHiiA2i1i2i3i4Z1xi", "test.foo!([1:2, 3:4]).x"},
    {"_D4test__T3fooVS4test3BarS2i1nZ1xi", "test.foo!(test.Bar(1, null)).x"},
    {"_D4test__T3fooVAyaa6_0a2209415cffZ1xi", "test.foo!(\"\\n\"\\tA\\\\xff\").x"},
    {"_D4test__T3fooVAyaa1_FFZ1xi", "test.foo!(\"\\xFF\").x"},
    {"_D4test__T3fooVAyaa4_0b0c0d01Z1xi", "test.foo!(\"\\v\\f\\r\\x01\").x"},
    {"_D4test__T3fooVAyuw2_6869VAyud1_41Z1xi", "test.foo!(\"hi\"w, \"A\"d).x"},
    {"_D4test__T3fooVAyaa2_6gZ1xi", nullptr},
    {"_D4test__T3fooVAyaa3_6162Z1xi", nullptr},
    {"_D4test__T3fooX3abcZ1xi", "test.foo!(abc).x"},
    {"_D4test__T3fooVPFZvf_D4test3bariZ1xi", "test.foo!(test.bar).x"},
    {"_D4test__T3fooHTiZ1xi", "test.foo!(int).x"},
    {"_D4test__T3fooVizZ1xi", nullptr},
    {"_D4test__T3fooKiZ1xi", nullptr},
  };
  check_cases (cases, std::size (cases));
}

TEST (dsym_demangle, template_symbol_arguments)
{
  static const d_case cases[] = {
    {"_D4test__T3fooS_D4test1xiZ1yi", "test.foo!(test.x).y"},
    {"_D4test21__T3fooS10_D4test1xiZ1yi", "test.foo!(test.x).y"},
    {"_D4test__T3fooSQnZ1yi", "test.foo!(test).y"},
  };
  check_cases (cases, std::size (cases));

  // Length 7 written before "4test1x": the digits read as 74, so the split
  // between them has to be found. The number asks for 74 characters after it.
  std::string tail (70, 'a');
  // After "74" there are still 80 characters, so a length of 74 fits in the name and cannot be
  // ruled out by size. Only 7, followed by the seven characters "4test1x", leads to a full parse.
  EXPECT_EQ (d ("_D4test__T3fooS74test1xZ70" + tail + "i").value_or ("<null>"),
             "test.foo!(test.x)." + tail);
  // Here only 10 characters follow the digits, fewer than 74, and the name is refused.
  EXPECT_FALSE (d ("_D4test__T3fooS74test1xZ1ai").has_value ());
}

// Names cut short inside a special name: each is read from a block of
// exactly its length, so that a read past the terminator is caught.
TEST (dsym_demangle, truncated_hostile_names_stop_at_their_end)
{
  static const d_case cases[] = {
    {"_D4tFoo10__postblitM", nullptr},
    {"_D4tFoo10__postblitMF", nullptr},
    {"_D4tFoo10__postblitMFZv", "tFoo.this(this)"},
  };
  for (const d_case &c : cases)
    {
      // The block has room for the name and its terminator and nothing more. A std::string may
      // have spare capacity, which could hide a read past the end from a memory checker.
      size_t n = strlen (c.mangled) + 1;
      std::unique_ptr<char[]> exact (new char[n]);
      memcpy (exact.get (), c.mangled, n);
      char *r = dsym_demangle (exact.get (), 0);
      if (c.expected)
        EXPECT_STREQ (r, c.expected) << c.mangled;
      else
        EXPECT_EQ (r, nullptr) << c.mangled << " gave " << r;
      free (r);
    }
}

// Hostile names: deep nesting and exponential back references end quickly.
TEST (dsym_demangle, bounded_on_hostile_names)
{
  auto start = std::chrono::steady_clock::now ();
  EXPECT_FALSE (d ("_D4test1x" + std::string (10000, 'A') + "i").has_value ());
  EXPECT_FALSE (d ("_D4test1x" + std::string (10000, 'P') + "i").has_value ());
  EXPECT_FALSE (d ("_D4test3fooF" + std::string (10000, 'x') + "iZv").has_value ());
  std::string values = "_D4test__T3fooVAi";
  for (int i = 0; i < 10000; i++)
    values += "A1";
  EXPECT_FALSE (d (values + "i1Z1xi").has_value ());
  std::string templates = "_D4test";
  for (int i = 0; i < 5000; i++)
    templates += "__T";
  templates += "3foo";
  for (int i = 0; i < 5000; i++)
    templates += "TiZ";
  EXPECT_FALSE (d (templates + "1xi").has_value ());
  // Opens DEPTH delegate types with "DF" and closes each with "Zv"; the last "Zv" ends the outer
  // function.
  auto delegates = [] (int depth) {
    std::string s = "_D4test3fooF";
    for (int i = 0; i < depth; i++)
      s += "DF";
    for (int i = 0; i < depth; i++)
      s += "Zv";
    return s + "Zv";
  };
  EXPECT_FALSE (d (delegates (10000)).has_value ());
  EXPECT_EQ (d (delegates (2)).value_or ("<null>"), "test.foo(void(void() delegate) delegate)");

  // Moderate nesting still demangles.
  EXPECT_EQ (d ("_D4test3fooF" + std::string (100, 'A') + "iZv").value_or ("<null>"),
             "test.foo(int" + [] { std::string s; for (int i = 0; i < 100; i++) s += "[]"; return s; } () + ")");

  // Each parameter is a pair of the previous one through two back
  // references: short to write, 2^60 ints to print.
  std::string sym = "_D4test3fooF";
  size_t previous = sym.size ();
  sym += "B2ii";
  for (int i = 0; i < 60; i++)
    {
      // The start is noted before anything is added, and previous moves on only after both
      // references are written. Each distance runs from its own Q, so the second is larger: in the
      // first round the Qs are at offsets 18 and 20 and the pair at 12, giving "Qg" and "Qi".
      size_t here = sym.size ();
      sym += "B2";
      sym += backref (sym.size () - previous);
      sym += backref (sym.size () - previous);
      previous = here;
    }
  sym += "Zv";
  EXPECT_FALSE (d (sym).has_value ());

  // Three levels of the same scheme are fine.
  std::string small = "_D4test3fooF";
  previous = small.size ();
  small += "B2ii";
  // Two rounds give parameters of 2, 4 and 8 ints.
  for (int i = 0; i < 2; i++)
    {
      size_t here = small.size ();
      small += "B2";
      small += backref (small.size () - previous);
      small += backref (small.size () - previous);
      previous = here;
    }
  small += "Zv";
  EXPECT_EQ (d (small).value_or ("<null>"),
             "test.foo(Tuple!(int, int), Tuple!(Tuple!(int, int), Tuple!(int, int)), "
             "Tuple!(Tuple!(Tuple!(int, int), Tuple!(int, int)), Tuple!(Tuple!(int, int), "
             "Tuple!(int, int))))");

  EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::seconds (5));
}

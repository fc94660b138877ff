#include "demangle.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
std::optional<std::string>
dm (const char *mangled, unsigned options)
{
  char *r = demangle_symbol (mangled, options);
  if (!r)
    return std::nullopt;
  std::string s (r);
  free (r);
  return s;
}

// Sets the current style for one test and puts "auto" back afterwards.
struct with_style
{
  explicit with_style (const char *name)
  {
    demangle_style code = demangle_style_by_name (name);
    EXPECT_NE (code, DEMANGLE_STYLE_UNKNOWN) << name;
    demangle_style_set (code);
  }
  ~with_style () { demangle_style_set (DEMANGLE_STYLE_AUTO); }
};

const char *const legacy_rust = "_ZN4core3fmt5write17h0123456789abcdefE";
const char *const v0_rust = "_RNvCs1234_7mycrate3foo";
const char *const d_name = "_D4test3fooFiZv";
const char *const cxx_name = "_Z1fv";
constexpr unsigned P = DEMANGLE_PARAMS;

struct entry_case
{
  const char *style;      // the current style
  const char *mangled;
  unsigned options;
  const char *expected;   // null: not demangled
};
}

TEST (demangle_symbol, style_selects_decoders)
{
  static const entry_case cases[] = {
    // "auto" tries Rust, then C++, then D; never Ada or Java.
    {"auto", legacy_rust, P, "core::fmt::write"},
    {"auto", v0_rust, P, "mycrate::foo"},
    {"auto", cxx_name, P, "f()"},
    {"auto", cxx_name, 0, "f"},
    {"auto", d_name, P, "test.foo(int)"},
    {"auto", "pkg__child", P, nullptr},
    {"auto", "main", P, nullptr},
    // A hash of fewer than five distinct digits is no Rust hash: C++ takes it.
    {"auto", "_ZN4core3fmt5write17h0000000000000001E", P, "core::fmt::write::h0000000000000001"},
    // Each named style runs its own decoder only.
    {"rust", legacy_rust, P, "core::fmt::write"},
    {"rust", cxx_name, P, nullptr},
    {"rust", d_name, P, nullptr},
    {"veltra-v3", cxx_name, P, "f()"},
    {"veltra-v3", v0_rust, P, nullptr},
    {"veltra-v3", d_name, P, nullptr},
    {"veltra-v3", legacy_rust, P, "core::fmt::write::h0123456789abcdef"},
    {"dlang", d_name, P, "test.foo(int)"},
    {"dlang", cxx_name, P, nullptr},
    {"dlang", legacy_rust, P, nullptr},
    {"felsa", "pkg__child", P, "pkg.child"},
    {"felsa", "Main", P, "<Main>"},
    {"felsa", cxx_name, P, "<_Z1fv>"},
    // The Java variant rejects what is not a C++ name and nothing follows it.
    {"java", "pkg__child", P, nullptr},
    {"java", d_name, P, nullptr},
    // Options that name a style override the current one.
    {"rust", d_name, DEMANGLE_STYLE_D, "test.foo(int)"},
    {"dlang", cxx_name, P | DEMANGLE_STYLE_ITANIUM, "f()"},
    {"none", d_name, DEMANGLE_STYLE_D, d_name},
    {"auto", "pkg__child", DEMANGLE_STYLE_ADA, "pkg.child"},
    {"auto", legacy_rust, DEMANGLE_STYLE_D, nullptr},
    // Other options reach the decoders.
    {"auto", legacy_rust, DEMANGLE_VERBOSE, "core::fmt::write::h0123456789abcdef"},
    {"rust", v0_rust, DEMANGLE_VERBOSE, "mycrate[3c1c0]::foo"},
  };
  for (const entry_case &c : cases)
    {
      with_style style (c.style);
      std::optional<std::string> r = dm (c.mangled, c.options);
      if (c.expected)
        EXPECT_EQ (r.value_or ("<null>"), c.expected) << c.style << " " << c.mangled;
      else
        EXPECT_FALSE (r.has_value ()) << c.style << " " << c.mangled << " gave " << *r;
    }
}

TEST (demangle_symbol, style_none_copies)
{
  with_style style ("none");
  for (const char *name : {cxx_name, legacy_rust, "plain", "", "pkg__child"})
    {
      char *r = demangle_symbol (name, P | DEMANGLE_VERBOSE);
      ASSERT_NE (r, nullptr);
      EXPECT_STREQ (r, name);
      EXPECT_NE (r, name);
      free (r);
    }
}

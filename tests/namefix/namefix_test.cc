// namefix end to end: names on the command line and words of standard
// input, its options and messages, and agreement with llvm-cxxfilt on the
// C++ names of the host's standard library and of clang-built objects
// (fixtures/make-fixtures.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace
{
const std::string fixtures = FIXTURE_DIR;

run_result
namefix (const std::vector<std::string> &args, const std::string &input = "")
{
  run_options options;
  options.input = input;
  return run_program ("namefix", args, options);
}

std::vector<std::string>
lines_of (const std::string &text)
{
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find ('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back (text.substr (at, end - at));
  return lines;
}

void
replace_all (std::string &text, const std::string &from, const std::string &to)
{
  for (size_t at = 0; (at = text.find (from, at)) != std::string::npos; at += to.size ())
    text.replace (at, from.size (), to);
}

// The two demanglers spell a few things differently: a space between an
// operator<< or >> and its template arguments, and std::nullptr_t.
std::string
llvm_spelling (std::string name)
{
  replace_all (name, "operator<< <", "operator<<<");
  replace_all (name, "operator>> <", "operator>><");
  replace_all (name, "decltype(nullptr)", "std::nullptr_t");
  return name;
}

TEST (NamefixAgreesWithLlvmCxxfilt, StandardLibraryAndObjectNames)
{
  std::vector<std::string> names = lines_of (read_file (fixtures + "/cxx-names.txt"));
  std::vector<std::string> expected = lines_of (read_file (fixtures + "/cxx-names.llvm"));
  ASSERT_EQ (names.size (), expected.size ());
  // -i: the standard abbreviations (std::string), as llvm-cxxfilt prints.
  // The names go on the command line: a pipe would fill up both ways.
  std::vector<std::string> args = { "-i" };
  args.insert (args.end (), names.begin (), names.end ());
  run_result r = namefix (args);
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> got = lines_of (r.out);
  ASSERT_EQ (got.size (), names.size ());
  size_t compared = 0;
  for (size_t i = 0; i < names.size (); i++)
    {
      // Left out: transactional-memory clones, which llvm-cxxfilt does not
      // decode, and constructors and destructors of ABI-tagged classes,
      // which it prints without their names.
      if (names[i].starts_with ("_ZGTt") || expected[i].find ("]::(") != std::string::npos
          || expected[i].find ("]::~(") != std::string::npos)
        continue;
      EXPECT_EQ (llvm_spelling (got[i]), expected[i]) << names[i];
      compared++;
    }
  EXPECT_GT (compared, 5000u);
}

TEST (NamefixNames, Arguments)
{
  struct
  {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
    { { "_Z3addii" }, "add(int, int)\n" },
    { { "-p", "_Z3addii" }, "add\n" },
    { { "not_mangled", "_Z3fooi" }, "not_mangled\nfoo(int)\n" },
    { { ".._Z3fooi" }, ".._Z3fooi\n" },
    { { "._Z3fooi" }, ".foo(int)\n" },
    { { "$_Z3fooi" }, "foo(int)\n" },
    { { "-_", "__Z3fooi" }, "foo(int)\n" },
    { { "-_", "-n", "__Z3fooi" }, "__Z3fooi\n" },
    { { "i" }, "i\n" },
    { { "-t", "i" }, "int\n" },
    { { "_ZNSs4sizeEv" }, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::size()\n" },
    { { "-i", "_ZNSs4sizeEv" }, "std::string::size()\n" },
    { { "-s", "none", "_Z3fooi" }, "_Z3fooi\n" },
    { { "-s", "dlang", "_D3foo3barFZv" }, "foo.bar()\n" },
  };
  for (const auto &c : cases)
    {
      run_result r = namefix (c.args);
      EXPECT_EQ (r.status, 0) << c.args.back ();
      EXPECT_EQ (r.out, c.out) << c.args.back ();
    }
}

TEST (NamefixNames, StandardInputKeepsTheText)
{
  run_result r = namefix ({}, "x = _Z3fooi + bar;\n\t(_ZN1a1bEv)\n_Z3fooi");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "x = foo(int) + bar;\n\t(a::b())\nfoo(int)");
  // A word with a NUL byte cannot be a name: it passes unchanged.
  r = namefix ({}, std::string ("_Z3f\0oi _Z1fv\n", 14));
  EXPECT_EQ (r.out, std::string ("_Z3f\0oi f()\n", 12));
  // A word is cut at 32766 characters and the next character copied as is.
  std::string long_word (32766, 'a');
  r = namefix ({}, long_word + "_Z1fv\n");
  EXPECT_EQ (r.out, long_word + "_Z1fv\n");
}

TEST (NamefixNames, MessagesAndStatus)
{
  run_result r = namefix ({ "-s", "klingon", "x" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find (": unknown demangling style `klingon'\n"), std::string::npos) << r.err;

  r = namefix ({ "-s", "none" }, "_Z3fooi\n");
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("Internal error: no symbol alphabet for current style"), std::string::npos) << r.err;

  r = namefix ({ "-h" });
  EXPECT_EQ (r.status, 0);
  EXPECT_NE (r.out.find ("  [-s|--format {none,auto,veltra-v3,java,felsa,dlang,rust}]\n"), std::string::npos)
    << r.out;
  EXPECT_NE (r.out.find ("Report bugs to "), std::string::npos);

  r = namefix ({ "-Q" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");
  EXPECT_NE (r.err.find ("Usage: "), std::string::npos);
  EXPECT_EQ (r.err.find ("Report bugs to "), std::string::npos);
}
}

// vistra -t and -T on tables big enough to be formatted in pieces on several
// threads: the listing must be the one a single thread prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "elf-headers.h"
#include "installed.h"
#include "run.h"

namespace
{
// Enough symbols for a listing of many pieces, more than the buffers it is
// formatted in on any number of processors: each buffer is written out and
// used again, and pieces finish out of order.
constexpr unsigned symbol_count = 150000;

// A byte put into the name of symbol I, at a place that moves along the
// name from one such symbol to the next, and how vistra shows it in the
// default mode and with -Ue; none for most symbols.
struct odd_name
{
  std::string raw;
  std::string shown;
  std::string escaped;
};

odd_name
name_of (unsigned i)
{
  std::string base = "sym_" + std::to_string (i);
  // A stretch of longer names, whose lines do not fit the room a piece of
  // usual lines is given.
  if (i >= symbol_count / 5 && i < symbol_count / 5 + 8192)
    base += "_" + std::string (40, 'x');
  std::string insert, shown, escaped;
  if (i % 37 == 0)
    {
      // A control byte (not a line end, which would end the directive).
      unsigned char c = 1 + (i / 37) % 31;
      if (c == '\n' || c == '\r')
        c = 0x1f;
      insert = std::string (1, static_cast<char> (c));
      shown = escaped = std::string ("^") + static_cast<char> (c + 0x40);
    }
  else if (i % 41 == 0)
    {
      insert = "\x7f";
      shown = escaped = "^\xbf";
    }
  else if (i % 43 == 0)
    {
      bool two = (i / 43) % 2 == 0;
      insert = two ? "\xc3\xa9" : "\xe2\x82\xac";
      shown = insert;
      escaped = two ? "\\u00e9" : "\\u20ac";
    }
  else
    return {base, base, base};
  size_t at = (i / 37 + i / 41 + i / 43) % (base.size () + 1);
  return {base.substr (0, at) + insert + base.substr (at), base.substr (0, at) + shown + base.substr (at),
          base.substr (0, at) + escaped + base.substr (at)};
}

// Assembly for the symbols: functions in .text, objects in .data; local,
// global or weak; default, hidden or protected; every thousandth global also
// under a version that is not its default.
std::string
big_source ()
{
  std::string source;
  source.reserve (symbol_count * 96);
  for (unsigned i = 0; i < symbol_count; i++)
    {
      if (i == 0 || i == symbol_count / 2)
        source += i == 0 ? ".text\n" : ".data\n";
      std::string raw = name_of (i).raw;
      std::string name = "\"" + raw + "\"";
      const char *binding = i % 9 == 0 ? ".weak " : i % 4 != 0 ? ".globl " : nullptr;
      const char *visibility = i % 11 == 0 ? ".hidden " : i % 13 == 0 ? ".protected " : nullptr;
      for (const char *directive : {binding, visibility})
        if (directive != nullptr)
          source.append (directive).append (name).append ("\n");
      source.append (".type ").append (name).append (i < symbol_count / 2 ? ",@function\n" : ",@object\n");
      if (i % 1000 == 1)
        source.append (".symver ").append (name).append (",\"").append (raw).append ("_old@V1\"\n");
      source.append (name).append (":\n .long ").append (std::to_string (i)).append ("\n.size ").append (name).append (
          ",4\n");
    }
  return source;
}

// The first line where two listings differ, for a message that fits.
std::string
first_difference (const std::string &a, const std::string &b)
{
  std::istringstream in_a (a), in_b (b);
  std::string line_a, line_b;
  for (unsigned line = 1;; line++)
    {
      bool more_a = static_cast<bool> (std::getline (in_a, line_a));
      bool more_b = static_cast<bool> (std::getline (in_b, line_b));
      if (!more_a && !more_b)
        return "";
      if (more_a != more_b || line_a != line_b)
        return "line " + std::to_string (line) + ":\n  " + (more_a ? line_a : "(end)") + "\n  "
               + (more_b ? line_b : "(end)");
    }
}

// The names of a symbol listing (the last field of each line) that hold a
// byte outside printable ASCII or a '^' or '\\' of an escape.
std::unordered_set<std::string>
odd_names_listed (const std::string &listing)
{
  std::unordered_set<std::string> names;
  std::istringstream in (listing);
  for (std::string line; std::getline (in, line);)
    {
      std::string name = line.substr (line.rfind (' ') + 1);
      if (name.find_first_of ("^\\<{") != std::string::npos
          || std::any_of (name.begin (), name.end (), [] (char c) { return static_cast<unsigned char> (c) >= 0x7f; }))
        names.insert (name);
    }
  return names;
}

// The big object and a shared library linked from it, made once for the
// tests here.
class VistraBigSymbolTable : public ::testing::Test
{
protected:
  static void
  SetUpTestSuite ()
  {
    if (!have_llvm_tool ("llvm-mc") || !have_llvm_tool ("ld.lld"))
      return;
    dir = new scratch_dir;
    write_file (dir->file ("big.s"), big_source ());
    run_result made = run_program (llvm_tool ("llvm-mc"), {"-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                                      dir->file ("big.s"), "-o", dir->file ("big.o")});
    if (made.status != 0)
      {
        problem = made.err;
        return;
      }
    write_file (dir->file ("big.map"), "V1 { global: sym_1*; };\nV2 { global: *; };\n");
    made = run_program (llvm_tool ("ld.lld"), {"-shared", "--version-script=" + dir->file ("big.map"),
                                          dir->file ("big.o"), "-o", dir->file ("big.so")});
    if (made.status != 0)
      problem = made.err;
  }

  static void
  TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }

  void
  SetUp () override
  {
    ASSERT_TRUE (installed ({llvm_tool ("llvm-mc"), llvm_tool ("ld.lld")}));
    ASSERT_NE (dir, nullptr);
    ASSERT_EQ (problem, "");
  }

  static scratch_dir *dir;
  static std::string problem;
};

scratch_dir *VistraBigSymbolTable::dir = nullptr;
std::string VistraBigSymbolTable::problem;

TEST_F (VistraBigSymbolTable, PiecesListAsOneThreadDoes)
{

  // -C keeps a listing on one thread; none of these names demangles.
  // A second file in the same run lists after the first was closed, from
  // buffers made ready again while its symbols were read.
  struct listing
  {
    const char *file;
    std::vector<std::string> options;
    const char *second = nullptr;
  };
  const listing listings[] = {
    {"big.o", {"-t"}},
    {"big.o", {"-t", "-Ue"}},
    {"big.so", {"-T"}},
    {"big.so", {"-t", "-T", "-Ui"}},
    {"big.so", {"-t"}, "big.o"},
  };
  std::vector<std::string> outputs;
  for (const listing &l : listings)
    {
      std::vector<std::string> args = l.options;
      args.push_back (dir->file (l.file));
      if (l.second != nullptr)
        args.push_back (dir->file (l.second));
      run_result pieces = run_program ("vistra", args);
      args.insert (args.begin (), "-C");
      run_result single = run_program ("vistra", args);
      std::string what = std::string (l.file) + " " + l.options[0] + " " + l.options.back ();
      EXPECT_EQ (pieces.status, 0) << what << pieces.err;
      EXPECT_EQ (single.status, 0) << what << single.err;
      EXPECT_EQ (pieces.err, "") << what;
      // Enough lines that the table is cut into pieces.
      EXPECT_GT (size_t (std::count (pieces.out.begin (), pieces.out.end (), '\n')), symbol_count / 2) << what;
      EXPECT_TRUE (pieces.out == single.out) << what << ": " << first_difference (pieces.out, single.out);
      outputs.push_back (pieces.out);
    }

  // The names with odd bytes are shown escaped wherever the pieces cut.
  std::unordered_set<std::string> plain = odd_names_listed (outputs[0]);
  std::unordered_set<std::string> escaped = odd_names_listed (outputs[1]);
  for (unsigned i = 0; i < symbol_count; i++)
    if (odd_name name = name_of (i); name.raw != name.shown || name.shown != name.escaped)
      {
        EXPECT_EQ (plain.count (name.shown), 1u) << i;
        EXPECT_EQ (escaped.count (name.escaped), 1u) << i;
      }
}

// Big-endian fields of the object, for damaging it.
void
put_be (std::string &bytes, size_t at, unsigned size, uint64_t value)
{
  for (unsigned i = size; i-- > 0; value >>= 8)
    bytes.at (at + i) = static_cast<char> (value & 0xff);
}

// A damaged table gives the messages, listing and status that reading every
// symbol before the listing gives (as -C, which lists on one thread, does),
// the messages ahead of the listing: symbols made only as their lines are
// printed must not show what that read refuses, nor report late.
TEST_F (VistraBigSymbolTable, DamagedTablesListAsTheFullReadDoes)
{
  const std::string object = read_file (dir->file ("big.o"));
  // The symbol table and its string table, from the section headers.
  elf_headers headers = read_elf_headers (dir->file ("big.o"));
  uint64_t symbols = 0, symbols_size = 0, strings = 0, strings_size = 0;
  for (const elf_section_header &h : headers.sections)
    {
      if (h.type != SHT_SYMTAB || h.link >= headers.sections.size ())
        continue;
      symbols = h.offset;
      symbols_size = h.size;
      strings = headers.sections[h.link].offset;
      strings_size = headers.sections[h.link].size;
    }
  ASSERT_NE (symbols_size, 0u);
  // Symbol 100,000: its name and section index fields.
  size_t name = symbols + 100000 * 24, section_index = name + 6;

  struct damage
  {
    const char *what;
    std::function<void (std::string &)> apply;
    bool reported;
  };
  const damage damages[] = {
    {"a name past the string table", [&] (std::string &b) { put_be (b, name, 4, strings_size + 5); }, true},
    {"an extended section index without its table", [&] (std::string &b) { put_be (b, section_index, 2, 0xffff); },
     true},
    {"a string table not ended by a NUL", [&] (std::string &b) { b.at (strings + strings_size - 1) = 'x'; }, true},
    {"a section index past the headers", [&] (std::string &b) { put_be (b, section_index, 2, 0x7000); }, false},
    {"a table cut short", [&] (std::string &b) { b.resize (symbols + symbols_size / 2); }, true},
  };
  for (const damage &d : damages)
    {
      std::string bytes = object;
      d.apply (bytes);
      write_file (dir->file ("damaged.o"), bytes);
      run_result quick = run_program ("vistra", {"-t", dir->file ("damaged.o")});
      run_result full = run_program ("vistra", {"-C", "-t", dir->file ("damaged.o")});
      EXPECT_EQ (quick.status, full.status) << d.what;
      EXPECT_EQ (quick.err, full.err) << d.what;
      EXPECT_EQ (quick.err != "", d.reported) << d.what << ": " << quick.err;
      EXPECT_TRUE (quick.out == full.out) << d.what << ": " << first_difference (quick.out, full.out);
    }
}
}  // namespace

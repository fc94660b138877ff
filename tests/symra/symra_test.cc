// symra end to end: its command line, messages and exit status, and its
// listings of clang objects (both classes, both byte orders, -g, C++),
// ld.lld shared libraries and archives, compared with what llvm-nm said of
// the same files when the fixtures were made (fixtures/make-fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tools/archive-bytes.h"
#include "run.h"
#include "text-lines.h"

namespace
{
const std::string fixtures = FIXTURE_DIR;

run_result
symra (const std::vector<std::string> &args, const std::string &cwd = fixtures)
{
  run_options options;
  options.cwd = cwd;
  options.env = {{"LC_ALL", "C"}, {"COLUMNS", ""}};
  return run_program ("symra", args, options);
}

std::string
fixture (const std::string &name)
{
  return read_file (fixtures + "/" + name);
}

// One listed symbol, whatever the format: value and size as numbers (an
// absent value or size counts as 0), the type letter and the name.
struct listed
{
  uint64_t value;
  uint64_t size;
  bool has_value;
  char letter;
  std::string name;
  bool
  operator== (const listed &o) const
  {
    return value == o.value && size == o.size && has_value == o.has_value && letter == o.letter && name == o.name;
  }
};

std::ostream &
operator<< (std::ostream &out, const listed &l)
{
  return out << std::hex << (l.has_value ? l.value : 0) << (l.has_value ? "" : "(none)") << " " << l.size << " "
             << l.letter << " " << l.name;
}

uint64_t
hex (const std::string &text)
{
  return std::stoull (text, nullptr, 16);
}

// "value [size] letter name" or, for undefined symbols, blanks, the letter
// and the name (bsd format, with or without -S).
listed
parse_bsd_line (const std::string &line)
{
  listed l {0, 0, false, '?', ""};
  size_t at = 0;
  if (line[0] == ' ')
    {
      at = line.find_first_not_of (' ');
      l.letter = line[at];
      l.name = line.substr (at + 2);
      return l;
    }
  size_t space = line.find (' ');
  l.value = hex (line.substr (0, space));
  l.has_value = true;
  at = space + 1;
  size_t next = line.find (' ', at);
  if (next - at > 1)
    {
      l.size = hex (line.substr (at, next - at));
      at = next + 1;
    }
  l.letter = line[at];
  l.name = line.substr (at + 2);
  return l;
}

std::vector<listed>
parse_bsd (const std::string &text)
{
  std::vector<listed> out;
  for (const std::string &line : lines_of (text))
    if (!line.empty ())
      out.push_back (parse_bsd_line (line));
  return out;
}

// "name letter [value [size]]" (posix format); names hold no blanks here.
std::vector<listed>
parse_posix (const std::string &text)
{
  std::vector<listed> out;
  for (const std::string &line : lines_of (text))
    {
      if (line.empty ())
        continue;
      std::vector<std::string> words;
      size_t at = 0;
      while ((at = line.find_first_not_of (' ', at)) != std::string::npos)
        {
          size_t end = line.find (' ', at);
          if (end == std::string::npos)
            end = line.size ();
          words.push_back (line.substr (at, end - at));
          at = end;
        }
      listed l {0, 0, false, words[1][0], words[0]};
      l.has_value = true;
      if (words.size () > 2)
        l.value = hex (words[2]);
      if (words.size () > 3)
        l.size = hex (words[3]);
      out.push_back (l);
    }
  return out;
}

bool
undefined_letter (char c)
{
  return c == 'U' || c == 'w' || c == 'v';
}

const char *const objects[] = {"sym-64be.o", "sym-64le.o", "sym-32be.o", "sym-64be-g.o", "cxx-64be.o",
                               "lib-64be.so", "lib-64le.so"};

// ---------------------------------------------------------------------------
// Command line, messages, exit status.

TEST (SymraCommandLine, VersionAndHelp)
{
  for (const char *option : {"--version", "-V"})
    {
      run_result r = symra ({option});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out.rfind ("Veltra symra (Veltra Corvane) 2.44\n", 0), 0u) << r.out;
      EXPECT_EQ (lines_of (r.out).size (), 5u);
      EXPECT_EQ (r.err, "");
    }
  for (const char *option : {"--help", "-h", "-H"})
    {
      run_result r = symra ({option});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out.rfind ("Usage: " + program_path ("symra") + " [option(s)] [file(s)]\n"
                              " List symbols in [file(s)] (a.out by default).\n"
                              " The options are:\n"
                              "  -a, --debug-syms       Display debugger-only symbols\n",
                              0),
                 0u);
      EXPECT_NE (r.out.find ("  -C, --demangle[=STYLE] Decode mangled/processed symbol names\n"
                             "                           STYLE can be \"none\", \"auto\", \"veltra-v3\", \"java\",\n"
                             "                           \"felsa\", \"dlang\", \"rust\"\n"
                             "      --no-demangle      Do not demangle low-level symbol names\n"),
                 std::string::npos);
      EXPECT_NE (r.out.find ("      --quiet            Suppress \"no symbols\" diagnostic\n"), std::string::npos);
      EXPECT_NE (r.out.find ("  -V, --version          Display this program's version number\n"
                             + program_path ("symra") + ": supported targets: elf64-powerpc-freebsd "),
                 std::string::npos);
      EXPECT_NE (r.out.find ("\nReport bugs to "), std::string::npos);
    }
}

TEST (SymraCommandLine, UsageErrors)
{
  // 'J' is in the option string but has no meaning of its own.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>> {{"-J"}, {"-Q"}, {"--bogus"}, {"-f"}})
    {
      run_result r = symra (args);
      EXPECT_EQ (r.status, 1) << args[0];
      EXPECT_EQ (r.out, "");
      EXPECT_NE (r.err.find ("Usage: " + program_path ("symra") + " [option(s)] [file(s)]\n"), std::string::npos);
      EXPECT_EQ (r.err.find ("Report bugs to"), std::string::npos);
    }
}

TEST (SymraCommandLine, FatalOptionValues)
{
  std::string me = program_path ("symra");
  struct row
  {
    std::vector<std::string> args;
    std::string message;
  };
  const row rows[] = {
    {{"-f", "x"}, me + ": x: invalid output format\n"},
    {{"--format=zebra"}, me + ": zebra: invalid output format\n"},
    {{"-t", "q"}, me + ": q: invalid radix\n"},
    {{"-X", "64"}, me + ": Only -X 32_64 is supported\n"},
    {{"--unicode=show"}, me + ": invalid argument to -U/--unicode: show\n"},
    {{"--demangle=klingon"}, me + ": unknown demangling style `klingon'\n"},
  };
  for (const row &r : rows)
    {
      run_result result = symra (r.args);
      EXPECT_EQ (result.status, 1) << r.args[0];
      EXPECT_EQ (result.err, r.message);
      EXPECT_EQ (result.out, "");
    }
}

// The usage text names exactly the words --unicode accepts ("locale",
// not "show").
TEST (SymraCommandLine, UnicodeWordsAgreeWithUsage)
{
  run_result help = symra ({"--help"});
  std::string marker = "      --unicode={";
  size_t at = help.out.find (marker);
  ASSERT_NE (at, std::string::npos);
  size_t end = help.out.find ('}', at);
  std::string words = help.out.substr (at + marker.size (), end - at - marker.size ());
  EXPECT_EQ (words, "default|locale|invalid|hex|escape|highlight");
  for (size_t start = 0; start <= words.size ();)
    {
      size_t bar = words.find ('|', start);
      if (bar == std::string::npos)
        bar = words.size ();
      std::string word = words.substr (start, bar - start);
      run_result r = symra ({"--unicode=" + word, "--version"});
      EXPECT_EQ (r.status, 0) << word << ": " << r.err;
      run_result one = symra ({"--unicode=" + word.substr (0, 1), "--version"});
      EXPECT_EQ (one.status, 0) << word << ": " << one.err;
      start = bar + 1;
    }
}

TEST (SymraCommandLine, SizeSortWithUndefinedOnly)
{
  std::string me = program_path ("symra");
  run_result r = symra ({"--size-sort", "-u", "no-such-file"});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, me + ": Using the --size-sort and --undefined-only options together\n" + me
                      + ": will produce no output, since undefined symbols have no size.\n");
}

TEST (SymraFiles, MessagesAndStatus)
{
  scratch_dir dir;
  write_file (dir.file ("empty"), "");
  write_file (dir.file ("text"), "just some text, not an object file\n");
  std::string me = program_path ("symra");

  run_result r = symra ({"empty"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "");

  r = symra ({"missing"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": 'missing': No such file\n");

  r = symra ({}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": 'a.out': No such file\n");

  r = symra ({"."}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": Warning: '.' is a directory\n");

  r = symra ({"text"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": text: file format not recognized\n");

  // The status counts failed files.
  r = symra ({"missing", "empty", "text"}, dir.path ());
  EXPECT_EQ (r.status, 3);

  // An archive that could not be listed whole is a failed file too: a
  // member of no known format (named as archive(member)), a cut archive.
  std::string object = fixture ("sym-64be.o");
  write_file (dir.file ("mixed.a"), archive_bytes ({{"sym.o", object}, {"notes.txt", "no object"}}));
  r = symra ({"mixed.a"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": mixed.a(notes.txt): file format not recognized\n");
  write_file (dir.file ("cut.a"), archive_bytes ({{"sym.o", object}}) + "sym2.o/         0");
  r = symra ({"cut.a"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": cut.a: file truncated\n");
  // An index that names a member the file no longer holds is warned about.
  std::string two = archive_bytes_with_index ({{"sym.o", object}, {"gone.o", object}}, {{"add", 1}});
  write_file (dir.file ("short.a"), two.substr (0, two.size () - 60 - object.size () - object.size () % 2));
  r = symra ({"short.a"}, dir.path ());
  EXPECT_NE (r.err.find ("short.a: archive index names a member past the end of the file"), std::string::npos)
    << r.err;
}

// With 256 failed files the status must not wrap round to 0.
TEST (SymraFiles, StatusStopsAt255)
{
  scratch_dir dir;
  for (int count : {255, 256, 300})
    {
      std::vector<std::string> args;
      for (int i = 0; i < count; i++)
        args.push_back ("missing-" + std::to_string (i));
      run_result r = symra (args, dir.path ());
      EXPECT_EQ (r.status, 255) << count;
    }
}

TEST (SymraFiles, ResponseFile)
{
  scratch_dir dir;
  write_file (dir.file ("args"), "--version\n");
  run_result r = symra ({"@args"}, dir.path ());
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out.rfind ("Veltra symra (Veltra Corvane) 2.44\n", 0), 0u);

  write_file (dir.file ("more"), "-f x\n");
  r = symra ({"@more"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, program_path ("symra") + ": x: invalid output format\n");
}

// ---------------------------------------------------------------------------
// Listings compared with llvm-nm.

// The bsd format with the default options is llvm-nm's own: the same text.
TEST (SymraListings, DefaultMatchesLlvmNm)
{
  for (const char *object : objects)
    {
      run_result r = symra ({object});
      EXPECT_EQ (r.status, 0) << object << r.err;
      EXPECT_EQ (r.out, fixture (std::string (object) + ".nm")) << object;
    }
}

// -n, -p, -r, -u, -g and -a list the same symbols in the same order.
TEST (SymraListings, SortAndFilterModes)
{
  for (const char *object : objects)
    for (const char *mode : {"-n", "-p", "-r", "-u", "-g"})
      {
        run_result r = symra ({mode, object});
        EXPECT_EQ (r.status, 0) << object << " " << mode << r.err;
        EXPECT_EQ (parse_bsd (r.out), parse_bsd (fixture (std::string (object) + ".nm" + mode)))
          << object << " " << mode;
      }
  run_result r = symra ({"-a", "sym-64be-g.o"});
  EXPECT_EQ (parse_bsd (r.out), parse_bsd (fixture ("sym-64be-g.o.nm-a")));
}

// -S: llvm-nm prints a size for every defined symbol, 0 included; symra
// prints one only when it is not 0.
TEST (SymraListings, PrintSize)
{
  for (const char *object : objects)
    {
      run_result r = symra ({"-S", object});
      EXPECT_EQ (r.status, 0) << object;
      EXPECT_EQ (parse_bsd (r.out), parse_bsd (fixture (std::string (object) + ".nm-S"))) << object;
      for (const std::string &line : lines_of (r.out))
        if (line.find (" 0000000000000000 ") == 16 || line.find (" 00000000 ") == 8)
          ADD_FAILURE () << "size 0 printed: " << line;
    }
}

// -P: llvm-nm writes "0" for the value and size of undefined symbols and
// for a size of 0; symra leaves them out (8 blanks for an undefined
// value). The values and sizes that both print agree.
TEST (SymraListings, Posix)
{
  for (const char *object : objects)
    {
      run_result r = symra ({"-P", object});
      EXPECT_EQ (r.status, 0) << object;
      EXPECT_EQ (parse_posix (r.out), parse_posix (fixture (std::string (object) + ".nm-P"))) << object;
      for (const std::string &line : lines_of (r.out))
        {
          if (line.size () > 2 && undefined_letter (line[line.find (' ') + 1]))
            {
              EXPECT_EQ (line.substr (line.size () - 8), "        ") << line;
            }
        }
    }
}

// --size-sort: llvm-nm also lists the undefined symbols and symbols of
// size 0 (first, as size 0); symra drops both and sorts the rest by size,
// then by name, as llvm-nm does. Compared with -S so that both print
// value and size.
TEST (SymraListings, SizeSort)
{
  for (const char *object : objects)
    {
      std::vector<listed> expected;
      for (const listed &l : parse_bsd (fixture (std::string (object) + ".nm-size-sort")))
        if (!undefined_letter (l.letter) && l.size != 0 && l.letter != 'a' && l.letter != 'A')
          expected.push_back (l);
      run_result r = symra ({"-S", "--size-sort", object});
      EXPECT_EQ (r.status, 0) << object;
      EXPECT_EQ (parse_bsd (r.out), expected) << object;
    }
}

// -A: llvm-nm puts a blank after "file:"; symra joins the name and the
// value with the colon alone.
TEST (SymraListings, FileNamePerSymbol)
{
  for (const char *object : objects)
    {
      std::string prefix = std::string (object) + ":";
      std::string expected;
      for (const std::string &line : lines_of (fixture (std::string (object) + ".nm-A")))
        {
          ASSERT_EQ (line.rfind (prefix + " ", 0), 0u) << line;
          expected += prefix + line.substr (prefix.size () + 1) + "\n";
        }
      run_result r = symra ({"-A", object});
      EXPECT_EQ (r.out, expected) << object;
    }
}

TEST (SymraListings, DynamicSymbols)
{
  for (const char *object : {"lib-64be.so", "lib-64le.so"})
    {
      run_result r = symra ({"-D", object});
      EXPECT_EQ (r.status, 0) << object;
      EXPECT_EQ (r.out, fixture (std::string (object) + ".nm-D")) << object;
    }
}

TEST (SymraListings, Demangled)
{
  run_result r = symra ({"-C", "cxx-64be.o"});
  EXPECT_EQ (r.out, fixture ("cxx-64be.o.nm-C"));
  r = symra ({"-C", "--no-demangle", "cxx-64be.o"});
  EXPECT_EQ (r.out, fixture ("cxx-64be.o.nm"));
}

// Two files: a heading before each. An archive: a heading per member, or
// with -A the archive and member names before every symbol.
TEST (SymraListings, HeadingsAndArchives)
{
  std::string sym = fixture ("sym-64be.o.nm");
  std::string cxx = fixture ("cxx-64be.o.nm");
  run_result r = symra ({"sym-64be.o", "cxx-64be.o"});
  EXPECT_EQ (r.out, "\nsym-64be.o:\n" + sym + "\ncxx-64be.o:\n" + cxx);

  scratch_dir dir;
  write_file (dir.file ("lib.a"), archive_bytes ({{"sym-64be.o", fixture ("sym-64be.o")},
                                                  {"cxx-64be.o", fixture ("cxx-64be.o")}}));
  r = symra ({"lib.a"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "\nsym-64be.o:\n" + sym + "\ncxx-64be.o:\n" + cxx);

  r = symra ({"-A", "lib.a"}, dir.path ());
  std::string expected;
  for (const std::string &line : lines_of (sym))
    expected += "lib.a:sym-64be.o:" + line + "\n";
  for (const std::string &line : lines_of (cxx))
    expected += "lib.a:cxx-64be.o:" + line + "\n";
  EXPECT_EQ (r.out, expected);

  r = symra ({"-P", "lib.a"}, dir.path ());
  EXPECT_EQ (r.out.rfind ("lib.a[sym-64be.o]:\n.TOC. U         \nadd T 10 84\n", 0), 0u) << r.out;
}

// An archive as llvm-ar writes it in the BSD layout: the index is a
// "#1/12" member holding "__.SYMDEF" and NULs, its words little-endian.
TEST (SymraListings, BsdArchiveOfLlvmAr)
{
  scratch_dir dir;
  write_file (dir.file ("sym.o"), fixture ("sym-64be.o"));
  run_options options;
  options.cwd = dir.path ();
  ASSERT_EQ (run_program ("/usr/bin/llvm-ar", {"--format=bsd", "rcs", "lib.a", "sym.o"}, options).status, 0);
  run_result r = symra ({"-s", "lib.a"}, dir.path ());
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_NE (r.out.find ("\nArchive index:\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("\nadd in sym.o\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("\nsym.o:\n" + fixture ("sym-64be.o.nm")), std::string::npos) << r.out;
}

// -s lists the archive's index before the members: each name with the
// member that defines it.
TEST (SymraListings, ArchiveIndex)
{
  scratch_dir dir;
  write_file (dir.file ("lib.a"), archive_bytes_with_index ({{"sym-64be.o", fixture ("sym-64be.o")},
                                                             {"cxx-64be.o", fixture ("cxx-64be.o")}},
                                                            {{"add", 0}, {"use", 0}, {"_Z5twicei", 1}}));
  run_result r = symra ({"-s", "lib.a"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "\nArchive index:\nadd in sym-64be.o\nuse in sym-64be.o\n_Z5twicei in cxx-64be.o\n"
                    "\nsym-64be.o:\n" + fixture ("sym-64be.o.nm") + "\ncxx-64be.o:\n" + fixture ("cxx-64be.o.nm"));

  // Without -s the index is not shown; with -C its names are demangled.
  r = symra ({"lib.a"}, dir.path ());
  EXPECT_EQ (r.out.find ("Archive index"), std::string::npos);
  r = symra ({"-s", "-C", "lib.a"}, dir.path ());
  EXPECT_NE (r.out.find ("\ntwice(int) in cxx-64be.o\n"), std::string::npos) << r.out;
}

// Names with control bytes and UTF-8 sequences, shown through the archive
// index (whose names need no symbol table): unchanged by default, else by
// the --unicode mode; a lead byte without its continuation stays as it is.
TEST (SymraNames, UnicodeDisplay)
{
  scratch_dir dir;
  const std::vector<std::pair<std::string, size_t>> names = {
    {"caf\xc3\xa9", 0}, {"ctl\x01x", 0}, {"smile\xf0\x9f\x98\x80", 0}, {"bad\xc3(", 0}, {"plain", 0}};
  write_file (dir.file ("lib.a"), archive_bytes_with_index ({{"t.txt", "some text\n"}}, names));
  run_result r = symra ({"-s", "lib.a"}, dir.path ());
  EXPECT_EQ (r.err, program_path ("symra") + ": lib.a(t.txt): file format not recognized\n");
  // The member that is no object is reported, and the archive counts as failed.
  EXPECT_EQ (r.status, 1);

  struct row
  {
    const char *mode;
    std::string text;
  };
  const std::string tail = " in t.txt\n";
  const row rows[] = {
    {nullptr, "caf\xc3\xa9" + tail + "ctl\x01x" + tail + "smile\xf0\x9f\x98\x80" + tail + "bad\xc3(" + tail},
    {"--unicode=default", "caf\xc3\xa9" + tail + "ctl\x01x" + tail + "smile\xf0\x9f\x98\x80" + tail + "bad\xc3(" + tail},
    {"--unicode=escape", "caf\\u00e9" + tail + "ctl^Ax" + tail + "smile\\u01f600" + tail + "bad\xc3(" + tail},
    {"--unicode=e", "caf\\u00e9" + tail + "ctl^Ax" + tail + "smile\\u01f600" + tail + "bad\xc3(" + tail},
    {"--unicode=highlight", "caf\\u00e9" + tail + "ctl^Ax" + tail + "smile\\u01f600" + tail + "bad\xc3(" + tail},
    {"--unicode=hex", "caf<0xc3a9>" + tail + "ctl^Ax" + tail + "smile<0xf09f9880>" + tail + "bad\xc3(" + tail},
    {"--unicode=invalid", "caf{0xc3a9}" + tail + "ctl^Ax" + tail + "smile{0xf09f9880}" + tail + "bad\xc3(" + tail},
    {"--unicode=locale", "caf\xc3\xa9" + tail + "ctl^Ax" + tail + "smile\xf0\x9f\x98\x80" + tail + "bad\xc3(" + tail},
  };
  for (const row &w : rows)
    {
      std::vector<std::string> args = {"-s", "lib.a"};
      if (w.mode != nullptr)
        args.insert (args.begin (), w.mode);
      r = symra (args, dir.path ());
      EXPECT_EQ (r.out, "\nArchive index:\n" + w.text + "plain" + tail) << (w.mode ? w.mode : "default");
    }
}

// --ifunc-chars: the first character stands for a global indirect
// function (both of the file's are global, as llvm-readelf shows).
TEST (SymraListings, IndirectFunctions)
{
  run_result r = symra ({"ifunc-64be.o"});
  EXPECT_EQ (r.out, fixture ("ifunc-64be.o.nm"));
  r = symra ({"--ifunc-chars=GL", "ifunc-64be.o"});
  std::string expected = fixture ("ifunc-64be.o.nm");
  for (size_t at; (at = expected.find (" i ")) != std::string::npos;)
    expected.replace (at, 3, " G ");
  EXPECT_EQ (r.out, expected);
  r = symra ({"--ifunc-chars=", "ifunc-64be.o"});
  EXPECT_EQ (r.out, fixture ("ifunc-64be.o.nm"));
}

// -l: the source line of each function's definition (sym.c lines 13, 14
// and 16) and of the first use of an undefined one (ext_fn, called on
// line 14).
TEST (SymraListings, LineNumbers)
{
  run_result r = symra ({"-l", "sym-64be-g.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  auto line_of = [&] (const std::string &name) {
    for (const std::string &line : lines_of (r.out))
      if (line.find (" " + name + "\t") != std::string::npos)
        return line.substr (line.rfind ('/') == std::string::npos ? line.find ('\t') + 1 : line.rfind ('/') + 1);
    return std::string ();
  };
  EXPECT_EQ (line_of ("weak_fn"), "sym.c:13");
  EXPECT_EQ (line_of ("add"), "sym.c:14");
  EXPECT_EQ (line_of ("use"), "sym.c:16");
  EXPECT_EQ (line_of ("ext_fn"), "sym.c:14");
}

// Synthetic code symbols of ELFv1 descriptors beside source lines: the
// lines of undefined symbols come from relocations, .opd's among them,
// which the synthetic symbols were made from. Also a damaged copy whose
// relocation lies past its section: it is listed, said to be damaged, and
// fails, alone or as an archive member.
TEST (SymraHostile, SyntheticSymbolsWithLines)
{
  run_result r = symra ({"-l", "--synthetic", "elfv1-64be-g.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, "                 U .TOC.\n"
                    "0000000000000000 T .f\t/src/elfv1.c:2\n"
                    "0000000000000000 D f\n"
                    "                 U g\t/src/elfv1.c:4\n");

  scratch_dir dir;
  write_file (dir.file ("lib.a"), archive_bytes ({{"bad.o", fixture ("symra-lines-bad-offset.o")}}));
  const std::string me = program_path ("symra");
  const struct
  {
    std::string file;
    std::string cwd;
    size_t first_line;
    std::string said;
  } rows[] = {
    {"symra-lines-bad-offset.o", fixtures, 0,
     me + ": symra-lines-bad-offset.o(.text): relocation 15 has invalid offset 0xffffffff\n"},
    {"lib.a", dir.path (), 2, me + ": lib.a(bad.o)(.text): relocation 15 has invalid offset 0xffffffff\n"},
  };
  for (const auto &row : rows)
    {
      SCOPED_TRACE (row.file);
      r = symra ({"-a", "-C", "-l", "-S", "--synthetic", row.file}, row.cwd);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, row.said);
      const std::vector<std::string> out = lines_of (r.out);
      ASSERT_EQ (out.size (), row.first_line + 24u) << r.out;
      EXPECT_EQ (out[row.first_line + 1], "0000000000000448 T .luaM_free_");
      EXPECT_EQ (out[row.first_line + 14], "                 U luaD_throw");
      EXPECT_EQ (out[row.first_line + 23], "0000000000000090 00000000000000b8 d tryagain");
    }
}

TEST (SymraListings, JustSymbolsAndSysv)
{
  run_result r = symra ({"-j", "sym-64be.o"});
  std::string names;
  for (const listed &l : parse_bsd (fixture ("sym-64be.o.nm")))
    names += l.name + "\n";
  EXPECT_EQ (r.out, names);

  r = symra ({"-f", "SYSV", "sym-32be.o"});
  EXPECT_EQ (r.out.rfind ("\n\nSymbols from sym-32be.o:\n\n"
                          "Name                  Value   Class        Type         Size     Line  Section\n\n"
                          "add                 |00000004|   T  |              FUNC|00000060|     |.text\n"
                          "big_table           |00000004|   D  |            OBJECT|00000100|     |.data\n",
                          0),
             0u)
    << r.out;
}

TEST (SymraListings, RadixAndWidth)
{
  auto has_line = [] (const std::string &text, const std::string &line) {
    for (const std::string &l : lines_of (text))
      if (l == line)
        return true;
    return false;
  };
  // %016ld for 64-bit values in decimal, %08o for 32-bit ones in octal.
  EXPECT_TRUE (has_line (symra ({"-t", "d", "sym-64be.o"}).out, "0000000000000016 T add"));
  EXPECT_TRUE (has_line (symra ({"-t", "o", "sym-32be.o"}).out, "00000004 T add"));
  // Sorted by size without -S, the size stands where the value would.
  EXPECT_TRUE (has_line (symra ({"-t", "d", "--size-sort", "sym-64be.o"}).out, "0000000000000132 T add"));
  run_result r = symra ({"--size-sort", "-r", "sym-64be.o"});
  EXPECT_EQ (lines_of (r.out).front (), "0000000000000200 D big_table");
}

// A relocatable PowerPC ELF file (64- or 32-bit, big-endian) holding only
// global absolute symbols, in the given order, and the tables they need.
struct absolute_symbol
{
  std::string name;
  uint64_t value;
};

std::string
absolute_symbols_object (bool is64, const std::vector<absolute_symbol> &symbols)
{
  auto be = [] (uint64_t value, int size) {
    std::string text;
    for (int i = size - 1; i >= 0; i--)
      text += (char) (value >> (8 * i));
    return text;
  };
  const size_t header_size = is64 ? 64 : 52;
  const size_t symbol_size = is64 ? 24 : 16;
  const size_t section_size = is64 ? 64 : 40;

  std::string strtab (1, '\0');
  std::string symtab (symbol_size, '\0');
  for (const absolute_symbol &s : symbols)
    {
      std::string entry = be (strtab.size (), 4);
      if (is64)
        entry += be (0x10, 1) + be (0, 1) + be (0xfff1, 2) + be (s.value, 8) + be (0, 8);
      else
        entry += be (s.value, 4) + be (0, 4) + be (0x10, 1) + be (0, 1) + be (0xfff1, 2);
      symtab += entry;
      strtab += s.name + '\0';
    }
  const std::string shstrtab = std::string ("\0.symtab\0.strtab\0.shstrtab\0", 27);

  size_t symtab_at = header_size;
  size_t strtab_at = symtab_at + symtab.size ();
  size_t shstrtab_at = strtab_at + strtab.size ();
  size_t sections_at = (shstrtab_at + shstrtab.size () + 7) & ~(size_t) 7;
  int word = is64 ? 8 : 4;

  std::string bytes = "\x7f" "ELF" + be (is64 ? 2 : 1, 1) + be (2, 1) + be (1, 1) + std::string (9, '\0');
  bytes += be (1, 2) + be (is64 ? 21 : 20, 2) + be (1, 4) + be (0, word) + be (0, word) + be (sections_at, word);
  bytes += be (0, 4) + be (header_size, 2) + be (0, 2) + be (0, 2) + be (section_size, 2) + be (4, 2) + be (3, 2);
  bytes += symtab + strtab + shstrtab;
  bytes.resize (sections_at, '\0');

  auto section = [&] (uint32_t name, uint32_t type, size_t offset, size_t size, uint32_t link, uint32_t info,
                      size_t align, size_t entsize) {
    return be (name, 4) + be (type, 4) + be (0, word) + be (0, word) + be (offset, word) + be (size, word)
           + be (link, 4) + be (info, 4) + be (align, word) + be (entsize, word);
  };
  bytes += std::string (section_size, '\0');
  bytes += section (1, 2, symtab_at, symtab.size (), 2, 1, word, symbol_size);
  bytes += section (9, 3, strtab_at, strtab.size (), 0, 0, 1, 0);
  bytes += section (17, 3, shstrtab_at, shstrtab.size (), 0, 0, 1, 0);
  return bytes;
}

std::string
bsd_lines (bool is64, const std::vector<absolute_symbol> &symbols)
{
  std::string text;
  for (const absolute_symbol &s : symbols)
    {
      char value[24];
      snprintf (value, sizeof value, is64 ? "%016llx" : "%08llx", (unsigned long long) s.value);
      text += std::string (value) + " A " + s.name + "\n";
    }
  return text;
}

// The name order is byte order in the C locale, whatever the names share:
// their first eight or sixteen bytes, a prefix, bytes above 0x7f. Equal
// names keep their order in the file both ways; equal addresses go by name.
TEST (SymraListings, NameAndAddressOrder)
{
  const std::vector<absolute_symbol> in_file = {
    {"abcdefghijklmnopq", 1}, {"dup", 2},           {"abcdefgh", 3},         {"zeta", 4},
    {"abcdefghi", 5},         {"abcdefghijklmnoq", 6}, {"caf\xc3\xa9", 7},     {"abcdefg", 8},
    {"abcdefghijklmnop", 9},  {"Zeta", 4},          {"abcdefghijklmnopA", 2}, {"dup", 1},
    {"a", 4},                 {"_start", 3},        {"abcdefghijklmnopqr", 2}, {"abcdefgi", 5},
  };
  const std::vector<absolute_symbol> by_name = {
    {"Zeta", 4},          {"_start", 3},        {"a", 4},
    {"abcdefg", 8},       {"abcdefgh", 3},      {"abcdefghi", 5},
    {"abcdefghijklmnop", 9}, {"abcdefghijklmnopA", 2}, {"abcdefghijklmnopq", 1},
    {"abcdefghijklmnopqr", 2}, {"abcdefghijklmnoq", 6}, {"abcdefgi", 5},
    {"caf\xc3\xa9", 7},   {"dup", 2},           {"dup", 1},
    {"zeta", 4},
  };
  std::vector<absolute_symbol> reversed (by_name.rbegin (), by_name.rend ());
  // Equal names stay in file order in the reversed list too.
  for (size_t i = 0; i + 1 < reversed.size (); i++)
    if (reversed[i].name == "dup")
      std::swap (reversed[i], reversed[i + 1]), i++;
  const std::vector<absolute_symbol> by_address = {
    {"abcdefghijklmnopq", 1}, {"dup", 1},  {"abcdefghijklmnopA", 2}, {"abcdefghijklmnopqr", 2},
    {"dup", 2},               {"_start", 3}, {"abcdefgh", 3},        {"Zeta", 4},
    {"a", 4},                 {"zeta", 4}, {"abcdefghi", 5},         {"abcdefgi", 5},
    {"abcdefghijklmnoq", 6},  {"caf\xc3\xa9", 7}, {"abcdefg", 8},    {"abcdefghijklmnop", 9},
  };

  scratch_dir dir;
  for (bool is64 : {true, false})
    {
      write_file (dir.file ("abs.o"), absolute_symbols_object (is64, in_file));
      struct row
      {
        std::vector<std::string> options;
        const std::vector<absolute_symbol> &expected;
      };
      const row rows[] = {
        {{}, by_name}, {{"-r"}, reversed}, {{"-n"}, by_address}, {{"-p"}, in_file},
      };
      for (const row &w : rows)
        {
          std::vector<std::string> args = w.options;
          args.push_back ("abs.o");
          run_result r = symra (args, dir.path ());
          EXPECT_EQ (r.status, 0) << r.err;
          EXPECT_EQ (r.out, bsd_lines (is64, w.expected)) << (is64 ? "64 " : "32 ") << testing::PrintToString (args);
        }
    }
}

// Values in hexadecimal, every digit, padded to the width and (posix) not;
// and a listing long enough to be written in several pieces.
TEST (SymraListings, HexadecimalValuesAndLongListings)
{
  scratch_dir dir;
  const std::vector<absolute_symbol> wide = {
    {"a", 0x0123456789abcdefu}, {"b", 0xfedcba9876543210u}, {"c", 0}, {"d", 0xa}, {"e", 0x1000000000u}};
  write_file (dir.file ("wide.o"), absolute_symbols_object (true, wide));
  EXPECT_EQ (symra ({"wide.o"}, dir.path ()).out, bsd_lines (true, wide));
  EXPECT_EQ (symra ({"-P", "wide.o"}, dir.path ()).out,
             "a A 123456789abcdef \nb A fedcba9876543210 \nc A 0 \nd A a \ne A 1000000000 \n");

  const std::vector<absolute_symbol> narrow = {{"a", 0x89abcdef}, {"b", 0x01234567}, {"c", 0}, {"d", 0xf0}};
  write_file (dir.file ("narrow.o"), absolute_symbols_object (false, narrow));
  EXPECT_EQ (symra ({"narrow.o"}, dir.path ()).out, bsd_lines (false, narrow));
  EXPECT_EQ (symra ({"-P", "narrow.o"}, dir.path ()).out, "a A 89abcdef \nb A 1234567 \nc A 0 \nd A f0 \n");

  std::vector<absolute_symbol> many;
  for (int i = 3999; i >= 0; i--)
    {
      char name[64];
      snprintf (name, sizeof name, "a_rather_long_symbol_name_to_fill_the_output_%05d", i);
      many.push_back ({name, (uint64_t) i * 0x10001});
    }
  write_file (dir.file ("many.o"), absolute_symbols_object (true, many));
  std::vector<absolute_symbol> sorted (many.rbegin (), many.rend ());
  run_result r = symra ({"many.o", "wide.o"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_GT (r.out.size (), 200000u);
  EXPECT_EQ (r.out, "\nmany.o:\n" + bsd_lines (true, sorted) + "\nwide.o:\n" + bsd_lines (true, wide));
}

// ---------------------------------------------------------------------------
// Large archives: their members are listed on several threads at once.

// An ELF64 big-endian object with no symbol table: only the null section
// and the section name table.
std::string
object_without_symbols ()
{
  std::string names ("\0.shstrtab\0", 11);
  std::string out (64, '\0');
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 2, 1};
  memcpy (out.data (), ident, sizeof ident);
  auto put = [&out] (size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; i++)
      out[at + i] = (char) (value >> (8 * (size - 1 - i)));
  };
  put (16, 1, 2);    // e_type ET_REL
  put (18, 21, 2);   // e_machine EM_PPC64
  put (20, 1, 4);    // e_version
  put (40, 80, 8);   // e_shoff
  put (52, 64, 2);   // e_ehsize
  put (58, 64, 2);   // e_shentsize
  put (60, 2, 2);    // e_shnum
  put (62, 1, 2);    // e_shstrndx
  out += names;
  out.resize (80 + 64 + 64, '\0');
  size_t header = 80 + 64;
  put (header, 1, 4);           // sh_name ".shstrtab"
  put (header + 4, 3, 4);       // sh_type SHT_STRTAB
  put (header + 24, 64, 8);     // sh_offset
  put (header + 32, names.size (), 8);
  put (header + 48, 1, 8);      // sh_addralign
  return out;
}

// symra run with its standard error sent to its standard output, to see
// the order of the two.
std::string
symra_merged (const std::vector<std::string> &args, const std::string &cwd)
{
  std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", program_path ("symra")};
  shell.insert (shell.end (), args.begin (), args.end ());
  run_options options;
  options.cwd = cwd;
  options.env = {{"LC_ALL", "C"}, {"COLUMNS", ""}};
  return run_program ("/bin/sh", shell, options).out;
}

// The objects the large archives are made of: both classes and byte
// orders, shared objects.
const std::vector<std::string> archive_objects = {"sym-64be.o", "sym-64le.o",   "sym-32be.o",  "sym-64be-g.o",
                                                  "cxx-64be.o", "ifunc-64be.o", "lib-64be.so", "lib-64le.so"};

// symra, under each of OPTION_SETS, lists an archive of MEMBERS, large
// enough to be listed in pieces, as it lists the same members in archives
// too small to be split among threads: the same lines, the same messages
// at the same places between them, the same status.
void
expect_large_archive_lists_as_small_ones (const std::vector<std::pair<std::string, std::string>> &members,
                                          const std::vector<std::vector<std::string>> &option_sets)
{
  scratch_dir whole;
  std::string bytes = archive_bytes (members);
  // symra lists archives of this size or more in pieces.
  const size_t large = size_t (1) << 20;
  ASSERT_GT (bytes.size (), large);
  write_file (whole.file ("lib.a"), bytes);

  // The same members, a few at a time, each archive by the same name in a
  // directory of its own.
  std::vector<std::unique_ptr<scratch_dir>> smaller;
  for (size_t from = 0, to; from < members.size (); from = to)
    {
      // At most 48 members, fewer where they are large.
      size_t held = 0;
      for (to = from; to < members.size () && to - from < 48; to++)
        {
          if (to > from && held + members[to].second.size () >= large * 3 / 4)
            break;
          held += members[to].second.size ();
        }
      std::vector<std::pair<std::string, std::string>> some (members.begin () + from, members.begin () + to);
      smaller.push_back (std::make_unique<scratch_dir> ());
      std::string small = archive_bytes (some);
      ASSERT_LT (small.size (), large);
      write_file (smaller.back ()->file ("lib.a"), small);
    }

  for (const std::vector<std::string> &options : option_sets)
    {
      std::vector<std::string> args = options;
      args.push_back ("lib.a");
      run_result expected {"", "", 0};
      std::string expected_merged;
      for (const auto &directory : smaller)
        {
          run_result r = symra (args, directory->path ());
          expected.out += r.out;
          expected.err += r.err;
          if (r.status != 0)
            expected.status = r.status;
          expected_merged += symra_merged (args, directory->path ());
        }
      std::string shown = "symra";
      for (const std::string &option : options)
        shown += " " + option;
      run_result r = symra (args, whole.path ());
      EXPECT_EQ (r.out, expected.out) << shown;
      EXPECT_EQ (r.err, expected.err) << shown;
      EXPECT_EQ (r.status, expected.status) << shown;
      EXPECT_EQ (symra_merged (args, whole.path ()), expected_merged) << shown;
    }
}

// A large archive of objects, shared objects, and members that make symra
// speak (one without symbols, one that is not an object, a truncated one)
// here and there.
TEST (SymraArchives, LargeArchiveListsAsSmallOnes)
{
  std::vector<std::pair<std::string, std::string>> members;
  for (size_t i = 0; i < 128; i++)
    {
      members.push_back ({"m" + std::to_string (i) + ".o", fixture (archive_objects[i % archive_objects.size ()])});
      if (i == 3 || i == 40 || i == 41)
        members.push_back ({"empty" + std::to_string (i) + ".o", object_without_symbols ()});
      if (i == 60)
        members.push_back ({"notes.txt", "hello\n"});
      if (i == 90)
        members.push_back ({"cut.o", fixture ("sym-64be.o").substr (0, 1500)});
      // Bytes past the section headers are nobody's: they make the archive
      // large without more to list.
      if (i == 100)
        members.push_back ({"padded.o", object_without_symbols () + std::string (size_t (700) << 10, '\0')});
    }
  expect_large_archive_lists_as_small_ones (members, {
    {},     {"-A"},         {"-P", "-S"},          {"-n", "-r", "-td"}, {"--size-sort"},  {"-C", "-g", "-S"},
    {"-fsysv"}, {"-u", "-j"}, {"-p", "--quiet", "-o"}, {"-D"},          {"--synthetic"}, {"-l"},
  });
}

// An object whose unused bytes read as members of an archive, with objects
// before and after it: only the archive's own members are listed. Another
// large one before it holds nothing that reads so.
TEST (SymraArchives, LookalikeMembersInsideAMemberAreNotListed)
{
  std::string lookalikes;
  while (lookalikes.size () < (size_t (700) << 10))
    lookalikes += archive_bytes ({{"inner.o", fixture ("sym-64be.o")}}).substr (8);
  std::vector<std::pair<std::string, std::string>> members;
  for (size_t i = 0; i < 128; i++)
    {
      members.push_back ({"m" + std::to_string (i) + ".o", fixture (archive_objects[i % archive_objects.size ()])});
      if (i == 20)
        members.push_back ({"padded.o", fixture ("sym-64le.o") + std::string (size_t (600) << 10, '\0')});
      if (i == 64)
        members.push_back ({"holds-members.o", object_without_symbols () + lookalikes});
    }
  expect_large_archive_lists_as_small_ones (members, {{}, {"-A", "-S"}});
}
}

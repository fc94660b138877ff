// vistra's command line: usage, help, version and the messages for bad
// option values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace
{
// Object file given as input wherever a test needs a readable file; FIXTURE_DIR is supplied by the
// build.
const std::string fixture = std::string (FIXTURE_DIR) + "/prog-64be.o";

// Start of both the short and the full usage. The program is named by its full path, so callers
// pass program_path's result, and they compare just this prefix so that the option list after it
// can change.
std::string
usage_head (const std::string &program)
{
  return "Usage: " + program + " <option(s)> <file(s)>\n"
         " Display information from object <file(s)>.\n"
         " At least one of the following switches must be given:\n";
}

// A run with a file but no display switch is told apart from a bad option by its status, 2 instead
// of 1. The short text goes to standard error and stops before the optional switches and the
// bug-report line, which the last two checks rule out.
TEST (VistraCommandLine, NoActionPrintsShortUsageWithStatus2)
{
  run_result r = run_program ("vistra", {fixture});
  EXPECT_EQ (r.status, 2);
  EXPECT_EQ (r.out, "");
  std::string program = program_path ("vistra");
  ASSERT_EQ (r.err.compare (0, usage_head (program).size (), usage_head (program)), 0) << r.err;
  EXPECT_NE (r.err.find ("  -H, --help               Display this information\n"), std::string::npos);
  EXPECT_EQ (r.err.find ("The following switches are optional"), std::string::npos);
  EXPECT_EQ (r.err.find ("Report bugs"), std::string::npos);
}

// Help that was asked for is a success: it goes to standard output, needs no input file, and
// includes the optional switches that the short usage leaves out.
TEST (VistraCommandLine, HelpPrintsFullUsageOnStdout)
{
  for (const char *option : {"-H", "--help"})
    {
      run_result r = run_program ("vistra", {option});
      EXPECT_EQ (r.status, 0) << option;
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out.compare (0, usage_head (program_path ("vistra")).size (), usage_head (program_path ("vistra"))),
                 0);
      EXPECT_NE (r.out.find ("\n The following switches are optional:\n"), std::string::npos);
      EXPECT_NE (r.out.find ("                                   STYLE can be "), std::string::npos);
      EXPECT_NE (r.out.find ("Report bugs to <https://veltra.invalid/bugs>.\n"), std::string::npos);
    }
}

TEST (VistraCommandLine, VersionBanner)
{
  for (const char *option : {"-V", "-v", "--version"})
    {
      run_result r = run_program ("vistra", {option});
      EXPECT_EQ (r.status, 0);
      // A search with rfind from position 0 can match only at the very start, so a result of 0
      // means the output begins with this text.
      EXPECT_EQ (r.out.rfind ("Veltra vistra (Veltra Corvane) 2.44\n", 0), 0u) << r.out;
    }
}

struct bad_option_case
{
  // Options without the input file, which the loop appends.
  std::vector<std::string> args;
  std::string message;  // the first line on standard error, after "program: "
  bool then_usage;      // the full usage follows on standard error
};

// Each case gets a readable file, so the failure can come only from the option value. Output must
// be empty, showing that the run stops before displaying anything.
TEST (VistraCommandLine, BadOptionValues)
{
  // Widths 0 and 50 sit just outside the range 1 to 49. For the address pair, the message depends
  // on which option comes second, since that one is checked against the value already set; equal
  // addresses such as 0x10 and 0x10 are refused in either order.
  const bad_option_case cases[] = {
    {{"--insn-width=0", "-d"}, "error: instruction width must be in the range 1 to 49", false},
    {{"--insn-width=50", "-d"}, "error: instruction width must be in the range 1 to 49", false},
    {{"--start-address=0x10", "--stop-address=0x10", "-s"}, "error: the stop address should be after the start address", false},
    {{"--stop-address=0x10", "--start-address=0x10", "-s"}, "error: the start address should be before the end address", false},
    {{"--stop-address=0x10", "--start-address=0x20", "-s"}, "error: the start address should be before the end address", false},
    {{"--start-address=12z", "-s"}, "--start-address: bad number: 12z", false},
    {{"--prefix-strip=-1", "-d"}, "error: prefix strip must be non-negative", false},
    {{"-U", "bogus", "-t"}, "invalid argument to -U/--unicode: bogus", false},
    {{"--demangle=nosuchstyle", "-t"}, "unknown demangling style `nosuchstyle'", false},
    {{"-E", "X", "-d"}, "unrecognized -E option", true},
    {{"-E", "BIG", "-d"}, "unrecognized -E option", true},
    {{"--endian=bigger", "-d"}, "unrecognized --endian type `bigger'", true},
    {{"--disassembler-color=pink", "-d"}, "unrecognized argument to --disassembler-color", true},
    {{"--visualize-jumps=dots", "-d"}, "unrecognized argument to --visualize-option", true},
  };
  std::string program = program_path ("vistra");
  for (const bad_option_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.push_back (fixture);
      run_result r = run_program ("vistra", args);
      EXPECT_EQ (r.status, 1) << c.message;
      EXPECT_EQ (r.out, "") << c.message;
      std::string first = program + ": " + c.message + "\n";
      EXPECT_EQ (r.err.substr (0, first.size ()), first);
      // With usage expected, its head must start right after the first line; otherwise the sizes
      // must be equal, so nothing may follow that line.
      if (c.then_usage)
        EXPECT_EQ (r.err.substr (first.size (), usage_head (program).size ()), usage_head (program));
      else
        EXPECT_EQ (r.err.size (), first.size ()) << r.err;
    }
}

TEST (VistraCommandLine, AcceptedValuesReadFiles)
{
  // Accepted values of the options that are checked; each run reaches the
  // file (its heading is printed) and succeeds.
  const std::vector<std::vector<std::string>> cases = {
    {"--insn-width=1", "-f"},
    {"--insn-width=49", "-f"},
    {"--endian=", "-f"},
    {"--endian=l", "-f"},
    {"-EB", "-f"},
    {"-EL", "-f"},
    {"--start-address=0x10", "--stop-address=0x11", "-f"},
    {"--prefix=/", "--prefix-strip=0", "-f"},
    {"-Ux", "--unicode=highlight", "-f"},
    {"--disassembler-color=extended-colour", "--visualize-jumps=extended-color", "-f"},
    {"-M", "power9", "-M", "raw", "-m", "powerpc:common64", "-f"},
    {"--dwarf-depth=3", "--dwarf-check", "-I", "", "-I", "/tmp", "--inlines", "-l", "-f"},
    {"--ctf-parent=p", "--ctf-parent-section=.ctfp", "--recurse-limit", "--no-recurse-limit", "-f"},
  };
  for (const std::vector<std::string> &c : cases)
    {
      std::vector<std::string> args = c;
      args.push_back (fixture);
      run_result r = run_program ("vistra", args);
      EXPECT_EQ (r.status, 0) << c[0] << r.err;
      EXPECT_EQ (r.err, "") << c[0];
      // The heading is searched for from the file's base name on, so the directory in front of it
      // does not matter.
      EXPECT_NE (r.out.find ("prog-64be.o:     file format "), std::string::npos) << c[0];
    }
}

// The usage is searched for anywhere in standard error, not just at its start, because a message
// about the option may come before it.
TEST (VistraCommandLine, UnknownOptionGivesUsage)
{
  run_result r = run_program ("vistra", {"--no-such-option", fixture});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find (usage_head (program_path ("vistra"))), std::string::npos);
}

TEST (VistraCommandLine, DefaultFileIsAOut)
{
  scratch_dir dir;
  run_options options;
  // The default name is looked up in the current directory, so the run starts in an empty scratch
  // directory where no stray a.out can be found.
  options.cwd = dir.path ();
  run_result r = run_program (program_path ("vistra"), {"-f"}, options);
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("a.out"), std::string::npos) << r.err;

  // The same command now succeeds, and the heading shows the bare default name.
  write_file (dir.file ("a.out"), read_file (fixture));
  r = run_program (program_path ("vistra"), {"-f"}, options);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.rfind ("\na.out:     file format ", 0), 0u) << r.out;
}

TEST (VistraCommandLine, OnlySectionsThatMatchNothing)
{
  std::string program = program_path ("vistra");
  // The repeated .nosuch does not move to the front: .other, added after its first mention, is
  // still reported ahead of it. Unmatched names fail the run even though the file itself is
  // readable.
  run_result r = run_program ("vistra", {"-h", "-j", ".nosuch", "-j", ".other", "-j", ".nosuch", fixture});
  EXPECT_EQ (r.status, 1);
  // Newest first, and a name given twice is kept once.
  EXPECT_EQ (r.err, program + ": section '.other' mentioned in a -j option, but not found in any input file\n"
                      + program + ": section '.nosuch' mentioned in a -j option, but not found in any input file\n");

  // One name seen silences the others.
  r = run_program ("vistra", {"-h", "-j", ".nosuch", "-j", ".data", fixture});
  // Here .nosuch still matches nothing, but .data is found, so the run succeeds without a message.
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
}
}  // namespace

namespace
{
// The named file does not exist, so status 0 and an empty standard error show that operands are
// not opened with -i.
TEST (VistraCommandLine, InfoListsFormatsWithoutReadingFiles)
{
  run_result r = run_program ("vistra", {"-i", "no-such-file"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out.rfind ("OXEL header file version (Veltra Corvane) 2.44\nelf64-powerpc-freebsd\n", 0), 0u) << r.out;
}
}  // namespace

namespace
{
TEST (VistraCommandLine, DisplaysNotBuiltFailTheRun)
{
  // One display switch that this build lacks, with the word its message uses for it; a further
  // display needs just another row.
  struct row
  {
    std::vector<std::string> options;
    const char *display;
  };
  const row rows[] = {
    {{"--ctf"}, "CTF"},
  };
  for (const row &r : rows)
    {
      std::vector<std::string> args = r.options;
      args.push_back (fixture);
      run_result result = run_program ("vistra", args);
      // The input is readable, so status 1 comes from the unavailable display: asking for it must
      // not pass as a success with nothing shown.
      EXPECT_EQ (result.status, 1) << r.display;
      EXPECT_NE (result.err.find (std::string ("the ") + r.display + " display is not available in this build"),
                 std::string::npos)
        << result.err;
    }
}
}  // namespace

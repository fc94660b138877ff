// strings end to end: its command line and messages, the scan of whole
// files and standard input in every encoding, offsets, separators, the
// Unicode display modes, runs that cross the read blocks, and --data on
// clang objects (fixtures/make-fixtures.sh). The expected texts follow
// from the bytes of each input, as the comments show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace
{
const std::string fixtures = FIXTURE_DIR;

run_result
strings_of (const std::vector<std::string> &args, const std::string &input = "",
            const std::string &cwd = fixtures)
{
  run_options options;
  options.cwd = cwd;
  options.input = input;
  options.env = {{"LC_ALL", "C"}};
  return run_program ("strings", args, options);
}

// COUNT NUL bytes, then TEXT.
std::string
after_zeros (size_t count, const char *text)
{
  std::string out (count, '\0');
  out += text;
  return out;
}

std::string
bytes (std::initializer_list<int> values)
{
  std::string out;
  for (int v : values)
    out += (char) v;
  return out;
}

TEST (StringsCommandLine, VersionAndHelp)
{
  std::string me = program_path ("strings");
  for (const char *option : {"--version", "-v", "-V"})
    {
      run_result r = strings_of ({option});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out.rfind ("Veltra strings (Veltra Corvane) 2.44\n", 0), 0u) << r.out;
    }
  for (const char *option : {"--help", "-h", "-H"})
    {
      run_result r = strings_of ({option});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out.rfind ("Usage: " + me + " [option(s)] [file(s)]\n"
                              " Display printable strings in [file(s)] (stdin by default)\n"
                              " The options are:\n"
                              "  -a - --all                Scan the entire file, not just the data section [default]\n"
                              "  -d --data                 Only scan the data sections in the file\n"
                              "  -f --print-file-name      Print the name of the file before each string\n",
                              0),
                 0u)
        << r.out;
      EXPECT_NE (r.out.find ("  -v -V --version           Print the program's version number\n" + me
                             + ": supported targets: elf64-powerpc-freebsd "),
                 std::string::npos);
      EXPECT_NE (r.out.find ("\nReport bugs to "), std::string::npos);
    }
}

TEST (StringsCommandLine, UsageErrorsAndFatalValues)
{
  std::string me = program_path ("strings");
  // Usage on standard error, status 1.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>> {
         {"-t", "q"}, {"-t", "xx"}, {"--radix="}, {"-e", "ll"}, {"-e", "q"}, {"--bogus"}, {"-z"}, {"-"}})
    {
      run_result r = strings_of (args);
      EXPECT_EQ (r.status, 1) << args[0];
      EXPECT_EQ (r.out, "");
      // The scanner's own complaint about an unknown option may come first.
      EXPECT_NE (r.err.find ("Usage: " + me + " [option(s)] [file(s)]\n"), std::string::npos) << args[0];
      EXPECT_EQ (r.err.find ("Report bugs"), std::string::npos);
    }
  struct row
  {
    std::vector<std::string> args;
    std::string message;
  };
  const row rows[] = {
    {{"-n", "0"}, me + ": minimum string length is too small: 0\n"},
    {{"-n", "4x"}, me + ": invalid integer argument 4x\n"},
    {{"--bytes=0x100000000"}, me + ": minimum string length is too big: 0x100000000\n"},
    {{"-n", "4294967295"}, me + ": minimum string length 4294967295 is too big\n"},
    {{"-0"}, me + ": minimum string length is too small: 0\n"},
    {{"-U", "show"}, me + ": invalid argument to -U/--unicode: show\n"},
  };
  for (const row &r : rows)
    {
      run_result result = strings_of (r.args);
      EXPECT_EQ (result.status, 1) << r.args[0];
      EXPECT_EQ (result.err, r.message);
    }
}

// The scan of standard input: one row per case, input bytes and the
// expected output.
TEST (StringsScan, Cases)
{
  struct row
  {
    std::vector<std::string> args;
    std::string input;
    std::string output;
  };
  const row rows[] = {
    // "abc" is shorter than the default minimum of 4; "abcd" is not.
    {{}, std::string ("abc\0abcd\0", 9), "abcd\n"},
    {{"-n", "3"}, std::string ("abc\0ab\0", 7), "abc\n"},
    {{"--bytes=0x3"}, std::string ("abc\0", 4), "abc\n"},
    // A bare number option counts after every other option, the last one winning.
    {{"-2", "-n", "5", "-3"}, std::string ("abc\0ab\0", 7), "abc\n"},
    {{"-10"}, "short one\001exactly ten\001", "exactly ten\n"},
    // A tab is a string character; other white space only with -w.
    {{}, "ab\tcd\nef gh\r\n", "ab\tcd\nef gh\n"},
    {{"-w"}, "ab\ncd\x01", "ab\ncd\n"},
    // Bytes of 128 and above belong to strings only in the 8-bit encoding.
    {{}, "ab\xe9" "cdef\x01", "cdef\n"},
    {{"-e", "S"}, "ab\xe9" "cdef\x01", "ab\xe9" "cdef\n"},
    // 16-bit little-endian: 68 00 69 00 21 00 21 00 is "hi!!".
    {{"-e", "l"}, bytes ({0x68, 0, 0x69, 0, 0x21, 0, 0x21, 0}), "hi!!\n"},
    {{"-e", "b"}, bytes ({0, 0x68, 0, 0x69, 0, 0x21, 0, 0x21, 0x12, 0x34}), "hi!!\n"},
    // A string may start at any byte: the odd byte before it is skipped.
    {{"-e", "b"}, bytes ({0x7, 0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44}), "ABCD\n"},
    {{"-e", "L"}, bytes ({0x61, 0, 0, 0, 0x62, 0, 0, 0, 0x63, 0, 0, 0, 0x64, 0, 0, 0}), "abcd\n"},
    {{"-e", "B"}, bytes ({0, 0, 0, 0x61, 0, 0, 0, 0x62, 0, 0, 0, 0x63, 0, 0, 0, 0x64, 0, 0}), "abcd\n"},
    // Characters above 255 are no string characters.
    {{"-e", "l"}, bytes ({0x61, 1, 0x62, 0, 0x63, 0, 0x64, 0, 0x65, 0}), "bcde\n"},
    // The separator replaces the newline after every string.
    {{"-s", ","}, std::string ("abcd\0efgh\0", 10), "abcd,efgh,"},
    {{"--output-separator=--"}, "abcd", "abcd--"},
    // Offsets of the first character: octal, decimal and hexadecimal.
    {{"-o"}, after_zeros (9, "abcd"), "     11 abcd\n"},
    {{"-t", "d"}, after_zeros (9, "abcd"), "      9 abcd\n"},
    {{"-t", "x", "-f"}, after_zeros (26, "abcd"), "{standard input}:      1a abcd\n"},
    // Unicode display: c3 a9 is one character, U+00E9.
    {{"--unicode=escape"}, "ab\xc3\xa9" "c\x01", "ab\\u00e9c\n"},
    {{"-U", "e"}, "x\xf0\x9f\x98\x80yz\x01", "x\\u01f600yz\n"},
    {{"--unicode=hex"}, "ab\xc3\xa9" "cd", "ab<0xc3a9>cd\n"},
    {{"--unicode=locale"}, "ab\xc3\xa9" "cd", "ab\xc3\xa9" "cd\n"},
    {{"--unicode=highlight"}, "ab\xc3\xa9" "cd", "ab\\u00e9cd\n"},
    // Three characters only: the sequence counts as one.
    {{"--unicode=escape"}, "a\xc3\xa9" "b\x01", ""},
    // In invalid mode a valid sequence ends the string.
    {{"--unicode=invalid"}, "abcd\xc3\xa9" "efgh\x01", "abcd\nefgh\n"},
    // A lead byte without its continuation bytes is no string character;
    // the bytes after it are scanned again.
    {{"--unicode=escape"}, "ab\xe2" "cdef\x01", "cdef\n"},
    // A partial character at the end of the data ends the scan.
    {{"-e", "l"}, bytes ({0x61, 0, 0x62, 0, 0x63, 0, 0x64, 0, 0x65}), "abcd\n"},
  };
  for (const row &r : rows)
    {
      run_result result = strings_of (r.args, r.input);
      std::string label = r.args.empty () ? "(no options)" : r.args[0];
      EXPECT_EQ (result.status, 0) << label << ": " << result.err;
      EXPECT_EQ (result.out, r.output) << label;
      EXPECT_EQ (result.err, "") << label;
    }
}

// Runs that cross the blocks in which files are read are found whole, with
// the offset of their first byte, in both scanners.
TEST (StringsScan, RunsAcrossReadBlocks)
{
  scratch_dir dir;
  std::string data (600000, '\0');
  const size_t at[] = {262140, 524286, 599970};
  for (size_t a : at)
    data.replace (a, 9, "boundary!");
  data.replace (100, 3, "xyz");
  write_file (dir.file ("big"), data);

  run_result r = strings_of ({"-t", "d", "big"}, "", dir.path ());
  EXPECT_EQ (r.out, " 262140 boundary!\n 524286 boundary!\n 599970 boundary!\n");

  // The same with two bytes a character: the characters become "b\0o\0...".
  std::string wide (600000, '\0');
  for (size_t a : at)
    for (size_t i = 0; i < 9; i++)
      wide[a + 2 * i] = "boundary!"[i];
  write_file (dir.file ("wide"), wide);
  r = strings_of ({"-e", "l", "-t", "d", "wide"}, "", dir.path ());
  EXPECT_EQ (r.out, " 262140 boundary!\n 524286 boundary!\n 599970 boundary!\n");

  // A string that runs to the end of the file is printed with its separator.
  write_file (dir.file ("tail"), std::string (300000, 'q'));
  r = strings_of ({"-n", "299999", "tail"}, "", dir.path ());
  std::string whole (300000, 'q');
  whole += '\n';
  EXPECT_EQ (r.out, whole);
}

TEST (StringsFiles, MessagesAndStatus)
{
  std::string me = program_path ("strings");
  scratch_dir dir;
  write_file (dir.file ("one"), "first-file-text");
  write_file (dir.file ("args"), "-f\n-n 6\n");

  run_result r = strings_of ({"missing", "one", "."}, "", dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "first-file-text\n");
  EXPECT_EQ (r.err, me + ": 'missing': No such file\n" + me + ": Warning: '.' is a directory\n");

  // "-" names no file; files after it are scanned.
  r = strings_of ({"-", "one"}, "", dir.path ());
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "first-file-text\n");

  r = strings_of ({"@args", "one"}, "", dir.path ());
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "one: first-file-text\n");

  // Without files standard input is read, even with --data.
  r = strings_of ({"-d"}, "from-standard-input");
  EXPECT_EQ (r.out, "from-standard-input\n");
}

// strs-64be.o: .rodata at file offset 0x40 holds "data-section-string"
// (0x40), "abc" (too short), "first" (0x58) and "second" (0x60); .data at
// 0x68 holds "writable\tdata text". The compiler's .comment, at 0x7c, is
// not loaded, so --data leaves it out; so are the names in the symbol and
// string tables.
TEST (StringsFiles, DataSectionsOfObjects)
{
  run_result r = strings_of ({"-d", "-t", "x", "strs-64be.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "     40 data-section-string\n"
                    "     58 first\n"
                    "     60 second\n"
                    "     68 writable\tdata text\n");

  r = strings_of ({"-a", "-t", "x", "strs-64be.o"});
  EXPECT_EQ (r.out.rfind ("     40 data-section-string\n"
                          "     58 first\n"
                          "     60 second\n"
                          "     68 writable\tdata text\n"
                          "     7d ",
                          0),
             0u)
    << r.out;
  EXPECT_NE (r.out.find (" greeting\n"), std::string::npos);

  // The little-endian 32-bit object has the same strings at its own
  // offsets (.rodata at 0x34, .data at 0x5c).
  r = strings_of ({"--data", "-f", "-t", "d", "strs-32le.o"});
  EXPECT_EQ (r.out, "strs-32le.o:      52 data-section-string\n"
                    "strs-32le.o:      76 first\n"
                    "strs-32le.o:      84 second\n"
                    "strs-32le.o:      92 writable\tdata text\n");

  // A file the library does not know is scanned whole even with --data.
  scratch_dir dir;
  write_file (dir.file ("plain"), std::string ("\0\0plain-text\0", 13));
  r = strings_of ({"-d", "-o", "plain"}, "", dir.path ());
  EXPECT_EQ (r.out, "      2 plain-text\n");
}
}

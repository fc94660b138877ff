// The tool helpers on their own: mode texts, member path checks, numbers,
// the input file check, library error messages, archive-qualified names,
// temporary files, the demangling-style list and the target listings.
#include "tool-helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run.h"

namespace
{
// Gives each test the message prefix and the initialised library that it relies on.
class ToolHelpers : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    // The expected messages below start with "prog: " because the helpers put this name in front
    // of what they report, so changing it breaks nearly every message check.
    program_name = "prog";
    (void) oxel_library_init ();
  }
};

TEST_F (ToolHelpers, ModeText)
{
  // Each row pairs a full mode word with its ten characters. A special bit shares the place of an
  // execute bit: lower case when execute is set too, upper case when it is not. So 0102750 has
  // group r-x and gives "r-s", while 0102740 has group r-- and gives "r-S". A mode of 0 has no
  // file type and still fills all ten places with '-'.
  struct row
  {
    unsigned long mode;
    const char *text;
  };
  const row rows[] = {
    {0100644, "-rw-r--r--"}, {0104755, "-rwsr-xr-x"}, {0101644, "-rw-r--r-T"}, {0101645, "-rw-r--r-t"},
    {0102750, "-rwxr-s---"}, {0102740, "-rwxr-S---"}, {0104644, "-rwSr--r--"}, {040755, "drwxr-xr-x"},
    {0120777, "lrwxrwxrwx"}, {010600, "prw-------"}, {020600, "crw-------"}, {060600, "brw-------"},
    {0140600, "srw-------"}, {0, "----------"},
  };
  for (const row &r : rows)
    {
      char buffer[11];
      // A mark just behind the ten characters shows any write past them. The helper must add no
      // terminating null, which is why the comparison below passes the length 10 explicitly.
      buffer[10] = '#';
      tool_mode_string (r.mode, buffer);
      EXPECT_EQ (std::string (buffer, 10), r.text) << std::oct << r.mode;
      EXPECT_EQ (buffer[10], '#') << "wrote past the ten characters";
    }
}

TEST_F (ToolHelpers, MemberPathNames)
{
  // Only a whole component equal to ".." is refused, wherever it stands, along with absolute
  // names. Names that merely begin with two dots, such as "..a" or "a/..b", pass the next loop,
  // and so does the empty name.
  for (const char *name : {"/etc/x", "..", "a/../b", "a/..", "../a", "a//../b"})
    EXPECT_FALSE (tool_member_path_is_safe (name)) << name;
  for (const char *name : {"...", "a/..b", "", "a", "a/b/c", "..a", "./x"})
    EXPECT_TRUE (tool_member_path_is_safe (name)) << name;
}

// A member name without ".." can still lead out of the extraction
// directory through a symbolic link that exists there.
TEST_F (ToolHelpers, MemberPathThroughSymbolicLinks)
{
  scratch_dir outside;
  scratch_dir target;
  ASSERT_EQ (mkdir (target.file ("sub").c_str (), 0755), 0);
  // The links cover the separate cases: "out" leads to a directory outside, "in" to one inside,
  // "dangling" to an absolute place that does not exist, and "file-out" to a file outside.
  // "sub/up" climbs one level but ends in the target directory itself.
  ASSERT_EQ (symlink (outside.path ().c_str (), target.file ("out").c_str ()), 0);
  ASSERT_EQ (symlink ("sub", target.file ("in").c_str ()), 0);
  ASSERT_EQ (symlink ("/nonexistent/place", target.file ("dangling").c_str ()), 0);
  write_file (outside.file ("victim"), "x");
  ASSERT_EQ (symlink (outside.file ("victim").c_str (), target.file ("file-out").c_str ()), 0);
  ASSERT_EQ (symlink ("..", target.file ("sub/up").c_str ()), 0);

  const char *dir = target.path ().c_str ();
  struct row
  {
    const char *name;
    bool safe;
  };
  // A link is followed even when it is the last component, so "out" alone is refused while "in" is
  // accepted. "sub/up/x" resolves to "x" in the target and passes; "sub/up/out/x" gets back to the
  // target the same way and then leaves through "out". Components that do not exist yet, as in
  // "new/dir/x", are no obstacle.
  const row rows[] = {
    {"out/x", false},       {"out", false},          {"dangling", false},  {"dangling/x", false},
    {"file-out", false},    {"in/x", true},          {"in", true},         {"sub/x", true},
    {"sub/up/x", true},     {"sub/up/out/x", false}, {"new/dir/x", true},  {"plain", true},
  };
  for (const row &r : rows)
    EXPECT_EQ (tool_member_path_is_safe_in (dir, r.name), r.safe) << r.name;

  // Without a directory the check is relative to the current one.
  char *cwd = getcwd (nullptr, 0);
  // The working directory belongs to the whole process, so it is put back below before other tests
  // run.
  ASSERT_EQ (chdir (dir), 0);
  EXPECT_FALSE (tool_member_path_is_safe ("out/x"));
  EXPECT_TRUE (tool_member_path_is_safe ("in/x"));
  ASSERT_EQ (chdir (cwd), 0);
  free (cwd);
}

TEST_F (ToolHelpers, ParseNumber)
{
  // The prefix chooses the base: "0x10" is hexadecimal 16, "010" is octal 8, and "42" is decimal.
  EXPECT_EQ (tool_parse_number ("0x10", "size"), 16u);
  EXPECT_EQ (tool_parse_number ("010", "size"), 8u);
  EXPECT_EQ (tool_parse_number ("42", "size"), 42u);
  // The helper ends the process on a bad number, so this runs as an exit test in a child process.
  // Trailing text such as the "k" makes the whole number bad, and the second argument is quoted in
  // the message.
  EXPECT_EXIT (tool_parse_number ("12k", "--gap-fill"), ::testing::ExitedWithCode (1),
               "^prog: --gap-fill: bad number: 12k\n$");
}

TEST_F (ToolHelpers, FileSize)
{
  scratch_dir dir;
  write_file (dir.file ("empty"), "");
  write_file (dir.file ("five"), "12345");

  ::testing::internal::CaptureStderr ();
  // An empty file is a valid input with size 0; failure is -1. A null name also gives -1 but
  // prints nothing, as the empty capture shows.
  EXPECT_EQ (tool_file_size (dir.file ("empty").c_str ()), 0);
  EXPECT_EQ (tool_file_size (dir.file ("five").c_str ()), 5);
  EXPECT_EQ (tool_file_size (nullptr), -1);
  EXPECT_EQ (::testing::internal::GetCapturedStderr (), "");

  struct row
  {
    std::string name;
    std::string message;
  };
  // Each way to fail has its own wording. The last row uses an ordinary file as if it were a
  // directory, so the lookup fails with a reason other than a missing file and that reason is
  // printed.
  const row rows[] = {
    {dir.file ("missing"), "prog: '" + dir.file ("missing") + "': No such file\n"},
    {dir.path (), "prog: Warning: '" + dir.path () + "' is a directory\n"},
    {"/dev/null", "prog: Warning: '/dev/null' is not an ordinary file\n"},
    {dir.file ("five") + "/x", "prog: Warning: could not locate '" + dir.file ("five")
                                 + "/x'.  reason: Not a directory\n"},
  };
  for (const row &r : rows)
    {
      ::testing::internal::CaptureStderr ();
      EXPECT_EQ (tool_file_size (r.name.c_str ()), -1) << r.name;
      EXPECT_EQ (::testing::internal::GetCapturedStderr (), r.message);
    }
}

TEST_F (ToolHelpers, LibraryErrorMessages)
{
  ::testing::internal::CaptureStderr ();
  // The order matters: the first two reports expect no library error to be set. Reporting does not
  // clear the error set after them, so every later report in this test, the exit test for "z.o"
  // included, ends in "file in wrong format".
  tool_report_library_error (nullptr);
  tool_report_library_error ("f.o");
  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
  tool_report_library_error ("f.o");
  tool_report_library_error_at ("f.o", nullptr, nullptr, "reading %s", "x");
  EXPECT_EQ (::testing::internal::GetCapturedStderr (),
             "prog: cause of error unknown\n"
             "prog: f.o: cause of error unknown\n"
             "prog: f.o: file in wrong format\n"
             "prog: f.o: reading x: file in wrong format\n");

  // Zeroed objects with only the names and the archive link filled in are enough for the reports;
  // no file is opened.
  oxel archive {};
  archive.filename = "lib.a";
  oxel member {};
  member.filename = "m.o";
  member.containing_archive = &archive;
  asection section {};
  section.name = ".text";
  ::testing::internal::CaptureStderr ();
  // With no file name given, the name is built from the member, its archive and the section:
  // "lib.a(m.o)[.text]". In the next call the given name wins over the member's.
  tool_report_library_error_at (nullptr, &member, &section, nullptr);
  tool_report_library_error_at ("given", &member, nullptr, "at %d", 4);
  EXPECT_EQ (::testing::internal::GetCapturedStderr (),
             "prog: lib.a(m.o)[.text]: file in wrong format\n"
             "prog: given: at 4: file in wrong format\n");

  EXPECT_EXIT (tool_fatal_library_error ("z.o"), ::testing::ExitedWithCode (1),
               "^prog: z.o: file in wrong format\n$");
  EXPECT_EXIT (tool_fatal ("bad %s", "thing"), ::testing::ExitedWithCode (1), "^prog: bad thing\n$");
}

TEST_F (ToolHelpers, ArchiveQualifiedNames)
{
  oxel archive {};
  archive.filename = "lib.a";
  oxel member {};
  member.filename = "m.o";
  EXPECT_STREQ (oxel_get_archive_filename (&member), "m.o");
  member.containing_archive = &archive;
  EXPECT_STREQ (oxel_get_archive_filename (&member), "lib.a(m.o)");

  // The buffer grows for longer names and is reused.
  std::string long_name (300, 'n');
  // The member only points at the characters of long_name, which must therefore outlive its use.
  // The result is 307 characters long: 6 for "lib.a(", 300 for the name and 1 for ")".
  member.filename = long_name.c_str ();
  EXPECT_EQ (std::string (oxel_get_archive_filename (&member)), "lib.a(" + long_name + ")");

  // Members of a thin archive are files of their own, so the name stands without the archive
  // around it.
  archive.thin_archive = 1;
  EXPECT_STREQ (oxel_get_archive_filename (&member), long_name.c_str ());
}

TEST_F (ToolHelpers, TemporaryFilesBesideThePath)
{
  scratch_dir dir;
  int fd = -1;
  char *name = tool_make_temp_file (dir.file ("out.o").c_str (), &fd);
  ASSERT_NE (name, nullptr);
  ASSERT_GE (fd, 0);
  close (fd);
  std::string text = name;
  // The temporary name sits in the directory of the given path, not in a common one. It adds nine
  // characters to that directory: "/st" and six more.
  EXPECT_EQ (text.substr (0, dir.path ().size () + 3), dir.path () + "/st");
  EXPECT_EQ (text.size (), dir.path ().size () + 9);
  struct stat status;
  EXPECT_EQ (stat (name, &status), 0);
  EXPECT_TRUE (S_ISREG (status.st_mode));
  free (name);

  char *directory = tool_make_temp_dir (dir.file ("out.o").c_str ());
  ASSERT_NE (directory, nullptr);
  EXPECT_EQ (stat (directory, &status), 0);
  EXPECT_TRUE (S_ISDIR (status.st_mode));
  rmdir (directory);
  free (directory);

  // Clearing the error before each failing call proves that this call set it, and not an earlier
  // one.
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (tool_make_temp_file ("/nonexistent-dir/out.o", &fd), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (tool_make_temp_dir ("/nonexistent-dir/out.o"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
}

TEST_F (ToolHelpers, DemanglingStyleList)
{
  scratch_dir dir;
  FILE *stream = fopen (dir.file ("out").c_str (), "w+");
  ASSERT_NE (stream, nullptr);
  // The long prefix forces the list onto a second line, which is indented by the prefix's leading
  // blanks rather than its full width. With the two-blank prefix all seven names fit on one line
  // of 63 columns.
  print_demangling_styles (stream, "                           STYLE can be ");
  print_demangling_styles (stream, "  ");
  fclose (stream);
  EXPECT_EQ (read_file (dir.file ("out")),
             "                           STYLE can be \"none\", \"auto\", \"veltra-v3\", \"java\",\n"
             "                           \"felsa\", \"dlang\", \"rust\"\n"
             "  \"none\", \"auto\", \"veltra-v3\", \"java\", \"felsa\", \"dlang\", \"rust\"\n");
}

TEST_F (ToolHelpers, TargetListsAndMatchingFormats)
{
  scratch_dir dir;
  FILE *stream = fopen (dir.file ("out").c_str (), "w+");
  ASSERT_NE (stream, nullptr);
  tool_list_targets ("prog", stream);
  tool_list_targets (nullptr, stream);
  tool_list_architectures (nullptr, stream);
  fclose (stream);
  std::string text = read_file (dir.file ("out"));
  // Searching backwards from position 0 can only match at the start, so this checks the beginning
  // of the text. Without a program name the heading starts with a capital "Supported" instead.
  EXPECT_EQ (text.rfind ("prog: supported targets: elf64-powerpc-freebsd elf64-powerpc ", 0), 0u) << text;
  EXPECT_NE (text.find ("\nSupported targets: elf64-powerpc-freebsd "), std::string::npos);
  EXPECT_NE (text.find ("\nSupported architectures: "), std::string::npos);
  EXPECT_NE (text.find (" powerpc:common64"), std::string::npos);

  auto **names = static_cast<const char **> (malloc (3 * sizeof (char *)));
  names[0] = "elf64-powerpc";
  names[1] = "elf64-big";
  // The null pointer ends the list.
  names[2] = nullptr;
  ::testing::internal::CaptureStderr ();
  tool_list_matching_formats (names);
  EXPECT_EQ (::testing::internal::GetCapturedStderr (), "prog: Matching formats: elf64-powerpc elf64-big\n");
}

TEST_F (ToolHelpers, MemberLineWithoutStatus)
{
  oxel member {};
  member.filename = "m.o";
  member.member_offset = 0x44;
  scratch_dir dir;
  FILE *stream = fopen (dir.file ("out").c_str (), "w+");
  ASSERT_NE (stream, nullptr);
  // The two flags ask for the status columns and for the offset. An offset of 0 is left out even
  // when asked for, so the third line is the bare name.
  tool_print_member_line (stream, &member, false, false);
  tool_print_member_line (stream, &member, false, true);
  member.member_offset = 0;
  tool_print_member_line (stream, &member, false, true);
  fclose (stream);
  EXPECT_EQ (read_file (dir.file ("out")), "m.o\nm.o 0x44\nm.o\n");
}
}

namespace
{
// The header lines of the blocks of a target table: the lines that start
// with blanks and hold target names.
std::vector<std::string>
table_lines (const std::string &text)
{
  // Collects every line after the first empty line, later empty ones included. Text without an
  // empty line gives no lines, and a loop over the result would then check nothing. A last line
  // without a newline is still taken.
  std::vector<std::string> lines;
  size_t start = text.find ("\n\n");
  if (start == std::string::npos)
    return lines;
  for (size_t at = start + 2; at < text.size ();)
    {
      size_t end = text.find ('\n', at);
      if (end == std::string::npos)
        end = text.size ();
      lines.push_back (text.substr (at, end - at));
      at = end + 1;
    }
  return lines;
}

// Runs the table printer with COLUMNS set to the given text, or unset for null, and returns what
// went to standard output. COLUMNS is left unset afterwards.
std::string
target_table_with_columns (const char *columns)
{
  if (columns != nullptr)
    setenv ("COLUMNS", columns, 1);
  else
    unsetenv ("COLUMNS");
  ::testing::internal::CaptureStdout ();
  // The printer returns true on failure.
  bool failed = tool_print_target_table ();
  std::string text = ::testing::internal::GetCapturedStdout ();
  unsetenv ("COLUMNS");
  EXPECT_FALSE (failed);
  return text;
}

TEST_F (ToolHelpers, TargetTableFitsTheScreen)
{
  std::string text = target_table_with_columns (nullptr);
  EXPECT_EQ (text.rfind ("OXEL header file version (Veltra Corvane) 2.44\nelf64-powerpc-freebsd\n"
                         " (header big endian, data big endian)\n",
                         0),
             0u);
  std::vector<std::string> lines = table_lines (text);
  // Guards the loop below, which would pass without checking anything if no table were found.
  ASSERT_FALSE (lines.empty ());
  // With COLUMNS unset, the lines must keep to 80 characters.
  for (const std::string &line : lines)
    EXPECT_LE (line.size (), 80u) << line;
  EXPECT_EQ (lines[0].rfind ("                 elf64-powerpc-freebsd elf64-powerpc ", 0), 0u) << lines[0];

  text = target_table_with_columns ("120");
  for (const std::string &line : table_lines (text))
    EXPECT_LE (line.size (), 120u) << line;
}

// However narrow the screen, every target still gets a block and the
// listing ends.
TEST_F (ToolHelpers, TargetTableOnATinyScreen)
{
  const char **names = oxel_list_target_names ();
  ASSERT_NE (names, nullptr);
  for (const char *columns : {"1", "-7", "20"})
    {
      std::string text = target_table_with_columns (columns);
      // The pattern has only blanks before the name and " \n" right after it, so each target must
      // stand alone on a heading line, even where the name itself is wider than the screen.
      for (const char **p = names; *p != nullptr; p++)
        EXPECT_NE (text.find ("                 " + std::string (*p) + " \n"), std::string::npos)
          << *p << " with COLUMNS=" << columns;
    }
  // Only the array is freed here, not the names in it.
  free (names);
}
}

#include "archive-bytes.h"

namespace
{
// A member of a real archive: its header gives mode, owner, group, size
// and date; the offset is where its data starts in the archive.
TEST_F (ToolHelpers, MemberLineOfAnArchiveMember)
{
  scratch_dir dir;
  write_file (dir.file ("lib.a"), archive_bytes ({{"m.o", "hello world"}, {"n.o", "x"}}));
  oxel *archive = oxel_open_for_reading (dir.file ("lib.a").c_str (), "elf64-big");
  ASSERT_NE (archive, nullptr);
  ASSERT_TRUE (oxel_probe_format (archive, OXEL_KIND_ARCHIVE));
  const char *saved_tz = getenv ("TZ");
  // The text is copied because setenv may invalidate what getenv returned. Afterwards saved_tz
  // only tells whether TZ was set at all.
  std::string saved = saved_tz != nullptr ? saved_tz : "";
  // The date is shown in local time, so the zone is fixed to make the header's time of 0 read as
  // midnight on the first of January 1970.
  setenv ("TZ", "UTC", 1);
  tzset ();

  FILE *stream = fopen (dir.file ("out").c_str (), "w+");
  ASSERT_NE (stream, nullptr);
  oxel *first = oxel_open_next_member (archive, nullptr);
  ASSERT_NE (first, nullptr);
  tool_print_member_line (stream, first, true, true);
  // The walk goes from member to member: null asks for the first one, and the previous member asks
  // for the next.
  oxel *second = oxel_open_next_member (archive, first);
  ASSERT_NE (second, nullptr);
  tool_print_member_line (stream, second, false, true);
  fclose (stream);
  // The first data starts after the 8-byte magic and a 60-byte header, at 68 or 0x44. Its 11 bytes
  // are padded to 12, so the next header starts at 80 and its data at 140, or 0x8c.
  EXPECT_EQ (read_file (dir.file ("out")), "rw-r--r-- 0/0     11 Jan  1 00:00 1970 m.o 0x44\n"
                                            "n.o 0x8c\n");
  EXPECT_STREQ (oxel_get_archive_filename (second), (dir.file ("lib.a") + "(n.o)").c_str ());
  (void) oxel_close_file (archive);

  if (saved_tz != nullptr)
    setenv ("TZ", saved.c_str (), 1);
  else
    unsetenv ("TZ");
  tzset ();
}
}

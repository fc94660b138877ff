// pakk and tabbit end to end: archives they write are read back by llvm-ar
// and llvm-nm; the command line's texts and statuses; the member
// operations' order rules; librarian scripts; and the safety of extraction
// and of replacing an archive.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../tools/archive-bytes.h"
#include "run.h"
#include "text-lines.h"

namespace
{

// Objects of odd and even sizes, and names of 15, 16 and more characters
// (fixtures/make-fixtures.sh).
const std::vector<std::string> object_names
  = {"a.o", "b.o", "fifteen_chars.o", "sixteen_chars_.o", "a_much_longer_member_name.o"};

class pakk_test : public testing::Test
{
protected:
  void SetUp () override
  {
    for (const std::string &name : object_names)
      write_file (dir_.file (name), read_file (std::string (FIXTURE_DIR) + "/" + name));
    write_file (dir_.file ("odd.txt"), "odd");
  }

  run_result pakk (const std::vector<std::string> &args, const std::string &input = {})
  {
    run_options options;
    options.cwd = dir_.path ();
    options.input = input;
    options.env = {{"LC_ALL", "C"}};
    return run_program ("pakk", args, options);
  }
  run_result tabbit (const std::vector<std::string> &args)
  {
    run_options options;
    options.cwd = dir_.path ();
    return run_program ("tabbit", args, options);
  }
  run_result llvm (const std::string &tool, const std::vector<std::string> &args)
  {
    run_options options;
    options.cwd = dir_.path ();
    return run_program ("/usr/bin/" + tool, args, options);
  }
  std::vector<std::string> members (const std::string &archive)
  {
    return lines_of (llvm ("llvm-ar", {"t", archive}).out);
  }
  std::string bytes (const std::string &name) { return read_file (dir_.file (name)); }

  scratch_dir dir_;
};

TEST_F (pakk_test, archives_read_back_through_llvm_ar_and_llvm_nm)
{
  const std::vector<std::string> files = {"a.o", "b.o", "fifteen_chars.o", "sixteen_chars_.o",
                                          "a_much_longer_member_name.o", "odd.txt"};
  std::vector<std::string> args = {"rcs", "lib.a"};
  args.insert (args.end (), files.begin (), files.end ());
  run_result r = pakk (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (members ("lib.a"), files);

  // Every member comes back byte for byte.
  mkdir (dir_.file ("out").c_str (), 0777);
  run_options in_out;
  in_out.cwd = dir_.file ("out");
  ASSERT_EQ (run_program ("/usr/bin/llvm-ar", {"x", "../lib.a"}, in_out).status, 0);
  for (const std::string &f : files)
    EXPECT_EQ (read_file (dir_.file ("out/" + f)), bytes (f)) << f;

  // The index is the one llvm-ar builds for the same objects.
  ASSERT_EQ (llvm ("llvm-ar", {"rcs", "ref.a", "a.o", "b.o", "fifteen_chars.o", "sixteen_chars_.o",
                               "a_much_longer_member_name.o", "odd.txt"})
               .status,
             0);
  EXPECT_EQ (llvm ("llvm-nm", {"--print-armap", "lib.a"}).out.substr (0, 200),
             llvm ("llvm-nm", {"--print-armap", "ref.a"}).out.substr (0, 200));

  // Deterministic by default: the same bytes again, zero dates and ids.
  std::string first = bytes ("lib.a");
  unlink (dir_.file ("lib.a").c_str ());
  ASSERT_EQ (pakk (args).status, 0);
  EXPECT_EQ (bytes ("lib.a"), first);
  EXPECT_EQ (lines_of (pakk ({"tv", "lib.a", "a.o"}).out),
             std::vector<std::string> {"rw-r--r-- 0/0    944 Jan  1 00:00 1970 a.o"});
  // U writes real dates.
  ASSERT_EQ (pakk ({"rU", "lib.a", "a.o"}).status, 0);
  EXPECT_EQ (pakk ({"tv", "lib.a", "a.o"}).out.find ("1970"), std::string::npos);
}

TEST_F (pakk_test, members_go_where_the_position_puts_them)
{
  ASSERT_EQ (pakk ({"rc", "lib.a", "a.o", "b.o"}).status, 0);
  // Replacing keeps the place; `b' puts new members before the position.
  ASSERT_EQ (pakk ({"r", "lib.a", "a.o"}).status, 0);
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "b.o"}));
  ASSERT_EQ (pakk ({"rb", "a.o", "lib.a", "odd.txt"}).status, 0);
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"odd.txt", "a.o", "b.o"}));
  ASSERT_EQ (pakk ({"ma", "b.o", "lib.a", "odd.txt"}).status, 0);
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "b.o", "odd.txt"}));
  // Quick append adds a second a.o; N picks the instance.
  ASSERT_EQ (pakk ({"q", "lib.a", "a.o"}).status, 0);
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "b.o", "odd.txt", "a.o"}));
  ASSERT_EQ (pakk ({"dN", "2", "lib.a", "a.o"}).status, 0);
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "b.o", "odd.txt"}));
  run_result r = pakk ({"pv", "lib.a", "odd.txt"});
  EXPECT_EQ (r.out, "\n<odd.txt>\n\nodd");
  r = pakk ({"xv", "lib.a", "x.o"});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "no entry x.o in archive\n");
}

// The dependency record goes after the first file as "__.LIBDEP", holding
// the text and its NUL; given again it replaces the old record. Also with
// an explicit target.
TEST_F (pakk_test, libdeps_record)
{
  run_result r = pakk ({"rcs", "-l", "-lm -L/opt/lib", "lib.a", "a.o", "b.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "__.LIBDEP", "b.o"}));
  EXPECT_EQ (llvm ("llvm-ar", {"p", "lib.a", "__.LIBDEP"}).out, std::string ("-lm -L/opt/lib\0", 15));
  EXPECT_EQ (pakk ({"p", "lib.a", "__.LIBDEP"}).out, std::string ("-lm -L/opt/lib\0", 15));

  r = pakk ({"r", "--record-libdeps=-lz", "--target=elf64-powerpc-freebsd", "lib.a"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "__.LIBDEP", "b.o"}));
  EXPECT_EQ (llvm ("llvm-ar", {"p", "lib.a", "__.LIBDEP"}).out, std::string ("-lz\0", 4));
  // The record is no object: the index names only the objects' symbols.
  ASSERT_EQ (llvm ("llvm-ar", {"rcs", "ref.a", "a.o", "b.o"}).status, 0);
  std::string index = llvm ("llvm-nm", {"--print-armap", "lib.a"}).out;
  std::string reference = llvm ("llvm-nm", {"--print-armap", "ref.a"}).out;
  EXPECT_EQ (index.substr (0, index.find ("\n\n")), reference.substr (0, reference.find ("\n\n")));
}

TEST_F (pakk_test, command_line_texts_and_statuses)
{
  ASSERT_EQ (pakk ({"rc", "lib.a", "a.o"}).status, 0);
  ASSERT_EQ (pakk ({"rcT", "thin.a", "a.o"}).status, 0);
  struct
  {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
    {{"rt", "lib.a"}, 1, "pakk: two different operation options specified\n"},
    // Old-style letters after a long option are decoded as well.
    {{"--output", ".", "rt", "lib.a"}, 1, "pakk: two different operation options specified\n"},
    {{"xN", "0", "lib.a", "a.o"}, 1, "pakk: Value for `N' must be positive.\n"},
    {{"x", "thin.a"}, 1, "pakk: `x' cannot be used on thin archives.\n"},
    {{"t", "missing.a"}, 9, "pakk: missing.a: No such file or directory\n"},
    {{"ru", "lib.a", "a.o"}, 0, "pakk: `u' modifier ignored since `D' is the default (see `U')\n"},
    {{"tu", "lib.a"}, 1, "pakk: `u' is only meaningful with the `r' option.\n"},
    {{"tN", "1", "lib.a"}, 1, "pakk: `N' is only meaningful with the `x' and `d' options.\n"},
    {{"c", "c", "lib.a"}, 1, "pakk: no operation specified\n"},
    {{"rl", "x", "-l", "y", "lib.a"}, 1, "pakk: libdeps specified more than once\n"},
    {{"r"}, 1, "Usage: pakk [emulation options] [-]{dmpqrstx}"},
    {{"mx", "lib.a", "nothere.o"}, 1, "pakk: two different operation options specified\n"},
    {{"m", "lib.a", "nothere.o"}, 1, "pakk: no entry nothere.o in archive lib.a!\n"},
  };
  const std::string path = program_path ("pakk");
  for (const auto &c : cases)
    {
      run_result r = pakk (c.args);
      // Messages name the program as it was started.
      std::string err = r.err;
      for (size_t at; (at = err.find (path)) != std::string::npos;)
        err.replace (at, path.size (), "pakk");
      EXPECT_EQ (r.status, c.status) << c.args[0];
      EXPECT_EQ (err.substr (0, c.err_start.size ()), c.err_start) << c.args[0];
    }
  run_result help = pakk ({"--help"});
  EXPECT_EQ (help.status, 0);
  EXPECT_NE (help.out.find (" generic modifiers:\n"), std::string::npos);
  EXPECT_NE (help.out.find ("  --plugin <p> - load the specified plugin\n"), std::string::npos);
}

// Every member header is read before any member is listed, printed or
// extracted: a damaged archive gives its error and nothing else.
TEST_F (pakk_test, a_damaged_archive_is_reported_before_any_member_is_used)
{
  ASSERT_EQ (pakk ({"rc", "lib.a", "a.o", "b.o", "odd.txt"}).status, 0);
  std::string whole = bytes ("lib.a");
  write_file (dir_.file ("cut.a"), whole.substr (0, whole.size () - 2));
  ASSERT_EQ (mkdir (dir_.file ("out").c_str (), 0777), 0);
  const std::string path = program_path ("pakk");
  for (const char *op : {"t", "tv", "p", "x", "xv"})
    {
      run_result r = pakk ({"--output", "out", op, "cut.a"});
      EXPECT_EQ (r.status, 1) << op;
      EXPECT_EQ (r.out, "") << op;
      EXPECT_EQ (r.err, path + ": cut.a: malformed archive\n") << op;
    }
  EXPECT_TRUE (std::filesystem::is_empty (dir_.file ("out")));
}

TEST_F (pakk_test, tabbit_rebuilds_and_restamps_the_index)
{
  ASSERT_EQ (pakk ({"rcS", "noidx.a", "a.o", "b.o"}).status, 0);
  EXPECT_EQ (llvm ("llvm-nm", {"--print-armap", "noidx.a"}).out.find ("Archive map"), std::string::npos);
  run_result r = tabbit ({"-t", "noidx.a"});
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("noidx.a: no archive map to update"), std::string::npos);
  ASSERT_EQ (tabbit ({"noidx.a"}).status, 0);
  EXPECT_NE (llvm ("llvm-nm", {"--print-armap", "noidx.a"}).out.find ("a in a.o"), std::string::npos);
  EXPECT_EQ (tabbit ({"-t", "noidx.a"}).status, 0);
  // Deleting the index rewrites the archive without one.
  ASSERT_EQ (pakk ({"d", "noidx.a", "__.SYMDEF"}).status, 0);
  EXPECT_EQ (llvm ("llvm-nm", {"--print-armap", "noidx.a"}).out.find ("Archive map"), std::string::npos);
  EXPECT_EQ (members ("noidx.a"), (std::vector<std::string> {"a.o", "b.o"}));
}

TEST_F (pakk_test, librarian_scripts)
{
  run_result r = pakk ({"-M"}, "create s.a\naddmod a.o +\n b.o\nsave\nend\n");
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (members ("s.a"), (std::vector<std::string> {"a.o", "b.o"}));

  r = pakk ({"-M"}, "addmod a.o\n");
  EXPECT_EQ (r.status, 9);
  EXPECT_NE (r.err.find (": no open output archive\n"), std::string::npos);

  // Mixed case is a file name, so a syntax error; a tab and '#' are echoed.
  r = pakk ({"-M"}, "Open s.a\n\t#\nopen s.a\nlist\nextract a.o\nend\n");
  EXPECT_EQ (r.status, 0) << r.err;
  std::vector<std::string> out = lines_of (r.out);
  ASSERT_GE (out.size (), 5u);
  EXPECT_EQ (out[0], "Syntax error in archive script, line 1");
  EXPECT_EQ (out[1].substr (0, 28), "\t#Current open archive is st");
  EXPECT_EQ (out.back (), "x - a.o");
  EXPECT_EQ (bytes ("a.o"), read_file (dir_.file ("a.o")));

  // Neither END without SAVE nor the end of input leaves a temporary behind.
  ASSERT_EQ (pakk ({"-M"}, "open s.a\naddmod odd.txt\n").status, 0);
  ASSERT_EQ (pakk ({"-M"}, "create t.a\nopen s.a\nend\n").status, 0);
  run_result ls = run_program ("/bin/ls", {dir_.path ()});
  EXPECT_EQ (ls.out.find ("st"), std::string::npos) << ls.out;
  EXPECT_EQ (members ("s.a"), (std::vector<std::string> {"a.o", "b.o"}));
}

TEST_F (pakk_test, extraction_stays_inside_the_target_directory)
{
  // Names with a '/' need the long-name table.
  std::string table = "../evil/\n/tmp/abs/\nlink/x/\n";
  std::string archive = archive_bytes ({{"/", table}, {"/0", "up"}, {"/9", "abs"}, {"/19", "through"}, {"plain", "p"}});
  // The table member is "//", the references "/N" without the '/' ending.
  archive.replace (8, 16, "//              ");
  for (const char *ref : {"/0/", "/9/", "/19/"})
    archive.replace (archive.find (ref), strlen (ref), std::string (ref).substr (0, strlen (ref) - 1) + " ");
  write_file (dir_.file ("evil.a"), archive);
  mkdir (dir_.file ("work").c_str (), 0777);
  mkdir (dir_.file ("outside").c_str (), 0777);
  // A planted link on the way out of the directory, and one at a member's
  // own name.
  symlink ("../outside", dir_.file ("work/link").c_str ());
  symlink ("../outside/p", dir_.file ("work/plain").c_str ());
  run_options options;
  options.cwd = dir_.file ("work");
  run_result r = run_program ("pakk", {"x", "../evil.a"}, options);
  EXPECT_EQ (read_file (dir_.file ("work/evil")), "up");
  EXPECT_EQ (read_file (dir_.file ("work/abs")), "abs");
  EXPECT_EQ (read_file (dir_.file ("work/x")), "through");
  EXPECT_NE (r.err.find ("illegal output pathname for archive member: ../evil, using 'evil' instead"),
             std::string::npos);
  EXPECT_EQ (access (dir_.file ("outside/x").c_str (), F_OK), -1);
  EXPECT_EQ (access (dir_.file ("outside/p").c_str (), F_OK), -1);
  EXPECT_NE (r.status, 0);   // the planted link at "plain" is not followed

  // With --output the same rules hold against that directory.
  mkdir (dir_.file ("dest").c_str (), 0777);
  r = pakk ({"xP", "--output=dest", "evil.a", "../evil"});
  EXPECT_EQ (read_file (dir_.file ("dest/evil")), "up");
}

TEST_F (pakk_test, a_hard_linked_archive_stays_linked)
{
  ASSERT_EQ (pakk ({"rc", "lib.a", "a.o"}).status, 0);
  ASSERT_EQ (link (dir_.file ("lib.a").c_str (), dir_.file ("other.a").c_str ()), 0);
  ASSERT_EQ (pakk ({"r", "lib.a", "b.o"}).status, 0);
  struct stat one, two;
  ASSERT_EQ (stat (dir_.file ("lib.a").c_str (), &one), 0);
  ASSERT_EQ (stat (dir_.file ("other.a").c_str (), &two), 0);
  EXPECT_EQ (one.st_ino, two.st_ino);
  EXPECT_EQ (members ("other.a"), (std::vector<std::string> {"a.o", "b.o"}));
  // A single-link archive is replaced whole, by rename, with its mode.
  chmod (dir_.file ("lib.a").c_str (), 0640);
  unlink (dir_.file ("other.a").c_str ());
  ASSERT_EQ (pakk ({"r", "lib.a", "odd.txt"}).status, 0);
  ASSERT_EQ (stat (dir_.file ("lib.a").c_str (), &one), 0);
  EXPECT_EQ (one.st_mode & 0777, 0640u);
  EXPECT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "b.o", "odd.txt"}));
}

// A write that fails half way (the file-size limit stands in for a full
// disk) leaves the archive as it was and no temporary beside it.
TEST_F (pakk_test, a_failed_write_leaves_the_archive_untouched)
{
  ASSERT_EQ (pakk ({"rc", "lib.a", "a.o"}).status, 0);
  std::string before = bytes ("lib.a");
  write_file (dir_.file ("big.o"), std::string (200000, 'x'));
  run_options options;
  options.cwd = dir_.path ();
  run_result r = run_program ("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" r lib.a big.o",
                                          program_path ("pakk")},
                              options);
  EXPECT_NE (r.status, 0);
  EXPECT_EQ (bytes ("lib.a"), before);
  run_result ls = run_program ("/bin/ls", {dir_.path ()});
  EXPECT_EQ (ls.out.find ("st"), std::string::npos) << ls.out;
}

// Runs pakk with ARGS in DIRECTORY under ptrace and kills it at its
// STOP-th system-call stop (entry or exit; -1: never). Answers the number
// of stops it went through, -1 when it could not be traced, -2 when pakk
// could not be started.
int
pakk_killed_at (const std::string &directory, const std::vector<std::string> &args, int stop)
{
  std::string program = program_path ("pakk");
  std::vector<char *> argv = {program.data ()};
  for (const std::string &a : args)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (nullptr);
  pid_t pid = fork ();
  if (pid == 0)
    {
      int quiet = open ("/dev/null", O_WRONLY);
      if (chdir (directory.c_str ()) != 0 || quiet < 0 || dup2 (quiet, 1) < 0 || dup2 (quiet, 2) < 0
          || ptrace (PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        _exit (126);
      execv (program.c_str (), argv.data ());
      _exit (127);
    }
  int status;
  // Stopped at its exec, unless it could not be traced or started.
  if (pid < 0 || waitpid (pid, &status, 0) != pid)
    return -2;
  if (!WIFSTOPPED (status))
    return WIFEXITED (status) && WEXITSTATUS (status) == 126 ? -1 : -2;
  ptrace (PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int stops = 0, signal = 0;
  for (;;)
    {
      if (stops == stop)
        {
          kill (pid, SIGKILL);
          waitpid (pid, &status, 0);
          return stops;
        }
      ptrace (PTRACE_SYSCALL, pid, nullptr, signal);
      if (waitpid (pid, &status, 0) != pid || WIFEXITED (status) || WIFSIGNALED (status))
        return stops;
      signal = 0;
      if (WSTOPSIG (status) == (SIGTRAP | 0x80))
        stops++;
      else
        signal = WSTOPSIG (status);
    }
}

// Killed at any system call, a single-link archive is the old one or the
// complete new one, never something in between. Killing at an even stop
// (after one call returned, before the next one starts) covers every
// moment that can differ on disk; the archive is written and replaced in
// the last hundred stops, which are all tried, the reading before them is
// sampled.
TEST_F (pakk_test, killed_at_any_moment_the_archive_is_old_or_new)
{
  ASSERT_EQ (pakk ({"rc", "lib.a", "a.o"}).status, 0);
  const std::string old_bytes = bytes ("lib.a");
  const std::vector<std::string> args = {"rs", "lib.a", "b.o", "fifteen_chars.o"};
  int total = pakk_killed_at (dir_.path (), args, -1);
  ASSERT_NE (total, -2) << "pakk could not be started";
  if (total == -1)
    GTEST_SKIP () << "pakk cannot be traced here (ptrace refused)";
  const std::string new_bytes = bytes ("lib.a");
  ASSERT_EQ (members ("lib.a"), (std::vector<std::string> {"a.o", "b.o", "fifteen_chars.o"}));
  int old_seen = 0, new_seen = 0;
  int writing = total > 100 ? (total - 100) & ~1 : 0;
  // The count of system calls can differ a little from run to run (a
  // helper thread's timing, a busy machine), so the last stops are tried
  // until a run ends before its stop, however many that takes.
  for (int stop = 0;; stop += stop < writing ? 20 : 2)
    {
      write_file (dir_.file ("lib.a"), old_bytes);
      int reached = pakk_killed_at (dir_.path (), args, stop);
      std::string now = bytes ("lib.a");
      ASSERT_TRUE (now == old_bytes || now == new_bytes) << "killed at system-call stop " << stop << " of " << total;
      (now == old_bytes ? old_seen : new_seen)++;
      if (reached < stop)
        break;
      ASSERT_LT (stop, 2 * total + 100) << "pakk did not end";
    }
  EXPECT_GT (old_seen, 0);
  EXPECT_GT (new_seen, 0);
}
}

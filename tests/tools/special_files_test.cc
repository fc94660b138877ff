// What every program does with files that are not plain files: standard
// output or an output file on a full device, devices and FIFOs given or
// named as inputs. Each row runs a built program on a small object that
// llvm-mc makes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "run.h"

namespace
{
// f and a string for strings to find; assembled by
//   llvm-mc --triple=powerpc64-unknown-freebsd14.4 -filetype=obj a.s -o a.o
constexpr char source[] = R"(
        .text
        .globl f
        .type f,@function
f:      blr
        .size f, 4
        .data
        .asciz "a string for strings to find"
)";

class special_files : public testing::Test
{
protected:
  void SetUp () override
  {
    write_file (dir_.file ("a.s"), source);
    run_result r = run_program ("/usr/bin/llvm-mc",
                                {"--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "a.s", "-o", "a.o"},
                                options ());
    ASSERT_EQ (r.status, 0) << r.err;
  }

  run_options options () const
  {
    run_options o;
    o.cwd = dir_.path ();
    o.env = {{"LC_ALL", "C"}};
    // A program that waits for ever fails its row instead of the suite.
    o.timeout_seconds = 20;
    return o;
  }

  // A device node like /dev/null (1, 3) or /dev/full (1, 7) in the scratch
  // directory: a program that wrongly replaces it replaces only this one.
  bool make_device (const std::string &name, unsigned minor)
  {
    return mknod (dir_.file (name).c_str (), S_IFCHR | 0666, makedev (1, minor)) == 0;
  }

  scratch_dir dir_;
};

struct program_row
{
  const char *program;
  std::vector<std::string> args;
};

std::string
file_kind (const std::string &path)
{
  struct stat st;
  if (lstat (path.c_str (), &st) != 0)
    return "missing";
  return S_ISCHR (st.st_mode) ? "char" : S_ISFIFO (st.st_mode) ? "fifo" : S_ISREG (st.st_mode) ? "file" : "other";
}
}

// Output that does not reach standard output is a failure the user hears
// of, never a silent success.
TEST_F (special_files, StandardOutputWriteErrorsFail)
{
  ASSERT_EQ (run_program ("pakk", {"rc", "lib.a", "a.o"}, options ()).status, 0);
  const program_row rows[] = {
    {"symra", {"a.o"}},
    {"size", {"a.o"}},
    {"vistra", {"-d", "a.o"}},
    {"tracel", {"-e", "a.o", "0"}},
    {"strings", {"a.o"}},
    {"pakk", {"t", "lib.a"}},
    {"transo", {"-v", "a.o", "b.o"}},
    {"strip", {"-v", "-o", "c.o", "a.o"}},
    {"namefix", {"_Z1fv"}},
    {"zelk", {"-r", "-M", "-o", "r.o", "a.o"}},
    {"tessa", {"--version"}},
  };
  for (const program_row &row : rows)
    {
      SCOPED_TRACE (row.program);
      run_options o = options ();
      o.stdout_path = "/dev/full";
      run_result r = run_program (row.program, row.args, o);
      EXPECT_EQ (r.status, 1);
      std::string said = program_path (row.program) + ": write error: No space left on device\n";
      EXPECT_TRUE (r.err.size () >= said.size () && r.err.compare (r.err.size () - said.size (), said.size (), said) == 0)
        << r.err;
    }
}

// An output file on a full device fails with the system's reason, and the
// device stays a device.
TEST_F (special_files, OutputFileWriteErrorsFail)
{
  if (!make_device ("full", 7))
    GTEST_SKIP () << "device nodes need root";
  const program_row rows[] = {
    {"zelk", {"-r", "-o", "full", "a.o"}},
    {"transo", {"a.o", "full"}},
    {"strip", {"-o", "full", "a.o"}},
  };
  for (const program_row &row : rows)
    {
      SCOPED_TRACE (row.program);
      run_result r = run_program (row.program, row.args, options ());
      EXPECT_EQ (r.status, 1);
      EXPECT_NE (r.err.find ("No space left on device"), std::string::npos) << r.err;
      EXPECT_EQ (file_kind (dir_.file ("full")), "char");
    }
}

// Devices and FIFOs are refused as inputs by every reader that would read
// them whole: /dev/zero never ends, and the open of a FIFO waits for a
// writer. A thin archive can name either.
TEST_F (special_files, HostileSpecialInputsAreRefused)
{
  ASSERT_EQ (mkfifo (dir_.file ("fifo").c_str (), 0644), 0);
  // A thin archive whose one member is the FIFO.
  std::string names = "fifo/\n";
  auto header = [] (std::string name, size_t size) {
    name.resize (16, ' ');
    std::string s = name + "0           0     0     644     " + std::to_string (size);
    s.resize (58, ' ');
    return s + "`\n";
  };
  write_file (dir_.file ("thin.a"), "!<thin>\n" + header ("//", names.size ()) + names + header ("/0", 100));
  write_file (dir_.file ("zero.ld"), "INCLUDE /dev/zero\n");
  write_file (dir_.file ("fifo.ld"), "INCLUDE fifo\n");

  struct row
  {
    const char *program;
    std::vector<std::string> args;
    const char *said;
  };
  const row rows[] = {
    {"symra", {"thin.a"}, "thin.a: error reading fifo: not a regular file"},
    {"size", {"thin.a"}, "thin.a: error reading fifo: not a regular file"},
    {"vistra", {"-a", "thin.a"}, "thin.a: error reading fifo: not a regular file"},
    {"pakk", {"t", "thin.a"}, "thin.a: error reading fifo: not a regular file"},
    {"zelk", {"-o", "out", "a.o", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
    {"zelk", {"-o", "out", "a.o", "fifo"}, "cannot read fifo: not a regular file"},
    {"zelk", {"-o", "out", "a.o", "-T", "/dev/zero"}, "cannot open linker script file /dev/zero: not a regular file"},
    {"zelk", {"-o", "out", "a.o", "-T", "zero.ld"}, "cannot open linker script file /dev/zero: not a regular file"},
    {"zelk", {"-o", "out", "a.o", "-T", "fifo.ld"}, "cannot open linker script file fifo: not a regular file"},
  };
  for (const row &row : rows)
    {
      SCOPED_TRACE (row.program + (" " + row.args.back ()));
      run_result r = run_program (row.program, row.args, options ());
      EXPECT_NE (r.status, 0);
      EXPECT_NE (r.status, 128 + SIGALRM) << "still waiting";
      EXPECT_NE (r.err.find (row.said), std::string::npos) << r.err;
    }
  EXPECT_EQ (file_kind (dir_.file ("out")), "missing");

  // Without an index the linker must read every member: one it cannot
  // open, a FIFO or a missing file, fails the link by name.
  write_file (dir_.file ("gone.a"), "!<thin>\n" + header ("gone.o/", 100));
  const row members[] = {
    {"zelk", {"-o", "out", "a.o", "thin.a"}, ": thin.a: error adding symbols: error reading fifo: not a regular file\n"},
    {"zelk", {"-o", "out", "a.o", "gone.a"},
     ": gone.a: error adding symbols: error reading gone.o: No such file or directory\n"},
  };
  for (const row &row : members)
    {
      SCOPED_TRACE (row.args.back ());
      run_result r = run_program (row.program, row.args, options ());
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, program_path ("zelk") + row.said);
    }
  EXPECT_EQ (file_kind (dir_.file ("out")), "missing");
}

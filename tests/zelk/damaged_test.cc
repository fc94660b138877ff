// zelk on damaged inputs: a truncated object and a damaged archive stop the
// link with their messages and leave the output alone. Kept in a file of
// its own so that the sanitizer build of the hostile-input tests compiles
// nothing else of the link tests.
#include <gtest/gtest.h>
#include <string>

#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");

// Damaged inputs stop the link with a message; the file at the output
// name stays as it was.
TEST (zelk_link_damaged, truncated_object_and_damaged_archive)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  write_file (dir.file ("t.s"), ".text\nnop\n.data\n.long 5\n");
  ASSERT_EQ (run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "t.s",
                                                 "-o", "t.o" }, opts).status, 0);
  write_file (dir.file ("trunc.o"), read_file (dir.file ("t.o")).substr (0, 100));
  write_file (dir.file ("bad.a"), "!<arch>\n/               0           0     0     0       99999     `\n");
  struct row
  {
    const char *input;
    std::string err;
  };
  const row rows[] = {
    { "trunc.o", ": trunc.o: file not recognized: file truncated\n" },
    { "bad.a", ":bad.a: file format not recognized; treating as linker script\n" + zelk + ":bad.a:1: syntax error\n" },
  };
  for (const row &r : rows)
    {
      write_file (dir.file ("out"), "keep me");
      run_result res = run_program (zelk, { r.input, "--oformat", "binary", "-o", "out" }, opts);
      EXPECT_EQ (res.err, zelk + r.err) << r.input;
      EXPECT_EQ (res.status, 1) << r.input;
      EXPECT_EQ (read_file (dir.file ("out")), "keep me") << r.input;
    }
}
}  // namespace

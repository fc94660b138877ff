// XCOFF outputs from a 64-bit ELF object with relocations: transo cannot
// write ELF relocation kinds as XCOFF ones and zelk -r refuses to convert
// them; both fail, name what they refuse, and leave no output file. A
// final link through an ELF emulation never builds the XCOFF loader
// section, so the XCOFF final link refuses it the same way.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
TEST (UnbuiltTargets, OutputRefused)
{
  ASSERT_TRUE (installed (llvm_tool ("clang")));
  scratch_dir dir;
  write_file (dir.file ("m.c"), "int g;\nint f (int x) { return g + x; }\n");
  // clang --target=powerpc64-linux-gnu -O1 -c m.c -o in.o
  run_result made = run_program (llvm_tool ("clang"), {"--target=powerpc64-linux-gnu", "-O1", "-c",
                                                       dir.file ("m.c"), "-o", dir.file ("in.o")});
  ASSERT_EQ (made.status, 0) << made.err;

  const std::string out = dir.file ("out");
  struct row
  {
    const char *program;
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<row> rows;
  for (const char *target : {"aixcoff-rs6000", "aixcoff64-rs6000", "aix5coff64-rs6000"})
    {
      rows.push_back ({"transo", {"-O", target, dir.file ("in.o"), out},
                       out + ": .text: relocation R_PPC64_TOC16_HA cannot be written in this format\n"
                         + program_path ("transo") + ": " + out + ": bad value\n"});
      rows.push_back ({"zelk", {"--oformat", target, "-r", dir.file ("in.o"), "-o", out},
                       "relocatable linking with relocations from format elf64-powerpc (" + dir.file ("in.o")
                         + ") to format " + target + " (" + out + ") is not supported\n"});
    }
  for (const row &r : rows)
    {
      SCOPED_TRACE (std::string (r.program) + " " + r.args[0] + " " + r.args[1]);
      run_result res = run_program (r.program, r.args);
      EXPECT_EQ (res.status, 1);
      EXPECT_EQ (res.out, "");
      EXPECT_EQ (res.err, program_path (r.program) + ": " + r.message);
      EXPECT_NE (access (out.c_str (), F_OK), 0);
    }
  for (const char *target : {"aixcoff-rs6000", "aixcoff64-rs6000", "aix5coff64-rs6000"})
    {
      SCOPED_TRACE (target);
      run_result res = run_program ("zelk", {"--oformat=" + std::string (target), "-e", "f", dir.file ("in.o"), "-o", out});
      EXPECT_EQ (res.status, 1);
      EXPECT_NE (res.err.find (out + ": an XCOFF output needs an XCOFF link: its loader section was never built\n"),
                 std::string::npos)
        << res.err;
      EXPECT_NE (access (out.c_str (), F_OK), 0);
    }
}
}

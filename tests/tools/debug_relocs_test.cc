// The DWARF readers of vistra, tracel and symra on a relocatable object
// whose vector cannot apply its relocations (a 64-bit little-endian PowerPC
// object, read through elf64-little): each says once that the debugging
// relocations were not applied. Objects whose relocations are applied and
// linked files, which have none, get no such word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
class DebugRelocs : public ::testing::Test
{
protected:
  void
  SetUp () override
  {
    ASSERT_TRUE (installed ({llvm_tool ("clang"), llvm_tool ("ld.lld")}));
    write_file (dir.file ("m.c"), "int g;\n"
                                  "static int twice (int x) { return x * 2; }\n"
                                  "int f (int x) { g = twice (x); return g + 1; }\n"
                                  "int h (int y) { return f (y) - 3; }\n");
    // clang --target=<triple> -O0 -g -c m.c -o <object>
    for (const auto &[triple, object] : {std::pair<std::string, std::string> {"powerpc64le-linux-gnu", "le.o"},
                                         {"powerpc64-linux-gnu", "be.o"}})
      {
        run_result r = run_program (llvm_tool ("clang"), {"--target=" + triple, "-O0", "-g", "-c",
                                                          dir.file ("m.c"), "-o", dir.file (object)});
        ASSERT_EQ (r.status, 0) << r.err;
      }
    // ld.lld -e f le.o -o le.exe: the same code linked, its debugging
    // sections resolved.
    run_result r = run_program (llvm_tool ("ld.lld"), {"-e", "f", dir.file ("le.o"), "-o", dir.file ("le.exe")});
    ASSERT_EQ (r.status, 0) << r.err;
  }

  scratch_dir dir;
};

size_t
count_of (const std::string &text, const std::string &part)
{
  size_t n = 0;
  for (size_t at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size ()))
    n++;
  return n;
}

TEST_F (DebugRelocs, SaidOncePerRelocatableFile)
{
  struct row
  {
    const char *program;
    std::vector<std::string> options;  // the file name follows
    const char *file;
    std::vector<std::string> after;  // arguments after the file name
    bool warned;
  };
  const row rows[] = {
    {"vistra", {"-W"}, "le.o", {}, true},
    {"tracel", {"-f", "-e"}, "le.o", {"0x0", "0x20"}, true},
    {"symra", {"-l"}, "le.o", {}, true},
    {"vistra", {"-W"}, "be.o", {}, false},
    {"tracel", {"-f", "-e"}, "be.o", {"0x0", "0x20"}, false},
    {"symra", {"-l"}, "be.o", {}, false},
    {"vistra", {"-W"}, "le.exe", {}, false},
    {"symra", {"-l"}, "le.exe", {}, false},
  };
  for (const row &r : rows)
    {
      std::vector<std::string> args = r.options;
      args.push_back (dir.file (r.file));
      args.insert (args.end (), r.after.begin (), r.after.end ());
      run_options opts;
      opts.env = {{"LC_ALL", "C"}};
      run_result res = run_program (r.program, args, opts);
      SCOPED_TRACE (std::string (r.program) + " " + r.file);
      EXPECT_EQ (res.status, 0) << res.err;
      const std::string warning = program_path (r.program) + ": " + dir.file (r.file)
                                  + ": warning: debugging relocations of format elf64-little could not be applied\n";
      EXPECT_EQ (count_of (res.err, warning), r.warned ? 1u : 0u) << res.err;
      EXPECT_EQ (count_of (res.err, "debugging relocations"), r.warned ? 1u : 0u) << res.err;
    }
}
}

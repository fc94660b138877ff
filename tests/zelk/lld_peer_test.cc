// zelk against ld.lld on the same FreeBSD ELFv2 objects (zelk's default
// target): generated tables of globals (support/realprog/gen-globals.py, 3
// files of 300) and fixtures/peer/entry.c, linked plainly, with
// --gc-sections, and through a relocatable link first (each linker's own,
// and each final linker on the other's relocatable output). The outputs'
// layouts differ; fixtures/peer/refs.py names, per function, what each
// branch reaches and what the TOC arithmetic addresses, and per data object
// what each pointer word holds, so the two listings must be equal.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string python = "/usr/bin/python3";
const std::string triple = "--target=powerpc64-unknown-freebsd14.4";

struct peer_case
{
  std::string name;
  std::vector<std::string> options;  // for both final links
  // A relocatable link first, by zelk or ld.lld (empty: none).
  std::string relocatable_by;
};

void
PrintTo (const peer_case &c, std::ostream *out)
{
  *out << c.name;
}

class ZelkMatchesLld : public testing::TestWithParam<peer_case>
{
protected:
  static void
  SetUpTestSuite ()
  {
    dir = new scratch_dir;
    run_result made = run_program (python, { VELTRA_TEST_SOURCE_DIR "/support/realprog/gen-globals.py", dir->path (),
                                             "3", "300" });
    if (made.status != 0)
      {
        problem = made.err;
        return;
      }
    for (std::string stem : { "entry", "g0", "g1", "g2" })
      {
        std::string src = stem == "entry" ? std::string (FIXTURE_DIR "/peer/entry.c") : dir->file (stem + ".c");
        made = run_program (llvm_tool ("clang"), { triple, "-O2", "-ffunction-sections", "-fdata-sections", "-c", "-o",
                                                   dir->file (stem + ".o"), src });
        if (made.status != 0)
          {
            problem = made.err;
            return;
          }
        inputs.push_back (dir->file (stem + ".o"));
      }
  }

  static void
  TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
    inputs.clear ();
  }

  void
  SetUp () override
  {
    ASSERT_TRUE (installed ({llvm_tool ("ld.lld"), llvm_tool ("clang"), llvm_tool ("llvm-objdump")}));
    ASSERT_EQ (problem, "");
  }

  static std::string
  references (const std::string &file)
  {
    run_result listed = run_program (python, { FIXTURE_DIR "/peer/refs.py", llvm_tool ("llvm-objdump"), file });
    EXPECT_EQ (listed.status, 0) << listed.err;
    return listed.out;
  }

  static scratch_dir *dir;
  static std::string problem;
  static std::vector<std::string> inputs;
};

scratch_dir *ZelkMatchesLld::dir;
std::string ZelkMatchesLld::problem;
std::vector<std::string> ZelkMatchesLld::inputs;

TEST_P (ZelkMatchesLld, BranchTargetsAndDataReferences)
{
  const peer_case &c = GetParam ();
  std::vector<std::string> linked_inputs = inputs;
  if (!c.relocatable_by.empty ())
    {
      std::string combined = dir->file (c.name + ".r.o");
      std::vector<std::string> args = { "-r", "-o", combined };
      args.insert (args.end (), inputs.begin (), inputs.end ());
      run_result r = run_program (c.relocatable_by == "zelk" ? zelk : llvm_tool ("ld.lld"), args);
      ASSERT_EQ (r.status, 0) << r.err;
      linked_inputs = { combined };
    }
  std::string ours = dir->file (c.name + ".zelk");
  std::string theirs = dir->file (c.name + ".lld");
  for (const auto &[linker, out] : { std::pair (zelk, ours), std::pair (llvm_tool ("ld.lld"), theirs) })
    {
      std::vector<std::string> args = { "-e", "entry", "-o", out };
      args.insert (args.end (), c.options.begin (), c.options.end ());
      args.insert (args.end (), linked_inputs.begin (), linked_inputs.end ());
      run_result r = run_program (linker, args);
      ASSERT_EQ (r.status, 0) << linker << ": " << r.err;
      EXPECT_EQ (r.err, "") << linker;
    }
  std::string expected = references (theirs);
  // The listing holds what matters: calls, pointer words, TOC-addressed data.
  EXPECT_NE (expected.find ("entry: bl twice\n"), std::string::npos) << expected;
  EXPECT_NE (expected.find ("gen0_ptrs[1] -> g0_11\n"), std::string::npos) << expected;
  EXPECT_NE (expected.find ("gen1_sum_next: address g2_299\n"), std::string::npos) << expected;
  EXPECT_EQ (references (ours), expected);
  bool collected = std::find (c.options.begin (), c.options.end (), "--gc-sections") != c.options.end ();
  EXPECT_EQ (expected.find ("unused_function") == std::string::npos, collected);
}

const peer_case peer_cases[] = {
  { "plain", {}, "" },
  { "gc_sections", { "--gc-sections" }, "" },
  { "relocatable_by_zelk_first", {}, "zelk" },
  { "relocatable_by_lld_first", {}, "lld" },
  { "gc_sections_after_relocatable_by_zelk", { "--gc-sections" }, "zelk" },
};

INSTANTIATE_TEST_SUITE_P (links, ZelkMatchesLld, testing::ValuesIn (peer_cases),
                          [] (const testing::TestParamInfo<peer_case> &info) { return info.param.name; });
}

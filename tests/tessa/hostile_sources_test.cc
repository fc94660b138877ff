// tessa on hostile sources: deep equate chains end with a value or an error,
// sections whose sizes feed each other end with the loop fatal, and many
// relaxable frags settle. Kept apart from the other object tests so that the
// sanitizer build of the hostile-input tests compiles only these.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "peer.h"
#include "run.h"

TEST (tessa_object, hostile_deep_equate_chains_end_with_a_value_or_an_error)
{
  scratch_dir dir;
  const int depth = 20000;
  std::string source = "x0 = 1\n";
  for (int i = 1; i <= depth; ++i)
    source += "x" + std::to_string (i) + " = x" + std::to_string (i - 1) + " + 1\n";
  source += ".long x" + std::to_string (depth) + "\n";
  write_file (dir.file ("deep.s"), source);
  run_result r = tessa ({"-o", "deep.o", "deep.s"}, dir.path ());
  // Each assignment folds its value at once, so the chain never nests.
  EXPECT_EQ (r.status, 0) << r.err.substr (0, 500);

  std::string forward = "";
  for (int i = 1; i <= depth; ++i)
    forward += "y" + std::to_string (i - 1) + " == y" + std::to_string (i) + " + 1\n";
  forward += "y" + std::to_string (depth) + " = 0\n.long y0\n";
  write_file (dir.file ("fwd.s"), forward);
  run_result f = tessa ({"-o", "fwd.o", "fwd.s"}, dir.path ());
  EXPECT_EQ (f.status, 0) << f.err.substr (0, 500);
  std::string hex = tool_output ("/usr/bin/llvm-readelf", {"-x", ".text", dir.file ("fwd.o")});
  EXPECT_NE (hex.find ("0x00000000 00004e20"), std::string::npos) << hex;
}

// Chains used before they are defined resolve as deep as chains defined
// first; a chain past the depth limit is an error at the statement where the
// limit was met, not a crash.
TEST (tessa_object, hostile_forward_chains_resolve_as_deep_as_backward_ones)
{
  scratch_dir dir;
  struct
  {
    int depth;
    const char *err;
  } cases[] = {
    {100000, ""},
    {250001, "c.s: Assembler messages:\nc.s:250003: Error: symbol `a250000' is defined through too many other "
             "symbols\n"},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.depth);
      std::string source = "\t.data\n\t.long a0\n";
      for (int i = 0; i < c.depth; ++i)
        source += "\t.set a" + std::to_string (i) + ", a" + std::to_string (i + 1) + "\n";
      source += "\t.set a" + std::to_string (c.depth) + ", 5\n";
      write_file (dir.file ("c.s"), source);
      run_result r = tessa ({"-o", "c.o", "c.s"}, dir.path ());
      EXPECT_EQ (r.err, c.err);
      if (*c.err != '\0')
        continue;
      EXPECT_EQ (r.status, 0);
      std::string hex = tool_output ("/usr/bin/llvm-readelf", {"-x", ".data", dir.file ("c.o")});
      EXPECT_NE (hex.find ("0x00000000 00000005"), std::string::npos) << hex;
    }
}

// Hostile layouts: two sections whose sizes feed each other end with the
// loop fatal, and 100,000 relaxable frags settle (the pass budget bounds
// them; this takes about a second).
TEST (tessa_object, hostile_layouts_end)
{
  scratch_dir dir;
  write_file (dir.file ("cycle.s"), ".data\nd1: .space x2 - x1 + 1\nd2:\n.section .s2,\"aw\"\nx1: .space d2 - d1\nx2:\n");
  run_result cycle = tessa ({"-o", "cycle.o", "cycle.s"}, dir.path ());
  EXPECT_EQ (cycle.status, 1);
  EXPECT_NE (cycle.err.find ("Fatal error: Infinite loop encountered whilst attempting to compute the addresses of "
                             "symbols in section .s2"),
             std::string::npos)
    << cycle.err;
  EXPECT_FALSE (file_exists (dir.file ("cycle.o")));

  const int pairs = 50000;
  std::string source = ".data\n";
  for (int i = 0; i < pairs; ++i)
    source += "l" + std::to_string (i) + ": .uleb128 l" + std::to_string (pairs) + " - l" + std::to_string (i)
              + "\n.balign 2\n";
  source += "l" + std::to_string (pairs) + ":\n";
  write_file (dir.file ("frags.s"), source);
  run_result frags = tessa ({"-o", "frags.o", "frags.s"}, dir.path ());
  EXPECT_EQ (frags.status, 0) << frags.err.substr (0, 500);
  EXPECT_EQ (frags.err, "");
}

// Sizes and expansions beyond what any file or memory holds end with a
// message, status 1 and no object: an alignment to 2^63, fills whose sum
// passes the largest file offset, a .nops of 2^40 bytes (reported, never
// allocated), and a macro whose argument doubles at every level.
TEST (tessa_object, hostile_sizes_end_with_a_message)
{
  scratch_dir dir;
  struct row
  {
    const char *source;
    const char *err;
  };
  const row rows[] = {
    { "nop\n.align 64\nnop\n",
      "h.s:2: Warning: alignment too large: 63 assumed\n"
      "h.s: Fatal error: can't write 4 bytes to section .text of h.o: 'file too big'\n"
      "h.s: Fatal error: h.o: file too big\n" },
    { ".space 0x7fffffffffffffff\n",
      "h.s: Fatal error: can't fill 256 bytes in section .text of h.o: 'file too big'\n"
      "h.s: Fatal error: h.o: file too big\n" },
    { ".space 0x7fffffffffffffff\n.space 0x7fffffffffffffff\n",
      "h.s: Fatal error: can't fill 256 bytes in section .text of h.o: 'file too big'\n"
      "h.s: Fatal error: h.o: file too big\n" },
    { ".nops 1<<40\n", "h.s:1: Error: unimplemented .nops directive\n" },
    { ".macro m a\nm \"\\a\\a\"\n.endm\nm x\n", "h.s:2: Fatal error: macro expansions too large (67109386 bytes)\n" },
  };
  for (const row &r : rows)
    {
      write_file (dir.file ("h.s"), r.source);
      run_result res = tessa ({"-o", "h.o", "h.s"}, dir.path ());
      EXPECT_EQ (res.err, std::string ("h.s: Assembler messages:\n") + r.err) << r.source;
      EXPECT_EQ (res.status, 1) << r.source;
      EXPECT_FALSE (file_exists (dir.file ("h.o"))) << r.source;
    }
}

// Fills of zeros far beyond memory stay holes in the object: the bytes
// around them are where they belong, the hole reads as zeros (even over an
// older, longer file of the same name) and takes no room on the disk.
TEST (tessa_object, hostile_huge_zero_fills_stay_sparse)
{
  scratch_dir dir;
  struct row
  {
    const char *fill;
    unsigned long long hole;
  };
  const row rows[] = {
    {".space 1<<20", 1ull << 20},
    {".space 1<<40", 1ull << 40},
    {".skip 0x123456789", 0x123456789ull},
    {".fill 1<<30, 8, 0", 8ull << 30},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.fill);
      write_file (dir.file ("h.o"), std::string (3 << 20, '\xff'));
      write_file (dir.file ("h.s"), std::string (".data\n.byte 1\n") + r.fill + "\n.byte 2\n");
      run_result res = tessa ({"-o", "h.o", "h.s"}, dir.path ());
      ASSERT_EQ (res.status, 0) << res.err;
      EXPECT_EQ (res.err, "");
      // The section's file offset and size, from the header table.
      std::string sections = tool_output ("/usr/bin/llvm-readelf", {"-S", "--wide", dir.file ("h.o")});
      size_t at = sections.find (" .data ");
      ASSERT_NE (at, std::string::npos) << sections;
      std::istringstream fields (sections.substr (at + 7));
      std::string type, address, offset, size;
      fields >> type >> address >> offset >> size;
      EXPECT_EQ (std::stoull (size, nullptr, 16), r.hole + 2);
      unsigned long long start = std::stoull (offset, nullptr, 16);

      int fd = open (dir.file ("h.o").c_str (), O_RDONLY);
      ASSERT_GE (fd, 0);
      struct stat st;
      ASSERT_EQ (fstat (fd, &st), 0);
      EXPECT_LT ((long long) st.st_blocks * 512, 1 << 20);
      auto byte_at = [&] (unsigned long long where) {
        char c = 'x';
        EXPECT_EQ (pread (fd, &c, 1, (off_t) where), 1);
        return c;
      };
      EXPECT_EQ (byte_at (start), 1);
      for (unsigned long long inside : {1ull, 4096ull, r.hole / 2, r.hole})
        EXPECT_EQ (byte_at (start + inside), 0) << inside;
      EXPECT_EQ (byte_at (start + r.hole + 1), 2);
      close (fd);
    }
}

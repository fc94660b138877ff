// AIX archives through pakk and symra: small and big archives generated
// field by field (fixtures/xcoff/make-aix-archives.py) are listed in chain
// order and their symbol tables printed; chains that point at themselves,
// into another member or back round are malformed; pakk writes big
// archives that llvm-ar and llvm-nm read, with the header fields the
// layout asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "text-lines.h"

namespace
{
class AixArchive : public ::testing::Test
{
protected:
  static void SetUpTestSuite ()
  {
    dir = new scratch_dir;
    run_result r = run_program ("/usr/bin/python3",
                                {std::string (FIXTURE_DIR) + "/xcoff/make-aix-archives.py", dir->path ()});
    ASSERT_EQ (r.status, 0) << r.err;
    // Members that no one here wrote: clang's AIX objects.
    std::filesystem::create_directory (dir->file ("cl"));
    for (const char *name : {"x1", "x2"})
      {
        std::string source = dir->file (std::string ("cl/") + name + ".c");
        write_file (source, std::string ("int ") + name + "_var = 3;\nint " + name + "_fn (void) { return "
                              + name + "_var; }\n");
        run_result c = run_program ("/usr/bin/clang", {"--target=powerpc-ibm-aix", "-fintegrated-as", "-c", source,
                                                       "-o", dir->file (std::string ("cl/") + name + ".o")});
        ASSERT_EQ (c.status, 0) << c.err;
      }
  }
  static void TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }

  static run_result run (const std::string &program, const std::vector<std::string> &args,
                         const std::string &cwd = dir->path ())
  {
    run_options options;
    options.cwd = cwd;
    options.env = {{"LC_ALL", "C"}};
    options.timeout_seconds = 20;  // a chain that goes round must not hang
    return run_program (program, args, options);
  }

  static std::string prefixless (const std::string &err, const std::string &program)
  {
    std::string prefix = program_path (program) + ": ";
    return err.rfind (prefix, 0) == 0 ? err.substr (prefix.size ()) : err;
  }

  static scratch_dir *dir;
};

scratch_dir *AixArchive::dir;

// The fields of a big member header at OFFSET of BYTES.
struct big_member
{
  std::string size, next, previous, date, uid, gid, mode, name_length, name;
};

std::string
trimmed (const std::string &field)
{
  size_t end = field.find_last_not_of (' ');
  return end == std::string::npos ? std::string () : field.substr (0, end + 1);
}

big_member
member_at (const std::string &bytes, size_t offset)
{
  auto f = [&] (size_t at, size_t width) { return trimmed (bytes.substr (offset + at, width)); };
  big_member m {f (0, 20), f (20, 20), f (40, 20), f (60, 12), f (72, 12), f (84, 12), f (96, 12), f (108, 4), ""};
  m.name = bytes.substr (offset + 112, std::stoul (m.name_length));
  return m;
}

// The member offsets the member table of a big archive lists.
std::vector<size_t>
member_table (const std::string &bytes)
{
  size_t table = std::stoul (trimmed (bytes.substr (8, 20)));
  size_t count = std::stoul (trimmed (bytes.substr (table + 114, 20)));
  std::vector<size_t> offsets;
  for (size_t i = 0; i < count; i++)
    offsets.push_back (std::stoul (trimmed (bytes.substr (table + 134 + 20 * i, 20))));
  return offsets;
}

TEST_F (AixArchive, MembersAreListedInChainOrder)
{
  // big.a keeps x2.o first in the file, but its chain starts at x1.o.
  for (const char *archive : {"small.a", "small-noindex.a", "big.a", "small-dated.a"})
    {
      run_result r = run ("pakk", {"t", archive});
      EXPECT_EQ (r.status, 0) << archive << r.err;
      EXPECT_EQ (r.out, "x1.o\nx2.o\n") << archive;
    }
  run_result peer = run ("/usr/bin/llvm-ar", {"t", "big.a"});
  ASSERT_EQ (peer.status, 0) << peer.err;
  EXPECT_EQ (run ("pakk", {"t", "big.a"}).out, peer.out);

  run_result v = run ("pakk", {"tv", "small-dated.a"});
  EXPECT_EQ (v.out, "rw------- 0/0    140 Jan  1 00:00 2100 x1.o\n"
                    "rw-r--r-- 0/0    140 Jan  1 00:00 1970 x2.o\n");
}

TEST_F (AixArchive, SymbolTablesArePrintedAsTheIndex)
{
  struct
  {
    std::vector<std::string> args;
    std::string index;  // the index part of symra -s, "" when none is printed
  } cases[] = {
    {{"-s", "small.a"}, "\nArchive index:\nf1 in x1.o\nf2 in x2.o\n"},
    {{"-s", "big.a"}, "\nArchive index:\nf1 in x1.o\nf2 in x2.o\n"},
    {{"-s", "small-noindex.a"}, ""},
    // The 64-bit vectors read the table of 64-bit members; the 32-bit one
    // the other; a 64-bit table with no entries is an empty index.
    {{"-s", "--target=aixcoff64-rs6000", "big64.a"}, "\nArchive index:\ng1 in w1.o\ng2 in w2.o\n"},
    {{"-s", "--target=aixcoff64-rs6000", "big64-empty.a"}, ""},
    {{"-s", "--target=aixcoff-rs6000", "mixed.a"}, "\nArchive index:\nf1 in x1.o\n"},
    {{"-s", "--target=aix5coff64-rs6000", "mixed.a"}, "\nArchive index:\ng1 in w1.o\n"},
  };
  for (const auto &c : cases)
    {
      run_result r = run ("symra", c.args);
      EXPECT_EQ (r.status, 0) << c.args.back () << r.err;
      size_t members = r.out.find ("\n\n");
      std::string index = r.out.rfind ("\nArchive index:", 0) == 0 ? r.out.substr (0, members + 1) : "";
      EXPECT_EQ (index, c.index) << c.args.back () << "\n" << r.out;
    }
}

TEST_F (AixArchive, MalformedChainsAndTablesAreReported)
{
  struct
  {
    const char *archive;
    const char *error;
  } cases[] = {
    {"self.a", "malformed archive"},        // the first member's next is itself
    {"overlap.a", "malformed archive"},     // the next header lies inside the first member
    {"loop.a", "malformed archive"},        // the second member leads back to the first
    {"small-loop.a", "malformed archive"},
    {"count.a", "bad value"},               // a symbol count larger than its table
    {"names.a", "bad value"},               // names that run past the table
  };
  for (const auto &c : cases)
    {
      run_result r = run ("pakk", {"t", c.archive});
      EXPECT_EQ (r.status, 1) << c.archive;
      EXPECT_EQ (r.out, "") << c.archive;
      EXPECT_EQ (prefixless (r.err, "pakk"), std::string (c.archive) + ": " + c.error + "\n") << c.archive;
    }
  for (const char *archive : {"self.a", "loop.a"})
    {
      run_result r = run ("symra", {archive});
      EXPECT_EQ (r.status, 1) << archive;
      EXPECT_NE (r.err.find (std::string (archive) + ": malformed archive\n"), std::string::npos) << r.err;
    }
}

TEST_F (AixArchive, WrittenBigArchivesReadBackThroughTheLlvmTools)
{
  std::string cl = dir->file ("cl");
  std::filesystem::remove (cl + "/lib.a");
  run_result w = run ("pakk", {"--target=aixcoff-rs6000", "rcs", "lib.a", "x1.o", "x2.o"}, cl);
  ASSERT_EQ (w.status, 0) << w.err;
  std::string bytes = read_file (cl + "/lib.a");
  ASSERT_EQ (bytes.substr (0, 8), "<bigaf>\n");

  EXPECT_EQ (run ("/usr/bin/llvm-ar", {"t", "lib.a"}, cl).out, "x1.o\nx2.o\n");
  run_result nm = run ("/usr/bin/llvm-nm", {"lib.a"}, cl);
  EXPECT_EQ (nm.status, 0) << nm.err;
  for (const char *symbol : {"D x1_var\n", "T .x1_fn\n", "D x2_var\n", "T .x2_fn\n"})
    EXPECT_NE (nm.out.find (symbol), std::string::npos) << symbol << nm.out;
  EXPECT_EQ (run ("pakk", {"t", "lib.a"}, cl).out, "x1.o\nx2.o\n");
  run_result s = run ("symra", {"-s", "lib.a"}, cl);
  EXPECT_NE (s.out.find ("Archive index:\n.x1_fn in x1.o\nx1_var in x1.o\nx1_fn in x1.o\n.x2_fn in x2.o\nx2_var in x2.o\nx2_fn in x2.o\n\n"),
             std::string::npos)
    << s.out;

  // New member headers: mode 644, time and ids 0; they chain to each
  // other and the last one to the member table.
  std::vector<size_t> offsets = member_table (bytes);
  ASSERT_EQ (offsets.size (), 2u);
  big_member first = member_at (bytes, offsets[0]), second = member_at (bytes, offsets[1]);
  for (const big_member &m : {first, second})
    {
      EXPECT_EQ (m.mode, "644");
      EXPECT_EQ (m.date, "0");
      EXPECT_EQ (m.uid, "0");
      EXPECT_EQ (m.gid, "0");
    }
  EXPECT_EQ (first.name, "x1.o");
  EXPECT_EQ (first.previous, "0");
  EXPECT_EQ (first.next, std::to_string (offsets[1]));
  EXPECT_EQ (second.previous, std::to_string (offsets[0]));
  EXPECT_EQ (second.next, trimmed (bytes.substr (8, 20)));
  EXPECT_EQ (trimmed (bytes.substr (68, 20)), std::to_string (offsets[0]));
  EXPECT_EQ (trimmed (bytes.substr (88, 20)), std::to_string (offsets[1]));
  EXPECT_EQ (trimmed (bytes.substr (48, 20)), "0");  // no 64-bit members
}

TEST_F (AixArchive, HeaderFieldsOfSpecialArchives)
{
  // 64-bit members only: the 32-bit symbol table field holds "0".
  std::filesystem::remove (dir->file ("lib64.a"));
  ASSERT_EQ (run ("pakk", {"--target=aixcoff64-rs6000", "rcs", "lib64.a", "w1.o", "w2.o"}).status, 0);
  std::string wide = read_file (dir->file ("lib64.a"));
  EXPECT_EQ (wide.substr (28, 20), "0" + std::string (19, ' '));
  EXPECT_NE (trimmed (wide.substr (48, 20)), "0");
  EXPECT_EQ (run ("symra", {"-s", "--target=aixcoff64-rs6000", "lib64.a"}).out.rfind (
              "\nArchive index:\ng1 in w1.o\ng2 in w2.o\n\nw1.o:", 0),
            0u);

  // Both kinds of member: each symbol table holds its own members' symbols,
  // the 32-bit table chaining to the 64-bit one.
  std::filesystem::remove (dir->file ("mix.a"));
  ASSERT_EQ (run ("pakk", {"--target=aixcoff-rs6000", "rcs", "mix.a", "x1.o", "w1.o"}).status, 0);
  std::string mix = read_file (dir->file ("mix.a"));
  size_t table32 = std::stoul (trimmed (mix.substr (28, 20))), table64 = std::stoul (trimmed (mix.substr (48, 20)));
  EXPECT_EQ (member_at (mix, table32).next, std::to_string (table64));
  EXPECT_EQ (member_at (mix, table64).previous, std::to_string (table32));
  EXPECT_EQ (member_at (mix, table64).next, "0");
  EXPECT_EQ (run ("symra", {"-s", "--target=aixcoff-rs6000", "mix.a"}).out.rfind ("\nArchive index:\nf1 in x1.o\n\n", 0),
             0u);
  EXPECT_EQ (run ("symra", {"-s", "--target=aixcoff64-rs6000", "mix.a"}).out.rfind ("\nArchive index:\ng1 in w1.o\n\n", 0),
             0u);
  EXPECT_EQ (run ("/usr/bin/llvm-ar", {"t", "mix.a"}).out, "x1.o\nw1.o\n");

  // No members: the 128-byte header with NUL first and last fields, then
  // an empty member table; it reads back empty.
  std::filesystem::remove (dir->file ("empty.a"));
  ASSERT_EQ (run ("pakk", {"--target=aixcoff-rs6000", "rcs", "empty.a"}).status, 0);
  std::string empty = read_file (dir->file ("empty.a"));
  ASSERT_EQ (empty.size (), 128u + 112 + 2 + 20);
  EXPECT_EQ (empty.substr (68, 40), std::string (40, '\0'));
  EXPECT_EQ (trimmed (empty.substr (8, 20)), "128");
  EXPECT_EQ (trimmed (empty.substr (128 + 114, 20)), "0");
  run_result t = run ("pakk", {"--target=aixcoff-rs6000", "t", "empty.a"});
  EXPECT_EQ (t.status, 0) << t.err;
  EXPECT_EQ (t.out, "");
}

TEST_F (AixArchive, RewrittenMembersKeepTheirHeaders)
{
  // A small archive is rewritten in the big layout; its members' time
  // (past 2038), ids and mode come over field by field.
  write_file (dir->file ("conv.a"), read_file (dir->file ("small-dated.a")));
  ASSERT_EQ (run ("pakk", {"s", "conv.a"}).status, 0);
  std::string bytes = read_file (dir->file ("conv.a"));
  EXPECT_EQ (bytes.substr (0, 8), "<bigaf>\n");
  big_member first = member_at (bytes, member_table (bytes)[0]);
  EXPECT_EQ (first.date, "4102444800");
  EXPECT_EQ (first.mode, "600");
  EXPECT_EQ (run ("pakk", {"tv", "conv.a"}).out, run ("pakk", {"tv", "small-dated.a"}).out);
  EXPECT_EQ (run ("/usr/bin/llvm-ar", {"t", "conv.a"}).out, "x1.o\nx2.o\n");
}

TEST_F (AixArchive, SharedObjectContentsStartOnTheirTextAlignment)
{
  // A 2-byte member with a 6-character name leaves the next header at an
  // offset whose contents would start 2 bytes off a word boundary.
  write_file (dir->file ("ab.txt"), "ab");
  std::filesystem::remove (dir->file ("pad.a"));
  ASSERT_EQ (run ("pakk", {"--target=aixcoff-rs6000", "rcs", "pad.a", "ab.txt", "shr.o"}).status, 0);
  std::string bytes = read_file (dir->file ("pad.a"));
  std::vector<size_t> offsets = member_table (bytes);
  ASSERT_EQ (offsets.size (), 2u);
  EXPECT_EQ (offsets[1], 252u);  // 250 after ab.txt, 2 zero bytes of padding
  EXPECT_EQ (bytes.substr (250, 2), std::string (2, '\0'));
  EXPECT_EQ (member_at (bytes, offsets[0]).next, "252");
  size_t contents = offsets[1] + 112 + 6 + 2;
  EXPECT_EQ (contents % 4, 0u);
  EXPECT_EQ (bytes.substr (contents, 466), read_file (dir->file ("shr.o")).substr (0, 466));
  EXPECT_EQ (run ("/usr/bin/llvm-ar", {"t", "pad.a"}).out, "ab.txt\nshr.o\n");
}

TEST_F (AixArchive, AFailedWriteLeavesTheOldArchive)
{
  std::string work = dir->file ("fail");
  std::filesystem::create_directory (work);
  for (const char *name : {"x1.o", "x2.o", "w1.o"})
    std::filesystem::copy_file (dir->file (name), work + "/" + name);
  ASSERT_EQ (run ("pakk", {"--target=aixcoff-rs6000", "rcs", "lib.a", "x1.o"}, work).status, 0);
  std::string before = read_file (work + "/lib.a");

  run_options options;
  options.cwd = work;
  options.file_size_limit = 600;
  run_result r = run_program ("pakk", {"--target=aixcoff-rs6000", "rcs", "lib.a", "x2.o", "w1.o"}, options);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (prefixless (r.err, "pakk"), "lib.a: File too large\n");
  EXPECT_EQ (read_file (work + "/lib.a"), before);
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator (work))
    left.push_back (entry.path ().filename ());
  std::sort (left.begin (), left.end ());
  EXPECT_EQ (left, (std::vector<std::string> {"lib.a", "w1.o", "x1.o", "x2.o"}));
}
}

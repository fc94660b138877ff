// The map of a link big enough that its listing and cross references are
// made in several runs: the bytes must not depend on the threads, on
// whether the map is a regular file or a pipe, on what an earlier map left
// in the file, or on where a write to a full file system stops; a map
// written into a fresh file keeps no room past its end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");

constexpr int defined_symbols = 6000;

std::string
function_name (int i)
{
  return i % 97 == 0 ? "_Z4funcILi" + std::to_string (i) + "EEvv" : "mw_f" + std::to_string (i);
}

// Functions in .text and in sections of their own, data and read-only
// words, a few C++ names: several output sections, so that the listing's
// own lines come between the runs' sections.
std::string
definitions_source ()
{
  std::string s = "\t.abiversion 2\n";
  for (int i = 0; i < defined_symbols; i++)
    {
      std::string name = function_name (i);
      if (i % 500 == 0)
        s += "\t.section .text.part" + std::to_string (i) + ",\"ax\",@progbits\n";
      else if (i % 500 == 1)
        s += "\t.text\n";
      s += "\t.globl " + name + "\n" + name + ":\n\tblr\n";
    }
  s += "\t.data\n";
  for (int i = 0; i < 300; i++)
    s += "\t.globl mw_d" + std::to_string (i) + "\nmw_d" + std::to_string (i) + ":\n\t.quad " + function_name (i + 1) + "\n";
  s += "\t.section .rodata,\"a\",@progbits\n";
  for (int i = 0; i < 300; i++)
    s += "\t.globl mw_r" + std::to_string (i) + "\nmw_r" + std::to_string (i) + ":\n\t.long " + std::to_string (i) + "\n";
  return s;
}

// References to many of them from a second file, so that the cross
// references name two files for those.
std::string
uses_source ()
{
  std::string s = "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tblr\n\t.data\n";
  for (int i = 1; i < defined_symbols; i += 3)
    s += "\t.quad " + function_name (i) + "\n";
  return s;
}

// References to every one of them and no definition: copies of it make
// the cross references long.
std::string
references_source ()
{
  std::string s = "\t.abiversion 2\n\t.data\n";
  for (int i = 0; i < defined_symbols; i++)
    s += "\t.quad " + function_name (i) + "\n";
  return s;
}

class ZelkMapWrite : public testing::Test
{
protected:
  static void
  SetUpTestSuite ()
  {
    dir = new scratch_dir;
    for (const auto &[stem, text] : {std::pair<std::string, std::string> {"defs", definitions_source ()},
                                     {"uses", uses_source ()},
                                     {"refs", references_source ()},
                                     {"missing", "\t.abiversion 2\n\t.data\n\t.quad mw_missing\n"}})
      {
        write_file (dir->file (stem + ".s"), text);
        run_result made = run_program (llvm_tool ("llvm-mc"), {"-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                                               dir->file (stem + ".s"), "-o", dir->file (stem + ".o")});
        if (made.status != 0)
          problem = made.err;
      }
  }

  static void
  TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }

  void
  SetUp () override
  {
    if (!have_llvm_tool ("llvm-mc"))
      GTEST_SKIP () << "llvm-mc is not installed";
    ASSERT_TRUE (problem.empty ()) << problem;
  }

  struct link_result
  {
    run_result run;
    std::string output, map;
  };

  // Links the two objects with a map (at MAP, or "-M" to standard output)
  // and cross references, on THREADS threads ("" for the machine's count).
  // EARLIER, when given, is what the map file holds before the link.
  static link_result
  link (const std::string &threads, bool to_stdout, long long size_limit = -1, const std::string *earlier = nullptr,
        const std::vector<std::string> &more_inputs = {})
  {
    std::string out = dir->file ("out"), map = dir->file ("out.map");
    unlink (out.c_str ());
    unlink (map.c_str ());
    if (earlier != nullptr)
      write_file (map, *earlier);
    run_options opts;
    opts.env = {{"VELTRA_TEST_THREADS", threads}};
    opts.file_size_limit = size_limit;
    opts.timeout_seconds = 120;
    std::vector<std::string> args = {"-o", out, "--cref", dir->file ("defs.o"), dir->file ("uses.o")};
    args.insert (args.end (), more_inputs.begin (), more_inputs.end ());
    if (to_stdout)
      args.insert (args.begin (), "-M");
    else
      args.insert (args.begin (), {"-Map", map});
    link_result r {run_program (zelk, args, opts), read_file (out), to_stdout ? std::string () : read_file (map)};
    if (to_stdout)
      std::swap (r.map, r.run.out);
    return r;
  }

  static scratch_dir *dir;
  static std::string problem;
};

scratch_dir *ZelkMapWrite::dir;
std::string ZelkMapWrite::problem;

TEST_F (ZelkMapWrite, SameBytesWhateverTheThreadsAndTheStream)
{
  link_result one = link ("1", false);
  ASSERT_EQ (one.run.status, 0) << one.run.err;
  // Big enough for several runs of listing and of cross references.
  ASSERT_GT (one.map.size (), 1000000u);
  ASSERT_NE (one.map.find ("Cross Reference Table"), std::string::npos);
  ASSERT_NE (one.map.find ("func<5917>()"), std::string::npos);
  for (const std::string threads : {"2", "3", ""})
    for (bool to_stdout : {false, true})
      {
        link_result many = link (threads, to_stdout);
        std::string label = (threads.empty () ? std::string ("every processor") : threads + " threads")
                            + (to_stdout ? ", map on standard output" : ", map file");
        EXPECT_EQ (many.run.status, 0) << label;
        EXPECT_EQ (many.run.err, one.run.err) << label;
        EXPECT_TRUE (many.output == one.output) << label << ": the outputs differ";
        EXPECT_TRUE (many.map == one.map) << label << ": the maps differ";
      }
}

// A map file that meets the end of the room to write (here the file-size
// limit) keeps the map up to there, and the link fails as it does when the
// map cannot be opened: the error names the map, and the output goes.
TEST_F (ZelkMapWrite, WriteFailureKeepsWhatCameBefore)
{
  link_result full = link ("1", false);
  ASSERT_EQ (full.run.status, 0) << full.run.err;
  for (long long limit : {400000LL, 900000LL})
    {
      ASSERT_LT ((long long) full.output.size (), limit);
      ASSERT_GT ((long long) full.map.size (), limit);
      link_result one = link ("1", false, limit);
      EXPECT_EQ (one.run.status, 1) << limit;
      EXPECT_NE (one.run.err.find ("cannot write map file " + dir->file ("out.map") + ": File too large"),
                 std::string::npos)
        << one.run.err;
      EXPECT_EQ (one.map, full.map.substr (0, (size_t) limit)) << limit;
      EXPECT_TRUE (one.output.empty ()) << limit << ": a failed link keeps no output";
      for (const std::string threads : {"3", ""})
        {
          link_result many = link (threads, false, limit);
          std::string label = std::to_string (limit) + " bytes, " + (threads.empty () ? "every processor" : threads + " threads");
          EXPECT_EQ (many.run.status, one.run.status) << label;
          EXPECT_EQ (many.run.err, one.run.err) << label;
          EXPECT_TRUE (many.output == one.output) << label << ": the outputs differ";
          EXPECT_TRUE (many.map == one.map) << label << ": the maps differ (" << many.map.size () << " bytes, "
                                            << one.map.size () << " at one thread)";
        }
    }
}

// A map file that already holds text (the map of an earlier link, longer,
// shorter or as long) ends up with this link's map alone, whether the link
// succeeds, meets the file-size limit or fails.
TEST_F (ZelkMapWrite, EarlierMapLeavesNothingBehind)
{
  link_result fresh = link ("1", false);
  ASSERT_EQ (fresh.run.status, 0) << fresh.run.err;
  const std::string marker = "EARLIER MAP TEXT\n";
  std::string longer;
  while (longer.size () < fresh.map.size () + 300000)
    longer += marker;
  std::string same_length = longer.substr (0, fresh.map.size ());
  std::string shorter = longer.substr (0, fresh.map.size () / 3);
  for (const std::string threads : {"1", ""})
    for (const std::string *earlier : {&longer, &same_length, &shorter})
      {
        std::string label = (threads.empty () ? std::string ("every processor") : threads + " thread") + ", "
                            + std::to_string (earlier->size ()) + " bytes before";
        link_result over = link (threads, false, -1, earlier);
        EXPECT_EQ (over.run.status, 0) << label << ": " << over.run.err;
        EXPECT_TRUE (over.map == fresh.map) << label << ": the map differs from one written afresh (" << over.map.size ()
                                            << " bytes, " << fresh.map.size () << " afresh)";
        EXPECT_TRUE (over.output == fresh.output) << label;
      }
  // Stopped by the file-size limit: what was written, and nothing after it.
  link_result cut = link ("", false, 400000, &longer);
  EXPECT_EQ (cut.run.status, 1) << cut.run.err;
  EXPECT_EQ (cut.map, fresh.map.substr (0, 400000));
  // A link that fails on an undefined symbol keeps no text of the earlier map.
  link_result failed = link ("", false, -1, &longer, {dir->file ("missing.o")});
  EXPECT_EQ (failed.run.status, 1) << failed.run.err;
  EXPECT_NE (failed.run.err.find ("mw_missing"), std::string::npos) << failed.run.err;
  EXPECT_EQ (failed.map.find (marker), std::string::npos) << "the earlier map's text is still in the file";
}

// A map written into a fresh file on a file system in memory, where the
// pages a file holds are what it takes: exactly the pages of its text,
// nothing past its end, however the link ends (success, an undefined
// symbol, a fatal error after the inputs are in, the file-size limit), and
// the same bytes and messages as a map written over an earlier one.
TEST_F (ZelkMapWrite, FreshMapKeepsNoRoomPastItsEnd)
{
  struct statfs fs;
  if (statfs ("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
    GTEST_SKIP () << "no file system in memory at /dev/shm";
  std::string shm = "/dev/shm/veltra-test-XXXXXX";
  ASSERT_NE (mkdtemp (shm.data ()), nullptr);
  // Copies of the references, so that the map comes to several megabytes.
  std::vector<std::string> inputs = {dir->file ("defs.o"), dir->file ("uses.o")};
  const std::string refs = read_file (dir->file ("refs.o"));
  for (int i = 0; i < 12; i++)
    {
      inputs.push_back (shm + "/refs" + std::to_string (i) + ".o");
      write_file (inputs.back (), refs);
    }
  const std::string out = shm + "/out", map = shm + "/out.map";
  const long page = sysconf (_SC_PAGESIZE);
  // The cross references, big enough for several runs of lines on the
  // threads, are copied into a mapped window of a fresh map whose room is
  // taken (on every processor), and written into one written over.
  struct fresh_case
  {
    const char *label;
    std::vector<std::string> options;
    bool missing;
    long long size_limit;
    int status;
    // When not 0, the file-size limit is this much short of the good
    // link's map, where the room stops before the last run of lines.
    long long short_of_whole = 0;
  };
  const fresh_case cases[] = {
    {"a good link", {}, false, -1, 0},
    // The listing leaves out the symbols of the sections collected: a map
    // shorter than the inputs promise.
    {"collected sections", {"--gc-sections"}, false, -1, 0},
    {"an undefined symbol", {}, true, -1, 1},
    {"a fatal error", {"-r", "--gc-sections"}, false, -1, 1},
    {"the file-size limit", {}, false, 3000000, 1},
    {"the file-size limit near the end", {}, false, -1, 1, 1300},
  };
  long long whole_map = -1;
  for (const fresh_case &c : cases)
    for (const std::string threads : {"1", ""})
      {
        std::string label = std::string (c.label) + (threads.empty () ? ", every processor" : ", 1 thread");
        run_options opts;
        opts.env = {{"VELTRA_TEST_THREADS", threads}};
        opts.file_size_limit = c.size_limit;
        if (c.short_of_whole != 0)
          {
            ASSERT_GT (whole_map, c.short_of_whole) << label;
            opts.file_size_limit = whole_map - c.short_of_whole;
          }
        opts.timeout_seconds = 120;
        std::vector<std::string> args = {"-o", out, "-Map", map, "--cref"};
        args.insert (args.end (), c.options.begin (), c.options.end ());
        args.insert (args.end (), inputs.begin (), inputs.end ());
        if (c.missing)
          args.push_back (dir->file ("missing.o"));
        // Written over an earlier map, the file's pages are the earlier ones.
        write_file (map, std::string (100, 'x'));
        run_result over = run_program (zelk, args, opts);
        std::string over_map = read_file (map);
        unlink (out.c_str ());
        unlink (map.c_str ());
        run_result fresh = run_program (zelk, args, opts);
        EXPECT_EQ (fresh.status, c.status) << label << ": " << fresh.err;
        EXPECT_EQ (fresh.status, over.status) << label;
        EXPECT_EQ (fresh.err, over.err) << label;
        std::string fresh_map = read_file (map);
        EXPECT_TRUE (fresh_map == over_map) << label << ": the maps differ (" << fresh_map.size () << " bytes fresh, "
                                            << over_map.size () << " over an earlier one)";
        if (c.status == 0 || c.missing)
          {
            EXPECT_GT (fresh_map.size (), 3000000u) << label;
          }
        if (whole_map < 0 && c.status == 0)
          whole_map = (long long) fresh_map.size ();
        if (opts.file_size_limit >= 0)
          {
            EXPECT_EQ ((long long) fresh_map.size (), opts.file_size_limit) << label;
            EXPECT_NE (fresh.err.find ("cannot write map file " + map + ": File too large"), std::string::npos)
              << label << ": " << fresh.err;
          }
        struct stat st;
        ASSERT_EQ (stat (map.c_str (), &st), 0) << label;
        EXPECT_EQ ((size_t) st.st_size, fresh_map.size ()) << label;
        long long pages = (st.st_size + page - 1) / page;
        EXPECT_EQ ((long long) st.st_blocks * 512, pages * page)
          << label << ": " << st.st_blocks << " blocks for " << st.st_size << " bytes";
        unlink (out.c_str ());
        unlink (map.c_str ());
      }
  for (const std::string &input : inputs)
    if (input.rfind (shm, 0) == 0)
      unlink (input.c_str ());
  rmdir (shm.c_str ());
}
}

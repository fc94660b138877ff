// Where and how the linker writes its output: a device or a FIFO named as
// the output stays what it is, long runs of fill are written in pieces,
// zeros as holes, and an output written into a file system in memory takes
// the pages its bytes take and no more, however the link ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "elf-headers.h"
#include "run.h"
#include "zelk-suite.h"

namespace
{
// One function and one word of data.
constexpr char source[] = R"(
        .text
        .globl _start
_start: blr
        .data
        .long 0x55667788
)";

class zelk_output_files : public testing::Test
{
protected:
  void SetUp () override { zelk_test_assemble (dir_.path (), "a.o", source); }

  run_result zelk (const std::vector<std::string> &args)
  {
    run_options o;
    o.cwd = dir_.path ();
    o.timeout_seconds = 60;
    return run_program ("zelk", args, o);
  }

  std::string kind (const std::string &name)
  {
    struct stat st;
    if (lstat (dir_.file (name).c_str (), &st) != 0)
      return "missing";
    return S_ISCHR (st.st_mode) ? "char" : S_ISFIFO (st.st_mode) ? "fifo" : S_ISDIR (st.st_mode) ? "dir" : "file";
  }

  // The file offset and size of section NAME of FILE, from llvm-readelf.
  std::pair<uint64_t, uint64_t> section_place (const std::string &file, const std::string &name)
  {
    std::istringstream lines (zelk_test_tool ("llvm-readelf", {"-S", "-W", file}, dir_.path ()));
    std::string line;
    while (std::getline (lines, line))
      {
        size_t close = line.find ("] ");
        if (close == std::string::npos)
          continue;
        std::istringstream words (line.substr (close + 2));
        std::string section, type, address, offset, size;
        words >> section >> type >> address >> offset >> size;
        if (section == name)
          return {std::stoull (offset, nullptr, 16), std::stoull (size, nullptr, 16)};
      }
    ADD_FAILURE () << "no section " << name;
    return {0, 0};
  }

  scratch_dir dir_;
};
}

// An output that is a device or a FIFO is written where it is, never
// replaced by a regular file; a node that cannot take an ELF file (a FIFO
// cannot seek) fails the link.
TEST_F (zelk_output_files, SpecialOutputsStayWhatTheyAre)
{
  struct row
  {
    const char *name;
    const char *kind;
    int status;
  };
  const row rows[] = {
    {"null", "char", 0},
    {"fifo", "fifo", 1},
    {"dir", "dir", 1},
  };
  // A node like /dev/null: a fault replaces this one, not the system's.
  if (mknod (dir_.file ("null").c_str (), S_IFCHR | 0666, makedev (1, 3)) != 0)
    GTEST_SKIP () << "device nodes need root";
  ASSERT_EQ (mkfifo (dir_.file ("fifo").c_str (), 0644), 0);
  ASSERT_EQ (mkdir (dir_.file ("dir").c_str (), 0755), 0);
  for (const row &row : rows)
    for (const char *relocatable : {"-r", "-static"})
      {
        SCOPED_TRACE (std::string (row.name) + " " + relocatable);
        run_result r = zelk ({relocatable, "-o", row.name, "a.o"});
        EXPECT_EQ (r.status, row.status) << r.err;
        EXPECT_EQ (kind (row.name), row.kind);
      }
  struct stat st;
  ASSERT_EQ (stat ("/dev/null", &st), 0);
  EXPECT_TRUE (S_ISCHR (st.st_mode));
  // No temporary was left beside the outputs.
  run_result ls = run_program ("/bin/ls", {"-A", dir_.path ()});
  EXPECT_EQ (ls.out, "a.o\na.o.s\ndir\nfifo\nnull\n");
}

// A fill of a gigabyte is written in pieces: zeros as a hole that takes no
// space, other fill as the bytes it is; what follows lies where its
// address says.
TEST_F (zelk_output_files, LongFillsAreWrittenInPieces)
{
  struct row
  {
    const char *script;
    const char *section;
    uint64_t gap;           // bytes the location counter skips
    std::string fill;       // four bytes of the fill
    bool sparse;            // whether the gap may be a hole
  };
  const row rows[] = {
    {"SECTIONS { .text : { *(.text) } .data : { *(.data) . += 0x40000000; LONG(0x11223344) } }", ".data",
     0x40000000, std::string (4, '\0'), true},
    {"SECTIONS { .text : { *(.text) . += 0x300000; LONG(0x11223344) } .data : { *(.data) } }", ".text", 0x300000,
     std::string (4, '\0'), true},
    {"SECTIONS { .text : { *(.text) } .data : { *(.data) . += 0x300000; LONG(0x11223344) } =0xabababab }",
     ".data", 0x300000, "\xab\xab\xab\xab", false},
  };
  for (const row &row : rows)
    {
      SCOPED_TRACE (row.script);
      write_file (dir_.file ("gap.ld"), row.script);
      run_result r = zelk ({"-o", "out", "-T", "gap.ld", "a.o"});
      ASSERT_EQ (r.status, 0) << r.err;
      auto [offset, size] = section_place ("out", row.section);
      ASSERT_EQ (size, 4 + row.gap + 4);
      int fd = open (dir_.file ("out").c_str (), O_RDONLY);
      ASSERT_GE (fd, 0);
      auto bytes_at = [&] (uint64_t at) {
        std::string b (4, '\0');
        EXPECT_EQ (pread (fd, b.data (), 4, (off_t) at), 4);
        return b;
      };
      EXPECT_EQ (bytes_at (offset + 4), row.fill);
      EXPECT_EQ (bytes_at (offset + 4 + row.gap / 2), row.fill);
      EXPECT_EQ (bytes_at (offset + row.gap), row.fill);
      EXPECT_EQ (bytes_at (offset + 4 + row.gap), std::string ("\x11\x22\x33\x44"));
      struct stat st;
      ASSERT_EQ (fstat (fd, &st), 0);
      close (fd);
      if (row.sparse)
        {
          EXPECT_LT ((uint64_t) st.st_blocks * 512, row.gap / 16);
        }
      unlink (dir_.file ("out").c_str ());
    }
}

// An input section whose size reaches past the end of its file (by far:
// four terabytes) cannot be copied: the link stops there, before any of the
// output is laid out in the file.
TEST_F (zelk_output_files, DamagedSectionSizeStopsTheLink)
{
  std::string object = read_file (dir_.file ("a.o"));
  elf_headers headers = read_elf_headers (dir_.file ("a.o"));
  ASSERT_TRUE (headers.ok);
  bool patched = false;
  for (const elf_section_header &h : headers.sections)
    {
      if (h.name != ".text")
        continue;
      // sh_size, big-endian.
      for (int k = 0; k < 8; k++)
        object.at (h.header_offset + 32 + k) = (char) (0x40000000000ull >> (56 - 8 * k));
      patched = true;
    }
  ASSERT_TRUE (patched);
  write_file (dir_.file ("damaged.o"), object);
  for (const char *relocatable : {"-r", "-static"})
    {
      SCOPED_TRACE (relocatable);
      run_result r = zelk ({relocatable, "-o", "out", "damaged.o"});
      EXPECT_EQ (r.status, 1);
      EXPECT_NE (r.err.find (zelk_test_expand ("%P: damaged.o(.text): section extends past end of file\n")),
                 std::string::npos)
        << r.err;
      EXPECT_EQ (kind ("out"), "missing");
    }
}

// --out-implib writes a relocatable object whose symbols are the defined
// globals of the output, made absolute at their final addresses; symbols
// the linker or a script defined stay out, and a link with none to give
// fails with no import library written.
TEST_F (zelk_output_files, ImportLibraryHoldsTheDefinedGlobalsAbsolute)
{
  zelk_test_assemble (dir_.path (), "lib.o", R"(
        .text
        .globl f
        .type f,@function
f:      blr
        .data
        .globl v
        .type v,@object
v:      .quad 1
        .weak w
w:      .quad 2
hidden_local: .quad 3
)");
  zelk_test_assemble (dir_.path (), "none.o", "        .text\nlocal_only: blr\n");
  struct row
  {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> wanted;    // lines of llvm-nm on the import library
  } rows[] = {
    {{"-shared", "-o", "lib.so", "--out-implib", "imp.o", "lib.o", "--defsym", "script_sym=0x1234"},
     0,
     {"00000000000001d8 A f", "0000000000010308 A v", "0000000000010310 W w"}},
    {{"-shared", "-o", "none.so", "--out-implib", "imp.o", "none.o"}, 1, {}},
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (r.args[2]);
      unlink (dir_.file ("imp.o").c_str ());
      run_result z = zelk (r.args);
      ASSERT_EQ (z.status, r.status) << z.err;
      if (r.status != 0)
        {
          EXPECT_NE (z.err.find ("imp.o: no symbol found for import library"), std::string::npos) << z.err;
          EXPECT_NE (z.err.find ("imp.o: failed to generate import library"), std::string::npos) << z.err;
          EXPECT_EQ (kind ("imp.o"), "missing");
          continue;
        }
      std::string header = zelk_test_tool ("llvm-readelf", {"-h", "imp.o"}, dir_.path ());
      EXPECT_NE (header.find ("REL (Relocatable file)"), std::string::npos) << header;
      std::string nm = zelk_test_tool ("llvm-nm", {"imp.o"}, dir_.path ());
      std::string expected;
      for (const std::string &line : r.wanted)
        expected += line + "\n";
      EXPECT_EQ (nm, expected);
    }
}

// An output written into a file system in memory (where the pages a file
// holds are what it takes) has exactly the bytes, messages and pages of the
// same link on one processor: none past its end, none in a gap it leaves
// unwritten, however the link ends (success, an undefined symbol, a fatal
// error after the inputs are in, the file-size limit), and a failed link
// leaves no file behind.
TEST_F (zelk_output_files, OutputInMemoryTakesOnlyThePagesOfItsBytes)
{
  struct statfs fs;
  if (statfs ("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994)
    GTEST_SKIP () << "no file system in memory at /dev/shm";
  cpu_set_t every;
  ASSERT_EQ (sched_getaffinity (0, sizeof every, &every), 0);
  if (CPU_COUNT (&every) < 2)
    GTEST_SKIP () << "one processor: the link on one is the only one";
  cpu_set_t one;
  CPU_ZERO (&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET (cpu, &every))
      {
        CPU_SET (cpu, &one);
        break;
      }
  std::string shm = "/dev/shm/veltra-test-XXXXXX";
  ASSERT_NE (mkdtemp (shm.data ()), nullptr);
  // Inputs of a megabyte of data each, and an output that begins its data
  // with a gap of four megabytes no write fills.
  std::string data = "\t.data\n\t.fill 1048576,1,0x5a\n";
  zelk_test_assemble (dir_.path (), "data.o", data);
  zelk_test_assemble (dir_.path (), "missing.o", "\t.data\n\t.quad missing_symbol\n");
  std::vector<std::string> inputs = {dir_.file ("a.o")};
  const std::string bytes = read_file (dir_.file ("data.o"));
  for (int i = 0; i < 8; i++)
    {
      inputs.push_back (shm + "/data" + std::to_string (i) + ".o");
      write_file (inputs.back (), bytes);
    }
  write_file (shm + "/gap.ld", "SECTIONS { .text : { *(.text) } .data : { . += 0x400000; *(.data) } }");
  const std::string out = shm + "/out";
  const long page = sysconf (_SC_PAGESIZE);
  struct fresh_case
  {
    const char *label;
    std::vector<std::string> options;
    bool missing;
    long long size_limit;
    int status;
  };
  const fresh_case cases[] = {
    {"a good link", {}, false, -1, 0},
    {"a gap no write fills", {"-T", shm + "/gap.ld"}, false, -1, 0},
    {"an undefined symbol", {}, true, -1, 1},
    {"a fatal error", {"-r", "--gc-sections"}, false, -1, 1},
    {"the file-size limit", {}, false, 5000000, 1},
  };
  struct outcome
  {
    run_result run;
    std::string output, listing;
    struct stat st {};
  };
  auto link = [&] (const fresh_case &c, const std::string &threads, const cpu_set_t &processors) {
    run_options opts;
    opts.env = {{"VELTRA_TEST_THREADS", threads}};
    opts.file_size_limit = c.size_limit;
    opts.timeout_seconds = 120;
    std::vector<std::string> args = {"-o", out};
    args.insert (args.end (), c.options.begin (), c.options.end ());
    args.insert (args.end (), inputs.begin (), inputs.end ());
    if (c.missing)
      args.push_back (dir_.file ("missing.o"));
    outcome r;
    // The program's processors are this thread's.
    EXPECT_EQ (sched_setaffinity (0, sizeof processors, &processors), 0);
    r.run = run_program ("zelk", args, opts);
    EXPECT_EQ (sched_setaffinity (0, sizeof every, &every), 0);
    if (stat (out.c_str (), &r.st) == 0)
      r.output = read_file (out);
    r.listing = run_program ("/bin/ls", {"-A", shm}).out;
    unlink (out.c_str ());
    return r;
  };
  for (const fresh_case &c : cases)
    for (const std::string threads : {"1", ""})
      {
        std::string label = std::string (c.label) + (threads.empty () ? ", every thread" : ", 1 thread");
        outcome alone = link (c, threads, one);
        outcome all = link (c, threads, every);
        EXPECT_EQ (all.run.status, c.status) << label << ": " << all.run.err;
        EXPECT_EQ (all.run.status, alone.run.status) << label;
        EXPECT_EQ (all.run.err, alone.run.err) << label;
        EXPECT_TRUE (all.output == alone.output) << label << ": the outputs differ (" << all.output.size ()
                                                 << " bytes, " << alone.output.size () << " on one processor)";
        EXPECT_EQ (all.listing, alone.listing) << label;
        if (c.status != 0)
          {
            EXPECT_EQ (all.listing.find ("out"), std::string::npos) << label << ": " << all.listing;
            EXPECT_EQ (all.listing.find (".zelk"), std::string::npos) << label << ": " << all.listing;
            continue;
          }
        EXPECT_GT (all.output.size (), 8000000u) << label;
        EXPECT_EQ ((size_t) all.st.st_size, all.output.size ()) << label;
        EXPECT_EQ (all.st.st_blocks, alone.st.st_blocks) << label << ": " << all.st.st_size << " bytes";
        long long pages = (all.st.st_size + page - 1) / page;
        EXPECT_LE ((long long) all.st.st_blocks * 512, pages * page)
          << label << ": " << all.st.st_blocks << " blocks for " << all.st.st_size << " bytes";
      }
  for (const std::string &input : inputs)
    if (input.rfind (shm, 0) == 0)
      unlink (input.c_str ());
  unlink ((shm + "/gap.ld").c_str ());
  rmdir (shm.c_str ());
}

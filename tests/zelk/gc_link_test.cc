// Section garbage collection and once-only sections through the linker
// program, beside ld.lld: the sections each removes with --gc-sections
// --print-gc-sections, the start/stop rule, groups, roots from -e and -u,
// COMDAT copies of C++ inline functions, and the messages of links that
// fail. Inputs are made by llvm-mc and clang, or come from the library
// tests' fixtures.
#include <gtest/gtest.h>

#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"
#include "test-files.h"
#include "text-words.h"

namespace
{
const std::string zelk = program_path ("zelk");
const char triple[] = "powerpc64-unknown-freebsd14.4";

class GcLink : public ::testing::Test
{
protected:
  scratch_dir dir;

  void assemble (const std::string &name, const std::string &source)
  {
    zelk_test_assemble (dir.path (), name, source, triple);
  }

  void compile (const std::string &name, const std::string &source)
  {
    write_file (dir.file (name + ".cc"), source);
    zelk_test_tool ("clang++", { std::string ("--target=") + triple, "-fexceptions", "-ffunction-sections", "-O1",
                                 "-c", name + ".cc", "-o", name },
                    dir.path ());
  }

  run_result zelk_link (std::vector<std::string> args)
  {
    args.insert (args.end (), { "-o", "out" });
    return run_program (zelk, args, { "", {}, dir.path () });
  }

  run_result lld_link (std::vector<std::string> args)
  {
    args.insert (args.end (), { "-o", "lld.out" });
    return run_program ("/usr/bin/ld.lld", args, { "", {}, dir.path () });
  }

  // The size of section NAME of FILE, from llvm-readelf; empty when absent.
  std::string section_size (const std::string &file, const std::string &name)
  {
    std::istringstream in (zelk_test_tool ("llvm-readelf", { "-S", "-W", file }, dir.path ()));
    for (std::string line; std::getline (in, line);)
      {
        size_t at = line.find (" " + name + " ");
        if (at == std::string::npos || line.find ("] ") > at)
          continue;
        std::istringstream fields (line.substr (at + name.size () + 2));
        std::string type, address, offset, size;
        fields >> type >> address >> offset >> size;
        return size;
      }
    return "";
  }
};

// "file:(section)" for every removal either linker reports (ld.lld on
// standard output, ours on standard error), leaving out
// the empty default sections (ld.lld lists them, ours passes empty
// sections over), .comment (ours removes that of a file that keeps no
// code) and .group (ld.lld does not list group sections).
std::set<std::string>
removed (const std::string &err)
{
  std::set<std::string> out;
  std::istringstream in (err);
  const std::string lead = "removing unused section ";
  for (std::string line; std::getline (in, line);)
    {
      size_t at = line.find (lead);
      if (at == std::string::npos)
        continue;
      std::string what = line.substr (at + lead.size ()), file, section;
      if (what[0] == '\'')
        {
          // 'section' in file 'file'
          size_t end = what.find ('\'', 1);
          section = what.substr (1, end - 1);
          size_t f = what.find ("in file '", end);
          file = what.substr (f + 9, what.size () - f - 10);
        }
      else
        {
          // file:(section)
          size_t colon = what.find (":(");
          file = what.substr (0, colon);
          section = what.substr (colon + 2, what.size () - colon - 3);
        }
      // Ours names a group member with its signature, "name[signature]".
      if (!section.empty () && section.back () == ']' && section.find ('[') != std::string::npos)
        section.erase (section.find ('['));
      if (section == ".text" || section == ".data" || section == ".bss" || section == ".comment"
          || section == ".group")
        continue;
      out.insert (file + ":(" + section + ")");
    }
  return out;
}

const char used_source[] = R"(  .text
  .globl _start
_start:
  bl used
  nop
  blr
  .quad __start_foo
  .weak __start_foo
  .section .text.used,"ax",@progbits
  .globl used
used:
  bl g1
  nop
  blr
  .section .text.unused,"ax",@progbits
  .globl unused
unused:
  blr
  .section .data.unused,"aw",@progbits
  .quad unused
  .section foo,"aw",@progbits
  .quad 1
  .section .text.g1,"axG",@progbits,grp,comdat
  .globl g1
g1:
  blr
  .section .text.g2,"axG",@progbits,grp,comdat
  .globl g2
g2:
  blr
  .section .text.h1,"axG",@progbits,other,comdat
  .globl h1
h1:
  blr
)";

const char second_source[] = R"(  .section foo,"aw",@progbits
  .quad 2
  .section .text.lone,"ax",@progbits
  .globl lone
lone:
  blr
)";

TEST_F (GcLink, RemovesWhatLldRemoves)
{
  assemble ("a.o", used_source);
  assemble ("b.o", second_source);
  struct gc_case
  {
    const char *what;
    std::vector<std::string> extra;
    std::set<std::string> expected;
  };
  const std::set<std::string> common = { "a.o:(.text.unused)", "a.o:(.data.unused)", "a.o:(.text.h1)",
                                         "b.o:(.text.lone)" };
  std::set<std::string> stop_gc = common;
  stop_gc.insert ({ "a.o:(foo)", "b.o:(foo)" });
  // __start_foo keeps every foo section; a used group member keeps its
  // group; -z start-stop-gc lets the foo sections go.
  // Both are named: ld.lld's default is start-stop-gc, ours the other.
  const gc_case cases[] = {
    { "start/stop keeps", { "-z", "nostart-stop-gc" }, common },
    { "start-stop-gc", { "-z", "start-stop-gc" }, stop_gc },
  };
  for (const gc_case &c : cases)
    {
      SCOPED_TRACE (c.what);
      std::vector<std::string> args = { "--gc-sections", "--print-gc-sections", "-e", "_start", "a.o", "b.o" };
      args.insert (args.end (), c.extra.begin (), c.extra.end ());
      run_result ours = zelk_link (args);
      ASSERT_EQ (ours.status, 0) << ours.err;
      run_result lld = lld_link (args);
      ASSERT_EQ (lld.status, 0) << lld.err;
      EXPECT_EQ (removed (ours.err), c.expected) << ours.err;
      EXPECT_EQ (removed (lld.out), c.expected) << lld.out;
      EXPECT_NE (ours.err.find ("removing unused section '.text.unused' in file 'a.o'"), std::string::npos)
        << ours.err;
    }
  // -u names a root as the entry does.
  run_result rooted = zelk_link ({ "--gc-sections", "--print-gc-sections", "-e", "_start", "-u", "lone", "a.o", "b.o" });
  ASSERT_EQ (rooted.status, 0) << rooted.err;
  EXPECT_EQ (removed (rooted.err).count ("b.o:(.text.lone)"), 0u) << rooted.err;
}

TEST_F (GcLink, SectionFilterAndLinkedToErrors)
{
  assemble ("p.o", "  .text\n  .globl _start\n_start: blr\n"
                   "  .section __patchable_function_entries,\"aw\",@progbits\n  .quad _start\n");
  run_result r = zelk_link ({ "--gc-sections", "-e", "_start", "p.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, zelk + ": p.o(__patchable_function_entries): error: need linked-to section for --gc-sections\n");

  assemble ("f.o", "  .text\n  .globl _start\n_start: blr\n");
  write_file (dir.file ("f.ld"), "SECTIONS { . = 0x10000000; .text : { INPUT_SECTION_FLAGS (SHF_FOO) *(.text) } }\n");
  r = zelk_link ({ "-T", "f.ld", "f.o" });
  EXPECT_NE (r.err.find ("unrecognized INPUT_SECTION_FLAG SHF_FOO\n"), std::string::npos) << r.err;
}

// clang++ puts the inline function in a COMDAT group in both objects
// (with -fexceptions each copy has its FDE), as a weak definition.
const char inline_header[] = "inline __attribute__ ((noinline)) int twice (int x) { return x * 2; }\n";

TEST_F (GcLink, InlineFunctionInTwoObjectsKeepsOneCopy)
{
  compile ("i1.o", std::string (inline_header)
                     + "int other (int);\nint main () { return twice (3) + other (1); }\n"
                       "int unused (int x) { return twice (x) + 1; }\n");
  compile ("i2.o", std::string (inline_header) + "int other (int x) { return twice (x) - 1; }\n");
  for (bool collect : { false, true })
    {
      SCOPED_TRACE (collect);
      std::vector<std::string> args = { "-e", "main", "i1.o", "i2.o" };
      if (collect)
        args.insert (args.end (), { "--gc-sections", "--print-gc-sections" });
      run_result ours = zelk_link (args);
      ASSERT_EQ (ours.status, 0) << ours.err;
      run_result lld = lld_link (args);
      ASSERT_EQ (lld.status, 0) << lld.err;
      std::string nm = zelk_test_tool ("llvm-nm", { "out" }, dir.path ());
      size_t first = nm.find (" _Z5twicei\n");
      ASSERT_NE (first, std::string::npos) << nm;
      EXPECT_EQ (nm.find (" _Z5twicei\n", first + 1), std::string::npos) << nm;
      if (collect)
        {
          // The copy of the group that lost to the first one is removed
          // too, and said so here: it was never marked and never
          // excluded (discarding only gives it the absolute section as its
          // output section). ld.lld does not list discarded copies.
          EXPECT_EQ (removed (lld.out), std::set<std::string> { "i1.o:(.text._Z6unusedi)" }) << lld.out;
          EXPECT_EQ (removed (ours.err), (std::set<std::string> { "i1.o:(.text._Z6unusedi)", "i2.o:(.text._Z5twicei)" }))
            << ours.err;
        }
    }
}

// The second object's own code refers into its copy of the group, which
// goes.
TEST_F (GcLink, ReferenceIntoDiscardedCopyFails)
{
  std::string elfgc = FIXTURE_DIR "/../../oxel/fixtures/elfgc/";
  run_result r = zelk_link ({ "-e", "main", elfgc + "comdat1.o", elfgc + "comdat2.o" });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("`sym' referenced in section `.text' of " + elfgc
                         + "comdat2.o: defined in discarded section `.text.foo[foo]' of " + elfgc + "comdat2.o"),
             std::string::npos)
    << r.err;
}

const std::string ehframe_fixture = FIXTURE_DIR "/../../oxel/fixtures/ehframe/";

size_t
count_lines_ending (const std::string &text, const std::string &tail)
{
  size_t n = 0;
  for (const std::string &line : lines_of (text))
    if (line.size () >= tail.size () && line.compare (line.size () - tail.size (), tail.size (), tail) == 0)
      n++;
  return n;
}

size_t
count_lines_with (const std::string &text, const std::string &part)
{
  size_t n = 0;
  for (const std::string &line : lines_of (text))
    n += line.find (part) != std::string::npos;
  return n;
}

// The linker edits .eh_frame as ld.lld does on clang -fexceptions objects:
// the two objects' identical CIEs become one, a collected function's FDE
// goes, and .eh_frame_hdr holds 12 bytes and 8 for each FDE left.
TEST_F (GcLink, UnwindTablesFollowTheCodeThatStays)
{
  struct unwind_case
  {
    const char *what;
    std::vector<std::string> extra;
    size_t fdes;
  };
  const unwind_case cases[] = {
    { "everything kept", {}, 4 },
    { "unused_a collected", { "--gc-sections" }, 3 },
  };
  for (const unwind_case &c : cases)
    {
      SCOPED_TRACE (c.what);
      std::vector<std::string> args = { "--eh-frame-hdr", "-e", "main", ehframe_fixture + "a.o",
                                         ehframe_fixture + "b.o" };
      args.insert (args.end (), c.extra.begin (), c.extra.end ());
      run_result ours = zelk_link (args);
      ASSERT_EQ (ours.status, 0) << ours.err;
      run_result lld = lld_link (args);
      ASSERT_EQ (lld.status, 0) << lld.err;
      std::string frames = zelk_test_tool ("llvm-dwarfdump", { "--eh-frame", "out" }, dir.path ());
      EXPECT_EQ (count_lines_ending (frames, " CIE"), 1u) << frames;
      EXPECT_EQ (count_lines_with (frames, " FDE cie="), c.fdes) << frames;
      std::string lld_frames = zelk_test_tool ("llvm-dwarfdump", { "--eh-frame", "lld.out" }, dir.path ());
      EXPECT_EQ (count_lines_with (lld_frames, " FDE cie="), c.fdes) << lld_frames;
      std::ostringstream hdr;
      hdr << std::setw (6) << std::setfill ('0') << std::hex << 12 + 8 * c.fdes;
      EXPECT_EQ (section_size ("out", ".eh_frame_hdr"), hdr.str ());
      EXPECT_EQ (section_size ("lld.out", ".eh_frame_hdr"), hdr.str ());
      EXPECT_NE (zelk_test_tool ("llvm-readelf", { "-l", "out" }, dir.path ()).find ("GNU_EH_FRAME"), std::string::npos);
    }
}

// An empty-augmentation CIE whose FDE holds an absolute address gains "zR"
// and a pc-relative 4-byte address (encoding 0x1c) in a shared library;
// FDEs that overlap stop the table with its message.
TEST_F (GcLink, UnwindTableEditsOfOldAndBadFrames)
{
  run_result shared = zelk_link ({ "-shared", ehframe_fixture + "shared.o" });
  ASSERT_EQ (shared.status, 0) << shared.err;
  std::string frames = zelk_test_tool ("llvm-dwarfdump", { "--eh-frame", "out" }, dir.path ());
  EXPECT_NE (frames.find ("Augmentation:          \"zR\""), std::string::npos) << frames;
  EXPECT_NE (frames.find ("Augmentation data:     1C"), std::string::npos) << frames;
  EXPECT_EQ (count_lines_with (frames, " FDE cie="), 1u) << frames;

  run_result overlap = zelk_link ({ "--eh-frame-hdr", ehframe_fixture + "overlap.o" });
  EXPECT_EQ (overlap.status, 1);
  EXPECT_NE (overlap.err.find (".eh_frame_hdr refers to overlapping FDEs"), std::string::npos) << overlap.err;
}

// A -u name stays in the symbol table, also when nothing defines it and
// when collection runs (ld.lld leaves an undefined one out: a difference
// by design).
TEST_F (GcLink, UndefinedRootStaysInTheSymbolTable)
{
  assemble ("a.o", used_source);
  assemble ("b.o", second_source);
  for (bool collect : { false, true })
    {
      SCOPED_TRACE (collect);
      std::vector<std::string> args = { "-e", "_start", "-u", "nosuch", "-u", "lone", "a.o", "b.o" };
      if (collect)
        args.push_back ("--gc-sections");
      run_result ours = zelk_link (args);
      ASSERT_EQ (ours.status, 0) << ours.err;
      std::string nm = zelk_test_tool ("llvm-nm", { "out" }, dir.path ());
      EXPECT_NE (nm.find ("U nosuch\n"), std::string::npos) << nm;
      EXPECT_NE (nm.find (" T lone\n"), std::string::npos) << nm;
    }
  run_result lld = lld_link ({ "-e", "_start", "-u", "nosuch", "a.o", "b.o" });
  ASSERT_EQ (lld.status, 0) << lld.err;
  EXPECT_EQ (zelk_test_tool ("llvm-nm", { "lld.out" }, dir.path ()).find ("nosuch"), std::string::npos);
}
}

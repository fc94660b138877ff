// INSERT scripts that augment the built-in script: given inside
// --start-group/--end-group they link exactly as outside; a part whose
// found place is the very start of the script (the absolute section's)
// lands before the section it names; a part whose sections were made early
// by an ADDR moves behind its place without breaking the section list.
// Inputs are made by llvm-mc; the expectation is the output's section list
// and symbols. A C program with an INSERT script inside a group runs under
// qemu-ppc64.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "installed.h"
#include "text-words.h"
#include "zelk-suite.h"

namespace
{
const char d_source[] = R"( .text
 .globl _start
_start: blr
 .data
 .quad 1
 .section .mine,"aw",@progbits
 .quad 2
 .section orph,"aw",@progbits
 .quad 3
)";

const char t_source[] = R"( .section .text.start,"ax",@progbits
 .globl _start
_start: blr
 .data
 .long 7
)";

const char e_source[] = R"( .text
 .globl _start
_start: blr
 .data
 .quad 1
 .section .a,"aw",@progbits
 .quad 2
 .section .b,"aw",@progbits
 .quad 3
)";

class Insert : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    assemble ("d.o", d_source);
    assemble ("t.o", t_source);
    assemble ("e.o", e_source);
  }

  // "NAME ADDRESS" of every allocated section of FILE, in section order.
  static std::vector<std::string>
  sections (const std::string &file)
  {
    std::vector<std::string> list;
    std::istringstream s (tool ("llvm-readelf", { "-S", "-W", file }));
    for (std::string line; std::getline (s, line);)
      {
        size_t close = line.find ("] ");
        if (line.rfind ("  [", 0) != 0 || line.rfind ("  [Nr]", 0) == 0 || close == std::string::npos)
          continue;
        std::vector<std::string> w = words (line.substr (close + 2));
        if (w.size () == 10 && w[6].find ('A') != std::string::npos)
          list.push_back (w[0] + " " + w[2]);
      }
    return list;
  }

  // "NAME VALUE" of the symbols of FILE named in NAMES, in symbol-table order.
  static std::vector<std::string>
  symbols (const std::string &file, const std::vector<std::string> &names)
  {
    std::vector<std::string> list;
    std::istringstream s (tool ("llvm-readelf", { "-s", "-W", file }));
    for (std::string line; std::getline (s, line);)
      {
        std::vector<std::string> w = words (line);
        if (w.size () == 8)
          for (const std::string &n : names)
            if (w[7] == n)
              list.push_back (n + " " + w[1]);
      }
    return list;
  }
};

TEST_F (Insert, InsideAGroupLinksAsOutside)
{
  struct
  {
    const char *name;
    const char *script;
    const char *input;
    std::vector<std::string> sections;
    std::vector<std::string> symbols;
  } cases[] = {
    { "AFTER .data", "SECTIONS { .mine : { *(.mine) } } INSERT AFTER .data;\n", "d.o",
      { ".text 00000000100000e8", ".eh_frame 00000000100000ec", ".data 0000000010010100", "orph 0000000010010108",
        ".mine 0000000010010110" },
      {} },
    { "BEFORE .data", "SECTIONS { .mine : { *(.mine) } } INSERT BEFORE .data;\n", "d.o",
      { ".text 00000000100000e8", ".eh_frame 00000000100000ec", ".mine 0000000010010100", ".data 0000000010010108",
        "orph 0000000010010110" },
      {} },
    // To the end of the statement list: the orphan placed afterwards
    // still follows .data, and the part stays behind it.
    { "AFTER /DISCARD/", "SECTIONS { .mine : { *(.mine) } } INSERT AFTER /DISCARD/;\n", "d.o",
      { ".text 00000000100000e8", ".eh_frame 00000000100000ec", ".data 0000000010010100", "orph 0000000010010108",
        ".mine 0000000010010110" },
      {} },
    { "AFTER a section of a later SECTIONS",
      "SECTIONS { .data : { b = .; *(.data) LONG(0) } } INSERT AFTER .text.start;\n"
      "SECTIONS { a = .; .text.start : { c = .; *(.text.start) } }\n",
      "t.o", { ".text.start 0000000000000000", ".data 0000000000000004", ".eh_frame 00000000100000e8" },
      { "b 0000000000000004", "c 0000000000000000", "a 0000000000000000" } },
    // The part's place is the absolute section's, and the part follows it
    // directly: it goes before .text.start, not back before itself.
    { "BEFORE the first section, an assignment between",
      "SECTIONS { .data : { b = .; *(.data) LONG(0) } } INSERT BEFORE .text.start;\n"
      "SECTIONS { a = .; .text.start : { c = .; *(.text.start) } }\n",
      "t.o", { ".data 0000000000000000", ".text.start 0000000000000008", ".eh_frame 00000000100000e8" },
      { "b 0000000000000000", "c 0000000000000008", "a 0000000000000000" } },
    { "BEFORE the first section, right behind the INSERT",
      "SECTIONS { .data : { b = .; *(.data) LONG(0) } } INSERT BEFORE .text.start;\n"
      "SECTIONS { .text.start : { c = .; *(.text.start) } }\n",
      "t.o", { ".data 0000000000000000", ".text.start 0000000000000008", ".eh_frame 00000000100000e8" },
      { "b 0000000000000000", "c 0000000000000008" } },
  };
  for (const auto &c : cases)
    {
      write_file (file ("insert.t"), c.script);
      run_result plain = link ({ "--no-warn-rwx-segments", "-o", "plain.out", "-T", "insert.t", c.input });
      ASSERT_EQ (plain.status, 0) << c.name << ": " << plain.err;
      EXPECT_EQ (plain.err, "") << c.name;
      run_result grouped = link (
        { "--no-warn-rwx-segments", "-o", "group.out", "--start-group", "-T", "insert.t", c.input, "--end-group" });
      ASSERT_EQ (grouped.status, 0) << c.name << ": " << grouped.err;
      EXPECT_EQ (grouped.err, "") << c.name;
      EXPECT_EQ (sections ("plain.out"), c.sections) << c.name;
      EXPECT_EQ (symbols ("plain.out", { "a", "b", "c" }), c.symbols) << c.name;
      EXPECT_TRUE (read_file (file ("group.out")) == read_file (file ("plain.out"))) << c.name << ": the outputs differ";
    }
}

// Output sections made before the part's own (named by an ADDR, or given
// an address by -Ttext) stand among or before the part's sections: the
// part's sections still end up right behind their place, in order, and the
// section list stays whole.
TEST_F (Insert, PartsWhoseSectionsWereMadeEarly)
{
  struct
  {
    const char *name;
    const char *script;
    std::vector<std::string> options;
    const char *input;
    std::vector<std::string> sections;
  } cases[] = {
    { "the place made among the part's sections",
      "SECTIONS { .a : { x = ADDR(.data); *(.a) } .b : { *(.b) } } INSERT AFTER .data;\n", {}, "e.o",
      { ".data 0000000010010100", ".a 0000000010010108", ".b 0000000010010110", ".text 00000000100000e8",
        ".eh_frame 00000000100000ec" } },
    { "the part's last section made before its first",
      "SECTIONS { x = ADDR(.b); .a : { *(.a) } .b : { *(.b) } } INSERT AFTER .data;\n", {}, "e.o",
      { ".text 00000000100000e8", ".eh_frame 00000000100000ec", ".data 0000000010010100", ".a 0000000010010108",
        ".b 0000000010010110" } },
    { "the part in place behind the absolute section, -Ttext made first",
      "SECTIONS { .mine : { *(.mine) } } INSERT BEFORE .note.gnu.build-id;\n", { "-Ttext=0x10001000" }, "d.o",
      { ".mine 00000000100000b0", ".text 0000000010001000", ".eh_frame 0000000010001004", ".data 0000000010011100",
        "orph 0000000010011108" } },
  };
  for (const auto &c : cases)
    {
      write_file (file ("early.t"), c.script);
      std::vector<std::string> args = { "--no-warn-rwx-segments", "-o", "early.out" };
      args.insert (args.end (), c.options.begin (), c.options.end ());
      args.insert (args.end (), { "-T", "early.t", c.input });
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ (r.err, "") << c.name;
      EXPECT_EQ (sections ("early.out"), c.sections) << c.name;
    }
}

// A wrapper that puts every argument between --start-group and --end-group
// hands zelk the INSERT script inside the group: the program's own section
// is placed behind .data and read at run time.
const char reader_source[] = R"(#include <stdio.h>
extern int counter;
__attribute__ ((section (".mine"))) int mine = 41;
int counter = 1;
int main (void)
{
  printf ("%d %d\n", mine + counter, (int) ((char *) &mine > (char *) &counter));
  return 0;
}
)";

TEST_F (Insert, ProgramWithAnInsertScriptInAGroupRuns)
{
  const std::string sysroot = "/usr/powerpc64-linux-gnu";
  const std::string libdir = sysroot + "/lib/";
  const std::string gccdir = "/usr/lib/gcc-cross/powerpc64-linux-gnu/12/";
  ASSERT_TRUE (installed ({ libdir + "crt1.o", gccdir + "crtbegin.o", "/usr/bin/qemu-ppc64" }));
  write_file (file ("reader.c"), reader_source);
  tool ("clang", { "--target=powerpc64-linux-gnu", "--sysroot=" + sysroot, "-O1", "-fno-common", "-c", "reader.c",
                   "-o", "reader.o" });
  write_file (file ("mine.t"), "SECTIONS { .mine : { *(.mine) } } INSERT AFTER .data;\n");
  std::vector<std::string> args = zelk_system_link_args (
    { "elf64ppc", "/lib64/ld64.so.1", libdir, gccdir }, zelk_system_output::executable, {},
    { "--start-group", "-T", "mine.t", "reader.o" }, { "-L" + libdir, "-lc", "--end-group" }, "reader");
  run_result r = link (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::string> list = sections ("reader");
  size_t data = 0, mine = 0;
  for (size_t i = 0; i < list.size (); i++)
    if (list[i].rfind (".data ", 0) == 0)
      data = i;
    else if (list[i].rfind (".mine ", 0) == 0)
      mine = i;
  EXPECT_NE (data, 0u);
  EXPECT_EQ (mine, data + 1);
  run_result ran = run_program ("/usr/bin/qemu-ppc64", { "-L", sysroot, "./reader" }, { "", {}, dir_->path () });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, "42 1\n");
}
}

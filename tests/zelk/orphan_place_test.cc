// Where the ELF emulation puts orphans of the default script: a read-only
// orphan becomes writable when a later section of its name in the link is
// writable and of the same ELF type (a note of that name does not count),
// and orphans of one kind follow each other after the output section of
// their kind in link order, also behind sections an INSERT moved to the end.
// Inputs are made by llvm-mc from the sources below; the expectation is the
// output's section list.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "text-words.h"
#include "zelk-suite.h"

namespace
{
const char a_source[] = R"( .text
 .globl _start
_start: blr
 .data
 .quad 1
 .section .rodata,"a"
 .quad 2
 .section keep_ro,"a",@progbits
 .quad 3
 .section made_rw,"a",@progbits
 .quad 4
 .section note_ro,"a",@progbits
 .quad 5
 .section o1,"aw",@progbits
 .quad 6
 .section o2,"aw",@progbits
 .quad 7
 .section r1,"a",@progbits
 .quad 8
)";

const char b_source[] = R"( .section made_rw,"aw",@progbits
 .quad 9
 .section note_ro,"aw",@note
 .quad 10
 .section keep_ro,"a",@progbits
 .quad 11
 .section o3,"aw",@progbits
 .quad 12
)";

// Empty orphans between full ones, read-only and writable: the empty output
// sections leave the list and the full ones keep their order around them.
const char c_source[] = R"( .text
 .globl _start
_start: blr
 .section e1,"a",@progbits
 .section n2,"a",@progbits
 .quad 1
 .section e3,"aw",@progbits
 .section n4,"aw",@progbits
 .quad 2
 .section e5,"a",@progbits
 .section n6,"a",@progbits
 .quad 3
 .section e7,"aw",@progbits
)";

// Sections an INSERT script adds, and orphans that come after them.
const char d_source[] = R"( .text
 .globl _start
_start: blr
 .data
 .quad 1
 .section .mine,"aw",@progbits
 .quad 2
 .section orph,"aw",@progbits
 .quad 3
 .section orph_ro,"a",@progbits
 .quad 4
)";

class OrphanPlace : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    assemble ("a.o", a_source);
    assemble ("b.o", b_source);
    assemble ("c.o", c_source);
    assemble ("d.o", d_source);
  }
};

// "NAME TYPE FLAGS" of every section after the null one in llvm-readelf's
// LISTING, in order.
std::vector<std::string>
section_list (const std::string &listing)
{
  std::vector<std::string> list;
  std::istringstream s (listing);
  for (std::string line; std::getline (s, line);)
    {
      size_t close = line.find ("] ");
      if (line.rfind ("  [", 0) != 0 || line.rfind ("  [Nr]", 0) == 0 || close == std::string::npos)
        continue;
      std::vector<std::string> w = words (line.substr (close + 2));
      if (w.size () < 9)
        continue;
      list.push_back (w[0] + " " + w[1] + " " + (w.size () == 10 ? w[6] : ""));
    }
  return list;
}

TEST_F (OrphanPlace, ReadOnlyOrphansJoinLaterWritableSectionsOfTheirType)
{
  struct
  {
    const char *name;
    std::vector<std::string> inputs;
    std::vector<std::string> sections;
  } cases[] = {
    { "the writable section comes later",
      { "a.o", "b.o" },
      { ".text PROGBITS AX", ".rodata PROGBITS A", "keep_ro PROGBITS A", "note_ro PROGBITS A", "r1 PROGBITS A",
        "note_ro NOTE WA", ".eh_frame PROGBITS A", ".data PROGBITS WA", "made_rw PROGBITS WA", "o1 PROGBITS WA",
        "o2 PROGBITS WA", "o3 PROGBITS WA", ".symtab SYMTAB ", ".strtab STRTAB ", ".shstrtab STRTAB " } },
    { "the writable section comes first",
      { "b.o", "a.o" },
      { ".text PROGBITS AX", ".rodata PROGBITS A", "note_ro NOTE WA", "keep_ro PROGBITS A", "note_ro PROGBITS A",
        "r1 PROGBITS A", ".eh_frame PROGBITS A", ".data PROGBITS WA", "made_rw PROGBITS WA", "o3 PROGBITS WA",
        "o1 PROGBITS WA", "o2 PROGBITS WA", ".symtab SYMTAB ", ".strtab STRTAB ", ".shstrtab STRTAB " } },
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args = { "--no-warn-rwx-segments", "-o", "out" };
      args.insert (args.end (), c.inputs.begin (), c.inputs.end ());
      run_result r = run_program ("zelk", args, { "", {}, dir_->path () });
      ASSERT_EQ (r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ (r.err, "") << c.name;
      EXPECT_EQ (section_list (tool ("llvm-readelf", { "-S", "-W", "out" })), c.sections) << c.name;
    }
}

TEST_F (OrphanPlace, EmptyOrphansLeaveTheListAndTheRestKeepTheirOrder)
{
  run_result r = run_program ("zelk", { "--no-warn-rwx-segments", "-o", "out-c", "c.o" }, { "", {}, dir_->path () });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::string> expected = { ".text PROGBITS AX", "n2 PROGBITS A", "n6 PROGBITS A", ".eh_frame PROGBITS A",
                                        "n4 PROGBITS WA", ".symtab SYMTAB ", ".strtab STRTAB ", ".shstrtab STRTAB " };
  EXPECT_EQ (section_list (tool ("llvm-readelf", { "-S", "-W", "out-c" })), expected);
}

// An INSERT that moves its sections to the end of the output statements
// (behind the built-in script's last one): the orphans placed afterwards
// are appended behind them and none of them is lost.
TEST_F (OrphanPlace, OrphansAfterSectionsInsertedAtTheEnd)
{
  struct
  {
    const char *where;
    std::vector<std::string> sections;
  } cases[] = {
    { "AFTER /DISCARD/",
      { ".text PROGBITS AX", "orph_ro PROGBITS A", ".eh_frame PROGBITS A", ".data PROGBITS WA", "orph PROGBITS WA",
        ".mine PROGBITS WA", ".symtab SYMTAB ", ".strtab STRTAB ", ".shstrtab STRTAB " } },
    { "AFTER .data",
      { ".text PROGBITS AX", "orph_ro PROGBITS A", ".eh_frame PROGBITS A", ".data PROGBITS WA", "orph PROGBITS WA",
        ".mine PROGBITS WA", ".symtab SYMTAB ", ".strtab STRTAB ", ".shstrtab STRTAB " } },
  };
  for (const auto &c : cases)
    {
      write_file (file ("insert.t"), std::string ("SECTIONS { .mine : { *(.mine) } } INSERT ") + c.where + ";\n");
      run_result r = run_program ("zelk", { "--no-warn-rwx-segments", "-o", "out-d", "-T", "insert.t", "d.o" },
                                  { "", {}, dir_->path () });
      ASSERT_EQ (r.status, 0) << c.where << ": " << r.err;
      EXPECT_EQ (r.err, "") << c.where;
      EXPECT_EQ (section_list (tool ("llvm-readelf", { "-S", "-W", "out-d" })), c.sections) << c.where;
    }
}
}

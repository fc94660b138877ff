// Where loaded note orphans go: they join the run of loaded notes already in
// the output, after the last note aligned at least as strictly as they are
// (before the first note of the run when none is), so that the notes form
// one group per alignment and one note segment per group; an orphan of
// another kind that would land among the notes goes after the last of them.
// With -z separate-code and --rosegment the build-id note sits in front of
// the code and the orphans keep away from it. Notes of non-ELF inputs are
// placed as any other orphan. Inputs are made by llvm-mc from the sources
// below; the expectation is the output's section list and note segments. A
// C program that reads its own notes runs under qemu-ppc64.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "installed.h"
#include "text-words.h"
#include "zelk-suite.h"

namespace
{
const char main_source[] = R"( .text
 .globl _start
_start: blr
 .section .rodata,"a"
 .quad 2
 .data
 .quad 1
)";

// A note of alignment 4 and one of alignment 8, NAME being their suffix.
std::string
two_notes (const std::string &name)
{
  return " .section .note.a" + name + R"(,"a",@note
 .p2align 2
 .long 4,4,1
 .asciz "abc"
 .section .note.b)" + name + R"(,"a",@note
 .p2align 3
 .long 4,8,1
 .asciz "abc"
 .p2align 3
 .quad 0
)";
}

// Both notes, then a read-only orphan that shares their place.
const char notes_then_data_source[] = R"( .section .note.a,"a",@note
 .p2align 2
 .long 4,4,1
 .asciz "abc"
 .section .note.b,"a",@note
 .p2align 3
 .long 4,8,1
 .asciz "abc"
 .p2align 3
 .quad 0
 .section zz,"a",@progbits
 .quad 7
)";

// A note the built-in script places.
const char abi_tag_source[] = R"( .section .note.ABI-tag,"a",@note
 .p2align 2
 .long 4,4,1
 .asciz "abc"
)";

// A byte-aligned note, linked as an ELF object and as Tektronix hex.
const char byte_note_source[] = R"( .section .note.q,"a",@note
 .long 4,8,1
 .asciz "abc"
 .quad 0
)";

class OrphanNotes : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    assemble ("main.o", main_source);
    for (const char *n : { "1", "2", "3" })
      assemble (std::string ("n") + n + ".o", two_notes (n));
    assemble ("zz.o", notes_then_data_source);
    assemble ("abi.o", abi_tag_source);
    assemble ("q.o", byte_note_source);
    run_result r = run_program ("transo", { "-O", "tekhex", "q.o", "q.tek" }, { "", {}, dir_->path () });
    ASSERT_EQ (r.status, 0) << r.err;
  }

  // "NAME TYPE ALIGN" of every allocated section of OUTPUT in order, and
  // "NOTE SIZE ALIGN" of every note segment; the addresses of the sections
  // must rise in that order (the statements moved with the sections).
  static std::vector<std::string>
  layout (const std::string &output)
  {
    std::vector<std::string> list;
    std::istringstream s (tool ("llvm-readelf", { "-S", "-l", "-W", output }));
    unsigned long long last_address = 0;
    for (std::string line; std::getline (s, line);)
      {
        std::vector<std::string> w = words (line);
        if (line.rfind ("  [", 0) == 0 && line.rfind ("  [Nr]", 0) != 0 && line.find ("] ") != std::string::npos)
          {
            w = words (line.substr (line.find ("] ") + 2));
            if (w.size () != 10 || w[6].find ('A') == std::string::npos)
              continue;
            unsigned long long address = std::stoull (w[2], nullptr, 16);
            EXPECT_LE (last_address, address) << output << ": " << line;
            last_address = address;
            list.push_back (w[0] + " " + w[1] + " " + w[9]);
          }
        else if (w.size () == 8 && w[0] == "NOTE")
          list.push_back ("NOTE " + w[4] + " " + w[7]);
      }
    return list;
  }
};

TEST_F (OrphanNotes, NotesAreGroupedByAlignment)
{
  struct
  {
    const char *name;
    std::vector<std::string> inputs;
    std::vector<std::string> layout;
  } cases[] = {
    { "one input: the note of alignment 8 has no note aligned as strictly and goes before the first",
      { "main.o", "n1.o" },
      { ".text PROGBITS 8", ".rodata PROGBITS 1", ".note.b1 NOTE 8", ".note.a1 NOTE 4", ".eh_frame PROGBITS 4",
        ".data PROGBITS 1", "NOTE 0x000018 0x8", "NOTE 0x000010 0x4" } },
    { "three inputs: each note joins its group",
      { "main.o", "n1.o", "n2.o", "n3.o" },
      { ".text PROGBITS 8", ".rodata PROGBITS 1", ".note.b1 NOTE 8", ".note.b2 NOTE 8", ".note.b3 NOTE 8",
        ".note.a1 NOTE 4", ".note.a2 NOTE 4", ".note.a3 NOTE 4", ".eh_frame PROGBITS 4", ".data PROGBITS 1",
        "NOTE 0x000048 0x8", "NOTE 0x000030 0x4" } },
    { "a note the script placed: the orphans join it",
      { "main.o", "abi.o", "n1.o" },
      { ".text PROGBITS 8", ".rodata PROGBITS 1", ".eh_frame PROGBITS 4", ".note.b1 NOTE 8", ".note.ABI-tag NOTE 4",
        ".note.a1 NOTE 4", ".data PROGBITS 1", "NOTE 0x000018 0x8", "NOTE 0x000020 0x4" } },
    { "a read-only orphan after the notes follows the last of them",
      { "main.o", "zz.o" },
      { ".text PROGBITS 8", ".rodata PROGBITS 1", ".note.b NOTE 8", ".note.a NOTE 4", "zz PROGBITS 1",
        ".eh_frame PROGBITS 4", ".data PROGBITS 1", "NOTE 0x000018 0x8", "NOTE 0x000010 0x4" } },
    { "a note of alignment 1 goes after the last note",
      { "main.o", "n1.o", "q.o" },
      { ".text PROGBITS 8", ".rodata PROGBITS 1", ".note.b1 NOTE 8", ".note.a1 NOTE 4", ".note.q NOTE 1",
        ".eh_frame PROGBITS 4", ".data PROGBITS 1", "NOTE 0x000018 0x8", "NOTE 0x000010 0x4",
        "NOTE 0x000018 0x1" } },
    { "the same note from Tektronix hex is placed as any orphan, at the place of its kind",
      { "main.o", "n1.o", "--accept-unknown-input-arch", "-b", "tekhex", "q.tek" },
      { ".text PROGBITS 8", ".rodata PROGBITS 1", ".note.b1 NOTE 8", ".note.q NOTE 1", ".note.a1 NOTE 4",
        ".eh_frame PROGBITS 4", ".data PROGBITS 1", "NOTE 0x000018 0x8", "NOTE 0x000018 0x1",
        "NOTE 0x000010 0x4" } },
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args = { "--no-warn-rwx-segments", "-o", "out" };
      args.insert (args.end (), c.inputs.begin (), c.inputs.end ());
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ (r.err, "") << c.name;
      EXPECT_EQ (layout ("out"), c.layout) << c.name;
    }
}

// The built-in scripts put the build-id note first; only with --rosegment
// (which takes effect with -z separate-code) does the code follow it at
// once, and only then do the note orphans look past it for their group.
TEST_F (OrphanNotes, BuildIdNoteInFrontOfTheCodeIsPassedOver)
{
  struct
  {
    std::vector<std::string> options;
    std::vector<std::string> sections;
  } cases[] = {
    { { "-z", "separate-code", "--rosegment" },
      { ".note.gnu.build-id NOTE 4", ".text PROGBITS 8", ".rodata PROGBITS 1", ".note.b1 NOTE 8", ".note.b2 NOTE 8",
        ".note.a1 NOTE 4", ".note.a2 NOTE 4", ".eh_frame PROGBITS 4", ".data PROGBITS 1" } },
    { { "-z", "separate-code" },
      { ".note.b1 NOTE 8", ".note.b2 NOTE 8", ".note.gnu.build-id NOTE 4", ".note.a1 NOTE 4", ".note.a2 NOTE 4",
        ".text PROGBITS 8", ".rodata PROGBITS 1", ".eh_frame PROGBITS 4", ".data PROGBITS 1" } },
    { { "--rosegment" },
      { ".note.b1 NOTE 8", ".note.b2 NOTE 8", ".note.gnu.build-id NOTE 4", ".note.a1 NOTE 4", ".note.a2 NOTE 4",
        ".text PROGBITS 8", ".rodata PROGBITS 1", ".eh_frame PROGBITS 4", ".data PROGBITS 1" } },
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args = { "--build-id", "-o", "out-id" };
      args.insert (args.end (), c.options.begin (), c.options.end ());
      args.insert (args.end (), { "main.o", "n1.o", "n2.o" });
      run_result r = link (args);
      std::string name = c.options.back ();
      ASSERT_EQ (r.status, 0) << name << ": " << r.err;
      std::vector<std::string> sections;
      for (const std::string &line : layout ("out-id"))
        if (line.rfind ("NOTE ", 0) != 0)
          sections.push_back (line);
      EXPECT_EQ (sections, c.sections) << name;
    }
}

// A program of Debian's cross C library reads two note orphans through
// symbols: they join the start files' .note.ABI-tag (placed by the script
// at the end of the read-only data) rather than follow .interp.
const char reader_source[] = R"(#include <stdio.h>
extern const unsigned int note4[], note8[];
extern const char ro_orphan[];
int main (void)
{
  printf ("%u %u %s %u %u %s\n", note4[1], note4[2], (const char *) &note4[3], note8[1], note8[2], ro_orphan);
  return 0;
}
)";

const char reader_notes_source[] = R"( .section .note.four,"a",@note
 .p2align 2
 .globl note4
note4:
 .long 4,4,1
 .asciz "abc"
 .long 7
 .section .note.eight,"a",@note
 .p2align 3
 .globl note8
note8:
 .long 4,8,2
 .asciz "def"
 .quad 9
 .section ro_orphan_sec,"a",@progbits
 .globl ro_orphan
ro_orphan:
 .asciz "orphan"
)";

TEST_F (OrphanNotes, ProgramReadsItsGroupedNotes)
{
  const std::string sysroot = "/usr/powerpc64-linux-gnu";
  const std::string libdir = sysroot + "/lib/";
  const std::string gccdir = "/usr/lib/gcc-cross/powerpc64-linux-gnu/12/";
  ASSERT_TRUE (installed ({ libdir + "crt1.o", gccdir + "crtbegin.o", "/usr/bin/qemu-ppc64" }));
  write_file (file ("reader.c"), reader_source);
  tool ("clang", { "--target=powerpc64-linux-gnu", "--sysroot=" + sysroot, "-O1", "-c", "reader.c", "-o",
                   "reader.o" });
  assemble ("reader-notes.o", reader_notes_source, "powerpc64-linux-gnu");
  run_result r = link (zelk_system_link_args ({ "elf64ppc", "/lib64/ld64.so.1", libdir, gccdir },
                                              zelk_system_output::executable, {}, { "reader.o", "reader-notes.o" },
                                              { "-L" + libdir, "-lc" }, "reader"));
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::string> notes;
  for (const std::string &line : layout ("reader"))
    if (line.find (" NOTE ") != std::string::npos || line.rfind ("NOTE ", 0) == 0 || line.rfind ("ro_orphan", 0) == 0)
      notes.push_back (line);
  std::vector<std::string> expected = { "ro_orphan_sec PROGBITS 1", ".note.eight NOTE 8", ".note.ABI-tag NOTE 4",
                                        ".note.four NOTE 4", "NOTE 0x000018 0x8", "NOTE 0x000034 0x4" };
  EXPECT_EQ (notes, expected);
  run_result ran = run_program ("/usr/bin/qemu-ppc64", { "-L", sysroot, "./reader" }, { "", {}, dir_->path () });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, "4 1 abc 8 2 orphan\n");
}
}

// Branch relaxation of 32-bit PowerPC links by zelk: far calls through
// trampolines at the end of the caller's section (their words next to
// ld.lld's), the map's notes, the decision to relax by the span of the code,
// conditional branches, the 476 workaround's space and page-end patches, and
// C programs that run under qemu-ppc: one whose code spans 33 MB, linked
// statically, and one linked with the workaround.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
const char triple[] = "powerpc-linux-gnu";

const char caller_source[] = R"(
  .text
  .globl _start
_start:
  bl far
  nop
  bl far
  blr
)";

const char far_source[] = R"(
  .section .text2,"ax",@progbits
  .globl far
far:
  blr
)";

// far lies 40 MiB above the caller.
const char far_script[] = R"(
SECTIONS
{
  . = 0x10000000;
  .text : { *(.text) }
  . = 0x12800000;
  .text2 : { *(.text2) }
}
)";

class Ppc32Relax : public ppc32_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    assemble ("far1.o", caller_source, triple);
    assemble ("far.o", far_source, triple);
    write_file (file ("far.x"), far_script);
  }

  // The words of SECTION of FILE, one a line as "address word".
  static std::vector<std::string>
  words (const std::string &output, const std::string &section)
  {
    std::string dump = tool ("llvm-objdump", { "-s", "-j", section, output });
    std::vector<std::string> lines;
    std::istringstream in (dump.substr (dump.find ("Contents of section")));
    std::string line;
    std::getline (in, line);
    while (std::getline (in, line))
      {
        std::istringstream fields (line);
        std::string address, word;
        fields >> std::hex >> address;
        unsigned long at = std::stoul (address, nullptr, 16);
        for (int i = 0; i < 4 && fields >> word && word.size () == 8
                        && word.find_first_not_of ("0123456789abcdef") == std::string::npos;
             i++, at += 4)
          {
            char text[32];
            snprintf (text, sizeof text, "%lx %s", at, word.c_str ());
            lines.push_back (text);
          }
      }
    return lines;
  }

  static std::string
  read_text (const std::string &name)
  {
    run_result r = run_program ("/bin/cat", { file (name) });
    return r.out;
  }
};

TEST_F (Ppc32Relax, FarCallsShareOneTrampolineWithLldsWords)
{
  run_result linked = zelk ({ "-T", "far.x", "far1.o", "far.o", "-Map", "far.map", "-o", "far-zelk" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  tool ("ld.lld", { "-T", "far.x", "far1.o", "far.o", "-o", "far-lld" });
  std::vector<std::string> text = words ("far-zelk", ".text");
  EXPECT_EQ (text, words ("far-lld", ".text"));
  // Both calls go to one lis 12; addi 12,12; mtctr 12; bctr at the end.
  const std::vector<std::string> expected = { "10000000 48000011", "10000004 60000000", "10000008 48000009",
                                              "1000000c 4e800020", "10000010 3d801280", "10000014 398c0000",
                                              "10000018 7d8903a6", "1000001c 4e800420" };
  EXPECT_EQ (text, expected);
  std::string map = read_text ("far.map");
  EXPECT_NE (map.find ("far1.o: Adjusting branch at 0x10000000 towards \"far\" in section .text2\n"),
             std::string::npos)
    << map;
  EXPECT_NE (map.find ("far1.o: Adjusting branch at 0x10000008 towards \"far\" in section .text2\n"),
             std::string::npos);
}

TEST_F (Ppc32Relax, PicTrampolineFindsItsTargetFromItsOwnAddress)
{
  run_result linked = zelk ({ "-shared", "-T", "far.x", "far1.o", "far.o", "-o", "far.so" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  // D = far - 0x10000018 = 0x27fffe8: addis 0x280, addi -24.
  const std::vector<std::string> expected
    = { "10000000 48000011", "10000004 60000000", "10000008 48000009", "1000000c 4e800020",
        "10000010 7c0802a6", "10000014 429f0005", "10000018 7d8802a6", "1000001c 3d8c0280",
        "10000020 398cffe8", "10000024 7c0803a6", "10000028 7d8903a6", "1000002c 4e800420" };
  EXPECT_EQ (words ("far.so", ".text"), expected);
}

struct decision_case
{
  const char *title;
  std::vector<std::string> options;
  int status;
  const char *err;
  size_t text_words;
};

const decision_case decision_cases[] = {
  { "asked", { "--relax" }, 0, "", 8 },
  { "code spans more than a branch reaches", {}, 0, "", 8 },
  { "refused", { "--no-relax" }, 1,
    "far1.o: in function `_start':\n"
    "(.text+0x0): relocation truncated to fit: R_PPC_REL24 against symbol `far' defined in .text2 section in far.o\n"
    "(.text+0x8): relocation truncated to fit: R_PPC_REL24 against symbol `far' defined in .text2 section in far.o\n",
    0 },
};

TEST_F (Ppc32Relax, TrampolinesWhenAskedOrNeededNotWhenRefused)
{
  for (const decision_case &c : decision_cases)
    {
      SCOPED_TRACE (c.title);
      std::vector<std::string> args = c.options;
      for (const char *a : { "-T", "far.x", "far1.o", "far.o", "-o", "decided" })
        args.push_back (a);
      run_result linked = zelk (args);
      EXPECT_EQ (linked.status, c.status);
      EXPECT_EQ (linked.err, c.err);
      if (c.status == 0)
        {
          EXPECT_EQ (words ("decided", ".text").size (), c.text_words);
        }
    }
}

// A conditional branch reaches 32 KiB; its trampoline must lie within that
// of the branch too.
struct conditional_case
{
  const char *title;
  const char *padding;      // code after the branch
  int status;
  const char *err;
};

const conditional_case conditional_cases[] = {
  { "section end near", "", 0, "" },
  { "section end too far", "  .skip 0x9000\n", 1,
    "cond.o: in function `_start':\n"
    "(.text+0x0): relocation truncated to fit: R_PPC_REL14 against symbol `target' defined in .text2 section in "
    "target.o\n" },
};

TEST_F (Ppc32Relax, ConditionalBranchGetsATrampolineWhileTheSectionEndIsNear)
{
  assemble ("target.o", "  .section .text2,\"ax\",@progbits\n  .globl target\ntarget:\n  blr\n", triple);
  write_file (file ("cond.x"), "SECTIONS { . = 0x10000000; .text : { *(.text) } . = 0x1000a000; "
                               ".text2 : { *(.text2) } }\n");
  for (const conditional_case &c : conditional_cases)
    {
      SCOPED_TRACE (c.title);
      assemble ("cond.o", std::string ("  .text\n  .globl _start\n_start:\n  beq 0,target\n  blr\n") + c.padding,
                triple);
      run_result linked = zelk ({ "--relax", "-T", "cond.x", "cond.o", "target.o", "-o", "cond" });
      EXPECT_EQ (linked.status, c.status);
      EXPECT_EQ (linked.err, c.err);
      if (c.status != 0)
        continue;
      // beq to the trampoline 8 bytes on, which loads target's address.
      const std::vector<std::string> expected = { "10000000 41820008", "10000004 4e800020", "10000008 3d801001",
                                                  "1000000c 398ca000", "10000010 7d8903a6", "10000014 4e800420" };
      EXPECT_EQ (words ("cond", ".text"), expected);
    }
}

// 0x1000 bytes of code crossing one 4 KiB page end.
struct workaround_case
{
  const char *start;
  const char *size;          // of .text with the workaround space
  std::vector<std::string> page_end;   // the last word of the page, the patch
};

const workaround_case workaround_cases[] = {
  { "0x10000800", "001010", { "10000ffc 48000804", "10001800 38630001", "10001804 4bfff7fc" } },
  { "0x10000804", "00101c", { "10000ffc 48000814", "10001810 38630001", "10001814 4bfff7ec" } },
};

TEST_F (Ppc32Relax, WorkaroundSpaceAndPageEndPatch)
{
  assemble ("page.o", "  .text\n  .globl _start\n_start:\n  .rept 1024\n  addi 3,3,1\n  .endr\n", triple);
  for (const workaround_case &c : workaround_cases)
    {
      SCOPED_TRACE (c.start);
      write_file (file ("page.x"), std::string ("SECTIONS { . = ") + c.start + "; .text : { *(.text) } }\n");
      run_result linked = zelk ({ "--ppc476-workaround=4096", "-T", "page.x", "page.o", "-o", "page" });
      ASSERT_EQ (linked.status, 0) << linked.err;
      std::string sections = tool ("llvm-readelf", { "-S", "page" });
      size_t text = sections.find (" .text ");
      ASSERT_NE (text, std::string::npos);
      EXPECT_NE (sections.substr (text, 80).find (c.size), std::string::npos) << sections.substr (text, 80);
      std::vector<std::string> all = words ("page", ".text");
      for (const std::string &word : c.page_end)
        EXPECT_NE (std::find (all.begin (), all.end (), word), all.end ()) << word;
      // The rest of the space is "ba 0".
      EXPECT_EQ (all.back ().substr (all.back ().size () - 8), "48000002");
    }
}

const char main_source[] = R"(
#include <stdio.h>
#include <stdlib.h>
extern int far (int);
int main (void)
{
  char *p = malloc (16);
  snprintf (p, 16, "%d", far (21));
  puts (p);
  free (p);
  return 0;
}
)";

const char far_c_source[] = R"(
#include <stdio.h>
int far (int x) { printf ("far %d\n", x); return 2 * x; }
)";

std::vector<std::string>
static_inputs (std::vector<std::string> objects, const char *output)
{
  const std::string &lib = ppc32_suite::lib, &runtime = ppc32_suite::runtime;
  std::vector<std::string> args = { "-static", lib + "crt1.o", lib + "crti.o", runtime + "crtbeginT.o" };
  args.insert (args.end (), objects.begin (), objects.end ());
  for (std::string a : { "-L" + lib, std::string ("--start-group"), std::string ("-lc"), runtime + "libgcc.a",
                         runtime + "libgcc_eh.a", std::string ("--end-group"), runtime + "crtend.o",
                         lib + "crtn.o", std::string ("-o"), std::string (output) })
    args.push_back (a);
  return args;
}

TEST_F (Ppc32Relax, StaticProgramSpanning33MegabytesRuns)
{
  compile ("main.o", main_source);
  compile ("farc.o", far_c_source);
  // 33 MB of code between main and far, and the C library beyond.
  assemble ("pad.o", "  .text\n  .skip 0x2100000\n  .section .note.GNU-stack,\"\",@progbits\n", triple);
  run_result linked = zelk (static_inputs ({ "main.o", "pad.o", "farc.o" }, "big"));
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  run_result ran = run ("big");
  EXPECT_EQ (ran.out, "far 21\n42\n");
  EXPECT_EQ (ran.status, 0) << ran.err;

  std::vector<std::string> refused = static_inputs ({ "main.o", "pad.o", "farc.o" }, "refused");
  refused.insert (refused.begin (), "--no-relax");
  run_result failed = zelk (refused);
  EXPECT_EQ (failed.status, 1);
  // The first reports; the linker omits the rest.
  EXPECT_NE (failed.err.find ("relocation truncated to fit: R_PPC_REL24 against symbol `"), std::string::npos)
    << failed.err;
}

// Whether the 476 may run past WORD into the next page: not after a
// return, an unconditional branch or a branch-always bc.
bool
ends_fall_through (uint32_t word)
{
  return (word & 0xfe8007fe) == 0x4e800020 || (word >> 26) == 18 || (word & 0xfe800000) == 0x42800000;
}

TEST_F (Ppc32Relax, WorkaroundProgramHasNoPlainPageEndWordsAndRuns)
{
  compile ("main.o", main_source);
  compile ("farc.o", far_c_source);
  std::vector<std::string> args = static_inputs ({ "main.o", "farc.o" }, "w476");
  args.insert (args.begin (), "--ppc476-workaround");
  run_result linked = zelk (args);
  ASSERT_EQ (linked.status, 0) << linked.err;
  run_result ran = run ("w476");
  EXPECT_EQ (ran.out, "far 21\n42\n");
  EXPECT_EQ (ran.status, 0) << ran.err;

  // The code sections (executable, not writable) of the program.
  std::string sections = tool ("llvm-readelf", { "-S", "-W", "w476" });
  std::istringstream in (sections);
  std::string line;
  int page_ends = 0;
  while (std::getline (in, line))
    {
      size_t bracket = line.find ("] ");
      if (bracket == std::string::npos)
        continue;
      std::istringstream fields (line.substr (bracket + 2));
      std::string name, type, address, offset, size, entsize, flags;
      fields >> name >> type >> address >> offset >> size >> entsize >> flags;
      if (flags.find ('X') == std::string::npos || flags.find ('W') != std::string::npos)
        continue;
      for (const std::string &word : words ("w476", name))
        {
          unsigned long at = std::stoul (word.substr (0, word.find (' ')), nullptr, 16);
          if (at % 0x1000 != 0xffc)
            continue;
          page_ends++;
          uint32_t value = (uint32_t) std::stoul (word.substr (word.find (' ') + 1), nullptr, 16);
          EXPECT_TRUE (ends_fall_through (value)) << name << " " << word;
        }
    }
  EXPECT_GT (page_ends, 100);
}
}

namespace
{
TEST_F (Ppc32Relax, PageEndPatchTakesItsDynamicRelocationAlong)
{
  // Code that is not PIC in a library: the lis at the page end has a text
  // relocation, which must follow it into the workaround space.
  assemble ("textrel.o",
            "  .text\n  .globl f\nf:\n  .rept 1023\n  nop\n  .endr\n  lis 3,ext@ha\n  addi 3,3,ext@l\n  blr\n",
            triple);
  run_result linked
    = zelk ({ "-shared", "--ppc476-workaround", "-Ttext=0x10000", "textrel.o", "-o", "textrel.so" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  std::vector<std::string> all = words ("textrel.so", ".text");
  for (const char *word : { "10ffc 48000014", "11000 38630000", "11010 3c600000", "11014 4bffffec" })
    EXPECT_NE (std::find (all.begin (), all.end (), word), all.end ()) << word;
  std::string relocs = tool ("llvm-readelf", { "-r", "textrel.so" });
  // In address order: the addi's low half, then the moved lis's high half.
  size_t low = relocs.find ("00011002  00000204 R_PPC_ADDR16_LO");
  size_t high = relocs.find ("00011012  00000206 R_PPC_ADDR16_HA");
  EXPECT_NE (low, std::string::npos) << relocs;
  EXPECT_NE (high, std::string::npos) << relocs;
  EXPECT_LT (low, high);
}
}

namespace
{
TEST_F (Ppc32Relax, DynamicProgramSpanning33MegabytesReachesItsCallStubs)
{
  compile ("main.o", main_source, { "-fPIE", "-msecure-plt" });
  compile ("farc.o", far_c_source, { "-fPIE", "-msecure-plt" });
  assemble ("pad.o", "  .text\n  .skip 0x2100000\n  .section .note.GNU-stack,\"\",@progbits\n", triple);
  run_result linked
    = zelk ({ "-Map", "dynamic.map", "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o",
              runtime + "crtbegin.o", "main.o", "pad.o", "farc.o", "-L" + lib, "-lc", runtime + "crtend.o",
              lib + "crtn.o", "-o", "dynamic-big" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  // The library's functions through their call stubs in .glink, the
  // .init code of crti.o too (which branches over its trampolines).
  std::string map = read_text ("dynamic.map");
  EXPECT_NE (map.find ("main.o: Adjusting branch at 0x"), std::string::npos) << map.substr (0, 2000);
  EXPECT_NE (map.find (" towards \"puts@@GLIBC_2.0\" in section .glink\n"), std::string::npos);
  EXPECT_NE (map.find ("crti.o: Adjusting branch at 0x"), std::string::npos);
  run_result ran = run ("dynamic-big");
  EXPECT_EQ (ran.out, "far 21\n42\n");
  EXPECT_EQ (ran.status, 0) << ran.err;
}
}

namespace
{
// A -q link whose code both loses relocations to the TLS optimisation and
// has a page-end patch: the relocation of the moved lis follows it into the
// workaround space, and the kept relocations are exactly the code's.
TEST_F (Ppc32Relax, KeptRelocationsFollowAPageEndPatch)
{
  assemble ("kept.o",
            "  .text\n  .globl _start\n_start:\n  addi 3,30,x@got@tlsgd\n  bl __tls_get_addr(x@tlsgd)\n"
            "  .rept 1021\n  nop\n  .endr\n  lis 4,y@ha\n  addi 4,4,y@l\n  blr\n"
            "  .section .text.tga,\"ax\",@progbits\n  .globl __tls_get_addr\n__tls_get_addr:\n  blr\n"
            "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n  .data\n  .globl y\ny:\n  .long 0\n",
            triple);
  write_file (file ("kept.x"), "SECTIONS { . = 0x10000000; .text : { *(.text) } . = 0x10020000;\n"
                               ".data : { *(.data) } .tbss : { *(.tbss) } }\n");
  run_result linked = zelk ({ "-q", "--ppc476-workaround=4096", "-T", "kept.x", "kept.o", "-o", "kept" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  std::vector<std::string> all = words ("kept", ".text");
  for (const char *word : { "10000ffc 48000014", "10001010 3c801002", "10001014 4bffffec" })
    EXPECT_NE (std::find (all.begin (), all.end (), word), all.end ()) << word;
  std::string relocs = tool ("llvm-readelf", { "-r", "kept" });
  std::string rows;
  std::regex row ("\n([0-9a-f]{8}) +[0-9a-f]{8} (R_PPC_\\S+)");
  for (std::sregex_iterator it (relocs.begin (), relocs.end (), row), end; it != end; ++it)
    rows += (*it)[1].str () + " " + (*it)[2].str () + "\n";
  EXPECT_EQ (rows, "10000002 R_PPC_TPREL16_HA\n10000006 R_PPC_TPREL16_LO\n10001002 R_PPC_ADDR16_LO\n"
                   "10001012 R_PPC_ADDR16_HA\n")
    << relocs;
}
}

namespace
{
// The words of the code of OUTPUT (a path) below address STOP, as
// "address word" (the section is too large for a listing of all its
// contents).
std::vector<std::string>
code_words (const std::string &output, const std::string &stop)
{
  std::string dump = zelk_test_tool ("llvm-objdump", { "-d", "--stop-address=" + stop, output }, "/");
  std::vector<std::string> lines;
  std::regex row ("\n *([0-9a-f]+): ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2}) ([0-9a-f]{2})");
  for (std::sregex_iterator it (dump.begin (), dump.end (), row), end; it != end; ++it)
    lines.push_back ((*it)[1].str () + " " + (*it)[2].str () + (*it)[3].str () + (*it)[4].str () + (*it)[5].str ());
  return lines;
}

// Relaxation in relocatable output: the far call gets its trampoline at
// the end of the caller's section, described by an ADDR16_HA/ADDR16_LO
// pair against the callee, which the final link then fills in.
TEST_F (Ppc32Relax, RelocatableOutputDescribesItsTrampoline)
{
  assemble ("near.o", "  .text\n  .globl _start\n_start:\n  bl far\n  blr\n", triple);
  assemble ("distant.o", "  .text\n  .space 0x2100000\n  .globl far\nfar:\n  blr\n", triple);
  run_result linked = zelk ({ "-r", "--relax", "near.o", "distant.o", "-o", "both.o" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  std::string relocs = tool ("llvm-readelf", { "-r", "both.o" });
  EXPECT_NE (relocs.find ("contains 2 entries"), std::string::npos) << relocs;
  EXPECT_NE (relocs.find ("0000000a  00000306 R_PPC_ADDR16_HA        02100018   far + 0"), std::string::npos) << relocs;
  EXPECT_NE (relocs.find ("0000000e  00000304 R_PPC_ADDR16_LO        02100018   far + 0"), std::string::npos) << relocs;
  // bl to the trampoline; lis/addi 12, mtctr, bctr.
  EXPECT_EQ (code_words (file ("both.o"), "0x18"),
             (std::vector<std::string> { "0 48000009", "4 4e800020", "8 3d800000", "c 398c0000", "10 7d8903a6",
                                         "14 4e800420" }));
  write_file (file ("both.x"), "SECTIONS { . = 0x10000000; .text : { *(.text) } }\n");
  ASSERT_EQ (zelk ({ "-T", "both.x", "both.o", "-o", "both" }).status, 0);
  std::vector<std::string> final_words = code_words (file ("both"), "0x10000010");
  ASSERT_EQ (final_words.size (), 4u);
  EXPECT_EQ (std::vector<std::string> (final_words.begin () + 2, final_words.end ()),
             (std::vector<std::string> { "10000008 3d801210", "1000000c 398c0018" }));
}
}

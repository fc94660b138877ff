// --enable-non-contiguous-regions: an input section that the patterns of
// several output sections match stays in the first one whose region it
// fits, in statement order; once one input section of an output section
// overflows, dot sits at the region's end, so the input sections after it
// move on too. A section that fits no region is dropped, and leaves the
// link as a /DISCARD/ed one does. ld.lld 14 has no such option, so the
// addresses are checked against that rule.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "run.h"
#include "text-words.h"
#include "zelk-suite.h"

namespace
{
const std::string zelk = program_path ("zelk");

// .d1 .. .d4 take 0x130 bytes: 0xe0 of them fit a 0x100-byte region, and
// .d4 alone would fit behind them, but not after .d3.
const char a_source[] = R"(  .section .d1,"a",@progbits
  .globl s1
s1: .fill 0x80, 1, 0x11
  .section .d2,"a",@progbits
  .globl s2
s2: .fill 0x60, 1, 0x22
  .section .d3,"a",@progbits
  .globl s3
s3: .fill 0x40, 1, 0x33
  .section .d4,"a",@progbits
  .globl s4
s4: .fill 0x10, 1, 0x44
)";

// Fits no region; its label is local, so nothing refers to what is dropped.
const char big_source[] = R"(  .section .big,"a",@progbits
big: .fill 0x200, 1, 0x55
)";

// The same with a global symbol 0x10 bytes into the section.
const char big_global_source[] = R"(  .section .big,"a",@progbits
  .fill 0x10, 1, 0x66
  .globl big
big: .fill 0x200, 1, 0x55
)";

// A reference to it from a section of its own.
const char ref_source[] = R"(  .section .dref,"a",@progbits
  .globl r
r: .quad big
)";

// Two string sections that merging shrinks by one shared string.
const char strings1_source[] = R"(  .section .str,"aMS",@progbits,1
  .asciz "a string both inputs hold"
)";
const char strings2_source[] = R"(  .section .str,"aMS",@progbits,1
  .asciz "a string both inputs hold"
  .asciz "one of its own"
)";

// A call that needs a long-branch stub when .text.far lies far away.
const char call_source[] = R"(  .abiversion 2
  .section .text.call,"ax",@progbits
  .globl _start
_start:
  bl far
  nop
  blr
  .section .text.far,"ax",@progbits
  .globl far
far:
  .space 0x200
  blr
)";

// A GOT entry: the back end makes a .got input of its own.
const char got_source[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  ld 3, x@got(2)
  blr
  .data
  .globl x
x: .quad 1
)";

const char memory[] = "OUTPUT_ARCH(powerpc:common64)\n"
                      "MEMORY { one : ORIGIN = 0x1000, LENGTH = 0x100\n"
                      "         two : ORIGIN = 0x2000, LENGTH = 0x100\n"
                      "         tiny : ORIGIN = 0x3000, LENGTH = 0x4\n"
                      "         small : ORIGIN = 0x4000, LENGTH = 0x10\n"
                      "         far : ORIGIN = 0x20000000, LENGTH = 0x1000 }\n";

const char spill[] = "SECTIONS { .first : { *(.d*) } > one .second : { *(.d*) } > two }";
const char option[] = "--enable-non-contiguous-regions";
const char warnings[] = "--enable-non-contiguous-regions-warnings";

struct layout
{
  std::map<std::string, std::string> sections;   // "address size" of PROGBITS sections
  std::map<std::string, std::string> offsets;    // file offset
  std::map<std::string, std::string> symbols;    // value
  std::map<std::string, std::string> symbol_sections;   // section index, or ABS
};

layout
read_layout (const std::string &dir, const std::string &file)
{
  layout l;
  for (const std::string &line : lines_of (zelk_test_tool ("llvm-readelf", { "-S", "-s", "-W", file }, dir)))
    {
      std::vector<std::string> w = words (line);
      size_t close = line.find ("] ");
      if (line.find ("  [") == 0 && close != std::string::npos)
        {
          w = words (line.substr (close + 2));
          if (w.size () >= 5 && w[1] == "PROGBITS")
            {
              l.sections[w[0]] = w[2] + " " + w[4];
              l.offsets[w[0]] = w[3];
            }
        }
      else if (w.size () == 8 && w[0].back () == ':' && w[3] != "SECTION" && w[3] != "FILE")
        {
          l.symbols[w[7]] = w[1];
          l.symbol_sections[w[7]] = w[6];
        }
    }
  return l;
}

struct link_case
{
  const char *name;
  std::vector<std::string> args;      // inputs and options
  const char *sections;
  int status;
  const char *messages;               // null: not compared
  std::map<std::string, std::string> sections_out;
  std::map<std::string, std::string> symbols_out;
  bool regions = true;                // false: the default script lays out, and only messages count
};

const link_case cases[] = {
  { "the sections after the first overflow move to the next match", { "a.o", option }, spill, 0, "",
    { { ".first", "0000000000001000 0000e0" }, { ".second", "0000000000002000 000050" } },
    { { "s1", "0000000000001000" }, { "s2", "0000000000001080" }, { "s3", "0000000000002000" },
      { "s4", "0000000000002040" } } },
  // One allocated section: the final checks stop before the overflow
  // summary.
  { "without the option the region overflows", { "a.o" }, spill, 1,
    "%P: z.out section `.first' will not fit in region `one'\n", {}, {} },
  // The statement's own output section is made by its first input, so the
  // first additional match is not reported.
  { "a section that fits nowhere is dropped, with warnings when asked",
    { "a.o", "big.o", option, warnings },
    "SECTIONS { .first : { *(.d* .big) } > one .second : { *(.d* .big) } > two }", 0,
    "%P:s.ld:7: warning: --enable-non-contiguous-regions may change behaviour for section `.d2' from `a.o' "
    "(assigned to .first, but additional match: .second)\n"
    "%P:s.ld:7: warning: --enable-non-contiguous-regions may change behaviour for section `.d3' from `a.o' "
    "(assigned to .first, but additional match: .second)\n"
    "%P:s.ld:7: warning: --enable-non-contiguous-regions may change behaviour for section `.d4' from `a.o' "
    "(assigned to .first, but additional match: .second)\n"
    "%P:s.ld:7: warning: --enable-non-contiguous-regions may change behaviour for section `.big' from `big.o' "
    "(assigned to .first, but additional match: .second)\n"
    "%P: warning: --enable-non-contiguous-regions discards section `.big' from `big.o'\n",
    { { ".first", "0000000000001000 0000e0" }, { ".second", "0000000000002000 000050" } },
    { { "s3", "0000000000002000" }, { "s4", "0000000000002040" } } },
  { "dropped silently without the warnings", { "a.o", "big.o", option },
    "SECTIONS { .first : { *(.d* .big) } > one .second : { *(.d* .big) } > two }", 0, "",
    { { ".first", "0000000000001000 0000e0" }, { ".second", "0000000000002000 000050" } }, {} },
  { "/DISCARD/ after a placement leaves the section where it is", { "a.o", option, warnings },
    "SECTIONS { .first : { *(.d1 .d3) } > one /DISCARD/ : { *(.d*) } }", 0,
    "%P:s.ld:7: warning: --enable-non-contiguous-regions makes section `.d1' from `a.o' match /DISCARD/ clause.\n"
    "%P:s.ld:7: warning: --enable-non-contiguous-regions makes section `.d3' from `a.o' match /DISCARD/ clause.\n",
    { { ".first", "0000000000001000 0000c0" } }, { { "s3", "0000000000001080" } } },
  // INSERT keeps the built-in script, which names no regions.
  { "INSERT is warned about", { "a.o", option, "-e", "0" },
    "SECTIONS { .second : { *(.d2) } } INSERT AFTER .text;", 0,
    "warning: INSERT statement in linker script is incompatible with --enable-non-contiguous-regions.\n",
    {}, {}, false },
  // The stubs go in front of the call's section and do not fit.
  { "stubs that fit no region", { "call.o", option },
    "SECTIONS { .first : { *(.text.call) } > small .far : { *(.text.far) } > far }", 1,
    "%P: Could not assign `.text.call.stub' to an output section. Retry without "
    "--enable-non-contiguous-regions.\n", {}, {} },
  { "a linker-made section is never moved", { "got.o", option },
    "SECTIONS { .text : { *(.text) } > one .data : { *(.data) } > one .got : { *(.got) } > tiny }", 1,
    "%P: Output section `.got' not large enough for the linker-created stubs section `.got'.\n", {}, {} },
};

TEST (NonContiguousRegions, InputSectionsMoveToTheNextMatch)
{
  scratch_dir dir;
  const std::pair<const char *, const char *> sources[] = {
    { "a", a_source }, { "big", big_source }, { "call", call_source }, { "got", got_source },
  };
  for (const auto &[name, source] : sources)
    {
      zelk_test_assemble (dir.path (), std::string (name) + ".o", source);
    }
  for (const link_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("s.ld"), std::string (c.regions ? memory : "") + c.sections);
      write_file (dir.file ("z.out"), "old");
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-T", "s.ld", "-o", "z.out" });
      run_result r = run_program (zelk, args, { "", {}, dir.path () });
      EXPECT_EQ (r.status, c.status) << r.err;
      if (c.messages != nullptr)
        {
          EXPECT_EQ (r.err, zelk_test_expand (c.messages));
        }
      if (c.status != 0 || !c.regions)
        {
          if (c.status == 0)
            continue;
          EXPECT_EQ (read_file (dir.file ("z.out")), "old");
          continue;
        }
      layout l = read_layout (dir.path (), "z.out");
      EXPECT_EQ (l.sections, c.sections_out);
      for (const auto &[name, value] : c.symbols_out)
        EXPECT_EQ (l.symbols[name], value) << name;
      // The bytes went with their sections.
      if (&c == cases)
        {
          std::string out = read_file (dir.file ("z.out"));
          size_t at = std::stoul (l.offsets[".second"], nullptr, 16);
          ASSERT_LE (at + 0x50, out.size ());
          EXPECT_EQ (out.substr (at, 0x50), std::string (0x40, '\x33') + std::string (0x10, '\x44'));
        }
    }
}

// What becomes of the symbols of a dropped section and of references to it:
// the same as for a section the script sends to /DISCARD/.
struct dropped_case
{
  const char *name;
  std::vector<std::string> args;
  const char *sections;
  int status;
  const char *messages;
  std::map<std::string, std::string> symbols_out;   // "value section"; "" for a symbol not written
};

const char both_regions[] = "SECTIONS { .first : { *(.d* .big) } > one .second : { *(.d* .big) } > two }";

const dropped_case dropped_cases[] = {
  { "a global symbol of a dropped section is absolute", { "a.o", "big-global.o", option }, both_regions, 0, "",
    { { "big", "0000000000000010 ABS" }, { "s4", "0000000000002040 2" } } },
  { "as is one of a /DISCARD/ed section", { "a.o", "big-global.o" },
    "SECTIONS { .first : { *(.d*) } > far /DISCARD/ : { *(.big) } }", 0, "",
    { { "big", "0000000000000010 ABS" }, { "s4", "0000000020000120 1" } } },
  { "--strip-discarded leaves it out", { "a.o", "big-global.o", option, "--strip-discarded" }, both_regions, 0, "",
    { { "big", "" }, { "s4", "0000000000002040 2" } } },
  { "a reference from a placed section is an error", { "a.o", "big-global.o", "ref.o", option },
    "SECTIONS { .first : { *(.d1 .d2 .big) } > one .second : { *(.d1 .d2 .big) } > two"
    " .third : { *(.dref) } > far }",
    1, "`big' referenced in section `.dref' of ref.o: defined in discarded section `.big' of big-global.o\n", {} },
  { "so is a call to a dropped function", { "call.o", option }, "SECTIONS { .text : { *(.text.*) } > one }", 1,
    "`far' referenced in section `.text.call' of call.o: defined in discarded section `.text.far' of call.o\n",
    {} },
  // Merging shrank the section before sizing: its size before that no
  // longer matches, which is the mark of a relaxed section.
  { "a section that changed size cannot move", { "strings1.o", "strings2.o", option },
    "SECTIONS { .first : { *(.str) } > small .second : { *(.str) } > two }", 1,
    "%P: Relaxation not supported with --enable-non-contiguous-regions (section `.str' would overflow `.first' "
    "after it changed size).\n",
    {} },
  { "one that kept its size moves on", { "strings2.o", option },
    "SECTIONS { .first : { *(.str) } > small .second : { *(.str) } > two }", 0, "",
    {} },
};

TEST (NonContiguousRegions, DroppedSectionsLeaveTheLinkAsDiscarded)
{
  scratch_dir dir;
  const std::pair<const char *, const char *> sources[] = {
    { "a", a_source }, { "big-global", big_global_source }, { "ref", ref_source }, { "call", call_source },
    { "strings1", strings1_source }, { "strings2", strings2_source },
  };
  for (const auto &[name, source] : sources)
    {
      zelk_test_assemble (dir.path (), std::string (name) + ".o", source);
    }
  for (const dropped_case &c : dropped_cases)
    {
      SCOPED_TRACE (c.name);
      write_file (dir.file ("s.ld"), std::string (memory) + c.sections);
      write_file (dir.file ("z.out"), "old");
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-T", "s.ld", "-o", "z.out" });
      run_result r = run_program (zelk, args, { "", {}, dir.path () });
      EXPECT_EQ (r.status, c.status) << r.err;
      EXPECT_EQ (r.err, zelk_test_expand (c.messages));
      if (c.status != 0)
        {
          EXPECT_EQ (read_file (dir.file ("z.out")), "old");
          continue;
        }
      layout l = read_layout (dir.path (), "z.out");
      for (const auto &[name, expected] : c.symbols_out)
        {
          std::string got = l.symbols.count (name) != 0 ? l.symbols[name] + " " + l.symbol_sections[name] : "";
          EXPECT_EQ (got, expected) << name;
        }
      if (&c == &dropped_cases[std::size (dropped_cases) - 1])
        {
          EXPECT_EQ (l.sections[".second"], "0000000000002000 000029");
        }
    }
}
}

// Scripts in all six modes: what parses, and the exact messages of what
// does not, with their file and line.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run.h"

namespace
{
// The path is both the command to run and the start of the expected messages, so expected text is
// built by joining it to a row's err.
const std::string zelk = program_path ("zelk");

// One row of the table: which files to write, which command line to run, and the whole error
// output it must give. Success rows also exit with status 1, so only err tells a script that
// parsed from one that did not.
struct script_case
{
  // Shown only when a check fails; the test's own name carries the row's index instead.
  const char *name;
  // The swap applies only to an element that is exactly "FILE"; an option with the word inside a
  // longer string would be passed on unchanged.
  std::vector<std::string> options;   // "FILE" stands for the script's path
  // Written to s.ld even when empty, as in the --defsym rows, whose script text is in the options.
  std::string text;
  // Starts at the colon. In later lines "%P" stands for the program's path, and "FILE" anywhere
  // stands for s.ld.
  std::string err;                     // after the program name
  // Left empty, no base.ld is written; the default lets most rows leave the field out.
  std::string base = "";               // a second script, base.ld, when the case needs one
};

// A script that parses ends the run with the missing-inputs error.
const char parsed[] = ": no input files\n";

const script_case cases[] = {
  { "linker script", { "-T", "FILE" },
    "/* a comment */ OUTPUT_FORMAT(\"elf64-powerpc-freebsd\", \"elf64-powerpc-freebsd\", \"elf64-powerpc\")\n"
    "OUTPUT_ARCH(powerpc:common64) ENTRY(_start) SEARCH_DIR(\"=/usr/lib\");\n"
    "MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 64K ram (!x) : o = 0x100, l = 1K }\n"
    "REGION_ALIAS(\"text_region\", rom) ZELK_FEATURE(\"SANE_EXPR\")\n"
    "PHDRS { text PT_LOAD FILEHDR PHDRS ; data PT_LOAD FLAGS(6) ; note 4 ; }\n"
    "SECTIONS {\n"
    "  PROVIDE (__executable_start = SEGMENT_START(\"text-segment\", 0x10000000));\n"
    "  . = SEGMENT_START(\"text-segment\", 0x10000000) + SIZEOF_HEADERS;\n"
    "  .text ALIGN(16) : ONLY_IF_RO { KEEP (*(SORT_NONE(.init))) *(.text .stub .text.*)\n"
    "    *(EXCLUDE_FILE(*crtend.o) .foo) SORT_BY_NAME(*)(.x) *(SORT_BY_ALIGNMENT(SORT_BY_NAME(.y*)))\n"
    "    [.z] INPUT_SECTION_FLAGS(SHF_WRITE & !SHF_EXECINSTR) *(.w) } > rom :text =0x60000000\n"
    "  .data : AT(ADDR(.text) + SIZEOF(.text)) { *(.data) BYTE(1) SHORT(2) LONG(3) QUAD(4) SQUAD(-1)\n"
    "    ASCIZ \"a\\101\\n\" FILL(0x90) LINKER_VERSION CONSTRUCTORS SORT(CONSTRUCTORS) x = .; } > ram :data\n"
    "  .bss (NOLOAD) : { *(.bss) *(COMMON) }\n"
    "  .ro (READONLY (TYPE = 1)) : SUBALIGN(8) { *(.ro) }\n"
    "  OVERLAY 0x1000 : NOCROSSREFS AT (0x2000) { .ov1.x { *(.ov1) } .ov2 { *(.ov2) } } > ram\n"
    "  GROUP 0x3000 : { .g : { *(.g) } }\n"
    "  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));\n"
    "  . = DATA_SEGMENT_RELRO_END (0, .); . = DATA_SEGMENT_END (.);\n"
    "  /DISCARD/ : { *(.note.GNU-stack) }\n"
    "  ASSERT(LOG2CEIL(5) == 3, \"bad\")\n"
    "}\n"
    "NOCROSSREFS(.text .data) EXTERN(a b) FORCE_COMMON_ALLOCATION\n"
    "VERSION { V1 { global: foo; \"lit*\"; extern \"C++\" { \"ns::f\"; }; local: *; }; V2 { baz; } V1; }\n",
    parsed },
  { "MRI script", { "-c", "FILE" },
    "* a comment\nCHIP 68000\nSECT .text 0x1000\nORDER .data .text ; trailing comment\n"
    "ALIGN .data = 16\nALIAS .text, 3\nPUBLIC entry = 0x1000\nFORMAT S\nBASE 0x400\nEND\n",
    parsed },
  { "version script", { "--version-script", "FILE" },
    "V1 { global: a; b*; local: *; };\nV2 { global: c; } V1;\n{ global: d; };\n",
    ": anonymous version tag cannot be combined with other version tags\n%P: no input files\n" },
  { "section-ordering file", { "-T", "base.ld", "--section-ordering-file", "FILE" },
    ".text : { *(.text.hot) *(.text.cold) }\nsym = 4;\n", parsed, "SECTIONS { .text : { *(.text) } }\n" },
  // The main script (here -T; else the built-in one, which has a .text)
  // decides which output sections exist.
  { "section-ordering file without the section", { "-T", "base.ld", "--section-ordering-file", "FILE" },
    ".text : { *(.t) }\n", ":FILE:1: error: output section '.text' must already exist\n",
    "SECTIONS { .data : { *(.data) } }\n" },
  { "inputs named by a script", { "-Bstatic", "-T", "FILE" }, "INPUT(-lc a.o AS_NEEDED(b.so)) GROUP(c.a)\n",
    ": cannot find -lc: No such file or directory\n%P: have you installed the static version of the c library ?\n"
    "%P: cannot find a.o: No such file or directory\n%P: cannot find b.so: No such file or directory\n"
    "%P: cannot find c.a: No such file or directory\n" },
  { "dynamic list", { "--dynamic-list", "FILE" }, "{ foo; bar*; extern \"C++\" { \"f()\"; }; };\n", parsed },
  { "defsym", { "--defsym", "a=0x10K+ALIGN(4,8)" }, "", parsed },

  { "syntax error with its line", { "-T", "FILE" }, "SECTIONS {\n .text : {\n  *(.text\n }\n}\n",
    ":FILE:4: syntax error\n" },
  { "unknown phdr type", { "-T", "FILE" }, "PHDRS { text PT_FOO ; }\n",
    ":FILE:1: unknown phdr type `PT_FOO' (try integer literal)\n%P: no input files\n" },
  { "phdr qualifier", { "-T", "FILE" }, "PHDRS { t 1 FOO ; }\n",
    ":FILE:1: PHDRS syntax error at `FOO'\n%P: no input files\n" },
  { "duplicate version tag", { "--version-script", "FILE" }, "V1 { global: a; };\nV1 { global: b; };\n",
    ": duplicate version tag `V1'\n%P: no input files\n" },
  { "global and local", { "--no-dotsyms", "--version-script", "FILE" }, "V1 { global: a; };\nV2 { local: a; };\n",
    ": duplicate expression `a' in version information\n%P: no input files\n" },
  { "unknown language", { "--version-script", "FILE" }, "{ extern \"Ada\" { a; }; };\n",
    ": unknown language `Ada' in version information\n%P: no input files\n" },
  { "version syntax error", { "--version-script", "FILE" }, "V1 { global: a };\n",
    ":FILE:1: syntax error in VERSION script\n" },
  { "dynamic list syntax error", { "--dynamic-list", "FILE" }, "{ foo; }\n",
    ":FILE:2: syntax error in dynamic list\n" },
  { "division by zero", { "-T", "FILE" }, "a = 1 / 0;\n", ":FILE:1 / by zero\n" },
  { "remainder by zero", { "-T", "FILE" }, "\na = 1 % 0;\n", ":FILE:2 % by zero\n" },
  { "unknown feature", { "-T", "FILE" }, "ZELK_FEATURE(\"FAST\")\n", ": unknown feature `FAST'\n%P: no input files\n" },
  { "two STARTUP", { "-T", "FILE" }, "STARTUP(a.o) STARTUP(b.o)\n", ": multiple STARTUP files\n" },
  { "region alias", { "-T", "FILE" }, "REGION_ALIAS(\"a\", nowhere)\n",
    ":FILE:1: error: memory region `nowhere' for alias `a' does not exist\n" },
  { "region attributes", { "-T", "FILE" }, "MEMORY { r (rq) : ORIGIN = 0, LENGTH = 1 }\n",
    ": invalid character q (113) in flags\n" },
  { "MRI keyword", { "-c", "FILE" }, "SECT .text 0\nFROB x\n",
    ": unrecognised keyword in MRI style script 'FROB'\n" },
  { "MRI format", { "-c", "FILE" }, "FORMAT ELF\n", ": unknown format type ELF\n" },
  { "invalid character", { "-T", "FILE" }, "SECTIONS { } @\n",
    ":FILE:1: ignoring invalid character `@' in script\n%P: no input files\n" },
  { "name after number", { "--defsym", "a=$FFh" }, "", ":--defsym:1: syntax error\n" },
  { "section name needs a blank", { "-T", "FILE" }, "SECTIONS { .text:{ *(.text) } }\n",
    ":FILE:1: syntax error\n" },
  { "comment to the end", { "-T", "FILE" }, "SECTIONS { /* open\n", ": EOF in comment\n" },
};

// Only ties the row type to the test; everything a run needs is local to the test body, so rows
// share no fixture state.
class scripts : public testing::TestWithParam<script_case>
{
};

// Compares the error output as a whole, so an extra warning or a changed order of messages fails
// the row just as a wrong text does.
TEST_P (scripts, parse_or_report)
{
  const script_case &c = GetParam ();
  scratch_dir dir;
  write_file (dir.file ("s.ld"), c.text);
  if (!c.base.empty ())
    write_file (dir.file ("base.ld"), c.base);
  std::vector<std::string> args;
  for (const std::string &o : c.options)
    args.push_back (o == "FILE" ? "s.ld" : o);
  run_options opts;
  // Running inside the directory lets the options name s.ld without a path, so messages read
  // "s.ld:1" wherever the directory is.
  opts.cwd = dir.path ();
  run_result r = run_program (zelk, args, opts);
  std::string want = zelk + c.err;
  // Each pass searches from the start again, so the loop ends only if the program's path does not
  // itself contain "%P". For example, ": unknown format\n%P: no input files" gets the path at the
  // start of its second line.
  for (size_t at; (at = want.find ("%P")) != std::string::npos;)
    want.replace (at, 2, zelk);
  // Runs over the finished text, path included, so the program's path must not contain "FILE"
  // either.
  for (size_t at; (at = want.find ("FILE")) != std::string::npos;)
    want.replace (at, 4, "s.ld");
  EXPECT_EQ (r.err, want) << c.name;
  EXPECT_EQ (r.status, 1) << c.name;
}

// Rows are numbered in table order, "linker script" being 0, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P (table, scripts, testing::ValuesIn (cases));

// Nesting and length that would exhaust a recursive parser.
TEST (script_limits, deep_and_long_inputs)
{
  scratch_dir dir;
  run_options opts;
  opts.cwd = dir.path ();
  // Here err names s.ld outright, since no placeholders are replaced in this test.
  struct row
  {
    std::string text;
    std::string err;
  };
  std::string parens = "a = " + std::string (100000, '(') + "1" + std::string (100000, ')') + ";\n";
  // One term here and 999999 from the loop make a million constants. This is the one long text
  // expected to parse, though it has ten times the terms of the sum of names below.
  std::string sum = "a = 1";
  for (int i = 1; i < 1000000; i++)
    sum += "+1";
  sum += ";\n";
  std::string names = "a = b";
  for (int i = 1; i < 100000; i++)
    names += "+b";
  names += ";\n";
  // The 5000 closing braces match the groups and the last one closes SECTIONS, so the text is
  // balanced and depth is what stops it.
  std::string groups = "SECTIONS {";
  for (int i = 0; i < 5000; i++)
    groups += " GROUP : {";
  groups += std::string (5000, '}') + "}\n";
  const row rows[] = {
    { parens, ":s.ld:1: memory exhausted\n" },
    { sum, ": no input files\n" },
    { names, ":s.ld:1: memory exhausted\n" },
    { "a = " + std::string (100000, '-') + "1;\n", ":s.ld:1: memory exhausted\n" },
    { groups, ":s.ld:1: memory exhausted\n" },
  };
  for (const row &r : rows)
    {
      write_file (dir.file ("s.ld"), r.text);
      run_result res = run_program (zelk, { "-T", "s.ld" }, opts);
      // The label is cut to 20 characters because a text can be about two million long.
      EXPECT_EQ (res.err, zelk + r.err) << r.text.substr (0, 20);
      EXPECT_EQ (res.status, 1);
    }
}

// Files i1 to i11 each include the next and i12 ends the chain. Starting at i1 puts 12 files in
// the chain, which is refused; starting at i3 leaves 10, which is accepted.
TEST (script_limits, include_nesting)
{
  scratch_dir dir;
  for (int i = 1; i <= 11; i++)
    write_file (dir.file ("i" + std::to_string (i) + ".ld"), "INCLUDE i" + std::to_string (i + 1) + ".ld\n");
  write_file (dir.file ("i12.ld"), "ENTRY(x)\n");
  run_options opts;
  opts.cwd = dir.path ();
  run_result deep = run_program (zelk, { "-T", "i1.ld" }, opts);
  // Unlike the other messages, this one is expected without the program's path in front.
  EXPECT_EQ (deep.err, ":includes nested too deeply\n");
  EXPECT_EQ (deep.status, 1);
  // Ten levels are fine.
  run_result ok = run_program (zelk, { "-T", "i3.ld" }, opts);
  // The missing-inputs error alone shows that the chain was read through to its end.
  EXPECT_EQ (ok.err, zelk + ": no input files\n");
}
}

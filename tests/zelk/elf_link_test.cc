// Links of 64-bit PowerPC objects that llvm-mc made, under -T scripts.
// A table of scripts is linked by zelk and by ld.lld and the two outputs
// are compared through llvm-readelf: section addresses, sizes, types and
// flags, symbol values and the bytes of every loaded section. Then the
// messages and exit status of failed links (the file at the output name
// stays as it was), archive groups, -EL, -r with --split-by-reloc, and
// freestanding programs that qemu runs.
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run.h"
#include "zelk-suite.h"
#include "text-words.h"

namespace
{
const char *const triples[] = { "powerpc64-unknown-freebsd14.4", "powerpc64-linux-gnu" };

// Every script names the architecture: choosing it by default is the
// emulation's part.
const char arch[] = "OUTPUT_ARCH(powerpc:common64)\n";

// Input sections are aligned to their natural size, so that ld.lld's
// habit of aligning sections to the segment's needs does not show.
const char a_source[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl foo
  nop
  li 0, 1
  sc
  .section .text.b,"ax",@progbits
  .globl tb
tb: blr
  .section .text.a,"ax",@progbits
  .p2align 4
  .globl ta
ta: blr
  .section .rodata,"a",@progbits
  .globl msg
msg: .asciz "hello"
  .data
  .globl x
x: .quad foo
  .long 7
  .section .data.a,"aw",@progbits
  .p2align 3
da: .quad msg
  .bss
  .p2align 3
  .globl buf
buf: .zero 24
  .section .tbss,"awT",@nobits
  .p2align 3
  .globl tv
tv: .zero 8
  .section .tdata,"awT",@progbits
  .p2align 3
  .globl td
td: .quad 5
  .section .keepme,"a",@progbits
  .long 0x11111111
  .section .extra,"aw",@progbits
  .quad x
)";

const char b_source[] = R"(  .abiversion 2
  .text
  .globl foo
foo:
  blr
  .section .text.b,"ax",@progbits
  .globl tb2
tb2: nop
  blr
  .data
  .globl y
y: .quad x
  .section .keepme,"a",@progbits
  .long 0x22222222
)";

const char c_source[] = R"(  .abiversion 2
  .text
  .globl cfun
cfun: blr
  .data
  .globl cdat
cdat: .long 0x33333333
)";

// What llvm-readelf shows of a linked file, keyed by name.
struct listing
{
  std::map<std::string, std::string> sections;   // type, address, size, flags
  std::map<std::string, std::string> symbols;    // value, type
  std::map<std::string, std::string> contents;   // hex dump of loaded sections
};

listing
read_listing (const std::string &dir, const std::string &file)
{
  listing l;
  std::vector<std::string> dumps = { "-W" };
  std::istringstream s (zelk_test_tool ("llvm-readelf", { "-S", "-s", "-W", file }, dir));
  for (std::string line; std::getline (s, line);)
    {
      size_t close = line.find ("] ");
      std::vector<std::string> w = words (line);
      if (w.size () == 8 && w[0].back () == ':' && w[3] != "SECTION" && w[3] != "FILE")
        l.symbols[w[7]] = w[1] + " " + w[3];
      if (line.find ("  [") != 0 || close == std::string::npos)
        continue;
      w = words (line.substr (close + 2));
      if (w.size () < 9)
        continue;
      std::string flags = w.size () == 10 ? w[6] : "";
      l.sections[w[0]] = w[1] + " " + w[2] + " " + w[4] + " " + flags;
      if (w[1] != "NOBITS" && flags.find ('A') != std::string::npos)
        dumps.insert (dumps.end (), { "-x", w[0] });
    }
  if (dumps.size () == 1)
    return l;
  dumps.push_back (file);
  // One dump per section, each headed "Hex dump of section 'NAME':".
  std::istringstream x (zelk_test_tool ("llvm-readelf", dumps, dir));
  std::string *current = nullptr;
  for (std::string line; std::getline (x, line);)
    if (line.rfind ("Hex dump of section '", 0) == 0)
      current = &l.contents[line.substr (21, line.size () - 23)];
    else if (current != nullptr && !line.empty ())
      *current += line + "\n";
  return l;
}

class ElfLink : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    write_file (dir_->file ("p.ld"), std::string (arch) + "SECTIONS { . = 0x10000000; .text : { *(.text) } "
                                                           ".data : { *(.data) } }\n");
  }

  static std::string obj (const std::string &f, const std::string &triple) { return f + "-" + triple + ".o"; }
  static std::string lib (const std::string &triple) { return "lib-" + triple + ".a"; }
};

struct script_case
{
  const char *name;
  const char *script;
  std::vector<std::string> extra;
};

// Orphans are left out of the table: where an orphan goes is the ELF
// emulation's choice, and it differs from ld.lld's by design.
const script_case scripts[] = {
  { "regions, load regions, KEEP, SORT_BY_NAME, data statements, PROVIDE, .tbss",
    R"(MEMORY { rom (rx) : ORIGIN = 0x10000000, LENGTH = 64K
         ram (rw) : ORIGIN = 0x10100000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text) *(SORT_BY_NAME(.text.*)) } > rom =0x7fe00008
  .rodata : ALIGN(16) { *(.rodata) KEEP(*(.keepme)) } > rom
  .data : { *(.data) *(.data.*) LONG(0x11223344) SHORT(0x5566) BYTE(0x77) } > ram AT > rom
  .bss : { *(.bss) } > ram
  .tdata : { *(.tdata) } > ram AT > rom
  .tbss : { *(.tbss) } > ram
  PROVIDE(unused = 1);
  end_of_data = .;
  /DISCARD/ : { *(.extra) }
})",
    {} },
  { "SUBALIGN, EXCLUDE_FILE, SORT_BY_ALIGNMENT, archive:member, NOLOAD, /DISCARD/",
    R"(SECTIONS {
  . = 0x10000000;
  .text : SUBALIGN(32) { *(EXCLUDE_FILE(b-*) .text) *(SORT_BY_ALIGNMENT(.text.*)) b-*(.text) } =0x7fe00008
  . = ALIGN(0x1000);
  .data : { lib-*.a:c-*(.data) *(.data) }
  .lib : { *lib-*.a:(.text) }
  .rodata : { *(.rodata) *(.keepme) }
  .noload (NOLOAD) : { *(.bss) }
  /DISCARD/ : { *(.data.a) *(.extra) *(.tdata) *(.tbss) }
})",
    { "-u", "cfun" } },
  { "OVERLAY with AT",
    R"(SECTIONS {
  . = 0x10000000;
  .text : { *(.text) *(.text.*) } =0x7fe00008
  OVERLAY 0x10010000 : AT (0x10020000) {
    .ov1 { a-*(.data) }
    .ov2 { b-*(.data) }
  }
  .rest 0x10030000 : { *(.rodata) *(.keepme) *(.data.a) *(.bss) }
  /DISCARD/ : { *(.extra) *(.tdata) *(.tbss) }
})",
    {} },
  { "INSERT AFTER a section of a later SECTIONS",
    R"(SECTIONS { .rodata : { *(.rodata) } } INSERT AFTER .text;
SECTIONS { . = 0x10000000; .text : { *(.text) *(.text.*) } =0x7fe00008 .data : { *(.data) *(.data.a) } .bss : { *(.bss) }
  /DISCARD/ : { *(.tdata) *(.tbss) *(.keepme) *(.extra) } })",
    {} },
  { "FILL over a gap, symbols assigned in sections",
    R"(SECTIONS { . = 0x10000000; .text : { *(.text) *(.text.*) } =0x7fe00008
  .data : { *(.data) FILL(0xaabbccdd) . = . + 12; mid = .; *(.data.a) } .bss : { *(.bss) }
  .rodata : { *(.rodata) *(.keepme) } /DISCARD/ : { *(.tdata) *(.tbss) *(.extra) } })",
    {} },
};

// Differences by design:
// - a gap in a section is zeros unless the script gives a fill (ld.lld
//   fills code with traps), so the scripts give the trap as the fill of
//   code; a FILL pattern starts again at every gap (ld.lld's runs on from
//   the section start), so the table's gap needs no alignment after it;
// - ld.lld adds .comment, .branch_lt and .got of its own; symbol and string
//   tables are laid out differently; those sections are not compared;
//   neither is .eh_frame, where zelk's stub file puts the stubs' call-frame
//   data. Without stubs that need any it is empty: as an orphan it is
//   stripped; under INSERT the built-in script stays in force, and its
//   KEEP (*(.eh_frame)) keeps the empty output section, as a kept section
//   is never stripped.
// - symbols of discarded sections stay in zelk's table; ld.lld drops them,
//   so only the symbols ld.lld keeps are compared.
TEST_F (ElfLink, ScriptsLinkLikeLld)
{
  const std::string skipped[] = { ".comment", ".branch_lt", ".got", ".eh_frame", ".symtab", ".strtab", ".shstrtab" };
  for (const char *triple : triples)
    {
      assemble (obj ("a", triple), a_source, triple);
      assemble (obj ("b", triple), b_source, triple);
      assemble (obj ("c", triple), c_source, triple);
      tool ("llvm-ar", { "rc", lib (triple), obj ("c", triple) });
    }
  for (const char *triple : triples)
    for (const script_case &c : scripts)
      {
        // The second triple differs only in the OS ABI; one script shows it.
        if (triple != triples[0] && &c != scripts)
          continue;
        SCOPED_TRACE (std::string (c.name) + " / " + triple);
        write_file (dir_->file ("s.ld"), std::string (arch) + c.script);
        std::vector<std::string> args = { obj ("a", triple), obj ("b", triple), lib (triple) };
        args.insert (args.end (), c.extra.begin (), c.extra.end ());
        std::vector<std::string> ours = args, theirs = args;
        ours.insert (ours.end (), { "-T", "s.ld", "-o", "z.out" });
        theirs.insert (theirs.end (), { "--no-toc-optimize", "-T", "s.ld", "-o", "l.out" });
        run_result r = link (ours);
        ASSERT_EQ (r.status, 0) << r.err;
        tool ("ld.lld", theirs);
        listing z = read_listing (dir_->path (), "z.out"), l = read_listing (dir_->path (), "l.out");
        if (std::string (c.name).rfind ("INSERT", 0) == 0)
          {
            std::vector<std::string> eh = words (z.sections[".eh_frame"]);
            ASSERT_EQ (eh.size (), 4u);
            EXPECT_EQ (eh[2], "000000");
          }
        else
          EXPECT_EQ (z.sections.count (".eh_frame"), 0u);
        for (const std::string &s : skipped)
          {
            z.sections.erase (s);
            l.sections.erase (s);
            z.contents.erase (s);
            l.contents.erase (s);
          }
        EXPECT_EQ (z.sections, l.sections);
        EXPECT_EQ (z.contents, l.contents);
        for (const auto &[name, value] : l.symbols)
          EXPECT_EQ (z.symbols[name], value) << name;
      }
}

// The failures of real objects: messages, their limits, exit status 1, and
// the file at the output name left alone.
TEST_F (ElfLink, FailuresReportAndKeepTheOutput)
{
  std::string undefined = "  .data\n";
  for (int i = 0; i < 7; i++)
    undefined += "  .quad foo\n";
  assemble ("u.o", undefined);
  assemble ("m1.o", "  .data\n  .globl x\nx: .long 1\n");
  assemble ("m2.o", "  .data\n  .globl x\nx: .long 2\n");
  std::string overflow = "  .text\n  .globl far\nfar: blr\n  .data\n";
  for (int i = 0; i < 11; i++)
    overflow += "  .short far\n";
  assemble ("o.o", overflow);
  assemble ("big.o", "  .text\n  .globl _start\n_start:\n  .space 0x1f8\n  .data\n  .quad 0\n");
  write_file (dir_->file ("trunc.o"), read_file (dir_->file ("o.o")).substr (0, 300));
  write_file (dir_->file ("short.o"), read_file (dir_->file ("o.o")).substr (0, 50));
  // An archive whose index names a member that is cut short.
  write_file (dir_->file ("cut.a"), std::string ("!<arch>\n/               0           0     0     0       24        `\n"
                                                 "\0\0\0\2\0\0\0\x5c\0\0\0\x5c" "far\0\0x\0\0\0\0\0\0"
                                                 "o.o/            0           0     0     644     9999      `\n", 152)
                                        + read_file (dir_->file ("o.o")).substr (0, 100));
  write_file (dir_->file ("bad.a"), std::string ("!<arch>\nm1.o/           0           0     0     644     9999      `\n")
                                        + read_file (dir_->file ("m1.o")).substr (0, 100));
  write_file (dir_->file ("rom.ld"), std::string (arch) + "MEMORY { rom (rx) : ORIGIN = 0x10000000, LENGTH = 0x100 }\n"
                                                           "SECTIONS { .text : { *(.text) } > rom .data : { *(.data) } > rom }\n");
  struct failure
  {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> lines;  // text and how often it appears
  };
  const failure failures[] = {
    { { "u.o", "-T", "p.ld" },
      { { "undefined reference to `foo'", 5 }, { "more undefined references to `foo' follow", 1 } } },
    { { "m1.o", "m2.o", "-T", "p.ld" }, { { "multiple definition of `x'; m1.o:(.data+0x0): first defined here", 1 } } },
    { { "o.o", "-T", "p.ld" },
      { { "relocation truncated to fit: R_PPC64_ADDR16 against symbol `far'", 10 },
        { "o.o:(.data+0x14): additional relocation overflows omitted from the output", 1 } } },
    { { "big.o", "-T", "rom.ld" },
      { { "section `.text' will not fit in region `rom'", 1 }, { "region `rom' overflowed by 256 bytes", 1 } } },
    { { "trunc.o", "-T", "p.ld" }, { { "trunc.o: file not recognized: file truncated", 1 } } },
    { { "--whole-archive", "bad.a", "-T", "p.ld" }, { { "bad.a: error adding symbols: malformed archive", 1 } } },
    { { "-u", "far", "cut.a", "-T", "p.ld" }, { { "cut.a: error adding symbols: malformed archive", 1 } } },
    { { "short.o", "-T", "p.ld" }, { { "short.o: file not recognized: file format not recognized", 1 } } },
  };
  for (const failure &f : failures)
    {
      SCOPED_TRACE (f.args[0]);
      write_file (dir_->file ("out"), "keep me");
      std::vector<std::string> args = f.args;
      args.insert (args.end (), { "-o", "out" });
      run_result r = link (args);
      EXPECT_EQ (r.status, 1);
      for (const auto &[text, times] : f.lines)
        {
          int seen = 0;
          for (size_t at = r.err.find (text); at != std::string::npos; at = r.err.find (text, at + 1))
            seen++;
          EXPECT_EQ (seen, times) << text << "\n" << r.err;
        }
      EXPECT_EQ (read_file (dir_->file ("out")), "keep me");
    }
}

// The error-handling script of a link that leaves a symbol undefined gets
// the kind and the name as its two arguments; its output goes through a
// temporary file that is removed.
TEST_F (ElfLink, ErrorHandlingScriptSeesTheUndefinedSymbol)
{
  assemble ("u1.o", "  .data\n  .quad foo\n");
  ASSERT_EQ (mkdir (dir_->file ("tmp").c_str (), 0755), 0);
  write_file (dir_->file ("h.sh"), "#!/bin/sh\nprintf '[%s]' \"$@\" > args.txt\necho noise\n");
  chmod (dir_->file ("h.sh").c_str (), 0755);
  run_result r = link ({ "--error-handling-script=./h.sh", "u1.o", "-T", "p.ld", "-o", "out" },
                      { { "TMPDIR", dir_->file ("tmp") } });
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("undefined reference to `foo'"), std::string::npos) << r.err;
  EXPECT_EQ (read_file (dir_->file ("args.txt")), "[undefined-symbol][foo]");
  EXPECT_EQ (run_program ("/bin/ls", { "-A", dir_->file ("tmp") }).out, "");
}

// Archives that need each other resolve only inside a group.
TEST_F (ElfLink, GroupRescansArchives)
{
  assemble ("g1.o", "  .text\n  .globl _start\n_start: bl b1\n  nop\n");
  assemble ("g2.o", "  .data\n  .globl b1\nb1: .quad a2\n");
  assemble ("g3.o", "  .data\n  .globl a2\na2: .quad 0\n");
  tool ("llvm-ar", { "rc", "libga.a", "g3.o" });
  tool ("llvm-ar", { "rc", "libgb.a", "g2.o" });
  run_result plain = link ({ "g1.o", "libga.a", "libgb.a", "-T", "p.ld", "-o", "g.out" });
  EXPECT_EQ (plain.status, 1);
  EXPECT_NE (plain.err.find ("undefined reference to `a2'"), std::string::npos) << plain.err;
  run_result grouped
    = link ({ "g1.o", "--start-group", "libga.a", "libgb.a", "--end-group", "-T", "p.ld", "-o", "g.out" });
  ASSERT_EQ (grouped.status, 0) << grouped.err;
  listing l = read_listing (dir_->path (), "g.out");
  EXPECT_EQ (l.symbols["b1"], "0000000010000008 NOTYPE");
  EXPECT_EQ (l.symbols["a2"], "0000000010000010 NOTYPE");
}

// Two objects define the same weak function and call it: the second
// object's call reaches the first definition, as in ld.lld's output.
TEST_F (ElfLink, WeakDuplicatesResolveToTheFirst)
{
  for (const char *n : { "1", "2" })
    assemble (std::string ("w") + n + ".o",
              std::string ("  .text\n  .weak w\nw: blr\n  .globl c") + n + "\nc" + n + ": bl w\n  nop\n  blr\n");
  run_result r = link ({ "w1.o", "w2.o", "-T", "p.ld", "-o", "w.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", { "w1.o", "w2.o", "-T", "p.ld", "-o", "wl.out" });
  EXPECT_EQ (read_listing (dir_->path (), "w.out").contents[".text"],
             read_listing (dir_->path (), "wl.out").contents[".text"]);
}

// --wrap among many symbols: the names met early for the table's lookup
// are not those a wrapped reference looks up. An undefined foo reaches
// __wrap_foo and __real_foo reaches foo, each placed between dozens of
// other globals, defined and undefined, of both inputs; the words of data
// match ld.lld's (foo's own file does not refer to it: there the two
// linkers differ by design).
TEST_F (ElfLink, WrappedReferencesAmongManySymbolsResolveLikeLld)
{
  std::string refs = "  .data\n";
  std::string defs = "  .data\n";
  for (int i = 0; i < 64; i++)
    {
      std::string n = std::to_string (i);
      refs += "  .globl r" + n + "\nr" + n + ": .quad d" + n + "\n";
      defs += "  .globl d" + n + "\nd" + n + ": .quad r" + n + "\n";
      if (i == 20)
        refs += "  .quad foo\n  .quad __real_foo\n  .quad __wrap_foo\n";
      if (i == 40)
        defs += "  .globl foo\nfoo: .quad 0\n  .globl __wrap_foo\n__wrap_foo: .quad __real_foo\n";
    }
  assemble ("wrap1.o", refs);
  assemble ("wrap2.o", defs);
  run_result r = link ({ "wrap1.o", "wrap2.o", "--wrap=foo", "-T", "p.ld", "-o", "wrap.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  tool ("ld.lld", { "wrap1.o", "wrap2.o", "--wrap=foo", "-T", "p.ld", "-o", "wrapl.out" });
  std::string ours = read_listing (dir_->path (), "wrap.out").contents[".data"];
  EXPECT_FALSE (ours.empty ());
  EXPECT_EQ (ours, read_listing (dir_->path (), "wrapl.out").contents[".data"]);
}

// An output section left empty is removed, and a symbol defined in it moves
// to the kept neighbour of its kind: the writable .data, not the code before.
TEST_F (ElfLink, SymbolOfRemovedSectionMovesToItsNeighbour)
{
  assemble ("e.o", "  .text\n  .globl _start\n_start: blr\n  .section .empty,\"aw\",@progbits\n"
                   "  .globl marker\nmarker:\n  .data\n  .globl d\nd: .long 1\n");
  write_file (dir_->file ("e.ld"), std::string (arch)
                                     + "SECTIONS { . = 0x10000000; .text : { *(.text) } .empty : { *(.empty) } "
                                       ".data : { *(.data) } }\n");
  run_result r = link ({ "e.o", "-T", "e.ld", "-o", "e.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  listing l = read_listing (dir_->path (), "e.out");
  EXPECT_EQ (l.sections.count (".empty"), 0u);
  ASSERT_EQ (l.symbols.count ("marker"), 1u);
  EXPECT_EQ (l.symbols["marker"], l.symbols["d"]);
  std::string symbols = zelk_test_tool ("llvm-readelf", { "-s", "-W", "e.out" }, dir_->path ());
  size_t at = symbols.find (" marker");
  ASSERT_NE (at, std::string::npos);
  size_t line = symbols.rfind ('\n', at);
  std::vector<std::string> w = words (symbols.substr (line + 1, at - line));
  ASSERT_EQ (w.size (), 7u) << symbols;
  EXPECT_NE (w[6], "ABS");
  EXPECT_NE (w[6], "UND");
}

// -r keeps each output section under the relocation count by splitting it
// between input sections; ld.lld then links the pieces to the same bytes.
TEST_F (ElfLink, RelocatableSplitByRelocationCount)
{
  for (int n = 1; n <= 3; n++)
    {
      std::string source = "  .text\n  .globl s" + std::to_string (n) + "\ns" + std::to_string (n) + ": blr\n  .data\n";
      for (int i = 0; i < 40; i++)
        source += "  .quad s" + std::to_string (n) + "\n";
      assemble ("r" + std::to_string (n) + ".o", source);
    }
  write_file (dir_->file ("arch.ld"), arch);
  run_result r = link ({ "-r", "--split-by-reloc=100", "r1.o", "r2.o", "r3.o", "-T", "arch.ld", "-o", "r.o" });
  ASSERT_EQ (r.status, 0) << r.err;
  listing l = read_listing (dir_->path (), "r.o");
  EXPECT_EQ (l.sections[".rela.data"], "RELA 0000000000000000 000780 I");    // 80 relocations
  EXPECT_EQ (l.sections[".rela.data.1"], "RELA 0000000000000000 0003c0 I");  // 40
  EXPECT_EQ (l.sections[".data"], "PROGBITS 0000000000000000 000280 WA");
  EXPECT_EQ (l.sections[".data.1"], "PROGBITS 0000000000000280 000140 WA");
}

// Freestanding programs linked under a script run: the exit status comes
// from the data the program loads, so relocation and layout both count.
TEST_F (ElfLink, FreestandingProgramsRun)
{
  const char program[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl get
  nop
  li 0, 1
  sc
  .section .text.get,"ax",@progbits
get:
  lis 4, value@ha
  lwz 3, value@l(4)
  blr
  .data
  .p2align 2
value: .long 42
)";
  const char script[] = "SECTIONS { . = 0x10000000; .text : { *(.text) *(.text.*) } . = ALIGN(0x10000);"
                        " .data : { *(.data) } }\n";
  write_file (dir_->file ("run.ld"), std::string (arch) + script);
  struct machine
  {
    const char *triple;
    std::vector<std::string> flags;
    const char *emulator;
    const char *byte_order;
  };
  const machine machines[] = {
    { "powerpc64-unknown-freebsd14.4", {}, "/usr/bin/qemu-ppc64", "big endian" },
    { "powerpc64-linux-gnu", {}, "/usr/bin/qemu-ppc64", "big endian" },
    { "powerpc64le-unknown-freebsd14.4", { "-EL" }, "/usr/bin/qemu-ppc64le", "little endian" },
  };
  for (const machine &m : machines)
    {
      SCOPED_TRACE (m.triple);
      assemble ("p.o", program, m.triple);
      std::vector<std::string> args = m.flags;
      args.insert (args.end (), { "p.o", "-T", "run.ld", "-o", "p.out" });
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_NE (tool ("llvm-readelf", { "-h", "p.out" }).find (m.byte_order), std::string::npos);
      EXPECT_EQ (run_program (m.emulator, { dir_->file ("p.out") }).status, 42);
    }
}
}

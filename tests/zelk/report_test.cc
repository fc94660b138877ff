// What zelk reports of a link besides the output: the map file (-Map), the
// cross-reference table (--cref) and the NOCROSSREFS checks; and MRI
// command scripts (-c), whose effect shows in the output's sections.
// Inputs are llvm-mc objects; llvm-readelf reads the outputs.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "regex-text.h"
#include "run.h"
#include "zelk-suite.h"

namespace
{
const std::string zelk = program_path ("zelk");

const char main_source[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl g
  nop
  blr
  .section .x15,"ax",@progbits
  .globl in15
in15: blr
  .section .x14,"ax",@progbits
in14: blr
  .section .drop,"a",@progbits
  .long 1
  .data
  .globl d
d: .quad 7
  .comm cbuf,24,8
)";

class Report : public zelk_suite
{
protected:
  // Makes the named inputs that are not made yet (each test runs in a
  // process of its own, so each makes only what it links).
  static void
  inputs (std::initializer_list<const char *> names)
  {
    static const std::map<std::string, const char *> sources {
      { "main.o", main_source },
      { "g.o", "  .text\n  .globl g\ng: blr\n" },
      { "def.o", "  .text\n  .globl foo\nfoo: blr\n" },
      { "ref1.o", "  .data\n  .globl r1\nr1: .quad foo\n" },
      { "ref2.o", "  .data\n  .globl r2\nr2: .quad foo\n" },
      { "fdata.o", "  .data\n  .globl f\nf: .long 0\n" },
      { "caller.o", "  .text\n  .globl c\nc: bl f\n  nop\n" },
    };
    for (const char *name : names)
      {
        if (access (file (name).c_str (), F_OK) == 0)
          continue;
        if (std::string (name) == "libg.a")
          {
            inputs ({ "g.o" });
            tool ("llvm-ar", { "rc", "libg.a", "g.o" });
          }
        else
          assemble (name, sources.at (name));
      }
  }
};

const char map_script[] = R"(OUTPUT_ARCH(powerpc:common64)
SECTIONS {
  . = 0x10000000;
  .text : { *(.text) }
  .a_long_name_15 : { *(.x15) }
  .name_14_chars : { *(.x14) }
  .data : { *(.data) *(COMMON) }
  PROVIDE (never_used = 0x1234);
  /DISCARD/ : { *(.drop) }
}
)";

// Section and symbol addresses as llvm-readelf shows them.
std::map<std::string, std::pair<uint64_t, uint64_t>>
listed_sections (const std::string &listing)
{
  std::map<std::string, std::pair<uint64_t, uint64_t>> r;
  const std::string row = R"(\]\s+(\S+)\s+\S+\s+([0-9a-f]{16})\s+[0-9a-f]+\s+([0-9a-f]+))";
  std::istringstream in (listing);
  regex_found m;
  for (std::string line; std::getline (in, line);)
    if (regex_find (line, row, &m))
      r[m[1]] = { std::stoull (m[2], nullptr, 16), std::stoull (m[3], nullptr, 16) };
  return r;
}

std::map<std::string, uint64_t>
listed_symbols (const std::string &listing)
{
  std::map<std::string, uint64_t> r;
  const std::string row = R"(^\s+\d+:\s+([0-9a-f]{16})\s+\d+\s+\S+\s+GLOBAL\s+\S+\s+\S+\s+(\S+)$)";
  std::istringstream in (listing);
  regex_found m;
  for (std::string line; std::getline (in, line);)
    if (regex_find (line, row, &m))
      r[m[2]] = std::stoull (m[1], nullptr, 16);
  return r;
}

TEST_F (Report, MapFileTextsAndAddresses)
{
  inputs ({ "main.o", "libg.a" });
  write_file (file ("m.ld"), map_script);
  run_result r = link ({ "-T", "m.ld", "main.o", "libg.a", "-Map", "m.map", "-o", "m.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string map = read_file (file ("m.map"));

  for (const char *text : {
         "Archive member included to satisfy reference by file (symbol)\n\n"
         "libg.a(g.o)                   main.o (g)\n",
         "\nAllocating common symbols\nCommon symbol       size              file\n\n"
         "cbuf                0x18              main.o\n",
         "\nDiscarded input sections\n\n .drop          0x0000000000000000        0x4 main.o\n",
         "\nMemory Configuration\n\nName             Origin             Length             Attributes\n"
         "*default*        0x0000000000000000 0xffffffffffffffff\n",
         "\nLinker script and memory map\n\n",
         "\n.a_long_name_15\n                0x",
         "\n.name_14_chars  0x",
         "[!provide]                        PROVIDE (never_used = 0x1234)\n",
         "LOAD main.o\n",
         "OUTPUT(m.out)\n",
       })
    EXPECT_NE (map.find (text), std::string::npos) << text << "\n---\n" << map;
  EXPECT_TRUE (regex_find (map, R"((^|\n)\.text +0x[0-9a-f]{16} +0x[0-9a-f]+\n)"));

  // Every address of the map is the output's.
  std::string listing = tool ("llvm-readelf", { "-S", "-s", "-W", "m.out" });
  auto sections = listed_sections (listing);
  auto symbols = listed_symbols (listing);
  const std::string section_line = R"(^(\.[a-z0-9_]+)\s+0x([0-9a-f]{16})\s+0x([0-9a-f]+)$)";
  const std::string symbol_line = R"(^ {16}0x([0-9a-f]{16}) {16}(\S+)$)";
  int checked_sections = 0, checked_symbols = 0;
  std::istringstream in (map);
  std::string previous;
  regex_found m;
  for (std::string line; std::getline (in, line); previous = line)
    {
      if (regex_whole (previous, R"(\.[a-z0-9_]+)") && line.rfind (std::string (16, ' '), 0) == 0)
        line = previous + line.substr (previous.size () < 16 ? previous.size () : 0);
      if (regex_whole (line, section_line, &m) && sections.count (m[1]) != 0)
        {
          EXPECT_EQ (sections[m[1]].first, std::stoull (m[2], nullptr, 16)) << line;
          EXPECT_EQ (sections[m[1]].second, std::stoull (m[3], nullptr, 16)) << line;
          checked_sections++;
        }
      else if (regex_whole (line, symbol_line, &m) && symbols.count (m[2]) != 0)
        {
          EXPECT_EQ (symbols[m[2]], std::stoull (m[1], nullptr, 16)) << line;
          checked_symbols++;
        }
    }
  EXPECT_GE (checked_sections, 3) << map;
  EXPECT_GE (checked_symbols, 4) << map;
}

// The length column is padded only for regions with attributes, which
// print as letters in the order a x r w l, negated ones after "!".
TEST_F (Report, MapMemoryRegions)
{
  inputs ({ "main.o", "libg.a" });
  write_file (file ("r.ld"), "OUTPUT_ARCH(powerpc:common64)\n"
                             "MEMORY { rom (rx) : ORIGIN = 0x10000000, LENGTH = 0x10000\n"
                             "         ram (!w) : ORIGIN = 0x10020000, LENGTH = 0x1000 }\n"
                             "SECTIONS { .text : { *(.text) } > rom .data : { *(.data) *(COMMON) } > ram\n"
                             "  /DISCARD/ : { *(.drop) } }\n");
  run_result r = link ({ "-T", "r.ld", "main.o", "libg.a", "-Map", "r.map", "-o", "r.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string map = read_file (file ("r.map"));
  EXPECT_NE (map.find ("Name             Origin             Length             Attributes\n"
                       "rom              0x0000000010000000 0x0000000000010000 xr\n"
                       "ram              0x0000000010020000 0x0000000000001000 !w\n"
                       "*default*        0x0000000000000000 0xffffffffffffffff\n"),
             std::string::npos)
    << map;
  EXPECT_NE (map.find ("\n.data           0x0000000010020000       0x20\n"), std::string::npos) << map;
}

TEST_F (Report, MapToStandardOutput)
{
  inputs ({ "main.o", "libg.a" });
  write_file (file ("m.ld"), map_script);
  run_result r = link ({ "-T", "m.ld", "main.o", "libg.a", "-Map", "-", "-o", "m2.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("\nLinker script and memory map\n\n"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("libg.a(g.o)                   main.o (g)\n"), std::string::npos) << r.out;
}

// A section of many symbols is listed once, its symbols by address right
// under it (however the listing cuts it up), and the statements after it
// follow.
TEST_F (Report, MapSectionOfManySymbols)
{
  constexpr int count = 10000;
  std::string source = "  .data\n";
  // Defined from the highest address down, so the table order is not the
  // address order.
  for (int i = count; i-- > 0;)
    source += "  .globl v" + std::to_string (i) + "\n  .set v" + std::to_string (i) + ", .Lbase + "
              + std::to_string (8 * i) + "\n";
  source += ".Lbase:\n  .zero " + std::to_string (8 * count) + "\n";
  assemble ("many.o", source);
  write_file (file ("many.ld"), "SECTIONS { . = 0x10000000; .data : { *(.data) after = .; } }\n");
  run_result r = link ({ "-T", "many.ld", "-e", "0", "-Map", "many.map", "-o", "many.out", "many.o" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string map = read_file (file ("many.map"));
  std::string expected;
  char line[80];
  snprintf (line, sizeof line, " .data          0x0000000010000000    0x%x many.o\n", 8 * count);
  expected += line;
  for (int i = 0; i < count; i++)
    {
      snprintf (line, sizeof line, "%16s0x%016x%16sv%d\n", "", 0x10000000 + 8 * i, "", i);
      expected += line;
    }
  snprintf (line, sizeof line, "%16s0x%016x%16safter = .\n", "", 0x10000000 + 8 * count, "");
  expected += line;
  EXPECT_NE (map.find (expected), std::string::npos) << map.substr (0, 2000);
}

// Where -Map puts the map: a directory gets the output's base name and
// ".map", a '%' stands for the output's name, and a name that is not a
// regular file (the null device) gives no map, so --cref prints its table
// on standard output.
TEST_F (Report, MapFileNames)
{
  inputs ({ "def.o" });
  mkdir (file ("maps").c_str (), 0777);
  struct row
  {
    std::vector<std::string> options;
    const char *map;  // where the map is, "" for none
  };
  const row rows[] = {
    { { "-Map", "maps" }, "maps/n.out.map" },
    { { "-Map", "maps/" }, "maps/n.out.map" },
    { { "-Map", "m-%.txt" }, "m-n.out.txt" },
    { { "-Map", "%" }, "n.out.map" },
    { { "-Map", "/dev/null" }, "" },
    { { "-Map", "/dev/null", "--cref" }, "" },
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.options[1] + (w.options.size () > 2 ? " " + w.options[2] : ""));
      std::vector<std::string> args { "-e", "0", "-o", "n.out", "def.o" };
      args.insert (args.end (), w.options.begin (), w.options.end ());
      run_result r = link (args);
      EXPECT_EQ (r.status, 0) << r.err;
      bool cref = w.options.size () > 2;
      if (*w.map != '\0')
        {
          EXPECT_EQ (r.err, "");
          EXPECT_NE (read_file (file (w.map)).find ("\nLinker script and memory map\n\n"), std::string::npos);
          unlink (file (w.map).c_str ());
        }
      else
        EXPECT_EQ (r.err, zelk + ": linker map file is not a regular file\n");
      EXPECT_EQ (r.out, cref ? "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n" + "foo"
                                 + std::string (47, ' ') + "def.o\n"
                             : "");
    }
}

// Code and data a page apart, in segments of their own.
const char plain_script[] = "OUTPUT_ARCH(powerpc:common64)\n"
                            "SECTIONS { . = 0x10000000; .text : { *(.text) } . = 0x10020000; .data : { *(.data) } }\n";

TEST_F (Report, CrossReferenceTable)
{
  inputs ({ "def.o", "ref1.o", "ref2.o" });
  write_file (file ("p.ld"), plain_script);
  run_result r = link ({ "-T", "p.ld", "def.o", "ref1.o", "ref2.o", "--cref", "-e", "0",
                        "-o", "c.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  const std::string pad (50, ' ');
  EXPECT_EQ (r.out, "\nCross Reference Table\n\n"
                    "Symbol" + std::string (44, ' ') + "File\n"
                    "foo" + std::string (47, ' ') + "def.o\n"
                    + pad + "ref2.o\n"
                    + pad + "ref1.o\n"
                    "r1" + std::string (48, ' ') + "ref1.o\n"
                    "r2" + std::string (48, ' ') + "ref2.o\n");
}

// Demangled, the table lists its symbols by their demangled names, which
// sort apart from the mangled ones; with --no-demangle by the names
// themselves.
TEST_F (Report, CrossReferenceTableByDemangledNames)
{
  assemble ("cxx.o", "  .abiversion 2\n  .data\n"
                     "  .globl _Z1bv\n_Z1bv: .long 0\n  .globl _Z1av\n_Z1av: .long 0\n"
                     "  .globl _ZN1z1fEv\n_ZN1z1fEv: .long 0\n  .globl aa\naa: .long 0\n  .globl c\nc: .long 0\n");
  write_file (file ("p.ld"), plain_script);
  const std::string header = "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n";
  auto row = [] (const std::string &name) { return name + std::string (50 - name.size (), ' ') + "cxx.o\n"; };
  run_result r = link ({ "-T", "p.ld", "cxx.o", "--cref", "-e", "0", "-o", "d.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, header + row ("a()") + row ("aa") + row ("b()") + row ("c") + row ("z::f()"));
  r = link ({ "-T", "p.ld", "cxx.o", "--cref", "--no-demangle", "-e", "0", "-o", "d.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, header + row ("_Z1av") + row ("_Z1bv") + row ("_ZN1z1fEv") + row ("aa") + row ("c"));
}

// A shared library that refers to foo: pulled in, it is one of foo's
// files; as-needed and not needed, it leaves no trace in the table. When
// it is needed, the map says for which reference.
TEST_F (Report, AsNeededLibraries)
{
  assemble ("def2.o", "  .abiversion 2\n  .text\n  .globl foo\nfoo: blr\n");
  assemble ("lib.o", "  .abiversion 2\n  .text\n  .globl lib_fn\nlib_fn: bl foo\n  nop\n");
  tool ("ld.lld", { "-shared", "lib.o", "-o", "libx.so" });
  write_file (file ("p.ld"), plain_script);
  const std::string header = "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n";
  run_result r = link ({ "-T", "p.ld", "def2.o", "--as-needed", "libx.so", "--cref", "-e", "0", "-o", "n.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, header + "foo" + std::string (47, ' ') + "def2.o\n");
  r = link ({ "-T", "p.ld", "def2.o", "libx.so", "--cref", "-e", "0", "-o", "n.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("foo" + std::string (47, ' ') + "def2.o\n" + std::string (50, ' ') + "libx.so\n"),
             std::string::npos)
    << r.out;

  assemble ("use.o", "  .abiversion 2\n  .text\n  .globl bar\nbar: bl lib_fn\n  nop\n");
  link ({ "-T", "p.ld", "use.o", "--as-needed", "libx.so", "-Map", "n.map", "-e", "0", "-o", "n2.out" });
  std::string map = read_file (file ("n.map"));
  EXPECT_NE (map.find ("\nAs-needed library included to satisfy reference by file (symbol)\n\n"
                       "libx.so                       use.o (lib_fn)\n"),
             std::string::npos)
    << map;
}

// Symbols whose entries are not plain definitions and references: a
// wrapped name and its real one, symbols with a warning (given before
// and after the symbol's other files), default and
// other versions of a name defined in an object and versioned references
// to a shared library. The table is the same at one thread and at four.
// An as-needed library that is not needed leaves no trace even when it
// comes before every object (its symbols would be the table's first),
// nor when it is the only one with symbols.
TEST_F (Report, CrossReferenceTableOfIndirectWrappedAndVersionedNames)
{
  assemble ("use.o", "  .abiversion 2\n  .text\n  .globl _start\n_start: bl foo\n  nop\n  bl bar\n  nop\n");
  assemble ("wrap.o", "  .abiversion 2\n  .text\n  .globl __wrap_foo\n__wrap_foo: bl __real_foo\n  nop\n");
  assemble ("defw.o", "  .abiversion 2\n  .text\n  .globl foo\nfoo: blr\n  .globl bar\nbar: blr\n"
                      "  .section .gnu.warning.bar,\"\",@progbits\n  .asciz \"bar is old\"\n");
  assemble ("vlib.o", "  .abiversion 2\n  .text\n  .globl vf_1\nvf_1: blr\n  .globl vf_2\nvf_2: blr\n"
                      "  .symver vf_1,vf@V1\n  .symver vf_2,vf@@V2\n");
  write_file (file ("v.map"), "V1 { global: vf; local: *; };\nV2 { global: vf; } V1;\n");
  tool ("ld.lld", { "-shared", "--version-script", "v.map", "vlib.o", "-o", "libv.so" });
  assemble ("usev.o",
            "  .abiversion 2\n  .text\n  .globl g\ng: bl vf\n  nop\n  .symver vf_old,vf@V1\n  bl vf_old\n  nop\n");
  assemble ("defv.o", "  .abiversion 2\n  .text\n  .globl h1\nh1: blr\n  .symver h1,h@@W1\n  .symver h1,h@W0\n");
  assemble ("lib.o", "  .abiversion 2\n  .text\n  .globl lib_fn\nlib_fn: bl foo\n  nop\n");
  tool ("ld.lld", { "-shared", "lib.o", "-o", "libx.so" });
  assemble ("def2.o", "  .abiversion 2\n  .text\n  .globl foo\nfoo: blr\n");
  assemble ("none.o", "  .abiversion 2\n  .text\n  blr\n");
  assemble ("bar.o", "  .abiversion 2\n  .text\n  .globl bar\nbar: blr\n");
  assemble ("warnf.o", "  .abiversion 2\n  .section .gnu.warning.foo,\"\",@progbits\n  .asciz \"foo is old\"\n");
  write_file (file ("p.ld"), plain_script);
  auto row = [] (const std::string &name, const std::string &f) {
    return name + std::string (50 - name.size (), ' ') + f + "\n";
  };
  const std::string pad (50, ' ');
  struct
  {
    std::vector<std::string> inputs;
    std::string table;
  } const cases[] = {
    { { "usev.o", "libv.so", "defv.o", "use.o", "wrap.o", "defw.o", "--wrap=foo" },
      row ("_DYNAMIC", "linker stubs") + row ("__wrap_foo", "wrap.o") + pad + "use.o\n" + row ("_start", "use.o")
        + row ("bar", "defw.o") + pad + "use.o\n" + row ("foo", "defw.o") + pad + "wrap.o\n" + row ("g", "usev.o")
        + row ("h", "defv.o") + row ("h1", "defv.o") + row ("h@@W1", "defv.o") + row ("h@W0", "defv.o")
        + row ("h@W1", "defv.o") },
    // The warning comes after every other notice of foo: it stands in
    // front of foo's entry in the table.
    { { "use.o", "def2.o", "bar.o", "warnf.o" },
      row ("_start", "use.o") + row ("bar", "bar.o") + pad + "use.o\n" + row ("foo", "warnf.o") + pad + "def2.o\n"
        + pad + "use.o\n" },
    { { "--as-needed", "libx.so", "--no-as-needed", "def2.o" }, row ("foo", "def2.o") },
    { { "--as-needed", "libx.so", "--no-as-needed", "none.o" }, "No symbols\n" },
  };
  for (const auto &c : cases)
    for (const char *threads : { "1", "4" })
      {
        std::vector<std::string> args = { "-T", "p.ld" };
        args.insert (args.end (), c.inputs.begin (), c.inputs.end ());
        for (const char *a : { "--cref", "-e", "0", "-o", "w.out" })
          args.push_back (a);
        run_result r = link (args, { { "VELTRA_TEST_THREADS", threads } });
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.out, "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n" + c.table)
          << c.inputs[0] << " at " << threads << " threads";
        EXPECT_EQ (r.err.find ("missing from main hash table"), std::string::npos) << r.err;
      }
}

// Many files with many symbols each, linked with an as-needed library that
// is not needed among them and with two symbols traced: the table holds
// every symbol with its defining file first, then its other files newest
// first, and the traced symbols are reported as they enter.
TEST_F (Report, CrossReferenceTableOfManySymbols)
{
  constexpr int files = 5, symbols = 1500;
  auto name = [] (int f, int i) {
    char text[16];
    snprintf (text, sizeof text, "s%d_%04d", f, i);
    return std::string (text);
  };
  // File F defines its own symbols and refers to those of the two files
  // before it.
  for (int f = 0; f < files; f++)
    {
      std::string source = "  .abiversion 2\n  .data\n";
      for (int i = 0; i < symbols; i++)
        {
          source += "  .globl " + name (f, i) + "\n" + name (f, i) + ":\n";
          for (int back = 1; back <= 2 && f - back >= 0; back++)
            source += "  .quad " + name (f - back, i) + "\n";
          if (f < 2)
            source += "  .quad 0\n";
        }
      assemble ("t" + std::to_string (f) + ".o", source);
    }
  assemble ("lib.o", "  .abiversion 2\n  .data\n  .globl lib_d\nlib_d: .quad s0_0001\n  .quad s4_0002\n");
  tool ("ld.lld", { "-shared", "lib.o", "-o", "liby.so" });
  write_file (file ("p.ld"), plain_script);

  run_result r = link ({ "-T", "p.ld", "t0.o", "t1.o", "--as-needed", "liby.so", "--no-as-needed", "t2.o", "t3.o",
                        "t4.o", "--cref", "-y", "s3_0100", "--trace-symbol=s0_1499", "-e", "0", "-o", "many.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string expected = "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n";
  const std::string pad (50, ' ');
  for (int f = 0; f < files; f++)
    for (int i = 0; i < symbols; i++)
      {
        std::string n = name (f, i);
        expected += n + std::string (50 - n.size (), ' ') + "t" + std::to_string (f) + ".o\n";
        for (int later = std::min (f + 2, files - 1); later > f; later--)
          expected += pad + "t" + std::to_string (later) + ".o\n";
      }
  EXPECT_EQ (r.out, expected);
  for (const char *line : { "t0.o: definition of s0_1499\n", "t1.o: reference to s0_1499\n",
                            "t2.o: reference to s0_1499\n", "t3.o: definition of s3_0100\n",
                            "t4.o: reference to s3_0100\n" })
    EXPECT_NE (r.err.find (line), std::string::npos) << line << r.err;
  EXPECT_EQ (r.err.find ("liby.so"), std::string::npos) << r.err;
}

// A table of more names than one piece of the gathering takes, whose first
// piece has a name that one file both defines (through a default version)
// and refers to: that file is listed once for it, and the names after it,
// in the later pieces, keep their own files.
TEST_F (Report, CrossReferenceTableOfAFileNoticingANameTwice)
{
  constexpr int symbols = 40000;
  auto name = [] (int i) {
    char text[16];
    snprintf (text, sizeof text, "n%05d", i);
    return std::string (text);
  };
  std::string defs = "  .abiversion 2\n  .text\n  .globl a_new\n  .type a_new,@function\na_new:\n  blr\n"
                     "  .symver a_new,a_fun@@V2\n  .data\n  .quad a_fun\n";
  std::string refs = "  .abiversion 2\n  .data\n";
  for (int i = 0; i < symbols; i++)
    {
      defs += "  .globl " + name (i) + "\n" + name (i) + ": .quad 0\n";
      refs += "  .quad " + name (i) + "\n";
    }
  assemble ("twice.o", defs);
  assemble ("others.o", refs);
  write_file (file ("p.ld"), plain_script);
  for (const char *threads : { "1", "4" })
    {
      run_result r = link ({ "-T", "p.ld", "twice.o", "others.o", "--cref", "-e", "0", "-o", "twice.out" },
                           { { "VELTRA_TEST_THREADS", threads } });
      ASSERT_EQ (r.status, 0) << r.err;
      const std::string pad (50, ' ');
      std::string expected = "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n";
      for (std::string n : { "a_fun", "a_fun@@V2", "a_fun@V2", "a_new" })
        expected += n + std::string (50 - n.size (), ' ') + "twice.o\n";
      for (int i = 0; i < symbols; i++)
        expected += name (i) + std::string (44, ' ') + "twice.o\n" + pad + "others.o\n";
      // (Compared by hand: a difference in text this long would take the
      // test's own comparison too long to show.)
      size_t at = std::mismatch (r.out.begin (), r.out.end (), expected.begin (), expected.end ()).first
                  - r.out.begin ();
      EXPECT_TRUE (r.out == expected) << threads << " threads: differs at " << at << ": "
                                      << r.out.substr (at > 100 ? at - 100 : 0, 200) << "\nexpected: "
                                      << expected.substr (at > 100 ? at - 100 : 0, 200);
    }
}

// A name that leaves no room before the file column is followed by one
// space and its first file; the files after it keep the column. Names of
// 48 to 51 characters sit on either side of that edge, and a common symbol
// that a later file defines lists its definition first.
TEST_F (Report, CrossReferenceTableOfNamesAtTheFileColumn)
{
  std::vector<std::string> names;
  for (size_t length : { 1, 48, 49, 50, 51, 90 })
    names.push_back (std::string (length - 1, 'n') + (char) ('a' + names.size ()));
  std::string defs = "  .abiversion 2\n  .data\n", refs = defs;
  for (const std::string &n : names)
    {
      defs += "  .globl " + n + "\n" + n + ": .quad 0\n";
      refs += "  .quad " + n + "\n";
    }
  assemble ("defs.o", defs);
  assemble ("refs.o", refs);
  assemble ("common.o", "  .comm shared_c, 8, 8\n");
  assemble ("cdef.o", "  .data\n  .globl shared_c\nshared_c: .quad 0\n");
  write_file (file ("p.ld"), plain_script);
  run_result r = link ({ "-T", "p.ld", "defs.o", "refs.o", "common.o", "cdef.o", "--cref", "-e", "0", "-o",
                        "col.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  auto first = [] (const std::string &name, const char *file) {
    return name + (name.size () + 1 < 50 ? std::string (50 - name.size (), ' ') : std::string (" ")) + file
           + "\n";
  };
  const std::string pad (50, ' ');
  std::string expected = "\nCross Reference Table\n\nSymbol" + std::string (44, ' ') + "File\n";
  for (const std::string &n : names)
    expected += first (n, "defs.o") + pad + "refs.o\n";
  expected += first ("shared_c", "cdef.o") + pad + "common.o\n";
  EXPECT_EQ (r.out, expected);
}

// Static functions and data of a clang object: --print-map-locals lists
// each under the input section that holds it, at its address in the output;
// without the option the map lists no locals.
const char locals_c[] = R"(static int counter;
static const char greeting[] = "hi";
__attribute__ ((noinline)) static int bump (int x) { counter += x; return counter + greeting[x & 1]; }
int entry (int x) { return bump (x) + bump (x + 1); }
)";

const char locals_script[] = "OUTPUT_ARCH(powerpc:common64)\n"
                             "SECTIONS { . = 0x10000000; .text : { *(.text*) } .rodata : { *(.rodata*) }\n"
                             "  . = 0x10020000; .data : { *(.data*) } .bss : { *(.bss*) } }\n";

TEST_F (Report, MapLocalSymbols)
{
  write_file (file ("locals.c"), locals_c);
  tool ("clang", { "--target=powerpc64-unknown-freebsd14.4", "-O1", "-c", "locals.c", "-o", "locals.o" });
  write_file (file ("l.ld"), locals_script);

  // The output's local symbols with a name, by name.
  std::map<std::string, uint64_t> locals;
  const std::string local_row = R"(^\s+\d+:\s+([0-9a-f]{16})\s+\d+\s+\S+\s+LOCAL\s.*\s(\S+)$)";
  const std::string input_line = R"(^ (?:\S+)?\s+0x([0-9a-f]{16})\s+0x([0-9a-f]+) (\S+)$)";
  const std::string local_line = R"(^ {16}0x([0-9a-f]{16}) {8}\(local\) (\S+)$)";
  for (bool listed : { false, true })
    {
      SCOPED_TRACE (listed ? "--print-map-locals" : "no option");
      std::vector<std::string> args { "-T", "l.ld", "-e", "entry", "locals.o", "-Map", "l.map", "-o", "l.out" };
      if (listed)
        args.push_back ("--print-map-locals");
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string map = read_file (file ("l.map"));
      if (!listed)
        {
          EXPECT_EQ (map.find ("(local)"), std::string::npos) << map;
          continue;
        }
      std::istringstream symtab (tool ("llvm-readelf", { "-s", "-W", "l.out" }));
      regex_found m;
      for (std::string line; std::getline (symtab, line);)
        if (regex_find (line, local_row, &m))
          locals[m[2]] = std::stoull (m[1], nullptr, 16);

      std::set<std::string> shown;
      uint64_t start = 0, end = 0;
      std::string owner;
      std::istringstream in (map);
      for (std::string line; std::getline (in, line);)
        if (regex_whole (line, input_line, &m))
          {
            start = std::stoull (m[1], nullptr, 16);
            end = start + std::stoull (m[2], nullptr, 16);
            owner = m[3];
          }
        else if (regex_whole (line, local_line, &m))
          {
            uint64_t address = std::stoull (m[1], nullptr, 16);
            ASSERT_EQ (locals.count (m[2]), 1u) << line;
            EXPECT_EQ (locals[m[2]], address) << line;
            EXPECT_TRUE (address >= start && address <= end) << line << " after an input section at 0x" << std::hex
                                                             << start;
            if (owner == "locals.o")
              shown.insert (m[2]);
          }
      for (const char *name : { "bump", "counter", "greeting" })
        EXPECT_EQ (shown.count (name), 1u) << name << "\n" << map;
      for (const std::string &name : shown)
        EXPECT_NE (name.rfind (".L", 0), 0u) << name;
    }
}

struct crossref_case
{
  const char *name;
  const char *script;
  std::vector<std::string> inputs;
  std::string err;      // "" when the link succeeds
};

// caller.o calls f, which fdata.o defines in .data; ref1.o refers from
// .data to foo, which def.o defines in .text.
const crossref_case crossref_cases[] = {
  { "text to data", "NOCROSSREFS(.text .data)", { "caller.o", "fdata.o" },
    "%P: caller.o: in function `c':\n(.text+0x0): prohibited cross reference from .text to `f' in .data\n" },
  { "data to text", "NOCROSSREFS(.text .data)", { "def.o", "ref1.o" },
    "%P: ref1.o: in function `r1':\n(.data+0x0): prohibited cross reference from .data to `foo' in .text\n" },
  { "sections not named", "NOCROSSREFS(.rodata .data)", { "def.o", "ref1.o" }, "" },
  { "into the first", "NOCROSSREFS_TO(.data .text)", { "caller.o", "fdata.o" },
    "%P: caller.o: in function `c':\n(.text+0x0): prohibited cross reference from .text to `f' in .data\n" },
  { "out of the first", "NOCROSSREFS_TO(.text .data)", { "caller.o", "fdata.o" }, "" },
};

TEST_F (Report, NoCrossReferences)
{
  inputs ({ "def.o", "ref1.o", "fdata.o", "caller.o" });
  for (const crossref_case &c : crossref_cases)
    {
      SCOPED_TRACE (c.name);
      write_file (file ("x.ld"), std::string (plain_script) + c.script + "\n");
      std::vector<std::string> args { "-T", "x.ld", "-e", "0", "-o", "x.out" };
      args.insert (args.end (), c.inputs.begin (), c.inputs.end ());
      run_result r = link (args);
      std::string err = c.err;
      if (size_t at = err.find ("%P"); at != std::string::npos)
        err.replace (at, 2, zelk);
      EXPECT_EQ (r.err, err);
      EXPECT_EQ (r.status, c.err.empty () ? 0 : 1);
      EXPECT_EQ (r.out, "");
    }
}

// Every prohibited reference is reported, in a fixed order: the symbols
// in the order the link met them, for each the groups (the last one the
// script gave first), the referring files newest first, then their
// sections and relocations in order; then the local and section symbols
// of each file. a.o refers twice to gd and twice to its own .data through
// the section symbol; d.o refers from .data to fa and to ro.
TEST_F (Report, NoCrossReferencesEveryOneInOrder)
{
  assemble ("xa.o", "  .text\n  .globl fa\nfa: bl gd\n  nop\n  bl gd\n  nop\n  .quad local_a\n  .quad .Lsec\n"
                    "  .data\nlocal_a: .quad 0\n.Lsec: .quad 0\n");
  assemble ("xb.o", "  .text\n  .globl fb\nfb: bl gd\n  nop\n");
  assemble ("xd.o", "  .data\n  .globl gd\ngd: .quad fa\n  .quad ro\n"
                    "  .section .rodata,\"a\",@progbits\n  .globl ro\nro: .quad gd\n");
  write_file (file ("o.ld"), "OUTPUT_ARCH(powerpc:common64)\n"
                             "SECTIONS { . = 0x10000000; .text : { *(.text) } .rodata : { *(.rodata) }\n"
                             "  . = 0x10020000; .data : { *(.data) } }\n"
                             "NOCROSSREFS(.text .data)\nNOCROSSREFS_TO(.rodata .data)\n");
  run_result r = link ({ "-T", "o.ld", "-e", "0", "-o", "o.out", "xa.o", "xb.o", "xd.o" });
  const std::string p = zelk + ": ";
  EXPECT_EQ (r.err, p + "xd.o: in function `gd':\n(.data+0x0): prohibited cross reference from .data to `fa' in .text\n"
                      + p + "xb.o: in function `fb':\n(.text+0x0): prohibited cross reference from .text to `gd' in .data\n"
                      + p + "xa.o: in function `fa':\n(.text+0x0): prohibited cross reference from .text to `gd' in .data\n"
                      + p + "(.text+0x8): prohibited cross reference from .text to `gd' in .data\n"
                      + p + "xd.o: in function `gd':\n(.data+0x8): prohibited cross reference from .data to `ro' in .rodata\n"
                      + p + "xa.o: in function `fa':\n(.text+0x10): prohibited cross reference from .text to `.data' in .data\n"
                      + p + "(.text+0x18): prohibited cross reference from .text to `.data' in .data\n");
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");
}

TEST_F (Report, MriScripts)
{
  assemble ("td.o", "  .text\n  .globl _start\n_start: blr\n  .data\n  .quad 1\n");
  write_file (file ("s.mri"), "SECT .text 0x1000\nORDER .data .text\nLOAD td.o\n");
  run_result r = link ({ "-c", "s.mri", "-o", "mri.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  auto sections = listed_sections (tool ("llvm-readelf", { "-S", "-W", "mri.out" }));
  ASSERT_EQ (sections.count (".text"), 1u);
  ASSERT_EQ (sections.count (".data"), 1u);
  EXPECT_EQ (sections[".text"].first, 0x1000u);
  EXPECT_LT (sections[".data"].first, sections[".text"].first);

  const struct
  {
    const char *script;
    const char *message;
  } errors[] = {
    { "FORMAT X\n", "unknown format type X\n" },
    { "FOO\n", "unrecognised keyword in MRI style script 'FOO'\n" },
  };
  for (const auto &e : errors)
    {
      write_file (file ("bad.mri"), e.script);
      run_result b = link ({ "-c", "bad.mri", "td.o", "-o", "bad.out" });
      EXPECT_EQ (b.err, zelk + ": " + e.message);
      EXPECT_EQ (b.status, 1);
    }
}
}

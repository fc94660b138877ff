// What the final link writes, through the linker program: the order and
// values of .symtab beside ld.lld's output of the same clang objects, the
// relocations of -r and --emit-relocs, the names of local, versioned and
// stripped symbols (and a global without a name), merged strings and
// constants, and the messages of the links the final link refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run.h"
#include "zelk-suite.h"
#include "text-words.h"

namespace
{
const std::string zelk = program_path ("zelk");
const char triple64[] = "powerpc64-unknown-freebsd14.4";
const char triple32[] = "powerpc-unknown-freebsd14.4";

uint64_t
hex (const std::string &text)
{
  return std::stoull (text, nullptr, 16);
}

// One row of llvm-readelf -s.
struct symbol_row
{
  uint64_t value = 0;
  std::string size, type, bind, vis, ndx, name;
};

// One row of llvm-readelf -S.
struct section_row
{
  int index = 0;
  std::string name, type;
  uint64_t address = 0;
  std::string size;
  int info = 0;
};

// One row of llvm-readelf -r, with the name of the section it patches.
struct reloc_row
{
  std::string section;
  uint64_t offset = 0;
  std::string type, symbol, addend;
};

class FinalLink : public ::testing::Test
{
protected:
  scratch_dir dir;

  // What llvm-readelf -h -S -r -s shows of each file read so far; a tool
  // or a link that may write a file forgets them.
  std::map<std::string, std::string> listings;

  std::string tool (const std::string &name, const std::vector<std::string> &args)
  {
    if (name != "llvm-readelf")
      listings.clear ();
    return zelk_test_tool (name, args, dir.path ());
  }

  void assemble (const std::string &name, const std::string &source, const char *triple = triple64)
  {
    write_file (dir.file (name + ".s"), source);
    tool ("llvm-mc", { std::string ("--triple=") + triple, "-filetype=obj", name + ".s", "-o", name });
  }

  // Compiles STEM.c into STEM.o.
  void compile (const std::string &stem, const std::string &source)
  {
    write_file (dir.file (stem + ".c"), source);
    tool ("clang", { std::string ("--target=") + triple64, "-O1", "-c", stem + ".c", "-o", stem + ".o" });
  }

  run_result link (const std::vector<std::string> &args)
  {
    listings.clear ();
    return run_program (zelk, args, { "", {}, dir.path () });
  }

  // One llvm-readelf run serves the header, section, relocation and symbol
  // rows of a file.
  const std::string &listing (const std::string &file)
  {
    auto [at, made] = listings.try_emplace (file);
    if (made)
      at->second = tool ("llvm-readelf", { "-h", "-S", "-r", "-s", "-W", file });
    return at->second;
  }

  // The rows of symbol table TABLE (".symtab" or ".dynsym") of FILE.
  std::vector<symbol_row> symbols (const std::string &file, const std::string &table = ".symtab")
  {
    std::vector<symbol_row> rows;
    bool in_table = false;
    for (const std::string &line : lines_of (listing (file)))
      {
        if (line.rfind ("Symbol table '", 0) == 0)
          in_table = line.rfind ("Symbol table '" + table + "'", 0) == 0;
        std::vector<std::string> w = words (line);
        if (!in_table || w.size () < 7 || w[0].back () != ':' || w[0] == "Num:")
          continue;
        symbol_row s;
        s.value = hex (w[1]);
        s.size = w[2];
        s.type = w[3];
        s.bind = w[4];
        s.vis = w[5];
        size_t at = 6;
        // "[<other: 0x60>]": the local entry point of an ELFv2 function.
        if (w[at].rfind ("[<other:", 0) == 0)
          {
            while (at < w.size () && w[at].back () != ']')
              at++;
            s.vis += " other";
            at++;
          }
        s.ndx = at < w.size () ? w[at] : "";
        s.name = at + 1 < w.size () ? w[at + 1] : "";
        rows.push_back (s);
      }
    return rows;
  }

  std::vector<section_row> sections (const std::string &file)
  {
    std::vector<section_row> rows;
    for (const std::string &line : lines_of (listing (file)))
      {
        size_t open = line.find ('['), close = line.find ("] ");
        if (line.rfind ("  [", 0) != 0 || close == std::string::npos)
          continue;
        std::vector<std::string> w = words (line.substr (close + 2));
        if (w.size () < 9 || w[0] == "Name")
          continue;
        section_row s;
        s.index = std::stoi (line.substr (open + 1, close - open - 1));
        s.name = w[0];
        s.type = w[1];
        s.address = hex (w[2]);
        s.size = w[4];
        s.info = std::stoi (w[w.size () - 2]);
        rows.push_back (s);
      }
    return rows;
  }

  std::vector<reloc_row> relocs (const std::string &file)
  {
    std::vector<reloc_row> rows;
    std::string section;
    for (const std::string &line : lines_of (listing (file)))
      {
        std::vector<std::string> w = words (line);
        if (line.rfind ("Relocation section '", 0) == 0)
          {
            section = line.substr (20, line.find ('\'', 20) - 20);
            section = section.substr (section.find ('.', 1));
            continue;
          }
        if (w.size () < 3 || w[2].rfind ("R_PPC", 0) != 0)
          continue;
        reloc_row r { section, hex (w[0]), w[2], "", "" };
        // Offset Info Type [Value] Name + Addend, or Type then a bare addend.
        if (w.size () >= 7)
          {
            r.symbol = w[4];
            r.addend = w[6];
          }
        else
          r.addend = w.back ();
        rows.push_back (r);
      }
    return rows;
  }

  // The address of output section NAME of FILE.
  uint64_t address_of (const std::string &file, const std::string &name)
  {
    for (const section_row &s : sections (file))
      if (s.name == name)
        return s.address;
    ADD_FAILURE () << name << " not in " << file;
    return 0;
  }

  // Every relocation of FILE with its offset taken from the start of the
  // section it patches.
  std::vector<reloc_row> relative_relocs (const std::string &file)
  {
    std::vector<reloc_row> rows = relocs (file);
    std::map<std::string, uint64_t> start;
    for (const section_row &s : sections (file))
      start[s.name] = s.address;
    for (reloc_row &r : rows)
      r.offset -= start[r.section];
    return rows;
  }
};

const char a_c[] = R"(static int counter;
static int bump (int x) { return counter += x; }
int shared_val = 3;
extern int other (int);
int start_helper (void) { return bump (other (shared_val)); }
void _start (void) { start_helper (); for (;;); }
)";

const char b_c[] = R"(static int seed = 7;
int other (int v) { return v + seed++; }
const char *msg (void) { return "hello"; }
)";

// Locals and no .file: the linker names a file symbol after it.
const char nofile_s[] = R"(  .abiversion 2
  .text
  .globl nf
nf: blr
loc1: blr
  .data
loc2: .long 1
)";

// A static link of clang objects: the null symbol, one section symbol per
// output section, each input's file symbol and locals, then the globals,
// which ld.lld's output of the same objects also holds: same type, binding,
// visibility, size, section and place in it.
TEST_F (FinalLink, StaticSymbolTableLikeLld)
{
  compile ("a", a_c);
  compile ("b", b_c);
  mkdir (dir.file ("sub").c_str (), 0755);
  assemble ("sub/nofile.o", nofile_s);
  const std::vector<std::string> inputs = { "a.o", "b.o", "sub/nofile.o" };
  std::vector<std::string> ours = inputs, theirs = inputs;
  ours.insert (ours.end (), { "-o", "z.out" });
  theirs.insert (theirs.end (), { "-o", "l.out" });
  run_result r = link (ours);
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", theirs);

  std::string header = listing ("z.out");
  for (const char *field : { "ELF64", "big endian", "UNIX - FreeBSD", "EXEC (Executable file)", "PowerPC64" })
    EXPECT_NE (header.find (field), std::string::npos) << field << "\n" << header;

  std::vector<section_row> secs = sections ("z.out");
  std::vector<symbol_row> syms = symbols ("z.out");
  ASSERT_GT (syms.size (), 1u);
  EXPECT_EQ (syms[0].value, 0u);
  EXPECT_EQ (syms[0].type + " " + syms[0].bind + " " + syms[0].ndx + " " + syms[0].name, "NOTYPE LOCAL UND ");

  // Section symbols: every section but the symbol and string tables, in
  // header order, at the section's address.
  size_t at = 1;
  for (const section_row &s : secs)
    {
      if (s.index == 0 || s.type == "SYMTAB" || s.type == "STRTAB")
        continue;
      ASSERT_LT (at, syms.size ());
      EXPECT_EQ (syms[at].type + " " + syms[at].bind + " " + syms[at].ndx, "SECTION LOCAL " + std::to_string (s.index))
        << s.name;
      EXPECT_EQ (syms[at].value, s.address) << s.name;
      at++;
    }

  // Then each input's locals behind its file symbol, the made-up one
  // named after the base name.
  std::vector<std::string> locals;
  for (; at < syms.size () && syms[at].bind == "LOCAL"; at++)
    locals.push_back (syms[at].type + " " + syms[at].name);
  const std::vector<std::string> expected_locals
    = { "FILE a.c", "OBJECT counter", "FILE b.c", "OBJECT seed", "FILE nofile.o", "NOTYPE loc1", "NOTYPE loc2" };
  ASSERT_GE (locals.size (), expected_locals.size ());
  EXPECT_EQ (std::vector<std::string> (locals.begin (), locals.begin () + expected_locals.size ()), expected_locals);

  // sh_info is the first global, and no local follows it.
  const section_row *symtab = nullptr;
  for (const section_row &s : secs)
    if (s.type == "SYMTAB")
      symtab = &s;
  ASSERT_NE (symtab, nullptr);
  EXPECT_EQ (symtab->info, (int) at);
  for (; at < syms.size (); at++)
    EXPECT_NE (syms[at].bind, "LOCAL") << syms[at].name;

  // ld.lld's globals, each with the same description and place.
  auto described = [] (const std::vector<section_row> &in_sections, const std::vector<symbol_row> &in_symbols) {
    std::map<int, section_row> by_index;
    for (const section_row &s : in_sections)
      by_index[s.index] = s;
    std::map<std::string, std::string> r;
    for (const symbol_row &s : in_symbols)
      if (s.bind != "LOCAL")
        {
          const section_row &in = by_index[std::stoi (s.ndx)];
          std::ostringstream d;
          d << s.type << " " << s.bind << " " << s.vis << " " << s.size << " " << in.name << "+" << std::hex
            << s.value - in.address;
          r[s.name] = d.str ();
        }
    return r;
  };
  std::map<std::string, std::string> z = described (secs, syms), l = described (sections ("l.out"), symbols ("l.out"));
  for (const auto &[name, description] : l)
    EXPECT_EQ (z[name], description) << name;
  // The built-in script defines the end symbols ld.lld makes only when used.
  for (const auto &[name, description] : z)
    EXPECT_TRUE (l.count (name) != 0 || name == "__bss_start" || name == "_edata" || name == "_end") << name;
}

// Inputs with relocations out of order and two relocations at one offset.
const char ra_s[] = R"(  .abiversion 2
  .text
  .globl f1
f1:
  addis 3, 2, tv@got@tlsgd@ha
  addi 3, 3, tv@got@tlsgd@l
  bl __tls_get_addr(tv@tlsgd)
  nop
  blr
  .data
  .globl g1
  .reloc 16, R_PPC64_ADDR64, g1
  .reloc 8, R_PPC64_ADDR64, g2+8
  .quad g1+1
  .quad 0
  .quad 0
g1: .quad 0
  .section .tbss,"awT",@nobits
  .globl tv
tv: .zero 8
)";

const char rb_s[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl f1
  nop
  blr
  .globl __tls_get_addr
__tls_get_addr: blr
  .data
  .globl g2
  .reloc 8, R_PPC64_ADDR64, g1
g2: .quad g2
  .quad 0
  .quad local
local: .quad 0
)";

// -r of two objects: each output relocation section holds the relocations
// of its inputs, sorted by offset with ties kept in input order, and ld.lld
// links the result to the bytes it makes of the objects themselves.
TEST_F (FinalLink, RelocatableOutputSortsAndLinks)
{
  assemble ("ra.o", ra_s);
  assemble ("rb.o", rb_s);
  run_result r = link ({ "-r", "ra.o", "rb.o", "-o", "r.o" });
  ASSERT_EQ (r.status, 0) << r.err;

  std::map<std::string, size_t> inputs, outputs;
  for (const char *f : { "ra.o", "rb.o" })
    for (const reloc_row &row : relocs (f))
      inputs[row.section]++;
  std::vector<reloc_row> out = relocs ("r.o");
  for (const reloc_row &row : out)
    outputs[row.section]++;
  EXPECT_EQ (outputs, inputs);

  std::map<std::string, uint64_t> last;
  std::vector<std::string> at_eight;
  for (const reloc_row &row : out)
    {
      EXPECT_GE (row.offset, last[row.section]) << row.section;
      last[row.section] = row.offset;
      if (row.section == ".text" && row.offset == 8)
        at_eight.push_back (row.type);
    }
  EXPECT_EQ (at_eight, (std::vector<std::string>{ "R_PPC64_TLSGD", "R_PPC64_REL24" }));

  tool ("ld.lld", { "r.o", "-o", "from-r.out" });
  tool ("ld.lld", { "ra.o", "rb.o", "-o", "direct.out" });
  EXPECT_EQ (tool ("llvm-readelf", { "-x", ".text", "-x", ".data", "from-r.out" }),
             tool ("llvm-readelf", { "-x", ".text", "-x", ".data", "direct.out" }));
}

// --emit-relocs keeps every input relocation at its output address, with
// ld.lld's type, symbol and addend. Two differences are by design: outside
// position-independent output the back end turns the global-entry TOC
// set-up into an absolute lis/addi pair, and its relocations say so; and
// .eh_frame is rewritten (its records lose their padding), so its relocations
// move with the records they patch.
TEST_F (FinalLink, EmittedRelocationsLikeLld)
{
  compile ("a", a_c);
  compile ("b", b_c);
  run_result r = link ({ "--emit-relocs", "a.o", "b.o", "-o", "z.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", { "--emit-relocs", "a.o", "b.o", "-o", "l.out" });
  std::vector<reloc_row> z = relative_relocs ("z.out"), l = relative_relocs ("l.out");
  ASSERT_EQ (z.size (), l.size ());
  int rewritten = 0;
  for (size_t i = 0; i < z.size (); i++)
    {
      SCOPED_TRACE (l[i].section + "+" + std::to_string (l[i].offset) + " " + l[i].type);
      if (l[i].section == ".eh_frame")
        EXPECT_EQ (z[i].section, l[i].section);
      else
        EXPECT_EQ (z[i].section + " " + std::to_string (z[i].offset), l[i].section + " " + std::to_string (l[i].offset));
      if (l[i].symbol == ".TOC." && (l[i].type == "R_PPC64_REL16_HA" || l[i].type == "R_PPC64_REL16_LO"))
        {
          EXPECT_EQ (z[i].type, l[i].type == "R_PPC64_REL16_HA" ? "R_PPC64_ADDR16_HA" : "R_PPC64_ADDR16_LO");
          EXPECT_EQ (z[i].symbol + " " + z[i].addend, ".TOC. 0");
          rewritten++;
          continue;
        }
      EXPECT_EQ (z[i].type + " " + z[i].symbol + " " + z[i].addend, l[i].type + " " + l[i].symbol + " " + l[i].addend);
    }
  EXPECT_EQ (rewritten, 8);  // four functions with a global entry
}

// Names .symtab gives: -z unique-symbol numbers locals of one name, and a
// symbol a shared library defines as foo@@V1 is written as foo@V1, and
// zelk's own link of that library exports foo@@V1; -s leaves .symtab out
// but keeps .dynsym.
TEST_F (FinalLink, SymbolNamesAndStripping)
{
  const char tmp_s[] = "  .data\ntmp: .quad tmp\n";
  for (const char *n : { "t1.o", "t2.o", "t3.o" })
    assemble (n, tmp_s);
  run_result r = link ({ "-z", "unique-symbol", "t1.o", "t2.o", "t3.o", "-o", "u.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const symbol_row &s : symbols ("u.out"))
    if (s.name.rfind ("tmp", 0) == 0)
      names.push_back (s.name);
  EXPECT_EQ (names, (std::vector<std::string>{ "tmp.0", "tmp.1", "tmp.2" }));

  assemble ("lib.o", "  .abiversion 2\n  .text\n  .globl foo_v1\n  .type foo_v1,@function\nfoo_v1: blr\n"
                     "  .symver foo_v1, foo@@V1\n");
  write_file (dir.file ("lib.ver"), "V1 { global: foo; };\n");
  tool ("ld.lld", { "-shared", "--version-script", "lib.ver", "lib.o", "-o", "libv.so" });
  assemble ("main.o", "  .abiversion 2\n  .text\n  .globl _start\n_start:\n  bl foo\n  nop\n  blr\n");
  r = link ({ "main.o", "libv.so", "-o", "v.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  auto named = [&] (const std::string &file, const std::string &table, const std::string &name) {
    std::vector<symbol_row> rows = symbols (file, table);
    return std::count_if (rows.begin (), rows.end (), [&] (const symbol_row &s) { return s.name == name; });
  };
  EXPECT_EQ (named ("v.out", ".symtab", "foo@V1"), 1);
  EXPECT_EQ (named ("v.out", ".symtab", "foo@@V1"), 0);
  // The same library linked here exports the version its script names.
  r = link ({ "-shared", "--version-script", "lib.ver", "lib.o", "-o", "libz.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (named ("libz.so", ".dynsym", "foo@@V1"), 1);

  r = link ({ "-s", "main.o", "libv.so", "-o", "s.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> kept;
  for (const section_row &s : sections ("s.out"))
    kept.push_back (s.name);
  EXPECT_EQ (std::count (kept.begin (), kept.end (), ".symtab"), 0);
  EXPECT_EQ (std::count (kept.begin (), kept.end (), ".strtab"), 0);
  EXPECT_EQ (std::count (kept.begin (), kept.end (), ".dynsym"), 1);
  EXPECT_EQ (named ("s.out", ".dynsym", "foo@V1"), 1);
}

// --gc-sections --emit-relocs with a debugging reference to a global whose
// section was collected. The 64-bit back end clears a relocation against a
// symbol of a dropped section, so for code the reference becomes a null
// relocation; it leaves .eh_frame sections to their own editing, so there
// the output relocation still wants the symbol, and the link fails.
TEST_F (FinalLink, EmittedRelocationAgainstACollectedSymbol)
{
  struct collected
  {
    const char *section;
    int status;
    std::vector<std::string> messages;
  };
  const collected cases[] = {
    { ".text.dead", 0, {} },
    { ".eh_frame.dead", 1,
      { "g.out:.debug_info: error: relocation references symbol dead which was removed by garbage collection\n",
        "g.out:.debug_info: error: try relinking with --gc-keep-exported enabled\n" } },
  };
  for (const collected &c : cases)
    {
      SCOPED_TRACE (c.section);
      assemble ("g.o", std::string ("  .abiversion 2\n  .section .text._start,\"ax\",@progbits\n  .globl _start\n"
                                    "_start: blr\n  .section ")
                         + c.section + ",\"a\",@progbits\n  .globl dead\ndead: .long 0\n"
                         + "  .section .debug_info,\"\",@progbits\n  .quad dead\n");
      run_result r = link ({ "--gc-sections", "--emit-relocs", "g.o", "-o", "g.out" });
      EXPECT_EQ (r.status, c.status) << r.err;
      for (const std::string &m : c.messages)
        EXPECT_NE (r.err.find (": " + m), std::string::npos) << r.err;
      if (c.status != 0)
        continue;
      std::vector<reloc_row> rows = relocs ("g.out");
      ASSERT_EQ (rows.size (), 1u);
      EXPECT_EQ (rows[0].section + " " + std::to_string (rows[0].offset) + " " + rows[0].type + " " + rows[0].symbol,
                 ".debug_info 0 R_PPC64_NONE ");
    }
}

// Merged strings and constants: "bc" is the tail of "abc", the 8-byte
// constant of both objects is kept once, and a last string without its
// NUL gets one.
TEST_F (FinalLink, MergedStringsAndConstants)
{
  assemble ("m1.o", R"(  .section .rodata.str1.1,"aMS",@progbits,1
s1: .asciz "abc"
  .section .rodata.cst8,"aM",@progbits,8
  .p2align 3
c1: .quad 0x1122334455667788
  .data
  .quad s1
  .quad c1
)");
  assemble ("m2.o", R"(  .section .rodata.str1.1,"aMS",@progbits,1
s2: .asciz "bc"
  .ascii "zz"
  .section .rodata.cst8,"aM",@progbits,8
  .p2align 3
c2: .quad 0x1122334455667788
  .data
  .quad s2
  .quad c2
)");
  run_result r = link ({ "m1.o", "m2.o", "-o", "m.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  uint64_t rodata = address_of ("m.out", ".rodata");
  std::string dump = tool ("llvm-readelf", { "-x", ".rodata", "-x", ".data", "m.out" });
  std::vector<std::string> rows;
  for (const std::string &line : lines_of (dump))
    if (line.rfind ("0x", 0) == 0)
      {
        std::vector<std::string> w = words (line);
        rows.push_back (w[1] + w[2] + w[3] + w[4]);
      }
  ASSERT_EQ (rows.size (), 3u) << dump;
  EXPECT_EQ (rows[0], "616263007a7a00001122334455667788");  // abc\0 zz\0, then the constant at 8
  char expected[65];
  snprintf (expected, sizeof expected, "%016llx%016llx%016llx%016llx", (unsigned long long) rodata,
            (unsigned long long) rodata + 8, (unsigned long long) rodata + 1, (unsigned long long) rodata + 8);
  EXPECT_EQ (rows[1] + rows[2], expected);
}

// Which sections merge, by entity size and alignment: two objects with the
// same entity give one copy when their sections merge, two otherwise. Each
// rule's sections go to an output section of their own.
TEST_F (FinalLink, MergingRulesOfEntitySizeAndAlignment)
{
  struct rule
  {
    const char *title;
    const char *flags;
    int entity_size;
    int align_log2;
    const char *entity;
    const char *size;  // of the output section
  };
  const rule rules[] = {
    { "8-byte constants aligned to 4 merge", "aM", 8, 2, ".quad 0x0102030405060708", "000008" },
    { "8-byte constants aligned to 16 do not", "aM", 8, 4, ".quad 0x0102030405060708", "000018" },
    { "strings of 2-byte characters aligned to 4 merge", "aMS", 2, 2, ".short 0x61, 0x62, 0", "000006" },
    { "12-byte constants aligned to 8 do not", "aM", 12, 3, ".quad 1\n  .long 2", "00001c" },
    { "strings of 1-byte characters aligned to 1 merge", "aMS", 1, 0, ".asciz \"ab\"", "000003" },
  };
  std::string source, script = "SECTIONS {\n";
  for (size_t i = 0; i < std::size (rules); i++)
    {
      const rule &c = rules[i];
      std::string n = std::to_string (i);
      source += "  .section .rodata.m" + n + ",\"" + c.flags + "\",@progbits," + std::to_string (c.entity_size)
                + "\n  .p2align " + std::to_string (c.align_log2) + "\n  " + c.entity + "\n";
      script += "  .m" + n + " : { *(.rodata.m" + n + ") }\n";
    }
  assemble ("e1.o", source);
  write_file (dir.file ("e2.o"), read_file (dir.file ("e1.o")));
  write_file (dir.file ("e.ld"), script + "}\n");
  run_result r = link ({ "-T", "e.ld", "e1.o", "e2.o", "-o", "e.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::map<std::string, std::string> sizes;
  for (const section_row &s : sections ("e.out"))
    sizes[s.name] = s.size;
  for (size_t i = 0; i < std::size (rules); i++)
    EXPECT_EQ (sizes[".m" + std::to_string (i)], rules[i].size) << rules[i].title;
}

namespace
{
// Big-endian field of SIZE bytes at AT of BYTES (0 when out of range).
uint64_t
be_field (const std::string &bytes, size_t at, unsigned size)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < size && at + i < bytes.size (); i++)
    v = v << 8 | (unsigned char) bytes[at + i];
  return v;
}

// BYTES, a big-endian ELF64 object, with the name of its symbol NAME
// cleared to the empty string; empty when the symbol is not found.
std::string
without_symbol_name (std::string bytes, const std::string &name)
{
  uint64_t shoff = be_field (bytes, 0x28, 8);
  unsigned shentsize = (unsigned) be_field (bytes, 0x3a, 2), shnum = (unsigned) be_field (bytes, 0x3c, 2);
  for (unsigned i = 0; i < shnum; i++)
    {
      size_t sh = shoff + (size_t) i * shentsize;
      if (be_field (bytes, sh + 4, 4) != 2)     // SHT_SYMTAB
        continue;
      uint64_t offset = be_field (bytes, sh + 0x18, 8), size = be_field (bytes, sh + 0x20, 8);
      uint64_t entsize = be_field (bytes, sh + 0x38, 8);
      size_t strtab = shoff + (size_t) be_field (bytes, sh + 0x28, 4) * shentsize;
      uint64_t strings = be_field (bytes, strtab + 0x18, 8);
      for (uint64_t at = offset; entsize != 0 && at + entsize <= offset + size; at += entsize)
        if (uint64_t from = strings + be_field (bytes, at, 4);
            from < bytes.size () && bytes.compare (from, name.size () + 1, name.c_str (), name.size () + 1) == 0)
          {
            bytes.replace (at, 4, 4, '\0');
            return bytes;
          }
    }
  return "";
}
}

// A global whose input gave it no name is written with none (name offset
// 0, the string table's empty string) in .symtab and .dynsym, and the
// import library, which lists the named globals, leaves it out.
TEST_F (FinalLink, NamelessGlobalIsWrittenWithoutAName)
{
  assemble ("named.o", "  .text\n  .globl _start\n_start: blr\n  .data\n  .globl gx\ngx: .long 1\n"
                       "  .globl gy\ngy: .long 2\n");
  std::string nameless = without_symbol_name (read_file (dir.file ("named.o")), "gx");
  ASSERT_FALSE (nameless.empty ());
  write_file (dir.file ("nameless.o"), nameless);
  auto globals = [&] (const std::string &file, const std::string &table) {
    std::map<std::string, uint64_t> rows;
    for (const symbol_row &s : symbols (file, table))
      if (s.bind == "GLOBAL")
        rows[s.name] = s.value;
    return rows;
  };
  run_result r = link ({ "nameless.o", "--out-implib=nameless.lib", "-o", "nameless.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::map<std::string, uint64_t> rows = globals ("nameless.out", ".symtab");
  ASSERT_EQ (rows.count (""), 1u);
  ASSERT_EQ (rows.count ("gy"), 1u);
  EXPECT_EQ (rows[""] + 4, rows["gy"]);
  EXPECT_EQ (rows.count ("gx"), 0u);
  rows = globals ("nameless.lib", ".symtab");
  EXPECT_EQ (rows.count (""), 0u);
  EXPECT_EQ (rows.count ("gy"), 1u);

  r = link ({ "-shared", "nameless.o", "-o", "nameless.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  rows = globals ("nameless.so", ".dynsym");
  ASSERT_EQ (rows.count (""), 1u);
  EXPECT_EQ (rows[""] + 4, rows["gy"]);
}

// Links the final link refuses, each with its message and exit status 1,
// and no output left behind.
TEST_F (FinalLink, RefusedLinksNameTheirCause)
{
  struct object
  {
    const char *name;
    const char *source;
    const char *triple;
  };
  struct refusal
  {
    const char *title;
    std::vector<object> objects;
    std::vector<std::string> args;
    std::string message;
  };
  // A shared library that calls g, which the executable defines.
  assemble ("uses-g.o", "  .abiversion 2\n  .text\n  .globl usesg\nusesg:\n  bl g\n  nop\n  blr\n");
  tool ("ld.lld", { "-shared", "uses-g.o", "-o", "libg.so" });
  write_file (dir.file ("local-g.ver"), "{ local: g; };\n");
  const char code[] = "  .text\n  .globl _start\n_start: blr\n";
  const refusal refusals[] = {
    { "32-bit input in a 64-bit link",
      { { "a.o", code, triple64 }, { "x.o", "  .data\ntmp: .quad tmp\n", triple32 } },
      { "a.o", "x.o" },
      "x.o: file class ELFCLASS32 incompatible with ELFCLASS64" },
    { "12-byte .ctors placed in .init_array",
      { { "a.o", code, triple64 }, { "x.o", "  .section .ctors,\"aw\",@progbits\n  .long 1, 2, 3\n", triple64 } },
      { "a.o", "x.o" },
      "error: x.o: size of section .ctors is not multiple of address size" },
    { "undefined hidden symbol",
      { { "a.o", "  .text\n  .globl _start\n_start: blr\n  .hidden f\n  .data\n  .quad f\n", triple64 } },
      { "a.o" },
      "a.out: hidden symbol `f' isn't defined" },
    { "version script hides a symbol a library uses",
      { { "a.o", "  .abiversion 2\n  .text\n  .globl _start\n_start: blr\n  .globl g\n  .type g,@function\ng: blr\n",
          triple64 } },
      { "a.o", "libg.so", "--version-script", "local-g.ver" },
      "a.out: local symbol `g' in a.o is referenced by DSO" },
  };
  for (const refusal &c : refusals)
    {
      SCOPED_TRACE (c.title);
      for (const object &o : c.objects)
        assemble (o.name, o.source, o.triple);
      run_result r = link (c.args);
      EXPECT_EQ (r.status, 1);
      EXPECT_NE (r.err.find (c.message + "\n"), std::string::npos) << r.err;
      struct stat st;
      EXPECT_NE (stat (dir.file ("a.out").c_str (), &st), 0);
    }
}
}

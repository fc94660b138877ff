// The 64-bit PowerPC edits zelk runs before sizing, on objects clang and
// llvm-mc made, linked under -T scripts: thread-local accesses of an
// executable relaxed (general dynamic to local exec or initial exec), the
// notes that turn relaxation off, ".toc" editing (unused and dropped slots
// removed, TOC and GOT loads shortened), the TOC base and several TOC
// groups, and ELFv1 ".opd" editing (dead descriptors removed, the last
// 16-byte entry padded, entries widened). Code is read back with
// llvm-objdump -d, next to ld.lld's output where ld.lld links the same
// input.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "ppc64-sources.h"
#include "run.h"
#include "zelk-suite.h"

namespace
{
const char elfv2[] = "powerpc64-unknown-freebsd14.4";
const char elfv1[] = "powerpc64-linux-gnu";

const char script[] = R"(OUTPUT_ARCH(powerpc:common64)
SECTIONS { . = 0x10000000; .text : { *(.text) *(.text.*) } . = ALIGN(0x10000);
  .tdata : { *(.tdata) } .tbss : { *(.tbss) } .opd : { *(.opd) } .data : { *(.data) }
  .got : { *(.got) *(.toc) } .bss : { *(.bss) } }
)";

// Reads tv (first in the TLS block), far_tv (64 KiB further) and ext_tv,
// which a shared library defines.
const char tls_c[] = R"(__thread int tv = 40;
__thread char pad[0x10000] = { 1 };
__thread int far_tv = 2;
extern __thread int ext_tv;
int get (void) { return tv; }
int get_far (void) { return far_tv + pad[0]; }
int get_ext (void) { return ext_tv; }
)";

const char ext_c[] = "__thread int ext_tv = 2;\n";

// A C library would define __tls_get_addr; here the program does.
const char start_s[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl get
  nop
  li 0, 1
  sc
  .globl __tls_get_addr
  .hidden __tls_get_addr
__tls_get_addr:
  blr
)";

class Ppc64Edit : public zelk_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    write_file (file ("s.ld"), script);
  }

  static void
  compile (const std::string &name, const std::string &source, const std::vector<std::string> &flags,
           const char *triple = elfv2, const char *language = "c")
  {
    write_file (file (name + ".src"), source);
    std::vector<std::string> args = { std::string ("--target=") + triple, "-O2", "-fPIC", "-c", "-x", language,
                                      name + ".src", "-o", name };
    args.insert (args.end (), flags.begin (), flags.end ());
    tool ("clang", args);
  }

  static run_result
  link (std::vector<std::string> args)
  {
    args.insert (args.end (), { "-T", "s.ld" });
    return zelk_suite::link (args);
  }

  // The instructions of FUNCTION, "mnemonic operands" a line.
  static std::vector<std::string>
  code_of (const std::string &file, const std::string &function)
  {
    std::istringstream in (tool ("llvm-objdump", { "-d", "--no-show-raw-insn", "--mcpu=pwr10", file }));
    std::vector<std::string> out;
    bool inside = false;
    for (std::string line; std::getline (in, line);)
      {
        if (line.find (" <" + function + ">:") != std::string::npos)
          inside = true;
        else if (inside && line.empty ())
          break;
        else if (inside)
          {
            size_t colon = line.find (':');
            std::string insn = colon == std::string::npos ? line : line.substr (colon + 1);
            size_t start = insn.find_first_not_of (" \t");
            if (start != std::string::npos)
              out.push_back (insn.substr (start));
          }
      }
    return out;
  }

  static bool
  has (const std::vector<std::string> &code, const std::string &prefix)
  {
    for (const std::string &insn : code)
      if (insn.rfind (prefix, 0) == 0)
        return true;
    return false;
  }

  // Field FIELD (1 address, 3 size) of section NAME's header line in
  // FILE, -1 when the section is missing.
  static long
  section_field (const std::string &file, const std::string &name, int field)
  {
    std::istringstream in (tool ("llvm-readelf", { "-S", "-W", file }));
    for (std::string line; std::getline (in, line);)
      {
        size_t close = line.find ("] ");
        if (close == std::string::npos)
          continue;
        std::istringstream w (line.substr (close + 2));
        std::string n, f[4];
        w >> n >> f[0] >> f[1] >> f[2] >> f[3];
        if (n == name)
          return std::stol (f[field], nullptr, 16);
      }
    return -1;
  }

  static long section_size (const std::string &file, const std::string &name) { return section_field (file, name, 3); }
  static unsigned long
  section_address (const std::string &file, const std::string &name)
  {
    return (unsigned long) section_field (file, name, 1);
  }

  // The big-endian doubleword at ADDRESS of section NAME.
  static unsigned long
  word_at (const std::string &file, const std::string &name, unsigned long address)
  {
    std::istringstream in (tool ("llvm-readelf", { "-x", name, file }));
    std::string bytes;
    unsigned long base = 0;
    bool first = true;
    for (std::string line; std::getline (in, line);)
      {
        std::istringstream w (line);
        std::string at;
        w >> at;
        if (at.rfind ("0x", 0) != 0)
          continue;
        if (first)
          base = std::stoul (at, nullptr, 16);
        first = false;
        for (int i = 0; i < 4; i++)
          {
            std::string group;
            if (w >> group && group.size () == 8)
              bytes += group;
          }
      }
    if (address < base || (address - base + 8) * 2 > bytes.size ())
      return 0;
    return std::stoul (bytes.substr ((address - base) * 2, 16), nullptr, 16);
  }

  // The value of the symbol NAME in FILE's .symtab, -1 when it is not
  // there.
  static long
  symbol_value (const std::string &file, const std::string &name)
  {
    std::istringstream in (tool ("llvm-readelf", { "-s", "-W", file }));
    for (std::string line; std::getline (in, line);)
      if (line.size () > name.size () && line.compare (line.size () - name.size () - 1, std::string::npos, " " + name) == 0)
        {
          std::istringstream w (line);
          std::string index, value;
          w >> index >> value;
          return std::stol (value, nullptr, 16);
        }
    return -1;
  }
};

TEST_F (Ppc64Edit, ExecutablesRelaxThreadLocalAccesses)
{
  compile ("tls.o", tls_c, {});
  compile ("ext.o", ext_c, {});
  assemble ("start.o", start_s);
  tool ("ld.lld", { "-shared", "ext.o", "-o", "libext.so" });

  run_result r = link ({ "start.o", "tls.o", "libext.so", "-o", "z.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", { "start.o", "tls.o", "libext.so", "-T", "s.ld", "-o", "l.out" });

  // A symbol defined here: the thread pointer r13 plus an offset, no call.
  // Near the thread pointer the high part goes too.
  for (const char *out : { "z.out", "l.out" })
    {
      SCOPED_TRACE (out);
      std::vector<std::string> far = code_of (out, "get_far");
      EXPECT_FALSE (has (far, "bl "));
      EXPECT_TRUE (has (far, "addis 3, 13, 1"));
      EXPECT_TRUE (has (far, "addi 3, 3, -28668"));
      std::vector<std::string> ext = code_of (out, "get_ext");
      EXPECT_FALSE (has (ext, "bl "));
      EXPECT_TRUE (has (ext, "add 3, 3, 13"));
    }
  std::vector<std::string> near = code_of ("z.out", "get");
  EXPECT_FALSE (has (near, "bl "));
  EXPECT_TRUE (has (near, "addi 3, 13, -28672"));

  // The library's symbol through one GOT word with its TP offset.
  std::string relocs = tool ("llvm-readelf", { "-r", "z.out" });
  EXPECT_NE (relocs.find ("R_PPC64_TPREL64"), std::string::npos) << relocs;
  EXPECT_EQ (relocs.find ("R_PPC64_DTPMOD64"), std::string::npos) << relocs;
  EXPECT_EQ (relocs.find ("R_PPC64_TPREL64"), relocs.rfind ("R_PPC64_TPREL64")) << relocs;

  // Without relaxation, and in a shared library, the calls stay.
  r = link ({ "--no-tls-optimize", "start.o", "tls.o", "libext.so", "-o", "n.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  // The argument stays the GOT address (one addi from r2 once the TOC
  // edit finds the GOT near enough).
  EXPECT_TRUE (has (code_of ("n.out", "get"), "bl "));
  EXPECT_TRUE (has (code_of ("n.out", "get"), "addis 3, 2, ") || has (code_of ("n.out", "get"), "addi 3, 2, "));
  assemble ("tga.o", "  .abiversion 2\n  .text\n" + std::string (start_s).substr (std::string (start_s).find ("  .globl __tls")));
  r = link ({ "-shared", "tga.o", "tls.o", "ext.o", "-o", "z.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  for (const char *f : { "get", "get_ext" })
    {
      std::vector<std::string> code = code_of ("z.so", f);
      EXPECT_TRUE (has (code, "bl ")) << f;
      EXPECT_TRUE (has (code, "addis 3, 2, ") || has (code, "addi 3, 2, ")) << f;
    }
  EXPECT_NE (tool ("llvm-readelf", { "-r", "z.so" }).find ("R_PPC64_DTPMOD64"), std::string::npos);

  // With __tls_get_addr in another library the call goes through a PLT
  // stub and r2 is reloaded after it, as ld.lld links it too.
  assemble ("tgadef.o", "  .abiversion 2\n  .text\n  .globl __tls_get_addr\n__tls_get_addr:\n  blr\n");
  tool ("ld.lld", { "-shared", "tgadef.o", "-o", "libtga.so" });
  r = link ({ "-shared", "tls.o", "ext.o", "libtga.so", "-o", "p.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", { "-shared", "tls.o", "ext.o", "libtga.so", "-T", "s.ld", "-o", "lp.so" });
  for (const char *out : { "p.so", "lp.so" })
    {
      SCOPED_TRACE (out);
      std::vector<std::string> code = code_of (out, "get");
      size_t call = 0;
      while (call < code.size () && code[call].rfind ("bl ", 0) != 0)
        call++;
      ASSERT_LT (call + 1, code.size ());
      EXPECT_NE (code[call].find ("__tls_get_addr"), std::string::npos) << code[call];
      EXPECT_EQ (code[call + 1], "ld 2, 24(1)");
    }
}

// Code the relaxation cannot follow turns it off with a note; the link
// goes on and the code stays as it was written.
TEST_F (Ppc64Edit, SequencesItCannotFollowTurnRelaxationOff)
{
  struct note_case
  {
    const char *name;
    const char *source;
    const char *note;
    const char *kept;                   // an instruction of `get' left alone
  };
  const note_case cases[] = {
    { "call without argument",
      R"(  .text
  .globl get
get:
  addis 3, 2, tv@got@tlsgd@ha
  addi 3, 3, tv@got@tlsgd@l
  bl __tls_get_addr
  nop
  li 3, 0
  bl __tls_get_addr
  nop
  blr
)",
      "(.text+0x14) __tls_get_addr lost arg, TLS optimization disabled\n", "bl " },
    { "argument without call",
      R"(  .text
  .globl get
get:
  addis 3, 2, tv@got@tlsgd@ha
  addi 3, 3, tv@got@tlsgd@l
  addis 4, 2, tv@got@tlsgd@ha
  bl __tls_get_addr
  nop
  blr
)",
      "(.text+0x6) arg lost __tls_get_addr, TLS optimization disabled\n", "addi 3, " },
    { "thread pointer in another register",
      R"(  .text
  .globl get
get:
  addis 9, 12, tv@tprel@ha
  addi 3, 13, tv@tprel@l
  addis 3, 13, tv@tprel@ha
  addi 3, 3, tv@tprel@l
  blr
)",
      "(.text+0x2): warning: R_PPC64_TPREL16_HA unexpected insn 0x3d2c0000.\n", "addis 3, 13, 0" },
  };
  const std::string tdata = "  .section .tdata,\"awT\",@progbits\n  .globl tv\ntv: .long 5\n";
  assemble ("start.o", start_s);
  for (const note_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      assemble ("n.o", std::string ("  .abiversion 2\n") + c.source + tdata);
      run_result r = link ({ "start.o", "n.o", "-o", "n.out" });
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_NE ((r.out + r.err).find (c.note), std::string::npos) << r.out << r.err;
      EXPECT_TRUE (has (code_of ("n.out", "get"), c.kept));
      run_result plain = link ({ "--no-tls-optimize", "start.o", "n.o", "-o", "p.out" });
      ASSERT_EQ (plain.status, 0) << plain.err;
      EXPECT_EQ (plain.out + plain.err, "");
      EXPECT_EQ (section_size ("n.out", ".got"), section_size ("p.out", ".got"));
      EXPECT_EQ (code_of ("n.out", "get"), code_of ("p.out", "get"));
    }
}

// The loads' data lie just below the TOC base, so every high part is zero.
// A slot holding an address becomes an address computation and leaves
// .toc; a kept slot's load loses its high part; a local GOT load becomes an
// addi and its GOT slot goes, also for a pc-relative one, which joins the
// access marked with it. A PIE writes exactly the dynamic relocations its
// .rela.dyn has room for.
TEST_F (Ppc64Edit, TocAndGotLoadsBecomeShorter)
{
  assemble ("loads.o", ppc64_toc_loads_source);
  assemble ("start.o", start_s);
  run_result r = link ({ "start.o", "loads.o", "-o", "z.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out + r.err, "");
  r = link ({ "--no-toc-optimize", "start.o", "loads.o", "-o", "n.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", { "start.o", "loads.o", "-T", "s.ld", "-o", "l.out" });

  struct insn_case
  {
    size_t at;
    const char *zelk;                   // what zelk writes there
    bool as_lld;                        // ld.lld writes the same form
  };
  const insn_case cases[] = {
    { 0, "nop", false },         { 1, "addi 3, 2, ", false }, { 2, "nop", true },
    { 3, "ld 4, ", true },       { 4, "nop", true },          { 5, "addi 5, 2, ", false },
    { 6, "plwz 7, ", true },     { 7, "nop", true },
  };
  std::vector<std::string> code = code_of ("z.out", "get");
  std::vector<std::string> lld = code_of ("l.out", "get");
  ASSERT_EQ (code.size (), 9u);
  ASSERT_EQ (lld.size (), 9u);
  for (const insn_case &c : cases)
    {
      SCOPED_TRACE (c.at);
      EXPECT_EQ (code[c.at].rfind (c.zelk, 0), 0u) << code[c.at];
      if (c.as_lld)
        {
          EXPECT_EQ (lld[c.at].rfind (c.zelk, 0), 0u) << lld[c.at];
        }
    }
  // The kept slot is read from r2 directly.
  EXPECT_NE (code[3].find ("(2)"), std::string::npos) << code[3];
  EXPECT_NE (lld[3].find ("(2)"), std::string::npos) << lld[3];

  // Without the edit: the GOT header, y's and z's GOT slots and both .toc
  // words; with it only the GOT header and the kept word.
  EXPECT_EQ (section_size ("n.out", ".got"), 40);
  EXPECT_EQ (section_size ("z.out", ".got"), 16);
  unsigned long got = section_address ("z.out", ".got");
  EXPECT_EQ (word_at ("z.out", ".got", got + 8), 42ul);

  // The slot of x held a relative relocation's reservation; the PIE's
  // .rela.dyn holds ptr's relocation and nothing unwritten.
  r = link ({ "-pie", "start.o", "loads.o", "-o", "p.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string relocs = tool ("llvm-readelf", { "-r", "p.out" });
  EXPECT_EQ (relocs.find ("R_PPC64_NONE"), std::string::npos) << relocs;
  EXPECT_NE (relocs.find ("R_PPC64_RELATIVE"), std::string::npos) << relocs;
  EXPECT_EQ (section_size ("p.out", ".rela.dyn"), 24);
}

// A COMDAT function f with a .toc slot of its own, and the object whose
// copy of it is kept, with a caller use1.
const std::string toc_comdat_group = R"(  .abiversion 2
  .section .text.f,"axG",@progbits,f,comdat
  .globl f
f:
)";
const std::string toc_comdat_first_object = toc_comdat_group + R"(  ld 3, .LA@toc(2)
  blr
  .text
  .globl use1
use1:
  bl f
  nop
  blr
  .section .toc, "aw"
.LA: .quad 7
)";

// .toc slots that only a discarded COMDAT copy uses go, a local symbol on
// such a slot moves to the next kept one, and an instruction form the
// rewrites do not know is reported and left alone.
TEST_F (Ppc64Edit, TocSlotsOfDroppedCodeGo)
{
  assemble ("cx.o", toc_comdat_first_object);
  assemble ("cy.o", toc_comdat_group + R"(  ld 3, .LB@toc(2)
  ld 4, mark@toc(2)
  blr
  .text
  .globl use2
use2:
  ld 3, keep@toc(2)
  blr
  .section .toc, "aw"
.LB: .quad 8
mark: .quad 9
keep: .quad 11
)");
  run_result r = link ({ "-e", "use1", "cx.o", "cy.o", "-o", "c.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  r = link ({ "-e", "use1", "--no-toc-optimize", "cx.o", "cy.o", "-o", "k.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (section_size ("k.out", ".got"), 32);
  EXPECT_EQ (section_size ("c.out", ".got"), 16);
  unsigned long got = section_address ("c.out", ".got");
  EXPECT_EQ (word_at ("c.out", ".got", got + 8), 11ul);
  EXPECT_EQ (symbol_value ("c.out", "keep"), (long) got + 8);
  EXPECT_EQ (symbol_value ("c.out", "mark"), (long) got + 8);
  // The TOC pointer is .got + 0x8000 here.
  EXPECT_EQ (code_of ("c.out", "use2")[0], "ld 3, -32760(2)");

  assemble ("ldu.o", ppc64_toc_ldu_source);
  r = link ({ "ldu.o", "-o", "u.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find ("(.text+0x4): got/toc optimization is not supported for 0xe8690001 instruction"),
             std::string::npos)
    << r.err;
  EXPECT_EQ (code_of ("u.out", "_start")[0].rfind ("addis 9, 2, ", 0), 0u);
}

// Global symbols on .toc slots move with the slots as local ones do, in
// a whole link: one on a slot that goes is reported and moves to the next
// kept slot, one on a kept slot moves down with it.
TEST_F (Ppc64Edit, GlobalTocSymbolsMoveWithTheirSlots)
{
  assemble ("gx.o", toc_comdat_first_object);
  assemble ("gy.o", toc_comdat_group + R"(  ld 3, .LB@toc(2)
  ld 4, gmark@toc(2)
  blr
  .text
  .globl use2
use2:
  ld 3, gkeep@toc(2)
  blr
  .section .toc, "aw"
  .globl gmark, gkeep
.LB: .quad 8
gmark: .quad 9
gkeep: .quad 11
)");
  run_result r = link ({ "-e", "use1", "gx.o", "gy.o", "-o", "g.out" });
  EXPECT_NE (r.err.find ("gmark defined on removed toc entry"), std::string::npos) << r.err;
  EXPECT_EQ (r.err.find ("gkeep"), std::string::npos) << r.err;
  EXPECT_EQ (section_size ("g.out", ".got"), 16);
  unsigned long got = section_address ("g.out", ".got");
  EXPECT_EQ (word_at ("g.out", ".got", got + 8), 11ul);
  EXPECT_EQ (symbol_value ("g.out", "gkeep"), (long) got + 8);
  EXPECT_EQ (symbol_value ("g.out", "gmark"), (long) got + 8);
  EXPECT_EQ (code_of ("g.out", "use2")[0], "ld 3, -32760(2)");
}

// What the .toc edit changes in relocations that the link does not keep
// in memory (it re-reads them for the later passes and the final link)
// shows exactly as when it keeps everything: the edited loads, the dropped
// slots of discarded code, the GOT loads, a PIE's relative relocations.
TEST_F (Ppc64Edit, TocEditsOutliveRelocationsThatAreNotKept)
{
  assemble ("loads.o", ppc64_toc_loads_source);
  assemble ("start.o", start_s);
  assemble ("dx.o", R"(  .abiversion 2
  .section .text.f,"axG",@progbits,f,comdat
  .globl f
f:
  ld 3, .LA@toc(2)
  blr
  .text
  .globl use1
use1:
  bl f
  nop
  ld 4, .LB@toc(2)
  blr
  .section .toc, "aw"
.LA: .quad 7
.LB: .quad 8
)");
  assemble ("dy.o", R"(  .abiversion 2
  .section .text.f,"axG",@progbits,f,comdat
  .globl f
f:
  ld 3, .LC@toc(2)
  blr
  .section .toc, "aw"
.LC: .quad 9
)");
  struct input_case
  {
    const char *name;
    std::vector<std::string> args;
  };
  const input_case inputs[] = {
    { "static", { "start.o", "loads.o" } },
    { "pie", { "-pie", "start.o", "loads.o" } },
    { "dropped", { "-e", "use1", "dx.o", "dy.o" } },
  };
  for (const input_case &in : inputs)
    {
      SCOPED_TRACE (in.name);
      std::vector<std::string> args = in.args;
      args.insert (args.end (), { "-o", std::string (in.name) + ".kept" });
      run_result kept = link (args);
      ASSERT_EQ (kept.status, 0) << kept.err;
      for (const char *option : { "--no-keep-memory", "--max-cache-size=1" })
        {
          SCOPED_TRACE (option);
          std::vector<std::string> again = in.args;
          again.insert (again.end (), { option, "-o", std::string (in.name) + ".read" });
          run_result read = link (again);
          ASSERT_EQ (read.status, 0) << read.err;
          EXPECT_EQ (read.out + read.err, kept.out + kept.err);
          EXPECT_EQ (read_file (file (std::string (in.name) + ".read")),
                     read_file (file (std::string (in.name) + ".kept")));
        }
    }
  // The edit did its work on these inputs: a slot of dropped code went.
  run_result whole = link ({ "-e", "use1", "--no-toc-optimize", "dx.o", "dy.o", "-o", "dropped.whole" });
  ASSERT_EQ (whole.status, 0) << whole.err;
  EXPECT_LT (section_size ("dropped.kept", ".got"), section_size ("dropped.whole", ".got"));
}

// The TOC base is .got's address rounded down to 256, .TOC. 0x8000 past
// it; an object's own .TOC. fixes it instead.
TEST_F (Ppc64Edit, TheTocBase)
{
  struct base_case
  {
    const char *name;
    const char *source;
  };
  const base_case cases[] = {
    { "chosen by the link", "" },
    { "defined by the object", "  .data\n  .space 0x44\n  .globl .TOC.\n.TOC.:\n  .quad 0\n" },
  };
  for (const base_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      assemble ("base.o", std::string (R"(  .abiversion 2
  .text
  .globl _start
_start:
  ld 3, .LC0@toc(2)
  .section .toc, "aw"
.LC0:
  .quad 42
  .data
  .quad 5
  .globl where
where:
  .quad .TOC.
)") + c.source);
      run_result r = link ({ "base.o", "-o", "b.out" });
      ASSERT_EQ (r.status, 0) << r.err;
      unsigned long where = (unsigned long) symbol_value ("b.out", "where");
      unsigned long toc = word_at ("b.out", ".data", where);
      unsigned long got = section_address ("b.out", ".got");
      if (*c.source == '\0')
        EXPECT_EQ (toc, (got & ~0xfful) + 0x8000);
      else
        EXPECT_EQ (toc, where + 8 + 0x44);
      EXPECT_EQ (code_of ("b.out", "_start")[0], "ld 3, " + std::to_string ((long) got - (long) toc) + "(2)");
    }
}

// Small-model code reaching about 9,000 .toc words: past 64 KiB a second
// TOC group starts, a call into it goes through a stub that switches r2 and
// the caller reloads r2; the program runs. A shared library says that it
// uses several TOCs; a script that places .got and .toc apart is refused.
TEST_F (Ppc64Edit, ManyTocWordsMakeTwoTocGroups)
{
  const int files = 3, words = 3000;
  long sum = 0;
  for (int k = 0; k < files; k++)
    {
      std::string n = std::to_string (k);
      std::string text = "  .abiversion 2\n  .text\n  .globl sum" + n + "\n  .type sum" + n + ",@function\nsum" + n
                         + ":\n  addis 2, 12, .TOC.-sum" + n + "@ha\n  addi 2, 2, .TOC.-sum" + n
                         + "@l\n  .localentry sum" + n + ", .-sum" + n + "\n  ld 5, v" + n + "_0@got(2)\n  lwz 3, 0(5)\n";
      std::string toc = "  .section .toc, \"aw\"\n";
      std::string data = "  .data\n";
      for (int i = 0; i < words; i++)
        {
          std::string v = "v" + n + "_" + std::to_string (i);
          text += "  ld 4, .L" + std::to_string (i) + "@toc(2)\n  lwz 4, 0(4)\n  add 3, 3, 4\n";
          toc += ".L" + std::to_string (i) + ": .quad " + v + "\n";
          int value = (i * 7 + k) % 13;
          data += "  .globl " + v + "\n  .hidden " + v + "\n" + v + ": .long " + std::to_string (value) + "\n";
          sum += value + (i == 0 ? value : 0);
        }
      assemble ("g" + n + ".o", text + "  blr\n" + toc + data);
    }
  assemble ("main.o", R"(  .abiversion 2
  .text
  .globl _start
_start:
  stdu 1, -64(1)
  lis 2, .TOC.@ha
  addi 2, 2, .TOC.@l
  bl sum0
  nop
  mr 31, 3
  bl sum1
  nop
  add 31, 31, 3
  bl sum2
  nop
  add 3, 31, 3
  li 0, 1
  sc
)");
  // The built-in script.
  run_result r = zelk_suite::link ({ "main.o", "g0.o", "g1.o", "g2.o", "-o", "m.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> start = code_of ("m.out", "_start");
  ASSERT_EQ (start.size (), 14u);
  EXPECT_EQ (start[4], "nop");                  // sum0 shares the caller's TOC
  EXPECT_EQ (start[9].rfind ("bl ", 0), 0u);
  EXPECT_NE (start[9].find ("long_branch"), std::string::npos) << start[9];
  EXPECT_EQ (start[10], "ld 2, 24(1)");
  std::string stub = start[9].substr (start[9].find ('<') + 1);
  stub.pop_back ();
  std::vector<std::string> switching = code_of ("m.out", stub);
  ASSERT_GE (switching.size (), 4u);
  EXPECT_EQ (switching[0], "std 2, 24(1)");
  EXPECT_TRUE (has (switching, "addis 2, 2, ") || has (switching, "addi 2, 2, "));
  // .TOC. is a multiple of 256 past 0x8000.
  EXPECT_EQ (start[1].rfind ("lis 2, ", 0), 0u);
  long toc = std::stol (start[1].substr (7)) * 0x10000 + std::stol (start[2].substr (11));
  EXPECT_EQ (toc % 256, 0);
  EXPECT_EQ (run_program ("/usr/bin/qemu-ppc64", { "./m.out" }, { "", {}, dir_->path () }).status, sum % 256);

  r = zelk_suite::link ({ "-shared", "g0.o", "g1.o", "g2.o", "-o", "m.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::istringstream dynamic (tool ("llvm-readelf", { "-d", "m.so" }));
  long opt = -1;
  for (std::string line; std::getline (dynamic, line);)
    if (line.find ("0x0000000070000003") != std::string::npos || line.find ("PPC64_OPT") != std::string::npos)
      opt = std::stol (line.substr (line.rfind (' ') + 1), nullptr, 16);
  EXPECT_EQ (opt & 2, 2);

  write_file (dir_->file ("apart.ld"), "ENTRY(_start) SECTIONS { . = 0x10000000; .text : { *(.text) } . = "
                                       "ALIGN(0x10000); .data : { *(.data) } .got : { *(.got) *(.toc) } }\n");
  r = zelk_suite::link ({ "-T", "apart.ld", "main.o", "g0.o", "g1.o", "g2.o", "-o", "a.out" });
  EXPECT_NE (r.status, 0);
  EXPECT_NE (r.err.find ("zelk: linker script separates .got and .toc\n"), std::string::npos) << r.err.substr (0, 400);
}

// ELFv1 descriptors: an inline function both objects define keeps one
// descriptor; the rest move up with their symbols. A removed descriptor's
// name with nowhere left to stand is not written.
TEST_F (Ppc64Edit, DeadDescriptorsLeaveOpd)
{
  const std::string f = "inline int f (int a) { return a + 1; }\n";
  compile ("x.o", f + "int use1 (int x) { return f (x); }\n", { "-O0" }, elfv1, "c++");
  compile ("y.o", f + "int use2 (int x) { return f (x) * 2; }\n", { "-O0" }, elfv1, "c++");
  run_result r = link ({ "x.o", "y.o", "-o", "o.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  r = link ({ "--no-opd-optimize", "x.o", "y.o", "-o", "k.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (section_size ("k.out", ".opd"), 4 * 24);
  EXPECT_EQ (section_size ("o.out", ".opd"), 3 * 24);

  // use2's descriptor follows use1's and f's, and holds use2's code
  // address.
  unsigned long use1 = (unsigned long) symbol_value ("o.out", "_Z4use1i");
  unsigned long use2 = (unsigned long) symbol_value ("o.out", "_Z4use2i");
  ASSERT_NE (use1, 0ul);
  ASSERT_NE (use1, (unsigned long) -1);
  EXPECT_EQ (use2, use1 + 48);
  // y.o's code follows x.o's .text.
  unsigned long text = section_address ("o.out", ".text");
  EXPECT_EQ (word_at ("o.out", ".opd", use2), text + (unsigned long) section_size ("x.o", ".text"));
  EXPECT_EQ (word_at ("o.out", ".opd", use1), text);

  // A weak function another object overrides, in a file with no discarded
  // section: its descriptor goes, and so does a second name on it.
  assemble ("weak.o", R"(  .text
  .weak .f
.f: blr
  .section .opd,"aw",@progbits
  .p2align 3
  .weak f
  .globl alias
f:
alias:
  .quad .f, .TOC.@tocbase, 0
)",
            elfv1);
  assemble ("strong.o", R"(  .text
  .globl .f
.f: li 3, 1
  blr
  .section .opd,"aw",@progbits
  .p2align 3
  .globl f
f: .quad .f, .TOC.@tocbase, 0
)",
            elfv1);
  r = link ({ "-e", "f", "weak.o", "strong.o", "-o", "w.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (section_size ("w.out", ".opd"), 24);
  EXPECT_EQ (symbol_value ("w.out", "alias"), -1);
  EXPECT_EQ (symbol_value ("w.out", "f"), (long) section_address ("w.out", ".opd"));
  r = link ({ "-e", "f", "--no-opd-optimize", "weak.o", "strong.o", "-o", "wk.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (section_size ("wk.out", ".opd"), 48);
  EXPECT_EQ (symbol_value ("wk.out", "alias"), (long) section_address ("wk.out", ".opd"));
}

// A call to a file's own static function names the function's descriptor
// by the .opd section and an offset; when a descriptor before it went (the
// file's copy of an inline function that an earlier file also has), the
// call still reaches that function's code, not whatever the old offset
// holds after the edit.
TEST_F (Ppc64Edit, CallsThroughMovedDescriptorsReachTheirCode)
{
  const std::string twice = "inline __attribute__ ((noinline)) long twice (long x) { return 2 * x; }\n";
  compile ("first.o", twice + "long a_entry (long x) { return twice (x) + 1; }\n", {}, elfv1, "c++");
  // clang orders b.o's descriptors b_entry, add_two, twice, add_one: add_one's
  // moves to where twice's was.
  compile ("second.o",
           twice
               + "static __attribute__ ((noinline)) long add_one (long x) { return x + 1; }\n"
                 "static __attribute__ ((noinline)) long add_two (long x) { return add_one (x) + 1; }\n"
                 "long b_entry (long x) { return add_two (twice (x)); }\n",
           {}, elfv1, "c++");
  for (bool edited : { true, false })
    {
      SCOPED_TRACE (edited ? ".opd edited" : "--no-opd-optimize");
      std::vector<std::string> args = { "-e", "_Z7b_entryl", "first.o", "second.o", "-o", "calls.out" };
      if (!edited)
        args.push_back ("--no-opd-optimize");
      run_result r = link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      long add_one = symbol_value ("calls.out", "_ZL7add_onel");
      long add_two = symbol_value ("calls.out", "_ZL7add_twol");
      ASSERT_GT (add_one, 0);
      ASSERT_GT (add_two, 0);
      unsigned long add_one_code = word_at ("calls.out", ".opd", (unsigned long) add_one);
      unsigned long add_two_code = word_at ("calls.out", ".opd", (unsigned long) add_two);
      // add_two's first branch is its call of add_one.
      std::istringstream in (tool ("llvm-objdump", { "-d", "--no-show-raw-insn",
                                                     "--start-address=" + std::to_string (add_two_code),
                                                     "--stop-address=" + std::to_string (add_two_code + 64),
                                                     "calls.out" }));
      std::string call;
      for (std::string line; std::getline (in, line) && call.empty ();)
        if (size_t at = line.find ("\tbl "); at != std::string::npos)
          call = line.substr (at + 4, line.find (' ', at + 4) - at - 4);
      std::ostringstream want;
      want << "0x" << std::hex << add_one_code;
      EXPECT_EQ (call, want.str ());
    }
}

// The shape of .opd: a last 16-byte entry grows by 8 bytes in a final link
// (not with -r), --non-overlapping-opd makes every entry 24 bytes, and an
// .opd that is no regular array is reported and left as it is.
TEST_F (Ppc64Edit, OpdEntriesKeepTheirShape)
{
  const std::string two = R"(  .text
.Lf: blr
.Lg: blr
  .section .opd,"aw",@progbits
  .p2align 3
  .globl f
f: .quad .Lf, .TOC.@tocbase
  .globl g
g: .quad .Lg, .TOC.@tocbase
)";
  assemble ("two.o", two, elfv1);
  struct shape_case
  {
    std::vector<std::string> args;
    long size;
  };
  const shape_case cases[] = {
    { { "two.o", "-o", "t.out" }, 40 },
    { { "-r", "two.o", "-o", "t.out" }, 32 },
    { { "--non-overlapping-opd", "two.o", "-o", "t.out" }, 48 },
  };
  for (const shape_case &c : cases)
    {
      SCOPED_TRACE (c.args[0]);
      run_result r = link (c.args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (section_size ("t.out", ".opd"), c.size);
    }

  // A gap between two descriptors.
  assemble ("bad.o", R"(  .text
.Lf: blr
.Lg: blr
  .section .opd,"aw",@progbits
  .p2align 3
  .globl f
f: .quad .Lf, .TOC.@tocbase, 0
  .quad 0
  .globl g
g: .quad .Lg, .TOC.@tocbase, 0
)",
            elfv1);
  run_result r = link ({ "--non-overlapping-opd", "bad.o", "-o", "b.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find ("bad.o: .opd is not a regular array of opd entries"), std::string::npos) << r.err;
  EXPECT_EQ (section_size ("b.out", ".opd"), 56);
}
}

// What 32-bit PowerPC links by zelk change in code: thread-local storage
// (the relaxed access sequences of executables next to ld.lld's, programs
// with GD, LD and IE accesses that run under qemu-ppc against the Debian
// cross C library, with and without --no-tls-optimize and statically, the
// optimised __tls_get_addr stub of a secure-PLT library, the messages of
// sequences the optimisation cannot follow), inline PLT calls, branch
// hints, PLT16_HA forms, protected data of libraries, small-data base
// registers and VLE split fields. Sources are compiled by clang
// --target=powerpc-linux-gnu or assembled by llvm-mc and tessa.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
const char triple[] = "powerpc-linux-gnu";

// One script for both linkers, so that the words compare.
const char one_script[] = R"(
SECTIONS
{
  . = 0x10000000;
  .text : { *(.text*) }
  . = 0x10020000;
  .tdata : { *(.tdata*) }
  .tbss : { *(.tbss*) }
  .got : { *(.got) }
  .dynamic : { *(.dynamic) }
  .plt : { *(.plt) }
}
)";

// An IE access of a variable of the executable: LE after the link.
const char initial_exec_source[] = R"(
  .text
  .globl _start
_start:
  lwz 9,x@got@tprel(30)
  add 9,9,x@tls
  lwzx 10,9,x@tls
  blr
  .section .tbss,"awT",@nobits
  .globl x
x:
  .long 0
)";

// GD and IE accesses from PIC code: to a variable of the program, of a
// library, and one the library gives the initial-exec model.
const char access_source[] = R"(
extern __thread int ext;
extern __thread int mine;
__attribute__((tls_model("initial-exec"))) extern __thread int ie_ext;
int get (void) { return ext + mine + ie_ext; }
)";

// LD accesses of the file's own variables.
const char local_dynamic_source[] = R"(
static __thread int a = 1, b = 2;
int sum (void) { a++; return a + b; }
)";

const char library_source[] = R"(
__thread int ext = 30;
__attribute__((tls_model("initial-exec"))) __thread int ie_ext = 4;
)";

const char main_source[] = R"(
#include <stdio.h>
extern int get (void);
extern int sum (void);
__thread int mine;
int main (void)
{
  mine = 5;
  printf ("%d %d\n", get (), sum ());
  return 0;
}
)";

class Ppc32Rewrites : public ppc32_suite
{
protected:
  static void
  SetUpTestSuite ()
  {
    zelk_suite::SetUpTestSuite ();
    write_file (file ("one.x"), one_script);
    assemble ("ie.o", initial_exec_source, triple);
    compile ("access.o", access_source, { "-fPIC", "-msecure-plt" });
    compile ("ld.o", local_dynamic_source, { "-fPIC", "-msecure-plt", "-ftls-model=local-dynamic" });
    compile ("library.o", library_source, { "-fPIC", "-msecure-plt" });
    compile ("main.o", main_source, { "-msecure-plt" });
    run_result made = zelk ({ "-shared", "library.o", "-o", "libvars.so" });
    ASSERT_EQ (made.status, 0) << made.err;
  }

  static run_result
  tessa (const std::string &object, const std::string &source, bool vle = false)
  {
    write_file (file (object + ".s"), source);
    std::vector<std::string> args = { "-a32", "-mppc", "-o", object, object + ".s" };
    if (vle)
      args.push_back ("-mvle");
    return run_program (program_path ("tessa"), args, { "", {}, dir_->path () });
  }

  // A dynamic program of OBJECTS against the C library.
  static std::vector<std::string>
  program (const std::vector<std::string> &objects, const std::string &output)
  {
    std::vector<std::string> args = { "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o",
                                      runtime + "crtbegin.o" };
    args.insert (args.end (), objects.begin (), objects.end ());
    for (std::string tail : { "-L" + lib, std::string ("-lc"), runtime + "crtend.o", lib + "crtn.o",
                              std::string ("-o"), output })
      args.push_back (tail);
    return args;
  }

  // The instructions of FUNCTION in PROGRAM as llvm-objdump prints them,
  // without addresses and bytes.
  static std::string
  instructions (const std::string &program, const std::string &function)
  {
    std::string listing = tool ("llvm-objdump", { "-d", "--no-show-raw-insn", "--no-leading-addr", program });
    size_t at = listing.find ("<" + function + ">:\n");
    if (at == std::string::npos)
      return "";
    size_t end = listing.find ("\n\n", at);
    std::string block = listing.substr (at, end == std::string::npos ? std::string::npos : end - at);
    // One instruction a line, without the indentation.
    std::string out;
    bool line_start = true;
    for (char ch : block)
      {
        if (line_start && (ch == ' ' || ch == '\t'))
          continue;
        line_start = ch == '\n';
        out += ch;
      }
    while (!out.empty () && out.back () == '\n')
      out.pop_back ();
    return out + "\n";
  }
};

TEST_F (Ppc32Rewrites, InitialExecBecomesLocalExecWithLldsWords)
{
  run_result linked = zelk ({ "-T", "one.x", "ie.o", "-o", "ie-zelk" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  tool ("ld.lld", { "-T", "one.x", "ie.o", "-o", "ie-lld" });
  std::string words = instructions ("ie-zelk", "_start");
  EXPECT_EQ (words, instructions ("ie-lld", "_start"));
  EXPECT_NE (words.find ("addis 9, 2, 0\naddi 9, 9, -28672\nlwz 10, -28672(9)\n"), std::string::npos) << words;
}

TEST_F (Ppc32Rewrites, ExecutableRelaxesGeneralAndLocalDynamicLikeLldAndRuns)
{
  run_result linked = zelk (program ({ "main.o", "access.o", "ld.o", "libvars.so" }, "relaxed"));
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  tool ("ld.lld", program ({ "main.o", "access.o", "ld.o", "libvars.so" }, "relaxed-lld"));
  struct
  {
    const char *function;
    std::vector<std::string> sequences;
  } expected[] = {
    // The library's variable through its TPREL GOT word, the program's
    // from the thread pointer.
    { "get", { "add 3, 3, 2\nlwz 28, 0(3)\n", "addis 3, 2, 0\naddi 3, 3, -286" } },
    // The module's block is the thread pointer's offset 0x1000.
    { "sum", { "addis 3, 2, 0\naddi 3, 3, 4096\n" } },
  };
  for (const auto &e : expected)
    {
      SCOPED_TRACE (e.function);
      std::string zelk_code = instructions ("relaxed", e.function);
      std::string lld_code = instructions ("relaxed-lld", e.function);
      for (const std::string &sequence : e.sequences)
        {
          EXPECT_NE (zelk_code.find (sequence), std::string::npos) << zelk_code;
          EXPECT_NE (lld_code.find (sequence), std::string::npos) << lld_code;
        }
      EXPECT_EQ (zelk_code.find ("__tls_get_addr"), std::string::npos) << zelk_code;
    }
  run_result ran = run ("relaxed");
  EXPECT_EQ (ran.out, "39 4\n") << ran.err;
  EXPECT_EQ (ran.status, 0);

  // Unrelaxed, the calls stay and the program gives the same answer.
  linked = zelk (program ({ "--no-tls-optimize", "main.o", "access.o", "ld.o", "libvars.so" }, "unrelaxed"));
  ASSERT_EQ (linked.status, 0) << linked.err;
  // The GD set-up passes the GOT pair's address in r3.
  std::string unrelaxed = instructions ("unrelaxed", "get");
  EXPECT_NE (unrelaxed.find ("addi 3, 29, "), std::string::npos) << unrelaxed;
  ran = run ("unrelaxed");
  EXPECT_EQ (ran.out, "39 4\n") << ran.err;
  EXPECT_EQ (ran.status, 0);
}

TEST_F (Ppc32Rewrites, SecurePltLibraryCallsTheOptimisedTlsGetAddr)
{
  struct
  {
    const char *title;
    std::vector<std::string> options;
    const char *stub;
    bool opt_tag;
  } cases[] = {
    { "optimised", {}, "00008000.got2.plt_pic32.__tls_get_addr_opt", true },
    { "plain", { "--no-tls-get-addr-optimize" }, "00008000.got2.plt_pic32.__tls_get_addr", false },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.title);
      std::vector<std::string> args = c.options;
      for (const char *a : { "-shared", "access.o", "libvars.so", "-o", "libaccess.so" })
        args.push_back (a);
      args.push_back ("-L" + lib);
      args.push_back ("-lc");
      run_result linked = zelk (args);
      ASSERT_EQ (linked.status, 0) << linked.err;
      // A library keeps its calls of __tls_get_addr.
      std::string get = instructions ("libaccess.so", "get");
      EXPECT_NE (get.find (std::string ("bl 0x") ), std::string::npos);
      EXPECT_NE (get.find (std::string ("<") + c.stub + ">"), std::string::npos) << get;
      std::string stub = instructions ("libaccess.so", c.stub);
      if (c.opt_tag)
        {
          EXPECT_NE (stub.find ("lwz 11, 0(3)\nlwz 12, 4(3)\nmr\t0, 3\ncmpwi\t11, 0\nadd 3, 12, 2\n"
                                "bclr\t12, 2\nmr\t3, 0\nnop\nlwz 11, "),
                     std::string::npos)
            << stub;
        }
      // 48 bytes with the fast path, else 16: twelve or four words.
      size_t words = 0;
      for (char ch : stub)
        words += ch == '\n';
      EXPECT_EQ (words, c.opt_tag ? 13u : 5u) << stub;
      std::string dynamic = tool ("llvm-readelf", { "-d", "libaccess.so" });
      EXPECT_EQ (dynamic.find ("(PPC_OPT)    0x1") != std::string::npos, c.opt_tag) << dynamic;

      run_result made = zelk (program ({ "main.o", "ld.o", "libaccess.so", "libvars.so" }, "with-library"));
      ASSERT_EQ (made.status, 0) << made.err;
      run_result ran = run ("with-library");
      EXPECT_EQ (ran.out, "39 4\n") << ran.err;
      EXPECT_EQ (ran.status, 0);
    }
}

struct message_case
{
  const char *title;
  const char *source;
  int status;
  const char *err;              // standard error, "%P" for zelk
  const char *map;              // a line of the map file, or empty
  const char *code;             // a sequence of _start after the link, or empty
};

const message_case message_cases[] = {
  { "unmarked set-up without its call",
    "  .text\n  .globl _start\n_start:\n  addi 3,30,x@got@tlsgd\n  lwz 4,x@got@tprel(30)\n  bl __tls_get_addr\n"
    "  blr\n  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n",
    0, "", "(.text+0x2) arg lost __tls_get_addr, TLS optimization disabled\n", "bl 0x" },
  { "unmarked call without its set-up",
    "  .text\n  .globl _start\n_start:\n  addi 3,30,x@got@tlsgd\n  bl __tls_get_addr\n  bl __tls_get_addr\n  blr\n"
    "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n",
    0, "", "(.text+0x8) __tls_get_addr lost arg, TLS optimization disabled\n", "addi 3, 30, " },
  { "local exec off another register",
    "  .text\n  .globl _start\n_start:\n  addis 9,3,x@tprel@ha\n  addi 9,9,x@tprel@l\n  blr\n"
    "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n",
    0, "", "(.text+0x2): warning: R_PPC_TPREL16_HA unexpected insn 0x3d230000.\n",
    "addis 9, 3, 0\naddi 9, 9, -28672\n" },
  // An IE load with a 32-bit GOT offset: its high half goes with the GOT
  // word.
  { "initial exec through a large GOT",
    "  .text\n  .globl _start\n_start:\n  addis 9,30,x@got@tprel@ha\n  lwz 9,x@got@tprel@l(9)\n  add 9,9,x@tls\n"
    "  blr\n  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n",
    0, "", "", "<_start>:\nnop\naddis 9, 2, 0\naddi 9, 9, -28672\nblr\n" },
  { "marked access without a D-form",
    "  .text\n  .globl _start\n_start:\n  lwz 3,x@got@tprel(30)\n  mullw 3,3,2\n  .reloc .-4, R_PPC_TLS, x\n  blr\n"
    "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n",
    1, "%P: x.o(.text+0x4): error: R_PPC_TLS with unexpected instruction 0x7c6311d6\n%P: final link failed: bad value\n",
    "", "" },
};

TEST_F (Ppc32Rewrites, SequencesTheOptimisationCannotFollowAreReported)
{
  for (const message_case &c : message_cases)
    {
      SCOPED_TRACE (c.title);
      assemble ("x.o", c.source, triple);
      run_result linked = zelk ({ "-T", "one.x", "x.o", lib + "ld.so.1", "-o", "x", "-Map", "x.map" });
      EXPECT_EQ (linked.status, c.status) << linked.err;
      EXPECT_EQ (linked.err, zelk_test_expand (c.err));
      if (*c.map != '\0')
        {
          std::string map = read_file (file ("x.map"));
          EXPECT_NE (map.find (std::string ("x.o: in function `_start':\n") + c.map), std::string::npos) << map;
        }
      if (*c.code != '\0')
        {
          std::string code = instructions ("x", "_start");
          EXPECT_NE (code.find (c.code), std::string::npos) << code;
        }
    }
}

TEST_F (Ppc32Rewrites, SmallDataAndVleFieldsTakeTheirBaseAndForm)
{
  // An object without small data first: the linker's own small-data
  // sections, which carry the base symbols, then come first.
  ASSERT_EQ (tessa ("first.o", "  .text\n  .globl first\nfirst:\n  b _start\n").status, 0);
  // The zero area low enough for e_li.
  write_file (file ("sda0.x"), "SECTIONS { .PPC.EMB.sdata0 0x1230 : { *(.PPC.EMB.sdata0) } . = 0x10000000;\n"
                               ".text : { *(.text*) } . = 0x10020000; .sdata : { *(.sdata) } }\n");
  struct
  {
    const char *title;
    const char *source;
    bool vle;
    std::vector<std::string> options;
    int status;
    const char *err;
    const char *words;          // the .text line of llvm-objdump -s, or empty
  } cases[] = {
    { "sda21 in .data", "  .text\n  .globl _start\n_start:\n  lwz 3,v@sda21(0)\n  blr\n  .data\n  .globl v\nv:\n  .long 1\n",
      false, {}, 1,
      "%P: x.o: the target (v) of a R_PPC_EMB_SDA21 relocation is in the wrong output section (.data)\n"
      "%P: final link failed: bad value\n",
      "" },
    { "sda21 in .sdata", "  .text\n  .globl _start\n_start:\n  lwz 3,v@sda21(0)\n  blr\n  .section .sdata\n  .globl v\n"
      "v:\n  .long 1\n",
      false, {}, 0, "", " 806d8000 4e800020" },
    { "sda21 in .sdata2", "  .text\n  .globl _start\n_start:\n  lwz 3,v@sda21(0)\n  blr\n  .section .sdata2,\"a\"\n"
      "  .globl v\nv:\n  .long 1\n",
      false, {}, 0, "", " 80628000 4e800020" },
    // A form-D instruction (e_cmpl16i shape) under a form-A relocation.
    { "16A relocation on a 16D instruction", "  .text\n  .globl _start\n_start:\n  .long 0x70009000\n"
      "  .reloc _start, R_PPC_VLE_LO16A, v\n  se_blr\n  .data\n  .space 0x7ffe\n  .globl v\nv:\n  .long 0\n",
      true, {}, 1, "%P: x.o(.text+0x0): expected 16D style relocation on 0x70009000 insn\n%P: final link failed: bad value\n",
      "" },
    { "16A relocation fixed to 16D", "  .text\n  .globl _start\n_start:\n  .long 0x70009000\n"
      "  .reloc _start, R_PPC_VLE_LO16A, v\n  se_blr\n  .data\n  .space 0x7ffe\n  .globl v\nv:\n  .long 0\n",
      // v at 0x10027ffe: 0x7ffe in the 16D layout, 0xf << 21 | 0x7fe.
      true, {"--vle-reloc-fixup", "-Tdata=0x10020000"}, 0, "", " 48000004 71e097fe" },
    // VLE small data: SDA21 off r13 for .sdata and as e_li of the address
    // for the zero area; SDAREL low and adjusted high halves in 16A form.
    { "vle small data", "  .text\n  .globl _start\n_start:\n  e_add16i 3,0,v@sda21\n  e_add16i 4,0,z@sda21\n"
      "  e_or2i 5,v@sdarel@l\n  e_or2i 6,v@sdarel@ha\n  se_blr\n  .section .sdata,\"aw\"\n  .globl v\nv:\n  .long 1\n"
      "  .section .PPC.EMB.sdata0,\"aw\",@progbits\n  .globl z\nz:\n  .long 2\n",
      true, {"-T", "sda0.x"}, 0, "", " 10000000 48000004 1c6d8000 70820230 70b0c000" },
    // e_li takes the sign of a 16A value in bits 11-14: 0x8000 for v.
    { "16A value of e_li", "  .text\n  .globl _start\n_start:\n  .long 0x70000000\n"
      "  .reloc _start, R_PPC_VLE_LO16A, v\n  se_blr\n  .data\n  .space 0x8000\n  .globl v\nv:\n  .long 0\n",
      true, {"-Tdata=0x10020000"}, 0, "", " 48000004 70107800" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.title);
      run_result assembled = tessa ("x.o", c.source, c.vle);
      ASSERT_EQ (assembled.status, 0) << assembled.err;
      std::vector<std::string> args = c.options;
      for (const char *a : { "first.o", "x.o", "-o", "x" })
        args.push_back (a);
      run_result linked = zelk (args);
      EXPECT_EQ (linked.status, c.status) << linked.err;
      EXPECT_EQ (linked.err, zelk_test_expand (c.err));
      if (*c.words != '\0')
        {
          std::string dump = tool ("llvm-objdump", { "-s", "-j", ".text", "x" });
          EXPECT_NE (dump.find (c.words), std::string::npos) << dump;
        }
    }
}
}

namespace
{
// An inline PLT call of a function of the program, and conditional
// branches with hints both ways and both directions.
const char calls_source[] = R"(
  .text
  .globl _start
_start:
  lis 12,f@plt@ha
  lwz 12,f@plt@l(12)
  mtctr 12
  .reloc .-4, R_PPC_PLTSEQ, f
  bctrl
  .reloc .-4, R_PPC_PLTCALL, f
  .long 0x41820000
  .reloc .-4, R_PPC_REL14_BRTAKEN, f
  .long 0x41a20000
  .reloc .-4, R_PPC_REL14_BRNTAKEN, f
  .long 0x41820000
  .reloc .-4, R_PPC_REL14_BRTAKEN, _start
  .long 0x41a20000
  .reloc .-4, R_PPC_REL14_BRNTAKEN, _start
  .globl f
f:
  blr
)";

TEST_F (Ppc32Rewrites, InlinePltCallsBecomeDirectAndHintsFollowTheBranch)
{
  ASSERT_EQ (tessa ("calls.o", calls_source).status, 0);
  run_result linked = zelk ({ "-T", "one.x", "calls.o", "-o", "calls" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  std::string dump = tool ("llvm-objdump", { "-s", "-j", ".text", "calls" });
  // nop nop nop, bl f; the y bit set for a taken branch forwards and a
  // not-taken one backwards.
  EXPECT_NE (dump.find (" 10000000 60000000 60000000 60000000 48000015 "), std::string::npos) << dump;
  EXPECT_NE (dump.find (" 10000010 41a20010 4182000c 4182ffe8 41a2ffe4 "), std::string::npos) << dump;
}

// Marked GD and LD sequences of the program's variable and a GD one of a
// library's.
const char marked_source[] = R"(
  .text
  .globl _start
_start:
  addi 3,30,x@got@tlsgd
  bl __tls_get_addr(x@tlsgd)
  addi 3,30,y@got@tlsgd
  bl __tls_get_addr(y@tlsgd)
  addi 3,30,x@got@tlsld
  bl __tls_get_addr(x@tlsld)
  addis 9,3,x@dtprel@ha
  lwz 9,x@dtprel@l(9)
  blr
  .section .tbss,"awT",@nobits
  .globl x
x:
  .long 0
)";

TEST_F (Ppc32Rewrites, KeptRelocationsDescribeTheRelaxedCode)
{
  assemble ("marked.o", marked_source, triple);
  assemble ("y.o", "  .section .tbss,\"awT\",@nobits\n  .globl y\ny:\n  .long 0\n", triple);
  ASSERT_EQ (zelk ({ "-shared", "y.o", "-o", "liby.so" }).status, 0);
  run_result linked = zelk ({ "-q", "-T", "one.x", "marked.o", "liby.so", lib + "ld.so.1", "-o", "marked" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  std::string relocs = tool ("llvm-readelf", { "-r", "marked" });
  size_t text = relocs.find ("'.rela.text'");
  ASSERT_NE (text, std::string::npos) << relocs;
  std::string list = relocs.substr (text, relocs.find ("\n\n", text) - text);
  // The calls' and markers' relocations are gone; what is left names the
  // new forms. The LD access is expressed against the TLS block.
  EXPECT_NE (list.find ("contains 7 entries"), std::string::npos) << list;
  for (const char *type : { "R_PPC_TPREL16_HA", "R_PPC_TPREL16_LO", "R_PPC_GOT_TPREL16 ", "R_PPC_DTPREL16_HA",
                            "R_PPC_DTPREL16_LO" })
    EXPECT_NE (list.find (type), std::string::npos) << type << "\n" << list;
  for (const char *type : { "R_PPC_NONE", "R_PPC_TLSGD", "R_PPC_TLSLD", "R_PPC_REL24", "GOT_TLS" })
    EXPECT_EQ (list.find (type), std::string::npos) << type << "\n" << list;
  EXPECT_EQ (instructions ("marked", "_start"),
             "<_start>:\naddis 3, 2, 0\naddi 3, 3, -28672\nlwz 3, -8(30)\nadd 3, 3, 2\naddis 3, 2, 0\n"
             "addi 3, 3, 4096\naddis 9, 3, 0\nlwz 9, -32768(9)\nblr\n");
}

// Protected data of a library reached from code that is not PIC needs
// stub space at the end of its section; a section without it fails.
TEST_F (Ppc32Rewrites, ProtectedDataReachedThroughAPicFixup)
{
  // Code that is not PIC loads a library's protected variable: relaxation
  // leaves room at the section's end, where the load goes through the GOT.
  compile ("prot.o", "__attribute__((visibility(\"protected\"))) int pdata = 7;\n", { "-fPIC", "-msecure-plt" });
  compile ("useprot.o", "extern int pdata;\nint main (void) { return pdata; }\n", { "-fno-pic", "-msecure-plt" });
  ASSERT_EQ (zelk ({ "-shared", "prot.o", "-o", "libprot.so" }).status, 0);
  run_result linked = zelk (program ({ "useprot.o", "libprot.so" }, "useprot"));
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  EXPECT_EQ (run ("useprot").status, 7);
}
}

namespace
{
// The high half of a PLT word's address: PIC code adds it to a base
// register, code that is not PIC loads it with lis.
TEST_F (Ppc32Rewrites, PltAddressHighHalvesNeedAnAddisInPicCode)
{
  ASSERT_EQ (tessa ("plt16.o", "  .text\n  .globl g\ng:\n  addi 3,3,f@plt@ha\n  addis 12,30,f@plt@ha\n  blr\n"
                               "  .globl f\nf:\n  blr\n")
               .status,
             0);
  run_result linked = zelk ({ "-shared", "--secure-plt", "plt16.o", "-o", "plt16.so" });
  EXPECT_EQ (linked.status, 1);
  EXPECT_EQ (linked.err,
             zelk_test_expand ("%P: plt16.o: in function `g':\n(.text+0x2): error: R_PPC_PLT16_HA with unexpected "
                               "instruction 38630000\n%P: final link failed: bad value\n"));
}
}

namespace
{
// Statically with the C library's archive: every access binds here, and
// the C library's own thread-local data shares the block.
TEST_F (Ppc32Rewrites, StaticProgramWithTheCLibraryArchiveRuns)
{
  run_result linked
    = zelk ({ "-static", lib + "crt1.o", lib + "crti.o", runtime + "crtbeginT.o", "main.o", "access.o", "ld.o",
              "library.o", "--start-group", lib + "libc.a", runtime + "libgcc.a", runtime + "libgcc_eh.a",
              "--end-group", runtime + "crtend.o", lib + "crtn.o", "-o", "static" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  std::string get = instructions ("static", "get");
  // No call after the GOT pointer is set up: the accesses are LE.
  size_t set_up = get.find ("mflr 29");
  ASSERT_NE (set_up, std::string::npos) << get;
  EXPECT_EQ (get.find ("bl ", set_up), std::string::npos) << get;
  run_result ran = run ("static");
  EXPECT_EQ (ran.out, "39 4\n") << ran.err;
  EXPECT_EQ (ran.status, 0);
}
}

namespace
{
// An inline PLT call of the C library's puts from code that is not PIC:
// its addis off another register loads the PLT word's absolute address.
const char inline_puts_source[] = R"(
  .section .rodata
.Lmsg:
  .string "inline plt"
  .text
  .globl main
main:
  mflr 0
  stwu 1,-16(1)
  stw 0,20(1)
  lis 3,.Lmsg@ha
  addi 3,3,.Lmsg@l
  addis 11,5,puts@plt@ha
  lwz 11,puts@plt@l(11)
  mtctr 11
  .reloc .-4, R_PPC_PLTSEQ, puts
  bctrl
  .reloc .-4, R_PPC_PLTCALL, puts
  li 3,0
  lwz 0,20(1)
  addi 1,1,16
  mtlr 0
  blr
  .section .note.GNU-stack,"",@progbits
)";

TEST_F (Ppc32Rewrites, InlinePltCallOfALibraryFunctionRuns)
{
  ASSERT_EQ (tessa ("inline-puts.o", inline_puts_source).status, 0);
  run_result linked = zelk (program ({ "--secure-plt", "inline-puts.o" }, "inline-puts"));
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  EXPECT_NE (instructions ("inline-puts", "main").find ("lis 11, "), std::string::npos);
  run_result ran = run ("inline-puts");
  EXPECT_EQ (ran.out, "inline plt\n") << ran.err;
  EXPECT_EQ (ran.status, 0);
}
}

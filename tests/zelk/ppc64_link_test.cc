// 64-bit PowerPC links through the built zelk: a static two-file program
// under a script that fixes every address, next to ld.lld's link of the same
// objects; a freestanding C program of several files that runs under
// qemu-ppc64 as ELFv2 and as ELFv1 (entered through its descriptor); the
// dynamic relocations and GOT words of a shared library and of an
// executable; a library's .toc pair of TLS words, listed and run under
// qemu-ppc64; the messages of relocations the scan refuses.
#include <gtest/gtest.h>
#include <cstdint>
#include <string>
#include <vector>

#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

// "type offset addend" of each relocation of an llvm-readelf -r listing
// (the addend of a symbol's relocation follows its "+").
std::vector<std::string>
relocations (const std::string &listing)
{
  std::vector<std::string> out;
  for (const std::string &line : lines_of (listing))
    {
      std::vector<std::string> w = words_of (line);
      if (w.size () < 3 || w[0].size () != 16 || w[1].size () != 16)
        continue;
      std::string type = w[2] == "Unknown" ? "type-" + w[1].substr (8) : w[2];
      out.push_back (type + " " + w[0] + " " + w.back ());
    }
  return out;
}

// The value of symbol NAME in an llvm-readelf -s listing.
uint64_t
symbol_value (const std::string &listing, const std::string &name)
{
  for (const std::string &line : lines_of (listing))
    {
      std::vector<std::string> w = words_of (line);
      if (w.size () >= 8 && w.back () == name)
        return hex_value (w[1]);
    }
  return ~uint64_t (0);
}

// The two-file program of the in-library comparison (a call to another
// file, TOC-relative loads of .toc entries and of data, data words with
// addresses), with GOT loads added so that .got holds slots and data
// words of both widths, absolute and relative, that take addresses.
std::string
static_source (const std::string &name)
{
  std::string text = read_file (std::string (VELTRA_TEST_SOURCE_DIR) + "/oxel/fixtures/ppc64link/" + name);
  if (name == "cmp_a.s")
    return text + "\t.text\ngot_loads:\n\tld 6,counter@got(2)\n\taddis 7,2,value2@got@ha\n"
                  "\tld 7,value2@got@l(7)\n\tblr\n";
  return text + "\t.data\n\t.globl value2\nvalue2:\t.quad 7\n\t.quad counter - .\n\t.long value2\n"
                "\t.long foo - .\n";
}

constexpr const char static_script[] = "SECTIONS {\n  . = 0x10000000;\n  .text : { *(.text) } =0x7fe00008\n"
                                       "  . = 0x10020000;\n  .got : { *(.got) }\n  . = 0x10020100;\n"
                                       "  .toc : { *(.toc) }\n  . = 0x10024000;\n  .data : { *(.data) }\n}\n";

// Without stubs and with .toc loads left alone by both linkers, every word
// of code, GOT, TOC and data is the same as in ld.lld's output, in either
// byte order.
TEST (zelk_ppc64_link, static_program_matches_lld)
{
  struct order_case
  {
    const char *triple;
    std::vector<std::string> flags;
  };
  const order_case cases[] = {
    { elfv2, {} },
    { "powerpc64le-unknown-freebsd14.4", { "-EL" } },
  };
  for (const order_case &c : cases)
    {
      SCOPED_TRACE (c.triple);
      fixture f;
      f.assemble ("a", static_source ("cmp_a.s"), c.triple);
      f.assemble ("b", static_source ("cmp_b.s"), c.triple);
      write_file (f.dir.file ("s.ld"), static_script);
      std::vector<std::string> args = c.flags;
      args.insert (args.end (), { "--no-toc-optimize", "-e", "_start", "-T", "s.ld", "a.o", "b.o", "-o" });
      std::vector<std::string> ours = args, theirs = args;
      ours.push_back ("z.out");
      theirs.push_back ("l.out");
      run_result z = f.tool (zelk, ours);
      ASSERT_EQ (z.status, 0) << z.err;
      run_result l = f.tool ("/usr/bin/ld.lld", theirs);
      ASSERT_EQ (l.status, 0) << l.err;
      auto dump = [&] (const std::string &file) {
        std::string text = f.listing ("/usr/bin/llvm-objdump", { "-d", "-s", "-j", ".text", "-j", ".got", "-j",
                                                                  ".toc", "-j", ".data", file });
        return text.substr (text.find ("Contents of section"));
      };
      std::string ours_dump = dump ("z.out");
      EXPECT_EQ (ours_dump, dump ("l.out"));
      // The GOT loads are kept.
      EXPECT_NE (ours_dump.find ("ld 6, -32760(2)"), std::string::npos) << ours_dump;
    }
}

// Three C files with their own _start and system calls in inline assembly,
// a table of string pointers and a function pointer across files.
constexpr const char start_c[] = R"(int run (void);
long sys3 (long n, long a, long b, long c)
{
  register long r0 __asm__ ("r0") = n;
  register long r3 __asm__ ("r3") = a;
  register long r4 __asm__ ("r4") = b;
  register long r5 __asm__ ("r5") = c;
  __asm__ volatile ("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                    : : "memory", "cr0", "r6", "r7", "r8", "r9", "r10", "r11", "r12");
  return r3;
}
void put (const char *s)
{
  long n = 0;
  while (s[n])
    n++;
  sys3 (4, 1, (long) s, n);
}
void _start (void) { sys3 (1, run (), 0, 0); }
)";
constexpr const char words_c[] = "const char *const words[] = { \"one \", \"two \", \"three\\n\" };\n"
                                 "int count = 3;\nconst char *const *list = words;\n";
constexpr const char run_c[] = R"(void put (const char *);
extern const char *const *list;
extern int count;
static void say (const char *s) { put (s); }
static void (*volatile out) (const char *) = say;
int run (void)
{
  for (int i = 0; i < count; i++)
    out (list[i]);
  return count + 4;
}
)";

TEST (zelk_ppc64_link, freestanding_program_runs)
{
  struct abi_case
  {
    const char *triple;
    std::vector<std::string> flags;
    bool descriptors;
  };
  const abi_case cases[] = {
    { elfv2, {}, false },
    { "powerpc64-linux-gnu", { "-m", "elf64ppc" }, true },
  };
  for (const abi_case &c : cases)
    {
      SCOPED_TRACE (c.triple);
      fixture f;
      write_file (f.dir.file ("start.c"), start_c);
      write_file (f.dir.file ("words.c"), words_c);
      write_file (f.dir.file ("run.c"), run_c);
      run_result cc = f.tool ("/usr/bin/clang", { std::string ("--target=") + c.triple, "-O2", "-ffreestanding",
                                                  "-fno-builtin", "-fno-asynchronous-unwind-tables", "-c", "start.c",
                                                  "words.c", "run.c" });
      ASSERT_EQ (cc.status, 0) << cc.err;
      std::vector<std::string> args = c.flags;
      args.insert (args.end (), { "-static", "start.o", "words.o", "run.o", "-o", "prog" });
      run_result z = f.tool (zelk, args);
      ASSERT_EQ (z.status, 0) << z.err;
      run_result r = f.tool ("/usr/bin/qemu-ppc64", { "./prog" });
      EXPECT_EQ (r.out, "one two three\n");
      EXPECT_EQ (r.status, 7);

      // ELFv1 enters at _start's descriptor in .opd, ELFv2 at its code.
      std::string header = f.listing ("/usr/bin/llvm-readelf", { "-h", "-S", "-s", "prog" });
      size_t at = header.find ("Entry point address:");
      ASSERT_NE (at, std::string::npos);
      uint64_t entry = hex_value (words_of (header.substr (at + 20, header.find ('\n', at) - at - 20))[0]);
      EXPECT_EQ (entry, symbol_value (header, "_start"));
      section_row opd = section_of (header, ".opd");
      EXPECT_EQ (entry >= opd.address && entry < opd.address + opd.size, c.descriptors) << header;
      EXPECT_NE (header.find (c.descriptors ? "Flags:                             0x1\n"
                                            : "Flags:                             0x2\n"),
                 std::string::npos);
    }
}

// A library's data: an address at .data+4, a local symbol's GOT slot and a
// general-dynamic GOT pair of a local thread variable 16 bytes into .tbss.
constexpr const char dynamic_source[] = R"(	.abiversion 2
	.text
	.globl f
	.type f,@function
f:
	addis 3,2,loc@got@ha
	ld 3,loc@got@l(3)
	addis 3,2,tv@got@tlsgd@ha
	addi 3,3,tv@got@tlsgd@l
	bl __tls_get_addr(tv@tlsgd)
	nop
	blr
	.data
	.long 0
	.quad sym
loc:	.quad 0
	.globl sym
sym:	.quad 0
	.section .tbss,"awT",@nobits
	.p2align 3
	.zero 16
tv:	.zero 8
)";

// Dynamic relocations of a shared library and the GOT words that replace
// them in an executable (llvm-readelf -r -x .got).
TEST (zelk_ppc64_link, got_slots_and_dynamic_relocations)
{
  fixture f;
  f.assemble ("d", dynamic_source);
  f.assemble ("tga", "\t.abiversion 2\n\t.text\n\t.globl __tls_get_addr, _start\n"
                     "\t.type __tls_get_addr,@function\n__tls_get_addr: blr\n_start: blr\n");
  struct link_case
  {
    std::vector<std::string> args;
    bool packed;
  };
  const link_case libraries[] = {
    { { "-shared", "--no-toc-optimize", "d.o", "-o", "d.so" }, false },
    { { "-shared", "--no-toc-optimize", "-z", "pack-relative-relocs", "d.o", "-o", "d.so" }, true },
  };
  for (const link_case &c : libraries)
    {
      SCOPED_TRACE (c.packed ? "packed" : "rela");
      run_result z = f.tool (zelk, c.args);
      ASSERT_EQ (z.status, 0) << z.err;
      std::string listing = f.listing ("/usr/bin/llvm-readelf", { "-r", "-S", "-s", "-x", ".got", "d.so" });
      uint64_t data = section_of (listing, ".data").address;
      uint64_t got = section_of (listing, ".got").address;
      ASSERT_NE (got, 0u) << listing;
      char place[17];
      auto at = [&] (uint64_t address) {
        snprintf (place, sizeof place, "%016llx", (unsigned long long) address);
        return std::string (place);
      };
      // GOT: TOC pointer, loc's slot, the pair. loc is .data+12.
      std::vector<uint64_t> words = doublewords (listing);
      ASSERT_EQ (words.size (), 4u) << listing;
      EXPECT_EQ (words[0], (got & ~uint64_t (0xff)) + 0x8000);
      EXPECT_EQ (words[1], data + 12);
      EXPECT_EQ (words[2], 0u);
      EXPECT_EQ (words[3], 0u);
      std::vector<std::string> expected = {
        "R_PPC64_DTPMOD64 " + at (got + 16) + " 0",
        "R_PPC64_DTPREL64 " + at (got + 24) + " 10",
        // R_PPC64_UADDR64 (43), which llvm-readelf 14 does not name.
        "type-0000002b " + at (data + 4) + " 0",
        "R_PPC64_JMP_SLOT", // checked by type only below
      };
      if (!c.packed)
        {
          char addend[17];
          snprintf (addend, sizeof addend, "%llx", (unsigned long long) (data + 12));
          expected.insert (expected.begin (), "R_PPC64_RELATIVE " + at (got + 8) + " " + addend);
        }
      else
        expected.push_back ("R_PPC64_RELATIVE " + at (got + 8) + " R_PPC64_RELATIVE");
      std::vector<std::string> seen = relocations (listing);
      ASSERT_EQ (seen.size (), expected.size ()) << listing;
      for (size_t i = 0; i < seen.size (); i++)
        if (expected[i] == "R_PPC64_JMP_SLOT")
          EXPECT_EQ (seen[i].rfind ("R_PPC64_JMP_SLOT ", 0), 0u) << seen[i];
        else
          EXPECT_EQ (seen[i], expected[i]);
    }

  // An executable without TLS relaxation keeps the pair: module 1 and the
  // variable's offset from the TLS pointer's bias, no relocation.
  run_result z = f.tool (zelk, { "--no-tls-optimize", "d.o", "tga.o", "-o", "d.exe" });
  ASSERT_EQ (z.status, 0) << z.err;
  std::string listing = f.listing ("/usr/bin/llvm-readelf", { "-r", "-S", "-x", ".got", "d.exe" });
  EXPECT_NE (listing.find ("There are no relocations in this file."), std::string::npos) << listing;
  std::vector<uint64_t> words = doublewords (listing);
  ASSERT_EQ (words.size (), 3u) << listing;
  EXPECT_EQ (words[0], (section_of (listing, ".got").address & ~uint64_t (0xff)) + 0x8000);
  EXPECT_EQ (words[1], 1u);
  EXPECT_EQ (words[2], uint64_t (0x10) - 0x8000);
}

// A global-dynamic and a local-dynamic call beside a .toc pair of words
// for the same variable that the code loads with ld: the load reaches the
// pair's module word, so it is no initial-exec load to rewrite, in any
// output.
constexpr const char toc_pair_source[] = R"(	.abiversion 2
	.section .tbss,"awT",@nobits
	.globl tv
	.p2align 3
tv:	.quad 0
tw:	.quad 0
	.text
	.globl __tls_get_addr
	.type __tls_get_addr,@function
__tls_get_addr:
	blr
	.globl tls_f
	.type tls_f,@function
tls_f:
	mflr 0
	std 0,16(1)
	stdu 1,-32(1)
	addis 3,2,tv@got@tlsgd@ha
	addi 3,3,tv@got@tlsgd@l
	bl __tls_get_addr(tv@tlsgd)
	nop
	addis 3,2,tw@got@tlsld@ha
	addi 3,3,tw@got@tlsld@l
	bl __tls_get_addr(tw@tlsld)
	nop
	addis 3,2,.LCt@toc@ha
	ld 3,.LCt@toc@l(3)
	addi 1,1,32
	ld 0,16(1)
	mtlr 0
	blr
	.section .toc,"aw",@progbits
.LCt:	.quad tv@dtpmod
	.quad tv@dtprel
)";

// A library keeps the .toc pair for the loader (DTPMOD64 and DTPREL64
// against tv), as it does the GOT pair of the GD call and the module slot
// of the LD call; executables relax both calls and give the pair's module
// word 1.
TEST (zelk_ppc64_link, toc_tls_pair_loaded_with_ld)
{
  fixture f;
  f.assemble ("tp", toc_pair_source);
  run_result z = f.tool (zelk, { "-shared", "tp.o", "-o", "tp.so" });
  ASSERT_EQ (z.status, 0) << z.err;
  EXPECT_EQ (z.err, "");
  std::string listing = f.listing ("/usr/bin/llvm-readelf", { "-r", "-S", "tp.so" });
  uint64_t got = section_of (listing, ".got").address;
  ASSERT_NE (got, 0u) << listing;
  char place[17];
  auto at = [&] (uint64_t address) {
    snprintf (place, sizeof place, "%016llx", (unsigned long long) address);
    return std::string (place);
  };
  // .got: the TOC pointer word, the .toc pair, the GD pair, the LD slot.
  const std::vector<std::string> expected = {
    "R_PPC64_DTPMOD64 " + at (got + 8) + " 0",  "R_PPC64_DTPREL64 " + at (got + 16) + " 0",
    "R_PPC64_DTPMOD64 " + at (got + 24) + " 0", "R_PPC64_DTPREL64 " + at (got + 32) + " 0",
    "R_PPC64_DTPMOD64 " + at (got + 40) + " 0",
  };
  std::vector<std::string> seen = relocations (listing);
  ASSERT_GE (seen.size (), expected.size ()) << listing;
  EXPECT_EQ (std::vector<std::string> (seen.begin (), seen.begin () + expected.size ()), expected) << listing;
  EXPECT_EQ (seen.size (), expected.size () + 1) << listing;  // and the JMP_SLOT of __tls_get_addr
  size_t symbols = 0;
  for (const std::string &line : lines_of (listing))
    symbols += line.find ("R_PPC64_DTP") != std::string::npos && line.find (" tv + 0") != std::string::npos;
  EXPECT_EQ (symbols, 4u) << listing;

  // The ld stays a load of the pair's first word (TOC - 0x7ff8).
  const std::string outputs[] = { "-shared", "-pie", "" };
  for (const std::string &option : outputs)
    {
      SCOPED_TRACE (option.empty () ? "fixed address" : option);
      std::vector<std::string> args = { "-e", "tls_f", "tp.o", "-o", "tp.out" };
      if (!option.empty ())
        args.insert (args.begin (), option);
      run_result r = f.tool (zelk, args);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string code = f.listing ("/usr/bin/llvm-objdump", { "-d", "--no-show-raw-insn", "tp.out" });
      EXPECT_NE (code.find ("ld 3, -32760(2)"), std::string::npos) << code;
      EXPECT_EQ (code.find ("addis 3, 13"), std::string::npos) << code;
      if (option == "-shared")
        continue;
      std::vector<uint64_t> words = doublewords (f.listing ("/usr/bin/llvm-readelf", { "-x", ".got", "tp.out" }));
      ASSERT_GE (words.size (), 2u);
      EXPECT_EQ (words[1], 1u);
    }
}

// An ELFv1 library whose .toc pair of tv (42) is both passed to
// __tls_get_addr (g) and loaded with ld (h, the module word), beside a GD
// call of its own (k), and a .toc word of the thread-pointer offset of a
// local variable (7), loaded initial-exec (m): its dynamic relocation has no
// symbol and the variable's offset in the library's block as addend. A PIE
// calls the four under qemu-ppc64 against the Debian cross C library.
// Without the loader's static-TLS fast path the module word keeps the
// library's module number.
constexpr const char toc_pair_library[] = R"(	.section .tdata,"awT",@progbits
	.globl tv
	.p2align 3
tv:	.quad 42
tl:	.quad 7
	.section .toc,"aw",@progbits
.LCt:	.quad tv@dtpmod
	.quad tv@dtprel
.LCp:	.quad tl@tprel
	.section .opd,"aw",@progbits
	.p2align 3
	.globl g, h, k, m
	.type g,@function
	.type h,@function
	.type k,@function
	.type m,@function
g:	.quad .L.g, .TOC.@tocbase, 0
h:	.quad .L.h, .TOC.@tocbase, 0
k:	.quad .L.k, .TOC.@tocbase, 0
m:	.quad .L.m, .TOC.@tocbase, 0
	.text
.L.m:
	addis 9,2,.LCp@toc@ha
	ld 9,.LCp@toc@l(9)
	ldx 3,9,13
	blr
.L.g:
	mflr 0
	std 0,16(1)
	stdu 1,-112(1)
	addis 3,2,.LCt@toc@ha
	addi 3,3,.LCt@toc@l
	bl __tls_get_addr
	nop
	ld 3,0(3)
	addi 1,1,112
	ld 0,16(1)
	mtlr 0
	blr
.L.k:
	mflr 0
	std 0,16(1)
	stdu 1,-112(1)
	addis 3,2,tv@got@tlsgd@ha
	addi 3,3,tv@got@tlsgd@l
	bl __tls_get_addr(tv@tlsgd)
	nop
	ld 3,0(3)
	addi 1,1,112
	ld 0,16(1)
	mtlr 0
	blr
.L.h:
	addis 3,2,.LCt@toc@ha
	ld 3,.LCt@toc@l(3)
	blr
)";

TEST (zelk_ppc64_link, toc_tls_pair_of_a_library_runs)
{
  const std::string sysroot = "/usr/powerpc64-linux-gnu";
  const std::string lib = sysroot + "/lib/";
  fixture f;
  f.assemble ("tpl", toc_pair_library, elfv1);
  write_file (f.dir.file ("tpm.c"), "int printf (const char *, ...);\nextern long g (void), h (void), k (void), m (void);\n"
                                    "int main (void) { printf (\"%ld %ld %d %ld\\n\", g (), k (), h () != 0, m ()); "
                                    "return 0; }\n");
  run_result cc = f.tool ("/usr/bin/clang", { std::string ("--target=") + elfv1, "-O1", "-c", "tpm.c" });
  ASSERT_EQ (cc.status, 0) << cc.err;
  const std::vector<std::string> common = { std::string ("--target=") + elfv1, "-fuse-ld=" + zelk, "-nostdlib" };
  std::vector<std::string> lib_link = common;
  lib_link.insert (lib_link.end (), { "-shared", "-Wl,--no-tls-get-addr-optimize", "-Wl,-soname,libtp.so", "-o",
                                      "libtp.so", lib + "crti.o", "tpl.o", "-L" + lib, "-lc", lib + "ld64.so.1",
                                      lib + "crtn.o" });
  run_result l = f.tool ("/usr/bin/clang", lib_link);
  ASSERT_EQ (l.status, 0) << l.err;
  std::vector<std::string> pie_link = common;
  pie_link.insert (pie_link.end (), { "-pie", "-o", "tpm", lib + "Scrt1.o", lib + "crti.o", "tpm.o", "libtp.so",
                                      "-Wl,-rpath," + f.dir.file (""), "-L" + lib, "-lc", lib + "ld64.so.1",
                                      lib + "crtn.o" });
  run_result p = f.tool ("/usr/bin/clang", pie_link);
  ASSERT_EQ (p.status, 0) << p.err;
  run_result ran = f.tool ("/usr/bin/qemu-ppc64", { "-L", sysroot, f.dir.file ("tpm") });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, "42 42 1 7\n");
}

// The scan's refusals, through the linker's messages: an ADDR64_LOCAL in
// position-independent output (llvm-mc cannot name the type: an ADDR64
// with a marker addend is retyped in the object) and a DTPMOD64 that does
// not start a .toc doubleword. The message is all the link prints.
TEST (zelk_ppc64_link, scan_errors)
{
  fixture f;
  f.assemble ("local", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start: blr\n\t.data\n\t.p2align 3\n"
                       "x:\t.quad x+0x123456789abcdef\n");
  std::string object = read_file (f.dir.file ("local.o"));
  size_t marker = object.find ("\x01\x23\x45\x67\x89\xab\xcd\xef");
  ASSERT_NE (marker, std::string::npos);
  ASSERT_EQ (object[marker - 1], 38);  // R_PPC64_ADDR64
  object[marker - 1] = 117;            // R_PPC64_ADDR64_LOCAL
  write_file (f.dir.file ("local.o"), object);
  f.assemble ("tls", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start: blr\n\t.section .toc,\"aw\"\n\t.long 0\n"
                     "\t.quad tv@dtpmod\n\t.section .tbss,\"awT\",@nobits\ntv:\t.zero 8\n");
  struct error_case
  {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string local = "local.o: in function `x':\n(.data+0x0): R_PPC64_ADDR64_LOCAL reloc unsupported in "
                            "shared libraries and PIEs\n";
  const error_case cases[] = {
    { { "-shared", "local.o" }, local },
    { { "-pie", "local.o" }, local },
    { { "-shared", "tls.o" }, "tls.o:(.toc+0x4): R_PPC64_DTPMOD64 reloc unsupported here\n" },
    { { "tls.o" }, "tls.o:(.toc+0x4): R_PPC64_DTPMOD64 reloc unsupported here\n" },
  };
  for (const error_case &c : cases)
    {
      SCOPED_TRACE (c.args[0] + " " + c.args.back ());
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-o", "out" });
      run_result r = f.tool (zelk, args);
      EXPECT_EQ (r.status, 1);
      // Only the refusal: the relocations the scan never reached are not
      // relocated (which reported an internal assertion after it).
      EXPECT_EQ (r.err, c.err);
    }
}

// Plain relocations at the edges of what they take, each in a program of
// its own at fixed addresses: a high-adjusted half that rounds, a TOC
// load whose addis goes, a call out of reach that goes through a stub, a
// 16-bit field that overflows, and a DS field and a branch's field whose
// values are not multiples of 4.
TEST (zelk_ppc64_link, plain_relocation_edges)
{
  struct edge_case
  {
    const char *code;
    int status;
    std::string err;                 // what comes first on the standard error
    std::vector<uint64_t> words;     // the first doublewords of .text
  };
  const std::string where = "c.o: in function `_start':\n(.text+0x";
  const edge_case cases[] = {
    { "\tlis 4, far@ha\n\taddi 4, 4, far@l", 0, "", { 0x3c80100438848000 } },
    { "\taddis 6, 2, near@toc@ha\n\tld 6, near@toc@l(6)", 0, "", { 0x60000000e8c28000 } },
    { "\tbl far_fn\n\tnop", 0, "", { 0xe98280107d8903a6, 0x4e80042000000000, 0, 0, 0x4bffffe160000000 } },
    { "\tli 5, far", 1, where + "2): relocation truncated to fit: R_PPC64_ADDR16 against `<local symbol>'\n", {} },
    { "\tld 3, odd@toc@l(2)", 1, where + "2): error: R_PPC64_TOC16_LO_DS not a multiple of 4\n", {} },
    { "\tbc 12, 2, t_odd", 1, where + "0): error: R_PPC64_REL14 not a multiple of 4\n", {} },
  };
  const char script[] = "SECTIONS { . = 0x10000000; .text : { *(.text) } . = 0x10020000; .data : { *(.data) }\n"
                        "  .toc : { *(.toc) } . = 0x10038000; .high : { *(.high) }\n"
                        "  . = 0x14000000; .far : { *(.far) } }\n";
  for (const edge_case &c : cases)
    {
      SCOPED_TRACE (c.code);
      fixture f;
      write_file (f.dir.file ("s.ld"), script);
      f.assemble ("c", std::string ("\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n") + c.code
                         + "\n\tblr\n\t.data\n\t.p2align 3\nnear:\t.quad 1\n\t.byte 0, 0\nodd:\t.byte 0\n"
                           "\t.section .high,\"aw\"\nfar:\t.quad 0\n\t.section .far,\"ax\"\n\t.globl far_fn\n"
                           "far_fn:\tblr\n\t.section .odd,\"ax\"\n\t.byte 0, 0\n\t.globl t_odd\nt_odd:\tblr\n");
      run_result r = f.tool (zelk, { "-T", "s.ld", "-o", "out", "c.o" });
      EXPECT_EQ (r.status, c.status);
      EXPECT_EQ (r.err.substr (0, c.err.size ()), c.err);
      if (c.status != 0)
        continue;
      EXPECT_EQ (r.err, "");
      std::vector<uint64_t> text = doublewords (f.listing ("/usr/bin/llvm-readelf", { "-x", ".text", "out" }));
      ASSERT_GE (text.size (), c.words.size ());
      text.resize (c.words.size ());
      EXPECT_EQ (text, c.words);
    }
}
} // namespace

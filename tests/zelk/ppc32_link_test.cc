// 32-bit PowerPC links through zelk: a freestanding static program whose
// words match ld.lld's and which runs under qemu-ppc; C programs linked
// against the Debian cross C library with the secure and the BSS PLT as
// dynamic executables, PIEs and with a zelk-linked shared library; the
// dynamic relocations of data words; the "@plt" symbols the symbol lister
// makes for the secure PLT's stubs; and the relocation errors. C inputs are
// compiled here by clang --target=powerpc-linux-gnu, assembly by llvm-mc.
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string sysroot = "/usr/powerpc-linux-gnu";
const std::string lib = sysroot + "/lib/";
const std::string gcc = "/usr/lib/gcc-cross/powerpc-linux-gnu/12/";

struct workspace
{
  scratch_dir dir;
  run_options opts;

  workspace () { opts.cwd = dir.path (); }

  void
  tool (const std::string &program, const std::vector<std::string> &args)
  {
    run_result r = run_program ("/usr/bin/" + program, args, opts);
    ASSERT_EQ (r.status, 0) << program << ": " << r.err;
  }

  void
  compile (const std::string &name, const std::string &source, const std::vector<std::string> &flags)
  {
    write_file (dir.file (name + ".c"), source);
    std::vector<std::string> args = { "--target=powerpc-linux-gnu", "--sysroot=" + sysroot, "-O1", "-c",
                                      name + ".c", "-o", name + ".o" };
    args.insert (args.end (), flags.begin (), flags.end ());
    tool ("clang", args);
  }

  void
  assemble (const std::string &name, const std::string &source)
  {
    write_file (dir.file (name + ".s"), source);
    tool ("llvm-mc", { "--triple=powerpc-linux-gnu", "-filetype=obj", name + ".s", "-o", name + ".o" });
  }

  run_result
  link (const std::vector<std::string> &args)
  {
    std::vector<std::string> all = { "-m", "elf32ppc" };
    all.insert (all.end (), args.begin (), args.end ());
    return run_program (zelk, all, opts);
  }

  std::string
  output_of (const std::string &program, const std::vector<std::string> &args)
  {
    return run_program ("/usr/bin/" + program, args, opts).out;
  }
};

// A freestanding program over two files: cross-file calls, a switch table,
// function and data pointers, a 64-bit constant; it exits with a status
// computed from them all.
const char freestanding_main[] = R"(
extern int table_sum (void);
extern int apply (int (*) (int), int);
extern int twice (int);
extern const char *names[];
long long big = 0x123456789abcLL;
static void
sys_exit (int code)
{
  register int r0 __asm__ ("r0") = 1;
  register int r3 __asm__ ("r3") = code;
  __asm__ volatile ("sc" : : "r" (r0), "r" (r3));
}
int
classify (int x)
{
  switch (x)
    {
    case 0: return 3;
    case 1: return 7;
    case 2: return 11;
    case 3: return 13;
    case 4: return 17;
    case 5: return 19;
    default: return 1;
    }
}
void
_start (void)
{
  int v = table_sum () + apply (twice, 4) + classify (3) + names[1][0] + (int) (big >> 40);
  sys_exit (v & 0xff);
}
)";

const char freestanding_data[] = R"(
static int values[4] = { 1, 2, 3, 4 };
int *value_ptrs[4] = { &values[0], &values[1], &values[2], &values[3] };
const char *names[] = { "alpha", "beta" };
int twice (int x) { return 2 * x; }
int apply (int (*f) (int), int x) { return f (x) + f (1); }
int table_sum (void) { int s = 0; for (int i = 0; i < 4; i++) s += *value_ptrs[i]; return s; }
)";

// Every address fixed, so that both linkers' words can be compared.
const char fixed_script[] = R"(ENTRY(_start)
SECTIONS
{
  .text 0x10000100 : { *(.text .text.*) }
  .rodata 0x10001000 : { *(.rodata .rodata.*) }
  .data 0x10020000 : { *(.data .data.*) }
  .sdata 0x10021000 : { *(.sdata .sdata.*) }
  .bss 0x10022000 : { *(.bss .bss.* .sbss .sbss.*) }
  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note.*) }
}
)";
}

TEST (zelk_ppc32_link, freestanding_program_has_lld_words_and_runs)
{
  workspace w;
  w.compile ("main", freestanding_main, { "-fno-pic", "-O2" });
  w.compile ("data", freestanding_data, { "-fno-pic", "-O2" });
  write_file (w.dir.file ("fixed.ld"), fixed_script);
  run_result r = w.link ({ "-T", "fixed.ld", "main.o", "data.o", "-o", "zelk.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  w.tool ("ld.lld", { "-T", "fixed.ld", "main.o", "data.o", "-o", "lld.out" });
  auto words = [&w] (const std::string &file) {
    std::string text = w.output_of ("llvm-objdump", { "-d", "-s", "-j", ".text", "-j", ".rodata", "-j", ".data",
                                                      "-j", ".sdata", file });
    return text.substr (text.find ("Contents of section"));
  };
  EXPECT_EQ (words ("zelk.out"), words ("lld.out"));
  run_result ran = run_program ("/usr/bin/qemu-ppc", { "./zelk.out" }, w.opts);
  // 10 + 10 + 13 + 'b' + 0x12.
  EXPECT_EQ (ran.status, (10 + 10 + 13 + 'b' + 0x12) & 0xff);
}

// Programs against the C library: the objects choose the PLT (clang's
// default objects call through the BSS PLT, -msecure-plt ones compute
// their GOT pointer and take the secure one), as an executable, a PIE and
// with a shared library that zelk links too.
TEST (zelk_ppc32_link, c_programs_run_with_either_plt)
{
  ASSERT_TRUE (installed ({lib + "libc.so", gcc + "crtbeginS.o"}));
  const char library[] = R"(
#include <stdio.h>
int shared_counter = 5;
static int add_counter (int a) { return a + shared_counter; }
int (*lib_ptr) (int) = add_counter;
int lib_call (int x) { printf ("lib %d\n", x); return lib_ptr (x); }
)";
  const char program[] = R"(
#include <stdio.h>
#include <stdlib.h>
extern int shared_counter;
extern int lib_call (int);
int
main (int argc, char **argv)
{
  char *p = malloc (16);
  sprintf (p, "%d", argc * 21);
  printf ("hello %s\n", p);
  shared_counter = 10;
  printf ("%d\n", lib_call (32));
  return 0;
}
)";
  struct plt_case
  {
    std::vector<std::string> flags;
    std::string plt_type;        // of the executable's .plt
  };
  const plt_case cases[] = {
    { { "-msecure-plt" }, "PROGBITS" },
    { {}, "NOBITS" },
  };
  for (const plt_case &c : cases)
    {
      SCOPED_TRACE (c.flags.empty () ? "bss" : "secure");
      workspace w;
      std::vector<std::string> pic = c.flags, pie = c.flags;
      pic.push_back ("-fPIC");
      pie.push_back ("-fPIE");
      w.compile ("lib", library, pic);
      w.compile ("main", program, pie);
      run_result so = w.link ({ "-shared", gcc + "crtbeginS.o", "lib.o", "-L" + lib, "-lc", gcc + "crtendS.o", "-o",
                                "libcounter.so" });
      ASSERT_EQ (so.status, 0) << so.err;
      struct kind
      {
        std::string start;
        std::string crtbegin, crtend;
        std::vector<std::string> options;
      };
      const kind kinds[] = {
        { "crt1.o", "crtbegin.o", "crtend.o", {} },
        { "Scrt1.o", "crtbeginS.o", "crtendS.o", { "-pie" } },
      };
      for (const kind &k : kinds)
        {
          std::vector<std::string> args = k.options;
          args.insert (args.end (), { "--dynamic-linker", lib + "ld.so.1", lib + k.start, lib + "crti.o",
                                      gcc + k.crtbegin, "main.o", "libcounter.so", "-L" + lib, "-lc",
                                      gcc + "libgcc.a", gcc + k.crtend, lib + "crtn.o", "-o", "main" });
          run_result r = w.link (args);
          ASSERT_EQ (r.status, 0) << r.err;
          run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "-E", "LD_LIBRARY_PATH=.", "./main" },
                                        w.opts);
          EXPECT_EQ (ran.out, "hello 21\nlib 32\n42\n") << ran.err;
          EXPECT_EQ (ran.status, 0);
          std::string sections = w.output_of ("llvm-readelf", { "-S", "main" });
          EXPECT_TRUE (std::regex_search (sections, std::regex (" \\.plt +" + c.plt_type + " "))) << sections;
        }
    }
}

// The stubs of the secure PLT are named after what they call: 16 bytes
// each, just before the branch table, which leads to the resolver.
TEST (zelk_ppc32_link, plt_stubs_get_synthetic_names)
{
  ASSERT_TRUE (installed (lib + "libc.so"));
  workspace w;
  w.compile ("main", "#include <stdio.h>\nint main (void) { puts (\"a\"); printf (\"%d\\n\", 1); return 0; }\n",
             { "-msecure-plt" });
  run_result r = w.link ({ "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o", "main.o", "-L" + lib,
                           "-lc", lib + "crtn.o", "-o", "main" });
  ASSERT_EQ (r.status, 0) << r.err;
  run_result listed = run_program (program_path ("symra"), { "--synthetic", "-n", "main" }, w.opts);
  ASSERT_EQ (listed.status, 0) << listed.err;
  std::map<std::string, unsigned long> at;
  std::istringstream in (listed.out);
  for (std::string line; std::getline (in, line);)
    {
      std::smatch m;
      if (std::regex_match (line, m, std::regex ("([0-9a-f]{8}) [TW] (\\S+)")))
        at[m[2]] = std::stoul (m[1], nullptr, 16);
    }
  for (const char *name : { "puts@plt", "printf@plt", "__libc_start_main@plt", "__glink", "__glink_PLTresolve" })
    ASSERT_EQ (at.count (name), 1u) << name << "\n" << listed.out;
  EXPECT_EQ (at["printf@plt"] < at["puts@plt"] ? at["puts@plt"] - at["printf@plt"]
                                               : at["printf@plt"] - at["puts@plt"],
             16u);
  unsigned long last = 0;
  for (const auto &[name, address] : at)
    if (name.size () > 4 && name.compare (name.size () - 4, 4, "@plt") == 0)
      last = std::max (last, address);
  EXPECT_EQ (last + 16, at["__glink"]);
  EXPECT_GT (at["__glink_PLTresolve"], at["__glink"]);
  run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "./main" }, w.opts);
  EXPECT_EQ (ran.out, "a\n1\n");
}

// Data words of a shared library and a PIE: against a symbol another module
// may define, a relocation naming it with the field left 0 (the unaligned
// form at an odd address, the aligned one at an aligned address); against
// the output's own data, a RELATIVE one.
TEST (zelk_ppc32_link, data_words_get_dynamic_relocations)
{
  workspace w;
  w.assemble ("d", "\t.data\n\t.globl ptrs\nptrs:\n\t.long ext\n\t.byte 0\n\t.reloc ., R_PPC_ADDR32, ext+4\n"
                   "\t.long 0\n\t.p2align 2\n\t.long loc\n\t.reloc ., R_PPC_UADDR32, ext\n\t.long 0\n"
                   "loc:\t.long 7\n");
  for (const char *kind : { "-shared", "-pie" })
    {
      SCOPED_TRACE (kind);
      run_result r = w.link ({ kind, "-e", "0", "--unresolved-symbols=ignore-all", "d.o", "-o", "out" });
      ASSERT_EQ (r.status, 0) << r.err;
      std::string relocs = w.output_of ("llvm-readelf", { "-r", "--syms", "out" });
      std::smatch m;
      ASSERT_TRUE (std::regex_search (relocs, m, std::regex ("([0-9a-f]{8}) +0 NOTYPE +GLOBAL DEFAULT +[0-9]+ ptrs")))
        << relocs;
      unsigned long ptrs = std::stoul (m[1], nullptr, 16);
      auto row = [&] (unsigned long offset, const std::string &rest) {
        char address[16];
        snprintf (address, sizeof address, "%08lx", ptrs + offset);
        return std::regex_search (relocs, std::regex (std::string (address) + " +[0-9a-f]+ " + rest));
      };
      EXPECT_TRUE (row (0, "R_PPC_ADDR32 +0+ +ext \\+ 0")) << relocs;
      EXPECT_TRUE (row (5, "R_PPC_UADDR32 +0+ +ext \\+ 4")) << relocs;
      EXPECT_TRUE (row (16, "R_PPC_ADDR32 +0+ +ext \\+ 0")) << relocs;
      char loc[16];
      snprintf (loc, sizeof loc, "%lx", ptrs + 20);
      EXPECT_TRUE (row (12, std::string ("R_PPC_RELATIVE +") + loc)) << relocs;
      std::string data = w.output_of ("llvm-objdump", { "-s", "-j", ".data", "out" });
      EXPECT_NE (data.find (" 00000000 00000000 00000000 00000000"), std::string::npos) << data;
    }
}

TEST (zelk_ppc32_link, relocation_errors)
{
  struct error_case
  {
    const char *source;
    std::vector<std::string> options;
    std::string err;
  };
  const error_case cases[] = {
    // A DS-form load whose low bits belong to the instruction.
    { "\t.globl _start\n_start:\n\t.long 0xe8630000\n\t.reloc _start+2, R_PPC_ADDR16_LO, y\n"
      "\t.data\n\t.long 1\n\t.byte 0,0\n\t.globl y\ny:\t.long 2\n",
      {},
      "x.o: in function `_start':\n(.text+0x2): error: R_PPC_ADDR16_LO against `y' not a multiple of 4\n" },
    // An addend on a GOT access is reported and ignored; the link goes on.
    { "\t.globl _start\n_start:\n\tlwz 3, 0(30)\n\t.reloc _start+2, R_PPC_GOT16, x+4\n\tblr\n"
      "\t.data\n\t.globl x\nx:\t.long 1\n",
      {},
      "x.o: in function `_start':\n(.text+0x2): non-zero addend on R_PPC_GOT16 reloc against `x'\n" },
    { "\t.globl _start\n_start:\n\tblr\n\t.data\n\t.globl x\nx:\t.long 1\n\t.reloc ., R_PPC_COPY, x\n\t.long 0\n",
      {},
      "x.o: R_PPC_COPY unsupported\n" },
    { "\t.globl _start\n_start:\n\tblr\n\t.data\n\t.reloc ., R_PPC_PLTREL32, _start\n\t.long 0\n",
      {},
      "x.o: R_PPC_PLTREL32 unsupported\n" },
    // GOT accesses from a section the relocation scan does not look at
    // (it is not allocated): without a GOT at all, and with a GOT and local
    // GOT words of the input but none for this symbol.
    { "\t.globl _start\n_start:\n\tblr\n\t.data\n\t.globl x\nx:\t.long 1\n\t.section .info,\"\",@progbits\n"
      "\t.reloc ., R_PPC_GOT16, x\n\t.long 0\n",
      {},
      "x.o:(.info+0x0): R_PPC_GOT16 reloc against `x' has no GOT entry\n" },
    { "\t.globl _start\n_start:\n\tlwz 3,0(30)\n\t.reloc _start+2, R_PPC_GOT16, .text\n\tblr\n\t.data\n\t.long 1\n"
      "\t.section .info,\"\",@progbits\n\t.reloc ., R_PPC_GOT16, .data\n\t.long 0\n",
      {},
      "x.o:(.info+0x0): R_PPC_GOT16 reloc against `.data' has no GOT entry\n" },
    // Small data reached through a base register must lie in a small-data
    // section (R_PPC_EMB_SDA21, which llvm-mc does not name: an ADDR32
    // made one below).
    { "\t.globl _start\n_start:\n\tblr\n\t.data\n\t.reloc ., R_PPC_ADDR32, _start+0x5a5a\n\t.long 0\n",
      {},
      "x.o: the target (_start) of a R_PPC_EMB_SDA21 relocation is in the wrong output section (.text)\n" },
  };
  for (const error_case &c : cases)
    {
      SCOPED_TRACE (c.err);
      workspace w;
      w.assemble ("x", c.source);
      if (c.err.find ("R_PPC_EMB_SDA21") != std::string::npos)
        {
          // The one relocation with addend 0x5a5a: its type byte precedes
          // the addend.
          std::string bytes = read_file (w.dir.file ("x.o"));
          size_t at = bytes.find (std::string ("\x00\x00\x5a\x5a", 4));
          ASSERT_NE (at, std::string::npos);
          ASSERT_EQ (bytes[at - 1], 1);
          bytes[at - 1] = 0x6d;
          write_file (w.dir.file ("x.o"), bytes);
        }
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "x.o", "-o", "out" });
      run_result r = w.link (args);
      bool fatal = c.err.find ("non-zero addend") == std::string::npos;
      EXPECT_EQ (r.status, fatal ? 1 : 0);
      EXPECT_EQ (r.err.rfind (c.err, 0) == 0 || r.err.rfind (zelk + ": " + c.err, 0) == 0, true) << r.err;
    }
}

// Code that is not position-independent takes a library function's address
// as a constant: the executable's .dynsym entry then carries the stub's
// address, so that the library's own pointer to the function equals it.
// Without the address taken the entry stays 0.
TEST (zelk_ppc32_link, function_pointers_compare_equal_across_modules)
{
  ASSERT_TRUE (installed ({lib + "libc.so", gcc + "crtbegin.o"}));
  // clang's default objects take the BSS PLT.
  for (const char *plt : { "-msecure-plt", "-O1" })
    {
      SCOPED_TRACE (plt);
      workspace w;
      w.compile ("lib", "#include <stdio.h>\nint (*lib_puts (void)) (const char *) { return puts; }\n",
                 { plt, "-fPIC" });
      w.compile ("main",
                 "#include <stdio.h>\nextern int (*lib_puts (void)) (const char *);\n"
                 "int main (void) { int (*p) (const char *) = puts; p (\"via pointer\");\n"
                 "  printf (\"%d\\n\", p == lib_puts ()); return 0; }\n",
                 { plt, "-fno-pic" });
      run_result so = w.link ({ "-shared", "lib.o", "-L" + lib, "-lc", "-o", "libfp.so" });
      ASSERT_EQ (so.status, 0) << so.err;
      run_result r = w.link ({ "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o", gcc + "crtbegin.o",
                               "main.o", "libfp.so", "-L" + lib, "-lc", gcc + "crtend.o", lib + "crtn.o", "-o",
                               "main" });
      ASSERT_EQ (r.status, 0) << r.err;
      run_result ran
        = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "-E", "LD_LIBRARY_PATH=.", "./main" }, w.opts);
      EXPECT_EQ (ran.out, "via pointer\n1\n") << ran.err;
      std::string symbols = w.output_of ("llvm-readelf", { "--dyn-syms", "main" });
      const std::regex taken ("(?!00000000)[0-9a-f]{8} +0 FUNC +GLOBAL DEFAULT +UND puts@");
      EXPECT_TRUE (std::regex_search (symbols, taken)) << symbols;
      EXPECT_TRUE (std::regex_search (symbols, std::regex ("00000000 +0 FUNC +GLOBAL DEFAULT +UND printf@")))
        << symbols;
    }
}

// A damaged secure-PLT executable whose pointers to the branch table (the
// GOT word after DT_PPC_GOT's and the first .plt word) lead outside every
// section, or to the last bytes of the code: the symbol lister reads no word
// outside its section and makes no stub names from what it cannot read.
TEST (zelk_ppc32_link, damaged_branch_table_pointers)
{
  ASSERT_TRUE (installed (lib + "libc.so"));
  workspace w;
  w.compile ("main", "#include <stdio.h>\nint main (void) { puts (\"a\"); return 0; }\n", { "-msecure-plt" });
  run_result r = w.link ({ "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o", "main.o", "-L" + lib,
                           "-lc", lib + "crtn.o", "-o", "main" });
  ASSERT_EQ (r.status, 0) << r.err;
  // Section name -> address, file offset and size; the DT_PPC_GOT value.
  struct placed
  {
    unsigned long address, offset, size;
  };
  std::map<std::string, placed> sections;
  std::istringstream in (w.output_of ("llvm-readelf", { "-S", "main" }));
  for (std::string line; std::getline (in, line);)
    {
      std::smatch m;
      if (std::regex_search (line, m, std::regex ("\\] (\\S+) +\\S+ +([0-9a-f]{8}) ([0-9a-f]{6}) ([0-9a-f]{6})")))
        sections[m[1]] = { std::stoul (m[2], nullptr, 16), std::stoul (m[3], nullptr, 16),
                           std::stoul (m[4], nullptr, 16) };
    }
  std::smatch m;
  std::string dynamic = w.output_of ("llvm-readelf", { "-d", "main" });
  ASSERT_TRUE (std::regex_search (dynamic, m, std::regex ("\\(PPC_GOT\\) +0x([0-9a-f]+)"))) << dynamic;
  unsigned long ppc_got = std::stoul (m[1], nullptr, 16);
  ASSERT_TRUE (sections.count (".got") && sections.count (".plt") && sections.count (".text"));
  const std::string bytes = read_file (w.dir.file ("main"));
  auto file_offset = [&] (const char *section, unsigned long address) {
    return sections[section].offset + (address - sections[section].address);
  };
  const unsigned long text_end = sections[".text"].address + sections[".text"].size;
  for (unsigned long table : { 0x7ffffff0ul, text_end - 2 })
    {
      SCOPED_TRACE (table);
      std::string damaged = bytes;
      for (size_t at : { file_offset (".got", ppc_got + 4), file_offset (".plt", sections[".plt"].address) })
        for (int i = 0; i < 4; i++)
          damaged[at + i] = (char) (table >> (24 - 8 * i));
      write_file (w.dir.file ("damaged"), damaged);
      run_result listed = run_program (program_path ("symra"), { "--synthetic", "damaged" }, w.opts);
      EXPECT_EQ (listed.status, 0) << listed.err;
      EXPECT_EQ (listed.out.find ("puts@plt"), std::string::npos) << listed.out;
    }
}

// Where the built-in script puts the GOT and the PLT for each layout: the
// secure PLT's .plt (data) right after the .got that closes the
// read-only-after-relocation area, inside it with -z relro -z now; the BSS
// PLT's .got just before the small data and its .plt (code, no contents)
// after .sbss; --sdata-got moves .got there for the secure PLT too.
TEST (zelk_ppc32_link, got_and_plt_places)
{
  ASSERT_TRUE (installed ({lib + "libc.so", gcc + "crtbegin.o"}));
  workspace w;
  w.compile ("main", "#include <stdio.h>\nint main (void) { puts (\"a\"); return 0; }\n", { "-msecure-plt" });
  // Small data, which clang does not make for Linux.
  w.assemble ("small", "\t.section .sdata,\"aw\"\n\t.globl sd\nsd:\t.long 1\n\t.section .sbss,\"aw\",@nobits\n"
                       "\t.globl sb\nsb:\t.zero 4\n\t.section .note.GNU-stack,\"\",@progbits\n");
  struct layout_case
  {
    std::vector<std::string> options;
    std::string order;                  // of .got, .plt, .data, small data and .bss, with .plt's type and flags
    bool plt_in_relro;
  };
  const layout_case cases[] = {
    { {}, ".got .plt(PROGBITS WA) .data .sdata .sbss .bss", false },
    { { "-z", "relro", "-z", "now" }, ".got .plt(PROGBITS WA) .data .sdata .sbss .bss", true },
    { { "--bss-plt" }, ".data .got .sdata .sbss .plt(NOBITS WAX) .bss", false },
    { { "--sdata-got" }, ".plt(PROGBITS WA) .data .got .sdata .sbss .bss", false },
  };
  for (const layout_case &c : cases)
    {
      SCOPED_TRACE (c.order);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o",
                                  gcc + "crtbegin.o", "main.o", "small.o", "-L" + lib, "-lc", gcc + "crtend.o",
                                  lib + "crtn.o", "-o", "main" });
      run_result r = w.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      std::string listing = w.output_of ("llvm-readelf", { "-S", "-l", "main" });
      std::string order;
      unsigned long plt_end = 0;
      std::istringstream in (listing);
      for (std::string line; std::getline (in, line);)
        {
          std::smatch m;
          if (!std::regex_search (line, m,
                                  std::regex ("\\] (\\.got|\\.plt|\\.data|\\.sdata|\\.sbss|\\.bss) +(\\S+) +([0-9a-f]{8}) [0-9a-f]{6} "
                                              "([0-9a-f]{6}) \\S+ +(\\S+)")))
            continue;
          order += (order.empty () ? "" : " ") + m[1].str ();
          if (m[1] == ".plt")
            {
              order += "(" + m[2].str () + " " + m[5].str () + ")";
              plt_end = std::stoul (m[3], nullptr, 16) + std::stoul (m[4], nullptr, 16);
            }
        }
      EXPECT_EQ (order, c.order) << listing;
      std::smatch relro;
      bool has_relro = std::regex_search (listing, relro,
                                          std::regex ("GNU_RELRO +0x[0-9a-f]+ 0x([0-9a-f]+) 0x[0-9a-f]+ 0x[0-9a-f]+ "
                                                      "0x([0-9a-f]+)"));
      EXPECT_EQ (has_relro && plt_end <= std::stoul (relro[1], nullptr, 16) + std::stoul (relro[2], nullptr, 16),
                 c.plt_in_relro)
        << listing;
      run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "./main" }, w.opts);
      EXPECT_EQ (ran.out, "a\n") << ran.err;
    }
}

// Stubs carry symbols by default in a position-independent output only:
// "00008000.got2.plt_pic32.puts" for a call through the caller's .got2.
TEST (zelk_ppc32_link, stub_symbols)
{
  ASSERT_TRUE (installed (lib + "libc.so"));
  workspace w;
  const char source[] = "#include <stdio.h>\nint main (int argc, char **argv) { return puts (argv[0]); }\n";
  w.compile ("pie", source, { "-msecure-plt", "-fPIE" });
  w.compile ("exe", source, { "-msecure-plt", "-fno-pic" });
  struct label_case
  {
    std::vector<std::string> options;
    std::string label;          // empty: no stub symbols
  };
  const label_case cases[] = {
    { { "-pie", lib + "Scrt1.o", "pie.o" }, "00008000.got2.plt_pic32.puts" },
    { { "-pie", "--no-emit-stub-syms", lib + "Scrt1.o", "pie.o" }, "" },
    { { lib + "crt1.o", "exe.o" }, "" },
    { { "--emit-stub-syms", lib + "crt1.o", "exe.o" }, "00000000.plt_call32.puts" },
  };
  for (const label_case &c : cases)
    {
      SCOPED_TRACE (c.options[0]);
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "--dynamic-linker", lib + "ld.so.1", lib + "crti.o", "-L" + lib, "-lc",
                                  lib + "crtn.o", "-o", "main" });
      run_result r = w.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string symbols = run_program (program_path ("symra"), { "main" }, w.opts).out;
      if (c.label.empty ())
        EXPECT_EQ (symbols.find ("plt_"), std::string::npos) << symbols;
      else
        EXPECT_NE (symbols.find (c.label + "\n"), std::string::npos) << symbols;
    }
}

// Words at odd addresses that hold the addresses of the output's own data
// and code get R_PPC_UADDR32 against a section symbol; the dynamic linker
// adds only the load bias to their addends. One of the targets lies in
// ".sdata", an output section the linker makes itself and gives no .dynsym
// entry: such relocations name the one section symbol the link keeps.
TEST (zelk_ppc32_link, unaligned_local_addresses_in_a_pie_and_a_library_run)
{
  ASSERT_TRUE (installed ({lib + "libc.so", gcc + "crtbeginS.o"}));
  const char *table = R"(
#include <stdio.h>
static int in_data = 42;
static int in_sdata __attribute__ ((section (".sdata"))) = 7;
static const char text[] = "read-only";
static int add (int a, int b) { return a + b; }
struct __attribute__ ((packed)) entry { char tag; int *value; const char *name; int (*fn) (int, int); };
struct entry entries[2] = { { 'd', &in_data, text, add }, { 's', &in_sdata, text + 5, add } };
void show (void)
{
  for (int i = 0; i < 2; i++)
    printf ("%c %d %s %d\n", entries[i].tag, *entries[i].value, entries[i].name, entries[i].fn (i, 10));
}
)";
  const char *main_source = "void show (void);\nint main (void) { show (); return 0; }\n";
  const std::string expected = "d 42 read-only 10\ns 7 only 11\n";
  workspace w;
  w.compile ("table", table, { "-msecure-plt", "-fPIC" });
  w.compile ("main", main_source, { "-msecure-plt", "-fPIE" });
  run_result so = w.link ({ "-shared", "table.o", "-L" + lib, "-lc", "-o", "libtable.so" });
  ASSERT_EQ (so.status, 0) << so.err;
  const std::vector<std::string> start = { "--dynamic-linker", lib + "ld.so.1", lib + "Scrt1.o", lib + "crti.o",
                                           gcc + "crtbeginS.o" };
  const std::vector<std::string> end = { "-L" + lib, "-lc", gcc + "crtendS.o", lib + "crtn.o" };
  struct variant
  {
    std::string output;
    std::vector<std::string> inputs;
  };
  for (const variant &v : { variant { "pie", { "main.o", "table.o" } }, variant { "with-library", { "main.o", "libtable.so" } } })
    {
      SCOPED_TRACE (v.output);
      std::vector<std::string> args = { "-pie", "-o", v.output };
      args.insert (args.end (), start.begin (), start.end ());
      args.insert (args.end (), v.inputs.begin (), v.inputs.end ());
      args.insert (args.end (), end.begin (), end.end ());
      run_result linked = w.link (args);
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, "");
      run_result ran
        = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "-E", "LD_LIBRARY_PATH=.", "./" + v.output }, w.opts);
      EXPECT_EQ (ran.status, 0) << ran.err;
      EXPECT_EQ (ran.out, expected);
    }
  for (const std::string file : { "pie", "libtable.so" })
    {
      SCOPED_TRACE (file);
      std::string relocs = w.output_of ("llvm-readelf", { "-r", "--dyn-syms", file });
      auto count = [&] (const std::regex &re) {
        return std::distance (std::sregex_iterator (relocs.begin (), relocs.end (), re), std::sregex_iterator ());
      };
      EXPECT_EQ (count (std::regex ("R_PPC_UADDR32 ")), 6) << relocs;
      EXPECT_EQ (count (std::regex (" SECTION +LOCAL ")), 1) << relocs;
    }
}

// A hidden definition in an archive member meets a shared library's
// default-versioned definition of the same name that no regular object
// has referred to yet: the member's definition takes over, without a
// "multiple definition" report. The C library defines
// __frame_state_for@@GLIBC_2.0, which the compiler runtime's unwinder
// (libgcc_eh.a) defines hidden as well.
TEST (zelk_ppc32_link, hidden_member_definition_replaces_a_default_versioned_one)
{
  ASSERT_TRUE (installed ({lib + "libc.so", gcc + "libgcc_eh.a"}));
  workspace w;
  w.compile ("lib", "int foo (void) { return 1; }\n", { "-fPIC" });
  w.compile ("member", "__attribute__ ((visibility (\"hidden\"))) int foo (void) { return 2; }\n"
                       "int bar (void) { return foo () + 40; }\n", {});
  w.compile ("main", "#include <stdio.h>\nint bar (void);\nint main (void) { printf (\"%d\\n\", bar ()); return 0; }\n",
             {});
  write_file (w.dir.file ("ver.map"), "V1 { global: foo; local: *; };\n");
  run_result so = w.link ({ "-shared", "--version-script", "ver.map", "lib.o", "-o", "libv.so" });
  ASSERT_EQ (so.status, 0) << so.err;
  w.tool ("llvm-ar", { "rc", "libmember.a", "member.o" });
  const std::vector<std::string> start = { "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o", lib + "crti.o",
                                           gcc + "crtbegin.o" };
  std::vector<std::string> args = start;
  args.insert (args.end (), { "main.o", "libv.so", "libmember.a", "-L" + lib, "-lc", gcc + "crtend.o",
                              lib + "crtn.o", "-o", "main" });
  run_result linked = w.link (args);
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "-E", "LD_LIBRARY_PATH=.", "./main" }, w.opts);
  EXPECT_EQ (ran.out, "42\n") << ran.err;

  // The unwinder against the C library.
  w.compile ("walk", R"(#include <stdio.h>
#include <unwind.h>
static int frames;
static _Unwind_Reason_Code count (struct _Unwind_Context *c, void *a) { (void) c; (void) a; frames++; return _URC_NO_REASON; }
int main (void) { _Unwind_Backtrace (count, 0); printf ("%s\n", frames > 1 ? "frames" : "none"); return 0; }
)",
             {});
  // The unwinder finds the program's frames through the header table.
  args = { "--eh-frame-hdr" };
  args.insert (args.end (), start.begin (), start.end ());
  args.insert (args.end (), { "walk.o", "-L" + lib, "-lc", gcc + "libgcc.a", gcc + "libgcc_eh.a", gcc + "crtend.o",
                              lib + "crtn.o", "-o", "walk" });
  linked = w.link (args);
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "./walk" }, w.opts);
  EXPECT_EQ (ran.out, "frames\n") << ran.err;
}

// Call stubs of the secure PLT are 16 bytes apart; --plt-align alone
// aligns each to 32 bytes, --plt-align=N to 2^N, and the programs run.
TEST (zelk_ppc32_link, plt_align_spaces_the_call_stubs)
{
  ASSERT_TRUE (installed (lib + "libc.so"));
  workspace w;
  w.compile ("main",
             "#include <stdio.h>\n#include <string.h>\n"
             "int main (int argc, char **argv) { printf (\"%d\\n\", (int) strlen (argv[0]) > 0); puts (\"x\"); "
             "return 0; }\n",
             { "-msecure-plt", "-fno-builtin" });
  struct align_case
  {
    std::vector<std::string> options;
    unsigned long spacing;
  };
  const align_case cases[] = {
    { {}, 16 }, { { "--plt-align" }, 32 }, { { "--plt-align=6" }, 0 }, { { "--plt-align=4" }, 16 },
    { { "--plt-align=5" }, 32 }, { { "--plt-align", "--no-plt-align" }, 16 },
  };
  for (const align_case &c : cases)
    {
      SCOPED_TRACE (c.options.empty () ? "default" : c.options.back ());
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "--emit-stub-syms", "--dynamic-linker", lib + "ld.so.1", lib + "crt1.o",
                                  lib + "crti.o", "main.o", "-L" + lib, "-lc", lib + "crtn.o", "-o", "main" });
      run_result r = w.link (args);
      if (c.spacing == 0)
        {
          EXPECT_NE (r.status, 0);
          EXPECT_NE (r.err.find ("invalid --plt-align `6'"), std::string::npos) << r.err;
          continue;
        }
      ASSERT_EQ (r.status, 0) << r.err;
      std::string symbols = run_program (program_path ("symra"), { "-n", "main" }, w.opts).out;
      std::vector<unsigned long> stubs;
      std::regex stub ("([0-9a-f]{8}) t 00000000\\.plt_call32\\.");
      for (std::sregex_iterator it (symbols.begin (), symbols.end (), stub), end; it != end; ++it)
        stubs.push_back (std::stoul ((*it)[1], nullptr, 16));
      ASSERT_GE (stubs.size (), 4u) << symbols;
      for (size_t i = 1; i < stubs.size (); i++)
        {
          EXPECT_EQ (stubs[i] - stubs[i - 1], c.spacing) << symbols;
          EXPECT_EQ (stubs[i] % c.spacing, 0u) << symbols;
        }
      run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "./main" }, w.opts);
      EXPECT_EQ (ran.out, "1\nx\n") << ran.err;
    }
}

// Relocatable output of two inputs with one link-once group: the second
// copy of the group is dropped, and the relocations that referred to it
// leave the relocation array (its count and size shrink; a section left
// without entries keeps one, emptied). A -q link keeps them as R_PPC_NONE.
TEST (zelk_ppc32_link, relocatable_output_loses_relocations_against_dropped_sections)
{
  workspace w;
  const std::string group = "\t.section .text.foo,\"axG\",@progbits,foo,comdat\n\t.globl foo\nfoo:\n"
                            "\t.cfi_startproc\n\tblr\n\t.cfi_endproc\n";
  const std::string note = "\t.section .note.GNU-stack,\"\",@progbits\n";
  w.assemble ("first", group + "\t.text\n\t.globl _start\n_start:\n\t.cfi_startproc\n\tb foo\n\t.cfi_endproc\n" + note);
  w.assemble ("second", group + "\t.text\n\t.globl two\ntwo:\n\t.cfi_startproc\n\tblr\n\t.cfi_endproc\n"
                        "\t.section .gcc_except_table,\"a\"\n\t.long .text.foo\n\t.long .text.foo+4\n" + note);
  // Section name -> its entries as llvm-readelf lists them, blanks
  // squeezed.
  auto entries_of = [&w] (const std::string &file) {
    std::map<std::string, std::string> entries;
    std::string current;
    std::istringstream in (w.output_of ("llvm-readelf", { "-r", file }));
    for (std::string line; std::getline (in, line);)
      {
        std::smatch m;
        if (std::regex_search (line, m, std::regex ("^Relocation section '(\\S+)'")))
          current = m[1];
        else if (std::regex_search (line, std::regex ("^[0-9a-f]{8} ")))
          entries[current] += std::regex_replace (line, std::regex (" +"), " ") + "\n";
      }
    return entries;
  };
  run_result r = w.link ({ "-r", "first.o", "second.o", "-o", "out.o" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::map<std::string, std::string> entries = entries_of ("out.o");
  EXPECT_EQ (entries[".rela.eh_frame"],
             "0000001c 0000031a R_PPC_REL32 00000000 .text.foo + 0\n00000030 0000021a R_PPC_REL32 00000000 .text + 0\n"
             "00000058 0000021a R_PPC_REL32 00000000 .text + 4\n");
  EXPECT_EQ (entries[".rela.gcc_except_table"], "00000000 00000000 R_PPC_NONE 0\n");
  // The sizes in the headers agree with what is written.
  std::string headers = w.output_of ("llvm-readelf", { "-S", "out.o" });
  EXPECT_TRUE (std::regex_search (headers, std::regex ("\\.rela\\.eh_frame +RELA +00000000 [0-9a-f]{6} 000024 ")))
    << headers;
  EXPECT_TRUE (std::regex_search (headers, std::regex ("\\.rela\\.gcc_except_table +RELA +00000000 [0-9a-f]{6} 00000c ")))
    << headers;

  r = w.link ({ "-q", "first.o", "second.o", "-o", "kept" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string except_table = entries_of ("kept")[".rela.gcc_except_table"];
  EXPECT_TRUE (std::regex_match (except_table, std::regex ("([0-9a-f]{8} 00000000 R_PPC_NONE 0\n){2}"))) << except_table;

  // The relocatable output links on, and the program's frames are read.
  run_result linked = w.link ({ "-e", "_start", "out.o", "-o", "prog" });
  ASSERT_EQ (linked.status, 0) << linked.err;
  run_result frames = run_program ("/usr/bin/llvm-dwarfdump", { "--eh-frame", "prog" }, w.opts);
  EXPECT_EQ (frames.status, 0) << frames.err;
}

// A 16-bit field of code is checked as its instruction reads it: signed
// for addi, unsigned for ori and andi., either for cmpli; a data field by
// its relocation type (a bit field: either).
TEST (zelk_ppc32_link, sixteen_bit_fields_overflow_as_their_instruction_reads_them)
{
  struct field_case
  {
    const char *section;        // its directive
    const char *word;           // the instruction or data the field is in
    const char *value;
    bool fits;
  };
  const field_case cases[] = {
    { ".text", "ori 3,3,0", "0xffff", true },     { ".text", "ori 3,3,0", "0x10000", false },
    { ".text", "andi. 3,3,0", "0x8000", true },   { ".text", "addi 3,3,0", "0x7fff", true },
    { ".text", "addi 3,3,0", "-0x8000", true },   { ".text", "addi 3,3,0", "0x8000", false },
    { ".text", "cmplwi 3,0", "0xffff", true },    { ".text", "cmplwi 3,0", "-1", true },
    { ".text", "cmplwi 3,0", "0x10000", false },  { ".data", ".long 0", "0x8000", true },
    { ".data", ".long 0", "0x10000", false },
  };
  workspace w;
  for (const field_case &c : cases)
    {
      SCOPED_TRACE (std::string (c.word) + " " + c.value);
      w.assemble ("x", std::string ("\t.text\n\t.globl _start\n_start:\n\tblr\n\t") + c.section
                         + "\nfield:\n\t" + c.word + "\n\t.reloc field+2, R_PPC_ADDR16, v\n\t.globl v\n\tv = "
                         + c.value + "\n\t.section .note.GNU-stack,\"\",@progbits\n");
      run_result r = w.link ({ "x.o", "-o", "out" });
      EXPECT_EQ (r.status, c.fits ? 0 : 1) << r.err;
      EXPECT_EQ (r.err.find ("relocation truncated to fit: R_PPC_ADDR16 against") != std::string::npos, !c.fits)
        << r.err;
    }
}

// Common symbols no larger than the small-data limit (-G) go to .sbss;
// larger ones, and all of them without a limit, to .bss; relocatable
// output keeps them common.
TEST (zelk_ppc32_link, small_commons_go_to_sbss)
{
  workspace w;
  w.assemble ("c", "\t.text\n\t.globl _start\n_start:\n\tblr\n\t.comm small,4,4\n\t.comm big,16,4\n"
                   "\t.section .note.GNU-stack,\"\",@progbits\n");
  struct common_case
  {
    std::vector<std::string> options;
    const char *small, *big;    // their sections and sizes (alignment of commons), as llvm-objdump shows them
  };
  const common_case cases[] = {
    { { "-G", "8" }, ".sbss\t00000004", ".bss\t00000010" },
    { {}, ".bss\t00000004", ".bss\t00000010" },
    { { "-G", "8", "-r" }, "*COM*\t00000004", "*COM*\t00000004" },
  };
  for (const common_case &c : cases)
    {
      std::vector<std::string> args = c.options;
      SCOPED_TRACE (args.empty () ? "no limit" : args.back ());
      args.insert (args.end (), { "c.o", "-o", "out" });
      run_result r = w.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string table = w.output_of ("llvm-objdump", { "-t", "out" });
      EXPECT_NE (table.find (std::string (" O ") + c.small + " small\n"), std::string::npos) << table;
      EXPECT_NE (table.find (std::string (" O ") + c.big + " big\n"), std::string::npos) << table;
    }
}

// The 64-bit PowerPC emulations end to end: their options and messages, the
// program headers of a linked executable and whether it runs, where orphan
// sections go, the order of SHF_LINK_ORDER sections and the page-size rules.
// Inputs are freestanding ELFv2 objects that llvm-mc assembles, laid out by
// small linker scripts.
#include <gtest/gtest.h>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "build-id-digest.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");

// A program that exits with status 42 through the system call.
constexpr const char start_source[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n"
                                      "\tli 0,1\n\tli 3,42\n\tsc\n\t.data\n\t.quad 5\n";
constexpr const char script[] = "SECTIONS { . = 0x10000000 + SIZEOF_HEADERS; .text : { *(.text) }\n"
                                " .rodata : { *(.rodata) } . = ALIGN(0x10000); .data : { *(.data) }\n"
                                " .bss : { *(.bss) } }\n";

struct fixture
{
  scratch_dir dir;
  run_options opts;

  fixture ()
  {
    opts.cwd = dir.path ();
    write_file (dir.file ("s.ld"), script);
  }

  void
  assemble (const std::string &name, const std::string &source)
  {
    write_file (dir.file (name + ".s"), source);
    run_result r = run_program ("/usr/bin/llvm-mc", { "--triple=powerpc64-unknown-freebsd14.4", "-filetype=obj",
                                                      name + ".s", "-o", name + ".o" }, opts);
    ASSERT_EQ (r.status, 0) << r.err;
  }

  run_result
  link (std::vector<std::string> args)
  {
    return run_program (zelk, args, opts);
  }

  std::string
  list_elf (const std::vector<std::string> &args)
  {
    return run_program ("/usr/bin/llvm-readelf", args, opts).out;
  }
};

TEST (zelk_ppc64_emulation, option_errors)
{
  fixture f;
  f.assemble ("a", start_source);
  struct option_case
  {
    std::vector<std::string> args;
    std::string err;
  };
  const option_case cases[] = {
    { { "--plt-align=9" }, "invalid --plt-align `9'" },
    { { "--plt-align=4x" }, "invalid --plt-align `4x'" },
    { { "-z", "max-page-size=0x3000" }, "invalid maximum page size `0x3000'" },
    { { "-z", "common-page-size=12k" }, "invalid common page size `12k'" },
    { { "-z", "stack-size=-1" }, "invalid stack size `-1'" },
    { { "--hash-style=gnu" }, "invalid hash style `gnu'" },
    { { "--power10-stubs=maybe" }, "invalid --power10-stubs argument `maybe'" },
    { { "--stub-group-size=12x" }, "invalid number `12x'" },
    { { "--compress-debug-sections=lzma" }, "invalid --compress-debug-sections option: `lzma'" },
    { { "-z", "start-stop-visibility=public" },
      "invalid visibility in `-z start-stop-visibility=public'; must be default, internal, hidden, or protected" },
    { { "-z", "common-page-size=0x20000", "-z", "max-page-size=0x10000" },
      "common page size (0x20000) > maximum page size (0x10000)\n" },
  };
  for (const option_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "a.o", "-T", "s.ld", "-o", "out" });
      run_result r = f.link (args);
      EXPECT_EQ (r.status, 1) << c.args[0];
      EXPECT_EQ (r.err.rfind (zelk + ": " + c.err, 0), 0u) << r.err;
    }
}

TEST (zelk_ppc64_emulation, accepted_options)
{
  fixture f;
  f.assemble ("a", start_source);
  const std::vector<std::string> cases[] = {
    { "--power10-stubs=AUTO" }, { "--power10-stubs" },    { "--plt-align=-6" },  { "--plt-align" },
    { "--stub-group-size=-0x10" }, { "-z", "max-page-size=0" }, { "-z", "now" }, { "--hash-style=both" },
    { "-P", "libaudit.so" }, { "-melf64ppc", "--no-plt-static-chain", "--no-toc-sort" },
    // The raised maximum page puts .data (0x10000 above .text) on the
    // text's page: one read-write-execute segment, whose warning is off.
    { "-z", "common-page-size=0x20000", "--no-warn-rwx-segments" },
  };
  for (const std::vector<std::string> &c : cases)
    {
      std::vector<std::string> args = c;
      args.insert (args.end (), { "a.o", "-T", "s.ld", "-o", "out" });
      run_result r = f.link (args);
      EXPECT_EQ (r.err, "") << c[0];
      EXPECT_EQ (r.status, 0) << c[0];
    }
}

TEST (zelk_ppc64_emulation, unknown_z_keyword)
{
  fixture f;
  f.assemble ("a", start_source);
  run_result r = f.link ({ "-z", "foo", "a.o", "-T", "s.ld", "-o", "out" });
  EXPECT_EQ (r.err, zelk + ": warning: -z foo ignored\n");
  EXPECT_EQ (r.status, 0);
  run_result fatal = f.link ({ "--fatal-warnings", "-z", "foo", "a.o", "-T", "s.ld", "-o", "out" });
  EXPECT_EQ (fatal.err.rfind (zelk + ": error: unsupported option: -z foo\n", 0), 0u) << fatal.err;
  EXPECT_EQ (fatal.status, 1);
}

// Both emulations give the program its segments; the default one marks
// the output for FreeBSD.
TEST (zelk_ppc64_emulation, executable_segments_and_run)
{
  fixture f;
  f.assemble ("a", start_source);
  struct emulation_case
  {
    std::vector<std::string> args;
    std::string os_abi;
  };
  const emulation_case cases[] = {
    { {}, "UNIX - FreeBSD" },
    { { "-melf64ppc_fbsd" }, "UNIX - FreeBSD" },
    { { "-melf64ppc" }, "UNIX - System V" },
  };
  for (const emulation_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "a.o", "-T", "s.ld", "-o", "prog" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string header = f.list_elf ({ "-h", "-l", "prog" });
      EXPECT_NE (header.find ("OS/ABI:                            " + c.os_abi + "\n"), std::string::npos) << header;
      size_t first_load = header.find ("  LOAD ");
      ASSERT_NE (first_load, std::string::npos) << header;
      const std::string first = "  LOAD           0x000000 0x0000000010000000 0x0000000010000000";
      EXPECT_EQ (header.compare (first_load, first.size (), first), 0) << header;
      EXPECT_NE (header.find ("R E 0x10000\n"), std::string::npos) << header;
      EXPECT_NE (header.find ("RW  0x10000\n"), std::string::npos) << header;
      run_result run = run_program ("/usr/bin/qemu-ppc64", { "./prog" }, f.opts);
      EXPECT_EQ (run.status, 42);
    }
}

// Segments follow the link's page sizes: -z max-page-size gives the load
// segments their alignment and lets the data segment share a file page
// with the text, and a common page size above the default maximum raises
// the maximum with it (here .data, 0x10000 above .text, then falls on the
// text's page: one load segment, with the warning that says so). Before,
// segments always followed the target's 0x10000.
TEST (zelk_ppc64_emulation, segments_follow_the_link_page_size)
{
  fixture f;
  f.assemble ("a", start_source);
  struct page_case
  {
    std::vector<std::string> args;
    std::vector<std::string> loads;   // llvm-readelf's LOAD lines
    std::string err;
  };
  const std::string head = "  LOAD           ";
  const page_case cases[] = {
    { { "-z", "max-page-size=0x1000" },
      { head + "0x000000 0x0000000010000000 0x0000000010000000 0x0000f4 0x0000f4 R E 0x1000",
        head + "0x000100 0x0000000010001100 0x0000000010001100 0x000008 0x000008 RW  0x1000" },
      "" },
    { { "-z", "max-page-size=0x4000" },
      { head + "0x000000 0x0000000010000000 0x0000000010000000 0x0000f4 0x0000f4 R E 0x4000",
        head + "0x000100 0x0000000010004100 0x0000000010004100 0x000008 0x000008 RW  0x4000" },
      "" },
    { { "-z", "max-page-size=0x1000", "-T", "s.ld" },
      { head + "0x000000 0x0000000010000000 0x0000000010000000 0x0000f4 0x0000f4 R E 0x1000",
        head + "0x001000 0x0000000010010000 0x0000000010010000 0x000008 0x000008 RW  0x1000" },
      "" },
    { { "-z", "common-page-size=0x20000", "-T", "s.ld" },
      { head + "0x000000 0x0000000010000000 0x0000000010000000 0x010008 0x010008 RWE 0x20000" },
      zelk + ": warning: prog has a LOAD segment with RWX permissions\n" },
  };
  for (const page_case &c : cases)
    {
      std::string trace;
      for (const std::string &a : c.args)
        trace += a + " ";
      SCOPED_TRACE (trace);
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "a.o", "-o", "prog" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, c.err);
      std::string headers = f.list_elf ({ "-l", "-W", "prog" });
      std::vector<std::string> loads;
      for (size_t at = headers.find (head); at != std::string::npos; at = headers.find (head, at + 1))
        loads.push_back (headers.substr (at, headers.find ('\n', at) - at));
      EXPECT_EQ (loads, c.loads) << headers;
      EXPECT_EQ (run_program ("/usr/bin/qemu-ppc64", { "./prog" }, f.opts).status, 42);
    }
}

// Without -T the emulation's built-in script lays the program out: the
// -z combreloc text for elf64ppc_fbsd, the elf64ppc.xc file beside the
// program for elf64ppc; an object of our own assembler runs.
TEST (zelk_ppc64_emulation, built_in_scripts_link_a_program_that_runs)
{
  fixture f;
  write_file (f.dir.file ("a.s"), start_source);
  run_result assembled = run_program ("tessa", { "-o", "a.o", "a.s" }, f.opts);
  ASSERT_EQ (assembled.status, 0) << assembled.err;

  run_result fbsd = f.link ({ "--verbose", "a.o", "-o", "prog" });
  ASSERT_EQ (fbsd.status, 0) << fbsd.err;
  EXPECT_NE (fbsd.out.find ("using internal linker script:\n"), std::string::npos) << fbsd.out;
  EXPECT_NE (fbsd.out.find ("/* Script for -z combreloc */\n"), std::string::npos) << fbsd.out;
  std::string header = f.list_elf ({ "-h", "-l", "prog" });
  EXPECT_NE (header.find ("  LOAD           0x000000 0x0000000010000000"), std::string::npos) << header;
  EXPECT_EQ (run_program ("/usr/bin/qemu-ppc64", { "./prog" }, f.opts).status, 42);

  run_result linux_abi = f.link ({ "-melf64ppc", "--verbose", "a.o", "-o", "prog2" });
  ASSERT_EQ (linux_abi.status, 0) << linux_abi.err;
  EXPECT_NE (linux_abi.out.find ("zelkscripts/elf64ppc.xc"), std::string::npos) << linux_abi.out;
  EXPECT_EQ (run_program ("/usr/bin/qemu-ppc64", { "./prog2" }, f.opts).status, 42);
}

// The built-in script's variant follows the link: a PIE starts at 0, and
// --rosegment (with -z separate-code) picks its own text.
TEST (zelk_ppc64_emulation, built_in_script_variants)
{
  fixture f;
  f.assemble ("a", start_source);
  struct variant_case
  {
    std::vector<std::string> args;
    std::string first_line;
    std::string first_load;   // the first PT_LOAD's address, when the case checks it
  };
  const variant_case cases[] = {
    { { "-pie" }, "/* Script for -pie -z combreloc */", "0x0000000000000000" },
    { { "-z", "separate-code", "--rosegment" }, "/* Script for -z combreloc -z separate-code --rosegment */", "" },
    { { "-z", "separate-code", "--rosegment", "--no-rosegment" }, "/* Script for -z combreloc -z separate-code */",
      "" },
  };
  for (const variant_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "--verbose", "a.o", "-o", "prog" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << c.args[0] << r.err;
      EXPECT_NE (r.out.find ("\n" + c.first_line + "\n"), std::string::npos) << r.out;
      if (c.first_load.empty ())
        continue;
      std::string header = f.list_elf ({ "-l", "prog" });
      EXPECT_NE (header.find ("  LOAD           0x000000 " + c.first_load), std::string::npos) << header;
    }
}

// --build-id and --package-metadata notes in a linked program: the given
// bytes, a digest that is the same for the same inputs and that sha1sum
// gives over the digested parts of the file, the package text.
TEST (zelk_ppc64_emulation, build_id_and_package_notes)
{
  fixture f;
  f.assemble ("a", start_source);
  ASSERT_EQ (f.link ({ "--build-id=0x01-02:03", "--package-metadata=abcde", "a.o", "-o", "given" }).status, 0);
  std::string notes = f.list_elf ({ "-n", "-S", "given" });
  EXPECT_NE (notes.find ("    Build ID: 010203\n"), std::string::npos) << notes;
  EXPECT_NE (notes.find ("  FDO                  0x00000008\tUnknown note type: (0xcafe1a7e)"), std::string::npos)
    << notes;
  // A 24-byte note, wherever the layout puts it.
  size_t package = notes.find (".note.package     NOTE            ");
  ASSERT_NE (package, std::string::npos) << notes;
  EXPECT_EQ (notes.substr (package + 58, 6), "000018") << notes.substr (package, 80);

  std::string ids[2];
  for (std::string &id : ids)
    {
      ASSERT_EQ (f.link ({ "--build-id", "a.o", "-o", "digest" }).status, 0);
      std::string listing = f.list_elf ({ "-n", "digest" });
      size_t at = listing.find ("Build ID: ");
      ASSERT_NE (at, std::string::npos) << listing;
      id = listing.substr (at + 10, 40);
    }
  EXPECT_EQ (ids[0], ids[1]);
  write_file (f.dir.file ("digested"), build_id_digested_bytes (f.dir.file ("digest")));
  run_result sum = run_program ("/usr/bin/sha1sum", { "digested" }, f.opts);
  EXPECT_EQ (sum.out.substr (0, 40), ids[0]);

  run_result none = f.link ({ "--build-id=md5", "--build-id=none", "--package-metadata=", "a.o", "-o", "plain" });
  EXPECT_EQ (none.err, "");
  EXPECT_EQ (f.list_elf ({ "-n", "plain" }).find ("Displaying notes"), std::string::npos);
}

// --eh-frame-hdr with clang's unwind tables: a GNU_EH_FRAME segment over
// .eh_frame_hdr, whose sorted table names each function.
TEST (zelk_ppc64_emulation, eh_frame_header_segment)
{
  fixture f;
  write_file (f.dir.file ("e.c"), "int g (int);\nint f (int x) { return g (x) + 1; }\n"
                                  "int g (int x) { return x * 3; }\nvoid _start (void) { f (1); for (;;); }\n");
  run_result compiled = run_program ("/usr/bin/clang", { "--target=powerpc64-unknown-freebsd14.4", "-O1",
                                                         "-ffreestanding", "-fasynchronous-unwind-tables", "-c", "e.c" },
                                     f.opts);
  ASSERT_EQ (compiled.status, 0) << compiled.err;
  run_result r = f.link ({ "--eh-frame-hdr", "e.o", "-o", "prog" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::string listing = f.list_elf ({ "-l", "-S", "-s", "--unwind", "prog" });
  size_t hdr = listing.find ("] .eh_frame_hdr     PROGBITS        ");
  ASSERT_NE (hdr, std::string::npos) << listing;
  std::string address = listing.substr (hdr + 36, 16);
  EXPECT_NE (listing.find ("  GNU_EH_FRAME   0x" + address.substr (10) + " 0x" + address), std::string::npos)
    << listing;
  EXPECT_NE (listing.find ("    fde_count: 3\n"), std::string::npos) << listing;
  for (const char *function : { " f\n", " g\n", " _start\n" })
    {
      size_t at = listing.find (function);
      ASSERT_NE (at, std::string::npos) << function;
      size_t line = listing.rfind (": ", at) + 2;
      std::string value = listing.substr (line, 16);
      EXPECT_NE (listing.find ("initial_location: 0x" + value.substr (value.find_first_not_of ('0')) + "\n"),
                 std::string::npos)
        << function << listing;
    }
}

// Settings of the command line reach the ELF linker: -init names the
// DT_INIT function, -E puts the executable's symbols into .dynsym.
TEST (zelk_ppc64_emulation, settings_reach_the_elf_linker)
{
  fixture f;
  f.assemble ("b", "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.globl f\n_start:\nf:\n\tblr\n");
  write_file (f.dir.file ("liba.so"), read_file (FIXTURE_DIR "/needed/a/liba.so"));
  struct setting_case
  {
    std::vector<std::string> args;
    std::vector<std::string> listing;   // what llvm-readelf shows
    std::string line;
    bool present;
  };
  const setting_case cases[] = {
    { { "-shared", "-init", "f" }, { "-d" }, "(INIT)", true },
    { { "-shared" }, { "-d" }, "(INIT)", false },
    { { "-E", "./liba.so" }, { "--dyn-syms" }, " _start\n", true },
    { { "./liba.so" }, { "--dyn-syms" }, " _start\n", false },
  };
  for (const setting_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "b.o", "-o", "out" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << c.args[0] << r.err;
      std::vector<std::string> list = c.listing;
      list.push_back ("out");
      std::string listing = f.list_elf (list);
      EXPECT_EQ (listing.find (c.line) != std::string::npos, c.present) << c.args[0] << "\n" << listing;
    }
}

// A shared library's DT_NEEDED entry that no search finds is reported;
// -rpath-link finds it (ld.lld-made libraries of the needed-library tests).
TEST (zelk_ppc64_emulation, needed_library_not_found)
{
  fixture f;
  f.assemble ("a", start_source);
  const std::string fixtures = FIXTURE_DIR "/needed";
  write_file (f.dir.file ("liba.so"), read_file (fixtures + "/a/liba.so"));
  run_result missing = f.link ({ "a.o", "./liba.so", "-o", "prog" });
  EXPECT_EQ (missing.err,
             zelk + ": warning: libb.so, needed by ./liba.so, not found (try using -rpath or -rpath-link)\n");
  EXPECT_EQ (missing.status, 0);
  run_result found = f.link ({ "a.o", "./liba.so", "-rpath-link", fixtures + "/b", "-o", "prog" });
  EXPECT_EQ (found.err, "");
  EXPECT_EQ (found.status, 0);
  EXPECT_NE (f.list_elf ({ "-d", "prog" }).find ("(NEEDED)               Shared library: [liba.so]"),
             std::string::npos);
}

// A reference to __ehdr_start that no input meets names the file header:
// the first load address of an executable, 0 in a PIE, a symbol local to
// the output. A program's own definition is kept.
TEST (zelk_ppc64_emulation, header_start_symbol)
{
  fixture f;
  f.assemble ("h", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tli 0,1\n\tli 3,0\n\tsc\n"
                   "\t.data\n\t.quad __ehdr_start\n");
  f.assemble ("own", "\t.data\n\t.globl __ehdr_start\n__ehdr_start:\n\t.quad 1\n");
  struct header_start_case
  {
    std::vector<std::string> args;
    std::string symbol;   // the start of the llvm-readelf -s line: value, size, type, binding
  };
  const header_start_case cases[] = {
    { { "h.o" }, "0000000010000000     0 NOTYPE  LOCAL " },
    { { "-pie", "h.o" }, "0000000000000000     0 NOTYPE  LOCAL " },
    { { "-T", "s.ld", "h.o", "own.o" }, "0000000010010008     0 NOTYPE  GLOBAL " },
  };
  for (const header_start_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-o", "prog" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << c.args[0] << r.err;
      std::string symbols = f.list_elf ({ "-s", "prog" });
      size_t at = symbols.find (" __ehdr_start\n");
      ASSERT_NE (at, std::string::npos) << symbols;
      size_t line = symbols.rfind (": ", at) + 2;
      EXPECT_EQ (symbols.substr (line, c.symbol.size ()), c.symbol) << symbols.substr (line, at - line);
    }
}

// A local label in mergeable strings of an input whose copy of the strings
// is not the one kept: the label moves with its string into the kept copy,
// once. The program exits with the byte the label + 2 names ('c' of
// "second").
TEST (zelk_ppc64_emulation, local_symbol_in_merged_strings)
{
  fixture f;
  f.assemble ("first", "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n\t.asciz \"first\"\n");
  f.assemble ("second", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n"
                        "\tbcl 20,31,1f\n1:\tmflr 12\n\taddis 2,12,(.TOC.-1b)@ha\n\taddi 2,2,(.TOC.-1b)@l\n"
                        "\taddis 3,2,(.Lsecond+1)@toc@ha\n\taddi 3,3,(.Lsecond+1)@toc@l\n\tlbz 4,1(3)\n"
                        "\taddis 3,2,ptr@toc@ha\n\tld 3,ptr@toc@l(3)\n\tlbz 3,0(3)\n"
                        "\tcmpw 3,4\n\tbeq 2f\n\tli 3,1\n2:\tli 0,1\n\tsc\n"
                        "\t.section .rodata.str1.1,\"aMS\",@progbits,1\n\t.asciz \"zz\"\n"
                        ".Lsecond:\n\t.asciz \"second\"\n\t.asciz \"first\"\n"
                        "\t.data\n\t.p2align 3\nptr:\t.quad .Lsecond+2\n");
  run_result r = f.link ({ "first.o", "second.o", "-o", "prog" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (run_program ("/usr/bin/qemu-ppc64", { "./prog" }, f.opts).status, 'c');
}

// Orphans follow the output section whose flags suit them: a note goes
// behind .rodata when there is no .interp, read-only data behind the
// read-only sections, writable data behind .data, and a non-allocated one
// at the end. Two inputs of one name with the same allocation flags share
// an output section that is writable when either is.
TEST (zelk_ppc64_emulation, orphan_placement)
{
  fixture f;
  f.assemble ("b", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tli 0,1\n\tli 3,7\n\tsc\n"
                   "\t.section .rodata,\"a\"\n\t.long 1\n\t.section .note.foo,\"a\",@note\n\t.long 0,0,0\n"
                   "\t.section .myro,\"a\"\n\t.long 2\n\t.data\n\t.long 4\n"
                   "\t.section .mydata,\"aw\"\n\t.long 3\n\t.section foo,\"a\"\n\t.byte 1\n");
  f.assemble ("c", "\t.section foo,\"aw\"\n\t.byte 2\n\t.section .keepme,\"\"\n\t.byte 3\n");
  run_result r = f.link ({ "b.o", "c.o", "-T", "s.ld", "-o", "prog" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string sections = f.list_elf ({ "-S", "-W", "prog" });
  std::vector<std::string> order;
  for (const char *name : { ".text", ".rodata", ".note.foo", ".myro", ".data", ".mydata", "foo", ".keepme",
                            ".symtab" })
    {
      size_t at = sections.find (std::string ("] ") + name + " ");
      EXPECT_NE (at, std::string::npos) << name << "\n" << sections;
      order.push_back (std::to_string (at) + name);
    }
  for (size_t i = 1; i < order.size (); i++)
    EXPECT_LT (std::stoul (order[i - 1]), std::stoul (order[i])) << order[i - 1] << " " << order[i];
  // The stub file's .branch_lt (8-byte aligned, empty and dropped once the
  // stubs are sized) was placed after .data too.
  EXPECT_NE (sections.find ("] foo               PROGBITS        000000001001000c 01000c 000002 00  WA"),
             std::string::npos)
    << sections;
  run_result run = run_program ("/usr/bin/qemu-ppc64", { "./prog" }, f.opts);
  EXPECT_EQ (run.status, 7);
}

// Every piece of an orphan name joins one output section of the first
// piece's type, also when that piece has relocations (which output sections
// never have in a final link): the program counts its records between
// __start_ and __stop_ and exits with the count, or calls the start-up code
// that two files assemble in .init. Before, each piece after a first one with
// relocations was refused as another type and got an output section of its
// own.
TEST (zelk_ppc64_emulation, orphan_pieces_share_one_output_section)
{
  fixture f;
  // _start exits with the number of 16-byte records in `myreg' or `myarr'.
  auto counter = [] (const std::string &name) {
    return "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tlis 4,__start_" + name + "@ha\n\taddi 4,4,__start_"
           + name + "@l\n\tlis 5,__stop_" + name + "@ha\n\taddi 5,5,__stop_" + name
           + "@l\n\tsubf 3,4,5\n\tsrdi 3,3,4\n\tli 0,1\n\tsc\n";
  };
  // A {name, function} record whose words the final link relocates.
  auto record = [] (const std::string &section, const std::string &type, int n) {
    std::string fn = "fn" + std::to_string (n);
    return "\t.text\n" + fn + ":\n\tblr\n\t.section " + section + ",\"aw\"" + type + "\n\t.p2align 3\n\t.quad " + fn
           + "\n\t.quad " + fn + "\n";
  };
  auto plain = [] (int n) { return "\t.section myreg,\"aw\"\n\t.p2align 3\n\t.quad " + std::to_string (n) + ", 0\n"; };
  // The start-up code of crti.o and crtn.o: _init saves the link register
  // and calls a function (a relocation), the end file returns.
  const std::string init_start = "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tbl _init\n\tnop\n"
                                 "\tli 0,1\n\tli 3,42\n\tsc\nhelper:\n\tblr\n"
                                 "\t.section .init,\"ax\"\n\t.globl _init\n_init:\n\tmflr 0\n\tstd 0,16(1)\n"
                                 "\tstdu 1,-32(1)\n\tbl helper\n\tnop\n";
  const std::string init_end = "\t.section .init,\"ax\"\n\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n";
  struct orphan_case
  {
    const char *name;
    std::vector<std::string> sources;   // assembled into p0.o, p1.o, ... and linked in that order
    std::string section, type;
    uint64_t size;
    int status;
  };
  const orphan_case cases[] = {
    { "records with relocations in every piece",
      { counter ("myreg"), record ("myreg", "", 1), record ("myreg", "", 2), record ("myreg", "", 3) }, "myreg",
      "PROGBITS", 48, 3 },
    { "relocations only in the first piece", { counter ("myreg"), record ("myreg", "", 1), plain (2), plain (3) },
      "myreg", "PROGBITS", 48, 3 },
    { "an array-typed orphan keeps its type",
      { counter ("myarr"), record ("myarr", ",@init_array", 1), record ("myarr", ",@init_array", 2) }, "myarr",
      "INIT_ARRAY", 32, 2 },
    { "start-up code in .init from two files", { init_start, init_end }, ".init", "PROGBITS", 36, 42 },
  };
  for (const orphan_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      std::vector<std::string> args;
      for (size_t i = 0; i < c.sources.size (); i++)
        {
          std::string name = "p" + std::to_string (i);
          f.assemble (name, c.sources[i]);
          args.push_back (name + ".o");
        }
      args.insert (args.end (), { "-T", "s.ld", "-o", "prog" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      std::string sections = f.list_elf ({ "-S", "-W", "prog" });
      size_t at = sections.find ("] " + c.section + " ");
      ASSERT_NE (at, std::string::npos) << sections;
      EXPECT_EQ (sections.find ("] " + c.section + " ", at + 1), std::string::npos) << sections;
      std::istringstream line (sections.substr (at + 2));
      std::string name, type, address, offset, size;
      line >> name >> type >> address >> offset >> size;
      EXPECT_EQ (type, c.type);
      EXPECT_EQ (std::stoull (size, nullptr, 16), c.size);
      EXPECT_EQ (run_program ("/usr/bin/qemu-ppc64", { "./prog" }, f.opts).status, c.status);
    }
}

// SHF_LINK_ORDER sections placed by one pattern follow the order of the
// sections they are linked to; placed by separate patterns they keep the
// script's order.
TEST (zelk_ppc64_emulation, link_order_sections)
{
  fixture f;
  f.assemble ("lo", "\t.abiversion 2\n\t.section .text.b,\"ax\"\n\t.globl _start\n_start:\n\tblr\n"
                    "\t.section .text.a,\"ax\"\n\tblr\n"
                    "\t.section .meta.x,\"ao\",@progbits,.text.b\n\t.byte 0xb\n"
                    "\t.section .meta.y,\"ao\",@progbits,.text.a\n\t.byte 0xa\n");
  struct order_case
  {
    const char *meta;
    const char *bytes;
  };
  for (const order_case &c : { order_case { "*(.meta.*)", "0a0b" }, order_case { "*(.meta.x) *(.meta.y)", "0b0a" } })
    {
      write_file (f.dir.file ("lo.ld"), std::string ("SECTIONS { . = 0x10000000; .text : { *(.text.a) *(.text.b) }"
                                                     " .meta : { ")
                                          + c.meta + " } }\n");
      run_result r = f.link ({ "lo.o", "-T", "lo.ld", "-o", "prog" });
      ASSERT_EQ (r.status, 0) << r.err;
      std::string dump = f.list_elf ({ "-x", ".meta", "prog" });
      EXPECT_NE (dump.find (std::string (" ") + c.bytes + " "), std::string::npos) << c.meta << "\n" << dump;
    }
}

TEST (zelk_ppc64_emulation, option_help)
{
  run_result r = run_program (zelk, { "--target-help" });
  ASSERT_EQ (r.status, 0) << r.err;
  for (const char *text : {
         "elf64ppc_fbsd: \n  -z dynamic-undefined-weak   Make undefined weak symbols dynamic\n",
         "  --plt-static-chain          PLT call stubs should load r11 (default)\n"
         "  --no-plt-static-chain       PLT call stubs should not load r11\n",
         "elf64ppc: \n",
         "  --plt-static-chain          PLT call stubs should load r11\n"
         "  --no-plt-static-chain       PLT call stubs should not load r11 (default)\n",
         "  --stub-group-size=N         Maximum size of a group of input sections that\n"
         "                                can be handled by one stub section.  A negative\n",
         "  --non-overlapping-opd       Canonicalize .opd, so that there are no\n"
         "                                overlapping .opd entries\n",
       })
    EXPECT_NE (r.out.find (text), std::string::npos) << text;
}
}

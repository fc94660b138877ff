// The 32-bit PowerPC emulations end to end: their options, messages and
// help text, where the built-in scripts put the GOT and the PLT for each
// PLT layout, and the padding of code under the ppc476 work-around. Inputs
// are freestanding objects that llvm-mc assembles.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run.h"

namespace
{
// Also the prefix of each message the tests expect: the linker names itself by the path it was
// started with, so the expected text is built from this string.
const std::string zelk = program_path ("zelk");

// A program that exits with status 42 through the system call.
constexpr const char start_source[] = "\t.text\n\t.globl _start\n_start:\n\tli 0,1\n\tli 3,42\n\tsc\n"
                                      "\t.data\n\t.long 5\n";

// Each test makes its own, so a.o, out and the like in one test cannot collide with those of
// another. The programs started with opts run inside dir, which is why the tests can pass bare
// file names.
struct fixture
{
  scratch_dir dir;
  run_options opts;

  fixture () { opts.cwd = dir.path (); }

  // NAME carries no suffix: "a" writes a.s and assembles it to a.o. The return type has to stay
  // void, since ASSERT_EQ leaves the function with a plain return.
  void
  assemble (const std::string &name, const std::string &source)
  {
    write_file (dir.file (name + ".s"), source);
    run_result r = run_program ("/usr/bin/llvm-mc", { "--triple=powerpc-linux-gnu", "-filetype=obj", name + ".s",
                                                      "-o", name + ".o" }, opts);
    ASSERT_EQ (r.status, 0) << r.err;
  }

  // Hands back the result unchecked, because some tests expect the link to fail.
  run_result
  link (std::vector<std::string> args)
  {
    return run_program (zelk, args, opts);
  }
};
}

TEST (zelk_ppc32_emulation, option_errors)
{
  fixture f;
  f.assemble ("a", start_source);
  struct option_case
  {
    std::vector<std::string> args;
    std::string err;
  };
  // Numbers may be hexadecimal, so 0x3000 is read as 12288 and refused because it is not a power
  // of two, just like 100. A `k' suffix is refused for both options.
  const option_case cases[] = {
    { { "--plt-align=6" }, "invalid --plt-align `6'\n" },
    { { "--plt-align=-1" }, "invalid --plt-align `-1'\n" },
    { { "--plt-align=2k" }, "invalid --plt-align `2k'\n" },
    { { "--ppc476-workaround=100" }, "invalid pagesize `100'\n" },
    { { "--ppc476-workaround=0x3000" }, "invalid pagesize `0x3000'\n" },
    { { "--ppc476-workaround=4096k" }, "invalid pagesize `4096k'\n" },
    { { "--hash-style=gnu" }, "invalid hash style `gnu'\n" },
  };
  for (const char *emulation : { "elf32ppc", "elf32ppc_fbsd" })
    for (const option_case &c : cases)
      {
        std::vector<std::string> args = { "-m", emulation };
        args.insert (args.end (), c.args.begin (), c.args.end ());
        args.insert (args.end (), { "a.o", "-o", "out" });
        run_result r = f.link (args);
        EXPECT_EQ (r.status, 1) << c.args[0];
        // Compares the whole of stderr, so a second message after the expected one fails the case
        // too.
        EXPECT_EQ (r.err, zelk + ": " + c.err) << c.args[0];
      }
}

TEST (zelk_ppc32_emulation, accepted_options_link_a_program_that_runs)
{
  fixture f;
  f.assemble ("a", start_source);
  // Each inner list is one command line's worth of options: "-z" and "now" belong together, and
  // the pair of ppc476 options checks that the negative form is accepted after the positive one.
  const std::vector<std::string> cases[] = {
    { "--plt-align" }, { "--plt-align=0x5" }, { "--no-plt-align" }, { "--ppc476-workaround=4096" },
    { "--ppc476-workaround=0" }, { "--ppc476-workaround", "--no-ppc476-workaround" }, { "--secure-plt" },
    { "--bss-plt" }, { "--sdata-got" }, { "--emit-stub-syms" }, { "--no-emit-stub-syms" }, { "--no-tls-optimize" },
    { "--no-tls-get-addr-optimize" }, { "--no-inline-optimize" }, { "--no-pic-fixup" }, { "--vle-reloc-fixup" },
    { "--traditional-format" }, { "-z", "now" }, { "-P", "libaudit.so" }, { "--hash-style=both" },
  };
  for (const std::vector<std::string> &c : cases)
    {
      std::vector<std::string> args = { "-m", "elf32ppc" };
      args.insert (args.end (), c.begin (), c.end ());
      args.insert (args.end (), { "a.o", "-o", "out" });
      run_result r = f.link (args);
      // Checked before the status, and without stopping, so that a failed link still shows its
      // message.
      EXPECT_EQ (r.err, "") << c[0];
      // Has to stop the test: every case writes the same out, and going on after a failed link
      // could run the program left by the case before.
      ASSERT_EQ (r.status, 0) << c[0];
      run_result ran = run_program ("/usr/bin/qemu-ppc", { "./out" }, f.opts);
      // 42 is what start_source loads into r3 before its system call, so neither a plain success
      // nor a crash can pass for it.
      EXPECT_EQ (ran.status, 42) << c[0];
    }
}

// The -z keywords are the 64-bit emulations' but for the packed relative
// relocations, which the 32-bit ones do not have.
TEST (zelk_ppc32_emulation, pack_relative_relocs_is_not_a_keyword)
{
  fixture f;
  f.assemble ("a", start_source);
  for (const char *keyword : { "pack-relative-relocs", "nopack-relative-relocs" })
    {
      run_result r = f.link ({ "-m", "elf32ppc", "-z", keyword, "a.o", "-o", "out" });
      // An unknown keyword is only a warning, so the link must still succeed.
      EXPECT_EQ (r.err, zelk + ": warning: -z " + keyword + " ignored\n");
      EXPECT_EQ (r.status, 0);
    }
}

TEST (zelk_ppc32_emulation, help_lists_the_options)
{
  run_result r = run_program (zelk, { "--help" });
  ASSERT_EQ (r.status, 0);
  // Matched as one piece, so the order of the options and the column padding count as well as the
  // words.
  const std::string block = "elf32ppc: \n"
                            "  -z dynamic-undefined-weak   Make undefined weak symbols dynamic\n"
                            "  -z nodynamic-undefined-weak Do not make undefined weak symbols dynamic\n"
                            "  --emit-stub-syms            Label linker stubs with a symbol\n"
                            "  --no-emit-stub-syms         Don't label linker stubs with a symbol\n"
                            "  --no-tls-optimize           Don't try to optimize TLS accesses\n"
                            "  --no-tls-get-addr-optimize  Don't use a special __tls_get_addr call\n"
                            "  --secure-plt                Use new-style PLT if possible\n"
                            "  --bss-plt                   Force old-style BSS PLT\n"
                            "  --plt-align                 Align PLT call stubs to fit cache lines\n"
                            "  --no-plt-align              Dont't align individual PLT call stubs\n"
                            "  --no-inline-optimize        Don't convert inline PLT to direct calls\n"
                            "  --sdata-got                 Force GOT location just before .sdata\n"
                            "  --ppc476-workaround [=pagesize]\n"
                            "                              Avoid a cache bug on ppc476\n"
                            "  --no-ppc476-workaround      Disable workaround\n"
                            "  --no-pic-fixup              Don't edit non-pic to pic\n"
                            "  --vle-reloc-fixup           Correct old object file 16A/16D relocation\n";
  EXPECT_NE (r.out.find (block), std::string::npos) << r.out;
  // For the second emulation only the heading and the first entry are checked.
  EXPECT_NE (r.out.find ("elf32ppc_fbsd: \n  -z dynamic-undefined-weak"), std::string::npos);
}

// Code padding under the ppc476 work-around is "ba 0" rather than zeros.
TEST (zelk_ppc32_emulation, ppc476_workaround_pads_code)
{
  fixture f;
  f.assemble ("a", start_source);
  // The alignment makes the gap: a.o's code is three words, 12 bytes, so `later' moves up to
  // offset 16 and 4 bytes are left to fill.
  f.assemble ("b", "\t.text\n\t.p2align 4\n\t.globl later\nlater:\n\tblr\n");
  for (bool workaround : { false, true })
    {
      std::vector<std::string> args = { "-m", "elf32ppc", "a.o", "b.o", "-o", "out" };
      if (workaround)
        args.push_back ("--ppc476-workaround");
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      run_result dump = run_program ("/usr/bin/llvm-objdump", { "-s", "-j", ".text", "out" }, f.opts);
      // _start's three words, one of padding, then the blr.
      std::string words = workaround ? "38000001 3860002a 44000002 48000002" : "38000001 3860002a 44000002 00000000";
      // The dump prints four words to a row, then two spaces and the text column. Matching those
      // spaces pins the padding as the row's fourth word. 48000002 is the branch opcode 48000000
      // with the absolute bit, 2, and a target of 0.
      EXPECT_NE (dump.out.find (words + "  "), std::string::npos) << dump.out;
      EXPECT_NE (dump.out.find ("4e800020"), std::string::npos) << dump.out;
    }
}

// A dynamic executable gets the back end's loader name under elf32ppc and
// the FreeBSD one under elf32ppc_fbsd.
TEST (zelk_ppc32_emulation, interpreter_of_each_emulation)
{
  fixture f;
  f.assemble ("so", "\t.globl f\nf:\n\tblr\n");
  // f is defined only in the shared library, which is what makes the output a dynamic executable
  // with an interpreter.
  f.assemble ("main", "\t.globl _start\n_start:\n\tbl f\n");
  const std::pair<const char *, std::string> cases[] = {
    { "elf32ppc", "/usr/lib/ld.so.1" },
    { "elf32ppc_fbsd", "/usr/libexec/ld-elf.so.1" },
  };
  for (const auto &[emulation, interpreter] : cases)
    {
      // The library is linked again for each emulation, so both links of a round use the same one.
      run_result so = f.link ({ "-m", emulation, "-shared", "so.o", "-o", "libf.so" });
      ASSERT_EQ (so.status, 0) << so.err;
      run_result r = f.link ({ "-m", emulation, "main.o", "libf.so", "-o", "main" });
      ASSERT_EQ (r.status, 0) << r.err;
      std::string bytes = read_file (f.dir.file ("main"));
      // The terminating zero is part of the search, so a longer path that merely begins with the
      // expected one does not match. It is built by count because a "\0" literal would convert to
      // an empty string.
      EXPECT_NE (bytes.find (interpreter + std::string (1, '\0')), std::string::npos) << emulation;
    }
}

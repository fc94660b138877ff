// The 64-bit PowerPC stub passes through the built zelk: a freestanding
// FreeBSD program whose calls cross 32 MB of padding, linked by zelk and by
// ld.lld and run under qemu-ppc64; PLT call stubs and their r2 reload in an
// executable linked against a small ld.lld library; the messages of the
// stub passes; calls of two stub groups, each through its own stubs;
// global-entry stubs sized again once addresses are known; PLT call stubs
// kept through the passes after the first; calls of one target from two
// groups, with and without an addend or a TOC pointer, taken in turn.
// Objects come from clang and llvm-mc for powerpc64-unknown-freebsd14.4.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "run.h"
#include "text-lines.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string vistra = program_path ("vistra");
constexpr const char triple[] = "powerpc64-unknown-freebsd14.4";

constexpr const char script[]
  = "ENTRY(_start)\n"
    "SECTIONS { . = 0x10000000 + SIZEOF_HEADERS; .text : { *(.text) }\n"
    " .rodata : { *(.rodata .rodata.*) } .eh_frame : { KEEP (*(.eh_frame)) }\n"
    " . = ALIGN(0x10000); .data : { *(.data) }\n"
    " .got : { *(.got) *(.toc) } .bss : { *(.bss) } }\n";

// _start finds its TOC pointer from a label after a bcl (not from its own
// first word), reads a word through it and exits with main_value's answer.
constexpr const char start_source[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n"
                                      "_start:\n\tbcl 20,31,1f\n1:\tmflr 12\n"
                                      "\taddis 2,12,(.TOC.-1b)@ha\n\taddi 2,2,(.TOC.-1b)@l\n"
                                      "\tstdu 1,-64(1)\n\taddis 3,2,seed@toc@ha\n\tlwa 3,seed@toc@l(3)\n"
                                      "\tbl main_value\n\tnop\n\tli 0,1\n\tsc\n"
                                      "\t.data\n\t.p2align 2\nseed:\t.long 9\n";
constexpr const char main_source[] = "int far_add (int, int);\nint far_table (int);\n"
                                     "int near_twice (int x) { return 2 * x; }\n"
                                     "static int (*volatile pick) (int) = near_twice;\n"
                                     "int counter = 3;\n"
                                     "int main_value (int seed) { return far_add (pick (counter), far_table (2)) + seed; }\n";
constexpr const char far_source[] = "int near_twice (int);\n"
                                    "static const int table[] = { 5, 7, 11, 13 };\n"
                                    "extern int counter;\n"
                                    "int far_table (int i) { return table[i] + counter; }\n"
                                    "int far_add (int a, int b) { return near_twice (a) + b + 1; }\n";
constexpr const char pad_source[] = "\t.text\n\t.globl pad\npad:\n\t.space 0x2000000\n";

// A library with two functions, for calls through the PLT.
constexpr const char lib_source[] = "\t.abiversion 2\n\t.text\n"
                                    "\t.globl puts\n\t.type puts,@function\nputs:\n\tli 3,0\n\tblr\n"
                                    "\t.globl puts2\n\t.type puts2,@function\nputs2:\n\tli 3,1\n\tblr\n";

std::string
caller (const std::string &after_call, const std::string &extra = "")
{
  return "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\t.cfi_startproc\n"
         "0:\taddis 2,12,(.TOC.-0b)@ha\n\taddi 2,2,(.TOC.-0b)@l\n\t.localentry _start,.-_start\n"
         "\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n"
         + extra + "\tbl puts\n" + after_call + "\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n\t.cfi_endproc\n";
}

struct fixture
{
  scratch_dir dir;
  run_options opts;

  fixture ()
  {
    opts.cwd = dir.path ();
    write_file (dir.file ("s.ld"), script);
  }

  run_result
  tool (const std::string &path, const std::vector<std::string> &args)
  {
    return run_program (path, args, opts);
  }

  void
  assemble (const std::string &name, const std::string &source, const std::string &cpu = "")
  {
    write_file (dir.file (name + ".s"), source);
    std::vector<std::string> args = { std::string ("--triple=") + triple, "-filetype=obj", name + ".s", "-o",
                                      name + ".o" };
    if (!cpu.empty ())
      args.push_back ("-mcpu=" + cpu);
    run_result r = tool ("/usr/bin/llvm-mc", args);
    ASSERT_EQ (r.status, 0) << r.err;
  }

  // NAME.c for each source, all compiled by one clang run into NAME.o.
  void
  compile (const std::vector<std::pair<std::string, std::string>> &sources)
  {
    std::vector<std::string> args = { std::string ("--target=") + triple, "-O2", "-ffreestanding",
                                      "-fno-asynchronous-unwind-tables", "-c" };
    for (const auto &[name, source] : sources)
      {
        write_file (dir.file (name + ".c"), source);
        args.push_back (name + ".c");
      }
    run_result r = tool ("/usr/bin/clang", args);
    ASSERT_EQ (r.status, 0) << r.err;
  }

  // The PLT library, made by ld.lld.
  void
  make_library ()
  {
    assemble ("lib", lib_source);
    run_result r = tool ("/usr/bin/ld.lld", { "-shared", "-soname", "libc.so", "lib.o", "-o", "libc.so" });
    ASSERT_EQ (r.status, 0) << r.err;
  }

  run_result
  link (std::vector<std::string> args)
  {
    args.insert (args.end (), { "-T", "s.ld" });
    return tool (zelk, args);
  }

  std::string
  disassemble (const std::string &file)
  {
    return tool ("/usr/bin/llvm-objdump", { "-d", "--no-show-raw-insn", file }).out;
  }
};

// The section names of an llvm-readelf -S listing.
std::set<std::string>
section_names (const std::string &listing)
{
  std::set<std::string> names;
  for (const std::string &line : lines_of (listing))
    {
      size_t close = line.find ("] ");
      if (line.rfind ("  [", 0) != 0 || close == std::string::npos || line.find ("[Nr]") != std::string::npos)
        continue;
      std::istringstream fields (line.substr (close + 2));
      std::string name;
      if (fields >> name && name != "NULL")
        names.insert (name);
    }
  return names;
}

// One symbol of an llvm-readelf -s listing: name, type, binding and the
// visibility column (which carries the local-entry bits of st_other).
struct listed_symbol
{
  std::string name, type, bind, vis;
  bool operator< (const listed_symbol &o) const
  {
    return std::tie (name, type, bind, vis) < std::tie (o.name, o.type, o.bind, o.vis);
  }
  bool operator== (const listed_symbol &o) const = default;
};

std::vector<listed_symbol>
symbols_of (const std::string &listing)
{
  std::vector<listed_symbol> out;
  for (const std::string &line : lines_of (listing))
    {
      std::istringstream fields (line);
      std::string num, value, size;
      listed_symbol s;
      if (!(fields >> num >> value >> size >> s.type >> s.bind) || num.back () != ':' || num == "Num:")
        continue;
      std::vector<std::string> rest;
      for (std::string w; fields >> w;)
        rest.push_back (w);
      if (rest.size () < 3)
        continue;
      s.name = rest.back ();
      for (size_t i = 0; i + 2 < rest.size (); i++)
        s.vis += (i != 0 ? " " : "") + rest[i];
      out.push_back (s);
    }
  return out;
}

// The targets of the linker's branch stubs, from their symbol names:
// ld.lld's __long_branch_NAME and zelk's %08x.plt_branch.NAME.
std::set<std::string>
stub_targets (const std::vector<listed_symbol> &symbols, const std::string &marker)
{
  std::set<std::string> targets;
  for (const listed_symbol &s : symbols)
    if (size_t at = s.name.find (marker); at != std::string::npos)
      targets.insert (s.name.substr (at + marker.size ()));
  return targets;
}

TEST (zelk_stub_passes, freestanding_program_runs_as_its_lld_build)
{
  fixture f;
  f.assemble ("start", start_source);
  f.assemble ("pad", pad_source);
  f.compile ({ { "main", main_source }, { "far", far_source } });
  // No -T: the built-in script of the default emulation.
  run_result z = f.tool (zelk, { "--stats", "start.o", "main.o", "pad.o", "far.o", "-o", "z.out" });
  ASSERT_EQ (z.status, 0) << z.err;
  // The three calls across the padding (two forward, one back) take
  // branch-table stubs, one stub section before each end's code.
  EXPECT_NE (z.err.find (zelk + ": linker stubs in 2 groups, iter "), std::string::npos) << z.err;
  EXPECT_NE (z.err.find (zelk + ":   long branch    3\n"), std::string::npos) << z.err;
  run_result l = f.tool ("/usr/bin/ld.lld", { "-static", "start.o", "main.o", "pad.o", "far.o", "-o", "l.out" });
  ASSERT_EQ (l.status, 0) << l.err;

  for (const char *out : { "z.out", "l.out" })
    {
      EXPECT_NE (f.tool (vistra, { "-p", out }).out.find ("file format elf64-powerpc-freebsd"), std::string::npos)
        << out;
      EXPECT_NE (f.tool ("/usr/bin/llvm-readelf", { "-h", out }).out.find ("OS/ABI:                            "
                                                                          "UNIX - FreeBSD"),
                 std::string::npos)
        << out;
    }
  // 9 + far_add (2 * (2 * 3) + (11 + 3) + 1) = 36, through every stub; a
  // TOC pointer off by a word in _start would read another seed.
  run_result zr = f.tool ("/usr/bin/qemu-ppc64", { "./z.out" });
  run_result lr = f.tool ("/usr/bin/qemu-ppc64", { "./l.out" });
  EXPECT_EQ (lr.status, 36);
  EXPECT_EQ (zr.status, lr.status);

  // Listings. Differences that follow from how the two lay out and name
  // things, not from what they link:
  // - ld.lld gives .toc its own output section; the built-in script puts
  //   .toc into .got;
  // - the built-in script keeps .eh_frame, and the stub file's call-frame
  //   section, made in every link, is placed there: zelk writes an empty
  //   .eh_frame, since no stub here needs call-frame data;
  // - the built-in script defines __bss_start, _edata and _end; ld.lld
  //   defines them only when something refers to them;
  // - zelk writes section symbols and an empty FILE symbol ahead of the
  //   linker-made locals, and a FILE symbol for start.o, which has none;
  // - stub symbols: ld.lld's __long_branch_NAME, zelk's %08x.plt_branch.NAME
  //   (both load the target from .branch_lt);
  // - .TOC.: ld.lld a hidden NOTYPE local, zelk an OBJECT local.
  std::set<std::string> zs = section_names (f.tool ("/usr/bin/llvm-readelf", { "-S", "z.out" }).out);
  std::set<std::string> ls = section_names (f.tool ("/usr/bin/llvm-readelf", { "-S", "l.out" }).out);
  ls.erase (".toc");
  zs.erase (".eh_frame");
  EXPECT_EQ (zs, ls);
  EXPECT_EQ (zs, (std::set<std::string>{ ".text", ".rodata", ".data", ".got", ".branch_lt", ".comment", ".symtab",
                                         ".strtab", ".shstrtab" }));

  std::vector<listed_symbol> zsyms = symbols_of (f.tool ("/usr/bin/llvm-readelf", { "-s", "z.out" }).out);
  std::vector<listed_symbol> lsyms = symbols_of (f.tool ("/usr/bin/llvm-readelf", { "-s", "l.out" }).out);
  EXPECT_EQ (stub_targets (zsyms, ".plt_branch."), stub_targets (lsyms, "__long_branch_"));
  EXPECT_EQ (stub_targets (zsyms, ".plt_branch."), (std::set<std::string>{ "far_add", "far_table", "near_twice" }));
  auto comparable = [] (std::vector<listed_symbol> v) {
    std::set<listed_symbol> kept;
    for (const listed_symbol &s : v)
      if (s.type != "SECTION" && s.type != "FILE" && s.name != ".TOC." && s.name.find ("long_branch") == std::string::npos
          && s.name.find ("plt_branch") == std::string::npos && s.name != "__bss_start" && s.name != "_edata"
          && s.name != "_end")
        kept.insert (s);
    return kept;
  };
  EXPECT_EQ (comparable (zsyms), comparable (lsyms));
  // The local entry of main_value, far_table and far_add survives the
  // link, and _start, which has its TOC pointer, calls main_value there.
  EXPECT_NE (f.disassemble ("z.out").find (" <main_value+0x8>\n"), std::string::npos);
  EXPECT_EQ (std::count_if (zsyms.begin (), zsyms.end (),
                            [] (const listed_symbol &s) { return s.vis == "DEFAULT [<other: 0x60>]"; }),
             3);

  const std::string no_relocs = "\nThere are no relocations in this file.\n";
  EXPECT_EQ (f.tool ("/usr/bin/llvm-readelf", { "-r", "z.out" }).out, no_relocs);
  EXPECT_EQ (f.tool ("/usr/bin/llvm-readelf", { "-r", "l.out" }).out, no_relocs);
}

TEST (zelk_stub_passes, plt_call_stub_and_toc_restore)
{
  fixture f;
  f.make_library ();
  f.assemble ("main", caller ("\tnop\n"));
  run_result r = f.link ({ "--emit-stub-syms", "--stats", "main.o", "libc.so", "-o", "a.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk + ": linker stubs in 1 group, iter "), std::string::npos) << r.err;
  for (const char *count : { "   branch         0\n", "   long branch    0\n", "   plt call       1\n",
                             "   global entry   0\n" })
    EXPECT_NE (r.err.find (zelk + ":" + count), std::string::npos) << count;

  // The stub saves r2, loads puts' PLT slot through the TOC pointer and
  // jumps; the word after the call reloads r2.
  std::vector<std::string> code = lines_of (f.disassemble ("a.out"));
  auto stub = std::find_if (code.begin (), code.end (),
                            [] (const std::string &l) { return l.find (".plt_call.puts>:") != std::string::npos; });
  ASSERT_NE (stub, code.end ());
  ASSERT_GT (code.end () - stub, 4);
  EXPECT_NE (stub[1].find ("std 2, 24(1)"), std::string::npos) << stub[1];
  EXPECT_NE (stub[2].find ("ld 12, "), std::string::npos) << stub[2];
  EXPECT_NE (stub[2].find ("(2)"), std::string::npos) << stub[2];
  EXPECT_NE (stub[3].find ("mtctr 12"), std::string::npos) << stub[3];
  EXPECT_NE (stub[4].find ("bctr"), std::string::npos) << stub[4];
  auto call = std::find_if (code.begin (), code.end (), [] (const std::string &l) {
    return l.find ("\tbl ") != std::string::npos && l.find (".plt_call.puts>") != std::string::npos;
  });
  ASSERT_NE (call, code.end ());
  ASSERT_NE (call + 1, code.end ());
  EXPECT_NE (call[1].find ("ld 2, 24(1)"), std::string::npos) << call[1];

  // The stubs' own call-frame data: a "zR" CIE and an FDE for the lazy
  // resolver in .glink, beside the input's FDE (the stubs' CIE is the same
  // as the input's, so the two are merged into one).
  auto resolver = std::find_if (code.begin (), code.end (), [] (const std::string &l) {
    return l.find (" <__glink_PLTresolve>:") != std::string::npos;
  });
  ASSERT_NE (resolver, code.end ());
  std::string frames = f.tool ("/usr/bin/llvm-dwarfdump", { "--eh-frame", "a.out" }).out;
  size_t zr = 0;
  for (size_t at = frames.find ("Augmentation:          \"zR\""); at != std::string::npos;
       at = frames.find ("Augmentation:          \"zR\"", at + 1))
    zr++;
  EXPECT_EQ (zr, 1u) << frames;
  EXPECT_NE (frames.find (" pc=" + resolver->substr (8, 8) + "..."), std::string::npos) << frames;

  std::string relocs = f.tool ("/usr/bin/llvm-readelf", { "-r", "a.out" }).out;
  EXPECT_NE (relocs.find ("R_PPC64_JMP_SLOT       0000000000000000 puts + 0"), std::string::npos) << relocs;
}

TEST (zelk_stub_passes, stub_messages)
{
  fixture f;
  f.make_library ();
  f.assemble ("nonop", caller ("\tmr 3,3\n"));
  f.assemble ("x", "\t.text\n\t.globl _start\n_start:\n\t.space 0x200\n\tbl _start\n\tnop\n");
  struct message_case
  {
    std::vector<std::string> args;
    std::string err;
  };
  const message_case cases[] = {
    { { "nonop.o", "libc.so" },
      "nonop.o: in function `_start':\n(.text+0x14): call to `puts' lacks nop, can't restore toc; (plt call stub)\n" },
    { { "--stub-group-size=0x100", "x.o" }, zelk + ": x.o section .text exceeds stub group size\n" },
  };
  for (const message_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "-o", "out" });
      run_result r = f.link (args);
      EXPECT_EQ (r.err.rfind (c.err, 0), 0u) << r.err;
    }
}

// Calls out of reach go through the stubs of their own group, to a local
// target (named by section and symbol index) and to a global one, while a
// call in reach from a group with stubs goes straight to its target.
TEST (zelk_stub_passes, each_group_reaches_its_own_stubs)
{
  fixture f;
  f.assemble ("far", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tbl far_local\n\tnop\n"
                     "\tbl far_global\n\tnop\n\tb .\n\t.section .text.far,\"ax\",@progbits\n"
                     "far_local:\n\tblr\n\t.globl far_global\nfar_global:\n\tblr\n");
  f.assemble ("near", "\t.abiversion 2\n\t.text\n\t.globl near_caller\nnear_caller:\n\tbl near_caller\n"
                      "\tnop\n\tbl far_global\n\tnop\n\tblr\n");
  run_result r = f.link ({ "--stats", "--emit-stub-syms", "--stub-group-size=0x10", "--section-start=.text.far=0x14000000",
                           "far.o", "near.o", "-o", "a.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk + ": linker stubs in 2 groups, iter 2\n"), std::string::npos) << r.err;
  EXPECT_NE (r.err.find (zelk + ":   long branch    3\n"), std::string::npos) << r.err;
  // Each call's target, by the symbol its listing names.
  std::vector<std::string> calls;
  for (const std::string &line : lines_of (f.disassemble ("a.out")))
    if (size_t at = line.find ("\tbl 0x"); at != std::string::npos && line.find ('<', at) != std::string::npos)
      calls.push_back (line.substr (line.find ('<', at)));
  const std::vector<std::string> expected = { "<00000018.plt_branch.19:2>", "<00000018.plt_branch.far_global>",
                                              "<near_caller>", "<0000001a.plt_branch.far_global>" };
  EXPECT_EQ (calls, expected);
}

// PLT calls in groups that need a second pass (their long-branch stubs
// move what follows them): the calls through the PLT are looked at in the
// first pass only, their stubs stay through the later passes, and every
// call still reaches the stub of its own group.
TEST (zelk_stub_passes, plt_calls_keep_their_stubs_through_later_passes)
{
  fixture f;
  f.make_library ();
  f.assemble ("far", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tbl puts\n\tnop\n\tbl far_local\n\tnop\n"
                     "\tbl far_global\n\tnop\n\tb .\n\t.section .text.far,\"ax\",@progbits\n"
                     "far_local:\n\tbl puts\n\tnop\n\tblr\n\t.globl far_global\nfar_global:\n\tblr\n");
  f.assemble ("near", "\t.abiversion 2\n\t.text\n\t.globl near_caller\nnear_caller:\n\tbl near_caller\n"
                      "\tnop\n\tbl puts\n\tnop\n\tbl far_global\n\tnop\n\tbl puts2\n\tnop\n\tblr\n");
  run_result r = f.link ({ "--stats", "--emit-stub-syms", "--stub-group-size=0x10",
                           "--section-start=.text.far=0x14000000", "far.o", "near.o", "libc.so", "-o", "a.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk + ": linker stubs in 3 groups, iter 2\n"), std::string::npos) << r.err;
  EXPECT_NE (r.err.find (zelk + ":   long branch    3\n"), std::string::npos) << r.err;
  EXPECT_NE (r.err.find (zelk + ":   plt call       4\n"), std::string::npos) << r.err;
  std::vector<std::string> calls;
  for (const std::string &line : lines_of (f.disassemble ("a.out")))
    if (size_t at = line.find ("\tbl 0x"); at != std::string::npos && line.find ('<', at) != std::string::npos)
      calls.push_back (line.substr (line.find ('<', at)));
  const std::vector<std::string> expected
    = { "<00000019.plt_call.puts>",          "<00000018.plt_call.puts>",  "<00000018.plt_branch.19:2>",
        "<00000018.plt_branch.far_global>", "<near_caller>",             "<0000001a.plt_call.puts>",
        "<0000001a.plt_branch.far_global>", "<0000001a.plt_call.puts2>" };
  EXPECT_EQ (calls, expected);
  // Each PLT call stub saves r2 and loads its slot.
  std::vector<std::string> code = lines_of (f.disassemble ("a.out"));
  size_t stubs = 0;
  for (size_t k = 0; k + 2 < code.size (); k++)
    if (code[k].find (".plt_call.puts") != std::string::npos && code[k].find (">:") != std::string::npos)
      {
        stubs++;
        EXPECT_NE (code[k + 1].find ("std 2, 24(1)"), std::string::npos) << code[k + 1];
        EXPECT_NE (code[k + 2].find ("ld 12, "), std::string::npos) << code[k + 2];
      }
  EXPECT_EQ (stubs, 4u);
}

// One target called from two groups in turn, and with an addend between
// calls without: each call still goes through the stub of its own group and
// addend, whatever the calls before it found.
TEST (zelk_stub_passes, calls_alternating_between_groups_and_addends)
{
  fixture f;
  f.make_library ();
  f.assemble ("far", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tbl far_global\n\tnop\n"
                     "\tbl far_global+4\n\tnop\n\tbl far_global\n\tnop\n\tbl puts\n\tnop\n\tb .\n"
                     "\t.section .text.far,\"ax\",@progbits\nfar_local:\n\tbl puts\n\tnop\n\tblr\n"
                     "\t.globl far_global\nfar_global:\n\tblr\n\tblr\n");
  f.assemble ("near", "\t.abiversion 2\n\t.text\n\t.globl near_caller\nnear_caller:\n\tbl puts\n\tnop\n"
                      "\tbl far_global+4\n\tnop\n\tbl far_global\n\tnop\n\tblr\n");
  run_result r = f.link ({ "--stats", "--emit-stub-syms", "--section-start=.text.far=0x14000000", "far.o", "near.o",
                           "libc.so", "-o", "a.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk + ": linker stubs in 2 groups, iter "), std::string::npos) << r.err;
  std::vector<std::string> calls;
  for (const std::string &line : lines_of (f.disassemble ("a.out")))
    if (size_t at = line.find ("\tbl 0x"); at != std::string::npos && line.find ('<', at) != std::string::npos)
      calls.push_back (line.substr (line.find ('<', at)));
  // .text.far's call first (the listing's order), then .text's in the
  // order they are relocated: _start's calls, then near_caller's.
  const std::vector<std::string> expected
    = { "<00000019.plt_call.puts>",         "<00000018.plt_branch.far_global>",
        "<00000018.plt_branch.far_global+4>", "<00000018.plt_branch.far_global>",
        "<00000018.plt_call.puts>",          "<00000018.plt_call.puts>",
        "<00000018.plt_branch.far_global+4>", "<00000018.plt_branch.far_global>" };
  EXPECT_EQ (calls, expected);
}

// With power10 code in the link, calls with and without a TOC pointer to
// one PLT function have a stub each under one name; taken in turn, each
// call goes through the stub of its own kind.
TEST (zelk_stub_passes, toc_and_notoc_calls_in_turn)
{
  fixture f;
  f.make_library ();
  f.assemble ("main", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tbl puts\n\tnop\n"
                      "\tbl puts@notoc\n\tbl puts\n\tnop\n\tbl puts@notoc\n\tpaddi 3,0,v@pcrel,1\n\tb .\n"
                      "\t.data\nv:\t.long 1\n",
              "pwr10");
  run_result r = f.link ({ "--stats", "--emit-stub-syms", "main.o", "libc.so", "-o", "a.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk + ":   plt call       2\n"), std::string::npos) << r.err;
  std::vector<std::string> targets;
  for (const std::string &line : lines_of (f.disassemble ("a.out")))
    if (size_t at = line.find ("\tbl 0x"); at != std::string::npos)
      targets.push_back (line.substr (at + 4, line.find (' ', at + 4) - (at + 4)));
  ASSERT_EQ (targets.size (), 4u);
  EXPECT_NE (targets[0], targets[1]);
  EXPECT_EQ (targets[0], targets[2]);
  EXPECT_EQ (targets[1], targets[3]);
}

// The first pass's stubs push a call across the padding out of reach: its
// stub comes in a later pass. A call within its own section is left alone
// after the first pass, and stays direct.
TEST (zelk_stub_passes, calls_pushed_out_of_reach_get_stubs_in_later_passes)
{
  fixture f;
  f.assemble ("a", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tbl tgt\n\tbl local\n\tblr\n"
                   "local:\n\tblr\n");
  // tgt lies 8 bytes short of the reach of the call to it until stubs come
  // before tgt for its own call to far.
  f.assemble ("pad", "\t.text\n\t.globl pad\npad:\n\t.space 0x1ffffe8\n");
  f.assemble ("b", "\t.abiversion 2\n\t.text\n\t.globl tgt\ntgt:\n\tbl far\n\tblr\n");
  f.assemble ("pad2", "\t.text\n\t.globl pad2\npad2:\n\t.space 0x2000000\n");
  f.assemble ("c", "\t.abiversion 2\n\t.text\n\t.globl far\nfar:\n\tblr\n");
  write_file (f.dir.file ("near.ld"), "ENTRY(_start)\nSECTIONS { . = 0x10000000; .text : { *(.text) }\n"
                                      " . = ALIGN(0x10000); .data : { *(.data) } .got : { *(.got) *(.toc) } }\n");
  run_result r = f.tool (zelk, { "--stats", "-T", "near.ld", "--stub-group-size=-1048576", "a.o", "pad.o", "b.o",
                                 "pad2.o", "c.o", "-o", "a.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find (zelk + ": linker stubs in 2 groups, iter 3\n"), std::string::npos) << r.err;
  std::vector<std::string> calls;
  for (const std::string &line : lines_of (f.disassemble ("a.out")))
    if (size_t at = line.find ("\tbl 0x"); at != std::string::npos && line.find ('<', at) != std::string::npos)
      calls.push_back (line.substr (line.find ('<', at)));
  const std::vector<std::string> expected = { "<00000018.plt_branch.tgt>", "<local>", "<0000001a.plt_branch.far>" };
  EXPECT_EQ (calls, expected);
}

// A global-entry stub is the canonical address of a library function the
// executable takes the address of. Without the provisional layout of the
// inline-PLT pass it is first sized with no addresses known (its PLT slot
// looks near: 12 bytes); the stub passes size it again.
TEST (zelk_stub_passes, global_entry_stub_sized_from_final_addresses)
{
  fixture f;
  f.make_library ();
  f.assemble ("main", caller ("\tnop\n", "\tlis 3,puts@ha\n\taddi 3,3,puts@l\n"));
  for (const char *inline_opt : { "--no-inline-optimize", "--emit-stub-syms" })
    {
      run_result r = f.link ({ inline_opt, "--emit-stub-syms", "main.o", "libc.so", "-o", "a.out" });
      ASSERT_EQ (r.status, 0) << inline_opt << r.err;
      std::vector<std::string> code = lines_of (f.disassemble ("a.out"));
      auto stub = std::find_if (code.begin (), code.end (), [] (const std::string &l) {
        return l.find (".global_entry.puts>:") != std::string::npos;
      });
      ASSERT_NE (stub, code.end ()) << inline_opt;
      ASSERT_GT (code.end () - stub, 4);
      // The PLT lies a data page away: the stub needs the high half.
      EXPECT_NE (stub[1].find ("addis 12, 12, 1"), std::string::npos) << stub[1];
      EXPECT_NE (stub[2].find ("ld 12, "), std::string::npos) << stub[2];
      EXPECT_NE (stub[3].find ("mtctr 12"), std::string::npos) << stub[3];
      EXPECT_NE (stub[4].find ("bctr"), std::string::npos) << stub[4];
      // .dynsym keeps the stub's address as puts' value.
      std::string syms = f.tool ("/usr/bin/llvm-readelf", { "--dyn-syms", "a.out" }).out;
      std::string address = stub->substr (0, stub->find (' '));
      EXPECT_NE (syms.find (address + "     0 FUNC    GLOBAL DEFAULT   UND puts\n"), std::string::npos) << syms;
    }
}
} // namespace

namespace
{
// The places of the relative relocations of an llvm-readelf -r listing
// (.relr.dyn entries are decoded to one line per place).
std::vector<std::string>
relative_places (const std::string &listing)
{
  std::vector<std::string> places;
  for (const std::string &line : lines_of (listing))
    if (line.find ("R_PPC64_RELATIVE") != std::string::npos)
      places.push_back (line.substr (0, 16));
  return places;
}

// Packed relative relocations of a PIE: .relr.dyn, which the stub passes
// size and write, holds exactly the places the RELA form relocates, and
// .dynamic points at it.
TEST (zelk_stub_passes, packed_relative_relocations)
{
  fixture f;
  f.assemble ("r", "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n\tblr\n"
                   "\t.data\n\t.p2align 3\na:\t.quad _start\n\t.quad a\n\t.quad a+8\n\t.quad _start+4\n"
                   "\t.space 600\n\t.quad a\n");
  run_result packed = f.link ({ "-pie", "-z", "pack-relative-relocs", "r.o", "-o", "packed" });
  ASSERT_EQ (packed.status, 0) << packed.err;
  run_result plain = f.link ({ "-pie", "-z", "nopack-relative-relocs", "r.o", "-o", "plain" });
  ASSERT_EQ (plain.status, 0) << plain.err;
  std::string relr = f.tool ("/usr/bin/llvm-readelf", { "-r", "-d", "packed" }).out;
  std::string rela = f.tool ("/usr/bin/llvm-readelf", { "-r", "plain" }).out;
  EXPECT_NE (relr.find ("Relocation section '.relr.dyn'"), std::string::npos) << relr;
  EXPECT_EQ (relr.find ("Relocation section '.rela.dyn'"), std::string::npos) << relr;
  std::vector<std::string> places = relative_places (rela);
  EXPECT_EQ (places.size (), 5u) << rela;
  EXPECT_EQ (relative_places (relr), places);
  for (const char *tag : { "(RELR) ", "(RELRSZ)               24 (bytes)", "(RELRENT)              8 (bytes)" })
    EXPECT_NE (relr.find (tag), std::string::npos) << tag << relr;
}
} // namespace

namespace
{
// The TOC output section's inputs: those of files with .init (or .fini)
// come first unless --no-toc-sort; the program reads its word either way.
TEST (zelk_stub_passes, toc_sort)
{
  fixture f;
  f.assemble ("a", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tlis 2,.TOC.@ha\n\taddi 2,2,.TOC.@l\n"
                   "\taddis 3,2,ta@toc@ha\n"
                   "\tld 3,ta@toc@l(3)\n\tli 0,1\n\tsc\n\t.section .toc,\"aw\"\nta:\t.quad 5\n");
  f.assemble ("b", "\t.abiversion 2\n\t.text\nf:\n\taddis 3,2,tb@toc@ha\n\tld 3,tb@toc@l(3)\n\tblr\n"
                   "\t.section .init,\"ax\"\n\tnop\n\t.section .toc,\"aw\"\ntb:\t.quad 6\n");
  struct sort_case
  {
    std::vector<std::string> options;
    std::string first, second;
  };
  const sort_case cases[] = {
    { {}, "tb", "ta" },
    { { "--no-toc-sort" }, "ta", "tb" },
  };
  for (const sort_case &c : cases)
    {
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "a.o", "b.o", "-o", "prog" });
      run_result r = f.link (args);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string symbols = f.tool ("/usr/bin/llvm-readelf", { "-s", "prog" }).out;
      auto value_of = [&] (const std::string &name) {
        for (const std::string &line : lines_of (symbols))
          if (line.size () > name.size () && line.compare (line.size () - name.size () - 1, std::string::npos,
                                                           " " + name) == 0)
            return line.substr (8, 16);
        return std::string ();
      };
      EXPECT_EQ (value_of (c.first), "0000000010010000") << symbols;
      EXPECT_EQ (value_of (c.second), "0000000010010008") << symbols;
      EXPECT_EQ (f.tool ("/usr/bin/qemu-ppc64", { "./prog" }).status, 5);
    }
}
} // namespace

namespace
{
// An ELFv1 executable without an entry symbol starts at .opd: its first
// descriptor, not the first code word.
// An ELFv1 PLT call stub loads the callee's static chain (r11) from the
// third word of its descriptor copy in the PLT when the emulation or the
// option asks for it: by default with elf64ppc_fbsd, not with
// --no-plt-static-chain, not by default with elf64ppc.
TEST (zelk_stub_passes, elfv1_plt_stub_static_chain)
{
  fixture f;
  f.assemble ("lib", "\t.abiversion 1\n\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl puts\nputs:\n"
                     "\t.quad .Lputs, .TOC.@tocbase, 0\n\t.text\n.Lputs:\n\tli 3,0\n\tblr\n");
  f.assemble ("main", "\t.abiversion 1\n\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl _start\n_start:\n"
                      "\t.quad .Lstart, .TOC.@tocbase, 0\n\t.text\n.Lstart:\n\tmflr 0\n\tstd 0,16(1)\n"
                      "\tstdu 1,-112(1)\n\tbl puts\n\tnop\n\tli 0,1\n\tsc\n");
  run_result lib = f.tool (zelk, { "-shared", "lib.o", "-o", "libc.so" });
  ASSERT_EQ (lib.status, 0) << lib.err;
  struct chain_case
  {
    std::vector<std::string> options;
    bool loads_r11;
  };
  const chain_case cases[] = {
    { {}, true },
    { { "--no-plt-static-chain" }, false },
    { { "-melf64ppc" }, false },
    { { "-melf64ppc", "--plt-static-chain" }, true },
  };
  for (const chain_case &c : cases)
    {
      std::vector<std::string> args = c.options;
      args.insert (args.end (), { "--emit-stub-syms", "main.o", "libc.so", "-o", "a.out" });
      run_result r = f.tool (zelk, args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      std::vector<std::string> code = lines_of (f.disassemble ("a.out"));
      auto stub = std::find_if (code.begin (), code.end (),
                                [] (const std::string &l) { return l.find (".plt_call.puts>:") != std::string::npos; });
      ASSERT_NE (stub, code.end ());
      auto bctr = std::find_if (stub, code.end (), [] (const std::string &l) { return l.find ("\tbctr") != std::string::npos; });
      ASSERT_NE (bctr, code.end ());
      // The words of the slot: entry (r12), TOC pointer (r2), chain (r11).
      std::string entry, chain;
      for (auto l = stub; l != bctr; ++l)
        {
          if (size_t at = l->find ("\tld 12, "); at != std::string::npos)
            entry = l->substr (at + 8, l->find ('(', at) - at - 8);
          if (size_t at = l->find ("\tld 11, "); at != std::string::npos)
            chain = l->substr (at + 8, l->find ('(', at) - at - 8);
        }
      ASSERT_FALSE (entry.empty ()) << c.options.size ();
      EXPECT_EQ (!chain.empty (), c.loads_r11) << c.options.size ();
      if (!chain.empty ())
        {
          EXPECT_EQ (std::stol (chain), std::stol (entry) + 16);
        }
    }
}

TEST (zelk_stub_passes, elfv1_entry_falls_back_to_opd)
{
  fixture f;
  f.assemble ("v1", "\t.abiversion 1\n\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl go\n"
                    "go:\n\t.quad .Lgo, .TOC.@tocbase, 0\n\t.text\n.Lgo:\n\tli 0,1\n\tli 3,42\n\tsc\n");
  write_file (f.dir.file ("v1.ld"), "SECTIONS { . = 0x10000000 + SIZEOF_HEADERS; .text : { *(.text) }\n"
                                     " . = ALIGN(0x10000); .opd : { *(.opd) } .got : { *(.got) *(.toc) } }\n");
  run_result r = f.tool (zelk, { "-T", "v1.ld", "v1.o", "-o", "prog" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::string header = f.tool ("/usr/bin/llvm-readelf", { "-h", "prog" }).out;
  EXPECT_NE (header.find ("Entry point address:               0x10010000\n"), std::string::npos) << header;
  EXPECT_EQ (f.tool ("/usr/bin/qemu-ppc64", { "./prog" }).status, 42);
}
} // namespace

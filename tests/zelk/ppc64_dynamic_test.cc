// 64-bit PowerPC dynamic outputs through the built zelk: the PLT, .glink
// and their dynamic tags beside ld.lld's; what .dynsym shows of functions
// reached through the PLT and of data reached by copy; a hidden function
// descriptor taking its code symbol out of .dynsym; the PLT call stub of a
// PIE with its TOC restore; the save and restore routines a call brings in.
#include <gtest/gtest.h>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

// The value of a dynamic tag of an llvm-readelf -d listing ("(NAME)").
uint64_t
tag_value (const std::string &listing, const std::string &name)
{
  for (const std::string &line : lines_of (listing))
    if (size_t at = line.find ("(" + name + ")"); at != std::string::npos)
      return hex_value (words_of (line.substr (at + name.size () + 2))[0]);
  return ~uint64_t (0);
}

// The first doubleword of an llvm-readelf -x dump.
uint64_t
first_doubleword (const std::string &dump)
{
  std::vector<uint64_t> words = doublewords (dump);
  return words.empty () ? ~uint64_t (0) : words[0];
}

// A shared library's function calling two others through the PLT.
constexpr const char two_calls[] = "\t.abiversion %d\n\t.text\n\t.globl f\n\t.type f,@function\nf:\n"
                                   "\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n\tbl g1\n\tnop\n\tbl g2\n\tnop\n"
                                   "\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n";

// .glink gets its own output section so that its size shows.
constexpr const char shared_script[] = "SECTIONS { . = SIZEOF_HEADERS; .rela.dyn : { *(.rela.dyn) }\n"
                                       " .rela.plt : { *(.rela.plt) } .text : { *(.text) } .glink : { *(.glink) }\n"
                                       " . = ALIGN(0x10000); .dynamic : { *(.dynamic) } .got : { *(.got) }\n"
                                       " .plt : { *(.plt) } }\n";

// .plt, .glink and .rela.plt sizes and DT_PPC64_GLINK's place in .glink:
// for ELFv2 as ld.lld gives them, for ELFv1 (which ld.lld does not link)
// with its 24-byte PLT entries. The GOT's first word is the TOC pointer:
// 0x8000 past the GOT's start rounded down to 256.
TEST (zelk_ppc64_dynamic, plt_and_glink_sizes)
{
  struct abi_case
  {
    int version;
    const char *triple;
    std::vector<std::string> flags;
    uint64_t plt, glink, rela_plt, glink_tag;
  };
  const abi_case cases[] = {
    { 2, elfv2, {}, 32, 68, 48, 28 },
    { 1, elfv1, { "-m", "elf64ppc" }, 72, 68, 48, 20 },
  };
  for (const abi_case &c : cases)
    {
      SCOPED_TRACE (c.triple);
      fixture f;
      char source[sizeof two_calls + 8];
      snprintf (source, sizeof source, two_calls, c.version);
      f.assemble ("two", source, c.triple);
      write_file (f.dir.file ("s.ld"), shared_script);
      std::vector<std::string> args = c.flags;
      args.insert (args.end (), { "-shared", "-T", "s.ld", "two.o", "-o", "z.so" });
      f.link (args);
      std::string z = f.listing ("/usr/bin/llvm-readelf", { "-S", "-d", "-x", ".got", "z.so" });
      section_row glink = section_of (z, ".glink");
      EXPECT_EQ (section_of (z, ".plt").size, c.plt) << z;
      EXPECT_EQ (glink.size, c.glink) << z;
      EXPECT_EQ (section_of (z, ".rela.plt").size, c.rela_plt) << z;
      EXPECT_EQ (tag_value (z, "PPC64_GLINK"), glink.address + c.glink_tag) << z;
      EXPECT_EQ (tag_value (z, "PLTGOT"), section_of (z, ".plt").address) << z;
      section_row got = section_of (z, ".got");
      EXPECT_EQ (first_doubleword (z.substr (z.find ("Hex dump"))), (got.address & ~uint64_t (0xff)) + 0x8000) << z;

      if (c.version != 2)
        continue;
      run_result l = f.tool ("/usr/bin/ld.lld", { "-shared", "two.o", "-o", "l.so" });
      ASSERT_EQ (l.status, 0) << l.err;
      std::string lld = f.listing ("/usr/bin/llvm-readelf", { "-S", "-d", "l.so" });
      EXPECT_EQ (section_of (lld, ".plt").size, c.plt);
      EXPECT_EQ (section_of (lld, ".glink").size, c.glink);
      EXPECT_EQ (section_of (lld, ".rela.plt").size, c.rela_plt);
      EXPECT_EQ (tag_value (lld, "PPC64_GLINK"), section_of (lld, ".glink").address + c.glink_tag);
    }
}

// A library of ld.lld's with a function and a data object.
constexpr const char lib_source[] = "\t.abiversion 2\n\t.text\n\t.globl puts\n\t.type puts,@function\n"
                                    "puts:\n\tli 3,0\n\tblr\n\t.data\n\t.globl shared_data\n"
                                    "\t.type shared_data,@object\n\t.size shared_data,8\nshared_data:\t.quad 5\n";

void
make_library (fixture &f)
{
  f.assemble ("lib", lib_source);
  run_result r = f.tool ("/usr/bin/ld.lld", { "-shared", "-soname", "libc.so", "lib.o", "-o", "libc.so" });
  ASSERT_EQ (r.status, 0) << r.err;
}

// An executable reaching the library's data by TOC-relative access gets
// its own copy in .bss with a COPY relocation; puts, only called, is an
// undefined .dynsym entry of value 0.
TEST (zelk_ppc64_dynamic, copy_relocation_and_plt_only_function)
{
  fixture f;
  make_library (f);
  f.assemble ("copy", "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n"
                      "\taddis 3,2,shared_data@toc@ha\n\tld 3,shared_data@toc@l(3)\n\tbl puts\n\tnop\n\tblr\n");
  f.link ({ "copy.o", "libc.so", "-o", "copy" });
  std::string z = f.listing ("/usr/bin/llvm-readelf", { "-S", "-r", "--dyn-syms", "copy" });
  section_row bss = section_of (z, ".bss");
  uint64_t copied = ~uint64_t (0);
  for (const std::string &line : lines_of (z))
    if (line.find ("R_PPC64_COPY") != std::string::npos && line.find ("shared_data + 0") != std::string::npos)
      copied = hex_value (line.substr (0, 16));
  EXPECT_TRUE (copied >= bss.address && copied + 8 <= bss.address + bss.size) << z;
  char row[80];
  snprintf (row, sizeof row, "%016llx     8 OBJECT  GLOBAL DEFAULT", (unsigned long long) copied);
  EXPECT_NE (z.find (row), std::string::npos) << z;
  EXPECT_NE (z.find ("0000000000000000     0 FUNC    GLOBAL DEFAULT   UND puts\n"), std::string::npos) << z;
}

// ELFv1: hiding the descriptor foo hides its code symbol .foo too, in
// whichever order the object lists them, whether foo is .hidden or made
// local by a version script; bar and .bar stay exported.
TEST (zelk_ppc64_dynamic, hidden_descriptor_hides_its_code)
{
  const char code[] = "\t.text\n\t.globl .foo, .bar\n\t.type .foo,@function\n.foo:\tblr\n"
                      "\t.type .bar,@function\n.bar:\tblr\n";
  const char descriptors[] = "\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl foo, bar\n%s"
                             "\t.type foo,@function\nfoo:\t.quad .foo, .TOC.@tocbase, 0\n"
                             "\t.type bar,@function\nbar:\t.quad .bar, .TOC.@tocbase, 0\n";
  struct hide_case
  {
    const char *name;
    const char *directive;
    const char *version_script;
  };
  const hide_case hides[] = {
    { ".hidden", "\t.hidden foo\n", nullptr },
    { "version script", "", "{ global: *; local: foo; };\n" },
  };
  for (const hide_case &h : hides)
    for (bool code_first : { true, false })
      {
        SCOPED_TRACE (std::string (h.name) + (code_first ? ", code first" : ", descriptors first"));
        fixture f;
        char opd[sizeof descriptors + 16];
        snprintf (opd, sizeof opd, descriptors, h.directive);
        f.assemble ("v1", std::string ("\t.abiversion 1\n") + (code_first ? code : opd) + (code_first ? opd : code),
                    elfv1);
        std::vector<std::string> args = { "-m", "elf64ppc", "-shared", "v1.o", "-o", "v1.so" };
        if (h.version_script != nullptr)
          {
            write_file (f.dir.file ("v.map"), h.version_script);
            args.insert (args.end (), { "--version-script", "v.map" });
          }
        f.link (args);
        std::set<std::string> dynamic;
        for (const std::string &line : lines_of (f.listing ("/usr/bin/llvm-readelf", { "--dyn-syms", "v1.so" })))
          if (std::vector<std::string> w = words_of (line); w.size () == 8 && w[3] != "SECTION" && w[0] != "Num:")
            dynamic.insert (w[4] + " " + w[7]);
        EXPECT_EQ (dynamic, (std::set<std::string>{ "GLOBAL .bar", "GLOBAL bar" }));
        std::set<std::string> local;
        for (const std::string &line : lines_of (f.listing ("/usr/bin/llvm-readelf", { "-s", "v1.so" })))
          if (std::vector<std::string> w = words_of (line); w.size () == 8 && w[4] == "LOCAL")
            local.insert (w[7]);
        EXPECT_EQ (local.count ("foo") + local.count (".foo"), 2u);
      }
}

// A PIE's call to puts goes through a PLT call stub that saves r2, loads
// the JMP_SLOT word through r2 (with an addis first when 64 KiB of TOC
// data lie before the PLT) and jumps; r2 is reloaded after the call.
TEST (zelk_ppc64_dynamic, pie_plt_call_stub)
{
  fixture f;
  make_library (f);
  f.assemble ("main", "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n_start:\n"
                      "0:\taddis 2,12,(.TOC.-0b)@ha\n\taddi 2,2,(.TOC.-0b)@l\n\t.localentry _start,.-_start\n"
                      "\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n\tbl puts\n\tnop\n"
                      "\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n");
  f.assemble ("big", "\t.section .toc,\"aw\"\n\t.space 0x10000\n");
  struct distance_case
  {
    std::vector<std::string> inputs;
    int64_t high;
  };
  const distance_case cases[] = {
    { { "main.o" }, 0 },
    { { "main.o", "big.o" }, 1 },
  };
  for (const distance_case &c : cases)
    {
      SCOPED_TRACE (c.inputs.size ());
      std::vector<std::string> args = { "-pie", "--emit-stub-syms" };
      args.insert (args.end (), c.inputs.begin (), c.inputs.end ());
      args.insert (args.end (), { "libc.so", "-o", "pie" });
      f.link (args);
      std::string z = f.listing ("/usr/bin/llvm-readelf", { "-h", "-S", "-r", "-x", ".got", "pie" });
      EXPECT_NE (z.find ("DYN (Shared object file)"), std::string::npos);
      uint64_t toc = first_doubleword (z.substr (z.find ("Hex dump")));
      uint64_t slot = ~uint64_t (0);
      for (const std::string &line : lines_of (z))
        if (line.find ("R_PPC64_JMP_SLOT") != std::string::npos && line.find (" puts + 0") != std::string::npos)
          slot = hex_value (line.substr (0, 16));

      std::vector<std::string> code
        = lines_of (f.listing ("/usr/bin/llvm-objdump", { "-d", "--no-show-raw-insn", "pie" }));
      size_t stub = 0;
      while (stub < code.size () && code[stub].find (".plt_call.puts>:") == std::string::npos)
        stub++;
      ASSERT_LT (stub + 5, code.size ());
      std::vector<std::string> expected = { "std 2, 24(1)" };
      if (c.high != 0)
        expected.push_back ("addis 12, 2, " + std::to_string (c.high));
      int64_t low = (int64_t) (slot - toc) - (c.high << 16);
      expected.push_back ("ld 12, " + std::to_string (low) + (c.high != 0 ? "(12)" : "(2)"));
      expected.insert (expected.end (), { "mtctr 12", "bctr" });
      for (size_t i = 0; i < expected.size (); i++)
        EXPECT_NE (code[stub + 1 + i].find (expected[i]), std::string::npos) << code[stub + 1 + i];
      size_t call = 0;
      while (call + 1 < code.size ()
             && (code[call].find ("\tbl ") == std::string::npos || code[call].find (".plt_call.puts>") == std::string::npos))
        call++;
      ASSERT_LT (call + 1, code.size ());
      EXPECT_NE (code[call + 1].find ("ld 2, 24(1)"), std::string::npos) << code[call + 1];
    }
}

// A call to _savegpr0_20 brings in that entry and the ones after it, to
// _savegpr0_31, and nothing before it nor of another family.
TEST (zelk_ppc64_dynamic, save_restore_routines_from_the_called_entry)
{
  fixture f;
  f.assemble ("s", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\tmflr 0\n\tstdu 1,-256(1)\n"
                   "\tbl _savegpr0_20\n\taddi 1,1,256\n\tblr\n");
  f.link ({ "-static", "s.o", "-o", "s.out" });
  std::set<std::string> saves, others;
  for (const std::string &line : lines_of (f.listing ("/usr/bin/llvm-readelf", { "-s", "s.out" })))
    if (std::vector<std::string> w = words_of (line); w.size () == 8)
      {
        if (w[7].rfind ("_savegpr0_", 0) == 0)
          saves.insert (w[7].substr (10));
        else if (w[7].find ("gpr") != std::string::npos || w[7].find ("fpr") != std::string::npos
                 || w[7].find ("._savef") != std::string::npos || w[7].find ("._restf") != std::string::npos
                 || w[7].find ("vr_") != std::string::npos)
          others.insert (w[7]);
      }
  std::set<std::string> from_20;
  for (int i = 20; i <= 31; i++)
    from_20.insert (std::to_string (i));
  EXPECT_EQ (saves, from_20);
  EXPECT_EQ (others, std::set<std::string> ());
}
} // namespace

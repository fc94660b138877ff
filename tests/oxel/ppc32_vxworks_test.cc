// VxWorks links of the 32-bit PowerPC back end through the test driver,
// which takes the VxWorks vector by its record (no name finds it): the PLT
// of loaded 32-byte entries jumping through ".got.plt", the relocations of
// the PLT code in ".rela.plt.unloaded", the loader's GOT table symbols and
// the thread-local data tags, read back with llvm-readelf and llvm-objdump.
// Inputs are llvm-mc objects for powerpc-linux-gnu and the Debian cross C
// library.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-link-driver.h"
#include "elflink/dynamic.h"
#include "ppc/elf32-link.h"
#include "run.h"

namespace
{
const std::string libc = "/usr/powerpc-linux-gnu/lib/libc.so.6";

struct vxworks_link
{
  elf_link_driver driver;
  elf_test_layout layout;
  ppc32_link_params params {};

  explicit vxworks_link (oxel_output_kind kind) : driver (&oxel_elf32_powerpc_vxworks_vec, kind)
  {
    // As the linker leaves it: undefined weak symbols may become dynamic.
    driver.info ().dynamic_undefined_weak = -1;
    params.no_tls_get_addr_optimize = 1;
    params.page_size = 4096;
    if (driver.ready ())
      ppc_elf_store_link_params (&driver.info (), &params);
  }

  bool add (const std::string &name, const std::string &source)
  {
    oxel *file = driver.assemble (name, source, {"--triple=powerpc-linux-gnu"});
    return file != nullptr && driver.enter (file);
  }

  // Scans, sizes, places and writes the output.
  bool link ()
  {
    oxel_link_info &info = driver.info ();
    oxel *output = info.output_file;
    if (!driver.examine_relocations ())
      return false;
    ppc_elf_hide_unused_sda_syms (&info);
    return layout.assign (driver) && driver.size_dynamic () && layout.place (driver)
           && ppc_elf_complete_plt (output, &info) && driver.write_output ();
  }

  std::string tool (const std::string &name, std::vector<std::string> args)
  {
    args.push_back (driver.output_path ());
    run_result r = run_program (llvm_tool (name), args);
    EXPECT_EQ (r.status, 0) << r.err;
    return r.out;
  }

  // The words of SECTION, in order.
  std::vector<uint32_t> words (const std::string &section)
  {
    std::string dump = tool ("llvm-objdump", {"-s", "-j", section});
    std::vector<uint32_t> out;
    size_t start = dump.find ("Contents of section");
    if (start == std::string::npos)
      return out;
    std::istringstream in (dump.substr (start));
    std::string line;
    std::getline (in, line);
    while (std::getline (in, line))
      {
        std::istringstream fields (line);
        std::string address, word;
        fields >> address;
        for (int i = 0; i < 4 && fields >> word && word.size () == 8
                        && word.find_first_not_of ("0123456789abcdef") == std::string::npos;
             i++)
          out.push_back ((uint32_t) std::stoul (word, nullptr, 16));
      }
    return out;
  }
};

// One field of the line of llvm-readelf -S -W naming SECTION.
std::vector<std::string>
section_row (const std::string &sections, const std::string &name)
{
  std::istringstream in (sections);
  std::string line;
  while (std::getline (in, line))
    {
      size_t bracket = line.find ("] ");
      if (bracket == std::string::npos)
        continue;
      std::istringstream fields (line.substr (bracket + 2));
      std::vector<std::string> row;
      for (std::string f; fields >> f;)
        row.push_back (f);
      if (!row.empty () && row[0] == name)
        return row;
    }
  return {};
}

std::string
calls (int n)
{
  static const char *names[] = {"puts", "printf", "exit"};
  std::string s = "  .text\n  .globl main\nmain:\n";
  for (int i = 0; i < n; i++)
    s += std::string ("  bl ") + names[i] + "\n";
  return s + "  blr\n";
}

TEST (Ppc32VxWorks, ExecutableHasLoadedPltAndUnloadedRelocations)
{
  vxworks_link v (OXEL_OUTPUT_EXECUTABLE);
  ASSERT_TRUE (v.driver.ready ());
  ASSERT_TRUE (v.add ("main.o", calls (2)));
  ASSERT_TRUE (v.driver.add_as (libc, &oxel_elf32_powerpc_vxworks_vec)) << oxel_error_text (oxel_last_error ());
  ASSERT_TRUE (v.link ());
  std::string sections = v.tool ("llvm-readelf", {"-S", "-W"});
  // Sizes: the first entry and two of 32 bytes; 12 reserved bytes and two
  // words; two relocations for the first entry and three per entry.
  std::vector<std::string> plt = section_row (sections, ".plt");
  std::vector<std::string> gotplt = section_row (sections, ".got.plt");
  std::vector<std::string> unloaded = section_row (sections, ".rela.plt.unloaded");
  ASSERT_GE (plt.size (), 6u) << sections;
  ASSERT_GE (gotplt.size (), 6u) << sections;
  ASSERT_GE (unloaded.size (), 9u) << sections;
  EXPECT_EQ (plt[1], "PROGBITS");
  EXPECT_EQ (plt[4], "000060");
  EXPECT_EQ (gotplt[4], "000014");
  EXPECT_EQ (unloaded[1], "RELA");
  EXPECT_EQ (unloaded[4], "000060");
  EXPECT_EQ (unloaded[6].find ('A'), std::string::npos) << "not allocated: " << unloaded[6];

  // sh_link names .symtab and sh_info .plt.
  std::string headers = v.tool ("llvm-readelf", {"-S"});
  std::istringstream in (sections);
  std::string line;
  int index_symtab = -1, index_plt = -1;
  while (std::getline (in, line))
    {
      size_t open = line.find ('[');
      size_t close = line.find ("] ");
      if (open == std::string::npos || close == std::string::npos || close < open)
        continue;
      std::string number = line.substr (open + 1, close - open - 1);
      if (number.find_first_not_of (" 0123456789") != std::string::npos)
        continue;
      if (line.find (" .symtab ") != std::string::npos)
        index_symtab = std::stoi (number);
      if (line.find (" .plt ") != std::string::npos)
        index_plt = std::stoi (number);
    }
  ASSERT_GE (unloaded.size (), 9u);
  // Name Type Address Off Size ES Flg Lk Inf Al: flags may be empty.
  size_t lk = unloaded.size () == 10 ? 7 : 6;
  EXPECT_EQ (unloaded[lk], std::to_string (index_symtab)) << sections;
  EXPECT_EQ (unloaded[lk + 1], std::to_string (index_plt)) << sections;

  // The unloaded relocations name the two table symbols.
  std::string relocs = v.tool ("llvm-readelf", {"-r"});
  size_t at = relocs.find ("'.rela.plt.unloaded'");
  ASSERT_NE (at, std::string::npos) << relocs;
  std::string table = relocs.substr (at, relocs.find ("\n\n", at) - at);
  int got_refs = 0, plt_refs = 0;
  for (size_t p = 0; (p = table.find ("_GLOBAL_OFFSET_TABLE_", p)) != std::string::npos; p++)
    got_refs++;
  for (size_t p = 0; (p = table.find ("_PROCEDURE_LINKAGE_TABLE_", p)) != std::string::npos; p++)
    plt_refs++;
  EXPECT_EQ (got_refs, 6) << table;
  EXPECT_EQ (plt_refs, 2) << table;
  std::string symbols = v.tool ("llvm-readelf", {"-s"});
  EXPECT_NE (symbols.find ("_GLOBAL_OFFSET_TABLE_"), std::string::npos);
  EXPECT_NE (symbols.find ("_PROCEDURE_LINKAGE_TABLE_"), std::string::npos);

  // The first entry loads the loader's words relative to the GOT.
  std::vector<uint32_t> code = v.words (".plt");
  ASSERT_EQ (code.size (), 24u);
  EXPECT_EQ (code[0] & 0xffff0000, 0x3d800000u);
  EXPECT_EQ (code[1] & 0xffff0000, 0x398c0000u);
  EXPECT_EQ (std::vector<uint32_t> (code.begin () + 2, code.begin () + 8),
             (std::vector<uint32_t> {0x800c0008, 0x7c0903a6, 0x818c0004, 0x4e800420, 0x60000000, 0x60000000}));
  // Entry 0 at 32 loads its .got.plt word (the first after the 12
  // reserved bytes); entry 1 at 64: li 11,1 and a branch of -84 back.
  oxel_vma got = std::stoul (gotplt[2], nullptr, 16);
  EXPECT_EQ (code[8], 0x3d800000u | (uint32_t) (((got + 12 + 0x8000) >> 16) & 0xffff));
  EXPECT_EQ (code[9], 0x818c0000u | (uint32_t) ((got + 12) & 0xffff));
  EXPECT_EQ (code[8 + 4], 0x39600000u);
  EXPECT_EQ (code[8 + 8 + 4], 0x39600001u);
  EXPECT_EQ (code[8 + 8 + 5], 0x4bffffacu);
  // The calls go to the entries.
  oxel_vma plt_start = std::stoul (plt[2], nullptr, 16);
  std::vector<uint32_t> text = v.words (".text");
  ASSERT_GE (text.size (), 2u);
  std::string text_row_address = section_row (sections, ".text")[2];
  oxel_vma text_start = std::stoul (text_row_address, nullptr, 16);
  std::vector<oxel_vma> targets;
  for (unsigned i = 0; i < 2; i++)
    {
      EXPECT_EQ (text[i] & 0xfc000003, 0x48000001u);
      targets.push_back (text_start + 4 * i + (text[i] & 0x3fffffc));
    }
  std::sort (targets.begin (), targets.end ());
  EXPECT_EQ (targets, (std::vector<oxel_vma> {plt_start + 32, plt_start + 64}));
}

TEST (Ppc32VxWorks, ThirdEntryBranchesBackToTheFirst)
{
  vxworks_link v (OXEL_OUTPUT_EXECUTABLE);
  ASSERT_TRUE (v.add ("main.o", calls (3)));
  ASSERT_TRUE (v.driver.add_as (libc, &oxel_elf32_powerpc_vxworks_vec));
  ASSERT_TRUE (v.link ());
  std::vector<uint32_t> code = v.words (".plt");
  ASSERT_EQ (code.size (), 32u);
  // At .plt+96 (relocation index 2): li 11,2 at +16, then -116 back.
  EXPECT_EQ (code[24 + 2], 0x7d8903a6u);
  EXPECT_EQ (code[24 + 3], 0x4e800420u);
  EXPECT_EQ (code[24 + 4], 0x39600002u);
  EXPECT_EQ (code[24 + 5], 0x4bffff8cu);
  // Its .got.plt word leads to that li.
  std::vector<uint32_t> gotplt = v.words (".got.plt");
  ASSERT_EQ (gotplt.size (), 6u);
  std::string sections = v.tool ("llvm-readelf", {"-S", "-W"});
  std::vector<std::string> plt = section_row (sections, ".plt");
  ASSERT_GE (plt.size (), 3u) << sections;
  ASSERT_EQ (plt[2].find_first_not_of ("0123456789abcdef"), std::string::npos) << sections;
  EXPECT_EQ (gotplt[5], (uint32_t) std::stoul (plt[2], nullptr, 16) + 96 + 16);
}

TEST (Ppc32VxWorks, SharedLibraryWritesWeakGottBaseAsGlobal)
{
  vxworks_link v (OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (v.add ("lib.o", "  .text\n  .globl f\nf:\n  blr\n  .data\n  .long __GOTT_BASE__\n"));
  oxel_link_hash_entry *gott = oxel_link_hash_lookup (v.driver.info ().link_table, "__GOTT_BASE__", false, false, false);
  ASSERT_NE (gott, nullptr);
  EXPECT_EQ (gott->kind, LINK_SYM_WEAK_UNDEFINED);
  ASSERT_TRUE (v.link ());
  std::string symbols = v.tool ("llvm-readelf", {"-s", "-W"});
  bool global = false;
  std::istringstream in (symbols);
  for (std::string line; std::getline (in, line);)
    if (line.find ("__GOTT_BASE__") != std::string::npos)
      {
        EXPECT_NE (line.find ("GLOBAL"), std::string::npos) << line;
        EXPECT_NE (line.find ("UND"), std::string::npos) << line;
        global = true;
      }
  EXPECT_TRUE (global) << symbols;
}

TEST (Ppc32VxWorks, ThreadLocalDataHasItsTags)
{
  vxworks_link v (OXEL_OUTPUT_SHARED);
  ASSERT_TRUE (v.add ("tls.o", "  .section .tls_data,\"aw\",@progbits\n  .p2align 3\n  .long 1, 2, 3\n"
                                "  .text\n  .globl f\nf:\n  blr\n"));
  ASSERT_TRUE (v.link ());
  std::string dynamic = v.tool ("llvm-readelf", {"-d"});
  std::string sections = v.tool ("llvm-readelf", {"-S", "-W"});
  std::vector<std::string> data = section_row (sections, ".tls_data");
  ASSERT_GE (data.size (), 5u) << sections;
  unsigned long start = std::stoul (data[2], nullptr, 16);
  // Start, size and alignment of .tls_data; llvm-readelf knows other
  // names for some of these tags.
  const std::pair<const char *, std::string> expected[] = {
    {"0x60000010 ", std::to_string (start) + " (bytes)"},
    {"0x60000011 ", "0xc"},
    {"0x60000015 ", "0x8"},
  };
  for (const auto &[tag, value] : expected)
    {
      size_t line = dynamic.find (std::string ("  ") + tag);
      ASSERT_NE (line, std::string::npos) << tag << "\n" << dynamic;
      std::string text = dynamic.substr (line, dynamic.find ('\n', line) - line);
      EXPECT_EQ (text.substr (text.size () - value.size ()), value) << text;
    }
}

TEST (Ppc32VxWorks, KeptRelocationsAgainstLibraryFunctionsNameThePlt)
{
  vxworks_link v (OXEL_OUTPUT_EXECUTABLE);
  v.driver.info ().emit_relocs = 1;
  ASSERT_TRUE (v.add ("main.o", calls (2)));
  ASSERT_TRUE (v.driver.add_as (libc, &oxel_elf32_powerpc_vxworks_vec));
  ASSERT_TRUE (v.link ());
  std::string relocs = v.tool ("llvm-readelf", {"-r"});
  size_t at = relocs.find ("'.rela.text'");
  ASSERT_NE (at, std::string::npos) << relocs;
  std::string table = relocs.substr (at, relocs.find ("\n\n", at) - at);
  // Both calls against the section symbol of .plt, at their entries.
  EXPECT_EQ (table.find ("puts"), std::string::npos) << table;
  EXPECT_EQ (table.find ("printf"), std::string::npos) << table;
  EXPECT_NE (table.find (" .plt + 20"), std::string::npos) << table;
  EXPECT_NE (table.find (" .plt + 40"), std::string::npos) << table;
}
}

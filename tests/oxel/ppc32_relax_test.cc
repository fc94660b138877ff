// 32-bit PowerPC branch relaxation through the library: rounds settle (one
// trampoline per branch), a damaged branch offset is left alone, and the
// relocation pass's writes stay inside the section: a trampoline without a
// spare relocation or past the section's end, or a page-end patch that does
// not fit the workaround space, fails the section and writes nothing past
// it. Inputs are llvm-mc objects for powerpc-linux-gnu.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "elf-layout.h"
#include "elf-link-driver.h"
#include "oxel-test-support.h"
#include "ppc/elf32-link.h"
#include "run.h"

namespace
{
using elf = elf32_class;

const char caller_source[] = R"(
  .text
  .globl _start
_start:
  bl far
  nop
  bl far
  blr
)";

const char far_source[] = R"(
  .section .text2,"ax",@progbits
  .globl far
far:
  blr
)";

// A link of the caller and far, its sections 64 MiB apart.
struct far_link
{
  elf_link_driver driver {"elf32-powerpc"};
  elf_test_layout layout;
  ppc32_link_params params {};
  oxel *caller = nullptr;

  oxel *add (const std::string &name, const char *source)
  {
    oxel *file = driver.assemble (name, source, {"--triple=powerpc-linux-gnu"});
    if (file != nullptr)
      {
        EXPECT_TRUE (driver.enter (file));
      }
    return file;
  }

  bool set_up (int fix_ppc476 = 0)
  {
    if (!driver.ready ())
      return false;
    params.plt_request = 1;
    params.make_trampolines = 1;
    params.fix_ppc476 = fix_ppc476;
    params.page_size = 4096;
    ppc_elf_store_link_params (&driver.info (), &params);
    caller = add ("far1.o", caller_source);
    if (caller == nullptr || add ("far.o", far_source) == nullptr)
      return false;
    layout.page = 0x4000000;
    return layout.place (driver);
  }

  asection *text () { return oxel_lookup_section (caller, ".text"); }

  bool relax (bool *again) { return ppc_elf_relax_branches (caller, text (), &driver.info (), again); }
};

TEST (Ppc32Relaxation, RoundsSettleWithOneTrampolinePerBranch)
{
  far_link link;
  ASSERT_TRUE (link.set_up ());
  asection *text = link.text ();
  ASSERT_EQ (text->size, 16u);
  bool again = false;
  ASSERT_TRUE (link.relax (&again));
  EXPECT_TRUE (again);
  // One 16-byte trampoline both calls share, one spare relocation.
  EXPECT_EQ (text->size, 32u);
  EXPECT_EQ (text->prior_size, 16u);
  EXPECT_EQ (text->relocation_count, 3u);
  const Elf_Internal_Rela *relocs = oxel_elf_section_data (text)->relocs;
  ASSERT_NE (relocs, nullptr);
  EXPECT_EQ (elf::r_type (relocs[0].r_info), PPC_TRAMPOLINE);
  EXPECT_EQ (relocs[0].r_offset, 16u);
  EXPECT_EQ (elf::r_type (relocs[1].r_info), (unsigned) R_PPC_NONE);
  EXPECT_EQ (elf::r_type (relocs[2].r_info), (unsigned) R_PPC_NONE);
  // The branches go to the trampoline, in the contents the final link uses.
  const oxel_byte *contents = oxel_elf_section_data (text)->this_hdr.contents;
  ASSERT_NE (contents, nullptr);
  EXPECT_EQ (oxel_get_32 (link.caller, contents), 0x48000011u);
  EXPECT_EQ (oxel_get_32 (link.caller, contents + 8), 0x48000009u);

  for (int round = 0; round < 3; round++)
    {
      ASSERT_TRUE (link.relax (&again));
      EXPECT_FALSE (again) << round;
      EXPECT_EQ (text->size, 32u);
      EXPECT_EQ (text->relocation_count, 3u);
    }
}

TEST (Ppc32Relaxation, WorkaroundSpaceOnlyGrows)
{
  far_link link;
  ASSERT_TRUE (link.set_up (1));
  asection *text = link.text ();
  // The code ends 4 bytes past a page end.
  text->output_section->vma = 0x10000ff4;
  bool again = false;
  ASSERT_TRUE (link.relax (&again));
  EXPECT_TRUE (again);
  ppc_elf_section_growth *growth = ppc_elf_growth_of (text);
  ASSERT_NE (growth, nullptr);
  uint32_t reserved = growth->workaround_bytes;
  EXPECT_GT (reserved, 0u);
  EXPECT_EQ (text->size, 32u + reserved);
  // Moved to where the code crosses nothing: the space stays.
  text->output_section->vma = 0x10000000;
  ASSERT_TRUE (link.relax (&again));
  EXPECT_FALSE (again);
  EXPECT_EQ (growth->workaround_bytes, reserved);
  EXPECT_EQ (text->size, 32u + reserved);
}

TEST (Ppc32Relaxation, DamagedBranchOffsetIsLeftAlone)
{
  far_link link;
  ASSERT_TRUE (link.set_up ());
  asection *text = link.text ();
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (link.caller, &link.driver.info (), text, nullptr, nullptr,
                                                          true);
  ASSERT_NE (relocs, nullptr);
  relocs[0].r_offset = 0xfffffffe;
  bool again = false;
  ASSERT_TRUE (link.relax (&again));
  EXPECT_TRUE (again);
  relocs = oxel_elf_section_data (text)->relocs;
  EXPECT_EQ (elf::r_type (relocs[0].r_info), (unsigned) R_PPC_REL24);
  EXPECT_EQ (relocs[0].r_offset, 0xfffffffeu);
  EXPECT_EQ (elf::r_type (relocs[1].r_info), PPC_TRAMPOLINE);
  EXPECT_EQ (text->size, 32u);
}

// The relocation pass's part on a section relaxation grew: its contents
// with a sentinel past the section's end.
struct grown_case
{
  const char *title;
  uint64_t size;                         // of the grown section
  std::vector<Elf_Internal_Rela> relocs;
  bool ok;
  const char *message;
};

// What the library's error reporter printed.
std::string &
library_reports ()
{
  static std::string text;
  return text;
}

void
capture_report (const char *format, va_list args)
{
  oxel_print_prefixed_message (oxel_test_append, &library_reports (), format, args);
}

const grown_case grown_cases[] = {
  {"trampoline with its spare relocation", 32,
   {{16, elf::r_info (0, PPC_TRAMPOLINE), 0}, {0, elf::r_info (0, R_PPC_NONE), 0}}, true, ""},
  {"no spare relocation", 32, {{16, elf::r_info (0, PPC_TRAMPOLINE), 0}}, false,
   "far1.o(.text+0x10): no spare relocation for a trampoline"},
  {"spare in use", 32, {{16, elf::r_info (0, PPC_TRAMPOLINE), 0}, {4, elf::r_info (0, R_PPC_ADDR32), 0}}, false,
   "far1.o(.text+0x10): no spare relocation for a trampoline"},
  {"trampoline past the end", 32,
   {{24, elf::r_info (0, PPC_TRAMPOLINE), 0}, {0, elf::r_info (0, R_PPC_NONE), 0}}, false,
   "far1.o: reloc 0x30 unsupported"},
};

TEST (Ppc32Relaxation, MalformedTrampolinesFailTheSectionAndWriteNothingPastIt)
{
  for (const grown_case &c : grown_cases)
    {
      SCOPED_TRACE (c.title);
      far_link link;
      ASSERT_TRUE (link.set_up ());
      asection *text = link.text ();
      text->size = c.size;
      std::vector<oxel_byte> bytes (c.size + 16, 0xee);
      std::vector<Elf_Internal_Rela> relocs = c.relocs;
      ppc_elf_grown_section g {&link.driver.info (), link.caller, text, bytes.data (), relocs.data (),
                               (uint32_t) relocs.size (), false, false};
      link.driver.clear_events ();
      library_reports ().clear ();
      oxel_error_handler previous = oxel_replace_error_handler (capture_report);
      EXPECT_EQ (ppc_elf_write_trampoline (g, 0, 0x12345678), c.ok);
      oxel_replace_error_handler (previous);
      for (size_t i = c.size; i < bytes.size (); i++)
        EXPECT_EQ (bytes[i], 0xee) << i;
      if (c.ok)
        {
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[16]), 0x3d801234u);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[20]), 0x398c5678u);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[24]), 0x7d8903a6u);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[28]), 0x4e800420u);
          EXPECT_EQ (elf::r_type (relocs[0].r_info), (unsigned) R_PPC_ADDR16_HA);
          EXPECT_EQ (relocs[0].r_offset, 18u);
          EXPECT_EQ (elf::r_type (relocs[1].r_info), (unsigned) R_PPC_ADDR16_LO);
          EXPECT_EQ (relocs[1].r_offset, 22u);
          continue;
        }
      EXPECT_EQ (oxel_get_32 (link.caller, &bytes[16]), 0xeeeeeeeeu);
      std::string said;
      for (const std::string &m : link.driver.messages ())
        said += m;
      said += library_reports ();
      EXPECT_NE (said.find (c.message), std::string::npos) << said;
    }
}

TEST (Ppc32Relaxation, MalformedWorkaroundSpaceTooSmallFailsTheSection)
{
  for (uint32_t reserved : {4u, 16u})
    {
      SCOPED_TRACE (reserved);
      far_link link;
      ASSERT_TRUE (link.set_up (1));
      asection *text = link.text ();
      // 0x1000 bytes of addi at 0x10000800: one page end, patched into the
      // space after them.
      text->output_section->vma = 0x10000800;
      text->offset_in_output = 0;
      text->prior_size = 0x1000;
      text->size = 0x1000 + reserved;
      ppc_elf_section_growth growth {reserved, 0, 0, nullptr};
      text->info = &growth;
      text->info_kind = SEC_INFO_TARGET;
      std::vector<oxel_byte> bytes (text->size + 16, 0xee);
      for (uint64_t at = 0; at < 0x1000; at += 4)
        oxel_put_32 (link.caller, 0x38630001, &bytes[at]);
      Elf_Internal_Rela none {0, elf::r_info (0, R_PPC_NONE), 0};
      ppc_elf_grown_section g {&link.driver.info (), link.caller, text, bytes.data (), &none, 1, false, false};
      bool ok = ppc_elf_finish_grown_section (g);
      text->info = nullptr;
      text->info_kind = SEC_INFO_NONE;
      for (size_t i = text->size; i < bytes.size (); i++)
        EXPECT_EQ (bytes[i], 0xee) << i;
      if (reserved == 16)
        {
          ASSERT_TRUE (ok);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[0x7fc]), 0x48000804u);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[0x1000]), 0x38630001u);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[0x1004]), 0x4bfff7fcu);
          EXPECT_EQ (oxel_get_32 (link.caller, &bytes[0x1008]), 0x48000002u);
          continue;
        }
      EXPECT_FALSE (ok);
      EXPECT_EQ (oxel_get_32 (link.caller, &bytes[0x7fc]), 0x38630001u);
      std::string said;
      for (const std::string &m : link.driver.messages ())
        said += m;
      EXPECT_NE (said.find ("far1.o(.text+0x7fc): page-end workaround does not fit its space"), std::string::npos)
        << said;
    }
}
}

namespace
{
// A bc at the last word of a page moves to the workaround space and keeps
// its target: directly when the target stays within reach, else through a
// branch after the way back.
struct conditional_page_end_case
{
  const char *title;
  uint64_t code_bytes;
  std::vector<uint32_t> patch;         // the words at the first patch place
};

const conditional_page_end_case conditional_page_end_cases[] = {
  // beq 0,.-0x7f0 at 0x7fc targets 0xc; the patch at 0x1000.
  {"near", 0x1000, {0x4182f00c, 0x4bfff7fc}},
  // The same bc with its patch 0x9000 on: bc to the b at +8, the way
  // back, and a b to 0xc.
  {"far", 0x9000, {0x41820008, 0x4bff77fc, 0x4bff7004}},
};

TEST (Ppc32Relaxation, PageEndConditionalBranchKeepsItsTarget)
{
  for (const conditional_page_end_case &c : conditional_page_end_cases)
    {
      SCOPED_TRACE (c.title);
      far_link link;
      ASSERT_TRUE (link.set_up (1));
      asection *text = link.text ();
      text->output_section->vma = 0x10000800;
      text->offset_in_output = 0;
      uint64_t crossings = c.code_bytes / 0x1000;
      uint32_t reserved = (uint32_t) (crossings * 16);
      text->prior_size = c.code_bytes;
      text->size = c.code_bytes + reserved;
      ppc_elf_section_growth growth {reserved, 0, 0, nullptr};
      text->info = &growth;
      text->info_kind = SEC_INFO_TARGET;
      std::vector<oxel_byte> bytes (text->size, 0);
      for (uint64_t at = 0; at < c.code_bytes; at += 4)
        oxel_put_32 (link.caller, 0x38630001, &bytes[at]);
      oxel_put_32 (link.caller, 0x4182f810, &bytes[0x7fc]);   // beq 0,.-0x7f0
      Elf_Internal_Rela none {0, elf32_class::r_info (0, R_PPC_NONE), 0};
      ppc_elf_grown_section g {&link.driver.info (), link.caller, text, bytes.data (), &none, 1, false, false};
      bool ok = ppc_elf_finish_grown_section (g);
      text->info = nullptr;
      text->info_kind = SEC_INFO_NONE;
      ASSERT_TRUE (ok);
      uint64_t f = c.code_bytes;
      EXPECT_EQ (oxel_get_32 (link.caller, &bytes[0x7fc]), 0x48000000u | (uint32_t) ((f - 0x7fc) & 0x3fffffc));
      for (size_t i = 0; i < c.patch.size (); i++)
        EXPECT_EQ (oxel_get_32 (link.caller, &bytes[f + 4 * i]), c.patch[i]) << i;
    }
}
}

// The DWARF constant names and the register-name selection of the dumper,
// checked directly (no format the suite reads reports x86, AArch64, RISC-V,
// s390 or LoongArch machines).
#include <gtest/gtest.h>

#include <string>

#include "dwarf.h"
#include "dwarf2-names.h"

namespace
{
// Gives a missing name the text "(none)". Building a std::string from a null pointer is undefined,
// so every comparison below goes through here.
std::string
text (const char *name)
{
  return name != nullptr ? name : "(none)";
}

// A row pairs one lookup with its expected text. The codes probe gaps and edges of the tables:
// breg31 is 0x70 + 31 = 0x8f, the last of its run. DW_CFA_advance_loc keeps an operand in its low
// six bits, so 0x40 has a name while 0x41, the same opcode with operand 1, has none.
TEST (DwarfNames, LookupsAnswerNamesOrNothing)
{
  struct
  {
    const char *got;
    const char *want;
  } cases[] = {
    {dw_tag_name (0), "DW_TAG_padding"},
    {dw_tag_name (0x3e), "(none)"},
    {dw_tag_name (0x2f), "DW_TAG_template_type_param"},
    {dw_tag_name (0x4a), "DW_TAG_skeleton_unit"},
    {dw_tag_name (0xa020), "DW_TAG_PGI_interface_block"},
    {dw_op_name (0xa2), "DW_OP_constx"},
    {dw_op_name (0xfe), "(none)"},
    {dw_op_name (0x70 + 31), "DW_OP_breg31"},
    {dw_op_name (2), "(none)"},
    {dw_cfa_name (0x41), "(none)"},
    {dw_cfa_name (0x40), "DW_CFA_advance_loc"},
    {dw_cfa_name (0x2d), "DW_CFA_GNU_window_save"},
    {dw_at_name (0x2001), "DW_AT_MIPS_fde"},
    {dw_at_name (0x0a), "DW_AT_subscr_data"},
    {dw_at_name (0x8c), "DW_AT_loclists_base"},
    {dw_at_name (0x75), "(none)"},
    {dw_form_name (0x2c), "DW_FORM_addrx4"},
    {dw_form_name (0x1f21), "DW_FORM_GNU_strp_alt"},
    {dw_ate_name (0x10), "DW_ATE_UTF"},
    {dw_idx_name (0x3fff), "DW_IDX_hi_user"},
    {dw_ut_name (4), "DW_UT_skeleton"},
    {dw_ut_name (7), "(none)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ (text (c.got), c.want);
}

// Reads the global lookup pointer, so a table must be selected first. The two fallback texts keep
// "no table" apart from "a table without this number".
std::string
register_name (unsigned reg)
{
  return dwarf_register_name_lookup != nullptr ? text (dwarf_register_name_lookup (reg)) : "(no lookup)";
}

// The selection is global state that each call replaces, so the order matters: x86-64 directly
// after AArch64 shows that the AArch64 flag is cleared again.
TEST (DwarfRegisters, SelectionByArchitectureAndMachine)
{
  dwarf_register_table_for_architecture (79, 0);  // AArch64
  EXPECT_EQ (register_name (31), "sp");
  EXPECT_EQ (register_name (32), "(none)");
  EXPECT_TRUE (dwarf_frame_is_aarch64);

  dwarf_register_table_for_architecture (8, 8);  // x86-64
  EXPECT_EQ (register_name (7), "rsp");
  EXPECT_FALSE (dwarf_frame_is_aarch64);
  // Same architecture, other machine: register 7 changes from rsp to edi.
  dwarf_register_table_for_architecture (8, 1);  // i386
  EXPECT_EQ (register_name (7), "edi");
  EXPECT_EQ (register_name (101), "(none)");

  dwarf_register_table_for_architecture (63, 0);  // RISC-V
  EXPECT_EQ (register_name (4096), "ustatus");
  // CSRs start at 4096; one without a name of its own gets its number in decimal, 0x7ff = 2047.
  EXPECT_EQ (register_name (4096 + 0x7ff), "csr2047");
  EXPECT_EQ (register_name (4096 + 0x3b5), "pmpaddr5");
  EXPECT_EQ (register_name (4096 + 0xfb0), "mtopi");
  // High halves of the interrupt CSRs sit 0x10 above their low halves.
  EXPECT_EQ (register_name (4096 + 0x354), "miph");
  EXPECT_EQ (register_name (4096 + 0x655), "hviph");
  EXPECT_EQ (register_name (4096 + 0x657), "hviprio2h");
  EXPECT_EQ (register_name (4096 + 0x011), "ssp");
  EXPECT_EQ (register_name (200), "(none)");
  // 4096 numbers below the CSRs plus 4096 twelve-bit CSR numbers.
  EXPECT_EQ (dwarf_register_name_count, 8192u);

  dwarf_register_table_for_architecture (66, 0);  // s390
  EXPECT_EQ (register_name (5), "(none)");
  EXPECT_EQ (register_name (17), "f2");

  dwarf_register_table_for_architecture (85, 0);  // LoongArch
  EXPECT_EQ (register_name (22), "$fp");

  // PowerPC has no table, and keeps none of the file before it.
  dwarf_register_table_for_architecture (27, 64);
  EXPECT_EQ (register_name (1), "(no lookup)");
  EXPECT_EQ (dwarf_register_name_count, 0u);
  EXPECT_EQ (dwarf_register_name_by_table (1), nullptr);
}

// Selects by the ELF header's machine number alone; 21, 64-bit PowerPC, must again leave no
// lookup.
TEST (DwarfRegisters, SelectionByElfMachine)
{
  struct
  {
    unsigned machine;
    unsigned reg;
    const char *want;
  } cases[] = {
    {3, 0, "eax"}, {6, 11, "(none)"}, {22, 16, "f0"}, {62, 16, "rip"}, {183, 30, "x30"}, {243, 10, "a0"},
    {258, 3, "$sp"}, {21, 1, "(no lookup)"},
  };
  for (const auto &c : cases)
    {
      dwarf_register_table_for_elf_machine (c.machine);
      EXPECT_EQ (register_name (c.reg), c.want) << c.machine;
    }
}
}  // namespace

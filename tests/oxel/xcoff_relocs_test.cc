// XCOFF relocation kinds: the choice of a kind from an entry's type and
// size byte, the lookups by code and by name, and the overflow rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "xcoff/xcoff-relocs.h"

namespace
{
struct choice_case
{
  bool is64;
  unsigned type;
  unsigned size_byte;
  const char *name;  // null: the entry is refused
};

TEST (XcoffRelocs, KindFromTypeAndSizeByte)
{
  const choice_case cases[] = {
    {false, 0, 0x1f, "R_POS"},     {false, 10, 0x19, "R_BR"},     {false, 26, 0x0f, "R_RBR_16"},
    {false, 3, 0x0f, "R_TOC"},     {false, 24, 0x0f, "R_RBA_16"}, {false, 8, 0x0f, "R_BA_16"},
    {false, 15, 0x00, "R_REF"},    {false, 7, 0x1f, nullptr},     {true, 0, 0x3f, "R_POS_64"},
    {true, 0, 0x1f, "R_POS_32"},   {true, 1, 0x1f, "R_NEG_32"},   {true, 24, 0x0f, "R_RBA_16"},
    {true, 10, 0x19, "R_BR"},      {true, 49, 0x0f, "R_TOCL"},
    // A signed size byte keeps its kind: the sign bit is no part of the size.
    {false, 2, 0x9f, "R_REL"},
    // Out of range, and size bytes that disagree with the kind's width.
    {false, 50, 0x1f, nullptr},    {true, 255, 0x3f, nullptr},    {false, 0, 0x0f, nullptr},
    {true, 0, 0x0f, nullptr},      {false, 10, 0x1f, nullptr},
  };
  for (const choice_case &c : cases)
    {
      internal_reloc rel {};
      rel.r_type = uint16_t (c.type);
      rel.r_size = uint8_t (c.size_byte);
      const reloc_howto_type *h = xcoff_rtype2howto (c.is64, &rel);
      std::string label = std::to_string (c.type) + "/" + std::to_string (c.size_byte) + (c.is64 ? " 64" : " 32");
      if (c.name == nullptr)
        {
          EXPECT_TRUE (h == nullptr || h->howto_name == nullptr) << label;
          continue;
        }
      ASSERT_NE (h, nullptr) << label;
      EXPECT_STREQ (h->howto_name, c.name) << label;
    }
}

TEST (XcoffRelocs, LookupsByNameAndCode)
{
  EXPECT_EQ (xcoff_reloc_name_lookup (nullptr, "R_BA_26"), &xcoff_howto_table[8]);
  EXPECT_EQ (xcoff_reloc_name_lookup (nullptr, "R_BA"), nullptr);
  EXPECT_EQ (xcoff_reloc_name_lookup (nullptr, "r_tocl"), &xcoff_howto_table[49]);
  EXPECT_EQ (xcoff64_reloc_name_lookup (nullptr, "R_POS_32"), &xcoff64_howto_table[28]);
  EXPECT_EQ (xcoff_reloc_name_lookup (nullptr, "r_pos"), &xcoff_howto_table[0]);

  struct
  {
    oxel_reloc_code_real_type code;
    int index32, index64;  // -1: none
  } codes[] = {
    {OXEL_RELOC_PPC_B26, 10, 10},    {OXEL_RELOC_PPC_B16, 29, 30},   {OXEL_RELOC_PPC_BA16, 28, 29},
    {OXEL_RELOC_32, 0, 28},          {OXEL_RELOC_64, -1, 0},         {OXEL_RELOC_PPC_TOC16_HI, 48, 48},
    {OXEL_RELOC_PPC_TLSGD, 32, -1},  {OXEL_RELOC_PPC64_TLSML, -1, 37}, {OXEL_RELOC_16, -1, -1},
  };
  for (const auto &c : codes)
    {
      const reloc_howto_type *h32 = xcoff_reloc_type_lookup (nullptr, c.code);
      const reloc_howto_type *h64 = xcoff64_reloc_type_lookup (nullptr, c.code);
      EXPECT_EQ (h32, c.index32 < 0 ? nullptr : &xcoff_howto_table[c.index32]) << c.code;
      EXPECT_EQ (h64, c.index64 < 0 ? nullptr : &xcoff64_howto_table[c.index64]) << c.code;
    }
}

struct overflow_case
{
  const reloc_howto_type *howto;
  unsigned address_bits;
  uint64_t contents;
  uint64_t value;
  bool overflows;
};

TEST (XcoffRelocs, OverflowRules)
{
  const reloc_howto_type *rbr16 = &xcoff_howto_table[29];
  const reloc_howto_type *pos = &xcoff_howto_table[0];
  const overflow_case cases[] = {
    // A signed 16-bit field takes -2^15 to 2^15 - 1, the contents' addend
    // included.
    {rbr16, 32, 0, 0x7ffc, false},
    {rbr16, 32, 0, 0x8000, true},
    {rbr16, 32, 0, uint64_t (-0x8000), false},
    {rbr16, 32, 0, uint64_t (-0x8004), true},
    {rbr16, 32, 0x0004, 0x7ffc, true},
    {rbr16, 32, 0xfffc, 0x7ffc, false},
    // A 32-bit bitfield on a 32-bit machine: fits as unsigned or as a
    // sign-extended negative; the sum with the addend may wrap.
    {pos, 32, 0, 0xffffffff, false},
    {pos, 32, 0, ~uint64_t (0), false},
    {pos, 32, 0, 0x100000000, true},
    {pos, 32, 0xffffffff, 1, false},
  };
  for (const overflow_case &c : cases)
    EXPECT_EQ (xcoff_overflow_table[c.howto->overflow_rule](c.address_bits, c.contents, c.value, c.howto),
               c.overflows)
      << c.howto->howto_name << " " << std::hex << c.contents << " " << c.value;
  EXPECT_FALSE (xcoff_overflow_unsigned (32, 0, 0xffff, &xcoff_howto_table[22]));
  EXPECT_TRUE (xcoff_overflow_unsigned (32, 0, 0x10000, &xcoff_howto_table[22]));
}
}

/*
 * Pins down the processor tables and the rules that work on them: listing, lookup by name or
 * number, compatibility between entries, and fill patterns. Lookups yield pointers to shared
 * descriptors, so many checks compare addresses rather than contents. The later tests attach such
 * descriptors to bare file records to see how two files settle on one machine.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "oxel-test-support.h"

TEST (oxel_cpu, lists)
{
  const char **names = oxel_list_machine_names ();
  ASSERT_NE (names, nullptr);
  std::string all;
  int n = 0;
  // The array ends with a null entry, so n stops at the count of names. One free releases the
  // array, and the strings are not freed one by one.
  for (; names[n] != nullptr; n++)
    all += std::string (names[n]) + " ";
  free (names);
  EXPECT_EQ (n, 26);
  EXPECT_EQ (all,
             "powerpc:common64 powerpc:common powerpc:603 powerpc:EC603e powerpc:604 powerpc:403 powerpc:601 "
             "powerpc:620 powerpc:630 powerpc:a35 powerpc:rs64ii powerpc:rs64iii powerpc:7400 powerpc:e500 "
             "powerpc:e500mc powerpc:e500mc64 powerpc:MPC8XX powerpc:750 powerpc:titan powerpc:vle "
             "powerpc:e5500 powerpc:e6500 rs6000:6000 rs6000:rs1 rs6000:rsc rs6000:rs2 ");
  // Word size and address size are separate: this entry pairs 16-bit words with 32-bit addresses.
  const oxel_cpu_info *vle = oxel_arch_from_name ("powerpc:vle");
  ASSERT_NE (vle, nullptr);
  EXPECT_EQ (vle->word_bits, 16);
  EXPECT_EQ (vle->address_bits, 32);
  EXPECT_EQ (vle->make_fill, oxel_default_fill);
  EXPECT_EQ (oxel_arch_from_name ("powerpc:e6500")->word_bits, 64);
  EXPECT_EQ (oxel_arch_from_name ("powerpc:750")->address_bits, 32);
}

TEST (oxel_cpu, names)
{
  // Matching ignores case and tolerates a missing colon, so "powerpce500mc" finds powerpc:e500mc.
  // A bare family name, with or without a trailing colon, gives the family's default entry, while
  // "powerpc:common" stays exact and does not become common64.
  const std::pair<const char *, const char *> rows[] = {
    {"powerpc", "powerpc:common64"},
    {"rs6000", "rs6000:6000"},
    {"6000", "rs6000:6000"},
    {"POWERPC:E500MC", "powerpc:e500mc"},
    {"powerpc:e500mc", "powerpc:e500mc"},
    {"powerpce500mc", "powerpc:e500mc"},
    {"powerpc:", "powerpc:common64"},
    {"rs6000:rs2", "rs6000:rs2"},
    {"powerpc:common", "powerpc:common"},
  };
  for (const auto &[text, display] : rows)
    {
      const oxel_cpu_info *d = oxel_arch_from_name (text);
      ASSERT_NE (d, nullptr) << text;
      EXPECT_STREQ (d->display_name, display) << text;
    }
  EXPECT_EQ (oxel_arch_from_name ("68000"), nullptr);
  EXPECT_EQ (oxel_arch_from_name ("sparc"), nullptr);
  EXPECT_EQ (oxel_arch_from_name ("powerpc:12x"), nullptr);
}

TEST (oxel_cpu, numbers)
{
  // Machine number 0 selects the family's default. An unlisted number gives null from the lookup
  // but a printable placeholder from the display-name call, and an unknown family still reports
  // one octet per byte.
  EXPECT_STREQ (oxel_lookup_arch (16, 0)->display_name, "powerpc:common64");
  EXPECT_STREQ (oxel_lookup_arch (17, 0)->display_name, "rs6000:6000");
  EXPECT_EQ (oxel_lookup_arch (16, 1), nullptr);
  EXPECT_STREQ (oxel_arch_mach_display_name (16, 1), "UNKNOWN!");
  EXPECT_STREQ (oxel_arch_mach_display_name (16, 7400), "powerpc:7400");
  EXPECT_EQ (oxel_octets_per_byte_for_machine (16, 64), 1u);
  EXPECT_EQ (oxel_octets_per_byte_for_machine (99, 1), 1u);
}

TEST (oxel_cpu, set_machine)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf64_big_vec;
  EXPECT_TRUE (_oxel_generic_set_machine (file, 16, 0));
  EXPECT_STREQ (oxel_arch_display_name (file), "powerpc:common64");
  // A failed set does not keep the earlier choice: the record falls back to the unknown machine.
  EXPECT_FALSE (_oxel_generic_set_machine (file, 0, 0));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (oxel_arch_info_of (file), &oxel_unknown_machine);
  oxel_close_without_writing (file);
}

TEST (oxel_cpu, compatibility)
{
  const oxel_cpu_info *common = oxel_arch_from_name ("powerpc:common");
  const oxel_cpu_info *p603 = oxel_arch_from_name ("powerpc:603");
  const oxel_cpu_info *common64 = oxel_arch_from_name ("powerpc:common64");
  const oxel_cpu_info *vle = oxel_arch_from_name ("powerpc:vle");
  const oxel_cpu_info *rs6000 = oxel_arch_from_name ("rs6000:6000");
  const oxel_cpu_info *rs1 = oxel_arch_from_name ("rs6000:rs1");
  // The more specific entry wins over the common one, and comparing an entry with itself returns
  // it. Common and common64 do not mix.
  EXPECT_EQ (oxel_arch_compatible_same_word (common, p603), p603);
  EXPECT_EQ (oxel_arch_compatible_same_word (common, common64), nullptr);
  EXPECT_EQ (oxel_arch_compatible_same_word (common, common), common);
  EXPECT_EQ (oxel_powerpc_compatible (common, rs6000), common);
  EXPECT_EQ (oxel_powerpc_compatible (common, rs1), nullptr);
  // Both argument orders are tried because the result must be vle either way.
  EXPECT_EQ (oxel_powerpc_compatible (vle, common), vle);
  EXPECT_EQ (oxel_powerpc_compatible (common, vle), vle);
  EXPECT_EQ (oxel_powerpc_compatible (common, &oxel_unknown_machine), nullptr);
  EXPECT_EQ (oxel_rs6000_compatible (rs6000, common64), common64);
  EXPECT_EQ (oxel_rs6000_compatible (rs1, common64), nullptr);
  EXPECT_EQ (oxel_rs6000_compatible (rs1, rs6000), rs1);

  // Capturing has to begin before the next call, which passes a powerpc entry first to the rs6000
  // rule and is expected to emit exactly one message.
  captured_messages messages;
  EXPECT_EQ (oxel_rs6000_compatible (common, rs6000), nullptr);
  EXPECT_EQ (messages.lines ().size (), 1u);
}

TEST (oxel_cpu, pick_compatible_between_files)
{
  oxel *a = _oxel_make_file_record ();
  oxel *b = _oxel_make_file_record ();
  a->vector = b->vector = &oxel_elf32_big_vec;
  a->machine_desc = oxel_arch_from_name ("powerpc:common");
  // Only a has a machine set at this point. The unknown side is refused unless the last argument
  // accepts unknowns, or b uses the binary vector, or b is marked as claimed by a plugin.
  EXPECT_EQ (oxel_arch_pick_compatible (a, b, false), nullptr);
  EXPECT_EQ (oxel_arch_pick_compatible (a, b, true), a->machine_desc);
  b->vector = &oxel_binary_vec;
  EXPECT_EQ (oxel_arch_pick_compatible (a, b, false), a->machine_desc);
  // The ordinary vector is put back so that the plugin claim alone explains the next success.
  b->vector = &oxel_elf32_big_vec;
  b->plugin_claim = 1;
  EXPECT_EQ (oxel_arch_pick_compatible (b, a, false), a->machine_desc);
  // With both machines known, the usual compatibility rule applies and 7400 is chosen over common.
  b->machine_desc = oxel_arch_from_name ("powerpc:7400");
  EXPECT_EQ (oxel_arch_pick_compatible (a, b, false), b->machine_desc);
  oxel_close_without_writing (a);
  oxel_close_without_writing (b);
}

TEST (oxel_cpu, fills)
{
  // The second argument picks the byte order and the third asks for code. Eight bytes hold the
  // four-byte pattern twice, and the little-endian case reverses it. Lengths are passed to
  // std::string because the patterns contain zero bytes.
  auto *code = static_cast<unsigned char *> (oxel_powerpc_fill (8, true, true));
  EXPECT_EQ (std::string ((char *) code, 8), std::string ("\x60\0\0\0\x60\0\0\0", 8));
  free (code);
  code = static_cast<unsigned char *> (oxel_powerpc_fill (4, false, true));
  EXPECT_EQ (std::string ((char *) code, 4), std::string ("\0\0\0\x60", 4));
  free (code);
  // Six is not a multiple of four, so the whole buffer is zero rather than one pattern plus a
  // remainder.
  code = static_cast<unsigned char *> (oxel_powerpc_fill (6, true, true));
  EXPECT_EQ (std::string ((char *) code, 6), std::string (6, '\0'));
  free (code);
  code = static_cast<unsigned char *> (oxel_powerpc_fill (4, true, false));
  EXPECT_EQ (std::string ((char *) code, 4), std::string (4, '\0'));
  free (code);
  // A zero count yields null, so there is nothing to free here.
  EXPECT_EQ (oxel_powerpc_fill (0, true, true), nullptr);
  code = static_cast<unsigned char *> (oxel_default_fill (3, true, true));
  EXPECT_EQ (std::string ((char *) code, 3), std::string (3, '\0'));
  free (code);
}

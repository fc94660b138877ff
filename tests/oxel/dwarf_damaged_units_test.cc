// Hand-made damaged DWARF units: each fails with its message and nothing
// worse, and reading stops at the end of the section. Kept apart from the
// other unit tests so that the sanitizer build of the hostile-input tests
// compiles only these.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dwarf-hand-made.h"
#include "dwarf2.h"
#include "test-files.h"

namespace
{
using namespace dwarf_hand_made;

// One row of the table: the bytes of two sections and what reading them must leave behind. The
// label becomes part of the test's name, so it must be unique and hold letters, digits and
// underscores alone.
struct damaged_case
{
  const char *label;
  std::string info;
  std::string abbrev;
  // Units read before the walk stops. The row that puts good_unit ahead of zero padding expects 1;
  // a refused unit does not count.
  size_t units;
  std::vector<std::string> messages;
};

class dwarf_damaged_units : public ::testing::TestWithParam<damaged_case>
{
};

TEST_P (dwarf_damaged_units, fail_with_their_message)
{
  const damaged_case &c = GetParam ();
  hand_made h ("dwarf-damaged", { { ".debug_info", c.info }, { ".debug_abbrev", c.abbrev } });
  ASSERT_NE (h.opened->file, nullptr);
  EXPECT_EQ (h.read.size (), c.units);
  EXPECT_EQ (h.messages.lines (), c.messages);
  // The read pointer must stand at the end of .debug_info even when the first unit was refused, so
  // a further read finds nothing left.
  dwarf2_debug_file &record = h.opened->stash ()->main_file;
  EXPECT_EQ (record.info_ptr, record.info_buffer + record.info_size);
}

std::vector<damaged_case>
damaged_cases ()
{
  // Ten LEB128 bytes: nine times seven set bits and one more make 64 set bits. The expected
  // message shows 4294967295, which is 32 set bits.
  std::string huge_number (9, (char) 0xff);
  huge_number += (char) 0x01;
  // Each byte says that the real form comes next, so the chain ends only where the unit does.
  std::string indirections (5000, (char) DW_FORM_indirect);
  // An empty list demands silence, as for a length of 0x40 with two bytes behind it. In
  // value_past_the_unit, form 0x06 wants four bytes and finds two.
  return {
    { "length_past_the_end", be (0x40, 4) + be (4, 2), name_abbrev, 0, {} },
    { "zero_padding_after_a_unit", good_unit + be (0, 4) + be (0, 4), name_abbrev, 1, {} },
    { "length_of_one", be (1, 4) + byte_string ({ 0 }), name_abbrev, 0, {} },
    { "version_zero_is_padding", be (8, 4) + std::string (8, '\0'), name_abbrev, 0, {} },
    { "version_seven", unit (7, byte_string ({ 1 }) + cstr ("a.c")), name_abbrev, 0,
      { "DWARF error: found dwarf version '7', this reader only handles version 2, 3, 4 and 5 information" } },
    { "address_size_one", unit (4, byte_string ({ 1 }) + cstr ("a.c"), 1), name_abbrev, 0,
      { "DWARF error: found address size '1', this reader can only handle address sizes '2', '4' and '8'" } },
    { "address_size_sixteen", unit (5, byte_string ({ 1 }) + cstr ("a.c"), 16), name_abbrev, 0,
      { "DWARF error: found address size '16', this reader can not handle sizes greater than '8'" } },
    { "unknown_abbreviation", unit (4, byte_string ({ 9 }) + cstr ("a.c")), name_abbrev, 0,
      { "DWARF error: could not find abbrev number 9" } },
    { "huge_abbreviation_number", unit (4, huge_number + cstr ("a.c")), name_abbrev, 0,
      { "DWARF error: could not find abbrev number 4294967295" } },
    { "value_past_the_unit", unit (4, byte_string ({ 1 }) + be (7, 2)),
      abbrev_unit ({ 0x13, 0x06, 0x03, 0x08 }), 0,
      { "DWARF error: info pointer extends beyond end of attributes" } },
    { "unhandled_form", unit (4, byte_string ({ 1, 0, 0, 0, 0 })), abbrev_unit ({ 0x03, 0x02 }), 0,
      { "DWARF error: invalid or unhandled FORM value: 0x2" } },
    { "endless_indirection", unit (4, byte_string ({ 1 }) + indirections), abbrev_unit ({ 0x03, DW_FORM_indirect }), 0,
      { "DWARF error: info pointer extends beyond end of attributes" } },
    { "abbreviation_offset_outside", be (10, 4) + be (4, 2) + be (0x500, 4) + byte_string ({ 8, 1 }) + cstr ("a"),
      name_abbrev, 0, { "DWARF error: offset (1280) greater than or equal to .debug_abbrev size (8)" } },
  };
}

INSTANTIATE_TEST_SUITE_P (hand_made, dwarf_damaged_units, ::testing::ValuesIn (damaged_cases ()),
                          [] (const ::testing::TestParamInfo<damaged_case> &info) { return info.param.label; });
}

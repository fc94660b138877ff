// Source positions from DWARF version 1 sections. No compiler at hand emits
// this old form, so the tests write ".debug" and ".line" byte by byte into
// small 32-bit PowerPC ELF files of either byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dwarf/dwarf1.h"
#include "elf-readelf-listing.h"
#include "run.h"

namespace
{
struct byte_writer
{
  bool big;
  std::string bytes;

  size_t size () const { return bytes.size (); }
  void put (uint64_t value, unsigned width)
  {
    bytes.append (width, '\0');
    patch (bytes.size () - width, value, width);
  }
  void patch (size_t at, uint64_t value, unsigned width)
  {
    for (unsigned i = 0; i < width; i++)
      bytes[at + (big ? width - 1 - i : i)] = (char) (value >> (8 * i));
  }
};

// Entries and attributes of ".debug"; an entry's length is filled in when
// it ends, a sibling when its target is known.
struct debug_writer : byte_writer
{
  size_t begin (uint16_t tag)
  {
    size_t at = size ();
    put (0, 4);
    put (tag, 2);
    return at;
  }
  void end (size_t entry) { patch (entry, size () - entry, 4); }
  void address (uint16_t code, uint32_t value)
  {
    put (code, 2);
    put (value, 4);
  }
  // Returns where the value lies, for a later patch.
  size_t word (uint16_t code, uint32_t value = 0)
  {
    put (code, 2);
    put (value, 4);
    return size () - 4;
  }
  void string (uint16_t code, const char *text)
  {
    put (code, 2);
    bytes.append (text);
    bytes.push_back ('\0');
  }
  size_t padding ()
  {
    size_t at = size ();
    put (5, 4);
    bytes.push_back ('\0');
    return at;
  }
  // The entry at ENTRY names the next entry written as its sibling.
  void sibling_here (size_t value_at) { patch (value_at, size (), 4); }
};

struct line_row
{
  uint32_t line;
  uint32_t offset;
};

// One line table: its length counts its header and rows unless CLAIMED
// says otherwise.
void
put_line_table (byte_writer &out, uint32_t base, const std::vector<line_row> &rows, int64_t claimed = -1)
{
  out.put (claimed >= 0 ? (uint64_t) claimed : 8 + 10 * rows.size (), 4);
  out.put (base, 4);
  for (const line_row &row : rows)
    {
      out.put (row.line, 4);
      out.put (0, 2);
      out.put (row.offset, 4);
    }
}

struct elf_section
{
  std::string name;
  uint32_t type;
  uint32_t flags;
  uint32_t address;
  std::string contents;
  uint32_t link = 0;
  uint32_t info = 0;
  uint32_t entry_size = 0;
};

constexpr uint32_t sht_progbits = 1;
constexpr uint32_t sht_symtab = 2;
constexpr uint32_t sht_strtab = 3;
constexpr uint32_t sht_rela = 4;

// A 32-bit PowerPC ELF file holding SECTIONS after the null section, with
// the section-name table last.
std::string
elf_file (bool big, uint16_t type, std::vector<elf_section> sections)
{
  std::string names (1, '\0');
  sections.push_back ({".shstrtab", sht_strtab, 0, 0, {}});
  std::vector<uint32_t> name_at;
  for (elf_section &s : sections)
    {
      name_at.push_back ((uint32_t) names.size ());
      names += s.name;
      names.push_back ('\0');
    }
  sections.back ().contents = names;

  byte_writer out {big, {}};
  out.bytes = std::string ("\177ELF", 4);
  out.put (1, 1);   // 32-bit
  out.put (big ? 2 : 1, 1);
  out.put (1, 1);
  out.bytes.append (9, '\0');
  out.put (type, 2);
  out.put (20, 2);  // PowerPC
  out.put (1, 4);
  out.put (0, 4);   // entry
  out.put (0, 4);   // program headers
  size_t shoff_at = out.size ();
  out.put (0, 4);
  out.put (0, 4);   // flags
  out.put (52, 2);
  out.put (32, 2);
  out.put (0, 2);
  out.put (40, 2);
  out.put (sections.size () + 1, 2);
  out.put (sections.size (), 2);

  std::vector<uint32_t> offsets;
  for (const elf_section &s : sections)
    {
      while (out.size () % 4 != 0)
        out.bytes.push_back ('\0');
      offsets.push_back ((uint32_t) out.size ());
      out.bytes += s.contents;
    }
  while (out.size () % 4 != 0)
    out.bytes.push_back ('\0');
  out.patch (shoff_at, out.size (), 4);
  out.bytes.append (40, '\0');
  for (size_t i = 0; i < sections.size (); i++)
    {
      const elf_section &s = sections[i];
      for (uint64_t field : {(uint64_t) name_at[i], (uint64_t) s.type, (uint64_t) s.flags, (uint64_t) s.address,
                             (uint64_t) offsets[i], (uint64_t) s.contents.size (), (uint64_t) s.link,
                             (uint64_t) s.info, (uint64_t) 1, (uint64_t) s.entry_size})
        out.put (field, 4);
    }
  return out.bytes;
}

const char *
vector_for (bool big)
{
  return big ? "elf32-powerpc" : "elf32-powerpcle";
}

// An ELF executable with the given ".debug" and ".line" (none when null)
// and a 256-byte ".text" at 0x1000, opened for reading.
struct dwarf1_file
{
  scratch_dir dir;
  std::unique_ptr<opened_elf> f;

  dwarf1_file (bool big, const std::string *debug, const std::string *line)
  {
    std::vector<elf_section> sections {{".text", sht_progbits, 6, 0x1000, std::string (256, '\0')}};
    if (debug != nullptr)
      sections.push_back ({".debug", sht_progbits, 0, 0, *debug});
    if (line != nullptr)
      sections.push_back ({".line", sht_progbits, 0, 0, *line});
    std::string path = dir.file ("dwarf1");
    write_file (path, elf_file (big, 2, sections));
    f = std::make_unique<opened_elf> (path, vector_for (big));
  }
  oxel *file () const { return f->file; }
};

struct position
{
  bool found;
  std::string file_name;        // "-" for none
  std::string function_name;
  unsigned line;
};

std::string
text_or_dash (const char *text)
{
  return text != nullptr ? text : "-";
}

position
look_up (oxel *file, asection *section, oxel_vma offset, asymbol **symbols = nullptr)
{
  const char *file_name = "stale";
  const char *function_name = "stale";
  unsigned int line = 99;
  bool found = _oxel_dwarf1_line_for_address (file, symbols, section, offset, &file_name, &function_name, &line);
  return {found, text_or_dash (file_name), text_or_dash (function_name), line};
}

bool
operator== (const position &a, const position &b)
{
  return a.found == b.found && a.file_name == b.file_name && a.function_name == b.function_name
         && a.line == b.line;
}

void
PrintTo (const position &p, std::ostream *out)
{
  *out << (p.found ? "found " : "not found ") << p.file_name << " " << p.function_name << " " << p.line;
}

// Two units with line tables and one without:
//   main.c [0x1000, 0x1080): main [0x1000, 0x1040), helper [0x1040, 0x1080),
//     a variable; rows 10 @0x1000, 12 @0x1010, 15 @0x1040; a padding entry
//     follows its children
//   util.c [0x1080, 0x1100): util [0x1080, 0x10c0); rows 3, 4, 9
//   noline.c [0x1100, 0x1180), no line table
// With SITES, every address is written as 0 and recorded there with its
// value, to be filled by relocations.
struct relocation_sites
{
  std::vector<std::pair<size_t, uint32_t>> debug;
  std::vector<std::pair<size_t, uint32_t>> line;
};

void
write_units (debug_writer &debug, byte_writer &line, relocation_sites *sites = nullptr)
{
  auto address = [&] (uint16_t code, uint32_t value) {
    debug.address (code, sites != nullptr ? 0 : value);
    if (sites != nullptr)
      sites->debug.emplace_back (debug.size () - 4, value);
  };
  auto range = [&] (uint32_t low, uint32_t high) {
    address (DWARF1_AT_LOW_PC, low);
    address (DWARF1_AT_HIGH_PC, high);
  };
  auto table = [&] (uint32_t base, const std::vector<line_row> &rows) {
    if (sites != nullptr)
      sites->line.emplace_back (line.size () + 4, base);
    put_line_table (line, sites != nullptr ? 0 : base, rows);
  };

  size_t unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
  size_t unit_sibling = debug.word (DWARF1_AT_SIBLING);
  debug.string (DWARF1_AT_NAME, "main.c");
  range (0x1000, 0x1080);
  debug.word (DWARF1_AT_STMT_LIST, (uint32_t) line.size ());
  debug.end (unit);
  table (0x1000, {{10, 0}, {12, 0x10}, {15, 0x40}});

  size_t main = debug.begin (DWARF1_TAG_SUBROUTINE);
  size_t main_sibling = debug.word (DWARF1_AT_SIBLING);
  // Attributes of every other form are stepped over.
  debug.put (0x0023, 2);  // 2-byte block
  debug.put (3, 2);
  debug.bytes.append ("\x38\x00\x01", 3);
  debug.put (0x0014, 2);  // 4-byte block
  debug.put (2, 4);
  debug.bytes.append ("\x01\x02", 2);
  debug.put (0x0015, 2);  // 2-byte data
  debug.put (0x0111, 2);
  debug.put (0x0017, 2);  // 8-byte data
  debug.put (0x1000, 8);
  debug.put (0x00ff, 2);  // an unknown form, no value
  debug.string (DWARF1_AT_NAME, "main");
  debug.string (0x0048, "not a name");
  debug.word (0x0046, 0x2000);  // 4-byte data of another attribute
  range (0x1000, 0x1040);
  debug.end (main);

  debug.sibling_here (main_sibling);
  size_t helper = debug.begin (DWARF1_TAG_GLOBAL_SUBROUTINE);
  size_t helper_sibling = debug.word (DWARF1_AT_SIBLING);
  debug.string (DWARF1_AT_NAME, "helper");
  range (0x1040, 0x1080);
  debug.end (helper);

  debug.sibling_here (helper_sibling);
  size_t variable = debug.begin (0x0034);
  debug.string (DWARF1_AT_NAME, "counter");
  debug.end (variable);

  debug.sibling_here (unit_sibling);
  debug.padding ();

  unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
  unit_sibling = debug.word (DWARF1_AT_SIBLING);
  debug.string (DWARF1_AT_NAME, "util.c");
  range (0x1080, 0x1100);
  debug.word (DWARF1_AT_STMT_LIST, (uint32_t) line.size ());
  debug.end (unit);
  table (0x1080, {{3, 0}, {4, 0x20}, {9, 0x40}});

  size_t util = debug.begin (DWARF1_TAG_INLINED_SUBROUTINE);
  debug.string (DWARF1_AT_NAME, "util");
  range (0x1080, 0x10c0);
  debug.end (util);

  debug.sibling_here (unit_sibling);
  unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
  debug.string (DWARF1_AT_NAME, "noline.c");
  range (0x1100, 0x1180);
  debug.end (unit);
}

const std::vector<std::pair<oxel_vma, position>> expected_positions = {
  // Read in this order: the first query walks past main.c to util.c, the
  // second finds main.c among the units already read.
  {0x1090, {true, "util.c", "util", 3}},
  {0x1000, {true, "main.c", "main", 10}},
  {0x100f, {true, "main.c", "main", 10}},
  {0x1014, {true, "main.c", "main", 12}},
  // Past the last row: the function alone.
  {0x1050, {true, "-", "helper", 0}},
  {0x10a0, {true, "util.c", "util", 4}},
  {0x10c8, {false, "-", "-", 0}},
  // The high address of util.c lies in noline.c, which has no line table.
  {0x1100, {false, "-", "-", 0}},
  {0x0fff, {false, "-", "-", 0}},
  {0x2000, {false, "-", "-", 0}},
};

class dwarf1_lookup : public ::testing::TestWithParam<bool>
{
};
}

INSTANTIATE_TEST_SUITE_P (byte_orders, dwarf1_lookup, ::testing::Values (true, false),
                          [] (const auto &info) { return info.param ? "big" : "little"; });

TEST_P (dwarf1_lookup, units_functions_and_lines)
{
  debug_writer debug {{GetParam (), {}}};
  byte_writer line {GetParam (), {}};
  write_units (debug, line);
  dwarf1_file f (GetParam (), &debug.bytes, &line.bytes);
  ASSERT_NE (f.file (), nullptr);

  for (const auto &[address, expected] : expected_positions)
    EXPECT_EQ (look_up (f.file (), &oxel_abs_section, address), expected) << std::hex << address;
  // The address is the section's plus the offset.
  EXPECT_EQ (look_up (f.file (), oxel_lookup_section (f.file (), ".text"), 0x14),
             (position {true, "main.c", "main", 12}));

  // Released, the state is made afresh by the next query.
  _oxel_dwarf1_release (f.file ());
  EXPECT_EQ (oxel_elf_object_data (f.file ())->dwarf1_info, nullptr);
  EXPECT_EQ (look_up (f.file (), &oxel_abs_section, 0x1044), (position {true, "-", "helper", 0}));
}

TEST_P (dwarf1_lookup, entries_decoded_in_the_file_byte_order)
{
  debug_writer debug {{GetParam (), {}}};
  byte_writer line {GetParam (), {}};
  write_units (debug, line);
  dwarf1_file f (GetParam (), &debug.bytes, &line.bytes);
  ASSERT_NE (f.file (), nullptr);

  auto *start = reinterpret_cast<const oxel_byte *> (debug.bytes.data ());
  const oxel_byte *end = start + debug.size ();
  oxel_dwarf1_entry unit;
  ASSERT_TRUE (_oxel_dwarf1_parse_entry (f.file (), &unit, start, end));
  EXPECT_EQ (unit.tag, DWARF1_TAG_COMPILE_UNIT);
  EXPECT_STREQ (unit.name, "main.c");
  EXPECT_EQ (unit.low, 0x1000u);
  EXPECT_EQ (unit.high, 0x1080u);
  EXPECT_TRUE (unit.has_line_table);
  EXPECT_EQ (unit.line_table_offset, 0u);
  ASSERT_NE (unit.sibling, 0u);

  oxel_dwarf1_entry main;
  ASSERT_TRUE (_oxel_dwarf1_parse_entry (f.file (), &main, start + unit.length, end));
  EXPECT_EQ (main.tag, DWARF1_TAG_SUBROUTINE);
  EXPECT_STREQ (main.name, "main");
  EXPECT_EQ (main.high, 0x1040u);
  EXPECT_FALSE (main.has_line_table);

  // The unit's sibling is the padding entry: length 5, tag 0.
  oxel_dwarf1_entry padding;
  ASSERT_TRUE (_oxel_dwarf1_parse_entry (f.file (), &padding, start + unit.sibling, end));
  EXPECT_EQ (padding.length, 5u);
  EXPECT_EQ (padding.tag, 0u);

  // An entry may not reach past the end it is given.
  EXPECT_FALSE (_oxel_dwarf1_parse_entry (f.file (), &main, start + unit.length, start + unit.length + main.length - 1));
  EXPECT_FALSE (_oxel_dwarf1_parse_entry (f.file (), &main, end - 3, end));
  EXPECT_FALSE (_oxel_dwarf1_parse_entry (f.file (), &main, end, end));
}

TEST_P (dwarf1_lookup, files_without_debug_sections)
{
  dwarf1_file none (GetParam (), nullptr, nullptr);
  ASSERT_NE (none.file (), nullptr);
  EXPECT_EQ (look_up (none.file (), &oxel_abs_section, 0x1000), (position {false, "-", "-", 0}));
  // The state remembers that there is nothing to read.
  auto *state = static_cast<oxel_dwarf1_state *> (oxel_elf_object_data (none.file ())->dwarf1_info);
  ASSERT_NE (state, nullptr);
  EXPECT_EQ (state->debug, nullptr);
  EXPECT_EQ (look_up (none.file (), &oxel_abs_section, 0x1000), (position {false, "-", "-", 0}));
  EXPECT_EQ (oxel_elf_object_data (none.file ())->dwarf1_info, state);

  // A unit that names a line table in a file without ".line" answers
  // nothing.
  debug_writer debug {{GetParam (), {}}};
  byte_writer line {GetParam (), {}};
  write_units (debug, line);
  dwarf1_file no_line (GetParam (), &debug.bytes, nullptr);
  ASSERT_NE (no_line.file (), nullptr);
  EXPECT_EQ (look_up (no_line.file (), &oxel_abs_section, 0x1000), (position {false, "-", "-", 0}));
}

namespace
{
struct damaged_case
{
  const char *name;
  // Writes ".debug" and ".line" for the case.
  std::function<void (debug_writer &debug, byte_writer &line)> write;
  std::vector<std::pair<oxel_vma, position>> expected;
};

// A unit [0x1000, 0x1080) with rows 10 @0x1000 and 12 @0x1010 and whatever
// CHILDREN writes after it; the unit's sibling is the end of the children.
void
unit_with (debug_writer &debug, byte_writer &line, const std::function<void ()> &children,
           int64_t line_offset = -1)
{
  size_t unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
  size_t sibling = debug.word (DWARF1_AT_SIBLING);
  debug.string (DWARF1_AT_NAME, "a.c");
  debug.address (DWARF1_AT_LOW_PC, 0x1000);
  debug.address (DWARF1_AT_HIGH_PC, 0x1080);
  debug.word (DWARF1_AT_STMT_LIST, line_offset >= 0 ? (uint32_t) line_offset : (uint32_t) line.size ());
  debug.end (unit);
  children ();
  debug.sibling_here (sibling);
}

void
function (debug_writer &debug, const char *name, uint32_t low, uint32_t high, size_t *sibling = nullptr)
{
  size_t entry = debug.begin (DWARF1_TAG_SUBROUTINE);
  if (sibling != nullptr)
    *sibling = debug.word (DWARF1_AT_SIBLING);
  debug.string (DWARF1_AT_NAME, name);
  debug.address (DWARF1_AT_LOW_PC, low);
  debug.address (DWARF1_AT_HIGH_PC, high);
  debug.end (entry);
}

const position nothing {false, "-", "-", 0};

const std::vector<damaged_case> damaged_cases = {
  {"length_past_the_end",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [&] { function (debug, "f", 0x1000, 0x1040); });
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
     debug.patch (0, debug.size () + 1, 4);
   },
   {{0x1000, nothing}}},
  {"length_of_four_stops_the_search",
   [] (debug_writer &debug, byte_writer &) { debug.put (4, 4); debug.put (0, 4); },
   {{0x1000, nothing}}},
  {"fewer_than_four_bytes",
   [] (debug_writer &debug, byte_writer &) { debug.put (0, 3); },
   {{0x1000, nothing}}},
  {"unit_sibling_pointing_back",
   [] (debug_writer &debug, byte_writer &line) {
     debug.padding ();
     unit_with (debug, line, [] {});
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
     size_t unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
     debug.word (DWARF1_AT_SIBLING, 5);
     debug.address (DWARF1_AT_LOW_PC, 0x2000);
     debug.address (DWARF1_AT_HIGH_PC, 0x2080);
     debug.end (unit);
   },
   // The first unit is read before the damaged one stops the walk.
   {{0x3000, nothing}, {0x3000, nothing}, {0x1000, {true, "a.c", "-", 10}}}},
  {"unit_sibling_pointing_at_itself",
   [] (debug_writer &debug, byte_writer &) {
     debug.padding ();
     size_t unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
     debug.word (DWARF1_AT_SIBLING, 5);
     debug.end (unit);
   },
   {{0x1000, nothing}}},
  {"unit_sibling_past_the_end",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [] {});
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
     debug.patch (6 + 2, debug.size () + 1, 4);
   },
   {{0x1000, nothing}}},
  {"function_sibling_pointing_back",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [&] {
       size_t first_at = debug.size ();
       size_t first, second;
       function (debug, "f", 0x1000, 0x1040, &first);
       debug.sibling_here (first);
       function (debug, "g", 0x1040, 0x1080, &second);
       debug.patch (second, first_at, 4);
     });
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
   },
   {{0x1000, nothing}}},
  {"function_sibling_past_the_end",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [&] {
       size_t first;
       function (debug, "f", 0x1000, 0x1040, &first);
       debug.patch (first, 0x10000, 4);
     });
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
   },
   {{0x1000, nothing}}},
  {"block_longer_than_its_entry",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [&] {
       size_t entry = debug.begin (DWARF1_TAG_SUBROUTINE);
       debug.put (0x0023, 2);
       debug.put (100, 2);
       debug.end (entry);
     });
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
   },
   {{0x1000, nothing}}},
  {"value_cut_by_the_entry_end_is_not_taken",
   [] (debug_writer &debug, byte_writer &line) {
     size_t unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
     debug.address (DWARF1_AT_LOW_PC, 0x1000);
     debug.address (DWARF1_AT_HIGH_PC, 0x1080);
     debug.word (DWARF1_AT_STMT_LIST, 0);
     debug.put (DWARF1_AT_HIGH_PC, 2);
     debug.put (0x7, 2);
     debug.end (unit);
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
   },
   {{0x1000, {true, "-", "-", 10}}}},
  {"line_table_shorter_than_its_header",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [&] { function (debug, "f", 0x1000, 0x1040); });
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}}, 3);
   },
   {{0x1000, {true, "-", "f", 0}}}},
  {"line_table_offset_past_the_section",
   [] (debug_writer &debug, byte_writer &line) {
     // Seven bytes before the end: the header does not fit.
     unit_with (debug, line, [&] { function (debug, "f", 0x1000, 0x1040); }, 8 + 10 * 2 - 7);
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
   },
   {{0x1000, {true, "-", "f", 0}}}},
  {"line_rows_cut_at_the_section_end",
   [] (debug_writer &debug, byte_writer &line) {
     unit_with (debug, line, [&] { function (debug, "f", 0x1000, 0x1040); });
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}, {14, 0x20}}, 8 + 10 * 40);
     line.bytes.resize (line.size () - 3);
   },
   {{0x1000, {true, "a.c", "f", 10}}, {0x1010, {true, "-", "f", 0}}}},
  {"name_running_to_the_section_end",
   [] (debug_writer &debug, byte_writer &line) {
     size_t unit = debug.begin (DWARF1_TAG_COMPILE_UNIT);
     debug.address (DWARF1_AT_LOW_PC, 0x1000);
     debug.address (DWARF1_AT_HIGH_PC, 0x1080);
     debug.word (DWARF1_AT_STMT_LIST, 0);
     debug.string (DWARF1_AT_NAME, "unterminated");
     debug.bytes.pop_back ();
     debug.end (unit);
     put_line_table (line, 0x1000, {{10, 0}, {12, 0x10}});
   },
   {{0x1000, {true, "-", "-", 10}}}},
};
}

TEST_P (dwarf1_lookup, damaged_sections_fail_cleanly)
{
  for (const damaged_case &c : damaged_cases)
    {
      SCOPED_TRACE (c.name);
      debug_writer debug {{GetParam (), {}}};
      byte_writer line {GetParam (), {}};
      c.write (debug, line);
      dwarf1_file f (GetParam (), &debug.bytes, &line.bytes);
      ASSERT_NE (f.file (), nullptr);
      for (const auto &[address, expected] : c.expected)
        EXPECT_EQ (look_up (f.file (), &oxel_abs_section, address), expected) << std::hex << address;
    }
}

// In an object file the addresses are relocations against ".text", which
// lies at 0; the lookup reads the sections with them applied.
TEST_P (dwarf1_lookup, relocatable_object)
{
  bool big = GetParam ();
  debug_writer debug {{big, {}}};
  byte_writer line {big, {}};
  relocation_sites sites;
  write_units (debug, line, &sites);

  byte_writer symbols {big, {}};
  symbols.bytes.append (16, '\0');   // the null symbol
  for (uint64_t field : {0, 0, 0})   // name, value, size
    symbols.put (field, 4);
  symbols.put (3, 1);   // local section symbol
  symbols.put (0, 1);
  symbols.put (1, 2);   // .text
  auto relocations = [&] (const std::vector<std::pair<size_t, uint32_t>> &at) {
    byte_writer out {big, {}};
    for (const auto &[offset, value] : at)
      {
        out.put (offset, 4);
        out.put ((1 << 8) | 1, 4);   // R_PPC_ADDR32 against symbol 1
        out.put (value - 0x1000, 4);
      }
    return out.bytes;
  };
  std::vector<elf_section> sections {
    {".text", sht_progbits, 6, 0, std::string (256, '\0')},
    {".debug", sht_progbits, 0, 0, debug.bytes},
    {".line", sht_progbits, 0, 0, line.bytes},
    {".symtab", sht_symtab, 0, 0, symbols.bytes, 5, 2, 16},
    {".strtab", sht_strtab, 0, 0, std::string (1, '\0')},
    {".rela.debug", sht_rela, 0x40, 0, relocations (sites.debug), 4, 2, 12},
    {".rela.line", sht_rela, 0x40, 0, relocations (sites.line), 4, 3, 12},
  };
  scratch_dir dir;
  write_file (dir.file ("units.o"), elf_file (big, 1, sections));
  opened_elf f (dir.file ("units.o"), vector_for (big));
  ASSERT_NE (f.file, nullptr);
  ASSERT_EQ (f.read_symbols (false), 1);

  asection *text = oxel_lookup_section (f.file, ".text");
  ASSERT_NE (text, nullptr);
  for (const auto &[address, expected] : expected_positions)
    {
      if (address >= 0x1000 && address < 0x1100)
        {
          EXPECT_EQ (look_up (f.file, text, address - 0x1000, f.symbols.data ()), expected) << std::hex << address;
        }
    }
  // The file's own symbols serve when the caller has none.
  _oxel_dwarf1_release (f.file);
  EXPECT_EQ (look_up (f.file, text, 0x14), (position {true, "main.c", "main", 12}));
}

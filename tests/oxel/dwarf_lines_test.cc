// DWARF line programs: the line of every instruction of linked clang output
// (versions 2 to 5, both byte orders and classes) as the LLVM disassembler
// lists it, and hand-made programs for the header checks, the opcodes, the
// ordering of rows and sequences and the file-name rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dwarf-test-support.h"
#include "dwarf2.h"
#include "oxel-test-support.h"
#include "regex-text.h"
#include "test-files.h"

namespace
{
// Address -> "file:line" of every instruction in an LLVM disassembly listing.
std::map<uint64_t, std::string>
listed_lines (const std::string &path)
{
  // A location line sets the current position, and the instructions below it take that position
  // until another location or a gap. After "; /src/a.c:7", instructions at 1000 and 1004 both map
  // to "/src/a.c:7". Instructions with no known position are left out, and an unreadable file
  // gives an empty map.
  std::map<uint64_t, std::string> lines;
  std::ifstream in (path);
  std::string text;
  std::string current;
  static const char *const source = "^; (/src/[^:]+:[0-9]+)$";
  static const char *const instruction = "^ *([0-9a-f]+):";
  regex_found match;
  while (std::getline (in, text))
    {
      // A blank line or one with "..." forgets the position; otherwise the instructions after a
      // gap would inherit the line of the code before it.
      if (regex_whole (text, source, &match))
        current = match[1];
      else if (regex_find (text, instruction, &match) && !current.empty ())
        lines[std::stoull (match[1], nullptr, 16)] = current;
      else if (text.empty () || text.find ("...") != std::string::npos)
        current.clear ();
    }
  return lines;
}

// The parameter names a fixture object; its expected listing has the same name with ".lines"
// added.
class dwarf_real_lines : public ::testing::TestWithParam<const char *>
{
};

TEST_P (dwarf_real_lines, every_instruction_has_the_listed_line)
{
  // Declared ahead of the file so that it is in place while the object is opened, prepared and
  // decoded; the last check wants it empty.
  captured_messages messages;
  dwarf_file f (dwarf_fixture (GetParam ()));
  ASSERT_NE (f.file, nullptr);
  // units () reaches the units through the state that prepare () fills in, so this has to succeed
  // first.
  ASSERT_TRUE (f.prepare ());
  std::vector<comp_unit *> units = f.units ();
  ASSERT_EQ (units.size (), 2u);
  std::vector<oxel_line_table *> tables;
  for (comp_unit *u : units)
    {
      ASSERT_TRUE (u->has_line_program);
      oxel_line_table *table = _oxel_dwarf2_decode_line_program (u);
      ASSERT_NE (table, nullptr);
      u->line_table = table;
      EXPECT_GE (table->num_sequences, 1u);
      tables.push_back (table);
    }
  // The first unit's program lies at offset 0 and is shared.
  EXPECT_EQ (f.stash ()->main_file.line_table, tables[0]);

  std::map<uint64_t, std::string> want = listed_lines (dwarf_fixture (std::string (GetParam ()) + ".lines"));
  // A missing or unmatched listing gives an empty map, and the loop below would then pass without
  // checking anything.
  ASSERT_GT (want.size (), 10u);
  for (const auto &[address, where] : want)
    {
      // Both units' tables are asked, since the listing does not say which unit holds an address.
      // If neither answers, the text stays empty and cannot equal a listed position.
      std::string found;
      for (oxel_line_table *table : tables)
        {
          const char *name = nullptr;
          unsigned line = 0;
          unsigned discriminator = 0;
          if (_oxel_line_table_find_address (table, address, &name, &line, &discriminator))
            found = std::string (name == nullptr ? "<null>" : name) + ":" + std::to_string (line);
        }
      EXPECT_EQ (found, where) << std::hex << address;
    }
  EXPECT_EQ (messages.lines (), std::vector<std::string> {});
}

INSTANTIATE_TEST_SUITE_P (clang, dwarf_real_lines,
                          ::testing::Values ("units-be64-v2", "units-be64-v3", "units-be64-v4", "units-be64-v5",
                                             "units-le64-v4", "units-le64-v5", "units-be32-v4", "units-be32-v5"),
                          [] (const ::testing::TestParamInfo<const char *> &info) {
                            // Googletest does not accept '-' in a test name, so units-be64-v2
                            // becomes units_be64_v2.
                            std::string name = info.param;
                            for (char &ch : name)
                              if (ch == '-')
                                ch = '_';
                            return name;
                          });

// ---------------------------------------------------------------------------
// Hand-made programs.


struct program_shape
{
  int version = 4;
  // Address advances are multiplied by this: an operand of 2 moves the address by 8 bytes.
  int min_inst = 4;
  int max_ops = 1;
  // With a range of 14, a special opcode can change the line by -5 up to -5 + 13 = 8.
  int line_base = -5;
  int line_range = 14;
  // Opcodes 1 to 12 are standard ones, and special opcodes start at 13.
  int opcode_base = 13;
  std::vector<std::string> dirs = { "sub" };
  // The number beside a name is its directory: 1 is "sub", 0 the compilation directory. Files
  // count from 1 in this form of the header.
  std::vector<std::pair<std::string, int>> files = { { "a.c", 1 }, { "b.c", 0 } };
};

// A 32-bit line program of SHAPE running OPS.
std::string
line_program (const program_shape &shape, const std::string &ops)
{
  // Collected apart because the header length counts just these bytes. For the default shape they
  // come to 38: 6 fixed bytes, 12 opcode lengths, 5 for the directories and 15 for the files.
  std::string after_length_field;
  after_length_field += byte_string ({ shape.min_inst });
  // The field for operations per instruction exists from version 4 on; writing it for version 2 or
  // 3 would shift all that follows.
  if (shape.version >= 4)
    after_length_field += byte_string ({ shape.max_ops });
  // The mask turns a line base of -5 into the byte 0xfb, its signed one-byte form. The leading 1
  // is the default statement flag.
  after_length_field += byte_string ({ 1, shape.line_base & 0xff, shape.line_range, shape.opcode_base });
  // Operand counts of standard opcodes 1 to 12. A larger opcode_base gets zeros for the added
  // opcodes.
  static const int lengths[] = { 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1 };
  for (int i = 1; i < shape.opcode_base; i++)
    after_length_field += (char) (i <= 12 ? lengths[i - 1] : 0);
  for (const std::string &dir : shape.dirs)
    after_length_field += cstr (dir.c_str ());
  // An empty name ends the directory list; the one after the loop below ends the file list.
  after_length_field += '\0';
  for (const auto &[name, dir] : shape.files)
    after_length_field += cstr (name.c_str ()) + byte_string ({ dir, 0, 0 });
  after_length_field += '\0';
  std::string rest = be (shape.version, 2) + be (after_length_field.size (), 4) + after_length_field + ops;
  // The leading length does not count its own four bytes.
  return be (rest.size (), 4) + rest;
}

std::string
set_address (uint64_t address)
{
  // An extended opcode: 0, then the length 9 for the opcode byte 2 and eight address bytes.
  return byte_string ({ 0, 9, 2 }) + be (address, 8);
}

const std::string end_sequence = byte_string ({ 0, 1, 1 });
const std::string copy = byte_string ({ DW_LNS_copy });

std::string
advance_pc (int n)
{
  // The operand is a single LEB128 byte, so n must lie between 0 and 127. It counts instructions,
  // not bytes: 1 moves 4 bytes in the default shape.
  return byte_string ({ DW_LNS_advance_pc, n });
}

std::string
advance_line (int n)
{
  // Seven bits make a one-byte signed LEB128 number, which limits n to -64 up to 63. For example,
  // -10 becomes 0x76.
  return byte_string ({ DW_LNS_advance_line, n & 0x7f });
}

// An object whose one unit (with compilation directory "/comp") points at
// a line program at offset 0 of LINE.
struct line_object
{
  // The process number keeps test processes running side by side apart. Within one process the
  // path is the same each time, so one line_object must be gone before the next is made.
  std::string path;
  captured_messages messages;
  std::unique_ptr<dwarf_file> opened;
  comp_unit *unit = nullptr;
  oxel_line_table *table = nullptr;

  explicit line_object (const std::string &line)
    : path ("/tmp/dwarf-lines-" + std::to_string (getpid ()) + ".o")
  {
    // The values follow the order of the abbreviation below: its number 1, the four-byte line
    // program offset (0x10, form 0x06), then the directory string (0x1b, form 0x08). Changing one
    // means changing the other.
    std::string die = byte_string ({ 1 }) + be (0, 4) + cstr ("/comp");
    std::string header = be (4, 2) + be (0, 4) + byte_string ({ 8 });
    // The length leaves out its own four bytes: 7 of header and 11 of entry give 18.
    std::string info = be (header.size () + die.size (), 4) + header + die;
    std::string abbrev = byte_string ({ 1, 0x11, 0, 0x10, 0x06, 0x1b, 0x08, 0, 0, 0 });
    oxel *out = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
    EXPECT_NE (out, nullptr);
    EXPECT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
    std::pair<const char *, const std::string *> sections[] = {
      { ".debug_info", &info }, { ".debug_abbrev", &abbrev }, { ".debug_line", &line }
    };
    // Sections are created and sized in one pass and filled in a second; made[i] belongs to
    // sections[i].
    std::vector<asection *> made;
    for (auto &[name, contents] : sections)
      {
        asection *section = oxel_add_section_with_flags (out, name, CONTENTS | DEBUGGING);
        EXPECT_TRUE (oxel_assign_section_size (section, contents->size ()));
        made.push_back (section);
      }
    for (size_t i = 0; i < made.size (); i++)
      EXPECT_TRUE (oxel_write_section_contents (out, made[i], sections[i].second->data (), 0,
                                                sections[i].second->size ()));
    // The writer must be closed before the same path is opened for reading.
    EXPECT_TRUE (oxel_close_file (out));
    opened = std::make_unique<dwarf_file> (path);
    // On failure unit and table stay null, which the tests check before using them.
    if (opened->file == nullptr || !opened->prepare ())
      return;
    unit = stash_comp_unit (opened->stash (), &opened->stash ()->main_file);
    // A refused program leaves both pointers null while the unit itself remains.
    if (unit != nullptr)
      table = unit->line_table = _oxel_dwarf2_decode_line_program (unit);
  }
  ~line_object ()
  {
    // Closes the object before its file is removed.
    opened.reset ();
    unlink (path.c_str ());
  }
  // "file:line" at ADDRESS, or "none".
  std::string at (uint64_t address)
  {
    const char *name = nullptr;
    unsigned line = 0;
    if (table == nullptr || !_oxel_line_table_find_address (table, address, &name, &line, nullptr))
      return "none";
    return std::string (name == nullptr ? "<null>" : name) + ":" + std::to_string (line);
  }
};

struct refused_case
{
  const char *label;
  std::string line;
  // When empty, the refusal must be silent and shows in the null table and the error code alone.
  std::string message;
};

class dwarf_refused_programs : public ::testing::TestWithParam<refused_case>
{
};

TEST_P (dwarf_refused_programs, give_no_table)
{
  const refused_case &c = GetParam ();
  line_object o (c.line);
  // The unit must have been read; otherwise a null table would say nothing about the line program.
  ASSERT_NE (o.unit, nullptr);
  EXPECT_EQ (o.table, nullptr);
  if (c.message.empty ())
    EXPECT_TRUE (o.messages.lines ().empty ());
  else
    EXPECT_EQ (o.messages.lines (), std::vector<std::string> { c.message });
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
}

std::vector<refused_case>
refused_cases ()
{
  program_shape no_ops;
  no_ops.max_ops = 0;
  program_shape no_range;
  no_range.line_range = 0;
  program_shape v7;
  v7.version = 7;
  // The header takes 48 bytes with its length field, and the operations take 11 + 1 + 3 = 15, so
  // the whole is 63 bytes.
  std::string good = line_program ({}, set_address (0x1000) + copy + end_sequence);
  // The rows break one thing at a time. too_small is 4 + 2 + 6 = 12 bytes in all.
  // opcode_lengths_cut_short announces opcode base 13, hence 12 lengths, but has three bytes left.
  // Opcode 0x20 is above 13 and so a special one, which has to divide by the line range of 0.
  return {
    { "too_small", be (8, 4) + be (4, 2) + be (0, 6), "DWARF error: line info section is too small (12)" },
    { "too_long", be (0x100, 4) + good.substr (4),
      "DWARF error: line info data is bigger (0x100) than the space remaining in the section (0x"
        + [&] {
            // The message gives the space in hexadecimal: 63 - 4 = 59 prints as 3b.
            char hex[16];
            snprintf (hex, sizeof hex, "%zx", good.size () - 4);
            return std::string (hex);
          }()
        + ")" },
    { "version_seven", line_program (v7, copy), "DWARF error: unhandled .debug_line version 7" },
    { "no_operations_per_instruction", line_program (no_ops, copy),
      "DWARF error: invalid maximum operations per instruction" },
    { "opcode_lengths_cut_short", be (15, 4) + be (4, 2) + be (0, 4) + byte_string ({ 4, 1, 1, 0xfb, 14, 13 }) + byte_string ({ 0, 1, 1 }),
      "DWARF error: ran out of room reading opcodes" },
    { "special_opcode_without_line_range", line_program (no_range, set_address (0x10) + byte_string ({ 0x20 })), "" },
    { "unknown_extended_opcode", line_program ({}, byte_string ({ 0, 1, 0x42 })),
      "DWARF error: mangled line number section" },
  };
}

INSTANTIATE_TEST_SUITE_P (hand_made, dwarf_refused_programs, ::testing::ValuesIn (refused_cases ()),
                          [] (const ::testing::TestParamInfo<refused_case> &info) { return info.param.label; });

TEST (dwarf_line_programs, line_range_zero_is_harmless_without_special_opcodes)
{
  program_shape no_range;
  no_range.line_range = 0;
  // advance_pc (2) moves 2 * 4 = 8 bytes, so the sequence covers 0x100 up to but not including
  // 0x108.
  line_object o (line_program (no_range, set_address (0x100) + copy + advance_pc (2) + end_sequence));
  ASSERT_NE (o.table, nullptr);
  EXPECT_EQ (o.at (0x100), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x107), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x108), "none");
  // The sequence gave the unit its range.
  EXPECT_EQ (o.unit->ranges.low, 0x100u);
  EXPECT_EQ (o.unit->ranges.high, 0x108u);
}

TEST (dwarf_line_programs, const_add_pc_and_special_opcodes_advance_the_address)
{
  // const_add_pc: (255 - 13) / 14 * 4 = 68. Special opcode 0x30:
  // adjusted 35, address += 35 / 14 * 4 = 8, line += -5 + 35 % 14 = 2.
  line_object o (line_program ({}, set_address (0x1000) + copy + byte_string ({ DW_LNS_const_add_pc }) + copy
                                     + byte_string ({ 0x30 }) + advance_pc (1) + end_sequence));
  // The rows lie at 0x1000, 0x1000 + 68 = 0x1044 and 0x1044 + 8 = 0x104c, and the end at 0x1050. A
  // special opcode adds its row itself, so no copy follows 0x30.
  ASSERT_NE (o.table, nullptr);
  EXPECT_EQ (o.at (0x1000), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x1043), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x1044), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x104c), "/comp/sub/a.c:3");
  EXPECT_EQ (o.at (0x104f), "/comp/sub/a.c:3");
  // The last row's address ends the sequence.
  EXPECT_EQ (o.at (0x1050), "none");
  EXPECT_EQ (o.at (0xfff), "none");
}

TEST (dwarf_line_programs, only_the_last_row_at_one_place_is_kept)
{
  line_object o (line_program ({}, set_address (0x200) + copy + advance_line (4) + copy + advance_pc (1)
                                     + end_sequence));
  ASSERT_NE (o.table, nullptr);
  EXPECT_EQ (o.at (0x200), "/comp/sub/a.c:5");
  EXPECT_EQ (o.table->sequences[0].last_line->prev_line->prev_line, nullptr);
}

TEST (dwarf_line_programs, rows_out_of_order_come_out_in_address_order)
{
  // A block of high addresses, then a block of low ones, in one sequence.
  std::string ops = set_address (0x300) + advance_line (9) + copy + advance_pc (1) + advance_line (1) + copy
                    + set_address (0x100) + advance_line (-10 & 0x7f) + copy + advance_pc (1) + advance_line (1)
                    + copy + set_address (0x400) + end_sequence;
  line_object o (line_program ({}, ops));
  ASSERT_NE (o.table, nullptr);
  ASSERT_EQ (o.table->num_sequences, 1u);
  EXPECT_EQ (o.table->sequences[0].low_pc, 0x100u);
  EXPECT_EQ (o.at (0x100), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x104), "/comp/sub/a.c:2");
  EXPECT_EQ (o.at (0x2ff), "/comp/sub/a.c:2");
  EXPECT_EQ (o.at (0x300), "/comp/sub/a.c:10");
  EXPECT_EQ (o.at (0x304), "/comp/sub/a.c:11");
  EXPECT_EQ (o.at (0x3ff), "/comp/sub/a.c:11");
}

TEST (dwarf_line_programs, nested_sequences_go_and_overlapping_ones_are_trimmed)
{
  std::string outer = set_address (0x1000) + copy + set_address (0x1100) + end_sequence;
  std::string nested = set_address (0x1010) + advance_line (1) + copy + set_address (0x1020) + end_sequence;
  std::string overlapping = set_address (0x1080) + advance_line (2) + copy + set_address (0x1200) + end_sequence;
  line_object o (line_program ({}, outer + nested + overlapping));
  ASSERT_NE (o.table, nullptr);
  ASSERT_EQ (o.table->num_sequences, 2u);
  EXPECT_EQ (o.at (0x1010), "/comp/sub/a.c:1");
  EXPECT_EQ (o.at (0x10ff), "/comp/sub/a.c:1");
  EXPECT_EQ (o.table->sequences[1].low_pc, 0x1100u);
  EXPECT_EQ (o.at (0x1100), "/comp/sub/a.c:3");
  EXPECT_EQ (o.at (0x1200), "none");
}

TEST (dwarf_line_programs, file_numbers_and_names)
{
  // File 2 (b.c, directory 0: the compilation directory), file 0, file 9.
  std::string ops = set_address (0x10) + byte_string ({ DW_LNS_set_file, 2 }) + copy + advance_pc (1)
                    + byte_string ({ DW_LNS_set_file, 0 }) + copy + advance_pc (1) + byte_string ({ DW_LNS_set_file, 9 })
                    + copy + advance_pc (1) + end_sequence;
  line_object o (line_program ({}, ops));
  ASSERT_NE (o.table, nullptr);
  EXPECT_EQ (o.at (0x10), "/comp/b.c:1");
  EXPECT_EQ (o.at (0x14), "<unknown>:1");
  EXPECT_EQ (o.at (0x18), "<unknown>:1");
  // Files 0 and 9 both come out as unknown, yet exactly one message is expected for the two.
  EXPECT_EQ (o.messages.lines (),
             std::vector<std::string> { "DWARF error: mangled line number section (bad file number)" });

  // Absolute names stand alone; an absolute directory drops the
  // compilation directory; version 5 numbers files from 0.
  o.table->files[0].name = "/abs/x.c";
  // Number 1 means files[0] here. The returned name is allocated, and the caller frees it.
  char *name = _oxel_line_table_file_name (o.table, 1);
  EXPECT_STREQ (name, "/abs/x.c");
  free (name);
  o.table->files[0].name = "y.c";
  o.table->dirs[0] = "/usr/src";
  name = _oxel_line_table_file_name (o.table, 1);
  EXPECT_STREQ (name, "/usr/src/y.c");
  free (name);
  // With this set, file and directory numbers index the arrays directly: file 0 is files[0] and
  // directory 0 is dirs[0], so the answer stays the same.
  o.table->use_dir_and_file_0 = true;
  o.table->files[0].dir = 0;
  name = _oxel_line_table_file_name (o.table, 0);
  EXPECT_STREQ (name, "/usr/src/y.c");
  free (name);
}

TEST (dwarf_line_programs, version_5_entry_formats_are_checked)
{
  // The real object merely supplies a unit to read with; the entries come from the byte arrays
  // below and go into a table of the test's own.
  dwarf_file f (dwarf_fixture ("units-be64-v5"));
  ASSERT_TRUE (f.prepare ());
  comp_unit *u = stash_comp_unit (f.stash (), &f.stash ()->main_file);
  ASSERT_NE (u, nullptr);
  oxel_line_table table = {};
  table.file = f.file;
  auto add = [] (oxel_line_table *t, const char *name, uint32_t dir, uint32_t, uint32_t) {
    return _oxel_line_table_add_file (t, name, dir, 0, 0);
  };
  // The bytes are a format count, pairs of content type and form, an entry count and the entries.
  // The second case claims 0x7f entries with two bytes left.
  struct entry_case
  {
    std::vector<oxel_byte> data;
    const char *message;
  } cases[] = {
    { { 0, 3 }, "DWARF error: zero format count" },
    { { 1, 1, 8, 0x7f, 'a', 0 }, "DWARF error: data count (7f) larger than buffer size" },
    { { 1, 9, 8, 1, 'a', 0 }, "DWARF error: unknown format content type 9" },
  };
  for (entry_case &c : cases)
    {
      // Made anew in the loop so that a case is compared with its own message alone.
      captured_messages messages;
      const oxel_byte *p = c.data.data ();
      EXPECT_FALSE (_oxel_dwarf2_read_entry_formats (u, &p, c.data.data () + c.data.size (), &table, add));
      EXPECT_EQ (messages.lines (), std::vector<std::string> { c.message });
    }
  // Two entries of (path string, directory index udata).
  std::vector<oxel_byte> good = { 2, 1, 8, 2, 0x0f, 2, 'a', 0, 3, 'b', 0, 1 };
  const oxel_byte *p = good.data ();
  ASSERT_TRUE (_oxel_dwarf2_read_entry_formats (u, &p, good.data () + good.size (), &table, add));
  // The pointer is moved past exactly the bytes used, here the whole array.
  EXPECT_EQ (p, good.data () + good.size ());
  // The refused cases used this same table, so a count of 2 also shows that they added no file.
  ASSERT_EQ (table.num_files, 2u);
  EXPECT_STREQ (table.files[0].name, "a");
  EXPECT_EQ (table.files[0].dir, 3u);
  EXPECT_STREQ (table.files[1].name, "b");
  EXPECT_EQ (table.files[1].dir, 1u);
  // The table lives on the stack, but its file array grew on the heap and is freed by hand.
  free (table.files);
}
}

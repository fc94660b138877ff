// vistra -W end to end, the second half of the DWARF displays: line tables
// raw and decoded, call frames raw and interpreted, the .eh_frame_hdr
// search table, name indexes, macros, string, string-offset, address and
// link sections. Values are compared with llvm-dwarfdump and llvm-readelf
// listings of clang and ld.lld files (fixtures/make-fixtures.sh); hand-made
// sections check the texts; damaged sections their messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dwarf-fixture.h"
#include "regex-text.h"

namespace
{
using namespace dwarf_fixture;

// Runs vistra in the fixture directory and returns its standard output. A non-zero status or text
// on standard error is recorded with EXPECT, so the caller still gets the output and can go on
// comparing. The messages use args.back (), so args must not be empty; callers put the file name
// last.
std::string
shown (const std::vector<std::string> &args)
{
  run_result r = vistra (args);
  EXPECT_EQ (r.status, 0) << args.back () << ": " << r.err;
  EXPECT_EQ (r.err, "") << args.back ();
  return r.out;
}

// Base 16 in std::stoull takes digits with or without a 0x prefix, so "0x1000" and
// "0000000000001000" both become 4096. This lets addresses printed in different widths compare
// equal. Text with no hex digit at its start, or a value over 64 bits, throws and fails the test,
// so callers pass what a pattern has captured.
uint64_t
hex (const std::string &text)
{
  return std::stoull (text, nullptr, 16);
}

// ---------------------------------------------------------------------------
// Line tables.

struct line_row
{
  uint64_t address;
  // Kept as text because an end-of-sequence row has no number to hold.
  std::string line;  // "-" at the end of a sequence
  bool stmt;
  // Comparing two vectors of rows with EXPECT_EQ needs this; a row matches when address, line text
  // and statement flag are all equal.
  bool operator== (const line_row &) const = default;
};

// Lets gtest print rows readably when a comparison fails: {0x1000, "2", true} comes out as "1000 2
// x". The stream is set back to decimal so that numbers printed after it are not in hex.
std::ostream &
operator<< (std::ostream &out, const line_row &r)
{
  return out << std::hex << r.address << std::dec << " " << r.line << (r.stmt ? " x" : "");
}

// Reads the row table of an llvm-dwarfdump line listing. The pattern keeps the address, the line
// and the trailing flags and skips the four numbers between; lines of any other shape are passed
// over.
std::vector<line_row>
llvm_line_rows (const std::string &listing)
{
  static const std::string row = R"re(0x([0-9a-f]{16})\s+(\d+)\s+\d+\s+\d+\s+\d+\s+\d+\s*(.*))re";
  std::vector<line_row> rows;
  for (const std::string &line : lines_of (listing))
    {
      regex_found m;
      if (!regex_whole (line, row, &m))
        continue;
      std::string flags = m[3];
      bool end = flags.find ("end_sequence") != std::string::npos;
      rows.push_back ({hex (m[1]), end ? "-" : std::string (m[2]), !end && flags.find ("is_stmt") != std::string::npos});
    }
  return rows;
}

// Reads the decoded table that -WL prints. The optional number after the address is the view,
// which is matched but not kept because llvm_line_rows has nothing to set against it. "a.c 3
// 0x1004 2 x" gives {0x1004, "3", true}. File names with a space do not match the first column.
std::vector<line_row>
vistra_line_rows (const std::string &out)
{
  // A zero address is printed as a bare "0" without the 0x prefix, hence the alternative in the
  // third group.
  static const std::string row = R"re((\S+)\s+(\d+|-)\s+(0x[0-9a-f]+|0)(?:\s+(\d+))?(\s+x)?\s*)re";
  std::vector<line_row> rows;
  for (const std::string &line : lines_of (out))
    {
      regex_found m;
      // Group 5 takes part in the match when the x of the Stmt column is there, so asking whether
      // it matched gives the flag.
      if (regex_whole (line, row, &m))
        rows.push_back ({hex (m[3]), m[2], m.matched (5)});
    }
  return rows;
}

// The addresses at which the raw listing's opcodes make rows.
std::vector<uint64_t>
raw_row_addresses (const std::string &out)
{
  // A special opcode moves the address and makes a row at once, so it has a pattern of its own,
  // apart from the opcodes that just move the address.
  static const std::string special = R"re(  Special opcode \d+: advance Address by \d+ to (0x[0-9a-f]+|0)\b.*)re";
  static const std::string moved = R"re(  (?:Extended opcode 2: set Address to|Advance PC by .* to) (0x[0-9a-f]+|0))re";
  std::vector<uint64_t> rows;
  // Carried from line to line, since Copy and End of Sequence make a row without printing an
  // address. The statements expected in SmallUnitTexts would give 0x1000, 0x1000, 0x1004 and 0:
  // the last two come from the fixed advance before the Copy and the set Address before the end.
  uint64_t address = 0;
  for (const std::string &line : lines_of (out))
    {
      // Statement lines start with their offset in brackets, as in "  [0x00000036]  Copy (view
      // 2)". Cutting just after the bracket leaves the two leading spaces, which the patterns and
      // the literal texts below count on.
      size_t at = line.find ("]  ");
      if (line.rfind ("  [0x", 0) != 0 || at == std::string::npos)
        continue;
      std::string text = line.substr (at + 1);
      regex_found m;
      if (regex_whole (text, special, &m))
        {
          address = hex (m[1]);
          rows.push_back (address);
        }
      else if (regex_whole (text, moved, &m))
        address = hex (m[1]);
      else if (text == "  Copy" || text.rfind ("  Copy (view", 0) == 0
               || text == "  Extended opcode 1: End of Sequence")
        rows.push_back (address);
    }
  return rows;
}

// Per unit: version, line base, line range, opcode base.
std::vector<std::string>
header_values (const std::string &text, const char *const (&labels)[4])
{
  // Values are collected in the order of the lines, not of the labels, so two listings compare
  // equal when they print the four fields in the same order for each unit. A label must match from
  // the start of the line, leading spaces included. "  Line Base:                   -5" becomes "
  // Line=-5".
  std::vector<std::string> values;
  for (const std::string &line : lines_of (text))
    for (const char *label : labels)
      if (line.rfind (label, 0) == 0)
        {
          std::string value = line.substr (std::string (label).size ());
          value.erase (0, value.find_first_not_of (' '));
          values.push_back (std::string (label).substr (0, 6) + "=" + value);
        }
  return values;
}

// Cuts off what stands before the equals sign, because the two listings label their fields
// differently: "  Line=-5" becomes "=-5".
std::vector<std::string>
normalised_headers (std::vector<std::string> values)
{
  // Both listings name the same four fields; only their order of labels
  // is kept, with the labels made equal.
  for (std::string &v : values)
    v = v.substr (v.find ('='));
  return values;
}

// The names of the file tables (or of the directory tables).
std::vector<std::string>
llvm_table_names (const std::string &listing, bool directories)
{
  // The file names stand in lines of their own below each table entry, while a directory is a
  // single line with its index in brackets. The index may be padded with spaces.
  static const std::string file = R"re(\s+name: "(.*)")re";
  static const std::string directory = R"re(include_directories\[ *\d+\] = "(.*)")re";
  std::vector<std::string> names;
  for (const std::string &line : lines_of (listing))
    {
      regex_found m;
      if (regex_whole (line, directories ? directory : file, &m))
        names.push_back (m[1]);
    }
  return names;
}

// Collects the names from the directory or the file tables of the raw listing, for all units in
// turn. A title line opens a table and a blank line closes it, so the other kind of table and the
// statements that follow are not read.
std::vector<std::string>
vistra_table_names (const std::string &out, bool directories)
{
  std::vector<std::string> names;
  bool in_table = false;
  for (const std::string &line : lines_of (out))
    {
      if (line.find (directories ? " The Directory Table (" : " The File Name Table (") == 0)
        {
          in_table = true;
          continue;
        }
      // Blank lines, lines without a leading space and column headings carry no name. A heading
      // with "Entry" in it keeps an open table open; the other two close it. Without this
      // distinction the file table would end at its own heading.
      if (line.empty () || line[0] != ' ' || line.find ("Entry") != std::string::npos)
        {
          in_table = in_table && !line.empty () && line.find ("Entry") != std::string::npos;
          continue;
        }
      if (!in_table)
        continue;
      // The name is the last tab-separated field: "  1\t1\t0\t0\ta.c" gives "a.c". With no tab at
      // all, rfind gives npos and adding 1 wraps to 0, which takes the whole line.
      std::string name = line.substr (line.rfind ('\t') + 1);
      // A field may carry a description ending in ": " before the name; what follows the last such
      // mark is kept. A name that itself holds ": " would be cut short here.
      size_t colon = name.rfind (": ");
      names.push_back (colon == std::string::npos ? name : name.substr (colon + 2));
    }
  return names;
}

// The parameter is the name of a fixture file; the llvm listing to compare with has the same name
// with ".line" added.
class LinePeer : public testing::TestWithParam<const char *>
{
};

TEST_P (LinePeer, DecodedRowsAgreeWithLlvmDwarfdump)
{
  std::string listing = read_file (fixtures + "/" + GetParam () + ".line");
  std::vector<line_row> expected = llvm_line_rows (listing);
  // Two empty lists would compare equal, so a listing from which the pattern reads no row has to
  // stop the test here.
  ASSERT_FALSE (expected.empty ());
  EXPECT_EQ (vistra_line_rows (shown ({"-WL", GetParam ()})), expected);
}

// Compares the raw form in three parts: the header fields, the names in both tables and the
// addresses at which opcodes make rows. Lines and statement flags are left to the decoded test
// above.
TEST_P (LinePeer, RawListingAgreesWithLlvmDwarfdump)
{
  std::string listing = read_file (fixtures + "/" + GetParam () + ".line");
  std::string out = shown ({"-Wl", GetParam ()});
  // The two label lists name the same four fields. The spaces are part of the labels, so a change
  // of indentation in either listing shows up as missing values.
  static const char *const ours[4] = {"  DWARF Version:", "  Line Base:", "  Line Range:", "  Opcode Base:"};
  static const char *const theirs[4] = {"         version:", "       line_base:", "      line_range:",
                                        "     opcode_base:"};
  std::vector<std::string> header = normalised_headers (header_values (out, ours));
  ASSERT_FALSE (header.empty ());
  EXPECT_EQ (header, normalised_headers (header_values (listing, theirs)));
  EXPECT_EQ (vistra_table_names (out, false), llvm_table_names (listing, false));
  EXPECT_EQ (vistra_table_names (out, true), llvm_table_names (listing, true));
  std::vector<uint64_t> expected;
  // The raw listing is reduced to addresses, so the rows from llvm are too; end-of-sequence rows
  // stay in, matching the End of Sequence lines that raw_row_addresses counts.
  for (const line_row &r : llvm_line_rows (listing))
    expected.push_back (r.address);
  EXPECT_EQ (raw_row_addresses (out), expected);
}

// A name added here runs through both LinePeer tests, so the fixture directory needs the file as
// well as its ".line" listing.
INSTANTIATE_TEST_SUITE_P (ClangFiles, LinePeer,
                          testing::Values ("dwarf-v4-64be.o", "dwarf-v5-64be.o", "dwarf-v4-32be.o", "dwarf-v4-64le",
                                           "dwarf-v5-64be", "dwarf-v4-O0-64be", "dwarf-v5-O0-64le", "ehhdr-64be"));

// The letters ask for the decoded form first, yet the raw one is expected first: the order of
// output does not follow the order of letters. The long options are then checked to bring one form
// without the other, by looking for a text peculiar to the form left out.
TEST (DwarfLines, RawAndDecodedFormsComeInTheirOrder)
{
  std::string both = shown ({"-WLl", "dwarf-v4-64be.o"});
  size_t raw = both.find ("Raw dump of debug contents of section .debug_line:");
  size_t decoded = both.find ("Contents of the .debug_line section:");
  ASSERT_NE (raw, std::string::npos);
  ASSERT_NE (decoded, std::string::npos);
  EXPECT_LT (raw, decoded);
  EXPECT_EQ (shown ({"--dwarf=decodedline", "dwarf-v4-64be.o"}).find ("Raw dump"), std::string::npos);
  EXPECT_EQ (shown ({"--dwarf=rawline", "dwarf-v4-64be.o"}).find ("Starting address"), std::string::npos);
}

// A version 3 unit: one directory, one file, and a program with two rows
// at one address, a fixed advance, a copy, an address operand of no bytes
// and the end of the sequence.
std::string
small_line_unit ()
{
  // The parts are built from the inside out because the unit stores their sizes. The header bytes
  // from here on number 5 + 12 + 3 + 8 = 28, which is the Prologue Length in the expected text.
  std::string header;
  header += '\x04';                     // minimum instruction length
  header += '\x01';                     // default is_stmt
  header += '\xfb';                     // line base -5
  header += '\x0e';                     // line range 14
  header += '\x0d';                     // opcode base 13
  // Operand counts of the standard opcodes 1 to 12, one fewer than the opcode base of 13. The
  // length is given explicitly, here and below, because the zero bytes would otherwise end the
  // string.
  header += std::string ("\0\1\1\1\1\0\0\0\1\0\0\1", 12);
  // The directory list: "d", then an empty string that ends it.
  header += std::string ("d\0\0", 3);
  // One file entry, its name followed by directory 1, time 0 and size 0; the last zero byte ends
  // the file list.
  header += std::string ("a.c\0\1\0\0\0", 8);
  std::string program;
  // An extended opcode: the zero byte, a length of 9 for the opcode and its 8 address bytes, then
  // opcode 2, which sets the address.
  program += std::string ("\0\x09\x02", 3);
  put (program, 0x1000, 8);
  // 0x13 is 19, and 19 - 13 = 6 is the number the listing shows. The address advance is 6 / 14 = 0
  // and the line advance is -5 + 6 % 14 = 1.
  program += "\x13\x13";                // two special opcodes: line +1, no address change
  // The fixed advance takes a 2-byte operand that is not multiplied by the minimum instruction
  // length. So 4 leads to 0x1004, not to 0x1010.
  program += std::string ("\x09\x00\x04", 3);
  program += '\x01';
  // The length of 1 covers the opcode alone and leaves no address bytes. The listing is expected
  // to show this as an address of 0.
  program += std::string ("\0\x01\x02", 3);
  program += std::string ("\0\x01\x01", 3);
  std::string unit;
  put (unit, 3, 2);
  // The header length counts from just after this field to the first opcode, so it leaves out the
  // version and itself.
  put (unit, header.size (), 4);
  unit += header + program;
  std::string out;
  // The unit length does not count its own four bytes: 2 + 4 + 28 + 23 = 57.
  put (out, unit.size (), 4);
  return out + unit;
}

// Compares the whole output, spacing included, for the bytes of small_line_unit. Any change to
// those bytes moves the offsets and lengths below.
TEST (DwarfLines, SmallUnitTexts)
{
  scratch_dir dir;
  write_file (dir.file ("l.o"), elf_with_sections ({{".debug_line", small_line_unit ()}}));
  run_result r = vistra_in (dir.path (), {"-WlL", "l.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // The offsets follow from the layout: the header fields start at 10, after length, version and
  // header length. Adding 5 + 12 gives 0x1b for the directories, 3 more gives 0x1e for the files
  // and 8 more gives 0x26 for the first opcode. The view counts rows since it was last reset; a
  // fixed advance does not reset it, so the Copy at 0x1004 has view 2.
  const char *expected = "\n"
                         "l.o:     file format elf64-powerpc-freebsd\n"
                         "\n"
                         "Raw dump of debug contents of section .debug_line:\n"
                         "\n"
                         "  Offset:                      0\n"
                         "  Length:                      57\n"
                         "  DWARF Version:               3\n"
                         "  Prologue Length:             28\n"
                         "  Minimum Instruction Length:  4\n"
                         "  Initial value of 'is_stmt':  1\n"
                         "  Line Base:                   -5\n"
                         "  Line Range:                  14\n"
                         "  Opcode Base:                 13\n"
                         "\n"
                         " Opcodes:\n"
                         "  Opcode 1 has 0 args\n"
                         "  Opcode 2 has 1 arg\n"
                         "  Opcode 3 has 1 arg\n"
                         "  Opcode 4 has 1 arg\n"
                         "  Opcode 5 has 1 arg\n"
                         "  Opcode 6 has 0 args\n"
                         "  Opcode 7 has 0 args\n"
                         "  Opcode 8 has 0 args\n"
                         "  Opcode 9 has 1 arg\n"
                         "  Opcode 10 has 0 args\n"
                         "  Opcode 11 has 0 args\n"
                         "  Opcode 12 has 1 arg\n"
                         "\n"
                         " The Directory Table (offset 0x1b):\n"
                         "  1\td\n"
                         "\n"
                         " The File Name Table (offset 0x1e):\n"
                         "  Entry\tDir\tTime\tSize\tName\n"
                         "  1\t1\t0\t0\ta.c\n"
                         "\n"
                         " Line Number Statements:\n"
                         "  [0x00000026]  Extended opcode 2: set Address to 0x1000\n"
                         "  [0x00000031]  Special opcode 6: advance Address by 0 to 0x1000 and Line by 1 to 2\n"
                         "  [0x00000032]  Special opcode 6: advance Address by 0 to 0x1000 and Line by 1 to 3 (view 1)\n"
                         "  [0x00000033]  Advance PC by fixed size amount 4 to 0x1004\n"
                         "  [0x00000036]  Copy (view 2)\n"
                         "  [0x00000037]  Extended opcode 2: set Address to 0\n"
                         "  [0x0000003a]  Extended opcode 1: End of Sequence\n"
                         "\n"
                         "\n"
                         "Contents of the .debug_line section:\n"
                         "\n"
                         "a.c:\n"
                         "File name                        Line number    Starting address    View    Stmt\n"
                         "a.c                                        2              0x1000               x\n"
                         "a.c                                        3              0x1000       1       x\n"
                         "a.c                                        3              0x1004       2       x\n"
                         "a.c                                        -                   0\n"
                         "\n"
                         "\n";
  EXPECT_EQ (r.out, expected);
}

// ---------------------------------------------------------------------------
// Call frames.

// Registers as numbers: llvm-dwarfdump names PowerPC registers X<n> (R<n>
// in 32-bit files), F<n> and LR8 (LR).
std::string
register_number (const std::string &name)
{
  // The lower-case r is how vistra heads its columns, so both listings go through the same
  // function. "X31" and "r31" both give "31".
  static const std::string numbered = R"re((?:X|R|r)(\d+))re";
  regex_found m;
  if (regex_whole (name, numbered, &m))
    return m[1];
  // The link register is column 65, the return address column of these frames. "ra" is the heading
  // vistra uses for it.
  if (name == "LR8" || name == "LR" || name == "ra")
    return "65";
  // Floating-point registers follow the 32 general ones: F1 is 33 and F31 is 63.
  if (name.size () > 1 && name[0] == 'F')
    return std::to_string (32 + std::stoi (name.substr (1)));
  // Other names come back unchanged. The callers pass register columns on to std::stoi, which
  // throws if such a name does not start with a number.
  return name;
}

// One row per FDE code location: "location cfa=reg+offset reg=offset...".
// An FDE whose instructions are all DW_CFA_nop has no rows of its own.
std::vector<std::string>
llvm_frame_rows (const std::string &listing)
{
  // The offset after the CFA register and the list of rules are both optional: a row may read
  // "CFA=X1" and nothing more.
  static const std::string row = R"re(  0x([0-9a-f]+): CFA=([A-Z]+\d*)([+-]\d+)?(?:: (.*))?)re";
  static const std::string rule = R"re(([A-Z]+\d*)=\[CFA([+-]\d+)\])re";
  std::vector<std::string> rows;
  // Set once the current entry has shown an instruction other than DW_CFA_nop, and cleared at each
  // FDE line. Until then rows are skipped.
  bool instructions = false;
  for (const std::string &line : lines_of (listing))
    {
      if (line.find (" FDE ") != std::string::npos)
        instructions = false;
      else if (line.rfind ("  DW_CFA_", 0) == 0 && line != "  DW_CFA_nop:")
        instructions = true;
      regex_found m;
      if (!instructions || !regex_whole (line, row, &m))
        continue;
      // The address is turned into a decimal number so that the width of the printed digits plays
      // no part, and a missing offset becomes "+0" as vistra prints it. "  0x1004: CFA=X1+32:
      // X31=[CFA-8]" becomes "4100 cfa=1+32 31=-8".
      std::string text = std::to_string (hex (m[1])) + " cfa=" + register_number (m[2])
                         + (m.matched (3) ? std::string (m[3]) : "+0");
      // Sorted by register number, because the two listings need not give the registers in the
      // same order. vistra_frame_rows does the same.
      std::map<int, std::string> rules;
      std::string rest = m[4];
      for (const regex_found &r : regex_find_all (rest, rule))
        rules[std::stoi (register_number (r[1]))] = r[2];
      for (const auto &[reg, offset] : rules)
        text += " " + std::to_string (reg) + "=" + offset;
      rows.push_back (text);
    }
  return rows;
}

// Turns the interpreted tables of -WF into the same row text as llvm_frame_rows. Each table is a
// heading that names the registers, then rows whose cells stand under those names, so the heading
// must be remembered while the rows are read.
std::vector<std::string>
vistra_frame_rows (const std::string &out)
{
  static const std::string cfa = R"re((r\d+)([+-]\d+))re";
  std::vector<std::string> rows;
  std::vector<std::string> columns;
  bool in_fde = false;
  for (const std::string &line : lines_of (out))
    {
      std::istringstream in (line);
      std::vector<std::string> words;
      for (std::string w; in >> w;)
        words.push_back (w);
      // The FDE mark is the fourth word of an entry line. With exactly three words the modulo
      // turns index 3 into 0, which avoids reading past the end.
      if (words.size () >= 3 && (words[2] == "FDE" || words[3 % words.size ()] == "FDE"))
        in_fde = line.find (" FDE ") != std::string::npos;
      // A CIE also has a table with one row for its initial state; that row belongs to no code
      // location and must not be collected. The "cie=" of an FDE line is in lower case and does
      // not match.
      if (line.find (" CIE") != std::string::npos)
        in_fde = false;
      if (!words.empty () && words[0] == "LOC")
        {
          // The first two headings are LOC and CFA, so columns[0] names the register of the third
          // word in a row.
          columns.assign (words.begin () + 2, words.end ());
          continue;
        }
      regex_found m;
      // A row has hex digits alone in its first word and a register with an offset in its second.
      // Messages among the rows, such as "Mismatched DW_CFA_restore_state", fail this and are
      // skipped.
      if (!in_fde || words.size () < 2 || !regex_whole (words[1], cfa, &m)
          || words[0].find_first_not_of ("0123456789abcdef") != std::string::npos)
        continue;
      std::string text = std::to_string (hex (words[0])) + " cfa=" + register_number (m[1]) + std::string (m[2]);
      std::map<int, std::string> rules;
      // Cells that start with c hold an offset from the CFA; others, such as "u", give no rule,
      // just as llvm's rows are read for their CFA offsets alone. Under the heading r31,
      // "0000000000001004 r1+32 c-8" becomes "4100 cfa=1+32 31=-8".
      for (size_t i = 2; i < words.size () && i - 2 < columns.size (); i++)
        if (words[i][0] == 'c')
          rules[std::stoi (register_number (columns[i - 2]))] = words[i].substr (1);
      for (const auto &[reg, offset] : rules)
        text += " " + std::to_string (reg) + "=" + offset;
      rows.push_back (text);
    }
  return rows;
}

// Keeps whole lines in their order. The prefixes should exclude one another, since a line is added
// once for each prefix it starts with.
std::vector<std::string>
prefixed_lines (const std::string &text, std::initializer_list<const char *> prefixes)
{
  std::vector<std::string> lines;
  for (const std::string &line : lines_of (text))
    for (const char *prefix : prefixes)
      if (line.rfind (prefix, 0) == 0)
        lines.push_back (line);
  return lines;
}

// The pattern accepts two or three dots between the addresses and searches within the line,
// because the columns before "FDE" are not compared. "pc=0000000000001000..0000000000001020" gives
// {0x1000, 0x1020}.
std::vector<std::pair<uint64_t, uint64_t>>
pc_ranges (const std::string &text)
{
  static const std::string range = R"re( FDE cie=\S+ ?pc=([0-9a-f]+)\.\.\.?([0-9a-f]+))re";
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const std::string &line : lines_of (text))
    {
      regex_found m;
      if (regex_find (line, range, &m))
        ranges.push_back ({hex (m[1]), hex (m[2])});
    }
  return ranges;
}

// As with LinePeer, the parameter is a fixture file, here with its llvm listing under the added
// ending ".frames".
class FramePeer : public testing::TestWithParam<const char *>
{
};

TEST_P (FramePeer, CiesAndFdesAgreeWithLlvmDwarfdump)
{
  std::string listing = read_file (fixtures + "/" + GetParam () + ".frames");
  std::string out = shown ({"-Wf", GetParam ()});
  // These four CIE fields are compared as printed, text and spacing, so both tools must lay them
  // out alike.
  auto cie_lines = [] (const std::string &text) {
    return prefixed_lines (text, {"  Augmentation:", "  Code alignment factor:", "  Data alignment factor:",
                                  "  Return address column:"});
  };
  ASSERT_FALSE (cie_lines (listing).empty ());
  EXPECT_EQ (cie_lines (out), cie_lines (listing));
  EXPECT_EQ (pc_ranges (out), pc_ranges (listing));
}

// Reads the rows from the same ".frames" listing as the test above, but sets them against -WF,
// which runs the instructions instead of listing them.
TEST_P (FramePeer, InterpretedRowsAgreeWithLlvmDwarfdump)
{
  std::string listing = read_file (fixtures + "/" + GetParam () + ".frames");
  std::vector<std::string> expected = llvm_frame_rows (listing);
  EXPECT_EQ (vistra_frame_rows (shown ({"-WF", GetParam ()})), expected);
}

INSTANTIATE_TEST_SUITE_P (ClangFiles, FramePeer,
                          testing::Values ("frames-v4-64be.o", "dwarf-v4-64be.o", "dwarf-v4-32be.o", "dwarf-v4-O0-64be",
                                           "dwarf-v5-O0-64le", "ehhdr-64be"));

// In .debug_frame a CIE is marked by an id of all ones, whereas .eh_frame uses 0 there.
TEST (DwarfFrames, DebugFrameIdsAreAllOnes)
{
  std::string out = shown ({"-Wf", "frames-v4-64be.o"});
  EXPECT_NE (out.find ("Contents of the .debug_frame section:"), std::string::npos);
  EXPECT_NE (out.find ("00000000 0000000000000014 ffffffff CIE\n"), std::string::npos) << out;
}

// Checks both frame forms on the same ten instruction bytes. Operands are scaled by the factors of
// the CIE in small_frame: 0x41 advances by 1 * 4 = 4, and 0x9f 0x01 puts r31 at 1 * -8 from the
// CFA. The FDE length 0x1e is 4 + 8 + 8 + 10, and it starts at 0x10, after the 4-byte length and
// 12 bytes of the CIE.
TEST (DwarfFrames, SmallFrameTexts)
{
  // advance 4, CFA offset 32, r31 at cfa-8, remember, advance 4, window
  // save, restore, restore again (nothing remembered).
  std::string instructions ("\x41\x0e\x20\x9f\x01\x0a\x41\x2d\x0b\x0b", 10);
  scratch_dir dir;
  write_file (dir.file ("f.o"), elf_with_sections ({{".debug_frame", small_frame (instructions)}}));
  run_result r = vistra_in (dir.path (), {"-Wf", "f.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  // The comparison starts at the section title and runs to the end of the output, so text after
  // the last instruction would fail it too.
  EXPECT_EQ (r.out.substr (r.out.find ("Contents")),
             "Contents of the .debug_frame section:\n"
             "\n"
             "\n"
             "00000000 000000000000000c ffffffff CIE\n"
             "  Version:               1\n"
             "  Augmentation:          \"\"\n"
             "  Code alignment factor: 4\n"
             "  Data alignment factor: -8\n"
             "  Return address column: 65\n"
             "\n"
             "  DW_CFA_def_cfa: r1 ofs 0\n"
             "\n"
             "00000010 000000000000001e 00000000 FDE cie=00000000 pc=0000000000001000..0000000000001020\n"
             "  DW_CFA_advance_loc: 4 to 0000000000001004\n"
             "  DW_CFA_def_cfa_offset: 32\n"
             "  DW_CFA_offset: r31 at cfa-8\n"
             "  DW_CFA_remember_state\n"
             "  DW_CFA_advance_loc: 4 to 0000000000001008\n"
             "  DW_CFA_GNU_window_save\n"
             "  DW_CFA_restore_state\n"
             "  DW_CFA_restore_state\n"
             "\n");
  // The first row holds the CIE state, before the FDE has changed anything. At 0x1008 the first
  // restore brings back the remembered r1+32 and c-8; the second finds nothing remembered, so a
  // message is printed and the state stays as it was.
  r = vistra_in (dir.path (), {"-WF", "f.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.substr (r.out.find ("Contents")),
             "Contents of the .debug_frame section:\n"
             "\n"
             "\n"
             "00000000 000000000000000c ffffffff CIE \"\" cf=4 df=-8 ra=65\n"
             "   LOC           CFA      \n"
             "0000000000000000 r1+0     \n"
             "\n"
             "00000010 000000000000001e 00000000 FDE cie=00000000 pc=0000000000001000..0000000000001020\n"
             "   LOC           CFA      r31   \n"
             "0000000000001000 r1+0     u     \n"
             "0000000000001004 r1+32    c-8   \n"
             "Mismatched DW_CFA_restore_state\n"
             "0000000000001008 r1+32    c-8   \n"
             "\n");
}

TEST (DwarfFrames, FrameHeaderAgreesWithLlvmReadelf)
{
  std::string out = shown ({"-Wf", "ehhdr-64be"});
  EXPECT_NE (out.find ("  Pointer Encoding Format: 0x1b (sdata4, pcrel)\n"), std::string::npos);
  EXPECT_NE (out.find ("  Table Encoding Format:   0x3b (sdata4, datarel)\n"), std::string::npos);
  std::string unwind = read_file (fixtures + "/ehhdr-64be.unwind");
  std::vector<std::pair<uint64_t, uint64_t>> expected;
  static const std::string location = R"re(\s+initial_location: 0x([0-9a-f]+))re";
  static const std::string address = R"re(\s+address: 0x([0-9a-f]+))re";
  // The text is cut before the .eh_frame part, so address lines from there cannot overwrite the
  // last pair.
  for (const std::string &line : lines_of (unwind.substr (0, unwind.find (".eh_frame section"))))
    {
      regex_found m;
      // An initial_location line opens a pair and the address line after it fills in the second
      // half. An address before the first location belongs to no table entry and is ignored.
      if (regex_whole (line, location, &m))
        expected.push_back ({hex (m[1]), 0});
      else if (regex_whole (line, address, &m) && !expected.empty ())
        expected.back ().second = hex (m[1]);
    }
  ASSERT_FALSE (expected.empty ());
  // The patterns take the value after "offset:", not the one printed first, since that is the
  // number that matches llvm's resolved addresses.
  static const std::string start = R"re(  Start of frame section:  0x[0-9a-f]+ \(offset: 0x([0-9a-f]+)\))re";
  static const std::string entry = R"re(  0x[0-9a-f]+ \(offset: 0x([0-9a-f]+)\) -> 0x[0-9a-f]+ fde=\[ *([0-9a-f]+)\])re";
  uint64_t frame_start = 0;
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  for (const std::string &line : lines_of (out))
    {
      regex_found m;
      if (regex_whole (line, start, &m))
        frame_start = hex (m[1]);
      else if (regex_whole (line, entry, &m))
        entries.push_back ({hex (m[1]), frame_start + hex (m[2])});
    }
  EXPECT_EQ (entries, expected);
}

// ---------------------------------------------------------------------------
// Name indexes.

std::vector<std::string>
regex_column (const std::string &text, const std::string &pattern)
{
  // Takes the first group of each line that matches as a whole and, when the pattern has a second,
  // joins it on with a space. Patterns therefore use (?:...) for parts that must not take part in
  // the comparison.
  std::vector<std::string> values;
  for (const std::string &line : lines_of (text))
    {
      regex_found m;
      if (regex_whole (line, pattern, &m))
        values.push_back (m[1] + (m.size () > 2 ? " " + m[2] : ""));
    }
  return values;
}

TEST (DwarfNames, PublicNamesAgreeWithLlvmDwarfdump)
{
  // Runs over a plain and a GNU form of the section. The vistra pattern lets the extra column of
  // the GNU form, such as "s,variable", be there or not, and leaves it out of the comparison.
  for (const char *file : {"pubnames-v4-64be.o", "gnu-pubnames-v4-64be.o"})
    {
      std::vector<std::string> expected = regex_column (read_file (fixtures + "/" + file + ".pubnames"),
                                                        R"re(0x0*([0-9a-f]+) .*"(.*)\")re");
      ASSERT_FALSE (expected.empty ()) << file;
      std::string out = shown ({"-Wp", file});
      EXPECT_EQ (regex_column (out, R"re(    ([0-9a-f]+)\s+(?:[sg],\S+\s+)?(\S+))re"), expected) << file;
    }
  // The comparison above skips the column with the kind of symbol, so one line is checked here in
  // full.
  EXPECT_NE (shown ({"-Wp", "gnu-pubnames-v4-64be.o"}).find ("    2a      s,variable    counter\n"),
             std::string::npos);
}

TEST (DwarfNames, NameIndexAgreesWithLlvmDwarfdump)
{
  std::string listing = read_file (fixtures + "/names-v5-64be.o.names");
  std::string out = shown ({"-Wg", "names-v5-64be.o"});
  EXPECT_NE (out.find ("Version 5\n"), std::string::npos);
  std::vector<std::string> names = regex_column (listing, R"re(\s+String: 0x[0-9a-f]+ "(.*)\")re");
  ASSERT_FALSE (names.empty ());
  EXPECT_EQ (regex_column (out, R"re(\[ *\d+\] #[0-9a-f]{8} (.*):.*)re"), names);
  // Just the number of matches is used. The listing names filled buckets with "[" and empty ones
  // with EMPTY as well, so the used ones are the difference: 4 buckets with 1 empty would read
  // "Used 3 of 4 buckets."
  size_t buckets = regex_column (listing, R"re(\s+Bucket \d+ \[)re").size ();
  size_t empty = regex_column (listing, R"re(\s+(EMPTY))re").size ();
  EXPECT_NE (out.find ("Used " + std::to_string (buckets - empty) + " of " + std::to_string (buckets) + " buckets.\n"),
             std::string::npos)
    << out;
}

TEST (DwarfNames, SymbolIndexListsTheUnits)
{
  std::string out = shown ({"-Wg", "ehhdr-64be"});
  EXPECT_NE (out.find ("Version 7\n"), std::string::npos);
  // Leading zeros are dropped but one digit is kept, so an offset of zero comes out as "0".
  std::vector<std::string> units = regex_column (read_file (fixtures + "/ehhdr-64be.units"),
                                                 R"re(0x0*([0-9a-f]+)(?: )?: Compile Unit.*)re");
  std::vector<std::string> expected;
  for (const std::string &u : units)
    expected.push_back (u == "0" ? "0" : "0x" + u);
  // The fixture must hold two units; a count other than that means the listing was not read as
  // intended.
  ASSERT_EQ (expected.size (), 2u);
  std::vector<std::string> shown_units;
  for (const std::string &u : regex_column (out, R"re(\[ *\d+\] (\S+) - \S+)re"))
    shown_units.push_back (u);
  EXPECT_EQ (shown_units, expected);
}

// ---------------------------------------------------------------------------
// Macros, strings, addresses and links.

TEST (DwarfMacros, DefinesAgreeWithLlvmDwarfdump)
{
  struct
  {
    // Each case has a pattern for either tool. Both capture the kind, define or undef, and then
    // the text from the line number on. For the version 5 file these are the _strx forms, whose
    // text in vistra has no dash before "lineno".
    const char *file;
    std::string ours, theirs;
  } cases[] = {
    {"macros-v4-64be.o", R"re( DW_MACINFO_(define|undef) - lineno : (\d+ macro : .*))re",
     R"re(\s*DW_MACINFO_(define|undef) - lineno: (\d+ macro: .*))re"},
    {"macros-v5-64be.o", R"re( DW_MACRO_(define|undef)_strx lineno : (\d+ macro : .*))re",
     R"re(\s*DW_MACRO_(define|undef)_strx - lineno: (\d+ macro: .*))re"},
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> expected = regex_column (read_file (fixtures + "/" + c.file + ".macro"), c.theirs);
      ASSERT_GT (expected.size (), 3u) << c.file;
      std::vector<std::string> got = regex_column (shown ({"-Wm", c.file}), c.ours);
      for (std::string &line : got)
        line.replace (line.find (" macro : "), 9, " macro: ");
      EXPECT_EQ (got, expected) << c.file;
    }
  // The replacement above hides the spacing vistra uses, so one line of each form is checked as
  // printed.
  EXPECT_NE (shown ({"-Wm", "macros-v4-64be.o"}).find (" DW_MACINFO_define - lineno : 1 macro : FOO 1\n"),
             std::string::npos);
  EXPECT_NE (shown ({"-Wm", "macros-v5-64be.o"}).find (" DW_MACRO_define_strx lineno : 1 macro : FOO 1\n"),
             std::string::npos);
}

// Reads back the bytes of a hex dump as one string of digits. After the prefix come 8 address
// digits and a space, which makes 9, then four groups of 8 digits with a space each, which makes
// 36. The text column beyond is cut off. A short last line is padded with spaces, which are
// dropped, so a dump ending in the byte 70 ends with "70".
std::string
dumped_bytes (const std::string &text, const std::string &prefix)
{
  std::string bytes;
  for (const std::string &line : lines_of (text))
    if (line.rfind (prefix, 0) == 0 && line.size () > prefix.size () + 9)
      for (char c : line.substr (prefix.size () + 9, 36))
        if (c != ' ')
          bytes += c;
  return bytes;
}

TEST (DwarfStrings, StringSectionBytesAgreeWithLlvmReadelf)
{
  std::string expected = dumped_bytes (read_file (fixtures + "/dwarf-v4-64be.o.debug_str"), "0x");
  // More than 32 digits means more than 16 bytes, so the dump covers at least two lines.
  ASSERT_GT (expected.size (), 32u);
  EXPECT_EQ (dumped_bytes (shown ({"-Ws", "dwarf-v4-64be.o"}), "  0x"), expected);
}

TEST (DwarfStrings, StringOffsetsAndAddressesAgreeWithLlvm)
{
  // The strings .debug_str holds at each offset, and the offsets the
  // string-offsets table holds after its 8-byte header.
  std::string raw = read_file (fixtures + "/dwarf-v5-64be.str");
  std::map<uint64_t, std::string> strings;
  // Each value is an offset, a space and a string. Splitting at the first space keeps strings that
  // hold spaces in one piece.
  for (const std::string &s : regex_column (raw, R"re(\[ *([0-9a-f]+)\] (.*))re"))
    strings[hex (s.substr (0, s.find (' ')))] = s.substr (s.find (' ') + 1);
  // The file holds the string dump first and the hex dump after it; starting at "Hex dump" keeps
  // the former out of the bytes.
  std::string words = dumped_bytes (raw.substr (raw.find ("Hex dump")), "0x");
  std::vector<std::string> expected;
  // Two digits make a byte, so the 8-byte header takes 16 digits and each 4-byte offset takes 8.
  // The table is thus read from digit 16, and the offset found there is both part of the expected
  // text and the key of its string.
  for (size_t at = 16; at + 8 <= words.size (); at += 8)
    expected.push_back (words.substr (at, 8) + " " + strings[hex (words.substr (at, 8))]);
  ASSERT_GT (expected.size (), 4u);
  std::string out = shown ({"-WO", "dwarf-v5-64be"});
  EXPECT_EQ (regex_column (out, R"re(\s+\d+ ([0-9a-f]{8})  (.*))re"), expected);

  std::vector<std::string> addresses = regex_column (read_file (fixtures + "/dwarf-v5-64be.addr"),
                                                     R"re(0x([0-9a-f]{16}))re");
  ASSERT_FALSE (addresses.empty ());
  EXPECT_EQ (regex_column (shown ({"-WA", "dwarf-v5-64be"}), R"re(\t\d+:\t([0-9a-f]+))re"), addresses);
}

TEST (DwarfLinks, DebugLinkCrcAndAltLinkBuildId)
{
  std::string crc = read_file (fixtures + "/debuglink-64be.o.crc");
  // The newline at the end of the file would otherwise land in the middle of the searched text.
  crc.erase (crc.find_last_not_of ("\n") + 1);
  EXPECT_NE (shown ({"-Wk", "debuglink-64be.o"}).find ("  CRC value: " + crc + "\n"), std::string::npos);

  scratch_dir dir;
  std::string id;
  // Twenty rising bytes from 0xa0 to 0xb3, so a lost or swapped byte shows in the output; 20 is
  // the 0x14 in the expected text.
  for (int i = 0; i < 20; i++)
    id += static_cast<char> (0xa0 + i);
  // The length of 10 takes in the zero byte that ends the name. The build ID follows it directly,
  // with no padding.
  write_file (dir.file ("a.o"), elf_with_sections ({{".gnu_debugaltlink", std::string ("alt.debug\0", 10) + id}}));
  run_result r = vistra_in (dir.path (), {"-Wk", "a.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("  Separate debug info file: alt.debug\n"
                         "  Build-ID (0x14 bytes):\n a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1 b2 b3\n"),
             std::string::npos)
    << r.out;
}

TEST (DwarfStrings, SmallSectionTexts)
{
  struct
  {
    const char *what;
    std::string section, bytes;
    const char *letters;
    // The texts follow from the bytes. A dump line holds 16, so the 17th starts a line at 0x10. In
    // the frame header the section is at address 0, so data-relative values are addresses as they
    // stand: the frames start at 0x10, and the entry for 0x20 points to 0x30, which is 0x30 - 0x10
    // = 0x20 into them.
    std::string expected;
  } cases[] = {
    {"17-byte string section", ".debug_str", std::string ("abcdefghijklmno\0p", 17), "-Ws",
     "Contents of the .debug_str section:\n\n"
     "  0x00000000 61626364 65666768 696a6b6c 6d6e6f00 abcdefghijklmno.\n"
     "  0x00000010 70                                  p\n\n"},
    {"supplementary file, empty name", ".debug_sup", std::string ("\0\x05\x01\0\0", 5), "-Wk",
     "Raw dump of debug contents of section .debug_sup:\n\n"
     "  Version:      5\n"
     "  Is Supp:      1\n"
     "  Filename:     \n"
     "  Checksum Len: 0\n"},
    {"data-relative frame pointer at address 0", ".eh_frame_hdr",
     std::string ("\x01\x3b\x03\x3b\0\0\0\x10\0\0\0\x01\0\0\0\x20\0\0\0\x30", 20), "-Wf",
     "Contents of the .eh_frame_hdr section:\n\n"
     "  Version:                 1\n"
     "  Pointer Encoding Format: 0x3b (sdata4, datarel)\n"
     "  Count Encoding Format:   0x3 (udata4, absolute)\n"
     "  Table Encoding Format:   0x3b (sdata4, datarel)\n"
     "  Start of frame section:  0x10\n"
     "  Entries in search table: 0x1\n"
     "  0x20 (offset: 0x20) -> 0x30 fde=[    20]\n\n"},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("s.o"), elf_with_sections ({{c.section, c.bytes}}));
      run_result r = vistra_in (dir.path (), {c.letters, "s.o"});
      EXPECT_EQ (r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ (r.err, "") << c.what;
      // The first 20 characters find the section title and skip the file heading. The comparison
      // then runs to the end of the output, so the expected text must be complete.
      size_t at = r.out.find (c.expected.substr (0, 20));
      ASSERT_NE (at, std::string::npos) << c.what << ": " << r.out;
      EXPECT_EQ (r.out.substr (at), c.expected) << c.what;
    }
}

}  // namespace

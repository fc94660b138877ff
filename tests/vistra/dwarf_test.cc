// vistra -W end to end: units and DIEs, abbreviations, location, range and
// address-range lists of clang PowerPC objects (fixtures/make-fixtures.sh)
// compared with llvm-dwarfdump's listing of the same files; split units,
// packages and separate debug files; the option selection; damaged DWARF
// built from bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dwarf-fixture.h"
#include "regex-text.h"
#include "run.h"

namespace
{
using namespace dwarf_fixture;

// One debugging entry as read from either tool's listing. The defaulted comparison covers offset,
// tag, attribute names in order and the DW_AT_name text; values of other attributes are not kept,
// because the two tools word them differently.
struct die
{
  uint64_t offset;
  std::string tag;  // "NULL" for a null entry
  std::vector<std::string> attributes;
  std::string name;
  bool operator== (const die &) const = default;
};

// Lets gtest print a readable entry when two lists differ. It has to stay in the namespace of die,
// where argument-dependent lookup finds it.
std::ostream &
operator<< (std::ostream &out, const die &d)
{
  out << std::hex << d.offset << " " << d.tag << " " << d.name << " [";
  for (const std::string &a : d.attributes)
    out << a << " ";
  return out << "]";
}

// Reads the -Wi output line by line: an entry line opens a new die, and each attribute line after
// it is added to the last one opened. Lines that fit neither pattern, such as unit headers, are
// passed over.
std::vector<die>
vistra_dies (const std::string &out)
{
  static const std::string entry = R"( <\d+><([0-9a-f]+)>: Abbrev Number: (\d+)(?: \((\S+)\))?)";
  static const std::string attr = R"(    <[0-9a-f]+>   (DW_AT_\w+)\s*:(.*))";
  std::vector<die> dies;
  for (const std::string &line : lines_of (out))
    {
      regex_found m;
      // Abbreviation number 0 marks the end of a sibling list and has no tag in parentheses. It
      // becomes "NULL", the word llvm-dwarfdump uses, so that null entries are compared too.
      if (regex_whole (line, entry, &m))
        dies.push_back ({std::stoull (m[1], nullptr, 16), m[2] == "0" ? "NULL" : std::string (m[3]), {}, ""});
      else if (regex_whole (line, attr, &m) && !dies.empty ())
        {
          dies.back ().attributes.push_back (m[1]);
          if (m[1] == "DW_AT_name")
            {
              std::string value = m[2];
              // An indirect string has a description before its text, as in " (indirect string,
              // offset: 0x12): main", so the name starts after the last ": ". A string stored in
              // place is just " main", and only the leading blank is dropped.
              size_t colon = value.rfind (": ");
              dies.back ().name = colon == std::string::npos ? value.substr (1) : value.substr (colon + 2);
            }
        }
    }
  return dies;
}

// The counterpart of vistra_dies for llvm-dwarfdump's listing. The blanks between offset and tag
// grow with the nesting there; the pattern accepts any number of them, so the depth of an entry is
// not compared.
std::vector<die>
llvm_dies (const std::string &listing)
{
  static const std::string entry = R"(0x([0-9a-f]{8}):\s+(DW_TAG_\w+|NULL))";
  // A value may go on over several lines (location and range lists).
  static const std::string attr = R"(\s+(DW_AT_\w+)\t\((.*))";
  std::vector<die> dies;
  for (const std::string &line : lines_of (listing))
    {
      regex_found m;
      if (regex_whole (line, entry, &m))
        dies.push_back ({std::stoull (m[1], nullptr, 16), m[2], {}, ""});
      else if (regex_whole (line, attr, &m) && !dies.empty ())
        {
          dies.back ().attributes.push_back (m[1]);
          if (m[1] == "DW_AT_name")
            {
              std::string value = m[2];
              // The pattern leaves the closing parenthesis in the value. For "main" in quotes
              // followed by that parenthesis the size is 7, and substr (1, 4) takes off the first
              // quote and the last two characters.
              dies.back ().name = value.size () >= 3 && value[0] == '"' ? value.substr (1, value.size () - 3) : value;
            }
        }
    }
  return dies;
}

// The parameter is the name of a fixture object. The tests find the expected listings by adding
// .info, .abbrev or .lists to it.
class DwarfPeer : public testing::TestWithParam<const char *>
{
};

TEST_P (DwarfPeer, DiesAttributesAndNamesAgreeWithLlvmDwarfdump)
{
  const std::string name = GetParam ();
  run_result r = vistra ({"-Wi", name});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<die> ours = vistra_dies (r.out);
  std::vector<die> theirs = llvm_dies (read_file (fixtures + "/" + name + ".info"));
  // Two parsers that matched nothing would agree on two empty lists, so a minimum number of
  // entries is required before comparing.
  ASSERT_GT (theirs.size (), 20u);
  EXPECT_EQ (ours, theirs);
  EXPECT_NE (r.out.find ("  Compilation Unit @ offset 0:\n"), std::string::npos);
}

// Brings both listings to the same flat text, "1 DW_TAG_compile_unit yes" for an abbreviation and
// "DW_AT_name DW_FORM_strp" for each of its pairs. As everything goes into one list in printed
// order, a pair under the wrong abbreviation shows up as a difference.
TEST_P (DwarfPeer, AbbreviationsAgreeWithLlvmDwarfdump)
{
  const std::string name = GetParam ();
  run_result r = vistra ({"-Wa", name});
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> ours, theirs;
  static const std::string our_entry = R"(   (\d+)      (\S+)    \[(has|no) children\])";
  static const std::string our_pair = R"(    (DW_AT_\w+)\s+(DW_FORM_\w+))";
  for (const std::string &line : lines_of (r.out))
    {
      regex_found m;
      // The words "has" and "no" become the "yes" and "no" of DW_CHILDREN_yes and DW_CHILDREN_no.
      if (regex_whole (line, our_entry, &m))
        ours.push_back (std::string (m[1]) + " " + std::string (m[2]) + (m[3] == "has" ? " yes" : " no"));
      else if (regex_whole (line, our_pair, &m))
        ours.push_back (std::string (m[1]) + " " + std::string (m[2]));
    }
  static const std::string their_entry = R"(\[(\d+)\] (\S+)\tDW_CHILDREN_(yes|no))";
  static const std::string their_pair = R"(\t(DW_AT_\w+)\t(DW_FORM_\w+))";
  for (const std::string &line : lines_of (read_file (fixtures + "/" + name + ".abbrev")))
    {
      regex_found m;
      if (regex_whole (line, their_entry, &m))
        theirs.push_back (std::string (m[1]) + " " + std::string (m[2]) + " " + std::string (m[3]));
      else if (regex_whole (line, their_pair, &m))
        theirs.push_back (std::string (m[1]) + " " + std::string (m[2]));
    }
  ASSERT_GT (theirs.size (), 20u);
  EXPECT_EQ (ours, theirs);
}

// The list offsets and, per list, the number of entries that carry an
// expression or a range.
std::vector<std::pair<uint64_t, int>>
llvm_lists (const std::string &listing, const std::string &section)
{
  std::vector<std::pair<uint64_t, int>> lists;
  // The .lists file holds several sections one after another. A line starting with ".debug_"
  // switches this flag on or off, so that offsets from other sections are not taken for lists.
  bool inside = false;
  static const std::string start = R"(0x([0-9a-f]{8}): ?)";
  for (const std::string &line : lines_of (listing))
    {
      if (line.rfind (".debug_", 0) == 0)
        inside = line == section + " contents:";
      regex_found m;
      if (!inside)
        continue;
      // A line with nothing but an offset opens a list. Later lines count towards it when they
      // show an expression or, for range sections, a bracketed range.
      if (regex_whole (line, start, &m))
        lists.push_back ({std::stoull (m[1], nullptr, 16), 0});
      else if (!lists.empty () && (line.find ("): DW_OP") != std::string::npos
                                   || (line.find ("[0x") != std::string::npos && section.find ("ranges") != std::string::npos)))
        lists.back ().second++;
    }
  return lists;
}

// This output has no line of its own for the start of a list, so a list begins at the first entry
// after the previous end marker, and its offset is that of this first entry.
std::vector<std::pair<uint64_t, int>>
vistra_lists (const std::string &out)
{
  std::vector<std::pair<uint64_t, int>> lists;
  bool at_start = true;
  static const std::string entry = R"(    ([0-9a-f]{8}) (.*))";
  for (const std::string &line : lines_of (out))
    {
      regex_found m;
      if (!regex_whole (line, entry, &m))
        continue;
      std::string rest = m[2];
      if (at_start)
        lists.push_back ({std::stoull (m[1], nullptr, 16), 0});
      // Set after the start was handled: the end marker still belongs to the current list, and the
      // next matching entry opens a new one. An empty list, whose first entry is the marker, is
      // therefore recorded with a count of 0.
      at_start = rest == "<End of list>";
      // Entries without an expression, such as base addresses and the end marker, are left out of
      // the count, as in llvm_lists.
      if (rest.find ("(DW_OP") != std::string::npos)
        lists.back ().second++;
    }
  return lists;
}

TEST_P (DwarfPeer, LocationListsAgreeWithLlvmDwarfdump)
{
  const std::string name = GetParam ();
  std::string listing = read_file (fixtures + "/" + name + ".lists");
  // The DWARF version is read from the fixture's name; version 5 moved the lists to
  // .debug_loclists with another encoding, and the listing has to be searched under that heading.
  bool v5 = name.find ("-v5") != std::string::npos;
  run_result r = vistra ({"-Wo", name});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (vistra_lists (r.out), llvm_lists (listing, v5 ? ".debug_loclists" : ".debug_loc"));
}

// A range as begin-end; for version 5 lists only its length, since
// llvm-dwarfdump shows indexed addresses unresolved.
std::string
range_text (const std::string &begin, const std::string &end, bool length_only)
{
  if (!length_only)
    return begin + "-" + end;
  // The addresses are hexadecimal text and the result is decimal: begin 10 and end 30 give "32".
  return std::to_string (std::stoull (end, nullptr, 16) - std::stoull (begin, nullptr, 16));
}

// Compares the ranges of all lists as one sequence in printed order. Offsets of the lists are not
// part of the comparison; each range is reduced by range_text in the same way on both sides.
TEST_P (DwarfPeer, RangeListsAgreeWithLlvmDwarfdump)
{
  const std::string name = GetParam ();
  std::string listing = read_file (fixtures + "/" + name + ".lists");
  bool v5 = name.find ("-v5") != std::string::npos;
  run_result r = vistra ({"-WR", name});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::pair<uint64_t, int>> theirs;
  // llvm-dwarfdump lists .debug_ranges entries one per line under the list
  // offset; .debug_rnglists under a "ranges:" line.
  std::vector<std::string> begins_theirs, begins_ours;
  // Accepts a bracketed pair, "[0x..., 0x...)", with or without a leading offset; plain_range
  // takes the raw rows of offset, begin and end. End markers fit neither pattern and drop out.
  static const std::string their_range = R"((?:[0-9a-f]{8} )?\[?0x([0-9a-f]{16}),? 0x([0-9a-f]{16})\)?)";
  static const std::string plain_range = R"([0-9a-f]{8} ([0-9a-f]{16}) ([0-9a-f]{16}))";
  bool inside = false;
  for (const std::string &line : lines_of (listing))
    {
      if (line.rfind (".debug_", 0) == 0)
        inside = line == (v5 ? ".debug_rnglists contents:" : ".debug_ranges contents:");
      regex_found m;
      if (inside && (regex_whole (line, their_range, &m) || regex_whole (line, plain_range, &m)))
        begins_theirs.push_back (range_text (m[1], m[2], v5));
    }
  // Anchored on two 16-digit columns, so rows that show "<End of list>" are not taken as ranges.
  static const std::string our_range = R"(    [0-9a-f]{8} ([0-9a-f]{16}) ([0-9a-f]{16}) ?)";
  for (const std::string &line : lines_of (r.out))
    {
      regex_found m;
      if (regex_whole (line, our_range, &m))
        begins_ours.push_back (range_text (m[1], m[2], v5));
    }
  EXPECT_EQ (begins_ours, begins_theirs);
  // Without any range there need not be a list, hence no end marker to look for.
  if (!begins_theirs.empty ())
    {
      EXPECT_NE (r.out.find ("<End of list>"), std::string::npos);
    }
}

// The peer prints half-open intervals, vistra a start and a length. Both become "begin+length" in
// decimal: "[0x10, 0x30)" and "10 20" each give "16+32".
TEST_P (DwarfPeer, AddressRangesAgreeWithLlvmDwarfdump)
{
  const std::string name = GetParam ();
  std::string listing = read_file (fixtures + "/" + name + ".lists");
  run_result r = vistra ({"-Wr", name});
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> ours, theirs;
  static const std::string their = R"(\[0x([0-9a-f]+), 0x([0-9a-f]+)\))";
  bool inside = false;
  for (const std::string &line : lines_of (listing))
    {
      if (line.rfind (".debug_", 0) == 0)
        inside = line == ".debug_aranges contents:";
      regex_found m;
      if (inside && regex_whole (line, their, &m))
        {
          uint64_t begin = std::stoull (m[1], nullptr, 16), end = std::stoull (m[2], nullptr, 16);
          theirs.push_back (std::to_string (begin) + "+" + std::to_string (end - begin));
        }
    }
  static const std::string our = R"(    ([0-9a-f]+) ([0-9a-f]+))";
  for (const std::string &line : lines_of (r.out))
    {
      regex_found m;
      if (regex_whole (line, our, &m))
        {
          uint64_t begin = std::stoull (m[1], nullptr, 16), length = std::stoull (m[2], nullptr, 16);
          // A pair of zeros ends each address-range table. vistra prints it as a row, but the
          // peer's listing has no interval for it, so it is skipped here.
          if (begin != 0 || length != 0)
            ours.push_back (std::to_string (begin) + "+" + std::to_string (length));
        }
    }
  EXPECT_EQ (ours, theirs);
}

// A name added here needs its three listings beside it, and must contain "-v5" exactly when it
// holds DWARF 5, since the list tests choose their sections by that.
INSTANTIATE_TEST_SUITE_P (ClangObjects, DwarfPeer,
                          testing::Values ("dwarf-v4-64be.o", "dwarf-v5-64be.o", "dwarf-v4-32be.o", "dwarf-v5-32be.o",
                                           "dwarf-v5-O0-64be.o", "dwarf-v5-64be", "dwarf-v4-64le", "dwarf-v5-64le"));

// The same unoptimised code linked at the same addresses in both byte
// orders shows the same values everywhere.
TEST (DwarfDisplays, BothByteOrdersShowTheSameValues)
{
  // Here vistra is checked against itself rather than a peer: the big-endian and little-endian
  // files must give equal text for units, abbreviations, location lists and address ranges.
  for (const char *version : {"v4", "v5"})
    {
      std::string be = std::string ("dwarf-") + version + "-O0-64be", le = std::string ("dwarf-") + version + "-O0-64le";
      run_result rb = vistra ({"-Wiaor", be}), rl = vistra ({"-Wiaor", le});
      ASSERT_EQ (rb.status, 0) << rb.err;
      ASSERT_EQ (rl.status, 0) << rl.err;
      // Guards against two outputs that agree because neither shows any entries.
      ASSERT_GT (vistra_dies (rb.out).size (), 20u);
      // Raw block bytes are as stored; their decoded values must agree.
      static const std::string raw_block = R"(\d+ byte block: (?:[0-9a-f]+ )*)";
      // Starting at "Contents of" leaves out the heading, where the file name and format differ
      // between the two. The pattern then removes texts such as "3 byte block: 91 7c 0 ", whose
      // multi-byte operands are stored in opposite orders.
      std::string ours = regex_replace_all (rb.out.substr (rb.out.find ("Contents of")), raw_block, "");
      std::string theirs = regex_replace_all (rl.out.substr (rl.out.find ("Contents of")), raw_block, "");
      EXPECT_EQ (ours, theirs) << version;
    }
}

// Follows one skeleton unit through three selections: -Wk lists its link, -Wi also loads the split
// file and dumps it, and N in front of i turns the loading off.
TEST (DwarfDisplays, SkeletonUnitsLinkToTheirSplitFiles)
{
  run_result r = vistra ({"-Wk", "split-64be.o"});
  EXPECT_NE (r.out.find ("The .debug_info section contains link(s) to dwo file(s):\n\n"
                         "  Name:      split-64be.dwo\n"
                         "  Directory: .\n"),
             std::string::npos)
    << r.out;

  r = vistra ({"-Wi", "split-64be.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  // The path is the link's directory and name joined, "." and "split-64be.dwo".
  EXPECT_NE (r.out.find ("split-64be.o: Found separate debug object file: ./split-64be.dwo\n"), std::string::npos);
  EXPECT_NE (r.out.find ("Contents of the .debug_info.dwo section (loaded from ./split-64be.dwo):"), std::string::npos);
  // Both unit types have to appear in one run: the skeleton comes from the object itself, the
  // split unit from the loaded file.
  EXPECT_NE (r.out.find ("   Unit Type:     DW_UT_skeleton (4)\n"), std::string::npos);
  EXPECT_NE (r.out.find ("   Unit Type:     DW_UT_split_compile (5)\n"), std::string::npos);
  EXPECT_NE (r.out.find ("   DWO ID:        0x"), std::string::npos);
  // The split unit's location lists are found through its offsets table.
  EXPECT_NE (r.out.find ("DW_AT_location    : (index: 0): 0x"), std::string::npos);

  // -WN stops following links.
  r = vistra ({"-WNi", "split-64be.o"});
  // Both the notice and the section heading must be absent, so the split file is neither announced
  // nor dumped.
  EXPECT_EQ (r.out.find ("Found separate debug object file"), std::string::npos);
  EXPECT_EQ (r.out.find (".debug_info.dwo"), std::string::npos);
}

// The peer prints one row per unit with an interval for each section; vistra prints a table of
// offsets and a table of sizes. The intervals are split into two lists so that each table can be
// compared as a whole.
TEST (DwarfDisplays, PackageIndexRowsAgreeWithLlvmDwarfdump)
{
  run_result r = vistra ({"-Wc", "split-v4-64le.dwp"});
  ASSERT_EQ (r.status, 0) << r.err;
  // llvm-dwarfdump: "    1 0x<signature> [0x<offset>, 0x<offset+size>) ..." per row.
  static const std::string their = R"(\s+\d+ 0x([0-9a-f]+) (.*))";
  // An interval such as [0x10, 0x50) gives offset "16" and size "64", in decimal like vistra's
  // columns.
  static const std::string column = R"(\[0x([0-9a-f]+), 0x([0-9a-f]+)\))";
  std::vector<std::string> theirs_offsets, theirs_sizes;
  std::string signature;
  for (const std::string &line : lines_of (read_file (fixtures + "/split-v4-64le.dwp.cu-index")))
    {
      regex_found m;
      if (!regex_whole (line, their, &m))
        continue;
      signature = m[1];
      std::string rest = m[2];
      for (const regex_found &c : regex_find_all (rest, column))
        {
          uint64_t begin = std::stoull (c[1], nullptr, 16), finish = std::stoull (c[2], nullptr, 16);
          theirs_offsets.push_back (std::to_string (begin));
          theirs_sizes.push_back (std::to_string (finish - begin));
        }
    }
  // Makes sure a peer row was read. Just one signature is kept, and all of vistra's rows are
  // compared with it, so the fixture package must hold a single unit.
  ASSERT_FALSE (signature.empty ());
  std::vector<std::vector<std::string>> ours;
  // Matches a row of either table: slot number in brackets, signature, then one or more decimal
  // columns, which the stream below splits at the blanks.
  static const std::string row = R"(  \[\s*\d+\] 0x([0-9a-f]+)((?: +\d+)+))";
  for (const std::string &line : lines_of (r.out))
    {
      regex_found m;
      if (!regex_whole (line, row, &m))
        continue;
      EXPECT_EQ (std::string (m[1]), signature);
      std::istringstream values (m[2]);
      ours.emplace_back ();
      for (std::string v; values >> v;)
        ours.back ().push_back (v);
    }
  // One unit gives two rows, first its offsets and then its sizes. This is asserted because the
  // next lines index both.
  ASSERT_EQ (ours.size (), 2u) << r.out;
  EXPECT_EQ (ours[0], theirs_offsets);
  EXPECT_EQ (ours[1], theirs_sizes);
}

// Runs llvm-objcopy, which adds the link sections and notes of these tests.
void
peer_copy (const std::vector<std::string> &args)
{
  run_result r = run_program ("/usr/bin/llvm-objcopy", args);
  ASSERT_EQ (r.status, 0) << r.err;
}

// Uses one object with a debug link twice, first with the file the link was made for and then with
// other contents under the same name.
TEST (DwarfDisplays, DebugLinksAreFollowedWhenTheirChecksumMatches)
{
  scratch_dir dir;
  write_file (dir.file ("t.debug"), read_file (fixtures + "/dwarf-v4-64be.o"));
  // The link records the file's base name and a CRC of its contents at this moment, so t.debug
  // must be written before the copy is made.
  peer_copy ({"--add-gnu-debuglink=" + dir.file ("t.debug"), fixtures + "/prog-64be.o", dir.file ("main.o")});
  run_result r = vistra_in (dir.path (), {"-Wki", "main.o"});
  EXPECT_NE (r.out.find ("main.o: Found separate debug info file: t.debug\n"), std::string::npos) << r.out << r.err;
  EXPECT_NE (r.out.find ("(loaded from t.debug)"), std::string::npos);

  // Another file under the same name: the checksum no longer matches.
  write_file (dir.file ("t.debug"), read_file (fixtures + "/dwarf-v5-64be.o"));
  // main.o still carries the CRC of the version 4 file, so the replaced t.debug must be refused
  // with a warning on the error stream.
  r = vistra_in (dir.path (), {"-Wi", "main.o"});
  EXPECT_NE (r.err.find ("Warning: Separate debug info file t.debug found, but CRC does not match - ignoring\n"),
             std::string::npos)
    << r.err;
  // After the mismatch nothing of the refused file may be dumped.
  EXPECT_EQ (r.out.find ("loaded from"), std::string::npos);
}

TEST (DwarfDisplays, BuildIdsResolveUnderTheCurrentDirectory)
{
  scratch_dir dir;
  // A note of 20 id bytes 01 02 ... 14.
  std::string note ("\x00\x00\x00\x04\x00\x00\x00\x14\x00\x00\x00\x03GNU\x00", 16);
  // The 16 bytes above are the big-endian note header: name size 4, descriptor size 0x14 = 20,
  // type 3, then "GNU" with its NUL. The length is given explicitly because the literal starts
  // with a zero byte and would otherwise end there.
  for (int i = 1; i <= 20; i++)
    note += static_cast<char> (i);
  write_file (dir.file ("note"), note);
  peer_copy ({"--add-section=.note.gnu.build-id=" + dir.file ("note"), fixtures + "/prog-64be.o", dir.file ("main.o")});
  // The first id byte, 01, names the directory and the other 19 bytes name the file. mkdir makes
  // one level at a time, so the parent comes first.
  mkdir (dir.file (".build-id").c_str (), 0755);
  mkdir (dir.file (".build-id/01").c_str (), 0755);
  std::string debug = ".build-id/01/02030405060708090a0b0c0d0e0f1011121314.debug";
  write_file (dir.file (debug), read_file (fixtures + "/dwarf-v4-64be.o"));
  // The scratch directory is the current directory of this run, which is what makes the relative
  // .build-id path resolve.
  run_result r = vistra_in (dir.path (), {"-Wi", "main.o"});
  EXPECT_NE (r.out.find ("Contents of the .debug_info section (loaded from " + debug + "):"), std::string::npos)
    << r.out << r.err;
}

// An unknown letter or word costs a warning, not the run: the status stays 0 and the valid
// selections around it still take effect. The long-option warning quotes the rest of the argument
// from the unknown word on, yet "abbrev" behind it is still shown.
TEST (DwarfDisplays, SelectionWarnsAboutUnknownLettersAndWords)
{
  struct
  {
    std::vector<std::string> args;
    // Empty means that the error stream must be empty.
    std::string warning;
    std::vector<std::string> shown;
  } cases[] = {
    {{"-Wzi"}, "Warning: Unrecognized debug letter option 'z'\n", {"Contents of the .debug_info section:"}},
    {{"--dwarf=info,bogus,abbrev"},
     "Warning: Unrecognized debug option 'bogus,abbrev'\n",
     {"Contents of the .debug_info section:", "Contents of the .debug_abbrev section:"}},
    // "ranges" is the address ranges; "Ranges" the range lists.
    {{"--dwarf=ranges"}, "", {"Contents of the .debug_aranges section:"}},
    {{"--dwarf=Ranges"}, "", {"Contents of the .debug_ranges section:"}},
  };
  for (const auto &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.push_back ("dwarf-v4-64be.o");
      run_result r = vistra (args);
      EXPECT_EQ (r.status, 0) << args[0];
      if (c.warning.empty ())
        EXPECT_EQ (r.err, "") << args[0];
      else
        {
          size_t at = r.err.find (c.warning);
          EXPECT_NE (at, std::string::npos) << r.err;
          // Searches again from just behind the first warning. If there was none, npos + 1 wraps
          // to 0 and this search finds nothing either, so just the check above fails.
          EXPECT_EQ (r.err.find (c.warning, at + 1), std::string::npos) << "warned twice: " << r.err;
        }
      for (const std::string &text : c.shown)
        EXPECT_NE (r.out.find (text), std::string::npos) << args[0] << ": " << text;
    }
}

// With depth 1 the unit's own entry is printed in full and its children are cut to a line ending
// in "...". With a start offset the output begins at that entry instead of at a unit.
TEST (DwarfDisplays, DepthAndStartLimitTheDiesShown)
{
  run_result r = vistra ({"-Wi", "--dwarf-depth=1", "dwarf-v4-64be.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<die> dies = vistra_dies (r.out);
  // The shortened " <1><...>: ..." lines carry no abbreviation number, so vistra_dies skips them
  // and one entry remains.
  ASSERT_EQ (dies.size (), 1u);
  EXPECT_EQ (dies[0].tag, "DW_TAG_compile_unit");
  EXPECT_NE (r.out.find (" <1><"), std::string::npos);
  EXPECT_NE (r.out.find (">: ...\n"), std::string::npos);

  // From a subprogram on: no heading, no unit header, the DIEs of its
  // sibling list up to the list's end.
  std::vector<die> all = vistra_dies (vistra ({"-Wi", "dwarf-v4-64be.o"}).out);
  // The start offset is looked up in a full listing rather than written down, so the test does not
  // depend on the fixture's exact layout.
  size_t start = 0;
  while (start < all.size () && all[start].tag != "DW_TAG_subprogram")
    start++;
  ASSERT_LT (start, all.size ());
  std::ostringstream offset;
  offset << "--dwarf-start=0x" << std::hex << all[start].offset;
  r = vistra ({"-Wi", offset.str (), "dwarf-v4-64be.o"});
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.find ("Compilation Unit"), std::string::npos);
  EXPECT_EQ (r.out.find ("file format"), std::string::npos);
  dies = vistra_dies (r.out);
  ASSERT_FALSE (dies.empty ());
  // Compares the whole entry, not just its offset: starting in the middle must still decode the
  // same tag, attributes and name.
  EXPECT_EQ (dies[0], all[start]);
  // The null entry that closes the sibling list is shown, and nothing after it.
  EXPECT_EQ (dies.back ().tag, "NULL");
}

// Two files whose alternate links name each other, and one naming a FIFO:
// each file is opened once, the FIFO never.
TEST (DwarfDisplays, MutualLinksAndFifosEnd)
{
  scratch_dir dir;
  std::string id (20, '\x5a');
  // The entry's bytes: abbreviation number 1, then the string "x" with its NUL. The length of 3
  // keeps that NUL in the std::string.
  std::string info = unit (std::string ("\x01x\0", 3));
  // An alternate link holds a file name, its NUL and then the build id, here 20 equal bytes. The
  // explicit length 4 keeps the NUL that separates the two.
  write_file (dir.file ("a.o"), elf_with_sections ({{".debug_abbrev", good_abbrev}, {".debug_info", info},
                                                    {".gnu_debugaltlink", std::string ("b.o\0", 4) + id}}));
  write_file (dir.file ("b.o"), elf_with_sections ({{".debug_abbrev", good_abbrev}, {".debug_info", info},
                                                    {".gnu_debugaltlink", std::string ("a.o\0", 4) + id}}));
  write_file (dir.file ("c.o"), elf_with_sections ({{".debug_abbrev", good_abbrev}, {".debug_info", info},
                                                    {".gnu_debugaltlink", std::string ("fifo\0", 5) + id}}));
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a run that
  // opened it would hang instead of failing.
  ASSERT_EQ (mkfifo (dir.file ("fifo").c_str (), 0644), 0);
  run_result r = vistra_in (dir.path (), {"-Wi", "a.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  size_t at = r.out.find ("(loaded from b.o)");
  EXPECT_NE (at, std::string::npos) << r.out;
  // b.o links back to a.o; a second heading for b.o would mean that the cycle was followed round
  // again.
  EXPECT_EQ (r.out.find ("(loaded from b.o)", at + 1), std::string::npos) << r.out;
  r = vistra_in (dir.path (), {"-Wi", "c.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.find ("loaded from"), std::string::npos);
}

// Four null entries stand at the start of the unit, where no sibling list is open that they could
// end. The warnings must stop after the third even though more markers follow.
TEST (DwarfDisplays, FourBogusMarkersWarnThreeTimes)
{
  scratch_dir dir;
  write_file (dir.file ("d.o"), elf_with_sections ({{".debug_abbrev", good_abbrev},
                                                    {".debug_info", unit (std::string ("\0\0\0\0\x01x\0\0", 8))}}));
  run_result r = vistra_in (dir.path (), {"-Wi", "d.o"});
  size_t count = 0;
  // Stepping one character past each match makes the next search find the following warning
  // instead of the same one.
  for (size_t at = 0; (at = r.err.find ("Bogus end-of-siblings", at)) != std::string::npos; at++)
    count++;
  EXPECT_EQ (count, 3u) << r.err;
}
}  // namespace

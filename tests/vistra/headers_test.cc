// vistra -h, -s, -f and -p on objects made by clang and files linked by
// ld.lld, checked against the llvm-readelf listings kept beside them.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "regex-text.h"
#include "run.h"

namespace
{
// Gives the full path of a fixture. vistra repeats this path in its headings, so tests either
// rebuild it for the comparison or cut the heading off.
std::string
fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/" + name;
}

// Each name needs a ".sections" and a ".contents" listing beside it, which the tests running over
// this array read.
const char *const all_fixtures[] = {
  "prog-64be.o", "prog-64le.o", "prog-32be.o", "shapes-64be.o", "libhelper-64be.so", "prog-64be",
};

// What is compared of one section; the numbers start at zero, and an alignment of 0 is later taken
// to mean 1.
struct section_row
{
  uint64_t size = 0, address = 0, offset = 0, alignment = 0;
  std::string type;
};

// "[Nr] Name Type Address Off Size ES Flg Lk Inf Al" rows of llvm-readelf -S.
std::map<std::string, section_row>
listed_sections (const std::string &listing)
{
  std::map<std::string, section_row> rows;
  std::istringstream in (listing);
  std::string line;
  while (std::getline (in, line))
    {
      // The index is padded inside its brackets, as in "[ 1]", and would split into two fields
      // there. Reading therefore starts behind "] ", after lines without an index and the column
      // heading were passed over.
      size_t close = line.find ("] ");
      if (line.find ("  [") != 0 || close == std::string::npos || line.find ("[Nr]") != std::string::npos)
        continue;
      std::istringstream fields (line.substr (close + 2));
      std::string name, address, offset, size;
      section_row row;
      // Reading by position works as far as the size. The flags column may be blank, which shifts
      // the fields after it, so the alignment is taken from the end of the line instead.
      fields >> name >> row.type >> address >> offset >> size;
      if (row.type == "NULL")
        continue;
      row.address = std::stoull (address, nullptr, 16);
      row.offset = std::stoull (offset, nullptr, 16);
      row.size = std::stoull (size, nullptr, 16);
      // The alignment is the last field.
      row.alignment = std::stoull (line.substr (line.find_last_of (' ') + 1));
      // Rows are keyed by name, so a later section of the same name would replace an earlier one.
      rows[name] = row;
    }
  return rows;
}

// Looks up each row vistra shows in the peer's table by name and compares size, addresses, file
// offset and alignment. Going from the output to the listing alone would miss sections that were
// left out, hence the count at the end.
TEST (VistraHeaders, SectionHeadersMatchReadelf)
{
  for (const char *name : all_fixtures)
    {
      std::map<std::string, section_row> expected = listed_sections (read_file (fixture (std::string (name) + ".sections")));
      run_result r = run_program ("vistra", {"-h", "-w", fixture (name)});
      ASSERT_EQ (r.status, 0) << name << r.err;
      EXPECT_EQ (r.err, "");
      std::istringstream in (r.out);
      std::string line;
      int shown = 0;
      bool in_table = false;
      while (std::getline (in, line))
        {
          // Lines before the column heading, such as the file format, are no section rows.
          if (line.rfind ("Idx Name", 0) == 0)
            {
              in_table = true;
              continue;
            }
          if (!in_table || line.empty ())
            continue;
          std::istringstream fields (line);
          int index;
          std::string section, size, vma, lma, offset, align;
          // -w keeps a section on a single line, so reading fields by position is enough; the
          // flags that follow the alignment are ignored.
          fields >> index >> section >> size >> vma >> lma >> offset >> align;
          // Asserted before the lookup because operator[] would add an empty row for an unknown
          // name.
          ASSERT_TRUE (expected.count (section)) << name << ": " << line;
          const section_row &row = expected[section];
          // The indexes must run 0, 1, 2 and so on without gaps.
          EXPECT_EQ (index, shown) << name << " " << section;
          EXPECT_EQ (std::stoull (size, nullptr, 16), row.size) << name << " " << section;
          EXPECT_EQ (std::stoull (vma, nullptr, 16), row.address) << name << " " << section;
          // Section headers have no load address; in these fixtures it equals the address.
          EXPECT_EQ (std::stoull (lma, nullptr, 16), row.address) << name << " " << section;
          EXPECT_EQ (std::stoull (offset, nullptr, 16), row.offset) << name << " " << section;
          ASSERT_EQ (align.rfind ("2**", 0), 0u);
          unsigned power = std::stoul (align.substr (3));
          // The column shows a power of two: "2**3" gives 1 << 3 = 8. ELF allows both 0 and 1 for
          // "no alignment", and both are shown as 2**0.
          EXPECT_EQ (row.alignment == 0 ? 1 : row.alignment, uint64_t (1) << power) << name << " " << section;
          shown++;
        }
      // Every section with contents or space in memory is listed.
      int loaded = 0;
      // A lower bound: sections of other types may be listed as well, so more rows than this are
      // accepted.
      for (const auto &[section, row] : expected)
        loaded += row.type == "PROGBITS" || row.type == "NOBITS";
      EXPECT_GE (shown, loaded) << name;
    }
}

TEST (VistraHeaders, SectionHeaderLayout)
{
  // Without -w the flags go on a second line under the columns; the name
  // column is 13 wide and a longer name pushes the rest right.
  run_result r = run_program ("vistra", {"-h", "-j", ".text", "-j", ".note.GNU-stack", fixture ("prog-32be.o")});
  EXPECT_EQ (r.status, 0);
  // Cut at "Sections:" because the lines before it contain the fixture's path. The indexes 0 and 5
  // show that -j filters rows without renumbering them.
  EXPECT_EQ (r.out.substr (r.out.find ("Sections:")),
             "Sections:\n"
             "Idx Name          Size      VMA       LMA       File off  Algn\n"
             "  0 .text         0000005c  00000000  00000000  00000034  2**2\n"
             "                  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
             "  5 .note.GNU-stack 00000000  00000000  00000000  000000c1  2**0\n"
             "                  CONTENTS, READONLY\n");

  r = run_program ("vistra", {"-h", "-w", "-j", ".text", "-j", ".note.GNU-stack", fixture ("prog-32be.o")});
  // With -w the name column grows to the longest name shown, here the 15 characters of
  // ".note.GNU-stack", so the columns line up again.
  EXPECT_EQ (r.out.substr (r.out.find ("Sections:")),
             "Sections:\n"
             "Idx Name            Size      VMA       LMA       File off  Algn  Flags\n"
             "  0 .text           0000005c  00000000  00000000  00000034  2**2  CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE\n"
             "  5 .note.GNU-stack 00000000  00000000  00000000  000000c1  2**0  CONTENTS, READONLY\n");
}

// The bytes and first address of each section in a -s or -x listing: the
// address, then 36 columns of hexadecimal groups, then the characters.
std::map<std::string, std::pair<uint64_t, std::string>>
hex_dumps (const std::string &listing, const std::string &heading_start, const std::string &heading_end)
{
  // Both tools' dumps go through this one parser; the text before and after the section name in
  // the heading is all that differs between the callers.
  std::map<std::string, std::pair<uint64_t, std::string>> dumps;
  std::istringstream in (listing);
  std::string line, current;
  while (std::getline (in, line))
    {
      if (line.rfind (heading_start, 0) == 0)
        {
          // The name is what stands between the two heading texts: "Contents of section .text:"
          // with ":" as the end gives ".text". The lines that follow belong to it until the next
          // heading.
          current = line.substr (heading_start.size (), line.find (heading_end, heading_start.size ()) - heading_start.size ());
          continue;
        }
      if (current.empty () || line.empty () || line.rfind ("Contents of", 0) == 0)
        continue;
      std::istringstream fields (line);
      std::string address;
      fields >> address;
      // Measured from the end of the address, since its width differs between the tools.
      size_t start = line.find (address) + address.size () + 1;
      // Four groups of 8 digits, each with a blank after it, make 36 columns. A short line is
      // padded to that width, so the character column is not mistaken for data.
      std::string hex = line.substr (start, 36), bytes;
      for (char c : hex)
        if (c != ' ')
          bytes += c;
      auto &entry = dumps[current];
      // An entry without bytes is new, so the address of its first line is kept. A heading with no
      // data lines under it creates no entry.
      if (entry.second.empty ())
        entry.first = std::stoull (address, nullptr, 16);
      entry.second += bytes;
    }
  return dumps;
}

// Each section dumped by the peer must appear in vistra's output with the same bytes and start
// address. Extra sections in vistra's output are not an error here.
TEST (VistraContents, BytesMatchReadelf)
{
  for (const char *name : all_fixtures)
    {
      auto expected = hex_dumps (read_file (fixture (std::string (name) + ".contents")), "Hex dump of section '", "'");
      run_result r = run_program ("vistra", {"-s", fixture (name)});
      ASSERT_EQ (r.status, 0) << name << r.err;
      auto shown = hex_dumps (r.out, "Contents of section ", ":");
      ASSERT_FALSE (expected.empty ()) << name;
      for (const auto &[section, dump] : expected)
        {
          ASSERT_TRUE (shown.count (section)) << name << " " << section;
          EXPECT_EQ (shown[section].second, dump.second) << name << " " << section;
          EXPECT_EQ (shown[section].first, dump.first) << name << " " << section;
        }
    }
}

TEST (VistraContents, LineLayoutAndAddressWindow)
{
  // A short last line keeps the character column where a full line has it;
  // a window starts at its exact address and steps by 16 from there, the
  // blanks between groups staying at 4-byte boundaries.
  run_result r = run_program ("vistra", {"-s", "-j", ".rodata", fixture ("prog-64be.o")});
  EXPECT_EQ (r.status, 0);
  // 14 bytes: three full groups and half of the fourth, padded so that the characters start where
  // they would after 16.
  EXPECT_EQ (r.out.substr (r.out.find ("Contents")),
             "Contents of section .rodata:\n"
             " 0000 68656c6c 6f2c2077 6f726c64 0a00      hello, world..  \n");

  // Named with -j, a section without contents is dumped too; otherwise not.
  r = run_program ("vistra", {"-s", "-j", ".bss", fixture ("prog-32be.o")});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out.substr (r.out.find ("Contents")),
             "Contents of section .bss:\n"
             " 0000 00000000                             ....            \n");
  r = run_program ("vistra", {"-s", fixture ("prog-32be.o")});
  EXPECT_EQ (r.out.find (".bss"), std::string::npos);

  // The stop address is exclusive: 0x30 - 0x1a = 22 bytes, a line of 16 and one of 6. The first
  // group has two bytes because 0x1c is the next 4-byte boundary. With -F the file offset is
  // added: the section starts at 0x40, and 0x40 + 0x1a = 0x5a.
  r = run_program ("vistra", {"-s", "-j", ".text", "--start-address=0x1a", "--stop-address=0x30", "-F",
                              fixture ("prog-64be.o")});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out.substr (r.out.find ("Contents")),
             "Contents of section .text:  (Starting at file offset: 0x5a)\n"
             " 001a 0000 7c7e1b78 80a40000 7c65f214 9064 ..|~.x....|e...d\n"
             " 002a 0000 7fc3f378                        .....x          \n");
}

TEST (VistraFileHeader, FlagsAndStartAddress)
{
  struct case_row
  {
    const char *file;
    const char *flags;
    const char *names;
    unsigned long long start;
  };
  // The number and the names describe the same bits and must agree: 0x112 is D_PAGED 0x100,
  // HAS_SYMS 0x10 and EXEC_P 0x2. The relocatable objects have a start address of 0.
  const case_row cases[] = {
    {"prog-64be.o", "0x00000011", "HAS_RELOC, HAS_SYMS", 0},
    {"prog-32be.o", "0x00000011", "HAS_RELOC, HAS_SYMS", 0},
    {"prog-64be", "0x00000112", "EXEC_P, HAS_SYMS, D_PAGED", 0x100102f0},
    {"libhelper-64be.so", "0x00000150", "HAS_SYMS, DYNAMIC, D_PAGED", 0x10364},
  };
  for (const case_row &c : cases)
    {
      run_result r = run_program ("vistra", {"-f", fixture (c.file)});
      EXPECT_EQ (r.status, 0) << c.file;
      std::string heading = std::string ("\n") + fixture (c.file) + ":     file format ";
      ASSERT_EQ (r.out.rfind (heading, 0), 0u) << r.out;
      size_t architecture = r.out.find ("\narchitecture: ");
      ASSERT_NE (architecture, std::string::npos);
      // Continues from ", flags ", so the architecture's name is not checked and the first line
      // read below is the flags text.
      std::string rest = r.out.substr (r.out.find (", flags ", architecture));
      std::istringstream in (rest);
      std::string flags_line, names, start_line, blank;
      std::getline (in, flags_line);
      std::getline (in, names);
      std::getline (in, start_line);
      EXPECT_EQ (flags_line, std::string (", flags ") + c.flags + ":") << c.file;
      EXPECT_EQ (names, c.names) << c.file;
      ASSERT_EQ (start_line.rfind ("start address 0x", 0), 0u);
      // 16 is the length of "start address 0x". The value is compared as a number, so its padding
      // to 8 or 16 digits does not matter.
      EXPECT_EQ (std::stoull (start_line.substr (16), nullptr, 16), c.start) << c.file;
      // The start address is followed by one empty line that closes the output.
      EXPECT_EQ (rest.substr (rest.size () - 2), "\n\n");
    }
}

// The first hexadecimal value after KEY, or all ones.
uint64_t
dynamic_value (const std::string &listing, const std::string &key)
{
  size_t at = listing.find (key);
  // All ones stands for "key not found". The caller rules this value out for the expected listing
  // first, so a tag absent from both texts cannot pass as equal.
  if (at == std::string::npos)
    return ~uint64_t (0);
  size_t value = listing.find ("0x", at + key.size ());
  return std::stoull (listing.substr (value), nullptr, 16);
}

TEST (VistraFileHeader, PrivateHeadersListProgramHeadersAndDynamicSection)
{
  run_result r = run_program ("vistra", {"-p", fixture ("libhelper-64be.so")});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("Program Header:\n"), std::string::npos) << r.out;
  ASSERT_NE (r.out.find ("Dynamic Section:\n"), std::string::npos) << r.out;
  std::string segments = read_file (fixture ("libhelper-64be.so.segments"));
  // Tags that contain one another are included on purpose of the lookup keys: "(HASH)" does not
  // match inside "(GNU_HASH)", and the newline, blanks and trailing blank do the same for vistra's
  // text.
  for (std::string tag : {"RELA", "SYMTAB", "STRTAB", "GNU_HASH", "HASH"})
    {
      uint64_t expected = dynamic_value (segments, "(" + tag + ")");
      ASSERT_NE (expected, ~uint64_t (0)) << tag;
      EXPECT_EQ (dynamic_value (r.out, "\n  " + tag + " "), expected) << tag;
    }
}
}  // namespace

namespace
{
TEST (VistraHeaders, AdjustVmaLeavesDebuggingSections)
{
  // Debugging sections keep their addresses; LMAs move only in files with
  // relocations.
  run_result r = run_program ("vistra", {"-h", "-w", "--adjust-vma=0x1000", "-j", ".text", "-j", ".debug_info",
                                         fixture ("prog-g-64be.o")});
  // The object is relocatable, so the offset moves VMA and LMA of .text alike, both from 0 to
  // 0x1000.
  EXPECT_EQ (r.status, 0) << r.err;
  // Addresses are 8 or 16 digits wide depending on the format's address size.
  EXPECT_TRUE (regex_find (r.out, R"( \.text +00000078  0+1000  0+1000  00000040  2\*\*2  )"))
    << r.out;
  EXPECT_TRUE (regex_find (r.out, R"( \.debug_info +000000d7  0+  0+  )")) << r.out;

  r = run_program ("vistra", {"-h", "-w", "--adjust-vma=0x1000", "-j", ".text", fixture ("prog-64be")});
  EXPECT_EQ (r.status, 0) << r.err;
  // In the linked file the VMA alone moves, 0x10010244 + 0x1000 = 0x10011244, while the LMA stays.
  EXPECT_TRUE (regex_find (r.out, R"( \.text +000000bc  0*10011244  0*10010244  00000244  2\*\*2  )"))
    << r.out;
}
}  // namespace

// A section clang compressed: flagged in the section headers, dumped as
// stored with a note under -s, and expanded to the plain object's bytes
// with -Z.
TEST (VistraContents, CompressedSections)
{
  const std::string objects = std::string (FIXTURE_DIR) + "/../../oxel/fixtures/compress/";
  run_result r = run_program ("vistra", {"-h", "-w", "-j", ".debug_info", objects + "zlib-be64.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  // 0x156 is the expanded size, not that of the stored bytes: the same number appears in the
  // compression header dumped below.
  EXPECT_NE (r.out.find (".debug_info   00000156  "), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("CONTENTS, RELOC, READONLY, DEBUGGING, OCTETS, COMPRESSED\n"), std::string::npos) << r.out;

  r = run_program ("vistra", {"-s", "-j", ".debug_info", objects + "zlib-be64.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  // The dump starts with the 64-bit compression header as stored: type 1 for zlib, a reserved
  // word, then the expanded size 0x156 in eight bytes.
  EXPECT_NE (r.out.find ("Contents of section .debug_info:\n"
                         " NOTE: This section is compressed, but its contents have NOT been expanded for this dump.\n"
                         " 0000 00000001 00000000 00000000 00000156"),
             std::string::npos)
    << r.out;

  run_result expanded = run_program ("vistra", {"-s", "-Z", "-j", ".debug_info", objects + "zlib-be64.o"});
  run_result plain = run_program ("vistra", {"-s", "-j", ".debug_info", objects + "plain-be64.o"});
  EXPECT_EQ (expanded.status, 0) << expanded.err;
  // If the plain dump had no contents, the cut below would start at npos and throw; this reports
  // it as a test failure instead.
  ASSERT_NE (plain.out.find ("Contents of section"), std::string::npos);
  // The part before "Contents of section" names the two different files. From there on the texts
  // must be identical, which also shows that no compression note is printed with -Z.
  EXPECT_EQ (expanded.out.substr (expanded.out.find ("Contents of section")),
             plain.out.substr (plain.out.find ("Contents of section")));
}

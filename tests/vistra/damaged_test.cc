// vistra on damaged files: cut, scrambled and hand-damaged objects and
// DWARF sections get their messages and never a crash. These are the
// folder's hostile-input tests, kept in a file of their own so that the
// sanitizer build of them compiles nothing else of the folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dwarf-fixture.h"
#include "elf-headers.h"
#include "run.h"
#include "test-files.h"

namespace
{
using namespace dwarf_fixture;

std::string
fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/" + name;
}

struct damaged_case
{
  const char *name;
  std::string bytes;
  std::string error;  // standard error after the program name's prefix on each line
};

// Truncated and short objects, a name past its string table and a section
// past the end of the file are reported and the run goes on.
TEST (VistraDamaged, ReportedWithoutCrash)
{
  std::string object = fixture_bytes ("prog-64be.o");
  // Entry 2 of the section-header table is .text.
  elf_headers headers = read_elf_headers (fixture_path ("prog-64be.o"));
  ASSERT_GT (headers.sections.size (), 2u);
  ASSERT_EQ (headers.sections[2].name, ".text");
  std::string bad_name = object;
  const unsigned char huge[4] = {0x7f, 0xff, 0xff, 0xf0};
  memcpy (&bad_name.at (headers.sections[2].header_offset), huge, 4);

  scratch_dir dir;
  std::string program = program_path ("vistra");
  const damaged_case cases[] = {
    {"truncated.o", object.substr (0, 600), "truncated.o: file truncated\n"},
    {"short.o", object.substr (0, 40), "short.o: file format not recognized\n"},
    {"badname.o", bad_name,
     "badname.o: invalid string offset 2147483632 >= 149 for section `.strtab'\n" + program + ": badname.o: bad value\n"},
  };
  for (const damaged_case &c : cases)
    {
      write_file (dir.file (c.name), c.bytes);
      run_options options;
      options.cwd = dir.path ();
      run_result r = run_program (program, {"-h", "-s", "-t", "-r", c.name, c.name}, options);
      EXPECT_EQ (r.status, 1) << c.name;
      EXPECT_EQ (r.out, "") << c.name;
      // Each of the two names is reported and the run goes on.
      EXPECT_EQ (r.err, program + ": " + c.error + program + ": " + c.error) << c.name;
    }

  // A section running past the end of the file: the other displays go on,
  // the failed read names the file and fails the run.
  std::string long_text = object;
  const unsigned char big[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};
  memcpy (&long_text.at (headers.sections[2].header_offset + 32), big, 8);   // sh_size
  write_file (dir.file ("long.o"), long_text);
  run_result cut = run_program (program, {"-s", "-j", ".text", dir.file ("long.o")});
  EXPECT_EQ (cut.status, 1);
  // (after the reader's own warnings about the section)
  std::string last = program + ": " + dir.file ("long.o") + ": Reading section .text failed because: file truncated\n";
  ASSERT_GE (cut.err.size (), last.size ());
  EXPECT_EQ (cut.err.substr (cut.err.size () - last.size ()), last);

  // An empty file fails quietly: nothing in it to report on.
  write_file (dir.file ("empty.o"), "");
  run_result r = run_program ("vistra", {"-h", dir.file ("empty.o")});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "");
}

TEST (VistraDisassemblyDamaged, CutAndScrambledObjectsFailCleanly)
{
  scratch_dir dir;
  std::string bytes = read_file (fixture ("prog-g-64be.o"));
  // Cut at the header, inside the section contents, inside the tables.
  for (size_t size : {size_t (64), size_t (300), size_t (1000), bytes.size () / 2, bytes.size () - 8})
    {
      write_file (dir.file ("cut.o"), bytes.substr (0, size));
      run_result r = run_program ("vistra", {"-dlrS", dir.file ("cut.o")});
      EXPECT_LT (r.status, 128) << size << r.err;
      EXPECT_NE (r.status, 0) << size;
    }
  // Bytes scrambled anywhere past the ELF header.
  uint32_t seed = 12345;
  for (int round = 0; round < 6; round++)
    {
      std::string damaged = bytes;
      for (int k = 0; k < 24; k++)
        {
          seed = seed * 1103515245 + 12345;
          damaged[64 + (seed >> 8) % (damaged.size () - 64)] = static_cast<char> (seed >> 24);
        }
      write_file (dir.file ("scrambled.o"), damaged);
      run_result r = run_program ("vistra", {"-dlrS", "-z", dir.file ("scrambled.o")});
      EXPECT_LT (r.status, 128) << round << r.err;
    }
}

// One .debug_info whose compression header claims 4 GiB: every display of
// the file still works, with one warning naming the section.
TEST (VistraContents, DamagedCompressionHeaderSilencesNoDisplay)
{
  const std::string objects = std::string (FIXTURE_DIR) + "/../../oxel/fixtures/compress/";
  std::string bytes = read_file (objects + "zlib-be64.o");
  const std::string header ("\0\0\0\1\0\0\0\0\0\0\0\0\0\0\1\x56", 16);
  size_t at = bytes.find (header);
  ASSERT_NE (at, std::string::npos);
  ASSERT_EQ (bytes.find (header, at + 1), std::string::npos);
  bytes.replace (at + 8, 8, std::string ("\0\0\0\1\0\0\0\0", 8));
  scratch_dir dir;
  const std::string damaged = dir.file ("damaged.o");
  write_file (damaged, bytes);
  const std::string warning = program_path ("vistra") + ": " + damaged + ": warning: unable to decompress section .debug_info: file too big\n";
  const struct
  {
    const char *option, *shows;
  } displays[] = {
    {"-h", ".debug_info   "},
    {"-t", "SYMBOL TABLE:\n"},
    {"-r", "RELOCATION RECORDS FOR [.debug_info]:\n"},
    {"-f", "start address 0x"},
  };
  for (const auto &d : displays)
    {
      SCOPED_TRACE (d.option);
      run_result r = run_program ("vistra", {d.option, damaged});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.err, warning);
      EXPECT_NE (r.out.find (d.shows), std::string::npos) << r.out;
    }
}

std::string
line_unit_with (const std::string &header_tail, const std::string &program)
{
  std::string unit;
  put (unit, 4, 2);
  put (unit, header_tail.size (), 4);
  unit += header_tail + program;
  std::string out;
  put (out, unit.size (), 4);
  return out + unit;
}

TEST (DwarfDisplays, DamagedSectionsGetTheirMessages)
{
  // min insn 4, max ops 1, is_stmt 1, line base -5, line range, opcode
  // base 13 and its lengths, no directories, one file.
  auto tail = [] (char range) {
    return std::string ("\x04\x01\x01\xfb", 4) + range + std::string ("\x0d\0\1\1\1\1\0\0\0\1\0\0\1\0a.c\0\0\0\0\0", 22);
  };
  // Version 5: address size 8, no segment selectors; one directory "d",
  // no files; then a special opcode that makes one row at line 2.
  std::string v5_tail = std::string ("\x08\0", 2);
  std::string v5_header = std::string ("\x04\x01\x01\xfb\x0e\x0d\0\1\1\1\1\0\0\0\1\0\0\1", 18)
                          + std::string ("\x01\x01\x08\x01" "d\0\x01\x01\x08\x00", 10);
  std::string v5_unit;
  put (v5_unit, 5, 2);
  v5_unit += v5_tail;
  put (v5_unit, v5_header.size (), 4);
  v5_unit += v5_header + "\x13";
  std::string v5_no_files;
  put (v5_no_files, v5_unit.size (), 4);
  v5_no_files += v5_unit;
  std::string short_address = line_unit_with (tail ('\x0e'), std::string ("\0\x01\x02\x01\0\x01\x01", 7));
  std::string remember (100000, '\x0a');
  std::string eh_hdr ("\x01\x1b\x03\x3b\0\0\0\x10\0\0\0\x02\0\0\0\x20\0\0\0\x30\0\0\0\x40", 24);
  std::string names;
  put (names, 16, 4);
  put (names, 5, 2);
  names += std::string (14, '\0');
  std::string macro ("\x00\x05\x00\x01\x01x 1\0", 9);
  struct
  {
    const char *what;
    std::vector<std::pair<std::string, std::string>> sections;
    const char *letters;
    std::vector<std::string> messages;
    std::vector<std::string> output;
  } cases[] = {
    {"address operand of no bytes", {{".debug_line", short_address}}, "-WlL", {},
     {"Extended opcode 2: set Address to 0\n"}},
    // Found by fuzzing: a version 5 file table of no entries.
    {"version 5 unit without files", {{".debug_line", v5_no_files}}, "-WL", {},
     {"CU: No directory table\nCU: Empty file name table\n", "<unknown>                                  2"}},
    {"line range 0", {{".debug_line", line_unit_with (tail ('\0'), "\x01")}}, "-Wl",
     {"Line range of 0 is invalid, using 1 instead"}, {"  Line Range:                  0\n"}},
    {"fragment before any full unit", {{".debug_line.text.f", "\x01\x01"}}, "-WL",
     {"Partial .debug_line. section encountered without a prior full .debug_line section"}, {}},
    {"100,000 remembered states", {{".debug_frame", small_frame (remember + "\x0b")}}, "-WF",
     {"More than 1024 remembered frame states"}, {}},
    // With no register-name table, register 1024 is one column too many:
    // the state loses its columns and every register operation is shown.
    {"register 1024", {{".debug_frame", small_frame (std::string ("\x9f\x01\x05\x80\x08\x01", 6))}}, "-WF",
     {"Unfeasibly large register number: 1024"},
     {"  DW_CFA_offset: bad register: r31 at cfa-8\n", "  DW_CFA_offset_extended: bad register: r1024 at cfa-8\n"}},
    {"frame header cut in its table", {{".eh_frame_hdr", eh_hdr}}, "-Wf",
     {"Failed to read address field for entry 0x1 in the .eh_frame_hdr's search table"}, {}},
    {"frame header too small", {{".eh_frame_hdr", std::string ("\x01\x1b\x03\x3b", 4)}}, "-Wf",
     {".eh_frame_hdr section is too small"}, {}},
    {"name index shorter than its tables", {{".debug_names", names}}, "-Wg",
     {"Debug info is corrupted, .debug_names header at 0 has length 0x10"}, {}},
    {"macro unit without its 0", {{".debug_macro", macro}}, "-Wm", {".debug_macro section not zero terminated"},
     {" DW_MACRO_define - lineno : 1 macro : x 1\n"}},
    {"supplementary section without NUL", {{".debug_sup", std::string ("\0\x05\0abc", 6)}}, "-Wk",
     {"corrupt .debug_sup section: filename is not NUL terminated"}, {}},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("d.o"), elf_with_sections (c.sections));
      run_result r = vistra_in (dir.path (), {c.letters, "d.o"});
      EXPECT_LT (r.status, 2) << c.what << ": " << r.err;
      for (const std::string &message : c.messages)
        {
          size_t at = r.err.find (message);
          EXPECT_NE (at, std::string::npos) << c.what << ": " << r.err;
          EXPECT_EQ (r.err.find (message, at + 1), std::string::npos) << c.what << ": more than once: " << r.err;
        }
      for (const std::string &text : c.output)
        EXPECT_NE (r.out.find (text), std::string::npos) << c.what << ": " << r.out;
    }
}

TEST (DwarfDisplays, DamagedDwarfGetsItsMessages)
{
  std::string chained_indirect = "\x01\x11\x00\x03\x16\x00\x00\x00";
  std::string indirect_die = "\x01";
  for (int i = 0; i < 100000; i++)
    indirect_die += '\x16';
  indirect_die += std::string ("\x08x\0", 3);
  std::string oversized_leb = std::string ("\x01\x11\x00\x03\x0f\x00\x00\x00", 8);
  std::string leb_die = "\x01" + std::string (10, '\xff') + "\x7f";
  struct
  {
    const char *what;
    std::string abbrev, info;
    std::vector<std::string> messages;
  } cases[] = {
    {"reserved length", good_abbrev, std::string ("\xff\xff\xff\xf0\x00\x04", 6),
     {"Reserved length value (0xfffffff0) found in section .debug_info"}},
    {"huge length", good_abbrev, std::string ("\x7f\xff\xff\xff\x00\x04", 6),
     {"Corrupt unit length (got 0x7fffffff expected at most 0x2) in section .debug_info"}},
    {"unterminated abbreviations", std::string ("\x01\x11\x01\x03\x08", 5), unit (std::string ("\x01x\0", 3)),
     {".debug_abbrev section not zero terminated"}},
    {"unknown abbreviation", good_abbrev, unit (std::string ("\x05", 1)),
     {"DIE at offset 0xb refers to abbreviation number 5 which does not exist"}},
    {"bogus end-of-siblings", good_abbrev, unit (std::string ("\0\0\0\0\x01x\0\0", 8)),
     {"Bogus end-of-siblings marker detected at offset b in .debug_info section",
      "Further warnings about bogus end-of-sibling markers suppressed"}},
    {"chained indirect forms", chained_indirect, unit (indirect_die), {}},
    {"oversized ULEB128", oversized_leb, unit (leb_die),
     {"read LEB value is too large to store in destination variable"}},
    // Found by mutation: a set that cannot be read at all left the cache
    // answer unset.
    {"abbreviation offset past the section", good_abbrev,
     std::string ("\x00\x00\x00\x0a\x00\x04\xcc\x00\x00\x00\x08\x01x\0", 14),
     {"Debug info is corrupted, abbrev offset (0xcc000000) is larger than abbrev section size (0x8)"}},
    {"truncated unit", good_abbrev, unit (std::string ("\x01xyz", 4)).substr (0, 13), {}},
  };
  for (const auto &c : cases)
    {
      scratch_dir dir;
      write_file (dir.file ("d.o"), elf_with_sections ({{".debug_abbrev", c.abbrev}, {".debug_info", c.info}}));
      run_result r = vistra_in (dir.path (), {"-Wia", "d.o"});
      EXPECT_LT (r.status, 2) << c.what << ": " << r.err;
      for (const std::string &message : c.messages)
        EXPECT_NE (r.err.find (message), std::string::npos) << c.what << ": " << r.err;
    }
}
}  // namespace

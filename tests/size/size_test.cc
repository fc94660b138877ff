// size end to end: its command line and messages, and its three styles on
// clang objects (both classes, both byte orders), an ld.lld shared library
// and archives, with the totals checked against the section tables
// llvm-readelf showed when the fixtures were made (fixtures/make-fixtures.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/archive-bytes.h"
#include "run.h"
#include "text-lines.h"

namespace
{
const std::string fixtures = FIXTURE_DIR;

run_result
size_of (const std::vector<std::string> &args, const std::string &cwd = fixtures)
{
  run_options options;
  options.cwd = cwd;
  options.env = {{"LC_ALL", "C"}};
  return run_program ("size", args, options);
}

// One row of "llvm-readelf -S -W".
struct section_row
{
  std::string name;
  std::string type;
  uint64_t address;
  uint64_t size;
  std::string flags;
};

std::vector<section_row>
llvm_sections (const std::string &file)
{
  std::vector<section_row> rows;
  for (const std::string &line : lines_of (read_file (fixtures + "/" + file + ".sections")))
    {
      size_t close = line.find ("] ");
      if (line.rfind ("  [", 0) != 0 || close == std::string::npos || line.find ("Nr]") != std::string::npos)
        continue;
      // The name column may be empty (the null section); the rest are words.
      std::string rest = line.substr (close + 2);
      section_row row;
      std::istringstream in (rest);
      std::string address, offset, size, entry_size;
      if (rest[0] == ' ')
        {
          in >> row.type >> address >> offset >> size >> entry_size;
          row.name = "";
        }
      else
        in >> row.name >> row.type >> address >> offset >> size >> entry_size;
      row.address = std::stoull (address, nullptr, 16);
      row.size = std::stoull (size, nullptr, 16);
      // The flags column is empty for some sections: then the next word is the link.
      std::string word;
      in >> word;
      if (!word.empty () && !isdigit ((unsigned char) word[0]))
        row.flags = word;
      rows.push_back (row);
    }
  return rows;
}

// The sections that stand in the library's section list: all but the
// null section, the symbol table and the string and relocation tables that
// are not loaded.
std::vector<section_row>
listed_sections (const std::string &file)
{
  std::vector<section_row> out;
  for (const section_row &row : llvm_sections (file))
    {
      bool loaded = row.flags.find ('A') != std::string::npos;
      if (row.type == "NULL" || row.type == "SYMTAB")
        continue;
      if (!loaded && (row.type == "STRTAB" || row.type == "RELA" || row.type == "REL"))
        continue;
      out.push_back (row);
    }
  return out;
}

struct totals
{
  uint64_t text = 0, data = 0, bss = 0;
};

// Berkeley: code and read-only sections are text; Veltra: only code is.
totals
expected_totals (const std::string &file, bool berkeley)
{
  totals t;
  for (const section_row &row : llvm_sections (file))
    {
      if (row.flags.find ('A') == std::string::npos)
        continue;
      bool code = row.flags.find ('X') != std::string::npos;
      bool read_only = row.flags.find ('W') == std::string::npos;
      if (code || (read_only && berkeley))
        t.text += row.size;
      else if (row.type != "NOBITS")
        t.data += row.size;
      else
        t.bss += row.size;
    }
  return t;
}

std::string
berkeley_line (const totals &t, const std::string &name)
{
  char line[200];
  uint64_t sum = t.text + t.data + t.bss;
  snprintf (line, sizeof line, "%7lu\t%7lu\t%7lu\t%7lu\t%7lx\t%s\n", (unsigned long) t.text, (unsigned long) t.data,
            (unsigned long) t.bss, (unsigned long) sum, (unsigned long) sum, name.c_str ());
  return line;
}

const char berkeley_header[] = "   text\t   data\t    bss\t    dec\t    hex\tfilename\n";
const char *const inputs[] = {"sizes-64be.o", "sizes-32le.o", "sizes-64le.so"};

TEST (SizeCommandLine, VersionHelpAndUsage)
{
  std::string me = program_path ("size");
  for (const char *option : {"--version", "-V", "-v"})
    {
      run_result r = size_of ({option});
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.out.rfind ("Veltra size (Veltra Corvane) 2.44\n", 0), 0u) << r.out;
    }

  const std::string usage = "Usage: " + me + " [option(s)] [file(s)]\n"
                            " Displays the sizes of sections inside binary files\n"
                            " If no input file(s) are specified, a.out is assumed\n"
                            " The options are:\n"
                            "  -A|-B|-G  --format={sysv|berkeley|veltra}  Select output style (default is berkeley)\n";
  run_result r = size_of ({"--help"});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out.rfind (usage, 0), 0u) << r.out;
  EXPECT_NE (r.out.find ("\n\n" + me + ": supported targets: elf64-powerpc-freebsd "), std::string::npos);
  EXPECT_NE (r.out.find ("\nReport bugs to "), std::string::npos);

  // -h and -H are usage errors here, not help.
  for (const char *option : {"-h", "-H", "-q", "--nonsense"})
    {
      r = size_of ({option});
      EXPECT_EQ (r.status, 1) << option;
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.err.find (usage), r.err.find ("Usage: ")) << option;
      EXPECT_EQ (r.err.find ("Report bugs"), std::string::npos);
    }

  r = size_of ({"--format=x"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err.rfind (me + ": invalid argument to --format: x\n" + usage, 0), 0u) << r.err;
  r = size_of ({"--radix=7"});
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err.rfind (me + ": Invalid radix: 7\n\n" + usage, 0), 0u) << r.err;
}

TEST (SizeFiles, MessagesAndStatus)
{
  std::string me = program_path ("size");
  scratch_dir dir;
  write_file (dir.file ("empty"), "");
  write_file (dir.file ("text"), "not an object\n");
  write_file (dir.file ("args"), "-A\n--radix=16\n");

  run_result r = size_of ({}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": 'a.out': No such file\n");
  r = size_of ({"empty"}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "");
  r = size_of ({"text"}, dir.path ());
  EXPECT_EQ (r.status, 3);
  EXPECT_EQ (r.err, me + ": text: file format not recognized\n");
  EXPECT_EQ (r.out, "");
  r = size_of ({"."}, dir.path ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, me + ": Warning: '.' is a directory\n");

  // Response files.
  write_file (dir.file ("o.o"), read_file (fixtures + "/sizes-32le.o"));
  r = size_of ({"@args", "o.o"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.rfind ("o.o  :\nsection            size   addr\n.text              0x7c    0x0\n", 0), 0u)
    << r.out;
}

// The Berkeley line of every input adds up the sections as llvm-readelf
// lists them: code and read-only data in text, other loaded contents in
// data, loaded sections without contents in bss.
TEST (SizeStyles, BerkeleyTotalsMatchTheSectionTables)
{
  std::string expected = berkeley_header;
  totals sum;
  for (const char *input : inputs)
    {
      totals t = expected_totals (input, true);
      expected += berkeley_line (t, input);
      sum.text += t.text;
      sum.data += t.data;
      sum.bss += t.bss;
    }
  run_result r = size_of ({"sizes-64be.o", "sizes-32le.o", "sizes-64le.so"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, expected);

  r = size_of ({"-t", "sizes-64be.o", "sizes-32le.o", "sizes-64le.so"});
  EXPECT_EQ (r.out, expected + berkeley_line (sum, "(TOTALS)"));

  // The one object by hand: .text 124 + .rodata 6 + .eh_frame 48; .data 40
  // + .tdata 4; .tbss 4 + .bss 4.
  r = size_of ({"sizes-32le.o"});
  EXPECT_EQ (r.out, std::string (berkeley_header) + "    178\t     44\t      8\t    230\t     e6\tsizes-32le.o\n");
}

TEST (SizeStyles, RadixAndOctalHeader)
{
  run_result r = size_of ({"--radix=16", "sizes-32le.o"});
  EXPECT_EQ (r.out, std::string (berkeley_header) + "   0xb2\t   0x2c\t    0x8\t    230\t     e6\tsizes-32le.o\n");
  r = size_of ({"-o", "sizes-32le.o"});
  EXPECT_EQ (r.out, "   text\t   data\t    bss\t    oct\t    hex\tfilename\n"
                    "   0262\t    054\t    010\t    346\t     e6\tsizes-32le.o\n");
}

// Veltra style: read-only data counts as data, not text.
TEST (SizeStyles, Veltra)
{
  for (const char *input : inputs)
    {
      totals t = expected_totals (input, false);
      char line[200];
      snprintf (line, sizeof line, "%10lu %10lu %10lu %10lu %s\n", (unsigned long) t.text, (unsigned long) t.data,
                (unsigned long) t.bss, (unsigned long) (t.text + t.data + t.bss), input);
      run_result r = size_of ({"-G", input});
      EXPECT_EQ (r.out, std::string ("      text       data        bss      total filename\n") + line) << input;
      // The word the usage text names for the style works as well as -G.
      r = size_of ({"--format=veltra", input});
      EXPECT_EQ (r.out, std::string ("      text       data        bss      total filename\n") + line) << input;
    }
  run_result r = size_of ({"-G", "sizes-32le.o"});
  EXPECT_EQ (r.out, "      text       data        bss      total filename\n"
                    "       124         98          8        230 sizes-32le.o\n");
}

// System V style: every section with its size and address, in the order of
// the section table, and a total that adds them up.
TEST (SizeStyles, SysvListsEverySection)
{
  for (const char *input : inputs)
    {
      run_result r = size_of ({"-A", "-t", input});
      EXPECT_EQ (r.status, 0) << r.err;
      std::vector<std::string> lines = lines_of (r.out);
      ASSERT_GE (lines.size (), 4u) << r.out;
      EXPECT_EQ (lines[0], std::string (input) + "  :");
      EXPECT_EQ (lines[1].rfind ("section ", 0), 0u);

      std::vector<section_row> rows = listed_sections (input);
      ASSERT_EQ (lines.size (), rows.size () + 5) << r.out;
      uint64_t total = 0;
      for (size_t i = 0; i < rows.size (); i++)
        {
          std::istringstream in (lines[2 + i]);
          std::string name;
          uint64_t size, address;
          in >> name >> size >> address;
          EXPECT_EQ (name, rows[i].name);
          EXPECT_EQ (size, rows[i].size) << name;
          EXPECT_EQ (address, rows[i].address) << name;
          total += rows[i].size;
        }
      EXPECT_EQ (lines[2 + rows.size ()].substr (0, 5), "Total");
      EXPECT_EQ (std::stoull (lines[2 + rows.size ()].substr (5)), total);
      // No totals line in this style, only the two blank lines and the one after the file.
      EXPECT_EQ (r.out.substr (r.out.size () - 3), "\n\n\n");
    }

  run_result r = size_of ({"-A", "sizes-32le.o"});
  EXPECT_EQ (r.out, "sizes-32le.o  :\n"
                    "section           size   addr\n"
                    ".text              124      0\n"
                    ".data               40      0\n"
                    ".rodata              6      0\n"
                    ".tdata               4      0\n"
                    ".tbss                4      0\n"
                    ".bss                 4      0\n"
                    ".comment            29      0\n"
                    ".note.GNU-stack      0      0\n"
                    ".eh_frame           48      0\n"
                    ".llvm_addrsig        0      0\n"
                    "Total              259\n\n\n");

  r = size_of ({"--format=SysV", "-x", "sizes-64le.so"});
  std::vector<std::string> lines = lines_of (r.out);
  ASSERT_GT (lines.size (), 10u);
  EXPECT_EQ (lines[1], "section       size      addr");
  EXPECT_EQ (lines[2], ".dynsym      0x108     0x238");
  EXPECT_EQ (lines[lines.size () - 3], "Total        0x676");
}

// One line per member, each naming the archive; an archive inside an
// archive shows nothing; a member that is neither an object nor an archive
// is reported by name, and the members around it are still shown.
TEST (SizeStyles, ArchiveMembers)
{
  scratch_dir dir;
  std::string inner = archive_bytes ({{"sizes-32le.o", read_file (fixtures + "/sizes-32le.o")}});
  write_file (dir.file ("lib.a"), archive_bytes ({{"sizes-64be.o", read_file (fixtures + "/sizes-64be.o")},
                                                  {"inner.a", inner},
                                                  {"sizes-32le.o", read_file (fixtures + "/sizes-32le.o")}}));
  run_result r = size_of ({"lib.a"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, std::string (berkeley_header)
                      + berkeley_line (expected_totals ("sizes-64be.o", true), "sizes-64be.o (ex lib.a)")
                      + berkeley_line (expected_totals ("sizes-32le.o", true), "sizes-32le.o (ex lib.a)"));

  r = size_of ({"-A", "lib.a"}, dir.path ());
  EXPECT_EQ (r.out.rfind ("sizes-64be.o   (ex lib.a):\nsection ", 0), 0u) << r.out;
  EXPECT_NE (r.out.find ("\n\n\nsizes-32le.o   (ex lib.a):\nsection "), std::string::npos) << r.out;

  write_file (dir.file ("mixed.a"), archive_bytes ({{"sizes-64be.o", read_file (fixtures + "/sizes-64be.o")},
                                                    {"notes.txt", "not an object\n"},
                                                    {"sizes-32le.o", read_file (fixtures + "/sizes-32le.o")}}));
  r = size_of ({"mixed.a"}, dir.path ());
  EXPECT_EQ (r.status, 3);
  EXPECT_EQ (r.err, program_path ("size") + ": mixed.a(notes.txt): file format not recognized\n");
  EXPECT_EQ (r.out, std::string (berkeley_header)
                      + berkeley_line (expected_totals ("sizes-64be.o", true), "sizes-64be.o (ex mixed.a)")
                      + berkeley_line (expected_totals ("sizes-32le.o", true), "sizes-32le.o (ex mixed.a)"));
}

// --common adds the common symbols (common_a, 4 bytes, and common_b, 100
// bytes) to bss, and to the System V listing as *COM*.
TEST (SizeStyles, CommonSymbols)
{
  run_result r = size_of ({"--common", "-A", "sizes-64be.o"});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("\n*COM*              104      0\n"), std::string::npos) << r.out;

  totals t = expected_totals ("sizes-64be.o", true);
  t.bss += 104;
  r = size_of ({"--common", "sizes-64be.o"});
  EXPECT_EQ (r.out, berkeley_header + berkeley_line (t, "sizes-64be.o"));
}
}

namespace
{
// A 64-bit big-endian FreeBSD PowerPC core: its process information and
// status notes, and one loaded segment whose second half is zero-filled.
std::string
freebsd_core ()
{
  auto put = [] (std::string &s, size_t at, uint64_t value, unsigned size) {
    if (s.size () < at + size)
      s.resize (at + size, '\0');
    for (unsigned i = 0; i < size; i++)
      s[at + i] = (char) (value >> (8 * (size - 1 - i)));
  };
  auto note = [&] (uint32_t type, const std::string &desc) {
    std::string n;
    put (n, 0, 8, 4);
    put (n, 4, desc.size (), 4);
    put (n, 8, type, 4);
    return n + std::string ("FreeBSD\0", 8) + desc;
  };
  std::string psinfo (120, '\0');
  put (psinfo, 0, 1, 4);
  psinfo.replace (16, 5, "sleep");
  psinfo.replace (33, 9, "sleep 100");
  std::string status (80, '\0');
  put (status, 0, 1, 4);
  put (status, 16, 32, 8);
  put (status, 36, 11, 4);
  put (status, 40, 100101, 4);
  std::string notes = note (3, psinfo) + note (1, status);

  std::string core = std::string ("\177ELF\2\2\1\11", 8);
  put (core, 16, 4, 2);            // ET_CORE
  put (core, 18, 21, 2);           // EM_PPC64
  put (core, 20, 1, 4);
  put (core, 32, 64, 8);           // e_phoff
  put (core, 52, 64, 2);
  put (core, 54, 56, 2);
  put (core, 56, 2, 2);
  uint64_t notes_at = 64 + 2 * 56, load_at = notes_at + notes.size ();
  put (core, 64, 4, 4);            // PT_NOTE, readable
  put (core, 68, 4, 4);
  put (core, 72, notes_at, 8);
  put (core, 96, notes.size (), 8);
  put (core, 112, 4, 8);
  put (core, 120, 1, 4);           // PT_LOAD, readable and executable
  put (core, 124, 5, 4);
  put (core, 128, load_at, 8);
  put (core, 136, 0x10000000, 8);
  put (core, 144, 0x10000000, 8);
  put (core, 152, 0x100, 8);
  put (core, 160, 0x300, 8);
  put (core, 168, 0x10000, 8);
  return core + notes + std::string (0x100, '\0');
}
}

TEST (SizeFiles, CoreFiles)
{
  scratch_dir dir;
  write_file (dir.file ("core"), freebsd_core ());
  run_result r = size_of ({"core"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "   text\t   data\t    bss\t    dec\t    hex\tfilename\n"
                    "    768\t      0\t      0\t    768\t    300\tcore (core file invoked as sleep 100)\n\n");
  r = size_of ({"-A", "core"}, dir.path ());
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "core  :\n"
                    "section       size        addr\n"
                    "note0          240           0\n"
                    ".reg/100101     32           0\n"
                    ".reg            32           0\n"
                    "load1a         256   268435456\n"
                    "load1b         512   268435712\n"
                    "Total         1072\n\n"
                    " (core file invoked as sleep 100)\n\n");
}

// vistra -t, -T, -r and -R against the llvm-readelf listings of the same
// files, and the fixed texts of those displays.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "run.h"

namespace
{
std::string
fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/" + name;
}

using symbol_key = std::pair<uint64_t, std::string>;

// Value and name of each named, non-section symbol of the table TABLE
// (".symtab" or ".dynsym") of an llvm-readelf -s or --dyn-syms listing.
std::multiset<symbol_key>
listed_symbols (const std::string &listing, const std::string &table)
{
  std::multiset<symbol_key> symbols;
  std::istringstream in (listing);
  std::string line;
  bool inside = false;
  while (std::getline (in, line))
    {
      if (line.rfind ("Symbol table '", 0) == 0)
        inside = line.rfind ("Symbol table '" + table + "'", 0) == 0;
      if (!inside)
        continue;
      // The name is the last field: a visibility column can hold
      // "[<other: 0x60>]", which splits into words.
      std::istringstream fields (line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;)
        words.push_back (word);
      if (words.size () < 8 || words[0].back () != ':' || words[0] == "Num:" || words[3] == "SECTION")
        continue;
      symbols.insert ({std::stoull (words[1], nullptr, 16), words.back ()});
    }
  return symbols;
}

// Value (first field) and name (last field) of each line of a vistra
// symbol table, section symbols left out.
std::multiset<symbol_key>
vistra_symbols (const std::string &listing, const std::string &heading)
{
  std::multiset<symbol_key> symbols;
  size_t start = listing.find (heading);
  if (start == std::string::npos)
    return symbols;
  std::istringstream in (listing.substr (start + heading.size ()));
  std::string line;
  while (std::getline (in, line) && !line.empty ())
    {
      std::istringstream fields (line);
      std::string value, field, last;
      fields >> value;
      std::vector<std::string> rest;
      while (fields >> field)
        rest.push_back (field);
      // A section symbol carries the 'd' flag and its section's name.
      if (rest.size () >= 2 && std::find (rest.begin (), rest.end (), "d") != rest.end ())
        continue;
      symbols.insert ({std::stoull (value, nullptr, 16), rest.back ()});
    }
  return symbols;
}

TEST (VistraSymbols, TablesMatchReadelf)
{
  struct case_row
  {
    const char *file;
    const char *option;
    const char *listing;
    const char *heading;
    const char *table;
  };
  const case_row cases[] = {
    {"prog-64be.o", "-t", ".symbols", "SYMBOL TABLE:\n", ".symtab"},
    {"prog-64le.o", "-t", ".symbols", "SYMBOL TABLE:\n", ".symtab"},
    {"prog-32be.o", "-t", ".symbols", "SYMBOL TABLE:\n", ".symtab"},
    {"shapes-64be.o", "-t", ".symbols", "SYMBOL TABLE:\n", ".symtab"},
    {"prog-64be", "-t", ".symbols", "SYMBOL TABLE:\n", ".symtab"},
    {"libhelper-64be.so", "-t", ".symbols", "SYMBOL TABLE:\n", ".symtab"},
    {"libhelper-64be.so", "-T", ".dynsyms", "DYNAMIC SYMBOL TABLE:\n", ".dynsym"},
  };
  for (const case_row &c : cases)
    {
      run_result r = run_program ("vistra", {c.option, fixture (c.file)});
      EXPECT_EQ (r.status, 0) << c.file << r.err;
      std::multiset<symbol_key> expected
        = listed_symbols (read_file (fixture (std::string (c.file) + c.listing)), c.table);
      ASSERT_FALSE (expected.empty ()) << c.file;
      std::multiset<symbol_key> shown = vistra_symbols (r.out, c.heading);
      for (const symbol_key &symbol : expected)
        EXPECT_EQ (shown.count (symbol), expected.count (symbol)) << c.file << " " << symbol.second;
      EXPECT_EQ (r.out.substr (r.out.size () - 3), "\n\n\n") << c.file;
    }
}

using reloc_key = std::tuple<uint64_t, std::string, std::string, int64_t>;

// Offset, type, symbol name and addend of each llvm-readelf -r row.
std::multiset<reloc_key>
listed_relocs (const std::string &listing)
{
  std::multiset<reloc_key> relocs;
  std::istringstream in (listing);
  std::string line;
  while (std::getline (in, line))
    {
      std::istringstream fields (line);
      std::string offset, info, type, value, name, sign, addend;
      fields >> offset >> info >> type >> value >> name >> sign >> addend;
      if (type.rfind ("R_", 0) != 0 || (sign != "+" && sign != "-"))
        continue;
      int64_t amount = static_cast<int64_t> (std::stoull (addend, nullptr, 16));
      relocs.insert ({std::stoull (offset, nullptr, 16), type, name, sign == "-" ? -amount : amount});
    }
  return relocs;
}

std::multiset<reloc_key>
vistra_relocs (const std::string &listing)
{
  std::multiset<reloc_key> relocs;
  std::istringstream in (listing);
  std::string line;
  while (std::getline (in, line))
    {
      std::istringstream fields (line);
      std::string offset, type, value;
      fields >> offset >> type >> value;
      if (type.rfind ("R_", 0) != 0 && type != "UNKNOWN")
        continue;
      int64_t addend = 0;
      size_t sign = value.find ("+0x");
      if (sign == std::string::npos)
        sign = value.find ("-0x");
      std::string name = value.substr (0, sign);
      if (sign != std::string::npos)
        {
          addend = static_cast<int64_t> (std::stoull (value.substr (sign + 1), nullptr, 16));
          if (value[sign] == '-')
            addend = -addend;
        }
      relocs.insert ({std::stoull (offset, nullptr, 16), type, name, addend});
    }
  return relocs;
}

TEST (VistraRelocs, EntriesMatchReadelf)
{
  struct case_row
  {
    const char *file;
    const char *option;
    bool generic;   // read by a generic ELF vector, which names no type
  };
  const case_row cases[] = {
    {"prog-64be.o", "-r", false}, {"prog-64le.o", "-r", true}, {"prog-32be.o", "-r", false},
    {"shapes-64be.o", "-r", false}, {"libhelper-64be.so", "-R", false},
  };
  for (const case_row &c : cases)
    {
      run_result r = run_program ("vistra", {c.option, fixture (c.file)});
      EXPECT_EQ (r.status, 0) << c.file << r.err;
      std::multiset<reloc_key> expected = listed_relocs (read_file (fixture (std::string (c.file) + ".relocs")));
      ASSERT_FALSE (expected.empty ()) << c.file;
      // Little-endian 64-bit PowerPC files are reached only through the
      // generic "elf64-little" vector: same entries, every type UNKNOWN.
      if (c.generic)
        {
          std::multiset<reloc_key> untyped;
          for (reloc_key k : expected)
            {
              std::get<1> (k) = "UNKNOWN";
              untyped.insert (k);
            }
          expected = untyped;
        }
      EXPECT_EQ (vistra_relocs (r.out), expected) << c.file << "\n" << r.out;
    }
}

TEST (VistraRelocs, HeadingIsSizedByTheFirstFileOfTheRun)
{
  // The offset column heading is fixed by the first file that shows
  // relocations; a later file of the other address size keeps it.
  for (bool wide_first : {false, true})
    {
      std::vector<std::string> args = {"-r", "-j", ".eh_frame"};
      args.push_back (fixture (wide_first ? "prog-64be.o" : "prog-32be.o"));
      args.push_back (fixture (wide_first ? "prog-32be.o" : "prog-64be.o"));
      run_result r = run_program ("vistra", args);
      EXPECT_EQ (r.status, 0) << r.err;
      const std::string heading = "RELOCATION RECORDS FOR [.eh_frame]:\n";
      const std::string columns = "OFFSET " + std::string (wide_first ? 9 : 1, ' ') + " TYPE " + std::string (12, ' ')
                                  + " VALUE";
      std::vector<size_t> widths;
      for (size_t at = r.out.find (heading); at != std::string::npos; at = r.out.find (heading, at + 1))
        {
          std::istringstream in (r.out.substr (at + heading.size ()));
          std::string line, first;
          std::getline (in, line);
          std::getline (in, first);
          EXPECT_EQ (line, columns) << r.out;
          size_t digits = first.find (' ');
          ASSERT_NE (digits, std::string::npos) << first;
          EXPECT_EQ (std::stoull (first.substr (0, digits), nullptr, 16), 0x1cu);
          widths.push_back (digits);
        }
      // The addresses themselves keep each file's own width.
      ASSERT_EQ (widths.size (), 2u);
      EXPECT_EQ (widths[wide_first ? 1 : 0], 8u);
      EXPECT_EQ (widths[wide_first ? 0 : 1], 16u);
    }
}

TEST (VistraRelocs, FileWithoutRelocations)
{
  run_result r = run_program ("vistra", {"-r", fixture ("prog-64be")});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.find ("RELOCATION RECORDS"), std::string::npos) << r.out;
}
}  // namespace

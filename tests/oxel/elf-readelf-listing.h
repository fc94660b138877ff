// Helpers for the ELF reading tests: opening the fixtures made by
// fixtures/elf/symbols/make-fixtures.sh, and parsing the llvm-readelf
// listings captured beside them, so that what the library reads can be
// compared with what that reader printed when the fixtures were made; the
// same parsers read the listings of what the library's links write.
#pragma once

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "elf/backend.h"
#include "run.h"

inline std::string
elf_fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/elf/symbols/" + name;
}

// One line of a symbol table listing.
struct listed_symbol
{
  unsigned number;
  uint64_t value;
  uint64_t size;
  std::string type;
  std::string bind;
  std::string visibility;
  unsigned other;               // st_other bits above the visibility
  std::string index;            // "UND", "ABS", "COM" or a section number
  std::string name;             // with "@version" or "@@version" when shown
};

inline std::vector<listed_symbol>
parse_symbol_listing (const std::string &text)
{
  std::vector<listed_symbol> symbols;
  std::istringstream in (text);
  std::string line;
  while (std::getline (in, line))
    {
      size_t colon = line.find (':');
      if (colon == std::string::npos || line.find ("Symbol table") != std::string::npos
          || line.find ("Num:") != std::string::npos)
        continue;
      listed_symbol s {};
      s.number = (unsigned) std::stoul (line.substr (0, colon));
      std::istringstream fields (line.substr (colon + 1));
      std::string value, size;
      fields >> value >> size >> s.type >> s.bind >> s.visibility;
      s.value = std::stoull (value, nullptr, 16);
      s.size = std::stoull (size, nullptr, 0);
      std::string next;
      fields >> next;
      if (next == "[<other:")
        {
          std::string bits;
          fields >> bits;
          s.other = (unsigned) std::stoul (bits, nullptr, 16);
          fields >> next;
        }
      s.index = next;
      // The name is the rest of the line after one space; it may be empty.
      std::string rest;
      std::getline (fields, rest);
      s.name = rest.empty () ? "" : rest.substr (1);
      symbols.push_back (s);
    }
  return symbols;
}

// The header line of section NAME in an llvm-readelf -S --wide listing:
// type, address, size, link, info.
struct section_line
{
  std::string type;
  uint64_t address = 0, size = 0;
  unsigned link = 0, info = 0;
  bool found = false;
};

inline section_line
section_of (const std::string &listing, const std::string &name)
{
  std::istringstream in (listing.substr (0, listing.find ("Key to Flags")));
  std::string line;
  while (std::getline (in, line))
    {
      size_t close = line.find ("] ");
      if (close == std::string::npos)
        continue;
      std::istringstream fields (line.substr (close + 2));
      std::string n, type, address, offset, size, es, flags_or_link;
      fields >> n;
      if (n != name)
        continue;
      section_line s;
      fields >> type >> address >> offset >> size >> es;
      // The flags column may be empty.
      std::vector<std::string> rest;
      std::string word;
      while (fields >> word)
        rest.push_back (word);
      s.type = type;
      s.address = strtoull (address.c_str (), nullptr, 16);
      s.size = strtoull (size.c_str (), nullptr, 16);
      if (rest.size () >= 3)
        {
          s.link = (unsigned) strtoul (rest[rest.size () - 3].c_str (), nullptr, 10);
          s.info = (unsigned) strtoul (rest[rest.size () - 2].c_str (), nullptr, 10);
        }
      s.found = true;
      return s;
    }
  return {};
}

// One relocation of a relocation listing, with the table it was listed in.
struct listed_reloc
{
  std::string table;
  uint64_t offset;
  uint64_t info;
  std::string symbol;           // empty without a symbol
  int64_t addend;
};

inline std::vector<listed_reloc>
parse_reloc_listing (const std::string &text)
{
  std::vector<listed_reloc> relocs;
  std::istringstream in (text);
  std::string line, table;
  while (std::getline (in, line))
    {
      if (line.rfind ("Relocation section '", 0) == 0)
        {
          size_t start = line.find ('\'') + 1;
          table = line.substr (start, line.find ('\'', start) - start);
          continue;
        }
      std::istringstream fields (line);
      std::vector<std::string> words;
      for (std::string w; fields >> w;)
        words.push_back (w);
      if (words.size () < 4 || words[0] == "Offset" || table.empty ())
        continue;
      listed_reloc r {};
      r.table = table;
      r.offset = std::stoull (words[0], nullptr, 16);
      r.info = std::stoull (words[1], nullptr, 16);
      if (words.size () == 4)
        r.addend = (int64_t) std::stoull (words[3], nullptr, 16);
      else
        {
          r.symbol = words[4];
          r.addend = (int64_t) std::stoull (words[6], nullptr, 16);
          if (words[5] == "-")
            r.addend = -r.addend;
        }
      relocs.push_back (r);
    }
  return relocs;
}

// The build ids of a note listing, as hex text.
inline std::vector<std::string>
parse_build_ids (const std::string &text)
{
  std::vector<std::string> ids;
  std::istringstream in (text);
  std::string line;
  const std::string key = "Build ID: ";
  while (std::getline (in, line))
    if (size_t at = line.find (key); at != std::string::npos)
      ids.push_back (line.substr (at + key.size ()));
  return ids;
}

// A fixture opened and recognised under a named vector, with its symbols.
struct opened_elf
{
  oxel *file = nullptr;
  std::vector<asymbol *> symbols;
  long count = -1;

  // Takes over FILE, already recognised.
  explicit opened_elf (oxel *recognised) : file (recognised) {}

  explicit opened_elf (const std::string &path, const char *target)
  {
    file = oxel_open_for_reading (path.c_str (), target);
    if (file != nullptr && !oxel_probe_format (file, OXEL_KIND_OBJECT))
      {
        oxel_close_without_writing (file);
        file = nullptr;
      }
  }
  ~opened_elf ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }

  elf_object_data *data () const { return oxel_elf_object_data (file); }
  const elf_class_layout *layout () const { return get_elf_backend_data (file)->s; }

  // Reads the symbol table (or the dynamic one) and records the count where
  // the relocation reader looks for it.
  long read_symbols (bool dynamic)
  {
    uint64_t room = 1;
    const Elf_Internal_Shdr &h = dynamic ? data ()->dynsym_header : data ()->symtab_header;
    room += h.sh_size / layout ()->symbol_bytes + data ()->dt_symbol_count;
    symbols.assign (room, nullptr);
    count = layout ()->read_symbol_table (file, symbols.data (), dynamic);
    if (count >= 0)
      {
        if (dynamic)
          file->dynamic_symbol_count = (uint32_t) count;
        else
          file->symbol_count = (uint32_t) count;
      }
    return count;
  }
};

// The vector that reads a fixture of the given tag (be64, le64, be32).
inline const char *
elf_vector_for (const std::string &tag)
{
  if (tag == "be64")
    return "elf64-big";
  if (tag == "le64")
    return "elf64-little";
  return "elf32-big";
}

// Writes VALUE as WIDTH bytes at AT of BYTES in the given byte order.
inline void
patch (std::string &bytes, uint64_t at, uint64_t value, unsigned width, bool big)
{
  for (unsigned i = 0; i < width; i++)
    bytes[at + (big ? width - 1 - i : i)] = (char) (value >> (8 * i));
}

// A fixture's bytes changed by EDIT, opened from a scratch directory.
struct patched_elf
{
  scratch_dir dir;
  std::unique_ptr<opened_elf> f;

  patched_elf (const std::string &name, const char *target,
               const std::function<void (std::string &bytes, opened_elf &original)> &edit)
  {
    opened_elf original (elf_fixture (name), target);
    std::string bytes = read_file (elf_fixture (name));
    edit (bytes, original);
    write_file (dir.file (name), bytes);
    f = std::make_unique<opened_elf> (dir.file (name), target);
  }
  std::string prefix () const { return dir.path () + "/"; }
};

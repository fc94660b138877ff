// Helpers of the DWARF display tests: running vistra in the fixture
// directory, splitting its output into lines, and ELF files built from
// bytes that hold given sections.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "run.h"
#include "text-lines.h"

namespace dwarf_fixture
{
inline const std::string fixtures = FIXTURE_DIR;

inline run_result
vistra_in (const std::string &cwd, const std::vector<std::string> &args)
{
  run_options options;
  options.cwd = cwd;
  options.env = {{"LC_ALL", "C"}};
  return run_program ("vistra", args, options);
}

inline run_result
vistra (const std::vector<std::string> &args)
{
  return vistra_in (fixtures, args);
}

// A 64-bit big-endian relocatable PowerPC ELF file holding the given
// sections (at address 0), for damaged and hand-made DWARF.

inline void
put (std::string &out, uint64_t value, int size)
{
  for (int i = size - 1; i >= 0; i--)
    out += static_cast<char> (value >> (8 * i));
}

inline std::string
elf_with_sections (const std::vector<std::pair<std::string, std::string>> &sections)
{
  std::string names (1, '\0');
  std::vector<uint64_t> name_offsets;
  for (const auto &s : sections)
    {
      name_offsets.push_back (names.size ());
      names += s.first + '\0';
    }
  uint64_t shstrtab_name = names.size ();
  names += std::string (".shstrtab") + '\0';

  std::string body;
  std::vector<uint64_t> offsets;
  for (const auto &s : sections)
    {
      offsets.push_back (64 + body.size ());
      body += s.second;
    }
  uint64_t names_offset = 64 + body.size ();
  body += names;
  while (body.size () % 8 != 0)
    body += '\0';
  uint64_t shoff = 64 + body.size ();
  unsigned count = static_cast<unsigned> (sections.size ()) + 2;

  std::string out ("\x7f" "ELF\x02\x02\x01\x09", 8);
  out += std::string (8, '\0');
  put (out, 1, 2);      // ET_REL
  put (out, 21, 2);     // EM_PPC64
  put (out, 1, 4);
  put (out, 0, 8);
  put (out, 0, 8);
  put (out, shoff, 8);
  put (out, 2, 4);      // ELFv2
  put (out, 64, 2);
  put (out, 0, 2);
  put (out, 0, 2);
  put (out, 64, 2);
  put (out, count, 2);
  put (out, count - 1, 2);
  out += body;
  auto header = [&] (uint64_t name, uint32_t type, uint64_t offset, uint64_t size) {
    put (out, name, 4);
    put (out, type, 4);
    put (out, 0, 8);
    put (out, 0, 8);
    put (out, offset, 8);
    put (out, size, 8);
    put (out, 0, 4);
    put (out, 0, 4);
    put (out, 1, 8);
    put (out, 0, 8);
  };
  out += std::string (64, '\0');
  for (size_t i = 0; i < sections.size (); i++)
    header (name_offsets[i], 1, offsets[i], sections[i].second.size ());
  header (shstrtab_name, 3, names_offset, names.size ());
  return out;
}

// A .debug_frame CIE (code factor 4, data factor -8, return column 65,
// CFA r1+0) and an FDE for 0x1000..0x1020 whose instructions follow.
inline std::string
small_frame (const std::string &instructions)
{
  std::string cie;
  put (cie, 0xffffffff, 4);
  cie += std::string ("\x01\0\x04\x78\x41\x0c\x01\x00", 8);
  while ((cie.size () + 4) % 8 != 0)
    cie += '\0';
  std::string out;
  put (out, cie.size (), 4);
  out += cie;
  std::string fde;
  put (fde, 0, 4);
  put (fde, 0x1000, 8);
  put (fde, 0x20, 8);
  fde += instructions;
  put (out, fde.size (), 4);
  return out + fde;
}

// A version 4 unit of BODY (the DIEs), 8-byte addresses.
inline std::string
unit (const std::string &body)
{
  std::string out;
  put (out, 7 + body.size (), 4);
  put (out, 4, 2);
  put (out, 0, 4);
  out += '\x08';
  return out + body;
}

// One abbreviation: 1, compile unit, with children, DW_AT_name as a string.
inline const std::string good_abbrev ("\x01\x11\x01\x03\x08\x00\x00\x00", 8);

}  // namespace dwarf_fixture

// Hand-made DWARF for the reading layer's tests: a big-endian 64-bit ELF
// object written with given sections, units and abbreviations built from
// bytes, and the units of such an object read with their messages caught.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "dwarf-test-support.h"
#include "dwarf2.h"
#include "oxel-test-support.h"
#include "test-files.h"

// A namespace of their own: other test files of the folder have helpers of
// the same names.
namespace dwarf_hand_made
{
struct section_spec
{
  const char *name;
  std::string bytes;
  flagword flags = CONTENTS | DEBUGGING;
  unsigned align_log2 = 0;
};

// Writes a big-endian 64-bit ELF object at PATH holding SECTIONS.
inline void
write_object (const std::string &path, const std::vector<section_spec> &sections)
{
  oxel *out = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  std::vector<asection *> made;
  for (const section_spec &s : sections)
    {
      asection *section = oxel_add_section_with_flags (out, s.name, s.flags);
      ASSERT_NE (section, nullptr);
      section->align_log2 = s.align_log2;
      ASSERT_TRUE (oxel_assign_section_size (section, s.bytes.size ()));
      made.push_back (section);
    }
  for (size_t i = 0; i < sections.size (); i++)
    if (!sections[i].bytes.empty () && (sections[i].flags & CONTENTS) != 0)
      {
        ASSERT_TRUE (oxel_write_section_contents (out, made[i], sections[i].bytes.data (), 0,
                                                  sections[i].bytes.size ()));
      }
  ASSERT_TRUE (oxel_close_file (out));
}

inline std::string
temp_path (const char *stem)
{
  return std::string ("/tmp/") + stem + "-" + std::to_string (getpid ()) + ".o";
}

// A 32-bit DWARF unit of VERSION around BODY (the first DIE onwards), its
// abbreviations at offset 0.
inline std::string
unit (int version, const std::string &body, int address_size = 8)
{
  std::string header = be (version, 2);
  if (version >= 5)
    header += byte_string ({ 1, address_size }) + be (0, 4);
  else
    header += be (0, 4) + byte_string ({ address_size });
  std::string rest = header + body;
  return be (rest.size (), 4) + rest;
}

// Reads the units of a hand-made object and collects the messages.
struct hand_made
{
  std::string path;
  captured_messages messages;
  std::unique_ptr<dwarf_file> opened;
  std::vector<comp_unit *> read;

  hand_made (const char *stem, const std::vector<section_spec> &sections) : path (temp_path (stem))
  {
    write_object (path, sections);
    opened = std::make_unique<dwarf_file> (path);
    if (opened->file != nullptr && opened->prepare ())
      read = opened->units ();
  }
  ~hand_made ()
  {
    opened.reset ();
    unlink (path.c_str ());
  }
};

// Abbreviation 1: a compile unit with the given (attribute, form) pairs.
inline std::string
abbrev_unit (std::initializer_list<int> pairs, int tag = 0x11, bool children = false)
{
  std::string text = byte_string ({ 1, tag, children ? 1 : 0 });
  for (int b : pairs)
    text += (char) b;
  return text + byte_string ({ 0, 0, 0 });
}

// A compile unit named by a string, and one such unit named "a.c".
inline const std::string name_abbrev = abbrev_unit ({ 0x03, 0x08 });
inline const std::string good_unit = unit (4, byte_string ({ 1 }) + cstr ("a.c"));
}  // namespace dwarf_hand_made

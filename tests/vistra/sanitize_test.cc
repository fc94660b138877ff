// Section names with control bytes and UTF-8, shown through -h in each
// -U mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "elf-headers.h"
#include "run.h"
#include "test-files.h"

namespace
{
// Where the name of each section starts in OBJECT, by section index.
std::vector<uint64_t>
name_positions (const std::string &object)
{
  elf_headers headers = read_elf_headers (object);
  std::vector<uint64_t> out;
  if (headers.file.e_shstrndx < headers.sections.size ())
    for (const elf_section_header &h : headers.sections)
      out.push_back (headers.sections[headers.file.e_shstrndx].offset + h.name_offset);
  return out;
}

// prog-64be.o with .text, .data, .rodata and .comment renamed in place
// (same lengths): a 4-byte UTF-8 character, a tab, a 2-byte character
// and a lone lead byte followed by a letter.
std::string
renamed_object ()
{
  std::string object = fixture_bytes ("prog-64be.o");
  std::vector<uint64_t> names = name_positions (fixture_path ("prog-64be.o"));
  struct rename
  {
    unsigned index;
    const char *from;
    const char *to;
  };
  const rename renames[] = {
    {2, ".text", ".\xf0\x9f\x98\x80"},
    {4, ".data", ".d\tta"},
    {5, ".rodata", ".\xc3\xa9" "data"},
    {7, ".comment", ".\xc3" "Aommen"},
  };
  for (const rename &r : renames)
    {
      EXPECT_LT (r.index, names.size ());
      if (r.index >= names.size ())
        return object;
      size_t at = names[r.index];
      EXPECT_EQ (object.compare (at, strlen (r.from) + 1, std::string (r.from) + '\0'), 0) << r.from;
      object.replace (at, strlen (r.to), r.to);
    }
  return object;
}

TEST (VistraSanitize, SectionNamesByUnicodeMode)
{
  struct mode_case
  {
    const char *option;
    const char *text, *data, *rodata, *comment;
  };
  const mode_case cases[] = {
    {"--unicode=default", ".\xf0\x9f\x98\x80", ".d^Ita", ".\xc3\xa9" "data", ".\xc3" "Aommen"},
    {"-Ul", ".\xf0\x9f\x98\x80", ".d^Ita", ".\xc3\xa9" "data", ".\xc3" "Aommen"},
    {"-Ue", ".\\u01f600", ".d^Ita", ".\\u00e9data", ".\xc3" "Aommen"},
    {"-Ux", ".<0xf09f9880>", ".d^Ita", ".<0xc3a9>data", ".\xc3" "Aommen"},
    {"-Ui", ".{0xf09f9880}", ".d^Ita", ".{0xc3a9}data", ".\xc3" "Aommen"},
    // Not a terminal: highlighting leaves the plain escapes.
    {"-Uh", ".\\u01f600", ".d^Ita", ".\\u00e9data", ".\xc3" "Aommen"},
  };
  scratch_dir dir;
  std::string path = dir.file ("names.o");
  write_file (path, renamed_object ());
  for (const mode_case &c : cases)
    {
      run_result r = run_program ("vistra", {"-h", "-w", c.option, path});
      EXPECT_EQ (r.status, 0) << c.option << r.err;
      for (const char *name : {c.text, c.data, c.rodata, c.comment})
        EXPECT_NE (r.out.find (std::string (" ") + name + " "), std::string::npos) << c.option << " " << name << "\n"
                                                                                   << r.out;
    }
}

TEST (VistraSanitize, JSectionNamesAreMatchedRaw)
{
  // -j compares the name as stored; the display shows it sanitised.
  scratch_dir dir;
  std::string path = dir.file ("names.o");
  write_file (path, renamed_object ());
  run_result r = run_program ("vistra", {"-s", "-j", ".d\tta", path});
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out.substr (r.out.find ("Contents")),
             "Contents of section .d^Ita:\n"
             " 0000 00000003                             ....            \n");
}
}  // namespace

// Section contents with relocations applied without a link, on the objects
// of tests/oxel/fixtures/compress/: every field a relocation of the
// llvm-readelf listing names holds the symbol's value plus the addend, the
// rest of the section is as stored, and the file is left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"
#include "test-files.h"

namespace
{
const std::string fixtures = std::string (FIXTURE_DIR) + "/compress/";


// Opens PATH with FLAGS added before recognition; VECTOR, when given, is
// the only one tried.
opened_file
open_object (const std::string &path, flagword flags = 0, const oxel_format_vector *vector = nullptr)
{
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  if (file == nullptr)
    return nullptr;
  file->flags |= flags;
  opened_file owned (file);
  const oxel_format_vector *const only[] = {vector, nullptr};
  const oxel_format_vector *const *saved = _oxel_probe_vectors;
  if (vector != nullptr)
    _oxel_probe_vectors = only;
  bool recognised = oxel_probe_format (file, OXEL_KIND_OBJECT);
  _oxel_probe_vectors = saved;
  if (!recognised)
    return nullptr;
  return owned;
}

std::string
stored (oxel *file, asection *section)
{
  oxel_byte *bytes = nullptr;
  if (!oxel_read_entire_section (file, section, &bytes))
    return "<failed>";
  std::string text (reinterpret_cast<char *> (bytes), section->size);
  free (bytes);
  return text;
}

std::string
relocated (oxel *file, const char *name)
{
  asection *section = oxel_lookup_section (file, name);
  if (section == nullptr)
    return "<no section>";
  oxel_byte *bytes = oxel_fetch_section_with_relocs_applied (file, section, nullptr, nullptr);
  if (bytes == nullptr)
    return "<failed>";
  std::string text (reinterpret_cast<char *> (bytes), section->size);
  free (bytes);
  return text;
}

// One entry of an llvm-readelf relocation listing.
struct listed_reloc
{
  uint64_t offset;
  std::string type;
  uint64_t value;  // symbol value plus addend
};

std::vector<listed_reloc>
listed_relocs (const std::string &object, const std::string &section)
{
  std::vector<listed_reloc> relocs;
  std::istringstream in (read_file (fixtures + object + ".relocs"));
  bool inside = false;
  for (std::string line; std::getline (in, line);)
    {
      if (line.rfind ("Relocation section", 0) == 0)
        {
          inside = line.find ("'" + section + "'") != std::string::npos;
          continue;
        }
      std::istringstream fields (line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;)
        f.push_back (w);
      if (!inside || f.size () != 7 || f[0] == "Offset")
        continue;
      uint64_t addend = std::stoull (f[6], nullptr, 16);
      uint64_t value = std::stoull (f[3], nullptr, 16);
      relocs.push_back ({std::stoull (f[0], nullptr, 16), f[2], f[5] == "+" ? value + addend : value - addend});
    }
  return relocs;
}

void
put (std::string &bytes, size_t offset, uint64_t value, unsigned size, bool big)
{
  for (unsigned i = 0; i < size; i++)
    bytes[offset + (big ? size - 1 - i : i)] = (char) (value >> (8 * i));
}
}

// .debug_info and .debug_line of relocatable objects: the stored bytes with
// each relocated field filled in, references between debugging sections
// resolving to offsets within their targets. The same object with its
// debugging sections compressed by clang gives the same bytes. The
// little-endian vector, outside the default list, is named.
TEST (oxel_relocated_contents, debugging_sections_of_objects)
{
  for (const char *flavour : {"be64", "le64", "be32"})
    for (const char *name : {".debug_info", ".debug_line"})
      {
        SCOPED_TRACE (std::string (flavour) + " " + name);
        std::string object = std::string ("plain-") + flavour + ".o";
        bool big = std::string (flavour) != "le64";
        const oxel_format_vector *target = big ? nullptr : &oxel_elf64_powerpcle_freebsd_vec;
        opened_file file = open_object (fixtures + object, 0, target);
        ASSERT_TRUE (file);
        std::string expected = stored (file.get (), oxel_lookup_section (file.get (), name));
        std::vector<listed_reloc> relocs = listed_relocs (object, std::string (".rela") + name);
        ASSERT_FALSE (relocs.empty ());
        for (const listed_reloc &r : relocs)
          {
            ASSERT_TRUE (r.type.ends_with ("ADDR32") || r.type.ends_with ("ADDR64")) << r.type;
            put (expected, r.offset, r.value, r.type.ends_with ("ADDR64") ? 8 : 4, big);
          }
        captured_messages messages;
        EXPECT_EQ (relocated (file.get (), name), expected);
        EXPECT_TRUE (messages.lines ().empty ());

        opened_file compressed = open_object (fixtures + "zlib-" + flavour + ".o", OXEL_DECOMPRESS, target);
        ASSERT_TRUE (compressed);
        EXPECT_EQ (relocated (compressed.get (), name), expected);
      }
}

// A relocation against an undefined symbol (the TOC entry of an external
// variable) gives no message; the field holds what the relocation computes
// with the symbol's value 0.
TEST (oxel_relocated_contents, undefined_symbols_are_quiet)
{
  opened_file file = open_object (fixtures + "plain-be64.o");
  ASSERT_TRUE (file);
  captured_messages messages;
  EXPECT_EQ (relocated (file.get (), ".toc"), std::string (8, '\0'));
  EXPECT_TRUE (messages.lines ().empty ());
}

// An executable's debugging sections come back byte for byte as stored.
TEST (oxel_relocated_contents, executables_are_not_relocated)
{
  opened_file file = open_object (fixtures + "plain-be64.exe");
  ASSERT_TRUE (file);
  asection *info = oxel_lookup_section (file.get (), ".debug_info");
  ASSERT_NE (info, nullptr);
  std::string bytes = read_file (fixtures + "plain-be64.exe").substr ((size_t) info->filepos, info->size);
  EXPECT_EQ (relocated (file.get (), ".debug_info"), bytes);
}

// The caller's buffer and symbols are used; afterwards the file has its
// own output places, link chain and no link-output mark.
TEST (oxel_relocated_contents, file_left_as_found)
{
  opened_file file = open_object (fixtures + "plain-be64.o");
  ASSERT_TRUE (file);
  oxel *f = file.get ();
  asection *info = oxel_lookup_section (f, ".debug_info");
  asection *text = oxel_lookup_section (f, ".text");
  asection *abbrev = oxel_lookup_section (f, ".debug_abbrev");
  text->output_section = abbrev;
  text->offset_in_output = 0x40;
  oxel sentinel {};
  f->link_next = &sentinel;

  ASSERT_TRUE (oxel_link_load_symbol_table (f));
  asymbol **symbols = f->output_symbols;
  ASSERT_NE (symbols, nullptr);
  std::vector<oxel_byte> buffer (info->size);
  EXPECT_EQ (oxel_fetch_section_with_relocs_applied (f, info, buffer.data (), symbols), buffer.data ());
  // .text kept its place in an output: the low address of the unit is the
  // output's address plus the offset there.
  EXPECT_EQ (oxel_load_be64 (buffer.data () + 0x1e), 0x40u);

  EXPECT_EQ (f->output_symbols, symbols);
  EXPECT_EQ (f->link_next, &sentinel);
  EXPECT_FALSE (f->link_output);
  EXPECT_EQ (text->output_section, abbrev);
  EXPECT_EQ (text->offset_in_output, 0x40u);
  EXPECT_EQ (info->output_section, nullptr);
  EXPECT_EQ (abbrev->offset_in_output, 0u);
  f->link_next = nullptr;
}

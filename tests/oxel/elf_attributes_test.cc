// Object attributes read from their section, the compatibility check of a
// link, and the core-note appender.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "ppc-test-support.h"

namespace
{
// An attribute section of FILE holding BYTES, read into its attributes.
void
parse (oxel *file, const std::string &bytes)
{
  asection *s = oxel_add_section_with_flags (file, ".gnu.attributes", CONTENTS | IN_MEMORY);
  s->contents = reinterpret_cast<oxel_byte *> (const_cast<char *> (bytes.data ()));
  s->size = bytes.size ();
  Elf_Internal_Shdr *header = &oxel_elf_section_data (s)->this_hdr;
  header->sh_type = SHT_GNU_ATTRIBUTES;
  header->sh_size = bytes.size ();
  header->section = s;
  _oxel_elf_parse_attributes (file, header);
  s->contents = nullptr;
}

std::string
be32 (uint32_t v)
{
  char b[4];
  oxel_store_be32 (v, b);
  return std::string (b, 4);
}

// A vendor subsection holding one file-wide sub-subsection of ATTRIBUTES.
std::string
subsection (const std::string &vendor, const std::string &attributes)
{
  std::string file_part = std::string ("\x01", 1) + be32 (5 + attributes.size ()) + attributes;
  return be32 (4 + vendor.size () + 1 + file_part.size ()) + vendor + std::string (1, '\0') + file_part;
}

const elf_attribute &
gnu (oxel *file, unsigned tag)
{
  return oxel_elf_object_data (file)->known_attributes[1][tag];
}
}

TEST (elf_attributes, gnu_attributes_of_each_kind)
{
  ppc_detached f (&oxel_elf64_powerpc_vec);
  // Tag 4 = 9, tag 5 = "xy", tag 32 = 1 "gnu", tag 200 = 7 then 8.
  std::string attrs = std::string ("\x04\x09\x05xy\0\x20\x01gnu\0\xc8\x01\x07\xc8\x01\x08", 18);
  captured_messages messages;
  parse (f.get (), "A" + subsection ("aeabi", "\x04\x02") + subsection ("gnu", attrs));
  EXPECT_TRUE (messages.lines ().empty ());
  EXPECT_EQ (gnu (f.get (), 4).value, 9u);
  EXPECT_EQ (gnu (f.get (), 4).kind, 1);
  EXPECT_STREQ (gnu (f.get (), 5).string, "xy");
  EXPECT_EQ (gnu (f.get (), 5).kind, 2);
  EXPECT_EQ (gnu (f.get (), 32).value, 1u);
  EXPECT_STREQ (gnu (f.get (), 32).string, "gnu");
  EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 200), 7u);
  const elf_attribute_list *list = f.elf ()->other_attributes[1];
  ASSERT_NE (list, nullptr);
  ASSERT_NE (list->next, nullptr);
  EXPECT_EQ (list->next->attribute.value, 8u);
  // The other vendor's subsection was skipped whole.
  EXPECT_EQ (f.elf ()->known_attributes[0][4].value, 0u);
}

TEST (elf_attributes, damaged_sections_are_cut_short)
{
  struct row
  {
    std::string bytes;
    const char *message;
    uint32_t tag4;
  };
  const row rows[] = {
    {"A" + be32 (3) + "gnu", "test.o: error: attribute section length too small: 3", 0},
    {"B" + subsection ("gnu", "\x04\x01"), nullptr, 0},
    // A length beyond the section is cut to the section.
    {"A" + be32 (100) + std::string ("gnu\0\x01", 5) + be32 (7) + "\x04\x01", nullptr, 1},
    // A sub-subsection that does not cover its own head ends the vendor.
    {"A" + be32 (14) + std::string ("gnu\0\x01", 5) + be32 (2) + "\x04", nullptr, 0},
    // A string without its NUL stays inside the section.
    {"A" + subsection ("gnu", "\x04\x03\x05zz"), nullptr, 3},
    {"A" + be32 (0), nullptr, 0},
  };
  for (const row &w : rows)
    {
      ppc_detached f (&oxel_elf64_powerpc_vec);
      captured_messages messages;
      parse (f.get (), w.bytes);
      if (w.message == nullptr)
        {
          EXPECT_TRUE (messages.lines ().empty ());
        }
      else
        {
          ASSERT_EQ (messages.lines ().size (), 1u);
          EXPECT_EQ (messages.lines ()[0], w.message);
        }
      EXPECT_EQ (gnu (f.get (), 4).value, w.tag4);
    }
}

TEST (elf_attributes, compatibility_tags_of_a_link)
{
  ppc_link_output out ("elf64-powerpc");
  ASSERT_NE (out.get (), nullptr);
  ppc_detached input (&oxel_elf64_powerpc_vec, "in.o");
  captured_messages messages;
  EXPECT_TRUE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));

  char gnu_name[] = "gnu";
  char other_name[] = "aeabi";
  input.elf ()->known_attributes[1][32] = {3, 1, gnu_name};
  EXPECT_FALSE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  out.elf ()->known_attributes[1][32] = {3, 1, gnu_name};
  EXPECT_TRUE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  out.elf ()->known_attributes[1][32] = {3, 2, gnu_name};
  EXPECT_FALSE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  input.elf ()->known_attributes[1][32] = {3, 1, other_name};
  EXPECT_FALSE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  ASSERT_EQ (messages.lines ().size (), 3u);
  EXPECT_EQ (messages.lines ()[0], "error: in.o: object tag '1, gnu' is incompatible with tag '0, '");
  EXPECT_EQ (messages.lines ()[1], "error: in.o: object tag '1, gnu' is incompatible with tag '2, gnu'");
  EXPECT_EQ (messages.lines ()[2],
             "error: in.o: object has vendor-specific contents that must be processed by the 'aeabi' toolchain");
}

TEST (elf_core_notes, appended_notes_are_padded)
{
  ppc_detached f (&oxel_elf64_powerpc_vec, "core");
  int size = 0;
  char *notes = oxel_elfcore_append_note (f.get (), nullptr, &size, "CORE", 7, "abcde", 5);
  ASSERT_NE (notes, nullptr);
  EXPECT_EQ (size, 28);
  EXPECT_EQ (std::string (notes, 28),
             be32 (5) + be32 (5) + be32 (7) + std::string ("CORE\0\0\0\0abcde\0\0\0", 16));
  notes = oxel_elfcore_append_note (f.get (), notes, &size, nullptr, 1, "xy", 2);
  ASSERT_NE (notes, nullptr);
  EXPECT_EQ (size, 28 + 16);
  EXPECT_EQ (std::string (notes + 28, 16), be32 (0) + be32 (2) + be32 (1) + std::string ("xy\0\0", 4));
  int limit = 0x7ffffff0;
  EXPECT_EQ (oxel_elfcore_append_note (f.get (), notes, &limit, "CORE", 1, "x", 1), nullptr);
  EXPECT_EQ (limit, 0x7ffffff0);
  free (notes);
}

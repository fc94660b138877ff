// Object attributes read from their section (also as a file is opened),
// stored, copied and written back, the compatibility check of a link, and
// the core-note appender.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "installed.h"
#include "ppc-test-support.h"

namespace
{
// An attribute section of FILE holding BYTES, read into its attributes.
void
parse (oxel *file, const std::string &bytes)
{
  // The section borrows the caller's bytes as its in-memory contents, and its header is filled in
  // by hand because a detached file has none read from disk. The pointer is cleared after the
  // parse, since BYTES may be a temporary that is gone once the caller's statement ends.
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

// A vendor subsection holding one file-wide sub-subsection of ATTRIBUTES.
std::string
subsection (const std::string &vendor, const std::string &attributes)
{
  // Both lengths count themselves. For "gnu" with two attribute bytes the inner one is 1 tag byte
  // + 4 length bytes + 2 = 7, and the outer one is 4 + 3 + 1 NUL + 7 = 15. The lengths are written
  // big-endian, so this suits only big-endian files.
  std::string file_part = std::string ("\x01", 1) + be32 (5 + attributes.size ()) + attributes;
  return be32 (4 + vendor.size () + 1 + file_part.size ()) + vendor + std::string (1, '\0') + file_part;
}

// Index 1 picks the "gnu" vendor's table. Only tags small enough for the fixed table may be asked
// for; larger ones, such as 200, are kept in the other_attributes list.
const elf_attribute &
gnu (oxel *file, unsigned tag)
{
  return oxel_elf_object_data (file)->known_attributes[1][tag];
}

std::string
attributes_fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/elf-attributes/" + name;
}

// The attribute section that FILE's attributes make.
std::string
written (oxel *file)
{
  // A file with nothing to write has size 0, and then the writer is not called at all.
  oxel_size_type size = oxel_elf_attributes_section_size (file);
  std::string bytes (size, '\0');
  if (size != 0)
    oxel_elf_set_obj_attr_contents (file, reinterpret_cast<oxel_byte *> (bytes.data ()), size);
  return bytes;
}

// The LLVM section lister the round trip is checked with.
constexpr const char section_lister[] = "/usr/bin/llvm-readelf";
}

TEST (elf_attributes, gnu_attributes_of_each_kind)
{
  // The explicit length 18 keeps the NULs embedded in the literal. Tag 200 needs two ULEB128
  // bytes: 0xc8 gives 72 and 0x01 adds 128.
  ppc_detached f (&oxel_elf64_powerpc_vec);
  // Tag 4 = 9, tag 5 = "xy", tag 32 = 1 "gnu", tag 200 = 7 then 8.
  std::string attrs = std::string ("\x04\x09\x05xy\0\x20\x01gnu\0\xc8\x01\x07\xc8\x01\x08", 18);
  captured_messages messages;
  parse (f.get (), "A" + subsection ("aeabi", "\x04\x02") + subsection ("gnu", attrs));
  EXPECT_TRUE (messages.lines ().empty ());
  EXPECT_EQ (gnu (f.get (), 4).value, 9u);
  // The kind is a set of bits: 1 for an integer value, 2 for a string. Tag 32 carries both.
  EXPECT_EQ (gnu (f.get (), 4).kind, 1);
  EXPECT_STREQ (gnu (f.get (), 5).string, "xy");
  EXPECT_EQ (gnu (f.get (), 5).kind, 2);
  EXPECT_EQ (gnu (f.get (), 32).value, 1u);
  EXPECT_STREQ (gnu (f.get (), 32).string, "gnu");
  // A repeated tag keeps both entries in file order. The fetch returns the first one, 7, and the 8
  // is found in the next list node.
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
  // A null message means the parse must stay silent. tag4 is the value tag 4 must have afterwards,
  // with 0 standing for an attribute that was never reached.
  struct row
  {
    std::string bytes;
    const char *message;
    uint32_t tag4;
  };
  // A length of 3 is too small because the length field alone takes 4 bytes. In the row with
  // length 100 only 15 bytes follow the "A", yet tag 4 is still read as 1. The "B" row has a
  // version byte other than "A", so its otherwise well-formed subsection is ignored without a
  // message.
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
    // A vendor name without its NUL ends the parse.
    {"A" + be32 (8) + "gnuX" + subsection ("gnu", "\x04\x01"), nullptr, 0},
    // A ULEB128 longer than 64 bits keeps its low 32 bits; one cut off by
    // the end of its sub-subsection keeps what it read.
    {"A" + subsection ("gnu", "\x04\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f"), nullptr, 0xffffffff},
    {"A" + subsection ("gnu", "\x04\x85\x80"), nullptr, 5},
    // A sub-subsection length beyond its vendor is cut to the vendor.
    {"A" + be32 (16) + std::string ("gnu\0\x01", 5) + be32 (0x7fffffff) + "\x04\x06" + "A", nullptr, 6},
  };
  for (const row &w : rows)
    {
      // A new file for each row, so that attributes read from one row cannot satisfy the next.
      ppc_detached f (&oxel_elf64_powerpc_vec);
      captured_messages messages;
      parse (f.get (), w.bytes);
      if (w.message == nullptr)
        {
          EXPECT_TRUE (messages.lines ().empty ());
        }
      else
        {
          // This has to be an ASSERT, as the next line indexes the first message.
          ASSERT_EQ (messages.lines ().size (), 1u);
          EXPECT_EQ (messages.lines ()[0], w.message);
        }
      EXPECT_EQ (gnu (f.get (), 4).value, w.tag4);
    }
}

TEST (elf_attributes, stored_attributes_make_the_section)
{
  // Each row stores attributes through the library calls and gives the bytes expected inside the
  // "gnu" subsection, without the headers around them.
  struct row
  {
    const char *what;
    std::function<void (oxel *)> store;
    std::string attributes;       // the "gnu" attributes written, empty for no section
  };
  // Zero integers and empty strings equal the default and are left out, and so are tags 0 and 1
  // whatever their value. If nothing remains, no section is made.
  const row rows[] = {
    {"one integer", [] (oxel *f) { oxel_elf_attr_store_int (f, 1, 4, 1); }, std::string ("\x04\x01", 2)},
    {"zero integers", [] (oxel *f) { oxel_elf_attr_store_int (f, 1, 4, 0); oxel_elf_attr_store_int (f, 1, 300, 0); },
     ""},
    {"empty string", [] (oxel *f) { oxel_elf_attr_store_string (f, 1, 5, ""); }, ""},
    {"one-letter string", [] (oxel *f) { oxel_elf_attr_store_string (f, 1, 5, "z"); }, std::string ("\x05z\0", 3)},
    {"compatibility tag", [] (oxel *f) { oxel_elf_attr_store_int_string (f, 1, 32, 1, "gnu"); },
     std::string ("\x20\x01gnu\0", 6)},
    {"large tag twice",
     [] (oxel *f) {
       // Storing a large tag again adds a second entry instead of replacing the first, and both
       // are written in the order they were stored.
       oxel_elf_attr_store_int (f, 1, 200, 7);
       oxel_elf_attr_store_int (f, 1, 200, 8);
     },
     std::string ("\xc8\x01\x07\xc8\x01\x08", 6)},
    {"ascending order",
     [] (oxel *f) {
       // Stored as 300, 12, 4, 100 but written as 4, 12, 100, 300. The pair 0xac 0x02 is 300 in
       // ULEB128, 44 + 2 * 128, and appears once as the value of tag 12 and once as a tag.
       oxel_elf_attr_store_int (f, 1, 300, 1);
       oxel_elf_attr_store_int (f, 1, 12, 300);
       oxel_elf_attr_store_int (f, 1, 4, 2);
       oxel_elf_attr_store_int (f, 1, 100, 3);
     },
     std::string ("\x04\x02\x0c\xac\x02\x64\x03\xac\x02\x01", 10)},
    {"written even when empty, never written",
     [] (oxel *f) {
       // Kind bit 4 forces out a default value: tag 6 writes a zero byte and tag 7 a lone NUL. Bit
       // 8 does the reverse, so tag 8 is missing from the output although its value is 3.
       elf_attribute *a = oxel_elf_attr_store_int (f, 1, 6, 0);
       a->kind |= 4;
       a = oxel_elf_attr_store_string (f, 1, 7, "");
       a->kind |= 4;
       oxel_elf_attr_store_int (f, 1, 8, 3)->kind |= 8;
     },
     std::string ("\x06\x00\x07\x00", 4)},
    {"tags 0 and 1", [] (oxel *f) { oxel_elf_attr_store_int (f, 1, 0, 1); oxel_elf_attr_store_string (f, 1, 1, "x"); },
     ""},
  };
  for (const row &w : rows)
    {
      SCOPED_TRACE (w.what);
      ppc_detached f (&oxel_elf64_powerpc_vec);
      w.store (f.get ());
      // Without attributes even the leading "A" is absent, so the expected section is empty and
      // not just a header.
      std::string expected = w.attributes.empty () ? "" : "A" + subsection ("gnu", w.attributes);
      EXPECT_EQ (written (f.get ()), expected);
      EXPECT_EQ (oxel_elf_attributes_section_size (f.get ()), expected.size ());
    }

  ppc_detached f (&oxel_elf64_powerpc_vec);
  oxel_elf_attr_store_int (f.get (), 1, 200, 7);
  oxel_elf_attr_store_int (f.get (), 1, 200, 8);
  EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 200), 7u);
  EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 201), 0u);
  // 1 byte for the "A", then 13 for the outer length, "gnu" with its NUL and the 5-byte inner
  // head, then two attributes of 3 bytes each.
  EXPECT_EQ (written (f.get ()).size (), 1u + 13 + 6);
  // The edge case of a lone tag 4 = 1, byte for byte.
  ppc_detached lone (&oxel_elf64_powerpc_vec);
  oxel_elf_attr_store_int (lone.get (), 1, 4, 1);
  // The outer length 0x0f covers everything after the "A", and the inner length 7 covers its own
  // 5-byte head and the two attribute bytes.
  EXPECT_EQ (written (lone.get ()), std::string ("A\0\0\0\x0fgnu\0\x01\0\0\0\x07\x04\x01", 16));
}

TEST (elf_attributes, misuse_stops_the_program)
{
  // The lone attribute needs 16 bytes, so passing 15 must abort even though the buffer itself is
  // large enough: the size has to equal the computed one. EXPECT_EXIT runs the block in a child
  // process, so the abort does not end the test run.
  EXPECT_EXIT (
    {
      ppc_detached f (&oxel_elf64_powerpc_vec);
      oxel_elf_attr_store_int (f.get (), 1, 4, 1);
      oxel_byte buffer[64];
      oxel_elf_set_obj_attr_contents (f.get (), buffer, 15);
    },
    ::testing::ExitedWithCode (1), "internal error, aborting at .* in .*oxel_elf_set_obj_attr_contents");
  // Vendor indexes are 0 and 1, so 2 stops the program as soon as the kind of the tag is looked
  // up.
  EXPECT_EXIT (
    {
      ppc_detached f (&oxel_elf64_powerpc_vec);
      oxel_elf_attr_store_int (f.get (), 2, 4, 1);
    },
    ::testing::ExitedWithCode (1), "internal error, aborting at .* in .*_oxel_elf_obj_attrs_arg_type");
}

// Objects from llvm-mc are read as they are opened, and their attributes
// write back the section byte for byte, in each class and byte order.
TEST (elf_attributes, real_objects_read_when_opened)
{
  // The three objects hold the same attributes, so one set of expectations serves a 64-bit file of
  // each byte order and a 32-bit one.
  for (const char *name : {"gnu64.o", "gnu64le.o", "gnu32.o"})
    {
      SCOPED_TRACE (name);
      ppc_opened f (attributes_fixture (name));
      ASSERT_TRUE (f.recognised ());
      EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 4), 2u);
      EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 8), 1u);
      EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 12), 2u);
      EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 200), 300u);
      // Comparing with the section's original bytes also checks that the lengths are written in
      // the byte order of the file.
      EXPECT_EQ (written (f.get ()), section_bytes (f.get (), ".gnu.attributes"));
    }
}

// A damaged attribute section is reported while the file is opened, and
// the file stays readable.
TEST (elf_attributes, damaged_section_of_a_real_object)
{
  std::string bytes = read_file (attributes_fixture ("gnu64.o"));
  file_ptr where;
  {
    // The intact fixture is opened only to learn where the section lies in the file, and is closed
    // again at the end of the block.
    ppc_opened f (attributes_fixture ("gnu64.o"));
    ASSERT_TRUE (f.recognised ());
    where = oxel_lookup_section (f.get (), ".gnu.attributes")->filepos;
  }
  // Skips the "A" and overwrites the 4-byte length in place, so no other offset in the file moves.
  // The big-endian bytes match this fixture's byte order.
  bytes.replace ((size_t) where + 1, 4, be32 (3));
  scratch_dir dir;
  write_file (dir.file ("bad.o"), bytes);
  captured_messages messages;
  ppc_opened f (dir.file ("bad.o"));
  ASSERT_TRUE (f.recognised ());
  ASSERT_FALSE (messages.lines ().empty ());
  // Only the last message is compared, which allows the damage to be reported more than once while
  // the file is being recognised.
  EXPECT_EQ (messages.lines ().back (), dir.file ("bad.o") + ": error: attribute section length too small: 3");
  // The intact object has 2 here; 0 shows that nothing was taken from the damaged section.
  EXPECT_EQ (oxel_elf_attr_fetch_int (f.get (), 1, 4), 0u);
}

TEST (elf_attributes, copied_to_another_file)
{
  ppc_detached in (&oxel_elf64_powerpc_vec);
  // Tag 7 holds an empty string, which the writer drops. That is why 22 bytes go in and the
  // expected output below has 20.
  std::string attrs = std::string ("\x04\x09\x05xy\0\x20\x01gnu\0\x07\0\xc8\x01\x07\xc9\x01zz\0", 22);
  parse (in.get (), "A" + subsection ("gnu", attrs));
  // The output is of the 32-bit class, to show that the copy does not depend on both files having
  // the same one.
  ppc_detached out (&oxel_elf32_powerpc_vec, "out.o");
  _oxel_elf_copy_obj_attributes (in.get (), out.get ());
  EXPECT_EQ (written (out.get ()), written (in.get ()));
  EXPECT_EQ (written (out.get ()), "A" + subsection ("gnu", std::string ("\x04\x09\x05xy\0\x20\x01gnu\0\xc8\x01\x07\xc9\x01zz\0", 20)));
  // The text is equal but the pointer differs: the copy owns its strings and does not rely on the
  // input staying open.
  EXPECT_NE (gnu (out.get (), 5).string, gnu (in.get (), 5).string);
  EXPECT_STREQ (gnu (out.get (), 32).string, "gnu");
  // Nothing is copied to or from a file of another flavour.
  ppc_detached raw (&oxel_binary_vec, "raw");
  // With a raw binary file on either side the call does nothing, so the output keeps the
  // attributes it got from the first copy.
  _oxel_elf_copy_obj_attributes (in.get (), raw.get ());
  _oxel_elf_copy_obj_attributes (raw.get (), out.get ());
  EXPECT_EQ (written (out.get ()), written (in.get ()));
}

// An output whose attribute section the library sizes and fills, written
// by the ELF writer and read back.
TEST (elf_attributes, written_through_the_elf_writer)
{
  scratch_dir dir;
  std::string path = dir.file ("out.o");
  ppc_opened in (attributes_fixture ("gnu64.o"));
  ASSERT_TRUE (in.recognised ());
  oxel *out = oxel_open_for_writing (path.c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  ASSERT_TRUE (oxel_set_machine (out, oxel_arch_of (in.get ()), oxel_mach_of (in.get ())));
  _oxel_elf_copy_obj_attributes (in.get (), out);
  // The size below must be taken after this last store, because the section is sized from it and
  // the writer aborts when the size it is given does not match the attributes.
  oxel_elf_attr_store_string (out, 1, 67, "tune");
  oxel_size_type size = oxel_elf_attributes_section_size (out);
  asection *s = oxel_add_section_with_flags (out, ".gnu.attributes", CONTENTS | READONLY);
  ASSERT_NE (s, nullptr);
  // The type is set by hand so that the section is read as attributes when the file is opened
  // again.
  oxel_elf_section_data (s)->this_hdr.sh_type = SHT_GNU_ATTRIBUTES;
  ASSERT_TRUE (oxel_assign_section_size (s, size));
  ASSERT_TRUE (oxel_assign_symbol_table (out, nullptr, 0));
  std::string contents (size, '\0');
  // The attributes are turned into bytes in a buffer and then written like any other section
  // contents, before the close that finishes the file.
  oxel_elf_set_obj_attr_contents (out, reinterpret_cast<oxel_byte *> (contents.data ()), size);
  ASSERT_TRUE (oxel_write_section_contents (out, s, contents.data (), 0, size));
  ASSERT_TRUE (oxel_close_file (out));

  ppc_opened back (path);
  ASSERT_TRUE (back.recognised ());
  EXPECT_EQ (oxel_elf_attr_fetch_int (back.get (), 1, 4), 2u);
  EXPECT_EQ (oxel_elf_attr_fetch_int (back.get (), 1, 200), 300u);
  EXPECT_STREQ (gnu (back.get (), 67).string, "tune");
  EXPECT_EQ (section_bytes (back.get (), ".gnu.attributes"), contents);

  // The test fails, and is not skipped, when the lister is missing.
  ASSERT_TRUE (installed (section_lister));
  run_result r = run_program (section_lister, {"-S", "-x", ".gnu.attributes", path});
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find (".gnu.attributes   ATTRIBUTES"), std::string::npos) << r.out;
  // The section is 30 bytes long: "A" and an outer length of 0x1d = 29, which includes an inner
  // length of 0x15 = 21. Tag 67 is 0x43, shown as "C" before "tune", and falls between tag 12 and
  // tag 200 because tags are written in ascending order.
  EXPECT_NE (r.out.find ("0x00000000 41000000 1d676e75 00010000 00150402 A....gnu........\n"
                         "0x00000010 08010c02 4374756e 6500c801 ac02     ....Ctune.....\n"),
             std::string::npos)
    << r.out;
}

TEST (elf_attributes, compatibility_tags_of_a_link)
{
  ppc_link_output out ("elf64-powerpc");
  ASSERT_NE (out.get (), nullptr);
  ppc_detached input (&oxel_elf64_powerpc_vec, "in.o");
  captured_messages messages;
  // With no compatibility tag on either side the check passes and prints nothing.
  EXPECT_TRUE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));

  char gnu_name[] = "gnu";
  char other_name[] = "aeabi";
  // The initialiser gives kind, value and string; kind 3 means that both are present. The output
  // still has its default of 0 and no name, which is what the first message shows as '0, '.
  input.elf ()->known_attributes[1][32] = {3, 1, gnu_name};
  EXPECT_FALSE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  out.elf ()->known_attributes[1][32] = {3, 1, gnu_name};
  EXPECT_TRUE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  // The names agree but the values are 1 and 2, and that alone makes the pair incompatible.
  out.elf ()->known_attributes[1][32] = {3, 2, gnu_name};
  EXPECT_FALSE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  // A non-zero value under a name other than "gnu" is refused with a message of its own, which
  // names the toolchain instead of comparing the two tags.
  input.elf ()->known_attributes[1][32] = {3, 1, other_name};
  EXPECT_FALSE (_oxel_elf_check_attr_compatibility (input.get (), out.info ()));
  // One message for each of the three refusals; the two checks that passed added none.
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
  // A note is three 4-byte words (name size, data size, type) followed by name and data, each
  // padded to a multiple of 4. The name size counts the NUL, so "CORE" is 5 padded to 8, and with
  // 5 data bytes also padded to 8 the total is 12 + 8 + 8 = 28.
  char *notes = oxel_elfcore_append_note (f.get (), nullptr, &size, "CORE", 7, "abcde", 5);
  ASSERT_NE (notes, nullptr);
  EXPECT_EQ (size, 28);
  EXPECT_EQ (std::string (notes, 28),
             be32 (5) + be32 (5) + be32 (7) + std::string ("CORE\0\0\0\0abcde\0\0\0", 16));
  // The returned pointer replaces the old one, since the buffer may move as it grows. A null name
  // has size 0 and takes no bytes, so this note adds 12 + 4 = 16.
  notes = oxel_elfcore_append_note (f.get (), notes, &size, nullptr, 1, "xy", 2);
  ASSERT_NE (notes, nullptr);
  EXPECT_EQ (size, 28 + 16);
  EXPECT_EQ (std::string (notes + 28, 16), be32 (0) + be32 (2) + be32 (1) + std::string ("xy\0\0", 4));
  // The new note would need 12 + 8 + 4 = 24 bytes, and 0x7ffffff0 + 24 no longer fits an int. The
  // call must return null and leave the size untouched.
  int limit = 0x7ffffff0;
  EXPECT_EQ (oxel_elfcore_append_note (f.get (), notes, &limit, "CORE", 1, "x", 1), nullptr);
  EXPECT_EQ (limit, 0x7ffffff0);
  // The refused append did not release the buffer, so it still belongs to the caller and is freed
  // here.
  free (notes);
}

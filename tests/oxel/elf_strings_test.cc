/*
 * Checks how strings are fetched from ELF string tables and how symbol version records are
 * converted to and from file form. For the strings, a hand-made file and section headers take the
 * place of the ELF reader: a lookup loads a table on first use, keeps its contents in the header,
 * and later lookups work from there. Failures show up as null results, and for some kinds as
 * messages too, so the tests compare the exact messages in order. The version test needs no disk
 * file, just a file record whose vector gives the byte order.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "elf/backend.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// A file holding a few string tables, with host-form section headers made by
// hand, as the ELF reader leaves them.
//   [1] .shstrtab   [2] .strtab, last byte not NUL   [3] .data (PROGBITS)
//   [4] attributes-typed strings   [5] a table past the end of the file
//   [6] a table whose own name offset is out of range
const std::string shstrtab ("\0.shstrtab\0.strtab\0.data\0.attr\0.far\0", 36);
// Eight bytes with "foo" at 1 and "bar" at 5. The explicit length keeps the embedded NULs and
// leaves out the one that ends the literal, so the table really stops at the 'r'.
const std::string strtab ("\0foo\0bar", 8);
const std::string progbits ("\0abc\0", 5);
const std::string attr ("\0gnu\0", 5);
// Four bytes, so offset 4 is the first one out of range.
const std::string odd ("\0zz\0", 4);

// The file holds pointers into this object's own header arrays, so the object must stay where it
// was built and must not be copied.
struct string_file
{
  scratch_dir dir;
  oxel *file = nullptr;
  Elf_Internal_Shdr headers[7] {};
  Elf_Internal_Shdr *pointers[7];

  string_file ()
  {
    // Filler, so that no table starts at offset 0. The tables then follow one another from offset
    // 16, and the file ends at 74.
    std::string bytes (16, '\x55');
    // Takes the offset before appending, so it points at the table's first byte. NAME is an offset
    // into the section-name table: 1, 11, 19 and 25 are where its first four names start.
    auto place = [&] (Elf_Internal_Shdr &h, uint32_t name, uint32_t type, const std::string &s) {
      h.sh_name = name;
      h.sh_type = type;
      h.sh_offset = bytes.size ();
      h.sh_size = s.size ();
      bytes += s;
    };
    place (headers[1], 1, SHT_STRTAB, shstrtab);
    place (headers[2], 11, SHT_STRTAB, strtab);
    place (headers[3], 19, SHT_PROGBITS, progbits);
    place (headers[4], 25, SHT_GNU_ATTRIBUTES, attr);
    // Placed by hand, because its 64 bytes at offset 0x100000 lie far beyond the 74-byte file. Its
    // name, at 31, is valid.
    headers[5] = {31, SHT_STRTAB, 0, 0, 1u << 20, 64, 0, 0, 1, 0, nullptr, nullptr};
    place (headers[6], 500, SHT_STRTAB, odd);
    write_file (dir.file ("strings"), bytes);
    file = oxel_open_for_reading (dir.file ("strings").c_str (), "elf64-little");
    if (file == nullptr || !oxel_elf_new_object_data (file))
      return;
    elf_object_data *data = oxel_elf_object_data (file);
    for (int i = 0; i < 7; i++)
      pointers[i] = &headers[i];
    // The headers are handed over directly and no format probe is run, so the tests meet the
    // tables unloaded and unchecked.
    data->section_headers = pointers;
    data->section_count = 7;
    // Names are looked up in section 1, so messages can name the tables.
    data->file_header.e_shstrndx = 1;
  }
  ~string_file ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }
  std::string prefix () const { return dir.file ("strings") + ": "; }
};

std::string
text (const char *s)
{
  return s == nullptr ? "<none>" : s;
}
}

TEST (oxel_elf_strings, corrupt_table_is_reported_once_then_used)
{
  string_file f;
  ASSERT_NE (f.file, nullptr);
  captured_messages messages;
  EXPECT_EQ (text (oxel_elf_section_string_at (f.file, 2, 1)), "foo");
  // The unterminated last string was cut by one byte.
  EXPECT_EQ (text (oxel_elf_section_string_at (f.file, 2, 5)), "ba");
  // Loading gives the start of the table, whose first byte is NUL and so reads as an empty string.
  EXPECT_EQ (text (oxel_elf_load_string_table (f.file, 2)), "");
  EXPECT_EQ (text (oxel_elf_section_string_at (f.file, 2, 1)), "foo");
  ASSERT_EQ (messages.lines (), (std::vector<std::string> {f.prefix () + "string table [2] is corrupt"}));
  // The size is unchanged; the cut is made by overwriting the last byte, the 'r' at index 7, with
  // a NUL.
  EXPECT_EQ (f.headers[2].sh_size, 8u);
  ASSERT_NE (f.headers[2].contents, nullptr);
  EXPECT_EQ (f.headers[2].contents[7], 0);
}

TEST (oxel_elf_strings, lookups_by_section_kind)
{
  string_file f;
  ASSERT_NE (f.file, nullptr);
  captured_messages messages;
  EXPECT_EQ (text (oxel_elf_section_string_at (f.file, 1, 11)), ".strtab");
  // Types from SHT_LOOS on are taken for string tables.
  EXPECT_EQ (text (oxel_elf_section_string_at (f.file, 4, 1)), "gnu");
  EXPECT_TRUE (messages.lines ().empty ());

  // A section that is not a string table is refused with a message, while index 7, equal to the
  // section count, is refused silently. That is why a single line is expected below.
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 3, 1), nullptr);
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 7, 1), nullptr);
  EXPECT_EQ (oxel_elf_load_string_table (f.file, 7), nullptr);
  EXPECT_EQ (messages.lines (),
             (std::vector<std::string> {f.prefix () + "attempt to load strings from a non-string section (number 3)"}));
}

TEST (oxel_elf_strings, offset_zero_needs_no_section)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf32_big_vec;
  // No ELF data has been attached yet, so offset 0 must be answered before any header is looked
  // at.
  EXPECT_EQ (text (oxel_elf_section_string_at (file, 0, 0)), "");
  EXPECT_EQ (oxel_elf_section_string_at (file, 0, 1), nullptr);
  // The same answers are expected once the data exists but holds no sections.
  ASSERT_TRUE (oxel_elf_new_object_data (file));
  EXPECT_EQ (text (oxel_elf_section_string_at (file, 0, 0)), "");
  EXPECT_EQ (oxel_elf_section_string_at (file, 0, 1), nullptr);
  EXPECT_EQ (oxel_elf_load_string_table (file, 0), nullptr);
  oxel_close_without_writing (file);
}

TEST (oxel_elf_strings, bad_offsets_name_their_table)
{
  string_file f;
  ASSERT_NE (f.file, nullptr);
  captured_messages messages;
  // 36 is the table's size, the smallest offset that must be refused.
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 1, 36), nullptr);
  // This is the first use of table 2, so loading it reports the corruption before the offset is
  // judged. The bound stays at 8.
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 2, 1000), nullptr);
  // A table whose own name is out of range: that lookup is reported too,
  // naming the section-name table, and the table itself goes unnamed.
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 6, 4), nullptr);
  std::string p = f.prefix ();
  // Building a message looks up the table's name first, so when that lookup fails its own report
  // comes before the one that asked for it.
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  p + "invalid string offset 36 >= 36 for section `.shstrtab'",
                                  p + "string table [2] is corrupt",
                                  p + "invalid string offset 1000 >= 8 for section `.strtab'",
                                  p + "invalid string offset 500 >= 36 for section `.shstrtab'",
                                  p + "invalid string offset 4 >= 4 for section `'",
                                }));
}

TEST (oxel_elf_strings, a_section_name_table_with_a_bad_name_of_its_own)
{
  string_file f;
  ASSERT_NE (f.file, nullptr);
  // Beyond the 36 bytes of the table, which is also the table that holds this name.
  f.headers[1].sh_name = 900;
  captured_messages messages;
  // Its own name offset is the bad one: named without looking it up, which
  // would ask the same question again.
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 1, 900), nullptr);
  // Another bad offset looks the name up once, which fails as above.
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 1, 40), nullptr);
  std::string p = f.prefix ();
  // The first call accounts for one line, the second for two: the failed name lookup, then the
  // report for 40 with an empty name.
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  p + "invalid string offset 900 >= 36 for section `.shstrtab'",
                                  p + "invalid string offset 900 >= 36 for section `.shstrtab'",
                                  p + "invalid string offset 40 >= 36 for section `'",
                                }));
}

TEST (oxel_elf_strings, unreadable_table_is_never_tried_again)
{
  string_file f;
  ASSERT_NE (f.file, nullptr);
  captured_messages messages;
  EXPECT_EQ (oxel_elf_load_string_table (f.file, 5), nullptr);
  // The size is set to 0 on failure, and this is what stops later calls from reading the file
  // again.
  EXPECT_EQ (f.headers[5].sh_size, 0u);
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 5, 1), nullptr);
  EXPECT_EQ (oxel_elf_load_string_table (f.file, 5), nullptr);
  // Offsets past the 64-bit signed range are never sought.
  f.headers[1].contents = nullptr;
  // As a signed 64-bit offset this would be negative, so it has to be refused before a seek.
  f.headers[1].sh_offset = ~0ull;
  EXPECT_EQ (oxel_elf_load_string_table (f.file, 1), nullptr);
  EXPECT_EQ (f.headers[1].sh_size, 0u);
  // Unreadable tables give null without a message, unlike a corrupt table or a bad offset.
  EXPECT_TRUE (messages.lines ().empty ());
}

TEST (oxel_elf_strings, tables_cached_elsewhere_are_checked_again)
{
  string_file f;
  ASSERT_NE (f.file, nullptr);
  oxel_byte unterminated[] = {0, 'a', 'b'};
  // Contents set by hand skip the loading step, and with it the repair of a missing last NUL. The
  // lookup has to make the check itself, and refuses the table instead of changing it.
  f.headers[3].contents = unterminated;
  f.headers[3].sh_size = sizeof unterminated;
  captured_messages messages;
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 3, 1), nullptr);
  unterminated[2] = 0;
  // Cached contents are taken whatever the section type.
  EXPECT_EQ (text (oxel_elf_section_string_at (f.file, 3, 1)), "a");
  // An empty table has no last byte to check, so it must be refused before that byte is read.
  f.headers[3].sh_size = 0;
  EXPECT_EQ (oxel_elf_section_string_at (f.file, 3, 1), nullptr);
  EXPECT_TRUE (messages.lines ().empty ());
}

TEST (oxel_elf_versions, records_round_trip_in_both_byte_orders)
{
  // The pair covers both byte orders and both ELF classes; the version records have the same
  // layout in 32-bit and 64-bit files.
  for (const oxel_format_vector *vector : {&oxel_elf64_big_vec, &oxel_elf32_little_vec})
    {
      bool big = vector->header_byte_order == OXEL_ENDIAN_BIG;
      oxel *file = _oxel_make_file_record ();
      file->vector = vector;
      // A 16-bit field 0x0102 and a 32-bit field 0x0a0b0c0d, each stored in
      // the file's byte order.
      auto h16 = [&] (unsigned v) {
        // The braces matter: they make a string of these two characters, whereas parentheses would
        // take the first as a repeat count.
        return big ? std::string {char (v >> 8), char (v)} : std::string {char (v), char (v >> 8)};
      };
      // Big-endian puts the high half first: 0x0a0b0c0d becomes 0a 0b 0c 0d, and 0d 0c 0b 0a in
      // the other order.
      auto h32 = [&] (uint32_t v) { return big ? h16 (v >> 16) + h16 (v & 0xffff) : h16 (v & 0xffff) + h16 (v >> 16); };

      // Neighbouring fields hold different values, so a swapped pair would show. The record is 20
      // bytes, so its aux offset of 20 points just past it, and 28 skips one 8-byte aux record as
      // well.
      std::string verdef = h16 (1) + h16 (2) + h16 (3) + h16 (4) + h32 (0x0a0b0c0d) + h32 (20) + h32 (28);
      Elf_Internal_VersionDef vd {};
      _oxel_elf_get_verdef (file, verdef.data (), &vd);
      EXPECT_EQ (vd.vd_version, 1);
      EXPECT_EQ (vd.vd_flags, 2);
      EXPECT_EQ (vd.vd_ndx, 3);
      EXPECT_EQ (vd.vd_cnt, 4);
      EXPECT_EQ (vd.vd_hash, 0x0a0b0c0du);
      EXPECT_EQ (vd.vd_aux, 20u);
      EXPECT_EQ (vd.vd_next, 28u);
      // The buffer has the record's exact size, so comparing it with the input also checks the
      // size constant and that no byte is left unwritten.
      std::string out (ELF_VERDEF_BYTES, '\0');
      _oxel_elf_put_verdef (file, &vd, out.data ());
      EXPECT_EQ (out, verdef);

      std::string verdaux = h32 (7) + h32 (8);
      Elf_Internal_VersionDefAux vda {};
      _oxel_elf_get_verdaux (file, verdaux.data (), &vda);
      EXPECT_EQ (vda.vda_name, 7u);
      EXPECT_EQ (vda.vda_next, 8u);
      out.assign (ELF_VERDAUX_BYTES, '\0');
      _oxel_elf_put_verdaux (file, &vda, out.data ());
      EXPECT_EQ (out, verdaux);

      // 16 bytes, with the aux record directly behind; a next offset of 0 marks the last record.
      std::string verneed = h16 (1) + h16 (2) + h32 (0x11) + h32 (16) + h32 (0);
      Elf_Internal_VersionNeed vn {};
      _oxel_elf_get_verneed (file, verneed.data (), &vn);
      EXPECT_EQ (vn.vn_version, 1);
      EXPECT_EQ (vn.vn_cnt, 2);
      EXPECT_EQ (vn.vn_file, 0x11u);
      EXPECT_EQ (vn.vn_aux, 16u);
      EXPECT_EQ (vn.vn_next, 0u);
      out.assign (ELF_VERNEED_BYTES, '\0');
      _oxel_elf_put_verneed (file, &vn, out.data ());
      EXPECT_EQ (out, verneed);

      // The flags have their top bit set, which would show up if the 16-bit field were read as
      // signed.
      std::string vernaux = h32 (0x0d696910) + h16 (0x8002) + h16 (5) + h32 (0x22) + h32 (16);
      Elf_Internal_VersionNeedAux vna {};
      _oxel_elf_get_vernaux (file, vernaux.data (), &vna);
      EXPECT_EQ (vna.vna_hash, 0x0d696910u);
      EXPECT_EQ (vna.vna_flags, 0x8002);
      EXPECT_EQ (vna.vna_other, 5);
      EXPECT_EQ (vna.vna_name, 0x22u);
      EXPECT_EQ (vna.vna_next, 16u);
      out.assign (ELF_VERNAUX_BYTES, '\0');
      _oxel_elf_put_vernaux (file, &vna, out.data ());
      EXPECT_EQ (out, vernaux);

      // The top bit of a version index is the hidden flag and must survive both conversions along
      // with the index, 3.
      std::string versym = h16 (0x8003);
      Elf_Internal_VersionSym vs {};
      _oxel_elf_get_versym (file, versym.data (), &vs);
      EXPECT_EQ (vs.vs_vers, 0x8003);
      out.assign (ELF_VERSYM_BYTES, '\0');
      _oxel_elf_put_versym (file, &vs, out.data ());
      EXPECT_EQ (out, versym);
      oxel_close_without_writing (file);
    }
}

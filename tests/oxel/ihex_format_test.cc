// Intel hex: records written for loaded bytes in address order with
// segment and linear base records, start records and the end record; files
// read back into sections of contiguous data; damaged records reported.
#include "simple-format-support.h"

namespace
{
// Gives each test a scratch directory of its own, with one fixed name for output and one for
// input. A second call of the same helper within a test overwrites the file of the first, so the
// earlier one has to be finished with by then.
class ihex_format : public ::testing::Test
{
protected:
  // Writes SPEC as Intel hex and answers the file's lines.
  std::vector<std::string> written (const output_spec &spec)
  {
    std::string path = dir_.file ("out.hex");
    // A failed write is noted together with the library's error text, and the lines are still
    // returned so that the comparison shows what did get written.
    EXPECT_TRUE (write_simple_output (path, "ihex", spec)) << oxel_error_text (oxel_last_error ());
    return crlf_lines (read_file (path));
  }

  std::string input (const std::string &text)
  {
    std::string path = dir_.file ("in.hex");
    write_file (path, text);
    return path;
  }

  scratch_dir dir_;
};

using lines = std::vector<std::string>;

TEST_F (ihex_format, data_above_64k_gets_a_segment_base_record_first)
{
  output_spec spec;
  // 0x12345 is split into the base 0x10000, stored as segment 1000 because a segment counts in
  // units of 16, and the offset 2345. The checksum makes the bytes of a record add up to 0 modulo
  // 256: 02 + 02 + 10 = 14, so EC.
  spec.sections = {{".data", 0x12345, "\x01\x02\x03"}};
  EXPECT_EQ (written (spec), (lines {":020000021000EC", ":032345000102038F", ":00000001FF"}));
}

TEST_F (ihex_format, data_above_one_megabyte_gets_a_linear_base_record)
{
  output_spec spec;
  // 0x100000 is the first address past one megabyte. A linear base record holds the upper 16 bits
  // of the address, here 0010.
  spec.sections = {{".data", 0x00100000, "\xAA"}};
  EXPECT_EQ (written (spec), (lines {":020000040010EA", ":01000000AA55", ":00000001FF"}));
}

TEST_F (ihex_format, no_record_crosses_a_64k_boundary)
{
  std::string bytes;
  for (int i = 0; i < 40; i++)
    bytes += (char) i;
  output_spec spec;
  // Eight bytes remain before 0x10000, so the first record is cut short there. The other 32 follow
  // a new base in two records of 16, with offsets starting again at 0.
  spec.sections = {{".data", 0xFFF8, bytes}};
  EXPECT_EQ (written (spec), (lines {
                               ":08FFF8000001020304050607E5",
                               ":020000021000EC",
                               ":1000000008090A0B0C0D0E0F1011121314151617F8",
                               ":1000100018191A1B1C1D1E1F2021222324252627E8",
                               ":00000001FF",
                             }));
}

TEST_F (ihex_format, a_segment_base_is_dropped_before_a_linear_one)
{
  output_spec spec;
  // Readers add both bases together, so the segment base is set to 0 before the linear one is
  // written. Otherwise the second byte would be read back at 0x110000 and not at 0x100000.
  spec.sections = {{".low", 0x10000, "\xAA"}, {".high", 0x00100000, "\xAA"}};
  EXPECT_EQ (written (spec), (lines {":020000021000EC", ":01000000AA55", ":020000020000FC", ":020000040010EA",
                                     ":01000000AA55", ":00000001FF"}));
}

TEST_F (ihex_format, start_records_by_size_of_the_start_address)
{
  struct
  {
    oxel_vma start;
    // A start of 0 writes no record. 0x12345 fits segment and offset, 1000:2345, in a type 3
    // record, while 0x12345678 needs the full 32 bits of type 5.
    lines expected;
  } const cases[] = {
    {0, {":00000001FF"}},
    {0x12345, {":0400000310002345" "81", ":00000001FF"}},
    {0x12345678, {":0400000512345678E3", ":00000001FF"}},
  };
  for (const auto &c : cases)
    {
      output_spec spec;
      spec.start = c.start;
      EXPECT_EQ (written (spec), c.expected) << std::hex << c.start;
    }
}

// The note has contents but is not loaded. Its address 0 would put it first, so its absence is
// easy to see.
TEST_F (ihex_format, blocks_come_out_in_address_order_and_unloaded_sections_not_at_all)
{
  output_spec spec;
  spec.sections = {
    {".b", 0x20, "\x02"},
    {".a", 0x10, "\x01"},
    {".note", 0x0, "\x09", CONTENTS},
  };
  // :01 0010 00 01 -> sum 0x12, checksum 0xEE; :01 0020 00 02 -> sum 0x23, 0xDD.
  EXPECT_EQ (written (spec), (lines {":01001000" "01EE", ":01002000" "02DD", ":00000001FF"}));
}

TEST_F (ihex_format, addresses_beyond_32_bits_are_refused_unless_sign_extended)
{
  {
    captured_messages messages;
    output_spec spec;
    // 0x100000000 is the first address that does not fit in 32 bits.
    spec.sections = {{".far", 0x100000000, "\x11"}};
    std::string path = dir_.file ("far.hex");
    EXPECT_FALSE (write_simple_output (path, "ihex", spec));
    EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
    ASSERT_EQ (messages.lines ().size (), 1u);
    EXPECT_EQ (messages.lines ()[0], path + " 64-bit address 0x100000000 out of range for Intel Hex file");
  }
  {
    // The bytes would run past 4 GiB and wrap onto address 0.
    captured_messages messages;
    output_spec spec;
    spec.sections = {{".edge", 0xFFFFFFFF, "\x11\x22"}};
    std::string path = dir_.file ("edge.hex");
    EXPECT_FALSE (write_simple_output (path, "ihex", spec));
    ASSERT_EQ (messages.lines ().size (), 1u);
    // The address reported is the first one out of range, not the start of the section.
    EXPECT_EQ (messages.lines ()[0], path + " 64-bit address 0x100000000 out of range for Intel Hex file");
  }
  output_spec spec;
  // The upper 32 bits all repeat bit 31, so this is a sign-extended 32-bit address. It is written
  // as 0x80000000: linear base 8000, offset 0.
  spec.sections = {{".signed", 0xFFFFFFFF80000000, "\x11"}};
  EXPECT_EQ (written (spec), (lines {":0200000480007A", ":0100000011EE", ":00000001FF"}));
}

TEST_F (ihex_format, reads_contiguous_records_into_sections)
{
  simple_format_reader in;
  // The first record covers 0x10 to 0x13 and the second begins at 0x14, so they join into one
  // section of 6 bytes. The gap before 0x30 starts another, and sections are named by their order
  // in the file.
  ASSERT_TRUE (in.open (input (":0400100001020304E2\r\n"
                               ":02001400AABB85\r\n"
                               ":01003000CC03\r\n"
                               ":00ABCD0187\r\n")));
  EXPECT_STREQ (in.file ()->vector->name, "ihex");
  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 2u);
  EXPECT_STREQ (sections[0]->name, ".sec1");
  EXPECT_EQ (sections[0]->vma, 0x10u);
  EXPECT_EQ (sections[0]->lma, 0x10u);
  EXPECT_EQ (sections[0]->flags, CONTENTS | LOAD | ALLOC);
  EXPECT_EQ (in.contents (sections[0]), "\x01\x02\x03\x04\xAA\xBB");
  EXPECT_STREQ (sections[1]->name, ".sec2");
  EXPECT_EQ (sections[1]->vma, 0x30u);
  EXPECT_EQ (in.contents (sections[1]), "\xCC");
  // The end record's address is the start address when none was given.
  EXPECT_EQ (in.file ()->start_address, 0xABCDu);
  // The format has no symbols, so no room is needed for a symbol table.
  EXPECT_EQ (oxel_symtab_bound (in.file ()), 0);

  // Bytes 3 and 4 lie on either side of the border between two records, so a partial read has to
  // carry on from one record into the next.
  std::string part (2, '\0');
  ASSERT_TRUE (oxel_read_section_contents (in.file (), sections[0], part.data (), 3, 2));
  EXPECT_EQ (part, "\x04\xAA");
}

TEST_F (ihex_format, reads_base_records_lower_case_digits_and_no_end_record)
{
  simple_format_reader in;
  ASSERT_TRUE (in.open (input (":020000021000EC\n"
                               ":01000000aa55\n"
                               ":020000040010EA\n"
                               ":01000000BB44\n"
                               ":0400000310002345" "81\n"
                               ":02000004FFFFFC\n"
                               ":02FFFE00AABB9C\n")));
  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 3u);
  EXPECT_EQ (sections[0]->vma, 0x10000u);
  EXPECT_EQ (in.contents (sections[0]), "\xAA");
  // The linear base adds to the segment base still in force.
  EXPECT_EQ (sections[1]->vma, 0x110000u);
  EXPECT_EQ (in.contents (sections[1]), "\xBB");
  // The linear base FFFF and the offset FFFE give 0xFFFFFFFE, and the segment base 0x10000 is
  // still added. The sum passes 32 bits and is kept whole, without wrapping to a low address.
  EXPECT_EQ (sections[2]->vma, 0xFFFFFFFEull + 0x10000u);
  EXPECT_EQ (in.contents (sections[2]), "\xAA\xBB");
  // Segment 1000 and offset 2345 combine to 0x10000 + 0x2345.
  EXPECT_EQ (in.file ()->start_address, 0x12345u);
}

TEST_F (ihex_format, what_it_writes_it_reads_back)
{
  std::string big (70, 'q');
  output_spec spec;
  // Of the 70 bytes, 16 fit below 0x10000 and 54 follow it. The data at 0x200000 then needs a
  // linear base, which reads back correctly only if the segment base was dropped first.
  spec.sections = {{".text", 0xFFF0, big}, {".data", 0x200000, "data"}};
  spec.start = 0xFFF0;
  std::string path = dir_.file ("round.hex");
  ASSERT_TRUE (write_simple_output (path, "ihex", spec));
  simple_format_reader in;
  ASSERT_TRUE (in.open (path));
  auto sections = in.sections ();
  // The base record at the 64 KiB boundary splits the run.
  ASSERT_EQ (sections.size (), 3u);
  EXPECT_EQ (sections[0]->vma, 0xFFF0u);
  EXPECT_EQ (sections[1]->vma, 0x10000u);
  EXPECT_EQ (in.contents (sections[0]) + in.contents (sections[1]), big);
  EXPECT_EQ (sections[2]->vma, 0x200000u);
  EXPECT_EQ (in.contents (sections[2]), "data");
  EXPECT_EQ (in.file ()->start_address, 0xFFF0u);
}

TEST_F (ihex_format, near_misses_are_not_intel_hex)
{
  // Each text fails in the header of its first record or has no record at all: a wrong first
  // character, a header cut short, a digit that is not hex, an unknown type, and an empty file.
  // Such a file counts as some other format and not as damaged Intel hex.
  for (const char *text : {"hello world\n", ":0100", ":0G000000AA55\n", ":01000006AA4F\n", ""})
    {
      oxel *file = oxel_open_for_reading (input (text).c_str (), nullptr);
      ASSERT_NE (file, nullptr);
      EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT)) << text;
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_UNKNOWN) << text;
      oxel_close_file (file);
    }
}

TEST_F (ihex_format, damaged_records_are_reported_with_their_line)
{
  const damaged_text cases[] = {
    {":01000000AA55\r\n:01000100BB00\r\n", "2: bad checksum in Intel Hex file (expected 67, found 0)",
     OXEL_ERROR_INVALID_VALUE},
    {":01000000AG55\n", "1: unexpected character `G' in Intel Hex file", OXEL_ERROR_INVALID_VALUE},
    {":01000000AA55\n#\n", "2: unexpected character `#' in Intel Hex file", OXEL_ERROR_INVALID_VALUE},
    {":01000000AA55\n\x01", "2: unexpected character `\\001' in Intel Hex file", OXEL_ERROR_INVALID_VALUE},
    {":00000006FA\n", nullptr, OXEL_ERROR_FORMAT_UNKNOWN},
    {":01000000AA55\n:00000006FA\n", "2: unrecognized ihex type 6 in Intel Hex file", OXEL_ERROR_INVALID_VALUE},
    {":0100000210ED\n", "1: bad extended address record length in Intel Hex file", OXEL_ERROR_INVALID_VALUE},
    {":020000031000EB\n", "1: bad extended start address length in Intel Hex file", OXEL_ERROR_INVALID_VALUE},
    {":0100000410EB\n", "1: bad extended linear address record length in Intel Hex file",
     OXEL_ERROR_INVALID_VALUE},
    {":0300000510203098\n", "1: bad extended linear start address length in Intel Hex file",
     OXEL_ERROR_INVALID_VALUE},
    {":0400100001020304", nullptr, OXEL_ERROR_SHORT_FILE},
    {":01000000AA55\n:FF", nullptr, OXEL_ERROR_SHORT_FILE},
  };
  for (const damaged_text &c : cases)
    expect_damaged_refused (input (c.text), c);
}

TEST_F (ihex_format, a_file_changed_after_recognition_reads_as_an_error)
{
  std::string path = input (":0400100001020304E2\r\n");
  simple_format_reader in;
  ASSERT_TRUE (in.open (path));
  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 1u);
  // Rewritten in place at the same length; the bytes read so far are kept
  // until the file is released, and the next read opens it again.
  write_file (path, ":02001000010200\r\n\r\n\r\n");
  ASSERT_TRUE (oxel_cache_release_file (in.file ()));
  captured_messages messages;
  std::string bytes (4, '\0');
  EXPECT_FALSE (oxel_read_section_contents (in.file (), sections[0], bytes.data (), 0, 4));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (messages.lines (), (lines {path + ": bad section length in ihex_read_section"}));
}
}

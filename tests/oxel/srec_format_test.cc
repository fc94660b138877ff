// S-records and symbol S-records: records written in address order with the
// narrowest type that holds every address, symbol lists, files read back
// into sections and symbols, damaged records reported.
#include <cstdlib>

#include "simple-format-support.h"

namespace
{
// Puts the process-wide writer settings back after a test changed them.
struct srec_settings_guard
{
  // Runs when the fixture object goes away, even after a failed ASSERT has left the test body
  // early, so a changed setting cannot leak into the next test.
  ~srec_settings_guard ()
  {
    oxel_srec_record_length = length;
    oxel_srec_force_s3 = force_s3;
  }
  // The initialisers copy the globals when the guard is built, so a guard must exist before the
  // first change to them.
  unsigned length = oxel_srec_record_length;
  bool force_s3 = oxel_srec_force_s3;
};

// googletest builds a new fixture for each test, so each one starts with its own scratch directory
// and its own copy of the writer settings.
class srec_format : public ::testing::Test
{
protected:
  // Writes SPEC and returns the file's lines without their "\r\n". A failed write is recorded but
  // does not stop the test, and a second call in the same test replaces out.srec.
  std::vector<std::string> written (const output_spec &spec, const char *target = "srec")
  {
    std::string path = dir_.file ("out.srec");
    EXPECT_TRUE (write_simple_output (path, target, spec)) << oxel_error_text (oxel_last_error ());
    return crlf_lines (read_file (path));
  }

  // Every call rewrites the same in.srec, so a test that loops over inputs closes one file before
  // making the next.
  std::string input (const std::string &text)
  {
    std::string path = dir_.file ("in.srec");
    write_file (path, text);
    return path;
  }

  srec_settings_guard settings_;
  scratch_dir dir_;
};

using lines = std::vector<std::string>;

// "41" COUNT times: the digits of COUNT bytes 'A'.
std::string
digits_of_a (size_t count)
{
  std::string text;
  for (size_t i = 0; i < count; i++)
    text += "41";
  return text;
}

// The count byte covers address, data and checksum: 04 is two address bytes, one data byte and the
// checksum. The checksum is the ones' complement of the low byte of the sum: 04+10+00+00 = 14,
// giving EB.
TEST_F (srec_format, one_byte_at_0x1000_for_a_out)
{
  output_spec spec;
  spec.name_in_file = "a.out";
  // Built from a count and a character because the literal "\0" would convert to an empty string.
  spec.sections = {{".data", 0x1000, std::string (1, '\0')}};
  EXPECT_EQ (written (spec), (lines {"S0080000612E6F757410", "S104100000EB", "S9030000FC"}));
}

// .edge starts at 0xFFFF, which still fits two address bytes, but its second byte lands on
// 0x10000. The type is chosen once for the whole file, so .low at 0x10 is written as S2 too, and
// the end record becomes S8.
TEST_F (srec_format, a_last_byte_at_0x10000_switches_the_file_to_s2)
{
  output_spec spec;
  spec.name_in_file = "a.out";
  spec.sections = {{".low", 0x10, "\xAA"}, {".edge", 0xFFFF, "\x11\x22"}};
  EXPECT_EQ (written (spec), (lines {"S0080000612E6F757410", "S205000010AA40", "S20600FFFF1122C8", "S804000000FB"}));
}

// The single data byte would fit an S1 record. The start address 0x12345 needs three address
// bytes, and since data and end records use matching types, the data moves to S2 along with the S8
// end record.
TEST_F (srec_format, a_start_address_wider_than_the_data_widens_the_records)
{
  output_spec spec;
  spec.name_in_file = "a.out";
  spec.sections = {{".low", 0x10, "\xAA"}};
  spec.start = 0x12345;
  EXPECT_EQ (written (spec), (lines {"S0080000612E6F757410", "S205000010AA40", "S80401234592"}));
}

TEST_F (srec_format, forced_s3_records_cap_the_record_length_at_250)
{
  // The data lies at address 0 and would otherwise fit S1 records.
  oxel_srec_force_s3 = true;
  oxel_srec_record_length = 300;
  output_spec spec;
  spec.name_in_file = "a.out";
  // The count byte holds at most 255, and an S3 record spends four on the address and one on the
  // checksum, leaving 250 for data. The 260 bytes therefore split into 250 (count FF) and 10
  // (count 0F) at address FA.
  spec.sections = {{".data", 0, std::string (260, 'A')}};
  EXPECT_EQ (written (spec), (lines {
                               "S0080000612E6F757410",
                               "S3FF00000000" + digits_of_a (250) + "86",
                               "S30F000000FA" + digits_of_a (10) + "6C",
                               "S70500000000FA",
                             }));
  // The writer stores the capped length back into the global, so the setting differs after a write
  // even from what the test assigned.
  EXPECT_EQ (oxel_srec_record_length, 250u);
}

TEST_F (srec_format, record_length_zero_means_one_byte_per_record)
{
  oxel_srec_record_length = 0;
  output_spec spec;
  spec.name_in_file = "a.out";
  // The explicit length keeps both zero bytes; without it the string would end at the first.
  spec.sections = {{".data", 0x1000, std::string ("\0\0", 2)}};
  EXPECT_EQ (written (spec), (lines {"S0080000612E6F757410", "S104100000EB", "S104100100EA", "S9030000FC"}));
  EXPECT_EQ (oxel_srec_record_length, 1u);
}

// A symbol is listed with its section's address added: main is 4 in a section at 0x100, hence
// $104, while abs keeps its 0x20. The local label, which has no flags, and the debugging symbol
// are left out.
TEST_F (srec_format, symbolsrec_lists_the_symbols_first)
{
  output_spec spec;
  spec.name_in_file = "prog";
  spec.sections = {{".text", 0x100, "\x01"}};
  spec.symbols = {
    {"main", 4, 0},
    {"abs", 0x20, -1},
    {".L1", 0, 0, 0},                       // a local label
    {"dbg", 0, 0, SYMBOL_DEBUGGING},
  };
  EXPECT_EQ (written (spec, "symbolsrec"), (lines {"$$ prog", "  main $104", "  abs $20", "$$ ",
                                                   "S00700007072" "6F6740", "S104010001F9", "S9030000FC"}));
  // The plain format writes no symbols.
  EXPECT_EQ (written (spec, "srec"), (lines {"S00700007072" "6F6740", "S104010001F9", "S9030000FC"}));
}

// 0x100000000 is the first address that no longer fits the four address bytes of an S3 record.
TEST_F (srec_format, addresses_beyond_32_bits_are_refused)
{
  captured_messages messages;
  output_spec spec;
  spec.sections = {{".far", 0x100000000, "\x11"}};
  std::string path = dir_.file ("far.srec");
  EXPECT_FALSE (write_simple_output (path, "srec", spec));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
  EXPECT_EQ (messages.lines (), (lines {path + " 64-bit address 0x100000000 out of range for S-record file"}));
}

// The first record holds four bytes at 0 and the second starts at 4, so they join into one section
// of eight bytes. The third starts at 0x10, leaving a gap, and opens .sec2.
TEST_F (srec_format, reads_contiguous_records_into_sections)
{
  simple_format_reader in;
  ASSERT_TRUE (in.open (input ("S0030000FC\r\n"
                               "S107000001020304EE\r\n"
                               "S107000405060708DA\r\n"
                               "S1050010AABB85\r\n")));
  EXPECT_STREQ (in.file ()->vector->name, "srec");
  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 2u);
  EXPECT_STREQ (sections[0]->name, ".sec1");
  EXPECT_EQ (sections[0]->vma, 0u);
  EXPECT_EQ (sections[0]->flags, CONTENTS | LOAD | ALLOC);
  EXPECT_EQ (in.contents (sections[0]), "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_STREQ (sections[1]->name, ".sec2");
  EXPECT_EQ (sections[1]->vma, 0x10u);
  EXPECT_EQ (in.contents (sections[1]), "\xAA\xBB");
  // Three bytes from offset 3 cross the record boundary at offset 4, so the read has to take 04
  // from the first record and 05 06 from the second.
  std::string part (3, '\0');
  ASSERT_TRUE (oxel_read_section_contents (in.file (), sections[0], part.data (), 3, 3));
  EXPECT_EQ (part, "\x04\x05\x06");
  EXPECT_TRUE (in.symbols ().empty ());
}

// The S2 records cover 0x10000 to 0x10001 and then 0x10002, so they form one section despite the
// S6 between them. The input also has bare "\n" endings and lower-case hex digits, and the S7
// record supplies the start address.
TEST_F (srec_format, reads_wide_records_ignored_types_and_the_start_address)
{
  simple_format_reader in;
  ASSERT_TRUE (in.open (input ("S2060100000102F5\n"
                               "S6030000FC\n"
                               "S20501000203F4\n"   // S6 does not end the run
                               "S5030002FA\n"
                               "S30612345678ab3a\n"
                               "S70512345678E6\n"
                               "S1040000AB50\n")));   // after the end record: not read
  auto sections = in.sections ();
  // A third section would mean the record after S7 had been read.
  ASSERT_EQ (sections.size (), 2u);
  EXPECT_EQ (sections[0]->vma, 0x10000u);
  EXPECT_EQ (in.contents (sections[0]), "\x01\x02\x03");
  EXPECT_EQ (sections[1]->vma, 0x12345678u);
  EXPECT_EQ (in.contents (sections[1]), "\xAB");
  EXPECT_EQ (in.file ()->start_address, 0x12345678u);
}

// One line may hold several symbols, separated by spaces or a tab. Values are hexadecimal with or
// without the "$", so "b 20" gives 0x20, and digits may be of either case.
TEST_F (srec_format, reads_a_symbol_list)
{
  simple_format_reader in;
  ASSERT_TRUE (in.open (input ("$$ prog\r\n"
                               "  main $100\r\n"
                               "  a $10 b 20\tc $Ff\n"
                               "$$ \r\n"
                               "S1041000AA41\r\n"
                               "S9030000FC\r\n")));
  EXPECT_STREQ (in.file ()->vector->name, "symbolsrec");
  EXPECT_NE (in.file ()->flags & HAS_SYMS, 0u);
  auto symbols = in.symbols ();
  ASSERT_EQ (symbols.size (), 4u);
  const char *names[] = {"main", "a", "b", "c"};
  oxel_vma values[] = {0x100, 0x10, 0x20, 0xff};
  for (size_t i = 0; i < 4; i++)
    {
      EXPECT_STREQ (symbols[i]->name, names[i]);
      EXPECT_EQ (symbols[i]->value, values[i]);
      EXPECT_EQ (symbols[i]->flags, SYMBOL_GLOBAL);
      // The list gives addresses but no sections, so a symbol read back is absolute whatever
      // section it had when written.
      EXPECT_EQ (symbols[i]->section, &oxel_abs_section);
    }
  ASSERT_EQ (in.sections ().size (), 1u);
  EXPECT_EQ (in.contents (in.sections ()[0]), "\xAA");

  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream (&text, &size);
  oxel_print_symbol (in.file (), stream, symbols[0], OXEL_PRINT_SYMBOL_NAME);
  fputc ('|', stream);
  oxel_print_symbol (in.file (), stream, symbols[0], OXEL_PRINT_SYMBOL_ALL);
  // The "|" written before this marks where the name-only form ends, so one stream can check both
  // forms.
  fclose (stream);
  std::string printed (text, size);
  // The buffer comes from open_memstream, which leaves it to the caller to free; text and size are
  // dependable only after the fclose.
  free (text);
  EXPECT_EQ (printed.substr (0, 5), "main|");
  std::string tail = " g" + std::string (7, ' ') + "*ABS* main";
  // Without this check a shorter text would make the unsigned subtraction below wrap round.
  ASSERT_GE (printed.size (), tail.size ());
  EXPECT_EQ (printed.substr (printed.size () - tail.size ()), tail);
}

// These inputs fail as an unknown format, not as damaged S-records. A lone "S1" belongs here,
// while the same two characters after a good record give OXEL_ERROR_SHORT_FILE in the next test.
TEST_F (srec_format, near_misses_are_not_s_records)
{
  for (const char *text : {"SX12\n", "S1", "$x\nS1040000AB50\n", "hello\n", "", "s1040000AB50\n"})
    {
      oxel *file = oxel_open_for_reading (input (text).c_str (), nullptr);
      ASSERT_NE (file, nullptr);
      EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT)) << text;
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_UNKNOWN) << text;
      oxel_close_file (file);
    }
}

TEST_F (srec_format, damaged_records_are_reported_with_their_line)
{
  // The smallest count is the address bytes plus the checksum: 3 for S1, 4 for S2 and 5 for S7,
  // and each case here is one below it. An end record's checksum counts as well: S9030001 needs
  // FB, not FC. Text that stops inside a record or symbol list leaves the short-file error without
  // a message.
  const damaged_text cases[] = {
    {"S104100000EB\r\nS104100100EB\r\n", "2: bad checksum in S-record file", OXEL_ERROR_INVALID_VALUE},
    {"S9030001FC\n", "1: bad checksum in S-record file", OXEL_ERROR_INVALID_VALUE},
    {"S104100G00EB\n", "1: unexpected character `G' in S-record file", OXEL_ERROR_INVALID_VALUE},
    {"S104100000EB\n#\n", "2: unexpected character `#' in S-record file", OXEL_ERROR_INVALID_VALUE},
    {"S104100000EB\n\x7f", "2: unexpected character `\\177' in S-record file", OXEL_ERROR_INVALID_VALUE},
    {"S1020000FD\n", "1: byte count 2 too small", OXEL_ERROR_INVALID_VALUE},
    {"S2030000FC\n", "1: byte count 3 too small", OXEL_ERROR_INVALID_VALUE},
    {"S104100000EB\nS70400000000\n", "2: byte count 4 too small", OXEL_ERROR_INVALID_VALUE},
    {"$$ m\n  foo $1x\n", "2: unexpected character `x' in S-record file", OXEL_ERROR_INVALID_VALUE},
    {"S104100000", nullptr, OXEL_ERROR_SHORT_FILE},
    {"S104100000EB\nS1", nullptr, OXEL_ERROR_SHORT_FILE},
    {"$$ x", nullptr, OXEL_ERROR_SHORT_FILE},
    {"$$ m\n  foo $12", nullptr, OXEL_ERROR_SHORT_FILE},
  };
  // An ASSERT that fails inside the helper returns only from the helper, so the remaining cases
  // still run.
  for (const damaged_text &c : cases)
    expect_damaged_refused (input (c.text), c);
}

TEST_F (srec_format, what_it_writes_it_reads_back)
{
  output_spec spec;
  // .text runs from 0xFFF0 past 0x10000 and must come back as one section. .data at 0x20000000
  // needs four address bytes, which makes the end record an S7.
  spec.sections = {{".text", 0xFFF0, std::string (40, 'x')}, {".data", 0x20000000, "data"}};
  spec.start = 0xFFF0;
  std::string path = dir_.file ("round.srec");
  ASSERT_TRUE (write_simple_output (path, "srec", spec));
  // The end record is 14 characters and its "\r\n" two more, hence 16. Its checksum comes from
  // 05+FF+F0 = 1F4, whose low byte F4 gives 0B.
  EXPECT_EQ (read_file (path).substr (read_file (path).size () - 16), "S7050000FFF00B\r\n");
  simple_format_reader in;
  ASSERT_TRUE (in.open (path));
  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 2u);
  EXPECT_EQ (sections[0]->vma, 0xFFF0u);
  EXPECT_EQ (in.contents (sections[0]), std::string (40, 'x'));
  EXPECT_EQ (sections[1]->vma, 0x20000000u);
  EXPECT_EQ (in.contents (sections[1]), "data");
  EXPECT_EQ (in.file ()->start_address, 0xFFF0u);
}
}

namespace
{
// Every cut of a good file either reads as a shorter file or fails with a
// reported error; none crashes or reads past what is there.
TEST (simple_formats_cut, every_prefix_of_a_good_file_is_handled)
{
  scratch_dir dir;
  const std::string files[] = {
    "S00600004844521B\r\nS107000001020304EE\r\nS107000405060708DA\r\nS9030000FC\r\n",
    "$$ prog\r\n  main $100 b 20\r\n$$ \r\nS1041000AA41\r\nS9030000FC\r\n",
    ":020000021000EC\r\n:0400100001020304E2\r\n:0400000310002345" "81\r\n:00000001FF\r\n",
  };
  // The cuts run from the empty file to the whole text inclusive, so the last round tests the
  // uncut file.
  for (const std::string &text : files)
    for (size_t cut = 0; cut <= text.size (); cut++)
      {
        std::string path = dir.file ("cut");
        write_file (path, text.substr (0, cut));
        captured_messages messages;
        oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
        ASSERT_NE (file, nullptr);
        bool read = oxel_probe_format (file, OXEL_KIND_OBJECT);
        // Only the uncut file is required to be recognised; a shorter one may go either way, since
        // a cut can fall just after a complete record.
        if (cut == text.size ())
          {
            EXPECT_TRUE (read) << text;
          }
        if (read)
          for (asection *s = file->sections; s != nullptr; s = s->next)
            {
              // Recognition alone is not enough: each section must deliver as many bytes as the
              // size it was given, even when the file was cut.
              std::string bytes (s->size, '\0');
              EXPECT_TRUE (oxel_read_section_contents (file, s, bytes.data (), 0, bytes.size ())) << cut;
            }
        else
          EXPECT_NE (oxel_last_error (), OXEL_ERROR_NONE) << cut;
        // Closed before the next round, which writes its text to the same path.
        oxel_close_file (file);
      }
}
}

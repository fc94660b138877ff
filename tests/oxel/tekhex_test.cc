// Tektronix extended hex: exact records written (lengths, checksums, value
// and name fields, data spans, section and symbol records, termination),
// files read back (sections, symbols, contents, alternate sections),
// recognition and its near misses, and damaged files that are refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"

namespace
{
// The value of a character in a record checksum.
unsigned
checksum_value (char c)
{
  // Digits count 0 to 9, capitals 10 to 35, the four marks 36 to 39 and small letters 40 to 65, so
  // the two cases of a letter differ: A adds 10 and a adds 40. A character outside these sets,
  // such as the * in *ABS*, adds nothing.
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'Z')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 40;
  switch (c)
    {
    case '$':
      return 36;
    case '%':
      return 37;
    case '.':
      return 38;
    case '_':
      return 39;
    }
  return 0;
}

// A record of TYPE around BODY, with its length and checksum.
std::string
record (char type, const std::string &body)
{
  static const char digits[] = "0123456789ABCDEF";
  // The length counts the two length digits, the type, the two checksum digits and the body, but
  // neither the % nor the newline. It has to fit two hex digits, so a body may have at most 250
  // characters.
  unsigned length = body.size () + 5;
  std::string fields = {digits[(length >> 4) & 0xf], digits[length & 0xf], type};
  unsigned sum = 0;
  // The sum runs over length, type and body; the checksum digits can't be part of it. For the body
  // 10 of type 8 the length is 7 and the sum 0+7+8+1+0 = 16, which gives the checksum 10 and the
  // record %0781010.
  for (char c : fields + body)
    sum += checksum_value (c);
  // Only the low eight bits of the sum are written. A sum of 0x125 comes out as 25.
  return "%" + fields + digits[(sum >> 4) & 0xf] + digits[sum & 0xf] + body + "\n";
}

// One symbol for finish to write. The value is an offset into the section, not an address, and
// flags of 0 describe a symbol with no class, which gets no record.
struct symbol_spec
{
  const char *name;
  asection *section;        // null: the section made by the test
  oxel_vma value;
  flagword flags;
};

// Writing tests go through new_output, add_section and finish, and then compare the text of
// out.hex. Reading tests hand record text to open_object and look at the file it returns. Each
// test gets a fresh fixture, so the fixed file names don't clash.
class tekhex : public testing::Test
{
protected:
  std::string path (const char *name) { return dir_.file (name); }

  oxel *new_output (const char *name = "out.hex")
  {
    oxel *file = oxel_open_for_writing (path (name).c_str (), "tekhex");
    EXPECT_NE (file, nullptr);
    EXPECT_TRUE (oxel_assign_format (file, OXEL_KIND_OBJECT));
    return file;
  }

  // Only the size is taken from the bytes here. The contents must be passed again to finish, after
  // the last section has been added; a section left out there still gets its range record.
  asection *add_section (oxel *file, const char *name, oxel_vma vma, const std::string &bytes,
                         flagword flags = ALLOC | LOAD | CONTENTS | CODE)
  {
    asection *s = oxel_add_section_with_flags (file, name, flags);
    EXPECT_NE (s, nullptr);
    s->vma = s->lma = vma;
    EXPECT_TRUE (oxel_assign_section_size (s, bytes.size ()));
    return s;
  }

  // Writes the contents of every section given, then the symbols, closes.
  bool finish (oxel *file, const std::vector<std::pair<asection *, std::string>> &contents,
               const std::vector<symbol_spec> &symbols, asection *own)
  {
    for (const auto &[s, bytes] : contents)
      EXPECT_TRUE (oxel_write_section_contents (file, s, bytes.data (), 0, bytes.size ()));
    // One slot more than there are symbols is allocated, and the loop leaves it alone, so the
    // table ends in a null pointer. The table comes from the arena of the file and is not freed
    // here.
    auto **table = static_cast<asymbol **> (oxel_arena_zalloc (file, (symbols.size () + 1) * sizeof (asymbol *)));
    for (size_t i = 0; i < symbols.size (); i++)
      {
        asymbol *sym = file->vector->new_symbol (file);
        // The symbol points at the caller's characters, so a name must stay alive until the file
        // is closed. The tests pass string literals.
        sym->name = symbols[i].name;
        sym->section = symbols[i].section != nullptr ? symbols[i].section : own;
        sym->value = symbols[i].value;
        sym->flags = symbols[i].flags;
        table[i] = sym;
      }
    EXPECT_TRUE (oxel_assign_symbol_table (file, table, symbols.size ()));
    // The records are checked through the result of the close: a symbol that the format can't
    // express passes the steps above and makes this call return false.
    return oxel_close_file (file);
  }

  // Opens PATH and recognises it as an object; null when that fails.
  oxel *open_object (const std::string &text, const char *target = nullptr)
  {
    // Each call overwrites the same in.hex. The caller must close a file that is returned; after a
    // failure it is closed here already.
    write_file (path ("in.hex"), text);
    oxel *file = oxel_open_for_reading (path ("in.hex").c_str (), target);
    EXPECT_NE (file, nullptr);
    if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
      {
        // The error is saved before the close, which could otherwise replace it with one of its
        // own.
        last_error_ = oxel_last_error ();
        oxel_close_file (file);
        return nullptr;
      }
    return file;
  }

  std::vector<asymbol *> symbols_of (oxel *file)
  {
    // The bound is in bytes and has room for the closing null, while the count returned by the
    // read leaves the null out. The table is sized from the first and cut down to the second.
    long bound = oxel_symtab_bound (file);
    EXPECT_GT (bound, 0);
    std::vector<asymbol *> table (bound / sizeof (asymbol *));
    long count = oxel_read_symtab (file, table.data ());
    EXPECT_GE (count, 0);
    EXPECT_EQ (table[count], nullptr);
    table.resize (count);
    return table;
  }

  std::string contents_of (oxel *file, asection *s)
  {
    // The buffer starts as 0x55 instead of zeros, so a byte that the read fails to fill can't pass
    // for a zero byte of the section.
    std::string bytes (s->size, '\x55');
    EXPECT_TRUE (oxel_read_section_contents (file, s, bytes.data (), 0, bytes.size ()));
    return bytes;
  }

  scratch_dir dir_;
  // Set only when open_object fails. A later success leaves the old value in place.
  oxel_error_type last_error_ = OXEL_ERROR_NONE;
};

// Written out by hand instead of through record, so a mistake in that helper would not spread to
// the expected ending.
const std::string termination = "%0781010\n";
}

TEST_F (tekhex, writes_data_section_and_symbol_records)
{
  oxel *out = new_output ();
  asection *text = add_section (out, ".text", 0x1000, "\x01\x02\x03\x04");
  ASSERT_TRUE (finish (out, {{text, "\x01\x02\x03\x04"}},
                       {{"main", nullptr, 0, SYMBOL_GLOBAL}, {"K", &oxel_abs_section, 0x1234, SYMBOL_LOCAL}}, text));

  // Lengths, checksums and fields worked out from the record rules: the
  // span at 0x1000 with its 28 zero bytes, the section range, the global
  // code symbol and the local absolute one.
  EXPECT_EQ (read_file (path ("out.hex")),
             "%4A62341000" "01020304" + std::string (56, '0') + "\n"
             "%163255.text14100041004\n"
             "%163E35.text34main41000\n"
             "%133665*ABS*61K41234\n"
             "%0781010\n");
}

TEST_F (tekhex, value_and_name_fields)
{
  oxel *out = new_output ();
  asection *zero = add_section (out, "z", 0, "", ALLOC | LOAD | CONTENTS | DATA);
  add_section (out, "", 0x1234, "", ALLOC | LOAD | CONTENTS | DATA);
  add_section (out, "top", 0xfffffffffffffff0ull, "", ALLOC | LOAD | CONTENTS | DATA);
  ASSERT_TRUE (finish (out, {}, {{"abcdefghijklmnopqrst", nullptr, 0x10, SYMBOL_LOCAL}}, zero));

  std::string text = read_file (path ("out.hex"));
  // 0 is one digit 0; 0x1234 four digits; a 16-digit value has the count
  // digit 0; an empty name is "$"; a 20-character name is cut to 16.
  EXPECT_NE (text.find ("1z11010\n"), std::string::npos) << text;
  // The start and the end of an empty section are the same, so each value field shows up twice. In
  // 41234 the 4 is the number of digits that follow.
  EXPECT_NE (text.find ("1$141234" "41234\n"), std::string::npos) << text;
  EXPECT_NE (text.find ("3top10FFFFFFFFFFFFFFF0" "0FFFFFFFFFFFFFFF0\n"), std::string::npos) << text;
  // Type 8 is a local data symbol. The count digit 0 stands for 16 characters here as it does for
  // 16 digits in a value, and 210 is the two-digit value 0x10.
  EXPECT_NE (text.find ("1z80abcdefghijklmnop210\n"), std::string::npos) << text;
  EXPECT_EQ (text.substr (text.size () - termination.size ()), termination);
}

TEST_F (tekhex, only_spans_with_nonzero_bytes_are_written)
{
  oxel *out = new_output ();
  asection *zeros = add_section (out, ".bss0", 0x100, std::string (64, '\0'), ALLOC | LOAD | CONTENTS | DATA);
  // 32 bytes 01..20 across a chunk boundary (0x2000): the chunk made last
  // is written first, and each span is written whole, zeros included.
  std::string bytes;
  for (int i = 1; i <= 32; i++)
    bytes += char (i);
  asection *text = add_section (out, ".text", 0x1ff0, bytes);
  ASSERT_TRUE (finish (out, {{zeros, std::string (64, '\0')}, {text, bytes}}, {}, text));

  // Spans are 32 bytes long and start at multiples of 32. The bytes from 0x1FF0 to 0x200F
  // therefore touch the spans at 0x1FE0 and 0x2000, each half filled and padded with 16 zero
  // bytes. The 64 zeros at 0x100 give no data record, yet their section still has its range from
  // 0x100 to 0x140.
  EXPECT_EQ (read_file (path ("out.hex")),
             record ('6', "42000" "1112131415161718191A1B1C1D1E1F20" + std::string (32, '0'))
               + record ('6', "41FE0" + std::string (32, '0') + "0102030405060708090A0B0C0D0E0F10")
               + record ('3', "5.bss013100" "3140") + record ('3', "5.text141FF0" "42010") + termination);
}

TEST_F (tekhex, symbol_type_characters_by_class)
{
  oxel *out = new_output ();
  asection *text = add_section (out, ".text", 0x100, "", ALLOC | LOAD | CONTENTS | CODE);
  asection *data = add_section (out, ".data", 0x200, "", ALLOC | LOAD | CONTENTS | DATA);
  asection *bss = add_section (out, ".bss", 0x300, "", ALLOC);
  asection *rodata = add_section (out, ".rodata", 0x400, "", ALLOC | LOAD | CONTENTS | DATA | READONLY);
  ASSERT_TRUE (finish (out, {},
                       {{"gt", text, 1, SYMBOL_GLOBAL},
                        {"lt", text, 2, SYMBOL_LOCAL},
                        {"gd", data, 3, SYMBOL_GLOBAL},
                        {"ld", data, 4, SYMBOL_LOCAL},
                        {"gb", bss, 5, SYMBOL_GLOBAL},
                        {"lb", bss, 6, SYMBOL_LOCAL},
                        {"ga", &oxel_abs_section, 7, SYMBOL_GLOBAL},
                        {"la", &oxel_abs_section, 8, SYMBOL_LOCAL},
                        {"nothing", text, 9, 0},
                        {"wk", text, 0xa, SYMBOL_WEAK},
                        {"gr", rodata, 0xb, SYMBOL_GLOBAL},
                        {"lr", rodata, 0xc, SYMBOL_LOCAL}},
                       text));

  // Global symbols have type 2 for absolute, 3 for code and 4 for data; the local ones are four
  // higher, 6, 7 and 8. A section that is only allocated, like .bss, counts as data, and a weak
  // symbol is written as a global one. Values are addresses: gt at offset 1 in .text at 0x100
  // becomes 3101.
  std::string expected = record ('3', "5.text13100" "3100") + record ('3', "5.data13200" "3200")
                         + record ('3', "4.bss13300" "3300") + record ('3', "7.rodata13400" "3400")
                         + record ('3', "5.text32gt3101") + record ('3', "5.text72lt3102")
                         + record ('3', "5.data42gd3203") + record ('3', "5.data82ld3204")
                         + record ('3', "4.bss42gb3305") + record ('3', "4.bss82lb3306")
                         + record ('3', "5*ABS*22ga17") + record ('3', "5*ABS*62la18")
                         // no class: not written; weak code and read-only data by scope and section
                         + record ('3', "5.text32wk310A") + record ('3', "7.rodata42gr340B")
                         + record ('3', "7.rodata82lr340C") + termination;
  EXPECT_EQ (read_file (path ("out.hex")), expected);
}

TEST_F (tekhex, common_and_undefined_symbols_cannot_be_written)
{
  for (asection *section : {&oxel_com_section, &oxel_und_section})
    {
      oxel *out = new_output ();
      asection *text = add_section (out, ".text", 0, "");
      // Sections and symbol table are accepted as usual, and the refusal comes from the close
      // inside finish. The type characters cover absolute, code and data symbols only, so there is
      // none for a common or an undefined one.
      EXPECT_FALSE (finish (out, {}, {{"x", section, 0, SYMBOL_GLOBAL}}, text)) << section->name;
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
    }
}

TEST_F (tekhex, sections_without_load_or_alloc_take_no_bytes)
{
  oxel *out = new_output ();
  asection *note = add_section (out, ".note", 0, "ab", CONTENTS);
  // The write is refused, but the file stays usable: the close succeeds and the section keeps its
  // range record, from 0 to 2, with no data record before it.
  EXPECT_FALSE (oxel_write_section_contents (out, note, "ab", 0, 2));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  ASSERT_TRUE (oxel_close_file (out));
  EXPECT_EQ (read_file (path ("out.hex")), record ('3', "5.note1" "10" "12") + termination);
}

TEST_F (tekhex, reads_sections_symbols_and_contents)
{
  std::string text = "%4A62341000" "01020304" + std::string (56, '0') + "\n"
                     "%163255.text14100041004\n"
                     "%163E35.text34main41000\n"
                     "%133665*ABS*61K41234\n"
                     // a termination naming a start address: the address is not taken
                     + record ('8', "41000");
  oxel *file = open_object (text);
  ASSERT_NE (file, nullptr) << oxel_error_text (last_error_);
  EXPECT_EQ (file->vector, &oxel_tekhex_vec);
  EXPECT_EQ (file->start_address, 0u);
  EXPECT_NE (file->flags & HAS_SYMS, 0u);

  asection *s = oxel_lookup_section (file, ".text");
  ASSERT_NE (s, nullptr);
  EXPECT_EQ (file->section_count, 1u);
  EXPECT_EQ (s->vma, 0x1000u);
  // The size comes from the range 0x1000 to 0x1004 in the section record, not from the data
  // record, which carries 32 bytes.
  EXPECT_EQ (s->size, 4u);
  EXPECT_EQ (s->flags, CONTENTS | LOAD | ALLOC | CODE);
  EXPECT_EQ (contents_of (file, s), "\x01\x02\x03\x04");
  // A read that starts inside the section must give the bytes from offset 2 on, not the first ones
  // again.
  std::string tail (2, '\x55');
  ASSERT_TRUE (oxel_read_section_contents (file, s, tail.data (), 2, 2));
  EXPECT_EQ (tail, "\x03\x04");

  std::vector<asymbol *> symbols = symbols_of (file);
  ASSERT_EQ (symbols.size (), 2u);
  EXPECT_STREQ (symbols[0]->name, "main");
  EXPECT_EQ (symbols[0]->section, s);
  // The record holds the address 0x1000. The reader takes off the start of the section, which
  // leaves 0, and the symbol info further down adds it back.
  EXPECT_EQ (symbols[0]->value, 0u);
  EXPECT_EQ (symbols[0]->flags, SYMBOL_GLOBAL);
  EXPECT_STREQ (symbols[1]->name, "K");
  EXPECT_EQ (symbols[1]->section, &oxel_abs_section);
  EXPECT_EQ (symbols[1]->value, 0x1234u);
  EXPECT_EQ (symbols[1]->flags, SYMBOL_LOCAL);

  oxel_symbol_info info;
  oxel_get_symbol_info (file, symbols[0], &info);
  EXPECT_EQ (info.type, 'T');
  EXPECT_EQ (info.value, 0x1000u);

  char *printed = nullptr;
  size_t length = 0;
  // The stream sets the pointer and the length reliably only once it is flushed or closed, so both
  // are used after fclose. The buffer then belongs to the test and must be freed.
  FILE *stream = open_memstream (&printed, &length);
  oxel_print_symbol (file, stream, symbols[0], OXEL_PRINT_SYMBOL_ALL);
  fputc ('|', stream);
  oxel_print_symbol (file, stream, symbols[1], OXEL_PRINT_SYMBOL_NAME);
  fputc ('|', stream);
  oxel_print_symbol (file, stream, symbols[1], OXEL_PRINT_SYMBOL_MORE);
  fclose (stream);
  // The bars separate the three ways of printing. Nothing follows the second bar because the MORE
  // form prints nothing for this format.
  EXPECT_EQ (std::string (printed, length), "00001000 g       .text main|K|");
  free (printed);
  EXPECT_TRUE (oxel_close_file (file));
}

TEST_F (tekhex, code_and_data_symbols_of_one_name_split_the_section)
{
  // The range is 0x10 to 0x20. The symbol code at 0x12 makes the section a code section, so data
  // at 0x18, of the local data type 8, needs a second section of the same name. The symbol more at
  // 0x14 is code again and must return to the first one, not open a third.
  oxel *file = open_object (record ('3', "3sec1210" "220") + record ('3', "3sec34code212")
                            + record ('3', "3sec84data218") + record ('3', "3sec34more214") + termination);
  ASSERT_NE (file, nullptr) << oxel_error_text (last_error_);
  asection *first = oxel_lookup_section (file, "sec");
  ASSERT_NE (first, nullptr);
  asection *second = oxel_lookup_next_section (file, first);
  ASSERT_NE (second, nullptr);
  EXPECT_STREQ (second->name, "sec");
  EXPECT_EQ (first->flags, CONTENTS | LOAD | ALLOC | CODE);
  EXPECT_EQ (second->flags, CONTENTS | LOAD | ALLOC | DATA);

  std::vector<asymbol *> symbols = symbols_of (file);
  ASSERT_EQ (symbols.size (), 3u);
  EXPECT_EQ (symbols[0]->section, first);
  EXPECT_EQ (symbols[0]->value, 2u);
  EXPECT_EQ (symbols[1]->section, second);
  EXPECT_EQ (symbols[1]->flags, SYMBOL_LOCAL);
  oxel_symbol_info info;
  oxel_get_symbol_info (file, symbols[1], &info);
  EXPECT_EQ (info.value, 0x18u);  // the address the record gave
  EXPECT_EQ (symbols[2]->section, first);
  EXPECT_TRUE (oxel_close_file (file));
}

TEST_F (tekhex, round_trip_keeps_bytes_sections_and_symbols)
{
  oxel *out = new_output ();
  std::string bytes;
  for (int i = 0; i < 100; i++)
    bytes += char (i * 7 + 1);
  // The byte at index 50 would be 0x5F. A zero there, with nonzero neighbours, shows that a zero
  // inside a written span survives the trip.
  bytes[50] = 0;
  asection *text = add_section (out, ".text", 0x10000, bytes);
  // The length is given because the literal starts with null characters, and a string built
  // without it would be empty.
  asection *data = add_section (out, ".data", 0x20000, std::string ("\0\0\x09", 3), ALLOC | LOAD | CONTENTS | DATA);
  ASSERT_TRUE (finish (out, {{text, bytes}, {data, std::string ("\0\0\x09", 3)}},
                       {{"start", text, 4, SYMBOL_GLOBAL}, {"counter", data, 1, SYMBOL_LOCAL}}, text));

  oxel *file = open_object (read_file (path ("out.hex")));
  ASSERT_NE (file, nullptr) << oxel_error_text (last_error_);
  asection *t = oxel_lookup_section (file, ".text");
  asection *d = oxel_lookup_section (file, ".data");
  ASSERT_TRUE (t != nullptr && d != nullptr);
  EXPECT_EQ (contents_of (file, t), bytes);
  EXPECT_EQ (contents_of (file, d), std::string ("\0\0\x09", 3));
  // A range record says nothing about code or data. What marks this section as data in the file is
  // the record of its symbol counter, which has the local data type 8.
  EXPECT_EQ (d->flags, CONTENTS | LOAD | ALLOC | DATA);
  std::vector<asymbol *> symbols = symbols_of (file);
  ASSERT_EQ (symbols.size (), 2u);
  EXPECT_STREQ (symbols[0]->name, "start");
  EXPECT_EQ (symbols[0]->value, 4u);
  EXPECT_STREQ (symbols[1]->name, "counter");
  EXPECT_EQ (symbols[1]->section, d);
  EXPECT_EQ (symbols[1]->value, 1u);
  EXPECT_TRUE (oxel_close_file (file));
}

TEST_F (tekhex, recognition_and_near_misses)
{
  struct row
  {
    const char *what;
    std::string text;
    bool recognised;
  };
  // Damage that is let through sits beside damage that is not. The data record with checksum FF
  // has a true sum of 42, or 2A, and is still accepted. A bad length digit after a good record
  // only ends the scan, while the same digit in the first record means that the file is not
  // recognised at all.
  const row rows[] = {
    {"data record", record ('6', "3100" "AB"), true},
    {"termination only", termination, true},
    {"lower-case hex digits", "%0781010\n%0a600" "2ab" "ff\n", true},
    {"checksum not verified", "%0B6FF" "3100" "AB\n", true},
    {"bad length digit ends the scan", record ('6', "3100" "AB") + "%G7123\n", true},
    {"unknown record type ignored", record ('5', "anything"), true},
    {"odd data character ignored", record ('6', "3100" "ABC"), true},
    {"text before the first record", "#" + termination, false},
    {"no digit after the mark", "%G781010\n", false},
    {"type not a digit", "%07X1010\n", false},
    {"too short", "%07", false},
    {"empty", "", false},
  };
  for (const row &r : rows)
    {
      // No target is named, so the format has to be found by probing, and the vector check below
      // shows which one was chosen.
      oxel *file = open_object (r.text);
      EXPECT_EQ (file != nullptr, r.recognised) << r.what;
      if (file != nullptr)
        {
          EXPECT_EQ (file->vector, &oxel_tekhex_vec) << r.what;
          EXPECT_TRUE (oxel_close_file (file));
        }
      else
        EXPECT_EQ (last_error_, OXEL_ERROR_FORMAT_UNKNOWN) << r.what;
    }
}

TEST_F (tekhex, damaged_records_are_refused)
{
  struct row
  {
    const char *what;
    std::string text;
  };
  // Each row breaks one rule. The length 0E promises 9 body characters where 6 follow, and 04 is
  // less than the 5 that a header takes. In 5100 five digits are promised and three are there, and
  // 9sec does the same with a name. A good record in front doesn't help, as the row with a cut-off
  // header after a termination shows.
  const row rows[] = {
    {"truncated body", "%0E6003100AB"},
    {"truncated header", termination + "%07"},
    {"length below the header", termination + "%04000"},
    {"value digits cut short", record ('6', "5100")},
    {"bad digit in a value", record ('6', "31G0" "AB")},
    {"bad digit in a data pair", record ('6', "3100" "AG")},
    {"name cut short", record ('3', "9sec")},
    {"bad entry in a section record", record ('3', "3sec" "9")},
    {"range cut short", record ('3', "3sec1" "3100")},
    {"symbol value missing", record ('3', "3sec34main")},
    {"section of 2 GiB", record ('3', "3sec110" "880000000")},
    {"huge range", record ('3', "3sec110" "0FFFFFFFFFFFFFFFF")},
  };
  for (const row &r : rows)
    {
      EXPECT_EQ (open_object (r.text), nullptr) << r.what;
      EXPECT_EQ (last_error_, OXEL_ERROR_FORMAT_UNKNOWN) << r.what;
      // Naming the format does not make it accept the file.
      EXPECT_EQ (open_object (r.text, "tekhex"), nullptr) << r.what;
    }
  // Just below 2 GiB is a size the reader takes.
  oxel *file = open_object (record ('3', "3sec110" "87FFFFFFF"));
  ASSERT_NE (file, nullptr);
  EXPECT_EQ (oxel_lookup_section (file, "sec")->size, 0x7fffffffu);
  EXPECT_TRUE (oxel_close_file (file));
}

TEST_F (tekhex, standard_section_ranges_and_huge_addresses)
{
  // Ranges of the standard sections change nothing; an end below the start
  // gives size 0; data at the top of the address space stays there.
  oxel *file = open_object (record ('3', "5*ABS*1" "10" "41FFF") + record ('3', "3top10FFFFFFFFFFFFFFFE" "11")
                            + record ('6', "0FFFFFFFFFFFFFFFE" "0102"));
  ASSERT_NE (file, nullptr);
  // The absolute section is one object shared by all files. If the range 0 to 0x1FFF were stored
  // in it, every later test would see the change.
  EXPECT_EQ (oxel_abs_section.vma, 0u);
  EXPECT_EQ (oxel_abs_section.size, 0u);
  asection *top = oxel_lookup_section (file, "top");
  ASSERT_NE (top, nullptr);
  EXPECT_EQ (top->size, 0u);
  // The end 1 lies below the start, so the reader gave size 0 and contents_of would read nothing.
  // Setting the size by hand lets it fetch the last two bytes of the address space.
  top->size = 2;
  EXPECT_EQ (contents_of (file, top), "\x01\x02");
  EXPECT_TRUE (oxel_close_file (file));
}

TEST_F (tekhex, machine_setting_accepts_the_unknown_architecture)
{
  oxel *out = new_output ();
  EXPECT_TRUE (oxel_set_machine (out, OXEL_ARCH_UNKNOWN, 0));
  EXPECT_TRUE (oxel_set_machine (out, OXEL_ARCH_POWERPC, 0));
  EXPECT_STREQ (oxel_arch_display_name (out), "powerpc:common64");
  // Machine 0 of the architecture is known and machine 1 is not, so only the second call is
  // refused.
  EXPECT_FALSE (oxel_set_machine (out, OXEL_ARCH_POWERPC, 1));
  EXPECT_EQ (oxel_headers_size (out, nullptr), 0);
  EXPECT_TRUE (oxel_close_file (out));
}

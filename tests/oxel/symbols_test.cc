// Symbols: class letters, value-and-flags lines, descriptions, local
// labels, output symbol tables, compact tables and the stabs line search.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "oxel-test-support.h"
#include "test-object.h"

namespace
{
// Fields not set here keep their defaults, so the letters and values the tests expect follow from
// the name, the flags and the vma.
asection
section_with (const char *name, flagword flags, oxel_vma vma = 0)
{
  asection s {};
  s.name = name;
  s.flags = flags;
  s.vma = vma;
  return s;
}

// Captures what the printer writes to a stdio stream. open_memstream settles the buffer pointer
// and the length at a flush or a close, so the stream is closed before the text is copied, and the
// buffer is freed after that. The copy goes by the length, not by a terminating NUL.
std::string
printed (oxel *file, const asymbol &symbol)
{
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream (&text, &length);
  oxel_print_symbol_value_flags (file, stream, &symbol);
  fclose (stream);
  std::string result (text, length);
  free (text);
  return result;
}

// The order of the symbols matters: compact_tables reaches .L1 and puts by their positions, 1 and
// 2.
test_object
one_section_object ()
{
  return {.sections = {{".text", ALLOC | LOAD | CODE | CONTENTS, 0x1000, std::string (8, '\0')}},
          .symbols = {{"main", ".text", 0x10, SYMBOL_GLOBAL | SYMBOL_FUNCTION},
                      {".L1", ".text", 0x14, SYMBOL_LOCAL},
                      {"puts", "*UND*", 0, SYMBOL_GLOBAL}},
          .relocs = {}};
}
}

// For sections such as .text and .data the section picks the letter and the binding picks its
// case: T for a global symbol, t for a local one. Other rows pin the exceptions. A debugging
// section gives N for both bindings, weak, unique and indirect-function flags override the
// section's letter, and a .text symbol with no flags gives '?'.
TEST (oxel_symbols, class_letters_for_every_kind)
{
  asection text = section_with (".text", ALLOC | LOAD | CODE | CONTENTS);
  asection data = section_with (".data", ALLOC | LOAD | DATA | CONTENTS);
  asection rodata = section_with (".rodata", ALLOC | LOAD | DATA | READONLY | CONTENTS);
  asection sdata = section_with (".sdata", ALLOC | LOAD | DATA | SMALL_DATA | CONTENTS);
  asection bss = section_with (".bss", ALLOC);
  asection sbss = section_with (".sbss", ALLOC | SMALL_DATA);
  asection debug = section_with (".debug_info", DEBUGGING | CONTENTS);
  asection comment = section_with (".note", READONLY | CONTENTS);
  asection other = section_with (".other", CONTENTS);
  asection scommon = section_with (".scommon", IS_COMMON | SMALL_DATA);
  // From here on the section name decides. With the same flags, .idata followed by $2 or 7 gives
  // i, while .idatax falls back to the data letter d. In the same way .drectve gives i where
  // .other, whose flags are equal, gives '?'.
  asection idata2 = section_with (".idata$2", ALLOC | DATA | CONTENTS);
  asection idata7 = section_with (".idata7", ALLOC | DATA | CONTENTS);
  asection idatax = section_with (".idatax", ALLOC | DATA | CONTENTS);
  asection edata = section_with (".edata", ALLOC | DATA | CONTENTS);
  asection pdata = section_with (".pdata.f", ALLOC | DATA | CONTENTS);
  asection drectve = section_with (".drectve", CONTENTS);

  struct row
  {
    asection *section;
    flagword flags;
    char letter;
  };
  const row rows[] = {
    {&text, SYMBOL_GLOBAL, 'T'},
    {&text, SYMBOL_LOCAL, 't'},
    {&data, SYMBOL_GLOBAL, 'D'},
    {&data, SYMBOL_LOCAL, 'd'},
    {&rodata, SYMBOL_LOCAL, 'r'},
    {&rodata, SYMBOL_GLOBAL, 'R'},
    {&sdata, SYMBOL_LOCAL, 'g'},
    {&bss, SYMBOL_GLOBAL, 'B'},
    {&bss, SYMBOL_LOCAL, 'b'},
    {&sbss, SYMBOL_LOCAL, 's'},
    {&debug, SYMBOL_LOCAL, 'N'},
    {&debug, SYMBOL_GLOBAL, 'N'},
    {&comment, SYMBOL_LOCAL, 'n'},
    {&other, SYMBOL_LOCAL, '?'},
    {&oxel_abs_section, SYMBOL_GLOBAL, 'A'},
    {&oxel_abs_section, SYMBOL_LOCAL, 'a'},
    {&oxel_com_section, SYMBOL_GLOBAL, 'C'},
    {&scommon, SYMBOL_GLOBAL, 'c'},
    {&oxel_und_section, SYMBOL_GLOBAL, 'U'},
    {&oxel_und_section, SYMBOL_WEAK, 'w'},
    {&oxel_und_section, SYMBOL_WEAK | SYMBOL_OBJECT, 'v'},
    {&oxel_ind_section, SYMBOL_GLOBAL, 'I'},
    {&text, SYMBOL_GLOBAL | SYMBOL_INDIRECT_FUNCTION, 'i'},
    {&text, SYMBOL_WEAK, 'W'},
    {&data, SYMBOL_WEAK | SYMBOL_OBJECT, 'V'},
    {&data, SYMBOL_GLOBAL | SYMBOL_UNIQUE, 'u'},
    {&text, 0, '?'},
    {&idata2, SYMBOL_LOCAL, 'i'},
    {&idata2, SYMBOL_GLOBAL, 'I'},
    {&idata7, SYMBOL_LOCAL, 'i'},
    {&idatax, SYMBOL_LOCAL, 'd'},
    {&edata, SYMBOL_LOCAL, 'e'},
    {&pdata, SYMBOL_GLOBAL, 'P'},
    {&drectve, SYMBOL_LOCAL, 'i'},
    {nullptr, SYMBOL_GLOBAL, '?'},
  };
  for (const row &r : rows)
    {
      asymbol symbol {};
      symbol.name = "x";
      symbol.section = r.section;
      symbol.flags = r.flags;
      // The last row has no section, so the message checks for null before it reads a name.
      EXPECT_EQ (oxel_symbol_type_letter (&symbol), r.letter)
        << (r.section != nullptr ? r.section->name : "(none)") << " flags " << std::hex << r.flags;
    }
  EXPECT_EQ (oxel_symbol_type_letter (nullptr), '?');

  // Case carries meaning here: w and v are weak symbols without a definition, W and V are weak
  // ones that have one. Wrapping the letters in std::string keeps the literal's terminating NUL
  // out of the loop.
  for (char c : std::string ("Uwv"))
    EXPECT_TRUE (oxel_letter_means_undefined (c)) << c;
  for (char c : std::string ("VWTtCc?IiuB"))
    EXPECT_FALSE (oxel_letter_means_undefined (c)) << c;
}

TEST (oxel_symbols, value_and_flag_lines)
{
  test_object_file wide (one_section_object ());
  test_object_file narrow (one_section_object (), &test_object_format::big, false);
  asection text = section_with (".text", CODE | CONTENTS, 0x10000000);

  struct row
  {
    flagword flags;
    const char *flag_text;
  };
  // The flag text keeps its width of eight characters, leading space included, so a symbol without
  // flags expects eight blanks and not an empty string.
  const row rows[] = {
    {SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_FUNCTION, " gw    F"},
    {SYMBOL_LOCAL | SYMBOL_GLOBAL, " !      "},
    {SYMBOL_LOCAL | SYMBOL_OBJECT, " l     O"},
    {SYMBOL_UNIQUE | SYMBOL_OBJECT, " u     O"},
    {SYMBOL_LOCAL | SYMBOL_DEBUGGING | SYMBOL_FILE, " l    df"},
    {SYMBOL_GLOBAL | SYMBOL_CONSTRUCTOR | SYMBOL_WARNING, " g CW   "},
    {SYMBOL_GLOBAL | SYMBOL_INDIRECT, " g   I  "},
    {SYMBOL_GLOBAL | SYMBOL_INDIRECT_FUNCTION | SYMBOL_DYNAMIC | SYMBOL_FUNCTION, " g   iDF"},
    {0, "        "},
  };
  for (const row &r : rows)
    {
      asymbol symbol {};
      symbol.section = &text;
      symbol.value = 0x24;
      symbol.flags = r.flags;
      EXPECT_EQ (printed (wide.file (), symbol), std::string ("0000000010000024") + r.flag_text);
      EXPECT_EQ (printed (narrow.file (), symbol), std::string ("10000024") + r.flag_text);
    }
}

// The same info is passed to the three calls without being cleared. After the first it holds D and
// 0x2000 + 0x10 = 0x2010, so the zero expected for the undefined symbol has to be written by the
// second call, and that symbol's own 0x99 must not show through.
TEST (oxel_symbols, descriptions)
{
  asection data = section_with (".data", DATA | CONTENTS, 0x2000);
  asymbol defined {};
  defined.name = "table";
  defined.section = &data;
  defined.value = 0x10;
  defined.flags = SYMBOL_GLOBAL | SYMBOL_OBJECT;
  oxel_symbol_info info {};
  oxel_describe_symbol (&defined, &info);
  EXPECT_EQ (info.type, 'D');
  EXPECT_EQ (info.value, 0x2010u);
  EXPECT_STREQ (info.name, "table");

  asymbol undefined {};
  undefined.name = "printf";
  undefined.section = &oxel_und_section;
  undefined.value = 0x99;
  oxel_describe_symbol (&undefined, &info);
  EXPECT_EQ (info.type, 'U');
  EXPECT_EQ (info.value, 0u);

  asymbol corrupt = defined;
  corrupt.name = oxel_symbol_error_name;
  oxel_describe_symbol (&corrupt, &info);
  EXPECT_STREQ (info.name, "<corrupt>");
}

// Which prefix marks a local label depends on the format: .L1 counts under the first vector and L1
// under the second. The name is not enough, since .L1 with a global, weak or file flag is refused
// by both, as are a missing name and the error name.
TEST (oxel_symbols, local_labels)
{
  test_object_file dotted (one_section_object ());
  test_object_file underscored (one_section_object (), &test_object_format::underscored);
  struct row
  {
    const char *name;
    flagword flags;
    bool dotted, underscored;
  };
  const row rows[] = {
    {".L1", SYMBOL_LOCAL, true, false},
    {"L1", SYMBOL_LOCAL, false, true},
    {"_main", SYMBOL_LOCAL, false, false},
    {".L1", SYMBOL_GLOBAL, false, false},
    {".L1", SYMBOL_WEAK, false, false},
    {".text", SYMBOL_LOCAL | SYMBOL_SECTION, false, false},
    {".L1", SYMBOL_LOCAL | SYMBOL_FILE, false, false},
    {nullptr, SYMBOL_LOCAL, false, false},
    {oxel_symbol_error_name, SYMBOL_LOCAL, false, false},
  };
  for (const row &r : rows)
    {
      asymbol symbol {};
      symbol.name = r.name;
      symbol.flags = r.flags;
      symbol.section = &oxel_abs_section;
      // One row has a null name, and streaming a null char pointer is undefined, hence the
      // substitute text.
      EXPECT_EQ (oxel_symbol_is_local_label (dotted.file (), &symbol), r.dotted) << (r.name ? r.name : "(null)");
      EXPECT_EQ (oxel_symbol_is_local_label (underscored.file (), &symbol), r.underscored)
        << (r.name ? r.name : "(null)");
    }
}

// The conditions are met one at a time. An input file is refused, a file set up for writing is
// still refused while its format is unset, and the same call succeeds once the format is object. A
// caller therefore has to set the format before it assigns the table.
TEST (oxel_symbols, output_symbol_tables_belong_to_output_objects)
{
  test_object_file input (one_section_object ());
  asymbol *table[1] = {};
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (oxel_assign_symbol_table (input.file (), table, 1));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);

  oxel *output = _oxel_make_file_record ();
  output->vector = &test_object_format::big;
  output->direction = OXEL_DIRECTION_WRITE;
  EXPECT_FALSE (oxel_assign_symbol_table (output, table, 1));
  output->format = OXEL_KIND_OBJECT;
  EXPECT_TRUE (oxel_assign_symbol_table (output, table, 1));
  // The table is kept by pointer, not copied, so the caller's array must stay alive for as long as
  // the output uses it.
  EXPECT_EQ (output->output_symbols, table);
  EXPECT_EQ (output->symbol_count, 1u);
  oxel_close_without_writing (output);
}

TEST (oxel_symbols, compact_tables)
{
  test_object_file t (one_section_object ());
  void *array = nullptr;
  unsigned size = 0;
  // The reader allocates the array and the caller frees it. Elements are opaque and size is their
  // width in bytes, so element n starts at n * size: with size 8, .L1 is at byte 8 and puts at
  // byte 16.
  long count = t.file ()->vector->read_compact_symbols (t.file (), false, &array, &size);
  ASSERT_EQ (count, 3);
  EXPECT_EQ (size, 8u);
  asymbol scratch {};
  auto *elements = static_cast<const char *> (array);
  // Both conversions are given the same scratch symbol, so each name is compared before the next
  // call can overwrite it.
  EXPECT_STREQ (t.file ()->vector->compact_to_symbol (t.file (), false, elements + size, &scratch)->name, ".L1");
  EXPECT_STREQ (t.file ()->vector->compact_to_symbol (t.file (), false, elements + 2 * size, &scratch)->name,
                "puts");
  free (array);

  // No dynamic symbols in this format.
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (_oxel_read_compact_symbols (t.file (), true, &array, &size), -1);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYMBOLS_ABSENT);

  test_object empty = one_section_object ();
  empty.symbols.clear ();
  test_object_file none (empty);
  // The pointer still holds the freed array, so it is reset first. An empty table returns 0 and
  // leaves it null, which means there is nothing to free.
  array = nullptr;
  EXPECT_EQ (_oxel_read_compact_symbols (none.file (), false, &array, &size), 0);
  EXPECT_EQ (array, nullptr);
}

// ---------------------------------------------------------------------------
// The stabs line search.

namespace
{
// Stab entries and their strings, written in the byte order of a vector.
class stabs_builder
{
public:
  // Offset 0 of the strings is an empty string, so that entries without a name can use index 0.
  // The constructor supplies it for the first unit, and unit() for the later ones.
  explicit stabs_builder (const oxel_format_vector *vector) : vector_ (vector) { strings_ += '\0'; }

  // Starts a compilation unit whose strings follow the previous unit's.
  void unit (uint16_t count)
  {
    // The first unit keeps base 0. In stabs_object its strings take 45 bytes, so the second unit
    // gets base 45, and its first name has index 1 rather than 46.
    if (units_++ > 0)
      {
        unit_base_ = strings_.size ();
        strings_ += '\0';
      }
    // The position is taken before add() extends the entries. The count goes into the header's
    // description, while its value stays zero until end_unit() knows the size.
    header_at_ = entries_.size ();
    add (nullptr, 0x00, count, 0);
  }
  // Closes the unit: its header records the size of its strings.
  void end_unit ()
  {
    // Has to run before the next unit() moves the base and the header position. Byte 8 of the
    // header is its value field, which receives 45 for the first unit of stabs_object and 14 for
    // the second.
    uint32_t size = strings_.size () - unit_base_;
    vector_->data_put32 (size, &entries_[header_at_ + 8]);
  }
  // Lays out twelve bytes: string index at 0, type at 4, a zero at 5, description at 6 and value
  // at 8. The result is the entry's index over all units with headers counted, so the first entry
  // after the opening header is 1.
  size_t add (const char *name, oxel_byte type, uint16_t description, uint32_t value)
  {
    uint32_t strx = 0;
    if (name != nullptr)
      {
        // The index is relative to the unit, not to the whole string table. Equal names are not
        // shared: main.c, added twice, is stored twice.
        strx = strings_.size () - unit_base_;
        strings_ += name;
        strings_ += '\0';
      }
    std::string entry (12, '\0');
    vector_->data_put32 (strx, &entry[0]);
    entry[4] = static_cast<char> (type);
    vector_->data_put16 (description, &entry[6]);
    vector_->data_put32 (value, &entry[8]);
    entries_ += entry;
    return entries_.size () / 12 - 1;
  }

  const std::string &entries () const { return entries_; }
  const std::string &strings () const { return strings_; }

private:
  const oxel_format_vector *vector_;
  std::string entries_;
  std::string strings_;
  size_t unit_base_ = 0;
  // A byte position, not an entry index. In stabs_object it is 0 and then 13 * 12 = 156.
  size_t header_at_ = 0;
  int units_ = 0;
};

// Describes a plain 32-bit word, neither shifted nor pc-relative, which fits the four-byte value
// field of an entry.
constexpr reloc_howto_type stab_word = {.howto_type = 1,
                                        .field_size = 4,
                                        .field_bits = 32,
                                        .right_shift = 0,
                                        .bit_position = 0,
                                        .overflow_rule = OVERFLOW_BITFIELD,
                                        .negate = 0,
                                        .pc_relative = 0,
                                        .partial_in_place = 0,
                                        .pc_offset_included = 0,
                                        .writes_addend = 0,
                                        .source_mask = 0,
                                        .destination_mask = 0xffffffff,
                                        .special_handler = nullptr,
                                        .howto_name = "ADDR32"};

// An object whose .text (at 0x1000) has main at 0x10 and helper at 0x40
// from /src/main.c (main includes code from inc.h at 0x20), and a second
// unit for /abs/other.c at 0x80 without functions. Addresses in the stab
// entries come from relocations against .text.
test_object
stabs_object (const oxel_format_vector *vector, const reloc_howto_type *howto = &stab_word)
{
  stabs_builder b (vector);
  std::vector<std::pair<size_t, uint32_t>> relocated;   // entry, offset in .text
  // Notes that an entry's value is to come from a relocation. The entry itself is written with a
  // zero there.
  auto at = [&] (size_t entry, uint32_t offset) { relocated.push_back ({entry, offset}); };

  b.unit (13);
  at (b.add ("/src/", 0x64, 0, 0), 0);
  b.add ("main.c", 0x64, 0, 0);
  at (b.add ("main:F1", 0x24, 1, 0), 0x10);
  b.add (nullptr, 0x44, 10, 4);
  b.add (nullptr, 0x44, 12, 8);
  // The included code runs from 0x20 until main.c resumes at 0x28. Its line is still measured from
  // main, 0x10 + 0x14 = 0x24, and the lookup there reports /src/inc.h, with the unit's directory
  // put before the relative name.
  at (b.add ("inc.h", 0x84, 0, 0), 0x20);
  b.add (nullptr, 0x44, 3, 0x14);
  at (b.add ("main.c", 0x84, 0, 0), 0x28);
  at (b.add ("helper:f1", 0x24, 2, 0), 0x40);
  b.add (nullptr, 0x44, 20, 0);
  b.add (nullptr, 0x44, 21, 4);
  at (b.add (nullptr, 0x64, 0, 0), 0x60);
  b.end_unit ();
  b.unit (2);
  // An absolute name needs no directory entry before it. With no function to measure from, the
  // line entry below gets a relocation of its own.
  at (b.add ("/abs/other.c", 0x64, 0, 0), 0x80);
  at (b.add (nullptr, 0x44, 7, 0), 0x80);
  b.end_unit ();

  test_object o;
  o.sections = {{".text", ALLOC | LOAD | CODE | CONTENTS, 0x1000, std::string (0x100, '\0')},
                {".stab", DEBUGGING | CONTENTS, 0, b.entries ()},
                {".stabstr", DEBUGGING | CONTENTS, 0, b.strings ()}};
  o.symbols = {{".text", ".text", 0, SYMBOL_SECTION}};
  // Turns an entry index into the byte position of its value field. main:F1 is entry 3, so its
  // relocation is at 3 * 12 + 8 = 44.
  for (auto [entry, offset] : relocated)
    o.relocs.push_back ({".stab", entry * 12 + 8, 0, offset, howto});
  // A relocation that touches nothing is passed over.
  o.relocs.push_back ({".stab", 4, 0, 0, &oxel_none_howto});
  return o;
}

struct position
{
  bool found;
  std::string file;
  std::string function;
  unsigned line;
};

// Starts found at true and the line at 99, so a miss passes only if the search resets both. The
// search returns true even when it finds nothing; a false return means failure, and found tells a
// hit from a miss.
position
look_up (test_object_file &t, stab_line_info **cache, oxel_vma offset)
{
  bool found = true;
  const char *file_name = nullptr;
  const char *function = nullptr;
  unsigned line = 99;
  EXPECT_TRUE (_oxel_stab_line_lookup (t.file (), t.symbols (), t.section (".text"), offset, &found, &file_name,
                                       &function, &line, cache));
  return {found, file_name != nullptr ? file_name : "(null)", function != nullptr ? function : "(null)", line};
}

// Folds the four results into one string, such as "found /src/main.c main 10", so a single
// comparison covers them and a failure shows them together.
std::string
describe (const position &p)
{
  return (p.found ? "found " : "none ") + p.file + " " + p.function + " " + std::to_string (p.line);
}
}

TEST (oxel_symbols, stabs_line_search)
{
  // Runs the same lookups on entries written in each byte order, which must give the same answers.
  for (const oxel_format_vector *vector : {&test_object_format::big, &test_object_format::little})
    {
      test_object_file t (stabs_object (vector), vector);
      stab_line_info *cache = nullptr;
      std::string object = t.file ()->filename;
      struct row
      {
        oxel_vma offset;
        std::string expected;
      };
      // The order of the rows is part of the test, because they share one cache. The offsets go
      // forward, step back from 0x46 to 0x40, cross into the second unit and return to the first,
      // so an answer must not depend on the previous hit.
      const row rows[] = {
        // Before the first function: nothing.
        {0x0c, "none " + object + " (null) 0"},
        // Before main's first line entry: that line still.
        {0x10, "found /src/main.c main 10"},
        // Between two line entries: the first one's line.
        {0x16, "found /src/main.c main 10"},
        {0x18, "found /src/main.c main 12"},
        {0x1c, "found /src/main.c main 12"},
        {0x24, "found /src/inc.h main 3"},
        {0x44, "found /src/main.c helper 21"},
        // Resumed from the last hit.
        {0x46, "found /src/main.c helper 21"},
        {0x40, "found /src/main.c helper 20"},
        // The second unit's strings follow the first's.
        {0x84, "found /abs/other.c (null) 7"},
        {0x10, "found /src/main.c main 10"},
      };
      for (const row &r : rows)
        EXPECT_EQ (describe (look_up (t, &cache, r.offset)), r.expected)
          << vector->name << " offset " << std::hex << r.offset;
      // Releasing the cache takes the file, so it comes before t is destroyed at the end of the
      // iteration.
      _oxel_stab_lookup_release (t.file (), cache);
    }
}

TEST (oxel_symbols, files_without_usable_stabs)
{
  // No stabs at all: nothing found, every time.
  test_object_file plain (one_section_object ());
  stab_line_info *cache = nullptr;
  // The second round starts with the cache left by the first and must give the same miss. The
  // cache is non-null afterwards although the file has no stabs, so the absence itself is
  // remembered.
  for (int i = 0; i < 2; i++)
    EXPECT_EQ (describe (look_up (plain, &cache, 0x10)), "none " + std::string (plain.file ()->filename) + " (null) 0");
  EXPECT_NE (cache, nullptr);

  // A stab relocation the search cannot apply fails the first search only.
  constexpr reloc_howto_type branch = {.howto_type = 10,
                                       .field_size = 4,
                                       .field_bits = 26,
                                       .right_shift = 0,
                                       .bit_position = 0,
                                       .overflow_rule = OVERFLOW_SIGNED,
                                       .negate = 0,
                                       .pc_relative = 1,
                                       .partial_in_place = 0,
                                       .pc_offset_included = 1,
                                       .writes_addend = 0,
                                       .source_mask = 0,
                                       .destination_mask = 0x3fffffc,
                                       .special_handler = nullptr,
                                       .howto_name = "REL24"};
  // The same object as in the line search, but with its relocations described by a pc-relative
  // 26-bit howto.
  test_object_file odd (stabs_object (&test_object_format::big, &branch));
  captured_messages messages;
  stab_line_info *odd_cache = nullptr;
  bool found = true;
  const char *file_name, *function;
  unsigned line;
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (_oxel_stab_line_lookup (odd.file (), odd.symbols (), odd.section (".text"), 0x10, &found,
                                        &file_name, &function, &line, &odd_cache));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (messages.lines (), std::vector<std::string> {"unsupported .stab relocation"});
  // The cache from the failed call is passed in again. This time the search succeeds and finds
  // nothing, so the failure is reported once and not at each lookup.
  EXPECT_EQ (describe (look_up (odd, &odd_cache, 0x10)), "none " + std::string (odd.file ()->filename) + " (null) 0");

  // Names past the end of the strings read as none, and a relocation past
  // the whole entries is refused.
  test_object hostile = one_section_object ();
  std::string entries;
  for (auto [strx, type, value] : {std::tuple {0xfffffff0u, 0x64, 0x1000u}, {0xfffffff0u, 0x24, 0x1010u},
                                   {0u, 0x44, 0u}})
    {
      std::string e (12, '\0');
      oxel_store_be32 (strx, &e[0]);
      e[4] = static_cast<char> (type);
      oxel_store_be16 (5, &e[6]);
      oxel_store_be32 (value, &e[8]);
      entries += e;
    }
  // Three entries take 36 bytes, and the two bytes added make 38, which leaves a tail too short to
  // be an entry.
  hostile.sections.push_back ({".stab", DEBUGGING | CONTENTS, 0, entries + "\x01\x02"});
  hostile.sections.push_back ({".stabstr", DEBUGGING | CONTENTS, 0, "x"});
  test_object_file strange (hostile);
  stab_line_info *strange_cache = nullptr;
  EXPECT_EQ (describe (look_up (strange, &strange_cache, 0x14)),
             "found " + std::string (strange.file ()->filename) + " (null) 5");
  _oxel_stab_lookup_release (strange.file (), strange_cache);

  // Four bytes at 34 end at 38, inside the section but past the 36 bytes of whole entries.
  hostile.relocs = {{".stab", 34, 0, 0, &stab_word}};
  test_object_file past (hostile);
  stab_line_info *past_cache = nullptr;
  EXPECT_FALSE (_oxel_stab_line_lookup (past.file (), past.symbols (), past.section (".text"), 0x10, &found,
                                        &file_name, &function, &line, &past_cache));
  EXPECT_EQ (messages.lines ().back (), "unsupported .stab relocation");

  // Entries that name no function or file give nothing to index.
  test_object bare = one_section_object ();
  // Both entries are of the type used for lines elsewhere in these tests, with no function or file
  // entry before them to attach to.
  std::string header (12, '\0');
  header[4] = 0x44;
  bare.sections.push_back ({".stab", DEBUGGING | CONTENTS, 0, header + header});
  bare.sections.push_back ({".stabstr", DEBUGGING | CONTENTS, 0, std::string (1, '\0')});
  test_object_file empty (bare);
  stab_line_info *empty_cache = nullptr;
  EXPECT_EQ (describe (look_up (empty, &empty_cache, 0)), "none " + std::string (empty.file ()->filename) + " (null) 0");
}

// The raw binary format: any file read as one .data section with its three
// symbols; outputs written as a memory image placed by load address.
#include <sys/stat.h>

#include "simple-format-support.h"

namespace
{
// googletest builds a new fixture object for each TEST_F, so a test starts with its own scratch
// directory and cannot see files left by another.
class binary_format : public ::testing::Test
{
protected:
  scratch_dir dir_;
};

TEST_F (binary_format, reads_any_file_as_one_data_section_with_three_symbols)
{
  ASSERT_EQ (mkdir (dir_.file ("dir").c_str (), 0755), 0);
  write_file (dir_.file ("dir/my-file.bin"), std::string ("\x01\x02\x03\x04\x05", 5));
  // The symbol names are built from the name the file was opened by, so the test moves into the
  // scratch directory and opens a relative path. An absolute path would put the scratch
  // directory's own name into the symbols.
  working_directory here (dir_.path ());
  simple_format_reader in;
  ASSERT_TRUE (in.open ("dir/my-file.bin", "binary"));

  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 1u);
  EXPECT_STREQ (sections[0]->name, ".data");
  EXPECT_EQ (sections[0]->flags, ALLOC | LOAD | DATA | CONTENTS);
  EXPECT_EQ (sections[0]->vma, 0u);
  EXPECT_EQ (sections[0]->size, 5u);
  EXPECT_EQ (in.contents (sections[0]), std::string ("\x01\x02\x03\x04\x05", 5));
  std::string middle (2, '\0');
  // Offset 2 and count 2 select the third and fourth of the five bytes, which shows that a partial
  // read starts at the offset and not at the front.
  ASSERT_TRUE (oxel_read_section_contents (in.file (), sections[0], middle.data (), 2, 2));
  EXPECT_EQ (middle, "\x03\x04");

  EXPECT_EQ (in.file ()->symbol_count, 3u);
  auto symbols = in.symbols ();
  ASSERT_EQ (symbols.size (), 3u);
  // Characters that cannot stand in an identifier become underscores: the '/', '-' and '.' of
  // "dir/my-file.bin" give dir_my_file_bin.
  EXPECT_STREQ (symbols[0]->name, "_binary_dir_my_file_bin_start");
  EXPECT_STREQ (symbols[1]->name, "_binary_dir_my_file_bin_end");
  EXPECT_STREQ (symbols[2]->name, "_binary_dir_my_file_bin_size");
  EXPECT_EQ (symbols[0]->value, 0u);
  EXPECT_EQ (symbols[1]->value, 5u);
  EXPECT_EQ (symbols[2]->value, 5u);
  EXPECT_EQ (symbols[0]->section, sections[0]);
  EXPECT_EQ (symbols[1]->section, sections[0]);
  // The size is a plain number and no address in .data, so it belongs to the absolute section.
  // That is why its type letter below is 'A'.
  EXPECT_EQ (symbols[2]->section, &oxel_abs_section);
  for (asymbol *s : symbols)
    EXPECT_EQ (s->flags, SYMBOL_GLOBAL);

  oxel_symbol_info info;
  oxel_get_symbol_info (in.file (), symbols[2], &info);
  EXPECT_EQ (info.type, 'A');
  EXPECT_EQ (info.value, 5u);
}

TEST_F (binary_format, an_empty_file_has_an_empty_section_and_zero_symbols)
{
  write_file (dir_.file ("empty"), "");
  simple_format_reader in;
  ASSERT_TRUE (in.open (dir_.file ("empty"), "binary"));
  auto sections = in.sections ();
  ASSERT_EQ (sections.size (), 1u);
  EXPECT_EQ (sections[0]->size, 0u);
  auto symbols = in.symbols ();
  // Start, end and size are still there for a file of no bytes; end and size simply come out as 0.
  ASSERT_EQ (symbols.size (), 3u);
  EXPECT_EQ (symbols[1]->value, 0u);
  EXPECT_EQ (symbols[2]->value, 0u);
}

TEST_F (binary_format, is_never_found_by_probing)
{
  write_file (dir_.file ("blob"), "just some bytes\n");
  oxel *file = oxel_open_for_reading (dir_.file ("blob").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  // The file was opened with a null target, so the library has to guess. The raw format would fit
  // anything, so probing must end in "unknown" rather than fall back to it.
  EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_UNKNOWN);
  // Asked directly, the recogniser refuses a file opened without a target.
  EXPECT_EQ (oxel_binary_vec.recognise[OXEL_KIND_OBJECT](file), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_MISMATCH);
  oxel_close_file (file);
}

TEST_F (binary_format, writes_loaded_sections_at_their_load_address_less_the_lowest)
{
  // The base is 0x1000, the lowest address of a section that is loaded and not empty. So .text
  // lands at offset 0 and .data at 0x3000 - 0x1000 = 0x2000. The .noload section would have fallen
  // at 0x1000, inside the gap, where the expected image has only zeros.
  output_spec spec;
  spec.sections = {
    {".empty_below", 0x800, ""},                               // empty: does not move the base
    {".text", 0x1000, "ABCD"},
    {".data", 0x3000, "xyz"},
    {".comment", 0x0, "not loaded", CONTENTS},                 // neither load nor alloc
    {".noload", 0x2000, "nope", ALLOC | LOAD | CONTENTS | NEVER_LOAD},
  };
  std::string path = dir_.file ("image.bin");
  ASSERT_TRUE (write_simple_output (path, "binary", spec));

  // The four bytes of .text count towards the 0x2000 before .data, hence the - 4.
  std::string expected = "ABCD" + std::string (0x2000 - 4, '\0') + "xyz";
  EXPECT_EQ (read_file (path), expected);
}

TEST_F (binary_format, an_empty_write_first_does_not_keep_the_sections_from_their_places)
{
  oxel *file = oxel_open_for_writing (dir_.file ("out").c_str (), "binary");
  ASSERT_NE (file, nullptr);
  ASSERT_TRUE (oxel_assign_format (file, OXEL_KIND_OBJECT));
  asection *a = oxel_add_section_with_flags (file, ".a", ALLOC | LOAD | CONTENTS);
  asection *b = oxel_add_section_with_flags (file, ".b", ALLOC | LOAD | CONTENTS);
  ASSERT_TRUE (oxel_assign_section_size (a, 2));
  ASSERT_TRUE (oxel_assign_section_size (b, 2));
  a->vma = a->lma = 0x100;
  b->vma = b->lma = 0x104;
  // A write of no bytes comes first, and .b is written before .a. Neither may upset the placing:
  // the base is 0x100, so .a takes bytes 0 and 1, .b starts at 0x104 - 0x100 = 4, and bytes 2 and
  // 3 are zero fill.
  ASSERT_TRUE (oxel_write_section_contents (file, a, "", 0, 0));
  ASSERT_TRUE (oxel_write_section_contents (file, b, "bb", 0, 2));
  ASSERT_TRUE (oxel_write_section_contents (file, a, "aa", 0, 2));
  ASSERT_TRUE (oxel_close_file (file));
  EXPECT_EQ (read_file (dir_.file ("out")), std::string ("aa\0\0bb", 6));
}

TEST_F (binary_format, warns_of_an_allocated_section_below_the_image)
{
  captured_messages messages;
  std::string path = dir_.file ("warned.bin");
  oxel *file = oxel_open_for_writing (path.c_str (), "binary");
  ASSERT_NE (file, nullptr);
  ASSERT_TRUE (oxel_assign_format (file, OXEL_KIND_OBJECT));
  asection *text = oxel_add_section_with_flags (file, ".text", ALLOC | LOAD | CONTENTS);
  // Without LOAD this section does not lower the base, which stays at 0x1000. Its own offset is
  // then 0x10 - 0x1000, a negative number, and that is what the warning reports. The image still
  // holds just the one byte of .text.
  asection *early = oxel_add_section_with_flags (file, ".early", ALLOC | CONTENTS);
  ASSERT_TRUE (oxel_assign_section_size (text, 1));
  ASSERT_TRUE (oxel_assign_section_size (early, 1));
  text->vma = text->lma = 0x1000;
  early->vma = early->lma = 0x10;
  ASSERT_TRUE (oxel_write_section_contents (file, text, "T", 0, 1));
  ASSERT_TRUE (oxel_close_file (file));
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_EQ (messages.lines ()[0], "warning: writing section `.early' at huge (ie negative) file offset");
  EXPECT_EQ (read_file (path), "T");
}

TEST_F (binary_format, answers_no_headers_and_no_archives)
{
  // The vector's entries are called directly with null pointers, so these answers must not depend
  // on a file.
  EXPECT_EQ (oxel_binary_vec.headers_size (nullptr, nullptr), 0);
  EXPECT_EQ (oxel_binary_vec.probe_rank, 255);
  EXPECT_EQ (oxel_binary_vec.file_flags_mask, EXEC_P);
  EXPECT_EQ (oxel_binary_vec.section_flags_mask, ALLOC | LOAD | CODE | DATA | ROM | CONTENTS);
  EXPECT_FALSE (oxel_binary_vec.read_archive_index (nullptr));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
}
}

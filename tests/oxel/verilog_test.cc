// Verilog memory images: address lines and data lines for each word width
// and byte order, block order, misaligned blocks, and a vector that
// recognises nothing, has no symbols and refuses to link.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"

namespace
{
// The address counts bytes, whatever the word width. The default flags are the ones a section
// needs for its bytes to reach the image.
struct block
{
  oxel_vma lma;
  std::string bytes;
  flagword flags = ALLOC | LOAD | CONTENTS;
};

// Gives the bytes 01, 02 and so on up to n. Since no two are equal for the lengths used here, the
// output shows where each byte of a word went.
std::string
counting (int n)
{
  std::string s;
  for (int i = 1; i <= n; i++)
    s += char (i);
  return s;
}

class verilog : public testing::Test
{
protected:
  // Width and byte order are globals of the library and not part of a file, so a test that changes
  // them would alter the output of the next one.
  void TearDown () override
  {
    oxel_verilog_data_width = 1;
    oxel_verilog_data_byte_order = OXEL_ENDIAN_UNKNOWN;
  }

  // Writes the blocks (each a section of its own, in the order given) as
  // an image; the image text, or "failed" with the error code kept.
  std::string image (const std::vector<block> &blocks)
  {
    std::string path = dir_.file ("out.v");
    oxel *out = oxel_open_for_writing (path.c_str (), "verilog");
    EXPECT_NE (out, nullptr);
    EXPECT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
    // Sections exist before any contents are set.
    std::vector<asection *> sections;
    for (const block &b : blocks)
      {
        // The name is made at run time and has to last as long as its section, so it is placed in
        // the arena of the file. The sections are called .s0, .s1 and so on.
        char *name = static_cast<char *> (oxel_arena_alloc (out, 16));
        snprintf (name, 16, ".s%zu", sections.size ());
        asection *s = oxel_add_section_with_flags (out, name, b.flags);
        EXPECT_NE (s, nullptr);
        s->lma = b.lma;
        s->vma = b.lma + 0x1000000;  // the address lines follow the load address
        EXPECT_TRUE (oxel_assign_section_size (s, b.bytes.size ()));
        sections.push_back (s);
      }
    for (size_t i = 0; i < blocks.size (); i++)
      EXPECT_TRUE (oxel_write_section_contents (out, sections[i], blocks[i].bytes.data (), 0, blocks[i].bytes.size ()));
    // A block that doesn't fit the word width is accepted by the calls above and shows up only
    // here, when the image is written.
    if (!oxel_close_file (out))
      {
        error_ = oxel_last_error ();
        return "failed";
      }
    return read_file (path);
  }

  scratch_dir dir_;
  oxel_error_type error_ = OXEL_ERROR_NONE;
};
}

TEST_F (verilog, lines_for_each_width_and_byte_order)
{
  struct row
  {
    unsigned width;
    oxel_byte_order order;
    block b;
    std::string expected;
  };
  // An address line counts words: 0x100 with width 4 gives 40, and 0x20 with width 16 gives 2. It
  // has 8 digits, or 16 when the address needs more than 32 bits. A data line holds 16 bytes, so
  // 20 bytes make lines of 16 and 4. In big-endian order with words wider than a byte, a space
  // follows every complete word, even the last; the other rows end without one.
  const row rows[] = {
    {1, OXEL_ENDIAN_UNKNOWN, {0x10, counting (3)}, "@00000010\r\n01 02 03\r\n"},
    {1, OXEL_ENDIAN_LITTLE, {0x10, counting (3)}, "@00000010\r\n01 02 03\r\n"},
    {4, OXEL_ENDIAN_BIG, {0x100, counting (8)}, "@00000040\r\n01020304 05060708 \r\n"},
    {4, OXEL_ENDIAN_LITTLE, {0x100, counting (8)}, "@00000040\r\n04030201 08070605\r\n"},
    // an incomplete last word
    {4, OXEL_ENDIAN_BIG, {0, counting (6)}, "@00000000\r\n01020304 0506\r\n"},
    {4, OXEL_ENDIAN_LITTLE, {0, counting (6)}, "@00000000\r\n04030201 0605\r\n"},
    {2, OXEL_ENDIAN_LITTLE, {0, counting (6)}, "@00000000\r\n0201 0403 0605\r\n"},
    // unknown order: the vector's own, which is no little-endian one
    {2, OXEL_ENDIAN_UNKNOWN, {4, counting (4)}, "@00000002\r\n0102 0304 \r\n"},
    {16, OXEL_ENDIAN_LITTLE, {0x20, counting (16)}, "@00000002\r\n100F0E0D0C0B0A090807060504030201\r\n"},
    {8, OXEL_ENDIAN_BIG, {0x20, counting (16)}, "@00000004\r\n0102030405060708 090A0B0C0D0E0F10 \r\n"},
    {1, OXEL_ENDIAN_UNKNOWN, {0x100000000ull, "\xab"}, "@0000000100000000\r\nAB\r\n"},
    {2, OXEL_ENDIAN_BIG, {0x123456789abcull * 2, "\xcd\xef"}, "@0000123456789ABC\r\nCDEF \r\n"},
    {1, OXEL_ENDIAN_UNKNOWN, {0, counting (20)},
     "@00000000\r\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\r\n11 12 13 14\r\n"},
    {4, OXEL_ENDIAN_LITTLE, {0, counting (20)},
     "@00000000\r\n04030201 08070605 0C0B0A09 100F0E0D\r\n14131211\r\n"},
  };
  for (const row &r : rows)
    {
      oxel_verilog_data_width = r.width;
      oxel_verilog_data_byte_order = r.order;
      EXPECT_EQ (image ({r.b}), r.expected) << "width " << r.width << " order " << r.order;
    }
}

TEST_F (verilog, blocks_come_out_in_address_order)
{
  // The blocks arrive so that each place in the order is tried: 0x10 goes before the first, 0x20
  // between two others and 0x40 after the last.
  EXPECT_EQ (image ({{0x30, "\x03"}, {0x10, "\x01"}, {0x20, "\x02"}, {0x40, "\x04"}}),
             "@00000010\r\n01\r\n@00000020\r\n02\r\n@00000030\r\n03\r\n@00000040\r\n04\r\n");
}

TEST_F (verilog, only_loaded_allocated_bytes_are_written)
{
  // The first block lacks LOAD, the second ALLOC, and the third has the right flags but no bytes.
  // None of them may leave even an address line behind.
  EXPECT_EQ (image ({{0x10, "\x01", CONTENTS | ALLOC}, {0x20, "\x02", CONTENTS | LOAD}, {0x30, ""},
                     {0x40, "\x04"}}),
             "@00000040\r\n04\r\n");
  EXPECT_EQ (image ({}), "");
}

TEST_F (verilog, misaligned_block_fails)
{
  oxel_verilog_data_width = 4;
  // The address 0x102 leaves 2 when divided by 4, so no word address can express it. The block at
  // 0x100 is aligned, and still the whole image fails.
  EXPECT_EQ (image ({{0x100, "\x01"}, {0x102, "\x02\x03"}}), "failed");
  EXPECT_EQ (error_, OXEL_ERROR_BAD_OPERATION);
  // With width 0 no address could be divided into words, so even an aligned block is refused.
  oxel_verilog_data_width = 0;
  EXPECT_EQ (image ({{0x100, "\x01"}}), "failed");
  EXPECT_EQ (error_, OXEL_ERROR_BAD_OPERATION);
}

TEST_F (verilog, no_file_is_an_image)
{
  scratch_dir dir;
  std::string path = dir.file ("in.v");
  // This is exactly what the writer produces for three bytes at 0x10, so the refusal isn't due to
  // a malformed file. Naming the format as target makes no difference.
  write_file (path, "@00000010\r\n01 02 03\r\n");
  // The cast gives both elements the same type, without which the braced list would not compile.
  for (const char *target : {static_cast<const char *> (nullptr), "verilog"})
    {
      oxel *file = oxel_open_for_reading (path.c_str (), target);
      ASSERT_NE (file, nullptr);
      EXPECT_FALSE (oxel_probe_format (file, OXEL_KIND_OBJECT));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_FORMAT_UNKNOWN);
      EXPECT_TRUE (oxel_close_file (file));
    }
}

TEST_F (verilog, no_symbols_no_link_and_any_machine)
{
  std::string path = dir_.file ("out.v");
  oxel *out = oxel_open_for_writing (path.c_str (), "verilog");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  // The bound is 0, with no room even for a closing null, which is why the read below can be given
  // a null table.
  EXPECT_EQ (oxel_symtab_bound (out), 0);
  EXPECT_EQ (oxel_read_symtab (out, nullptr), 0);

  // The machine number 7 is not checked for the unknown architecture, while for PowerPC an
  // unlisted number is refused.
  EXPECT_TRUE (oxel_set_machine (out, OXEL_ARCH_UNKNOWN, 7));
  EXPECT_EQ (oxel_arch_info_of (out), &oxel_unknown_machine);
  EXPECT_TRUE (oxel_set_machine (out, OXEL_ARCH_POWERPC, 0));
  EXPECT_STREQ (oxel_arch_display_name (out), "powerpc:common64");
  EXPECT_FALSE (oxel_set_machine (out, OXEL_ARCH_POWERPC, 1));

  oxel_link_info info {};
  info.output_file = out;
  const oxel_format_vector &v = oxel_verilog_vec;
  EXPECT_EQ (v.headers_size (out, &info), 0);
  // The error is cleared before each of these calls, so that the code found afterwards was set by
  // that call and is not left over from the one before.
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (oxel_link_enter_symbols (out, &info));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_EQ (v.new_link_table (out), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  oxel_set_error (OXEL_ERROR_NONE);
  EXPECT_FALSE (oxel_final_link (out, &info));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (v.relocated_contents (out, &info, nullptr, nullptr, false, nullptr), nullptr);
  EXPECT_FALSE (v.is_in_group (out, nullptr));
  EXPECT_EQ (v.group_signature (out, nullptr), nullptr);
  EXPECT_TRUE (v.scan_link_relocs (out, &info));
  // These two hooks return nothing, so an untouched error code is the only sign that they accept
  // the call. The second is even given a null file.
  oxel_set_error (OXEL_ERROR_NONE);
  v.hide_from_dynamic (out, &info, nullptr);
  v.take_symbols_only (nullptr, &info);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_NONE);
  EXPECT_TRUE (oxel_close_file (out));
  // The refused calls must leave no trace: with no sections added, the closed file is empty.
  EXPECT_EQ (read_file (path), "");
}

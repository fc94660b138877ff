// The SFrame decoder and encoder: images built by hand for the decoder's
// refusals, and encoder output read back by the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sframe.h"

namespace
{
// A host-order image: header, FDEs, rows.
struct image_builder
{
  // Tests may change these fields before calling bytes (), which overwrites only the counts, the
  // row length and the two area offsets, and does so in its own copy.
  sframe_header header {};
  std::vector<sframe_func_desc_entry> fdes;
  // Encoded rows of the functions, back to back; each FDE finds its own by byte offset and count.
  std::vector<uint8_t> rows;

  // The sorted flag is set here, but nothing in the builder sorts, so functions have to be added
  // in ascending start order for the flag to hold.
  image_builder ()
  {
    header.magic = SFRAME_MAGIC;
    header.version = SFRAME_VERSION_2;
    header.flags = SFRAME_F_FDE_SORTED;
    header.abi_arch = 3;
    header.cfa_fixed_ra_offset = -8;
  }

  // A function with 1-byte row addresses whose rows are (start, CFA offset).
  void function (int32_t start, uint32_t size, std::vector<std::pair<uint8_t, int8_t>> fres)
  {
    sframe_func_desc_entry fde {};
    fde.func_start_address = start;
    fde.func_size = size;
    // Taken before this function's rows are appended, so it is the offset of its first row. Rows
    // take 3 bytes each, so after one function with two rows the next starts at 6.
    fde.func_start_fre_off = (uint32_t) rows.size ();
    fde.func_num_fres = (uint32_t) fres.size ();
    fde.func_info = sframe_fde_create_func_info (SFRAME_FRE_TYPE_ADDR1, SFRAME_FDE_TYPE_PCINC);
    fdes.push_back (fde);
    for (auto [at, cfa] : fres)
      {
        rows.push_back (at);
        rows.push_back (1 | 1 << 1); // sp based, one 1-byte offset
        rows.push_back ((uint8_t) cfa);
      }
  }

  // Lays out the header, then the FDEs, then the rows, by copying the structs as they are in
  // memory, which is what makes the image host-order. One function with one row gives 28 + 20 + 3
  // = 51 bytes.
  std::vector<uint8_t> bytes ()
  {
    sframe_header h = header;
    h.num_fdes = (uint32_t) fdes.size ();
    h.num_fres = 0;
    for (auto &f : fdes)
      h.num_fres += f.func_num_fres;
    h.fre_len = (uint32_t) rows.size ();
    // Both area offsets count from the end of the header, so the FDEs start at 0 and the rows
    // right after the last FDE.
    h.fdeoff = 0;
    h.freoff = (uint32_t) (fdes.size () * SFRAME_FDE_SIZE);
    std::vector<uint8_t> out (sizeof h);
    memcpy (out.data (), &h, sizeof h);
    for (auto &f : fdes)
      {
        size_t at = out.size ();
        // The resize may move the buffer, so the write position is kept as an index and data () is
        // asked for again afterwards.
        out.resize (at + sizeof f);
        memcpy (out.data () + at, &f, sizeof f);
      }
    out.insert (out.end (), rows.begin (), rows.end ());
    return out;
  }
};

// Every function and row of a decoded image as text.
std::string
describe (const sframe_decoder_state *d)
{
  std::string text;
  for (uint32_t i = 0; i < sframe_decoder_function_count (d); i++)
    {
      uint32_t count, size;
      int32_t start;
      uint8_t info;
      // A refusal ends the text with a marker, so a comparison with the expected text fails and
      // the unset outputs are not read.
      if (sframe_decoder_function_entry (d, i, &count, &size, &start, &info) != 0)
        return text + "bad function";
      text += "fn " + std::to_string (start) + "/" + std::to_string (size) + ":";
      for (uint32_t j = 0; j < count; j++)
        {
          sframe_fre_record row;
          int error = 0;
          if (sframe_decoder_get_fre (d, i, j, &row) != 0)
            return text + " bad row";
          // The row address is printed as stored, relative to the function's start, followed by
          // the CFA displacement.
          text += " " + std::to_string (row.fre_start_addr) + "="
                  + std::to_string (sframe_fre_cfa_displacement (d, &row, &error));
        }
      text += ";";
    }
  return text;
}

// Each case spoils one thing in a good 51-byte image, so the refusal can only come from that. The
// same image untouched has to decode at the end.
TEST (SframeDecode, RefusalsNameTheirCode)
{
  image_builder good;
  good.function (0, 16, {{0, 16}});
  std::vector<uint8_t> base = good.bytes ();

  struct decode_case
  {
    const char *what;
    std::vector<uint8_t> image;
    int error;
  };
  std::vector<decode_case> cases;
  // One byte short of the 28-byte header.
  cases.push_back ({"27 bytes", std::vector<uint8_t> (base.begin (), base.begin () + 27), SFRAME_ERROR_BUFFER});
  // Works on a copy, so changes do not add up. For the 4-byte fields at 8, 16 and 20 it replaces
  // only the lowest byte on a little-endian host.
  auto changed = [&] (size_t at, uint8_t value) {
    std::vector<uint8_t> image = base;
    image[at] = value;
    return image;
  };
  cases.push_back ({"version 3", changed (2, 3), SFRAME_ERROR_BUFFER});
  cases.push_back ({"flags 4", changed (3, 4), SFRAME_ERROR_BUFFER});
  cases.push_back ({"bad magic", changed (0, 0x12), SFRAME_ERROR_BUFFER});
  // The FDE area placed by the header past the image.
  cases.push_back ({"FDE offset past end", changed (20, 100), SFRAME_ERROR_BUFFER});
  // The row area starts at 20, behind the single FDE, so an FDE offset of 40 puts the two areas in
  // the wrong order.
  cases.push_back ({"FRE offset below FDE offset", changed (20, 40), SFRAME_ERROR_BUFFER});
  cases.push_back ({"FRE length past end", changed (16, 200), SFRAME_ERROR_BUFFER});
  // Nine FDEs would need 180 bytes, where 23 follow the header.
  cases.push_back ({"FDE count past end", changed (8, 9), SFRAME_ERROR_BUFFER});

  for (const decode_case &c : cases)
    {
      int error = 0;
      sframe_decoder_state *d = sframe_decode (c.image.data (), c.image.size (), &error);
      EXPECT_EQ (d, nullptr) << c.what;
      EXPECT_EQ (error, c.error) << c.what;
      sframe_decoder_dispose (&d);
    }

  int error = 0;
  EXPECT_EQ (sframe_decode (nullptr, 40, &error), nullptr);
  EXPECT_EQ (error, SFRAME_ERROR_ARGUMENT);
  sframe_decoder_state *d = sframe_decode (base.data (), base.size (), &error);
  ASSERT_NE (d, nullptr);
  EXPECT_EQ (describe (d), "fn 0/16: 0=16;");
  sframe_decoder_dispose (&d);
  EXPECT_EQ (d, nullptr);
}

TEST (SframeDecode, RowsOutsideTheirAreaAreRefused)
{
  image_builder b;
  b.function (0, 16, {{0, 16}, {4, 32}});
  std::vector<uint8_t> image = b.bytes ();
  // The function's first row offset past the rows.
  uint32_t past = 100;
  // 28 skips the header and 8 the start and size of the first FDE, which leads to
  // func_start_fre_off. The row area holds only 6 bytes, so 100 lies outside it.
  memcpy (image.data () + 28 + 8, &past, 4);
  int error = 0;
  sframe_decoder_state *d = sframe_decode (image.data (), image.size (), &error);
  // Decoding still succeeds: a bad row offset is reported only when a row is asked for, by index
  // or by address.
  ASSERT_NE (d, nullptr);
  sframe_fre_record row;
  EXPECT_EQ (sframe_decoder_get_fre (d, 0, 0, &row), -1);
  EXPECT_EQ (sframe_decoder_find_row (d, 4, &row), -1);
  sframe_decoder_dispose (&d);

  // A row at or past the function's size is not handed out.
  image_builder c;
  c.function (0, 4, {{0, 16}, {4, 32}});
  image = c.bytes ();
  d = sframe_decode (image.data (), image.size (), &error);
  ASSERT_NE (d, nullptr);
  EXPECT_EQ (sframe_decoder_get_fre (d, 0, 0, &row), 0);
  EXPECT_EQ (sframe_decoder_get_fre (d, 0, 1, &row), -1);
  // Index 2 is past the function's two rows.
  EXPECT_EQ (sframe_decoder_get_fre (d, 0, 2, &row), -1);
  sframe_decoder_dispose (&d);
}

// The encoder's refusals and its output read back.
TEST (SframeEncode, WritesSortedFunctionsInTheAbisOrder)
{
  int error = 0;
  EXPECT_EQ (sframe_encoder_create (SFRAME_VERSION_1, 0, 2, 0, -8, &error), nullptr);
  EXPECT_EQ (error, SFRAME_ERROR_VERSION);

  // A link whose every function was dropped still writes a header.
  sframe_encoder_state *empty = sframe_encoder_create (SFRAME_VERSION_2, 0, 2, 0, -8, &error);
  size_t empty_size = 0;
  const uint8_t *empty_bytes = sframe_encoder_write_sframe (empty, &empty_size, &error);
  ASSERT_NE (empty_bytes, nullptr);
  EXPECT_EQ (empty_size, 28u);
  // The flags passed at creation were 0; the writer sets the sorted flag itself, even with no
  // functions.
  EXPECT_EQ (empty_bytes[3], SFRAME_F_FDE_SORTED);
  sframe_encoder_dispose (&empty);

  std::string host_rows;
  // ABI 2 has to come first, since its rows are the reference that the ABI 1 pass is compared
  // with.
  for (uint8_t abi : {2, 1})
    {
      sframe_encoder_state *e = sframe_encoder_create (SFRAME_VERSION_2, 0, abi, 0, -8, &error);
      ASSERT_NE (e, nullptr);
      uint8_t info = sframe_fde_create_func_info (SFRAME_FRE_TYPE_ADDR2, SFRAME_FDE_TYPE_PCINC);
      // The function at 0x200 is added before the one at 0x100, so the ascending order read back
      // below comes from the writer. Rows are still added by the order of appending: index 0 is
      // 0x200.
      ASSERT_EQ (sframe_encoder_append_function_v2 (e, 0x200, 0x300, info, 0), 0);
      sframe_fre_record row {};
      row.fre_info = 1 | 1 << 1 | 1 << 5; // sp, one 2-byte offset
      int16_t cfa = 0x120;
      memcpy (row.fre_offsets, &cfa, 2);
      ASSERT_EQ (sframe_encoder_add_fre (e, 0, &row), 0);
      row.fre_start_addr = 0x104;
      cfa = 0x140;
      memcpy (row.fre_offsets, &cfa, 2);
      ASSERT_EQ (sframe_encoder_add_fre (e, 0, &row), 0);
      row.fre_start_addr = 0x300; // at the function's end
      EXPECT_EQ (sframe_encoder_add_fre (e, 0, &row), -1);
      ASSERT_EQ (sframe_encoder_append_function_v2 (e, 0x100, 0x10, info, 0), 0);
      row.fre_start_addr = 0;
      cfa = 16;
      memcpy (row.fre_offsets, &cfa, 2);
      ASSERT_EQ (sframe_encoder_add_fre (e, 1, &row), 0);
      EXPECT_EQ (sframe_encoder_add_fre (e, 2, &row), -1);
      row.fre_info = 3 << 5; // offset size 3 is invalid
      EXPECT_EQ (sframe_encoder_add_fre (e, 1, &row), -1);

      size_t size = 0;
      const uint8_t *bytes = sframe_encoder_write_sframe (e, &size, &error);
      ASSERT_NE (bytes, nullptr);
      // Header, two FDEs and three rows of 5 bytes: a 2-byte address, the info byte and a 2-byte
      // offset. The refused rows left nothing behind.
      EXPECT_EQ (size, 28u + 2 * 20 + 3 * 5);
      if (abi == 1)
        {
          // The magic is 0xdee2, so its first byte shows the byte order written: high byte first
          // for ABI 1, low byte first for ABI 2.
          EXPECT_EQ (bytes[0], 0xde);
          EXPECT_EQ (bytes[1], 0xe2);
        }
      else
        {
          EXPECT_EQ (bytes[0], 0xe2);
          EXPECT_EQ (bytes[1], 0xde);
        }
      // The encoder is disposed of only after the last use of its output, here and for the empty
      // image above.
      sframe_decoder_state *d = sframe_decode (bytes, size, &error);
      ASSERT_NE (d, nullptr) << error;
      EXPECT_EQ (d->header.flags & SFRAME_F_FDE_SORTED, SFRAME_F_FDE_SORTED);
      std::string rows = describe (d);
      EXPECT_EQ (rows, "fn 256/16: 0=16;fn 512/768: 0=288 260=320;");
      // The foreign-order image decodes to the host-order one's rows.
      if (abi == 2)
        host_rows = rows;
      else
        EXPECT_EQ (rows, host_rows);

      sframe_fre_record found;
      // Offset 0x110 into the function has no row of its own; the last row starting at or below
      // it, 0x104, covers it.
      EXPECT_EQ (sframe_decoder_find_row (d, 0x200 + 0x110, &found), 0);
      EXPECT_EQ (found.fre_start_addr, 0x104u);
      // The last byte of the function at 0x100, whose size is 0x10; 0xff below lies just before
      // the first function.
      EXPECT_EQ (sframe_decoder_find_row (d, 0x10f, &found), 0);
      EXPECT_EQ (sframe_decoder_find_row (d, 0xff, &found), -1);
      sframe_decoder_dispose (&d);
      sframe_encoder_dispose (&e);
      EXPECT_EQ (e, nullptr);
    }
}

// A fixed RA offset in the header means rows do not store the RA, so the FP moves from the third
// offset to the second. A zero there means the RA is stored.
TEST (SframeRows, DisplacementsFollowTheFixedOffsets)
{
  sframe_fre_record row {};
  row.fre_info = 3 << 1; // three 1-byte offsets: CFA, RA, FP
  row.fre_offsets[0] = 16;
  row.fre_offsets[1] = (uint8_t) -8;
  row.fre_offsets[2] = (uint8_t) -16;
  sframe_decoder_state fixed_ra {};
  fixed_ra.header.cfa_fixed_ra_offset = -24;
  sframe_decoder_state free_ra {};

  struct displacement_case
  {
    const char *what;
    const sframe_decoder_state *state;
    uint8_t info;
    int32_t fp;
    int error;
  };
  const displacement_case cases[] = {
    {"fixed RA: second offset", &fixed_ra, 3 << 1, -8, 0},
    {"no fixed RA: third offset", &free_ra, 3 << 1, -16, 0},
    {"no fixed RA, two offsets", &free_ra, 2 << 1, -1, SFRAME_ERROR_NO_OFFSET},
    {"invalid row", &free_ra, 3 << 5, -1, SFRAME_ERROR_ROW},
  };
  for (const displacement_case &c : cases)
    {
      row.fre_info = c.info;
      // A value no case expects, so a successful call has to write 0 itself to pass.
      int error = -5;
      EXPECT_EQ (sframe_fre_fp_displacement (c.state, &row, &error), c.fp) << c.what;
      EXPECT_EQ (error, c.error) << c.what;
    }
  int error = 0;
  row.fre_info = 3 << 1;
  // The fixed offset comes from the header and the row's second offset is ignored; without one,
  // that second offset, -8, is the RA.
  EXPECT_EQ (sframe_fre_ra_displacement (&fixed_ra, &row, &error), -24);
  EXPECT_EQ (sframe_fre_ra_displacement (&free_ra, &row, &error), -8);
  EXPECT_EQ (sframe_fre_cfa_displacement (&free_ra, &row, &error), 16);
  EXPECT_EQ (sframe_fre_base_register (nullptr, &error), 255);
  EXPECT_EQ (error, SFRAME_ERROR_ROW);
  EXPECT_TRUE (sframe_fre_return_address_signed (&free_ra, nullptr, &error));
  EXPECT_EQ (sframe_decoder_unsupported_query (nullptr, 0, &error), 0);
  EXPECT_EQ (error, SFRAME_ERROR_ARGUMENT);

  // The type follows the function's size, not its last row address: 256 already gets 2-byte
  // addresses, although offsets up to 255 would fit in one.
  EXPECT_EQ (sframe_fre_type_for_size (255), SFRAME_FRE_TYPE_ADDR1);
  EXPECT_EQ (sframe_fre_type_for_size (256), SFRAME_FRE_TYPE_ADDR2);
  EXPECT_EQ (sframe_fre_type_for_size (65536), SFRAME_FRE_TYPE_ADDR4);
}
}

/*
 * Checks the low-level byte helpers that the object readers and writers build on: loads and stores
 * in both byte orders, LEB128 numbers, heap and arena allocation, and reads that may be memory
 * mappings. The pure conversions are run from tables, where a row pairs input bytes or a value
 * with the expected result, so a new case is usually one more row. The allocation and file tests
 * instead follow one file record through a sequence of calls in which later steps depend on the
 * position or arena state left by earlier ones. Misuse that ends the process is checked in a child
 * process.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"

namespace
{
// Bytes 0, 1, 4 and 7 have their top bit set, so a load that wrongly sign-extends a byte gives a
// visibly different number. Read as 16 bits, the start is 0xfffe big-endian and 0xfeff
// little-endian.
const oxel_byte sample[8] = {0xff, 0xfe, 0x03, 0x04, 0x85, 0x06, 0x07, 0x88};

std::vector<oxel_byte>
bytes_of (std::initializer_list<int> list)
{
  std::vector<oxel_byte> v;
  for (int b : list)
    v.push_back ((oxel_byte) b);
  return v;
}
}

TEST (oxel_bytes, loads)
{
  struct row
  {
    const char *name;
    // All the loaders return the widest type, so one pointer type serves the whole table and
    // narrow results must arrive zero-extended.
    uint64_t (*load) (const void *);
    uint64_t expected;
  };
  const row rows[] = {
    {"be16", oxel_load_be16, 0xfffe},
    {"le16", oxel_load_le16, 0xfeff},
    {"be24", oxel_load_be24, 0xfffe03},
    {"le24", oxel_load_le24, 0x03feff},
    {"be32", oxel_load_be32, 0xfffe0304},
    {"le32", oxel_load_le32, 0x0403feff},
    {"be64", oxel_load_be64, 0xfffe030485060788ULL},
    {"le64", oxel_load_le64, 0x880706850403feffULL},
  };
  for (const row &r : rows)
    EXPECT_EQ (r.load (sample), r.expected) << r.name;
}

TEST (oxel_bytes, signed_loads)
{
  struct row
  {
    const char *name;
    int64_t (*load) (const void *);
    int64_t expected;
  };
  // The sign comes from the byte that is most significant in the given order. The first four bytes
  // are negative big-endian, where 0xff leads, but positive little-endian, where 0x04 does.
  const row rows[] = {
    {"be16", oxel_load_be16_signed, -2},
    {"le16", oxel_load_le16_signed, (int16_t) 0xfeff},
    {"be32", oxel_load_be32_signed, (int32_t) 0xfffe0304},
    {"le32", oxel_load_le32_signed, 0x0403feff},
    {"be64", oxel_load_be64_signed, (int64_t) 0xfffe030485060788ULL},
    {"le64", oxel_load_le64_signed, (int64_t) 0x880706850403feffULL},
  };
  for (const row &r : rows)
    EXPECT_EQ (r.load (sample), r.expected) << r.name;
  const oxel_byte one[] = {0x01, 0x02, 0x03};
  EXPECT_EQ (oxel_load_le24 (one), 0x030201u);
}

TEST (oxel_bytes, stores)
{
  struct row
  {
    const char *name;
    void (*store) (uint64_t, void *);
    std::vector<oxel_byte> expected;
  };
  // Eight different bytes, so a swapped or missing one shows. Narrow stores keep the low end of
  // the value: be16 writes 0x77, 0x88 and drops the rest.
  const uint64_t value = 0x1122334455667788ULL;
  const row rows[] = {
    {"be16", oxel_store_be16, bytes_of ({0x77, 0x88})},
    {"le16", oxel_store_le16, bytes_of ({0x88, 0x77})},
    {"be24", oxel_store_be24, bytes_of ({0x66, 0x77, 0x88})},
    {"le24", oxel_store_le24, bytes_of ({0x88, 0x77, 0x66})},
    {"be32", oxel_store_be32, bytes_of ({0x55, 0x66, 0x77, 0x88})},
    {"le32", oxel_store_le32, bytes_of ({0x88, 0x77, 0x66, 0x55})},
    {"be64", oxel_store_be64, bytes_of ({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
    {"le64", oxel_store_le64, bytes_of ({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
  };
  for (const row &r : rows)
    {
      // The buffer is longer than the widest store and filled with 0xaa. Padding the expected
      // bytes the same way catches a store that writes past its width: after be24, seven bytes
      // must still be 0xaa.
      std::vector<oxel_byte> out (10, 0xaa);
      r.store (value, out.data ());
      std::vector<oxel_byte> expected = r.expected;
      expected.resize (10, 0xaa);
      EXPECT_EQ (out, expected) << r.name;
    }
}

TEST (oxel_bytes, bit_widths)
{
  const oxel_byte b[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
  EXPECT_EQ (oxel_get_bits (b, 16, true), 0x1234u);
  EXPECT_EQ (oxel_get_bits (b, 16, false), 0x3412u);
  EXPECT_EQ (oxel_get_bits (b, 0, true), 0u);
  EXPECT_EQ (oxel_get_bits (b, 64, true), 0x123456789abcdef0ULL);
  oxel_byte out[4] = {};
  // With false the low byte goes first, giving cc bb aa. The fourth byte stays 0 because 24 bits
  // cover three bytes.
  oxel_put_bits (0xaabbcc, out, 24, false);
  EXPECT_EQ (std::string ((char *) out, 4), std::string ("\xcc\xbb\xaa\0", 4));
  // A width of 0 writes nothing, so out[0] keeps the 0xcc of the store before.
  oxel_put_bits (0xaabbcc, out, 0, true);
  EXPECT_EQ (out[0], 0xcc);
  // Widths must be whole bytes and at most 64 bits: 12 breaks the first rule, 72 the second. Both
  // end the process with status 1, so googletest runs the call in a child.
  EXPECT_EXIT (oxel_get_bits (b, 12, true), testing::ExitedWithCode (1), "internal error");
  EXPECT_EXIT (oxel_put_bits (0, out, 72, true), testing::ExitedWithCode (1), "internal error");
}

TEST (oxel_bytes, ceil_log2)
{
  // The result is the smallest power of two not below n, so 5 gives 3 (4 < 5 <= 8) while 8 gives 3
  // exactly. 0 is treated like 1, and the largest value needs 64, one more than any shift of a
  // 64-bit number allows.
  const std::pair<oxel_vma, unsigned> rows[] = {
    {0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 3}, {8, 3}, {9, 4}, {1ULL << 63, 63}, {~0ULL, 64},
  };
  for (const auto &[n, bits] : rows)
    EXPECT_EQ (oxel_ceil_log2 (n), bits) << n;
}

TEST (oxel_bytes, leb128)
{
  struct row
  {
    std::vector<oxel_byte> bytes;
    bool is_signed;
    uint64_t value;
    unsigned length;
  };
  // Seven bits per byte, lowest group first: e5 8e 26 is 0x65 + (0x0e << 7) + (0x26 << 14) =
  // 624485. For signed numbers bit 0x40 of the last byte is the sign, so 7f is -1, while ff 3f
  // stays positive at 0x1fff.
  const row rows[] = {
    {bytes_of ({0x7f}), true, (uint64_t) -1, 1},
    {bytes_of ({0x7f}), false, 127, 1},
    {bytes_of ({0xe5, 0x8e, 0x26}), false, 624485, 3},
    {bytes_of ({0xc0, 0xbb, 0x78}), true, (uint64_t) -123456, 3},
    {bytes_of ({0x80, 0x7f}), true, (uint64_t) -128, 2},
    {bytes_of ({0x00}), false, 0, 1},
    // Bits past 64 are dropped.
    {bytes_of ({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}), false, ~0ULL, 10},
    {bytes_of ({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), false, 0, 11},
    // A number cut short by the end of the data stops there.
    {bytes_of ({0x81, 0x82}), false, 0x101, 2},
    {bytes_of ({0xff, 0xff}), true, (uint64_t) -1, 2},
    {bytes_of ({0xff, 0x3f}), true, 0x1fff, 2},
  };
  for (const row &r : rows)
    {
      unsigned length;
      const oxel_byte *begin = r.bytes.data (), *end = begin + r.bytes.size ();
      uint64_t v = r.is_signed ? (uint64_t) _oxel_read_sleb128 (nullptr, begin, &length, end)
                               : _oxel_read_uleb128 (nullptr, begin, &length, end);
      EXPECT_EQ (v, r.value) << r.bytes.size () << (r.is_signed ? " signed" : " unsigned");
      EXPECT_EQ (length, r.length);
      // The bounded reader must agree with the other two and also move its cursor past the bytes
      // used, including those whose bits were dropped.
      const oxel_byte *cursor = begin;
      EXPECT_EQ (_oxel_read_leb128_bounded (nullptr, &cursor, r.is_signed, end), r.value);
      EXPECT_EQ (cursor, begin + r.length);
    }
  const oxel_byte data[] = {0x85};
  // A cursor already at the end yields 0 and does not move; the byte before it must not be read.
  const oxel_byte *cursor = data + 1;
  EXPECT_EQ (_oxel_read_leb128_bounded (nullptr, &cursor, false, data + 1), 0u);
  EXPECT_EQ (cursor, data + 1);
}

// The status bits: the data ended before the number, or the number does
// not fit in 64 bits (sign copies above bit 63 are fine for signed numbers).
TEST (oxel_bytes, leb128_status)
{
  struct
  {
    std::vector<oxel_byte> bytes;
    bool is_signed;
    uint64_t value;
    unsigned length;
    int status;
  } rows[] = {
    {{0xe5, 0x8e, 0x26}, false, 624485, 3, 0},
    {{0xe5, 0x8e}, false, 0, 2, OXEL_LEB128_TRUNCATED},
    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, false, ~uint64_t (0), 10, 0},
    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, false, 0x7fffffffffffffff, 10,
     OXEL_LEB128_TOO_LARGE},
    {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, true, ~uint64_t (0), 10, 0},
    {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 11, OXEL_LEB128_TOO_LARGE},
    {{0x7f}, true, ~uint64_t (0), 1, 0},
    {{}, false, 0, 0, OXEL_LEB128_TRUNCATED},
  };
  for (const auto &r : rows)
    {
      // Starting at 99, which no row expects, shows whether the reader sets both results even when
      // there are no bytes at all.
      unsigned length = 99;
      int status = 99;
      uint64_t value = oxel_read_leb128 (r.bytes.data (), r.bytes.data () + r.bytes.size (), r.is_signed, &length,
                                         &status);
      // The value of a truncated number is not compared; the 0 in those rows is only a filler.
      if (r.status != OXEL_LEB128_TRUNCATED)
        {
          EXPECT_EQ (value, r.value) << r.bytes.size ();
        }
      EXPECT_EQ (length, r.length) << r.bytes.size ();
      EXPECT_EQ (status, r.status) << r.bytes.size ();
    }
}

TEST (oxel_bytes, write_uleb128)
{
  oxel_byte buffer[3];
  // 300 needs two bytes and the end equals the start, so the writer returns null. With room for
  // two it returns the position after them: the low seven bits 0x2c with the continuation bit give
  // 0xac, then 300 >> 7 = 2.
  EXPECT_EQ (_oxel_write_uleb128 (buffer, buffer, 300), nullptr);
  EXPECT_EQ (_oxel_write_uleb128 (buffer, buffer + 2, 300), buffer + 2);
  EXPECT_EQ (buffer[0], 0xac);
  EXPECT_EQ (buffer[1], 0x02);
  EXPECT_EQ (_oxel_write_uleb128 (buffer, buffer, 0), buffer + 1);
  EXPECT_EQ (buffer[0], 0);
}

TEST (oxel_bytes, heap_and_arena_allocation)
{
  // Cast to the unsigned size type, -8 becomes a number close to the maximum, which must be
  // refused instead of passed on to the allocator.
  EXPECT_EQ (oxel_heap_alloc ((oxel_size_type) -8), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_OUT_OF_MEMORY);
  void *p = oxel_heap_zalloc (0);
  ASSERT_NE (p, nullptr);
  p = oxel_heap_realloc (p, 100);
  ASSERT_NE (p, nullptr);
  EXPECT_EQ (oxel_heap_realloc_or_free (p, 0), nullptr);

  oxel *file = _oxel_make_file_record ();
  // The record was made by hand and not by opening a file, so the test gives it a format vector
  // itself.
  file->vector = oxel_default_vector ();
  auto *a = static_cast<char *> (oxel_arena_zalloc (file, 3));
  ASSERT_NE (a, nullptr);
  EXPECT_EQ (file->arena_bytes, 3u);
  auto *b = static_cast<char *> (oxel_arena_alloc (file, 1));
  // Arena blocks start at multiples of 8 from one another, though arena_bytes counts the 3 bytes
  // asked for and not the rounded size.
  EXPECT_EQ (b - a, 8);
  oxel_arena_release (file, b);
  // Releasing a block winds the arena back to it, so the next request of the same size gets the
  // same address. A pointer kept from before the release would then alias new data.
  EXPECT_EQ (oxel_arena_alloc (file, 1), b);
  EXPECT_EQ (oxel_arena_alloc (file, (oxel_size_type) -1), nullptr);
  oxel_close_without_writing (file);
}

TEST (oxel_bytes, stretches_of_a_file)
{
  scratch_dir dir;
  std::string data (2 * 1024 * 1024, '\0');
  // Neighbouring bytes differ by 7, so a read that starts a few bytes off does not compare equal.
  for (size_t i = 0; i < data.size (); i++)
    data[i] = char (i * 7);
  write_file (dir.file ("big"), data);
  oxel *file = oxel_open_for_reading (dir.file ("big").c_str (), nullptr);
  ASSERT_NE (file, nullptr);

  // Large reads are mappings; small ones heap copies.
  ASSERT_EQ (oxel_file_seek (file, 4096 + 3, SEEK_SET), 0);
  void *mapping;
  oxel_size_type mapping_length;
  void *big = _oxel_map_or_read_scratch (file, 1 << 20, &mapping, &mapping_length);
  ASSERT_NE (big, nullptr);
  EXPECT_NE (mapping_length, 0u);
  EXPECT_EQ (memcmp (big, data.data () + 4099, 1 << 20), 0);
  EXPECT_EQ (oxel_file_tell (file), 4099 + (1 << 20));
  _oxel_munmap_temporary (mapping, mapping_length);

  void *small = _oxel_map_or_read_scratch (file, 100, &mapping, &mapping_length);
  ASSERT_NE (small, nullptr);
  // A length of 0 marks a heap copy. The same release call takes both kinds, so callers need not
  // tell them apart.
  EXPECT_EQ (mapping_length, 0u);
  EXPECT_EQ (memcmp (small, data.data () + 4099 + (1 << 20), 100), 0);
  _oxel_munmap_temporary (mapping, mapping_length);

  // A temporary read of 1 MiB 100 bytes before the end does not fit.
  ASSERT_EQ (oxel_file_seek (file, data.size () - 100, SEEK_SET), 0);
  void *tmp = nullptr;
  oxel_size_type size = 1 << 20;
  EXPECT_FALSE (_oxel_mmap_read_temporary (&tmp, &size, &mapping, file, false));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file truncated");

  ASSERT_EQ (oxel_file_seek (file, 8, SEEK_SET), 0);
  tmp = nullptr;
  size = 64 * 1024;
  // The size goes in by address and is afterwards passed to the release together with the mapping,
  // so the comparison uses the constant instead of relying on it still being 64 KiB.
  ASSERT_TRUE (_oxel_mmap_read_temporary (&tmp, &size, &mapping, file, false));
  EXPECT_EQ (memcmp (tmp, data.data () + 8, 64 * 1024), 0);
  _oxel_munmap_temporary (mapping, size);

  // Kept stretches live until the file is closed.
  ASSERT_EQ (oxel_file_seek (file, 0, SEEK_SET), 0);
  void *kept = _oxel_map_or_read_kept (file, 256 * 1024);
  ASSERT_NE (kept, nullptr);
  EXPECT_EQ (memcmp (kept, data.data (), 256 * 1024), 0);
  ASSERT_NE (file->mapped_regions, nullptr);
  EXPECT_EQ (file->mapped_regions->count, 1u);
  void *kept_small = _oxel_map_or_read_kept (file, 10);
  ASSERT_NE (kept_small, nullptr);
  // The second read carries on where the first one stopped. There is no release call for either:
  // closing the file gives them back.
  EXPECT_EQ (memcmp (kept_small, data.data () + 256 * 1024, 10), 0);
  EXPECT_TRUE (oxel_close_without_writing (file));
}

TEST (oxel_bytes, vector_byte_order_accessors)
{
  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf32_powerpcle_vec;
  oxel_byte b[8];
  oxel_put_32 (file, 0x11223344, b);
  EXPECT_EQ (b[0], 0x44);
  EXPECT_EQ (oxel_get_32 (file, b), 0x11223344u);
  oxel_put_h16 (file, 0xfffe, b);
  EXPECT_EQ (oxel_get_signed_16 (file, b), -2);
  // The accessors look at the vector on each call, so changing it on the same record switches from
  // low byte first to high byte first.
  file->vector = &oxel_elf64_big_vec;
  oxel_put_64 (file, 0x0102030405060708ULL, b);
  EXPECT_EQ (b[0], 0x01);
  EXPECT_EQ (oxel_get_h64 (file, b), 0x0102030405060708ULL);
  oxel_close_without_writing (file);
}

// Allocation with the library's error convention, integers in either byte
// order, LEB128 numbers, reading stretches of a file (mapped when large)
// and the generic reading and writing of section contents.
#include "oxel-internal.h"
#include "xmem.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// Holds the low-level helpers that other library code builds on; failures come back as null, false
// or -1, usually with the library's error set. File reads start at the current position and move
// it past the bytes taken. Large ones try map_here first, and the functions that map or read turn
// to an ordinary read only when the mapping itself failed. Temporary bytes come with an address
// and length for _oxel_munmap_temporary, while kept bytes belong to the file's arena or its list
// of mapped regions. The page-size globals are set during static initialization.
uintptr_t _oxel_pagesize;
uintptr_t _oxel_pagesize_mask;
uintptr_t _oxel_mapping_threshold;
thread_local uintptr_t _oxel_thread_mapping_size;

namespace
{
// The constructor of the single instance below runs while statics are initialized. The order
// between translation units is not fixed, so constructors of statics elsewhere must not rely on
// the page-size globals.
struct page_size_setup
{
  page_size_setup ()
  {
    _oxel_pagesize = (uintptr_t) getpagesize ();
    if (_oxel_pagesize == 0)
      OXEL_ABORT ();
    // Works as a mask because a page size is a power of two: 4096 gives 0xfff, and cache_bmmap
    // clears those bits to round an offset down to its page.
    _oxel_pagesize_mask = _oxel_pagesize - 1;
    // With 4096-byte pages this is 16384 bytes.
    _oxel_mapping_threshold = 4 * _oxel_pagesize;
  }
} page_size_setup_instance;

// Catches sizes with the top bit set, typically from a subtraction that wrapped: 3 - 5 becomes
// 0xfffffffffffffffe. The allocators report these as out of memory without asking for the block.
bool
negative (oxel_size_type size)
{
  return (int64_t) size < 0;
}

// Takes the most significant byte first and shifts it up as the others follow, so only the walking
// direction depends on the byte order. Bytes 12 34 (hex) give 0x1234 big-endian and 0x3412
// little-endian. Going byte by byte, it needs no alignment.
template <int N, bool big>
uint64_t
load (const void *p)
{
  const auto *b = static_cast<const oxel_byte *> (p);
  uint64_t v = 0;
  for (int i = 0; i < N; i++)
    v = (v << 8) | b[big ? i : N - 1 - i];
  return v;
}

template <int N, bool big>
int64_t
load_signed (const void *p)
{
  uint64_t v = load<N, big> (p);
  if constexpr (N < 8)
    {
      // Flipping the sign bit and subtracting it again extends the sign without a branch. For two
      // bytes, 0xfffe becomes 0x7ffe, and minus 0x8000 that is -2; 0x0005 becomes 0x8005 and then
      // 5 again. Eight bytes already fill the result.
      uint64_t sign = uint64_t (1) << (N * 8 - 1);
      v = (v ^ sign) - sign;
    }
  return (int64_t) v;
}

// Here i counts from the least significant byte. Bits above N bytes are dropped without notice:
// 0x12345 stored big-endian in two bytes leaves 23 45.
template <int N, bool big>
void
store (uint64_t v, void *p)
{
  auto *b = static_cast<oxel_byte *> (p);
  for (int i = 0; i < N; i++)
    b[big ? N - 1 - i : i] = (oxel_byte) (v >> (8 * i));
}

// The difference between the two failures matters to callers: does_not_fit is final, while failed
// leaves the position where it was, so the same bytes can still be read the ordinary way.
enum class map_result
{
  mapped,
  does_not_fit,
  failed
};

// Maps the next size bytes of the file. *data points at the first byte wanted, while *mapping and
// *mapping_length describe the whole pages, which is what munmap needs.
map_result
map_here (oxel *file, oxel_size_type size, void **data, void **mapping, oxel_size_type *mapping_length)
{
  uint64_t base;
  oxel *outer = _oxel_outermost (file, &base);
  ufile_ptr file_size = oxel_file_size (outer);
  // Checked before mapping because touching a mapped page wholly past the end of a file raises
  // SIGBUS. Subtracting avoids the wrap that position + size could have: with 100 bytes in the
  // file and the position at 90, a request for 20 exceeds the 10 left.
  if (outer->position > file_size || size > file_size - outer->position)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return map_result::does_not_fit;
    }
  // The outermost file's position counts from its own start; taking off base makes it relative to
  // this file, as for an archive member.
  file_ptr offset = (file_ptr) (outer->position - base);
  // Private and writable: the caller may change the bytes in memory without changing the file.
  void *result = oxel_file_mmap (file, nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, offset, mapping,
                                 mapping_length);
  if (result == reinterpret_cast<void *> (-1))
    return map_result::failed;
  // A mapping consumes the bytes as a read would.
  if (size != 0 && oxel_file_seek (file, (file_ptr) size, SEEK_CUR) != 0)
    {
      // The caller is told only that the request did not fit and will not release anything, so the
      // mapping has to go here.
      munmap (*mapping, *mapping_length);
      return map_result::does_not_fit;
    }
  *data = result;
  return map_result::mapped;
}

// Adds a mapping to the file's list, made of page-sized blocks with the newest at the head; only
// the head can have room. On false nothing was recorded and the caller still owns the mapping.
bool
record_mapping (oxel *file, void *address, size_t length)
{
  oxel_mapped_region_block *block = file->mapped_regions;
  if (block == nullptr || block->count == block->capacity)
    {
      void *page = mmap (nullptr, _oxel_pagesize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED)
        return false;
      auto *fresh = static_cast<oxel_mapped_region_block *> (page);
      // The full block stays reachable through next, so its entries are not lost when the new one
      // becomes the head.
      fresh->next = file->mapped_regions;
      // As many entries as fit in the page after the block's header.
      fresh->capacity = (_oxel_pagesize - offsetof (oxel_mapped_region_block, regions))
                        / sizeof (fresh->regions[0]);
      fresh->count = 0;
      file->mapped_regions = fresh;
      block = fresh;
    }
  block->regions[block->count].address = address;
  block->regions[block->count].length = length;
  block->count++;
  return true;
}

// A short count and -1 both differ from size, so both are failures, and the buffer may then be
// partly filled.
bool
read_exactly (oxel *file, void *buffer, oxel_size_type size)
{
  return oxel_file_read (buffer, size, file) == (file_ptr) size;
}
}

// ---------------------------------------------------------------------------
// Allocation.

void *
oxel_heap_alloc (oxel_size_type size)
{
  // A request for zero bytes still gets a block, so a null result always means failure.
  void *block = negative (size) ? nullptr : malloc (size == 0 ? 1 : size);
  if (block == nullptr)
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  else
    xmem_advise_large_pages (block, size);
  return block;
}

void *
oxel_heap_zalloc (oxel_size_type size)
{
  void *block = negative (size) ? nullptr : calloc (1, size == 0 ? 1 : size);
  if (block == nullptr)
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  return block;
}

// When growing fails the old block is untouched and still the caller's to free.
void *
oxel_heap_realloc (void *block, oxel_size_type size)
{
  if (block == nullptr)
    return oxel_heap_alloc (size);
  // Size 0 is raised to 1 because realloc with 0 may free the block and return null, which would
  // look like a failure that left the block alive.
  void *grown = negative (size) ? nullptr : realloc (block, size == 0 ? 1 : size);
  if (grown == nullptr)
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  else
    xmem_advise_large_pages (grown, size);
  return grown;
}

// For callers that store the result over their only pointer: the old block is freed on failure, so
// nothing leaks.
void *
oxel_heap_realloc_or_free (void *block, oxel_size_type size)
{
  // Null is the normal result here and no error is set, so a caller passing 0 can't take null
  // alone as a failure.
  if (size == 0)
    {
      free (block);
      return nullptr;
    }
  void *grown = oxel_heap_realloc (block, size);
  if (grown == nullptr)
    free (block);
  return grown;
}

void *
oxel_arena_alloc (oxel *file, oxel_size_type size)
{
  void *block = negative (size) ? nullptr : object_arena_new (file->arena, size);
  if (block == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  // Counts the bytes asked for. oxel_arena_release does not lower it, so it is a running total and
  // not the amount in use.
  file->arena_bytes += size;
  return block;
}

void *
oxel_arena_zalloc (oxel *file, oxel_size_type size)
{
  void *block = negative (size) ? nullptr : object_arena_alloc_zeroed (file->arena, size);
  if (block == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  file->arena_bytes += size;
  return block;
}

void
oxel_arena_release (oxel *file, void *block)
{
  object_arena_release_to (file->arena, block);
}

// ---------------------------------------------------------------------------
// Byte order.

uint64_t oxel_load_be16 (const void *p) { return load<2, true> (p); }
uint64_t oxel_load_le16 (const void *p) { return load<2, false> (p); }
int64_t oxel_load_be16_signed (const void *p) { return load_signed<2, true> (p); }
int64_t oxel_load_le16_signed (const void *p) { return load_signed<2, false> (p); }
uint64_t oxel_load_be24 (const void *p) { return load<3, true> (p); }
uint64_t oxel_load_le24 (const void *p) { return load<3, false> (p); }
uint64_t oxel_load_be32 (const void *p) { return load<4, true> (p); }
uint64_t oxel_load_le32 (const void *p) { return load<4, false> (p); }
int64_t oxel_load_be32_signed (const void *p) { return load_signed<4, true> (p); }
int64_t oxel_load_le32_signed (const void *p) { return load_signed<4, false> (p); }
uint64_t oxel_load_be64 (const void *p) { return load<8, true> (p); }
uint64_t oxel_load_le64 (const void *p) { return load<8, false> (p); }
int64_t oxel_load_be64_signed (const void *p) { return load_signed<8, true> (p); }
int64_t oxel_load_le64_signed (const void *p) { return load_signed<8, false> (p); }
void oxel_store_be16 (uint64_t v, void *p) { store<2, true> (v, p); }
void oxel_store_le16 (uint64_t v, void *p) { store<2, false> (v, p); }
void oxel_store_be24 (uint64_t v, void *p) { store<3, true> (v, p); }
void oxel_store_le24 (uint64_t v, void *p) { store<3, false> (v, p); }
void oxel_store_be32 (uint64_t v, void *p) { store<4, true> (v, p); }
void oxel_store_le32 (uint64_t v, void *p) { store<4, false> (v, p); }
void oxel_store_be64 (uint64_t v, void *p) { store<8, true> (v, p); }
void oxel_store_le64 (uint64_t v, void *p) { store<8, false> (v, p); }

void
oxel_put_bits (uint64_t value, void *buffer, int bits, bool big_endian)
{
  // The test for negative values is needed beside the remainder test, since -8 % 8 is 0. Zero bits
  // are allowed and write nothing.
  if (bits % 8 != 0 || bits < 0 || bits > 64)
    OXEL_ABORT ();
  int n = bits / 8;
  auto *b = static_cast<oxel_byte *> (buffer);
  // Storing 0x123456 in 24 bits big-endian puts 56 in b[2], 34 in b[1] and 12 in b[0].
  for (int i = 0; i < n; i++)
    b[big_endian ? n - 1 - i : i] = (oxel_byte) (value >> (8 * i));
}

uint64_t
oxel_get_bits (const void *buffer, int bits, bool big_endian)
{
  if (bits % 8 != 0 || bits < 0 || bits > 64)
    OXEL_ABORT ();
  int n = bits / 8;
  const auto *b = static_cast<const oxel_byte *> (buffer);
  uint64_t v = 0;
  // Reverses oxel_put_bits for the same width and order; a width of zero gives 0.
  for (int i = 0; i < n; i++)
    v = (v << 8) | b[big_endian ? i : n - 1 - i];
  return v;
}

unsigned
oxel_ceil_log2 (oxel_vma n)
{
  // For 1 the builtin would be given 0, for which its result is undefined, and for 0 the
  // subtraction would wrap.
  if (n < 2)
    return 0;
  // Subtracting one first keeps exact powers from rounding up: 8 gives 7, with 61 leading zeros,
  // so 3; 9 gives 8, with 60, so 4.
  return 64 - __builtin_clzll (n - 1);
}

// Section data and headers go through separate entries of the file's vector, data_ here and
// header_ further down, so a target may use a different byte order for each.
uint64_t oxel_get_64 (const oxel *f, const void *p) { return f->vector->data_get64 (p); }
int64_t oxel_get_signed_64 (const oxel *f, const void *p) { return f->vector->data_get_signed64 (p); }
uint64_t oxel_get_32 (const oxel *f, const void *p) { return f->vector->data_get32 (p); }
int64_t oxel_get_signed_32 (const oxel *f, const void *p) { return f->vector->data_get_signed32 (p); }
uint64_t oxel_get_16 (const oxel *f, const void *p) { return f->vector->data_get16 (p); }
int64_t oxel_get_signed_16 (const oxel *f, const void *p) { return f->vector->data_get_signed16 (p); }
void oxel_put_64 (const oxel *f, uint64_t v, void *p) { f->vector->data_put64 (v, p); }
void oxel_put_32 (const oxel *f, uint64_t v, void *p) { f->vector->data_put32 (v, p); }
void oxel_put_16 (const oxel *f, uint64_t v, void *p) { f->vector->data_put16 (v, p); }
uint64_t oxel_get_h64 (const oxel *f, const void *p) { return f->vector->header_get64 (p); }
uint64_t oxel_get_h32 (const oxel *f, const void *p) { return f->vector->header_get32 (p); }
uint64_t oxel_get_h16 (const oxel *f, const void *p) { return f->vector->header_get16 (p); }
void oxel_put_h64 (const oxel *f, uint64_t v, void *p) { f->vector->header_put64 (v, p); }
void oxel_put_h32 (const oxel *f, uint64_t v, void *p) { f->vector->header_put32 (v, p); }
void oxel_put_h16 (const oxel *f, uint64_t v, void *p) { f->vector->header_put16 (v, p); }

// ---------------------------------------------------------------------------
// LEB128. Every reader is given the end of the bytes it may look at.

uint64_t
oxel_read_leb128 (const oxel_byte *start, const oxel_byte *end, bool is_signed, unsigned *length, int *status)
{
  // Each byte carries seven bits, lowest group first, and its top bit says that another follows.
  // Bytes e5 8e 26 (hex) give 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
  uint64_t result = 0;
  unsigned shift = 0;
  unsigned count = 0;
  // Assumed truncated until a byte without the continuation bit is seen, so an empty range gives
  // value 0, length 0 and this status.
  int state = OXEL_LEB128_TRUNCATED;
  const oxel_byte *p = start;
  while (p < end)
    {
      oxel_byte byte = *p++;
      count++;
      oxel_byte payload = byte & 0x7f;
      // The payload bits that land at or above bit 64 must be copies of the
      // sign (zeros for an unsigned number), or the value does not fit.
      oxel_byte lost;
      // Shifting a 64-bit value by 64 or more is undefined, so later bytes are only checked and
      // never merged.
      if (shift < 64)
        {
          // Since shift grows in sevens, only the tenth byte, at shift 63, is split: one bit fits
          // and six are lost. In a signed -1 that byte's payload is 0x7f, the lost bits are 0x3f,
          // and the exclusive or with 0x7f >> 1 clears them, so the value is accepted.
          result |= uint64_t (payload) << shift;
          lost = shift > 57 ? oxel_byte (payload >> (64 - shift)) : 0;
          if (shift > 57 && is_signed && int64_t (result) < 0)
            lost ^= oxel_byte (0x7f >> (64 - shift));
        }
      else
        lost = is_signed && int64_t (result) < 0 ? payload ^ 0x7f : payload;
      if (lost != 0)
        state |= OXEL_LEB128_TOO_LARGE;
      // Reading goes on after an overflow, so the length still covers the whole number and a
      // caller can step over it.
      shift += 7;
      if ((byte & 0x80) == 0)
        {
          state &= ~OXEL_LEB128_TRUNCATED;
          // Bit 0x40 of the last byte is the sign. The single byte 0x7e gives payload 0x7e, and
          // setting all bits from 7 up makes it -2. Once shift reaches 64 there are no bits left
          // to fill.
          if (is_signed && shift < 64 && (byte & 0x40) != 0)
            result |= ~uint64_t (0) << shift;
          break;
        }
    }
  if (length != nullptr)
    *length = count;
  if (status != nullptr)
    *status = state;
  return result;
}

uint64_t
_oxel_read_leb128_bounded (oxel *, const oxel_byte **cursor, bool is_signed, const oxel_byte *end)
{
  unsigned length;
  int status;
  uint64_t value = oxel_read_leb128 (*cursor, end, is_signed, &length, &status);
  // The library's readers sign-extend from the last byte read even when the
  // data ended before the number did.
  unsigned shift = 7 * length;
  // A lone 0xff at the end of the data has payload 0x7f and becomes -1 here. The length test keeps
  // the index from going below the cursor when nothing was read.
  if (is_signed && (status & OXEL_LEB128_TRUNCATED) != 0 && length > 0 && shift < 64
      && ((*cursor)[length - 1] & 0x40) != 0)
    value |= ~uint64_t (0) << shift;
  *cursor += length;
  // The status is not passed on: a truncated number just leaves the cursor at end, and one that is
  // too large comes back cut to 64 bits.
  return value;
}

// *length is 0 when bytes is already at end, so a loop that advances by it needs its own end test.
uint64_t
_oxel_read_uleb128 (oxel *file, const oxel_byte *bytes, unsigned int *length, const oxel_byte *end)
{
  const oxel_byte *p = bytes;
  uint64_t v = _oxel_read_leb128_bounded (file, &p, false, end);
  *length = (unsigned int) (p - bytes);
  return v;
}

int64_t
_oxel_read_sleb128 (oxel *file, const oxel_byte *bytes, unsigned int *length, const oxel_byte *end)
{
  const oxel_byte *p = bytes;
  uint64_t v = _oxel_read_leb128_bounded (file, &p, true, end);
  *length = (unsigned int) (p - bytes);
  return (int64_t) v;
}

// Here last is the last byte that may be written, unlike the exclusive end the readers take. The
// result points after the number, or is null when it doesn't fit, in which case the leading bytes
// have already been stored.
oxel_byte *
_oxel_write_uleb128 (oxel_byte *buffer, oxel_byte *last, uint64_t value)
{
  oxel_byte *p = buffer;
  do
    {
      if (p > last)
        return nullptr;
      // 300 is written as ac 02 (hex): the low seven bits 0x2c with the continuation bit, then 2.
      // The loop tests at its end so that zero still produces one byte.
      oxel_byte byte = value & 0x7f;
      value >>= 7;
      if (value != 0)
        byte |= 0x80;
      *p++ = byte;
    }
  while (value != 0);
  return p;
}

// ---------------------------------------------------------------------------
// Reading stretches of a file.

void *
_oxel_mmap_at_position (oxel *file, oxel_size_type size, void **mapping, oxel_size_type *mapping_length)
{
  void *data;
  // Maps whatever the size. Null means the error is final, while -1 tells the caller that only the
  // mapping failed and that it may read instead.
  switch (map_here (file, size, &data, mapping, mapping_length))
    {
    case map_result::mapped:
      return data;
    case map_result::does_not_fit:
      return nullptr;
    default:
      return reinterpret_cast<void *> (-1);
    }
}

void *
_oxel_map_or_read_scratch (oxel *file, oxel_size_type size, void **mapping, oxel_size_type *mapping_length)
{
  if (size >= _oxel_thread_mapping_threshold ())
    {
      void *data;
      switch (map_here (file, size, &data, mapping, mapping_length))
        {
        case map_result::mapped:
          return data;
        case map_result::does_not_fit:
          return nullptr;
        case map_result::failed:
          break;            // read into the heap instead
        }
    }
  // Compared before allocating, so that a corrupt size field fails at once instead of claiming a
  // huge block. A bound of 0 sets no limit.
  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound != 0 && bound < size)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  void *buffer = oxel_heap_alloc (size);
  if (buffer == nullptr)
    return nullptr;
  if (!read_exactly (file, buffer, size))
    {
      free (buffer);
      return nullptr;
    }
  *mapping = buffer;
  *mapping_length = 0;
  // Length 0 marks a heap block. The caller hands *mapping and *mapping_length to
  // _oxel_munmap_temporary either way and need not know which it got.
  return buffer;
}

// The address must be the start of the mapping and not the data pointer, which may lie inside the
// first page.
void
_oxel_munmap_temporary (void *address, oxel_size_type length)
{
  if (address == nullptr)
    return;
  if (length == 0)
    free (address);
  else if (munmap (address, length) != 0)
    OXEL_ABORT ();
}

// On entry *data is the caller's buffer or null and *size the bytes wanted. On success *data is
// where the bytes are, and *mapping with *size is what to release, *size being the mapped length
// or 0.
bool
_oxel_mmap_read_temporary (void **data, oxel_size_type *size, void **mapping, oxel *file, bool final_link)
{
  // In a final link a mapping may take the place of a buffer the caller supplied; that buffer is
  // not freed here. Otherwise only a caller without a buffer gets a mapping, and never for a
  // plugin file.
  if (*size >= _oxel_thread_mapping_threshold ()
      && (final_link || (*data == nullptr && (file->flags & OXEL_PLUGIN) == 0)))
    {
      void *mapped;
      oxel_size_type mapping_length;
      switch (map_here (file, *size, &mapped, mapping, &mapping_length))
        {
        case map_result::mapped:
          *data = mapped;
          *size = mapping_length;
          return true;
        case map_result::does_not_fit:
          return false;
        case map_result::failed:
          break;
        }
    }
  // Saved because *size is set to 0 before the read, to mark the bytes as not mapped.
  oxel_size_type count = *size;
  // A block allocated here is also put in *mapping, so it can be released even if the read below
  // fails. For the caller's own buffer *mapping is null, which makes the release do nothing.
  if (*data == nullptr)
    {
      *data = oxel_heap_alloc (count);
      if (*data == nullptr)
        return false;
      *mapping = *data;
    }
  else
    *mapping = nullptr;
  *size = 0;
  return read_exactly (file, *data, count);
}

void *
_oxel_arena_read (oxel *file, oxel_size_type size)
{
  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound != 0 && bound < size)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  void *block = oxel_arena_alloc (file, size);
  if (block == nullptr)
    return nullptr;
  if (!read_exactly (file, block, size))
    {
      // Gives the space back to the arena, which would otherwise hold the useless block as long as
      // the file does.
      oxel_arena_release (file, block);
      return nullptr;
    }
  return block;
}

// The result belongs to the file, in its arena or its mapped regions, and the caller must not free
// it.
void *
_oxel_map_or_read_kept (oxel *file, oxel_size_type size)
{
  if (size < _oxel_thread_mapping_threshold ())
    return _oxel_arena_read (file, size);
  void *data, *mapping;
  oxel_size_type mapping_length;
  switch (map_here (file, size, &data, &mapping, &mapping_length))
    {
    case map_result::does_not_fit:
      return nullptr;
    case map_result::failed:
      return _oxel_arena_read (file, size);
    case map_result::mapped:
      break;
    }
  if (!record_mapping (file, mapping, mapping_length))
    {
      // Without an entry in the list the start and length of the mapping would be lost and it
      // could never be unmapped.
      munmap (mapping, mapping_length);
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  return data;
}

// ---------------------------------------------------------------------------
// Section contents.

bool
_oxel_generic_get_section_contents (oxel *file, asection *section, void *buffer, file_ptr offset,
                                    oxel_size_type count)
{
  // Comes before the checks, so an empty request succeeds whatever the offset or the state of the
  // section.
  if (count == 0)
    return true;
  if (section->compression_state != 0)
    {
      _oxel_report_error ("%pB: unable to get decompressed section %pA", file, section);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // For a mapped section the bytes are delivered through section->contents, so a buffer would stay
  // unfilled and earlier contents would be overwritten.
  if (section->mmapped_contents && (buffer != nullptr || section->contents != nullptr))
    {
      _oxel_report_error ("%pB: mapped section %pA has non-NULL buffer", file, section);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // A nonzero prior_size replaces size as the limit unless the file is open for writing only.
  oxel_size_type readable = section->size;
  if (section->prior_size != 0 && file->direction != OXEL_DIRECTION_WRITE)
    readable = section->prior_size;
  oxel_size_type start = (oxel_size_type) offset;
  // The sum is compared with start to catch wrapping. With 100 readable bytes, offset 90 and count
  // 20 end at 110 and are refused.
  if (offset < 0 || start + count < start || start + count > readable)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // Inside an ordinary archive the bytes after a member belong to something else, so the range
  // must also end within the member: filepos 900, offset 50 and count 100 reach 1050, too far for
  // a member of 1000. Members of a thin archive are files of their own.
  if (file->containing_archive != nullptr && !file->containing_archive->thin_archive
      && file->member_header != nullptr)
    {
      oxel_size_type member_size = file->member_header->parsed_size;
      oxel_size_type at = (oxel_size_type) section->filepos;
      if (section->filepos < 0 || at + start < at || at + start + count < at + start
          || at + start + count > member_size)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
    }
  // Must come before both ways of getting the bytes, since map_here and read_exactly start at the
  // current position.
  if (oxel_file_seek (file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  if (section->mmapped_contents)
    {
      void *data, *mapping;
      oxel_size_type mapping_length;
      switch (map_here (file, count, &data, &mapping, &mapping_length))
        {
        case map_result::does_not_fit:
          return false;
        case map_result::mapped:
          {
            if (!record_mapping (file, mapping, mapping_length))
              {
                munmap (mapping, mapping_length);
                oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
                return false;
              }
            // Points at the byte at offset, not at the start of the section, when offset is not
            // zero.
            section->contents = static_cast<oxel_byte *> (data);
            return true;
          }
        case map_result::failed:
          break;
        }
      // The mapping failed: the contents live in the file's arena instead.
      void *copy = oxel_arena_alloc (file, count);
      if (copy == nullptr)
        {
          _oxel_report_error ("error: %pB(%pA) is too large (%#lx bytes)", file, section, (long) count);
          return false;
        }
      if (!read_exactly (file, copy, count))
        return false;
      // Cleared only once the read has succeeded, so that the arena copy is not taken for a
      // mapping.
      section->mmapped_contents = 0;
      section->contents = static_cast<oxel_byte *> (copy);
      return true;
    }
  return read_exactly (file, buffer, count);
}

bool
_oxel_plain_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                                 oxel_size_type count)
{
  // Returns before seeking, so an empty write leaves the file's position alone.
  if (count == 0)
    return true;
  if (oxel_file_seek (file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  // A partial write counts as failure. Offset and count are used as given, so the caller must keep
  // them within the section.
  return oxel_file_write (data, count, file) == (file_ptr) count;
}

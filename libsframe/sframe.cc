// The SFrame decoder and encoder. A section image is one byte order
// throughout, the writer's; its magic number tells which. The decoder turns
// a foreign image to host order in a private copy before anything else reads
// it, so every later step reads host-order fields. Every offset read from an
// image is checked against the image before use.
#include "sframe.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The trace switch, read once at the first decode.
int debug_state = -1;

// The mere presence of SFRAME_DEBUG turns tracing on, even with an empty value. The answer is kept
// in debug_state, where -1 means not read yet, so a later change of the environment has no effect.
bool
debugging ()
{
  if (debug_state < 0)
    debug_state = getenv ("SFRAME_DEBUG") != nullptr ? 1 : 0;
  return debug_state == 1;
}

// A null ERROR is allowed, for callers that only look at the result.
void
set_error (int *error, int code)
{
  if (error != nullptr)
    *error = code;
}

uint16_t
swap16 (uint16_t v)
{
  // The shift is done in int, so the cast has to drop the high bits: 0x1234 gives 0x123400 | 0x12
  // = 0x123412, cut to 0x3412.
  return (uint16_t) (v << 8 | v >> 8);
}

uint32_t
swap32 (uint32_t v)
{
  return __builtin_bswap32 (v);
}

// Copies the bytes instead of casting the pointer: rows are packed, so a 2- or 4-byte field can
// start at any address, where a direct read would be undefined. The bytes are taken as they stand,
// without swapping.
template <typename T>
T
load (const uint8_t *p)
{
  T v;
  memcpy (&v, p, sizeof v);
  return v;
}

template <typename T>
void
store (uint8_t *p, T v)
{
  memcpy (p, &v, sizeof v);
}

void
swap_in_place16 (uint8_t *p)
{
  store (p, swap16 (load<uint16_t> (p)));
}

void
swap_in_place32 (uint8_t *p)
{
  store (p, swap32 (load<uint32_t> (p)));
}

// Swapping twice restores the header, so the decoder uses this to reach host order and the encoder
// to leave it. A multi-byte field that joins the header needs a line here too.
void
swap_header (sframe_header *h)
{
  h->magic = swap16 (h->magic);
  h->num_fdes = swap32 (h->num_fdes);
  h->num_fres = swap32 (h->num_fres);
  h->fre_len = swap32 (h->fre_len);
  h->fdeoff = swap32 (h->fdeoff);
  h->freoff = swap32 (h->freoff);
}

// Expects host order: a foreign header fails on its magic until swap_header has run. Nothing here
// compares the offsets with the image size; that is left to the callers.
bool
header_valid (const sframe_header &h)
{
  return h.magic == SFRAME_MAGIC && (h.version == SFRAME_VERSION_1 || h.version == SFRAME_VERSION_2) && h.flags <= 3
         && h.freoff >= h.fdeoff;
}

unsigned
fre_type_of (uint8_t info)
{
  // The low four bits of a function's info byte are the FRE type and bit 4 is the FDE type: 0x12
  // means FRE type 2 and FDE type 1. sframe_fde_create_func_info packs the same two fields.
  return info & 0xf;
}

unsigned
fde_type_of (uint8_t info)
{
  return (info >> 4) & 1;
}

// Start-address size of a row of FRE type TYPE; 0 for an invalid type.
unsigned
start_address_size (unsigned type)
{
  // The flip, sframe_decode_fre and sframe_encoder_add_fre test for the 0 before they work out
  // where a row's info byte lies.
  switch (type)
    {
    case SFRAME_FRE_TYPE_ADDR1:
      return 1;
    case SFRAME_FRE_TYPE_ADDR2:
      return 2;
    case SFRAME_FRE_TYPE_ADDR4:
      return 4;
    default:
      return 0;
    }
}

unsigned
offset_count (uint8_t info)
{
  // A row's info byte holds the base register in bit 0, the offset count in bits 1 to 4, the size
  // code in bits 5 and 6 and the signed-return-address mark in bit 7. For 0x24 the count is 2 and
  // the size code 1, so two offsets of 2 bytes follow.
  return (info >> 1) & 0xf;
}

// Bytes of one stack offset: 1, 2 or 4; 0 for the invalid size code 3.
unsigned
offset_size (uint8_t info)
{
  switch ((info >> 5) & 3)
    {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    default:
      return 0;
    }
}

bool
fre_info_valid (uint8_t info)
{
  // At most 3 offsets of at most 4 bytes means a valid row carries no more than 12 offset bytes,
  // which bounds the copies into fre_offsets.
  return offset_size (info) != 0 && offset_count (info) <= 3;
}

// The offset at INDEX of ROW, sign-extended from its stored size.
int32_t
stored_offset (const sframe_fre_record *row, unsigned index)
{
  // Does no checking: the info byte must be valid and INDEX below the offset count, which
  // offset_at makes sure of. A one-byte offset stored as 0xf0 comes back as -16.
  unsigned size = offset_size (row->fre_info);
  const uint8_t *p = row->fre_offsets + index * size;
  switch (size)
    {
    case 1:
      return (int8_t) p[0];
    case 2:
      return load<int16_t> (p);
    default:
      return load<int32_t> (p);
    }
}

// Base of the FDE and FRE areas in an image.
uint64_t
areas_base (const sframe_header &h)
{
  // Computed in 64 bits, so that adding a 32-bit offset from the header cannot wrap round before
  // the sum is compared with the image size.
  return (uint64_t) SFRAME_HEADER_SIZE + h.auxhdr_len;
}
}

// ---------------------------------------------------------------------------
// Byte-order flip.

bool
sframe_flip_byte_order (uint8_t *image, size_t size, bool to_host)
{
  // The header inside IMAGE must be in host order whichever way the flip goes, and it is left as
  // it is; callers swap it themselves. The rest is changed in place, so after a false return the
  // image may be half swapped and is of no further use.
  if (image == nullptr || size < SFRAME_HEADER_SIZE)
    return false;
  sframe_header h;
  memcpy (&h, image, sizeof h);
  if (!header_valid (h))
    return false;
  uint64_t base = areas_base (h);
  uint64_t fde_at = base + h.fdeoff;
  uint64_t fre_area = base + h.freoff;
  // These two totals are compared with the header and the image size once the walk is over.
  uint64_t rows_walked = 0;
  uint64_t row_bytes = 0;
  for (uint32_t i = 0; i < h.num_fdes; i++, fde_at += SFRAME_FDE_SIZE)
    {
      if (fde_at + SFRAME_FDE_SIZE > size)
        return false;
      uint8_t *fde = image + fde_at;
      uint32_t fre_off, num_fres;
      // The row offset and row count steer the walk below, so they must be read while in host
      // order: before the swap when leaving host order, after it when coming to it.
      if (!to_host)
        {
          fre_off = load<uint32_t> (fde + 8);
          num_fres = load<uint32_t> (fde + 12);
        }
      for (unsigned field = 0; field < 4; field++)
        swap_in_place32 (fde + field * 4);
      if (to_host)
        {
          fre_off = load<uint32_t> (fde + 8);
          num_fres = load<uint32_t> (fde + 12);
        }
      unsigned type = fre_type_of (fde[16]);
      unsigned address_size = start_address_size (type);
      if (address_size == 0)
        return false;
      uint64_t at = fre_area + fre_off;
      for (uint32_t j = 0; j < num_fres; j++)
        {
          // More rows than the header counts can never add up.
          if (++rows_walked > h.num_fres)
            return false;
          // The info byte has to lie inside the image before it is read. Only that byte tells the
          // full length of the row, which gets its own check further down.
          if (at + address_size + 1 > size)
            return false;
          uint8_t *row = image + at;
          if (address_size == 2)
            swap_in_place16 (row);
          else if (address_size == 4)
            swap_in_place32 (row);
          uint8_t info = row[address_size];
          unsigned each = offset_size (info);
          if (!fre_info_valid (info))
            return false;
          // With a 2-byte start address and info 0x24, the length is 2 + 1 + 2 * 2 = 7 bytes.
          uint64_t length = address_size + 1 + (uint64_t) offset_count (info) * each;
          if (at + length > size)
            return false;
          for (unsigned k = 0; k < offset_count (info); k++)
            {
              uint8_t *p = row + address_size + 1 + k * each;
              if (each == 2)
                swap_in_place16 (p);
              else if (each == 4)
                swap_in_place32 (p);
            }
          at += length;
          row_bytes += length;
        }
    }
  // The header, auxiliary header, function entries and rows together must fill the image exactly.
  // An image with a gap or trailing bytes is refused, since the walk would not have covered them.
  return rows_walked == h.num_fres
         && (uint64_t) size - h.auxhdr_len == SFRAME_HEADER_SIZE + (uint64_t) SFRAME_FDE_SIZE * h.num_fdes + row_bytes;
}

// ---------------------------------------------------------------------------
// Decoder.

sframe_decoder_state *
sframe_decode (const void *image, size_t size, int *error)
{
  // On success ERROR is not written, so callers go by the null return. The state holds copies of
  // what it needs, so the caller may release the image afterwards, and it gives the state back
  // with sframe_decoder_dispose.
  bool debug = debugging ();
  if (image == nullptr || size == 0)
    {
      set_error (error, SFRAME_ERROR_ARGUMENT);
      return nullptr;
    }
  if (size < SFRAME_HEADER_SIZE)
    {
      set_error (error, SFRAME_ERROR_BUFFER);
      return nullptr;
    }
  const auto *bytes = static_cast<const uint8_t *> (image);
  sframe_header h;
  memcpy (&h, bytes, sizeof h);
  if (debug)
    fprintf (stderr, "sframe_decode: magic=0x%x version=%u flags=%u\n", h.magic, h.version, h.flags);

  uint8_t *swapped = nullptr;
  if (h.magic == swap16 (SFRAME_MAGIC))
    {
      swapped = static_cast<uint8_t *> (malloc (size));
      if (swapped == nullptr)
        {
          set_error (error, SFRAME_ERROR_NO_MEMORY);
          return nullptr;
        }
      memcpy (swapped, bytes, size);
      // The header goes back into the copy in host order first, because the flip reads its counts
      // and offsets from there.
      swap_header (&h);
      memcpy (swapped, &h, sizeof h);
      if (!sframe_flip_byte_order (swapped, size, true))
        {
          free (swapped);
          set_error (error, SFRAME_ERROR_BUFFER);
          return nullptr;
        }
      bytes = swapped;
    }
  else if (h.magic != SFRAME_MAGIC)
    {
      set_error (error, SFRAME_ERROR_BUFFER);
      return nullptr;
    }

  // Zeroed, so that sframe_decoder_dispose can run at any failure below: pointers not set yet are
  // null, which free ignores.
  auto *state = static_cast<sframe_decoder_state *> (calloc (1, sizeof (sframe_decoder_state)));
  if (state == nullptr)
    {
      free (swapped);
      set_error (error, SFRAME_ERROR_NO_MEMORY);
      return nullptr;
    }
  state->header = h;
  // From here on the state owns the swapped copy, so the failure paths below dispose of the state
  // and must not free the copy as well.
  state->swapped_image = swapped;
  // A swapped image has already passed this test inside the flip; for an image in host order this
  // is the first time.
  if (!header_valid (h))
    {
      sframe_decoder_dispose (&state);
      set_error (error, SFRAME_ERROR_BUFFER);
      return nullptr;
    }

  // The two areas are read where the header puts them, and both must lie
  // inside the image.
  uint64_t base = areas_base (h);
  uint64_t fde_at = base + h.fdeoff;
  uint64_t fde_bytes = (uint64_t) SFRAME_FDE_SIZE * h.num_fdes;
  uint64_t fre_at = base + h.freoff;
  // The sums are in 64 bits, so a huge count or offset gives a large value that fails here instead
  // of a small wrapped one that passes.
  if (fde_at + fde_bytes > size || fre_at + h.fre_len > size)
    {
      sframe_decoder_dispose (&state);
      set_error (error, SFRAME_ERROR_BUFFER);
      return nullptr;
    }
  // An empty table stays null: malloc of 0 bytes may return null, which would look like running
  // out of memory. Readers therefore test fdes before they index it.
  if (fde_bytes != 0)
    {
      state->fdes = static_cast<sframe_func_desc_entry *> (malloc (fde_bytes));
      if (state->fdes == nullptr)
        {
          sframe_decoder_dispose (&state);
          set_error (error, SFRAME_ERROR_NO_MEMORY);
          return nullptr;
        }
      memcpy (state->fdes, bytes + fde_at, fde_bytes);
    }
  if (debug)
    fprintf (stderr, "%u total fidx size\n", (unsigned) fde_bytes);
  if (h.fre_len != 0)
    {
      state->fre_bytes = static_cast<uint8_t *> (malloc (h.fre_len));
      if (state->fre_bytes == nullptr)
        {
          sframe_decoder_dispose (&state);
          set_error (error, SFRAME_ERROR_NO_MEMORY);
          return nullptr;
        }
      memcpy (state->fre_bytes, bytes + fre_at, h.fre_len);
    }
  state->fre_bytes_len = h.fre_len;
  if (debug)
    fprintf (stderr, "%u total fre bytes\n", h.fre_len);
  return state;
}

void
sframe_decoder_dispose (sframe_decoder_state **state)
{
  // The caller's pointer is cleared at the end, so a second call with the same variable does
  // nothing.
  if (state == nullptr || *state == nullptr)
    return;
  free ((*state)->fdes);
  free ((*state)->fre_bytes);
  free ((*state)->swapped_image);
  free (*state);
  *state = nullptr;
}

unsigned
sframe_decoder_header_size (const sframe_decoder_state *state)
{
  return state != nullptr ? SFRAME_HEADER_SIZE + state->header.auxhdr_len : 0;
}

uint8_t
sframe_decoder_header_abi (const sframe_decoder_state *state)
{
  return state != nullptr ? state->header.abi_arch : 0;
}

uint8_t
sframe_decoder_header_version (const sframe_decoder_state *state)
{
  return state != nullptr ? state->header.version : 0;
}

// The answer 0 stands for a null state as well as for no fixed offset; sframe_fre_fp_displacement
// then looks in the row.
int8_t
sframe_decoder_header_fp_offset (const sframe_decoder_state *state)
{
  return state != nullptr ? state->header.cfa_fixed_fp_offset : 0;
}

int8_t
sframe_decoder_header_ra_offset (const sframe_decoder_state *state)
{
  return state != nullptr ? state->header.cfa_fixed_ra_offset : 0;
}

uint32_t
sframe_decoder_function_count (const sframe_decoder_state *state)
{
  return state != nullptr ? state->header.num_fdes : 0;
}

int
sframe_decoder_function_entry (const sframe_decoder_state *state, uint32_t index, uint32_t *fre_count,
                               uint32_t *size, int32_t *start_address, uint8_t *info)
{
  // All checks come before the first write, so the outputs are untouched when the result is -1.
  if (state == nullptr || fre_count == nullptr || size == nullptr || start_address == nullptr || info == nullptr
      || state->fdes == nullptr || index >= state->header.num_fdes)
    return -1;
  const sframe_func_desc_entry &fde = state->fdes[index];
  *fre_count = fde.func_num_fres;
  *size = fde.func_size;
  *start_address = fde.func_start_address;
  *info = fde.func_info;
  return 0;
}

int
sframe_decoder_function_entry_v2 (const sframe_decoder_state *state, uint32_t index, uint32_t *fre_count,
                                  uint32_t *size, int32_t *start_address, uint8_t *info, uint8_t *rep_size)
{
  // The version is tested before the shared query, so a state of another version is refused with
  // the outputs untouched. Once that query returns 0 the index is known to be good, and fdes can
  // be read without another check.
  if (rep_size == nullptr || state == nullptr || state->header.version != SFRAME_VERSION_2
      || sframe_decoder_function_entry (state, index, fre_count, size, start_address, info) != 0)
    return -1;
  *rep_size = state->fdes[index].func_rep_size;
  return 0;
}

// Returns the length of the row in bytes, or -1. The length is how callers step to the next row,
// since rows differ in size and carry no index. BYTES must be in host order.
int
sframe_decode_fre (const uint8_t *bytes, size_t available, sframe_fre_record *out, unsigned type)
{
  unsigned address_size = start_address_size (type);
  if (bytes == nullptr || out == nullptr || address_size == 0 || available < address_size + 1)
    return -1;
  uint8_t info = bytes[address_size];
  if (!fre_info_valid (info))
    return -1;
  size_t offsets = (size_t) offset_count (info) * offset_size (info);
  size_t length = address_size + 1 + offsets;
  if (length > available)
    return -1;
  // Clearing the whole record leaves zeros in the offset bytes that this row does not use.
  memset (out, 0, sizeof *out);
  switch (address_size)
    {
    case 1:
      out->fre_start_addr = bytes[0];
      break;
    case 2:
      out->fre_start_addr = load<uint16_t> (bytes);
      break;
    default:
      out->fre_start_addr = load<uint32_t> (bytes);
      break;
    }
  out->fre_info = info;
  memcpy (out->fre_offsets, bytes + address_size + 1, offsets);
  if (debugging ())
    fprintf (stderr, "offset_size =  %u\n", offset_size (info));
  return (int) length;
}

namespace
{
// Row N of function FDE into OUT; false when it cannot be read.
bool
read_row (const sframe_decoder_state *state, const sframe_func_desc_entry &fde, uint32_t n, sframe_fre_record *out)
{
  if (n >= fde.func_num_fres || fde.func_start_fre_off >= state->fre_bytes_len)
    return false;
  // Reaching row N means decoding each row before it, because a row's length is known only from
  // its own info byte. OUT is overwritten on the way, so after a false return it may hold an
  // earlier row; sframe_decoder_get_fre reads into a local record for that reason.
  uint64_t at = fde.func_start_fre_off;
  for (uint32_t j = 0;; j++)
    {
      int length = sframe_decode_fre (state->fre_bytes + at, state->fre_bytes_len - at, out, fre_type_of (fde.func_info));
      if (length < 0)
        return false;
      if (j == n)
        return true;
      // The test below keeps the position inside the area, so the count of remaining bytes passed
      // to the next decode cannot wrap.
      at += (uint64_t) length;
      if (at >= state->fre_bytes_len)
        return false;
    }
}

bool
row_inside_function (const sframe_func_desc_entry &fde, const sframe_fre_record &row)
{
  // A function of size 0x20 accepts row starts 0 to 0x1f. One of size 0 accepts only a row at 0.
  return fde.func_size == 0 ? row.fre_start_addr == 0 : row.fre_start_addr < fde.func_size;
}
}

int
sframe_decoder_get_fre (const sframe_decoder_state *state, uint32_t function_index, uint32_t row_index,
                        sframe_fre_record *out)
{
  if (state == nullptr || out == nullptr || state->fdes == nullptr || function_index >= state->header.num_fdes)
    return -1;
  const sframe_func_desc_entry &fde = state->fdes[function_index];
  if (fde.func_num_fres == 0)
    return -1;
  sframe_fre_record row;
  if (!read_row (state, fde, row_index, &row) || !row_inside_function (fde, row))
    return -1;
  *out = row;
  return 0;
}

int
sframe_decoder_find_row (const sframe_decoder_state *state, int32_t address, sframe_fre_record *out)
{
  // The search below halves the table, which works only when the functions are in address order,
  // so an image without the sorted flag is refused.
  if (state == nullptr || out == nullptr || state->fdes == nullptr || state->header.num_fdes == 0
      || (state->header.flags & SFRAME_F_FDE_SORTED) == 0)
    return -1;
  // The last function whose start is at or below the address.
  uint32_t low = 0, high = state->header.num_fdes;
  // Entries before low start at or below the address, and those from high on start above it. With
  // starts 0x10, 0x40 and 0x80 and address 0x50, mid 1 moves low to 2, mid 2 moves high to 2, and
  // entry 1 is taken.
  while (low < high)
    {
      uint32_t mid = low + (high - low) / 2;
      if (state->fdes[mid].func_start_address <= address)
        low = mid + 1;
      else
        high = mid;
    }
  // The address lies before the first function.
  if (low == 0)
    return -1;
  const sframe_func_desc_entry &fde = state->fdes[low - 1];
  if (fde.func_num_fres == 0 || fde.func_start_fre_off >= state->fre_bytes_len)
    return -1;
  bool mask = fde_type_of (fde.func_info) == SFRAME_FDE_TYPE_PCMASK;
  // Held in 64 bits, so that adding a 32-bit row offset cannot overflow.
  int64_t start = fde.func_start_address;
  uint64_t probe = mask && fde.func_rep_size != 0 ? (uint64_t) (uint32_t) address % fde.func_rep_size
                                                   : (uint64_t) (uint32_t) address;
  uint64_t at = fde.func_start_fre_off;
  // A row stores only where it starts. Its end comes from the start of the next row, or from the
  // function size for the last one, so two rows are kept at a time.
  sframe_fre_record row, next;
  int length = sframe_decode_fre (state->fre_bytes + at, state->fre_bytes_len - at, &row, fre_type_of (fde.func_info));
  if (length < 0)
    return -1;
  if (!mask && (int64_t) address < start + row.fre_start_addr)
    return -1;
  for (uint32_t j = 0; j < fde.func_num_fres; j++)
    {
      at += (uint64_t) length;
      int64_t row_end;
      // Stays -1 for the last row, after which the loop ends without using it.
      int next_length = -1;
      if (j + 1 < fde.func_num_fres)
        {
          if (at >= state->fre_bytes_len)
            return -1;
          next_length = sframe_decode_fre (state->fre_bytes + at, state->fre_bytes_len - at, &next,
                                           fre_type_of (fde.func_info));
          if (next_length < 0)
            return -1;
          // The end is inclusive. For a function at 0x100 with rows at 0 and 4, the first row ends
          // at 3 and covers 0x100 to 0x103, so address 0x102 finds it and 0x104 goes on to the
          // second.
          row_end = (int64_t) next.fre_start_addr - 1;
        }
      else
        row_end = (int64_t) fde.func_size - 1;
      bool match = mask ? (int64_t) row.fre_start_addr <= (int64_t) probe && (int64_t) probe <= row_end
                        : start + row.fre_start_addr <= address && address <= start + row_end;
      if (match)
        {
          *out = row;
          return 0;
        }
      row = next;
      length = next_length;
    }
  return -1;
}

int
sframe_decoder_unsupported_query (const sframe_decoder_state *, uint32_t, int *error)
{
  set_error (error, SFRAME_ERROR_ARGUMENT);
  return 0;
}

// ---------------------------------------------------------------------------
// Row accessors.

uint8_t
sframe_fre_base_register (const sframe_fre_record *row, int *error)
{
  // A usable row gives 0 or 1, so 255 cannot be mistaken for a register choice.
  if (row == nullptr)
    {
      set_error (error, SFRAME_ERROR_ROW);
      return 255;
    }
  set_error (error, 0);
  return row->fre_info & 1;
}

namespace
{
// The stored offset at INDEX, or -1 with the error set.
int32_t
offset_at (const sframe_fre_record *row, unsigned index, int *error)
{
  // A stored offset may itself be -1, so only the error code tells a failure from a value; success
  // sets it to 0.
  if (row == nullptr || !fre_info_valid (row->fre_info))
    {
      set_error (error, SFRAME_ERROR_ROW);
      return -1;
    }
  if (offset_count (row->fre_info) <= index)
    {
      set_error (error, SFRAME_ERROR_NO_OFFSET);
      return -1;
    }
  set_error (error, 0);
  return stored_offset (row, index);
}
}

// The displacement of the CFA is the first offset of a row. Those of the return address and the
// frame pointer follow, as far as the header does not fix them.
int32_t
sframe_fre_cfa_displacement (const sframe_decoder_state *, const sframe_fre_record *row, int *error)
{
  return offset_at (row, 0, error);
}

int32_t
sframe_fre_ra_displacement (const sframe_decoder_state *state, const sframe_fre_record *row, int *error)
{
  // A fixed displacement in the header wins without a look at the row, which may then even be
  // null.
  int8_t fixed = sframe_decoder_header_ra_offset (state);
  if (fixed != 0)
    {
      set_error (error, 0);
      return fixed;
    }
  return offset_at (row, 1, error);
}

int32_t
sframe_fre_fp_displacement (const sframe_decoder_state *state, const sframe_fre_record *row, int *error)
{
  int8_t fixed = sframe_decoder_header_fp_offset (state);
  if (fixed != 0)
    {
      set_error (error, 0);
      return fixed;
    }
  // With a fixed return address the row has no slot for it, so the frame pointer moves up from
  // index 2 to index 1.
  return offset_at (row, sframe_decoder_header_ra_offset (state) != 0 ? 1 : 2, error);
}

bool
sframe_fre_return_address_signed (const sframe_decoder_state *, const sframe_fre_record *row, int *error)
{
  // An unusable row also answers true, so callers need the error code to tell it from a signed
  // return address.
  if (row == nullptr || !fre_info_valid (row->fre_info))
    {
      set_error (error, SFRAME_ERROR_ROW);
      return true;
    }
  set_error (error, 0);
  return (row->fre_info & 0x80) != 0;
}

// ---------------------------------------------------------------------------
// Encoder.

struct sframe_encoder_state
{
  // Kept in host order throughout. The area offsets and the FRE length are filled in only when the
  // image is written.
  sframe_header header;
  sframe_func_desc_entry *fdes;
  uint32_t fde_count;
  uint32_t fde_capacity;
  // Rows of all functions in one table, in the order they were added; no entry here says which
  // function a row belongs to.
  sframe_fre_record *fres;
  uint32_t fre_count;
  uint32_t fre_capacity;
  // Size of the rows once packed into an image, not of the records in memory. It is also the
  // offset at which the next function's rows will start.
  uint32_t fre_bytes;
  // The last image written. The caller gets a pointer to it, but it stays owned by the state.
  uint8_t *sfe_data;
  size_t sfe_data_size;
};

namespace
{
constexpr uint32_t GROWTH = 64;

// Room for one more element in a table that grows by GROWTH, the new room
// zeroed; false (table dropped) when it cannot grow.
template <typename T>
bool
grow (T *&table, uint32_t count, uint32_t &capacity)
{
  // The first call finds a null table and capacity 0 and makes room for 64 elements; the 65th
  // element raises that to 128.
  if (count < capacity && table != nullptr)
    return true;
  if (capacity > UINT32_MAX - GROWTH)
    return false;
  uint32_t wanted = capacity + GROWTH;
  // A failed realloc leaves the old block allocated, so the result goes to a variable of its own
  // and TABLE still points at something the caller can free.
  auto *bigger = static_cast<T *> (realloc (table, (size_t) wanted * sizeof (T)));
  if (bigger == nullptr)
    return false;
  memset (bigger + capacity, 0, (size_t) GROWTH * sizeof (T));
  table = bigger;
  capacity = wanted;
  return true;
}
}

sframe_encoder_state *
sframe_encoder_create (uint8_t version, uint8_t flags, uint8_t abi, int8_t fixed_fp_offset, int8_t fixed_ra_offset,
                       int *error)
{
  // Only version 2 can be written, though the decoder reads version 1 as well.
  if (version != SFRAME_VERSION_2)
    {
      set_error (error, SFRAME_ERROR_VERSION);
      return nullptr;
    }
  auto *state = static_cast<sframe_encoder_state *> (calloc (1, sizeof (sframe_encoder_state)));
  if (state == nullptr)
    {
      set_error (error, SFRAME_ERROR_NO_MEMORY);
      return nullptr;
    }
  state->header.magic = SFRAME_MAGIC;
  state->header.version = version;
  state->header.flags = flags;
  state->header.abi_arch = abi;
  state->header.cfa_fixed_fp_offset = fixed_fp_offset;
  state->header.cfa_fixed_ra_offset = fixed_ra_offset;
  return state;
}

void
sframe_encoder_dispose (sframe_encoder_state **state)
{
  if (state == nullptr || *state == nullptr)
    return;
  free ((*state)->fdes);
  free ((*state)->fres);
  free ((*state)->sfe_data);
  free (*state);
  *state = nullptr;
}

unsigned
sframe_encoder_header_size (const sframe_encoder_state *state)
{
  return state != nullptr ? SFRAME_HEADER_SIZE + state->header.auxhdr_len : 0;
}

uint8_t
sframe_encoder_header_abi (const sframe_encoder_state *state)
{
  return state != nullptr ? state->header.abi_arch : 0;
}

uint8_t
sframe_encoder_header_version (const sframe_encoder_state *state)
{
  return state != nullptr ? state->header.version : 0;
}

uint32_t
sframe_encoder_function_count (const sframe_encoder_state *state)
{
  return state != nullptr ? state->header.num_fdes : 0;
}

int
sframe_encoder_append_function (sframe_encoder_state *state, int32_t start_address, uint32_t size, uint8_t info)
{
  if (state == nullptr)
    return -1;
  if (!grow (state->fdes, state->fde_count, state->fde_capacity))
    {
      free (state->fdes);
      state->fdes = nullptr;
      state->fde_count = state->fde_capacity = 0;
      state->header.num_fdes = 0;
      return -1;
    }
  // This reference holds only until the next append, which may move the table.
  sframe_func_desc_entry &fde = state->fdes[state->fde_count++];
  fde = {};
  fde.func_start_address = start_address;
  fde.func_size = size;
  // The function's rows are taken to start where the packed rows end now. They must therefore be
  // added before the next function is appended, or this offset would point at rows of another
  // function.
  fde.func_start_fre_off = state->fre_bytes;
  fde.func_info = info;
  state->header.num_fdes = state->fde_count;
  return 0;
}

int
sframe_encoder_append_function_v2 (sframe_encoder_state *state, int32_t start_address, uint32_t size, uint8_t info,
                                   uint8_t rep_size)
{
  if (state == nullptr || state->header.version == SFRAME_VERSION_1
      || sframe_encoder_append_function (state, start_address, size, info) != 0)
    return -1;
  // The entry just appended is the last one; the plain append left its repetition size at 0.
  state->fdes[state->fde_count - 1].func_rep_size = rep_size;
  return 0;
}

int
sframe_encoder_add_fre (sframe_encoder_state *state, uint32_t function_index, const sframe_fre_record *row)
{
  if (state == nullptr || row == nullptr || !fre_info_valid (row->fre_info) || function_index >= state->fde_count)
    return -1;
  sframe_func_desc_entry &fde = state->fdes[function_index];
  unsigned address_size = start_address_size (fre_type_of (fde.func_info));
  // The row is checked against the function's size here, but whether its start fits the function's
  // address size is checked only when the image is written.
  if (address_size == 0 || !row_inside_function (fde, *row))
    return -1;
  // The packed length: a 1-byte start address and info 0x24 make 1 + 1 + 2 * 2 = 6 bytes.
  uint32_t length = address_size + 1 + offset_count (row->fre_info) * offset_size (row->fre_info);
  // Written as a subtraction, because the sum itself could wrap round in 32 bits.
  if (state->fre_bytes > UINT32_MAX - length)
    return -1;
  if (!grow (state->fres, state->fre_count, state->fre_capacity))
    {
      free (state->fres);
      state->fres = nullptr;
      state->fre_count = state->fre_capacity = 0;
      state->fre_bytes = 0;
      return -1;
    }
  sframe_fre_record &stored = state->fres[state->fre_count++];
  stored = {};
  stored.fre_start_addr = row->fre_start_addr;
  stored.fre_info = row->fre_info;
  memcpy (stored.fre_offsets, row->fre_offsets, offset_count (row->fre_info) * offset_size (row->fre_info));
  state->fre_bytes += length;
  state->header.num_fres = state->fre_count;
  // The reference is still good: growing the row table does not move the function table.
  fde.func_num_fres++;
  // Reads the switch without looking at the environment, so rows are traced here only after a
  // decode has found tracing on.
  if (debug_state == 1)
    fprintf (stderr, "offset_size =  %u\n", offset_size (row->fre_info));
  return 0;
}

int
sframe_compare_function_start (const void *a, const void *b)
{
  int32_t x = static_cast<const sframe_func_desc_entry *> (a)->func_start_address;
  int32_t y = static_cast<const sframe_func_desc_entry *> (b)->func_start_address;
  // Compared rather than subtracted: the difference of two int32_t values, such as INT32_MIN and
  // 1, can overflow and give the wrong sign.
  return x < y ? -1 : x > y ? 1 : 0;
}

const uint8_t *
sframe_encoder_write_sframe (sframe_encoder_state *state, size_t *size, int *error)
{
  // Cleared before anything can fail, so a null result comes with a size of 0 whenever SIZE is
  // given.
  if (size != nullptr)
    *size = 0;
  if (state == nullptr || size == nullptr || error == nullptr)
    {
      set_error (error, SFRAME_ERROR_ARGUMENT);
      return nullptr;
    }
  sframe_header &h = state->header;
  uint64_t fde_bytes = (uint64_t) SFRAME_FDE_SIZE * state->fde_count;
  uint64_t total = areas_base (h) + fde_bytes + state->fre_bytes;
  // The FRE area starts right after the function entries and its offset is a 32-bit header field,
  // so the entries may not take more than that can express. The first test matters where size_t is
  // narrower than 64 bits.
  if (total > SIZE_MAX || fde_bytes > UINT32_MAX)
    {
      *error = SFRAME_ERROR_BUFFER;
      return nullptr;
    }
  // The image from an earlier call goes away here, so a caller that needs it longer has to copy it
  // first.
  free (state->sfe_data);
  state->sfe_data_size = 0;
  state->sfe_data = static_cast<uint8_t *> (calloc (1, total));
  if (state->sfe_data == nullptr)
    {
      *error = SFRAME_ERROR_NO_MEMORY;
      return nullptr;
    }
  h.fdeoff = 0;
  h.freoff = (uint32_t) fde_bytes;
  h.fre_len = state->fre_bytes;
  if (state->fres == nullptr && state->fre_bytes != 0)
    {
      *error = SFRAME_ERROR_BUFFER;
      return nullptr;
    }

  // The rows, function by function in the order appended.
  uint8_t *fre_area = state->sfe_data + areas_base (h) + fde_bytes;
  // Both run on across functions: at is the position in the packed rows and next_row the position
  // in the row table. The functions take their rows from the table in turn, which pairs them
  // rightly only if the rows were added function by function.
  uint64_t at = 0;
  uint32_t next_row = 0;
  for (uint32_t i = 0; i < state->fde_count; i++)
    {
      const sframe_func_desc_entry &fde = state->fdes[i];
      unsigned address_size = start_address_size (fre_type_of (fde.func_info));
      for (uint32_t j = 0; j < fde.func_num_fres; j++)
        {
          if (next_row >= state->fre_count)
            {
              *error = SFRAME_ERROR_BUFFER;
              return nullptr;
            }
          const sframe_fre_record &row = state->fres[next_row++];
          // The largest start the address size can hold: 255 for 1 byte, 65535 for 2. A function
          // of size 0x200 with 1-byte addresses could have been given a row at 0x180, and storing
          // that would lose its high bits, so it is refused.
          uint64_t limit = address_size == 4 ? UINT32_MAX : ((uint64_t) 1 << (8 * address_size)) - 1;
          unsigned offsets = offset_count (row.fre_info) * offset_size (row.fre_info);
          if (row.fre_start_addr > limit || at + address_size + 1 + offsets > state->fre_bytes)
            {
              *error = SFRAME_ERROR_BUFFER;
              return nullptr;
            }
          uint8_t *p = fre_area + at;
          if (address_size == 1)
            p[0] = (uint8_t) row.fre_start_addr;
          else if (address_size == 2)
            store (p, (uint16_t) row.fre_start_addr);
          else
            store (p, row.fre_start_addr);
          p[address_size] = row.fre_info;
          memcpy (p + address_size + 1, row.fre_offsets, offsets);
          at += address_size + 1 + offsets;
        }
    }
  // The bytes written and the rows used must match the totals kept while adding; otherwise some
  // row belongs to no function.
  if (at != state->fre_bytes || next_row != h.num_fres)
    {
      *error = SFRAME_ERROR_BUFFER;
      return nullptr;
    }

  // No functions at all (every one of a link's dropped) is a sorted,
  // empty table rather than a failure.
  if (state->fdes != nullptr)
    qsort (state->fdes, state->fde_count, sizeof (sframe_func_desc_entry), sframe_compare_function_start);
  // Set once the entries really are in order, since sframe_decoder_find_row relies on it. The sort
  // has to follow the row loop, which needs the order of appending. The rows themselves can stay
  // put, because each entry takes its row offset along.
  h.flags |= SFRAME_F_FDE_SORTED;
  memcpy (state->sfe_data, &h, sizeof h);
  if (fde_bytes != 0)
    memcpy (state->sfe_data + areas_base (h), state->fdes, fde_bytes);

  // The ABI byte says which order the target reads; the image is in host
  // order so far.
  bool big = h.abi_arch == SFRAME_ABI_BIG_ENDIAN;
  if (big != (std::endian::native == std::endian::big))
    {
      // The flip reads the header from the image in host order, so the header is swapped only
      // afterwards.
      if (!sframe_flip_byte_order (state->sfe_data, total, false))
        {
          *error = SFRAME_ERROR_BUFFER;
          return nullptr;
        }
      // A copy is swapped, so that the state's own header stays in host order.
      sframe_header swapped = h;
      swap_header (&swapped);
      memcpy (state->sfe_data, &swapped, sizeof swapped);
    }
  state->sfe_data_size = total;
  *size = total;
  return state->sfe_data;
}

uint8_t
sframe_fde_create_func_info (unsigned fre_type, unsigned fde_type)
{
  // Packs what fre_type_of and fde_type_of take apart: FRE type 2 with FDE type 1 gives 0x12.
  // Higher bits of either argument are dropped.
  return (uint8_t) ((fre_type & 0xf) | (fde_type & 1) << 4);
}

unsigned
sframe_fre_type_for_size (uint64_t function_size)
{
  // Row starts lie below the function size, so a function of 0xff bytes manages with 1-byte
  // addresses, while one of 0x100 bytes already gets 2-byte ones.
  if (function_size < 0x100)
    return SFRAME_FRE_TYPE_ADDR1;
  if (function_size < 0x10000)
    return SFRAME_FRE_TYPE_ADDR2;
  if (function_size <= UINT32_MAX)
    return SFRAME_FRE_TYPE_ADDR4;
  return SFRAME_FRE_TYPE_ADDR1;
}

// Compressed debugging sections. A section marked compressed in its format's
// own way starts with that format's compression header (the vector's
// compression slots read and write it) followed by a zlib or zstd stream; a
// legacy ".zdebug_" section starts with "ZLIB" and the uncompressed size as a
// big-endian 64-bit number, followed by a zlib stream. Input sections are switched to a decompress state when their
// reader wants them expanded, after which every whole read unpacks them;
// output sections are compressed in memory, into the file's arena.
#include "oxel-internal.h"

#include "char-tables.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <zlib.h>
#include <zstd.h>

namespace
{
// The legacy header is the 4 bytes "ZLIB" and 8 bytes of size. It is also how much gets read from
// a section without a format header, to look for that word.
constexpr unsigned legacy_header_size = 12;
// zlib's counters are 32 bits wide, so sizes above this are refused before any narrowing cast.
constexpr oxel_size_type max_32bit = 0xffffffffu;
// The stream type a compression header names for zstd (zlib is 1).
constexpr unsigned zstd_stream = 2;

// Whether SECTION is marked compressed in its format's own way.
bool
has_compressed_flag (oxel *file, asection *section)
{
  // The vector reports a length of 0 for an unmarked section, so any other length means the mark
  // is there.
  return oxel_compression_header_length (file, section) != 0;
}

bool
has_prefix (const char *name, const char *prefix)
{
  return strncmp (name, prefix, strlen (prefix)) == 0;
}

bool
write_only (const oxel *file)
{
  return file->direction == OXEL_DIRECTION_WRITE;
}

// Whether STORED bytes of a stream can unpack to SIZE bytes at all: deflate
// expands by at most 1032 to 1, zstd (a run-length block of 4 bytes makes
// 128 KiB) by at most 32768 to 1. A header claiming more is damaged, and
// believing it would mean allocating what the data can never fill.
bool
expansion_possible (bool is_zstd, oxel_size_type stored, oxel_size_type size)
{
  // The zstd ratio is twice the bound given above, so the test errs towards accepting. It only has
  // to stop absurd claims; the decompressor still checks the exact size.
  oxel_size_type ratio = is_zstd ? 65536 : 1032;
  // Claims of up to 1024 bytes pass without a look at the stream, as allocating them costs little.
  oxel_size_type slack = 1024;
  if (size <= slack)
    return true;
  // Dividing the claim, instead of multiplying STORED, cannot overflow. With 10 stored zlib bytes
  // a claim of 12375 passes, since 11351 / 1032 rounds down to 10, while 12376 gives 11 and is
  // refused.
  return (size - slack) / ratio <= stored;
}

// Reads the first COUNT bytes of SECTION as they are stored.
bool
read_stored_start (oxel *file, asection *section, oxel_byte *bytes, oxel_size_type count)
{
  // The state is put aside so that the read treats the section as plain stored bytes, and it is
  // put back whether or not the read succeeds.
  unsigned saved = section->compression_state;
  section->compression_state = OXEL_SECTION_AS_STORED;
  bool ok = oxel_read_section_contents (file, section, bytes, 0, count);
  section->compression_state = saved;
  return ok;
}

// Succeeds only when the target is filled to the last byte and the last stream ran to its proper
// end. Input left over once the target is full is ignored.
bool
decompress_zlib (const oxel_byte *source, oxel_size_type source_size, oxel_byte *target,
                 oxel_size_type target_size)
{
  // zlib counts in 32 bits.
  if (source_size > max_32bit || target_size > max_32bit)
    return false;
  // Zeroed allocator fields make zlib use its own default allocation functions.
  z_stream stream {};
  stream.next_in = const_cast<Bytef *> (source);
  stream.avail_in = (uInt) source_size;
  stream.next_out = target;
  stream.avail_out = (uInt) target_size;
  int rc = inflateInit_ (&stream, "1.2.12", (int) sizeof (z_stream));
  // Several streams one after the other fill the target in turn.
  while (stream.avail_in > 0 && stream.avail_out > 0)
    {
      // Catches a failed inflateInit_ on the first round and a failed inflateReset on later ones.
      if (rc != Z_OK)
        break;
      // The output continues behind what earlier streams wrote: with a target of 100 bytes and 40
      // still free, at offset 60.
      stream.next_out = target + (target_size - stream.avail_out);
      // All the input and all the room are on hand, so one call must reach the end of the stream.
      // Any other result means damaged data or a wrong size, and it stays in rc to fail the final
      // test.
      rc = inflate (&stream, Z_FINISH);
      if (rc != Z_STREAM_END)
        break;
      // A reset keeps the input and output positions, so the next stream starts where this one
      // ended. It also turns rc back to Z_OK, which the final test expects.
      rc = inflateReset (&stream);
    }
  int end = inflateEnd (&stream);
  return end == Z_OK && rc == Z_OK && stream.avail_out == 0;
}

// The room compressing SIZE bytes may need, for either library.
oxel_size_type
compress_bound (bool zstd, oxel_size_type size)
{
  oxel_size_type bound = compressBound ((uLong) size);
  if (zstd)
    {
      oxel_size_type z = ZSTD_compressBound (size);
      if (z > bound)
        bound = z;
    }
  return bound;
}

// The output asks for zstd only together with the format's own header, the one
// header that can name it.
bool
output_wants_zstd (oxel *file)
{
  return (file->flags & OXEL_COMPRESS_ZSTD) != 0 && oxel_compression_header_length (file, nullptr) != 0;
}

// Joins HEAD and REST into a string in the file's arena. Callers must not free it, and it lasts as
// long as that arena does.
char *
renamed (oxel *file, const char *head, const char *rest)
{
  size_t head_length = strlen (head), rest_length = strlen (rest);
  auto *name = static_cast<char *> (oxel_arena_alloc (file, head_length + rest_length + 1));
  if (name == nullptr)
    return nullptr;
  memcpy (name, head, head_length);
  // The extra byte copies REST's terminating NUL.
  memcpy (name + head_length, rest, rest_length + 1);
  return name;
}
}

// ---------------------------------------------------------------------------
// Kinds and headers.

oxel_compression_kind
oxel_compression_kind_from_name (const char *name)
{
  struct known
  {
    const char *name;
    oxel_compression_kind kind;
  };
  // Two names lead to OXEL_COMPRESSION_ZLIB, so a kind read from "zlib-gabi" is printed by
  // oxel_compression_kind_name as "zlib".
  static constexpr known names[] = {
    {"none", OXEL_COMPRESSION_NONE},
    {"zlib-veltra", OXEL_COMPRESSION_ZLIB_LEGACY},
    {"zlib", OXEL_COMPRESSION_ZLIB},
    {"zlib-gabi", OXEL_COMPRESSION_ZLIB},
    {"zstd", OXEL_COMPRESSION_ZSTD},
  };
  // Null and unlisted names both end as OXEL_COMPRESSION_UNKNOWN; upper and lower case are the
  // same here.
  if (name != nullptr)
    for (const known &k : names)
      if (strcasecmp (name, k.name) == 0)
        return k.kind;
  return OXEL_COMPRESSION_UNKNOWN;
}

const char *
oxel_compression_kind_name (oxel_compression_kind kind)
{
  switch (kind)
    {
    case OXEL_COMPRESSION_NONE:
      return "none";
    case OXEL_COMPRESSION_ZLIB_LEGACY:
      return "zlib-veltra";
    case OXEL_COMPRESSION_ZLIB:
      return "zlib";
    case OXEL_COMPRESSION_ZSTD:
      return "zstd";
    // OXEL_COMPRESSION_UNKNOWN has no name, so callers must be ready for null.
    default:
      return nullptr;
    }
}

// Returns the length of the format's header on SECTION, or of the header FILE itself would write
// when SECTION is null. Zero means there is none, and the callers then turn to the legacy form.
int
oxel_compression_header_length (oxel *file, asection *section)
{
  if (file->vector == nullptr)
    return 0;
  return file->vector->compression_header_size (file, section);
}

// Tells whether the section is compressed and what its header says. *HEADER_SIZE becomes 0 for the
// legacy form or plain data, the header's length for the format's own form, and -1 when that
// header cannot be understood. The result is still true with -1, so callers must test both.
bool
oxel_section_compression_details (oxel *file, asection *section, int *header_size,
                                  oxel_size_type *uncompressed_size, unsigned *alignment_power, unsigned *type)
{
  int h = oxel_compression_header_length (file, section);
  // The length a vector reports must not exceed these 24 bytes, because that many are read into
  // them.
  oxel_byte header[24];
  bool read = read_stored_start (file, section, header, h != 0 ? (oxel_size_type) h : legacy_header_size);
  *alignment_power = 0;
  *type = 0;
  // A marked section counts as compressed whatever its first bytes are; an unmarked one must begin
  // with the word. Testing the read first keeps memcmp away from a buffer that was not filled.
  bool compressed = read && (h != 0 || memcmp (header, "ZLIB", 4) == 0);
  *uncompressed_size = section->size;
  if (compressed)
    {
      // In the legacy form header[4] is the top byte of the size. Even a space there would mean
      // 2^61 bytes, so in .debug_str a printable character shows that the word is ordinary text.
      // The bytes 00 00 00 00 00 00 10 00 after the word give a size of 4096.
      if (h != 0)
        {
          if (!file->vector->read_compression_header (file, header, section, type, uncompressed_size,
                                                      alignment_power))
            h = -1;
        }
      // A string table may simply begin with the word.
      else if (strcmp (section->name, ".debug_str") == 0 && char_is_print (header[4]))
        compressed = false;
      else
        *uncompressed_size = oxel_load_be64 (header + 4);
    }
  *header_size = h;
  return compressed;
}

// Stricter than the details alone: a header that cannot be understood or a claimed size of 0
// counts as no compressed data.
bool
oxel_section_holds_compressed_data (oxel *file, asection *section)
{
  int header_size;
  oxel_size_type size;
  unsigned alignment_power, type;
  return oxel_section_compression_details (file, section, &header_size, &size, &alignment_power, &type)
         && header_size >= 0 && size != 0;
}

// Writes the header at the start of BYTES, which must have room for it in front of the stream.
// SECTION's size must be the uncompressed size during the call, since that is the number recorded;
// the caller sets the compressed size afterwards.
void
oxel_update_compression_header (oxel *file, oxel_byte *bytes, asection *section)
{
  if ((file->flags & OXEL_COMPRESS) == 0)
    OXEL_ABORT ();
  // The format's own header, unless the file wants the legacy form (which
  // carries no mark: the slot clears it).
  if (file->vector->write_compression_header (file, bytes, section))
    return;
  memcpy (bytes, "ZLIB", 4);
  oxel_store_be64 (section->size, bytes + 4);
  // The legacy header has no field for an alignment, so the section falls back to byte alignment.
  section->align_log2 = 0;
}

// ---------------------------------------------------------------------------
// Decompression.

bool
_oxel_decompress_bytes (bool is_zstd, const oxel_byte *source, oxel_size_type source_size, oxel_byte *target,
                        oxel_size_type target_size)
{
  if (!is_zstd)
    return decompress_zlib (source, source_size, target, target_size);
  // Short output would leave the rest of the target undefined.
  size_t produced = ZSTD_decompress (target, target_size, source, source_size);
  // zstd returns error codes as very large sizes, so the result is tested for an error before it
  // is compared as a length.
  return !ZSTD_isError (produced) && produced == target_size;
}

// Reads only the header and sets the section up; oxel_read_entire_section does the unpacking
// later. Afterwards the section's size is the unpacked size and compressed_bytes the stored one.
// On failure the section's sizes, alignment and state stay as they were.
bool
oxel_prepare_section_decompression (oxel *file, asection *section)
{
  // The section must be untouched: not resized, not loaded and not switched already. A second call
  // on the same section therefore fails here.
  if (section->prior_size != 0 || section->contents != nullptr
      || section->compression_state != OXEL_SECTION_AS_STORED)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  int h = oxel_compression_header_length (file, section);
  oxel_byte header[24];
  if (!oxel_read_section_contents (file, section, header, 0, h != 0 ? (oxel_size_type) h : legacy_header_size))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The legacy form leaves both at 0, which selects zlib below and gives the section byte
  // alignment.
  unsigned type = 0, alignment_power = 0;
  oxel_size_type size;
  if (h == 0)
    {
      if (memcmp (header, "ZLIB", 4) != 0)
        {
          oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
          return false;
        }
      size = oxel_load_be64 (header + 4);
    }
  else if (!file->vector->read_compression_header (file, header, section, &type, &size, &alignment_power))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  // Only input sections are prepared: "nonrepresentable section on output"
  // would blame an output that does not exist.
  if (section->size > max_32bit || size > max_32bit)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  // The stored size has to be saved before the next line overwrites it.
  section->compressed_bytes = section->size;
  section->size = size;
  // An alignment of 2^63 or more is not taken over; the section then keeps the one it had.
  if (alignment_power < 63)
    section->align_log2 = alignment_power;
  section->compression_state
    = type == zstd_stream ? OXEL_SECTION_ZSTD_TO_DECOMPRESS : OXEL_SECTION_ZLIB_TO_DECOMPRESS;
  return true;
}

// Hands back the whole section, unpacked if its state asks for that. With *BUFFER null a heap
// buffer is allocated, which the caller frees unless the data is mapped; otherwise the caller's
// buffer must hold the larger of size and prior_size. *BUFFER is changed only on success, and an
// empty section succeeds with null.
bool
oxel_read_entire_section (oxel *file, asection *section, oxel_byte **buffer)
{
  bool writing = write_only (file);
  // On input a nonzero prior_size is the amount to read, while the buffer takes the larger of the
  // two. With size 200 and prior_size 120, 120 bytes are read into a buffer of 200; with size 80,
  // both are 120.
  oxel_size_type read_size = writing || section->prior_size == 0 ? section->size : section->prior_size;
  oxel_size_type alloc_size = writing || section->size >= section->prior_size ? section->size : section->prior_size;
  if (alloc_size == 0)
    {
      *buffer = nullptr;
      return true;
    }
  unsigned state = section->compression_state;
  // The check guards the allocation, so it is skipped when the caller brings a buffer. Contents
  // compressed for output are already in memory and need no comparison with the file.
  if (*buffer == nullptr && state != OXEL_SECTION_COMPRESSED_FOR_OUTPUT
      && _oxel_section_size_implausible (file, section))
    {
      _oxel_report_error ("error: %pB(%pA) is too large (%#lx bytes)", file, section, (long) read_size);
      return false;
    }

  oxel_byte *p = *buffer;
  switch (state)
    {
    case OXEL_SECTION_AS_STORED:
      // For a mapped section p stays null, and the data is picked up from the section after the
      // read.
      if (p == nullptr && !section->mmapped_contents)
        {
          p = static_cast<oxel_byte *> (oxel_heap_alloc (alloc_size));
          if (p == nullptr)
            {
              if (oxel_last_error () == OXEL_ERROR_OUT_OF_MEMORY)
                _oxel_report_error ("error: %pB(%pA) is too large (%#lx bytes)", file, section, (long) alloc_size);
              return false;
            }
        }
      if (!oxel_read_section_contents (file, section, p, 0, read_size))
        {
          // Only a buffer allocated here is freed; one from the caller stays the caller's.
          if (p != *buffer)
            free (p);
          return false;
        }
      // A mapped section's reader leaves its data with the section.
      if (p == nullptr)
        p = section->contents;
      *buffer = p;
      return true;

    case OXEL_SECTION_COMPRESSED_FOR_OUTPUT:
      if (section->contents == nullptr)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      if (p == nullptr)
        {
          p = static_cast<oxel_byte *> (oxel_heap_alloc (alloc_size));
          if (p == nullptr)
            return false;
        }
      memcpy (p, section->contents, read_size);
      *buffer = p;
      return true;

    // The two decompress states go on below.
    default:
      break;
    }

  bool is_zstd = state == OXEL_SECTION_ZSTD_TO_DECOMPRESS;
  oxel_size_type stored = section->compressed_bytes;
  oxel_size_type header_size = has_compressed_flag (file, section)
                                ? (oxel_size_type) oxel_compression_header_length (file, section)
                                : legacy_header_size;
  // The first test keeps the subtraction from wrapping around. The second is needed only when the
  // claimed size is about to be allocated here.
  if (stored < header_size || (p == nullptr && !expansion_possible (is_zstd, stored - header_size, alloc_size)))
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  auto *compressed = static_cast<oxel_byte *> (oxel_heap_alloc (stored));
  if (compressed == nullptr)
    return false;
  oxel_size_type size = section->size;
  // For this one read the section poses as plain data of its stored size, so that the compressed
  // bytes arrive as they are. State and size must be restored before the result is looked at, or a
  // failed read would leave the section changed.
  section->compression_state = OXEL_SECTION_AS_STORED;
  section->size = stored;
  bool ok = oxel_read_section_contents (file, section, compressed, 0, stored);
  section->compression_state = state;
  section->size = size;
  if (!ok)
    {
      free (compressed);
      return false;
    }
  if (p == nullptr)
    {
      p = static_cast<oxel_byte *> (oxel_heap_alloc (alloc_size));
      if (p == nullptr)
        {
          free (compressed);
          return false;
        }
    }
  ok = _oxel_decompress_bytes (is_zstd, compressed + header_size, stored - header_size, p, read_size);
  free (compressed);
  if (!ok)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      if (p != *buffer)
        free (p);
      return false;
    }
  *buffer = p;
  return true;
}

// The section's length in the machine's addressable units: 100 octets at 2 per unit give 50. A
// unit of 0 octets gives 0, which avoids the division.
oxel_size_type
oxel_section_size_limit (oxel *file, const asection *section)
{
  oxel_size_type size = write_only (file) || section->prior_size == 0 ? section->size : section->prior_size;
  unsigned octets = oxel_octets_per_unit (file, section);
  return octets == 0 ? 0 : size / octets;
}

// ---------------------------------------------------------------------------
// Compression.

oxel_size_type
oxel_compress_section_contents (oxel *file, asection *section)
{
  // Compresses the section's contents in memory and returns their uncompressed size, or this value
  // on failure. The contents must be a heap block, since they are freed once replaced by an arena
  // buffer. After a failure the section still holds a heap block, perhaps the unpacked data, and
  // the caller must free it.
  constexpr oxel_size_type failed = (oxel_size_type) -1;
  oxel_size_type new_header = (oxel_size_type) oxel_compression_header_length (file, nullptr);
  if (new_header == 0)
    new_header = legacy_header_size;
  bool zstd = output_wants_zstd (file);

  int old_header_size;
  oxel_size_type size;
  unsigned old_alignment_power, old_type;
  bool compressed
    = oxel_section_compression_details (file, section, &old_header_size, &size, &old_alignment_power, &old_type);
  if (compressed && old_header_size < 0)
    OXEL_ABORT ();
  // Data that is already compressed without a format header must have the legacy one.
  oxel_size_type old_header = old_header_size == 0 ? legacy_header_size : (oxel_size_type) old_header_size;

  oxel_byte *input = section->contents;
  bool movable = false;
  oxel_size_type stream = 0;
  if (compressed)
    {
      // Without this test the subtraction below would wrap around for a section shorter than its
      // header.
      if (section->size < old_header)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return failed;
        }
      stream = section->size - old_header;
      // zlib data moves between the legacy and the format's header as it is.
      movable = old_type != zstd_stream && !zstd;
      // The data is unpacked when the stream type has to change, or when the moved stream would
      // save nothing. A stream of 990 bytes with a new header of 24 makes 1014, no gain on 1000
      // plain bytes.
      if (!movable || stream + new_header >= size)
        {
          bool old_zstd = old_type == zstd_stream;
          if (!expansion_possible (old_zstd, stream, size))
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return failed;
            }
          auto *plain = static_cast<oxel_byte *> (oxel_heap_alloc (size));
          if (plain == nullptr)
            return failed;
          if (!_oxel_decompress_bytes (old_zstd, input + old_header, stream, plain, size))
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              free (plain);
              return failed;
            }
          // The old block goes only after unpacking has worked, so the failures above leave the
          // section with its original contents.
          free (input);
          // The alignment of the plain data comes from the old header, which is now gone.
          section->align_log2 = old_alignment_power;
          section->contents = plain;
          section->flags |= IN_MEMORY;
          section->compression_state = OXEL_SECTION_AS_STORED;
          section->size = size;
          input = plain;
          // The data now counts as plain. If movable is still set it will be kept that way;
          // otherwise it is compressed afresh.
          compressed = false;
        }
    }

  oxel_byte *buffer;
  oxel_size_type total;
  if (compressed)
    {
      // Movable, and smaller than the data unpacked.
      total = stream + new_header;
      buffer = static_cast<oxel_byte *> (oxel_arena_alloc (file, total));
      if (buffer == nullptr)
        return failed;
      // The start of the buffer is left open for the header, which is written at the end.
      memcpy (buffer + new_header, input + old_header, stream);
    }
  else if (movable)
    {
      // The moved stream would not have been smaller: keep the data plain.
      total = size;
      buffer = static_cast<oxel_byte *> (oxel_arena_alloc (file, size));
      if (buffer == nullptr)
        return failed;
    }
  else
    {
      oxel_size_type room = compress_bound (zstd, size);
      // The bound covers the stream alone, so the header's room is added to it.
      buffer = static_cast<oxel_byte *> (oxel_arena_alloc (file, room + new_header));
      if (buffer == nullptr)
        return failed;
      oxel_size_type produced;
      if (zstd)
        {
          size_t n = ZSTD_compress (buffer + new_header, room, input, size, 3);
          if (ZSTD_isError (n))
            {
              oxel_arena_release (file, buffer);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return failed;
            }
          produced = n;
        }
      else
        {
          // compress takes the available room in n and returns the stream's length there.
          uLongf n = (uLongf) room;
          if (compress (buffer + new_header, &n, input, (uLong) size) != Z_OK)
            {
              oxel_arena_release (file, buffer);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return failed;
            }
          produced = n;
        }
      total = new_header + produced;
    }

  // A tie also stays plain. The buffer is big enough for the copy, because it was allocated with
  // exactly SIZE bytes or with a compression bound, which is never below the input size. A moved
  // stream does not get here, as it was already found to be smaller.
  if (total >= size)
    {
      // Compression would not make the section smaller.
      memcpy (buffer, input, size);
      file->vector->clear_compression_mark (file, section);
      section->compression_state = OXEL_SECTION_AS_STORED;
      section->size = size;
    }
  else
    {
      // The header must record the uncompressed size, so the section carries it during the call
      // and gets its compressed size only afterwards.
      section->size = size;
      oxel_update_compression_header (file, buffer, section);
      section->size = total;
      section->compression_state = OXEL_SECTION_COMPRESSED_FOR_OUTPUT;
    }
  section->contents = buffer;
  section->flags |= IN_MEMORY;
  // The section points at the arena buffer by now, so the heap block can go.
  free (input);
  return size;
}

// Loads a section of an input file and compresses it in memory. The section must be untouched and
// not empty. On success its contents lie in the file's arena, either compressed or, if that saves
// nothing, plain.
bool
oxel_prepare_section_compression (oxel *file, asection *section)
{
  if (file->direction != OXEL_DIRECTION_READ || section->size == 0 || section->prior_size != 0
      || section->contents != nullptr || section->compression_state != OXEL_SECTION_AS_STORED
      || _oxel_section_size_implausible (file, section))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  oxel_byte *bytes = nullptr;
  if (!oxel_read_entire_section (file, section, &bytes))
    return false;
  section->contents = bytes;
  if (oxel_compress_section_contents (file, section) == (oxel_size_type) -1)
    {
      // The contents are a heap block after every failure of the compression, even when it had
      // already replaced them with unpacked data.
      free (section->contents);
      section->contents = nullptr;
      section->flags &= ~IN_MEMORY;
      return false;
    }
  return true;
}

// Compresses BYTES as the contents of an output section. Once the checks pass, the section owns
// BYTES, which must come from the heap and are freed on success and on failure alike. If the
// checks refuse the call, they stay with the caller.
bool
oxel_compress_section_buffer (oxel *file, asection *section, oxel_byte *bytes)
{
  if (!write_only (file) || bytes == nullptr || section->size == 0 || section->contents != nullptr
      || section->compressed_bytes != 0 || section->compression_state != OXEL_SECTION_AS_STORED)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  section->contents = bytes;
  if (oxel_compress_section_contents (file, section) == (oxel_size_type) -1)
    {
      free (section->contents);
      section->contents = nullptr;
      section->flags &= ~IN_MEMORY;
      return false;
    }
  return true;
}

// ---------------------------------------------------------------------------
// Copying to another file.

bool
oxel_prepare_section_for_conversion (oxel *input, asection *section, oxel *output, const char **name,
                                     oxel_size_type *size)
{
  // Only debugging sections that have contents are renamed; for others just the size is worked
  // out.
  if ((section->flags & (DEBUGGING | CONTENTS)) == (DEBUGGING | CONTENTS))
    {
      const char *old = *name;
      char *fresh = nullptr;
      if ((output->flags & (OXEL_DECOMPRESS | OXEL_COMPRESS_ELF_HEADER)) != 0)
        {
          if (has_prefix (old, ".zdebug_"))
            {
              // ".zdebug_info" loses its first two characters and gets the dot back, giving
              // ".debug_info".
              fresh = renamed (output, ".", old + 2);
              if (fresh == nullptr)
                return false;
            }
        }
      else if (section->compression_state == OXEL_SECTION_COMPRESSED_FOR_OUTPUT && has_prefix (old, ".debug_"))
        {
          // ".debug_info" becomes ".zdebug_info", but only if the section really ended up
          // compressed. Its compression must therefore be settled before this call.
          fresh = renamed (output, ".z", old + 1);
          if (fresh == nullptr)
            return false;
        }
      if (fresh != nullptr)
        *name = fresh;
    }

  *size = section->size;
  // The vector starts from the section's current size and may change it for the output format.
  return output->vector->converted_section_size (input, section, output, size);
}

bool
oxel_convert_section_bytes (oxel *input, asection *section, oxel *output, oxel_byte **bytes,
                            oxel_size_type *size)
{
  return output->vector->convert_section_bytes (input, section, output, bytes, size);
}

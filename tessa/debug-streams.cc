// Small services around debugging information: the compression streams the
// object writer feeds debug sections through (zlib deflate or zstd), the
// OLD=NEW prefix map applied to file names written into debugging
// information.
#include <cstdlib>
#include <cstring>
#include <zlib.h>
#include <zstd.h>

#include "filenames.h"
#include "join-strings.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// Compresses debugging data with zlib or zstd behind one interface, and rewrites the leading part
// of file names. A compression run calls begin once, feed until the input is used up, then end
// until it answers 0; after an error the context is released with debug_compress_abandon. The same
// use_zstd value must be passed throughout, since it decides what the context pointer is cast to.
// The zlib state and the list of prefix mappings both live in tessa_run.debug_streams.
struct prefix_mapping
{
  char *old_prefix;
  char *new_prefix;
  size_t old_length;
  size_t new_length;
  prefix_mapping *next;
};

namespace
{

// zlib counts in 32 bits; larger amounts are handed over in parts.
uInt
clamp_to_uint (size_t n)
{
  return n > 0xffffffffu ? 0xffffffffu : static_cast<uInt> (n);
}
}

void *
debug_compress_begin (bool use_zstd)
{
  if (use_zstd)
    return ZSTD_createCCtx ();
  // zlib takes the zeroed allocator fields as a request for its default ones. The stream is one
  // shared object, so a second zlib begin would overwrite a run still in progress.
  memset (&tessa_run.debug_streams.deflate_stream, 0, sizeof tessa_run.debug_streams.deflate_stream);
  if (deflateInit (&tessa_run.debug_streams.deflate_stream, Z_DEFAULT_COMPRESSION) != Z_OK)
    return nullptr;
  return &tessa_run.debug_streams.deflate_stream;
}

long
debug_compress_feed (bool use_zstd, void *context, const char **input, size_t *input_count, char **output,
                     size_t *output_room)
{
  if (use_zstd)
    {
      ZSTD_inBuffer in = {*input, *input_count, 0};
      ZSTD_outBuffer out = {*output, *output_room, 0};
      size_t result = ZSTD_compressStream2 (static_cast<ZSTD_CCtx *> (context), &out, &in, ZSTD_e_continue);
      *input += in.pos;
      *input_count -= in.pos;
      *output += out.pos;
      *output_room -= out.pos;
      return ZSTD_isError (result) ? -1 : static_cast<long> (out.pos);
    }
  auto *stream = static_cast<z_stream *> (context);
  stream->next_in = reinterpret_cast<Bytef *> (const_cast<char *> (*input));
  // Input of 5368709120 bytes is offered as 4294967295; if all of that is consumed, *input_count
  // drops to 1073741825 and the caller has to feed again.
  stream->avail_in = clamp_to_uint (*input_count);
  stream->next_out = reinterpret_cast<Bytef *> (*output);
  stream->avail_out = clamp_to_uint (*output_room);
  size_t offered_in = stream->avail_in, offered_out = stream->avail_out;
  // Z_BUF_ERROR, zlib's answer when it can make no progress, also ends here, so the caller must
  // supply output room. Its pointers are then left unmoved.
  if (deflate (stream, Z_NO_FLUSH) != Z_OK)
    return -1;
  size_t consumed = offered_in - stream->avail_in;
  size_t produced = offered_out - stream->avail_out;
  *input += consumed;
  *input_count -= consumed;
  *output += produced;
  *output_room -= produced;
  return static_cast<long> (produced);
}

// Answers 0 when the stream is complete and its context released, 1 when it must be called again
// with more output room, and -1 on failure, where the context still has to be abandoned.
int
debug_compress_end (bool use_zstd, void *context, char **output, size_t *output_room, long *produced)
{
  if (use_zstd)
    {
      auto *cctx = static_cast<ZSTD_CCtx *> (context);
      ZSTD_inBuffer in = {nullptr, 0, 0};
      ZSTD_outBuffer out = {*output, *output_room, 0};
      size_t remaining = ZSTD_compressStream2 (cctx, &out, &in, ZSTD_e_end);
      *output += out.pos;
      *output_room -= out.pos;
      *produced = static_cast<long> (out.pos);
      if (ZSTD_isError (remaining))
        return -1;
      if (remaining == 0)
        {
          ZSTD_freeCCtx (cctx);
          return 0;
        }
      return 1;
    }
  auto *stream = static_cast<z_stream *> (context);
  stream->next_in = nullptr;
  stream->avail_in = 0;
  stream->next_out = reinterpret_cast<Bytef *> (*output);
  stream->avail_out = clamp_to_uint (*output_room);
  size_t offered = stream->avail_out;
  int result = deflate (stream, Z_FINISH);
  size_t written = offered - stream->avail_out;
  *output += written;
  *output_room -= written;
  *produced = static_cast<long> (written);
  if (result == Z_STREAM_END)
    {
      deflateEnd (stream);
      return 0;
    }
  // Room left over without reaching the end means failure; a full buffer only means that more is
  // waiting.
  return stream->avail_out != 0 ? -1 : 1;
}

void
debug_compress_abandon (bool use_zstd, void *context)
{
  if (use_zstd)
    ZSTD_freeCCtx (static_cast<ZSTD_CCtx *> (context));
  else
    deflateEnd (static_cast<z_stream *> (context));
}

void
debug_prefix_map_add (const char *argument)
{
  // The first '=' splits, so "a=b=c" maps "a" to "b=c".
  const char *equals = strchr (argument, '=');
  if (equals == nullptr)
    tessa_fatal_error ("invalid argument '%s' to -fdebug-prefix-map", argument);
  auto *map = static_cast<prefix_mapping *> (xmem_alloc (sizeof (prefix_mapping)));
  map->old_length = static_cast<size_t> (equals - argument);
  map->old_prefix = static_cast<char *> (xmem_alloc (map->old_length + 1));
  memcpy (map->old_prefix, argument, map->old_length);
  map->old_prefix[map->old_length] = '\0';
  map->new_prefix = xstr_dup (equals + 1);
  map->new_length = strlen (map->new_prefix);
  // New mappings go in front, so the one given last is tried first.
  map->next = tessa_run.debug_streams.prefix_maps;
  tessa_run.debug_streams.prefix_maps = map;
}

char *
debug_path_remap (const char *name)
{
  // With /build=/src, "/build/a.c" loses its first 6 characters and becomes "/src/a.c"; the first
  // match ends the search.
  for (prefix_mapping *map = tessa_run.debug_streams.prefix_maps; map != nullptr; map = map->next)
    if (file_name_compare_n (name, map->old_prefix, map->old_length) == 0)
      return xjoin_strings (map->new_prefix, name + map->old_length, nullptr);
  return xstr_dup (name);
}

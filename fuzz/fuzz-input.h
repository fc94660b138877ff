// The fuzz input as a caller stream for oxel_open_with_callbacks, so that
// the targets read it from memory without writing a file, and an error
// handler that keeps the reader's reports off the fuzzer's output.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "oxel-internal.h"

namespace fuzz_input
{
struct input
{
  const uint8_t *data;
  size_t size;
};

inline void *
open_input (oxel *, void *stream)
{
  return stream;
}

inline file_ptr
pread_input (oxel *, void *stream, void *buffer, file_ptr count, file_ptr offset)
{
  auto *in = static_cast<input *> (stream);
  if (offset < 0 || (size_t) offset >= in->size || count <= 0)
    return 0;
  size_t n = in->size - (size_t) offset;
  if ((size_t) count < n)
    n = (size_t) count;
  memcpy (buffer, in->data + offset, n);
  return (file_ptr) n;
}

inline int
stat_input (oxel *, void *stream, struct stat *st)
{
  st->st_size = (off_t) static_cast<input *> (stream)->size;
  return 0;
}

inline void
quiet (const char *, va_list)
{
}
}

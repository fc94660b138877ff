// The fuzz input as a caller stream for oxel_open_with_callbacks, so that
// the targets read it from memory without writing a file, and an error
// handler that keeps the reader's reports off the fuzzer's output, and the
// start every target shares.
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

// Readies the library once per process, its reports silenced.
inline void
start_library ()
{
  static bool ready = [] {
    oxel_library_init ();
    oxel_replace_error_handler (quiet);
    return true;
  }();
  (void) ready;
}

// IN opened as the file NAME, read from memory (as TARGET, when given);
// null when the library refuses it.
inline oxel *
open_from_memory (const char *name, input *in, const char *target = nullptr)
{
  return oxel_open_with_callbacks (name, target, open_input, in, pread_input, nullptr, stat_input);
}
}

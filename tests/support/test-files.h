// What many tests write again and again: fixture paths and bytes, byte
// strings in either byte order, and an open library file that is closed
// when it goes out of scope. Include it from tests whose folder defines
// FIXTURE_DIR; the file closer needs the library's public header.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "oxel.h"
#include "run.h"

// The path of NAME below the test folder's fixtures, and its bytes.
inline std::string
fixture_path (std::string_view name)
{
  std::string path = FIXTURE_DIR;
  path += '/';
  path.append (name);
  return path;
}

inline std::string
fixture_bytes (std::string_view name)
{
  return read_file (fixture_path (name));
}

// VALUE as SIZE bytes, most significant first (be) or last (le).
inline std::string
be (uint64_t value, int size)
{
  std::string text;
  for (int i = size - 1; i >= 0; i--)
    text += (char) (value >> (8 * i));
  return text;
}

inline std::string
le (uint64_t value, int size)
{
  std::string text;
  for (int i = 0; i < size; i++)
    text += (char) (value >> (8 * i));
  return text;
}

// The bytes of LIST, and TEXT with its terminating NUL.
inline std::string
byte_string (std::initializer_list<int> list)
{
  std::string text;
  for (int b : list)
    text += (char) b;
  return text;
}

inline std::string
cstr (const char *text)
{
  return std::string (text, strlen (text) + 1);
}

// VALUE stored as SIZE big-endian bytes at OFFSET of BYTES, and read back.
inline void
put_be (std::string &bytes, size_t offset, uint64_t value, unsigned size)
{
  for (unsigned i = 0; i < size; i++)
    bytes[offset + i] = (char) (value >> (8 * (size - 1 - i)));
}

inline uint64_t
get_be (const std::string &bytes, size_t offset, unsigned size)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < size; i++)
    v = v << 8 | (unsigned char) bytes[offset + i];
  return v;
}

// A library file closed without writing when the pointer goes.
struct oxel_file_closer
{
  void operator() (oxel *file) const { oxel_close_without_writing (file); }
};
using opened_file = std::unique_ptr<oxel, oxel_file_closer>;

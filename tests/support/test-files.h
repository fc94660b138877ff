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

// Big-endian ELF64 section headers of BYTES: the offset of the one named
// NAME, 0 when none.
inline size_t
elf64_be_section_header (const std::string &bytes, const char *name)
{
  uint64_t shoff = get_be (bytes, 0x28, 8);
  unsigned shnum = (unsigned) get_be (bytes, 0x3c, 2);
  unsigned shstrndx = (unsigned) get_be (bytes, 0x3e, 2);
  uint64_t names = get_be (bytes, shoff + shstrndx * 64 + 0x18, 8);
  std::string wanted (name, strlen (name) + 1);
  for (unsigned i = 0; i < shnum; i++)
    if (bytes.compare (names + get_be (bytes, shoff + i * 64, 4), wanted.size (), wanted) == 0)
      return shoff + i * 64;
  return 0;
}

// A library file closed without writing when the pointer goes.
struct oxel_file_closer
{
  void operator() (oxel *file) const { oxel_close_without_writing (file); }
};
using opened_file = std::unique_ptr<oxel, oxel_file_closer>;

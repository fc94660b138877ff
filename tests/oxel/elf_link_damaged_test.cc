// A shared library whose version information is damaged: each damage is
// reported and the library refused. Kept apart from the other symbol input
// tests so that the sanitizer build of the hostile-input tests compiles
// only this one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "elf-link-driver.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
constexpr const char *freebsd = "elf64-powerpc-freebsd";

// Big-endian ELF64 section headers of BYTES: the offset of the one named
// NAME, 0 when none.
size_t
header_named (const std::string &bytes, const char *name)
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

TEST (elf_link_shared, damaged_version_information_is_reported)
{
  std::string good = fixture_bytes ("elflink/libv.so");
  size_t versym = header_named (good, ".gnu.version");
  ASSERT_NE (versym, 0u);
  uint64_t versym_offset = get_be (good, versym + 0x18, 8);
  struct
  {
    const char *title;
    size_t at;
    uint64_t value;
    unsigned size;
    const char *message;
  } cases[] = {
    {"version table shorter than the local symbols", versym + 0x20, 2, 8,
     "libv.so: invalid version offset 1 (max 1)"},
    {"version table shorter than the symbols", versym + 0x20, 6, 8, "libv.so: not enough version information"},
    {"a version past the definitions", versym_offset + 3 * 2, 0x8009, 2, "libv.so: foo: invalid version 9 (max 3)"},
  };
  scratch_dir dir;
  for (auto &c : cases)
    {
      SCOPED_TRACE (c.title);
      std::string bytes = good;
      put_be (bytes, c.at, c.value, c.size);
      std::string path = dir.file ("libv.so");
      write_file (path, bytes);
      captured_messages captured;
      elf_link_driver link (freebsd);
      EXPECT_FALSE (link.add (path));
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_INVALID_VALUE);
      ASSERT_FALSE (captured.lines ().empty ());
      EXPECT_EQ (captured.lines ().back (), dir.file (c.message));
    }
}
}

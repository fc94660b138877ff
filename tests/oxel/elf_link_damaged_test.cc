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

TEST (elf_link_shared, damaged_version_information_is_reported)
{
  std::string good = fixture_bytes ("elflink/libv.so");
  size_t versym = elf64_be_section_header (good, ".gnu.version");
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

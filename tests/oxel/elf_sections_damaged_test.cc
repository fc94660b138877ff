// Damaged copies of real objects (group entries and headers, the string
// table index): each reports once and never crashes. Kept apart from the
// other section tests so that the sanitizer build of the hostile-input tests
// compiles only these.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf-sections-support.h"
#include "elf/backend.h"
#include "oxel-test-support.h"
#include "test-files.h"

namespace
{
using namespace elf_sections_support;

// Damaged copies of a real object: each reports once and never crashes.
TEST (oxel_elf_sections, damaged_group_entries)
{
  std::string bytes = sections_fixture ("comdat-be64.o");
  // Group [6] lists 7, 8, 9: list 0 in place of 9 and 10 (another group)
  // in place of 8; the code section is still linked.
  size_t contents = get_be (bytes, shdr64 (bytes, 6) + 24, 8);
  put_be (bytes, contents + 12, 0, 4);
  put_be (bytes, contents + 8, 10, 4);
  // Group [10] also lists section 7, which already belongs to group [6]...
  // no: group [6] is walked first, so 7 stays there and [10] complains.
  size_t contents10 = get_be (bytes, shdr64 (bytes, 10) + 24, 8);
  put_be (bytes, contents10 + 4, 7, 4);
  captured_messages messages;
  opened_bytes f (bytes);
  ASSERT_TRUE (f.file->recognised ());
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {
                                  f.path + ": invalid entry (0) in group [6]",
                                  f.path + ": invalid entry (0xa) in group [6]",
                                  f.path + ": invalid entry (0x7) in group [10]",
                                }));
  oxel *file = f.file->get ();
  asection *code = oxel_elf_index_to_section (file, 7);
  EXPECT_EQ (oxel_elf_section_data (code)->group_section, oxel_elf_index_to_section (file, 6));
  EXPECT_EQ (oxel_elf_section_data (code)->next_in_group, code);
}

TEST (oxel_elf_sections, corrupt_group_header_rejects_file)
{
  std::string bytes = sections_fixture ("comdat-be64.o");
  put_be (bytes, shdr64 (bytes, 6) + 56, 8, 8);          // sh_entsize 8
  captured_messages messages;
  opened_bytes f (bytes);
  EXPECT_FALSE (f.file->recognised ());
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {f.path + ": section group entry number 6 is corrupt"}));
}

// e_shstrndx naming a PROGBITS section: accepted without sections, warned
// about once.
TEST (oxel_elf_sections, corrupt_string_table_index)
{
  std::string bytes = sections_fixture ("code-be64.o");
  put_be (bytes, 62, 3, 2);
  captured_messages messages;
  opened_bytes f (bytes);
  ASSERT_TRUE (f.file->recognised ());
  EXPECT_EQ (f.file->data ()->file_header.e_shstrndx, 0u);
  EXPECT_EQ (f.file->get ()->section_count, 0u);
  EXPECT_TRUE (f.file->get ()->damaged_input);
  EXPECT_EQ (messages.lines (), (std::vector<std::string> {"warning: " + f.path + " has a corrupt string table index"}));
}
}

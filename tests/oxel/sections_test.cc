/*
 * Tests section handling at two levels: the section list of a file record, and the bytes behind a
 * section. The list tests work on records with no host file, adding sections and then checking
 * numbering, lookup by name, removal, renaming and the walk across linked inputs. The content
 * tests use small scratch files or a memory output with hand-set positions and sizes, so each
 * expected byte can be counted from the literals. Refused calls are mostly paired with a check of
 * the last error, which has to be read before another call replaces it. Each test closes the
 * records it makes.
 */
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/generic-vector.h"
#include "oxel-test-support.h"
#include "run.h"

namespace
{
// A record with no host file, for building section lists.
oxel *
detached ()
{
  oxel *file = _oxel_make_file_record ();
  file->vector = oxel_default_vector ();
  return file;
}

void
collect_name (oxel *, asection *section, void *data)
{
  // The caller passes its vector through the untyped pointer, so names gather in the order in
  // which the sections are visited.
  static_cast<std::vector<std::string> *> (data)->push_back (section->name);
}

bool
is_code (oxel *, asection *section, void *)
{
  return (section->flags & CODE) != 0;
}

int
first_section_id ()
{
  oxel *file = detached ();
  asection *s = oxel_add_section (file, ".text");
  // The id is copied out before the close, since the section belongs to the file; -1 stands for a
  // failed creation and can never match 16.
  int id = s != nullptr ? s->id : -1;
  oxel_close_without_writing (file);
  return id == 16 ? 0 : 1;
}
}

TEST (oxel_sections_death, first_section_of_a_process_has_id_16)
{
  // The threadsafe style runs the test binary again for the child, so the id counter starts fresh
  // there. A plain fork would inherit the sections that earlier tests had already created.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (_exit (first_section_id ()), testing::ExitedWithCode (0), "");
}

TEST (oxel_sections, creation_numbering_and_lookup)
{
  oxel *file = detached ();
  asection *text = oxel_add_section_with_flags (file, ".text", ALLOC | CODE);
  asection *data = oxel_obtain_section (file, ".data");
  asection *bss = oxel_create_section (file, ".bss");
  ASSERT_TRUE (text && data && bss);
  // Ids run on across the whole process, so they are compared with the first one, while indexes
  // start from 0 in each file.
  EXPECT_EQ (data->id, text->id + 1);
  EXPECT_EQ (bss->id, text->id + 2);
  EXPECT_EQ (text->index, 0);
  EXPECT_EQ (data->index, 1);
  EXPECT_EQ (bss->index, 2);
  EXPECT_EQ (file->section_count, 3u);
  EXPECT_EQ (text->owner, file);
  ASSERT_NE (text->symbol, nullptr);
  EXPECT_STREQ (text->symbol->name, ".text");
  EXPECT_EQ (text->symbol->flags, SYMBOL_SECTION);
  EXPECT_EQ (text->symbol->section, text);

  // An unrelated error is planted first, to show that refusing a duplicate name returns null
  // without setting an error of its own.
  oxel_set_error (OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (oxel_create_section (file, ".text"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (oxel_obtain_section (file, ".text"), text);
  // This call accepts a name already in use. Lookup by name still finds the older section, and the
  // newer one is reached only by stepping on from it.
  asection *text2 = oxel_add_section (file, ".text");
  ASSERT_NE (text2, nullptr);
  EXPECT_NE (text2, text);
  EXPECT_EQ (oxel_lookup_section (file, ".text"), text);
  EXPECT_EQ (oxel_lookup_next_section (file, text), text2);
  EXPECT_EQ (oxel_lookup_next_section (file, text2), nullptr);
  EXPECT_EQ (oxel_lookup_section (file, ".none"), nullptr);
  EXPECT_EQ (oxel_lookup_section (file, nullptr), nullptr);

  // The reserved names stand for shared global sections: no new section is made, and the result
  // has no owning file.
  asection *und = oxel_obtain_section (file, "*UND*");
  EXPECT_EQ (und, &oxel_und_section);
  EXPECT_EQ (und->owner, nullptr);
  EXPECT_EQ (und->id, 1);
  EXPECT_EQ (oxel_add_section_if_new_with_flags (file, "*ABS*", 0), nullptr);
  EXPECT_EQ (oxel_com_section.flags, IS_COMMON);

  std::vector<std::string> names;
  oxel_map_over_sections (file, collect_name, &names);
  // Creation order is kept and the duplicate name shows up twice; the undefined section obtained
  // above is not in the list.
  EXPECT_EQ (names, (std::vector<std::string> {".text", ".data", ".bss", ".text"}));
  EXPECT_EQ (oxel_first_section_where (file, is_code, nullptr), text);

  // Only the second .text gets the flag, so the lookup has to pass over the first section of that
  // name.
  text2->flags |= LINKER_CREATED;
  EXPECT_EQ (oxel_lookup_linker_created_section (file, ".text"), text2);
  // Renaming must also update the lookup by name: the old name stops matching and the new one
  // finds the same section.
  oxel_change_section_name (data, ".rodata");
  EXPECT_EQ (oxel_lookup_section (file, ".data"), nullptr);
  EXPECT_EQ (oxel_lookup_section (file, ".rodata"), data);

  oxel_section_list_reset (file);
  EXPECT_EQ (file->section_count, 0u);
  EXPECT_EQ (oxel_lookup_section (file, ".text"), nullptr);
  oxel_close_without_writing (file);
}

// Removal from the middle, the head and the tail keeps both directions of
// the list and the count consistent; a section already off the list is
// refused and changes nothing.
TEST (oxel_sections, list_removal)
{
  oxel *file = detached ();
  asection *a = oxel_add_section (file, ".a");
  asection *b = oxel_add_section (file, ".b");
  asection *c = oxel_add_section (file, ".c");
  asection *d = oxel_add_section (file, ".d");
  ASSERT_TRUE (a && b && c && d);
  // Collects the names once by the forward walk and once through the prev links, inserting at the
  // front so that both read in the same order. A removal that mends only one direction, or misses
  // the count, fails here.
  auto names = [file] {
    std::vector<std::string> forward, backward;
    oxel_map_over_sections (file, collect_name, &forward);
    for (asection *s = file->last_section; s != nullptr; s = s->prev)
      backward.insert (backward.begin (), s->name);
    EXPECT_EQ (forward, backward);
    EXPECT_EQ (forward.size (), file->section_count);
    return forward;
  };
  EXPECT_TRUE (oxel_section_list_remove (file, b));
  EXPECT_EQ (names (), (std::vector<std::string> {".a", ".c", ".d"}));
  // The removed section still leads on to its old successor.
  EXPECT_EQ (b->next, c);
  EXPECT_TRUE (oxel_section_list_remove (file, a));
  EXPECT_EQ (names (), (std::vector<std::string> {".c", ".d"}));
  // Taking off the tail has to move last_section back to c.
  EXPECT_TRUE (oxel_section_list_remove (file, d));
  EXPECT_EQ (names (), (std::vector<std::string> {".c"}));
  EXPECT_EQ (file->last_section, c);
  EXPECT_FALSE (oxel_section_list_remove (file, a));
  EXPECT_EQ (names (), (std::vector<std::string> {".c"}));
  // Removing the only section left must clear both ends of the list.
  EXPECT_TRUE (oxel_section_list_remove (file, c));
  EXPECT_EQ (names (), (std::vector<std::string> {}));
  EXPECT_EQ (file->sections, nullptr);
  EXPECT_EQ (file->last_section, nullptr);
  oxel_close_without_writing (file);
}

TEST (oxel_sections, next_section_in_later_link_inputs)
{
  oxel *a = detached (), *b = detached (), *c = detached ();
  a->link_next = b;
  b->link_next = c;
  asection *sa = oxel_add_section (a, ".ctors");
  asection *sc = oxel_add_section (c, ".ctors");
  // The file b has no .ctors, so the search has to go on through it to reach c.
  EXPECT_EQ (oxel_lookup_next_section (a, sa), sc);
  // Without a file to follow, the search does not go on to later inputs, and a has no second
  // .ctors.
  EXPECT_EQ (oxel_lookup_next_section (nullptr, sa), nullptr);
  oxel_close_without_writing (a);
  oxel_close_without_writing (b);
  oxel_close_without_writing (c);
}

TEST (oxel_sections, unique_names)
{
  oxel *file = detached ();
  oxel_add_section (file, ".text.1");
  int counter = 1;
  // .text.1 is taken, so 2 is the first free number and the counter is left at 3, the next to try.
  // The name is only proposed, not added, which is why the call without a counter gives .text.2
  // again.
  EXPECT_STREQ (oxel_get_unique_section_name (file, ".text", &counter), ".text.2");
  EXPECT_EQ (counter, 3);
  EXPECT_STREQ (oxel_get_unique_section_name (file, ".text", nullptr), ".text.2");
  oxel_add_section (file, ".text.2");
  counter = 2;
  EXPECT_STREQ (oxel_get_unique_section_name (file, ".text", &counter), ".text.3");
  oxel_close_without_writing (file);
}

TEST (oxel_sections, no_changes_once_output_started)
{
  oxel *file = detached ();
  asection *s = oxel_add_section (file, ".text");
  // Set by hand to stand in for a first write; once it is cleared, the same size change goes
  // through.
  file->output_started = 1;
  EXPECT_EQ (oxel_add_section (file, ".data"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (oxel_obtain_section (file, ".data"), nullptr);
  EXPECT_FALSE (oxel_assign_section_size (s, 10));
  EXPECT_FALSE (oxel_assign_section_size (&oxel_abs_section, 10));
  file->output_started = 0;
  EXPECT_TRUE (oxel_assign_section_size (s, 10));
  EXPECT_EQ (s->size, 10u);
  oxel_close_without_writing (file);
}

TEST (oxel_sections, reading_contents)
{
  scratch_dir dir;
  write_file (dir.file ("obj"), "HEADER" "contents of .data!");
  oxel *file = oxel_open_for_reading (dir.file ("obj").c_str (), nullptr);
  ASSERT_NE (file, nullptr);
  asection *data = oxel_add_section_with_flags (file, ".data", CONTENTS | ALLOC);
  // The six bytes of HEADER come first, and 12 bytes from there cover "contents of ". Reading 9
  // bytes at offset 3 ends exactly at the section's end, 3 + 9 = 12.
  data->filepos = 6;
  data->size = 12;
  char buffer[32] = {};
  ASSERT_TRUE (oxel_read_section_contents (file, data, buffer, 3, 9));
  EXPECT_EQ (std::string (buffer, 9), "tents of ");
  // 10 + 5 = 15 runs past the 12 bytes. The public reader and the generic one below both refuse
  // it, but with different errors.
  EXPECT_FALSE (oxel_read_section_contents (file, data, buffer, 10, 5));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "bad value");
  EXPECT_FALSE (_oxel_generic_get_section_contents (file, data, buffer, 10, 5));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");
  EXPECT_TRUE (oxel_read_section_contents (file, data, buffer, 0, 0));

  asection *bss = oxel_add_section_with_flags (file, ".bss", ALLOC);
  bss->size = 16;
  // Filling the buffer with x first proves that the reader writes the zeros itself for a section
  // without contents.
  memset (buffer, 'x', sizeof buffer);
  ASSERT_TRUE (oxel_read_section_contents (file, bss, buffer, 0, 16));
  EXPECT_EQ (std::string (buffer, 16), std::string (16, '\0'));
  EXPECT_FALSE (oxel_read_section_contents (file, bss, buffer, 8, 16));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "bad value");

  oxel_byte *whole;
  ASSERT_TRUE (oxel_malloc_and_get_section (file, data, &whole));
  EXPECT_EQ (std::string ((char *) whole, 12), "contents of ");
  free (whole);

  EXPECT_FALSE (oxel_write_section_contents (file, data, "x", 0, 1));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");

  // Contents past the end of the file make the size implausible.
  data->size = 100;
  // The file is 24 bytes long, so 100 bytes starting at 6 cannot be in it.
  EXPECT_TRUE (_oxel_section_size_implausible (file, data));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "file truncated");
  EXPECT_FALSE (oxel_malloc_and_get_section (file, data, &whole));
  // A failed read also sets the result pointer to null, so the freed block from the earlier read
  // is not left in it.
  EXPECT_EQ (whole, nullptr);
  data->size = 12;
  EXPECT_FALSE (_oxel_section_size_implausible (file, data));
  data->compression_state = 1;
  data->compressed_bytes = 12;
  // For a compressed section the size is held against ten times the file size: 241 exceeds 240 and
  // is refused, while 200 below passes.
  data->size = 10 * 24 + 1;
  EXPECT_TRUE (_oxel_section_size_implausible (file, data));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "bad value");
  data->size = 200;
  EXPECT_FALSE (_oxel_section_size_implausible (file, data));
  // The generic reader does not hand out bytes of a section marked as compressed, even for a range
  // within its size.
  EXPECT_FALSE (_oxel_generic_get_section_contents (file, data, buffer, 0, 4));
  data->compression_state = 0;
  EXPECT_TRUE (oxel_close_without_writing (file));
}

TEST (oxel_sections, member_sections_end_with_the_member)
{
  scratch_dir dir;
  write_file (dir.file ("lib.a"), "archive header|member bytes|next member");
  oxel *archive = oxel_open_for_reading (dir.file ("lib.a").c_str (), nullptr);
  ASSERT_NE (archive, nullptr);
  oxel *member = _oxel_make_member_record (archive);
  member->filename = "m.o";
  // "archive header|" takes 15 bytes and the member the next 12. The section starts 7 bytes into
  // the member, at "bytes".
  member->member_offset = 15;
  auto *info = static_cast<oxel_archive_member_info *> (calloc (1, sizeof (oxel_archive_member_info)));
  info->parsed_size = 12;
  member->member_header = info;
  asection *s = oxel_add_section_with_flags (member, ".data", CONTENTS);
  s->filepos = 7;
  s->size = 10;
  char buffer[16] = {};
  ASSERT_TRUE (oxel_read_section_contents (member, s, buffer, 0, 5));
  EXPECT_EQ (std::string (buffer, 5), "bytes");
  // Six bytes fit the section's size of 10, but 7 + 6 = 13 passes the member's 12 bytes and would
  // reach into what follows it.
  EXPECT_FALSE (oxel_read_section_contents (member, s, buffer, 0, 6));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");
  member->filename = nullptr;
  member->io_ops = nullptr;
  oxel_close_without_writing (member);
  oxel_close_without_writing (archive);
}

TEST (oxel_sections, writing_contents)
{
  // A format that keeps the library's own writer of section bytes.
  static constexpr oxel_format_vector plain = oxel_generic_vector (
    {"plain", OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, ~0u, ~0u, 0, '/', 15, 0, true}, nullptr,
    oxel_archive_slots::no_archives);
  oxel *file = detached ();
  file->vector = &plain;
  ASSERT_TRUE (oxel_begin_memory_output (file));
  asection *s = oxel_add_section_with_flags (file, ".data", CONTENTS);
  asection *bss = oxel_add_section_with_flags (file, ".bss", ALLOC);
  s->size = 8;
  s->filepos = 4;
  bss->size = 8;
  EXPECT_FALSE (oxel_write_section_contents (file, bss, "x", 0, 1));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "section has no contents");
  // 7 + 2 = 9 is one byte past the section's 8.
  EXPECT_FALSE (oxel_write_section_contents (file, s, "xy", 7, 2));
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "bad value");
  oxel_byte contents[8] = {};
  s->contents = contents;
  // A write goes to the section's contents in memory as well as to the output, and the first one
  // that succeeds marks the output as started.
  ASSERT_TRUE (oxel_write_section_contents (file, s, "abcd", 2, 4));
  EXPECT_TRUE (file->output_started);
  EXPECT_EQ (std::string ((char *) contents, 8), std::string ("\0\0abcd\0\0", 8));
  auto *mf = static_cast<memory_file *> (file->stream);
  // The bytes land at 4 + 2 = 6, with zeros before them, and the output ends at the last byte
  // written, 10, not at the section's end, 12.
  EXPECT_EQ (std::string ((char *) mf->buffer, mf->size), std::string ("\0\0\0\0\0\0abcd", 10));
  // The array lives on the stack, so the section lets go of it before the file is closed.
  s->contents = nullptr;
  oxel_close_without_writing (file);
}

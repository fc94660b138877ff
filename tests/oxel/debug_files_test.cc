// Separate debug files: the CRC-32 of debug links, the link sections written
// and read back, the places a debug file is looked for (next to the file, in
// its .debug/ directory, under the debug directory), build ids from real
// linked files and damaged notes, and the copy of an object-only section.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "oxel-test-support.h"
#include "run.h"
#include "tempfiles.h"

namespace
{
std::string
fixture (const std::string &name)
{
  return std::string (FIXTURE_DIR) + "/debug-files/" + name;
}

std::string
canonical_dir (const std::string &path)
{
  std::string resolved = std::filesystem::canonical (std::filesystem::path (path).parent_path ()).string ();
  return resolved + "/";
}

uint32_t
crc_of (const std::string &bytes)
{
  return oxel_debuglink_crc32 (0, bytes.data (), (file_ptr) bytes.size ());
}

std::string
text_and_free (char *text)
{
  std::string copy = text == nullptr ? "<null>" : text;
  free (text);
  return copy;
}

struct section_spec
{
  const char *name;
  flagword flags;
  std::string bytes;
};

// Writes an ELF object of TARGET at PATH holding the given sections.
void
write_object (const std::string &path, const std::vector<section_spec> &sections,
              const char *target = "elf64-powerpc-freebsd")
{
  oxel *out = oxel_open_for_writing (path.c_str (), target);
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  std::vector<asection *> made;
  for (const section_spec &s : sections)
    {
      asection *section = oxel_add_section_with_flags (out, s.name, s.flags);
      ASSERT_NE (section, nullptr);
      ASSERT_TRUE (oxel_assign_section_size (section, s.bytes.size ()));
      made.push_back (section);
    }
  for (size_t i = 0; i < sections.size (); i++)
    {
      const std::string &bytes = sections[i].bytes;
      if (!bytes.empty ())
        {
          ASSERT_TRUE (oxel_write_section_contents (out, made[i], bytes.data (), 0, bytes.size ()));
        }
    }
  ASSERT_TRUE (oxel_close_file (out));
}

// An object at PATH whose debug link names DEBUG_PATH, made the way the
// copier makes one: the section first, its contents once the debug file exists.
void
write_linking_object (const std::string &path, const std::string &debug_path,
                      const char *target = "elf64-powerpc-freebsd")
{
  oxel *out = oxel_open_for_writing (path.c_str (), target);
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  asection *link = oxel_add_debuglink_section (out, debug_path.c_str ());
  ASSERT_NE (link, nullptr);
  ASSERT_TRUE (oxel_fill_debuglink_section (out, link, debug_path.c_str ()));
  ASSERT_TRUE (oxel_close_file (out));
}

// An opened, recognised object, closed at the end of the scope.
struct opened
{
  oxel *file;
  explicit opened (const std::string &path)
  {
    file = oxel_open_for_reading (path.c_str (), nullptr);
    if (file != nullptr && !oxel_probe_format (file, OXEL_KIND_OBJECT))
      {
        oxel_close_without_writing (file);
        file = nullptr;
      }
  }
  ~opened ()
  {
    if (file != nullptr)
      oxel_close_without_writing (file);
  }
};

std::string
hex_of (const oxel_build_id *id)
{
  if (id == nullptr)
    return "<null>";
  std::string text;
  for (uint64_t i = 0; i < id->size; i++)
    {
      char two[3];
      snprintf (two, sizeof two, "%02x", id->data[i]);
      text += two;
    }
  return text;
}

std::string
big_endian_word (uint32_t v)
{
  return std::string {(char) (v >> 24), (char) (v >> 16), (char) (v >> 8), (char) v};
}
}

TEST (debug_files, crc32_is_the_zlib_crc)
{
  EXPECT_EQ (crc_of (""), 0u);
  EXPECT_EQ (crc_of ("abc"), 0x352441c2u);
  EXPECT_EQ (crc_of ("123456789"), 0xcbf43926u);
  // Continued over pieces it gives the CRC of the whole.
  uint32_t piecewise = oxel_debuglink_crc32 (oxel_debuglink_crc32 (0, "ab", 2), "c", 1);
  EXPECT_EQ (piecewise, 0x352441c2u);
  EXPECT_EQ (oxel_debuglink_crc32 (0x1234, "abc", 0), 0x1234u);
  EXPECT_EQ (oxel_debuglink_crc32 (0x1234, "abc", -1), 0x1234u);
}

// The section is sized for the base name, padded to 4 bytes with at least one
// NUL, and ends in the CRC in the file's byte order.
TEST (debug_files, debuglink_section_written_and_read_back)
{
  struct
  {
    const char *debug_name;
    const char *target;
    unsigned size;
  } cases[] = {
    {"prog.debug", "elf64-powerpc-freebsd", 16},
    {"prog.debug", "elf32-powerpcle", 16},
    {"abcdefg", "elf32-powerpc", 12},
    {"abcdefgh", "elf64-powerpc-freebsd", 16},
  };
  scratch_dir dir;
  std::string debug_bytes = read_file (fixture ("prog.o"));
  uint32_t crc = crc_of (debug_bytes);
  for (const auto &c : cases)
    {
      SCOPED_TRACE (std::string (c.debug_name) + " " + c.target);
      std::filesystem::create_directories (dir.file ("sub"));
      std::string debug_path = dir.file (std::string ("sub/") + c.debug_name);
      write_file (debug_path, debug_bytes);

      oxel *out = oxel_open_for_writing (dir.file ("out.o").c_str (), c.target);
      ASSERT_NE (out, nullptr);
      ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
      asection *link = oxel_add_debuglink_section (out, debug_path.c_str ());
      ASSERT_NE (link, nullptr);
      EXPECT_STREQ (link->name, ".gnu_debuglink");
      EXPECT_EQ (link->flags, 0x2108u);
      EXPECT_EQ (link->align_log2, 2u);
      EXPECT_EQ (link->size, c.size);
      // A second link in the same file is refused.
      EXPECT_EQ (oxel_add_debuglink_section (out, debug_path.c_str ()), nullptr);
      EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
      ASSERT_TRUE (oxel_fill_debuglink_section (out, link, debug_path.c_str ()));
      ASSERT_TRUE (oxel_close_file (out));

      opened in (dir.file ("out.o"));
      ASSERT_NE (in.file, nullptr);
      asection *section = oxel_lookup_section (in.file, ".gnu_debuglink");
      ASSERT_NE (section, nullptr);
      ASSERT_EQ (section->size, c.size);
      std::string raw (c.size, '\0');
      ASSERT_TRUE (oxel_read_section_contents (in.file, section, raw.data (), 0, c.size));
      std::string name_part = std::string (c.debug_name);
      name_part.resize (c.size - 4, '\0');
      EXPECT_EQ (raw.substr (0, c.size - 4), name_part);
      std::string crc_bytes = big_endian_word (crc);
      if (std::string (c.target) == "elf32-powerpcle")
        crc_bytes = std::string (crc_bytes.rbegin (), crc_bytes.rend ());
      EXPECT_EQ (raw.substr (c.size - 4), crc_bytes);

      uint32_t read_crc = 0;
      EXPECT_EQ (text_and_free (oxel_read_debuglink (in.file, &read_crc)), c.debug_name);
      EXPECT_EQ (read_crc, crc);
    }
}

TEST (debug_files, debuglink_refusals)
{
  scratch_dir dir;
  oxel *out = oxel_open_for_writing (dir.file ("out.o").c_str (), "elf64-powerpc-freebsd");
  ASSERT_NE (out, nullptr);
  ASSERT_TRUE (oxel_assign_format (out, OXEL_KIND_OBJECT));
  EXPECT_EQ (oxel_add_debuglink_section (nullptr, "x.debug"), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_EQ (oxel_add_debuglink_section (out, nullptr), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  asection *link = oxel_add_debuglink_section (out, dir.file ("missing.debug").c_str ());
  ASSERT_NE (link, nullptr);
  EXPECT_FALSE (oxel_fill_debuglink_section (out, nullptr, "x"));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
  EXPECT_FALSE (oxel_fill_debuglink_section (out, link, dir.file ("missing.debug").c_str ()));
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SYSCALL_FAILED);
  // A debug file whose name needs more room than the section was made with.
  write_file (dir.file ("much-longer-name.debug"), "x");
  EXPECT_FALSE (oxel_fill_debuglink_section (out, link, dir.file ("much-longer-name.debug").c_str ()));
  oxel_close_without_writing (out);
}

// Damaged ".gnu_debuglink" contents, hand-made.
TEST (debug_files, damaged_debuglink_sections)
{
  struct
  {
    const char *what;
    std::string bytes;
    const char *name;           // null: refused
    uint32_t crc;
  } cases[] = {
    {"well formed", std::string ("abc.dbg\0", 8) + big_endian_word (0xdeadbeef), "abc.dbg", 0xdeadbeef},
    {"name of 3 and its NUL", std::string ("abc\0", 4) + big_endian_word (7), "abc", 7},
    {"no NUL", "abcdefghijkl", nullptr, 0},
    {"CRC missing", std::string ("abcdefg\0", 8), nullptr, 0},
    {"CRC truncated", std::string ("abcdefg\0", 8) + "xyz", nullptr, 0},
    {"CRC not at the aligned offset", std::string ("abcde\0", 6) + big_endian_word (7), nullptr, 0},
    {"shorter than 8 bytes", std::string ("a\0\0\0\0\0\0", 7), nullptr, 0},
    {"empty name", std::string (4, '\0') + big_endian_word (9), "", 9},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      write_object (dir.file ("linked.o"), {{".gnu_debuglink", CONTENTS | READONLY | DEBUGGING, c.bytes}});
      opened in (dir.file ("linked.o"));
      ASSERT_NE (in.file, nullptr);
      uint32_t crc = 0;
      char *name = oxel_read_debuglink (in.file, &crc);
      if (c.name == nullptr)
        {
          EXPECT_EQ (name, nullptr);
          EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
          continue;
        }
      EXPECT_EQ (text_and_free (name), c.name);
      EXPECT_EQ (crc, c.crc);
    }

  // An empty name leads nowhere.
  write_object (dir.file ("linked.o"), {{".gnu_debuglink", CONTENTS, std::string (4, '\0') + big_endian_word (9)}});
  opened in (dir.file ("linked.o"));
  ASSERT_NE (in.file, nullptr);
  EXPECT_EQ (oxel_follow_debuglink (in.file, dir.path ().c_str ()), nullptr);
  EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "symbol needs debug section which does not exist");

  // No link at all.
  opened plain (fixture ("prog.o"));
  ASSERT_NE (plain.file, nullptr);
  uint32_t crc;
  EXPECT_EQ (oxel_read_debuglink (plain.file, &crc), nullptr);
  EXPECT_EQ (oxel_follow_debuglink (plain.file, dir.path ().c_str ()), nullptr);
}

// The debug file is taken next to the file, then from its .debug/ directory,
// then from the debug directory followed by the file's canonical directory;
// a file of the right name whose CRC differs is passed over.
TEST (debug_files, debuglink_search_order)
{
  scratch_dir dir;
  std::string bin = dir.file ("bin");
  std::string global = dir.file ("global");
  std::filesystem::create_directories (bin + "/.debug");
  std::string debug_bytes = read_file (fixture ("prog.o"));
  write_file (dir.file ("abc.debug"), debug_bytes);
  write_linking_object (bin + "/prog", dir.file ("abc.debug"));
  std::string canonical = canonical_dir (bin + "/prog");
  std::filesystem::create_directories (global + canonical);

  std::string next_to = bin + "/abc.debug";
  std::string in_dot_debug = bin + "/.debug/abc.debug";
  std::string in_global = global + canonical + "abc.debug";
  write_file (next_to, debug_bytes);
  write_file (in_dot_debug, debug_bytes);
  write_file (in_global, debug_bytes);

  opened in (bin + "/prog");
  ASSERT_NE (in.file, nullptr);
  EXPECT_EQ (text_and_free (oxel_follow_debuglink (in.file, global.c_str ())), next_to);
  // Same name, other contents: skipped.
  write_file (next_to, debug_bytes + "x");
  EXPECT_EQ (text_and_free (oxel_follow_debuglink (in.file, global.c_str ())), in_dot_debug);
  unlink (in_dot_debug.c_str ());
  EXPECT_EQ (text_and_free (oxel_follow_debuglink (in.file, global.c_str ())), in_global);
  // A trailing '/' on the debug directory changes nothing.
  EXPECT_EQ (text_and_free (oxel_follow_debuglink (in.file, (global + "/").c_str ())), global + "/" + canonical + "abc.debug");
  unlink (in_global.c_str ());
  EXPECT_EQ (oxel_follow_debuglink (in.file, global.c_str ()), nullptr);
}

// A file opened by a name without a directory looks beside itself in the
// working directory, and the debug directory gets the file's canonical
// directory in the same way.
TEST (debug_files, debuglink_of_a_file_named_without_directory)
{
  scratch_dir dir;
  std::string debug_bytes = read_file (fixture ("prog.o"));
  write_file (dir.file ("abc.debug"), debug_bytes);
  write_linking_object (dir.file ("prog"), dir.file ("abc.debug"));
  std::filesystem::create_directories (dir.file (".debug"));
  write_file (dir.file (".debug/abc.debug"), debug_bytes);
  std::string global = dir.file ("global");
  std::string canonical = canonical_dir (dir.file ("prog"));
  std::filesystem::create_directories (global + canonical);
  write_file (global + canonical + "abc.debug", debug_bytes);

  char previous[PATH_MAX];
  ASSERT_NE (getcwd (previous, sizeof previous), nullptr);
  ASSERT_EQ (chdir (dir.path ().c_str ()), 0);
  std::vector<std::string> found;
  {
    opened in ("prog");
    if (in.file != nullptr)
      for (const char *remove : {"abc.debug", ".debug/abc.debug", ""})
        {
          found.push_back (text_and_free (oxel_follow_debuglink (in.file, global.c_str ())));
          if (*remove != '\0')
            unlink (remove);
        }
  }
  ASSERT_EQ (chdir (previous), 0);
  EXPECT_EQ (found, (std::vector<std::string> {"abc.debug", ".debug/abc.debug", global + canonical + "abc.debug"}));
}

TEST (debug_files, debugaltlink_read_and_followed)
{
  scratch_dir dir;
  std::string id (20, '\0');
  for (int i = 0; i < 20; i++)
    id[i] = (char) (0xa0 + i);
  std::filesystem::create_directories (dir.file ("bin/.debug"));
  write_object (dir.file ("bin/prog"), {{".gnu_debugaltlink", CONTENTS | READONLY, std::string ("alt.debug\0", 10) + id}});
  opened in (dir.file ("bin/prog"));
  ASSERT_NE (in.file, nullptr);

  oxel_size_type id_length = 0;
  oxel_byte *id_bytes = nullptr;
  EXPECT_EQ (text_and_free (oxel_read_debugaltlink (in.file, &id_length, &id_bytes)), "alt.debug");
  ASSERT_EQ (id_length, 20u);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (id_bytes), 20), id);
  free (id_bytes);

  // Any file of that name that opens will do; no CRC, no id compared.
  EXPECT_EQ (oxel_follow_debugaltlink (in.file, dir.path ().c_str ()), nullptr);
  write_file (dir.file ("bin/.debug/alt.debug"), "not even an object");
  EXPECT_EQ (text_and_free (oxel_follow_debugaltlink (in.file, dir.path ().c_str ())), dir.file ("bin/.debug/alt.debug"));
  write_file (dir.file ("bin/alt.debug"), "");
  EXPECT_EQ (text_and_free (oxel_follow_debugaltlink (in.file, dir.path ().c_str ())), dir.file ("bin/alt.debug"));

  // A name that runs to the end of the section is refused; a name alone is
  // an empty id.
  struct
  {
    std::string bytes;
    const char *name;
    oxel_size_type id_length;
  } cases[] = {
    {"alt.debug-without-nul", nullptr, 0},
    {std::string ("alt.debug\0", 10), "alt.debug", 0},
    {std::string ("alt\0", 4) + "1234", "alt", 4},
    {std::string ("al\0", 3), nullptr, 0},
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.bytes);
      write_object (dir.file ("damaged"), {{".gnu_debugaltlink", CONTENTS, c.bytes}});
      opened d (dir.file ("damaged"));
      ASSERT_NE (d.file, nullptr);
      char *name = oxel_read_debugaltlink (d.file, &id_length, &id_bytes);
      if (c.name == nullptr)
        {
          EXPECT_EQ (name, nullptr);
          continue;
        }
      EXPECT_EQ (text_and_free (name), c.name);
      EXPECT_EQ (id_length, c.id_length);
      free (id_bytes);
    }
}

TEST (debug_files, build_ids_of_linked_files)
{
  {
    opened f (fixture ("prog.exe"));
    ASSERT_NE (f.file, nullptr);
    EXPECT_EQ (hex_of (oxel_read_build_id (f.file)), "0a1b2c");
  }
  {
    std::string expected = read_file (fixture ("prog-le.exe.build-id"));
    expected.erase (expected.find_last_not_of ("\n") + 1);
    opened f (fixture ("prog-le.exe"));
    ASSERT_NE (f.file, nullptr);
    EXPECT_EQ (hex_of (oxel_read_build_id (f.file)), expected);
    // Read again from the note section when nothing is kept yet.
    f.file->build_id = nullptr;
    const oxel_build_id *id = oxel_read_build_id (f.file);
    EXPECT_EQ (hex_of (id), expected);
    EXPECT_EQ (f.file->build_id, id);
  }
  {
    opened f (fixture ("prog.o"));
    ASSERT_NE (f.file, nullptr);
    EXPECT_EQ (oxel_read_build_id (f.file), nullptr);
    EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "symbol needs debug section which does not exist");
  }
}

// Build-id notes, hand-made, read from their section.
TEST (debug_files, damaged_build_id_notes)
{
  auto note = [] (uint32_t namesz, uint32_t descsz, uint32_t type, const std::string &name, const std::string &desc) {
    return big_endian_word (namesz) + big_endian_word (descsz) + big_endian_word (type) + name + desc;
  };
  std::string id20 (20, '\x5a');
  struct
  {
    const char *what;
    std::string bytes;
    const char *id;             // null: refused with "invalid operation"
  } cases[] = {
    {"well formed", note (4, 20, 3, std::string ("GNU\0", 4), id20), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"},
    {"longer id", note (4, 24, 3, std::string ("GNU\0", 4), id20 + "\x01\x02\x03\x04"),
     "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a01020304"},
    {"type 1", note (4, 20, 1, std::string ("GNU\0", 4), id20), nullptr},
    {"other owner", note (4, 20, 3, std::string ("GNV\0", 4), id20), nullptr},
    {"name size 3", note (3, 20, 3, std::string ("GN\0\0", 4), id20), nullptr},
    {"descriptor past the end", note (4, 21, 3, std::string ("GNU\0", 4), id20), nullptr},
    {"huge descriptor", note (4, 0x7fffffff, 3, std::string ("GNU\0", 4), id20), nullptr},
    {"shorter than 36 bytes", note (4, 19, 3, std::string ("GNU\0", 4), id20.substr (0, 19)), nullptr},
  };
  scratch_dir dir;
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.what);
      write_object (dir.file ("noted.o"), {{".note.gnu.build-id", CONTENTS | READONLY, c.bytes}});
      captured_messages quiet;
      opened f (dir.file ("noted.o"));
      ASSERT_NE (f.file, nullptr);
      f.file->build_id = nullptr;
      const oxel_build_id *id = oxel_read_build_id (f.file);
      if (c.id == nullptr)
        {
          EXPECT_EQ (id, nullptr);
          EXPECT_STREQ (oxel_error_text (oxel_last_error ()), "invalid operation");
          continue;
        }
      EXPECT_EQ (hex_of (id), c.id);
    }
}

// The path under ".build-id/" is looked for under the debug directory; the
// candidate must be an object with the same build id.
TEST (debug_files, build_id_debug_file_found)
{
  scratch_dir dir;
  std::filesystem::create_directories (dir.file ("global/.build-id/0a"));
  std::filesystem::copy_file (fixture ("prog-stripped.exe"), dir.file ("prog"));
  opened in (dir.file ("prog"));
  ASSERT_NE (in.file, nullptr);
  std::string global = dir.file ("global");
  std::string wanted = global + "/.build-id/0a/1b2c.debug";

  EXPECT_EQ (oxel_follow_build_id_debuglink (in.file, global.c_str ()), nullptr);
  write_file (wanted, "not an object");
  EXPECT_EQ (oxel_follow_build_id_debuglink (in.file, global.c_str ()), nullptr);
  write_file (wanted, read_file (fixture ("other.exe")));
  EXPECT_EQ (oxel_follow_build_id_debuglink (in.file, global.c_str ()), nullptr);
  write_file (wanted, read_file (fixture ("prog.exe")));
  EXPECT_EQ (text_and_free (oxel_follow_build_id_debuglink (in.file, global.c_str ())), wanted);
  EXPECT_EQ (text_and_free (oxel_follow_build_id_debuglink (in.file, (global + "/").c_str ())), wanted);

  // Without a build id there is nothing to look for.
  opened plain (fixture ("prog.o"));
  ASSERT_NE (plain.file, nullptr);
  EXPECT_EQ (oxel_follow_build_id_debuglink (plain.file, global.c_str ()), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_DEBUG_SECTION_ABSENT);
}

namespace
{
// Points TMPDIR at a directory of the test's own while it lives. Under CTest
// each test is a process of its own and chooses its temporary directory
// afresh, so files that tests running beside it make and remove in the
// shared directory cannot be taken for its own. Where an earlier test of
// the same process chose first, the choice stays (and nothing runs beside).
struct own_temp_dir
{
  std::string saved;
  bool was_set;

  explicit own_temp_dir (scratch_dir &dir)
  {
    const char *old = getenv ("TMPDIR");
    was_set = old != nullptr;
    if (was_set)
      saved = old;
    std::filesystem::create_directories (dir.file ("tmp"));
    setenv ("TMPDIR", dir.file ("tmp").c_str (), 1);
  }

  ~own_temp_dir ()
  {
    if (was_set)
      setenv ("TMPDIR", saved.c_str (), 1);
    else
      unsetenv ("TMPDIR");
  }
};
}  // namespace

TEST (debug_files, object_only_section_copied_out)
{
  scratch_dir dir;
  std::string inner = read_file (fixture ("prog.o"));
  write_object (dir.file ("mixed.o"), {{".text", CONTENTS | ALLOC | LOAD | READONLY | CODE, std::string (8, '\0')},
                                       {".gnu_object_only", CONTENTS | EXCLUDE, inner}});
  opened mixed (dir.file ("mixed.o"));
  ASSERT_NE (mixed.file, nullptr);
  ASSERT_NE (mixed.file->object_only_section, nullptr);
  char *path = oxel_dump_object_only_section (mixed.file);
  ASSERT_NE (path, nullptr);
  std::string name = path;
  EXPECT_EQ (name.substr (name.size () - 11), ".obj-only.o");
  EXPECT_EQ (read_file (name), inner);
  unlink (path);
  free (path);

  opened plain (fixture ("prog.o"));
  ASSERT_NE (plain.file, nullptr);
  EXPECT_EQ (oxel_dump_object_only_section (plain.file), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_BAD_OPERATION);
}

// A read that fails leaves its error code and no temporary file behind.
TEST (debug_files, object_only_copy_fails_cleanly)
{
  scratch_dir dir;
  own_temp_dir tmp (dir);
  write_object (dir.file ("mixed.o"), {{".gnu_object_only", CONTENTS | EXCLUDE, read_file (fixture ("prog.o"))}});
  opened mixed (dir.file ("mixed.o"));
  ASSERT_NE (mixed.file, nullptr);
  ASSERT_NE (mixed.file->object_only_section, nullptr);
  // A section that claims to run far past the end of its file.
  mixed.file->object_only_section->size = 1 << 20;

  std::string temp_dir = temp_dir_choose ();
  auto leftovers = [&temp_dir] {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator (temp_dir))
      if (entry.path ().string ().ends_with (".obj-only.o"))
        names.push_back (entry.path ().string ());
    return names;
  };
  std::vector<std::string> before = leftovers ();
  captured_messages quiet;
  EXPECT_EQ (oxel_dump_object_only_section (mixed.file), nullptr);
  EXPECT_EQ (oxel_last_error (), OXEL_ERROR_SHORT_FILE);
  EXPECT_EQ (leftovers (), before);
}

TEST (debug_files, null_file_is_an_assertion)
{
  captured_messages messages;
  uint32_t crc;
  EXPECT_EQ (oxel_read_debuglink (nullptr, &crc), nullptr);
  EXPECT_EQ (oxel_follow_debuglink (nullptr, nullptr), nullptr);
  ASSERT_EQ (messages.lines ().size (), 2u);
  EXPECT_NE (messages.lines ()[0].find ("assertion fail"), std::string::npos);
}

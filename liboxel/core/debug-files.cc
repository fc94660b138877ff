// Separate debug files. A file points at its debugging information kept
// elsewhere in three ways: a ".gnu_debuglink" section (the debug file's base
// name and the CRC-32 of its contents), a ".gnu_debugaltlink" section (the
// name and build id of a debug file shared by several programs), or a build
// id note from which a path under ".build-id/" follows. This file reads and
// writes those sections, reads the build id and searches the usual places for
// the debug file; it also copies an object's embedded object-only section out
// to a temporary file.
#include "oxel-internal.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "filenames.h"
#include "tempfiles.h"

namespace
{
// Where the system keeps debug files for installed programs.
constexpr const char global_debug_dir[] = "/usr/lib/debug";
constexpr const char global_debug_usr_dir[] = "/usr/lib/debug/usr";

constexpr const char debuglink_name[] = ".gnu_debuglink";
constexpr const char debugaltlink_name[] = ".gnu_debugaltlink";
constexpr const char build_id_note_name[] = ".note.gnu.build-id";

constexpr flagword debuglink_flags = READONLY | CONTENTS | DEBUGGING;
constexpr uint32_t nt_gnu_build_id = 3;
constexpr size_t crc_piece_size = 8192;

constexpr std::array<uint32_t, 256>
make_crc_table ()
{
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; i++)
    {
      uint32_t c = i;
      for (int k = 0; k < 8; k++)
        c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
  return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table ();

// The CRC-32 of the file at PATH, read in pieces; false when the file
// cannot be opened or read to its end.
bool
crc_of_file (const char *path, uint32_t *crc)
{
  FILE *stream = oxel_fopen_cloexec (path, "rb");
  if (stream == nullptr)
    return false;
  std::array<unsigned char, crc_piece_size> piece;
  uint32_t value = 0;
  size_t count;
  while ((count = fread (piece.data (), 1, piece.size (), stream)) > 0)
    value = oxel_debuglink_crc32 (value, piece.data (), (file_ptr) count);
  bool ok = ferror (stream) == 0;
  fclose (stream);
  *crc = value;
  return ok;
}

// Where the name in a link section ends and what the padded name takes:
// the name's length rounded down to a multiple of 4, plus 4.
inline oxel_size_type
padded_name_size (size_t length)
{
  return (oxel_size_type) (length & ~(size_t) 3) + 4;
}

// The bytes of SECTION that a whole read hands back.
oxel_size_type
read_size (const oxel *file, const asection *section)
{
  if (section->prior_size != 0 && file->direction != OXEL_DIRECTION_WRITE)
    return section->prior_size;
  return section->size;
}

// The whole contents of section NAME in a new heap buffer, with their size;
// null when the section is missing, has no contents, is shorter than
// MINIMUM bytes or cannot be read.
oxel_byte *
read_link_section (oxel *file, const char *name, oxel_size_type minimum, oxel_size_type *size)
{
  asection *section = oxel_lookup_section (file, name);
  if (section == nullptr || (section->flags & CONTENTS) == 0)
    {
      oxel_set_error (OXEL_ERROR_DEBUG_SECTION_ABSENT);
      return nullptr;
    }
  *size = read_size (file, section);
  if (section->size < minimum || *size < minimum)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  oxel_byte *contents = nullptr;
  if (!oxel_read_entire_section (file, section, &contents))
    {
      free (contents);
      return nullptr;
    }
  return contents;
}

char *
debuglink_name_getter (oxel *file, void *data)
{
  return oxel_read_debuglink (file, static_cast<uint32_t *> (data));
}

bool
debuglink_check (const char *path, void *data)
{
  uint32_t crc;
  return crc_of_file (path, &crc) && crc == *static_cast<const uint32_t *> (data);
}

char *
debugaltlink_name_getter (oxel *file, void *)
{
  oxel_size_type id_length = 0;
  oxel_byte *id = nullptr;
  char *name = oxel_read_debugaltlink (file, &id_length, &id);
  free (id);
  return name;
}

bool
debugaltlink_check (const char *path, void *)
{
  FILE *stream = oxel_fopen_cloexec (path, "rb");
  if (stream == nullptr)
    return false;
  fclose (stream);
  return true;
}

// The ".build-id/" path of the file's build id; DATA receives the id the
// candidates must carry.
char *
build_id_name_getter (oxel *file, void *data)
{
  const oxel_build_id *id = oxel_read_build_id (file);
  if (id == nullptr)
    return nullptr;
  *static_cast<const oxel_build_id **> (data) = id;
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = ".build-id/";
  for (uint64_t i = 0; i < id->size; i++)
    {
      if (i == 1)
        name += '/';
      name += hex[id->data[i] >> 4];
      name += hex[id->data[i] & 0xf];
    }
  if (id->size == 1)
    name += '/';
  name += ".debug";
  char *copy = strdup (name.c_str ());
  if (copy == nullptr)
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  return copy;
}

bool
build_id_check (const char *path, void *data)
{
  const auto *wanted = *static_cast<const oxel_build_id *const *> (data);
  oxel *candidate = oxel_open_for_reading (path, nullptr);
  if (candidate == nullptr)
    return false;
  bool same = false;
  if (oxel_probe_format (candidate, OXEL_KIND_OBJECT))
    {
      const oxel_build_id *id = oxel_read_build_id (candidate);
      same = id != nullptr && id->size == wanted->size && memcmp (id->data, wanted->data, id->size) == 0;
    }
  oxel_close_without_writing (candidate);
  return same;
}

bool
is_regular_file (const char *path)
{
  struct stat st;
  return stat (path, &st) == 0 && S_ISREG (st.st_mode);
}

// PATH up to and including its last '/', or nothing without one.
std::string
directory_part (const char *path)
{
  const char *slash = strrchr (path, '/');
  return slash == nullptr ? std::string () : std::string (path, slash + 1 - path);
}
}

uint32_t
oxel_debuglink_crc32 (uint32_t crc, const void *buffer, file_ptr length)
{
  if (length <= 0)
    return crc;
  const auto *p = static_cast<const unsigned char *> (buffer);
  crc = ~crc;
  for (file_ptr i = 0; i < length; i++)
    crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

char *
oxel_read_debuglink (oxel *file, uint32_t *crc)
{
  OXEL_ASSERT (file != nullptr);
  OXEL_ASSERT (crc != nullptr);
  if (file == nullptr || crc == nullptr)
    return nullptr;
  oxel_size_type size;
  oxel_byte *contents = read_link_section (file, debuglink_name, 8, &size);
  if (contents == nullptr)
    return nullptr;
  // A name without its NUL inside the section leaves no room for the CRC
  // either, so the search for the NUL never leaves the section.
  size_t length = strnlen (reinterpret_cast<const char *> (contents), (size_t) size);
  oxel_size_type crc_offset = padded_name_size (length);
  if (length == size || crc_offset > size - 4)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      free (contents);
      return nullptr;
    }
  *crc = (uint32_t) oxel_get_32 (file, contents + crc_offset);
  return reinterpret_cast<char *> (contents);
}

char *
oxel_read_debugaltlink (oxel *file, oxel_size_type *id_length, oxel_byte **id)
{
  OXEL_ASSERT (file != nullptr);
  OXEL_ASSERT (id_length != nullptr && id != nullptr);
  if (file == nullptr || id_length == nullptr || id == nullptr)
    return nullptr;
  *id_length = 0;
  *id = nullptr;
  oxel_size_type size;
  oxel_byte *contents = read_link_section (file, debugaltlink_name, 8, &size);
  if (contents == nullptr)
    return nullptr;
  size_t length = strnlen (reinterpret_cast<const char *> (contents), (size_t) size);
  if (length == size)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      free (contents);
      return nullptr;
    }
  oxel_size_type rest = size - length - 1;
  if (rest != 0)
    {
      *id = static_cast<oxel_byte *> (oxel_heap_alloc (rest));
      if (*id == nullptr)
        {
          free (contents);
          return nullptr;
        }
      memcpy (*id, contents + length + 1, rest);
      *id_length = rest;
    }
  return reinterpret_cast<char *> (contents);
}

asection *
oxel_add_debuglink_section (oxel *file, const char *debug_path)
{
  if (file == nullptr || debug_path == nullptr || oxel_lookup_section (file, debuglink_name) != nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  asection *section = oxel_add_section_with_flags (file, debuglink_name, debuglink_flags);
  if (section == nullptr)
    return nullptr;
  // The padded name, then the 4-byte CRC.
  size_t length = strlen (path_base_name (debug_path));
  if (!oxel_assign_section_size (section, padded_name_size (length) + 4))
    return nullptr;
  section->align_log2 = 2;
  return section;
}

bool
oxel_fill_debuglink_section (oxel *file, asection *section, const char *debug_path)
{
  if (file == nullptr || section == nullptr || debug_path == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  uint32_t crc;
  if (!crc_of_file (debug_path, &crc))
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return false;
    }
  const char *base = path_base_name (debug_path);
  size_t length = strlen (base);
  oxel_size_type name_size = padded_name_size (length);
  std::string contents (name_size + 4, '\0');
  memcpy (contents.data (), base, length);
  oxel_put_32 (file, crc, contents.data () + name_size);
  return oxel_write_section_contents (file, section, contents.data (), 0, contents.size ());
}

const oxel_build_id *
oxel_read_build_id (oxel *file)
{
  if (file == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  const auto *cached = static_cast<const oxel_build_id *> (file->build_id);
  if (cached != nullptr && cached->size != 0)
    return cached;

  oxel_size_type size = 0;
  oxel_byte *contents = read_link_section (file, build_id_note_name, 36, &size);
  if (contents == nullptr)
    return nullptr;

  // One note: name size, descriptor size, type, the name padded to 4 bytes,
  // then the descriptor, which is the build id.
  uint64_t namesz = oxel_get_h32 (file, contents);
  uint64_t descsz = oxel_get_h32 (file, contents + 4);
  uint64_t type = oxel_get_h32 (file, contents + 8);
  const oxel_byte *name = contents + 12;
  oxel_build_id *id = nullptr;
  if (type == nt_gnu_build_id && namesz == 4 && memcmp (name, "GNU", 4) == 0 && descsz >= 1
      && descsz <= 0x7ffffffe && 12 + 4 + descsz <= size)
    {
      id = static_cast<oxel_build_id *> (oxel_arena_alloc (file, offsetof (oxel_build_id, data) + descsz));
      if (id != nullptr)
        {
          id->size = descsz;
          memcpy (id->data, contents + 16, descsz);
          file->build_id = id;
        }
    }
  else
    oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  free (contents);
  return id;
}

char *
_oxel_find_separate_debug_file (oxel *file, const char *debug_dir, bool with_dirs, oxel_debug_name_getter get_name,
                                oxel_debug_file_check check, void *data)
{
  OXEL_ASSERT (file != nullptr);
  if (file == nullptr)
    return nullptr;
  if (file->filename == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  char *name = get_name (file, data);
  if (name == nullptr)
    return nullptr;
  if (*name == '\0')
    {
      free (name);
      oxel_set_error (OXEL_ERROR_DEBUG_SECTION_ABSENT);
      return nullptr;
    }

  std::string dir = with_dirs ? directory_part (file->filename) : std::string ();
  char *resolved = path_resolve_dup (file->filename);
  if (resolved == nullptr)
    {
      free (name);
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  std::string canonical = directory_part (resolved);
  free (resolved);
  if (debug_dir == nullptr)
    debug_dir = ".";

  const std::string place = with_dirs ? canonical : std::string ("/");
  std::string in_debug_dir = debug_dir;
  size_t dir_length = in_debug_dir.size ();
  if (dir_length > 1 && in_debug_dir.back () != '/' && !(with_dirs && canonical.starts_with ('/')))
    in_debug_dir += '/';
  if (with_dirs)
    in_debug_dir += canonical;

  const std::string candidates[] = {
    dir + name,
    dir + ".debug/" + name,
    global_debug_dir + place + name,
    global_debug_usr_dir + place + name,
    in_debug_dir + name,
  };
  free (name);
  // A name from the file could lead to a device or a pipe, which reading
  // would block on or consume: only regular files are candidates.
  for (const std::string &candidate : candidates)
    if (is_regular_file (candidate.c_str ()) && check (candidate.c_str (), data))
      {
        char *found = strdup (candidate.c_str ());
        if (found == nullptr)
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
        return found;
      }
  return nullptr;
}

char *
oxel_follow_debuglink (oxel *file, const char *debug_dir)
{
  uint32_t crc = 0;
  return _oxel_find_separate_debug_file (file, debug_dir, true, debuglink_name_getter, debuglink_check, &crc);
}

char *
oxel_follow_debugaltlink (oxel *file, const char *debug_dir)
{
  return _oxel_find_separate_debug_file (file, debug_dir, true, debugaltlink_name_getter, debugaltlink_check,
                                         nullptr);
}

char *
oxel_follow_build_id_debuglink (oxel *file, const char *debug_dir)
{
  const oxel_build_id *id = nullptr;
  return _oxel_find_separate_debug_file (file, debug_dir, false, build_id_name_getter, build_id_check, &id);
}

char *
oxel_dump_object_only_section (oxel *file)
{
  if (file == nullptr || file->object_only_section == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  char *path = temp_file_make (".obj-only.o");
  FILE *stream = oxel_fopen_cloexec (path, "wb");
  if (stream == nullptr)
    {
      unlink (path);
      free (path);
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return nullptr;
    }
  asection *section = file->object_only_section;
  oxel_byte *contents = nullptr;
  bool ok = oxel_read_entire_section (file, section, &contents);
  if (ok)
    {
      oxel_size_type size = contents == nullptr ? 0 : read_size (file, section);
      bool written = size == 0 || fwrite (contents, 1, size, stream) == size;
      written = fclose (stream) == 0 && written;
      stream = nullptr;
      if (!written)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          ok = false;
        }
    }
  free (contents);
  if (stream != nullptr)
    fclose (stream);
  if (!ok)
    {
      unlink (path);
      free (path);
      return nullptr;
    }
  return path;
}

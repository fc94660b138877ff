// Reading "!<arch>" archives and thin "!<thin>" ones: recognition, the
// long-name table, member headers, opening members (cached by the position
// of their header), walking them, their stat data, and what closing an
// archive releases. The symbol index readers are in index.cc, the members
// of thin archives in thin.cc.
#include "archive/archive-local.h"

#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "htab.h"

namespace
{
// One entry of a member cache, in the archive's arena.
struct cache_entry
{
  file_ptr position;
  oxel *member;
};

uint32_t
cache_hash (const void *entry)
{
  return (uint32_t) static_cast<const cache_entry *> (entry)->position;
}

int
cache_equal (const void *a, const void *b)
{
  return static_cast<const cache_entry *> (a)->position == static_cast<const cache_entry *> (b)->position;
}

int
collect_cached (void **slot, void *members)
{
  static_cast<std::vector<oxel *> *> (members)->push_back (static_cast<cache_entry *> (*slot)->member);
  return 1;
}

// Closes every member in the archive's cache and the cache itself. The
// members are told first that they no longer sit in a cache, so that their
// own closing leaves the table alone.
void
release_member_cache (oxel_archive_data *data)
{
  if (data->member_cache == nullptr)
    return;
  std::vector<oxel *> members;
  htab_walk_no_resize (data->member_cache, collect_cached, &members);
  for (oxel *member : members)
    {
      if (member->member_header != nullptr)
        member->member_header->cache = nullptr;
      oxel_close_without_writing (member);
    }
  htab_destroy (data->member_cache);
  data->member_cache = nullptr;
}

// What recognition leaves behind when another candidate wins.
void
archive_cleanup (oxel *archive)
{
  if (oxel_archive_data *data = _oxel_archive_data (archive))
    release_member_cache (data);
}

// A short read keeps the system-call error and otherwise becomes CODE.
void
short_read_error (oxel_error_type code)
{
  if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
    oxel_set_error (code);
}

// The size field: digits, then nothing but spaces up to the terminator.
bool
parse_size_field (const char *header, uint64_t *size)
{
  const char *field = header + ar_size_at;
  size_t i = 0;
  while (i < ar_size_width && field[i] == ' ')
    i++;
  if (!ar_parse_leading_number (field + i, ar_size_width - i, 10, size))
    return false;
  while (i < ar_size_width && field[i] >= '0' && field[i] <= '9')
    i++;
  for (; i < ar_size_width; i++)
    if (field[i] != ' ')
      return false;
  return true;
}

// A decimal number inside the name field from FROM on; *END is left at the
// first character after it. No digit gives 0.
bool
parse_name_number (const char *header, size_t from, uint64_t *value, size_t *end)
{
  uint64_t v = 0;
  size_t i = from;
  for (; i < ar_name_width && header[i] >= '0' && header[i] <= '9'; i++)
    {
      unsigned digit = header[i] - '0';
      if (v > (UINT64_MAX - digit) / 10)
        return false;
      v = v * 10 + digit;
    }
  *value = v;
  *end = i;
  return true;
}

oxel_archive_member_info *
new_member_info (const char *raw, size_t name_length)
{
  auto *info = static_cast<oxel_archive_member_info *> (
    oxel_heap_zalloc (sizeof (oxel_archive_member_info) + name_length + 1));
  if (info == nullptr)
    return nullptr;
  memcpy (info->raw_header, raw, ar_header_size);
  char *name = reinterpret_cast<char *> (info + 1);
  name[name_length] = '\0';
  info->name = name;
  return info;
}

char *
member_name_buffer (oxel_archive_member_info *info)
{
  return reinterpret_cast<char *> (info + 1);
}

// The length of a short name: up to the first NUL, else the first '/',
// else the first space within the longest name the vector allows.
size_t
short_name_length (const char *raw, size_t max)
{
  for (char end : {'\0', '/', ' '})
    if (const void *p = memchr (raw, end, max))
      return static_cast<const char *> (p) - raw;
  return max;
}
}

// ---------------------------------------------------------------------------
// Archive data.

oxel_archive_data *
_oxel_archive_data (oxel *file)
{
  if (file == nullptr || file->format != OXEL_KIND_ARCHIVE || file->format_data == nullptr)
    return nullptr;
  uint32_t tag;
  memcpy (&tag, file->format_data, sizeof tag);
  return tag == OXEL_ARCHIVE_DATA_TAG ? static_cast<oxel_archive_data *> (file->format_data) : nullptr;
}

oxel_archive_data *
_oxel_archive_new_data (oxel *archive)
{
  auto *data = static_cast<oxel_archive_data *> (oxel_arena_zalloc (archive, sizeof (oxel_archive_data)));
  if (data == nullptr)
    return nullptr;
  data->tag = OXEL_ARCHIVE_DATA_TAG;
  archive->format_data = data;
  return data;
}

bool
_oxel_archive_prepare (oxel *archive)
{
  return _oxel_archive_new_data (archive) != nullptr;
}

void *
_oxel_heap_read_bounded (oxel *file, oxel_size_type size, oxel_size_type count)
{
  ufile_ptr bound = oxel_file_size_bound (file);
  if ((bound != 0 && bound < count) || count > size)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  void *block = oxel_heap_alloc (size);
  if (block == nullptr)
    return nullptr;
  if (oxel_file_read (block, count, file) != (file_ptr) count)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      free (block);
      return nullptr;
    }
  return block;
}

void *
_oxel_arena_read_bounded (oxel *file, oxel_size_type size, oxel_size_type count)
{
  ufile_ptr bound = oxel_file_size_bound (file);
  if ((bound != 0 && bound < count) || count > size)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  void *block = oxel_arena_alloc (file, size);
  if (block == nullptr)
    return nullptr;
  if (oxel_file_read (block, count, file) != (file_ptr) count)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      oxel_arena_release (file, block);
      return nullptr;
    }
  return block;
}

// ---------------------------------------------------------------------------
// Recognition.

oxel_cleanup
oxel_generic_archive_recognise (oxel *archive)
{
  char magic[ar_magic_size];
  oxel_set_error (OXEL_ERROR_NONE);
  if (oxel_file_read (magic, sizeof magic, archive) != (file_ptr) sizeof magic)
    {
      short_read_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  archive->thin_archive = memcmp (magic, ar_thin_magic, ar_magic_size) == 0;
  if (!archive->thin_archive && memcmp (magic, ar_magic, ar_magic_size) != 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }

  oxel_archive_data *data = _oxel_archive_new_data (archive);
  if (data == nullptr)
    return nullptr;
  data->first_member_position = ar_magic_size;
  if (!archive->vector->read_archive_index (archive) || !archive->vector->read_long_names (archive))
    {
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      archive->format_data = nullptr;
      oxel_arena_release (archive, data);
      return nullptr;
    }

  // Without a named target the first member tells whether the archive
  // belongs to this vector at all: an archive of objects of another format
  // is only a weak match.
  if (archive->default_target_used && archive->has_index)
    {
      unsigned saved = archive->no_member_cache;
      archive->no_member_cache = 1;
      oxel *first = oxel_open_next_member (archive, nullptr);
      archive->no_member_cache = saved;
      if (first != nullptr)
        {
          first->default_target_used = 0;
          bool other_format = oxel_probe_format (first, OXEL_KIND_OBJECT) && first->vector != archive->vector;
          oxel_error_type error = oxel_last_error ();
          oxel_close_without_writing (first);
          oxel_set_error (other_format ? OXEL_ERROR_MEMBER_FORMAT_MISMATCH : error);
        }
    }
  return archive_cleanup;
}

// ---------------------------------------------------------------------------
// The long-name table.

bool
_oxel_read_long_name_table (oxel *archive)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  char name[ar_name_width];
  if (oxel_file_seek (archive, data->first_member_position, SEEK_SET) != 0)
    return false;
  if (oxel_file_read (name, sizeof name, archive) != (file_ptr) sizeof name)
    {
      oxel_set_error (OXEL_ERROR_NONE);
      return true;
    }
  if (oxel_file_seek (archive, data->first_member_position, SEEK_SET) != 0)
    return false;
  if (!ar_name_field_is (name, "ARFILENAMES/") && !ar_name_field_is (name, "//"))
    {
      data->long_names = nullptr;
      data->long_names_size = 0;
      return true;
    }

  oxel_archive_member_info *info = archive->vector->read_member_header (archive);
  if (info == nullptr)
    return false;
  oxel_size_type size = info->parsed_size;
  free (info);
  ufile_ptr bound = oxel_file_size_bound (archive);
  if ((bound != 0 && size > bound) || size == UINT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  auto *table = static_cast<char *> (_oxel_arena_read_bounded (archive, size + 1, size));
  if (table == nullptr)
    {
      short_read_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  // Names end in "/\n" or "\n"; a '\' in a path stands for '/'.
  for (oxel_size_type i = 0; i < size; i++)
    if (table[i] == '\n')
      {
        table[i] = '\0';
        if (i > 0 && table[i - 1] == '/')
          table[i - 1] = '\0';
      }
    else if (table[i] == '\\')
      table[i] = '/';
  table[size] = '\0';
  data->long_names = table;
  data->long_names_size = size;

  uint64_t next;
  if (!ar_round_even ((uint64_t) oxel_file_tell (archive), &next))
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  data->first_member_position = (file_ptr) next;
  return true;
}

// ---------------------------------------------------------------------------
// Member headers.

namespace
{
// What a member header says, before any name bytes that follow it are
// read: the reader that opens members and the walk over mapped bytes
// both parse headers here, so that they find the same members, names and
// faults.
struct parsed_header
{
  uint64_t size;          // of the data, a BSD 4.4 name included
  const char *name;       // null for a BSD 4.4 name, which follows the header
  size_t name_length;
  uint64_t bsd_name_length;
  uint64_t origin;
};

// Parses the header RAW of a member of ARCHIVE; false with the error set
// when it is damaged.
bool
parse_member_header (oxel *archive, const char *raw, const char *alternative, parsed_header *out)
{
  const char *terminator = raw + ar_terminator_at;
  uint64_t size;
  if (!((terminator[0] == '`' && terminator[1] == '\n')
        || (alternative != nullptr && terminator[0] == alternative[0] && terminator[1] == alternative[1]))
      || !parse_size_field (raw, &size))
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  *out = {size, nullptr, 0, 0, 0};

  oxel_archive_data *data = _oxel_archive_data (archive);
  size_t max = ar_name_max (archive->vector);
  if ((raw[0] == '/' || (raw[0] == ' ' && memchr (raw, '/', max) == nullptr)) && data != nullptr
      && data->long_names != nullptr)
    {
      // "/offset" into the long-name table, in a thin archive possibly
      // followed by ":origin", the header's position in a nested archive.
      uint64_t index;
      size_t end;
      if (!parse_name_number (raw, 1, &index, &end) || index >= data->long_names_size)
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return false;
        }
      if (archive->thin_archive && end < ar_name_width && raw[end] == ':'
          && (!parse_name_number (raw, end + 1, &out->origin, &end) || out->origin > (uint64_t) INT64_MAX))
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return false;
        }
      out->name = data->long_names + index;
      out->name_length = strlen (out->name);
    }
  else if (raw[0] == '/' && raw[1] >= '0' && raw[1] <= '9')
    {
      // A reference into a long-name table the archive does not have: no
      // name can be made of it, and an empty one would hide the member.
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  else if (memcmp (raw, "#1/", 3) == 0 && raw[3] >= '0' && raw[3] <= '9')
    {
      // BSD 4.4: the name is the first L bytes of the member's data.
      uint64_t length;
      size_t end;
      ufile_ptr bound = oxel_file_size_bound (archive);
      if (!parse_name_number (raw, 3, &length, &end) || length > size || (bound != 0 && length > bound))
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return false;
        }
      out->bsd_name_length = length;
      out->size = size - length;
    }
  else
    {
      out->name = raw;
      out->name_length = short_name_length (raw, max);
    }
  return true;
}

// Where the member after one whose data starts at HEADER_END and holds SIZE
// bytes has its header (in a thin archive, the data is elsewhere); false
// when that is no file position.
bool
next_member_position (const oxel *archive, uint64_t header_end, uint64_t size, file_ptr *position)
{
  uint64_t next = header_end;
  if (!archive->thin_archive && (__builtin_add_overflow (header_end, size, &next) || !ar_round_even (next, &next)))
    next = 0;
  if (next < header_end || next > (uint64_t) INT64_MAX)
    return false;
  *position = (file_ptr) next;
  return true;
}

// Whether a plain archive's member whose data starts at HEADER_END and holds
// SIZE bytes lies inside a file of BOUND bytes (0: not known).
bool
member_data_fits (file_ptr header_end, uint64_t size, ufile_ptr bound)
{
  return header_end >= 0
         && (bound == 0 || ((ufile_ptr) header_end <= bound && size <= bound - (ufile_ptr) header_end));
}
}

oxel_archive_member_info *
_oxel_read_member_header_with_magic (oxel *archive, const char *alternative)
{
  char raw[ar_header_size];
  oxel_set_error (OXEL_ERROR_NONE);
  file_ptr got = oxel_file_read (raw, sizeof raw, archive);
  if (got != (file_ptr) sizeof raw)
    {
      // Only nothing at all at a member boundary ends the archive: part of
      // a header means the file was cut, and the members that were in it
      // must not vanish without notice.
      short_read_error (got > 0 ? OXEL_ERROR_SHORT_FILE : OXEL_ERROR_MEMBERS_EXHAUSTED);
      return nullptr;
    }
  parsed_header header;
  if (!parse_member_header (archive, raw, alternative, &header))
    return nullptr;
  size_t length = header.name != nullptr ? header.name_length : (size_t) header.bsd_name_length;
  oxel_archive_member_info *info = new_member_info (raw, length);
  if (info == nullptr)
    return nullptr;
  if (header.name != nullptr)
    memcpy (member_name_buffer (info), header.name, length);
  else if (oxel_file_read (member_name_buffer (info), length, archive) != (file_ptr) length)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      free (info);
      return nullptr;
    }
  info->extra_size = header.bsd_name_length;
  info->origin = (file_ptr) header.origin;
  info->parsed_size = header.size;
  return info;
}

oxel_archive_member_info *
_oxel_generic_read_member_header (oxel *archive)
{
  return _oxel_read_member_header_with_magic (archive, nullptr);
}

// ---------------------------------------------------------------------------
// The member cache.

oxel *
_oxel_archive_cache_lookup (oxel *archive, file_ptr position)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr || data->member_cache == nullptr)
    return nullptr;
  cache_entry key = {position, nullptr};
  auto *entry = static_cast<cache_entry *> (htab_lookup (data->member_cache, &key));
  if (entry == nullptr)
    return nullptr;
  entry->member->exclude_from_export = archive->exclude_from_export;
  return entry->member;
}

bool
_oxel_archive_cache_add (oxel *archive, file_ptr position, oxel *member)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (data->member_cache == nullptr)
    {
      data->member_cache = htab_new_with_allocator (16, cache_hash, cache_equal, nullptr, calloc, free);
      if (data->member_cache == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
    }
  auto *entry = static_cast<cache_entry *> (oxel_arena_alloc (archive, sizeof (cache_entry)));
  if (entry == nullptr)
    return false;
  *entry = {position, member};
  void **slot = htab_slot_for (data->member_cache, entry, HTAB_ADD);
  if (slot == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  *slot = entry;
  if (member->member_header != nullptr)
    {
      member->member_header->cache = data->member_cache;
      member->member_header->cache_key = position;
    }
  return true;
}

void
_oxel_archive_unlink_from_parent (oxel *member)
{
  oxel_archive_member_info *info = member->member_header;
  if (info == nullptr || info->cache == nullptr)
    return;
  auto *cache = static_cast<htab_table *> (info->cache);
  cache_entry key = {info->cache_key, nullptr};
  void **slot = htab_slot_for (cache, &key, HTAB_NO_ADD);
  if (slot == nullptr || static_cast<cache_entry *> (*slot)->member != member)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  else
    htab_erase_slot (cache, slot);
  info->cache = nullptr;
}

// ---------------------------------------------------------------------------
// Opening members.

oxel *
_oxel_archive_new_member_record (oxel *archive)
{
  return _oxel_make_member_record (archive);
}

oxel *
_oxel_archive_member_at (oxel *archive, file_ptr position, oxel_link_info *link_info)
{
  if (_oxel_archive_data (archive) == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  if (position < 0)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return nullptr;
    }
  if (oxel *cached = _oxel_archive_cache_lookup (archive, position))
    return cached;

  if (oxel_file_seek (archive, position, SEEK_SET) != 0)
    return nullptr;
  oxel_archive_member_info *info = archive->vector->read_member_header (archive);
  if (info == nullptr)
    return nullptr;
  file_ptr header_end = oxel_file_tell (archive);

  oxel *member;
  if (!archive->thin_archive)
    {
      // The member's data must lie inside the archive.
      if (!member_data_fits (header_end, info->parsed_size, oxel_file_size_bound (archive)))
        {
          free (info);
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return nullptr;
        }
      member = _oxel_archive_new_member_record (archive);
      if (member == nullptr)
        {
          free (info);
          return nullptr;
        }
      if (oxel_assign_file_name (member, info->name) == nullptr)
        {
          free (info);
          oxel_close_without_writing (member);
          return nullptr;
        }
      member->member_offset = member->header_end_offset = (uint64_t) header_end;
    }
  else
    {
      bool nested;
      member = _oxel_thin_open_member (archive, info, header_end, link_info, &nested);
      if (member == nullptr)
        {
          free (info);
          return nullptr;
        }
      if (nested)
        {
          // The member belongs to the nested archive, which keeps it in its
          // own cache and header; here it only learns where the walk of the
          // thin archive goes on.
          free (info);
          member->header_end_offset = (uint64_t) header_end;
          member->flags |= archive->flags & (OXEL_COMPRESS | OXEL_DECOMPRESS | OXEL_COMPRESS_ELF_HEADER);
          member->linker_input = archive->linker_input;
          return member;
        }
    }

  member->member_header = info;
  member->flags |= archive->flags & (OXEL_COMPRESS | OXEL_DECOMPRESS | OXEL_COMPRESS_ELF_HEADER);
  member->linker_input = archive->linker_input;
  if (!archive->no_member_cache && !_oxel_archive_cache_add (archive, position, member))
    {
      oxel_error_type error = oxel_last_error ();
      oxel_close_without_writing (member);
      oxel_set_error (error);
      return nullptr;
    }
  return member;
}

oxel *
_oxel_generic_open_next_member (oxel *archive, oxel *previous)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  file_ptr position = data->first_member_position;
  if (previous != nullptr)
    {
      uint64_t size = previous->member_header != nullptr ? previous->member_header->parsed_size : 0;
      if (!next_member_position (archive, previous->header_end_offset, size, &position))
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return nullptr;
        }
    }
  return _oxel_archive_member_at (archive, position, nullptr);
}

bool
oxel_archive_place_at (oxel *archive, const oxel_byte *bytes, uint64_t size, uint64_t position,
                       oxel_member_place *place)
{
  if (_oxel_archive_data (archive) == nullptr || archive->direction == OXEL_DIRECTION_WRITE
      || archive->thin_archive || archive->containing_archive != nullptr
      || archive->vector->read_member_header != _oxel_generic_read_member_header
      || archive->vector->open_next_member != _oxel_generic_open_next_member || oxel_file_size_bound (archive) != size)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The header read as the reader reads it: nothing at all ends the
  // archive, part of a header is a cut file.
  oxel_set_error (OXEL_ERROR_NONE);
  if (position >= size)
    {
      oxel_set_error (position > (uint64_t) INT64_MAX ? OXEL_ERROR_ARCHIVE_CORRUPT : OXEL_ERROR_MEMBERS_EXHAUSTED);
      return false;
    }
  if (size - position < ar_header_size)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  const char *raw = reinterpret_cast<const char *> (bytes) + position;
  parsed_header header;
  if (!parse_member_header (archive, raw, nullptr, &header))
    return false;
  uint64_t header_end = position + ar_header_size;
  if (header.name == nullptr)
    {
      if (header.bsd_name_length > size - header_end)
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      // The name ends at a NUL inside it, as a member's file name does.
      header.name = raw + ar_header_size;
      header.name_length = strnlen (header.name, (size_t) header.bsd_name_length);
      header_end += header.bsd_name_length;
    }
  if (!member_data_fits ((file_ptr) header_end, header.size, size))
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  // A next header that is no file position is found damaged when reached.
  file_ptr next;
  if (!next_member_position (archive, header_end, header.size, &next))
    next = -1;
  *place = {position, header_end, header.size, (uint64_t) next, header.name, header.name_length};
  return true;
}

bool
oxel_archive_next_place (oxel *archive, const oxel_byte *bytes, uint64_t size, oxel_member_place *place)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // A member's bytes never start at 0, which marks the walk's start.
  uint64_t position = place->offset == 0 ? (uint64_t) data->first_member_position : place->next;
  return oxel_archive_place_at (archive, bytes, size, position, place);
}

oxel *
oxel_open_next_member (oxel *archive, oxel *previous)
{
  if (archive->format != OXEL_KIND_ARCHIVE || archive->direction == OXEL_DIRECTION_WRITE)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  return archive->vector->open_next_member (archive, previous);
}

oxel *
_oxel_generic_member_at_index (oxel *archive, int64_t index)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  if (index < 0 || (uint64_t) index >= data->symbol_count)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  oxel_archive_symbol_entry *entries = _oxel_archive_index_entries (archive, data);
  if (entries == nullptr)
    return nullptr;
  file_ptr position = entries[index].member_offset;
  ufile_ptr bound = oxel_file_size_bound (archive);
  if (position < 0 || (bound != 0 && (ufile_ptr) position >= bound))
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return nullptr;
    }
  return _oxel_archive_member_at (archive, position, nullptr);
}

int64_t
oxel_archive_index_next (oxel *archive, int64_t previous, oxel_archive_symbol_entry **entry)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr || !archive->has_index)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  uint64_t next = previous < 0 ? 0 : (uint64_t) previous + 1;
  if (next >= data->symbol_count)
    return -1;
  oxel_archive_symbol_entry *entries = _oxel_archive_index_entries (archive, data);
  if (entries == nullptr)
    return -1;
  *entry = &entries[next];
  return (int64_t) next;
}

oxel *
oxel_archive_index_member (oxel *archive, int64_t at)
{
  return archive->vector->member_at_index (archive, at);
}

uint64_t
oxel_member_origin (const oxel *member)
{
  if (member->thin_archive && member->member_header != nullptr)
    return (uint64_t) member->member_header->origin;
  return (uint64_t) member->member_offset;
}

bool
oxel_archive_set_first_member (oxel *archive, oxel *member)
{
  archive->first_member = member;
  return true;
}

// ---------------------------------------------------------------------------
// Stat data of a member.

int
oxel_generic_stat_member (oxel *member, struct stat *record)
{
  const oxel_archive_member_info *info = member->member_header;
  if (info == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  const char *raw = info->raw_header;
  uint64_t date, uid, gid, mode;
  if (!ar_parse_leading_number (raw + ar_date_at, ar_date_width, 10, &date)
      || !ar_parse_leading_number (raw + ar_uid_at, ar_uid_width, 10, &uid)
      || !ar_parse_leading_number (raw + ar_gid_at, ar_gid_width, 10, &gid)
      || !ar_parse_leading_number (raw + ar_mode_at, ar_mode_width, 8, &mode))
    return -1;
  memset (record, 0, sizeof *record);
  record->st_mtime = (time_t) date;
  record->st_uid = (uid_t) uid;
  record->st_gid = (gid_t) gid;
  record->st_mode = (mode_t) mode;
  record->st_size = (off_t) info->parsed_size;
  return 0;
}

// ---------------------------------------------------------------------------
// Closing.

bool
_oxel_archive_release_on_close (oxel *file)
{
  bool ok = true;
  if (file->format == OXEL_KIND_ARCHIVE && (file->direction & OXEL_DIRECTION_WRITE) != 0)
    while (oxel *member = file->first_member)
      {
        file->first_member = member->next_member;
        member->next_member = nullptr;
        if (!oxel_close_without_writing (member))
          ok = false;
      }

  while (oxel *nested = file->nested_archives)
    {
      file->nested_archives = nested->next_member;
      nested->next_member = nullptr;
      if (!oxel_close_file (nested))
        ok = false;
    }
  if (oxel_archive_data *data = _oxel_archive_data (file))
    {
      release_member_cache (data);
      if (file->plugin_fd > 0)
        {
          close (file->plugin_fd);
          file->plugin_fd = -1;
        }
    }
  _oxel_archive_unlink_from_parent (file);
  return ok;
}

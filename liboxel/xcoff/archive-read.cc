// Reading AIX archives, small ("<aiaff>\n") and big ("<bigaf>\n"):
// recognition, the symbol tables (one in the small layout, one for 32-bit
// and one for 64-bit members in the big layout), member headers and the
// member chain. Members are linked by offsets stored in their headers, so
// a damaged chain can point back into itself: every header and its
// contents claim their byte range, and a claim that overlaps one already
// made ends the walk as a malformed archive.
#include "xcoff-archive.h"

#include "archive/archive-local.h"

#include <cstdlib>
#include <sys/stat.h>

using namespace xcoff_ar;

// Parses a fixed-width text field that need not end in a NUL: leading spaces are skipped, and the
// first character that is no digit in BASE ends the number. A blank field gives 0. In base 8,
// "644" followed by spaces gives 420.
uint64_t
xcoff_archive_field (const char *text, size_t width, unsigned base)
{
  size_t i = 0;
  while (i < width && text[i] == ' ')
    i++;
  uint64_t value = 0;
  for (; i < width && text[i] >= '0' && text[i] < char ('0' + base); i++)
    {
      unsigned digit = unsigned (text[i] - '0');
      // The test runs before the multiplication, so the value cannot wrap. UINT64_MAX therefore
      // stands for "too large", and callers catch it with their own upper bounds.
      if (value > (UINT64_MAX - digit) / base)
        return UINT64_MAX;
      value = value * base + digit;
    }
  return value;
}

// Null when the archive carries no data yet, so the slot functions below test the result before
// they use it.
xcoff_archive_data *
xcoff_archive_private (oxel *archive)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  return data != nullptr ? static_cast<xcoff_archive_data *> (data->format_archive_data) : nullptr;
}

namespace
{
uint64_t
header_field (const char *header, field f)
{
  return xcoff_archive_field (header + f.at, f.width);
}

// A member header does not say which layout it has; the magic at the start of the file header
// decides for the whole archive.
const member_layout &
layout_of (const char *file_header)
{
  return xcoff_archive_is_big (file_header) ? big_member : small_member;
}

// Keeps a system call failure that is already recorded, since it tells more than CODE does. Other
// errors are replaced.
void
short_read_error (oxel_error_type code)
{
  if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
    oxel_set_error (code);
}

// The recognition leaves nothing that another candidate would have to undo:
// the data lives in the arena the prober rolls back.
void
no_cleanup (oxel *)
{
}

// Reads the table of member-header offsets and names at the offset held by
// TABLE_FIELD of the file header; WORD is 4 (small) or 8 (big).
bool
read_symbol_table (oxel *archive, const char *file_header, field table_field, unsigned word)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  uint64_t offset = header_field (file_header, table_field);
  // An offset of zero means the archive has no such table. That is a success without an index, not
  // a malformed archive.
  if (offset == 0)
    {
      archive->has_index = 0;
      return true;
    }
  bool big = xcoff_archive_is_big (file_header);
  const member_layout &layout = layout_of (file_header);
  size_t header_size = big ? big_member_header_size : small_member_header_size;
  // Sized for the big layout, so that one buffer serves both; header_size says how much of it is
  // in use.
  char header[big_member_header_size];
  if (offset > (uint64_t) INT64_MAX || oxel_file_seek (archive, (file_ptr) offset, SEEK_SET) != 0)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  if (oxel_file_read (header, header_size, archive) != (file_ptr) header_size)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  uint64_t name_length = header_field (header, layout.name_length);
  // The name is padded to an even length and followed by a two-byte terminator. A name of 5 bytes
  // is skipped with 5 + 1 + 2 = 8, which leaves the file at the table's contents.
  if (oxel_file_seek (archive, (file_ptr) (name_length + (name_length & 1) + 2), SEEK_CUR) != 0)
    return false;

  uint64_t size = header_field (header, layout.size);
  // The contents start with the symbol count, so they must hold at least one word before it is
  // loaded.
  if (size < word)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // An overflowed size field would make size + 1 below wrap to zero.
  if (size == UINT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  // One byte more than the contents is asked for, to hold the NUL stored below.
  auto *contents = static_cast<oxel_byte *> (_oxel_arena_read_bounded (archive, size + 1, size));
  if (contents == nullptr)
    return false;
  contents[size] = '\0';

  uint64_t count = word == 4 ? oxel_load_be32 (contents) : oxel_load_be64 (contents);
  // The count takes one word and each symbol one more, so count + 1 words must fit. With 4-byte
  // words and a size of 12 there are 3 words: a count of 2 passes here and 3 is refused.
  if (count >= size / word)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // An empty table still gets one entry, so that the request is not for zero bytes.
  auto *entries = static_cast<oxel_archive_symbol_entry *> (
    oxel_arena_alloc (archive, (count == 0 ? 1 : count) * sizeof (oxel_archive_symbol_entry)));
  if (entries == nullptr)
    return false;
  const oxel_byte *offsets = contents + word;
  for (uint64_t i = 0; i < count; i++)
    {
      uint64_t member = word == 4 ? oxel_load_be32 (offsets + i * word) : oxel_load_be64 (offsets + i * word);
      // An offset that file_ptr cannot hold is stored as -1 instead of turning into some other
      // negative number.
      entries[i].member_offset = member > (uint64_t) INT64_MAX ? -1 : (file_ptr) member;
    }
  // The names follow the offsets; the NUL after the contents ends the last.
  const char *name = reinterpret_cast<const char *> (offsets + count * word);
  const char *end = reinterpret_cast<const char *> (contents + size);
  for (uint64_t i = 0; i < count; i++)
    {
      // If the last name lacks its own NUL, strlen stops at the one added at contents[size], and
      // name then lands one past end. Hence >= and not ==.
      if (name >= end)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      // Names are not copied: the entries point into contents, which has to live as long as they
      // do.
      entries[i].name = name;
      name += strlen (name) + 1;
    }
  // The table is published only after every name has been checked, so a failure above leaves the
  // symbol fields untouched.
  data->symbols = entries;
  data->symbol_count = count;
  archive->has_index = 1;
  return true;
}

// Recognition of both layouts; WANT_BIG_ONLY for the 64-bit vectors.
oxel_cleanup
recognize (oxel *archive, bool want_big_only, bool (*read_index) (oxel *))
{
  char magic[magic_size];
  // Clears any earlier error, because short_read_error would otherwise take a stale system call
  // failure for one of this probe.
  oxel_set_error (OXEL_ERROR_NONE);
  if (oxel_file_read (magic, magic_size, archive) != (file_ptr) magic_size)
    {
      short_read_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  bool big = memcmp (magic, big_magic, magic_size) == 0;
  if (!big && (want_big_only || memcmp (magic, small_magic, magic_size) != 0))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }

  oxel_archive_data *data = _oxel_archive_new_data (archive);
  if (data == nullptr)
    return nullptr;
  // Detaches the data before releasing it, so that the archive does not keep a pointer to released
  // memory.
  auto fail = [&] () -> oxel_cleanup {
    archive->format_data = nullptr;
    oxel_arena_release (archive, data);
    return nullptr;
  };
  // Zeroed memory matters here: a null ranges pointer tells claim_range that no list exists yet.
  auto *own = static_cast<xcoff_archive_data *> (oxel_arena_zalloc (archive, sizeof (xcoff_archive_data)));
  if (own == nullptr)
    return fail ();
  data->format_archive_data = own;

  size_t size = big ? big_file_header_size : small_file_header_size;
  // The magic has already been read from the file, so it is copied in and the next read continues
  // right behind it.
  memcpy (own->header_copy, magic, magic_size);
  if (oxel_file_read (own->header_copy + magic_size, size - magic_size, archive) != (file_ptr) (size - magic_size))
    {
      short_read_error (OXEL_ERROR_FORMAT_MISMATCH);
      return fail ();
    }
  own->header = own->header_copy;
  own->member_header_size = big ? big_member_header_size : small_member_header_size;
  uint64_t first = header_field (own->header, big ? big_first_member : small_first_member);
  // An offset out of range becomes -1. open_next casts it back to unsigned, finds it above
  // INT64_MAX and reports a malformed archive.
  data->first_member_position = first > (uint64_t) INT64_MAX ? -1 : (file_ptr) first;

  // Has to come last: the index readers get at the file header through the private data filled in
  // above.
  if (!read_index (archive))
    return fail ();
  return no_cleanup;
}

// The range list as a walk starts it: the file header alone.
bool
reset_ranges (oxel *archive, xcoff_archive_data *own)
{
  // The first node is reused by later walks. Resetting it also drops the links to the ranges of
  // the walk before.
  if (own->ranges == nullptr)
    {
      own->ranges = static_cast<xcoff_member_range *> (oxel_arena_alloc (archive, sizeof (xcoff_member_range)));
      if (own->ranges == nullptr)
        return false;
    }
  bool big = xcoff_archive_is_big (own->header);
  *own->ranges = {0, big ? big_file_header_size : small_file_header_size, nullptr};
  own->member_header_size = big ? big_member_header_size : small_member_header_size;
  return true;
}

// Claims [START, END) for a member: false with "malformed archive" when
// the range is empty or meets a range already claimed. Claims that lie
// close together are merged, so a sound archive keeps one range.
bool
claim_range (oxel *archive, xcoff_archive_data *own, uint64_t start, uint64_t end)
{
  // A member reached through the index before any walk starts the list.
  if (own->ranges == nullptr && !reset_ranges (archive, own))
    return false;
  // The list is sorted and its first range starts at 0, so a start below that range's end is bound
  // to overlap it.
  if (end <= start || own->ranges->end > start)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  xcoff_member_range *lo = own->ranges;
  // Stops at the last range that ends at or before START. The one after it, if there is one, ends
  // beyond START, so it overlaps exactly when it begins before END.
  while (lo->next != nullptr && lo->next->end <= start)
    lo = lo->next;
  xcoff_member_range *hi = lo->next;
  if (hi != nullptr && hi->start < end)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  // A member with a non-empty name needs its header, at least 2 bytes of padded name and 2 of
  // terminator. A smaller hole cannot hold one and may be swallowed. If the gap were 100 and the
  // list just [0, 60), claiming [70, 200) would give [0, 200), and claiming [500, 600) next would
  // add a second range.
  uint64_t gap = own->member_header_size + 4;
  if (start - lo->end < gap)
    {
      lo->end = end;
      // The new claim may also close the hole up to the following range; the two then become one
      // and hi drops out of the list.
      if (hi != nullptr && hi->start - end < gap)
        {
          lo->end = hi->end;
          lo->next = hi->next;
        }
      return true;
    }
  // Close to the following range only, which grows downwards. The order holds because lo ends at
  // or before START.
  if (hi != nullptr && hi->start - end < gap)
    {
      hi->start = start;
      return true;
    }
  auto *range = static_cast<xcoff_member_range *> (oxel_arena_alloc (archive, sizeof (xcoff_member_range)));
  if (range == nullptr)
    return false;
  *range = {start, end, hi};
  lo->next = range;
  return true;
}

// Follows the chain by one step. A null PREVIOUS starts a new walk; otherwise the next offset is
// parsed from the header text kept with PREVIOUS.
oxel *
open_next (oxel *archive, oxel *previous, bool big_only)
{
  xcoff_archive_data *own = xcoff_archive_private (archive);
  if (own == nullptr || own->header == nullptr || (big_only && !xcoff_archive_is_big (own->header)))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  bool big = xcoff_archive_is_big (own->header);
  uint64_t next;
  if (previous == nullptr)
    {
      // Without the reset, a second walk would collide with the claims of the first.
      if (!reset_ranges (archive, own))
        return nullptr;
      next = (uint64_t) _oxel_archive_data (archive)->first_member_position;
    }
  else
    {
      const oxel_archive_member_info *info = previous->member_header;
      if (info == nullptr || info->format_header == nullptr)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return nullptr;
        }
      next = header_field (info->format_header, layout_of (own->header).next);
    }

  // The chain ends at zero, or where it runs into the member table or the symbol table, which have
  // member headers but are not ordinary members.
  if (next == 0 || next == header_field (own->header, big ? big_member_table : small_member_table)
      || next == header_field (own->header, big ? big_symbol_table : small_symbol_table))
    {
      oxel_set_error (OXEL_ERROR_MEMBERS_EXHAUSTED);
      return nullptr;
    }
  // Catches both an overflowed next field and a first member position of -1.
  if (next > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return nullptr;
    }
  if (previous != nullptr)
    {
      const oxel_archive_member_info *info = previous->member_header;
      // Steps back from the contents over the terminator, padding, name and header. With contents
      // at 500, 10 extra bytes and a 100-byte header, the header lies at 390; a next offset of 390
      // would be a member linked to itself.
      uint64_t own_header = previous->member_offset - info->extra_size - own->member_header_size;
      if (next == own_header)
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return nullptr;
        }
    }
  // A member opened before claims its range again for this walk, so that a
  // chain leading back to it ends instead of going round for ever.
  if (oxel *cached = _oxel_archive_cache_lookup (archive, (file_ptr) next))
    {
      const oxel_archive_member_info *info = cached->member_header;
      if (info == nullptr
          || !claim_range (archive, own, next, cached->member_offset + info->parsed_size))
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          return nullptr;
        }
      return cached;
    }
  // No claim is made on this path; xcoff_read_member_header makes it once the header has been
  // parsed and the size is known.
  return _oxel_archive_member_at (archive, (file_ptr) next, nullptr);
}
}

// ---------------------------------------------------------------------------
// The operations of the archive slots.

bool
xcoff_read_archive_index (oxel *archive)
{
  xcoff_archive_data *own = xcoff_archive_private (archive);
  if (own == nullptr || own->header == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // In the big layout this reads the table for 32-bit members, with 8-byte words; the small layout
  // has a single table with 4-byte words.
  if (xcoff_archive_is_big (own->header))
    return read_symbol_table (archive, own->header, big_symbol_table, 8);
  return read_symbol_table (archive, own->header, small_symbol_table, 4);
}

bool
xcoff64_read_archive_index (oxel *archive)
{
  xcoff_archive_data *own = xcoff_archive_private (archive);
  // Only the big layout has a separate table for 64-bit members, so a small archive is refused.
  if (own == nullptr || own->header == nullptr || !xcoff_archive_is_big (own->header))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  return read_symbol_table (archive, own->header, big_symbol_table64, 8);
}

// Accepts either layout, and pairs the probe with the reader that handles both.
oxel_cleanup
xcoff_archive_recognize (oxel *archive)
{
  return recognize (archive, false, xcoff_read_archive_index);
}

oxel_cleanup
xcoff64_archive_recognize (oxel *archive)
{
  return recognize (archive, true, xcoff64_read_archive_index);
}

// Expects the file to be positioned at a member header and leaves it at the member's contents. The
// result is a heap block that the caller takes over.
oxel_archive_member_info *
xcoff_read_member_header (oxel *archive)
{
  xcoff_archive_data *own = xcoff_archive_private (archive);
  if (own == nullptr || own->header == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  const member_layout &layout = layout_of (own->header);
  size_t header_size = xcoff_archive_is_big (own->header) ? big_member_header_size : small_member_header_size;
  file_ptr start = oxel_file_tell (archive);
  if (start < 0)
    return nullptr;
  char header[big_member_header_size];
  if (oxel_file_read (header, header_size, archive) != (file_ptr) header_size)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  uint64_t name_length = header_field (header, layout.name_length);
  // Checked before the length goes into the allocation size; this also stops a length field that
  // overflowed.
  if (name_length > oxel_file_size_bound (archive))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }

  // One block holds the info, a copy of the raw header, and the name with its NUL, so a single
  // free releases them all. The copy is needed later, when open_next and xcoff_stat_member parse
  // further fields from it.
  auto *info = static_cast<oxel_archive_member_info *> (
    oxel_heap_zalloc (sizeof (oxel_archive_member_info) + header_size + name_length + 1));
  if (info == nullptr)
    return nullptr;
  char *copy = reinterpret_cast<char *> (info + 1);
  char *name = copy + header_size;
  memcpy (copy, header, header_size);
  if (oxel_file_read (name, name_length, archive) != (file_ptr) name_length)
    {
      short_read_error (OXEL_ERROR_SHORT_FILE);
      free (info);
      return nullptr;
    }
  name[name_length] = '\0';
  uint64_t size = header_field (header, layout.size);
  info->format_header = copy;
  info->format_header_size = (uint32_t) header_size;
  info->parsed_size = size;
  // The distance from the end of the header to the contents: a name of 7 bytes gives 7 + 1 + 2 =
  // 10.
  info->extra_size = name_length + (name_length & 1) + 2;
  info->name = name;

  uint64_t contents = (uint64_t) start + header_size + info->extra_size;
  uint64_t end;
  // The name has been read already, so only the padding and terminator are skipped. The claim
  // stands last, so that a member whose end overflows or exceeds INT64_MAX leaves no range behind.
  if (oxel_file_seek (archive, (file_ptr) ((name_length & 1) + 2), SEEK_CUR) != 0
      || __builtin_add_overflow (contents, size, &end) || end > (uint64_t) INT64_MAX
      || !claim_range (archive, own, (uint64_t) start, end))
    {
      free (info);
      // Set after the claim, so each failure of the condition above is reported as a malformed
      // archive, whatever error was recorded before.
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return nullptr;
    }
  return info;
}

oxel *
xcoff_open_next_member (oxel *archive, oxel *previous)
{
  return open_next (archive, previous, false);
}

oxel *
xcoff64_open_next_member (oxel *archive, oxel *previous)
{
  return open_next (archive, previous, true);
}

int
xcoff_stat_member (oxel *member, struct stat *record)
{
  const oxel_archive_member_info *info = member->member_header;
  if (info == nullptr || info->format_header == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  // Only the member is at hand here, so the length of its saved header tells the layouts apart.
  const member_layout &layout
    = info->format_header_size == big_member_header_size ? big_member : small_member;
  const char *h = info->format_header;
  // Fields of the record that the header does not supply read as zero.
  memset (record, 0, sizeof *record);
  record->st_mtime = (time_t) header_field (h, layout.date);
  record->st_uid = (uid_t) header_field (h, layout.uid);
  record->st_gid = (gid_t) header_field (h, layout.gid);
  // The mode is octal text, unlike the other fields, hence the explicit base.
  record->st_mode = (mode_t) xcoff_archive_field (h + layout.mode.at, layout.mode.width, 8);
  record->st_size = (off_t) info->parsed_size;
  return 0;
}

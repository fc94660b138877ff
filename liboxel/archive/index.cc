// The symbol index of an archive: reading its three layouts (System V "/",
// 64-bit "/SYM64/" and BSD "__.SYMDEF"), collecting the index of an archive
// being written from its members' symbols, and writing each layout.
//
// An index maps symbol names to the position of the header of the member
// that defines them. The System V and 64-bit layouts hold big-endian numbers
// whatever the target's byte order; the BSD layout uses the vector's header
// byte order. Recognition reads the index's words a piece at a time through
// a small buffer and checks them; the entries (and the copy of the names
// they point into) are made in the archive's arena when first asked for.
// Programs that only walk the members, as the size and symbol listers do,
// so never pay for an entry array and a name copy of fresh memory, which
// on some hosts costs a page-fault trap per page and was the larger part of
// their time on a big archive.
#include "archive/archive-local.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Where an index member's data lies in the archive.
struct index_member
{
  oxel *archive;
  file_ptr start;
  oxel_size_type size;
};

// Reads the header of the index member at the current position. Its data
// size must be at least MINIMUM (else the archive is corrupt) and fit in
// the file (else TOO_BIG).
bool
open_index_member (oxel *archive, oxel_size_type minimum, oxel_error_type too_big, index_member *member)
{
  oxel_archive_member_info *info = archive->vector->read_member_header (archive);
  if (info == nullptr)
    return false;
  oxel_size_type size = info->parsed_size;
  free (info);
  if (size < minimum)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  ufile_ptr bound = oxel_file_size_bound (archive);
  file_ptr start = oxel_file_tell (archive);
  if (start < 0)
    return false;
  if ((bound != 0 && size > bound) || size > (uint64_t) (INT64_MAX - start))
    {
      oxel_set_error (too_big);
      return false;
    }
  *member = {archive, start, size};
  return true;
}

// Reads COUNT bytes at FROM within MEMBER's data; a short read is a corrupt
// archive unless a system call failed.
bool
read_member_bytes (const index_member &member, uint64_t from, void *buffer, size_t count)
{
  if (oxel_file_seek (member.archive, member.start + (file_ptr) from, SEEK_SET) != 0)
    return false;
  if (oxel_file_read (buffer, count, member.archive) != (file_ptr) count)
    {
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  return true;
}

// Whether the member's data is all in the file, as reading it whole would
// tell: a member cut short is refused before anything in it is believed.
bool
member_is_whole (const index_member &member)
{
  oxel_byte last;
  return read_member_bytes (member, member.size - 1, &last, 1);
}

// Calls VISIT (bytes, n) for the COUNT records of WIDTH bytes that start at
// FROM within MEMBER's data, read a piece of N records at a time.
template <typename Visit>
bool
for_each_piece (const index_member &member, uint64_t from, uint64_t count, unsigned width, Visit visit)
{
  oxel_byte piece[16384];
  const uint64_t per_piece = sizeof piece / width;
  for (uint64_t done = 0; done < count;)
    {
      uint64_t n = std::min (count - done, per_piece);
      if (!read_member_bytes (member, from + done * width, piece, (size_t) (n * width)))
        return false;
      visit (piece, n);
      done += n;
    }
  return true;
}

// Calls VISIT (bytes) for each of the COUNT records of WIDTH bytes that start
// at FROM within MEMBER's data.
template <typename Visit>
bool
for_each_record (const index_member &member, uint64_t from, uint64_t count, unsigned width, Visit visit)
{
  return for_each_piece (member, from, count, width, [&] (const oxel_byte *piece, uint64_t n) {
    for (uint64_t i = 0; i < n; i++)
      visit (piece + i * width);
  });
}

// The largest of N big-endian words of WIDTH bytes at P. An index has a
// word for each symbol of the archive, tens of thousands of them: a loop
// the compiler can widen finds the largest, and only that one is checked
// against the file's end.
template <unsigned Width>
uint64_t
largest_word (const oxel_byte *p, uint64_t n)
{
  uint64_t largest = 0;
  for (uint64_t i = 0; i < n; i++, p += Width)
    {
      uint64_t v = 0;
      for (unsigned b = 0; b < Width; b++)
        v = v << 8 | p[b];
      largest = v > largest ? v : largest;
    }
  return largest;
}

uint64_t
load_word (const oxel_byte *p, unsigned width)
{
  return width == 4 ? oxel_load_be32 (p) : oxel_load_be64 (p);
}

// Whether an index entry names a member past the end of the file (of BOUND
// bytes, 0 when unknown): a member that was cut off.
bool
names_member_past_end (file_ptr member_offset, ufile_ptr bound)
{
  return bound != 0 && (member_offset < 0 || (ufile_ptr) member_offset >= bound);
}

// Where the members after an index start: the current position, even.
bool
note_first_member (oxel *archive, oxel_archive_data *data)
{
  uint64_t next;
  file_ptr here = oxel_file_tell (archive);
  if (here < 0 || !ar_round_even ((uint64_t) here, &next) || next > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  data->first_member_position = (file_ptr) next;
  return true;
}

// Makes MEMBER, of LAYOUT with COUNT entries, the archive's index, once the
// members after it are found; the position is left at the first of them.
// An index that names members past the end of the file is kept (the
// members before the cut are still there), with a warning.
bool
install_index (oxel *archive, oxel_archive_data *data, const index_member &member, ar_index_layout layout,
               uint64_t count, bool past_end)
{
  if (oxel_file_seek (archive, member.start + (file_ptr) member.size, SEEK_SET) != 0
      || !note_first_member (archive, data) || oxel_file_seek (archive, data->first_member_position, SEEK_SET) != 0)
    return false;
  if (past_end)
    _oxel_report_error ("%s: archive index names a member past the end of the file", archive->filename);
  data->symbols = nullptr;
  data->symbol_count = count;
  data->index_position = member.start;
  data->index_size = member.size;
  data->index_layout = layout;
  archive->has_index = 1;
  return true;
}

// Reads the System V index ("/", 32-bit words: WIDTH 4) or the 64-bit one
// ("/SYM64/", WIDTH 8) at the current position: a big-endian count, as many
// big-endian member offsets, then the names. Leaves the position at the
// first member after it.
bool
read_word_index (oxel *archive, oxel_archive_data *data, unsigned width)
{
  index_member member;
  oxel_byte word[8];
  if (!open_index_member (archive, width, OXEL_ERROR_ARCHIVE_CORRUPT, &member) || !member_is_whole (member)
      || !read_member_bytes (member, 0, word, width))
    return false;
  uint64_t count = load_word (word, width);
  if ((member.size - width) / width < count)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  ufile_ptr bound = oxel_file_size_bound (archive);
  uint64_t largest = 0;
  if (!for_each_piece (member, width, count, width, [&] (const oxel_byte *piece, uint64_t n) {
        uint64_t l = width == 4 ? largest_word<4> (piece, n) : largest_word<8> (piece, n);
        largest = l > largest ? l : largest;
      }))
    return false;
  // An offset that is no file position (negative as one) lies past any end.
  bool past_end = bound != 0 && (largest > (uint64_t) INT64_MAX || largest >= bound);
  return install_index (archive, data, member, width == 4 ? ar_index_words32 : ar_index_words64, count, past_end);
}

// Fills COUNT entries from an array of big-endian offsets of WIDTH bytes
// and the NUL-terminated names that follow it up to END (which holds a NUL).
// Names that run out leave the remaining entries with empty names.
void
fill_entries (oxel_archive_symbol_entry *entries, uint64_t count, const oxel_byte *offsets, unsigned width,
              const char *names, const char *end)
{
  const char *p = names;
  for (uint64_t i = 0; i < count; i++)
    {
      entries[i].member_offset = (file_ptr) load_word (offsets + i * width, width);
      entries[i].name = p;
      if (p < end)
        {
          p += strnlen (p, end - p);
          if (p < end)
            p++;
        }
    }
}

// Makes the entries of an index of LAYOUT from RAW, its SIZE bytes followed
// by a NUL; false when they are not the COUNT entries that recognition
// found (the file changed since).
bool
make_entries (ar_index_layout layout, const oxel_byte *raw, oxel_size_type size, uint64_t count,
              oxel_archive_symbol_entry *entries)
{
  const char *text = reinterpret_cast<const char *> (raw);
  if (layout == ar_index_words32 || layout == ar_index_words64)
    {
      unsigned width = layout == ar_index_words32 ? 4 : 8;
      if (load_word (raw, width) != count)
        return false;
      fill_entries (entries, count, raw + width, width, text + width + width * count, text + size);
      return true;
    }
  uint64_t (*load) (const void *) = layout == ar_index_bsd_big ? oxel_load_be32 : oxel_load_le32;
  uint64_t bytes = load (raw);
  if (bytes != count * 8)
    return false;
  const char *strings = text + 4 + bytes + 4;
  oxel_size_type string_size = size - 8 - bytes;
  for (uint64_t i = 0; i < count; i++)
    {
      const oxel_byte *e = raw + 4 + 8 * i;
      uint64_t name_offset = load (e);
      if (name_offset >= string_size)
        return false;
      // The string area ends at the NUL after the member, so every name
      // stops inside it.
      entries[i].name = strings + name_offset;
      entries[i].member_offset = (file_ptr) load (e + 4);
    }
  return true;
}

// Reads the 16-byte name field at the current position and steps back.
// 0: no more bytes; -1: failure; 1: read.
int
peek_name_field (oxel *archive, char *name)
{
  file_ptr here = oxel_file_tell (archive);
  file_ptr n = oxel_file_read (name, ar_name_width, archive);
  if (n == 0)
    return 0;
  if (n != (file_ptr) ar_name_width)
    {
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return -1;
    }
  return oxel_file_seek (archive, here, SEEK_SET) == 0 ? 1 : -1;
}
}

// ---------------------------------------------------------------------------
// Reading.

bool
oxel_read_archive_index (oxel *archive)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (oxel_file_seek (archive, data->first_member_position, SEEK_SET) != 0)
    return false;
  char name[ar_name_width];
  switch (peek_name_field (archive, name))
    {
    case 0:
      return true;
    case -1:
      return false;
    }
  if (ar_name_field_is (name, "__.SYMDEF") || ar_name_field_is (name, "__.SYMDEF/"))
    return _oxel_read_bsd_index (archive);
  if (ar_name_field_is (name, "/"))
    return _oxel_read_sysv_index (archive);
  if (ar_name_field_is (name, "/SYM64/"))
    return _oxel_read_sym64_index (archive);
  if (memcmp (name, "#1/", 3) == 0 && name[3] >= '1' && name[3] <= '9')
    {
      // A BSD 4.4 name: the index when the name it holds is "__.SYMDEF" or
      // "__.SYMDEF SORTED", padded with NULs to its length (some archivers
      // use 12 bytes, others 20).
      char digits[ar_name_width - 2];
      memcpy (digits, name + 3, sizeof digits - 1);
      digits[sizeof digits - 1] = '\0';
      unsigned long length = strtoul (digits, nullptr, 10);
      char ahead[ar_header_size + 20];
      if (length >= 9 && length <= 20)
        {
          file_ptr here = oxel_file_tell (archive);
          file_ptr n = oxel_file_read (ahead, ar_header_size + length, archive);
          if (oxel_file_seek (archive, here, SEEK_SET) != 0)
            return false;
          const char *held = ahead + ar_header_size;
          size_t used = strnlen (held, length);
          if (n == (file_ptr) (ar_header_size + length)
              && ((used == 9 && memcmp (held, "__.SYMDEF", 9) == 0)
                  || (used == 16 && memcmp (held, "__.SYMDEF SORTED", 16) == 0)))
            return _oxel_read_bsd_index (archive);
        }
    }
  archive->has_index = 0;
  return true;
}

bool
_oxel_read_bsd_index (oxel *archive)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  index_member member;
  oxel_byte first[4];
  if (!open_index_member (archive, 8, OXEL_ERROR_SHORT_FILE, &member) || !member_is_whole (member)
      || !read_member_bytes (member, 0, first, 4))
    return false;

  // The index's words are in the byte order of the archiver that wrote it,
  // which need not be the members' (some write little-endian indexes for
  // big-endian objects). The order whose counts fit the member is taken; an
  // index that fits in neither is dropped with a warning, the archive stays
  // readable.
  oxel_size_type size = member.size;
  auto fits = [&] (uint64_t (*load) (const void *), bool *ok) {
    uint64_t bytes = load (first);
    oxel_byte string_size[4];
    if (bytes > size - 8 || bytes % 8 != 0)
      return false;
    *ok = read_member_bytes (member, 4 + bytes, string_size, 4);
    return *ok && load (string_size) <= size - 8 - bytes;
  };
  bool ok = true;
  uint64_t (*load) (const void *) = archive->vector->header_byte_order == OXEL_ENDIAN_BIG ? oxel_load_be32
                                                                                       : oxel_load_le32;
  if (!fits (load, &ok) && ok)
    {
      load = load == oxel_load_be32 ? oxel_load_le32 : oxel_load_be32;
      if (!fits (load, &ok) && ok)
        {
          _oxel_report_error ("%s: archive index of an unknown layout ignored", archive->filename);
          if (oxel_file_seek (archive, member.start + (file_ptr) size, SEEK_SET) != 0
              || !note_first_member (archive, data))
            return false;
          archive->has_index = 0;
          return true;
        }
    }
  if (!ok)
    return false;

  uint64_t bytes = load (first);
  uint64_t count = bytes / 8;
  oxel_size_type string_size = size - 8 - bytes;
  ufile_ptr bound = oxel_file_size_bound (archive);
  bool names_inside = true, past_end = false;
  if (!for_each_record (member, 4, count, 8, [&] (const oxel_byte *entry) {
        names_inside &= load (entry) < string_size;
        past_end |= names_member_past_end ((file_ptr) load (entry + 4), bound);
      }))
    return false;
  if (!names_inside)
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  return install_index (archive, data, member, load == oxel_load_be32 ? ar_index_bsd_big : ar_index_bsd_little,
                        count, past_end);
}

oxel_archive_symbol_entry *
_oxel_archive_index_entries (oxel *archive, oxel_archive_data *data)
{
  if (data->symbols != nullptr || data->symbol_count == 0)
    return data->symbols;
  oxel_size_type size = data->index_size;
  uint64_t count = data->symbol_count;
  file_ptr here = oxel_file_tell (archive);
  if (here < 0)
    return nullptr;
  auto *raw = static_cast<oxel_byte *> (oxel_arena_alloc (archive, size + 1));
  if (raw == nullptr)
    return nullptr;
  auto *entries = static_cast<oxel_archive_symbol_entry *> (
    oxel_arena_alloc (archive, count * sizeof (oxel_archive_symbol_entry)));
  bool ok = entries != nullptr && read_member_bytes ({archive, data->index_position, size}, 0, raw, size);
  // Whoever asked may be in the middle of reading the archive.
  if (oxel_file_seek (archive, here, SEEK_SET) != 0)
    ok = false;
  if (ok)
    {
      raw[size] = '\0';
      if (!make_entries ((ar_index_layout) data->index_layout, raw, size, count, entries))
        {
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          ok = false;
        }
    }
  if (!ok)
    {
      oxel_arena_release (archive, raw);
      return nullptr;
    }
  data->symbols = entries;
  return entries;
}

bool
_oxel_read_sysv_index (oxel *archive)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (!read_word_index (archive, data, 4))
    return false;

  // Some archives carry a second "/" index right after the first; the
  // members start after it.
  if (oxel_archive_member_info *next = archive->vector->read_member_header (archive))
    {
      uint64_t after, end;
      if (memcmp (next->raw_header, "/ ", 2) == 0
          && !__builtin_add_overflow ((uint64_t) data->first_member_position, ar_header_size + next->parsed_size,
                                      &after)
          && ar_round_even (after, &end) && end <= (uint64_t) INT64_MAX)
        data->first_member_position = (file_ptr) end;
      free (next);
    }
  oxel_set_error (OXEL_ERROR_NONE);
  return true;
}

bool
_oxel_read_sym64_index (oxel *archive)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  char name[ar_name_width];
  switch (peek_name_field (archive, name))
    {
    case 0:
      return true;
    case -1:
      return false;
    }
  if (ar_name_field_is (name, "/"))
    return oxel_read_archive_index (archive);
  if (!ar_name_field_is (name, "/SYM64/"))
    {
      archive->has_index = 0;
      return true;
    }

  return read_word_index (archive, data, 8);
}

// ---------------------------------------------------------------------------
// Collecting the index of an archive being written.

namespace
{
bool lto_message_printed;

void
report_slim_lto_once (oxel *member)
{
  if (lto_message_printed)
    return;
  lto_message_printed = true;
  _oxel_report_error ("%pB: plugin needed to handle lto object", member);
}

// Whether a symbol belongs in an archive's index.
bool
wanted_in_index (const asymbol *symbol)
{
  if (symbol->section == nullptr || symbol->section == &oxel_und_section)
    return false;
  return (symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_INDIRECT | SYMBOL_UNIQUE)) != 0
         || (symbol->section->flags & IS_COMMON) != 0;
}
}

bool
_oxel_archive_collect_index (oxel *archive, oxel_size_type long_names_part)
{
  // A fresh index replaces one that came along as a member.
  while (archive->first_member != nullptr && archive->first_member->filename != nullptr
         && strcmp (ar_base_name (archive->first_member->filename), "__.SYMDEF") == 0)
    archive->first_member = archive->first_member->next_member;

  oxel_size_type capacity = 1024, count = 0, string_size = 0;
  auto *entries
    = static_cast<oxel_archive_map_entry *> (oxel_heap_alloc (capacity * sizeof (oxel_archive_map_entry)));
  if (entries == nullptr)
    return false;
  // Everything the names take in the arena goes back after the index.
  void *mark = oxel_arena_alloc (archive, 1);
  if (mark == nullptr)
    {
      free (entries);
      return false;
    }

  bool ok = true;
  for (oxel *member = archive->first_member; ok && member != nullptr; member = member->next_member)
    {
      if (!oxel_probe_format (member, OXEL_KIND_OBJECT))
        {
          oxel_set_error (OXEL_ERROR_NONE);
          continue;
        }
      if ((member->flags & HAS_SYMS) != 0)
        {
          if (member->lto_kind == OXEL_LTO_SLIM)
            report_slim_lto_once (member);
          long bound = oxel_symtab_bound (member);
          auto **symbols = bound < 0 ? nullptr : static_cast<asymbol **> (oxel_heap_alloc (bound));
          long n = symbols == nullptr ? -1 : oxel_read_symtab (member, symbols);
          for (long i = 0; ok && i < n; i++)
            {
              const asymbol *symbol = symbols[i];
              if (!wanted_in_index (symbol))
                continue;
              const char *name = symbol->name != nullptr ? symbol->name : "";
              if (strcmp (name, "__gnu_lto_slim") == 0 || strcmp (name, "___gnu_lto_slim") == 0)
                report_slim_lto_once (member);
              size_t length = strlen (name);
              auto *copy = static_cast<char *> (oxel_arena_alloc (archive, length + 1));
              if (copy == nullptr)
                {
                  ok = false;
                  break;
                }
              memcpy (copy, name, length + 1);
              if (count == capacity)
                {
                  capacity *= 2;
                  entries = static_cast<oxel_archive_map_entry *> (
                    oxel_heap_realloc_or_free (entries, capacity * sizeof (oxel_archive_map_entry)));
                  if (entries == nullptr)
                    {
                      ok = false;
                      break;
                    }
                }
              entries[count++] = {copy, member, string_size};
              if (__builtin_add_overflow (string_size, length + 1, &string_size))
                {
                  oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
                  ok = false;
                }
            }
          if (n < 0)
            ok = false;
          free (symbols);
        }
      if (ok && !member->vector->drop_caches (member))
        ok = false;
    }

  if (ok)
    ok = archive->vector->write_archive_index (archive, long_names_part, entries, count, string_size);
  free (entries);
  oxel_arena_release (archive, mark);
  return ok;
}

// ---------------------------------------------------------------------------
// Writing.

namespace
{
// Where each indexed member's header will stand: members in chain order,
// each header followed by its data (not in a thin archive) padded to even,
// and, when COUNT_BSD44_NAMES is set, by its BSD 4.4 name.
// POSITIONS[i] is the header position of the member of entry i; false when
// the entries do not follow the chain or a position overflows.
bool
member_positions (oxel *archive, oxel_archive_map_entry *entries, oxel_size_type count, uint64_t first,
                  bool count_bsd44_names, uint64_t *positions, uint64_t *largest)
{
  uint64_t position = first;
  *largest = 0;
  oxel *member = archive->first_member;
  for (oxel_size_type i = 0; i < count; i++)
    {
      while (member != nullptr && member != entries[i].member)
        {
          const oxel_archive_member_info *info = member->member_header;
          uint64_t step = ar_header_size;
          if (info != nullptr)
            {
              if (count_bsd44_names && __builtin_add_overflow (step, ar_bsd44_name_length (info->raw_header), &step))
                return false;
              if (!archive->thin_archive
                  && (__builtin_add_overflow (step, info->parsed_size, &step) || !ar_round_even (step, &step)))
                return false;
            }
          if (__builtin_add_overflow (position, step, &position))
            return false;
          member = member->next_member;
        }
      if (member == nullptr)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      positions[i] = position;
      if (position > *largest)
        *largest = position;
    }
  return true;
}

// Prints an index member's header into HEADER.
bool
index_header (char *header, const char *name, long date, long uid, long gid, bool with_mode, uint64_t size)
{
  memset (header, ' ', ar_header_size);
  memcpy (header, name, strlen (name));
  _oxel_header_field_print (header + ar_date_at, ar_date_width, "%ld", date);
  _oxel_header_field_print (header + ar_uid_at, ar_uid_width, "%ld", uid);
  _oxel_header_field_print (header + ar_gid_at, ar_gid_width, "%ld", gid);
  if (with_mode)
    _oxel_header_field_print (header + ar_mode_at, ar_mode_width, "%-7lo", 0);
  if (!_oxel_header_size_field_print (header + ar_size_at, size))
    return false;
  header[ar_terminator_at] = '`';
  header[ar_terminator_at + 1] = '\n';
  return true;
}

bool
deterministic (const oxel *archive)
{
  return (archive->flags & OXEL_DETERMINISTIC_OUTPUT) != 0;
}

bool
write_all (oxel *archive, const std::string &bytes)
{
  return oxel_file_write (bytes.data (), bytes.size (), archive) == (file_ptr) bytes.size ();
}

// The first member's position after an index of INDEX_SIZE bytes.
bool
first_member_after (uint64_t index_size, oxel_size_type long_names_part, uint64_t *first)
{
  return !__builtin_add_overflow (ar_magic_size + ar_header_size, index_size, first)
         && !__builtin_add_overflow (*first, long_names_part, first);
}

// The name area of an index: every name with its NUL.
void
append_names (std::string &out, const oxel_archive_map_entry *entries, oxel_size_type count)
{
  for (oxel_size_type i = 0; i < count; i++)
    out.append (entries[i].name, strlen (entries[i].name) + 1);
}

// Writes the index member NAME ("/" or "/SYM64/") of INDEX_SIZE bytes: the
// count and the member POSITIONS as big-endian words of WIDTH (4 or 8)
// bytes, then the names, zero-padded to the size. Frees POSITIONS.
bool
write_word_index (oxel *archive, const char *name, long date, unsigned width, uint64_t *positions,
                  const oxel_archive_map_entry *entries, oxel_size_type count, uint64_t index_size)
{
  char header[ar_header_size];
  if (!index_header (header, name, date, 0, 0, true, index_size))
    {
      free (positions);
      return false;
    }
  std::string out (header, ar_header_size);
  out.reserve (ar_header_size + index_size);
  auto append_word = [&out, width] (uint64_t value) {
    oxel_byte word[8];
    if (width == 4)
      oxel_store_be32 (value, word);
    else
      oxel_store_be64 (value, word);
    out.append (reinterpret_cast<char *> (word), width);
  };
  append_word (count);
  for (oxel_size_type i = 0; i < count; i++)
    append_word (positions[i]);
  free (positions);
  append_names (out, entries, count);
  out.resize (ar_header_size + index_size, '\0');
  return write_all (archive, out);
}
}

bool
_oxel_write_sysv_index (oxel *archive, oxel_size_type long_names_part, oxel_archive_map_entry *entries,
                        oxel_size_type count, oxel_size_type string_size)
{
  uint64_t index_size, first;
  if (count > UINT32_MAX || __builtin_mul_overflow (count, 4, &index_size)
      || __builtin_add_overflow (index_size, 4, &index_size)
      || __builtin_add_overflow (index_size, string_size, &index_size) || !ar_round_even (index_size, &index_size)
      || !first_member_after (index_size, long_names_part, &first))
    return _oxel_write_sym64_index (archive, long_names_part, entries, count, string_size);

  auto *positions = static_cast<uint64_t *> (oxel_heap_alloc ((count == 0 ? 1 : count) * sizeof (uint64_t)));
  if (positions == nullptr)
    return false;
  uint64_t largest;
  if (!member_positions (archive, entries, count, first, false, positions, &largest))
    {
      free (positions);
      if (oxel_last_error () == OXEL_ERROR_BAD_OPERATION)
        return false;
      return _oxel_write_sym64_index (archive, long_names_part, entries, count, string_size);
    }
  if (largest > UINT32_MAX)
    {
      free (positions);
      return _oxel_write_sym64_index (archive, long_names_part, entries, count, string_size);
    }

  long date = deterministic (archive) ? 0 : (long) time (nullptr);
  return write_word_index (archive, "/", date, 4, positions, entries, count, index_size);
}

bool
_oxel_write_sym64_index (oxel *archive, oxel_size_type long_names_part, oxel_archive_map_entry *entries,
                         oxel_size_type count, oxel_size_type string_size)
{
  uint64_t index_size, first;
  // The names are padded so that the index fills a multiple of 8 bytes.
  if (__builtin_mul_overflow (count, 8, &index_size) || __builtin_add_overflow (index_size, 8 + 7, &index_size)
      || __builtin_add_overflow (index_size, string_size, &index_size)
      || !first_member_after (index_size & ~uint64_t (7), long_names_part, &first))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  index_size &= ~uint64_t (7);
  auto *positions = static_cast<uint64_t *> (oxel_heap_alloc ((count == 0 ? 1 : count) * sizeof (uint64_t)));
  if (positions == nullptr)
    return false;
  uint64_t largest;
  if (!member_positions (archive, entries, count, first, false, positions, &largest))
    {
      free (positions);
      if (oxel_last_error () != OXEL_ERROR_BAD_OPERATION)
        oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }

  long date = deterministic (archive) ? 0 : (long) oxel_current_time (0);
  return write_word_index (archive, "/SYM64/", date, 8, positions, entries, count, index_size);
}

bool
_oxel_write_bsd_index (oxel *archive, oxel_size_type long_names_part, oxel_archive_map_entry *entries,
                       oxel_size_type count, oxel_size_type string_size)
{
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  uint64_t padded_strings, index_size, first;
  if (!ar_round_even (string_size, &padded_strings) || padded_strings > UINT32_MAX || count > UINT32_MAX / 8
      || __builtin_add_overflow (count * 8 + 8, padded_strings, &index_size)
      || !first_member_after (index_size, long_names_part, &first))
    return _oxel_write_sym64_index (archive, long_names_part, entries, count, string_size);

  auto *positions = static_cast<uint64_t *> (oxel_heap_alloc ((count == 0 ? 1 : count) * sizeof (uint64_t)));
  if (positions == nullptr)
    return false;
  uint64_t largest;
  if (!member_positions (archive, entries, count, first, true, positions, &largest) || largest > UINT32_MAX)
    {
      free (positions);
      if (oxel_last_error () == OXEL_ERROR_BAD_OPERATION)
        return false;
      return _oxel_write_sym64_index (archive, long_names_part, entries, count, string_size);
    }

  // The index is dated a minute after the archive's own time, so that a
  // linker that compares the two sees it as fresh.
  data->index_timestamp = 0;
  long uid = 0, gid = 0;
  if (!deterministic (archive))
    {
      struct stat st;
      if (oxel_stat (archive, &st) == 0)
        {
          int64_t now = oxel_current_time (st.st_mtime);
          data->index_timestamp = now > INT64_MAX - 60 ? INT64_MAX : now + 60;
        }
      oxel_set_error (OXEL_ERROR_NONE);
      uid = (long) getuid ();
      gid = (long) getgid ();
    }
  data->index_date_position = ar_magic_size + ar_date_at;

  char header[ar_header_size];
  if (!index_header (header, "__.SYMDEF", (long) data->index_timestamp, uid, gid, false, index_size))
    {
      free (positions);
      return false;
    }
  std::string out (header, ar_header_size);
  out.reserve (ar_header_size + index_size);
  oxel_byte word[4];
  auto put = [&] (uint64_t value) {
    archive->vector->header_put32 (value, word);
    out.append (reinterpret_cast<char *> (word), 4);
  };
  put (count * 8);
  for (oxel_size_type i = 0; i < count; i++)
    {
      put (entries[i].name_offset);
      put (positions[i]);
    }
  free (positions);
  put (padded_strings);
  append_names (out, entries, count);
  out.resize (ar_header_size + index_size, '\0');
  return write_all (archive, out);
}

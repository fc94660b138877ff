// Writing archives: closing an archive output builds a header for every
// member of its chain, names the members (in the header, in a long-name
// table or inline after the header), writes the symbol index (index.cc),
// copies the members' data and, for the BSD index, makes sure the index
// stays newer than the archive.
#include "archive/archive-local.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Upper bound, 8 MiB, for the one buffer that all member copies share. _oxel_write_archive_file
// allocates less when the largest member is smaller, and copy_member_data goes round in chunks
// when a member is larger.
constexpr oxel_size_type copy_buffer_size = 8388608;

bool
deterministic (const oxel *archive)
{
  return (archive->flags & OXEL_DETERMINISTIC_OUTPUT) != 0;
}

// Records the current error against MEMBER: "error reading NAME: ...".
bool
input_error (oxel *member)
{
  // Returns false on both paths, so a caller can return its result directly as its own failure. An
  // error already recorded against an input file is kept, since wrapping it again would replace
  // the member it names. A failure that left no code is taken as a short file, so the report
  // carries a cause.
  oxel_error_type code = oxel_last_error ();
  if (code == OXEL_ERROR_INPUT_FILE)
    return false;
  if (code == OXEL_ERROR_NONE)
    code = OXEL_ERROR_SHORT_FILE;
  oxel_set_input_error (member, code);
  return false;
}

// The name a member goes by in a normal archive.
const char *
member_name (const oxel *archive, const oxel *member)
{
  if (member->filename == nullptr)
    OXEL_ABORT ();
  // With the full-path flag the directories stay in the name, so every length test against the
  // header's limit counts them as well.
  return (archive->flags & OXEL_ARCHIVE_FULL_PATH) != 0 ? member->filename : ar_base_name (member->filename);
}

// Writes NAME into the name field, ended by PAD when room is left.
void
put_name (char *header, const char *name, size_t length, char pad)
{
  // LENGTH must not exceed ar_name_width: the copy has no bound of its own, and the date field
  // follows. A name that fills the field exactly gets no pad character.
  memset (header, ' ', ar_name_width);
  memcpy (header, name, length);
  if (length < ar_name_width)
    header[length] = pad;
}

char
pad_of (const oxel *archive, const oxel *member)
{
  // The member's own format decides the pad character; the archive's serves for a member that has
  // no format yet.
  return (member->vector != nullptr ? member->vector : archive->vector)->member_name_pad;
}

// A header for a member that brings none, from the file system (or from
// the memory buffer of an in-memory member).
bool
build_member_header (oxel *archive, oxel *member)
{
  ar_member_facts facts;
  if (!_oxel_archive_member_facts (member, &facts))
    return false;
  int64_t date = facts.date;
  long uid = (long) facts.uid, gid = (long) facts.gid, mode = (long) facts.mode;
  oxel_size_type size = (oxel_size_type) facts.size;
  // Owner, mode and date are fixed so that the same member contents give the same header whoever
  // builds the archive, and whenever.
  if (deterministic (archive))
    {
      uid = gid = 0;
      mode = 0644;
      date = 0;
    }

  // The extra zeroed byte behind the structure is the empty string that info->name points to. Both
  // lie in one block, so a single free releases them.
  auto *info = static_cast<oxel_archive_member_info *> (oxel_heap_zalloc (sizeof (oxel_archive_member_info) + 1));
  if (info == nullptr)
    return false;
  info->name = reinterpret_cast<char *> (info + 1);
  char *h = info->raw_header;
  // Header fields are padded with spaces and carry no terminating NUL, so the whole header is
  // blanked first and each field is printed over it.
  memset (h, ' ', ar_header_size);
  _oxel_header_field_print (h + ar_date_at, ar_date_width, "%-12ld", (long) date);
  _oxel_header_field_print (h + ar_uid_at, ar_uid_width, "%ld", uid);
  _oxel_header_field_print (h + ar_gid_at, ar_gid_width, "%ld", gid);
  // The mode is written in octal: a regular file with st_mode 0100644 gives "100644", the
  // deterministic mode gives "644".
  _oxel_header_field_print (h + ar_mode_at, ar_mode_width, "%-8lo", mode);
  // The size is the one field here whose overflow stops the build. The header is not attached to
  // the member yet, so it is freed here.
  if (!_oxel_header_size_field_print (h + ar_size_at, size))
    {
      free (info);
      return false;
    }
  h[ar_terminator_at] = '`';
  h[ar_terminator_at + 1] = '\n';
  info->parsed_size = size;
  member->member_header = info;
  // Comes last because it fills the name field of the finished header. Depending on the format it
  // may leave a long name out; build_long_names or its BSD 4.4 counterpart then supplies the
  // reference.
  archive->vector->truncate_arname (archive, member->filename, h);
  return true;
}

// A short name goes into the header unless it already stands there,
// ended by the pad character.
void
name_in_header (oxel *archive, oxel *member, const char *name, size_t max)
{
  // A name longer than MAX gets here from build_long_names only in the traditional format, where
  // it is cut instead of going into the table.
  size_t length = strlen (name);
  if (length > max)
    length = max;
  char *h = member->member_header->raw_header;
  char pad = archive->vector->member_name_pad;
  // The pad must be checked too, or a mere prefix would pass as a match: for "a.o" the field
  // "a.o.bak/" agrees in three bytes but has '.' where the pad belongs. A name as wide as the
  // field has no pad to check, and h[length] would then already be the date.
  if (memcmp (h, name, length) == 0 && (length >= ar_name_width || h[length] == pad))
    return;
  put_name (h, name, length, pad);
}

// The name field of a member listed in the long-name table: the pad
// character and the entry's offset (and ":origin" for a member of a normal
// archive that a thin archive lists), in the characters up to the longest
// name. A reference that does not fit would name another entry.
bool
table_reference (oxel *archive, oxel *member, uint64_t offset, bool with_origin, uint64_t origin)
{
  // Large enough for the pad, two 20-digit numbers and the colon: 42 characters and the
  // terminator. With pad '/', offset 12 and origin 68 the text is "/12:68".
  char text[48];
  int n = with_origin ? snprintf (text, sizeof text, "%c%llu:%llu", pad_of (archive, member),
                                  (unsigned long long) offset, (unsigned long long) origin)
                      : snprintf (text, sizeof text, "%c%llu", pad_of (archive, member), (unsigned long long) offset);
  if (n < 0 || (size_t) n > ar_name_max (archive->vector))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  char *h = member->member_header->raw_header;
  memset (h, ' ', ar_name_width);
  memcpy (h, text, n);
  return true;
}

// The path under which a thin archive lists MEMBER.
std::string
thin_member_path (oxel *archive, oxel *member)
{
  oxel *container = member->containing_archive;
  // A member of a normal archive has no file of its own, so the thin archive lists the containing
  // archive's path, and the origin in the reference picks out the member. Otherwise the member's
  // own file is listed.
  const char *path
    = container != nullptr && !container->thin_archive ? container->filename : member->filename;
  if (path[0] == '/')
    return path;
  // The result lives in a thread-local buffer that the next call overwrites. Returning a
  // std::string copies it, which build_long_names needs to compare one path with the previous one.
  return _oxel_thin_member_relative_path (path, archive->filename);
}

// The long-name table of the System V ("//", names ended by "/\n") and the
// BSD ("ARFILENAMES/", names ended by "\n") layouts.
bool
build_long_names (oxel *archive, char **table_out, oxel_size_type *size_out, const char **name_out,
                  const char *table_name, const char *name_end)
{
  *table_out = nullptr;
  *size_out = 0;
  *name_out = table_name;
  // Used for both layouts, which differ in the table's name and in how its entries end. Every
  // member that has a header leaves the loop with its name field settled: a reference into the
  // table or the name itself. This must run before the member headers are written.
  size_t max = ar_name_max (archive->vector);
  bool traditional = (archive->flags & OXEL_TRADITIONAL_FORMAT) != 0;
  std::string table;
  std::string previous_path;
  uint64_t previous_offset = 0;
  bool have_previous = false;

  for (oxel *member = archive->first_member; member != nullptr; member = member->next_member)
    {
      if (member->member_header == nullptr)
        continue;
      if (archive->thin_archive)
        {
          std::string path = thin_member_path (archive, member);
          // Neighbouring members with the same path share one entry: three members in a row from
          // lib/x.a store the path once and differ only in their origins. Just the previous path
          // is remembered, so a path that returns after another one is stored again.
          if (!have_previous || path != previous_path)
            {
              // Taken before the path is appended, so it is the position of the entry's first
              // character.
              previous_offset = table.size ();
              table += path;
              table += name_end;
              previous_path = path;
              have_previous = true;
            }
          // A member of a normal archive is found by its header's position
          // in that archive.
          const oxel_archive_member_info *info = member->member_header;
          // Members that are files of their own have member_offset 0, as _oxel_thin_open_member
          // sets it, and get a reference without an origin. On reading, an origin above zero is
          // what sends the lookup to a nested archive.
          bool from_archive = member->member_offset > 0;
          // member_offset points at the data, so the header and any extra bytes between the two
          // are taken off. With a 60-byte header, no extra bytes and data at 68, the origin is 8,
          // right after the archive's 8-byte magic.
          uint64_t origin = from_archive ? member->member_offset - ar_header_size - info->extra_size : 0;
          if (!table_reference (archive, member, previous_offset, from_archive, origin))
            return false;
          continue;
        }
      const char *name = member_name (archive, member);
      if (strlen (name) > max && !traditional)
        {
          // With "/\n" as the ending, a first name of 20 characters takes 22 bytes, so the
          // references of the first two long names hold offsets 0 and 22.
          uint64_t offset = table.size ();
          table += name;
          table += name_end;
          if (!table_reference (archive, member, offset, false, 0))
            return false;
        }
      else
        name_in_header (archive, member, name, max);
    }

  // The table pointer stays null here, which tells the writer to leave out the table member
  // altogether.
  if (table.empty ())
    return true;
  // The caller owns this copy and releases it with free. It has no terminating NUL; its length is
  // in *size_out.
  auto *copy = static_cast<char *> (oxel_heap_alloc (table.size ()));
  if (copy == nullptr)
    return false;
  memcpy (copy, table.data (), table.size ());
  *table_out = copy;
  *size_out = table.size ();
  return true;
}

// Whether a member's name is stored after its header in BSD 4.4 style.
bool
needs_bsd44_name (const char *name, size_t max)
{
  // A space inside the name also forces it out of the header, because the name field is itself
  // padded with spaces and the end of the name would be unclear.
  return strlen (name) > max || strchr (name, ' ') != nullptr;
}

uint64_t
round4 (uint64_t n)
{
  // Rounds up to a multiple of four: 5 becomes 8, 8 stays 8, 9 becomes 12.
  return (n + 3) & ~uint64_t (3);
}

bool
write_exactly (oxel *archive, const void *data, oxel_size_type size)
{
  // A short write counts as failure, so callers need no partial-write handling.
  return oxel_file_write (data, size, archive) == (file_ptr) size;
}

bool
copy_member_data (oxel *archive, oxel *member, oxel_byte *buffer, oxel_size_type buffer_size)
{
  // Copies as many bytes as the header promised, whatever the file's length is by now. BUFFER_SIZE
  // must not be zero while data is left, or the loop would not advance; the writer ensures this by
  // sizing the buffer from the largest member.
  oxel_size_type left = member->member_header->parsed_size;
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    return false;
  while (left > 0)
    {
      oxel_size_type chunk = left < buffer_size ? left : buffer_size;
      // The member's header is already in the output with its size, so a member that yields fewer
      // bytes has to fail; carrying on would shift everything after it.
      if (oxel_file_read (buffer, chunk, member) != (file_ptr) chunk)
        {
          if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      if (!write_exactly (archive, buffer, chunk))
        return false;
      left -= chunk;
    }
  // Headers start at even positions, so odd data is followed by a newline that the size does not
  // count: 7 bytes of data take up 8. An inline BSD 4.4 name does not disturb this, since its
  // stored length is a multiple of four.
  if ((member->member_header->parsed_size & 1) != 0 && !write_exactly (archive, "\n", 1))
    return false;
  return true;
}
}

// ---------------------------------------------------------------------------
// Header fields.

void
_oxel_header_field_print (char *field, size_t width, const char *format, long value)
{
  char text[21];
  // snprintf returns the length the full text would have, which may exceed both the field and the
  // buffer, hence the two limits below. A value too wide for its field loses its last digits; only
  // the size field has a printer that refuses instead.
  int n = snprintf (text, sizeof text, format, value);
  size_t length = n < 0 ? 0 : (size_t) n < width ? (size_t) n : width;
  if (length > sizeof text - 1)
    length = sizeof text - 1;
  memcpy (field, text, length);
  memset (field + length, ' ', width - length);
}

bool
_oxel_header_size_field_print (char *field, oxel_size_type size)
{
  char text[21];
  // A cut size would misplace every later member, so it is refused. With a ten-character field,
  // 9999999999 still fits and 10000000000 does not.
  int n = snprintf (text, sizeof text, "%-10lu", (unsigned long) size);
  if (n < 0 || (size_t) n > ar_size_width)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  memcpy (field, text, n);
  memset (field + n, ' ', ar_size_width - n);
  return true;
}

// ---------------------------------------------------------------------------
// Member names in headers.

void
oxel_bsd_truncate_arname (oxel *archive, const char *name, char *header)
{
  const char *base = ar_base_name (name);
  size_t length = strlen (base);
  size_t max = ar_name_max (archive->vector);
  char pad = archive->vector->member_name_pad;
  memset (header, ' ', ar_name_width);
  // A cut name takes all the characters allowed and gets no pad, nor does one of exactly that
  // length; shorter names are ended by the pad.
  if (length > max)
    memcpy (header, base, max);
  else
    put_name (header, base, length, length < max ? pad : ' ');
}

void
oxel_dont_truncate_arname (oxel *archive, const char *name, char *header)
{
  if (name == nullptr)
    OXEL_ABORT ();
  // The traditional format has no long-name table to fall back on, so the name is cut to fit.
  if ((archive->flags & OXEL_TRADITIONAL_FORMAT) != 0)
    {
      oxel_bsd_truncate_arname (archive, name, header);
      return;
    }
  const char *chosen = (archive->flags & OXEL_ARCHIVE_FULL_PATH) != 0 ? name : ar_base_name (name);
  size_t length = strlen (chosen);
  size_t max = ar_name_max (archive->vector);
  // The name field stays as it was, blank in a header from build_member_header, until the
  // long-name step puts a reference there.
  if (length > max)
    return;
  char pad = archive->vector->member_name_pad;
  // The pad is written whenever the field has room for it. With a limit of 15 in a 16-byte field,
  // a 15-character name still gets its pad in the last byte; at a limit of 16, a 16-character name
  // fills the field.
  put_name (header, chosen, length, (length < max || (length == max && length < ar_name_width)) ? pad : ' ');
}

void
oxel_keep_suffix_truncate_arname (oxel *archive, const char *name, char *header)
{
  const char *base = ar_base_name (name);
  size_t length = strlen (base);
  size_t max = ar_name_max (archive->vector);
  char pad = archive->vector->member_name_pad;
  if (length > max)
    {
      memset (header, ' ', ar_name_width);
      memcpy (header, base, max);
      // The last two places are given to the suffix so that a cut object name still looks like
      // one: with a limit of 15, "averyveryverylong.o" becomes "averyveryvery.o".
      if (length >= 2 && base[length - 2] == '.' && base[length - 1] == 'o' && max >= 2)
        {
          header[max - 2] = '.';
          header[max - 1] = 'o';
        }
      length = max;
    }
  else
    {
      memset (header, ' ', ar_name_width);
      memcpy (header, base, length);
    }
  // Index 15 is the last byte of the name field; a name of 16 characters leaves no place for the
  // pad.
  if (length <= 15)
    header[length] = pad;
}

bool
_oxel_build_sysv_long_names (oxel *archive, char **table, oxel_size_type *size, const char **name)
{
  return build_long_names (archive, table, size, name, "//", "/\n");
}

bool
_oxel_build_bsd_long_names (oxel *archive, char **table, oxel_size_type *size, const char **name)
{
  return build_long_names (archive, table, size, name, "ARFILENAMES/", "\n");
}

// This layout has no table, so the outputs stay null and the writer adds no table member. A name
// that does not suit the header is replaced by "#1/" and its stored length;
// _oxel_bsd44_write_member_header later puts the name itself after the header.
bool
_oxel_build_bsd44_long_names (oxel *archive, char **table, oxel_size_type *size, const char **name)
{
  *table = nullptr;
  *size = 0;
  *name = nullptr;
  size_t max = ar_name_max (archive->vector);
  for (oxel *member = archive->first_member; member != nullptr; member = member->next_member)
    {
      if (member->member_header == nullptr)
        continue;
      const char *n = member_name (archive, member);
      if (!needs_bsd44_name (n, max))
        {
          name_in_header (archive, member, n, max);
          continue;
        }
      char *h = member->member_header->raw_header;
      memset (h, ' ', ar_name_width);
      char text[24];
      // The length is the padded one: a name of 18 characters gives "#1/20".
      int length = snprintf (text, sizeof text, "#1/%llu", (unsigned long long) round4 (strlen (n)));
      if (length < 0 || (size_t) length > ar_name_width)
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
      memcpy (h, text, length);
    }
  return true;
}

// ---------------------------------------------------------------------------
// Member headers.

bool
_oxel_generic_write_member_header (oxel *archive, oxel *member)
{
  oxel_archive_member_info *info = member->member_header;
  if (info == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // A header read from a BSD 4.4 archive counted the name in its size; the
  // name has been rewritten by now, so the size is the data's alone.
  if (!_oxel_header_size_field_print (info->raw_header + ar_size_at, info->parsed_size))
    return false;
  // The name field goes out as it stands, so the long-name step must have run before.
  return write_exactly (archive, info->raw_header, ar_header_size);
}

bool
_oxel_bsd44_write_member_header (oxel *archive, oxel *member)
{
  oxel_archive_member_info *info = member->member_header;
  if (info == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const char *name = member_name (archive, member);
  // The same test as in _oxel_build_bsd44_long_names, so a member takes the inline form here
  // exactly when its header was given a "#1/" reference there.
  if (!needs_bsd44_name (name, ar_name_max (archive->vector)))
    return _oxel_generic_write_member_header (archive, member);

  size_t length = strlen (name);
  uint64_t stored = round4 (length);
  // Readers find the data by the length in the name field. If that disagreed with the bytes
  // written below, part of the name would be read as data or the reverse.
  if (ar_bsd44_name_length (info->raw_header) != stored)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  uint64_t total;
  // In this layout the size covers name and data: an 18-character name stored in 20 bytes before
  // 100 bytes of data gives 120. parsed_size itself stays at 100, so copy_member_data still copies
  // the data alone.
  if (__builtin_add_overflow (stored, info->parsed_size, &total)
      || !_oxel_header_size_field_print (info->raw_header + ar_size_at, total))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  std::string bytes (info->raw_header, ar_header_size);
  bytes.append (name, length);
  // The name is filled up with NUL bytes to its stored length.
  bytes.append (stored - length, '\0');
  return write_exactly (archive, bytes.data (), bytes.size ());
}

// ---------------------------------------------------------------------------
// The BSD index's timestamp.

bool
_oxel_bsd_index_touch_timestamp (oxel *archive)
{
  // The result has three meanings for the writer: true ends the checking, false with no error set
  // means the stamp was rewritten and must be checked again, and false with an error is a failure.
  oxel_archive_data *data = _oxel_archive_data (archive);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // A deterministic archive keeps the stamp it was given, as one taken from the file's time would
  // differ from run to run.
  if (deterministic (archive))
    return true;
  // Buffered output must reach the file first, or the modification time read below would not yet
  // reflect it.
  oxel_file_flush (archive);
  struct stat st;
  if (oxel_stat (archive, &st) != 0)
    {
      oxel_print_last_error ("Reading archive file mod timestamp");
      // Being unable to read the time is reported but does not fail the archive, so the error is
      // cleared and the check ends.
      oxel_set_error (OXEL_ERROR_NONE);
      return true;
    }
  int64_t mtime = st.st_mtime;
  if (mtime <= data->index_timestamp)
    return true;
  if (getenv ("SOURCE_DATE_EPOCH") != nullptr)
    {
      int64_t now = oxel_current_time (0);
      if (data->index_timestamp == (now > INT64_MAX - 60 ? INT64_MAX : now + 60))
        return true;
    }
  // Sixty seconds of headroom let the rewrite itself, which moves the file's time again, stay
  // behind the stamp: a file time of 1000 gives 1060. Near the top of the range the sum is held at
  // INT64_MAX to avoid overflow.
  data->index_timestamp = mtime > INT64_MAX - 60 ? INT64_MAX : mtime + 60;
  char field[ar_date_width];
  _oxel_header_field_print (field, ar_date_width, "%ld", (long) data->index_timestamp);
  // A stamp that cannot be written in full leaves a damaged index: that is
  // a failure, not a reason to look again.
  oxel_set_error (OXEL_ERROR_NONE);
  if (oxel_file_seek (archive, data->index_date_position, SEEK_SET) != 0
      || oxel_file_write (field, sizeof field, archive) != (file_ptr) sizeof field)
    {
      // A short write may leave no error code, and the writer would then take the false result for
      // a request to check again.
      if (oxel_last_error () == OXEL_ERROR_NONE)
        oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return false;
    }
  // No error is set at this point: the stamp has been replaced, but writing it touched the file,
  // so the caller has to compare once more.
  return false;
}

// ---------------------------------------------------------------------------
// The archive writer.

bool
_oxel_write_archive_file (oxel *archive)
{
  // The order of the steps matters: all members get headers first, then the long-name step fills
  // their name fields, and its table size is needed to work out the positions in the index. Only
  // then can table, headers and data follow.
  bool want_index = archive->has_index;
  bool object_seen = false;
  oxel_size_type largest = 0;

  for (oxel *member = archive->first_member; member != nullptr; member = member->next_member)
    {
      // Headers and data are taken from the members, so each must be open for reading.
      if ((member->direction & OXEL_DIRECTION_READ) == 0)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return input_error (member);
        }
      if (member->member_header == nullptr && !build_member_header (archive, member))
        return input_error (member);
      if (member->member_header->parsed_size > largest)
        largest = member->member_header->parsed_size;
      // An index is written only if at least one member is an object, so probing stops at the
      // first one found. A member that is not an object is no failure, and the error its probe
      // left is cleared.
      if (want_index && !object_seen)
        {
          if (oxel_probe_format (member, OXEL_KIND_OBJECT))
            object_seen = true;
          else
            oxel_set_error (OXEL_ERROR_NONE);
        }
    }

  char *table = nullptr;
  oxel_size_type table_size = 0;
  const char *table_name = nullptr;
  if (!archive->vector->build_long_names (archive, &table, &table_size, &table_name))
    return false;
  // Frees the table on every return below; a null table is fine too.
  std::unique_ptr<char, decltype (&free)> table_owner (table, free);

  if (oxel_file_seek (archive, 0, SEEK_SET) != 0
      || !write_exactly (archive, archive->thin_archive ? ar_thin_magic : ar_magic, ar_magic_size))
    return false;

  // Bytes the table member will occupy between the index and the first member, which the index
  // must add to its member positions. A table of 21 bytes with a 60-byte header makes 81, rounded
  // to 82; without a table it stays 0.
  oxel_size_type long_names_part = 0;
  if (table != nullptr
      && (__builtin_add_overflow (table_size, ar_header_size, &long_names_part)
          || !ar_round_even (long_names_part, &long_names_part)))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  bool index_written = want_index && object_seen;
  if (index_written && !_oxel_archive_collect_index (archive, long_names_part))
    return false;

  if (table != nullptr)
    {
      char header[ar_header_size];
      uint64_t padded;
      memset (header, ' ', ar_header_size);
      memcpy (header, table_name, strlen (table_name));
      // Unlike a member's size, the table's size includes the padding newline: 21 bytes are
      // recorded as 22.
      if (!ar_round_even (table_size, &padded) || !_oxel_header_size_field_print (header + ar_size_at, padded))
        return false;
      header[ar_terminator_at] = '`';
      header[ar_terminator_at + 1] = '\n';
      if (!write_exactly (archive, header, ar_header_size) || !write_exactly (archive, table, table_size)
          || ((table_size & 1) != 0 && !write_exactly (archive, "\n", 1)))
        return false;
    }

  oxel_size_type buffer_size = largest < copy_buffer_size ? largest : copy_buffer_size;
  // At least one byte is requested, since a null result for an empty request would look like lack
  // of memory when all members are empty. A thin archive copies no data and needs no buffer.
  std::unique_ptr<oxel_byte, decltype (&free)> buffer (
    archive->thin_archive ? nullptr : static_cast<oxel_byte *> (oxel_heap_alloc (buffer_size == 0 ? 1 : buffer_size)),
    free);
  if (!archive->thin_archive && buffer == nullptr)
    return false;
  for (oxel *member = archive->first_member; member != nullptr; member = member->next_member)
    {
      if (!archive->vector->write_member_header (archive, member))
        return input_error (member);
      // A thin archive holds just the headers; the data stays in the files they refer to.
      if (!archive->thin_archive && !copy_member_data (archive, member, buffer.get (), buffer_size))
        return input_error (member);
    }

  // The BSD index must stay newer than the archive it describes; writing
  // takes time, so its stamp may need to move on.
  if (index_written)
    for (int tries = 0; tries < 5; tries++)
      {
        // Cleared before each try because a false result is told apart by the error code: none
        // means check again. After five rewrites the archive is accepted with the last stamp.
        oxel_set_error (OXEL_ERROR_NONE);
        if (archive->vector->touch_index_timestamp (archive))
          break;
        if (oxel_last_error () != OXEL_ERROR_NONE)
          return false;
        _oxel_report_error ("warning: writing archive was slow: rewriting timestamp");
      }
  return true;
}

bool
_oxel_archive_member_facts (oxel *member, ar_member_facts *facts)
{
  // An in-memory member has no file to ask, so it gets the process's owner and group and a plain
  // mode. The flag also guarantees that its stream is a memory_file, which the cast for the size
  // relies on.
  if ((member->flags & OXEL_IN_MEMORY) != 0)
    {
      facts->date = oxel_current_time (0);
      facts->uid = (int64_t) getuid ();
      facts->gid = (int64_t) getgid ();
      facts->mode = 0644;
      facts->size = static_cast<memory_file *> (member->stream)->size;
      return true;
    }
  struct stat st;
  // The facts come from the file now under that name, not from the open stream. FACTS is filled in
  // only when the result is true.
  if (member->filename == nullptr || stat (member->filename, &st) != 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return false;
    }
  facts->date = oxel_current_time (st.st_mtime);
  facts->uid = (int64_t) st.st_uid;
  facts->gid = (int64_t) st.st_gid;
  facts->mode = (int64_t) st.st_mode;
  facts->size = (uint64_t) st.st_size;
  return true;
}

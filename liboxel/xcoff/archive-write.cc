// Writing AIX archives, always in the big layout: the members with their
// headers (a shared object's contents start on its text alignment, as the
// system loader maps them in place), the member table, the 32-bit and the
// 64-bit symbol tables, and last the file header that points at them all.
#include "xcoff-archive.h"

#include "archive/archive-local.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace xcoff_ar;

namespace
{
// Contents are copied in chunks of this size through one buffer, which xcoff_write_archive
// allocates once and lends to copy_member_contents for member after member.
constexpr size_t copy_buffer_size = 8192;
// This is also the size of the zero block in write_zero_padding, so a longer gap is refused
// instead of read past its end. A text alignment power of 13 can ask for up to 8191 bytes and may
// therefore fail, while a power of 12 needs 4095 at most.
constexpr uint64_t padding_limit = 4096;
constexpr const char *source_name = "coff-rs6000";

// Writes VALUE left-aligned into a field, padded with spaces; the number
// is never cut (a field too narrow for it is an error).
bool
put_field (char *header, field f, const char *format, int64_t value)
{
  // A 64-bit number takes at most 20 characters in decimal and 22 in octal, so the text fits here
  // with its null. The real limit is f.width: snprintf returns the full length, and the test below
  // compares that with the field.
  char text[32];
  int n = snprintf (text, sizeof text, format, value);
  if (n < 0 || (size_t) n > f.width)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  // The digits are copied without their null, because neighbouring fields touch. The value 112 in
  // a field 20 wide becomes "112" and 17 spaces.
  memcpy (header + f.at, text, (size_t) n);
  memset (header + f.at + n, ' ', f.width - (size_t) n);
  return true;
}

// The format carries no width of its own, so the padding comes from put_field, which knows the
// width of the field.
bool
put_decimal (char *header, field f, int64_t value)
{
  return put_field (header, f, "%-" PRId64, value);
}

// A short write counts as a failure. The offsets stored in the headers are computed ahead of the
// writes, so a missing byte would shift whatever follows.
bool
write_exactly (oxel *archive, const void *data, uint64_t size)
{
  return oxel_file_write (data, size, archive) == (file_ptr) size;
}

// Records the current error against MEMBER: "error reading NAME: ...".
bool
input_error (oxel *member)
{
  oxel_error_type code = oxel_last_error ();
  // An inner call has already tied the error to a member, and recording it again would wrap one
  // member error in another. The function returns false on each path, so a caller can write
  // "return input_error (member)".
  if (code == OXEL_ERROR_INPUT_FILE)
    return false;
  if (code == OXEL_ERROR_NONE)
    code = OXEL_ERROR_SHORT_FILE;
  oxel_set_input_error (member, code);
  return false;
}

// Compares the real file position with the planned one. A mismatch is reported as an assertion but
// does not stop the writing, so callers must not rely on this as an error path.
void
check_position (oxel *archive, uint64_t expected)
{
  if (oxel_file_tell (archive) != (file_ptr) expected)
    _oxel_report_assertion (source_name, __LINE__);
}

// Fills a zeroed 112-byte member header with the size, time, ids and mode.
bool
fill_member_header (char *h, uint64_t size, int64_t date, int64_t uid, int64_t gid, int64_t mode)
{
  // Times past 2038 do not fit 32 bits; the 12-character field takes them whole.
  return put_decimal (h, big_member.size, (int64_t) size) && put_decimal (h, big_member.date, date)
         && put_decimal (h, big_member.uid, uid) && put_decimal (h, big_member.gid, gid)
         && put_field (h, big_member.mode, "%-" PRIo64, mode);
}

// Gives MEMBER a big-layout header copy when it has none: from the file
// system, from its memory image, or from the header of the archive it came
// from (a small-layout header is rewritten field by field).
bool
prepare_member_header (oxel *archive, oxel *member)
{
  // A header already in the big layout is kept with its date, ids and mode. Its links and name
  // length may come from another archive, but xcoff_write_archive overwrites those three fields
  // before the header is written.
  oxel_archive_member_info *info = member->member_header;
  if (info != nullptr && info->format_header != nullptr && info->format_header_size == big_member_header_size)
    return true;

  int64_t date, uid, gid, mode;
  uint64_t size;
  if (info != nullptr && info->format_header != nullptr)
    {
      const char *s = info->format_header;
      // The fields are text of fixed width without a null, so the width goes along with the
      // pointer. The mode is the one field here that is read in octal, matching the octal format
      // in fill_member_header.
      auto get = [s] (field f, unsigned base = 10) { return xcoff_archive_field (s + f.at, f.width, base); };
      date = (int64_t) get (small_member.date);
      uid = (int64_t) get (small_member.uid);
      gid = (int64_t) get (small_member.gid);
      mode = (int64_t) get (small_member.mode, 8);
      size = info->parsed_size;
    }
  else if (info != nullptr)
    {
      // A member of an archive of another layout: its own stat data.
      struct stat st;
      // The archive the member came from knows its own header layout, so the stat data is asked of
      // that archive's vector and not of the one being written.
      const oxel *parent = member->containing_archive;
      if (parent == nullptr || parent->vector->stat_member (member, &st) != 0)
        return false;
      date = (int64_t) st.st_mtime;
      uid = (int64_t) st.st_uid;
      gid = (int64_t) st.st_gid;
      mode = (int64_t) st.st_mode;
      size = info->parsed_size;
    }
  else
    {
      ar_member_facts facts;
      if (!_oxel_archive_member_facts (member, &facts))
        return false;
      date = facts.date;
      uid = facts.uid;
      gid = facts.gid;
      mode = facts.mode;
      size = facts.size;
    }
  // Fixed values take the place of the time, ids and mode, so that two runs over the same contents
  // give the same header bytes. The size is kept, since it describes the contents.
  if ((archive->flags & OXEL_DETERMINISTIC_OUTPUT) != 0)
    {
      date = uid = gid = 0;
      mode = 0644;
    }

  // The header comes from the member's arena and lives as long as the member does. It starts
  // zeroed, and fill_member_header leaves the links and the name length for xcoff_write_archive to
  // set.
  auto *h = static_cast<char *> (oxel_arena_zalloc (member, big_member_header_size));
  if (h == nullptr || !fill_member_header (h, size, date, uid, gid, mode))
    return false;
  if (info == nullptr)
    {
      // The one extra byte behind the structure is zero from the allocation, and name is pointed
      // at it. The member so has a valid empty string as its name without a second allocation.
      info = static_cast<oxel_archive_member_info *> (oxel_heap_zalloc (sizeof (oxel_archive_member_info) + 1));
      if (info == nullptr)
        return false;
      info->name = reinterpret_cast<char *> (info + 1);
      member->member_header = info;
    }
  info->format_header = h;
  info->format_header_size = big_member_header_size;
  info->parsed_size = size;
  return true;
}

// The writer's plan for one member.
struct placement
{
  oxel *member;
  uint64_t leading_padding;
  // On return from layout_member this is where the header starts, after the leading padding. The
  // same number goes into the neighbours' links, the member table and the symbol tables.
  int64_t offset;
  const char *name;
  uint64_t name_length;
  uint64_t padded_name_length;
  // The fixed header, the name padded to an even length and the two terminator bytes, so offset
  // plus header_size is where the contents start.
  uint64_t header_size;
  uint64_t size;
  uint64_t trailing_padding;
};

bool
is_xcoff_shared_object (oxel *member)
{
  // A member whose format is still unknown is probed here. Failing the probe is normal for a plain
  // data member, so the error it leaves is cleared and cannot be mistaken later for a write error.
  if (member->format == OXEL_KIND_UNKNOWN && !oxel_probe_format (member, OXEL_KIND_OBJECT))
    oxel_set_error (OXEL_ERROR_NONE);
  return member->format == OXEL_KIND_OBJECT && member->vector->flavour == OXEL_FLAVOUR_XCOFF
         && (member->flags & DYNAMIC) != 0 && member->format_data != nullptr;
}

// Plans one member from the offset where the one before it ended. Say offset is 128, the name is
// "shr.o" and the alignment power is 5: the name pads to 6, header_size is 112 + 6 + 2 = 120, and
// the contents would start at 248. Eight bytes of leading padding move the header to 136 and the
// contents to 256. With a null member the plan keeps a null member field, which ends the caller's
// loop.
void
layout_member (placement *p, oxel *member, int64_t offset)
{
  *p = {};
  p->member = member;
  p->offset = offset;
  if (member == nullptr)
    return;
  p->name = ar_base_name (member->filename != nullptr ? member->filename : "");
  p->name_length = strlen (p->name);
  p->padded_name_length = p->name_length + (p->name_length & 1);
  p->header_size = big_member_header_size + p->padded_name_length + 2;
  p->size = member->member_header->parsed_size;
  p->trailing_padding = p->size & 1;
  if (is_xcoff_shared_object (member))
    {
      int power = xcoff_data (member)->text_align_power;
      // A power outside 0 to 62 gives a mask of 0 and so no padding, which also keeps the shift
      // within the range the language defines.
      uint64_t mask = power >= 0 && power < 63 ? (uint64_t (1) << power) - 1 : 0;
      // Unsigned subtraction from 0 wraps, and masking the result leaves the distance to the next
      // multiple. It is 0 when the contents are aligned already.
      p->leading_padding = (0 - ((uint64_t) offset + p->header_size)) & mask;
    }
  p->offset = offset + (int64_t) p->leading_padding;
}

bool
write_zero_padding (oxel *archive, uint64_t count)
{
  if (count > padding_limit)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  static const char zeros[padding_limit] = {};
  return count == 0 || write_exactly (archive, zeros, count);
}

bool
copy_member_contents (oxel *archive, oxel *member, oxel_byte *buffer)
{
  // The count comes from parsed_size, which also went into newly made headers, and not from the
  // end of the file. A member that has grown since is cut at that size, and one that has shrunk
  // fails below.
  uint64_t left = member->member_header->parsed_size;
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    return false;
  while (left > 0)
    {
      size_t chunk = left < copy_buffer_size ? (size_t) left : copy_buffer_size;
      if (oxel_file_read (buffer, chunk, member) != (file_ptr) chunk)
        {
          // A system call error says more than "short file", so it is kept. Other causes are set
          // to the short-file error, because the read may have returned too little without
          // recording one.
          if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      if (!write_exactly (archive, buffer, chunk))
        return false;
      left -= chunk;
    }
  return true;
}

// A member header of a table: no name, all ids 0.
bool
table_header (char *h, uint64_t size, int64_t next, int64_t previous)
{
  // The caller's block must have room for the header and two more bytes. Since the name length is
  // 0, the terminator follows the fixed part directly.
  memset (h, ' ', big_member_header_size);
  if (!put_decimal (h, big_member.size, (int64_t) size) || !put_decimal (h, big_member.next, next)
      || !put_decimal (h, big_member.previous, previous))
    return false;
  // The results are not checked because a single "0" fits the fields.
  for (field f : {big_member.date, big_member.uid, big_member.gid, big_member.mode, big_member.name_length})
    put_decimal (h, f, 0);
  h[big_member_header_size] = '`';
  h[big_member_header_size + 1] = '\n';
  return true;
}
}

// ---------------------------------------------------------------------------
// The symbol tables.

bool
xcoff_write_archive_index (oxel *archive, oxel_size_type, oxel_archive_map_entry *entries, oxel_size_type count,
                           oxel_size_type name_total)
{
  xcoff_archive_data *own = xcoff_archive_private (archive);
  // These fields are set by xcoff_write_archive just before _oxel_archive_collect_index and
  // cleared right after it, so a call at another time is refused here.
  if (own == nullptr || own->header == nullptr || own->written_offsets == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The pointer leads to the header buffer of xcoff_write_archive. Offsets stored through it reach
  // the file when that function writes the buffer at the very end.
  char *file_header = const_cast<char *> (own->header);

  // Each entry's member header offset, found by walking the members in
  // layout order beside the entries, which come grouped by member.
  std::vector<int64_t> member_offset (count);
  std::vector<bool> wide (count);
  uint64_t counts[2] = {0, 0}, names[2] = {0, 0};
  {
    oxel *member = own->first_written;
    size_t at = 0;
    for (oxel_size_type i = 0; i < count; i++)
      {
        // The member pointer moves forward and is not reset between entries, so entries must
        // follow the order of the member list. One that refers back to a passed member runs to the
        // end of the list and fails. The counter at moves along with it and indexes
        // written_offsets.
        while (member != nullptr && member != entries[i].member)
          member = member->next_member, at++;
        if (member == nullptr)
          {
            _oxel_report_assertion (source_name, __LINE__);
            oxel_set_error (OXEL_ERROR_BAD_OPERATION);
            return false;
          }
        member_offset[i] = own->written_offsets[at];
        wide[i] = oxel_address_bits_of (member) == 64;
        counts[wide[i]]++;
        names[wide[i]] += strlen (entries[i].name) + 1;
      }
  }
  if (counts[0] + counts[1] != count || names[0] + names[1] != name_total)
    _oxel_report_assertion (source_name, __LINE__);

  int64_t member_table = (int64_t) xcoff_archive_field (file_header + big_member_table.at, big_member_table.width);
  int64_t position = (int64_t) xcoff_archive_field (file_header + big_symbol_table.at, big_symbol_table.width);
  check_position (archive, (uint64_t) position);

  // The tables form a chain: the first one written points back at the member table, and the 64-bit
  // one at the 32-bit one when both exist.
  int64_t previous = member_table;
  int64_t table_offset[2] = {0, 0};
  for (int kind = 0; kind < 2; kind++)
    {
      if (counts[kind] == 0)
        continue;
      // Names are padded to an even length so that what follows starts on an even offset. Three
      // symbols with 11 bytes of names give 12 name bytes, a body of 8 + 24 + 12 = 44 and a block
      // of 112 + 2 + 44 = 158.
      uint64_t name_bytes = names[kind] + (names[kind] & 1);
      uint64_t body = 8 + 8 * counts[kind] + name_bytes;
      uint64_t block_size = big_member_header_size + 2 + body;
      table_offset[kind] = position;
      int64_t next = kind == 0 && counts[1] != 0 ? position + (int64_t) block_size : 0;
      std::string block (block_size, '\0');
      if (!table_header (block.data (), body, next, previous))
        return false;
      auto *p = reinterpret_cast<oxel_byte *> (block.data ()) + big_member_header_size + 2;
      oxel_store_be64 (counts[kind], p);
      p += 8;
      // The offsets of this kind come first and the names after them. Both loops use the same
      // filter and order, which is what pairs the n-th offset with the n-th name.
      for (oxel_size_type i = 0; i < count; i++)
        if (wide[i] == (kind == 1))
          {
            oxel_store_be64 ((uint64_t) member_offset[i], p);
            p += 8;
          }
      for (oxel_size_type i = 0; i < count; i++)
        if (wide[i] == (kind == 1))
          {
            size_t length = strlen (entries[i].name) + 1;
            memcpy (p, entries[i].name, length);
            p += length;
          }
      if (!write_exactly (archive, block.data (), block_size))
        return false;
      previous = position;
      position += (int64_t) block_size;
    }
  // This replaces the provisional start position the caller put in the 32-bit field. With 64-bit
  // symbols alone that field returns to 0 and the position goes to the 64-bit field instead.
  return put_decimal (file_header, big_symbol_table, table_offset[0])
         && put_decimal (file_header, big_symbol_table64, table_offset[1]);
}

// ---------------------------------------------------------------------------
// The archive.

bool
xcoff_write_archive (oxel *archive)
{
  char file_header[big_file_header_size] = {};
  memcpy (file_header, big_magic, magic_size);
  // Room is left for the file header, whose offsets become known as the rest is written.
  if (oxel_file_seek (archive, big_file_header_size, SEEK_SET) != 0)
    return false;

  // What the member table and the index need; every member gets its
  // big-layout header.
  uint64_t member_count = 0, name_total = 0;
  bool object_seen = false;
  for (oxel *member = archive->first_member; member != nullptr; member = member->next_member)
    {
      if ((member->direction & OXEL_DIRECTION_READ) == 0)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return input_error (member);
        }
      name_total += strlen (ar_base_name (member->filename != nullptr ? member->filename : "")) + 1;
      member_count++;
      if (archive->has_index && !object_seen)
        {
          if (oxel_probe_format (member, OXEL_KIND_OBJECT))
            object_seen = true;
          else
            oxel_set_error (OXEL_ERROR_NONE);
        }
      // This must be done for the whole list before the layout starts, because layout_member reads
      // parsed_size from the member's header information, also for the member after the current
      // one.
      if (!prepare_member_header (archive, member))
        return input_error (member);
    }

  std::vector<int64_t> offsets (member_count);
  std::unique_ptr<oxel_byte[]> buffer (new oxel_byte[copy_buffer_size]);

  // The members, each header pointing at its neighbours.
  placement current, next;
  layout_member (&current, archive->first_member, big_file_header_size);
  int64_t previous_offset = 0;
  uint64_t end = big_file_header_size;
  for (size_t i = 0; current.member != nullptr; i++)
    {
      oxel *member = current.member;
      int64_t after = current.offset + (int64_t) (current.header_size + current.size + current.trailing_padding);
      // The next member is laid out before the current one is written, since the current header
      // needs the next header's offset including its leading padding. For the last member the link
      // is the end of its data, where the member table will start.
      layout_member (&next, member->next_member, after);
      char *h = member->member_header->format_header;
      if (!put_decimal (h, big_member.previous, previous_offset)
          || !put_decimal (h, big_member.name_length, (int64_t) current.name_length)
          || !put_decimal (h, big_member.next, next.member != nullptr ? next.offset : after))
        return input_error (member);
      if (!write_zero_padding (archive, current.leading_padding))
        return input_error (member);
      check_position (archive, (uint64_t) current.offset);
      // The string starts as zeros, so an odd name gets its padding byte from there. The
      // terminator goes after the padded length, not after the name itself.
      std::string name (current.padded_name_length + 2, '\0');
      memcpy (name.data (), current.name, current.name_length);
      name[current.padded_name_length] = '`';
      name[current.padded_name_length + 1] = '\n';
      if (!write_exactly (archive, h, big_member_header_size) || !write_exactly (archive, name.data (), name.size ())
          || !copy_member_contents (archive, member, buffer.get ())
          || !write_zero_padding (archive, current.trailing_padding))
        return input_error (member);
      offsets[i] = current.offset;
      previous_offset = current.offset;
      end = (uint64_t) after;
      current = next;
    }
  if (member_count != 0)
    {
      put_decimal (file_header, big_first_member, offsets[0]);
      put_decimal (file_header, big_last_member, offsets[member_count - 1]);
    }

  // The member table.
  bool index_wanted = archive->has_index && object_seen;
  uint64_t names_padded = name_total + (name_total & 1);
  // The table holds a 20-character count, a 20-character offset for each member and the names with
  // their nulls. Members "a.o" and "bc.o" give 4 + 5 = 9 name bytes, padded to 10, and a body of
  // 20 + 40 + 10 = 70.
  uint64_t body = 20 + 20 * member_count + names_padded;
  uint64_t table_size = big_member_header_size + 2 + body;
  check_position (archive, end);
  std::string table (table_size, '\0');
  if (!table_header (table.data (), body, index_wanted ? (int64_t) (end + table_size) : 0, previous_offset))
    return false;
  char *p = table.data () + big_member_header_size + 2;
  if (!put_decimal (p, {0, 20}, (int64_t) member_count))
    return false;
  p += 20;
  for (int64_t offset : offsets)
    {
      put_decimal (p, {0, 20}, offset);
      p += 20;
    }
  for (oxel *member = archive->first_member; member != nullptr; member = member->next_member)
    {
      const char *name = ar_base_name (member->filename != nullptr ? member->filename : "");
      size_t length = strlen (name) + 1;
      memcpy (p, name, length);
      p += length;
    }
  if (!write_exactly (archive, table.data (), table_size))
    return false;
  put_decimal (file_header, big_member_table, (int64_t) end);

  // The symbol tables, which read the offsets from the header being built.
  if (index_wanted)
    {
      // An archive without private data gets it here, from the archive's own arena, because it is
      // the channel through which the index writer receives the header and the offsets.
      xcoff_archive_data *own = xcoff_archive_private (archive);
      if (own == nullptr)
        {
          oxel_archive_data *data = _oxel_archive_data (archive);
          if (data == nullptr && (data = _oxel_archive_new_data (archive)) == nullptr)
            return false;
          own = static_cast<xcoff_archive_data *> (oxel_arena_zalloc (archive, sizeof (xcoff_archive_data)));
          if (own == nullptr)
            return false;
          data->format_archive_data = own;
        }
      // xcoff_write_archive_index reads this field back as the position at which its first table
      // starts.
      put_decimal (file_header, big_symbol_table, (int64_t) (end + table_size));
      own->header = file_header;
      own->first_written = archive->first_member;
      own->written_offsets = offsets.data ();
      bool ok = _oxel_archive_collect_index (archive, 0);
      // The pointers refer to locals of this function and are cleared on success and failure
      // alike, before the result is looked at, so that none outlives its target.
      own->header = nullptr;
      own->first_written = nullptr;
      own->written_offsets = nullptr;
      if (!ok)
        return false;
    }
  else
    put_decimal (file_header, big_symbol_table, 0);

  return oxel_file_seek (archive, 0, SEEK_SET) == 0 && write_exactly (archive, file_header, big_file_header_size);
}

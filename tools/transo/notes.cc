// Merging build-attribute notes. Sections named ".gnu.build.attributes..."
// hold ELF notes, each naming one build attribute and the address range it
// covers; linking concatenates them, so the lists fill with duplicates.
// Merging drops notes that add nothing, joins notes of one attribute whose
// ranges touch, and rewrites the list in place, usually shorter, with each
// range written once and repeated by empty descriptions.
//
// Only version 3 lists are merged; version 1 and 2 lists stay as they are.
#include <cstring>
#include <vector>

#include "tool-helpers.h"
#include "transo.h"

namespace
{
constexpr uint32_t NOTE_OPEN = 0x100;      // NT_GNU_BUILD_ATTRIBUTE_OPEN
constexpr uint32_t NOTE_FUNCTION = 0x101;  // NT_GNU_BUILD_ATTRIBUTE_FUNC
constexpr uint32_t NOTE_DELETED = 0;

struct note_record
{
  uint32_t name_size;
  uint32_t description_size;
  uint32_t type;  // NOTE_DELETED once merged away
  const oxel_byte *name;
  const oxel_byte *description;
  uint64_t padded_name_size;
  uint64_t start;
  uint64_t end;
};

// A merge sort that stays within the array whatever the comparison says:
// the grouping order below is not transitive for every input, and a
// damaged list must not lead a sort astray.
template <class Compare>
void
sort_records (std::vector<note_record> &records, Compare compare)
{
  std::vector<note_record> scratch (records.size ());
  for (size_t width = 1; width < records.size (); width *= 2)
    {
      for (size_t low = 0; low < records.size (); low += 2 * width)
        {
          size_t mid = std::min (low + width, records.size ());
          size_t high = std::min (low + 2 * width, records.size ());
          size_t i = low, j = mid, k = low;
          while (i < mid && j < high)
            scratch[k++] = compare (records[j], records[i]) < 0 ? records[j++] : records[i++];
          while (i < mid)
            scratch[k++] = records[i++];
          while (j < high)
            scratch[k++] = records[j++];
        }
      records.swap (scratch);
    }
}

// Notes of one attribute sort together, then by range.
int
grouping_order (const note_record &a, const note_record &b)
{
  uint32_t shorter = std::min (a.name_size, b.name_size);
  if (shorter > 3)
    if (int d = memcmp (a.name + 3, b.name + 3, shorter - 3); d != 0)
      return d;
  if (a.end < b.start)
    return -1;
  if (b.end < a.start)
    return 1;
  if (a.start >= b.start && b.end < a.end)
    return 1;
  if (a.start >= b.start && a.end == b.end)
    {
      if (a.type == b.type)
        return 0;
      return a.type == NOTE_OPEN ? -1 : 1;
    }
  return -1;
}

// Open notes, then function notes, then the deleted; by start, then by
// end from the largest; then by attribute code.
int
output_order (const note_record &a, const note_record &b)
{
  if (a.type != b.type)
    {
      if (a.type == NOTE_DELETED)
        return 1;
      if (a.type == NOTE_OPEN)
        return -1;
      return b.type == NOTE_DELETED ? -1 : 1;
    }
  if (a.start != b.start)
    return a.start < b.start ? -1 : 1;
  if (a.end != b.end)
    return a.end > b.end ? -1 : 1;
  if (a.name_size > 4 && b.name_size > 4 && a.name[3] != b.name[3])
    return a.name[3] < b.name[3] ? -1 : 1;
  return 0;
}

constexpr uint64_t ROUNDING_LIMIT = 0xfffffffffffffff0ULL;

// Whether the end of the earlier range, rounded up to 16, reaches the start
// of the later one: ranges that touch are joined, ranges with a gap are not.
bool
reaches (uint64_t end, uint64_t start)
{
  if (end > ROUNDING_LIMIT)
    return false;
  return ((end + 15) & ~(uint64_t) 15) >= start;
}

// Whether the current record R may be joined to the scanned record S.
bool
ranges_qualify (const note_record &s, const note_record &r)
{
  if (s.end < r.start)
    return reaches (s.end, r.start);
  if (r.end < r.start)
    return reaches (r.end, s.start);
  return r.end != s.end;
}

bool
same_name (const note_record &a, const note_record &b)
{
  return a.name_size == b.name_size && memcmp (a.name, b.name, a.name_size) == 0;
}

void
merge_records (std::vector<note_record> &records)
{
  long previous = -1;
  for (long i = 0; i < (long) records.size (); i++)
    {
      note_record &r = records[(size_t) i];
      if (r.type == NOTE_DELETED)
        continue;
      if (r.start == r.end)
        {
          r.type = NOTE_DELETED;
          continue;
        }
      int tries = 0;
      for (long j = previous >= 0 ? previous : i - 1; j >= 0; j--)
        {
          note_record &s = records[(size_t) j];
          if (s.type == NOTE_DELETED)
            continue;
          if (!same_name (s, r))
            break;
          if ((s.start == r.start && s.end == r.end) || (s.start <= r.start && r.end <= s.end))
            {
              r.type = NOTE_DELETED;
              break;
            }
          if (s.type == r.type && ranges_qualify (s, r))
            {
              s.start = std::min (s.start, r.start);
              s.end = std::max (s.end, r.end);
              r.type = NOTE_DELETED;
              break;
            }
          if (tries > 16)
            break;
          tries++;
        }
      if (r.type != NOTE_DELETED)
        previous = i;
    }
}

bool
corrupt (oxel *file, asection *section, const char *text)
{
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  tool_report_library_error_at (nullptr, file, section, "%s", text);
  return false;
}
}

bool
transo_merge_build_notes (oxel *file, asection *section, oxel_size_type size, oxel_byte *contents,
                          oxel_size_type *new_size)
{
  *new_size = size;

  // Relocations against the notes would have to move with them.
  if (long bound = oxel_reloc_bound (file, section); bound > 0)
    {
      std::vector<arelent *> relocs ((size_t) bound / sizeof (arelent *) + 1);
      if (oxel_read_relocs (file, section, relocs.data (), transo.input_symbols) > 0)
        {
          if (!transo.is_strip)
            tool_message ("%s[%s]: Cannot merge - there are relocations against this section",
                          oxel_get_archive_filename (file), section->name);
          return true;
        }
    }

  std::vector<note_record> records;
  records.reserve (size / 12);
  unsigned versions[4] = {};
  uint64_t previous_start[2] = {}, previous_end[2] = {};
  oxel_size_type remaining = size;
  const oxel_byte *p = contents;
  while (remaining >= 12)
    {
      note_record r {};
      r.name_size = (uint32_t) oxel_get_32 (file, p);
      r.description_size = (uint32_t) oxel_get_32 (file, p + 4);
      r.type = (uint32_t) oxel_get_32 (file, p + 8);
      if (r.description_size % 4 != 0)
        return corrupt (file, section, "corrupt Veltra build attribute note: description size not a factor of 4");
      if (r.type != NOTE_OPEN && r.type != NOTE_FUNCTION)
        return corrupt (file, section, "corrupt Veltra build attribute note: wrong note type");
      r.padded_name_size = ((uint64_t) r.name_size + 3) & ~(uint64_t) 3;
      if (12 + r.padded_name_size + r.description_size > remaining)
        return corrupt (file, section, "corrupt Veltra build attribute note: note too big");
      if (r.name_size < 2)
        return corrupt (file, section, "corrupt Veltra build attribute note: name too small");
      r.name = p + 12;
      r.description = r.name + r.padded_name_size;

      if (r.name_size > 2 && memcmp (r.name, "$\x01" "1", 3) == 0)
        versions[1]++;
      else if (r.name_size > 4 && memcmp (r.name, "GA$\x01", 4) == 0)
        {
          if (r.name[4] == '2')
            versions[2]++;
          else if (r.name[4] == '3')
            versions[3]++;
          else
            return corrupt (file, section, "corrupt Veltra build attribute note: unsupported version");
        }

      switch (r.description_size)
        {
        case 0:
          break;
        case 4:
          r.start = oxel_get_32 (file, r.description);
          r.end = ~(uint64_t) 0;
          break;
        case 8:
          r.start = oxel_get_32 (file, r.description);
          r.end = oxel_get_32 (file, r.description + 4);
          break;
        case 16:
          r.start = oxel_get_64 (file, r.description);
          r.end = oxel_get_64 (file, r.description + 8);
          break;
        default:
          return corrupt (file, section, "corrupt Veltra build attribute note: bad description size");
        }
      if (r.start > r.end)
        r.start = r.end;

      // A zero start or end repeats the last one given for notes of its kind.
      int kind = r.type == NOTE_OPEN ? 0 : 1;
      if (r.start == 0)
        r.start = previous_start[kind];
      else
        previous_start[kind] = r.start;
      if (r.end == 0)
        r.end = previous_end[kind];
      else
        previous_end[kind] = r.end;

      if (r.name[r.name_size - 1] != '\0')
        return corrupt (file, section, "corrupt Veltra build attribute note: name not NUL terminated");
      records.push_back (r);
      oxel_size_type length = 12 + r.padded_name_size + r.description_size;
      p += length;
      remaining -= length;
    }
  if (remaining != 0)
    return corrupt (file, section, "corrupt Veltra build attribute notes: excess data at end");

  int different = (versions[1] != 0) + (versions[2] != 0) + (versions[3] != 0);
  if (different == 0)
    tool_message ("%s[%s]: Warning: version note missing - assuming version 3", oxel_get_archive_filename (file),
                  section->name);
  else if (different > 1)
    return corrupt (file, section, "bad Veltra build attribute notes: multiple different versions");
  else if (versions[3] == 0)
    return true;

  sort_records (records, grouping_order);
  merge_records (records);
  sort_records (records, output_order);

  // Rewrite: each range once, a repeat of the previous range as an empty
  // description.
  bool wide = oxel_arch_size_of (file) == 64;
  std::vector<oxel_byte> out;
  out.reserve ((size_t) size * 2);
  uint64_t last_start = 0, last_end = 0;
  for (const note_record &r : records)
    {
      if (r.type == NOTE_DELETED)
        continue;
      bool repeat = r.start == last_start && r.end == last_end;
      uint32_t description_size = repeat ? 0 : wide ? 16 : 8;
      size_t at = out.size ();
      out.resize (at + 12 + r.padded_name_size + description_size);
      oxel_byte *q = out.data () + at;
      oxel_put_32 (file, r.name_size, q);
      oxel_put_32 (file, description_size, q + 4);
      oxel_put_32 (file, r.type, q + 8);
      memcpy (q + 12, r.name, r.name_size);  // the padding is already zero
      q += 12 + r.padded_name_size;
      if (!repeat)
        {
          if (wide)
            {
              oxel_put_64 (file, r.start, q);
              oxel_put_64 (file, r.end, q + 8);
            }
          else
            {
              oxel_put_32 (file, r.start, q);
              oxel_put_32 (file, r.end, q + 4);
            }
          last_start = r.start;
          last_end = r.end;
        }
    }
  if (out.size () < size)
    {
      memcpy (contents, out.data (), out.size ());
      *new_size = out.size ();
    }
  return true;
}

// What the archive reader and writer share: the member header's layout and
// the small parsers and helpers its text fields need.
#pragma once

#include "oxel-internal.h"

#include <cstring>

// The member header: every number in it is ASCII text, left-aligned and
// padded with spaces.
inline constexpr size_t ar_header_size = 60;
inline constexpr size_t ar_name_at = 0, ar_name_width = 16;
inline constexpr size_t ar_date_at = 16, ar_date_width = 12;
inline constexpr size_t ar_uid_at = 28, ar_uid_width = 6;
inline constexpr size_t ar_gid_at = 34, ar_gid_width = 6;
inline constexpr size_t ar_mode_at = 40, ar_mode_width = 8;
inline constexpr size_t ar_size_at = 48, ar_size_width = 10;
inline constexpr size_t ar_terminator_at = 58;

inline constexpr char ar_magic[] = "!<arch>\n";
inline constexpr char ar_thin_magic[] = "!<thin>\n";
inline constexpr size_t ar_magic_size = 8;

// How an archive's symbol index is laid out: the System V and 64-bit word
// layouts, or the BSD one with its words in either byte order.
enum ar_index_layout : uint8_t
{
  ar_index_words32 = 1,
  ar_index_words64,
  ar_index_bsd_big,
  ar_index_bsd_little,
};

// Member data is padded to an even size; false when that overflows.
[[nodiscard]] inline bool
ar_round_even (uint64_t value, uint64_t *result)
{
  if (value == UINT64_MAX)
    return false;
  *result = (value + 1) & ~uint64_t (1);
  return true;
}

// The longest member name a vector's headers hold, kept inside the field.
inline size_t
ar_name_max (const oxel_format_vector *vector)
{
  size_t max = vector->member_name_max;
  if (max == 0)
    return 1;
  return max < ar_name_width ? max : ar_name_width;
}

// Whether the 16-byte name field is TEXT padded with spaces.
inline bool
ar_name_field_is (const char *field, const char *text)
{
  size_t n = strlen (text);
  if (memcmp (field, text, n) != 0)
    return false;
  for (size_t i = n; i < ar_name_width; i++)
    if (field[i] != ' ')
      return false;
  return true;
}

// The leading digits of a field of WIDTH characters in BASE (8 or 10);
// false when there is none or the value does not fit.
[[nodiscard]] inline bool
ar_parse_leading_number (const char *field, size_t width, unsigned base, uint64_t *value)
{
  uint64_t v = 0;
  size_t i = 0;
  for (; i < width && field[i] >= '0' && field[i] < char ('0' + base); i++)
    {
      unsigned digit = field[i] - '0';
      if (v > (UINT64_MAX - digit) / base)
        return false;
      v = v * base + digit;
    }
  *value = v;
  return i != 0;
}

// The BSD 4.4 name length a header's name field carries ("#1/" and the
// length), or 0 when the name is of another kind.
inline uint64_t
ar_bsd44_name_length (const char *header)
{
  uint64_t length;
  if (memcmp (header, "#1/", 3) == 0
      && ar_parse_leading_number (header + 3, ar_name_width - 3, 10, &length))
    return length;
  return 0;
}

// The part of PATH after its last '/'.
inline const char *
ar_base_name (const char *path)
{
  const char *slash = strrchr (path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Opens PATH for reading on behalf of ARCHIVE: with the archive's vector,
// or as the default target when the archive was opened that way.
oxel *_oxel_archive_open_sibling (const char *path, oxel *archive);

// The member that a thin archive's header names: a file of its own, or a
// member of a normal archive nested in the thin one (then *NESTED is set and
// the member belongs to that archive's member cache). Null with the error
// code set.
oxel *_oxel_thin_open_member (oxel *archive, const oxel_archive_member_info *info, file_ptr header_end,
                              oxel_link_info *link_info, bool *nested);

// The header facts of a member that brings no header of its own: from the
// memory buffer of an in-memory member, else from the file system (false,
// error code set, when its file cannot be examined). Deterministic output
// is the caller's to apply.
struct ar_member_facts
{
  int64_t date;
  int64_t uid;
  int64_t gid;
  int64_t mode;
  uint64_t size;
};
[[nodiscard]] bool _oxel_archive_member_facts (oxel *member, ar_member_facts *facts);

// The AIX archive layouts shared by the reader and the writer. Both keep
// their numbers as left-aligned ASCII text padded with spaces; the small
// layout ("<aiaff>\n") has 12-character offsets, the big one ("<bigaf>\n")
// 20-character ones and a second symbol table for 64-bit members.
#pragma once

#include "xcoff.h"

#include <cstdint>

namespace xcoff_ar
{
constexpr char big_magic[] = "<bigaf>\n";
constexpr char small_magic[] = "<aiaff>\n";
constexpr size_t magic_size = 8;

constexpr size_t small_file_header_size = 68;
constexpr size_t big_file_header_size = 128;
constexpr size_t small_member_header_size = 88;
constexpr size_t big_member_header_size = 112;

// File header fields: offset and width.
struct field
{
  size_t at, width;
};

// Small file header.
constexpr field small_member_table = {8, 12};
constexpr field small_symbol_table = {20, 12};
constexpr field small_first_member = {32, 12};
constexpr field small_last_member = {44, 12};

// Big file header.
constexpr field big_member_table = {8, 20};
constexpr field big_symbol_table = {28, 20};
constexpr field big_symbol_table64 = {48, 20};
constexpr field big_first_member = {68, 20};
constexpr field big_last_member = {88, 20};

// Member headers of the two layouts.
struct member_layout
{
  field size, next, previous, date, uid, gid, mode, name_length;
};
constexpr member_layout small_member = {{0, 12}, {12, 12}, {24, 12}, {36, 12}, {48, 12}, {60, 12}, {72, 12}, {84, 4}};
constexpr member_layout big_member = {{0, 20}, {20, 20}, {40, 20}, {60, 12}, {72, 12}, {84, 12}, {96, 12}, {108, 4}};
}

// A byte range of the archive that a member header and its contents claim.
struct xcoff_member_range
{
  uint64_t start;
  uint64_t end;
  xcoff_member_range *next;
};

// The archive's own data, reached from the generic archive data. HEADER
// points at the copy of the file header read (or, while an archive is
// written, at the header being built); its second byte tells the layout.
struct xcoff_archive_data
{
  char header_copy[xcoff_ar::big_file_header_size];
  const char *header;
  xcoff_member_range *ranges;
  uint32_t member_header_size;
  // While writing: the members in layout order and their header offsets.
  oxel *first_written;
  const int64_t *written_offsets;
};

inline bool
xcoff_archive_is_big (const char *header)
{
  return header[1] == 'b';
}

// The value of a decimal (or, for BASE 8, octal) text field; a field of
// spaces or NUL bytes reads as 0, a value too large as UINT64_MAX.
uint64_t xcoff_archive_field (const char *text, size_t width, unsigned base = 10);
xcoff_archive_data *xcoff_archive_private (oxel *archive);

// The frame the DWARF displays share: the table of displayable sections,
// the -W/--dwarf selection, section loading with the fall-back to separate
// debug files, section headings, bounded LEB128 and fixed-size readers,
// encoded values, the hex byte dump and the checked array allocations.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "xmem.h"

// Selection flags written by dwarf_select_by_letters, dwarf_select_by_names and dwarf_select_all,
// and reached through pointers from the option table and the display table. Most are plain on/off
// values; dwarf_opt_lines carries separate bits, 1 for the raw line table and 2 for the decoded
// one.
int dwarf_opt_info, dwarf_opt_abbrev, dwarf_opt_lines, dwarf_opt_frames, dwarf_opt_frames_interp;
int dwarf_opt_pubnames, dwarf_opt_pubtypes, dwarf_opt_aranges, dwarf_opt_ranges, dwarf_opt_macro;
int dwarf_opt_str, dwarf_opt_loc, dwarf_opt_name_indexes, dwarf_opt_trace_info, dwarf_opt_trace_abbrev;
int dwarf_opt_trace_aranges, dwarf_opt_addr, dwarf_opt_cu_index, dwarf_opt_links;
// On by default, so a section absent from the main file is looked for in the separate debug files
// unless 'N' or "no-follow-links" clears this.
int dwarf_opt_follow_links = 1;
int dwarf_opt_str_offsets;

int dwarf_depth_limit = -1;
uint64_t dwarf_start_offset;
bool dwarf_check;
// Byte size that encoded_value_size falls back on when an encoding names no fixed width, so it has
// to be set before such values are read. While it is 0, read_encoded_value refuses them with a
// warning.
unsigned eh_address_size;

// Head of the linked list of separate debug files. load_debug_section_follow searches it in list
// order, so the first file that can supply a section wins.
separate_info *first_separate_info;

namespace
{
// Filler for rows that name no abbreviation section of their own. It equals abbrev, so the stored
// id cannot be used to tell whether a section has abbreviations.
constexpr dwarf_section_id none = abbrev;

// Fills the leading dwarf_section_info of a row by position, so its values must stay in step with
// the member order of that struct. Everything learned at load time starts out null or zero.
#define SECTION(plain, compressed, xcoff, abbrev_id)                                                      \
  {                                                                                                       \
    plain, compressed, xcoff, nullptr, nullptr, nullptr, 0, 0, abbrev_id, nullptr, 0                      \
  }
}  // namespace

// Indexed directly by dwarf_section_id, so the row order must match that enumeration; a row
// inserted in the wrong place gives every later id the wrong section. Several rows may share one
// display function or one flag. Rows handled by display_not_supported have a null flag pointer,
// which code reading the pointer must allow for.
dwarf_display dwarf_display_table[max_dwarf_section] = {
  {SECTION (".debug_abbrev", ".zdebug_abbrev", ".dwabrev", none), display_debug_abbrev, &dwarf_opt_abbrev, false},
  {SECTION (".debug_aranges", ".zdebug_aranges", ".dwarnge", none), display_debug_aranges, &dwarf_opt_aranges,
   true},
  {SECTION (".debug_frame", ".zdebug_frame", ".dwframe", none), display_debug_frame, &dwarf_opt_frames, true},
  {SECTION (".debug_info", ".zdebug_info", ".dwinfo", abbrev), display_debug_info, &dwarf_opt_info, true},
  {SECTION (".debug_line", ".zdebug_line", ".dwline", none), display_debug_line, &dwarf_opt_lines, true},
  {SECTION (".debug_pubnames", ".zdebug_pubnames", ".dwpbnms", none), display_debug_pubnames, &dwarf_opt_pubnames,
   true},
  {SECTION (".debug_gnu_pubnames", ".zdebug_gnu_pubnames", "", none), display_debug_gnu_pubnames, &dwarf_opt_pubnames,
   true},
  {SECTION (".eh_frame", "", "", none), display_debug_frame, &dwarf_opt_frames, true},
  {SECTION (".eh_frame_hdr", "", "", none), display_eh_frame_hdr, &dwarf_opt_frames, true},
  {SECTION (".debug_macinfo", ".zdebug_macinfo", "", none), display_debug_macinfo, &dwarf_opt_macro, false},
  {SECTION (".debug_macro", ".zdebug_macro", ".dwmac", none), display_debug_macro, &dwarf_opt_macro, true},
  {SECTION (".debug_str", ".zdebug_str", ".dwstr", none), display_debug_str, &dwarf_opt_str, false},
  {SECTION (".debug_line_str", ".zdebug_line_str", "", none), display_debug_str, &dwarf_opt_str, false},
  {SECTION (".debug_loc", ".zdebug_loc", ".dwloc", none), display_debug_loc, &dwarf_opt_loc, true},
  {SECTION (".debug_loclists", ".zdebug_loclists", "", none), display_debug_loc, &dwarf_opt_loc, true},
  {SECTION (".debug_loclists.dwo", ".zdebug_loclists.dwo", "", none), display_debug_loc, &dwarf_opt_loc, true},
  {SECTION (".debug_pubtypes", ".zdebug_pubtypes", ".dwpbtyp", none), display_debug_pubnames, &dwarf_opt_pubtypes,
   true},
  {SECTION (".debug_gnu_pubtypes", ".zdebug_gnu_pubtypes", "", none), display_debug_gnu_pubnames, &dwarf_opt_pubtypes,
   true},
  {SECTION (".debug_ranges", ".zdebug_ranges", ".dwrnges", none), display_debug_ranges, &dwarf_opt_ranges, true},
  {SECTION (".debug_rnglists", ".zdebug_rnglists", "", none), display_debug_ranges, &dwarf_opt_ranges, true},
  {SECTION (".debug_rnglists.dwo", ".zdebug_rnglists.dwo", "", none), display_debug_ranges, &dwarf_opt_ranges,
   true},
  {SECTION (".debug_static_func", ".zdebug_static_func", "", none), display_not_supported, nullptr, false},
  {SECTION (".debug_static_vars", ".zdebug_static_vars", "", none), display_not_supported, nullptr, false},
  {SECTION (".debug_types", ".zdebug_types", "", abbrev), display_debug_types, &dwarf_opt_info, true},
  {SECTION (".debug_weaknames", ".zdebug_weaknames", "", none), display_not_supported, nullptr, false},
  {SECTION (".gdb_index", "", "", none), display_symbol_index, &dwarf_opt_name_indexes, false},
  {SECTION (".debug_names", "", "", none), display_debug_names, &dwarf_opt_name_indexes, true},
  {SECTION (".trace_info", "", "", trace_abbrev), display_trace_info, &dwarf_opt_trace_info, true},
  {SECTION (".trace_abbrev", "", "", none), display_debug_abbrev, &dwarf_opt_trace_abbrev, false},
  {SECTION (".trace_aranges", "", "", none), display_debug_aranges, &dwarf_opt_trace_aranges, false},
  {SECTION (".debug_info.dwo", ".zdebug_info.dwo", "", abbrev_dwo), display_debug_info, &dwarf_opt_info, true},
  {SECTION (".debug_abbrev.dwo", ".zdebug_abbrev.dwo", "", none), display_debug_abbrev, &dwarf_opt_abbrev, false},
  {SECTION (".debug_types.dwo", ".zdebug_types.dwo", "", abbrev_dwo), display_debug_types, &dwarf_opt_info, true},
  {SECTION (".debug_line.dwo", ".zdebug_line.dwo", "", none), display_debug_line, &dwarf_opt_lines, true},
  {SECTION (".debug_loc.dwo", ".zdebug_loc.dwo", "", none), display_debug_loc, &dwarf_opt_loc, true},
  {SECTION (".debug_macro.dwo", ".zdebug_macro.dwo", "", none), display_debug_macro, &dwarf_opt_macro, true},
  {SECTION (".debug_macinfo.dwo", ".zdebug_macinfo.dwo", "", none), display_debug_macinfo, &dwarf_opt_macro, false},
  {SECTION (".debug_str.dwo", ".zdebug_str.dwo", "", none), display_debug_str, &dwarf_opt_str, true},
  {SECTION (".debug_str_offsets", ".zdebug_str_offsets", "", none), display_debug_str_offsets, &dwarf_opt_str_offsets,
   true},
  {SECTION (".debug_str_offsets.dwo", ".zdebug_str_offsets.dwo", "", none), display_debug_str_offsets,
   &dwarf_opt_str_offsets, true},
  {SECTION (".debug_addr", ".zdebug_addr", "", none), display_debug_addr, &dwarf_opt_addr, true},
  {SECTION (".debug_cu_index", "", "", none), display_unit_index, &dwarf_opt_cu_index, false},
  {SECTION (".debug_tu_index", "", "", none), display_unit_index, &dwarf_opt_cu_index, false},
  {SECTION (".gnu_debuglink", "", "", none), display_link_sections, &dwarf_opt_links, false},
  {SECTION (".gnu_debugaltlink", "", "", none), display_link_sections, &dwarf_opt_links, false},
  {SECTION (".debug_sup", "", "", none), display_debug_sup, &dwarf_opt_links, false},
  {SECTION (".debug_str", ".zdebug_str", "", none), display_debug_str, &dwarf_opt_str, false},
  {SECTION (".note.gnu.build-id", "", "", none), display_not_supported, nullptr, false},
};

#undef SECTION

namespace
{
// One spelling of an option: a letter and a word that lead to the same flag. A letter may occur in
// several rows to give it more than one word, as 'l' does with "rawline" and "line".
struct dwarf_option_row
{
  char letter;
  const char *word;
  int *flag;
  // Value to store in the flag. 0 marks an option that switches its flag off.
  int value;
};

// Letter lookup takes the first row that matches, so rows sharing a letter need the same flag and
// value. Case matters in words as well as letters: "ranges" selects the aranges flag, while
// "Ranges" selects the ranges flag.
const dwarf_option_row dwarf_option_rows[] = {
  {'A', "addr", &dwarf_opt_addr, 1},
  {'a', "abbrev", &dwarf_opt_abbrev, 1},
  {'c', "cu_index", &dwarf_opt_cu_index, 1},
  {'F', "frames-interp", &dwarf_opt_frames_interp, 1},
  {'f', "frames", &dwarf_opt_frames, 1},
  {'g', "gdb_index", &dwarf_opt_name_indexes, 1},
  {'i', "info", &dwarf_opt_info, 1},
  {'K', "follow-links", &dwarf_opt_follow_links, 1},
  {'k', "links", &dwarf_opt_links, 1},
  {'L', "decodedline", &dwarf_opt_lines, 2},
  {'l', "rawline", &dwarf_opt_lines, 1},
  {'l', "line", &dwarf_opt_lines, 1},
  {'m', "macro", &dwarf_opt_macro, 1},
  {'N', "no-follow-links", &dwarf_opt_follow_links, 0},
  {'O', "str-offsets", &dwarf_opt_str_offsets, 1},
  {'o', "loc", &dwarf_opt_loc, 1},
  {'p', "pubnames", &dwarf_opt_pubnames, 1},
  {'R', "Ranges", &dwarf_opt_ranges, 1},
  {'r', "aranges", &dwarf_opt_aranges, 1},
  {'r', "ranges", &dwarf_opt_aranges, 1},
  {'s', "str", &dwarf_opt_str, 1},
  {'T', "trace_aranges", &dwarf_opt_trace_aranges, 1},
  {'t', "pubtypes", &dwarf_opt_pubtypes, 1},
  {'U', "trace_info", &dwarf_opt_trace_info, 1},
  {'u', "trace_abbrev", &dwarf_opt_trace_abbrev, 1},
};

// No row of the display table points at dwarf_opt_frames_interp. The frame sections hang on
// dwarf_opt_frames, so without this step asking for interpreted frames alone would select no
// section.
void
frames_interp_implies_frames ()
{
  if (dwarf_opt_frames_interp)
    dwarf_opt_frames = 1;
}
}  // namespace

// Applies each letter in turn and returns the OR of the selected values. An unknown letter draws a
// warning and the rest are still handled. A string holding only 'N' returns 0, because switching
// link following off selects nothing to display.
int
dwarf_select_by_letters (const char *letters)
{
  int result = 0;
  for (const char *p = letters; *p != '\0'; p++)
    {
      const dwarf_option_row *found = nullptr;
      for (const dwarf_option_row &row : dwarf_option_rows)
        if (row.letter == *p)
          {
            found = &row;
            break;
          }
      if (found == nullptr)
        {
          report_warning ("Unrecognized debug letter option '%c'\n", *p);
          continue;
        }
      // A zero value has to be assigned, since OR could never clear the flag. Other values
      // accumulate: "lL" leaves dwarf_opt_lines at 1 | 2 = 3, asking for both forms of the line
      // table.
      if (found->value == 0)
        *found->flag = 0;
      else
        *found->flag |= found->value;
      result |= found->value;
    }
  frames_interp_implies_frames ();
  return result;
}

// Takes a comma-separated list and returns the OR of the selected values, as the letter form does.
// An unknown word is warned about and skipped up to the next comma.
int
dwarf_select_by_names (const char *words)
{
  int result = 0;
  const char *p = words;
  while (*p != '\0')
    {
      const dwarf_option_row *found = nullptr;
      size_t length = 0;
      for (const dwarf_option_row &row : dwarf_option_rows)
        {
          length = strlen (row.word);
          // The character after the match must end the word, otherwise a short name would match
          // the start of a longer one: "str" agrees with the first three characters of
          // "str-offsets" but is rejected because '-' follows.
          if (strncmp (p, row.word, length) == 0 && (p[length] == ',' || p[length] == '\0'))
            {
              found = &row;
              break;
            }
        }
      if (found != nullptr)
        {
          *found->flag = found->value;
          result |= found->value;
          // The loop was left at the matching row, so length still holds that word's length and p
          // lands on the comma or the terminator.
          p += length;
          if (*p == ',')
            p++;
          continue;
        }
      report_warning ("Unrecognized debug option '%s'\n", p);
      p = strchr (p, ',');
      if (p == nullptr)
        break;
      p++;
    }
  frames_interp_implies_frames ();
  return result;
}

// Sets the flags to 1, which for dwarf_opt_lines means the raw form even if the decoded one was
// chosen earlier. dwarf_opt_frames_interp is left out and keeps its value. Link following is
// switched on too, undoing an earlier 'N'.
void
dwarf_select_all ()
{
  for (int *flag : {&dwarf_opt_info, &dwarf_opt_abbrev, &dwarf_opt_lines, &dwarf_opt_pubnames,
                    &dwarf_opt_pubtypes, &dwarf_opt_aranges, &dwarf_opt_ranges, &dwarf_opt_frames,
                    &dwarf_opt_macro, &dwarf_opt_str, &dwarf_opt_loc, &dwarf_opt_name_indexes,
                    &dwarf_opt_trace_info, &dwarf_opt_trace_abbrev, &dwarf_opt_trace_aranges, &dwarf_opt_addr,
                    &dwarf_opt_cu_index, &dwarf_opt_follow_links, &dwarf_opt_links, &dwarf_opt_str_offsets})
    *flag = 1;
}

// Tries the given file first and, when link following is on, then each separate debug file.
// Returns false only when none of the files tried supplies the section. The filename stored in the
// section is the list entry's own pointer, not a copy, so the entry must outlive its use.
bool
load_debug_section_follow (dwarf_section_id id, oxel *file)
{
  dwarf_section_info *section = &dwarf_display_table[id].section;
  if (dumper_load_section (id, file))
    {
      // The given file may itself be one of the separate files; its name is then recorded so that
      // the heading can say where the data came from. For a file not in the list the name stays
      // null.
      if (section->filename == nullptr)
        for (separate_info *i = first_separate_info; i != nullptr; i = i->next)
          if (i->handle == file)
            {
              section->filename = i->filename;
              break;
            }
      return true;
    }
  if (dwarf_opt_follow_links)
    for (separate_info *i = first_separate_info; i != nullptr; i = i->next)
      if (dumper_load_section (id, i->handle))
        {
          section->filename = i->filename;
          return true;
        }
  return false;
}

void
print_section_intro (const dwarf_section_info *section)
{
  if (dwarf_opt_follow_links && section->filename != nullptr)
    printf ("Contents of the %s section (loaded from %s):\n\n", section->name, section->filename);
  else
    printf ("Contents of the %s section:\n\n", section->name);
}

uint64_t
dwarf_read_leb128 (const unsigned char *start, const unsigned char *end, bool is_signed, unsigned *length,
                   int *status)
{
  return oxel_read_leb128 (start, end, is_signed, length, status);
}

// Emits at most one message, with truncation taking precedence over overflow.
void
report_leb_status (int status)
{
  if ((status & OXEL_LEB128_TRUNCATED) != 0)
    report_error ("end of data encountered whilst reading LEB\n");
  else if ((status & OXEL_LEB128_TOO_LARGE) != 0)
    report_error ("read LEB value is too large to store in destination variable\n");
}

// Advances p by the bytes consumed even when the status reports a problem, and still returns the
// value read. Callers see an error only as a message, so loops must test p against end themselves.
uint64_t
read_uleb (const unsigned char *&p, const unsigned char *end)
{
  unsigned length;
  int status;
  uint64_t value = oxel_read_leb128 (p, end, false, &length, &status);
  p += length;
  report_leb_status (status);
  return value;
}

int64_t
read_sleb (const unsigned char *&p, const unsigned char *end)
{
  unsigned length;
  int status;
  uint64_t value = oxel_read_leb128 (p, end, true, &length, &status);
  p += length;
  report_leb_status (status);
  return static_cast<int64_t> (value);
}

// Reads up to eight bytes without passing end. A field cut short yields the value of the bytes
// that are left: asking for 4 with 3 remaining reads 3. At or past the end the result is 0, which
// cannot be told from a stored zero.
uint64_t
byte_get_bounded (const unsigned char *p, unsigned amount, const unsigned char *end)
{
  if (amount > 8)
    {
      report_error ("internal error: attempt to read %d bytes of data in to %d sized variable", amount, 8);
      amount = 8;
    }
  if (p >= end)
    return 0;
  if (static_cast<size_t> (end - p) < amount)
    amount = static_cast<unsigned> (end - p);
  // Keeps a zero-width request from reaching get_target_bytes.
  if (amount == 0)
    return 0;
  return get_target_bytes (p, amount);
}

// Reads like byte_get_bounded and moves p by the same number of bytes, stopping at end. The cap of
// 8 is repeated because byte_get_bounded reduced only its own copy of amount.
uint64_t
byte_get_inc (const unsigned char *&p, unsigned amount, const unsigned char *end)
{
  uint64_t value = byte_get_bounded (p, amount, end);
  if (amount > 8)
    amount = 8;
  if (p < end)
    p += static_cast<size_t> (end - p) < amount ? static_cast<size_t> (end - p) : amount;
  return value;
}

int64_t
byte_get_signed_inc (const unsigned char *&p, unsigned amount, const unsigned char *end)
{
  if (amount > 8)
    amount = 8;
  // The number of bytes really available is worked out before the read moves p, because the sign
  // bit sits at the top of what was read, not of what was requested.
  size_t left = p < end ? static_cast<size_t> (end - p) : 0;
  unsigned got = left < amount ? static_cast<unsigned> (left) : amount;
  uint64_t value = byte_get_inc (p, amount, end);
  // Eight bytes already fill the result, and zero bytes would make the shift count negative.
  if (got >= 1 && got < 8)
    {
      // Flipping the sign bit and subtracting it extends the sign. For one byte 0xfe: sign is
      // 0x80, 0xfe ^ 0x80 = 0x7e, and 0x7e - 0x80 = -2. For 0x05 the two steps cancel and 5
      // remains.
      uint64_t sign = uint64_t (1) << (8 * got - 1);
      value = (value ^ sign) - sign;
    }
  return static_cast<int64_t> (value);
}

// Only the low three bits choose the width, so signed and unsigned forms agree: 0x1b & 7 is 3,
// giving 4 bytes. Values other than 2, 3 and 4 mean the target's address size.
unsigned
encoded_value_size (int encoding)
{
  switch (encoding & 7)
    {
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 8;
    default:
      return eh_address_size;
    }
}

// Reads a fixed-size pointer in the .eh_frame encoding and advances p past it. On failure it
// warns, returns 0 and moves p to end, so that a caller looping up to end stops instead of reading
// on from a misplaced position.
uint64_t
read_encoded_value (const unsigned char *&p, int encoding, const dwarf_section_info *section,
                    const unsigned char *end)
{
  unsigned size = encoded_value_size (encoding);
  if (p >= end || static_cast<size_t> (end - p) < size)
    {
      report_warning ("Encoded value extends past end of section\n");
      p = end;
      return 0;
    }
  if (size == 0)
    {
      report_warning ("Encoded size of 0 is too small to read\n");
      p = end;
      return 0;
    }
  if (size > 8)
    {
      report_warning ("Encoded size of %d is too large to read\n", size);
      p = end;
      return 0;
    }
  uint64_t value;
  if ((encoding & 0x08) != 0)
    {
      // The signed reader advances its pointer, so it gets a copy; p must still mark the start of
      // the field for the address calculation below.
      const unsigned char *q = p;
      value = static_cast<uint64_t> (byte_get_signed_inc (q, size, end));
    }
  else
    value = byte_get_bounded (p, size, end);
  // PC-relative values count from the field's own address. With the section at 0x1000, the field
  // at offset 0x20 and a stored -0x10, the result is 0x1010; unsigned wrap-around makes the
  // negative case work. Other bases are returned without adjustment.
  if ((encoding & 0x70) == 0x10)
    value += section->address + static_cast<uint64_t> (p - section->start);
  p += size;
  return value;
}

// Decodes by the low four bits of format alone and applies no base. Failure is signalled by
// *length staying 0, which is how a caller tells it from a stored zero. That covers truncated
// data, a bad LEB128 and formats with no case here.
uint64_t
read_eh_encoded_value (int format, const unsigned char *start, const unsigned char *end, unsigned *length)
{
  *length = 0;
  unsigned size = 0;
  bool is_signed = false;
  switch (format & 0x0f)
    {
    case 1:
    case 9:
      {
        unsigned used;
        int status;
        uint64_t value = oxel_read_leb128 (start, end, (format & 0x0f) == 9, &used, &status);
        if (status == 0)
          *length = used;
        return status == 0 ? value : 0;
      }
    case 2:
    case 10:
      size = 2;
      break;
    case 3:
    case 11:
      size = 4;
      break;
    case 4:
    case 12:
      size = 8;
      break;
    default:
      return 0;
    }
  is_signed = (format & 0x08) != 0;
  if (start >= end || static_cast<size_t> (end - start) < size)
    return 0;
  *length = size;
  // start is a by-value parameter, so advancing it here does not affect the caller, who moves on
  // by *length.
  if (is_signed)
    return static_cast<uint64_t> (byte_get_signed_inc (start, size, end));
  return byte_get_bounded (start, size, end);
}

// Prints bytes after text that already reaches the given column.
void
dump_hex_bytes (int column, const unsigned char *bytes, size_t count)
{
  // Each byte takes three characters. From column 20 there is room for (80 - 20) / 3 = 20, and the
  // strict comparison keeps up to 19 bytes on the line. The count is made signed so that a column
  // beyond 80, which gives a negative limit, compares correctly.
  bool one_line = dumper_options.wide_output || static_cast<long> (count) < (80 - column) / 3;
  for (size_t i = 0; i < count; i++)
    {
      // Wrapped output begins with a newline before byte 0, then breaks every 26 bytes, making
      // rows 78 characters wide.
      if (!one_line && i % 26 == 0)
        printf ("\n");
      printf (" %02x", bytes[i]);
    }
}

namespace
{
bool
too_many (uint64_t count, size_t size)
{
  // Dividing the limit avoids forming count * size, which could wrap to a small number and pass.
  // size must not be 0.
  return count >= SIZE_MAX / size;
}
}  // namespace

// For counts taken from input where the caller can carry on without the array: an excessive count
// gives null, whereas the other array allocators end the program.
void *
alloc_array_or_null (uint64_t count, size_t size)
{
  if (too_many (count, size))
    return nullptr;
  return xmem_alloc (count * size);
}

void *
alloc_array (uint64_t count, size_t size)
{
  if (too_many (count, size))
    {
      xflush_standard_output ();
      fprintf (stderr, "Attempt to allocate an array with an excessive number of elements: %#lx\n",
               static_cast<unsigned long> (count));
      exit (1);
    }
  return xmem_alloc (count * size);
}

// Tests the new count before multiplying, and exits on an excessive one, so the caller never gets
// a null for that reason.
void *
realloc_array (void *block, uint64_t count, size_t size)
{
  if (too_many (count, size))
    {
      report_error ("Attempt to re-allocate an array with an excessive number of elements: %#lx\n",
                    static_cast<unsigned long> (count));
      exit (1);
    }
  return xmem_resize (block, count * size);
}

void *
alloc_zeroed_array (uint64_t count, size_t size)
{
  if (too_many (count, size))
    {
      report_error ("Attempt to allocate a zero'ed array with an excessive number of elements: %#lx\n",
                    static_cast<unsigned long> (count));
      exit (1);
    }
  return xmem_alloc_zeroed (count, size);
}

int
display_not_supported (dwarf_section_info *section, oxel *)
{
  printf ("Displaying the debug contents of section %s is not yet supported.\n", section->name);
  return 1;
}

uint64_t
address_mask (unsigned size)
{
  // Shifting a 64-bit value by 64 is undefined, so widths of 8 and above are handled apart. A size
  // of 4 gives 0xffffffff.
  return size >= 8 ? ~uint64_t (0) : (uint64_t (1) << (8 * size)) - 1;
}

// Turns an index into the unit's address table into a byte offset: base 8, index 3 and 8-byte
// pointers give 8 + 3 * 8 = 32. A unit with no known base counts from 0.
uint64_t
fetch_unit_address (const dwarf_unit_info &unit, uint64_t index)
{
  uint64_t base = unit.addr_base == DEBUG_INFO_UNAVAILABLE ? 0 : unit.addr_base;
  return fetch_indexed_addr (base + index * unit.pointer_size, unit.pointer_size);
}

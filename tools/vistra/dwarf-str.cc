// The small displays: hex dumps of the string sections, string-offset
// tables, the address tables of the units, the debug link sections and the
// supplementary-file section.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dwarf.h"

namespace
{
// Prints five kinds of small debug section as text, each through a function that takes a loaded
// section and returns 1 when it was shown to the end and 0 when it was empty or reading stopped
// early. The functions move a cursor through the section bytes and check each length or offset
// from the file against the bytes left before relying on it. Most odd values bring a warning and
// the display goes on with what can still be read. The address display also depends on the unit
// table, which it loads first, because the place and layout of its tables come from the units.
bool
print_empty (const dwarf_section_info *section)
{
  if (section->size != 0)
    return false;
  printf ("\nThe %s section is empty.\n", section->name);
  return true;
}

// Orders units by where their address tables begin, which display_debug_addr relies on to find
// where each table ends.
bool
addr_base_order (const dwarf_unit_info *a, const dwarf_unit_info *b)
{
  return a->addr_base < b->addr_base;
}
}  // namespace

// Each row shows the section address, 16 bytes in hex and the same bytes as text. The address
// starts from the section's own address, so it differs from the offset when that is not 0.
int
display_debug_str (dwarf_section_info *section, oxel *)
{
  if (print_empty (section))
    return 0;
  print_section_intro (section);
  const unsigned char *start = section->start;
  uint64_t size = section->size;
  uint64_t address = section->address;
  for (uint64_t at = 0; at < size; at += 16, address += 16)
    {
      // The last row may be short. With 20 bytes, the second row has a count of 4 and prints four
      // hex pairs, then twelve blank pairs to keep the text column aligned.
      uint64_t count = size - at < 16 ? size - at : 16;
      printf ("  0x%8.8lx ", static_cast<unsigned long> (address));
      for (unsigned j = 0; j < 16; j++)
        {
          if (j < count)
            printf ("%2.2x", start[at + j]);
          else
            printf ("  ");
          // Leaves a gap after columns 3, 7, 11 and 15, so the hex is read in groups of four
          // bytes.
          if ((j & 3) == 3)
            printf (" ");
        }
      for (unsigned j = 0; j < count; j++)
        {
          unsigned char c = start[at + j];
          // Bytes outside 0x20 to 0x7e, including the terminators between strings, show as a dot
          // so that each byte takes one column.
          printf ("%c", c >= ' ' && c < 0x7f ? c : '.');
        }
      printf ("\n");
    }
  printf ("\n");
  return 1;
}

// The section can hold several contributions, one after another, each with its own header and
// index counting from 0. The outer loop takes one contribution per turn.
int
display_debug_str_offsets (dwarf_section_info *section, oxel *file)
{
  if (print_empty (section))
    return 0;
  size_t name_length = strlen (section->name);
  // The .dwo suffix decides which string section is loaded and, further down, how the text of an
  // entry is found.
  bool split = name_length >= 4 && strcmp (section->name + name_length - 4, ".dwo") == 0;
  load_debug_section_follow (split ? str_dwo : str, file);
  print_section_intro (section);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *p = start;
  while (p < end)
    {
      uint64_t length = byte_get_inc (p, 4, end);
      unsigned entry_size = 4;
      // The header size is 4 bytes of length, 2 of version and 2 of padding. In the 64-bit form
      // the length takes 4 + 8 bytes, giving 16.
      uint64_t header_length = 8;
      if (length == 0xffffffff)
        {
          length = byte_get_inc (p, 8, end);
          entry_size = 8;
          header_length = 16;
        }
      const unsigned char *table_end;
      // A zero length is taken to mean a table without a header. The cursor goes back to the
      // start, so the word just read as a length is printed as an entry, and the table runs to the
      // section end, which also ends the outer loop.
      if (length == 0)
        {
          printf ("    Length: %#lx\n", static_cast<unsigned long> (section->size));
          p = start;
          table_end = end;
          header_length = 0;
        }
      else
        {
          if (length > bytes_left (p, end))
            {
              report_warning ("Section %s is too small %#lx\n", section->name,
                              static_cast<unsigned long> (section->size));
              // An excessive length is cut to the section end, so the entries that are present
              // still get printed.
              table_end = end;
            }
          else
            table_end = p + length;
          unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, table_end));
          if (version != 5)
            report_warning ("Unexpected version number in str_offset header: %#x\n", version);
          unsigned padding = static_cast<unsigned> (byte_get_inc (p, 2, table_end));
          if (padding != 0)
            report_warning ("Unexpected value in str_offset header's padding field: %#x\n", padding);
          printf ("    Length: %#lx\n", static_cast<unsigned long> (length));
          printf ("    Version: %#x\n", version);
        }
      printf ("       Index   Offset [String]\n");
      for (uint64_t index = 0; p < table_end; index++)
        {
          // A remainder shorter than one entry ends the whole display. With 4-byte entries and 6
          // bytes left, one entry is printed, then 2 bytes remain and 0 is returned.
          if (bytes_left (p, table_end) < entry_size)
            return 0;
          uint64_t offset = byte_get_inc (p, entry_size, table_end);
          // For split sections the text is looked up by index, with the header size passed along;
          // otherwise the offset just read leads straight to the string. The offset column shows
          // the value read here in both cases.
          const char *text = split ? fetch_indexed_str (index, nullptr, entry_size, true, header_length)
                                   : fetch_debug_str (offset);
          printf ("    %8lu ", static_cast<unsigned long> (index));
          printf ("%0*lx ", static_cast<int> (2 * entry_size), static_cast<unsigned long> (offset));
          printf (" %s\n", text);
        }
      // The next contribution begins where the stated length ends.
      p = table_end;
    }
  return 1;
}

// Tables before DWARF 5 have no header, so only the units say where a table starts and how wide
// its addresses are. That is why the display gives up if no units can be loaded.
int
display_debug_addr (dwarf_section_info *section, oxel *file)
{
  if (print_empty (section))
    return 0;
  if (load_unit_table (file) == 0)
    {
      report_warning ("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
                      section->name);
      return 0;
    }
  print_section_intro (section);
  std::vector<const dwarf_unit_info *> units;
  for (int i = 0; i < dwarf_unit_count; i++)
    {
      const dwarf_unit_info &unit = dwarf_unit_table[i];
      // This value marks a unit that named no address base. Zero can't serve as the mark because
      // it is a possible offset.
      if (unit.addr_base == DEBUG_INFO_UNAVAILABLE)
        continue;
      // A base at or past the section end would put the entry pointer outside the data. Such a
      // unit is dropped here and doesn't affect the return value.
      if (unit.addr_base >= section->size)
        {
          report_warning ("Corrupt address base (%#lx) found in debug section %u\n",
                          static_cast<unsigned long> (unit.addr_base), static_cast<unsigned> (i));
          continue;
        }
      units.push_back (&unit);
    }
  // The order matters twice below: an older table ends where the next one begins, and a version 5
  // header is looked for right after the previous table. The stable sort keeps units with equal
  // bases in unit order.
  std::stable_sort (units.begin (), units.end (), addr_base_order);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *previous_end = start;
  size_t shown = 0;
  for (size_t i = 0; i < units.size (); i++)
    {
      const dwarf_unit_info &unit = *units[i];
      printf ("  For compilation unit at offset %#lx:\n", static_cast<unsigned long> (unit.cu_offset));
      printf ("\tIndex\tAddress\n");
      const unsigned char *entries = start + unit.addr_base;
      unsigned entry_size = unit.pointer_size;
      const unsigned char *table_end;
      if (unit.dwarf_version >= 5)
        {
          // The base points past the header, so the header must fill the gap since the previous
          // table: 4 + 2 + 1 + 1 = 8 bytes, or 12 + 2 + 1 + 1 = 16 in the 64-bit form.
          ptrdiff_t header_size = entries - previous_end;
          if (header_size != 8 && header_size != 16)
            {
              report_warning ("Corrupt %s section: expecting header size of 8 or 16, but found %zd instead\n",
                              section->name, static_cast<ssize_t> (header_size));
              break;
            }
          const unsigned char *h = previous_end;
          uint64_t length = byte_get_inc (h, 4, entries);
          if (length == 0xffffffff)
            length = byte_get_inc (h, 8, entries);
          // The length counts from just after the length field. It must cover at least the
          // remaining 4 header bytes and stay inside the section; a length of 20 leaves 16 bytes,
          // or two 8-byte addresses.
          if (length > bytes_left (h, end) || length < static_cast<uint64_t> (entries - h))
            {
              report_warning ("Corrupt %s section: unit_length field of %#lx is invalid\n", section->name,
                              static_cast<unsigned long> (length));
              break;
            }
          table_end = h + length;
          unsigned version = static_cast<unsigned> (byte_get_inc (h, 2, entries));
          if (version != 5)
            report_warning ("Corrupt %s section: expecting version number 5 in header but found %d instead\n",
                            section->name, version);
          unsigned address_size = static_cast<unsigned> (byte_get_inc (h, 1, entries));
          unsigned segment_size = static_cast<unsigned> (byte_get_inc (h, 1, entries));
          // The sizes in the header take the place of the unit's pointer size for this table.
          entry_size = address_size + segment_size;
        }
      else
        table_end = i + 1 < units.size () ? start + units[i + 1]->addr_base : end;
      // Size 0 would never advance the cursor, so the loop below would not end, and more than 8
      // bytes don't fit the 64-bit value being read.
      if (entry_size == 0 || entry_size > 8)
        {
          report_warning ("Corrupt %s section: address size (%x) is wrong\n", section->name, entry_size);
          break;
        }
      const unsigned char *p = entries;
      for (int index = 0; bytes_left (p, table_end) >= entry_size; index++)
        {
          printf ("\t%d:\t", index);
          printf ("%0*lx\n", static_cast<int> (2 * entry_size),
                  static_cast<unsigned long> (byte_get_inc (p, entry_size, table_end)));
        }
      // The header check of the next version 5 unit measures from here.
      previous_end = table_end;
      shown++;
    }
  printf ("\n");
  // A break in the loop leaves the count short and gives 0. With no usable units both counts are 0
  // and the result is 1.
  return shown == units.size () ? 1 : 0;
}

// Both link sections start with a file name. The section name then decides whether a checksum or a
// build ID follows it.
int
display_link_sections (dwarf_section_info *section, oxel *)
{
  print_section_intro (section);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  // The terminator has to be found within the section before the name is printed as a string.
  const unsigned char *nul = static_cast<const unsigned char *> (memchr (start, 0, section->size));
  if (nul == nullptr)
    {
      report_warning ("The debuglink filename is corrupt/missing\n");
      return 0;
    }
  printf ("  Separate debug info file: %s\n", reinterpret_cast<const char *> (start));
  if (strncmp (section->name, ".gnu_debuglink", 14) == 0)
    {
      // The checksum sits at the first multiple of 4 after the terminator. A name of 9 characters
      // has its terminator at 9, and (9 + 4) & ~3 gives 12.
      uint64_t crc_offset = (static_cast<uint64_t> (nul - start) + 4) & ~uint64_t (3);
      if (crc_offset + 4 > section->size)
        {
          report_warning ("CRC offset missing/truncated\n");
          return 0;
        }
      printf ("  CRC value: %#x\n", static_cast<unsigned> (get_target_bytes (start + crc_offset, 4)));
      if (crc_offset + 4 < section->size)
        {
          report_warning ("There are %#lx extraneous bytes at the end of the section\n",
                          static_cast<unsigned long> (section->size - crc_offset - 4));
          return 0;
        }
    }
  else
    {
      const unsigned char *id = nul + 1;
      size_t id_length = bytes_left (id, end);
      if (id_length < 20)
        {
          report_warning ("Build-ID is too short (%#zx bytes)\n", id_length);
          return 0;
        }
      // printf returns the number of characters written, which hands the dump the column it starts
      // in.
      int column = printf ("  Build-ID (%#zx bytes):", id_length);
      dump_hex_bytes (column, id, id_length);
      printf ("\n");
    }
  printf ("\n");
  return 1;
}

// The fields are a 2-byte version, a 1-byte flag, a file name, a LEB128 length and the checksum.
// They are all read and checked first, so warnings come before the printed values.
int
display_debug_sup (dwarf_section_info *section, oxel *)
{
  if (dwarf_opt_follow_links && section->filename != nullptr)
    printf ("Raw dump of debug contents of section %s (loaded from %s):\n\n", section->name, section->filename);
  else
    printf ("Raw dump of debug contents of section %s:\n\n", section->name);
  // Two bytes of version, one of flag and one for an empty name make 4, so the flag can be read
  // below without its own check.
  if (section->size < 4)
    {
      report_error ("corrupt .debug_sup section: size is too small\n");
      return 0;
    }
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *p = start;
  unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, end));
  if (version < 5)
    report_warning ("corrupt .debug_sup section: version < 5\n");
  unsigned is_supplementary = *p++;
  if (is_supplementary >= 2)
    report_warning ("corrupt .debug_sup section: is_supplementary not 0 or 1\n");
  const unsigned char *filename = p;
  const unsigned char *nul = static_cast<const unsigned char *> (memchr (p, 0, bytes_left (p, end)));
  if (is_supplementary != 0 && p < end && *p != 0)
    report_warning ("corrupt .debug_sup section: filename not empty in supplementary section\n");
  if (nul == nullptr)
    {
      report_error ("corrupt .debug_sup section: filename is not NUL terminated\n");
      return 0;
    }
  p = nul + 1;
  unsigned used;
  int status;
  uint64_t checksum_length = dwarf_read_leb128 (p, end, false, &used, &status);
  p += used;
  if (status != 0)
    {
      report_error ("corrupt .debug_sup section: bad LEB128 field for checksum length\n");
      // An unreadable length counts as no checksum, so the name and version are still shown.
      checksum_length = 0;
    }
  if (checksum_length > bytes_left (p, end))
    {
      report_error ("corrupt .debug_sup section: checksum length is longer than the remaining section length\n");
      // The print loop indexes by this length, so it is cut to what the section holds.
      checksum_length = bytes_left (p, end);
    }
  else if (checksum_length < bytes_left (p, end))
    report_warning ("corrupt .debug_sup section: there are %#lx extra, unused bytes at the end of the section\n",
                    static_cast<unsigned long> (bytes_left (p, end) - checksum_length));
  printf ("  Version:      %u\n", version);
  printf ("  Is Supp:      %u\n", is_supplementary);
  printf ("  Filename:     %s\n", reinterpret_cast<const char *> (filename));
  printf ("  Checksum Len: %lu\n", static_cast<unsigned long> (checksum_length));
  if (checksum_length != 0)
    {
      printf ("  Checksum:     ");
      for (uint64_t i = 0; i < checksum_length; i++)
        printf ("0x%x ", p[i]);
      printf ("\n");
    }
  return 1;
}

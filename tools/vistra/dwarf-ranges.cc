// Range lists of .debug_ranges (DWARF 2 to 4) and .debug_rnglists
// (DWARF 5): each list the units refer to, once, in offset order, with the
// table headers of the version 5 sections between them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "dwarf2.h"

namespace
{
// Prints the address range lists that the loaded units refer to, in the old layout or that of
// version 5. display_debug_ranges is in charge: it gathers a range_entry per reference, sorts them
// by offset, and hands each list to display_ranges_list or display_rnglists_list with the unit
// that supplies pointer size and base address. In version 5 sections display_rnglists_header moves
// next_table forward between lists. The sort must come before the display loop, which finds
// repeats, headers and holes by comparing each offset with what came before.
struct range_entry
{
  uint64_t ranges_offset;
  // Points into dwarf_unit_table and is not owned, so the unit table must stay in place until the
  // entries are freed.
  const dwarf_unit_info *debug_info_p;
};

// Pads to two hex digits per byte, so a 4-byte address takes 8 digits. The value is masked first,
// since adding a base address can carry beyond the address size.
void
print_address (uint64_t value, unsigned size, bool blank)
{
  int width = static_cast<int> (2 * (size == 0 ? 2 : size));
  printf (blank ? "%0*lx " : "%0*lx", width, static_cast<unsigned long> (value & address_mask (size)));
}

// One .debug_ranges list from START; the list's offset begins every line.
void
display_ranges_list (const unsigned char *start, const unsigned char *finish, unsigned pointer_size,
                     uint64_t offset, uint64_t base_address)
{
  uint64_t largest = address_mask (pointer_size);
  while (start < finish)
    {
      uint64_t begin = byte_get_inc (start, pointer_size, finish);
      // The section ended before the second half of the pair, so nothing is printed for it.
      if (start >= finish)
        break;
      uint64_t end = static_cast<uint64_t> (byte_get_signed_inc (start, pointer_size, finish));
      printf ("    %08lx ", static_cast<unsigned long> (offset));
      if (begin == 0 && end == 0)
        {
          printf ("<End of list>\n");
          break;
        }
      // A first value of all ones selects a new base address. With 4-byte addresses, ffffffff
      // 00401000 makes the following pair 10, 20 print as 00401010 00401020. The second value was
      // read signed and may have bits set above the address size, hence the mask in the test.
      if (begin == largest && (end & largest) != largest)
        {
          print_address (begin, pointer_size, true);
          print_address (end, pointer_size, true);
          printf ("(base address)\n");
          base_address = end;
          continue;
        }
      print_address (begin + base_address, pointer_size, true);
      print_address (end + base_address, pointer_size, false);
      if (begin == end)
        printf (" (start == end)");
      else if (begin > end)
        printf (" (start > end)");
      printf ("\n");
    }
}

// One .debug_rnglists list from START; answers where it ended.
const unsigned char *
display_rnglists_list (const unsigned char *start, const unsigned char *finish, const dwarf_unit_info *unit,
                       const unsigned char *section_start)
{
  unsigned pointer_size = unit->pointer_size;
  uint64_t base_address = unit->base_address;
  // Kept for the closing warning, because start moves on with each entry.
  uint64_t list_offset = static_cast<uint64_t> (start - section_start);
  while (start < finish)
    {
      printf ("    %08lx ", static_cast<unsigned long> (start - section_start));
      unsigned kind = *start++;
      uint64_t begin = 0, end = 0;
      switch (kind)
        {
        case DW_RLE_end_of_list:
          printf ("<End of list>\n");
          return start;
        // The three kinds that change state or end the list leave the switch by continue or
        // return; the others break out with begin and end set and share the printing below.
        case DW_RLE_base_addressx:
          {
            uint64_t index = read_uleb (start, finish);
            print_address (index, pointer_size, true);
            printf ("(base address index) ");
            // The operand is an index into the unit's address table, not an address; the looked-up
            // value becomes the base for later offset pairs.
            base_address = fetch_unit_address (*unit, index);
            print_address (base_address, pointer_size, true);
            printf ("(base address)\n");
          }
          continue;
        case DW_RLE_startx_endx:
          begin = fetch_unit_address (*unit, read_uleb (start, finish));
          end = fetch_unit_address (*unit, read_uleb (start, finish));
          break;
        case DW_RLE_startx_length:
          begin = fetch_unit_address (*unit, read_uleb (start, finish));
          end = begin + read_uleb (start, finish);
          break;
        // The one kind that is relative to the base address; the others give absolute addresses or
        // a start and a length. The two reads stay in separate statements so that the begin offset
        // is consumed first.
        case DW_RLE_offset_pair:
          begin = read_uleb (start, finish) + base_address;
          end = read_uleb (start, finish) + base_address;
          break;
        case DW_RLE_base_address:
          base_address = byte_get_inc (start, pointer_size, finish);
          print_address (base_address, pointer_size, true);
          printf ("(base address)\n");
          continue;
        case DW_RLE_start_end:
          begin = byte_get_inc (start, pointer_size, finish);
          end = byte_get_inc (start, pointer_size, finish);
          break;
        case DW_RLE_start_length:
          begin = byte_get_inc (start, pointer_size, finish);
          end = begin + read_uleb (start, finish);
          break;
        default:
          report_error ("Invalid range list entry type %d\n", kind);
          // The operands of an unknown kind have no known size, so decoding cannot resume.
          // Answering finish makes the caller take the list as running to the end of the section.
          return finish;
        }
      print_address (begin, pointer_size, true);
      print_address (end, pointer_size, true);
      uint64_t mask = address_mask (pointer_size);
      // Compared under the mask so that the remarks fit the addresses as printed, even when a sum
      // has carried beyond the address size.
      if ((begin & mask) == (end & mask))
        printf (" (start == end)");
      else if ((end & mask) < (begin & mask))
        printf (" (start > end)");
      printf ("\n");
    }
  report_warning ("Range list starting at offset %#lx is not terminated.\n", static_cast<unsigned long> (list_offset));
  return start;
}

// Shows the table header at *TABLE and moves *TABLE to the next table;
// false when the header could not be shown.
bool
display_rnglists_header (const dwarf_section_info *section, uint64_t *table)
{
  const unsigned char *section_start = section->start;
  const unsigned char *section_end = section_start + section->size;
  uint64_t table_offset = *table;
  const unsigned char *p = section_start + table_offset;
  uint64_t length = 0;
  unsigned entry_size = 4;
  if (table_offset < section->size)
    {
      length = byte_get_inc (p, 4, section_end);
      if (length == 0xffffffff)
        {
          length = byte_get_inc (p, 8, section_end);
          entry_size = 8;
        }
      uint64_t left = static_cast<uint64_t> (section_end - p);
      // A length beyond the section is cut to what is left when a relocation applies to the length
      // field, since the stored bytes are then not the final value. Otherwise it is an error.
      if (length > left)
        {
          if (dumper_reloc_at (section, table_offset))
            length = left;
          else
            {
              report_warning ("The length field (%#lx) in the debug_rnglists header is wrong - the section is too "
                              "small\n",
                              static_cast<unsigned long> (length));
              // The rest of the section cannot hold a table: the header
              // loops stop here.
              *table = section->size;
              return false;
            }
        }
    }
  else
    p = section_end;
  // The caller's offset is advanced before the version and segment checks, so a table refused by
  // them is still stepped over.
  const unsigned char *table_end = p + length;
  *table = static_cast<uint64_t> (table_end - section_start);
  unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, table_end));
  unsigned address_size = static_cast<unsigned> (byte_get_inc (p, 1, table_end));
  unsigned segment_size = static_cast<unsigned> (byte_get_inc (p, 1, table_end));
  unsigned entries = static_cast<unsigned> (byte_get_inc (p, 4, table_end));
  printf (" Table at Offset: %#lx:\n", static_cast<unsigned long> (table_offset));
  printf ("  Length:          %#lx\n", static_cast<unsigned long> (length));
  printf ("  DWARF version:   %u\n", version);
  printf ("  Address size:    %u\n", address_size);
  printf ("  Segment size:    %u\n", segment_size);
  printf ("  Offset entries:  %u\n", entries);
  if (segment_size != 0)
    {
      report_warning ("The %s section contains unsupported segment selector size: %d.\n", section->name,
                      segment_size);
      return false;
    }
  if (version < 5)
    {
      report_warning ("Only DWARF version 5+ debug_rnglists info is currently supported.\n");
      return false;
    }
  if (entries > 0)
    {
      printf ("\n   Offsets starting at %#tx:\n", static_cast<ptrdiff_t> (p - section_start));
      // Bounded by the table end as well as by the count, so an overstated count prints only the
      // offsets that are there.
      for (unsigned i = 0; i < entries && p < table_end; i++)
        printf ("    [%6u] %#lx\n", i, static_cast<unsigned long> (byte_get_inc (p, entry_size, table_end)));
    }
  return true;
}
}  // namespace

// Answers 0 for an empty section or when no units could be loaded, and 1 otherwise, even if no
// unit refers to a list or some entries were skipped as corrupt.
int
display_debug_ranges (dwarf_section_info *section, oxel *file)
{
  bool is_rnglists = strstr (section->name, "debug_rnglists") != nullptr;
  if (section->size == 0)
    {
      printf ("\nThe %s section is empty.\n", section->name);
      return 0;
    }
  print_section_intro (section);
  unsigned num_units = load_unit_table (file);
  if (num_units == 0)
    {
      report_warning ("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
                      section->name);
      return 0;
    }

  uint64_t num_range_list = 0;
  for (unsigned i = 0; i < num_units; i++)
    {
      const dwarf_unit_info &unit = dwarf_unit_table[i];
      // Lists count only for the section that matches the unit's version: 5 and up for
      // .debug_rnglists, below 5 for .debug_ranges. The filling loop repeats this condition and
      // the two must stay alike, because the sum sizes the array.
      if (is_rnglists ? unit.dwarf_version >= 5 : unit.dwarf_version < 5)
        num_range_list += unit.num_range_lists;
    }
  if (num_range_list == 0)
    {
      printf ("No range lists referenced by .debug_info section.\n");
      return 1;
    }

  range_entry *entries = static_cast<range_entry *> (alloc_array (num_range_list, sizeof (range_entry)));
  uint64_t fill = 0;
  for (unsigned i = 0; i < num_units; i++)
    {
      const dwarf_unit_info &unit = dwarf_unit_table[i];
      if (!(is_rnglists ? unit.dwarf_version >= 5 : unit.dwarf_version < 5))
        continue;
      for (uint32_t j = 0; j < unit.num_range_lists && fill < num_range_list; j++)
        entries[fill++] = {unit.range_lists[j], &unit};
    }
  std::sort (entries, entries + fill,
             [] (const range_entry &a, const range_entry &b) { return a.ranges_offset < b.ranges_offset; });

  if (dwarf_check && fill > 0 && entries[0].ranges_offset != 0)
    report_warning ("Range lists in %s section start at %#lx\n", section->name,
                    static_cast<unsigned long> (entries[0].ranges_offset));

  printf ("\n");
  if (!is_rnglists)
    printf ("    Offset   Begin    End\n");

  const unsigned char *start = section->start;
  const unsigned char *finish = start + section->size;
  uint64_t next_table = 0;
  uint64_t last_start = 0, last_end = 0;
  bool have_last = false;
  for (uint64_t i = 0; i < fill; i++)
    {
      const range_entry &entry = entries[i];
      const dwarf_unit_info *unit = entry.debug_info_p;
      uint64_t offset = entry.ranges_offset;
      // Refused before any decoding, since the list readers and the search for the list's end use
      // pointer_size as their read width.
      if (unit->pointer_size < 2 || unit->pointer_size > 8)
        {
          report_warning ("Corrupt pointer size (%d) in debug entry at offset %#lx\n", unit->pointer_size,
                          static_cast<unsigned long> (offset));
          continue;
        }
      if (offset > section->size)
        {
          report_warning ("Corrupt offset (%#lx) in range entry %u\n", static_cast<unsigned long> (offset),
                          static_cast<unsigned> (i));
          continue;
        }
      if (is_rnglists)
        {
          bool shown = false;
          // Shows each table header that starts before this list. With tables at 0 and 0x40 and
          // lists at 0x0c, 0x2a and 0x50, the first header comes before the first list, none
          // before the second, and the other before the third. The header function's result is not
          // needed, only that next_table has grown; otherwise the loop ends.
          while (next_table < offset)
            {
              uint64_t before = next_table;
              display_rnglists_header (section, &next_table);
              shown = true;
              if (next_table <= before)
                break;
            }
          if (shown)
            printf ("    Offset   Begin    End\n");
        }
      // Several units or entries can share a list; sorting has put equal offsets side by side, so
      // looking at the previous entry is enough.
      if (i > 0 && offset == entries[i - 1].ranges_offset)
        continue;
      if (dwarf_check && have_last)
        {
          // A list that ended at 0x20 followed by one at 0x30 is reported as the hole [0x20 -
          // 0x30].
          if (last_end < offset)
            report_warning ("There is a hole [%#tx - %#tx] in %s section.\n", static_cast<ptrdiff_t> (last_end),
                            static_cast<ptrdiff_t> (offset), section->name);
          else if (last_end > offset)
            {
              if (offset == last_start)
                continue;
              report_warning ("There is an overlap [%#tx - %#tx] in %s section.\n",
                              static_cast<ptrdiff_t> (last_end), static_cast<ptrdiff_t> (offset), section->name);
            }
        }
      // An offset equal to the section size passes the corruption check above, but there is no
      // byte to read there, so no list is shown.
      if (offset < section->size)
        {
          const unsigned char *list_end;
          if (is_rnglists)
            list_end = display_rnglists_list (start + offset, finish, unit, start);
          else
            {
              display_ranges_list (start + offset, finish, unit->pointer_size, offset, unit->base_address);
              list_end = finish;
              // A .debug_ranges list ends after its terminating pair.
              const unsigned char *p = start + offset;
              // display_ranges_list does not answer where it stopped, so the pairs are read a
              // second time to find the end. Without a terminating pair p ends up at finish.
              while (p < finish)
                {
                  uint64_t b = byte_get_inc (p, unit->pointer_size, finish);
                  uint64_t e = byte_get_inc (p, unit->pointer_size, finish);
                  if (b == 0 && e == 0)
                    break;
                }
              list_end = p;
            }
          last_start = offset;
          last_end = static_cast<uint64_t> (list_end - start);
          have_last = true;
        }
    }
  // Shows the headers of tables that start after the last list, so tables no unit refers to are
  // listed too.
  if (is_rnglists)
    while (next_table < section->size)
      {
        uint64_t before = next_table;
        display_rnglists_header (section, &next_table);
        if (next_table <= before)
          break;
      }
  free (entries);
  printf ("\n");
  return 1;
}

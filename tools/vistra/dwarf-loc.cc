// Location lists of .debug_loc (DWARF 2 to 4), .debug_loc.dwo (the
// pre-standard split form) and .debug_loclists (DWARF 5). A list can only
// be read with its unit, so the display walks the list offsets the units
// recorded, in offset order, and reports holes and overlaps between them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dwarf.h"
#include "dwarf2.h"

namespace
{
// Pads to two hex digits per byte of SIZE, so 8-byte addresses fill 16 columns and 4-byte ones 8.
// The mask matters because callers pass sums such as begin + base, which can carry past the
// pointer size.
void
print_address (uint64_t value, unsigned size)
{
  printf ("%0*lx ", static_cast<int> (2 * size), static_cast<unsigned long> (value & address_mask (size)));
}

// The letter v takes one column, so the default width is one digit less than an address: an 8-byte
// size gives v plus 15 digits, 16 columns in all. A zero pointer size counts as 2. A nonzero
// FIXED_WIDTH overrides the digit count but not the mask.
void
print_view (uint64_t value, unsigned pointer_size, int fixed_width = 0)
{
  unsigned size = pointer_size == 0 ? 2 : pointer_size;
  int width = fixed_width != 0 ? fixed_width : static_cast<int> (2 * size - 1);
  printf ("v%0*lx ", width, static_cast<unsigned long> (value & address_mask (size)));
}

void
not_terminated (uint64_t offset)
{
  report_warning ("Location list starting at offset %#lx is not terminated.\n", static_cast<unsigned long> (offset));
}

// Takes the next view pair of a list's view list, or all ones when the list
// has none.
struct view_cursor
{
  // Moves forward as pairs are taken. The list displays receive the cursor by reference, so
  // afterwards the caller can see from it how many pairs were used.
  const unsigned char *p;       // null: the list has no views
  const unsigned char *end;

  bool
  take (uint64_t *begin, uint64_t *end_view, uint64_t *pair_offset, const unsigned char *section_start)
  {
    *begin = *end_view = ~uint64_t (0);
    // Both a missing view list and a used-up one leave the two views at all ones. Equal views keep
    // them out of the range check in print_expression_and_notes, which then rests on the addresses
    // alone. PAIR_OFFSET is not written in this case.
    if (p == nullptr || p >= end)
      return false;
    *pair_offset = static_cast<uint64_t> (p - section_start);
    *begin = read_uleb (p, end);
    *end_view = read_uleb (p, end);
    return true;
  }
};

// Prints the expression in parentheses, then notes about the range. BEGIN and END are only
// compared with each other, never printed, so a caller may pass them with or without the base
// added, as long as both are treated alike.
void
print_expression_and_notes (const unsigned char *data, uint64_t length, const dwarf_unit_info &unit,
                            const dwarf_section_info *section, bool has_frame_base, uint64_t begin, uint64_t end,
                            uint64_t vbegin, uint64_t vend)
{
  printf ("(");
  bool uses_fb = display_location_expr (data, unit.pointer_size, unit.offset_size, unit.dwarf_version, length,
                                        unit.cu_offset, section);
  printf (")");
  if (uses_fb && !has_frame_base)
    printf (" [without DW_AT_frame_base]");
  // Views decide only when the addresses are equal. With begin = end = 0x10, views 1 and 2 give no
  // note, views 2 and 2 give "start == end", and views 2 and 1 give "start > end".
  if (begin == end && vbegin == vend)
    printf (" (start == end)");
  else if (end < begin || (begin == end && vend < vbegin))
    printf (" (start > end)");
  printf ("\n");
}

void
print_views_intro (view_cursor &views, const dwarf_unit_info &unit, const unsigned char *section_start,
                   uint64_t *vbegin, uint64_t *vend, int fixed_width = 0)
{
  uint64_t pair_offset = 0;
  // Without a pair to take nothing is printed, but VBEGIN and VEND are still reset to all ones.
  // With one, the line break is followed by 13 columns of padding, the width of the entry offset
  // prefix, so the range lines up below other ranges.
  if (views.take (vbegin, vend, &pair_offset, section_start))
    {
      print_view (*vbegin, unit.pointer_size, fixed_width);
      print_view (*vend, unit.pointer_size, fixed_width);
      printf ("views at %8.8lx for:\n    %*s ", static_cast<unsigned long> (pair_offset), 8, "");
    }
}

// The plain form; answers where the list ended.
const unsigned char *
display_loc_list (const dwarf_section_info *section, const unsigned char *start, const dwarf_unit_info &unit,
                  bool has_frame_base, view_cursor &views)
{
  const unsigned char *section_end = section->start + section->size;
  uint64_t list_offset = static_cast<uint64_t> (start - section->start);
  unsigned size = unit.pointer_size;
  // Ranges are relative to the unit's base address until a base address entry replaces it. The
  // replacement is local to this call, so the next list starts from the unit's base again.
  uint64_t base = unit.base_address;
  uint64_t largest = address_mask (size);
  for (;;)
    {
      // A whole pair must fit before anything is read: 16 bytes for 8-byte addresses, 8 bytes for
      // 4-byte ones. The position returned here, as on every other exit, becomes the caller's mark
      // for finding holes and overlaps.
      if (static_cast<uint64_t> (section_end - start) < 2 * uint64_t (size))
        {
          not_terminated (list_offset);
          return start;
        }
      uint64_t offset = static_cast<uint64_t> (start - section->start);
      uint64_t begin = byte_get_inc (start, size, section_end);
      uint64_t end = byte_get_inc (start, size, section_end);
      printf ("    %8.8lx ", static_cast<unsigned long> (offset));
      // Two zeros end the list only if no relocation applies to either field. In a relocatable
      // object a real range can be stored as zeros, with its values supplied by the relocations,
      // and stopping there would cut the list short.
      if (begin == 0 && end == 0 && !dumper_reloc_at (section, offset) && !dumper_reloc_at (section, offset + size))
        {
          printf ("<End of list>\n");
          return start;
        }
      // The largest address as begin marks a base address entry, whose end field is the new base.
      // With 4-byte addresses, the pair ffffffff 00001000 makes a following pair 10, 20 print as
      // 1010, 1020. Such an entry has no length or expression, hence the continue, and it takes no
      // view pair.
      if (begin == largest && end != largest)
        {
          print_address (begin, size);
          print_address (end, size);
          printf ("(base address)\n");
          base = end;
          continue;
        }
      uint64_t vbegin = ~uint64_t (0), vend = ~uint64_t (0);
      print_views_intro (views, unit, section->start, &vbegin, &vend);
      // The offset and perhaps the views are already on the output line, so it is closed before
      // the warning is issued.
      if (section_end - start < 2)
        {
          printf ("\n");
          not_terminated (list_offset);
          return start;
        }
      uint64_t length = byte_get_inc (start, 2, section_end);
      // Checked against the bytes left after the length field itself. A length of 5 with 4 bytes
      // left ends the list here, before the expression decoder is handed data beyond the section.
      if (length > static_cast<uint64_t> (section_end - start))
        {
          printf ("\n");
          not_terminated (list_offset);
          return start;
        }
      print_address (begin + base, size);
      print_address (end + base, size);
      // The expression display gets START by value, so the step over the expression has to be made
      // separately afterwards.
      print_expression_and_notes (start, length, unit, section, has_frame_base, begin, end, vbegin, vend);
      start += length;
    }
}

// The pre-standard split form.
const unsigned char *
display_loc_list_dwo (const dwarf_section_info *section, const unsigned char *start, const dwarf_unit_info &unit,
                      bool has_frame_base, view_cursor &views)
{
  const unsigned char *section_end = section->start + section->size;
  uint64_t list_offset = static_cast<uint64_t> (start - section->start);
  // Decided once from the cursor's starting state, which keeps the padding of base selection
  // entries the same throughout the list, even after the view pairs run out.
  bool has_views = views.p != nullptr;
  // The offset of the first entry is printed before the loop, and that of each later entry at the
  // bottom of the loop. The kind byte is therefore read with its offset already on the line, the
  // end marker included.
  printf ("    %8.8lx ", static_cast<unsigned long> (list_offset));
  while (start < section_end)
    {
      unsigned kind = *start++;
      uint64_t vbegin = ~uint64_t (0), vend = ~uint64_t (0);
      uint64_t begin = 0, end = 0;
      switch (kind)
        {
        case 0:
          printf ("<End of list>\n");
          return start;
        case 1:
          {
            uint64_t index = read_uleb (start, section_end);
            printf ("[%8d] ", static_cast<int> (index));
            printf ("%*s", has_views ? 21 : 9, "");
            printf ("(base address selection entry)\n");
          }
          break;
        case 2:
        case 3:
        case 4:
          {
            print_views_intro (views, unit, section->start, &vbegin, &vend, 15);
            if (kind == 2)
              {
                begin = read_uleb (start, section_end);
                unsigned length;
                int status;
                // Decoded by the lower-level reader rather than read_uleb so that the status can
                // be extended: an end index above UINT32_MAX, such as 0x100000000, is also
                // reported as too large. This reader does not move START, so the used length is
                // added by hand.
                end = dwarf_read_leb128 (start, section_end, false, &length, &status);
                start += length;
                if (end > UINT32_MAX)
                  status |= OXEL_LEB128_TOO_LARGE;
                report_leb_status (status);
                printf ("[%8d] [%8d] ", static_cast<int> (begin), static_cast<int> (end));
              }
            else if (kind == 3)
              {
                begin = read_uleb (start, section_end);
                end = byte_get_inc (start, 4, section_end);
                printf ("[%8d] %08x ", static_cast<int> (begin), static_cast<unsigned> (end));
              }
            else
              {
                begin = byte_get_inc (start, 4, section_end);
                end = byte_get_inc (start, 4, section_end);
                printf ("%08x %08x ", static_cast<unsigned> (begin), static_cast<unsigned> (end));
              }
            if (section_end - start < 2)
              {
                printf ("\n");
                not_terminated (list_offset);
                return start;
              }
            // The expression length is a fixed two-byte field in this form, as in the plain one,
            // whereas the DWARF 5 form stores it as a ULEB128.
            uint64_t length = byte_get_inc (start, 2, section_end);
            if (length > static_cast<uint64_t> (section_end - start))
              {
                printf ("\n");
                not_terminated (list_offset);
                return start;
              }
            print_expression_and_notes (start, length, unit, section, has_frame_base, begin, end, vbegin, vend);
            start += length;
          }
          break;
        default:
          // The size of an unknown entry cannot be told, so there is no way to find the next one
          // and the list is given up just after the kind byte.
          report_warning ("Unknown location list entry type 0x%x.\n", kind);
          return start;
        }
      printf ("    %8.8lx ", static_cast<unsigned long> (start - section->start));
    }
  not_terminated (list_offset);
  return start;
}

// The DWARF 5 form.
const unsigned char *
display_loclists_list (const dwarf_section_info *section, const unsigned char *start, const dwarf_unit_info &unit,
                       bool has_frame_base, view_cursor &views)
{
  const unsigned char *section_end = section->start + section->size;
  uint64_t list_offset = static_cast<uint64_t> (start - section->start);
  unsigned size = unit.pointer_size;
  uint64_t base = unit.base_address;
  // These outlive a single pass of the loop because a view pair entry (kind 9) comes before the
  // range it describes. They are set in one pass and used in a later one.
  uint64_t vbegin = ~uint64_t (0), vend = ~uint64_t (0);
  bool views_pending = false;
  while (start < section_end)
    {
      printf ("    %8.8lx ", static_cast<unsigned long> (start - section->start));
      unsigned kind = *start++;
      uint64_t begin = 0, end = 0;
      bool takes_views = false;
      switch (kind)
        {
        case 0:
          printf ("<End of list>\n");
          if (views_pending)
            printf ("Trailing view pair not used in a range");
          return start;
        case 1:
          {
            uint64_t index = read_uleb (start, section_end);
            print_address (index, size);
            printf ("(index into .debug_addr) ");
            // The operand is an index, not an address. The address it selects becomes the base for
            // the offset pairs (kind 4) that follow.
            base = fetch_unit_address (unit, index);
            print_address (base, size);
            printf ("(base address)\n");
          }
          // Base address and view pair entries have no expression, so they jump past the code that
          // reads a length and data.
          goto next;
        case 2:
          // The operands are read in two separate statements because each read moves START.
          // Merging them into one call's arguments would leave their order unspecified.
          begin = fetch_unit_address (unit, read_uleb (start, section_end));
          end = fetch_unit_address (unit, read_uleb (start, section_end));
          break;
        case 3:
          begin = fetch_unit_address (unit, read_uleb (start, section_end));
          // The second operand is a length, not an index: a looked-up address of 0x2000 with
          // length 0x30 gives the range 0x2000 to 0x2030.
          end = begin + read_uleb (start, section_end);
          break;
        case 4:
          // Both operands are offsets from the current base. With base 0x1000, operands 0x10 and
          // 0x20 give 0x1010 and 0x1020.
          begin = base + read_uleb (start, section_end);
          end = base + read_uleb (start, section_end);
          takes_views = true;
          break;
        case 5:
          break;
        case 6:
          // Here the new base is stored directly as an address, while kind 1 names it through an
          // index.
          base = byte_get_inc (start, size, section_end);
          print_address (base, size);
          printf ("(base address)\n");
          goto next;
        case 7:
          begin = byte_get_inc (start, size, section_end);
          end = byte_get_inc (start, size, section_end);
          takes_views = true;
          break;
        case 8:
          begin = byte_get_inc (start, size, section_end);
          end = begin + read_uleb (start, section_end);
          takes_views = true;
          break;
        case 9:
          if (views.p != nullptr)
            printf ("View pair entry in loclist with locviews attribute\n");
          vbegin = read_uleb (start, section_end);
          vend = read_uleb (start, section_end);
          print_view (vbegin, size);
          print_view (vend, size);
          printf ("views for:\n");
          // Remembered until a range consumes the pair, so that the end of the list can report a
          // pair that no range followed.
          views_pending = true;
          goto next;
        default:
          report_error ("Invalid location list entry type %d\n", kind);
          return start;
        }
      // Kinds 4, 7 and 8 draw from the separate view list. When the unit has one, the values taken
      // replace whatever a preceding view pair entry had set, even if the list is already used up.
      if (takes_views && views.p != nullptr)
        print_views_intro (views, unit, section->start, &vbegin, &vend);
      {
        if (start >= section_end)
          {
            not_terminated (list_offset);
            return start;
          }
        uint64_t length = read_uleb (start, section_end);
        if (length > static_cast<uint64_t> (section_end - start))
          {
            not_terminated (list_offset);
            return start;
          }
        print_address (begin, size);
        print_address (end, size);
        print_expression_and_notes (start, length, unit, section, has_frame_base, begin, end, vbegin, vend);
        start += length;
        // A view pair applies to one range only. Without this reset the next range would be
        // compared using stale views.
        vbegin = vend = ~uint64_t (0);
        views_pending = false;
      }
    next:
      if (start >= section_end)
        break;
    }
  // Reached only when the data ran out before an end of list entry, since the other exits return
  // from inside the loop.
  not_terminated (list_offset);
  return start;
}

// Prints the view pairs from *CURSOR up to LIMIT.
void
display_view_pair_list (const dwarf_section_info *section, const unsigned char **cursor, const dwarf_unit_info &unit,
                        const unsigned char *limit)
{
  const unsigned char *section_end = section->start + section->size;
  // A null limit, or one past the section, means the rest of the section. The callers pass the
  // start of the location list when the views lie before it, and the point the view cursor reached
  // when they lie after it.
  if (limit == nullptr || limit > section_end)
    limit = section_end;
  const unsigned char *p = *cursor;
  printf ("\n");
  while (p < limit)
    {
      uint64_t offset = static_cast<uint64_t> (p - section->start);
      uint64_t first = read_uleb (p, limit);
      // A value with nothing after it before the limit is half a pair and is not printed. The
      // cursor handed back still covers it, so those bytes count as seen.
      if (p >= limit)
        break;
      uint64_t second = read_uleb (p, limit);
      printf ("    %8.8lx ", static_cast<unsigned long> (offset));
      print_view (first, unit.pointer_size);
      print_view (second, unit.pointer_size);
      printf ("location view pair\n");
    }
  printf ("\n");
  *cursor = p;
}

// One location list as a unit refers to it, gathered from the unit's parallel arrays so that
// sorting keeps the three values together. A view of all ones means the list has no view list.
struct list_ref
{
  uint64_t offset;
  uint64_t view;
  bool has_frame_base;
};

// Shows the version 5 table headers before OFFSET; false after a header
// with a segment selector.
bool
show_loclists_headers (const dwarf_section_info *section, uint64_t *next_table, uint64_t offset,
                       const unsigned char **last_printed)
{
  const unsigned char *section_start = section->start;
  const unsigned char *section_end = section_start + section->size;
  // NEXT_TABLE is kept by the caller between units, so a header already shown is not shown again
  // when a later unit's lists lie in the same table.
  while (*next_table < offset && *next_table < section->size)
    {
      const unsigned char *p = section_start + *next_table;
      uint64_t table_offset = *next_table;
      uint64_t length = byte_get_inc (p, 4, section_end);
      unsigned entry_size = 4;
      unsigned extra = 4;
      // An initial length of 0xffffffff announces the 64-bit format: the real length follows in 8
      // bytes, offset entries are 8 bytes wide, and the length field takes 12 bytes instead of 4.
      if (length == 0xffffffff)
        {
          length = byte_get_inc (p, 8, section_end);
          entry_size = 8;
          extra = 12;
        }
      unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, section_end));
      unsigned address_size = static_cast<unsigned> (byte_get_inc (p, 1, section_end));
      unsigned segment_size = static_cast<unsigned> (byte_get_inc (p, 1, section_end));
      unsigned entries = static_cast<unsigned> (byte_get_inc (p, 4, section_end));
      printf ("Table at Offset %#lx\n", static_cast<unsigned long> (table_offset));
      printf ("  Length:          %#lx\n", static_cast<unsigned long> (length));
      printf ("  DWARF version:   %u\n", version);
      printf ("  Address size:    %u\n", address_size);
      printf ("  Segment size:    %u\n", segment_size);
      printf ("  Offset entries:  %u\n", entries);
      if (segment_size != 0)
        {
          report_warning ("The %s section contains an unsupported segment selector size: %d.\n", section->name,
                          segment_size);
          return false;
        }
      if (entries > 0)
        {
          printf ("\n   Offset Entries starting at %#tx:\n", static_cast<ptrdiff_t> (p - section_start));
          // The entry count comes from the file, so the loop also stops at the end of the section.
          for (unsigned i = 0; i < entries && p < section_end; i++)
            printf ("    [%6u] %#lx\n", i, static_cast<unsigned long> (byte_get_inc (p, entry_size, section_end)));
        }
      *last_printed = p;
      printf ("\n");
      // The stored length does not count its own field, which EXTRA adds back: a table at 0 with
      // length 0x50 is followed by one at 0x54. LAST_PRINTED has been moved past the header by
      // now, so the caller does not report the header as a hole.
      uint64_t next = table_offset + extra + length;
      // A length that would not move the cursor forward ends the headers.
      if (next <= table_offset || next < table_offset + extra)
        {
          *next_table = section->size;
          break;
        }
      *next_table = next;
    }
  return true;
}
}  // namespace

// Works in three stages: check the section, scan all units to learn whether their lists are in
// order, then display unit by unit while SEEN tracks how far the section has been accounted for.
// Returns 0 when the contents cannot be interpreted or are empty, and 1 otherwise, even when
// single lists were skipped with a warning.
int
display_debug_loc (dwarf_section_info *section, oxel *file)
{
  bool is_loclists = strstr (section->name, "debug_loclists") != nullptr;
  size_t name_length = strlen (section->name);
  bool is_dwo = name_length >= 4 && strcmp (section->name + name_length - 4, ".dwo") == 0;
  if (section->size == 0)
    {
      printf ("\nThe %s section is empty.\n", section->name);
      return 0;
    }
  const unsigned char *section_start = section->start;
  const unsigned char *section_end = section_start + section->size;
  if (is_loclists)
    {
      const unsigned char *p = section_start;
      uint64_t length = byte_get_inc (p, 4, section_end);
      if (length == 0xffffffff)
        length = byte_get_inc (p, 8, section_end);
      int version = section_end - p >= 2 ? static_cast<int> (byte_get_inc (p, 2, section_end)) : 0;
      // After the version a header still needs 6 bytes: one for the address size, one for the
      // segment size and four for the entry count. Only the first table is checked here; later
      // headers are read by show_loclists_headers.
      if (section_end - p < 6 || version != 5)
        {
          report_warning ("The %s section contains corrupt or unsupported version number: %d.\n", section->name,
                          section_end - p < 6 ? 0 : version);
          return 0;
        }
      p++;
      unsigned segment_size = *p;
      if (segment_size != 0)
        {
          report_warning ("The %s section contains unsupported segment selector size: %d.\n", section->name,
                          segment_size);
          return 0;
        }
    }

  unsigned num_units = load_unit_table (file);
  if (num_units == 0)
    {
      report_warning ("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
                      section->name);
      return 0;
    }

  // The unit count serves as "none found", since no valid index equals it.
  unsigned first = num_units;
  uint32_t largest = 0;
  bool in_order = true;
  uint64_t last_offset = 0, last_view = 0;
  bool seen_any = false;
  for (unsigned i = 0; i < num_units; i++)
    {
      const dwarf_unit_info &unit = dwarf_unit_table[i];
      if (unit.num_loc_offsets == 0)
        continue;
      if (first == num_units)
        first = i;
      largest = std::max (largest, unit.num_loc_offsets);
      for (uint32_t j = 0; j < unit.num_loc_offsets; j++)
        {
          uint64_t offset = unit.loc_offsets[j];
          // A unit may record fewer views than lists. The lists without one get all ones, the same
          // marker the display loop tests for.
          uint64_t view = j < unit.num_loc_views ? unit.loc_views[j] : ~uint64_t (0);
          // Compares across unit borders too, so a single step backwards anywhere turns on sorting
          // for every unit's lists. Lists at the same offset are ordered by view.
          if (seen_any && (offset < last_offset || (offset == last_offset && view < last_view)))
            in_order = false;
          last_offset = offset;
          last_view = view;
          seen_any = true;
        }
    }
  if (first == num_units)
    {
      report_error ("No location lists in .debug_info section!\n");
      // Nothing to show beyond the heading.
      print_section_intro (section);
      printf ("\n");
      return 1;
    }

  print_section_intro (section);
  if (dumper_reloc_at (section, 0))
    printf (" Warning: This section has relocations - addresses seen here may not be accurate.\n\n");
  // The DWARF 5 form prints this heading later, after the table headers it belongs under.
  if (!is_loclists)
    printf ("    Offset   Begin            End              Expression\n");

  std::vector<list_ref> refs;
  refs.reserve (largest);
  const unsigned char *seen = section_start;
  uint64_t next_table = 0;
  bool adjacency_warned = false;
  for (unsigned i = first; i < num_units; i++)
    {
      const dwarf_unit_info &unit = dwarf_unit_table[i];
      if (unit.num_loc_offsets == 0)
        continue;
      refs.clear ();
      for (uint32_t j = 0; j < unit.num_loc_offsets; j++)
        refs.push_back ({unit.loc_offsets[j], j < unit.num_loc_views ? unit.loc_views[j] : ~uint64_t (0),
                         unit.have_frame_base[j] != 0});
      if (!in_order)
        std::stable_sort (refs.begin (), refs.end (), [] (const list_ref &a, const list_ref &b) {
          return a.offset < b.offset || (a.offset == b.offset && a.view < b.view);
        });

      // The first element exists because units without lists were skipped, and it holds the lowest
      // offset once the lists are in order. Headers up to that offset are shown before the unit's
      // lists.
      if (unit.dwarf_version >= 5 && is_loclists && next_table < refs[0].offset)
        {
          if (!show_loclists_headers (section, &next_table, refs[0].offset, &seen))
            return 0;
          printf ("    Offset   Begin            End              Expression\n");
        }

      for (size_t j = 0; j < refs.size (); j++)
        {
          const list_ref &ref = refs[j];
          // Several attributes can refer to one list. With the lists in order, equal references
          // are neighbours, so comparing with the previous one is enough to print each once.
          if (j > 0 && ref.offset == refs[j - 1].offset && ref.view == refs[j - 1].view)
            continue;
          // The list readers use this size for reads, masks and column widths, so an odd value has
          // to be caught before any of them runs.
          if (unit.pointer_size < 2 || unit.pointer_size > 8)
            {
              report_warning ("Invalid pointer size (%d) in debug info for entry %d\n", unit.pointer_size, i);
              continue;
            }
          if (ref.offset >= section->size)
            {
              report_warning ("Offset %#lx is bigger than %s section size.\n", static_cast<unsigned long> (ref.offset),
                              section->name);
              continue;
            }
          bool has_views = ref.view != ~uint64_t (0);
          if (has_views && ref.view >= section->size)
            {
              report_warning ("View Offset %#lx is bigger than %s section size.\n",
                              static_cast<unsigned long> (ref.view), section->name);
              continue;
            }
          const unsigned char *list = section_start + ref.offset;
          const unsigned char *vstart = has_views ? section_start + ref.view : nullptr;
          const unsigned char *next = list;
          // Views placed before the list are printed first, ending where the list begins. If they
          // start exactly at SEEN, the mark moves past them. The hole check then uses the start of
          // the views, and the overlap check is skipped, because SEEN may by now lie beyond that
          // start.
          if (has_views && vstart < list)
            {
              const unsigned char *cursor = vstart;
              display_view_pair_list (section, &cursor, unit, list);
              if (vstart == seen)
                seen = cursor;
              next = vstart;
            }
          uint64_t seen_offset = static_cast<uint64_t> (seen - section_start);
          uint64_t next_offset = static_cast<uint64_t> (next - section_start);
          if (seen_offset < next_offset)
            report_warning ("There is a hole [%#tx - %#lx] in %s section.\n", static_cast<ptrdiff_t> (seen_offset),
                            static_cast<unsigned long> (next_offset), section->name);
          else if (seen_offset > next_offset && !(has_views && vstart < list))
            report_warning ("There is an overlap [%#tx - %#lx] in %s section.\n",
                            static_cast<ptrdiff_t> (seen_offset), static_cast<unsigned long> (ref.offset),
                            section->name);

          // Views in front of the list must stop where the list starts, or location entries would
          // be decoded as views. Views behind it are bounded by the section end.
          view_cursor views{has_views ? vstart : nullptr, has_views && vstart < list ? list : section_end};
          const unsigned char *list_end;
          if (is_loclists)
            {
              if (is_dwo)
                {
                  report_warning ("DWO is not yet supported.\n");
                  list_end = list;
                }
              else
                list_end = display_loclists_list (section, list, unit, ref.has_frame_base, views);
            }
          else if (is_dwo)
            list_end = display_loc_list_dwo (section, list, unit, ref.has_frame_base, views);
          else
            list_end = display_loc_list (section, list, unit, ref.has_frame_base, views);
          seen = list_end;

          // Views count as adjacent if they start right where the list ended, or if the pairs
          // taken finished exactly at the list's start. Anything else makes the hole reports
          // unreliable, which is said once per section.
          if (has_views && !adjacency_warned && vstart != list_end && views.p != list)
            {
              report_warning ("Hole and overlap detection requires adjacent view lists and loclists.\n");
              adjacency_warned = true;
            }
          // Views right behind the list are printed now, up to the last pair the list used, and
          // SEEN moves past them so that they are not reported as a hole before the next list.
          if (has_views && vstart == list_end)
            {
              const unsigned char *cursor = views.p != nullptr ? views.p : vstart;
              const unsigned char *from = vstart;
              display_view_pair_list (section, &from, unit, cursor);
              seen = from;
            }
        }
    }

  // Stays at zero when SEEN has reached the end, which also avoids an unsigned wrap in the
  // subtraction.
  uint64_t unused = section_end > seen ? static_cast<uint64_t> (section_end - seen) : 0;
  if (unused > 0)
    report_warning (unused == 1 ? "There is %ld unused byte at the end of section %s\n"
                                : "There are %ld unused bytes at the end of section %s\n",
                    static_cast<long> (unused), section->name);
  printf ("\n");
  return 1;
}

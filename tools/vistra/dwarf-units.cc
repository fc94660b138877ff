// The unit walker: every unit of a .debug_info-like section, its header
// and its DIEs, shown (the -Wi display) or read silently to fill the unit
// table that the list displays need and to collect skeleton units' DWO
// names.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "dwarf2-names.h"
#include "dwarf2.h"
#include "xmem.h"

// Walks the units of a debug information section in three passes: the first checks the unit
// lengths and counts the units, the second registers the abbreviations of each unit, and the third
// reads each header and its DIEs. With do_loc set the walk prints no DIEs and serves to gather
// data; otherwise it prints as it goes. Both modes share the same code, so the unit table can be
// filled by either. The table is open for filling while dwarf_unit_count is 0, and the count is
// set only after the last unit has been walked.
dwarf_unit_info *dwarf_unit_table;
// Doubles as a state flag: 0 means the table is absent or still being filled, and the walker adds
// to the records only then. Setting it early would stop the filling halfway.
int dwarf_unit_count;
// The number of records allocated, which can be nonzero while the count is still 0. Bounds checks
// during a fill and the freeing of the table use this one.
unsigned dwarf_unit_alloc;

namespace
{
// Bogus end-of-siblings warnings given in this run.
unsigned bogus_sibling_warnings;

// The decoded header of one unit, in the same form for all versions. A field that the unit's
// version or type doesn't have stays 0.
struct unit_header
{
  uint64_t start;               // offset of the length field
  uint64_t length;
  // Either 4, or 12 when the 4-byte escape value is followed by an 8-byte length.
  unsigned initial_length_size;
  // The width of section offsets in this unit, 4 or 8, fixed by the form of the length field and
  // independent of the pointer size.
  unsigned offset_size;
  int version;
  unsigned unit_type;
  unsigned pointer_size;
  // Counted from the unit's abbreviation contribution, which abbrev_contribution finds, and so not
  // always from the start of the section.
  uint64_t abbrev_offset;
  uint64_t dwo_id;
  uint64_t signature;
  // Meaningful for type units only, like the signature above it.
  uint64_t type_offset;
  const unsigned char *entries; // first DIE
  const unsigned char *end;     // unit end
};

// Reads the header of the unit at P; every field lies inside the unit or
// reads as 0.
unit_header
read_unit_header (const unsigned char *section_start, const unsigned char *p, const unsigned char *section_end,
                  bool type_units)
{
  // Clears the fields first, since several are read only for some versions and unit types.
  unit_header h{};
  h.start = static_cast<uint64_t> (p - section_start);
  h.length = byte_get_inc (p, 4, section_end);
  h.initial_length_size = 4;
  h.offset_size = 4;
  // This value is no length but the mark of the 64-bit format, where the real length comes next in
  // 8 bytes.
  if (h.length == 0xffffffff)
    {
      h.length = byte_get_inc (p, 8, section_end);
      h.initial_length_size = 12;
      h.offset_size = 8;
    }
  uint64_t left = static_cast<uint64_t> (section_end - p);
  // The length is compared with the bytes left before it is added, so a huge value can't carry the
  // pointer past the section.
  h.end = p + (h.length < left ? h.length : left);
  const unsigned char *end = h.end;
  h.version = static_cast<int> (byte_get_inc (p, 2, end));
  // Older headers have no type field, so they count as ordinary compile units, and the unit type
  // check made later holds for them too.
  h.unit_type = 1;
  // Version 5 puts the unit type and pointer size before the abbreviation offset, while older
  // versions put the offset first. Reading them in the wrong order would shift each later field.
  if (h.version >= 5)
    {
      h.unit_type = static_cast<unsigned> (byte_get_inc (p, 1, end));
      h.pointer_size = static_cast<unsigned> (byte_get_inc (p, 1, end));
      h.abbrev_offset = byte_get_inc (p, h.offset_size, end);
    }
  else
    {
      h.abbrev_offset = byte_get_inc (p, h.offset_size, end);
      h.pointer_size = static_cast<unsigned> (byte_get_inc (p, 1, end));
    }
  if (h.version >= 5 && (h.unit_type == DW_UT_skeleton || h.unit_type == DW_UT_split_compile))
    h.dwo_id = byte_get_inc (p, 8, end);
  // Version 5 says in the header whether this is a type unit; older versions leave that to the
  // section the unit is in, which the caller passes as type_units.
  bool is_type = h.version >= 5 ? h.unit_type == DW_UT_type || h.unit_type == DW_UT_split_type : type_units;
  if (h.version >= 5 && h.unit_type != DW_UT_type && h.unit_type != DW_UT_split_type)
    is_type = false;
  if (is_type)
    {
      h.signature = byte_get_inc (p, 8, end);
      h.type_offset = byte_get_inc (p, h.offset_size, end);
    }
  // The DIEs start wherever the header ended. In the 32-bit format that is 11 bytes into a version
  // 4 compile unit, 12 into a version 5 one and 24 into a version 5 type unit.
  h.entries = p;
  return h;
}

// Applies the same test as the header reader, for callers that need the answer to pick a package
// row or to keep type units out of the unit table.
bool
is_type_unit (const unit_header &h, bool type_units)
{
  if (h.version >= 5)
    return h.unit_type == DW_UT_type || h.unit_type == DW_UT_split_type;
  return type_units;
}

// The abbreviation contribution of a unit: its package row's, or the whole
// section.
void
abbrev_contribution (const unit_index_row *row, const dwarf_section_info &abbrevs, uint64_t *base, uint64_t *size)
{
  // In a package the sections of many units are joined, so the base and size limit a unit to its
  // own part.
  if (row != nullptr)
    {
      *base = row->section_offsets[DW_SECT_ABBREV];
      *size = row->section_sizes[DW_SECT_ABBREV];
    }
  else
    {
      *base = 0;
      *size = abbrevs.size;
    }
}

// Asked once before the walk to allocate the table and again after it to set the count. Both
// answers agree because the count stays 0 in between. Type sections are excluded.
bool
table_to_be_filled (bool do_loc, bool do_types)
{
  return (do_loc || dwarf_opt_info || dwarf_opt_loc || dwarf_opt_ranges) && dwarf_unit_count == 0 && !do_types;
}

// The version 5 unit DIE names the bases of the tables its other
// attributes index into, wherever it places them: scan ahead for them.
void
prescan_bases (const abbrev_entry *entry, const unsigned char *p, const unsigned char *end,
               const unit_header &h, dwarf_unit_info *info)
{
  // The cursor is a copy, so the caller's position doesn't move and the same attributes are
  // decoded again by the main loop. Every value that isn't a base still has to be stepped over
  // exactly, or the following ones would be misread.
  for (const abbrev_attr *attr = entry->first_attr; attr != nullptr && attr->attribute != 0; attr = attr->next)
    {
      uint64_t form = attr->form;
      switch (attr->attribute)
        {
        case DW_AT_addr_base:
        case DW_AT_GNU_addr_base:
          // The base is read here, which already moves the cursor past it, so the skipping code
          // below is bypassed.
          if (form == DW_FORM_sec_offset)
            {
              info->addr_base = byte_get_inc (p, h.offset_size, end);
              continue;
            }
          report_warning ("Unexpected form of DW_AT_addr_base in the top DIE\n");
          continue;
        case DW_AT_rnglists_base:
          if (form == DW_FORM_sec_offset)
            {
              info->rnglists_base = byte_get_inc (p, h.offset_size, end);
              continue;
            }
          report_warning ("Unexpected form of DW_AT_rnglists_base in the top DIE\n");
          continue;
        case DW_AT_str_offsets_base:
          // Strings named before the base in this DIE need it too.
          if (form == DW_FORM_sec_offset)
            {
              info->str_offsets_base = byte_get_inc (p, h.offset_size, end);
              continue;
            }
          break;
        default:
          break;
        }
      // With the indirect form the real form is stored in the data in front of the value, and it
      // may be indirect again.
      while (form == DW_FORM_indirect)
        form = read_uleb (p, end);
      // Forms of fixed width only set the size and share the bounded step after the switch. Forms
      // with a length of their own move the cursor themselves and continue.
      unsigned size = 0;
      switch (form)
        {
        case DW_FORM_addr:
          size = h.pointer_size;
          break;
        case DW_FORM_block2:
          {
            uint64_t length = byte_get_inc (p, 2, end);
            // Moves by the stated length or by the bytes left, whichever is smaller, so a corrupt
            // block can't take the cursor past the unit. The other block forms do the same.
            p += length < uint64_t (end - p) ? length : uint64_t (end - p);
          }
          continue;
        case DW_FORM_block4:
          {
            uint64_t length = byte_get_inc (p, 4, end);
            p += length < uint64_t (end - p) ? length : uint64_t (end - p);
          }
          continue;
        case DW_FORM_data2:
        case DW_FORM_ref2:
        case DW_FORM_strx2:
        case DW_FORM_addrx2:
          size = 2;
          break;
        case DW_FORM_data4:
        case DW_FORM_ref4:
        case DW_FORM_ref_sup4:
        case DW_FORM_strx4:
        case DW_FORM_addrx4:
          size = 4;
          break;
        case DW_FORM_data8:
        case DW_FORM_ref8:
        case DW_FORM_ref_sig8:
        case DW_FORM_ref_sup8:
          size = 8;
          break;
        case DW_FORM_data16:
          size = 16;
          break;
        case DW_FORM_strx3:
        case DW_FORM_addrx3:
          size = 3;
          break;
        case DW_FORM_data1:
        case DW_FORM_flag:
        case DW_FORM_ref1:
        case DW_FORM_strx1:
        case DW_FORM_addrx1:
          size = 1;
          break;
        case DW_FORM_string:
          {
            size_t length = strnlen (reinterpret_cast<const char *> (p), end - p);
            // Adds 1 for the terminator only if one was found before the end of the unit.
            p += length < size_t (end - p) ? length + 1 : length;
          }
          continue;
        case DW_FORM_block:
        case DW_FORM_exprloc:
          {
            uint64_t length = read_uleb (p, end);
            p += length < uint64_t (end - p) ? length : uint64_t (end - p);
          }
          continue;
        case DW_FORM_block1:
          {
            uint64_t length = byte_get_inc (p, 1, end);
            p += length < uint64_t (end - p) ? length : uint64_t (end - p);
          }
          continue;
        case DW_FORM_sdata:
        case DW_FORM_udata:
        case DW_FORM_ref_udata:
        case DW_FORM_strx:
        case DW_FORM_addrx:
        case DW_FORM_loclistx:
        case DW_FORM_rnglistx:
        case DW_FORM_GNU_addr_index:
        case DW_FORM_GNU_str_index:
          // Called only to move past the number; the value is of no interest here.
          read_uleb (p, end);
          continue;
        case DW_FORM_strp:
        // This form has the offset width from DWARF 3 on. Version 2 used the address width, but
        // this scan runs for version 5 and later only.
        case DW_FORM_ref_addr:
        case DW_FORM_sec_offset:
        case DW_FORM_strp_sup:
        case DW_FORM_line_strp:
        case DW_FORM_GNU_ref_alt:
        case DW_FORM_GNU_strp_alt:
          size = h.offset_size;
          break;
        // Neither form takes up bytes in the unit: one is true by being present and the other
        // keeps its value in the abbreviation.
        case DW_FORM_flag_present:
        case DW_FORM_implicit_const:
          continue;
        default:
          report_warning ("Unexpected form in top DIE\n");
          continue;
        }
      p += size < uint64_t (end - p) ? size : uint64_t (end - p);
    }
  // Seen as signed, a value of 2^63 or more is negative. It is replaced by 0 so that later
  // additions to the base don't wrap around.
  if (static_cast<int64_t> (info->rnglists_base) < 0)
    {
      report_warning ("CU @ %#lx has has a negative rnglists_base value of %#lx - treating as zero\n",
                      static_cast<unsigned long> (info->cu_offset), static_cast<unsigned long> (info->rnglists_base));
      info->rnglists_base = 0;
    }
}

// The maximum counts tell whether the arrays exist. The pointers are not reset, so the caller must
// clear the record or free the table right afterwards; a second call on the same record would free
// the arrays twice.
void
free_unit_arrays (dwarf_unit_info *info)
{
  if (info->max_loc_offsets != 0)
    {
      free (info->loc_offsets);
      free (info->loc_views);
      free (info->have_frame_base);
    }
  if (info->max_range_lists != 0)
    free (info->range_lists);
}

// Tells process_debug_info whether to go on with the next unit or to end the whole section, and
// with which return value.
enum class walk_result
{
  next_unit,
  stop_true,
  stop_false
};

// Walks the DIEs of one unit.
walk_result
walk_dies (const unit_header &h, const dwarf_section_info *section, const abbrev_list *list, unsigned unit_number,
           bool do_loc, const unit_index_row *row)
{
  const unsigned char *section_start = section->start;
  const unsigned char *section_end = section->start + section->size;
  const unsigned char *p = h.entries;
  // Nesting depth of the next DIE. It rises after a DIE that has children and falls at each null
  // entry that closes a list of siblings.
  int level = 0;
  // Depth of the DIE the user asked to start from, or -1 until that DIE is reached.
  int saved_level = -1;
  int last_level = 0;
  // Null when no table is allocated or the unit lies beyond it; the code below tests for that
  // before storing anything.
  dwarf_unit_info *info = dwarf_unit_table != nullptr && unit_number < dwarf_unit_alloc
                            ? &dwarf_unit_table[unit_number]
                            : nullptr;
  while (p < h.end)
    {
      uint64_t die_offset = static_cast<uint64_t> (p - section_start);
      uint64_t number = read_uleb (p, h.end);
      if (number == 0)
        {
          // The last unit may be padded with zeros, which look like null entries at depth 0. If
          // only zeros remain up to the section end, the unit is finished without the warnings
          // below.
          if (level == 0 && h.end == section_end)
            {
              const unsigned char *q = p;
              while (q < section_end && *q == 0)
                q++;
              if (q == section_end)
                return walk_result::next_unit;
            }
          if (!do_loc && die_offset >= dwarf_start_offset && (dwarf_depth_limit == -1 || level < dwarf_depth_limit))
            printf (" <%d><%lx>: Abbrev Number: 0\n", level, static_cast<unsigned long> (die_offset));
          // A null entry at depth 0 closes nothing. Only three such warnings are given per run,
          // since a damaged section could produce one for nearly each byte.
          if (level <= 0 && bogus_sibling_warnings < 3)
            {
              bogus_sibling_warnings++;
              report_warning ("Bogus end-of-siblings marker detected at offset %lx in %s section\n",
                              static_cast<unsigned long> (die_offset), section->name);
              if (bogus_sibling_warnings == 3)
                report_warning ("Further warnings about bogus end-of-sibling markers suppressed\n");
            }
          // Ends the display once the siblings of the starting DIE are closed. If that DIE was at
          // depth 2, the null entry read at depth 3 only closes its children and the one read at
          // depth 2 stops the walk. Until the DIE is found, -1 is below the normal depths, so
          // nothing stops early.
          if (dwarf_start_offset != 0 && saved_level >= level)
            return walk_result::stop_true;
          level--;
          continue;
        }

      // A depth limit of 1 shows only depth 0. DIEs that aren't shown are still decoded, because
      // their size is known only by reading them.
      bool shown = !do_loc && die_offset >= dwarf_start_offset
                   && (dwarf_depth_limit == -1 || level < dwarf_depth_limit);
      if (!do_loc && die_offset >= dwarf_start_offset)
        {
          // Takes effect only when the offset given is exactly the start of a DIE.
          if (dwarf_start_offset != 0 && die_offset == dwarf_start_offset)
            saved_level = level;
          if (shown)
            printf (" <%d><%lx>: Abbrev Number: %lu", level, static_cast<unsigned long> (die_offset),
                    static_cast<unsigned long> (number));
          else if (dwarf_depth_limit == -1 || last_level < dwarf_depth_limit)
            printf (" <%d><%lx>: ...\n", level, static_cast<unsigned long> (die_offset));
          last_level = level;
        }

      const abbrev_entry *entry = find_abbrev (list, number);
      // Without the abbreviation the size of the DIE is unknown, so the next one can't be located
      // and the walk of the section ends.
      if (entry == nullptr)
        {
          if (shown)
            {
              // Finishes the line begun above and flushes it, so the warning appears after the
              // output it belongs to.
              printf ("\n");
              xflush_standard_output ();
            }
          report_warning ("DIE at offset %#lx refers to abbreviation number %lu which does not exist\n",
                          static_cast<unsigned long> (die_offset), static_cast<unsigned long> (number));
          return walk_result::stop_false;
        }
      if (shown)
        printf (" (%s)\n", tag_text (entry->tag));

      // Sets shared state that must be in place before the attributes of this DIE are processed.
      switch (entry->tag)
        {
        case DW_TAG_compile_unit:
        case DW_TAG_skeleton_unit:
          need_base_address = true;
          collect_dwo_links = do_loc;
          break;
        case DW_TAG_entry_point:
          need_base_address = false;
          frame_base_seen = false;
          break;
        case DW_TAG_subprogram:
          need_base_address = false;
          // A subprogram at the recorded depth or further out drops the recorded frame base. One
          // nested deeper leaves it in force.
          if (level <= frame_base_level)
            frame_base_seen = false;
          break;
        default:
          need_base_address = false;
          break;
        }

      // Has to come before the attribute loop, as an attribute may need a base that the same DIE
      // names later on. Without a record there is nowhere to store the bases.
      if (h.version >= 5 && level == 0 && info != nullptr)
        prescan_bases (entry, p, h.end, h, info);

      for (const abbrev_attr *attr = entry->first_attr; attr != nullptr; attr = attr->next)
        {
          if (attr->attribute == 0)
            break;
          if (shown)
            {
              printf ("    <%tx>", static_cast<ptrdiff_t> (p - section_start));
              printf ("   %-18s:", at_text (attr->attribute));
            }
          // Called for hidden DIEs too, with the silent flag set, because its return value is the
          // only thing that moves the cursor to the next attribute.
          p = display_attr_value (attr->attribute, attr->form, attr->implicit_const, section_start, p, h.end,
                                  h.start, h.pointer_size, h.offset_size, h.version, info, !shown, section, row,
                                  ' ', level);
          if (shown)
            printf ("\n");
        }

      if (info != nullptr && dwarf_unit_count == 0)
        {
          // Location lists and their views are kept as parallel arrays, so both counts must match
          // after each DIE. A view without a list is taken back.
          if (info->num_loc_views == info->num_loc_offsets + 1)
            {
              report_warning ("DIE has locviews without loclist\n");
              info->num_loc_views--;
            }
          else if (info->num_loc_offsets == info->num_loc_views + 1)
            {
              if (info->num_loc_views >= info->max_loc_offsets)
                info->loc_views = static_cast<uint64_t *> (
                  realloc_array (info->loc_views, uint64_t (info->max_loc_offsets) + 1, sizeof (uint64_t)));
              // A list without a view gets an all-ones placeholder, which keeps the entries after
              // it at matching positions in both arrays.
              info->loc_views[info->num_loc_views++] = ~uint64_t (0);
            }
        }

      if (entry->children)
        level++;
    }
  return walk_result::next_unit;
}
}  // namespace

// Returns false for an empty section, a bad unit length, absent abbreviations or a DIE that can't
// be decoded, and true otherwise, including when the display ends early at a chosen DIE. A single
// unit with a bad version or type is skipped and doesn't make it false.
bool
process_debug_info (dwarf_section_info *section, oxel *file, dwarf_section_id abbrev_sec, bool do_loc,
                    bool do_types)
{
  const unsigned char *start = section->start;
  const unsigned char *section_end = start + section->size;
  if (section->size == 0 || start == nullptr)
    {
      report_error ("No comp units in %s section ?\n", section->name);
      return false;
    }

  unsigned num_units = 0;
  // Checks the lengths of the whole section before any output or allocation. The later passes step
  // from unit to unit by the same lengths, and the count sizes the table.
  for (const unsigned char *p = start; p < section_end;)
    {
      uint64_t length = byte_get_inc (p, 4, section_end);
      // The values 0xfffffff0 to 0xfffffffe are reserved by DWARF, and 0xffffffff is the 64-bit
      // mark handled next.
      if (length >= 0xfffffff0 && length < 0xffffffff)
        {
          report_warning ("Reserved length value (%#lx) found in section %s\n", static_cast<unsigned long> (length),
                          section->name);
          return false;
        }
      if (length == 0xffffffff)
        length = byte_get_inc (p, 8, section_end);
      if (length > static_cast<uint64_t> (section_end - p))
        {
          report_warning ("Corrupt unit length (got %#lx expected at most %#tx) in section %s\n",
                          static_cast<unsigned long> (length), static_cast<ptrdiff_t> (section_end - p),
                          section->name);
          return false;
        }
      p += length;
      num_units++;
    }

  if (table_to_be_filled (do_loc, do_types))
    {
      // A fill that was stopped early leaves an allocated table with a count of 0, so any old one
      // is released first.
      free_unit_table ();
      dwarf_unit_table = static_cast<dwarf_unit_info *> (alloc_zeroed_array (num_units, sizeof (dwarf_unit_info)));
      dwarf_unit_alloc = num_units;
    }

  // These sections supply strings and addresses for the printed attributes, so the silent walk
  // doesn't load them.
  if (!do_loc)
    for (dwarf_section_id id : {str, line_str, str_dwo, str_index, str_index_dwo, debug_addr})
      load_debug_section_follow (id, file);
  load_debug_section_follow (abbrev_sec, file);
  for (dwarf_section_id id : {loclists, rnglists, loclists_dwo, rnglists_dwo})
    load_debug_section_follow (id, file);
  dwarf_section_info &abbrevs = dwarf_display_table[abbrev_sec].section;
  if (abbrevs.start == nullptr)
    {
      report_warning ("Unable to locate %s section!\n", abbrevs.plain_name);
      return false;
    }

  if (!do_loc && dwarf_start_offset == 0)
    print_section_intro (section);

  // Every unit's abbreviations, so references into any unit find theirs.
  free_abbrev_cache ();
  // A reference may point forward into a unit not walked yet, so this pass has to finish before
  // any DIE is decoded.
  for (const unsigned char *p = start; p < section_end;)
    {
      unit_header h = read_unit_header (start, p, section_end, do_types);
      const unit_index_row *row = find_unit_index_row (h.start, is_type_unit (h, do_types));
      uint64_t base, size;
      abbrev_contribution (row, abbrevs, &base, &size);
      abbrev_list *fresh = nullptr;
      abbrev_list *list = read_abbrev_set (&abbrevs, base, size, h.abbrev_offset, &fresh);
      if (list != nullptr && list->first_abbrev != nullptr)
        {
          // A newly read list is either recorded for later use or, when it turns out empty, freed
          // below. A list that was already known needs neither.
          if (fresh != nullptr)
            record_abbrev_list (fresh);
          // Stores the offset range of the unit with its list, so that an offset anywhere in the
          // section can be matched to the right abbreviations.
          add_abbrev_map (h.start, static_cast<uint64_t> (h.end - start), list);
        }
      else if (fresh != nullptr)
        free_abbrev_list (fresh);
      p = h.end;
    }

  unsigned unit_number = 0;
  for (const unsigned char *p = start; p < section_end; unit_number++)
    {
      unit_header h = read_unit_header (start, p, section_end, do_types);
      // Moves on before any of the checks below, so each continue reaches the next unit. The unit
      // number rises in the loop header for the same reason and stays in step with the table.
      p = h.end;
      bool type_unit = is_type_unit (h, do_types);
      const unit_index_row *row = find_unit_index_row (h.start, type_unit);
      // Falls back to the offset size, so a pointer size of 0 in a 32-bit unit becomes 4 and
      // address values can still be stepped over.
      if (h.pointer_size < 2 || h.pointer_size > 8)
        {
          report_warning ("Invalid pointer size (%d) in compunit header, using %d instead\n", h.pointer_size,
                          h.offset_size);
          h.pointer_size = h.offset_size;
        }
      // Skips units that end at or before the requested offset. With an offset of 0 none is
      // skipped here.
      if (static_cast<uint64_t> (h.end - start) <= dwarf_start_offset)
        continue;

      if (dwarf_unit_table != nullptr && unit_number < dwarf_unit_alloc && dwarf_unit_count == 0 && !type_unit
          && (do_loc || dwarf_opt_info || dwarf_opt_loc || dwarf_opt_ranges))
        {
          dwarf_unit_info *info = &dwarf_unit_table[unit_number];
          // The arrays must go before the record is cleared, since clearing loses the pointers to
          // them.
          free_unit_arrays (info);
          memset (info, 0, sizeof *info);
          info->pointer_size = h.pointer_size;
          info->offset_size = h.offset_size;
          info->dwarf_version = h.version;
          info->cu_offset = h.start;
          // Marks the base as not given, since 0 would look like a real offset. The walk
          // overwrites it if the unit names one, and display_debug_addr passes over units where
          // the mark remains.
          info->addr_base = DEBUG_INFO_UNAVAILABLE;
          info->ranges_base = DEBUG_INFO_UNAVAILABLE;
        }

      // Headers are left out when the display starts at a chosen DIE.
      if (!do_loc && dwarf_start_offset == 0)
        {
          printf ("  Compilation Unit @ offset %#lx:\n", static_cast<unsigned long> (h.start));
          printf ("   Length:        %#lx (%s)\n", static_cast<unsigned long> (h.length),
                  h.offset_size == 8 ? "64-bit" : "32-bit");
          printf ("   Version:       %d\n", h.version);
          if (h.version >= 5)
            {
              const char *name = dw_ut_name (h.unit_type);
              printf ("   Unit Type:     %s (%x)\n", name != nullptr ? name : "unknown", h.unit_type);
            }
          printf ("   Abbrev Offset: %#lx\n", static_cast<unsigned long> (h.abbrev_offset));
          printf ("   Pointer Size:  %d\n", h.pointer_size);
          if (type_unit)
            {
              printf ("   Signature:     %#lx\n", static_cast<unsigned long> (h.signature));
              printf ("   Type Offset:   %#lx\n", static_cast<unsigned long> (h.type_offset));
            }
          if (h.version >= 5 && (h.unit_type == DW_UT_skeleton || h.unit_type == DW_UT_split_compile))
            printf ("   DWO ID:        %#lx\n", static_cast<unsigned long> (h.dwo_id));
          if (row != nullptr)
            {
              printf ("   Section contributions:\n");
              printf ("    .debug_abbrev.dwo:       %#lx  %#zx\n",
                      static_cast<unsigned long> (row->section_offsets[DW_SECT_ABBREV]),
                      static_cast<size_t> (row->section_sizes[DW_SECT_ABBREV]));
              printf ("    .debug_line.dwo:         %#lx  %#zx\n",
                      static_cast<unsigned long> (row->section_offsets[DW_SECT_LINE]),
                      static_cast<size_t> (row->section_sizes[DW_SECT_LINE]));
              printf ("    .debug_loc.dwo:          %#lx  %#zx\n",
                      static_cast<unsigned long> (row->section_offsets[DW_SECT_LOC]),
                      static_cast<size_t> (row->section_sizes[DW_SECT_LOC]));
              printf ("    .debug_str_offsets.dwo:  %#lx  %#zx\n",
                      static_cast<unsigned long> (row->section_offsets[DW_SECT_STR_OFFSETS]),
                      static_cast<size_t> (row->section_sizes[DW_SECT_STR_OFFSETS]));
            }
        }

      // Tested after the header is printed, so the values that led to the warning can be seen. The
      // unit keeps its place in the table.
      if (h.version < 2 || h.version > 5)
        {
          report_warning ("CU at offset %#lx contains corrupt or unsupported version number: %d.\n",
                          static_cast<unsigned long> (h.start), h.version);
          continue;
        }
      if (h.unit_type < 1 || h.unit_type > 5)
        {
          report_warning ("CU at offset %#lx contains corrupt or unsupported unit type: %d.\n",
                          static_cast<unsigned long> (h.start), h.unit_type);
          continue;
        }

      uint64_t base, size;
      abbrev_contribution (row, abbrevs, &base, &size);
      abbrev_list *list = read_abbrev_set (&abbrevs, base, size, h.abbrev_offset, nullptr);
      walk_result result = walk_dies (h, section, list, unit_number, do_loc, row);
      free_abbrev_list (list);
      // Either stop leaves before the count is set, so a table whose filling was cut short isn't
      // taken for a complete one.
      if (result == walk_result::stop_true)
        return true;
      if (result == walk_result::stop_false)
        return false;
    }

  // The condition is the one that allocated the table, and it still holds because the count has
  // stayed 0. From here on the records are complete and no longer changed by a walk.
  if (table_to_be_filled (do_loc, do_types))
    dwarf_unit_count = static_cast<int> (num_units < dwarf_unit_alloc ? num_units : dwarf_unit_alloc);
  if (!do_loc)
    printf ("\n");
  return true;
}

// Goes by the allocated number, not the count, so that records of an unfinished fill are released
// too. It can be called with no table: the loop runs zero times and freeing null does nothing.
void
free_unit_table ()
{
  for (unsigned i = 0; i < dwarf_unit_alloc; i++)
    free_unit_arrays (&dwarf_unit_table[i]);
  free (dwarf_unit_table);
  dwarf_unit_table = nullptr;
  dwarf_unit_alloc = 0;
  dwarf_unit_count = 0;
}

// The only one of the three displays that can allocate the unit table and set its count, because
// it passes false for do_types.
int
display_debug_info (dwarf_section_info *section, oxel *file)
{
  return process_debug_info (section, file, section->abbrev_sec, false, false);
}

// The last argument makes units older than version 5 be read as type units, with a signature and
// type offset after the common header fields.
int
display_debug_types (dwarf_section_info *section, oxel *file)
{
  return process_debug_info (section, file, section->abbrev_sec, false, true);
}

// Passes the same flags as the type display, so older units are read with the type header here as
// well.
int
display_trace_info (dwarf_section_info *section, oxel *file)
{
  return process_debug_info (section, file, section->abbrev_sec, false, true);
}

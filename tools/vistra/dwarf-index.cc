// Package unit indexes (.debug_cu_index, .debug_tu_index): their display,
// and the rows the unit walker uses to find a split unit's contributions;
// and the address-range sets of .debug_aranges.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "xmem.h"

namespace
{
// Rows of one loaded index. The array is heap memory owned here; it is replaced by
// unit_index_process and released by free_unit_index_state.
struct index_rows
{
  unit_index_row *rows;
  unsigned count;
};

// Compilation units and type units have separate indexes, so their rows are kept apart;
// find_unit_index_row picks the set.
index_rows cu_rows, tu_rows;
// Section numbers gathered from version 1 indexes. section_index_pool_used is the next free
// element and section_index_pool_size the allocated number.
uint32_t *section_index_pool;
uint64_t section_index_pool_used;
uint64_t section_index_pool_size;
// 0: not loaded yet, 1: loaded, -1: a present index failed to parse.
int index_state;

// Makes room for count more elements beyond those in use. Existing contents and the fill position
// are kept, so a second index is appended after the first.
void
section_index_pool_grow (uint64_t count)
{
  if (count == 0)
    count = 1;
  if (section_index_pool == nullptr)
    section_index_pool_used = 0;
  section_index_pool_size = section_index_pool_used + count;
  section_index_pool = static_cast<uint32_t *> (
    realloc_array (section_index_pool, section_index_pool_size, sizeof *section_index_pool));
}

// Returns either a constant string or the caller's buffer. An id without a name, such as 0 or 9,
// is written into the buffer as a number, so the result must be used before the next call with the
// same buffer.
const char *
column_name (uint64_t id, char (&buffer)[16])
{
  static constexpr const char *names[] = {nullptr, "info", "types", "abbrev", "line", "loc", "str_off", "macinfo",
                                          "macro"};
  if (id >= 1 && id <= 8)
    return names[id];
  snprintf (buffer, sizeof buffer, "%d", static_cast<int> (id));
  return buffer;
}
}  // namespace

// Finds the row whose info or types contribution starts at offset, by linear search. Until
// unit_index_load_all has run there are no rows and the answer is null. The pointer refers into
// the loaded array and dies with it.
unit_index_row *
find_unit_index_row (uint64_t offset, bool type_unit)
{
  index_rows &set = type_unit ? tu_rows : cu_rows;
  int column = type_unit ? DW_SECT_TYPES : DW_SECT_INFO;
  for (unsigned i = 0; i < set.count; i++)
    if (set.rows[i].section_offsets[column] == offset)
      return &set.rows[i];
  return nullptr;
}

// One parser with two modes. With display set it prints the index and leaves the loaded state
// alone; without it, nothing is printed but warnings, and version 2 fills the row set while
// version 1 fills the section number pool. Returns 0 when the data is too short or inconsistent,
// otherwise 1.
int
unit_index_process (dwarf_section_info *section, bool display)
{
  const unsigned char *start = section->start;
  if (start == nullptr || section->size == 0)
    {
      report_warning ("Section %s is empty\n", section->name);
      return 0;
    }
  if (section->size <= 23)
    {
      report_warning ("Section %s is too small to contain a CU/TU header\n", section->name);
      return 0;
    }
  const unsigned char *limit = start + section->size;
  const unsigned char *p = start;
  unsigned version = static_cast<unsigned> (byte_get_inc (p, 4, limit));
  unsigned ncols = static_cast<unsigned> (byte_get_inc (p, 4, limit));
  unsigned nused = static_cast<unsigned> (byte_get_inc (p, 4, limit));
  unsigned nslots = static_cast<unsigned> (byte_get_inc (p, 4, limit));
  const unsigned char *phash = p;

  if (display)
    {
      print_section_intro (section);
      printf ("  Version:                 %u\n", version);
      if (version >= 2)
        printf ("  Number of columns:       %u\n", ncols);
      printf ("  Number of used entries:  %u\n", nused);
      printf ("  Number of slots:         %u\n\n", nslots);
    }

  uint64_t left = static_cast<uint64_t> (limit - phash);
  // A slot takes 12 bytes: an 8-byte signature in the first array and a 4-byte row number in the
  // second. With 16 slots, pindex is 128 bytes past phash and ppool 192. The widening keeps the
  // product from wrapping in 32 bits.
  if (uint64_t (nslots) * 12 > left)
    {
      report_warning (nslots == 1 ? "Section %s is too small for %u slot\n"
                                  : "Section %s is too small for %u slots\n",
                      section->name, nslots);
      return 0;
    }
  const unsigned char *pindex = phash + uint64_t (nslots) * 8;
  const unsigned char *ppool = pindex + uint64_t (nslots) * 4;
  uint64_t after = static_cast<uint64_t> (limit - ppool);

  if (version == 2)
    {
      bool is_tu = strcmp (section->name, ".debug_tu_index") == 0;
      uint64_t rows_plus_one = uint64_t (nused) + 1;
      // The first product covers the row of column ids plus the offset table. The second limits
      // nused by the section size even when ncols is 0 and the first product vanishes, so the row
      // allocation below stays in proportion to the data. The size table is checked field by field
      // later.
      if (nused == 0xffffffff || uint64_t (ncols) * 4 * rows_plus_one > after || 4 * rows_plus_one > after)
        {
          report_warning ("Section %s too small for offset and size tables\n", section->name);
          return 0;
        }
      // The column ids come first at ppool, then nused rows of offsets, then as many rows of sizes
      // in the same column order.
      const unsigned char *poffsets = ppool + uint64_t (ncols) * 4;
      const unsigned char *psizes = poffsets + uint64_t (nused) * ncols * 4;
      index_rows &set = is_tu ? tu_rows : cu_rows;
      char buffer[16];
      auto print_heading = [&] () {
        printf ("  slot  %-16s  ", is_tu ? "signature" : "dwo_id");
        for (unsigned j = 0; j < ncols; j++)
          printf (" %8s", column_name (byte_get_bounded (ppool + uint64_t (j) * 4, 4, limit), buffer));
        printf ("\n");
      };
      if (display)
        {
          printf ("  Offset table\n");
          print_heading ();
        }
      else
        {
          // Releases rows of an earlier load. The new ones start zeroed, so columns the index
          // lacks read as 0.
          free (set.rows);
          set.rows = static_cast<unit_index_row *> (alloc_zeroed_array (nused, sizeof (unit_index_row)));
          set.count = nused;
        }

      // Both passes walk the same hash slots; the first reads the offset table, the second the
      // size table.
      for (int pass = 0; pass < 2; pass++)
        {
          const unsigned char *table = pass == 0 ? poffsets : psizes;
          if (pass == 1 && display)
            {
              printf ("\n  Size table\n");
              print_heading ();
            }
          for (unsigned i = 0; i < nslots; i++)
            {
              uint64_t signature = byte_get_bounded (phash + uint64_t (i) * 8, 8, limit);
              unsigned row = static_cast<unsigned> (byte_get_bounded (pindex + uint64_t (i) * 4, 4, limit));
              // Row numbers start at 1, and 0 marks an unused hash slot. Hence the row - 1 below.
              if (row == 0)
                continue;
              if (row > nused)
                {
                  report_warning ("Row index (%u) is larger than number of used entries (%u)\n", row, nused);
                  return 0;
                }
              // When loading, the signature is stored once, in the first pass, as the raw file
              // bytes and not as the decoded integer.
              if (display)
                printf ("  [%3d] %#lx", i, static_cast<unsigned long> (signature));
              else if (pass == 0)
                memcpy (set.rows[row - 1].signature, phash + uint64_t (i) * 8, 8);
              for (unsigned j = 0; j < ncols; j++)
                {
                  // With 4 columns, row 3 and column 1 lie at (2 * 4 + 1) * 4 = 36 bytes into the
                  // table.
                  const unsigned char *field = table + (uint64_t (row - 1) * ncols + j) * 4;
                  if (field > limit || limit - field < 4)
                    {
                      if (display)
                        printf ("\n");
                      report_warning ("Too many rows/columns in DWARF index section %s\n", section->name);
                      return 0;
                    }
                  uint64_t value = byte_get_bounded (field, 4, limit);
                  if (display)
                    {
                      printf (" %8d", static_cast<int> (value));
                      continue;
                    }
                  uint64_t id = byte_get_bounded (ppool + uint64_t (j) * 4, 4, limit);
                  // The id becomes an array subscript just below, so larger ones are dropped with
                  // a warning. Only that column is lost; the rest of the row is still loaded.
                  if (id > 8)
                    {
                      report_warning ("Overlarge Dwarf section index detected: %u\n", static_cast<unsigned> (id));
                      continue;
                    }
                  if (pass == 0)
                    set.rows[row - 1].section_offsets[id] = value;
                  else
                    set.rows[row - 1].section_sizes[id] = value;
                }
              if (display)
                printf ("\n");
            }
        }
    }
  else if (version == 1)
    {
      if (display)
        {
          if (nslots == 0)
            {
              printf ("\n");
              return 1;
            }
          for (unsigned i = 0; i < nslots; i++)
            {
              uint64_t signature = byte_get_bounded (phash + uint64_t (i) * 8, 8, limit);
              // In version 1 an unused slot is recognised by a zero signature, not by a zero row
              // number as in version 2.
              if (signature == 0)
                continue;
              uint64_t row = byte_get_bounded (pindex + uint64_t (i) * 4, 4, limit);
              // Here the slot's number is a word position in the pool, where a zero-terminated
              // list of section numbers begins.
              const unsigned char *q = ppool + (row & 0x3fffffff) * 4;
              printf ("  [%3d] Signature:  %#lx  Sections: ", i, static_cast<unsigned long> (signature));
              for (;;)
                {
                  // Tested before each number, so a list without its terminating zero ends at the
                  // section limit.
                  if (q >= limit || limit - q < 4)
                    {
                      report_warning ("Section %s too small for shndx pool\n", section->name);
                      return 0;
                    }
                  uint64_t number = byte_get_inc (q, 4, limit);
                  if (number == 0)
                    break;
                  printf (" %d", static_cast<int> (number));
                }
              printf ("\n");
            }
        }
      else
        {
          // Reserves one element per pool word plus one, which covers the copied words and the
          // closing zero. For 20 bytes that is 6 elements: the copy skips the first word and takes
          // 4, then the terminator makes 5.
          section_index_pool_grow (after / 4 + 1);
          for (const unsigned char *q = ppool + 4; q < limit && limit - q >= 4; q += 4)
            section_index_pool[section_index_pool_used++] = static_cast<uint32_t> (byte_get_bounded (q, 4, limit));
          section_index_pool[section_index_pool_used++] = 0;
        }
    }
  else if (display)
    printf ("  Unsupported version (%d)\n\n", version);

  if (display)
    printf ("\n");
  return 1;
}

// Parses both indexes once and remembers the outcome until free_unit_index_state. True means that
// nothing present failed to parse, not that rows exist: a file without indexes also gives true.
// After a failure in the first index the second is still loaded, but the result stays false.
bool
unit_index_load_all (oxel *file)
{
  if (index_state != 0)
    return index_state > 0;
  index_state = 1;
  for (dwarf_section_id id : {dwp_cu_index, dwp_tu_index})
    if (load_debug_section_follow (id, file) && !unit_index_process (&dwarf_display_table[id].section, false))
      index_state = -1;
  return index_state > 0;
}

// Invalidates row pointers handed out by find_unit_index_row. Clearing index_state as well lets
// the next unit_index_load_all read the indexes afresh, and zeroed counts keep lookups off the
// freed rows.
void
free_unit_index_state ()
{
  free (cu_rows.rows);
  free (tu_rows.rows);
  cu_rows = tu_rows = {};
  free (section_index_pool);
  section_index_pool = nullptr;
  section_index_pool_used = section_index_pool_size = 0;
  index_state = 0;
}

int
display_unit_index (dwarf_section_info *section, oxel *)
{
  return unit_index_process (section, true);
}

// Prints each address-range set in turn. A set that cannot be interpreted ends the loop, yet the
// function still returns 1.
int
display_debug_aranges (dwarf_section_info *section, oxel *file)
{
  print_section_intro (section);
  load_unit_table (file);
  const unsigned char *start = section->start;
  const unsigned char *section_end = start + section->size;
  for (const unsigned char *p = start; p < section_end;)
    {
      const unsigned char *set_start = p;
      uint64_t length = byte_get_inc (p, 4, section_end);
      unsigned offset_size = 4;
      // This value announces the 64-bit DWARF format: the real length follows in 8 bytes, and the
      // .debug_info offset is 8 bytes wide as well.
      if (length == 0xffffffff)
        {
          length = byte_get_inc (p, 8, section_end);
          offset_size = 8;
        }
      // Compared as a remaining size before end is formed, so end cannot fall outside the section.
      // Later reads are bounded by end and cannot run into the next set.
      if (length > static_cast<uint64_t> (section_end - p))
        {
          report_warning ("Debug info is corrupted, %s header at %#lx has length %#lx\n", section->name,
                          static_cast<unsigned long> (set_start - start), static_cast<unsigned long> (length));
          break;
        }
      const unsigned char *end = p + length;
      int version = static_cast<int> (byte_get_inc (p, length >= 2 ? 2 : length == 1 ? 1 : 0, end));
      uint64_t info_offset = byte_get_inc (p, offset_size, end);
      unsigned address_size = static_cast<unsigned> (byte_get_inc (p, 1, end));
      unsigned segment_size = static_cast<unsigned> (byte_get_inc (p, 1, end));

      // Cross-checks the offset against the known units, but only when the table has entries; 0
      // and -1 skip the test. A mismatch only warns, and the set is still printed.
      if (dwarf_unit_count != 0 && dwarf_unit_count != -1)
        {
          bool found = false;
          for (int i = 0; i < dwarf_unit_count; i++)
            if (dwarf_unit_table[i].cu_offset == info_offset)
              {
                found = true;
                break;
              }
          if (!found)
            report_warning (".debug_info offset of %#lx in %s section does not point to a CU header.\n",
                            static_cast<unsigned long> (info_offset), section->name);
        }
      if (version == 0)
        break;
      if (version != 2 && version != 3)
        {
          report_warning ("Only DWARF 2 and 3 aranges are currently supported.\n");
          break;
        }
      printf ("  Length:                   %ld\n", static_cast<long> (length));
      printf ("  Version:                  %d\n", version);
      printf ("  Offset into .debug_info:  %#lx\n", static_cast<unsigned long> (info_offset));
      printf ("  Pointer Size:             %d\n", address_size);
      printf ("  Segment Size:             %d\n", segment_size);

      // Width of each of the two values in an entry, so an entry takes twice this.
      unsigned tuple_size = (address_size + segment_size) & 0xff;
      if (tuple_size == 0 || tuple_size > 8)
        {
          report_error ("Invalid address size in %s section!\n", section->name);
          break;
        }
      // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4 and is refused.
      if ((tuple_size & (tuple_size - 1)) != 0)
        {
          report_warning ("Pointer size + Segment size is not a power of two.\n");
          break;
        }
      printf (tuple_size > 4 ? "\n    Address            Length\n" : "\n    Address    Length\n");

      uint64_t header = static_cast<uint64_t> (p - set_start);
      uint64_t align = 2 * uint64_t (tuple_size);
      // Entries start at a multiple of their own size, counted from the start of the set. A
      // 12-byte header with 8-byte values gives align 16 and skip 4; a 24-byte one gives 8. The
      // outer remainder turns a full align into 0 when the header already fits.
      uint64_t skip = (align - header % align) % align;
      // The padding is cut off at end, which keeps end - p from going negative in the loop
      // condition.
      p += skip < static_cast<uint64_t> (end - p) ? skip : static_cast<uint64_t> (end - p);
      int width = static_cast<int> (2 * tuple_size);
      uint64_t mask = tuple_size >= 8 ? ~uint64_t (0) : (uint64_t (1) << (8 * tuple_size)) - 1;
      // Runs while a whole entry is left, so a closing pair of zeros is printed like the others.
      while (static_cast<uint64_t> (end - p) >= 2 * uint64_t (tuple_size))
        {
          uint64_t address = byte_get_inc (p, tuple_size, end);
          uint64_t range = byte_get_inc (p, tuple_size, end);
          printf ("    %0*lx %0*lx\n", width, static_cast<unsigned long> (address & mask), width,
                  static_cast<unsigned long> (range & mask));
        }
      // Skips leftover bytes too short for an entry, so the next set is found from the stated
      // length.
      p = end;
    }
  printf ("\n");
  return 1;
}

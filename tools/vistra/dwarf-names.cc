// Name indexes: the public-name tables (.debug_pubnames, .debug_pubtypes and
// their GNU variants with a kind byte), the .gdb_index symbol index and the
// DWARF 5 .debug_names accelerator table.
#include <cstdlib>
#include <cstring>

#include "dwarf.h"
#include "dwarf2-names.h"

namespace
{
// Turns three kinds of name index into text listings. The pubnames path runs through
// display_pubnames_common, which needs load_unit_table first so that unit_recorded_at can check
// each set's offset. display_symbol_index works from a single header of offsets, which must pass a
// size and order check before its tables are walked. display_debug_names goes unit by unit: it
// places the arrays from the header counts, collects name_abbrev records, then runs name_entries
// twice per name, to count and then to print.
const char *
symbol_kind_name (unsigned kind)
{
  static const char *const names[8] = {"no info", "type", "variable", "function",
                                       "other",   "unused5", "unused6", "unused7"};
  // The mask keeps the index inside the eight-entry table whatever the caller passes: 11 reads
  // entry 3, "function".
  return names[kind & 7];
}

// Searches the loaded unit table for a unit header at OFFSET. With no units loaded it answers
// true, so a file without usable unit data does not draw a warning for every set.
bool
unit_recorded_at (uint64_t offset)
{
  if (dwarf_unit_count <= 0)
    return true;
  for (int i = 0; i < dwarf_unit_count; i++)
    if (dwarf_unit_table[i].cu_offset == offset)
      return true;
  return false;
}

// Stays set after the first warning for the life of the program, so later sets of an unsupported
// version, in the plain or the GNU section, are skipped without another message.
bool pubnames_version_warned;

// Walks the section set by set; WITH_KIND says that a kind byte stands between the DIE offset and
// the name. The result is 1 even when a bad length ends the walk early.
int
display_pubnames_common (dwarf_section_info *section, oxel *file, bool with_kind)
{
  load_unit_table (file);
  print_section_intro (section);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *p = start;
  while (p < end)
    {
      const unsigned char *set_start = p;
      uint64_t length = byte_get_inc (p, 4, end);
      unsigned offset_size = 4;
      // The value 0xffffffff is the DWARF escape for the 64-bit format: the real length follows in
      // 8 bytes, and the section offsets and DIE offsets of this set are 8 bytes wide instead of
      // 4.
      if (length == 0xffffffff)
        {
          length = byte_get_inc (p, 8, end);
          offset_size = 8;
        }
      // Checked before the length is added to p, so set_end cannot lie beyond the section. A bad
      // length also hides where the next set starts, which is why the walk stops here instead of
      // skipping.
      if (length > bytes_left (p, end))
        {
          report_warning ("Debug info is corrupted, %s header at %#lx has length %#lx\n", section->name,
                          static_cast<unsigned long> (set_start - start), static_cast<unsigned long> (length));
          break;
        }
      const unsigned char *set_end = p + length;
      unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, set_end));
      uint64_t info_offset = byte_get_inc (p, offset_size, set_end);
      uint64_t info_size = byte_get_inc (p, offset_size, set_end);
      if (!unit_recorded_at (info_offset))
        report_warning (".debug_info offset of %#lx in %s section does not point to a CU header.\n",
                        static_cast<unsigned long> (info_offset), section->name);
      printf ("  Length:                              %ld\n", static_cast<long> (length));
      printf ("  Version:                             %d\n", version);
      printf ("  Offset into .debug_info section:     %#lx\n", static_cast<unsigned long> (info_offset));
      printf ("  Size of area in .debug_info section: %ld\n", static_cast<long> (info_size));
      if (version != 2 && version != 3)
        {
          if (!pubnames_version_warned)
            report_warning ("Only DWARF 2 and 3 pubnames are currently supported\n");
          pubnames_version_warned = true;
          // The length has been checked by now, so a set of another version can be stepped over
          // whole and the walk goes on with the next one.
          p = set_end;
          continue;
        }
      printf (with_kind ? "\n    Offset  Kind          Name\n" : "\n    Offset\tName\n");
      while (p < set_end)
        {
          uint64_t die_offset = byte_get_inc (p, offset_size, set_end);
          // A zero DIE offset closes the set. The second test leaves at least one byte after the
          // offset, which keeps the subtraction below from wrapping and the read of the kind byte
          // inside the set.
          if (die_offset == 0 || p >= set_end)
            break;
          // Holds back the last byte of the set, where the final terminator belongs, so an
          // unterminated name is cut off there. With 9 bytes left room is 8, and 7 once a kind
          // byte has been taken.
          size_t room = bytes_left (p, set_end) - 1;
          if (with_kind)
            {
              unsigned kind_byte = *p++;
              room = room == 0 ? 0 : room - 1;
              // Bits 4 to 6 hold the kind and bit 7 marks a static symbol: 0xb0 prints as
              // "s,function" and 0x30 as "g,function".
              unsigned kind = (kind_byte >> 4) & 7;
              bool is_static = (kind_byte & 0x80) != 0;
              printf ("    %-6lx  %s,%-10s  %.*s\n", static_cast<unsigned long> (die_offset), is_static ? "s" : "g",
                      symbol_kind_name (kind), static_cast<int> (room), reinterpret_cast<const char *> (p));
            }
          else
            printf ("    %-6lx\t%.*s\n", static_cast<unsigned long> (die_offset), static_cast<int> (room),
                    reinterpret_cast<const char *> (p));
          size_t name_length = strnlen (reinterpret_cast<const char *> (p), room);
          p += name_length;
          if (p < set_end)
            p++;
        }
      // Continues from the declared end, not from where the entries stopped, so padding after the
      // closing zero is passed over.
      p = set_end;
    }
  printf ("\n");
  return 1;
}
}  // namespace

int
display_debug_pubnames (dwarf_section_info *section, oxel *file)
{
  return display_pubnames_common (section, file, false);
}

int
display_debug_gnu_pubnames (dwarf_section_info *section, oxel *file)
{
  return display_pubnames_common (section, file, true);
}

// Answers 0 when the header or the version 9 shortcut table cannot be used. A damaged symbol slot
// only draws a warning and the walk goes on, so 1 does not mean that the index was free of errors.
int
display_symbol_index (dwarf_section_info *section, oxel *)
{
  print_section_intro (section);
  const unsigned char *start = section->start;
  uint64_t size = section->size;
  // A section too short to hold the version counts as version 0 and then fails the 24-byte test
  // below. Version 9 has one more 4-byte header field, hence 28.
  uint64_t version = size >= 4 ? get_le_bytes (start, 4) : 0;
  uint64_t header_size = version >= 9 ? 28 : 24;
  if (size < header_size)
    {
      report_warning ("Truncated header in the %s section.\n", section->name);
      return 0;
    }
  printf ("Version %lu\n", static_cast<unsigned long> (version));
  if (version < 3 || version > 9)
    {
      report_warning ("Unsupported version %lu.\n", static_cast<unsigned long> (version));
      return 0;
    }
  // These tests add up: version 3 draws all four warnings, version 5 the last two.
  if (version < 4)
    report_warning ("The address table data in version 3 may be wrong.\n");
  if (version < 5)
    report_warning ("Version 4 does not support case insensitive lookups.\n");
  if (version < 6)
    report_warning ("Version 5 does not include inlined functions.\n");
  if (version < 7)
    report_warning ("Version 6 does not include symbol attributes.\n");
  uint64_t cu_list = get_le_bytes (start + 4, 4);
  uint64_t tu_list = get_le_bytes (start + 8, 4);
  uint64_t address_table = get_le_bytes (start + 12, 4);
  uint64_t symbol_table = get_le_bytes (start + 16, 4);
  uint64_t shortcut_table = get_le_bytes (start + 20, 4);
  // Before version 9 the field at byte 20 is already the start of the constant pool. Using the
  // value for both makes the shortcut table empty, so the checks and the slot count below serve
  // all versions.
  uint64_t constant_pool = version >= 9 ? get_le_bytes (start + 24, 4) : shortcut_table;
  // Each offset must lie within the section and not before its predecessor. The differences taken
  // below are unsigned, so a pair out of order would wrap to a huge count and send the loops past
  // the data.
  if (cu_list > size || tu_list > size || address_table > size || symbol_table > size || shortcut_table > size
      || constant_pool > size || tu_list < cu_list || address_table < tu_list || symbol_table < address_table
      || shortcut_table < symbol_table || constant_pool < shortcut_table)
    {
      report_warning ("Corrupt header in the %s section.\n", section->name);
      return 0;
    }
  // Counts come from the distance to the next table divided by the record size. With cu_list at 24
  // and tu_list at 56 there are 2 CUs; a partial record at the end is dropped by the division.
  uint64_t cu_count = (tu_list - cu_list) / 16;
  uint64_t tu_count = (address_table - tu_list) / 24;
  uint64_t address_count = (symbol_table - address_table) / 20;
  uint64_t symbol_slots = (shortcut_table - symbol_table) / 8;

  printf ("\nCU table:\n");
  for (uint64_t i = 0; i < cu_count; i++)
    {
      const unsigned char *e = start + cu_list + i * 16;
      uint64_t offset = get_le_bytes (e, 8);
      uint64_t length = get_le_bytes (e + 8, 8);
      printf ("[%3u] %#lx - %#lx\n", static_cast<unsigned> (i), static_cast<unsigned long> (offset),
              static_cast<unsigned long> (offset + length - 1));
    }
  printf ("\nTU table:\n");
  for (uint64_t i = 0; i < tu_count; i++)
    {
      const unsigned char *e = start + tu_list + i * 24;
      printf ("[%3u] %#lx %#lx ", static_cast<unsigned> (i), static_cast<unsigned long> (get_le_bytes (e, 8)),
              static_cast<unsigned long> (get_le_bytes (e + 8, 8)));
      printf ("%0*lx\n", 16, static_cast<unsigned long> (get_le_bytes (e + 16, 8)));
    }
  printf ("\nAddress table:\n");
  for (uint64_t i = 0; i < address_count; i++)
    {
      const unsigned char *e = start + address_table + i * 20;
      printf ("%0*lx ", 16, static_cast<unsigned long> (get_le_bytes (e, 8)));
      printf ("%0*lx ", 16, static_cast<unsigned long> (get_le_bytes (e + 8, 8)));
      printf ("%u\n", static_cast<unsigned> (get_le_bytes (e + 16, 4)));
    }
  printf ("\nSymbol table:\n");
  uint64_t pool_size = size - constant_pool;
  const unsigned char *pool = start + constant_pool;
  for (uint64_t i = 0; i < symbol_slots; i++)
    {
      const unsigned char *e = start + symbol_table + i * 8;
      uint32_t name_offset = static_cast<uint32_t> (get_le_bytes (e, 4));
      uint32_t vector_offset = static_cast<uint32_t> (get_le_bytes (e + 4, 4));
      // The symbol table is a hash table, so empty slots are normal and get no line. The printed
      // numbers are slot numbers and therefore have gaps.
      if (name_offset == 0 && vector_offset == 0)
        continue;
      if (name_offset < pool_size)
        printf ("[%3u] %.*s:", static_cast<unsigned> (i), static_cast<int> (pool_size - name_offset),
                reinterpret_cast<const char *> (pool + name_offset));
      else
        {
          printf ("[%3u] <corrupt offset: %x>", static_cast<unsigned> (i), name_offset);
          report_warning ("Corrupt name offset of 0x%x found for symbol table slot %d\n", name_offset,
                          static_cast<int> (i));
        }
      // The vector starts with a 4-byte count, which must fit in the pool. The size test comes
      // first because pool_size - 4 would wrap for a smaller pool.
      if (pool_size < 4 || vector_offset > pool_size - 4)
        {
          printf ("<invalid CU vector offset: %x>\n", vector_offset);
          report_warning ("Corrupt CU vector offset of 0x%x found for symbol table slot %d\n", vector_offset,
                          static_cast<int> (i));
          continue;
        }
      uint64_t units = get_le_bytes (pool + vector_offset, 4);
      // The test above keeps this subtraction from wrapping. With pool_size 100 and vector_offset
      // 80, 16 bytes follow the count, so at most 4 units are accepted.
      if (units * 4 > pool_size - vector_offset - 4)
        {
          printf ("<invalid number of CUs: %d>\n", static_cast<int> (units));
          report_warning ("Invalid number of CUs (0x%x) for symbol table slot %d\n", static_cast<unsigned> (units),
                          static_cast<int> (i));
          continue;
        }
      if (units > 1)
        printf ("\n");
      for (uint64_t j = 0; j < units; j++)
        {
          uint32_t value = static_cast<uint32_t> (get_le_bytes (pool + vector_offset + 4 + j * 4, 4));
          // The low 24 bits are the unit index, bits 28 to 30 the kind and bit 31 the static flag:
          // 0xb0000002 is unit 2, function, static.
          uint32_t index = value & 0xffffff;
          unsigned kind = (value >> 28) & 7;
          bool is_static = (value & 0x80000000u) != 0;
          char lead = units > 1 ? '\t' : ' ';
          // Indices run through the CU table and on into the TU table, so with 2 CUs index 2 is
          // the first TU and prints as T0.
          if (index >= cu_count)
            printf ("%cT%lu", lead, static_cast<unsigned long> (index - cu_count));
          else
            printf ("%c%lu", lead, static_cast<unsigned long> (index));
          printf (" [%s, %s]", is_static ? "static" : "global", symbol_kind_name (kind));
          if (units > 1)
            printf ("\n");
        }
      if (units <= 1)
        printf ("\n");
    }
  if (version >= 9)
    {
      printf ("\nShortcut table:\n");
      // The table holds two 4-byte fields, the language and the name offset, and both must end
      // before the constant pool starts.
      if (shortcut_table + 8 > constant_pool)
        {
          report_warning ("Corrupt shortcut table in the %s section.\n", section->name);
          return 0;
        }
      uint64_t language = get_le_bytes (start + shortcut_table, 4);
      uint32_t name_offset = static_cast<uint32_t> (get_le_bytes (start + shortcut_table + 4, 4));
      printf ("Language of main: ");
      display_language (language);
      printf ("\n");
      printf ("Name of main: ");
      // Language 0 means that no main is recorded. It is tested first because a name offset of 0
      // would pass the bound check for a non-empty pool and print an unrelated string.
      if (language == 0)
        printf ("<unknown>\n");
      else if (name_offset < pool_size)
        printf ("%.*s\n", static_cast<int> (pool_size - name_offset), reinterpret_cast<const char *> (pool + name_offset));
      else
        {
          printf ("<corrupt offset: %x>\n", name_offset);
          report_warning ("Corrupt name offset of 0x%x found for name of main\n", name_offset);
        }
    }
  return 1;
}

namespace
{
// One abbreviation of a .debug_names unit. The tag pointer refers to the section's own bytes, so
// the section must stay loaded while the list is in use.
struct name_abbrev
{
  uint64_t code;
  const unsigned char *tag;  // the tag, then the attribute pairs
};

// Prints the bytes in hex and, when they are all printable, again as text. Zero bytes count as
// printable because they pad the string, and the text stops at the first one: 61 62 00 00 ends
// with ("ab").
void
print_string_augmentation (const unsigned char *p, uint32_t size)
{
  printf ("Augmentation string:");
  bool printable = true;
  for (uint32_t i = 0; i < size; i++)
    {
      printf (" %02x", p[i]);
      if (p[i] != 0 && (p[i] < 0x20 || p[i] > 0x7e))
        printable = false;
    }
  if (printable)
    printf ("  (\"%.*s\")", static_cast<int> (strnlen (reinterpret_cast<const char *> (p), size)),
            reinterpret_cast<const char *> (p));
  printf ("\n");
}

// Returns the first match, so the earlier of two definitions of a code wins. The result points
// into LIST and is good only until the list is next reallocated.
const name_abbrev *
find_name_abbrev (const name_abbrev *list, size_t count, uint64_t code)
{
  for (size_t i = 0; i < count; i++)
    if (list[i].code == code)
      return &list[i];
  return nullptr;
}

// The entries of one name from P (in the entry pool, ending at END); with
// SHOW false nothing is printed. Answers the number of entries read.
unsigned
name_entries (const unsigned char *p, const unsigned char *end, const name_abbrev *abbrevs, size_t abbrev_count,
              const unsigned char *abbrev_end, bool show, bool single, const dwarf_section_info *section,
              unsigned offset_size, uint64_t unit_offset)
{
  unsigned entries = 0;
  while (p < end)
    {
      uint64_t code = read_uleb (p, end);
      if (code == 0)
        break;
      const name_abbrev *abbrev = find_name_abbrev (abbrevs, abbrev_count, code);
      // Without the abbreviation the size of the entry's values is unknown, so the next entry
      // cannot be found and the list ends here. Only the printing pass warns, or the message would
      // appear twice.
      if (abbrev == nullptr)
        {
          if (show)
            report_warning ("Undefined abbreviation tag %ld in unit %#tx in the debug_names section\n",
                            static_cast<long> (code), static_cast<ptrdiff_t> (unit_offset));
          break;
        }
      // Two cursors move side by side from here: a over the attribute and form pairs of the
      // abbreviation, p over the matching values in the entry pool.
      const unsigned char *a = abbrev->tag;
      uint64_t tag = read_uleb (a, abbrev_end);
      if (show)
        {
          printf ("%s<%lu>", single ? " " : "\n\t", static_cast<unsigned long> (code));
          printf (" %s", tag_text (tag));
        }
      entries++;
      while (a < abbrev_end)
        {
          uint64_t attribute = read_uleb (a, abbrev_end);
          uint64_t form = read_uleb (a, abbrev_end);
          if (attribute == 0 && form == 0)
            break;
          if (show)
            {
              const char *name = attribute > 0xffffffff ? nullptr : dw_idx_name (static_cast<uint32_t> (attribute));
              if (name != nullptr)
                printf (" %s", name);
              else
                printf (" Unknown IDX value: %lx", static_cast<unsigned long> (attribute));
            }
          const unsigned char *before = p;
          // Called in the counting pass too, because it is what moves p past the value; !show
          // tells it to stay quiet.
          p = display_attr_value (0, form, 0, section->start, p, end, 0, 0, offset_size, 5, nullptr, !show,
                                  section, nullptr, '=', -1);
          // A form that stores no bytes also leaves p unmoved, so standing still is a reason to
          // stop only once the pool is used up.
          if (p == before && p >= end)
            break;
        }
    }
  return entries;
}
}  // namespace

// Answers 0 at the first unit whose header cannot be used, leaving the units after it unread.
// Those returns all come before abbrevs is allocated, so a new return further down would have to
// free it.
int
display_debug_names (dwarf_section_info *section, oxel *file)
{
  print_section_intro (section);
  load_debug_section_follow (str, file);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *p = start;
  while (p < end)
    {
      const unsigned char *unit_start = p;
      uint64_t unit_offset = static_cast<uint64_t> (unit_start - start);
      uint64_t length = byte_get_inc (p, 4, end);
      unsigned offset_size = 4;
      if (length == 0xffffffff)
        {
          length = byte_get_inc (p, 8, end);
          offset_size = 8;
        }
      auto too_short = [&] () {
        report_warning ("Debug info is corrupted, %s header at %#tx has length %#lx\n", section->name,
                        static_cast<ptrdiff_t> (unit_offset), static_cast<unsigned long> (length));
        return 0;
      };
      // The fixed fields after the length take 32 bytes: version and padding at 2 bytes each, then
      // seven 4-byte counts and sizes.
      if (length < 32 || length > bytes_left (p, end))
        return too_short ();
      const unsigned char *unit_end = p + length;
      unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, unit_end));
      printf ("Version %d\n", version);
      if (version != 5)
        {
          report_warning ("Only DWARF version 5 .debug_names is currently supported.\n");
          return 0;
        }
      unsigned padding = static_cast<unsigned> (byte_get_inc (p, 2, unit_end));
      if (padding != 0)
        report_warning ("Padding field of .debug_names must be 0 (found 0x%x)\n", padding);
      uint32_t cu_count = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      if (cu_count == 0)
        report_warning ("Compilation unit count must be >= 1 in .debug_names\n");
      uint32_t tu_count = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      uint32_t foreign_count = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      uint32_t bucket_count = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      uint32_t name_count = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      uint32_t abbrev_size = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      uint32_t augmentation_size = static_cast<uint32_t> (byte_get_inc (p, 4, unit_end));
      // Rounded up before the bounds check, so that the check and the step over the string both
      // include the padding: 5 becomes 8.
      if (augmentation_size % 4 != 0)
        {
          report_warning ("Augmentation string length %u must be rounded up to a multiple of 4 in .debug_names.\n",
                          augmentation_size);
          augmentation_size += 4 - augmentation_size % 4;
        }
      if (augmentation_size > bytes_left (p, unit_end))
        return too_short ();
      print_string_augmentation (p, augmentation_size);
      p += augmentation_size;

      // The product is formed in 64 bits; in 32 bits a large count could wrap to a small size and
      // pass.
      if (uint64_t (cu_count) * offset_size > bytes_left (p, unit_end))
        return too_short ();
      printf ("CU table:\n");
      for (uint32_t i = 0; i < cu_count; i++)
        printf ("[%3u] %#lx\n", i, static_cast<unsigned long> (byte_get_inc (p, offset_size, unit_end)));
      printf ("\n");
      if (uint64_t (tu_count) * offset_size > bytes_left (p, unit_end))
        return too_short ();
      printf ("TU table:\n");
      for (uint32_t i = 0; i < tu_count; i++)
        printf ("[%3u] %#lx\n", i, static_cast<unsigned long> (byte_get_inc (p, offset_size, unit_end)));
      printf ("\n");
      if (uint64_t (foreign_count) * 8 > bytes_left (p, unit_end))
        return too_short ();
      printf ("Foreign TU table:\n");
      for (uint32_t i = 0; i < foreign_count; i++)
        {
          printf ("[%3u] ", i);
          printf ("%0*lx\n", 16, static_cast<unsigned long> (byte_get_inc (p, 8, unit_end)));
        }
      printf ("\n");

      // Bytes for the buckets, then a hash and two offsets per name, then the abbreviations. With
      // 2 buckets, 3 names, 4-byte offsets and 20 abbreviation bytes that is 8 + 36 + 20 = 64.
      uint64_t needed = uint64_t (bucket_count) * 4 + uint64_t (name_count) * (4 + 2 * uint64_t (offset_size))
                        + abbrev_size;
      if (bucket_count == 0)
        needed -= uint64_t (name_count) * 4;
      if (needed > bytes_left (p, unit_end))
        {
          report_warning ("Entry pool offset (%#lx) exceeds unit size %#tx for unit %#tx in the debug_names\n",
                          static_cast<unsigned long> (needed), unit_end - unit_start,
                          static_cast<ptrdiff_t> (unit_offset));
          return 0;
        }
      const unsigned char *buckets = p;
      const unsigned char *hashes = buckets + uint64_t (bucket_count) * 4;
      // Without buckets there is no hash array, so the string offsets start right here. This must
      // agree with the subtraction from needed above.
      const unsigned char *string_offsets = hashes + (bucket_count != 0 ? uint64_t (name_count) * 4 : 0);
      const unsigned char *entry_offsets = string_offsets + uint64_t (name_count) * offset_size;
      const unsigned char *abbrev_table = entry_offsets + uint64_t (name_count) * offset_size;
      const unsigned char *abbrev_end = abbrev_table + abbrev_size;
      const unsigned char *entry_pool = abbrev_end;

      size_t used = 0;
      // A bucket holds the number of its first name, counted from 1, so zero marks an empty one.
      for (uint32_t i = 0; i < bucket_count; i++)
        if (byte_get_bounded (buckets + uint64_t (i) * 4, 4, unit_end) != 0)
          used++;
      printf (bucket_count == 1 ? "Used %zu of %lu bucket.\n" : "Used %zu of %lu buckets.\n", used,
              static_cast<unsigned long> (bucket_count));
      // Names of one bucket are stored side by side, so a name in the same bucket as its
      // predecessor is a clash. Buckets 0, 0, 0, 1 give 2 clashes and a longest run of 3; with 2
      // used buckets that adds up to the 4 names, which is what the last check compares.
      if (bucket_count != 0)
        {
          size_t clashes = 0, longest = 0, run = 0;
          uint64_t previous = ~uint64_t (0);
          for (uint32_t i = 0; i < name_count; i++)
            {
              uint64_t bucket = byte_get_bounded (hashes + uint64_t (i) * 4, 4, unit_end) % bucket_count;
              if (i > 0 && bucket == previous)
                {
                  clashes++;
                  run++;
                  if (run > longest)
                    longest = run;
                }
              else
                run = 1;
              previous = bucket;
            }
          if (longest < run)
            longest = run;
          printf ("Out of %lu items there are %zu bucket clashes (longest of %zu entries).\n",
                  static_cast<unsigned long> (name_count), clashes, longest);
          if (name_count != used + clashes)
            report_warning ("The name_count (%lu) is not the same as the used bucket_count (%zu) + the hash clash "
                            "count (%zu)\n",
                            static_cast<unsigned long> (name_count), used, clashes);
        }

      name_abbrev *abbrevs = nullptr;
      size_t abbrev_count = 0, abbrev_alloc = 0;
      for (const unsigned char *a = abbrev_table; a < abbrev_end;)
        {
          uint64_t code = read_uleb (a, abbrev_end);
          if (code == 0)
            break;
          if (find_name_abbrev (abbrevs, abbrev_count, code) != nullptr)
            report_warning ("Duplicate abbreviation tag %lu in unit %#tx in the debug_names section\n",
                            static_cast<unsigned long> (code), static_cast<ptrdiff_t> (unit_offset));
          if (abbrev_count == abbrev_alloc)
            {
              abbrev_alloc = abbrev_alloc == 0 ? 256 : abbrev_alloc * 2;
              abbrevs = static_cast<name_abbrev *> (realloc_array (abbrevs, abbrev_alloc, sizeof (name_abbrev)));
            }
          // Stored while a still points at the tag; the reads that follow only carry a on to the
          // next abbreviation. A duplicate is stored as well, but lookups keep finding the earlier
          // one.
          abbrevs[abbrev_count++] = {code, a};
          read_uleb (a, abbrev_end);
          while (a < abbrev_end)
            {
              uint64_t attribute = read_uleb (a, abbrev_end);
              uint64_t form = read_uleb (a, abbrev_end);
              if (attribute == 0 && form == 0)
                break;
            }
        }

      printf ("\nSymbol table:\n");
      for (uint32_t i = 0; i < name_count; i++)
        {
          printf ("[%3u] ", i + 1);
          if (bucket_count != 0)
            printf ("#%08x ", static_cast<unsigned> (byte_get_bounded (hashes + uint64_t (i) * 4, 4, unit_end)));
          uint64_t string_offset = byte_get_bounded (string_offsets + uint64_t (i) * offset_size, offset_size,
                                                     unit_end);
          printf ("%s:", fetch_debug_str (string_offset));
          uint64_t entry_offset = byte_get_bounded (entry_offsets + uint64_t (i) * offset_size, offset_size,
                                                    unit_end);
          // Leaves only the name loop, so abbrevs is still freed and the next unit is still read.
          if (entry_offset >= bytes_left (entry_pool, unit_end))
            {
              printf ("\n");
              report_warning ("Invalid entry offset value: %lx\n", static_cast<unsigned long> (entry_offset));
              break;
            }
          const unsigned char *entry = entry_pool + entry_offset;
          // The counting pass settles the layout: a lone entry stays on the name's line, while
          // several go on a line each.
          unsigned count = name_entries (entry, unit_end, abbrevs, abbrev_count, abbrev_end, false, true, section,
                                         offset_size, unit_offset);
          unsigned shown = name_entries (entry, unit_end, abbrevs, abbrev_count, abbrev_end, true, count < 2,
                                         section, offset_size, unit_offset);
          if (shown == 0)
            printf (" <no entries>");
          printf ("\n");
        }
      free (abbrevs);
      p = unit_end;
    }
  return 1;
}

// Attribute values: reading and printing one value by its form, the
// string, offset and address fetches of the indexed forms, and the names of
// tags, attributes and forms for display.
#include <cstring>

#include "dwarf.h"
#include "dwarf2-names.h"
#include "dwarf2.h"

namespace
{
// Formats VALUE into the caller's array and returns that same array. Taking it by reference to 100
// chars keeps sizeof meaningful. The cast fits the %lx of the formats passed in, and the text
// lasts until the caller's buffer is next written.
const char *
number_text (char (&buffer)[100], const char *format, uint64_t value)
{
  snprintf (buffer, sizeof buffer, format, static_cast<unsigned long> (value));
  return buffer;
}

// Compares the last four characters of the section name. The length test comes first so that a
// name shorter than four characters does not make the pointer start before the name.
bool
is_dwo_section (const dwarf_section_info *section)
{
  size_t length = strlen (section->name);
  return length >= 4 && strcmp (section->name + length - 4, ".dwo") == 0;
}

const dwarf_section_info &
table_section (dwarf_section_id id)
{
  return dwarf_display_table[id].section;
}

// The string at OFFSET of SECTION, or the placeholders of a missing
// section, an offset past its end or a string without its NUL.
const char *
fetch_string (dwarf_section_id id, uint64_t offset, const char *missing, const char *too_big_warning,
              const char *no_nul)
{
  const dwarf_section_info &section = table_section (id);
  if (section.start == nullptr)
    return missing;
  // An offset equal to the size is refused too, so at least one byte is left for the NUL search
  // below.
  if (offset >= section.size)
    {
      report_warning (too_big_warning, static_cast<unsigned long> (offset));
      return "<offset is too big>";
    }
  const char *text = reinterpret_cast<const char *> (section.start + offset);
  // The search covers just the bytes from the offset to the section end. Finding a NUL there is
  // what lets callers print the result with %s without running out of the section.
  if (memchr (text, 0, section.size - offset) == nullptr)
    return no_nul;
  return text;
}
}  // namespace

// Looks the tag up by name first and falls back to a number, so a named tag in the user range
// still shows its name. The fallback text sits in a static buffer that the next unnamed tag
// overwrites.
const char *
tag_text (uint64_t tag)
{
  static char buffer[100];
  // The name table takes 32 bits. Without the range test the cast would drop the high half, and
  // 0x100000011 would be shown under the name of tag 0x11.
  const char *name = tag > 0xffffffff ? nullptr : dw_tag_name (static_cast<uint32_t> (tag));
  if (name != nullptr)
    return name;
  // Separates the user range from plain unknown values: an unnamed 0x4090 gives "User TAG value:
  // 0x4090", while 0x10000 gives "Unknown TAG value: 0x10000".
  if (tag >= 0x4080 && tag <= 0xffff)
    return number_text (buffer, "User TAG value: %#lx", tag);
  return number_text (buffer, "Unknown TAG value: %#lx", tag);
}

const char *
at_text (uint64_t attribute)
{
  static char buffer[100];
  if (attribute == 0)
    return "DW_AT value: 0";
  // Two vendors use this number for different attributes, so both names are given before the table
  // can pick one.
  if (attribute == 0x2001)
    return "DW_AT_MIPS_fde or DW_AT_HP_unmodifiable";
  const char *name = attribute > 0xffffffff ? nullptr : dw_at_name (static_cast<uint32_t> (attribute));
  if (name != nullptr)
    return name;
  return number_text (buffer, "Unknown AT value: %lx", attribute);
}

// Has its own static buffer, apart from those of tag_text and at_text, so one printf may combine
// results of the three. Two unnamed forms in one call would share the buffer and print alike.
const char *
form_text (uint64_t form)
{
  static char buffer[100];
  if (form == 0)
    return "DW_FORM value: 0";
  const char *name = form > 0xffffffff ? nullptr : dw_form_name (static_cast<uint32_t> (form));
  if (name != nullptr)
    return name;
  return number_text (buffer, "Unknown FORM value: %lx", form);
}

// Prints the length as stated, then bytes in hex until the length or END is reached, whichever
// comes first. Answers the position after the last byte printed.
const unsigned char *
display_block (const unsigned char *data, uint64_t length, const unsigned char *end, char delimiter)
{
  printf ("%c%lu byte block: ", delimiter, static_cast<unsigned long> (length));
  while (length > 0 && data < end)
    {
      printf ("%lx ", static_cast<unsigned long> (*data++));
      length--;
    }
  return data;
}

// The result is either a pointer into the loaded section or a literal placeholder in angle
// brackets. Callers print it without checking and must not free it.
const char *
fetch_debug_str (uint64_t offset)
{
  return fetch_string (str, offset, "<no .debug_str section>", "DW_FORM_strp offset too big: %#lx\n",
                       "<no NUL byte at end of .debug_str section>");
}

const char *
fetch_line_str (uint64_t offset)
{
  return fetch_string (line_str, offset, "<no .debug_line_str section>", "DW_FORM_line_strp offset too big: %#lx\n",
                       "<no NUL byte at end of .debug_line_str section>");
}

// Resolves a string in two steps: INDEX selects an entry of the string offsets table, and that
// entry is an offset into the string section. DWO picks the split variant of both sections
// together, so the two always match.
const char *
fetch_indexed_str (uint64_t index, const unit_index_row *row, unsigned offset_size, bool dwo,
                   uint64_t str_offsets_base)
{
  const dwarf_section_info &index_section = table_section (dwo ? str_index_dwo : str_index);
  const dwarf_section_info &str_section = table_section (dwo ? str_dwo : str);
  if (index_section.start == nullptr)
    return dwo ? "<no .debug_str_offsets.dwo section>" : "<no .debug_str_offsets section>";
  if (str_section.start == nullptr)
    return dwo ? "<no .debug_str.dwo section>" : "<no .debug_str section>";

  uint64_t position;
  // With index 3, 4-byte entries, a row offset of 0x100 and a base of 8, the position is 12 +
  // 0x100 + 8 = 0x114.
  bool overflow = __builtin_mul_overflow (index, uint64_t (offset_size), &position);
  // In a package file the tables of many units share one section, and the row tells where this
  // unit's part begins. The flag is gathered with |= because a sum that wrapped once could look
  // valid after the next addition.
  if (row != nullptr)
    overflow |= __builtin_add_overflow (position, row->section_offsets[DW_SECT_STR_OFFSETS], &position);
  overflow |= __builtin_add_overflow (position, str_offsets_base, &position);
  // The test of position against the size must come before the subtraction, which would otherwise
  // wrap and let a far position pass.
  if (overflow || position > index_section.size || index_section.size - position < offset_size)
    {
      report_warning ("string index of %lu converts to an offset of %#lx which is too big for section %s\n",
                      static_cast<unsigned long> (index),
                      static_cast<unsigned long> (position), str_section.name ? str_section.name
                                                                               : str_section.plain_name);
      return "<string index too big>";
    }
  uint64_t str_offset = byte_get_bounded (index_section.start + position, offset_size,
                                          index_section.start + index_section.size);
  // The entry comes from the file and is checked like a direct offset. It counts from the start of
  // the string section, with neither the row nor the base added.
  if (str_offset >= str_section.size)
    {
      report_warning ("indirect offset too big: %#lx\n", static_cast<unsigned long> (str_offset));
      return "<indirect index offset is too big>";
    }
  const char *text = reinterpret_cast<const char *> (str_section.start + str_offset);
  if (memchr (text, 0, str_section.size - str_offset) == nullptr)
    return "<no NUL byte at end of section>";
  return text;
}

// Tries the linked debug files in list order and takes the string from the first one whose string
// section reaches past OFFSET. The choice rests on size alone, not on content.
const char *
fetch_alt_str (uint64_t offset)
{
  if (!dwarf_opt_follow_links)
    return "";
  if (first_separate_info == nullptr)
    return "<no links available>";
  for (separate_info *i = first_separate_info; i != nullptr; i = i->next)
    {
      if (!dumper_load_section (separate_debug_str, i->handle))
        continue;
      const dwarf_section_info &section = table_section (separate_debug_str);
      if (section.start == nullptr || section.size <= offset)
        continue;
      const char *text = reinterpret_cast<const char *> (section.start + offset);
      // A string without its NUL ends the search; later files are not tried.
      if (memchr (text, 0, section.size - offset) == nullptr)
        return "<no NUL byte at end of alt .debug_str section>";
      return text;
    }
  report_warning ("DW_FORM_GNU_strp_alt offset (%#lx) too big or no string sections available\n",
                  static_cast<unsigned long> (offset));
  return "<offset is too big>";
}

// Reads entry INDEX of the offsets table that starts at BASE and answers an offset from the
// section start. All-ones marks failure, after a warning, and callers test for it before printing.
uint64_t
fetch_indexed_offset (uint64_t index, dwarf_section_id id, uint64_t base, unsigned entry_size)
{
  const dwarf_section_info &section = table_section (id);
  if (section.start == nullptr)
    {
      report_warning ("Unable to locate %s section\n", section.plain_name);
      return uint64_t (-1);
    }
  if (section.size < 4)
    {
      report_warning ("Section %s is too small to contain an value indexed from another section!\n",
                      section.name);
      return uint64_t (-1);
    }
  uint64_t position;
  bool overflow = __builtin_mul_overflow (index, uint64_t (entry_size), &position);
  overflow |= __builtin_add_overflow (position, base, &position);
  if (overflow || position > section.size || section.size - position < entry_size)
    {
      report_warning ("Offset of %#lx is too big for section %s\n", static_cast<unsigned long> (position),
                      section.name);
      return uint64_t (-1);
    }
  // Entries count from the table's base, so the base is added back. With index 2, base 12 and
  // 4-byte entries the read is at 20, and a stored 0x30 gives 0x3c.
  return base + byte_get_bounded (section.start + position, entry_size, section.start + section.size);
}

// Takes a byte offset, not an index: the caller has already scaled the index and added the base. A
// failed fetch warns and answers 0, which looks the same as a stored zero.
uint64_t
fetch_indexed_addr (uint64_t offset, unsigned size)
{
  const dwarf_section_info &section = table_section (debug_addr);
  if (section.start == nullptr)
    {
      report_warning ("Cannot fetch indexed address: the .debug_addr section is missing\n");
      return 0;
    }
  if (offset > section.size || section.size - offset < size)
    {
      report_warning ("Offset into section %s too big: %#lx\n", section.name, static_cast<unsigned long> (offset));
      return 0;
    }
  return byte_get_bounded (section.start + offset, size, section.start + section.size);
}

// Reads one value at DATA by its form, prints it unless SILENT, and hands it to
// read_and_display_attr_meaning, whose answer is returned. A silent call still consumes the same
// bytes, so it can be used to step over attributes.
const unsigned char *
display_attr_value (uint64_t attribute, uint64_t form, int64_t implicit_const, const unsigned char *section_start,
                    const unsigned char *data, const unsigned char *end, uint64_t cu_offset, unsigned pointer_size,
                    unsigned offset_size, int dwarf_version, dwarf_unit_info *debug_info_p, bool silent,
                    const dwarf_section_info *section, const unit_index_row *row, char delimiter, int level)
{
  // DW_FORM_flag_present occupies no bytes, so it may stand exactly at END.
  if (data > end || (data == end && form != DW_FORM_flag_present))
    {
      report_warning ("Corrupt attribute\n");
      return data;
    }
  bool wide = dumper_options.wide_output;
  // Skips the eight characters of "DW_FORM_", so DW_FORM_data4 prints as (data4). The test for 'D'
  // keeps the "Unknown FORM value" text whole.
  auto print_form = [&] () {
    if (wide && !silent)
      {
        const char *text = form_text (form);
        printf ("%c(%s)", delimiter, text[0] == 'D' && strlen (text) > 8 ? text + 8 : text);
      }
  };
  print_form ();
  // An indirect form names the real one; a loop (not recursion) follows a
  // chain of them, however long.
  while (form == DW_FORM_indirect)
    {
      form = read_uleb (data, end);
      // Reached through an indirect form, the constant follows the form number in the data itself
      // and replaces the one the caller passed.
      if (form == DW_FORM_implicit_const)
        implicit_const = read_sleb (data, end);
      if (!silent)
        printf ("%c%s", delimiter, form_text (form));
      print_form ();
      // Reading the form number may have used up the last bytes, so the entry check is repeated
      // before the value is read.
      if (data > end || (data == end && form != DW_FORM_flag_present))
        {
          report_warning ("Corrupt attribute\n");
          return data;
        }
    }

  uint64_t uvalue = 0;
  // Remembers where the value begins, after any indirect form numbers, so that the meaning step
  // gets both the start of the value and the position behind it.
  const unsigned char *value_start = data;
  const unsigned char *block_start = nullptr;
  bool dwo = is_dwo_section (section);
  // Formats given here must take exactly a char and one long. Cases that print more than that call
  // printf themselves and test SILENT on their own.
  auto show = [&] (const char *format, uint64_t value) {
    if (!silent)
      printf (format, delimiter, static_cast<unsigned long> (value));
  };
  switch (form)
    {
    case DW_FORM_addr:
      uvalue = byte_get_inc (data, pointer_size, end);
      show ("%c%#lx", uvalue);
      break;
    case DW_FORM_data1:
    case DW_FORM_flag:
      uvalue = byte_get_inc (data, 1, end);
      show ("%c%ld", uvalue);
      break;
    case DW_FORM_data2:
      uvalue = byte_get_inc (data, 2, end);
      show ("%c%ld", uvalue);
      break;
    case DW_FORM_data4:
      uvalue = byte_get_inc (data, 4, end);
      show ("%c%#lx", uvalue);
      break;
    case DW_FORM_sec_offset:
      uvalue = byte_get_inc (data, offset_size, end);
      show ("%c%#lx", uvalue);
      break;
    case DW_FORM_data8:
      uvalue = byte_get_inc (data, 8, end);
      show ("%c%#lx", uvalue);
      break;
    case DW_FORM_sdata:
      uvalue = static_cast<uint64_t> (read_sleb (data, end));
      show ("%c%ld", uvalue);
      break;
    case DW_FORM_udata:
      uvalue = read_uleb (data, end);
      show ("%c%lu", uvalue);
      break;
    // The presence of the attribute is the value: it is 1 and DATA does not move.
    case DW_FORM_flag_present:
      uvalue = 1;
      show ("%c%ld", uvalue);
      break;
    case DW_FORM_implicit_const:
      uvalue = static_cast<uint64_t> (implicit_const);
      show ("%c%ld", uvalue);
      break;
    // Read as two 8-byte halves, whose order follows the target: the first half is the low one on
    // a little-endian target and the high one otherwise.
    case DW_FORM_data16:
      {
        uint64_t first = byte_get_inc (data, 8, end);
        uint64_t second = byte_get_inc (data, 8, end);
        bool little = get_target_bytes == get_le_bytes;
        uint64_t high = little ? second : first;
        uint64_t low = little ? first : second;
        if (!silent)
          {
            // The low half is padded to 16 digits when a high half precedes it: high 1 and low 2
            // print as 0x10000000000000002.
            if (high != 0)
              printf (" %#lx%016lx", static_cast<unsigned long> (high), static_cast<unsigned long> (low));
            else
              printf (" %#lx", static_cast<unsigned long> (low));
          }
        // Just the low 64 bits go on to the meaning step.
        uvalue = low;
      }
      break;
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref_udata:
    case DW_FORM_ref_sup4:
    case DW_FORM_strp_sup:
      if (form == DW_FORM_ref_udata)
        uvalue = read_uleb (data, end);
      else
        uvalue = byte_get_inc (data,
                               form == DW_FORM_ref1   ? 1
                               : form == DW_FORM_ref2 ? 2
                               : form == DW_FORM_strp_sup ? offset_size
                                                          : 4,
                               end);
      // The offset is added for display alone; uvalue stays as read. A DW_FORM_ref4 of 0x2d in a
      // unit at 0x100 prints <0x12d>.
      show ("%c<%#lx>", uvalue + cu_offset);
      break;
    case DW_FORM_ref8:
      uvalue = byte_get_inc (data, 8, end);
      show ("%c%#lx", uvalue + cu_offset);
      break;
    case DW_FORM_ref_sup8:
      uvalue = byte_get_inc (data, 8, end);
      show ("%c%#lx", uvalue);
      break;
    case DW_FORM_ref_addr:
      // DWARF 2 gave this form the size of an address, and later versions the size of an offset.
      // Using the wrong one would misplace everything that follows.
      if (dwarf_version == 2)
        uvalue = byte_get_inc (data, pointer_size, end);
      else if (dwarf_version > 2)
        uvalue = byte_get_inc (data, offset_size, end);
      else
        report_error ("Internal error: DW_FORM_ref_addr is not supported in DWARF version 1.\n");
      show ("%c<%#lx>", uvalue);
      break;
    case DW_FORM_ref_sig8:
      uvalue = byte_get_inc (data, 8, end);
      if (!silent)
        printf ("%c%s: %#lx", delimiter, wide ? "" : "signature", static_cast<unsigned long> (uvalue));
      break;
    case DW_FORM_GNU_ref_alt:
      uvalue = byte_get_inc (data, offset_size, end);
      show (wide ? "%c<%#lx>" : "%c<alt %#lx>", uvalue);
      break;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_GNU_strp_alt:
      uvalue = byte_get_inc (data, offset_size, end);
      // The string is looked up just for printing, so a silent pass gives no warnings about bad
      // string offsets.
      if (!silent)
        {
          const char *text;
          const char *format;
          if (form == DW_FORM_strp)
            {
              text = fetch_debug_str (uvalue);
              format = wide ? "%c(offset: %#lx): %s" : "%c(indirect string, offset: %#lx): %s";
            }
          else if (form == DW_FORM_line_strp)
            {
              text = fetch_line_str (uvalue);
              format = wide ? "%c(offset: %#lx): %s" : "%c(indirect line string, offset: %#lx): %s";
            }
          else
            {
              text = fetch_alt_str (uvalue);
              format = wide ? "%c(offset: %#lx) %s" : "%c(alt indirect string, offset: %#lx) %s";
            }
          printf (format, delimiter, static_cast<unsigned long> (uvalue), text);
        }
      break;
    case DW_FORM_strx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_GNU_str_index:
      // The four fixed forms have consecutive numbers, so the distance from DW_FORM_strx1 plus one
      // is the width: DW_FORM_strx3 reads 3 bytes. The address forms below use the same
      // arithmetic.
      if (form == DW_FORM_strx || form == DW_FORM_GNU_str_index)
        uvalue = read_uleb (data, end);
      else
        uvalue = byte_get_inc (data, static_cast<unsigned> (form - DW_FORM_strx1 + 1), end);
      if (!silent)
        {
          const char *text = fetch_indexed_str (uvalue, row, offset_size, dwo,
                                                debug_info_p != nullptr ? debug_info_p->str_offsets_base : 0);
          printf (wide ? "%c(offset: %#lx): %s" : "%c(indexed string: %#lx): %s", delimiter,
                  static_cast<unsigned long> (uvalue), text);
        }
      break;
    case DW_FORM_addrx:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
    case DW_FORM_GNU_addr_index:
      if (form == DW_FORM_addrx || form == DW_FORM_GNU_addr_index)
        uvalue = read_uleb (data, end);
      else
        uvalue = byte_get_inc (data, static_cast<unsigned> (form - DW_FORM_addrx1 + 1), end);
      if (!silent)
        {
          // A unit without a known address base is read from the start of .debug_addr.
          uint64_t base = debug_info_p == nullptr || debug_info_p->addr_base == DEBUG_INFO_UNAVAILABLE
                            ? 0
                            : debug_info_p->addr_base;
          // The index is scaled here because fetch_indexed_addr wants bytes: base 8, index 5 and
          // 8-byte addresses give offset 48.
          printf ("%c(index: %#lx): %#lx", delimiter, static_cast<unsigned long> (uvalue),
                  static_cast<unsigned long> (fetch_indexed_addr (base + uvalue * pointer_size, pointer_size)));
        }
      break;
    case DW_FORM_loclistx:
      uvalue = read_uleb (data, end);
      if (debug_info_p != nullptr)
        {
          uint64_t offset;
          if (dwo)
            {
              // A split unit names no base: its offsets table follows
              // the one table header of the section.
              uint64_t header = offset_size == 8 ? 20 : 12;
              // The 12 bytes are the 4-byte length, 2-byte version, address size, segment size and
              // 4-byte entry count; the 64-bit format's 12-byte length field makes it 20. Index 1
              // with 4-byte entries is thus read at 16.
              uint64_t base = debug_info_p->loclists_base != 0 ? debug_info_p->loclists_base : header;
              offset = fetch_indexed_offset (uvalue, loclists_dwo, base, offset_size);
            }
          else if (dwarf_version < 5)
            {
              // Before DWARF 5 the index selects from the offsets already gathered in the unit's
              // record, so it is checked against their count instead of a section size.
              if (uvalue < debug_info_p->num_loc_offsets)
                offset = debug_info_p->loc_offsets[uvalue];
              else
                {
                  report_warning ("loc_offset %lu too big\n", static_cast<unsigned long> (uvalue));
                  offset = uint64_t (-1);
                }
            }
          else
            offset = fetch_indexed_offset (uvalue, loclists, debug_info_p->loclists_base, offset_size);
          if (!silent && offset != uint64_t (-1))
            printf ("%c(index: %#lx): %#lx", delimiter, static_cast<unsigned long> (uvalue),
                    static_cast<unsigned long> (offset));
        }
      break;
    case DW_FORM_rnglistx:
      uvalue = read_uleb (data, end);
      if (debug_info_p != nullptr)
        {
          uint64_t offset = fetch_indexed_offset (uvalue, dwo ? rnglists_dwo : rnglists, debug_info_p->rnglists_base,
                                                  offset_size);
          if (!silent && offset != uint64_t (-1))
            printf ("%c(index: %#lx): %#lx", delimiter, static_cast<unsigned long> (uvalue),
                    static_cast<unsigned long> (offset));
        }
      break;
    case DW_FORM_string:
      {
        // The search stops at END, so a string without its NUL is taken up to there.
        size_t length = strnlen (reinterpret_cast<const char *> (data), end - data);
        if (!silent)
          printf ("%c%.*s", delimiter, static_cast<int> (length), data);
        data += length;
        // Steps over the NUL when there is one; a string that ran into END leaves DATA at END.
        if (data < end)
          data++;
      }
      break;
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4:
    case DW_FORM_block:
    case DW_FORM_exprloc:
      {
        if (form == DW_FORM_block || form == DW_FORM_exprloc)
          uvalue = read_uleb (data, end);
        else
          uvalue = byte_get_inc (data, form == DW_FORM_block1 ? 1 : form == DW_FORM_block2 ? 2 : 4, end);
        block_start = data;
        // An empty block at the very end is valid, so this asks for a non-zero length. Either kind
        // of bad length is cut to what remains: 0x20 stated with 5 bytes left becomes 5.
        if (uvalue > 0 && data >= end)
          {
            report_warning ("Block ends prematurely\n");
            uvalue = 0;
          }
        else if (uvalue > static_cast<uint64_t> (end - data))
          {
            report_warning ("Corrupt attribute block length: %#lx\n", static_cast<unsigned long> (uvalue));
            uvalue = static_cast<uint64_t> (end - data);
          }
        // A block whose first byte is 0xa1 is not dumped here. The length test comes first because
        // an empty block may start at END, where nothing can be read.
        if (!silent && !(uvalue > 0 && *block_start == 0xa1))
          display_block (block_start, uvalue, end, delimiter);
        // Computed from the block's start, not from what display_block answers, so silent and
        // printing calls advance alike.
        data = block_start + uvalue;
      }
      break;
    default:
      report_warning ("Unrecognized form: %#lx\n", static_cast<unsigned long> (form));
      // The size of an unknown form cannot be known. One byte is stepped over so that the caller
      // still moves forward, and the meaning step is left out.
      return data + 1;
    }

  return read_and_display_attr_meaning (attribute, form, value_start, data, end, cu_offset, pointer_size, offset_size,
                                        dwarf_version, debug_info_p, silent, section, row, uvalue, block_start,
                                        level, section_start);
}

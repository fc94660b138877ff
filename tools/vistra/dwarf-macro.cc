// Macro information: the .debug_macinfo records of DWARF 2 to 4 and the
// .debug_macro units (DWARF 5, also written as version 4), whose start-file
// operations are named from the line table.
#include <cstring>

#include "dwarf.h"

namespace
{
// Prints the NUL-terminated text at P (bounded by END) and a newline;
// moves P past it and its NUL when the NUL lies inside.
void
print_text (const unsigned char *&p, const unsigned char *end)
{
  // The length is bounded first and then given as the print precision, so text lacking its NUL is
  // printed up to END and no further. For "A 1" plus NUL the length is 3 and P moves 4.
  size_t length = strnlen (reinterpret_cast<const char *> (p), bytes_left (p, end));
  printf ("%.*s\n", static_cast<int> (length), reinterpret_cast<const char *> (p));
  p += length;
  if (p < end)
    p++;
}

// Where the entries of the string-offsets table start: after the header of
// a version 5 table, at 0 in a table without one (the pre-standard split
// form). The macro units do not say which unit's table they use; this is
// the first table, the one of every single-unit file.
uint64_t
first_str_offsets_base (bool split)
{
  // Reads the section already loaded into the display table, so the caller has to load the
  // string-offsets section first.
  const dwarf_section_info &offsets = dwarf_display_table[split ? str_index_dwo : str_index].section;
  if (offsets.start == nullptr || offsets.size < 8)
    return 0;
  const unsigned char *p = offsets.start;
  const unsigned char *end = p + offsets.size;
  uint64_t length = byte_get_inc (p, 4, end);
  // The header is a 4-byte length, a 2-byte version and 2 bytes of padding, 8 in all. The 64-bit
  // format puts 0xffffffff and an 8-byte length in front, which makes 16.
  uint64_t header = 8;
  if (length == 0xffffffff)
    {
      length = byte_get_inc (p, 8, end);
      header = 16;
    }
  // A table without a header starts straight with its entries, so anything but version 5 in this
  // place is taken as the headerless form.
  if (length == 0 || byte_get_inc (p, 2, end) != 5)
    return 0;
  return header;
}

// The length test comes first because a name shorter than the suffix would make the comparison
// start before the string.
bool
is_dwo (const dwarf_section_info *section)
{
  size_t length = strlen (section->name);
  return length >= 4 && strcmp (section->name + length - 4, ".dwo") == 0;
}

// The directory and name of file FILE_NUMBER of the version 2 to 4 line
// table at LINE_OFFSET; false when there is none.
bool
line_table_file (uint64_t line_offset, uint64_t file_number, const char **directory, int *directory_length,
                 const char **name, int *name_length)
{
  const dwarf_section_info &lines = dwarf_display_table[line].section;
  // File numbers start at 1 in these versions, so 0 names no entry.
  if (lines.start == nullptr || line_offset >= lines.size || file_number == 0)
    return false;
  const unsigned char *end = lines.start + lines.size;
  const unsigned char *p = lines.start + line_offset;
  uint64_t length = byte_get_inc (p, 4, end);
  unsigned offset_size = 4;
  if (length == 0xffffffff)
    {
      length = byte_get_inc (p, 8, end);
      offset_size = 8;
    }
  // The smallest header body is a 2-byte version, the header length field (OFFSET_SIZE bytes) and
  // five single bytes, 11 bytes in the 32-bit format. The length must also fit in the section,
  // because END is narrowed to this one table next.
  if (length > bytes_left (p, end) || length < offset_size + 7)
    return false;
  end = p + length;
  unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, end));
  // Version 5 describes its directories and files in a different layout, which the walk below
  // cannot read.
  if (version < 2 || version > 4)
    return false;
  // Steps over the header length and the minimum instruction length. Version 4 adds one more byte,
  // the maximum operations per instruction, and then come the default statement flag, line base
  // and line range.
  p += offset_size + 1;
  if (version >= 4)
    p++;
  p += 3;
  if (p >= end)
    return false;
  unsigned opcode_base = *p++;
  // The opcode length array has one byte for each opcode below the base, so a base of 13 means 12
  // bytes to skip. A base of zero would make that count wrap.
  if (opcode_base == 0 || bytes_left (p, end) < opcode_base - 1)
    return false;
  p += opcode_base - 1;
  // Kept because the file entry, found later, names its directory by position in this list.
  const unsigned char *directories = p;
  // The directory list ends with an empty string. For a string without its NUL the step lands one
  // past END, which the check after the loop catches.
  while (p < end && *p != 0)
    {
      p += strnlen (reinterpret_cast<const char *> (p), bytes_left (p, end)) + 1;
    }
  if (p >= end)
    return false;
  p++;
  // Entries have no fixed size, so the ones in front have to be walked: file 3 means skipping two.
  // Each is a name followed by three ULEB128 values, the directory index, modification time and
  // file length.
  for (uint64_t i = 1; i < file_number; i++)
    {
      if (p >= end || *p == 0)
        return false;
      p += strnlen (reinterpret_cast<const char *> (p), bytes_left (p, end)) + 1;
      for (int j = 0; j < 3 && p < end; j++)
        {
          unsigned used;
          int status;
          dwarf_read_leb128 (p, end, false, &used, &status);
          p += used;
        }
    }
  // An empty name marks the end of the file table, so the number asked for lies beyond it. The
  // pointers handed out refer to the section data itself, which is why each comes with a length.
  if (p >= end || *p == 0)
    return false;
  *name = reinterpret_cast<const char *> (p);
  *name_length = static_cast<int> (strnlen (*name, bytes_left (p, end)));
  p += *name_length + 1;
  uint64_t directory_index = read_uleb (p, end);
  *directory = nullptr;
  *directory_length = 0;
  // Directory 0 is the compilation directory, which is not in the list. The directory stays null
  // and the caller prints the name alone.
  if (directory_index == 0)
    return true;
  const unsigned char *d = directories;
  for (uint64_t i = 1; i < directory_index; i++)
    {
      if (d >= end || *d == 0)
        return false;
      d += strnlen (reinterpret_cast<const char *> (d), bytes_left (d, end)) + 1;
    }
  if (d >= end || *d == 0)
    return false;
  *directory = reinterpret_cast<const char *> (d);
  *directory_length = static_cast<int> (strnlen (*directory, bytes_left (d, end)));
  return true;
}
}  // namespace

// Walks the records in one pass with no unit structure, since this format has no headers. The
// second parameter is unnamed because nothing beyond the section is needed: file numbers are
// printed without being looked up.
int
display_debug_macinfo (dwarf_section_info *section, oxel *)
{
  print_section_intro (section);
  const unsigned char *p = section->start;
  const unsigned char *end = p + section->size;
  while (p < end)
    {
      unsigned type = *p++;
      switch (type)
        {
        case 1:
        case 2:
          {
            int lineno = static_cast<int> (read_uleb (p, end));
            printf (type == 1 ? " DW_MACINFO_define - lineno : %d macro : " : " DW_MACINFO_undef - lineno : %d macro : ",
                    lineno);
            print_text (p, end);
          }
          break;
        case 3:
          {
            int lineno = static_cast<int> (read_uleb (p, end));
            int filenum = static_cast<int> (read_uleb (p, end));
            printf (" DW_MACINFO_start_file - lineno: %d filenum: %d\n", lineno, filenum);
          }
          break;
        case 4:
          printf (" DW_MACINFO_end_file\n");
          break;
        case 0xff:
          {
            int constant = static_cast<int> (read_uleb (p, end));
            printf (" DW_MACINFO_vendor_ext - constant : %d string : ", constant);
            print_text (p, end);
          }
          break;
        // The zero byte closing one unit's records ends up here, and the walk carries on with the
        // next unit's records.
        default:
          break;
        }
    }
  return 1;
}

// Each pass of the outer loop reads one unit: header, optional extension opcode table, then
// operations up to a zero opcode. Unreadable data ends the whole display with 0, because the start
// of the next unit is known only by reading this one to its end.
int
display_debug_macro (dwarf_section_info *section, oxel *file)
{
  bool split = is_dwo (section);
  if (split)
    {
      load_debug_section_follow (str_dwo, file);
      load_debug_section_follow (str_index_dwo, file);
    }
  else
    {
      load_debug_section_follow (str, file);
      load_debug_section_follow (str_index, file);
    }
  load_debug_section_follow (line, file);
  // Has to follow the loads above, as it inspects the loaded string-offsets section. The result is
  // shared by all macro units in this section.
  uint64_t str_offsets_base = first_str_offsets_base (split);
  print_section_intro (section);
  const unsigned char *start = section->start;
  const unsigned char *end = start + section->size;
  const unsigned char *p = start;
  while (p < end)
    {
      const unsigned char *unit_start = p;
      unsigned version = static_cast<unsigned> (byte_get_inc (p, 2, end));
      if (version != 4 && version != 5)
        {
          report_error ("Expected to find a version number of 4 or 5 in section %s but found %d instead\n",
                        section->name, version);
          return 0;
        }
      unsigned flags = static_cast<unsigned> (byte_get_inc (p, 1, end));
      // Bit 0 of the flags selects 8-byte offsets, bit 1 says a line table offset follows, and bit
      // 2 says an extension opcode table follows. The fields are read in that order.
      unsigned offset_size = (flags & 1) != 0 ? 8 : 4;
      printf ("  Offset:                      %#lx\n", static_cast<unsigned long> (unit_start - start));
      printf ("  Version:                     %d\n", version);
      printf ("  Offset size:                 %d\n", offset_size);
      uint64_t line_offset = 0;
      if ((flags & 2) != 0)
        {
          line_offset = byte_get_inc (p, offset_size, end);
          printf ("  Offset into .debug_line:     %#lx\n", static_cast<unsigned long> (line_offset));
        }
      // Cleared for every unit, as the descriptions apply only to the unit that holds them. An
      // opcode is one byte, so 256 slots cover every possible index.
      const unsigned char *extension[256] = {};
      if ((flags & 4) != 0)
        {
          unsigned count = static_cast<unsigned> (byte_get_inc (p, 1, end));
          if (count != 0)
            printf ("  Extension opcode arguments:\n");
          for (unsigned i = 0; i < count; i++)
            {
              unsigned opcode = static_cast<unsigned> (byte_get_inc (p, 1, end));
              // Points at the operand count rather than past it, so the opcode's use later can
              // decode the count and forms again from this place.
              extension[opcode] = p;
              uint64_t operands = read_uleb (p, end);
              if (operands == 0)
                {
                  printf ("    DW_MACRO_%02x has no arguments\n", opcode);
                  continue;
                }
              printf ("    DW_MACRO_%02x arguments: ", opcode);
              for (uint64_t j = 0; j < operands; j++)
                {
                  unsigned form = static_cast<unsigned> (byte_get_inc (p, 1, end));
                  if ((form < 0x03 || form > 0x0f) && form != 0x17)
                    {
                      report_error ("Invalid extension opcode form %s\n", form_text (form));
                      return 0;
                    }
                  printf ("%s%s", form_text (form), j + 1 < operands ? ", " : "\n");
                }
            }
        }
      printf ("\n");
      // The operation loop reads an opcode before it tests for the end, so at least one byte must
      // be left on entry. The test at the bottom of that loop keeps this true for later rounds.
      if (p >= end)
        {
          report_error (".debug_macro section not zero terminated\n");
          return 0;
        }
      for (;;)
        {
          unsigned op = *p++;
          if (op == 0)
            break;
          switch (op)
            {
            case 1:
            case 2:
              {
                int lineno = static_cast<int> (read_uleb (p, end));
                printf (op == 1 ? " DW_MACRO_define - lineno : %d macro : " : " DW_MACRO_undef - lineno : %d macro : ",
                        lineno);
                print_text (p, end);
              }
              break;
            case 3:
              {
                int lineno = static_cast<int> (read_uleb (p, end));
                uint64_t filenum = read_uleb (p, end);
                const char *directory = nullptr, *name = nullptr;
                int directory_length = 0, name_length = 0;
                bool found = false;
                // The file number can only be resolved through the line table named in the unit
                // header. Without that, or when the lookup fails, the record is still printed with
                // its bare number.
                if ((flags & 2) == 0)
                  report_error ("DW_MACRO_start_file used, but no .debug_line offset provided.\n");
                else
                  found = line_table_file (line_offset, filenum, &directory, &directory_length, &name, &name_length);
                if (found)
                  printf (" DW_MACRO_start_file - lineno: %d filenum: %d filename: %.*s%s%.*s\n", lineno,
                          static_cast<int> (filenum), directory_length, directory == nullptr ? "" : directory,
                          directory != nullptr ? "/" : "", name_length, name);
                else
                  printf (" DW_MACRO_start_file - lineno: %d filenum: %d\n", lineno, static_cast<int> (filenum));
              }
              break;
            case 4:
              printf (" DW_MACRO_end_file\n");
              break;
            case 5:
            case 6:
              {
                int lineno = static_cast<int> (read_uleb (p, end));
                uint64_t offset = split && version == 4 ? read_uleb (p, end) : byte_get_inc (p, offset_size, end);
                printf (op == 5 ? " DW_MACRO_define_strp - lineno : %d macro : %s\n"
                                : " DW_MACRO_undef_strp - lineno : %d macro : %s\n",
                        lineno, fetch_debug_str (offset));
              }
              break;
            // Only the offset is printed. The imported unit is not entered at this point.
            case 7:
              printf (" DW_MACRO_import - offset : %#lx\n",
                      static_cast<unsigned long> (byte_get_inc (p, offset_size, end)));
              break;
            case 10:
              printf (" DW_MACRO_import_sup - offset : %#lx\n",
                      static_cast<unsigned long> (byte_get_inc (p, offset_size, end)));
              break;
            // These strings are held in a supplementary object file, so the offset is shown in
            // place of the text.
            case 8:
            case 9:
              {
                int lineno = static_cast<int> (read_uleb (p, end));
                uint64_t offset = byte_get_inc (p, offset_size, end);
                printf (op == 8 ? " DW_MACRO_define_sup - lineno : %d macro offset : %#lx\n"
                                : " DW_MACRO_undef_sup - lineno : %d macro offset : %#lx\n",
                        lineno, static_cast<unsigned long> (offset));
              }
              break;
            case 11:
            case 12:
              {
                int lineno = static_cast<int> (read_uleb (p, end));
                uint64_t index = read_uleb (p, end);
                // The operand is an index into the string-offsets table, whose entries begin after
                // any header; hence the base computed at the start.
                const char *text = fetch_indexed_str (index, nullptr, offset_size, split, str_offsets_base);
                printf (op == 11 ? " DW_MACRO_define_strx " : " DW_MACRO_undef_strx ");
                if (dumper_options.wide_output)
                  printf ("(with offset %#lx) ", static_cast<unsigned long> (index));
                printf ("lineno : %d macro : %s\n", lineno, text);
              }
              break;
            default:
              if (op >= 0xe0)
                {
                  printf (" <Target Specific macro op: %#x - UNHANDLED", op);
                  break;
                }
              if (extension[op] != nullptr)
                {
                  // A local copy is advanced, so the stored pointer stays valid for the next use
                  // of the same opcode. Two streams are read side by side: DESC gives the forms,
                  // while P moves over the values as display_attr_value returns the position after
                  // each.
                  const unsigned char *desc = extension[op];
                  uint64_t operands = read_uleb (desc, end);
                  if (operands == 0)
                    {
                      printf (" DW_MACRO_%02x\n", op);
                      break;
                    }
                  printf (" DW_MACRO_%02x -", op);
                  for (uint64_t j = 0; j < operands; j++)
                    {
                      unsigned form = static_cast<unsigned> (byte_get_inc (desc, 1, end));
                      p = display_attr_value (0, form, 0, start, p, end, 0, 0, offset_size,
                                              static_cast<int> (version), nullptr, false, section, nullptr, ' ',
                                              -1);
                      if (j + 1 < operands)
                        printf (",");
                    }
                  printf ("\n");
                  break;
                }
              // Without a description the operand size is unknown, so the next operation cannot be
              // found and the display stops.
              report_error (" Unknown macro opcode %02x seen\n", op);
              return 0;
            }
          if (p >= end)
            {
              report_error (".debug_macro section not zero terminated\n");
              return 0;
            }
        }
      printf ("\n");
    }
  return 1;
}

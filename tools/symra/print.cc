// The symbol lister's output: symbol values in the file's width and the
// chosen radix, names as the demangling, version and Unicode settings
// render them, and the four output formats (bsd, sysv, posix and
// just-symbols).
#include "symra.h"

#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "xmem.h"

namespace
{
// How values are written depends on the file being listed: per thread, as
// the members of a large archive are listed on several at once.
thread_local char value_format[16];
// add_hex_value reads this count instead of parsing value_format, so choose_print_width has to set
// the two together.
thread_local size_t value_digits;   // the zero padding of value_format, 0 for none
// choose_print_width overwrites the letter at index 3 of this and desc_format with the chosen
// radix, so the conversion letter has to stay there.
thread_local char other_format[] = "%02x";
thread_local char desc_format[] = "%04x";

// The eight hexadecimal digits of VALUE, most significant first, as they
// lie in memory: each nibble is spread into a byte of its own and the
// bytes are turned into digits all at once.
uint64_t
hex_digits_of (uint32_t value)
{
  uint64_t x = value;
  // Each step halves the groups and moves them apart: 0x1234abcd becomes 0x00001234 0000abcd, then
  // 0x00120034 00ab00cd, then 0x01020304 0a0b0c0d.
  x = (x | (x << 16)) & 0x0000ffff0000ffffu;
  x = (x | (x << 8)) & 0x00ff00ff00ff00ffu;
  x = (x | (x << 4)) & 0x0f0f0f0f0f0f0f0fu;
  // Nibbles of 10 and above get the distance from '9' + 1 to 'a' added.
  uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
  // For the nibble 0xb, 0xb + 6 carries into bit 4, so letters is 1 and the byte becomes 11 + 48 +
  // 39 = 98, 'b'. For 9 there is no carry and the byte is 57, '9'. No sum leaves its byte, so
  // neighbours are not disturbed.
  x += 0x3030303030303030u + letters * ('a' - '0' - 10);
  // The first digit is now in the most significant byte, which a little-endian machine stores
  // last.
  return std::endian::native == std::endian::little ? __builtin_bswap64 (x) : x;
}

// Adds VALUE as value_format writes it. Hexadecimal, the usual radix, is
// written by hand: this runs for every symbol, and going through the
// formatter made up a fifth of the time of listing a large archive.
void
add_hex_value (uint64_t value)
{
  // The bits in use, rounded up to whole digits: 0x1f has 5 bits, and (5 + 3) / 4 gives 2. The "|
  // 1" gives zero one digit and keeps __builtin_clzll from a zero argument, for which its result
  // is undefined.
  size_t count = ((size_t) (64 - __builtin_clzll (value | 1)) + 3) / 4;
  if (count < value_digits)
    count = value_digits;
  char digits[16];
  uint64_t high = hex_digits_of ((uint32_t) (value >> 32));
  uint64_t low = hex_digits_of ((uint32_t) value);
  memcpy (digits, &high, 8);
  memcpy (digits + 8, &low, 8);
  // The padded widths, nearly every value, are copied in fixed sizes.
  char *p = output.reserve (16);
  // The wanted digits are the last count of the sixteen, as the leading ones are zeros that the
  // width does not ask for.
  if (count == 16)
    memcpy (p, digits, 16);
  else if (count == 8)
    memcpy (p, digits + 8, 8);
  else
    memcpy (p, digits + 16 - count, count);
  output.length += count;
}

// Needs choose_print_width to have run on this thread for the current file, since the width and
// the formats it uses are kept per thread.
void
print_value (oxel_vma value)
{
  switch (print_width)
    {
    // The mask drops the upper half, so an address held sign-extended, such as 0xffffffff80000000,
    // prints as 80000000. The casts in both cases must agree with the "l" that choose_print_width
    // puts in value_format for 64 bits only.
    case 32:
      if (settings.radix_letter == 'x')
        add_hex_value (value & 0xffffffffu);
      else
        output.add_format (value_format, (unsigned) (value & 0xffffffffu));
      break;
    case 64:
      if (settings.radix_letter == 'x')
        add_hex_value (value);
      else
        output.add_format (value_format, (unsigned long) value);
      break;
    default:
      // give_up_piece throws, so a thread listing a piece never gets as far as ending the program.
      // Otherwise the lines listed so far go out before the error.
      if (listing_piece)
        give_up_piece ();
      write_output ();
      tool_fatal ("Print width has not been initialized (%d)", print_width);
    }
}

// Fills the column of a padded value, 16 or 8 wide, so that what follows stays aligned.
void
print_blank_value ()
{
  output.add ("                ", print_width == 64 ? 16 : 8);
}

// TEXT right-aligned in WIDTH columns, as "%*s" would write it.
void
add_right_aligned (const char *text, size_t width)
{
  // Text wider than the column is written whole, not cut.
  size_t size = strlen (text);
  if (size < width)
    output.add_repeated (' ', width - size);
  output.add (text, size);
}

// The size a format shows: the ELF size field of an ELF symbol, else the
// one computed for --size-sort.
oxel_size_type
shown_size (const extended_symbol_info *info)
{
  // An ELF size of zero is returned as it is and does not fall back to computed_size, which is
  // zero anyway unless the listing is sorted by size.
  return info->summary->has_elf_fields ? info->summary->elf_size : info->computed_size;
}

// The name conversion buffer of --unicode, grown as names need.
thread_local std::vector<char> conversion_buffer;

bool
needs_conversion (const char *name)
{
  // The bytes 0x80 to 0xbf do not count, because convert_name copies them unchanged when no lead
  // byte comes before them. The unsigned type matters: as signed characters, bytes from 0x80 up
  // would compare below 0x20.
  for (const unsigned char *p = (const unsigned char *) name; *p != '\0'; p++)
    if (*p < 0x20 || *p == 0x7f || *p >= 0xc0)
      return true;
  return false;
}

// OUT is taken by reference and moved past the escape, so the caller goes on writing right behind
// it.
void
append_escape (char *&out, const unsigned char *bytes, int count)
{
  out += tool_unicode_escape (out, bytes, count);
}

// Control bytes become ^X and valid UTF-8 sequences are shown by the mode.
// No input byte yields more than 9 output bytes (the most is a highlighted
// escape of a two-byte sequence: 18 bytes), which the buffer size allows for.
const char *
convert_name (const char *name)
{
  size_t length = strlen (name);
  // The extra byte is for the terminating null.
  size_t needed = 9 * length + 1;
  if (needed > conversion_buffer.size ())
    conversion_buffer.resize (needed);
  // Colour sequences are meant for a terminal. With the output going to a file or a pipe, the
  // highlight mode writes the bare escape instead.
  bool highlight = settings.unicode_display == UNICODE_HIGHLIGHT && isatty (STDOUT_FILENO);
  char *out = conversion_buffer.data ();
  const auto *bytes = reinterpret_cast<const unsigned char *> (name);
  for (size_t i = 0; i < length;)
    {
      unsigned char c = bytes[i];
      // A tab, 0x09, becomes "^I", as 0x09 + 0x40 is 'I'.
      if (c < 0x20 || c == 0x7f)
        {
          *out++ = '^';
          *out++ = (char) (c + 0x40);
          i++;
          continue;
        }
      if (c < 0xc0)
        {
          *out++ = (char) c;
          i++;
          continue;
        }
      // The lead byte tells the length: 0xc3 has bit 0x20 clear and starts two bytes, 0xe2 has
      // only bit 0x10 clear of the two and starts three, 0xf0 has both set and starts four.
      int count = (c & 0x20) == 0 ? 2 : (c & 0x10) == 0 ? 3 : 4;
      // Testing the length first keeps the loop below from reading past the end of a name that
      // stops in the middle of a sequence.
      bool valid = i + count <= length;
      for (int k = 1; valid && k < count; k++)
        valid = bytes[i + k] >= 0x80 && bytes[i + k] <= 0xbf;
      // Only the lead byte is passed through. The bytes after it are looked at afresh, so a
      // control byte or a new sequence among them is still converted.
      if (!valid)
        {
          *out++ = (char) c;
          i++;
          continue;
        }
      switch (settings.unicode_display)
        {
        case UNICODE_LOCALE:
          memcpy (out, bytes + i, count);
          out += count;
          break;
        case UNICODE_HEX:
        // The two modes differ only in their brackets: the bytes c3 a9 become <0xc3a9> for hex and
        // {0xc3a9} for invalid.
        case UNICODE_INVALID:
          *out++ = settings.unicode_display == UNICODE_HEX ? '<' : '{';
          *out++ = '0';
          *out++ = 'x';
          for (int k = 0; k < count; k++)
            out += sprintf (out, "%02x", bytes[i + k]);
          *out++ = settings.unicode_display == UNICODE_HEX ? '>' : '}';
          break;
        case UNICODE_HIGHLIGHT:
          if (highlight)
            {
              out += sprintf (out, "\033[31;47m");
              append_escape (out, bytes + i, count);
              out += sprintf (out, "\033[0m");
            }
          else
            append_escape (out, bytes + i, count);
          break;
        default:
          append_escape (out, bytes + i, count);
          break;
        }
      i += count;
    }
  *out = '\0';
  // The result stays usable only until the next call on this thread, which overwrites the buffer
  // and may move it.
  return conversion_buffer.data ();
}

bool
is_elf_file (const oxel *file)
{
  return file != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF;
}

// ---------------------------------------------------------------------------
// bsd.

void
bsd_object_heading (const char *file_name)
{
  // main sets filename_per_file only when several files are named. With filename_per_symbol the
  // name is on every line already.
  if (settings.filename_per_file && !settings.filename_per_symbol)
    output.add_format ("\n%s:\n", file_name);
}

void
bsd_archive_heading (const char *archive_name)
{
  if (settings.filename_per_file)
    output.add_format ("\n%s:\n", archive_name);
}

void
bsd_member_heading (const char *, const char *member_name)
{
  if (!settings.filename_per_symbol)
    output.add_format ("\n%s:\n", member_name);
}

// Gives "archive:member:" for a member and "file:" for a file of its own, whose ARCHIVE is null.
// The sysv format uses it too.
void
bsd_symbol_prefix (oxel *archive, oxel *file)
{
  if (settings.filename_per_symbol)
    {
      if (archive != nullptr)
        {
          output.add (archive->filename);
          output.add (':');
        }
      output.add (file->filename);
      output.add (':');
    }
}

void
print_stab_fields (const oxel_symbol_info *summary)
{
  output.add (' ');
  output.add_format (other_format, summary->stab_other);
  output.add (' ');
  // The cast keeps sixteen bits, so a description of -1 prints as ffff in hexadecimal and not as
  // ffffffff.
  output.add_format (desc_format, (unsigned) (unsigned short) summary->stab_desc);
  output.add (' ');
  add_right_aligned (summary->stab_name != nullptr ? summary->stab_name : "", 5);
}

void
bsd_symbol_info (const extended_symbol_info *info, oxel *file)
{
  const oxel_symbol_info *summary = info->summary;
  if (oxel_letter_means_undefined (summary->type))
    print_blank_value ();
  else
    {
      // When sorting by size without --print-size, the size takes the place of the value. With
      // --print-size the value stays and the size follows it in a second column.
      if (settings.sort_mode == SORT_BY_SIZE && !settings.print_size)
        print_value (info->computed_size);
      else
        print_value (summary->value);
      oxel_size_type size = shown_size (info);
      if (settings.print_size && size != 0)
        {
          output.add (' ');
          print_value (size);
        }
    }
  // The pointer is taken only after the value is written, since any growth of the output may move
  // its data. Bytes stored through it count only once length is raised by as many.
  char *p = output.reserve (2);
  p[0] = ' ';
  p[1] = summary->type;
  output.length += 2;
  if (summary->type == '-')
    print_stab_fields (summary);
  output.add (' ');
  add_symbol_name (summary->name, info->symbol, info->summary->has_elf_fields, file);
}

// ---------------------------------------------------------------------------
// sysv.

void
sysv_column_header ()
{
  if (print_width == 64)
    output.add ("Name                  Value           Class        Type         Size             Line  Section\n");
  else
    output.add ("Name                  Value   Class        Type         Size     Line  Section\n");
  output.add ('\n');
}

void
sysv_object_heading (const char *file_name)
{
  if (settings.undefined_only)
    output.add_format ("\n\nUndefined symbols from %s:\n\n", file_name);
  else
    output.add_format ("\n\nSymbols from %s:\n\n", file_name);
  sysv_column_header ();
}

// Nothing to write here: each member heading names the archive itself.
void
sysv_archive_heading (const char *)
{
}

void
sysv_member_heading (const char *archive_name, const char *member_name)
{
  if (settings.undefined_only)
    output.add_format ("\n\nUndefined symbols from %s[%s]:\n\n", archive_name, member_name);
  else
    output.add_format ("\n\nSymbols from %s[%s]:\n\n", archive_name, member_name);
  sysv_column_header ();
}

// Returns either a constant name or BUFFER, so the caller's buffer must outlive its use of the
// result. The longest text, 22 characters and a number, fits the 40 bytes sysv_symbol_info passes.
const char *
elf_type_text (unsigned type, char *buffer, size_t size)
{
  static constexpr const char *names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
  if (type < 7)
    return names[type];
  if (type < 10)
    snprintf (buffer, size, "<unknown>: %d", type);
  else if (type < 13)
    snprintf (buffer, size, "<OS specific>: %d", type);
  else
    snprintf (buffer, size, "<processor specific>: %d", type);
  return buffer;
}

void
sysv_symbol_info (const extended_symbol_info *info, oxel *file)
{
  const oxel_symbol_info *summary = info->summary;
  size_t name_size = add_symbol_name (summary->name, info->symbol, info->summary->has_elf_fields, file);
  // name_size includes any version suffix. A name of 20 columns or more gets no padding and pushes
  // the rest of its line to the right.
  if (name_size < 20)
    output.add_repeated (' ', 20 - name_size);
  output.add ('|');
  if (oxel_letter_means_undefined (summary->type))
    print_blank_value ();
  else
    print_value (summary->value);
  output.add ("|   ", 4);
  output.add (summary->type);
  output.add ("  |", 3);

  // For these the type column holds the stab name and the size column the description. The line
  // and section columns stay empty, and the newline comes from print_one_symbol.
  if (summary->type == '-')
    {
      add_right_aligned (summary->stab_name != nullptr ? summary->stab_name : "", 18);
      output.add ("|  ", 3);
      output.add_format (desc_format, (unsigned) (unsigned short) summary->stab_desc);
      output.add ("|     |", 7);
      return;
    }

  if (summary->has_elf_fields)
    {
      char buffer[40];
      add_right_aligned (elf_type_text (summary->elf_type, buffer, sizeof buffer), 18);
      output.add ('|');
    }
  else
    output.add ("                  |", 19);

  // An unknown or zero size is written as blanks, not left out, to keep the later columns in
  // place.
  oxel_size_type size = shown_size (info);
  if (size != 0)
    print_value (size);
  else
    print_blank_value ();

  output.add ("|     |", 7);
  if (summary->has_elf_fields && info->symbol->section != nullptr)
    output.add (info->symbol->section->name);
}

// ---------------------------------------------------------------------------
// posix.

void
posix_object_heading (const char *file_name)
{
  if (settings.filename_per_file && !settings.filename_per_symbol)
    output.add_format ("%s:\n", file_name);
}

void
posix_archive_heading (const char *)
{
}

void
posix_member_heading (const char *archive_name, const char *member_name)
{
  if (!settings.filename_per_symbol)
    output.add_format ("%s[%s]:\n", archive_name, member_name);
}

void
posix_symbol_prefix (oxel *archive, oxel *file)
{
  if (settings.filename_per_symbol)
    {
      if (archive != nullptr)
        output.add_format ("%s[%s]: ", archive->filename, file->filename);
      else
        output.add_format ("%s: ", file->filename);
    }
}

void
posix_symbol_info (const extended_symbol_info *info, oxel *file)
{
  const oxel_symbol_info *summary = info->summary;
  add_symbol_name (summary->name, info->symbol, info->summary->has_elf_fields, file);
  char *p = output.reserve (3);
  p[0] = ' ';
  p[1] = summary->type;
  p[2] = ' ';
  output.length += 3;
  // The posix format does not pad its values, so these eight blanks are the same for 32-bit and
  // 64-bit files. A defined symbol of size zero ends its line with the space after its value.
  if (oxel_letter_means_undefined (summary->type))
    output.add ("        ", 8);
  else
    {
      print_value (summary->value);
      output.add (' ');
      oxel_size_type size = shown_size (info);
      if (size != 0)
        print_value (size);
    }
}

// ---------------------------------------------------------------------------
// just-symbols.

void
no_heading (const char *)
{
}

void
no_member_heading (const char *, const char *)
{
}

void
no_prefix (oxel *, oxel *)
{
}

void
just_symbol_info (const extended_symbol_info *info, oxel *file)
{
  add_symbol_name (info->summary->name, info->symbol, info->summary->has_elf_fields, file);
}
}

// Each thread has its own text and width. A thread listing a piece swaps that piece's text in
// here, so the printing code is the same for both ways of listing.
thread_local constinit output_text output;
thread_local constinit int print_width;

void
output_text::add_format (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  char small[256];
  // The returned size leaves out the terminating null: 255 characters still fit the small buffer,
  // while 256 take the second pass.
  int size = vsnprintf (small, sizeof small, format, args);
  va_end (args);
  if (size < 0)
    return;
  if ((size_t) size < sizeof small)
    {
      add (small, (size_t) size);
      return;
    }
  // Room is reserved for the null that vsnprintf writes, but length does not count it, so the next
  // text overwrites it.
  char *p = reserve ((size_t) size + 1);
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start (args, format);
  vsnprintf (p, (size_t) size + 1, format, args);
  va_end (args);
  length += (size_t) size;
}

// Pointers obtained from reserve before a call may be stale after it, as the data can move.
void
output_text::grow (size_t more)
{
  size_t wanted = capacity < 4096 ? 4096 : capacity;
  // Doubling keeps the copying small over many additions. With 4000 of 4096 bytes used and 200
  // more wanted, 96 are free, so the block grows to 8192.
  while (wanted - length < more)
    wanted *= 2;
  data = static_cast<char *> (xmem_resize (data, wanted));
  capacity = wanted;
}

void
write_output ()
{
  // The text of a piece stays in memory, to be written by the caller when the piece's turn comes.
  if (listing_piece)
    return;
  if (output.length != 0)
    fwrite_unlocked (output.data, 1, output.length, stdout);
  // Only the length is reset, and the block is kept for the lines to come.
  output.length = 0;
}

const output_format_ops output_formats[4] = {
  {bsd_object_heading, bsd_archive_heading, bsd_member_heading, bsd_symbol_prefix, bsd_symbol_info},
  {sysv_object_heading, sysv_archive_heading, sysv_member_heading, bsd_symbol_prefix, sysv_symbol_info},
  {posix_object_heading, posix_archive_heading, posix_member_heading, posix_symbol_prefix, posix_symbol_info},
  {no_heading, no_heading, no_member_heading, no_prefix, just_symbol_info},
};

// Has to run before the headings of a file, as the sysv column header depends on print_width, and
// again for each archive member, whose width may differ.
void
choose_print_width (oxel *file)
{
  print_width = oxel_arch_size_of (file);
  bool padded = settings.output_format != FORMAT_POSIX && settings.output_format != FORMAT_JUST_SYMBOLS;
  const char *padding = !padded ? "" : print_width == 32 ? "08" : "016";
  value_digits = !padded ? 0 : print_width == 32 ? 8 : 16;
  // A 64-bit file in the bsd format with radix x gets "%016lx", a 32-bit one in the posix format
  // "%x".
  snprintf (value_format, sizeof value_format, "%%%s%s%c", padding, print_width == 64 ? "l" : "",
            settings.radix_letter);
  other_format[3] = settings.radix_letter;
  desc_format[3] = settings.radix_letter;
}

// Returns the number of bytes added, version included, which sysv_symbol_info pads by. SYMBOL may
// be null when ELF is false, as it is for archive index entries.
size_t
add_symbol_name (const char *name, asymbol *symbol, bool elf, oxel *file)
{
  if (name == nullptr)
    name = symbol != nullptr ? symbol->name : nullptr;
  if (name == nullptr)
    name = "";

  // Declared out here because name may point into it until the text has been added.
  std::string cut;
  // Only an explicit 0 cuts the name, "foo@@V1" becoming "foo". The default of -1 leaves it whole
  // and, like 1, lets a version be added below. The cut comes before demangling, so the demangler
  // sees the bare name.
  if (settings.with_symbol_versions == 0 && is_elf_file (file))
    if (const char *at = strchr (name, '@'))
      {
        cut.assign (name, at - name);
        name = cut.c_str ();
      }

  char *demangled = nullptr;
  if (settings.do_demangle && name[0] != '\0')
    {
      demangled = oxel_demangle_symbol (file, name, settings.demangle_flags);
      if (demangled != nullptr)
        name = demangled;
    }

  // Conversion comes last, so that it also covers the characters of a demangled name.
  if (settings.unicode_display != UNICODE_DEFAULT && needs_conversion (name))
    name = convert_name (name);

  size_t start = output.length;
  output.add (name);
  // Must follow the add above, since name may still point into this block.
  free (demangled);

  if (elf && settings.with_symbol_versions != 0)
    {
      bool hidden = false;
      const char *version = file->vector->symbol_version_text (file, symbol, false, &hidden);
      if (version != nullptr && version[0] != '\0')
        {
          // A default version is written "foo@@V1". A hidden one, or the version an undefined
          // symbol asks for, gets a single '@'.
          if (hidden || symbol->section == &oxel_und_section)
            output.add ('@');
          else
            output.add ("@@", 2);
          output.add (version);
        }
    }
  return output.length - start;
}

// The -s display: each section's bytes in hexadecimal and as characters,
// sixteen to a line, inside the address window.
#include <cstdlib>
#include <cstring>

#include <string>

#include "vistra.h"

namespace
{
// Digits of VALUE as the file formats addresses, without leading zeros
// (one digit at least).
int
significant_digits (oxel *file, oxel_vma value)
{
  char buffer[32];
  oxel_vma_hex_sprint (file, buffer, value);
  const char *digits = buffer;
  while (digits[0] == '0' && digits[1] != '\0')
    digits++;
  return static_cast<int> (strlen (digits));
}
}  // namespace

void
dump_section_contents (oxel *file, asection *section)
{
  const dumper_options_type &o = dumper_options;
  if (o.only_sections == nullptr)
    {
      if ((section->flags & CONTENTS) == 0)
        return;
    }
  else if (!section_named_by_j (section->name))
    return;
  if (section->size == 0)
    return;

  oxel_size_type opb = oxel_octets_per_unit (file, section);
  if (opb == 0)
    opb = 1;
  oxel_vma vma = section->vma;
  oxel_size_type units = section->size / opb;
  oxel_size_type start = 0;
  if (o.start_address != VMA_UNSET && o.start_address >= vma)
    start = o.start_address - vma;
  oxel_size_type stop = units;
  if (o.stop_address != VMA_UNSET)
    {
      if (o.stop_address < vma)
        stop = 0;
      else if (o.stop_address - vma < units)
        stop = o.stop_address - vma;
    }
  if (start >= stop)
    return;

  printf ("Contents of section %s:", sanitize_for_display (section->name));
  if (o.display_file_offsets)
    printf ("  (Starting at file offset: 0x%lx)", static_cast<unsigned long> (section->filepos + start));
  printf ("\n");
  if (oxel_section_holds_compressed_data (file, section) && !o.decompress_dumps)
    printf (" NOTE: This section is compressed, but its contents have NOT been expanded for this dump.\n");

  oxel_byte *data = nullptr;
  if (!oxel_read_entire_section (file, section, &data))
    {
      // A section that can't be read is a failure of the run, and the
      // message says which file it belongs to.
      std::string file_name = sanitize_for_display (oxel_get_archive_filename (file));
      tool_message ("%s: Reading section %s failed because: %s", file_name.c_str (),
                    sanitize_for_display (section->name), oxel_error_text (oxel_last_error ()));
      dumper_options.exit_status = 1;
      free (data);
      return;
    }

  int width = significant_digits (file, vma + start);
  int last = significant_digits (file, vma + stop - 1);
  if (last > width)
    width = last;
  if (width < 4)
    width = 4;

  // Each line is built in a buffer and written once: large sections make
  // millions of lines.
  static constexpr char hex_digits[] = "0123456789abcdef";
  oxel_size_type step = 16 / opb == 0 ? 1 : 16 / opb;
  oxel_size_type end = stop * opb;
  char line[160];
  // The file's address digits: 8 or 16.
  char sample[32];
  oxel_vma_hex_sprint (file, sample, 0);
  oxel_vma address_mask = strlen (sample) >= 16 ? ~oxel_vma (0) : (oxel_vma (1) << (4 * strlen (sample))) - 1;
  for (oxel_size_type offset = start; offset < stop; offset += step)
    {
      // The last WIDTH digits of the address as the file formats it.
      char *out = line;
      *out++ = ' ';
      oxel_vma address = (vma + offset) & address_mask;
      for (int digit = width - 1; digit >= 0; digit--)
        *out++ = digit >= 16 ? '0' : hex_digits[(address >> (4 * digit)) & 0xf];
      *out++ = ' ';
      oxel_size_type first = offset * opb;
      for (oxel_size_type j = first; j < first + 16; j++)
        {
          if (j < end)
            {
              *out++ = hex_digits[data[j] >> 4];
              *out++ = hex_digits[data[j] & 0xf];
            }
          else
            {
              *out++ = ' ';
              *out++ = ' ';
            }
          if ((j & 3) == 3)
            *out++ = ' ';
        }
      *out++ = ' ';
      for (oxel_size_type j = first; j < first + 16; j++)
        *out++ = j >= end ? ' ' : data[j] >= 0x20 && data[j] <= 0x7e ? static_cast<char> (data[j]) : '.';
      *out++ = '\n';
      fwrite (line, 1, out - line, stdout);
    }
  free (data);
}

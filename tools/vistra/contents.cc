// The -s display: each section's bytes in hexadecimal and as characters,
// sixteen to a line, inside the address window.
#include <cstdlib>
#include <cstring>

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
  if (section_holds_compressed_data (section) && !o.decompress_dumps)
    printf (" NOTE: This section is compressed, but its contents have NOT been expanded for this dump.\n");

  oxel_byte *data = nullptr;
  if (!oxel_read_entire_section (file, section, &data))
    {
      tool_message ("Reading section %s failed because: %s", sanitize_for_display (section->name), oxel_error_text (oxel_last_error ()));
      free (data);
      return;
    }

  int width = significant_digits (file, vma + start);
  int last = significant_digits (file, vma + stop - 1);
  if (last > width)
    width = last;
  if (width < 4)
    width = 4;

  oxel_size_type step = 16 / opb == 0 ? 1 : 16 / opb;
  for (oxel_size_type offset = start; offset < stop; offset += step)
    {
      char address[32];
      oxel_vma_hex_sprint (file, address, vma + offset);
      int length = static_cast<int> (strlen (address));
      if (length < width)
        printf (" %0*d%s ", width - length, 0, address);
      else
        printf (" %s ", address + (length - width));
      oxel_size_type end = stop * opb;
      for (oxel_size_type j = offset * opb; j < offset * opb + 16; j++)
        {
          if (j < end)
            printf ("%02x", data[j]);
          else
            printf ("  ");
          if ((j & 3) == 3)
            printf (" ");
        }
      printf (" ");
      for (oxel_size_type j = offset * opb; j < offset * opb + 16; j++)
        {
          if (j >= end)
            putchar (' ');
          else
            putchar (data[j] >= 0x20 && data[j] <= 0x7e ? data[j] : '.');
        }
      printf ("\n");
    }
  free (data);
}

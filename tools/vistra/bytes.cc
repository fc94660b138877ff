// Readers of 1- to 8-byte numbers in either byte order, and the
// "Error:"/"Warning:" printers of the DWARF displays and the debug-file
// loader.
#include <cstdarg>

#include "vistra.h"
#include "xmem.h"

uint64_t (*get_target_bytes) (const unsigned char *field, int size);

namespace
{
// Sizes come from input data (a line program's operand size, for one), so
// an impossible size is reported and read as zero rather than stopping.
bool
size_is_handled (int size)
{
  if (size >= 1 && size <= 8)
    return true;
  report_warning ("Unhandled data length: %d\n", size);
  return false;
}

void
report (const char *kind, const char *format, va_list args)
{
  xflush_standard_output ();
  fprintf (stderr, "%s: %s: ", program_name, kind);
  vfprintf (stderr, format, args);
}
}  // namespace

uint64_t
get_le_bytes (const unsigned char *field, int size)
{
  if (!size_is_handled (size))
    return 0;
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; i--)
    value = (value << 8) | field[i];
  return value;
}

uint64_t
get_be_bytes (const unsigned char *field, int size)
{
  if (!size_is_handled (size))
    return 0;
  uint64_t value = 0;
  for (int i = 0; i < size; i++)
    value = (value << 8) | field[i];
  return value;
}

int64_t
get_signed_bytes (const unsigned char *field, int size)
{
  uint64_t value = get_target_bytes (field, size);
  if (size >= 1 && size <= 4)
    {
      uint64_t sign = uint64_t (1) << (8 * size - 1);
      value &= (sign << 1) - 1;
      value = (value ^ sign) - sign;
    }
  return static_cast<int64_t> (value);
}

void
report_error (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  report ("Error", format, args);
  va_end (args);
}

void
report_warning (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  report ("Warning", format, args);
  va_end (args);
}

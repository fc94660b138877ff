// Names from input files shown so that control bytes cannot drive the
// terminal and UTF-8 appears in the form chosen with -U.
#include <cstring>
#include <unistd.h>

#include "vistra.h"
#include "xmem.h"

namespace
{
// The one result buffer, grown to the longest text converted so far.
char *result_buffer;
size_t result_size;

bool
is_control (unsigned char c)
{
  return (c >= 0x01 && c <= 0x1f) || c == 0x7f;
}

// Length of the UTF-8 sequence that B0 starts.
unsigned
sequence_length (unsigned char b0)
{
  if ((b0 & 0x20) == 0)
    return 2;
  if ((b0 & 0x10) == 0)
    return 3;
  return 4;
}

char *
write_sequence (char *out, const unsigned char *in, unsigned length, int mode)
{
  switch (mode)
    {
    case UNICODE_LOCALE:
      memcpy (out, in, length);
      return out + length;
    case UNICODE_HEX:
    case UNICODE_INVALID:
      *out++ = mode == UNICODE_HEX ? '<' : '{';
      out += sprintf (out, "0x");
      for (unsigned i = 0; i < length; i++)
        out += sprintf (out, "%02x", in[i]);
      *out++ = mode == UNICODE_HEX ? '>' : '}';
      return out;
    default:
      break;
    }
  // Escape, possibly highlighted: the code point in hex.
  bool highlight = mode == UNICODE_HIGHLIGHT && isatty (STDOUT_FILENO);
  if (highlight)
    out += sprintf (out, "\033[31;47m");
  out += tool_unicode_escape (out, in, length);
  if (highlight)
    out += sprintf (out, "\033[0m");
  return out;
}
}  // namespace

const char *
sanitize_for_display (const char *text)
{
  if (text == nullptr)
    return "";
  int mode = dumper_options.unicode_display;
  size_t length = 0;
  bool needs_change = false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *> (text); *p != 0; p++, length++)
    if (is_control (*p) || (mode != UNICODE_DEFAULT && *p >= 0xc0))
      needs_change = true;
  if (!needs_change)
    return text;

  // The widest expansion is a highlighted 4-byte escape, under 9 bytes of
  // output per input byte.
  if (length > (SIZE_MAX - 1) / 9)
    return "";
  size_t needed = 9 * length + 1;
  if (needed > result_size)
    {
      result_buffer = static_cast<char *> (xmem_resize (result_buffer, needed));
      result_size = needed;
    }
  const unsigned char *in = reinterpret_cast<const unsigned char *> (text);
  char *out = result_buffer;
  while (*in != 0)
    {
      unsigned char c = *in;
      if (is_control (c))
        {
          *out++ = '^';
          *out++ = static_cast<char> (c + 0x40);
          in++;
          continue;
        }
      if (mode != UNICODE_DEFAULT && c >= 0xc0)
        {
          unsigned sequence = sequence_length (c);
          bool valid = true;
          for (unsigned i = 1; i < sequence && valid; i++)
            valid = (in[i] & 0xc0) == 0x80;  // stops at the terminator too
          if (valid)
            {
              out = write_sequence (out, in, sequence, mode);
              in += sequence;
              continue;
            }
        }
      *out++ = static_cast<char> (c);
      in++;
    }
  *out = '\0';
  return result_buffer;
}

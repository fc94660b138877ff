// Names from input files shown so that control bytes cannot drive the
// terminal and UTF-8 appears in the form chosen with -U.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "vistra.h"
#include "xmem.h"

namespace
{
// The result buffer of each thread, grown to the longest text converted
// there so far: a symbol listing formats its pieces on several threads.
struct result_buffer_type
{
  char *bytes = nullptr;
  size_t size = 0;
  ~result_buffer_type () { free (bytes); }
};
thread_local result_buffer_type result;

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

// Whether any of the LENGTH bytes of TEXT needs converting: a control byte,
// or in a mode other than the default the lead byte of a UTF-8 sequence.
// Names are scanned eight bytes at a time, as every name of a listing
// passes here and almost none needs a change.
bool
needs_conversion (const unsigned char *text, size_t length, bool utf8)
{
  constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
  size_t at = 0;
  for (; at + 8 <= length; at += 8)
    {
      uint64_t word;
      memcpy (&word, text + at, 8);
      // A byte below 0x20 (the terminator lies past LENGTH), a byte 0x7f,
      // a byte with its two high bits set.
      uint64_t below_space = (word - 0x20 * ones) & ~word & highs;
      uint64_t rubout = word ^ (0x7f * ones);
      uint64_t is_rubout = (rubout - ones) & ~rubout & highs;
      uint64_t lead = utf8 ? word & (word << 1) & highs : 0;
      if ((below_space | is_rubout | lead) != 0)
        return true;
    }
  for (; at < length; at++)
    if (is_control (text[at]) || (utf8 && text[at] >= 0xc0))
      return true;
  return false;
}
}  // namespace

const char *
sanitize_for_display (const char *text, size_t *shown_length)
{
  if (text == nullptr)
    {
      if (shown_length != nullptr)
        *shown_length = 0;
      return "";
    }
  int mode = dumper_options.unicode_display;
  size_t length = strlen (text);
  if (!needs_conversion (reinterpret_cast<const unsigned char *> (text), length, mode != UNICODE_DEFAULT))
    {
      if (shown_length != nullptr)
        *shown_length = length;
      return text;
    }

  // The widest expansion is a highlighted 4-byte escape, under 9 bytes of
  // output per input byte.
  if (length > (SIZE_MAX - 1) / 9)
    {
      if (shown_length != nullptr)
        *shown_length = 0;
      return "";
    }
  size_t needed = 9 * length + 1;
  if (needed > result.size)
    {
      result.bytes = static_cast<char *> (xmem_resize (result.bytes, needed));
      result.size = needed;
    }
  const unsigned char *in = reinterpret_cast<const unsigned char *> (text);
  char *out = result.bytes;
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
  if (shown_length != nullptr)
    *shown_length = out - result.bytes;
  return result.bytes;
}

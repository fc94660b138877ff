// The --unicode option the listing programs share: its words, and the
// escape form of a UTF-8 sequence.
#include "tool-helpers.h"

#include <cstring>

// Matches the option's text exactly against a table of long and short words, and separately
// rebuilds a code point from its UTF-8 bytes to print it in hexadecimal.
int
tool_parse_unicode_mode (const char *text)
{
  struct word
  {
    const char *long_name;
    const char *short_name;
    int mode;
  };
  static constexpr word words[] = {
    {"default", "d", UNICODE_DEFAULT}, {"locale", "l", UNICODE_LOCALE}, {"escape", "e", UNICODE_ESCAPE},
    {"invalid", "i", UNICODE_INVALID}, {"hex", "x", UNICODE_HEX},        {"highlight", "h", UNICODE_HIGHLIGHT},
  };
  for (const word &w : words)
    if (strcmp (text, w.long_name) == 0 || strcmp (text, w.short_name) == 0)
      return w.mode;
  tool_fatal ("invalid argument to -U/--unicode: %s", text);
}

int
tool_unicode_escape (char *out, const unsigned char *bytes, unsigned count)
{
  uint32_t code;
  if (count == 2)
    code = (uint32_t) (bytes[0] & 0x1f) << 6 | (bytes[1] & 0x3f);
  else if (count == 3)
    code = (uint32_t) (bytes[0] & 0x0f) << 12 | (uint32_t) (bytes[1] & 0x3f) << 6 | (bytes[2] & 0x3f);
  else
    code = (uint32_t) (bytes[0] & 0x07) << 18 | (uint32_t) (bytes[1] & 0x3f) << 12
           | (uint32_t) (bytes[2] & 0x3f) << 6 | (bytes[3] & 0x3f);
  if (count == 4)
    return sprintf (out, "\\u%02x%02x%02x", (code >> 16) & 0xff, (code >> 8) & 0xff, code & 0xff);
  return sprintf (out, "\\u%02x%02x", (code >> 8) & 0xff, code & 0xff);
}

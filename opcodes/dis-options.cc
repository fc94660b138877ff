// The -M option string helpers, shared by the disassembler frame and the
// CPU option lookup that the assembler uses too.

#include "char-tables.h"
#include "dis-context.h"

#include <cstring>

char *
dis_options_normalize (char *options)
{
  if (!options)
    return nullptr;
  auto blank = [] (char c) { return char_is_space (c); };
  size_t len = strlen (options);
  while (len > 0 && (options[len - 1] == ',' || blank (options[len - 1])))
    options[--len] = '\0';
  // Blanks become commas; runs of commas and leading commas go.
  size_t out = 0;
  for (size_t in = 0; in < len; in++)
    {
      char c = blank (options[in]) ? ',' : options[in];
      if (c == ',' && (out == 0 || options[out - 1] == ','))
        continue;
      options[out++] = c;
    }
  options[out] = '\0';
  return out ? options : nullptr;
}

int
dis_option_compare (const char *a, const char *b)
{
  for (;; a++, b++)
    {
      int ca = *a == ',' ? 0 : (unsigned char) *a;
      int cb = *b == ',' ? 0 : (unsigned char) *b;
      if (ca != cb || ca == 0)
        return ca - cb;
    }
}

// File names written into make dependency rules.
#include "make-deps.h"

size_t
make_quote_file_name (FILE *stream, const char *name)
{
  size_t written = 0;
  for (const char *s = name; *s != '\0'; s++)
    {
      switch (*s)
        {
        case ' ':
        case '\t':
        case '#':
          fputc ('\\', stream);
          fputc (*s, stream);
          written += 2;
          break;
        case '$':
          fputs ("$$", stream);
          written += 2;
          break;
        case '\n':
          fputs ("\\n", stream);
          written += 2;
          break;
        default:
          fputc (*s, stream);
          written++;
          break;
        }
    }
  return written;
}

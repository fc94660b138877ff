/*
 * Turns text into argument vectors and back, and splices response files into a program's own
 * vector. For each readable "@" argument, argv_expand_at_files reads the file whole, has
 * argv_split_quoted cut the text up, and moves the resulting strings into a private copy made by
 * argv_copy. Vector lengths are found by walking to the terminating null pointer, so code that
 * grows or shifts a vector must carry that null along.
 */
#include "argv.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "char-tables.h"
#include "xmem.h"

namespace
{
// Each "@" argument examined uses one; a file that names itself must not loop forever.
constexpr int at_file_budget = 2000;

size_t
vector_size (const char *const *vector)
{
  size_t n = 0;
  if (vector)
    while (vector[n])
      n++;
  return n;
}

const char *
skip_white (const char *p)
{
  while (char_is_space (*p))
    p++;
  return p;
}

// Reads the whole of NAME; null when it cannot be opened, measured or read.
char *
read_response_file (const char *name)
{
  FILE *f = fopen (name, "r");
  if (!f)
    return nullptr;
  char *text = nullptr;
  long size;
  if (fseek (f, 0, SEEK_END) == 0 && (size = ftell (f)) >= 0 && size < LONG_MAX
      && fseek (f, 0, SEEK_SET) == 0)
    {
      text = static_cast<char *> (xmem_alloc ((size_t) size + 1));
      size_t got = fread (text, 1, (size_t) size, f);
      // A short count without a stream error is accepted, and the text then ends at the bytes
      // actually read.
      if (got < (size_t) size && ferror (f))
        {
          free (text);
          text = nullptr;
        }
      else
        text[got] = '\0';
    }
  fclose (f);
  return text;
}
}

char **
argv_split_quoted (const char *text)
{
  if (!text)
    return nullptr;

  // One scratch buffer serves every argument: each input character adds at most one output
  // character, so none can outgrow the text.
  char *copy = static_cast<char *> (xmem_alloc (strlen (text) + 1));
  size_t room = 8, argc = 0;
  char **vector = static_cast<char **> (xmem_alloc (room * sizeof (char *)));
  vector[0] = nullptr;

  const char *p = skip_white (text);
  while (*p)
    {
      // Keeps a slot for the new argument and one for the null after it: with room 8, the array
      // doubles once argc reaches 7.
      if (argc + 1 >= room)
        {
          room *= 2;
          vector = static_cast<char **> (xmem_resize (vector, room * sizeof (char *)));
        }

      // Quote state starts afresh for each argument, and quotes only toggle it, so a'b c'd is the
      // single argument ab cd. A quote left open runs to the end of the text.
      bool squote = false, dquote = false, escaped = false;
      char *out = copy;
      for (; *p; p++)
        {
          char c = *p;
          if (char_is_space (c) && !squote && !dquote && !escaped)
            break;
          if (escaped)
            {
              // A backslash before a line feed continues the line.
              if (c != '\n')
                *out++ = c;
              escaped = false;
            }
          else if (c == '\\' && !squote)
            {
              char next = p[1];
              // Inside double quotes a backslash escapes only these characters: "\$" gives $,
              // while "\x" keeps its backslash. One that ends the text is dropped.
              if (!dquote
                  || next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n'
                  || next == '\0')
                escaped = true;
              else
                *out++ = c;
            }
          else if (squote)
            {
              if (c == '\'')
                squote = false;
              else
                *out++ = c;
            }
          else if (dquote)
            {
              if (c == '"')
                dquote = false;
              else
                *out++ = c;
            }
          else if (c == '\'')
            squote = true;
          else if (c == '"')
            dquote = true;
          else
            *out++ = c;
        }
      *out = '\0';
      // Stored even when nothing was written to the buffer, so '' yields an empty argument.
      vector[argc++] = xstr_dup (copy);
      vector[argc] = nullptr;
      p = skip_white (p);
    }

  free (copy);
  return vector;
}

int
argv_write_quoted (const char *const *vector, FILE *stream)
{
  if (!stream)
    return 1;
  if (!vector)
    return 0;
  for (; *vector; vector++)
    {
      const char *arg = *vector;
      // An empty argument needs visible quotes, since a blank line would be skipped as white space
      // when read back.
      if (!*arg && fputs ("\"\"", stream) == EOF)
        return 1;
      for (; *arg; arg++)
        {
          char c = *arg;
          if ((char_is_space (c) || c == '\'' || c == '"' || c == '\\') && fputc ('\\', stream) == EOF)
            return 1;
          if (fputc (c, stream) == EOF)
            return 1;
        }
      if (fputc ('\n', stream) == EOF)
        return 1;
    }
  return 0;
}

char **
argv_copy (const char *const *vector)
{
  if (!vector)
    return nullptr;
  size_t n = vector_size (vector);
  // Keeps (n + 1) * sizeof (char *) from wrapping round to a small allocation.
  if (n >= SIZE_MAX / sizeof (char *))
    xmem_fail (SIZE_MAX);
  char **copy = static_cast<char **> (xmem_alloc ((n + 1) * sizeof (char *)));
  for (size_t i = 0; i < n; i++)
    copy[i] = xstr_dup (vector[i]);
  copy[n] = nullptr;
  return copy;
}

void
argv_free_all (char **vector)
{
  if (!vector)
    return;
  for (char **p = vector; *p; p++)
    free (*p);
  free (vector);
}

int
argv_length (const char *const *vector)
{
  size_t n = vector_size (vector);
  // Clamped, because a larger count does not fit the int returned.
  return n > INT_MAX ? INT_MAX : (int) n;
}

void
argv_expand_at_files (int *countp, char ***vectorp)
{
  int count = *countp;
  char **vector = *vectorp;
  bool copied = false;
  int budget = at_file_budget;

  for (int i = 1; i < count;)
    {
      const char *arg = vector[i];
      if (!arg)
        break;
      if (arg[0] != '@')
        {
          i++;
          continue;
        }
      // Counted before the file is looked at, so missing files use up the budget too; the 2000th
      // "@" argument stops the program.
      if (--budget == 0)
        {
          fprintf (stderr, "%s: error: too many @-files encountered\n", vector[0]);
          xquit (1);
        }

      // Points into vector[i], so the name must not be used once that string is freed below.
      const char *name = arg + 1;
      struct stat st;
      if (stat (name, &st) != 0)
        {
          i++;
          continue;
        }
      if (S_ISDIR (st.st_mode))
        {
          fprintf (stderr, "%s: error: @-file refers to a directory\n", vector[0]);
          xquit (1);
        }

      char *text = read_response_file (name);
      if (!text)
        {
          i++;
          continue;
        }
      char **file_args = argv_split_quoted (text);
      free (text);
      size_t n = vector_size (file_args);
      // The new count must still fit the caller's int; a file that large is
      // left for the program to report like an unreadable one.
      if (n > (size_t) (INT_MAX - count))
        {
          argv_free_all (file_args);
          i++;
          continue;
        }

      // Must come before the free below, which may only touch strings this function owns. Later
      // replacements reuse the same copy.
      if (!copied)
        {
          vector = argv_copy (vector);
          copied = true;
        }
      free (vector[i]);
      // The "@" argument itself goes away: count 3 with n = 3 gives 5, and an empty file gives 2.
      size_t new_count = (size_t) count + n - 1;
      // With n of 0 or 1 the present array is big enough. Growth has to precede the move, which
      // writes past the old end.
      if (n > 1)
        vector = static_cast<char **> (xmem_resize (vector, (new_count + 1) * sizeof (char *)));
      // Elements after I, the terminating null included, make room for the N new ones.
      memmove (&vector[i + n], &vector[i + 1], ((size_t) count - i) * sizeof (char *));
      memcpy (&vector[i], file_args, n * sizeof (char *));
      // Only the array is freed; its strings now belong to the vector.
      free (file_args);
      count = (int) new_count;
      // The same index is examined again: the file's first argument may itself be "@file".
    }

  *countp = count;
  *vectorp = vector;
}

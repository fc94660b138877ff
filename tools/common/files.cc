// Files and numbers as the tools take them: the check of an input before it
// is opened, temporary files beside an output, number options, the version
// banner and the demangling-style list of the usage texts.
#include "tool-helpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "demangle.h"
#include "xmem.h"

namespace
{
// "stXXXXXX" in the directory part of PATH (up to its last '/').
char *
temp_name_beside (const char *path)
{
  const char *slash = strrchr (path, '/');
  // The slash is kept in the prefix: "out/a.o" gives 4 and the name "out/stXXXXXX", while "a.o"
  // gives 0 and a name in the current directory.
  size_t prefix = slash != nullptr ? (size_t) (slash - path) + 1 : 0;
  char *name = static_cast<char *> (xmem_alloc (prefix + sizeof "stXXXXXX"));
  memcpy (name, path, prefix);
  // sizeof counts the terminating null, so this copy also ends the string.
  memcpy (name + prefix, "stXXXXXX", sizeof "stXXXXXX");
  return name;
}
}

// Returns the name of the new file, which the caller frees, with its open descriptor in *FD.
// mkstemp fills in the X's in place, so NAME becomes the real path. On failure the result is null
// and *FD is negative.
char *
tool_make_temp_file (const char *path, int *fd)
{
  char *name = temp_name_beside (path);
  *fd = mkstemp (name);
  if (*fd < 0)
    {
      free (name);
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return nullptr;
    }
  return name;
}

char *
tool_make_temp_dir (const char *path)
{
  char *name = temp_name_beside (path);
  if (mkdtemp (name) == nullptr)
    {
      free (name);
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return nullptr;
    }
  return name;
}

// Text left over after the number ends the program, with WHAT at the head of the message.
uint64_t
tool_parse_number (const char *text, const char *what)
{
  const char *end;
  uint64_t value = oxel_parse_vma (text, &end, 0);
  if (*end != '\0')
    tool_fatal ("%s: bad number: %s", what, text);
  return value;
}

// The size of a regular file, where 0 is a valid answer, or -1 after a message. A null NAME gives
// -1 silently. stat follows symbolic links, so a link is judged by its target.
int64_t
tool_file_size (const char *name)
{
  if (name == nullptr)
    return -1;
  struct stat status;
  if (stat (name, &status) < 0)
    {
      if (errno == ENOENT)
        tool_message ("'%s': No such file", name);
      else
        tool_message ("Warning: could not locate '%s'.  reason: %s", name, strerror (errno));
      return -1;
    }
  if (S_ISREG (status.st_mode))
    {
      if (status.st_size < 0)
        {
          tool_message ("Warning: '%s' has negative size, probably it is too large", name);
          return -1;
        }
      return status.st_size;
    }
  if (S_ISDIR (status.st_mode))
    tool_message ("Warning: '%s' is a directory", name);
  else
    tool_message ("Warning: '%s' is not an ordinary file", name);
  return -1;
}

void
tool_print_version (const char *name)
{
  printf ("Veltra %s %s\n", name, OXEL_VERSION_TEXT);
  fputs (OXEL_COPYRIGHT_TEXT, stdout);
  xquit (0);
}

// The leading spaces of TEXT also indent the continuation lines, and COUNT tracks the current
// column.
void
print_demangling_styles (FILE *stream, const char *text)
{
  int indent = 0;
  while (text[indent] == ' ')
    indent++;
  fputs (text, stream);
  int count = (int) strlen (text);

  const demangle_style_entry *entry = demangle_style_table;
  if (entry->name == nullptr)
    {
      putc ('\n', stream);
      return;
    }
  int length = (int) strlen (entry->name);
  // The quotes are not counted: at column 60 a name of 14 letters still fits (74) and ends at
  // column 76.
  if (length + count >= 75)
    {
      fprintf (stream, "\n%.*s", indent, text);
      count = indent;
    }
  count += fprintf (stream, "\"%s\"", entry->name);

  for (entry++; entry->name != nullptr; entry++)
    {
      const char *separator = ", ";
      length = (int) strlen (entry->name);
      if (length + count >= 75)
        {
          // The comma closes the old line, so the separator before the next name becomes empty.
          fprintf (stream, ",\n%.*s", indent, text);
          count = indent;
          separator = "";
        }
      count += fprintf (stream, "%s\"%s\"", separator, entry->name);
    }
  putc ('\n', stream);
}

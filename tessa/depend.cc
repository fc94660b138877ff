// The make dependency file (--MD): every file the assembly read, collected
// while it runs and written as one rule for the object file at the very end,
// only after a run without errors.
#include <cstdlib>
#include <cstring>

#include "filenames.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

struct noted_name
{
  char *name;
  noted_name *next;
};

namespace
{

// The name as make reads it back: blanks, '#', '$' and newlines could
// otherwise end the name, start a comment, expand a variable or begin a new
// rule, so a crafted file name could add rules of its own. Backslashes right
// before an escaped character or at the end are doubled so that they stay
// backslashes. Writes nothing when OUT is null; answers the length.
size_t
quote_for_make (FILE *out, const char *name)
{
  size_t length = 0;
  auto put = [&] (char c) {
    if (out != nullptr)
      fputc (c, out);
    ++length;
  };
  for (const char *p = name;; ++p)
    {
      char c = *p;
      bool special = c == ' ' || c == '\t' || c == '#' || c == '\n' || c == '\0';
      if (special)
        {
          // The backslashes just before are written a second time.
          for (const char *q = p; q > name && q[-1] == '\\'; --q)
            put ('\\');
        }
      if (c == '\0')
        break;
      if (c == '$')
        {
          put ('$');
          put ('$');
        }
      else if (c == '\n')
        {
          // make has no escape for a line end inside a name.
          put ('\\');
          put ('n');
        }
      else
        {
          if (special)
            put ('\\');
          put (c);
        }
    }
  return length;
}
}

void
dependency_file_set (const char *name)
{
  tessa_run.dependencies.dependency_file = name;
}

void
dependency_note (const char *name)
{
  if (tessa_run.dependencies.dependency_file == nullptr)
    return;
  for (noted_name *n = tessa_run.dependencies.noted; n != nullptr; n = n->next)
    if (file_name_compare (n->name, name) == 0)
      return;
  auto *entry = static_cast<noted_name *> (xmem_alloc (sizeof (noted_name)));
  entry->name = xstr_dup (name);
  entry->next = tessa_run.dependencies.noted;
  tessa_run.dependencies.noted = entry;
}

void
dependency_emit_name (FILE *stream, const char *name, char spacer)
{
  size_t length = quote_for_make (nullptr, name);
  if (length == 0)
    return;
  if (tessa_run.dependencies.column != 0 && tessa_run.dependencies.column + length > 69)
    {
      fputs (" \\\n ", stream);
      tessa_run.dependencies.column = 0;
      if (spacer == ' ')
        spacer = '\0';
    }
  if (spacer == ' ')
    {
      fputc (' ', stream);
      ++tessa_run.dependencies.column;
    }
  quote_for_make (stream, name);
  tessa_run.dependencies.column += length;
  if (spacer == ':')
    {
      fputc (':', stream);
      ++tessa_run.dependencies.column;
    }
}

void
dependency_write ()
{
  if (tessa_run.dependencies.dependency_file == nullptr)
    return;
  FILE *stream = fopen (tessa_run.dependencies.dependency_file, "w");
  if (stream == nullptr)
    {
      tessa_warning ("can't open `%s' for writing", tessa_run.dependencies.dependency_file);
      return;
    }
  tessa_run.dependencies.column = 0;
  dependency_emit_name (stream, tessa_run.settings.output_name, ':');
  for (noted_name *n = tessa_run.dependencies.noted; n != nullptr; n = n->next)
    dependency_emit_name (stream, n->name, ' ');
  fputc ('\n', stream);
  if (fclose (stream) != 0)
    tessa_warning ("can't close `%s'", tessa_run.dependencies.dependency_file);
}

// Diagnostics of the tool programs: every message starts with the program's
// name, and standard output is flushed first so that messages come after
// whatever output they concern.
#include "tool-helpers.h"

#include <cstdlib>
#include <cstring>

#include "argv.h"
#include "xmem.h"

// Null until tool_begin sets it, which must therefore come before any message. It points at the
// argument string itself, not at a copy.
const char *program_name;

namespace
{
const char *
library_error_text ()
{
  oxel_error_type code = oxel_last_error ();
  return code == OXEL_ERROR_NONE ? "cause of error unknown" : oxel_error_text (code);
}
}

// The error text is fetched before the flush, which might itself change the last error. A null
// NAME just drops that part of the line.
void
tool_report_library_error (const char *name)
{
  const char *text = library_error_text ();
  xflush_standard_output ();
  if (name != nullptr)
    fprintf (stderr, "%s: %s: %s\n", program_name, name, text);
  else
    fprintf (stderr, "%s: %s\n", program_name, text);
}

void
tool_fatal_library_error (const char *name)
{
  tool_report_library_error (name);
  xquit (1);
}

// Builds a line such as "prog: lib.a(x.o)[.text]: detail: error text". SECTION counts only when
// FILE is given, and a null FILE_NAME is then taken from FILE.
void
tool_report_library_error_at (const char *file_name, oxel *file, asection *section, const char *format, ...)
{
  // Read the error text before formatting anything: the formatting may use
  // library calls that replace it.
  const char *text = library_error_text ();
  xflush_standard_output ();
  fprintf (stderr, "%s", program_name);
  if (file != nullptr)
    {
      if (file_name == nullptr)
        file_name = oxel_get_archive_filename (file);
      if (section != nullptr && section->name != nullptr)
        fprintf (stderr, ": %s[%s]", file_name, section->name);
      else
        fprintf (stderr, ": %s", file_name);
    }
  else
    fprintf (stderr, ": %s", file_name != nullptr ? file_name : "");
  if (format != nullptr)
    {
      va_list args;
      va_start (args, format);
      fputs (": ", stderr);
      vfprintf (stderr, format, args);
      va_end (args);
    }
  fprintf (stderr, ": %s\n", text);
}

// A member of an ordinary archive is named "lib.a(x.o)" in a static buffer that the next such call
// overwrites or frees, so callers must not free it and must copy it to keep it. Other files,
// members of thin archives included, give their own filename, which may be null.
const char *
oxel_get_archive_filename (const oxel *file)
{
  static char *buffer;
  static size_t capacity;

  const oxel *archive = file->containing_archive;
  if (archive == nullptr || archive->thin_archive)
    return file->filename;

  const char *outer = archive->filename != nullptr ? archive->filename : "";
  const char *inner = file->filename != nullptr ? file->filename : "";
  // Three more for the two parentheses and the null: "lib.a" and "x.o" need 11, and a first
  // allocation then takes 16.
  size_t needed = strlen (outer) + strlen (inner) + 3;
  if (needed > capacity)
    {
      free (buffer);
      capacity = needed + needed / 2;
      buffer = static_cast<char *> (xmem_alloc (capacity));
    }
  snprintf (buffer, capacity, "%s(%s)", outer, inner);
  return buffer;
}

// Uses up ARGS; the caller still has to call va_end.
void
tool_vreport (const char *format, va_list args)
{
  xflush_standard_output ();
  fprintf (stderr, "%s: ", program_name);
  vfprintf (stderr, format, args);
  putc ('\n', stderr);
}

void
tool_fatal (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  tool_vreport (format, args);
  va_end (args);
  xquit (1);
}

// Unlike tool_fatal this returns, so it also serves for warnings.
void
tool_message (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  tool_vreport (format, args);
  va_end (args);
}

// Callers need no null check, since a failed allocation ends the program here.
void *
tool_arena_alloc (oxel *file, size_t size)
{
  void *block = oxel_arena_alloc (file, size);
  if (block == nullptr)
    tool_fatal_library_error (nullptr);
  return block;
}

// The name is stored first, so that a message from the later steps can carry it. The expansion
// gets both pointers and may change the arguments, so callers should read them only afterwards.
void
tool_begin (int *argc, char ***argv)
{
  program_name = (*argv)[0];
  xmem_set_program_name (program_name);
  xquit_check_standard_output ();
  oxel_record_program_name (program_name);
  argv_expand_at_files (argc, argv);
}

void
tool_check_library_abi ()
{
  if (oxel_library_init () != OXEL_ABI_SECTION_SIZE)
    tool_fatal ("fatal error: liboxel ABI mismatch");
}

// The error text is read as an argument, before tool_fatal flushes standard output.
void
tool_set_default_target ()
{
  if (!oxel_choose_default_target (tool_default_triple))
    tool_fatal ("can't set OXEL default target to `%s': %s", tool_default_triple,
                oxel_error_text (oxel_last_error ()));
}

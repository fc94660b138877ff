// -l and -S: the function name, file and line of each disassembled
// address, and with -S the source lines themselves, read from the files the
// line information names (relocated with --prefix/--prefix-strip or found
// in the -I directories). What was shown last is remembered so that each
// name, line number and source line appears once.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm.h"
#include "filenames.h"
#include "xmem.h"

namespace
{
struct source_file
{
  std::string display_name;
  std::string path;
  const char *contents;
  size_t size;
  bool mapped;
  std::vector<const char *> lines;   // start of each line
  unsigned last_line;
  unsigned max_line_shown;
  bool first_time;
  source_file *next;
};

// Opened files stay for the rest of the run (their contents stay mapped).
source_file *source_files;
char *previous_function;
int previous_line = -1;
unsigned previous_discriminator;

// The starts of the lines of TEXT. A line ends at '\n' or '\r', and the
// pairs "\n\r" and "\r\n" end one line. Text after the last line end is a
// line too, so that a file without a final newline loses nothing.
std::vector<const char *>
index_lines (const char *text, size_t size)
{
  std::vector<const char *> lines;
  lines.reserve (size / 40 + 1);
  size_t start = 0;
  for (size_t i = 0; i < size; i++)
    {
      char c = text[i];
      if (c != '\n' && c != '\r')
        continue;
      lines.push_back (text + start);
      if (i + 1 < size && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != c)
        i++;
      start = i + 1;
    }
  if (start < size)
    lines.push_back (text + start);
  return lines;
}

// Opens PATH for display as DISPLAY_NAME; null when it cannot be opened,
// is not a regular file, or cannot be read.
source_file *
open_source_file (const std::string &display_name, const std::string &path, struct stat *status)
{
  if (path.empty ())
    return nullptr;
  int fd = open (path.c_str (), O_RDONLY);
  if (fd < 0)
    return nullptr;
  // Only regular files are read: a device or a pipe named by the debugging
  // information must not block or be consumed.
  if (fstat (fd, status) != 0 || !S_ISREG (status->st_mode))
    {
      close (fd);
      return nullptr;
    }
  size_t size = static_cast<size_t> (status->st_size);
  const char *contents = nullptr;
  bool mapped = false;
  if (size > 0)
    {
      void *map = mmap (nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED)
        {
          contents = static_cast<const char *> (map);
          mapped = true;
        }
      else
        {
          char *copy = static_cast<char *> (xmem_alloc (size));
          size_t got = 0;
          while (got < size)
            {
              ssize_t n = read (fd, copy + got, size - got);
              if (n <= 0)
                break;
              got += n;
            }
          if (got < size)
            {
              free (copy);
              close (fd);
              return nullptr;
            }
          contents = copy;
        }
    }
  close (fd);
  auto *file = new source_file{display_name, path, contents, size, mapped, index_lines (contents, size),
                               0, 0, true, source_files};
  source_files = file;
  return file;
}

// The text of line NUMBER (1-based) up to its end.
void
print_source_line (const source_file &file, unsigned number)
{
  const char *start = file.lines[number - 1];
  const char *end = file.contents + file.size;
  const char *p = start;
  while (p < end && *p != '\n' && *p != '\r')
    p++;
  const char *comment = dumper_options.source_comment;
  if (comment != nullptr && start < end && *start != '\0')
    fputs (comment, stdout);
  fwrite (start, 1, p - start, stdout);
  putchar ('\n');
}

void
show_source (oxel *object, const char *file_name, unsigned line)
{
  const dumper_options_type &o = dumper_options;
  source_file *file = source_files;
  while (file != nullptr && file_name_compare (file->display_name.c_str (), file_name) != 0)
    file = file->next;
  if (file == nullptr)
    {
      struct stat status;
      file = open_source_file (file_name, file_name, &status);
      for (unsigned i = 0; file == nullptr && i < o.source_search_count; i++)
        file = open_source_file (file_name,
                                 std::string (o.source_search_dirs[i]) + "/" + path_base_name (file_name), &status);
      if (file != nullptr && status.st_mtime > oxel_modification_time (object))
        report_warning ("source file %s is more recent than object file\n",
                        sanitize_for_display (file->display_name.c_str ()));
    }
  if (file == nullptr || line == file->last_line)
    return;

  unsigned first;
  if (o.file_start_context && file->first_time)
    first = 1;
  else
    {
      first = line > 5 ? line - 5 : 1;
      if (file->max_line_shown >= first)
        first = file->max_line_shown + 1 < line ? file->max_line_shown + 1 : line;
    }
  for (unsigned n = first; n <= line && n <= file->lines.size (); n++)
    print_source_line (*file, n);
  if (line > file->max_line_shown)
    file->max_line_shown = line;
  file->last_line = line;
  file->first_time = false;
}

// FILE_NAME under --prefix, with --prefix-strip leading directories cut.
std::string
relocated_name (const char *file_name)
{
  const dumper_options_type &o = dumper_options;
  std::string name (o.prefix, o.prefix_length);
  const char *cut = file_name;
  int levels = 0;
  for (const char *p = file_name + 1; *p != '\0' && levels < o.prefix_strip; p++)
    if (*p == '/')
      {
        cut = p;
        levels++;
      }
  return name + cut;
}
}  // namespace

void
reset_source_display ()
{
  while (source_files != nullptr)
    {
      source_file *next = source_files->next;
      if (source_files->mapped)
        munmap (const_cast<char *> (source_files->contents), source_files->size);
      else
        free (const_cast<char *> (source_files->contents));
      delete source_files;
      source_files = next;
    }
  free (previous_function);
  previous_function = nullptr;
  previous_line = -1;
  previous_discriminator = 0;
}

void
show_line (oxel *file, asection *section, oxel_vma offset)
{
  const dumper_options_type &o = dumper_options;
  const char *file_name = nullptr;
  const char *function = nullptr;
  unsigned line = 0, discriminator = 0;
  if (!oxel_find_source_line (file, section, syms, offset, &file_name, &function, &line, &discriminator))
    return;
  if (file_name != nullptr && file_name[0] == '\0')
    file_name = nullptr;
  if (function != nullptr && function[0] == '\0')
    function = nullptr;

  std::string relocated;
  if (file_name != nullptr && file_name[0] == '/' && o.prefix != nullptr)
    {
      relocated = relocated_name (file_name);
      file_name = relocated.c_str ();
    }

  bool new_function = function != nullptr && (previous_function == nullptr || strcmp (function, previous_function) != 0);
  if (o.line_numbers)
    {
      if (new_function)
        {
          char *demangled = o.demangle ? oxel_demangle_symbol (file, function, o.demangle_flags) : nullptr;
          if (demangled != nullptr)
            printf ("%s:\n", sanitize_for_display (demangled));
          else
            printf ("%s():\n", sanitize_for_display (function));
          free (demangled);
          previous_line = -1;
        }
      if ((line > 0 && static_cast<int> (line) != previous_line) || discriminator != previous_discriminator)
        {
          const char *shown = file_name != nullptr ? sanitize_for_display (file_name) : "???";
          if (discriminator > 0)
            printf ("%s:%u (discriminator %u)\n", shown, line, discriminator);
          else
            printf ("%s:%u\n", shown, line);
        }
      if (o.show_inlines)
        {
          const char *inliner_file = nullptr, *inliner_function = nullptr;
          unsigned inliner_line = 0;
          while (oxel_find_inliner (file, &inliner_file, &inliner_function, &inliner_line))
            {
              printf ("inlined by %s:%u", sanitize_for_display (inliner_file ? inliner_file : "??"), inliner_line);
              printf (" (%s)\n", sanitize_for_display (inliner_function ? inliner_function : "??"));
            }
        }
    }

  if (o.with_source && file_name != nullptr && line > 0)
    show_source (file, file_name, line);

  if (new_function)
    {
      free (previous_function);
      previous_function = xstr_dup (function);
    }
  if (line > 0)
    previous_line = static_cast<int> (line);
  previous_discriminator = discriminator;
}

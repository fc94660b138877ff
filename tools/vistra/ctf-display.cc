// The --ctf display: a file's CTF section opened as an archive by the CTF
// library, optionally with a parent dictionary from another section or
// member, and the seven parts of every dictionary in it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "meridian.h"
#include "vistra.h"

namespace
{
// Indexed by the library's part number in dump_ctf_dictionary, so the order must follow the
// CTF_DUMP_ constants from CTF_DUMP_HEADER to CTF_DUMP_STRINGS.
const char *const part_headings[] = {"Header", "Labels", "Data objects", "Function objects",
                                     "Variables", "Types", "Strings"};

// Callback for ctf_dump_next_line; ARG is the prefix to put before each line. The result comes
// from strdup, so it is released with free.
char *
ctf_indent_line (int, const char *line, void *arg)
{
  std::string text = std::string (static_cast<const char *> (arg)) + line;
  return strdup (text.c_str ());
}

// Drains the queued errors and warnings through tool_message. FP may be null, as in
// report_open_failure, where there is no dictionary to ask.
void
print_ctf_diagnostics (ctf_dictionary_t *fp)
{
  ctf_iterator_t *it = nullptr;
  int is_warning = 0, err = 0;
  while (char *text = ctf_next_diagnostic (fp, &it, &is_warning, &err))
    {
      tool_message ("%s: %s", is_warning ? "warning" : "error", text);
      free (text);
    }
  // A null text ends the loop both at the end of the queue and on a failure; only ERR tells the
  // two apart.
  if (err != CTF_ERR_ITER_END)
    tool_message ("CTF error: cannot get CTF errors: `%s'", ctf_error_text (err));
}

// A CTF archive, dictionary or member that would not open: the queued
// diagnostics, WHAT with the error's text, the library's error, a failed run.
void
report_open_failure (oxel *file, const char *what, int err)
{
  print_ctf_diagnostics (nullptr);
  tool_message ("%s: %s", what, ctf_error_text (err));
  tool_report_library_error (sanitize_for_display (oxel_get_archive_filename (file)));
  dumper_options.exit_status = 1;
}

// A CTF section of FILE opened as an archive; the contents stay in *BUFFER.
ctf_archive_handle_t *
open_ctf_section (oxel *file, const char *name, oxel_byte **buffer)
{
  asection *section = read_named_section (file, name, buffer);
  if (section == nullptr)
    {
      tool_report_library_error (sanitize_for_display (oxel_get_archive_filename (file)));
      dumper_options.exit_status = 1;
      return nullptr;
    }
  // The view points into *BUFFER, so the buffer has to outlive the archive. dump_ctf therefore
  // frees its buffers last.
  ctf_section_view_t view {section->name, *buffer, section->size, 1};
  int err = 0;
  ctf_archive_handle_t *archive = ctf_oxelopen_ctfsect (file, &view, &err);
  if (archive == nullptr)
    report_open_failure (file, "CTF open failure", err);
  return archive;
}

void
dump_ctf_dictionary (ctf_dictionary_t *fp)
{
  for (int part = CTF_DUMP_HEADER; part <= CTF_DUMP_STRINGS; part++)
    {
      printf ("\n  %s:\n", part_headings[part]);
      ctf_dump_state_t *state = nullptr;
      char blanks[] = "    ";
      // STATE starts null for each part and carries the position between calls. Every line
      // returned is heap memory owned by this loop.
      while (char *line = ctf_dump_next_line (fp, &state, part, ctf_indent_line, blanks))
        {
          printf ("%s\n", line);
          free (line);
        }
      // A null line means either the end of the part or an error. An error gives up the remaining
      // parts of this dictionary, but its diagnostics are still printed below.
      if (ctf_last_error (fp) != 0)
        {
          tool_message ("Iteration failed: %s, %s", part_headings[part], ctf_error_text (ctf_last_error (fp)));
          break;
        }
    }
  print_ctf_diagnostics (fp);
}
}  // namespace

// Opens the archive, then the parent dictionary, and only then walks the members. Without a parent
// dictionary no member is shown, even if the archive itself opened.
void
dump_ctf (oxel *file)
{
  const dumper_options_type &o = dumper_options;
  const char *name = o.ctf_section_name != nullptr ? o.ctf_section_name : ".ctf";
  oxel_byte *contents = nullptr, *parent_contents = nullptr;
  ctf_archive_handle_t *archive = open_ctf_section (file, name, &contents);
  // Unless a separate parent section is named, the parent is looked up in the displayed archive
  // itself, and both variables hold the same handle.
  ctf_archive_handle_t *parent_archive = archive;
  if (archive != nullptr && o.ctf_parent_section_name != nullptr)
    parent_archive = open_ctf_section (file, o.ctf_parent_section_name, &parent_contents);

  ctf_dictionary_t *parent = nullptr;
  if (parent_archive != nullptr)
    {
      int err = 0;
      parent = ctf_arc_dict_by_name (parent_archive, o.ctf_parent_name, &err);
      if (parent == nullptr)
        report_open_failure (file, "CTF open failure", err);
    }

  if (parent != nullptr)
    {
      printf ("Contents of CTF section %s:\n", sanitize_for_display (name));
      ctf_iterator_t *it = nullptr;
      const char *member = nullptr;
      int err = 0;
      for (int n = 0;; n++)
        {
          ctf_dictionary_t *fp = ctf_arc_iterate_dicts (archive, &it, &member, 0, &err);
          if (fp == nullptr)
            break;
          // The heading is left out only for a first member called ".ctf"; a second member, or a
          // first one with another name, gets it.
          if (n != 0 || member == nullptr || std::string (member) != ".ctf")
            printf ("\nCTF archive member: %s:\n", sanitize_for_display (member != nullptr ? member : ""));
          // Only a dictionary that names a parent is a child; the others are dumped without
          // attaching anything.
          if (ctf_get_parent_dict_name (fp) != nullptr)
            ctf_attach_parent (fp, parent);
          dump_ctf_dictionary (fp);
          ctf_dict_close (fp);
        }
      if (err != CTF_ERR_ITER_END)
        report_open_failure (file, "CTF archive member open failure", err);
      ctf_dict_close (parent);
    }
  // Release runs from the dependent to the underlying: dictionaries, archives, then section
  // buffers. The comparison keeps a shared handle from being disposed twice.
  if (parent_archive != nullptr && parent_archive != archive)
    ctf_archive_dispose (parent_archive);
  if (archive != nullptr)
    ctf_archive_dispose (archive);
  free (parent_contents);
  free (contents);
}

// Librarian scripts (`pakk -M'): one command a line from standard input,
// building an output archive in a temporary file beside the archive named
// by OPEN or CREATE until SAVE puts it in that archive's place. At a
// terminal the program prompts and survives failed commands; reading from a
// file or a pipe the first failed command ends it with status 9.
//
// The parser keeps the recovery rules of the table-driven parser these
// scripts were first read with: a syntax error is reported, the rest of its
// line is skipped, and no further syntax error is reported until three
// tokens have been accepted again.
#include "pakk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "filenames.h"
#include "output-files.h"
#include "tool-helpers.h"
#include "xmem.h"

namespace
{
enum class tok
{
  end_of_input,
  newline,
  filename,
  lparen,
  rparen,
  comma,
  addlib,
  addmod,
  clear,
  create,
  remove,
  directory,
  end,
  extract,
  fulldir,
  help,
  list,
  open,
  replace,
  verbose,
  save
};

struct keyword
{
  const char *upper;
  const char *lower;
  tok token;
};

constexpr keyword keywords[] = {
  {"ADDLIB", "addlib", tok::addlib},   {"ADDMOD", "addmod", tok::addmod},
  {"CLEAR", "clear", tok::clear},      {"CREATE", "create", tok::create},
  {"DELETE", "delete", tok::remove},   {"DIRECTORY", "directory", tok::directory},
  {"END", "end", tok::end},            {"EXTRACT", "extract", tok::extract},
  {"FULLDIR", "fulldir", tok::fulldir}, {"HELP", "help", tok::help},
  {"LIST", "list", tok::list},         {"OPEN", "open", tok::open},
  {"REPLACE", "replace", tok::replace}, {"VERBOSE", "verbose", tok::verbose},
  {"SAVE", "save", tok::save},
};

struct token
{
  tok kind;
  std::string text;
};

// Scanner state: newlines consumed so far, and one character of look-ahead.
int line_number;

bool
filename_char (int c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr ("/\\$:.-_+", c) != nullptr;
}

token
next_token ()
{
  for (;;)
    {
      int c = getchar ();
      if (c == EOF)
        return {tok::end_of_input, {}};
      if (c == '\n')
        {
          line_number++;
          return {tok::newline, {}};
        }
      if (c == ' ')
        continue;
      if (c == '*' || c == ';')
        {
          while ((c = getchar ()) != EOF && c != '\n')
            ;
          if (c == '\n')
            ungetc (c, stdin);
          continue;
        }
      if (c == '(')
        return {tok::lparen, {}};
      if (c == ')')
        return {tok::rparen, {}};
      if (c == ',')
        return {tok::comma, {}};
      if (filename_char (c))
        {
          std::string text (1, (char) c);
          while ((c = getchar ()) != EOF && filename_char (c))
            text += (char) c;
          if (c != EOF)
            ungetc (c, stdin);
          // "+" alone before a newline continues the line: the two
          // characters are a longer match than the one-letter name.
          if (text == "+" && c == '\n')
            {
              getchar ();
              line_number++;
              continue;
            }
          for (const keyword &k : keywords)
            if (text == k.upper || text == k.lower)
              return {k.token, {}};
          return {tok::filename, text};
        }
      putchar (c);
    }
}

// The output archive being built, its name and its temporary file.
oxel *output;
oxel *input;
std::string archive_name;
std::string temp_name;
int temp_fd = -1;

void
prompt ()
{
  if (settings.interactive)
    {
      printf ("PAKK >");
      fflush (stdout);
    }
}

void
maybe_quit ()
{
  if (!settings.interactive)
    xquit (9);
}

void
say (const char *format, const char *arg = nullptr)
{
  fflush (stdout);
  fprintf (stderr, format, program_name, arg);
}

// Forgets the output archive without writing it, and its temporary.
void
discard_output ()
{
  if (output != nullptr)
    {
      oxel_close_without_writing (output);
      output = nullptr;
    }
  if (input != nullptr)
    {
      oxel_close_without_writing (input);
      input = nullptr;
    }
  if (!temp_name.empty ())
    {
      unlink (temp_name.c_str ());
      temp_name.clear ();
    }
  temp_fd = -1;
  pakk_set_output_file (nullptr);
}

// Whether an output archive is open; if not, says MESSAGE (with the
// program's name) and quits unless at a terminal.
bool
have_output (const char *message)
{
  if (output != nullptr)
    return true;
  say (message);
  maybe_quit ();
  return false;
}

bool
named (oxel *member, const std::string &name)
{
  return member->filename != nullptr && file_name_compare (member->filename, name.c_str ()) == 0;
}

void
push_front (oxel *file)
{
  file->next_member = output->first_member;
  output->first_member = file;
}

void
script_open (const std::string &name, bool create)
{
  // A second OPEN or CREATE starts afresh: the unsaved archive goes.
  discard_output ();
  archive_name = name;
  char *temp = tool_make_temp_file (name.c_str (), &temp_fd);
  if (temp == nullptr)
    {
      fflush (stdout);
      fprintf (stderr, "%s: Can't open temporary file (%s)\n", program_name, strerror (errno));
      maybe_quit ();
      return;
    }
  temp_name = temp;
  free (temp);
  pakk_set_output_file (temp_name.c_str ());
  output = oxel_fdopen_writable (temp_name.c_str (), nullptr, temp_fd);
  if (output == nullptr)
    {
      say ("%s: Can't open output archive %s\n", temp_name.c_str ());
      discard_output ();
      maybe_quit ();
      return;
    }
  if (!create)
    {
      input = oxel_open_for_reading (name.c_str (), "plugin");
      if (input == nullptr)
        {
          say ("%s: Can't open input archive %s\n", name.c_str ());
          discard_output ();
          maybe_quit ();
          return;
        }
      if (!oxel_probe_format (input, OXEL_KIND_ARCHIVE))
        {
          say ("%s: file %s is not an archive\n", name.c_str ());
          discard_output ();
          maybe_quit ();
          return;
        }
      oxel **link = &output->first_member;
      for (oxel *m = oxel_open_next_member (input, nullptr); m != nullptr; m = oxel_open_next_member (input, m))
        {
          *link = m;
          link = &m->next_member;
        }
      *link = nullptr;
    }
  if (!oxel_assign_format (output, OXEL_KIND_ARCHIVE))
    tool_report_library_error (temp_name.c_str ());
  output->has_index = 1;
  output->thin_archive = 0;
}

void
script_addlib (const std::string &library, const std::vector<std::string> &modules)
{
  if (!have_output ("%s: no output archive specified yet\n"))
    return;
  oxel *lib = pakk_open_archive (library.c_str (), nullptr);
  if (lib == nullptr)
    return;
  if (modules.empty ())
    {
      while (oxel *m = lib->first_member)
        {
          lib->first_member = m->next_member;
          push_front (m);
        }
      return;
    }
  for (const std::string &name : modules)
    {
      bool found = false;
      for (oxel **link = &lib->first_member; *link != nullptr;)
        {
          oxel *m = *link;
          if (!named (m, name))
            {
              link = &m->next_member;
              continue;
            }
          *link = m->next_member;
          push_front (m);
          found = true;
        }
      if (!found)
        {
          fflush (stdout);
          fprintf (stderr, "No entry %s in archive.\n", name.c_str ());
        }
    }
}

void
script_addmod (const std::vector<std::string> &modules)
{
  if (!have_output ("%s: no open output archive\n"))
    return;
  for (const std::string &name : modules)
    {
      oxel *file = oxel_open_for_reading (name.c_str (), "plugin");
      if (file == nullptr)
        {
          say ("%s: can't open file %s\n", name.c_str ());
          maybe_quit ();
          continue;
        }
      push_front (file);
    }
}

void
script_delete (const std::vector<std::string> &modules)
{
  if (!have_output ("%s: no open output archive\n"))
    return;
  for (const std::string &name : modules)
    {
      bool found = false;
      for (oxel **link = &output->first_member; *link != nullptr;)
        if (named (*link, name))
          {
            *link = (*link)->next_member;
            found = true;
          }
        else
          link = &(*link)->next_member;
      if (!found)
        {
          say ("%s: can't find module file %s\n", name.c_str ());
          maybe_quit ();
        }
    }
}

void
script_replace (const std::vector<std::string> &modules)
{
  if (!have_output ("%s: no open output archive\n"))
    return;
  for (const std::string &name : modules)
    {
      bool found = false;
      oxel **link = &output->first_member;
      for (; *link != nullptr; link = &(*link)->next_member)
        if (named (*link, name))
          {
            found = true;
            oxel *file = oxel_open_for_reading (name.c_str (), nullptr);
            if (file == nullptr)
              {
                say ("%s: can't open file %s\n", name.c_str ());
                maybe_quit ();
                continue;
              }
            file->next_member = (*link)->next_member;
            *link = file;
          }
      if (!found)
        {
          oxel *file = oxel_open_for_reading (name.c_str (), nullptr);
          if (file == nullptr)
            {
              say ("%s: can't open file %s\n", name.c_str ());
              maybe_quit ();
              continue;
            }
          say ("%s: can't find module file %s\n", name.c_str ());
          file->next_member = nullptr;
          *link = file;
        }
    }
}

void
script_extract (const std::vector<std::string> &modules)
{
  if (!have_output ("%s: no open archive\n"))
    return;
  for (const std::string &name : modules)
    {
      oxel *m = output->first_member;
      while (m != nullptr && !named (m, name))
        m = m->next_member;
      if (m == nullptr)
        {
          say ("%s: can't find module file %s\n", name.c_str ());
          continue;
        }
      pakk_extract_member (m);
      // Extraction recorded (and then forgot) its own file as the one to
      // remove on failure; the temporary archive is that file again.
      pakk_set_output_file (temp_name.c_str ());
    }
}

void
script_list ()
{
  if (!have_output ("%s: no open output archive\n"))
    return;
  settings.verbose = true;
  printf ("Current open archive is %s\n", output->filename);
  for (oxel *m = output->first_member; m != nullptr; m = m->next_member)
    tool_print_member_line (stdout, m, true, false);
}

void
script_directory (const std::string &library, const std::vector<std::string> &modules, const std::string *out_name)
{
  oxel *lib = pakk_open_archive (library.c_str (), nullptr);
  if (lib == nullptr)
    return;
  FILE *out = stdout;
  if (out_name != nullptr)
    {
      out = fopen (out_name->c_str (), "w");
      if (out == nullptr)
        {
          fflush (stdout);
          fprintf (stderr, "Can't open file %s\n", out_name->c_str ());
          out = stdout;
        }
    }
  if (modules.empty ())
    for (oxel *m = lib->first_member; m != nullptr; m = m->next_member)
      tool_print_member_line (out, m, settings.verbose, false);
  else
    for (const std::string &name : modules)
      {
        bool found = false;
        for (oxel *m = lib->first_member; m != nullptr; m = m->next_member)
          if (named (m, name))
            {
              tool_print_member_line (out, m, settings.verbose, false);
              found = true;
            }
        if (!found)
          {
            fflush (stdout);
            fprintf (stderr, "No entry %s in archive.\n", name.c_str ());
          }
      }
  lib->first_member = nullptr;
  oxel_close_file (lib);
  if (out != stdout)
    fclose (out);
}

void
script_save ()
{
  if (!have_output ("%s: no open output archive\n"))
    return;
  if (settings.deterministic > 0)
    output->flags |= OXEL_DETERMINISTIC_OUTPUT;
  int keep = dup (temp_fd);
  if (!oxel_close_file (output))
    {
      output = nullptr;
      tool_report_library_error (archive_name.c_str ());
      if (keep >= 0)
        close (keep);
      discard_output ();
      maybe_quit ();
      return;
    }
  output = nullptr;
  struct stat st;
  if (stat (archive_name.c_str (), &st) != 0)
    {
      // Created first so that the archive gets the mode the file-creation
      // mask gives a new file.
      oxel *empty = oxel_open_for_writing (archive_name.c_str (), nullptr);
      if (empty == nullptr || !oxel_assign_format (empty, OXEL_KIND_ARCHIVE) || !oxel_close_file (empty))
        tool_report_library_error (archive_name.c_str ());
    }
  if (input != nullptr)
    {
      input->first_member = nullptr;
      oxel_close_file (input);
      input = nullptr;
    }
  transo_rename_output (temp_name.c_str (), archive_name.c_str (), keep, nullptr, false);
  temp_name.clear ();
  temp_fd = -1;
  pakk_set_output_file (nullptr);
}

// The parser.
token lookahead;
bool have_lookahead;
int error_status;   // tokens still to accept before the next syntax error is reported

token &
peek ()
{
  if (!have_lookahead)
    {
      lookahead = next_token ();
      have_lookahead = true;
    }
  return lookahead;
}

token
take ()
{
  peek ();
  have_lookahead = false;
  if (error_status > 0)
    error_status--;
  return lookahead;
}

void
report_syntax_error ()
{
  printf ("Syntax error in archive script, line %d\n", line_number + 1);
}

// Names, newest first, each optionally after a comma; false when a comma is
// not followed by a name.
bool
modules (std::vector<std::string> *list)
{
  for (;;)
    {
      if (peek ().kind == tok::comma)
        {
          take ();
          if (peek ().kind != tok::filename)
            return false;
        }
      if (peek ().kind != tok::filename)
        return true;
      list->insert (list->begin (), take ().text);
    }
}

// '(' modules ')', or nothing; false on a syntax error.
bool
modules_in_parentheses (std::vector<std::string> *list)
{
  if (peek ().kind != tok::lparen)
    return true;
  take ();
  if (!modules (list) || peek ().kind != tok::rparen)
    return false;
  take ();
  return true;
}

// One command up to (not including) its newline; false on a syntax error
// found at the look-ahead token. *DONE is set by END.
bool
command (bool *done)
{
  token first = peek ();
  switch (first.kind)
    {
    case tok::newline:
      return true;
    case tok::open:
    case tok::create:
      take ();
      if (peek ().kind != tok::filename)
        return false;
      script_open (take ().text, first.kind == tok::create);
      return true;
    case tok::verbose:
      take ();
      settings.verbose = !settings.verbose;
      return true;
    case tok::directory:
      {
        take ();
        if (peek ().kind != tok::filename)
          return false;
        std::string library = take ().text;
        std::vector<std::string> list;
        if (!modules_in_parentheses (&list))
          return false;
        std::string out_name;
        bool has_out = peek ().kind == tok::filename;
        if (has_out)
          out_name = take ().text;
        if (peek ().kind != tok::newline)
          return false;
        script_directory (library, list, has_out ? &out_name : nullptr);
        return true;
      }
    case tok::addlib:
      {
        take ();
        if (peek ().kind != tok::filename)
          return false;
        std::string library = take ().text;
        std::vector<std::string> list;
        if (!modules_in_parentheses (&list) || peek ().kind != tok::newline)
          return false;
        script_addlib (library, list);
        return true;
      }
    case tok::clear:
      take ();
      if (output != nullptr)
        output->first_member = nullptr;
      return true;
    case tok::save:
      take ();
      if (peek ().kind != tok::newline)
        return false;
      script_save ();
      return true;
    case tok::list:
      take ();
      if (peek ().kind != tok::newline)
        return false;
      script_list ();
      return true;
    case tok::end:
      take ();
      discard_output ();
      *done = true;
      return true;
    case tok::addmod:
    case tok::extract:
    case tok::replace:
    case tok::remove:
      {
        take ();
        std::vector<std::string> list;
        if (!modules (&list) || peek ().kind != tok::newline)
          return false;
        if (first.kind == tok::addmod)
          script_addmod (list);
        else if (first.kind == tok::extract)
          script_extract (list);
        else if (first.kind == tok::replace)
          script_replace (list);
        else
          script_delete (list);
        return true;
      }
    case tok::filename:
      {
        // A line that is a lone name is no command; a name followed by more
        // is an ordinary syntax error, reported once.
        take ();
        int line = line_number;
        if (peek ().kind != tok::newline)
          return false;
        printf ("Syntax error in archive script, line %d\n", line + 1);
        return true;
      }
    default:
      return false;
    }
}
}

int
pakk_run_script ()
{
  prompt ();
  for (;;)
    {
      if (peek ().kind == tok::end_of_input)
        break;
      bool done = false;
      bool ok = command (&done);
      if (done)
        return 0;
      if (ok && peek ().kind != tok::newline)
        ok = false;
      if (!ok)
        {
          if (error_status == 0)
            report_syntax_error ();
          error_status = 3;
          // Recovery: the rest of the line goes unread.
          while (peek ().kind != tok::newline && peek ().kind != tok::end_of_input)
            have_lookahead = false;
          if (peek ().kind == tok::end_of_input)
            break;
        }
      take ();   // the newline
      prompt ();
    }
  // End of input without END discards an unsaved archive as END does.
  discard_output ();
  return 0;
}

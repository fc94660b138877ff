// namefix: demangles symbol names, those given as arguments or every
// symbol-like word of standard input, which is copied to standard output
// with the words replaced by their demangled forms.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "argv.h"
#include "demangle.h"
#include "getopt.h"
#include "tool-helpers.h"
#include "xmem.h"

namespace
{
// Starts false, as static storage does. `-_` and `-n` assign it in turn, so the last one given
// decides.
bool strip_underscore;
// The starting set: `-p` and `-i` clear bits from it, `-t` and `-r` add some.
// DEMANGLE_NO_RECURSE_LIMIT is not in it, so the recursion limit holds until `-r` lifts it, and a
// later `-R` restores it.
unsigned demangle_flags = DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE;

// The longest word handled as one name; a longer run is cut there.
constexpr size_t max_word = 32766;

// Each long name maps to the letter of its short form, so the switch in main handles both
// spellings in one case. The entry with a null name ends the table.
const long_option long_options[] = {
  {"strip-underscore", LONG_OPTION_NO_ARGUMENT, nullptr, '_'},
  {"format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 's'},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"no-params", LONG_OPTION_NO_ARGUMENT, nullptr, 'p'},
  {"no-strip-underscores", LONG_OPTION_NO_ARGUMENT, nullptr, 'n'},
  {"no-verbose", LONG_OPTION_NO_ARGUMENT, nullptr, 'i'},
  {"types", LONG_OPTION_NO_ARGUMENT, nullptr, 't'},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'v'},
  {"recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, 'R'},
  {"recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, 'R'},
  {"no-recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, 'r'},
  {"no-recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, 'r'},
  {nullptr, 0, nullptr, 0},
};

// Does not return: the switch in main relies on that, since the cases that call it have no break.
[[noreturn]] void
usage (FILE *stream, int status)
{
  fprintf (stream, "Usage: %s [options] [mangled names]\n", program_name);
  fprintf (stream, "Options are:\n  [-_|--strip-underscore]     Ignore first leading underscore%s\n", "");
  fprintf (stream, "  [-n|--no-strip-underscore]  Do not ignore a leading underscore%s\n", " (default)");
  fprintf (stream, "  [-p|--no-params]            Do not display function arguments\n"
                   "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
                   "  [-R|--recurse-limit]        Enable a limit on recursion whilst demangling.  [Default]\n"
                   "  ]-r|--no-recurse-limit]     Disable a limit on recursion whilst demangling\n"
                   "  [-t|--types]                Also attempt to demangle type encodings\n"
                   "  [-s|--format ");
  // The first entry is printed after an opening brace and later ones after a comma, so styles a
  // and b would give "{a,b" and the brace that closes the list follows the loop.
  for (const demangle_style_entry *entry = demangle_style_table; entry->name != nullptr; entry++)
    fprintf (stream, entry == demangle_style_table ? "{%s" : ",%s", entry->name);
  fprintf (stream, "}]\n");
  fprintf (stream, "  [@<file>]                   Read extra options from <file>\n"
                   "  [-h|--help]                 Display this information\n"
                   "  [-v|--version]              Show the version information\n"
                   "Demangled names are displayed to stdout.\n"
                   "If a name cannot be demangled it is just echoed to stdout.\n"
                   "If no names are provided on the command line, stdin is read.\n");
  if (status == 0)
    fprintf (stream, "Report bugs to %s.\n", tool_bug_report_address);
  exit (status);
}

void
print_demangled (const char *name)
{
  // NAME is kept whole while P moves past one leading `.` or `$` and then, if asked, one
  // underscore. When demangling fails the untouched NAME is echoed. On success a skipped dot is
  // printed first: if "_Z1fv" demangles to "f()", then "._Z1fv" prints ".f()".
  const char *p = name;
  bool dot = *p == '.';
  if (*p == '.' || *p == '$')
    p++;
  if (strip_underscore && *p == '_')
    p++;
  char *result = demangle_symbol (p, demangle_flags);
  if (result == nullptr)
    fputs (name, stdout);
  else
    {
      if (dot)
        putchar ('.');
      fputs (result, stdout);
      // The result is heap memory that belongs to this function.
      free (result);
    }
}

// The characters a symbol name is made of.
constexpr bool
is_word_char (int c)
{
  // NUL counts as a word character so that a word holding one reaches handle_word in a single
  // piece and can be copied unchanged.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
         || c == '.' || c == '\0';
}

// The listed styles share the one alphabet of is_word_char; filter_standard_input refuses to start
// with any other.
bool
style_has_alphabet (demangle_style style)
{
  switch (style)
    {
    case DEMANGLE_STYLE_AUTO:
    case DEMANGLE_STYLE_ITANIUM:
    case DEMANGLE_STYLE_JAVA:
    case DEMANGLE_STYLE_ADA:
    case DEMANGLE_STYLE_D:
    case DEMANGLE_STYLE_RUST:
      return true;
    default:
      return false;
    }
}

// One word of standard input. A name cannot hold a NUL byte: a word with one
// is copied as it is rather than cut short.
void
handle_word (char *word, size_t length)
{
  // LENGTH may equal max_word, which is why the caller's buffer has one element more. The search
  // below covers just the LENGTH bytes before this terminator, so it does not find the terminator
  // itself.
  word[length] = '\0';
  if (memchr (word, '\0', length) != nullptr)
    fwrite (word, 1, length, stdout);
  else
    print_demangled (word);
}

// Copies standard input to standard output, each word demangled.
void
filter_standard_input ()
{
  if (!style_has_alphabet (current_demangle_style))
    tool_fatal ("Internal error: no symbol alphabet for current style");
  char word[max_word + 1];
  // The word and its length live outside the read loop, so a word split between two reads is still
  // joined.
  size_t length = 0;
  static char input[1 << 16];
  size_t got;
  bool cut = false;
  while ((got = fread (input, 1, sizeof input, stdin)) > 0)
    for (size_t i = 0; i < got; i++)
      {
        // Plain char may be signed; the cast keeps bytes above 127 positive.
        int c = (unsigned char) input[i];
        if (cut)
          {
            // The character after a word cut at the limit goes out as it is.
            cut = false;
            putchar (c);
            if (c == '\n')
              fflush (stdout);
            continue;
          }
        if (is_word_char (c))
          {
            word[length++] = (char) c;
            // A full word is handled at once, before the next store could overrun the buffer. Of a
            // run of 40000 word characters the first 32766 form one name, the next is copied as it
            // is, and the remaining 7233 start a new word.
            if (length == max_word)
              {
                handle_word (word, length);
                length = 0;
                cut = true;
              }
            continue;
          }
        // The pending word must go out before the separator that ended it, or the output order
        // would change.
        if (length > 0)
          {
            handle_word (word, length);
            length = 0;
          }
        putchar (c);
        if (c == '\n')
          fflush (stdout);
      }
  // Input may end without a separator, which leaves the last word still pending.
  if (length > 0)
    handle_word (word, length);
  fflush (stdout);
}
}

int
main (int argc, char **argv)
{
  program_name = argv[0];
  xmem_set_program_name (program_name);
  xquit_check_standard_output ();
  // May replace both argc and argv, so it has to run before the options are decoded.
  argv_expand_at_files (&argc, &argv);

  int option;
  while ((option = getopt_long (argc, argv, "_hinprRs:tv", long_options, nullptr)) != -1)
    switch (option)
      {
      case '_':
        strip_underscore = true;
        break;
      case 'n':
        strip_underscore = false;
        break;
      case 'p':
        demangle_flags &= ~DEMANGLE_PARAMS;
        break;
      case 'i':
        demangle_flags &= ~DEMANGLE_VERBOSE;
        break;
      case 't':
        demangle_flags |= DEMANGLE_TYPES;
        break;
      case 'R':
        demangle_flags &= ~DEMANGLE_NO_RECURSE_LIMIT;
        break;
      case 'r':
        demangle_flags |= DEMANGLE_NO_RECURSE_LIMIT;
        break;
      case 's':
        {
          demangle_style style = demangle_style_by_name (optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN)
            {
              fprintf (stderr, "%s: unknown demangling style `%s'\n", program_name, optarg);
              return 1;
            }
          demangle_style_set (style);
        }
        break;
      case 'h':
        usage (stdout, 0);
      case 'v':
        tool_print_version ("namefix");
      default:
        usage (stderr, 1);
      }

  // Each argument is taken whole as one name and printed on its own line, with no splitting into
  // words. Standard input is read just when there are no names.
  if (optind < argc)
    {
      for (int i = optind; i < argc; i++)
        {
          print_demangled (argv[i]);
          putchar ('\n');
        }
      return 0;
    }
  filter_standard_input ();
  return 0;
}

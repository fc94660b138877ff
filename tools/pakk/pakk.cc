// pakk: creates and edits archives (delete, move, print, quick append,
// replace, list, extract), runs librarian scripts with `M', and as tabbit
// (the same sources built with the index-only flag) rebuilds or re-stamps
// archive indexes. An archive is only ever replaced by a complete temporary
// written beside it; the exit hook removes what a failed run left half done.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

#include "argv.h"
#include "filenames.h"
#include "getopt.h"
#include "pakk.h"
#include "tool-helpers.h"
#include "xmem.h"

#ifndef PROGRAM_IS_TABBIT
// The build for tabbit defines this as nonzero; a negative value leaves the choice to the name the
// program is run by.
#define PROGRAM_IS_TABBIT 0
#endif

// The one set of choices shared by option decoding here and the work on members; both functions
// and the exit hook read it directly, so it must be filled in before an archive is opened.
pakk_settings settings;

namespace
{
int index_only = PROGRAM_IS_TABBIT;
// An int, like show_version, because the option table stores into both through a pointer.
int show_help;
int show_version;
bool touch_stamp;

// Starts above the range of character codes so that no value can be mistaken for an option letter.
enum : int
{
  OPTION_PLUGIN = 300,
  OPTION_TARGET,
  OPTION_OUTPUT,
  OPTION_RECORD_LIBDEPS,
  OPTION_THIN,
};

// Used by both programs. Entries with a pointer store their value there and make getopt_long
// return 0; the others return their last field.
const long_option long_options[] = {
  {"help", LONG_OPTION_NO_ARGUMENT, &show_help, 1},
  {"plugin", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PLUGIN},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_TARGET},
  {"version", LONG_OPTION_NO_ARGUMENT, &show_version, 1},
  {"output", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_OUTPUT},
  {"record-libdeps", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_RECORD_LIBDEPS},
  {"thin", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_THIN},
  {nullptr, 0, nullptr, 0},
};

// Requested help goes to standard output with status 0, and a usage error goes to standard error
// with status 1. Callers rely on it not returning.
[[noreturn]] void
pakk_usage (bool help)
{
  FILE *s = help ? stdout : stderr;
  fprintf (s,
           "Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoOPsSTuvV] [--plugin <name>] [member-name] "
           "[count] archive-file file...\n",
           program_name);
  fprintf (s, "       %s -M [<mri-script]\n", program_name);
  fputs (" commands:\n"
         "  d            - delete file(s) from the archive\n"
         "  m[ab]        - move file(s) in the archive\n"
         "  p            - print file(s) found in the archive\n"
         "  q[f]         - quick append file(s) to the archive\n"
         "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
         "  s            - act as tabbit\n"
         "  t[O][v]      - display contents of the archive\n"
         "  x[o]         - extract file(s) from the archive\n"
         " command specific modifiers:\n"
         "  [a]          - put file(s) after [member-name]\n"
         "  [b]          - put file(s) before [member-name] (same as [i])\n"
         "  [D]          - use zero for timestamps and uids/gids (default)\n"
         "  [U]          - use actual timestamps and uids/gids\n"
         "  [N]          - use instance [count] of name\n"
         "  [f]          - truncate inserted file names\n"
         "  [P]          - use full path names when matching\n"
         "  [o]          - preserve original dates\n"
         "  [O]          - display offsets of files in the archive\n"
         "  [u]          - only replace files that are newer than current archive contents\n"
         " generic modifiers:\n"
         "  [c]          - do not warn if the library had to be created\n"
         "  [s]          - create an archive index (cf. tabbit)\n"
         "  [l <text> ]  - specify the dependencies of this library\n"
         "  [S]          - do not build a symbol table\n"
         "  [T]          - deprecated, use --thin instead\n"
         "  [v]          - be verbose\n"
         "  [V]          - display the version number\n"
         "  @<file>      - read options from <file>\n"
         "  --target=OXELNAME - specify the target object format as OXELNAME\n"
         "  --output=DIRNAME - specify the output directory for extraction operations\n"
         "  --record-libdeps=<text> - specify the dependencies of this library\n"
         "  --thin       - make a thin archive\n"
         " optional:\n"
         "  --plugin <p> - load the specified plugin\n",
         s);
  pakk_plain_emulation.print_options (s);
  tool_list_targets (program_name, s);
  if (help)
    fprintf (s, "Report bugs to %s\n", tool_bug_report_address);
  xquit (help ? 0 : 1);
}

[[noreturn]] void
tabbit_usage (bool help)
{
  FILE *s = help ? stdout : stderr;
  fprintf (s, "Usage: %s [options] archive\n", program_name);
  fputs (" Generate an index to speed access to archives\n"
         " The options are:\n"
         "  @<file>                      Read options from <file>\n"
         "  --plugin <name>              Load the specified plugin\n"
         "  -D                           Use zero for symbol map timestamp (default)\n"
         "  -U                           Use an actual symbol map timestamp\n"
         "  -t                           Update the archive's symbol map timestamp\n"
         "  -h --help                    Print this help message\n"
         "  -v --version                 Print version information\n",
         s);
  tool_list_targets (program_name, s);
  if (help)
    fprintf (s, "Report bugs to %s\n", tool_bug_report_address);
  xquit (help ? 0 : 1);
}

// Any second command letter is refused, even the same one again, since the operation is no longer
// none. ALTERS decides whether pakk_open_archive may create a missing archive or must report it.
void
choose_operation (pakk_operation op, bool alters)
{
  if (settings.operation != pakk_operation::none)
    tool_fatal ("two different operation options specified");
  settings.operation = op;
  settings.alters_archive = alters;
}

// "rcs lib.a" reads as "-r -c -s lib.a": old-style letters become options,
// spelled in LETTERS (a deque, so that earlier spellings never move), which
// must outlive the arguments returned.
std::vector<char *>
explode (const std::vector<char *> &args, std::deque<std::string> &letters)
{
  // With a leading dash the argument is already in option form and nothing is respelled.
  if (args.size () < 2 || args[1][0] == '-')
    return args;
  std::vector<char *> out {args[0]};
  // Just the first argument is split. A letter that takes a value finds it in the next argument:
  // "rcl deps lib.a" becomes "-r -c -l deps lib.a", so `l` has to come last in the group.
  for (const char *p = args[1]; *p != '\0'; p++)
    out.push_back (letters.emplace_back (std::string {'-', *p}).data ());
  out.insert (out.end (), args.begin () + 2, args.end ());
  return out;
}

// Steps 2 and 3 of decoding; returns the index of the first operand.
int
parse_options (std::vector<char *> &args, std::deque<std::string> &letters)
{
  args = explode (args, letters);
  // The terminating null that getopt_long expects after the last argument. It is not counted in
  // argc and is taken off again below, so that args.size () is once more the number of real
  // arguments.
  args.push_back (nullptr);
  int argc = (int) args.size () - 1;
  // Zero makes getopt start afresh, which matters because run_pakk may decode twice.
  optind = 0;
  int c;
  while ((c = getopt_long (argc, args.data (), "hdmpqrtxl:coOVsSuvabiMNfPTDU", long_options, nullptr)) != -1)
    switch (c)
      {
      // A long option with a pointer in the table, whose value has already been stored.
      case 0:
        break;
      case 'h':
        show_help = 1;
        break;
      case 'd':
        choose_operation (pakk_operation::remove, true);
        break;
      case 'm':
        choose_operation (pakk_operation::move, true);
        break;
      case 'p':
        choose_operation (pakk_operation::print, false);
        break;
      case 'q':
        choose_operation (pakk_operation::quick_append, true);
        break;
      case 'r':
        choose_operation (pakk_operation::replace, true);
        break;
      case 't':
        choose_operation (pakk_operation::list, false);
        break;
      case 'x':
        choose_operation (pakk_operation::extract, false);
        break;
      case 'l':
      case OPTION_RECORD_LIBDEPS:
        if (settings.libdeps != nullptr)
          tool_fatal ("libdeps specified more than once");
        // Kept as a pointer into the arguments, not copied, so they must live until the record is
        // made.
        settings.libdeps = optarg;
        break;
      case 'c':
        settings.silent_create = true;
        break;
      case 'o':
        settings.preserve_dates = true;
        break;
      case 'O':
        settings.show_offsets = true;
        break;
      case 'V':
        show_version = 1;
        break;
      case 's':
        // 1 asks for an index and -1 refuses it; of several `s` and `S` the last one counts.
        settings.index_request = 1;
        break;
      case 'S':
        settings.index_request = -1;
        break;
      case 'u':
        settings.newer_only = true;
        break;
      case 'v':
        settings.verbose = true;
        break;
      case 'a':
        settings.position = pakk_position::after;
        break;
      case 'b':
      case 'i':
        settings.position = pakk_position::before;
        break;
      case 'M':
        settings.librarian = true;
        break;
      case 'N':
        settings.counted_names = true;
        break;
      case 'f':
        settings.truncate_names = true;
        break;
      case 'P':
        settings.full_path = true;
        break;
      case 'T':
      case OPTION_THIN:
        settings.make_thin = true;
        break;
      case 'D':
        // 1 is an explicit `D` and 0 an explicit `U`. A negative value means neither was given,
        // which run_pakk tells apart in its messages before it settles on 1.
        settings.deterministic = 1;
        break;
      case 'U':
        settings.deterministic = 0;
        break;
      case OPTION_PLUGIN:
        oxel_plugin_choose_file (optarg);
        break;
      case OPTION_TARGET:
        settings.target = optarg;
        break;
      case OPTION_OUTPUT:
        settings.output_dir = optarg;
        break;
      default:
        pakk_usage (false);
      }
  args.pop_back ();
  return optind;
}

// The "__.LIBDEP" record: the dependency text and its NUL as raw bytes.
oxel *
make_libdeps_record (oxel *archive)
{
  oxel *record = oxel_create_detached ("__.LIBDEP", archive);
  if (record == nullptr)
    tool_fatal ("Cannot create libdeps record.");
  // The "binary" target takes bytes with no structure of its own, so the text is stored exactly as
  // given. The target is chosen before the format is set and output begins.
  if (oxel_resolve_target_name ("binary", record) == nullptr)
    tool_fatal ("Cannot set libdeps record type to binary.");
  if (!oxel_assign_format (record, OXEL_KIND_OBJECT))
    tool_fatal ("Cannot set libdeps object format.");
  if (!oxel_begin_memory_output (record))
    tool_fatal ("Cannot make libdeps object writable.");
  // The NUL belongs to the record: "-lfoo -lbar" has 11 characters and makes 12 bytes.
  size_t size = strlen (settings.libdeps) + 1;
  if (oxel_file_write (settings.libdeps, size, record) != (file_ptr) size)
    tool_fatal ("Cannot write libdeps record.");
  // Turns the finished output into something that can be read, as the archive writer needs to do
  // with every member.
  if (!oxel_reread_memory_output (record))
    tool_fatal ("Cannot make libdeps object readable.");
  // Back to "plugin", the default target that added files are opened with too.
  if (oxel_resolve_target_name ("plugin", record) == nullptr)
    tool_fatal ("Cannot reset libdeps record type.");
  return record;
}

int
run_tabbit (int argc, char **argv)
{
  if (argc < 2)
    tabbit_usage (false);
  int c;
  while ((c = getopt_long (argc, argv, "DhHUvVt", long_options, nullptr)) != -1)
    switch (c)
      {
      case 0:
        break;
      case 'D':
        settings.deterministic = 1;
        break;
      case 'U':
        settings.deterministic = 0;
        break;
      case 'h':
      case 'H':
        show_help = 1;
        break;
      case 'v':
      case 'V':
        show_version = 1;
        break;
      case 't':
        touch_stamp = true;
        break;
      case OPTION_PLUGIN:
        oxel_plugin_choose_file (optarg);
        break;
      // Known through the shared table but without meaning for tabbit, so they are accepted and
      // have no effect.
      case OPTION_TARGET:
      case OPTION_OUTPUT:
      case OPTION_RECORD_LIBDEPS:
      case OPTION_THIN:
        break;
      default:
        tabbit_usage (false);
      }
  // Looked at after all options are decoded, so help wins over version whichever came first.
  if (show_help)
    tabbit_usage (true);
  if (show_version)
    tool_print_version ("tabbit");
  if (settings.deterministic < 0)
    settings.deterministic = 1;
  // The results are combined, so one missing or empty archive gives status 1 in the end while the
  // others are still handled.
  int status = 0;
  for (int i = optind; i < argc; i++)
    status |= touch_stamp ? pakk_touch_index (argv[i]) : pakk_index_only (argv[i]);
  return status;
}

int
run_pakk (int argc, char **argv)
{
  if (argc < 2)
    pakk_usage (false);
  // A copy, so the arguments can be respelled and reordered without touching argv.
  std::vector<char *> args (argv, argv + argc);
  std::deque<std::string> letters;
  int first = parse_options (args, letters);
  // True when the first pass found no command but left operands. For "--plugin p.so rcs lib.a" it
  // leaves "rcs lib.a"; with the program name put in front, "rcs" is now the first argument and
  // gets split. Settings from the first pass stay, so the plugin is not lost.
  if (settings.operation == pakk_operation::none && settings.index_request != 1 && !settings.librarian
      && first < (int) args.size ())
    {
      // A long option came first ("--plugin p.so rcs ..."): decode again
      // from the first argument it left.
      std::vector<char *> rest {args[0]};
      rest.insert (rest.end (), args.begin () + first, args.end ());
      args = rest;
      first = parse_options (args, letters);
    }
  if (show_help)
    pakk_usage (true);
  if (show_version)
    tool_print_version ("pakk");

  if (settings.librarian)
    {
      if (settings.deterministic < 0)
        settings.deterministic = 1;
      // With a terminal as input, a missing archive no longer ends the run in pakk_open_archive.
      settings.interactive = isatty (0) != 0;
      return pakk_run_script ();
    }

  // The operands are taken in a fixed order: the position member if one is needed, the count if
  // one is needed, the archive, then the files. For "rb x.o lib.a y.o" these are x.o, lib.a and
  // y.o.
  size_t next = (size_t) first;
  if (next >= args.size ())
    pakk_usage (false);
  // Both `s` and `S` make the request nonzero, so with either of them `q` acts as `r`, and a file
  // whose name is already present replaces that member instead of being added beside it.
  if (settings.operation == pakk_operation::quick_append && settings.index_request != 0)
    settings.operation = pakk_operation::replace;
  // `s` alone is a valid command, so this comes before the check for a missing operation. Combined
  // with `t` it also just rebuilds the index, without listing.
  if ((settings.operation == pakk_operation::none || settings.operation == pakk_operation::list)
      && settings.index_request == 1)
    return pakk_index_only (args[next]);
  if (settings.operation == pakk_operation::none)
    tool_fatal ("no operation specified");
  if (settings.newer_only)
    {
      if (settings.operation != pakk_operation::replace)
        tool_fatal ("`u' is only meaningful with the `r' option.");
      // Has to come before the default is filled in below, after which an explicit `D` and no
      // choice at all would look the same. With `U` neither message appears.
      if (settings.deterministic == 1)
        tool_message ("`u' is not meaningful with the `D' option - replacement will always happen.");
      else if (settings.deterministic < 0)
        tool_message ("`u' modifier ignored since `D' is the default (see `U')");
    }
  if (settings.deterministic < 0)
    settings.deterministic = 1;

  if (settings.position != pakk_position::unset)
    {
      if (next >= args.size ())
        tool_fatal ("missing position arg.");
      settings.position_name = args[next++];
    }
  if (settings.counted_names)
    {
      if (settings.operation != pakk_operation::extract && settings.operation != pakk_operation::remove)
        tool_fatal ("`N' is only meaningful with the `x' and `d' options.");
      if (next >= args.size ())
        tool_fatal ("`N' missing value.");
      // Text that does not start with a number reads as 0 and is refused by the test below.
      settings.count = strtol (args[next++], nullptr, 10);
      if (settings.count < 1)
        tool_fatal ("Value for `N' must be positive.");
    }
  if (next >= args.size ())
    pakk_usage (false);
  const char *archive_name = args[next++];
  std::vector<char *> files (args.begin () + next, args.end ());

  // Reading members singly is enough when a whole archive is listed, printed or extracted. Names
  // need the chain, because each one is searched for from the start, and so do the commands that
  // edit.
  settings.members_one_at_a_time
    = files.empty () && settings.libdeps == nullptr
      && (settings.operation == pakk_operation::list || settings.operation == pakk_operation::print
          || settings.operation == pakk_operation::extract);
  oxel *archive = pakk_open_archive (archive_name, files.empty () ? nullptr : files[0]);
  // The same status that a run which is not interactive exits with inside pakk_open_archive.
  if (archive == nullptr)
    return 9;
  // A thin archive holds references to its members' files and not their contents.
  if (settings.operation == pakk_operation::extract && archive->thin_archive)
    tool_fatal ("`x' cannot be used on thin archives.");
  if (settings.libdeps != nullptr)
    {
      settings.libdeps_record = make_libdeps_record (archive);
      // The record goes in second place, or alone if no files were given: "a.o b.o" becomes "a.o
      // __.LIBDEP b.o". pakk_replace_members knows it by this name.
      files.insert (files.empty () ? files.begin () : files.begin () + 1, const_cast<char *> ("__.LIBDEP"));
    }
  // Taken after the record was added and before the null, so it counts real names. Deleting,
  // moving and replacing stop at the null, while pakk_for_each_member goes by the count.
  int count = (int) files.size ();
  files.push_back (nullptr);

  switch (settings.operation)
    {
    case pakk_operation::list:
      pakk_for_each_member (archive, pakk_list_member, files.data (), count);
      break;
    case pakk_operation::print:
      pakk_for_each_member (archive, pakk_print_member, files.data (), count);
      break;
    case pakk_operation::extract:
      pakk_for_each_member (archive, pakk_extract_member, files.data (), count);
      break;
    case pakk_operation::remove:
      // Without names there is nothing to delete, and the archive is not rewritten.
      if (count > 0)
        pakk_delete_members (archive, files.data ());
      break;
    case pakk_operation::move:
      if (count > 0)
        {
          if (settings.silent_create)
            pakk_replace_members (archive, files.data (), false);
          else
            pakk_move_members (archive, files.data ());
        }
      break;
    case pakk_operation::replace:
    case pakk_operation::quick_append:
      if (count > 0 || settings.index_request == 1)
        pakk_replace_members (archive, files.data (), settings.operation == pakk_operation::quick_append);
      break;
    case pakk_operation::none:
      break;
    }
  // The archive, if this run created it, is complete now.
  pakk_set_output_file (nullptr);
  return 0;
}
}

int
main (int argc, char **argv)
{
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  // Takes both by address and may change them, so the arguments are not looked at before this.
  tool_begin (&argc, &argv);
  oxel_plugin_note_program_name (program_name);

  if (index_only < 0)
    {
      const char *base = path_base_name (program_name);
      // The suffix alone decides, so a prefixed name works as well: "x86-tabbit" has 10 characters
      // and is compared from the fifth on. The length test keeps the unsigned subtraction from
      // wrapping for shorter names.
      size_t n = strlen (base);
      index_only = n >= 6 && strcmp (base + n - 6, "tabbit") == 0;
    }

  tool_check_library_abi ();
  tool_set_default_target ();
  // Registered before any archive is opened, so every output file recorded later is covered.
  xquit_register_hook (pakk_remove_output);

  // Emulation options come first; the plain emulation takes none.
  int taken = 1;
  while (taken < argc && pakk_plain_emulation.parse_argument (argv[taken]))
    taken++;

  // The exit goes through xquit on success too. A file name still recorded when the hook runs is
  // removed, which is why finished output must have its name cleared before control comes back
  // here.
  xquit (index_only ? run_tabbit (argc, argv) : run_pakk (argc, argv));
}

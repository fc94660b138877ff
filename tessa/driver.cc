// The assembler program: its command line, the fixed order in which the
// modules start, the loop over the inputs, the finishing sequence and the
// exit hooks that close (or remove) the output file.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "argv.h"
#include "char-tables.h"
#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "getopt.h"
#include "process-info.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{

// Runs one assembly from the command line to the exit status. tessa_main prepares the libraries,
// lets parse_args turn the words into fields of tessa_run.settings and a list of inputs, opens the
// output, enters the --defsym symbols, creates the standard sections and reads the inputs in
// order. finish then completes the sections, writes the object, decides whether it is kept and
// leaves through xquit. The steps share their state through tessa_run and depend on their order:
// nothing touches the output until the options have been accepted and the output is known not to
// be an input.
enum option_code
{
  // The values start above the ASCII letters, so the code of a long option cannot equal that of a
  // short one such as 'v' (118). The others count up from here: OPTION_VERSION is 151.
  OPTION_HELP = 150,
  OPTION_VERSION,
  OPTION_EMULATION,
  OPTION_DEBUG_PREFIX_MAP,
  OPTION_DEFSYM,
  OPTION_LISTING_LHS_WIDTH,
  OPTION_LISTING_LHS_WIDTH2,
  OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES,
  OPTION_DEPFILE,
  OPTION_GSTABS,
  OPTION_GSTABS_PLUS,
  OPTION_GDWARF_2,
  OPTION_GDWARF_3,
  OPTION_GDWARF_4,
  OPTION_GDWARF_5,
  OPTION_GDWARF_SECTIONS,
  OPTION_GDWARF_CIE_VERSION,
  OPTION_GSFRAME,
  OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_TRADITIONAL_FORMAT,
  OPTION_WARN,
  OPTION_TARGET_HELP,
  OPTION_EXECSTACK,
  OPTION_NOEXECSTACK,
  OPTION_SIZE_CHECK,
  OPTION_ELF_STT_COMMON,
  OPTION_ELF_BUILD_NOTES,
  OPTION_SECTNAME_SUBST,
  OPTION_ALTERNATE,
  OPTION_AL,
  OPTION_HASH_TABLE_SIZE,
  OPTION_REDUCE_MEMORY_OVERHEADS,
  OPTION_WARN_FATAL,
  OPTION_COMPRESS_DEBUG,
  OPTION_NOCOMPRESS_DEBUG,
  OPTION_NO_PAD_SECTIONS,
  OPTION_MULTIBYTE_HANDLING,
  OPTION_NO_INFO,
  OPTION_INFO,
  OPTION_DUMP_CONFIG,
  OPTION_NOCPP,
  OPTION_STATISTICS,
};

// With a null third member, getopt hands back the fourth one as the option's code, so spellings
// that share a code, such as gdwarf-2 and gdwarf2, reach the same case in parse_args. The table
// has no null entry at its end; parse_args supplies one when it appends the target's options.
constexpr long_option core_long_options[] = {
  {"a", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'a'},
  {"al", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_AL},
  {"alternate", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_ALTERNATE},
  {"compress-debug-sections", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_COMPRESS_DEBUG},
  {"nocompress-debug-sections", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NOCOMPRESS_DEBUG},
  {"debug-prefix-map", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DEBUG_PREFIX_MAP},
  {"defsym", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DEFSYM},
  {"dump-config", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_DUMP_CONFIG},
  {"emulation", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_EMULATION},
  {"execstack", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_EXECSTACK},
  {"noexecstack", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NOEXECSTACK},
  {"size-check", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SIZE_CHECK},
  {"elf-stt-common", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ELF_STT_COMMON},
  {"sectname-subst", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SECTNAME_SUBST},
  {"generate-missing-build-notes", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ELF_BUILD_NOTES},
  {"gsframe", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GSFRAME},
  {"fatal-warnings", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_WARN_FATAL},
  {"gdwarf-2", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GDWARF_2},
  {"gdwarf2", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GDWARF_2},
  {"gdwarf-3", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GDWARF_3},
  {"gdwarf-4", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GDWARF_4},
  {"gdwarf-5", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GDWARF_5},
  {"gdwarf-sections", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GDWARF_SECTIONS},
  {"gdwarf-cie-version", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_GDWARF_CIE_VERSION},
  {"gen-debug", LONG_OPTION_NO_ARGUMENT, nullptr, 'g'},
  {"gstabs", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GSTABS},
  {"gstabs+", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_GSTABS_PLUS},
  {"hash-size", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_HASH_TABLE_SIZE},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_HELP},
  {"keep-locals", LONG_OPTION_NO_ARGUMENT, nullptr, 'L'},
  {"keep-locals", LONG_OPTION_NO_ARGUMENT, nullptr, 'L'},
  {"listing-lhs-width", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_LHS_WIDTH},
  {"listing-lhs-width2", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_LHS_WIDTH2},
  {"listing-rhs-width", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_RHS_WIDTH},
  {"listing-cont-lines", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LISTING_CONT_LINES},
  {"MD", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DEPFILE},
  {"mri", LONG_OPTION_NO_ARGUMENT, nullptr, 'M'},
  {"nocpp", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NOCPP},
  {"no-pad-sections", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_PAD_SECTIONS},
  {"no-warn", LONG_OPTION_NO_ARGUMENT, nullptr, 'W'},
  {"reduce-memory-overheads", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_REDUCE_MEMORY_OVERHEADS},
  {"statistics", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STATISTICS},
  {"strip-local-absolute", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_VERSION},
  {"verbose", LONG_OPTION_NO_ARGUMENT, nullptr, 'v'},
  {"target-help", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_TARGET_HELP},
  {"traditional-format", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_TRADITIONAL_FORMAT},
  {"warn", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_WARN},
  {"multibyte-handling", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_MULTIBYTE_HANDLING},
  {"no-info", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_INFO},
  {"info", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_INFO},
};

// One colon marks a required argument and two an optional one, which must be attached: "-ahls"
// gives 'a' the argument "hls", while in "-a hls" the second word is an input name. The leading
// '-' makes getopt return such words as code 1, in their place among the options.
constexpr const char core_short_options[] = "-JLMRWZa::Dfg::I:o:vwX";
constexpr const char *bug_report_address = OXEL_BUG_REPORT_ADDRESS;

// One option in the help output. The arrays of these in print_usage end with an entry whose form
// is null, which stops the loops there.
struct usage_entry
{
  const char *form;
  const char *text;  // lines separated by '\n'
};

// The option help: the form in column 3, the description from column 27.
void
print_usage_entry (FILE *stream, const char *form, const char *text)
{
  // n includes the two leading blanks. "--help" gives 8, so 18 blanks follow to reach the
  // description; "--debug-prefix-map OLD=NEW" gives 28, too wide for the column, so its
  // description starts on a line of its own.
  int n = fprintf (stream, "  %s", form);
  const char *line = text;
  bool first = true;
  while (true)
    {
      const char *end = strchr (line, '\n');
      // The last line has no '\n' after it, so its length runs to the end of the string.
      int len = end ? (int) (end - line) : (int) strlen (line);
      if (first && n < 26)
        fprintf (stream, "%*s%.*s\n", 26 - n, "", len, line);
      else
        {
          if (first)
            fputc ('\n', stream);
          fprintf (stream, "%26s%.*s\n", "", len, line);
        }
      first = false;
      if (end == nullptr)
        break;
      line = end + 1;
    }
}

// Accepts yes or no in either case. MESSAGE is used as the format of the error and must hold
// exactly one %s, which receives ARG. There is no return after the error, so this relies on
// tessa_fatal_error not coming back.
bool
parse_yes_no (const char *arg, const char *message)
{
  if (strcasecmp (arg, "yes") == 0)
    return true;
  if (strcasecmp (arg, "no") == 0)
    return false;
  tessa_fatal_error (message, arg);
}

// -a and its sub-option letters (optionally "=FILE" last). WORD is the
// option word as given, so that "-a=FILE" keeps its '='.
void
parse_listing_option (const char *word, const char *arg)
{
  // A bare -a selects the default listing only if no earlier option has chosen something;
  // otherwise the earlier choice stands.
  if (arg == nullptr)
    {
      if (tessa_run.settings.listing_options == 0)
        tessa_run.settings.listing_options = LIST_OPT_SOURCE | LIST_OPT_SYMBOLS | LIST_OPT_HLL;
      return;
    }
  // For "-a=out.lst" the argument starts after the '=', at word + 3, so it is moved back by one to
  // let the loop below see the '=' and take a file name. In "-ahls" the argument is at word + 2
  // and stays as it is.
  if (arg != word + 2 && arg > word && arg[-1] == '=')
    --arg;
  // The target sees the letters first; if it accepts them, none of the general meanings below
  // apply.
  if (ppc_accept_cmdline_option ('a', arg))
    return;
  for (const char *p = arg; *p != '\0'; ++p)
    {
      static constexpr struct
      {
        char letter;
        unsigned bit;
      } letters[] = {
        {'c', LIST_OPT_NOCOND}, {'d', LIST_OPT_NODEBUG}, {'g', LIST_OPT_GENERAL}, {'h', LIST_OPT_HLL},
        {'i', LIST_OPT_GINSN},  {'l', LIST_OPT_SOURCE},  {'m', LIST_OPT_MACEXP},  {'n', LIST_OPT_NOFORM},
        {'s', LIST_OPT_SYMBOLS},
      };
      // Everything after the '=' is the file name, so its characters must not be read as
      // sub-option letters.
      if (*p == '=')
        {
          tessa_run.settings.listing_file_name = notes_copy_string (p + 1);
          break;
        }
      bool known = false;
      for (const auto &l : letters)
        if (l.letter == *p)
          {
            // Bits are added to those already set, so "-al -as" and "-als" select the same
            // contents.
            tessa_run.settings.listing_options |= l.bit;
            known = true;
          }
      if (!known)
        tessa_fatal_error ("invalid listing option `%c'", *p);
    }
  // Reached with no bit set when only a file was named, as in "-a=out.lst"; the listing then gets
  // the default contents.
  if (tessa_run.settings.listing_options == 0)
    tessa_run.settings.listing_options = LIST_OPT_SOURCE | LIST_OPT_SYMBOLS | LIST_OPT_HLL;
}

// Appends one input name and keeps the array ended by a null pointer. "-" is stored as the empty
// string, the same name tessa_main passes to read_source_file when there are no inputs.
void
add_input_name (const char *arg)
{
  // Two slots beyond the current count: one for the new name and one for the null after it. With
  // no names yet, that makes room for 2 pointers.
  tessa_run.program.input_names
    = static_cast<char **> (xmem_resize (tessa_run.program.input_names, (tessa_run.program.input_count + 2) * sizeof (char *)));
  tessa_run.program.input_names[tessa_run.program.input_count++] = strcmp (arg, "-") == 0 ? xstr_dup ("") : xstr_dup (arg);
  tessa_run.program.input_names[tessa_run.program.input_count] = nullptr;
}

// Walks the command line once and stores each choice in tessa_run.settings. Options act in the
// order given, so for contrary pairs such as -W and --warn the later one wins. The informational
// options, such as --help and --version, end the run from inside the loop, before anything after
// them is looked at.
void
parse_args (int argc, char **argv)
{
  size_t core_count = std::size (core_long_options);
  size_t target_count = 0;
  // The count leaves out the null entry that ends the target's table.
  while (ppc_long_options[target_count].name != nullptr)
    ++target_count;
  std::vector<long_option> longopts (core_long_options, core_long_options + core_count);
  // The extra element copied here is the target's null entry, which ends the joined table; without
  // it getopt would read past the vector.
  longopts.insert (longopts.end (), ppc_long_options, ppc_long_options + target_count + 1);
  // The general letters have to come first, because their leading '-' has its special meaning only
  // at the start of the string.
  std::string shortopts = std::string (core_short_options) + ppc_short_options;

  int index;
  for (;;)
    {
      // getopt sets the index only for long options. Resetting it on each pass lets the default
      // case tell a long option from a letter, instead of seeing the index of an earlier one.
      index = -1;
      int code = getopt_long_only (argc, argv, shortopts.c_str (), longopts.data (), &index);
      if (code == -1)
        break;
      switch (code)
        {
        case 1:
          add_input_name (optarg);
          break;
        case '?':
          // There is no break after this call because xquit does not return; otherwise control
          // would run on into the next case. The same holds for the other cases that end in xquit.
          xquit (1);
        case 'a':
          parse_listing_option (argv[optind - 1], optarg);
          break;
        case OPTION_AL:
          // The word "al" is in the long table, so "-al" comes here rather than to case 'a'. Its
          // argument is the file name itself, already without the '='.
          tessa_run.settings.listing_options |= LIST_OPT_SOURCE;
          if (optarg != nullptr)
            tessa_run.settings.listing_file_name = notes_copy_string (optarg);
          break;
        case 'g':
          // The second character is 'g' for a word like "-gfoo" but '-' for "--gen-debug". Only
          // the single-dash form is offered to the target, with whatever followed the letter.
          if (argv[optind - 1][1] == 'g' && ppc_accept_cmdline_option ('g', optarg))
            break;
          // A version outside the table, as in "-gdwarf-6", is read as the letter g with the
          // argument "dwarf-6"; it gets a message of its own before the general one below.
          if (strncmp (argv[optind - 1], "-gdwarf", 7) == 0)
            tessa_fatal_error ("unknown DWARF option %s\n", argv[optind - 1]);
          if (argv[optind - 1][1] == 'g' && optarg != nullptr)
            tessa_fatal_error ("unknown option `%s'", argv[optind - 1]);
          // The version is assigned, not raised: "--gdwarf-5 -g" ends with 2, and "-g --gdwarf-5"
          // with 5.
          tessa_run.settings.debug_format = 5;
          tessa_run.settings.dwarf_version = 2;
          break;
        case OPTION_GSTABS:
        case OPTION_GSTABS_PLUS:
          tessa_run.settings.debug_format = 2;
          tessa_run.settings.stabs_extensions = code == OPTION_GSTABS_PLUS;
          break;
        case OPTION_GDWARF_2:
        case OPTION_GDWARF_3:
        case OPTION_GDWARF_4:
        case OPTION_GDWARF_5:
          tessa_run.settings.debug_format = 5;
          tessa_run.settings.dwarf_version = code == OPTION_GDWARF_2   ? 2
                                         : code == OPTION_GDWARF_3 ? 3
                                         : code == OPTION_GDWARF_4 ? 4
                                                                   : 5;
          break;
        case OPTION_GDWARF_SECTIONS:
          tessa_run.settings.dwarf_sections = true;
          break;
        case OPTION_GDWARF_CIE_VERSION:
          {
            int version = atoi (optarg);
            // atoi gives 0 for text that is not a number, which is refused here along with 2 and
            // anything above 4.
            if (version != 1 && version != 3 && version != 4)
              tessa_fatal_error ("Invalid --gdwarf-cie-version `%s'", optarg);
            tessa_run.settings.cie_version = version;
            // A CIE version also asks for a minimum DWARF version: 1 needs at least 2, while 3 and
            // 4 need at least their own number. With the DWARF version at 2,
            // "--gdwarf-cie-version=4" raises it to 4; a version of 5 is left alone.
            int least = version == 1 ? 2 : version;
            if (tessa_run.settings.dwarf_version < least)
              tessa_run.settings.dwarf_version = least;
          }
          break;
        case OPTION_GSFRAME:
          tessa_run.settings.sframe = true;
          break;
        case OPTION_DEPFILE:
          dependency_file_set (optarg);
          break;
        case OPTION_DEFSYM:
          {
            const char *equals = strchr (optarg, '=');
            if (equals == nullptr)
              tessa_fatal_error ("bad defsym; format is --defsym name=value");
            // "count=3" is stored as the name "count" and the value 3. Each entry goes to the
            // front of the list, which tessa_main later empties and frees once symbols can be
            // created.
            auto *entry = static_cast<defsym_entry *> (xmem_alloc (sizeof (defsym_entry)));
            entry->name = xstr_dup_n (optarg, (size_t) (equals - optarg));
            entry->value = oxel_parse_vma (equals + 1, nullptr, 0);
            entry->next = tessa_run.settings.defsym_list;
            tessa_run.settings.defsym_list = entry;
          }
          break;
        case OPTION_DEBUG_PREFIX_MAP:
          debug_prefix_map_add (optarg);
          break;
        case OPTION_ALTERNATE:
          {
            // An abbreviation of the word is -a with the letters after its 'a'.
            const char *word = argv[optind - 1];
            // The same case serves one or two leading dashes, so they are skipped before the word
            // is compared.
            while (*word == '-')
              ++word;
            if (strcmp (word, "alternate") == 0)
              tessa_run.settings.alternate_macros = true;
            else
              parse_listing_option (word + 1, word + 1);
            break;
          }
        case OPTION_COMPRESS_DEBUG:
          // Without an argument zstd is chosen; a name that is not recognised stops the run
          // instead of falling back to some default.
          if (optarg == nullptr)
            tessa_run.settings.compression = OXEL_COMPRESSION_ZSTD;
          else
            {
              oxel_compression_kind kind = oxel_compression_kind_from_name (optarg);
              if (kind == OXEL_COMPRESSION_UNKNOWN)
                tessa_fatal_error ("Invalid --compress-debug-sections option: `%s'", optarg);
              tessa_run.settings.compression = kind;
            }
          break;
        case OPTION_NOCOMPRESS_DEBUG:
          tessa_run.settings.compression = 0;
          break;
        case 'D':
          tessa_run.settings.debug_messages = true;
          break;
        case OPTION_DUMP_CONFIG:
          fprintf (stderr, "alias = %s\n", TESSA_TARGET_TRIPLE);
          fprintf (stderr, "canonical = %s\n", TESSA_TARGET_TRIPLE);
          fprintf (stderr, "cpu-type = %s\n", TESSA_CPU_TYPE);
          fprintf (stderr, "oxel-target = %s\n", ppc_output_target_name ());
          xquit (0);
        case OPTION_EMULATION:
          tessa_fatal_error ("emulations not handled in this configuration");
        case OPTION_EXECSTACK:
          // Each of these two options clears the other, so at most one is set and the last one
          // given decides. With neither given, finish adds no stack note at all.
          tessa_run.settings.execstack = true;
          tessa_run.settings.noexecstack = false;
          break;
        case OPTION_NOEXECSTACK:
          tessa_run.settings.noexecstack = true;
          tessa_run.settings.execstack = false;
          break;
        case OPTION_SIZE_CHECK:
          if (strcasecmp (optarg, "error") == 0)
            tessa_run.settings.size_check_warning = false;
          else if (strcasecmp (optarg, "warning") == 0)
            tessa_run.settings.size_check_warning = true;
          else
            tessa_fatal_error ("Invalid --size-check= option: `%s'", optarg);
          break;
        case OPTION_ELF_STT_COMMON:
          tessa_run.settings.elf_stt_common = parse_yes_no (optarg, "Invalid --elf-stt-common= option: `%s'");
          break;
        case OPTION_SECTNAME_SUBST:
          tessa_run.settings.sectname_subst = true;
          break;
        case OPTION_ELF_BUILD_NOTES:
          tessa_run.settings.generate_build_notes
            = parse_yes_no (optarg, "Invalid --generate-missing-build-notes option: `%s'");
          break;
        case OPTION_WARN_FATAL:
          // Also undoes an earlier -W. The effect comes in finish, which looks at this flag
          // together with the number of warnings.
          tessa_run.settings.no_warnings = false;
          tessa_run.settings.fatal_warnings = true;
          break;
        // Accepted and ignored, so that command lines which still pass these options keep working.
        case OPTION_HASH_TABLE_SIZE:
        case OPTION_REDUCE_MEMORY_OVERHEADS:
        case OPTION_NOCPP:
        case 'w':
        case 'X':
          break;
        case OPTION_HELP:
          print_usage (stdout);
          xquit (0);
        case OPTION_TARGET_HELP:
          ppc_print_option_summary (stdout);
          xquit (0);
        case 'I':
          include_path_add (optarg);
          break;
        case 'J':
          tessa_run.settings.no_signed_overflow_warnings = true;
          break;
        case 'L':
          tessa_run.settings.keep_locals = true;
          break;
        case OPTION_LISTING_LHS_WIDTH:
          tessa_run.settings.listing_lhs_width = atoi (optarg);
          // The width for continuation lines is kept at least as large as that of the first line:
          // widths of 1 and 1 become 6 and 6 after "--listing-lhs-width=6".
          if (tessa_run.settings.listing_lhs_width > tessa_run.settings.listing_lhs_width2)
            tessa_run.settings.listing_lhs_width2 = tessa_run.settings.listing_lhs_width;
          break;
        case OPTION_LISTING_LHS_WIDTH2:
          {
            int width = atoi (optarg);
            // A continuation width that is not larger than the first line's is ignored without a
            // message, as the help text says for smaller ones.
            if (width > tessa_run.settings.listing_lhs_width)
              tessa_run.settings.listing_lhs_width2 = width;
            break;
          }
        case OPTION_LISTING_RHS_WIDTH:
          tessa_run.settings.listing_rhs_width = atoi (optarg);
          break;
        case OPTION_LISTING_CONT_LINES:
          tessa_run.settings.listing_cont_lines = atoi (optarg);
          break;
        case 'M':
          tessa_run.settings.mri = true;
          break;
        case OPTION_MULTIBYTE_HANDLING:
          // 0 allows such characters, 1 warns about them and 2 warns only for symbols. The last
          // has two spellings, with dashes or with underscores.
          if (strcmp (optarg, "allow") == 0)
            tessa_run.settings.multibyte_handling = 0;
          else if (strcmp (optarg, "warn") == 0)
            tessa_run.settings.multibyte_handling = 1;
          else if (strcmp (optarg, "warn-sym-only") == 0 || strcmp (optarg, "warn_sym_only") == 0)
            tessa_run.settings.multibyte_handling = 2;
          else
            tessa_fatal_error ("unexpected argument to --multibyte-input-option: '%s'", optarg);
          break;
        case OPTION_NO_PAD_SECTIONS:
          tessa_run.settings.no_pad_sections = true;
          break;
        case OPTION_NO_INFO:
          tessa_run.settings.no_info = true;
          break;
        case OPTION_INFO:
          tessa_run.settings.no_info = false;
          break;
        case 'W':
          tessa_run.settings.no_warnings = true;
          break;
        case OPTION_WARN:
          tessa_run.settings.no_warnings = false;
          tessa_run.settings.fatal_warnings = false;
          break;
        case OPTION_STATISTICS:
          tessa_run.settings.statistics = true;
          break;
        case OPTION_STRIP_LOCAL_ABSOLUTE:
          tessa_run.settings.strip_local_absolute = true;
          break;
        case OPTION_VERSION:
          printf ("Veltra assembler %s\n", OXEL_VERSION_TEXT);
          fputs (OXEL_COPYRIGHT_TEXT, stdout);
          printf ("This assembler was configured for a target of `%s'.\n", TESSA_TARGET_TRIPLE);
          xquit (0);
        case 'v':
          // Unlike --version, this prints at once and lets the run go on; repeating -v does not
          // repeat the banner.
          print_version_banner ();
          tessa_run.settings.verbose = true;
          break;
        case OPTION_TRADITIONAL_FORMAT:
          tessa_run.settings.traditional_format = true;
          break;
        case 'o':
          tessa_run.settings.output_name = notes_copy_string (optarg);
          break;
        case 'R':
          tessa_run.settings.rodata_in_text = true;
          break;
        case 'f':
          tessa_run.settings.no_scrub = true;
          break;
        case 'Z':
          tessa_run.settings.keep_bad_output = true;
          break;
        default:
          // Codes without a case above belong to the target. If it refuses too, the option is
          // reported by its long name when index was set, and by its letter otherwise.
          if (ppc_accept_cmdline_option (code, optarg))
            break;
          if (index >= 0)
            {
              if (optarg != nullptr)
                tessa_error ("unrecognized option `--%s=%s'", longopts[index].name, optarg);
              else
                tessa_error ("unrecognized option `--%s'", longopts[index].name);
            }
          else
            tessa_error ("unrecognized option `-%c%s'", code, optarg != nullptr ? optarg : "");
          xquit (1);
        }
    }
}

// An input that is the output file itself would be destroyed by creating the
// output; such a run stops before anything is written.
void
check_output_is_not_input ()
{
  // When stat fails on the output name, typically because the file does not exist yet, there is
  // nothing to overwrite. An inode number of 0 cannot identify a file, so the comparison is
  // skipped then as well.
  struct stat out;
  if (tessa_run.program.input_count == 0 || stat (tessa_run.settings.output_name, &out) != 0 || out.st_ino == 0)
    return;
  for (int i = 0; i < tessa_run.program.input_count; ++i)
    {
      struct stat in;
      // Inode numbers are unique only within one device, so both must agree; this also catches
      // links and different paths to the same file. Only regular files count, so /dev/null may be
      // input and output at once. The empty name is not a path and is passed over.
      if (*tessa_run.program.input_names[i] != '\0' && stat (tessa_run.program.input_names[i], &in) == 0 && S_ISREG (in.st_mode)
          && in.st_ino == out.st_ino && in.st_dev == out.st_dev)
        {
          // The name is saved for the message because the setting is cleared before the error ends
          // the run.
          const char *output = tessa_run.settings.output_name;
          tessa_run.settings.output_name = nullptr;
          tessa_fatal_error ("The input '%s' and output '%s' files are the same", tessa_run.program.input_names[i], output);
        }
    }
}

// Starts the modules that hold the assembly's state. It runs after the options are known and
// before the output is created; the symbol at the end comes last because it needs the symbol table
// and a frag.
void
tessa_init ()
{
  symbol_table_begin ();
  frags_setup ();
  subsegs_setup ();
  reader_begin ();
  source_stack_init ();
  expr_reset ();
  eh_frame_opt_reset ();
  dwarf2dbg_setup ();
  stabs_reset_state ();
  local_symbol_create (".tessaversion.", tessa_run.layout.absolute_section, &tessa_run.layout.predefined_address_frag, 24400);
}

// Gives a standard section of the output the format's applicable flags among MASK.
void
set_standard_flags (segT section, flagword mask)
{
  // The object format states which flags it can express; the others are dropped from MASK, so the
  // callers can list all they would like. A refusal of the remaining ones is treated as an
  // internal error.
  flagword applicable = tessa_run.program.tessa_output->vector->section_flags_mask;
  if (!oxel_set_section_flags (section, applicable & mask))
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// Fetches or creates the named section in the output, lets the object format attach its own data
// to it, and makes its subsection 0 current. A failure of either of the first two steps ends the
// run.
void
std_section_init (const char *name)
{
  asection *section = oxel_obtain_section (tessa_run.program.tessa_output, name);
  if (section == nullptr || !tessa_run.program.tessa_output->vector->init_section (tessa_run.program.tessa_output, section))
    tessa_internal_error (__FILE__, __LINE__, "oxel_std_section_init");
  subseg_enter_named (name, 0);
}

void
create_standard_sections ()
{
  tessa_run.layout.text_section = subseg_enter_named (".text", 0);
  tessa_run.layout.data_section = subseg_enter_named (".data", 0);
  tessa_run.layout.bss_section = subseg_enter_named (".bss", 0);
  set_standard_flags (tessa_run.layout.text_section, ALLOC | LOAD | RELOC | READONLY
                                      | CODE);
  set_standard_flags (tessa_run.layout.data_section, ALLOC | LOAD | RELOC | DATA);
  set_standard_flags (tessa_run.layout.bss_section, ALLOC);
  // Space reserved in .bss takes no room in the file.
  seg_info (tessa_run.layout.bss_section)->flags |= SEGINFO_NO_CONTENTS;
  std_section_init ("*ABS*");
  std_section_init ("*UND*");
  tessa_run.layout.reg_section = subseg_enter_named ("*TESSA `reg' section*", 0);
  tessa_run.layout.expr_section = subseg_enter_named ("*TESSA `expr' section*", 0);
}

// Completes the sections, writes the object and settles the exit status. It leaves through xquit
// on both paths, so the registered hooks still run after it.
[[noreturn]] void
finish ()
{
  ppc_final_abi_flags ();
  // Either option asks for the note section, and its CODE flag carries the answer: set for
  // --execstack, absent for --noexecstack. Linkers read a .note.GNU-stack section without the
  // executable flag as a promise that no executable stack is needed.
  if (tessa_run.settings.execstack || tessa_run.settings.noexecstack)
    {
      segT note = subseg_enter_named (".note.GNU-stack", 0);
      flagword flags = READONLY | (tessa_run.settings.execstack ? CODE : 0);
      if (!oxel_set_section_flags (note, flags))
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }

  // These two may still add contents to sections, so they come before object_file_write.
  dwarf2_finish ();
  cfi_output_frames ();

  // The output counts as unwanted until proven good, so a run that ends early in the code below,
  // or that saw no input file, does not keep it.
  tessa_run.program.keep_output = false;
  if (input_file_seen ())
    {
      object_file_write ();
      // The counts are taken after the object has been written, so that problems found while
      // writing it are included.
      unsigned warnings = tessa_warning_count ();
      unsigned errors = tessa_error_count ();
      char warn_text[40], error_text[40];
      snprintf (warn_text, sizeof warn_text, warnings == 1 ? "%u warning" : "%u warnings", warnings);
      snprintf (error_text, sizeof error_text, errors == 1 ? "%u error" : "%u errors", errors);
      // With 2 warnings and no errors, the added tessa_error makes the exit status a failure, and
      // errors becomes 2 so that the object is not kept. If there were errors already, the status
      // is a failure anyway and no further message is needed. The texts above were built earlier
      // and still show the separate counts.
      if (tessa_run.settings.fatal_warnings && warnings > 0)
        {
          if (errors == 0)
            tessa_error ("%s, treating warnings as errors", warn_text);
          errors += warnings;
        }
      if (errors == 0)
        tessa_run.program.keep_output = true;
      else if (tessa_run.settings.keep_bad_output)
        {
          tessa_run.program.keep_output = true;
          fprintf (stderr, "%s, %s, generating bad object file\n", error_text, warn_text);
        }
    }
  fflush (stderr);
  // The listing is written after failed runs too, before the source stack is released and the
  // status is decided.
  listing_write (tessa_run.settings.listing_file_name, tessa_run.program.full_argc, tessa_run.program.full_argv);
  source_stack_release ();
  if (tessa_error_count () != 0)
    xquit (1);
  // Reached only without errors, so a failed run does not replace an older dependency file.
  dependency_write ();
  xquit (0);
}
}

void
print_version_banner ()
{
  // The flag lives in tessa_run and is shared by all callers, so the banner appears once per run
  // however many of them ask for it.
  bool &printed = tessa_run.version_banner_printed;
  if (printed)
    return;
  printed = true;
  fprintf (stderr, "Veltra assembler version %s (%s) using OXEL version %s\n", TESSA_VERSION,
           TESSA_TARGET_TRIPLE, OXEL_VERSION_TEXT);
}

void
print_usage (FILE *stream)
{
  fprintf (stream, "Usage: %s [option...] [asmfile...]\n", tessa_run.program.tessa_program_name);
  fputs ("Options:\n", stream);
  print_usage_entry (stream, "-a[sub-option...]", "turn on listings");
  // Laid out by hand with 26 leading blanks, the same indent print_usage_entry uses for
  // descriptions.
  fputs ("                          Sub-options [default hls]:\n"
         "                          c      omit false conditionals\n"
         "                          d      omit debugging directives\n"
         "                          g      include general info\n"
         "                          h      include high-level source\n"
         "                          i      include ginsn and synthesized CFI info\n"
         "                          l      include assembly\n"
         "                          m      include macro expansions\n"
         "                          n      omit forms processing\n"
         "                          s      include symbols\n"
         "                          =FILE  list to FILE (must be last sub-option)\n",
         stream);
  print_usage_entry (stream, "--alternate", "initially turn on alternate macro syntax");
  print_usage_entry (stream, "--compress-debug-sections[={none|zlib|zlib-veltra|zlib-gabi|zstd}]",
                     "compress DWARF debug sections");
  fprintf (stream, "%26sDefault: %s\n", "", oxel_compression_kind_name (static_cast<oxel_compression_kind> (0)));
  static constexpr usage_entry entries[] = {
    {"--nocompress-debug-sections", "don't compress DWARF debug sections"},
    {"-D", "produce assembler debugging messages"},
    {"--dump-config", "display how the assembler is configured and then exit"},
    {"--debug-prefix-map OLD=NEW", "map OLD to NEW in debug information"},
    {"--defsym SYM=VAL", "define symbol SYM to given value"},
    {"--execstack", "require executable stack for this object"},
    {"--noexecstack", "don't require executable stack for this object"},
    {"--size-check=[error|warning]", "ELF .size directive check (default --size-check=error)"},
    {nullptr, nullptr},
  };
  for (const usage_entry *e = entries; e->form != nullptr; ++e)
    print_usage_entry (stream, e->form, e->text);
  // Written directly because the default follows the form on the same line, which
  // print_usage_entry would push to the description column or below.
  fprintf (stream, "  --elf-stt-common=[no|yes] (default: no)\n");
  fprintf (stream, "%26sgenerate ELF common symbols with STT_COMMON type\n", "");
  print_usage_entry (stream, "--sectname-subst", "enable section name substitution sequences");
  fprintf (stream, "  --generate-missing-build-notes=[no|yes] (default: no)\n");
  fprintf (stream, "%26sgenerate Veltra Build notes if none are present in the input\n", "");
  static constexpr usage_entry more[] = {
    {"--gsframe", "generate SFrame stack trace information"},
    {"-f", "skip whitespace and comment preprocessing"},
    {"-g, --gen-debug", "generate debugging information"},
    {"--gstabs", "generate STABS debugging information"},
    {"--gstabs+", "generate STABS debug info with Veltra extensions"},
    {"--gdwarf-<N>", "generate DWARF<N> debugging information. 2 <= <N> <= 5"},
    {"--gdwarf-cie-version=<N>", "generate version 1, 3 or 4 DWARF CIEs"},
    {"--gdwarf-sections", "generate per-function section names for DWARF line information"},
    {"--hash-size=<N>", "ignored"},
    {"--help", "show all assembler options"},
    {"--target-help", "show target specific options"},
    {"-I DIR", "add DIR to search list for .include directives"},
    {"-J", "don't warn about signed overflow"},
    {"-K", "warn when differences altered for long displacements"},
    {"-L, --keep-locals", "keep local symbols (e.g. starting with `L')"},
    {"-M, --mri", "assemble in MRI compatibility mode"},
    {"--MD FILE", "write dependency information in FILE (default none)"},
    {"--multibyte-handling=<method>", "what to do with multibyte characters encountered in the input"},
    {"-nocpp", "ignored"},
    {"-no-pad-sections", "do not pad the end of sections to alignment boundaries"},
    {"-o OBJFILE", "name the object-file output OBJFILE (default a.out)"},
    {"-R", "fold data section into text section"},
    {"--reduce-memory-overheads", "ignored"},
    {"--statistics", "print various measured statistics from execution"},
    {"--strip-local-absolute", "strip local absolute symbols"},
    {"--traditional-format", "Use same format as native assembler when possible"},
    {"--version", "print assembler version number and exit"},
    {"-W, --no-warn", "suppress warnings"},
    {"--warn", "don't suppress warnings"},
    {"--fatal-warnings", "treat warnings as errors"},
    {"--no-info", "suppress information messages"},
    {"--info", "don't suppress information messages"},
    {"-w", "ignored"},
    {"-X", "ignored"},
    {"-Z", "generate object file even after errors"},
    {"--listing-lhs-width", "set the width in words of the output data column of\nthe listing"},
    {"--listing-lhs-width2", "set the width in words of the continuation lines\nof the output data column; "
                             "ignored if smaller than\nthe width of the first line"},
    {"--listing-rhs-width", "set the max width in characters of the lines from\nthe source file"},
    {"--listing-cont-lines", "set the maximum number of continuation lines used\nfor the output data column "
                             "of the listing"},
    {nullptr, nullptr},
  };
  for (const usage_entry *e = more; e->form != nullptr; ++e)
    print_usage_entry (stream, e->form, e->text);
  fputs ("  @FILE                   read options from FILE\n", stream);
  // The target's options follow the general ones, as they do in the option tables.
  ppc_print_option_summary (stream);
  fputc ('\n', stream);
  // The address is given only when the help goes to standard output, as it does for --help.
  if (stream == stdout)
    fprintf (stream, "Report bugs to %s\n", bug_report_address);
}

void
print_run_statistics ()
{
  // Subtracts the reading tessa_main takes as its first step. The microseconds are split for
  // printing and the remainder is padded to six digits: 1050000 is shown as 1.050000.
  int64_t used = cpu_time_used_us () - tessa_run.program.start_time_us;
  fprintf (stderr, "%s: total time in assembly: %ld.%06ld\n", tessa_run.program.tessa_program_name, (long) (used / 1000000),
           (long) (used % 1000000));
  subsegs_statistics (stderr);
  fixups_statistics (stderr);
  symbol_table_statistics (stderr);
  reader_statistics (stderr);
}

// The order here matters throughout: the notes storage must exist before parse_args copies strings
// with it, the output before the sections, and the sections before the first input is read. It
// ends in finish and so does not return to its caller.
void
tessa_main (int argc, char **argv)
{
  tessa_run.program.start_time_us = cpu_time_used_us ();
  install_crash_handlers ();
  // Only messages and character types follow the user's locale. Numbers stay in the C locale, so
  // the decimal point does not change with the environment.
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  // Set before the options are read, so that -o can replace it.
  tessa_run.settings.output_name = "a.out";

  // The library answers with the section size it was built with; a different one here would mean
  // that both sides disagree about the layout of a shared structure.
  if (oxel_library_init () != OXEL_ABI_SECTION_SIZE)
    tessa_fatal_error ("liboxel ABI mismatch");
  notes_init ();
  xquit_register_hook (release_notes_at_exit);
  tessa_run.program.tessa_program_name = argv[0];
  xmem_set_program_name (argv[0]);
  xquit_check_standard_output ();
  oxel_record_program_name (argv[0]);
  // Expanded before the arguments are saved and parsed, so options read from an @FILE act like
  // typed ones and the listing receives the full set.
  argv_expand_at_files (&argc, &argv);

  tessa_run.program.full_argc = argc;
  tessa_run.program.full_argv = argv;
  parse_args (argc, argv);
  // A bad option ends the run before the output is created, so that an
  // existing output file is never replaced or removed because of it.
  if (tessa_error_count () != 0)
    xquit (1);
  check_output_is_not_input ();

  tessa_init ();
  // Registered before the output is created, so an exit through xquit from here on, even one
  // during creation, passes through the hook.
  xquit_register_hook (output_file_close);
  output_file_create (tessa_run.settings.output_name);
  if (tessa_run.program.tessa_output == nullptr)
    tessa_internal_error (__FILE__, __LINE__, "tessa_init");
  // Printed from an exit hook, because finish leaves through xquit and control does not come back
  // here.
  if (tessa_run.settings.statistics)
    xquit_register_hook (print_run_statistics);
  dot_symbol_setup ();

  // Newest first, so that the first --defsym of a name is the one left in
  // the hash; volatile, so that the source may still redefine it.
  while (defsym_entry *entry = tessa_run.settings.defsym_list)
    {
      symbolS *symbol
        = symbol_create_chained (entry->name, tessa_run.layout.absolute_section, &tessa_run.layout.zero_address_frag, entry->value);
      symbol_mark_volatile (symbol);
      symbol_hash_enter (symbol);
      // The list moves on before the entry is freed, since its next pointer cannot be read
      // afterwards.
      tessa_run.settings.defsym_list = entry->next;
      free (entry->name);
      free (entry);
    }

  create_standard_sections ();
  // Creating the standard sections leaves one of the internal ones current; source without a
  // section directive belongs in .text.
  subseg_enter_named (".text", 0);
  ppc_setup_target ();
  obj_elf_begin_output ();

  // The inputs are read one after another into the same sections and symbol table, so together
  // they form one object.
  for (int i = 0; i < tessa_run.program.input_count; ++i)
    read_source_file (tessa_run.program.input_names[i]);
  if (tessa_run.program.input_count == 0)
    read_source_file ("");
  cond_check_unterminated (-1);

  finish ();
}

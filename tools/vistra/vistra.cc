// vistra: displays information from object files and archives: file and
// section headers, symbol tables, relocations and section contents.
//
// main reads the command line into dumper_options, checks that some
// display was asked for, dumps each file, then reports -j names that
// matched nothing.
#include "vistra.h"
#include "dwarf.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdio_ext.h>
#include <unistd.h>

#include "argv.h"
#include "demangle.h"
#include "dis-context.h"
#include "getopt.h"
#include "xmem.h"

// The state the whole program shares: apply_option fills it, main settles a few fields after
// parsing, and the displays read it. Fields that don't start as false, null or zero matter most:
// an endian_override of 2 is neither of the values the options store (0 big, 1 little), and
// VMA_UNSET marks an address limit that was not given. C++ wants designated initializers in the
// order the fields are declared, so a new field has to be put in at its matching place.
dumper_options_type dumper_options = {
  .dump_archive_headers = false,
  .target_name = nullptr,
  .demangle = false,
  .demangle_flags = DEMANGLE_PARAMS | DEMANGLE_ANSI,
  .disassemble = false,
  .disassemble_all = false,
  .disassemble_symbol = nullptr,
  .disassemble_zeroes = false,
  .disassembler_options = nullptr,
  .display_file_offsets = false,
  .dump_file_header = false,
  .dump_stabs = false,
  .dump_debugging = false,
  .dump_debugging_tags = false,
  .dump_section_headers = false,
  .source_search_dirs = nullptr,
  .source_search_count = 0,
  .show_formats_info = false,
  .only_sections = nullptr,
  .process_links = false,
  .line_numbers = false,
  .machine_name = nullptr,
  .private_options = nullptr,
  .dump_private_headers = false,
  .dump_dynamic_relocs = false,
  .dump_relocs = false,
  .with_source = false,
  .dump_contents = false,
  .dump_dynamic_symbols = false,
  .dump_symbols = false,
  .unicode_display = 0,
  .show_version = false,
  .dump_dwarf = false,
  .wide_output = false,
  .decompress_dumps = false,
  .adjust_vma = 0,
  .dump_ctf = false,
  .ctf_section_name = nullptr,
  .ctf_parent_name = nullptr,
  .ctf_parent_section_name = nullptr,
  .disassembler_color = 2,
  .endian_override = 2,
  .file_start_context = false,
  .show_inlines = false,
  .insn_width = 0,
  .no_addresses = false,
  .prefix = nullptr,
  .prefix_length = 0,
  .prefix_addresses = false,
  .prefix_strip = 0,
  .dump_sframe = false,
  .sframe_section_name = nullptr,
  .show_all_symbols = false,
  .show_raw_insn = 0,
  .source_comment = nullptr,
  .special_syms = false,
  .start_address = VMA_UNSET,
  .stop_address = VMA_UNSET,
  .visualize_jumps = false,
  .jump_color = false,
  .jump_extended_color = false,
  .suppress_file_heading = false,
  .dump_any_debugging = false,
  .exit_status = 0,
};

namespace
{
// Codes for the long options that have no short letter, or whose effect differs from that of the
// letter. They start at 150 and count up by one, above every ASCII letter ('z' is 122), so
// apply_option can switch over letters and codes together without a clash.
enum : int
{
  OPTION_ENDIAN = 150,
  OPTION_START_ADDRESS,
  OPTION_STOP_ADDRESS,
  OPTION_DWARF,
  OPTION_PREFIX,
  OPTION_PREFIX_STRIP,
  OPTION_INSN_WIDTH,
  OPTION_ADJUST_VMA,
  OPTION_DWARF_DEPTH,
  OPTION_DWARF_CHECK,
  OPTION_DWARF_START,
  OPTION_RECURSE_LIMIT,
  OPTION_NO_RECURSE_LIMIT,
  OPTION_INLINES,
  OPTION_SOURCE_COMMENT,
  OPTION_CTF,
  OPTION_CTF_PARENT,
  OPTION_CTF_PARENT_SECTION,
  OPTION_SFRAME,
  OPTION_VISUALIZE_JUMPS,
  OPTION_DISASSEMBLER_COLOR,
  OPTION_PROCESS_LINKS,
  OPTION_SHOW_RAW_INSN,
  OPTION_NO_SHOW_RAW_INSN,
  OPTION_FILE_START_CONTEXT,
  OPTION_NO_ADDRESSES,
  OPTION_PREFIX_ADDRESSES,
  OPTION_SHOW_ALL_SYMBOLS,
  OPTION_SPECIAL_SYMS
};

// Each flag pointer is null, which makes getopt_long return the last column as its result. Where
// that column is a letter, the long and the short spelling share one case in apply_option. Several
// names may lead to one value, as "headers" and "section-headers" both do to 'h'. The all-null
// entry ends the table and must stay last.
const long_option long_options[] = {
  {"adjust-vma", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ADJUST_VMA},
  {"all-headers", LONG_OPTION_NO_ARGUMENT, nullptr, 'x'},
  {"architecture", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'm'},
  {"archive-headers", LONG_OPTION_NO_ARGUMENT, nullptr, 'a'},
  {"ctf", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_CTF},
  {"ctf-parent", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CTF_PARENT},
  {"ctf-parent-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CTF_PARENT_SECTION},
  {"debugging", LONG_OPTION_NO_ARGUMENT, nullptr, 'g'},
  {"debugging-tags", LONG_OPTION_NO_ARGUMENT, nullptr, 'e'},
  {"decompress", LONG_OPTION_NO_ARGUMENT, nullptr, 'Z'},
  {"demangle", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'C'},
  {"disassemble", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'd'},
  {"disassemble-all", LONG_OPTION_NO_ARGUMENT, nullptr, 'D'},
  {"disassemble-zeroes", LONG_OPTION_NO_ARGUMENT, nullptr, 'z'},
  {"disassembler-color", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DISASSEMBLER_COLOR},
  {"disassembler-options", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'M'},
  {"dwarf", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_DWARF},
  {"dwarf-check", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_DWARF_CHECK},
  {"dwarf-depth", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DWARF_DEPTH},
  {"dwarf-start", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DWARF_START},
  {"dynamic-reloc", LONG_OPTION_NO_ARGUMENT, nullptr, 'R'},
  {"dynamic-syms", LONG_OPTION_NO_ARGUMENT, nullptr, 'T'},
  {"endian", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ENDIAN},
  {"file-headers", LONG_OPTION_NO_ARGUMENT, nullptr, 'f'},
  {"file-offsets", LONG_OPTION_NO_ARGUMENT, nullptr, 'F'},
  {"file-start-context", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_FILE_START_CONTEXT},
  {"full-contents", LONG_OPTION_NO_ARGUMENT, nullptr, 's'},
  {"headers", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'H'},
  {"include", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
  {"info", LONG_OPTION_NO_ARGUMENT, nullptr, 'i'},
  {"inlines", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_INLINES},
  {"insn-width", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_INSN_WIDTH},
  {"line-numbers", LONG_OPTION_NO_ARGUMENT, nullptr, 'l'},
  {"no-addresses", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_ADDRESSES},
  {"no-recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_RECURSE_LIMIT},
  {"no-recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_RECURSE_LIMIT},
  {"no-show-raw-insn", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_SHOW_RAW_INSN},
  {"prefix", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PREFIX},
  {"prefix-addresses", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_PREFIX_ADDRESSES},
  {"prefix-strip", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PREFIX_STRIP},
  {"private", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'P'},
  {"private-headers", LONG_OPTION_NO_ARGUMENT, nullptr, 'p'},
  {"process-links", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_PROCESS_LINKS},
  {"recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_RECURSE_LIMIT},
  {"recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_RECURSE_LIMIT},
  {"reloc", LONG_OPTION_NO_ARGUMENT, nullptr, 'r'},
  {"section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'j'},
  {"section-headers", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"sframe", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_SFRAME},
  {"show-all-symbols", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SHOW_ALL_SYMBOLS},
  {"show-raw-insn", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SHOW_RAW_INSN},
  {"source", LONG_OPTION_NO_ARGUMENT, nullptr, 'S'},
  {"source-comment", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_SOURCE_COMMENT},
  {"special-syms", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SPECIAL_SYMS},
  {"stabs", LONG_OPTION_NO_ARGUMENT, nullptr, 'G'},
  {"start-address", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_START_ADDRESS},
  {"stop-address", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_STOP_ADDRESS},
  {"syms", LONG_OPTION_NO_ARGUMENT, nullptr, 't'},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'b'},
  {"unicode", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'U'},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
  {"visualize-jumps", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_VISUALIZE_JUMPS},
  {"wide", LONG_OPTION_NO_ARGUMENT, nullptr, 'w'},
  {nullptr, 0, nullptr, 0},
};

// Prints the help to STREAM and leaves with STATUS, which also picks how much is shown: 2 stops
// after the list of displays, 1 adds the optional switches, targets and architectures, and 0 adds
// the bug report line as well. Callers rely on it not returning: parse_disassembler_color has no
// return after it, and the 'H' case no break.
[[noreturn]] void
dumper_usage (FILE *stream, int status)
{
  fprintf (stream, "Usage: %s <option(s)> <file(s)>\n", program_name);
  fprintf (stream, " Display information from object <file(s)>.\n");
  fprintf (stream, " At least one of the following switches must be given:\n");
  fputs ("  -a, --archive-headers    Display archive header information\n"
         "  -f, --file-headers       Display the contents of the overall file header\n"
         "  -p, --private-headers    Display object format specific file header contents\n"
         "  -P, --private=OPT,OPT... Display object format specific contents\n"
         "  -h, --[section-]headers  Display the contents of the section headers\n"
         "  -x, --all-headers        Display the contents of all headers\n"
         "  -d, --disassemble        Display assembler contents of executable sections\n"
         "  -D, --disassemble-all    Display assembler contents of all sections\n"
         "      --disassemble=<sym>  Display assembler contents from <sym>\n"
         "  -S, --source             Intermix source code with disassembly\n"
         "      --source-comment[=<txt>] Prefix lines of source code with <txt>\n"
         "  -s, --full-contents      Display the full contents of all sections requested\n"
         "  -Z, --decompress         Decompress section(s) before displaying their contents\n"
         "  -g, --debugging          Display debug information in object file\n"
         "  -e, --debugging-tags     Display debug information using ctags style\n"
         "  -G, --stabs              Display (in raw form) any STABS info in the file\n"
         "  -W, --dwarf[a/=abbrev, A/=addr, r/=aranges, c/=cu_index, L/=decodedline,\n"
         "              f/=frames, F/=frames-interp, g/=gdb_index, i/=info, o/=loc,\n"
         "              m/=macro, p/=pubnames, t/=pubtypes, R/=Ranges, l/=rawline,\n"
         "              s/=str, O/=str-offsets, u/=trace_abbrev, T/=trace_aranges,\n"
         "              U/=trace_info]\n"
         "                           Display the contents of DWARF debug sections\n"
         "  -Wk,--dwarf=links        Display the contents of sections that link to\n"
         "                            separate debuginfo files\n"
         "  -WK,--dwarf=follow-links\n"
         "                           Follow links to separate debug info files (default)\n"
         "  -WN,--dwarf=no-follow-links\n"
         "                           Do not follow links to separate debug info files\n"
         "  -L, --process-links      Display the contents of non-debug sections in\n"
         "                            separate debuginfo files.  (Implies -WK)\n"
         "      --ctf[=SECTION]      Display CTF info from SECTION, (default `.ctf')\n"
         "      --sframe[=SECTION]   Display SFrame info from SECTION, (default '.sframe')\n"
         "  -t, --syms               Display the contents of the symbol table(s)\n"
         "  -T, --dynamic-syms       Display the contents of the dynamic symbol table\n"
         "  -r, --reloc              Display the relocation entries in the file\n"
         "  -R, --dynamic-reloc      Display the dynamic relocation entries in the file\n"
         "  @<file>                  Read options from <file>\n"
         "  -v, --version            Display this program's version number\n"
         "  -i, --info               List object formats and architectures supported\n"
         "  -H, --help               Display this information\n",
         stream);
  // Status 2 comes from main when no display was asked for, so only the switches that would
  // satisfy it are listed.
  if (status != 2)
    {
      fputs ("\n The following switches are optional:\n", stream);
      fputs ("  -b, --target=OXELNAME          Specify the target object format as OXELNAME\n"
             "  -m, --architecture=MACHINE     Specify the target architecture as MACHINE\n"
             "  -j, --section=NAME             Only display information for section NAME\n"
             "  -M, --disassembler-options=OPT Pass text OPT on to the disassembler\n"
             "  -EB --endian=big               Assume big endian format when disassembling\n"
             "  -EL --endian=little            Assume little endian format when disassembling\n"
             "      --file-start-context       Include context from start of file (with -S)\n"
             "  -I, --include=DIR              Add DIR to search list for source files\n"
             "  -l, --line-numbers             Include line numbers and filenames in output\n"
             "  -F, --file-offsets             Include file offsets when displaying information\n"
             "  -C, --demangle[=STYLE]         Decode mangled/processed symbol names\n",
             stream);
      // The second argument is the lead-in for the style list, indented to line up with the
      // --demangle text just above.
      print_demangling_styles (stream, "                                   STYLE can be ");
      fputs ("      --recurse-limit            Enable a limit on recursion whilst demangling\n"
             "                                  (default)\n"
             "      --no-recurse-limit         Disable a limit on recursion whilst demangling\n"
             "  -w, --wide                     Format output for more than 80 columns\n"
             "  -U[d|l|i|x|e|h]                Controls the display of UTF-8 unicode characters\n"
             "  --unicode=[default|locale|invalid|hex|escape|highlight]\n"
             "  -z, --disassemble-zeroes       Do not skip blocks of zeroes when disassembling\n"
             "      --start-address=ADDR       Only process data whose address is >= ADDR\n"
             "      --stop-address=ADDR        Only process data whose address is < ADDR\n"
             "      --no-addresses             Do not print address alongside disassembly\n"
             "      --prefix-addresses         Print complete address alongside disassembly\n"
             "      --[no-]show-raw-insn       Display hex alongside symbolic disassembly\n"
             "      --insn-width=WIDTH         Display WIDTH bytes on a single line for -d\n"
             "      --adjust-vma=OFFSET        Add OFFSET to all displayed section addresses\n"
             "      --show-all-symbols         When disassembling, display all symbols at a\n"
             "                                  given address\n"
             "      --special-syms             Include special symbols in symbol dumps\n"
             "      --inlines                  Print all inlines for source line (with -l)\n"
             "      --prefix=PREFIX            Add PREFIX to absolute paths for -S\n"
             "      --prefix-strip=LEVEL       Strip initial directory names for -S\n"
             "      --dwarf-depth=N            Do not display DIEs at depth N or greater\n"
             "      --dwarf-start=N            Display DIEs starting at offset N\n"
             "      --dwarf-check              Make additional dwarf consistency checks.\n"
             "      --ctf-parent=NAME          Use CTF archive member NAME as the CTF parent\n"
             "      --ctf-parent-section=NAME  Use CTF section NAME as the CTF parent\n"
             "      --visualize-jumps          Visualize jumps by drawing ASCII art lines\n"
             "      --visualize-jumps=color    Use colors in the ASCII art\n"
             "      --visualize-jumps=extended-color\n"
             "                                 Use extended 8-bit color codes\n"
             "      --visualize-jumps=off      Disable jump visualization\n"
             "      --disassembler-color=off   Disable disassembler color output.\n"
             "      --disassembler-color=terminal\n"
             "                                 Enable disassembler color output if displaying on\n"
             "                                  a terminal. (default)\n"
             "      --disassembler-color=on    Enable disassembler color output.\n"
             "      --disassembler-color=extended\n"
             "                                 Use 8-bit colors in disassembler output.\n",
             stream);
      tool_list_targets (program_name, stream);
      tool_list_architectures (program_name, stream);
      dis_print_usage (stream);
      // Only help that was asked for names the report address; after a bad option (status 1) it is
      // left out.
      if (status == 0)
        fprintf (stream, "Report bugs to %s.\n", tool_bug_report_address);
    }
  fflush (stream);
  xquit (status);
}

// Adds NAME to the -j list unless it is there already, so that a repeated -j is reported at most
// once by report_unseen_sections. New records go to the front: "-j .text -j .data" gives the list
// .data, .text. Both the record and its copy of the name belong to the list.
void
add_only_section (const char *name)
{
  for (only_section *record = dumper_options.only_sections; record != nullptr; record = record->next)
    if (strcmp (record->name, name) == 0)
      return;
  only_section *record = static_cast<only_section *> (xmem_alloc (sizeof (only_section)));
  record->name = xstr_dup (name);
  // Set to true by section_named_by_j on a match and read once all files are done.
  record->seen = false;
  record->next = dumper_options.only_sections;
  dumper_options.only_sections = record;
}


// Turns the argument of --disassembler-color into the code kept in dumper_options: 0 for a choice
// that depends on the terminal, 1 for color, 2 for none, 3 for extended color. The 0 is
// provisional, since main replaces it by 1 or 2 after parsing.
int
parse_disassembler_color (const char *text)
{
  struct word
  {
    const char *name;
    int value;
  };
  // Several spellings share a code, and the comparison is exact, so abbreviations such as "ext"
  // are refused.
  static constexpr word words[] = {
    {"off", 2}, {"terminal", 0}, {"on", 1}, {"color", 1}, {"colour", 1},
    {"extended", 3}, {"extended-color", 3}, {"extended-colour", 3},
  };
  for (const word &w : words)
    if (strcmp (text, w.name) == 0)
      return w.value;
  tool_message ("unrecognized argument to --disassembler-color");
  dumper_usage (stderr, 1);
}

// Whether TEXT is a prefix of WORD (the empty text included).
bool
is_prefix_of (const char *text, const char *word)
{
  // Only as many characters as TEXT has are compared. "b" and "big" match "big", while "bigger"
  // does not, because its fourth character meets the end of the word.
  return strncmp (word, text, strlen (text)) == 0;
}

// Applies --visualize-jumps, TEXT being null when no argument was given. All three flags are set
// afresh first, so the last use of the option decides alone: "extended-color" followed by "color"
// leaves jump_extended_color false.
void
set_visualize_jumps (const char *text)
{
  dumper_options.visualize_jumps = true;
  dumper_options.jump_color = false;
  dumper_options.jump_extended_color = false;
  if (text == nullptr)
    return;
  if (strcmp (text, "color") == 0)
    dumper_options.jump_color = true;
  else if (strcmp (text, "extended-color") == 0)
    {
      // Extended color is a refinement of color, so both flags go on together.
      dumper_options.jump_color = true;
      dumper_options.jump_extended_color = true;
    }
  else if (strcmp (text, "off") == 0)
    dumper_options.visualize_jumps = false;
  else
    {
      tool_message ("unrecognized argument to --visualize-option");
      dumper_usage (stderr, 1);
    }
}

// Adds the text of one -M to those before it, joined by a comma: "-M a -M b" hands "a,b" to
// dis_options_normalize. What that returns is stored and later freed, here or at the end of main,
// so it has to be heap memory.
void
add_disassembler_options (const char *text)
{
  char *joined = dumper_options.disassembler_options == nullptr
                   ? xstr_dup (text)
                   : xstr_format ("%s,%s", dumper_options.disassembler_options, text);
  // The old string may go only now, since the joined one was formatted from it.
  free (dumper_options.disassembler_options);
  dumper_options.disassembler_options = dis_options_normalize (joined);
}

// After all files: -j names that matched nowhere.
void
report_unseen_sections ()
{
  // Works on a local pointer to the list, which is both reported on and freed here; after this
  // call there are no -j names left.
  only_section *records = dumper_options.only_sections;
  bool any_seen = false;
  for (only_section *record = records; record != nullptr; record = record->next)
    any_seen |= record->seen;
  // One name that matched is enough to keep this quiet. With "-j .text -j .nope" and a .text
  // section found, nothing is printed and the exit status stays as it was; the messages come only
  // when no name matched at all.
  if (records != nullptr && !any_seen)
    {
      for (only_section *record = records; record != nullptr; record = record->next)
        tool_message ("section '%s' mentioned in a -j option, but not found in any input file", record->name);
      dumper_options.exit_status = 1;
    }
  while (records != nullptr)
    {
      // The link is read before its record is freed.
      only_section *next = records->next;
      free (records->name);
      free (records);
      records = next;
    }
  // A null list means "no -j given" to section_is_selected, and leaves no pointer to the freed
  // records behind.
  dumper_options.only_sections = nullptr;
}

// The last file need not be closed: closing a file opened for reading only
// gives back its memory, mappings and descriptor, which the process is
// about to lose anyway, and for a big object that takes a while.
void
dump_named_file (const char *name, bool last)
{
  // A size below 1 covers an empty file as well as a negative result. The name is given up with
  // exit status 1, but the run goes on to the next one.
  if (tool_file_size (name) < 1)
    {
      dumper_options.exit_status = 1;
      return;
    }
  // The target name is null unless -b was given.
  oxel *file = oxel_open_for_reading (name, dumper_options.target_name);
  if (file == nullptr)
    {
      // Called straight after the failed open, while the library's last error is still the one
      // that belongs to this file.
      tool_report_library_error (name);
      dumper_options.exit_status = 1;
      return;
    }
  dump_file_or_archive (file, 0);
  if (!last)
    oxel_close_file (file);
}
}  // namespace

// Tells whether NAME was given with -j, and marks its record as seen, so asking is itself what
// counts as finding the section. With no -j at all the answer is false; callers therefore test for
// an empty list first, as section_is_selected does. Since it writes to the shared list, it is not
// for use on several threads at once.
bool
section_named_by_j (const char *name)
{
  bool found = false;
  for (only_section *record = dumper_options.only_sections; record != nullptr; record = record->next)
    if (strcmp (record->name, name) == 0)
      {
        // The loop could stop here, as add_only_section keeps the names distinct; going on finds
        // no second match.
        record->seen = true;
        found = true;
      }
  return found;
}

bool
section_is_selected (const asection *section)
{
  // Without -j every section is selected and nothing is marked. The null test has to come first,
  // because section_named_by_j answers false for an empty list.
  return dumper_options.only_sections == nullptr || section_named_by_j (section->name);
}

namespace
{
// Applies one command-line option to the dumper's options; *SEEN_ACTION
// is set by an option that asks for some output.
void
apply_option (int option, bool *seen_action)
{
  dumper_options_type &o = dumper_options;
  switch (option)
    {
    case 'a':
      o.dump_archive_headers = true;
      *seen_action = true;
      break;
    case 'b':
      // The pointer is kept, not a copy. The same goes for the other plain string options here, so
      // the argument vector has to stay in place until the last file is dumped.
      o.target_name = optarg;
      break;
    case 'C':
      o.demangle = true;
      // A style comes only from --demangle=STYLE; the short -C is declared without an argument and
      // leaves optarg null, which keeps the current style.
      if (optarg != nullptr)
        {
          demangle_style style = demangle_style_by_name (optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN)
            tool_fatal ("unknown demangling style `%s'", optarg);
          demangle_style_set (style);
        }
      break;
    case 'D':
      // -D is -d widened to more sections, so both flags are set and code that tests disassemble
      // alone still works.
      o.disassemble = o.disassemble_all = true;
      *seen_action = true;
      break;
    case 'd':
      o.disassemble = true;
      // The symbol comes only from the long --disassemble=SYM. A later plain -d doesn't clear it:
      // "--disassemble=main -d" still has main as its symbol.
      if (optarg != nullptr)
        o.disassemble_symbol = optarg;
      *seen_action = true;
      break;
    case 'E':
      // Meant for -EB and -EL, where the letter after E arrives as the argument of -E. It must
      // match exactly, unlike the argument of --endian.
      if (strcmp (optarg, "B") == 0)
        o.endian_override = 0;
      else if (strcmp (optarg, "L") == 0)
        o.endian_override = 1;
      else
        {
          tool_message ("unrecognized -E option");
          dumper_usage (stderr, 1);
        }
      break;
    case OPTION_ENDIAN:
      // Any leading part of the word will do, such as "b" or "lit". An empty argument matches
      // every word and so means big, which is tested first.
      if (is_prefix_of (optarg, "big"))
        o.endian_override = 0;
      else if (is_prefix_of (optarg, "little"))
        o.endian_override = 1;
      else
        {
          tool_message ("unrecognized --endian type `%s'", optarg);
          dumper_usage (stderr, 1);
        }
      break;
    case 'e':
      // The tags display is a form of the -g display, so that flag is set too, and demangling is
      // switched on with it.
      o.dump_debugging = o.dump_debugging_tags = o.demangle = true;
      *seen_action = true;
      break;
    case 'F':
      o.display_file_offsets = true;
      break;
    case 'f':
      o.dump_file_header = true;
      *seen_action = true;
      break;
    case 'G':
      o.dump_stabs = true;
      *seen_action = true;
      break;
    case 'g':
      o.dump_debugging = true;
      *seen_action = true;
      break;
    case 'H':
      // No break is needed, as dumper_usage doesn't return.
      dumper_usage (stdout, 0);
    case 'h':
      o.dump_section_headers = true;
      *seen_action = true;
      break;
    case 'I':
      // An empty directory name is skipped and takes no place in the list.
      if (optarg[0] != '\0')
        {
          // The array grows by one pointer per -I, starting from null, so xmem_resize has to
          // accept null as realloc does. Only the array is allocated; the names stay in the
          // argument vector.
          o.source_search_dirs = static_cast<const char **> (
            xmem_resize (o.source_search_dirs, (o.source_search_count + 1) * sizeof (const char *)));
          // The old count is the index of the new entry: with two directories stored, the third
          // goes to [2] and the count becomes 3.
          o.source_search_dirs[o.source_search_count++] = optarg;
        }
      break;
    case 'i':
      o.show_formats_info = true;
      *seen_action = true;
      break;
    case 'j':
      // This only narrows a display and doesn't set *seen_action, so -j with nothing else ends in
      // the usage text.
      add_only_section (optarg);
      break;
    case 'L':
      o.process_links = true;
      // The DWARF code keeps this switch in a variable of its own, outside dumper_options.
      dwarf_opt_follow_links = 1;
      break;
    case OPTION_PROCESS_LINKS:
      o.process_links = true;
      break;
    case 'l':
      o.line_numbers = true;
      break;
    case 'M':
      add_disassembler_options (optarg);
      break;
    case 'm':
      o.machine_name = optarg;
      break;
    case 'P':
      o.private_options = optarg;
      *seen_action = true;
      break;
    case 'p':
      o.dump_private_headers = true;
      *seen_action = true;
      break;
    case 'R':
      o.dump_dynamic_relocs = true;
      *seen_action = true;
      break;
    case 'r':
      o.dump_relocs = true;
      *seen_action = true;
      break;
    case 'S':
      // Source lines are shown between disassembled ones, so asking for source asks for
      // disassembly too.
      o.disassemble = o.with_source = true;
      *seen_action = true;
      break;
    case 's':
      o.dump_contents = true;
      *seen_action = true;
      break;
    case 'T':
      o.dump_dynamic_symbols = true;
      *seen_action = true;
      break;
    case 't':
      o.dump_symbols = true;
      *seen_action = true;
      break;
    case 'U':
      o.unicode_display = tool_parse_unicode_mode (optarg);
      break;
    // --version arrives as 'V' through the long option table. It counts as an action, which keeps
    // main from answering a lone -v with the usage text.
    case 'V':
    case 'v':
      o.show_version = true;
      *seen_action = true;
      break;
    // The argument is optional, so letters must be attached: in "-W i" the i is taken as a file
    // name. When the selector returns 0, dump_dwarf is left as it was, yet the option still counts
    // as an action.
    case 'W':
      // No letters means every DWARF display.
      if (optarg == nullptr)
        {
          dwarf_select_all ();
          o.dump_dwarf = true;
        }
      else if (dwarf_select_by_letters (optarg) != 0)
        o.dump_dwarf = true;
      *seen_action = true;
      break;
    // The same as -W, except that the displays are chosen by name rather than by letter.
    case OPTION_DWARF:
      if (optarg == nullptr)
        {
          dwarf_select_all ();
          o.dump_dwarf = true;
        }
      else if (dwarf_select_by_names (optarg) != 0)
        o.dump_dwarf = true;
      *seen_action = true;
      break;
    case 'w':
      o.wide_output = true;
      break;
    case 'x':
      // -x stands for -a -f -h -p -r -t together. The dynamic symbols and relocations are not part
      // of it and still need -T and -R.
      o.dump_private_headers = o.dump_relocs = o.dump_file_header = true;
      o.dump_archive_headers = o.dump_symbols = o.dump_section_headers = true;
      *seen_action = true;
      break;
    case 'Z':
      o.decompress_dumps = true;
      break;
    case 'z':
      o.disassemble_zeroes = true;
      break;
    case OPTION_ADJUST_VMA:
      o.adjust_vma = tool_parse_number (optarg, "--adjust-vma");
      break;
    case OPTION_CTF:
      o.dump_ctf = true;
      // A later --ctf without a section keeps the name given by an earlier one.
      if (optarg != nullptr)
        o.ctf_section_name = optarg;
      *seen_action = true;
      break;
    case OPTION_CTF_PARENT:
      o.ctf_parent_name = optarg;
      break;
    case OPTION_CTF_PARENT_SECTION:
      o.ctf_parent_section_name = optarg;
      break;
    case OPTION_DISASSEMBLER_COLOR:
      o.disassembler_color = parse_disassembler_color (optarg);
      break;
    case OPTION_DWARF_CHECK:
      dwarf_check = true;
      break;
    case OPTION_DWARF_DEPTH:
      {
        // Base 0 lets the number be written in decimal, in hex with 0x, or in octal with a leading
        // 0. Too large a number gives ULONG_MAX, and "-1" wraps round to the same value; both end
        // up at the INT32_MAX limit below.
        unsigned long depth = strtoul (optarg, nullptr, 0);
        dwarf_depth_limit = depth > INT32_MAX ? INT32_MAX : static_cast<int> (depth);
      }
      break;
    case OPTION_DWARF_START:
      dwarf_start_offset = strtoull (optarg, nullptr, 0);
      // Starting at a chosen offset also asks for the file heading to be left out.
      o.suppress_file_heading = true;
      break;
    case OPTION_FILE_START_CONTEXT:
      o.file_start_context = true;
      break;
    case OPTION_INLINES:
      o.show_inlines = true;
      break;
    case OPTION_INSN_WIDTH:
      {
        unsigned long long width = strtoull (optarg, nullptr, 0);
        // Text that is no number reads as 0 and fails the lower bound, while a negative number
        // wraps to a huge one and fails the upper. What passes is 1 to 49, so the cast below can't
        // lose anything.
        if (width < 1 || width > 49)
          tool_fatal ("error: instruction width must be in the range 1 to 49");
        o.insn_width = static_cast<unsigned> (width);
      }
      break;
    case OPTION_NO_ADDRESSES:
      o.no_addresses = true;
      break;
    case OPTION_RECURSE_LIMIT:
      // The flag says "no limit", hence enabling the limit clears it. The last of the two options
      // wins.
      o.demangle_flags &= ~DEMANGLE_NO_RECURSE_LIMIT;
      break;
    case OPTION_NO_RECURSE_LIMIT:
      o.demangle_flags |= DEMANGLE_NO_RECURSE_LIMIT;
      break;
    case OPTION_SHOW_RAW_INSN:
      // A three-way setting: 1 forces the raw bytes on, -1 forces them off, and the initial 0
      // records that neither option was given.
      o.show_raw_insn = 1;
      break;
    case OPTION_NO_SHOW_RAW_INSN:
      o.show_raw_insn = -1;
      break;
    case OPTION_PREFIX:
      {
        o.prefix = optarg;
        size_t length = strlen (optarg);
        // Trailing slashes are left out of the length but stay in the string: "/src//" has 6
        // characters and a prefix_length of 4, and "/" alone has 0. Code that uses the prefix must
        // go by prefix_length and not by strlen.
        while (length > 0 && optarg[length - 1] == '/')
          length--;
        o.prefix_length = length > INT32_MAX ? INT32_MAX : static_cast<int> (length);
      }
      break;
    case OPTION_PREFIX_ADDRESSES:
      o.prefix_addresses = true;
      break;
    case OPTION_PREFIX_STRIP:
      {
        // Decimal only, and text without leading digits counts as 0, which strips nothing.
        long value = strtol (optarg, nullptr, 10);
        if (value < 0)
          tool_fatal ("error: prefix strip must be non-negative");
        // A long can be wider than the int field, so larger values are held at INT32_MAX instead
        // of being cut off.
        o.prefix_strip = value > INT32_MAX ? INT32_MAX : static_cast<int> (value);
      }
      break;
    case OPTION_SFRAME:
      o.dump_sframe = true;
      if (optarg != nullptr)
        o.sframe_section_name = optarg;
      *seen_action = true;
      break;
    case OPTION_SHOW_ALL_SYMBOLS:
      o.show_all_symbols = true;
      break;
    case OPTION_SOURCE_COMMENT:
      o.disassemble = o.with_source = true;
      // The option may be repeated; the copy from an earlier use is released first, and on the
      // first use this frees null, which does nothing.
      free (o.source_comment);
      // The default "# " is duplicated as well, so that the field holds heap memory in either case
      // and can be freed without asking where it came from.
      o.source_comment = xstr_dup (optarg != nullptr ? sanitize_for_display (optarg) : "# ");
      *seen_action = true;
      break;
    case OPTION_SPECIAL_SYMS:
      o.special_syms = true;
      break;
    case OPTION_START_ADDRESS:
      o.start_address = tool_parse_number (optarg, "--start-address");
      // The two limits can come in either order, so each case checks against the other if that one
      // is already set. Equal addresses are refused too: --start-address=0x10 with
      // --stop-address=0x10 ends the run whichever comes first.
      if (o.stop_address != VMA_UNSET && o.stop_address <= o.start_address)
        tool_fatal ("error: the start address should be before the end address");
      break;
    case OPTION_STOP_ADDRESS:
      o.stop_address = tool_parse_number (optarg, "--stop-address");
      if (o.start_address != VMA_UNSET && o.start_address >= o.stop_address)
        tool_fatal ("error: the stop address should be after the start address");
      break;
    case OPTION_VISUALIZE_JUMPS:
      set_visualize_jumps (optarg);
      break;
    default:
      // getopt_long returns '?' for an unknown option or a missing argument, and that lands here.
      // So would a code added to the option table without a case of its own.
      dumper_usage (stderr, 1);
    }
}
}

int
main (int argc, char **argv)
{
  // Only messages and character handling follow the user's locale; numbers keep the format of the
  // C locale.
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  // Gets the addresses of both and so may replace them; it has to run before getopt_long or
  // anything else looks at the arguments.
  tool_begin (&argc, &argv);
  tool_check_library_abi ();
  tool_set_default_target ();

  dumper_options_type &o = dumper_options;
  bool seen_action = false;
  int option;
  // One colon after a letter means a required argument, two an optional one that must be attached.
  // C and d have none, so their arguments can only be given in the long form.
  while ((option = getopt_long (argc, argv, "CDE:FGHI:LM:P:RSTU:VW::Zab:defghij:lm:prstvwxz", long_options,
                                nullptr))
         != -1)
    apply_option (option, &seen_action);

  // Settled only after all options are read, so that a later --disassembler-color can still
  // override "terminal". With output sent to a pipe or a file, 0 becomes 2 and color is off.
  if (o.disassembler_color == 0)
    o.disassembler_color = isatty (STDOUT_FILENO) ? 1 : 2;
  if (o.show_version)
    tool_print_version ("vistra");
  // Options such as -w or -C only shape a display, so a command line made of these alone gets the
  // short usage text and status 2.
  if (!seen_action)
    dumper_usage (stderr, 2);
  // Worked out once here, so that later code can test one flag instead of these four.
  o.dump_any_debugging = o.process_links || o.dump_debugging || o.dump_dwarf || o.with_source;

  // Static because the stream goes on using this memory until it is closed at exit, after main has
  // returned. Its 65536 bytes are fully buffered, even on a terminal.
  static char output_buffer[1 << 16];
  setvbuf (stdout, output_buffer, _IOFBF, sizeof output_buffer);
  // Only this thread writes to standard output: a listing of many lines
  // need not take the stream's lock for each piece it writes.
  __fsetlocking (stdout, FSETLOCKING_BYCALLER);
  // Listing the supported formats takes the place of the file displays: with -i, file names on the
  // command line are not opened. Otherwise each operand from optind on is dumped in turn, or a.out
  // when there are none, and the last is marked so that it can be left open.
  if (o.show_formats_info)
    o.exit_status = tool_print_target_table () ? 1 : 0;
  else if (optind == argc)
    dump_named_file ("a.out", true);
  else
    for (int i = optind; i < argc; i++)
      dump_named_file (argv[i], i == argc - 1);

  // Has to wait for the last file, since a -j name may match in any of them, and has to come
  // before the return, since it can still change the exit status.
  report_unseen_sections ();
  xflush_standard_output ();
  free (o.disassembler_options);
  free (o.source_comment);
  // Frees the array alone; the directory names in it belong to the argument vector.
  free (o.source_search_dirs);
  // A failure in one file doesn't stop the others but sets this to 1, so it tells whether anything
  // went wrong during the run.
  return o.exit_status;
}

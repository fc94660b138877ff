// transo: copies an object file, executable or archive, converting its format
// and editing its sections on the way; strip (the same sources built with the
// strip flag) removes symbols and sections from many files in place. This
// file is the entry: the mode, the options, the section rules, and the two
// flows that hand each input to the file copier and put its output in place.
// An output that is the input (by name or by identity) is written to a
// temporary beside it first, and the exit hook removes every temporary the
// run still holds, whatever way it ends.
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "argv.h"
#include "filenames.h"
#include "fnmatch.h"
#include "getopt.h"
#include "output-files.h"
#include "tool-helpers.h"
#include "transo.h"
#include "xmem.h"

#ifndef PROGRAM_IS_STRIP
// Zero builds transo and a positive value builds strip. A negative value leaves the choice to
// main, which looks at the program's name.
#define PROGRAM_IS_STRIP 0
#endif

// The one set of options shared by the option parser, the symbol filter and the file copier. The
// option loops fill it before the first file is copied.
transo_settings transo;

namespace
{
// A variable and not the macro itself, because main replaces a negative value once the program
// name is known.
int strip_flag = PROGRAM_IS_STRIP;

// Temporary files and directories of this run, removed by the exit hook
// unless they were handed on.
struct temporary
{
  std::string path;
  // Selects rmdir over file removal at exit; rmdir works on an empty directory only.
  bool directory;
  // Forgotten entries are flagged and not erased, because erasing would shift the positions that
  // temporary_places records.
  bool forgotten;
};
// Kept in the order of creation, which remove_temporaries relies on.
std::vector<temporary> temporaries;
// Where each path still tracked lies in the list: an archive copy tracks a
// file per member and forgets them all at the end.
std::unordered_map<std::string, std::vector<size_t>> temporary_places;

// Goes backwards so that files made inside a temporary directory, and tracked after it, are gone
// before rmdir is tried on the directory.
void
remove_temporaries ()
{
  for (auto it = temporaries.rbegin (); it != temporaries.rend (); ++it)
    {
      if (it->forgotten)
        continue;
      if (it->directory)
        rmdir (it->path.c_str ());
      else
        remove_if_regular_file (it->path.c_str ());
    }
  temporaries.clear ();
  temporary_places.clear ();
}

// The exit hook. The temporaries come first because they are what would remain on disk; the rest
// is memory. The pointers are nulled, so a second call finds nothing left to release.
void
release_everything ()
{
  remove_temporaries ();
  htab_table **tables[] = {&transo.strip_names,      &transo.strip_unneeded_names, &transo.keep_names,
                           &transo.localize_names,   &transo.globalize_names,      &transo.keep_global_names,
                           &transo.weaken_names,     &transo.redefine_names,       &transo.redefine_targets};
  for (htab_table **t : tables)
    if (*t != nullptr)
      {
        htab_destroy (*t);
        *t = nullptr;
      }
  // Both pointers may name the same array, and it must then be freed once only.
  if (transo.output_symbols != transo.input_symbols)
    free (transo.output_symbols);
  free (transo.input_symbols);
  transo.input_symbols = transo.output_symbols = nullptr;
}

// Starts at 300, above the character codes, so the value of an option without a short letter
// cannot collide with a letter in the option switches.
enum : int
{
  OPTION_ADD_SECTION = 300,
  OPTION_ADD_SYMBOL,
  OPTION_ADD_DEBUGLINK,
  OPTION_ALT_MACH_CODE,
  OPTION_CHANGE_ADDRESSES,
  OPTION_CHANGE_LEADING_CHAR,
  OPTION_CHANGE_SECTION_ADDRESS,
  OPTION_CHANGE_SECTION_LMA,
  OPTION_CHANGE_SECTION_VMA,
  OPTION_CHANGE_START,
  OPTION_CHANGE_WARNINGS,
  OPTION_COMPRESS_DEBUG_SECTIONS,
  OPTION_DEBUGGING,
  OPTION_DECOMPRESS_DEBUG_SECTIONS,
  OPTION_DUMP_SECTION,
  OPTION_ELF_STT_COMMON,
  OPTION_EXTRACT_DWO,
  OPTION_EXTRACT_SYMBOL,
  OPTION_FILE_ALIGNMENT,
  OPTION_FORMATS_INFO,
  OPTION_GAP_FILL,
  OPTION_GLOBALIZE_SYMBOL,
  OPTION_GLOBALIZE_SYMBOLS,
  OPTION_HEAP,
  OPTION_IMAGE_BASE,
  OPTION_IMPURE,
  OPTION_INTERLEAVE_WIDTH,
  OPTION_KEEP_FILE_SYMBOLS,
  OPTION_KEEP_GLOBAL_SYMBOLS,
  OPTION_KEEP_SECTION,
  OPTION_KEEP_SECTION_SYMBOLS,
  OPTION_KEEP_SYMBOLS,
  OPTION_LOCALIZE_HIDDEN,
  OPTION_LOCALIZE_SYMBOLS,
  OPTION_LONG_SECTION_NAMES,
  OPTION_NO_CHANGE_WARNINGS,
  OPTION_NO_MERGE_NOTES,
  OPTION_ONLY_KEEP_DEBUG,
  OPTION_PAD_TO,
  OPTION_PREFIX_ALLOC_SECTIONS,
  OPTION_PREFIX_SECTIONS,
  OPTION_PREFIX_SYMBOLS,
  OPTION_PURE,
  OPTION_READONLY_TEXT,
  OPTION_REDEFINE_SYM,
  OPTION_REDEFINE_SYMS,
  OPTION_REMOVE_LEADING_CHAR,
  OPTION_REMOVE_RELOCS,
  OPTION_RENAME_SECTION,
  OPTION_REVERSE_BYTES,
  OPTION_SECTION_ALIGNMENT,
  OPTION_SET_SECTION_ALIGNMENT,
  OPTION_SET_SECTION_FLAGS,
  OPTION_SET_START,
  OPTION_SREC_FORCES3,
  OPTION_SREC_LEN,
  OPTION_STACK,
  OPTION_STRIP_DWO,
  OPTION_STRIP_SECTION_HEADERS,
  OPTION_STRIP_SYMBOLS,
  OPTION_STRIP_UNNEEDED,
  OPTION_STRIP_UNNEEDED_SYMBOL,
  OPTION_STRIP_UNNEEDED_SYMBOLS,
  OPTION_SUBSYSTEM,
  OPTION_UPDATE_SECTION,
  OPTION_VERILOG_DATA_WIDTH,
  OPTION_WEAKEN,
  OPTION_WEAKEN_SYMBOLS,
  OPTION_WRITABLE_TEXT,
};

// The null third field makes getopt_long return the last field as the option's value, so synonyms
// such as --format and --target simply share one. The row of nulls ends the table. The letters are
// strip's own: 's' strips all and 'S' strips debugging.
constexpr long_option strip_options[] = {
  {"disable-deterministic-archives", LONG_OPTION_NO_ARGUMENT, nullptr, 'U'},
  {"discard-all", LONG_OPTION_NO_ARGUMENT, nullptr, 'x'},
  {"discard-locals", LONG_OPTION_NO_ARGUMENT, nullptr, 'X'},
  {"enable-deterministic-archives", LONG_OPTION_NO_ARGUMENT, nullptr, 'D'},
  {"format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"info", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_FORMATS_INFO},
  {"input-format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
  {"input-target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
  {"keep-file-symbols", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_KEEP_FILE_SYMBOLS},
  {"keep-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_KEEP_SECTION},
  {"keep-section-symbols", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_KEEP_SECTION_SYMBOLS},
  {"keep-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'K'},
  {"merge-notes", LONG_OPTION_NO_ARGUMENT, nullptr, 'M'},
  {"no-merge-notes", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_MERGE_NOTES},
  {"only-keep-debug", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_ONLY_KEEP_DEBUG},
  {"output-file", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'o'},
  {"output-format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
  {"output-target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
  {"preserve-dates", LONG_OPTION_NO_ARGUMENT, nullptr, 'p'},
  {"remove-relocations", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_REMOVE_RELOCS},
  {"remove-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'R'},
  {"strip-all", LONG_OPTION_NO_ARGUMENT, nullptr, 's'},
  {"strip-debug", LONG_OPTION_NO_ARGUMENT, nullptr, 'S'},
  {"strip-dwo", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_DWO},
  {"strip-section-headers", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_SECTION_HEADERS},
  {"strip-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'N'},
  {"strip-unneeded", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_UNNEEDED},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
  {"verbose", LONG_OPTION_NO_ARGUMENT, nullptr, 'v'},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
  {"wildcard", LONG_OPTION_NO_ARGUMENT, nullptr, 'w'},
  {nullptr, 0, nullptr, 0},
};

// The letters differ from those in strip_options: here --strip-all is 'S' and --strip-debug is
// 'g', while 's' and 'd' name formats in the option string of copy_main. --interleave and
// --compress-debug-sections take an optional argument, so optarg can be null for those two.
constexpr long_option copy_options[] = {
  {"add-veltra-debuglink", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ADD_DEBUGLINK},
  {"add-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ADD_SECTION},
  {"add-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ADD_SYMBOL},
  {"adjust-section-vma", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
  {"adjust-start", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_START},
  {"adjust-vma", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_ADDRESSES},
  {"adjust-warnings", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_CHANGE_WARNINGS},
  {"alt-machine-code", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ALT_MACH_CODE},
  {"binary-architecture", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'B'},
  {"byte", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'b'},
  {"change-addresses", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_ADDRESSES},
  {"change-leading-char", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_CHANGE_LEADING_CHAR},
  {"change-section-address", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
  {"change-section-lma", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_SECTION_LMA},
  {"change-section-vma", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_SECTION_VMA},
  {"change-start", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_CHANGE_START},
  {"change-warnings", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_CHANGE_WARNINGS},
  {"compress-debug-sections", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, OPTION_COMPRESS_DEBUG_SECTIONS},
  {"debugging", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_DEBUGGING},
  {"decompress-debug-sections", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_DECOMPRESS_DEBUG_SECTIONS},
  {"disable-deterministic-archives", LONG_OPTION_NO_ARGUMENT, nullptr, 'U'},
  {"discard-all", LONG_OPTION_NO_ARGUMENT, nullptr, 'x'},
  {"discard-locals", LONG_OPTION_NO_ARGUMENT, nullptr, 'X'},
  {"dump-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_DUMP_SECTION},
  {"elf-stt-common", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_ELF_STT_COMMON},
  {"enable-deterministic-archives", LONG_OPTION_NO_ARGUMENT, nullptr, 'D'},
  {"extract-dwo", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_EXTRACT_DWO},
  {"extract-symbol", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_EXTRACT_SYMBOL},
  {"file-alignment", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_FILE_ALIGNMENT},
  {"format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
  {"gap-fill", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_GAP_FILL},
  {"globalize-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_GLOBALIZE_SYMBOL},
  {"globalize-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_GLOBALIZE_SYMBOLS},
  {"heap", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_HEAP},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"image-base", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_IMAGE_BASE},
  {"impure", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_IMPURE},
  {"info", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_FORMATS_INFO},
  {"input-format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
  {"input-target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'I'},
  {"interleave", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'i'},
  {"interleave-width", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_INTERLEAVE_WIDTH},
  {"keep-file-symbols", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_KEEP_FILE_SYMBOLS},
  {"keep-global-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'G'},
  {"keep-global-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_KEEP_GLOBAL_SYMBOLS},
  {"keep-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_KEEP_SECTION},
  {"keep-section-symbols", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_KEEP_SECTION_SYMBOLS},
  {"keep-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'K'},
  {"keep-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_KEEP_SYMBOLS},
  {"localize-hidden", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_LOCALIZE_HIDDEN},
  {"localize-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'L'},
  {"localize-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LOCALIZE_SYMBOLS},
  {"long-section-names", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_LONG_SECTION_NAMES},
  {"merge-notes", LONG_OPTION_NO_ARGUMENT, nullptr, 'M'},
  {"no-adjust-warnings", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_CHANGE_WARNINGS},
  {"no-change-warnings", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_CHANGE_WARNINGS},
  {"no-merge-notes", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_MERGE_NOTES},
  {"only-keep-debug", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_ONLY_KEEP_DEBUG},
  {"only-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'j'},
  {"output-format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
  {"output-target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'O'},
  {"pad-to", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PAD_TO},
  {"prefix-alloc-sections", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PREFIX_ALLOC_SECTIONS},
  {"prefix-sections", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PREFIX_SECTIONS},
  {"prefix-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PREFIX_SYMBOLS},
  {"preserve-dates", LONG_OPTION_NO_ARGUMENT, nullptr, 'p'},
  {"pure", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_PURE},
  {"readonly-text", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_READONLY_TEXT},
  {"redefine-sym", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_REDEFINE_SYM},
  {"redefine-syms", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_REDEFINE_SYMS},
  {"remove-leading-char", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_REMOVE_LEADING_CHAR},
  {"remove-relocations", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_REMOVE_RELOCS},
  {"remove-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'R'},
  {"rename-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_RENAME_SECTION},
  {"reverse-bytes", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_REVERSE_BYTES},
  {"section-alignment", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SECTION_ALIGNMENT},
  {"set-section-alignment", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SET_SECTION_ALIGNMENT},
  {"set-section-flags", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SET_SECTION_FLAGS},
  {"set-start", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SET_START},
  {"srec-forceS3", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SREC_FORCES3},
  {"srec-len", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SREC_LEN},
  {"stack", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_STACK},
  {"strip-all", LONG_OPTION_NO_ARGUMENT, nullptr, 'S'},
  {"strip-debug", LONG_OPTION_NO_ARGUMENT, nullptr, 'g'},
  {"strip-dwo", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_DWO},
  {"strip-section-headers", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_SECTION_HEADERS},
  {"strip-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'N'},
  {"strip-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_STRIP_SYMBOLS},
  {"strip-unneeded", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_STRIP_UNNEEDED},
  {"strip-unneeded-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_STRIP_UNNEEDED_SYMBOL},
  {"strip-unneeded-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_STRIP_UNNEEDED_SYMBOLS},
  {"subsystem", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_SUBSYSTEM},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'F'},
  {"update-section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_UPDATE_SECTION},
  {"verbose", LONG_OPTION_NO_ARGUMENT, nullptr, 'v'},
  {"verilog-data-width", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_VERILOG_DATA_WIDTH},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
  {"weaken", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_WEAKEN},
  {"weaken-symbol", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'W'},
  {"weaken-symbols", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_WEAKEN_SYMBOLS},
  {"wildcard", LONG_OPTION_NO_ARGUMENT, nullptr, 'w'},
  {"writable-text", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_WRITABLE_TEXT},
  {nullptr, 0, nullptr, 0},
};

// Does not return, which is why the switch cases that call it need no break. Status 0 goes with
// help that was asked for and adds the address for bug reports; a usage error passes stderr and 1.
[[noreturn]] void
strip_usage (FILE *s, int status)
{
  fprintf (s, "Usage: %s <option(s)> in-file(s)\n", program_name);
  fputs (" Removes symbols and sections from files\n"
         " The options are:\n"
         "  -I --input-target=<oxelname>     Assume input file is in format <oxelname>\n"
         "  -O --output-target=<oxelname>    Create an output file in format <oxelname>\n"
         "  -F --target=<oxelname>           Set both input and output format to <oxelname>\n"
         "  -p --preserve-dates              Copy modified/access timestamps to the output\n"
         "  -D --enable-deterministic-archives\n"
         "                                   Produce deterministic output when stripping archives (default)\n"
         "  -U --disable-deterministic-archives\n"
         "                                   Disable -D behavior\n"
         "  -R --remove-section=<name>       Also remove section <name> from the output\n"
         "     --remove-relocations <name>   Remove relocations from section <name>\n"
         "     --strip-section-headers       Strip section headers from the output\n"
         "  -s --strip-all                   Remove all symbol and relocation information\n"
         "  -g -S -d --strip-debug           Remove all debugging symbols & sections\n"
         "     --strip-dwo                   Remove all DWO sections\n"
         "     --strip-unneeded              Remove all symbols not needed by relocations\n"
         "     --only-keep-debug             Strip everything but the debug information\n"
         "  -M  --merge-notes                Remove redundant entries in note sections (default)\n"
         "      --no-merge-notes             Do not attempt to remove redundant notes\n"
         "  -N --strip-symbol=<name>         Do not copy symbol <name>\n"
         "     --keep-section=<name>         Do not strip section <name>\n"
         "  -K --keep-symbol=<name>          Do not strip symbol <name>\n"
         "     --keep-section-symbols        Do not strip section symbols\n"
         "     --keep-file-symbols           Do not strip file symbol(s)\n"
         "  -w --wildcard                    Permit wildcard in symbol comparison\n"
         "  -x --discard-all                 Remove all non-global symbols\n"
         "  -X --discard-locals              Remove any compiler-generated symbols\n"
         "  -v --verbose                     List all object files modified\n"
         "  -V --version                     Display this program's version number\n"
         "  -h --help                        Display this output\n"
         "     --info                        List object formats & architectures supported\n"
         "  -o <file>                        Place stripped output into <file>\n",
         s);
  tool_list_targets (program_name, s);
  if (status == 0)
    fprintf (s, "Report bugs to %s\n", tool_bug_report_address);
  xquit (status);
}

// The counterpart of strip_usage for transo, and it does not return either. The text is written by
// hand, so a change to copy_options or to the apply functions has to be repeated here.
[[noreturn]] void
copy_usage (FILE *s, int status)
{
  fprintf (s, "Usage: %s [option(s)] in-file [out-file]\n", program_name);
  fputs (" Copies a binary file, possibly transforming it in the process\n"
         " The options are:\n"
         "  -I --input-target <oxelname>      Assume input file is in format <oxelname>\n"
         "  -O --output-target <oxelname>     Create an output file in format <oxelname>\n"
         "  -B --binary-architecture <arch>   Set output arch, when input is arch-less\n"
         "  -F --target <oxelname>            Set both input and output format to <oxelname>\n"
         "     --debugging                    Convert debugging information, if possible\n"
         "  -p --preserve-dates               Copy modified/access timestamps to the output\n"
         "  -D --enable-deterministic-archives\n"
         "                                   Produce deterministic output when stripping archives (default)\n"
         "  -U --disable-deterministic-archives\n"
         "                                   Disable -D behavior\n"
         "  -j --only-section <name>          Only copy section <name> into the output\n"
         "     --add-veltra-debuglink=<file>  Add section .gnu_debuglink linking to <file>\n"
         "  -R --remove-section <name>        Remove section <name> from the output\n"
         "     --remove-relocations <name>    Remove relocations from section <name>\n"
         "     --strip-section-headers        Strip section header from the output\n"
         "  -S --strip-all                    Remove all symbol and relocation information\n"
         "  -g --strip-debug                  Remove all debugging symbols & sections\n"
         "     --strip-dwo                    Remove all DWO sections\n"
         "     --strip-unneeded               Remove all symbols not needed by relocations\n"
         "  -N --strip-symbol <name>          Do not copy symbol <name>\n"
         "     --strip-unneeded-symbol <name>\n"
         "                                    Do not copy symbol <name> unless needed by\n"
         "                                      relocations\n"
         "     --only-keep-debug              Strip everything but the debug information\n"
         "     --extract-dwo                  Copy only DWO sections\n"
         "     --extract-symbol               Remove section contents but keep symbols\n"
         "     --keep-section <name>          Do not strip section <name>\n"
         "  -K --keep-symbol <name>           Do not strip symbol <name>\n"
         "     --keep-section-symbols         Do not strip section symbols\n"
         "     --keep-file-symbols            Do not strip file symbol(s)\n"
         "     --localize-hidden              Turn all ELF hidden symbols into locals\n"
         "  -L --localize-symbol <name>       Force symbol <name> to be marked as a local\n"
         "     --globalize-symbol <name>      Force symbol <name> to be marked as a global\n"
         "  -G --keep-global-symbol <name>    Localize all symbols except <name>\n"
         "  -W --weaken-symbol <name>         Force symbol <name> to be marked as a weak\n"
         "     --weaken                       Force all global symbols to be marked as weak\n"
         "  -w --wildcard                     Permit wildcard in symbol comparison\n"
         "  -x --discard-all                  Remove all non-global symbols\n"
         "  -X --discard-locals               Remove any compiler-generated symbols\n"
         "  -i --interleave[=<number>]        Only copy N out of every <number> bytes\n"
         "     --interleave-width <number>    Set N for --interleave\n"
         "  -b --byte <num>                   Select byte <num> in every interleaved block\n"
         "     --gap-fill <val>               Fill gaps between sections with <val>\n"
         "     --pad-to <addr>                Pad the last section up to address <addr>\n"
         "     --set-start <addr>             Set the start address to <addr>\n"
         "    {--change-start|--adjust-start} <incr>\n"
         "                                    Add <incr> to the start address\n"
         "    {--change-addresses|--adjust-vma} <incr>\n"
         "                                    Add <incr> to LMA, VMA and start addresses\n"
         "    {--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>\n"
         "                                    Change LMA and VMA of section <name> by <val>\n"
         "     --change-section-lma <name>{=|+|-}<val>\n"
         "                                    Change the LMA of section <name> by <val>\n"
         "     --change-section-vma <name>{=|+|-}<val>\n"
         "                                    Change the VMA of section <name> by <val>\n"
         "    {--[no-]change-warnings|--[no-]adjust-warnings}\n"
         "                                    Warn if a named section does not exist\n"
         "     --set-section-flags <name>=<flags>\n"
         "                                    Set section <name>'s properties to <flags>\n"
         "     --set-section-alignment <name>=<align>\n"
         "                                    Set section <name>'s alignment to <align> bytes\n"
         "     --add-section <name>=<file>    Add section <name> found in <file> to output\n"
         "     --update-section <name>=<file>\n"
         "                                    Update contents of section <name> with\n"
         "                                    contents found in <file>\n"
         "     --dump-section <name>=<file>   Dump the contents of section <name> into <file>\n"
         "     --rename-section <old>=<new>[,<flags>] Rename section <old> to <new>\n"
         "     --long-section-names {enable|disable|keep}\n"
         "                                    Handle long section names in Coff objects.\n"
         "     --change-leading-char          Force output format's leading character style\n"
         "     --remove-leading-char          Remove leading character from global symbols\n"
         "     --reverse-bytes=<num>          Reverse <num> bytes at a time, in output sections with content\n"
         "     --redefine-sym <old>=<new>     Redefine symbol name <old> to <new>\n"
         "     --redefine-syms <file>         --redefine-sym for all symbol pairs \n"
         "                                      listed in <file>\n"
         "     --srec-len <number>            Restrict the length of generated Srecords\n"
         "     --srec-forceS3                 Restrict the type of generated Srecords to S3\n"
         "     --strip-symbols <file>         -N for all symbols listed in <file>\n"
         "     --strip-unneeded-symbols <file>\n"
         "                                    --strip-unneeded-symbol for all symbols listed\n"
         "                                      in <file>\n"
         "     --keep-symbols <file>          -K for all symbols listed in <file>\n"
         "     --localize-symbols <file>      -L for all symbols listed in <file>\n"
         "     --globalize-symbols <file>     --globalize-symbol for all in <file>\n"
         "     --keep-global-symbols <file>   -G for all symbols listed in <file>\n"
         "     --weaken-symbols <file>        -W for all symbols listed in <file>\n"
         "     --add-symbol <name>=[<section>:]<value>[,<flags>]  Add a symbol\n"
         "     --alt-machine-code <index>     Use the target's <index>'th alternative machine\n"
         "     --writable-text                Mark the output text as writable\n"
         "     --readonly-text                Make the output text write protected\n"
         "     --pure                         Mark the output file as demand paged\n"
         "     --impure                       Mark the output file as impure\n"
         "     --prefix-symbols <prefix>      Add <prefix> to start of every symbol name\n"
         "     --prefix-sections <prefix>     Add <prefix> to start of every section name\n"
         "     --prefix-alloc-sections <prefix>\n"
         "                                    Add <prefix> to start of every allocatable\n"
         "                                      section name\n"
         "     --file-alignment <num>         Set PE file alignment to <num>\n"
         "     --heap <reserve>[,<commit>]    Set PE reserve/commit heap to <reserve>/\n"
         "                                    <commit>\n"
         "     --image-base <address>         Set PE image base to <address>\n"
         "     --section-alignment <num>      Set PE section alignment to <num>\n"
         "     --stack <reserve>[,<commit>]   Set PE reserve/commit stack to <reserve>/\n"
         "                                    <commit>\n"
         "     --subsystem <name>[:<version>]\n"
         "                                    Set PE subsystem to <name> [& <version>]\n"
         "     --compress-debug-sections[={none|zlib|zlib-veltra|zlib-gabi|zstd}]\n"
         "                                    Compress DWARF debug sections\n"
         "     --decompress-debug-sections    Decompress DWARF debug sections using zlib\n"
         "     --elf-stt-common=[yes|no]      Generate ELF common symbols with STT_COMMON\n"
         "                                      type\n"
         "     --verilog-data-width <number>  Specifies data width, in bytes, for verilog output\n"
         "  -M  --merge-notes                 Remove redundant entries in note sections\n"
         "      --no-merge-notes              Do not attempt to remove redundant notes (default)\n"
         "  -v --verbose                      List all object files modified\n"
         "  @<file>                           Read options from <file>\n"
         "  -V --version                      Display this program's version number\n"
         "  -h --help                         Display this output\n"
         "     --info                         List object formats & architectures supported\n",
         s);
  tool_list_targets (program_name, s);
  if (status == 0)
    fprintf (s, "Report bugs to %s\n", tool_bug_report_address);
  xquit (status);
}

// A table of plain strings. No free function is given because the entries are not owned: they
// point into the command line or into buffers kept elsewhere.
htab_table *
name_table ()
{
  return htab_make (16, htab_str_hash, htab_str_equal, nullptr);
}

// Stores the option's own text without copying, which works because the argument strings last for
// the whole run. A name given twice keeps its first entry.
void
add_name (htab_table *table, const char *name)
{
  void **slot = htab_slot_for (table, name, HTAB_ADD);
  if (slot == nullptr)
    tool_fatal ("out of memory adding %s", name);
  if (*slot == HTAB_EMPTY_SLOT || *slot == HTAB_DELETED_SLOT)
    *slot = const_cast<char *> (name);
}

// "name=value": the text before the separator, copied, and the value.
// Separators are '=' (or '+' and '-' for ALLOW_SIGN); *SEPARATOR gets it.
char *
split_name_value (const char *text, const char *option, bool allow_sign, char *separator, const char **value)
{
  // The first separator found ends the name. With ALLOW_SIGN, ".text+0x10" gives the name .text,
  // the separator '+' and the value text "0x10".
  const char *p = allow_sign ? strpbrk (text, "=+-") : strchr (text, '=');
  if (p == nullptr)
    tool_fatal ("bad format for %s", option);
  if (separator != nullptr)
    *separator = *p;
  *value = p + 1;
  // The caller owns this copy, while *VALUE points into TEXT and must not be freed.
  return xstr_dup_n (text, (size_t) (p - text));
}

// Reads the file of a "section=file" option into memory at once, so a missing file ends the run
// before a copy is started. The entry's link is left null for the caller to set, and its file name
// points into the option's text.
transo_section_file *
read_section_file (const char *text, const char *option)
{
  const char *file_name;
  char *name = split_name_value (text, option, false, nullptr, &file_name);
  FILE *f = fopen (file_name, "rb");
  if (f == nullptr)
    tool_fatal ("cannot open: %s: %s", file_name, strerror (errno));
  size_t capacity = 4096;
  size_t size = 0;
  auto *buffer = static_cast<oxel_byte *> (xmem_alloc (capacity));
  for (;;)
    {
      size_t got = fread (buffer + size, 1, capacity - size, f);
      size += got;
      // A read that leaves the buffer partly empty is either an error, the end of the file, or a
      // short read to be repeated. Only an exactly full buffer reaches the doubling below: a file
      // of 4096 bytes fills it, it grows to 8192, and the next read returns 0 at the end of the
      // file.
      if (got == 0 || size < capacity)
        {
          if (ferror (f))
            tool_fatal ("%s: fread failed", file_name);
          if (feof (f))
            break;
          continue;
        }
      capacity *= 2;
      buffer = static_cast<oxel_byte *> (xmem_resize (buffer, capacity));
    }
  fclose (f);
  auto *entry = static_cast<transo_section_file *> (xmem_alloc_zeroed (1, sizeof (transo_section_file)));
  entry->name = name;
  entry->file_name = file_name;
  entry->size = size;
  entry->contents = buffer;
  return entry;
}

// The rule for NAME, a copy made from an option's text: a new rule keeps
// the copy as its pattern; a rule already there has its own, and the copy goes.
transo_section_rule *
rule_for_copied_name (char *name, unsigned context)
{
  // The pointers are compared, not the texts: transo_find_section_rule stores NAME itself in a new
  // rule. Either way the caller has given NAME up and must not use it afterwards.
  transo_section_rule *rule = transo_find_section_rule (name, true, context);
  if (rule->pattern != name)
    free (name);
  return rule;
}

// --change-section-address, -vma and -lma: name{=|+|-}value.
void
add_address_rule (const char *text, const char *option, bool vma, bool lma)
{
  // The separator decides between setting and adjusting, and the two flags decide which addresses
  // it applies to. ".data=0x2000" with both flags sets VMA and LMA of .data to 0x2000, and
  // ".data-0x10" lowers both by 16.
  char separator;
  const char *value_text;
  char *name = split_name_value (text, option, true, &separator, &value_text);
  oxel_vma value = tool_parse_number (value_text, option);
  // The subtraction is stored as a negated amount, so that a rule needs a value to add and no sign
  // of its own.
  if (separator == '-')
    value = -value;
  unsigned context = 0;
  if (vma)
    context |= separator == '=' ? RULE_SET_VMA : RULE_ADJUST_VMA;
  if (lma)
    context |= separator == '=' ? RULE_SET_LMA : RULE_ADJUST_LMA;
  // Fetched before the values are written, since this call refuses an adjustment of an address
  // that an earlier option has set.
  transo_section_rule *rule = rule_for_copied_name (name, context);
  // Only the addresses named by the option are written, so a VMA option leaves an LMA value given
  // earlier for the same section in place.
  if (vma)
    rule->vma_value = value;
  if (lma)
    rule->lma_value = value;
}

// reserve[,commit] of --heap and --stack.
void
parse_reserve_commit (const char *text, const char *option, int64_t *reserve, int64_t *commit)
{
  // "0x100000,0x1000" gives a reserve of 1048576 and a commit of 4096. Without a comma *COMMIT
  // keeps its old value. Text that does not parse is reported but does not end the run.
  char *end;
  *reserve = (int64_t) strtoul (text, &end, 0);
  if (*end != '\0' && *end != ',')
    tool_message ("%s: invalid reserve value for %s", text, option);
  else if (*end == ',')
    {
      *commit = (int64_t) strtoul (end + 1, &end, 0);
      if (*end != '\0')
        tool_message ("%s: invalid commit value for %s", text, option);
    }
}

// Takes a name or a number, with an optional version behind a colon. "console:6.1" gives subsystem
// 3, major version 6 and minor version 1; "3:6.1" gives the same.
void
parse_subsystem (const char *text)
{
  static constexpr struct
  {
    const char *name;
    int value;
  } names[] = {{"native", 1}, {"windows", 2},  {"console", 3},  {"posix", 7},    {"wince", 9},
               {"efi-app", 10}, {"efi-bsd", 11}, {"efi-rtd", 12}, {"sal-rtd", 13}, {"xbox", 14}};
  const char *colon = strchr (text, ':');
  std::string name = colon != nullptr ? std::string (text, (size_t) (colon - text)) : std::string (text);
  if (colon != nullptr)
    {
      char *end;
      transo.pe.major_subsystem_version = (int64_t) strtoul (colon + 1, &end, 0);
      if (*end == '.')
        transo.pe.minor_subsystem_version = (int64_t) strtoul (end + 1, &end, 0);
      if (*end != '\0')
        tool_message ("%s: bad version in PE subsystem", text);
    }
  char *end;
  // A number is tried first. For "console" strtol stops at the first letter, so the table is
  // searched. The test for an empty name is needed because an empty text leaves END at the
  // terminator and would pass as the number 0.
  long value = strtol (name.c_str (), &end, 0);
  if (name.empty () || *end != '\0')
    {
      value = -1;
      for (const auto &n : names)
        if (name == n.name)
          value = n.value;
    }
  // Checks numbers and names alike, so a number outside the table is refused. A name that was not
  // found arrives here as -1.
  switch (value)
    {
    case 1: case 2: case 3: case 7: case 9: case 14:
      break;
    case 10: case 11: case 12: case 13:
      // The EFI subsystems bring default alignments, 512 in the file and 4096 for sections. The
      // value -1 means not given, so an explicit alignment wins whether it comes before or after
      // this option.
      if (transo.pe.file_alignment == -1)
        transo.pe.file_alignment = 512;
      if (transo.pe.section_alignment == -1)
        transo.pe.section_alignment = 4096;
      break;
    default:
      tool_fatal ("unknown PE subsystem: %s", text);
    }
  transo.pe.subsystem = value;
}

// "efi-app-ia32" and friends as the PE target they stand for; KIND gets the
// subsystem number, or -1 when the kind is unknown.
std::string
convert_efi_target (const char *name, int *kind)
{
  // The caller has already checked the four characters of "efi-". "efi-app-x86_64" gives kind 10
  // and "pei-x86-64"; "efi-bsdrv-aarch64" gives kind 11 and "pei-aarch64-little".
  const char *rest = name + 4;
  static constexpr struct
  {
    const char *prefix;
    int kind;
  } kinds[] = {{"app-", 10}, {"bsdrv-", 11}, {"rtdrv-", 12}};
  *kind = -1;
  for (const auto &k : kinds)
    if (strncmp (rest, k.prefix, strlen (k.prefix)) == 0)
      {
        *kind = k.kind;
        rest += strlen (k.prefix);
        break;
      }
  // The returned name is of no use when *KIND is -1, so callers test the kind first.
  if (*kind < 0)
    return {};
  // An architecture not listed here goes through unchanged and simply gets "pei-" in front.
  std::string arch = rest;
  if (arch == "ia32")
    arch = "i386";
  else if (arch == "x86_64")
    arch = "x86-64";
  else if (arch == "aarch64" || arch == "riscv64")
    arch += "-little";
  return "pei-" + arch;
}

// The directory part of PATH resolved, then its last component: one text
// for every spelling of one name (a.o, ./a.o, dir/../a.o).
std::string
name_of_entry (const char *path)
{
  // The last component is deliberately not resolved: a symbolic link and the file it points to
  // stay two different names here, and same_file is the one to tell that they are the same file.
  const char *base = path_base_name (path);
  std::string dir (path, (size_t) (base - path));
  // An empty directory part means the current directory. If the directory cannot be resolved, its
  // text is used as given.
  char *resolved = path_resolve_dup (dir.empty () ? "." : dir.c_str ());
  std::string name = resolved != nullptr ? resolved : dir;
  free (resolved);
  return name + "/" + base;
}

// Whether OUTPUT names INPUT: the output then replaces the input.
bool
same_name (const char *input, const char *output)
{
  // No output name means the input is replaced. The cheap comparison of the two texts comes first,
  // and the directories are resolved only if it fails.
  return output == nullptr || file_name_compare (input, output) == 0
         || name_of_entry (input) == name_of_entry (output);
}

// Whether OUTPUT, another name, is the input's file all the same (a hard
// or a symbolic link to it): writing it would rewrite the input.
bool
same_file (const char *input, const char *output)
{
  // stat follows symbolic links, and device and inode number together identify a file. An output
  // that does not exist yet makes stat fail and so counts as a different file.
  struct stat in_st, out_st;
  return stat (input, &in_st) == 0 && stat (output, &out_st) == 0 && in_st.st_dev == out_st.st_dev
         && in_st.st_ino == out_st.st_ino;
}

// What a copy flow does with one input: write to a temporary beside it when
// the output is the input, copy, and put the result in place. The status of
// the copy, or 1 when the replacement failed.
// strip starts each file afresh; transo's one copy keeps a failure its
// command line left (an empty list file), which then fails the copy.
void
reset_status ()
{
  if (transo.is_strip)
    transo.status = 0;
}

// Returns 0 on success and 1 on failure. A null OUTPUT replaces the input. The format names and
// INPUT_ARCH are handed on to transo_copy_file as they are.
int
copy_one (const char *input, const char *output, const char *input_target, const char *output_target,
          const oxel_cpu_info *input_arch, const char *temp_failure)
{
  // Handed first to transo_copy_file and then to transo_rename_output, so it must outlive both
  // calls.
  struct stat status {};
  int fd = -1;
  char *temp = nullptr;
  const char *written = output;
  // Settled before same_file is asked: a file also has the same identity as itself, and that case
  // is the permitted replacement in place.
  bool in_place = same_name (input, output);
  if (!in_place && same_file (input, output))
    {
      // The output is another link to the input's file. The copy is refused before anything is
      // opened for writing, so the input stays as it was.
      tool_message ("input file '%s' is the same as output file", input);
      return 1;
    }
  if (in_place)
    {
      int temp_fd;
      temp = tool_make_temp_file (input, &temp_fd);
      if (temp == nullptr)
        {
          if (transo.is_strip)
            {
              // strip reports the failure and can go on with its next file, whereas transo has a
              // single file and ends the run.
              tool_report_library_error_at (input, nullptr, nullptr, "%s", temp_failure);
              return 1;
            }
          // Here TEMP_FAILURE is a format that takes the input name and the error text, while
          // strip's message is printed as plain text. Each caller has to pass the matching kind.
          tool_fatal (temp_failure, input, strerror (errno));
        }
      // Tracked as soon as it exists, so that an exit in the middle of the copy still removes it.
      transo_track_temporary (temp, false);
      // The copy writes through TEMP_FD (and closes it); FD stays open for
      // putting the finished bytes in place.
      fd = dup (temp_fd);
      written = temp;
      reset_status ();
      transo_copy_file (input, written, temp_fd, &status, input_target, output_target, input_arch);
    }
  else
    {
      reset_status ();
      // Cleared before the copy so that the failure branch below can tell whether this copy got as
      // far as opening the output.
      transo.output_opened = false;
      transo_copy_file (input, written, -1, &status, input_target, output_target, input_arch);
      // The outcome for OUTPUT is settled below, so the exit hook must no longer remove it, even
      // if the copy had tracked it.
      transo_forget_temporary (output);
    }
  int result;
  // The copy reports through the shared status. On failure the half-written file is removed, and
  // with a temporary the input itself has not been touched.
  if (transo.status != 0)
    {
      if (fd >= 0)
        close (fd);
      // An output the copy never opened is still the user's file.
      if (temp != nullptr || transo.output_opened)
        remove_if_regular_file (written);
      result = 1;
    }
  else
    result = transo_rename_output (written, output != nullptr && temp == nullptr ? output : input, fd, &status,
                                   transo.preserve_dates)
                 != 0;
  if (temp != nullptr)
    {
      // transo_rename_output removed it, or kept it on purpose and said so.
      transo_forget_temporary (temp);
      // The string is freed only after the tracker has looked the path up.
      free (temp);
    }
  return result;
}

// Parses the options, fills in the defaults that depend on them, and then strips the files one
// after another. A failed file does not stop the others; it makes the final result 1.
int
strip_main (int argc, char **argv)
{
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const char *output_file = nullptr;
  bool formats_info = false;
  bool show_version = false;
  // Records that the user chose for or against merging notes, so the default derived from the
  // strip level does not override it.
  bool merge_notes_chosen = false;
  int c;
  // A colon marks a letter that takes an argument. When the loop ends, optind is the index of the
  // first file name.
  while ((c = getopt_long (argc, argv, "I:O:F:K:MN:R:o:sSpdgxXHhVvwDU", strip_options, nullptr)) != -1)
    switch (c)
      {
      case 'I':
        input_target = optarg;
        break;
      case 'O':
        output_target = optarg;
        break;
      case 'F':
        input_target = output_target = optarg;
        break;
      case 'R':
        // The rule keeps optarg itself as its pattern, without a copy.
        transo_find_section_rule (optarg, true, RULE_REMOVE);
        // This flag also makes transo_symbols_need_filtering true, since the symbols of a removed
        // section have to go with it.
        transo.sections_removed = true;
        break;
      case OPTION_REMOVE_RELOCS:
        transo_find_section_rule (optarg, true, RULE_REMOVE_RELOCS);
        break;
      case OPTION_STRIP_SECTION_HEADERS:
        transo.strip_section_headers = true;
        break;
      case 's':
        // The strip options share one level and the last one given wins: "-s -g" ends as debug
        // only.
        transo.strip_level = STRIP_LEVEL_ALL;
        break;
      case 'S':
      case 'g':
      case 'd':
        transo.strip_level = STRIP_LEVEL_DEBUG;
        break;
      case OPTION_STRIP_DWO:
        transo.strip_level = STRIP_LEVEL_DWO;
        break;
      case OPTION_STRIP_UNNEEDED:
        transo.strip_level = STRIP_LEVEL_UNNEEDED;
        break;
      case OPTION_ONLY_KEEP_DEBUG:
        transo.strip_level = STRIP_LEVEL_KEEP_DEBUG_ONLY;
        break;
      case 'K':
        add_name (transo.keep_names, optarg);
        break;
      case OPTION_KEEP_SECTION:
        transo_find_section_rule (optarg, true, RULE_KEEP);
        break;
      case 'N':
        add_name (transo.strip_names, optarg);
        break;
      case 'o':
        output_file = optarg;
        break;
      case 'p':
        transo.preserve_dates = true;
        break;
      case 'D':
        // A state of three values: a negative one means that neither -D nor -U was given, and it
        // is resolved after the options are read.
        transo.deterministic = 1;
        break;
      case 'U':
        transo.deterministic = 0;
        break;
      case 'x':
        transo.discard_level = DISCARD_LEVEL_ALL;
        break;
      case 'X':
        transo.discard_level = DISCARD_LEVEL_LOCAL_LABELS;
        break;
      case 'w':
        transo.wildcard = true;
        break;
      case 'M':
        transo.merge_notes = true;
        merge_notes_chosen = true;
        break;
      case OPTION_NO_MERGE_NOTES:
        transo.merge_notes = false;
        merge_notes_chosen = true;
        break;
      case OPTION_KEEP_FILE_SYMBOLS:
        transo.keep_file_symbols = true;
        break;
      case OPTION_KEEP_SECTION_SYMBOLS:
        transo.keep_section_symbols = true;
        break;
      case 'v':
        transo.verbose = true;
        break;
      case 'V':
        show_version = true;
        break;
      case OPTION_FORMATS_INFO:
        formats_info = true;
        break;
      case 'H':
      case 'h':
        strip_usage (stdout, 0);
      default:
        strip_usage (stderr, 1);
      }

  // Notes are merged by default for the levels listed, but not when only debugging or DWO sections
  // are stripped. STRIP_LEVEL_UNSET has to be listed because this runs before an unset level is
  // turned into STRIP_LEVEL_ALL further down.
  if (!merge_notes_chosen)
    switch (transo.strip_level)
      {
      case STRIP_LEVEL_UNSET:
      case STRIP_LEVEL_UNNEEDED:
      case STRIP_LEVEL_KEEP_DEBUG_ONLY:
      case STRIP_LEVEL_KEEP_DWO_ONLY:
      case STRIP_LEVEL_ALL:
        transo.merge_notes = true;
        break;
      default:
        break;
      }
  // Acted on after the whole command line has been read, so --info goes before -V whatever their
  // order, and a wrong option is still reported as a usage error.
  if (formats_info)
    {
      if (tool_print_target_table ())
        transo.status = 1;
      return transo.status;
    }
  if (show_version)
    tool_print_version ("strip");
  if (transo.deterministic < 0)
    transo.deterministic = 1;
  // Plain strip removes everything. The options -x, -X and -N ask for something narrower, so one
  // of them without a strip option leaves the level unset; -K alone still means strip all.
  if (transo.strip_level == STRIP_LEVEL_UNSET && transo.discard_level == DISCARD_LEVEL_UNSET
      && htab_live_count (transo.strip_names) == 0)
    transo.strip_level = STRIP_LEVEL_ALL;

  int count = argc - optind;
  // With -o a single input is allowed, because several results would overwrite one another in the
  // same file.
  if (count == 0 || (output_file != nullptr && count > 1))
    strip_usage (stderr, 1);
  if (output_target == nullptr)
    output_target = input_target;

  // Kept apart from transo.status, which is reset for each file; failures have to be collected
  // here or a later success would hide them.
  int final_status = 0;
  for (int i = optind; i < argc; i++)
    {
      const char *file = argv[i];
      // A size below 1 means there is nothing to strip; the file counts as a failure and the loop
      // goes on to the next.
      if (tool_file_size (file) < 1)
        {
          final_status = 1;
          continue;
        }
      if (copy_one (file, output_file, input_target, output_target, nullptr,
                    "could not create temporary file to hold stripped copy")
          != 0)
        final_status = 1;
    }
  return final_status;
}

namespace
{
// What the command line says beyond the copy's own options.
struct copy_command_line
{
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const oxel_cpu_info *input_arch = nullptr;
  bool formats_info = false;
  bool show_version = false;
  // Set by -G and by its list-file form, just as the next flag is set by both globalize options.
  // copy_main refuses the two together, and since flags are tested and not tables, an empty list
  // file counts as well.
  bool keep_global_given = false;
  bool globalize_given = false;
};

// The input and output files and formats, and byte selection.
bool
apply_file_option (int c, copy_command_line &cl)
{
  // Like the other apply functions, it returns true when it has handled C and false to let the
  // next one try. Arguments come through getopt's global optarg.
  switch (c)
    {
    case 'b':
      {
        long v = (long) tool_parse_number (optarg, "--byte");
        if (v < 0)
          tool_fatal ("byte number must be non-negative");
        // Checked against the interleave later, in copy_main, because the two options may come in
        // either order.
        transo.copy_byte = (int) v;
      }
      return true;
    case 'B':
      cl.input_arch = oxel_arch_from_name (optarg);
      if (cl.input_arch == nullptr)
        tool_fatal ("architecture %s unknown", optarg);
      return true;
    case 'i':
      // The argument is optional; without one the interleave is 4.
      if (optarg != nullptr)
        {
          long v = (long) tool_parse_number (optarg, "--interleave");
          if (v < 1)
            tool_fatal ("interleave must be positive");
          transo.interleave = (int) v;
        }
      else
        transo.interleave = 4;
      return true;
    case OPTION_INTERLEAVE_WIDTH:
      {
        long v = (long) tool_parse_number (optarg, "--interleave-width");
        if (v < 1)
          tool_fatal ("interleave width must be positive");
        transo.copy_width = (int) v;
      }
      return true;
    case 'I':
    // In transo 's' and 'd' are further letters for the input and output format. In strip the same
    // letters select what is removed.
    case 's':
      cl.input_target = optarg;
      return true;
    case 'O':
    case 'd':
      cl.output_target = optarg;
      return true;
    case 'F':
      cl.input_target = cl.output_target = optarg;
      return true;
    default:
      return false;
    }
}

// Which sections are copied, removed or kept.
bool
apply_section_choice_option (int c)
{
  switch (c)
    {
    case 'j':
      transo_find_section_rule (optarg, true, RULE_COPY);
      // Like sections_removed, this turns symbol filtering on, since symbols of sections that are
      // not copied have to be dropped.
      transo.sections_copied = true;
      return true;
    case 'R':
      {
        transo_find_section_rule (optarg, true, RULE_REMOVE);
        // Removing ".rela.text" also drops the relocations of ".text".
        const char *rest = nullptr;
        // ".rela" has to be tried before ".rel", which is a prefix of it: cutting four characters
        // from ".rela.text" would leave "a.text".
        if (strncmp (optarg, ".rela", 5) == 0)
          rest = optarg + 5;
        else if (strncmp (optarg, ".rel", 4) == 0)
          rest = optarg + 4;
        // A bare ".rel" or ".rela" names no further section, and an empty pattern is not added.
        if (rest != nullptr && *rest != '\0')
          transo_find_section_rule (rest, true, RULE_REMOVE_RELOCS);
        transo.sections_removed = true;
      }
      return true;
    case OPTION_REMOVE_RELOCS:
      transo_find_section_rule (optarg, true, RULE_REMOVE_RELOCS);
      return true;
    case OPTION_KEEP_SECTION:
      transo_find_section_rule (optarg, true, RULE_KEEP);
      return true;
    default:
      return false;
    }
}

// What is stripped or discarded.
bool
apply_strip_option (int c)
{
  // The level options overwrite one another and so do the two discard options, the last one
  // winning in each group. The groups are independent: "-g -x" sets both.
  switch (c)
    {
    case OPTION_STRIP_SECTION_HEADERS:
      transo.strip_section_headers = true;
      return true;
    case 'S':
      transo.strip_level = STRIP_LEVEL_ALL;
      return true;
    case 'g':
      transo.strip_level = STRIP_LEVEL_DEBUG;
      return true;
    case OPTION_STRIP_DWO:
      transo.strip_level = STRIP_LEVEL_DWO;
      return true;
    case OPTION_STRIP_UNNEEDED:
      transo.strip_level = STRIP_LEVEL_UNNEEDED;
      return true;
    case OPTION_ONLY_KEEP_DEBUG:
      transo.strip_level = STRIP_LEVEL_KEEP_DEBUG_ONLY;
      return true;
    case OPTION_EXTRACT_DWO:
      transo.strip_level = STRIP_LEVEL_KEEP_DWO_ONLY;
      return true;
    case 'x':
      transo.discard_level = DISCARD_LEVEL_ALL;
      return true;
    case 'X':
      transo.discard_level = DISCARD_LEVEL_LOCAL_LABELS;
      return true;
    default:
      return false;
    }
}

// Symbols: stripped, kept, localized, globalized, weakened, renamed, added.
bool
apply_symbol_option (int c, copy_command_line &cl)
{
  // Names given directly and names from list files end in the same tables, so the two forms can be
  // mixed. The tables hold optarg itself; only the redefinitions make copies.
  switch (c)
    {
    case 'N':
      add_name (transo.strip_names, optarg);
      return true;
    case OPTION_STRIP_UNNEEDED_SYMBOL:
      add_name (transo.strip_unneeded_names, optarg);
      return true;
    case 'K':
      add_name (transo.keep_names, optarg);
      return true;
    case 'L':
      add_name (transo.localize_names, optarg);
      return true;
    case OPTION_GLOBALIZE_SYMBOL:
      cl.globalize_given = true;
      add_name (transo.globalize_names, optarg);
      return true;
    case 'G':
      cl.keep_global_given = true;
      add_name (transo.keep_global_names, optarg);
      return true;
    case 'W':
      add_name (transo.weaken_names, optarg);
      return true;
    case OPTION_STRIP_SYMBOLS:
      transo_read_symbol_list_file (optarg, transo.strip_names);
      return true;
    case OPTION_STRIP_UNNEEDED_SYMBOLS:
      transo_read_symbol_list_file (optarg, transo.strip_unneeded_names);
      return true;
    case OPTION_KEEP_SYMBOLS:
      transo_read_symbol_list_file (optarg, transo.keep_names);
      return true;
    case OPTION_LOCALIZE_SYMBOLS:
      transo_read_symbol_list_file (optarg, transo.localize_names);
      return true;
    case OPTION_GLOBALIZE_SYMBOLS:
      cl.globalize_given = true;
      transo_read_symbol_list_file (optarg, transo.globalize_names);
      return true;
    case OPTION_KEEP_GLOBAL_SYMBOLS:
      cl.keep_global_given = true;
      transo_read_symbol_list_file (optarg, transo.keep_global_names);
      return true;
    case OPTION_WEAKEN_SYMBOLS:
      transo_read_symbol_list_file (optarg, transo.weaken_names);
      return true;
    case OPTION_REDEFINE_SYM:
      {
        const char *new_name;
        char *old_name = split_name_value (optarg, "--redefine-sym", false, nullptr, &new_name);
        transo_add_redefinition ("--redefine-sym", old_name, new_name);
        // transo_add_redefinition has made its own copies, so the name cut out of the option is no
        // longer needed.
        free (old_name);
      }
      return true;
    case OPTION_REDEFINE_SYMS:
      transo_read_redefinitions_file (optarg);
      return true;
    case OPTION_ADD_SYMBOL:
      transo_add_symbol_option (optarg);
      return true;
    case OPTION_WEAKEN:
      transo.weaken = true;
      return true;
    case OPTION_LOCALIZE_HIDDEN:
      transo.localize_hidden = true;
      return true;
    case OPTION_KEEP_FILE_SYMBOLS:
      transo.keep_file_symbols = true;
      return true;
    case OPTION_KEEP_SECTION_SYMBOLS:
      transo.keep_section_symbols = true;
      return true;
    case OPTION_PREFIX_SYMBOLS:
      // A single prefix is kept, so a later --prefix-symbols replaces an earlier one.
      // rename_symbol applies it after redefinitions.
      transo.symbol_prefix = optarg;
      return true;
    case OPTION_CHANGE_LEADING_CHAR:
      transo.change_leading_char = true;
      return true;
    case OPTION_REMOVE_LEADING_CHAR:
      transo.remove_leading_char = true;
      return true;
    default:
      return false;
    }
}

// Dates, verbosity, wildcards, debugging sections and the other switches of the copy.
bool
apply_general_option (int c)
{
  // Paired options such as -D and -U or -M and --no-merge-notes write one setting, so the last on
  // the command line counts.
  switch (c)
    {
    case 'p':
      transo.preserve_dates = true;
      return true;
    case 'v':
      transo.verbose = true;
      return true;
    case 'w':
      transo.wildcard = true;
      return true;
    case 'D':
      transo.deterministic = 1;
      return true;
    case 'U':
      transo.deterministic = 0;
      return true;
    case 'M':
      transo.merge_notes = true;
      return true;
    case OPTION_NO_MERGE_NOTES:
      transo.merge_notes = false;
      return true;
    case OPTION_DEBUGGING:
      transo.convert_debugging = true;
      return true;
    case OPTION_EXTRACT_SYMBOL:
      transo.extract_symbol = true;
      return true;
    case OPTION_ALT_MACH_CODE:
      transo.alt_machine_code = strtoul (optarg, nullptr, 0);
      // strtoul gives 0 for text that is no number, and 0 is not accepted as an index either, so
      // one test covers both.
      if (transo.alt_machine_code == 0)
        tool_fatal ("unable to parse alternative machine code");
      return true;
    case OPTION_COMPRESS_DEBUG_SECTIONS:
      // No argument selects the default method. The word "none" selects DECOMPRESS, the same
      // setting as --decompress-debug-sections, and not merely an absence of compression.
      if (optarg == nullptr)
        transo.compression = COMPRESS_DEFAULT;
      else if (strcasecmp (optarg, "none") == 0)
        transo.compression = DECOMPRESS;
      else if (strcasecmp (optarg, "zlib") == 0)
        transo.compression = COMPRESS_ZLIB;
      else if (strcasecmp (optarg, "zlib-veltra") == 0)
        transo.compression = COMPRESS_ZLIB_LEGACY;
      else if (strcasecmp (optarg, "zlib-gabi") == 0)
        transo.compression = COMPRESS_ZLIB_GABI;
      else if (strcasecmp (optarg, "zstd") == 0)
        transo.compression = COMPRESS_ZSTD;
      else
        tool_fatal ("unrecognized --compress-debug-sections type `%s'", optarg);
      return true;
    case OPTION_DECOMPRESS_DEBUG_SECTIONS:
      transo.compression = DECOMPRESS;
      return true;
    case OPTION_ELF_STT_COMMON:
      // Stored as 1 for yes and 2 for no, which leaves a further value to say that the option was
      // not given.
      if (strcasecmp (optarg, "yes") == 0)
        transo.elf_common = 1;
      else if (strcasecmp (optarg, "no") == 0)
        transo.elf_common = 2;
      else
        tool_fatal ("unrecognized --elf-stt-common= option `%s'", optarg);
      return true;
    case OPTION_LONG_SECTION_NAMES:
      // Stored as 1 for enable, 0 for disable and 2 for keep.
      if (strcmp (optarg, "enable") == 0)
        transo.long_section_names = 1;
      else if (strcmp (optarg, "disable") == 0)
        transo.long_section_names = 0;
      else if (strcmp (optarg, "keep") == 0)
        transo.long_section_names = 2;
      else
        tool_fatal ("unknown long section names option '%s'", optarg);
      return true;
    case OPTION_ADD_DEBUGLINK:
      // The name ".gnu_debuglink" has 14 characters, more than the 8 that fit in a COFF section
      // header, so long names are switched on. A later --long-section-names still overrides this.
      transo.long_section_names = 1;
      transo.debuglink = optarg;
      return true;
    case OPTION_SREC_LEN:
      oxel_srec_record_length = (unsigned) tool_parse_number (optarg, "--srec-len");
      return true;
    case OPTION_SREC_FORCES3:
      oxel_srec_force_s3 = true;
      return true;
    case OPTION_VERILOG_DATA_WIDTH:
      {
        // Kept in 64 bits until it has been checked, so that narrowing cannot turn a wrong large
        // number into an accepted width.
        uint64_t w = tool_parse_number (optarg, "--verilog-data-width");
        if (w != 1 && w != 2 && w != 4 && w != 8 && w != 16)
          tool_fatal ("error: verilog data width must be 1, 2, 4, 8 or 16");
        oxel_verilog_data_width = (unsigned) w;
      }
      return true;
    case OPTION_PURE:
      // A bit is put into one mask and taken out of the other, so the two masks never ask for
      // opposite things. After "--pure --impure" D_PAGED is only in the mask to clear. The text
      // options treat WP_TEXT the same way.
      transo.file_flags_to_set |= D_PAGED;
      transo.file_flags_to_clear &= ~D_PAGED;
      return true;
    case OPTION_IMPURE:
      transo.file_flags_to_clear |= D_PAGED;
      transo.file_flags_to_set &= ~D_PAGED;
      return true;
    case OPTION_READONLY_TEXT:
      transo.file_flags_to_set |= WP_TEXT;
      transo.file_flags_to_clear &= ~WP_TEXT;
      return true;
    case OPTION_WRITABLE_TEXT:
      transo.file_flags_to_clear |= WP_TEXT;
      transo.file_flags_to_set &= ~WP_TEXT;
      return true;
    default:
      return false;
    }
}

// Section addresses, flags, alignment, names, contents, padding and byte order.
bool
apply_section_edit_option (int c)
{
  switch (c)
    {
    case OPTION_CHANGE_SECTION_ADDRESS:
      // The two flags select VMA and LMA; this option changes both, the next two one each.
      add_address_rule (optarg, "--change-section-address", true, true);
      return true;
    case OPTION_CHANGE_SECTION_VMA:
      add_address_rule (optarg, "--change-section-vma", true, false);
      return true;
    case OPTION_CHANGE_SECTION_LMA:
      add_address_rule (optarg, "--change-section-lma", false, true);
      return true;
    case OPTION_CHANGE_ADDRESSES:
      transo.section_address_change = tool_parse_number (optarg, "--change-addresses");
      // The start address moves along with the sections. "--change-addresses 16 --change-start 4"
      // ends with a start change of 4, while the reverse order ends with 16.
      transo.start_change = transo.section_address_change;
      return true;
    case OPTION_CHANGE_START:
      transo.start_change = tool_parse_number (optarg, "--change-start");
      return true;
    case OPTION_SET_START:
      transo.start_address = tool_parse_number (optarg, "--set-start");
      // A separate flag is needed because 0 is a valid start address.
      transo.start_address_set = true;
      return true;
    case OPTION_CHANGE_WARNINGS:
      transo.change_warnings = true;
      return true;
    case OPTION_NO_CHANGE_WARNINGS:
      transo.change_warnings = false;
      return true;
    case OPTION_SET_SECTION_FLAGS:
      {
        const char *flags;
        char *name = split_name_value (optarg, "--set-section-flags", false, nullptr, &flags);
        // The rule takes over the copied name here, or the name is freed if the section already
        // has a rule, so NAME is not used after this line.
        transo_section_rule *rule = rule_for_copied_name (name, RULE_SET_FLAGS);
        rule->flags = transo_parse_section_flags (flags);
      }
      return true;
    case OPTION_SET_SECTION_ALIGNMENT:
      {
        const char *eq = strchr (optarg, '=');
        if (eq == nullptr)
          tool_fatal ("bad format for --set-section-alignment: argument needed");
        char *end;
        long align = strtol (eq + 1, &end, 0);
        // Refuses both trailing text, as in ".text=16k", and a missing number, as in ".text=".
        if (*end != '\0' || eq[1] == '\0')
          tool_fatal ("bad format for --set-section-alignment: numeric argument needed");
        // A power of two has a single bit set, so clearing its lowest bit leaves 0: 16 & 15 is 0,
        // but 12 & 11 is 8 and is refused. Zero and negative numbers are caught by the first test.
        if (align <= 0 || (align & (align - 1)) != 0)
          tool_fatal ("bad format for --set-section-alignment: alignment is not a power of two");
        char *name = xstr_dup_n (optarg, (size_t) (eq - optarg));
        transo_section_rule *rule = rule_for_copied_name (name, RULE_SET_ALIGNMENT);
        // The rule stores the exponent and not the byte count: 16 gives 4 and 1 gives 0.
        int power = 0;
        while ((1L << power) < align)
          power++;
        rule->alignment = power;
      }
      return true;
    case OPTION_RENAME_SECTION:
      {
        // For ".text=.code,alloc,code" the old name is .text, the new name is .code, and the rest
        // is parsed as section flags.
        const char *rest;
        char *old_name = split_name_value (optarg, "--rename-section", false, nullptr, &rest);
        const char *comma = strchr (rest, ',');
        char *new_name = comma != nullptr ? xstr_dup_n (rest, (size_t) (comma - rest)) : xstr_dup (rest);
        if (*old_name == '\0' || *new_name == '\0')
          tool_fatal ("bad format for %s", "--rename-section");
        // -1 stands for no flags given, which has to stay distinct from a flag list that comes to
        // 0. The field is wider than the flag word for this reason.
        int64_t flags = comma != nullptr ? (int64_t) transo_parse_section_flags (comma + 1) : -1;
        bool repeat = false;
        for (transo_section_rename *r = transo.renames; r != nullptr; r = r->next)
          if (strcmp (r->old_name, old_name) == 0)
            {
              // An exact repeat of an earlier rename is tolerated and dropped; a different new
              // name or different flags for the same section end the run. An old name therefore
              // occurs once in the list, and the list's order does not matter.
              if (strcmp (r->new_name, new_name) != 0 || r->flags != flags)
                tool_fatal ("Multiple renames of section %s", old_name);
              repeat = true;
            }
        if (repeat)
          {
            free (old_name);
            free (new_name);
            return true;
          }
        // From here the list owns both copied names.
        auto *r = static_cast<transo_section_rename *> (xmem_alloc (sizeof (transo_section_rename)));
        *r = {transo.renames, old_name, new_name, flags};
        transo.renames = r;
      }
      return true;
    case OPTION_ADD_SECTION:
      {
        // The entry is put at the head of the list, so sections given later on the command line
        // are found first. The updated and dumped sections are listed the same way.
        transo_section_file *entry = read_section_file (optarg, "--add-section");
        entry->next = transo.added_sections;
        transo.added_sections = entry;
      }
      return true;
    case OPTION_UPDATE_SECTION:
      {
        transo_section_file *entry = read_section_file (optarg, "--update-section");
        entry->next = transo.updated_sections;
        transo.updated_sections = entry;
      }
      return true;
    case OPTION_DUMP_SECTION:
      {
        const char *file_name;
        char *name = split_name_value (optarg, "--dump-section", false, nullptr, &file_name);
        // Owns the copied section name, while the file name points into the option's text. The
        // file is not opened at this point.
        auto *entry = static_cast<transo_section_dump *> (xmem_alloc (sizeof (transo_section_dump)));
        *entry = {transo.dumped_sections, name, file_name};
        transo.dumped_sections = entry;
      }
      return true;
    case OPTION_PREFIX_SECTIONS:
      transo.section_prefix = optarg;
      return true;
    case OPTION_PREFIX_ALLOC_SECTIONS:
      transo.alloc_section_prefix = optarg;
      return true;
    case OPTION_GAP_FILL:
      {
        // Only the low byte is kept, so 0x1ff becomes 0xff with a warning. The full value is held
        // in V so that the warning can show both.
        uint64_t v = tool_parse_number (optarg, "--gap-fill");
        transo.gap_fill = (unsigned char) v;
        if (v > 0xff)
          tool_message ("Warning: truncating gap-fill from 0x%lx to 0x%x", (unsigned long) v,
                        (unsigned) transo.gap_fill);
        // Needed because 0 is a valid fill byte and could not otherwise be told from an option not
        // given.
        transo.gap_fill_set = true;
      }
      return true;
    case OPTION_PAD_TO:
      transo.pad_to = tool_parse_number (optarg, "--pad-to");
      transo.pad_to_set = true;
      return true;
    case OPTION_REVERSE_BYTES:
      {
        // The latest number is used. The earlier one is remembered only to warn when the two
        // differ; repeating the same number is silent.
        int previous = transo.reverse_bytes;
        long v = (long) strtol (optarg, nullptr, 0);
        // The upper limit keeps the conversion to int below from changing the number.
        if (v <= 0 || v % 2 != 0 || v > INT32_MAX)
          tool_fatal ("number of bytes to reverse must be positive and even");
        transo.reverse_bytes = (int) v;
        if (previous != 0 && previous != transo.reverse_bytes)
          tool_message ("Warning: ignoring previous --reverse-bytes value of %d", previous);
      }
      return true;
    default:
      return false;
    }
}

// The PE header fields.
bool
apply_pe_option (int c)
{
  switch (c)
    {
    case OPTION_FILE_ALIGNMENT:
      transo.pe.file_alignment = (int64_t) tool_parse_number (optarg, "--file-alignment");
      return true;
    case OPTION_IMAGE_BASE:
      transo.pe.image_base = (int64_t) tool_parse_number (optarg, "--image-base");
      return true;
    case OPTION_SECTION_ALIGNMENT:
      {
        uint64_t v = tool_parse_number (optarg, "--section-alignment");
        // Zero and powers of two are accepted. For another number, such as 3000, the message is
        // printed and the alignment given before, if there was one, stays.
        if (v != 0 && (v & (v - 1)) != 0)
          tool_message ("--section-alignment argument is not a power of two: %s - ignoring", optarg);
        else
          transo.pe.section_alignment = (int64_t) v;
      }
      return true;
    case OPTION_HEAP:
      // Passes the places of both fields; the commit size is written only if the option names one.
      parse_reserve_commit (optarg, "--heap", &transo.pe.heap_reserve, &transo.pe.heap_commit);
      return true;
    case OPTION_STACK:
      parse_reserve_commit (optarg, "--stack", &transo.pe.stack_reserve, &transo.pe.stack_commit);
      return true;
    case OPTION_SUBSYSTEM:
      parse_subsystem (optarg);
      return true;
    default:
      return false;
    }
}

// Applies one command-line option C to the copy's options and to CL.
void
apply_copy_option (int c, copy_command_line &cl)
{
  // The chain stops at the first function that accepts C, so an option handled in two of them
  // would only reach the earlier one.
  if (apply_file_option (c, cl) || apply_section_choice_option (c) || apply_strip_option (c)
      || apply_symbol_option (c, cl) || apply_general_option (c) || apply_section_edit_option (c)
      || apply_pe_option (c))
    return;
  switch (c)
    {
    case 'V':
      cl.show_version = true;
      break;
    case OPTION_FORMATS_INFO:
      cl.formats_info = true;
      break;
    case 'H':
    case 'h':
      copy_usage (stdout, 0);
    // Also reached by an option getopt_long did not recognize. copy_usage does not return, which
    // is why neither call is followed by a break.
    default:
      copy_usage (stderr, 1);
    }
}
}

// Reads the options, checks those that depend on one another, fills in defaults, translates EFI
// format names and then makes the one copy. Checks across options wait until after the loop, so
// their order on the command line makes no difference.
int
copy_main (int argc, char **argv)
{
  copy_command_line cl;
  int c;
  while ((c = getopt_long (argc, argv, "b:B:i:I:j:K:MN:s:O:d:F:L:G:R:SpgxXHhVvW:wDU", copy_options, nullptr))
         != -1)
    apply_copy_option (c, cl);


  // One option makes the unnamed symbols local and the other makes named ones global, so their
  // combination is refused and not given an order.
  if (cl.keep_global_given && cl.globalize_given)
    tool_fatal ("--globalize-symbol(s) is incompatible with -G/--keep-global-symbol(s)");
  if (cl.formats_info)
    {
      if (tool_print_target_table ())
        transo.status = 1;
      return transo.status;
    }
  if (cl.show_version)
    tool_print_version ("transo");

  // The three checks build on each other. The byte must be given, it must lie inside the block,
  // and the width must fit behind it: with an interleave of 4 and byte 2, the width can be at most
  // 2. --byte without --interleave fails the second check, since the byte is then not below 0.
  if (transo.interleave != 0 && transo.copy_byte == -1)
    tool_fatal ("interleave start byte must be set with --byte");
  if (transo.copy_byte >= transo.interleave)
    tool_fatal ("byte number must be less than interleave");
  if (transo.copy_width > transo.interleave - transo.copy_byte)
    tool_fatal ("interleave width must be less than or equal to interleave - byte`");

  int count = argc - optind;
  if (count < 1 || count > 2)
    copy_usage (stderr, 1);
  if (transo.deterministic < 0)
    transo.deterministic = 1;
  // Unlike strip, which removes everything when nothing is asked for, transo then strips nothing.
  if (transo.strip_level == STRIP_LEVEL_UNSET && transo.discard_level == DISCARD_LEVEL_UNSET)
    transo.strip_level = STRIP_LEVEL_NONE;
  // Done before the EFI names are translated, so an "efi-" name given for the input alone also
  // passes through the output branch below and brings its PE defaults.
  if (cl.output_target == nullptr)
    cl.output_target = cl.input_target;

  // Declared outside the blocks below because CL is made to point into these strings and they must
  // last until copy_one has returned.
  std::string efi_input, efi_output;
  if (cl.input_target != nullptr && strncmp (cl.input_target, "efi-", 4) == 0)
    {
      int kind;
      efi_input = convert_efi_target (cl.input_target, &kind);
      // convert_efi_target returns an empty name for an unknown kind, so the kind is tested before
      // the name is used.
      if (kind < 0)
        tool_fatal ("unknown input EFI target: %s", cl.input_target);
      cl.input_target = efi_input.c_str ();
    }
  if (cl.output_target != nullptr && strncmp (cl.output_target, "efi-", 4) == 0)
    {
      int kind;
      efi_output = convert_efi_target (cl.output_target, &kind);
      if (kind < 0)
        tool_fatal ("unknown output EFI target: %s", cl.output_target);
      // The format supplies only what the command line left open, -1 meaning not given;
      // --subsystem and the two alignment options take precedence.
      if (transo.pe.subsystem == -1)
        transo.pe.subsystem = kind;
      if (transo.pe.file_alignment == -1)
        transo.pe.file_alignment = 512;
      if (transo.pe.section_alignment == -1)
        transo.pe.section_alignment = 4096;
      cl.output_target = efi_output.c_str ();
    }

  const char *input = argv[optind];
  // With a single file name the output is null, which copy_one takes as a request to replace the
  // input.
  const char *output = count == 2 ? argv[optind + 1] : nullptr;
  int status = copy_one (input, output, cl.input_target, cl.output_target, cl.input_arch,
                         "warning: could not create temporary file whilst copying '%s', (error: %s)");

  // Has to follow the copy, because rules are marked as used while the sections are matched
  // against them.
  if (transo.change_warnings)
    for (transo_section_rule *r = transo.rules; r != nullptr; r = r->next)
      {
        if (r->used)
          continue;
        // An adjustment is shown with '+' even when it was given with '-', since its value was
        // negated when the rule was made and is printed in that form.
        if ((r->context & (RULE_SET_VMA | RULE_ADJUST_VMA)) != 0)
          tool_message ("%s %s%c0x%lx never used", "--change-section-vma", r->pattern,
                        (r->context & RULE_SET_VMA) != 0 ? '=' : '+', (unsigned long) r->vma_value);
        if ((r->context & (RULE_SET_LMA | RULE_ADJUST_LMA)) != 0)
          tool_message ("%s %s%c0x%lx never used", "--change-section-lma", r->pattern,
                        (r->context & RULE_SET_LMA) != 0 ? '=' : '+', (unsigned long) r->lma_value);
      }
  return status;
}
}

// The same path may be tracked more than once, hence a list of positions per path. The position is
// taken before the entry is appended and is therefore that of the new entry. The path is copied,
// so the caller may free its string.
void
transo_track_temporary (const char *path, bool directory)
{
  temporary_places[path].push_back (temporaries.size ());
  temporaries.push_back ({path, directory, false});
}

// Takes PATH, in the spelling it was tracked under, off the list for the exit hook; the file
// itself is not touched. A path that is not tracked is ignored, so callers need not know whether
// it was.
void
transo_forget_temporary (const char *path)
{
  auto found = temporary_places.find (path);
  if (found == temporary_places.end ())
    return;
  for (size_t place : found->second)
    temporaries[place].forgotten = true;
  temporary_places.erase (found);
  // Once nothing is tracked the list starts afresh.
  if (temporary_places.empty ())
    temporaries.clear ();
}

// Has two modes. Without ADD, NAME is a real section name, the rules are patterns, and the result
// is the rule that applies for one of the CONTEXT bits, or null. With ADD, NAME is itself a
// pattern, compared letter by letter, and its rule is extended or created; the result is then
// never null.
transo_section_rule *
transo_find_section_rule (const char *name, bool add, unsigned context)
{
  if (!add)
    {
      transo_section_rule *found = nullptr;
      for (transo_section_rule *r = transo.rules; r != nullptr; r = r->next)
        {
          if ((r->context & context) == 0)
            continue;
          // An exclusion beats a match wherever it stands in the list. With rules to remove
          // ".debug*" and "!.debug_line", the section .debug_line gets no rule. Only exclusions
          // that share a CONTEXT bit count.
          if (r->pattern[0] == '!')
            {
              if (fnmatch (r->pattern + 1, name, 0) == 0)
                {
                  r->used = true;
                  return nullptr;
                }
            }
          else if (found == nullptr && fnmatch (r->pattern, name, 0) == 0)
            found = r;
        }
      // Marked only after the whole walk, so a rule that an exclusion overruled is not counted as
      // used. Since new rules go to the head of the list, the one found is the most recently added
      // that matches.
      if (found != nullptr)
        found->used = true;
      return found;
    }

  for (transo_section_rule *r = transo.rules; r != nullptr; r = r->next)
    if (strcmp (r->pattern, name) == 0)
      {
        // Looks at the old and the new bits together, so the clash is caught in either order of
        // the options.
        if (((r->context | context) & (RULE_REMOVE | RULE_COPY)) == (RULE_REMOVE | RULE_COPY))
          tool_fatal ("error: %s both copied and removed", name);
        // Refuses an adjustment after a set, and both at once. A set after an adjustment is
        // allowed and handled below. The LMA test follows the same pattern.
        if (((r->context & RULE_SET_VMA) != 0 && (context & RULE_ADJUST_VMA) != 0)
            || (context & (RULE_SET_VMA | RULE_ADJUST_VMA)) == (RULE_SET_VMA | RULE_ADJUST_VMA))
          tool_fatal ("error: %s both sets and alters VMA", name);
        if (((r->context & RULE_SET_LMA) != 0 && (context & RULE_ADJUST_LMA) != 0)
            || (context & (RULE_SET_LMA | RULE_ADJUST_LMA)) == (RULE_SET_LMA | RULE_ADJUST_LMA))
          tool_fatal ("error: %s both sets and alters LMA", name);
        // A set after an adjust replaces it: the later value is stored.
        if ((context & RULE_SET_VMA) != 0)
          r->context &= ~RULE_ADJUST_VMA;
        if ((context & RULE_SET_LMA) != 0)
          r->context &= ~RULE_ADJUST_LMA;
        // The bits add up, so one rule can hold several unrelated requests for a section, such as
        // an address and an alignment.
        r->context |= context;
        return r;
      }
  auto *r = static_cast<transo_section_rule *> (xmem_alloc_zeroed (1, sizeof (transo_section_rule)));
  // The pointer is stored without a copy, so NAME must outlive the rule. rule_for_copied_name
  // compares this pointer to learn whether its copy was taken.
  r->pattern = name;
  r->context = context;
  r->next = transo.rules;
  transo.rules = r;
  return r;
}

// Sets up the locale, the library and the name tables, chooses between the two programs, and ends
// through xquit.
int
main (int argc, char **argv)
{
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  // Gets the addresses of both arguments and may change them, so it comes before the first use of
  // the program's name or its options.
  tool_begin (&argc, &argv);

  tool_check_library_abi ();
  tool_set_default_target ();

  // Reached when the build left the choice open. The last five characters decide, so a name with
  // something in front, such as "cross-strip", also selects strip; the length test keeps a short
  // name from being read before its start.
  if (strip_flag < 0)
    {
      size_t n = strlen (program_name);
      strip_flag = n >= 5 && strcmp (program_name + n - 5, "strip") == 0;
    }
  transo.is_strip = strip_flag != 0;
  // The same nine tables are listed in release_everything; a table added here must be added there
  // too. They have to exist before the option loops run, which add names without checking for
  // null.
  htab_table **tables[] = {&transo.strip_names,      &transo.strip_unneeded_names, &transo.keep_names,
                           &transo.localize_names,   &transo.globalize_names,      &transo.keep_global_names,
                           &transo.weaken_names,     &transo.redefine_names,       &transo.redefine_targets};
  for (htab_table **t : tables)
    *t = name_table ();
  // The loop made this one a plain name table like the others. Redefinitions need a table that
  // stores and owns pairs, so it is exchanged before an option can add to it.
  htab_destroy (transo.redefine_names);
  transo.redefine_names = transo_new_redefinition_table ();
  // Registered before the options are read, so that an exit from there on, a usage error included,
  // passes through the cleanup.
  xquit_register_hook (release_everything);
  oxel_plugin_note_program_name (program_name);

  // Leaves through xquit and not by returning, so that the hook registered above runs on the
  // normal path as well.
  xquit (transo.is_strip ? strip_main (argc, argv) : copy_main (argc, argv));
}

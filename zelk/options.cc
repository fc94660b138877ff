// The command line: the option table with its help, the parser that turns
// options into settings and statements strictly left to right, and the
// checks after the last option.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "demangle.h"
#include "emul.h"
#include "phases.h"
#include "plugin.h"
#include "filenames.h"
#include "getopt.h"
#include "join-strings.h"
#include "script.h"
#include "state.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// Says how the help spells a long name and which getopt table the name joins. Parsing tests for
// EXACTLY_TWO_DASHES alone: those rows go to a second table read with getopt_long. The other
// values share the first table, where getopt_long_only accepts one dash or two, so --shared parses
// although the help prints -shared.
enum help_class : uint8_t
{
  ONE_DASH = 1,
  TWO_DASHES = 2,
  // For names whose one-dash form must stay a short option with its argument attached: -omagic
  // means -o with the file name "magic". In the first table getopt_long_only would match it as the
  // long option omagic instead.
  EXACTLY_TWO_DASHES = 3,
  // Hides the spelling from the help but not from the parser, where the row is treated like
  // ONE_DASH and TWO_DASHES.
  NO_HELP = 4
};

// Codes for options that have no letter to stand for them. Options with a letter use the character
// itself as the code, so both kinds meet in the same switch statements.
enum option_code : int
{
  // Starting at 300 keeps these codes clear of the character codes and of 1, the code getopt
  // returns for a plain input. The check for grouped letters in zelk_parse_options relies on this
  // when it takes codes below 256 as letters.
  OPT_ASSERT = 300, OPT_CALL_SHARED, OPT_CREF, OPT_DEFSYM, OPT_DEMANGLE, OPT_DEPENDENCY_FILE, OPT_DYNAMIC_LINKER,
  OPT_NO_DYNAMIC_LINKER, OPT_SYSROOT, OPT_OUT_IMPLIB, OPT_EB, OPT_EL, OPT_EMBEDDED_RELOCS, OPT_EXPORT_DYNAMIC,
  OPT_NO_EXPORT_DYNAMIC, OPT_HELP, OPT_IGNORE, OPT_MAP, OPT_NO_DEMANGLE, OPT_NO_KEEP_MEMORY, OPT_NO_WARN_MISMATCH,
  OPT_NO_WARN_SEARCH_MISMATCH, OPT_NOINHIBIT_EXEC, OPT_NON_SHARED, OPT_NO_WHOLE_ARCHIVE, OPT_OFORMAT,
  OPT_RELAX, OPT_NO_RELAX, OPT_NO_SYMBOLIC, OPT_RETAIN_SYMBOLS_FILE, OPT_RPATH, OPT_RPATH_LINK, OPT_SHARED,
  OPT_SONAME, OPT_SORT_COMMON, OPT_SORT_SECTION, OPT_STATS, OPT_SYMBOLIC, OPT_SYMBOLIC_FUNCTIONS,
  OPT_TASK_LINK, OPT_TBSS, OPT_TDATA, OPT_TTEXT, OPT_TTEXT_SEGMENT, OPT_TRODATA_SEGMENT, OPT_TLDATA_SEGMENT,
  OPT_TRADITIONAL_FORMAT, OPT_UR, OPT_VERBOSE, OPT_VERSION, OPT_VERSION_SCRIPT, OPT_VERSION_EXPORTS_SECTION,
  OPT_DYNAMIC_LIST, OPT_DYNAMIC_LIST_CPP_NEW, OPT_DYNAMIC_LIST_CPP_TYPEINFO, OPT_DYNAMIC_LIST_DATA,
  OPT_EXPORT_DYNAMIC_SYMBOL, OPT_EXPORT_DYNAMIC_SYMBOL_LIST, OPT_WARN_COMMON, OPT_WARN_CONSTRUCTORS,
  OPT_WARN_FATAL, OPT_NO_WARN_FATAL, OPT_NO_WARNINGS, OPT_WARN_MULTIPLE_GP, OPT_WARN_ONCE, OPT_WARN_SECTION_ALIGN,
  OPT_WARN_TEXTREL, OPT_WARN_ALTERNATE_EM, OPT_WARN_UNRESOLVED_SYMBOLS, OPT_ERROR_UNRESOLVED_SYMBOLS,
  OPT_WHOLE_ARCHIVE, OPT_ADD_DT_NEEDED, OPT_NO_ADD_DT_NEEDED, OPT_AS_NEEDED, OPT_NO_AS_NEEDED, OPT_WRAP,
  OPT_IGNORE_UNRESOLVED_SYMBOL, OPT_FORCE_EXE_SUFFIX, OPT_GC_SECTIONS, OPT_NO_GC_SECTIONS,
  OPT_PRINT_GC_SECTIONS, OPT_NO_PRINT_GC_SECTIONS, OPT_GC_KEEP_EXPORTED, OPT_HASH_SIZE, OPT_CHECK_SECTIONS,
  OPT_NO_CHECK_SECTIONS, OPT_NO_UNDEFINED, OPT_INIT, OPT_FINI, OPT_SECTION_START, OPT_UNIQUE,
  OPT_TARGET_HELP, OPT_ALLOW_SHLIB_UNDEFINED, OPT_NO_ALLOW_SHLIB_UNDEFINED, OPT_ALLOW_MULTIPLE_DEFINITION,
  OPT_DISABLE_MULTIPLE_DEFS_ABS, OPT_NO_UNDEFINED_VERSION, OPT_UNDEFINED_VERSION, OPT_DEFAULT_SYMVER,
  OPT_DEFAULT_IMPORTED_SYMVER, OPT_NO_DEFINE_COMMON, OPT_SPARE_DYNAMIC_TAGS, OPT_SPLIT_BY_RELOC,
  OPT_SPLIT_BY_FILE, OPT_REDUCE_MEMORY_OVERHEADS, OPT_MAX_CACHE_SIZE, OPT_PRINT_OUTPUT_FORMAT,
  OPT_PRINT_SYSROOT, OPT_PRINT_MEMORY_USAGE, OPT_REQUIRE_DEFINED, OPT_ORPHAN_HANDLING, OPT_FORCE_GROUP_ALLOCATION,
  OPT_PRINT_MAP_DISCARDED, OPT_NO_PRINT_MAP_DISCARDED, OPT_PRINT_MAP_LOCALS, OPT_NO_PRINT_MAP_LOCALS,
  OPT_NON_CONTIGUOUS_REGIONS, OPT_NON_CONTIGUOUS_REGIONS_WARNINGS, OPT_DEFAULT_SCRIPT, OPT_CTF_VARIABLES,
  OPT_NO_CTF_VARIABLES, OPT_CTF_SHARE_TYPES, OPT_ERROR_HANDLING_SCRIPT, OPT_STRIP_DISCARDED,
  OPT_NO_STRIP_DISCARDED, OPT_ACCEPT_UNKNOWN_INPUT_ARCH, OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH, OPT_PLUGIN,
  OPT_PLUGIN_OPT, OPT_PLUGIN_SAVE_TEMPS, OPT_PUSH_STATE, OPT_POP_STATE, OPT_DISCARD_NONE, OPT_NO_OMAGIC,
  OPT_NO_PIE, OPT_PIE, OPT_UNRESOLVED_SYMBOLS, OPT_REMAP_INPUTS, OPT_REMAP_INPUTS_FILE,
  OPT_SECTION_ORDERING_FILE, OPT_ENABLE_LINKER_VERSION, OPT_DISABLE_LINKER_VERSION, OPT_IMAGE_BASE,
  OPT_ERROR_EXECSTACK, OPT_NO_ERROR_EXECSTACK, OPT_WARN_EXECSTACK_OBJECTS, OPT_WARN_EXECSTACK,
  OPT_NO_WARN_EXECSTACK, OPT_ERROR_RWX_SEGMENTS, OPT_NO_ERROR_RWX_SEGMENTS, OPT_WARN_RWX_SEGMENTS,
  OPT_NO_WARN_RWX_SEGMENTS, OPT_NOSTDLIB,
};

// One way of spelling an option. zelk_parse_options builds the getopt tables from these rows and
// zelk_print_help prints them, so a change to a row alters both parsing and help.
struct option_row
{
  // Null for an option that has just a letter. Some names carry a tail such as "=<NUMBER>" for the
  // help; they still match because getopt accepts an unambiguous beginning of a name, so
  // --hash-size=5 finds "hash-size=<NUMBER>".
  const char *name;
  // The getopt convention: 0 takes no argument, 1 requires one, 2 allows one. With 2 the option
  // functions receive a null argument when none was written, and have to test for it.
  int has_arg;
  // What the long name returns. A letter returns itself instead, so the two normally agree. The
  // version row makes them differ on purpose: -v returns 'v', which prints and goes on, while
  // --version returns OPT_VERSION, which prints and ends the program.
  int code;
  char short_letter;
  // Used for the help text alone; whether an argument is needed comes from has_arg.
  const char *arg;
  // Null makes the help print this row's spellings on the line of the nearest row above that has a
  // text. Alternative spellings must therefore directly follow the row they belong to.
  const char *doc;
  help_class control;
};

// Continues a description on a new line, indented two columns past the column where descriptions
// begin, so that it reads as a continuation.
#define NL32 "\n                                "

// The order of rows matters. The help follows it, rows without a text join the row before them,
// and when two rows name the same letter the first one decides whether the letter takes an
// argument. A new code also needs a case in one of the take_..._option functions, or using the
// option ends in the usage error of handle_option.
constexpr option_row option_rows[] = {
  { nullptr, 1, 'a', 'a', "KEYWORD", "Shared library control for HP/UX compatibility", ONE_DASH },
  { "architecture", 1, 'A', 'A', "ARCH", "Set architecture", TWO_DASHES },
  { "format", 1, 'b', 'b', "TARGET", "Specify target for following input files", TWO_DASHES },
  { "mri-script", 1, 'c', 'c', "FILE", "Read MRI format linker script", TWO_DASHES },
  { "dc", 0, 'd', 0, nullptr, "Force common symbols to be defined", ONE_DASH },
  { "dp", 0, 'd', 0, nullptr, nullptr, ONE_DASH },
  { "dependency-file", 1, OPT_DEPENDENCY_FILE, 0, "FILE", "Write dependency file", TWO_DASHES },
  { "force-group-allocation", 0, OPT_FORCE_GROUP_ALLOCATION, 0, nullptr, "Force group members out of groups",
    TWO_DASHES },
  { "entry", 1, 'e', 'e', "ADDRESS", "Set start address", TWO_DASHES },
  { "export-dynamic", 0, 'E', 'E', nullptr, "Export all dynamic symbols", TWO_DASHES },
  { "no-export-dynamic", 0, OPT_NO_EXPORT_DYNAMIC, 0, nullptr, "Undo the effect of --export-dynamic",
    TWO_DASHES },
  { "enable-non-contiguous-regions", 0, OPT_NON_CONTIGUOUS_REGIONS, 0, nullptr,
    "Enable support of non-contiguous memory regions", TWO_DASHES },
  { "enable-non-contiguous-regions-warnings", 0, OPT_NON_CONTIGUOUS_REGIONS_WARNINGS, 0, nullptr,
    "Enable warnings when --enable-non-contiguous-regions may cause unexpected behaviour", TWO_DASHES },
  { "disable-linker-version", 0, OPT_DISABLE_LINKER_VERSION, 0, nullptr,
    "Disable the LINKER_VERSION linker script directive", TWO_DASHES },
  { "enable-linker-version", 0, OPT_ENABLE_LINKER_VERSION, 0, nullptr,
    "Enable the LINKER_VERSION linker script directive", TWO_DASHES },
  { "EB", 0, OPT_EB, 0, nullptr, "Link big-endian objects", ONE_DASH },
  { "EL", 0, OPT_EL, 0, nullptr, "Link little-endian objects", ONE_DASH },
  { "auxiliary", 1, 'f', 'f', "SHLIB", "Auxiliary filter for shared object symbol table", TWO_DASHES },
  { "filter", 1, 'F', 'F', "SHLIB", "Filter for shared object symbol table", TWO_DASHES },
  { nullptr, 0, 'g', 'g', nullptr, "Ignored", ONE_DASH },
  { "gpsize", 1, 'G', 'G', "SIZE", "Small data size (if no size, same as --shared)", TWO_DASHES },
  { "soname", 1, 'h', 'h', "FILENAME", "Set internal name of shared library", ONE_DASH },
  { "dynamic-linker", 1, 'I', 'I', "PROGRAM", "Set PROGRAM as the dynamic linker to use",
    TWO_DASHES },
  { "no-dynamic-linker", 0, OPT_NO_DYNAMIC_LINKER, 0, nullptr,
    "Produce an executable with no program interpreter header", TWO_DASHES },
  { "library", 1, 'l', 'l', "LIBNAME", "Search for library LIBNAME", TWO_DASHES },
  { "library-path", 1, 'L', 'L', "DIRECTORY", "Add DIRECTORY to library search path", TWO_DASHES },
  { "sysroot=<DIRECTORY>", 1, OPT_SYSROOT, 0, nullptr, "Override the default sysroot location", TWO_DASHES },
  { nullptr, 1, 'm', 'm', "EMULATION", "Set emulation", ONE_DASH },
  { "print-map", 0, 'M', 'M', nullptr, "Print map file on standard output", TWO_DASHES },
  { "nmagic", 0, 'n', 'n', nullptr, "Do not page align data", TWO_DASHES },
  { "omagic", 0, 'N', 'N', nullptr, "Do not page align data, do not make text readonly", EXACTLY_TWO_DASHES },
  { "no-omagic", 0, OPT_NO_OMAGIC, 0, nullptr, "Page align data, make text readonly", EXACTLY_TWO_DASHES },
  { "output", 1, 'o', 'o', "FILE", "Set output file name", EXACTLY_TWO_DASHES },
  { nullptr, 1, 'O', 'O', nullptr, "Optimize output file", ONE_DASH },
  { "out-implib", 1, OPT_OUT_IMPLIB, 0, "FILE", "Generate import library", TWO_DASHES },
  { "plugin", 1, OPT_PLUGIN, 0, "PLUGIN", "Load named plugin", ONE_DASH },
  { "plugin-opt", 1, OPT_PLUGIN_OPT, 0, "ARG", "Send arg to last-loaded plugin", ONE_DASH },
  { "plugin-save-temps", 0, OPT_PLUGIN_SAVE_TEMPS, 0, nullptr, "Store plugin intermediate files permanently",
    ONE_DASH },
  { "flto", 2, OPT_IGNORE, 0, nullptr, "Ignored for compatibility with the compiler's options", ONE_DASH },
  { "flto-partition=", 1, OPT_IGNORE, 0, nullptr, "Ignored for compatibility with the compiler's options",
    ONE_DASH },
  { "fuse-zelk=", 1, OPT_IGNORE, 0, nullptr, "Ignored for compatibility with the compiler's options", ONE_DASH },
  { "map-whole-files", 2, OPT_IGNORE, 0, nullptr, "Ignored for compatibility with the maker's other linker",
    TWO_DASHES },
  { "no-map-whole-files", 2, OPT_IGNORE, 0, nullptr, "Ignored for compatibility with the maker's other linker",
    TWO_DASHES },
  { "Qy", 0, OPT_IGNORE, 0, nullptr, "Ignored for SVR4 compatibility", ONE_DASH },
  { "emit-relocs", 0, 'q', 'q', nullptr, "Generate relocations in final output", TWO_DASHES },
  { "relocatable", 0, 'r', 'r', nullptr, "Generate relocatable output", TWO_DASHES },
  { nullptr, 0, 'i', 'i', nullptr, nullptr, ONE_DASH },
  { "just-symbols", 1, 'R', 'R', "FILE", "Just link symbols (if directory, same as --rpath)", TWO_DASHES },
  { "remap-inputs-file", 1, OPT_REMAP_INPUTS_FILE, 0, "FILE", "Provide a FILE containing input remapings",
    TWO_DASHES },
  { "remap-inputs", 1, OPT_REMAP_INPUTS, 0, "PATTERN=FILE", "Remap input files matching PATTERN to FILE",
    TWO_DASHES },
  { "strip-all", 0, 's', 's', nullptr, "Strip all symbols", TWO_DASHES },
  { "strip-debug", 0, 'S', 'S', nullptr, "Strip debugging symbols", TWO_DASHES },
  { "strip-discarded", 0, OPT_STRIP_DISCARDED, 0, nullptr, "Strip symbols in discarded sections", TWO_DASHES },
  { "no-strip-discarded", 0, OPT_NO_STRIP_DISCARDED, 0, nullptr, "Do not strip symbols in discarded sections",
    TWO_DASHES },
  { "trace", 0, 't', 't', nullptr, "Trace file opens", TWO_DASHES },
  { "script", 1, 'T', 'T', "FILE", "Read linker script", TWO_DASHES },
  { "default-script", 1, OPT_DEFAULT_SCRIPT, 0, "FILE", "Read default linker script", TWO_DASHES },
  { "dT", 1, OPT_DEFAULT_SCRIPT, 0, nullptr, nullptr, ONE_DASH },
  { "undefined", 1, 'u', 'u', "SYMBOL", "Start with undefined reference to SYMBOL", TWO_DASHES },
  { "require-defined", 1, OPT_REQUIRE_DEFINED, 0, "SYMBOL", "Require SYMBOL be defined in the final output",
    TWO_DASHES },
  { "unique", 2, OPT_UNIQUE, 0, "[=SECTION]", "Don't merge input [SECTION | orphan] sections", TWO_DASHES },
  { "Ur", 0, OPT_UR, 0, nullptr, "Build global constructor/destructor tables", ONE_DASH },
  { "version", 0, OPT_VERSION, 'v', nullptr, "Print version information", TWO_DASHES },
  { nullptr, 0, 'V', 'V', nullptr, "Print version and emulation information", ONE_DASH },
  { "discard-all", 0, 'x', 'x', nullptr, "Discard all local symbols", TWO_DASHES },
  { "discard-locals", 0, 'X', 'X', nullptr, "Discard temporary local symbols (default)", TWO_DASHES },
  { "discard-none", 0, OPT_DISCARD_NONE, 0, nullptr, "Don't discard any local symbols", TWO_DASHES },
  { "trace-symbol", 1, 'y', 'y', "SYMBOL", "Trace mentions of SYMBOL", TWO_DASHES },
  { nullptr, 1, 'Y', 'Y', "PATH", "Default search path for Solaris compatibility", ONE_DASH },
  { "start-group", 0, '(', '(', nullptr, "Start a group", TWO_DASHES },
  { "end-group", 0, ')', ')', nullptr, "End a group", TWO_DASHES },
  { "accept-unknown-input-arch", 0, OPT_ACCEPT_UNKNOWN_INPUT_ARCH, 0, nullptr,
    "Accept input files whose architecture cannot be determined", TWO_DASHES },
  { "no-accept-unknown-input-arch", 0, OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH, 0, nullptr,
    "Reject input files whose architecture is unknown", TWO_DASHES },
  { "add-needed", 0, OPT_ADD_DT_NEEDED, 0, nullptr, nullptr, NO_HELP },
  { "no-add-needed", 0, OPT_NO_ADD_DT_NEEDED, 0, nullptr, nullptr, NO_HELP },
  { "as-needed", 0, OPT_AS_NEEDED, 0, nullptr, "Only set DT_NEEDED for following dynamic libs if used",
    TWO_DASHES },
  { "no-as-needed", 0, OPT_NO_AS_NEEDED, 0, nullptr,
    "Always set DT_NEEDED for dynamic libraries mentioned on" NL32 "the command line", TWO_DASHES },
  { "assert", 1, OPT_ASSERT, 0, "KEYWORD", "Ignored for SunOS compatibility", ONE_DASH },
  { "Bdynamic", 0, OPT_CALL_SHARED, 0, nullptr, "Link against shared libraries", ONE_DASH },
  { "dy", 0, OPT_CALL_SHARED, 0, nullptr, nullptr, ONE_DASH },
  { "call_shared", 0, OPT_CALL_SHARED, 0, nullptr, nullptr, ONE_DASH },
  { "Bstatic", 0, OPT_NON_SHARED, 0, nullptr, "Do not link against shared libraries", ONE_DASH },
  { "dn", 0, OPT_NON_SHARED, 0, nullptr, nullptr, ONE_DASH },
  { "non_shared", 0, OPT_NON_SHARED, 0, nullptr, nullptr, ONE_DASH },
  { "static", 0, OPT_NON_SHARED, 0, nullptr, nullptr, ONE_DASH },
  { "Bno-symbolic", 0, OPT_NO_SYMBOLIC, 0, nullptr, "Don't bind global references locally", ONE_DASH },
  { "Bsymbolic", 0, OPT_SYMBOLIC, 0, nullptr, "Bind global references locally", ONE_DASH },
  { "Bsymbolic-functions", 0, OPT_SYMBOLIC_FUNCTIONS, 0, nullptr, "Bind global function references locally",
    ONE_DASH },
  { "check-sections", 0, OPT_CHECK_SECTIONS, 0, nullptr, "Check section addresses for overlaps (default)",
    TWO_DASHES },
  { "no-check-sections", 0, OPT_NO_CHECK_SECTIONS, 0, nullptr, "Do not check section addresses for overlaps",
    TWO_DASHES },
  { "copy-dt-needed-entries", 0, OPT_ADD_DT_NEEDED, 0, nullptr,
    "Copy DT_NEEDED links mentioned inside DSOs that follow", TWO_DASHES },
  { "no-copy-dt-needed-entries", 0, OPT_NO_ADD_DT_NEEDED, 0, nullptr,
    "Do not copy DT_NEEDED links mentioned inside DSOs that follow", TWO_DASHES },
  { "cref", 0, OPT_CREF, 0, nullptr, "Output cross reference table", TWO_DASHES },
  { "defsym", 1, OPT_DEFSYM, 0, "SYMBOL=EXPRESSION", "Define a symbol", TWO_DASHES },
  { "demangle", 2, OPT_DEMANGLE, 0, "[=STYLE]", "Demangle symbol names [using STYLE]", TWO_DASHES },
  { "disable-multiple-abs-defs", 0, OPT_DISABLE_MULTIPLE_DEFS_ABS, 0, nullptr,
    "Do not allow multiple definitions with symbols included" NL32 "in filename invoked by -R or --just-symbols",
    TWO_DASHES },
  { "embedded-relocs", 0, OPT_EMBEDDED_RELOCS, 0, nullptr, "Generate embedded relocs", TWO_DASHES },
  { "fatal-warnings", 0, OPT_WARN_FATAL, 0, nullptr, "Treat warnings as errors", TWO_DASHES },
  { "no-fatal-warnings", 0, OPT_NO_WARN_FATAL, 0, nullptr, "Do not treat warnings as errors (default)",
    TWO_DASHES },
  { "fini", 1, OPT_FINI, 0, "SYMBOL", "Call SYMBOL at unload-time", ONE_DASH },
  { "force-exe-suffix", 0, OPT_FORCE_EXE_SUFFIX, 0, nullptr, "Force generation of file with .exe suffix",
    TWO_DASHES },
  { "gc-sections", 0, OPT_GC_SECTIONS, 0, nullptr, "Remove unused sections (on some targets)", TWO_DASHES },
  { "no-gc-sections", 0, OPT_NO_GC_SECTIONS, 0, nullptr, "Don't remove unused sections (default)", TWO_DASHES },
  { "print-gc-sections", 0, OPT_PRINT_GC_SECTIONS, 0, nullptr, "List removed unused sections on stderr",
    TWO_DASHES },
  { "no-print-gc-sections", 0, OPT_NO_PRINT_GC_SECTIONS, 0, nullptr, "Do not list removed unused sections",
    TWO_DASHES },
  { "gc-keep-exported", 0, OPT_GC_KEEP_EXPORTED, 0, nullptr,
    "Keep exported symbols when removing unused sections", TWO_DASHES },
  { "hash-size=<NUMBER>", 1, OPT_HASH_SIZE, 0, nullptr, "Set default hash table size close to <NUMBER>",
    TWO_DASHES },
  { "help", 0, OPT_HELP, 0, nullptr, "Print option help", TWO_DASHES },
  { "init", 1, OPT_INIT, 0, "SYMBOL", "Call SYMBOL at load-time", ONE_DASH },
  { "Map", 1, OPT_MAP, 0, "FILE/DIR", "Write a linker map to FILE or DIR/<outputname>.map", ONE_DASH },
  { "no-define-common", 0, OPT_NO_DEFINE_COMMON, 0, nullptr, "Do not define Common storage", TWO_DASHES },
  { "no-demangle", 0, OPT_NO_DEMANGLE, 0, nullptr, "Do not demangle symbol names", TWO_DASHES },
  { "no-keep-memory", 0, OPT_NO_KEEP_MEMORY, 0, nullptr, "Use less memory and more disk I/O", TWO_DASHES },
  { "no-undefined", 0, OPT_NO_UNDEFINED, 0, nullptr, "Do not allow unresolved references in object files",
    TWO_DASHES },
  { "no-warnings", 0, 'w', 'w', nullptr, "Do not display any warning messages", TWO_DASHES },
  { "allow-shlib-undefined", 0, OPT_ALLOW_SHLIB_UNDEFINED, 0, nullptr,
    "Allow unresolved references in shared libraries", TWO_DASHES },
  { "no-allow-shlib-undefined", 0, OPT_NO_ALLOW_SHLIB_UNDEFINED, 0, nullptr,
    "Do not allow unresolved references in shared libs", TWO_DASHES },
  { "allow-multiple-definition", 0, OPT_ALLOW_MULTIPLE_DEFINITION, 0, nullptr, "Allow multiple definitions",
    TWO_DASHES },
  { "error-handling-script", 1, OPT_ERROR_HANDLING_SCRIPT, 0, "SCRIPT",
    "Provide a script to help with undefined symbol errors", TWO_DASHES },
  { "undefined-version", 0, OPT_UNDEFINED_VERSION, 0, nullptr, "Allow undefined version", EXACTLY_TWO_DASHES },
  { "no-undefined-version", 0, OPT_NO_UNDEFINED_VERSION, 0, nullptr, "Disallow undefined version", TWO_DASHES },
  { "default-symver", 0, OPT_DEFAULT_SYMVER, 0, nullptr, "Create default symbol version", TWO_DASHES },
  { "default-imported-symver", 0, OPT_DEFAULT_IMPORTED_SYMVER, 0, nullptr,
    "Create default symbol version for imported symbols", TWO_DASHES },
  { "no-warn-mismatch", 0, OPT_NO_WARN_MISMATCH, 0, nullptr, "Don't warn about mismatched input files",
    TWO_DASHES },
  { "no-warn-search-mismatch", 0, OPT_NO_WARN_SEARCH_MISMATCH, 0, nullptr,
    "Don't warn on finding an incompatible library", TWO_DASHES },
  { "no-whole-archive", 0, OPT_NO_WHOLE_ARCHIVE, 0, nullptr, "Turn off --whole-archive", TWO_DASHES },
  { "noinhibit-exec", 0, OPT_NOINHIBIT_EXEC, 0, nullptr, "Create an output file even if errors occur",
    TWO_DASHES },
  { "noinhibit_exec", 0, OPT_NOINHIBIT_EXEC, 0, nullptr, nullptr, NO_HELP },
  { "nostdlib", 0, OPT_NOSTDLIB, 0, nullptr, "Only use library directories specified on" NL32 "the command line",
    ONE_DASH },
  { "oformat", 1, OPT_OFORMAT, 0, "TARGET", "Specify target of output file", EXACTLY_TWO_DASHES },
  { "print-output-format", 0, OPT_PRINT_OUTPUT_FORMAT, 0, nullptr, "Print default output format", TWO_DASHES },
  { "print-sysroot", 0, OPT_PRINT_SYSROOT, 0, nullptr, "Print current sysroot", TWO_DASHES },
  { "qmagic", 0, OPT_IGNORE, 0, nullptr, "Ignored for Linux compatibility", ONE_DASH },
  { "reduce-memory-overheads", 0, OPT_REDUCE_MEMORY_OVERHEADS, 0, nullptr,
    "Reduce memory overheads, possibly taking much longer", TWO_DASHES },
  { "max-cache-size=SIZE", 1, OPT_MAX_CACHE_SIZE, 0, nullptr, "Set the maximum cache size to SIZE",
    TWO_DASHES },
  { "relax", 0, OPT_RELAX, 0, nullptr, "Reduce code size by using target specific optimizations", TWO_DASHES },
  { "no-relax", 0, OPT_NO_RELAX, 0, nullptr, "Do not use relaxation techniques to reduce code size",
    TWO_DASHES },
  { "retain-symbols-file", 1, OPT_RETAIN_SYMBOLS_FILE, 0, "FILE", "Keep only symbols listed in FILE",
    TWO_DASHES },
  { "rpath", 1, OPT_RPATH, 0, "PATH", "Set runtime shared library search path", ONE_DASH },
  { "rpath-link", 1, OPT_RPATH_LINK, 0, "PATH", "Set link time shared library search path", ONE_DASH },
  { "shared", 0, OPT_SHARED, 0, nullptr, "Create a shared library", ONE_DASH },
  { "Bshareable", 0, OPT_SHARED, 0, nullptr, nullptr, ONE_DASH },
  { "pie", 0, OPT_PIE, 0, nullptr, "Create a position independent executable", ONE_DASH },
  { "pic-executable", 0, OPT_PIE, 0, nullptr, nullptr, TWO_DASHES },
  { "no-pie", 0, OPT_NO_PIE, 0, nullptr, "Create a position dependent executable (default)", ONE_DASH },
  { "sort-common", 2, OPT_SORT_COMMON, 0, "[=ascending|descending]",
    "Sort common symbols by alignment [in specified order]", TWO_DASHES },
  { "sort_common", 0, OPT_SORT_COMMON, 0, nullptr, nullptr, NO_HELP },
  { "sort-section", 1, OPT_SORT_SECTION, 0, "name|alignment", "Sort sections by name or maximum alignment",
    TWO_DASHES },
  { "section-ordering-file", 1, OPT_SECTION_ORDERING_FILE, 0, "FILE", "Sort sections by statements in FILE",
    TWO_DASHES },
  { "spare-dynamic-tags", 1, OPT_SPARE_DYNAMIC_TAGS, 0, "COUNT", "How many tags to reserve in .dynamic section",
    TWO_DASHES },
  { "split-by-file", 2, OPT_SPLIT_BY_FILE, 0, "[=SIZE]", "Split output sections every SIZE octets",
    TWO_DASHES },
  { "split-by-reloc", 2, OPT_SPLIT_BY_RELOC, 0, "[=COUNT]", "Split output sections every COUNT relocs",
    TWO_DASHES },
  { "stats", 0, OPT_STATS, 0, nullptr, "Print memory usage statistics", TWO_DASHES },
  { "target-help", 0, OPT_TARGET_HELP, 0, nullptr, "Display target specific options", TWO_DASHES },
  { "task-link", 1, OPT_TASK_LINK, 0, "SYMBOL", "Do task level linking", TWO_DASHES },
  { "traditional-format", 0, OPT_TRADITIONAL_FORMAT, 0, nullptr, "Use same format as native linker",
    TWO_DASHES },
  { "section-start", 1, OPT_SECTION_START, 0, "SECTION=ADDRESS", "Set address of named section", TWO_DASHES },
  { "image-base", 1, OPT_IMAGE_BASE, 0, "ADDRESS", "Set image base address", TWO_DASHES },
  { "Tbss", 1, OPT_TBSS, 0, "ADDRESS", "Set address of .bss section", ONE_DASH },
  { "Tdata", 1, OPT_TDATA, 0, "ADDRESS", "Set address of .data section", ONE_DASH },
  { "Ttext", 1, OPT_TTEXT, 0, "ADDRESS", "Set address of .text section", ONE_DASH },
  { "Ttext-segment", 1, OPT_TTEXT_SEGMENT, 0, "ADDRESS", "Set address of text segment", ONE_DASH },
  { "Trodata-segment", 1, OPT_TRODATA_SEGMENT, 0, "ADDRESS", "Set address of rodata segment", ONE_DASH },
  { "Tldata-segment", 1, OPT_TLDATA_SEGMENT, 0, "ADDRESS", "Set address of ldata segment", ONE_DASH },
  { "unresolved-symbols=<method>", 1, OPT_UNRESOLVED_SYMBOLS, 0, nullptr,
    "How to handle unresolved symbols.  <method> is:" NL32 "ignore-all, report-all, ignore-in-object-files," NL32
    "ignore-in-shared-libs", TWO_DASHES },
  { "verbose", 2, OPT_VERBOSE, 0, "[=NUMBER]", "Output lots of information during link", TWO_DASHES },
  { "dll-verbose", 0, OPT_VERBOSE, 0, nullptr, nullptr, NO_HELP },
  { "version-script", 1, OPT_VERSION_SCRIPT, 0, "FILE", "Read version information script", TWO_DASHES },
  { "version-exports-section", 1, OPT_VERSION_EXPORTS_SECTION, 0, "SYMBOL",
    "Take export symbols list from .exports, using" NL32 "SYMBOL as the version.", TWO_DASHES },
  { "dynamic-list-data", 0, OPT_DYNAMIC_LIST_DATA, 0, nullptr, "Add data symbols to dynamic list", TWO_DASHES },
  { "dynamic-list-cpp-new", 0, OPT_DYNAMIC_LIST_CPP_NEW, 0, nullptr, "Use C++ operator new/delete dynamic list",
    TWO_DASHES },
  { "dynamic-list-cpp-typeinfo", 0, OPT_DYNAMIC_LIST_CPP_TYPEINFO, 0, nullptr, "Use C++ typeinfo dynamic list",
    TWO_DASHES },
  { "dynamic-list", 1, OPT_DYNAMIC_LIST, 0, "FILE", "Read dynamic list", TWO_DASHES },
  { "export-dynamic-symbol", 1, OPT_EXPORT_DYNAMIC_SYMBOL, 0, "SYMBOL", "Export the specified symbol",
    EXACTLY_TWO_DASHES },
  { "export-dynamic-symbol-list", 1, OPT_EXPORT_DYNAMIC_SYMBOL_LIST, 0, "FILE", "Read export dynamic symbol list",
    EXACTLY_TWO_DASHES },
  { "warn-common", 0, OPT_WARN_COMMON, 0, nullptr, "Warn about duplicate common symbols", TWO_DASHES },
  { "warn-constructors", 0, OPT_WARN_CONSTRUCTORS, 0, nullptr, "Warn if global constructors/destructors are seen",
    TWO_DASHES },
  { "error-execstack", 0, OPT_ERROR_EXECSTACK, 0, nullptr, nullptr, TWO_DASHES },
  { "no-error-execstack", 0, OPT_NO_ERROR_EXECSTACK, 0, nullptr, nullptr, TWO_DASHES },
  { "warn-execstack-objects", 0, OPT_WARN_EXECSTACK_OBJECTS, 0, nullptr, nullptr, TWO_DASHES },
  { "warn-execstack", 0, OPT_WARN_EXECSTACK, 0, nullptr, nullptr, TWO_DASHES },
  { "no-warn-execstack", 0, OPT_NO_WARN_EXECSTACK, 0, nullptr, nullptr, TWO_DASHES },
  { "error-rwx-segments", 0, OPT_ERROR_RWX_SEGMENTS, 0, nullptr, nullptr, TWO_DASHES },
  { "no-error-rwx-segments", 0, OPT_NO_ERROR_RWX_SEGMENTS, 0, nullptr, nullptr, TWO_DASHES },
  { "warn-rwx-segments", 0, OPT_WARN_RWX_SEGMENTS, 0, nullptr, nullptr, TWO_DASHES },
  { "no-warn-rwx-segments", 0, OPT_NO_WARN_RWX_SEGMENTS, 0, nullptr, nullptr, TWO_DASHES },
  { "warn-multiple-gp", 0, OPT_WARN_MULTIPLE_GP, 0, nullptr, "Warn if the multiple GP values are used",
    TWO_DASHES },
  { "warn-once", 0, OPT_WARN_ONCE, 0, nullptr, "Warn only once per undefined symbol", TWO_DASHES },
  { "warn-section-align", 0, OPT_WARN_SECTION_ALIGN, 0, nullptr,
    "Warn if start of section changes due to alignment", TWO_DASHES },
  { "warn-textrel", 0, OPT_WARN_TEXTREL, 0, nullptr, "Warn if output has DT_TEXTREL", TWO_DASHES },
  { "warn-shared-textrel", 0, OPT_WARN_TEXTREL, 0, nullptr, nullptr, NO_HELP },
  { "warn-alternate-em", 0, OPT_WARN_ALTERNATE_EM, 0, nullptr, "Warn if an object has alternate ELF machine code",
    TWO_DASHES },
  { "warn-unresolved-symbols", 0, OPT_WARN_UNRESOLVED_SYMBOLS, 0, nullptr, "Report unresolved symbols as warnings",
    TWO_DASHES },
  { "error-unresolved-symbols", 0, OPT_ERROR_UNRESOLVED_SYMBOLS, 0, nullptr, "Report unresolved symbols as errors",
    TWO_DASHES },
  { "whole-archive", 0, OPT_WHOLE_ARCHIVE, 0, nullptr, "Include all objects from following archives",
    TWO_DASHES },
  { "wrap", 1, OPT_WRAP, 0, "SYMBOL", "Use wrapper functions for SYMBOL", TWO_DASHES },
  { "ignore-unresolved-symbol", 1, OPT_IGNORE_UNRESOLVED_SYMBOL, 0, "SYMBOL",
    "Unresolved SYMBOL will not cause an error or warning", TWO_DASHES },
  { "push-state", 0, OPT_PUSH_STATE, 0, nullptr, "Push state of flags governing input file handling",
    TWO_DASHES },
  { "pop-state", 0, OPT_POP_STATE, 0, nullptr, "Pop state of flags governing input file handling", TWO_DASHES },
  { "print-memory-usage", 0, OPT_PRINT_MEMORY_USAGE, 0, nullptr, "Report target memory usage", TWO_DASHES },
  { "orphan-handling", 1, OPT_ORPHAN_HANDLING, 0, "=MODE", "Control how orphan sections are handled.",
    TWO_DASHES },
  { "print-map-discarded", 0, OPT_PRINT_MAP_DISCARDED, 0, nullptr,
    "Show discarded sections in map file output (default)", TWO_DASHES },
  { "no-print-map-discarded", 0, OPT_NO_PRINT_MAP_DISCARDED, 0, nullptr,
    "Do not show discarded sections in map file output", TWO_DASHES },
  { "print-map-locals", 0, OPT_PRINT_MAP_LOCALS, 0, nullptr, "Show local symbols in map file output",
    TWO_DASHES },
  { "no-print-map-locals", 0, OPT_NO_PRINT_MAP_LOCALS, 0, nullptr,
    "Do not show local symbols in map file output (default)", TWO_DASHES },
  { "ctf-variables", 0, OPT_CTF_VARIABLES, 0, nullptr, "Emit names and types of static variables in CTF",
    TWO_DASHES },
  { "no-ctf-variables", 0, OPT_NO_CTF_VARIABLES, 0, nullptr,
    "Do not emit names and types of static variables in CTF", TWO_DASHES },
  { "ctf-share-types=<method>", 1, OPT_CTF_SHARE_TYPES, 0, nullptr,
    "How to share CTF types between translation units." NL32 "<method> is: share-unconflicted (default)," NL32
    "share-duplicated", TWO_DASHES },
};
// Catches a row lost or added by accident at compile time. The number has to be changed together
// with the table.
static_assert (sizeof option_rows / sizeof option_rows[0] == 208);

// The ELF options, parsed by the emulations, as the help lists them.
struct elf_help_line
{
  const char *option;
  // Null for the three -z text rows, whose wording print_elf_help puts together from the current
  // setting.
  const char *text;
};
}

namespace
{
// Rows with a null option are placeholders for lines with special printing. The one at index 4 is
// recognised by its position, so a row inserted above it requires a change to the index in
// print_elf_help; a placeholder at another index prints the --hash-style line.
constexpr elf_help_line elf_help[] = {
  { "--zelk-generated-unwind-info", "Generate exception handling info for PLT" },
  { "--no-zelk-generated-unwind-info", "Don't generate exception handling info for PLT" },
  { "--build-id[=STYLE]", "Generate build ID note\n                                Styles: none,md5,sha1,uuid,0xHEX" },
  { "--package-metadata[=JSON]", "Generate package metadata note" },
  { nullptr, nullptr },   // --compress-debug-sections, printed on its own
  { "-z common-page-size=SIZE", "Set common page size to SIZE" },
  { "-z max-page-size=SIZE", "Set maximum page size to SIZE" },
  { "-z defs", "Report unresolved symbols in object files" },
  { "-z undefs", "Ignore unresolved findings in object files" },
  { "-z muldefs", "Allow multiple definitions" },
  { "-z stack-size=SIZE", "Set size of stack segment" },
  { "-z execstack", "Mark executable as requiring executable stack" },
  { "-z noexecstack", "Mark executable as not requiring executable stack" },
  { "--warn-execstack-objects", "Generate a warning if an object file requests an executable stack" },
  { "--warn-execstack", "Generate a warning if creating an executable stack (default)" },
  { "--no-warn-execstack", "Do not generate a warning if creating an executable stack" },
  { "--error-execstack", "Turn warnings about executable stacks into errors" },
  { "--no-error-execstack", "Do not turn warnings about executable stacks into errors" },
  { "--warn-rwx-segments", "Generate a warning if a LOAD segment has RWX permissions (default)" },
  { "--no-warn-rwx-segments", "Do not generate a warning if a LOAD segments has RWX permissions" },
  { "--error-rwx-segments", "Turn warnings about loadable RWX segments into errors" },
  { "--no-error-rwx-segments", "Do not turn warnings about loadable RWX segments into errors" },
  { "-z unique-symbol", "Avoid duplicated local symbol names" },
  { "-z nounique-symbol", "Keep duplicated local symbol names (default)" },
  { "-z globalaudit", "Mark executable requiring global auditing" },
  { "-z start-stop-gc", "Enable garbage collection on __start/__stop" },
  { "-z nostart-stop-gc", "Don't garbage collect __start/__stop (default)" },
  { "-z start-stop-visibility=V", "Set visibility of built-in __start/__stop symbols\n"
                                  "                                to DEFAULT, PROTECTED, HIDDEN or INTERNAL" },
  { "-z sectionheader", "Generate section header (default)" },
  { "-z nosectionheader", "Do not generate section header" },
  { "--audit=AUDITLIB", "Specify a library to use for auditing" },
  { "-Bgroup", "Selects group name lookup rules for DSO" },
  { "--disable-new-dtags", "Disable new dynamic tags" },
  { "--enable-new-dtags", "Enable new dynamic tags" },
  { "--eh-frame-hdr", "Create .eh_frame_hdr section" },
  { "--no-eh-frame-hdr", "Do not create .eh_frame_hdr section" },
  { "--exclude-libs=LIBS", "Make all symbols in LIBS hidden" },
  { nullptr, nullptr },   // --hash-style, printed with its default
  { "-P AUDITLIB", "Specify a library to use for auditing dependencies" },
  { "--depaudit=AUDITLIB", "Specify a library to use for auditing dependencies" },
  { "-z combreloc", "Merge dynamic relocs into one section and sort" },
  { "-z nocombreloc", "Don't merge dynamic relocs into one section" },
  { "-z global", "Make symbols in DSO available for subsequently\n"
                 "                                loaded objects" },
  { "-z initfirst", "Mark DSO to be initialized first at runtime" },
  { "-z interpose", "Mark object to interpose all DSOs but executable" },
  { "-z unique", "Mark DSO to be loaded at most once by default, and only in the main namespace" },
  { "-z nounique", "Don't mark DSO as a loadable at most once" },
  { "-z lazy", "Mark object lazy runtime binding (default)" },
  { "-z loadfltr", "Mark object requiring immediate process" },
  { "-z nocopyreloc", "Don't create copy relocs" },
  { "-z nodefaultlib", "Mark object not to use default search paths" },
  { "-z nodelete", "Mark DSO non-deletable at runtime" },
  { "-z nodlopen", "Mark DSO not available to dlopen" },
  { "-z nodump", "Mark DSO not available to dldump" },
  { "-z now", "Mark object non-lazy runtime binding" },
  { "-z origin", "Mark object requiring immediate $ORIGIN processing at runtime" },
  { "-z relro", "Create RELRO program header" },
  { "-z norelro", "Don't create RELRO program header (default)" },
  { "-z separate-code", "Create separate code program header" },
  { "-z noseparate-code", "Don't create separate code program header (default)" },
  { "--rosegment", "With -z separate-code, create a single read-only segment" },
  { "--no-rosegment", "With -z separate-code, creste two read-only segments (default)" },
  { "-z common", "Generate common symbols with STT_COMMON type" },
  { "-z nocommon", "Generate common symbols with STT_OBJECT type" },
  { "-z text", nullptr },
  { "-z notext", nullptr },
  { "-z textoff", nullptr },
  { "-z memory-seal", "Mark object be memory sealed" },
  { "-z nomemory-seal", "Don't mark oject to be memory sealed (default)" },
};

// The help column: descriptions start after 30 characters. An option text
// that would reach the description goes on a line of its own.
void
print_elf_line (const char *option, const char *text)
{
  // Two blanks of indent plus a field of 28 put the text at column 30. An option of 27 characters
  // still leaves one blank before its text; one of 28 would touch it, so from that length on the
  // text moves to the next line behind 30 blanks.
  if (strlen (option) >= 28)
    printf ("  %s\n%30s%s\n", option, "", text);
  else
    printf ("  %-28s%s\n", option, text);
}

// Serves both --help and --target-help. It reads settings as they stand at that moment, so options
// to the left of the help option can change which -z text line is marked as the default.
void
print_elf_help ()
{
  printf ("ELF emulations:\n");
  for (const auto &line : elf_help)
    {
      // This test has to come before the others, since a placeholder has neither an option nor a
      // text to print.
      if (line.option == nullptr)
        {
          // Comparing addresses tells the two placeholders apart, because their contents are
          // identical.
          if (&line == &elf_help[4])
            {
              printf ("  --compress-debug-sections=[none|zlib|zlib-veltra|zlib-gabi|zstd]\n");
              printf ("\t\t\t      Compress DWARF debug sections\n");
              printf ("%32sDefault: %s\n", "", "none");
            }
          else
            print_elf_line ("--hash-style=STYLE", "Set hash style to sysv/veltra/both.  Default: sysv");
          continue;
        }
      if (line.text != nullptr)
        {
          print_elf_line (line.option, line.text);
          continue;
        }
      // -z text, -z notext, -z textoff: the default follows the mode.
      unsigned mode = zelk_run.link_extra.textrel_check;
      // Only rows with a null text get this far, so the name is one of three: "-z text" is singled
      // out, and the remaining two share one wording.
      bool is_text = strcmp (line.option, "-z text") == 0;
      const char *base = is_text ? "Treat DT_TEXTREL in output as error"
                                 : strcmp (line.option, "-z notext") == 0 ? "Don't treat DT_TEXTREL in output as error"
                                                                          : "Don't treat DT_TEXTREL in output as error";
      // Mode 2 marks "-z text" as the default and mode 0 marks both other rows. Mode 1, which
      // --warn-textrel sets, marks none of the three.
      bool is_default = is_text ? mode == 2 : mode == 0;
      std::string text = std::string (base) + (is_default ? " (default)" : "");
      print_elf_line (line.option, text.c_str ());
    }
}
}

// Prints each described row as one entry: first the letters of the row and of the undescribed rows
// after it, then their long names, then the text at column 30. After the table come the targets,
// the emulations and the emulation options.
void
zelk_print_help ()
{
  printf ("Usage: %s [options] file...\n", zelk_run.program.name);
  printf ("Options:\n");
  constexpr size_t count = sizeof option_rows / sizeof option_rows[0];
  for (size_t i = 0; i < count; i++)
    {
      // Rows without a text were already printed with the described row above them, so they start
      // no entry of their own.
      if (option_rows[i].doc == nullptr)
        continue;
      printf ("  ");
      // Counts the columns written so far, beginning with the two blanks of indent. Each printf
      // below must be matched by an equal addition, or the descriptions lose their alignment.
      size_t len = 2;
      bool comma = false;
      // The group is walked twice from the same start, once for letters and once for names, so
      // that all letters come before the first long name.
      size_t j = i;
      do
        {
          const option_row &r = option_rows[j];
          // A row marked NO_HELP is passed over but does not end the group; the walk goes on to
          // the next row without a text.
          if (r.short_letter != 0 && r.control != NO_HELP)
            {
              printf ("%s-%c", comma ? ", " : "", r.short_letter);
              len += (comma ? 2 : 0) + 2;
              if (r.arg != nullptr)
                {
                  // An optional argument has to be attached to its letter, so no blank is printed
                  // before it.
                  if (r.has_arg != 2)
                    {
                      printf (" ");
                      len++;
                    }
                  printf ("%s", r.arg);
                  len += strlen (r.arg);
                }
              comma = true;
            }
          j++;
        }
      while (j < count && option_rows[j].doc == nullptr);
      // The second walk keeps the value of comma, so a long name that follows a letter is
      // separated by a comma, while a group without letters starts straight with the name.
      j = i;
      do
        {
          const option_row &r = option_rows[j];
          if (r.name != nullptr && r.control != NO_HELP)
            {
              bool two = r.control == TWO_DASHES || r.control == EXACTLY_TWO_DASHES;
              printf ("%s-%s%s", comma ? ", " : "", two ? "-" : "", r.name);
              // For the output row the letter part ends at column 9 ("  -o FILE"), ", --output"
              // brings it to 19 and " FILE" to 24, which leaves 6 blanks before the text.
              len += (comma ? 2 : 0) + 1 + (two ? 1 : 0) + strlen (r.name);
              if (r.arg != nullptr)
                {
                  printf (" %s", r.arg);
                  len += 1 + strlen (r.arg);
                }
              comma = true;
            }
          j++;
        }
      while (j < count && option_rows[j].doc == nullptr);
      // Example: --enable-non-contiguous-regions has 29 characters, and with two dashes and two
      // blanks reaches 33. The text then goes on the next line, and setting len to 0 makes the
      // padding below a full 30 blanks.
      if (len >= 30)
        {
          printf ("\n");
          len = 0;
        }
      printf ("%*s%s\n", (int) (30 - len), "", option_rows[i].doc);
    }
  // "  @FILE" takes 7 columns, hence the 7 subtracted from the description column.
  printf ("  @FILE%*sRead options from FILE\n", 30 - 7, "");
  printf ("%s: supported targets:", zelk_run.program.name);
  const char **names = oxel_list_target_names ();
  // The list ends with a null entry; a null list prints no targets.
  for (const char **n = names; n != nullptr && *n != nullptr; n++)
    printf (" %s", *n);
  // Releases the array but not the names it points to.
  free (names);
  printf ("\n");
  printf ("%s: supported emulations: ", zelk_run.program.name);
  zelkemul_print_names (stdout);
  printf ("\n");
  printf ("%s: emulation specific options:\n", zelk_run.program.name);
  print_elf_help ();
  zelkemul_print_options_help (stdout);
  printf ("\n");
  printf ("Report bugs to %s\n", OXEL_BUG_REPORT_ADDRESS);
}

namespace
{
// Finds the record of a segment by exact name, without a leading dot, or returns null.
// zelk_set_segment_start uses it so that a repeated option updates one record instead of adding a
// second.
segment_type *
find_segment (const char *name)
{
  for (segment_type *s = zelk_run.lang.segments; s != nullptr; s = s->next)
    if (strcmp (s->name, name) == 0)
      return s;
  return nullptr;
}

// Reads an address in base 16, so "1000" means 0x1000 and not one thousand. Characters left over
// after the number are a fatal error, which stops a mistyped address from being cut short
// unnoticed.
oxel_vma
parse_hex (const char *text)
{
  const char *end;
  oxel_vma v = oxel_parse_vma (text, &end, 16);
  if (*end != '\0')
    zelk_report ("%F%P: invalid hex number `%s'\n", text);
  return v;
}

// Closes one group the user left open. The message has no %F, so the link goes on as if
// --end-group had been the last option; after_parsing calls this once for each open level.
void
queue_group_close ()
{
  zelk_report ("%P: missing --end-group; added as last command line option\n");
  lang_leave_group ();
}

// Adds a directory to a joined search list. The list is heap memory owned by the setting it is
// stored in, because each addition frees the old string. With unique set, a path already present
// leaves the list as it is, keeping its first position.
void
append_path (char **list, const char *path, bool unique)
{
  // The first path is copied rather than stored as given, since a later call frees *list and the
  // argument belongs to argv.
  if (*list == nullptr)
    {
      *list = xstr_dup (path);
      return;
    }
  if (unique)
    {
      size_t n = strlen (path);
      // Compares whole entries: the lengths must agree before the text is looked at. With "/a:/b"
      // in the list, "/a" is found and dropped, while "/ab" differs in length from both entries
      // and is added.
      for (const char *s = *list; s != nullptr;)
        {
          const char *colon = strchr (s, ':');
          size_t len = colon != nullptr ? (size_t) (colon - s) : strlen (s);
          if (len == n && strncmp (s, path, n) == 0)
            return;
          s = colon != nullptr ? colon + 1 : nullptr;
        }
    }
  // The new string is built from the old one, so the old one may be freed only afterwards.
  char *joined = xstr_format ("%s%c%s", *list, zelk_run.config.rpath_separator, path);
  free (*list);
  *list = joined;
}

// Reads the file on the spot instead of noting it for later, so its effects fall at the option's
// place in the left-to-right order. For dynamic lists the caller must first set the reader's
// target.
void
open_and_parse (const char *file, zelk_parser_mode mode)
{
  FILE *f = zelk_open_script_file (file);
  zelk_parse_file (f, file, mode);
}

// Switches to relocatable output for -r, -i, -Ur and --task-link. ARG is the word as typed, or
// null to skip the spelling check; CONSTRUCTORS is stored as the setting for building constructor
// tables, which -r and -i clear.
void
set_relocatable (const char *arg, bool constructors)
{
  // Refuses one-dash words that merely begin with -r. getopt_long_only would accept -relocatable
  // as the long name, but here its third character is not the end, so it is rejected;
  // --relocatable passes because its second character is a dash.
  if (arg != nullptr && arg[0] == '-' && arg[1] == 'r' && arg[2] != '\0')
    zelk_report ("%F%P: unrecognised option: %s\n", arg);
  // The cases for -shared and -pie make the same test against relocatable output, so the conflict
  // is found whichever of the two options comes first.
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_SHARED)
    zelk_report ("%F%P: -r and %s may not be used together\n", "-shared");
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE)
    zelk_report ("%F%P: -r and %s may not be used together\n", "-pie");
  zelk_run.link_info.output_kind = OXEL_OUTPUT_RELOCATABLE;
  zelk_run.config.build_constructors = constructors;
  zelk_run.config.text_read_only = false;
  zelk_run.config.magic_demand_paged = false;
  // Affects the inputs from here on; a later -Bdynamic turns shared libraries on again.
  zelk_run.input_flags.dynamic = false;
}

// Reads an unsigned number in the notation strtoul detects: "16", "0x10" and "020" all give 16.
// MESSAGE is a report format with one %s for the text. Trailing characters trigger the report; an
// empty text passes and gives 0.
unsigned long
parse_number (const char *text, const char *message)
{
  char *end;
  unsigned long v = strtoul (text, &end, 0);
  if (*end != '\0')
    zelk_report (message, text);
  return v;
}

// Inputs, groups, and the scripts and lists read at once.
bool
take_input_option (int code, const char *arg)
{
  switch (code)
    {
    // The code getopt returns for a word that is not an option, because the short option string
    // starts with a dash. Inputs are thus queued in their place among the options, and see the
    // input flags set before them.
    case 1:
      lang_queue_input_file (arg, lang_input_file_is_file_enum, nullptr);
      return true;
    case 'l':
      lang_queue_input_file (arg, lang_input_file_is_l_enum, nullptr);
      return true;
    case 'R':
      {
        struct stat st;
        // An existing file that is not a directory is linked for its symbols. A directory goes to
        // the run-time search path, and so does a name for which stat fails, so a mistyped file
        // name ends up there too.
        if (stat (arg, &st) == 0 && !S_ISDIR (st.st_mode))
          lang_queue_input_file (arg, lang_input_file_is_symbols_only_enum, nullptr);
        else
          append_path (&zelk_run.command_line.rpath, arg, true);
      }
      return true;
    case '(':
      // Depth is counted here besides entering the group, so that an end without a start can be
      // refused and groups still open after the last option can be closed. At most 64 levels can
      // be open at once.
      if (zelk_run.program.group_depth >= 64)
        zelk_report ("%F%P: group nesting too deep\n");
      zelk_run.program.group_depth++;
      lang_enter_group ();
      return true;
    case ')':
      // Checked before the decrement; a depth of 0 has no group to leave.
      if (zelk_run.program.group_depth == 0)
        zelk_report ("%F%P: group ended before it began (--help for usage)\n");
      zelk_run.program.group_depth--;
      lang_leave_group ();
      return true;
    case 'T':
      {
        // The name of the script in use so far is kept before it is replaced. Each -T does this
        // anew, so after two of them script_before_T names the first.
        zelk_run.program.script_before_T = zelk_run.program.script_in_use;
        zelk_run.program.script_in_use = arg;
        FILE *f = zelk_open_script_file (arg, SCRIPT_MAIN);
        zelk_parse_file (f, arg, PARSE_SCRIPT);
      }
      return true;
    case 'c':
      open_and_parse (arg, PARSE_MRI);
      return true;
    case OPT_VERSION_SCRIPT:
      open_and_parse (arg, PARSE_VERSION);
      return true;
    case OPT_DYNAMIC_LIST:
      // The same parser mode also serves --export-dynamic-symbol-list. The target tells the reader
      // which list to fill, so it has to be set before each parse.
      zelk_run.lang.reader.dynamic_list_target = &zelk_run.lang.dynamic_list;
      open_and_parse (arg, PARSE_DYNAMIC_LIST);
      // Kind 2, set by --dynamic-list-data, is the stronger choice and stays; kind 0 or 1 becomes
      // 1. The outcome is therefore the same in either order of the two options.
      if (zelk_run.link_extra.dynamic_list_kind != 2)
        zelk_run.link_extra.dynamic_list_kind = 1;
      return true;
    case OPT_DYNAMIC_LIST_CPP_NEW:
      lang_add_dynamic_list_cpp_new ();
      if (zelk_run.link_extra.dynamic_list_kind != 2)
        zelk_run.link_extra.dynamic_list_kind = 1;
      return true;
    case OPT_DYNAMIC_LIST_CPP_TYPEINFO:
      lang_add_dynamic_list_cpp_typeinfo ();
      if (zelk_run.link_extra.dynamic_list_kind != 2)
        zelk_run.link_extra.dynamic_list_kind = 1;
      return true;
    case OPT_DYNAMIC_LIST_DATA:
      zelk_run.link_extra.dynamic_list_kind = 2;
      return true;
    case OPT_EXPORT_DYNAMIC_SYMBOL:
      // Collected in a list of its own, because whether these symbols matter depends on the output
      // kind, which a later option may still change. after_parsing decides.
      lang_append_dynamic_list (&zelk_run.lang.local_export_list, lang_new_vers_pattern (nullptr, arg, "C", false));
      return true;
    case OPT_EXPORT_DYNAMIC_SYMBOL_LIST:
      zelk_run.lang.reader.dynamic_list_target = &zelk_run.lang.local_export_list;
      open_and_parse (arg, PARSE_DYNAMIC_LIST);
      return true;
    case OPT_DEFSYM:
      // The counter goes up before the call, so the first --defsym passes 1, the second 2, and
      // each definition has its own number next to the "--defsym" label.
      zelk_parse_string (arg, "--defsym", (unsigned) ++zelk_run.program.defsym_count, PARSE_DEFSYM);
      return true;
    default:
      return false;
    }
}

// Symbols named on the command line.
bool
take_symbol_option (int code, const char *arg)
{
  switch (code)
    {
    case 'e':
      lang_add_entry (arg, true);
      return true;
    case 'u':
      lang_add_undef (arg, true);
      return true;
    case OPT_REQUIRE_DEFINED:
      lang_add_required (arg);
      return true;
    case 'y':
      zelk_add_traced_symbol (arg);
      return true;
    case OPT_WRAP:
      zelk_add_wrapped_symbol (arg);
      return true;
    case OPT_IGNORE_UNRESOLVED_SYMBOL:
      zelk_add_ignored_symbol (&zelk_run.link_info, arg);
      return true;
    case OPT_RETAIN_SYMBOLS_FILE:
      zelk_read_retain_symbols_file (arg);
      return true;
    default:
      return false;
    }
}

// Formats, search paths, and the input flags of the inputs that follow.
bool
take_search_option (int code, const char *arg)
{
  switch (code)
    {
    case 'b':
      lang_add_target (arg);
      return true;
    case 'A':
      zelkfile_add_arch (arg);
      return true;
    case OPT_OFORMAT:
      lang_add_output_format (arg, nullptr, nullptr, false);
      return true;
    case 'o':
      lang_set_output_file_name (arg, false);
      return true;
    case 'L':
      zelkfile_add_library_path (arg, true);
      return true;
    case 'Y':
      // Drops the "P," prefix: "P,/usr/lib:/lib" is kept as "/usr/lib:/lib". The text is split
      // into directories in after_parsing, so they are added after every -L directory, and of
      // several -Y options the last one counts.
      zelk_run.program.y_path = strncmp (arg, "P,", 2) == 0 ? arg + 2 : arg;
      return true;
    case 'a':
      // Same switch as -Bstatic and -Bdynamic: "archive" turns shared libraries off, "shared" and
      // "default" turn them on for the inputs that follow.
      if (strcmp (arg, "archive") == 0)
        zelk_run.input_flags.dynamic = false;
      else if (strcmp (arg, "shared") == 0 || strcmp (arg, "default") == 0)
        zelk_run.input_flags.dynamic = true;
      else
        zelk_report ("%F%P: unrecognized -a option `%s'\n", arg);
      return true;
    case OPT_ASSERT:
      // The four known keywords are accepted without any effect; another keyword is an error.
      if (strcmp (arg, "definitions") != 0 && strcmp (arg, "nodefinitions") != 0
          && strcmp (arg, "nosymbolic") != 0 && strcmp (arg, "pure-text") != 0)
        zelk_report ("%F%P: unrecognized -assert option `%s'\n", arg);
      return true;
    case OPT_CALL_SHARED:
      zelk_run.input_flags.dynamic = true;
      return true;
    case OPT_NON_SHARED:
      zelk_run.input_flags.dynamic = false;
      return true;
    case OPT_SYMBOLIC:
      // Just noted here: 0 is off, 1 covers all references, 2 functions only. The last option of
      // the three wins, and after_parsing acts on the result once the output kind is settled.
      zelk_run.link_extra.symbolic_mode = 1;
      return true;
    case OPT_SYMBOLIC_FUNCTIONS:
      zelk_run.link_extra.symbolic_mode = 2;
      return true;
    case OPT_NO_SYMBOLIC:
      zelk_run.link_extra.symbolic_mode = 0;
      return true;
    case OPT_WHOLE_ARCHIVE:
      zelk_run.input_flags.whole_archive = true;
      return true;
    case OPT_NO_WHOLE_ARCHIVE:
      zelk_run.input_flags.whole_archive = false;
      return true;
    case OPT_AS_NEEDED:
      zelk_run.input_flags.as_needed = true;
      return true;
    case OPT_NO_AS_NEEDED:
      zelk_run.input_flags.as_needed = false;
      return true;
    case OPT_ADD_DT_NEEDED:
      zelk_run.input_flags.add_dt_needed = true;
      return true;
    case OPT_NO_ADD_DT_NEEDED:
      zelk_run.input_flags.add_dt_needed = false;
      return true;
    case OPT_PUSH_STATE:
      {
        // The saved copy includes the pushed pointer of the moment, which leads to the state saved
        // before it. The copies thus form a stack without any further bookkeeping.
        auto *saved = static_cast<zelk_input_flags *> (xmem_alloc (sizeof (zelk_input_flags)));
        *saved = zelk_run.input_flags;
        // Must follow the copy; set earlier, the saved state would point to itself and the older
        // states would be lost.
        zelk_run.input_flags.pushed = saved;
      }
      return true;
    case OPT_POP_STATE:
      {
        zelk_input_flags *saved = zelk_run.input_flags.pushed;
        // The lines below read through saved, so they depend on the %F report not returning.
        if (saved == nullptr)
          zelk_report ("%F%P: no state pushed before popping\n");
        // Restores the flags and, with them, the older pushed pointer. After two pushes, the first
        // pop makes the first saved state the top again, and the second pop leaves the pointer as
        // it was before both.
        zelk_run.input_flags = *saved;
        free (saved);
      }
      return true;
    default:
      return false;
    }
}

// The kind of output and its dynamic-linking settings.
bool
take_output_kind_option (int code, const char *arg, const char *current)
{
  switch (code)
    {
    case 'r':
    case 'i':
      // The typed word goes along so that set_relocatable can refuse words like -relocatable.
      set_relocatable (current, false);
      return true;
    case OPT_UR:
      // Null skips the spelling check, as the word typed here is -Ur and not -r.
      set_relocatable (nullptr, true);
      return true;
    case OPT_SHARED:
      // Whether shared output exists at all is a setting of the configuration; -pie depends on the
      // same one.
      if (!zelk_run.config.has_shared)
        zelk_report ("%F%P: -shared not supported\n");
      if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
        zelk_report ("%F%P: -r and %s may not be used together\n", "-shared");
      zelk_run.link_info.output_kind = OXEL_OUTPUT_SHARED;
      // Shared libraries may leave symbols unresolved by default. Only an undecided 0 is replaced
      // by 1, so an explicit choice holds in either order: --no-undefined sets 2 for objects, and
      // -shared before or after it does not undo that.
      if (zelk_run.link_extra.unresolved_in_objects == 0)
        zelk_run.link_extra.unresolved_in_objects = 1;
      if (zelk_run.link_extra.unresolved_in_shlibs == 0)
        zelk_run.link_extra.unresolved_in_shlibs = 1;
      return true;
    case OPT_PIE:
      if (!zelk_run.config.has_shared)
        zelk_report ("%F%P: -pie not supported\n");
      if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
        zelk_report ("%F%P: -r and %s may not be used together\n", "-pie");
      zelk_run.link_info.output_kind = OXEL_OUTPUT_PIE;
      return true;
    case OPT_NO_PIE:
      zelk_run.link_info.output_kind = OXEL_OUTPUT_EXECUTABLE;
      return true;
    case 'n':
      // -n and -N differ in this one setting: -n keeps the text read-only, -N makes it writable.
      // Both give up demand paging and turn shared libraries off for the inputs that follow.
      zelk_run.config.text_read_only = true;
      zelk_run.config.magic_demand_paged = false;
      zelk_run.input_flags.dynamic = false;
      return true;
    case 'N':
      zelk_run.config.text_read_only = false;
      zelk_run.config.magic_demand_paged = false;
      zelk_run.input_flags.dynamic = false;
      return true;
    case OPT_NO_OMAGIC:
      // Undoes the two paging settings of -N but leaves input_flags.dynamic alone, so shared
      // libraries stay off after -N until an option such as -Bdynamic turns them on.
      zelk_run.config.text_read_only = true;
      zelk_run.config.magic_demand_paged = true;
      return true;
    case 'd':
      zelk_run.command_line.force_common_definition = true;
      return true;
    case OPT_NO_DEFINE_COMMON:
      zelk_run.command_line.inhibit_common_definition = true;
      zelk_run.command_line.no_define_common = true;
      return true;
    case 'E':
      zelk_run.link_extra.export_dynamic = true;
      return true;
    case OPT_NO_EXPORT_DYNAMIC:
      zelk_run.link_extra.export_dynamic = false;
      return true;
    case 'I':
      zelk_run.command_line.interpreter = arg;
      // The two interpreter options override each other and the later one wins.
      // --no-dynamic-linker keeps the stored name and sets just the flag, which is why naming an
      // interpreter has to clear it.
      zelk_run.link_extra.no_interpreter = false;
      return true;
    case OPT_NO_DYNAMIC_LINKER:
      zelk_run.link_extra.no_interpreter = true;
      return true;
    case 'h':
      // An empty name does not displace a real one given earlier. If no real name came before, the
      // empty one is stored, and after_parsing removes it unless a later -h replaces it.
      if (arg[0] == '\0' && zelk_run.command_line.soname != nullptr && zelk_run.command_line.soname[0] != '\0')
        zelk_report ("%P: SONAME must not be empty string; keeping previous one\n");
      else
        zelk_run.command_line.soname = arg;
      return true;
    case 'F':
      zelk_run.command_line.filter_shlib = arg;
      return true;
    case 'f':
      {
        // Counts the filters by walking to the null that ends the array. Before the first -f the
        // array itself is null and n is 0.
        size_t n = 0;
        while (zelk_run.command_line.auxiliary_filters != nullptr
               && zelk_run.command_line.auxiliary_filters[n] != nullptr)
          n++;
        // Room for the n filters already there, the new one and the closing null: the first -f
        // allocates two slots, the second three.
        zelk_run.command_line.auxiliary_filters = static_cast<const char **> (
          xmem_resize (zelk_run.command_line.auxiliary_filters, (n + 2) * sizeof (char *)));
        zelk_run.command_line.auxiliary_filters[n] = arg;
        // Resizing leaves the new slot undefined, and the count above depends on finding this null
        // the next time.
        zelk_run.command_line.auxiliary_filters[n + 1] = nullptr;
      }
      return true;
    case OPT_RPATH:
      // Duplicates are dropped here, as with -R, which adds to the same list; --rpath-link keeps
      // them.
      append_path (&zelk_run.command_line.rpath, arg, true);
      return true;
    case OPT_RPATH_LINK:
      append_path (&zelk_run.command_line.rpath_link, arg, false);
      return true;
    case 'G':
      // A bare -G does not arrive here when no number follows it, because zelk_parse_options has
      // already rewritten it to --shared.
      zelk_run.link_extra.gpsize = (unsigned) parse_number (arg, "%F%P: invalid number `%s'\n");
      zelk_run.link_extra.gpsize_set = true;
      return true;
    default:
      return false;
    }
}

// The map and dependency files; what the output keeps of symbols and relocations.
bool
take_output_contents_option (int code, const char *arg)
{
  switch (code)
    {
    case 'M':
      // "-" stands for standard output. after_parsing leaves this name alone, while other map
      // names may still be expanded.
      zelk_run.config.map_filename = "-";
      return true;
    case OPT_MAP:
      zelk_run.config.map_filename = arg;
      return true;
    case OPT_DEPENDENCY_FILE:
      zelk_run.config.dependency_file = arg;
      return true;
    case 'O':
      // Any level other than 0 turns optimization on, so -O1 and -O2 are the same. Text that is
      // not a number reads as 0 and turns it off.
      zelk_run.link_extra.optimize = strtoul (arg, nullptr, 0) != 0;
      return true;
    case 'q':
      zelk_run.link_extra.emitrelocations = true;
      return true;
    case 's':
      // Strip modes: 3 removes all symbols, 1 the debugging symbols. The last of -s and -S wins,
      // but for relocatable output after_parsing lowers 3 to 1.
      zelk_run.link_info.strip_mode = 3;
      return true;
    case 'S':
      zelk_run.link_info.strip_mode = 1;
      return true;
    case 'x':
      // Discard modes: 3 drops all local symbols, 2 the temporary ones, 1 none. The value 0 means
      // that no option chose, which after_parsing needs to know for relocatable output.
      zelk_run.link_info.discard_mode = 3;
      return true;
    case 'X':
      zelk_run.link_info.discard_mode = 2;
      return true;
    case OPT_DISCARD_NONE:
      zelk_run.link_info.discard_mode = 1;
      return true;
    case OPT_STRIP_DISCARDED:
      zelk_run.link_extra.strip_discarded = true;
      return true;
    case OPT_NO_STRIP_DISCARDED:
      zelk_run.link_extra.strip_discarded = false;
      return true;
    default:
      return false;
    }
}

// Versions, tracing, warnings, and unresolved or multiply defined symbols.
bool
take_message_option (int code, const char *arg)
{
  switch (code)
    {
    case 't':
      // A count rather than a flag, so that a repeated -t can be told from a single one.
      zelk_run.command_line.trace_files++;
      return true;
    case 'v':
      // Unlike --version, -v goes on with the command line after printing, and so does -V.
      zelk_print_version (0);
      zelk_run.command_line.version_printed = true;
      return true;
    case OPT_VERSION:
      zelk_print_version (2);
      // There is no return after this line: if xquit came back, control would run into the case
      // for 'V'.
      xquit (0);
    case 'V':
      zelk_print_version (1);
      zelk_run.command_line.version_printed = true;
      return true;
    case OPT_VERBOSE:
      zelk_print_version (1);
      zelk_run.command_line.version_printed = true;
      zelk_run.command_line.verbose = true;
      // Plain --verbose has a null argument and does not touch the plugin setting; --verbose=2 or
      // higher also turns on the plugin's symbol messages.
      if (arg != nullptr && parse_number (arg, "%F%P: invalid number `%s'\n") >= 2)
        zelk_run.program.plugin_verbose_symbols = true;
      return true;
    case 'w':
      // Also withdraws an earlier --fatal-warnings. A later --fatal-warnings sets that flag again
      // without lifting no_warnings.
      zelk_run.config.no_warnings = true;
      zelk_run.config.fatal_warnings = false;
      return true;
    case OPT_WARN_FATAL:
      zelk_run.config.fatal_warnings = true;
      return true;
    case OPT_NO_WARN_FATAL:
      zelk_run.config.fatal_warnings = false;
      return true;
    case OPT_WARN_COMMON: zelk_run.config.warn_common = true; return true;
    case OPT_WARN_CONSTRUCTORS: zelk_run.config.warn_constructors = true; return true;
    case OPT_WARN_ONCE: zelk_run.config.warn_once = true; return true;
    case OPT_WARN_MULTIPLE_GP: zelk_run.config.warn_multiple_gp = true; return true;
    case OPT_WARN_SECTION_ALIGN: zelk_run.config.warn_section_align = true; return true;
    // Shares its field with the -z text settings that print_elf_help displays, so it replaces an
    // earlier choice between error and silence with the value for a warning.
    case OPT_WARN_TEXTREL: zelk_run.link_extra.textrel_check = 1; return true;
    case OPT_WARN_ALTERNATE_EM: zelk_run.link_extra.warn_alternate_em = true; return true;
    // One field with three values: 0 is silent, 1 warns when the output gets an executable stack,
    // 2 warns for objects that ask for one. The last option wins; turning warnings into errors is
    // a separate flag.
    case OPT_WARN_EXECSTACK: zelk_run.link_extra.execstack_warn = 1; return true;
    case OPT_WARN_EXECSTACK_OBJECTS: zelk_run.link_extra.execstack_warn = 2; return true;
    case OPT_NO_WARN_EXECSTACK: zelk_run.link_extra.execstack_warn = 0; return true;
    case OPT_ERROR_EXECSTACK: zelk_run.link_extra.execstack_error = true; return true;
    case OPT_NO_ERROR_EXECSTACK: zelk_run.link_extra.execstack_error = false; return true;
    case OPT_WARN_RWX_SEGMENTS: zelk_run.link_extra.rwx_warn = true; return true;
    case OPT_NO_WARN_RWX_SEGMENTS: zelk_run.link_extra.rwx_warn = false; return true;
    case OPT_ERROR_RWX_SEGMENTS: zelk_run.link_extra.rwx_error = true; return true;
    case OPT_NO_ERROR_RWX_SEGMENTS: zelk_run.link_extra.rwx_error = false; return true;
    case OPT_WARN_UNRESOLVED_SYMBOLS: zelk_run.link_extra.warn_unresolved_syms = true; return true;
    case OPT_ERROR_UNRESOLVED_SYMBOLS: zelk_run.link_extra.warn_unresolved_syms = false; return true;
    case OPT_UNRESOLVED_SYMBOLS:
      // In both fields 1 means ignore and 2 means report; 0 is left for "not chosen". The method
      // names say what to ignore, so "ignore-in-object-files" gives 1 for objects and 2 for shared
      // libraries.
      if (strcmp (arg, "ignore-all") == 0)
        zelk_run.link_extra.unresolved_in_objects = zelk_run.link_extra.unresolved_in_shlibs = 1;
      else if (strcmp (arg, "report-all") == 0)
        zelk_run.link_extra.unresolved_in_objects = zelk_run.link_extra.unresolved_in_shlibs = 2;
      else if (strcmp (arg, "ignore-in-object-files") == 0)
        zelk_run.link_extra.unresolved_in_objects = 1, zelk_run.link_extra.unresolved_in_shlibs = 2;
      else if (strcmp (arg, "ignore-in-shared-libs") == 0)
        zelk_run.link_extra.unresolved_in_objects = 2, zelk_run.link_extra.unresolved_in_shlibs = 1;
      else
        zelk_report ("%F%P: bad --unresolved-symbols option: %s\n", arg);
      return true;
    // Covers references in object files alone; the next two options set the shared-library side.
    case OPT_NO_UNDEFINED: zelk_run.link_extra.unresolved_in_objects = 2; return true;
    case OPT_ALLOW_SHLIB_UNDEFINED: zelk_run.link_extra.unresolved_in_shlibs = 1; return true;
    case OPT_NO_ALLOW_SHLIB_UNDEFINED: zelk_run.link_extra.unresolved_in_shlibs = 2; return true;
    case OPT_ALLOW_MULTIPLE_DEFINITION: zelk_run.link_extra.allow_multiple_definition = true; return true;
    case OPT_DISABLE_MULTIPLE_DEFS_ABS: zelk_run.link_extra.prohibit_multiple_definition_absolute = true; return true;
    case OPT_UNDEFINED_VERSION: zelk_run.link_extra.allow_undefined_version = true; return true;
    case OPT_NO_UNDEFINED_VERSION: zelk_run.link_extra.allow_undefined_version = false; return true;
    case OPT_DEFAULT_SYMVER: zelk_run.link_extra.default_symver = true; return true;
    case OPT_DEFAULT_IMPORTED_SYMVER: zelk_run.link_extra.default_imported_symver = true; return true;
    default:
      return false;
    }
}

// How the link runs: garbage collection, memory, relaxation, reports and checks.
bool
take_link_option (int code, const char *arg)
{
  switch (code)
    {
    case OPT_GC_SECTIONS: zelk_run.link_info.gc_enabled = true; return true;
    case OPT_NO_GC_SECTIONS: zelk_run.link_info.gc_enabled = false; return true;
    case OPT_PRINT_GC_SECTIONS:
    case OPT_NO_PRINT_GC_SECTIONS:
      // The setting exists in two structures, and both must be given the same value.
      zelk_run.link_extra.print_gc_sections = code == OPT_PRINT_GC_SECTIONS;
      zelk_run.link_info.print_gc_sections = zelk_run.link_extra.print_gc_sections;
      return true;
    case OPT_GC_KEEP_EXPORTED:
      zelk_run.link_extra.gc_keep_exported = true;
      zelk_run.link_info.gc_keep_exported = 1;
      return true;
    case OPT_NO_KEEP_MEMORY: zelk_run.link_extra.keep_memory = false; return true;
    case OPT_REDUCE_MEMORY_OVERHEADS:
      zelk_run.link_extra.reduce_memory_overheads = true;
      // A small table is chosen only if no size was set. An earlier --hash-size is kept, and a
      // later one replaces 1021, so an explicit size holds in either order.
      if (zelk_run.config.hash_table_size == 0)
        zelk_run.config.hash_table_size = 1021;
      return true;
    case OPT_HASH_SIZE:
      {
        char *end;
        unsigned long v = strtoul (arg, &end, 0);
        // Zero is refused along with text that is not a number, as a hash table needs at least one
        // slot. The size set before stays in force in that case.
        if (*end != '\0' || v == 0)
          zelk_report ("%X%P: --hash-size needs a numeric argument\n");
        else
          zelk_run.config.hash_table_size = v;
      }
      return true;
    case OPT_MAX_CACHE_SIZE:
      zelk_run.link_extra.max_cache_size = parse_number (arg, "%F%P: invalid cache memory size: %s\n");
      return true;
    case OPT_RELAX: zelk_run.link_extra.relax_state = 0; return true;
    case OPT_NO_RELAX: zelk_run.link_extra.relax_state = 2; return true;
    case OPT_TRADITIONAL_FORMAT: zelk_run.link_extra.traditional_format = true; return true;
    case OPT_TASK_LINK:
      zelk_run.link_extra.task_link = true;
      // Task linking is relocatable output with constructor tables built, the same as -Ur, and is
      // refused after -shared or -pie in the same way.
      set_relocatable (nullptr, true);
      return true;
    case OPT_CREF:
      zelk_run.command_line.cref = true;
      // The cross reference table has to see every symbol, so noticing all symbols is turned on
      // with it.
      zelk_run.link_info.notice_all_symbols = true;
      return true;
    case OPT_NOINHIBIT_EXEC: zelk_run.command_line.noinhibit_exec = true; return true;
    case OPT_EMBEDDED_RELOCS: zelk_run.command_line.embedded_relocs = true; return true;
    case OPT_FORCE_EXE_SUFFIX: zelk_run.command_line.force_exe_suffix = true; return true;
    case OPT_STATS: zelk_run.config.stats = true; return true;
    case OPT_NOSTDLIB: zelk_run.command_line.nostdlib = true; return true;
    case OPT_PLUGIN_SAVE_TEMPS: zelk_run.config.plugin_save_temps = true; return true;
    case OPT_PRINT_OUTPUT_FORMAT: zelk_run.command_line.print_output_format = true; return true;
    case OPT_PRINT_MEMORY_USAGE: zelk_run.command_line.print_memory_usage = true; return true;
    // An explicit 1 or 0 replaces the negative "not chosen" value that after_parsing tests for
    // relocatable output.
    case OPT_CHECK_SECTIONS: zelk_run.command_line.check_section_addresses = 1; return true;
    case OPT_NO_CHECK_SECTIONS: zelk_run.command_line.check_section_addresses = 0; return true;
    case OPT_ACCEPT_UNKNOWN_INPUT_ARCH: zelk_run.command_line.accept_unknown_input_arch = true; return true;
    case OPT_NO_ACCEPT_UNKNOWN_INPUT_ARCH: zelk_run.command_line.accept_unknown_input_arch = false; return true;
    case OPT_NO_WARN_MISMATCH: zelk_run.command_line.warn_mismatch = false; return true;
    case OPT_NO_WARN_SEARCH_MISMATCH: zelk_run.command_line.warn_search_mismatch = false; return true;
    case OPT_FORCE_GROUP_ALLOCATION: zelk_run.command_line.force_group_allocation = true; return true;
    case OPT_NON_CONTIGUOUS_REGIONS: zelk_run.link_info.non_contiguous_regions = 1; return true;
    case OPT_NON_CONTIGUOUS_REGIONS_WARNINGS: zelk_run.link_info.non_contiguous_regions_warnings = 1; return true;
    case OPT_ENABLE_LINKER_VERSION: zelk_run.config.emit_linker_version = true; return true;
    case OPT_DISABLE_LINKER_VERSION: zelk_run.config.emit_linker_version = false; return true;
    case OPT_PRINT_MAP_DISCARDED: zelk_run.config.print_map_discarded = true; return true;
    case OPT_NO_PRINT_MAP_DISCARDED: zelk_run.config.print_map_discarded = false; return true;
    case OPT_PRINT_MAP_LOCALS: zelk_run.config.print_map_locals = true; return true;
    case OPT_NO_PRINT_MAP_LOCALS: zelk_run.config.print_map_locals = false; return true;
    case OPT_CTF_VARIABLES: zelk_run.config.ctf_variables = true; return true;
    case OPT_NO_CTF_VARIABLES: zelk_run.config.ctf_variables = false; return true;
    case OPT_CTF_SHARE_TYPES:
      if (strcmp (arg, "share-unconflicted") == 0)
        zelk_run.config.ctf_share_duplicated = CTF_SHARE_UNCONFLICTED;
      else if (strcmp (arg, "share-duplicated") == 0)
        zelk_run.config.ctf_share_duplicated = CTF_SHARE_DUPLICATED;
      else
        zelk_report ("%F%P: bad --ctf-share-types option: %s\n", arg);
      return true;
    case OPT_DEMANGLE:
      zelk_run.command_line.demangling = true;
      // Without a style, demangling is switched on and the current style stays as it is.
      if (arg != nullptr)
        {
          demangle_style style = demangle_style_by_name (arg);
          // Style 0 is the lookup's answer for an unknown name, so it must not reach
          // demangle_style_set.
          if ((int) style == 0)
            zelk_report ("%F%P: unknown demangling style `%s'\n", arg);
          demangle_style_set (style);
        }
      return true;
    case OPT_NO_DEMANGLE:
      zelk_run.command_line.demangling = false;
      return true;
    default:
      return false;
    }
}

// Section placement and start addresses, init and fini, plugins, remapped inputs, byte order.
bool
take_layout_option (int code, const char *arg)
{
  switch (code)
    {
    case OPT_SORT_COMMON:
      // Without an argument the order is descending, that is, the largest alignment first.
      if (arg == nullptr || strcmp (arg, "descending") == 0)
        zelk_run.config.sort_common = SORT_DESCENDING;
      else if (strcmp (arg, "ascending") == 0)
        zelk_run.config.sort_common = SORT_ASCENDING;
      else
        zelk_report ("%F%P: invalid common section sorting option: %s\n", arg);
      // Records that the user chose an order, which the value of sort_common alone cannot show.
      zelk_run.config.sort_common_set = true;
      return true;
    case OPT_SORT_SECTION:
      if (strcmp (arg, "name") == 0)
        zelk_run.command_line.sort_section = SECTION_SORT_NAME;
      else if (strcmp (arg, "alignment") == 0)
        zelk_run.command_line.sort_section = SECTION_SORT_ALIGNMENT;
      else
        zelk_report ("%F%P: invalid section sorting option: %s\n", arg);
      return true;
    case OPT_SECTION_ORDERING_FILE:
      // Naming the same file twice passes silently. A different file brings a warning and then
      // replaces the first one.
      if (zelk_run.command_line.section_ordering_file != nullptr
          && strcmp (zelk_run.command_line.section_ordering_file, arg) != 0)
        zelk_report ("%P: warning: section ordering file changed.  Ignoring earlier definition\n");
      zelk_run.command_line.section_ordering_file = arg;
      return true;
    case OPT_ORPHAN_HANDLING:
      // Unlike the other keyword options here, the modes are compared without regard to case, so
      // "Warn" and "warn" are the same.
      if (strcasecmp (arg, "place") == 0) zelk_run.config.orphan_handling = ORPHAN_PLACE;
      else if (strcasecmp (arg, "discard") == 0) zelk_run.config.orphan_handling = ORPHAN_DISCARD;
      else if (strcasecmp (arg, "warn") == 0) zelk_run.config.orphan_handling = ORPHAN_WARN;
      else if (strcasecmp (arg, "error") == 0) zelk_run.config.orphan_handling = ORPHAN_ERROR;
      else zelk_report ("%F%P: invalid argument to option \"--orphan-handling\"\n");
      return true;
    case OPT_UNIQUE:
      // With a section name, that name alone is kept from being merged; without one, the setting
      // covers orphan sections as a whole.
      if (arg != nullptr)
        lang_add_unique (arg);
      else
        zelk_run.config.unique_orphan_sections = true;
      return true;
    case OPT_SPLIT_BY_RELOC:
      // Without a count the limit is 32768 relocations. A given count is read in decimal, octal or
      // hex, as strtoul detects it.
      zelk_run.config.split_by_reloc = arg != nullptr ? strtoul (arg, nullptr, 0) : 32768;
      return true;
    case OPT_SPLIT_BY_FILE:
      // Without a size the limit is 1 octet, the smallest limit that is not zero.
      zelk_run.config.split_by_file = arg != nullptr ? strtoull (arg, nullptr, 0) : 1;
      return true;
    case OPT_SPARE_DYNAMIC_TAGS:
      zelk_run.link_info.spare_dynamic_tags = (unsigned) strtoul (arg, nullptr, 0);
      return true;
    case OPT_INIT: zelk_run.link_extra.init_function = arg; return true;
    case OPT_FINI: zelk_run.link_extra.fini_function = arg; return true;
    case OPT_VERSION_EXPORTS_SECTION: zelk_run.command_line.version_exports_section = arg; return true;
    case OPT_OUT_IMPLIB: zelk_run.command_line.out_implib_filename = arg; return true;
    case OPT_DEFAULT_SCRIPT: zelk_run.command_line.default_script = arg; return true;
    case OPT_ERROR_HANDLING_SCRIPT: zelk_run.command_line.error_handling_script = arg; return true;
    case OPT_PLUGIN:
      zelkplugin_load (arg);
      return true;
    case OPT_PLUGIN_OPT:
      if (zelkplugin_add_option (arg) != 0)
        zelk_report ("%F%P: bad -plugin-opt option\n");
      return true;
    case OPT_REMAP_INPUTS:
      {
        const char *eq = strchr (arg, '=');
        // The pattern's length is computed from eq just below, so the %F report must not return
        // when the sign is missing.
        if (eq == nullptr)
          zelk_report ("%F%P: invalid argument to option --remap-inputs\n");
        // Split at the first equals sign: "foo*.o=bar.o" gives the pattern "foo*.o" and the file
        // "bar.o", and any later sign belongs to the file name. The pattern lives only until the
        // end of this block, whereas the file name points into the argument itself.
        std::string pattern (arg, (size_t) (eq - arg));
        zelkfile_add_remap (pattern.c_str (), eq + 1);
      }
      return true;
    case OPT_REMAP_INPUTS_FILE:
      if (!zelkfile_read_remap_file (arg))
        zelk_report ("%F%P: failed to add remap file %s\n", arg);
      return true;
    case OPT_SECTION_START:
      {
        const char *eq = strchr (arg, '=');
        // An empty argument and "name=" with nothing after it are reported as missing parts; a
        // text without any equals sign is reported as invalid. Both checks come before eq is used.
        if (arg[0] == '\0' || (eq != nullptr && eq[1] == '\0'))
          zelk_report ("%F%P: missing argument(s) to option \"--section-start\"\n");
        if (eq == nullptr)
          zelk_report ("%F%P: invalid argument to option \"--section-start\"\n");
        char *name = xstr_dup_n (arg, (size_t) (eq - arg));
        // ".foo=1000" places section .foo at 0x1000. The null says that no segment record belongs
        // to this address, unlike the starts set through zelk_set_segment_start.
        lang_add_section_start (name, exp_intop (parse_hex (eq + 1)), nullptr);
      }
      return true;
    // These options pass string literals as the section name. That matters, because
    // zelk_set_segment_start keeps a pointer into the name.
    case OPT_TBSS: zelk_set_segment_start (".bss", arg); return true;
    case OPT_TDATA: zelk_set_segment_start (".data", arg); return true;
    case OPT_TTEXT: zelk_set_segment_start (".text", arg); return true;
    case OPT_TTEXT_SEGMENT:
    // Both spellings set the same segment, so the later one decides the value.
    case OPT_IMAGE_BASE: zelk_set_segment_start (".text-segment", arg); return true;
    case OPT_TRODATA_SEGMENT: zelk_set_segment_start (".rodata-segment", arg); return true;
    case OPT_TLDATA_SEGMENT: zelk_set_segment_start (".ldata-segment", arg); return true;
    case OPT_EB: zelk_run.command_line.endian = ENDIAN_BIG; return true;
    case OPT_EL: zelk_run.command_line.endian = ENDIAN_LITTLE; return true;
    default:
      return false;
    }
}

// Options that print and end the program, and those the driver took before parsing.
bool
take_final_option (int code, const char *)
{
  switch (code)
    {
    case OPT_PRINT_SYSROOT:
      // A root of "/" counts as no sysroot: just the newline is printed, the same as when none is
      // set.
      if (zelk_run.program.sysroot != nullptr && strcmp (zelk_run.program.sysroot, "/") != 0)
        printf ("%s", zelk_run.program.sysroot);
      printf ("\n");
      // As with --help and --target-help below, xquit has to end the program here, or control
      // would fall into the next case.
      xquit (0);
    case OPT_HELP:
      zelk_print_help ();
      xquit (0);
    case OPT_TARGET_HELP:
      print_elf_help ();
      zelkemul_print_options_help (stdout);
      xquit (0);
    // Accepted so that they are not reported as unknown; nothing is left to do for them at this
    // point.
    case 'g': case 'm': case OPT_SYSROOT: case OPT_IGNORE:
      return true;
    default:
      return false;
    }
}

// Each group of options answers whether the code is one of its own.
void
handle_option (int code, const char *arg, const char *current)
{
  // The chain stops at the first function that answers true. CURRENT is handed to the output-kind
  // group alone, which needs the word as typed to check -r.
  if (take_input_option (code, arg)
      || take_symbol_option (code, arg)
      || take_search_option (code, arg)
      || take_output_kind_option (code, arg, current)
      || take_output_contents_option (code, arg)
      || take_message_option (code, arg)
      || take_link_option (code, arg)
      || take_layout_option (code, arg)
      || take_final_option (code, arg))
    return;
  // Reached when a code is in the getopt tables but no group has a case for it and the emulation
  // did not take it either.
  zelk_report ("%F%P: use the --help option for usage information\n");
}

// Settles what no single option can decide, because a later one might have changed it: defaults
// for settings nobody chose, names built from the output file name, and combinations of options
// that exclude each other. The steps depend on their order, as step 7 prepares what step 8 reads,
// and step 11 uses the strip mode and output kind left by the others.
void
after_parsing ()
{
  // 1. The map file name.
  if (zelk_run.config.map_filename != nullptr)
    {
      const char *name = zelk_run.config.map_filename;
      // Dealt with first, because the directory branch below looks at the character before the end
      // of the name.
      if (name[0] == '\0')
        {
          zelk_report ("%P: no file/directory name provided for map output; ignored\n");
          zelk_run.config.map_filename = nullptr;
        }
      else if (strcmp (name, "-") != 0)
        {
          const char *percent = strchr (name, '%');
          if (percent != nullptr)
            {
              // The first percent sign is replaced by the output name, and ".map" is added if
              // nothing follows it. With output "bin/app", "maps/%" becomes "maps/bin/app.map" and
              // "%.txt" becomes "bin/app.txt". The directory part of the output name stays in,
              // unlike in the branch for directories.
              std::string n (name, (size_t) (percent - name));
              n += zelk_run.program.output_filename;
              n += percent[1] != '\0' ? percent + 1 : ".map";
              zelk_run.config.map_filename = xstr_dup (n.c_str ());
            }
          else
            {
              struct stat st;
              // Success means that something with this name already exists. A regular file keeps
              // its name and needs no change.
              if (stat (name, &st) == 0)
                {
                  if (S_ISDIR (st.st_mode))
                    {
                      // With output "bin/app", both "maps" and "maps/" give "maps/app.map": the
                      // slash is added only when missing, and the output name loses its directory.
                      // The length is at least 1, since an empty name was handled above.
                      size_t len = strlen (name);
                      zelk_run.config.map_filename = xstr_format ("%s%s%s.map", name, name[len - 1] == '/' ? "" : "/",
                                                                  path_base_name (zelk_run.program.output_filename));
                    }
                  else if (!S_ISREG (st.st_mode))
                    {
                      // Devices, pipes and the like are refused; the link goes on without a map
                      // file.
                      zelk_report ("%P: linker map file is not a regular file\n");
                      zelk_run.config.map_filename = nullptr;
                    }
                }
              else if (errno != ENOENT)
                {
                  // ENOENT is the usual case of a map file yet to be created and is passed over.
                  // For other errors the error kind is set before the report that prints it
                  // through %E, and the map name is kept.
                  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
                  zelk_report ("%P: cannot stat linker map file: %E\n");
                }
            }
        }
    }
  // 2. An empty shared-object name.
  if (zelk_run.command_line.soname != nullptr && zelk_run.command_line.soname[0] == '\0')
    {
      // Catches an empty name with no real one before it; after a real name, the case for 'h' has
      // already kept the earlier one.
      zelk_report ("%P: SONAME must not be empty string; ignored\n");
      zelk_run.command_line.soname = nullptr;
    }
  // 3. Groups still open.
  while (zelk_run.program.group_depth > 0)
    {
      // Closes one level per turn, so two open groups give two messages and two lang_leave_group
      // calls, and the depth ends at 0.
      zelk_run.program.group_depth--;
      queue_group_close ();
    }
  // 4. The -Y path.
  if (zelk_run.program.y_path != nullptr)
    {
      std::string all (zelk_run.program.y_path);
      size_t i = 0;
      // The bound includes size() so that the last part, which has no colon after it, goes through
      // the same code. i then becomes size() + 1 and the loop ends.
      while (i <= all.size ())
        {
          size_t colon = all.find (':', i);
          if (colon == std::string::npos)
            colon = all.size ();
          // Empty parts are skipped, so "/a::/b" adds /a and /b. Each directory gets a heap copy
          // because the substring is a temporary; the copy is not freed here.
          if (colon > i)
            zelkfile_add_library_path (xstr_dup (all.substr (i, colon - i).c_str ()), true);
          i = colon + 1;
        }
    }
  // 5. Unresolved handling.
  if (zelk_run.link_extra.unresolved_in_objects == 0)
    zelk_run.link_extra.unresolved_in_objects = 2;
  // What is still 0 was chosen neither by an option nor by -shared, and becomes "report". This has
  // to wait for the end: done earlier, -shared would find 2 and take it for an explicit choice.
  if (zelk_run.link_extra.unresolved_in_shlibs == 0)
    zelk_run.link_extra.unresolved_in_shlibs = 2;
  // 6. Section-address checks of relocatable output.
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE && zelk_run.command_line.check_section_addresses < 0)
    zelk_run.command_line.check_section_addresses = 0;
  // 7. The local export list.
  if (zelk_run.lang.local_export_list != nullptr)
    {
      // Symbols named by the --export-dynamic-symbol options join the dynamic list for
      // executables. For a shared library they do so only if symbolic binding or a dynamic list is
      // in play; otherwise, and for relocatable output, the list is dropped.
      bool exported = zelk_run.link_info.output_kind == OXEL_OUTPUT_EXECUTABLE
                      || zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE
                      || (zelk_run.link_info.output_kind == OXEL_OUTPUT_SHARED
                          && (zelk_run.link_extra.symbolic_mode != 0 || zelk_run.lang.dynamic_list != nullptr));
      if (exported)
        {
          zelk_version_pattern *patterns = zelk_pattern_of (zelk_run.lang.local_export_list->globals.list);
          lang_append_dynamic_list (&zelk_run.lang.dynamic_list, patterns);
          // Marks that a dynamic list is now in use. Kind 2, from --dynamic-list-data, stays as it
          // is.
          if (zelk_run.link_extra.dynamic_list_kind == 0)
            zelk_run.link_extra.dynamic_list_kind = 1;
          // From here on the dynamic list takes the place of the symbolic mode. Were mode 1 left
          // standing, step 8 would throw away the list that was just extended.
          zelk_run.link_extra.symbolic_mode = 0;
        }
      zelk_run.lang.local_export_list = nullptr;
    }
  // 8. Symbolic modes of shared libraries.
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_SHARED)
    {
      // The mode takes effect for shared libraries alone. Mode 2 binds functions locally and so
      // marks data as dynamic; mode 1 binds everything locally, which leaves a dynamic list
      // without a purpose.
      if (zelk_run.link_extra.symbolic_mode == 2)
        zelk_run.link_extra.dynamic_data = true;
      else if (zelk_run.link_extra.symbolic_mode == 1)
        {
          zelk_run.link_extra.symbolic = true;
          zelk_run.lang.dynamic_list = nullptr;
        }
    }
  // 9. No section header.
  if (zelk_run.config.no_section_header)
    {
      // A relocatable file is described by its section headers, so the two options cannot go
      // together.
      if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
        zelk_report ("%F%P: -r and -z nosectionheader may not be used together\n");
      // The symbol table is found through the section headers, so without them all symbols are
      // stripped.
      zelk_run.link_info.strip_mode = 3;
    }
  // 10. Filters need a shared library.
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_SHARED)
    {
      // Checked here and not when -F or -f is read, because -shared may come after them.
      if (zelk_run.command_line.filter_shlib != nullptr)
        zelk_report ("%F%P: -F may not be used without -shared\n");
      if (zelk_run.command_line.auxiliary_filters != nullptr)
        zelk_report ("%F%P: -f may not be used without -shared\n");
    }
  // 11. Stripping relocatable output.
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE && zelk_run.link_info.strip_mode == 3)
    {
      // Relocations in the output still refer to symbols, so stripping all of them is reduced to
      // stripping the debugging symbols.
      zelk_run.link_info.strip_mode = 1;
      // To come close to what -s asked for, all local symbols are dropped as well, unless an
      // option chose otherwise: "-r -s" gives discard mode 3, while "-r -s -X" keeps 2.
      if (zelk_run.link_info.discard_mode == 0)
        zelk_run.link_info.discard_mode = 3;
    }
}
}

// Sets a start address from the command line in two places: in the record for the segment, found
// by name without the dot, and as a section start that points to that record. A repeated option
// updates the same record and adds another section start.
void
zelk_set_segment_start (const char *section, const char *value)
{
  oxel_vma v = parse_hex (value);
  // Skips the leading dot, so ".text-segment" is filed as "text-segment". The record keeps this
  // pointer without copying, so SECTION has to start with a dot and outlive the segment list.
  const char *name = section + 1;
  segment_type *seg = find_segment (name);
  if (seg == nullptr)
    {
      // Zeroed memory gives the fields not set here a defined value. The new record goes to the
      // front of the list.
      seg = static_cast<segment_type *> (xmem_alloc_zeroed (1, sizeof (segment_type)));
      seg->name = name;
      seg->next = zelk_run.lang.segments;
      zelk_run.lang.segments = seg;
    }
  seg->value = v;
  // A new value has not been used yet, even if the record it replaces was.
  seg->used = false;
  lang_add_section_start (section, exp_intop (v), seg);
}

// Looks up the code of a long option by its exact name in the table, without dashes. Abbreviations
// do not match, names with a tail such as "=<NUMBER>" need the whole text, and options that have
// just a letter are not found. Returns 0 if nothing matches; no row uses that code.
int
zelk_option_code (const char *name)
{
  for (const option_row &r : option_rows)
    if (r.name != nullptr && strcmp (r.name, name) == 0)
      return r.code;
  return 0;
}

// Turns the table into getopt's form, lets the emulation add to it, rewrites two awkward spellings
// in argv, then takes the options one by one and finishes with after_parsing. Many settings keep
// pointers into argv or into the rewritten words, so these strings must stay alive for as long as
// the settings are used.
void
zelk_parse_options (int argc, char **argv)
{
  constexpr size_t count = sizeof option_rows / sizeof option_rows[0];
  // The leading dash makes getopt return each plain word as code 1 at its place instead of moving
  // it behind the options. Without it, an option such as --whole-archive would no longer apply
  // just to the inputs after it.
  std::string shortopts = "-";
  std::vector<long_option> longopts, really_longopts;
  for (size_t i = 0; i < count; i++)
    {
      const option_row &r = option_rows[i];
      // A letter is entered once, from the first row that has it, because a second entry could
      // contradict the argument marks of the first.
      if (r.short_letter != 0 && shortopts.find (r.short_letter) == std::string::npos)
        {
          shortopts += r.short_letter;
          if (r.has_arg == 1)
            shortopts += ':';
          else if (r.has_arg == 2)
            shortopts += "::";
        }
      if (r.name != nullptr)
        (r.control == EXACTLY_TWO_DASHES ? really_longopts : longopts)
          .push_back ({ r.name, r.has_arg, nullptr, r.code });
    }
  // getopt finds the end of a table by an entry with a null name, so both tables need one, even if
  // nothing else were in them.
  longopts.push_back ({ nullptr, 0, nullptr, 0 });
  really_longopts.push_back ({ nullptr, 0, nullptr, 0 });

  // The emulation's own options join the tables; it grows heap copies.
  {
    char *shorts = xstr_dup (shortopts.c_str ());
    // Copies the closing entry too, as v.size() counts it. The heap is needed because the callee
    // may replace a table through the pointer it is given.
    auto heap_copy = [] (const std::vector<long_option> &v) {
      auto *copy = static_cast<long_option *> (xmem_alloc (v.size () * sizeof (long_option)));
      memcpy (copy, v.data (), v.size () * sizeof (long_option));
      return copy;
    };
    long_option *longs = heap_copy (longopts), *extra = heap_copy (really_longopts);
    // The two long counts leave out the closing entry, so they say where the first added option
    // belongs.
    zelkemul_extend_options ((int) shortopts.size (), &shorts, (int) longopts.size () - 1, &longs,
                             (int) really_longopts.size () - 1, &extra);
    auto back = [] (std::vector<long_option> &v, long_option *table) {
      v.clear ();
      // Reads up to the first null name, so an extended table must still be closed by one. The
      // vectors are rebuilt with a closing entry of their own, and the heap tables are released.
      for (long_option *o = table; o->name != nullptr; o++)
        v.push_back (*o);
      v.push_back ({ nullptr, 0, nullptr, 0 });
      free (table);
    };
    back (longopts, longs);
    back (really_longopts, extra);
    shortopts = shorts;
    free (shorts);
  }

  // -G without a number means --shared; -lNAME is never a long option.
  for (int i = 1; i < argc; i++)
    {
      // "-G 8" keeps its meaning as a size, while a -G at the end or before a word that does not
      // start with a digit becomes --shared. For -l, getopt_long_only would first try the word as
      // a long name, so "-lib" could pass for the start of "library"; as "--library=ib" it can be
      // read in just one way. A separate "-l NAME" is left alone.
      if (strcmp (argv[i], "-G") == 0 && (i + 1 >= argc || !isdigit ((unsigned char) argv[i + 1][0])))
        argv[i] = xstr_dup ("--shared");
      else if (strncmp (argv[i], "-l", 2) == 0 && argv[i][2] != '\0')
        argv[i] = xjoin_strings ("--library=", argv[i] + 2, nullptr);
    }

  // Silences getopt's own messages. A word unknown to the first table may well be in the second,
  // and real errors are reported below.
  opterr = 0;
  // GNU getopt takes 0 as the order to start afresh, which drops the state of any earlier scan and
  // makes it read the leading dash of the option string again.
  optind = 0;
  int last_optind = -1;
  for (;;)
    {
      // Offers each new position to the emulation before getopt sees it. Between the letters of
      // one group optind does not move, so the emulation is not asked in the middle of a word.
      if (optind != last_optind && optind > 0 && optind < argc && zelkemul_claim_arguments (argc, argv))
        {
          // Records the position the emulation left behind. The next turn then finds it unchanged
          // and goes to getopt without asking about the same word again.
          last_optind = optind;
          continue;
        }
      last_optind = optind;
      // getopt writes here only when it matched a long option, so -1 afterwards means a letter, a
      // plain word or an error.
      int index = -1;
      // Remembers where this word begins, for a second try. The 0 of a fresh start stands for 1,
      // because argv[0] is the program name.
      int start = optind == 0 ? 1 : optind;
      int code = getopt_long_only (argc, argv, shortopts.c_str (), longopts.data (), &index);
      if (code == -1)
        break;
      if (code == '?')
        {
          // Second try from the same word with the names that need two dashes. --output fails in
          // the first table, arrives here and is found; the option string has no letters, so
          // nothing is taken for a short option this time.
          optind = start;
          index = -1;
          code = getopt_long (argc, argv, "-", really_longopts.data (), &index);
          if (code == -1)
            break;
        }
      if (code == '?')
        {
          const char *bad = argv[optind - 1];
          // Takes off one dash, so "--entry" becomes "-entry". The loop below takes the second
          // dash off for names the help shows with two, and compares names it shows with one dash
          // as they are.
          const char *name = bad + (bad[0] == '-' ? 1 : 0);
          bool missing = false;
          for (size_t i = 0; i < count; i++)
            {
              const option_row &r = option_rows[i];
              // Only an option that requires an argument can fail for lack of one. If the word
              // equals such a name, as with --entry at the end of the line, the message speaks of
              // the missing argument instead of an unknown option.
              if (r.name == nullptr || r.has_arg != 1)
                continue;
              const char *n = r.control == ONE_DASH ? name : (name[0] == '-' ? name + 1 : nullptr);
              if (n != nullptr && strcmp (n, r.name) == 0)
                missing = true;
            }
          if (missing)
            zelk_report ("%P: %s: missing argument\n", bad);
          else
            zelk_report ("%P: unrecognized option '%s'\n", bad);
          // The message above is not fatal, so this one ends the run with the hint about --help.
          zelk_report ("%F%P: use the --help option for usage information\n");
        }
      // The emulation is asked first for every code, shared ones included; what it takes does not
      // reach handle_option.
      if (zelkemul_take_option (code))
        continue;
      // The last word getopt consumed: the option itself, or its argument when that was a separate
      // word.
      const char *current = argv[optind - 1];
      // Finds a letter that is not the first in its word. For "-tx", when x arrives, current is
      // "-tx" and its second character is t. Long options are ruled out by index and plain words
      // by code 1; the comparison with optarg keeps a separate argument that starts with a dash,
      // as in "-o -x", from being taken for a group.
      if (code > 0 && code < 256 && code != 1 && index == -1 && current[0] == '-' && current[1] != '-'
          && current[1] != code && optarg != current && current[1] != '\0')
        {
          // A letter from a group of letters after one dash.
          bool takes_arg = shortopts.find ((char) code) != std::string::npos
                           && shortopts[shortopts.find ((char) code) + 1] == ':';
          // A group of plain letters gets this warning and goes on. If the later letter takes an
          // argument, as in "-tofile", the rest of the word could be that argument or part of a
          // mistyped long name, so the run ends instead of guessing.
          zelk_report ("%P: Warning: grouped short command line options are deprecated: %s\n", current);
          if (takes_arg)
            zelk_report ("%F%P: Error: unable to disambiguate: %s (did you mean -%s ?)\n", current, current);
        }
      handle_option (code, optarg, current);
    }
  // Runs after the last option, including those from the emulation, because its checks and
  // defaults need the final state of the settings.
  after_parsing ();
}

// tracel: turns code addresses (or symbol+offset expressions) of one file
// into source file names and line numbers, optionally with the function
// names and the chain of functions an address was inlined into, from the
// file's debugging information.
#include <cctype>
#include <clocale>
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
bool show_addresses;
const char *target_name;
// The file to read when no -e is given.
const char *executable = "a.out";
bool do_demangle;
// Used for printing and also for matching names in symbol_expression_address, which demangles with
// these flags whether or not -C was given.
unsigned demangle_flags = DEMANGLE_PARAMS | DEMANGLE_ANSI;
bool base_names;
bool show_functions;
bool unwind_inlines;
// Null means that input addresses are matched against the whole file; otherwise they are offsets
// from the start of this section.
const char *section_name;
bool pretty_print;

// Filled by read_symbols and freed by process_file. Null goes with a count of 0, and look_up then
// passes null to the library.
asymbol **symbols;
long symbol_count;

// The values equal the short letters R and r, so one case in main serves both the long and the
// short spelling.
enum long_only_option : int
{
  OPTION_RECURSE_LIMIT = 'R',
  OPTION_NO_RECURSE_LIMIT = 'r',
};

const long_option long_options[] = {
  {"addresses", LONG_OPTION_NO_ARGUMENT, nullptr, 'a'},
  {"basenames", LONG_OPTION_NO_ARGUMENT, nullptr, 's'},
  {"demangle", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'C'},
  {"exe", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'e'},
  {"functions", LONG_OPTION_NO_ARGUMENT, nullptr, 'f'},
  {"inlines", LONG_OPTION_NO_ARGUMENT, nullptr, 'i'},
  {"pretty-print", LONG_OPTION_NO_ARGUMENT, nullptr, 'p'},
  {"recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_RECURSE_LIMIT},
  {"recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_RECURSE_LIMIT},
  {"no-recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_RECURSE_LIMIT},
  {"no-recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_RECURSE_LIMIT},
  {"section", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'j'},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'b'},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'H'},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
  {nullptr, 0, nullptr, 0},
};

[[noreturn]] void
usage (FILE *stream, int status)
{
  fprintf (stream, "Usage: %s [option(s)] [addr(s)]\n", program_name);
  fprintf (stream, " Convert addresses into line number/file name pairs.\n");
  fprintf (stream, " If no addresses are specified on the command line, they will be read from stdin\n");
  fprintf (stream, " The options are:\n"
                   "  @<file>                Read options from <file>\n"
                   "  -a --addresses         Show addresses\n"
                   "  -b --target=<oxelname>  Set the binary file format\n"
                   "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
                   "  -i --inlines           Unwind inlined functions\n"
                   "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
                   "  -p --pretty-print      Make the output easier to read for humans\n"
                   "  -s --basenames         Strip directory names\n"
                   "  -f --functions         Show function names\n"
                   "  -C --demangle[=style]  Demangle function names\n"
                   "  -R --recurse-limit     Enable a limit on recursion whilst demangling.  [Default]\n"
                   "  -r --no-recurse-limit  Disable a limit on recursion whilst demangling\n"
                   "  -h --help              Display this information\n"
                   "  -v --version           Display the program's version\n"
                   "\n");
  tool_list_targets (program_name, stream);
  if (status == 0)
    fprintf (stream, "Report bugs to %s\n", tool_bug_report_address);
  exit (status);
}

// The normal symbols, or the dynamic ones when the file has no normal ones.
void
read_symbols (oxel *file)
{
  // Without symbols the table stays null: numeric addresses are still looked up, while symbol
  // expressions give 0.
  if ((file->flags & HAS_SYMS) == 0)
    return;
  bool dynamic = false;
  long bound = oxel_symtab_bound (file);
  if (bound == 0)
    {
      bound = oxel_dynsym_bound (file);
      dynamic = true;
    }
  if (bound < 0)
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      return;
    }
  symbols = static_cast<asymbol **> (xmem_alloc ((size_t) bound));
  symbol_count = dynamic ? oxel_read_dynsym (file, symbols) : oxel_read_symtab (file, symbols);
  // A nonzero bound does not promise symbols, since the read itself can return 0. The dynamic
  // table is then tried into a fresh buffer of its own size; if it has no usable bound, the first
  // buffer is freed below with the count still 0.
  if (symbol_count == 0 && !dynamic)
    {
      bound = oxel_dynsym_bound (file);
      if (bound >= 1)
        {
          free (symbols);
          symbols = static_cast<asymbol **> (xmem_alloc ((size_t) bound));
          symbol_count = oxel_read_dynsym (file, symbols);
        }
    }
  if (symbol_count < 0)
    tool_report_library_error (oxel_get_archive_filename (file));
  // Errors and empty tables end in the same state, a null table and a count of 0, so the loops
  // over the symbols need no error check.
  if (symbol_count <= 0)
    {
      free (symbols);
      symbols = nullptr;
      symbol_count = 0;
    }
}

// The address of NAME+OFFSET through the symbol table: the symbol of that
// name, else the one whose name demangles to it; 0 when none matches.
oxel_vma
symbol_expression_address (oxel *file, const char *text)
{
  // The name stops at a plus sign or white space, which also drops the newline that fgets leaves:
  // "main+0x10" gives a length of 4 and an offset parsed from "0x10". The offset is parsed with
  // base 0, unlike the base 16 of plain addresses.
  size_t name_length = strcspn (text, "+ \t\n\r\f\v");
  const char *rest = text + name_length;
  oxel_vma offset = 0;
  while (*rest != '\0' && isspace ((unsigned char) *rest))
    rest++;
  if (*rest == '+')
    offset = oxel_parse_vma (rest + 1, nullptr, 0);
  if (symbols == nullptr)
    return 0;
  // Symbol values are relative to their section, so the section's address is added: value 0x20 in
  // a section at 0x1000 with offset 4 gives 0x1024.
  auto value_of = [&] (asymbol *symbol) {
    oxel_vma base = symbol->section != nullptr ? symbol->section->vma : 0;
    return offset + symbol->value + base;
  };
  // The whole table is searched for the exact name before anything is demangled, so a raw name
  // wins over a demangled one and the costly second pass runs only when needed.
  for (long i = 0; i < symbol_count; i++)
    if (strlen (symbols[i]->name) == name_length && strncmp (symbols[i]->name, text, name_length) == 0)
      return value_of (symbols[i]);
  for (long i = 0; i < symbol_count; i++)
    {
      char *demangled = oxel_demangle_symbol (file, symbols[i]->name, demangle_flags);
      bool same = demangled != nullptr && strlen (demangled) == name_length
                  && strncmp (demangled, text, name_length) == 0;
      free (demangled);
      if (same)
        return value_of (symbols[i]);
    }
  return 0;
}

bool
is_hex_letter (char c)
{
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

oxel_vma
address_of (oxel *file, const char *text)
{
  while (*text != '\0' && isspace ((unsigned char) *text))
    text++;
  oxel_vma address;
  // The first character decides, together with a plus sign anywhere in the text. "add" is the
  // number 0xadd, but "add+0" is the symbol add; "main" is a symbol because m is no hex digit.
  // Empty text goes to the number parser.
  if (*text == '\0' || isdigit ((unsigned char) *text) || (is_hex_letter (*text) && strchr (text, '+') == nullptr))
    address = oxel_parse_vma (text, nullptr, 16);
  else
    address = symbol_expression_address (file, text);

  if (file->vector->flavour == OXEL_FLAVOUR_ELF)
    {
      int bits = oxel_arch_size_of (file);
      if (bits > 0 && bits < 64)
        {
          // Brings the address to the file's own width. With 32 bits, sign is 0x80000000 and the
          // mask 0xffffffff; on a target that sign-extends, 0x80001000 becomes 0xffffffff80001000
          // in a 64-bit oxel_vma, to agree with the section addresses it is compared with.
          oxel_vma sign = (oxel_vma) 1 << (bits - 1);
          address &= (sign << 1) - 1;
          if (oxel_sign_extends_vma (file) > 0)
            address = (address ^ sign) - sign;
        }
    }
  return address;
}

// The names are the library's pointers and are not freed here. A null name or a line of 0 is
// possible even when found is true, and is printed as question marks.
struct position
{
  bool found = false;
  const char *file_name = nullptr;
  const char *function_name = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
};

position
look_up (oxel *file, asection *only, oxel_vma address)
{
  position at;
  auto ask = [&] (asection *section, oxel_vma offset) {
    at.found = oxel_find_source_line (file, section, symbols, offset, &at.file_name, &at.function_name, &at.line,
                                      &at.discriminator);
  };
  if (only != nullptr)
    {
      // Here the address is already an offset, so it is checked against the size alone and the
      // section's own address plays no part.
      if ((only->flags & ALLOC) != 0 && address < only->size)
        ask (only, address);
      return at;
    }
  // Comparing before subtracting keeps the unsigned offset from wrapping: for a section at 0x1000
  // of size 0x200, 0x11ff gives offset 0x1ff and 0x1200 is refused. The walk goes on after a
  // section without line information, since sections may overlap, as in relocatable objects where
  // they commonly all start at 0.
  for (asection *section = file->sections; section != nullptr && !at.found; section = section->next)
    if ((section->flags & ALLOC) != 0 && address >= section->vma && address - section->vma < section->size)
      ask (section, address - section->vma);
  return at;
}

void
print_function_name (oxel *file, const char *name)
{
  char *demangled = nullptr;
  if (name == nullptr || *name == '\0')
    name = "??";
  else if (do_demangle)
    demangled = oxel_demangle_symbol (file, name, demangle_flags);
  // A null result from the demangler means the name is printed as it stands.
  fputs (demangled != nullptr ? demangled : name, stdout);
  free (demangled);
  fputs (pretty_print ? " at " : "\n", stdout);
}

void
translate (oxel *file, asection *section, const char *text)
{
  oxel_vma address = address_of (file, text);
  if (show_addresses)
    {
      // The digits are a minimum width, so a sign-extended address of a 32-bit file still prints
      // in full.
      int digits = oxel_arch_size_of (file) == 32 ? 8 : 16;
      printf ("0x%0*llx", digits, (unsigned long long) address);
      fputs (pretty_print ? ": " : "\n", stdout);
    }

  position at = look_up (file, section, address);
  // An unresolved address gets the same number of lines as a resolved one without inlining, so a
  // reader can keep pairing answers with questions.
  if (!at.found)
    {
      if (show_functions)
        fputs (pretty_print ? "?? " : "??\n", stdout);
      puts ("??:0");
      // Flushed after each address, so that a program feeding addresses through a pipe gets its
      // answer before sending the next.
      xflush_standard_output ();
      return;
    }
  // One pass per frame, from the innermost function outwards. oxel_find_inliner takes no address:
  // it carries on from the last lookup in this file, so no other lookup may come between look_up
  // and this loop.
  for (;;)
    {
      if (show_functions)
        print_function_name (file, at.function_name);
      const char *name = at.file_name;
      if (name != nullptr && base_names)
        if (const char *slash = strrchr (name, '/'))
          name = slash + 1;
      printf ("%s:", name != nullptr ? name : "??");
      if (at.line == 0)
        puts ("?");
      else if (at.discriminator != 0)
        printf ("%u (discriminator %u)\n", at.line, at.discriminator);
      else
        printf ("%u\n", at.line);
      if (!unwind_inlines)
        break;
      // oxel_find_inliner fills in no discriminator, so the one from the inner frame would
      // otherwise be printed with the caller's line.
      at.discriminator = 0;
      if (!oxel_find_inliner (file, &at.file_name, &at.function_name, &at.line))
        break;
      if (pretty_print)
        fputs (" (inlined by) ", stdout);
    }
  xflush_standard_output ();
}

void
translate_standard_input (oxel *file, asection *section)
{
  // The newline stays in the buffer, as address_of copes with it. A blank line still gets an
  // answer, which keeps input and output in step.
  char buffer[100];
  while (fgets (buffer, sizeof buffer, stdin) != nullptr)
    translate (file, section, buffer);
}

int
process_file (int count, char **addresses)
{
  if (tool_file_size (executable) < 1)
    return 1;
  oxel *file = oxel_open_for_reading (executable, target_name);
  if (file == nullptr)
    tool_fatal_library_error (executable);
  // Set before the format probes, so that it is in force by the time debugging sections are read.
  file->flags |= OXEL_DECOMPRESS;

  // An address does not say which member of an archive it belongs to, so archives are turned down
  // before the object probe.
  if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    {
      tool_message ("%s: cannot get addresses from archive", executable);
      oxel_close_without_writing (file);
      return 1;
    }
  const char **candidates = nullptr;
  if (!oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &candidates))
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      if (oxel_last_error () == OXEL_ERROR_FORMAT_AMBIGUOUS)
        tool_list_matching_formats (candidates);
      oxel_close_without_writing (file);
      return 1;
    }

  asection *section = nullptr;
  if (section_name != nullptr)
    {
      section = oxel_lookup_section (file, section_name);
      if (section == nullptr)
        {
          tool_message ("%s: cannot find section %s", executable, section_name);
          oxel_close_without_writing (file);
          return 1;
        }
    }

  // Must come before any translation, as both symbol expressions and line lookups use the table.
  read_symbols (file);
  if (count == 0)
    translate_standard_input (file, section);
  else
    for (int i = 0; i < count; i++)
      translate (file, section, addresses[i]);

  // Only the array of pointers is freed here, not the symbols it points to.
  free (symbols);
  symbols = nullptr;
  oxel_close_without_writing (file);
  // Addresses that could not be resolved do not change the exit status.
  return 0;
}
}

int
main (int argc, char **argv)
{
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  // Takes the addresses of argc and argv and so may replace them; it has to run before the options
  // are parsed.
  tool_begin (&argc, &argv);
  tool_check_library_abi ();
  tool_set_default_target ();

  int option;
  // C has no colon here, so -C takes no style and leaves optarg null; only --demangle=style
  // supplies one.
  while ((option = getopt_long (argc, argv, "ab:Ce:rRsfHhij:pVv", long_options, nullptr)) != -1)
    switch (option)
      {
      case 'a':
        show_addresses = true;
        break;
      case 'b':
        target_name = optarg;
        break;
      case 'C':
        do_demangle = true;
        if (optarg != nullptr)
          {
            demangle_style style = demangle_style_by_name (optarg);
            if (style == DEMANGLE_STYLE_UNKNOWN)
              tool_fatal ("unknown demangling style `%s'", optarg);
            demangle_style_set (style);
          }
        break;
      case OPTION_RECURSE_LIMIT:
        // The flag is cleared or set as options are met, so the last of -R and -r wins.
        demangle_flags &= ~DEMANGLE_NO_RECURSE_LIMIT;
        break;
      case OPTION_NO_RECURSE_LIMIT:
        demangle_flags |= DEMANGLE_NO_RECURSE_LIMIT;
        break;
      case 'e':
        executable = optarg;
        break;
      case 's':
        base_names = true;
        break;
      case 'f':
        show_functions = true;
        break;
      case 'i':
        unwind_inlines = true;
        break;
      case 'j':
        section_name = optarg;
        break;
      case 'p':
        pretty_print = true;
        break;
      case 'h':
      case 'H':
        usage (stdout, 0);
      case 'v':
      case 'V':
        tool_print_version ("tracel");
      default:
        usage (stderr, 1);
      }

  // What follows the options is the list of addresses; a count of 0 makes process_file read
  // standard input.
  return process_file (argc - optind, argv + optind);
}

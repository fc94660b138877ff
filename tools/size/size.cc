// size: prints the sizes of the sections of objects, executables, archive
// members and core files, as one line of text, data and bss totals per file
// (Berkeley and Veltra styles) or as a table of every section with its size
// and address (System V style).
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "argv.h"
#include "getopt.h"
#include "tool-helpers.h"
#include "xmem.h"

namespace
{
enum class style
{
  berkeley,
  sysv,
  veltra
};

// Octal numbers get a leading 0 and hexadecimal ones a leading 0x in format_value. The total
// columns of a Berkeley line follow their own rule, in print_berkeley_total.
enum class radix
{
  decimal,
  octal,
  hex
};

style output_style = style::berkeley;
radix size_radix = radix::decimal;
int show_totals;
int show_common;
const char *target_name;
int show_version;
int show_help;

// Running totals for --totals and the count of files printed (the header
// comes before the first).
uint64_t total_text;
uint64_t total_data;
uint64_t total_bss;
unsigned files_printed;
// What main returns: list_file sets 1, show_archive 2 and show_file 3. Each assignment replaces
// the one before, so the last failure decides the status, and nothing sets it back to 0.
int exit_status;

// The size of the common symbols of the file being shown (--common).
uint64_t common_size;

// Numbered from 200 so that these values stay clear of the option letters, which share the switch
// in main with them.
enum : int
{
  OPTION_FORMAT = 200,
  OPTION_RADIX,
  OPTION_TARGET
};

// Entries with a pointer make getopt_long store the 1 there and return 0, which main's case 0 lets
// pass. Entries with a null pointer return their last field instead, and main's switch acts on it.
// The row of nulls ends the table.
const long_option long_options[] = {
  {"common", LONG_OPTION_NO_ARGUMENT, &show_common, 1},
  {"format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_FORMAT},
  {"radix", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_RADIX},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_TARGET},
  {"totals", LONG_OPTION_NO_ARGUMENT, &show_totals, 1},
  {"version", LONG_OPTION_NO_ARGUMENT, &show_version, 1},
  {"help", LONG_OPTION_NO_ARGUMENT, &show_help, 1},
  {nullptr, 0, nullptr, 0},
};

// Does not return, so the switch cases in main that call it need no break. Status 0 stands for
// help that was asked for and adds the address for bug reports; errors pass 1 and stderr.
[[noreturn]] void
usage (FILE *stream, int status)
{
  fprintf (stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  fprintf (stream, " Displays the sizes of sections inside binary files\n");
  fprintf (stream, " If no input file(s) are specified, a.out is assumed\n");
  fprintf (stream,
           " The options are:\n"
           "  -A|-B|-G  --format={sysv|berkeley|veltra}  Select output style (default is %s)\n"
           "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
           "  -t        --totals                  Display the total sizes (Berkeley only)\n"
           "  -f                                  Ignored.\n"
           "            --common                  Display total size for *COM* syms\n"
           "            --target=<oxelname>        Set the binary file format\n"
           "            @<file>                   Read options from <file>\n"
           "  -h|-H|-?  --help                    Display this information\n"
           "  -v|-V     --version                 Display the program's version\n"
           "\n",
           "berkeley");
  tool_list_targets (program_name, stream);
  if (status == 0)
    fprintf (stream, "Report bugs to %s\n", tool_bug_report_address);
  xquit (status);
}

// Each line of output is built here and written with one call: an archive
// of thousands of members gets a line for each, and going through the
// general formatter for every field was a good part of describing one.
std::string line;

// The print functions only append to line, so a report stays in memory until this call. Clearing
// it afterwards keeps one file's text from being written again with the next one's.
void
write_line ()
{
  fwrite (line.data (), 1, line.size (), stdout);
  line.clear ();
}

// VALUE's digits in BASE (8, 10 or 16, lower-case letters), written to end
// just before END; the first of them.
char *
format_digits (char *end, uint64_t value, unsigned base)
{
  // Digits come out lowest first, so they are stored from the end backwards. For 26 in base 16, 26
  // % 16 gives 'a', then 1 gives '1', and the result reads "1a". The test comes after the body so
  // that 0 still yields one digit.
  char *p = end;
  do
    {
      *--p = "0123456789abcdef"[value % base];
      value /= base;
    }
  while (value != 0);
  return p;
}

// Text as wide as WIDTH or wider gets no padding and is never cut, so a large number pushes its
// row to the right. The comparison also keeps the unsigned subtraction from wrapping around.
void
append_padding (size_t used, int width)
{
  if (used < (size_t) width)
    line.append ((size_t) width - used, ' ');
}

// TEXT right-aligned (or left-aligned) in WIDTH columns.
void
append_aligned (std::string_view text, int width, bool left = false)
{
  if (!left)
    append_padding (text.size (), width);
  line.append (text);
  if (left)
    append_padding (text.size (), width);
}

// VALUE in the chosen radix ("%lu", "0%lo" or "0x%lx") into BUFFER; its
// length.
std::string_view
format_value (char (&buffer)[32], uint64_t value)
{
  // 32 bytes are enough for the longest result: a 64-bit value has at most 22 octal digits, and
  // the prefix adds one or two characters. No terminating null is written, since the view carries
  // the length.
  char *end = buffer + sizeof buffer;
  char *p;
  switch (size_radix)
    {
    // The prefix is put before zero as well: 8 becomes "010" and 0 becomes "00".
    case radix::octal:
      p = format_digits (end, value, 8);
      *--p = '0';
      break;
    case radix::hex:
      p = format_digits (end, value, 16);
      *--p = 'x';
      *--p = '0';
      break;
    default:
      p = format_digits (end, value, 10);
      break;
    }
  // The view points into the caller's buffer, so it must be used before that buffer goes out of
  // scope or is filled again.
  return std::string_view (p, (size_t) (end - p));
}

void
print_value (uint64_t value, int width)
{
  char buffer[32];
  append_aligned (format_value (buffer, value), width);
}

// Counts the prefix too, so 255 in hexadecimal is 4 wide ("0xff"). print_sysv needs this to size
// its columns before it writes any row.
int
value_width (uint64_t value)
{
  char buffer[32];
  return (int) format_value (buffer, value).size ();
}

// "%7lo\t%7lx\t" or "%7lu\t%7lx\t": the total of a Berkeley line.
void
print_berkeley_total (uint64_t total)
{
  char buffer[24];
  char *end = buffer + sizeof buffer;
  // The first column is octal only when octal was chosen; with hexadecimal it stays decimal,
  // because the second column is always hexadecimal. Neither has a prefix: a total of 100 shows as
  // 100 and 64, or as 144 and 64 with octal.
  char *p = format_digits (end, total, size_radix == radix::octal ? 8 : 10);
  append_aligned (std::string_view (p, (size_t) (end - p)), 7);
  line += '\t';
  // The buffer can be filled again because append_aligned has already copied the first number into
  // line.
  p = format_digits (end, total, 16);
  append_aligned (std::string_view (p, (size_t) (end - p)), 7);
  line += '\t';
}

// The library's common, absolute and undefined sections are recognised by their address, not by
// name. The flag test catches further common sections that are separate objects.
bool
is_standard_section (const asection *section)
{
  return section == &oxel_com_section || section == &oxel_abs_section || section == &oxel_und_section
         || (section->flags & IS_COMMON) != 0;
}

// Adds up the values of the common symbols of FILE into common_size.
void
compute_common_size (oxel *file)
{
  // Reset before any early return, so that a file without countable symbols does not inherit the
  // sum of the file shown before it.
  common_size = 0;
  // Executables and dynamic objects are left out along with files that have no symbols, so for
  // them the sum stays 0.
  if (!show_common || (file->flags & HAS_SYMS) == 0 || (file->flags & (EXEC_P | DYNAMIC)) != 0)
    return;
  long bound = oxel_symtab_bound (file);
  if (bound < 0)
    tool_fatal_library_error (file->filename);
  // A bound of 0 still asks for one byte, so the allocation is never of size zero.
  auto **symbols = static_cast<asymbol **> (xmem_alloc (bound > 0 ? (size_t) bound : 1));
  long count = oxel_read_symtab (file, symbols);
  if (count < 0)
    tool_fatal_library_error (file->filename);
  for (long i = 0; i < count; i++)
    {
      // For a common symbol the value field is added as its size. Symbols that stand for the
      // section itself are skipped, since they are no variable of the program.
      const asymbol *symbol = symbols[i];
      if (symbol->section != nullptr && (symbol->section->flags & IS_COMMON) != 0
          && (symbol->flags & SYMBOL_SECTION) == 0)
        common_size += symbol->value;
    }
  free (symbols);
}

void
print_berkeley_or_veltra (oxel *file)
{
  uint64_t text = 0, data = 0, bss = 0;
  for (asection *section = file->sections; section != nullptr; section = section->next)
    {
      flagword flags = section->flags;
      // Sections that take no memory at run time, such as debugging information, belong to none of
      // the three sums.
      if ((flags & ALLOC) == 0)
        continue;
      // The order of the tests matters. Read-only data that is not code counts as text in Berkeley
      // style but falls through to data in Veltra style, if it has contents. What is allocated
      // without contents ends up in bss.
      if ((flags & CODE) != 0 || ((flags & READONLY) != 0 && output_style == style::berkeley))
        text += section->size;
      else if ((flags & CONTENTS) != 0)
        data += section->size;
      else
        bss += section->size;
    }
  // Common symbols have no section of their own here, so their size joins bss, and through it the
  // line's total and the running totals.
  bss += common_size;

  // The counter is raised on every call, so the header appears once, before the first file that
  // could be read.
  if (files_printed++ == 0)
    {
      if (output_style == style::berkeley)
        line += size_radix == radix::octal ? "   text\t   data\t    bss\t    oct\t    hex\tfilename\n"
                                           : "   text\t   data\t    bss\t    dec\t    hex\tfilename\n";
      else
        line += "      text       data        bss      total filename\n";
    }

  total_text += text;
  total_data += data;
  total_bss += bss;
  uint64_t total = text + data + bss;
  if (output_style == style::berkeley)
    {
      print_value (text, 7);
      line += '\t';
      print_value (data, 7);
      line += '\t';
      print_value (bss, 7);
      line += '\t';
      print_berkeley_total (total);
    }
  else
    {
      print_value (text, 10);
      line += ' ';
      print_value (data, 10);
      line += ' ';
      print_value (bss, 10);
      line += ' ';
      print_value (total, 10);
      line += ' ';
    }
  // The line is left without a newline, because show_file ends it either plainly or with the note
  // about a core file.
  line += file->filename;
  if (file->containing_archive != nullptr)
    {
      line += " (ex ";
      line += file->containing_archive->filename;
      line += ')';
    }
}

// Uses the same widths and separators as print_berkeley_or_veltra, so the sums stand under their
// columns. It writes no header, even when no file was printed before it.
void
print_totals ()
{
  uint64_t total = total_text + total_data + total_bss;
  if (output_style == style::berkeley)
    {
      print_value (total_text, 7);
      line += '\t';
      print_value (total_data, 7);
      line += '\t';
      print_value (total_bss, 7);
      line += '\t';
      print_berkeley_total (total);
    }
  else
    {
      print_value (total_text, 10);
      line += ' ';
      print_value (total_data, 10);
      line += ' ';
      print_value (total_bss, 10);
      line += ' ';
      print_value (total, 10);
      line += ' ';
    }
  line += "(TOTALS)\n";
  write_line ();
}

// Both passes of print_sysv use this test, so the widths and the total are worked out from exactly
// the sections that get a row.
bool
sysv_keeps (const asection *section)
{
  return section->flags != 0 && !is_standard_section (section);
}

// Goes over the sections twice: first for the longest name, the highest address and the sum of
// sizes, then to write the rows in columns that fit them.
void
print_sysv (oxel *file)
{
  int name_width = 0;
  uint64_t largest_address = 0;
  uint64_t total = 0;
  for (asection *section = file->sections; section != nullptr; section = section->next)
    {
      if (!sysv_keeps (section))
        continue;
      int length = (int) strlen (section->name);
      if (length > name_width)
        name_width = length;
      if (section->vma > largest_address)
        largest_address = section->vma;
      total += section->size;
    }
  total += common_size;
  // "*COM*" has 5 characters, and its row is printed even when the common size is 0.
  if (show_common && name_width < 5)
    name_width = 5;

  // The total is measured in place of each size: no single size is larger than the sum, so a
  // column that holds the total holds them all.
  int size_width = value_width (total);
  int address_width = value_width (largest_address);
  // 4 is the length of the headings "size" and "addr".
  if (size_width < 4)
    size_width = 4;
  if (address_width < 4)
    address_width = 4;

  line += file->filename;
  line += "  ";
  if (file->containing_archive != nullptr)
    {
      line += " (ex ";
      line += file->containing_archive->filename;
      line += ')';
    }
  line += ":\n";
  append_aligned ("section", name_width, true);
  line += "   ";
  append_aligned ("size", size_width);
  line += "   ";
  append_aligned ("addr", address_width);
  line += '\n';

  for (asection *section = file->sections; section != nullptr; section = section->next)
    {
      if (!sysv_keeps (section))
        continue;
      append_aligned (section->name, name_width, true);
      line += "   ";
      print_value (section->size, size_width);
      line += "   ";
      print_value (section->vma, address_width);
      line += '\n';
    }
  if (show_common)
    {
      append_aligned ("*COM*", name_width, true);
      line += "   ";
      print_value (common_size, size_width);
      line += "   ";
      print_value (0, address_width);
      line += '\n';
    }
  append_aligned ("Total", name_width, true);
  line += "   ";
  print_value (total, size_width);
  line += "\n\n";
}

// The common size has to be worked out first, since both print functions add it to their sums.
void
print_sizes (oxel *file)
{
  compute_common_size (file);
  if (output_style == style::sysv)
    print_sysv (file);
  else
    print_berkeley_or_veltra (file);
}

// One object, member or core file.
void
show_file (oxel *file)
{
  // Nearly every member is an object: it is tried as one first, and only
  // what is none is asked whether it is an archive inside the archive, which
  // is passed over. No vector takes a file as both, so the order changes
  // no answer.
  const char **candidates = nullptr;
  if (oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &candidates))
    {
      print_sizes (file);
      line += '\n';
      write_line ();
      return;
    }
  // Kept because the archive probe below can replace the library's last error. It is put back
  // afterwards, so that the report gives the reason why the file was refused as an object.
  oxel_error_type object_error = oxel_last_error ();
  // An archive among the members is passed over in silence and leaves the exit status alone. For a
  // file named on the command line, list_file has already made this test.
  if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    {
      free (candidates);
      return;
    }
  oxel_set_error (object_error);
  if (object_error == OXEL_ERROR_FORMAT_AMBIGUOUS)
    {
      tool_report_library_error (oxel_get_archive_filename (file));
      tool_list_matching_formats (candidates);
      exit_status = 3;
      return;
    }

  // The core probe starts from an empty list again and does not see the one from the object probe.
  candidates = nullptr;
  if (oxel_probe_format_candidates (file, OXEL_KIND_CORE, &candidates))
    {
      print_sizes (file);
      line += " (core file";
      if (const char *command = oxel_core_crashed_command (file))
        {
          line += " invoked as ";
          line += command;
        }
      line += ")\n\n";
      write_line ();
      return;
    }
  tool_report_library_error (oxel_get_archive_filename (file));
  if (oxel_last_error () == OXEL_ERROR_FORMAT_AMBIGUOUS)
    tool_list_matching_formats (candidates);
  exit_status = 3;
}

void
show_archive (oxel *archive)
{
  if (!tool_for_each_member (archive, show_file))
    {
      tool_report_library_error (archive->filename);
      exit_status = 2;
    }
}

void
list_file (const char *name)
{
  // An empty file is refused here as well as one whose size could not be found, because 0 is below
  // 1.
  if (tool_file_size (name) < 1)
    {
      exit_status = 1;
      return;
    }
  oxel *file = oxel_open_for_reading (name, target_name);
  if (file == nullptr)
    {
      tool_report_library_error (name);
      exit_status = 1;
      return;
    }
  // Archives are asked for first, so that their members are shown one by one. Everything else,
  // core files included, is left to show_file.
  if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    show_archive (file);
  else
    show_file (file);
  if (!oxel_close_file (file))
    {
      tool_report_library_error (name);
      exit_status = 1;
    }
}
}

int
main (int argc, char **argv)
{
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  // tool_begin gets the address of argv and may put another vector there. The first pointer is
  // kept so that the end of main can tell whether there is one to free.
  char **given_argv = argv;
  tool_begin (&argc, &argv);
  tool_check_library_abi ();
  tool_set_default_target ();

  int option;
  while ((option = getopt_long (argc, argv, "ABGHhVvdfotx", long_options, nullptr)) != -1)
    switch (option)
      {
      case 0:
        break;
      case 'A':
        output_style = style::sysv;
        break;
      case 'B':
        output_style = style::berkeley;
        break;
      case 'G':
        output_style = style::veltra;
        break;
      case OPTION_FORMAT:
        // Only the first letter is looked at, so "sysv", "SysV" and "s" all choose the same style.
        switch (optarg[0])
          {
          case 'B':
          case 'b':
            output_style = style::berkeley;
            break;
          case 'S':
          case 's':
            output_style = style::sysv;
            break;
          // 'v' as well, so that the word the usage text offers works.
          case 'G':
          case 'g':
          case 'V':
          case 'v':
            output_style = style::veltra;
            break;
          default:
            tool_message ("invalid argument to --format: %s", optarg);
            usage (stderr, 1);
          }
        break;
      case OPTION_RADIX:
        {
          char *end;
          long value = strtol (optarg, &end, 10);
          // The whole argument must be a number: "16k" leaves end at the 'k' and is refused. An
          // empty argument gives 0, which matches no radix and is refused too.
          if (*end == '\0' && value == 8)
            size_radix = radix::octal;
          else if (*end == '\0' && value == 10)
            size_radix = radix::decimal;
          else if (*end == '\0' && value == 16)
            size_radix = radix::hex;
          else
            {
              tool_message ("Invalid radix: %s\n", optarg);
              usage (stderr, 1);
            }
        }
        break;
      case OPTION_TARGET:
        target_name = optarg;
        break;
      case 'd':
        size_radix = radix::decimal;
        break;
      case 'o':
        size_radix = radix::octal;
        break;
      case 'x':
        size_radix = radix::hex;
        break;
      case 't':
        show_totals = 1;
        break;
      case 'f':
        break;
      case 'V':
      case 'v':
        show_version = 1;
        break;
      default:
        usage (stderr, 1);
      }

  // Acted on only after all options are parsed, so a bad option anywhere on the command line is
  // reported first.
  if (show_version)
    tool_print_version ("size");
  if (show_help)
    usage (stdout, 0);

  if (optind == argc)
    list_file ("a.out");
  else
    for (int i = optind; i < argc; i++)
      list_file (argv[i]);

  // System V tables already end in a total of their own, so --totals has no effect there.
  if (show_totals && output_style != style::sysv)
    print_totals ();
  // The vector made from response files goes before returning.
  if (argv != given_argv)
    argv_free_all (argv);
  return exit_status;
}

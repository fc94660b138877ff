// symra: lists the symbols of object files, archive members, executables
// and shared objects: for each its value, one-letter type and name, in one
// of four formats, optionally with sizes, source lines, the archive index,
// dynamic or synthetic symbols, demangled names and symbol versions.
//
// Symbols stay in the library's compact form; they are turned into full
// symbols (through two reusable scratch records) only when filtered or
// printed, and what the sorts compare is taken from them when filtered.
#include "symra.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "argv.h"
#include "demangle.h"
#include "getopt.h"
#include "parallel.h"
#include "xmem.h"

symra_settings settings = {
  .filename_per_file = false,
  .filename_per_symbol = false,
  .print_debug_syms = false,
  .print_armap = false,
  .print_size = false,
  .dynamic = false,
  .external_only = false,
  .undefined_only = false,
  .defined_only = false,
  .no_weak = false,
  .line_numbers = false,
  .allow_special_symbols = false,
  .show_synthetic = false,
  .quiet = false,
  .reverse_sort = false,
  .show_version = false,
  .sort_mode = SORT_BY_NAME,
  .do_demangle = false,
  .demangle_flags = DEMANGLE_PARAMS | DEMANGLE_ANSI,
  .with_symbol_versions = -1,
  .unicode_display = UNICODE_DEFAULT,
  .ifunc_type_chars = nullptr,
  .target_name = nullptr,
  .radix_letter = 'x',
  .output_format = FORMAT_BSD,
};

thread_local constinit bool listing_piece = false;

namespace
{
// The message about compiler intermediate code is given once per run.
bool lto_report_pending = true;

// A plugin was named on the command line: the library then loads it for
// each file it probes, which is done on one thread only.
bool plugin_named = false;

// The members of a large archive are listed in pieces on several threads
// (see list_members_in_pieces). A piece keeps its text and the lister's
// own messages, each at the length of the text when it was said, to be
// written in order by the caller. Anything else to be said (a library
// message, a failure, the once-only note about compiler intermediate code)
// gives the piece up: its members are then listed again the usual way,
// which says it in its place.
struct piece_message
{
  size_t at;
  std::string text;
};

struct member_piece
{
  output_text text;
  std::vector<piece_message> messages;
  bool given_up = false;
  // The header its walk started at and the one past its last member, and
  // how many members it listed.
  uint64_t start = 0, end = 0;
  size_t members = 0;

  member_piece () = default;
  member_piece (const member_piece &) = delete;
  member_piece &operator= (const member_piece &) = delete;
  ~member_piece () { free (text.data); }
};

// The piece this thread is listing, if any.
thread_local member_piece *piece_being_made;

// Thrown only while a piece is listed and caught where its member is.
struct piece_given_up
{
};

// The library's messages (about damaged input, say) come after the lines
// listed before them, as they would from the stream's own buffer.
oxel_error_handler library_error_handler;

void
report_after_output (const char *format, va_list args)
{
  if (piece_being_made != nullptr)
    {
      piece_being_made->given_up = true;
      return;
    }
  write_output ();
  library_error_handler (format, args);
}

// A message of the lister's own about the file being listed, after the
// lines listed before it.
void say (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

void
say (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  if (piece_being_made != nullptr)
    {
      char *text = nullptr;
      int made = vasprintf (&text, format, args);
      va_end (args);
      if (made < 0)
        give_up_piece ();
      piece_being_made->messages.push_back ({output.length, text});
      free (text);
      return;
    }
  write_output ();
  tool_vreport (format, args);
  va_end (args);
}

enum : int
{
  OPTION_TARGET = 200,
  OPTION_SIZE_SORT,
  OPTION_RECURSE_LIMIT,
  OPTION_NO_RECURSE_LIMIT,
  OPTION_IFUNC_CHARS,
  OPTION_UNICODE,
  OPTION_QUIET,
  OPTION_SPECIAL_SYMS,
  OPTION_SYNTHETIC,
  OPTION_NO_DEMANGLE,
  OPTION_WITH_SYMBOL_VERSIONS,
  OPTION_WITHOUT_SYMBOL_VERSIONS,
  OPTION_PLUGIN
};

const long_option long_options[] = {
  {"debug-syms", LONG_OPTION_NO_ARGUMENT, nullptr, 'a'},
  {"demangle", LONG_OPTION_OPTIONAL_ARGUMENT, nullptr, 'C'},
  {"dynamic", LONG_OPTION_NO_ARGUMENT, nullptr, 'D'},
  {"extern-only", LONG_OPTION_NO_ARGUMENT, nullptr, 'g'},
  {"format", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 'f'},
  {"help", LONG_OPTION_NO_ARGUMENT, nullptr, 'h'},
  {"ifunc-chars", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_IFUNC_CHARS},
  {"just-symbols", LONG_OPTION_NO_ARGUMENT, nullptr, 'j'},
  {"line-numbers", LONG_OPTION_NO_ARGUMENT, nullptr, 'l'},
  {"no-cplus", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_DEMANGLE},
  {"no-demangle", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_DEMANGLE},
  {"no-recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_RECURSE_LIMIT},
  {"no-recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_NO_RECURSE_LIMIT},
  {"no-sort", LONG_OPTION_NO_ARGUMENT, nullptr, 'p'},
  {"numeric-sort", LONG_OPTION_NO_ARGUMENT, nullptr, 'n'},
  {"plugin", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_PLUGIN},
  {"portability", LONG_OPTION_NO_ARGUMENT, nullptr, 'P'},
  {"print-armap", LONG_OPTION_NO_ARGUMENT, nullptr, 's'},
  {"print-file-name", LONG_OPTION_NO_ARGUMENT, nullptr, 'A'},
  {"print-size", LONG_OPTION_NO_ARGUMENT, nullptr, 'S'},
  {"quiet", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_QUIET},
  {"radix", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, 't'},
  {"recurse-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_RECURSE_LIMIT},
  {"recursion-limit", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_RECURSE_LIMIT},
  {"reverse-sort", LONG_OPTION_NO_ARGUMENT, nullptr, 'r'},
  {"size-sort", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SIZE_SORT},
  {"special-syms", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SPECIAL_SYMS},
  {"synthetic", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_SYNTHETIC},
  {"target", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_TARGET},
  {"defined-only", LONG_OPTION_NO_ARGUMENT, nullptr, 'U'},
  {"undefined-only", LONG_OPTION_NO_ARGUMENT, nullptr, 'u'},
  {"unicode", LONG_OPTION_REQUIRED_ARGUMENT, nullptr, OPTION_UNICODE},
  {"version", LONG_OPTION_NO_ARGUMENT, nullptr, 'V'},
  {"no-weak", LONG_OPTION_NO_ARGUMENT, nullptr, 'W'},
  {"with-symbol-versions", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_WITH_SYMBOL_VERSIONS},
  {"without-symbol-versions", LONG_OPTION_NO_ARGUMENT, nullptr, OPTION_WITHOUT_SYMBOL_VERSIONS},
  {nullptr, 0, nullptr, 0},
};

[[noreturn]] void
usage (FILE *stream, int status)
{
  fprintf (stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  fprintf (stream, " List symbols in [file(s)] (a.out by default).\n");
  fprintf (stream, " The options are:\n");
  fprintf (stream, "  -a, --debug-syms       Display debugger-only symbols\n");
  fprintf (stream, "  -A, --print-file-name  Print name of the input file before every symbol\n");
  fprintf (stream, "  -B                     Same as --format=bsd\n");
  fprintf (stream, "  -C, --demangle[=STYLE] Decode mangled/processed symbol names\n");
  print_demangling_styles (stream, "                           STYLE can be ");
  fprintf (stream, "      --no-demangle      Do not demangle low-level symbol names\n");
  fprintf (stream, "      --recurse-limit    Enable a demangling recursion limit.  (default)\n");
  fprintf (stream, "      --no-recurse-limit Disable a demangling recursion limit.\n");
  fprintf (stream, "  -D, --dynamic          Display dynamic symbols instead of normal symbols\n");
  fprintf (stream, "  -e                     (ignored)\n");
  fprintf (stream, "  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be `bsd',\n"
                   "                           `sysv', `posix' or 'just-symbols'.\n"
                   "                           The default is `bsd'\n");
  fprintf (stream, "  -g, --extern-only      Display only external symbols\n");
  fprintf (stream, "    --ifunc-chars=CHARS  Characters to use when displaying ifunc symbols\n");
  fprintf (stream, "  -j, --just-symbols     Same as --format=just-symbols\n");
  fprintf (stream, "  -l, --line-numbers     Use debugging information to find a filename and\n"
                   "                           line number for each symbol\n");
  fprintf (stream, "  -n, --numeric-sort     Sort symbols numerically by address\n");
  fprintf (stream, "  -o                     Same as -A\n");
  fprintf (stream, "  -p, --no-sort          Do not sort the symbols\n");
  fprintf (stream, "  -P, --portability      Same as --format=posix\n");
  fprintf (stream, "  -r, --reverse-sort     Reverse the sense of the sort\n");
  fprintf (stream, "      --plugin NAME      Load the specified plugin\n");
  fprintf (stream, "  -S, --print-size       Print size of defined symbols\n");
  fprintf (stream, "  -s, --print-armap      Include index for symbols from archive members\n");
  fprintf (stream, "      --quiet            Suppress \"no symbols\" diagnostic\n");
  fprintf (stream, "      --size-sort        Sort symbols by size\n");
  fprintf (stream, "      --special-syms     Include special symbols in the output\n");
  fprintf (stream, "      --synthetic        Display synthetic symbols as well\n");
  fprintf (stream, "  -t, --radix=RADIX      Use RADIX for printing symbol values\n");
  fprintf (stream, "      --target=OXELNAME   Specify the target object format as OXELNAME\n");
  fprintf (stream, "  -u, --undefined-only   Display only undefined symbols\n");
  fprintf (stream, "  -U, --defined-only     Display only defined symbols\n");
  // The words listed here are exactly the ones --unicode accepts.
  fprintf (stream, "      --unicode={default|locale|invalid|hex|escape|highlight}\n"
                   "                         Specify how to treat UTF-8 encoded unicode characters\n");
  fprintf (stream, "  -W, --no-weak          Ignore weak symbols\n");
  fprintf (stream, "      --without-symbol-versions  Do not display version strings after symbol names\n");
  fprintf (stream, "  -X 32_64               (ignored)\n");
  fprintf (stream, "  @FILE                  Read options from FILE\n");
  fprintf (stream, "  -h, --help             Display this information\n");
  fprintf (stream, "  -V, --version          Display this program's version number\n");
  tool_list_targets (program_name, stream);
  if (status == 0)
    fprintf (stream, "Report bugs to %s.\n", tool_bug_report_address);
  xquit (status);
}


void
set_output_format (const char *text)
{
  switch (text[0])
    {
    case 'b':
    case 'B':
      settings.output_format = FORMAT_BSD;
      break;
    case 's':
    case 'S':
      settings.output_format = FORMAT_SYSV;
      break;
    case 'p':
    case 'P':
      settings.output_format = FORMAT_POSIX;
      break;
    case 'j':
    case 'J':
      settings.output_format = FORMAT_JUST_SYMBOLS;
      break;
    default:
      tool_fatal ("%s: invalid output format", text);
    }
}

void
set_radix (const char *text)
{
  switch (text[0])
    {
    case 'd':
    case 'o':
    case 'x':
      settings.radix_letter = text[0];
      break;
    default:
      tool_fatal ("%s: invalid radix", text);
    }
}

// ---------------------------------------------------------------------------
// One file's symbols.

bool
is_undefined (const asymbol *symbol)
{
  return symbol->section == &oxel_und_section;
}

bool
is_common (const asymbol *symbol)
{
  return symbol->section != nullptr && (symbol->section->flags & IS_COMMON) != 0;
}

oxel_vma
symbol_address (const asymbol *symbol)
{
  return symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
}

// The ELF size field of SYMBOL into *SIZE, when the symbol has one.
bool
elf_size_of (oxel *file, asymbol *symbol, oxel_size_type *size)
{
  oxel_symbol_info summary {};
  oxel_get_symbol_info (file, symbol, &summary);
  *size = summary.elf_size;
  return summary.has_elf_fields;
}

// The state of listing one file: the compact entries, their conversion to
// full symbols and what the line-number lookups keep.
struct symbol_list
{
  oxel *file = nullptr;
  oxel *archive = nullptr;
  bool dynamic = false;
  asymbol *scratch[2] = {nullptr, nullptr};

  asymbol *
  to_symbol (const void *entry, int which)
  {
    return file->vector->compact_to_symbol (file, dynamic, entry, scratch[which]);
  }

  asymbol *
  to_symbol_or_die (const void *entry, int which)
  {
    asymbol *symbol = to_symbol (entry, which);
    if (symbol == nullptr)
      {
        if (listing_piece)
          give_up_piece ();
        write_output ();
        tool_fatal_library_error (file->filename);
      }
    return symbol;
  }

  // Line numbers: the file's full symbol table and, per section with
  // relocations, its relocations; read on first need.
  long line_symbol_count = 0;         // 0 not read, negative unavailable
  asymbol **line_symbols = nullptr;
  struct section_relocs
  {
    asection *section;
    arelent **relocs;
    long count;
  };
  bool relocs_read = false;
  std::vector<section_relocs> relocs;
  // Set once the relocations showed the file damaged (and said so): the
  // listing goes on, the file fails.
  bool damaged = false;

  ~symbol_list ()
  {
    for (section_relocs &r : relocs)
      free (r.relocs);
    free (line_symbols);
  }
};

// Whether the locale collates names in plain byte order, so that strcmp
// and a comparison of leading bytes give the order strcoll would: true in
// the C and POSIX locales and, with the GNU C library, in every locale
// that has no collation rules (C.UTF-8 among them), where its strcoll is
// strcmp.
bool names_collate_bytewise = false;

bool
collation_is_bytewise ()
{
  const char *name = setlocale (LC_COLLATE, nullptr);
  if (name != nullptr && (strcmp (name, "C") == 0 || strcmp (name, "POSIX") == 0))
    return true;
#ifdef __GLIBC__
  // The rule count is a 32-bit word in the first bytes of the item that
  // nl_langinfo hands back as a pointer.
  const char *item = nl_langinfo (_NL_COLLATE_NRULES);
  uint32_t rules;
  memcpy (&rules, &item, sizeof rules);
  return rules == 0;
#else
  return false;
#endif
}

int
compare_name_texts (const char *a, const char *b)
{
  if (a == nullptr)
    return b == nullptr ? 0 : -1;
  if (b == nullptr)
    return 1;
  if (a[0] == '\0')
    return b[0] == '\0' ? 0 : -1;
  if (b[0] == '\0')
    return 1;
  return names_collate_bytewise ? strcmp (a, b) : strcoll (a, b);
}

int
compare_names (const asymbol *a, const asymbol *b)
{
  return compare_name_texts (a->name, b->name);
}

// What the name order compares, taken from each kept symbol once rather
// than made again from the compact entry at every comparison: the name's
// first sixteen bytes as two big-endian numbers, zero-filled past its end
// (in byte order most names are told apart by these alone), the name, and
// the symbol's place among the kept ones.
struct name_key
{
  uint64_t head[2];
  const char *name;
  size_t index;
};

// The address order's key: undefined symbols first, by name; then by
// address, equal addresses by name. Ties are rare here: the names are
// compared whole.
struct address_key
{
  oxel_vma address;
  const char *name;
  size_t index;
  bool undefined;
};

// The eight bytes at P as a big-endian number.
uint64_t
big_endian_word (const char *p)
{
  uint64_t word;
  memcpy (&word, p, sizeof word);
  return std::endian::native == std::endian::little ? __builtin_bswap64 (word) : word;
}

// The heads are loaded straight from the name, never through a buffer
// filled piecewise: reading a word back from bytes just stored one at a
// time stalls the processor, and that stall was the most of the time spent
// making keys. A name of eight to sixteen bytes has its last eight loaded
// and the bytes it shares with the first head shifted out.
name_key
make_name_key (const char *name, size_t index)
{
  name_key key = {{0, 0}, name, index};
  if (name == nullptr)
    return key;
  size_t length = strnlen (name, 16);
  if (length >= 8)
    {
      key.head[0] = big_endian_word (name);
      if (length == 16)
        key.head[1] = big_endian_word (name + 8);
      else if (length > 8)
        key.head[1] = big_endian_word (name + length - 8) << (8 * (16 - length));
    }
  else
    for (size_t i = 0; i < length; i++)
      key.head[0] |= (uint64_t) (unsigned char) name[i] << (56 - 8 * i);
  return key;
}

int
compare_name_keys (const name_key &a, const name_key &b)
{
  if (!names_collate_bytewise)
    return compare_name_texts (a.name, b.name);
  if (a.head[0] != b.head[0])
    return a.head[0] < b.head[0] ? -1 : 1;
  if (a.head[1] != b.head[1])
    return a.head[1] < b.head[1] ? -1 : 1;
  // Equal heads: both names run past sixteen bytes, or both ended within
  // them and are equal, or both are empty or missing.
  if ((a.head[1] & 0xff) != 0)
    return strcmp (a.name + 16, b.name + 16);
  if (a.head[0] != 0)
    return 0;
  return compare_name_texts (a.name, b.name);
}

int
compare_address_keys (const address_key &a, const address_key &b)
{
  if (a.undefined || b.undefined)
    {
      if (a.undefined && b.undefined)
        return compare_name_texts (a.name, b.name);
      return a.undefined ? -1 : 1;
    }
  if (a.address != b.address)
    return a.address < b.address ? -1 : 1;
  return compare_name_texts (a.name, b.name);
}

// Sorts KEYS by COMPARE, reversed with REVERSE; keys that compare equal
// keep their order either way. A merge sort: it makes fewer comparisons
// than a quicksort, and far fewer on the long ordered runs that symbol
// tables often hold.
template <typename Key, typename Compare>
void
sort_keys (std::vector<Key> &keys, bool reverse, Compare compare)
{
  std::stable_sort (keys.begin (), keys.end (), [reverse, compare] (const Key &a, const Key &b) {
    int c = compare (a, b);
    return reverse ? c > 0 : c < 0;
  });
}

bool
is_compiler_marker (const char *name)
{
  return name != nullptr && (strstr (name, "gnu_compiled") != nullptr || strstr (name, "gcc2_compiled") != nullptr);
}

bool
is_file_symbol (const asymbol *symbol)
{
  if ((symbol->flags & SYMBOL_FILE) != 0)
    return true;
  const char *name = symbol->name;
  if (name == nullptr)
    return false;
  size_t length = strlen (name);
  return length > 2 && name[length - 2] == '.' && (name[length - 1] == 'o' || name[length - 1] == 'a');
}

// The order in which sizes are computed: by address, then by section,
// then compiler markers and file symbols first, then by name.
int
compare_for_sizes (const asymbol *a, const asymbol *b)
{
  oxel_vma va = symbol_address (a);
  oxel_vma vb = symbol_address (b);
  if (va != vb)
    return va < vb ? -1 : 1;
  oxel_vma sa = a->section != nullptr ? a->section->vma : 0;
  oxel_vma sb = b->section != nullptr ? b->section->vma : 0;
  if (sa != sb)
    return sa < sb ? -1 : 1;
  bool ma = is_compiler_marker (a->name);
  bool mb = is_compiler_marker (b->name);
  if (ma != mb)
    return ma ? -1 : 1;
  bool fa = is_file_symbol (a);
  bool fb = is_file_symbol (b);
  if (fa != fb)
    return fa ? -1 : 1;
  return compare_names (a, b);
}

struct sized_entry
{
  const void *entry;
  oxel_size_type size;
};

// Sizes for --size-sort: the ELF size field where there is one, else the
// distance to the next symbol of the same section (or to the section's end).
std::vector<sized_entry>
compute_sizes (symbol_list &list, std::vector<const void *> &entries)
{
  std::sort (entries.begin (), entries.end (), [&] (const void *a, const void *b) {
    return compare_for_sizes (list.to_symbol_or_die (a, 0), list.to_symbol_or_die (b, 1)) < 0;
  });

  std::vector<sized_entry> sized;
  bool elf_file = list.file->vector->flavour == OXEL_FLAVOUR_ELF;
  for (size_t i = 0; i < entries.size (); i++)
    {
      asymbol *symbol = list.to_symbol_or_die (entries[i], 0);
      oxel_size_type size;
      if ((symbol->flags & (SYMBOL_SECTION | SYMBOL_SYNTHETIC)) != 0 || (!elf_file && !is_common (symbol)))
        {
          asymbol *next = i + 1 < entries.size () ? list.to_symbol_or_die (entries[i + 1], 1) : nullptr;
          if (next != nullptr && next->section == symbol->section)
            size = symbol_address (next) - symbol_address (symbol);
          else
            size = symbol->section != nullptr ? symbol->section->size - symbol->value : 0;
        }
      else if (!elf_size_of (list.file, symbol, &size))
        size = is_common (symbol) ? symbol->value : 0;
      if (size != 0)
        sized.push_back ({entries[i], size});
    }

  bool reverse = settings.reverse_sort;
  std::stable_sort (sized.begin (), sized.end (), [&] (const sized_entry &a, const sized_entry &b) {
    if (a.size != b.size)
      return reverse ? a.size > b.size : a.size < b.size;
    int c = compare_names (list.to_symbol_or_die (a.entry, 0), list.to_symbol_or_die (b.entry, 1));
    return reverse ? c > 0 : c < 0;
  });
  return sized;
}

void
read_relocations_for_lines (symbol_list &list)
{
  list.relocs_read = true;
  for (asection *section = list.file->sections; section != nullptr; section = section->next)
    {
      if ((section->flags & RELOC) == 0)
        continue;
      long bound = oxel_reloc_bound (list.file, section);
      if (bound <= 0)
        continue;
      auto **relocs = static_cast<arelent **> (xmem_alloc ((size_t) bound));
      long count = oxel_read_relocs (list.file, section, relocs, list.line_symbols);
      if (count < 0)
        {
          free (relocs);
          if (listing_piece)
            give_up_piece ();
          write_output ();
          tool_report_library_error_at (nullptr, list.file, section, nullptr);
          list.damaged = true;
          continue;
        }
      // A relocation outside its section cannot come from any tool: the
      // file is damaged, and a line found through it would be made up.
      for (long i = 0; i < count; i++)
        if (relocs[i]->address >= section->size)
          {
            if (listing_piece)
              {
                free (relocs);
                give_up_piece ();
              }
            write_output ();
            tool_message ("%s(%s): relocation %ld has invalid offset %#lx", oxel_get_archive_filename (list.file),
                          section->name, i, (unsigned long) relocs[i]->address);
            list.damaged = true;
            count = 0;
            break;
          }
      if (count == 0)
        {
          free (relocs);
          continue;
        }
      list.relocs.push_back ({section, relocs, count});
    }
}

// "\tfile:line" after a symbol when the debugging information knows it.
void
print_line_number (symbol_list &list, asymbol *symbol)
{
  oxel *file = list.file;
  if (list.line_symbol_count == 0)
    {
      long bound = oxel_symtab_bound (file);
      if (bound <= 0)
        list.line_symbol_count = -1;
      else
        {
          list.line_symbols = static_cast<asymbol **> (xmem_alloc ((size_t) bound));
          list.line_symbol_count = oxel_read_symtab (file, list.line_symbols);
          if (list.line_symbol_count <= 0)
            list.line_symbol_count = -1;
        }
    }
  if (list.line_symbol_count < 0)
    return;

  const char *file_name = nullptr;
  const char *function_name = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  if (is_undefined (symbol))
    {
      // An undefined symbol's line is that of its first use.
      if (!list.relocs_read)
        read_relocations_for_lines (list);
      for (const symbol_list::section_relocs &r : list.relocs)
        for (long i = 0; i < r.count; i++)
          {
            const arelent *reloc = r.relocs[i];
            if (reloc->symbol_slot == nullptr || *reloc->symbol_slot == nullptr)
              continue;
            const asymbol *target = *reloc->symbol_slot;
            if (target->section != symbol->section || target->value != symbol->value || target->name == nullptr
                || strcmp (target->name, symbol->name) != 0)
              continue;
            if (file->vector->source_position (file, list.line_symbols, r.section, reloc->address, &file_name,
                                               &function_name, &line, &discriminator)
                && file_name != nullptr)
              {
                output.add_format ("\t%s:%u", file_name, line);
                return;
              }
          }
      return;
    }
  if (symbol->section == nullptr || symbol->section->owner != file)
    return;
  if (!file->vector->symbol_line (file, list.line_symbols, symbol, &file_name, &line)
      && !file->vector->source_position (file, list.line_symbols, symbol->section, symbol->value, &file_name,
                                         &function_name, &line, &discriminator))
    return;
  if (file_name != nullptr && line != 0)
    output.add_format ("\t%s:%u", file_name, line);
}

void
print_one_symbol (symbol_list &list, asymbol *symbol, oxel_size_type computed_size)
{
  oxel *file = list.file;
  current_format ().symbol_prefix (list.archive, file);

  oxel_symbol_info summary = {};
  oxel_get_symbol_info (file, symbol, &summary);

  const char *chars = settings.ifunc_type_chars;
  if (summary.type == 'i' && (symbol->flags & SYMBOL_INDIRECT_FUNCTION) != 0 && chars != nullptr
      && chars[0] != '\0')
    {
      if ((symbol->flags & SYMBOL_GLOBAL) != 0)
        summary.type = chars[0];
      else if (chars[1] != '\0')
        summary.type = chars[1];
    }

  extended_symbol_info info = {&summary, computed_size, symbol};
  current_format ().symbol_info (&info, file);

  if (settings.line_numbers && symbol->name != nullptr && symbol->name[0] != '\0')
    print_line_number (list, symbol);
  output.add ('\n');
}

bool
is_lto_slim_marker (const char *name)
{
  if (name == nullptr || name[0] != '_' || name[1] != '_')
    return false;
  return strcmp (name, "__gnu_lto_slim") == 0 || strcmp (name, "___gnu_lto_slim") == 0;
}

bool
keep_symbol (symbol_list &list, asymbol *symbol)
{
  if (lto_report_pending && is_lto_slim_marker (symbol->name))
    {
      if (listing_piece)
        give_up_piece ();
      say ("%s: plugin needed to handle lto object", list.file->filename);
      lto_report_pending = false;
    }

  bool undefined = is_undefined (symbol);
  bool keep;
  if (settings.undefined_only)
    keep = undefined;
  else if (settings.external_only)
    keep = (symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE)) != 0 || undefined || is_common (symbol);
  else if (settings.no_weak)
    keep = (symbol->flags & SYMBOL_WEAK) == 0;
  else
    keep = true;
  if (!keep)
    return false;
  if (!settings.print_debug_syms && (symbol->flags & SYMBOL_DEBUGGING) != 0)
    return false;
  if (settings.sort_mode == SORT_BY_SIZE && (undefined || symbol->section == &oxel_abs_section))
    return false;
  if (settings.defined_only && undefined)
    return false;
  if (!settings.allow_special_symbols && list.file->vector->is_special_symbol (list.file, symbol))
    return false;
  return true;
}

// False when the file turned out damaged (after saying how).
bool
list_symbols (oxel *file, oxel *archive)
{
  bool dynamic = settings.dynamic;
  if (!dynamic && (file->flags & HAS_SYMS) == 0)
    {
      if (!settings.quiet)
        say ("%s: no symbols", file->filename);
      return true;
    }

  // Freed however the listing ends: a piece may be given up on the way.
  void *compact = nullptr;
  void *read_table = nullptr;
  asymbol *synthetic = nullptr;
  struct freed_at_end
  {
    void *&compact;
    void *&read_table;
    asymbol *&synthetic;
    ~freed_at_end ()
    {
      free (synthetic);
      if (compact != read_table)
        free (compact);
      free (read_table);
    }
  } freed {compact, read_table, synthetic};

  unsigned element_size = 0;
  long count = file->vector->read_compact_symbols (file, dynamic, &compact, &element_size);
  if (count <= 0)
    {
      if (!settings.quiet)
        say ("%s: no symbols", file->filename);
      return true;
    }

  if (settings.show_synthetic && element_size == sizeof (asymbol *))
    {
      auto **symbols = static_cast<asymbol **> (compact);
      long static_count = dynamic ? 0 : count;
      asymbol **static_symbols = dynamic ? nullptr : symbols;
      long dynamic_count = dynamic ? count : 0;
      asymbol **dynamic_symbols = dynamic ? symbols : nullptr;
      asymbol **dynamic_table = nullptr;
      if (!dynamic)
        {
          long bound = oxel_dynsym_bound (file);
          if (bound > 0)
            {
              dynamic_table = static_cast<asymbol **> (xmem_alloc ((size_t) bound));
              dynamic_count = oxel_read_dynsym (file, dynamic_table);
              if (dynamic_count < 0)
                dynamic_count = 0;
              dynamic_symbols = dynamic_table;
            }
        }
      long made = oxel_make_synthetic_symbols (file, static_count, static_symbols, dynamic_count, dynamic_symbols,
                                               &synthetic);
      if (made > 0)
        {
          // A longer copy rather than a grown block: relocations the maker
          // read (an object's .opd) stay cached with their file and point
          // into the table it was given, which must live while they may be
          // read again.
          read_table = symbols;
          symbols = static_cast<asymbol **> (xmem_alloc (((size_t) count + (size_t) made + 1) * sizeof (asymbol *)));
          memcpy (symbols, read_table, (size_t) count * sizeof (asymbol *));
          for (long i = 0; i < made; i++)
            symbols[count + i] = &synthetic[i];
          symbols[count + made] = nullptr;
          count += made;
          compact = symbols;
        }
      free (dynamic_table);
    }

  if (file->lto_kind == OXEL_LTO_SLIM)
    {
      if (listing_piece)
        give_up_piece ();
      say ("%s: plugin needed to handle lto object", file->filename);
      lto_report_pending = false;
    }

  symbol_list list;
  list.file = file;
  list.archive = archive;
  list.dynamic = dynamic;
  list.scratch[0] = file->vector->new_symbol (file);
  list.scratch[1] = file->vector->new_symbol (file);
  if (list.scratch[0] == nullptr || list.scratch[1] == nullptr)
    {
      if (listing_piece)
        give_up_piece ();
      write_output ();
      tool_fatal_library_error (file->filename);
    }

  // The kept entries, and for the name and address orders what those
  // compare. The vectors are reused from file to file (an archive's
  // members come one after another).
  static thread_local std::vector<const void *> entries;
  static thread_local std::vector<const void *> kept;
  static thread_local std::vector<name_key> name_keys;
  static thread_local std::vector<address_key> address_keys;
  entries.clear ();
  kept.clear ();
  name_keys.clear ();
  address_keys.clear ();
  bool by_name = settings.sort_mode == SORT_BY_NAME;
  bool by_address = settings.sort_mode == SORT_NUMERICALLY;
  (by_name || by_address ? kept : entries).reserve ((size_t) count);
  if (by_name)
    name_keys.reserve ((size_t) count);
  if (by_address)
    address_keys.reserve ((size_t) count);
  const auto *bytes = static_cast<const unsigned char *> (compact);
  for (long i = 0; i < count; i++)
    {
      const void *entry = bytes + (size_t) i * element_size;
      asymbol *symbol = list.to_symbol (entry, 0);
      if (symbol == nullptr || !keep_symbol (list, symbol))
        continue;
      if (by_name)
        name_keys.push_back (make_name_key (symbol->name, kept.size ()));
      else if (by_address)
        address_keys.push_back ({symbol_address (symbol), symbol->name, kept.size (), is_undefined (symbol)});
      else
        {
          entries.push_back (entry);
          continue;
        }
      kept.push_back (entry);
    }

  std::vector<sized_entry> sized;
  if (settings.sort_mode == SORT_BY_SIZE)
    sized = compute_sizes (list, entries);
  else if (by_name)
    {
      if (names_collate_bytewise)
        // Most pairs differ in their first heads: that test is made here,
        // in line.
        sort_keys (name_keys, settings.reverse_sort, [] (const name_key &a, const name_key &b) {
          if (a.head[0] != b.head[0])
            return a.head[0] < b.head[0] ? -1 : 1;
          return compare_name_keys (a, b);
        });
      else
        sort_keys (name_keys, settings.reverse_sort, compare_name_keys);
      entries.reserve (name_keys.size ());
      for (const name_key &key : name_keys)
        entries.push_back (kept[key.index]);
    }
  else if (by_address)
    {
      sort_keys (address_keys, settings.reverse_sort, compare_address_keys);
      entries.reserve (address_keys.size ());
      for (const address_key &key : address_keys)
        entries.push_back (kept[key.index]);
    }

  if (settings.sort_mode == SORT_BY_SIZE)
    for (const sized_entry &s : sized)
      {
        print_one_symbol (list, list.to_symbol_or_die (s.entry, 0), s.size);
        if (output.length >= output_write_size)
          write_output ();
      }
  else
    for (const void *entry : entries)
      {
        print_one_symbol (list, list.to_symbol_or_die (entry, 0), 0);
        if (output.length >= output_write_size)
          write_output ();
      }
  write_output ();
  return !list.damaged;
}

// ---------------------------------------------------------------------------
// Files and archives.

void
print_archive_index (oxel *archive)
{
  oxel_archive_symbol_entry *entry = nullptr;
  bool first = true;
  for (int64_t at = oxel_archive_index_next (archive, -1, &entry); at >= 0;
       at = oxel_archive_index_next (archive, at, &entry))
    {
      if (first)
        {
          output.add ("\nArchive index:\n");
          first = false;
        }
      if (entry->name == nullptr)
        continue;
      add_symbol_name (entry->name, nullptr, false, archive);
      oxel *member = oxel_archive_index_member (archive, at);
      if (member != nullptr)
        output.add_format (" in %s\n", member->filename);
      else
        output.add ('\n');
      if (output.length >= output_write_size)
        write_output ();
    }
  write_output ();
}

// One member of an archive: probed and listed, or reported (which counts
// it as failed in MEMBERS_OK).
void
list_member (oxel *archive, oxel *member, bool &members_ok)
{
  const char **candidates = nullptr;
  if (oxel_probe_format_candidates (member, OXEL_KIND_OBJECT, &candidates))
    {
      choose_print_width (member);
      current_format ().member_heading (archive->filename, member->filename);
      if (!list_symbols (member, archive))
        members_ok = false;
      return;
    }
  if (listing_piece)
    {
      free (candidates);
      give_up_piece ();
    }
  bool ambiguous = oxel_last_error () == OXEL_ERROR_FORMAT_AMBIGUOUS;
  write_output ();
  tool_report_library_error (oxel_get_archive_filename (member));
  if (ambiguous)
    tool_list_matching_formats (candidates);
  members_ok = false;
}

// Listing members on several threads pays for archives from about this
// size on (measured with members of some 8 KiB: at half the size it costs
// a tenth more than it saves); smaller ones are listed on the caller
// alone.
constexpr uint64_t smallest_archive_for_pieces = uint64_t (1) << 20;
// A piece lists the members whose headers lie in about this many bytes of
// the archive, and so its listing, kept until its turn comes, stays small;
// and a few pieces per thread keep every thread busy while members differ
// in size.
constexpr uint64_t piece_bytes = uint64_t (256) << 10;
// A member this large is listed the usual way, the rest of the archive
// with it: its listing would be kept whole, and the library reads its
// symbol table on several threads already.
constexpr uint64_t largest_member_for_pieces = uint64_t (4) << 20;

// The archive's file mapped for reading, unmapped when done.
struct mapped_file
{
  void *bytes = MAP_FAILED;
  size_t size = 0;

  mapped_file () = default;
  mapped_file (const mapped_file &) = delete;
  mapped_file &operator= (const mapped_file &) = delete;
  ~mapped_file ()
  {
    if (bytes != MAP_FAILED)
      munmap (bytes, size);
  }
};

// Maps the file of ARCHIVE, which must be the very file the library has
// open, a regular one of the size it knows.
bool
map_archive_file (oxel *archive, mapped_file &map)
{
  ufile_ptr size = oxel_file_size (archive);
  if (size < smallest_archive_for_pieces || size > SIZE_MAX)
    return false;
  int fd = open (archive->filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat mine, library_view;
  bool same = fstat (fd, &mine) == 0 && S_ISREG (mine.st_mode) && (ufile_ptr) mine.st_size == size
              && oxel_stat (archive, &library_view) == 0 && mine.st_dev == library_view.st_dev
              && mine.st_ino == library_view.st_ino;
  if (same)
    {
      map.bytes = mmap (nullptr, (size_t) size, PROT_READ, MAP_PRIVATE, fd, 0);
      map.size = (size_t) size;
    }
  close (fd);
  return map.bytes != MAP_FAILED;
}

// Lets go of the pages of MAP wholly within [FROM, TO), on the thread that
// read them: the unmapping at the end would otherwise take them down on
// the caller alone. The mapping is read-only, so a page read again later
// (by the scan of the next piece, say) is only mapped again.
void
release_pages (const mapped_file &map, uint64_t from, uint64_t to)
{
  static const uintptr_t page = (uintptr_t) sysconf (_SC_PAGESIZE);
  uintptr_t base = (uintptr_t) map.bytes;
  uintptr_t low = (base + from + page - 1) & ~(page - 1);
  uintptr_t high = (base + to) & ~(page - 1);
  if (high > low)
    (void) madvise (reinterpret_cast<void *> (low), high - low, MADV_DONTNEED);
}

// What guess_member_header gives when nothing reads as a header.
constexpr uint64_t no_header = UINT64_MAX;

// The first place in [FROM, TO) of MAP that reads as a member header, or
// no_header. It is only a guess (member bytes may hold text that reads
// so): the piece before must have walked to the very same place. Looking
// no further than TO keeps the scans of all pieces to one pass over the
// archive.
uint64_t
guess_member_header (oxel *archive, const mapped_file &map, uint64_t from, uint64_t to)
{
  const auto *bytes = static_cast<const char *> (map.bytes);
  const uint64_t terminator = 58;
  const uint64_t last = std::min<uint64_t> (to + terminator, map.size - 1);
  for (uint64_t at = from + terminator; at < last;)
    {
      const void *tick = memchr (bytes + at, '`', last - at);
      if (tick == nullptr)
        break;
      at = static_cast<const char *> (tick) - bytes;
      uint64_t header = at - terminator;
      oxel_member_place place;
      if (bytes[at + 1] == '\n' && header % 2 == 0
          && oxel_archive_place_at (archive, static_cast<const oxel_byte *> (map.bytes), map.size, header, &place))
        return header;
      at++;
    }
  return no_header;
}

// Lists the members of a large ARCHIVE in pieces, each piece on a thread,
// opening each member as a file of its own over the mapped bytes of the
// archive; the pieces are written in order as they are done. A piece lists
// the members whose headers lie in its stretch of the archive, walking
// from the first header it finds there: the walk is shared out among the
// threads too. Where a piece starts is checked, as its turn comes, against
// where the piece before it ended; from a piece that started elsewhere, or
// could not list its members, the usual walk goes on. The first member is
// listed the usual way first: that also makes what the library builds on
// first use. Returns how many members were listed from the start; the
// usual walk lists the rest.
size_t
list_members_in_pieces (oxel *archive, bool &members_ok, bool &all_listed)
{
  all_listed = false;
  // Line numbers read each member's debugging information, and synthetic
  // symbols its dynamic symbols and code: those are listed the usual way.
  if (settings.line_numbers || settings.show_synthetic || plugin_named || archive->thin_archive
      || archive->containing_archive != nullptr)
    return 0;
  mapped_file map;
  if (!map_archive_file (archive, map))
    return 0;
  const auto *bytes = static_cast<const oxel_byte *> (map.bytes);
  oxel_member_place place {};
  if (!oxel_archive_next_place (archive, bytes, map.size, &place))
    return 0;
  const uint64_t second = place.next;

  oxel *first = oxel_open_next_member (archive, nullptr);
  if (first == nullptr)
    return 0;
  list_member (archive, first, members_ok);
  (void) oxel_close_file (first);
  // A plugin is loaded for every member probed, and the plugins beside the
  // program are looked for by the first probe that asks for one.
  if (oxel_plugin_may_load () || second >= map.size)
    return 1;
  write_output ();

  const std::thread::id caller = std::this_thread::get_id ();
  size_t count = (size_t) ((map.size - second + piece_bytes - 1) / piece_bytes);
  std::vector<member_piece> pieces (xparallel_ordered_slot_count (count, 1));
  // Set once a piece is found to have started elsewhere than where the one
  // before it ended: the pieces after it need not be listed.
  std::atomic<bool> astray {false};
  auto produce = [&] (size_t slot, size_t k, size_t) {
    if (astray.load (std::memory_order_relaxed))
      return false;
    member_piece &piece = pieces[slot];
    piece.text.length = 0;
    piece.messages.clear ();
    piece.given_up = false;
    piece.members = 0;
    uint64_t from = second + k * piece_bytes;
    uint64_t to = k + 1 == count ? map.size : from + piece_bytes;
    piece.start = k == 0 ? second : guess_member_header (archive, map, from, to);
    piece.end = no_header;
    if (piece.start == no_header)
      return true;
    std::swap (output, piece.text);
    piece_being_made = &piece;
    listing_piece = true;
    bool unused = true;
    uint64_t at = piece.start;
    while (at < to && !piece.given_up)
      {
        oxel_member_place member_place;
        if (!oxel_archive_place_at (archive, bytes, map.size, at, &member_place)
            || member_place.size > largest_member_for_pieces)
          {
            piece.given_up = true;
            break;
          }
        std::string name (member_place.name, member_place.name_length);
        oxel *member = oxel_open_member_view (archive, name.c_str (), bytes + member_place.offset, member_place.size);
        if (member == nullptr)
          {
            piece.given_up = true;
            break;
          }
        try
          {
            list_member (archive, member, unused);
          }
        catch (const piece_given_up &)
          {
          }
        (void) oxel_close_file (member);
        if (!piece.given_up)
          piece.members++;
        at = member_place.next;
      }
    // Past the last member, the next header is the end of the file.
    piece.end = at < map.size ? at : map.size;
    release_pages (map, piece.start, piece.end);
    listing_piece = false;
    piece_being_made = nullptr;
    std::swap (output, piece.text);
    if (std::this_thread::get_id () != caller)
      oxel_thread_release ();
    return !piece.given_up;
  };
  size_t listed = 1;
  uint64_t walked_to = second;
  auto deliver = [&] (size_t slot, size_t k, size_t) {
    const member_piece &piece = pieces[slot];
    // A stretch where no header is lies inside a member listed before.
    uint64_t to = k + 1 == count ? map.size : second + (k + 1) * piece_bytes;
    bool in_step = piece.start == no_header ? walked_to >= to : piece.start == walked_to;
    if (astray.load (std::memory_order_relaxed) || !in_step)
      {
        astray.store (true, std::memory_order_relaxed);
        return;
      }
    if (piece.start == no_header)
      return;
    walked_to = piece.end;
    listed += piece.members;
    size_t at = 0;
    for (const piece_message &message : piece.messages)
      {
        if (message.at > at)
          fwrite_unlocked (piece.text.data + at, 1, message.at - at, stdout);
        at = message.at;
        tool_message ("%s", message.text.c_str ());
      }
    if (piece.text.length > at)
      fwrite_unlocked (piece.text.data + at, 1, piece.text.length - at, stdout);
  };
  size_t delivered = xparallel_ordered_pieces (count, 1, produce, deliver);
  all_listed = delivered == count && !astray.load () && walked_to == map.size;
  return listed;
}

// False when a member could not be listed or the walk ended on a damaged
// archive: the archive then counts as a failed file.
bool
list_archive (oxel *archive)
{
  current_format ().archive_heading (archive->filename);
  if (settings.print_armap)
    print_archive_index (archive);

  bool members_ok = true;
  bool all_listed;
  size_t listed = list_members_in_pieces (archive, members_ok, all_listed);
  if (all_listed)
    return members_ok;

  // The members not listed yet, as the walk finds them.
  size_t index = 0;
  bool walked = tool_for_each_member (archive, [archive, listed, &index, &members_ok] (oxel *member) {
    if (index++ >= listed)
      list_member (archive, member, members_ok);
  });
  if (!walked)
    {
      write_output ();
      tool_report_library_error (archive->filename);
    }
  return walked && members_ok;
}

bool
list_file (const char *name)
{
  if (tool_file_size (name) < 1)
    return false;

  oxel *file = oxel_open_for_reading (name, settings.target_name != nullptr ? settings.target_name : "plugin");
  if (file == nullptr)
    {
      write_output ();
      tool_report_library_error (name);
      return false;
    }
  if (settings.line_numbers)
    file->flags |= OXEL_DECOMPRESS;

  const char **candidates = nullptr;
  bool listed = true;
  if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    {
      listed = list_archive (file);
      return oxel_close_file (file) && listed;
    }
  else if (oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &candidates))
    {
      choose_print_width (file);
      current_format ().object_heading (name);
      listed = list_symbols (file, nullptr);
    }
  else
    {
      bool ambiguous = oxel_last_error () == OXEL_ERROR_FORMAT_AMBIGUOUS;
      write_output ();
      tool_report_library_error (name);
      if (ambiguous)
        tool_list_matching_formats (candidates);
      (void) oxel_close_file (file);
      return false;
    }
  return oxel_close_file (file) && listed;
}
}

void
give_up_piece ()
{
  piece_being_made->given_up = true;
  throw piece_given_up {};
}

int
main (int argc, char **argv)
{
  setlocale (LC_MESSAGES, "");
  setlocale (LC_CTYPE, "");
  setlocale (LC_COLLATE, "");
  names_collate_bytewise = collation_is_bytewise ();
  char **given_argv = argv;
  tool_begin (&argc, &argv);
  oxel_plugin_note_program_name (program_name);
  tool_check_library_abi ();
  tool_set_default_target ();

  int option;
  while ((option = getopt_long (argc, argv, "aABCDef:gHhjJlnopPrSst:uUvVvWX:", long_options, nullptr)) != -1)
    switch (option)
      {
      case 'a':
        settings.print_debug_syms = true;
        break;
      case 'A':
      case 'o':
        settings.filename_per_symbol = true;
        break;
      case 'B':
        settings.output_format = FORMAT_BSD;
        break;
      case 'C':
        settings.do_demangle = true;
        if (optarg != nullptr)
          {
            demangle_style style = demangle_style_by_name (optarg);
            if (style == DEMANGLE_STYLE_UNKNOWN)
              tool_fatal ("unknown demangling style `%s'", optarg);
            demangle_style_set (style);
          }
        break;
      case OPTION_RECURSE_LIMIT:
        settings.demangle_flags &= ~DEMANGLE_NO_RECURSE_LIMIT;
        break;
      case OPTION_NO_RECURSE_LIMIT:
        settings.demangle_flags |= DEMANGLE_NO_RECURSE_LIMIT;
        break;
      case OPTION_NO_DEMANGLE:
        settings.do_demangle = false;
        break;
      case 'D':
        settings.dynamic = true;
        break;
      case 'e':
        break;
      case 'f':
        set_output_format (optarg);
        break;
      case 'g':
        settings.external_only = true;
        break;
      case 'H':
      case 'h':
        usage (stdout, 0);
      case OPTION_IFUNC_CHARS:
        settings.ifunc_type_chars = optarg;
        break;
      case 'j':
        settings.output_format = FORMAT_JUST_SYMBOLS;
        break;
      case 'l':
        settings.line_numbers = true;
        break;
      case 'n':
      case 'v':
        settings.sort_mode = SORT_NUMERICALLY;
        break;
      case 'p':
        settings.sort_mode = NO_SORT;
        break;
      case 'P':
        settings.output_format = FORMAT_POSIX;
        break;
      case 'r':
        settings.reverse_sort = true;
        break;
      case OPTION_QUIET:
        settings.quiet = true;
        break;
      case 's':
        settings.print_armap = true;
        break;
      case 'S':
        settings.print_size = true;
        break;
      case OPTION_SIZE_SORT:
        settings.sort_mode = SORT_BY_SIZE;
        break;
      case OPTION_SPECIAL_SYMS:
        settings.allow_special_symbols = true;
        break;
      case OPTION_SYNTHETIC:
        settings.show_synthetic = true;
        break;
      case 't':
        set_radix (optarg);
        break;
      case OPTION_PLUGIN:
        plugin_named = true;
        oxel_plugin_choose_file (optarg);
        break;
      case OPTION_TARGET:
        settings.target_name = optarg;
        break;
      case 'u':
        settings.undefined_only = true;
        settings.defined_only = false;
        break;
      case 'U':
        settings.defined_only = true;
        settings.undefined_only = false;
        break;
      case OPTION_UNICODE:
        settings.unicode_display = tool_parse_unicode_mode (optarg);
        break;
      case 'V':
        settings.show_version = true;
        break;
      case 'W':
        settings.no_weak = true;
        break;
      case OPTION_WITH_SYMBOL_VERSIONS:
        settings.with_symbol_versions = 1;
        break;
      case OPTION_WITHOUT_SYMBOL_VERSIONS:
        settings.with_symbol_versions = 0;
        break;
      case 'X':
        if (strcmp (optarg, "32_64") != 0)
          tool_fatal ("Only -X 32_64 is supported");
        break;
      default:
        usage (stderr, 1);
      }

  if (settings.show_version)
    tool_print_version ("symra");

  if (settings.sort_mode == SORT_BY_SIZE && settings.undefined_only)
    {
      tool_message ("Using the --size-sort and --undefined-only options together");
      tool_message ("will produce no output, since undefined symbols have no size.");
      if (argv != given_argv)
        argv_free_all (argv);
      return 0;
    }

  static char output_buffer[1 << 16];
  setvbuf (stdout, output_buffer, _IOFBF, sizeof output_buffer);
  // What was listed before a fatal error still goes out, as it would
  // from the stream's own buffer.
  xquit_register_hook (write_output);
  library_error_handler = oxel_replace_error_handler (report_after_output);

  // The exit status counts the files that failed; it stops at 255 so that
  // a multiple of 256 failures never reads as success.
  int failures = 0;
  if (optind == argc)
    failures += !list_file ("a.out");
  else
    {
      settings.filename_per_file = argc - optind > 1;
      for (int i = optind; i < argc; i++)
        if (!list_file (argv[i]) && failures < 255)
          failures++;
    }
  write_output ();
  xflush_standard_output ();
  // The vector made from response files goes before returning.
  if (argv != given_argv)
    argv_free_all (argv);
  return failures;
}

// What the parts of the symbol lister share: the settings from the command
// line, the record handed to the output formats and the table of formats.
#pragma once

#include <cstring>

#include "tool-helpers.h"


enum symra_sort_mode
{
  SORT_BY_NAME,
  SORT_NUMERICALLY,
  SORT_BY_SIZE,
  NO_SORT
};

enum symra_output_format : int
{
  FORMAT_BSD = 0,
  FORMAT_SYSV = 1,
  FORMAT_POSIX = 2,
  FORMAT_JUST_SYMBOLS = 3
};

struct symra_settings
{
  bool filename_per_file;
  bool filename_per_symbol;
  bool print_debug_syms;
  bool print_armap;
  bool print_size;
  bool dynamic;
  bool external_only;
  bool undefined_only;
  bool defined_only;
  bool no_weak;
  bool line_numbers;
  bool allow_special_symbols;
  bool show_synthetic;
  bool quiet;
  bool reverse_sort;
  bool show_version;
  symra_sort_mode sort_mode;
  bool do_demangle;
  unsigned demangle_flags;
  int with_symbol_versions;     // -1 unset (counts as on), 0 cleared, 1 set
  int unicode_display;
  const char *ifunc_type_chars;
  const char *target_name;
  char radix_letter;
  int output_format;
};

extern symra_settings settings;

// Everything bound for standard output (headings and symbol lines),
// gathered so that a file's listing goes out in a few large writes rather
// than in a call per field: the lines of one file (or archive member) are
// added here and written when its listing is done, when they grow large,
// and before any message, so that they keep their place among the
// messages.
struct output_text
{
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  // Room for MORE bytes at the end; the caller adds what it writes there
  // to length.
  char *
  reserve (size_t more)
  {
    if (capacity - length < more)
      grow (more);
    return data + length;
  }

  void
  add (char c)
  {
    *reserve (1) = c;
    length++;
  }

  void
  add (const char *text, size_t size)
  {
    memcpy (reserve (size), text, size);
    length += size;
  }

  void
  add (const char *text)
  {
    add (text, strlen (text));
  }

  // FORMAT as printf would write it.
  void add_format (const char *format, ...) __attribute__ ((format (printf, 2, 3)));

  // COUNT copies of C.
  void
  add_repeated (char c, size_t count)
  {
    memset (reserve (count), c, count);
    length += count;
  }

  void grow (size_t more);
};

// Per thread: the members of a large archive are listed on several threads,
// each into text of its own.
extern thread_local constinit output_text output;

// The size at which a long listing is written out before it is done.
constexpr size_t output_write_size = 1 << 16;

// Writes the gathered text to standard output; kept while a piece is
// listed.
void write_output ();

// Set while this thread lists a piece of an archive's members: its text is
// kept for the caller to write in order, and what would end the program
// or say something out of place gives the piece up instead (its members
// are then listed again the usual way).
extern thread_local constinit bool listing_piece;
[[noreturn]] void give_up_piece ();

// What the symbol-information operation of a format prints from.
struct extended_symbol_info
{
  oxel_symbol_info *summary;
  oxel_size_type computed_size;     // for --size-sort, else 0
  asymbol *symbol;
};

// The operations of one output format, in the order the lister calls them.
struct output_format_ops
{
  void (*object_heading) (const char *file_name);
  void (*archive_heading) (const char *archive_name);
  void (*member_heading) (const char *archive_name, const char *member_name);
  void (*symbol_prefix) (oxel *archive, oxel *file);
  void (*symbol_info) (const extended_symbol_info *info, oxel *file);
};

extern const output_format_ops output_formats[4];

inline const output_format_ops &
current_format ()
{
  return output_formats[settings.output_format];
}

// 32 or 64, set per file (and so per thread) by choose_print_width.
extern thread_local constinit int print_width;

// Sets the print width and value format for FILE.
void choose_print_width (oxel *file);
// Adds NAME (or the symbol's own name) as the settings render it; the
// number of bytes added.
size_t add_symbol_name (const char *name, asymbol *symbol, bool elf, oxel *file);

// What the parts of the symbol lister share: the settings from the command
// line, the record handed to the output formats and the table of formats.
#pragma once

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
  int print_width;              // 32 or 64, set per file
};

extern symra_settings settings;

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

// Sets the print width and value format for FILE.
void choose_print_width (oxel *file);
// NAME (or the symbol's own name) as the settings render it, printed with
// FORMAT, which holds one "%s".
void print_symbol_name (const char *format, const char *name, asymbol *symbol, bool elf, oxel *file);

// The linker's process-wide settings, its driver services and its message
// printer. There is one link per process, so the records below are globals
// that every phase reads.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "oxel.h"

struct lang_input_statement_type;
struct etree_type;

enum zelk_orphan_mode : uint8_t
{
  ORPHAN_PLACE,
  ORPHAN_DISCARD,
  ORPHAN_WARN,
  ORPHAN_ERROR
};

enum zelk_sort_order : uint8_t
{
  SORT_DESCENDING,
  SORT_ASCENDING
};

enum zelk_section_sort : uint8_t
{
  SECTION_SORT_NONE,
  SECTION_SORT_NAME,
  SECTION_SORT_ALIGNMENT
};

enum zelk_endian_request : uint8_t
{
  ENDIAN_UNSET,
  ENDIAN_BIG,
  ENDIAN_LITTLE
};

enum zelk_ctf_share : uint8_t
{
  CTF_SHARE_UNCONFLICTED,
  CTF_SHARE_DUPLICATED
};

// The linker's own settings.
struct zelk_config
{
  bool magic_demand_paged;
  bool has_shared;
  bool build_constructors;
  bool warn_constructors;
  bool warn_common;
  bool warn_once;
  bool warn_multiple_gp;
  bool warn_section_align;
  zelk_orphan_mode orphan_handling;
  bool fatal_warnings;
  bool no_warnings;
  zelk_sort_order sort_common;
  bool sort_common_set;
  bool text_read_only;
  bool stats;
  bool unique_orphan_sections;
  bool only_cmd_line_lib_dirs;
  bool sane_expr;
  bool no_section_header;
  bool separate_code;
  char rpath_separator;
  const char *map_filename;
  FILE *map_file;
  const char *dependency_file;
  unsigned long split_by_reloc;
  oxel_size_type split_by_file;
  unsigned long hash_table_size;
  bool plugin_save_temps;
  bool emit_gnu_object_only;
  bool emitting_gnu_object_only;
  bool print_map_discarded;
  bool print_map_locals;
  bool ctf_variables;
  zelk_ctf_share ctf_share_duplicated;
  bool emit_linker_version;
  bool make_executable;
  bool float_flag;
};

// What came from the command line.
struct zelk_command_line
{
  bool force_common_definition;
  bool inhibit_common_definition;
  bool embedded_relocs;
  bool force_exe_suffix;
  bool cref;
  bool warn_mismatch;
  bool warn_search_mismatch;
  int check_section_addresses;   // -1 unset, 0 off, 1 on
  bool accept_unknown_input_arch;
  const char *out_implib_filename;
  bool print_output_format;
  bool print_memory_usage;
  bool force_group_allocation;
  zelk_endian_request endian;
  const char *interpreter;
  const char *soname;
  char *rpath;
  char *rpath_link;
  const char *filter_shlib;
  const char **auxiliary_filters;
  const char *version_exports_section;
  const char *default_script;
  const char *section_ordering_file;
  bool demangling;
  bool verbose;
  bool version_printed;
  const char *error_handling_script;
  unsigned trace_files;
  zelk_section_sort sort_section;
  bool noinhibit_exec;
  bool nostdlib;
  bool no_define_common;
};

// Settings the link information record does not hold (yet): the library's
// link model will read them from there once it carries these fields.
struct zelk_link_extras
{
  unsigned relax_state;          // all ones undecided, 0 enabled, 2 disabled
  unsigned relax_pass;
  const char *init_function;
  const char *fini_function;
  oxel_size_type max_cache_size;
  bool symbolic;
  bool export_dynamic;
  bool default_symver;
  bool default_imported_symver;
  bool gc_keep_exported;
  bool print_gc_sections;
  bool strip_discarded;
  bool emitrelocations;
  bool reduce_memory_overheads;
  bool traditional_format;
  bool task_link;
  bool allow_multiple_definition;
  bool warn_multiple_definition;   // report multiple definitions as warnings
  bool prohibit_multiple_definition_absolute;
  bool allow_undefined_version;
  bool dynamic_data;
  bool keep_memory;
  bool optimize;
  bool warn_alternate_em;
  bool no_interpreter;
  bool sizeof_headers_used;
  bool resolve_section_groups;
  bool warn_unresolved_syms;
  bool check_relocs_after_open_input;
  uint8_t unresolved_in_objects;  // 0 unset, 1 ignore, 2 report
  uint8_t unresolved_in_shlibs;
  uint8_t textrel_check;          // 0 none, 1 warn, 2 error
  uint8_t execstack_warn;         // 0 none, 1 execstack and inputs, 2 inputs only
  bool execstack_error;
  bool rwx_warn;
  bool rwx_error;
  uint8_t symbolic_mode;          // 0 none, 1 all, 2 functions
  uint8_t dynamic_list_kind;      // 0 none, 1 list, 2 data
  bool auto_import;
  unsigned gpsize;
  bool gpsize_set;
  const char *entry_symbol;
  bool entry_from_cmdline;
  bool has_map;
  oxel_compression_kind compress_debug;   // how output debug sections are compressed
};

// The current input flags, copied into every input statement made.
struct zelk_input_flags
{
  bool dynamic;
  bool add_dt_needed;
  bool as_needed;
  bool whole_archive;
  bool sysrooted;
  zelk_input_flags *pushed;
};

// The text after "Veltra zelk ".
inline constexpr const char ZELK_VERSION_TEXT[] = "(Veltra Corvane) 2.44";
inline constexpr const char ZELK_DEFAULT_TRIPLE[] = "powerpc64-unknown-freebsd14.4";

// Driver services.
void zelk_exit_cleanup ();
const char *zelk_note_dependency_file (const char *name);
[[nodiscard]] bool zelk_write_dependency_file (const char *path);
void zelk_add_traced_symbol (const char *name);
void zelk_add_wrapped_symbol (const char *name);
void zelk_add_ignored_symbol (oxel_link_info *info, const char *name);
bool zelk_symbol_ignored (const char *name);
bool zelk_symbol_traced (const char *name);
void zelk_read_retain_symbols_file (const char *name);
void zelk_print_script_file ();
const char *lang_output_target_name ();
void lang_set_output_file_name (const char *name, bool from_script);
void zelk_print_version (unsigned flags);
// The file the output is written to: a temporary that stands for it until
// the final close (for a device such as /dev/null named by a relocatable
// link, one in the temporary directory), or the output itself when it is
// some other file that is not a regular one (-o /dev/null), which must stay
// what it is; null when no temporary can be made.
const char *zelk_output_write_name ();
// Puts the finished file WRITTEN in the output's place: renamed over a
// regular file or a new name, its bytes copied into a device (WRITTEN is
// then removed); false with errno set when that fails.
[[nodiscard]] bool zelk_place_output (const char *written);
[[nodiscard]] bool zelk_commit_output_file ();

// Messages (see messages.cc for the directives).
void vfinfo (FILE *stream, const char *format, va_list args, bool is_warning);
void zelk_report (const char *format, ...);
void zelk_inform (const char *format, ...);
void zelk_print_to_stream (FILE *stream, const char *format, ...);
// A file as "%pB" prints it: "archive(member)" for a member, the program's
// name and " generated" for none.
std::string zelk_file_text (const oxel *file);
void zelk_map_note (const char *format, ...);
// Writes SIZE bytes of text to STREAM; a failed write to the map file
// keeps its reason for zelk_map_write_error.
void zelk_map_write (const void *data, size_t size, FILE *stream);
int zelk_map_write_error ();
// A stretch of a fresh map file whose room is taken, mapped so that text
// made on several threads is copied straight into its place: the text that
// follows the stream's place goes at offsets counted from START, below
// LIMIT; the pages below LET_GO are no longer mapped.
struct zelk_map_window
{
  int fd = -1;
  char *mapping = nullptr;
  uint64_t mapped_from = 0, let_go = 0, start = 0, limit = 0;

  char *at (uint64_t offset) const { return mapping + (offset - mapped_from); }
};
// Opens WINDOW at the place of STREAM (the map file) when the room taken
// past it holds LEAST bytes at least; false leaves the text to the writes.
bool zelk_map_window_open (FILE *stream, uint64_t least, zelk_map_window &window);
// The text below OFFSET is all copied in: its pages are let go.
void zelk_map_window_let_go (zelk_map_window &window, uint64_t offset);
// Closes WINDOW, its copies done: the text copied in ends at END, where
// the file then ends and STREAM goes on, or (WRITTEN_PAST) went on from
// there by writes from STREAM.
void zelk_map_window_close (FILE *stream, zelk_map_window &window, uint64_t end, bool written_past);
// At an exit while a window is open: the map ends where the window began.
void zelk_map_window_abandon (FILE *stream);
// The room of a map written into a fresh file (FD), taken ahead on a
// thread of its own once the inputs are in (see room-ahead.cc); whether
// some may be taken; the room past the map's END given back.
void zelk_map_room_fresh_file (int fd);
void zelk_map_room_take_ahead ();
bool zelk_map_room_taken ();
// How far from the file's start the room is taken so far (0: none).
uint64_t zelk_map_room_reserved ();
void zelk_map_room_give_back (uint64_t end);
// The room of the output's fresh temporary (FD, the room's to close when
// it is taken: whether it is), taken ahead on a thread of its own from
// before the inputs are opened, to the length they tell once they are in,
// until the output's writes start; the room past the output's end given
// back once it is written, or the link ends.
bool zelk_output_room_fresh_file (int fd);
void zelk_output_room_take_ahead ();
void zelk_output_room_inputs_in ();
void zelk_output_room_writes_start ();
void zelk_output_room_give_back ();
void zelk_map_spaces (int n);
// The as-needed libraries that the link pulled in, and why.
void zelk_map_as_needed_libraries ();
void zelk_map_newline ();
[[noreturn]] void zelk_internal_abort (const char *file, int line, const char *function);
[[noreturn]] void zelk_internal_error (const char *file, int line);
void zelk_defer_warning (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
void zelk_flush_deferred_warnings ();
void zelk_unescape_percent (const char *text, char *out);
// Whether a message with %X (or a warning under --fatal-warnings) was printed.
bool zelk_link_failed ();

#define ZELK_ABORT() zelk_internal_abort (__FILE__, __LINE__, __func__)
#define ZELK_FAIL() zelk_internal_error (__FILE__, __LINE__)

// Options.
void zelk_parse_options (int argc, char **argv);
void zelk_print_help ();
void zelk_set_segment_start (const char *section, const char *value);
// The code the option parser gives the long option NAME, or 0.
int zelk_option_code (const char *name);

// The link sequence.
void lang_link_sequence ();

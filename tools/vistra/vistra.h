// vistra: the object dumper. Settings from the command line, the per-file
// state the displays share, and the displays' entry points.
#pragma once

#include <cstdint>
#include <cstdio>

#include "oxel.h"
#include "tool-helpers.h"

// A section named with -j, and whether some display has matched it.
struct only_section
{
  only_section *next;
  char *name;
  bool seen;
};

inline constexpr oxel_vma VMA_UNSET = ~static_cast<oxel_vma> (0);

struct dumper_options_type
{
  bool dump_archive_headers;
  const char *target_name;
  bool demangle;
  unsigned demangle_flags;
  bool disassemble;
  bool disassemble_all;
  const char *disassemble_symbol;
  bool disassemble_zeroes;
  char *disassembler_options;
  bool display_file_offsets;
  bool dump_file_header;
  bool dump_stabs;
  bool dump_debugging;
  bool dump_debugging_tags;
  bool dump_section_headers;
  const char **source_search_dirs;
  unsigned source_search_count;
  bool show_formats_info;
  only_section *only_sections;
  bool process_links;
  bool line_numbers;
  const char *machine_name;
  const char *private_options;
  bool dump_private_headers;
  bool dump_dynamic_relocs;
  bool dump_relocs;
  bool with_source;
  bool dump_contents;
  bool dump_dynamic_symbols;
  bool dump_symbols;
  int unicode_display;
  bool show_version;
  bool dump_dwarf;
  bool wide_output;
  bool decompress_dumps;
  oxel_vma adjust_vma;
  bool dump_ctf;
  const char *ctf_section_name;
  const char *ctf_parent_name;
  const char *ctf_parent_section_name;
  int disassembler_color;
  int endian_override;
  bool file_start_context;
  bool show_inlines;
  unsigned insn_width;
  bool no_addresses;
  const char *prefix;
  int prefix_length;
  bool prefix_addresses;
  int prefix_strip;
  bool dump_sframe;
  const char *sframe_section_name;
  bool show_all_symbols;
  int show_raw_insn;
  char *source_comment;
  bool special_syms;
  oxel_vma start_address;
  oxel_vma stop_address;
  bool visualize_jumps;
  bool jump_color;
  bool jump_extended_color;
  bool suppress_file_heading;
  bool dump_any_debugging;
  int exit_status;
};

extern dumper_options_type dumper_options;

// Per-file state, set while one file is dumped.
extern asymbol **syms;
extern long symcount;
extern asymbol **dynsyms;
extern long dynsymcount;
extern asymbol *synthsyms;
extern long synthcount;

// Name sanitising: every name from an input passes through this before
// printing. The result stays valid until the thread's next call; its length
// goes to SHOWN_LENGTH when that is given.
const char *sanitize_for_display (const char *text, size_t *shown_length = nullptr);

// Byte-order readers and the "Error:"/"Warning:" printers.
uint64_t get_le_bytes (const unsigned char *field, int size);
uint64_t get_be_bytes (const unsigned char *field, int size);
extern uint64_t (*get_target_bytes) (const unsigned char *field, int size);
// Sets get_target_bytes for FILE's byte order (none when it has none).
void choose_target_bytes (oxel *file);
int64_t get_signed_bytes (const unsigned char *field, int size);
void report_error (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
void report_warning (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

// Whether SECTION passes the -j filter (marking the matching record seen);
// true when no -j was given.
bool section_is_selected (const asection *section);
bool section_named_by_j (const char *name);

void dump_file_or_archive (oxel *file, int depth);
void dump_open_file (oxel *file, bool is_main);
asymbol **read_symbol_table (oxel *file, bool listing_only = false);
// For a file whose static symbols (about COUNT) only -t lists: the table
// as quiet entries, which print_symbol_table then lists, when the listing
// is one worth threads and every entry comes out as the full read would
// make it without a message; symcount is set. False otherwise, with
// nothing reported. Forgotten when the file is done.
bool read_quiet_symbol_table (oxel *file, long count);
void forget_quiet_symbol_table ();

void print_symbol_table (bool dynamic);
// Makes ready, while the symbols are read, what a listing of COUNT symbols
// of FILE by print_symbol_table will need.
void prepare_symbol_listing (oxel *file, long count);
void dump_section_relocs (oxel *file, asection *section);
void dump_dynamic_relocs (oxel *file);
void print_reloc_set (oxel *file, asection *section, arelent **relocs, long count);
// With a disassembly context the name goes through its styled printer.
struct dis_context;
void print_symbol_name (oxel *file, dis_context *info, asymbol *symbol);

void dump_section_contents (oxel *file, asection *section);
// The section NAME of FILE with its contents in a new buffer (CONTENTS),
// or null after saying why: "No NAME section present" on standard output,
// or a read failure that fails the run.
asection *read_named_section (oxel *file, const char *name, oxel_byte **contents);
// The -G display of every stabs section pair.
void dump_stabs (oxel *file);
// The --sframe display.
void dump_sframe (oxel *file);
// The --ctf display.
void dump_ctf (oxel *file);
struct sframe_decoder_state;
void dump_sframe_text (const sframe_decoder_state *decoder, uint64_t address);
void disassemble_file (oxel *file);

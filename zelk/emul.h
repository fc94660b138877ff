// The emulation interface: one constant table of slots per emulation, the
// list of emulations, and the dispatchers through which the linker core
// reaches the chosen one.
#pragma once

#include <cstdio>

#include "lang.h"

// Declared without their contents because this header handles both types through pointers alone.
struct long_option;
struct zelk_version_pattern;

// From prepare_defaults to link_finish the function slots are called without a null test and must
// be filled, with before_plugin_symbol_scan as the one exception. From make_output_statements on,
// each slot is tested first and may be null. A new slot needs a dispatcher that fits the group it
// is placed in.
struct zelk_emulation_ops
{
  void (*prepare_defaults) ();
  void (*syslib_command) (const char *);
  void (*hll_command) (const char *);
  void (*cmdline_parsed) ();
  // Optional in spite of its place among the required slots: its dispatcher does nothing when it
  // is null.
  void (*before_plugin_symbol_scan) ();
  void (*inputs_opened) ();
  void (*relocs_checked) ();
  void (*prepare_orphan_placement) ();
  void (*sections_allocated) ();
  void (*choose_output_arch) ();
  // The default returns the VELTRATARGET environment variable if it is set, otherwise
  // default_target.
  const char *(*pick_target_name) (int, char **);
  void (*before_section_sizing) ();
  const char *(*builtin_script) (bool *is_file);
  // Compared whole by zelkemul_select after an optional "vzelk" prefix is dropped, so it is stored
  // without that prefix. The first match wins, so two tables must not share a name.
  const char *name;
  const char *default_target;
  void (*link_finish) ();
  void (*make_output_statements) ();
  bool (*open_dynamic_library) (const char *arch, void *search_dir, lang_input_statement_type *entry);
  lang_output_section_statement_type *(*orphan_placer) (asection *section, const char *name, int constraint);
  void (*predefine_symbols) ();
  bool (*claim_arguments) (int argc, char **argv);
  // Gets the addresses of the option tables' pointers together with the counts, so it can replace
  // the tables as well as read them.
  void (*extend_options) (int short_count, char **shortopts, int long_count, long_option **longopts,
                          int extra_count, long_option **extra);
  // Returns false for a code it does not know. Codes from ZELKELF_OPT_AUDIT up to ZELKELF_OPT_END
  // belong to the generic ELF options, so an emulation's own must lie outside that range.
  bool (*take_option) (int code);
  bool (*unknown_file) (lang_input_statement_type *entry);
  // Called for every listed emulation, not through the chosen one, so an implementation must not
  // count on its emulation being selected.
  void (*print_options_help) (FILE *stream);
  bool (*known_file) (lang_input_statement_type *entry);
  bool (*find_more_libraries) (const char *name, lang_input_statement_type *entry);
  zelk_version_pattern *(*expand_version_pattern) (zelk_version_pattern *pattern);
  void (*map_file_extras) (oxel *output, oxel_link_info *info, FILE *map);
  // A null slot counts as true, the opposite of the other optional bool slots that have a plain
  // fallback value.
  bool (*ctf_write_early) ();
  void (*ctf_share_strtab) (void *dict, void *strtab);
  void (*ctf_dynsym_added) (void *dict, unsigned long index, void *symbol);
  // When null, the common map printer runs instead and takes the symbol as an
  // oxel_link_hash_entry.
  bool (*map_symbol_printer) (void *symbol, asection *section);
};

// Ends with a null pointer, which is the only mark of its length.
extern const zelk_emulation_ops *const zelk_emulations[];
// The 64-bit and 32-bit PowerPC emulations.
extern const zelk_emulation_ops zelk_elf64ppc_fbsd_ops;
extern const zelk_emulation_ops zelk_elf64ppc_ops;
extern const zelk_emulation_ops zelk_elf32ppc_fbsd_ops;
extern const zelk_emulation_ops zelk_elf32ppc_ops;

// Has to come before the dispatchers below, since they follow the pointer it stores without
// checking it.
void zelkemul_select (const char *name);
void zelkemul_print_names (FILE *stream);
void zelkemul_print_options_help (FILE *stream);

void zelkemul_prepare_defaults ();
void zelkemul_syslib_command (const char *name);
void zelkemul_hll_command (const char *name);
void zelkemul_cmdline_parsed ();
void zelkemul_before_plugin_symbol_scan ();
void zelkemul_inputs_opened ();
void zelkemul_relocs_checked ();
void zelkemul_prepare_orphan_placement ();
void zelkemul_sections_allocated ();
void zelkemul_choose_output_arch ();
const char *zelkemul_pick_target_name (int argc, char **argv);
void zelkemul_before_section_sizing ();
const char *zelkemul_builtin_script (bool *is_file);
void zelkemul_link_finish ();
void zelkemul_make_output_statements ();
bool zelkemul_open_dynamic_library (const char *arch, void *search_dir, lang_input_statement_type *entry);
lang_output_section_statement_type *zelkemul_orphan_placer (asection *section, const char *name, int constraint);
void zelkemul_predefine_symbols ();
bool zelkemul_claim_arguments (int argc, char **argv);
void zelkemul_extend_options (int short_count, char **shortopts, int long_count, long_option **longopts,
                              int extra_count, long_option **extra);
bool zelkemul_take_option (int code);
bool zelkemul_unknown_file (lang_input_statement_type *entry);
bool zelkemul_known_file (lang_input_statement_type *entry);
bool zelkemul_find_more_libraries (const char *name, lang_input_statement_type *entry);
zelk_version_pattern *zelkemul_expand_version_pattern (zelk_version_pattern *pattern);
void zelkemul_map_file_extras (oxel *output, oxel_link_info *info, FILE *map);
bool zelkemul_ctf_write_early ();
void zelkemul_ctf_share_strtab (void *dict, void *strtab);
void zelkemul_ctf_dynsym_added (void *dict, unsigned long index, void *symbol);
bool zelkemul_map_symbol_printer (void *symbol, asection *section);
// Whether the emulation prints map symbol lines with a printer of its own.
bool zelkemul_prints_map_symbols ();

// Defaults that emulations use in their slots.
const char *zelkemul_default_pick_target_name (int argc, char **argv);
void zelkemul_default_syslib_command (const char *name);
void zelkemul_default_hll_command (const char *name);
void zelkemul_default_relocs_checked ();
// Needs the command line read and the default target known, because it takes missing page sizes
// from that target.
void zelkemul_default_cmdline_parsed ();
// Changes nothing until the output file is open and has a format.
void zelkemul_default_inputs_opened ();
void zelkemul_default_before_section_sizing ();
// Frees the data attached to the output section statements, so it belongs after the last step that
// reads it.
void zelkemul_default_link_finish ();
void zelkemul_default_choose_output_arch ();
void zelkemul_default_prepare_orphan_placement ();
void zelkemul_default_sections_allocated ();
// For an emulation without built-in scripts: no script, so none is parsed.
const char *zelkemul_no_builtin_script (bool *is_file);

// Script-file services the grammar uses (the file search builds on them).
FILE *zelk_open_script_file (const char *name);
void zelk_set_output_arch (const char *name);

// The linker's state, by concern. There is one link per process, so the
// records below are fields of one instance, zelk_run, and a pass says where
// what it reads or writes lives: zelk_run.config, zelk_run.lang,
// zelk_run.link_info... The settings are the option records of zelk.h
// (`config`, `command_line`, `link_extra`, `input_flags`), the ELF options'
// `zelkelf` and the library's `link_info`; the expression evaluator keeps
// its own record, `expld`; the PowerPC emulations theirs (ppc-emul.h).
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunk-stack.h"
#include "cref.h"
#include "ctor.h"
#include "elf-emul.h"
#include "lang.h"
#include "map.h"
#include "object-only.h"
#include "ppc-emul.h"
#include "ppc64-scripts.h"
#include "script.h"
#include "sha1.h"
#include "version.h"
#include "zelk.h"

struct zelk_emulation_ops;
struct zelk_search_dir;
struct overlay_list;
struct section_record;
struct alias_record;
struct excluded_library;
struct arch_name;
struct zelk_remap;
struct zelk_script_name;
struct plugin_record;
struct deferred_warning;
struct needed_note;
struct ctf_dictionary_t;

// A set of symbol names that options fill (-y, --wrap, ...), made on first use.
struct zelk_name_set
{
  oxel_hash_table table;
  bool ready;
};

// The output section statements made or changed while a recording runs
// (see lang_start_statement_change_log).
struct lang_statement_change_log
{
  bool recording;
  unsigned recordings;  // started so far: an answer holds only within one
  std::vector<lang_output_section_statement_type *> changed;
};

// Where an input section was placed with non-contiguous regions, and the
// statement that placed it there.
struct lang_assigned_place
{
  asection *output;
  const lang_statement_union_type *statement;
};

// The link: the statement tree that options and scripts built, what the
// scripts asked for beside it, and what the layout passes hand on from one
// step to the next.
struct zelk_link_state
{
  // The statement tree.
  lang_statement_list_type statement_list;
  lang_statement_list_type *stat_ptr = &statement_list;   // where new statements go
  lang_statement_list_type *stat_save[10];               // the enclosing lists of stat_ptr
  int stat_save_count;
  lang_statement_list_type input_file_chain;             // every input statement
  lang_statement_list_type file_chain;                   // the loaded ones
  lang_output_section_statement_type *os_list_head;
  lang_output_section_statement_type **os_list_tail = &os_list_head;
  lang_output_section_statement_type *abs_output_section;
  lang_output_section_statement_type *current_os;        // the one being built
  lang_region_type *region_list;
  lang_region_type **region_list_tail = &region_list;
  lang_input_statement_type *startup_statement;
  const char *current_script_file;
  bool reading_section_ordering;
  oxel_hash_table output_section_table;                   // output section statements by name
  bool output_section_table_ready;
  chunk_stack stat_pool;                                  // statements, regions and lists
  chunk_stack prefix_pool;                                // nodes of prefix_root
  bool pools_ready;
  prefix_node prefix_root;
  lang_statement_change_log statement_changes;
  unsigned statement_iteration;

  // What the scripts and options asked for.
  lang_phdr_type *phdr_list;
  lang_nocrossref_list *nocrossref_list;
  lang_name_list_type *undef_list;
  lang_name_list_type *required_list;
  lang_name_list_type *unique_section_list;
  const char *output_format_name;                        // --oformat or OUTPUT_FORMAT
  bool output_format_from_cmdline;
  const char *default_target;
  const char *current_target;
  const char *entry_default = "start";
  // The section whose start is the entry of an executable without an entry
  // symbol; an emulation whose code is reached through descriptors changes it.
  const char *entry_section = ".text";
  bool has_plain_file_patterns;
  segment_type *segments;
  bool float_flag;
  oxel_version_tree *version_list;
  oxel_version_tree *dynamic_list;
  oxel_version_tree *local_export_list;
  lang_statement_list_type constructor_list;             // the statements CONSTRUCTORS places
  bool ctor_sorted;                                       // SORT (CONSTRUCTORS)
  zelk_set *sets;
  bool sets_built;
  bool ctor_map_heading_done;

  // The OVERLAY statement being read.
  etree_type *overlay_vma;
  etree_type *overlay_subalign;
  etree_type *overlay_max;
  overlay_list *overlay_sections;
  bool overlay_open;

  // Layout.
  lang_output_section_statement_type *default_common_section;
  // The first loaded note of the output seen when the last note orphan was
  // placed; the orphans after it keep clear of the notes' run.
  asection *first_orphan_note;
  bool map_list_done;
  unsigned sizing_iteration;
  fill_type default_fill = { 0, { 0 } };
  lang_statement_union_type *relro_start_stat;
  lang_statement_union_type *relro_end_stat;
  // With non-contiguous regions: where each input section fit. A section
  // matched by several output sections keeps only that statement; the
  // others leave the tree.
  std::unordered_map<const asection *, lang_assigned_place> assigned_places;
  bool inputs_moved;                     // a pass changed an input's output section
  bool link_orders_collected;
  // Assignment passes: the output section and assignment being evaluated.
  lang_output_section_statement_type *current_section;
  bool prefer_next_section;
  lang_statement_union_type *current_assign;
  bool found_end;
  // Start, stop, startof and sizeof symbols the library defined, in order.
  std::vector<oxel_link_hash_entry *> start_stop_symbols;
  // DEFINED () in scripts: where each symbol was defined, and when.
  oxel_hash_table definedness_table;
  bool definedness_ready;

  // MRI scripts: the section records of each command, the aliases, BASE.
  section_record *mri_address_list;
  section_record *mri_order_list;
  section_record *mri_only_load_list;
  section_record *mri_align_list;
  section_record *mri_subalign_list;
  alias_record *mri_alias_list;
  etree_type *mri_base;
  bool mri_tree_drawn;

  // Input files: the search directories and what the search was told.
  zelk_search_dir *search_head;
  zelk_search_dir **search_tail = &search_head;
  zelk_search_dir *script_dir_head;
  bool script_dir_looked_for;
  arch_name *arch_head;
  arch_name **arch_tail = &arch_head;
  zelk_remap *remap_head;
  zelk_remap **remap_tail = &remap_head;
  zelk_script_name *opened_scripts;
  excluded_library *excluded_libraries;                  // --exclude-libs
  const char *open_target;
  // The input statement after which plugin-added files were spliced; the
  // rescan searches archives again only past it.
  lang_input_statement_type *plugin_insert;
  // Needed libraries: the hints and ld.so.conf lists, read once per run
  // with the sysroot added, and the libraries loaded by the search, off the
  // input list.
  bool hints_read;
  std::string hints_list;
  bool conf_read;
  std::string conf_list;
  oxel *hidden_head;
  oxel **hidden_tail = &hidden_head;
  // Object-only sections: the inputs, the archive members taken apart and
  // the temporary files made of them.
  cmdline_union_type *object_only_files;
  cmdline_union_type **object_only_files_tail = &object_only_files;
  cmdline_union_type *object_only_members;
  cmdline_union_type *object_only_temporaries;
  // Plugins: the loaded ones, the one being called, and the link hooks
  // that stand between the library and the linker's own while they claim.
  plugin_record *plugin_list;
  plugin_record **plugin_tail = &plugin_list;
  plugin_record *last_loaded_plugin;
  plugin_record *called_plugin;
  const char *error_plugin;
  bool no_more_claiming;
  long page_size = 4096;
  bool notice_all_before;
  oxel_link_hooks plugin_hooks;

  // Reading scripts.
  zelk_script_reader reader;

  // The ELF emulations' steps.
  zelkelf_link_state elf;
  // The dynamic list's patterns as the library takes them.
  oxel_dynamic_list dynamic_list_for_library;
  // The output's CTF dictionary, from the opening of the inputs' CTF until
  // it is written or given up.
  ctf_dictionary_t *ctf_output;
  // The map file has the heading of its common-symbol list.
  bool common_map_header_done;
};

// The program: its name, the chosen emulation, the scripts in use, and the
// output file and what goes with it.
struct zelk_program_state
{
  const char *name = "zelk";
  const zelk_emulation_ops *emulation;
  const char *sysroot;
  const char *canonical_sysroot;
  int canonical_sysroot_len = -1;
  bool has_input_file;
  bool script_file_assumed;
  // The script file in use, and the one before the -T being parsed (INSERT
  // restores it, so that the default script is still read).
  const char *script_in_use;
  const char *script_before_T;
  // The built-in scripts' texts and file names, made on first use.
  zelk_builtin_scripts builtin_scripts;
  const char *output_filename = "a.out";
  bool output_name_from_cmdline;
  bool output_name_set;
  bool delete_output_file_on_failure;
  const char *output_arch_name;
  const oxel_cpu_info *output_arch;
  bool missing_file;
  // --build-id and --package-metadata, and the notes they make.
  const char *build_id_style;
  const char *package_metadata;
  // The texts behind build_id_style and package_metadata; the next such
  // option replaces them.
  std::unique_ptr<char, decltype (&free)> build_id_text {nullptr, free};
  std::unique_ptr<char, decltype (&free)> package_metadata_text {nullptr, free};
  bool one_rosegment;                    // --rosegment
  bool plugin_verbose_symbols;           // --verbose=2 and above

  // The driver.
  oxel_error_handler previous_error_handler;
  oxel_assert_handler previous_assert_handler;
  int64_t start_time;                    // for --stats
  // The file the output is written to until the final close renames it.
  char *output_temporary;
  // The written output that an object-only section is still to be added
  // to; removed at exit.
  char *output_unfinished;
  // The names live as long as the process: other records point at them, and
  // the list stays reachable (never destroyed) so that exits part-way through
  // a link do not show them as leaks.
  std::vector<const char *> &dependency_list = *new std::vector<const char *>;
  zelk_name_set traced_set;
  zelk_name_set wrapped_set;
  zelk_name_set ignored_set;
  zelk_name_set retained_set;
  // Counts the options parser keeps.
  int defsym_count;
  int group_depth;
  const char *y_path;                    // -Y

  // Messages: the "in function" header of the last source position printed,
  // the warnings held back until the options are read, the symbol tables
  // read for source positions (owned; they come from malloc), and the
  // as-needed libraries and why they were needed.
  oxel *last_file;
  char *last_source_file;
  char *last_function;
  deferred_warning *deferred_head;
  deferred_warning **deferred_tail = &deferred_head;
  std::unordered_map<oxel *, std::unique_ptr<asymbol *, decltype (&free)>> symbol_cache;
  bool link_failed;
  needed_note *needed_head;
  needed_note **needed_tail = &needed_head;
  // Link callbacks: the last undefined symbol reported and how often, the
  // overflow reports left, and whether the archive-member heading is out.
  char *last_undefined_name;
  unsigned undefined_count;
  int overflow_budget = 10;
  bool archive_header_printed;

  // The build-id and package-metadata notes.
  asection *build_id_note;
  const char *build_id_note_style;
  asection *package_note;
  const char *package_text;
  sha1_feed_fn sha1_feed;

  // The map file and the cross-reference table.
  oxel_vma print_dot;                    // the address the listing has reached
  // The defined symbols of each input section, collected before the listing.
  map_symbol_lists *section_symbols;
  bool listed_discarded;
  std::unordered_map<const asection *, section_locals> output_locals;
  bool output_locals_listed;
  std::unique_ptr<cref_table> cref;
};

// The linker's whole state, by concern: the settings that the command line
// and the emulation give, the link, and the run of the program. One
// instance, zelk_run, since a process links once; the passes name its
// fields (zelk_run.lang.stat_ptr, zelk_run.program.output_filename), so
// that what a pass reads is visible where it reads it. The order of the
// fields is the order they are made in.
struct zelk_state
{
  // The settings: the options and the defaults the driver gives them, and
  // what the ELF emulations' options set.
  zelk_config config;
  zelk_command_line command_line;
  zelk_link_extras link_extra;
  zelk_input_flags input_flags;
  zelkelf_settings zelkelf;
  // The expression evaluator's control record: the phase and the values a
  // fold passes on.
  ldexp_control expld;
  // The link information the library reads and fills.
  oxel_link_info link_info;
  // The link: statements, lists and the tables made while linking.
  zelk_link_state lang;
  // The program: its name, the chosen emulation, the scripts in use, and
  // the output file.
  zelk_program_state program;
  // The emulations' parameter records and settings.
  zelk_emulation_records emulations;
};

// The linker core's one mutable global beside the fill byte of write.cc:
// the link's whole state, defined in state.cc. A global rather than a
// record handed down, as the emulations' slots and the script parser's
// actions take no context.
extern zelk_state zelk_run;

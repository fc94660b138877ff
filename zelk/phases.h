// The phases of a link that the link sequence calls one after another:
// finding and loading inputs, placing input sections, orphans, sizing,
// assignment passes, output writing, and the library's callbacks.
#pragma once

#include <cstdio>
#include <vector>

#include "lang.h"
#include "state.h"

// File search.
enum zelk_script_kind : uint8_t
{
  SCRIPT_ORDINARY,
  SCRIPT_MAIN,
  SCRIPT_DEFAULT
};

// One directory of the library search list.
struct zelk_search_dir
{
  zelk_search_dir *next;
  const char *name;
  bool cmdline;
};

FILE *zelk_open_script_file (const char *name, zelk_script_kind kind);
void zelkfile_add_library_path (const char *name, bool from_cmdline);
void zelkfile_add_arch (const char *name);
void zelkfile_add_remap (const char *pattern, const char *replacement);
[[nodiscard]] bool zelkfile_read_remap_file (const char *path);
const char *zelkfile_remap_input (const char *name);
void zelkfile_print_remaps ();
bool zelkfile_attempt_open (const char *path, lang_input_statement_type *entry);
bool zelkfile_search_dirs (const char *arch, lang_input_statement_type *entry, const char *prefix,
                           const char *suffix);
void zelkfile_open_input (lang_input_statement_type *entry);
void zelkfile_choose_arch (const char *name, const oxel_cpu_info *fallback);
void zelkfile_release ();
// Calls FN on each library search directory in order until it answers true;
// whether one did.
bool zelkfile_any_search_dir (bool (*fn) (const char *dir, bool from_cmdline, void *data), void *data);
// Runs the user's error-handling script with its two arguments.
void zelk_run_error_handling_script (const char *kind, const char *name);

// Input loading.
enum : unsigned
{
  OPEN_NORMAL = 0,
  OPEN_FORCE = 1,
  OPEN_RESCAN = 2
};

void lang_open_output_file (lang_statement_union_type *s);
void lang_open_inputs (lang_statement_union_type *s, lang_output_section_statement_type *os, unsigned mode);
// Ends the reading ahead of inputs for good, once the files being read
// ahead on other threads are done: before a link that ends closes its files.
void lang_stop_reading_ahead ();
// Grows the descriptor table at once to what opening COUNT inputs may
// use: done while the process is alone, it waits for no other processor.
void lang_reserve_descriptors (size_t count);
bool load_symbols (lang_input_statement_type *entry, lang_statement_list_type *place);
void lang_chain_input_file (lang_input_statement_type *entry);
// After every symbol is read: the plugins' files are loaded and spliced
// into the input lists, and the archives searched again.
void lang_open_plugin_inputs ();
void lang_enter_undefined_symbol (const char *name);
void lang_note_excluded_libraries (const char *list);
void lang_check_input_compatibility ();

// Section placement.
void lang_match_all_inputs ();
void lang_match_file_sections_to_wilds (lang_input_statement_type *file);
int lang_name_matches (const char *pattern, const char *name);
void lang_apply_sort_section_option (lang_statement_union_type *s);
void lang_place_input_sections (lang_statement_union_type *s, const char *target,
                                lang_output_section_statement_type *os);
void lang_place_input_section (lang_statement_list_type *list, asection *section, lang_section_spec_type *spec,
                               lang_section_flag_type *flags, lang_output_section_statement_type *os);
bool lang_skip_section_for (asection *section, lang_output_section_statement_type *os);
void lang_make_output_section (lang_output_section_statement_type *os, flagword flags);
void lang_prepare_sections_of_expression (etree_type *tree);
void lang_mark_kept_sections (lang_statement_union_type *s);
void lang_forget_matches (lang_statement_union_type *s);
void lang_apply_insert_statements (lang_statement_union_type **start);
lang_statement_union_type **lang_insert_point_after (lang_statement_union_type *s);
// Moves the run FIRST..LAST of the output's section list behind AFTER (null:
// to the front).
void lang_move_output_sections (asection *first, asection *last, asection *after);
long lang_init_priority (const asection *section);
// Appends SECTION to the input list of the output section OUT.
void lang_append_input_section (asection *out, asection *section);
// Makes OUT (or none) the output section of SECTION and moves it from the
// input list of its former output section to the end of OUT's.
void lang_move_input_section (asection *section, asection *out);
// Rebuilds every output section's input list in statement order.
void lang_relist_input_sections ();

// Orphans.
void lang_place_orphan_sections ();
// While orphans are placed, the output section statements made or given an
// input section, in that order (one may appear more than once): the orphan
// placer asks the same question of the flags of every orphan of a kind and
// keeps an answer for as long as only statements that cannot change it
// were touched.
void lang_start_statement_change_log ();
void lang_stop_statement_change_log ();
inline void
lang_note_statement_change (lang_output_section_statement_type *os)
{
  if (zelk_run.lang.statement_changes.recording)
    zelk_run.lang.statement_changes.changed.push_back (os);
}
lang_output_section_statement_type *lang_create_orphan_output_section (
  asection *section, const char *name, int constraint, lang_output_section_statement_type *after,
  lang_orphan_place *place, etree_type *address, lang_statement_list_type *add_to);
lang_output_section_statement_type *lang_best_output_section_for_flags (
  asection *section, flagword flags, lang_output_section_statement_type **exact,
  bool (*match) (oxel *, asection *, oxel *, asection *));

// Sizing.
oxel_vma lang_size_sections_1 (lang_statement_union_type **head, lang_output_section_statement_type *os,
                               fill_type *fill, oxel_vma dot, bool *relax, bool check_regions);
void lang_size_sections_once (bool *relax, bool check_regions);
void lang_size_all_sections (bool *relax, bool check_regions);
// Turns RELRO off when the read-only-after-relocation area places nothing.
void lang_find_relro_sections ();
void lang_rewind_memory_regions ();
void lang_relax_and_resize (bool need_layout);
void lang_region_check (lang_output_section_statement_type *os, lang_region_type *region, etree_type *tree,
                        oxel_vma base);
void lang_strip_excluded_output_sections ();
// Forgets where non-contiguous regions put the input sections (a new
// statement tree starts).
void lang_forget_input_assignments ();
// Bytes of a data statement of size code TYPE (QUAD ... BYTE).
unsigned lang_data_size (int type);

// Assignments and final checks.
void lang_assign_all (lang_phase_type phase);
asection *lang_section_for_dot ();
void lang_allocate_commons ();
void lang_check_output_addresses ();
void lang_set_entry_address ();

// Output writing.
void zelk_write_output ();
void lang_forget_section_maps ();

// The library's callbacks.
extern const oxel_link_hooks zelk_link_hooks;
// The number of relocation overflows reported in full (-2: all).
void zelk_reset_overflow_budget (int budget);

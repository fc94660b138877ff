// The archiver: its settings, the member operations on an archive read into
// a chain of member records, the librarian scripts and the one emulation.
#pragma once

#include <cstdio>

#include "oxel.h"

enum class pakk_operation
{
  none,
  remove,
  replace,
  list,
  print,
  extract,
  move,
  quick_append
};

enum class pakk_position
{
  unset,
  before,
  after,
  end
};

// What the command line (or a librarian script) asked for.
struct pakk_settings
{
  pakk_operation operation = pakk_operation::none;
  bool alters_archive = false;
  int index_request = 0;          // 1 write an index, -1 write none, 0 default
  int deterministic = -1;         // -1 unset, 0 off, 1 on
  pakk_position position = pakk_position::unset;
  const char *position_name = nullptr;
  bool counted_names = false;
  long count = 1;
  bool silent_create = false;
  bool preserve_dates = false;
  bool show_offsets = false;
  bool full_path = false;
  bool truncate_names = false;
  bool make_thin = false;
  bool newer_only = false;
  bool verbose = false;
  bool librarian = false;
  bool interactive = false;
  const char *libdeps = nullptr;
  const char *target = nullptr;
  const char *output_dir = nullptr;
  // Every member is visited once, in order (listing, printing or extracting
  // the whole archive): the members are then opened one at a time rather
  // than all kept open, which for a large archive is most of the memory.
  bool members_one_at_a_time = false;
  // The file removed when the program stops on an error: an archive created
  // in this run, the temporary archive being written, or the member being
  // extracted (with its open stream).
  char *output_file_name = nullptr;
  FILE *output_stream = nullptr;
  // The "__.LIBDEP" record, when a dependency text was given.
  oxel *libdeps_record = nullptr;
};

extern pakk_settings settings;

// The archiver emulation: the one present is the plain one.
struct pakk_emulation
{
  void (*print_options) (FILE *stream);
  // Links FILE in at *AFTER (a link in the member chain); with FLATTEN an
  // archive adds its members instead. Moves *AFTER past what was added.
  bool (*append) (oxel ***after, oxel *file, bool flatten);
  bool (*replace) (oxel **after, oxel *file);
  bool (*parse_argument) (const char *argument);
};
extern const pakk_emulation pakk_plain_emulation;

// Records NAME (a copy) as the file to remove if the program stops now;
// null forgets it.
void pakk_set_output_file (const char *name);
void pakk_remove_output ();

oxel *pakk_open_archive (const char *name, const char *first_file);
void pakk_for_each_member (oxel *archive, void (*action) (oxel *), char **names, int count);
void pakk_list_member (oxel *member);
void pakk_print_member (oxel *member);
void pakk_extract_member (oxel *member);
void pakk_delete_members (oxel *archive, char **names);
void pakk_move_members (oxel *archive, char **names);
void pakk_replace_members (oxel *archive, char **names, bool quick);
void pakk_write_archive (oxel *archive);
int pakk_index_only (const char *name);
int pakk_touch_index (const char *name);

// Runs a librarian script from standard input; returns the exit status.
int pakk_run_script ();

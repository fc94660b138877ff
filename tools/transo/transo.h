// transo and strip: one program built twice (strip with PROGRAM_IS_STRIP).
// The settings every stage of a copy reads, the section rules, the lists of
// added, updated, dumped and renamed sections, and the stages themselves:
// the command line (transo.cc), copying a file or an archive (copy-file.cc),
// copying one object (copy-object.cc), its output sections (sections.cc),
// the symbol editing (symbols.cc) and build-attribute note merging
// (notes.cc).
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "htab.h"
#include "oxel.h"

enum transo_strip_level : int
{
  STRIP_LEVEL_UNSET = 0,
  STRIP_LEVEL_NONE = 1,
  STRIP_LEVEL_DEBUG = 2,
  STRIP_LEVEL_UNNEEDED = 3,
  STRIP_LEVEL_KEEP_DEBUG_ONLY = 4,
  STRIP_LEVEL_DWO = 5,
  STRIP_LEVEL_KEEP_DWO_ONLY = 6,
  STRIP_LEVEL_ALL = 7
};

enum transo_discard_level : int
{
  DISCARD_LEVEL_UNSET = 0,
  DISCARD_LEVEL_LOCAL_LABELS = 1,  // -X
  DISCARD_LEVEL_ALL = 2            // -x
};

// The --compress-debug-sections choices.
enum transo_compression : int
{
  COMPRESS_UNCHANGED = 0,
  COMPRESS_DEFAULT = 1,
  COMPRESS_ZLIB = 3,
  COMPRESS_ZLIB_LEGACY = 5,
  COMPRESS_ZLIB_GABI = 9,
  COMPRESS_ZSTD = 17,
  DECOMPRESS = 32
};

// What a section rule asks for, as bits of its context.
enum : unsigned
{
  RULE_REMOVE = 0x1,
  RULE_COPY = 0x2,
  RULE_KEEP = 0x4,
  RULE_SET_VMA = 0x8,
  RULE_ADJUST_VMA = 0x10,
  RULE_SET_LMA = 0x20,
  RULE_ADJUST_LMA = 0x40,
  RULE_SET_FLAGS = 0x80,
  RULE_REMOVE_RELOCS = 0x100,
  RULE_SET_ALIGNMENT = 0x200
};

// The section flag of x86-64's large sections, which the flag words know.
inline constexpr flagword ELF_LARGE = 0x10000000;

struct transo_section_rule
{
  const char *pattern;
  bool used;
  unsigned context;
  oxel_vma vma_value;
  oxel_vma lma_value;
  flagword flags;
  int alignment;
  transo_section_rule *next;
};

// An --add-section or --update-section: the whole file, read when the
// option was parsed.
struct transo_section_file
{
  transo_section_file *next;
  char *name;
  const char *file_name;
  oxel_size_type size;
  oxel_byte *contents;
  asection *section;
};

struct transo_section_dump
{
  transo_section_dump *next;
  char *name;
  const char *file_name;
};

struct transo_section_rename
{
  transo_section_rename *next;
  char *old_name;
  char *new_name;
  int64_t flags;  // -1 when not given
};

// An --add-symbol; BEFORE is the symbol it goes in front of ("" once
// used, null for none).
struct transo_added_symbol
{
  transo_added_symbol *next;
  const char *name;
  const char *section;
  int64_t value;
  flagword flags;
  const char *before;
  bool placed;  // put in front of BEFORE already
};

// The PE settings; none of the suite's formats is PE, but the options are
// read and checked all the same.
struct transo_pe_settings
{
  int64_t file_alignment = -1;
  int64_t section_alignment = -1;
  int64_t image_base = -1;
  int64_t heap_reserve = -1;
  int64_t heap_commit = -1;
  int64_t stack_reserve = -1;
  int64_t stack_commit = -1;
  int64_t subsystem = -1;
  int64_t major_subsystem_version = -1;
  int64_t minor_subsystem_version = -1;
};

struct transo_settings
{
  bool is_strip = false;
  int strip_level = STRIP_LEVEL_UNSET;
  int discard_level = DISCARD_LEVEL_UNSET;
  bool verbose = false;
  bool wildcard = false;
  bool preserve_dates = false;
  int deterministic = -1;
  bool merge_notes = false;
  bool change_warnings = true;
  bool sections_removed = false;
  bool sections_copied = false;
  bool strip_section_headers = false;
  bool keep_file_symbols = false;
  bool keep_section_symbols = false;
  bool localize_hidden = false;
  bool weaken = false;
  bool convert_debugging = false;
  bool extract_symbol = false;
  bool change_leading_char = false;
  bool remove_leading_char = false;
  int interleave = 0;
  int copy_byte = -1;
  int copy_width = 1;
  int reverse_bytes = 0;
  unsigned char gap_fill = 0;
  bool gap_fill_set = false;
  oxel_vma pad_to = 0;
  bool pad_to_set = false;
  oxel_vma start_address = 0;
  bool start_address_set = false;
  oxel_vma start_change = 0;
  oxel_vma section_address_change = 0;
  flagword file_flags_to_set = 0;
  flagword file_flags_to_clear = 0;
  int compression = COMPRESS_UNCHANGED;
  int elf_common = 0;
  int long_section_names = 2;
  const char *debuglink = nullptr;
  unsigned long alt_machine_code = 0;
  const char *symbol_prefix = nullptr;
  const char *section_prefix = nullptr;
  const char *alloc_section_prefix = nullptr;
  transo_pe_settings pe;
  int status = 0;
  // The copy opened its output by name: what is there now is its own.
  bool output_opened = false;

  transo_section_rule *rules = nullptr;
  transo_section_file *added_sections = nullptr;
  transo_section_file *updated_sections = nullptr;
  transo_section_dump *dumped_sections = nullptr;
  transo_section_rename *renames = nullptr;
  transo_added_symbol *added_symbols = nullptr;
  unsigned added_symbol_count = 0;

  // The symbol-name tables: strip, strip-unneeded, keep, localize,
  // globalize, keep-global, weaken; redefinitions and their targets.
  htab_table *strip_names = nullptr;
  htab_table *strip_unneeded_names = nullptr;
  htab_table *keep_names = nullptr;
  htab_table *localize_names = nullptr;
  htab_table *globalize_names = nullptr;
  htab_table *keep_global_names = nullptr;
  htab_table *weaken_names = nullptr;
  htab_table *redefine_names = nullptr;
  htab_table *redefine_targets = nullptr;

  // The symbols of the file being copied; the output array is the input
  // array unless the symbol filter made a new one.
  asymbol **input_symbols = nullptr;
  asymbol **output_symbols = nullptr;
  long symbol_count = 0;
};

extern transo_settings transo;

// Section rules (transo.cc).
transo_section_rule *transo_find_section_rule (const char *name, bool add, unsigned context);

// Temporary files and directories of the run: the exit hook removes those
// still tracked (transo.cc).
void transo_track_temporary (const char *path, bool directory);
void transo_forget_temporary (const char *path);

// Copying a file or an archive (copy-file.cc).
void transo_copy_file (const char *input_name, const char *output_name, int output_fd, struct stat *status,
                       const char *input_target, const char *output_target, const oxel_cpu_info *input_arch);

// Copying one object (copy-object.cc).
[[nodiscard]] bool transo_copy_object (oxel *input, oxel *output, const oxel_cpu_info *input_arch);

struct debug_handle;
// The debugging model DHANDLE as stabs: the .stab entries and the .stabstr
// strings in OUTPUT's byte order; false when the model cannot be written.
[[nodiscard]] bool transo_write_stabs (oxel *output, debug_handle *dhandle, std::string *symbols,
                                       std::string *strings);
// The .stab and .stabstr sections of OUTPUT, made and filled from DHANDLE.
[[nodiscard]] bool transo_write_stabs_sections (oxel *output, debug_handle *dhandle);
bool transo_is_mergeable_note_section (oxel *file, asection *section);
bool transo_is_update_target (const char *name);

// Build-attribute note merging (notes.cc): rewrites CONTENTS in place; false
// after reporting a corrupt list.
[[nodiscard]] bool transo_merge_build_notes (oxel *file, asection *section, oxel_size_type size,
                                             oxel_byte *contents, oxel_size_type *new_size);

// Output sections (sections.cc).
[[nodiscard]] bool transo_setup_section (oxel *input, asection *section, oxel *output);
[[nodiscard]] bool transo_copy_relocations (oxel *input, asection *section, oxel *output);
[[nodiscard]] bool transo_copy_section_contents (oxel *input, asection *section, oxel *output);
bool transo_section_is_removed (oxel *file, asection *section);
bool transo_single_section_is_removed (oxel *file, asection *section);
// The share and large tests that new section flags go through.
flagword transo_check_new_section_flags (flagword flags, oxel *output, const char *section_name);

// Symbol editing (symbols.cc).
bool transo_symbol_in_table (const char *name, htab_table *table);
flagword transo_parse_section_flags (const char *text);
// The flag words of --add-symbol; "before=NAME" stores NAME in *BEFORE.
flagword transo_parse_symbol_flags (const char *text, const char **before);
// One --add-symbol argument, name=[section:]value[,flags], into the list.
void transo_add_symbol_option (const char *text);
// The table of redefinition pairs, looked up by the old name.
htab_table *transo_new_redefinition_table ();
void transo_add_redefinition (const char *source, const char *old_name, const char *new_name);
void transo_read_symbol_list_file (const char *file_name, htab_table *table);
void transo_read_redefinitions_file (const char *file_name);
// Whether the copy must run the symbol filter over its symbols.
bool transo_symbols_need_filtering ();
[[nodiscard]] bool transo_mark_relocation_symbols (oxel *input, asection *section, asymbol **symbols);
[[nodiscard]] bool transo_filter_symbols (oxel *input, oxel *output, asymbol **output_symbols,
                                          asymbol **input_symbols, long *count);

// vistra's DWARF displays: the table of displayable sections, the option
// flags that select them, the unit table that the list displays share, and
// the entry points of the displays and of the section loader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vistra.h"

// Section ids: the index of each section's row in dwarf_display_table.
enum dwarf_section_id : int
{
  abbrev = 0,
  aranges,
  frame,
  info,
  line,
  pubnames,
  gnu_pubnames,
  eh_frame,
  eh_frame_hdr,
  macinfo,
  macro,
  str,
  line_str,
  loc,
  loclists,
  loclists_dwo,
  pubtypes,
  gnu_pubtypes,
  ranges,
  rnglists,
  rnglists_dwo,
  static_func,
  static_vars,
  types,
  weaknames,
  gdb_index,
  debug_names,
  trace_info,
  trace_abbrev,
  trace_aranges,
  info_dwo,
  abbrev_dwo,
  types_dwo,
  line_dwo,
  loc_dwo,
  macro_dwo,
  macinfo_dwo,
  str_dwo,
  str_index,
  str_index_dwo,
  debug_addr,
  dwp_cu_index,
  dwp_tu_index,
  gnu_debuglink,
  gnu_debugaltlink,
  debug_sup,
  separate_debug_str,
  note_gnu_build_id,
  max_dwarf_section
};

struct dwarf_section_info
{
  const char *plain_name;
  const char *compressed_name;
  const char *xcoff_name;
  const char *name;             // the name the section was found under
  const char *filename;         // the file the contents came from
  unsigned char *start;         // contents plus a final NUL, or null
  uint64_t address;
  uint64_t size;
  dwarf_section_id abbrev_sec;
  arelent **reloc_info;         // null-terminated, kept for dumper_reloc_at
  unsigned long num_relocs;
};

struct dwarf_display
{
  dwarf_section_info section;
  int (*display) (dwarf_section_info *, oxel *);
  int *enabled;
  bool relocate;
};

extern dwarf_display dwarf_display_table[max_dwarf_section];

// Option flags (-W letters, --dwarf words).
extern int dwarf_opt_info, dwarf_opt_abbrev, dwarf_opt_lines, dwarf_opt_frames, dwarf_opt_frames_interp;
extern int dwarf_opt_pubnames, dwarf_opt_pubtypes, dwarf_opt_aranges, dwarf_opt_ranges, dwarf_opt_macro;
extern int dwarf_opt_str, dwarf_opt_loc, dwarf_opt_name_indexes, dwarf_opt_trace_info, dwarf_opt_trace_abbrev;
extern int dwarf_opt_trace_aranges, dwarf_opt_addr, dwarf_opt_cu_index, dwarf_opt_links, dwarf_opt_follow_links;
extern int dwarf_opt_str_offsets;

// Display settings.
extern int dwarf_depth_limit;           // -1: no limit
extern uint64_t dwarf_start_offset;     // 0: everything
extern bool dwarf_check;
extern unsigned eh_address_size;

int dwarf_select_by_letters (const char *letters);
int dwarf_select_by_names (const char *words);
void dwarf_select_all ();

// A separate debug file opened for the main file (newest first).
struct separate_info
{
  oxel *handle;
  char *filename;
  separate_info *next;
};
extern separate_info *first_separate_info;

bool load_debug_section_follow (dwarf_section_id id, oxel *file);
void print_section_intro (const dwarf_section_info *section);

// One LEB128 number; a truncated or oversized number is reported with the
// displays' texts and the value read is used. P moves past the bytes read.
uint64_t read_uleb (const unsigned char *&p, const unsigned char *end);
int64_t read_sleb (const unsigned char *&p, const unsigned char *end);
uint64_t dwarf_read_leb128 (const unsigned char *start, const unsigned char *end, bool is_signed,
                            unsigned *length, int *status);
void report_leb_status (int status);

// Fixed-size reads bounded by END: only the bytes left are read (0 when
// none are); sizes above 8 are reported and read as 8. The _inc forms move
// P past what was read.
// The bytes from P to END, 0 when P is at or past END.
inline size_t
bytes_left (const unsigned char *p, const unsigned char *end)
{
  return p < end ? static_cast<size_t> (end - p) : 0;
}

uint64_t byte_get_bounded (const unsigned char *p, unsigned amount, const unsigned char *end);
uint64_t byte_get_inc (const unsigned char *&p, unsigned amount, const unsigned char *end);
int64_t byte_get_signed_inc (const unsigned char *&p, unsigned amount, const unsigned char *end);

// The size of a value in a DW_EH_PE encoding: 2, 4 or 8 bytes, else the
// address size.
unsigned encoded_value_size (int encoding);
uint64_t read_encoded_value (const unsigned char *&p, int encoding, const dwarf_section_info *section,
                             const unsigned char *end);
uint64_t read_eh_encoded_value (int format, const unsigned char *start, const unsigned char *end,
                                unsigned *length);
void dump_hex_bytes (int column, const unsigned char *bytes, size_t count);

void *alloc_array_or_null (uint64_t count, size_t size);
void *alloc_array (uint64_t count, size_t size);
void *realloc_array (void *block, uint64_t count, size_t size);
void *alloc_zeroed_array (uint64_t count, size_t size);

// Register names (selected per file from its architecture).
extern const char *const *dwarf_register_names;
extern uint32_t dwarf_register_name_count;
extern const char *(*dwarf_register_name_lookup) (unsigned);
extern bool dwarf_frame_is_aarch64;
void dwarf_register_table_for_architecture (uint32_t arch, uint64_t mach);
void dwarf_register_table_for_elf_machine (unsigned machine);
const char *dwarf_register_name_by_table (unsigned reg);
const char *dwarf_register_name_riscv (unsigned reg);

// The unit table filled by the unit walker.
struct dwarf_unit_info
{
  uint32_t pointer_size;
  uint32_t offset_size;
  int32_t dwarf_version;
  uint64_t cu_offset;
  uint64_t base_address;
  uint64_t addr_base;
  uint64_t ranges_base;
  uint64_t *loc_offsets;
  uint64_t *loc_views;
  int *have_frame_base;
  uint32_t num_loc_offsets;
  uint32_t max_loc_offsets;
  uint32_t num_loc_views;
  uint64_t loclists_base;
  uint64_t *range_lists;
  uint32_t num_range_lists;
  uint32_t max_range_lists;
  uint64_t rnglists_base;
  uint64_t str_offsets_base;
};

inline constexpr uint64_t DEBUG_INFO_UNAVAILABLE = 0xffffffff;

extern dwarf_unit_info *dwarf_unit_table;
extern int dwarf_unit_count;            // 0: not loaded, -1: failed
extern unsigned dwarf_unit_alloc;

// Package index rows (columns by section id 0 to 8).
enum dw_sect_column : int
{
  DW_SECT_INFO = 1,
  DW_SECT_TYPES = 2,
  DW_SECT_ABBREV = 3,
  DW_SECT_LINE = 4,
  DW_SECT_LOC = 5,
  DW_SECT_STR_OFFSETS = 6,
  DW_SECT_MACINFO = 7,
  DW_SECT_MACRO = 8,
  DW_SECT_MAX = 9
};

struct unit_index_row
{
  unsigned char signature[8];
  uint64_t section_offsets[DW_SECT_MAX];
  uint64_t section_sizes[DW_SECT_MAX];
};

unit_index_row *find_unit_index_row (uint64_t offset, bool type_unit);
bool unit_index_load_all (oxel *file);
int unit_index_process (dwarf_section_info *section, bool display);
void free_unit_index_state ();

// DWO link records collected from skeleton units in load mode.
enum dwo_link_kind
{
  DWO_NAME,
  DWO_DIR,
  DWO_ID
};
struct dwo_link
{
  dwo_link_kind kind;
  const char *value;
  uint64_t cu_offset;
  dwo_link *next;
};
extern dwo_link *first_dwo_link;
void add_dwo_link (dwo_link_kind kind, const char *value, uint64_t cu_offset);
void free_dwo_links ();

// Abbreviations.
struct abbrev_attr
{
  uint64_t attribute;
  uint64_t form;
  int64_t implicit_const;
  abbrev_attr *next;
};

struct abbrev_entry
{
  uint64_t number;
  uint64_t tag;
  unsigned char children;
  abbrev_attr *first_attr;
  abbrev_attr *last_attr;
  abbrev_entry *next;
};

struct abbrev_list
{
  abbrev_entry *first_abbrev;
  abbrev_entry *last_abbrev;
  const unsigned char *raw_start;
  abbrev_list *next;
  const unsigned char *next_set;
};

struct abbrev_map
{
  uint64_t start;
  uint64_t end;
  abbrev_list *list;
};

abbrev_list *read_abbrev_set (dwarf_section_info *section, uint64_t base, uint64_t size, uint64_t offset,
                              abbrev_list **cache_result);
void free_abbrev_list (abbrev_list *list);
void free_abbrev_cache ();
void record_abbrev_list (abbrev_list *list);
void add_abbrev_map (uint64_t start, uint64_t end, abbrev_list *list);
const abbrev_entry *find_abbrev (const abbrev_list *list, uint64_t number);
const abbrev_entry *type_abbrev_from_form (uint64_t form, uint64_t value, uint64_t cu_offset,
                                           const unsigned char *cu_end, const dwarf_section_info *section,
                                           uint64_t *abbrev_num, const unsigned char **data,
                                           const abbrev_map **map);
void type_signedness (const abbrev_entry *entry, const dwarf_section_info *section, const unsigned char *data,
                      const unsigned char *end, uint64_t cu_offset, unsigned pointer_size, unsigned offset_size,
                      int dwarf_version, bool *is_signed, unsigned nesting);
const unsigned char *skip_attr_value (uint64_t form, const unsigned char *data, const unsigned char *end,
                                      unsigned pointer_size, unsigned offset_size, int dwarf_version,
                                      uint64_t *value);

// Walker markers and the per-level type signedness, shared by the walker
// and the attribute display.
extern bool need_base_address;
extern bool frame_base_seen;
extern int frame_base_level;
extern bool collect_dwo_links;
extern unsigned char level_type_signed[256];

// Attribute values.
const unsigned char *display_attr_value (uint64_t attribute, uint64_t form, int64_t implicit_const,
                                         const unsigned char *section_start, const unsigned char *data,
                                         const unsigned char *end, uint64_t cu_offset, unsigned pointer_size,
                                         unsigned offset_size, int dwarf_version, dwarf_unit_info *debug_info_p,
                                         bool silent, const dwarf_section_info *section,
                                         const unit_index_row *row, char delimiter, int level);
const char *tag_text (uint64_t tag);
const char *at_text (uint64_t attribute);
const char *form_text (uint64_t form);
const unsigned char *display_block (const unsigned char *data, uint64_t length, const unsigned char *end,
                                    char delimiter);
const char *fetch_debug_str (uint64_t offset);
const char *fetch_line_str (uint64_t offset);
const char *fetch_indexed_str (uint64_t index, const unit_index_row *row, unsigned offset_size, bool dwo,
                               uint64_t str_offsets_base);
const char *fetch_alt_str (uint64_t offset);
uint64_t fetch_indexed_offset (uint64_t index, dwarf_section_id id, uint64_t base, unsigned entry_size);
uint64_t fetch_indexed_addr (uint64_t offset, unsigned size);
void display_language (uint64_t language);

// The attribute meanings and the unit data they record.
const unsigned char *read_and_display_attr_meaning (uint64_t attribute, uint64_t form,
                                                    const unsigned char *value_start, const unsigned char *data,
                                                    const unsigned char *end, uint64_t cu_offset,
                                                    unsigned pointer_size, unsigned offset_size,
                                                    int dwarf_version, dwarf_unit_info *debug_info_p,
                                                    bool do_loc, const dwarf_section_info *section,
                                                    const unit_index_row *row, uint64_t uvalue,
                                                    const unsigned char *block_start, int level,
                                                    const unsigned char *section_start);

// Location expressions: true when DW_OP_fbreg was seen.
bool display_location_expr (const unsigned char *data, unsigned pointer_size, unsigned offset_size,
                            int dwarf_version, uint64_t length, uint64_t cu_offset,
                            const dwarf_section_info *section);

// The mask of an address of SIZE bytes, and a unit's address at INDEX of
// .debug_addr (from its addr_base).
uint64_t address_mask (unsigned size);
uint64_t fetch_unit_address (const dwarf_unit_info &unit, uint64_t index);

// The unit walker.
bool process_debug_info (dwarf_section_info *section, oxel *file, dwarf_section_id abbrev_sec, bool do_loc,
                         bool do_types);
void free_unit_table ();

// Loader callbacks and separate files.
bool dumper_load_section (dwarf_section_id id, oxel *file);
void dumper_free_section (dwarf_section_id id);
bool dumper_reloc_at (const dwarf_section_info *section, uint64_t offset);
unsigned load_unit_table (oxel *file);

// Display operations.
int display_debug_abbrev (dwarf_section_info *section, oxel *file);
int display_debug_info (dwarf_section_info *section, oxel *file);
int display_debug_types (dwarf_section_info *section, oxel *file);
int display_trace_info (dwarf_section_info *section, oxel *file);
int display_unit_index (dwarf_section_info *section, oxel *file);
int display_debug_aranges (dwarf_section_info *section, oxel *file);
int display_debug_loc (dwarf_section_info *section, oxel *file);
int display_debug_ranges (dwarf_section_info *section, oxel *file);
int display_not_supported (dwarf_section_info *section, oxel *file);
int display_debug_line (dwarf_section_info *section, oxel *file);
int display_debug_frame (dwarf_section_info *section, oxel *file);
int display_eh_frame_hdr (dwarf_section_info *section, oxel *file);
int display_debug_pubnames (dwarf_section_info *section, oxel *file);
int display_debug_gnu_pubnames (dwarf_section_info *section, oxel *file);
int display_symbol_index (dwarf_section_info *section, oxel *file);
int display_debug_names (dwarf_section_info *section, oxel *file);
int display_debug_macinfo (dwarf_section_info *section, oxel *file);
int display_debug_macro (dwarf_section_info *section, oxel *file);
int display_debug_str (dwarf_section_info *section, oxel *file);
int display_debug_str_offsets (dwarf_section_info *section, oxel *file);
int display_debug_addr (dwarf_section_info *section, oxel *file);
int display_link_sections (dwarf_section_info *section, oxel *file);
int display_debug_sup (dwarf_section_info *section, oxel *file);

// Entry points for the per-file dump.
bool load_separate_debug_files (oxel *file, const char *filename);
void dump_dwarf_sections (oxel *file, bool is_main);
void free_dwarf_state ();

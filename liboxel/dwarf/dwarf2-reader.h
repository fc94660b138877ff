// The DWARF 2-5 reader's records: the per-file reader state, the debug-file
// records it reads sections and units from, units, abbreviations, decoded
// attribute values, address ranges with the address trie, and the records
// that line tables, functions and variables keep per unit.
#pragma once

#include "oxel-internal.h"

struct htab_table;
struct splay_tree_record;

// A plain section name and its compressed twin.
struct oxel_dwarf_section_name
{
  const char *plain;
  const char *compressed;
};

// The 27 debugging section names the reader knows, then a null pair.
extern const oxel_dwarf_section_name oxel_dwarf_section_names[];

// Indices into the names table of the entries the reader uses.
enum oxel_dwarf_section_index : unsigned
{
  DWARF_SECTION_ABBREV = 0,
  DWARF_SECTION_INFO = 3,
  DWARF_SECTION_ALT_INFO = 4,
  DWARF_SECTION_LINE = 5,
  DWARF_SECTION_RANGES = 11,
  DWARF_SECTION_RNGLISTS = 12,
  DWARF_SECTION_STR = 15,
  DWARF_SECTION_ALT_STR = 16,
  DWARF_SECTION_STR_OFFSETS = 17,
  DWARF_SECTION_ADDR = 18,
  DWARF_SECTION_LINE_STR = 19,
};

// The directory under which separate and alternate debug files are looked for.
inline constexpr const char OXEL_DWARF_DEBUG_DIRECTORY[] = "/usr/local/lib/debug";

struct comp_unit;
struct oxel_line_table;
struct oxel_dwarf_function;
struct oxel_dwarf_variable;
struct oxel_function_lookup_entry;
struct oxel_dwarf_name_table;

struct oxel_address_range
{
  oxel_address_range *next;
  oxel_vma low;
  oxel_vma high;                // exclusive; 0 means empty
};

// A trie node begins with its room: above 0 a leaf, 0 an interior node.
struct oxel_range_trie
{
  uint32_t room;
};

struct oxel_range_trie_entry
{
  comp_unit *unit;
  oxel_vma low;
  oxel_vma high;
};

struct oxel_range_trie_leaf
{
  oxel_range_trie head;
  uint32_t stored;
  oxel_range_trie_entry entries[1];
};

struct oxel_range_trie_interior
{
  oxel_range_trie head;
  oxel_range_trie *children[256];
};

inline constexpr uint32_t OXEL_TRIE_LEAF_ROOM = 16;

// The span of a unit in the info buffer, from its length field to its end.
struct oxel_unit_extent
{
  uint64_t start;
  uint64_t end;
};

struct oxel_dwarf_attr_spec
{
  uint32_t attribute;
  uint32_t form;
  int64_t implicit_const;       // -1 unless the form is DW_FORM_implicit_const
};

struct oxel_dwarf_abbrev
{
  uint32_t number;
  uint32_t tag;
  oxel_byte has_children;
  uint32_t attr_count;
  oxel_dwarf_attr_spec *attrs;  // heap, grown 4 entries at a time
  oxel_dwarf_abbrev *next;
};

inline constexpr unsigned OXEL_ABBREV_CHAINS = 121;

// The abbreviation cache of a debug file: ".debug_abbrev" offset to table.
htab_table *_oxel_dwarf2_new_abbrev_cache ();

struct oxel_dwarf_bytes
{
  uint32_t size;
  const oxel_byte *data;        // null when the bytes did not fit
};

// A decoded attribute. The number, the text and the block are kept apart,
// so that a string index whose table is not yet known stays a number and
// never reads as a text.
struct oxel_dwarf_attr
{
  uint32_t attribute;
  uint32_t form;
  uint64_t val;
  const char *str;
  oxel_dwarf_bytes *blk;
};

struct dwarf2_debug;

struct dwarf2_debug_file
{
  oxel *file;
  asymbol **symbols;
  const oxel_byte *info_ptr;    // read cursor in the info buffer

  oxel_byte *info_buffer;
  oxel_size_type info_size;
  oxel_byte *abbrev_buffer;
  oxel_size_type abbrev_size;
  oxel_byte *line_buffer;
  oxel_size_type line_size;
  oxel_byte *str_buffer;
  oxel_size_type str_size;
  oxel_byte *str_offsets_buffer;
  oxel_size_type str_offsets_size;
  oxel_byte *addr_buffer;
  oxel_size_type addr_size;
  oxel_byte *line_str_buffer;
  oxel_size_type line_str_size;
  oxel_byte *ranges_buffer;
  oxel_size_type ranges_size;
  oxel_byte *rnglists_buffer;
  oxel_size_type rnglists_size;

  comp_unit *all_units;         // newest first
  comp_unit *units_without_ranges;
  comp_unit *oldest_unit;
  oxel_line_table *line_table;  // of the line program at offset 0, shared
  htab_table *abbrev_cache;
  oxel_range_trie *trie_root;
  splay_tree_record *extent_tree;
};

struct oxel_moved_section
{
  asection *section;
  oxel_vma address;             // given for the lookup
  oxel_vma original;
};

enum oxel_name_table_status : int
{
  OXEL_NAME_TABLES_OFF = 0,
  OXEL_NAME_TABLES_ON = 1,
  OXEL_NAME_TABLES_DISABLED = 2,
};

struct dwarf2_debug
{
  const oxel_dwarf_section_name *section_names;
  dwarf2_debug_file main_file;
  dwarf2_debug_file alt_file;
  oxel_dwarf_function *inliner_chain;
  oxel_vma *section_addresses;
  unsigned int section_address_count;
  int adjusted_count;           // 0 not decided, -1 nothing to adjust
  oxel_moved_section *adjusted_sections;
  uint32_t file_id;
  oxel_dwarf_name_table *function_names;
  oxel_dwarf_name_table *variable_names;
  comp_unit *last_entered_unit;
  int symbol_query_count;
  oxel_name_table_status name_table_status;
  bool close_on_release;
};

struct comp_unit
{
  comp_unit *next_unit;         // older
  comp_unit *next_unit_without_ranges;
  comp_unit *prev_unit;         // newer
  oxel *file;
  oxel_address_range ranges;
  const char *name;
  oxel_dwarf_abbrev **abbrevs;
  int lang;
  bool error;
  const char *comp_dir;
  bool has_line_program;
  uint64_t line_offset;
  const oxel_byte *info_ptr_unit;       // the unit's length field
  const oxel_byte *first_child_die_ptr;
  const oxel_byte *end_ptr;
  oxel_line_table *line_table;
  oxel_dwarf_function *function_table;
  oxel_function_lookup_entry *lookup_funcinfo_table;
  unsigned int number_of_functions;
  oxel_dwarf_variable *variable_table;
  dwarf2_debug *stash;
  dwarf2_debug_file *file_record;
  int version;
  uint8_t addr_size;
  uint8_t offset_size;
  oxel_vma base_address;
  bool entered_in_name_tables;
  bool symbols_scanned;         // the function and variable scan has run
  bool mark;
  uint64_t dwarf_addr_offset;   // DW_AT_addr_base
  uint64_t dwarf_str_offset;    // DW_AT_str_offsets_base
  uint64_t rnglists_base;       // DW_AT_rnglists_base
};

// Line tables, functions and variables: what the reader state owns of them.

// Texts of line tables point into the debug file's section buffers.
struct oxel_line_file_entry
{
  const char *name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

struct oxel_line_row
{
  oxel_line_row *prev_line;     // the next lower row
  oxel_vma address;
  char *filename;               // on the arena, null when empty
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  uint8_t end_sequence;
};

struct oxel_address_sequence
{
  oxel_vma low_pc;
  oxel_address_sequence *prev_sequence;   // while decoding
  oxel_line_row *last_line;               // the highest row, which ends the sequence
  oxel_line_row **line_info_lookup;       // rows in address order, built on first lookup
  size_t num_lines;                       // while sorting: the original position
};

struct oxel_line_table
{
  oxel *file;
  uint32_t num_files;
  uint32_t num_dirs;
  uint32_t num_sequences;
  bool use_dir_and_file_0;
  const char *comp_dir;
  const char **dirs;
  oxel_line_file_entry *files;
  oxel_address_sequence *sequences;       // a list while decoding, an array after sorting
  oxel_line_row *lcl_head;                // the insertion hint
  char *last_row_filename;                // the arena copy the last row took, shared by rows after it
  char **file_name_cache;                 // per file number, the joined name (heap texts, arena array)
};

struct oxel_dwarf_function
{
  oxel_dwarf_function *prev_func;
  oxel_dwarf_function *caller_func;
  char *caller_file;
  char *file;
  uint32_t caller_line;
  uint32_t line;
  uint32_t tag;
  oxel_byte is_linkage;
  const char *name;
  oxel_address_range ranges;
  uint64_t die_offset;
};

struct oxel_dwarf_variable
{
  oxel_dwarf_variable *prev_var;
  uint64_t die_offset;
  char *file;
  uint32_t line;
  uint32_t tag;
  const char *name;
  oxel_vma addr;
  oxel_byte on_stack;
};

struct oxel_function_lookup_entry
{
  oxel_dwarf_function *function;
  oxel_vma low;
  oxel_vma high;
  unsigned int index;
};

struct oxel_dwarf_name_table
{
  oxel_hash_table base;
};

// ---------------------------------------------------------------------------
// The reading layer.

[[nodiscard]] bool _oxel_dwarf2_prepare (oxel *file, oxel *debug_file, const oxel_dwarf_section_name *names,
                                         asymbol **symbols, void **state, bool place);
asection *_oxel_dwarf2_next_info_section (oxel *file, const oxel_dwarf_section_name *names, asection *after);
[[nodiscard]] bool _oxel_dwarf2_read_debug_section (oxel *file, const oxel_dwarf_section_name *name,
                                                    asymbol **symbols, uint64_t offset, oxel_byte **buffer,
                                                    oxel_size_type *size);
[[nodiscard]] bool _oxel_dwarf2_assign_provisional_addresses (oxel *file, dwarf2_debug *stash);
void _oxel_dwarf2_restore_addresses (dwarf2_debug *stash);

comp_unit *stash_comp_unit (dwarf2_debug *stash, dwarf2_debug_file *file);
oxel_dwarf_abbrev **_oxel_dwarf2_read_abbrevs (dwarf2_debug_file *file, uint64_t offset, dwarf2_debug *stash);
oxel_dwarf_abbrev *_oxel_dwarf2_lookup_abbrev (uint64_t number, oxel_dwarf_abbrev **abbrevs);

const oxel_byte *_oxel_dwarf2_read_form_value (oxel_dwarf_attr *attr, uint32_t form, int64_t implicit_const,
                                               comp_unit *unit, const oxel_byte *cursor, const oxel_byte *end);
const oxel_byte *_oxel_dwarf2_read_attribute (oxel_dwarf_attr *attr, const oxel_dwarf_attr_spec *spec,
                                              comp_unit *unit, const oxel_byte *cursor, const oxel_byte *end);
oxel_vma read_address (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end);
uint32_t _oxel_get_uint24 (oxel *file, const oxel_byte **cursor, const oxel_byte *end);
uint64_t _oxel_dwarf2_read_n_bytes (oxel *file, const oxel_byte **cursor, const oxel_byte *end, unsigned n);

const char *_oxel_dwarf2_str_at (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end);
const char *_oxel_dwarf2_line_str_at (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end);
const char *_oxel_dwarf2_alt_str_at (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end);
const char *_oxel_dwarf2_indexed_string (uint64_t index, comp_unit *unit);
oxel_vma _oxel_dwarf2_indexed_address (uint64_t index, comp_unit *unit);
// Opens the alternate file on first use; false when there is none.
[[nodiscard]] bool _oxel_dwarf2_open_alt_file (dwarf2_debug *stash, oxel *file);

bool _oxel_dwarf2_form_is_int (const oxel_dwarf_attr *attr);
bool _oxel_dwarf2_form_is_str (const oxel_dwarf_attr *attr);
int _oxel_dwarf2_language_demangle_style (uint64_t language);

[[nodiscard]] bool _oxel_dwarf2_add_range (comp_unit *unit, oxel_address_range *first, oxel_range_trie **root,
                                           oxel_vma low, oxel_vma high);
oxel_range_trie *_oxel_dwarf2_trie_insert (oxel *file, oxel_range_trie *node, oxel_vma prefix,
                                           unsigned int prefix_bits, comp_unit *unit, oxel_vma low, oxel_vma high);
oxel_range_trie *_oxel_dwarf2_new_trie_leaf (oxel *file, uint32_t room);
[[nodiscard]] bool _oxel_dwarf2_read_ranges_list (comp_unit *unit, oxel_address_range *first,
                                                  oxel_range_trie **root, uint64_t offset);

// The ".debug_rnglists" offset of range list INDEX (DW_FORM_rnglistx) of
// UNIT; all ones when the unit has no such list.
uint64_t _oxel_dwarf2_rnglistx_offset (comp_unit *unit, uint64_t index);

// The unit whose extent holds OFFSET of the info buffer, or null.
comp_unit *_oxel_dwarf2_unit_at_offset (dwarf2_debug_file *file, uint64_t offset);

// ---------------------------------------------------------------------------
// Line programs and line tables.

oxel_line_table *_oxel_dwarf2_decode_line_program (comp_unit *unit);
typedef bool (*oxel_line_entry_callback) (oxel_line_table *table, const char *name, uint32_t dir, uint32_t time,
                                          uint32_t size);
[[nodiscard]] bool _oxel_dwarf2_read_entry_formats (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end,
                                                    oxel_line_table *table, oxel_line_entry_callback callback);
bool _oxel_line_table_add_dir (oxel_line_table *table, const char *name);
bool _oxel_line_table_add_file (oxel_line_table *table, const char *name, uint32_t dir, uint32_t time,
                                uint32_t size);
char *_oxel_line_table_file_name (oxel_line_table *table, uint64_t number);
// The same name, made once per table and number and owned by the table.
char *_oxel_line_table_shared_file_name (oxel_line_table *table, uint64_t number);
// Frees the names the table made for its file numbers.
void _oxel_line_table_free_names (oxel_line_table *table);
[[nodiscard]] bool _oxel_line_table_add_row (oxel_line_table *table, oxel_vma address, unsigned op_index,
                                             const char *filename, unsigned line, unsigned column,
                                             unsigned discriminator, bool end_sequence);
[[nodiscard]] bool _oxel_line_table_sort_sequences (oxel_line_table *table);
int _oxel_address_sequence_compare (const void *a, const void *b);
// The row covering ADDRESS: its file name, line and discriminator; false
// (and a null file name) when no row covers it.
bool _oxel_line_table_find_address (oxel_line_table *table, oxel_vma address, const char **filename,
                                    unsigned *line, unsigned *discriminator);

// ---------------------------------------------------------------------------
// Functions, variables and the queries.

// The unit's line table and its function and variable lists; false when the
// unit cannot give them (its error flag is then set).
[[nodiscard]] bool _oxel_dwarf2_unit_ensure_lines (comp_unit *unit);
// The name, linkage flag, declaration file and line that the DIE ATTR refers
// to gives; false on a bad reference.
[[nodiscard]] bool _oxel_dwarf2_abstract_origin_lookup (comp_unit *unit, const oxel_dwarf_attr *attr,
                                                        unsigned depth, const char **name, bool *is_linkage,
                                                        char **file_name, unsigned *line);
bool _oxel_dwarf2_unit_nearest_line (comp_unit *unit, oxel_vma address, const char **file_name,
                                     oxel_dwarf_function **function, unsigned *line, unsigned *discriminator);
bool _oxel_dwarf2_unit_line_for_symbol (comp_unit *unit, asymbol *symbol, oxel_vma address,
                                        const char **file_name, unsigned *line);
bool _oxel_dwarf2_update_name_tables (dwarf2_debug *stash);

// Reports a damaged-DWARF message and sets "bad value".
void _oxel_dwarf2_error (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

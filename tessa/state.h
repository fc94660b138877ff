// The assembler's state, by concern. A process assembles once, so the state
// is one record, tessa_run, with a field per concern; the modules reach each
// field through a reference of the name they have always used
// (tessa_settings, layout, reader, ppc_state...), so that what a pass reads
// or writes is named as a part of this record. The references are constant
// expressions: an access through one costs no more than one through a
// variable of its own.
#pragma once

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "tessa.h"

struct list_info_type;

// The records below belong to one module each (the scrubber, the listing,
// the call-frame writer...); the types they only point at stay in the module.

// A macro's parameters and definition; the macro table owns the definitions.
enum param_kind
{
  PARAM_OPTIONAL = 0,
  PARAM_REQUIRED = 1,
  PARAM_VARARG = 2,
};

struct macro_parameter
{
  std::string name;
  std::string default_value;
  std::string actual;
  int index;
  param_kind kind;
};

using parameter_table = std::unordered_map<std::string, macro_parameter *>;

struct macro_definition
{
  std::string body;
  std::vector<std::unique_ptr<macro_parameter>> parameters;
  parameter_table table;
  std::string name;
  const char *file;
  unsigned line;
  int expansion_count;
};

// The counts of messages given, whether the "Assembler messages:" header
// was printed, and the output file a fatal error removes.
struct message_state
{
  unsigned warning_count;
  unsigned error_count;
  bool header_printed;

  // The output file this run created, which a fatal error or a crash removes;
  // a file that existed before the run and was never opened stays untouched.
  const char *created_output;
};

struct cond_frame;
// The open conditional blocks, innermost current. One instance: the
// conditionals nest across the whole input.
struct cond_state
{
  chunk_stack cond_frames {};
  bool cond_frames_ready = false;
  cond_frame *current = nullptr;
};

// The file being read: its stream and name, whether it is preprocessed,
// and the bytes put back after its first line was checked.
struct input_file_state
{
  FILE *stream;
  const char *stream_name;
  bool preprocess;
  // Bytes put back after the first line was checked; read before the stream.
  char pushback[4];
  size_t pushback_len;
};

struct noted_name;
// The dependency file asked for, the names noted for it (newest first) and
// the column its writing has reached.
struct dependency_state
{
  const char *dependency_file = nullptr;
  noted_name *noted = nullptr;
  size_t column = 0;
};

// States: 0 line start, 1 before the opcode, 2 in the opcode, 3 in operands,
// 4 copying a line marker's number, 5 in a string, 6 after a backslash in a
// string, 9 operands after a symbol character, 10 the same after blanks (one
// space held back), 11 after a column-0 character, -1 emitting fixed text.
struct scrub_state
{
  int state = 0;
  int old_state = 0;
  const char *out_string = nullptr;
  char out_buf[20] = {};
  int add_newlines = 0;
  char *saved_input = nullptr;
  size_t saved_input_len = 0;
  const char *end_state = nullptr;
  int last_char = 0;
  // Lines of the file read so far, and the line where the open string began.
  unsigned lines_read = 0;
  unsigned string_line = 0;
  // The character classes, set up once per run.
  unsigned char char_class_of[256] = {};
  // The raw input being scrubbed, and the part of it not yet consumed.
  char input_buffer[INPUT_CHUNK_SIZE] = {};
  char *from = nullptr;
  char *fromend = nullptr;
  int quotechar = 0;
  char one_char_buf[1] = {};
  unsigned multibyte_warnings = 0;
};

// The scrubbed append reads its source through the scrubber's callback, which
// takes no context: the source is module state for the length of one append.
struct scrub_append_source
{
  const text_buffer *scrub_source = nullptr;
  size_t scrub_source_position = 0;
};

// The function that .func opened and .endfunc closes.
struct function_directive_state
{
  char *func_name = nullptr;
  char *func_label = nullptr;
};

struct prefix_mapping;
// The deflate stream (one section is compressed at a time, so zlib's stream
// is the program's) and the debug prefix maps, newest first: a later option
// wins over an earlier one.
struct debug_stream_state
{
  z_stream deflate_stream {};
  prefix_mapping *prefix_maps = nullptr;
};

// A line or text index not yet known.
inline constexpr unsigned line_unset = UINT_MAX;
inline constexpr size_t index_unset = SIZE_MAX;

// The current input of the source stack; a pushed input keeps the outer one
// whole in its save record.
struct source_state
{
  char *buffer_start;           // line buffer: byte 0 is a newline, text from byte 1
  char *partial_where;          // after the last complete line (a NUL stands there)
  size_t partial_size;          // bytes of an incomplete last line after it
  char saved_byte;              // the byte the NUL replaced
  size_t buffer_length;         // usable length; storage is 3 bytes more
  const char *physical_file;
  const char *logical_file;
  unsigned physical_line;
  unsigned logical_line;
  bool is_linefile;
  size_t text_index;            // read position in the pushed text, or unset for a file
  text_buffer pushed_text;
  expansion_kind kind;
};

struct source_save;

// The source stack: what is being read now, the saved states below it,
// and the counts that bound nesting and pushed text.
struct source_stack_state
{
  source_state cur
    = {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, line_unset, false, index_unset, {}, EXPANSION_NONE};
  source_save *save_chain;
  size_t pushed_text_bytes;
  int macro_nest;
  int file_nest;
  bool file_seen;
};

struct listing_file_info;
// A high-level source line kept for the listing.
struct hll_line_cache
{
  listing_file_info *file;
  unsigned line;
  char *buffer;
  size_t size;
};

// The listing's state: the statement records and the files they come from,
// the page being written, the source file being read back, the hex of the
// record being printed and the cached high-level source lines.
struct listing_state
{
  list_info_type *listing_head;
  listing_file_info *file_info_head;
  unsigned last_line = 65535;
  const char *last_file;
  bool writing;

  // Page layout and state.
  int paper_height = 60;
  int paper_width = 200;
  int page;
  int lines_on_page;
  bool page_break_wanted;
  const char *title = "";
  const char *subtitle = "";
  const char *header_file_name = "";
  FILE *list_file;

  // The source file open for reading back.
  listing_file_info *open_info;
  FILE *open_stream;

  // The hex of the record being printed.
  char *hex_buffer;
  size_t hex_size;

  // Cached high-level source lines, used in turn.
  hll_line_cache hll_cache[3];
  int hll_next_slot;
  listing_file_info *current_hll_file;
  bool in_debug;
};

// The sections .cfi_sections may ask for.
enum : unsigned
{
  CFI_EMIT_EH_FRAME = 1u << 0,
  CFI_EMIT_DEBUG_FRAME = 1u << 1,
  CFI_EMIT_SFRAME = 1u << 4,
};

struct fde_entry;
struct cie_entry;
// The call-frame information gathered while assembling: the FDEs in order,
// the CIEs they share, and which sections .cfi_sections asked for.
struct frame_info_state
{
  fde_entry *all_fdes;
  fde_entry **last_fde = &all_fdes;
  cie_entry *cie_root;
  unsigned cfi_sections_choice = CFI_EMIT_EH_FRAME;
  unsigned cfi_sections_union;
  bool cfi_sections_used;
};

enum frame_state
{
  state_idle,
  state_saw_size,
  state_saw_cie_offset,
  state_saw_pc_begin,
  state_seeing_aug_size,
  state_skipping_aug,
  state_wait_loc4,
  state_saw_loc4,
  state_error,
};

struct cie_info
{
  unsigned code_alignment;
  bool z_augmentation;
};

struct frame_data
{
  frame_state state;
  bool cie_info_ok;
  cie_info info;
  symbolS *size_end_symbol;
  fragS *loc4_frag;
  offsetT loc4_offset;
  offsetT aug_size;
  unsigned aug_shift;
};

// What .eh_frame and .debug_frame are being given, one record each.
struct frame_sections
{
  frame_data eh_frame_data {};
  frame_data debug_frame_data {};
};

struct line_entry;
struct line_subseg;
struct line_seg;
struct line_location
{
  unsigned file;
  unsigned line;
  unsigned column;
  unsigned isa;
  unsigned flags;
  unsigned discriminator;
  symbolS *view;
  const char *file_name;  // for an unnumbered file
};

struct file_entry
{
  std::string name;
  unsigned dir = 0;
  unsigned char md5[16] = {};
  bool has_md5 = false;
};

// The line information gathered while assembling: the .loc in force,
// the file and directory tables, the line sequences per section, and views.
struct line_info_state
{
  line_location current;
  bool loc_pending;
  bool loc_seen;
  bool loc_mark_labels;
  int dwarf_level;
  // Files by number: a map, so that a large number costs one entry.
  std::map<unsigned, file_entry> files;
  std::vector<std::string> dirs;
  line_seg *all_segs;
  line_seg **last_seg = &all_segs;
  symbolS *force_reset_view;
  std::vector<std::pair<symbolS *, symbolS *>> deferred_views;
  bool unaligned_reported;
  // The last generated entry's file and line, to skip repeats.
  const char *last_generated_file;
  unsigned last_generated_line;
};

struct stab_section
{
  segT stab;
  segT strings;
  fragS *header_frag;
  valueT strings_size;
};

// What the stabs output keeps between statements: the stab sections made,
// the last file and line emitted and the counters of the labels it makes.
struct stabs_state
{
  std::vector<stab_section> stab_sections;
  std::string last_file;
  bool have_last_file;
  std::string last_line_file;
  unsigned last_line;
  bool have_last_line;
  unsigned file_labels, line_labels, endfunc_labels;
  bool void_emitted;
  std::string function_label;
};

struct source_position;
// What the table keeps beside the chain: the name hash, whether the output
// table is installed, the statements that defined equates, the counts the
// statistics print, and the value records of the two built-in symbols.
struct symbol_table_state
{
  htab_table *hash;
  bool frozen;
  // Only equates and forward local labels are noted: few symbols of a run.
  std::unordered_map<const symbolS *, source_position> *positions;
  unsigned long short_created, short_converted;
  symbol_extension dot_extension, absolute_extension;
};

struct section_stack_node;
// The section before the last switch (for .previous), the stack of
// .pushsection, and the section groups by name.
struct section_switch_state
{
  segT previous_section;
  subsegT previous_subsection;
  section_stack_node *section_stack;

  // Group name -> index + 1, and per index the first member section.
  htab_table *group_hash;
  asection **group_heads;
  unsigned group_count, group_room;
};

// The index of sections by key, the file it was built for, and the last
// section it took in.
struct section_lookup_state
{
  htab_table *section_index;
  const oxel *section_index_file;
  asection *last_indexed_section;
};

// The instance counters of the dollar labels ("1$") and of the fb labels
// ("1:", "1b", "1f"; 0-9 in a fixed array), and the buffers their hidden
// names are made in.
struct numeric_label_state
{
  struct
  {
    long *number = nullptr;
    long *instance = nullptr;
    char *defined = nullptr;
    size_t count = 0, capacity = 0;
  } dollar;
  long fb_low[10] = {};
  struct
  {
    long *number = nullptr;
    long *instance = nullptr;
    size_t count = 10, capacity = 0;
  } fb;
  char dollar_name[24] = {}, fb_name[24] = {};
};

// Value expressions refer to other symbols, and a chain of definitions
// written by the input may be as long as the input. The walk keeps the
// symbols still waiting for an operand's value on an explicit stack, so the
// process stack never limits the depth; the limit only stops input that is
// all one chain. A symbol waits for its left operand, then (binary operators)
// for its right one.
enum resolve_stage : unsigned char
{
  AWAIT_LEFT,
  AWAIT_RIGHT,
};

struct resolve_frame
{
  symbolS *symbol;
  symbolS *left_symbol;     // the left operand when the walk began
  valueT value;             // the addend, then what is added to it
  valueT left;              // the left operand's value, once known
  segT final_section;
  // The operator when the walk began: a definition loop met on the way
  // makes the symbol's own expression a constant.
  operatorT op;
  resolve_stage stage;
};

enum fold_stage : unsigned char
{
  FOLD_START,
  FOLD_LEFT,    // the left operand is captured
  FOLD_RIGHT,   // the right operand is captured
};

struct fold_frame
{
  expressionS expr;
  fold_stage stage;
  bool captured;        // whether the operand of the stage was captured
  symbolS *A;           // the left operand as captured
  valueT lv;
  segT ls;
  fragS *lf;
  symbolS *operand;     // the operand being captured
  valueT value;
  segT section;
  fragS *frag;
};

// A symbol whose operands are being cloned for a forward use; its operands
// are cloned in turn, left first, with the walk's stack kept here.
struct clone_frame
{
  symbolS *symbol;
  symbolS *left;
  symbolS *right;
  bool is_forward;
  bool right_pending;   // the left operand is being cloned, the right one is next
};

// The assembler's whole state, by concern. The order of the fields is the
// order of the run: settings, messages, input, sections, symbols, the
// listing, debugging information, writing and the target.
struct tessa_state
{
  // The settings: the options of the run and the target's, set by the
  // command line and the machine directives.
  tessa_run_settings settings;
  ppc_target_options ppc_options;

  // The program: its name, the command line, the inputs and the output file;
  // whether the version banner is out, and whether the notes were released
  // (exit hooks run again after a fatal error inside one).
  tessa_program program;
  bool version_banner_printed;
  bool notes_released;
  // Names and texts that live until the run ends.
  chunk_stack notes;

  // Messages: the counts, the header, the output a fatal error removes, and
  // every crash signal's description, copied at start-up for the crash
  // handler.
  message_state messages;
  char crash_texts[5][64];

  // Input: the file being read, the source stack above it, the scrubber
  // (resumed across the chunks of the one input read at a time) and the
  // source of a scrubbed append under way.
  input_file_state input;
  source_stack_state sources;
  scrub_state scrub;
  scrub_append_source scrubbed_append;
  // What the reader's cursor and limit point at once no input is left (the
  // reader's loop ends at the limit).
  char end_of_input[2] = "\n";
  // The statement reader: character classes, the directive table and what
  // it keeps across lines.
  tessa_reader reader;
  // The open conditional blocks, the directories .include searches, the
  // names for the dependency file and the function .func opened.
  cond_state conditionals;
  std::vector<std::string> include_dirs;
  dependency_state dependencies;
  function_directive_state function_state;
  // The defined macros, and the texts of the last errors of a macro call and
  // a repeat block, shown after the call returns.
  tessa_macros macros;
  std::string macro_call_error;
  std::string repeat_error;
  // The expression reader.
  tessa_expressions expressions;

  // Sections, subsections and frags; .previous, the section stack and the
  // groups; the index of sections by key; whether .ident made the comment
  // section.
  tessa_layout layout;
  section_switch_state switching;
  section_lookup_state lookup;
  bool comment_section_made;

  // Symbols: the chain with the dot and absolute symbols, the name hash and
  // what the table keeps beside the chain, the numeric labels, and the
  // stacks of the value walk, the folds and the clones (kept between walks
  // so that their storage is reused).
  tessa_symbol_chain symbol_chain;
  symbol_table_state symtab;
  numeric_label_state labels;
  std::vector<resolve_frame> resolve_stack;
  std::vector<fold_frame> fold_stack;
  std::vector<clone_frame> clone_stack;

  // The listing: the record of the statement being assembled, or null
  // (frags and symbols note it while they are made); the statement records,
  // the page and the source read back; the end of the expansion statement
  // listed last; what hand-written DWARF-1 told of the high-level source (the
  // line, or -1, and how far a file name's attribute sequence came).
  list_info_type *listing_tail;
  listing_state listing;
  const char *listed_expansion_end;
  int dwarf1_line = -1;
  int dwarf1_file_state;

  // Debugging information: DWARF lines and the compilation directory as the
  // prefix map gives it; call-frame information and what .eh_frame and
  // .debug_frame are being given, with the flag set while the call-frame
  // writer emits (the scanner and the frame relaxation keep out of its
  // way); stabs; the deflate stream and the prefix maps.
  line_info_state lines;
  std::string comp_dir;
  frame_info_state frames;
  frame_sections frames_written;
  bool cfi_writing_frames;
  stabs_state stabs_run;
  debug_stream_state debug_streams;

  // Writing the object file.
  tessa_writing writing;

  // What the PowerPC target keeps while it assembles, and the relocations of
  // the fixup being converted.
  ppc_assembly_state ppc_state;
  arelent *ppc_fix_relocs[3];
};

// The assembler's one mutable global: every module's state is a field of
// it, named where it is used.
extern tessa_state tessa_run;


// What tessa.h declares over the state.
inline bool
is_end_of_statement (int c)
{
  return tessa_run.reader.end_of_statement_class[(unsigned char) c] != 0;
}
inline bool
is_name_beginner (int c)
{
  return (tessa_run.reader.name_char_class[(unsigned char) c] & NAME_BEGINS) != 0;
}
inline bool
is_part_of_name (int c)
{
  return (tessa_run.reader.name_char_class[(unsigned char) c] & NAME_CONTINUES) != 0;
}

inline mri_statement_cut::mri_statement_cut ()
{
  if (tessa_run.settings.mri)
    position = mri_comment_field_cut (&saved);
}

inline bool
listing_wanted ()
{
  return tessa_run.settings.listing_options != 0;
}

// The assembler core's shared declarations: value types, the run settings the
// driver fills from the command line, messages, text buffers, the input layer
// and source stack, the scrubber, the statement reader with its directive table
// and operand scanners, and the notes. The PowerPC target and the ELF object
// format are reached through the plain hook functions of config/tc-ppc.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "atof.h"
#include "chunk-stack.h"
#include "htab.h"
#include "oxel.h"

using valueT = uint64_t;
using addressT = uint64_t;
using offsetT = int64_t;
using segT = asection *;
using subsegT = int;

inline constexpr const char TESSA_VERSION[] = "2.44";
inline constexpr const char TESSA_TARGET_TRIPLE[] = "powerpc64-unknown-freebsd14.4";
inline constexpr const char TESSA_CPU_TYPE[] = "powerpc64";

// ---------------------------------------------------------------------------
// Run settings (driver). Set by the command line before anything else runs.

struct defsym_entry
{
  char *name;
  valueT value;
  defsym_entry *next;
};

// The options of the run, set by the command line (tessa_settings).
struct tessa_run_settings
{
  const char *output_name = "a.out";
  unsigned listing_options = 0;
  const char *listing_file_name = nullptr;
  int listing_lhs_width = 1;
  int listing_lhs_width2 = 1;
  int listing_rhs_width = 100;
  int listing_cont_lines = 4;
  int debug_format = 0;          // 0 none, 2 stabs, 5 DWARF
  bool stabs_extensions = false;
  int dwarf_version = 3;
  int cie_version = -1;
  bool dwarf_sections = false;
  bool sframe = false;
  unsigned compression = 0;
  bool mri = false;
  bool keep_locals = false;
  bool no_scrub = false;
  bool rodata_in_text = false;
  bool no_warnings = false;
  bool fatal_warnings = false;
  bool no_info = false;
  bool keep_bad_output = false;  // -Z
  bool execstack = false;
  bool noexecstack = false;
  bool size_check_warning = false;
  bool elf_stt_common = false;
  bool generate_build_notes = false;
  bool sectname_subst = false;
  bool strip_local_absolute = false;
  bool traditional_format = false;
  bool no_pad_sections = false;
  int multibyte_handling = 0;    // 0 allow, 1 warn, 2 warn for symbols only
  bool statistics = false;
  bool debug_messages = false;   // -D, stored only
  bool no_signed_overflow_warnings = false;  // -J, stored only
  bool verbose = false;          // -v, stored only
  bool alternate_macros = false;
  defsym_entry *defsym_list = nullptr;
};

// The run of the program: its name, the command line, the inputs and the
// output file (program).
struct tessa_program
{
  const char *tessa_program_name = "tessa";
  oxel *tessa_output = nullptr;  // the open output file, or null
  bool keep_output = false;
  int64_t start_time_us = 0;
  // Input names in command-line order; "" stands for standard input.
  char **input_names = nullptr;
  int input_count = 0;
  // The whole command line after @file expansion, for the listing.
  int full_argc = 0;
  char **full_argv = nullptr;
};

// The whole run; never returns (it ends through xquit).
[[noreturn]] void tessa_main (int argc, char **argv);
void print_version_banner ();
void print_usage (FILE *stream);
void output_file_create (const char *name);
void output_file_close ();
void object_file_write ();
void number_to_chars_bigendian (char *buffer, valueT value, int n);
void number_to_chars_littleendian (char *buffer, valueT value, int n);
void print_run_statistics ();
void release_notes_at_exit ();

// The standard sections and the current one (the output file's sections).
segT subseg_enter_named (const char *name, subsegT subseg);
// Whether no subsection of SECTION has received anything yet.
bool subseg_chains_initial (segT section);

// ---------------------------------------------------------------------------
// Messages.

void tessa_warning (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
void tessa_warning_at (const char *file, unsigned line, const char *format, ...)
  __attribute__ ((format (printf, 3, 4)));
void tessa_error (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
void tessa_error_at (const char *file, unsigned line, const char *format, ...)
  __attribute__ ((format (printf, 3, 4)));
void tessa_info_at (const char *file, unsigned line, int depth, const char *format, ...)
  __attribute__ ((format (printf, 4, 5)));
void tessa_notice (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
[[noreturn]] void tessa_fatal_error (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
[[noreturn]] void tessa_internal_error (const char *file, int line, const char *function);
unsigned tessa_warning_count ();
unsigned tessa_error_count ();
void tessa_internal_value_out_of_range (const char *prefix, offsetT value, offsetT min, offsetT max,
                                        const char *file, unsigned line, bool error);
void tessa_value_out_of_range_warning (const char *prefix, offsetT value, offsetT min, offsetT max,
                                       const char *file, unsigned line);
void tessa_value_out_of_range_error (const char *prefix, offsetT value, offsetT min, offsetT max,
                                     const char *file, unsigned line);
void install_crash_handlers ();
void tessa_print_position ();
// The output name the fatal exit and the crash handler may remove: set once
// this run has created the file, cleared when the file must be kept.
void tessa_note_output_created (const char *name);

#define TESSA_ASSERT(cond)                                                                   \
  do                                                                                         \
    if (!(cond))                                                                             \
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);                         \
  while (0)

// ---------------------------------------------------------------------------
// Text buffers.

struct text_buffer
{
  char *data;
  size_t length;
  size_t capacity;
};

void text_buffer_init (text_buffer *buffer);
void text_buffer_init_sized (text_buffer *buffer, size_t capacity);
void text_buffer_release (text_buffer *buffer);
void text_buffer_reset (text_buffer *buffer);
void text_buffer_add_char (text_buffer *buffer, int c);
void text_buffer_add_string (text_buffer *buffer, const char *s);
void text_buffer_add_bytes (text_buffer *buffer, const void *bytes, size_t count);
void text_buffer_append (text_buffer *buffer, const text_buffer *other);
char *text_buffer_terminate (text_buffer *buffer);
size_t text_buffer_skip_blanks (size_t index, const text_buffer *buffer);
size_t text_buffer_skip_comma (size_t index, const text_buffer *buffer);
void text_buffer_append_scrubbed (text_buffer *buffer, const text_buffer *source);
// Makes room for COUNT more bytes (fatal "string buffer overflow" when the size wraps).
void text_buffer_reserve (text_buffer *buffer, size_t count);

// ---------------------------------------------------------------------------
// Input files and the source stack.

enum expansion_kind
{
  EXPANSION_NONE = 0,
  EXPANSION_REPEAT = 1,
  EXPANSION_MACRO = 2,
  EXPANSION_APP = 3,
};

inline constexpr size_t INPUT_CHUNK_SIZE = 32768;

struct input_file_saved;

void input_file_reset ();
void input_file_finish ();
size_t input_file_chunk_size ();
void input_file_open (const char *name, bool preprocess);
char *input_file_next_chunk (char *buffer);
// The name of the file being read (not a name given by a line marker).
const char *input_file_name ();
size_t input_file_read (char *buffer, size_t size);
void input_file_close ();
input_file_saved *input_file_save ();
void input_file_restore (input_file_saved *saved);

void source_stack_init ();
void source_stack_release ();
char *source_open_file (const char *name);
void source_push_file (const char *name, char *resume);
void source_push_text (text_buffer *text, char *resume, expansion_kind kind);
char *source_next_chunk (char **chunk_start);
void source_close_file ();
void source_count_line ();
bool input_file_seen ();
void new_logical_line_flags (const char *name, int line, int flags);
bool logical_line_set (const char *name, int line);
const char *physical_position (unsigned *line);
const char *logical_position (unsigned *line);
const char *tessa_source_position (unsigned *line);
void report_macro_context ();
int source_macro_nesting ();
// Included files being read (not counting the file given to the run).
int source_file_nesting ();

// ---------------------------------------------------------------------------
// Input scrubber.

enum scrub_class : unsigned char
{
  SCRUB_OTHER = 0,
  SCRUB_SYMBOL = 1,
  SCRUB_WHITE = 2,
  SCRUB_SEPARATOR = 3,
  SCRUB_COMMENT = 4,
  SCRUB_LINE_COMMENT = 5,
  SCRUB_SLASH = 6,
  SCRUB_STRING_QUOTE = 8,
  SCRUB_COLON = 9,
  SCRUB_NEWLINE = 10,
  SCRUB_CHAR_QUOTE = 11,
  SCRUB_PARALLEL = 14,
};

struct scrub_save;
using scrub_source_fn = size_t (*) (char *buffer, size_t size);

void scrub_setup ();
size_t scrub_text (scrub_source_fn source, char *out, size_t size, bool check_multibyte);
size_t scrub_pending ();
// Forgets the input still held from a file that is closed before its end
// (after .end), so that the next file does not begin with it.
void scrub_drop_input ();
scrub_save *app_push ();
void app_pop (scrub_save *saved);
bool multibyte_scan (const unsigned char *start, const unsigned char *end, bool warn);
int scrub_escape_value (int letter);

// ---------------------------------------------------------------------------
// Statement reader, directive table and operand scanners.

// The statement reader: where it reads in the current chunk, the character
// classes of the input, and what it keeps across lines. One instance for
// the run (reader): one input stream is read at a time.
struct tessa_reader
{
  char *read_cursor = nullptr;
  char *chunk_limit = nullptr;
  unsigned char end_of_statement_class[256] = {};
  unsigned char name_char_class[256] = {};
  // The characters that stop the plain stretch of a statement: its ends,
  // escapes and quotes, with one test each.
  unsigned char statement_scan_stops[256] = {};
  bool from_string_input = false;
  bool mri_pending_align = false;
  // The chunk start of the current file, from which an APP block reads on.
  char *file_chunk_start = nullptr;
  // The cursor and limit saved while a string is read as input.
  char *saved_cursor = nullptr;
  char *saved_limit = nullptr;
  bool ilp_saved = false;
  char empty_text[1] = {};
  // The label defined at the start of the current line, or null.
  struct symbolS *line_label = nullptr;
  // The directive table, and while a table is installed its name and
  // whether it may replace directives already there.
  htab_table *pseudo_op_hash = nullptr;
  const char *installing_table = nullptr;
  bool duplicates_allowed = false;
};

enum : unsigned char
{
  NAME_CONTINUES = 1,
  NAME_BEGINS = 2,
};

// The reader's character classes (defined with the state, in state.h).
inline bool is_end_of_statement (int c);
inline bool is_name_beginner (int c);
inline bool is_part_of_name (int c);

struct pseudo_op_entry
{
  const char *name;
  void (*handler) (int);
  int argument;
};


void read_source_file (const char *name);
// Takes note of the characters that end statements; after every change of them.
void statement_scan_setup ();
char *scan_statement_end (char *position, bool in_macro);
char *find_statement_end (char *position);
void temp_ilp (char *text);
void restore_ilp ();
void s_end_directive (int);
void emit_line_debug_info ();

void reader_begin ();
void reader_end ();
void pseudo_table_install (const pseudo_op_entry *table);
const pseudo_op_entry *pseudo_op_lookup (const char *name);
void reader_statistics (FILE *stream);

offsetT parse_absolute_value ();
void expect_end_of_statement ();
void skip_to_end_of_statement ();
char *read_symbol_name_copy ();
int string_next_char ();
char *read_quoted_string (int *length);
char *read_c_string_arg (int *length);
char *mri_comment_field_cut (char *saved);
void mri_comment_field_skip (char *position, char saved);
// In MRI mode, cuts the statement at its comment field for the guard's
// lifetime (or until restore).
struct mri_statement_cut
{
  char saved = '\0';
  char *position = nullptr;
  inline mri_statement_cut ();  // in state.h
  ~mri_statement_cut () { restore (); }
  void
  restore ()
  {
    if (position != nullptr)
      mri_comment_field_skip (position, saved);
    position = nullptr;
  }
  mri_statement_cut (const mri_statement_cut &) = delete;
  mri_statement_cut &operator= (const mri_statement_cut &) = delete;
};

char scan_symbol_name (char **start);
char restore_name_delimiter (char c);

// ---------------------------------------------------------------------------
// Notes memory and the string-tuple tables.

// Names and texts that live until the run ends, on the notes stack: nearly
// every module keeps strings there and the run frees them all at once.
void notes_init ();
void *notes_allocate (size_t size);
void *notes_calloc (size_t count, size_t size);
void *notes_copy_bytes (const void *source, size_t length, size_t total);
char *notes_copy_string (const char *s);
char *notes_join (const char *const *strings);
void notes_release (void *pointer);

// One (key, value) entry of a name table.
struct string_tuple
{
  const char *key;
  const void *value;
};

htab_table *string_tuple_table_new (size_t size);
// Inserts ENTRY; an entry of the same key is replaced only when REPLACE is
// set. The previous slot contents (the entry of that key), or null.
void *table_insert_entry (htab_table *table, string_tuple *entry, bool replace);
const void *string_tuple_find (htab_table *table, const char *key);
void table_statistics (FILE *stream, const char *title, htab_table *table);

// ---------------------------------------------------------------------------
// Frags: the bytes of a subsection, a fixed part each with an optional
// variable tail that relaxation sizes.

struct symbolS;
struct fixS;

enum frag_kind : unsigned
{
  fk_dummy = 0,
  fk_fill = 1,
  fk_align = 2,
  fk_align_code = 3,
  fk_align_test = 4,
  fk_org = 5,
  fk_machine = 7,
  fk_space = 8,
  fk_space_nop = 9,
  fk_fill_nop = 10,
  fk_leb128 = 11,
  fk_cfa = 12,
  fk_dwarf_line = 13,
  fk_sframe = 14,
};

struct fragS
{
  addressT address;
  addressT last_address;
  offsetT fixed_size;
  offsetT var_size;
  offsetT var_offset;
  symbolS *var_symbol;
  char *opcode;
  fragS *next;
  const char *file;
  unsigned line;
  void *listing_line;
  uint16_t region;
  unsigned relax_marker : 1;
  unsigned holds_code : 1;
  unsigned insn_offset : 6;
  unsigned kind;
  unsigned subkind;
  char literal[1];
};

// The literal bytes follow the fixed header directly.
inline constexpr size_t FRAG_HEADER_SIZE = 100;

void frags_setup ();
unsigned long frag_count ();
void frag_count_reset ();
fragS *frag_obstack_allocate (chunk_stack *stack, size_t extra);
void frag_ensure_room (size_t n);
void frag_close_to_fill (fragS *frag);
void frag_new (size_t tail_bytes);
addressT frag_now_offset_octets ();
addressT frag_now_offset ();
char *frag_reserve (size_t n);
void frag_put_byte (int byte);
size_t frag_room_left ();
char *frag_finish_variable (frag_kind kind, size_t max_bytes, offsetT var_size, unsigned subkind, symbolS *symbol,
                            offsetT offset, char *opcode);
char *frag_finish_variant (frag_kind kind, size_t max_bytes, offsetT var_size, unsigned subkind, symbolS *symbol,
                           offsetT offset, char *opcode);
void frag_align_fill (int power, int fill, int max_skip);
void frag_align_with_pattern (int power, const char *pattern, size_t length, int max_skip);
void frag_align_code_fill (int power, int max_skip);
// Whether the distance between two frags is known now; *DISTANCE gets how
// far TO lies after FROM beyond what their recorded addresses already say.
bool frag_distance_fixed (const fragS *from, const fragS *to, offsetT *distance);
bool frag_distance_ignoring_align (const fragS *from, const fragS *to, offsetT *distance);
bool frag_position_after (addressT offset2, const fragS *frag2, addressT offset1, const fragS *frag1,
                          offsetT *adjust);

// ---------------------------------------------------------------------------
// Sections and subsections.

// One subsection: its frag chain, frag storage and fixups.
struct frchain
{
  fragS *first_frag;
  fragS *last_frag;
  frchain *next;
  subsegT subsection;
  fixS *first_fixup;
  fixS *last_fixup;
  chunk_stack frags;
  fragS *frag_now;
  void *cfi_state;
  void *insn_analysis_state;
};

enum : unsigned
{
  SEGINFO_FORMAT_BIT = 1u << 0,
  SEGINFO_NO_CONTENTS = 1u << 1,
};

// What the assembler keeps of a section, in its user-data slot.
struct segment_info_type
{
  frchain *first_chain;
  unsigned flags;
  fixS *first_fixup;
  fixS *last_fixup;
  symbolS *section_symbol;
  void *line_state;
  uint64_t format_word;
};

inline segment_info_type *
seg_info (segT section)
{
  return static_cast<segment_info_type *> (section->user_data);
}

// Where the assembler writes: the standard sections of the output, the
// current section, subsection, frag chain and frag. One instance for the
// run (layout), as the assembler writes one output per process.
struct tessa_layout
{
  segT text_section = nullptr;
  segT data_section = nullptr;
  segT bss_section = nullptr;
  segT reg_section = nullptr;
  segT expr_section = nullptr;
  segT absolute_section = &oxel_abs_section;
  segT undefined_section = &oxel_und_section;
  segT now_seg = nullptr;
  subsegT now_subseg = 0;
  frchain *frchain_now = nullptr;
  fragS *frag_now = nullptr;
  fragS zero_address_frag {};
  fragS predefined_address_frag {};
  // The location counter of the absolute section, which has no frag storage.
  addressT absolute_location = 0;
  symbolS *mri_common_symbol = nullptr;
  // Set once the subsections are joined for writing: new fixups then go to
  // the section's list.
  bool frags_chained = false;
  // Where the subsection records live, and the frag that is current before
  // any subsection exists.
  chunk_stack chain_storage {};
  fragS dummy_frag {};
  // The symbol that absolute fixups are made against, once made.
  symbolS *absolute_section_symbol = nullptr;
  // How many frags and fixups were made (for the statistics).
  unsigned long frags_made = 0;
  unsigned long fixups_made = 0;
};

void subsegs_setup ();
// Frees the frag storage of every section of FILE and the chains.
void subsegs_release (chunk_stack **stacks);
chunk_stack **subsegs_collect_storage (oxel *file);
void subseg_note_current (segT section, subsegT subsection);
segT section_lookup_or_create (const char *name, bool force_new);
segT subseg_enter_new_section (const char *name, subsegT subsection);
void subseg_enter (segT section, subsegT subsection);
void subseg_set_rest (segT section, subsegT subsection);
symbolS *section_symbol (segT section);
bool section_is_code (segT section);
bool section_has_contents (segT section);
void section_note_alignment (segT section, int power);
// Allocated but neither loaded nor with contents.
inline bool
section_is_bss_like (segT section)
{
  return (section->flags & ALLOC) != 0 && (section->flags & (LOAD | CONTENTS)) == 0;
}
int section_recorded_alignment (segT section);
void subsegs_statistics (FILE *stream);

// ---------------------------------------------------------------------------
// Fixups: bytes of a frag that depend on a value not known when they were
// emitted, resolved after relaxation or turned into relocations.

struct fixS
{
  fixS *fx_next;
  int16_t fx_pcrel_adjust;
  uint8_t fx_size;
  unsigned fx_pcrel : 1;
  unsigned fx_done : 1;
  unsigned fx_no_overflow : 1;
  unsigned fx_signed : 1;
  unsigned fx_tcbit : 1;
  unsigned fx_tcbit2 : 1;
  unsigned fx_tcbit3 : 1;
  // Set once the target warned about data in code for this fixup.
  unsigned fx_data_warned : 1;
  // Non-zero for an instruction operand (the operand's index).
  uint16_t fx_operand;
  oxel_reloc_code_real_type fx_reloc;
  fragS *fx_frag;
  addressT fx_where;
  symbolS *fx_add_symbol;
  symbolS *fx_sub_symbol;
  offsetT fx_offset;
  valueT fx_dot_value;
  fragS *fx_dot_frag;
  valueT fx_addnumber;
  const char *fx_file;
  unsigned fx_line;
  // The CPU dialect in force when the fixup was made.
  uint64_t fx_dialect;
};

fixS *fix_new_internal (fragS *frag, addressT where, unsigned size, symbolS *add_symbol, symbolS *sub_symbol,
                        offsetT offset, bool pcrel, oxel_reloc_code_real_type reloc, bool at_start);
fixS *fixup_create (fragS *frag, addressT where, unsigned size, symbolS *add_symbol, offsetT offset, bool pcrel,
                    oxel_reloc_code_real_type reloc);
fixS *fixup_create_at_start (fragS *frag, unsigned size, symbolS *add_symbol, offsetT offset, bool pcrel,
                             oxel_reloc_code_real_type reloc);
struct expressionS;
fixS *fixup_from_expression (fragS *frag, addressT where, unsigned size, expressionS *expression, bool pcrel,
                             oxel_reloc_code_real_type reloc);
bool fixup_default_force_reloc (const fixS *fixup);
void report_unresolved_difference (const fixS *fixup);
void adjust_reloc_syms (oxel *file, asection *section, void *data);
void fixups_resolve_section (oxel *file, asection *section, void *data);
void fixup_debug_print (const fixS *fixup);
void fixups_statistics (FILE *stream);
unsigned long fixup_count ();

// ---------------------------------------------------------------------------
// Expressions.

enum class operatorT : unsigned char
{
  illegal,
  absent,
  constant,
  symbol,
  symbol_rva,
  section_index,
  register_,
  big,
  uminus,
  bit_not,
  logical_not,
  multiply,
  divide,
  modulus,
  lshift,
  rshift,
  bit_ior,
  bit_or_not,
  bit_xor,
  bit_and,
  add,
  subtract,
  eq,
  ne,
  lt,
  le,
  ge,
  gt,
  logical_and,
  logical_or,
  index,
  target_first,
  target_last = 62,
  count,
};

struct expressionS
{
  symbolS *left_symbol;
  symbolS *right_symbol;
  offsetT addend;
  operatorT op;
  unsigned is_unsigned : 1;
  unsigned carry_bit : 1;
  unsigned : 6;
  unsigned target_data : 16;
};

enum expr_mode
{
  expr_evaluate = 0,
  expr_normal = 1,
  expr_defer = 2,
  expr_defer_incl_dot = 3,
};

inline constexpr int BIGNUM_LITTLENUMS = 20;
struct expr_origin;
// What the expression reader keeps: the bignum of the last big constant,
// the operator ranks, the nesting depth and where expression symbols came
// from. One instance for the run (expressions).
struct tessa_expressions
{
  uint16_t bignum_buffer[BIGNUM_LITTLENUMS + 6] = {};
  int bignum_count = 0;
  unsigned char operator_rank[static_cast<int> (operatorT::count)] = {};
  int expr_depth = 0;
  bool expr_too_deep = false;
  expr_origin *origins = nullptr;
  // The float read last (its storage is the bignum buffer).
  FLONUM_TYPE shared_flonum {};
};

void expr_reset ();
void expr_release ();
void expr_rank_defaults ();
void expr_set_rank (operatorT op, int rank);
segT expr_parse_ranked (int rank, expressionS *result, expr_mode mode);
segT expr_parse_operand (expressionS *result, expr_mode mode);
operatorT expr_scan_operator (int *length);
void integer_constant (int radix, expressionS *result);
// A float constant after its 0<letter> prefix: big with addend -1.
void expr_parse_float (expressionS *result);
offsetT expr_parse_single_number ();
symbolS *symbol_for_expression (expressionS *expression);
bool expr_symbol_origin (symbolS *symbol, const char **file, unsigned *line);
symbolS *expr_constant_symbol (valueT value);
bool expr_try_resolve (expressionS *expression);
// OP (a binary operator other than eq and ne) on two values; a divisor of 0
// must have been replaced by the caller, shift counts of 64 or more give 0.
valueT expr_apply_binary (operatorT op, valueT left, valueT right);
void expr_fold_equated_register (expressionS *expression);
valueT bignum_low_word ();
valueT bignum_low_quad ();
// Reads a whole expression in normal mode (rank 0).
inline segT
expression (expressionS *result)
{
  return expr_parse_ranked (0, result, expr_normal);
}

// ---------------------------------------------------------------------------
// Symbols.

enum symbol_flag : uint16_t
{
  SF_SHORT_FORM = 1u << 0,
  SF_WRITTEN = 1u << 1,
  SF_RESOLVED = 1u << 2,
  SF_RESOLVING = 1u << 3,
  SF_USED_IN_RELOC = 1u << 4,
  SF_USED = 1u << 5,
  SF_VOLATILE = 1u << 6,
  SF_FORWARD_REFERENCE = 1u << 7,
  SF_FORWARD_DONE = 1u << 8,
  SF_IN_MRI_COMMON = 1u << 9,
  SF_WEAKREFR = 1u << 10,
  SF_WEAKREFD = 1u << 11,
  SF_OMITTED = 1u << 12,
  SF_MULTIBYTE_NOTED = 1u << 13,
};

struct symbol_extension
{
  expressionS value;
  symbolS *next;
  symbolS *previous;
  unsigned char format_part[24];
};

// The short local form uses the same five words: the object symbol's place
// holds the section and the extension's place the value.
struct symbolS
{
  uint16_t flags;
  uint32_t hash;
  const char *name;
  fragS *frag;
  union
  {
    asymbol *object_symbol;
    asection *section;
  };
  union
  {
    symbol_extension *extension;
    valueT value;
  };
};

// The chain of the symbols in the output's order, the location counter's
// symbol and the absolute one. One instance for the run (symbol_chain), as
// the output has one symbol table.
struct tessa_symbol_chain
{
  symbolS *symbol_root = nullptr;
  symbolS *symbol_last = nullptr;
  symbolS dot_symbol {};
  symbolS absolute_symbol {};
  // Set while the symbols' final values are worked out for writing.
  bool symbols_finalising = false;
};

// The name of expression and temporary symbols: "L0" and the byte 1.
extern const char FAKE_LABEL_NAME[];

void symbol_table_begin ();
void symbol_table_end ();
void dot_symbol_setup ();
char *save_symbol_name (const char *name);
symbolS *symbol_create_unchained (const char *name, segT section, fragS *frag, valueT value);
symbolS *symbol_create_chained (const char *name, segT section, fragS *frag, valueT value);
symbolS *local_symbol_create (const char *name, segT section, fragS *frag, valueT value);
void local_symbol_convert (symbolS *symbol);
void symbol_hash_enter (symbolS *symbol);
symbolS *symbol_lookup (const char *name);
symbolS *symbol_lookup_exact (const char *name);
symbolS *symbol_lookup_or_create (const char *name);
// As symbol_lookup, but a weak-reference target keeps its mark.
symbolS *symbol_lookup_keeping_mark (const char *name);
symbolS *symbol_make_undefined (const char *name);
symbolS *temp_symbol_at (segT section, fragS *frag, valueT value);
symbolS *symbol_clone (symbolS *symbol, bool replace);
// The statement that defined a symbol by an expression, or that first named
// a local label: messages given once values are final point there.
void symbol_note_position (const symbolS *symbol, bool replace);
bool symbol_position (const symbolS *symbol, const char **file, unsigned *line);
// How long a chain of symbols defined through one another may be.
inline constexpr int SYMBOL_CHAIN_LIMIT = 250000;
// An error about SYMBOL at its noted statement, else at the current position.
void symbol_error (const symbolS *symbol, const char *format, ...) __attribute__ ((format (printf, 2, 3)));
void symbol_append (symbolS *symbol, symbolS *after, symbolS **root, symbolS **last);
void symbol_insert (symbolS *symbol, symbolS *before, symbolS **root, symbolS **last);
void symbol_remove (symbolS *symbol, symbolS **root, symbolS **last);
symbolS *symbol_next (symbolS *symbol);
symbolS *symbol_previous (symbolS *symbol);
void verify_symbol_chain (symbolS *root, symbolS *last);
bool symbol_is_chained (symbolS *symbol, symbolS *root, symbolS *last);
bool symbol_is_shadow (symbolS *symbol);
void symbol_table_statistics (FILE *stream);

valueT resolve_symbol_value (symbolS *symbol);
void report_op_error (symbolS *symbol, symbolS *left, operatorT op, symbolS *right);
valueT symbol_value_for_output (symbolS *symbol, const char *file, unsigned line);
valueT symbol_value_of (symbolS *symbol);
bool symbol_capture_value (symbolS **symbol, valueT *value, segT *section, fragS **frag);
void local_symbols_resolve_all ();
bool dollar_label_is_defined (long n);
void dollar_label_define (long n);
void dollar_labels_forget ();
const char *dollar_label_make_name (long n, int augend);
void fb_label_advance (long n);
const char *fb_label_make_name (long n, int augend);
const char *local_label_display_name (const char *name);
symbolS *symbol_clone_for_forward_use (symbolS *symbol, bool is_forward);

void symbol_store_value (symbolS *symbol, valueT value);
expressionS *symbol_value_expr (symbolS *symbol);
void symbol_store_value_expr (symbolS *symbol, const expressionS *expression);
segT symbol_section_of (const symbolS *symbol);
void S_SET_SEGMENT (symbolS *symbol, segT section);
fragS *symbol_frag_of (const symbolS *symbol);
void symbol_store_frag (symbolS *symbol, fragS *frag);
const char *symbol_name_of (const symbolS *symbol);
bool symbol_is_defined (const symbolS *symbol);
bool symbol_is_equated (const symbolS *symbol);
bool symbol_is_equated_for_reloc (const symbolS *symbol);
bool symbol_is_common (const symbolS *symbol);
bool symbol_is_debug (const symbolS *symbol);
bool S_IS_EXTERNAL (const symbolS *symbol);
bool symbol_is_weak (const symbolS *symbol);
bool symbol_is_local (const symbolS *symbol);
bool symbol_forces_reloc (const symbolS *symbol, bool strict);
bool symbol_is_resolved (const symbolS *symbol);
bool symbol_is_used (const symbolS *symbol);
void symbol_note_use (symbolS *symbol);
bool symbol_is_volatile (const symbolS *symbol);
void symbol_mark_volatile (symbolS *symbol);
bool symbol_is_forward_ref (const symbolS *symbol);
void symbol_mark_forward_ref (symbolS *symbol);
void symbol_clear_weakref_target (symbolS *symbol);
void symbol_set_weakref_target (symbolS *symbol);
void symbol_set_weakref_alias (symbolS *symbol);
void symbol_clear_volatile (symbolS *symbol);
void symbol_inherit_attributes (symbolS *to, symbolS *from);
void symbol_make_global (symbolS *symbol);
void symbol_make_local_binding (symbolS *symbol);
// Marks SYMBOL as reached by a thread-local relocation; a function, or a
// symbol defined outside a thread-local section, is an error.
void symbol_make_thread_local (symbolS *symbol);
bool symbol_table_frozen ();
// After the output symbol table is installed nothing joins the chain.
void symbol_table_freeze ();
asymbol *symbol_object_sym (symbolS *symbol);
void symbol_store_object_sym (symbolS *symbol, asymbol *object);
bool symbol_is_reloc_used (const symbolS *symbol);
void symbol_note_reloc_use (symbolS *symbol);
bool symbol_is_weakref_alias (const symbolS *symbol);
bool symbol_is_weakref_target (const symbolS *symbol);
bool symbol_is_section_symbol (const symbolS *symbol);
bool symbol_is_register (const symbolS *symbol);
void symbol_set_here (symbolS *symbol);
// Sets the location symbol here unless it is here already.
void dot_symbol_follow ();
void symbol_get_frag_and_value (const symbolS *symbol, fragS **frag, valueT *value);
symbolS *temp_symbol_here ();
// Defines a label at the current location.
symbolS *define_label (const char *name);

// Assignments.
void assign_symbol_value (char *name, int mode);
void set_symbol_from_expression (symbolS *symbol);
void symbol_detach_frag (symbolS *symbol);
// After a name: steps past a ',', or reports "expected comma after" and
// skips the statement (false).
bool expect_comma_after_name (const char *name);
void s_set_directive (int mode);
void s_weakref (int);
// Reads "name [,] size" and what PLACE reads; the symbol, or null after an
// error (the statement was then skipped).
symbolS *common_symbol_directive (int parameter, symbolS *(*place) (int, symbolS *, addressT));
void s_comm_directive (int);
void s_common_mri_syntax (int);
// A comma and an alignment after a size: the alignment (its power of two
// with BYTE_ALIGNMENT), or -1 after an error.
offsetT parse_common_alignment (int byte_alignment);
// Allocates SYMBOL in .bss with SIZE bytes at 2**POWER.
void bss_place_symbol (symbolS *symbol, addressT size, int power);
symbolS *lcomm_place (int needs_alignment, symbolS *symbol, addressT size);
void s_lcomm_directive (int);
void s_lsym_directive (int);
void s_global_directive (int);

// Data.
// A missing operand, a float or a register as a datum: the message, and the
// constant that is stored instead.
void data_operand_defaults (expressionS *expression);
// Both answer the fixup they made, null when the value was stored.
fixS *emit_expression_reloc (expressionS *expression, unsigned n, oxel_reloc_code_real_type code);
fixS *emit_expression_fixup (expressionS *expression, unsigned n, fragS *frag, char *place,
                            oxel_reloc_code_real_type code);
void emit_data_list (unsigned size, bool rva);
void s_integer_data_directive (int size);
void s_text_directive (int);
void s_data_directive (int);
void s_rva_directive (int size);
void s_float_directive (int type);
void s_float_fill_directive (int type);
int float_size_of_type (int type);
int parse_float_literal (int type, char *buffer);

// Strings and LEB128.
void s_string_directive (int argument);
void stringer_append_char (int c, int width);
void s_leb128_directive (int is_signed);
void emit_leb128_expr (expressionS *expression, bool is_signed);
int leb128_length (valueT value, bool is_signed);
int leb128_encode (char *out, valueT value, bool is_signed);
int bignum_leb128_encode (char *out, int count, bool is_signed);
void s_base64_directive (int);

// Space, fill, alignment and the location counter.
void s_space_directive (int element);
void s_fill_directive (int);
void s_align_power_directive (int width);
void s_align_bytes_directive (int width);
void align_with_fill (int power, const char *pattern, size_t length, int max_skip);
void s_org_directive (int);
segT parse_address_expression (expressionS *expression);
void set_location_counter (segT section, expressionS *expression, int fill);
void s_nop_directive (int);
void s_nops_directive (int);
void s_struct_directive (int);

// Conditional assembly.
void s_if (int op);
void s_ifdef (int negate);
void s_ifb (int test_blank);
void s_ifc (int negate);
void s_ifeqs (int negate);
void s_elseif (int op);
void s_else (int);
void s_endif (int);
// Whether the statement at the read cursor lies in a block a conditional skips.
bool conditional_skipping ();
void cond_check_unterminated (int level);
void cond_leave_macro (int level);

// Macros and repeat blocks.
struct macro_definition;
// The defined macros and the counters of their expansions. One instance for
// the run (macros): macros are defined for the rest of the assembly.
struct tessa_macros
{
  bool macro_alternate_syntax = false;
  bool macros_defined = false;
  std::unordered_map<std::string, std::unique_ptr<macro_definition>> macro_table;
  unsigned macro_expansion_number = 0;
  unsigned local_label_counter = 0;
};
bool collect_nested_block (const char *begin, const char *end, text_buffer *out, int (*get_line) (text_buffer *));
// The name the new macro is kept under, or null after an error.
const char *macro_define (const char *line_text, const char *label, int (*get_line) (text_buffer *));
// False when STATEMENT is no macro call; otherwise the expansion is in
// EXPANSION and *ERROR_TEXT is null or what went wrong.
bool macro_try_expand (const char *statement, text_buffer *expansion, const char **error_text);
const char *macro_expand_repeat_list (bool per_character, const char *line, text_buffer *out,
                                      int (*get_line) (text_buffer *));
void macro_purge (const char *name);
// Removes a macro without a message.
void macro_forget (const char *name);
void macro_table_free ();

// Inclusion and repetition.
void include_path_init ();
void include_path_add (const char *directory);
int read_body_line (text_buffer *buffer);
int read_body_line_in_macro (text_buffer *buffer);
void s_include_directive (int);
void s_incbin_directive (int);
void s_rept_directive (int with_counter);
void do_repeat (size_t count, const char *start, const char *end, const char *marker);
void s_irp_directive (int per_character);
void s_macro_directive (int);
void s_exitm_directive (int);
void s_purgem_directive (int);
void s_altmacro_directive (int on);
void s_stray_end_directive (int is_endr);
// The label defined at the start of the current line, or null.
symbolS *reader_line_label ();

// Messages, positions and the remaining generic directives.
void s_err_directive (int);
void s_error_warning_directive (int is_error);
void s_fail_directive (int);
void s_print_directive (int);
void s_abort_directive (int);
void s_ignored_directive (int);
void s_file_directive (int);
void s_linefile_directive (int);
void s_func_directive (int is_end);
void s_linkonce_directive (int);
void s_mri_directive (int);
void reader_release_func_names ();

// A relocation asked for by .reloc: first its place and symbol as the
// source gave them, then (once symbols are final) the section, offset and
// object symbol it is written with.
struct explicit_reloc
{
  explicit_reloc *next;
  symbolS *place;
  const reloc_howto_type *howto;
  symbolS *symbol;
  offsetT addend;
  const char *file;
  unsigned line;
  segT section;
  addressT offset;
};
// What writing the object file keeps: the relocations .reloc asked for,
// newest first, and whether section sizes stay unrounded (the option for
// unpadded sections, or errors before the subsections were finished). One
// instance for the run (writing).
struct tessa_writing
{
  explicit_reloc *explicit_relocs = nullptr;
  bool no_section_padding = false;
};
void s_reloc_directive (int);

// Layout and writing.
void section_finish_subsections (segT section);
fragS *chain_frchains_together_1 (segT section, frchain *first);
bool section_relax (fragS *first, segT section, int pass);
// Relaxes every section until no address moves (a bounded number of passes).
void relax_all_sections ();
void size_seg (oxel *file, asection *section, void *data);

// ---------------------------------------------------------------------------
// Listings: during assembly each statement gets a record tied to its frags;
// the listing is written once at the end by reading the sources again.

enum : unsigned
{
  LIST_OPT_SOURCE = 1,
  LIST_OPT_SYMBOLS = 2,
  LIST_OPT_NOFORM = 4,
  LIST_OPT_HLL = 8,
  LIST_OPT_NODEBUG = 16,
  LIST_OPT_NOCOND = 32,
  LIST_OPT_MACEXP = 64,
  LIST_OPT_GENERAL = 128,
  LIST_OPT_GINSN = 256,
};

struct list_info_type;

void listing_note_line (const char *text);
void listing_note_source_line (unsigned line);
void listing_note_source_file (const char *name);
void listing_note_warning (const char *text);
void listing_note_error (const char *text);
void listing_set_file_name (const char *name);
void listing_list (int on);
void listing_eject (int);
void listing_nopage (int);
void listing_psize (int width_only);
void listing_title (int depth);
void listing_write (const char *name, int argc, char **argv);
// Whether a string now emitted names the high-level source file (DWARF-1).
bool dwarf1_file_name_follows ();
// Whether the writer keeps generated fill bytes in their frags for the
// listing (defined with the state, in state.h).
inline bool listing_wanted ();

// Make dependency files (--MD).
void dependency_file_set (const char *name);
void dependency_note (const char *name);
void dependency_emit_name (FILE *stream, const char *name, char spacer);
void dependency_write ();

// Debug-section compression streams and the debug prefix map.
void *debug_compress_begin (bool use_zstd);
long debug_compress_feed (bool use_zstd, void *context, const char **input, size_t *input_count, char **output,
                          size_t *output_room);
// -1 error, 0 done (the context is released), 1 more room needed.
int debug_compress_end (bool use_zstd, void *context, char **output, size_t *output_room, long *produced);
// Releases a context whose stream is given up after an error.
void debug_compress_abandon (bool use_zstd, void *context);
void debug_prefix_map_add (const char *argument);
// A heap copy of NAME with the newest matching prefix replaced.
char *debug_path_remap (const char *name);

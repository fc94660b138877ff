// The assembler's state, by concern. A process assembles once, so the state
// is one record, tessa_run, with a field per concern; the modules reach each
// field through a reference of the name they have always used
// (tessa_settings, layout, reader, ppc_state...), so that what a pass reads
// or writes is named as a part of this record. The references are constant
// expressions: an access through one costs no more than one through a
// variable of its own.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "tessa.h"

struct list_info_type;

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

// @@types

// The assembler's whole state.
struct tessa_state
{
  // The settings: the options of the run and the target's, set by the
  // command line and the machine directives.
  tessa_run_settings settings;
  ppc_target_options ppc_options;
  // The program: its name, the command line, the inputs and the output file.
  tessa_program program;
  // Names and texts that live until the run ends.
  chunk_stack notes;
  // The statement reader: character classes, the directive table and what
  // it keeps across lines.
  tessa_reader reader;
  // Sections, subsections and frags.
  tessa_layout layout;
  // The expression reader.
  tessa_expressions expressions;
  // The symbol chain with the dot and absolute symbols.
  tessa_symbol_chain symbol_chain;
  // The defined macros.
  tessa_macros macros;
  // The listing record of the statement being assembled, or null: frags and
  // symbols note it while they are made.
  list_info_type *listing_tail;
  // Set while the call-frame writer emits: the scanner and the frame
  // relaxation keep out of its way.
  bool cfi_writing_frames;
  // Writing the object file.
  tessa_writing writing;
  // What the PowerPC target keeps while it assembles.
  ppc_assembly_state ppc_state;
  // Messages: the counts, the header, the output a fatal error removes.
  message_state messages;
  // Input: the open conditional blocks.
  cond_state conditionals;
  // Input: the file being read.
  input_file_state input;
  // Input: the names for the dependency file.
  dependency_state dependencies;
  // Input: the scrubber, resumed across the chunks of the one input read at a time.
  scrub_state scrub;
  // Input: the source of the scrubbed append under way.
  scrub_append_source scrubbed_append;
  // The function .func opened.
  function_directive_state function_state;
  // Debugging sections: the deflate stream and the prefix maps.
  debug_stream_state debug_streams;
  // @@fields
};

// The assembler's one mutable global: every module's state is a field of it.
extern tessa_state tessa_run;

inline constexpr tessa_run_settings &tessa_settings = tessa_run.settings;
inline constexpr ppc_target_options &ppc_options = tessa_run.ppc_options;
inline constexpr tessa_program &program = tessa_run.program;
inline constexpr chunk_stack &notes = tessa_run.notes;
inline constexpr tessa_reader &reader = tessa_run.reader;
inline constexpr tessa_layout &layout = tessa_run.layout;
inline constexpr tessa_expressions &expressions = tessa_run.expressions;
inline constexpr tessa_symbol_chain &symbol_chain = tessa_run.symbol_chain;
inline constexpr tessa_macros &macros = tessa_run.macros;
inline constexpr list_info_type *&listing_tail = tessa_run.listing_tail;
inline constexpr bool &cfi_writing_frames = tessa_run.cfi_writing_frames;
inline constexpr tessa_writing &writing = tessa_run.writing;
inline constexpr ppc_assembly_state &ppc_state = tessa_run.ppc_state;

// What tessa.h declares over the state.
inline bool
is_end_of_statement (int c)
{
  return reader.end_of_statement_class[(unsigned char) c] != 0;
}
inline bool
is_name_beginner (int c)
{
  return (reader.name_char_class[(unsigned char) c] & NAME_BEGINS) != 0;
}
inline bool
is_part_of_name (int c)
{
  return (reader.name_char_class[(unsigned char) c] & NAME_CONTINUES) != 0;
}

inline mri_statement_cut::mri_statement_cut ()
{
  if (tessa_settings.mri)
    position = mri_comment_field_cut (&saved);
}

inline bool
listing_wanted ()
{
  return tessa_settings.listing_options != 0;
}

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

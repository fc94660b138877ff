// The script scanner and the parser of the script language's six modes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lang.h"

// Token codes. Single characters stand for themselves.
enum zelk_token : int
{
  TOK_EOF = 0,
  INT = 258,
  NAME, LNAME, VERS_TAG, VERS_IDENTIFIER, END, NEWLINE,
  PLUSEQ, MINUSEQ, MULTEQ, DIVEQ, LSHIFTEQ, RSHIFTEQ, ANDEQ, OREQ, XOREQ,
  OROR, ANDAND, EQ, NE, LE, GE, LSHIFT, RSHIFT,
  // Keywords.
  MEMORY, REGION_ALIAS, ZELK_FEATURE, VERSIONK, ENTRY, MAP, TARGET_K, SEARCH_DIR, OUTPUT, INPUT, GROUP_K,
  FORCE_COMMON_ALLOCATION, FORCE_GROUP_ALLOCATION, INHIBIT_COMMON_ALLOCATION, SECTIONS, INSERT_K, AFTER,
  BEFORE, STARTUP, OUTPUT_FORMAT, OUTPUT_ARCH, HLL, SYSLIB, FLOAT, NOFLOAT, PHDRS, ORIGIN, LENGTH, ADDR,
  LOADADDR, ALIGNOF, MIN_K, DEFINED, SEGMENT_START, SIZEOF, ONLY_IF_RO, ONLY_IF_RW, SPECIAL, SUBALIGN, BLOCK,
  BIND, ALIGN_K, DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END, DATA_SEGMENT_END, ABSOLUTE, MAX_K, LOG2CEIL,
  NEXT, SIZEOF_HEADERS, NOCROSSREFS, NOCROSSREFS_TO, OVERLAY, ALIGN_WITH_INPUT, CONSTANT, NOLOAD, READONLY_K,
  DSECT, COPY, INFO, TYPE, ASSERT_K, AT, HIDDEN, PROVIDE, PROVIDE_HIDDEN, INCLUDE, AS_NEEDED,
  CREATE_OBJECT_SYMBOLS, CONSTRUCTORS, FILL, QUAD, SQUAD, LONG, SHORT, BYTE, ASCIZ, LINKER_VERSION,
  SORT_BY_NAME, SORT_BY_ALIGNMENT, SORT_BY_INIT_PRIORITY, SORT_NONE, REVERSE, INPUT_SECTION_FLAGS, KEEP_K,
  EXCLUDE_FILE, EXTERN, ENDWORD, ALIGNMOD, CHIP, BASE, ALIAS, TRUNCATE, LOAD_K, PUBLIC, ORDER, NAMEWORD,
  FORMAT, CASE, START, SECT, LIST, GLOBAL, LOCAL,
  // Start tokens of the six modes.
  INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_VERSION_SCRIPT, INPUT_SECTION_ORDERING_SCRIPT, INPUT_DYNAMIC_LIST,
  INPUT_DEFSYM,
  // Value of relative expression nodes.
  REL,
};

enum zelk_parser_mode : int
{
  PARSE_NONE = 0,
  PARSE_SCRIPT = 1,
  PARSE_MRI = 2,
  PARSE_VERSION = 3,
  PARSE_SECTION_ORDERING = 4,
  PARSE_DYNAMIC_LIST = 5,
  PARSE_DEFSYM = 6
};

struct zelk_token_value
{
  struct
  {
    oxel_vma value;
    const char *str;
  } integer;
  const char *name;
};

// Reading scripts: the lexer's nested inputs and start states, and the
// parser's lookahead and nesting.
enum lex_state : uint8_t
{
  S_INITIAL,
  S_SCRIPT,
  S_INPUTLIST,
  S_EXPRESSION,
  S_MRI,
  S_WILD,
  S_VERS_START,
  S_VERS_SCRIPT,
  S_VERS_NODE
};

constexpr int MAX_INCLUDE_DEPTH = 10;
constexpr int MAX_STATE_DEPTH = 64;
constexpr int MAX_PARSE_CONTEXTS = 20;

// One nested input of the lexer: a file or a string, and where it is.
struct input_level
{
  std::string text;
  size_t pos;
  const char *name;
  int saved_lineno;
  bool saved_sysrooted;
  FILE *file;
};

struct zelk_script_reader
{
  zelk_token_value yylval;               // the value of the last token
  int lineno;                            // its line
  int parser_input;                      // the start token of the next parse
  input_level levels[MAX_INCLUDE_DEPTH];
  int level_count;
  lex_state state = S_INITIAL;
  lex_state state_stack[MAX_STATE_DEPTH];
  int state_depth;
  int vers_node_nesting;
  // Where the last token started, for the push-back.
  size_t token_start;
  int token_start_line;
  FILE *last_script_file;
  // The outermost level just finished: messages about its end still name it.
  const char *ended_name;
  // The dynamic-list target of the next dynamic-list parse.
  struct oxel_version_tree **dynamic_list_target;
  int tok;
  bool have_tok;
  // Whether the lookahead came from the text (and so can be scanned again).
  bool tok_rescannable;
  zelk_token_value tok_value;
  size_t nest_entries;
  const char *contexts[MAX_PARSE_CONTEXTS];
  int context_count;
};

// Scanner.
int yylex ();
void ldlex_script ();
void ldlex_inputlist ();
void ldlex_expression ();
void ldlex_mri_script ();
void ldlex_wild ();
void ldlex_version_script ();
void ldlex_version_file ();
void ldlex_popstate ();
void ldlex_backup ();
void ldlex_reset ();
void lex_push_file (FILE *file, const char *name, bool sysrooted);
void lex_redirect (const char *string, const char *fake_filename, unsigned count);
const char *ldlex_filename ();
// The text of the most recent script file opened, for --verbose.
FILE *ldlex_current_file ();
// Whether a whole include level was read (the scanner is at its end).
bool ldlex_at_end ();

// Reports a syntax error at the scanner's position and stops.
[[noreturn]] void zelk_syntax_error (const char *message);

// The parser's token helpers, for the command-script parser: the lookahead,
// consuming it, consuming it when it is T, a NAME (or a syntax error), the
// lookahead's integer value, and an expression.
int zelk_token_peek ();
void zelk_token_next ();
bool zelk_token_accept (int t);
const char *zelk_token_name ();
oxel_vma zelk_token_integer ();
etree_type *zelk_parse_expression ();
// Parses the commands of a command script, then builds its sections.
void zelk_mri_script ();
// Forgets the records of earlier command scripts (for a fresh statement tree).
void zelk_mri_reset ();

// Parser: parses the whole input pushed by the caller in the mode set.
int yyparse ();
// Parses one mode over a stream or a text, as the driver and options do.
void zelk_parse_file (FILE *file, const char *name, zelk_parser_mode mode);
void zelk_parse_string (const char *text, const char *name, unsigned line, zelk_parser_mode mode);

struct zelk_version_list;

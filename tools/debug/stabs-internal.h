// The stabs reader's state and the parsers its files share.
#pragma once

#include <cstdint>

#include "stabs.h"

inline constexpr unsigned STABS_TYPE_BLOCK_SLOTS = 16;
inline constexpr unsigned STABS_XCOFF_TYPES = 34;
// How deeply one stab string may nest type definitions inside one another;
// real compilers stay far below it, and it keeps a hostile string from
// exhausting the stack.
inline constexpr unsigned STABS_MAX_TYPE_DEPTH = 400;

struct stabs_type_block
{
  stabs_type_block *next;
  int base_index;
  debug_type *slots[STABS_TYPE_BLOCK_SLOTS];
};

struct stabs_include_file
{
  stabs_include_file *next;
  stabs_include_file *next_stack;
  const char *name;
  uint64_t hash;
  unsigned file_number;
  stabs_type_block *types;
};

struct stabs_pending_variable
{
  stabs_pending_variable *next;
  const char *name;
  debug_type *type;
  debug_var_kind kind;
  uint64_t val;
};

struct stabs_undefined_tag
{
  stabs_undefined_tag *next;
  const char *name;
  debug_type_kind kind;
  debug_type *slot;
  debug_type *type;
};

struct stabs_reader
{
  oxel *file;
  bool in_sections;
  asymbol **symbols;
  int64_t symcount;
  char *so_string;
  uint64_t so_value;
  uint64_t file_start_offset;
  uint64_t function_start_offset;
  int gcc_compiled;
  bool n_opt_found;
  const char *main_filename;
  stabs_include_file *bincl_stack;
  stabs_include_file *bincl_list;
  bool within_function;
  uint64_t function_end;
  int block_depth;
  stabs_pending_variable *pending;
  unsigned files;
  stabs_type_block **file_types;
  debug_type *xcoff_types[STABS_XCOFF_TYPES];
  stabs_undefined_tag *tags;
  bool self_crossref;
  // Nesting of stabs_parse_type calls within the current string.
  unsigned type_depth;
};

// A type number: (file number, index).
struct stabs_type_number
{
  int file;
  int index;
};

void stabs_bad_stab (const char *text);
void stabs_warning (const char *message, const char *text);

uint64_t stabs_parse_number (const char **pp, bool *poverflow, const char *end);
[[nodiscard]] bool stabs_parse_type_number (const char **pp, stabs_type_number *number, const char *end);
debug_type *stabs_lookup_type (debug_handle *handle, stabs_reader *reader, stabs_type_number number);
// The tag named by LENGTH bytes of TEXT: the model's, or the undefined tag
// that stands for it until it is defined (of KIND when that is known).
debug_type *stabs_tagged_type_ref (debug_handle *handle, stabs_reader *reader, const char *text, size_t length,
                                   debug_type_kind kind);
// Argument types of a stub method from its physical name, null-terminated
// in the model's arena, with *VARARGS; null after a message. Itanium names
// ("_Z...") and the older mangling (NAME_LENGTH: the length of the method
// name that starts the physical name, or 0).
debug_type **stabs_v3_method_arguments (debug_handle *handle, stabs_reader *reader, const char *physname,
                                        bool *varargs);
debug_type **stabs_classic_signature (debug_handle *handle, stabs_reader *reader, const char *physname,
                                      size_t name_length, bool *varargs);
debug_type *stabs_parse_type (debug_handle *handle, stabs_reader *reader, const char *type_name,
                              const char **pp, debug_type ***slotp, const char *end);
debug_type *stabs_parse_aggregate_type (debug_handle *handle, stabs_reader *reader, const char *tagname,
                                        const char **pp, bool structp, stabs_type_number defined,
                                        const char *end);
// An int read from TEXT as the C library's atoi would for values in range;
// outside it the "numeric overflow" warning and false.
[[nodiscard]] bool stabs_checked_int (const char *text, int *value);

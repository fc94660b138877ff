// Records of the DWARF version 1 line lookup: the ".debug" section is a run
// of length-prefixed entries linked by sibling offsets, and ".line" holds
// one plain array of (line, address) rows per compilation unit. Only units
// and functions are kept; both are read as queries need them.
#pragma once

#include "oxel-internal.h"

struct oxel_dwarf1_line
{
  uint64_t address;
  uint64_t line;
};

struct oxel_dwarf1_function
{
  oxel_dwarf1_function *previous;
  const char *name;
  oxel_vma low;
  oxel_vma high;                // exclusive
};

struct oxel_dwarf1_cu
{
  oxel_dwarf1_cu *previous;     // the unit read before this one
  const char *name;
  oxel_vma low;
  oxel_vma high;                // exclusive
  bool has_line_table;
  bool lines_read;
  uint64_t line_table_offset;   // in ".line"
  const oxel_byte *first_child; // null when the unit has no children
  uint64_t line_count;
  oxel_dwarf1_line *lines;      // on the file's arena
  oxel_dwarf1_function *newest_function;
};

// One file's lookup state, on its arena; the section buffers are heap
// blocks that the release frees.
struct oxel_dwarf1_state
{
  oxel *file;
  asymbol **symbols;
  oxel_dwarf1_cu *newest_unit;
  oxel_byte *debug;             // null: the file has no usable ".debug"
  const oxel_byte *debug_end;
  oxel_byte *line;
  const oxel_byte *line_end;
  bool line_fetched;
  const oxel_byte *next_entry;  // the first entry no query has read yet
};

// One decoded entry; names point into the ".debug" buffer.
struct oxel_dwarf1_entry
{
  uint32_t length;
  uint32_t sibling;             // offset in ".debug", 0 for none
  oxel_vma low;
  oxel_vma high;
  uint32_t line_table_offset;
  const char *name;
  bool has_line_table;
  uint16_t tag;
};

// Entry tags the lookup keeps.
inline constexpr uint16_t DWARF1_TAG_ENTRY_POINT = 0x0003;
inline constexpr uint16_t DWARF1_TAG_GLOBAL_SUBROUTINE = 0x0006;
inline constexpr uint16_t DWARF1_TAG_COMPILE_UNIT = 0x0011;
inline constexpr uint16_t DWARF1_TAG_SUBROUTINE = 0x0014;
inline constexpr uint16_t DWARF1_TAG_INLINED_SUBROUTINE = 0x001d;

// Attributes the lookup takes; the low four bits of a code are its form.
inline constexpr uint16_t DWARF1_AT_SIBLING = 0x0012;
inline constexpr uint16_t DWARF1_AT_NAME = 0x0038;
inline constexpr uint16_t DWARF1_AT_STMT_LIST = 0x0106;
inline constexpr uint16_t DWARF1_AT_LOW_PC = 0x0111;
inline constexpr uint16_t DWARF1_AT_HIGH_PC = 0x0121;

// Decodes the entry at POSITION; it must end at or before END.
[[nodiscard]] bool _oxel_dwarf1_parse_entry (oxel *file, oxel_dwarf1_entry *entry, const oxel_byte *position,
                                             const oxel_byte *end);
// The line and function of ADDRESS in UNIT; true when either was found.
[[nodiscard]] bool _oxel_dwarf1_unit_line (oxel_dwarf1_state *state, oxel_dwarf1_cu *unit, oxel_vma address,
                                           const char **file_name, const char **function_name, unsigned int *line);

// Source position of an address from DWARF version 1 sections. Entries of
// ".debug" are walked in file order, one compilation unit at a time, only
// as far as a query needs; each unit's functions and line rows are read the
// first time an address falls inside it. Every offset taken from the file
// is checked before use, and sibling offsets must point forward so that a
// damaged chain cannot make a walk go round.
#include "dwarf/dwarf1.h"


#include <cstdlib>
#include <cstring>

namespace
{
constexpr size_t entry_header_size = 4;   // the length
constexpr uint32_t padding_length = 5;
constexpr size_t line_table_header_size = 8;   // table length, base address
constexpr size_t line_row_size = 10;           // line, position in line, address offset

// Attribute forms: the low four bits of an attribute code.
enum : unsigned
{
  form_address = 1,
  form_reference = 2,
  form_block2 = 3,
  form_block4 = 4,
  form_data2 = 5,
  form_data4 = 6,
  form_data8 = 7,
  form_string = 8
};

bool
is_function_tag (uint16_t tag)
{
  return tag == DWARF1_TAG_ENTRY_POINT || tag == DWARF1_TAG_GLOBAL_SUBROUTINE || tag == DWARF1_TAG_SUBROUTINE
         || tag == DWARF1_TAG_INLINED_SUBROUTINE;
}

// Where FILE keeps its lookup state, or null for a file that keeps none.
void **
state_slot_of (oxel *file)
{
  return file->vector != nullptr ? file->vector->dwarf1_state (file) : nullptr;
}

// The contents of the section NAME with its relocations applied, in a new
// heap buffer; *END gets the end of what the section reader filled. Null
// when the section is missing, empty or can't be read.
oxel_byte *
fetch_section (oxel_dwarf1_state *state, const char *name, const oxel_byte **end)
{
  oxel *file = state->file;
  asection *section = oxel_lookup_section (file, name);
  if (section == nullptr || (section->flags & CONTENTS) == 0)
    return nullptr;
  oxel_byte *contents = oxel_fetch_section_with_relocs_applied (file, section, nullptr, state->symbols);
  if (contents == nullptr)
    return nullptr;
  // The size the section reader uses: the size before relaxing, unless the
  // file is being written.
  oxel_size_type size = section->size;
  if (section->prior_size != 0 && file->direction != OXEL_DIRECTION_WRITE)
    size = section->prior_size;
  *end = contents + size;
  return contents;
}

// Whether SIBLING, found in the entry at ENTRY, names a later position
// within ".debug"; a chain that points back or out would never end.
bool
sibling_moves_forward (const oxel_dwarf1_state *state, const oxel_byte *entry, uint32_t sibling)
{
  return sibling > (size_t) (entry - state->debug) && sibling <= (size_t) (state->debug_end - state->debug);
}

bool
read_line_table (oxel_dwarf1_state *state, oxel_dwarf1_cu *unit)
{
  oxel *file = state->file;
  if (!state->line_fetched)
    {
      state->line_fetched = true;
      state->line = fetch_section (state, ".line", &state->line_end);
    }
  if (state->line == nullptr)
    return false;
  if (unit->lines_read)
    return true;
  unit->lines_read = true;

  size_t size = state->line_end - state->line;
  if (size < line_table_header_size || unit->line_table_offset > size - line_table_header_size)
    return true;
  const oxel_byte *table = state->line + unit->line_table_offset;
  uint64_t table_length = oxel_get_32 (file, table);
  oxel_vma base = oxel_get_32 (file, table + 4);
  // A table shorter than its own header has no rows; rows past the end of
  // the section are dropped before anything is allocated for them.
  uint64_t count = table_length < line_table_header_size ? 0 : (table_length - line_table_header_size) / line_row_size;
  uint64_t room = (size - unit->line_table_offset - line_table_header_size) / line_row_size;
  if (count > room)
    count = room;
  if (count == 0)
    return true;
  auto *lines = static_cast<oxel_dwarf1_line *> (oxel_arena_alloc (file, count * sizeof (oxel_dwarf1_line)));
  if (lines == nullptr)
    return false;
  const oxel_byte *row = table + line_table_header_size;
  for (uint64_t i = 0; i < count; i++, row += line_row_size)
    {
      lines[i].line = oxel_get_32 (file, row);
      lines[i].address = base + oxel_get_32 (file, row + 6);
    }
  unit->lines = lines;
  unit->line_count = count;
  return true;
}

// Collects the functions among the unit's children, following the sibling
// chain from the first child.
bool
read_functions (oxel_dwarf1_state *state, oxel_dwarf1_cu *unit)
{
  oxel *file = state->file;
  const oxel_byte *at = unit->first_child;
  while (at < state->debug_end)
    {
      oxel_dwarf1_entry entry;
      if (!_oxel_dwarf1_parse_entry (file, &entry, at, state->debug_end))
        return false;
      if (is_function_tag (entry.tag))
        {
          auto *function = static_cast<oxel_dwarf1_function *> (oxel_arena_alloc (file, sizeof (oxel_dwarf1_function)));
          if (function == nullptr)
            return false;
          function->name = entry.name;
          function->low = entry.low;
          function->high = entry.high;
          function->previous = unit->newest_function;
          unit->newest_function = function;
        }
      if (entry.sibling == 0)
        break;
      if (!sibling_moves_forward (state, at, entry.sibling))
        return false;
      at = state->debug + entry.sibling;
    }
  return true;
}
}

bool
_oxel_dwarf1_parse_entry (oxel *file, oxel_dwarf1_entry *entry, const oxel_byte *position, const oxel_byte *end)
{
  *entry = {};
  if (position >= end || (size_t) (end - position) < entry_header_size)
    return false;
  size_t left = end - position;
  uint32_t length = oxel_get_32 (file, position);
  if (length <= entry_header_size || length > left)
    return false;
  entry->length = length;
  if (length == padding_length)
    return true;

  entry->tag = oxel_get_16 (file, position + 4);
  size_t at = 6;
  while (at + 2 <= length)
    {
      unsigned code = oxel_get_16 (file, position + at);
      at += 2;
      size_t rest = length - at;
      switch (code & 0xf)
        {
        case form_address:
          if (rest >= 4)
            {
              oxel_vma value = oxel_get_32 (file, position + at);
              if (code == DWARF1_AT_LOW_PC)
                entry->low = value;
              else if (code == DWARF1_AT_HIGH_PC)
                entry->high = value;
            }
          at += 4;
          break;
        case form_reference:
        case form_data4:
          if (rest >= 4)
            {
              uint32_t value = oxel_get_32 (file, position + at);
              if (code == DWARF1_AT_SIBLING)
                entry->sibling = value;
              else if (code == DWARF1_AT_STMT_LIST)
                {
                  entry->line_table_offset = value;
                  entry->has_line_table = true;
                }
            }
          at += 4;
          break;
        case form_block2:
        case form_block4:
          {
            size_t width = (code & 0xf) == form_block2 ? 2 : 4;
            if (rest < width)
              {
                at += width;
                break;
              }
            uint64_t block = width == 2 ? oxel_get_16 (file, position + at) : oxel_get_32 (file, position + at);
            at += width;
            if (block > length - at)
              return false;
            at += block;
            break;
          }
        case form_data2:
          at += 2;
          break;
        case form_data8:
          at += 8;
          break;
        case form_string:
          {
            // A name is taken only when its NUL lies inside the entry, so
            // that no reader of it can run past the buffer.
            const void *nul = memchr (position + at, 0, rest);
            if (nul == nullptr)
              {
                at = length;
                break;
              }
            if (code == DWARF1_AT_NAME)
              entry->name = reinterpret_cast<const char *> (position + at);
            at = static_cast<const oxel_byte *> (nul) - position + 1;
            break;
          }
        default:
          break;
        }
    }
  return true;
}

bool
_oxel_dwarf1_unit_line (oxel_dwarf1_state *state, oxel_dwarf1_cu *unit, oxel_vma address, const char **file_name,
                        const char **function_name, unsigned int *line)
{
  if (address < unit->low || address >= unit->high || !unit->has_line_table)
    return false;
  if (!read_line_table (state, unit))
    return false;
  if (unit->newest_function == nullptr && unit->first_child != nullptr && !read_functions (state, unit))
    return false;

  bool found = false;
  for (uint64_t i = 0; i + 1 < unit->line_count; i++)
    if (unit->lines[i].address <= address && address < unit->lines[i + 1].address)
      {
        *file_name = unit->name;
        *line = (unsigned int) unit->lines[i].line;
        found = true;
        break;
      }
  for (const oxel_dwarf1_function *f = unit->newest_function; f != nullptr; f = f->previous)
    if (f->low <= address && address < f->high)
      {
        *function_name = f->name;
        found = true;
        break;
      }
  return found;
}

bool
_oxel_dwarf1_line_for_address (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                               const char **file_name, const char **function_name, unsigned int *line)
{
  *file_name = nullptr;
  *function_name = nullptr;
  *line = 0;
  void **slot = state_slot_of (file);
  if (slot == nullptr)
    return false;
  oxel_vma address = section->vma + offset;

  auto *state = static_cast<oxel_dwarf1_state *> (*slot);
  if (state == nullptr)
    {
      state = static_cast<oxel_dwarf1_state *> (oxel_arena_zalloc (file, sizeof (oxel_dwarf1_state)));
      if (state == nullptr)
        return false;
      *slot = state;
      state->file = file;
      state->symbols = symbols;
      state->debug = fetch_section (state, ".debug", &state->debug_end);
      state->next_entry = state->debug;
    }
  if (state->debug == nullptr)
    return false;
  // Sections fetched later are relocated with the symbols of the query
  // that needs them, which are alive while it runs.
  state->symbols = symbols;

  for (oxel_dwarf1_cu *unit = state->newest_unit; unit != nullptr; unit = unit->previous)
    if (unit->low <= address && address < unit->high)
      return _oxel_dwarf1_unit_line (state, unit, address, file_name, function_name, line);

  while (state->next_entry < state->debug_end)
    {
      const oxel_byte *at = state->next_entry;
      oxel_dwarf1_entry entry;
      if (!_oxel_dwarf1_parse_entry (file, &entry, at, state->debug_end))
        return false;
      if (entry.sibling != 0 && !sibling_moves_forward (state, at, entry.sibling))
        return false;
      const oxel_byte *next = entry.sibling != 0 ? state->debug + entry.sibling : at + entry.length;

      oxel_dwarf1_cu *unit = nullptr;
      if (entry.tag == DWARF1_TAG_COMPILE_UNIT)
        {
          unit = static_cast<oxel_dwarf1_cu *> (oxel_arena_zalloc (file, sizeof (oxel_dwarf1_cu)));
          if (unit == nullptr)
            return false;
          unit->name = entry.name;
          unit->low = entry.low;
          unit->high = entry.high;
          unit->has_line_table = entry.has_line_table;
          unit->line_table_offset = entry.line_table_offset;
          const oxel_byte *after = at + entry.length;
          if (entry.sibling != 0 && after < state->debug_end && after != state->debug + entry.sibling)
            unit->first_child = after;
          unit->previous = state->newest_unit;
          state->newest_unit = unit;
        }
      // Moved before the unit answers, so that no later query reads the
      // same unit a second time.
      state->next_entry = next;
      if (unit != nullptr && unit->low <= address && address < unit->high)
        return _oxel_dwarf1_unit_line (state, unit, address, file_name, function_name, line);
    }
  return false;
}

void
_oxel_dwarf1_release (oxel *file)
{
  void **slot = state_slot_of (file);
  if (slot == nullptr || *slot == nullptr)
    return;
  auto *state = static_cast<oxel_dwarf1_state *> (*slot);
  free (state->debug);
  free (state->line);
  // Units and functions point into the freed buffers: a later query starts
  // over with a new state.
  *slot = nullptr;
}

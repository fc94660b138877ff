// The functions and variables of a compilation unit: two passes over its
// DIEs (the first makes one record per function or variable and links
// inlined subroutines to the function they sit in, the second fills names,
// files, lines and address ranges), and the lookup of the name, file and line
// that an abstract origin or a specification DIE gives.
#include <cstdlib>
#include <cstring>

#include "dwarf2-reader.h"
#include "dwarf2.h"

namespace
{
bool
is_function_tag (uint32_t tag)
{
  return tag == DW_TAG_subprogram || tag == DW_TAG_entry_point || tag == DW_TAG_inlined_subroutine;
}

bool
is_variable_tag (uint32_t tag)
{
  return tag == DW_TAG_variable || tag == DW_TAG_member;
}

bool
is_addrx (uint32_t form)
{
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

bool
is_block_form (uint32_t form)
{
  return form == DW_FORM_block || form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4
         || form == DW_FORM_exprloc;
}

uint64_t
read_uleb (oxel *file, const oxel_byte **cursor, const oxel_byte *end)
{
  return _oxel_read_leb128_bounded (file, cursor, false, end);
}

// The last abbreviation number reported as unknown, so that a unit full of
// one bad number says so once.
thread_local uint64_t last_unknown_abbrev = 0;

void
report_unknown_abbrev (uint64_t number)
{
  if (number != last_unknown_abbrev)
    {
      _oxel_dwarf2_error ("DWARF error: could not find abbrev number %u", (unsigned) number);
      last_unknown_abbrev = number;
    }
  else
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
}

// A file name of the unit's line table by number; the table owns it.
void
set_file_name (comp_unit *unit, char **target, uint64_t number)
{
  *target = unit->line_table != nullptr ? _oxel_line_table_shared_file_name (unit->line_table, number) : nullptr;
}

bool
name_is_linkage (const comp_unit *unit)
{
  return _oxel_dwarf2_language_demangle_style ((uint64_t) unit->lang) == 0;
}

// The unit of RECORD whose span holds POINTER: CURRENT when it does, else
// one already read, else one read on from the record's cursor.
comp_unit *
owning_unit (dwarf2_debug *stash, dwarf2_debug_file *record, comp_unit *current, const oxel_byte *pointer)
{
  if (current != nullptr && current->file_record == record && pointer >= current->info_ptr_unit
      && pointer < current->end_ptr)
    return current;
  uint64_t offset = (uint64_t) (pointer - record->info_buffer);
  if (comp_unit *unit = _oxel_dwarf2_unit_at_offset (record, offset))
    return unit;
  while (comp_unit *unit = stash_comp_unit (stash, record))
    if (pointer >= unit->info_ptr_unit && pointer < unit->end_ptr)
      return unit;
  return nullptr;
}

// The alternate file's info section, read on first use; its units are read
// from the start of it.
bool
read_alt_info (dwarf2_debug *stash, comp_unit *unit, uint64_t offset)
{
  dwarf2_debug_file *alt = &stash->alt_file;
  if (!_oxel_dwarf2_open_alt_file (stash, unit->file_record->file))
    return false;
  bool first_read = alt->info_buffer == nullptr;
  if (!_oxel_dwarf2_read_debug_section (alt->file, &stash->section_names[DWARF_SECTION_ALT_INFO], nullptr, offset,
                                        &alt->info_buffer, &alt->info_size))
    return false;
  if (first_read)
    alt->info_ptr = alt->info_buffer;
  return true;
}
}

// The line table alone, without the function scan: what a file number of a
// DIE in another unit needs. Kept apart from the scan so that following
// references between units never nests one unit's scan inside another's.
static bool
ensure_line_table (comp_unit *unit)
{
  if (unit->error)
    return false;
  if (unit->line_table != nullptr)
    return true;
  if (!unit->has_line_program)
    {
      unit->error = true;
      return false;
    }
  dwarf2_debug_file *record = unit->file_record;
  if (unit->line_offset == 0 && record->line_table != nullptr)
    {
      unit->line_table = record->line_table;
      return true;
    }
  oxel_line_table *table = _oxel_dwarf2_decode_line_program (unit);
  if (table == nullptr)
    {
      unit->error = true;
      return false;
    }
  unit->line_table = table;
  if (unit->line_offset == 0)
    record->line_table = table;
  return true;
}

bool
_oxel_dwarf2_abstract_origin_lookup (comp_unit *unit, const oxel_dwarf_attr *attr, unsigned depth,
                                     const char **name, bool *is_linkage, char **file_name, unsigned *line)
{
  // Specifications that lead back to themselves end here rather than
  // exhausting the stack.
  if (depth >= 100)
    {
      _oxel_dwarf2_error ("DWARF error: abstract instance recursion detected");
      return false;
    }
  dwarf2_debug *stash = unit->stash;
  dwarf2_debug_file *record = unit->file_record;
  const oxel_byte *info_ptr;
  comp_unit *owner = unit;
  if (attr->form == DW_FORM_ref_addr)
    {
      if (attr->val == 0)
        return true;
      if (attr->val >= record->info_size)
        {
          _oxel_dwarf2_error ("DWARF error: invalid abstract instance DIE ref");
          return false;
        }
      info_ptr = record->info_buffer + attr->val;
      owner = owning_unit (stash, record, unit, info_ptr);
    }
  else if (attr->form == DW_FORM_GNU_ref_alt)
    {
      if (!read_alt_info (stash, unit, attr->val))
        {
          _oxel_dwarf2_error ("DWARF error: unable to read alt ref %lu", (unsigned long) attr->val);
          return false;
        }
      record = &stash->alt_file;
      info_ptr = record->info_buffer + attr->val;
      owner = owning_unit (stash, record, record->all_units, info_ptr);
    }
  else
    {
      uint64_t size = (uint64_t) (unit->end_ptr - unit->info_ptr_unit);
      if (attr->val == 0 || attr->val >= size)
        {
          _oxel_dwarf2_error ("DWARF error: invalid abstract instance DIE ref");
          return false;
        }
      info_ptr = unit->info_ptr_unit + attr->val;
    }
  if (owner == nullptr)
    {
      _oxel_dwarf2_error ("DWARF error: unable to locate abstract instance DIE ref %lu", (unsigned long) attr->val);
      return false;
    }

  const oxel_byte *end = owner->end_ptr;
  uint64_t number = read_uleb (owner->file, &info_ptr, end);
  if (number == 0)
    return true;
  oxel_dwarf_abbrev *abbrev = _oxel_dwarf2_lookup_abbrev (number, owner->abbrevs);
  if (abbrev == nullptr)
    {
      _oxel_dwarf2_error ("DWARF error: could not find abbrev number %u", (unsigned) number);
      return false;
    }
  for (uint32_t i = 0; i < abbrev->attr_count; i++)
    {
      oxel_dwarf_attr value;
      info_ptr = _oxel_dwarf2_read_attribute (&value, &abbrev->attrs[i], owner, info_ptr, end);
      if (info_ptr == nullptr)
        break;
      switch (value.attribute)
        {
        case DW_AT_name:
          if (*name == nullptr && _oxel_dwarf2_form_is_str (&value))
            {
              *name = value.str;
              if (name_is_linkage (owner))
                *is_linkage = true;
            }
          break;
        case DW_AT_specification:
          if (_oxel_dwarf2_form_is_int (&value)
              && !_oxel_dwarf2_abstract_origin_lookup (owner, &value, depth + 1, name, is_linkage, file_name, line))
            return false;
          break;
        case DW_AT_linkage_name:
        case DW_AT_MIPS_linkage_name:
          if (_oxel_dwarf2_form_is_str (&value) && value.str != nullptr)
            {
              *name = value.str;
              *is_linkage = true;
            }
          break;
        case DW_AT_decl_file:
          if (!ensure_line_table (owner))
            return false;
          if (_oxel_dwarf2_form_is_int (&value))
            set_file_name (owner, file_name, value.val);
          break;
        case DW_AT_decl_line:
          if (_oxel_dwarf2_form_is_int (&value))
            *line = (unsigned) value.val;
          break;
        default:
          break;
        }
    }
  return true;
}

namespace
{
// Reverses a list linked through LINK, so that its head becomes its tail.
template <typename T>
T *
reverse_list (T *head, T *T::*link)
{
  T *reversed = nullptr;
  while (head != nullptr)
    {
      T *next = head->*link;
      head->*link = reversed;
      reversed = head;
      head = next;
    }
  return reversed;
}

// The open-function slots of the first pass, one per nesting level.
struct nesting_stack
{
  oxel_dwarf_function **slots = nullptr;
  size_t room = 0;

  ~nesting_stack () { free (slots); }
  bool reserve (size_t level)
  {
    if (level < room)
      return true;
    size_t grown = room == 0 ? 32 : room * 2;
    while (grown <= level)
      grown *= 2;
    auto *more = static_cast<oxel_dwarf_function **> (oxel_heap_realloc (slots, sizeof (*slots) * grown));
    if (more == nullptr)
      return false;
    slots = more;
    room = grown;
    return true;
  }
};

// Walks the DIEs from the unit's first child to the end of its children:
// VISIT (DIE offset, abbreviation, cursor, nesting level) reads the DIE's
// attributes and returns the cursor after them, null to fail the walk.
template <typename Visit>
bool
walk_dies (comp_unit *unit, Visit visit)
{
  const oxel_byte *p = unit->first_child_die_ptr;
  const oxel_byte *end = unit->end_ptr;
  size_t level = 0;
  for (;;)
    {
      if (p >= end)
        return false;
      uint64_t die_offset = (uint64_t) (p - unit->info_ptr_unit);
      uint64_t number = read_uleb (unit->file, &p, end);
      if (number == 0)
        {
          if (level == 0)
            return true;
          level--;
          continue;
        }
      oxel_dwarf_abbrev *abbrev = _oxel_dwarf2_lookup_abbrev (number, unit->abbrevs);
      if (abbrev == nullptr)
        {
          report_unknown_abbrev (number);
          return false;
        }
      p = visit (die_offset, abbrev, p, level);
      if (p == nullptr)
        return false;
      if (abbrev->has_children)
        level++;
    }
}

// Pass 1: a record per function and variable DIE, inlined subroutines linked
// to the function they are nested in.
bool
make_records (comp_unit *unit)
{
  oxel *file = unit->file;
  nesting_stack stack;
  if (!stack.reserve (1))
    return false;
  stack.slots[0] = nullptr;
  return walk_dies (unit, [&] (uint64_t die_offset, oxel_dwarf_abbrev *abbrev, const oxel_byte *p,
                               size_t level) -> const oxel_byte * {
    if (is_function_tag (abbrev->tag))
      {
        auto *function
          = static_cast<oxel_dwarf_function *> (oxel_arena_zalloc (file, sizeof (oxel_dwarf_function)));
        if (function == nullptr)
          return nullptr;
        function->tag = abbrev->tag;
        function->die_offset = die_offset;
        function->prev_func = unit->function_table;
        unit->function_table = function;
        unit->number_of_functions++;
        OXEL_ASSERT (!unit->entered_in_name_tables);
        if (abbrev->tag == DW_TAG_inlined_subroutine)
          for (size_t i = level; i-- > 0;)
            if (stack.slots[i] != nullptr)
              {
                function->caller_func = stack.slots[i];
                break;
              }
        stack.slots[level] = function;
      }
    else
      {
        if (is_variable_tag (abbrev->tag))
          {
            auto *variable
              = static_cast<oxel_dwarf_variable *> (oxel_arena_zalloc (file, sizeof (oxel_dwarf_variable)));
            if (variable == nullptr)
              return nullptr;
            variable->tag = abbrev->tag;
            variable->die_offset = die_offset;
            variable->on_stack = 1;
            variable->prev_var = unit->variable_table;
            unit->variable_table = variable;
          }
        stack.slots[level] = nullptr;
      }
    for (uint32_t i = 0; i < abbrev->attr_count && p != nullptr; i++)
      {
        oxel_dwarf_attr attr;
        p = _oxel_dwarf2_read_attribute (&attr, &abbrev->attrs[i], unit, p, unit->end_ptr);
      }
    // The children's level starts without an open function.
    if (p != nullptr && abbrev->has_children)
      {
        if (!stack.reserve (level + 1))
          return nullptr;
        stack.slots[level + 1] = nullptr;
      }
    return p;
  });
}

// The record made in pass 1 for the DIE at OFFSET: the one after the last
// found when the DIEs come in order, else searched for.
template <typename T>
T *
record_at (T *first, T *&last, T *T::*link, uint64_t offset)
{
  T *candidate = last == nullptr ? first : last->*link;
  if (candidate == nullptr || candidate->die_offset != offset)
    for (candidate = first; candidate != nullptr && candidate->die_offset != offset; candidate = candidate->*link)
      ;
  if (candidate != nullptr)
    last = candidate;
  return candidate;
}

struct function_pcs
{
  oxel_vma low = 0;
  oxel_vma high = 0;
  bool high_relative = false;
};

bool
apply_function_attribute (comp_unit *unit, oxel_dwarf_function *function, const oxel_dwarf_attr &attr,
                          function_pcs &pcs)
{
  bool numeric = _oxel_dwarf2_form_is_int (&attr);
  bool text = _oxel_dwarf2_form_is_str (&attr);
  switch (attr.attribute)
    {
    case DW_AT_call_file:
      if (numeric)
        set_file_name (unit, &function->caller_file, attr.val);
      break;
    case DW_AT_call_line:
      if (numeric)
        function->caller_line = (uint32_t) attr.val;
      break;
    case DW_AT_abstract_origin:
    case DW_AT_specification:
      if (numeric)
        {
          bool linkage = function->is_linkage != 0;
          unsigned line = function->line;
          if (!_oxel_dwarf2_abstract_origin_lookup (unit, &attr, 0, &function->name, &linkage, &function->file,
                                                    &line))
            return false;
          function->is_linkage = linkage;
          function->line = line;
        }
      break;
    case DW_AT_name:
      if (text && function->name == nullptr)
        {
          function->name = attr.str;
          if (name_is_linkage (unit))
            function->is_linkage = 1;
        }
      break;
    case DW_AT_linkage_name:
    case DW_AT_MIPS_linkage_name:
      if (text && attr.str != nullptr)
        {
          function->name = attr.str;
          function->is_linkage = 1;
        }
      break;
    case DW_AT_low_pc:
      if (numeric)
        pcs.low = attr.val;
      break;
    case DW_AT_high_pc:
      if (numeric)
        {
          pcs.high = attr.val;
          pcs.high_relative = attr.form != DW_FORM_addr && !is_addrx (attr.form);
        }
      break;
    case DW_AT_ranges:
      if (attr.form == DW_FORM_rnglistx)
        {
          // An index into the unit's table of range lists; a list that is
          // not there leaves the function without ranges.
          uint64_t offset = _oxel_dwarf2_rnglistx_offset (unit, attr.val);
          if (offset != UINT64_MAX
              && !_oxel_dwarf2_read_ranges_list (unit, &function->ranges, &unit->file_record->trie_root, offset))
            return false;
        }
      else if (numeric
               && !_oxel_dwarf2_read_ranges_list (unit, &function->ranges, &unit->file_record->trie_root, attr.val))
        return false;
      break;
    case DW_AT_decl_file:
      if (numeric)
        set_file_name (unit, &function->file, attr.val);
      break;
    case DW_AT_decl_line:
      if (numeric)
        function->line = (uint32_t) attr.val;
      break;
    default:
      break;
    }
  return true;
}

void
apply_variable_attribute (comp_unit *unit, oxel_dwarf_variable *variable, const oxel_dwarf_attr &attr)
{
  bool numeric = _oxel_dwarf2_form_is_int (&attr);
  switch (attr.attribute)
    {
    case DW_AT_specification:
      if (numeric && attr.val != 0)
        {
          bool linkage = false;
          unsigned line = variable->line;
          if (!_oxel_dwarf2_abstract_origin_lookup (unit, &attr, 0, &variable->name, &linkage, &variable->file,
                                                    &line))
            _oxel_dwarf2_error ("DWARF error: could not find variable specification at offset 0x%lx",
                                (unsigned long) attr.val);
          variable->line = line;
        }
      break;
    case DW_AT_name:
      if (_oxel_dwarf2_form_is_str (&attr))
        variable->name = attr.str;
      break;
    case DW_AT_decl_file:
      if (numeric)
        set_file_name (unit, &variable->file, attr.val);
      break;
    case DW_AT_decl_line:
      if (numeric)
        variable->line = (uint32_t) attr.val;
      break;
    case DW_AT_external:
      if (numeric && attr.val != 0)
        variable->on_stack = 0;
      break;
    case DW_AT_location:
      if (is_block_form (attr.form) && attr.blk != nullptr && attr.blk->size >= 1 && attr.blk->data != nullptr
          && attr.blk->data[0] == DW_OP_addr)
        {
          variable->on_stack = 0;
          unsigned size = unit->addr_size;
          if (attr.blk->size == size + 1u)
            {
              const oxel_byte *p = attr.blk->data + 1;
              variable->addr = _oxel_dwarf2_read_n_bytes (unit->file, &p, p + size, size);
            }
        }
      break;
    default:
      break;
    }
}

// Pass 2: names, files, lines and ranges of the records of pass 1.
bool
fill_records (comp_unit *unit)
{
  oxel_dwarf_function *last_function = nullptr;
  oxel_dwarf_variable *last_variable = nullptr;
  return walk_dies (unit, [&] (uint64_t die_offset, oxel_dwarf_abbrev *abbrev, const oxel_byte *p,
                               size_t) -> const oxel_byte * {
    oxel_dwarf_function *function = nullptr;
    oxel_dwarf_variable *variable = nullptr;
    if (is_function_tag (abbrev->tag))
      {
        function = record_at (unit->function_table, last_function, &oxel_dwarf_function::prev_func, die_offset);
        if (function == nullptr)
          return nullptr;
      }
    else if (is_variable_tag (abbrev->tag))
      {
        variable = record_at (unit->variable_table, last_variable, &oxel_dwarf_variable::prev_var, die_offset);
        if (variable == nullptr)
          return nullptr;
      }
    function_pcs pcs;
    for (uint32_t i = 0; i < abbrev->attr_count; i++)
      {
        oxel_dwarf_attr attr;
        p = _oxel_dwarf2_read_attribute (&attr, &abbrev->attrs[i], unit, p, unit->end_ptr);
        if (p == nullptr)
          return nullptr;
        if (function != nullptr)
          {
            if (!apply_function_attribute (unit, function, attr, pcs))
              return nullptr;
          }
        else if (variable != nullptr)
          apply_variable_attribute (unit, variable, attr);
      }
    if (function != nullptr)
      {
        if (pcs.high_relative)
          pcs.high += pcs.low;
        if (pcs.high != 0
            && !_oxel_dwarf2_add_range (unit, &function->ranges, &unit->file_record->trie_root, pcs.low, pcs.high))
          return nullptr;
      }
    return p;
  });
}

bool
scan_unit_for_symbols (comp_unit *unit)
{
  if (!make_records (unit))
    return false;
  unit->function_table = reverse_list (unit->function_table, &oxel_dwarf_function::prev_func);
  unit->variable_table = reverse_list (unit->variable_table, &oxel_dwarf_variable::prev_var);
  bool ok = fill_records (unit);
  unit->function_table = reverse_list (unit->function_table, &oxel_dwarf_function::prev_func);
  unit->variable_table = reverse_list (unit->variable_table, &oxel_dwarf_variable::prev_var);
  return ok;
}
}

bool
_oxel_dwarf2_unit_ensure_lines (comp_unit *unit)
{
  if (unit->error)
    return false;
  if (unit->symbols_scanned)
    return true;
  if (!ensure_line_table (unit))
    return false;
  // Marked before the scan: references from other units back into this one
  // need only its line table, and a failed scan is not tried again.
  unit->symbols_scanned = true;
  if (unit->first_child_die_ptr < unit->end_ptr && !scan_unit_for_symbols (unit))
    {
      unit->error = true;
      return false;
    }
  return true;
}

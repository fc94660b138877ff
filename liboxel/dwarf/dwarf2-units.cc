// Compilation units of ".debug_info", read one at a time at the debug
// file's cursor: unit headers of versions 2 to 5, the abbreviation tables
// they name (cached per offset), the attributes of the unit DIE, and the
// extent tree that finds the unit holding an info offset.
#include <cstdlib>
#include <cstring>

#include "dwarf2-reader.h"
#include "dwarf2.h"
#include "htab.h"
#include "splay-tree.h"

namespace
{
// Turns the info bytes of a debug file into comp_unit records, one for each call of
// stash_comp_unit. That function frames a unit by its length field, parse_comp_unit decodes the
// header and the unit DIE, and the result goes into the extent tree and the unit lists.
// Abbreviation tables are shared through the record's cache. Units, tables and extents live in the
// file's arena, while attribute arrays and cache entries are heap memory. A unit that cannot be
// used moves the cursor to the end of the section, so later calls for that record return null.
struct abbrev_cache_entry
{
  uint64_t offset;
  oxel_dwarf_abbrev **table;
};

// Folds the upper half into the lower, so that offsets differing only above 32 bits still hash
// apart: 0x100000002 gives 3, while 2 gives 2.
uint32_t
abbrev_hash (const void *entry)
{
  uint64_t offset = static_cast<const abbrev_cache_entry *> (entry)->offset;
  return (uint32_t) (offset ^ (offset >> 32));
}

// Only the offset is compared, which lets a lookup pass a key on the stack with a null table.
int
abbrev_equal (const void *entry, const void *key)
{
  return static_cast<const abbrev_cache_entry *> (entry)->offset
         == static_cast<const abbrev_cache_entry *> (key)->offset;
}

// The abbreviations themselves are arena memory; just their attribute arrays came from the heap.
// Clearing the pointer keeps a second pass over the same table from freeing an array twice.
void
free_abbrev_specs (oxel_dwarf_abbrev **table)
{
  for (unsigned i = 0; i < OXEL_ABBREV_CHAINS; i++)
    for (oxel_dwarf_abbrev *abbrev = table[i]; abbrev != nullptr; abbrev = abbrev->next)
      {
        free (abbrev->attrs);
        abbrev->attrs = nullptr;
      }
}

// Units hold the cached table in their abbrevs field, so the cache must outlive any reading of
// their DIEs.
void
abbrev_delete (void *entry)
{
  auto *cached = static_cast<abbrev_cache_entry *> (entry);
  free_abbrev_specs (cached->table);
  free (cached);
}

uint64_t
read_uleb (oxel *file, const oxel_byte **cursor, const oxel_byte *end)
{
  return _oxel_read_leb128_bounded (file, cursor, false, end);
}

bool
is_strx (uint32_t form)
{
  return form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4);
}

bool
is_addrx (uint32_t form)
{
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

int
extent_compare (splay_tree_key a, splay_tree_key b)
{
  const auto *x = reinterpret_cast<const oxel_unit_extent *> (a);
  const auto *y = reinterpret_cast<const oxel_unit_extent *> (b);
  // Extents are half open and compare equal when they overlap, so a one-byte key finds the unit
  // around it. With a unit at [0, 100), the key [40, 41) passes both tests and gives 0, while the
  // neighbour [100, 180) sorts after the unit because 100 <= 100.
  if (x->end <= y->start)
    return -1;
  if (x->start >= y->end)
    return 1;
  return 0;
}
}

// The key is an offset alone, so one cache can serve just one debug file's abbreviation section.
htab_table *
_oxel_dwarf2_new_abbrev_cache ()
{
  return htab_try_make (10, abbrev_hash, abbrev_equal, abbrev_delete);
}

oxel_dwarf_abbrev *
_oxel_dwarf2_lookup_abbrev (uint64_t number, oxel_dwarf_abbrev **abbrevs)
{
  for (oxel_dwarf_abbrev *abbrev = abbrevs[number % OXEL_ABBREV_CHAINS]; abbrev != nullptr; abbrev = abbrev->next)
    if (abbrev->number == number)
      return abbrev;
  return nullptr;
}

// Units that name the same offset get the same table, which the cache owns; callers must not free
// it. Null means failure, and nothing is cached then.
oxel_dwarf_abbrev **
_oxel_dwarf2_read_abbrevs (dwarf2_debug_file *record, uint64_t offset, dwarf2_debug *stash)
{
  abbrev_cache_entry key = { offset, nullptr };
  if (record->abbrev_cache != nullptr)
    if (auto *cached = static_cast<abbrev_cache_entry *> (htab_lookup (record->abbrev_cache, &key)))
      return cached->table;

  oxel *file = record->file;
  if (!_oxel_dwarf2_read_debug_section (file, &stash->section_names[DWARF_SECTION_ABBREV], record->symbols,
                                        offset, &record->abbrev_buffer, &record->abbrev_size))
    return nullptr;
  auto **table = static_cast<oxel_dwarf_abbrev **> (
    oxel_arena_zalloc (file, sizeof (oxel_dwarf_abbrev *) * OXEL_ABBREV_CHAINS));
  if (table == nullptr)
    return nullptr;

  const oxel_byte *p = record->abbrev_buffer + offset;
  const oxel_byte *end = record->abbrev_buffer + record->abbrev_size;
  uint64_t number = read_uleb (file, &p, end);
  while (number != 0)
    {
      auto *abbrev = static_cast<oxel_dwarf_abbrev *> (oxel_arena_zalloc (file, sizeof (oxel_dwarf_abbrev)));
      if (abbrev == nullptr)
        {
          free_abbrev_specs (table);
          return nullptr;
        }
      abbrev->number = (uint32_t) number;
      abbrev->tag = (uint32_t) read_uleb (file, &p, end);
      // The bounds test comes first so that a section ending after the tag is not read past; the
      // entry then counts as having no children.
      abbrev->has_children = p < end && *p++ != 0;
      uint32_t room = 0;
      for (;;)
        {
          uint32_t attribute = (uint32_t) read_uleb (file, &p, end);
          uint32_t form = (uint32_t) read_uleb (file, &p, end);
          // An implicit constant is stored here in the abbreviation and not in the DIE. It has to
          // be consumed before the next pair is read, or the cursor would fall out of step. Other
          // forms carry -1.
          int64_t implicit_const = -1;
          if (form == DW_FORM_implicit_const)
            implicit_const = (int64_t) _oxel_read_leb128_bounded (file, &p, true, end);
          if (attribute == 0)
            break;
          if (abbrev->attr_count == room)
            {
              // Room grows in steps of four: the fifth attribute finds attr_count and room both at
              // 4 and enlarges the array to 8.
              room += 4;
              auto *grown = static_cast<oxel_dwarf_attr_spec *> (
                oxel_heap_realloc (abbrev->attrs, sizeof (oxel_dwarf_attr_spec) * room));
              if (grown == nullptr)
                {
                  // This abbreviation is not linked into the table yet, so free_abbrev_specs would
                  // not reach its array.
                  free (abbrev->attrs);
                  abbrev->attrs = nullptr;
                  free_abbrev_specs (table);
                  return nullptr;
                }
              abbrev->attrs = grown;
            }
          abbrev->attrs[abbrev->attr_count++] = { attribute, form, implicit_const };
        }
      // Linked only once its attributes are complete; a new entry becomes the head of its chain.
      oxel_dwarf_abbrev *&chain = table[abbrev->number % OXEL_ABBREV_CHAINS];
      abbrev->next = chain;
      chain = abbrev;

      // Producers that leave a list unterminated run into the next one; a
      // number seen before marks where this list ended.
      if (p >= end)
        break;
      number = read_uleb (file, &p, end);
      if (_oxel_dwarf2_lookup_abbrev (number, table) != nullptr)
        break;
    }

  // Allocated with malloc because abbrev_delete releases it with free.
  auto *entry = static_cast<abbrev_cache_entry *> (malloc (sizeof (abbrev_cache_entry)));
  void **slot = nullptr;
  if (entry != nullptr && record->abbrev_cache != nullptr)
    slot = htab_slot_for (record->abbrev_cache, &key, HTAB_ADD);
  // Covers a failed allocation, a record without a cache and a failed insertion alike. An uncached
  // table would have no owner to free its attribute arrays, so it is given up.
  if (slot == nullptr)
    {
      free (entry);
      free_abbrev_specs (table);
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  entry->offset = offset;
  entry->table = table;
  *slot = entry;
  return table;
}

// Finds only units already read from this record; null may mean that the cursor has not reached
// the offset yet.
comp_unit *
_oxel_dwarf2_unit_at_offset (dwarf2_debug_file *record, uint64_t offset)
{
  // The largest offset is turned away because the key's end, offset + 1, would wrap to 0.
  if (record->extent_tree == nullptr || offset == UINT64_MAX)
    return nullptr;
  oxel_unit_extent key = { offset, offset + 1 };
  splay_tree_item *item = splay_tree_find (record->extent_tree, reinterpret_cast<splay_tree_key> (&key));
  return item == nullptr ? nullptr : reinterpret_cast<comp_unit *> (item->value);
}

namespace
{
// Addresses are collected here until the whole DIE is read, since the high address may come before
// the low one it counts from.
struct unit_die_values
{
  oxel_vma low_pc = 0;
  oxel_vma high_pc = 0;
  bool high_pc_relative = false;
};

// A compilation directory written as "host.:/path" keeps only the path.
const char *
strip_host_prefix (const char *dir)
{
  // For "host.:/src" the result points at "/src" inside the same string. "C:/src" stays whole, as
  // no dot precedes its colon. The test against dir keeps colon[-1] from reading before the
  // string.
  const char *colon = strchr (dir, ':');
  if (colon != nullptr && colon != dir && colon[-1] == '.' && colon[1] == '/')
    return colon + 1;
  return dir;
}

// Applies one attribute of the unit DIE. CHECKED asks for the form checks of
// attributes read directly; set-aside index attributes come without them.
bool
apply_unit_attribute (comp_unit *unit, uint32_t tag, const oxel_dwarf_attr &attr, unit_die_values &values,
                      bool checked)
{
  // A set-aside attribute keeps its index form after its value has been resolved, so its form no
  // longer describes the value.
  bool numeric = !checked || _oxel_dwarf2_form_is_int (&attr);
  switch (attr.attribute)
    {
    case DW_AT_stmt_list:
      if (numeric)
        {
          unit->has_line_program = true;
          unit->line_offset = attr.val;
        }
      break;
    case DW_AT_name:
      if (_oxel_dwarf2_form_is_str (&attr))
        unit->name = attr.str;
      break;
    case DW_AT_low_pc:
      if (numeric)
        {
          values.low_pc = attr.val;
          // Other kinds of unit DIE still contribute their low address to the range, but leave
          // base_address alone.
          if (tag == DW_TAG_compile_unit)
            unit->base_address = values.low_pc;
        }
      break;
    case DW_AT_high_pc:
      if (numeric)
        {
          values.high_pc = attr.val;
          // Values of the address class are absolute; constants count from
          // the low address.
          values.high_pc_relative = attr.form != DW_FORM_addr && !is_addrx (attr.form);
        }
      break;
    case DW_AT_ranges:
      if (numeric
          && !_oxel_dwarf2_read_ranges_list (unit, &unit->ranges, &unit->file_record->trie_root, attr.val))
        return false;
      break;
    case DW_AT_comp_dir:
      if (!_oxel_dwarf2_form_is_str (&attr))
        {
          // A wrong form is reported and the directory dropped, but the unit stays usable.
          _oxel_dwarf2_error ("DWARF error: DW_AT_comp_dir attribute encountered with a non-string form");
          unit->comp_dir = nullptr;
        }
      else
        unit->comp_dir = attr.str == nullptr ? nullptr : strip_host_prefix (attr.str);
      break;
    case DW_AT_language:
      if (numeric)
        unit->lang = (int) attr.val;
      break;
    case DW_AT_str_offsets_base:
      // In this and the next two bases zero stands for "not given", which is what parse_comp_unit
      // tests before resolving an index.
      unit->dwarf_str_offset = attr.val;
      break;
    case DW_AT_addr_base:
      unit->dwarf_addr_offset = attr.val;
      break;
    case DW_AT_rnglists_base:
      unit->rnglists_base = attr.val;
      break;
    default:
      break;
    }
  return true;
}

// Reads the unit whose header starts at INFO_PTR (after its length field)
// and ends at UNIT_END; null when it cannot be used.
comp_unit *
parse_comp_unit (dwarf2_debug *stash, dwarf2_debug_file *record, const oxel_byte *info_ptr,
                 const oxel_byte *unit_end, const oxel_byte *unit_start, unsigned offset_size)
{
  oxel *file = record->file;
  unsigned version = (unsigned) _oxel_dwarf2_read_n_bytes (file, &info_ptr, unit_end, 2);
  if (version < 2 || version > 5)
    {
      // Version 0 is padding that some linkers leave between units.
      if (version != 0)
        _oxel_dwarf2_error ("DWARF error: found dwarf version '%u', this reader only handles version 2, 3, 4 "
                            "and 5 information",
                            version);
      return nullptr;
    }

  unsigned address_size;
  uint64_t abbrev_offset;
  // Version 5 puts the unit type and address size ahead of the abbreviation offset; earlier
  // versions have no type and put the size last.
  if (version == 5)
    {
      unsigned unit_type = (unsigned) _oxel_dwarf2_read_n_bytes (file, &info_ptr, unit_end, 1);
      address_size = (unsigned) _oxel_dwarf2_read_n_bytes (file, &info_ptr, unit_end, 1);
      abbrev_offset = _oxel_dwarf2_read_n_bytes (file, &info_ptr, unit_end, offset_size);
      // Type units carry an 8-byte signature and an offset before their DIE, so 12 bytes are
      // skipped with 4-byte offsets and 16 with 8-byte ones. Skeleton units carry an 8-byte id.
      size_t skip = 0;
      if (unit_type == DW_UT_type)
        skip = 8 + offset_size;
      else if (unit_type == DW_UT_skeleton)
        skip = 8;
      // Compares with the bytes left, so that a short header stops at the unit's end.
      info_ptr = (size_t) (unit_end - info_ptr) < skip ? unit_end : info_ptr + skip;
    }
  else
    {
      abbrev_offset = _oxel_dwarf2_read_n_bytes (file, &info_ptr, unit_end, offset_size);
      address_size = (unsigned) _oxel_dwarf2_read_n_bytes (file, &info_ptr, unit_end, 1);
    }

  if (address_size > 8)
    {
      _oxel_dwarf2_error ("DWARF error: found address size '%u', this reader can not handle sizes greater than "
                          "'%u'",
                          address_size, 8u);
      return nullptr;
    }
  // After the test above this still rejects 0, 1, 3, 5, 6 and 7.
  if (address_size != 2 && address_size != 4 && address_size != 8)
    {
      _oxel_dwarf2_error ("DWARF error: found address size '%u', this reader can only handle address sizes "
                          "'2', '4' and '8'",
                          address_size);
      return nullptr;
    }

  oxel_dwarf_abbrev **abbrevs = _oxel_dwarf2_read_abbrevs (record, abbrev_offset, stash);
  if (abbrevs == nullptr)
    return nullptr;
  uint64_t number = read_uleb (file, &info_ptr, unit_end);
  // Number 0 is a null entry, so there is no unit DIE to read.
  if (number == 0)
    return nullptr;
  oxel_dwarf_abbrev *abbrev = _oxel_dwarf2_lookup_abbrev (number, abbrevs);
  if (abbrev == nullptr)
    {
      _oxel_dwarf2_error ("DWARF error: could not find abbrev number %u", (unsigned) number);
      return nullptr;
    }

  // Zeroed memory matters: a zero base or a zero high range bound is read below as absent.
  auto *unit = static_cast<comp_unit *> (oxel_arena_zalloc (file, sizeof (comp_unit)));
  if (unit == nullptr)
    return nullptr;
  unit->file = file;
  unit->version = (int) version;
  unit->addr_size = (uint8_t) address_size;
  unit->offset_size = (uint8_t) offset_size;
  unit->abbrevs = abbrevs;
  unit->end_ptr = unit_end;
  unit->info_ptr_unit = unit_start;
  unit->stash = stash;
  unit->file_record = record;

  // Index forms met before the base they need are set aside and resolved
  // once the whole DIE is read.
  oxel_dwarf_attr *deferred = nullptr;
  size_t deferred_count = 0;
  size_t deferred_room = 0;
  unit_die_values values;
  bool ok = true;
  for (uint32_t i = 0; i < abbrev->attr_count && ok; i++)
    {
      oxel_dwarf_attr attr;
      info_ptr = _oxel_dwarf2_read_attribute (&attr, &abbrev->attrs[i], unit, info_ptr, unit_end);
      if (info_ptr == nullptr)
        {
          ok = false;
          break;
        }
      // With the base known, the index becomes a section offset at once, and the form is changed
      // to match. An index without a list is skipped and does not fail the unit.
      if (attr.form == DW_FORM_rnglistx && unit->rnglists_base != 0)
        {
          uint64_t offset = _oxel_dwarf2_rnglistx_offset (unit, attr.val);
          if (offset == UINT64_MAX)
            continue;
          attr.val = offset;
          attr.form = DW_FORM_sec_offset;
        }
      if ((is_strx (attr.form) && unit->dwarf_str_offset == 0)
          || (is_addrx (attr.form) && unit->dwarf_addr_offset == 0) || attr.form == DW_FORM_rnglistx)
        {
          if (deferred_count == deferred_room)
            {
              // Capacity goes 0, 200, 600, 1400.
              size_t room = deferred_room * 2 + 200;
              auto *grown = static_cast<oxel_dwarf_attr *> (oxel_heap_realloc (deferred, sizeof (oxel_dwarf_attr) * room));
              if (grown == nullptr)
                {
                  ok = false;
                  break;
                }
              deferred = grown;
              deferred_room = room;
            }
          deferred[deferred_count++] = attr;
          continue;
        }
      ok = apply_unit_attribute (unit, abbrev->tag, attr, values, true);
    }
  // Every base the DIE carries has been stored by now, whatever the order of its attributes.
  if (ok)
    for (size_t i = 0; i < deferred_count; i++)
      {
        oxel_dwarf_attr &attr = deferred[i];
        if (is_strx (attr.form))
          attr.str = _oxel_dwarf2_indexed_string (attr.val, unit);
        else if (attr.form == DW_FORM_rnglistx)
          attr.val = _oxel_dwarf2_rnglistx_offset (unit, attr.val);
        else
          attr.val = _oxel_dwarf2_indexed_address (attr.val, unit);
        // A range list named through an index form is not worth failing
        // the unit for.
        (void) apply_unit_attribute (unit, abbrev->tag, attr, values, false);
      }
  // Failures above leave the loop with break instead of returning, so the array is released on
  // each path.
  free (deferred);

  if (ok)
    {
      // Done after the set-aside attributes, because the low address may have been one of them. A
      // low address of 0x1000 with a relative high of 0x200 ends at 0x1200.
      if (values.high_pc_relative)
        values.high_pc += values.low_pc;
      if (values.high_pc != 0
          && !_oxel_dwarf2_add_range (unit, &unit->ranges, &record->trie_root, values.low_pc, values.high_pc))
        ok = false;
    }
  if (!ok)
    {
      unit->error = true;
      return nullptr;
    }
  // The cursor now stands just past the unit DIE, where the DIE walks begin. It may equal end_ptr
  // when nothing follows.
  unit->first_child_die_ptr = info_ptr;
  return unit;
}
}

comp_unit *
stash_comp_unit (dwarf2_debug *stash, dwarf2_debug_file *record)
{
  if (record->info_buffer == nullptr)
    return nullptr;
  const oxel_byte *buffer_end = record->info_buffer + record->info_size;
  const oxel_byte *info_ptr = record->info_ptr;
  if (info_ptr == nullptr || info_ptr >= buffer_end)
    return nullptr;
  // Taken before the length field, since references within a unit count from there.
  const oxel_byte *unit_start = info_ptr;
  oxel *file = record->file;

  uint64_t length = _oxel_dwarf2_read_n_bytes (file, &info_ptr, buffer_end, 4);
  unsigned offset_size = 4;
  // This value announces 64-bit DWARF: the real length follows in 8 bytes, and section offsets are
  // 8 bytes wide.
  if (length == 0xffffffff)
    {
      length = _oxel_dwarf2_read_n_bytes (file, &info_ptr, buffer_end, 8);
      offset_size = 8;
    }
  else if (length == 0)
    {
      // After a zero word the next four bytes give the length, still with 8-byte offsets: the
      // words 0 and 0x120 mean 0x120 bytes.
      length = _oxel_dwarf2_read_n_bytes (file, &info_ptr, buffer_end, 4);
      offset_size = 8;
    }
  comp_unit *unit = nullptr;
  // The length is checked against the bytes left before it is added to the pointer, so a huge
  // value cannot carry the end beyond the buffer.
  if (length > 1 && length <= (uint64_t) (buffer_end - info_ptr))
    unit = parse_comp_unit (stash, record, info_ptr, info_ptr + length, unit_start, offset_size);
  if (unit == nullptr)
    {
      // Without this the next call would meet the same header and fail again; loops that call
      // until null rely on it.
      record->info_ptr = buffer_end;
      return nullptr;
    }

  // The tree keeps the extent's address as its key, so the extent must live as long as the tree.
  auto *extent = static_cast<oxel_unit_extent *> (oxel_arena_alloc (file, sizeof (oxel_unit_extent)));
  if (extent == nullptr)
    {
      unit->error = true;
      record->info_ptr = buffer_end;
      return nullptr;
    }
  extent->start = (uint64_t) (unit_start - record->info_buffer);
  extent->end = (uint64_t) (unit->end_ptr - record->info_buffer);
  if (record->extent_tree == nullptr)
    record->extent_tree = splay_tree_make (extent_compare, nullptr, nullptr);
  splay_tree_key key = reinterpret_cast<splay_tree_key> (extent);
  // Units are read in order from one cursor, so their extents never meet.
  if (extent->start >= extent->end || splay_tree_find (record->extent_tree, key) != nullptr)
    OXEL_ABORT ();
  splay_tree_put (record->extent_tree, key, reinterpret_cast<splay_tree_value> (unit));

  // The newest unit is the head: next_unit leads to older units and prev_unit to newer ones.
  // oldest_unit is set just once, by the first unit.
  unit->next_unit = record->all_units;
  if (record->all_units != nullptr)
    record->all_units->prev_unit = unit;
  else
    record->oldest_unit = unit;
  record->all_units = unit;
  // A zero high bound means that the unit DIE gave no range, so an address search by range alone
  // would miss this unit.
  if (unit->ranges.high == 0)
    {
      unit->next_unit_without_ranges = record->units_without_ranges;
      record->units_without_ranges = unit;
    }
  // Advances by the header's length, not by where reading of the unit DIE stopped.
  record->info_ptr = unit->end_ptr;
  return unit;
}

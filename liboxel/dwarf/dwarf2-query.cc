// The queries of the DWARF 2-5 reader: which file, line and function an
// address (or a symbol) belongs to, the chain of callers an inlined function
// was inlined into, name tables that speed up symbol queries once a file is
// asked often, and the symbol table's function names where DWARF has none.
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dwarf2-reader.h"
#include "dwarf2.h"

namespace
{
// Ranges are half-open: the low address is inside and the high one is the first address past the
// end. [0x1000, 0x1040) holds 0x103f but not 0x1040, so of two ranges that meet, one claims the
// address between them.
bool
range_holds (const oxel_address_range *range, oxel_vma address)
{
  return range->low <= address && address < range->high;
}

// Whether UNIT may hold ADDRESS: a unit with ranges and a line table must
// have a range around it.
bool
unit_may_contain (const comp_unit *unit, oxel_vma address)
{
  // A unit marked with an error is ruled out before its ranges are looked at, so the callers that
  // ask here pass over it.
  if (unit->error)
    return false;
  // A high of 0 means that no range was recorded, as in _oxel_dwarf2_add_range. Without ranges or
  // a line table there is no ground to exclude the unit, so the caller has to search it.
  if (unit->ranges.high == 0 || unit->line_table == nullptr)
    return true;
  for (const oxel_address_range *range = &unit->ranges; range != nullptr; range = range->next)
    if (range_holds (range, address))
      return true;
  return false;
}

// Orders by low address, then high, then index. The index differs between entries, so no two of
// them compare equal and the sorted order does not depend on how qsort treats ties.
struct lookup_less
{
  bool operator() (const oxel_function_lookup_entry &a, const oxel_function_lookup_entry &b) const
  {
    if (a.low != b.low)
      return a.low < b.low;
    if (a.high != b.high)
      return a.high < b.high;
    return a.index < b.index;
  }
};

// Gives qsort its three-way result by asking lookup_less both ways round. Subtracting the
// addresses instead would not do, as a 64-bit difference need not fit an int.
int
lookup_compare (const void *a, const void *b)
{
  const auto &x = *static_cast<const oxel_function_lookup_entry *> (a);
  const auto &y = *static_cast<const oxel_function_lookup_entry *> (b);
  lookup_less less;
  return less (x, y) ? -1 : less (y, x) ? 1 : 0;
}

// The per-unit array that finds the functions around an address by binary
// search: sorted by low address, each high raised to the highest high before
// it so that the highs rise too.
bool
build_lookup_table (comp_unit *unit)
{
  unsigned count = unit->number_of_functions;
  // Room for at least one entry is asked for, so that a null result means failure even when the
  // count is 0.
  auto *table = static_cast<oxel_function_lookup_entry *> (
    oxel_heap_alloc (sizeof (oxel_function_lookup_entry) * (count == 0 ? 1 : count)));
  if (table == nullptr)
    return false;
  // The function list runs newest first, so the table is filled from its end: a larger index means
  // a later function, which nearest_function relies on for equal lengths. Testing INDEX also keeps
  // the fill inside the array should the list be longer than the count.
  unsigned index = count;
  for (oxel_dwarf_function *function = unit->function_table; function != nullptr && index > 0;
       function = function->prev_func)
    {
      oxel_function_lookup_entry &entry = table[--index];
      entry.function = function;
      entry.index = index;
      entry.low = 0;
      entry.high = 0;
      // FIRST lets the first real range set both bounds; otherwise the low would stay at its
      // initial 0. Ranges [0x2000, 0x2010) and [0x1000, 0x1020) give 0x1000 to 0x2010, the gap
      // included.
      bool first = true;
      for (const oxel_address_range *range = &function->ranges; range != nullptr; range = range->next)
        {
          if (range->high == 0 && range->low == 0)
            continue;
          if (first || range->low < entry.low)
            entry.low = range->low;
          if (first || range->high > entry.high)
            entry.high = range->high;
          first = false;
        }
    }
  // A list shorter than its count (it cannot be, but the entries below INDEX
  // would be unset) leaves them empty.
  for (unsigned i = 0; i < index; i++)
    table[i] = { nullptr, 0, 0, i };
  qsort (table, count, sizeof *table, lookup_compare);
  // Highs 0x1500, 0x1100, 0x1700 become 0x1500, 0x1500, 0x1700. A long function that starts early
  // thus stays reachable past the short ones sorted after it. A raised high is no longer the
  // function's own end, so a hit must be checked against the function's ranges.
  oxel_vma highest = 0;
  for (unsigned i = 0; i < count; i++)
    {
      if (table[i].high > highest)
        highest = table[i].high;
      table[i].high = highest;
    }
  // Kept on the unit, so later queries reuse it. A function added to the unit after this point
  // would be absent from the table.
  unit->lookup_funcinfo_table = table;
  return true;
}

// The innermost function of UNIT around ADDRESS: the shortest range holding
// it, the later DIE on equal lengths.
oxel_dwarf_function *
nearest_function (comp_unit *unit, oxel_vma address)
{
  unsigned count = unit->number_of_functions;
  if (count == 0)
    return nullptr;
  if (unit->lookup_funcinfo_table == nullptr && !build_lookup_table (unit))
    return nullptr;
  oxel_function_lookup_entry *table = unit->lookup_funcinfo_table;
  // The last high is the highest of the table, so an address at or past it lies in no function of
  // this unit.
  if (table[count - 1].high <= address)
    return nullptr;
  // Finds the first entry whose raised high is above ADDRESS. The entries before it end at or
  // below the address and cannot hold it.
  unsigned low = 0;
  unsigned high = count;
  while (low < high)
    {
      unsigned mid = low + (high - low) / 2;
      if (table[mid].high <= address)
        low = mid + 1;
      else
        high = mid;
    }
  oxel_dwarf_function *best = nullptr;
  unsigned best_index = 0;
  oxel_vma best_length = 0;
  // The lows rise, so the scan can stop at the first one beyond ADDRESS. With an outer function
  // [0x1000, 0x1500) and one inlined at [0x1100, 0x1140), address 0x1120 is in both, and the inner
  // one wins with length 0x40 against 0x500.
  for (unsigned i = low; i < count && table[i].low <= address; i++)
    {
      oxel_dwarf_function *function = table[i].function;
      if (function == nullptr)
        continue;
      for (const oxel_address_range *range = &function->ranges; range != nullptr; range = range->next)
        {
          if (!range_holds (range, address))
            continue;
          oxel_vma length = range->high - range->low;
          if (best == nullptr || length < best_length
              || (length == best_length && table[i].index > best_index))
            {
              best = function;
              best_length = length;
              best_index = table[i].index;
            }
        }
    }
  return best;
}

// The DWARF name is looked for inside the symbol's name, not the other way round, so "foo" matches
// the mangled "_Z3foov". It matches "foobar" too, which is why the callers test the address as
// well.
bool
name_occurs_in (const char *name, const asymbol *symbol)
{
  return name != nullptr && symbol->name != nullptr && strstr (symbol->name, name) != nullptr;
}

// The shortest range holding ADDRESS among FUNCTION's; false when none does
// or when it is not shorter than LENGTH.
bool
shorter_range (const oxel_dwarf_function *function, oxel_vma address, oxel_vma *length, bool *have)
{
  // LENGTH and HAVE carry the best length from call to call: a caller walking many functions
  // passes the same two variables and takes FUNCTION as its new best on true. HAVE must start
  // false. An equal length is not better, so the function met first keeps its place, which is the
  // newest in a list that runs newest first.
  bool better = false;
  for (const oxel_address_range *range = &function->ranges; range != nullptr; range = range->next)
    if (range_holds (range, address) && (!*have || range->high - range->low < *length))
      {
        *length = range->high - range->low;
        *have = true;
        better = true;
      }
  return better;
}

// Name-table entries: a name and the list of functions or variables with it,
// newest first.
struct name_node
{
  name_node *next;
  void *record;
};

// ROOT has to stay the first member: the hash table deals in oxel_hash_entry pointers, and the
// functions below cast them straight to name_entry.
struct name_entry
{
  oxel_hash_entry root;
  name_node *head;
};

// The hook through which the hash table makes an entry. A null ENTRY asks for storage, which must
// be sized for name_entry and not for the base type. The list head is cleared here because
// enter_name links its first node to whatever the head holds.
oxel_hash_entry *
new_name_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *string)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (name_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, string);
  if (entry != nullptr)
    reinterpret_cast<name_entry *> (entry)->head = nullptr;
  return entry;
}

// The table is allocated and initialised in two steps, so a failed initialisation has to give the
// memory back before null is returned.
oxel_dwarf_name_table *
new_name_table ()
{
  auto *table = static_cast<oxel_dwarf_name_table *> (oxel_heap_alloc (sizeof (oxel_dwarf_name_table)));
  if (table == nullptr)
    return nullptr;
  if (!oxel_hash_table_init (&table->base, new_name_entry, sizeof (name_entry)))
    {
      free (table);
      return nullptr;
    }
  return table;
}

// Pushes RECORD on the front of the list of NAME. Duplicates are not looked for, so a record must
// be entered once; last_entered_unit sees to that. The node is allocated from the table itself, so
// it needs no separate free.
bool
enter_name (oxel_dwarf_name_table *table, const char *name, void *record)
{
  auto *entry = reinterpret_cast<name_entry *> (oxel_hash_lookup (&table->base, name, true, false));
  if (entry == nullptr)
    return false;
  auto *node = static_cast<name_node *> (oxel_hash_allocate (&table->base, sizeof (name_node)));
  if (node == nullptr)
    return false;
  node->record = record;
  node->next = entry->head;
  entry->head = node;
  return true;
}

// An unknown name gives null, the same as an empty list, so callers can loop over the result
// without a test.
name_node *
names_of (oxel_dwarf_name_table *table, const char *name)
{
  auto *entry = reinterpret_cast<name_entry *> (oxel_hash_lookup (&table->base, name, false, false));
  return entry == nullptr ? nullptr : entry->head;
}

// The status is then neither OFF nor ON, so symbol queries stop counting and do not read the
// tables, which may be half filled. They walk the units instead.
void
disable_name_tables (dwarf2_debug *stash)
{
  stash->name_table_status = OXEL_NAME_TABLES_DISABLED;
}

// Called once a file has had enough symbol queries. The status is ON before the first fill; if
// that fails, _oxel_dwarf2_update_name_tables has already disabled the tables, so false needs no
// further step here.
bool
enable_name_tables (dwarf2_debug *stash)
{
  stash->function_names = new_name_table ();
  stash->variable_names = new_name_table ();
  if (stash->function_names == nullptr || stash->variable_names == nullptr)
    {
      disable_name_tables (stash);
      return false;
    }
  stash->name_table_status = OXEL_NAME_TABLES_ON;
  if (!_oxel_dwarf2_update_name_tables (stash))
    return false;
  return true;
}

// A symbol query answered from the name tables.
bool
symbol_line_from_tables (dwarf2_debug *stash, asymbol *symbol, oxel_vma address, const char **file_name,
                         unsigned *line)
{
  // Names must match as a whole here, unlike in name_occurs_in. If the symbol is "_Z3foov" and the
  // DWARF name is "foo", the table misses it, and the caller goes on to walk the units.
  if ((symbol->flags & SYMBOL_FUNCTION) != 0)
    {
      const oxel_dwarf_function *best = nullptr;
      oxel_vma length = 0;
      bool have = false;
      for (name_node *node = names_of (stash->function_names, symbol->name); node != nullptr; node = node->next)
        {
          auto *function = static_cast<const oxel_dwarf_function *> (node->record);
          if (shorter_range (function, address, &length, &have))
            best = function;
        }
      if (best == nullptr)
        return false;
      *file_name = best->file;
      *line = best->line;
      return true;
    }
  // A variable is matched by its exact start address, so an address in the middle of an array
  // finds nothing.
  for (name_node *node = names_of (stash->variable_names, symbol->name); node != nullptr; node = node->next)
    {
      auto *variable = static_cast<const oxel_dwarf_variable *> (node->record);
      if (variable->addr == address)
        {
          *file_name = variable->file;
          *line = variable->line;
          return true;
        }
    }
  return false;
}

// Where a section starts in the address space that the query uses. The query adds this base to
// look in DWARF and subtracts it again to search the symbol table, so both steps have to go
// through this function.
oxel_vma
section_base (const asection *section)
{
  if (section->output_section != nullptr)
    return _oxel_output_address (section);
  return section->vma;
}

// The section of the separate debug file that stands for SECTION of FILE:
// the one of the same name among the sections before the first debugging
// one.
asection *
debug_twin (oxel *file, oxel *debug_file, asection *section)
{
  // The two lists are walked in step, so the names must agree at the same position. A section that
  // is third in one file and fourth in the other gives null, and the caller stays with the main
  // file's symbols.
  asection *in_main = file->sections;
  for (asection *in_debug = debug_file->sections; in_debug != nullptr && in_main != nullptr;
       in_debug = in_debug->next, in_main = in_main->next)
    {
      if ((in_debug->flags & DEBUGGING) != 0)
        break;
      if (in_main == section && strcmp (in_debug->name, in_main->name) == 0)
        return in_debug;
    }
  return nullptr;
}

// An address query whose section holds data rather than code asks for the
// declaration of the symbol that sits exactly there, if there is one.
asymbol *
symbol_at (oxel *file, asymbol **symbols, asection *section, oxel_vma offset)
{
  // SYMBOLS must end with a null pointer. A global symbol is returned at once; a local one is kept
  // as a fallback, the last one met if there are several. Section symbols are passed over, since
  // they stand for the section and not for a variable in it.
  asymbol *local = nullptr;
  for (asymbol **p = symbols; *p != nullptr; p++)
    {
      asymbol *symbol = *p;
      if (symbol->owner != file || symbol->section != section || symbol->value != offset
          || (symbol->flags & SYMBOL_SECTION) != 0)
        continue;
      if ((symbol->flags & SYMBOL_GLOBAL) != 0)
        return symbol;
      local = symbol;
    }
  return local;
}
}

bool
_oxel_dwarf2_update_name_tables (dwarf2_debug *stash)
{
  // Brings the tables up to date with the units read so far. Nothing is to be done when the newest
  // unit is the one entered last, which also covers a file with no units read yet.
  dwarf2_debug_file *record = &stash->main_file;
  if (record->all_units == stash->last_entered_unit)
    return true;
  // The walk resumes just after the unit entered last, or starts at the oldest one the first time;
  // prev_unit leads towards newer units. As enter_name pushes at the front, the records of newer
  // units come first in a name's list.
  comp_unit *unit = stash->last_entered_unit != nullptr ? stash->last_entered_unit->prev_unit : record->oldest_unit;
  for (; unit != nullptr; unit = unit->prev_unit)
    {
      if (!_oxel_dwarf2_unit_ensure_lines (unit))
        {
          disable_name_tables (stash);
          return false;
        }
      // The lists run newest first; entered from the oldest so that each
      // name's list ends newest first as well.
      std::vector<oxel_dwarf_function *> functions;
      for (oxel_dwarf_function *f = unit->function_table; f != nullptr; f = f->prev_func)
        functions.push_back (f);
      std::vector<oxel_dwarf_variable *> variables;
      for (oxel_dwarf_variable *v = unit->variable_table; v != nullptr; v = v->prev_var)
        variables.push_back (v);
      bool ok = true;
      for (auto f = functions.rbegin (); f != functions.rend () && ok; ++f)
        ok = (*f)->name == nullptr || enter_name (stash->function_names, (*f)->name, *f);
      // Variables on the stack have no fixed address, and those without a file or name cannot
      // answer a query. Skipping them leaves OK true. _oxel_dwarf2_unit_line_for_symbol leaves out
      // the same ones.
      for (auto v = variables.rbegin (); v != variables.rend () && ok; ++v)
        ok = (*v)->on_stack || (*v)->file == nullptr || (*v)->name == nullptr
             || enter_name (stash->variable_names, (*v)->name, *v);
      if (!ok)
        {
          disable_name_tables (stash);
          return false;
        }
      unit->entered_in_name_tables = true;
    }
  // Reached when each pending unit went in. After a failure it stays where it was, and the
  // disabled status keeps the tables from being read.
  stash->last_entered_unit = record->all_units;
  return true;
}

// Asks two independent sources: the function table for the innermost function and the line table
// for file and line. Either one is enough for true, so a caller can get a function without a line,
// or a line with *FUNCTION left as it was.
bool
_oxel_dwarf2_unit_nearest_line (comp_unit *unit, oxel_vma address, const char **file_name,
                                oxel_dwarf_function **function, unsigned *line, unsigned *discriminator)
{
  if (!_oxel_dwarf2_unit_ensure_lines (unit))
    return false;
  oxel_dwarf_function *found = nearest_function (unit, address);
  if (found != nullptr)
    {
      *function = found;
      // The chain starts at the inlined function itself, and _oxel_dwarf2_next_inliner steps
      // outwards from it. For an ordinary function the chain stays null, as the query cleared it
      // beforehand.
      if (found->tag == DW_TAG_inlined_subroutine)
        unit->stash->inliner_chain = found;
    }
  bool have_line = _oxel_line_table_find_address (unit->line_table, address, file_name, line, discriminator);
  return have_line || found != nullptr;
}

// Walks the lists of one unit, a cost per query that the name tables are there to avoid. Among
// functions whose name occurs in the symbol's, the one with the shortest range around ADDRESS
// wins. Records without a file are passed over, since the answer is a file and a line.
bool
_oxel_dwarf2_unit_line_for_symbol (comp_unit *unit, asymbol *symbol, oxel_vma address, const char **file_name,
                                   unsigned *line)
{
  if (!_oxel_dwarf2_unit_ensure_lines (unit))
    return false;
  if ((symbol->flags & SYMBOL_FUNCTION) != 0)
    {
      const oxel_dwarf_function *best = nullptr;
      oxel_vma length = 0;
      bool have = false;
      for (oxel_dwarf_function *function = unit->function_table; function != nullptr;
           function = function->prev_func)
        if (function->file != nullptr && name_occurs_in (function->name, symbol)
            && shorter_range (function, address, &length, &have))
          best = function;
      if (best == nullptr)
        return false;
      *file_name = best->file;
      *line = best->line;
      return true;
    }
  for (oxel_dwarf_variable *variable = unit->variable_table; variable != nullptr; variable = variable->prev_var)
    if (variable->addr == address && !variable->on_stack && variable->file != nullptr
        && name_occurs_in (variable->name, symbol))
      {
        *file_name = variable->file;
        *line = variable->line;
        return true;
      }
  return false;
}

int
_oxel_dwarf2_line_for_address_with_alt (oxel *file, const char *alt_file_name, asymbol **symbols, asymbol *symbol,
                                        asection *section, oxel_vma offset, const char **file_name,
                                        const char **function_name, unsigned int *line,
                                        unsigned int *discriminator, const oxel_dwarf_section_name *names,
                                        void **state)
{
  *file_name = nullptr;
  if (function_name != nullptr)
    *function_name = nullptr;
  *line = 0;
  if (discriminator != nullptr)
    *discriminator = 0;

  // A file that is neither executable nor dynamic is a relocatable object, whose sections commonly
  // all start at address 0. They have to be placed apart first, or one address would fit several
  // sections.
  bool place = (file->flags & (EXEC_P | DYNAMIC)) == 0;
  if (!_oxel_dwarf2_prepare (file, nullptr, names, symbols, state, place))
    return 0;
  // The stash stays in *STATE between calls, so units already read, the name tables and the query
  // count carry over to the next query.
  auto *stash = static_cast<dwarf2_debug *> (*state);
  dwarf2_debug_file *record = &stash->main_file;
  // Every way out restores the section addresses that prepare moved.
  struct restore_on_exit
  {
    dwarf2_debug *stash;
    ~restore_on_exit () { _oxel_dwarf2_restore_addresses (stash); }
  } restore { stash };

  // Opened for the first query that names it and then kept in the stash. It is stored after the
  // format check, so a file of the wrong kind is closed here and leaves the stash unchanged.
  if (alt_file_name != nullptr && stash->alt_file.file == nullptr)
    {
      oxel *alt = oxel_open_for_reading (alt_file_name, nullptr);
      if (alt == nullptr)
        return 0;
      if (!oxel_probe_format (alt, OXEL_KIND_OBJECT))
        {
          oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
          oxel_close_file (alt);
          return 0;
        }
      stash->alt_file.file = alt;
    }

  // Two kinds of query share this function. A symbol query passes SYMBOL with a null section,
  // offset 0 and no FUNCTION_NAME; an address query passes SECTION, OFFSET and FUNCTION_NAME.
  bool do_line = symbol != nullptr;
  oxel_vma address;
  if (do_line)
    {
      OXEL_ASSERT (section == nullptr && offset == 0 && function_name == nullptr);
      section = symbol->section;
      address = symbol->value;
    }
  else
    {
      OXEL_ASSERT (section != nullptr && function_name != nullptr);
      if (section == nullptr || function_name == nullptr)
        return 0;
      if (symbols != nullptr && (section->flags & CODE) == 0)
        if (asymbol *at = symbol_at (file, symbols, section, offset))
          {
            // The address query goes on as a symbol query, but FUNCTION_NAME stays set, so the
            // name lookup at the end still runs for it.
            symbol = at;
            do_line = true;
          }
      address = offset;
    }
  if (section == nullptr)
    return 0;
  // Until here ADDRESS is an offset in its section, while the DWARF ranges hold full addresses.
  // Offset 0x36 in a section based at 0x401000 becomes 0x401036.
  address += section_base (section);

  if (record->info_buffer == nullptr)
    return 0;
  // Clears what an earlier query left, or _oxel_dwarf2_next_inliner could report the callers of
  // another address.
  stash->inliner_chain = nullptr;

  bool found = false;
  oxel_dwarf_function *function = nullptr;
  if (do_line)
    {
      bool is_function = (symbol->flags & SYMBOL_FUNCTION) != 0;
      // The count rises while the tables are OFF, so the 101st symbol query builds them. Building
      // goes through each unit read so far, which pays off when many queries follow. A failed
      // build is not tried again.
      if (stash->name_table_status == OXEL_NAME_TABLES_OFF && ++stash->symbol_query_count > 100)
        (void) enable_name_tables (stash);
      // Units read since the last query are entered first. The tables know no unit that is still
      // unread, so a miss is not final and the loops below go on.
      if (stash->name_table_status == OXEL_NAME_TABLES_ON && _oxel_dwarf2_update_name_tables (stash))
        found = symbol_line_from_tables (stash, symbol, address, file_name, line);
      // Units already read are tried before new ones are fetched. The range test applies to
      // function symbols alone: a unit's ranges describe its code, so the address of a variable
      // would wrongly rule its unit out.
      for (comp_unit *unit = record->all_units; unit != nullptr && !found; unit = unit->next_unit)
        if (!is_function || unit_may_contain (unit, address))
          found = _oxel_dwarf2_unit_line_for_symbol (unit, symbol, address, file_name, line);
      while (!found)
        {
          comp_unit *unit = stash_comp_unit (stash, record);
          if (unit == nullptr)
            break;
          if (!is_function || unit_may_contain (unit, address))
            found = _oxel_dwarf2_unit_line_for_symbol (unit, symbol, address, file_name, line);
        }
    }
  else
    {
      // The trie, from the root down to the leaf of the address.
      oxel_range_trie *node = record->trie_root;
      unsigned depth = 0;
      // Room 0 marks an interior node. Each level takes the next byte of the address from the top:
      // 0x401136 follows child 0 at depths 0 to 4, then 0x40, 0x11 and 0x36, unless a leaf comes
      // sooner. A null child means that no range was entered there.
      while (node != nullptr && node->room == 0)
        {
          auto *interior = reinterpret_cast<oxel_range_trie_interior *> (node);
          node = interior->children[(address >> (56 - 8 * depth)) & 0xff];
          depth++;
        }
      if (node != nullptr)
        {
          auto *leaf = reinterpret_cast<oxel_range_trie_leaf *> (node);
          // A unit can have several entries in one leaf, and its mark makes the query ask it once.
          // The marks of the previous query must be cleared first, or the unit would be skipped.
          for (uint32_t i = 0; i < leaf->stored; i++)
            leaf->entries[i].unit->mark = false;
          for (uint32_t i = 0; i < leaf->stored && !found; i++)
            {
              oxel_range_trie_entry &entry = leaf->entries[i];
              // A leaf stands for a whole bucket of addresses, so an entry found in it need not
              // hold this address.
              if (entry.low <= address && address < entry.high && !entry.unit->mark)
                {
                  entry.unit->mark = true;
                  found = _oxel_dwarf2_unit_nearest_line (entry.unit, address, file_name, &function, line,
                                                          discriminator);
                }
            }
        }
      // Units without ranges: those that found some meanwhile leave the list.
      comp_unit **link = &record->units_without_ranges;
      // LINK points at the pointer that leads to the unit, so a unit is taken out of the list
      // without tracking the one before it.
      while (*link != nullptr && !found)
        {
          comp_unit *unit = *link;
          if (unit->ranges.high != 0)
            {
              *link = unit->next_unit_without_ranges;
              continue;
            }
          found = _oxel_dwarf2_unit_nearest_line (unit, address, file_name, &function, line, discriminator);
          link = &unit->next_unit_without_ranges;
        }
      // The trie was searched before these units were read, so each new one is tested by its own
      // ranges.
      while (!found)
        {
          comp_unit *unit = stash_comp_unit (stash, record);
          if (unit == nullptr)
            break;
          if (unit_may_contain (unit, address))
            found = _oxel_dwarf2_unit_nearest_line (unit, address, file_name, &function, line, discriminator);
        }
    }

  int result = found ? 1 : 0;
  if (function_name != nullptr)
    {
      // A set is_linkage means that the name was settled by an earlier query, and the symbol table
      // is not asked.
      if (function != nullptr && function->is_linkage)
        *function_name = function->name;
      else
        {
          oxel *search_file = file;
          asymbol **search_symbols = symbols;
          asection *search_section = section;
          // With debug information in a separate file, the main file may be stripped of symbols,
          // so the other file's symbols are searched when the section has a twin there.
          if (record->file != file)
            if (asection *twin = debug_twin (file, record->file, section))
              {
                search_file = record->file;
                search_symbols = record->symbols;
                search_section = twin;
              }
          // The symbol table may supply the file name where DWARF gave none; a name already found
          // is not put at risk.
          const char **file_out = *file_name == nullptr ? file_name : nullptr;
          asymbol *at = _oxel_elf_nearest_function_symbol (search_file, search_symbols, search_section,
                                                            address - section_base (section), file_out,
                                                            function_name);
          // 2 tells the caller that the symbol table alone had an answer; 1 means a DWARF match
          // and 0 means neither.
          if (at != nullptr && !found)
            result = 2;
          if (function != nullptr)
            {
              // The symbol's name is kept in the function record if the symbol starts exactly
              // where the function does. A function inlined in the middle of another gets the
              // outer one's symbol, which starts lower, so its record keeps its own name.
              if (at == nullptr)
                *function_name = function->name;
              else if (at->value + section_base (at->section) == function->ranges.low)
                function->name = at->name;
              // The symbol table is asked once per function.
              function->is_linkage = 1;
            }
        }
    }
  return result;
}

int
_oxel_dwarf2_locate_line (oxel *file, asymbol **symbols, asymbol *symbol, asection *section, oxel_vma offset,
                          const char **file_name, const char **function_name, unsigned int *line,
                          unsigned int *discriminator, const oxel_dwarf_section_name *names, void **state)
{
  return _oxel_dwarf2_line_for_address_with_alt (file, nullptr, symbols, symbol, section, offset, file_name,
                                                 function_name, line, discriminator, names, state);
}

bool
_oxel_dwarf2_next_inliner (oxel *, const char **file_name, const char **function_name, unsigned int *line,
                           void **state)
{
  auto *stash = state == nullptr ? nullptr : static_cast<dwarf2_debug *> (*state);
  if (stash == nullptr)
    return false;
  // Each call steps one caller outwards. With c inlined into b and b into a, a query inside c
  // starts the chain at c: the first call gives b and the line of the call there, the second gives
  // a, and the third returns false with the outputs untouched.
  oxel_dwarf_function *function = stash->inliner_chain;
  if (function == nullptr || function->caller_func == nullptr)
    return false;
  *file_name = function->caller_file;
  *function_name = function->caller_func->name;
  *line = function->caller_line;
  stash->inliner_chain = function->caller_func;
  return true;
}

// Measures how far DWARF addresses lie from those of the symbol table, by the first function found
// in both. DWARF low 0x1000 against value 0x200 in a section at 0x5000 gives 0x1000 - 0x5200 =
// -0x4200. A result of 0 can mean no shift or no common function. The units looked at are those
// already read.
int64_t
_oxel_dwarf2_symbol_address_bias (asymbol **symbols, void **state)
{
  auto *stash = state == nullptr ? nullptr : static_cast<dwarf2_debug *> (*state);
  if (stash == nullptr || symbols == nullptr)
    return 0;
  // The keys are views of the symbols' own name strings, not copies. When a name occurs twice, the
  // later symbol replaces the earlier one.
  std::unordered_map<std::string_view, asymbol *> functions;
  for (asymbol **p = symbols; *p != nullptr; p++)
    {
      asymbol *symbol = *p;
      if ((symbol->flags & SYMBOL_FUNCTION) != 0 && symbol->section != nullptr && symbol->name != nullptr)
        functions[symbol->name] = symbol;
    }
  for (comp_unit *unit = stash->main_file.all_units; unit != nullptr; unit = unit->next_unit)
    {
      (void) _oxel_dwarf2_unit_ensure_lines (unit);
      for (oxel_dwarf_function *function = unit->function_table; function != nullptr;
           function = function->prev_func)
        {
          // A low of 0 is taken as a function without a usable address, which would give a
          // meaningless difference.
          if (function->name == nullptr || function->ranges.low == 0)
            continue;
          auto hit = functions.find (function->name);
          if (hit != functions.end ())
            return (int64_t) (function->ranges.low - (hit->second->value + hit->second->section->vma));
        }
    }
  return 0;
}

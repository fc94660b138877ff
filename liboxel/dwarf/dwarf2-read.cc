// The DWARF reader's state per file: finding the debug file (the file
// itself, a separate one by build id or debug link, an alternate one for
// shared DWARF), reading its debugging sections once, giving the sections of
// relocatable objects provisional addresses, and releasing it all again.
#include <cstdlib>
#include <cstring>

#include "dwarf2-reader.h"
#include "dwarf2.h"
#include "htab.h"
#include "splay-tree.h"

// Builds and keeps the state that DWARF lookups on a file share, held in one dwarf2_debug record
// behind the caller's state pointer. _oxel_dwarf2_prepare either reuses that record, when a
// snapshot of section addresses still matches, or fills it anew: it settles which file holds the
// debugging data, places sections if asked, then joins the info sections into one buffer. After a
// lookup with placed sections, _oxel_dwarf2_restore_addresses puts the real addresses back; it has
// to run before the next prepare, which compares them, and before _oxel_dwarf2_release, which
// frees the saved originals.
const oxel_dwarf_section_name oxel_dwarf_section_names[] = {
  { ".debug_abbrev", ".zdebug_abbrev" },
  { ".debug_aranges", ".zdebug_aranges" },
  { ".debug_frame", ".zdebug_frame" },
  { ".debug_info", ".zdebug_info" },
  { ".debug_info", ".zdebug_info" },
  { ".debug_line", ".zdebug_line" },
  { ".debug_loc", ".zdebug_loc" },
  { ".debug_macinfo", ".zdebug_macinfo" },
  { ".debug_macro", ".zdebug_macro" },
  { ".debug_pubnames", ".zdebug_pubnames" },
  { ".debug_pubtypes", ".zdebug_pubtypes" },
  { ".debug_ranges", ".zdebug_ranges" },
  { ".debug_rnglists", ".zdebug_rnglist" },
  { ".debug_static_func", ".zdebug_static_func" },
  { ".debug_static_vars", ".zdebug_static_vars" },
  { ".debug_str", ".zdebug_str" },
  { ".debug_str", ".zdebug_str" },
  { ".debug_str_offsets", ".zdebug_str_offsets" },
  { ".debug_addr", ".zdebug_addr" },
  { ".debug_line_str", ".zdebug_line_str" },
  { ".debug_types", ".zdebug_types" },
  { ".debug_sfnames", ".zdebug_sfnames" },
  { ".debug_srcinfo", ".zebug_srcinfo" },
  { ".debug_funcnames", ".zdebug_funcnames" },
  { ".debug_typenames", ".zdebug_typenames" },
  { ".debug_varnames", ".zdebug_varnames" },
  { ".debug_weaknames", ".zdebug_weaknames" },
  { nullptr, nullptr },
};

namespace
{
constexpr const char linkonce_info_prefix[] = ".gnu.linkonce.wi.";

bool
has_contents (const asection *section)
{
  return (section->flags & CONTENTS) != 0;
}

bool
is_info_name (const char *name, const oxel_dwarf_section_name *names)
{
  const oxel_dwarf_section_name &info = names[DWARF_SECTION_INFO];
  return strcmp (name, info.plain) == 0 || strcmp (name, info.compressed) == 0
         || oxel_str_has_prefix (name, linkonce_info_prefix);
}

// The size the reader takes of a section: its size before relaxing when the
// file is not an output and that size is known (the size the section readers
// deliver).
oxel_size_type
reader_size (oxel *file, const asection *section)
{
  // A section with prior_size 100 and size 108 counts as 100 bytes here, and fill_slack then
  // reports the other 8.
  if (file->direction != OXEL_DIRECTION_WRITE && section->prior_size != 0)
    return section->prior_size;
  return section->size;
}

// Fills BUFFER (at least the section's size) with the section's contents:
// with the file's relocations applied when the caller gave its symbols (or
// RELOCATE asks for them regardless), else as stored, decompressed.
bool
fill_section (oxel *file, asection *section, asymbol **symbols, oxel_byte *buffer, bool relocate = false)
{
  // Null symbols alone select the plain read. RELOCATE forces the relocating reader even then,
  // which read_info_sections uses when it joins several sections.
  if (symbols != nullptr || relocate)
    return oxel_fetch_section_with_relocs_applied (file, section, buffer, symbols) != nullptr;
  return oxel_read_entire_section (file, section, &buffer);
}

// What a fill may write beyond the reader's size: the relocating reader
// delivers the section's current size.
oxel_size_type
fill_slack (oxel *file, const asection *section)
{
  oxel_size_type amount = reader_size (file, section);
  return section->size > amount ? section->size - amount : 0;
}

// The address that the snapshot records and compares: the place in the output once the section is
// mapped to one, else its own vma. Provisional placement changes vma, so it can show up here.
oxel_vma
current_address (const asection *section)
{
  if (section->output_section != nullptr)
    return _oxel_output_address (section);
  return section->vma;
}

}

// Iterates over the info sections: null AFTER starts, and the last result passed back continues.
// The start prefers the plain name, then the compressed one, then the first linkonce section,
// passing over sections without contents. A continued call goes by list order from AFTER on and
// takes all three kinds alike.
asection *
_oxel_dwarf2_next_info_section (oxel *file, const oxel_dwarf_section_name *names, asection *after)
{
  if (after == nullptr)
    {
      const oxel_dwarf_section_name &info = names[DWARF_SECTION_INFO];
      asection *section = oxel_lookup_section (file, info.plain);
      if (section != nullptr && has_contents (section))
        return section;
      section = oxel_lookup_section (file, info.compressed);
      if (section != nullptr && has_contents (section))
        return section;
      for (section = file->sections; section != nullptr; section = section->next)
        if (has_contents (section) && oxel_str_has_prefix (section->name, linkonce_info_prefix))
          return section;
      return nullptr;
    }
  for (asection *section = after->next; section != nullptr; section = section->next)
    if (has_contents (section) && is_info_name (section->name, names))
      return section;
  return nullptr;
}

// *BUFFER doubles as the "already read" mark: when it is not null, the section is not looked up
// again and only OFFSET is checked against *SIZE. The heap buffer passes to the caller; those kept
// in a dwarf2_debug_file are freed by release_file_record.
bool
_oxel_dwarf2_read_debug_section (oxel *file, const oxel_dwarf_section_name *name, asymbol **symbols,
                                 uint64_t offset, oxel_byte **buffer, oxel_size_type *size)
{
  // Tells a buffer made by this call from one the caller already had; a bad offset discards only
  // the former.
  bool just_read = false;
  if (*buffer == nullptr)
    {
      asection *section = oxel_lookup_section (file, name->plain);
      if (section == nullptr)
        section = oxel_lookup_section (file, name->compressed);
      if (section == nullptr)
        {
          _oxel_dwarf2_error ("DWARF error: can't find %s section.", name->plain);
          return false;
        }
      if (!has_contents (section))
        {
          _oxel_report_error ("DWARF error: section %s has no contents", section->name);
          oxel_set_error (OXEL_ERROR_CONTENTS_ABSENT);
          return false;
        }
      if (_oxel_section_size_implausible (file, section))
        {
          _oxel_report_error ("DWARF error: section %s is too big", section->name);
          return false;
        }
      oxel_size_type amount = reader_size (file, section);
      if (amount == ~(oxel_size_type) 0)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      oxel_size_type slack = fill_slack (file, section);
      // Written as a subtraction so that the test itself cannot wrap; past it, amount + slack + 1
      // fits the size type.
      if (amount > ~(oxel_size_type) 0 - 1 - slack)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      // With a reader size of 100 and a current size of 108 this takes 109 bytes. A relocating
      // fill may write all 108, and the NUL then goes to index 100, so it has to be stored after
      // the fill.
      auto *contents = static_cast<oxel_byte *> (oxel_heap_alloc (amount + slack + 1));
      if (contents == nullptr)
        return false;
      // An empty section skips the fill but still gets a one-byte buffer holding the NUL. That
      // pointer is not null, so the section counts as read from then on.
      if (amount != 0 && !fill_section (file, section, symbols, contents))
        {
          free (contents);
          return false;
        }
      // A NUL after the contents stops every string read inside the buffer.
      contents[amount] = 0;
      *buffer = contents;
      *size = amount;
      just_read = true;
    }
  // Offset 0 passes even for an empty section. With a size of 64, offset 63 is accepted and 64
  // refused.
  if (offset != 0 && offset >= *size)
    {
      _oxel_dwarf2_error ("DWARF error: offset (%lu) greater than or equal to %s size (%lu)",
                          (unsigned long) offset, name->plain, (unsigned long) *size);
      // Dropping the fresh buffer leaves the caller's fields as if nothing had been read, so a
      // later call with a good offset reads the section again.
      if (just_read)
        {
          free (*buffer);
          *buffer = nullptr;
          *size = 0;
        }
      return false;
    }
  return true;
}

// ---------------------------------------------------------------------------
// Provisional section addresses.

namespace
{
// A section mapped into some other output section already has its address from there and is left
// alone, unless it is a debugging section.
bool
is_placement_candidate (const asection *section)
{
  return section->output_section == nullptr || section->output_section == section
         || (section->flags & DEBUGGING) != 0;
}

bool
is_info_candidate (const asection *section, const oxel_dwarf_section_name *names)
{
  return strcmp (section->name, names[DWARF_SECTION_INFO].plain) == 0
         || oxel_str_has_prefix (section->name, linkonce_info_prefix);
}

// Walks the candidates of the main file and then of a separate debug file;
// VISIT returns false to stop.
template <typename Visit>
void
for_each_candidate (oxel *file, oxel *debug_file, const oxel_dwarf_section_name *names, Visit visit)
{
  // The main file gives its info sections and its allocated sections, the separate file only its
  // info sections. The second pass is dropped when both are the same file, or each info section
  // would be visited twice.
  for (int pass = 0; pass < 2; pass++)
    {
      oxel *walked = pass == 0 ? file : debug_file;
      if (pass == 1 && (debug_file == nullptr || debug_file == file))
        break;
      for (asection *section = walked->sections; section != nullptr; section = section->next)
        {
          if (!is_placement_candidate (section))
            continue;
          bool is_info = is_info_candidate (section, names);
          if (!is_info && (pass != 0 || (section->flags & ALLOC) == 0))
            continue;
          if (!visit (section, is_info))
            return;
        }
    }
}
}

// adjusted_count holds the decision: 0 means undecided, above 0 the saved addresses are simply
// applied again, and -1 means there is nothing to move. Repeated lookups therefore see the same
// addresses without a new walk.
bool
_oxel_dwarf2_assign_provisional_addresses (oxel *file, dwarf2_debug *stash)
{
  if (stash->adjusted_count > 0)
    {
      for (int i = 0; i < stash->adjusted_count; i++)
        stash->adjusted_sections[i].section->vma = stash->adjusted_sections[i].address;
      return true;
    }
  if (stash->adjusted_count < 0)
    return true;

  oxel *debug_file = stash->main_file.file;
  const oxel_dwarf_section_name *names = stash->section_names;
  int count = 0;
  // This walk only counts, to size the array that the second walk fills. Both must select the same
  // sections; they do, because the selection looks at flags, names and output sections, none of
  // which the placing changes.
  for_each_candidate (file, debug_file, names, [&] (asection *, bool) {
    count++;
    return true;
  });
  // A lone section cannot overlap another, so it keeps its address, and -1 spares later calls the
  // walk.
  if (count <= 1)
    {
      stash->adjusted_count = -1;
      return true;
    }

  // If this fails, adjusted_count is still 0 and no section has moved, so a later call can try
  // again.
  auto *moved = static_cast<oxel_moved_section *> (oxel_heap_alloc (sizeof (oxel_moved_section) * (size_t) count));
  if (moved == nullptr)
    return false;
  // Info sections and the others are laid out in two separate runs, both from 0, so the sizes of
  // one kind never shift the other.
  oxel_vma info_address = 0;
  oxel_vma other_address = 0;
  int index = 0;
  for_each_candidate (file, debug_file, names, [&] (asection *section, bool is_info) {
    oxel_vma &running = is_info ? info_address : other_address;
    // Shifting a 64-bit value by 64 or more is undefined, so such an alignment becomes 0 and skips
    // the rounding below. Example: after a section of 0x35 bytes at 0, one with align_log2 3 gets
    // (0x35 + 7) & ~7 = 0x38.
    oxel_vma alignment = section->align_log2 < 64 ? (oxel_vma) 1 << section->align_log2 : 0;
    if (alignment > 1)
      running = (running + alignment - 1) & ~(alignment - 1);
    moved[index].section = section;
    // The original has to be saved before vma is overwritten; _oxel_dwarf2_restore_addresses has
    // no other source for it.
    moved[index].original = section->vma;
    moved[index].address = running;
    section->vma = running;
    running += section->prior_size != 0 ? section->prior_size : section->size;
    index++;
    return true;
  });
  stash->adjusted_sections = moved;
  stash->adjusted_count = count;

  // A separate debug file's sections stand for the main file's: they take
  // the addresses of their namesakes.
  if (debug_file != nullptr && debug_file != file)
    {
      asection *in_main = file->sections;
      // The two lists are walked in step, so sections pair up by position and a pair with
      // different names is passed over. This comes after the placing because it copies the new vma
      // of the main file's sections.
      for (asection *in_debug = debug_file->sections; in_debug != nullptr && in_main != nullptr;
           in_debug = in_debug->next, in_main = in_main->next)
        {
          if ((in_debug->flags & DEBUGGING) != 0)
            break;
          if (strcmp (in_debug->name, in_main->name) == 0)
            {
              in_debug->output_section = in_main->output_section;
              in_debug->offset_in_output = in_main->offset_in_output;
              in_debug->vma = in_main->vma;
            }
        }
    }
  return true;
}

// Keeps the array and adjusted_count, so the next _oxel_dwarf2_assign_provisional_addresses
// applies the same addresses again. It does nothing for a null record or when no section was
// moved.
void
_oxel_dwarf2_restore_addresses (dwarf2_debug *stash)
{
  if (stash == nullptr || stash->adjusted_count <= 0)
    return;
  for (int i = 0; i < stash->adjusted_count; i++)
    stash->adjusted_sections[i].section->vma = stash->adjusted_sections[i].original;
}

// ---------------------------------------------------------------------------
// Preparing and releasing the state.

namespace
{
// The snapshot was taken before any placing, so it matches only while the sections have their real
// addresses. A changed file id, section count or address makes _oxel_dwarf2_prepare rebuild the
// state.
bool
snapshot_matches (oxel *file, const dwarf2_debug *stash)
{
  if (stash->file_id != file->id || stash->section_address_count != file->section_count)
    return false;
  unsigned i = 0;
  for (asection *section = file->sections; section != nullptr; section = section->next, i++)
    if (i >= stash->section_address_count || current_address (section) != stash->section_addresses[i])
      return false;
  return true;
}

bool
take_snapshot (oxel *file, dwarf2_debug *stash)
{
  unsigned count = file->section_count;
  // A file without sections still asks for one element, so that a null result can only mean a
  // failed allocation.
  auto *addresses = static_cast<oxel_vma *> (oxel_heap_alloc (sizeof (oxel_vma) * (count == 0 ? 1 : count)));
  if (addresses == nullptr)
    return false;
  unsigned i = 0;
  for (asection *section = file->sections; section != nullptr && i < count; section = section->next)
    addresses[i++] = current_address (section);
  stash->section_addresses = addresses;
  // Stores how many sections the walk really met, not the count the file claims, so each counted
  // element has been written.
  stash->section_address_count = i;
  return true;
}

// Runs for both the main and the alternate record before either has a file, so the cache and the
// trie root exist by the time units are read.
bool
prepare_file_record (oxel *file, dwarf2_debug_file *record)
{
  record->abbrev_cache = _oxel_dwarf2_new_abbrev_cache ();
  if (record->abbrev_cache == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  record->trie_root = _oxel_dwarf2_new_trie_leaf (file, OXEL_TRIE_LEAF_ROOM);
  return record->trie_root != nullptr;
}

// Opens NAME as the separate debug file: an object with an info section and
// canonical symbols, or nothing.
oxel *
open_separate_debug_file (const char *name, const oxel_dwarf_section_name *names)
{
  // Each refusal below closes the file again, so the caller gets either null or an open file that
  // it has to close itself.
  oxel *debug_file = oxel_open_for_reading (name, nullptr);
  if (debug_file == nullptr)
    return nullptr;
  debug_file->flags |= OXEL_DECOMPRESS;
  if (!oxel_probe_format (debug_file, OXEL_KIND_OBJECT)
      || _oxel_dwarf2_next_info_section (debug_file, names, nullptr) == nullptr
      || !oxel_link_load_symbol_table (debug_file))
    {
      oxel_close_file (debug_file);
      return nullptr;
    }
  return debug_file;
}

// Reads every info section of the debug file into one buffer.
bool
read_info_sections (dwarf2_debug *stash, dwarf2_debug_file *record, asymbol **symbols)
{
  oxel *debug_file = record->file;
  const oxel_dwarf_section_name *names = stash->section_names;
  asection *first = _oxel_dwarf2_next_info_section (debug_file, names, nullptr);
  if (first == nullptr)
    return false;
  // A single info section goes through the ordinary section reader, with its checks and messages;
  // only several of them need the joining below.
  if (_oxel_dwarf2_next_info_section (debug_file, names, first) == nullptr)
    {
      // The section is found by name again: the plain name, else the
      // compressed one, exactly as a single section is found.
      oxel_dwarf_section_name pair = { first->name, first->name };
      return _oxel_dwarf2_read_debug_section (debug_file, &pair, symbols, 0, &record->info_buffer,
                                              &record->info_size);
    }
  // The first walk adds up the sizes and the second fills the buffer. Both use the same iterator
  // and reader_size, so the parts add up to exactly total.
  oxel_size_type total = 0;
  oxel_size_type slack = 0;
  for (asection *section = first; section != nullptr;
       section = _oxel_dwarf2_next_info_section (debug_file, names, section))
    {
      if (_oxel_section_size_implausible (debug_file, section))
        return false;
      oxel_size_type amount = reader_size (debug_file, section);
      if (total > ~(oxel_size_type) 0 - 1 - amount)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      total += amount;
      // The largest excess of any one section is enough room, because each fill starts right after
      // the previous section's reader size and overwrites what that one left beyond it.
      if (fill_slack (debug_file, section) > slack)
        slack = fill_slack (debug_file, section);
    }
  if (total > ~(oxel_size_type) 0 - 1 - slack)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  auto *buffer = static_cast<oxel_byte *> (oxel_heap_alloc (total + slack + 1));
  if (buffer == nullptr)
    return false;
  // Example: reader sizes 100 and 50, with an excess of 8 on the first, give total 150, slack 8
  // and 159 bytes. The first fill may reach byte 107, the second starts again at 100, and the NUL
  // goes to index 150 last.
  oxel_size_type filled = 0;
  for (asection *section = first; section != nullptr;
       section = _oxel_dwarf2_next_info_section (debug_file, names, section))
    {
      oxel_size_type amount = reader_size (debug_file, section);
      if (amount == 0)
        continue;
      if (!fill_section (debug_file, section, symbols, buffer + filled, true))
        {
          free (buffer);
          return false;
        }
      filled += amount;
    }
  buffer[total] = 0;
  record->info_buffer = buffer;
  record->info_size = total;
  return true;
}

// Frees the heap parts hanging off the record and its units, but neither the units nor the record
// itself, and it leaves closing the file to _oxel_dwarf2_release.
void
release_file_record (dwarf2_debug_file *record)
{
  for (comp_unit *unit = record->all_units; unit != nullptr; unit = unit->next_unit)
    {
      oxel_line_table *table = unit->line_table;
      // Units whose line program is the one at offset 0 share record->line_table. It is passed
      // over here and freed once after the loop; freeing it per unit would free it repeatedly.
      if (table != nullptr && table != record->line_table)
        {
          free (table->files);
          free (table->dirs);
          _oxel_line_table_free_names (table);
        }
      free (unit->lookup_funcinfo_table);
      unit->lookup_funcinfo_table = nullptr;
      // The file names of functions and variables belong to the line
      // tables they were taken from.
      for (oxel_dwarf_function *function = unit->function_table; function != nullptr;
           function = function->prev_func)
        function->file = function->caller_file = nullptr;
      for (oxel_dwarf_variable *variable = unit->variable_table; variable != nullptr;
           variable = variable->prev_var)
        variable->file = nullptr;
    }
  if (record->line_table != nullptr)
    {
      free (record->line_table->files);
      free (record->line_table->dirs);
      _oxel_line_table_free_names (record->line_table);
    }
  if (record->abbrev_cache != nullptr)
    htab_destroy (record->abbrev_cache);
  if (record->extent_tree != nullptr)
    splay_tree_destroy (record->extent_tree);
  // Sections that were never read have null buffers, which free accepts.
  oxel_byte *buffers[] = { record->info_buffer,        record->abbrev_buffer, record->line_buffer,
                           record->str_buffer,         record->str_offsets_buffer, record->addr_buffer,
                           record->line_str_buffer,    record->ranges_buffer, record->rnglists_buffer };
  for (oxel_byte *buffer : buffers)
    free (buffer);
}

void
free_name_table (oxel_dwarf_name_table *table)
{
  if (table == nullptr)
    return;
  // The hash table is embedded in the record, so its own storage has to go before the record that
  // holds it.
  oxel_hash_table_destroy (&table->base);
  free (table);
}
}

// Accepts a null file, a null state pointer or an empty state. It does not put section addresses
// back, and it frees the array that holds the originals.
void
_oxel_dwarf2_release (oxel *file, void **state)
{
  if (file == nullptr || state == nullptr || *state == nullptr)
    return;
  auto *stash = static_cast<dwarf2_debug *> (*state);
  free_name_table (stash->function_names);
  free_name_table (stash->variable_names);
  release_file_record (&stash->main_file);
  release_file_record (&stash->alt_file);
  free (stash->section_addresses);
  free (stash->adjusted_sections);
  // A debug file handed in by the caller stays open; only one that _oxel_dwarf2_prepare opened
  // itself sets close_on_release.
  if (stash->close_on_release && stash->main_file.file != nullptr && stash->main_file.file != file)
    oxel_close_file (stash->main_file.file);
  // The alternate file needs no such flag, because _oxel_dwarf2_open_alt_file opened it and the
  // state owns it.
  if (stash->alt_file.file != nullptr)
    oxel_close_file (stash->alt_file.file);
  // The record itself stays on the file's arena; nothing may reach its
  // freed buffers through the caller's pointer.
  *state = nullptr;
}

// Once open, the file stays in alt_file and later calls return at once. A failure is not
// remembered, so the next call follows the link again. Unlike a separate debug file, it is not
// required to have an info section here.
bool
_oxel_dwarf2_open_alt_file (dwarf2_debug *stash, oxel *file)
{
  if (stash->alt_file.file != nullptr)
    return true;
  char *name = oxel_follow_debugaltlink (file, OXEL_DWARF_DEBUG_DIRECTORY);
  if (name == nullptr)
    return false;
  oxel *alt = oxel_open_for_reading (name, nullptr);
  free (name);
  if (alt == nullptr)
    return false;
  if (!oxel_probe_format (alt, OXEL_KIND_OBJECT))
    {
      oxel_close_file (alt);
      return false;
    }
  stash->alt_file.file = alt;
  return true;
}

// True means the info buffer is filled and not empty on reuse, or freshly read; with PLACE, the
// sections then have provisional addresses that the caller must restore after its lookup. On false
// the state may still be set, and release accepts it half filled.
bool
_oxel_dwarf2_prepare (oxel *file, oxel *debug_file, const oxel_dwarf_section_name *names, asymbol **symbols,
                      void **state, bool place)
{
  auto *stash = static_cast<dwarf2_debug *> (*state);
  if (stash != nullptr)
    {
      if (snapshot_matches (file, stash))
        {
          // The record starts zeroed, so a size of 0 also marks an earlier attempt that found or
          // read nothing. As long as the snapshot matches, the search for a debug file is not
          // repeated.
          if (stash->main_file.info_size == 0)
            return false;
          if (place && !_oxel_dwarf2_assign_provisional_addresses (file, stash))
            return false;
          return true;
        }
      _oxel_dwarf2_release (file, state);
      // Release has freed what the record points to but not the record, which lies on the arena.
      // Clearing it removes the stale pointers and lets it serve again, and *state has to be set
      // anew because release nulled it.
      memset (stash, 0, sizeof *stash);
      *state = stash;
    }
  else
    {
      stash = static_cast<dwarf2_debug *> (oxel_arena_zalloc (file, sizeof (dwarf2_debug)));
      if (stash == nullptr)
        return false;
      *state = stash;
    }

  stash->file_id = file->id;
  stash->section_names = names;
  stash->main_file.symbols = symbols;
  // Has to come before any placing, or the snapshot would hold provisional addresses and never
  // match the restored ones.
  if (!take_snapshot (file, stash))
    return false;
  if (!prepare_file_record (file, &stash->main_file) || !prepare_file_record (file, &stash->alt_file))
    return false;

  if (debug_file == nullptr)
    debug_file = file;
  // A separate file is looked for only when the caller named none and the file itself has no info
  // section. The build id is tried first, then the debug link.
  if (debug_file == file && _oxel_dwarf2_next_info_section (file, names, nullptr) == nullptr)
    {
      char *name = oxel_follow_build_id_debuglink (file, OXEL_DWARF_DEBUG_DIRECTORY);
      if (name == nullptr)
        name = oxel_follow_debuglink (file, OXEL_DWARF_DEBUG_DIRECTORY);
      if (name == nullptr)
        return false;
      debug_file = open_separate_debug_file (name, names);
      free (name);
      if (debug_file == nullptr)
        return false;
      // The caller's symbols belong to the original file; relocating the separate file's sections
      // takes that file's own table.
      symbols = debug_file->output_symbols;
      stash->main_file.symbols = symbols;
      stash->close_on_release = true;
    }

  // Set before the placing, which takes the separate file from this field, and before the reading.
  // Placing in turn precedes reading, because the read may apply relocations and these should see
  // the provisional addresses.
  stash->main_file.file = debug_file;
  if (place && !_oxel_dwarf2_assign_provisional_addresses (file, stash))
    return false;

  if (!read_info_sections (stash, &stash->main_file, symbols))
    {
      // Marks the failure for later calls and takes the placing back, so the caller has nothing to
      // restore after false.
      stash->main_file.info_size = 0;
      if (place)
        _oxel_dwarf2_restore_addresses (stash);
      return false;
    }
  stash->main_file.info_ptr = stash->main_file.info_buffer;
  return true;
}

// Finding a file's debugging information and feeding it into a new model:
// stabs from the section pairs that hold them (or, in a.out-flavoured files,
// from debugging symbols), else the symbol table of a COFF-flavoured file.
// The raw stab table is split into entries here, continued strings are
// joined, and the last 16 entries are kept so that a parse error can be
// shown with what led to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "coff-read.h"
#include "debug.h"
#include "read-file.h"
#include "stabs.h"
#include "tool-helpers.h"
#include "xmem.h"

namespace
{
// One slot of the ring. It owns its string: stab_ring_save frees the old text before it stores a
// new copy, and a null string marks a slot not filled since the start or the last clear.
struct stab_ring_entry
{
  int type;
  int desc;
  uint64_t value;
  char *string;
};

constexpr int stab_ring_size = 16;

// The last entries handed to the parser, oldest at stab_ring_index.
stab_ring_entry stab_ring[stab_ring_size];
// The slot the next save overwrites. Until the ring has filled, the slots from here on are empty,
// which is why printing skips null strings. After 18 saves it is 2, so slots 2 to 15, then 0 and
// 1, run from oldest to newest.
int stab_ring_index;

// The names of an entry section and of the string section its offsets point into; one is of no use
// without the other.
struct stab_section_pair
{
  const char *entries;
  const char *strings;
};

// Tried in this order. All pairs present in a file feed the same reader, so together they make one
// model.
constexpr stab_section_pair stab_pairs[] = {
  {".stab", ".stabstr"},
  {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
  {"$GDB_SYMBOLS$", "$GDB_STRINGS$"},
};

// The bytes of one raw entry: a 4-byte string offset at 0, the type byte at 4, a 2-byte desc at 6
// and a 4-byte value at 8.
constexpr oxel_size_type stab_entry_size = 12;

// One pair's buffers, released together.
struct stab_buffers
{
  oxel_byte *entries = nullptr;
  oxel_byte *strings = nullptr;
  ~stab_buffers ()
  {
    free (entries);
    free (strings);
  }
};

// State shared by the section pass and the symbol pass. Each pass creates the reader at the first
// stabs it meets and resets it to null at its end, while found stays set and decides whether the
// COFF symbol table is tried.
struct stab_search
{
  debug_handle *handle;
  oxel *file;
  asymbol **syms;
  long symcount;
  stabs_reader *reader = nullptr;
  bool found = false;
};

// Reads the entries of one pair into the reader; false after a failure it
// has reported.
bool
read_stab_pair (stab_search &search, asection *entry_section, asection *string_section)
{
  oxel *file = search.file;
  const char *file_name = oxel_get_archive_filename (file);
  stab_buffers buffers;
  if (!oxel_malloc_and_get_section (file, entry_section, &buffers.entries))
    {
      fprintf (stderr, "%s: %s: %s\n", file_name, entry_section->name, oxel_error_text (oxel_last_error ()));
      return false;
    }
  if (!oxel_malloc_and_get_section (file, string_section, &buffers.strings))
    {
      fprintf (stderr, "%s: %s: %s\n", file_name, string_section->name, oxel_error_text (oxel_last_error ()));
      return false;
    }
  oxel_size_type entries_size = entry_section->size;
  oxel_size_type strings_size = string_section->size;
  // Ending the table with a NUL keeps any string taken at an offset below strings_size inside the
  // buffer, even when the table is damaged. With an empty table no offset passes the range check
  // below.
  if (strings_size > 0)
    buffers.strings[strings_size - 1] = '\0';
  const char *strings = reinterpret_cast<const char *> (buffers.strings);

  if (search.reader == nullptr)
    {
      search.reader = stabs_reader_create (search.handle, file, true, search.syms, search.symcount);
      if (search.reader == nullptr)
        return false;
    }
  // Set before any entry is parsed: a pair whose entries are all skipped still counts as stabs and
  // keeps the COFF symbol table from being read instead.
  search.found = true;

  oxel_size_type base = 0, next_base = 0;
  for (oxel_size_type offset = 0; entries_size - offset >= stab_entry_size; offset += stab_entry_size)
    {
      const oxel_byte *entry = buffers.entries + offset;
      uint64_t strx = oxel_get_32 (file, entry);
      int type = entry[4];
      int desc = static_cast<int> (oxel_get_16 (file, entry + 6));
      uint64_t value = oxel_get_32 (file, entry + 8);
      // A type 0 entry heads one object's stabs: its value is the size of that object's strings,
      // and it is not handed to the parser. With headers holding 100 and then 60, base is 0 for
      // the first object and 100 for the second, and next_base ends at 160.
      if (type == 0)
        {
          // Each object's strings start where the previous object's ended.
          base = next_base;
          next_base += value;
          continue;
        }
      long number = static_cast<long> (offset / stab_entry_size);
      // The first test catches a sum that wrapped round. A bad offset costs only this entry;
      // reading goes on with the next.
      if (base + strx < base || base + strx >= strings_size)
        {
          fprintf (stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%x, type = %d\n", file_name,
                   entry_section->name, number, static_cast<unsigned> (strx), type);
          continue;
        }
      std::string text = strings + base + strx;
      // A string ending in a backslash continues in the next entry's.
      while (!text.empty () && text.back () == '\\' && entries_size - offset >= 2 * stab_entry_size - 8)
        {
          offset += stab_entry_size;
          uint64_t next = base + oxel_get_32 (file, buffers.entries + offset);
          if (next < base || next >= strings_size)
            {
              fprintf (stderr, "%s: %s: stab entry %ld is corrupt\n", file_name, entry_section->name,
                       static_cast<long> (offset / stab_entry_size));
              break;
            }
          text.pop_back ();
          text += strings + next;
        }
      // Saved before it is parsed, so that the entry the parser refuses is the last one in the
      // printout.
      stab_ring_save (type, desc, value, text.c_str ());
      if (!stabs_read_entry (search.handle, search.reader, type, desc, value, text.c_str ()))
        {
          stab_ring_print ();
          stab_ring_clear ();
          return false;
        }
    }
  stab_ring_clear ();
  return true;
}

bool
debug_read_stab_sections (stab_search &search)
{
  bool ok = true;
  for (const stab_section_pair &pair : stab_pairs)
    {
      asection *entries = oxel_lookup_section (search.file, pair.entries);
      asection *strings = oxel_lookup_section (search.file, pair.strings);
      // A pair without both sections, without contents or too small for one entry is passed over
      // silently; that is not a failure.
      if (entries == nullptr || (entries->flags & CONTENTS) == 0 || entries->size < stab_entry_size
          || strings == nullptr || (strings->flags & CONTENTS) == 0)
        continue;
      if (!read_stab_pair (search, entries, strings))
        {
          ok = false;
          break;
        }
    }
  // The reader is finished after a failure too, and ok tells it which case it is. A finish that
  // fails makes the whole pass fail.
  if (search.reader != nullptr && !stabs_reader_finish (search.handle, search.reader, ok))
    ok = false;
  // Cleared so that debug_read_stab_symbols creates a reader of its own, with a different third
  // argument, instead of using a finished one.
  search.reader = nullptr;
  return ok;
}

// Stabs kept as debugging symbols, in a.out-flavoured files.
bool
debug_read_stab_symbols (stab_search &search)
{
  bool walked_all = true;
  for (long i = 0; i < search.symcount; i++)
    {
      oxel_symbol_info info {};
      oxel_get_symbol_info (search.file, search.syms[i], &info);
      // Only symbols of class '-' carry stabs. The reader is created at the first of them, so a
      // table without any leaves found as it was.
      if (info.type != '-')
        continue;
      if (search.reader == nullptr)
        {
          search.reader = stabs_reader_create (search.handle, search.file, false, search.syms, search.symcount);
          if (search.reader == nullptr)
            return false;
          search.found = true;
        }
      // A stab symbol without a name fails the pass, but by leaving the loop, so that the ring is
      // still cleared and the reader finished.
      if (info.name == nullptr || info.name[0] == '\0')
        {
          walked_all = false;
          break;
        }
      std::string text = info.name;
      while (text.back () == '\\' && i + 1 < search.symcount)
        {
          i++;
          const char *next = search.syms[i]->name;
          text.pop_back ();
          text += next != nullptr ? next : "";
        }
      stab_ring_save (info.stab_type, info.stab_desc, info.value, text.c_str ());
      if (!stabs_read_entry (search.handle, search.reader, info.stab_type, info.stab_desc, info.value,
                             text.c_str ()))
        {
          stab_ring_print ();
          walked_all = false;
          break;
        }
    }
  stab_ring_clear ();
  bool ok = walked_all;
  if (search.reader != nullptr && !stabs_reader_finish (search.handle, search.reader, walked_all))
    ok = false;
  search.reader = nullptr;
  return ok;
}
}  // namespace

void
stab_ring_save (int type, int desc, uint64_t value, const char *string)
{
  stab_ring_entry &entry = stab_ring[stab_ring_index];
  // Drops the text of the entry that falls out of the ring; for a slot not yet used this frees
  // null, which does nothing.
  free (entry.string);
  entry = {type, desc, value, xstr_dup (string)};
  stab_ring_index = (stab_ring_index + 1) % stab_ring_size;
}

void
stab_ring_print ()
{
  fprintf (stderr, "Last stabs entries before error:\n");
  fprintf (stderr, "n_type n_desc n_value  string\n");
  for (int i = 0; i < stab_ring_size; i++)
    {
      const stab_ring_entry &entry = stab_ring[(stab_ring_index + i) % stab_ring_size];
      if (entry.string == nullptr)
        continue;
      const char *name = oxel_stab_type_name (entry.type);
      if (name != nullptr)
        fprintf (stderr, "%-6s", name);
      else if (entry.type == 0)
        fprintf (stderr, "HdrSym");
      else
        fprintf (stderr, "%-6d", entry.type);
      fprintf (stderr, " %-6d ", entry.desc);
      fprintf (stderr, "%08lx", static_cast<unsigned long> (entry.value));
      if (entry.type != 0)
        fprintf (stderr, " %s", entry.string);
      fputc ('\n', stderr);
    }
}

void
stab_ring_clear ()
{
  // Emptying the slots keeps a later error's printout from showing entries of an earlier section
  // or file.
  for (stab_ring_entry &entry : stab_ring)
    {
      free (entry.string);
      entry = {};
    }
  stab_ring_index = 0;
}

debug_handle *
debug_read_from_file (oxel *file, asymbol **syms, long symcount, bool quiet, bool *failed)
{
  if (failed != nullptr)
    *failed = false;
  // Whatever the caller printed comes before the reader's messages.
  fflush (stdout);
  debug_handle *handle = debug_init (file);
  if (handle == nullptr || !debug_set_filename (handle, file->filename))
    {
      if (failed != nullptr)
        *failed = true;
      return nullptr;
    }

  stab_search search {handle, file, syms, symcount};
  // For a.out flavour the symbol pass runs even when the sections held stabs, and both add to the
  // same handle. A failed section pass skips it.
  if (!debug_read_stab_sections (search)
      || (file->vector->flavour == OXEL_FLAVOUR_AOUT && !debug_read_stab_symbols (search)))
    {
      if (failed != nullptr)
        *failed = true;
      return nullptr;
    }
  // Without stabs, a COFF symbol table carries the information itself.
  if (!search.found && file->vector->flavour == OXEL_FLAVOUR_COFF && symcount > 0)
    {
      if (!coff_read_symbols (file, syms, symcount, handle))
        {
          if (failed != nullptr)
            *failed = true;
          return nullptr;
        }
      search.found = true;
    }
  if (!search.found)
    {
      if (!quiet)
        tool_message ("%s: no recognized debugging information", file->filename);
      return nullptr;
    }
  return handle;
}

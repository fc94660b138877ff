// Source file, function and line of an address from a file's stabs
// sections. The first search relocates a private copy of the stab entries
// and builds an index of function and source-file starts sorted by
// address; later searches find their entry by binary search, or resume
// from the last hit while they stay inside its range.
#include "oxel-internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// Four bytes of string offset, a type byte, one byte nothing here reads, two bytes of description
// and four of value: 4 + 1 + 1 + 2 + 4 = 12.
constexpr oxel_size_type stab_entry_size = 12;

// Stab entry fields.
constexpr unsigned string_offset_at = 0;
constexpr unsigned type_at = 4;
constexpr unsigned description_at = 6;
constexpr unsigned value_at = 8;

// Stab types the search reads.
constexpr oxel_byte unit_header = 0x00;
constexpr oxel_byte function_stab = 0x24;
constexpr oxel_byte text_line = 0x44;
constexpr oxel_byte data_line = 0x46;
constexpr oxel_byte bss_line = 0x48;
constexpr oxel_byte source_file = 0x64;
constexpr oxel_byte included_file = 0x84;
}

// One start in the sorted index. Its range runs up to the address of the entry after it, so code
// that holds an entry may read entry[1]; the closing sentinel makes that valid for the last real
// one too.
struct stab_index_entry
{
  oxel_vma address;
  const oxel_byte *stab;        // the entry where the function or file begins
  oxel_size_type string_base;   // of its compilation unit
  const char *directory;
  const char *file_name;
  const char *function_name;
  // Order of making, which breaks ties between equal addresses: std::sort is not stable, and the
  // sentinel needs the highest number to stay last.
  int creation;
};

// The cache of one file, made zeroed on the arena by the first search. The three heap blocks
// belong to it and go in release_contents; the structure itself stays with the arena.
struct stab_line_info
{
  bool usable;                  // false: the file has no usable stabs
  asection *stab_section;
  asection *string_section;
  oxel_byte *stabs;             // heap copy, relocated
  oxel_size_type stabs_size;    // whole entries only
  char *strings;                // heap copy, NUL-terminated
  oxel_size_type strings_size;
  size_t index_count;           // without the closing sentinel
  stab_index_entry *index;      // heap
  // The last hit: the index entry, its line entry's address and place, and the file name in force
  // there. All point into the heap blocks, so they mean nothing once those are freed.
  const stab_index_entry *last_entry;
  oxel_vma last_line_address;
  const oxel_byte *last_stab;
  const char *last_file;
  char *joined_name;            // arena
  size_t joined_capacity;
  // The pair now in the buffer, compared by pointer and not by text. That works because the string
  // copy does not move while the cache is usable.
  const char *joined_directory;
  const char *joined_file;
};

namespace
{
struct stab_reader
{
  oxel *file;
  const stab_line_info *info;

  uint32_t string_offset (const oxel_byte *stab) const { return oxel_get_32 (file, stab + string_offset_at); }
  oxel_byte type (const oxel_byte *stab) const { return stab[type_at]; }
  unsigned description (const oxel_byte *stab) const { return oxel_get_16 (file, stab + description_at); }
  oxel_vma value (const oxel_byte *stab) const { return oxel_get_32 (file, stab + value_at); }
  // An offset of 0 means no name. A named entry can still get null from name () when its offset is
  // out of range.
  bool named (const oxel_byte *stab) const { return string_offset (stab) != 0; }

  // The entry's name in its unit's strings; null when it lies outside the
  // string section.
  const char *name (const oxel_byte *stab, oxel_size_type base) const
  {
    oxel_size_type at = base + string_offset (stab);
    // The first test catches a sum that wrapped round, the second an offset past the section.
    if (at < base || at >= info->strings_size)
      return nullptr;
    return info->strings + at;
  }
};

void
release_contents (stab_line_info *info)
{
  free (info->stabs);
  free (info->strings);
  free (info->index);
  info->stabs = nullptr;
  info->strings = nullptr;
  info->index = nullptr;
  info->index_count = 0;
  // This flag has to fall with the blocks: last_entry and its companions still point into them,
  // and the lookup tests the flag before it reads any of those.
  info->usable = false;
}

oxel_size_type
stored_size (const asection *section)
{
  // A nonzero prior_size wins over size, so this may differ from section->size; read_copy
  // allocates for the larger one.
  return section->prior_size != 0 ? section->prior_size : section->size;
}

// A heap copy of SIZE bytes of the section; the buffer is as large as
// either size the section records, whichever the reader uses.
oxel_byte *
read_copy (oxel *file, asection *section, oxel_size_type size)
{
  if (_oxel_section_size_implausible (file, section))
    return nullptr;
  oxel_byte *buffer
    = static_cast<oxel_byte *> (oxel_heap_alloc (std::max ({size, section->size, section->prior_size})));
  if (buffer != nullptr && !oxel_read_entire_section (file, section, &buffer))
    {
      free (buffer);
      buffer = nullptr;
    }
  return buffer;
}

bool
unsupported_stab_relocation ()
{
  _oxel_report_error ("unsupported .stab relocation");
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return false;
}

// Applies the stab section's own relocations to the copy: each may only
// fill a whole, plain 32-bit word.
bool
relocate_stabs (oxel *file, asymbol **symbols, stab_line_info *info)
{
  long bound = oxel_reloc_bound (file, info->stab_section);
  if (bound < 0)
    return false;
  // A bound of 0 means there is nothing to apply, which is success; a negative one is a failure.
  if (bound == 0)
    return true;
  auto **relocs = static_cast<arelent **> (oxel_heap_alloc (bound));
  if (relocs == nullptr)
    return false;
  long count = oxel_read_relocs (file, info->stab_section, relocs, symbols);
  bool ok = count >= 0;
  for (long i = 0; ok && i < count; i++)
    {
      const arelent *r = relocs[i];
      const reloc_howto_type *howto = r->howto;
      // An empty destination mask changes no bits, so the relocation is skipped before the strict
      // checks below could refuse it.
      if (howto != nullptr && howto->destination_mask == 0)
        continue;
      oxel_size_type offset;
      // One relocation of another shape fails the whole file. The offset is compared with the size
      // first, so that the subtraction cannot wrap: with 120 bytes of stabs, offset 118 leaves 2,
      // less than the 4 needed, and is refused.
      if (howto == nullptr || howto->field_size != 4 || howto->field_bits != 32 || howto->right_shift != 0
          || howto->bit_position != 0 || howto->pc_relative || howto->destination_mask != 0xffffffff
          || __builtin_mul_overflow (r->address, (oxel_vma) oxel_octets_per_unit (file, info->stab_section),
                                     &offset)
          || offset > info->stabs_size || info->stabs_size - offset < 4 || r->symbol_slot == nullptr
          || *r->symbol_slot == nullptr)
        {
          ok = unsupported_stab_relocation ();
          break;
        }
      const asymbol *symbol = *r->symbol_slot;
      oxel_byte *word = info->stabs + offset;
      // The word's old content counts only under source_mask: with a mask of 0 the addend alone is
      // used. A symbol without a section adds no base address.
      oxel_vma value = symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0) + r->addend
                       + (oxel_get_32 (file, word) & howto->source_mask);
      oxel_put_32 (file, value, word);
    }
  // Only the pointer array is freed here, on success and failure alike.
  free (relocs);
  return ok;
}

// The number of index entries: one per named function and one per source
// file that no function follows.
size_t
count_index_entries (const stab_reader &read, const oxel_byte *stab, const oxel_byte *end)
{
  // This walk has to follow the same rules as build_index, since its result sizes the array that
  // build_index fills.
  size_t count = 0;
  bool pending_file = false;
  for (; stab < end; stab += stab_entry_size)
    {
      oxel_byte type = read.type (stab);
      if (type == source_file)
        {
          // The earlier source file met no function before this one, so it gets an entry of its
          // own.
          if (pending_file)
            count++;
          pending_file = read.named (stab);
          // A directory entry is followed by its file entry.
          if (pending_file && end - stab > (ptrdiff_t) stab_entry_size
              && read.type (stab + stab_entry_size) == source_file)
            stab += stab_entry_size;
        }
      else if (type == function_stab && read.named (stab))
        {
          count++;
          pending_file = false;
        }
    }
  return count + (pending_file ? 1 : 0);
}

void
build_index (const stab_reader &read, stab_line_info *info, size_t count)
{
  const oxel_byte *end = info->stabs + info->stabs_size;
  stab_index_entry *index = info->index;
  size_t made = 0;
  oxel_size_type base = 0;
  oxel_size_type next_unit_size = 0;
  const char *directory = nullptr;
  const char *file_name = nullptr;
  const oxel_byte *pending = nullptr;   // a source file no function has followed yet
  oxel_size_type pending_base = 0;

  // Takes directory and file_name as they stand at the call, so a pending source file must be
  // added before either is changed for the next one.
  auto add = [&] (oxel_vma address, const oxel_byte *stab, oxel_size_type unit_base, const char *function) {
    index[made] = {address, stab, unit_base, directory, file_name, function, (int) made};
    made++;
  };

  // The test on made keeps the entries within the count allocated for, leaving the last slot to
  // the sentinel.
  for (const oxel_byte *stab = info->stabs; stab < end && made < count; stab += stab_entry_size)
    {
      switch (read.type (stab))
        {
        case unit_header:
          // A header's value is the size of its unit's strings, and the next unit's strings start
          // after them: headers with 100 and 50 give bases 0, 100 and 150. A size that runs past
          // the section ends the walk, by stepping to the last entry.
          if (next_unit_size > info->strings_size - base)
            stab = end - stab_entry_size;
          else
            {
              base += next_unit_size;
              next_unit_size = read.value (stab);
            }
          break;

        case function_stab:
          // A function entry without a name starts nothing and leaves the pending file as it is.
          if (read.named (stab))
            {
              add (read.value (stab), stab, base, read.name (stab, base));
              // The function's entry carries the file's names, so the file needs none of its own.
              pending = nullptr;
            }
          break;

        case source_file:
          if (pending != nullptr)
            {
              add (read.value (pending), pending, pending_base, nullptr);
              pending = nullptr;
              if (made == count)
                break;
            }
          if (read.named (stab))
            {
              pending = stab;
              pending_base = base;
              const char *first = read.name (stab, base);
              // Two source entries in a row are a directory and a file name; a single one is a
              // file name without a directory. Pending stays on the first of the two.
              if (end - stab > (ptrdiff_t) stab_entry_size && read.type (stab + stab_entry_size) == source_file)
                {
                  directory = first;
                  stab += stab_entry_size;
                  file_name = read.name (stab, base);
                }
              else
                {
                  directory = nullptr;
                  file_name = first;
                }
            }
          else
            directory = file_name = nullptr;
          break;

        case included_file:
          file_name = read.name (stab, base);
          break;
        }
    }
  if (pending != nullptr && made < count)
    add (read.value (pending), pending, pending_base, nullptr);

  info->index_count = made;
  // The sentinel has the highest address and the last creation number, so it sorts to the end. Its
  // stab is the end of the copy, which bounds the walk from the last real entry.
  index[made] = {~oxel_vma (0), end, 0, nullptr, nullptr, nullptr, (int) made};
  std::sort (index, index + made + 1, [] (const stab_index_entry &a, const stab_index_entry &b) {
    return a.address != b.address ? a.address < b.address : a.creation < b.creation;
  });
}

// The first search: finds and reads the sections, relocates the entries
// and indexes them. False only for stabs that cannot be used; the cache is
// then marked unusable.
bool
prepare (oxel *file, asymbol **symbols, stab_line_info *info)
{
  info->stab_section = oxel_lookup_section (file, ".stab");
  info->string_section = oxel_lookup_section (file, ".stabstr");
  if (info->stab_section == nullptr || info->string_section == nullptr)
    {
      // Both names are replaced together, so entries are never paired with strings of the other
      // naming.
      info->stab_section = oxel_lookup_section (file, "$GDB_SYMBOLS$");
      info->string_section = oxel_lookup_section (file, "$GDB_STRINGS$");
    }
  // A file without stabs is no error: usable stays false, and searches succeed with nothing found.
  if (info->stab_section == nullptr || info->string_section == nullptr)
    return true;

  if ((info->stab_section->flags & CONTENTS) == 0 || (info->string_section->flags & CONTENTS) == 0)
    return false;
  oxel_size_type stab_size = stored_size (info->stab_section);
  info->strings_size = stored_size (info->string_section);
  if (stab_size < stab_entry_size || info->strings_size == 0)
    return false;
  // A trailing part of an entry is left out: 125 bytes give 120, ten entries.
  info->stabs_size = stab_size - stab_size % stab_entry_size;

  info->stabs = read_copy (file, info->stab_section, stab_size);
  info->strings = reinterpret_cast<char *> (read_copy (file, info->string_section, info->strings_size));
  if (info->stabs == nullptr || info->strings == nullptr)
    return false;
  // Ends the last string whatever the section held, so strlen and strchr on any name stop inside
  // the copy.
  info->strings[info->strings_size - 1] = '\0';
  if (!relocate_stabs (file, symbols, info))
    return false;

  stab_reader read {file, info};
  size_t count = count_index_entries (read, info->stabs, info->stabs + info->stabs_size);
  if (count == 0)
    {
      release_contents (info);
      return true;
    }
  // One more than the count, for the sentinel.
  info->index = static_cast<stab_index_entry *> (oxel_heap_alloc ((count + 1) * sizeof (stab_index_entry)));
  if (info->index == nullptr)
    return false;
  build_index (read, info, count);
  info->usable = true;
  return true;
}

// DIRECTORY followed directly by FILE_NAME, in the cache's buffer, which
// keeps the last pair.
const char *
joined_name (oxel *file, stab_line_info *info, const char *directory, const char *file_name)
{
  // No separator is added, so the directory has to bring its own: "/src/" and "a.c" give
  // "/src/a.c", needing 5 + 3 + 1 = 9 bytes. A different pair may overwrite the buffer, and with
  // it a name returned earlier.
  if (info->joined_name != nullptr && info->joined_directory == directory && info->joined_file == file_name)
    return info->joined_name;
  size_t dir_length = strlen (directory);
  size_t file_length = strlen (file_name);
  size_t need = dir_length + file_length + 1;
  if (need > info->joined_capacity)
    {
      char *buffer = static_cast<char *> (oxel_arena_alloc (file, need));
      if (buffer == nullptr)
        return nullptr;
      info->joined_name = buffer;
      info->joined_capacity = need;
    }
  memcpy (info->joined_name, directory, dir_length);
  memcpy (info->joined_name + dir_length, file_name, file_length + 1);
  info->joined_directory = directory;
  info->joined_file = file_name;
  return info->joined_name;
}
}

// Returns false only on failure; an address the stabs do not cover gives true with *found false.
// The names returned may point into the cache's string copy or its joining buffer.
bool
_oxel_stab_line_lookup (oxel *file, asymbol **symbols, asection *section, oxel_vma offset, bool *found,
                        const char **file_name, const char **function_name, unsigned int *line,
                        stab_line_info **cache)
{
  *found = false;
  *file_name = file->filename;
  *function_name = nullptr;
  *line = 0;

  stab_line_info *info = *cache;
  if (info == nullptr)
    {
      info = static_cast<stab_line_info *> (oxel_arena_zalloc (file, sizeof (stab_line_info)));
      if (info == nullptr)
        return false;
      *cache = info;
      // The cache is already stored at this point, so a failure is reported once: later searches
      // see it unusable and return true with nothing found.
      if (!prepare (file, symbols, info))
        {
          release_contents (info);
          return false;
        }
    }
  if (!info->usable)
    return true;

  stab_reader read {file, info};
  oxel_vma address = section->vma + offset;
  const stab_index_entry *entry;
  const oxel_byte *stab;
  const char *current_file;
  // Resuming needs an address at or after the last line taken and before the next indexed start;
  // anything else goes to the binary search.
  if (info->last_entry != nullptr && address >= info->last_line_address && address < info->last_entry[1].address)
    {
      entry = info->last_entry;
      // Starts on the last line entry itself, not after it, so that its number is taken again:
      // *line was reset to 0 above.
      stab = info->last_stab;
      current_file = info->last_file;
    }
  else
    {
      const stab_index_entry *first = info->index;
      const stab_index_entry *past = info->index + info->index_count;
      // Finds the first start above the address; the one before it covers the address. With starts
      // at 0x100 and 0x200, 0x1ff finds 0x200 and steps back to 0x100. The sentinel is outside the
      // searched range but may be the result.
      const stab_index_entry *above = std::upper_bound (
        first, past, address, [] (oxel_vma a, const stab_index_entry &e) { return a < e.address; });
      // The address lies below every indexed start.
      if (above == first)
        return true;
      entry = above - 1;
      stab = entry->stab + stab_entry_size;
      current_file = entry->file_name;
    }

  // Walk the entries up to the next indexed start.
  const oxel_byte *stop = std::min (entry[1].stab, static_cast<const oxel_byte *> (info->stabs + info->stabs_size));
  bool start_seen = false;
  bool line_taken = false;
  for (; stab < stop; stab += stab_entry_size)
    {
      oxel_byte type = read.type (stab);
      if (type == function_stab || type == source_file)
        {
          // One start is let through before any line is taken: when the indexed entry is a
          // directory, the walk begins on the file entry paired with it. A second start, or one
          // after a line, belongs to something else.
          if (start_seen || line_taken)
            break;
          start_seen = true;
        }
      else if (type == text_line || type == data_line || type == bss_line)
        {
          // Within a function, line values count from its start: 0x24 in a function at 0x1000 is
          // 0x1024. Under a source file alone they are addresses already.
          oxel_vma line_address = read.value (stab) + (entry->function_name != nullptr ? entry->address : 0);
          if (line_address > address)
            {
              if (!line_taken)
                *line = read.description (stab);
              break;
            }
          *line = read.description (stab);
          line_taken = true;
          info->last_entry = entry;
          info->last_line_address = line_address;
          info->last_stab = stab;
          info->last_file = current_file;
        }
      else if (type == included_file && read.value (stab) <= address)
        {
          // The number found so far belongs to the file before this one, so it is dropped along
          // with the name.
          current_file = read.name (stab, entry->string_base);
          *line = 0;
        }
    }

  *found = true;
  // Without a name in the stabs, *file_name keeps the object file's own name set at the start.
  if (current_file != nullptr)
    {
      if (current_file[0] != '/' && entry->directory != nullptr)
        {
          current_file = joined_name (file, info, entry->directory, current_file);
          if (current_file == nullptr)
            return false;
        }
      *file_name = current_file;
    }
  if (entry->function_name != nullptr)
    {
      // The string copy is private, so the type part after ':' can go.
      char *name = const_cast<char *> (entry->function_name);
      // The cut lasts: "main:F1" becomes "main" in the copy, and a later search of the same
      // function finds no colon.
      if (char *colon = strchr (name, ':'))
        *colon = '\0';
      *function_name = name;
    }
  return true;
}

void
_oxel_stab_lookup_release (oxel *, stab_line_info *cache)
{
  // Names returned from the string copy die here, so callers must be done with them or have copied
  // them.
  if (cache != nullptr)
    release_contents (cache);
}

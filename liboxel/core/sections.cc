// Sections: the standard sections, the per-file section table, creation and
// numbering, lookup by name, unique names, and reading and writing contents.
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>

// Holds the next id to hand out. Each thread counts on its own, and _oxel_section_init advances
// the count only once a section has been accepted. Ids run on across files, unlike a section's
// index, which is its position within one file.
thread_local unsigned int _oxel_section_id = OXEL_FIRST_SECTION_ID;

// These four are shared by all files and sit outside every section table. Their owner stays null,
// which is what the owner tests further down rely on before they treat a section as part of a
// table entry.
asection oxel_com_section;
asection oxel_und_section;
asection oxel_abs_section;
asection oxel_ind_section;

namespace
{
asymbol standard_symbols[4];

// The single static instance below runs this constructor during static initialisation, so the
// standard sections are filled in without an explicit call.
struct standard_sections_setup
{
  standard_sections_setup ()
  {
    // Sections, names and symbols are matched by position, so the arrays must keep the same order.
    // The position also becomes the id, and position 0, the common section, is the one that gets
    // IS_COMMON.
    asection *sections[] = {&oxel_com_section, &oxel_und_section, &oxel_abs_section, &oxel_ind_section};
    const char *names[] = {"*COM*", "*UND*", "*ABS*", "*IND*"};
    for (int i = 0; i < 4; i++)
      {
        asection *s = sections[i];
        s->name = names[i];
        s->id = i;
        s->flags = i == 0 ? IS_COMMON : 0;
        s->gc_marked = 1;
        // Each standard section is its own output section, so code that follows output_section
        // from it never meets null.
        s->output_section = s;
        s->symbol = &standard_symbols[i];
        standard_symbols[i].name = names[i];
        standard_symbols[i].flags = SYMBOL_SECTION;
        standard_symbols[i].section = s;
      }
  }
} standard_sections_setup_instance;

// Steps back from a section to the table entry that contains it. This is valid only for sections
// embedded in an oxel_section_entry; for a standard section the result would point at unrelated
// memory, so callers check the owner or start from a table lookup.
oxel_section_entry *
entry_of (asection *section)
{
  return reinterpret_cast<oxel_section_entry *> (reinterpret_cast<char *> (section)
                                                 - offsetof (oxel_section_entry, section));
}

asection *
standard_section (const char *name)
{
  if (strcmp (name, "*ABS*") == 0)
    return &oxel_abs_section;
  if (strcmp (name, "*COM*") == 0)
    return &oxel_com_section;
  if (strcmp (name, "*UND*") == 0)
    return &oxel_und_section;
  if (strcmp (name, "*IND*") == 0)
    return &oxel_ind_section;
  return nullptr;
}

// Gives the fresh entry's section its name and flags and numbers it; a
// failed initialisation takes the entry out of the table again.
asection *
finish_new_section (oxel *file, oxel_section_entry *entry, const char *name, flagword flags)
{
  // The name must be set before initialisation, because _oxel_generic_init_section copies it to
  // the section symbol. Only the pointer is stored, so the string has to live as long as the
  // section.
  entry->section.name = name;
  entry->section.flags = flags;
  asection *section = _oxel_section_init (file, &entry->section);
  if (section == nullptr)
    {
      // Putting the successor in the entry's place unlinks it. If it stayed, a later lookup would
      // find a named entry and return a section that was never numbered or put on the file's list.
      oxel_hash_replace (&file->section_table, &entry->root, entry->root.next);
      file->section_table.count--;
    }
  return section;
}

// A second entry of an existing name, chained right after EXISTING.
oxel_section_entry *
chain_after (oxel *file, oxel_section_entry *existing, const char *name)
{
  oxel_hash_table *table = &file->section_table;
  // The entry is built directly because a lookup would only return the one that already exists.
  auto *entry = reinterpret_cast<oxel_section_entry *> (table->newfunc (nullptr, table, name));
  if (entry == nullptr)
    return nullptr;
  // Copying the root takes over the hash, the string and the rest of the chain, so it must happen
  // before EXISTING is pointed at the new entry. Chaining B and then C after A gives the order A,
  // C, B.
  entry->root = existing->root;
  existing->root.next = &entry->root;
  table->count++;
  return entry;
}

// A chain also holds different names that fell into the same bucket. Comparing the hashes first
// avoids most string comparisons.
bool
same_name (const oxel_hash_entry *a, const oxel_hash_entry *b)
{
  return a->hash == b->hash && strcmp (a->string, b->string) == 0;
}

// Reads of a file not opened purely for writing are bounded by prior_size when it is set. With
// prior_size 64 and size 40, 64 bytes can be read.
oxel_size_type
readable_size (const oxel *file, const asection *section)
{
  if (section->prior_size != 0 && file->direction != OXEL_DIRECTION_WRITE)
    return section->prior_size;
  return section->size;
}
}

oxel_hash_entry *
_oxel_section_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (oxel_section_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  // Zeroing leaves section.name null, and that is how the creating functions tell an entry just
  // made from one already in use.
  if (entry != nullptr)
    memset (&reinterpret_cast<oxel_section_entry *> (entry)->section, 0, sizeof (asection));
  return entry;
}

asection *
_oxel_section_init (oxel *file, asection *section)
{
  if (!oxel_take_lock ())
    return nullptr;
  section->id = (int) _oxel_section_id;
  section->index = (int) file->section_count;
  section->owner = file;
  // The hook sees the id, index and owner already set, but the counters move only after it
  // succeeds. A refused section therefore uses up no number and never reaches the list. This early
  // return has to drop the lock as well.
  if (!file->vector->init_section (file, section))
    {
      oxel_drop_lock ();
      return nullptr;
    }
  _oxel_section_id++;
  file->section_count++;
  section->prev = file->last_section;
  section->next = nullptr;
  if (file->last_section != nullptr)
    file->last_section->next = section;
  else
    file->sections = section;
  file->last_section = section;
  if (!oxel_drop_lock ())
    return nullptr;
  return section;
}

// Numbers are handed out in order of making; sections made apart took
// theirs from the detached work's own count, which started at FIRST.
void
oxel_adopt_detached_sections (oxel *file, const oxel_detached_work *work)
{
  unsigned first = work->first_section_id, made = work->end_section_id - first;
  // The unsigned subtraction tests both ends of the range at once. With first 100 and made 5, id
  // 102 gives 2 and is moved to the current count plus 2, while id 40 wraps to a huge value and is
  // left alone.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if ((unsigned) s->id - first < made)
      s->id = (int) ((unsigned) s->id - first + _oxel_section_id);
  // Advances past the whole adopted range, so the next section made on this thread cannot repeat
  // one of those ids.
  _oxel_section_id += made;
}

bool
_oxel_generic_init_section (oxel *file, asection *section)
{
  asymbol *symbol = file->vector->new_symbol (file);
  if (symbol == nullptr)
    return false;
  symbol->name = section->name;
  symbol->value = 0;
  symbol->flags = SYMBOL_SECTION;
  symbol->section = section;
  section->symbol = symbol;
  return true;
}

asymbol *
oxel_make_empty_symbol (oxel *file)
{
  // A format that keeps a larger record per symbol (an ELF symbol carries
  // its header fields after the generic part) makes it itself: its code
  // reads those fields from every symbol of its files.
  if (file->vector != nullptr && file->vector->new_symbol != nullptr
      && file->vector->new_symbol != oxel_make_empty_symbol)
    return file->vector->new_symbol (file);
  // Reached when the vector has no maker of its own or names this very function; without the
  // comparison above, the latter case would recurse forever. The record comes zeroed from the
  // file's arena.
  auto *symbol = static_cast<asymbol *> (oxel_arena_zalloc (file, sizeof (asymbol)));
  if (symbol != nullptr)
    symbol->owner = file;
  return symbol;
}

// Returns the section of that name, making it without flags if there is none, so it never adds a
// duplicate. Standard names give the shared sections.
asection *
oxel_obtain_section (oxel *file, const char *name)
{
  if (file->output_started)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  if (asection *s = standard_section (name))
    return s;
  auto *entry = reinterpret_cast<oxel_section_entry *> (oxel_hash_lookup (&file->section_table, name, true, false));
  if (entry == nullptr)
    return nullptr;
  // The lookup creates missing entries, so a name already set means the section existed before
  // this call.
  if (entry->section.name != nullptr)
    return &entry->section;
  return finish_new_section (file, entry, name, 0);
}

asection *
oxel_add_section_if_new_with_flags (oxel *file, const char *name, flagword flags)
{
  if (file == nullptr || name == nullptr || file->output_started)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  // A standard name or one already present gives null without an error being set here, unlike the
  // bad-operation case above.
  if (standard_section (name) != nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<oxel_section_entry *> (oxel_hash_lookup (&file->section_table, name, true, false));
  if (entry == nullptr || entry->section.name != nullptr)
    return nullptr;
  return finish_new_section (file, entry, name, flags);
}

asection *
oxel_create_section (oxel *file, const char *name)
{
  return oxel_add_section_if_new_with_flags (file, name, 0);
}

// Always makes a new section, even when the name is taken. Standard names are not singled out
// here: they give an ordinary section belonging to the file.
asection *
oxel_add_section_with_flags (oxel *file, const char *name, flagword flags)
{
  if (file == nullptr || name == nullptr || file->output_started)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  auto *entry = reinterpret_cast<oxel_section_entry *> (oxel_hash_lookup (&file->section_table, name, true, false));
  if (entry == nullptr)
    return nullptr;
  if (entry->section.name != nullptr)
    {
      entry = chain_after (file, entry, name);
      if (entry == nullptr)
        return nullptr;
    }
  return finish_new_section (file, entry, name, flags);
}

asection *
oxel_add_section (oxel *file, const char *name)
{
  return oxel_add_section_with_flags (file, name, 0);
}

asection *
oxel_lookup_section (oxel *file, const char *name)
{
  if (name == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<oxel_section_entry *> (oxel_hash_lookup (&file->section_table, name, false, false));
  if (entry == nullptr || entry->section.name == nullptr)
    return nullptr;
  return &entry->section;
}

// Looks further along the chain for another section of the same name, then in the files linked
// after FILE. Passing a null FILE keeps the search within the section's own file.
asection *
oxel_lookup_next_section (oxel *file, asection *section)
{
  if (section->owner == nullptr)
    return nullptr;
  oxel_section_entry *entry = entry_of (section);
  for (oxel_hash_entry *e = entry->root.next; e != nullptr; e = e->next)
    if (same_name (e, &entry->root))
      return &reinterpret_cast<oxel_section_entry *> (e)->section;
  if (file == nullptr)
    return nullptr;
  for (oxel *f = file->link_next; f != nullptr; f = f->link_next)
    if (asection *s = oxel_lookup_section (f, section->name))
      return s;
  return nullptr;
}

asection *
oxel_find_named_section_matching (oxel *file, const char *name, bool (*predicate) (oxel *, asection *, void *),
                                  void *data)
{
  asection *first = oxel_lookup_section (file, name);
  if (first == nullptr)
    return nullptr;
  oxel_hash_entry *root = &entry_of (first)->root;
  // Starts at the first match itself, so PREDICATE sees that section too, and stops at the first
  // one it accepts.
  for (oxel_hash_entry *e = root; e != nullptr; e = e->next)
    if (same_name (e, root))
      {
        asection *s = &reinterpret_cast<oxel_section_entry *> (e)->section;
        if (predicate (file, s, data))
          return s;
      }
  return nullptr;
}

namespace
{
bool
is_linker_created (oxel *, asection *section, void *)
{
  return (section->flags & LINKER_CREATED) != 0;
}
}

asection *
oxel_lookup_linker_created_section (oxel *file, const char *name)
{
  return oxel_find_named_section_matching (file, name, is_linker_created, nullptr);
}

asection *
oxel_first_section_where (oxel *file, bool (*predicate) (oxel *, asection *, void *), void *data)
{
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (predicate (file, s, data))
      return s;
  return nullptr;
}

void
oxel_map_over_sections (oxel *file, void (*operation) (oxel *, asection *, void *), void *data)
{
  uint32_t visited = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next, visited++)
    operation (file, s, data);
  // Sections appended by OPERATION are visited and counted, so the totals still agree. Removing
  // the current section or an earlier one lowers section_count below the number visited and
  // aborts.
  if (visited != file->section_count)
    OXEL_ABORT ();
}

char *
oxel_get_unique_section_name (oxel *file, const char *templ, int *counter)
{
  size_t length = strlen (templ);
  // The extra 8 bytes hold the longest suffix, ".999999", and its terminating null, which is why
  // the loop aborts at 1000000.
  auto *name = static_cast<char *> (oxel_arena_alloc (file, length + 8));
  if (name == nullptr)
    return nullptr;
  memcpy (name, templ, length);
  int number = counter != nullptr ? *counter : 1;
  if (number < 1)
    number = 1;
  while (true)
    {
      if (number >= 1000000)
        OXEL_ABORT ();
      snprintf (name + length, 8, ".%d", number);
      if (oxel_hash_lookup (&file->section_table, name, false, false) == nullptr)
        break;
      number++;
    }
  // The next call resumes after the number just used: if ".text.3" is taken and the counter is 3,
  // the result is ".text.4" and the counter becomes 5. The name is not entered in the table, so
  // without a counter a repeated call returns the same name until a section is made with it.
  if (counter != nullptr)
    *counter = number + 1;
  return name;
}

void
oxel_change_section_name (asection *section, const char *name)
{
  section->name = name;
  // The entry must move to the chain of its new name or lookups would miss it. Standard sections
  // have no entry, hence the owner test.
  if (section->owner != nullptr)
    oxel_hash_rename (&section->owner->section_table, name, &entry_of (section)->root);
}

bool
oxel_set_section_flags (asection *section, flagword flags)
{
  section->flags = flags;
  return true;
}

bool
oxel_assign_section_size (asection *section, oxel_size_type size)
{
  // Sizes are fixed once output has started. The standard sections are refused too, since they
  // have no owner.
  if (section->owner == nullptr || section->owner->output_started)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  section->size = size;
  return true;
}

void
oxel_section_list_reset (oxel *file)
{
  // The list and the table are emptied together, so lookups cannot return sections that left the
  // list. Indexes start again from 0, while the id counter runs on.
  file->section_count = 0;
  file->sections = nullptr;
  file->last_section = nullptr;
  oxel_hash_table *table = &file->section_table;
  if (table->table != nullptr)
    memset (table->table, 0, sizeof (oxel_hash_entry *) * (size_t) table->size);
  table->count = 0;
}

bool
oxel_section_list_remove (oxel *file, asection *section)
{
  // A section with no predecessor that is not the head is taken as not being on the list, and
  // nothing changes. On success only the links and the count are updated: the name table still
  // holds the section, and the others keep their index.
  if (section->prev != nullptr)
    section->prev->next = section->next;
  else if (file->sections == section)
    file->sections = section->next;
  else
    return false;
  if (section->next != nullptr)
    section->next->prev = section->prev;
  else
    file->last_section = section->prev;
  file->section_count--;
  return true;
}

bool
oxel_read_section_contents (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count)
{
  if (count == 0)
    return true;
  if (buffer != nullptr)
    {
      if (file == nullptr)
        return false;
      oxel_size_type readable = readable_size (file, section);
      oxel_size_type start = (oxel_size_type) offset;
      // Comparing against what remains after START avoids the overflow that adding offset and
      // count could cause. With 100 readable bytes, offset 90 and count 20, 20 exceeds the
      // remaining 10 and the read is refused.
      if (offset < 0 || start > readable || count > readable - start)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      // A section without stored bytes reads as zeros, but only within its bounds, since the range
      // check comes first.
      if ((section->flags & CONSTRUCTOR) != 0 || (section->flags & CONTENTS) == 0)
        {
          memset (buffer, 0, count);
          return true;
        }
      if ((section->flags & IN_MEMORY) != 0)
        {
          if (section->contents == nullptr)
            {
              // With the flag cleared, a later read goes to the vector instead of failing here
              // again.
              section->flags &= ~IN_MEMORY;
              oxel_set_error (OXEL_ERROR_BAD_OPERATION);
              return false;
            }
          memcpy (buffer, section->contents + start, count);
          return true;
        }
      return file->vector->get_section_contents (file, section, buffer, offset, count);
    }
  // A null buffer is accepted only for a section marked mmapped_contents, where the vector's
  // reader is left to provide the bytes.
  if (section->mmapped_contents && file != nullptr)
    return file->vector->get_section_contents (file, section, nullptr, offset, count);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

bool
oxel_write_section_contents (oxel *file, asection *section, const void *data, file_ptr offset,
                             oxel_size_type count)
{
  if ((section->flags & CONTENTS) == 0)
    {
      oxel_set_error (OXEL_ERROR_CONTENTS_ABSENT);
      return false;
    }
  oxel_size_type start = (oxel_size_type) offset;
  if (offset < 0 || start > section->size || count > section->size - start)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if ((file->direction & OXEL_DIRECTION_WRITE) == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // Keeps the copy in memory in step with what is written. Callers may pass that copy itself,
  // which needs no move, or an overlapping part of it, which is why this is memmove.
  if (section->contents != nullptr && count != 0 && section->contents + start != data)
    memmove (section->contents + start, data, count);
  if (!file->vector->write_section_bytes (file, section, data, offset, count))
    return false;
  // Set only after the vector has accepted the bytes. From here on, creating sections and changing
  // sizes are refused for this file.
  file->output_started = 1;
  return true;
}

bool
oxel_malloc_and_get_section (oxel *file, asection *section, oxel_byte **buffer)
{
  *buffer = nullptr;
  if (section->mmapped_contents)
    OXEL_ABORT ();
  return oxel_read_entire_section (file, section, buffer);
}

bool
_oxel_section_size_implausible (oxel *file, asection *section)
{
  oxel_size_type size = readable_size (file, section);
  if (size == 0)
    return false;
  // Only sections whose bytes come from the file can be judged against its size. Those without
  // contents, held in memory or created by the linker are let through.
  if ((section->flags & (CONTENTS | IN_MEMORY | LINKER_CREATED)) != CONTENTS
      || file->vector->flavour == OXEL_FLAVOUR_MMO)
    return false;
  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound == 0)
    return false;
  if (section->compression_state != 0)
    {
      // The uncompressed size may be up to ten times the file bound, tested by division so that
      // nothing overflows. With a bound of 1000, 10000 passes and 10001 is refused. The compressed
      // byte count is then what must fit in the file.
      if (size / 10 > bound || (size / 10 == bound && size % 10 != 0))
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return true;
        }
      size = section->compressed_bytes;
    }
  // The subtraction is reached only when filepos lies within the bound, so it cannot wrap. With
  // filepos 900, size 200 and bound 1000, only 100 bytes remain and the section is reported as cut
  // short.
  if (section->filepos < 0 || (ufile_ptr) section->filepos > bound || size > bound - (ufile_ptr) section->filepos)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return true;
    }
  return false;
}

bool
_oxel_generic_is_in_group (oxel *, const asection *)
{
  return false;
}

const char *
_oxel_generic_group_signature (oxel *, const asection *)
{
  return nullptr;
}

// Reports success without doing anything, in keeping with the two functions above, which treat no
// section as part of a group.
bool
_oxel_generic_drop_group (oxel *, asection *)
{
  return true;
}

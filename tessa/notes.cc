// The notes: one chunk stack holding everything that must live until the
// object file is written, and the name tables whose (key, value) entries are
// allocated on it.
#include <cstdlib>
#include <cstring>

#include "state.h"
#include "tessa.h"
#include "xmem.h"

// Hands out memory from the chunk stack tessa_run.notes, which has to be initialised before the
// other functions are used and is released as a whole at exit. Strings are either copied in one
// step or grown piece by piece and then finished. The table functions keep pointers to entries and
// compare them by key alone.
void
notes_init ()
{
  chunk_stack_init (&tessa_run.notes, 0, 0, chunk_stack_pooled_alloc, chunk_stack_pooled_free);
}

void
release_notes_at_exit ()
{
  // Exit hooks run again when a fatal error happens inside one of them.
  bool &released = tessa_run.notes_released;
  if (released)
    return;
  // Set before the release, so a repeated hook returns early even if the release itself fails.
  released = true;
  chunk_stack_release_to (&tessa_run.notes, nullptr);
}

void *
notes_allocate (size_t size)
{
  return chunk_stack_alloc (&tessa_run.notes, size);
}

void *
notes_calloc (size_t count, size_t size)
{
  size_t total;
  // A wrapped product would yield a block far smaller than requested: with a 64-bit size_t, 2^61
  // elements of 8 bytes come to 0.
  if (__builtin_mul_overflow (count, size, &total))
    chunk_stack_failure_handler ();
  void *p = notes_allocate (total);
  memset (p, 0, total);
  return p;
}

void *
notes_copy_bytes (const void *source, size_t length, size_t total)
{
  char *p = static_cast<char *> (notes_allocate (total));
  memcpy (p, source, length);
  // total must be at least length, or this subtraction wraps. With length 3 and total 8, five zero
  // bytes follow the copy.
  memset (p + length, 0, total - length);
  return p;
}

char *
notes_copy_string (const char *s)
{
  return static_cast<char *> (chunk_stack_copy (&tessa_run.notes, s, strlen (s) + 1));
}

char *
notes_join (const char *const *strings)
{
  // The list ends at a null pointer; {"a", "bc", nullptr} gives "abc" and an empty list gives "".
  // The pieces form one growing object, so nothing else may use the stack before the finish.
  for (const char *const *s = strings; *s != nullptr; ++s)
    chunk_stack_grow (&tessa_run.notes, *s, strlen (*s));
  chunk_stack_grow_byte (&tessa_run.notes, '\0');
  return static_cast<char *> (chunk_stack_finish (&tessa_run.notes));
}

void
notes_release (void *pointer)
{
  chunk_stack_release (&tessa_run.notes, pointer);
}

namespace
{
uint32_t
tuple_hash (const void *entry)
{
  return htab_str_hash (static_cast<const string_tuple *> (entry)->key);
}

int
tuple_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const string_tuple *> (a)->key, static_cast<const string_tuple *> (b)->key) == 0;
}
}

htab_table *
string_tuple_table_new (size_t size)
{
  htab_table *table = htab_make (size, tuple_hash, tuple_equal, nullptr);
  // Names are looked up once per statement: probes past other names then
  // compare no strings.
  if (!htab_keep_hashes (table))
    xmem_fail (htab_slot_count (table) * sizeof (uint32_t));
  return table;
}

// Returns the entry already stored under the key, or null if the key was new. Without replace, a
// duplicate leaves the table unchanged and the new entry unused. The table holds the pointer, so a
// stored entry must outlive it.
void *
table_insert_entry (htab_table *table, string_tuple *entry, bool replace)
{
  void **slot = htab_slot_for (table, entry, HTAB_ADD);
  if (slot == nullptr)
    xmem_fail (htab_slot_count (table) * sizeof (void *));
  void *old = *slot;
  if (old == nullptr || replace)
    *slot = entry;
  return old;
}

const void *
string_tuple_find (htab_table *table, const char *key)
{
  // Hash and comparison read just the key, so a probe without a value is enough.
  string_tuple probe = {key, nullptr};
  auto *found = static_cast<string_tuple *> (htab_lookup (table, &probe));
  // A stored null value looks the same to the caller as a missing key.
  return found != nullptr ? found->value : nullptr;
}

void
table_statistics (FILE *stream, const char *title, htab_table *table)
{
  fprintf (stream, "%s hash statistics:\n", title);
  fprintf (stream, "\t%u searches\n", table->searches);
  fprintf (stream, "\t%u collisions\n", table->collisions);
  fprintf (stream, "\t%lu elements\n", (unsigned long) htab_live_count (table));
  fprintf (stream, "\t%lu table size\n", (unsigned long) htab_slot_count (table));
}

// Chained string hash tables on an arena of their own, and the output string
// tables built on them.
//
// The entries live on the table's arena; the bucket array does not. A table
// grows by steps to a new array, and on a big link the outgrown arrays add
// up to as much again as the last one: kept on the arena they would stay
// until the table goes. So the array is a block of its own, given back when
// it is outgrown, and new arrays come zeroed from the system rather than
// being cleared by hand.
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>

#include "xmem.h"

namespace
{
constexpr uint32_t primes[] = {
  31, 61, 127, 251, 509, 1021, 2039, 4093, 8191, 16381, 32749, 65521, 131071, 262139,
  524287, 1048573, 2097143, 4194301, 8388593, 16777213, 33554393, 67108859, 134217689,
  268435399, 536870909, 1073741789, 2147483647, 4294967291u,
};

unsigned long default_size = 4051;

// The first prime of the table above N, or 0 when there is none.
uint32_t
prime_above (uint64_t n)
{
  for (uint32_t p : primes)
    if (p > n)
      return p;
  return 0;
}

// An empty bucket array of SIZE buckets; null when out of memory.
oxel_hash_entry **
new_buckets (uint32_t size)
{
  auto *buckets = static_cast<oxel_hash_entry **> (calloc (size, sizeof (oxel_hash_entry *)));
  if (buckets != nullptr)
    {
      // A big array's pages are all written as the entries move in, in no
      // order: faulted in at once for writing, not one trap per page (and
      // not first mapped for reading, then copied on the first write).
      xmem_advise_large_pages (buckets, sizeof (oxel_hash_entry *) * (size_t) size);
      xmem_prefault_for_writing (buckets, sizeof (oxel_hash_entry *) * (size_t) size);
    }
  return buckets;
}

void
grow (oxel_hash_table *table)
{
  uint32_t new_size = prime_above (table->size);
  oxel_hash_entry **new_table = new_size != 0 ? new_buckets (new_size) : nullptr;
  if (new_table == nullptr)
    {
      table->frozen = true;
      return;
    }
  // Moving an entry reads only its link and hash, but stalls on them and
  // on its new bucket, all far apart: far ahead the first entry of a bucket
  // is asked for, nearer (once it has come in) the second one of its chain
  // and the first one's new bucket.
  constexpr uint32_t far = 64, near = far / 2;
  for (uint32_t i = 0; i < table->size; i++)
    {
      if (i + far < table->size && table->table[i + far] != nullptr)
        __builtin_prefetch (table->table[i + far]);
      if (i + near < table->size)
        if (const oxel_hash_entry *first = table->table[i + near]; first != nullptr)
          {
            if (first->next != nullptr)
              __builtin_prefetch (first->next);
            __builtin_prefetch (&new_table[first->hash % new_size], 1);
          }
      oxel_hash_entry *chain = table->table[i];
      while (chain != nullptr)
        {
          // Move a run of entries with equal hashes together, in order.
          oxel_hash_entry *run_end = chain;
          while (run_end->next != nullptr && run_end->next->hash == chain->hash)
            run_end = run_end->next;
          oxel_hash_entry *rest = run_end->next;
          oxel_hash_entry **head = &new_table[chain->hash % new_size];
          run_end->next = *head;
          *head = chain;
          chain = rest;
        }
    }
  free (table->table);
  table->table = new_table;
  table->size = new_size;
}

oxel_hash_entry *
strtab_entry_new (oxel_hash_entry *entry, oxel_hash_table *table, const char *string)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (oxel_strtab_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, string);
  if (entry != nullptr)
    {
      auto *e = reinterpret_cast<oxel_strtab_entry *> (entry);
      e->index = (oxel_size_type) -1;
      e->next = nullptr;
    }
  return entry;
}

char *
copy_string (oxel_hash_table *table, const char *string)
{
  size_t length = strlen (string) + 1;
  auto *copy = static_cast<char *> (object_arena_new (table->arena, length));
  if (copy == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  memcpy (copy, string, length);
  return copy;
}

oxel_strtab_hash *
strtab_create (unsigned length_field_size)
{
  auto *table = static_cast<oxel_strtab_hash *> (malloc (sizeof (oxel_strtab_hash)));
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  if (!oxel_hash_table_init (&table->table, strtab_entry_new, sizeof (oxel_strtab_entry)))
    {
      free (table);
      return nullptr;
    }
  table->size = 0;
  table->first = table->last = nullptr;
  table->length_field_size = length_field_size;
  return table;
}
}

uint64_t
oxel_hash_string (const char *string, size_t *length)
{
  uint64_t hash = 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *> (string);
  size_t n = 0;
  for (; s[n] != '\0'; n++)
    {
      hash += s[n] * (uint64_t) 0x20001;
      hash ^= hash >> 2;
    }
  hash += (uint32_t) (n * 0x20001);
  hash ^= hash >> 2;
  if (length != nullptr)
    *length = n;
  return hash;
}

bool
oxel_hash_table_init_sized (oxel_hash_table *table, oxel_hash_constructor newfunc, unsigned entsize,
                            unsigned size)
{
  table->arena = object_arena_create ();
  if (table->arena == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  // A table needs at least one bucket to hash into.
  if (size == 0)
    size = 1;
  table->table = new_buckets (size);
  if (table->table == nullptr)
    {
      object_arena_free (table->arena);
      table->arena = nullptr;
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  table->newfunc = newfunc;
  table->size = size;
  table->count = 0;
  table->entsize = entsize;
  table->frozen = false;
  return true;
}

bool
oxel_hash_table_init (oxel_hash_table *table, oxel_hash_constructor newfunc, unsigned entsize)
{
  return oxel_hash_table_init_sized (table, newfunc, entsize, (unsigned) default_size);
}

void
oxel_hash_table_destroy (oxel_hash_table *table)
{
  // Only a table that was made owns its buckets.
  if (table->arena != nullptr)
    {
      object_arena_free (table->arena);
      free (table->table);
    }
  table->arena = nullptr;
  table->table = nullptr;
  table->size = table->count = 0;
}

void
_oxel_hash_table_release_pages (oxel_hash_table *table)
{
  if (table->arena != nullptr)
    {
      object_arena_free_pages (table->arena);
      free (table->table);
    }
  table->arena = nullptr;
  table->table = nullptr;
  table->size = table->count = 0;
}

oxel_hash_entry *
oxel_hash_lookup (oxel_hash_table *table, const char *string, bool create, bool copy)
{
  if (string == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return nullptr;
    }
  size_t length;
  uint64_t hash = oxel_hash_string (string, &length);
  for (oxel_hash_entry *e = table->table[hash % table->size]; e != nullptr; e = e->next)
    if (e->hash == hash && strcmp (e->string, string) == 0)
      return e;
  if (!create)
    return nullptr;
  if (copy)
    {
      char *s = copy_string (table, string);
      if (s == nullptr)
        return nullptr;
      string = s;
    }
  return oxel_hash_add_entry (table, string, hash);
}

oxel_hash_entry *
oxel_hash_add_entry (oxel_hash_table *table, const char *string, uint64_t hash)
{
  oxel_hash_entry *entry = table->newfunc (nullptr, table, string);
  if (entry == nullptr)
    return nullptr;
  entry->string = string;
  entry->hash = hash;
  oxel_hash_entry **head = &table->table[hash % table->size];
  entry->next = *head;
  *head = entry;
  table->count++;
  if (!table->frozen && (uint32_t) (table->size * 3u) / 4 < table->count)
    grow (table);
  return entry;
}

void
oxel_hash_rename (oxel_hash_table *table, const char *string, oxel_hash_entry *entry)
{
  oxel_hash_entry **link = &table->table[entry->hash % table->size];
  while (*link != entry)
    {
      if (*link == nullptr)
        OXEL_ABORT ();
      link = &(*link)->next;
    }
  *link = entry->next;
  entry->string = string;
  entry->hash = oxel_hash_string (string, nullptr);
  oxel_hash_entry **head = &table->table[entry->hash % table->size];
  entry->next = *head;
  *head = entry;
}

void
oxel_hash_replace (oxel_hash_table *table, oxel_hash_entry *old_entry, oxel_hash_entry *new_entry)
{
  oxel_hash_entry **link = &table->table[old_entry->hash % table->size];
  while (*link != old_entry)
    {
      if (*link == nullptr)
        OXEL_ABORT ();
      link = &(*link)->next;
    }
  *link = new_entry;
}

oxel_hash_entry **
_oxel_hash_save_buckets (const oxel_hash_table *table)
{
  auto *copy = static_cast<oxel_hash_entry **> (malloc (sizeof (oxel_hash_entry *) * (size_t) table->size));
  if (copy == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  memcpy (copy, table->table, sizeof (oxel_hash_entry *) * (size_t) table->size);
  return copy;
}

void
_oxel_hash_restore_buckets (oxel_hash_table *table, oxel_hash_entry **saved, uint32_t size)
{
  free (table->table);
  table->table = saved;
  table->size = size;
}

void *
oxel_hash_allocate (oxel_hash_table *table, size_t size)
{
  void *block = object_arena_new (table->arena, size);
  if (block == nullptr && size != 0)
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  return block;
}

void *
oxel_hash_allocate_line_aligned (oxel_hash_table *table, size_t size)
{
  void *block = object_arena_new_aligned (table->arena, size, 64);
  if (block == nullptr)
    oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
  return block;
}

oxel_hash_entry *
oxel_hash_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *string)
{
  if (entry == nullptr)
    entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (oxel_hash_entry)));
  (void) string;
  return entry;
}

void
oxel_hash_walk (oxel_hash_table *table, bool (*callback) (oxel_hash_entry *, void *), void *data)
{
  table->frozen = true;
  for (uint32_t i = 0; i < table->size; i++)
    {
      _oxel_hash_prefetch_walk (table, i);
      for (oxel_hash_entry *e = table->table[i]; e != nullptr; e = e->next)
        if (!callback (e, data))
          goto done;
    }
done:
  table->frozen = false;
}

unsigned long
oxel_hash_choose_default_size (unsigned long requested)
{
  if (requested > 0x4000000)
    requested = 0x4000000;
  default_size = prime_above (requested == 0 ? 0 : requested - 1);
  return default_size;
}

oxel_strtab_hash *
_oxel_strtab_hash_new ()
{
  return strtab_create (0);
}

oxel_strtab_hash *
_oxel_strtab_hash_create_prefixed (bool wide)
{
  return strtab_create (wide ? 4 : 2);
}

oxel_size_type
_oxel_strtab_hash_add (oxel_strtab_hash *table, const char *string, bool share, bool copy)
{
  oxel_strtab_entry *entry;
  if (share)
    {
      entry = reinterpret_cast<oxel_strtab_entry *> (oxel_hash_lookup (&table->table, string, true, copy));
      if (entry == nullptr)
        return (oxel_size_type) -1;
      if (entry->index != (oxel_size_type) -1)
        return entry->index;
    }
  else
    {
      entry = static_cast<oxel_strtab_entry *> (oxel_hash_allocate (&table->table, sizeof (oxel_strtab_entry)));
      if (entry == nullptr)
        return (oxel_size_type) -1;
      if (copy)
        {
          char *s = copy_string (&table->table, string);
          if (s == nullptr)
            return (oxel_size_type) -1;
          string = s;
        }
      entry->root.string = string;
      entry->root.next = nullptr;
      entry->root.hash = 0;
      entry->index = (oxel_size_type) -1;
      entry->next = nullptr;
    }
  entry->index = table->size + table->length_field_size;
  table->size += table->length_field_size + strlen (string) + 1;
  if (table->first == nullptr)
    table->first = entry;
  else
    table->last->next = entry;
  table->last = entry;
  return entry->index;
}

oxel_size_type
_oxel_strtab_hash_size (oxel_strtab_hash *table)
{
  return table->size;
}

bool
_oxel_strtab_hash_write (oxel *file, oxel_strtab_hash *table)
{
  for (oxel_strtab_entry *e = table->first; e != nullptr; e = e->next)
    {
      size_t length = strlen (e->root.string) + 1;
      if (table->length_field_size != 0)
        {
          oxel_byte field[4];
          if (table->length_field_size == 4)
            file->vector->data_put32 (length, field);
          else
            file->vector->data_put16 (length, field);
          if (oxel_file_write (field, table->length_field_size, file) != (file_ptr) table->length_field_size)
            return false;
        }
      if (oxel_file_write (e->root.string, length, file) != (file_ptr) length)
        return false;
    }
  return true;
}

void
_oxel_strtab_hash_free (oxel_strtab_hash *table)
{
  if (table == nullptr)
    return;
  oxel_hash_table_destroy (&table->table);
  free (table);
}

#include "htab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xmem.h"

// The largest primes below 2^3 .. 2^32. A divisor d between 2^s and 2^(s+1)
// has the multiplier floor (2^32 * (2^(s+1) - d) / d) + 1; the p - 2
// multipliers of the first two rows are one larger, which gives the same
// exact results.
const htab_prime_entry htab_primes[htab_prime_count] = {
  { 7u, 0x24924925u, 0x9999999bu, 2 },
  { 13u, 0x3b13b13cu, 0x745d1747u, 3 },
  { 31u, 0x08421085u, 0x1a7b9612u, 4 },
  { 61u, 0x0c9714fcu, 0x15b1e5f8u, 5 },
  { 127u, 0x02040811u, 0x0624dd30u, 6 },
  { 251u, 0x05197f7eu, 0x073260a5u, 7 },
  { 509u, 0x01824366u, 0x02864fc8u, 8 },
  { 1021u, 0x00c0906du, 0x014191f7u, 9 },
  { 2039u, 0x0121456fu, 0x0161e69eu, 10 },
  { 4093u, 0x00300902u, 0x00501908u, 11 },
  { 8191u, 0x00080041u, 0x00180241u, 12 },
  { 16381u, 0x000c0091u, 0x00140191u, 13 },
  { 32749u, 0x002605a5u, 0x002a06e6u, 14 },
  { 65521u, 0x000f00e2u, 0x00110122u, 15 },
  { 131071u, 0x00008001u, 0x00018003u, 16 },
  { 262139u, 0x00014002u, 0x0001c004u, 17 },
  { 524287u, 0x00002001u, 0x00006001u, 18 },
  { 1048573u, 0x00003001u, 0x00005001u, 19 },
  { 2097143u, 0x00004801u, 0x00005801u, 20 },
  { 4194301u, 0x00000c01u, 0x00001401u, 21 },
  { 8388593u, 0x00001e01u, 0x00002201u, 22 },
  { 16777213u, 0x00000301u, 0x00000501u, 23 },
  { 33554393u, 0x00001381u, 0x00001481u, 24 },
  { 67108859u, 0x00000141u, 0x000001c1u, 25 },
  { 134217689u, 0x000004e1u, 0x00000521u, 26 },
  { 268435399u, 0x00000391u, 0x000003b1u, 27 },
  { 536870909u, 0x00000019u, 0x00000029u, 28 },
  { 1073741789u, 0x0000008du, 0x00000095u, 29 },
  { 2147483647u, 0x00000003u, 0x00000007u, 30 },
  { 4294967291u, 0x00000006u, 0x00000008u, 31 },
};

htab_hash_fn htab_pointer_hash_cb = htab_pointer_hash;
htab_equal_fn htab_pointer_equal_cb = htab_pointer_equal;

namespace
{
inline bool
is_live (const void *entry)
{
  return entry != HTAB_EMPTY_SLOT && entry != HTAB_DELETED_SLOT;
}

void *
calloc_slots (size_t count, size_t size)
{
  return calloc (count, size);
}

void
free_block (void *block)
{
  free (block);
}

void **
alloc_slots (htab_table *table, size_t count)
{
  void *p = table->alloc_with_arg
                ? table->alloc_with_arg (table->alloc_arg, count, sizeof (void *))
                : table->alloc (count, sizeof (void *));
  return static_cast<void **> (p);
}

uint32_t *
alloc_hashes (htab_table *table, size_t count)
{
  void *p = table->alloc_with_arg
                ? table->alloc_with_arg (table->alloc_arg, count, sizeof (uint32_t))
                : table->alloc (count, sizeof (uint32_t));
  return static_cast<uint32_t *> (p);
}

void
free_with_table (htab_table *table, void *block)
{
  if (table->free_fn)
    table->free_fn (block);
  else if (table->free_with_arg)
    table->free_with_arg (table->alloc_arg, block);
}

void
fill_record (htab_table *t, uint32_t index, void **slots, htab_hash_fn hash,
             htab_equal_fn equal, htab_delete_fn del)
{
  t->hash = hash;
  t->equal = equal;
  t->del = del;
  t->slots = slots;
  t->size = htab_primes[index].prime;
  t->stored = 0;
  t->deleted = 0;
  t->searches = 0;
  t->collisions = 0;
  t->alloc = nullptr;
  t->free_fn = nullptr;
  t->alloc_arg = nullptr;
  t->alloc_with_arg = nullptr;
  t->free_with_arg = nullptr;
  t->prime_index = index;
  t->hashes = nullptr;
}

htab_table *
new_table (size_t size, htab_hash_fn hash, htab_equal_fn equal, htab_delete_fn del,
           htab_alloc_fn record_alloc, htab_alloc_fn slot_alloc, htab_free_fn free_fn)
{
  uint32_t index = htab_prime_index_for (size);
  auto *t = static_cast<htab_table *> (record_alloc (1, sizeof (htab_table)));
  if (!t)
    return nullptr;
  auto **slots = static_cast<void **> (slot_alloc (htab_primes[index].prime, sizeof (void *)));
  if (!slots)
    {
      if (free_fn)
        free_fn (t);
      return nullptr;
    }
  fill_record (t, index, slots, hash, equal, del);
  t->alloc = slot_alloc;
  t->free_fn = free_fn;
  return t;
}

// The first free slot of HASH's probe sequence in a freshly allocated array.
void **
find_empty_slot (htab_table *t, uint32_t hash)
{
  size_t size = t->size;
  size_t index = htab_mod (hash, t->prime_index);
  void **slot = &t->slots[index];
  if (*slot == HTAB_EMPTY_SLOT)
    return slot;
  if (*slot == HTAB_DELETED_SLOT)
    abort ();
  size_t step = 1 + htab_mod_m2 (hash, t->prime_index);
  for (;;)
    {
      index += step;
      if (index >= size)
        index -= size;
      slot = &t->slots[index];
      if (*slot == HTAB_EMPTY_SLOT)
        return slot;
      if (*slot == HTAB_DELETED_SLOT)
        abort ();
    }
}
}

uint32_t
htab_prime_index_for (size_t n)
{
  uint32_t low = 0, high = htab_prime_count;
  while (low != high)
    {
      uint32_t mid = low + (high - low) / 2;
      if (n > htab_primes[mid].prime)
        low = mid + 1;
      else
        high = mid;
    }
  if (low == htab_prime_count)
    {
      fprintf (stderr, "Cannot find prime bigger than %lu\n", static_cast<unsigned long> (n));
      abort ();
    }
  return low;
}

htab_table *
htab_new_with_allocator (size_t size, htab_hash_fn hash, htab_equal_fn equal, htab_delete_fn del,
                         htab_alloc_fn alloc, htab_free_fn free_fn)
{
  return new_table (size, hash, equal, del, alloc, alloc, free_fn);
}

htab_table *
htab_new_typed_allocators (size_t size, htab_hash_fn hash, htab_equal_fn equal,
                           htab_delete_fn del, htab_alloc_fn record_alloc,
                           htab_alloc_fn slot_alloc, htab_free_fn free_fn)
{
  return new_table (size, hash, equal, del, record_alloc, slot_alloc, free_fn);
}

htab_table *
htab_new_with_arg_allocator (size_t size, htab_hash_fn hash, htab_equal_fn equal,
                             htab_delete_fn del, void *arg, htab_alloc_arg_fn alloc,
                             htab_free_arg_fn free_fn)
{
  uint32_t index = htab_prime_index_for (size);
  auto *t = static_cast<htab_table *> (alloc (arg, 1, sizeof (htab_table)));
  if (!t)
    return nullptr;
  auto **slots = static_cast<void **> (alloc (arg, htab_primes[index].prime, sizeof (void *)));
  if (!slots)
    {
      if (free_fn)
        free_fn (arg, t);
      return nullptr;
    }
  fill_record (t, index, slots, hash, equal, del);
  t->alloc_arg = arg;
  t->alloc_with_arg = alloc;
  t->free_with_arg = free_fn;
  return t;
}

htab_table *
htab_make (size_t size, htab_hash_fn hash, htab_equal_fn equal, htab_delete_fn del)
{
  return htab_new_with_allocator (size, hash, equal, del, xmem_alloc_zeroed, free_block);
}

htab_table *
htab_try_make (size_t size, htab_hash_fn hash, htab_equal_fn equal, htab_delete_fn del)
{
  return htab_new_with_allocator (size, hash, equal, del, calloc_slots, free_block);
}

void
htab_replace_callbacks (htab_table *table, htab_hash_fn hash, htab_equal_fn equal,
                        htab_delete_fn del, void *arg, htab_alloc_arg_fn alloc,
                        htab_free_arg_fn free_fn)
{
  table->hash = hash;
  table->equal = equal;
  table->del = del;
  table->alloc_arg = arg;
  table->alloc_with_arg = alloc;
  table->free_with_arg = free_fn;
}

int
htab_resize (htab_table *table)
{
  size_t live = table->stored - table->deleted;
  size_t old_size = table->size;
  uint32_t index = table->prime_index;
  if (live * 2 > old_size || (old_size > 32 && live * 8 < old_size))
    index = htab_prime_index_for (live * 2);
  size_t size = htab_primes[index].prime;

  void **slots = alloc_slots (table, size);
  if (!slots)
    return 0;
  uint32_t *old_hashes = table->hashes;
  uint32_t *hashes = nullptr;
  if (old_hashes != nullptr)
    {
      hashes = alloc_hashes (table, size);
      if (hashes == nullptr)
        {
          free_with_table (table, slots);
          return 0;
        }
    }
  void **old = table->slots;
  table->slots = slots;
  table->hashes = hashes;
  table->size = size;
  table->prime_index = index;
  table->stored = live;
  table->deleted = 0;

  for (size_t i = 0; i < old_size; i++)
    if (is_live (old[i]))
      {
        uint32_t hash = old_hashes != nullptr ? old_hashes[i] : table->hash (old[i]);
        void **slot = find_empty_slot (table, hash);
        *slot = old[i];
        if (hashes != nullptr)
          hashes[slot - slots] = hash;
      }

  free_with_table (table, old);
  if (old_hashes != nullptr)
    free_with_table (table, old_hashes);
  return 1;
}

int
htab_keep_hashes (htab_table *table)
{
  if (table->hashes != nullptr)
    return 1;
  uint32_t *hashes = alloc_hashes (table, table->size);
  if (hashes == nullptr)
    return 0;
  for (size_t i = 0; i < table->size; i++)
    if (is_live (table->slots[i]))
      hashes[i] = table->hash (table->slots[i]);
  table->hashes = hashes;
  return 1;
}

void **
htab_slot_for_hash (htab_table *table, const void *key, uint32_t hash, htab_insert_mode mode)
{
  if (mode == HTAB_ADD && table->stored * 4 >= table->size * 3 && !htab_resize (table))
    return nullptr;

  table->searches++;
  void **slots = table->slots;
  uint32_t *hashes = table->hashes;
  size_t size = table->size;
  size_t index = htab_mod (hash, table->prime_index);
  void **first_deleted = nullptr;

  void *entry = slots[index];
  if (entry != HTAB_EMPTY_SLOT)
    {
      if (entry == HTAB_DELETED_SLOT)
        first_deleted = &slots[index];
      else if ((hashes == nullptr || hashes[index] == hash) && table->equal (entry, key))
        return &slots[index];

      size_t step = 1 + htab_mod_m2 (hash, table->prime_index);
      for (;;)
        {
          table->collisions++;
          index += step;
          if (index >= size)
            index -= size;
          entry = slots[index];
          if (entry == HTAB_EMPTY_SLOT)
            break;
          if (entry == HTAB_DELETED_SLOT)
            {
              if (!first_deleted)
                first_deleted = &slots[index];
            }
          else if ((hashes == nullptr || hashes[index] == hash) && table->equal (entry, key))
            return &slots[index];
        }
    }

  if (mode == HTAB_NO_ADD)
    return nullptr;
  if (first_deleted)
    {
      table->deleted--;
      *first_deleted = HTAB_EMPTY_SLOT;
      if (hashes != nullptr)
        hashes[first_deleted - slots] = hash;
      return first_deleted;
    }
  table->stored++;
  if (hashes != nullptr)
    hashes[index] = hash;
  return &slots[index];
}

void **
htab_slot_for (htab_table *table, const void *key, htab_insert_mode mode)
{
  return htab_slot_for_hash (table, key, table->hash (key), mode);
}

void *
htab_lookup_hashed (htab_table *table, const void *key, uint32_t hash)
{
  table->searches++;
  void **slots = table->slots;
  uint32_t *hashes = table->hashes;
  size_t size = table->size;
  size_t index = htab_mod (hash, table->prime_index);
  void *entry = slots[index];
  if (entry == HTAB_EMPTY_SLOT)
    return nullptr;
  if (entry != HTAB_DELETED_SLOT && (hashes == nullptr || hashes[index] == hash) && table->equal (entry, key))
    return entry;

  size_t step = 1 + htab_mod_m2 (hash, table->prime_index);
  for (;;)
    {
      table->collisions++;
      index += step;
      if (index >= size)
        index -= size;
      entry = slots[index];
      if (entry == HTAB_EMPTY_SLOT)
        return nullptr;
      if (entry != HTAB_DELETED_SLOT && (hashes == nullptr || hashes[index] == hash) && table->equal (entry, key))
        return entry;
    }
}

void *
htab_lookup (htab_table *table, const void *key)
{
  return htab_lookup_hashed (table, key, table->hash (key));
}

void
htab_remove_hashed (htab_table *table, const void *key, uint32_t hash)
{
  void **slot = htab_slot_for_hash (table, key, hash, HTAB_NO_ADD);
  if (!slot)
    return;
  if (table->del)
    table->del (*slot);
  *slot = HTAB_DELETED_SLOT;
  table->deleted++;
}

void
htab_remove (htab_table *table, const void *key)
{
  htab_remove_hashed (table, key, table->hash (key));
}

void
htab_erase_slot (htab_table *table, void **slot)
{
  uintptr_t s = reinterpret_cast<uintptr_t> (slot);
  uintptr_t first = reinterpret_cast<uintptr_t> (table->slots);
  if (s < first || (s - first) / sizeof (void *) >= table->size
      || (s - first) % sizeof (void *) != 0 || !is_live (*slot))
    abort ();
  if (table->del)
    table->del (*slot);
  *slot = HTAB_DELETED_SLOT;
  table->deleted++;
}

void
htab_walk_no_resize (htab_table *table, htab_walk_fn callback, void *arg)
{
  void **slots = table->slots;
  size_t size = table->size;
  for (size_t i = 0; i < size; i++)
    if (is_live (slots[i]) && !callback (&slots[i], arg))
      break;
}

void
htab_walk (htab_table *table, htab_walk_fn callback, void *arg)
{
  if (table->size > 32 && htab_live_count (table) * 8 < table->size)
    (void) htab_resize (table);
  htab_walk_no_resize (table, callback, arg);
}

void
htab_clear_all (htab_table *table)
{
  size_t size = table->size;
  if (table->del)
    for (size_t i = size; i-- > 0;)
      if (is_live (table->slots[i]))
        table->del (table->slots[i]);

  // A huge array is given back rather than zeroed; should no small one be
  // available, the old array is zeroed and kept.
  void **fresh = nullptr;
  uint32_t index = 0;
  if (size > (size_t (1) << 17) && table->hashes == nullptr)
    {
      index = htab_prime_index_for (128);
      fresh = alloc_slots (table, htab_primes[index].prime);
    }
  if (fresh)
    {
      free_with_table (table, table->slots);
      table->slots = fresh;
      table->size = htab_primes[index].prime;
      table->prime_index = index;
    }
  else
    memset (table->slots, 0, size * sizeof (void *));
  table->stored = 0;
  table->deleted = 0;
}

void
htab_destroy (htab_table *table)
{
  if (table->del)
    for (size_t i = table->size; i-- > 0;)
      if (is_live (table->slots[i]))
        table->del (table->slots[i]);
  free_with_table (table, table->slots);
  if (table->hashes != nullptr)
    free_with_table (table, table->hashes);
  free_with_table (table, table);
}

size_t
htab_slot_count (const htab_table *table)
{
  return table->size;
}

size_t
htab_live_count (const htab_table *table)
{
  return table->stored - table->deleted;
}

double
htab_collision_ratio (const htab_table *table)
{
  if (table->searches == 0)
    return 0.0;
  return static_cast<double> (table->collisions) / table->searches;
}

uint32_t
htab_str_hash (const void *s)
{
  uint32_t h = 0;
  for (const unsigned char *p = static_cast<const unsigned char *> (s); *p; p++)
    h = h * 67 + *p - 113;
  return h;
}

int
htab_str_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const char *> (a), static_cast<const char *> (b)) == 0;
}

namespace
{
// One mixing step of the Jenkins lookup2 hash.
inline void
jenkins_mix (uint32_t &a, uint32_t &b, uint32_t &c)
{
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

inline uint32_t
get_le32 (const unsigned char *p)
{
  return p[0] | (uint32_t (p[1]) << 8) | (uint32_t (p[2]) << 16) | (uint32_t (p[3]) << 24);
}
}

uint32_t
htab_pointer_hash (const void *p)
{
  uint64_t v = reinterpret_cast<uintptr_t> (p);
  uint32_t a = 0x9e3779b9u + static_cast<uint32_t> (v >> 32);
  uint32_t b = 0x9e3779b9u + static_cast<uint32_t> (v);
  uint32_t c = 0x42135234u;
  jenkins_mix (a, b, c);
  return c;
}

int
htab_pointer_equal (const void *a, const void *b)
{
  return a == b;
}

uint32_t
jenkins_hash_bytes (const void *data, size_t length, uint32_t initial)
{
  const unsigned char *k = static_cast<const unsigned char *> (data);
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = initial;
  size_t left = length;
  while (left >= 12)
    {
      a += get_le32 (k);
      b += get_le32 (k + 4);
      c += get_le32 (k + 8);
      jenkins_mix (a, b, c);
      k += 12;
      left -= 12;
    }
  c += static_cast<uint32_t> (length);
  switch (left)
    {
    case 11: c += uint32_t (k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t (k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t (k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t (k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t (k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t (k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t (k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t (k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t (k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
    }
  jenkins_mix (a, b, c);
  return c;
}

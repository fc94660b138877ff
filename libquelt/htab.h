// Open-addressing hash table of caller-owned pointers with double hashing.
//
// The table knows its entries only through three callbacks: a hash, an
// equality test and an optional deletion callback. Slot counts are primes
// from a fixed table, and the modulo by the prime is a multiplication by a
// precomputed reciprocal, so lookups never divide. Removed entries leave a
// marker that keeps probe chains intact; the table rehashes when live entries
// plus markers reach three quarters of the slots and shrinks when mostly empty.
#pragma once

#include <cstddef>
#include <cstdint>

using htab_hash_fn = uint32_t (*) (const void *entry);
using htab_equal_fn = int (*) (const void *entry, const void *key);
using htab_delete_fn = void (*) (void *entry);
using htab_alloc_fn = void *(*) (size_t count, size_t size);
using htab_free_fn = void (*) (void *block);
using htab_alloc_arg_fn = void *(*) (void *arg, size_t count, size_t size);
using htab_free_arg_fn = void (*) (void *arg, void *block);
// Walk callback: a live slot and the walk's argument; 0 stops the walk.
using htab_walk_fn = int (*) (void **slot, void *arg);

// Slot markers; entries are therefore pointers other than these two.
#define HTAB_EMPTY_SLOT (static_cast<void *> (nullptr))
#define HTAB_DELETED_SLOT (reinterpret_cast<void *> (static_cast<uintptr_t> (1)))

enum htab_insert_mode
{
  HTAB_NO_ADD = 0,
  HTAB_ADD = 1,
};

struct htab_table
{
  htab_hash_fn hash;
  htab_equal_fn equal;
  htab_delete_fn del;
  void **slots;
  size_t size;             // always a prime of the prime table
  size_t stored;           // live entries plus deleted markers
  size_t deleted;
  uint32_t searches;       // probe sequences started
  uint32_t collisions;     // extra probes
  htab_alloc_fn alloc;
  htab_free_fn free_fn;
  void *alloc_arg;
  htab_alloc_arg_fn alloc_with_arg;
  htab_free_arg_fn free_with_arg;
  uint32_t prime_index;    // row of size in the prime table
  // With htab_keep_hashes, the hash of each slot's entry beside the slots:
  // a probe then reads the entry only when the hashes agree.
  uint32_t *hashes;
};

// One row of the prime table: the prime, the reciprocal multipliers for p and
// p - 2, and the shift that goes with both.
struct htab_prime_entry
{
  uint32_t prime;
  uint32_t multiplier;
  uint32_t multiplier_2;
  uint32_t shift;
};

inline constexpr int htab_prime_count = 30;
extern const htab_prime_entry htab_primes[htab_prime_count];

// Row of the first prime >= N; prints "Cannot find prime bigger than N" and
// aborts when N exceeds the largest prime.
uint32_t htab_prime_index_for (size_t n);

// X mod p and X mod (p - 2) for the prime of row INDEX, without division.
inline uint32_t
htab_mod_with (uint32_t x, uint32_t divisor, uint32_t multiplier, uint32_t shift)
{
  uint32_t t = static_cast<uint32_t> ((static_cast<uint64_t> (x) * multiplier) >> 32);
  uint32_t q = (t + ((x - t) >> 1)) >> shift;
  return x - q * divisor;
}

inline uint32_t
htab_mod (uint32_t x, uint32_t index)
{
  const htab_prime_entry &e = htab_primes[index];
  return htab_mod_with (x, e.prime, e.multiplier, e.shift);
}

inline uint32_t
htab_mod_m2 (uint32_t x, uint32_t index)
{
  const htab_prime_entry &e = htab_primes[index];
  return htab_mod_with (x, e.prime - 2, e.multiplier_2, e.shift);
}

// Creation. SIZE is a hint: the table gets the first table prime >= SIZE.
[[nodiscard]] htab_table *htab_new_with_allocator (size_t size, htab_hash_fn hash,
                                                   htab_equal_fn equal, htab_delete_fn del,
                                                   htab_alloc_fn alloc, htab_free_fn free_fn);
[[nodiscard]] htab_table *htab_new_typed_allocators (size_t size, htab_hash_fn hash,
                                                     htab_equal_fn equal, htab_delete_fn del,
                                                     htab_alloc_fn record_alloc,
                                                     htab_alloc_fn slot_alloc,
                                                     htab_free_fn free_fn);
[[nodiscard]] htab_table *htab_new_with_arg_allocator (size_t size, htab_hash_fn hash,
                                                       htab_equal_fn equal, htab_delete_fn del,
                                                       void *arg, htab_alloc_arg_fn alloc,
                                                       htab_free_arg_fn free_fn);
// Never returns null: running out of memory ends the program.
htab_table *htab_make (size_t size, htab_hash_fn hash, htab_equal_fn equal, htab_delete_fn del);
// calloc and free; null when memory runs out.
[[nodiscard]] htab_table *htab_try_make (size_t size, htab_hash_fn hash, htab_equal_fn equal,
                                         htab_delete_fn del);
void htab_replace_callbacks (htab_table *table, htab_hash_fn hash, htab_equal_fn equal,
                             htab_delete_fn del, void *arg, htab_alloc_arg_fn alloc,
                             htab_free_arg_fn free_fn);

// Keeps every entry's hash beside its slot from now on, so that probes past
// other entries need not read them (worth it when entries are spread over
// much memory); resizing then needs no hash calls either. An entry stored
// through a slot must then have the hash the slot was asked for. 1, or 0
// when the array could not be allocated (nothing changes).
int htab_keep_hashes (htab_table *table);

// The slot of KEY. With HTAB_ADD an absent key gets an empty slot that the
// caller fills; null then only when a needed resize failed.
[[nodiscard]] void **htab_slot_for_hash (htab_table *table, const void *key, uint32_t hash,
                                         htab_insert_mode mode);
[[nodiscard]] void **htab_slot_for (htab_table *table, const void *key, htab_insert_mode mode);

void *htab_lookup_hashed (htab_table *table, const void *key, uint32_t hash);
void *htab_lookup (htab_table *table, const void *key);

void htab_remove (htab_table *table, const void *key);
void htab_remove_hashed (htab_table *table, const void *key, uint32_t hash);
void htab_erase_slot (htab_table *table, void **slot);

// 1, or 0 when the new slot array could not be allocated (table unchanged).
int htab_resize (htab_table *table);

void htab_walk (htab_table *table, htab_walk_fn callback, void *arg);
void htab_walk_no_resize (htab_table *table, htab_walk_fn callback, void *arg);

void htab_clear_all (htab_table *table);
void htab_destroy (htab_table *table);

size_t htab_slot_count (const htab_table *table);
size_t htab_live_count (const htab_table *table);
double htab_collision_ratio (const htab_table *table);

// Ready-made callbacks.
uint32_t htab_str_hash (const void *s);
int htab_str_equal (const void *a, const void *b);
uint32_t htab_pointer_hash (const void *p);
int htab_pointer_equal (const void *a, const void *b);
extern htab_hash_fn htab_pointer_hash_cb;
extern htab_equal_fn htab_pointer_equal_cb;

// The Jenkins lookup2 hash of LENGTH bytes, chained from INITIAL.
uint32_t jenkins_hash_bytes (const void *data, size_t length, uint32_t initial);

/*
 * Exercises a hash table of void pointers whose slot counts are primes: its arithmetic, growth,
 * deletion markers, walks, clearing, allocation failures and hash functions. Tests mostly hold the
 * table in a table_ptr and insert with add, which asks for a slot and stores the entry there
 * itself. The table keeps the pointers it is given, so the entries must outlive it. The globals
 * deleted_items and control are shared between tests, and each test that uses one resets it first.
 */
#include "htab.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// An entry whose hash the test chooses, to build collisions on purpose.
struct item
{
  uint32_t hash;
  const char *name;
};

uint32_t
item_hash (const void *e)
{
  return static_cast<const item *> (e)->hash;
}

// Nonzero means equal, the reverse of strcmp. Only the names count, so items with the same hash
// and different names are separate entries.
int
item_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const item *> (a)->name, static_cast<const item *> (b)->name) == 0;
}

// Entries in the order they were deleted. The callback gets no context argument, hence a global.
std::vector<const item *> deleted_items;

void
record_delete (void *e)
{
  deleted_items.push_back (static_cast<const item *> (e));
}

// Stores a new entry. HTAB_ADD hands out a slot already counted as filled, so the entry must be
// written at once. The check for an empty slot makes adding a key that is already present a test
// failure.
void
add (htab_table *t, const void *entry)
{
  void **slot = htab_slot_for (t, entry, HTAB_ADD);
  ASSERT_NE (slot, nullptr);
  ASSERT_EQ (*slot, HTAB_EMPTY_SLOT);
  *slot = const_cast<void *> (entry);
}

struct table_deleter
{
  // unique_ptr does not call its deleter for a null pointer, so a failed creation never gets here.
  void operator() (htab_table *t) const { htab_destroy (t); }
};
using table_ptr = std::unique_ptr<htab_table, table_deleter>;

// An allocator that can be told to fail, and counts what it handed out.
struct alloc_control
{
  int allocs = 0;
  int frees = 0;
  // Counted from zero: 1 fails the second allocation, and setting it to the current allocs fails
  // the next one. -1 matches none.
  int fail_at = -1;   // the allocation number that fails
};
alloc_control control;

void *
controlled_calloc (size_t count, size_t size)
{
  // The attempt is counted even when it fails, so the same fail_at cannot hit again on a retry.
  if (control.allocs++ == control.fail_at)
    return nullptr;
  return calloc (count, size);
}

void
controlled_free (void *p)
{
  control.frees++;
  free (p);
}

// The counters come in through arg, so these allocators touch no global state.
void *
arg_calloc (void *arg, size_t count, size_t size)
{
  static_cast<alloc_control *> (arg)->allocs++;
  return calloc (count, size);
}

void
arg_free (void *arg, void *p)
{
  static_cast<alloc_control *> (arg)->frees++;
  free (p);
}

// Checks that a walk passes over empty and deleted slots. It answers 0 on the 1000th visit, so it
// can count no table with more entries than that.
int
count_walk (void **slot, void *arg)
{
  EXPECT_NE (*slot, HTAB_EMPTY_SLOT);
  EXPECT_NE (*slot, HTAB_DELETED_SLOT);
  return ++*static_cast<int *> (arg) < 1000;
}
}

TEST (htab, prime_rows_divide_exactly)
{
  for (int r = 0; r < htab_prime_count; r++)
    {
      const htab_prime_entry &e = htab_primes[r];
      uint32_t p = e.prime;
      // Together these say 2^shift < p < 2^(shift + 1), the range on which the shift in the
      // division depends.
      EXPECT_TRUE (p > (1u << e.shift) && (uint64_t (p) >> e.shift) == 1) << p;
      if (r > 1)
        {
          // With d = p - 2 this is floor(2^32 * (2^(shift + 1) - d) / d) + 1, computed in 64 bits
          // so that the product fits. For p = 31, shift is 4 and d is 29, which gives floor(2^32 *
          // 3 / 29) + 1 = 444306962.
          EXPECT_EQ (e.multiplier_2,
                     ((uint64_t (1) << 32) * ((uint64_t (2) << e.shift) - (p - 2))) / (p - 2) + 1)
              << p;
        }
      // These inputs lie around p - 2 and p, where the remainder wraps to 0, and at the ends of
      // the 32-bit range. For large primes 2 * p - 1 itself wraps, which does no harm, since the
      // expected value is computed from the wrapped x.
      for (uint32_t x : { 0u, p - 3, p - 2, p - 1, p, p + 1, 2 * p - 1, 0x7fffffffu, 0xfffffffeu,
                          0xffffffffu })
        {
          EXPECT_EQ (htab_mod (x, r), x % p) << "x=" << x << " p=" << p;
          EXPECT_EQ (htab_mod_m2 (x, r), x % (p - 2)) << "x=" << x << " p-2=" << p - 2;
        }
    }
  EXPECT_EQ (htab_primes[0].multiplier, 0x24924925u);
  EXPECT_EQ (htab_primes[29].prime, 4294967291u);
  // The prime is 2^32 - 5, so floor(2^32 * 5 / p) + 1 = 6; for p - 2 = 2^32 - 7 the same sum gives
  // 8.
  EXPECT_EQ (htab_primes[29].multiplier, 6u);
  EXPECT_EQ (htab_primes[29].multiplier_2, 8u);
}

TEST (htab, size_hints)
{
  struct
  {
    size_t hint, slots;
  } cases[] = { { 0, 7 }, { 1, 7 }, { 7, 7 }, { 8, 13 }, { 16, 31 }, { 128, 251 },
                { 5000, 8191 }, { 4294967291u, 4294967291u } };
  // A hint gives the first prime that is not smaller: 7 stays 7, and 8 becomes 13.
  for (auto c : cases)
    EXPECT_EQ (htab_primes[htab_prime_index_for (c.hint)].prime, c.slots) << c.hint;
  table_ptr t (htab_make (16, htab_str_hash, htab_str_equal, nullptr));
  EXPECT_EQ (htab_slot_count (t.get ()), 31u);
  EXPECT_EQ (htab_live_count (t.get ()), 0u);
  // No search has been made yet, and the ratio must still be a plain 0.0 and not the NaN of 0 / 0.
  EXPECT_EQ (htab_collision_ratio (t.get ()), 0.0);
  // 2^32 is larger than the last prime in the table, so the call reports it and aborts; the test
  // runs this in a child.
  EXPECT_EXIT (htab_prime_index_for (size_t (1) << 32), testing::KilledBySignal (SIGABRT),
               "^Cannot find prime bigger than 4294967296\n$");
}

TEST (htab, grows_at_three_quarters)
{
  table_ptr t (htab_make (0, htab_str_hash, htab_str_equal, nullptr));
  static const char *names[] = { "a", "b", "c", "d", "e", "f", "g" };
  for (int i = 0; i < 6; i++)
    add (t.get (), names[i]);
  EXPECT_EQ (htab_slot_count (t.get ()), 7u);
  // Six stored entries make 6 * 4 = 24, past 7 * 3 = 21, so asking for a seventh slot first grows
  // the table. With five stored, 20 is still below 21, and the sixth add keeps 7 slots.
  add (t.get (), names[6]);
  EXPECT_EQ (htab_slot_count (t.get ()), 13u);
  EXPECT_EQ (htab_live_count (t.get ()), 7u);
  for (const char *n : names)
    {
      // Looking up through a copy shows that keys match by content, while the pointer returned
      // must be the stored one.
      std::string copy (n);
      EXPECT_EQ (htab_lookup (t.get (), copy.c_str ()), n);
    }
  EXPECT_EQ (htab_lookup (t.get (), "h"), nullptr);
  EXPECT_EQ (htab_slot_for (t.get (), "h", HTAB_NO_ADD), nullptr);
}

TEST (htab, deleted_markers_keep_chains_and_are_reused)
{
  deleted_items.clear ();
  table_ptr t (htab_make (7, item_hash, item_equal, record_delete));
  // Same hash: b and c sit further down a's probe sequence.
  item a = { 3, "a" }, b = { 3, "b" }, c = { 3, "c" }, d = { 3, "d" };
  add (t.get (), &a);
  add (t.get (), &b);
  add (t.get (), &c);
  void **slot_a = htab_slot_for (t.get (), &a, HTAB_NO_ADD);
  // Hash 3 modulo 7 slots puts the first item in slot 3.
  EXPECT_EQ (slot_a, &t->slots[3]);

  htab_remove (t.get (), &a);
  EXPECT_EQ (deleted_items, std::vector<const item *> ({ &a }));
  // An empty slot here would end the searches for b and c too early, since both were placed after
  // finding slot 3 taken. The marker keeps their chains whole.
  EXPECT_EQ (t->slots[3], HTAB_DELETED_SLOT);
  // stored still counts the deleted slot: 3 stored less 1 deleted leaves 2 live.
  EXPECT_EQ (htab_live_count (t.get ()), 2u);
  EXPECT_EQ (htab_lookup (t.get (), &b), &b);
  EXPECT_EQ (htab_lookup (t.get (), &c), &c);
  EXPECT_EQ (htab_lookup (t.get (), &a), nullptr);
  htab_remove (t.get (), &a);  // absent: nothing happens
  EXPECT_EQ (deleted_items.size (), 1u);

  // A new key takes the first deleted slot of its chain; stored stays 3.
  void **slot_d = htab_slot_for (t.get (), &d, HTAB_ADD);
  EXPECT_EQ (slot_d, &t->slots[3]);
  // The marker has been replaced by the empty value and taken off the deleted count, so the caller
  // treats a reused slot like a new one.
  EXPECT_EQ (*slot_d, HTAB_EMPTY_SLOT);
  *slot_d = &d;
  EXPECT_EQ (t->stored, 3u);
  EXPECT_EQ (t->deleted, 0u);
  EXPECT_EQ (htab_lookup (t.get (), &d), &d);
  EXPECT_GT (htab_collision_ratio (t.get ()), 0.0);

  htab_erase_slot (t.get (), htab_slot_for (t.get (), &c, HTAB_NO_ADD));
  EXPECT_EQ (deleted_items.back (), &c);
  EXPECT_EQ (htab_live_count (t.get ()), 2u);

  // Destroying hands every live entry to the deletion callback, last slot first.
  deleted_items.clear ();
  t.reset ();
  // b and d are the two entries left, as a and c were removed above.
  ASSERT_EQ (deleted_items.size (), 2u);
}

TEST (htab, erase_slot_rejects_foreign_and_dead_slots)
{
  table_ptr t (htab_make (7, htab_str_hash, htab_str_equal, nullptr));
  add (t.get (), "x");
  // Picks an empty slot: "x" is alone in the table and sits at its hash modulo 7, so slot 0 will
  // do unless "x" is there. The empty pattern accepts any output, and the child's death is what
  // counts.
  EXPECT_DEATH (htab_erase_slot (t.get (), &t->slots[htab_str_hash ("x") % 7 == 0 ? 1 : 0]), "");
  void *outside = nullptr;
  EXPECT_DEATH (htab_erase_slot (t.get (), &outside), "");
  // One past the last slot is the nearest address outside the array.
  EXPECT_DEATH (htab_erase_slot (t.get (), t->slots + 7), "");
}

TEST (htab, walk_shrinks_sparse_table)
{
  table_ptr t (htab_make (61, htab_str_hash, htab_str_equal, nullptr));
  EXPECT_EQ (htab_slot_count (t.get ()), 61u);
  for (const char *n : { "one", "two", "three" })
    add (t.get (), n);
  int visits = 0;
  htab_walk_no_resize (t.get (), count_walk, &visits);
  EXPECT_EQ (visits, 3);
  EXPECT_EQ (htab_slot_count (t.get ()), 61u);
  visits = 0;
  htab_walk (t.get (), count_walk, &visits);
  EXPECT_EQ (visits, 3);
  // htab_walk may replace the slot array, so slot pointers taken before it must not be used
  // afterwards. The lookups below show that the entries survived the move.
  EXPECT_EQ (htab_slot_count (t.get ()), 7u);
  EXPECT_STREQ (static_cast<const char *> (htab_lookup (t.get (), "two")), "two");
  EXPECT_STREQ (static_cast<const char *> (htab_lookup (t.get (), "three")), "three");

  // A callback answering 0 stops the walk.
  visits = 0;
  htab_walk (t.get (), [] (void **, void *arg) { return ++*static_cast<int *> (arg) < 2 ? 1 : 0; },
             &visits);
  // Three entries are live; the callback answers 1 on the first and 0 on the second, so the third
  // is never visited.
  EXPECT_EQ (visits, 2);
}

TEST (htab, clear_all)
{
  deleted_items.clear ();
  table_ptr small (htab_make (61, item_hash, item_equal, record_delete));
  item a = { 1, "a" }, b = { 40, "b" };
  add (small.get (), &b);
  add (small.get (), &a);
  htab_clear_all (small.get ());
  // b lies in slot 40 and a in slot 1, so going from the last slot down deletes b first.
  EXPECT_EQ (deleted_items, std::vector<const item *> ({ &b, &a }));
  EXPECT_EQ (htab_slot_count (small.get ()), 61u);
  EXPECT_EQ (htab_live_count (small.get ()), 0u);
  EXPECT_EQ (htab_lookup (small.get (), &a), nullptr);

  table_ptr big (htab_make (200000, htab_str_hash, htab_str_equal, nullptr));
  EXPECT_EQ (htab_slot_count (big.get ()), 262139u);
  add (big.get (), "x");
  htab_clear_all (big.get ());
  // A table this large is not zeroed but gets a new array of 251 slots. The old one took about 2
  // MB with 8-byte pointers.
  EXPECT_EQ (htab_slot_count (big.get ()), 251u);
  EXPECT_EQ (htab_lookup (big.get (), "x"), nullptr);
  add (big.get (), "y");
  EXPECT_STREQ (static_cast<const char *> (htab_lookup (big.get (), "y")), "y");

  // Without a replacement array the old one is zeroed and kept.
  control = {};
  table_ptr kept (htab_new_with_allocator (200000, htab_str_hash, htab_str_equal, nullptr,
                                           controlled_calloc, controlled_free));
  add (kept.get (), "x");
  // The next allocation is the replacement array inside htab_clear_all, and it is made to fail.
  control.fail_at = control.allocs;
  htab_clear_all (kept.get ());
  EXPECT_EQ (htab_slot_count (kept.get ()), 262139u);
  EXPECT_EQ (htab_lookup (kept.get (), "x"), nullptr);
  // Later adds may allocate again.
  control.fail_at = -1;
  add (kept.get (), "x");
  EXPECT_STREQ (static_cast<const char *> (htab_lookup (kept.get (), "x")), "x");
}

TEST (htab, allocation_failures)
{
  // The slot array fails: the record goes back, the result is null.
  control = {};
  // Allocation 0 is the table record and allocation 1 its slot array.
  control.fail_at = 1;
  EXPECT_EQ (htab_new_with_allocator (7, htab_str_hash, htab_str_equal, nullptr, controlled_calloc,
                                      controlled_free),
             nullptr);
  EXPECT_EQ (control.frees, 1);

  // A resize that fails leaves the table intact and the adding lookup null.
  control = {};
  table_ptr t (htab_new_with_allocator (7, htab_str_hash, htab_str_equal, nullptr,
                                        controlled_calloc, controlled_free));
  static const char *names[] = { "a", "b", "c", "d", "e", "f" };
  for (const char *n : names)
    add (t.get (), n);
  // Six entries in 7 slots mean the next new key needs a resize, and that allocation is the one to
  // fail.
  control.fail_at = control.allocs;
  EXPECT_EQ (htab_slot_for (t.get (), "g", HTAB_ADD), nullptr);
  EXPECT_EQ (htab_slot_count (t.get ()), 7u);
  EXPECT_EQ (htab_live_count (t.get ()), 6u);
  for (const char *n : names)
    EXPECT_EQ (htab_lookup (t.get (), n), n);
  // fail_at needs no reset: the failed attempt moved allocs past it, so the same resize now
  // succeeds.
  add (t.get (), "g");
  EXPECT_EQ (htab_slot_count (t.get ()), 13u);
  t.reset ();
  EXPECT_EQ (control.frees, 3);  // two slot arrays and the record
}

TEST (htab, argument_allocators)
{
  alloc_control counts;
  htab_table *t = htab_new_with_arg_allocator (0, htab_str_hash, htab_str_equal, nullptr, &counts,
                                               arg_calloc, arg_free);
  ASSERT_NE (t, nullptr);
  // One allocation for the record and one for the slots.
  EXPECT_EQ (counts.allocs, 2);
  for (const char *n : { "a", "b", "c", "d", "e", "f", "g" })
    add (t, n);
  // The seventh add grows the table, which allocates a third block and frees the first slot array.
  EXPECT_EQ (counts.allocs, 3);
  EXPECT_EQ (counts.frees, 1);
  // Destroyed by hand, because the final count can be read only after the remaining array and the
  // record are freed.
  htab_destroy (t);
  EXPECT_EQ (counts.frees, 3);

  // Replacing the callbacks redirects later resizes.
  alloc_control other;
  // other is declared before u and therefore outlives it, which matters because the table now
  // holds its address.
  table_ptr u (htab_make (0, htab_str_hash, htab_str_equal, nullptr));
  htab_replace_callbacks (u.get (), htab_str_hash, htab_str_equal, nullptr, &other, arg_calloc,
                          arg_free);
  for (const char *n : { "a", "b", "c", "d", "e", "f", "g" })
    add (u.get (), n);
  EXPECT_EQ (other.allocs, 1);
  EXPECT_EQ (other.frees, 0);  // the plain free function still wins
}

TEST (htab, pointer_entries)
{
  table_ptr t (htab_try_make (0, htab_pointer_hash_cb, htab_pointer_equal_cb, nullptr));
  ASSERT_NE (t, nullptr);
  // The vector gets its full size at once, since the entries are the addresses of its elements and
  // must not move.
  std::vector<int> storage (1000);
  for (int &x : storage)
    add (t.get (), &x);
  for (int &x : storage)
    EXPECT_EQ (htab_lookup (t.get (), &x), &x);
  int other;
  // Only the address of other is used; its value is never read.
  EXPECT_EQ (htab_lookup (t.get (), &other), nullptr);
  // The constant fills 64 bits, so this expected hash assumes pointers of that width.
  EXPECT_EQ (htab_pointer_hash (reinterpret_cast<void *> (uintptr_t (0x123456789abcdef0ull))),
             0x694dd297u);
}

TEST (htab, hash_functions)
{
  EXPECT_EQ (htab_str_hash (""), 0u);
  EXPECT_EQ (htab_str_hash ("a"), 0xfffffff0u);
  EXPECT_EQ (htab_str_hash ("ab"), 0xfffffbc1u);
  // The byte must count as 255 and not as -1, whatever the sign of char: 255 - 113 = 142.
  EXPECT_EQ (htab_str_hash ("\xff"), 255u - 113u);
  EXPECT_TRUE (htab_str_equal ("abc", "abc"));
  EXPECT_FALSE (htab_str_equal ("abc", "abd"));

  struct
  {
    // A std::string carries its length, so the last case can hold a zero byte as its first
    // character. The lengths 11 and 12 lie on either side of the 12-byte block this hash works in.
    std::string data;
    uint32_t initial, hash;
  } cases[] = {
    { "", 0, 0xbd49d10du },
    { "a", 0, 0x29eec818u },
    { "abcdefghijk", 0, 0xe52b8e4cu },
    { "abcdefghijkl", 0, 0x0b1b3ea5u },
    { "The quick brown fox jumps over the lazy dog", 0x12345678u, 0x853faba2u },
    { std::string ("\0\1\2\3\4\5\6\7", 8), 0, 0xa491f494u },
  };
  for (const auto &c : cases)
    {
      EXPECT_EQ (jenkins_hash_bytes (c.data.data (), c.data.size (), c.initial), c.hash) << c.data;
      // The same bytes at an odd address.
      std::vector<char> shifted (c.data.size () + 1);
      // Shifting the data by one byte checks that the hash does not depend on alignment. The extra
      // byte also keeps the buffer from being empty in the first case.
      memcpy (shifted.data () + 1, c.data.data (), c.data.size ());
      EXPECT_EQ (jenkins_hash_bytes (shifted.data () + 1, c.data.size (), c.initial), c.hash);
    }
}

TEST (htab, many_symbols_with_removals)
{
  // An archive index's worth of names: adding, finding and removing stays
  // cheap and correct through many resizes.
  const int n = 50000;
  // Filled completely before the first add: growing the vector could move the strings and leave
  // the table with dangling c_str pointers.
  std::vector<std::string> names;
  for (int i = 0; i < n; i++)
    names.push_back ("symbol_" + std::to_string (i * 7919));
  table_ptr t (htab_make (0, htab_str_hash, htab_str_equal, nullptr));
  for (const auto &s : names)
    add (t.get (), s.c_str ());
  EXPECT_EQ (htab_live_count (t.get ()), size_t (n));
  // The table is at most three quarters full: slots * 3 >= entries * 4.
  EXPECT_GE (htab_slot_count (t.get ()) * 3, size_t (n) * 4);
  for (int i = 0; i < n; i += 2)
    htab_remove (t.get (), names[i].c_str ());
  EXPECT_EQ (htab_live_count (t.get ()), size_t (n / 2));
  for (int i = 0; i < n; i++)
    {
      std::string probe = names[i];
      void *found = htab_lookup (t.get (), probe.c_str ());
      // Even entries were removed and must be absent. For odd ones the result must be the stored
      // pointer, although the probe is a copy.
      ASSERT_EQ (found, i % 2 ? names[i].c_str () : nullptr) << probe;
    }
  for (int i = 0; i < n; i += 2)
    add (t.get (), names[i].c_str ());
  EXPECT_EQ (htab_live_count (t.get ()), size_t (n));
  // On average a search meets fewer than two collisions, even after half of the entries were
  // removed and added again.
  EXPECT_LT (htab_collision_ratio (t.get ()), 2.0);
}

TEST (htab, kept_hashes_change_nothing_but_the_reads)
{
  // The same additions, lookups, removals, reuse of deleted slots, resizes
  // and clearing on a table that keeps hashes and on one that does not:
  // every answer, slot and count agrees, and entries with another hash are
  // never compared. Hashes collide on purpose (a few distinct values).
  std::vector<std::string> names;
  for (int i = 0; i < 3000; i++)
    names.push_back ("n" + std::to_string (i));
  std::vector<item> items (names.size ());
  // 3000 items share 97 hash values, about 31 to each, so long chains are certain.
  for (size_t i = 0; i < names.size (); i++)
    items[i] = {uint32_t (i % 97), names[i].c_str ()};
  // A static can be used without a capture, which lets the lambda below convert to a plain
  // function pointer. It is set again on the next line in case the test is repeated in one
  // process.
  static int compared_other_hash;
  compared_other_hash = 0;
  auto checked_equal = [] (const void *a, const void *b) -> int {
    if (static_cast<const item *> (a)->hash != static_cast<const item *> (b)->hash)
      compared_other_hash++;
    return item_equal (a, b);
  };
  table_ptr plain (htab_make (7, item_hash, item_equal, nullptr));
  table_ptr kept (htab_make (7, item_hash, checked_equal, nullptr));
  add (kept.get (), &items[0]);
  // Switched on with one entry already present, so the hash of an existing entry has to be picked
  // up as well.
  ASSERT_EQ (htab_keep_hashes (kept.get ()), 1);
  add (plain.get (), &items[0]);
  // Compares the raw slots, empty and deleted markers included, so both tables must have the same
  // layout and not just the same contents. The sizes are checked first, so the index stays inside
  // both arrays.
  auto same_slots = [&] {
    ASSERT_EQ (htab_slot_count (plain.get ()), htab_slot_count (kept.get ()));
    for (size_t i = 0; i < htab_slot_count (plain.get ()); i++)
      ASSERT_EQ (plain->slots[i], kept->slots[i]) << i;
  };
  for (size_t i = 1; i < items.size (); i++)
    {
      add (plain.get (), &items[i]);
      add (kept.get (), &items[i]);
    }
  same_slots ();
  for (size_t i = 0; i < items.size (); i += 3)
    {
      htab_remove (plain.get (), &items[i]);
      htab_remove (kept.get (), &items[i]);
    }
  for (size_t i = 0; i < items.size (); i++)
    ASSERT_EQ (htab_lookup (plain.get (), &items[i]), htab_lookup (kept.get (), &items[i])) << i;
  // Deleted slots are reused, then the table shrinks on a walk.
  for (size_t i = 0; i < items.size (); i += 6)
    {
      // Multiples of 6 are multiples of 3, so all of these were removed above and add finds none
      // of them present.
      add (plain.get (), &items[i]);
      add (kept.get (), &items[i]);
    }
  same_slots ();
  for (size_t i = 0; i < items.size (); i++)
    if (i % 40 != 0)
      {
        // Odd multiples of 3 are already gone, and removing them again must change neither table.
        htab_remove (plain.get (), &items[i]);
        htab_remove (kept.get (), &items[i]);
      }
  // The 75 multiples of 40 below 3000 are left, well under the limit at which count_walk stops.
  int a = 0, b = 0;
  htab_walk (plain.get (), count_walk, &a);
  htab_walk (kept.get (), count_walk, &b);
  EXPECT_EQ (a, b);
  same_slots ();
  for (size_t i = 0; i < items.size (); i++)
    ASSERT_EQ (htab_lookup (plain.get (), &items[i]), htab_lookup (kept.get (), &items[i])) << i;
  // Equal counters show that keeping hashes leaves the probing as it was and saves only calls to
  // the equality function.
  EXPECT_EQ (plain->searches, kept->searches);
  EXPECT_EQ (plain->collisions, kept->collisions);
  EXPECT_EQ (compared_other_hash, 0);
  // Clearing must also forget the kept hashes, or the next add and lookups could be judged by old
  // values.
  htab_clear_all (kept.get ());
  EXPECT_EQ (htab_live_count (kept.get ()), 0u);
  add (kept.get (), &items[5]);
  EXPECT_EQ (htab_lookup (kept.get (), &items[5]), &items[5]);
  EXPECT_EQ (htab_lookup (kept.get (), &items[6]), nullptr);
}

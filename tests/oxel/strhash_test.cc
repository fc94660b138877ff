#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunk-pool.h"
#include "oxel-test-support.h"
#include "parallel.h"
#include "xmem.h"

namespace
{
struct table_guard
{
  oxel_hash_table table {};
  explicit table_guard (unsigned size = 31)
  {
    EXPECT_TRUE (oxel_hash_table_init_sized (&table, oxel_hash_make_entry, sizeof (oxel_hash_entry), size));
  }
  ~table_guard () { oxel_hash_table_destroy (&table); }
};

bool
count_until_second (oxel_hash_entry *, void *data)
{
  return ++*static_cast<int *> (data) < 2;
}
}

TEST (oxel_strhash, hash_function)
{
  EXPECT_EQ (oxel_hash_string ("a", nullptr), 0xC9A064u);
  size_t length;
  oxel_hash_string ("hello", &length);
  EXPECT_EQ (length, 5u);
}

TEST (oxel_strhash, lookup_create_and_copy)
{
  table_guard g;
  char name[] = "section";
  oxel_hash_entry *e = oxel_hash_lookup (&g.table, name, true, true);
  ASSERT_NE (e, nullptr);
  EXPECT_NE (e->string, name);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "section", false, false), e);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "other", false, false), nullptr);
  EXPECT_EQ (g.table.count, 1u);
  strcpy (name, "changed");
  EXPECT_EQ (oxel_hash_lookup (&g.table, "section", true, false), e);
}

TEST (oxel_strhash, null_key_is_refused)
{
  table_guard g;
  captured_messages messages;
  EXPECT_EQ (oxel_hash_lookup (&g.table, nullptr, true, true), nullptr);
  EXPECT_EQ (g.table.count, 0u);
  ASSERT_EQ (messages.lines ().size (), 1u);
  EXPECT_NE (messages.lines ()[0].find ("assertion fail"), std::string::npos);
}

TEST (oxel_strhash, growth_keeps_every_entry)
{
  table_guard g (31);
  std::vector<std::string> keys;
  for (int i = 0; i < 24; i++)
    keys.push_back ("key" + std::to_string (i));
  for (int i = 0; i < 23; i++)
    ASSERT_NE (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false), nullptr);
  EXPECT_EQ (g.table.size, 31u);
  ASSERT_NE (oxel_hash_lookup (&g.table, keys[23].c_str (), true, false), nullptr);
  EXPECT_EQ (g.table.size, 61u);
  for (const std::string &k : keys)
    EXPECT_NE (oxel_hash_lookup (&g.table, k.c_str (), false, false), nullptr) << k;
}

// The names in walk order.
static std::vector<std::string>
walk_order (oxel_hash_table *table)
{
  std::vector<std::string> names;
  oxel_hash_walk (
    table,
    [] (oxel_hash_entry *e, void *data) {
      static_cast<std::vector<std::string> *> (data)->push_back (e->string);
      return true;
    },
    &names);
  return names;
}

// Taking entries back after the table grew: the saved buckets and the
// entries' saved links give the old table, order included, and the grown
// bucket array is given back.
TEST (oxel_strhash, saved_buckets_put_a_grown_table_back)
{
  table_guard g (31);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; i++)
    keys.push_back ("key" + std::to_string (i));
  std::vector<oxel_hash_entry *> kept;
  for (int i = 0; i < 20; i++)
    kept.push_back (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false));
  std::vector<std::string> before = walk_order (&g.table);
  std::vector<oxel_hash_entry *> links;
  for (oxel_hash_entry *e : kept)
    links.push_back (e->next);
  oxel_hash_entry **saved = _oxel_hash_save_buckets (&g.table);
  ASSERT_NE (saved, nullptr);
  uint32_t size = g.table.size, count = g.table.count;

  for (int i = 20; i < 40; i++)
    ASSERT_NE (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false), nullptr);
  ASSERT_EQ (g.table.size, 61u);

  _oxel_hash_restore_buckets (&g.table, saved, size);
  g.table.count = count;
  for (size_t i = 0; i < kept.size (); i++)
    kept[i]->next = links[i];
  EXPECT_EQ (g.table.size, 31u);
  EXPECT_EQ (walk_order (&g.table), before);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "key25", false, false), nullptr);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "key7", false, false), kept[7]);
  // The table grows again from the restored array.
  for (int i = 20; i < 40; i++)
    ASSERT_NE (oxel_hash_lookup (&g.table, keys[i].c_str (), true, false), nullptr);
  EXPECT_EQ (g.table.size, 61u);
  EXPECT_EQ (walk_order (&g.table).size (), 40u);
}

TEST (oxel_strhash, walk_stops_when_asked)
{
  table_guard g;
  for (const char *k : {"a", "b", "c", "d"})
    oxel_hash_lookup (&g.table, k, true, false);
  int visited = 0;
  g.table.frozen = true;
  oxel_hash_walk (&g.table, count_until_second, &visited);
  EXPECT_EQ (visited, 2);
  EXPECT_FALSE (g.table.frozen);
}

TEST (oxel_strhash, rename_and_replace)
{
  table_guard g;
  oxel_hash_entry *e = oxel_hash_lookup (&g.table, "old", true, false);
  oxel_hash_rename (&g.table, "new", e);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "old", false, false), nullptr);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "new", false, false), e);
  auto *fresh = static_cast<oxel_hash_entry *> (oxel_hash_allocate (&g.table, sizeof (oxel_hash_entry)));
  *fresh = *e;
  oxel_hash_replace (&g.table, e, fresh);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "new", false, false), fresh);
}

TEST (oxel_strhash, default_size_choice)
{
  EXPECT_EQ (oxel_hash_choose_default_size (4051), 4093u);
  EXPECT_EQ (oxel_hash_choose_default_size (0), 31u);
  EXPECT_EQ (oxel_hash_choose_default_size (1000000000), 134217689u);
  EXPECT_EQ (oxel_hash_choose_default_size (4051), 4093u);
}

TEST (oxel_strhash, output_string_table_with_length_fields)
{
  oxel_strtab_hash *t = _oxel_strtab_hash_create_prefixed (false);
  ASSERT_NE (t, nullptr);
  EXPECT_EQ (_oxel_strtab_hash_add (t, "abc", true, true), 2u);
  EXPECT_EQ (_oxel_strtab_hash_add (t, "abc", true, true), 2u);
  EXPECT_EQ (_oxel_strtab_hash_size (t), 6u);
  // Unshared strings always get a place of their own.
  EXPECT_EQ (_oxel_strtab_hash_add (t, "abc", false, false), 8u);
  EXPECT_EQ (_oxel_strtab_hash_size (t), 12u);

  oxel *file = _oxel_make_file_record ();
  file->vector = &oxel_elf64_little_vec;
  ASSERT_TRUE (oxel_begin_memory_output (file));
  ASSERT_TRUE (_oxel_strtab_hash_write (file, t));
  auto *mf = static_cast<memory_file *> (file->stream);
  EXPECT_EQ (std::string (reinterpret_cast<char *> (mf->buffer), mf->size),
             std::string ("\x04\x00" "abc\0" "\x04\x00" "abc\0", 12));
  _oxel_strtab_hash_free (t);
  oxel_close_without_writing (file);

  oxel_strtab_hash *plain = _oxel_strtab_hash_new ();
  EXPECT_EQ (_oxel_strtab_hash_add (plain, "", true, false), 0u);
  EXPECT_EQ (_oxel_strtab_hash_add (plain, "x", true, false), 1u);
  EXPECT_EQ (_oxel_strtab_hash_size (plain), 3u);
  _oxel_strtab_hash_free (plain);
}

// The bucket worked out with the size's reciprocal is hash % size for
// every size and hash: the sizes growth uses, the smallest and largest,
// powers of two and their neighbours, a few drawn at random; hashes at the
// ends of the range, at and beside multiples of the size (the last below
// 2^64 among them), and many drawn at random.
TEST (oxel_strhash, bucket_by_reciprocal_is_the_remainder)
{
  std::vector<uint32_t> sizes = {1u,         2u,          3u,          5u,          13u,        31u,
                                 61u,        4051u,       65535u,      65536u,      65537u,     262139u,
                                 1048573u,   2097143u,    134217689u,  0x7fffffffu, 0x80000000u, 0x80000001u,
                                 0xfffffffeu, 0xffffffffu, 4294967291u};
  std::mt19937_64 random (73);
  for (int i = 0; i < 40; i++)
    sizes.push_back ((uint32_t) (random () >> (32 + i % 32)) | 1u);
  unsigned checked = 0;
  for (uint32_t size : sizes)
    {
      uint64_t reciprocal[2];
      _oxel_hash_reciprocal (size, reciprocal);
      uint64_t top = UINT64_MAX / size * size;
      std::vector<uint64_t> hashes = {0,
                                      1,
                                      size - 1u,
                                      size,
                                      (uint64_t) size + 1,
                                      (uint64_t) size * size - 1,
                                      0xffffffffu,
                                      0x100000000u,
                                      uint64_t (1) << 63,
                                      top - 1,
                                      top,
                                      top + (size - 1u),
                                      UINT64_MAX - 1,
                                      UINT64_MAX};
      for (uint64_t k : {uint64_t (2), uint64_t (0x12345), uint64_t (0xfffffffff)})
        for (int64_t step : {-1, 0, 1})
          if (k <= UINT64_MAX / size)
            hashes.push_back (k * size + step);
      for (int i = 0; i < 2000; i++)
        hashes.push_back (random () >> (i % 64));
      for (uint64_t hash : hashes)
        {
          ASSERT_EQ (_oxel_hash_remainder (hash, reciprocal, size), hash % size) << size << " " << hash;
          checked++;
        }
    }
  EXPECT_GT (checked, 100000u);
}

namespace
{
// Every chain of TABLE, bucket by bucket, as indexes of the entries' names
// in NAMES (the names are entered without copies).
std::vector<std::vector<size_t>>
chains_of (const oxel_hash_table &table, const std::vector<std::string> &names)
{
  std::unordered_map<const char *, size_t> index;
  for (size_t i = 0; i < names.size (); i++)
    index[names[i].c_str ()] = i;
  std::vector<std::vector<size_t>> chains (table.size);
  for (uint32_t b = 0; b < table.size; b++)
    for (const oxel_hash_entry *e = table.table[b]; e != nullptr; e = e->next)
      chains[b].push_back (index.at (e->string));
  return chains;
}
}

// Growth by pieces, on several threads, leaves every chain as the serial
// walk leaves it: runs of equal hashes in their order (a name entered
// twice; names with one hash), a hash whose runs are split by another in
// one chain, and hashes that share their old bucket, their new one or both.
TEST (oxel_strhash, growth_in_pieces_gives_the_serial_chains)
{
  constexpr uint32_t old_size = 509, new_size = 1021;
  std::mt19937_64 random (2024);
  std::vector<uint64_t> pool;
  for (int i = 0; i < 400; i++)
    {
      uint64_t h = random ();
      pool.push_back (h);
      pool.push_back (h + old_size * (uint64_t) (1 + i % 3));      // same old bucket
      pool.push_back (h + new_size * (uint64_t) (1 + i % 5));      // same new bucket
      pool.push_back (h + (uint64_t) old_size * new_size);         // same in both
    }
  std::vector<std::string> names;
  std::vector<uint64_t> hashes;
  for (int i = 0; i < 6000; i++)
    {
      names.push_back ("n" + std::to_string (i));
      // Runs come from drawing the last hash again.
      hashes.push_back (i > 0 && random () % 3 == 0 ? hashes.back () : pool[random () % pool.size ()]);
    }

  std::vector<std::vector<size_t>> serial;
  xparallel_set_thread_limit (8);
  // A growth must not size anything by the table's count alone: one that
  // says fewer entries than the chains hold (0 here) still gives the same
  // chains.
  struct growth_case
  {
    size_t pieces;
    bool count_understated;
  };
  for (growth_case c : std::initializer_list<growth_case> {
         {1, false}, {2, false}, {3, false}, {5, false}, {8, false}, {13, false}, {16, false}, {40, false},
         {2, true}, {16, true}})
    {
      size_t pieces = c.pieces;
      table_guard g (old_size);
      // Frozen while filling: the table is grown once, by the call below,
      // with chains many entries long.
      g.table.frozen = true;
      for (size_t i = 0; i < names.size (); i++)
        ASSERT_NE (oxel_hash_add_entry (&g.table, names[i].c_str (), hashes[i]), nullptr);
      g.table.frozen = false;
      uint32_t count = g.table.count;
      if (c.count_understated)
        g.table.count = 0;
      ASSERT_TRUE (_oxel_hash_grow_in_pieces (&g.table, pieces));
      g.table.count = count;
      ASSERT_EQ (g.table.size, new_size);
      std::vector<std::vector<size_t>> chains = chains_of (g.table, names);
      if (pieces == 1)
        {
          serial = chains;
          size_t longest = 0;
          for (const auto &chain : chains)
            longest = std::max (longest, chain.size ());
          EXPECT_GT (longest, 10u);
          continue;
        }
      for (uint32_t b = 0; b < new_size; b++)
        ASSERT_EQ (chains[b], serial[b]) << "pieces " << pieces << (c.count_understated ? " (count 0)" : "")
                                         << " bucket " << b;
      // Lookups find the entries through the new reciprocal.
      for (size_t i = 0; i < names.size (); i += 97)
        {
          bool found = false;
          for (const oxel_hash_entry *e = g.table.table[hashes[i] % new_size]; e != nullptr; e = e->next)
            found = found || e->string == names[i].c_str ();
          EXPECT_TRUE (found) << i;
          EXPECT_EQ (_oxel_hash_bucket (&g.table, hashes[i]), hashes[i] % new_size);
        }
    }
  xparallel_set_thread_limit (0);
}

// A table big enough to grow on several threads, filled by insertions as
// a link fills its table, ends with the chains of one grown on one thread.
TEST (oxel_strhash, big_table_grown_on_threads_matches_one_thread)
{
  std::vector<std::string> names;
  std::vector<uint64_t> hashes;
  std::mt19937_64 random (11);
  for (int i = 0; i < 200000; i++)
    {
      names.push_back ("s" + std::to_string (i));
      hashes.push_back (i > 0 && random () % 4 == 0 ? hashes.back () : random ());
    }
  std::vector<std::vector<size_t>> chains[2];
  for (size_t threads : {1u, 8u})
    {
      xparallel_set_thread_limit (threads);
      table_guard g (31);
      for (size_t i = 0; i < names.size (); i++)
        ASSERT_NE (oxel_hash_add_entry (&g.table, names[i].c_str (), hashes[i]), nullptr);
      ASSERT_EQ (g.table.size, 524287u);
      chains[threads == 1 ? 0 : 1] = chains_of (g.table, names);
    }
  xparallel_set_thread_limit (0);
  EXPECT_TRUE (chains[0] == chains[1]);
}

// A table grown while the chunk pool has blocks made ahead takes its
// middling bucket arrays from them: its chains are those of a table grown
// from the allocator alone, a saved array puts it back, and its arrays go
// back to the pool.
TEST (oxel_strhash, arrays_from_blocks_made_ahead_give_the_same_chains)
{
  std::vector<std::string> names;
  std::vector<uint64_t> hashes;
  std::mt19937_64 random (5);
  for (int i = 0; i < 150000; i++)
    {
      names.push_back ("p" + std::to_string (i));
      hashes.push_back (i > 0 && random () % 4 == 0 ? hashes.back () : random ());
    }
  xparallel_set_thread_limit (1);

  // Without blocks made ahead: each entry's growth finds none ready.
  std::vector<std::vector<size_t>> plain;
  {
    table_guard g (31);
    for (size_t i = 0; i < names.size (); i++)
      {
        chunk_pool_give_back_made_ahead ();
        ASSERT_NE (oxel_hash_add_entry (&g.table, names[i].c_str (), hashes[i]), nullptr);
        ASSERT_FALSE (g.table.pooled_buckets);
      }
    ASSERT_EQ (g.table.size, 262139u);
    plain = chains_of (g.table, names);
  }

  // Slots taken until blocks are made ahead and one is ready (slots given
  // back earlier in the process come first).
  std::vector<void *> slots;
  bool ready = false;
  for (int wait = 0; wait < 500 && !ready; wait++)
    if (void *block = chunk_pool_take_ready_block (); block != nullptr)
      {
        const auto *bytes = static_cast<const unsigned char *> (block);
        ASSERT_TRUE (std::all_of (bytes, bytes + CHUNK_POOL_BLOCK, [] (unsigned char b) { return b == 0; }));
        chunk_pool_give_block (block);
        ready = true;
      }
    else
      {
        for (int i = 0; i < 512 && slots.size () < 40000; i++)
          slots.push_back (chunk_pool_take (CHUNK_POOL_SLOT));
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
      }
#ifdef XMEM_ADDRESS_CHECKED
  EXPECT_FALSE (ready);
#else
  EXPECT_TRUE (ready);
#endif

  // The blocks are made by a thread of the pool's own, which on a busy
  // machine may have none ready when the table grows: the table is made
  // again (its chains must come out the same each time) until one of its
  // growths took a block, a few times at most.
  std::unique_ptr<table_guard> made;
  bool pooled = false;
  for (int attempt = 0; attempt < 8 && !pooled; attempt++)
    {
      if (attempt > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
      made = std::make_unique<table_guard> (31);
      for (size_t i = 0; i < names.size (); i++)
        {
          ASSERT_NE (oxel_hash_add_entry (&made->table, names[i].c_str (), hashes[i]), nullptr);
          pooled = pooled || made->table.pooled_buckets;
          // The pool's blocks keep being made ahead while the table grows.
          if (i % 2000 == 0)
            slots.push_back (chunk_pool_take (CHUNK_POOL_SLOT));
        }
      ASSERT_EQ (made->table.size, 262139u);
      EXPECT_TRUE (chains_of (made->table, names) == plain);
#ifdef XMEM_ADDRESS_CHECKED
      break;
#endif
    }
#ifndef XMEM_ADDRESS_CHECKED
  EXPECT_TRUE (pooled);
#endif
  table_guard &g = *made;
  oxel_hash_entry **saved = nullptr;
  uint32_t saved_size = 0, saved_count = 0;
  for (size_t i = 0; i < names.size (); i += 101)
    {
      bool found = false;
      for (const oxel_hash_entry *e = g.table.table[_oxel_hash_bucket (&g.table, hashes[i])]; e != nullptr;
           e = e->next)
        found = found || e->string == names[i].c_str ();
      EXPECT_TRUE (found) << i;
    }

  // Grown once more and put back from a saved copy of the array.
  saved = _oxel_hash_save_buckets (&g.table);
  ASSERT_NE (saved, nullptr);
  saved_size = g.table.size;
  saved_count = g.table.count;
  std::vector<oxel_hash_entry *> links;
  std::vector<oxel_hash_entry *> kept;
  for (uint32_t b = 0; b < g.table.size; b++)
    for (oxel_hash_entry *e = g.table.table[b]; e != nullptr; e = e->next)
      {
        kept.push_back (e);
        links.push_back (e->next);
      }
  std::vector<std::string> more;
  for (int i = 0; i < 50000; i++)
    more.push_back ("q" + std::to_string (i));
  for (const std::string &name : more)
    ASSERT_NE (oxel_hash_lookup (&g.table, name.c_str (), true, false), nullptr);
  ASSERT_EQ (g.table.size, 524287u);
  _oxel_hash_restore_buckets (&g.table, saved, saved_size);
  g.table.count = saved_count;
  for (size_t i = 0; i < kept.size (); i++)
    kept[i]->next = links[i];
  EXPECT_FALSE (g.table.pooled_buckets);
  EXPECT_TRUE (chains_of (g.table, names) == plain);
  EXPECT_EQ (oxel_hash_lookup (&g.table, "q7", false, false), nullptr);
  xparallel_set_thread_limit (0);
  for (void *slot : slots)
    chunk_pool_give (slot);
}

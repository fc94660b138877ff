#include "chunk-pool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xmem.h"

namespace
{
constexpr uintptr_t pool_block = uintptr_t (2) << 20;

uintptr_t
block_of (const void *slot)
{
  return reinterpret_cast<uintptr_t> (slot) & ~(pool_block - 1);
}

bool
resident (uintptr_t at)
{
  unsigned char in_core = 0;
  return mincore (reinterpret_cast<void *> (at), (size_t) sysconf (_SC_PAGESIZE), &in_core) == 0
         && (in_core & 1) != 0;
}
}

namespace
{
// Slots taken until one opens a block not met before (slots given back
// earlier in the process come first), each filled; all given back at the
// end.
struct slot_search
{
  std::vector<void *> taken;
  std::set<uintptr_t> seen;
  // Whether the last page of the block opened last was in before anything
  // was written to the block.
  bool last_page_in = false;

  // The block a slot opened, 0 when none did within the bound.
  uintptr_t
  take_to_new_block (unsigned char fill)
  {
    static const uintptr_t page = (uintptr_t) sysconf (_SC_PAGESIZE);
    while (taken.size () < 200000)
      {
        void *slot = chunk_pool_take (CHUNK_POOL_SLOT);
        if (slot == nullptr)
          {
            ADD_FAILURE () << "no slot";
            return 0;
          }
        taken.push_back (slot);
        uintptr_t block = block_of (slot);
        bool opens = seen.insert (block).second && reinterpret_cast<uintptr_t> (slot) == block;
        if (opens)
          last_page_in = resident (block + pool_block - page);
        memset (slot, fill, CHUNK_POOL_SLOT);
        if (opens)
          return block;
      }
    return 0;
  }

  ~slot_search ()
  {
    for (void *slot : taken)
      chunk_pool_give (slot);
  }
};
}

// Once a run has taken a couple of blocks, the next ones are made ahead:
// given some time, the first slot of a new block finds the whole block's
// pages in before anything was written to it. (In a process of its own:
// slots whose pages an arena gave back earlier would come first.)
TEST (chunk_pool, blocks_made_ahead_come_with_their_pages_in)
{
#ifdef XMEM_ADDRESS_CHECKED
  GTEST_SKIP () << "chunks come from the sanitizer's allocator";
#else
  slot_search search;
  unsigned new_blocks = 0;
  bool found_in = false;
  for (int attempt = 0; attempt < 12 && !found_in; attempt++)
    {
      // Past the first blocks, a pause lets the making ahead catch up.
      if (new_blocks >= 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
      uintptr_t block = search.take_to_new_block (0x5a);
      if (block != 0 && ++new_blocks > 3 && search.last_page_in)
        found_in = true;
    }
  EXPECT_TRUE (found_in) << "after " << new_blocks << " blocks";
#endif
}

namespace
{
// Slots taken on several threads while the blocks made ahead are given
// back over and over stay distinct and keep what was written into them;
// taking goes on after the last giving back.
void
take_apart_while_giving_back ()
{
  constexpr unsigned threads = 4;
  constexpr size_t per_thread = 1500;
  std::vector<std::vector<uint64_t *>> slots (threads);
  std::vector<std::thread> takers;
  for (unsigned t = 0; t < threads; t++)
    takers.emplace_back ([t, &slots] {
      for (size_t i = 0; i < per_thread; i++)
        {
          auto *slot = static_cast<uint64_t *> (chunk_pool_take (CHUNK_POOL_SLOT));
          if (slot == nullptr)
            return;
          uint64_t mark = (uint64_t (t) << 32) | i;
          slot[0] = mark;
          slot[CHUNK_POOL_SLOT / sizeof (uint64_t) - 1] = ~mark;
          slots[t].push_back (slot);
        }
    });
  for (int i = 0; i < 40; i++)
    {
      chunk_pool_give_back_made_ahead ();
      std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
  for (std::thread &taker : takers)
    taker.join ();
  chunk_pool_give_back_made_ahead ();

  std::vector<uint64_t *> all;
  for (unsigned t = 0; t < threads; t++)
    {
      ASSERT_EQ (slots[t].size (), per_thread);
      for (size_t i = 0; i < per_thread; i++)
        {
          uint64_t mark = (uint64_t (t) << 32) | i;
          ASSERT_EQ (slots[t][i][0], mark);
          ASSERT_EQ (slots[t][i][CHUNK_POOL_SLOT / sizeof (uint64_t) - 1], ~mark);
          all.push_back (slots[t][i]);
        }
    }
  std::sort (all.begin (), all.end ());
  for (size_t i = 1; i < all.size (); i++)
    ASSERT_GE (reinterpret_cast<char *> (all[i]), reinterpret_cast<char *> (all[i - 1]) + CHUNK_POOL_SLOT);

  // New slots after the giving back are usable, and apart from the held ones.
  std::vector<char *> later;
  for (int i = 0; i < 2000; i++)
    {
      auto *slot = static_cast<char *> (chunk_pool_take (CHUNK_POOL_SLOT));
      ASSERT_NE (slot, nullptr);
      memset (slot, 0x3c, CHUNK_POOL_SLOT);
      later.push_back (slot);
    }
  std::sort (later.begin (), later.end ());
  for (uint64_t *slot : all)
    EXPECT_FALSE (std::binary_search (later.begin (), later.end (), reinterpret_cast<char *> (slot)));
  for (uint64_t *slot : all)
    chunk_pool_give (slot);
  for (char *slot : later)
    chunk_pool_give (slot);
}
}

TEST (chunk_pool, slots_stay_apart_while_blocks_made_ahead_are_given_back)
{
  take_apart_while_giving_back ();
}

// With every block counted as slow, as many fillers as the pool starts
// make blocks side by side: slots still stay apart while blocks are given
// back, and a new block found after a pause has its pages in.
TEST (chunk_pool, several_fillers_keep_slots_apart_and_hand_over_blocks_in)
{
#ifdef XMEM_ADDRESS_CHECKED
  GTEST_SKIP () << "chunks come from the sanitizer's allocator";
#else
  long kept = chunk_pool_slow_block_nanoseconds.exchange (0);
  take_apart_while_giving_back ();
  bool found_in = false;
  {
    slot_search search;
    for (int attempt = 0; attempt < 12 && !found_in; attempt++)
      {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (search.take_to_new_block (0x6b) != 0 && attempt > 0 && search.last_page_in)
          found_in = true;
      }
  }
  EXPECT_TRUE (found_in);
  chunk_pool_slow_block_nanoseconds.store (kept);
#endif
}

#include "object-arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "xmem.h"

namespace
{
// An arena that has opened its first chunk and has all of it free (a new
// arena opens it on the first request).
struct arena_guard
{
  object_arena *a = object_arena_create ();
  arena_guard () { object_arena_release_to (a, object_arena_new (a, 0)); }
  ~arena_guard () { object_arena_free (a); }
};

size_t
chunk_count (object_arena *a)
{
  size_t n = 0;
  for (object_arena_chunk *c = a->newest; c != nullptr; c = c->previous)
    n++;
  return n;
}

char *
alloc (object_arena *a, size_t n)
{
  return static_cast<char *> (object_arena_new (a, n));
}
}

// A new arena holds no memory until asked; its first request, small or
// big, opens a shared chunk.
TEST (object_arena, new_arena_opens_a_chunk_on_first_request)
{
  object_arena *a = object_arena_create ();
  ASSERT_NE (a, nullptr);
  EXPECT_EQ (chunk_count (a), 0u);
  EXPECT_EQ (a->bytes_left, 0u);
  (void) alloc (a, 8);
  EXPECT_EQ (chunk_count (a), 1u);
  EXPECT_EQ (a->bytes_left, 4040u);
  object_arena_free (a);

  a = object_arena_create ();
  char *big = alloc (a, 5000);
  EXPECT_EQ (chunk_count (a), 2u);
  memset (big, 0xef, 5000);
  object_arena_release_to (a, big);
  EXPECT_EQ (chunk_count (a), 1u);
  EXPECT_EQ (a->bytes_left, 4048u);
  object_arena_free (a);

  object_arena_free (object_arena_create ());
}

// An arena made small starts with a small chunk of its own; what does not
// fit goes on to the usual chunks, and a release can come back into it.
TEST (object_arena, small_arena_grows_into_usual_chunks)
{
  object_arena *a = object_arena_create_small ();
  ASSERT_NE (a, nullptr);
  EXPECT_EQ (chunk_count (a), 0u);
  char *first = alloc (a, 8);
  EXPECT_EQ (chunk_count (a), 1u);
  EXPECT_EQ (a->bytes_left, OBJECT_ARENA_SMALL_FIRST_CHUNK - OBJECT_ARENA_HEADER_SIZE - 8);
  char *medium = alloc (a, 300);
  EXPECT_EQ (chunk_count (a), 2u);
  EXPECT_EQ (a->bytes_left, 4048u - 304);
  memset (medium, 0x5a, 300);
  char *big = alloc (a, 5000);
  EXPECT_EQ (chunk_count (a), 3u);
  memset (big, 0xa5, 5000);
  object_arena_release_to (a, medium);
  EXPECT_EQ (chunk_count (a), 2u);
  EXPECT_EQ (a->bytes_left, 4048u);
  object_arena_release_to (a, first + 8);
  EXPECT_EQ (chunk_count (a), 1u);
  EXPECT_EQ (a->bytes_left, OBJECT_ARENA_SMALL_FIRST_CHUNK - OBJECT_ARENA_HEADER_SIZE - 8);
  object_arena_free (a);
}

TEST (object_arena, fresh_arena_and_sizes)
{
  arena_guard g;
  ASSERT_NE (g.a, nullptr);
  EXPECT_EQ (g.a->bytes_left, 4048u);
  char *first = alloc (g.a, 0);
  EXPECT_EQ (g.a->bytes_left, 4040u);
  char *second = alloc (g.a, 1);
  EXPECT_EQ (second - first, 8);
  char *third = alloc (g.a, 9);
  EXPECT_EQ (reinterpret_cast<uintptr_t> (third) % 8, 0u);
  EXPECT_EQ (g.a->bytes_left, 4048u - 8 - 8 - 16);
}

TEST (object_arena, chunk_boundaries)
{
  {
    arena_guard g;
    char *p = alloc (g.a, 4048);
    EXPECT_EQ (p, reinterpret_cast<char *> (g.a->newest) + OBJECT_ARENA_HEADER_SIZE);
    EXPECT_EQ (g.a->bytes_left, 0u);
    EXPECT_EQ (chunk_count (g.a), 1u);
    memset (p, 0xab, 4048);
  }
  {
    arena_guard g;
    char *before = g.a->next_free;
    char *p = alloc (g.a, 4049);
    EXPECT_EQ (chunk_count (g.a), 2u);
    EXPECT_EQ (g.a->newest->big_object_mark, before);
    EXPECT_EQ (g.a->next_free, before);
    EXPECT_EQ (g.a->bytes_left, 4048u);
    memset (p, 0xcd, 4056);
  }
}

TEST (object_arena, big_request_keeps_current_chunk)
{
  arena_guard g;
  (void) alloc (g.a, 4048 - 104);
  ASSERT_EQ (g.a->bytes_left, 104u);
  char *shared_before = g.a->next_free;
  char *big = alloc (g.a, 600);
  EXPECT_EQ (big, reinterpret_cast<char *> (g.a->newest) + OBJECT_ARENA_HEADER_SIZE);
  char *small = alloc (g.a, 50);
  EXPECT_EQ (small, shared_before);
  EXPECT_EQ (g.a->bytes_left, 104u - 56);
}

// Zeroed blocks are zero whatever the memory held before: a small one in
// the current chunk, a big one in a chunk of its own that leaves the
// current chunk as it was (as a big request does), the first request of a
// new arena, and a release back past a zeroed big block.
TEST (object_arena, zeroed_blocks)
{
  auto all_zero = [] (const char *p, size_t n) {
    for (size_t i = 0; i < n; i++)
      if (p[i] != 0)
        return false;
    return true;
  };
  arena_guard g;
  char *dirty = alloc (g.a, 200);
  memset (dirty, 0x5a, 200);
  object_arena_release_to (g.a, dirty);
  auto *small = static_cast<char *> (object_arena_alloc_zeroed (g.a, 197));
  EXPECT_EQ (small, dirty);
  EXPECT_TRUE (all_zero (small, 200));

  (void) alloc (g.a, g.a->bytes_left - 104);
  char *mark = g.a->next_free;
  uint32_t left = g.a->bytes_left;
  for (size_t size : {size_t (600), size_t (1) << 20, size_t (3) << 20})
    {
      SCOPED_TRACE (size);
      char *big = alloc (g.a, size);
      memset (big, 0xa5, size);
      object_arena_release_to (g.a, big);
      auto *zeroed = static_cast<char *> (object_arena_alloc_zeroed (g.a, size));
      ASSERT_NE (zeroed, nullptr);
      EXPECT_EQ (zeroed, reinterpret_cast<char *> (g.a->newest) + OBJECT_ARENA_HEADER_SIZE);
      EXPECT_EQ (g.a->newest->big_object_mark, mark);
      EXPECT_TRUE (all_zero (zeroed, size));
      EXPECT_EQ (g.a->next_free, mark);
      EXPECT_EQ (g.a->bytes_left, left);
      object_arena_release_to (g.a, zeroed);
      EXPECT_EQ (chunk_count (g.a), 1u);
      EXPECT_EQ (g.a->next_free, mark);
    }

  object_arena *fresh = object_arena_create ();
  auto *first = static_cast<char *> (object_arena_alloc_zeroed (fresh, 5000));
  ASSERT_NE (first, nullptr);
  EXPECT_TRUE (all_zero (first, 5000));
  EXPECT_EQ (chunk_count (fresh), 2u);
  object_arena_free (fresh);
}

// An arena freed with its pages gives the pages of its shared chunks back
// at once (in a pooled build, where chunks come from the pool's blocks),
// and the pool hands the chunks out again as usable memory.
TEST (object_arena, freeing_with_pages_gives_them_back)
{
  object_arena *a = object_arena_create ();
  ASSERT_NE (a, nullptr);
  std::vector<char *> chunks;
  while (chunks.size () < 2048)
    {
      char *p = alloc (a, 400);
      ASSERT_NE (p, nullptr);
      memset (p, 0x77, 400);
      if (chunks.empty () || chunks.back () != reinterpret_cast<char *> (a->newest))
        chunks.push_back (reinterpret_cast<char *> (a->newest));
    }
  char *big = alloc (a, 100000);
  memset (big, 0x11, 100000);
  std::sort (chunks.begin (), chunks.end ());
  object_arena_free_pages (a);
#ifndef XMEM_ADDRESS_CHECKED
  // Whole pages inside runs of adjacent chunks are no longer resident.
  uintptr_t page = (uintptr_t) sysconf (_SC_PAGESIZE);
  size_t checked = 0, resident = 0;
  for (size_t i = 0; i + 1 < chunks.size (); i++)
    {
      uintptr_t at = (uintptr_t) chunks[i];
      if ((at & (page - 1)) != 0 || chunks[i + 1] != chunks[i] + page || page != 4096)
        continue;
      unsigned char in_core = 0;
      ASSERT_EQ (mincore (reinterpret_cast<void *> (at), page, &in_core), 0);
      checked++;
      resident += in_core & 1;
    }
  EXPECT_GT (checked, 1000u);
  EXPECT_EQ (resident, 0u);
#endif
  // The chunks serve a new arena.
  object_arena *b = object_arena_create ();
  for (int i = 0; i < 4 * 2048 * 10; i++)
    {
      char *p = alloc (b, 400);
      ASSERT_NE (p, nullptr);
      memset (p, 0x33, 400);
    }
  object_arena_free (b);
}

TEST (object_arena, medium_request_opens_new_shared_chunk)
{
  arena_guard g;
  (void) alloc (g.a, 4048 - 104);
  char *p = alloc (g.a, 500);
  EXPECT_EQ (chunk_count (g.a), 2u);
  EXPECT_EQ (g.a->newest->big_object_mark, nullptr);
  EXPECT_EQ (p, reinterpret_cast<char *> (g.a->newest) + OBJECT_ARENA_HEADER_SIZE);
  EXPECT_EQ (g.a->bytes_left, 4048u - 504);
}

TEST (object_arena, release_in_newest_chunk)
{
  arena_guard g;
  (void) alloc (g.a, 16);
  char *p = alloc (g.a, 40);
  (void) alloc (g.a, 100);
  object_arena_release_to (g.a, p);
  EXPECT_EQ (g.a->bytes_left, 4048u - 16);
  EXPECT_EQ (alloc (g.a, 40), p);
}

TEST (object_arena, release_big_object_restores_position)
{
  arena_guard g;
  (void) alloc (g.a, 24);
  char *mark = g.a->next_free;
  char *big = alloc (g.a, 1000);
  (void) alloc (g.a, 32);          // still from the first chunk
  (void) alloc (g.a, 5000);        // another big chunk
  for (int i = 0; i < 10; i++)     // several new shared chunks
    (void) alloc (g.a, 400);
  object_arena_release_to (g.a, big);
  EXPECT_EQ (chunk_count (g.a), 1u);
  EXPECT_EQ (g.a->next_free, mark);
  EXPECT_EQ (g.a->bytes_left, 4048u - 24);
  EXPECT_EQ (alloc (g.a, 8), mark);
}

TEST (object_arena, release_to_older_shared_chunk)
{
  arena_guard g;
  (void) alloc (g.a, 3200);
  char *p = alloc (g.a, 200);
  (void) alloc (g.a, 96);           // 552 bytes left in the first chunk
  char *kept = alloc (g.a, 700);    // big, mark exactly at the release point
  (void) alloc (g.a, 40);
  (void) alloc (g.a, 800);          // big, mark after the release point
  (void) alloc (g.a, 400);          // 112 bytes left in the first chunk
  (void) alloc (g.a, 400);          // opens a second shared chunk
  (void) alloc (g.a, 3800);         // big on top of the second shared chunk
  ASSERT_EQ (chunk_count (g.a), 5u);
  object_arena_release_to (g.a, p + 296);
  // The second shared chunk, the big object above it and the one whose mark
  // lies after the block are gone; the earlier big object stays.
  EXPECT_EQ (chunk_count (g.a), 2u);
  EXPECT_EQ (reinterpret_cast<char *> (g.a->newest) + OBJECT_ARENA_HEADER_SIZE, kept);
  EXPECT_EQ (g.a->next_free, p + 296);
  EXPECT_EQ (g.a->bytes_left, 4048u - 3496);

  object_arena_release_to (g.a, p);
  EXPECT_EQ (chunk_count (g.a), 1u);
  EXPECT_EQ (g.a->bytes_left, 4048u - 3200);
}

TEST (object_arena, release_to_first_block_leaves_first_chunk)
{
  arena_guard g;
  char *first = alloc (g.a, 8);
  object_arena_chunk *first_chunk = g.a->newest;
  for (int i = 0; i < 50; i++)
    (void) alloc (g.a, i % 3 == 0 ? 3000 : 300);
  object_arena_release_to (g.a, first);
  EXPECT_EQ (chunk_count (g.a), 1u);
  EXPECT_EQ (g.a->newest, first_chunk);
  EXPECT_EQ (g.a->bytes_left, 4048u);
}

TEST (object_arena, overflowing_size_gives_null)
{
  arena_guard g;
  EXPECT_EQ (object_arena_new (g.a, SIZE_MAX), nullptr);
  EXPECT_EQ (object_arena_new (g.a, SIZE_MAX - 6), nullptr);
  EXPECT_EQ (object_arena_alloc (g.a, SIZE_MAX - 10), nullptr);
  EXPECT_NE (alloc (g.a, 8), nullptr);
}

// Aligned blocks start on their boundary, in the current chunk and in each
// new one (whose body is not aligned), follow one another without overlap
// and without a gap between blocks of the boundary's size, and can be
// released to like any other; a size that cannot be padded gives null.
TEST (object_arena, aligned_blocks)
{
  arena_guard g;
  char *odd = alloc (g.a, 8);
  char *previous = nullptr;
  size_t gaps = 0;
  for (int i = 0; i < 100; i++)
    {
      auto *p = static_cast<char *> (object_arena_new_aligned (g.a, 128, 64));
      ASSERT_NE (p, nullptr);
      EXPECT_EQ (reinterpret_cast<uintptr_t> (p) % 64, 0u) << i;
      memset (p, 0x5a, 128);
      if (previous != nullptr && p != previous + 128)
        gaps++;
      previous = p;
    }
  // A 4,096-byte chunk holds 31 such blocks: only the moves to a new chunk
  // leave a gap.
  EXPECT_EQ (gaps, chunk_count (g.a) - 1);
  EXPECT_GE (chunk_count (g.a), 4u);
  object_arena_release_to (g.a, odd);
  EXPECT_EQ (chunk_count (g.a), 1u);
  EXPECT_EQ (g.a->next_free, odd);
  EXPECT_EQ (object_arena_new_aligned (g.a, SIZE_MAX - 16, 64), nullptr);
}

TEST (object_arena_death, foreign_block_aborts)
{
  arena_guard g;
  object_arena *other = object_arena_create ();
  char *foreign = alloc (other, 8);
  EXPECT_DEATH (object_arena_release_to (g.a, foreign), "");
  object_arena_free (other);
}

// Chunks come from blocks carved out of larger mappings and faulted in
// ahead by a helper thread: across more than one mapping's worth of them,
// every block is its own and keeps what was written into it, however the
// helper's touching of the pages ahead fell between the writes.
TEST (object_arena, many_chunks_keep_their_contents)
{
  object_arena *a = object_arena_create ();
  ASSERT_NE (a, nullptr);
  std::vector<char *> blocks;
  size_t chunks = 0;
  object_arena_chunk *newest = nullptr;
  while (chunks < 10000)
    {
      char *p = alloc (a, 400);
      ASSERT_NE (p, nullptr);
      memset (p, static_cast<int> (blocks.size () * 7 + 1), 400);
      blocks.push_back (p);
      if (a->newest != newest)
        {
          newest = a->newest;
          chunks++;
        }
    }
  for (size_t i = 0; i < blocks.size (); i++)
    {
      auto want = static_cast<char> (i * 7 + 1);
      if (blocks[i][0] != want || blocks[i][399] != want)
        FAIL () << "block " << i << " changed";
    }
  std::vector<char *> sorted = blocks;
  std::sort (sorted.begin (), sorted.end ());
  for (size_t i = 1; i < sorted.size (); i++)
    ASSERT_GE (sorted[i], sorted[i - 1] + 400) << "blocks overlap";
  object_arena_free_pages (a);
}

// An arena filled elsewhere, given to another: the other goes on in the
// adopted arena's current chunk, both arenas' blocks stay, and freeing
// the other gives back every chunk. An empty arena given adds nothing; one
// given to an empty arena becomes it.
TEST (object_arena, adopted_blocks_live_with_the_adopting_arena)
{
  object_arena *keeper = object_arena_create ();
  object_arena *filled = object_arena_create ();
  ASSERT_NE (keeper, nullptr);
  ASSERT_NE (filled, nullptr);
  char *kept = alloc (keeper, 100);
  memset (kept, 'k', 100);
  std::vector<char *> blocks;
  for (int i = 0; i < 50; i++)
    {
      char *p = alloc (filled, 300);
      memset (p, 'a' + i % 26, 300);
      blocks.push_back (p);
    }
  char *big = static_cast<char *> (object_arena_alloc_zeroed (filled, 5000));
  ASSERT_NE (big, nullptr);
  big[4999] = 'b';
  size_t chunks = chunk_count (keeper) + chunk_count (filled);
  object_arena_chunk *current = filled->newest;
  char *next_free = filled->next_free;
  object_arena_adopt (keeper, filled);
  EXPECT_EQ (chunk_count (keeper), chunks);
  EXPECT_EQ (keeper->newest, current);
  EXPECT_EQ (keeper->next_free, next_free);
  char *after = alloc (keeper, 16);
  EXPECT_EQ (after, next_free);
  EXPECT_EQ (kept[0], 'k');
  EXPECT_EQ (kept[99], 'k');
  for (size_t i = 0; i < blocks.size (); i++)
    ASSERT_EQ (blocks[i][299], static_cast<char> ('a' + i % 26)) << "block " << i;
  EXPECT_EQ (big[4999], 'b');

  object_arena_adopt (keeper, object_arena_create ());
  EXPECT_EQ (chunk_count (keeper), chunks + (after == next_free ? 0 : 1));

  object_arena *empty = object_arena_create ();
  object_arena *given = object_arena_create ();
  char *p = alloc (given, 40);
  object_arena_adopt (empty, given);
  EXPECT_EQ (chunk_count (empty), 1u);
  EXPECT_EQ (alloc (empty, 8), p + 40);
  object_arena_free (empty);
  object_arena_free (keeper);
}

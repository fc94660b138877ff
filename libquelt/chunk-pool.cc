#include "chunk-pool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "xmem.h"

namespace
{
// A run makes hundreds of thousands of chunks, and touching each new small
// page for the first time costs a trap, which on some hosts is most of the
// time spent allocating: slots come from blocks of many slots that ask for
// large pages. Builds with the address checker keep one allocation per
// chunk, so that overruns between chunks are still caught and the leak
// checker sees the pointers chunks hold.
#ifdef XMEM_ADDRESS_CHECKED
constexpr bool pooled_chunks = false;
#else
constexpr bool pooled_chunks = true;
#endif

constexpr size_t pool_block = size_t (2) << 20;

struct free_slot
{
  free_slot *next;
};

std::mutex pool_lock;
free_slot *free_slots;
char *block_next;
char *block_end;

// Runs of adjacent slots whose pages went back to the system: nothing may
// be written into them (a free list's link would bring a page back), so
// they are kept apart and handed out from their start.
struct released_run
{
  char *next;
  char *end;
};
std::vector<released_run> released_runs;

// Once a process has taken a few blocks it is likely to take many more (a
// link of a million symbols takes about a hundred), and giving each new
// large page its first touch is then a good part of its running time. The
// next blocks are then made ahead and their pages faulted in by a helper
// thread, on another processor while the caller goes on.
//
// The helper faults them in by touching them (the pool never unmaps a
// block), so that the caller's own mmap, brk and madvise do not wait for it.
constexpr unsigned blocks_before_ahead = 4;
constexpr unsigned blocks_ahead = 2;
char *blocks_made_ahead[blocks_ahead];
unsigned made_ahead_count;
unsigned blocks_taken;

// Blocks are carved from regions of many, mapped at once: each mapping of
// an aligned block is four changes of the address space, each of which
// waits for every other thread's use of its lock. Pages of a region that
// no block has reached yet are never touched and cost nothing.
constexpr size_t pool_region = 16 * pool_block;
char *region_next;
char *region_end;

char *
map_pool_block ()
{
  if (region_next == region_end)
    {
      auto *region = static_cast<char *> (xmem_map_aligned_block (pool_region));
      if (region == nullptr)
        return static_cast<char *> (xmem_map_aligned_block (pool_block));
      region_next = region;
      region_end = region + pool_region;
    }
  char *block = region_next;
  region_next += pool_block;
  return block;
}

char *
next_pool_block ()
{
  char *block;
  if (made_ahead_count > 0)
    {
      block = blocks_made_ahead[0];
      for (unsigned i = 1; i < made_ahead_count; i++)
        blocks_made_ahead[i - 1] = blocks_made_ahead[i];
      made_ahead_count--;
    }
  else
    block = map_pool_block ();
  if (block != nullptr && ++blocks_taken >= blocks_before_ahead)
    while (made_ahead_count < blocks_ahead)
      {
        char *ahead = map_pool_block ();
        if (ahead == nullptr)
          break;
        xmem_prefault_kept_in_background (ahead, pool_block);
        blocks_made_ahead[made_ahead_count++] = ahead;
      }
  return block;
}
}

void *
chunk_pool_take (size_t size)
{
  if (size > CHUNK_POOL_SLOT)
    abort ();
  if (!pooled_chunks)
    return malloc (size);
  std::lock_guard<std::mutex> hold (pool_lock);
  if (free_slots != nullptr)
    {
      free_slot *slot = free_slots;
      free_slots = slot->next;
      return slot;
    }
  if (!released_runs.empty ())
    {
      released_run &run = released_runs.back ();
      void *memory = run.next;
      run.next += CHUNK_POOL_SLOT;
      if (run.next == run.end)
        released_runs.pop_back ();
      return memory;
    }
  if (block_next == block_end)
    {
      char *block = next_pool_block ();
      if (block == nullptr)
        return nullptr;
      block_next = block;
      block_end = block + pool_block;
    }
  void *memory = block_next;
  block_next += CHUNK_POOL_SLOT;
  return memory;
}

void
chunk_pool_give (void *block)
{
  if (!pooled_chunks)
    {
      free (block);
      return;
    }
  std::lock_guard<std::mutex> hold (pool_lock);
  auto *slot = static_cast<free_slot *> (block);
  slot->next = free_slots;
  free_slots = slot;
}

void
chunk_pool_give_back (void **blocks, size_t count)
{
  if (!pooled_chunks)
    {
      for (size_t i = 0; i < count; i++)
        free (blocks[i]);
      return;
    }
  std::sort (blocks, blocks + count);
  uintptr_t page = (uintptr_t) sysconf (_SC_PAGESIZE);
  if (page == 0 || (page & (page - 1)) != 0)
    page = CHUNK_POOL_SLOT;
  std::lock_guard<std::mutex> hold (pool_lock);
  for (size_t i = 0; i < count;)
    {
      size_t j = i + 1;
      while (j < count && static_cast<char *> (blocks[j]) == static_cast<char *> (blocks[j - 1]) + CHUNK_POOL_SLOT)
        j++;
      char *start = static_cast<char *> (blocks[i]);
      char *end = static_cast<char *> (blocks[j - 1]) + CHUNK_POOL_SLOT;
      uintptr_t first = ((uintptr_t) start + page - 1) & ~(page - 1);
      uintptr_t last = (uintptr_t) end & ~(page - 1);
      bool released = false;
      if (last > first)
        released = madvise (reinterpret_cast<void *> (first), last - first, MADV_DONTNEED) == 0;
      bool kept = false;
      if (released)
        try
          {
            released_runs.push_back ({start, end});
            kept = true;
          }
        catch (...)
          {
          }
      // Without a record of the run (or with pages left as they were) the
      // slots go on the free list, written as usual.
      if (!kept)
        for (size_t k = i; k < j; k++)
          {
            auto *slot = static_cast<free_slot *> (blocks[k]);
            slot->next = free_slots;
            free_slots = slot;
          }
      i = j;
    }
}

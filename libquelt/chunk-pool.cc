#include "chunk-pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "parallel.h"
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

constexpr size_t pool_block = CHUNK_POOL_BLOCK;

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
// they are kept apart and handed out from their start. Whole blocks given
// back are kept the same way.
struct released_run
{
  char *next;
  char *end;
};
std::vector<released_run> released_runs;

// Blocks are carved from regions of many, mapped at once: each mapping of
// an aligned block is four changes of the address space, each of which
// waits for every other thread's use of its lock. Pages of a region that
// no block has reached yet are never touched and cost nothing.
constexpr size_t pool_region = 16 * pool_block;

struct region
{
  char *next = nullptr;
  char *end = nullptr;
};

// A block of the region R, a new region mapped when it is used up; null
// when no memory is left.
char *
map_pool_block (region &r)
{
  if (r.next == r.end)
    {
      auto *memory = static_cast<char *> (xmem_map_aligned_block (pool_region));
      if (memory == nullptr)
        return static_cast<char *> (xmem_map_aligned_block (pool_block));
      r.next = memory;
      r.end = memory + pool_region;
    }
  char *block = r.next;
  r.next += pool_block;
  return block;
}

// The takers' own region, for blocks the filler below has not made.
region taken_region;

// Once a process has taken a couple of blocks it is likely to take many
// more (a link of a million symbols takes about fifty), and giving each new
// large page its first touch is then a good part of its running time: on a
// virtual machine the first touch of a large page can take milliseconds.
// The next blocks are then made ahead by a thread of the pool's own, the
// filler: it maps them and faults their pages in by touching them, on
// another processor while the takers go on, and hands them over only once
// they are in, so that a taker never clears a page that the filler is
// clearing too, nor waits for its mapping. The filler serves nothing else,
// so it does not fall behind other background work, and its mappings and
// faults hold no lock of the pool: a taker finds a block ready, or maps one
// of its own as before.
constexpr unsigned blocks_before_ahead = 2;
constexpr unsigned blocks_ahead = 4;

// Memory the system has to bring in from outside (on a virtual machine,
// pages the host took back while they were free) makes a block's first
// touch many times slower than memory freed a moment before: one filler
// then clears pages the whole time the takers run and still falls behind,
// and a taker clears a large page itself, waiting. A block whose pages
// took long to fault in (chunk_pool_slow_block_nanoseconds) starts another
// filler, up to a few, which clear pages side by side; where memory comes
// quickly one filler keeps ahead and no other is started. Fillers beside
// the takers need processors of their own: with few, one is all.
constexpr unsigned most_fillers = 3;

unsigned
filler_limit ()
{
  size_t processors = xparallel_usable_processors ();
  return processors > most_fillers + 1 ? most_fillers : processors > 2 ? unsigned (processors - 1) : 1u;
}

// The fillers' state, under pool_lock; never destroyed, since a filler
// may be waiting when the process exits.
struct filler_state
{
  std::condition_variable wake;
  // Blocks whose pages are in, oldest first.
  char *ready[blocks_ahead];
  unsigned ready_count = 0;
  // Blocks the fillers are making now.
  unsigned making = 0;
  // How many blocks the fillers keep ready or making: none until the
  // blocks taken say more will come, and none once they were given back.
  unsigned wanted = 0;
  // Fillers started (or being started).
  unsigned fillers = 0;
  bool failed = false;
};

filler_state &
the_filler ()
{
  static filler_state *state = new filler_state;
  return *state;
}

unsigned blocks_taken;

// Faults in the pages of BLOCK, which nobody else holds yet.
void
touch_block (char *block)
{
  static const size_t page = [] {
    long size = sysconf (_SC_PAGESIZE);
    return size > 0 && pool_block % (size_t) size == 0 ? (size_t) size : CHUNK_POOL_SLOT;
  }();
  for (size_t at = 0; at < pool_block; at += page)
    *static_cast<volatile char *> (block + at) = 0;
}

// The calling thread's processor time: what faulting pages in cost it,
// the wait for memory the system brings in included, but not the time
// other threads held its processor (on a busy machine a block that came
// quickly would otherwise look slow).
long
thread_nanoseconds ()
{
  timespec now {};
  clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1000000000L + now.tv_nsec;
}

void fill_blocks (filler_state *f);

// Whether a new filler thread runs.
bool
spawn_filler (filler_state &f)
{
  try
    {
      std::thread (fill_blocks, &f).detach ();
      return true;
    }
  catch (...)
    {
      return false;
    }
}

// Starts another filler; pool_lock is held by HOLD, and let go meanwhile.
// Without a thread the fillers already there go on alone.
void
start_filler (filler_state &f, std::unique_lock<std::mutex> &hold)
{
  f.fillers++;
  hold.unlock ();
  bool started = spawn_filler (f);
  hold.lock ();
  if (!started)
    f.fillers--;
}

void
fill_blocks (filler_state *f)
{
#ifdef SCHED_BATCH
  // Woken by a taker, a thread that mostly sleeps would often take the
  // taker's own processor from it at once, and clear a large page there
  // while the taker waits: as a batch thread it waits for its turn, and
  // still gets its share of processors on a busy machine.
  sched_param normal {};
  pthread_setschedparam (pthread_self (), SCHED_BATCH, &normal);
#endif
  // Each filler maps blocks from a region of its own.
  region own_region;
  std::unique_lock<std::mutex> hold (pool_lock);
  while (true)
    {
      f->wake.wait (hold, [f] { return f->ready_count + f->making < f->wanted; });
      f->making++;
      // Another filler waiting takes the next block.
      if (f->ready_count + f->making < f->wanted)
        f->wake.notify_one ();
      hold.unlock ();
      char *block = map_pool_block (own_region);
      bool slow = false;
      if (block != nullptr)
        {
          long start = thread_nanoseconds ();
          touch_block (block);
          slow = thread_nanoseconds () - start >= chunk_pool_slow_block_nanoseconds.load (std::memory_order_relaxed);
        }
      hold.lock ();
      f->making--;
      if (block == nullptr)
        {
          // Out of memory: the takers map their blocks, as they can.
          f->failed = true;
          f->wanted = 0;
        }
      else if (f->ready_count < f->wanted)
        f->ready[f->ready_count++] = block;
      else
        {
          // Given back meanwhile.
          hold.unlock ();
          munmap (block, pool_block);
          hold.lock ();
        }
      if (slow && f->fillers < filler_limit () && !f->failed && f->wanted != 0)
        start_filler (*f, hold);
    }
}

// The oldest ready block; null when none is ready. pool_lock is held.
char *
take_ready (filler_state &f)
{
  if (f.ready_count == 0)
    return nullptr;
  char *block = f.ready[0];
  for (unsigned i = 1; i < f.ready_count; i++)
    f.ready[i - 1] = f.ready[i];
  f.ready_count--;
  return block;
}

// A block for the takers; pool_lock is held.
char *
next_pool_block ()
{
  filler_state &f = the_filler ();
  char *block = take_ready (f);
  if (block == nullptr)
    block = map_pool_block (taken_region);
  if (block != nullptr && ++blocks_taken >= blocks_before_ahead && !f.failed)
    {
      if (f.fillers == 0)
        {
          f.fillers = 1;
          if (!spawn_filler (f))
            {
              f.failed = true;
              return block;
            }
        }
      f.wanted = blocks_ahead;
      if (f.ready_count + f.making < f.wanted)
        f.wake.notify_one ();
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

// A large page takes about 0.1 ms to fault in where memory comes quickly,
// 3-5 ms where the system brings it in from the host.
std::atomic<long> chunk_pool_slow_block_nanoseconds {1000000};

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

void
chunk_pool_give_back_made_ahead ()
{
  if (!pooled_chunks)
    return;
  char *blocks[blocks_ahead];
  unsigned count;
  {
    std::lock_guard<std::mutex> hold (pool_lock);
    filler_state &f = the_filler ();
    count = f.ready_count;
    std::copy (f.ready, f.ready + count, blocks);
    f.ready_count = 0;
    f.wanted = 0;
    blocks_taken = 0;
  }
  for (unsigned i = 0; i < count; i++)
    xmem_unmap_in_background (blocks[i], pool_block);
}

void *
chunk_pool_take_ready_block ()
{
  if (!pooled_chunks)
    return nullptr;
  std::lock_guard<std::mutex> hold (pool_lock);
  filler_state &f = the_filler ();
  char *block = take_ready (f);
  if (block != nullptr && f.ready_count + f.making < f.wanted)
    f.wake.notify_one ();
  return block;
}

void
chunk_pool_give_block (void *block)
{
  if (!pooled_chunks || block == nullptr)
    return;
  auto *start = static_cast<char *> (block);
  std::lock_guard<std::mutex> hold (pool_lock);
  try
    {
      released_runs.push_back ({start, start + pool_block});
      return;
    }
  catch (...)
    {
    }
  for (char *slot = start + pool_block; slot != start;)
    {
      slot -= CHUNK_POOL_SLOT;
      auto *link = reinterpret_cast<free_slot *> (slot);
      link->next = free_slots;
      free_slots = link;
    }
}

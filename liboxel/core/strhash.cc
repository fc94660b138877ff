// Chained string hash tables on an arena of their own, and the output string
// tables built on them.
//
// The entries live on the table's arena; the bucket array does not. A table
// grows by steps to a new array, and on a big link the outgrown arrays add
// up to as much again as the last one: kept on the arena they would stay
// until the table goes. So the array is a block of its own, given back when
// it is outgrown, and new arrays come zeroed from the system rather than
// being cleared by hand. A big table's growth, on the critical path of a
// big link's loading, is shared among threads and leaves every chain as
// the one-thread walk does (move_chains_by_pieces).
#include "oxel-internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "chunk-pool.h"
#include "parallel.h"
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

// Arrays from this size up to a block of the chunk pool take such a block
// when one is ready: made ahead, its pages are in, where a new array's
// pages (too few for large pages of their own) would each take a trap in
// the middle of the entering. Smaller arrays take few traps.
constexpr size_t pooled_buckets_min = size_t (256) << 10;

// An empty bucket array of SIZE buckets; null when out of memory. *POOLED
// tells whether it is a block of the chunk pool. Unless told otherwise (by
// a growth whose threads do it, each for its part), a big array's pages are
// faulted in here.
oxel_hash_entry **
new_buckets (uint32_t size, bool *pooled, bool prefault = true)
{
  size_t bytes = sizeof (oxel_hash_entry *) * (size_t) size;
  *pooled = false;
  if (bytes >= pooled_buckets_min && bytes <= CHUNK_POOL_BLOCK)
    if (void *block = chunk_pool_take_ready_block (); block != nullptr)
      {
        *pooled = true;
        return static_cast<oxel_hash_entry **> (block);
      }
  auto *buckets = static_cast<oxel_hash_entry **> (calloc (size, sizeof (oxel_hash_entry *)));
  if (buckets != nullptr)
    {
      // A big array's pages are all written as the entries move in, in no
      // order: faulted in at once for writing, not one trap per page (and
      // not first mapped for reading, then copied on the first write).
      xmem_advise_large_pages (buckets, bytes);
      if (prefault)
        xmem_prefault_for_writing (buckets, bytes);
    }
  return buckets;
}

// Gives back BUCKETS, of SIZE buckets, from new_buckets (POOLED as it told)
// or from the allocator. An array from the allocator goes back on the
// helper thread: unmapping a big one takes milliseconds the entering would
// wait for.
void
release_buckets (oxel_hash_entry **buckets, uint32_t size, bool pooled)
{
  if (pooled)
    chunk_pool_give_block (buckets);
  else
    xmem_free_in_background (buckets, sizeof (oxel_hash_entry *) * (size_t) size);
}

void
set_size (oxel_hash_table *table, uint32_t size)
{
  table->size = size;
  _oxel_hash_reciprocal (size, table->size_reciprocal);
}

// The last entry of the run of entries of equal hashes that CHAIN starts:
// a growth moves such a run as one, in its order.
oxel_hash_entry *
run_end_of (oxel_hash_entry *chain)
{
  oxel_hash_entry *end = chain;
  while (end->next != nullptr && end->next->hash == chain->hash)
    end = end->next;
  return end;
}

// Writes a null bucket into each small page of the part [FROM, TO) of a new
// bucket array, which nobody else touches yet: a page first read (by a
// lookup or a move, which maps the shared zero page) and then written would
// trap a second time, and that second trap makes the system flush the
// page's translation on every processor running one of our threads.
void
write_each_small_page (uintptr_t from, uintptr_t to)
{
  constexpr uintptr_t small_page = 4096;
  for (uintptr_t at = from; at < to; at = (at + small_page) & ~(small_page - 1))
    *reinterpret_cast<oxel_hash_entry **> (at & ~uintptr_t (7)) = nullptr;
}

// The chains of OLD (OLD_SIZE buckets) moved to NEW, in bucket order: each
// chain taken apart from its head in runs of entries with equal hashes, and
// each run put, in its order, at the head of its new bucket.
void
move_chains_in_order (oxel_hash_entry **old_table, uint32_t old_size, oxel_hash_entry **new_table,
                      uint32_t new_size, const uint64_t reciprocal[2])
{
  // Moving an entry reads only its link and hash, but stalls on them and
  // on its new bucket, all far apart: far ahead the first entry of a bucket
  // is asked for, nearer (once it has come in) the second one of its chain
  // and the first one's new bucket.
  constexpr uint32_t far = 64, near = far / 2;
  for (uint32_t i = 0; i < old_size; i++)
    {
      if (i + far < old_size && old_table[i + far] != nullptr)
        __builtin_prefetch (old_table[i + far]);
      if (i + near < old_size)
        if (const oxel_hash_entry *first = old_table[i + near]; first != nullptr)
          {
            if (first->next != nullptr)
              __builtin_prefetch (first->next);
            __builtin_prefetch (&new_table[_oxel_hash_remainder (first->hash, reciprocal, new_size)], 1);
          }
      oxel_hash_entry *chain = old_table[i];
      while (chain != nullptr)
        {
          oxel_hash_entry *run_end = run_end_of (chain);
          oxel_hash_entry *rest = run_end->next;
          oxel_hash_entry **head = &new_table[_oxel_hash_remainder (chain->hash, reciprocal, new_size)];
          run_end->next = *head;
          *head = chain;
          chain = rest;
        }
    }
}

// The same on several threads, with the same chains in the end. The serial
// order puts the runs of a new bucket at its head one after the other, as
// the walk of the old buckets meets them. So the old buckets are cut into
// PIECES consecutive pieces and the new ones into ranges: first each piece
// lists its runs by the range of their new bucket, in its order; then each
// range takes the runs of piece 0, 1, ... in turn, each list in its order,
// and puts them at the heads of their buckets, which meets every run of a
// bucket in the serial order. The lists are made of the runs' own links: a
// run's last entry is linked to the next run of its list with the low bit
// set (entries are 8-byte aligned), the list ends with a null link.
constexpr size_t most_growth_pieces = 16;
// New-bucket ranges per piece, and how many of them a thread puts side by
// side: one step each in turn, so that it waits for several entries at once.
constexpr size_t ranges_per_piece = 8;
constexpr size_t side_by_side = 8;
constexpr uintptr_t next_run = 1;
static_assert (alignof (oxel_hash_entry) > next_run);

struct run_list
{
  oxel_hash_entry *first = nullptr;
  oxel_hash_entry *last = nullptr;
};

// Piece PIECE of PIECES of OLD's buckets: its runs put on its row of LISTS,
// by new-bucket range (2^SHIFT buckets each, RANGES of them). The piece
// reads and writes only the entries of its own buckets.
void
list_runs (oxel_hash_entry **old_table, uint32_t old_size, size_t piece, size_t pieces, uint32_t new_size,
           const uint64_t reciprocal[2], unsigned shift, size_t ranges, run_list *lists)
{
  uint32_t begin = (uint32_t) ((uint64_t) old_size * piece / pieces);
  uint32_t end = (uint32_t) ((uint64_t) old_size * (piece + 1) / pieces);
  run_list *row = lists + piece * ranges;
  constexpr uint32_t far = 64, near = far / 2;
  for (uint32_t i = begin; i < end; i++)
    {
      if (i + far < end && old_table[i + far] != nullptr)
        __builtin_prefetch (old_table[i + far]);
      if (i + near < end)
        if (const oxel_hash_entry *first = old_table[i + near]; first != nullptr && first->next != nullptr)
          __builtin_prefetch (first->next);
      oxel_hash_entry *chain = old_table[i];
      while (chain != nullptr)
        {
          oxel_hash_entry *run_end = run_end_of (chain);
          oxel_hash_entry *rest = run_end->next;
          run_list &list = row[_oxel_hash_remainder (chain->hash, reciprocal, new_size) >> shift];
          if (list.last == nullptr)
            list.first = chain;
          else
            list.last->next = reinterpret_cast<oxel_hash_entry *> (reinterpret_cast<uintptr_t> (chain) | next_run);
          list.last = run_end;
          chain = rest;
        }
    }
  for (size_t range = 0; range < ranges; range++)
    if (row[range].last != nullptr)
      row[range].last->next = nullptr;
}

// The runs listed for new-bucket ranges [BEGIN, END) put at the heads of
// their buckets, the lists of a range in piece order. A few ranges go side
// by side, one entry each in turn, so that their stalls overlap.
void
put_runs (const run_list *lists, size_t pieces, size_t ranges, size_t begin, size_t end, oxel_hash_entry **new_table,
          uint32_t new_size, const uint64_t reciprocal[2])
{
  struct cursor
  {
    size_t range;
    size_t piece;              // whose list of the range
    oxel_hash_entry *run;      // the run being moved
    oxel_hash_entry *at;       // its entry reached
  };
  // The first run of range C.RANGE from piece C.PIECE on; false when none is left.
  auto next_list = [&] (cursor &c) {
    for (; c.piece < pieces; c.piece++)
      if (oxel_hash_entry *first = lists[c.piece * ranges + c.range].first; first != nullptr)
        {
          c.run = c.at = first;
          __builtin_prefetch (first);
          return true;
        }
    return false;
  };
  for (size_t group = begin; group < end; group += side_by_side)
    {
      cursor cursors[side_by_side];
      size_t active = 0;
      for (size_t range = group; range < end && range < group + side_by_side; range++)
        {
          cursors[active] = cursor {range, 0, nullptr, nullptr};
          if (next_list (cursors[active]))
            active++;
        }
      while (active != 0)
        for (size_t k = 0; k < active;)
          {
            cursor &c = cursors[k];
            auto link = reinterpret_cast<uintptr_t> (c.at->next);
            if (link != 0 && (link & next_run) == 0)
              {
                c.at = reinterpret_cast<oxel_hash_entry *> (link);
                __builtin_prefetch (c.at);
                k++;
                continue;
              }
            oxel_hash_entry **head = &new_table[_oxel_hash_remainder (c.run->hash, reciprocal, new_size)];
            c.at->next = *head;
            *head = c.run;
            if (link != 0)
              {
                c.run = c.at = reinterpret_cast<oxel_hash_entry *> (link & ~next_run);
                __builtin_prefetch (c.at);
                k++;
              }
            else
              {
                c.piece++;
                if (next_list (c))
                  k++;
                else
                  cursors[k] = cursors[--active];
              }
          }
    }
}

// A growth's work on several threads, each taking what is left as it
// comes free, so that a thread that starts late does not hold the others
// up: first the listing of the pieces' runs and the faulting in of the new
// array's large pages; once every piece is listed, the putting of the runs,
// a few ranges at a time.
class growth_by_pieces
{
public:
  growth_by_pieces (oxel_hash_entry **old_table, uint32_t old_size, oxel_hash_entry **new_table, uint32_t new_size,
                    const uint64_t reciprocal[2], size_t pieces)
    : old_table_ (old_table), new_table_ (new_table), old_size_ (old_size), new_size_ (new_size),
      reciprocal_ {reciprocal[0], reciprocal[1]}, pieces_ (pieces)
  {
    while (((new_size - 1) >> shift_) + 1 > ranges_per_piece * pieces)
      shift_++;
    ranges_ = ((new_size - 1) >> shift_) + 1;
    groups_ = (ranges_ + side_by_side - 1) / side_by_side;
    auto start = reinterpret_cast<uintptr_t> (new_table);
    uintptr_t end = start + sizeof (oxel_hash_entry *) * (size_t) new_size;
    large_pages_ = (end - (start & ~(large_page - 1)) + large_page - 1) / large_page;
  }

  // One thread's share.
  void
  run ()
  {
    // The large pages first: each takes as long as a piece or longer (the
    // system clears it), and one taken last would keep its thread from the
    // second stage.
    for (size_t task; (task = first_stage_.fetch_add (1, std::memory_order_relaxed)) < large_pages_ + pieces_;)
      {
        if (task < large_pages_)
          prefault_large_page (task);
        else
          list_runs (old_table_, old_size_, task - large_pages_, pieces_, new_size_, reciprocal_, shift_, ranges_,
                     lists_);
        first_done_.fetch_add (1, std::memory_order_release);
      }
    // The tasks still going on are each on a thread at work. The second
    // stage also waits for the pages: a thread that wrote into a large
    // page still being faulted in would fault it in a second time beside
    // the first (each clearing a page of its own, one then thrown away),
    // both waiting on the lock of the address range meanwhile.
    for (unsigned spins = 0; first_done_.load (std::memory_order_acquire) < large_pages_ + pieces_; spins++)
      pause (spins);
    for (size_t group; (group = second_stage_.fetch_add (1, std::memory_order_relaxed)) < groups_;)
      {
        size_t end = (group + 1) * side_by_side;
        put_runs (lists_, pieces_, ranges_, group * side_by_side, end < ranges_ ? end : ranges_, new_table_,
                  new_size_, reciprocal_);
      }
  }

private:
  static constexpr uintptr_t large_page = uintptr_t (2) << 20;

  // A wait of some hundred microseconds, then of time slices: giving the
  // processor up at once would, on a busy machine, leave it for longer
  // than the last pieces take.
  static void
  pause (unsigned spins)
  {
    if (spins < 20000)
      {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause ();
#endif
      }
    else
      std::this_thread::yield ();
  }

  // Faults in the new array's part in large page PAGE (counted from the
  // one where it starts).
  void
  prefault_large_page (size_t page)
  {
    auto start = reinterpret_cast<uintptr_t> (new_table_);
    uintptr_t end = start + sizeof (oxel_hash_entry *) * (size_t) new_size_;
    uintptr_t from = (start & ~(large_page - 1)) + page * large_page;
    uintptr_t to = from + large_page;
    if (from < start)
      from = start;
    if (to > end)
      to = end;
    if (to <= from)
      return;
    // A part at an end of the array, in small pages, is written here before
    // the second stage reads it.
    if (to - from >= XMEM_PREFAULT_MIN)
      xmem_prefault_for_writing (reinterpret_cast<void *> (from), to - from);
    else
      write_each_small_page (from, to);
  }

  oxel_hash_entry **old_table_;
  oxel_hash_entry **new_table_;
  uint32_t old_size_;
  uint32_t new_size_;
  uint64_t reciprocal_[2];
  size_t pieces_;
  unsigned shift_ = 0;
  size_t ranges_;
  size_t groups_;
  size_t large_pages_;
  std::atomic<size_t> first_stage_ = 0;
  std::atomic<size_t> first_done_ = 0;
  std::atomic<size_t> second_stage_ = 0;
  run_list lists_[most_growth_pieces * most_growth_pieces * ranges_per_piece];
};

void
move_chains_by_pieces (oxel_hash_entry **old_table, uint32_t old_size, oxel_hash_entry **new_table,
                       uint32_t new_size, const uint64_t reciprocal[2], size_t pieces)
{
  growth_by_pieces work (old_table, old_size, new_table, new_size, reciprocal, pieces);
  size_t threads = xparallel_thread_count ();
  xparallel_pieces_beside (threads < pieces ? threads : pieces, 1, [&] (size_t, size_t begin, size_t end) {
    for (size_t share = begin; share < end; share++)
      work.run ();
  });
}

// Tables from this many buckets on grow on several threads: below, the
// hand-over to the threads would cost more than it saves (a table of 65,521
// buckets moves some 49,000 entries, each a stall on its link and on its
// new bucket, far longer than waking the threads). Two pieces per thread
// let the early threads take the share of a late one.
constexpr uint32_t parallel_growth_min_size = 60000;
constexpr size_t growth_piece_min_buckets = 32768;

size_t
growth_pieces (uint32_t size)
{
  size_t threads = size < parallel_growth_min_size ? 1 : xparallel_piece_count (size, growth_piece_min_buckets);
  if (threads == 1)
    return 1;
  return 2 * threads < most_growth_pieces ? 2 * threads : most_growth_pieces;
}

void
grow (oxel_hash_table *table)
{
  _oxel_hash_grow_in_pieces (table, growth_pieces (table->size));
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

bool
_oxel_hash_grow_in_pieces (oxel_hash_table *table, size_t pieces)
{
  if (pieces == 0)
    pieces = 1;
  else if (pieces > most_growth_pieces)
    pieces = most_growth_pieces;
  uint32_t new_size = prime_above (table->size);
  bool pooled = false;
  oxel_hash_entry **new_table = new_size != 0 ? new_buckets (new_size, &pooled, pieces == 1) : nullptr;
  if (new_table == nullptr)
    {
      table->frozen = true;
      return false;
    }
  uint64_t reciprocal[2];
  _oxel_hash_reciprocal (new_size, reciprocal);
  if (pieces == 1)
    {
      // A new array too small to be faulted in at once (and not a block of
      // the pool, whose pages are in) is written before the move reads it.
      size_t bytes = sizeof (oxel_hash_entry *) * (size_t) new_size;
      if (!pooled && bytes < XMEM_PREFAULT_MIN)
        {
          auto start = reinterpret_cast<uintptr_t> (new_table);
          write_each_small_page (start, start + bytes);
        }
      move_chains_in_order (table->table, table->size, new_table, new_size, reciprocal);
    }
  else
    move_chains_by_pieces (table->table, table->size, new_table, new_size, reciprocal, pieces);
  release_buckets (table->table, table->size, table->pooled_buckets);
  table->table = new_table;
  table->pooled_buckets = pooled;
  set_size (table, new_size);
  return true;
}

namespace
{
// The tag's mix: FNV-1a over the bytes, spread by a multiplication at the
// end and its high half taken. It shares nothing with the table hash, so
// two names that the table hash cannot tell apart rarely share a tag too.
// 0 is kept for "not known".
constexpr uint64_t tag_offset_basis = 0xcbf29ce484222325ull;
constexpr uint64_t tag_prime = 0x100000001b3ull;

uint32_t
finish_tag (uint64_t mix)
{
  auto tag = (uint32_t) ((mix * 0x9e3779b97f4a7c15ull) >> 32);
  return tag != 0 ? tag : 1;
}
}

uint64_t
oxel_hash_string_tagged (const char *string, size_t *length, uint32_t *tag)
{
  uint64_t hash = 0;
  uint64_t mix = tag_offset_basis;
  const unsigned char *s = reinterpret_cast<const unsigned char *> (string);
  size_t n = 0;
  for (; s[n] != '\0'; n++)
    {
      hash += s[n] * (uint64_t) 0x20001;
      hash ^= hash >> 2;
      mix = (mix ^ s[n]) * tag_prime;
    }
  hash += (uint32_t) (n * 0x20001);
  hash ^= hash >> 2;
  if (length != nullptr)
    *length = n;
  *tag = finish_tag (mix);
  return hash;
}

uint32_t
oxel_hash_name_tag (const char *string)
{
  uint64_t mix = tag_offset_basis;
  for (const unsigned char *s = reinterpret_cast<const unsigned char *> (string); *s != '\0'; s++)
    mix = (mix ^ *s) * tag_prime;
  return finish_tag (mix);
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
  table->table = new_buckets (size, &table->pooled_buckets);
  if (table->table == nullptr)
    {
      object_arena_free (table->arena);
      table->arena = nullptr;
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  table->newfunc = newfunc;
  set_size (table, size);
  table->count = 0;
  table->entsize = entsize;
  table->frozen = false;
  table->tagged = false;
  return true;
}

bool
oxel_hash_table_init (oxel_hash_table *table, oxel_hash_constructor newfunc, unsigned entsize)
{
  return oxel_hash_table_init_sized (table, newfunc, entsize, (unsigned) default_size);
}

namespace
{
// Empties TABLE, its arena freed by FREE_ARENA. Only a table that was made
// owns its buckets.
void
forget_table (oxel_hash_table *table, void (*free_arena) (object_arena *))
{
  if (table->arena != nullptr)
    {
      free_arena (table->arena);
      release_buckets (table->table, table->size, table->pooled_buckets);
    }
  table->arena = nullptr;
  table->table = nullptr;
  table->pooled_buckets = false;
  set_size (table, 0);
  table->count = 0;
}
}

void
oxel_hash_table_destroy (oxel_hash_table *table)
{
  forget_table (table, object_arena_free);
}

void
_oxel_hash_table_release_pages (oxel_hash_table *table)
{
  forget_table (table, object_arena_free_pages);
}

oxel_hash_entry *
oxel_hash_lookup (oxel_hash_table *table, const char *string, bool create, bool copy)
{
  if (string == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return nullptr;
    }
  uint64_t hash = oxel_hash_string (string, nullptr);
  // The name's own tag is worked out only once an entry of its hash has one.
  uint32_t tag = 0;
  uint32_t bucket = _oxel_hash_bucket (table, hash);
  if (oxel_hash_entry *e = _oxel_hash_find (table, bucket, string, hash, &tag))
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
  return _oxel_hash_add_tagged_entry_at (table, bucket, string, hash, tag);
}

oxel_hash_entry *
oxel_hash_add_entry (oxel_hash_table *table, const char *string, uint64_t hash)
{
  return oxel_hash_add_tagged_entry (table, string, hash, 0);
}

oxel_hash_entry *
oxel_hash_add_tagged_entry (oxel_hash_table *table, const char *string, uint64_t hash, uint32_t tag)
{
  return _oxel_hash_add_tagged_entry_at (table, _oxel_hash_bucket (table, hash), string, hash, tag);
}

oxel_hash_entry *
_oxel_hash_add_tagged_entry_at (oxel_hash_table *table, uint32_t bucket, const char *string, uint64_t hash,
                                uint32_t tag)
{
  return _oxel_hash_insert_tagged_at (table, bucket, string, hash, tag);
}

void
_oxel_hash_grow_when_full (oxel_hash_table *table)
{
  grow (table);
}

void
oxel_hash_rename (oxel_hash_table *table, const char *string, oxel_hash_entry *entry)
{
  oxel_hash_entry **link = &table->table[_oxel_hash_bucket (table, entry->hash)];
  while (*link != entry)
    {
      if (*link == nullptr)
        OXEL_ABORT ();
      link = &(*link)->next;
    }
  *link = entry->next;
  entry->string = string;
  if (table->tagged)
    {
      auto *link_entry = reinterpret_cast<oxel_link_hash_entry *> (entry);
      entry->hash = oxel_hash_string_tagged (string, nullptr, &link_entry->name_tag);
    }
  else
    entry->hash = oxel_hash_string (string, nullptr);
  oxel_hash_entry **head = &table->table[_oxel_hash_bucket (table, entry->hash)];
  entry->next = *head;
  *head = entry;
}

void
oxel_hash_replace (oxel_hash_table *table, oxel_hash_entry *old_entry, oxel_hash_entry *new_entry)
{
  oxel_hash_entry **link = &table->table[_oxel_hash_bucket (table, old_entry->hash)];
  while (*link != old_entry)
    {
      if (*link == nullptr)
        OXEL_ABORT ();
      link = &(*link)->next;
    }
  *link = new_entry;
  // The entry put in the old one's place has its tag of its own name, and
  // no tag it may have brought from elsewhere.
  if (table->tagged && new_entry != nullptr)
    {
      auto *fresh = reinterpret_cast<oxel_link_hash_entry *> (new_entry);
      if (new_entry->string == old_entry->string)
        fresh->name_tag = reinterpret_cast<oxel_link_hash_entry *> (old_entry)->name_tag;
      else
        fresh->name_tag = new_entry->string != nullptr ? oxel_hash_name_tag (new_entry->string) : 0;
    }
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
  release_buckets (table->table, table->size, table->pooled_buckets);
  table->table = saved;
  table->pooled_buckets = false;
  set_size (table, size);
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

// One big pass over many independent items, split among the machine's
// processors: the few passes whose inputs can hold hundreds of thousands
// of items (symbol tables being read or listed) would otherwise keep one
// processor busy while the others idle.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// The threads a pass may run on: 0 (the default) for one per usable
// processor, 1 to run every pass on its caller alone, more to run that many
// (at most 8) whatever the processors (so that a test can compare one thread with
// several on a machine of one processor). Set before the first pass; the
// environment variable VELTRA_TEST_THREADS, when it holds a number, gives
// the default instead (a testing aid for running the programs: their
// outputs must not depend on it).
void xparallel_set_thread_limit (size_t limit);

// The threads a pass runs on at most: the limit set, or the usable
// processors (at most 8).
size_t xparallel_thread_count ();

// The processors this process may run on (at least 1), counted once.
size_t xparallel_usable_processors ();

// How many pieces xparallel_pieces cuts COUNT items into: one per usable
// processor (at most 8), each of MIN_PIECE items at least; 1 when the count
// is too small to be worth a thread.
size_t xparallel_piece_count (size_t count, size_t min_piece);

// Runs BODY (piece, begin, end) for each of the xparallel_piece_count
// pieces of [0, COUNT): consecutive ranges, numbered in order. The caller
// and helper threads take the pieces in order, each piece going to the
// first thread free for it, and the call returns when all are done. The
// helper threads are kept from one pass to the next; a pass started while
// another has them (from one of its pieces, say) runs on its caller alone.
// BODY must touch nothing shared that another piece writes.
void xparallel_pieces (size_t count, size_t min_piece, const std::function<void (size_t, size_t, size_t)> &body);

// How many parts of PART_SIZE items (the last one shorter) a pass over
// COUNT items is cut into for xparallel_claimed_parts: 1, the pass kept on
// its caller, where xparallel_pieces would make one piece of it.
inline size_t
xparallel_part_count (size_t count, size_t part_size)
{
  return xparallel_piece_count (count, part_size) <= 1 ? 1 : (count + part_size - 1) / part_size;
}

// Where part PART of those ends: part P covers [P * PART_SIZE, the end of
// part P).
inline size_t
xparallel_part_end (size_t part, size_t parts, size_t count, size_t part_size)
{
  return part + 1 == parts ? count : (part + 1) * part_size;
}

// Runs BODY (part) for each of PARTS parts of a pass, on the threads of
// xparallel_pieces, each part taken by the next thread free for it: a
// thread held off its processor (a busy machine) then delays the pass by
// the part it holds, not by an eighth of the pass. For parts of a few
// hundred microseconds or more; BODY must touch nothing shared that another
// part writes.
template <typename Body>
void
xparallel_claimed_parts (size_t parts, Body body)
{
  if (parts <= 1 || xparallel_thread_count () < 2)
    {
      for (size_t part = 0; part < parts; part++)
        body (part);
      return;
    }
  std::atomic<size_t> next = 0;
  xparallel_pieces (parts, 1, [&] (size_t, size_t, size_t) {
    for (size_t part; (part = next.fetch_add (1, std::memory_order_relaxed)) < parts;)
      body (part);
  });
}

// The same, for a pass that its caller may start while another pass holds
// the helper threads: from the DELIVER of an xparallel_ordered_pieces pass,
// say, whose helpers then mostly wait for it. It runs on a second set of
// helpers, kept like the first, when the first is taken, and on its caller
// alone only when both are. Meant for a few short passes on the critical
// path (growing a big table while its entries arrive): the two sets may
// then share the processors for a moment.
void xparallel_pieces_beside (size_t count, size_t min_piece,
                              const std::function<void (size_t, size_t, size_t)> &body);

// While one lives, the passes that its thread starts run on the second set
// of helpers (on the thread alone when that set is taken), never on the
// first: for a thread of its own that works beside the caller's passes,
// which keep the first set.
class xparallel_second_set
{
public:
  xparallel_second_set ();
  ~xparallel_second_set ();
  xparallel_second_set (const xparallel_second_set &) = delete;
  xparallel_second_set &operator= (const xparallel_second_set &) = delete;

private:
  bool was_;
};

// How many slots xparallel_ordered_pieces hands out for COUNT items in
// pieces of PIECE_SIZE: a few for each thread it runs, fewer when there are
// fewer pieces; at least 1.
size_t xparallel_ordered_slot_count (size_t count, size_t piece_size);

// Runs PRODUCE (slot, begin, end) for the pieces of PIECE_SIZE items (the
// last one shorter) of [0, COUNT), on the caller and on the helper threads
// that xparallel_pieces uses (or on the caller alone, as there), and
// DELIVER (slot, begin, end) on the caller for each piece produced, strictly
// in piece order. A piece holds its slot, a number below
// xparallel_ordered_slot_count, from the start of its PRODUCE to the end of
// its DELIVER and no other piece holds it meanwhile: a caller keeps one
// buffer per slot and so reuses a few buffers for the whole pass. PRODUCE
// returns false to stop: the pieces before that one are still delivered,
// none after it. Returns the end of the last piece delivered (COUNT when
// all were), from where a caller can finish the pass another way. PRODUCE
// must touch nothing shared that another piece writes.
size_t xparallel_ordered_pieces (size_t count, size_t piece_size,
                                 const std::function<bool (size_t, size_t, size_t)> &produce,
                                 const std::function<void (size_t, size_t, size_t)> &deliver);

// Work a slot of xparallel_ordered_pieces is left owing once its piece is
// delivered (its text or records copied into their place), done by
// whichever thread comes to it first: the one that next produces into the
// slot, or another that cannot wait for that.
class xparallel_owed_work
{
public:
  // The work is owed; what was written before is seen by the thread that
  // does it.
  void owe (std::memory_order order = std::memory_order_release) { state_.store (waiting, order); }
  bool owed () const { return state_.load (std::memory_order_acquire) != none; }
  // Does WORK if it is owed and no other thread has taken it; once this
  // returns, the work is done, here or by the thread that took it.
  template <typename Work>
  void
  settle (Work &&work)
  {
    uint32_t state = waiting;
    if (!state_.compare_exchange_strong (state, taken, std::memory_order_acquire))
      {
        if (state == taken)
          wait_for_taker ();
        return;
      }
    work ();
    state_.store (none, std::memory_order_release);
  }

private:
  static constexpr uint32_t none = 0, waiting = 1, taken = 2;
  void wait_for_taker ();
  std::atomic<uint32_t> state_ {none};
};

// Sorts [FIRST, FIRST + COUNT) by LESS as std::stable_sort does (equal
// items keep their order, so the result is the same whatever the threads):
// runs of at least MIN_PIECE items are sorted on the threads of
// xparallel_pieces, then neighbouring runs merged, the merges of one round
// side by side.
template <typename T, typename Less>
void
xparallel_stable_sort (T *first, size_t count, size_t min_piece, Less less)
{
  size_t pieces = xparallel_piece_count (count, min_piece);
  if (pieces <= 1)
    {
      std::stable_sort (first, first + count, less);
      return;
    }
  std::vector<size_t> bounds (pieces + 1);
  for (size_t piece = 0; piece <= pieces; piece++)
    bounds[piece] = count / pieces * piece + (count % pieces) * piece / pieces;
  xparallel_pieces (pieces, 1, [&] (size_t, size_t begin, size_t end) {
    for (size_t piece = begin; piece < end; piece++)
      std::stable_sort (first + bounds[piece], first + bounds[piece + 1], less);
  });
  // Each round merges runs 2k and 2k + 1; the bounds left are every other.
  while (bounds.size () > 2)
    {
      size_t runs = bounds.size () - 1;
      size_t pairs = runs / 2;
      xparallel_pieces (pairs, 1, [&] (size_t, size_t begin, size_t end) {
        for (size_t pair = begin; pair < end; pair++)
          std::inplace_merge (first + bounds[2 * pair], first + bounds[2 * pair + 1], first + bounds[2 * pair + 2],
                              less);
      });
      std::vector<size_t> next;
      for (size_t i = 0; i < bounds.size (); i += 2)
        next.push_back (bounds[i]);
      if (runs % 2 == 1)
        next.push_back (bounds.back ());
      bounds = std::move (next);
    }
}

// Turns COUNTS, the items each of PIECES pieces deals into each of BUCKETS
// buckets (COUNTS[piece * BUCKETS + bucket]), into the place where each
// piece's first item of each bucket goes: the buckets one after the other,
// a bucket's items by piece in order. BEGIN (BUCKETS + 1 places) gets
// where each bucket starts and, last, the total.
template <typename N>
void
xparallel_deal_places (N *counts, size_t pieces, size_t buckets, N *begin)
{
  N total = 0;
  for (size_t b = 0; b < buckets; b++)
    {
      begin[b] = total;
      for (size_t piece = 0; piece < pieces; piece++)
        {
          N n = counts[piece * buckets + b];
          counts[piece * buckets + b] = total;
          total += n;
        }
    }
  begin[buckets] = total;
}

// Deals [FIRST, FIRST + COUNT), in order, into BUCKETS_PER_PIECE buckets
// for each of the pieces xparallel_piece_count gives (at least two; at most
// 256 buckets in all) by bounds drawn from an even sample of the items
// (equal items go to one bucket), and puts the buckets one after the other
// into DEALT, room for COUNT items. BUCKET_BEGIN gets where each bucket
// begins there, and where the last ends; returns the number of buckets.
template <typename T, typename Less>
size_t
xparallel_deal_into_buckets (const T *first, size_t count, size_t min_piece, size_t buckets_per_piece, Less less,
                             T *dealt, std::vector<size_t> &bucket_begin)
{
  size_t pieces = xparallel_piece_count (count, min_piece);
  size_t buckets = pieces * buckets_per_piece;
  constexpr size_t samples_per_bucket = 32;
  size_t samples = buckets * samples_per_bucket;
  std::vector<T> sample;
  sample.reserve (samples);
  for (size_t i = 0; i < samples; i++)
    sample.push_back (first[count / samples * i]);
  std::stable_sort (sample.begin (), sample.end (), less);
  // Bucket B holds the items from bound B - 1 up to (not with) bound B.
  std::vector<T> bounds;
  for (size_t b = 1; b < buckets; b++)
    bounds.push_back (sample[b * samples_per_bucket]);
  std::vector<unsigned char> bucket_of (count);
  // counts[piece * buckets + bucket]: the items of a piece in a bucket;
  // then where they go.
  std::vector<size_t> counts (pieces * buckets);
  xparallel_pieces (count, min_piece, [&] (size_t piece, size_t begin, size_t end) {
    size_t *mine = &counts[piece * buckets];
    for (size_t i = begin; i < end; i++)
      {
        size_t b = (size_t) (std::upper_bound (bounds.begin (), bounds.end (), first[i], less) - bounds.begin ());
        bucket_of[i] = (unsigned char) b;
        mine[b]++;
      }
  });
  bucket_begin.assign (buckets + 1, 0);
  xparallel_deal_places (counts.data (), pieces, buckets, bucket_begin.data ());
  xparallel_pieces (count, min_piece, [&] (size_t piece, size_t begin, size_t end) {
    size_t *at = &counts[piece * buckets];
    for (size_t i = begin; i < end; i++)
      dealt[at[bucket_of[i]]++] = first[i];
  });
  return buckets;
}

// Sorts [FIRST, FIRST + COUNT) by LESS as std::stable_sort does, with no
// merge left to one thread at the end: the items are dealt, in order, into
// one bucket per piece (see xparallel_deal_into_buckets), the buckets are
// put back one after the other and each is sorted on its own thread. It
// takes room for a copy of the items (T copyable, and trivially made, as
// plain records are) besides what the buckets' sorts take; the result is
// the same whatever the threads.
template <typename T, typename Less>
void
xparallel_stable_sort_dealt (T *first, size_t count, size_t min_piece, Less less)
{
  if (xparallel_piece_count (count, min_piece) <= 1)
    {
      std::stable_sort (first, first + count, less);
      return;
    }
  std::vector<size_t> bucket_begin;
  size_t buckets;
  {
    std::unique_ptr<T[]> dealt = std::make_unique_for_overwrite<T[]> (count);
    buckets = xparallel_deal_into_buckets (first, count, min_piece, 1, less, dealt.get (), bucket_begin);
    xparallel_pieces (count, min_piece, [&] (size_t, size_t begin, size_t end) {
      std::copy (dealt.get () + begin, dealt.get () + end, first + begin);
    });
  }
  xparallel_pieces (buckets, 1, [&] (size_t, size_t begin, size_t end) {
    for (size_t b = begin; b < end; b++)
      std::stable_sort (first + bucket_begin[b], first + bucket_begin[b + 1], less);
  });
}

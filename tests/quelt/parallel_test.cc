#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

TEST (parallel, piece_count_follows_the_size)
{
  EXPECT_EQ (xparallel_piece_count (0, 100), 1u);
  EXPECT_EQ (xparallel_piece_count (99, 100), 1u);
  EXPECT_EQ (xparallel_piece_count (1000, 0), xparallel_piece_count (1000, 1));
  size_t many = xparallel_piece_count (1000000, 1);
  EXPECT_GE (many, 1u);
  EXPECT_LE (many, 8u);
  EXPECT_LE (xparallel_piece_count (250, 100), 2u);
}

// Every item is visited once, by the piece whose range holds it, and the
// ranges follow one another in piece order.
TEST (parallel, pieces_cover_every_item_once)
{
  for (size_t count : {0u, 1u, 7u, 100u, 1001u, 65537u})
    {
      std::vector<std::atomic<int>> seen (count);
      std::mutex lock;
      std::vector<std::pair<size_t, size_t>> ranges (xparallel_piece_count (count, 10));
      xparallel_pieces (count, 10, [&] (size_t piece, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
          seen[i]++;
        std::lock_guard<std::mutex> hold (lock);
        ranges.at (piece) = {begin, end};
      });
      for (size_t i = 0; i < count; i++)
        EXPECT_EQ (seen[i].load (), 1) << count << " " << i;
      size_t next = 0;
      for (auto [begin, end] : ranges)
        {
          EXPECT_EQ (begin, next);
          EXPECT_LE (begin, end);
          next = end;
        }
      EXPECT_EQ (next, count);
    }
}

// A pass too small to split runs on the caller's own thread.
TEST (parallel, small_pass_stays_on_the_caller)
{
  std::thread::id caller = std::this_thread::get_id ();
  std::thread::id ran;
  xparallel_pieces (5, 100, [&] (size_t, size_t, size_t) { ran = std::this_thread::get_id (); });
  EXPECT_EQ (ran, caller);
}

// Ordered pieces: every piece delivered once, in order, with the slot it was
// produced in, no slot held by two pieces at once, and a pass stopped by a
// piece that fails delivers exactly the pieces before it.
TEST (parallel, ordered_pieces_deliver_in_order_with_their_slots)
{
  struct pass
  {
    size_t count;
    size_t piece_size;
    size_t fail_at;  // the first item of the piece that fails, or none
  };
  constexpr size_t none = SIZE_MAX;
  const pass passes[] = {
    {0, 10, none},   {1, 10, none},  {10, 10, none},  {11, 10, none},  {5000, 7, none},
    {5000, 1, none}, {64, 0, none},  {5000, 7, 0},    {5000, 7, 2499}, {5000, 7, 4998},
  };
  for (const pass &p : passes)
    {
      size_t piece_size = p.piece_size == 0 ? 1 : p.piece_size;
      size_t slots = xparallel_ordered_slot_count (p.count, p.piece_size);
      ASSERT_GE (slots, 1u);
      std::vector<std::atomic<size_t>> holder (slots);
      for (auto &h : holder)
        h = none;
      std::vector<size_t> produced_in (p.count / piece_size + 1, none);
      std::atomic<bool> clash = false;
      std::vector<std::pair<size_t, size_t>> delivered;
      size_t end = xparallel_ordered_pieces (
          p.count, p.piece_size,
          [&] (size_t slot, size_t begin, size_t end) {
            size_t piece = begin / piece_size;
            size_t free = none;
            if (slot >= slots || !holder[slot].compare_exchange_strong (free, piece))
              {
                clash = true;
                return true;
              }
            // Pieces finish out of order: a later one often before an earlier.
            if (piece % 3 == 0)
              std::this_thread::sleep_for (std::chrono::microseconds (50));
            produced_in.at (piece) = slot;
            return !(begin <= p.fail_at && p.fail_at < end);
          },
          [&] (size_t slot, size_t begin, size_t end) {
            size_t piece = begin / piece_size;
            if (slot >= slots || holder[slot].load () != piece || produced_in.at (piece) != slot)
              clash = true;
            delivered.emplace_back (begin, end);
            holder[slot] = none;
          });
      std::string what = std::to_string (p.count) + "/" + std::to_string (p.piece_size);
      EXPECT_FALSE (clash) << what;
      size_t expected_end = p.fail_at == none ? p.count : p.fail_at / piece_size * piece_size;
      EXPECT_EQ (end, expected_end) << what;
      size_t next = 0;
      for (auto [begin, end] : delivered)
        {
          EXPECT_EQ (begin, next) << what;
          EXPECT_GT (end, begin) << what;
          EXPECT_LE (end - begin, piece_size) << what;
          next = end;
        }
      EXPECT_EQ (next, expected_end) << what;
    }
}

// The helper threads serve one pass at a time. A pass started from inside a
// piece, or on another thread while a pass holds them, must still cover its
// items (on its own caller) rather than wait for helpers that are busy or
// that wait for it; and a pass whose helpers are all held up finishes on its
// caller.
TEST (parallel, passes_inside_and_beside_a_pass_finish)
{
  constexpr size_t outer_count = 64, inner_count = 5000;
  std::vector<std::atomic<int>> outer_seen (outer_count);
  std::vector<std::vector<std::atomic<int>>> inner_seen (outer_count);
  for (auto &seen : inner_seen)
    seen = std::vector<std::atomic<int>> (inner_count);
  std::atomic<size_t> ordered_total = 0;
  xparallel_pieces (outer_count, 1, [&] (size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      {
        outer_seen[i]++;
        xparallel_pieces (inner_count, 10, [&] (size_t, size_t b, size_t e) {
          for (size_t j = b; j < e; j++)
            inner_seen[i][j]++;
        });
        size_t delivered = 0;
        xparallel_ordered_pieces (
            inner_count, 7, [] (size_t, size_t, size_t) { return true; },
            [&] (size_t, size_t b, size_t e) {
              if (b == delivered)
                delivered = e;
            });
        ordered_total += delivered;
      }
  });
  for (size_t i = 0; i < outer_count; i++)
    {
      EXPECT_EQ (outer_seen[i].load (), 1) << i;
      for (size_t j = 0; j < inner_count; j++)
        ASSERT_EQ (inner_seen[i][j].load (), 1) << i << " " << j;
    }
  EXPECT_EQ (ordered_total.load (), outer_count * inner_count);

  // A pass whose pieces wait until the pass beside it is done: if that one
  // waited for helpers, neither would finish.
  std::atomic<bool> beside_done = false;
  std::atomic<size_t> held_pieces = 0;
  std::thread holder ([&] {
    xparallel_pieces (1000, 1, [&] (size_t, size_t, size_t) {
      held_pieces++;
      while (!beside_done)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    });
  });
  while (held_pieces == 0)
    std::this_thread::sleep_for (std::chrono::microseconds (100));
  std::vector<std::atomic<int>> seen (100000);
  xparallel_pieces (seen.size (), 10, [&] (size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      seen[i]++;
  });
  beside_done = true;
  holder.join ();
  EXPECT_EQ (held_pieces.load (), xparallel_piece_count (1000, 1));
  EXPECT_TRUE (std::all_of (seen.begin (), seen.end (), [] (const std::atomic<int> &n) { return n.load () == 1; }));
}

// While an ordered pass's delivery holds the helpers, a pass started from
// it runs on its caller alone, but one that may go beside gets helpers of
// its own; both cover their items once, delivery after delivery.
TEST (parallel, pass_beside_an_ordered_pass_gets_helpers)
{
  xparallel_set_thread_limit (4);
  constexpr size_t count = 20000, deliveries = 6;
  std::vector<std::atomic<int>> plain_seen (count), beside_seen (count);
  std::set<std::thread::id> plain_threads, beside_threads;
  std::mutex lock;
  xparallel_ordered_pieces (
    deliveries, 1, [] (size_t, size_t, size_t) { return true; },
    [&] (size_t, size_t, size_t) {
      xparallel_pieces (count, 10, [&] (size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
          plain_seen[i]++;
        std::lock_guard<std::mutex> hold (lock);
        plain_threads.insert (std::this_thread::get_id ());
      });
      // Each piece waits (a while at most) for a second thread to come.
      std::atomic<size_t> entered = 0;
      xparallel_pieces_beside (count, 10, [&] (size_t, size_t begin, size_t end) {
        entered++;
        {
          std::lock_guard<std::mutex> hold (lock);
          beside_threads.insert (std::this_thread::get_id ());
        }
        auto give_up = std::chrono::steady_clock::now () + std::chrono::seconds (5);
        while (entered < 2 && std::chrono::steady_clock::now () < give_up)
          std::this_thread::sleep_for (std::chrono::microseconds (50));
        for (size_t i = begin; i < end; i++)
          beside_seen[i]++;
      });
    });
  xparallel_set_thread_limit (0);
  EXPECT_EQ (plain_threads, std::set<std::thread::id> {std::this_thread::get_id ()});
  EXPECT_GT (beside_threads.size (), 1u);
  for (size_t i = 0; i < count; i++)
    {
      ASSERT_EQ (plain_seen[i].load (), (int) deliveries) << i;
      ASSERT_EQ (beside_seen[i].load (), (int) deliveries) << i;
    }
}

// A thread working on the second set leaves the first to the caller: a
// pass the caller starts while the thread's pass runs still gets helpers,
// none of them the thread's; both cover their items once.
TEST (parallel, second_set_leaves_the_first_to_the_caller)
{
  xparallel_set_thread_limit (4);
  constexpr size_t count = 20000;
  std::vector<std::atomic<int>> own_seen (count), caller_seen (count);
  std::set<std::thread::id> own_threads, caller_threads;
  std::mutex lock;
  std::atomic<bool> caller_done = false;
  std::atomic<size_t> own_entered = 0;
  auto give_up = [] { return std::chrono::steady_clock::now () + std::chrono::seconds (5); };
  std::thread own ([&] {
    xparallel_second_set second;
    xparallel_pieces (count, 10, [&] (size_t, size_t begin, size_t end) {
      own_entered++;
      {
        std::lock_guard<std::mutex> hold (lock);
        own_threads.insert (std::this_thread::get_id ());
      }
      // Held until the caller's pass is over (a while at most).
      auto until = give_up ();
      while (!caller_done && std::chrono::steady_clock::now () < until)
        std::this_thread::sleep_for (std::chrono::microseconds (50));
      for (size_t i = begin; i < end; i++)
        own_seen[i]++;
    });
  });
  while (own_entered == 0)
    std::this_thread::sleep_for (std::chrono::microseconds (50));
  std::atomic<size_t> entered = 0;
  xparallel_pieces (count, 10, [&] (size_t, size_t begin, size_t end) {
    entered++;
    {
      std::lock_guard<std::mutex> hold (lock);
      caller_threads.insert (std::this_thread::get_id ());
    }
    auto until = give_up ();
    while (entered < 2 && std::chrono::steady_clock::now () < until)
      std::this_thread::sleep_for (std::chrono::microseconds (50));
    for (size_t i = begin; i < end; i++)
      caller_seen[i]++;
  });
  caller_done = true;
  own.join ();
  xparallel_set_thread_limit (0);
  EXPECT_GT (caller_threads.size (), 1u);
  EXPECT_GT (own_threads.size (), 1u);
  for (std::thread::id id : own_threads)
    EXPECT_EQ (caller_threads.count (id), 0u);
  for (size_t i = 0; i < count; i++)
    {
      ASSERT_EQ (own_seen[i].load (), 1) << i;
      ASSERT_EQ (caller_seen[i].load (), 1) << i;
    }
}

// Many short passes in a row: a helper that wakes late must not run a pass
// that has already returned (whose body is gone) or take a piece twice.
TEST (parallel, short_passes_in_a_row_each_cover_their_items)
{
  for (unsigned round = 0; round < 2000; round++)
    {
      size_t count = 16 + round % 50;
      std::vector<int> seen (count);
      std::atomic<int> ran = 0;
      xparallel_pieces (count, 2, [&] (size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++)
          seen[i]++;
        ran++;
      });
      ASSERT_EQ (size_t (ran.load ()), xparallel_piece_count (count, 2)) << round;
      ASSERT_TRUE (std::all_of (seen.begin (), seen.end (), [] (int n) { return n == 1; })) << round;
    }
}

// A set limit decides the threads whatever the machine has: one keeps
// every pass on its caller, more than the processors still runs that many
// (so that outputs made with one thread and with several can be compared
// on any machine), and 0 goes back to the machine's count.
TEST (parallel, thread_limit_decides_the_threads)
{
  size_t machine = xparallel_thread_count ();
  EXPECT_GE (machine, 1u);

  xparallel_set_thread_limit (1);
  EXPECT_EQ (xparallel_thread_count (), 1u);
  EXPECT_EQ (xparallel_piece_count (1000000, 1), 1u);
  std::set<std::thread::id> threads;
  std::mutex lock;
  xparallel_ordered_pieces (
    1000, 10,
    [&] (size_t, size_t, size_t) {
      std::lock_guard<std::mutex> hold (lock);
      threads.insert (std::this_thread::get_id ());
      return true;
    },
    [] (size_t, size_t, size_t) {});
  EXPECT_EQ (threads, std::set<std::thread::id> {std::this_thread::get_id ()});

  xparallel_set_thread_limit (3);
  EXPECT_EQ (xparallel_thread_count (), 3u);
  EXPECT_EQ (xparallel_piece_count (1000000, 1), 3u);
  EXPECT_EQ (xparallel_ordered_slot_count (1000000, 10), 9u);
  std::vector<std::atomic<int>> seen (30000);
  xparallel_pieces (seen.size (), 1, [&] (size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      seen[i]++;
  });
  EXPECT_TRUE (std::all_of (seen.begin (), seen.end (), [] (const std::atomic<int> &n) { return n.load () == 1; }));

  xparallel_set_thread_limit (100);
  EXPECT_EQ (xparallel_thread_count (), 8u);

  xparallel_set_thread_limit (0);
  EXPECT_EQ (xparallel_thread_count (), machine);
}

// The split sorts give std::stable_sort's order, equal keys in their first
// order, for every thread count and for runs that do not halve evenly; the
// dealt one also for keys that are mostly one value (one bucket holds
// nearly all) and for keys already in order or in reverse.
TEST (parallel, stable_sort_matches_the_standard_one)
{
  struct item
  {
    unsigned key;
    size_t first;
    bool operator== (const item &) const = default;
  };
  auto by_key = [] (const item &a, const item &b) { return a.key < b.key; };
  for (int shape = 0; shape < 4; shape++)
    for (size_t threads : {1u, 2u, 3u, 8u})
      for (size_t count : {0u, 1u, 5u, 1000u, 7919u, 100000u})
        {
          xparallel_set_thread_limit (threads);
          std::vector<item> items (count);
          unsigned seed = 12345;
          for (size_t i = 0; i < count; i++)
            {
              seed = seed * 1103515245u + 12345u;
              unsigned random = (seed >> 16) % 97;
              unsigned keys[] = {random, random % 13 == 0 ? random : 7, (unsigned) (i / 3), (unsigned) ((count - i) / 3)};
              items[i] = {keys[shape], i};
            }
          std::vector<item> expected = items;
          std::stable_sort (expected.begin (), expected.end (), by_key);
          std::vector<item> dealt = items;
          xparallel_stable_sort_dealt (dealt.data (), dealt.size (), 100, by_key);
          EXPECT_TRUE (dealt == expected) << "dealt, shape " << shape << ", " << threads << " threads, " << count
                                          << " items";
          if (shape != 0)
            continue;
          xparallel_stable_sort (items.data (), items.size (), 100, by_key);
          EXPECT_TRUE (items == expected) << threads << " threads, " << count << " items";
        }
  xparallel_set_thread_limit (0);
}

// Deliveries much slower than the pieces: the helpers fill every slot and
// park, and must be woken as slots come free (the caller produces a piece
// itself only when the one due is not there). A piece that fails while
// they are parked, or while the caller is parked for it, still ends the
// pass with the pieces before it delivered.
TEST (parallel, parked_helpers_are_woken_for_free_slots)
{
  xparallel_set_thread_limit (4);
  struct pass
  {
    size_t fail_at;      // the piece that fails, or none
    bool slow_produce;   // the failing piece takes long, so the caller waits for it
  };
  constexpr size_t none = SIZE_MAX, count = 120;
  const pass passes[] = {{none, false}, {70, false}, {70, true}, {0, true}, {count - 1, false}};
  std::thread::id caller = std::this_thread::get_id ();
  for (const pass &p : passes)
    {
      size_t slots = xparallel_ordered_slot_count (count, 1);
      std::vector<std::thread::id> producer (count);
      std::vector<size_t> delivered;
      size_t end = xparallel_ordered_pieces (
        count, 1,
        [&] (size_t, size_t begin, size_t) {
          producer[begin] = std::this_thread::get_id ();
          if (begin == p.fail_at && p.slow_produce)
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
          return begin != p.fail_at;
        },
        [&] (size_t, size_t begin, size_t) {
          delivered.push_back (begin);
          std::this_thread::sleep_for (std::chrono::microseconds (300));
        });
      size_t expected = p.fail_at == none ? count : p.fail_at;
      EXPECT_EQ (end, expected) << p.fail_at;
      ASSERT_EQ (delivered.size (), expected) << p.fail_at;
      for (size_t i = 0; i < expected; i++)
        EXPECT_EQ (delivered[i], i);
      // Pieces well past the first slots' worth came from woken helpers.
      if (p.fail_at == none)
        {
          size_t by_helpers = 0;
          for (size_t i = 2 * slots; i < count; i++)
            by_helpers += producer[i] != caller;
          EXPECT_GT (by_helpers, (count - 2 * slots) / 2);
        }
    }
  xparallel_set_thread_limit (0);
}

// Passes far apart, so that the helpers park between them: each pass still
// gets helpers (every piece waits, a while at most, for a second thread).
TEST (parallel, helpers_parked_between_passes_join_the_next)
{
  xparallel_set_thread_limit (4);
  for (int round = 0; round < 5; round++)
    {
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
      std::set<std::thread::id> threads;
      std::mutex lock;
      std::atomic<size_t> entered = 0;
      xparallel_pieces (4, 1, [&] (size_t, size_t, size_t) {
        entered++;
        {
          std::lock_guard<std::mutex> hold (lock);
          threads.insert (std::this_thread::get_id ());
        }
        auto give_up = std::chrono::steady_clock::now () + std::chrono::seconds (5);
        while (entered < 2 && std::chrono::steady_clock::now () < give_up)
          std::this_thread::sleep_for (std::chrono::microseconds (50));
      });
      EXPECT_GT (threads.size (), 1u) << round;
    }
  xparallel_set_thread_limit (0);
}

// Ordered passes in a row, some stopped early, and one inside another's
// pieces and deliveries (run on its caller alone): a helper still spinning
// after one pass must not take a piece of the next twice or miss one.
TEST (parallel, ordered_passes_in_a_row_and_inside_one_another)
{
  for (unsigned round = 0; round < 1000; round++)
    {
      size_t count = 8 + round % 40;
      size_t fail_at = round % 5 == 0 ? round % count : SIZE_MAX;
      std::vector<std::atomic<int>> produced (count);
      size_t next = 0;
      bool in_order = true;
      size_t end = xparallel_ordered_pieces (
        count, 1,
        [&] (size_t, size_t begin, size_t) {
          produced[begin]++;
          return begin != fail_at;
        },
        [&] (size_t, size_t begin, size_t) {
          in_order &= begin == next;
          next = begin + 1;
        });
      ASSERT_EQ (end, fail_at == SIZE_MAX ? count : fail_at) << round;
      ASSERT_TRUE (in_order) << round;
      for (size_t i = 0; i < end; i++)
        ASSERT_EQ (produced[i].load (), 1) << round << " " << i;
    }

  constexpr size_t outer = 40, inner = 300;
  std::atomic<size_t> inner_total = 0;
  size_t delivered_total = 0;
  auto inner_pass = [&] {
    size_t got = 0;
    return xparallel_ordered_pieces (
             inner, 7, [] (size_t, size_t, size_t) { return true; },
             [&] (size_t, size_t begin, size_t end) {
               if (begin == got)
                 got = end;
             })
           == inner && got == inner;
  };
  size_t end = xparallel_ordered_pieces (
    outer, 1,
    [&] (size_t, size_t, size_t) {
      inner_total += inner_pass ();
      return true;
    },
    [&] (size_t, size_t, size_t) { delivered_total += inner_pass (); });
  EXPECT_EQ (end, outer);
  EXPECT_EQ (inner_total.load (), outer);
  EXPECT_EQ (delivered_total, outer);
}

// Claimed parts: every part run once, whatever the threads, the pass inside
// another pass too (on its caller alone there); a pass the size of one
// piece stays on the caller.
TEST (parallel, claimed_parts_each_run_once)
{
  for (size_t parts : {0u, 1u, 2u, 9u, 64u, 1000u})
    {
      std::vector<std::atomic<int>> ran (parts);
      xparallel_claimed_parts (parts, [&] (size_t part) { ran.at (part)++; });
      for (size_t p = 0; p < parts; p++)
        EXPECT_EQ (ran[p].load (), 1) << parts << " parts, part " << p;
    }
  std::vector<std::atomic<int>> inner (8 * 50);
  xparallel_pieces (8, 1, [&] (size_t piece, size_t, size_t) {
    xparallel_claimed_parts (50, [&] (size_t part) { inner.at (piece * 50 + part)++; });
  });
  for (size_t i = 0; i < inner.size (); i++)
    EXPECT_EQ (inner[i].load (), 1) << i;
  EXPECT_EQ (xparallel_part_count (99, 100), 1u);
  EXPECT_EQ (xparallel_part_end (0, 1, 99, 100), 99u);
  if (xparallel_piece_count (1000, 100) > 1)
    {
      EXPECT_EQ (xparallel_part_count (1000, 100), 10u);
      EXPECT_EQ (xparallel_part_count (1001, 100), 11u);
      EXPECT_EQ (xparallel_part_end (10, 11, 1001, 100), 1001u);
      EXPECT_EQ (xparallel_part_end (3, 11, 1001, 100), 400u);
    }
  std::thread::id caller = std::this_thread::get_id ();
  std::atomic<bool> elsewhere = false;
  xparallel_claimed_parts (xparallel_part_count (150, 100), [&] (size_t) {
    if (std::this_thread::get_id () != caller)
      elsewhere = true;
  });
  EXPECT_FALSE (elsewhere.load ());
}

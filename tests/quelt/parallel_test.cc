#include "parallel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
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

// Splitting a pass among threads, started for the pass and joined at its
// end: the passes that use this run once or twice per process, so a pool
// kept alive would only cost.
#include "parallel.h"

#include <sched.h>
#include <thread>
#include <vector>

namespace
{
constexpr size_t most_pieces = 8;

// The processors this process may run on, counted once.
size_t
usable_processors ()
{
  static const size_t count = [] {
    cpu_set_t set;
    if (sched_getaffinity (0, sizeof set, &set) == 0)
      {
        int n = CPU_COUNT (&set);
        if (n > 0)
          return static_cast<size_t> (n);
      }
    unsigned n = std::thread::hardware_concurrency ();
    return n > 0 ? static_cast<size_t> (n) : size_t (1);
  }();
  return count;
}
}  // namespace

size_t
xparallel_piece_count (size_t count, size_t min_piece)
{
  if (min_piece == 0)
    min_piece = 1;
  size_t pieces = usable_processors ();
  if (pieces > most_pieces)
    pieces = most_pieces;
  size_t by_size = count / min_piece;
  if (pieces > by_size)
    pieces = by_size;
  return pieces == 0 ? 1 : pieces;
}

void
xparallel_pieces (size_t count, size_t min_piece, const std::function<void (size_t, size_t, size_t)> &body)
{
  size_t pieces = xparallel_piece_count (count, min_piece);
  auto begin_of = [&] (size_t piece) { return count / pieces * piece + (count % pieces) * piece / pieces; };
  std::vector<std::thread> helpers;
  std::vector<size_t> left_over;
  for (size_t piece = 1; piece < pieces; piece++)
    try
      {
        helpers.emplace_back (body, piece, begin_of (piece), begin_of (piece + 1));
      }
    catch (...)
      {
        left_over.push_back (piece);
      }
  body (0, 0, begin_of (1));
  for (size_t piece : left_over)
    body (piece, begin_of (piece), begin_of (piece + 1));
  for (std::thread &helper : helpers)
    helper.join ();
}

// One big pass over many independent items, split among the machine's
// processors: the few passes whose inputs can hold hundreds of thousands
// of items (symbol tables being read or listed) would otherwise keep one
// processor busy while the others idle.
#pragma once

#include <cstddef>
#include <functional>

// How many pieces xparallel_pieces cuts COUNT items into: one per usable
// processor (at most 8), each of MIN_PIECE items at least; 1 when the count
// is too small to be worth a thread.
size_t xparallel_piece_count (size_t count, size_t min_piece);

// Runs BODY (piece, begin, end) for each of the xparallel_piece_count
// pieces of [0, COUNT): consecutive ranges, numbered in order. The caller
// runs piece 0 while helper threads run the others, and it returns when all
// are done; a piece whose thread cannot be started runs on the caller. BODY
// must touch nothing shared that another piece writes.
void xparallel_pieces (size_t count, size_t min_piece, const std::function<void (size_t, size_t, size_t)> &body);

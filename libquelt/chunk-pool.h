// The shared pool of small chunks: 4 KiB slots carved from blocks that ask
// the system for large pages, kept for reuse when given back. Object arenas
// and chunk stacks take their ordinary chunks from it.
#pragma once

#include <atomic>
#include <cstddef>

constexpr size_t CHUNK_POOL_SLOT = 4096;
// The blocks the slots are carved from.
constexpr size_t CHUNK_POOL_BLOCK = size_t (2) << 20;

// A block of SIZE bytes (at most CHUNK_POOL_SLOT), or null when no memory is
// left. Safe to call from several threads.
[[nodiscard]] void *chunk_pool_take (size_t size);
// Gives back a block from chunk_pool_take for reuse.
void chunk_pool_give (void *block);
// Gives back COUNT blocks from chunk_pool_take (BLOCKS is reordered), and
// the whole pages of adjacent ones to the system at once: memory a run no
// longer needs stops counting against it even when nothing takes the slots
// again.
void chunk_pool_give_back (void **blocks, size_t count);
// Gives back the blocks made ahead for a run that takes many, whose pages
// are in already: for where a run is done taking many (a link's tables
// made), so that they no longer count against it. Making blocks ahead
// starts again once a couple more are taken.
void chunk_pool_give_back_made_ahead ();
// A whole block of CHUNK_POOL_BLOCK bytes, all zeros, whose pages are in:
// one made ahead for a run that takes many; null when none is ready (the
// caller then allocates as it would). For a table of up to a block, whose
// new pages would each cost its first writer a trap. Safe to call from
// several threads.
[[nodiscard]] void *chunk_pool_take_ready_block ();
// Gives back a block from chunk_pool_take_ready_block: its slots, in memory
// that is in already, then serve chunk_pool_take before new ones.
void chunk_pool_give_block (void *block);
// How much processor time the first touch of a block made ahead may take
// before more threads make blocks side by side (memory the system is slow
// to bring in). Tests set it to 0 to have them all at work.
extern std::atomic<long> chunk_pool_slow_block_nanoseconds;

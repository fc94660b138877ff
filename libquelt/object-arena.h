// Object arena: many small blocks freed together, or released back to a
// given block. Every open object file and many link tables keep one.
#pragma once

#include <cstddef>
#include <cstdint>

struct object_arena_chunk
{
  object_arena_chunk *previous;
  // Null for a shared chunk; for a chunk that holds one big object, the
  // arena's next-free position when that object was made; a tag of its own
  // for a small first chunk.
  char *big_object_mark;
};

struct object_arena
{
  char *next_free;
  uint32_t bytes_left;
  // The size of the first chunk when it is a small one of its own (0: a
  // shared chunk like the others).
  uint32_t first_chunk_size;
  object_arena_chunk *newest;
};

constexpr size_t OBJECT_ARENA_CHUNK_SIZE = 4064;
constexpr size_t OBJECT_ARENA_HEADER_SIZE = sizeof (object_arena_chunk);
constexpr size_t OBJECT_ARENA_CHUNK_USABLE = OBJECT_ARENA_CHUNK_SIZE - OBJECT_ARENA_HEADER_SIZE;
// A request at least this big that does not fit gets a chunk of its own.
constexpr size_t OBJECT_ARENA_BIG_OBJECT = 512;

// A new arena holds no memory until its first request.
[[nodiscard]] object_arena *object_arena_create ();
// The same for an arena that usually stays small (an archive member's, of
// which a process may hold hundreds of thousands): its first chunk is a
// small one, later chunks are as usual.
constexpr size_t OBJECT_ARENA_SMALL_FIRST_CHUNK = 256;
[[nodiscard]] object_arena *object_arena_create_small ();
[[nodiscard]] void *object_arena_alloc (object_arena *arena, size_t size);
// The same, cleared to zeros.
[[nodiscard]] void *object_arena_alloc_zeroed (object_arena *arena, size_t size);
void object_arena_free (object_arena *arena);
// The same for an arena that held much: its chunks' pages go back to the
// system at once rather than waiting in the pool for a later arena.
void object_arena_free_pages (object_arena *arena);
void object_arena_release_to (object_arena *arena, void *block);
// Gives FROM's chunks to ARENA, which then goes on where FROM was, with its
// own chunks under FROM's: the blocks of both live until ARENA is freed (a
// release to one of ARENA's earlier blocks would let FROM's go too). FROM
// is freed. The walk is over FROM's chunks: for arenas filled on other
// threads whose blocks outlive them, given to the arena that keeps them.
void object_arena_adopt (object_arena *arena, object_arena *from);

// The fast path: a pointer bump when the current chunk has room.
[[nodiscard]] inline void *
object_arena_new (object_arena *arena, size_t size)
{
  size_t n = ((size == 0 ? 1 : size) + 7) & ~size_t (7);
  if (n != 0 && n <= arena->bytes_left)
    {
      void *block = arena->next_free;
      arena->next_free += n;
      arena->bytes_left -= n;
      return block;
    }
  return object_arena_alloc (arena, size);
}

// The same for a block that starts at a multiple of ALIGNMENT (a power of
// two, at least eight): records a walk reads whole then take the fewest
// cache lines. A new chunk's body is not aligned, so the block is found
// inside a larger one there.
[[nodiscard]] inline void *
object_arena_new_aligned (object_arena *arena, size_t size, size_t alignment)
{
  size_t pad = (size_t) (-reinterpret_cast<uintptr_t> (arena->next_free)) & (alignment - 1);
  size_t n = ((size == 0 ? 1 : size) + 7) & ~size_t (7);
  if (n != 0 && n <= arena->bytes_left && pad <= arena->bytes_left - n)
    {
      arena->next_free += pad;
      arena->bytes_left -= (uint32_t) pad;
      return object_arena_new (arena, size);
    }
  if (size > SIZE_MAX - alignment)
    return nullptr;
  size_t padded = size + alignment - 8;
  char *block = static_cast<char *> (object_arena_alloc (arena, padded));
  if (block == nullptr)
    return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t> (block);
  char *aligned = block + (((at + alignment - 1) & ~(uintptr_t) (alignment - 1)) - at);
  // What the block took beyond the aligned one goes back to the chunk when
  // it was the chunk's last (a big block has a chunk of its own).
  char *end = block + ((padded + 7) & ~size_t (7));
  if (arena->next_free == end)
    {
      arena->next_free = aligned + n;
      arena->bytes_left += (uint32_t) (end - (aligned + n));
    }
  return aligned;
}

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
void object_arena_free (object_arena *arena);
void object_arena_release_to (object_arena *arena, void *block);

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

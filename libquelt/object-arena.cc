#include "object-arena.h"

#include <cstdlib>
#include <cstring>

#include "chunk-pool.h"
#include "xmem.h"

namespace
{
// Shared chunks come from the shared pool of small chunks (see chunk-pool.h):
// a link makes hundreds of thousands of them.
static_assert (OBJECT_ARENA_CHUNK_SIZE <= CHUNK_POOL_SLOT);

// The mark of a small first chunk (a shared chunk of its own size): never
// the address of a block, which is what a big object's mark is.
char small_chunk_tag;

bool
is_small (const object_arena_chunk *chunk)
{
  return chunk->big_object_mark == &small_chunk_tag;
}

bool
is_big (const object_arena_chunk *chunk)
{
  return chunk->big_object_mark != nullptr && !is_small (chunk);
}

// Gives back CHUNK, shared or holding one big object.
void
release_chunk (object_arena_chunk *chunk)
{
  if (chunk->big_object_mark != nullptr)
    free (chunk);
  else
    chunk_pool_give (chunk);
}

char *
chunk_start (object_arena_chunk *chunk)
{
  return reinterpret_cast<char *> (chunk);
}

char *
chunk_body (object_arena_chunk *chunk)
{
  return chunk_start (chunk) + OBJECT_ARENA_HEADER_SIZE;
}

char *
shared_chunk_end (object_arena_chunk *chunk)
{
  return chunk_start (chunk) + (is_small (chunk) ? OBJECT_ARENA_SMALL_FIRST_CHUNK : OBJECT_ARENA_CHUNK_SIZE);
}

object_arena_chunk *
new_shared_chunk (object_arena_chunk *previous)
{
  auto *chunk = static_cast<object_arena_chunk *> (chunk_pool_take (OBJECT_ARENA_CHUNK_SIZE));
  if (chunk == nullptr)
    return nullptr;
  chunk->previous = previous;
  chunk->big_object_mark = nullptr;
  return chunk;
}

// Makes CHUNK, a shared chunk, the current one with NEXT as its next free byte.
void
make_current (object_arena *arena, object_arena_chunk *chunk, char *next)
{
  arena->next_free = next;
  arena->bytes_left = uint32_t (shared_chunk_end (chunk) - next);
}
}

// An arena starts without a chunk: an archive's members each have one, and
// most of them are never read.
object_arena *
object_arena_create ()
{
  auto *arena = static_cast<object_arena *> (malloc (sizeof (object_arena)));
  if (arena == nullptr)
    return nullptr;
  arena->newest = nullptr;
  arena->next_free = nullptr;
  arena->bytes_left = 0;
  arena->first_chunk_size = 0;
  return arena;
}

object_arena *
object_arena_create_small ()
{
  object_arena *arena = object_arena_create ();
  if (arena != nullptr)
    arena->first_chunk_size = OBJECT_ARENA_SMALL_FIRST_CHUNK;
  return arena;
}

void *
object_arena_alloc (object_arena *arena, size_t size)
{
  size_t n = ((size == 0 ? 1 : size) + 7) & ~size_t (7);
  if (n + OBJECT_ARENA_HEADER_SIZE < size)
    return nullptr;
  // The first chunk is a shared one, whatever the first request: a big
  // object's chunk remembers the position of the shared one below it.
  if (arena->newest == nullptr)
    {
      object_arena_chunk *first;
      if (arena->first_chunk_size != 0)
        {
          first = static_cast<object_arena_chunk *> (malloc (OBJECT_ARENA_SMALL_FIRST_CHUNK));
          if (first != nullptr)
            {
              first->previous = nullptr;
              first->big_object_mark = &small_chunk_tag;
            }
        }
      else
        first = new_shared_chunk (nullptr);
      if (first == nullptr)
        return nullptr;
      arena->newest = first;
      make_current (arena, first, chunk_body (first));
    }
  if (n <= arena->bytes_left)
    {
      void *block = arena->next_free;
      arena->next_free += n;
      arena->bytes_left -= uint32_t (n);
      return block;
    }
  if (n >= OBJECT_ARENA_BIG_OBJECT)
    {
      auto *chunk = static_cast<object_arena_chunk *> (xmem_alloc_large_pages (n + OBJECT_ARENA_HEADER_SIZE));
      if (chunk == nullptr)
        return nullptr;
      chunk->previous = arena->newest;
      chunk->big_object_mark = arena->next_free;
      arena->newest = chunk;
      return chunk_body (chunk);
    }
  object_arena_chunk *chunk = new_shared_chunk (arena->newest);
  if (chunk == nullptr)
    return nullptr;
  arena->newest = chunk;
  make_current (arena, chunk, chunk_body (chunk) + n);
  return chunk_body (chunk);
}

void *
object_arena_alloc_zeroed (object_arena *arena, size_t size)
{
  size_t n = ((size == 0 ? 1 : size) + 7) & ~size_t (7);
  if (n + OBJECT_ARENA_HEADER_SIZE < size)
    return nullptr;
  // A big object gets its chunk from calloc, which hands out fresh pages
  // as they are: the pages of a large table only become resident as they
  // are written, not all at once when the table is made.
  if (arena->newest != nullptr && n >= OBJECT_ARENA_BIG_OBJECT && n > arena->bytes_left)
    {
      auto *chunk = static_cast<object_arena_chunk *> (calloc (1, n + OBJECT_ARENA_HEADER_SIZE));
      if (chunk == nullptr)
        return nullptr;
      xmem_advise_large_pages (chunk, n + OBJECT_ARENA_HEADER_SIZE);
      chunk->previous = arena->newest;
      chunk->big_object_mark = arena->next_free;
      arena->newest = chunk;
      return chunk_body (chunk);
    }
  void *block = object_arena_alloc (arena, size);
  if (block != nullptr)
    memset (block, 0, n);
  return block;
}

void
object_arena_free_pages (object_arena *arena)
{
  size_t shared = 0;
  for (object_arena_chunk *chunk = arena->newest; chunk != nullptr; chunk = chunk->previous)
    shared += chunk->big_object_mark == nullptr;
  auto *blocks = static_cast<void **> (malloc (shared * sizeof (void *) + 1));
  if (blocks == nullptr)
    {
      object_arena_free (arena);
      return;
    }
  size_t n = 0;
  object_arena_chunk *chunk = arena->newest;
  while (chunk != nullptr)
    {
      object_arena_chunk *previous = chunk->previous;
      if (chunk->big_object_mark == nullptr)
        blocks[n++] = chunk;
      else
        release_chunk (chunk);
      chunk = previous;
    }
  chunk_pool_give_back (blocks, n);
  free (blocks);
  free (arena);
}

void
object_arena_free (object_arena *arena)
{
  object_arena_chunk *chunk = arena->newest;
  while (chunk != nullptr)
    {
      object_arena_chunk *previous = chunk->previous;
      release_chunk (chunk);
      chunk = previous;
    }
  free (arena);
}

void
object_arena_release_to (object_arena *arena, void *block)
{
  char *target = static_cast<char *> (block);
  object_arena_chunk *last_shared = nullptr;
  for (object_arena_chunk *chunk = arena->newest; chunk != nullptr; chunk = chunk->previous)
    {
      if (is_big (chunk))
        {
          if (chunk_body (chunk) == target)
            {
              object_arena_chunk *c = arena->newest;
              while (c != chunk)
                {
                  object_arena_chunk *p = c->previous;
                  release_chunk (c);
                  c = p;
                }
              char *mark = chunk->big_object_mark;
              arena->newest = chunk->previous;
              release_chunk (chunk);
              object_arena_chunk *shared = arena->newest;
              while (is_big (shared))
                shared = shared->previous;
              make_current (arena, shared, mark);
              return;
            }
          continue;
        }
      if (chunk_start (chunk) < target && target < shared_chunk_end (chunk))
        {
          if (chunk != arena->newest)
            {
              object_arena_chunk *c = arena->newest;
              // Every chunk made after the newest shared chunk above this
              // one went after the block.
              if (last_shared != nullptr)
                while (true)
                  {
                    object_arena_chunk *p = c->previous;
                    bool done = c == last_shared;
                    release_chunk (c);
                    c = p;
                    if (done)
                      break;
                  }
              // The remaining newer chunks are big objects made while this
              // chunk was current; keep those whose mark is at or before
              // the block.
              object_arena_chunk *newest_kept = nullptr;
              object_arena_chunk **link = &newest_kept;
              while (c != chunk)
                {
                  object_arena_chunk *p = c->previous;
                  if (c->big_object_mark > target)
                    release_chunk (c);
                  else
                    {
                      *link = c;
                      link = &c->previous;
                    }
                  c = p;
                }
              *link = chunk;
              arena->newest = newest_kept;
            }
          make_current (arena, chunk, target);
          return;
        }
      last_shared = chunk;
    }
  abort ();
}

void
object_arena_adopt (object_arena *arena, object_arena *from)
{
  if (from->newest == nullptr)
    {
      free (from);
      return;
    }
  if (arena->newest == nullptr)
    {
      *arena = *from;
      arena->first_chunk_size = 0;
      free (from);
      return;
    }
  object_arena_chunk *oldest = from->newest;
  while (oldest->previous != nullptr)
    oldest = oldest->previous;
  oldest->previous = arena->newest;
  arena->newest = from->newest;
  arena->next_free = from->next_free;
  arena->bytes_left = from->bytes_left;
  free (from);
}

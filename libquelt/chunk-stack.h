// Chunk stacks: objects carved from large chunks and freed together.
//
// Objects are allocated at the top of the stack. The top object (the growing
// object) can be extended byte by byte until it is finished; finished objects
// never move. Releasing an object frees it and everything allocated after it.
// The linker keeps its statements and the assembler its frags in chunk
// stacks, so the small operations below are inline pointer arithmetic; only
// chunk changes and releases into older chunks go out of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Header at the start of every chunk. The chunk's contents start at the
// first address after the header that is a multiple of the alignment.
struct chunk_stack_chunk
{
  char *limit;               // one past the last byte of the chunk
  chunk_stack_chunk *prev;   // the next older chunk
};

using chunk_stack_alloc_fn = void *(*) (size_t size);
using chunk_stack_free_fn = void (*) (void *chunk);
using chunk_stack_alloc_arg_fn = void *(*) (void *arg, size_t size);
using chunk_stack_free_arg_fn = void (*) (void *arg, void *chunk);

enum : unsigned
{
  CHUNK_STACK_USES_ARG = 0x1,     // the chunk functions take extra_arg first
  CHUNK_STACK_MAYBE_EMPTY = 0x2,  // an empty object may have been finished, or
                                  // chunks were freed: the next chunk change
                                  // must not free the current chunk
};

struct chunk_stack
{
  size_t chunk_size;           // preferred size of a new chunk
  chunk_stack_chunk *chunk;    // current chunk
  char *object_base;           // start of the growing object
  char *next_free;             // end of the growing object
  char *chunk_limit;           // end of the current chunk
  uintptr_t alignment_mask;    // alignment - 1
  union
  {
    chunk_stack_alloc_fn plain;
    chunk_stack_alloc_arg_fn with_arg;
  } chunk_alloc;
  union
  {
    chunk_stack_free_fn plain;
    chunk_stack_free_arg_fn with_arg;
  } chunk_free;
  void *extra_arg;
  unsigned flags;
};

// Called when a chunk cannot be allocated or its size would overflow. It must
// not return; the default prints "memory exhausted" and exits with status 1.
extern void (*chunk_stack_failure_handler) ();
[[noreturn]] void chunk_stack_out_of_memory ();

// Both return 1. A chunk size of 0 means 4064 bytes, an alignment of 0 means
// 16; the alignment must be a power of two.
int chunk_stack_init (chunk_stack *stack, size_t chunk_size, size_t alignment,
                      chunk_stack_alloc_fn alloc, chunk_stack_free_fn free_fn);
int chunk_stack_init_with_arg (chunk_stack *stack, size_t chunk_size, size_t alignment,
                               chunk_stack_alloc_arg_fn alloc, chunk_stack_free_arg_fn free_fn,
                               void *arg);

// Chunk functions for chunk_stack_init: a chunk of at most a pool slot comes
// from the shared pool of small chunks (chunk-pool.h), a bigger one from
// malloc; running out of memory fails as xmem_alloc does. The free function
// tells the two apart by the chunk's header, so it serves only chunks of a
// stack.
void *chunk_stack_pooled_alloc (size_t size);
void chunk_stack_pooled_free (void *chunk);

// Moves the growing object into a new chunk with room for N more bytes.
void chunk_stack_grow_chunk (chunk_stack *stack, size_t n);

// 1 when ADDRESS lies in some chunk (start < address <= limit).
int chunk_stack_owns (const chunk_stack *stack, const void *address);

// Frees OBJECT and everything allocated after it. A null OBJECT frees every
// chunk; the stack must then be initialised again before further use.
void chunk_stack_release_to (chunk_stack *stack, void *object);

// Sum over all chunks of their sizes.
size_t chunk_stack_bytes_used (const chunk_stack *stack);

inline size_t
chunk_stack_room (const chunk_stack *stack)
{
  return stack->chunk_limit - stack->next_free;
}

inline size_t
chunk_stack_object_size (const chunk_stack *stack)
{
  return stack->next_free - stack->object_base;
}

inline void
chunk_stack_grow (chunk_stack *stack, const void *data, size_t n)
{
  if (chunk_stack_room (stack) < n)
    chunk_stack_grow_chunk (stack, n);
  if (n != 0)
    memcpy (stack->next_free, data, n);
  stack->next_free += n;
}

inline void
chunk_stack_grow_byte (chunk_stack *stack, int c)
{
  if (chunk_stack_room (stack) < 1)
    chunk_stack_grow_chunk (stack, 1);
  *stack->next_free++ = static_cast<char> (c);
}

inline void
chunk_stack_reserve (chunk_stack *stack, size_t n)
{
  if (chunk_stack_room (stack) < n)
    chunk_stack_grow_chunk (stack, n);
  stack->next_free += n;
}

// Ends the growing object and returns its address; the next object starts at
// the following aligned address (or at the chunk's end).
inline void *
chunk_stack_finish (chunk_stack *stack)
{
  char *object = stack->object_base;
  if (stack->next_free == object)
    stack->flags |= CHUNK_STACK_MAYBE_EMPTY;
  uintptr_t room = stack->chunk_limit - stack->next_free;
  uintptr_t pad = (-reinterpret_cast<uintptr_t> (stack->next_free)) & stack->alignment_mask;
  stack->next_free += pad > room ? room : pad;
  stack->object_base = stack->next_free;
  return object;
}

[[nodiscard]] inline void *
chunk_stack_alloc (chunk_stack *stack, size_t n)
{
  chunk_stack_reserve (stack, n);
  return chunk_stack_finish (stack);
}

[[nodiscard]] inline void *
chunk_stack_copy (chunk_stack *stack, const void *data, size_t n)
{
  chunk_stack_grow (stack, data, n);
  return chunk_stack_finish (stack);
}

// Frees OBJECT and everything after it; cheap when OBJECT is in the current chunk.
inline void
chunk_stack_release (chunk_stack *stack, void *object)
{
  uintptr_t p = reinterpret_cast<uintptr_t> (object);
  if (p > reinterpret_cast<uintptr_t> (stack->chunk)
      && p < reinterpret_cast<uintptr_t> (stack->chunk_limit))
    stack->object_base = stack->next_free = static_cast<char *> (object);
  else
    chunk_stack_release_to (stack, object);
}

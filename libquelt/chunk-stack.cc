#include "chunk-stack.h"

#include <cstdio>
#include <cstdlib>

#include "chunk-pool.h"
#include "xmem.h"

void (*chunk_stack_failure_handler) () = chunk_stack_out_of_memory;

void
chunk_stack_out_of_memory ()
{
  fprintf (stderr, "%s\n", "memory exhausted");
  // Through the orderly exit, so that temporary files still get removed.
  xquit (1);
}

namespace
{
constexpr size_t default_chunk_size = 4064;
constexpr size_t default_alignment = 16;

[[noreturn]] void
fail ()
{
  chunk_stack_failure_handler ();
  // A handler that returns would leave the stack without a chunk to work in.
  abort ();
}

char *
contents_start (chunk_stack_chunk *chunk, uintptr_t mask)
{
  uintptr_t p = reinterpret_cast<uintptr_t> (chunk) + sizeof (chunk_stack_chunk);
  p += (-p) & mask;
  return reinterpret_cast<char *> (p);
}

chunk_stack_chunk *
call_alloc (chunk_stack *stack, size_t size)
{
  void *p = (stack->flags & CHUNK_STACK_USES_ARG)
                ? stack->chunk_alloc.with_arg (stack->extra_arg, size)
                : stack->chunk_alloc.plain (size);
  if (!p)
    fail ();
  return static_cast<chunk_stack_chunk *> (p);
}

void
call_free (chunk_stack *stack, chunk_stack_chunk *chunk)
{
  if (stack->flags & CHUNK_STACK_USES_ARG)
    stack->chunk_free.with_arg (stack->extra_arg, chunk);
  else
    stack->chunk_free.plain (chunk);
}

int
init_common (chunk_stack *stack, size_t chunk_size, size_t alignment)
{
  if (chunk_size == 0)
    chunk_size = default_chunk_size;
  if (alignment == 0)
    alignment = default_alignment;
  if ((alignment & (alignment - 1)) != 0)
    abort ();
  stack->chunk_size = chunk_size;
  stack->alignment_mask = alignment - 1;

  // The first chunk must at least hold its header and the padding up to the
  // first aligned address, or the first object would start beyond its end.
  size_t first = chunk_size;
  size_t minimum;
  if (__builtin_add_overflow (sizeof (chunk_stack_chunk), stack->alignment_mask, &minimum))
    fail ();
  if (first < minimum)
    first = minimum;

  chunk_stack_chunk *chunk = call_alloc (stack, first);
  stack->chunk = chunk;
  stack->chunk_limit = chunk->limit = reinterpret_cast<char *> (chunk) + first;
  chunk->prev = nullptr;
  stack->object_base = stack->next_free = contents_start (chunk, stack->alignment_mask);
  stack->flags &= ~CHUNK_STACK_MAYBE_EMPTY;
  return 1;
}
}

int
chunk_stack_init (chunk_stack *stack, size_t chunk_size, size_t alignment,
                  chunk_stack_alloc_fn alloc, chunk_stack_free_fn free_fn)
{
  stack->chunk_alloc.plain = alloc;
  stack->chunk_free.plain = free_fn;
  stack->extra_arg = nullptr;
  stack->flags = 0;
  return init_common (stack, chunk_size, alignment);
}

int
chunk_stack_init_with_arg (chunk_stack *stack, size_t chunk_size, size_t alignment,
                           chunk_stack_alloc_arg_fn alloc, chunk_stack_free_arg_fn free_fn,
                           void *arg)
{
  stack->chunk_alloc.with_arg = alloc;
  stack->chunk_free.with_arg = free_fn;
  stack->extra_arg = arg;
  stack->flags = CHUNK_STACK_USES_ARG;
  return init_common (stack, chunk_size, alignment);
}

void *
chunk_stack_pooled_alloc (size_t size)
{
  void *chunk = size <= CHUNK_POOL_SLOT ? chunk_pool_take (size) : malloc (size);
  if (chunk == nullptr)
    xmem_fail (size);
  return chunk;
}

void
chunk_stack_pooled_free (void *chunk)
{
  auto *header = static_cast<chunk_stack_chunk *> (chunk);
  if (size_t (header->limit - static_cast<char *> (chunk)) <= CHUNK_POOL_SLOT)
    chunk_pool_give (chunk);
  else
    free (chunk);
}

void
chunk_stack_grow_chunk (chunk_stack *stack, size_t n)
{
  size_t size = stack->next_free - stack->object_base;
  // An eighth of the object on top, so that an object grown byte by byte is
  // copied only a logarithmic number of times. The header and the alignment
  // padding fit in the 100 extra bytes and the mask.
  size_t new_size;
  if (__builtin_add_overflow (size, n, &new_size)
      || __builtin_add_overflow (new_size, stack->alignment_mask, &new_size)
      || __builtin_add_overflow (new_size, size / 8 + 100, &new_size))
    fail ();
  if (new_size < stack->chunk_size)
    new_size = stack->chunk_size;

  chunk_stack_chunk *old = stack->chunk;
  chunk_stack_chunk *chunk = call_alloc (stack, new_size);
  chunk->prev = old;
  stack->chunk_limit = chunk->limit = reinterpret_cast<char *> (chunk) + new_size;
  stack->chunk = chunk;

  char *base = contents_start (chunk, stack->alignment_mask);
  if (size != 0)
    memcpy (base, stack->object_base, size);

  // The old chunk can go when the growing object was all it held, unless an
  // empty object finished there might still be referenced.
  if (old && !(stack->flags & CHUNK_STACK_MAYBE_EMPTY)
      && stack->object_base == contents_start (old, stack->alignment_mask))
    {
      chunk->prev = old->prev;
      call_free (stack, old);
    }

  stack->object_base = base;
  stack->next_free = base + size;
  stack->flags &= ~CHUNK_STACK_MAYBE_EMPTY;
}

int
chunk_stack_owns (const chunk_stack *stack, const void *address)
{
  uintptr_t a = reinterpret_cast<uintptr_t> (address);
  for (const chunk_stack_chunk *c = stack->chunk; c; c = c->prev)
    if (reinterpret_cast<uintptr_t> (c) < a && a <= reinterpret_cast<uintptr_t> (c->limit))
      return 1;
  return 0;
}

void
chunk_stack_release_to (chunk_stack *stack, void *object)
{
  uintptr_t a = reinterpret_cast<uintptr_t> (object);
  chunk_stack_chunk *c = stack->chunk;
  while (c && (reinterpret_cast<uintptr_t> (c) >= a
               || reinterpret_cast<uintptr_t> (c->limit) < a))
    {
      chunk_stack_chunk *prev = c->prev;
      call_free (stack, c);
      c = prev;
      stack->flags |= CHUNK_STACK_MAYBE_EMPTY;
    }
  if (c)
    {
      stack->chunk = c;
      stack->object_base = stack->next_free = static_cast<char *> (object);
      stack->chunk_limit = c->limit;
    }
  else if (object)
    abort ();
  else
    {
      stack->chunk = nullptr;
      stack->object_base = stack->next_free = stack->chunk_limit = nullptr;
    }
}

size_t
chunk_stack_bytes_used (const chunk_stack *stack)
{
  size_t total = 0;
  for (const chunk_stack_chunk *c = stack->chunk; c; c = c->prev)
    total += c->limit - reinterpret_cast<const char *> (c);
  return total;
}

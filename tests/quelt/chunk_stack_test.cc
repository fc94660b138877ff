/*
 * Tests a stack allocator that carves objects out of chunks, grows the newest object in place and
 * releases everything from a given object onwards. Most tests use logged_stack, whose allocator
 * callbacks record chunk sizes, live chunks and frees, so they can check when a chunk is
 * requested, kept or given back, as well as the addresses returned. An object is grown first and
 * finished afterwards; growth that doesn't fit moves it to a new chunk. The last test runs its
 * failures in child processes.
 */
#include "chunk-stack.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// Records every chunk the stack asks for and gives back.
struct chunk_log
{
  std::vector<size_t> sizes;
  std::vector<void *> live;
  int frees = 0;
  bool fail_next = false;
};

void *
logged_alloc (void *arg, size_t size)
{
  auto *log = static_cast<chunk_log *> (arg);
  // A refused request is not logged, and the flag stays set, so every later request fails as well.
  if (log->fail_next)
    return nullptr;
  void *p = malloc (size);
  log->sizes.push_back (size);
  log->live.push_back (p);
  return p;
}

void
logged_free (void *arg, void *chunk)
{
  auto *log = static_cast<chunk_log *> (arg);
  auto it = std::find (log->live.begin (), log->live.end (), chunk);
  // A failed assertion returns from this function, so an unknown pointer never reaches free.
  ASSERT_NE (it, log->live.end ()) << "freed a chunk that is not live";
  log->live.erase (it);
  log->frees++;
  free (chunk);
}

// The stack keeps the address of log for its callbacks, so a logged_stack must stay where it was
// built.
struct logged_stack
{
  chunk_log log;
  chunk_stack stack;
  // Zero asks for the defaults, which the first test pins down as 4064-byte chunks and 16-byte
  // alignment.
  explicit logged_stack (size_t chunk_size = 0, size_t alignment = 0)
  {
    EXPECT_EQ (chunk_stack_init_with_arg (&stack, chunk_size, alignment, logged_alloc,
                                          logged_free, &log),
               1);
  }
  // Releasing to null frees every chunk, the first one included.
  ~logged_stack () { chunk_stack_release_to (&stack, nullptr); }
};

uintptr_t
addr (const void *p)
{
  return reinterpret_cast<uintptr_t> (p);
}
}

TEST (chunk_stack, defaults_and_alignment)
{
  logged_stack s;
  EXPECT_EQ (s.stack.chunk_size, 4064u);
  EXPECT_EQ (s.stack.alignment_mask, 15u);
  // Initialising already takes the first chunk, before any object exists.
  ASSERT_EQ (s.log.sizes, std::vector<size_t> ({ 4064 }));

  void *a = chunk_stack_alloc (&s.stack, 1);
  void *b = chunk_stack_alloc (&s.stack, 1);
  EXPECT_EQ (addr (a) % 16, 0u);
  // A one-byte object still takes up a full 16 bytes, because the next one must start aligned.
  EXPECT_EQ (addr (b) - addr (a), 16u);
  EXPECT_EQ (chunk_stack_bytes_used (&s.stack), 4064u);

  const char text[] = "statement";
  char *copy = static_cast<char *> (chunk_stack_copy (&s.stack, text, sizeof text));
  EXPECT_STREQ (copy, "statement");
  EXPECT_EQ (addr (copy) - addr (b), 16u);

  // Growing, then finishing.
  chunk_stack_grow (&s.stack, "ab", 2);
  chunk_stack_grow_byte (&s.stack, 'c');
  chunk_stack_reserve (&s.stack, 5);
  // 2 bytes, 1 byte and 5 reserved ones. The reserved bytes have no defined content, hence only
  // three are compared below.
  EXPECT_EQ (chunk_stack_object_size (&s.stack), 8u);
  char *obj = static_cast<char *> (chunk_stack_finish (&s.stack));
  EXPECT_EQ (std::string (obj, 3), "abc");
  EXPECT_EQ (addr (obj) - addr (copy), 16u);
}

TEST (chunk_stack, grow_chunk_sizes_and_frees_lone_object)
{
  logged_stack s;
  std::string data (3000, 'x');
  for (int i = 0; i < 3000; i++)
    data[i] = static_cast<char> (i * 7);
  chunk_stack_grow (&s.stack, data.data (), data.size ());
  ASSERT_EQ (s.log.sizes.size (), 1u);

  // 3000 + 2000 + 15 + 3000 / 8 + 100.
  chunk_stack_reserve (&s.stack, 2000);
  // The unfinished object was alone in the first chunk, so once its 3000 bytes are copied the old
  // chunk is freed and no longer counts as used.
  ASSERT_EQ (s.log.sizes, std::vector<size_t> ({ 4064, 5490 }));
  EXPECT_EQ (s.log.frees, 1);
  EXPECT_EQ (chunk_stack_bytes_used (&s.stack), 5490u);
  char *obj = static_cast<char *> (chunk_stack_finish (&s.stack));
  EXPECT_EQ (std::string (obj, 3000), data);
  EXPECT_EQ (addr (obj) % 16, 0u);
}

TEST (chunk_stack, grow_chunk_keeps_chunk_with_finished_objects)
{
  logged_stack s;
  // A finished object pins the chunk: its address was handed out, so moving the growing object
  // away must not free the memory under it.
  void *first = chunk_stack_alloc (&s.stack, 8);
  chunk_stack_reserve (&s.stack, 5000);
  EXPECT_EQ (s.log.sizes.size (), 2u);
  EXPECT_EQ (s.log.frees, 0);
  EXPECT_TRUE (chunk_stack_owns (&s.stack, first));
}

TEST (chunk_stack, empty_object_keeps_its_chunk)
{
  logged_stack s;
  void *empty = chunk_stack_finish (&s.stack);
  EXPECT_TRUE (s.stack.flags & CHUNK_STACK_MAYBE_EMPTY);
  void *next = chunk_stack_alloc (&s.stack, 4);
  // An empty object uses no space, so the next object gets the same address. The flag records that
  // such an object may exist, which the addresses alone can't show.
  EXPECT_EQ (empty, next);
  // Takes the object base back to the start of the chunk, so that the following finish makes an
  // empty object there again.
  chunk_stack_release (&s.stack, next);

  // The empty object's chunk must survive the chunk change even though the
  // growing object was the only thing in it.
  chunk_stack_finish (&s.stack);
  chunk_stack_reserve (&s.stack, 5000);
  EXPECT_EQ (s.log.frees, 0);
  EXPECT_TRUE (chunk_stack_owns (&s.stack, empty));
  EXPECT_FALSE (s.stack.flags & CHUNK_STACK_MAYBE_EMPTY);
}

TEST (chunk_stack, release)
{
  logged_stack s;
  void *a = chunk_stack_alloc (&s.stack, 100);
  void *b = chunk_stack_alloc (&s.stack, 100);

  // In the current chunk: only the pointers move.
  chunk_stack_release (&s.stack, b);
  EXPECT_EQ (s.log.frees, 0);
  // Release drops the named object together with all later ones, so its address is the next to be
  // handed out.
  EXPECT_EQ (chunk_stack_alloc (&s.stack, 100), b);

  // Push two more chunks, then release back into the first one.
  void *big1 = chunk_stack_alloc (&s.stack, 6000);
  void *big2 = chunk_stack_alloc (&s.stack, 6000);
  // 6000 bytes don't fit a 4064-byte chunk, so each big object brought its own.
  ASSERT_EQ (s.log.sizes.size (), 3u);
  EXPECT_TRUE (chunk_stack_owns (&s.stack, big1));
  EXPECT_TRUE (chunk_stack_owns (&s.stack, big2));
  chunk_stack_release (&s.stack, b);
  EXPECT_EQ (s.log.frees, 2);
  EXPECT_EQ (s.log.live.size (), 1u);
  // After going back to an older chunk the stack can't tell whether an empty object lies there, so
  // the flag is set to be careful.
  EXPECT_TRUE (s.stack.flags & CHUNK_STACK_MAYBE_EMPTY);
  EXPECT_EQ (chunk_stack_bytes_used (&s.stack), 4064u);
  EXPECT_EQ (chunk_stack_alloc (&s.stack, 100), b);
  EXPECT_TRUE (chunk_stack_owns (&s.stack, a));

  chunk_stack_release_to (&s.stack, nullptr);
  EXPECT_TRUE (s.log.live.empty ());
  EXPECT_EQ (chunk_stack_bytes_used (&s.stack), 0u);
  // The destructor's release finds nothing more to free.
  chunk_stack_init_with_arg (&s.stack, 0, 0, logged_alloc, logged_free, &s.log);
}

TEST (chunk_stack, owns_bounds)
{
  logged_stack s;
  auto *chunk = reinterpret_cast<char *> (s.stack.chunk);
  // The owned range leaves out the chunk's first address and includes its end: chunk + 1 to chunk
  // + 4064.
  EXPECT_FALSE (chunk_stack_owns (&s.stack, chunk));
  EXPECT_TRUE (chunk_stack_owns (&s.stack, chunk + 1));
  EXPECT_TRUE (chunk_stack_owns (&s.stack, chunk + 4064));
  EXPECT_FALSE (chunk_stack_owns (&s.stack, chunk + 4065));
}

TEST (chunk_stack, byte_by_byte_growth_copies_logarithmically)
{
  logged_stack s;
  const size_t total = 1 << 20;
  for (size_t i = 0; i < total; i++)
    chunk_stack_grow_byte (&s.stack, static_cast<int> (i % 251));
  unsigned char *obj = static_cast<unsigned char *> (chunk_stack_finish (&s.stack));
  bool same = true;
  for (size_t i = 0; i < total && same; i++)
    same = obj[i] == i % 251;
  EXPECT_TRUE (same);
  // Each new chunk is at least an eighth larger than the object, so growing from 4064 bytes to 1
  // MiB takes about 47 steps (1.125 to the 47th is roughly 253). A fixed step would need hundreds.
  EXPECT_LT (s.log.sizes.size (), 80u);
  // Each old chunk held only the growing object and was given back.
  EXPECT_EQ (s.log.live.size (), 1u);
}

TEST (chunk_stack, plain_allocator_form)
{
  chunk_stack stack;
  ASSERT_EQ (chunk_stack_init (&stack, 256, 8, malloc, free), 1);
  EXPECT_EQ (stack.chunk_size, 256u);
  // malloc and free take no extra argument, so the flag that makes the stack pass one must be
  // clear.
  EXPECT_EQ (stack.flags & CHUNK_STACK_USES_ARG, 0u);
  std::vector<void *> objects;
  for (int i = 0; i < 100; i++)
    objects.push_back (chunk_stack_alloc (&stack, 24));
  for (size_t i = 1; i < objects.size (); i++)
    EXPECT_EQ (addr (objects[i]) % 8, 0u);
  // At most ten 24-byte objects fit into 256 bytes, so objects[10] lies past the first chunk and
  // the release has to find the right one.
  chunk_stack_release_to (&stack, objects[10]);
  EXPECT_EQ (chunk_stack_alloc (&stack, 24), objects[10]);
  chunk_stack_release_to (&stack, nullptr);
}

// Pooled chunks: ordinary chunks come from the shared pool, a big object's
// from malloc, and each goes back where it came from (a pool slot given to
// free, or a malloc block put in the pool, breaks the next allocations).
TEST (chunk_stack, pooled_chunks_go_back_where_they_came_from)
{
  for (int round = 0; round < 3; round++)
    {
      chunk_stack stack;
      ASSERT_EQ (chunk_stack_init (&stack, 0, 8, chunk_stack_pooled_alloc, chunk_stack_pooled_free), 1);
      std::vector<unsigned char *> objects;
      for (int i = 0; i < 3000; i++)
        {
          // Objects 499, 999 and so on up to 2999 are big, six in all, which gives the lower bound
          // checked below.
          size_t size = i % 500 == 499 ? 20000 : 48;
          auto *p = static_cast<unsigned char *> (chunk_stack_alloc (&stack, size));
          memset (p, i & 0xff, size);
          objects.push_back (p);
        }
      EXPECT_GT (chunk_stack_bytes_used (&stack), 6 * 20000u);
      for (size_t i = 0; i < objects.size (); i++)
        ASSERT_EQ (objects[i][0], i & 0xff) << i;
      // Back into the middle, then grow again over the freed chunks.
      chunk_stack_release_to (&stack, objects[1000]);
      for (int i = 0; i < 2000; i++)
        memset (chunk_stack_alloc (&stack, i % 700 == 0 ? 9000 : 64), 0x5a, i % 700 == 0 ? 9000 : 64);
      // Objects 0 to 999, two big ones among them, lie below the release point and must keep their
      // bytes while freed chunks are reused.
      for (size_t i = 0; i < 1000; i++)
        ASSERT_EQ (objects[i][0], i & 0xff) << i;
      chunk_stack_release_to (&stack, nullptr);
    }
}

TEST (chunk_stack, alignment_larger_than_chunk)
{
  // The first object must still start inside the first chunk.
  logged_stack s (32, 256);
  EXPECT_EQ (addr (s.stack.object_base) % 256, 0u);
  // Rounding up to 256 could skip past the end of a 32-byte chunk, so the chunk must have been
  // made larger than asked.
  EXPECT_LE (addr (s.stack.object_base), addr (s.stack.chunk_limit));
  void *p = chunk_stack_alloc (&s.stack, 10);
  EXPECT_EQ (addr (p) % 256, 0u);
  EXPECT_TRUE (chunk_stack_owns (&s.stack, p));
}

TEST (chunk_stack, failures)
{
  // The failure is switched on after construction, since the constructor needs its first chunk;
  // 10000 bytes then force a second request.
  EXPECT_EXIT (
      {
        logged_stack s;
        s.log.fail_next = true;
        chunk_stack_reserve (&s.stack, 10000);
      },
      testing::ExitedWithCode (1), "^memory exhausted\n$");
  // 3 + (SIZE_MAX - 1) wraps around to 1. The overflow must be reported as exhaustion, not served
  // with a tiny chunk.
  EXPECT_EXIT (
      {
        logged_stack s;
        chunk_stack_grow (&s.stack, "abc", 3);
        chunk_stack_reserve (&s.stack, SIZE_MAX - 1);
      },
      testing::ExitedWithCode (1), "^memory exhausted\n$");
  // A handler that returns must not leave the program running on a broken stack.
  EXPECT_DEATH (
      {
        chunk_stack_failure_handler = [] () {};
        logged_stack s;
        chunk_stack_reserve (&s.stack, SIZE_MAX);
      },
      "");
  // A static array lies in none of the stack's chunks, so the search for the owning chunk runs out
  // and the program must stop.
  EXPECT_DEATH (
      {
        logged_stack s;
        static char elsewhere[16];
        chunk_stack_release_to (&s.stack, elsewhere + 8);
      },
      "");
}

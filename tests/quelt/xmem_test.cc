#include "xmem.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run.h"

namespace
{
int bound (const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  int n = xstr_format_length (fmt, ap);
  va_end (ap);
  return n;
}


}

TEST (xmem, zero_sizes_give_usable_blocks)
{
  char *a = static_cast<char *> (xmem_alloc (0));
  a[0] = 1;
  char *b = static_cast<char *> (xmem_resize (nullptr, 0));
  b[0] = 1;
  char *c = static_cast<char *> (xmem_alloc_zeroed (0, 8));
  EXPECT_EQ (c[0], 0);
  free (a);
  free (b);
  free (c);
}

// Blocks of a large page or more start on a large-page boundary; all of
// every block is usable, and free releases it.
TEST (xmem, large_page_blocks)
{
  constexpr size_t large = size_t (2) << 20;
  for (size_t size : {size_t (1), size_t (4096), large - 1, large, large + 1, 5 * large + 3})
    {
      char *block = static_cast<char *> (xmem_alloc_large_pages (size));
      ASSERT_NE (block, nullptr) << size;
      if (size >= large)
        {
          EXPECT_EQ (reinterpret_cast<uintptr_t> (block) % large, 0u) << size;
        }
      memset (block, 0x5a, size);
      EXPECT_EQ (block[size - 1], 0x5a) << size;
      free (block);
    }
  EXPECT_EQ (xmem_alloc_large_pages (SIZE_MAX - 1), nullptr);
}

// Faulting pages in by the helper, held back or not, changes no byte a
// caller wrote before or meanwhile, and a block unmapped before its turn is
// passed over.
TEST (xmem, background_faulting_keeps_contents)
{
  constexpr size_t size = (size_t (6) << 20) + 12345;
  xmem_hold_prefaults (true);
  char *kept = static_cast<char *> (malloc (size));
  ASSERT_NE (kept, nullptr);
  memset (kept, 0x3c, size / 2);
  xmem_prefault_in_background (kept, size);
  void *gone = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE (gone, MAP_FAILED);
  xmem_prefault_in_background (gone, size);
  munmap (gone, size);
  xmem_hold_prefaults (true);
  xmem_hold_prefaults (false);
  // Still held once: nothing has been faulted in yet.
  memset (kept + size / 2, 0xc3, size - size / 2);
  xmem_hold_prefaults (false);
  for (size_t at = 0; at < size; at += 4096)
    kept[at] = kept[at];
  usleep (20000);
  for (size_t at = 0; at < size; at++)
    if (kept[at] != (at < size / 2 ? 0x3c : static_cast<char> (0xc3)))
      FAIL () << "byte " << at << " changed";
  free (kept);
  // Letting go of more holds than were taken is harmless.
  xmem_hold_prefaults (false);
}

namespace
{
// Whether every page of SIZE bytes at BLOCK is mapped (mincore answers
// ENOMEM for a range with a hole).
bool
all_mapped (void *block, size_t size)
{
  std::vector<unsigned char> pages ((size + 4095) / 4096);
  return mincore (block, size, pages.data ()) == 0;
}

// Whether every page of SIZE bytes at BLOCK is resident.
bool
all_resident (void *block, size_t size)
{
  std::vector<unsigned char> pages ((size + 4095) / 4096);
  if (mincore (block, size, pages.data ()) != 0)
    return false;
  for (unsigned char p : pages)
    if ((p & 1) == 0)
      return false;
  return true;
}

template <typename F>
bool
soon (F done)
{
  // Up to 20 s: the helper thread may wait long for a processor on a
  // loaded machine, and a passing check returns at once.
  for (int i = 0; i < 4000; i++)
    {
      if (done ())
        return true;
      usleep (5000);
    }
  return done ();
}
}

// A kept block is faulted in by touching its pages: what the caller wrote
// before and while the helper runs stays as written, and a hold does not
// keep the helper from it (it takes no lock a hold keeps free).
TEST (xmem, kept_blocks_are_faulted_in_unchanged_despite_holds)
{
  constexpr size_t size = size_t (8) << 20;
  auto *block = static_cast<unsigned char *> (
    mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE (block, MAP_FAILED);
  memset (block, 0x11, 4096 * 3 + 17);
  xmem_hold_prefaults (true);
  xmem_prefault_kept_in_background (block, size);
  // Written meanwhile, a byte in every page of the first half, from its
  // end down; the second half is left to the helper.
  for (size_t at = size / 2; at >= 4096; at -= 4096)
    block[at - 1] = static_cast<unsigned char> (at >> 12);
  EXPECT_TRUE (soon ([&] { return all_resident (block + size / 2, size / 2); }));
  xmem_hold_prefaults (false);
  for (size_t at = 0; at < size; at++)
    {
      unsigned char want = at < 4096 * 3 + 17 ? 0x11 : 0;
      if ((at + 1) % 4096 == 0 && at < size / 2)
        want = static_cast<unsigned char> ((at + 1) >> 12);
      if (block[at] != want)
        FAIL () << "byte " << at << " is " << int (block[at]);
    }
  munmap (block, size);
  // A null or small block is only passed over.
  xmem_prefault_kept_in_background (nullptr, size);
  char small[64] = {1};
  xmem_prefault_kept_in_background (small, sizeof small);
  EXPECT_EQ (small[0], 1);
}

// Mappings and heap blocks given back in the background are gone soon, all
// of them when more are given than the helper queues at once (the rest go
// back on the caller), and a hold does not keep them. The mappings are of a
// file of their own, so that their going is seen in the process's list of
// mappings whatever else is mapped at the same addresses meanwhile.
TEST (xmem, blocks_given_back_in_background)
{
  constexpr size_t size = size_t (1) << 20;
  int fd = memfd_create ("xmem-given-back", 0);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (ftruncate (fd, (off_t) size), 0);
  auto mapped_count = [] {
    std::ifstream maps ("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline (maps, line);)
      count += line.find ("xmem-given-back") != std::string::npos;
    return count;
  };
  std::vector<void *> maps;
  xmem_hold_prefaults (true);
  for (int i = 0; i < 100; i++)
    {
      // Every other one writable, so that neighbours do not merge into one
      // line of the list.
      int protection = i % 2 == 0 ? PROT_READ | PROT_WRITE : PROT_READ;
      void *m = mmap (nullptr, size, protection, MAP_SHARED, fd, 0);
      ASSERT_NE (m, MAP_FAILED);
      maps.push_back (m);
    }
  close (fd);
  memset (maps[0], 7, size);
  EXPECT_GT (mapped_count (), 0);
  for (void *m : maps)
    xmem_unmap_in_background (m, size);
  for (int i = 0; i < 100; i++)
    xmem_free_in_background (malloc (size_t (i + 1) * 16384), size_t (i + 1) * 16384);
  xmem_free_in_background (nullptr, size);
  xmem_unmap_in_background (nullptr, size);
  EXPECT_TRUE (soon ([&] { return mapped_count () == 0; }));
  xmem_hold_prefaults (false);
}

// A block that may be freed is faulted in by touching, and a cancel before
// each free or resize keeps the helper off memory that is gone: blocks
// freed at once, at any point of the helper's work, never fault the
// process, and what the caller wrote stays as written.
TEST (xmem, cancelled_prefaults_let_blocks_go_at_any_time)
{
  constexpr size_t size = (size_t (6) << 20) + 4321;
  for (int round = 0; round < 40; round++)
    {
      auto *block = static_cast<unsigned char *> (malloc (size));
      ASSERT_NE (block, nullptr);
      xmem_prefault_touched_in_background (block, size);
      memset (block, round, size_t (round) * 4096);
      if (round % 8 == 7)
        usleep (2000);
      for (size_t at = 0; at < size_t (round) * 4096; at += 511)
        if (block[at] != round)
          FAIL () << "round " << round << " byte " << at << " changed";
      xmem_cancel_prefault (block);
      if (round % 2 == 0)
        free (block);
      else
        {
          // A resize after the cancel moves or drops the old pages.
          xmem_cancel_prefault (block);
          free (realloc (block, 2 * size));
        }
    }
  // Given back on the helper, a block's own job is dropped first.
  auto *block = static_cast<unsigned char *> (malloc (size));
  ASSERT_NE (block, nullptr);
  xmem_prefault_touched_in_background (block, size);
  xmem_free_in_background (block, size);
  // A block left alone is faulted in whole and keeps what was written.
  constexpr size_t kept_size = size_t (4) << 20;
  auto *kept = static_cast<unsigned char *> (
    mmap (nullptr, kept_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE (kept, MAP_FAILED);
  kept[kept_size - 1] = 0x5a;
  // Asked again while it is not in: a helper held up on a loaded machine
  // may still hold the cancelled jobs above, and a full queue takes no
  // more.
  EXPECT_TRUE (soon ([&] {
    if (all_resident (kept, kept_size))
      return true;
    xmem_prefault_touched_in_background (kept, kept_size);
    return false;
  }));
  xmem_cancel_prefault (kept);
  EXPECT_EQ (kept[kept_size - 1], 0x5a);
  EXPECT_EQ (kept[0], 0);
  munmap (kept, kept_size);
  // Null, unknown and small blocks are passed over.
  xmem_cancel_prefault (nullptr);
  char small[64] = {2};
  xmem_prefault_touched_in_background (small, sizeof small);
  xmem_cancel_prefault (small);
  EXPECT_EQ (small[0], 2);
}

// Big blocks given back on the helper lose only their own pages: the
// memory around a mapping and the other blocks from malloc keep what they
// hold.
TEST (xmem, big_blocks_given_back_in_background_leave_their_neighbours)
{
  constexpr size_t page = 4096;
  constexpr size_t size = (size_t (12) << 20) + 5 * page;
  auto *whole = static_cast<unsigned char *> (
    mmap (nullptr, size + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE (whole, MAP_FAILED);
  memset (whole, 0x77, size + 2 * page);
  xmem_unmap_in_background (whole + page, size);
  std::vector<unsigned char *> blocks;
  for (int i = 0; i < 4; i++)
    {
      auto *b = static_cast<unsigned char *> (malloc (size + size_t (i) * 1000));
      ASSERT_NE (b, nullptr);
      memset (b, 0x10 + i, size + size_t (i) * 1000);
      blocks.push_back (b);
    }
  xmem_free_in_background (blocks[1], size + 1000);
  xmem_free_in_background (blocks[2], size + 2000);
  EXPECT_TRUE (soon ([&] { return !all_mapped (whole + page, size); }));
  usleep (20000);
  for (size_t at = 0; at < page; at++)
    if (whole[at] != 0x77 || whole[page + size + at] != 0x77)
      FAIL () << "byte " << at << " beside the mapping changed";
  for (int i : {0, 3})
    for (size_t at = 0; at < size + size_t (i) * 1000; at++)
      if (blocks[i][at] != 0x10 + i)
        FAIL () << "block " << i << " byte " << at << " changed";
  munmap (whole, page);
  munmap (whole + page + size, page);
  free (blocks[0]);
  free (blocks[3]);
}

TEST (xmem, duplicates)
{
  char *s = xstr_dup_n ("abcdef", 3);
  EXPECT_STREQ (s, "abc");
  free (s);
  s = xstr_dup_n ("ab", 10);
  EXPECT_STREQ (s, "ab");
  free (s);
  char *p = static_cast<char *> (xmem_dup_padded ("xyz", 3, 8));
  EXPECT_EQ (std::string (p, 8), std::string ("xyz\0\0\0\0\0", 8));
  free (p);
}

TEST (xmem, format_bounds)
{
  EXPECT_EQ (bound ("%s", "abc"), 36);
  EXPECT_EQ (bound ("%5.2f", 1.0), 351);
  EXPECT_EQ (bound ("%d-%s", 7, "abcdef"), 72);
  char *s = xstr_format ("%d-%s", 7, "abcdef");
  EXPECT_STREQ (s, "7-abcdef");
  free (s);
}

TEST (xmem, out_of_memory_message_and_hooks)
{
  // Run in a child so the exit is observable.
  for (const char *name : {"", "zelk"})
    {
      EXPECT_EXIT (
          {
            xmem_set_program_name (name);
            xmem_fail (123);
          },
          testing::ExitedWithCode (1),
          std::string ("^\n") + (*name ? std::string (name) + ": " : "") + "out of memory allocating 123 bytes\n$");
    }
}

// The C++ allocations fail as the helpers do; the forms that promise no
// exception answer null. A sanitizer's allocator stays in charge of its
// own build.
TEST (xmem, cxx_allocation_failure_is_the_same_message)
{
#ifdef XMEM_ADDRESS_CHECKED
  GTEST_SKIP () << "the sanitizer's allocator is in charge";
#endif
  const size_t huge = size_t (1) << 50;
  int *none = new (std::nothrow) int[huge];
  EXPECT_EQ (none, nullptr);
  delete[] none;
  EXPECT_EXIT (
      {
        xmem_set_program_name ("zelk");
        std::vector<char> v;
        v.resize (huge);
      },
      testing::ExitedWithCode (1), "^\nzelk: out of memory allocating 1125899906842624 bytes\n$");
}

int hook_order[40];
int hook_count = 0;
template <int I> void record_hook () { hook_order[hook_count++] = I; }
template <int... I> void register_hooks (std::integer_sequence<int, I...>)
{
  (xquit_register_hook (&record_hook<I + 1>), ...);
}

TEST (xmem, hooks_run_newest_first)
{
  EXPECT_EXIT (
      {
        register_hooks (std::make_integer_sequence<int, 33> ());
        xquit_run_hooks ();
        bool ok = hook_count == 33;
        for (int i = 0; i < 33 && ok; i++)
          ok = hook_order[i] == 33 - i;
        exit (ok ? 3 : 4);
      },
      testing::ExitedWithCode (3), "");
}

TEST (xmem, error_text)
{
  EXPECT_STREQ (xerror_text (ENOENT), strerror (ENOENT));
}

TEST (xmem, remove_if_regular_file)
{
  scratch_dir d;
  std::string f = d.file ("f"), l = d.file ("l");
  write_file (f, "x");
  ASSERT_EQ (symlink (f.c_str (), l.c_str ()), 0);
  EXPECT_EQ (remove_if_regular_file (d.path ().c_str ()), 1);
  EXPECT_EQ (remove_if_regular_file (d.file ("missing").c_str ()), 1);
  EXPECT_EQ (remove_if_regular_file (l.c_str ()), 0);
  EXPECT_EQ (access (f.c_str (), F_OK), 0);
  EXPECT_EQ (remove_if_regular_file (f.c_str ()), 0);
  EXPECT_NE (access (f.c_str (), F_OK), 0);
}

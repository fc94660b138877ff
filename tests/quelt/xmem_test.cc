#include "xmem.h"

#include <cstdint>
#include <cstring>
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

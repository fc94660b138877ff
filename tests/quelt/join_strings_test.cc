/*
 * Checks null-terminated variadic string joining into fresh, reused and given memory, and a binary
 * search whose comparison takes an extra argument. Heap results go back through free, while the
 * shared variant writes wherever xjoin_shared_buffer points, so that pointer is set before the
 * call. The search's context shifts the element keys and counts comparisons.
 */
#include "join-strings.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "bsearch-context.h"
#include "xmem.h"

TEST (join_strings, join_and_measure)
{
  char *s = xjoin_strings ("ab", "", "cde", "f", nullptr);
  EXPECT_STREQ (s, "abcdef");
  free (s);
  s = xjoin_strings (nullptr);
  EXPECT_STREQ (s, "");
  free (s);
  EXPECT_EQ (xjoin_strings_length ("ab", "", "cde", nullptr), 5u);
  EXPECT_EQ (xjoin_strings_length (nullptr), 0u);
}

TEST (join_strings, free_first_appends)
{
  char *s = xstr_dup ("ab");
  // Here s is both the block given up and the first string joined, so its text must be read before
  // the block is released.
  s = xjoin_strings_free_first (s, s, "cd", nullptr);
  EXPECT_STREQ (s, "abcd");
  s = xjoin_strings_free_first (s, "new", nullptr);
  EXPECT_STREQ (s, "new");
  free (s);
  s = xjoin_strings_free_first (nullptr, "x", "y", nullptr);
  EXPECT_STREQ (s, "xy");
  free (s);
}

TEST (join_strings, into_given_buffers)
{
  char buffer[16];
  // The 'z' fill makes the fourth byte nonzero, so the comparison below fails unless the
  // terminator is written.
  memset (buffer, 'z', sizeof buffer);
  EXPECT_EQ (xjoin_strings_into (buffer, "ab", "c", nullptr), buffer);
  EXPECT_EQ (std::string (buffer, 4), std::string ("abc\0", 4));
  char shared[16];
  xjoin_shared_buffer = shared;
  EXPECT_EQ (xjoin_strings_into_shared ("x", "", "yz", nullptr), shared);
  EXPECT_STREQ (shared, "xyz");
  EXPECT_EQ (xjoin_strings_into_shared (nullptr), shared);
  EXPECT_STREQ (shared, "");
}

namespace
{
struct record
{
  int key;
  char pad[12];
};

// The argument carries an offset subtracted from every element's key and counts the calls.
struct search_context
{
  int offset;
  int calls;
};

int
compare_record (const void *key, const void *element, void *argument)
{
  auto *ctx = static_cast<search_context *> (argument);
  ctx->calls++;
  int k = *static_cast<const int *> (key);
  int e = static_cast<const record *> (element)->key - ctx->offset;
  return k < e ? -1 : k > e;
}
}

TEST (bsearch_with_context, finds_every_element_and_no_other)
{
  record records[9];
  for (size_t count = 0; count <= 9; count++)
    {
      for (size_t i = 0; i < count; i++)
        records[i].key = 100 + 2 * (int) i;
      // With count 3 the shifted keys are 0, 2 and 4, and k runs from -1 to 6, covering both ends
      // and each gap.
      for (int k = -1; k <= 2 * (int) count; k++)
        {
          search_context ctx = {100, 0};
          void *found = bsearch_with_context (&k, records, count, sizeof (record), compare_record, &ctx);
          if (k >= 0 && k % 2 == 0 && k < 2 * (int) count)
            EXPECT_EQ (found, &records[k / 2]) << count << " " << k;
          else
            EXPECT_EQ (found, nullptr) << count << " " << k;
          // Halving nine records takes at most four comparisons: 9, 4, 2, 1.
          EXPECT_LE (ctx.calls, 4);
        }
    }
}

// Error texts, diagnostics, the debug channel, the version query, hash
// tables and sets, and the quicksort with a context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "meridian-internal.h"
#include "run.h"

namespace
{
TEST (Errors, TextsOfLibraryAndSystemCodes)
{
  // strerror may answer from one buffer that each call replaces: every
  // expected text is copied.
  struct
  {
    int code;
    std::string text;
  } cases[] = {
    {CTF_ERR_OBJLIB, "OXEL error."},
    {CTF_ERR_ITER_END, "End of iteration."},
    {CTF_ERR_NOT_CTF_OR_ELF, "File is not in CTF or ELF format."},
    {CTF_ERR_DICT_FLAG, "Invalid CTF dict flag specified."},
    {CTF_ERR_CORRUPT, "File data structure corruption detected."},
    {ENOENT, strerror (ENOENT)},
    {999, strerror (999)},
  };
  // Library codes have texts of their own and other codes fall through to strerror. 999 belongs to
  // neither set, so it must give the system's text for an unknown error.
  for (const auto &c : cases)
    EXPECT_EQ (std::string (ctf_error_text (c.code)), c.text) << c.code;
}

TEST (Errors, VersionQuery)
{
  // Zero asks for the version without choosing one.
  EXPECT_EQ (ctf_version (0), 4);
  // Cleared so that ENOTSUP below can come only from the refused request. The next failure needs
  // no clearing, as EINVAL differs from the value left behind.
  errno = 0;
  EXPECT_EQ (ctf_version (3), -1);
  EXPECT_EQ (errno, ENOTSUP);
  EXPECT_EQ (ctf_version (-1), -1);
  EXPECT_EQ (errno, EINVAL);
  EXPECT_EQ (ctf_version (4), 4);
}

TEST (Errors, DictionaryFlags)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  EXPECT_EQ (ctf_dict_get_flag (fp, CTF_STRICT_NO_DUP_ENUMERATORS), 0);
  EXPECT_EQ (ctf_dict_set_flag (fp, CTF_STRICT_NO_DUP_ENUMERATORS, 1), 0);
  EXPECT_EQ (ctf_dict_get_flag (fp, CTF_STRICT_NO_DUP_ENUMERATORS), 1);
  // A flag takes 0 or 1; another value is refused with the same error as an unknown flag.
  EXPECT_EQ (ctf_dict_set_flag (fp, CTF_STRICT_NO_DUP_ENUMERATORS, 2), -1);
  EXPECT_EQ (ctf_last_error (fp), CTF_ERR_DICT_FLAG);
  EXPECT_EQ (ctf_dict_get_flag (fp, 2), -1);
  ctf_dict_close (fp);
}

TEST (Diagnostics, ComeBackOldestFirst)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  // The arguments after the dictionary are the warning mark (0 for an error), an error code and a
  // printf format.
  ctf_record_diagnostic (fp, 1, 0, "first %d", 1);
  ctf_record_diagnostic (fp, 0, CTF_ERR_CORRUPT, "second");
  ctf_record_diagnostic (fp, 1, 0, "third");
  std::string got;
  ctf_iterator_t *it = nullptr;
  int warning = -1, code = 0;
  // The caller owns each returned message and must free it. At the end of the queue the call
  // returns null, puts CTF_ERR_ITER_END in the code and resets the iterator to null.
  while (char *d = ctf_next_diagnostic (fp, &it, &warning, &code))
    {
      got += std::to_string (warning) + " " + d + "\n";
      free (d);
    }
  EXPECT_EQ (got, "1 first 1\n0 second\n1 third\n");
  EXPECT_EQ (code, CTF_ERR_ITER_END);
  EXPECT_EQ (it, nullptr);
  ctf_dict_close (fp);
}

TEST (Diagnostics, FailedOpenLeavesItsMessagesOnTheGlobalQueue)
{
  // A null dictionary selects the global queue. It is drained first because earlier tests in this
  // process may have left messages there, and the iterator is null again afterwards, ready for
  // reuse below.
  ctf_iterator_t *it = nullptr;
  while (char *d = ctf_next_diagnostic (nullptr, &it, nullptr, nullptr))
    free (d);
  // A header whose type section starts after its string section.
  unsigned char image[sizeof (ctf_header_t) + 1] = {};
  ctf_header_t h = {};
  h.cth_preamble = {CTF_MAGIC, CTF_VERSION_4, 0};
  // The string section keeps offset 0 and fills the single byte after the header, so types
  // starting at 1 would have to end before they begin.
  h.cth_typeoff = 1;
  h.cth_strlen = 1;
  memcpy (image, &h, sizeof h);
  int err = 0;
  EXPECT_EQ (ctf_open_from_buffers (image, sizeof image, nullptr, 0, 0, nullptr, 0, &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_CORRUPT);
  int warning = -1;
  char *d = ctf_next_diagnostic (nullptr, &it, &warning, nullptr);
  ASSERT_NE (d, nullptr);
  EXPECT_STREQ (d, "overlapping CTF sections");
  EXPECT_EQ (warning, 0);
  free (d);
  // The failed open leaves one message, so the second call already reports the end.
  EXPECT_EQ (ctf_next_diagnostic (nullptr, &it, nullptr, &err), nullptr);
  EXPECT_EQ (err, CTF_ERR_ITER_END);
}

// The debug channel is read from the environment once per process, so
// each setting is tried in a child process of the test program.
TEST (Diagnostics, DebugChannelFollowsTheEnvironment)
{
  // This branch runs in the child. It exits before reaching the code below, which would otherwise
  // start children without end.
  if (getenv ("MERIDIAN_DEBUG_CHILD"))
    {
      int err = 0;
      ctf_dictionary_t *fp = ctf_new_dict (&err);
      ctf_dict_close (fp);
      exit (0);
    }
  std::string self = testing::internal::GetArgvs ()[0];
  std::string filter = "--gtest_filter=Diagnostics.DebugChannelFollowsTheEnvironment";
  auto run = [&] (const char *env) {
    // env first removes any inherited debug setting, then applies the one under test. The order of
    // the redirections matters: standard error is joined to the pipe before standard output is
    // discarded, so the test runner's own output stays out of the result.
    std::string cmd = std::string ("env -u LIBMERIDIAN_DEBUG MERIDIAN_DEBUG_CHILD=1 ") + env + " " + self + " "
                      + filter + " 2>&1 >/dev/null";
    std::string out;
    FILE *p = popen (cmd.c_str (), "r");
    char buf[4096];
    size_t n;
    while ((n = fread (buf, 1, sizeof buf, p)) > 0)
      out.append (buf, n);
    pclose (p);
    return out;
  };
  // Creating an empty dictionary passes through ctf_bufopen, which logs the header it reads. With
  // the variable unset the child must write nothing to standard error.
  std::string on = run ("LIBMERIDIAN_DEBUG=");
  EXPECT_NE (on.find ("libmeridian DEBUG: ctf_bufopen: magic=0xdff2 version=4\n"), std::string::npos) << on;
  EXPECT_EQ (run (""), "");
}

TEST (Hash, ReplacingAValueFreesTheNewKeyAndTheOldValue)
{
  // With free given for both keys and values, the table owns what is inserted, so the test frees
  // none of the strings itself.
  ctf_hash_t *h = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, free, free);
  char *k1 = strdup ("key"), *k2 = strdup ("key");
  ASSERT_EQ (ctf_hash_insert (h, k1, strdup ("old")), 0);
  ASSERT_EQ (ctf_hash_insert (h, k2, strdup ("new")), 0);
  const void *stored, *value;
  ASSERT_EQ (ctf_hash_lookup_kv (h, "key", &stored, &value), 1);
  // The first key stays in the table. k2 was freed by the second insert and must not be touched
  // after it.
  EXPECT_EQ (stored, k1);
  EXPECT_STREQ (static_cast<const char *> (value), "new");
  EXPECT_EQ (ctf_hash_count (h), 1u);
  ctf_hash_destroy (h);
}

TEST (Hash, SortedIterationAndIteratorChecks)
{
  // No free functions: the keys are string literals and the values are null.
  ctf_hash_t *a = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  ctf_hash_t *b = ctf_hash_create (ctf_hash_string, ctf_hash_eq_string, nullptr, nullptr);
  const char *names[] = {"pear", "apple", "fig", "banana", "cherry"};
  for (const char *n : names)
    {
      ASSERT_EQ (ctf_hash_insert (a, const_cast<char *> (n), nullptr), 0);
      ASSERT_EQ (ctf_hash_insert (b, const_cast<char *> (n), nullptr), 0);
    }
  std::string order;
  ctf_iterator_t *it = nullptr;
  void *k;
  int rc;
  // The call returns 0 for an entry and an error code otherwise, so rc tells a normal end from a
  // failure.
  while ((rc = ctf_hash_next_sorted (a, &it, &k, nullptr, ctf_name_compare, nullptr)) == 0)
    order += std::string (static_cast<char *> (k)) + " ";
  EXPECT_EQ (rc, CTF_ERR_ITER_END);
  EXPECT_EQ (order, "apple banana cherry fig pear ");

  // This leaves an iteration half done over a. Continuing it on another table, or with the sorted
  // function, must be refused.
  ASSERT_EQ (ctf_hash_next (a, &it, &k, nullptr), 0);
  EXPECT_EQ (ctf_hash_next (b, &it, &k, nullptr), CTF_ERR_ITER_CHANGED);
  EXPECT_EQ (ctf_hash_next_sorted (a, &it, &k, nullptr, ctf_name_compare, nullptr), CTF_ERR_ITER_WRONG_FUNC);
  // Iterators are released at the end of an iteration; this one was abandoned midway and has to be
  // freed by hand.
  ctf_iterator_free (it);
  ctf_hash_destroy (a);
  ctf_hash_destroy (b);
}

TEST (Hash, SetsHoldZeroAndOne)
{
  // The libiberty hash table marks empty and deleted slots with the pointers 0 and 1, so a set has
  // to treat these two elements specially.
  ctf_set_t *s = ctf_set_create (htab_pointer_hash, htab_pointer_equal, nullptr);
  for (uintptr_t k : {0, 1, 2})
    ASSERT_EQ (ctf_set_insert (s, (void *) k), 0);
  EXPECT_EQ (ctf_set_count (s), 3u);
  for (uintptr_t k : {0, 1, 2})
    EXPECT_EQ (ctf_set_exists (s, (void *) k, nullptr), 1) << k;
  EXPECT_EQ (ctf_set_exists (s, (void *) 3, nullptr), 0);
  // A lookup returns the element itself, so for 0 the answer looks the same as absence.
  // ctf_set_exists tells the two apart.
  EXPECT_EQ (ctf_set_lookup (s, (void *) 0), nullptr);
  EXPECT_EQ (ctf_set_lookup (s, (void *) 1), (void *) 1);
  std::vector<uintptr_t> seen;
  ctf_iterator_t *it = nullptr;
  void *k;
  while (ctf_set_next (s, &it, &k) == 0)
    seen.push_back ((uintptr_t) k);
  // A set is walked in no promised order.
  std::sort (seen.begin (), seen.end ());
  EXPECT_EQ (seen, (std::vector<uintptr_t>{0, 1, 2}));
  ctf_set_remove (s, (void *) 0);
  EXPECT_EQ (ctf_set_exists (s, (void *) 0, nullptr), 0);
  ctf_set_destroy (s);
}

TEST (Strings, ProvisionalOffsetsAndTheWrittenTable)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  EXPECT_STREQ (ctf_str_resolve (fp, 0), "");
  uint32_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  // The address of w1 is remembered and filled with the final offset when the table is written, so
  // the variable must live until then. Interning the same text again gives the same provisional
  // offset.
  uint32_t a = ctf_str_intern_ref (fp, "int", &w1);
  EXPECT_EQ (ctf_str_intern_ref (fp, "int", &w2), a);
  ctf_str_intern_ref (fp, "char", &w3);
  ctf_str_intern (fp, "unreferenced");
  ASSERT_EQ (ctf_str_adopt_external (fp, "printf", 7), 1);
  ctf_str_intern_ref (fp, "printf", &w4);
  const ctf_strs_writable_t *t = ctf_str_write_strtab (fp);
  ASSERT_NE (t, nullptr);
  // Strings come out sorted and without the unreferenced one. After the leading NUL, char starts
  // at 1 and takes 5 bytes, so int starts at 6 and the table ends at 10.
  EXPECT_EQ (std::string (t->cts_strs, t->cts_len), std::string ("\0char\0int\0", 10));
  EXPECT_EQ (w1, 6u);
  EXPECT_EQ (w2, 6u);
  EXPECT_EQ (w3, 1u);
  // The top bit marks an offset into the external table, here 7. The string is not copied into the
  // dictionary's own table.
  EXPECT_EQ (w4, 0x80000007u);
  ctf_dict_close (fp);
}

// Own and external string tables whose last string has no NUL: references
// resolve only to strings that end inside their table.
TEST (Strings, TableWithoutFinalNulIsTruncatedAtItsEnd)
{
  ctf_header_t h = {};
  h.cth_preamble = {CTF_MAGIC, CTF_VERSION_4, 0};
  // One 8-byte variable entry comes first, then an empty type section and six bytes of strings,
  // both at offset 8.
  h.cth_typeoff = h.cth_stroff = 8;
  h.cth_strlen = 6;
  unsigned char image[sizeof h + 8 + 6];
  memcpy (image, &h, sizeof h);
  // The variable's name is at offset 4, the unterminated "cd", so the open itself also meets the
  // bad string and must still succeed.
  ctf_varent_t v = {4, 0};
  memcpy (image + sizeof h, &v, sizeof v);
  memcpy (image + sizeof h + 8, "\0ab\0cd", 6);
  // A 64-bit ELF symbol table: the null symbol and one named at offset 1
  // of a string table that ends without a NUL.
  unsigned char syms[48] = {};
  // Byte 24 begins the second entry, where a little-endian st_name of 1 is stored.
  syms[24] = 1;
  const char ext[] = {'\0', 'e', 'x'};
  int err = 0;
  ctf_dictionary_t *fp = ctf_open_from_buffers (image, sizeof image, syms, sizeof syms, 24, ext, sizeof ext, &err);
  ASSERT_NE (fp, nullptr) << err;
  EXPECT_STREQ (ctf_str_resolve_raw (fp, 1), "ab");
  // The raw form reports a bad reference as null, while the other form gives a printable
  // placeholder.
  EXPECT_EQ (ctf_str_resolve_raw (fp, 4), nullptr);
  EXPECT_STREQ (ctf_str_resolve (fp, 4), "(?)");
  // The top bit selects the external table, so this asks for "ex" at offset 1.
  EXPECT_EQ (ctf_str_resolve_raw (fp, 0x80000001), nullptr);
  EXPECT_STREQ (ctf_lookup_symbol_name (fp, 1), "");
  ctf_dict_close (fp);
}

int
compare_ints (const void *a, const void *b, void *arg)
{
  // The context argument counts the comparisons, which also shows that the sort passes it through.
  ++*static_cast<size_t *> (arg);
  int x = *static_cast<const int *> (a), y = *static_cast<const int *> (b);
  // Comparing avoids the overflow a subtraction could have: 3 and 5 give -1, 5 and 3 give 1, equal
  // values give 0.
  return x < y ? -1 : x > y;
}

TEST (Sort, QuicksortWithContextSortsAsTheStandardSort)
{
  // A fixed seed makes the shuffles repeat from run to run.
  std::mt19937 gen (62);
  for (size_t n : {0, 1, 2, 3, 5, 17, 100000})
    {
      std::vector<int> keys (n);
      for (size_t i = 0; i < n; i++)
        keys[i] = (int) i;
      std::shuffle (keys.begin (), keys.end (), gen);
      std::vector<int> expected = keys;
      std::sort (expected.begin (), expected.end ());
      // The count adds up over all three sorts of this size.
      size_t calls = 0;
      ctf_qsort_r (keys.data (), keys.size (), sizeof (int), compare_ints, &calls);
      EXPECT_EQ (keys, expected) << n;
      // Already sorted and reversed input stay n log n.
      ctf_qsort_r (keys.data (), keys.size (), sizeof (int), compare_ints, &calls);
      std::reverse (keys.begin (), keys.end ());
      ctf_qsort_r (keys.data (), keys.size (), sizeof (int), compare_ints, &calls);
      EXPECT_EQ (keys, expected) << n;
      // For 100000 keys the limit is about 20 million comparisons. Three n log n sorts need around
      // 5 million, while one quadratic sort would need billions. The added 10 keeps the limit
      // above zero when n is 0.
      EXPECT_LT (calls, 200 * n + 10);
    }
}
}

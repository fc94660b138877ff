/*
 * Runs one set of tests over both MD5 and SHA-1. The digest_ops template wraps each library's
 * functions in a common shape, kinds holds one row of function pointers and expected values for
 * each digest, and the parameterized tests take such a row and compare hex strings. They check
 * that whole buffers, split feeding and streams agree. A last test works on the state structs
 * directly, looking at byte order, block feeding and the carry in the byte count.
 */
#include "md5.h"
#include "sha1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "run.h"

namespace
{
std::string
hex (const unsigned char *p, size_t n)
{
  std::string s;
  // Two hex digits and the terminating null that snprintf writes.
  char buf[3];
  for (size_t i = 0; i < n; i++)
    {
      snprintf (buf, sizeof buf, "%02x", p[i]);
      s += buf;
    }
  return s;
}

// The two digests behind one face, so that each test covers both.
struct digest_kind
{
  const char *name;
  // Digest length in bytes, 16 or 20; the tests also use it to tell the two apart.
  size_t size;
  std::string (*whole) (const std::string &data);
  // Feeds DATA in pieces of the given sizes, starting at an address offset by SHIFT.
  std::string (*pieces) (const std::string &data, const std::vector<size_t> &sizes, size_t shift);
  // Returns 0 on success and 1 on a read error, in which case out is left untouched.
  int (*stream) (FILE *f, unsigned char *out);
  // Expected hex digests of the empty string, of "abc" and of one million 'a' characters.
  const char *empty, *abc, *million_a;
};

// The library functions are template arguments, so the static members need no captured data and
// fit the plain function pointers of digest_kind. N is the digest size in bytes.
template <typename State, void (*init) (State *), void (*feed) (const void *, size_t, State *),
          void *(*final) (State *, void *), void *(*buffer) (const void *, size_t, void *),
          int (*stream_fn) (FILE *, void *), size_t N>
struct digest_ops
{
  static std::string
  whole (const std::string &data)
  {
    unsigned char out[N];
    // The digest functions return the buffer they were given, which callers may rely on to nest
    // calls.
    EXPECT_EQ (buffer (data.data (), data.size (), out), out);
    return hex (out, N);
  }

  static std::string
  pieces (const std::string &data, const std::vector<size_t> &sizes, size_t shift)
  {
    // The 8 spare bytes leave room for the shift, which must not exceed 8. Shifting the start lets
    // the feed functions see misaligned input.
    std::vector<char> copy (data.size () + 8);
    memcpy (copy.data () + shift, data.data (), data.size ());
    const char *p = copy.data () + shift;
    State state;
    init (&state);
    size_t done = 0, i = 0;
    while (done < data.size ())
      {
        // The sizes are used in rotation and the last piece is cut to what remains: { 60, 3 } over
        // 64 bytes feeds 60, 3 and 1. The list must not be empty and needs a nonzero size, or the
        // loop could not advance.
        size_t n = std::min (sizes[i++ % sizes.size ()], data.size () - done);
        feed (p + done, n, &state);
        done += n;
      }
    unsigned char out[N];
    EXPECT_EQ (final (&state, out), out);
    return hex (out, N);
  }

  static int
  stream (FILE *f, unsigned char *out)
  {
    return stream_fn (f, out);
  }
};

using md5_ops = digest_ops<md5_state, md5_state_init, md5_feed_bytes, md5_digest_final,
                           md5_digest_buffer, md5_digest_stream, 16>;
using sha1_ops = digest_ops<sha1_state, sha1_state_init, sha1_feed_bytes, sha1_digest_final,
                            sha1_digest_buffer, sha1_digest_stream, 20>;

const digest_kind kinds[] = {
  { "md5", 16, md5_ops::whole, md5_ops::pieces, md5_ops::stream,
    "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
    "7707d6ae4e027c70eea2a935c2296f21" },
  { "sha1", 20, sha1_ops::whole, sha1_ops::pieces, sha1_ops::stream,
    "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d",
    "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
};

class digest : public testing::TestWithParam<digest_kind>
{
};
}

TEST_P (digest, published_vectors)
{
  const digest_kind &k = GetParam ();
  EXPECT_EQ (k.whole (""), k.empty);
  EXPECT_EQ (k.whole ("abc"), k.abc);
  EXPECT_EQ (k.whole (std::string (1000000, 'a')), k.million_a);
}

TEST_P (digest, split_does_not_matter)
{
  const digest_kind &k = GetParam ();
  std::string data (1000000, 'a');
  // Sizes just below, at and above the 64-byte block exercise the partial buffer, and the mixed
  // lists make pieces start at changing positions within a block.
  const std::vector<std::vector<size_t>> splits = {
    { 1 }, { 63 }, { 64 }, { 65 }, { 4097 }, { 1, 63, 64, 65, 4097 }, { 127, 3, 200 }, { 1000000 }
  };
  for (const auto &sizes : splits)
    for (size_t shift : { 0, 1, 4 })
      EXPECT_EQ (k.pieces (data, sizes, shift), k.million_a)
          << "first piece " << sizes[0] << ", shift " << shift;
}

// Padding takes at least 9 bytes, a marker and an 8-byte length. With 55 bytes it just fills one
// block, 55 + 9 = 64, while 56 forces a second; 119 and 120 are the same edge one block later.
TEST_P (digest, lengths_around_the_padding_boundary)
{
  // Expected values from coreutils' md5sum and sha1sum over runs of 'a'.
  struct
  {
    size_t length;
    const char *md5, *sha1;
  } cases[] = {
    { 55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a" },
    { 56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699" },
    { 63, "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5" },
    { 64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d" },
    { 65, "c743a45e0d2e6a95cb859adae0248435", "11655326c708d70319be2610e8a57d9a5b959d3b" },
    { 119, "8a7bd0732ed6a28ce75f6dabc90e1613", "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56" },
    { 120, "5f61c0ccad4cac44c75ff505e1f1e537", "f34c1488385346a55709ba056ddd08280dd4c6d6" },
    { 128, "e510683b3f5ffe4093d021808bc6ff70", "ad5b3fdbcb526778c2839d2f151ea753995e26a0" },
  };
  const digest_kind &k = GetParam ();
  bool is_md5 = k.size == 16;
  for (const auto &c : cases)
    {
      std::string data (c.length, 'a');
      const char *want = is_md5 ? c.md5 : c.sha1;
      EXPECT_EQ (k.whole (data), want) << c.length;
      EXPECT_EQ (k.pieces (data, { 1 }, 1), want) << c.length;
      EXPECT_EQ (k.pieces (data, { 60, 3 }, 0), want) << c.length;
    }
}

TEST_P (digest, streams)
{
  const digest_kind &k = GetParam ();
  scratch_dir d;
  std::string path = d.file ("data");
  for (size_t length : { size_t (0), size_t (4096), size_t (1000000) })
    {
      write_file (path, std::string (length, 'a'));
      FILE *f = fopen (path.c_str (), "rb");
      ASSERT_NE (f, nullptr);
      // Sized for the larger digest; with MD5 only the first 16 bytes are written, so only k.size
      // bytes are compared.
      unsigned char out[20];
      EXPECT_EQ (k.stream (f, out), 0);
      fclose (f);
      EXPECT_EQ (hex (out, k.size), k.whole (std::string (length, 'a'))) << length;
    }

  // A stream that cannot be read: 1, and the output stays as it was.
  FILE *f = fopen (path.c_str (), "wb");
  ASSERT_NE (f, nullptr);
  unsigned char out[20];
  // A known pattern makes any write visible. The file is open for writing only, so reading from it
  // fails, and all 20 bytes are checked for both digests.
  memset (out, 0x5a, sizeof out);
  EXPECT_EQ (k.stream (f, out), 1);
  fclose (f);
  EXPECT_EQ (hex (out, 20), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
}

// Creates every digest test once for each row of kinds and uses the row's name as the suffix, so a
// failure shows which digest it concerns.
INSTANTIATE_TEST_SUITE_P (quelt, digest, testing::ValuesIn (kinds),
                          [] (const testing::TestParamInfo<digest_kind> &info) {
                            return std::string (info.param.name);
                          });

TEST (digest_state, copy_blocks_and_byte_count)
{
  md5_state m;
  md5_state_init (&m);
  unsigned char out[20];
  // Copying writes out the state words without finishing the digest, so m can still be fed below.
  // MD5 stores them lowest byte first and SHA-1 highest first, which is why the same first word
  // reads 01234567 here and 67452301 there.
  EXPECT_EQ (hex (static_cast<unsigned char *> (md5_digest_copy (&m, out)), 16),
             "0123456789abcdeffedcba9876543210");
  sha1_state s;
  sha1_state_init (&s);
  EXPECT_EQ (hex (static_cast<unsigned char *> (sha1_digest_copy (&s, out)), 20),
             "67452301efcdab8998badcfe10325476c3d2e1f0");
  EXPECT_EQ (sha1_pick_feed_function (), sha1_feed_bytes);

  // Whole blocks fed directly count like bytes.
  std::string data (128, 'a');
  md5_feed_blocks (data.data (), 128, &m);
  EXPECT_EQ (m.total[0], 128u);
  EXPECT_EQ (hex (static_cast<unsigned char *> (md5_digest_final (&m, out)), 16),
             "e510683b3f5ffe4093d021808bc6ff70");
  sha1_feed_blocks (data.data (), 128, &s);
  EXPECT_EQ (hex (static_cast<unsigned char *> (sha1_digest_final (&s, out)), 20),
             "ad5b3fdbcb526778c2839d2f151ea753995e26a0");

  // The low half of the byte count carries into the high half.
  md5_state_init (&m);
  // One block short of 2^32, so that 128 more bytes give 0x100000040: 0x40 stays in the low half
  // and 1 moves to the high half.
  m.total[0] = 0xffffffc0u;
  md5_feed_blocks (data.data (), 128, &m);
  EXPECT_EQ (m.total[0], 0x40u);
  EXPECT_EQ (m.total[1], 1u);
  sha1_state_init (&s);
  // Only 16 below 2^32, so the first full block of the 100 bytes already causes the carry, whether
  // or not the 36 left over have been counted yet.
  s.total[0] = 0xfffffff0u;
  sha1_feed_bytes (data.data (), 100, &s);
  EXPECT_EQ (s.total[1], 1u);
}

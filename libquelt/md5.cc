/*
 * Computes MD5 by folding 64-byte blocks into the four chaining words of a caller-owned md5_state.
 * The state must be initialised first, then fed, then finished once. Byte and stream input goes
 * through the templates of digest-stream.h, which take the MD5 steps as template arguments. Whole
 * blocks are counted in total as they are compressed; bytes still in buffer are counted only at
 * the finish, which also pads them.
 */
#include "md5.h"

#include "digest-stream.h"

#include <cstring>

namespace
{
constexpr uint32_t sine_table[64] = {
  0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu,
  0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
  0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu,
  0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
  0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau,
  0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
  0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu,
  0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
  0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu,
  0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
  0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u,
  0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
  0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u,
  0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
  0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u,
  0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u,
};

// Rotation amounts, four per round.
constexpr unsigned shifts[4][4] = {
  { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 }
};

// N must be 1 to 31: 0 would make the right shift 32, which is undefined. The amounts in shifts
// run from 4 to 23.
inline uint32_t
rotl (uint32_t x, unsigned n)
{
  return (x << n) | (x >> (32 - n));
}

inline uint32_t
get_le32 (const unsigned char *p)
{
  return p[0] | (uint32_t (p[1]) << 8) | (uint32_t (p[2]) << 16) | (uint32_t (p[3]) << 24);
}

inline void
put_le32 (unsigned char *p, uint32_t v)
{
  p[0] = v;
  p[1] = v >> 8;
  p[2] = v >> 16;
  p[3] = v >> 24;
}

void
add_to_count (md5_state *state, uint64_t length)
{
  uint32_t low = static_cast<uint32_t> (length);
  state->total[0] += low;
  // The low half wrapped exactly when the sum is below what was added: 0xffffffc0 plus 64 gives 0,
  // less than 64, so 1 carries.
  state->total[1] += static_cast<uint32_t> (length >> 32) + (state->total[0] < low);
}

void
compress (const unsigned char *p, size_t blocks, md5_state *state)
{
  uint32_t A = state->A, B = state->B, C = state->C, D = state->D;
  for (; blocks > 0; blocks--, p += 64)
    {
      uint32_t x[16];
      for (int i = 0; i < 16; i++)
        x[i] = get_le32 (p + 4 * i);
      uint32_t a = A, b = B, c = C, d = D;
      for (int i = 0; i < 64; i++)
        {
          uint32_t f;
          int k;
          switch (i / 16)
            {
            case 0: f = (b & c) | (~b & d); k = i; break;
            // Each round reads the message words in another order: here i = 16, 17, 18 takes words
            // 1, 6, 11.
            case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
            case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
            }
          uint32_t t = d;
          d = c;
          c = b;
          b = b + rotl (a + f + x[k] + sine_table[i], shifts[i / 16][i % 4]);
          a = t;
        }
      A += a;
      B += b;
      C += c;
      D += d;
    }
  state->A = A;
  state->B = B;
  state->C = C;
  state->D = D;
}
}

void
md5_state_init (md5_state *state)
{
  state->A = 0x67452301u;
  state->B = 0xefcdab89u;
  state->C = 0x98badcfeu;
  state->D = 0x10325476u;
  state->total[0] = state->total[1] = 0;
  state->buflen = 0;
}

void
md5_feed_blocks (const void *data, size_t length, md5_state *state)
{
  add_to_count (state, length / 64 * 64);
  compress (static_cast<const unsigned char *> (data), length / 64, state);
}

void
md5_feed_bytes (const void *data, size_t length, md5_state *state)
{
  digest_feed_bytes<md5_state, md5_feed_blocks> (data, length, state);
}

// Bytes still waiting in buffer are not reflected. OUT needs no alignment, since the words are
// stored byte by byte.
void *
md5_digest_copy (const md5_state *state, void *out)
{
  unsigned char *o = static_cast<unsigned char *> (out);
  put_le32 (o, state->A);
  put_le32 (o + 4, state->B);
  put_le32 (o + 8, state->C);
  put_le32 (o + 12, state->D);
  return out;
}

void *
md5_digest_final (md5_state *state, void *out)
{
  uint32_t held = state->buflen;
  // The 0x80 marker and the length field take nine bytes: 55 held bytes fill one block exactly, 56
  // need a second.
  size_t size = held < 56 ? 64 : 128;
  add_to_count (state, held);
  state->buffer[held] = 0x80;
  memset (state->buffer + held + 1, 0, size - 8 - held - 1);
  // The length is stored in bits: times 8, with the low half's top three bits moved into the high
  // half.
  put_le32 (state->buffer + size - 8, state->total[0] << 3);
  put_le32 (state->buffer + size - 4, (state->total[1] << 3) | (state->total[0] >> 29));
  // Called directly rather than through md5_feed_blocks, so the padding stays out of total.
  compress (state->buffer, size / 64, state);
  return md5_digest_copy (state, out);
}

void *
md5_digest_buffer (const void *data, size_t length, void *out)
{
  md5_state state;
  md5_state_init (&state);
  md5_feed_bytes (data, length, &state);
  return md5_digest_final (&state, out);
}

int
md5_digest_stream (FILE *stream, void *out)
{
  return digest_whole_stream<md5_state, md5_state_init, md5_feed_bytes, md5_feed_blocks,
                             md5_digest_final> (stream, out);
}

/*
 * Computes SHA-1 over data that arrives in pieces, in one buffer or from a stream. Each route
 * starts with sha1_state_init, passes the data through the feed functions and ends in
 * sha1_digest_final, which pads the remainder. The compression loop alone changes the chaining
 * words after initialisation, and the byte count is kept beside it in two 32-bit halves.
 */
#include "sha1.h"

#include "digest-stream.h"

#include <cstring>

namespace
{
// N must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers here use 1, 5
// and 30.
inline uint32_t
rotl (uint32_t x, unsigned n)
{
  return (x << n) | (x >> (32 - n));
}

inline uint32_t
get_be32 (const unsigned char *p)
{
  return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | p[3];
}

inline void
put_be32 (unsigned char *p, uint32_t v)
{
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}

void
add_to_count (sha1_state *state, uint64_t length)
{
  uint32_t low = static_cast<uint32_t> (length);
  state->total[0] += low;
  // A wrapped low half ends up smaller than what was added, and that comparison supplies the
  // carry: 0xffffffff + 2 gives 1, and 1 < 2 adds one to the high half.
  state->total[1] += static_cast<uint32_t> (length >> 32) + (state->total[0] < low);
}

// Works on local copies of the chaining words and stores them once at the end, so zero blocks
// leave the state unchanged.
void
compress (const unsigned char *p, size_t blocks, sha1_state *state)
{
  uint32_t A = state->A, B = state->B, C = state->C, D = state->D, E = state->E;
  for (; blocks > 0; blocks--, p += 64)
    {
      uint32_t w[80];
      for (int i = 0; i < 16; i++)
        w[i] = get_be32 (p + 4 * i);
      for (int i = 16; i < 80; i++)
        w[i] = rotl (w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
      uint32_t a = A, b = B, c = C, d = D, e = E;
      for (int i = 0; i < 80; i++)
        {
          uint32_t f, k;
          if (i < 20)
            f = (b & c) | (~b & d), k = 0x5a827999u;
          else if (i < 40)
            f = b ^ c ^ d, k = 0x6ed9eba1u;
          else if (i < 60)
            f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdcu;
          else
            f = b ^ c ^ d, k = 0xca62c1d6u;
          uint32_t t = rotl (a, 5) + f + e + k + w[i];
          e = d;
          d = c;
          c = rotl (b, 30);
          b = a;
          a = t;
        }
      A += a;
      B += b;
      C += c;
      D += d;
      E += e;
    }
  state->A = A;
  state->B = B;
  state->C = C;
  state->D = D;
  state->E = E;
}
}

void
sha1_state_init (sha1_state *state)
{
  state->A = 0x67452301u;
  state->B = 0xefcdab89u;
  state->C = 0x98badcfeu;
  state->D = 0x10325476u;
  state->E = 0xc3d2e1f0u;
  state->total[0] = state->total[1] = 0;
  state->buflen = 0;
}

void
sha1_feed_blocks (const void *data, size_t length, sha1_state *state)
{
  // Counts just the whole blocks compressed here; the tail still in the buffer is added by
  // sha1_digest_final.
  add_to_count (state, length / 64 * 64);
  compress (static_cast<const unsigned char *> (data), length / 64, state);
}

void
sha1_feed_bytes (const void *data, size_t length, sha1_state *state)
{
  digest_feed_bytes<sha1_state, sha1_feed_blocks> (data, length, state);
}

void *
sha1_digest_copy (const sha1_state *state, void *out)
{
  unsigned char *o = static_cast<unsigned char *> (out);
  put_be32 (o, state->A);
  put_be32 (o + 4, state->B);
  put_be32 (o + 8, state->C);
  put_be32 (o + 12, state->D);
  put_be32 (o + 16, state->E);
  return out;
}

// The state is used up by this: padding has gone into the chaining words and buflen is not reset,
// so call sha1_state_init before starting another message.
void *
sha1_digest_final (sha1_state *state, void *out)
{
  uint32_t held = state->buflen;
  // Padding needs one 0x80 byte and eight length bytes. With 55 bytes held, 55 + 1 + 8 fills one
  // block exactly; with 56 a second block is needed.
  size_t size = held < 56 ? 64 : 128;
  add_to_count (state, held);
  state->buffer[held] = 0x80;
  memset (state->buffer + held + 1, 0, size - 8 - held - 1);
  // The length is stored in bits, so the 64-bit byte count is multiplied by 8 across both halves:
  // the top three bits of the low half move into the high one. A low half of 0x20000000 bytes
  // becomes high 1, low 0.
  put_be32 (state->buffer + size - 8, (state->total[1] << 3) | (state->total[0] >> 29));
  put_be32 (state->buffer + size - 4, state->total[0] << 3);
  compress (state->buffer, size / 64, state);
  return sha1_digest_copy (state, out);
}

void *
sha1_digest_buffer (const void *data, size_t length, void *out)
{
  sha1_state state;
  sha1_state_init (&state);
  sha1_feed_bytes (data, length, &state);
  return sha1_digest_final (&state, out);
}

int
sha1_digest_stream (FILE *stream, void *out)
{
  return digest_whole_stream<sha1_state, sha1_state_init, sha1_feed_bytes, sha1_feed_blocks,
                             sha1_digest_final> (stream, out);
}

sha1_feed_fn
sha1_pick_feed_function ()
{
  return sha1_feed_bytes;
}

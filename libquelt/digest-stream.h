// What the block digests (MD5, SHA-1) share: feeding bytes of any count,
// and reading a stream, whose whole 4096-byte blocks go straight to the block
// function and whose short tail goes through the byte function before the
// padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Feeds LENGTH bytes to a digest whose state keeps a partial 64-byte block in
// `buffer` (`buflen` bytes of it), through its block function. Every whole
// block is digested at once, so fewer than 64 bytes wait afterwards.
template <typename State, void (*feed_blocks) (const void *, size_t, State *)>
void
digest_feed_bytes (const void *data, size_t length, State *state)
{
  constexpr size_t block = 64;
  const unsigned char *p = static_cast<const unsigned char *> (data);
  if (state->buflen != 0)
    {
      size_t add = block - state->buflen < length ? block - state->buflen : length;
      memcpy (state->buffer + state->buflen, p, add);
      state->buflen += add;
      p += add;
      length -= add;
      if (state->buflen < block)
        return;
      feed_blocks (state->buffer, block, state);
      state->buflen = 0;
    }

  // The block functions read words: input that is not word-aligned goes
  // through the buffer one block at a time.
  if (reinterpret_cast<uintptr_t> (p) % alignof (uint32_t) == 0)
    {
      size_t whole = length & ~(block - 1);
      if (whole != 0)
        feed_blocks (p, whole, state);
      p += whole;
      length -= whole;
    }
  else
    for (; length >= block; p += block, length -= block)
      {
        memcpy (state->buffer, p, block);
        feed_blocks (state->buffer, block, state);
      }

  memcpy (state->buffer, p, length);
  state->buflen = length;
}

template <typename State, void (*state_init) (State *), void (*feed_bytes) (const void *, size_t, State *),
          void (*feed_blocks) (const void *, size_t, State *), void *(*digest_final) (State *, void *)>
int
digest_whole_stream (FILE *stream, void *out)
{
  constexpr size_t block_size = 4096;
  alignas (uint32_t) unsigned char block[block_size];
  State state;
  state_init (&state);
  for (;;)
    {
      size_t filled = 0;
      while (filled < block_size)
        {
          size_t n = fread (block + filled, 1, block_size - filled, stream);
          filled += n;
          if (n == 0)
            {
              if (ferror (stream))
                return 1;
              if (filled > 0)
                feed_bytes (block, filled, &state);
              digest_final (&state, out);
              return 0;
            }
        }
      feed_blocks (block, block_size, &state);
    }
}

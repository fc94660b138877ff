// Reading a stream through one of the block digests (MD5, SHA-1): whole
// 4096-byte blocks go straight to the block function, the short tail
// through the byte function before the padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

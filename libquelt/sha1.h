// SHA-1 message digest (FIPS 180, RFC 3174), incremental and whole-buffer or
// whole-stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct sha1_state
{
  uint32_t A, B, C, D, E;
  uint32_t total[2];     // bytes fed so far: low half, high half
  uint32_t buflen;       // bytes waiting in buffer
  alignas (uint32_t) unsigned char buffer[128];
};

using sha1_feed_fn = void (*) (const void *data, size_t length, sha1_state *state);

void sha1_state_init (sha1_state *state);
// Any number of bytes; how a message is split between calls does not matter.
void sha1_feed_bytes (const void *data, size_t length, sha1_state *state);
// Whole 64-byte blocks only: LENGTH is a multiple of 64.
void sha1_feed_blocks (const void *data, size_t length, sha1_state *state);
// Pads, finishes and writes the 20-byte digest to OUT; returns OUT.
void *sha1_digest_final (sha1_state *state, void *out);
// Writes the current chaining words without padding; returns OUT.
void *sha1_digest_copy (const sha1_state *state, void *out);
void *sha1_digest_buffer (const void *data, size_t length, void *out);
// 0 with the digest of everything STREAM yields, 1 on a read error (OUT untouched).
int sha1_digest_stream (FILE *stream, void *out);
// The byte-feeding routine to use; there is no hardware-assisted variant.
sha1_feed_fn sha1_pick_feed_function ();

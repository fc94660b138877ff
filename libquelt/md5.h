// MD5 message digest (RFC 1321), incremental and whole-buffer or whole-stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct md5_state
{
  uint32_t A, B, C, D;
  uint32_t total[2];     // bytes fed so far: low half, high half
  uint32_t buflen;       // bytes waiting in buffer
  alignas (uint32_t) unsigned char buffer[128];
};

void md5_state_init (md5_state *state);
// Any number of bytes; how a message is split between calls does not matter.
void md5_feed_bytes (const void *data, size_t length, md5_state *state);
// Whole 64-byte blocks only: LENGTH is a multiple of 64.
void md5_feed_blocks (const void *data, size_t length, md5_state *state);
// Pads, finishes and writes the 16-byte digest to OUT; returns OUT.
void *md5_digest_final (md5_state *state, void *out);
// Writes the current chaining words without padding; returns OUT.
void *md5_digest_copy (const md5_state *state, void *out);
void *md5_digest_buffer (const void *data, size_t length, void *out);
// 0 with the digest of everything STREAM yields, 1 on a read error (OUT untouched).
int md5_digest_stream (FILE *stream, void *out);

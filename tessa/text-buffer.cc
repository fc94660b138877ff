// The assembler's growable byte string. Storage always has one byte beyond the
// capacity so that a terminator can be written without growing.
#include <cstdlib>
#include <cstring>

#include "state.h"
#include "tessa.h"
#include "xmem.h"

void
text_buffer_init_sized (text_buffer *buffer, size_t capacity)
{
  if (capacity == SIZE_MAX)
    tessa_fatal_error ("string buffer overflow");
  buffer->data = static_cast<char *> (xmem_alloc (capacity + 1));
  buffer->length = 0;
  buffer->capacity = capacity;
}

void
text_buffer_init (text_buffer *buffer)
{
  text_buffer_init_sized (buffer, 47);
}

void
text_buffer_release (text_buffer *buffer)
{
  free (buffer->data);
  buffer->data = nullptr;
  buffer->length = buffer->capacity = 0;
}

void
text_buffer_reset (text_buffer *buffer)
{
  buffer->length = 0;
}

// Capacities are one of 2^k - 17, so that with the terminator byte the storage
// is a power of two less 16 (room for an allocator header).
void
text_buffer_reserve (text_buffer *buffer, size_t count)
{
  if (count <= buffer->capacity - buffer->length)
    return;
  size_t want;
  if (__builtin_add_overflow (buffer->length, count, &want)
      || __builtin_add_overflow (want, (size_t) 17, &want) || (ptrdiff_t) want < 0)
    tessa_fatal_error ("string buffer overflow");
  size_t power = 1;
  while (power <= want)
    power <<= 1;
  buffer->capacity = power - 17;
  buffer->data = static_cast<char *> (xmem_resize (buffer->data, power - 16));
}

void
text_buffer_add_char (text_buffer *buffer, int c)
{
  text_buffer_reserve (buffer, 1);
  buffer->data[buffer->length++] = (char) c;
}

void
text_buffer_add_bytes (text_buffer *buffer, const void *bytes, size_t count)
{
  if (count == 0)
    return;
  text_buffer_reserve (buffer, count);
  memcpy (buffer->data + buffer->length, bytes, count);
  buffer->length += count;
}

void
text_buffer_add_string (text_buffer *buffer, const char *s)
{
  text_buffer_add_bytes (buffer, s, strlen (s));
}

void
text_buffer_append (text_buffer *buffer, const text_buffer *other)
{
  text_buffer_add_bytes (buffer, other->data, other->length);
}

char *
text_buffer_terminate (text_buffer *buffer)
{
  buffer->data[buffer->length] = '\0';
  return buffer->data;
}

size_t
text_buffer_skip_blanks (size_t index, const text_buffer *buffer)
{
  while (index < buffer->length && (buffer->data[index] == ' ' || buffer->data[index] == '\t'))
    ++index;
  return index;
}

size_t
text_buffer_skip_comma (size_t index, const text_buffer *buffer)
{
  index = text_buffer_skip_blanks (index, buffer);
  if (index < buffer->length && buffer->data[index] == ',')
    index = text_buffer_skip_blanks (index + 1, buffer);
  return index;
}

namespace
{

size_t
text_buffer_scrub_source (char *buffer, size_t size)
{
  size_t left = tessa_run.scrubbed_append.scrub_source->length - tessa_run.scrubbed_append.scrub_source_position;
  size_t n = left < size ? left : size;
  memcpy (buffer, tessa_run.scrubbed_append.scrub_source->data + tessa_run.scrubbed_append.scrub_source_position, n);
  tessa_run.scrubbed_append.scrub_source_position += n;
  return n;
}
}

void
text_buffer_append_scrubbed (text_buffer *buffer, const text_buffer *source)
{
  tessa_run.scrubbed_append.scrub_source = source;
  tessa_run.scrubbed_append.scrub_source_position = 0;
  size_t remaining = source->length - tessa_run.scrubbed_append.scrub_source_position + scrub_pending ();
  while (remaining != 0)
    {
      // Two bytes more than what is left: a space the scrubber inserts before
      // a backslash needs room for both at once.
      text_buffer_reserve (buffer, remaining + 2);
      size_t room = buffer->capacity - buffer->length;
      size_t made = scrub_text (text_buffer_scrub_source, buffer->data + buffer->length, room, false);
      buffer->length += made;
      size_t next = source->length - tessa_run.scrubbed_append.scrub_source_position + scrub_pending ();
      // A call that neither produced nor consumed anything would loop forever.
      if (made == 0 && next == remaining)
        break;
      remaining = next;
    }
  tessa_run.scrubbed_append.scrub_source = nullptr;
}

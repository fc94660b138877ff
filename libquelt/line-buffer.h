// Output text gathered in a buffer and written to its stream when full and
// at the end. Listings print such lines for every symbol or relocation:
// the numbers are made here rather than through the formatted-output
// machinery, and a line goes out in as few writes as its length allows.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

class line_buffer
{
public:
  static constexpr size_t capacity = 512;

  explicit line_buffer (FILE *stream) : out_ (stream) {}
  line_buffer (const line_buffer &) = delete;
  line_buffer &operator= (const line_buffer &) = delete;
  ~line_buffer () { flush (); }

  void
  flush ()
  {
    if (length_ != 0)
      fwrite (bytes_, 1, length_, out_);
    length_ = 0;
  }

  // Room for SIZE more bytes (at most the capacity), where the caller
  // writes them and then counts them with `used`.
  char *
  room (size_t size)
  {
    if (size > capacity - length_)
      flush ();
    return bytes_ + length_;
  }

  void used (size_t size) { length_ += size; }

  void
  add (char c)
  {
    room (1);
    bytes_[length_++] = c;
  }

  // Adds TEXT; its length. A text longer than the buffer goes out alone.
  size_t
  add (const char *text)
  {
    size_t size = strlen (text);
    if (size > capacity - length_)
      {
        flush ();
        if (size > capacity)
          {
            fwrite (text, 1, size, out_);
            return size;
          }
      }
    memcpy (bytes_ + length_, text, size);
    length_ += size;
    return size;
  }

  // TEXT left-aligned in WIDTH columns, as "%-*s" prints it.
  void
  add_padded (const char *text, size_t width)
  {
    for (size_t n = add (text); n < width; n++)
      add (' ');
  }

  // VALUE in decimal, right-aligned in WIDTH columns, as "%*lu" prints it.
  void
  add_unsigned (uint64_t value, unsigned width)
  {
    char digits[20];
    unsigned n = 0;
    do
      digits[n++] = char ('0' + value % 10);
    while ((value /= 10) != 0);
    put_reversed (digits, n, width, ' ');
  }

  // VALUE in decimal as "%*ld" prints it.
  void
  add_signed (int64_t value, unsigned width)
  {
    if (value >= 0)
      {
        add_unsigned (uint64_t (value), width);
        return;
      }
    char digits[21];
    unsigned n = 0;
    uint64_t magnitude = 0 - uint64_t (value);
    do
      digits[n++] = char ('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    digits[n++] = '-';
    put_reversed (digits, n, width, ' ');
  }

  // VALUE in lower-case hex as "%*x" prints it, or "%0*x" with ZEROES.
  void
  add_hex (uint64_t value, unsigned width, bool zeroes)
  {
    static const char hex[] = "0123456789abcdef";
    char digits[16];
    unsigned n = 0;
    do
      digits[n++] = hex[value & 0xf];
    while ((value >>= 4) != 0);
    put_reversed (digits, n, width, zeroes ? '0' : ' ');
  }

  // A rare piece, printed by the stream after what is gathered.
  void
  format (const char *text, ...) __attribute__ ((format (printf, 2, 3)))
  {
    flush ();
    va_list args;
    va_start (args, text);
    vfprintf (out_, text, args);
    va_end (args);
  }

private:
  // The N characters of DIGITS, last first, after the FILL that makes them
  // WIDTH columns wide (a width up to the capacity).
  void
  put_reversed (const char *digits, unsigned n, unsigned width, char fill)
  {
    room (n > width ? n : width);
    for (unsigned i = n; i < width; i++)
      bytes_[length_++] = fill;
    while (n > 0)
      bytes_[length_++] = digits[--n];
  }

  FILE *out_;
  char bytes_[capacity];
  size_t length_ = 0;
};

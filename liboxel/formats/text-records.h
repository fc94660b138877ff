// What the line-oriented hexadecimal formats (Intel hex, S-records) share:
// a reader that hands out one character at a time from a buffered window of
// the file, the hexadecimal pair helpers, and the printable form of a
// character a report names.
#pragma once

#include "oxel-internal.h"

#include "char-tables.h"

#include <cstring>

// Reads a file character by character from a given position. The window is
// refilled in pieces, so that scanning a large file costs one read call per
// piece rather than per character.
class text_record_reader
{
public:
  // Positions the reader at OFFSET; false (with the seek's error) when the
  // file cannot be positioned there.
  [[nodiscard]] bool start (oxel *file, file_ptr offset)
  {
    file_ = file;
    window_start_ = offset;
    used_ = filled_ = 0;
    ended_ = failed_ = false;
    return oxel_file_seek (file, offset, SEEK_SET) == 0;
  }

  // The next character, or -1 at the end of the file or after a read error.
  int next ()
  {
    if (used_ == filled_ && !refill ())
      return -1;
    return window_[used_++];
  }

  // Reads COUNT characters into OUT; false when the file ends first.
  [[nodiscard]] bool read (char *out, size_t count)
  {
    for (size_t i = 0; i < count; i++)
      {
        int c = next ();
        if (c < 0)
          return false;
        out[i] = (char) c;
      }
    return true;
  }

  // The file position of the character next () would give.
  file_ptr position () const { return window_start_ + (file_ptr) used_; }

  // Whether the input stopped at a plain end of file rather than at a read
  // error; the error code then reads "file truncated".
  bool ended_cleanly () const { return ended_ && !failed_; }

private:
  bool refill ()
  {
    if (ended_)
      return false;
    window_start_ += (file_ptr) filled_;
    used_ = filled_ = 0;
    // A read that delivers less than asked for may or may not say why (the
    // end of an archive member says nothing); only a stated error other
    // than the end of the file is a failure.
    oxel_error_type before = oxel_last_error ();
    oxel_set_error (OXEL_ERROR_NONE);
    file_ptr n = oxel_file_read (window_, sizeof window_, file_);
    oxel_error_type error = oxel_last_error ();
    if (n == (file_ptr) sizeof window_)
      {
        oxel_set_error (before);
        filled_ = (size_t) n;
        return true;
      }
    ended_ = true;
    if (n < 0 || (error != OXEL_ERROR_NONE && error != OXEL_ERROR_SHORT_FILE))
      {
        failed_ = true;
        if (error == OXEL_ERROR_NONE)
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
        return false;
      }
    oxel_set_error (OXEL_ERROR_SHORT_FILE);
    filled_ = (size_t) n;
    return n > 0;
  }

  oxel *file_ = nullptr;
  file_ptr window_start_ = 0;
  size_t used_ = 0;
  size_t filled_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  unsigned char window_[4096];
};

// The value of two hexadecimal digits; the caller has checked them.
inline unsigned
text_hex_pair (const char *digits)
{
  return (unsigned) (char_hex_value (digits[0]) << 4 | char_hex_value (digits[1]));
}

// The first character of DIGITS[0..COUNT) that is no hexadecimal digit, or
// null when all are.
inline const char *
text_first_non_hex (const char *digits, size_t count)
{
  for (size_t i = 0; i < count; i++)
    if (!char_hex_p (digits[i]))
      return digits + i;
  return nullptr;
}

// Writes VALUE as two upper-case hexadecimal digits at OUT.
inline void
text_put_hex_pair (char *out, unsigned value)
{
  static constexpr char digits[] = "0123456789ABCDEF";
  out[0] = digits[(value >> 4) & 0xf];
  out[1] = digits[value & 0xf];
}

// How a report shows the character C: itself when printable, else a
// backslash and three octal digits.
struct text_char_image
{
  explicit text_char_image (int c)
  {
    if (char_is_print (c))
      {
        text[0] = (char) c;
        text[1] = '\0';
      }
    else
      snprintf (text, sizeof text, "\\%03o", (unsigned) (unsigned char) c);
  }
  char text[8];
};

// The section-contents slot of the text formats: COUNT bytes at OFFSET of
// SECTION, from the section's bytes decoded by DECODE on first use and kept
// in its format data.
inline bool
text_read_decoded_section (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count,
                           oxel_byte *(*decode) (oxel *file, asection *section))
{
  if (count == 0)
    return true;
  if (offset < 0 || (oxel_size_type) offset > section->size || count > section->size - (oxel_size_type) offset)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (section->format_data == nullptr)
    {
      section->format_data = decode (file, section);
      if (section->format_data == nullptr)
        return false;
    }
  memcpy (buffer, static_cast<const oxel_byte *> (section->format_data) + offset, count);
  return true;
}

// Helpers the library tests share: capturing the library's messages.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "oxel-internal.h"
#include "regex-text.h"

// Collects every message that reaches the error handler, formatted by the
// library's own printf engine, while it exists.
class captured_messages
{
public:
  captured_messages ()
  {
    active () = this;
    previous_ = oxel_replace_error_handler (handler);
  }
  ~captured_messages ()
  {
    oxel_replace_error_handler (previous_);
    active () = nullptr;
  }
  const std::vector<std::string> &lines () const { return lines_; }
  // The lines with every file name cut to its last component, so that
  // messages naming scratch or fixture files compare as plain text.
  std::vector<std::string> lines_without_folders () const
  {
    std::vector<std::string> out;
    for (const std::string &line : lines_)
      out.push_back (regex_replace_all (line, "(/[^/ :`']+)+/", ""));
    return out;
  }

private:
  static captured_messages *&active ()
  {
    static captured_messages *current;
    return current;
  }

  static int append (void *stream, const char *format, ...)
  {
    va_list args;
    va_start (args, format);
    char buffer[2048];
    int n = vsnprintf (buffer, sizeof buffer, format, args);
    va_end (args);
    static_cast<std::string *> (stream)->append (buffer);
    return n;
  }

  static void handler (const char *format, va_list args)
  {
    std::string text;
    _oxel_doprnt (append, &text, format, args);
    active ()->lines_.push_back (text);
  }

  oxel_error_handler previous_;
  std::vector<std::string> lines_;
};

// Appends formatted text to the std::string the stream points at.
inline int
oxel_test_append (void *stream, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  char buffer[2048];
  int n = vsnprintf (buffer, sizeof buffer, format, args);
  va_end (args);
  static_cast<std::string *> (stream)->append (buffer);
  return n;
}

// Formats through the library's printf engine.
inline std::string
oxel_format (const char *format, ...)
{
  std::string text;
  va_list args;
  va_start (args, format);
  _oxel_doprnt (oxel_test_append, &text, format, args);
  va_end (args);
  return text;
}

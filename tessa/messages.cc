// Every diagnostic of the assembler: the one header line of the run, the
// position prefix, the counts the driver reads at the end, and the crash
// handler that turns a fatal signal into an internal-error report.
#include <csignal>
#include <iterator>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{

// Formats diagnostics for stderr and keeps the message state of the run in tessa_run.messages.
// Warnings and errors go through report, which counts them, prints a position and hands the text
// to the listing. Notices, fatal errors and internal errors take their position from
// tessa_print_position and leave the counts alone; the last two then quit with status 1. The crash
// handler shares the header flag and the created output's name, so a crash neither repeats the
// header nor leaves a partial object behind.
constexpr size_t message_buffer_size = 2000;

void
print_header (const char *file)
{
  if (tessa_run.messages.header_printed)
    return;
  // Set before the lookup and the prints, so that a nested diagnostic or a crash in them does not
  // begin a second header.
  tessa_run.messages.header_printed = true;
  if (file == nullptr)
    file = tessa_source_position (nullptr);
  if (file != nullptr)
    fprintf (stderr, "%s: ", file);
  fputs ("Assembler messages:\n", stderr);
}

// Warning and error share everything but the kind word and the counter.
void
report (const char *kind, unsigned *counter, const char *file, unsigned line, const char *format,
        va_list args)
{
  // One formatted copy serves both stderr and the listing; vsnprintf cuts the text after 1999
  // characters.
  char text[message_buffer_size];
  vsnprintf (text, sizeof text, format, args);
  ++*counter;
  bool from_input = false;
  // A null file asks for the current input position. The macro context is printed just in that
  // case, because it belongs to the input being read and not to a position the caller supplies.
  if (file == nullptr)
    {
      file = logical_position (&line);
      from_input = true;
    }
  print_header (file);
  if (file != nullptr && line != 0)
    fprintf (stderr, "%s:%u: %s%s\n", file, line, kind, text);
  else if (file != nullptr)
    fprintf (stderr, "%s: %s%s\n", file, kind, text);
  else
    fprintf (stderr, "%s%s\n", kind, text);
  if (from_input)
    report_macro_context ();
  // The counter's address doubles as the message kind: whatever is not the warning counter goes to
  // the listing as an error.
  if (counter == &tessa_run.messages.warning_count)
    listing_note_warning (text);
  else
    listing_note_error (text);
}

void
remove_created_output ()
{
  if (tessa_run.messages.created_output != nullptr)
    remove_if_regular_file (tessa_run.messages.created_output);
  // Once the name is cleared, a later fatal error or crash has nothing left to remove.
  tessa_run.messages.created_output = nullptr;
}
}

// Stores the pointer itself, so the name must stay valid until it is replaced. A null name disarms
// the removal.
void
tessa_note_output_created (const char *name)
{
  tessa_run.messages.created_output = name;
}

void
tessa_warning (const char *format, ...)
{
  // A suppressed warning returns before report and is therefore not counted either.
  if (tessa_run.settings.no_warnings)
    return;
  va_list args;
  va_start (args, format);
  report ("Warning: ", &tessa_run.messages.warning_count, nullptr, 0, format, args);
  va_end (args);
}

void
tessa_warning_at (const char *file, unsigned line, const char *format, ...)
{
  if (tessa_run.settings.no_warnings)
    return;
  va_list args;
  va_start (args, format);
  report ("Warning: ", &tessa_run.messages.warning_count, file, line, format, args);
  va_end (args);
}

void
tessa_error (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  report ("Error: ", &tessa_run.messages.error_count, nullptr, 0, format, args);
  va_end (args);
}

void
tessa_error_at (const char *file, unsigned line, const char *format, ...)
{
  va_list args;
  va_start (args, format);
  report ("Error: ", &tessa_run.messages.error_count, file, line, format, args);
  va_end (args);
}

void
tessa_info_at (const char *file, unsigned line, int depth, const char *format, ...)
{
  if (tessa_run.settings.no_info)
    return;
  char text[message_buffer_size];
  va_list args;
  va_start (args, format);
  vsnprintf (text, sizeof text, format, args);
  va_end (args);
  // The width applies to the empty string, so depth 4 puts four blanks before "Info: ". The
  // message gets no header, count or listing entry.
  fprintf (stderr, "%s:%u: %*s%s%s\n", file, line, depth, "", "Info: ", text);
}

void
tessa_print_position ()
{
  unsigned line;
  const char *file = logical_position (&line);
  print_header (file);
  if (file == nullptr)
    return;
  if (line != 0)
    fprintf (stderr, "%s:%u: ", file, line);
  else
    fprintf (stderr, "%s: ", file);
}

void
tessa_notice (const char *format, ...)
{
  tessa_print_position ();
  va_list args;
  va_start (args, format);
  vfprintf (stderr, format, args);
  va_end (args);
  fputc ('\n', stderr);
  report_macro_context ();
}

void
tessa_fatal_error (const char *format, ...)
{
  tessa_print_position ();
  fputs ("Fatal error: ", stderr);
  va_list args;
  va_start (args, format);
  vfprintf (stderr, format, args);
  va_end (args);
  fputc ('\n', stderr);
  // Removal comes before xquit, which does not come back here, so that a failed run leaves no
  // half-made object.
  remove_created_output ();
  xquit (1);
}

void
tessa_internal_error (const char *file, int line, const char *function)
{
  tessa_print_position ();
  if (file != nullptr && function != nullptr)
    fprintf (stderr, "Internal error in %s at %s:%d.\n", function, file, line);
  else if (file != nullptr)
    fprintf (stderr, "Internal error at %s:%d.\n", file, line);
  else
    fprintf (stderr, "Internal error (%s).\n", function != nullptr ? function : "unknown");
  report_macro_context ();
  fputs ("Please report this bug.\n", stderr);
  xquit (1);
}

unsigned
tessa_warning_count ()
{
  return tessa_run.messages.warning_count;
}

unsigned
tessa_error_count ()
{
  return tessa_run.messages.error_count;
}

void
tessa_internal_value_out_of_range (const char *prefix, offsetT value, offsetT min, offsetT max,
                                   const char *file, unsigned line, bool error)
{
  if (prefix == nullptr)
    prefix = "";
  auto say = error ? tessa_error_at : tessa_warning_at;
  // Range is tested first; a value within the bounds is taken to be misaligned and gets the "out
  // of domain" message below.
  if (value < min || value > max)
    {
      auto big = [] (offsetT v) { return v < -1023 || v > 1023; };
      // One large number switches all three to hexadecimal. With bounds -32 and 31, the value 40
      // prints in decimal but 5000 prints as 0x1388, and the negative bound then appears in two's
      // complement.
      if (big (value) || big (min) || big (max))
        say (file, line, "%s out of range (0x%lx is not between 0x%lx and 0x%lx)", prefix,
             (unsigned long) value, (unsigned long) min, (unsigned long) max);
      else
        say (file, line, "%s out of range (%ld is not between %ld and %ld)", prefix, (long) value,
             (long) min, (long) max);
      return;
    }
  TESSA_ASSERT (max >= 2);
  // Masking max with its negation leaves its lowest set bit. A max of 32764 (0x7ffc) yields 4, so
  // a value of 6 is reported as not a multiple of 4.
  offsetT multiple = (offsetT) ((valueT) max & -(valueT) max);
  say (file, line, "%s out of domain (%ld is not a multiple of %ld)", prefix, (long) value,
       (long) multiple);
}

void
tessa_value_out_of_range_warning (const char *prefix, offsetT value, offsetT min, offsetT max,
                                  const char *file, unsigned line)
{
  tessa_internal_value_out_of_range (prefix, value, min, max, file, line, false);
}

void
tessa_value_out_of_range_error (const char *prefix, offsetT value, offsetT min, offsetT max,
                                const char *file, unsigned line)
{
  tessa_internal_value_out_of_range (prefix, value, min, max, file, line, true);
}

// The crash handler may run in the middle of any stream or heap operation, so
// it uses only write(2), lstat, unlink and _exit, with every signal's
// description copied at start-up.
namespace
{
constexpr int crash_signals[] = {SIGSEGV, SIGILL, SIGBUS, SIGABRT, SIGFPE};
// The bound comes from the signal list, so an array of another length in the run state fails to
// compile.
constexpr char (&crash_texts)[std::size (crash_signals)][64] = tessa_run.crash_texts;

void
safe_write (const char *s)
{
  size_t n = strlen (s);
  while (n > 0)
    {
      ssize_t w = write (STDERR_FILENO, s, n);
      // A write may take part of the text, hence the loop. On failure the rest is dropped, as
      // there is no other channel to report it on.
      if (w <= 0)
        return;
      s += w;
      n -= (size_t) w;
    }
}

void
safe_write_unsigned (unsigned value)
{
  char digits[16];
  // Digits are filled in from the end: 305 stores 5, 0, 3 in front of the terminator. The do-while
  // makes zero print as "0".
  char *p = digits + sizeof digits;
  *--p = '\0';
  do
    *--p = (char) ('0' + value % 10);
  while ((value /= 10) != 0);
  safe_write (p);
}

void
crash_handler (int sig)
{
  // With the default action back in place, the same signal raised again ends the process instead
  // of re-entering the handler.
  signal (sig, SIG_DFL);
  const char *text = "unknown";
  for (size_t i = 0; i < std::size (crash_signals); ++i)
    if (crash_signals[i] == sig)
      text = crash_texts[i];
  unsigned line = 0;
  const char *file = logical_position (&line);
  if (!tessa_run.messages.header_printed)
    {
      tessa_run.messages.header_printed = true;
      if (file != nullptr)
        {
          safe_write (file);
          safe_write (": ");
        }
      safe_write ("Assembler messages:\n");
    }
  if (file != nullptr)
    {
      safe_write (file);
      safe_write (":");
      if (line != 0)
        {
          safe_write_unsigned (line);
          safe_write (":");
        }
      safe_write (" ");
    }
  safe_write ("Internal error (");
  safe_write (text);
  safe_write (").\nPlease report this bug.\n");
  if (tessa_run.messages.created_output != nullptr)
    {
      struct stat st;
      // lstat does not follow links, so a symbolic link is itself unlinked, while an output such
      // as /dev/null is left in place.
      if (lstat (tessa_run.messages.created_output, &st) == 0 && (S_ISREG (st.st_mode) || S_ISLNK (st.st_mode)))
        unlink (tessa_run.messages.created_output);
    }
  // Unlike exit, this runs no exit hooks and flushes no streams, whose state may be broken at this
  // point.
  _exit (1);
}
}

void
install_crash_handlers ()
{
  for (size_t i = 0; i < std::size (crash_signals); ++i)
    {
      const char *description = strsignal (crash_signals[i]);
      snprintf (crash_texts[i], sizeof crash_texts[i], "%s", description ? description : "unknown");
      // Installed after the text is copied, so the handler finds a description for this signal
      // from the first moment.
      signal (crash_signals[i], crash_handler);
    }
}

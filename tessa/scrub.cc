// The input scrubber: a resumable state machine that normalises raw assembly
// text before the statement reader sees it. It drops comments, collapses runs
// of blanks to the single spaces that carry meaning, copies strings intact,
// turns one-character constants into their decimal value and preprocessor
// line markers into .linefile directives, and ends a chunk right after a
// .end line. It stops at any byte when the output is full and keeps its state
// and the unread input for the next call.
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{

// One instance for the run: the scrubber resumes across the chunks of the
// one input read at a time.

constexpr char end_directive[] = "end ";

// The fast runs below test "symbol or other" as one comparison.
static_assert (SCRUB_OTHER == 0 && SCRUB_SYMBOL == 1);

bool
is_comment_char (int c)
{
  return c != 0 && strchr (ppc_comment_characters, c) != nullptr;
}

bool
is_symbol (int c)
{
  return c >= 0 && tessa_run.scrub.char_class_of[c] == SCRUB_SYMBOL;
}

bool
is_statement_end_class (int c)
{
  return c >= 0 && (tessa_run.scrub.char_class_of[c] == SCRUB_NEWLINE || tessa_run.scrub.char_class_of[c] == SCRUB_SEPARATOR);
}
}

struct scrub_save
{
  scrub_state state;
};

int
scrub_escape_value (int letter)
{
  switch (letter)
    {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return letter;
    }
}

void
scrub_setup ()
{
  memset (tessa_run.scrub.char_class_of, SCRUB_OTHER, sizeof tessa_run.scrub.char_class_of);
  for (int c = 0; c < 256; ++c)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128
        || c == '$' || c == '.' || c == '_')
      tessa_run.scrub.char_class_of[c] = SCRUB_SYMBOL;
  tessa_run.scrub.char_class_of[' '] = tessa_run.scrub.char_class_of['\t'] = tessa_run.scrub.char_class_of['\r'] = SCRUB_WHITE;
  tessa_run.scrub.char_class_of[':'] = SCRUB_COLON;
  tessa_run.scrub.char_class_of['\n'] = SCRUB_NEWLINE;
  tessa_run.scrub.char_class_of['"'] = SCRUB_STRING_QUOTE;
  tessa_run.scrub.char_class_of['\''] = SCRUB_CHAR_QUOTE;
  for (const char *p = ppc_extra_symbol_characters; *p; ++p)
    tessa_run.scrub.char_class_of[(unsigned char) *p] = SCRUB_SYMBOL;
  for (const char *p = ppc_comment_characters; *p; ++p)
    tessa_run.scrub.char_class_of[(unsigned char) *p] = SCRUB_COMMENT;
  for (const char *p = ppc_line_comment_characters; *p; ++p)
    tessa_run.scrub.char_class_of[(unsigned char) *p] = SCRUB_LINE_COMMENT;
  for (const char *p = ppc_statement_separators; *p; ++p)
    tessa_run.scrub.char_class_of[(unsigned char) *p] = SCRUB_SEPARATOR;
  if (tessa_run.scrub.char_class_of['/'] == SCRUB_OTHER)
    tessa_run.scrub.char_class_of['/'] = SCRUB_SLASH;
}

size_t
scrub_pending ()
{
  size_t n = tessa_run.scrub.saved_input != nullptr ? tessa_run.scrub.saved_input_len : 0;
  if (tessa_run.scrub.state == -1)
    n += strlen (tessa_run.scrub.out_string);
  return n;
}

void
scrub_drop_input ()
{
  tessa_run.scrub.saved_input = nullptr;
  tessa_run.scrub.saved_input_len = 0;
  tessa_run.scrub.end_state = nullptr;
  tessa_run.scrub.lines_read = 0;
}

scrub_save *
app_push ()
{
  scrub_save *saved = static_cast<scrub_save *> (xmem_alloc (sizeof (scrub_save)));
  new (saved) scrub_save{tessa_run.scrub};
  if (tessa_run.scrub.saved_input != nullptr)
    saved->state.saved_input = static_cast<char *> (xmem_dup_padded (tessa_run.scrub.saved_input, tessa_run.scrub.saved_input_len,
                                                                     tessa_run.scrub.saved_input_len));
  tessa_run.scrub.state = 0;
  tessa_run.scrub.saved_input = nullptr;
  tessa_run.scrub.saved_input_len = 0;
  tessa_run.scrub.add_newlines = 0;
  tessa_run.scrub.lines_read = 0;
  return saved;
}

void
app_pop (scrub_save *saved)
{
  tessa_run.scrub = saved->state;
  if (saved->state.saved_input != nullptr)
    {
      if (tessa_run.scrub.saved_input_len > sizeof tessa_run.scrub.input_buffer)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      memcpy (tessa_run.scrub.input_buffer, saved->state.saved_input, tessa_run.scrub.saved_input_len);
      tessa_run.scrub.saved_input = tessa_run.scrub.input_buffer;
      free (saved->state.saved_input);
    }
  free (saved);
}

bool
multibyte_scan (const unsigned char *start, const unsigned char *end, bool warn)
{
  if (start == end)
    return false;
  if (warn && tessa_run.scrub.multibyte_warnings >= 10)
    return false;
  bool found = false;
  for (const unsigned char *p = start; p < end; ++p)
    {
      if (*p <= 0x7f)
        continue;
      if (!warn)
        return true;
      found = true;
      unsigned line;
      const char *file = tessa_source_position (&line);
      if (file == nullptr)
        tessa_warning ("multibyte character (%#x) encountered in input", *p);
      else if (line == 0)
        tessa_warning ("multibyte character (%#x) encountered in %s", *p, file);
      else
        tessa_warning ("multibyte character (%#x) encountered in %s at or near line %u", *p, file, line);
      if (++tessa_run.scrub.multibyte_warnings == 10)
        {
          tessa_warning ("further multibyte character warnings suppressed");
          break;
        }
    }
  return found;
}

namespace
{
// How one step of the scrubber ends.
enum scrub_next
{
  SCRUB_NEXT,      // go on with the next character in the current state
  SCRUB_RECYCLE,   // handle the run's character (replaced or read ahead) again
  SCRUB_FULL,      // the output is full: the unread input is kept
  SCRUB_EOF,       // the input ran out
};

// One call of scrub_text: where its input comes from and where its output
// goes. The state that lasts between calls is in st.
struct scrub_run
{
  scrub_source_fn source;
  char *out;
  char *to;
  char *tolim;
  // Lines are counted in files only; macro text is scrubbed with the same state.
  bool from_file;
  int ch = 0;       // the character being handled

  // The next input byte, EOF (-1) at the end of input.
  int
  get ()
  {
    if (tessa_run.scrub.from >= tessa_run.scrub.fromend)
      {
        tessa_run.scrub.saved_input = nullptr;
        size_t n = source (tessa_run.scrub.input_buffer, sizeof tessa_run.scrub.input_buffer);
        tessa_run.scrub.from = tessa_run.scrub.input_buffer;
        tessa_run.scrub.fromend = tessa_run.scrub.input_buffer + n;
        if (n == 0)
          return EOF;
      }
    if (*tessa_run.scrub.from == '\n' && from_file)
      ++tessa_run.scrub.lines_read;
    return (unsigned char) *tessa_run.scrub.from++;
  }

  // Reads on to the next newline (returned) or the end of input (EOF): the
  // bytes before it, which count no lines, are passed over a buffer at a time.
  int
  get_newline ()
  {
    for (;;)
      {
        if (tessa_run.scrub.from < tessa_run.scrub.fromend)
          {
            auto *newline = static_cast<char *> (memchr (tessa_run.scrub.from, '\n', tessa_run.scrub.fromend - tessa_run.scrub.from));
            tessa_run.scrub.from = newline != nullptr ? newline : tessa_run.scrub.fromend;
          }
        int c = get ();
        if (c == EOF || c == '\n')
          return c;
      }
  }

  void
  unget (int c)
  {
    if (c == '\n' && from_file)
      --tessa_run.scrub.lines_read;
    *--tessa_run.scrub.from = (char) c;
  }

  // Stores C; false when the output is full.
  bool
  put (int c)
  {
    *to++ = (char) c;
    return to < tolim;
  }

  scrub_next
  emit (int c)
  {
    return put (c) ? SCRUB_NEXT : SCRUB_FULL;
  }

  // A string left open runs to the end of the file: the message names the
  // line where it began, not the end.
  void
  string_at_eof ()
  {
    if (from_file)
      tessa_warning_at (input_file_name (), tessa_run.scrub.string_line, "end of file in string; '%c' inserted", tessa_run.scrub.quotechar);
    else
      tessa_warning ("end of file in string; '%c' inserted", tessa_run.scrub.quotechar);
  }

  int
  last_emitted () const
  {
    return to > out ? (unsigned char) to[-1] : tessa_run.scrub.last_char;
  }

  scrub_next run ();
  scrub_next fixed_text ();
  scrub_next line_marker_number ();
  scrub_next in_string ();
  scrub_next string_escape ();
  scrub_next handle ();
  scrub_next operand_run ();
  scrub_next line_start_run ();
  // Kept out of handle, which then stays small: most characters take one
  // short path, and the others' registers would be saved for every one.
  [[gnu::noinline]] scrub_next blanks ();
  [[gnu::noinline]] scrub_next slash ();
  [[gnu::noinline]] scrub_next string_quote ();
  [[gnu::noinline]] scrub_next char_quote ();
  [[gnu::noinline]] scrub_next line_comment ();
  [[gnu::noinline]] scrub_next comment ();
  [[gnu::noinline]] scrub_next symbol ();
  scrub_next ordinary ();
  scrub_next slash_star ();
  scrub_next held_space ();
  scrub_next end_end ();
};

// The states: fixed text, a line marker's number and strings read their
// own input; the others read one character and hand it to handle.
scrub_next
scrub_run::run ()
{
  for (;;)
    {
      scrub_next next;
      switch (tessa_run.scrub.state)
        {
        case -1: next = fixed_text (); break;
        case 4: next = line_marker_number (); break;
        case 5: next = in_string (); break;
        case 6: next = string_escape (); break;
        case 3:
        case 9:
          if (tessa_run.scrub.end_state == nullptr && operand_run () == SCRUB_FULL)
            return SCRUB_FULL;
          [[fallthrough]];
        case 0:
        case 1:
        case 2:
          if (tessa_run.scrub.end_state == nullptr)
            {
              int before = tessa_run.scrub.state;
              if (line_start_run () == SCRUB_FULL)
                return SCRUB_FULL;
              if (tessa_run.scrub.state != before)
                continue;
            }
          [[fallthrough]];
        case 10:
        case 11:
          ch = get ();
          next = handle ();
          break;
        default: tessa_fatal_error ("scrubber state %d at %s:%d", tessa_run.scrub.state, __FILE__, __LINE__);
        }
      while (next == SCRUB_RECYCLE)
        next = handle ();
      if (next != SCRUB_NEXT)
        return next;
    }
}

// Text owed to the output (a line marker's directive, a character
// constant's digits).
scrub_next
scrub_run::fixed_text ()
{
  ch = (unsigned char) *tessa_run.scrub.out_string++;
  if (*tessa_run.scrub.out_string == '\0')
    {
      tessa_run.scrub.state = tessa_run.scrub.old_state;
      tessa_run.scrub.old_state = 3;
    }
  return emit (ch);
}

// The line number of a preprocessor line marker, then its file name; the
// rest of the marker is dropped.
scrub_next
scrub_run::line_marker_number ()
{
  ch = get ();
  if (ch == EOF)
    return SCRUB_EOF;
  if (ch >= '0' && ch <= '9')
    return emit (ch);
  while (ch != EOF && tessa_run.scrub.char_class_of[ch] == SCRUB_WHITE)
    ch = get ();
  if (ch == '"')
    {
      // The file name keeps one blank before it; the quote follows as fixed text.
      tessa_run.scrub.quotechar = ch;
      tessa_run.scrub.string_line = tessa_run.scrub.lines_read + 1;
      tessa_run.scrub.out_string = "\"";
      tessa_run.scrub.old_state = 5;
      tessa_run.scrub.state = -1;
      return emit (' ');
    }
  while (ch != EOF && ch != '\n')
    ch = get ();
  tessa_run.scrub.state = 0;
  if (ch == EOF)
    return SCRUB_EOF;
  return emit (ch);
}

// Inside a string: copied as it is up to the closing quote.
scrub_next
scrub_run::in_string ()
{
  char *s = tessa_run.scrub.from;
  while (s < tessa_run.scrub.fromend && *s != '\\' && (unsigned char) *s != tessa_run.scrub.quotechar && *s != '\n')
    ++s;
  size_t len = s - tessa_run.scrub.from;
  if (len > (size_t) (tolim - to))
    len = tolim - to;
  if (len > 0)
    {
      memcpy (to, tessa_run.scrub.from, len);
      to += len;
      tessa_run.scrub.from += len;
      if (to >= tolim)
        return SCRUB_FULL;
    }
  ch = get ();
  if (ch == EOF)
    {
      string_at_eof ();
      tessa_run.scrub.state = tessa_run.scrub.old_state;
      tessa_run.scrub.one_char_buf[0] = '\n';
      tessa_run.scrub.from = tessa_run.scrub.one_char_buf;
      tessa_run.scrub.fromend = tessa_run.scrub.one_char_buf + 1;
      return emit (tessa_run.scrub.quotechar);
    }
  if (ch == tessa_run.scrub.quotechar)
    tessa_run.scrub.state = tessa_run.scrub.old_state;
  else if (ch == '\\')
    tessa_run.scrub.state = 6;
  return emit (ch);
}

// The character after a backslash in a string.
scrub_next
scrub_run::string_escape ()
{
  tessa_run.scrub.state = 5;
  ch = get ();
  if (ch == '\n')
    {
      // A backslash-newline inside a string stays an escaped "\n"; the
      // line break itself is owed and emitted at the next newline.
      unget ('n');
      tessa_run.scrub.add_newlines++;
      return emit ('\\');
    }
  if (ch == EOF)
    {
      string_at_eof ();
      return emit (tessa_run.scrub.quotechar);
    }
  return emit (ch);
}

// Operands are mostly symbol characters, other characters and blanks after
// commas, which in states 3 and 9 take the same steps that handle, blanks,
// symbol and ordinary take for them, here without the dispatch per
// character. Takes the line's end as handle does; stops before any other
// character and at the end of the input at hand.
scrub_next
scrub_run::operand_run ()
{
  const unsigned char *class_of = tessa_run.scrub.char_class_of;
  char *from = tessa_run.scrub.from;
  char *const end = tessa_run.scrub.fromend;
  int state = tessa_run.scrub.state;
  scrub_next result = SCRUB_NEXT;
  while (from < end)
    {
      unsigned char c = *from;
      if (class_of[c] == SCRUB_OTHER)
        {
          ++from;
          state = 3;
          *to++ = (char) c;
          if (to >= tolim)
            {
              result = SCRUB_FULL;
              break;
            }
          continue;
        }
      if (class_of[c] == SCRUB_WHITE && state == 3)
        {
          // Blanks between operands come to nothing in state 3, whatever follows.
          ++from;
          continue;
        }
      if (class_of[c] == SCRUB_NEWLINE && tessa_run.scrub.add_newlines == 0)
        {
          // The line's end, as handle takes it: the next line starts in
          // state 0.
          ++from;
          if (from_file && c == '\n')
            ++tessa_run.scrub.lines_read;
          state = 0;
          *to++ = (char) c;
          if (to >= tolim)
            result = SCRUB_FULL;
          break;
        }
      if (class_of[c] != SCRUB_SYMBOL)
        break;
      ++from;
      state = 9;
      if (to + 1 < tolim)
        {
          // The rest of the run but its last character is copied in one
          // piece; the last one is handled as an ordinary character.
          char *s = from;
          while (s < end && (class_of[(unsigned char) *s] == SCRUB_SYMBOL || class_of[(unsigned char) *s] == SCRUB_OTHER))
            ++s;
          if (s > from)
            --s;
          ptrdiff_t len = s - from;
          if (len > (tolim - to) - 1)
            len = (tolim - to) - 1;
          if (len > 0)
            {
              *to++ = (char) c;
              memcpy (to, from, len);
              to += len;
              from += len;
              if (to >= tolim)
                {
                  result = SCRUB_FULL;
                  break;
                }
              c = (unsigned char) *from++;
              if (class_of[c] != SCRUB_SYMBOL)
                state = 3;
            }
        }
      *to++ = (char) c;
      if (to >= tolim)
        {
          result = SCRUB_FULL;
          break;
        }
    }
  tessa_run.scrub.from = from;
  tessa_run.scrub.state = state;
  return result;
}

// The start of a line as compilers write it: blanks, a mnemonic, blanks,
// the operands. Takes in states 0, 1 and 2 the steps that handle, blanks,
// symbol and ordinary take for it and leaves everything else to them (a
// directive's dot, labels, comments, the end of the input at hand).
scrub_next
scrub_run::line_start_run ()
{
  const unsigned char *class_of = tessa_run.scrub.char_class_of;
  char *const end = tessa_run.scrub.fromend;
  auto is_white = [&] (const char *p) { return class_of[(unsigned char) *p] == SCRUB_WHITE; };
  if (tessa_run.scrub.state == 0)
    {
      // Leading blanks become one space.
      char *p = tessa_run.scrub.from;
      if (p >= end || !is_white (p))
        return SCRUB_NEXT;
      while (p < end && is_white (p))
        ++p;
      if (p == end || *p == '\n')
        return SCRUB_NEXT;
      tessa_run.scrub.from = p;
      tessa_run.scrub.state = 1;
      *to++ = ' ';
      if (to >= tolim)
        return SCRUB_FULL;
    }
  if (tessa_run.scrub.state == 1)
    {
      // The mnemonic, copied as a symbol is.
      char *from = tessa_run.scrub.from;
      if (from >= end || *from == '.' || class_of[(unsigned char) *from] != SCRUB_SYMBOL)
        return SCRUB_NEXT;
      unsigned char c = (unsigned char) *from++;
      if (to + 1 < tolim)
        {
          char *s = from;
          while (s < end && class_of[(unsigned char) *s] <= SCRUB_SYMBOL)
            ++s;
          if (s > from)
            --s;
          ptrdiff_t len = s - from;
          if (len > (tolim - to) - 1)
            len = (tolim - to) - 1;
          if (len > 0)
            {
              *to++ = (char) c;
              memcpy (to, from, len);
              to += len;
              from += len;
              tessa_run.scrub.from = from;
              if (to >= tolim)
                return SCRUB_FULL;
              c = (unsigned char) *from++;
            }
        }
      tessa_run.scrub.from = from;
      tessa_run.scrub.state = 2;
      *to++ = (char) c;
      if (to >= tolim)
        return SCRUB_FULL;
    }
  if (tessa_run.scrub.state == 2)
    {
      // Blanks after the mnemonic become one space before the operands.
      char *p = tessa_run.scrub.from;
      if (p >= end || !is_white (p))
        return SCRUB_NEXT;
      while (p < end && is_white (p))
        ++p;
      if (p == end || *p == ':' || tolim - to < 2)
        return SCRUB_NEXT;
      switch (class_of[(unsigned char) *p])
        {
        case SCRUB_SEPARATOR:
        case SCRUB_COMMENT:
        case SCRUB_LINE_COMMENT:
        case SCRUB_NEWLINE:
        case SCRUB_PARALLEL: return SCRUB_NEXT;
        default: break;
        }
      tessa_run.scrub.from = p;
      tessa_run.scrub.state = 3;
      *to++ = ' ';
    }
  return SCRUB_NEXT;
}

// The character CH outside strings: the end of input, a .end line, then
// what its class asks for.
scrub_next
scrub_run::handle ()
{
  if (ch == EOF)
    {
      tessa_run.scrub.end_state = nullptr;
      if (tessa_run.scrub.state != 0)
        {
          tessa_warning ("end of file not at end of a line; newline inserted");
          tessa_run.scrub.state = 0;
          if (!put ('\n'))
            return SCRUB_FULL;
        }
      return SCRUB_EOF;
    }

  // A .end directive ends the chunk right after its line, so that the
  // reader stops before any later text is scrubbed.
  if (tessa_run.scrub.end_state == nullptr)
    {
      if (ch == '.' && (tessa_run.scrub.state == 0 || tessa_run.scrub.state == 1))
        tessa_run.scrub.end_state = end_directive;
    }
  else if (ch != '\0' && (*tessa_run.scrub.end_state == ch || (*tessa_run.scrub.end_state == ' ' && !is_symbol (ch))))
    {
      if (is_statement_end_class (ch))
        return end_end ();
      tessa_run.scrub.end_state++;
    }
  else if (*tessa_run.scrub.end_state == '\0')
    {
      if (is_statement_end_class (ch))
        return end_end ();
    }
  else
    tessa_run.scrub.end_state = nullptr;

  switch (tessa_run.scrub.char_class_of[ch])
    {
    case SCRUB_WHITE: return blanks ();
    case SCRUB_SLASH: return slash ();
    case SCRUB_STRING_QUOTE: return string_quote ();
    case SCRUB_CHAR_QUOTE: return char_quote ();
    case SCRUB_COLON:
      if (tessa_run.scrub.state == 9 || tessa_run.scrub.state == 10)
        tessa_run.scrub.state = 3;
      else if (tessa_run.scrub.state != 3)
        tessa_run.scrub.state = 1;
      return emit (ch);
    case SCRUB_NEWLINE:
      if (tessa_run.scrub.add_newlines > 0)
        {
          --tessa_run.scrub.add_newlines;
          unget (ch);
        }
      tessa_run.scrub.state = 0;
      return emit (ch);
    case SCRUB_SEPARATOR:
      tessa_run.scrub.state = 0;
      return emit (ch);
    case SCRUB_PARALLEL:
      tessa_run.scrub.state = 1;
      return emit (ch);
    case SCRUB_LINE_COMMENT: return line_comment ();
    case SCRUB_COMMENT: return comment ();
    case SCRUB_SYMBOL: return symbol ();
    default: return ordinary ();
    }
}

// A run of blanks: one space where it separates the opcode from its
// operands or a label from what follows, nothing elsewhere.
scrub_next
scrub_run::blanks ()
{
  int ch2;
  do
    {
      // The run's blanks in the input at hand are passed at once (a
      // newline, which get counts, is left to it).
      while (tessa_run.scrub.from < tessa_run.scrub.fromend && tessa_run.scrub.char_class_of[(unsigned char) *tessa_run.scrub.from] == SCRUB_WHITE && *tessa_run.scrub.from != '\n')
        ++tessa_run.scrub.from;
      ch2 = get ();
    }
  while (ch2 != EOF && tessa_run.scrub.char_class_of[ch2] == SCRUB_WHITE);
  if (ch2 == EOF)
    {
      // Trailing blanks: the line is finished as at any end of input.
      ch = EOF;
      return SCRUB_RECYCLE;
    }
  if (tessa_run.scrub.state == 0)
    {
      tessa_run.scrub.state = 1;
      unget (ch2);
      return emit (' ');
    }
  if (tessa_run.scrub.char_class_of[ch2] == SCRUB_SEPARATOR || tessa_run.scrub.char_class_of[ch2] == SCRUB_COMMENT
      || tessa_run.scrub.char_class_of[ch2] == SCRUB_NEWLINE || tessa_run.scrub.char_class_of[ch2] == SCRUB_PARALLEL
      || (tessa_run.scrub.char_class_of[ch2] == SCRUB_LINE_COMMENT && (tessa_run.scrub.state < 1 || is_comment_char (ch2))))
    {
      ch = ch2;
      return SCRUB_RECYCLE;
    }
  switch (tessa_run.scrub.state)
    {
    case 1:
    case 3:
      ch = ch2;
      return SCRUB_RECYCLE;
    case 9:
    case 10:
      tessa_run.scrub.state = 10;
      ch = ch2;
      return SCRUB_RECYCLE;
    case 2:
    case 11:
      if (ch2 == ':')
        {
          tessa_run.scrub.state = 1;
          return emit (ch2);
        }
      if (tessa_run.scrub.state == 11)
        {
          tessa_run.scrub.state = 3;
          unget (ch2);
          return emit (' ');
        }
      tessa_run.scrub.state = 3;
      if (tolim - to < 2)
        {
          unget (ch2);
          if (!put (' '))
            return SCRUB_FULL;
        }
      *to++ = ' ';
      ch = ch2;
      return SCRUB_RECYCLE;
    default: tessa_fatal_error ("scrubber state %d at %s:%d", tessa_run.scrub.state, __FILE__, __LINE__);
    }
}

scrub_next
scrub_run::slash ()
{
  int ch2 = get ();
  if (ch2 == '*')
    return slash_star ();
  if (ch2 != EOF)
    unget (ch2);
  if (tessa_run.scrub.state == 9 || tessa_run.scrub.state == 10)
    tessa_run.scrub.state = 3;
  return emit (ch);
}

// The opening quote of a string; a space held back after a symbol comes
// out first.
scrub_next
scrub_run::string_quote ()
{
  tessa_run.scrub.quotechar = ch;
  if (tessa_run.scrub.state == 10)
    {
      unget (ch);
      tessa_run.scrub.state = 3;
      if (!put (' '))
        return SCRUB_FULL;
      ch = get ();
      tessa_run.scrub.old_state = 9;
    }
  else if (tessa_run.scrub.state == 0)
    tessa_run.scrub.old_state = 11;
  else if (tessa_run.scrub.state == 3)
    tessa_run.scrub.old_state = 9;
  else
    tessa_run.scrub.old_state = tessa_run.scrub.state;
  tessa_run.scrub.state = 5;
  tessa_run.scrub.string_line = tessa_run.scrub.lines_read + 1;
  return emit (ch);
}

// A one-character constant ('c, 'c' or '\n) becomes its decimal value.
scrub_next
scrub_run::char_quote ()
{
  if (tessa_run.scrub.state == 10)
    return held_space ();
  int v = get ();
  if (v == EOF)
    {
      tessa_warning ("end of file after a one-character quote; \\0 inserted");
      v = 0;
    }
  else if (v == '\\')
    {
      int w = get ();
      if (w == EOF)
        tessa_warning ("end of file in escape character");
      else
        v = scrub_escape_value (w);
    }
  snprintf (tessa_run.scrub.out_buf, sizeof tessa_run.scrub.out_buf, "%d", (int) (unsigned char) v);
  int next = get ();
  if (next != '\'' && next != EOF)
    unget (next);
  if (tessa_run.scrub.out_buf[1] == '\0')
    return emit (tessa_run.scrub.out_buf[0]);
  tessa_run.scrub.old_state = tessa_run.scrub.state == 9 ? 3 : tessa_run.scrub.state;
  tessa_run.scrub.state = -1;
  tessa_run.scrub.out_string = tessa_run.scrub.out_buf + 1;
  return emit (tessa_run.scrub.out_buf[0]);
}

// A line-comment character: at the start of a line it comments out the
// line (or, as '#' before a number, starts a line marker); elsewhere it may
// be an ordinary character.
scrub_next
scrub_run::line_comment ()
{
  int ch2;
  if (ch == '/')
    {
      ch2 = get ();
      if (ch2 == '*')
        return slash_star ();
      if (ch2 != EOF)
        unget (ch2);
    }
  if (tessa_run.scrub.state == 0 || tessa_run.scrub.state == 1)
    {
      int start = ch;
      do
        ch2 = get ();
      while (ch2 != EOF && tessa_run.scrub.char_class_of[ch2] == SCRUB_WHITE);
      if (ch2 == EOF)
        {
          tessa_warning ("end of file in comment; newline inserted");
          tessa_run.scrub.state = 0;
          return emit ('\n');
        }
      if (start == '#' && tessa_run.scrub.state == 0 && ch2 >= '0' && ch2 <= '9')
        {
          unget (ch2);
          tessa_run.scrub.old_state = 4;
          tessa_run.scrub.state = -1;
          tessa_run.scrub.out_string = ".linefile ";
          return emit ('\t');
        }
      if (ch2 != EOF && ch2 != '\n')
        ch2 = get_newline ();
      tessa_run.scrub.state = 0;
      if (ch2 == EOF)
        {
          tessa_warning ("end of file in comment; newline inserted");
          return emit ('\n');
        }
      unget (ch2);
      return SCRUB_NEXT;
    }
  if (is_comment_char (ch))
    return comment ();
  return ordinary ();
}

// A comment to the end of the line (unless escaped by a backslash).
scrub_next
scrub_run::comment ()
{
  if (last_emitted () == '\\')
    return ordinary ();
  int ch2 = get_newline ();
  if (ch2 == EOF)
    {
      tessa_warning ("end of file in comment; newline inserted");
      tessa_run.scrub.state = 0;
      return emit ('\n');
    }
  // The newline goes through the newline case so that newlines owed
  // by an earlier multi-line comment come out with it.
  unget (ch2);
  return SCRUB_NEXT;
}

// A symbol character: the rest of the name is copied in one piece.
scrub_next
scrub_run::symbol ()
{
  if (tessa_run.scrub.state == 10)
    return held_space ();
  if (tessa_run.scrub.state == 3)
    tessa_run.scrub.state = 9;
  if (to + 1 < tolim && tessa_run.scrub.end_state == nullptr)
    {
      char *s = tessa_run.scrub.from;
      while (s < tessa_run.scrub.fromend
             && (tessa_run.scrub.char_class_of[(unsigned char) *s] == SCRUB_SYMBOL
                 || tessa_run.scrub.char_class_of[(unsigned char) *s] == SCRUB_OTHER))
        ++s;
      if (s > tessa_run.scrub.from)
        --s;
      ptrdiff_t len = s - tessa_run.scrub.from;
      if (len > (tolim - to) - 1)
        len = (tolim - to) - 1;
      if (len > 0)
        {
          if (!put (ch))
            return SCRUB_FULL;
          memcpy (to, tessa_run.scrub.from, len);
          to += len;
          tessa_run.scrub.from += len;
          if (to >= tolim)
            return SCRUB_FULL;
          ch = get ();
          if (ch == EOF)
            return SCRUB_RECYCLE;
        }
    }
  return ordinary ();
}

scrub_next
scrub_run::ordinary ()
{
  if (tessa_run.scrub.state == 0)
    tessa_run.scrub.state = 11;
  else if (tessa_run.scrub.state == 1)
    tessa_run.scrub.state = 2;
  else if (tessa_run.scrub.state == 9)
    {
      if (!is_symbol (ch))
        tessa_run.scrub.state = 3;
    }
  else if (tessa_run.scrub.state == 10)
    {
      if (ch == '\\')
        {
          // A macro parameter may follow: keep it apart from the symbol.
          if (tolim - to < 2)
            {
              unget (ch);
              return SCRUB_FULL;
            }
          *to++ = ' ';
        }
      tessa_run.scrub.state = 3;
    }
  return emit (ch);
}

// A /* */ comment counts as a blank; the newlines in it are owed.
scrub_next
scrub_run::slash_star ()
{
  int ch2;
  for (;;)
    {
      do
        {
          ch2 = get ();
          if (ch2 == '\n')
            tessa_run.scrub.add_newlines++;
        }
      while (ch2 != EOF && ch2 != '*');
      while (ch2 == '*')
        ch2 = get ();
      if (ch2 == EOF || ch2 == '/')
        break;
      if (ch2 == '\n')
        tessa_run.scrub.add_newlines++;
    }
  if (ch2 == EOF)
    tessa_warning ("end of file in multiline comment");
  ch = ' ';
  return SCRUB_RECYCLE;
}

// The space held back after a symbol comes out; CH is read again in state 3.
scrub_next
scrub_run::held_space ()
{
  unget (ch);
  tessa_run.scrub.state = 3;
  return emit (' ');
}

scrub_next
scrub_run::end_end ()
{
  tessa_run.scrub.state = 0;
  tessa_run.scrub.end_state = nullptr;
  *to++ = (char) ch;
  return SCRUB_FULL;
}
}

size_t
scrub_text (scrub_source_fn source, char *out, size_t size, bool check_multibyte)
{
  if (size == 0)
    return 0;
  if (tessa_run.scrub.saved_input != nullptr)
    {
      tessa_run.scrub.from = tessa_run.scrub.saved_input;
      tessa_run.scrub.fromend = tessa_run.scrub.from + tessa_run.scrub.saved_input_len;
    }
  else
    {
      size_t n = source (tessa_run.scrub.input_buffer, sizeof tessa_run.scrub.input_buffer);
      // A line still open when the input ran out (fixed text still owed, or
      // the output filled up just before the end) is finished off.
      if (n == 0 && tessa_run.scrub.state == 0)
        return 0;
      tessa_run.scrub.from = tessa_run.scrub.input_buffer;
      tessa_run.scrub.fromend = tessa_run.scrub.input_buffer + n;
      if (check_multibyte)
        multibyte_scan (reinterpret_cast<unsigned char *> (tessa_run.scrub.from), reinterpret_cast<unsigned char *> (tessa_run.scrub.fromend),
                        true);
    }

  scrub_run r {source, out, out, out + size, source == input_file_read};
  if (r.run () == SCRUB_FULL)
    {
      // The unread input waits for the next call.
      if (tessa_run.scrub.fromend > tessa_run.scrub.from)
        {
          tessa_run.scrub.saved_input = tessa_run.scrub.from;
          tessa_run.scrub.saved_input_len = tessa_run.scrub.fromend - tessa_run.scrub.from;
        }
      else
        tessa_run.scrub.saved_input = nullptr;
    }
  if (r.to > out)
    tessa_run.scrub.last_char = (unsigned char) r.to[-1];
  return r.to - out;
}

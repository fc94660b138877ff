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
#include "tessa.h"
#include "xmem.h"

namespace
{
unsigned char char_class_of[256];

// States: 0 line start, 1 before the opcode, 2 in the opcode, 3 in operands,
// 4 copying a line marker's number, 5 in a string, 6 after a backslash in a
// string, 9 operands after a symbol character, 10 the same after blanks (one
// space held back), 11 after a column-0 character, -1 emitting fixed text.
struct scrub_state
{
  int state = 0;
  int old_state = 0;
  const char *out_string = nullptr;
  char out_buf[20] = {};
  int add_newlines = 0;
  char *saved_input = nullptr;
  size_t saved_input_len = 0;
  const char *end_state = nullptr;
  int last_char = 0;
  // Lines of the file read so far, and the line where the open string began.
  unsigned lines_read = 0;
  unsigned string_line = 0;
};

scrub_state st;
char input_buffer[INPUT_CHUNK_SIZE];
char *from;
char *fromend;
int quotechar;
char one_char_buf[1];
unsigned multibyte_warnings;

constexpr char end_directive[] = "end ";

bool
is_comment_char (int c)
{
  return c != 0 && strchr (ppc_comment_characters, c) != nullptr;
}

bool
is_symbol (int c)
{
  return c >= 0 && char_class_of[c] == SCRUB_SYMBOL;
}

bool
is_statement_end_class (int c)
{
  return c >= 0 && (char_class_of[c] == SCRUB_NEWLINE || char_class_of[c] == SCRUB_SEPARATOR);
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
  memset (char_class_of, SCRUB_OTHER, sizeof char_class_of);
  for (int c = 0; c < 256; ++c)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128
        || c == '$' || c == '.' || c == '_')
      char_class_of[c] = SCRUB_SYMBOL;
  char_class_of[' '] = char_class_of['\t'] = char_class_of['\r'] = SCRUB_WHITE;
  char_class_of[':'] = SCRUB_COLON;
  char_class_of['\n'] = SCRUB_NEWLINE;
  char_class_of['"'] = SCRUB_STRING_QUOTE;
  char_class_of['\''] = SCRUB_CHAR_QUOTE;
  for (const char *p = ppc_extra_symbol_characters; *p; ++p)
    char_class_of[(unsigned char) *p] = SCRUB_SYMBOL;
  for (const char *p = ppc_comment_characters; *p; ++p)
    char_class_of[(unsigned char) *p] = SCRUB_COMMENT;
  for (const char *p = ppc_line_comment_characters; *p; ++p)
    char_class_of[(unsigned char) *p] = SCRUB_LINE_COMMENT;
  for (const char *p = ppc_statement_separators; *p; ++p)
    char_class_of[(unsigned char) *p] = SCRUB_SEPARATOR;
  if (char_class_of['/'] == SCRUB_OTHER)
    char_class_of['/'] = SCRUB_SLASH;
}

size_t
scrub_pending ()
{
  size_t n = st.saved_input != nullptr ? st.saved_input_len : 0;
  if (st.state == -1)
    n += strlen (st.out_string);
  return n;
}

void
scrub_drop_input ()
{
  st.saved_input = nullptr;
  st.saved_input_len = 0;
  st.end_state = nullptr;
  st.lines_read = 0;
}

scrub_save *
app_push ()
{
  scrub_save *saved = static_cast<scrub_save *> (xmem_alloc (sizeof (scrub_save)));
  new (saved) scrub_save{st};
  if (st.saved_input != nullptr)
    saved->state.saved_input = static_cast<char *> (xmem_dup_padded (st.saved_input, st.saved_input_len,
                                                                     st.saved_input_len));
  st.state = 0;
  st.saved_input = nullptr;
  st.saved_input_len = 0;
  st.add_newlines = 0;
  st.lines_read = 0;
  return saved;
}

void
app_pop (scrub_save *saved)
{
  st = saved->state;
  if (saved->state.saved_input != nullptr)
    {
      if (st.saved_input_len > sizeof input_buffer)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      memcpy (input_buffer, saved->state.saved_input, st.saved_input_len);
      st.saved_input = input_buffer;
      free (saved->state.saved_input);
    }
  free (saved);
}

bool
multibyte_scan (const unsigned char *start, const unsigned char *end, bool warn)
{
  if (start == end)
    return false;
  if (warn && multibyte_warnings >= 10)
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
      if (++multibyte_warnings == 10)
        {
          tessa_warning ("further multibyte character warnings suppressed");
          break;
        }
    }
  return found;
}

size_t
scrub_text (scrub_source_fn source, char *out, size_t size, bool check_multibyte)
{
  char *to = out;
  char *const tolim = out + size;
  int ch, ch2;

  // Lines are counted in files only; macro text is scrubbed with the same state.
  const bool from_file = source == input_file_read;
  // GET returns EOF (-1) at the end of input; UNGET puts one byte back.
  auto get = [&] () -> int {
    if (from >= fromend)
      {
        st.saved_input = nullptr;
        size_t n = source (input_buffer, sizeof input_buffer);
        from = input_buffer;
        fromend = input_buffer + n;
        if (n == 0)
          return EOF;
      }
    if (*from == '\n' && from_file)
      ++st.lines_read;
    return (unsigned char) *from++;
  };
  auto unget = [&] (int c) {
    if (c == '\n' && from_file)
      --st.lines_read;
    *--from = (char) c;
  };
  // A string left open runs to the end of the file: the message names the
  // line where it began, not the end.
  auto string_at_eof = [&] () {
    if (from_file)
      tessa_warning_at (input_file_name (), st.string_line, "end of file in string; '%c' inserted", quotechar);
    else
      tessa_warning ("end of file in string; '%c' inserted", quotechar);
  };
  auto last_emitted = [&] () { return to > out ? (unsigned char) to[-1] : st.last_char; };

#define PUT(c)                                                                                 \
  do                                                                                           \
    {                                                                                          \
      *to++ = (char) (c);                                                                      \
      if (to >= tolim)                                                                         \
        goto tofull;                                                                           \
    }                                                                                          \
  while (0)

  if (size == 0)
    return 0;
  if (st.saved_input != nullptr)
    {
      from = st.saved_input;
      fromend = from + st.saved_input_len;
    }
  else
    {
      size_t n = source (input_buffer, sizeof input_buffer);
      // A line still open when the input ran out (fixed text still owed, or
      // the output filled up just before the end) is finished off.
      if (n == 0 && st.state == 0)
        return 0;
      from = input_buffer;
      fromend = input_buffer + n;
      if (check_multibyte)
        multibyte_scan (reinterpret_cast<unsigned char *> (from), reinterpret_cast<unsigned char *> (fromend),
                        true);
    }

  for (;;)
    {
      switch (st.state)
        {
        case -1:
          ch = (unsigned char) *st.out_string++;
          if (*st.out_string == '\0')
            {
              st.state = st.old_state;
              st.old_state = 3;
            }
          PUT (ch);
          continue;

        case 4:
          ch = get ();
          if (ch == EOF)
            goto fromeof;
          if (ch >= '0' && ch <= '9')
            {
              PUT (ch);
              continue;
            }
          while (ch != EOF && char_class_of[ch] == SCRUB_WHITE)
            ch = get ();
          if (ch == '"')
            {
              // The file name keeps one blank before it; the quote follows as fixed text.
              quotechar = ch;
              st.string_line = st.lines_read + 1;
              st.out_string = "\"";
              st.old_state = 5;
              st.state = -1;
              PUT (' ');
              continue;
            }
          while (ch != EOF && ch != '\n')
            ch = get ();
          st.state = 0;
          if (ch == EOF)
            goto fromeof;
          PUT (ch);
          continue;

        case 5:
          {
            char *s = from;
            while (s < fromend && *s != '\\' && (unsigned char) *s != quotechar && *s != '\n')
              ++s;
            size_t len = s - from;
            if (len > (size_t) (tolim - to))
              len = tolim - to;
            if (len > 0)
              {
                memcpy (to, from, len);
                to += len;
                from += len;
                if (to >= tolim)
                  goto tofull;
              }
          }
          ch = get ();
          if (ch == EOF)
            {
              string_at_eof ();
              st.state = st.old_state;
              one_char_buf[0] = '\n';
              from = one_char_buf;
              fromend = one_char_buf + 1;
              PUT (quotechar);
            }
          else if (ch == quotechar)
            {
              st.state = st.old_state;
              PUT (ch);
            }
          else if (ch == '\\')
            {
              st.state = 6;
              PUT (ch);
            }
          else
            PUT (ch);
          continue;

        case 6:
          st.state = 5;
          ch = get ();
          if (ch == '\n')
            {
              // A backslash-newline inside a string stays an escaped "\n"; the
              // line break itself is owed and emitted at the next newline.
              unget ('n');
              st.add_newlines++;
              PUT ('\\');
            }
          else if (ch == EOF)
            {
              string_at_eof ();
              PUT (quotechar);
            }
          else
            PUT (ch);
          continue;

        case 0:
        case 1:
        case 2:
        case 3:
        case 9:
        case 10:
        case 11:
          break;

        default:
          tessa_fatal_error ("scrubber state %d at %s:%d", st.state, __FILE__, __LINE__);
        }

      ch = get ();

    recycle:
      if (ch == EOF)
        {
          st.end_state = nullptr;
          if (st.state != 0)
            {
              tessa_warning ("end of file not at end of a line; newline inserted");
              st.state = 0;
              PUT ('\n');
            }
          goto fromeof;
        }

      // A .end directive ends the chunk right after its line, so that the
      // reader stops before any later text is scrubbed.
      if (st.end_state == nullptr)
        {
          if (ch == '.' && (st.state == 0 || st.state == 1))
            st.end_state = end_directive;
        }
      else if (ch != '\0' && (*st.end_state == ch || (*st.end_state == ' ' && !is_symbol (ch))))
        {
          if (is_statement_end_class (ch))
            goto end_end;
          st.end_state++;
        }
      else if (*st.end_state == '\0')
        {
          if (is_statement_end_class (ch))
            goto end_end;
        }
      else
        st.end_state = nullptr;

      switch (char_class_of[ch])
        {
        case SCRUB_WHITE:
          do
            ch2 = get ();
          while (ch2 != EOF && char_class_of[ch2] == SCRUB_WHITE);
          if (ch2 == EOF)
            {
              // Trailing blanks: the line is finished as at any end of input.
              ch = EOF;
              goto recycle;
            }
          if (st.state == 0)
            {
              st.state = 1;
              unget (ch2);
              PUT (' ');
              continue;
            }
          if (char_class_of[ch2] == SCRUB_SEPARATOR || char_class_of[ch2] == SCRUB_COMMENT
              || char_class_of[ch2] == SCRUB_NEWLINE || char_class_of[ch2] == SCRUB_PARALLEL
              || (char_class_of[ch2] == SCRUB_LINE_COMMENT && (st.state < 1 || is_comment_char (ch2))))
            {
              ch = ch2;
              goto recycle;
            }
          switch (st.state)
            {
            case 1:
            case 3:
              ch = ch2;
              goto recycle;
            case 9:
            case 10:
              st.state = 10;
              ch = ch2;
              goto recycle;
            case 2:
            case 11:
              if (ch2 == ':')
                {
                  st.state = 1;
                  PUT (ch2);
                  continue;
                }
              if (st.state == 11)
                {
                  st.state = 3;
                  unget (ch2);
                  PUT (' ');
                  continue;
                }
              st.state = 3;
              if (tolim - to < 2)
                {
                  unget (ch2);
                  PUT (' ');
                }
              *to++ = ' ';
              ch = ch2;
              goto recycle;
            default:
              tessa_fatal_error ("scrubber state %d at %s:%d", st.state, __FILE__, __LINE__);
            }

        case SCRUB_SLASH:
          ch2 = get ();
          if (ch2 == '*')
            goto slash_star;
          if (ch2 != EOF)
            unget (ch2);
          if (st.state == 9 || st.state == 10)
            st.state = 3;
          PUT (ch);
          continue;

        case SCRUB_STRING_QUOTE:
          quotechar = ch;
          if (st.state == 10)
            {
              unget (ch);
              st.state = 3;
              PUT (' ');
              ch = get ();
              st.old_state = 9;
            }
          else if (st.state == 0)
            st.old_state = 11;
          else if (st.state == 3)
            st.old_state = 9;
          else
            st.old_state = st.state;
          st.state = 5;
          st.string_line = st.lines_read + 1;
          PUT (ch);
          continue;

        case SCRUB_CHAR_QUOTE:
          {
            if (st.state == 10)
              goto held_space;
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
            snprintf (st.out_buf, sizeof st.out_buf, "%d", (int) (unsigned char) v);
            int next = get ();
            if (next != '\'' && next != EOF)
              unget (next);
            if (st.out_buf[1] == '\0')
              {
                PUT (st.out_buf[0]);
                continue;
              }
            st.old_state = st.state == 9 ? 3 : st.state;
            st.state = -1;
            st.out_string = st.out_buf + 1;
            PUT (st.out_buf[0]);
            continue;
          }

        case SCRUB_COLON:
          if (st.state == 9 || st.state == 10)
            st.state = 3;
          else if (st.state != 3)
            st.state = 1;
          PUT (ch);
          continue;

        case SCRUB_NEWLINE:
          if (st.add_newlines > 0)
            {
              --st.add_newlines;
              unget (ch);
            }
          st.state = 0;
          PUT (ch);
          continue;

        case SCRUB_SEPARATOR:
          st.state = 0;
          PUT (ch);
          continue;

        case SCRUB_PARALLEL:
          st.state = 1;
          PUT (ch);
          continue;

        case SCRUB_LINE_COMMENT:
          if (ch == '/')
            {
              ch2 = get ();
              if (ch2 == '*')
                goto slash_star;
              if (ch2 != EOF)
                unget (ch2);
            }
          if (st.state == 0 || st.state == 1)
            {
              int start = ch;
              do
                ch2 = get ();
              while (ch2 != EOF && char_class_of[ch2] == SCRUB_WHITE);
              if (ch2 == EOF)
                {
                  tessa_warning ("end of file in comment; newline inserted");
                  st.state = 0;
                  PUT ('\n');
                  continue;
                }
              if (start == '#' && st.state == 0 && ch2 >= '0' && ch2 <= '9')
                {
                  unget (ch2);
                  st.old_state = 4;
                  st.state = -1;
                  st.out_string = ".linefile ";
                  PUT ('\t');
                  continue;
                }
              while (ch2 != EOF && ch2 != '\n')
                ch2 = get ();
              st.state = 0;
              if (ch2 == EOF)
                {
                  tessa_warning ("end of file in comment; newline inserted");
                  PUT ('\n');
                  continue;
                }
              unget (ch2);
              continue;
            }
          if (is_comment_char (ch))
            goto comment;
          goto ordinary;

        case SCRUB_COMMENT:
        comment:
          if (last_emitted () == '\\')
            goto ordinary;
          do
            ch2 = get ();
          while (ch2 != EOF && ch2 != '\n');
          if (ch2 == EOF)
            {
              tessa_warning ("end of file in comment; newline inserted");
              st.state = 0;
              PUT ('\n');
              continue;
            }
          // The newline goes through the newline case so that newlines owed
          // by an earlier multi-line comment come out with it.
          unget (ch2);
          continue;

        case SCRUB_SYMBOL:
          if (st.state == 10)
            goto held_space;
          if (st.state == 3)
            st.state = 9;
          if (to + 1 < tolim && st.end_state == nullptr)
            {
              char *s = from;
              while (s < fromend
                     && (char_class_of[(unsigned char) *s] == SCRUB_SYMBOL
                         || char_class_of[(unsigned char) *s] == SCRUB_OTHER))
                ++s;
              if (s > from)
                --s;
              ptrdiff_t len = s - from;
              if (len > (tolim - to) - 1)
                len = (tolim - to) - 1;
              if (len > 0)
                {
                  PUT (ch);
                  memcpy (to, from, len);
                  to += len;
                  from += len;
                  if (to >= tolim)
                    goto tofull;
                  ch = get ();
                  if (ch == EOF)
                    goto recycle;
                }
            }
          goto ordinary;

        default:
        ordinary:
          if (st.state == 0)
            st.state = 11;
          else if (st.state == 1)
            st.state = 2;
          else if (st.state == 9)
            {
              if (!is_symbol (ch))
                st.state = 3;
            }
          else if (st.state == 10)
            {
              if (ch == '\\')
                {
                  // A macro parameter may follow: keep it apart from the symbol.
                  if (tolim - to < 2)
                    {
                      unget (ch);
                      goto tofull;
                    }
                  *to++ = ' ';
                }
              st.state = 3;
            }
          PUT (ch);
          continue;
        }

    slash_star:
      for (;;)
        {
          do
            {
              ch2 = get ();
              if (ch2 == '\n')
                st.add_newlines++;
            }
          while (ch2 != EOF && ch2 != '*');
          while (ch2 == '*')
            ch2 = get ();
          if (ch2 == EOF || ch2 == '/')
            break;
          if (ch2 == '\n')
            st.add_newlines++;
        }
      if (ch2 == EOF)
        tessa_warning ("end of file in multiline comment");
      ch = ' ';
      goto recycle;

    held_space:
      // The space held back after a symbol comes out; C is read again in state 3.
      unget (ch);
      st.state = 3;
      PUT (' ');
      continue;

    end_end:
      st.state = 0;
      st.end_state = nullptr;
      *to++ = (char) ch;
      goto tofull;
    }

tofull:
  if (fromend > from)
    {
      st.saved_input = from;
      st.saved_input_len = fromend - from;
    }
  else
    st.saved_input = nullptr;
  if (to > out)
    st.last_char = (unsigned char) to[-1];
  return to - out;

fromeof:
  if (to > out)
    st.last_char = (unsigned char) to[-1];
  return to - out;
#undef PUT
}

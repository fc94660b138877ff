// Operand scanning shared by the directive handlers and the target: symbol
// names plain or quoted, quoted strings with escapes, and the checks at the
// end of a statement that give most of the "junk" messages.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "char-tables.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// Reads operands at tessa_run.reader.read_cursor, which the functions share and advance past what
// they consume. scan_symbol_name ends a name inside the input buffer by overwriting its delimiter,
// and restore_name_delimiter must put that character back before scanning goes on. Quoted text is
// decoded by string_next_char, into heap memory for symbol name copies and onto the notes for
// strings. After a syntax error the rest of the statement is skipped, so that reading resumes at
// the next one.
void
expect_end_of_statement ()
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // Past the limit the buffer is used up, and there is no character to judge.
  if (tessa_run.reader.read_cursor > tessa_run.reader.chunk_limit)
    return;
  unsigned char c = (unsigned char) *tessa_run.reader.read_cursor;
  if (is_end_of_statement (c))
    {
      ++tessa_run.reader.read_cursor;
      return;
    }
  if (char_has (c, CC_PRINT))
    tessa_error ("junk at end of line, first unrecognized character is `%c'", c);
  else
    tessa_error ("junk at end of line, first unrecognized character valued 0x%x", c);
  skip_to_end_of_statement ();
}

void
skip_to_end_of_statement ()
{
  // The character at chunk_limit is still examined. The cursor ends just after the terminator, or
  // one past the limit if none is found.
  while (tessa_run.reader.read_cursor <= tessa_run.reader.chunk_limit)
    if (is_end_of_statement (*tessa_run.reader.read_cursor++))
      break;
}

// Returns the character that the terminator replaced. For "foo+1", start points to "foo", the plus
// sign is overwritten and '+' is returned. If no name begins here, the name is empty and the
// cursor stays put.
char
scan_symbol_name (char **start)
{
  *start = tessa_run.reader.read_cursor;
  char c = *tessa_run.reader.read_cursor++;
  if (is_name_beginner (c) || (tessa_run.reader.from_string_input && c == 1))
    {
      // A local cursor: the global one would be stored at every character.
      char *p = tessa_run.reader.read_cursor;
      bool from_string = tessa_run.reader.from_string_input;
      while (is_part_of_name (*p) || (from_string && *p == 1))
        ++p;
      tessa_run.reader.read_cursor = p;
      c = *p;
    }
  else if (c == '"')
    {
      // Writing starts at the opening quote, one place behind reading, so the copy cannot overtake
      // unread input when escapes and inner quotes drop out.
      char *dst = tessa_run.reader.read_cursor - 1;
      *start = dst;
      for (;;)
        {
          c = *tessa_run.reader.read_cursor++;
          if (c == '\0' || c == '\n')
            {
              tessa_warning ("missing closing '\"'");
              // Back onto the line end, which then serves as the delimiter and is restored like
              // any other.
              --tessa_run.reader.read_cursor;
              break;
            }
          if (c == '"')
            {
              // Adjacent quoted parts, with at most one blank between, join.
              char *after = tessa_run.reader.read_cursor;
              // "ab" "cd" therefore becomes the single name abcd.
              if (*tessa_run.reader.read_cursor == ' ')
                ++tessa_run.reader.read_cursor;
              if (*tessa_run.reader.read_cursor == '"')
                {
                  ++tessa_run.reader.read_cursor;
                  continue;
                }
              // No further part follows, so the cursor returns to the closing quote, giving back a
              // blank skipped above.
              tessa_run.reader.read_cursor = after - 1;
              break;
            }
          if (c == '\\')
            {
              // A backslash is dropped just before another backslash or a quote, so an escaped
              // quote does not end the name. Before other characters it stays in the name, and the
              // next round reads the character after it.
              char e = *tessa_run.reader.read_cursor;
              if (e == '\\' || e == '"')
                c = *tessa_run.reader.read_cursor++;
              else if (e != '\0')
                tessa_warning ("'\\%c' in quoted symbol name; behavior may change in the future", e);
            }
          *dst++ = c;
        }
      // The closing quote (or the line end) gives way to the terminator; the
      // name itself was copied down to the opening quote's place.
      *dst = '\0';
      c = *tessa_run.reader.read_cursor == '"' ? '"' : *tessa_run.reader.read_cursor;
      *tessa_run.reader.read_cursor = '\0';
      return c;
    }
  else
    {
      --tessa_run.reader.read_cursor;
      c = *tessa_run.reader.read_cursor;
    }
  *tessa_run.reader.read_cursor = '\0';
  return c;
}

// Undoes the overwrite of scan_symbol_name and returns the character now at the cursor. A plain
// name loses its terminator here, so it must be looked up or copied first.
char
restore_name_delimiter (char c)
{
  *tessa_run.reader.read_cursor = c;
  // The closing quote belongs to the name, so scanning continues behind it.
  if (c == '"')
    ++tessa_run.reader.read_cursor;
  return *tessa_run.reader.read_cursor;
}

namespace
{
// A newline inside a string, escaped or not, is kept and counted.
int
string_newline ()
{
  tessa_warning ("unterminated string; newline inserted");
  source_count_line ();
  return '\n';
}
}

// Returns one decoded byte, 0 to 255, or 256 at the end of the string. The end value lies outside
// the byte range so that an escaped zero byte can be part of a string.
int
string_next_char ()
{
  int c = (unsigned char) *tessa_run.reader.read_cursor++;
  switch (c)
    {
    case '"':
      return 256;
    case '\0':
      // The null stays unread, so the next reader meets the same end instead of running past it.
      --tessa_run.reader.read_cursor;
      return 256;
    case '\n':
      return string_newline ();
    case '\\':
      break;
    default:
      return c;
    }
  int e = (unsigned char) *tessa_run.reader.read_cursor++;
  switch (e)
    {
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      {
        // Takes up to three digits and keeps the low byte: \101 gives 65 and \400 gives 0. The
        // digits 8 and 9 count too, so \19 gives 1 * 8 + 9 = 17.
        unsigned value = e - '0';
        for (int i = 1; i < 3 && char_is_digit (*tessa_run.reader.read_cursor); ++i)
          value = value * 8 + (*tessa_run.reader.read_cursor++ - '0');
        return value & 0xff;
      }
    case 'x':
    case 'X':
      {
        // Takes as many hex digits as follow and keeps the low byte: \x141 gives 0x41. With no
        // digits the result is 0.
        unsigned value = 0;
        while (char_has (*tessa_run.reader.read_cursor, CC_XDIGIT))
          value = value * 16 + char_tables.hex_value[(unsigned char) *tessa_run.reader.read_cursor++];
        return value & 0xff;
      }
    case '\0':
      --tessa_run.reader.read_cursor;
      return 256;
    case '\n':
      return string_newline ();
    default:
      return e;
    }
}

// Returns a heap copy that the caller frees, or null after reporting an error. The input buffer is
// left unmodified, so no delimiter needs restoring.
char *
read_symbol_name_copy ()
{
  char c = *tessa_run.reader.read_cursor++;
  char *name = nullptr;
  size_t len = 0;
  if (c == '"')
    {
      size_t size = 129;
      name = static_cast<char *> (xmem_alloc (size));
      for (int ch; (ch = string_next_char ()) != 256;)
        {
          // Keeps room for the terminator: at length 128 the 129-byte buffer grows to 257 before
          // the next byte is stored.
          if (len + 1 >= size)
            name = static_cast<char *> (xmem_resize (name, size += 128));
          name[len++] = (char) ch;
        }
      name[len] = '\0';
      // With a null destination mbstowcs just checks that the bytes convert; a failure draws a
      // warning and the name is still used.
      if (len != 0 && mbstowcs (nullptr, name, 0) == (size_t) -1)
        tessa_warning ("symbol name not recognised in the current locale");
    }
  else if (is_name_beginner (c) || (tessa_run.reader.from_string_input && c == 1))
    {
      char *start = tessa_run.reader.read_cursor - 1;
      while (is_part_of_name (*tessa_run.reader.read_cursor) || (tessa_run.reader.from_string_input && *tessa_run.reader.read_cursor == 1))
        ++tessa_run.reader.read_cursor;
      len = tessa_run.reader.read_cursor - start;
      name = xstr_dup_n (start, len);
    }
  // Covers both a missing name, where the pointer is null, and an empty quoted one, where a buffer
  // has to be freed.
  if (len == 0)
    {
      tessa_error ("expected symbol name");
      skip_to_end_of_statement ();
      free (name);
      return nullptr;
    }
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  return name;
}

char *
read_quoted_string (int *length)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor != '"')
    {
      tessa_error ("missing string");
      skip_to_end_of_statement ();
      *length = 0;
      return nullptr;
    }
  ++tessa_run.reader.read_cursor;
  for (int c; (c = string_next_char ()) != 256;)
    chunk_stack_grow_byte (&tessa_run.notes, c);
  *length = (int) chunk_stack_object_size (&tessa_run.notes);
  // The length was taken before this byte, so "ab" reports 2 although three bytes are stored.
  chunk_stack_grow_byte (&tessa_run.notes, '\0');
  return static_cast<char *> (chunk_stack_finish (&tessa_run.notes));
}

char *
read_c_string_arg (int *length)
{
  char *s = read_quoted_string (length);
  // strlen stops at an embedded zero byte: "a\0b" measures 1 against a length of 3 and is
  // rejected.
  if (s != nullptr && (int) strlen (s) != *length)
    {
      tessa_error ("this string may not contain '\\0'");
      *length = 0;
      return nullptr;
    }
  return s;
}

// Ends the statement text with a null so that operand parsing stops there. The returned position
// and the saved character must both go to mri_comment_field_skip.
char *
mri_comment_field_cut (char *saved)
{
  char *end = find_statement_end (tessa_run.reader.read_cursor);
  *saved = *end;
  *end = '\0';
  return end;
}

void
mri_comment_field_skip (char *position, char saved)
{
  // Moving to the cut drops whatever was left unparsed before it; the saved character is then put
  // back.
  tessa_run.reader.read_cursor = position;
  *tessa_run.reader.read_cursor = saved;
}

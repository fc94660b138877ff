// Source text for the statement reader, in chunks of complete lines, with the
// place it came from. The input file layer reads one stream in 32768-byte
// chunks, raw or through the scrubber; the source stack keeps a line buffer
// over it and a chain of saved inputs, so that an included file, a macro
// expansion, a repeat body, an APP block or a line inserted by the target can
// be read in the middle of another input and the outer one resumed after it.
// Complete lines are handed out in place: one NUL is patched in after the
// last complete line and the byte it replaced is kept aside.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/tc-ppc.h"
#include "filenames.h"
#include "tessa.h"
#include "xmem.h"

// ---------------------------------------------------------------------------
// The input file.

namespace
{
FILE *stream;
const char *stream_name;
bool preprocess;
// Bytes put back after the first line was checked; read before the stream.
char pushback[4];
size_t pushback_len;

const char standard_input_name[] = "{standard input}";
}

struct input_file_saved
{
  FILE *stream;
  const char *name;
  bool preprocess;
  char pushback[4];
  size_t pushback_len;
  scrub_save *scrubber;
};

void
input_file_reset ()
{
  stream = nullptr;
  pushback_len = 0;
}

void
input_file_finish ()
{
}

size_t
input_file_chunk_size ()
{
  return INPUT_CHUNK_SIZE;
}

namespace
{
void
close_stream ()
{
  if (stream != nullptr && stream != stdin && fclose (stream) != 0)
    tessa_warning ("can't close %s: %s", stream_name, xerror_text (errno));
  stream = nullptr;
  pushback_len = 0;
}

// Reads the rest of a marker line (at most 79 bytes); true when it begins with
// WORD followed by an end of line. *NEWLINE tells whether the line was read whole.
bool
marker_line_is (const char *word, bool *newline)
{
  char line[80];
  size_t n = 0;
  int c;
  while (n < sizeof line - 1 && (c = getc (stream)) != EOF)
    {
      line[n++] = (char) c;
      if (c == '\n')
        break;
    }
  line[n] = '\0';
  *newline = memchr (line, '\n', n) != nullptr;
  size_t w = strlen (word);
  return strncmp (line, word, w) == 0 && (line[w] == '\n' || line[w] == '\0');
}
}

void
input_file_open (const char *name, bool preprocess_flag)
{
  preprocess = preprocess_flag;
  pushback_len = 0;
  if (name == nullptr)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  if (*name == '\0')
    {
      stream = stdin;
      stream_name = standard_input_name;
    }
  else
    {
      stream = fopen (name, "r");
      stream_name = name;
      if (stream == nullptr)
        {
          tessa_error ("can't open %s for reading: %s", name, xerror_text (errno));
          return;
        }
    }
  int c = getc (stream);
  if (c == EOF)
    {
      if (ferror (stream))
        tessa_error ("can't read from %s: %s", stream_name, xerror_text (errno));
      close_stream ();
      return;
    }
  bool line_comment = strchr (ppc_line_comment_characters, '#') != nullptr
                        ? c == '#'
                        : strchr (ppc_line_comment_characters, c) != nullptr;
  if (!line_comment)
    {
      pushback[pushback_len++] = (char) c;
      return;
    }
  int c2 = getc (stream);
  if (c2 == 'N' || c2 == 'A')
    {
      bool newline;
      if (marker_line_is (c2 == 'N' ? "O_APP" : "PP", &newline))
        preprocess = c2 == 'A';
      // The marker line is dropped but still counts as a line.
      pushback[pushback_len++] = newline ? '\n' : (char) c;
    }
  else if (c2 == '\n')
    pushback[pushback_len++] = '\n';
  else
    {
      // Both bytes go back: the second may be the digit of a line marker.
      pushback[pushback_len++] = (char) c;
      if (c2 != EOF)
        pushback[pushback_len++] = (char) c2;
    }
}

size_t
input_file_read (char *buffer, size_t size)
{
  if (stream == nullptr)
    return 0;
  size_t n = 0;
  while (pushback_len > 0 && n < size)
    {
      buffer[n++] = pushback[0];
      memmove (pushback, pushback + 1, --pushback_len);
    }
  if (n < size)
    n += fread (buffer + n, 1, size - n, stream);
  if (ferror (stream))
    {
      tessa_error ("can't read from %s: %s", stream_name, xerror_text (errno));
      clearerr (stream);
    }
  return n;
}

char *
input_file_next_chunk (char *buffer)
{
  if (stream == nullptr)
    return nullptr;
  size_t n;
  bool warn_multibyte = tessa_settings.multibyte_handling == 1;
  if (preprocess)
    n = scrub_text (input_file_read, buffer, INPUT_CHUNK_SIZE, warn_multibyte);
  else
    {
      n = input_file_read (buffer, INPUT_CHUNK_SIZE);
      if (warn_multibyte)
        multibyte_scan (reinterpret_cast<unsigned char *> (buffer),
                        reinterpret_cast<unsigned char *> (buffer + n), true);
    }
  if (n > 0)
    return buffer + n;
  close_stream ();
  return nullptr;
}

void
input_file_close ()
{
  if (stream != nullptr && preprocess)
    scrub_drop_input ();
  close_stream ();
}

input_file_saved *
input_file_save ()
{
  auto *saved = static_cast<input_file_saved *> (xmem_alloc (sizeof (input_file_saved)));
  saved->stream = stream;
  saved->name = stream_name;
  saved->preprocess = preprocess;
  memcpy (saved->pushback, pushback, sizeof pushback);
  saved->pushback_len = pushback_len;
  saved->scrubber = preprocess ? app_push () : nullptr;
  stream = nullptr;
  pushback_len = 0;
  return saved;
}

void
input_file_restore (input_file_saved *saved)
{
  stream = saved->stream;
  stream_name = saved->name;
  preprocess = saved->preprocess;
  memcpy (pushback, saved->pushback, sizeof pushback);
  pushback_len = saved->pushback_len;
  if (saved->scrubber != nullptr)
    app_pop (saved->scrubber);
  free (saved);
}

// ---------------------------------------------------------------------------
// The source stack.

namespace
{
constexpr unsigned line_unset = UINT_MAX;
constexpr size_t index_unset = SIZE_MAX;
constexpr int max_macro_nest = 100;
}

struct source_save
{
  char *buffer_start;
  char *partial_where;
  size_t partial_size;
  char saved_byte;
  size_t buffer_length;
  const char *physical_file;
  const char *logical_file;
  unsigned physical_line;
  unsigned logical_line;
  bool is_linefile;
  size_t text_index;
  text_buffer pushed_text;
  expansion_kind kind;
  source_save *next;
  input_file_saved *input;
  char *resume;
};

namespace
{
char *buffer_start;
char *partial_where;
size_t partial_size;
char saved_byte;
size_t buffer_length;
const char *physical_file;
const char *logical_file;
unsigned physical_line;
unsigned logical_line = line_unset;
bool is_linefile;
size_t text_index = index_unset;
text_buffer pushed_text;
expansion_kind kind;
source_save *save_chain;
int macro_nest;
bool file_seen;

void
fresh_buffer ()
{
  buffer_length = 2 * INPUT_CHUNK_SIZE;
  buffer_start = static_cast<char *> (xmem_alloc (buffer_length + 3));
  buffer_start[0] = '\n';
}

void
push (char *resume)
{
  auto *saved = static_cast<source_save *> (xmem_alloc (sizeof (source_save)));
  *saved = {buffer_start, partial_where, partial_size, saved_byte, buffer_length, physical_file,
            logical_file, physical_line, logical_line, is_linefile, text_index, pushed_text, kind,
            save_chain, input_file_save (), resume};
  input_file_reset ();
  logical_line = line_unset;
  logical_file = nullptr;
  text_index = index_unset;
  pushed_text = {};
  partial_where = nullptr;
  partial_size = 0;
  fresh_buffer ();
  save_chain = saved;
}

char *
pop (expansion_kind finishing)
{
  source_save *saved = save_chain;
  free (buffer_start);
  input_file_restore (saved->input);
  buffer_start = saved->buffer_start;
  buffer_length = saved->buffer_length;
  if (finishing != EXPANSION_APP)
    {
      if (logical_file == nullptr && logical_line == line_unset && saved->logical_line != line_unset)
        saved->logical_line += physical_line - saved->physical_line;
      physical_file = saved->physical_file;
      physical_line = saved->physical_line;
    }
  logical_file = saved->logical_file;
  logical_line = saved->logical_line;
  is_linefile = saved->is_linefile;
  text_index = saved->text_index;
  pushed_text = saved->pushed_text;
  kind = saved->kind;
  partial_where = saved->partial_where;
  partial_size = saved->partial_size;
  saved_byte = saved->saved_byte;
  save_chain = saved->next;
  char *resume = saved->resume;
  free (saved);
  return resume;
}

// The position of a macro-expansion record, as messages show it.
const char *
record_position (const source_save *s, unsigned *line)
{
  if (s->logical_file != nullptr && (line == nullptr || s->logical_line != line_unset))
    {
      if (line)
        *line = s->logical_line;
      return s->logical_file;
    }
  if (s->physical_file != nullptr)
    {
      if (line)
        *line = s->physical_line;
      return s->physical_file;
    }
  return nullptr;
}
}

void
source_stack_init ()
{
  physical_file = nullptr;
  save_chain = nullptr;
  macro_nest = 0;
  input_file_reset ();
  logical_line = line_unset;
  logical_file = nullptr;
  text_index = index_unset;
  fresh_buffer ();
  scrub_setup ();
}

void
source_stack_release ()
{
  free (buffer_start);
  buffer_start = nullptr;
}

char *
source_open_file (const char *name)
{
  input_file_open (name, !tessa_settings.no_scrub);
  physical_file = *name != '\0' ? name : standard_input_name;
  file_seen = true;
  physical_line = 0;
  partial_size = 0;
  return buffer_start + 1;
}

void
source_push_file (const char *name, char *resume)
{
  push (resume);
  kind = EXPANSION_NONE;
  source_open_file (name);
}

void
source_push_text (text_buffer *text, char *resume, expansion_kind new_kind)
{
  if (new_kind != EXPANSION_APP)
    {
      if (macro_nest > max_macro_nest)
        tessa_fatal_error ("macros nested too deeply");
      ++macro_nest;
    }
  push (resume);
  kind = new_kind;
  bool needs_newline = text->length != 0 && text->data[0] != '\n';
  text_buffer_init_sized (&pushed_text, text->length + 50 + (needs_newline ? 1 : 0));
  if (needs_newline)
    text_buffer_add_char (&pushed_text, '\n');
  text_buffer_append_scrubbed (&pushed_text, text);
  text_buffer_terminate (&pushed_text);
  text_index = 1;
  logical_file = save_chain->logical_file;
  logical_line = save_chain->logical_line;
}

char *
source_next_chunk (char **chunk_start)
{
  if (text_index != index_unset)
    {
      if (text_index < pushed_text.length)
        {
          *chunk_start = pushed_text.data + text_index;
          partial_where = pushed_text.data + pushed_text.length;
          partial_size = 0;
          text_index = pushed_text.length;
          return partial_where;
        }
      expansion_kind finishing = kind;
      text_buffer_release (&pushed_text);
      if (finishing != EXPANSION_APP)
        --macro_nest;
      partial_where = nullptr;
      partial_size = 0;
      if (save_chain == nullptr)
        return nullptr;
      *chunk_start = pop (finishing);
      return partial_where;
    }

  if (partial_size != 0)
    {
      memmove (buffer_start + 1, partial_where, partial_size);
      buffer_start[1] = saved_byte;
    }
  for (;;)
    {
      char *fresh = buffer_start + 1 + partial_size;
      char *limit = input_file_next_chunk (fresh);
      if (limit == nullptr)
        {
          if (partial_size == 0)
            break;
          tessa_warning ("end of file not at end of a line; newline inserted");
          fresh[0] = '\n';
          limit = fresh + 1;
          partial_where = limit;
          partial_size = 0;
          saved_byte = '\0';
          *limit = '\0';
          *chunk_start = buffer_start + 1;
          return limit;
        }
      *limit = '\0';
      char *p = limit;
      while (p > fresh && p[-1] != '\n')
        --p;
      if (p > fresh)
        {
          partial_where = p;
          partial_size = limit - p;
          saved_byte = *p;
          *p = '\0';
          *chunk_start = buffer_start + 1;
          return p;
        }
      partial_size = limit - (buffer_start + 1);
      if (buffer_length - INPUT_CHUNK_SIZE < partial_size)
        {
          buffer_length *= 2;
          buffer_start = static_cast<char *> (xmem_resize (buffer_start, buffer_length + 3));
        }
    }

  // End of this file: the outer input goes on where it stopped.
  if (save_chain == nullptr)
    return nullptr;
  expansion_kind finishing = kind;
  *chunk_start = pop (finishing);
  return partial_where;
}

void
source_close_file ()
{
  input_file_close ();
  physical_line = 0;
  logical_line = line_unset;
}

void
source_count_line ()
{
  if (text_index == index_unset || kind == EXPANSION_APP)
    ++physical_line;
  if (logical_line != line_unset)
    ++logical_line;
}

bool
input_file_seen ()
{
  return file_seen;
}

int
source_macro_nesting ()
{
  return macro_nest;
}

void
new_logical_line_flags (const char *name, int line, int flags)
{
  switch (flags)
    {
    case 0:
      is_linefile = name != nullptr;
      break;
    case 1:
      if (line != -1)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      is_linefile = false;
      break;
    case 2:
    case 4:
      is_linefile = true;
      break;
    case 8:
      if (name != nullptr || line < 0)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      if (save_chain != nullptr)
        name = save_chain->logical_file != nullptr ? save_chain->logical_file : save_chain->physical_file;
      else
        name = physical_file;
      is_linefile = true;
      break;
    default:
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
  if (line >= 0)
    logical_line = (unsigned) line;
  else if (line == -1 && name != nullptr && *name == '\0' && flags == 4)
    {
      logical_file = physical_file;
      logical_line = physical_line;
      return;
    }
  if (name != nullptr && (logical_file == nullptr || file_name_compare (name, logical_file) != 0))
    logical_file = name;
}

bool
logical_line_set (const char *name, int line)
{
  const char *before = logical_file;
  new_logical_line_flags (name, line, 0);
  return before != logical_file;
}

const char *
physical_position (unsigned *line)
{
  if (line != nullptr)
    *line = physical_file != nullptr ? physical_line : 0;
  return physical_file;
}

const char *
logical_position (unsigned *line)
{
  if (logical_file != nullptr && (line == nullptr || logical_line != line_unset))
    {
      if (line != nullptr)
        *line = logical_line;
      return logical_file;
    }
  return physical_position (line);
}

const char *
tessa_source_position (unsigned *line)
{
  const char *file = logical_position (line);
  if (macro_nest == 0 || !is_linefile)
    return file;
  expansion_kind pushed = kind;
  for (const source_save *s = save_chain; s != nullptr; s = s->next)
    {
      if (pushed == EXPANSION_MACRO)
        {
          unsigned l = 0;
          if (const char *f = record_position (s, line != nullptr ? &l : nullptr))
            {
              file = f;
              if (line != nullptr)
                *line = l;
            }
        }
      pushed = s->kind;
    }
  return file;
}

void
report_macro_context ()
{
  if (macro_nest == 0)
    return;
  expansion_kind pushed = kind;
  int depth = 1;
  for (const source_save *s = save_chain; s != nullptr; s = s->next, ++depth)
    {
      if (pushed == EXPANSION_MACRO)
        {
          unsigned l = 0;
          const char *f;
          if (s->logical_file != nullptr && s->logical_line != line_unset)
            f = s->logical_file, l = s->logical_line;
          else
            f = s->physical_file, l = s->physical_line;
          if (f != nullptr)
            tessa_info_at (f, l, depth, "macro invoked from here");
        }
      pushed = s->kind;
    }
}

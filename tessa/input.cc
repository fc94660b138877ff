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
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// ---------------------------------------------------------------------------
// The input file.

namespace
{

const char standard_input_name[] = "{standard input}";
}

// One suspended input. The scrubber part is null when the input was read raw, and
// input_file_restore uses that to decide whether there is scrubber state to bring back.
struct input_file_saved
{
  input_file_state file;
  scrub_save *scrubber;
};

// Forgets the stream without closing it. After a save the stream belongs to the saved record.
void
input_file_reset ()
{
  tessa_run.input.stream = nullptr;
  tessa_run.input.pushback_len = 0;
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
// Standard input is left open. Clearing the stream makes a second call do nothing and makes later
// reads report the end of input.
void
close_stream ()
{
  if (tessa_run.input.stream != nullptr && tessa_run.input.stream != stdin && fclose (tessa_run.input.stream) != 0)
    tessa_warning ("can't close %s: %s", tessa_run.input.stream_name, xerror_text (errno));
  tessa_run.input.stream = nullptr;
  tessa_run.input.pushback_len = 0;
}

// Reads the rest of a marker line (at most 79 bytes); true when it begins with
// WORD followed by an end of line. *NEWLINE tells whether the line was read whole.
bool
marker_line_is (const char *word, bool *newline)
{
  // One byte is kept for the terminator, which gives the limit of 79. The tail of a longer line
  // stays unread in the stream.
  char line[80];
  size_t n = 0;
  int c;
  while (n < sizeof line - 1 && (c = getc (tessa_run.input.stream)) != EOF)
    {
      line[n++] = (char) c;
      if (c == '\n')
        break;
    }
  line[n] = '\0';
  *newline = memchr (line, '\n', n) != nullptr;
  size_t w = strlen (word);
  // The NUL case accepts a marker that ends the file without a newline. The index is in range
  // because the comparison before it has matched W bytes.
  return strncmp (line, word, w) == 0 && (line[w] == '\n' || line[w] == '\0');
}
}

// Opens NAME, or standard input for an empty name, and looks at the first bytes for a marker that
// overrides PREPROCESS_FLAG. Bytes read for this purpose that belong to the text go to the
// pushback, from which input_file_read delivers them first.
void
input_file_open (const char *name, bool preprocess_flag)
{
  tessa_run.input.preprocess = preprocess_flag;
  tessa_run.input.pushback_len = 0;
  if (name == nullptr)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  if (*name == '\0')
    {
      tessa_run.input.stream = stdin;
      tessa_run.input.stream_name = standard_input_name;
    }
  else
    {
      tessa_run.input.stream = fopen (name, "r");
      tessa_run.input.stream_name = name;
      if (tessa_run.input.stream == nullptr)
        {
          tessa_error ("can't open %s for reading: %s", name, xerror_text (errno));
          return;
        }
    }
  // An empty file is closed here at once, and the first request for a chunk then finds no stream.
  int c = getc (tessa_run.input.stream);
  if (c == EOF)
    {
      if (ferror (tessa_run.input.stream))
        tessa_error ("can't read from %s: %s", tessa_run.input.stream_name, xerror_text (errno));
      close_stream ();
      return;
    }
  // When # is among the line comment characters, only # can begin a marker; otherwise any of them
  // can.
  bool line_comment = strchr (ppc_line_comment_characters, '#') != nullptr
                        ? c == '#'
                        : strchr (ppc_line_comment_characters, c) != nullptr;
  if (!line_comment)
    {
      tessa_run.input.pushback[tessa_run.input.pushback_len++] = (char) c;
      return;
    }
  int c2 = getc (tessa_run.input.stream);
  // With # as the comment character, #NO_APP turns preprocessing off and #APP turns it on.
  if (c2 == 'N' || c2 == 'A')
    {
      bool newline;
      // A line read whole is replaced by a newline even if it was no marker, as it was a comment
      // anyway. If its end was not reached, the comment character goes back instead, so that the
      // unread tail is still a comment.
      if (marker_line_is (c2 == 'N' ? "O_APP" : "PP", &newline))
        tessa_run.input.preprocess = c2 == 'A';
      // The marker line is dropped but still counts as a line.
      tessa_run.input.pushback[tessa_run.input.pushback_len++] = newline ? '\n' : (char) c;
    }
  else if (c2 == '\n')
    tessa_run.input.pushback[tessa_run.input.pushback_len++] = '\n';
  else
    {
      // Both bytes go back: the second may be the digit of a line marker.
      tessa_run.input.pushback[tessa_run.input.pushback_len++] = (char) c;
      if (c2 != EOF)
        tessa_run.input.pushback[tessa_run.input.pushback_len++] = (char) c2;
    }
}

// Delivers the pushed-back bytes and then the stream. It serves raw reading directly and is also
// the callback through which scrub_text gets its input.
size_t
input_file_read (char *buffer, size_t size)
{
  if (tessa_run.input.stream == nullptr)
    return 0;
  size_t n = 0;
  while (tessa_run.input.pushback_len > 0 && n < size)
    {
      buffer[n++] = tessa_run.input.pushback[0];
      memmove (tessa_run.input.pushback, tessa_run.input.pushback + 1, --tessa_run.input.pushback_len);
    }
  if (n < size)
    n += fread (buffer + n, 1, size - n, tessa_run.input.stream);
  // The error flag is cleared so that the same failure is not reported again on the next call.
  // Bytes read before the failure are still returned.
  if (ferror (tessa_run.input.stream))
    {
      tessa_error ("can't read from %s: %s", tessa_run.input.stream_name, xerror_text (errno));
      clearerr (tessa_run.input.stream);
    }
  return n;
}

const char *
input_file_name ()
{
  return tessa_run.input.stream_name;
}

// Fills BUFFER, which must have room for INPUT_CHUNK_SIZE bytes, and returns the end of what was
// read. At the end of input it closes the stream and returns null.
char *
input_file_next_chunk (char *buffer)
{
  if (tessa_run.input.stream == nullptr)
    return nullptr;
  size_t n;
  bool warn_multibyte = tessa_run.settings.multibyte_handling == 1;
  if (tessa_run.input.preprocess)
    n = scrub_text (input_file_read, buffer, INPUT_CHUNK_SIZE, warn_multibyte);
  else
    {
      // Raw text does not pass through the scrubber, so the multibyte check that scrub_text is
      // asked to make has to be made here.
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
  // The scrubber is told first, while the stream and the preprocess flag still describe the input
  // being dropped.
  if (tessa_run.input.stream != nullptr && tessa_run.input.preprocess)
    scrub_drop_input ();
  close_stream ();
}

// Moves the current input into a record and leaves no open stream behind. The record must go back
// through input_file_restore, which frees it.
input_file_saved *
input_file_save ()
{
  auto *saved = static_cast<input_file_saved *> (xmem_alloc (sizeof (input_file_saved)));
  saved->file = tessa_run.input;
  saved->scrubber = tessa_run.input.preprocess ? app_push () : nullptr;
  // The saved copy now holds the stream, so closing the current input can no longer close it.
  tessa_run.input.stream = nullptr;
  tessa_run.input.pushback_len = 0;
  return saved;
}

void
input_file_restore (input_file_saved *saved)
{
  // The current input is overwritten, not closed, so it must have ended before this call.
  tessa_run.input = saved->file;
  if (saved->scrubber != nullptr)
    app_pop (saved->scrubber);
  free (saved);
}

// ---------------------------------------------------------------------------
// The source stack.

namespace
{
constexpr int max_macro_nest = 100;
// The text of all open expansions together. The nesting limit alone lets a
// macro whose argument doubles at each level reach 2^100 bytes.
constexpr size_t max_pushed_text = size_t (64) << 20;
}

// One suspended source, linked to the one it interrupted. RESUME points into that source's own
// buffer, which stays valid because each push allocates a new buffer. It is null when there is
// nothing left to resume.
struct source_save
{
  source_state state;
  source_save *next;
  input_file_saved *input;
  char *resume;
};

namespace
{

// Text starts at index 1. The newline at index 0 lets the reader look at the byte before its
// cursor on the first line, and the extra bytes hold that newline and the NUL patched in after the
// text.
void
fresh_buffer ()
{
  tessa_run.sources.cur.buffer_length = 2 * INPUT_CHUNK_SIZE;
  tessa_run.sources.cur.buffer_start = static_cast<char *> (xmem_alloc (tessa_run.sources.cur.buffer_length + 3));
  tessa_run.sources.cur.buffer_start[0] = '\n';
}

// Suspends the current source and starts an empty one. The physical file and line are deliberately
// left as they were, so pushed text is still reported at the outer place; source_open_file
// replaces them for a file. The caller sets the kind afterwards.
void
push (char *resume)
{
  auto *saved = static_cast<source_save *> (xmem_alloc (sizeof (source_save)));
  *saved = {tessa_run.sources.cur, tessa_run.sources.save_chain, input_file_save (), resume};
  input_file_reset ();
  tessa_run.sources.cur.logical_line = line_unset;
  tessa_run.sources.cur.logical_file = nullptr;
  tessa_run.sources.cur.text_index = index_unset;
  tessa_run.sources.cur.pushed_text = {};
  tessa_run.sources.cur.partial_where = nullptr;
  tessa_run.sources.cur.partial_size = 0;
  fresh_buffer ();
  tessa_run.sources.save_chain = saved;
}

// Drops the current source, makes the one below it current and returns its resume point. The chain
// must not be empty.
char *
pop (expansion_kind finishing)
{
  source_save *saved = tessa_run.sources.save_chain;
  source_state &outer = saved->state;
  // The buffer has to go before the current state is overwritten, which holds the only pointer to
  // it.
  free (tessa_run.sources.cur.buffer_start);
  input_file_restore (saved->input);
  if (finishing == EXPANSION_APP)
    {
      // The lines of an APP block were counted in the file around it.
      outer.physical_file = tessa_run.sources.cur.physical_file;
      outer.physical_line = tessa_run.sources.cur.physical_line;
    }
  else if (tessa_run.sources.cur.logical_file == nullptr && tessa_run.sources.cur.logical_line == line_unset
           && outer.logical_line != line_unset)
    outer.logical_line += tessa_run.sources.cur.physical_line - outer.physical_line;
  tessa_run.sources.cur = outer;
  tessa_run.sources.save_chain = saved->next;
  char *resume = saved->resume;
  free (saved);
  return resume;
}

// The position of a macro-expansion record, as messages show it.
const char *
record_position (const source_save *s, unsigned *line)
{
  // A caller that wants no line number is content with a logical file alone; one that does needs
  // the logical line set too, or gets the physical position.
  if (s->state.logical_file != nullptr && (line == nullptr || s->state.logical_line != line_unset))
    {
      if (line)
        *line = s->state.logical_line;
      return s->state.logical_file;
    }
  if (s->state.physical_file != nullptr)
    {
      if (line)
        *line = s->state.physical_line;
      return s->state.physical_file;
    }
  return nullptr;
}
}

// Must run before a file is opened, because source_open_file returns a pointer into the buffer
// allocated here. source_stack_release frees that buffer.
void
source_stack_init ()
{
  tessa_run.sources.cur.physical_file = nullptr;
  tessa_run.sources.save_chain = nullptr;
  tessa_run.sources.pushed_text_bytes = 0;
  tessa_run.sources.macro_nest = 0;
  tessa_run.sources.file_nest = 0;
  input_file_reset ();
  tessa_run.sources.cur.logical_line = line_unset;
  tessa_run.sources.cur.logical_file = nullptr;
  tessa_run.sources.cur.text_index = index_unset;
  fresh_buffer ();
  scrub_setup ();
}

void
source_stack_release ()
{
  // Only the current buffer is freed; those of suspended sources are freed as each source above
  // them is popped.
  free (tessa_run.sources.cur.buffer_start);
  tessa_run.sources.cur.buffer_start = nullptr;
}

// Opens NAME in the current source and returns where its text will begin. Nothing is in the buffer
// yet: the first chunk comes from source_next_chunk. NAME is kept by pointer and must outlive the
// source.
char *
source_open_file (const char *name)
{
  input_file_open (name, !tessa_run.settings.no_scrub);
  tessa_run.sources.cur.physical_file = *name != '\0' ? name : standard_input_name;
  tessa_run.sources.file_seen = true;
  // The count starts at 0 because the newline in front of the text makes the first line count as
  // it is begun.
  tessa_run.sources.cur.physical_line = 0;
  tessa_run.sources.cur.partial_size = 0;
  return tessa_run.sources.cur.buffer_start + 1;
}

void
source_push_file (const char *name, char *resume)
{
  // The push comes first, since opening the file writes into the current source. The file count
  // raised here is lowered in source_next_chunk when the file ends.
  push (resume);
  ++tessa_run.sources.file_nest;
  tessa_run.sources.cur.kind = EXPANSION_NONE;
  source_open_file (name);
}

void
source_push_text (text_buffer *text, char *resume, expansion_kind new_kind)
{
  // APP blocks are not counted as macro nesting, and the count is lowered under the same condition
  // when the text ends.
  if (new_kind != EXPANSION_APP)
    {
      if (tessa_run.sources.macro_nest > max_macro_nest)
        tessa_fatal_error ("macros nested too deeply");
      ++tessa_run.sources.macro_nest;
    }
  // Comparing with the room that is left avoids a sum that could overflow. With 60000000 bytes
  // open, the limit of 67108864 leaves room for 7108864 more.
  if (tessa_run.sources.pushed_text_bytes > max_pushed_text || text->length > max_pushed_text - tessa_run.sources.pushed_text_bytes)
    tessa_fatal_error ("macro expansions too large (%lu bytes)",
                       static_cast<unsigned long> (tessa_run.sources.pushed_text_bytes + text->length));
  push (resume);
  tessa_run.sources.cur.kind = new_kind;
  // Reading starts at index 1, so index 0 has to hold a newline: either the text's own first byte
  // or one added here.
  bool needs_newline = text->length != 0 && text->data[0] != '\n';
  text_buffer_init_sized (&tessa_run.sources.cur.pushed_text, text->length + 50 + (needs_newline ? 1 : 0));
  if (needs_newline)
    text_buffer_add_char (&tessa_run.sources.cur.pushed_text, '\n');
  text_buffer_append_scrubbed (&tessa_run.sources.cur.pushed_text, text);
  text_buffer_terminate (&tessa_run.sources.cur.pushed_text);
  // The scrubbed length is counted, as it can differ from the length of the input. The same length
  // is subtracted when the text ends.
  tessa_run.sources.pushed_text_bytes += tessa_run.sources.cur.pushed_text.length;
  tessa_run.sources.cur.text_index = 1;
  // The push has cleared the logical position, so it is copied back from the suspended source.
  // Lines counted in the expansion change only this copy.
  tessa_run.sources.cur.logical_file = tessa_run.sources.save_chain->state.logical_file;
  tessa_run.sources.cur.logical_line = tessa_run.sources.save_chain->state.logical_line;
}

namespace
{
// Continues the outer input after a pushed one ended. An APP block that ran
// to the end of its file has nowhere to resume: the outer input is finished too.
char *
resume_outer (expansion_kind finishing, char **chunk_start)
{
  char *resume = pop (finishing);
  // With no place to resume, the next chunk of the source just uncovered is taken, and that may
  // pop again.
  if (resume == nullptr)
    return source_next_chunk (chunk_start);
  *chunk_start = resume;
  // The suspended source's chunk was only partly read; its limit was kept in partial_where, so the
  // rest is handed out without reading anything new.
  return tessa_run.sources.cur.partial_where;
}
}

// Stores the start of the next run of complete lines and returns its end, or null when all input
// is used up. Pushed text comes out in one piece, a file in pieces cut at the last newline. When
// the current source ends, it is popped and the outer one continues.
char *
source_next_chunk (char **chunk_start)
{
  if (tessa_run.sources.cur.text_index != index_unset)
    {
      if (tessa_run.sources.cur.text_index < tessa_run.sources.cur.pushed_text.length)
        {
          *chunk_start = tessa_run.sources.cur.pushed_text.data + tessa_run.sources.cur.text_index;
          tessa_run.sources.cur.partial_where = tessa_run.sources.cur.pushed_text.data + tessa_run.sources.cur.pushed_text.length;
          tessa_run.sources.cur.partial_size = 0;
          // Moving the index to the end marks the text as used up, so the next call pops it.
          // .exitm relies on this to abandon an expansion.
          tessa_run.sources.cur.text_index = tessa_run.sources.cur.pushed_text.length;
          return tessa_run.sources.cur.partial_where;
        }
      // The kind is needed after the pop, which overwrites the current state.
      expansion_kind finishing = tessa_run.sources.cur.kind;
      // The length must be subtracted before the buffer is released.
      tessa_run.sources.pushed_text_bytes -= tessa_run.sources.cur.pushed_text.length;
      text_buffer_release (&tessa_run.sources.cur.pushed_text);
      // The check is given the level of the macro that is ending, so it comes before the count is
      // lowered.
      if (finishing == EXPANSION_MACRO)
        cond_check_unterminated (tessa_run.sources.macro_nest);
      if (finishing != EXPANSION_APP)
        --tessa_run.sources.macro_nest;
      tessa_run.sources.cur.partial_where = nullptr;
      tessa_run.sources.cur.partial_size = 0;
      if (tessa_run.sources.save_chain == nullptr)
        return nullptr;
      return resume_outer (finishing, chunk_start);
    }

  if (tessa_run.sources.cur.partial_size != 0)
    {
      // The incomplete last line moves to the front. Its first byte was replaced by the NUL of the
      // previous chunk, so the byte kept aside is put back after the move.
      memmove (tessa_run.sources.cur.buffer_start + 1, tessa_run.sources.cur.partial_where, tessa_run.sources.cur.partial_size);
      tessa_run.sources.cur.buffer_start[1] = tessa_run.sources.cur.saved_byte;
    }
  // Repeats until at least one complete line is in the buffer or the file ends.
  for (;;)
    {
      char *fresh = tessa_run.sources.cur.buffer_start + 1 + tessa_run.sources.cur.partial_size;
      char *limit = input_file_next_chunk (fresh);
      if (limit == nullptr)
        {
          // Without a leftover the file is finished. With one, the last line lacks its newline and
          // is handed out with one added; the size is then 0, so the next call ends the file.
          if (tessa_run.sources.cur.partial_size == 0)
            break;
          tessa_warning ("end of file not at end of a line; newline inserted");
          fresh[0] = '\n';
          limit = fresh + 1;
          tessa_run.sources.cur.partial_where = limit;
          tessa_run.sources.cur.partial_size = 0;
          tessa_run.sources.cur.saved_byte = '\0';
          *limit = '\0';
          *chunk_start = tessa_run.sources.cur.buffer_start + 1;
          return limit;
        }
      *limit = '\0';
      char *p = limit;
      // Only the new bytes are searched, because the leftover before them is known to hold no
      // newline.
      while (p > fresh && p[-1] != '\n')
        --p;
      if (p > fresh)
        {
          // If ab, a newline and cd were read, the chunk ends after the newline, the leftover size
          // is 2, and c is kept aside while the NUL stands in its place.
          tessa_run.sources.cur.partial_where = p;
          tessa_run.sources.cur.partial_size = limit - p;
          tessa_run.sources.cur.saved_byte = *p;
          *p = '\0';
          *chunk_start = tessa_run.sources.cur.buffer_start + 1;
          return p;
        }
      // No line is complete yet, so all the text so far becomes leftover and the next read goes
      // behind it.
      tessa_run.sources.cur.partial_size = limit - (tessa_run.sources.cur.buffer_start + 1);
      // A full chunk must always fit behind the leftover. At the initial 65536 bytes, a leftover
      // of 32768 still fits, and a larger one doubles the buffer to 131072.
      if (tessa_run.sources.cur.buffer_length - INPUT_CHUNK_SIZE < tessa_run.sources.cur.partial_size)
        {
          tessa_run.sources.cur.buffer_length *= 2;
          // The buffer may move here, so the loop computes its pointers afresh from buffer_start
          // on each pass.
          tessa_run.sources.cur.buffer_start
            = static_cast<char *> (xmem_resize (tessa_run.sources.cur.buffer_start, tessa_run.sources.cur.buffer_length + 3));
        }
    }

  // End of this file: the outer input goes on where it stopped.
  listing_note_line (nullptr);
  // The main file was not counted in file_nest, so this return comes before the count is lowered.
  if (tessa_run.sources.save_chain == nullptr)
    return nullptr;
  --tessa_run.sources.file_nest;
  return resume_outer (tessa_run.sources.cur.kind, chunk_start);
}

void
source_close_file ()
{
  input_file_close ();
  tessa_run.sources.cur.physical_line = 0;
  tessa_run.sources.cur.logical_line = line_unset;
}

void
source_count_line ()
{
  // Lines of macro and repeat text are not lines of the physical file, while those of an APP block
  // are; pop carries the latter over to the outer source.
  if (tessa_run.sources.cur.text_index == index_unset || tessa_run.sources.cur.kind == EXPANSION_APP)
    ++tessa_run.sources.cur.physical_line;
  if (tessa_run.sources.cur.logical_line != line_unset)
    ++tessa_run.sources.cur.logical_line;
}

bool
input_file_seen ()
{
  return tessa_run.sources.file_seen;
}

// Counts open macro and repeat expansions together, without APP blocks.
int
source_macro_nesting ()
{
  return tessa_run.sources.macro_nest;
}

int
source_file_nesting ()
{
  return tessa_run.sources.file_nest;
}

// Sets the logical position of the current source. A negative LINE leaves the line number alone
// and a null NAME leaves the file alone, apart from the cases below. NAME is kept by pointer and
// must stay valid.
void
new_logical_line_flags (const char *name, int line, int flags)
{
  switch (flags)
    {
    case 0:
      tessa_run.sources.cur.is_linefile = name != nullptr;
      break;
    case 1:
      if (line != -1)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      tessa_run.sources.cur.is_linefile = false;
      break;
    case 2:
    case 4:
      tessa_run.sources.cur.is_linefile = true;
      break;
    case 8:
      // Here the caller may not give a name: it is taken from the source below, or from the
      // current physical file when nothing has been pushed.
      if (name != nullptr || line < 0)
        tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
      if (tessa_run.sources.save_chain != nullptr)
        {
          const source_state &below = tessa_run.sources.save_chain->state;
          name = below.logical_file != nullptr ? below.logical_file : below.physical_file;
        }
      else
        name = tessa_run.sources.cur.physical_file;
      tessa_run.sources.cur.is_linefile = true;
      break;
    default:
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
  if (line >= 0)
    tessa_run.sources.cur.logical_line = (unsigned) line;
  else if (line == -1 && name != nullptr && *name == '\0' && flags == 4)
    {
      // An empty name with line -1 and flag 4 returns to the physical position.
      tessa_run.sources.cur.logical_file = tessa_run.sources.cur.physical_file;
      tessa_run.sources.cur.logical_line = tessa_run.sources.cur.physical_line;
      return;
    }
  // An equal name does not replace the stored pointer, and logical_line_set depends on that to
  // tell whether the file changed.
  if (name != nullptr
      && (tessa_run.sources.cur.logical_file == nullptr || file_name_compare (name, tessa_run.sources.cur.logical_file) != 0))
    tessa_run.sources.cur.logical_file = name;
}

bool
logical_line_set (const char *name, int line)
{
  const char *before = tessa_run.sources.cur.logical_file;
  new_logical_line_flags (name, line, 0);
  return before != tessa_run.sources.cur.logical_file;
}

const char *
physical_position (unsigned *line)
{
  // Without a file the line is given as 0.
  if (line != nullptr)
    *line = tessa_run.sources.cur.physical_file != nullptr ? tessa_run.sources.cur.physical_line : 0;
  return tessa_run.sources.cur.physical_file;
}

const char *
logical_position (unsigned *line)
{
  // A logical file whose line is not set is not enough for a caller that wants a line; it gets the
  // physical file and line as a pair.
  if (tessa_run.sources.cur.logical_file != nullptr && (line == nullptr || tessa_run.sources.cur.logical_line != line_unset))
    {
      if (line != nullptr)
        *line = tessa_run.sources.cur.logical_line;
      return tessa_run.sources.cur.logical_file;
    }
  return physical_position (line);
}

// Inside expansions this looks outward for the place where the outermost macro was invoked. It
// does so only when is_linefile is set; otherwise the current logical position is the answer.
const char *
tessa_source_position (unsigned *line)
{
  const char *file = logical_position (line);
  if (tessa_run.sources.macro_nest == 0 || !tessa_run.sources.cur.is_linefile)
    return file;
  expansion_kind pushed = tessa_run.sources.cur.kind;
  for (const source_save *s = tessa_run.sources.save_chain; s != nullptr; s = s->next)
    {
      // PUSHED is the kind of the source that lies directly above record S, so S holds the
      // position from which that source was started. Each match overwrites the last, which leaves
      // the outermost one. A record without a file changes nothing.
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
      pushed = s->state.kind;
    }
  return file;
}

// Prints one note for each open macro, from the innermost outwards.
void
report_macro_context ()
{
  if (tessa_run.sources.macro_nest == 0)
    return;
  expansion_kind pushed = tessa_run.sources.cur.kind;
  // The depth grows with every suspended source, also those under a repeat or an included file
  // that print no note.
  int depth = 1;
  for (const source_save *s = tessa_run.sources.save_chain; s != nullptr; s = s->next, ++depth)
    {
      if (pushed == EXPANSION_MACRO)
        {
          unsigned l = 0;
          const char *f;
          // The logical position is used only when both its file and its line are set, so the two
          // printed values come from the same pair.
          if (s->state.logical_file != nullptr && s->state.logical_line != line_unset)
            f = s->state.logical_file, l = s->state.logical_line;
          else
            f = s->state.physical_file, l = s->state.physical_line;
          if (f != nullptr)
            tessa_info_at (f, l, depth, "macro invoked from here");
        }
      pushed = s->state.kind;
    }
}

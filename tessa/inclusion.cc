// Directives that change where the statement reader's text comes from:
// .include pushes another file, .incbin copies a file's bytes, .rept, .irp
// and .irpc push expanded repetitions of a block, and .macro, .exitm,
// .purgem, .altmacro define, leave and delete macros. Every nesting is a
// push on the source stack, never a recursion of the reader.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filenames.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{
// A file that includes itself ends here instead of exhausting the host.
constexpr int max_include_depth = 100;

// Only read permission is tested, so a directory passes too. Both users of find_include_file test
// the found path with path_is_regular_file afterwards, and that second test has to stay.
bool
can_open (const std::string &path)
{
  // Not by opening it: the open of a FIFO waits for a writer.
  return access (path.c_str (), R_OK) == 0;
}

// The path a file name is found under: as given, else in the first include
// directory that has it; an empty result when none does.
std::string
find_include_file (const char *name)
{
  // The name as given wins over the include directories, even when one of them holds a file of the
  // same name.
  if (can_open (name))
    return name;
  // An absolute name is never joined to an include directory.
  if (name[0] != '/')
    for (const std::string &dir : tessa_run.include_dirs)
      {
        std::string path = dir + "/" + name;
        if (can_open (path))
          return path;
      }
  // The callers treat the empty result differently: .incbin reports the missing file itself, while
  // .include goes on with the bare name and lets the open report it.
  return std::string ();
}

// Refills the reader from whatever is now on top of the source stack. Cursor and limit must change
// together, because after a push or a pop the old pair points into another source's buffer.
void
take_next_chunk ()
{
  tessa_run.reader.chunk_limit = source_next_chunk (&tessa_run.reader.read_cursor);
  if (tessa_run.reader.chunk_limit == nullptr)
    {
      // Nothing is left: the reader's loop ends at the limit.
      tessa_run.reader.read_cursor = tessa_run.reader.chunk_limit = tessa_run.end_of_input + 1;
    }
}

// Appends one statement, without its terminator, to BUFFER and returns the terminator, or 0 when
// no input is left. This is the form of callback that the block and macro collectors take to pull
// their lines.
int
read_body_line_common (text_buffer *buffer, bool in_macro)
{
  // A line is counted when the next one begins. The byte before the cursor must therefore be
  // readable, which the source stack ensures by keeping a newline in front of each text. The test
  // comes before the refill, which moves the cursor and may switch to another source.
  if (tessa_run.reader.read_cursor[-1] == '\n')
    source_count_line ();
  if (tessa_run.reader.read_cursor >= tessa_run.reader.chunk_limit)
    {
      tessa_run.reader.chunk_limit = source_next_chunk (&tessa_run.reader.read_cursor);
      if (tessa_run.reader.chunk_limit == nullptr)
        return 0;
    }
  char *end = scan_statement_end (tessa_run.reader.read_cursor, in_macro);
  text_buffer_add_bytes (buffer, tessa_run.reader.read_cursor, static_cast<size_t> (end - tessa_run.reader.read_cursor));
  tessa_run.reader.read_cursor = end;
  // The cast keeps a byte of 0x80 or more from being returned as a negative number.
  return static_cast<unsigned char> (*tessa_run.reader.read_cursor++);
}

// The rest of the statement as text; the cursor is left after its end, so
// that a block collected next begins with the following line.
std::string
rest_of_statement ()
{
  char *end = find_statement_end (tessa_run.reader.read_cursor);
  // The text is copied because collecting a block afterwards can refill the line buffer and
  // overwrite the statement.
  std::string text (tessa_run.reader.read_cursor, static_cast<size_t> (end - tessa_run.reader.read_cursor));
  // A statement that ends at the chunk limit leaves the cursor on the limit, not beyond it, so
  // that the next read asks for a new chunk.
  tessa_run.reader.read_cursor = end < tessa_run.reader.chunk_limit ? end + 1 : end;
  return text;
}
}

void
include_path_init ()
{
  // The assignment drops all directories added before and leaves the current one.
  tessa_run.include_dirs.assign (1, ".");
}

void
include_path_add (const char *directory)
{
  // The search follows the order of adding, so on an empty list the current directory is put in
  // first and is tried before DIRECTORY.
  if (tessa_run.include_dirs.empty ())
    include_path_init ();
  tessa_run.include_dirs.emplace_back (directory);
}

int
read_body_line (text_buffer *buffer)
{
  return read_body_line_common (buffer, false);
}

// Macro and .irp bodies are read through this one, .rept bodies through read_body_line; the two
// differ only in the flag given to scan_statement_end.
int
read_body_line_in_macro (text_buffer *buffer)
{
  return read_body_line_common (buffer, true);
}

void
s_include_directive (int)
{
  int length;
  char *name = read_quoted_string (&length);
  if (name == nullptr)
    return;
  // This must come before the push, which stores the cursor as the place where the outer input
  // resumes.
  expect_end_of_statement ();
  std::string path = find_include_file (name);
  // The file was not found. Pushing the bare name makes input_file_open report the failure; the
  // pushed source then has no stream, yields nothing, and is popped at the next request for a
  // chunk.
  if (path.empty ())
    path = name;
  else if (!path_is_regular_file (path.c_str ()))
    {
      // A device or a directory would be read for ever.
      tessa_error ("unable to include `%s'", path.c_str ());
      return;
    }
  // The main file is not counted, so 100 nested includes are accepted and the next one ends the
  // run.
  if (source_file_nesting () >= max_include_depth)
    tessa_fatal_error ("includes nested too deeply");
  // The source stack keeps the name by pointer for messages, and the local string is gone when
  // this function returns.
  char *kept = notes_copy_string (path.c_str ());
  dependency_note (kept);
  source_push_file (kept, tessa_run.reader.read_cursor);
  take_next_chunk ();
}

void
s_incbin_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  int length;
  char *name = read_quoted_string (&length);
  if (name == nullptr)
    return;
  long skip = 0;
  long count = 0;
  bool count_given = false;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == ',')
    {
      ++tessa_run.reader.read_cursor;
      skip = parse_absolute_value ();
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ',')
        {
          ++tessa_run.reader.read_cursor;
          expressionS e;
          expr_parse_ranked (0, &e, expr_evaluate);
          if (e.op == operatorT::constant && e.addend != 0)
            {
              count = e.addend;
              count_given = true;
            }
          else
            {
              if (e.op != operatorT::constant && e.op != operatorT::absent)
                tessa_error ("bad or irreducible absolute expression");
              tessa_warning (".incbin count zero, ignoring `%s'", name);
            }
        }
    }
  expect_end_of_statement ();

  std::string path = find_include_file (name);
  if (path.empty ())
    {
      tessa_error ("file not found: %s", name);
      return;
    }
  // The size is found by seeking to the end, so a regular file is required.
  if (!path_is_regular_file (path.c_str ()))
    {
      tessa_error ("unable to include `%s'", path.c_str ());
      return;
    }
  dependency_note (path.c_str ());
  FILE *f = fopen (path.c_str (), "rb");
  if (f == nullptr)
    {
      tessa_error ("file not found: %s", name);
      return;
    }
  if (fseek (f, 0, SEEK_END) != 0)
    {
      tessa_error ("seek to end of .incbin file failed `%s'", path.c_str ());
      fclose (f);
      return;
    }
  // A failed ftell gives -1, which the size test below rejects.
  long size = ftell (f);
  // Without a count the rest of the file is taken: size 100 and skip 30 give 70 bytes. An explicit
  // count of 80 with the same skip is refused, since 80 is more than 100 - 30.
  long c = count_given ? count : size - skip;
  // The comparison is made without forming skip + count, which can overflow.
  if (skip < 0 || size < 0 || c < 0 || skip > size || c > size - skip)
    {
      tessa_error ("skip (%ld) or count (%ld) invalid for file size (%ld)", skip, c, size);
      fclose (f);
      return;
    }
  if (fseek (f, skip, SEEK_SET) != 0)
    {
      tessa_error ("could not skip to %ld in file `%s'", skip, path.c_str ());
      fclose (f);
      return;
    }
  // The bytes are read straight into the reserved output space, so every check that can give up
  // without output stands above this line.
  char *p = frag_reserve (static_cast<size_t> (c));
  size_t got = fread (p, 1, static_cast<size_t> (c), f);
  // The space is already part of the output, so a short read is filled up with zeros to keep the
  // reserved size.
  if (got < static_cast<size_t> (c))
    {
      tessa_warning ("truncated file `%s', %ld of %ld bytes read", path.c_str (), static_cast<long> (got), c);
      memset (p + got, 0, static_cast<size_t> (c) - got);
    }
  fclose (f);
}

// Collects the block up to END once, joins COUNT copies into one text and pushes that text. An
// empty MARKER asks for the counter to replace \+ in the body; a null one leaves the body as it
// is.
void
do_repeat (size_t count, const char *start, const char *end, const char *marker)
{
  // A negative count arrives here as a huge unsigned value, -1 for example as the largest size_t.
  // The block is still collected with a count of 0, so that its lines are not read as ordinary
  // statements.
  if (count > 2147483647u)
    {
      tessa_error ("excessive count %zu for %s - ignored", count, start);
      count = 0;
    }
  text_buffer block;
  text_buffer_init (&block);
  if (!collect_nested_block (nullptr, end, &block, read_body_line))
    {
      tessa_error ("%s without %s", start, end);
      text_buffer_release (&block);
      return;
    }
  text_buffer_terminate (&block);
  text_buffer many;
  text_buffer_init (&many);
  std::string body (block.data, block.length);
  // Escapes are processed only when the body contains \+ somewhere. Other bodies are copied byte
  // for byte, a doubled backslash included.
  if (marker != nullptr && *marker == '\0' && body.find ("\\+") != std::string::npos)
    {
      for (size_t i = 0; i < count; ++i)
        {
          // The counter starts at 0: a count of 3 turns x\+ into x0, x1 and x2.
          std::string number = std::to_string (i);
          for (size_t j = 0; j < body.size (); ++j)
            {
              if (body[j] != '\\')
                {
                  text_buffer_add_char (&many, body[j]);
                  continue;
                }
              if (j + 1 >= body.size ())
                {
                  tessa_warning ("`\\' at end of line/statement; ignored");
                  break;
                }
              // Taking two characters at a time makes \\+ come out as \+ and not as a backslash
              // with a number.
              char next = body[++j];
              if (next == '+')
                text_buffer_add_string (&many, number.c_str ());
              else if (next == '\\')
                text_buffer_add_char (&many, '\\');
              else
                {
                  // Any other escape keeps its backslash, for whatever reads the expanded text.
                  text_buffer_add_char (&many, '\\');
                  text_buffer_add_char (&many, next);
                }
            }
        }
    }
  else
    for (size_t i = 0; i < count; ++i)
      text_buffer_add_bytes (&many, body.data (), body.size ());
  // The cursor is now behind the end of the block, which is where the outer input resumes. A count
  // of 0 pushes an empty text that is popped at once. The push makes its own copy, so both buffers
  // can be released.
  source_push_text (&many, tessa_run.reader.read_cursor, EXPANSION_REPEAT);
  text_buffer_release (&many);
  text_buffer_release (&block);
  take_next_chunk ();
}

void
s_rept_directive (int with_counter)
{
  offsetT count = parse_absolute_value ();
  // The text is discarded; the call is needed to move the cursor to the first line of the body.
  rest_of_statement ();
  do_repeat (static_cast<size_t> (count), "REPT", "ENDR", with_counter ? "" : nullptr);
}

void
s_irp_directive (int per_character)
{
  unsigned line;
  // The position is taken before the body is read, so that a problem is reported at the directive
  // and not at the end of its block.
  const char *file = tessa_source_position (&line);
  std::string text = rest_of_statement ();
  text_buffer expansion;
  text_buffer_init (&expansion);
  const char *problem = macro_expand_repeat_list (per_character != 0, text.c_str (), &expansion,
                                                  read_body_line_in_macro);
  if (problem != nullptr)
    tessa_error_at (file, line, "%s", problem);
  // Whatever was expanded is pushed even after a problem was reported.
  source_push_text (&expansion, tessa_run.reader.read_cursor, EXPANSION_REPEAT);
  text_buffer_release (&expansion);
  take_next_chunk ();
}

void
s_macro_directive (int)
{
  std::string text = rest_of_statement ();
  unsigned line;
  const char *file = tessa_source_position (&line);
  // The name of a label on the directive's line is handed to macro_define along with the text.
  symbolS *label = reader_line_label ();
  const char *name = macro_define (text.c_str (), label != nullptr ? symbol_name_of (label) : nullptr,
                                   read_body_line_in_macro);
  if (name == nullptr)
    return;
  // Once the macro is defined, the label no longer marks a place in the current section: it
  // becomes the absolute value 0.
  if (label != nullptr)
    {
      S_SET_SEGMENT (label, tessa_run.layout.absolute_section);
      symbol_store_value (label, 0);
      symbol_store_frag (label, &tessa_run.layout.zero_address_frag);
    }
  // The check has to follow the definition, because the body must be consumed in any case; the
  // macro is then deleted again. For a macro .foo the name looked up is foo.
  if (name[0] == '.' && pseudo_op_lookup (name + 1) != nullptr)
    {
      tessa_warning_at (file, line, "attempt to redefine pseudo-op `%s' ignored", name);
      macro_forget (name);
    }
}

void
s_exitm_directive (int)
{
  // The nesting count includes repeats as well as macros.
  if (source_macro_nesting () == 0)
    {
      tessa_warning ("ignoring macro exit outside a macro definition.");
      return;
    }
  // This needs the current nesting, so it must run before the next chunk is taken, which pops the
  // expansion and lowers the count. That pop happens because an expansion is handed out as one
  // chunk and is already marked as used up.
  cond_leave_macro (source_macro_nesting ());
  // The rest of the current expansion is abandoned.
  take_next_chunk ();
}

void
s_purgem_directive (int)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // An empty list of names is accepted without a message.
  if (is_end_of_statement (*tessa_run.reader.read_cursor))
    {
      expect_end_of_statement ();
      return;
    }
  do
    {
      // On the first pass there is no comma to skip; on later passes the cursor stands on the one
      // that kept the loop going.
      if (*tessa_run.reader.read_cursor == ',')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      char *name;
      char delimiter = scan_symbol_name (&name);
      macro_purge (name);
      // The delimiter must be back in the text before the cursor is tested again, and NAME is not
      // to be used after that.
      restore_name_delimiter (delimiter);
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
    }
  while (*tessa_run.reader.read_cursor == ',');
  expect_end_of_statement ();
}

void
s_altmacro_directive (int on)
{
  expect_end_of_statement ();
  // The setting stays in force until the directive's counterpart changes it; ON tells the two
  // apart.
  tessa_run.macros.macro_alternate_syntax = on != 0;
}

// The collectors consume the end line of a block they read, so one that reaches the statement
// reader has no block to close.
void
s_stray_end_directive (int is_endr)
{
  if (is_endr)
    tessa_warning (".end%c encountered without preceding %s", 'r', ".rept, .irp, or .irpc");
  else
    tessa_warning (".end%c encountered without preceding %s", 'm', ".macro");
  expect_end_of_statement ();
}

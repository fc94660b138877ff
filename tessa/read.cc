// The statement reader: takes chunks of scrubbed lines from the source stack,
// cuts them into statements and hands each to what acts on it: directives to
// their handlers through the directive table, instructions to the target,
// labels and assignments to the symbol table. Every handler reads its
// operands at the shared read cursor and leaves it just after the end of its
// statement.
#include <cstdlib>
#include <cstring>

#include "char-tables.h"
#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

namespace
{

bool
is_line_comment_char (int c)
{
  // Asked at every statement: a walk of the few characters, without a call.
  for (const char *p = ppc_line_comment_characters; *p != '\0'; ++p)
    if (static_cast<unsigned char> (*p) == static_cast<unsigned char> (c))
      return c != 0;
  return false;
}

// Moves the cursor past the next end-of-line character, or to the chunk limit.
void
skip_line ()
{
  while (tessa_run.reader.read_cursor < tessa_run.reader.chunk_limit
         && tessa_run.reader.end_of_statement_class[(unsigned char)*tessa_run.reader.read_cursor] != 1)
    ++tessa_run.reader.read_cursor;
  if (tessa_run.reader.read_cursor < tessa_run.reader.chunk_limit)
    ++tessa_run.reader.read_cursor;
}

void
lower_case_in_place (char *s)
{
  for (; *s; ++s)
    *s = (char) char_tables.lower[(unsigned char) *s];
}

// Text between a "#APP" line and a "#NO_APP" line is pushed as an
// expansion, so that it is scrubbed even when the file around it is not.
void
read_app_block ()
{
  skip_line ();
  static const char end_pattern[] = "#NO_APP";
  const size_t pattern_len = 7;
  text_buffer text;
  text_buffer_init_sized (&text, (tessa_run.reader.chunk_limit - tessa_run.reader.read_cursor) + 100);
  char *resume = nullptr;
  bool at_line_start = true;
  for (;;)
    {
      char *p = tessa_run.reader.read_cursor;
      char *found = nullptr;
      for (; p < tessa_run.reader.chunk_limit; ++p)
        {
          if (at_line_start && (size_t) (tessa_run.reader.chunk_limit - p) > pattern_len
              && memcmp (p, end_pattern, pattern_len) == 0 && p[pattern_len] == '\n')
            {
              found = p;
              break;
            }
          at_line_start = *p == '\n';
        }
      text_buffer_add_bytes (&text, tessa_run.reader.read_cursor, (found ? found : tessa_run.reader.chunk_limit) - tessa_run.reader.read_cursor);
      if (found != nullptr)
        {
          resume = found + pattern_len + 1;
          break;
        }
      tessa_run.reader.chunk_limit = source_next_chunk (&tessa_run.reader.file_chunk_start);
      if (tessa_run.reader.chunk_limit == nullptr)
        break;
      tessa_run.reader.read_cursor = tessa_run.reader.file_chunk_start;
    }
  text_buffer_add_char (&text, '\n');
  source_push_text (&text, resume, EXPANSION_APP);
  text_buffer_release (&text);
  tessa_run.reader.chunk_limit = source_next_chunk (&tessa_run.reader.read_cursor);
}

// An assignment statement: the cursor stands on the NUL that replaced the
// delimiter after the name; one '=' (mode 1) acts as .set, "==" (mode -1)
// as .eqv.
void
assign_from_equals (char *name, int mode)
{
  ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == '=')
    ++tessa_run.reader.read_cursor;
  if (mode == -1 && *tessa_run.reader.read_cursor == '=')
    ++tessa_run.reader.read_cursor;
  while (*tessa_run.reader.read_cursor == ' ' || *tessa_run.reader.read_cursor == '\t')
    ++tessa_run.reader.read_cursor;
  char saved = '\0';
  char *cut = nullptr;
  if (tessa_run.settings.mri)
    cut = mri_comment_field_cut (&saved);
  assign_symbol_value (name, mode == 1 ? 0 : -1);
  if (tessa_run.settings.mri)
    {
      expect_end_of_statement ();
      mri_comment_field_skip (cut, saved);
    }
}

// Skips the statement at the cursor, which a conditional ignores.
void
skip_ignored_statement ()
{
  char *end = find_statement_end (tessa_run.reader.read_cursor - 1);
  bool was_inside = tessa_run.reader.read_cursor <= tessa_run.reader.chunk_limit;
  tessa_run.reader.read_cursor = end + 1;
  if (was_inside && end >= tessa_run.reader.chunk_limit)
    tessa_run.reader.read_cursor = tessa_run.reader.chunk_limit;
}

// A statement whose opcode is the name of a macro: its expansion is pushed
// and read next. The cursor stands on the statement's end character.
bool
try_macro_call (char terminator, const char *statement)
{
  text_buffer expansion;
  text_buffer_init (&expansion);
  const char *error;
  if (!macro_try_expand (statement, &expansion, &error))
    {
      text_buffer_release (&expansion);
      return false;
    }
  if (error != nullptr)
    tessa_error ("%s", error);
  *tessa_run.reader.read_cursor++ = terminator;
  source_push_text (&expansion, tessa_run.reader.read_cursor, EXPANSION_MACRO);
  text_buffer_release (&expansion);
  tessa_run.reader.chunk_limit = source_next_chunk (&tessa_run.reader.read_cursor);
  if (tessa_run.reader.chunk_limit == nullptr)
    {
      tessa_run.reader.read_cursor = tessa_run.reader.chunk_limit = tessa_run.end_of_input + 1;
    }
  return true;
}

// A statement that begins with a name: a label, an assignment, a directive
// or an instruction. Answers true after .end.
bool
read_name_statement ()
{
  if (conditional_skipping ())
    {
      skip_ignored_statement ();
      return false;
    }
  --tessa_run.reader.read_cursor;
  char *name;
  char delimiter = scan_symbol_name (&name);
  char next = delimiter == '"' ? tessa_run.reader.read_cursor[1] : delimiter;

  if (next == ':')
    {
      tessa_run.reader.line_label = define_label (name);
      restore_name_delimiter (delimiter);
      if (*tessa_run.reader.read_cursor == ':')
        ++tessa_run.reader.read_cursor;
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      return false;
    }
  if ((next == '=' && tessa_run.reader.read_cursor[1] == '=')
      || (next == ' ' && tessa_run.reader.read_cursor[1] == '=' && tessa_run.reader.read_cursor[2] == '='))
    {
      assign_from_equals (name, -1);
      expect_end_of_statement ();
      return false;
    }
  if (next == '=' || (next == ' ' && tessa_run.reader.read_cursor[1] == '='))
    {
      assign_from_equals (name, 1);
      expect_end_of_statement ();
      return false;
    }

  lower_case_in_place (name);
  if (name[0] == '.')
    {
      const pseudo_op_entry *entry = pseudo_op_lookup (name + 1);
      if (entry == nullptr)
        {
          char *copy = xstr_dup (name);
          restore_name_delimiter (delimiter);
          tessa_run.reader.read_cursor = find_statement_end (tessa_run.reader.read_cursor);
          if (tessa_run.macros.macros_defined)
            {
              char terminator = *tessa_run.reader.read_cursor;
              *tessa_run.reader.read_cursor = '\0';
              bool expanded = try_macro_call (terminator, name);
              if (expanded)
                {
                  free (copy);
                  return false;
                }
              *tessa_run.reader.read_cursor = terminator;
            }
          tessa_error ("unknown pseudo-op: `%s'", copy);
          free (copy);
          ++tessa_run.reader.read_cursor;
          return false;
        }
      restore_name_delimiter (delimiter);
      if (delimiter == ' ' || delimiter == '\t')
        ++tessa_run.reader.read_cursor;
      entry->handler (entry->argument);
      return entry->handler == s_end_directive;
    }

  restore_name_delimiter (delimiter);
  char *end = find_statement_end (tessa_run.reader.read_cursor);
  char saved = *end;
  *end = '\0';
  tessa_run.reader.read_cursor = end;
  emit_line_debug_info ();
  if (tessa_run.macros.macros_defined && try_macro_call (saved, name))
    return false;
  ppc_assemble_insn (name);
  if (tessa_run.reader.read_cursor == nullptr)
    tessa_fatal_error ("unable to continue with assembly.");
  *tessa_run.reader.read_cursor++ = saved;
  return false;
}

// A statement that begins with a digit: a local label "N:" or "N$:".
void
read_local_label (char first)
{
  if (conditional_skipping ())
    {
      skip_ignored_statement ();
      return;
    }
  char *after_first = tessa_run.reader.read_cursor;
  long n = first - '0';
  while (char_is_digit (*tessa_run.reader.read_cursor))
    {
      if (n == 0)
        break;
      int digit = *tessa_run.reader.read_cursor - '0';
      if (n > (2147483647 - digit) / 10)
        {
          // The text shown ends with the statement, not with the chunk.
          char *end = after_first;
          while (!is_end_of_statement (*end))
            ++end;
          tessa_error ("local label too large near %.*s", (int) (end - after_first), after_first);
          skip_to_end_of_statement ();
          return;
        }
      n = n * 10 + digit;
      ++tessa_run.reader.read_cursor;
    }
  if (tessa_run.reader.read_cursor[0] == '$' && tessa_run.reader.read_cursor[1] == ':')
    {
      tessa_run.reader.read_cursor += 2;
      if (dollar_label_is_defined (n))
        tessa_fatal_error ("label \"%ld$\" redefined", n);
      dollar_label_define (n);
      tessa_run.reader.line_label = define_label (dollar_label_make_name (n, 0));
      return;
    }
  if (tessa_run.reader.read_cursor[0] == ':')
    {
      ++tessa_run.reader.read_cursor;
      fb_label_advance (n);
      tessa_run.reader.line_label = define_label (fb_label_make_name (n, 0));
      return;
    }
  // Not a label: the digit is junk.
  tessa_run.reader.read_cursor = after_first - 1;
  expect_end_of_statement ();
}

// Gives the listing its record of the statement at the cursor. Statements
// of macro and repeat expansions are listed with their own text under the
// expansion option, one '>' per nesting level in front.
void
note_statement_for_listing ()
{
  const char *&listed_end = tessa_run.listed_expansion_end;
  if ((tessa_run.settings.listing_options & LIST_OPT_MACEXP) != 0 && source_macro_nesting () > 0)
    {
      char *end = find_statement_end (tessa_run.reader.read_cursor);
      if (end == listed_end)
        return;
      if (strncmp (tessa_run.reader.read_cursor, " .linefile ", 11) == 0)
        return;
      listed_end = end;
      int depth = source_macro_nesting ();
      text_buffer text;
      text_buffer_init (&text);
      for (int i = 0; i < depth; ++i)
        text_buffer_add_char (&text, '>');
      text_buffer_add_char (&text, ' ');
      text_buffer_add_bytes (&text, tessa_run.reader.read_cursor, static_cast<size_t> (end - tessa_run.reader.read_cursor));
      listing_note_line (text_buffer_terminate (&text));
      text_buffer_release (&text);
      return;
    }
  if (strncmp (tessa_run.reader.read_cursor, " .linefile ", 11) != 0)
    listing_note_line (nullptr);
}

// Reads one statement at the cursor; true after .end.
bool
read_statement ()
{
  unsigned char before = (unsigned char) tessa_run.reader.read_cursor[-1];
  int cls = tessa_run.reader.end_of_statement_class[before];
  if (cls != 0)
    {
      symbol_set_here (&tessa_run.symbol_chain.dot_symbol);
      ppc_release_line_labels ();
      if (before == '\n')
        source_count_line ();
      tessa_run.reader.line_label = nullptr;
    }
  if (listing_wanted ())
    note_statement_for_listing ();

  if (cls == 1 && is_line_comment_char (*tessa_run.reader.read_cursor))
    {
      if (strncmp (tessa_run.reader.read_cursor + 1, "APP", 3) == 0
          && tessa_run.reader.end_of_statement_class[(unsigned char) tessa_run.reader.read_cursor[4]] == 1)
        {
          read_app_block ();
          return false;
        }
      skip_line ();
      return false;
    }

  while (*tessa_run.reader.read_cursor == ' ' || *tessa_run.reader.read_cursor == '\t' || *tessa_run.reader.read_cursor == '\f')
    ++tessa_run.reader.read_cursor;
  char c = *tessa_run.reader.read_cursor++;
  if (c == '"' || is_name_beginner (c))
    return read_name_statement ();
  if (is_end_of_statement (c))
    return false;
  if (char_is_digit (c))
    {
      read_local_label (c);
      return false;
    }
  if (is_line_comment_char (c))
    {
      skip_line ();
      return false;
    }
  if (conditional_skipping ())
    {
      skip_ignored_statement ();
      return false;
    }
  --tessa_run.reader.read_cursor;
  expect_end_of_statement ();
  return false;
}
}

symbolS *
reader_line_label ()
{
  return tessa_run.reader.line_label;
}

void
emit_line_debug_info ()
{
  if (tessa_run.settings.debug_format == 2)
    stabs_emit_line ();
}

void
read_source_file (const char *name)
{
  tessa_run.reader.file_chunk_start = source_open_file (name);
  listing_set_file_name (name);
  listing_note_line (nullptr);
  dependency_note (name);
  if (tessa_run.settings.debug_format == 2)
    stabs_emit_source_file ();
  bool ended = false;
  while (!ended && (tessa_run.reader.chunk_limit = source_next_chunk (&tessa_run.reader.read_cursor)) != nullptr)
    while (tessa_run.reader.read_cursor < tessa_run.reader.chunk_limit)
      if (read_statement ())
        {
          ended = true;
          break;
        }
  symbol_set_here (&tessa_run.symbol_chain.dot_symbol);
  ppc_write_apuinfo_note ();
  source_close_file ();
}

void
statement_scan_setup ()
{
  for (int c = 0; c < 256; ++c)
    tessa_run.reader.statement_scan_stops[c] = tessa_run.reader.end_of_statement_class[c] != 0 || c == '\\' || c == '"';
}

char *
scan_statement_end (char *s, bool in_macro)
{
  char quote = '\0';
  bool escaped = false;
  for (;;)
    {
      // Outside strings and escapes most characters just pass.
      if (quote == '\0' && !escaped)
        while (tessa_run.reader.statement_scan_stops[(unsigned char) *s] == 0)
          ++s;
      if (!(tessa_run.reader.end_of_statement_class[(unsigned char) *s] == 0 || (quote != '\0' && !char_is_control (*s))
            || (in_macro && escaped && *s == '@')))
        break;
      if (escaped)
        escaped = false;
      else if (*s == '\\')
        escaped = true;
      else if (quote == '\0' ? *s == '"' : *s == quote)
        quote ^= *s;
      ++s;
    }
  if (quote != '\0')
    tessa_warning ("missing closing `%c'", quote);
  if (escaped)
    tessa_warning ("stray `\\'");
  return s;
}

char *
find_statement_end (char *position)
{
  return scan_statement_end (position, false);
}

void
temp_ilp (char *text)
{
  if (tessa_run.reader.ilp_saved || text == nullptr)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  if (tessa_run.reader.read_cursor == nullptr)
    tessa_run.reader.saved_cursor = tessa_run.reader.saved_limit = tessa_run.reader.empty_text;
  else
    {
      tessa_run.reader.saved_cursor = tessa_run.reader.read_cursor;
      tessa_run.reader.saved_limit = tessa_run.reader.chunk_limit;
    }
  tessa_run.reader.ilp_saved = true;
  tessa_run.reader.read_cursor = text;
  tessa_run.reader.chunk_limit = text + strlen (text);
  tessa_run.reader.from_string_input = true;
}

void
restore_ilp ()
{
  if (!tessa_run.reader.ilp_saved)
    tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
  tessa_run.reader.read_cursor = tessa_run.reader.saved_cursor;
  tessa_run.reader.chunk_limit = tessa_run.reader.saved_limit;
  tessa_run.reader.from_string_input = false;
  tessa_run.reader.ilp_saved = false;
}

void
s_end_directive (int)
{
  if (tessa_run.settings.mri)
    {
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      if (!is_end_of_statement (*tessa_run.reader.read_cursor) && *tessa_run.reader.read_cursor != '!' && *tessa_run.reader.read_cursor != '*')
        tessa_warning ("start address not supported");
    }
}


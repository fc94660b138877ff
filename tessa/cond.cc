// Conditional assembly: a stack of open conditionals; the statement reader
// asks conditional_skipping before every statement. Frames opened inside a
// macro expansion record its depth, so an expansion that ends with a
// conditional open closes only its own.
#include <cstdlib>
#include <cstring>

#include "char-tables.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"

// Decides which statements are assembled by keeping a frame for each open conditional, linked from
// the innermost outwards through tessa_run.conditionals.current. The .if handlers work out a truth
// value and push a frame, .elseif and .else change the top frame in place, and .endif pops it.
// conditional_skipping needs to look at the top frame only, because a frame opened inside an
// ignored block is itself ignored until it closes. Frames live on a chunk stack, so they are
// released innermost first. When a macro or file ends, cond_check_unterminated reports and pops
// what was left open.
struct cond_frame
{
  const char *if_file;
  unsigned if_line;
  // Null until the first .elseif or .else; each accepted one overwrites it, so it gives the latest
  // branch.
  const char *else_file;
  unsigned else_line;
  cond_frame *previous;
  // Set by .else but not by .elseif, so more .elseif branches are accepted until the .else
  // arrives.
  bool else_seen;
  bool ignoring;
  // Once true, no later branch can be assembled: either the enclosing block is ignored, or .elseif
  // found that an earlier branch was taken. Whenever this is set, ignoring is set too.
  bool dead_tree;
  int macro_nesting;
};

namespace
{

bool
listing_omits_false_blocks ()
{
  return (tessa_run.settings.listing_options & LIST_OPT_NOCOND) != 0;
}

// Listing changes are made only when this holds: inside an ignored outer block the listing is
// already off, and an inner .else or .endif must not turn it back on. The frame must not be null.
bool
enclosing_live (const cond_frame *frame)
{
  return frame->previous == nullptr || !frame->previous->ignoring;
}

// The handler passes evaluated as false when it did not work out its condition, and then
// ignoring_when_live has no effect. An ignored parent overrides both arguments.
void
open_frame (bool ignoring_when_live, bool evaluated)
{
  if (!tessa_run.conditionals.cond_frames_ready)
    {
      chunk_stack_init (&tessa_run.conditionals.cond_frames, 0, 0, xmem_alloc, free);
      tessa_run.conditionals.cond_frames_ready = true;
    }
  // The frame is cleared after allocation because cond_check_unterminated takes a non-null
  // else_file to mean that a branch was seen.
  auto *frame = static_cast<cond_frame *> (chunk_stack_alloc (&tessa_run.conditionals.cond_frames, sizeof (cond_frame)));
  *frame = {};
  frame->if_file = tessa_source_position (&frame->if_line);
  frame->previous = tessa_run.conditionals.current;
  frame->dead_tree = tessa_run.conditionals.current != nullptr && tessa_run.conditionals.current->ignoring;
  frame->macro_nesting = source_macro_nesting ();
  frame->ignoring = frame->dead_tree || (evaluated && ignoring_when_live);
  tessa_run.conditionals.current = frame;
  // Under the listing's option c the line is listed, the false block not.
  if (listing_omits_false_blocks () && frame->ignoring && enclosing_live (frame))
    listing_list (2);
}

void
close_frame ()
{
  cond_frame *frame = tessa_run.conditionals.current;
  tessa_run.conditionals.current = frame->previous;
  chunk_stack_release (&tessa_run.conditionals.cond_frames, frame);
}

// Compares the value with zero, as the .if operand is a single expression: for value 3, ne, ge and
// gt hold, while eq, lt and le do not.
bool
compare (operatorT op, offsetT value)
{
  switch (op)
    {
    case operatorT::eq: return value == 0;
    case operatorT::ne: return value != 0;
    case operatorT::lt: return value < 0;
    case operatorT::le: return value <= 0;
    case operatorT::ge: return value >= 0;
    case operatorT::gt: return value > 0;
    default:
      tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
    }
}

// The operand of .ifc up to TERMINATOR: quoted with doubled quotes, or the
// text without trailing blanks. *LENGTH gets its length.
char *
compare_string (char terminator, size_t *length)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  // For a quoted operand the start stays on the opening quote, which counts in the length. So 'a'
  // has length 2 and differs from a bare a of length 1.
  char *start = tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor == '\'')
    {
      // Doubled quotes are collapsed in place in the input buffer; out never passes the read
      // cursor. 'it''s' becomes 'it's without its closing quote, length 5. No terminator is
      // written, so callers must use the length.
      char *out = ++tessa_run.reader.read_cursor;
      for (;;)
        {
          char c = *tessa_run.reader.read_cursor;
          if (is_end_of_statement (c))
            break;
          ++tessa_run.reader.read_cursor;
          if (c == '\'')
            {
              if (*tessa_run.reader.read_cursor != '\'')
                break;
              ++tessa_run.reader.read_cursor;
            }
          *out++ = c;
        }
      *length = static_cast<size_t> (out - start);
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      return start;
    }
  while (*tessa_run.reader.read_cursor != terminator && !is_end_of_statement (*tessa_run.reader.read_cursor))
    ++tessa_run.reader.read_cursor;
  char *end = tessa_run.reader.read_cursor;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
    --end;
  *length = static_cast<size_t> (end - start);
  return start;
}

}

void
s_if (int op)
{
  mri_statement_cut cut;
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  offsetT value = 0;
  bool live = tessa_run.conditionals.current == nullptr || !tessa_run.conditionals.current->ignoring;
  // In an ignored block the operand is not evaluated, since it may use symbols that were never
  // defined. The cursor then steps back one so that expect_end_of_statement meets the terminator.
  if (!live)
    {
      skip_to_end_of_statement ();
      --tessa_run.reader.read_cursor;
    }
  else
    {
      expressionS e;
      expr_parse_ranked (0, &e, expr_evaluate);
      // After this error the frame is still opened, using the addend, so that the matching .endif
      // has something to close.
      if (e.op != operatorT::constant)
        tessa_error ("non-constant expression in \".if\" statement");
      value = e.addend;
    }
  bool result = live && compare (static_cast<operatorT> (op), value);
  open_frame (!result, live);
  cut.restore ();
  expect_end_of_statement ();
}

void
s_ifdef (int negate)
{
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (!is_name_beginner (*tessa_run.reader.read_cursor) && *tessa_run.reader.read_cursor != '"')
    {
      tessa_error ("invalid identifier for \".ifdef\"");
      skip_to_end_of_statement ();
      return;
    }
  char *name;
  char delimiter = scan_symbol_name (&name);
  symbolS *symbol = symbol_lookup (name);
  restore_name_delimiter (delimiter);
  // An equated symbol counts as defined, but a symbol in the register section does not.
  bool defined = symbol != nullptr && (symbol_is_defined (symbol) || symbol_is_equated (symbol))
                 && symbol_section_of (symbol) != tessa_run.layout.reg_section;
  // The argument is the condition for ignoring: with negate 0 and a defined symbol, false == true
  // gives false and the block is assembled.
  open_frame ((negate != 0) == defined, true);
  expect_end_of_statement ();
}

void
s_ifb (int test_blank)
{
  bool live = tessa_run.conditionals.current == nullptr || !tessa_run.conditionals.current->ignoring;
  bool blank = false;
  if (live)
    {
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      blank = is_end_of_statement (*tessa_run.reader.read_cursor);
    }
  // With test_blank 1 a blank operand gives true != true, so the block is assembled; with
  // test_blank 0 the same operand gets it ignored.
  open_frame ((test_blank != 0) != blank, live);
  skip_to_end_of_statement ();
}

void
s_ifc (int negate)
{
  mri_statement_cut cut;
  size_t length1;
  char *s1 = compare_string (',', &length1);
  if (*tessa_run.reader.read_cursor != ',')
    tessa_error ("bad format for ifc or ifnc");
  else
    ++tessa_run.reader.read_cursor;
  size_t length2;
  char *s2 = compare_string (';', &length2);
  bool same = length1 == length2 && memcmp (s1, s2, length1) == 0;
  open_frame ((negate != 0) == same, true);
  cut.restore ();
  expect_end_of_statement ();
}

void
s_ifeqs (int negate)
{
  int length1;
  char *s1 = read_c_string_arg (&length1);
  if (*tessa_run.reader.read_cursor == ' ')
    ++tessa_run.reader.read_cursor;
  if (*tessa_run.reader.read_cursor != ',')
    {
      tessa_error (".ifeqs syntax error");
      skip_to_end_of_statement ();
      return;
    }
  ++tessa_run.reader.read_cursor;
  int length2;
  char *s2 = read_c_string_arg (&length2);
  // Two empty strings are equal without looking at the pointers; otherwise both are checked for
  // null before memcmp.
  bool same = length1 == length2 && (length1 == 0 || (s1 != nullptr && s2 != nullptr && memcmp (s1, s2, static_cast<size_t> (length1)) == 0));
  open_frame ((negate != 0) == same, true);
  expect_end_of_statement ();
}

void
s_elseif (int op)
{
  if (tessa_run.conditionals.current == nullptr)
    tessa_error ("\".elseif\" without matching \".if\"");
  else if (tessa_run.conditionals.current->else_seen)
    {
      tessa_error ("\".elseif\" after \".else\"");
      tessa_error_at (tessa_run.conditionals.current->else_file, tessa_run.conditionals.current->else_line,
                      "here is the previous \".else\"");
      tessa_error_at (tessa_run.conditionals.current->if_file, tessa_run.conditionals.current->if_line, "here is the previous \".if\"");
    }
  else
    {
      tessa_run.conditionals.current->else_file = tessa_source_position (&tessa_run.conditionals.current->else_line);
      // If the branch just ending was assembled, all later ones are dead. After .if 1, ignoring is
      // false, so dead_tree becomes true and this condition is never evaluated. After .if 0,
      // dead_tree stays false and the condition decides.
      tessa_run.conditionals.current->dead_tree = tessa_run.conditionals.current->dead_tree || !tessa_run.conditionals.current->ignoring;
      // Provisional value: false here means the expression below must be evaluated, and its result
      // then replaces this.
      tessa_run.conditionals.current->ignoring = tessa_run.conditionals.current->dead_tree;
    }
  if (tessa_run.conditionals.current == nullptr || tessa_run.conditionals.current->ignoring)
    {
      skip_to_end_of_statement ();
      if (tessa_run.conditionals.current == nullptr)
        return;
      --tessa_run.reader.read_cursor;
    }
  else
    {
      if (*tessa_run.reader.read_cursor == ' ')
        ++tessa_run.reader.read_cursor;
      expressionS e;
      expr_parse_ranked (0, &e, expr_evaluate);
      if (e.op != operatorT::constant)
        tessa_error ("non-constant expression in \".elseif\" statement");
      tessa_run.conditionals.current->ignoring
        = !compare (static_cast<operatorT> (op), e.addend) || tessa_run.conditionals.current->dead_tree;
    }
  if (listing_omits_false_blocks () && enclosing_live (tessa_run.conditionals.current))
    listing_list (tessa_run.conditionals.current->ignoring ? 2 : 1);
  expect_end_of_statement ();
}

void
s_else (int)
{
  if (tessa_run.conditionals.current == nullptr)
    tessa_error ("\".else\" without matching \".if\"");
  else if (tessa_run.conditionals.current->else_seen)
    {
      tessa_error ("duplicate \".else\"");
      tessa_error_at (tessa_run.conditionals.current->else_file, tessa_run.conditionals.current->else_line,
                      "here is the previous \".else\"");
      tessa_error_at (tessa_run.conditionals.current->if_file, tessa_run.conditionals.current->if_line, "here is the previous \".if\"");
    }
  else
    {
      tessa_run.conditionals.current->else_file = tessa_source_position (&tessa_run.conditionals.current->else_line);
      // Saved before the next line overwrites it, as the listing choice depends on the old state.
      // After .if 0 in a live block it is true and dead_tree is false, so listing resumes with 1.
      bool was_ignoring = tessa_run.conditionals.current->ignoring;
      tessa_run.conditionals.current->ignoring = tessa_run.conditionals.current->dead_tree || !tessa_run.conditionals.current->ignoring;
      if (listing_omits_false_blocks () && enclosing_live (tessa_run.conditionals.current))
        listing_list (was_ignoring && !tessa_run.conditionals.current->dead_tree ? 1 : 2);
      tessa_run.conditionals.current->else_seen = true;
    }
  // In MRI mode any text after the directive is skipped rather than reported.
  if (tessa_run.settings.mri)
    {
      skip_to_end_of_statement ();
      --tessa_run.reader.read_cursor;
    }
  expect_end_of_statement ();
}

void
s_endif (int)
{
  if (tessa_run.conditionals.current != nullptr)
    {
      // Must come before close_frame, because it reads the frame and its parent.
      if (listing_omits_false_blocks () && tessa_run.conditionals.current->ignoring && enclosing_live (tessa_run.conditionals.current))
        listing_list (1);
      close_frame ();
    }
  else
    tessa_error ("\".endif\" without \".if\"");
  if (tessa_run.settings.mri)
    {
      skip_to_end_of_statement ();
      --tessa_run.reader.read_cursor;
    }
  expect_end_of_statement ();
}

bool
conditional_skipping ()
{
  bool skipping = tessa_run.conditionals.current != nullptr && tessa_run.conditionals.current->ignoring;
  // A statement without a dot just before the cursor cannot be one of the directives below, so the
  // flag alone decides.
  if (!skipping || tessa_run.reader.read_cursor[-1] != '.')
    return skipping;
  const char *name = tessa_run.reader.read_cursor;
  auto starts = [name] (const char *word) {
    size_t n = strlen (word);
    for (size_t i = 0; i < n; ++i)
      if (char_tables.lower[static_cast<unsigned char> (name[i])] != word[i])
        return false;
    return true;
  };
  // These are prefix tests, so "if" covers .ifdef and .ifeqs, and "else" covers .elseif. Nested
  // conditionals must still run in an ignored block to push and pop their frames; otherwise an
  // inner .endif would close the outer conditional.
  return !(starts ("if") || starts ("else") || starts ("endif") || starts ("endc") || starts ("linefile"));
}

// Pops from the top until a frame from a shallower expansion appears. With nestings 0, 1, 1 from
// the outside in, level 1 closes two frames and keeps the first.
void
cond_leave_macro (int level)
{
  while (tessa_run.conditionals.current != nullptr && tessa_run.conditionals.current->macro_nesting >= level)
    close_frame ();
}

// A negative level means end of file and reaches frames of every depth from 0 up. Only the
// innermost open conditional is reported, but all those at or above the level are closed.
void
cond_check_unterminated (int level)
{
  if (tessa_run.conditionals.current == nullptr || tessa_run.conditionals.current->macro_nesting < level)
    return;
  tessa_error (level >= 0 ? "end of macro inside conditional" : "end of file inside conditional");
  tessa_error_at (tessa_run.conditionals.current->if_file, tessa_run.conditionals.current->if_line,
                  "here is the start of the unterminated conditional");
  if (tessa_run.conditionals.current->else_file != nullptr)
    tessa_error_at (tessa_run.conditionals.current->else_file, tessa_run.conditionals.current->else_line,
                    "here is the \"else\" of the unterminated conditional");
  cond_leave_macro (level);
}

// The parser of the script language: linker scripts, librarian-compatible
// command scripts, version scripts, section-ordering files, dynamic lists
// and --defsym texts. Hand-written over the scanner of lexer.cc, which it
// switches between start states as a construct needs.
//
// It never recurses without bound: expressions are parsed with an explicit
// stack of pending operators, and the few nestable constructs (INCLUDE,
// GROUP_K inside SECTIONS, AS_NEEDED, extern blocks of version scripts) count
// against the same limit as that stack. Going over it is "memory exhausted",
// reported as a syntax error is.
#include <cstring>
#include <vector>

#include "ctor.h"
#include "emul.h"
#include "phases.h"
#include "script.h"
#include "state.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// The parser's stack starts at 200 entries and doubles up to this many.
constexpr size_t PARSER_STACK_LIMIT = 10000;
// What one level of a nested construct costs in stack entries.
constexpr size_t NEST_COST = 4;

// Contexts nest, and the innermost one is named in syntax errors. Each push needs a matching
// pop_error, since only the count says which entry is current.
void
push_error (const char *name)
{
  // The count rises even when the array is full, so a name past the limit is dropped but the later
  // pop_error still lands on the right entry. zelk_syntax_error checks the count again before it
  // reads the array.
  if (zelk_run.lang.reader.context_count < MAX_PARSE_CONTEXTS)
    zelk_run.lang.reader.contexts[zelk_run.lang.reader.context_count] = name;
  zelk_run.lang.reader.context_count++;
}

void
pop_error ()
{
  zelk_run.lang.reader.context_count--;
}

// Holds at most one token of lookahead. A token is scanned only when somebody asks for it, under
// whatever start state is then in force, so the moment of the first peek after a next decides how
// the text is split.
int
peek ()
{
  if (!zelk_run.lang.reader.have_tok)
    {
      // Sampled before yylex runs, because a parse begins with a code for the kind of input rather
      // than with text. yyparse reads that code as its first token.
      bool from_start = zelk_run.lang.reader.parser_input != PARSE_NONE;
      zelk_run.lang.reader.tok = yylex ();
      zelk_run.lang.reader.tok_value = zelk_run.lang.reader.yylval;
      zelk_run.lang.reader.have_tok = true;
      // The opening code, TOK_EOF and END are marked as not rescannable, so rescan leaves them as
      // the lookahead. A TOK_EOF that ends script_commands therefore survives the pop_state after
      // it and is still there for the final check in yyparse.
      zelk_run.lang.reader.tok_rescannable
        = !from_start && zelk_run.lang.reader.tok != TOK_EOF && zelk_run.lang.reader.tok != END;
    }
  return zelk_run.lang.reader.tok;
}

// Drops the lookahead without scanning another token. That lets a caller consume a keyword, switch
// the start state or the input file, and have the following token read under the new conditions.
// The dropped token's tok_value stays readable until the next scan.
void
next ()
{
  peek ();
  zelk_run.lang.reader.have_tok = false;
}

// Drops a lookahead scanned under the old start state so that the next
// token is scanned under the new one.
void
rescan ()
{
  // With no lookahead held there is nothing to give back, as is the case right after next, expect
  // or expect_name.
  if (zelk_run.lang.reader.have_tok && zelk_run.lang.reader.tok_rescannable)
    {
      ldlex_backup ();
      zelk_run.lang.reader.have_tok = false;
    }
}

// The lookahead goes back before the state changes. In output_section, for instance, the token
// after the name was already peeked in the caller's state while testing for an assignment, and it
// has to be read again as part of an expression.
void push_state (void (*fn) ()) { rescan (); fn (); }
// The same order matters on the way out: the token that ended a construct was scanned under the
// inner state and is read again under the outer one. A closing token consumed before this call was
// read under the inner state for good.
void pop_state () { rescan (); ldlex_popstate (); }

[[noreturn]] void
syntax_error ()
{
  zelk_syntax_error ("syntax error");
}

// Does not return on a mismatch, so callers carry on as if the token was there and need no error
// path.
void
expect (int t)
{
  if (peek () != t)
    syntax_error ();
  next ();
}

const char *
expect_name ()
{
  if (peek () != NAME)
    syntax_error ();
  const char *n = zelk_run.lang.reader.tok_value.name;
  next ();
  return n;
}

// Consumes the token only on a match. On false it stays as the lookahead, so several accept calls
// in a row can test alternatives. Even a failed test scans a token, which matters before a change
// of state or input.
bool
accept (int t)
{
  if (peek () != t)
    return false;
  next ();
  return true;
}

// Held for the lifetime of one nested construct. The entries it counts are added to the frame
// stack in parse_exp, so both draw on one budget.
struct nest_guard
{
  nest_guard ()
  {
    zelk_run.lang.reader.nest_entries += NEST_COST;
    // Exactly 10000 entries still pass. At 4 entries each, 2500 nested guards fit and the 2501st
    // is an error.
    if (zelk_run.lang.reader.nest_entries > PARSER_STACK_LIMIT)
      zelk_syntax_error ("memory exhausted");
  }
  ~nest_guard () { zelk_run.lang.reader.nest_entries -= NEST_COST; }
};

// ---------------------------------------------------------------------------
// Expressions.

enum frame_kind : uint8_t
{
  F_BOTTOM,
  F_PAREN,
  F_UNARY,
  F_BINARY,
  F_TERN_COND,
  F_TERN_LEFT,
  F_FUNC
};

// One pending construct in parse_exp, waiting for the operand that is being read.
struct frame
{
  frame_kind kind;
  // The token of the operator or function. It is 0 for the bottom and for parentheses.
  int op;
  // What was complete when the frame was pushed or last advanced: the left operand of a binary
  // operator, the condition of a ternary, or the first argument of a function.
  etree_type *a;
  // Used by ternaries only: the value between '?' and ':', filled in when F_TERN_COND turns into
  // F_TERN_LEFT.
  etree_type *b;
  // How many function arguments are already stored in the frame. The one being parsed is not
  // counted.
  int argn;
};

// Higher numbers bind tighter, and 0 means the token is no binary operator, which parse_exp relies
// on to stop. '?' and ':' are absent because parse_exp handles them itself, after all binary
// operators have been folded.
int
binary_precedence (int t)
{
  switch (t)
    {
    case OROR: return 2;
    case ANDAND: return 3;
    case '|': return 4;
    case '^': return 5;
    case '&': return 6;
    case EQ: case NE: return 7;
    case '<': case '>': case LE: case GE: return 8;
    case LSHIFT: case RSHIFT: return 9;
    case '+': case '-': return 10;
    case '*': case '/': case '%': return 11;
    default: return 0;
    }
}

// The functions whose first argument is an ordinary expression. SEGMENT_START is not among them
// because its first argument is a bare name, which parse_exp reads in a case of its own.
bool
is_expr_function (int t)
{
  switch (t)
    {
    case ABSOLUTE: case ALIGN_K: case BLOCK: case NEXT: case LOG2CEIL: case DATA_SEGMENT_END:
    case DATA_SEGMENT_ALIGN: case DATA_SEGMENT_RELRO_END: case MAX_K: case MIN_K: case ASSERT_K:
      return true;
    default:
      return false;
    }
}

// Whether a ',' may follow the first argument. ALIGN_K is listed although it also works with one
// argument; the others that reach the one-argument switch in parse_exp are rejected there.
bool
takes_two (int t)
{
  return t == DATA_SEGMENT_ALIGN || t == DATA_SEGMENT_RELRO_END || t == MAX_K || t == MIN_K
         || t == ALIGN_K || t == SEGMENT_START;
}

// Alternates between reading an operand into x and reducing the stack around it, so nesting costs
// frames and not C++ recursion. The token that ends the expression stays as the lookahead, scanned
// under the current state. With paren_open the caller has already consumed a '(' that belongs to
// the expression.
etree_type *
parse_exp (bool paren_open = false)
{
  std::vector<frame> st;
  st.reserve (16);
  // The sentinel is never popped, so st.back () is valid throughout and the reducing loops stop at
  // it.
  st.push_back ({ F_BOTTOM, 0, nullptr, nullptr, 0 });
  auto push = [&] (frame f) {
    st.push_back (f);
    // The enclosing nest_guards count too: inside two of them 8 entries are taken, which leaves
    // 9992 frames for the expression, the bottom included.
    if (st.size () + zelk_run.lang.reader.nest_entries > PARSER_STACK_LIMIT)
      zelk_syntax_error ("memory exhausted");
  };
  if (paren_open)
    push ({ F_PAREN, 0, nullptr, nullptr, 0 });
  etree_type *x = nullptr;
  for (;;)
    {
      // An operand.
      int t = peek ();
      switch (t)
        {
        case '-': case '!': case '~':
          next ();
          push ({ F_UNARY, t, nullptr, nullptr, 0 });
          continue;
        // A unary plus changes nothing, so it gets no frame.
        case '+':
          next ();
          continue;
        case '(':
          next ();
          push ({ F_PAREN, 0, nullptr, nullptr, 0 });
          continue;
        case INT:
          // The value is taken before next only by habit of the surrounding cases; what matters is
          // that no peek comes between the scan and the use of tok_value.
          x = exp_bigintop (zelk_run.lang.reader.tok_value.integer.value, zelk_run.lang.reader.tok_value.integer.str);
          next ();
          break;
        case NAME:
          x = exp_nameop (NAME, zelk_run.lang.reader.tok_value.name);
          next ();
          break;
        case SIZEOF_HEADERS:
          next ();
          x = exp_nameop (SIZEOF_HEADERS, nullptr);
          break;
        case DEFINED:
        case CONSTANT:
          next ();
          expect ('(');
          x = exp_nameop (t, expect_name ());
          expect (')');
          break;
        case ADDR: case LOADADDR: case SIZEOF: case ALIGNOF: case ORIGIN: case LENGTH:
          {
            next ();
            expect ('(');
            // The name is scanned in script state whatever state the expression is in. Nothing is
            // held as lookahead on either side of expect_name, so both switches take effect
            // exactly at the name.
            push_state (ldlex_script);
            const char *name = expect_name ();
            pop_state ();
            expect (')');
            x = exp_nameop (t, name);
          }
          break;
        case SEGMENT_START:
          {
            next ();
            expect ('(');
            // The first argument is stored as a name node in a frame that starts with argn at 1,
            // so what follows the ',' is parsed as an ordinary expression and closes the call.
            etree_type *name = exp_nameop (NAME, expect_name ());
            expect (',');
            push ({ F_FUNC, SEGMENT_START, name, nullptr, 1 });
          }
          continue;
        default:
          if (!is_expr_function (t))
            syntax_error ();
          next ();
          expect ('(');
          push ({ F_FUNC, t, nullptr, nullptr, 0 });
          continue;
        }

      // After an operand: reduce what the next token allows.
      for (;;)
        {
          // Unary operators bind tighter than any binary one, so they are applied as soon as their
          // operand is complete: -a + b becomes (-a) + b. Stacked ones unwind from the inside out,
          // so !~a applies '~' first. This also runs after a ')' was closed.
          while (st.back ().kind == F_UNARY)
            {
              x = exp_unop (st.back ().op, x);
              st.pop_back ();
            }
          int la = peek ();
          int p = binary_precedence (la);
          if (p > 0)
            {
              // The >= makes operators of equal rank group to the left: a - b - c becomes (a - b)
              // - c. For 2 + 3 * 4 the '*' has rank 11 against 10 for the pending '+', so '+'
              // stays on the stack and 3 * 4 is built first.
              while (st.back ().kind == F_BINARY && binary_precedence (st.back ().op) >= p)
                {
                  x = exp_binop (st.back ().op, st.back ().a, x);
                  st.pop_back ();
                }
              next ();
              push ({ F_BINARY, la, x, nullptr, 0 });
              x = nullptr;
              break;
            }
          // The lookahead is not a binary operator, so whatever is pending up to the nearest other
          // frame is complete.
          while (st.back ().kind == F_BINARY)
            {
              x = exp_binop (st.back ().op, st.back ().a, x);
              st.pop_back ();
            }
          // Tested before a pending F_TERN_LEFT is reduced, which makes the ternary group to the
          // right: a ? b : c ? d : e becomes a ? b : (c ? d : e).
          if (la == '?')
            {
              next ();
              push ({ F_TERN_COND, '?', x, nullptr, 0 });
              x = nullptr;
              break;
            }
          // Only a ':' that has a '?' waiting belongs to the expression. With the bottom on top it
          // is left alone, as in a section header, where it ends the address.
          if (la == ':' && st.back ().kind == F_TERN_COND)
            {
              next ();
              st.back ().kind = F_TERN_LEFT;
              st.back ().b = x;
              x = nullptr;
              break;
            }
          // The else part is complete. Going round again with the same lookahead lets an enclosing
          // construct use it: in a ? b ? c : d : e the second ':' first closes the inner ternary
          // and is then taken by the outer one.
          if (st.back ().kind == F_TERN_LEFT)
            {
              x = exp_trinop ('?', st.back ().a, st.back ().b, x);
              st.pop_back ();
              continue;
            }
          frame &top = st.back ();
          if (top.kind == F_PAREN)
            {
              expect (')');
              st.pop_back ();
              continue;
            }
          if (top.kind == F_FUNC)
            {
              // Inside an expression the second argument of ASSERT_K is a message, not an
              // expression, so it is read here up to and including the ')'. An ASSERT_K without a
              // message falls through to the one-argument switch and is a syntax error.
              if (la == ',' && top.argn == 0 && top.op == ASSERT_K)
                {
                  next ();
                  const char *message = expect_name ();
                  expect (')');
                  x = exp_assert (x, message);
                  st.pop_back ();
                  continue;
                }
              // The frame is reused for the second argument instead of pushing another. Because
              // argn is then 1, a second ',' is no longer accepted.
              if (la == ',' && top.argn == 0 && takes_two (top.op))
                {
                  next ();
                  top.a = x;
                  top.argn = 1;
                  x = nullptr;
                  break;
                }
              if (la != ')')
                syntax_error ();
              next ();
              int op = top.op;
              // With one argument the choice is which unary operator to build, and BLOCK becomes a
              // plain ALIGN_K. With two, DATA_SEGMENT_RELRO_END and SEGMENT_START pass the second
              // argument as the left operand and the first as the right one; the others keep the
              // written order.
              if (top.argn == 0)
                {
                  switch (op)
                    {
                    case ABSOLUTE: case ALIGN_K: case NEXT: case LOG2CEIL: case DATA_SEGMENT_END:
                      x = exp_unop (op, x);
                      break;
                    case BLOCK:
                      x = exp_unop (ALIGN_K, x);
                      break;
                    default:
                      syntax_error ();
                    }
                }
              else if (op == DATA_SEGMENT_RELRO_END)
                x = exp_binop (op, x, top.a);
              else if (op == SEGMENT_START)
                x = exp_binop (op, x, top.a);
              else
                x = exp_binop (op, top.a, x);
              st.pop_back ();
              continue;
            }
          // The bottom: the expression ends before this token.
          return x;
        }
    }
}

// The keyword just seen, then ( NAME ): the name.
const char *
name_in_parens ()
{
  next ();
  expect ('(');
  const char *name = expect_name ();
  expect (')');
  return name;
}

// KEYWORD ( exp ) when the lookahead is KEYWORD, else null.
etree_type *
optional_call (int keyword)
{
  if (!accept (keyword))
    return nullptr;
  expect ('(');
  etree_type *e = parse_exp ();
  expect (')');
  return e;
}

// An expression scanned in expression state.
etree_type *
mustbe_exp ()
{
  // A lookahead taken in the outer state is given back and scanned again as part of the
  // expression; on the way out the same happens to the token that ended it. Callers can thus
  // expect a ')' or ';' scanned in their own state.
  push_state (ldlex_expression);
  etree_type *e = parse_exp ();
  pop_state ();
  return e;
}

// ---------------------------------------------------------------------------
// Commands.

void script_commands (bool in_include);
void sections_body (bool in_include);
void statement_list (bool in_include, bool in_braces);

bool
is_assign_op (int t)
{
  // Relies on the compound assignment tokens having consecutive codes from PLUSEQ to XOREQ. A
  // token added inside that range would be taken for an assignment, and one added outside it would
  // be missed.
  return t == '=' || (t >= PLUSEQ && t <= XOREQ);
}

// Translates a compound operator to the token exp_binop takes. Plain '=' has no entry, so
// assignment_rest must handle it before calling this.
int
assign_op_binary (int t)
{
  switch (t)
    {
    case PLUSEQ: return '+';
    case MINUSEQ: return '-';
    case MULTEQ: return '*';
    case DIVEQ: return '/';
    case LSHIFTEQ: return LSHIFT;
    case RSHIFTEQ: return RSHIFT;
    case ANDEQ: return '&';
    case OREQ: return '|';
    case XOREQ: return '^';
    default: return 0;
    }
}

// NAME was read; the operator is the lookahead.
void
assignment_rest (const char *name)
{
  // The operator is saved and consumed before mustbe_exp, so the first token of the right-hand
  // side is scanned in expression state.
  int op = peek ();
  next ();
  etree_type *rhs = mustbe_exp ();
  // A compound assignment is rewritten with the symbol as left operand: a += 2 becomes a = a + 2,
  // and a <<= 3 becomes a = a << 3.
  if (op != '=')
    rhs = exp_binop (assign_op_binary (op), exp_nameop (NAME, name), rhs);
  lang_add_assignment (exp_assign (name, rhs, false));
}

// HIDDEN, PROVIDE or PROVIDE_HIDDEN ( NAME = exp ).
void
wrapped_assignment (int kind)
{
  next ();
  expect ('(');
  const char *name = expect_name ();
  // Only plain '=' is accepted here, so a compound operator inside PROVIDE or HIDDEN is a syntax
  // error.
  expect ('=');
  etree_type *rhs = mustbe_exp ();
  expect (')');
  if (kind == HIDDEN)
    lang_add_assignment (exp_assign (name, rhs, true));
  else
    lang_add_assignment (exp_provide (name, rhs, kind == PROVIDE_HIDDEN));
}

void
separator ()
{
  if (peek () == ';' || peek () == ',')
    next ();
  else
    syntax_error ();
}

// NAME was read: when an assignment operator follows, the assignment and
// its separator; false otherwise.
bool
assignment_after_name (const char *name)
{
  // On false nothing but the name has been consumed and the lookahead is kept, so callers can go
  // on to treat the name as an output section or a file pattern.
  if (!is_assign_op (peek ()))
    return false;
  assignment_rest (name);
  separator ();
  return true;
}

void
assert_statement ()
{
  next ();
  expect ('(');
  // The message and the ')' are read in expression state as well, so the state is popped only at
  // the end and mustbe_exp does not fit. No separator is read: section_statement demands one
  // itself, while the top level and SECTIONS skip a ';' as an empty statement.
  push_state (ldlex_expression);
  etree_type *e = parse_exp ();
  expect (',');
  const char *message = expect_name ();
  expect (')');
  pop_state ();
  lang_add_assignment (exp_assert (e, message));
}

// ENTRY, assignments and ASSERT, allowed at the top and in SECTIONS. False
// when the lookahead starts none of them.
bool
statement_anywhere ()
{
  int t = peek ();
  switch (t)
    {
    case ENTRY:
      lang_add_entry (name_in_parens (), false);
      return true;
    case HIDDEN:
    case PROVIDE:
    case PROVIDE_HIDDEN:
      wrapped_assignment (t);
      separator ();
      return true;
    case ASSERT_K:
      assert_statement ();
      return true;
    case NAME:
      {
        const char *name = zelk_run.lang.reader.tok_value.name;
        next ();
        // A name that starts no assignment is an error here. Callers that give such a name another
        // meaning, such as sections_body, have to test for NAME before they call this.
        if (!assignment_after_name (name))
          syntax_error ();
        return true;
      }
    default:
      return false;
    }
}

FILE *
open_include (const char *name)
{
  FILE *f = zelk_open_script_file (name);
  return f;
}

void
include_file (const char *name)
{
  FILE *f = open_include (name);
  // The included file is entered with the sysrooted flag that is in force at this point.
  lex_push_file (f, xstr_dup (name), zelk_run.input_flags.sysrooted);
}

// At INCLUDE: reads the file name and makes the file the input.
void
include_here ()
{
  next ();
  // expect_name leaves no lookahead behind, so the next token comes from the new file. A peek
  // between reading the name and pushing the file would take a token of the including script out
  // of order.
  include_file (expect_name ());
}

// Whether a list of a block ends here: at its '}', or at the END of the
// included file it came from (which is consumed).
bool
at_list_end (bool in_include)
{
  int t = peek ();
  // The '}' stays for the caller, who expects it. In an included file it does not end the list and
  // becomes a syntax error in the callers, so a block has to be closed in the file that opened it.
  if (t == '}' && !in_include)
    return true;
  if (t == END && in_include)
    {
      next ();
      return true;
    }
  return false;
}

// The file list of INPUT, GROUP_K and AS_NEEDED, in input-list state.
void
input_list ()
{
  // AS_NEEDED calls this function again, and each level holds a guard of its own.
  nest_guard guard;
  for (;;)
    {
      int t = peek ();
      if (t == ')')
        return;
      if (t == ',')
        {
          next ();
          continue;
        }
      if (t == NAME)
        {
          lang_queue_input_file (zelk_run.lang.reader.tok_value.name, lang_input_file_is_search_file_enum, nullptr);
          next ();
          continue;
        }
      if (t == LNAME)
        {
          lang_queue_input_file (zelk_run.lang.reader.tok_value.name, lang_input_file_is_l_enum, nullptr);
          next ();
          continue;
        }
      if (t == AS_NEEDED)
        {
          next ();
          expect ('(');
          // The old value is saved rather than reset to false, so the rest of an outer AS_NEEDED
          // list keeps the flag after an inner one has closed. The flag must be set before the
          // inner list is read, because files are queued as their names are seen.
          bool saved = zelk_run.input_flags.as_needed;
          zelk_run.input_flags.as_needed = true;
          input_list ();
          expect (')');
          zelk_run.input_flags.as_needed = saved;
          continue;
        }
      syntax_error ();
    }
}

void
memory_spec_list (bool in_include)
{
  for (;;)
    {
      int t = peek ();
      if (t == ',')
        {
          next ();
          continue;
        }
      if (at_list_end (in_include))
        return;
      if (t == INCLUDE)
        {
          nest_guard guard;
          include_here ();
          // The nested call returns after it has consumed the END of the included file, and the
          // loop goes on with the text after the INCLUDE.
          memory_spec_list (true);
          continue;
        }
      const char *name = expect_name ();
      // The region is looked up with creation allowed before its parts are read, since the
      // attributes are applied to it one by one.
      lang_region_type *region = lang_lookup_region (name, true);
      if (accept ('('))
        {
          for (;;)
            {
              // A '!' inverts the one attribute word that follows it, and words with and without
              // it can be mixed. An empty pair of parentheses is accepted.
              if (accept ('!'))
                lang_parse_region_attributes (region, expect_name (), true);
              else if (peek () == NAME)
                lang_parse_region_attributes (region, expect_name (), false);
              else
                break;
            }
          expect (')');
        }
      expect (':');
      expect (ORIGIN);
      expect ('=');
      region->origin_exp = mustbe_exp ();
      // The comma between the two parts is optional, and a comma after LENGTH is skipped at the
      // top of the loop.
      accept (',');
      expect (LENGTH);
      expect ('=');
      region->length_exp = mustbe_exp ();
    }
}

void
phdrs_list ()
{
  while (peek () != '}')
    {
      const char *name = expect_name ();
      // The type and all qualifiers up to the ';' are scanned in expression state, which is why
      // the qualifiers below arrive as plain names and are compared as text.
      push_state (ldlex_expression);
      etree_type *type = parse_exp ();
      // Only a bare name is looked up in the table: PT_LOAD becomes the integer 1. Any other
      // expression, such as a literal number, is kept as it was written.
      if (type->type.node_class == etree_name && type->type.code == NAME)
        {
          static constexpr struct { const char *name; unsigned long value; } types[] = {
            { "PT_NULL", 0 }, { "PT_LOAD", 1 }, { "PT_DYNAMIC", 2 }, { "PT_INTERP", 3 }, { "PT_NOTE", 4 },
            { "PT_SHLIB", 5 }, { "PT_PHDR", 6 }, { "PT_TLS", 7 }, { "PT_GNU_EH_FRAME", 0x6474e550 },
            { "PT_GNU_STACK", 0x6474e551 }, { "PT_GNU_RELRO", 0x6474e552 }, { "PT_GNU_PROPERTY", 0x6474e553 },
          };
          const char *tname = type->name.name;
          etree_type *value = nullptr;
          for (const auto &pt : types)
            if (strcmp (tname, pt.name) == 0)
              value = exp_intop (pt.value);
          if (value == nullptr)
            {
              zelk_report ("%X%P:%pS: unknown phdr type `%s' (try integer literal)\n", nullptr, tname);
              // A placeholder type of 0 lets the rest of the list be parsed after the report.
              value = exp_intop (0);
            }
          type = value;
        }
      bool filehdr = false, phdrs = false;
      etree_type *at = nullptr, *flags = nullptr;
      for (;;)
        {
          int t = peek ();
          if (t == AT)
            {
              at = optional_call (AT);
              continue;
            }
          if (t != NAME)
            break;
          const char *q = zelk_run.lang.reader.tok_value.name;
          next ();
          etree_type *val = nullptr;
          if (accept ('('))
            {
              val = parse_exp ();
              expect (')');
            }
          // The presence of a value is part of the match: FILEHDR and PHDRS must come without one
          // and FLAGS must have one. Anything else is reported and the loop goes on to the next
          // qualifier. A repeated FLAGS or AT replaces the earlier one.
          if (strcmp (q, "FILEHDR") == 0 && val == nullptr)
            filehdr = true;
          else if (strcmp (q, "PHDRS") == 0 && val == nullptr)
            phdrs = true;
          else if (strcmp (q, "FLAGS") == 0 && val != nullptr)
            flags = val;
          else
            zelk_report ("%X%P:%pS: PHDRS syntax error at `%s'\n", nullptr, q);
        }
      // The token that stopped the loop is given back here, so the ';' is scanned in the caller's
      // state.
      pop_state ();
      expect (';');
      lang_new_phdr (name, type, filehdr, phdrs, at, flags);
    }
}

// ---------------------------------------------------------------------------
// Input section descriptions.

lang_name_list_type *
exclude_name_list ()
{
  // Appending through tail keeps the names in written order without a special case for the first.
  // An empty list is a syntax error.
  lang_name_list_type *head = nullptr, **tail = &head;
  while (peek () == NAME)
    {
      auto *n = static_cast<lang_name_list_type *> (lang_pool_zalloc (sizeof (lang_name_list_type)));
      n->name = zelk_run.lang.reader.tok_value.name;
      next ();
      *tail = n;
      tail = &n->next;
    }
  if (head == nullptr)
    syntax_error ();
  return head;
}

// [EXCLUDE_FILE ( names )] name
void
wildcard_maybe_exclude (lang_wildcard_spec *spec)
{
  if (accept (EXCLUDE_FILE))
    {
      expect ('(');
      spec->exclude_name_list = exclude_name_list ();
      expect (')');
    }
  spec->name = expect_name ();
}

bool
is_sort_word (int t)
{
  return t == SORT_BY_NAME || t == SORT_BY_ALIGNMENT || t == SORT_NONE || t == SORT_BY_INIT_PRIORITY
         || t == REVERSE;
}

// A section pattern with its sort wrappers.
void
section_name_spec (lang_wildcard_spec *spec, bool file_pattern)
{
  // At most two sort wrappers are read, then the pattern, then as many ')' as were opened. Whether
  // the combination makes sense is checked only afterwards. Without a wrapper the sort fields of
  // spec are not touched, so callers pass a zeroed one.
  int outer = peek ();
  if (!is_sort_word (outer))
    {
      wildcard_maybe_exclude (spec);
      return;
    }
  next ();
  expect ('(');
  int inner = 0;
  if (is_sort_word (peek ()))
    {
      inner = peek ();
      next ();
      expect ('(');
    }
  wildcard_maybe_exclude (spec);
  if (inner != 0)
    expect (')');
  expect (')');
  // In the first two cases below, none marks a pair that has no meaning. Examples: SORT_BY_NAME
  // (SORT_BY_ALIGNMENT (x)) gives by_name_alignment, the reverse nesting gives by_alignment_name,
  // and a wrapper repeated inside itself counts once.
  sort_type s = none;
  bool reversed = false;
  switch (outer)
    {
    case SORT_BY_NAME:
      s = inner == 0 || inner == SORT_BY_NAME ? by_name : inner == SORT_BY_ALIGNMENT ? by_name_alignment : none;
      if (s == none)
        syntax_error ();
      break;
    case SORT_BY_ALIGNMENT:
      s = inner == 0 || inner == SORT_BY_ALIGNMENT ? by_alignment : inner == SORT_BY_NAME ? by_alignment_name : none;
      if (s == none)
        syntax_error ();
      break;
    case SORT_NONE:
      if (inner != 0)
        syntax_error ();
      s = by_none;
      break;
    case SORT_BY_INIT_PRIORITY:
      if (inner != 0)
        syntax_error ();
      s = by_init_priority;
      break;
    // REVERSE is valid only as the outer wrapper, as no case accepts it as inner. Alone it means
    // sorting by name, reversed.
    case REVERSE:
      reversed = true;
      if (inner == 0 || inner == SORT_BY_NAME)
        s = by_name;
      else if (inner == SORT_BY_INIT_PRIORITY)
        s = by_init_priority;
      else
        syntax_error ();
      break;
    }
  // A file pattern can be sorted by name or explicitly left unsorted; the other orders are
  // accepted for section patterns only.
  if (file_pattern && !(s == by_name || s == by_none))
    syntax_error ();
  spec->sorted = s;
  spec->reversed = reversed;
}

lang_section_flag_type *
section_flags ()
{
  expect ('(');
  lang_section_flag_type *head = nullptr, **tail = &head;
  for (;;)
    {
      const char *name = expect_name ();
      auto *f = static_cast<lang_section_flag_type *> (lang_pool_zalloc (sizeof (lang_section_flag_type)));
      // The '!' arrives as the first character of the name itself. The stored name points just
      // past it into the same string, so both share its lifetime.
      f->negated = name[0] == '!';
      f->name = f->negated ? name + 1 : name;
      *tail = f;
      tail = &f->next;
      if (!accept ('&'))
        break;
    }
  expect (')');
  return head;
}

lang_wildcard_list *
section_name_list (int close)
{
  // Commas between patterns are optional and repeated ones are skipped. The closing token is
  // consumed here, unlike in input_list. An empty list gives null, which is also what callers pass
  // for a file pattern without a list.
  lang_wildcard_list *list = nullptr;
  while (peek () != close)
    {
      if (accept (','))
        continue;
      auto *w = static_cast<lang_wildcard_list *> (lang_pool_zalloc (sizeof (lang_wildcard_list)));
      section_name_spec (&w->spec, false);
      // Built reversed; the builder turns it round.
      w->next = list;
      list = w;
    }
  next ();
  return list;
}

void
input_section_spec (bool keep)
{
  lang_section_flag_type *flags = nullptr;
  if (accept (INPUT_SECTION_FLAGS))
    flags = section_flags ();
  // Zeroed first, because section_name_spec fills in the sort fields only when a wrapper is
  // present and the exclude list only when there is one.
  lang_wildcard_spec file {};
  file.section_flag_list = flags;
  if (accept ('['))
    {
      lang_wildcard_list *list = section_name_list (']');
      lang_add_wild (nullptr, list, keep);
      if (flags != nullptr && list != nullptr)
        list->spec.section_flag_list = flags;
      return;
    }
  section_name_spec (&file, true);
  if (accept ('('))
    {
      lang_wildcard_list *list = section_name_list (')');
      lang_add_wild (&file, list, keep);
      return;
    }
  // A file pattern alone: every section of the matching files.
  lang_add_wild (&file, nullptr, keep);
}

// One statement inside an output section, in wildcard state. False at the
// end of the list.
bool
section_statement (bool in_include)
{
  int t = peek ();
  switch (t)
    {
    case '}':
      // A '}' is left for the caller that opened the block, while the END of an included file is
      // consumed. Either one in the wrong place is an error, so an included file cannot close a
      // section it did not open.
      if (in_include)
        syntax_error ();
      return false;
    case END:
      if (!in_include)
        syntax_error ();
      next ();
      return false;
    case ';':
      next ();
      return true;
    case CREATE_OBJECT_SYMBOLS:
      next ();
      lang_add_marker (lang_object_symbols_enum);
      return true;
    case CONSTRUCTORS:
      next ();
      lang_add_marker (lang_ctor_table_enum);
      return true;
    case BYTE: case SHORT: case LONG: case QUAD: case SQUAD:
      next ();
      expect ('(');
      {
        etree_type *e = mustbe_exp ();
        expect (')');
        // The token itself tells lang_add_data which size of datum is meant, so t is used
        // unchanged. No separator is demanded after the ')'; a ';' there counts as an empty
        // statement.
        lang_add_data (t, e);
      }
      return true;
    case ASCIZ:
      next ();
      lang_add_string (expect_name ());
      return true;
    case FILL:
      next ();
      expect ('(');
      {
        etree_type *e = mustbe_exp ();
        expect (')');
        lang_add_fill (exp_get_fill (e, nullptr, "fill value"));
      }
      return true;
    case LINKER_VERSION:
      next ();
      lang_add_linker_version ();
      return true;
    case ASSERT_K:
      assert_statement ();
      separator ();
      return true;
    case HIDDEN: case PROVIDE: case PROVIDE_HIDDEN:
      wrapped_assignment (t);
      separator ();
      return true;
    case INCLUDE:
      {
        // The guard lives until the included statements are all read, so a file that includes
        // itself ends with an error at the limit instead of recursing without end.
        nest_guard guard;
        include_here ();
        statement_list (true, false);
      }
      return true;
    case KEEP_K:
      next ();
      expect ('(');
      input_section_spec (true);
      expect (')');
      return true;
    case SORT_BY_NAME:
      {
        // SORT ( CONSTRUCTORS ) or a sorted file pattern.
        next ();
        expect ('(');
        // CONSTRUCTORS is tested first because it is a keyword and not a NAME, so the pattern code
        // below would reject it. This is the reason SORT_BY_NAME does not simply go through
        // input_section_spec like the other sort words.
        if (accept (CONSTRUCTORS))
          {
            expect (')');
            zelk_run.lang.ctor_sorted = true;
            lang_add_marker (lang_ctor_table_enum);
            return true;
          }
        lang_wildcard_spec file {};
        wildcard_maybe_exclude (&file);
        expect (')');
        file.sorted = by_name;
        if (accept ('('))
          lang_add_wild (&file, section_name_list (')'), false);
        else
          lang_add_wild (&file, nullptr, false);
      }
      return true;
    case NAME:
      {
        const char *name = zelk_run.lang.reader.tok_value.name;
        next ();
        // A file pattern and a symbol look the same up to the next token. If no assignment
        // operator follows, that token is still the lookahead, and a '(' means a list of section
        // patterns.
        if (assignment_after_name (name))
          return true;
        lang_wildcard_spec file {};
        file.name = name;
        if (accept ('('))
          lang_add_wild (&file, section_name_list (')'), false);
        else
          lang_add_wild (&file, nullptr, false);
      }
      return true;
    default:
      input_section_spec (false);
      return true;
    }
}

void
statement_list (bool in_include, bool)
{
  while (section_statement (in_include))
    ;
}

// The parts after an output section's or overlay's closing brace.
struct section_tail
{
  // Handed on as the region name when the script gives no '>' part. The remaining members stay
  // null when their part is absent.
  const char *region = "*default*";
  const char *lma_region = nullptr;
  lang_output_section_phdr_list *phdrs = nullptr;
  fill_type *fill = nullptr;
};

lang_output_section_phdr_list *
phdr_opt ()
{
  lang_output_section_phdr_list *head = nullptr;
  while (accept (':'))
    {
      auto *p = static_cast<lang_output_section_phdr_list *> (lang_pool_zalloc (sizeof (lang_output_section_phdr_list)));
      p->name = expect_name ();
      // Prepending leaves the list in reverse of the written order: after ":text :data" the head
      // is data.
      p->next = head;
      head = p;
    }
  return head;
}

fill_type *
fill_opt ()
{
  if (!accept ('='))
    return nullptr;
  etree_type *e = mustbe_exp ();
  return exp_get_fill (e, nullptr, "fill value");
}

section_tail
section_tail_parts (bool with_region)
{
  section_tail tail;
  // False for the members of an overlay, which can have program headers and a fill but no regions
  // of their own. Regions are read once, after the overlay's closing brace.
  if (with_region)
    {
      if (accept ('>'))
        tail.region = expect_name ();
      if (peek () == AT)
        {
          // An AT at this place has to be followed by '>' and a region name; the form AT ( exp )
          // belongs before the opening brace and is read there.
          next ();
          expect ('>');
          tail.lma_region = expect_name ();
        }
    }
  tail.phdrs = phdr_opt ();
  tail.fill = fill_opt ();
  return tail;
}

// ( type ) after an output section name; the '(' is read.
lang_section_kind
section_type (etree_type **type_value)
{
  int t = peek ();
  lang_section_kind kind = normal_section;
  switch (t)
    {
    case ')':
      // Empty parentheses are allowed and mean a normal section.
      break;
    case NOLOAD:
      next ();
      kind = noload_section;
      break;
    // All four words give the same kind, so they cannot be told apart afterwards.
    case DSECT: case COPY: case INFO: case OVERLAY:
      next ();
      kind = noalloc_section;
      break;
    case READONLY_K:
      next ();
      kind = readonly_section;
      // READONLY_K alone gives readonly_section. With ( TYPE = exp ) behind it the type value is
      // kept as well and the kind becomes typed_readonly_section.
      if (accept ('('))
        {
          expect (TYPE);
          expect ('=');
          *type_value = parse_exp ();
          expect (')');
          kind = typed_readonly_section;
        }
      break;
    case TYPE:
      next ();
      expect ('=');
      *type_value = parse_exp ();
      kind = type_section;
      break;
    default:
      syntax_error ();
    }
  expect (')');
  return kind;
}

// Tells a section type from an address after a '(' has been read. The ')' is included so that an
// empty pair counts as a type.
bool
is_section_type_word (int t)
{
  return t == ')' || t == NOLOAD || t == DSECT || t == COPY || t == INFO || t == OVERLAY || t == READONLY_K
         || t == TYPE;
}

// [address] [( type )] :  in expression state; also BIND ( e ) [BLOCK ( e )].
etree_type *
section_header (lang_section_kind *kind, etree_type **type_value, bool allow_type)
{
  etree_type *address = nullptr;
  *kind = normal_section;
  *type_value = nullptr;
  // What may come first is a BIND, a '(' opening either a type or an address, an address without
  // parentheses, or the ':' at once when there is no address.
  int t = peek ();
  if (t == BIND)
    {
      address = optional_call (BIND);
      // The BLOCK value after BIND is accepted and ignored.
      (void) optional_call (BLOCK);
    }
  else if (t == '(' && allow_type)
    {
      // One token of lookahead cannot tell (NOLOAD) from (0x1000) + 4, so the '(' is consumed
      // first. If it turns out to open an address, parse_exp is told so and continues after the
      // matching ')', here with the "+ 4".
      next ();
      if (is_section_type_word (peek ()))
        *kind = section_type (type_value);
      else
        address = parse_exp (true);
    }
  else if (t != ':')
    address = parse_exp ();
  // A type may still follow an address. Without an address any type was already read above, so a
  // second one is not accepted.
  if (allow_type && address != nullptr && accept ('('))
    *kind = section_type (type_value);
  expect (':');
  return address;
}

void
output_section (const char *name)
{
  // Everything up to the opening brace is scanned in expression state. The parts are optional but
  // their order is fixed: a SUBALIGN written before ALIGN_K, for instance, leaves ALIGN_K where
  // the '{' is expected.
  push_state (ldlex_expression);
  lang_section_kind kind;
  etree_type *type_value;
  etree_type *address = section_header (&kind, &type_value, true);
  etree_type *at = optional_call (AT);
  etree_type *align = optional_call (ALIGN_K);
  bool align_with_input = accept (ALIGN_WITH_INPUT);
  etree_type *subalign = optional_call (SUBALIGN);
  int constraint = 0;
  if (accept (ONLY_IF_RO))
    constraint = ONLY_IF_RO_CONSTRAINT;
  else if (accept (ONLY_IF_RW))
    constraint = ONLY_IF_RW_CONSTRAINT;
  else if (accept (SPECIAL))
    constraint = SPECIAL_CONSTRAINT;
  // The '{' has been peeked by now. Leaving expression state gives it back, so that it is scanned
  // in wildcard state, and leaving the old state first also keeps the stack of states level.
  pop_state ();
  push_state (ldlex_wild);
  // Must come before the body is read: the lang_add_ calls made for its statements name no
  // section, and the matching leave call follows once the tail is known.
  lang_enter_output_section (name, address, kind, type_value, align, subalign, at, constraint, align_with_input);
  expect ('{');
  statement_list (false, true);
  expect ('}');
  // The '}' was consumed in wildcard state, and the region, program header and fill parts are
  // scanned in the caller's state.
  pop_state ();
  section_tail tail = section_tail_parts (true);
  lang_leave_output_section (tail.fill, tail.region, tail.phdrs, tail.lma_region);
  accept (',');
}

void
overlay ()
{
  next ();
  push_state (ldlex_expression);
  etree_type *start = nullptr;
  if (peek () != ':')
    start = parse_exp ();
  expect (':');
  // Accepted only right after the ':', before AT and SUBALIGN.
  bool nocrossrefs = accept (NOCROSSREFS);
  etree_type *at = optional_call (AT);
  etree_type *subalign = optional_call (SUBALIGN);
  pop_state ();
  lang_enter_overlay (start, subalign);
  expect ('{');
  while (!accept ('}'))
    {
      if (accept (','))
        continue;
      const char *name = expect_name ();
      // A member has no header of its own: the '{' follows the name directly. Enter and leave
      // calls are paired for each member inside the pair for the whole overlay.
      lang_enter_overlay_section (name);
      push_state (ldlex_wild);
      expect ('{');
      statement_list (false, true);
      expect ('}');
      pop_state ();
      section_tail tail = section_tail_parts (false);
      lang_leave_overlay_section (tail.fill, tail.phdrs);
    }
  // These parts belong to the overlay as a whole and are separate from the fill and program
  // headers of its members.
  section_tail tail = section_tail_parts (true);
  lang_leave_overlay (at, nocrossrefs, tail.fill, tail.region, tail.phdrs, tail.lma_region);
  accept (',');
}

void
sections_body (bool in_include)
{
  for (;;)
    {
      if (at_list_end (in_include))
        return;
      int t = peek ();
      if (t == ';')
        {
          next ();
          continue;
        }
      if (t == INCLUDE)
        {
          nest_guard guard;
          include_here ();
          sections_body (true);
          continue;
        }
      if (t == OVERLAY)
        {
          overlay ();
          continue;
        }
      if (t == GROUP_K)
        {
          nest_guard guard;
          next ();
          push_state (ldlex_expression);
          lang_section_kind kind;
          etree_type *type_value;
          etree_type *address = section_header (&kind, &type_value, true);
          pop_state ();
          // An address on the group is turned into an assignment to "." ahead of its contents, as
          // if the script had set the location counter there.
          if (address != nullptr)
            lang_add_assignment (exp_assign (".", address, false));
          expect ('{');
          // The argument is false even when the group stands in an included file, because its '}'
          // has to come from the same file.
          sections_body (false);
          expect ('}');
          continue;
        }
      if (t == NAME)
        {
          const char *name = zelk_run.lang.reader.tok_value.name;
          next ();
          // The operator decides: "x = 1;" is an assignment, while "x : { }" opens an output
          // section whose header starts at the token just peeked.
          if (!assignment_after_name (name))
            output_section (name);
          continue;
        }
      if (!statement_anywhere ())
        syntax_error ();
    }
}

// ---------------------------------------------------------------------------
// Version scripts and dynamic lists.

void patterns (zelk_version_pattern **list, const char *language, bool in_extern, bool stop_at_local,
               bool *local_started);

void
one_pattern (zelk_version_pattern **list, const char *language)
{
  int t = peek ();
  switch (t)
    {
    case VERS_IDENTIFIER:
    case NAME:
      *list = lang_new_vers_pattern (*list, zelk_run.lang.reader.tok_value.name, language, t == NAME);
      next ();
      return;
    // The keywords can also be symbol names. They are then added like a VERS_IDENTIFIER, with
    // false as the last argument, where a NAME passes true.
    case GLOBAL:
    case LOCAL:
      next ();
      *list = lang_new_vers_pattern (*list, t == GLOBAL ? "global" : "local", language, false);
      return;
    case EXTERN:
      next ();
      if (peek () == NAME)
        {
          const char *inner = zelk_run.lang.reader.tok_value.name;
          next ();
          expect ('{');
          // The patterns of the block go into the same list as their surroundings, only with
          // another language. At least one is required, so an empty block is a syntax error.
          patterns (list, inner, true, false, nullptr);
          expect ('}');
        }
      else
        *list = lang_new_vers_pattern (*list, "extern", language, false);
      return;
    default:
      syntax_error ();
    }
}

// Patterns separated by ';'. Outside an extern block the list ends with a
// ';' before the closing brace; inside one that ';' may be left out. After
// "global:" a "local :" ends the list too (LOCAL_STARTED is then set).
void
patterns (zelk_version_pattern **list, const char *language, bool in_extern, bool stop_at_local,
          bool *local_started)
{
  nest_guard guard;
  bool first = true;
  for (;;)
    {
      // For "foo; local: *;" the first round takes foo, and the second sees LOCAL followed by ':'
      // and stops. Without the ':' it was a symbol called local and is added as one. The first
      // entry is never tested, so a "global:" part needs at least one pattern.
      if (stop_at_local && !first && peek () == LOCAL)
        {
          next ();
          if (accept (':'))
            {
              *local_started = true;
              return;
            }
          *list = lang_new_vers_pattern (*list, "local", language, false);
        }
      else
        one_pattern (list, language);
      first = false;
      if (!accept (';'))
        {
          if (in_extern)
            return;
          syntax_error ();
        }
      // The '}' stays for the caller. This check comes after the ';' so that a final ';' does not
      // start another pattern.
      if (peek () == '}')
        return;
    }
}

// The inside of a version node's braces.
oxel_version_tree *
vers_tag ()
{
  zelk_version_pattern *globals = nullptr, *locals = nullptr;
  int t = peek ();
  // An empty node is valid and has neither globals nor locals.
  if (t == '}')
    return lang_new_vers_node (nullptr, nullptr);
  if (t == GLOBAL || t == LOCAL)
    {
      next ();
      // Whether global and local are headings or symbol names shows only in the token after them,
      // so the keyword is consumed first and added as a pattern below when no ':' follows.
      if (accept (':'))
        {
          if (t == GLOBAL)
            {
              bool local_started = false;
              patterns (&globals, "C", false, true, &local_started);
              // patterns has already consumed "local:" in this case, so the remaining patterns are
              // read into the other list. After a leading "local:" no "global:" part is accepted.
              if (local_started)
                patterns (&locals, "C", false, false, nullptr);
            }
          else
            patterns (&locals, "C", false, false, nullptr);
          return lang_new_vers_node (globals, locals);
        }
      globals = lang_new_vers_pattern (nullptr, t == GLOBAL ? "global" : "local", "C", false);
      expect (';');
      if (peek () != '}')
        patterns (&globals, "C", false, false, nullptr);
      return lang_new_vers_node (globals, nullptr);
    }
  // Patterns without a heading are global.
  patterns (&globals, "C", false, false, nullptr);
  return lang_new_vers_node (globals, nullptr);
}

void
vers_nodes (bool in_command)
{
  do
    {
      const char *name = nullptr;
      if (peek () == VERS_TAG)
        {
          name = zelk_run.lang.reader.tok_value.name;
          next ();
        }
      expect ('{');
      oxel_version_tree *node = vers_tag ();
      expect ('}');
      oxel_version_deps *deps = nullptr;
      // Only a named node can depend on others. After an unnamed one a tag is left in place and
      // fails the check for ';'.
      while (name != nullptr && peek () == VERS_TAG)
        {
          deps = lang_add_vers_depend (deps, zelk_run.lang.reader.tok_value.name);
          next ();
        }
      expect (';');
      // A node without a tag is registered under the empty name.
      lang_register_vers_node (name != nullptr ? name : "", node, deps);
    }
  while (peek () == VERS_TAG || peek () == '{');
  // In a VERSIONK command the '}' that follows belongs to the caller, whereas a version script has
  // to end after its last node.
  if (!in_command && peek () != TOK_EOF)
    syntax_error ();
}

void
dynamic_list_nodes ()
{
  do
    {
      expect ('{');
      zelk_version_pattern *list = nullptr;
      patterns (&list, "C", false, false, nullptr);
      expect ('}');
      expect (';');
      // Each block is appended to the same target, so several blocks add up. dynamic_list_target
      // must be set before the parse starts.
      lang_append_dynamic_list (zelk_run.lang.reader.dynamic_list_target, list);
    }
  while (peek () == '{');
}

// ---------------------------------------------------------------------------
// Top-level commands of a linker script.

void
script_commands (bool in_include)
{
  for (;;)
    {
      int t = peek ();
      // TOK_EOF ends the main script and END an included one. The other combination falls through
      // to the switch and is a syntax error.
      if (t == TOK_EOF && !in_include)
        return;
      if (t == END && in_include)
        {
          next ();
          return;
        }
      switch (t)
        {
        case ';':
          next ();
          break;
        case MEMORY:
          next ();
          expect ('{');
          memory_spec_list (false);
          expect ('}');
          break;
        case SECTIONS:
          next ();
          expect ('{');
          sections_body (false);
          expect ('}');
          break;
        case PHDRS:
          next ();
          expect ('{');
          phdrs_list ();
          expect ('}');
          break;
        case STARTUP:
          lang_startup (name_in_parens ());
          break;
        case HLL:
          next ();
          expect ('(');
          // HLL () makes one call with null, whereas SYSLIB () below makes none.
          if (peek () == ')')
            zelkemul_hll_command (nullptr);
          while (peek () != ')')
            {
              if (accept (','))
                continue;
              zelkemul_hll_command (expect_name ());
            }
          next ();
          break;
        case SYSLIB:
          next ();
          expect ('(');
          while (peek () != ')')
            {
              if (accept (','))
                continue;
              zelkemul_syslib_command (expect_name ());
            }
          next ();
          break;
        case FLOAT:
          next ();
          zelk_run.lang.float_flag = true;
          break;
        case NOFLOAT:
          next ();
          zelk_run.lang.float_flag = false;
          break;
        case VERSIONK:
          next ();
          push_state (ldlex_version_script);
          push_error ("VERSION script");
          expect ('{');
          vers_nodes (true);
          pop_error ();
          // Popped before the closing brace is read, so that the '}' peeked in version state is
          // scanned again in script state.
          pop_state ();
          expect ('}');
          break;
        case TARGET_K:
          lang_add_target (name_in_parens ());
          break;
        case SEARCH_DIR:
          zelkfile_add_library_path (name_in_parens (), false);
          break;
        case OUTPUT:
          lang_set_output_file_name (name_in_parens (), true);
          break;
        case OUTPUT_FORMAT:
          {
            next ();
            expect ('(');
            const char *def = expect_name ();
            // Takes one name or three: default, big endian and little endian. Two names are a
            // syntax error.
            if (accept (','))
              {
                const char *big = expect_name ();
                expect (',');
                const char *little = expect_name ();
                lang_add_output_format (def, big, little, true);
              }
            else
              lang_add_output_format (def, nullptr, nullptr, true);
            expect (')');
          }
          break;
        case OUTPUT_ARCH:
          zelk_set_output_arch (name_in_parens ());
          break;
        case FORCE_COMMON_ALLOCATION:
          next ();
          zelk_run.command_line.force_common_definition = true;
          break;
        case FORCE_GROUP_ALLOCATION:
          next ();
          zelk_run.command_line.force_group_allocation = true;
          break;
        case INHIBIT_COMMON_ALLOCATION:
          next ();
          zelk_run.command_line.inhibit_common_definition = true;
          break;
        case INPUT:
        case GROUP_K:
          next ();
          expect ('(');
          // The group is entered before the first name is read, since input_list queues each file
          // as it meets it, and left only after the list has been closed.
          if (t == GROUP_K)
            lang_enter_group ();
          push_state (ldlex_inputlist);
          input_list ();
          expect (')');
          pop_state ();
          if (t == GROUP_K)
            lang_leave_group ();
          break;
        case MAP:
          (void) name_in_parens ();
          break;
        case INCLUDE:
          {
            // The guard and its braces span the nested call, so the depth is counted for as long
            // as the included file is being read.
            nest_guard guard;
            include_here ();
            script_commands (true);
          }
          break;
        case NOCROSSREFS:
        case NOCROSSREFS_TO:
          {
            next ();
            expect ('(');
            lang_name_list_type *head = nullptr, **tail = &head;
            while (peek () != ')')
              {
                if (accept (','))
                  continue;
                auto *n = static_cast<lang_name_list_type *> (lang_pool_zalloc (sizeof (lang_name_list_type)));
                n->name = expect_name ();
                *tail = n;
                tail = &n->next;
              }
            next ();
            lang_add_nocrossref (head, t == NOCROSSREFS_TO);
          }
          break;
        case EXTERN:
          next ();
          expect ('(');
          push_state (ldlex_expression);
          while (peek () != ')')
            {
              if (accept (','))
                continue;
              lang_add_undef (expect_name (), false);
            }
          next ();
          pop_state ();
          break;
        case INSERT_K:
          next ();
          // The flag passed on is true for BEFORE and false for AFTER.
          if (accept (AFTER))
            lang_add_insert (expect_name (), false);
          else if (accept (BEFORE))
            lang_add_insert (expect_name (), true);
          else
            syntax_error ();
          break;
        case REGION_ALIAS:
          {
            next ();
            expect ('(');
            const char *alias = expect_name ();
            expect (',');
            const char *region = expect_name ();
            expect (')');
            lang_add_region_alias (alias, region);
          }
          break;
        case ZELK_FEATURE:
          lang_ld_feature (name_in_parens ());
          break;
        default:
          if (!statement_anywhere ())
            syntax_error ();
          break;
        }
    }
}

void
section_ordering_file ()
{
  for (;;)
    {
      int t = peek ();
      if (t == TOK_EOF)
        return;
      if (t == NAME)
        {
          const char *name = zelk_run.lang.reader.tok_value.name;
          next ();
          // An entry is either an assignment or a section name with ':' and a body. No address,
          // type or attributes can be given, hence the neutral arguments to the enter and leave
          // calls.
          if (assignment_after_name (name))
            continue;
          expect (':');
          push_state (ldlex_wild);
          lang_enter_output_section (name, nullptr, normal_section, nullptr, nullptr, nullptr, nullptr, 0, false);
          expect ('{');
          statement_list (false, true);
          expect ('}');
          pop_state ();
          lang_leave_output_section (nullptr, nullptr, nullptr, nullptr);
          accept (',');
          continue;
        }
      if (!statement_anywhere ())
        syntax_error ();
    }
}

// The grammar itself is in zelk_mri_script; this supplies the start state and the name used in
// error messages.
void
mri_script ()
{
  push_error ("MRI style script");
  push_state (ldlex_mri_script);
  zelk_mri_script ();
  pop_state ();
  pop_error ();
}
}

// These wrappers give code outside the namespace the same single lookahead. Mixing them with
// direct calls to yylex would lose a token that is already held.
int zelk_token_peek () { return peek (); }
void zelk_token_next () { next (); }
bool zelk_token_accept (int t) { return accept (t); }
const char *zelk_token_name () { return expect_name (); }
// Does not peek or check the token, so it is meaningful only once an INT has been seen and before
// another token is scanned.
oxel_vma zelk_token_integer () { return zelk_run.lang.reader.tok_value.integer.value; }
etree_type *zelk_parse_expression () { return parse_exp (); }

void
zelk_syntax_error (const char *message)
{
  if (zelk_run.program.script_file_assumed)
    zelk_report ("%P:%s: file format not recognized; treating as linker script\n", ldlex_filename ());
  // Names the innermost context. When the count has reached the size of the array or passed it,
  // the plain message below is used.
  if (zelk_run.lang.reader.context_count >= 1 && zelk_run.lang.reader.context_count < MAX_PARSE_CONTEXTS)
    zelk_report ("%F%P:%pS: %s in %s\n", nullptr, message,
                 zelk_run.lang.reader.contexts[zelk_run.lang.reader.context_count - 1]);
  zelk_report ("%F%P:%pS: %s\n", nullptr, message);
  // expect, nest_guard and the rest of the parser count on this function not returning.
  xquit (1);
}

// Starts from a clean lookahead, nesting and context state, so it must not be called while another
// parse is running. INCLUDE pushes a file on the scanner instead. The caller sets up the input and
// parser_input first.
int
yyparse ()
{
  zelk_run.lang.reader.have_tok = false;
  zelk_run.lang.reader.nest_entries = 0;
  zelk_run.lang.reader.context_count = 0;
  // Comes from parser_input and not from the text. It is consumed before a start state is pushed,
  // so the first real token is scanned in the right state.
  int start = peek ();
  next ();
  switch (start)
    {
    case INPUT_SCRIPT:
      push_state (ldlex_script);
      script_commands (false);
      pop_state ();
      break;
    case INPUT_MRI_SCRIPT:
      mri_script ();
      break;
    case INPUT_VERSION_SCRIPT:
      push_state (ldlex_version_file);
      push_error ("VERSION script");
      vers_nodes (false);
      pop_error ();
      pop_state ();
      break;
    case INPUT_SECTION_ORDERING_SCRIPT:
      push_state (ldlex_script);
      push_error ("section-ordering-file script");
      // Set just for the duration of this file, so that code reached from the parse can tell it
      // from an ordinary script.
      zelk_run.lang.reading_section_ordering = true;
      section_ordering_file ();
      zelk_run.lang.reading_section_ordering = false;
      pop_error ();
      pop_state ();
      break;
    case INPUT_DYNAMIC_LIST:
      push_state (ldlex_version_file);
      push_error ("dynamic list");
      dynamic_list_nodes ();
      pop_error ();
      pop_state ();
      break;
    case INPUT_DEFSYM:
      {
        push_state (ldlex_expression);
        const char *name = expect_name ();
        expect ('=');
        etree_type *e = parse_exp ();
        // Checked before the assignment is made, so trailing text after the expression means no
        // symbol is defined.
        if (peek () != TOK_EOF)
          syntax_error ();
        pop_state ();
        lang_add_assignment (exp_assign (name, e, false));
      }
      break;
    default:
      syntax_error ();
    }
  // Covers modes that stop without checking for the end themselves, such as a dynamic list with
  // text after its last block.
  if (peek () != TOK_EOF)
    syntax_error ();
  next ();
  zelk_run.lang.reader.have_tok = false;
  return 0;
}

void
zelk_parse_file (FILE *file, const char *name, zelk_parser_mode mode)
{
  // Expressions and input statements keep the script's name for their
  // messages as long as they live: it lives in the statement pool with them.
  name = lang_pool_strndup (name, strlen (name));
  lex_push_file (file, name, zelk_run.input_flags.sysrooted);
  // Saved and put back after the parse, so the value in force for the caller is not lost.
  const char *saved = zelk_run.lang.current_script_file;
  zelk_run.lang.current_script_file = name;
  zelk_run.lang.reader.parser_input = mode;
  yyparse ();
  zelk_run.lang.current_script_file = saved;
}

void
zelk_parse_string (const char *text, const char *name, unsigned line, zelk_parser_mode mode)
{
  // The name and line describe where the text came from. Unlike zelk_parse_file, this leaves
  // current_script_file as it is.
  lex_redirect (text, name, line);
  zelk_run.lang.reader.parser_input = mode;
  yyparse ();
}

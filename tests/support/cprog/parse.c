/* Recursive-descent parser producing the syntax tree both engines run.  */
#include "mica.h"

/* Builds the syntax tree from a lexer that holds one current token. parse_stmt picks a statement
   by its first token, and expressions go down through parse_binary, parse_unary, parse_postfix and
   parse_primary, which comes back to parse_expr for nested ones. A parse function returns with the
   token after its construct current, and its caller relies on that. Syntax errors leave through
   mica_error, so callers do not check for a null result. */
typedef struct parser
{
  mica_lexer lx;
  int depth;
} parser;

static mica_node *parse_expr (parser *);
static mica_node *parse_stmt (parser *);
static mica_node *parse_block (parser *);

/* The line is that of the current token, so the moment of the call decides it. Other fields are
   left as mica_alloc gives them, and the code below needs them zero: nkids and nparams are counted
   up from there, and a missing else or return value is a null pointer. */
static mica_node *
node_new (parser *ps, mica_ntype type)
{
  mica_node *n = mica_alloc (sizeof *n);
  n->type = type;
  n->line = ps->lx.line;
  return n;
}

static void
node_add_kid (mica_node *n, mica_node *kid)
{
  n->kids = mica_grow (n->kids, (mica_size) (n->nkids + 1) * sizeof *n->kids);
  n->kids[n->nkids++] = kid;
}

static void
expect (parser *ps, mica_tok t)
{
  if (ps->lx.tok != t)
    mica_error ("line %d: expected %s, found %s", ps->lx.line, tok_name (t),
                tok_name (ps->lx.tok));
  lex_next (&ps->lx);
}

static int
accept (parser *ps, mica_tok t)
{
  if (ps->lx.tok != t)
    return 0;
  lex_next (&ps->lx);
  return 1;
}

static void
enter (parser *ps)
{
  /* Bounds the recursion so that deep input ends in an error and not in stack overflow. A nested
     parenthesis, unary operator, block or else-if costs one level; level 200 is accepted and 201
     fails. */
  if (++ps->depth > 200)
    mica_error ("line %d: nesting too deep", ps->lx.line);
}

static void
leave (parser *ps)
{
  ps->depth--;
}

static void
parse_params (parser *ps, mica_node *fn)
{
  expect (ps, T_LPAREN);
  if (ps->lx.tok != T_RPAREN)
    for (;;)
      {
        if (ps->lx.tok != T_IDENT)
          mica_error ("line %d: parameter name expected", ps->lx.line);
        for (int i = 0; i < fn->nparams; i++)
          if (fn->params[i] == ps->lx.sym)
            mica_error ("line %d: duplicate parameter %s", ps->lx.line, ps->lx.sym->name);
        fn->params = mica_grow (fn->params, (mica_size) (fn->nparams + 1) * sizeof *fn->params);
        fn->params[fn->nparams++] = ps->lx.sym;
        lex_next (&ps->lx);
        if (!accept (ps, T_COMMA))
          break;
      }
  expect (ps, T_RPAREN);
}

static mica_node *
parse_primary (parser *ps)
{
  mica_node *n;
  switch (ps->lx.tok)
    {
    case T_NUM:
      n = node_new (ps, N_NUM);
      n->num = ps->lx.num;
      lex_next (&ps->lx);
      return n;
    case T_STR:
      n = node_new (ps, N_STR);
      /* The node takes over the text pointer; the lexer points to a new buffer at its next string. */
      n->str = ps->lx.text;
      n->str_len = ps->lx.text_len;
      lex_next (&ps->lx);
      return n;
    case T_NIL:
      n = node_new (ps, N_NIL);
      lex_next (&ps->lx);
      return n;
    case T_IDENT:
      n = node_new (ps, N_VAR);
      n->sym = ps->lx.sym;
      lex_next (&ps->lx);
      return n;
    case T_LPAREN:
      lex_next (&ps->lx);
      n = parse_expr (ps);
      expect (ps, T_RPAREN);
      return n;
    case T_LBRACK:
      n = node_new (ps, N_LIST);
      lex_next (&ps->lx);
      if (ps->lx.tok != T_RBRACK)
        for (;;)
          {
            node_add_kid (n, parse_expr (ps));
            if (!accept (ps, T_COMMA))
              break;
          }
      expect (ps, T_RBRACK);
      return n;
    case T_FN:
      n = node_new (ps, N_FUNC);
      lex_next (&ps->lx);
      parse_params (ps, n);
      n->a = parse_block (ps);
      return n;
    default:
      mica_error ("line %d: unexpected %s", ps->lx.line, tok_name (ps->lx.tok));
    }
}

/* Calls and indexing chain to the left: a turn of the loop wraps the node built so far, so a[i][t]
   becomes an index by t into the result of a[i]. */
static mica_node *
parse_postfix (parser *ps)
{
  mica_node *n = parse_primary (ps);
  for (;;)
    {
      if (ps->lx.tok == T_LPAREN)
        {
          mica_node *call = node_new (ps, N_CALL);
          call->a = n;
          lex_next (&ps->lx);
          if (ps->lx.tok != T_RPAREN)
            for (;;)
              {
                node_add_kid (call, parse_expr (ps));
                if (!accept (ps, T_COMMA))
                  break;
              }
          expect (ps, T_RPAREN);
          n = call;
        }
      else if (ps->lx.tok == T_LBRACK)
        {
          mica_node *ix = node_new (ps, N_INDEX);
          lex_next (&ps->lx);
          ix->a = n;
          ix->b = parse_expr (ps);
          expect (ps, T_RBRACK);
          n = ix;
        }
      else
        return n;
    }
}

static mica_node *
parse_unary (parser *ps)
{
  if (ps->lx.tok == T_MINUS || ps->lx.tok == T_NOT)
    {
      mica_node *n = node_new (ps, ps->lx.tok == T_MINUS ? N_NEG : N_NOT);
      lex_next (&ps->lx);
      enter (ps);
      /* Recursing here allows --x, and leaving the operand to parse_postfix makes -a[0] negate the
         element, not the list. */
      n->a = parse_unary (ps);
      leave (ps);
      return n;
    }
  return parse_postfix (ps);
}

static int
binary_precedence (mica_tok t)
{
  switch (t)
    {
    case T_OR: return 1;
    case T_AND: return 2;
    case T_EQ: case T_NE: return 3;
    case T_LT: case T_LE: case T_GT: case T_GE: return 4;
    case T_PLUS: case T_MINUS: return 5;
    case T_STAR: case T_SLASH: case T_PERCENT: return 6;
    default: return 0;
    }
}

/* Precedence climbing over the binary operators.  */
static mica_node *
parse_binary (parser *ps, int min_prec)
{
  enter (ps);
  mica_node *lhs = parse_unary (ps);
  for (;;)
    {
      mica_tok op = ps->lx.tok;
      int prec = binary_precedence (op);
      if (prec == 0 || prec < min_prec)
        break;
      lex_next (&ps->lx);
      /* Asking for prec + 1 makes operators of equal rank group to the left: in 7 - 2 - 1 the
         right side stops at the second minus, as 5 is below 6, and the result is (7 - 2) - 1. In 1
         + 2 * 3 the star has rank 6, so the right side takes in 2 * 3. */
      mica_node *rhs = parse_binary (ps, prec + 1);
      mica_node *n = node_new (ps, op == T_AND ? N_AND : op == T_OR ? N_OR : N_BIN);
      n->op = op;
      n->a = lhs;
      n->b = rhs;
      lhs = n;
    }
  leave (ps);
  return lhs;
}

static mica_node *
parse_expr (parser *ps)
{
  return parse_binary (ps, 1);
}

static mica_node *
parse_block (parser *ps)
{
  mica_node *n = node_new (ps, N_BLOCK);
  expect (ps, T_LBRACE);
  enter (ps);
  while (ps->lx.tok != T_RBRACE)
    {
      /* Without this test the end of input would be reported as an unexpected token by
         parse_primary, not as a missing brace. */
      if (ps->lx.tok == T_EOF)
        mica_error ("line %d: missing '}'", ps->lx.line);
      node_add_kid (n, parse_stmt (ps));
    }
  leave (ps);
  lex_next (&ps->lx);
  return n;
}

/* Expects the word if to be consumed already, by parse_stmt or by the else-if case below, which
   stores the nested N_IF straight in c. */
static mica_node *
parse_if (parser *ps)
{
  mica_node *n = node_new (ps, N_IF);
  expect (ps, T_LPAREN);
  n->a = parse_expr (ps);
  expect (ps, T_RPAREN);
  n->b = parse_block (ps);
  if (accept (ps, T_ELSE))
    {
      if (accept (ps, T_IF))
        {
          enter (ps);
          n->c = parse_if (ps);
          leave (ps);
        }
      else
        n->c = parse_block (ps);
    }
  return n;
}

static mica_node *
parse_stmt (parser *ps)
{
  mica_node *n;
  switch (ps->lx.tok)
    {
    case T_LET:
      lex_next (&ps->lx);
      n = node_new (ps, N_LET);
      if (ps->lx.tok != T_IDENT)
        mica_error ("line %d: name expected after 'let'", ps->lx.line);
      n->sym = ps->lx.sym;
      lex_next (&ps->lx);
      expect (ps, T_ASSIGN);
      n->a = parse_expr (ps);
      expect (ps, T_SEMI);
      return n;
    case T_FN:
      {
        /* "fn name(...) {...}" defines; "fn (...)" is an expression.  */
        const char *save_p = ps->lx.p;
        /* Telling the two forms apart takes one token beyond fn. When no name follows, position,
           line and token are put back so that parse_expr meets fn again; fn has no payload, so
           these three are enough. */
        int save_line = ps->lx.line;
        lex_next (&ps->lx);
        if (ps->lx.tok == T_IDENT)
          {
            n = node_new (ps, N_DEF);
            n->sym = ps->lx.sym;
            lex_next (&ps->lx);
            mica_node *fn = node_new (ps, N_FUNC);
            /* The function node carries the name too; a function expression has no sym. */
            fn->sym = n->sym;
            parse_params (ps, fn);
            fn->a = parse_block (ps);
            n->a = fn;
            return n;
          }
        ps->lx.p = save_p;
        ps->lx.line = save_line;
        ps->lx.tok = T_FN;
        break;
      }
    case T_IF:
      lex_next (&ps->lx);
      return parse_if (ps);
    case T_WHILE:
      lex_next (&ps->lx);
      n = node_new (ps, N_WHILE);
      expect (ps, T_LPAREN);
      n->a = parse_expr (ps);
      expect (ps, T_RPAREN);
      n->b = parse_block (ps);
      return n;
    case T_FOR:
      lex_next (&ps->lx);
      n = node_new (ps, N_FOR);
      expect (ps, T_LPAREN);
      if (ps->lx.tok != T_IDENT)
        mica_error ("line %d: loop variable expected", ps->lx.line);
      n->sym = ps->lx.sym;
      lex_next (&ps->lx);
      expect (ps, T_IN);
      n->a = parse_expr (ps);
      expect (ps, T_RPAREN);
      n->b = parse_block (ps);
      return n;
    case T_BREAK:
      lex_next (&ps->lx);
      n = node_new (ps, N_BREAK);
      expect (ps, T_SEMI);
      return n;
    case T_RETURN:
      lex_next (&ps->lx);
      n = node_new (ps, N_RETURN);
      if (ps->lx.tok != T_SEMI)
        n->a = parse_expr (ps);
      expect (ps, T_SEMI);
      return n;
    case T_PRINT:
      lex_next (&ps->lx);
      n = node_new (ps, N_PRINT);
      for (;;)
        {
          node_add_kid (n, parse_expr (ps));
          if (!accept (ps, T_COMMA))
            break;
        }
      expect (ps, T_SEMI);
      return n;
    case T_LBRACE:
      return parse_block (ps);
    default:
      break;
    }
  mica_node *e = parse_expr (ps);
  /* The left side is parsed as an expression first and its kind is checked after. An = has no rank
     in binary_precedence, so parse_expr stops in front of it, and a = b = 1 fails at the second =
     where a semicolon is expected. */
  if (accept (ps, T_ASSIGN))
    {
      if (e->type == N_VAR)
        {
          n = node_new (ps, N_ASSIGN);
          n->sym = e->sym;
          n->a = parse_expr (ps);
        }
      else if (e->type == N_INDEX)
        {
          n = node_new (ps, N_SETINDEX);
          n->a = e->a;
          n->b = e->b;
          n->c = parse_expr (ps);
        }
      else
        mica_error ("line %d: cannot assign to this expression", ps->lx.line);
    }
  else
    {
      n = node_new (ps, N_EXPR);
      n->a = e;
    }
  expect (ps, T_SEMI);
  return n;
}

mica_node *
parse_program (const char *src)
{
  parser ps;
  ps.depth = 0;
  /* Has to come before the first node_new, which reads the line from the lexer. */
  lex_init (&ps.lx, src);
  mica_node *prog = node_new (&ps, N_BLOCK);
  /* A stray closing brace does not end this loop: it reaches parse_primary and is an error there. */
  while (ps.lx.tok != T_EOF)
    node_add_kid (prog, parse_stmt (&ps));
  return prog;
}

/* Environments, errors and the tree-walking evaluator.  */
#include "mica.h"

/* Runs programs by walking the syntax tree, and holds the environments, operators, indexing,
   closures, calls and error raising that this rests on. eval_program starts exec_block on the top
   level; exec_stmt carries out statements and reports how they ended, while eval_expr computes
   values. Calls go through call_value, and for user functions mica_engine decides whether the body
   is walked here or handed to vm_run. Errors don't return through these layers: mica_error jumps
   straight to the current handler, so whoever set that handler must restore the per-thread state. */
__thread mica_handler *mica_current_handler;
__thread long long mica_steps;
/* Number of user-function calls in progress. A jump out of them leaves it too high, so the code
   that catches the error has to put the old value back, as b_try does. */
__thread int mica_depth;

void
mica_error (const char *fmt, ...)
{
  mica_handler *h = mica_current_handler;
  if (!h)
    {
      puts ("mica: error outside any handler");
      abort ();
    }
  mica_va_list ap;
  mica_va_start (ap, fmt);
  /* The message goes into the handler's own buffer, so it outlives the stack frames that the jump
     discards. Text that doesn't fit is cut. */
  vsnprintf (h->message, sizeof h->message, fmt, ap);
  mica_va_end (ap);
  longjmp (h->buf, 1);
}

mica_env *
env_new (mica_env *parent)
{
  mica_env *e = mica_alloc (sizeof *e);
  e->parent = parent;
  return e;
}

void
env_define (mica_env *e, mica_sym *name, mv value)
{
  /* Only this environment is searched: a name already here gets the new value, while one in a
     parent is shadowed, not changed. */
  for (int i = 0; i < e->len; i++)
    if (e->names[i] == name)
      {
        e->values[i] = value;
        return;
      }
  if (e->len == e->cap)
    {
      e->cap = e->cap ? e->cap * 2 : 4;
      e->names = mica_grow (e->names, (mica_size) e->cap * sizeof *e->names);
      e->values = mica_grow (e->values, (mica_size) e->cap * sizeof *e->values);
    }
  e->names[e->len] = name;
  e->values[e->len++] = value;
}

/* Searches from the innermost environment outwards and returns the address of the value, so that a
   caller can assign through it. Don't keep that address across an env_define on the same
   environment, which may move the array. Null means the name is undefined. */
mv *
env_lookup (mica_env *e, mica_sym *name)
{
  for (; e; e = e->parent)
    for (int i = 0; i < e->len; i++)
      if (e->names[i] == name)
        return &e->values[i];
  return MICA_NULL;
}

/* How a statement ended: normally, by return, or by break.  */
enum { FLOW_NORMAL, FLOW_RETURN, FLOW_BREAK };

typedef struct eval_state
{
  mica_strbuf *out;
  mv ret;
} eval_state;

static mv eval_expr (eval_state *, mica_node *, mica_env *);
static int exec_stmt (eval_state *, mica_node *, mica_env *);

static long long
as_int (mv v, int line, const char *what)
{
  if (v->type != V_INT)
    mica_error ("line %d: %s needs an int, got %s", line, what, mv_type_name (v));
  return v->u.i;
}

/* Shared by both engines, so they agree on every operator's meaning.  */
mv
mica_binary_op (int op, mv a, mv b, int line)
{
  /* Equality is settled before the type tests, so operands of different types reach mv_equal
     instead of failing the int check at the end. */
  if (op == T_EQ)
    return mv_int (mv_equal (a, b));
  if (op == T_NE)
    return mv_int (!mv_equal (a, b));
  if (op == T_LT || op == T_LE || op == T_GT || op == T_GE)
    {
      int c = mv_compare (a, b);
      switch (op)
        {
        case T_LT: return mv_int (c < 0);
        case T_LE: return mv_int (c <= 0);
        case T_GT: return mv_int (c > 0);
        default: return mv_int (c >= 0);
        }
    }
  if (op == T_PLUS && a->type == V_STR && b->type == V_STR)
    {
      char *s = mica_alloc ((mica_size) a->u.str.len + (mica_size) b->u.str.len + 1);
      memcpy (s, a->u.str.s, (mica_size) a->u.str.len);
      memcpy (s + a->u.str.len, b->u.str.s, (mica_size) b->u.str.len);
      mv r = mv_str (s, a->u.str.len + b->u.str.len);
      free (s);
      return r;
    }
  if (op == T_PLUS && a->type == V_LIST && b->type == V_LIST)
    {
      mv r = mv_list (a->u.list->len + b->u.list->len);
      for (int i = 0; i < a->u.list->len; i++)
        list_push (r, a->u.list->items[i]);
      for (int i = 0; i < b->u.list->len; i++)
        list_push (r, b->u.list->items[i]);
      return r;
    }
  /* Repetition needs the string on the left; 3 * "ab" falls through to the int check and is an
     error. */
  if (op == T_STAR && a->type == V_STR && b->type == V_INT)
    {
      if (b->u.i < 0 || b->u.i > 100000)
        mica_error ("line %d: bad repeat count", line);
      mica_strbuf sb;
      sb_init (&sb);
      for (long long i = 0; i < b->u.i; i++)
        sb_putn (&sb, a->u.str.s, (mica_size) a->u.str.len);
      mv r = mv_str (sb.data, (int) sb.len);
      free (sb.data);
      return r;
    }
  /* One bignum is enough to make the operation big; the other operand is widened and must be an
     int. Operators other than +, - and * are refused. */
  if (a->type == V_BIG || b->type == V_BIG)
    {
      mica_bignum *x = a->type == V_BIG ? a->u.big : big_from_int (as_int (a, line, "arithmetic"));
      mica_bignum *y = b->type == V_BIG ? b->u.big : big_from_int (as_int (b, line, "arithmetic"));
      switch (op)
        {
        case T_PLUS: return mv_big (big_add (x, y));
        case T_MINUS: return mv_big (big_sub (x, y));
        case T_STAR: return mv_big (big_mul (x, y));
        default: mica_error ("line %d: unsupported bignum operator %s", line, tok_name (op));
        }
    }
  long long x = as_int (a, line, "arithmetic");
  long long y = as_int (b, line, "arithmetic");
  /* Sums and products use unsigned values, where overflow wraps instead of being undefined:
     9223372036854775807 + 1 gives -9223372036854775808. */
  unsigned long long ux = (unsigned long long) x, uy = (unsigned long long) y;
  switch (op)
    {
    case T_PLUS: return mv_int ((long long) (ux + uy));
    case T_MINUS: return mv_int ((long long) (ux - uy));
    case T_STAR: return mv_int ((long long) (ux * uy));
    case T_SLASH:
    case T_PERCENT:
      if (y == 0)
        mica_error ("line %d: division by zero", line);
      /* The smallest long long divided by -1 doesn't fit and is undefined in C, so the quotient is
         a wrapping negation and the remainder is simply 0. */
      if (y == -1)
        return mv_int (op == T_SLASH ? (long long) (0 - ux) : 0);
      /* C division truncates towards zero: -7 / 2 is -3 and -7 % 2 is -1. */
      return mv_int (op == T_SLASH ? x / y : x % y);
    }
  mica_error ("line %d: bad operator %s", line, tok_name (op));
}

mv
mica_index (mv container, mv index, int line)
{
  long long i = as_int (index, line, "index");
  if (container->type == V_LIST)
    {
      /* Negative indexes count from the end: in a list of 3, -1 becomes 2, while -4 becomes -1 and
         fails the range check. The error message reads index again because i may have been
         shifted. */
      if (i < 0)
        i += container->u.list->len;
      if (i < 0 || i >= container->u.list->len)
        mica_error ("line %d: index %lld out of range", line, as_int (index, line, "index"));
      return container->u.list->items[i];
    }
  if (container->type == V_STR)
    {
      if (i < 0)
        i += container->u.str.len;
      if (i < 0 || i >= container->u.str.len)
        mica_error ("line %d: index %lld out of range", line, as_int (index, line, "index"));
      return mv_str (container->u.str.s + i, 1);
    }
  mica_error ("line %d: cannot index %s", line, mv_type_name (container));
}

/* Replaces existing items only, so an index equal to the length is an error; lists grow through
   push. */
void
mica_set_index (mv container, mv index, mv value, int line)
{
  if (container->type != V_LIST)
    mica_error ("line %d: cannot assign into %s", line, mv_type_name (container));
  long long i = as_int (index, line, "index");
  if (i < 0)
    i += container->u.list->len;
  if (i < 0 || i >= container->u.list->len)
    mica_error ("line %d: index out of range", line);
  container->u.list->items[i] = value;
}

/* The code field isn't set and must start out null, which eval_call_user takes to mean not yet
   compiled. */
mv
mica_make_closure (mica_node *def, mica_env *env)
{
  mv v = mica_alloc (sizeof *v);
  v->type = V_FUNC;
  v->u.fn.def = def;
  v->u.fn.env = env;
  return v;
}

static mv
eval_call_user (mv fn, int argc, mv *argv)
{
  mica_node *def = fn->u.fn.def;
  if (argc != def->nparams)
    mica_error ("line %d: %s takes %d arguments, got %d", def->line,
                def->sym ? def->sym->name : "function", def->nparams, argc);
  /* Nested script calls also nest C calls, so their number is limited: 400 may be open at once and
     the 401st fails. */
  if (++mica_depth > 400)
    mica_error ("line %d: recursion too deep", def->line);
  /* The parent is the environment in which the function was made, not the caller's, which gives
     lexical scoping. */
  mica_env *env = env_new (fn->u.fn.env);
  for (int i = 0; i < argc; i++)
    env_define (env, def->params[i], argv[i]);
  mv result;
  if (mica_engine == 1)
    {
      if (!fn->u.fn.code)
        fn->u.fn.code = compile_function (def);
      result = vm_run (fn->u.fn.code, env, mica_output);
    }
  else
    {
      eval_state st = { mica_output, MICA_NIL };
      int flow = exec_stmt (&st, def->a, env);
      result = flow == FLOW_RETURN ? st.ret : MICA_NIL;
    }
  mica_depth--;
  return result;
}

mv
call_value (mv fn, int argc, mv *argv)
{
  if (fn->type == V_BUILTIN)
    {
      if (argc < fn->u.builtin.min_args || (fn->u.builtin.max_args >= 0 && argc > fn->u.builtin.max_args))
        mica_error ("%s: wrong number of arguments (%d)", fn->u.builtin.name, argc);
      return fn->u.builtin.fn (argc, argv);
    }
  if (fn->type == V_FUNC)
    return eval_call_user (fn, argc, argv);
  mica_error ("cannot call %s", mv_type_name (fn));
}

static mv
eval_expr (eval_state *st, mica_node *n, mica_env *env)
{
  mica_steps++;
  switch (n->type)
    {
    case N_NUM:
      return mv_int (n->num);
    case N_STR:
      return mv_str (n->str, n->str_len);
    case N_NIL:
      return MICA_NIL;
    case N_VAR:
      {
        mv *slot = env_lookup (env, n->sym);
        if (!slot)
          mica_error ("line %d: undefined name %s", n->line, n->sym->name);
        return *slot;
      }
    case N_LIST:
      {
        mv l = mv_list (n->nkids);
        for (int i = 0; i < n->nkids; i++)
          list_push (l, eval_expr (st, n->kids[i], env));
        return l;
      }
    case N_INDEX:
      {
        mv c = eval_expr (st, n->a, env);
        mv i = eval_expr (st, n->b, env);
        return mica_index (c, i, n->line);
      }
    case N_CALL:
      {
        mv fn = eval_expr (st, n->a, env);
        mv argv_small[8];
        /* Up to eight arguments use the stack buffer; longer lists go on the heap and are freed
           after the call. The callee must copy what it keeps, as eval_call_user does with
           env_define. */
        mv *argv = n->nkids <= 8 ? argv_small : mica_alloc ((mica_size) n->nkids * sizeof (mv));
        for (int i = 0; i < n->nkids; i++)
          argv[i] = eval_expr (st, n->kids[i], env);
        mv r = call_value (fn, n->nkids, argv);
        if (argv != argv_small)
          free (argv);
        return r;
      }
    case N_FUNC:
      return mica_make_closure (n, env);
    case N_NEG:
      {
        mv v = eval_expr (st, n->a, env);
        if (v->type == V_BIG)
          return mv_big (big_sub (big_from_int (0), v->u.big));
        return mv_int ((long long) (0 - (unsigned long long) as_int (v, n->line, "'-'")));
      }
    case N_NOT:
      return mv_int (!mv_truthy (eval_expr (st, n->a, env)));
    case N_AND:
      {
        mv a = eval_expr (st, n->a, env);
        /* The result is one of the operands, not a plain 0 or 1, and the right side is evaluated
           only when the left one is true. */
        return mv_truthy (a) ? eval_expr (st, n->b, env) : a;
      }
    case N_OR:
      {
        mv a = eval_expr (st, n->a, env);
        return mv_truthy (a) ? a : eval_expr (st, n->b, env);
      }
    case N_BIN:
      {
        mv a = eval_expr (st, n->a, env);
        mv b = eval_expr (st, n->b, env);
        return mica_binary_op (n->op, a, b, n->line);
      }
    default:
      mica_error ("line %d: not an expression", n->line);
    }
}

static int
exec_block (eval_state *st, mica_node *n, mica_env *env)
{
  for (int i = 0; i < n->nkids; i++)
    {
      /* A return or break stops the block at once and is passed up until a loop or the function
         call deals with it. */
      int flow = exec_stmt (st, n->kids[i], env);
      if (flow != FLOW_NORMAL)
        return flow;
    }
  return FLOW_NORMAL;
}

static int
exec_stmt (eval_state *st, mica_node *n, mica_env *env)
{
  mica_steps++;
  switch (n->type)
    {
    case N_LET:
      env_define (env, n->sym, eval_expr (st, n->a, env));
      return FLOW_NORMAL;
    case N_DEF:
      env_define (env, n->sym, mica_make_closure (n->a, env));
      return FLOW_NORMAL;
    case N_ASSIGN:
      {
        mv v = eval_expr (st, n->a, env);
        /* Looked up after the value is computed, so the address is fresh when it is written.
           Assignment changes the nearest existing binding and never creates one. */
        mv *slot = env_lookup (env, n->sym);
        if (!slot)
          mica_error ("line %d: assignment to undefined name %s", n->line, n->sym->name);
        *slot = v;
        return FLOW_NORMAL;
      }
    case N_SETINDEX:
      {
        mv c = eval_expr (st, n->a, env);
        mv i = eval_expr (st, n->b, env);
        mv v = eval_expr (st, n->c, env);
        mica_set_index (c, i, v, n->line);
        return FLOW_NORMAL;
      }
    case N_IF:
      if (mv_truthy (eval_expr (st, n->a, env)))
        return exec_block (st, n->b, env_new (env));
      /* An else-if runs in the current environment, as compile_if arranges too, while a plain else
         block gets a new one. */
      if (n->c)
        return n->c->type == N_IF ? exec_stmt (st, n->c, env) : exec_block (st, n->c, env_new (env));
      return FLOW_NORMAL;
    case N_WHILE:
      while (mv_truthy (eval_expr (st, n->a, env)))
        {
          /* Each pass gets a fresh environment, so names defined in the body start anew and
             closures made in different passes don't share them. */
          int flow = exec_block (st, n->b, env_new (env));
          if (flow == FLOW_BREAK)
            break;
          if (flow == FLOW_RETURN)
            return flow;
        }
      return FLOW_NORMAL;
    case N_FOR:
      {
        mv seq = eval_expr (st, n->a, env);
        if (seq->type != V_LIST)
          mica_error ("line %d: for needs a list", n->line);
        /* The length is read again on each pass, so items the body appends to the list are visited
           too. */
        for (int i = 0; i < seq->u.list->len; i++)
          {
            mica_env *inner = env_new (env);
            env_define (inner, n->sym, seq->u.list->items[i]);
            int flow = exec_block (st, n->b, inner);
            if (flow == FLOW_BREAK)
              break;
            if (flow == FLOW_RETURN)
              return flow;
          }
        return FLOW_NORMAL;
      }
    case N_BREAK:
      return FLOW_BREAK;
    case N_RETURN:
      st->ret = n->a ? eval_expr (st, n->a, env) : MICA_NIL;
      return FLOW_RETURN;
    case N_PRINT:
      for (int i = 0; i < n->nkids; i++)
        {
          if (i)
            sb_putc (st->out, ' ');
          mv_print (st->out, eval_expr (st, n->kids[i], env), 0);
        }
      sb_putc (st->out, '\n');
      return FLOW_NORMAL;
    case N_EXPR:
      eval_expr (st, n->a, env);
      return FLOW_NORMAL;
    case N_BLOCK:
      return exec_block (st, n, env_new (env));
    default:
      eval_expr (st, n, env);
      return FLOW_NORMAL;
    }
}

mv
eval_program (mica_node *prog, mica_env *global, mica_strbuf *out)
{
  eval_state st = { out, MICA_NIL };
  /* Runs directly in global without a new scope, so top-level names are still there after the run.
     A return at the top level ends the program and supplies its value. */
  int flow = exec_block (&st, prog, global);
  return flow == FLOW_RETURN ? st.ret : MICA_NIL;
}

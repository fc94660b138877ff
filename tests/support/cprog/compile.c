/* Compiles the syntax tree to bytecode for the virtual machine.  */
#include "mica.h"
#include "opcodes.h"

/* Turns the syntax tree into stack-machine bytecode in one pass: compile_program handles the top
   level and compile_function one function body, each with its own compiler record. compile_stmt
   and compile_expr walk the nodes recursively and append bytes through emit, while names and
   constants go into side tables that the code refers to by 16-bit index. Forward jumps are written
   with an empty target, which patch_jump fills in once the destination is known. An expression
   leaves one value on the stack for the surrounding code to use or pop. */
typedef struct loop_ctx
{
  struct loop_ctx *outer;
  /* Scope depth outside the loop body; a break closes scopes down to this level. */
  int base_depth;
  int *breaks;
  int nbreaks;
} loop_ctx;

typedef struct compiler
{
  mica_code *code;
  /* Number of scopes open at the point being compiled, counted from 0 for each function. It has to
     follow the emitted scope instructions, or break would close the wrong number. */
  int scope_depth;
  loop_ctx *loop;
  int line;
} compiler;

static void compile_stmt (compiler *, mica_node *);
static void compile_expr (compiler *, mica_node *);

/* Sets only the name, so the counts, capacities and array pointers have to come zeroed from
   mica_alloc. */
static mica_code *
code_new (const char *name)
{
  mica_code *c = mica_alloc (sizeof *c);
  c->name = name;
  return c;
}

static void
emit (compiler *cc, int byte)
{
  mica_code *c = cc->code;
  /* ops and lines share one capacity (64, 128, 256 and so on) and grow together, so that lines[i]
     is the source line of the byte ops[i]. */
  if (c->len == c->cap)
    {
      c->cap = c->cap ? c->cap * 2 : 64;
      c->ops = mica_grow (c->ops, (mica_size) c->cap);
      c->lines = mica_grow (c->lines, (mica_size) c->cap * sizeof *c->lines);
    }
  c->lines[c->len] = cc->line;
  c->ops[c->len++] = (unsigned char) byte;
}

static void
emit16 (compiler *cc, int v)
{
  /* Operands are two bytes, high byte first, so 300 becomes 1, 44. A value above 65535 stops
     compilation, which bounds table indexes, list lengths and jump targets. */
  if (v < 0 || v > 0xffff)
    mica_error ("line %d: program too large for bytecode", cc->line);
  emit (cc, (v >> 8) & 0xff);
  emit (cc, v & 0xff);
}

static void
emit_op16 (compiler *cc, int op, int v)
{
  emit (cc, op);
  emit16 (cc, v);
}

/* Returns the position of the operand, not of the opcode, because that is where patch_jump writes.
   Targets are absolute offsets from the start of the code. */
static int
emit_jump (compiler *cc, int op)
{
  emit (cc, op);
  int at = cc->code->len;
  emit16 (cc, 0);
  return at;
}

static void
patch_jump (compiler *cc, int at, int target)
{
  if (target > 0xffff)
    mica_error ("line %d: program too large for bytecode", cc->line);
  cc->code->ops[at] = (unsigned char) (target >> 8);
  cc->code->ops[at + 1] = (unsigned char) target;
}

static int
add_const (compiler *cc, mv v)
{
  mica_code *c = cc->code;
  if (c->nconsts == c->cap_consts)
    {
      c->cap_consts = c->cap_consts ? c->cap_consts * 2 : 8;
      c->consts = mica_grow (c->consts, (mica_size) c->cap_consts * sizeof *c->consts);
    }
  c->consts[c->nconsts] = v;
  return c->nconsts++;
}

/* Reuses the index of a name already in the table; comparing pointers is enough for interned
   symbols. add_const, by contrast, appends without looking for duplicates. */
static int
add_name (compiler *cc, mica_sym *s)
{
  mica_code *c = cc->code;
  for (int i = 0; i < c->nnames; i++)
    if (c->names[i] == s)
      return i;
  if (c->nnames == c->cap_names)
    {
      c->cap_names = c->cap_names ? c->cap_names * 2 : 8;
      c->names = mica_grow (c->names, (mica_size) c->cap_names * sizeof *c->names);
    }
  c->names[c->nnames] = s;
  return c->nnames++;
}

static void
compile_block_body (compiler *cc, mica_node *block)
{
  for (int i = 0; i < block->nkids; i++)
    compile_stmt (cc, block->kids[i]);
}

static void
compile_scoped_block (compiler *cc, mica_node *block)
{
  emit (cc, OP_PUSH_SCOPE);
  cc->scope_depth++;
  compile_block_body (cc, block);
  emit (cc, OP_POP_SCOPE);
  cc->scope_depth--;
}

static void
compile_expr (compiler *cc, mica_node *n)
{
  cc->line = n->line;
  switch (n->type)
    {
    case N_NUM:
      /* Values 0 to 127 travel in a single operand byte, so 5 takes two bytes of code, while 200
         goes to the constant table and takes three. */
      if (n->num >= 0 && n->num < 128)
        {
          emit (cc, OP_SMALL);
          emit (cc, (int) n->num);
        }
      else
        emit_op16 (cc, OP_CONST, add_const (cc, mv_int (n->num)));
      break;
    case N_STR:
      emit_op16 (cc, OP_CONST, add_const (cc, mv_str (n->str, n->str_len)));
      break;
    case N_NIL:
      emit (cc, OP_NIL);
      break;
    case N_VAR:
      emit_op16 (cc, OP_LOAD, add_name (cc, n->sym));
      break;
    case N_LIST:
      for (int i = 0; i < n->nkids; i++)
        compile_expr (cc, n->kids[i]);
      emit_op16 (cc, OP_LIST, n->nkids);
      break;
    case N_INDEX:
      compile_expr (cc, n->a);
      compile_expr (cc, n->b);
      emit (cc, OP_INDEX);
      break;
    case N_CALL:
      compile_expr (cc, n->a);
      for (int i = 0; i < n->nkids; i++)
        compile_expr (cc, n->kids[i]);
      if (n->nkids > 255)
        mica_error ("line %d: too many arguments", n->line);
      emit (cc, OP_CALL);
      emit (cc, n->nkids);
      break;
    case N_FUNC:
      {
        /* The body isn't compiled here. A closure without an environment is stored as a constant,
           and eval_call_user runs compile_function when it meets a closure that has no code yet. */
        mv proto = mica_make_closure (n, MICA_NULL);
        emit_op16 (cc, OP_CLOSURE, add_const (cc, proto));
        break;
      }
    case N_NEG:
      compile_expr (cc, n->a);
      emit (cc, OP_NEG);
      break;
    case N_NOT:
      compile_expr (cc, n->a);
      emit (cc, OP_NOT);
      break;
    case N_AND:
    case N_OR:
      {
        compile_expr (cc, n->a);
        /* If the jump is taken, the left value stays on the stack as the result; otherwise OP_POP
           drops it before the right side runs. Either way one value remains. */
        int j = emit_jump (cc, n->type == N_AND ? OP_JUMP_IF_FALSE_KEEP : OP_JUMP_IF_TRUE_KEEP);
        emit (cc, OP_POP);
        compile_expr (cc, n->b);
        patch_jump (cc, j, cc->code->len);
        break;
      }
    case N_BIN:
      compile_expr (cc, n->a);
      compile_expr (cc, n->b);
      /* Compiling the operands moved cc->line, so it is set back to record this node's line with
         the operator. */
      cc->line = n->line;
      switch (n->op)
        {
        case T_PLUS: emit (cc, OP_ADD); break;
        case T_MINUS: emit (cc, OP_SUB); break;
        case T_STAR: emit (cc, OP_MUL); break;
        case T_SLASH: emit (cc, OP_DIV); break;
        case T_PERCENT: emit (cc, OP_MOD); break;
        case T_EQ: emit (cc, OP_EQ); break;
        case T_NE: emit (cc, OP_NE); break;
        case T_LT: emit (cc, OP_LT); break;
        case T_LE: emit (cc, OP_LE); break;
        case T_GT: emit (cc, OP_GT); break;
        case T_GE: emit (cc, OP_GE); break;
        default: mica_error ("line %d: bad operator", n->line);
        }
      break;
    default:
      mica_error ("line %d: not an expression", n->line);
    }
}

static void
compile_if (compiler *cc, mica_node *n)
{
  compile_expr (cc, n->a);
  int jfalse = emit_jump (cc, OP_JUMP_IF_FALSE);
  compile_scoped_block (cc, n->b);
  if (n->c)
    {
      int jend = emit_jump (cc, OP_JUMP);
      patch_jump (cc, jfalse, cc->code->len);
      if (n->c->type == N_IF)
        compile_if (cc, n->c);
      else
        compile_scoped_block (cc, n->c);
      patch_jump (cc, jend, cc->code->len);
    }
  else
    patch_jump (cc, jfalse, cc->code->len);
}

static void
finish_loop (compiler *cc, loop_ctx *lc, int target)
{
  for (int i = 0; i < lc->nbreaks; i++)
    patch_jump (cc, lc->breaks[i], target);
  free (lc->breaks);
  cc->loop = lc->outer;
}

static void
compile_stmt (compiler *cc, mica_node *n)
{
  cc->line = n->line;
  switch (n->type)
    {
    case N_LET:
      compile_expr (cc, n->a);
      emit_op16 (cc, OP_DEFINE, add_name (cc, n->sym));
      break;
    case N_DEF:
      compile_expr (cc, n->a);
      emit_op16 (cc, OP_DEFINE, add_name (cc, n->sym));
      break;
    case N_ASSIGN:
      compile_expr (cc, n->a);
      emit_op16 (cc, OP_STORE, add_name (cc, n->sym));
      break;
    case N_SETINDEX:
      compile_expr (cc, n->a);
      compile_expr (cc, n->b);
      compile_expr (cc, n->c);
      emit (cc, OP_SETINDEX);
      break;
    case N_IF:
      compile_if (cc, n);
      break;
    case N_WHILE:
      {
        loop_ctx lc = { cc->loop, cc->scope_depth, MICA_NULL, 0 };
        int top = cc->code->len;
        compile_expr (cc, n->a);
        int jend = emit_jump (cc, OP_JUMP_IF_FALSE);
        cc->loop = &lc;
        compile_scoped_block (cc, n->b);
        emit_op16 (cc, OP_JUMP, top);
        patch_jump (cc, jend, cc->code->len);
        finish_loop (cc, &lc, cc->code->len);
        break;
      }
    case N_FOR:
      {
        compile_expr (cc, n->a);
        emit (cc, OP_ITER_INIT);
        loop_ctx lc = { cc->loop, cc->scope_depth, MICA_NULL, 0 };
        int top = cc->code->len;
        /* This instruction carries two operands, the loop variable's name and the exit target. No
           OP_PUSH_SCOPE is emitted, yet the body ends with OP_POP_SCOPE, so OP_ITER_NEXT has to
           open the scope for each item. scope_depth is raised by hand to match. */
        emit (cc, OP_ITER_NEXT);
        emit16 (cc, add_name (cc, n->sym));
        int jend = cc->code->len;
        emit16 (cc, 0);
        cc->scope_depth++;
        cc->loop = &lc;
        compile_block_body (cc, n->b);
        emit (cc, OP_POP_SCOPE);
        cc->scope_depth--;
        emit_op16 (cc, OP_JUMP, top);
        patch_jump (cc, jend, cc->code->len);
        finish_loop (cc, &lc, cc->code->len);
        /* Both the exhausted loop and its breaks land here, so the iteration is ended on either
           exit. */
        emit (cc, OP_ITER_END);
        break;
      }
    case N_BREAK:
      {
        loop_ctx *lc = cc->loop;
        if (!lc)
          mica_error ("line %d: break outside a loop", n->line);
        /* Closes the scopes that the jump would skip: a break in an if inside a while body sits
           two levels above base_depth and emits two OP_POP_SCOPE. scope_depth itself stays as it
           is, since the code after the break is still inside those scopes. */
        for (int d = cc->scope_depth; d > lc->base_depth; d--)
          emit (cc, OP_POP_SCOPE);
        int j = emit_jump (cc, OP_JUMP);
        lc->breaks = mica_grow (lc->breaks, (mica_size) (lc->nbreaks + 1) * sizeof *lc->breaks);
        lc->breaks[lc->nbreaks++] = j;
        break;
      }
    case N_RETURN:
      if (n->a)
        compile_expr (cc, n->a);
      else
        emit (cc, OP_NIL);
      emit (cc, OP_RETURN);
      break;
    case N_PRINT:
      for (int i = 0; i < n->nkids; i++)
        compile_expr (cc, n->kids[i]);
      if (n->nkids > 255)
        mica_error ("line %d: too many values to print", n->line);
      emit (cc, OP_PRINT);
      emit (cc, n->nkids);
      break;
    case N_EXPR:
      compile_expr (cc, n->a);
      emit (cc, OP_POP);
      break;
    case N_BLOCK:
      compile_scoped_block (cc, n);
      break;
    default:
      compile_expr (cc, n);
      emit (cc, OP_POP);
      break;
    }
}

mica_code *
compile_program (mica_node *prog)
{
  compiler cc = { code_new ("<program>"), 0, MICA_NULL, prog->line };
  /* The top level gets no scope of its own, so its definitions go into the environment the program
     is run in. */
  compile_block_body (&cc, prog);
  emit (&cc, OP_NIL);
  emit (&cc, OP_RETURN);
  return cc.code;
}

mica_code *
compile_function (mica_node *fn)
{
  compiler cc = { code_new (fn->sym ? fn->sym->name : "<anonymous>"), 0, MICA_NULL, fn->line };
  cc.code->params = fn->params;
  cc.code->nparams = fn->nparams;
  compile_scoped_block (&cc, fn->a);
  /* Reached when the body runs off its end without a return, so such a function gives nil. */
  emit (&cc, OP_NIL);
  emit (&cc, OP_RETURN);
  return cc.code;
}

/* The bytecode virtual machine and its disassembler.  */
#include "mica.h"
#include "opcodes.h"

/* Runs compiled bytecode on a stack of values, and prints the same bytecode as text. vm_run
   fetches an opcode byte, reads its operands from the bytes after it, and keeps its values, loop
   iterators and program counter in locals, so each run has its own. Scopes change by moving a
   local env pointer along a chain. The disassembler walks the same byte layout through
   operand_bytes, so an opcode's operand size must agree in both places. */
#define VM_STACK 512

typedef struct iter_state
{
  mv list;
  int index;
} iter_state;

/* Indexed by opcode, so the order must follow the OP_ constants. */
static const char *const op_names[OP_COUNT] = {
  "nil", "small", "const", "load", "store", "define", "pop",
  "list", "index", "setindex", "call", "closure",
  "neg", "not",
  "add", "sub", "mul", "div", "mod",
  "eq", "ne", "lt", "le", "gt", "ge",
  "jump", "jump_if_false", "jump_if_false_keep", "jump_if_true_keep",
  "push_scope", "pop_scope", "iter_init", "iter_next", "iter_end",
  "print", "return",
};

static int
operand_bytes (int op)
{
  switch (op)
    {
    case OP_SMALL: case OP_CALL: case OP_PRINT:
      return 1;
    case OP_CONST: case OP_LOAD: case OP_STORE: case OP_DEFINE: case OP_LIST:
    case OP_CLOSURE: case OP_JUMP: case OP_JUMP_IF_FALSE:
    case OP_JUMP_IF_FALSE_KEEP: case OP_JUMP_IF_TRUE_KEEP:
      return 2;
    case OP_ITER_NEXT:
      /* Two bytes for the name index and two for the exit target. */
      return 4;
    default:
      return 0;
    }
}

void
code_disassemble (mica_strbuf *sb, mica_code *code)
{
  sb_printf (sb, "code %s: %d bytes, %d constants, %d names\n", code->name, code->len,
             code->nconsts, code->nnames);
  int pc = 0;
  while (pc < code->len)
    {
      int op = code->ops[pc];
      /* An unknown opcode has no known length, so the next instruction cannot be found and the
         listing stops. */
      if (op >= OP_COUNT)
        {
          sb_printf (sb, "%4d  <bad %d>\n", pc, op);
          return;
        }
      sb_printf (sb, "%4d  %-18s", pc, op_names[op]);
      int nb = operand_bytes (op);
      /* Checked before the operands are read: a jump at pc 9 in 11 bytes of code needs 12 and is
         reported as truncated. */
      if (pc + 1 + nb > code->len)
        {
          sb_puts (sb, " <truncated>\n");
          return;
        }
      const unsigned char *a = code->ops + pc + 1;
      switch (op)
        {
        case OP_SMALL: case OP_CALL: case OP_PRINT:
          sb_printf (sb, " %d", a[0]);
          break;
        case OP_CONST: case OP_CLOSURE:
          {
            int k = a[0] << 8 | a[1];
            sb_printf (sb, " #%d ", k);
            if (k < code->nconsts)
              mv_print (sb, code->consts[k], 1);
            break;
          }
        case OP_LOAD: case OP_STORE: case OP_DEFINE:
          {
            int k = a[0] << 8 | a[1];
            sb_printf (sb, " %s", k < code->nnames ? code->names[k]->name : "?");
            break;
          }
        case OP_ITER_NEXT:
          {
            int k = a[0] << 8 | a[1];
            sb_printf (sb, " %s -> %d", k < code->nnames ? code->names[k]->name : "?", a[2] << 8 | a[3]);
            break;
          }
        case OP_LIST: case OP_JUMP: case OP_JUMP_IF_FALSE:
        case OP_JUMP_IF_FALSE_KEEP: case OP_JUMP_IF_TRUE_KEEP:
          sb_printf (sb, " %d", a[0] << 8 | a[1]);
          break;
        }
      sb_putc (sb, '\n');
      pc += 1 + nb;
    }
}

static void
print_values (mica_strbuf *out, mv *vals, int n)
{
  for (int i = 0; i < n; i++)
    {
      if (i)
        sb_putc (out, ' ');
      mv_print (out, vals[i], 0);
    }
  sb_putc (out, '\n');
}

mv
vm_run (mica_code *code, mica_env *env, mica_strbuf *out)
{
  mv stack[VM_STACK];
  iter_state iters[64];
  int niters = 0;
  int sp = 0;
  int pc = 0;
  const unsigned char *ops = code->ops;

#define PUSH(v) do { if (sp >= VM_STACK) mica_error ("stack overflow"); stack[sp++] = (v); } while (0)
#define POP() (stack[--sp])
/* pc moves first and the bytes are read behind it, high byte first: 1 and 44 give 300. It changes
   pc, so use it exactly once per operand. */
#define ARG16() (pc += 2, ops[pc - 2] << 8 | ops[pc - 1])
/* Takes the line of the last byte consumed, which after ARG16 is an operand byte, so lines is
   indexed by byte offset and not by instruction. */
#define LINE() (code->lines[pc > 0 ? pc - 1 : 0])

  for (;;)
    {
      mica_steps++;
      int op = ops[pc++];
      switch (op)
        {
        case OP_NIL:
          PUSH (MICA_NIL);
          break;
        case OP_SMALL:
          PUSH (mv_int (ops[pc++]));
          break;
        case OP_CONST:
          {
            mv k = code->consts[ARG16 ()];
            /* Strings are values a program can change through lists, so
               each evaluation gets its own copy, as in the tree walker.  */
            PUSH (k->type == V_STR ? mv_str (k->u.str.s, k->u.str.len) : k);
            break;
          }
        case OP_LOAD:
          {
            mica_sym *name = code->names[ARG16 ()];
            mv *slot = env_lookup (env, name);
            if (!slot)
              mica_error ("line %d: undefined name %s", LINE (), name->name);
            PUSH (*slot);
            break;
          }
        case OP_STORE:
          {
            mica_sym *name = code->names[ARG16 ()];
            mv *slot = env_lookup (env, name);
            if (!slot)
              mica_error ("line %d: assignment to undefined name %s", LINE (), name->name);
            *slot = POP ();
            break;
          }
        case OP_DEFINE:
          {
            mica_sym *name = code->names[ARG16 ()];
            mv v = POP ();
            env_define (env, name, v);
            break;
          }
        case OP_POP:
          sp--;
          break;
        case OP_LIST:
          {
            /* The items were pushed in order, so they are copied from the lowest slot up and
               dropped together: with sp 5 and n 3, slots 2 to 4 become the list, which then lands
               in slot 2. */
            int n = ARG16 ();
            mv l = mv_list (n);
            for (int i = sp - n; i < sp; i++)
              list_push (l, stack[i]);
            sp -= n;
            PUSH (l);
            break;
          }
        case OP_INDEX:
          {
            mv i = POP ();
            mv c = POP ();
            PUSH (mica_index (c, i, LINE ()));
            break;
          }
        case OP_SETINDEX:
          {
            /* Popped in the reverse of the order pushed, which is container, index, value. No
               result is left on the stack. */
            mv v = POP ();
            mv i = POP ();
            mv c = POP ();
            mica_set_index (c, i, v, LINE ());
            break;
          }
        case OP_CALL:
          {
            int argc = ops[pc++];
            /* The callee lies below its arguments. With sp 5 and argc 2, fn is slot 2 and the
               arguments are slots 3 and 4; they stay on the stack during the call, and the result
               then takes slot 2. */
            mv fn = stack[sp - argc - 1];
            mv r = call_value (fn, argc, &stack[sp - argc]);
            sp -= argc + 1;
            PUSH (r);
            break;
          }
        case OP_CLOSURE:
          {
            mv proto = code->consts[ARG16 ()];
            /* The body is compiled the first time this constant is turned into a closure and the
               code is kept on the constant, so later evaluations reuse it. */
            if (!proto->u.fn.code)
              proto->u.fn.code = compile_function (proto->u.fn.def);
            /* Each evaluation makes a closure with the current env, which ties it to the scope it
               was made in. */
            mv c = mica_make_closure (proto->u.fn.def, env);
            c->u.fn.code = proto->u.fn.code;
            PUSH (c);
            break;
          }
        case OP_NEG:
          {
            /* An int is negated as unsigned, where wraparound is defined, so the lowest long long
               comes back as itself. */
            mv v = POP ();
            if (v->type == V_BIG)
              PUSH (mv_big (big_sub (big_from_int (0), v->u.big)));
            else if (v->type == V_INT)
              PUSH (mv_int ((long long) (0 - (unsigned long long) v->u.i)));
            else
              mica_error ("line %d: '-' needs an int, got %s", LINE (), mv_type_name (v));
            break;
          }
        case OP_NOT:
          {
            mv v = POP ();
            PUSH (mv_int (!mv_truthy (v)));
            break;
          }
        case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD:
        case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GT: case OP_GE:
          {
            /* Must list the tokens in opcode order from OP_ADD to OP_GE, since op - OP_ADD is the
               index: OP_MUL is two past OP_ADD and picks T_STAR. */
            static const int tokens[] = { T_PLUS, T_MINUS, T_STAR, T_SLASH, T_PERCENT,
                                          T_EQ, T_NE, T_LT, T_LE, T_GT, T_GE };
            /* The right operand was pushed last, so it comes off first. */
            mv b = POP ();
            mv a = POP ();
            if (op == OP_ADD && a->type == V_INT && b->type == V_INT)
              PUSH (mv_int ((long long) ((unsigned long long) a->u.i + (unsigned long long) b->u.i)));
            else if (op == OP_LT && a->type == V_INT && b->type == V_INT)
              PUSH (mv_int (a->u.i < b->u.i));
            else
              PUSH (mica_binary_op (tokens[op - OP_ADD], a, b, LINE ()));
            break;
          }
        case OP_JUMP:
          /* Jump targets are absolute offsets in ops, so pc is replaced and needs no step over the
             operand. */
          pc = ops[pc] << 8 | ops[pc + 1];
          break;
        case OP_JUMP_IF_FALSE:
          {
            int target = ARG16 ();
            if (!mv_truthy (POP ()))
              pc = target;
            break;
          }
        case OP_JUMP_IF_FALSE_KEEP:
          {
            int target = ARG16 ();
            /* Looks at the top without popping it, so the tested value is still there whether or
               not the jump is taken. */
            if (!mv_truthy (stack[sp - 1]))
              pc = target;
            break;
          }
        case OP_JUMP_IF_TRUE_KEEP:
          {
            int target = ARG16 ();
            if (mv_truthy (stack[sp - 1]))
              pc = target;
            break;
          }
        case OP_PUSH_SCOPE:
          env = env_new (env);
          break;
        case OP_POP_SCOPE:
          env = env->parent;
          break;
        case OP_ITER_INIT:
          {
            /* The list stays on the stack, and the nil pushed below is the second of the slots
               that OP_ITER_END takes off. */
            mv seq = stack[sp - 1];
            if (seq->type != V_LIST)
              mica_error ("line %d: for needs a list", LINE ());
            if (niters == 64)
              mica_error ("line %d: loops nested too deeply", LINE ());
            iters[niters].list = seq;
            iters[niters].index = 0;
            niters++;
            /* The iterator occupies two stack slots so that loop exits pop
               the same way whatever ends the loop.  */
            PUSH (MICA_NIL);
            break;
          }
        case OP_ITER_NEXT:
          {
            mica_sym *name = code->names[ARG16 ()];
            int end = ARG16 ();
            iter_state *it = &iters[niters - 1];
            /* The length is read again each round, so items added to the list during the loop are
               visited too. */
            if (it->index >= it->list->u.list->len)
              {
                pc = end;
                break;
              }
            /* Each item gets a fresh scope holding the loop name, so env has to be popped once per
               item. No scope is made when the list has run out. */
            env = env_new (env);
            env_define (env, name, it->list->u.list->items[it->index++]);
            break;
          }
        case OP_ITER_END:
          niters--;
          sp -= 2;
          break;
        case OP_PRINT:
          {
            int n = ops[pc++];
            print_values (out, &stack[sp - n], n);
            sp -= n;
            break;
          }
        case OP_RETURN:
          /* Leaving from inside a loop needs no unwinding, as iters, stack and env are locals that
             end with this run. */
          return POP ();
        default:
          mica_error ("bad opcode %d at %d", op, pc - 1);
        }
    }
#undef PUSH
#undef POP
#undef ARG16
#undef LINE
}

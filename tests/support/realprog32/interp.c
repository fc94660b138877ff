/* A small stack machine: programs assembled from text, run by a dense
   switch over the operation codes (a jump table), with built-in functions
   reached through a table of function pointers, and run-time errors that
   leave the interpreter through longjmp. */
#include <ctype.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp32.h"

/* Assembles small text programs into instructions and runs them on a stack machine, hashing either
   the result and step count or the error text. rp_interp takes each program through assemble and
   then guarded_run, which allocates a machine, sets the jump point and calls run. Operations and
   built-ins share the machine's stack through push and pop, which check its bounds. Any run-time
   error goes through trap back to guarded_run, so setjmp must come before run. The enumerators'
   order ties them to op_names. */
enum op
{
  OP_PUSH,
  OP_POP,
  OP_DUP,
  OP_SWAP,
  OP_OVER,
  OP_ADD,
  OP_SUB,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_NEG,
  OP_AND,
  OP_OR,
  OP_XOR,
  OP_SHL,
  OP_SHR,
  OP_LT,
  OP_EQ,
  OP_JMP,
  OP_JZ,
  OP_LOAD,
  OP_STORE,
  OP_CALL,
  OP_PRINT,
  OP_HALT,
  OP_COUNT
};

/* Must follow the order of enum op: assemble turns the index of the matching name straight into
   the operation code. */
static const char *const op_names[OP_COUNT] = {
  "push", "pop", "dup", "swap", "over", "add", "sub", "mul", "div", "mod", "neg", "and", "or",
  "xor",  "shl", "shr", "lt",   "eq",   "jmp", "jz",  "load", "store", "call", "print", "halt",
};

struct insn
{
  enum op op;
  /* A constant, a variable number, a jump target or a built-in's index, depending on op; 0 when
     the word had no argument. */
  int64_t arg;
};

/* All state of one run. It lives on the heap, so error and steps can still be read after the jump
   out of run. */
struct machine
{
  int64_t stack[64];
  /* Index of the next free slot, from 0 for an empty stack to 64 for a full one. */
  int sp;
  int64_t vars[16];
  /* Valid only while the guarded_run call that filled it is still active. */
  jmp_buf fail;
  const char *error;
  int64_t steps;
  char out[256];
  size_t out_len;
};

/* Does not return, so callers need no error path after it. Anything a caller had allocated would
   not be released by the jump. */
static void
trap (struct machine *m, const char *why)
{
  m->error = why;
  longjmp (m->fail, 1);
}

static void
push (struct machine *m, int64_t v)
{
  if (m->sp >= 64)
    trap (m, "stack overflow");
  m->stack[m->sp++] = v;
}

static int64_t
pop (struct machine *m)
{
  if (m->sp <= 0)
    trap (m, "stack underflow");
  return m->stack[--m->sp];
}

/* Built-ins: each takes the machine and works on its stack. */
static void
bi_abs (struct machine *m)
{
  int64_t v = pop (m);
  push (m, v < 0 ? -v : v);
}

static void
bi_gcd (struct machine *m)
{
  /* The top of the stack is the second operand, so b is popped first; the two initialisers run in
     the order written. */
  int64_t b = pop (m), a = pop (m);
  push (m, rp_gcd64 (a, b));
}

static void
bi_sqrt (struct machine *m)
{
  int64_t v = pop (m);
  /* Tested before the cast, which would turn a negative value into a huge unsigned one. */
  if (v < 0)
    trap (m, "square root of a negative number");
  push (m, (int64_t) rp_isqrt64 ((uint64_t) v));
}

static void
bi_min (struct machine *m)
{
  int64_t b = pop (m), a = pop (m);
  push (m, a < b ? a : b);
}

static void
bi_digits (struct machine *m)
{
  int64_t v = pop (m);
  char buf[32];
  /* snprintf returns the number of characters, so a minus sign counts: -1234567890123 gives 14. */
  push (m, snprintf (buf, sizeof buf, "%" PRId64, v));
}

/* Must keep the order of builtin_names, since assemble stores a name's index and OP_CALL uses it
   here. */
static void (*const builtins[]) (struct machine *) = { bi_abs, bi_gcd, bi_sqrt, bi_min, bi_digits };
static const char *const builtin_names[] = { "abs", "gcd", "sqrt", "min", "digits" };

static int64_t
run (struct machine *m, const struct insn *code, int n)
{
  int pc = 0;
  /* The machine comes from malloc with undefined contents, so everything a run reads is set here
     first. */
  m->sp = 0;
  m->steps = 0;
  m->out_len = 0;
  m->out[0] = 0;
  memset (m->vars, 0, sizeof m->vars);
  for (;;)
    {
      /* Tested before each fetch, so running past the last instruction traps just like a bad jump.
         An undefined label, which assembles to -1, is caught here too. */
      if (pc < 0 || pc >= n)
        trap (m, "jump out of the program");
      /* Ends programs that loop forever: "runaway" stops at step 300001. */
      if (++m->steps > 300000)
        trap (m, "too many steps");
      /* pc already points to the next instruction, so a jump only has to overwrite it. */
      const struct insn *i = &code[pc++];
      int64_t a, b;
      switch (i->op)
        {
        case OP_PUSH:
          push (m, i->arg);
          break;
        case OP_POP:
          pop (m);
          break;
        case OP_DUP:
          a = pop (m);
          push (m, a);
          push (m, a);
          break;
        case OP_SWAP:
          b = pop (m);
          a = pop (m);
          push (m, b);
          push (m, a);
          break;
        /* Copies the second value to the top: a b becomes a b a. */
        case OP_OVER:
          b = pop (m);
          a = pop (m);
          push (m, a);
          push (m, b);
          push (m, a);
          break;
        case OP_ADD:
          b = pop (m);
          push (m, pop (m) + b);
          break;
        case OP_SUB:
          /* The right operand is on top and must be popped in its own statement, since C leaves
             the order of two calls within one expression open. "push:7 push:2 sub" gives 5. */
          b = pop (m);
          push (m, pop (m) - b);
          break;
        case OP_MUL:
          b = pop (m);
          /* Unsigned arithmetic wraps on overflow, where a signed product would be undefined. */
          push (m, (int64_t) ((uint64_t) pop (m) * (uint64_t) b));
          break;
        case OP_DIV:
          b = pop (m);
          a = pop (m);
          if (b == 0)
            trap (m, "division by zero");
          push (m, a / b);
          break;
        case OP_MOD:
          b = pop (m);
          a = pop (m);
          if (b == 0)
            trap (m, "division by zero");
          push (m, a % b);
          break;
        case OP_NEG:
          push (m, -pop (m));
          break;
        case OP_AND:
          b = pop (m);
          push (m, pop (m) & b);
          break;
        case OP_OR:
          b = pop (m);
          push (m, pop (m) | b);
          break;
        case OP_XOR:
          b = pop (m);
          push (m, pop (m) ^ b);
          break;
        case OP_SHL:
          b = pop (m);
          /* The mask keeps the count within 0 to 63, as C requires; a count of 64 shifts by 0. */
          push (m, (int64_t) ((uint64_t) pop (m) << (b & 63)));
          break;
        case OP_SHR:
          b = pop (m);
          push (m, pop (m) >> (b & 63));
          break;
        case OP_LT:
          b = pop (m);
          /* Comparisons leave 1 or 0, ready for jz, which jumps on 0. */
          push (m, pop (m) < b);
          break;
        case OP_EQ:
          b = pop (m);
          push (m, pop (m) == b);
          break;
        case OP_JMP:
          pc = (int) i->arg;
          break;
        case OP_JZ:
          /* The tested value is consumed whether or not the jump is taken. */
          if (pop (m) == 0)
            pc = (int) i->arg;
          break;
        case OP_LOAD:
          /* The mask maps any argument onto the 16 variables, so 17 means variable 1. */
          push (m, m->vars[i->arg & 15]);
          break;
        case OP_STORE:
          m->vars[i->arg & 15] = pop (m);
          break;
        case OP_CALL:
          /* A numeric argument reaches this point unchecked, as in "call:9", and would index past
             the table. */
          if (i->arg < 0 || (size_t) i->arg >= sizeof builtins / sizeof builtins[0])
            trap (m, "no such built-in");
          builtins[i->arg](m);
          break;
        case OP_PRINT:
          a = pop (m);
          /* A separator, up to 20 characters of number and the final zero need 22 bytes, so
             nothing is cut. Once 232 characters are held, further values are popped but not
             printed. */
          if (m->out_len < sizeof m->out - 24)
            m->out_len += (size_t) snprintf (m->out + m->out_len, sizeof m->out - m->out_len, "%s%" PRId64,
                                             m->out_len ? " " : "", a);
          break;
        case OP_HALT:
          return m->sp > 0 ? pop (m) : 0;
        default:
          trap (m, "bad operation");
        }
    }
}

/* Text to code: one instruction per word, "name" or "name:arg"; labels
   are "@n" words that name the position of the next instruction, and
   "#n" arguments refer to them. */
static int
assemble (const char *text, struct insn *code, int max, char *error, size_t error_size)
{
  /* Label numbers are reduced to 0 to 15, so @1 and @17 share a slot. -1 marks a label not yet
     seen. */
  int labels[16];
  for (int i = 0; i < 16; i++)
    labels[i] = -1;
  /* Two passes: the first finds the labels. */
  for (int pass = 0; pass < 2; pass++)
    {
      /* Both passes count instructions alike, so positions found in the first hold in the second. */
      int n = 0;
      const char *p = text;
      while (*p)
        {
          while (isspace ((unsigned char) *p))
            p++;
          if (!*p)
            break;
          char word[32];
          size_t len = 0;
          while (*p && !isspace ((unsigned char) *p) && len < sizeof word - 1)
            word[len++] = *p++;
          word[len] = 0;
          if (word[0] == '@')
            {
              /* A label takes up no instruction, so n stays as it is. */
              labels[atoi (word + 1) & 15] = n;
              continue;
            }
          char *colon = strchr (word, ':');
          int64_t arg = 0;
          if (colon != NULL)
            {
              *colon = 0;
              /* A forward reference still reads -1 in the first pass; the second overwrites it
                 with the real position. */
              if (colon[1] == '#')
                arg = labels[atoi (colon + 2) & 15];
              else
                {
                  /* Base 0 also accepts hexadecimal such as 0x123456789. A built-in's name parses
                     as 0 first, and the loop then puts in its index. */
                  arg = strtoll (colon + 1, NULL, 0);
                  for (size_t b = 0; b < sizeof builtin_names / sizeof builtin_names[0]; b++)
                    if (strcmp (colon + 1, builtin_names[b]) == 0)
                      arg = (int64_t) b;
                }
            }
          int op = -1;
          for (int k = 0; k < OP_COUNT; k++)
            if (strcmp (word, op_names[k]) == 0)
              op = k;
          if (op < 0)
            {
              snprintf (error, error_size, "unknown operation `%s'", word);
              return -1;
            }
          if (n >= max)
            {
              snprintf (error, error_size, "program too long");
              return -1;
            }
          code[n].op = (enum op) op;
          code[n].arg = arg;
          n++;
        }
      if (pass == 1)
        return n;
    }
  return -1;
}

struct program
{
  const char *name;
  const char *text;
};

/* The first five run to halt, the next four end in a trap, and the last fails in assemble. In
   "factorial 20" variable 0 holds the product and variable 1 counts down from 20 to 0. */
static const struct program programs[] = {
  { "factorial 20", "push:1 store:0 push:20 store:1 @1 load:1 jz:#2 load:0 load:1 mul store:0 load:1 push:1 sub "
                    "store:1 jmp:#1 @2 load:0 dup print halt" },
  { "fibonacci to 1e15", "push:0 store:0 push:1 store:1 push:0 store:2 @1 load:1 push:1000000000000000 lt jz:#2 "
                         "load:0 load:1 dup store:0 add store:1 load:2 push:1 add store:2 jmp:#1 @2 load:2 print "
                         "load:1 halt" },
  { "collatz 837799", "push:837799 store:0 push:0 store:1 @1 load:0 push:1 eq jz:#3 jmp:#2 @3 load:1 push:1 add "
                      "store:1 load:0 push:2 mod jz:#4 load:0 push:3 mul push:1 add store:0 jmp:#1 @4 load:0 "
                      "push:1 shr store:0 jmp:#1 @2 load:1 halt" },
  { "built-ins", "push:-42 call:abs print push:1071 push:462 call:gcd print push:1000000000000 call:sqrt print "
                 "push:5 push:-9 call:min print push:-1234567890123 call:digits halt" },
  { "bit mixing", "push:0x123456789 push:13 shl push:0xffff00ff xor push:3 shr push:0xf0f0f0f0f0 and push:-1 "
                  "xor dup print push:1000000007 mod halt" },
  { "division by zero", "push:1 push:0 div halt" },
  { "underflow", "push:1 add halt" },
  { "bad built-in", "push:3 call:9 halt" },
  { "runaway", "@1 jmp:#1" },
  { "unknown word", "push:1 frobnicate halt" },
};

/* Runs one program; a trap comes back here through longjmp. */
static uint32_t
guarded_run (const char *name, const struct insn *code, int n)
{
  /* m is set before setjmp and not changed afterwards, so its value is still defined after
     longjmp. */
  struct machine *m = malloc (sizeof *m);
  uint32_t h;
  /* 0 on the direct call, 1 when trap jumps back. */
  if (setjmp (m->fail) == 0)
    {
      int64_t result = run (m, code, n);
      rp_line ("%s: %d words, result %" PRId64 " after %" PRId64 " steps%s%s", name, n, result, m->steps,
               m->out_len ? ", printed " : "", m->out);
      h = rp_mix (rp_mix (0, (uint64_t) result), (uint64_t) m->steps);
    }
  else
    {
      rp_line ("%s: stopped: %s (step %" PRId64 ")", name, m->error, m->steps);
      h = rp_hash_text (m->error);
    }
  /* Both branches meet here, so a trapped run releases its machine too. */
  free (m);
  return h;
}

uint32_t
rp_interp (void)
{
  uint32_t h = 0;
  struct insn code[128];
  for (size_t i = 0; i < sizeof programs / sizeof programs[0]; i++)
    {
      char error[64];
      int n = assemble (programs[i].text, code, 128, error, sizeof error);
      if (n < 0)
        {
          rp_line ("%s: cannot assemble: %s", programs[i].name, error);
          h = rp_mix (h, rp_hash_text (error));
          continue;
        }
      h = rp_mix (h, guarded_run (programs[i].name, code, n));
    }
  return h;
}

/* Tables of function pointers: named binary operations, a state machine
   whose transitions are functions, and a dispatch table of commands that
   point into other files.  */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

static long op_add (long a, long b) { return a + b; }
static long op_sub (long a, long b) { return a - b; }
static long op_mul (long a, long b) { return a * b; }
static long op_max (long a, long b) { return a > b ? a : b; }
static long op_min (long a, long b) { return a < b ? a : b; }
static long op_xor (long a, long b) { return a ^ b; }
static long op_gcd (long a, long b)
{
  a = labs (a);
  b = labs (b);
  while (b)
    {
      long t = a % b;
      a = b;
      b = t;
    }
  return a;
}

const struct rp_op rp_ops[] = {
  { "add", op_add }, { "sub", op_sub }, { "mul", op_mul }, { "max", op_max },
  { "min", op_min }, { "xor", op_xor }, { "gcd", op_gcd },
};
const int rp_op_count = sizeof rp_ops / sizeof rp_ops[0];

rp_binop
rp_find_op (const char *name)
{
  for (int i = 0; i < rp_op_count; i++)
    if (strcmp (rp_ops[i].name, name) == 0)
      return rp_ops[i].fn;
  return NULL;
}

long
rp_fold (rp_binop op, const long *xs, int n, long start)
{
  for (int i = 0; i < n; i++)
    start = op (start, xs[i]);
  return start;
}

/* A tokenizer as a state machine: each state is a function that answers
   the next state.  */
struct machine;
typedef const void *(*state_fn) (struct machine *, int c);

struct machine
{
  long number;
  int words, numbers, others;
  long sum;
};

static const void *in_space (struct machine *m, int c);
static const void *in_word (struct machine *m, int c);
static const void *in_number (struct machine *m, int c);

static int
is_alpha (int c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

static int
is_digit (int c)
{
  return c >= '0' && c <= '9';
}

static const void *
in_space (struct machine *m, int c)
{
  if (is_alpha (c))
    {
      m->words++;
      return (const void *) in_word;
    }
  if (is_digit (c))
    {
      m->numbers++;
      m->number = c - '0';
      return (const void *) in_number;
    }
  if (c != ' ' && c != 0)
    m->others++;
  return (const void *) in_space;
}

static const void *
in_word (struct machine *m, int c)
{
  if (is_alpha (c) || is_digit (c))
    return (const void *) in_word;
  return in_space (m, c);
}

static const void *
in_number (struct machine *m, int c)
{
  if (is_digit (c))
    {
      m->number = m->number * 10 + c - '0';
      return (const void *) in_number;
    }
  m->sum += m->number;
  return in_space (m, c);
}

static void
scan (const char *text, struct machine *m)
{
  state_fn state = in_space;
  memset (m, 0, sizeof *m);
  for (const char *p = text;; p++)
    {
      state = (state_fn) state (m, (unsigned char) *p);
      if (*p == 0)
        break;
    }
}

/* Commands reach functions of other files through this table.  */
struct command
{
  const char *name;
  long (*fn) (const char *arg);
};

static long cmd_length (const char *arg) { return (long) strlen (arg); }
static long cmd_hash (const char *arg) { return (long) (rp_hash (arg) % 100000); }
static long cmd_calc (const char *arg)
{
  long v;
  char error[64];
  return rp_calc (arg, &v, error, sizeof error) ? v : -1;
}
static long cmd_words (const char *arg)
{
  char **w;
  int n = rp_split (arg, ' ', &w);
  rp_free_words (w, n);
  return n;
}
static long cmd_atol (const char *arg) { return atol (arg); }

static const struct command commands[] = {
  { "length", cmd_length }, { "hash", cmd_hash }, { "calc", cmd_calc },
  { "words", cmd_words },   { "atol", cmd_atol },
};

static int
ops_part (void)
{
  long xs[] = { 12, -7, 30, 18, 42, -3, 9, 24 };
  int h = 0;
  for (int i = 0; i < rp_op_count; i++)
    {
      long r = rp_fold (rp_ops[i].fn, xs, 8, i == 2 ? 1 : 0);
      printf ("fold %s = %ld\n", rp_ops[i].name, r);
      h = rp_mix (h, r);
    }
  printf ("lookup: gcd(84, 36) = %ld, nothing %s\n", rp_find_op ("gcd") (84, 36),
          rp_find_op ("nothing") == NULL ? "absent" : "present");
  struct machine m;
  scan ("the 3 little pigs built 12 houses, 2 of straw; total 17!", &m);
  printf ("scan: %d words, %d numbers summing to %ld, %d others\n", m.words, m.numbers, m.sum, m.others);
  h = rp_mix (h, m.sum);
  const char *arg = "6 * 7 + 100 / 4";
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++)
    {
      long r = commands[i].fn (arg);
      printf ("%s(\"%s\") = %ld\n", commands[i].name, arg, r);
      h = rp_mix (h, r);
    }
  return h;
}

RP_PART (ops_part_record, "ops", ops_part, 1);

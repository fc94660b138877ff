/* An integer expression evaluator: a recursive-descent parser whose errors
   leave any depth of recursion through longjmp.  */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

struct parser
{
  const char *p;
  jmp_buf fail;
  char message[64];
  int depth;
};

static long expression (struct parser *ps);

static void __attribute__ ((noreturn))
fail (struct parser *ps, const char *what)
{
  snprintf (ps->message, sizeof ps->message, "%s at '%.8s'", what, ps->p);
  longjmp (ps->fail, 1);
}

static void
skip_blanks (struct parser *ps)
{
  while (*ps->p == ' ')
    ps->p++;
}

static long
primary (struct parser *ps)
{
  skip_blanks (ps);
  if (++ps->depth > 200)
    fail (ps, "too deep");
  long v;
  if (*ps->p == '(')
    {
      ps->p++;
      v = expression (ps);
      skip_blanks (ps);
      if (*ps->p != ')')
        fail (ps, "missing )");
      ps->p++;
    }
  else if (*ps->p == '-')
    {
      ps->p++;
      v = -primary (ps);
    }
  else if (*ps->p >= '0' && *ps->p <= '9')
    {
      v = 0;
      while (*ps->p >= '0' && *ps->p <= '9')
        {
          if (v > 100000000000L)
            fail (ps, "number too big");
          v = v * 10 + (*ps->p++ - '0');
        }
    }
  else
    fail (ps, "unexpected");
  ps->depth--;
  return v;
}

static long
power (struct parser *ps)
{
  long base = primary (ps);
  skip_blanks (ps);
  if (*ps->p == '^')
    {
      ps->p++;
      long e = power (ps);
      if (e < 0)
        fail (ps, "negative power");
      long r = 1;
      while (e-- > 0)
        r *= base;
      return r;
    }
  return base;
}

static long
term (struct parser *ps)
{
  long v = power (ps);
  for (;;)
    {
      skip_blanks (ps);
      char op = *ps->p;
      if (op != '*' && op != '/' && op != '%')
        return v;
      ps->p++;
      long r = power (ps);
      if (op != '*' && r == 0)
        fail (ps, "division by zero");
      v = op == '*' ? v * r : op == '/' ? v / r : v % r;
    }
}

static long
expression (struct parser *ps)
{
  long v = term (ps);
  for (;;)
    {
      skip_blanks (ps);
      char op = *ps->p;
      if (op != '+' && op != '-')
        return v;
      ps->p++;
      long r = term (ps);
      v = op == '+' ? v + r : v - r;
    }
}

int
rp_calc (const char *text, long *value, char *error, size_t error_size)
{
  struct parser ps;
  ps.p = text;
  ps.depth = 0;
  if (setjmp (ps.fail) != 0)
    {
      snprintf (error, error_size, "%s", ps.message);
      return 0;
    }
  long v = expression (&ps);
  skip_blanks (&ps);
  if (*ps.p != 0)
    fail (&ps, "trailing text");
  *value = v;
  return 1;
}

/* A longjmp out of a callback that the C library is running: qsort's
   comparator gives up half-way.  */
static jmp_buf sort_escape;
static int compared;

static int
give_up_comparator (const void *a, const void *b)
{
  if (++compared == 25)
    longjmp (sort_escape, compared);
  return rp_cmp_long (a, b);
}

static void
abandon_sort (void)
{
  long xs[64];
  for (int i = 0; i < 64; i++)
    xs[i] = (i * 37) % 64;
  compared = 0;
  int got = setjmp (sort_escape);
  if (got == 0)
    {
      qsort (xs, 64, sizeof xs[0], give_up_comparator);
      printf ("qsort finished\n");
    }
  else
    printf ("qsort abandoned after %d comparisons\n", got);
}

static int
calc_part (void)
{
  static const char *const inputs[] = {
    "1 + 2 * 3",
    "(1 + 2) * 3",
    "2 ^ 10 - 1",
    "2 ^ 3 ^ 2",
    "-(4 - 10) * -3",
    "100 / 7 % 4",
    "1 / (3 - 3)",
    "(1 + 2",
    "12 $ 4",
    "99999999999999 * 1",
    "((((((((((((((((((((1))))))))))))))))))))",
    "2 ^ -1",
  };
  int h = 0;
  for (size_t i = 0; i < sizeof inputs / sizeof inputs[0]; i++)
    {
      long v;
      char error[80];
      if (rp_calc (inputs[i], &v, error, sizeof error))
        {
          printf ("%-45s = %ld\n", inputs[i], v);
          h = rp_mix (h, v);
        }
      else
        {
          printf ("%-45s : %s\n", inputs[i], error);
          h = rp_mix (h, (long) rp_hash (error));
        }
    }
  char deep[1024];
  memset (deep, '(', 300);
  strcpy (deep + 300, "1");
  long v;
  char error[80];
  printf ("300 parentheses: %s\n", rp_calc (deep, &v, error, sizeof error) ? "evaluated" : error);

  abandon_sort ();
  return h;
}

RP_PART (calc_part_record, "calc", calc_part, 6);

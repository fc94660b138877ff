/*
 * Keeps operands in a fixed array where depth is both the count and the next free slot; apply pops
 * two values and pushes one result.
 */
#include "stack.h"

int
push (struct stack *s, double v)
{
  if (s->depth == (int) (sizeof s->values / sizeof s->values[0]))
    return -1;
  s->values[s->depth++] = v;
  return 0;
}

int
pop (struct stack *s, double *v)
{
  if (s->depth == 0)
    return -1;
  *v = s->values[--s->depth];
  return 0;
}

static double add (double a, double b) { return a + b; }
static double sub (double a, double b) { return a - b; }
static double mul (double a, double b) { return a * b; }
// With IEEE doubles 1 / 0 yields infinity, not a failure.
static double divide (double a, double b) { return a / b; }

// The operators, found through a table of function pointers.
static const struct
{
  char op;
  double (*fn) (double, double);
} operators[] = { { '+', add }, { '-', sub }, { '*', mul }, { '/', divide } };

int
apply (struct stack *s, char op)
{
  for (unsigned i = 0; i < sizeof operators / sizeof operators[0]; i++)
    if (operators[i].op == op)
      {
        double a, b;
        // The right operand was pushed last, so it comes off first: "22 7 /" gives b = 7, a = 22.
        if (pop (s, &b) != 0 || pop (s, &a) != 0)
          return -1;
        return push (s, operators[i].fn (a, b));
      }
  return -1;
}

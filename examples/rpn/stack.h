// A small stack of numbers for the reverse-Polish calculator.
#ifndef RPN_STACK_H
#define RPN_STACK_H

struct stack
{
  double values[64];
  int depth;
};

int push (struct stack *s, double v);
int pop (struct stack *s, double *v);

// Applies the operator OP to the top two values; returns 0 on success.
int apply (struct stack *s, char op);

// Writes V into BUFFER the way the calculator shows results.
void format_number (char *buffer, unsigned size, double v);

#endif

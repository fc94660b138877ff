/*
 * Turns a double into short text: 22.0 / 7 becomes 3.14286.
 */
#include <stdio.h>

#include "stack.h"

void
format_number (char *buffer, unsigned size, double v)
{
  snprintf (buffer, size, "%g", v);
}

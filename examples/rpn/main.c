// Evaluates reverse-Polish expressions and prints each with its value.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "stack.h"

static const char *const expressions[] = {
  "1 2 +",
  "6 7 *",
  "2 3 4 * +",
  "22 7 /",
  "1 0 /",
};

static int
evaluate (const char *text, double *result)
{
  struct stack s = { { 0 }, 0 };
  char copy[128];
  // strtok writes into the string it splits, so the constant text is copied first, cut at 127
  // characters.
  strncpy (copy, text, sizeof copy - 1);
  copy[sizeof copy - 1] = '\0';
  for (char *word = strtok (copy, " "); word != NULL; word = strtok (NULL, " "))
    {
      char *end;
      double v = strtod (word, &end);
      // For "+" strtod converts nothing and leaves end on the sign, so the word goes to apply;
      // "-3" is a number.
      if (*end == '\0')
        {
          if (push (&s, v) != 0)
            return -1;
        }
      else if (word[1] != '\0' || apply (&s, word[0]) != 0)
        return -1;
    }
  // Exactly one value must remain: "1 2" leaves two and fails.
  return s.depth == 1 ? pop (&s, result) : -1;
}

int
main (void)
{
  for (unsigned i = 0; i < sizeof expressions / sizeof expressions[0]; i++)
    {
      double v;
      char shown[32];
      if (evaluate (expressions[i], &v) != 0)
        return 1;
      format_number (shown, sizeof shown, v);
      printf ("%-12s = %s\n", expressions[i], shown);
    }
  return 0;
}

/* Thread-local state, arithmetic and a tree walk with a visitor: the rest
   of the program's own library.  Its call of rp_hook_name goes to the
   program's definition, which comes first in the lookup order.  */
#include <stdio.h>

#include "rp.h"

__thread int rp_lib_tls = 40;

int
rp_lib_tls_bump (void)
{
  return ++rp_lib_tls;
}

double
rp_lib_mean (const double *xs, int n)
{
  double s = 0;
  for (int i = 0; i < n; i++)
    s += xs[i];
  return n ? s / n : 0;
}

static int
walk (const char *prefix, int depth, int max, rp_visitor visit, void *arg)
{
  char key[64];
  int total = 0;
  for (int i = 0; i < 2; i++)
    {
      snprintf (key, sizeof key, "%s%c", prefix, 'a' + i);
      total += visit (key, depth, arg);
      if (depth + 1 < max)
        total += walk (key, depth + 1, max, visit, arg);
    }
  return total;
}

int
rp_lib_walk_tree (int depth, rp_visitor visit, void *arg)
{
  rp_lib_calls++;
  return walk ("", 0, depth, visit, arg);
}

const char *
rp_describe_hook (void)
{
  static char text[64];
  snprintf (text, sizeof text, "hook answers '%s'", rp_hook_name ());
  return text;
}

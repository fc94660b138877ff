/* Calls into the program's own library, with callbacks back into the
   program.  */
#include <stdio.h>
#include <string.h>

#include "rp.h"

struct stats
{
  long count, sum, largest;
};

static void
gather (long v, void *arg)
{
  struct stats *s = arg;
  s->count++;
  s->sum += v;
  if (v > s->largest)
    s->largest = v;
}

static long
weighted (long acc, long v)
{
  return acc * 3 + v;
}

static int
visit (const char *key, int depth, void *arg)
{
  int *shown = arg;
  if (*shown < 6)
    {
      printf ("  visit %s at %d\n", key, depth);
      ++*shown;
    }
  return (int) strlen (key) * (depth + 1);
}

static int
library_part (void)
{
  struct rp_list *l = rp_list_new ();
  for (long i = 1; i <= 20; i++)
    rp_list_push (l, (i * 7919) % 101);
  struct stats s = { 0, 0, 0 };
  rp_list_each (l, gather, &s);
  printf ("%s: %zu items, sum %ld, largest %ld\n", rp_lib_banner, rp_list_length (l), s.sum, s.largest);
  long w = rp_list_reduce (l, weighted, 0);
  long g = rp_list_reduce (l, rp_find_op ("gcd"), 0);
  printf ("reduce weighted %ld, gcd %ld\n", w, g);
  rp_list_free (l);
  int shown = 0;
  int total = rp_lib_walk_tree (4, visit, &shown);
  printf ("tree total %d, library calls %d\n", total, rp_lib_calls);
  printf ("%s\n", rp_describe_hook ());
  return rp_mix (rp_mix (total, w), s.sum);
}

RP_PART (library_part_record, "library", library_part, 5);

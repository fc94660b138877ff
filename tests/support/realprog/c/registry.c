/* The parts of the program register themselves in the section "myreg"
   (three files put records there); the linker bounds it with
   __start_myreg and __stop_myreg.  */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

extern const struct rp_part __start_myreg[];
extern const struct rp_part __stop_myreg[];

size_t
rp_part_count (void)
{
  return (size_t) (__stop_myreg - __start_myreg);
}

static int
by_name (const void *a, const void *b)
{
  const struct rp_part *const *x = a;
  const struct rp_part *const *y = b;
  return strcmp ((*x)->name, (*y)->name);
}

static int
by_weight (const void *a, const void *b)
{
  const struct rp_part *const *x = a;
  const struct rp_part *const *y = b;
  if ((*x)->weight != (*y)->weight)
    return (*x)->weight < (*y)->weight ? -1 : 1;
  return strcmp ((*x)->name, (*y)->name);
}

int
rp_run_parts (const char *only)
{
  size_t n = rp_part_count ();
  const struct rp_part **order = malloc (n * sizeof *order);
  int checksum = 0;
  size_t i;
  long total_weight = 0;

  if (order == NULL)
    return -1;
  for (i = 0; i < n; i++)
    {
      order[i] = &__start_myreg[i];
      total_weight += order[i]->weight;
    }
  printf ("registry: %zu parts, weight %ld\n", n, total_weight);
  qsort (order, n, sizeof *order, by_weight);
  printf ("registry: by weight:");
  for (i = 0; i < n; i++)
    printf (" %s", order[i]->name);
  printf ("\n");
  qsort (order, n, sizeof *order, by_name);
  if (only != NULL)
    {
      /* One part by name: bsearch over the sorted pointers.  */
      struct rp_part key = { only, NULL, 0 };
      const struct rp_part *keyp = &key;
      const struct rp_part **found = bsearch (&keyp, order, n, sizeof *order, by_name);
      printf ("registry: %s %s\n", only, found ? "found" : "missing");
      if (found != NULL)
        checksum = (*found)->run ();
      free (order);
      return checksum;
    }
  for (i = 0; i < n; i++)
    {
      printf ("== %s\n", order[i]->name);
      int sum = order[i]->run ();
      printf ("== %s: checksum %d\n", order[i]->name, sum);
      checksum = rp_mix (checksum, sum);
    }
  free (order);
  return checksum;
}

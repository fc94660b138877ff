/* Sorting through callbacks: the C library's qsort and bsearch with the
   program's comparators, taken from a table of function pointers, and a
   merge sort of the program's own that takes the same comparators.  */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

/* Sorts arrays through comparators passed as function pointers and checks a merge sort of its own
   against qsort. sorting_part fills one array from a generator with a fixed start, then for each
   table entry sorts one copy with qsort and another with rp_merge_sort and compares the bytes. The
   comparators in the table return 0 only for equal longs, so both sorts must agree even if qsort
   is not stable. */
int
rp_cmp_long (const void *a, const void *b)
{
  long x = *(const long *) a, y = *(const long *) b;
  /* Gives -1, 0 or 1; returning x - y could overflow or lose bits when narrowed to int. */
  return (x > y) - (x < y);
}

int
rp_cmp_long_desc (const void *a, const void *b)
{
  return rp_cmp_long (b, a);
}

static int
cmp_long_abs (const void *a, const void *b)
{
  long x = labs (*(const long *) a), y = labs (*(const long *) b);
  /* On equal magnitude the signed value decides, so -5 comes before 5 instead of the two tying. */
  if (x != y)
    return (x > y) - (x < y);
  return rp_cmp_long (a, b);
}

static int
cmp_long_digits (const void *a, const void *b)
{
  /* The longest 64-bit long takes 20 characters with its sign, plus the terminator. */
  char x[24], y[24];
  snprintf (x, sizeof x, "%ld", *(const long *) a);
  snprintf (y, sizeof y, "%ld", *(const long *) b);
  /* Text order, not numeric: "10" comes before "9", and '-' sorts ahead of the digits. */
  int c = strcmp (x, y);
  return c ? c : rp_cmp_long (a, b);
}

int
rp_cmp_str (const void *a, const void *b)
{
  /* The elements are themselves char pointers, so each argument points to a pointer. */
  return strcmp (*(const char *const *) a, *(const char *const *) b);
}

int (*const rp_comparators[]) (const void *, const void *) = {
  rp_cmp_long, rp_cmp_long_desc, cmp_long_abs, cmp_long_digits,
};
/* Paired with rp_comparators by index; the count comes from that table, so a new comparator needs
   a name at the same place here. */
const char *const rp_comparator_names[] = { "ascending", "descending", "magnitude", "digits" };
const int rp_comparator_count = sizeof rp_comparators / sizeof rp_comparators[0];

void
rp_merge_sort (void *base, size_t n, size_t size, int (*cmp) (const void *, const void *))
{
  /* Also ends the recursion: with n of 1 the right half would again have one element. */
  if (n < 2)
    return;
  size_t half = n / 2;
  char *b = base;
  rp_merge_sort (b, half, size, cmp);
  rp_merge_sort (b + half * size, n - half, size, cmp);
  char *tmp = malloc (n * size);
  size_t i = 0, j = half, k = 0;
  while (i < half && j < n)
    {
      /* The right element goes first only when strictly smaller, so equal elements keep their
         order and the sort is stable. */
      if (cmp (b + j * size, b + i * size) < 0)
        memcpy (tmp + k++ * size, b + j++ * size, size);
      else
        memcpy (tmp + k++ * size, b + i++ * size, size);
    }
  while (i < half)
    memcpy (tmp + k++ * size, b + i++ * size, size);
  while (j < n)
    memcpy (tmp + k++ * size, b + j++ * size, size);
  memcpy (b, tmp, n * size);
  free (tmp);
}

static unsigned long seed = 12345;

static long
next_random (void)
{
  seed = seed * 6364136223846793005ul + 1442695040888963407ul;
  /* The shift leaves 31 bits, so the value is not negative and the result lies in -1000..1000. */
  return (long) (seed >> 33) % 2001 - 1000;
}

static int
sorting_part (void)
{
  enum { N = 400 };
  long a[N], b[N];
  int h = 0;
  for (int i = 0; i < N; i++)
    a[i] = next_random ();
  for (int c = 0; c < rp_comparator_count; c++)
    {
      memcpy (b, a, sizeof a);
      qsort (b, N, sizeof b[0], rp_comparators[c]);
      long m[N];
      memcpy (m, a, sizeof a);
      rp_merge_sort (m, N, sizeof m[0], rp_comparators[c]);
      int same = memcmp (b, m, sizeof b) == 0;
      printf ("%-10s first %ld %ld %ld last %ld, merge sort %s\n", rp_comparator_names[c], b[0], b[1], b[2],
              b[N - 1], same ? "agrees" : "DIFFERS");
      for (int i = 0; i < N; i += 37)
        h = rp_mix (h, b[i]);
    }
  /* b still holds the order of the last comparator, and bsearch needs the order of the comparator
     it is given. */
  qsort (b, N, sizeof b[0], rp_cmp_long);
  int hits = 0;
  for (long key = -1000; key <= 1000; key += 7)
    hits += bsearch (&key, b, N, sizeof b[0], rp_cmp_long) != NULL;
  printf ("bsearch found %d of 286 keys\n", hits);

  const char *names[] = { "pear", "apple", "fig", "banana", "cherry", "date", "elderberry", "grape" };
  size_t nn = sizeof names / sizeof names[0];
  qsort (names, nn, sizeof names[0], rp_cmp_str);
  for (size_t i = 0; i < nn; i++)
    printf ("%s%s", names[i], i + 1 < nn ? " " : "\n");
  const char *want = "date";
  const char **at = bsearch (&want, names, nn, sizeof names[0], rp_cmp_str);
  printf ("date at %ld\n", at ? (long) (at - names) : -1L);
  return rp_mix (h, hits);
}

RP_PART (sorting_part_record, "sorting", sorting_part, 4);

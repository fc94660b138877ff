/* The library's collection: a growing vector of 64-bit values sorted by a
   caller's comparison (a merge sort, so that equal values keep their
   order on every machine), folds and searches through callbacks, and
   pointers to C library functions handed out to the program. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "rp32.h"

static int32_t calls;

void
rp_vec_push (struct rp_vec *v, int64_t x)
{
  calls++;
  if (v->count == v->cap)
    {
      v->cap = v->cap ? v->cap * 2 : 4;
      v->items = realloc (v->items, (size_t) v->cap * sizeof *v->items);
    }
  v->items[v->count++] = x;
}

void
rp_vec_free (struct rp_vec *v)
{
  calls++;
  free (v->items);
  v->items = NULL;
  v->count = v->cap = 0;
}

static void
merge_sort (int64_t *a, int64_t *tmp, int32_t n, int (*cmp) (int64_t, int64_t))
{
  if (n < 2)
    return;
  int32_t half = n / 2;
  merge_sort (a, tmp, half, cmp);
  merge_sort (a + half, tmp, n - half, cmp);
  int32_t i = 0, j = half, k = 0;
  while (i < half && j < n)
    tmp[k++] = cmp (a[j], a[i]) < 0 ? a[j++] : a[i++];
  while (i < half)
    tmp[k++] = a[i++];
  while (j < n)
    tmp[k++] = a[j++];
  memcpy (a, tmp, (size_t) n * sizeof *a);
}

void
rp_vec_sort (struct rp_vec *v, int (*cmp) (int64_t, int64_t))
{
  calls++;
  int64_t *tmp = malloc ((size_t) (v->count ? v->count : 1) * sizeof *tmp);
  merge_sort (v->items, tmp, v->count, cmp);
  free (tmp);
}

int64_t
rp_vec_fold (const struct rp_vec *v, int64_t start, int64_t (*f) (int64_t, int64_t))
{
  calls++;
  for (int32_t i = 0; i < v->count; i++)
    start = f (start, v->items[i]);
  return start;
}

int32_t
rp_vec_find (const struct rp_vec *v, int64_t x, int (*cmp) (int64_t, int64_t))
{
  calls++;
  int32_t lo = 0, hi = v->count;
  while (lo < hi)
    {
      int32_t mid = lo + (hi - lo) / 2;
      int c = cmp (v->items[mid], x);
      if (c == 0)
        return mid;
      if (c < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
  return -1;
}

static size_t
count_upper (const char *s)
{
  size_t n = 0;
  for (; *s; s++)
    n += isupper ((unsigned char) *s) != 0;
  return n;
}

static size_t
count_words (const char *s)
{
  size_t n = 0;
  int in = 0;
  for (; *s; s++)
    {
      int letter = isalpha ((unsigned char) *s) != 0;
      n += letter && !in;
      in = letter;
    }
  return n;
}

/* One of them is the C library's own. */
static rp_text_fn const text_fns[] = { strlen, count_upper, count_words };

rp_text_fn
rp_lib_text_fn (int which)
{
  calls++;
  return text_fns[which % 3];
}

int32_t
rp_lib_call_count (void)
{
  return calls;
}

const char *
rp_lib_name (void)
{
  return "rpcoll";
}

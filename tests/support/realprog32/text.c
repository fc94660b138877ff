/* Text handling on the heap: a growing string buffer, a word-frequency
   hash table with chaining, sorting by count through qsort and looking
   words up through bsearch, and a line wrapper. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp32.h"

static const char *const passage[] = {
  "It was the best of times, it was the worst of times, it was the age of wisdom,",
  "it was the age of foolishness, it was the epoch of belief, it was the epoch of",
  "incredulity, it was the season of Light, it was the season of Darkness, it was",
  "the spring of hope, it was the winter of despair, we had everything before us,",
  "we had nothing before us, we were all going direct to Heaven, we were all going",
  "direct the other way - in short, the period was so far like the present period,",
  "that some of its noisiest authorities insisted on its being received, for good",
  "or for evil, in the superlative degree of comparison only.",
  NULL,
};

struct strbuf
{
  char *data;
  size_t len, cap;
};

static void
sb_add (struct strbuf *b, const char *s, size_t n)
{
  if (b->len + n + 1 > b->cap)
    {
      size_t cap = b->cap ? b->cap : 16;
      while (cap < b->len + n + 1)
        cap *= 2;
      b->data = realloc (b->data, cap);
      b->cap = cap;
    }
  memcpy (b->data + b->len, s, n);
  b->len += n;
  b->data[b->len] = 0;
}

static void
sb_addf (struct strbuf *b, const char *fmt, int64_t v)
{
  char tmp[64];
  int n = snprintf (tmp, sizeof tmp, fmt, v);
  sb_add (b, tmp, (size_t) n);
}

struct word
{
  char *text;
  int32_t count;
  int32_t first;
  struct word *next;
};

struct table
{
  struct word **buckets;
  uint32_t size, used;
};

static void
table_grow (struct table *t)
{
  uint32_t size = t->size ? t->size * 2 : 8;
  struct word **buckets = calloc (size, sizeof *buckets);
  for (uint32_t i = 0; i < t->size; i++)
    for (struct word *w = t->buckets[i], *next; w != NULL; w = next)
      {
        next = w->next;
        uint32_t at = rp_hash_text (w->text) & (size - 1);
        w->next = buckets[at];
        buckets[at] = w;
      }
  free (t->buckets);
  t->buckets = buckets;
  t->size = size;
}

static struct word *
table_add (struct table *t, const char *text, int32_t position)
{
  if (t->used * 4 >= t->size * 3)
    table_grow (t);
  uint32_t at = rp_hash_text (text) & (t->size - 1);
  for (struct word *w = t->buckets[at]; w != NULL; w = w->next)
    if (strcmp (w->text, text) == 0)
      {
        w->count++;
        return w;
      }
  struct word *w = malloc (sizeof *w);
  w->text = strdup (text);
  w->count = 1;
  w->first = position;
  w->next = t->buckets[at];
  t->buckets[at] = w;
  t->used++;
  return w;
}

static int
by_count (const void *a, const void *b)
{
  const struct word *x = *(const struct word *const *) a, *y = *(const struct word *const *) b;
  if (x->count != y->count)
    return y->count - x->count;
  return strcmp (x->text, y->text);
}

static int
by_text (const void *a, const void *b)
{
  const struct word *x = *(const struct word *const *) a, *y = *(const struct word *const *) b;
  return strcmp (x->text, y->text);
}

static int
key_to_word (const void *key, const void *member)
{
  return strcmp ((const char *) key, (*(const struct word *const *) member)->text);
}

static uint32_t
frequencies (void)
{
  struct table t = { NULL, 0, 0 };
  int32_t position = 0;
  for (int l = 0; passage[l] != NULL; l++)
    {
      const char *p = passage[l];
      while (*p)
        {
          while (*p && !isalpha ((unsigned char) *p))
            p++;
          char word[32];
          size_t n = 0;
          while (*p && isalpha ((unsigned char) *p))
            {
              if (n < sizeof word - 1)
                word[n++] = (char) tolower ((unsigned char) *p);
              p++;
            }
          word[n] = 0;
          if (n > 0)
            table_add (&t, word, position++);
        }
    }
  struct word **all = malloc (t.used * sizeof *all);
  uint32_t n = 0;
  for (uint32_t i = 0; i < t.size; i++)
    for (struct word *w = t.buckets[i]; w != NULL; w = w->next)
      all[n++] = w;
  qsort (all, n, sizeof *all, by_count);
  rp_line ("%d words, %u distinct, table of %u buckets", position, (unsigned) n, (unsigned) t.size);
  struct strbuf top = { NULL, 0, 0 };
  uint32_t h = 0;
  for (uint32_t i = 0; i < n && i < 12; i++)
    {
      if (i)
        sb_add (&top, ", ", 2);
      sb_add (&top, all[i]->text, strlen (all[i]->text));
      sb_addf (&top, "=%" PRId64, all[i]->count);
      h = rp_mix (h, (uint64_t) all[i]->count);
    }
  rp_line ("most frequent: %s", top.data);
  qsort (all, n, sizeof *all, by_text);
  static const char *const probes[] = { "wisdom", "heaven", "zebra", "age", "it", "only", "a" };
  for (size_t i = 0; i < sizeof probes / sizeof probes[0]; i++)
    {
      struct word **found = bsearch (probes[i], all, n, sizeof *all, key_to_word);
      if (found != NULL)
        rp_line ("%-8s seen %d times, first as word %d", probes[i], (*found)->count, (*found)->first);
      else
        rp_line ("%-8s not in the passage", probes[i]);
      h = rp_mix (h, found != NULL ? (uint64_t) (*found)->first : 999);
    }
  for (uint32_t i = 0; i < n; i++)
    {
      free (all[i]->text);
      free (all[i]);
    }
  free (all);
  free (t.buckets);
  free (top.data);
  return h;
}

/* Wraps the passage at a width into a buffer and reports the lines. */
static uint32_t
wrap (int width)
{
  struct strbuf all = { NULL, 0, 0 };
  for (int l = 0; passage[l] != NULL; l++)
    {
      if (l)
        sb_add (&all, " ", 1);
      sb_add (&all, passage[l], strlen (passage[l]));
    }
  struct strbuf out = { NULL, 0, 0 };
  int lines = 0, col = 0, longest = 0;
  char *save = NULL;
  for (char *w = strtok_r (all.data, " ", &save); w != NULL; w = strtok_r (NULL, " ", &save))
    {
      int len = (int) strlen (w);
      if (col > 0 && col + 1 + len > width)
        {
          sb_add (&out, "\n", 1);
          lines++;
          col = 0;
        }
      if (col > 0)
        {
          sb_add (&out, " ", 1);
          col++;
        }
      sb_add (&out, w, (size_t) len);
      col += len;
      if (col > longest)
        longest = col;
    }
  lines++;
  uint32_t h = rp_hash_text (out.data);
  char *first_end = strchr (out.data, '\n');
  rp_line ("width %d: %d lines, longest %d, first \"%.*s\"", width, lines, longest,
           (int) (first_end ? first_end - out.data : (long) out.len), out.data);
  free (all.data);
  free (out.data);
  return h;
}

/* The library's text functions, reached through pointers it hands out. */
static uint32_t
library_functions (void)
{
  uint32_t h = 0;
  for (int which = 0; which < 3; which++)
    {
      rp_text_fn f = rp_lib_text_fn (which);
      size_t v = f ("Heaven and Darkness");
      h = rp_mix (h, v);
      rp_line ("library text function %d: %u", which, (unsigned) v);
    }
  rp_line ("library calls so far: %d", rp_lib_call_count ());
  return h;
}

uint32_t
rp_text (void)
{
  uint32_t h = frequencies ();
  h = rp_mix (h, wrap (40));
  h = rp_mix (h, wrap (72));
  h = rp_mix (h, library_functions ());
  return h;
}

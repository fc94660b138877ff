/* A string-keyed hash table with open addressing, and a word count over a
   text kept in the program.  */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

struct rp_entry
{
  char *key;
  long value;
};

struct rp_map
{
  struct rp_entry *slots;
  size_t cap, used;
};

struct rp_map *
rp_map_new (void)
{
  struct rp_map *m = malloc (sizeof *m);
  m->cap = 8;
  m->used = 0;
  m->slots = calloc (m->cap, sizeof *m->slots);
  return m;
}

void
rp_map_free (struct rp_map *m)
{
  for (size_t i = 0; i < m->cap; i++)
    free (m->slots[i].key);
  free (m->slots);
  free (m);
}

static struct rp_entry *
find (struct rp_entry *slots, size_t cap, const char *key)
{
  size_t i = rp_hash (key) & (cap - 1);
  while (slots[i].key != NULL && strcmp (slots[i].key, key) != 0)
    i = (i + 1) & (cap - 1);
  return &slots[i];
}

static void
grow (struct rp_map *m)
{
  size_t cap = m->cap * 2;
  struct rp_entry *slots = calloc (cap, sizeof *slots);
  for (size_t i = 0; i < m->cap; i++)
    if (m->slots[i].key != NULL)
      *find (slots, cap, m->slots[i].key) = m->slots[i];
  free (m->slots);
  m->slots = slots;
  m->cap = cap;
}

long *
rp_map_slot (struct rp_map *m, const char *key)
{
  if ((m->used + 1) * 4 > m->cap * 3)
    grow (m);
  struct rp_entry *e = find (m->slots, m->cap, key);
  if (e->key == NULL)
    {
      e->key = rp_strdup (key);
      e->value = 0;
      m->used++;
    }
  return &e->value;
}

long
rp_map_get (const struct rp_map *m, const char *key, long absent)
{
  struct rp_entry *e = find (m->slots, m->cap, key);
  return e->key ? e->value : absent;
}

size_t
rp_map_size (const struct rp_map *m)
{
  return m->used;
}

void
rp_map_each (const struct rp_map *m, void (*fn) (const char *, long, void *), void *arg)
{
  for (size_t i = 0; i < m->cap; i++)
    if (m->slots[i].key != NULL)
      fn (m->slots[i].key, m->slots[i].value, arg);
}

static const char text[] =
  "It was the best of times, it was the worst of times, it was the age of "
  "wisdom, it was the age of foolishness, it was the epoch of belief, it was "
  "the epoch of incredulity, it was the season of Light, it was the season of "
  "Darkness, it was the spring of hope, it was the winter of despair, we had "
  "everything before us, we had nothing before us, we were all going direct "
  "to Heaven, we were all going direct the other way";

struct word_count
{
  const char *word;
  long count;
};

struct collect
{
  struct word_count *items;
  size_t n;
};

static void
collect_one (const char *key, long value, void *arg)
{
  struct collect *c = arg;
  c->items[c->n].word = key;
  c->items[c->n].count = value;
  c->n++;
}

static int
by_count_then_word (const void *a, const void *b)
{
  const struct word_count *x = a, *y = b;
  if (x->count != y->count)
    return x->count > y->count ? -1 : 1;
  return strcmp (x->word, y->word);
}

static int
words_part (void)
{
  struct rp_map *m = rp_map_new ();
  char word[32];
  size_t len = 0;
  for (const char *p = text;; p++)
    {
      int c = (unsigned char) *p;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        {
          if (len < sizeof word - 1)
            word[len++] = (char) (c | 0x20);
        }
      else if (len > 0)
        {
          word[len] = 0;
          ++*rp_map_slot (m, word);
          len = 0;
        }
      if (c == 0)
        break;
    }
  struct collect c = { malloc (rp_map_size (m) * sizeof *c.items), 0 };
  rp_map_each (m, collect_one, &c);
  qsort (c.items, c.n, sizeof *c.items, by_count_then_word);
  printf ("%zu distinct words\n", c.n);
  int h = 0;
  for (size_t i = 0; i < c.n; i++)
    {
      if (i < 12)
        printf ("%-12s %ld\n", c.items[i].word, c.items[i].count);
      h = rp_mix (h, c.items[i].count * (long) rp_hash (c.items[i].word));
    }
  printf ("'times' %ld, 'absent' %ld\n", rp_map_get (m, "times", -1), rp_map_get (m, "absent", -1));
  free (c.items);
  rp_map_free (m);
  return h;
}

RP_PART (words_part_record, "words", words_part, 5);

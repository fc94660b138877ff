/* An event queue: a binary heap ordered through a comparison callback,
   handlers taken from a table of function pointers (some in other files),
   a weak default handler that another file overrides, an optional weak
   function that nothing defines, tentative definitions shared with
   common.c, and a large zeroed buffer.  */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

/* Tentative definitions: with common.c's, one object each.  */
int rp_event_total;
long rp_event_log[16];

/* Overridden in common.c.  */
__attribute__ ((weak)) const char *
rp_event_flavour (void)
{
  return "weak default";
}

/* Defined nowhere: its address is null.  */
extern void rp_event_optional (int) __attribute__ ((weak));

static unsigned char scratch[1 << 20];

struct event
{
  long when;
  int kind;
  int seq;
};

struct heap
{
  struct event *items;
  int n, cap;
  int (*before) (const struct event *, const struct event *);
};

static int
earlier (const struct event *a, const struct event *b)
{
  if (a->when != b->when)
    return a->when < b->when;
  return a->seq < b->seq;
}

static int
later (const struct event *a, const struct event *b)
{
  return earlier (b, a);
}

static void
push (struct heap *h, struct event e)
{
  if (h->n == h->cap)
    {
      h->cap = h->cap ? h->cap * 2 : 8;
      h->items = realloc (h->items, (size_t) h->cap * sizeof *h->items);
    }
  int i = h->n++;
  h->items[i] = e;
  while (i > 0 && h->before (&h->items[i], &h->items[(i - 1) / 2]))
    {
      struct event t = h->items[i];
      h->items[i] = h->items[(i - 1) / 2];
      h->items[(i - 1) / 2] = t;
      i = (i - 1) / 2;
    }
}

static struct event
pop (struct heap *h)
{
  struct event top = h->items[0];
  h->items[0] = h->items[--h->n];
  int i = 0;
  for (;;)
    {
      int l = 2 * i + 1, r = l + 1, m = i;
      if (l < h->n && h->before (&h->items[l], &h->items[m]))
        m = l;
      if (r < h->n && h->before (&h->items[r], &h->items[m]))
        m = r;
      if (m == i)
        return top;
      struct event t = h->items[i];
      h->items[i] = h->items[m];
      h->items[m] = t;
      i = m;
    }
}

static long
on_tick (const struct event *e)
{
  return e->when % 7;
}

static long
on_flush (const struct event *e)
{
  memset (scratch + (e->when % 1000) * 1000, e->kind, 1000);
  return scratch[(e->when % 1000) * 1000 + 999];
}

static long
on_calc (const struct event *e)
{
  char text[48];
  long v;
  char error[64];
  snprintf (text, sizeof text, "%ld * %d - %d", e->when, e->kind, e->seq);
  return rp_calc (text, &v, error, sizeof error) ? v : -1;
}

static long
on_hash (const struct event *e)
{
  char text[32];
  snprintf (text, sizeof text, "event-%d", e->seq);
  return (long) (rp_hash (text) % 1000);
}

static long (*const handlers[]) (const struct event *) = { on_tick, on_flush, on_calc, on_hash };
static const char *const handler_names[] = { "tick", "flush", "calc", "hash" };

static int
events_part (void)
{
  int h = 0;
  for (int order = 0; order < 2; order++)
    {
      struct heap q = { NULL, 0, 0, order ? later : earlier };
      unsigned long seed = 99;
      for (int i = 0; i < 40; i++)
        {
          seed = seed * 1103515245u + 12345u;
          struct event e = { (long) ((seed >> 16) % 500), (int) ((seed >> 8) % 4), i };
          push (&q, e);
        }
      long sums[4] = { 0, 0, 0, 0 };
      int shown = 0;
      long last = order ? 1000 : -1;
      int in_order = 1;
      while (q.n > 0)
        {
          struct event e = pop (&q);
          in_order &= order ? e.when <= last : e.when >= last;
          last = e.when;
          long r = handlers[e.kind] (&e);
          sums[e.kind] += r;
          rp_event_log[e.seq % 16] += r;
          rp_event_total++;
          if (shown++ < 5)
            printf ("  t=%ld %s #%d -> %ld\n", e.when, handler_names[e.kind], e.seq, r);
        }
      printf ("%s order %s; sums %ld %ld %ld %ld\n", order ? "latest-first" : "earliest-first",
              in_order ? "kept" : "BROKEN", sums[0], sums[1], sums[2], sums[3]);
      for (int k = 0; k < 4; k++)
        h = rp_mix (h, sums[k]);
      free (q.items);
    }
  long zeroes = 0;
  for (size_t i = 0; i < sizeof scratch; i += 4096)
    zeroes += scratch[i] == 0;
  printf ("scratch pages still zero: %ld of %zu\n", zeroes, sizeof scratch / 4096);
  printf ("flavour: %s; optional handler %s\n", rp_event_flavour (), rp_event_optional ? "present" : "absent");
  printf ("events %d, common log check %ld\n", rp_event_total, rp_common_check ());
  return rp_mix (h, rp_event_total);
}

RP_PART (events_part_record, "events", events_part, 3);

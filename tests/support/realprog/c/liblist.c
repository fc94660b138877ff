/* A list with callbacks into its caller; in the shared-library builds this
   file is part of the program's own library.  */
#include <stdlib.h>

#include "rp.h"

struct node
{
  long value;
  struct node *next;
};

struct rp_list
{
  struct node *head, *tail;
  size_t length;
};

int rp_lib_calls;
const char rp_lib_banner[] = "list library 1.0";

struct rp_list *
rp_list_new (void)
{
  rp_lib_calls++;
  return calloc (1, sizeof (struct rp_list));
}

void
rp_list_push (struct rp_list *l, long v)
{
  struct node *n = malloc (sizeof *n);
  n->value = v;
  n->next = NULL;
  if (l->tail)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
  l->length++;
}

void
rp_list_each (const struct rp_list *l, void (*cb) (long, void *), void *arg)
{
  rp_lib_calls++;
  for (const struct node *n = l->head; n; n = n->next)
    cb (n->value, arg);
}

long
rp_list_reduce (const struct rp_list *l, long (*f) (long, long), long start)
{
  rp_lib_calls++;
  for (const struct node *n = l->head; n; n = n->next)
    start = f (start, n->value);
  return start;
}

size_t
rp_list_length (const struct rp_list *l)
{
  return l->length;
}

void
rp_list_free (struct rp_list *l)
{
  struct node *n = l->head;
  while (n)
    {
      struct node *next = n->next;
      free (n);
      n = next;
    }
  free (l);
}

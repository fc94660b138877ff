/* A growing string, string hashing and splitting.  */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

/* Builds zero-terminated text in a heap buffer that grows on demand, hashes strings and splits
   them into separately allocated words. A buffer must go through rp_buf_init first; each append
   then calls reserve, writes at len and leaves a terminator that len does not count. text_part
   ties these together by splitting samples, rebuilding them in reverse and hashing the result. */
void
rp_buf_init (struct rp_buf *b)
{
  b->data = NULL;
  b->len = 0;
  b->cap = 0;
}

void
rp_buf_free (struct rp_buf *b)
{
  free (b->data);
  /* Back to the empty state, so the buffer can be filled or freed again. */
  rp_buf_init (b);
}

static void
reserve (struct rp_buf *b, size_t more)
{
  if (b->len + more + 1 <= b->cap)
    return;
  size_t cap = b->cap ? b->cap : 16;
  /* Doubles until the text, the addition and the terminator fit: an empty buffer asked for 20
     bytes needs 21 and gets 32. */
  while (cap < b->len + more + 1)
    cap *= 2;
  char *data = realloc (b->data, cap);
  if (data == NULL)
    abort ();
  b->data = data;
  b->cap = cap;
}

void
rp_buf_putc (struct rp_buf *b, int c)
{
  reserve (b, 1);
  b->data[b->len++] = (char) c;
  b->data[b->len] = 0;
}

void
rp_buf_puts (struct rp_buf *b, const char *s)
{
  size_t n = strlen (s);
  reserve (b, n);
  /* Copies the terminator too. s must not point into b's own data, which reserve may have moved. */
  memcpy (b->data + b->len, s, n + 1);
  b->len += n;
}

void
rp_buf_printf (struct rp_buf *b, const char *fmt, ...)
{
  va_list ap;
  va_start (ap, fmt);
  /* This pass only measures; it uses up ap, which is why the list is started again before the real
     write. */
  int n = vsnprintf (NULL, 0, fmt, ap);
  va_end (ap);
  if (n < 0)
    return;
  reserve (b, (size_t) n);
  va_start (ap, fmt);
  vsnprintf (b->data + b->len, (size_t) n + 1, fmt, ap);
  va_end (ap);
  b->len += (size_t) n;
}

/* FNV-1a over the bytes as unsigned values, so that the result does not
   depend on the signedness of char.  */
uint32_t
rp_hash (const char *s)
{
  uint32_t h = 2166136261u;
  for (const unsigned char *p = (const unsigned char *) s; *p; p++)
    {
      h ^= *p;
      h *= 16777619u;
    }
  return h;
}

char *
rp_strdup (const char *s)
{
  size_t n = strlen (s) + 1;
  char *d = malloc (n);
  if (d == NULL)
    abort ();
  return memcpy (d, s, n);
}

/* Answers the number of separators plus one, so empty fields count: "alpha,beta,,gamma" gives 4
   words and "" gives one empty word. The caller releases them with rp_free_words and that same
   count. */
int
rp_split (const char *s, int sep, char ***out)
{
  int n = 1;
  for (const char *p = s; *p; p++)
    n += *p == sep;
  char **words = calloc ((size_t) n, sizeof *words);
  int i = 0;
  const char *start = s;
  /* No loop condition, because the terminator must still close the last word before the break. */
  for (const char *p = s;; p++)
    if (*p == sep || *p == 0)
      {
        size_t len = (size_t) (p - start);
        words[i] = malloc (len + 1);
        memcpy (words[i], start, len);
        words[i][len] = 0;
        i++;
        if (*p == 0)
          break;
        start = p + 1;
      }
  *out = words;
  return n;
}

void
rp_free_words (char **words, int n)
{
  for (int i = 0; i < n; i++)
    free (words[i]);
  free (words);
}

static int
text_part (void)
{
  static const char *const samples[] = {
    "alpha,beta,,gamma", "one", ",leading", "trailing,", "a,b,c,d,e,f,g,h",
  };
  int h = 0;
  for (size_t i = 0; i < sizeof samples / sizeof samples[0]; i++)
    {
      char **words;
      int n = rp_split (samples[i], ',', &words);
      struct rp_buf b;
      rp_buf_init (&b);
      for (int k = n - 1; k >= 0; k--)
        rp_buf_printf (&b, "[%s]%s", words[k], k ? "<" : "");
      printf ("split %-18s -> %d words, reversed %s, hash %08x\n", samples[i], n, b.data,
              (unsigned) rp_hash (b.data));
      h = rp_mix (h, (long) rp_hash (b.data));
      rp_buf_free (&b);
      rp_free_words (words, n);
    }
  struct rp_buf big;
  rp_buf_init (&big);
  /* The squares take 2537 digits and 500 separators, so len ends at 3037 and doubling from 16
     stops at 4096. */
  for (int i = 0; i < 500; i++)
    rp_buf_printf (&big, "%d%c", i * i, i % 10 == 9 ? '\n' : ' ');
  printf ("built %zu bytes, capacity %zu, hash %08x\n", big.len, big.cap, (unsigned) rp_hash (big.data));
  h = rp_mix (h, (long) big.len);
  rp_buf_free (&big);
  return h;
}

RP_PART (strbuf_part, "text", text_part, 3);

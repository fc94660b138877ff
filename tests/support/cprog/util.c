/* Memory, string buffers, interned names and a stable merge sort.  */
#include "mica.h"

/* Gives the interpreter its memory, text building, interned names and sorting. Allocation ends the
   process on failure, so the callers here use the returned pointer unchecked. String buffers grow
   by doubling and hand their memory over at the end. Interning hashes a spelling into chained
   buckets held in file-level state, which the first lookup creates. */
void *
mica_alloc (mica_size n)
{
  void *p = calloc (1, n ? n : 1);
  if (!p)
    {
      puts ("mica: out of memory");
      exit (2);
    }
  return p;
}

/* Unlike mica_alloc, the bytes gained by growing are not zeroed, so callers must fill them before
   reading. A null p starts a fresh block, as realloc does. */
void *
mica_grow (void *p, mica_size n)
{
  void *q = realloc (p, n ? n : 1);
  if (!q)
    {
      puts ("mica: out of memory");
      exit (2);
    }
  return q;
}

char *
mica_strndup (const char *s, mica_size n)
{
  char *d = mica_alloc (n + 1);
  memcpy (d, s, n);
  d[n] = 0;
  return d;
}

char *
mica_strdup (const char *s)
{
  return mica_strndup (s, strlen (s));
}

/* FNV-1a: the same answer on every host, which the tests print.  */
unsigned int
mica_hash_bytes (const char *s, mica_size n)
{
  unsigned int h = 2166136261u;
  for (mica_size i = 0; i < n; i++)
    {
      h ^= (unsigned char) s[i];
      h *= 16777619u;
    }
  return h;
}

void
sb_init (mica_strbuf *sb)
{
  sb->cap = 64;
  sb->len = 0;
  sb->data = mica_alloc (sb->cap);
}

static void
sb_reserve (mica_strbuf *sb, mica_size extra)
{
  if (sb->len + extra + 1 <= sb->cap)
    return;
  /* A buffer emptied by sb_take has cap 0, and doubling zero would never end, hence the restart at
     64. With cap 64, len 60 and extra 100, the need is 161 and cap goes 64, 128, 256. */
  mica_size cap = sb->cap ? sb->cap : 64;
  while (cap < sb->len + extra + 1)
    cap *= 2;
  sb->data = mica_grow (sb->data, cap);
  sb->cap = cap;
}

void
sb_putc (mica_strbuf *sb, int c)
{
  sb_reserve (sb, 1);
  sb->data[sb->len++] = (char) c;
  sb->data[sb->len] = 0;
}

void
sb_putn (mica_strbuf *sb, const char *s, mica_size n)
{
  sb_reserve (sb, n);
  memcpy (sb->data + sb->len, s, n);
  sb->len += n;
  sb->data[sb->len] = 0;
}

void
sb_puts (mica_strbuf *sb, const char *s)
{
  sb_putn (sb, s, strlen (s));
}

void
sb_printf (mica_strbuf *sb, const char *fmt, ...)
{
  char small[128];
  mica_va_list ap;
  mica_va_start (ap, fmt);
  int n = vsnprintf (small, sizeof small, fmt, ap);
  mica_va_end (ap);
  if (n < 0)
    return;
  /* n leaves out the terminator, so 127 characters still fit in small, while 128 take the longer
     path that formats again straight into the buffer. */
  if ((mica_size) n < sizeof small)
    {
      sb_putn (sb, small, (mica_size) n);
      return;
    }
  sb_reserve (sb, (mica_size) n);
  mica_va_start (ap, fmt);
  vsnprintf (sb->data + sb->len, (mica_size) n + 1, fmt, ap);
  mica_va_end (ap);
  sb->len += (mica_size) n;
}

/* Hands the buffer to the caller, who must free it, and leaves sb empty but usable. */
char *
sb_take (mica_strbuf *sb)
{
  char *d = sb->data;
  sb->data = MICA_NULL;
  sb->len = sb->cap = 0;
  return d;
}

/* Interned names: one record per distinct spelling, so the evaluator
   compares names by pointer.  */
static mica_sym **sym_table;
static unsigned int sym_buckets;
static int sym_total;

static void
sym_rehash (void)
{
  /* The count stays a power of two, so that hash & (nb - 1) can pick the bucket. */
  unsigned int nb = sym_buckets ? sym_buckets * 2 : 64;
  mica_sym **nt = mica_alloc (nb * sizeof *nt);
  for (unsigned int i = 0; i < sym_buckets; i++)
    {
      mica_sym *s = sym_table[i];
      while (s)
        {
          mica_sym *next = s->next;
          unsigned int b = s->hash & (nb - 1);
          s->next = nt[b];
          nt[b] = s;
          s = next;
        }
    }
  free (sym_table);
  sym_table = nt;
  sym_buckets = nb;
}

mica_sym *
sym_intern (const char *name, mica_size len)
{
  /* Growing comes before b is computed, since b depends on the bucket count. The first call makes
     the table, as both counts are 0; with 64 names stored, the next call doubles it to 128. */
  if (sym_total >= (int) sym_buckets)
    sym_rehash ();
  unsigned int h = mica_hash_bytes (name, len);
  unsigned int b = h & (sym_buckets - 1);
  for (mica_sym *s = sym_table[b]; s; s = s->next)
    if (s->hash == h && strlen (s->name) == len && memcmp (s->name, name, len) == 0)
      return s;
  mica_sym *s = mica_alloc (sizeof *s);
  s->name = mica_strndup (name, len);
  s->hash = h;
  s->id = sym_total++;
  s->next = sym_table[b];
  sym_table[b] = s;
  return s;
}

int
sym_count (void)
{
  return sym_total;
}

/* Bottom-up merge sort: stable, so equal keys keep their order on every
   host (the C library's qsort need not be).  */
void
mica_sort (void *base, int n, mica_size size, mica_cmp_fn cmp, void *ctx)
{
  if (n < 2)
    return;
  char *a = base;
  char *tmp = mica_alloc ((mica_size) n * size);
  /* Each pass merges neighbouring sorted runs of width items. With n = 5 the widths are 1, 2 and
     4; in the last pass lo = 0, mid = 4 and hi = 5, so the short tail run is merged too. */
  for (int width = 1; width < n; width *= 2)
    {
      for (int lo = 0; lo < n; lo += 2 * width)
        {
          int mid = lo + width < n ? lo + width : n;
          int hi = lo + 2 * width < n ? lo + 2 * width : n;
          int i = lo, j = mid, k = lo;
          while (i < mid && j < hi)
            {
              /* Only a strictly smaller right item goes first; on a tie the left one is taken,
                 which keeps the sort stable. */
              if (cmp (a + (mica_size) j * size, a + (mica_size) i * size, ctx) < 0)
                memcpy (tmp + (mica_size) k++ * size, a + (mica_size) j++ * size, size);
              else
                memcpy (tmp + (mica_size) k++ * size, a + (mica_size) i++ * size, size);
            }
          while (i < mid)
            memcpy (tmp + (mica_size) k++ * size, a + (mica_size) i++ * size, size);
          while (j < hi)
            memcpy (tmp + (mica_size) k++ * size, a + (mica_size) j++ * size, size);
        }
      memcpy (a, tmp, (mica_size) n * size);
    }
  free (tmp);
}

/* The driver: runs each part in turn and prints its lines, each part's
   checksum and the total. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp32.h"

/* Runs the parts from a table and gathers two levels of FNV-1a hashes. Every line printed through
   rp_line is hashed into total, and main then mixes in the checksum each part returns, so total
   depends on the text, the values and their order. */
static uint32_t total = 2166136261u;
static int parts;

uint32_t
rp_mix (uint32_t h, uint64_t v)
{
  for (int i = 0; i < 8; i++)
    {
      /* Bytes are taken from the low end by shifting, so the hash does not depend on the machine's
         byte order. */
      h ^= (uint32_t) (v & 0xff);
      h *= 16777619u;
      v >>= 8;
    }
  return h;
}

uint32_t
rp_hash_text (const char *s)
{
  uint32_t h = 2166136261u;
  for (const unsigned char *p = (const unsigned char *) s; *p; p++)
    {
      h ^= *p;
      h *= 16777619u;
    }
  return h;
}

void
rp_part (const char *name)
{
  printf ("== %s\n", name);
  parts++;
}

void
rp_line (const char *fmt, ...)
{
  /* Longer lines are cut to 511 characters, and the hash covers just what was printed. */
  char buf[512];
  va_list ap;
  va_start (ap, fmt);
  vsnprintf (buf, sizeof buf, fmt, ap);
  va_end (ap);
  fputs ("  ", stdout);
  fputs (buf, stdout);
  fputc ('\n', stdout);
  total = rp_mix (total, rp_hash_text (buf));
}

struct part
{
  const char *name;
  uint32_t (*run) (void);
};

static const struct part all_parts[] = {
  { "arithmetic", rp_arith },   { "conversions", rp_convert }, { "interpreter", rp_interp },
  { "text", rp_text },          { "records", rp_records },     { "thread-local", rp_tls },
  { "generated", rp_generated },
};

int
main (int argc, char **argv)
{
  /* An optional argument picks one part by its exact name; an unknown name runs none. */
  const char *only = argc > 1 ? argv[1] : NULL;
  for (size_t i = 0; i < sizeof all_parts / sizeof all_parts[0]; i++)
    {
      if (only != NULL && strcmp (only, all_parts[i].name) != 0)
        continue;
      rp_part (all_parts[i].name);
      uint32_t sum = all_parts[i].run ();
      printf ("  checksum %08" PRIx32 "\n", sum);
      total = rp_mix (total, sum);
      fflush (stdout);
    }
  printf ("library %s, %d parts, total %08" PRIx32 "\n", rp_lib_name (), parts, total);
  return 0;
}

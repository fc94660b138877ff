/* Pointers to the C library's functions kept in initialised data: each
   needs the function's address (in ELFv1 its descriptor) written into the
   data, by the linker or by the loader.  */
#define _GNU_SOURCE
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rp.h"

int (*gp) (const char *) = puts;
static int (*const sgp) (const char *) = puts;
static size_t (*length_of) (const char *) = strlen;
static int (*compare) (const char *, const char *) = strcmp;
static char *(*lookup) (const char *) = &getenv;

struct libc_entry
{
  const char *name;
  long (*convert) (const char *, char **, int);
};

static const struct libc_entry converters[] = {
  { "strtol", strtol },
  { "strtoll", (long (*) (const char *, char **, int)) strtoll },
};

static char *(*const env_table[]) (const char *) = { &getenv, getenv, &secure_getenv };
static int (*const char_classes[]) (int) = { isalpha, isdigit, isspace, ispunct, isupper, islower, isxdigit };
static const char *const class_names[] = { "alpha", "digit", "space", "punct", "upper", "lower", "xdigit" };
static int (*const case_maps[]) (int) = { toupper, tolower };
static void *(*const allocators[]) (size_t) = { malloc };
static void (*const releasers[]) (void *) = { free };
static int (*const printers[]) (const char *, ...) = { printf };
static const struct
{
  void *(*copy) (void *, const void *, size_t);
  void *(*fill) (void *, int, size_t);
  int (*cmp) (const void *, const void *, size_t);
} memory_ops = { memcpy, memset, memcmp };

static int
libc_part (void)
{
  int h = 0;
  gp ("puts through a pointer in data");
  sgp ("and through a constant one");
  printf ("strlen via pointer: %zu, strcmp: %d\n", length_of ("seventeen letters"),
          compare ("abc", "abd") < 0 ? -1 : 1);
  setenv ("RP_SETTING", "on", 1);
  for (size_t i = 0; i < sizeof env_table / sizeof env_table[0]; i++)
    {
      const char *v = env_table[i] ("RP_SETTING");
      const char *w = env_table[i] ("RP_NEVER_SET_ANYWHERE");
      printf ("getenv[%zu]: %s %s\n", i, v ? v : "(null)", w ? w : "(null)");
    }
  printf ("lookup: %s\n", lookup ("RP_SETTING"));
  for (size_t i = 0; i < sizeof converters / sizeof converters[0]; i++)
    {
      char *end;
      long v = converters[i].convert ("  -0x7fff rest", &end, 0);
      printf ("%s: %ld, rest '%s'\n", converters[i].name, v, end);
      h = rp_mix (h, v);
    }
  const char *sample = "Hello, World 42!";
  for (size_t c = 0; c < sizeof char_classes / sizeof char_classes[0]; c++)
    {
      int n = 0;
      for (const char *p = sample; *p; p++)
        n += char_classes[c] ((unsigned char) *p) != 0;
      printf ("%-6s %d\n", class_names[c], n);
      h = rp_mix (h, n);
    }
  char up[32], down[32];
  for (size_t i = 0; i <= strlen (sample); i++)
    {
      up[i] = (char) case_maps[0] ((unsigned char) sample[i]);
      down[i] = (char) case_maps[1] ((unsigned char) sample[i]);
    }
  printers[0] ("%s / %s\n", up, down);
  char *block = allocators[0] (64);
  memory_ops.fill (block, 'x', 63);
  block[63] = 0;
  memory_ops.copy (block + 10, "copied", 6);
  printf ("%s %d\n", block, memory_ops.cmp (block, "xxxxxxxxxxcopied", 16));
  releasers[0] (block);
  return rp_mix (h, (long) strlen (up));
}

RP_PART (libc_part_record, "libc", libc_part, 9);

/* The realistic C test program: runs every registered part, then one part
   found by name, and reports from handlers registered with atexit.  */
#include <stdio.h>
#include <stdlib.h>

#include "rp.h"

/* The program's own definition; the shared library has one too.  */
const char *
rp_hook_name (void)
{
  return "program";
}

static int final_checksum;

static void
report_first (void)
{
  printf ("atexit: checksum %d\n", final_checksum);
}

static void
report_second (void)
{
  printf ("atexit: %zu parts were registered\n", rp_part_count ());
}

static void
report_third (void)
{
  printf ("atexit: hook is the %s's\n", rp_hook_name ());
}

static void (*const exit_handlers[]) (void) = { report_first, report_second, report_third };

int
main (int argc, char **argv)
{
  (void) argv;
  printf ("realistic C program, %d argument(s)\n", argc - 1);
  for (size_t i = 0; i < sizeof exit_handlers / sizeof exit_handlers[0]; i++)
    if (atexit (exit_handlers[i]) != 0)
      return 1;
  final_checksum = rp_run_parts (NULL);
  printf ("all parts: checksum %d\n", final_checksum);
  int again = rp_run_parts ("calc");
  int missing = rp_run_parts ("no-such-part");
  printf ("calc again: %d, missing: %d\n", again, missing);
  return 0;
}

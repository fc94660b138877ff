/* The other half of events.c's tentative definitions, and the strong
   definition that replaces its weak one.  */
#include "rp.h"

int rp_event_total;
long rp_event_log[16];

const char *
rp_event_flavour (void)
{
  return "strong override";
}

long
rp_common_check (void)
{
  long s = 0;
  for (int i = 0; i < 16; i++)
    s = s * 3 + rp_event_log[i] % 1000;
  return s;
}

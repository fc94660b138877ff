/* The library's thread-local data: exported variables that the program
   reads and writes directly, and a static block reached only from here. */
#include <stdio.h>
#include <string.h>

#include "rp32.h"

__thread int32_t rp_lib_tls_counter = 100;
__thread char rp_lib_tls_name[16] = "main";
static __thread int32_t local_block[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
static __thread int32_t local_calls;

int32_t
rp_lib_tls_bump (int32_t by)
{
  local_calls++;
  rp_lib_tls_counter += by;
  return rp_lib_tls_counter;
}

int32_t
rp_lib_tls_local_sum (int32_t n)
{
  local_calls++;
  for (int i = 0; i < 8; i++)
    local_block[i] += n * i;
  int32_t s = 0;
  for (int i = 0; i < 8; i++)
    s += local_block[i];
  return s;
}

const char *
rp_lib_tls_tag (void)
{
  static __thread char tag[40];
  snprintf (tag, sizeof tag, "%s/%d/%d", rp_lib_tls_name, (int) rp_lib_tls_counter, (int) local_calls);
  return tag;
}

/* The library's own rp_hook_name, only in the shared library: the program
   defines one too, and the program's is the one every call reaches.  */
#include "rp.h"

const char *
rp_hook_name (void)
{
  return "library";
}

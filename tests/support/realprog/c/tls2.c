/* Thread-local variables of another file, reached from here.  */
#include "rp.h"

static __thread int calls = 100;

long
rp_tls_other_file (void)
{
  calls++;
  return rp_tls_counter % 50 + calls - 100 + (rp_tls_name[0] == 'w' ? 10 : 0);
}

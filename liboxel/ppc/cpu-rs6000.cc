// The RS6000 machine descriptions: 4 models of architecture 17. The
// default RS/6000 combines with every PowerPC machine.
#include "oxel-internal.h"

const oxel_cpu_info oxel_rs6000_machines[4] = {
  {32, 32, 8, OXEL_ARCH_RS6000, 6000, "rs6000", "rs6000:6000", 3, true, oxel_rs6000_compatible,
   oxel_default_scan, oxel_default_fill, &oxel_rs6000_machines[1], 0},
  {32, 32, 8, OXEL_ARCH_RS6000, 6001, "rs6000", "rs6000:rs1", 3, false, oxel_rs6000_compatible,
   oxel_default_scan, oxel_default_fill, &oxel_rs6000_machines[2], 0},
  {32, 32, 8, OXEL_ARCH_RS6000, 6003, "rs6000", "rs6000:rsc", 3, false, oxel_rs6000_compatible,
   oxel_default_scan, oxel_default_fill, &oxel_rs6000_machines[3], 0},
  {32, 32, 8, OXEL_ARCH_RS6000, 6002, "rs6000", "rs6000:rs2", 3, false, oxel_rs6000_compatible,
   oxel_default_scan, oxel_default_fill, nullptr, 0},
};

const oxel_cpu_info *
oxel_rs6000_compatible (const oxel_cpu_info *d, const oxel_cpu_info *other)
{
  // Called through a record of the other family: a fault of the caller,
  // reported, and the rules below still answer.
  if (d->architecture != OXEL_ARCH_RS6000)
    _oxel_report_assertion ("cpu-rs6000", __LINE__);
  if (other->architecture == OXEL_ARCH_POWERPC)
    return d->machine == 6000 ? other : nullptr;
  if (other->architecture == OXEL_ARCH_RS6000)
    return oxel_arch_compatible_same_word (d, other);
  return nullptr;
}

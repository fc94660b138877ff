// The PowerPC machine descriptions: 22 models of architecture 16, the 64-bit
// common model being the family default.
#include "oxel-internal.h"

#include <cstring>

namespace
{
// Sizes both the table and the public array. Raising it without adding a matching describe call
// leaves a zeroed last record, which the record before it would still link to.
constexpr int count = 22;

struct model
{
  uint64_t machine;
  const char *name;
  int word_bits;
  int address_bits;
  bool is_default;
};

// Row order is list order, since each record links to the row after it.
constexpr model models[count] = {
  {64, "powerpc:common64", 64, 64, true},
  {32, "powerpc:common", 32, 32, false},
  {603, "powerpc:603", 32, 32, false},
  {6031, "powerpc:EC603e", 32, 32, false},
  {604, "powerpc:604", 32, 32, false},
  {403, "powerpc:403", 32, 32, false},
  {601, "powerpc:601", 32, 32, false},
  {620, "powerpc:620", 64, 64, false},
  {630, "powerpc:630", 64, 64, false},
  {35, "powerpc:a35", 64, 64, false},
  {642, "powerpc:rs64ii", 64, 64, false},
  {643, "powerpc:rs64iii", 64, 64, false},
  {7400, "powerpc:7400", 32, 32, false},
  {500, "powerpc:e500", 32, 32, false},
  {5001, "powerpc:e500mc", 32, 32, false},
  {5005, "powerpc:e500mc64", 64, 64, false},
  {860, "powerpc:MPC8XX", 32, 32, false},
  {750, "powerpc:750", 32, 32, false},
  {83, "powerpc:titan", 32, 32, false},
  {84, "powerpc:vle", 16, 32, false},
  {5006, "powerpc:e5500", 64, 64, false},
  {5007, "powerpc:e6500", 64, 64, false},
};

// Must equal the machine number of the "powerpc:vle" row, because the choice of fill and the
// compatibility rules both test for it.
constexpr uint64_t vle_machine = 84;

constexpr oxel_cpu_info
describe (int i)
{
  const model &m = models[i];
  // VLE takes the default fill because the word 0x60000000 is a nop only in the classic encoding.
  // The link stops at the last row: index 20 points to record 21, and index 21 gets null.
  return {
    m.word_bits, m.address_bits, 8, OXEL_ARCH_POWERPC, m.machine, "powerpc", m.name, 3, m.is_default,
    oxel_powerpc_compatible, oxel_default_scan,
    m.machine == vle_machine ? oxel_default_fill : oxel_powerpc_fill,
    i + 1 < count ? &oxel_powerpc_machines[i + 1] : nullptr, 0,
  };
}

}

// Defined element by element so the list links through the array.
const oxel_cpu_info oxel_powerpc_machines[count] = {
  describe (0), describe (1), describe (2), describe (3), describe (4), describe (5), describe (6),
  describe (7), describe (8), describe (9), describe (10), describe (11), describe (12), describe (13),
  describe (14), describe (15), describe (16), describe (17), describe (18), describe (19), describe (20),
  describe (21),
};

// Null means either a zero count or a failed allocation. Otherwise the buffer is left for the
// caller to release.
void *
oxel_powerpc_fill (oxel_size_type count_bytes, bool big_endian, bool for_code)
{
  if (count_bytes == 0)
    return nullptr;
  auto *buffer = static_cast<oxel_byte *> (oxel_heap_alloc (count_bytes));
  if (buffer == nullptr)
    return nullptr;
  // Nops go in only when they fill the whole count: 8 code bytes become two nops, but 6 become six
  // zeros.
  if (for_code && count_bytes % 4 == 0)
    for (oxel_size_type i = 0; i < count_bytes; i += 4)
      {
        // nop (ori 0,0,0)
        if (big_endian)
          oxel_store_be32 (0x60000000, buffer + i);
        else
          oxel_store_le32 (0x60000000, buffer + i);
      }
  else
    memset (buffer, 0, count_bytes);
  return buffer;
}

const oxel_cpu_info *
oxel_powerpc_compatible (const oxel_cpu_info *d, const oxel_cpu_info *other)
{
  // Called through a record of the other family: a fault of the caller,
  // reported, and the rules below still answer.
  if (d->architecture != OXEL_ARCH_POWERPC)
    _oxel_report_assertion ("cpu-powerpc", __LINE__);
  // Mirrors oxel_rs6000_compatible, so the PowerPC record wins whichever side asks; machine 6001
  // gets null.
  if (other->architecture == OXEL_ARCH_RS6000)
    return other->machine == 6000 ? d : nullptr;
  if (other->architecture != OXEL_ARCH_POWERPC)
    return nullptr;
  // VLE has 16-bit words, so it is paired with 32-bit models here, before the same-word rule. VLE
  // wins in either argument order.
  if (d->machine == vle_machine && other->word_bits == 32)
    return d;
  if (other->machine == vle_machine && d->word_bits == 32)
    return other;
  // VLE against itself also ends here, as neither side has 32-bit words.
  return oxel_arch_compatible_same_word (d, other);
}

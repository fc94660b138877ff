// Output relocations: the sort by offset that relocatable and emitted
// relocation sections get once every entry is written. Inputs arrive mostly
// in order, often as runs from one input, so an ordered table is seen in one
// pass and left alone; any other order is sorted stably in n log n, so that
// reversed or interleaved inputs never cost a quadratic pass.
#include "elflink/output-relocs.h"
#include "oxel-internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
uint64_t
read_offset (const oxel_byte *p, unsigned size, bool big_endian)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= (uint64_t) p[big_endian ? i : size - 1 - i] << (8 * (size - 1 - i));
  return v;
}
} // namespace

bool
_oxel_elf_sort_relocs_by_offset (oxel_byte *entries, size_t count, unsigned entry_size, unsigned offset_size,
                                 bool big_endian)
{
  if ((offset_size != 4 && offset_size != 8) || entry_size < offset_size || entry_size > 24)
    OXEL_ABORT ();
  bool ordered = true;
  for (size_t i = 1; i < count && ordered; ++i)
    ordered = read_offset (entries + (i - 1) * entry_size, offset_size, big_endian)
              <= read_offset (entries + i * entry_size, offset_size, big_endian);
  if (ordered)
    return true;
  struct key
  {
    uint64_t offset;
    size_t index;
  };
  std::vector<key> keys;
  try
    {
      keys.reserve (count);
    }
  catch (const std::bad_alloc &)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  for (size_t i = 0; i < count; ++i)
    keys.push_back ({read_offset (entries + i * entry_size, offset_size, big_endian), i});
  std::stable_sort (keys.begin (), keys.end (), [] (const key &a, const key &b) { return a.offset < b.offset; });
  std::unique_ptr<oxel_byte, decltype (&free)> sorted (static_cast<oxel_byte *> (malloc (count * entry_size)), free);
  if (sorted == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  for (size_t i = 0; i < count; ++i)
    memcpy (sorted.get () + i * entry_size, entries + keys[i].index * entry_size, entry_size);
  memcpy (entries, sorted.get (), count * entry_size);
  return true;
}

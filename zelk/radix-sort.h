// A stable sort of records by a 64-bit key for the listing's and the cross
// references' big sorts, whose keys (addresses, entry addresses) differ
// only in a few of their bits: a few passes that each count and then move
// the records by 11 bits of the key cost less than a comparison sort's
// many rounds of unpredictable comparisons.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// Sorts [FIRST, FIRST + COUNT) by KEY (record) as std::stable_sort would by
// KEY (a) < KEY (b), with ROOM for COUNT records to work in (its contents
// are left undefined). Returns false, and leaves the records as they were,
// when they are too few for the passes that their keys need to pay: the
// caller then sorts another way.
template <typename T, typename Key>
bool
stable_radix_sort (T *first, size_t count, T *room, Key key)
{
  static_assert (std::is_trivially_copyable_v<T>);
  if (count < 2)
    return true;
  // The bits in which some key differs from the first.
  uint64_t first_key = key (first[0]), differ = 0;
  for (size_t i = 1; i < count; i++)
    differ |= key (first[i]) ^ first_key;
  if (differ == 0)
    return true;
  // A pass costs about what sorting a few hundred records by comparison
  // does.
  constexpr int digit_bits = 11;
  constexpr size_t digits = size_t (1) << digit_bits, records_per_pass = 256;
  int low = __builtin_ctzll (differ), high = 64 - __builtin_clzll (differ);
  int passes = (high - low + digit_bits - 1) / digit_bits;
  if (count < records_per_pass * (size_t) passes)
    return false;
  T *from = first, *to = room;
  for (int pass = 0; pass < passes; pass++)
    {
      int shift = low + pass * digit_bits;
      size_t place[digits] = {};
      for (size_t i = 0; i < count; i++)
        place[(key (from[i]) >> shift) & (digits - 1)]++;
      size_t total = 0;
      for (size_t d = 0; d < digits; d++)
        {
          size_t n = place[d];
          place[d] = total;
          total += n;
        }
      for (size_t i = 0; i < count; i++)
        to[place[(key (from[i]) >> shift) & (digits - 1)]++] = from[i];
      std::swap (from, to);
    }
  if (from != first)
    memcpy (static_cast<void *> (first), from, count * sizeof (T));
  return true;
}

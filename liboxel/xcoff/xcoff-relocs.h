// The XCOFF relocation kinds, their lookups and their overflow rules.
#pragma once

#include "xcoff.h"

#include <algorithm>

extern const reloc_howto_type *const xcoff_howto_table;
extern const reloc_howto_type *const xcoff64_howto_table;

// The kind of an entry read from a file of the given width, or null when
// its type is out of range or its size byte disagrees with the kind.
[[nodiscard]] const reloc_howto_type *xcoff_rtype2howto (bool is64, const internal_reloc *rel);

// Whether X, stored into a field that holds V, overflows the kind H on a
// machine of ADDRESS_BITS.
typedef bool (*xcoff_overflow_check) (unsigned address_bits, uint64_t v, uint64_t x, const reloc_howto_type *h);
bool xcoff_overflow_dont (unsigned, uint64_t, uint64_t, const reloc_howto_type *);
bool xcoff_overflow_bitfield (unsigned, uint64_t, uint64_t, const reloc_howto_type *);
bool xcoff_overflow_signed (unsigned, uint64_t, uint64_t, const reloc_howto_type *);
bool xcoff_overflow_unsigned (unsigned, uint64_t, uint64_t, const reloc_howto_type *);
// Indexed by the kind's overflow rule.
extern const xcoff_overflow_check xcoff_overflow_table[4];

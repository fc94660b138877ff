// The relocation entries of a link's output after the back end has applied
// them.
#pragma once

#include <cstddef>

#include "oxel.h"

// Sorts COUNT external entries of ENTRY_SIZE bytes by their leading
// OFFSET_SIZE-byte offset, stably and in place; false when no room for the
// sort could be had. Entries already in order stay byte for byte as they are.
[[nodiscard]] bool _oxel_elf_sort_relocs_by_offset (oxel_byte *entries, size_t count, unsigned entry_size,
                                                    unsigned offset_size, bool big_endian);

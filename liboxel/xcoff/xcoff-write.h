// What the object writer and the symbol writer of an XCOFF file share
// while the file is being written.
#pragma once

#include "xcoff.h"

#include <unordered_map>

// The symbol writer's state: the entry index of every symbol written,
// the strings, the entries written so far and the names put in ".debug".
struct coff_write_state
{
  std::unordered_map<const asymbol *, uint32_t> written;
  oxel_strtab_hash *strings = nullptr;
  uint64_t entries = 0;
  asection *debug_section = nullptr;
  bool debug_looked_up = false;
  uint64_t debug_size = 0;
};


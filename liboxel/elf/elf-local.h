// Small helpers shared by the ELF reader, layout and writer sources. They
// stay out of backend.h, which the target back ends include too.
#pragma once

#include "elf/backend.h"

#include <cstring>

namespace oxel_elf_local
{
// The sh_name of a header whose name the writer enters in .shstrtab.
inline constexpr uint32_t deferred_name = 0xffffffff;

// The sh_offset the layout gives a header the writer places after the rest.
inline constexpr uint64_t placed_later = ~(uint64_t) 0;

// The lowest bit set in V, or 0 when V is 0.
inline uint64_t
lowest_set_bit (uint64_t v)
{
  return v & (~v + 1);
}

// VALUE rounded up to a multiple of the power of two ALIGN; the largest
// value when rounding would wrap.
inline uint64_t
align_up (uint64_t value, uint64_t align)
{
  if (align <= 1)
    return value;
  uint64_t mask = align - 1;
  if (value > ~(uint64_t) 0 - mask)
    return ~(uint64_t) 0;
  return (value + mask) & ~mask;
}

// .ctf and its .ctf.* relatives.
inline bool
is_ctf_name (const char *name)
{
  return strncmp (name, ".ctf", 4) == 0 && (name[4] == '\0' || name[4] == '.');
}

// Whether FILE's back end widens 32-bit addresses by sign.
inline bool
sign_extends (const oxel *file)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  return record != nullptr && elf_has_feature (record, ELF_FEATURE_ADDRESSES_SIGN_EXTENDED);
}

// The writer's state of the output FILE.
inline elf_output_data *
output_of (oxel *file)
{
  return oxel_elf_object_data (file)->output;
}

// A section whose output section is the absolute section because the copier
// or the linker dropped it.
inline bool
section_discarded (const asection *s)
{
  return s != &oxel_abs_section && s->output_section == &oxel_abs_section && s->info_kind != SEC_INFO_MERGE
         && s->info_kind != SEC_INFO_JUST_SYMBOLS;
}

// The name of a segment type both the copier and the layout know, or null.
inline const char *
known_segment_type_name (uint64_t type)
{
  static const char *const names[] = {"NULL", "LOAD", "DYNAMIC", "INTERP", "NOTE", "SHLIB", "PHDR", "TLS"};
  if (type < 8)
    return names[type];
  switch (type)
    {
    case PT_GNU_EH_FRAME:
      return "EH_FRAME";
    case PT_GNU_STACK:
      return "STACK";
    case PT_GNU_RELRO:
      return "RELRO";
    case PT_GNU_SFRAME:
      return "SFRAME";
    default:
      return nullptr;
    }
}
}

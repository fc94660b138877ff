// The TOC base of a 64-bit PowerPC output.
//
// Code addresses its TOC through r2 with signed 16-bit (or, with addis, 32-
// bit) displacements, so r2 points 0x8000 bytes past the TOC base: one
// pointer then covers 64 KiB of TOC data. The base is the start of the TOC
// data the linker gathered, ".got" first; lacking that, the small-data or
// read-only sections stand in.
#include "ppc/ppc-elf.h"

namespace
{
constexpr const char *toc_section_names[] = {".got", ".toc", ".tocbss", ".plt"};

// The first section whose flags under MASK are exactly WANTED.
asection *
first_with_flags (oxel *output, flagword mask, flagword wanted)
{
  for (asection *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & mask) == wanted)
      return s;
  return nullptr;
}
}

oxel_vma
ppc64_elf_choose_toc_base (oxel *output)
{
  asection *section = nullptr;
  for (const char *name : toc_section_names)
    {
      section = oxel_lookup_section (output, name);
      if (section != nullptr && (section->flags & EXCLUDE) == 0)
        break;
      section = nullptr;
    }
  // Without TOC sections: small data, then read-only data, then anything
  // allocated.
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | SMALL_DATA | READONLY | EXCLUDE, ALLOC | SMALL_DATA);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | SMALL_DATA | EXCLUDE, ALLOC | SMALL_DATA);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | READONLY | EXCLUDE, ALLOC);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | EXCLUDE, ALLOC);

  oxel_vma base = 0;
  if (section != nullptr)
    base = section->vma + section->offset_in_output;
  base &= ~oxel_vma (0xff);
  ppc_elf_set_gp (output, base);
  return base;
}

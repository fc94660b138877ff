// Converters of the symbol-versioning records between their external form
// (the same in both ELF classes, header byte order) and their host form.
#include "elf/backend.h"

namespace
{
const oxel_byte *
at (const void *base, unsigned offset)
{
  return static_cast<const oxel_byte *> (base) + offset;
}

oxel_byte *
at (void *base, unsigned offset)
{
  return static_cast<oxel_byte *> (base) + offset;
}
}

void
_oxel_elf_get_verdef (oxel *file, const void *source, Elf_Internal_VersionDef *destination)
{
  destination->vd_version = (uint16_t) oxel_get_h16 (file, at (source, 0));
  destination->vd_flags = (uint16_t) oxel_get_h16 (file, at (source, 2));
  destination->vd_ndx = (uint16_t) oxel_get_h16 (file, at (source, 4));
  destination->vd_cnt = (uint16_t) oxel_get_h16 (file, at (source, 6));
  destination->vd_hash = oxel_get_h32 (file, at (source, 8));
  destination->vd_aux = oxel_get_h32 (file, at (source, 12));
  destination->vd_next = oxel_get_h32 (file, at (source, 16));
}

void
_oxel_elf_put_verdef (oxel *file, const Elf_Internal_VersionDef *source, void *destination)
{
  oxel_put_h16 (file, source->vd_version, at (destination, 0));
  oxel_put_h16 (file, source->vd_flags, at (destination, 2));
  oxel_put_h16 (file, source->vd_ndx, at (destination, 4));
  oxel_put_h16 (file, source->vd_cnt, at (destination, 6));
  oxel_put_h32 (file, source->vd_hash, at (destination, 8));
  oxel_put_h32 (file, source->vd_aux, at (destination, 12));
  oxel_put_h32 (file, source->vd_next, at (destination, 16));
}

void
_oxel_elf_get_verdaux (oxel *file, const void *source, Elf_Internal_VersionDefAux *destination)
{
  destination->vda_name = oxel_get_h32 (file, at (source, 0));
  destination->vda_next = oxel_get_h32 (file, at (source, 4));
}

void
_oxel_elf_put_verdaux (oxel *file, const Elf_Internal_VersionDefAux *source, void *destination)
{
  oxel_put_h32 (file, source->vda_name, at (destination, 0));
  oxel_put_h32 (file, source->vda_next, at (destination, 4));
}

void
_oxel_elf_get_verneed (oxel *file, const void *source, Elf_Internal_VersionNeed *destination)
{
  destination->vn_version = (uint16_t) oxel_get_h16 (file, at (source, 0));
  destination->vn_cnt = (uint16_t) oxel_get_h16 (file, at (source, 2));
  destination->vn_file = oxel_get_h32 (file, at (source, 4));
  destination->vn_aux = oxel_get_h32 (file, at (source, 8));
  destination->vn_next = oxel_get_h32 (file, at (source, 12));
}

void
_oxel_elf_put_verneed (oxel *file, const Elf_Internal_VersionNeed *source, void *destination)
{
  oxel_put_h16 (file, source->vn_version, at (destination, 0));
  oxel_put_h16 (file, source->vn_cnt, at (destination, 2));
  oxel_put_h32 (file, source->vn_file, at (destination, 4));
  oxel_put_h32 (file, source->vn_aux, at (destination, 8));
  oxel_put_h32 (file, source->vn_next, at (destination, 12));
}

void
_oxel_elf_get_vernaux (oxel *file, const void *source, Elf_Internal_VersionNeedAux *destination)
{
  destination->vna_hash = oxel_get_h32 (file, at (source, 0));
  destination->vna_flags = (uint16_t) oxel_get_h16 (file, at (source, 4));
  destination->vna_other = (uint16_t) oxel_get_h16 (file, at (source, 6));
  destination->vna_name = oxel_get_h32 (file, at (source, 8));
  destination->vna_next = oxel_get_h32 (file, at (source, 12));
}

void
_oxel_elf_put_vernaux (oxel *file, const Elf_Internal_VersionNeedAux *source, void *destination)
{
  oxel_put_h32 (file, source->vna_hash, at (destination, 0));
  oxel_put_h16 (file, source->vna_flags, at (destination, 4));
  oxel_put_h16 (file, source->vna_other, at (destination, 6));
  oxel_put_h32 (file, source->vna_name, at (destination, 8));
  oxel_put_h32 (file, source->vna_next, at (destination, 12));
}

void
_oxel_elf_get_versym (oxel *file, const void *source, Elf_Internal_VersionSym *destination)
{
  destination->vs_vers = (uint16_t) oxel_get_h16 (file, source);
}

void
_oxel_elf_put_versym (oxel *file, const Elf_Internal_VersionSym *source, void *destination)
{
  oxel_put_h16 (file, source->vs_vers, destination);
}

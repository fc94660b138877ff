// Converters of the symbol-versioning records between their external form
// (the same in both ELF classes, header byte order) and their host form.
// Each record's fields are read and written through the class traits of the
// file's byte order, chosen once per record.
#include "elf/backend.h"

namespace
{
// Where the fields of the external records lie.
struct verdef_offsets
{
  // Four 16-bit fields fill bytes 0 to 7 and three 32-bit fields follow, for 20 bytes in total.
  // The field widths in the converters must agree with these distances.
  static constexpr unsigned vd_version = 0, vd_flags = 2, vd_ndx = 4, vd_cnt = 6, vd_hash = 8, vd_aux = 12,
                            vd_next = 16;
};
struct verdaux_offsets
{
  static constexpr unsigned vda_name = 0, vda_next = 4;
};
struct verneed_offsets
{
  // Two 16-bit fields, then three 32-bit ones, 16 bytes in total.
  static constexpr unsigned vn_version = 0, vn_cnt = 2, vn_file = 4, vn_aux = 8, vn_next = 12;
};
struct vernaux_offsets
{
  // The hash comes first here, so the two 16-bit fields sit at 4 and 6, between 32-bit ones.
  static constexpr unsigned vna_hash = 0, vna_flags = 4, vna_other = 6, vna_name = 8, vna_next = 12;
};

// The last field of each record is four bytes wide, so its offset plus 4 must be the record size
// the readers use for bounds checks: 16 + 4 = 20 for a definition.
static_assert (verdef_offsets::vd_next + 4 == ELF_VERDEF_BYTES);
static_assert (verdaux_offsets::vda_next + 4 == ELF_VERDAUX_BYTES);
static_assert (verneed_offsets::vn_next + 4 == ELF_VERNEED_BYTES);
static_assert (vernaux_offsets::vna_next + 4 == ELF_VERNAUX_BYTES);

// Calls F with the traits of FILE's header byte order (the class does not
// matter: the records are the same in both).
template <typename F>
void
with_byte_order (const oxel *file, F &&f)
{
  // The traits are a template argument, so F is a generic lambda whose type parameter must be
  // given explicitly; that is why the call operator is spelled out.
  if (elf_big_endian (file))
    f.template operator()<elf64be> ();
  else
    f.template operator()<elf64le> ();
}

// Works on byte pointers, so the record needs no particular alignment as far as this step goes.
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

// Fills the seven fields that exist in the file and leaves the host-only members, such as the
// owner, name and links, as they were. The source must hold ELF_VERDEF_BYTES; nothing here checks
// that, so callers do it first.
void
_oxel_elf_get_verdef (oxel *file, const void *source, Elf_Internal_VersionDef *destination)
{
  using O = verdef_offsets;
  with_byte_order (file, [&]<typename T> () {
    destination->vd_version = T::get16 (at (source, O::vd_version));
    destination->vd_flags = T::get16 (at (source, O::vd_flags));
    destination->vd_ndx = T::get16 (at (source, O::vd_ndx));
    destination->vd_cnt = T::get16 (at (source, O::vd_cnt));
    destination->vd_hash = T::get32 (at (source, O::vd_hash));
    destination->vd_aux = T::get32 (at (source, O::vd_aux));
    destination->vd_next = T::get32 (at (source, O::vd_next));
  });
}

// Writes ELF_VERDEF_BYTES at the destination. The pointers of the host record are ignored: vd_aux
// and vd_next go out as stored, so they must already hold the right distances.
void
_oxel_elf_put_verdef (oxel *file, const Elf_Internal_VersionDef *source, void *destination)
{
  using O = verdef_offsets;
  with_byte_order (file, [&]<typename T> () {
    T::put16 (source->vd_version, at (destination, O::vd_version));
    T::put16 (source->vd_flags, at (destination, O::vd_flags));
    T::put16 (source->vd_ndx, at (destination, O::vd_ndx));
    T::put16 (source->vd_cnt, at (destination, O::vd_cnt));
    T::put32 (source->vd_hash, at (destination, O::vd_hash));
    T::put32 (source->vd_aux, at (destination, O::vd_aux));
    T::put32 (source->vd_next, at (destination, O::vd_next));
  });
}

// The name stays an offset here; read_definitions resolves it to text afterwards.
void
_oxel_elf_get_verdaux (oxel *file, const void *source, Elf_Internal_VersionDefAux *destination)
{
  using O = verdaux_offsets;
  with_byte_order (file, [&]<typename T> () {
    destination->vda_name = T::get32 (at (source, O::vda_name));
    destination->vda_next = T::get32 (at (source, O::vda_next));
  });
}

// The next pointer has no effect on the output, which takes its chain from vda_next.
void
_oxel_elf_put_verdaux (oxel *file, const Elf_Internal_VersionDefAux *source, void *destination)
{
  using O = verdaux_offsets;
  with_byte_order (file, [&]<typename T> () {
    T::put32 (source->vda_name, at (destination, O::vda_name));
    T::put32 (source->vda_next, at (destination, O::vda_next));
  });
}

// Leaves file_name, aux and next alone. read_needs relies on that when it links the records itself
// after each call.
void
_oxel_elf_get_verneed (oxel *file, const void *source, Elf_Internal_VersionNeed *destination)
{
  using O = verneed_offsets;
  with_byte_order (file, [&]<typename T> () {
    destination->vn_version = T::get16 (at (source, O::vn_version));
    destination->vn_cnt = T::get16 (at (source, O::vn_cnt));
    destination->vn_file = T::get32 (at (source, O::vn_file));
    destination->vn_aux = T::get32 (at (source, O::vn_aux));
    destination->vn_next = T::get32 (at (source, O::vn_next));
  });
}

// The count is written as stored. A record whose vn_cnt was cut by read_needs goes out with the
// smaller count.
void
_oxel_elf_put_verneed (oxel *file, const Elf_Internal_VersionNeed *source, void *destination)
{
  using O = verneed_offsets;
  with_byte_order (file, [&]<typename T> () {
    T::put16 (source->vn_version, at (destination, O::vn_version));
    T::put16 (source->vn_cnt, at (destination, O::vn_cnt));
    T::put32 (source->vn_file, at (destination, O::vn_file));
    T::put32 (source->vn_aux, at (destination, O::vn_aux));
    T::put32 (source->vn_next, at (destination, O::vn_next));
  });
}

// vna_other receives the full 16 bits without any masking, so a comparison with a masked symbol
// index sees the raw value.
void
_oxel_elf_get_vernaux (oxel *file, const void *source, Elf_Internal_VersionNeedAux *destination)
{
  using O = vernaux_offsets;
  with_byte_order (file, [&]<typename T> () {
    destination->vna_hash = T::get32 (at (source, O::vna_hash));
    destination->vna_flags = T::get16 (at (source, O::vna_flags));
    destination->vna_other = T::get16 (at (source, O::vna_other));
    destination->vna_name = T::get32 (at (source, O::vna_name));
    destination->vna_next = T::get32 (at (source, O::vna_next));
  });
}

// Mirrors the reader field by field; a change of width or order has to be made in both.
void
_oxel_elf_put_vernaux (oxel *file, const Elf_Internal_VersionNeedAux *source, void *destination)
{
  using O = vernaux_offsets;
  with_byte_order (file, [&]<typename T> () {
    T::put32 (source->vna_hash, at (destination, O::vna_hash));
    T::put16 (source->vna_flags, at (destination, O::vna_flags));
    T::put16 (source->vna_other, at (destination, O::vna_other));
    T::put32 (source->vna_name, at (destination, O::vna_name));
    T::put32 (source->vna_next, at (destination, O::vna_next));
  });
}

// The record is one 16-bit value. The hidden bit stays in it, and separating it from the index is
// left to the user of the value.
void
_oxel_elf_get_versym (oxel *file, const void *source, Elf_Internal_VersionSym *destination)
{
  with_byte_order (file, [&]<typename T> () { destination->vs_vers = T::get16 (at (source, 0)); });
}

// Stores two bytes, the hidden bit included.
void
_oxel_elf_put_versym (oxel *file, const Elf_Internal_VersionSym *source, void *destination)
{
  with_byte_order (file, [&]<typename T> () { T::put16 (source->vs_vers, at (destination, 0)); });
}

// The generic ELF back-end records and the four generic ELF vectors. They
// read and write ELF files of any machine and either class, but relocations
// are opaque to them: every relocation gets the placeholder description, so
// it can be read, listed and copied, never applied.
#include "elflink/generic-target.h"

namespace
{
// Relocations of a generic file keep their bytes but lose their type: each
// class has one placeholder description that describes no field.
template <typename C>
struct generic_relocs
{
  static constexpr reloc_howto_type unknown = {0, 0, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0, 0, nullptr, "UNKNOWN"};

  static bool
  to_howto (arelent *entry)
  {
    entry->howto = &unknown;
    return true;
  }
};
}

bool
elf_generic_rela_to_howto (oxel *, arelent *entry, Elf_Internal_Rela *)
{
  return generic_relocs<elf64_class>::to_howto (entry);
}

bool
elf_generic_rel_to_howto (oxel *, arelent *entry, Elf_Internal_Rela *)
{
  return generic_relocs<elf64_class>::to_howto (entry);
}

bool
elf32_generic_rela_to_howto (oxel *, arelent *entry, Elf_Internal_Rela *)
{
  return generic_relocs<elf32_class>::to_howto (entry);
}

bool
elf32_generic_rel_to_howto (oxel *, arelent *entry, Elf_Internal_Rela *)
{
  return generic_relocs<elf32_class>::to_howto (entry);
}

constexpr elf_backend_data oxel_elf64_generic_backend = oxel_elf_generic_record<elf64_class> ();
constexpr elf_backend_data oxel_elf32_generic_backend = oxel_elf_generic_record<elf32_class> ();

constexpr oxel_format_vector oxel_elf64_little_vec
  = oxel_elf_generic_vector<elf64le> ("elf64-little", &oxel_elf64_big_vec, &oxel_elf64_generic_backend);
constexpr oxel_format_vector oxel_elf64_big_vec
  = oxel_elf_generic_vector<elf64be> ("elf64-big", &oxel_elf64_little_vec, &oxel_elf64_generic_backend);
constexpr oxel_format_vector oxel_elf32_little_vec
  = oxel_elf_generic_vector<elf32le> ("elf32-little", &oxel_elf32_big_vec, &oxel_elf32_generic_backend);
constexpr oxel_format_vector oxel_elf32_big_vec
  = oxel_elf_generic_vector<elf32be> ("elf32-big", &oxel_elf32_little_vec, &oxel_elf32_generic_backend);

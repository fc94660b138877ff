// Small defaults that back-end records put in their hook slots.
#include "elf/backend.h"

bool
_oxel_elf_same_target_vector (const oxel_format_vector *input, const oxel_format_vector *output)
{
  return input == output;
}

void
_oxel_elf_pick_no_index_sections (oxel *, oxel_link_info *)
{
  // The generic records never link dynamically, so no output section has
  // to stand in for others in dynamic relocations.
}

int
_oxel_elf_normal_reloc_class (oxel_link_info *, asection *, const Elf_Internal_Rela *)
{
  return 0;
}

unsigned
_oxel_elf_fde_pointer_size (oxel *file, asection *)
{
  return get_elf_backend_data (file)->s->elf_class == ELFCLASS64 ? 8 : 4;
}

bool
_oxel_elf_pcrel_allowed (oxel *, oxel_link_info *, asection *)
{
  return true;
}

bool
_oxel_elf_is_common_definition (const Elf_Internal_Sym *symbol)
{
  return symbol->st_shndx == SHN_COMMON;
}

uint32_t
_oxel_elf_common_section_index (asection *)
{
  return SHN_COMMON;
}

asection *
_oxel_elf_common_section (asection *)
{
  return &oxel_com_section;
}

bool
_oxel_elf_func_type_test (unsigned type)
{
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

unsigned
_oxel_elf_default_got_entry_size (oxel *output)
{
  return get_elf_backend_data (output)->s->address_bits / 8;
}

// What the format-neutral core asks of an ELF file, in the slots of every
// ELF vector: class width, address sign extension, small-data and GP values,
// requested program headers, alternative machine codes, page sizes, group
// key symbols and names, release of mapped contents, files read from a
// process image, and the DWARF version 1 state the file keeps.
#include "elf/backend.h"
#include "elf/elf-local.h"

int
_oxel_elf_class_width (const oxel *file)
{
  return get_elf_backend_data (file)->s->address_bits;
}

int
_oxel_elf_sign_extends_vma (oxel *file)
{
  return oxel_elf_local::sign_extends (file) ? 1 : 0;
}

unsigned
_oxel_elf_gp_size (oxel *file)
{
  const elf_object_data *data = oxel_elf_object_data (file);
  return data != nullptr ? data->gp_size : 0;
}

void
_oxel_elf_set_gp_size (oxel *file, unsigned value)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data != nullptr)
    data->gp_size = value;
}

oxel_vma
_oxel_elf_gp_value (oxel *file)
{
  const elf_object_data *data = oxel_elf_object_data (file);
  return data != nullptr ? data->gp : 0;
}

void
_oxel_elf_set_gp_value (oxel *file, oxel_vma value)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data != nullptr)
    data->gp = value;
}

bool
_oxel_elf_use_alternate_machine_code (oxel *file, int choice)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  elf_object_data *data = oxel_elf_object_data (file);
  if (data == nullptr)
    return false;
  uint32_t code;
  switch (choice)
    {
    case 0:
      code = (uint32_t) record->machine_code;
      break;
    case 1:
      code = record->alt_machine_code_1;
      break;
    case 2:
      code = record->alt_machine_code_2;
      break;
    default:
      return false;
    }
  // An absent alternative is 0; the primary code is written as it is.
  if (code == 0 && choice != 0)
    return false;
  data->file_header.e_machine = code;
  return true;
}

oxel_size_type
_oxel_elf_max_page_size (const oxel_format_vector *vector)
{
  return static_cast<const elf_backend_data *> (vector->format_private)->max_page_size;
}

oxel_size_type
_oxel_elf_common_page_size (const oxel_format_vector *vector)
{
  return static_cast<const elf_backend_data *> (vector->format_private)->common_page_size;
}

// The symbol a group header's sh_info names in the file's symbol table;
// SYMBOLS omits symbol 0.
asymbol *
_oxel_elf_group_key_symbol (asection *group, asymbol **symbols)
{
  const elf_section_data *esd = oxel_elf_section_data (group);
  const elf_object_data *data = oxel_elf_object_data (group->owner);
  if (esd == nullptr || data == nullptr || esd->this_hdr.sh_type != SHT_GROUP || data->symtab_index == 0
      || esd->this_hdr.sh_link != data->symtab_index)
    return nullptr;
  uint64_t count = data->symtab_header.sh_size / get_elf_backend_data (group->owner)->s->symbol_bytes;
  uint64_t index = esd->this_hdr.sh_info;
  if (index == 0 || index >= count)
    return nullptr;
  return symbols[index - 1];
}

const char *
_oxel_elf_section_group_name (const asection *section)
{
  return oxel_elf_group_signature_of (section->owner, section);
}

void
_oxel_elf_unmap_section_contents (oxel *file)
{
  for (asection *section = file->sections; section != nullptr; section = section->next)
    _oxel_elf_link_munmap_section_contents (section);
}

oxel *
_oxel_elf_from_target_memory (oxel *templ, oxel_vma header_address, oxel_size_type size, oxel_vma *load_base,
                              int (*read_memory) (oxel_vma, oxel_byte *, oxel_size_type))
{
  const elf_backend_data *record = get_elf_backend_data (templ);
  if (record->image_from_target_memory == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  return record->image_from_target_memory (templ, header_address, size, load_base, read_memory);
}

void **
_oxel_elf_dwarf1_state (oxel *file)
{
  if ((file->format != OXEL_KIND_OBJECT && file->format != OXEL_KIND_CORE) || file->format_data == nullptr)
    return nullptr;
  return &oxel_elf_object_data (file)->dwarf1_info;
}

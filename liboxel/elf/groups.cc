// Section groups and linked-to sections. Once every header of a file has
// its section, SHF_LINK_ORDER links are resolved to sections and each
// SHT_GROUP section becomes a ring of its members, each knowing its group
// section and the group's signature name.
#include "elf/backend.h"

#include <cstdlib>

namespace
{
// The signature of the group whose header is GROUP: the name of symbol
// sh_info of the symbol table sh_link names. Null on failure.
const char *
group_signature (oxel *file, const Elf_Internal_Shdr *group)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (group->sh_link >= data->section_count || data->section_headers[group->sh_link]->sh_type != SHT_SYMTAB)
    return nullptr;
  if (!oxel_elf_adopt_section_header (file, group->sh_link))
    return nullptr;
  Elf_Internal_Shdr *symtab = data->section_headers[group->sh_link];
  // The signature symbol must be one of the table's.
  const elf_backend_data *record = get_elf_backend_data (file);
  if (group->sh_info >= symtab->sh_size / record->s->symbol_bytes)
    return nullptr;
  Elf_Internal_Sym symbol;
  if (oxel_elf_get_elf_syms (file, symtab, 1, group->sh_info, &symbol, nullptr, nullptr) == nullptr)
    return nullptr;
  if (symbol.st_name == 0)
    {
      // An unnamed section symbol stands for its section's name.
      if (elf_st_type (symbol.st_info) == STT_SECTION && symbol.st_shndx != SHN_UNDEF
          && symbol.st_shndx < data->section_count)
        return oxel_elf_section_string_at (file, data->file_header.e_shstrndx,
                                           data->section_headers[symbol.st_shndx]->sh_name);
      return "";
    }
  if (symbol.st_name > UINT32_MAX)
    return nullptr;
  return oxel_elf_section_string_at (file, symtab->sh_link, (unsigned) symbol.st_name);
}

// Links the members listed in one group section. False when the group is
// unusable; members already linked stay so.
bool
link_group (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_Shdr *header = data->section_headers[index];
  asection *group = header->section;
  if (header->sh_size < 4 || header->sh_size % 4 != 0 || header->sh_entsize != 4 || group == nullptr)
    {
      _oxel_report_error ("%pB: section group entry number %u is corrupt", file, index);
      return false;
    }
  if (header->sh_size == 4)
    return true;

  oxel_byte *contents = nullptr;
  if (!oxel_malloc_and_get_section (file, group, &contents) || contents == nullptr
      || group->size != header->sh_size)
    {
      free (contents);
      _oxel_report_error ("%pB: could not read contents of group [%u]", file, index);
      return false;
    }

  elf_section_data *group_data = oxel_elf_section_data (group);
  const char *signature = nullptr;
  asection *previous = nullptr;
  uint64_t words = header->sh_size / 4;
  for (uint64_t n = words - 1; n >= 1; n--)
    {
      uint32_t member = (uint32_t) file->vector->header_get32 (contents + n * 4);
      if (member == 0 || member >= data->section_count || data->section_headers[member]->sh_type == SHT_GROUP)
        {
          _oxel_report_error ("%pB: invalid entry (%#x) in group [%u]", file, member, index);
          continue;
        }
      Elf_Internal_Shdr *member_header = data->section_headers[member];
      asection *section = member_header->section;
      if (section == nullptr)
        {
          member_header->sh_flags |= SHF_GROUP;
          // Relocations attached to their section have none of their own.
          if (member_header->sh_type != SHT_REL && member_header->sh_type != SHT_RELA)
            {
              const char *name = oxel_elf_section_string_at (file, data->file_header.e_shstrndx,
                                                             member_header->sh_name);
              _oxel_report_error ("%pB: unexpected type (%#x) section `%s' in group [%u]", file,
                                  member_header->sh_type, name != nullptr ? name : "", index);
            }
          continue;
        }
      elf_section_data *member_data = oxel_elf_section_data (section);
      if (member_data->group_section != nullptr && member_data->group_section != group)
        {
          _oxel_report_error ("%pB: invalid entry (%#x) in group [%u]", file, member, index);
          continue;
        }
      member_header->sh_flags |= SHF_GROUP;
      member_data->this_hdr.sh_flags |= SHF_GROUP;
      if (member_data->next_in_group != nullptr)
        continue;
      if (previous == nullptr)
        {
          signature = group_signature (file, header);
          if (signature == nullptr)
            {
              free (contents);
              return false;
            }
          member_data->next_in_group = section;
          group_data->next_in_group = section;
        }
      else
        {
          elf_section_data *previous_data = oxel_elf_section_data (previous);
          member_data->next_in_group = previous_data->next_in_group;
          previous_data->next_in_group = section;
        }
      member_data->group_section = group;
      member_data->group_name = signature;
      previous = section;
    }

  if ((file->vector->header_get32 (contents) & GRP_COMDAT) != 0)
    group->flags |= LINK_ONCE;
  free (contents);
  return true;
}
}

bool
_oxel_elf_resolve_links_and_groups (oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  bool ok = true;
  for (asection *section = file->sections; section != nullptr; section = section->next)
    {
      elf_section_data *esd = oxel_elf_section_data (section);
      if ((esd->this_hdr.sh_flags & SHF_LINK_ORDER) == 0)
        continue;
      uint32_t link = esd->this_hdr.sh_link;
      // A link of 0: the linked section was discarded.
      esd->linked_to = nullptr;
      if (link == 0)
        continue;
      esd->linked_to = oxel_elf_index_to_section (file, link);
      if (esd->linked_to == nullptr)
        {
          _oxel_report_error ("%pB: sh_link [%d] in section `%pA' is incorrect", section->owner, (int) link, section);
          ok = false;
        }
    }

  for (unsigned index = 1; index < data->section_count; index++)
    if (data->section_headers[index]->sh_type == SHT_GROUP && !link_group (file, index))
      ok = false;
  return ok;
}

bool
oxel_elf_section_in_group (oxel *, const asection *section)
{
  const elf_section_data *esd = oxel_elf_section_data (section);
  return esd != nullptr && esd->next_in_group != nullptr;
}

const char *
oxel_elf_group_signature_of (oxel *, const asection *section)
{
  const elf_section_data *esd = oxel_elf_section_data (section);
  if (esd == nullptr || esd->group_section == nullptr)
    return nullptr;
  return esd->group_name;
}

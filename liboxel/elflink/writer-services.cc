// What the ELF writer needs of the link that made its output, reached
// through the generic back-end record's slots so that the writer itself
// knows nothing of link tables.
#include "elflink/eh-frame.h"
#include "elflink/elf-link.h"
#include "elflink/sframe-merge.h"

asection *
_oxel_elf_link_eh_frame_hdr (oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  return table != nullptr && table->eh_frame_hdr_state != nullptr ? table->eh_frame_hdr_state->hdr_section : nullptr;
}

void
_oxel_elf_define_header_start (oxel_link_info *info, asection *section, oxel_vma value)
{
  if (elf_link_table (info) == nullptr)
    return;
  oxel_link_hash_entry *h = oxel_link_hash_lookup (info->link_table, "__ehdr_start", false, false, true);
  if (h == nullptr
      || (h->kind != LINK_SYM_NEW && h->kind != LINK_SYM_UNDEFINED && h->kind != LINK_SYM_WEAK_UNDEFINED
          && h->kind != LINK_SYM_COMMON))
    return;
  h->kind = LINK_SYM_DEFINED;
  h->u.defined.section = section;
  h->u.defined.value = value;
  elf_link_hash_entry *e = elf_entry (h);
  e->def_by_object = 1;
  e->from_non_elf = 0;
}

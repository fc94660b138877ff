// Finishing the dynamic parts of a 32-bit PowerPC output once every input
// is relocated: the .dynsym values of functions called through the PLT,
// copy relocations, the .dynamic values only the back end knows, the GOT
// header, the ".glink" branch table and resolver, and the FDE that
// describes ".glink".
//
// The GOT header: under the BSS PLT the word before _GLOBAL_OFFSET_TABLE_
// is "blrl", so that code may find the GOT by branching to it and reading
// the link register; the word at _GLOBAL_OFFSET_TABLE_ holds the address
// of .dynamic, which the dynamic linker reads before it has relocated
// itself. DT_PPC_GOT tells the dynamic linker that the secure PLT is in use
// and where that word is.
#include "ppc/elf32-link.h"

#include <cstring>

#include "elflink/dynamic.h"
#include "elflink/eh-frame.h"

namespace
{
using elf = elf32_class;

constexpr uint64_t no_offset = ~(uint64_t) 0;
constexpr uint32_t BLRL = 0x4e800021;           // blrl

// Writes the GOT word at ADDRESS; false when it does not lie inside GOT.
bool
put_got_word (oxel *output, asection *got, oxel_vma address, uint32_t value)
{
  oxel_vma start = ppc_output_address_of (got);
  if (got->contents == nullptr || address < start || address - start > got->size || got->size - (address - start) < 4)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  output->vector->data_put32 (value, got->contents + (address - start));
  return true;
}
}

bool
ppc_elf_complete_dynamic_symbol (oxel *output, oxel_link_info *info, elf_link_hash_entry *h, Elf_Internal_Sym *sym)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  bool pic = oxel_output_is_pic (info);
  bool local_ifunc = h->def_by_object && h->type == STT_GNU_IFUNC && !pic;
  if (!h->def_by_object || local_ifunc)
    for (ppc_elf_plt_entry *p = ppc_elf_plt_list (h); p != nullptr; p = p->next)
      {
        if (p->slot.offset == no_offset)
          continue;
        if (local_ifunc)
          {
            // The stub stands for the function.
            asection *glink = table->glink;
            if (glink != nullptr && glink->output_section != nullptr && p->glink_stub_offset != no_offset)
              {
                sym->st_shndx = (uint16_t) oxel_elf_section_data (glink->output_section)->this_idx;
                sym->st_value = ppc_output_address_of (glink) + p->glink_stub_offset;
              }
          }
        else
          {
            sym->st_shndx = SHN_UNDEF;
            // A value keeps function-pointer comparisons working across
            // objects.
            if (!(h->needs_pointer_equality && h->ref_by_object_nonweak))
              sym->st_value = 0;
          }
        break;
      }

  if (h->needs_copy)
    {
      if (h->dynamic_index == -1)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      asection *home = elf_entry_is_defined (h) ? h->base.u.defined.section : nullptr;
      bool small = ppc_entry_marked (ppc_elf_entry (h), PPC_MARK_SDA_REFERENCED);
      asection *relocs = small                                                    ? table->reldynsbss_section
                         : home != nullptr && home == table->elf.dynrelro_section ? table->elf.reldynrelro_section
                                                                                   : table->elf.relbss_section;
      if (relocs == nullptr)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return true;
        }
      Elf_Internal_Rela rela {};
      rela.r_offset = ppc_output_address_of (home) + (home != nullptr ? h->base.u.defined.value : 0);
      rela.r_info = elf::r_info ((uint64_t) (h->dynamic_index < 0 ? 0 : h->dynamic_index), R_PPC_COPY);
      if (!ppc_elf_append_dynamic_reloc (output, relocs, &rela))
        return false;
    }
  return true;
}

bool
ppc_elf_complete_dynamic_sections (oxel *output, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  elf_link_global_table &elf = table->elf;
  bool ok = true;
  elf_link_hash_entry *got_symbol = elf.got_symbol;
  oxel_vma got_pointer = ppc_elf_got_pointer (got_symbol);

  // 1. The .dynamic values that need final addresses.
  if (elf.dynamic_sections_made)
    {
      asection *dynamic = elf.dynamic_section;
      if (dynamic == nullptr || elf.plt_section == nullptr)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      ppc_rewrite_dynamic_entries (output, dynamic, [&] (const Elf_Internal_DynamicEntry &entry) {
        uint64_t value = entry.d_val;
        switch (entry.d_tag)
          {
          case DT_PLTGOT:
            value = table->plt_layout == PPC32_PLT_VXWORKS && elf.gotplt_section != nullptr
                      ? ppc_output_address_of (elf.gotplt_section)
                      : ppc_output_address_of (elf.plt_section);
            break;
          case DT_JMPREL:
            value = ppc_output_address_of (elf.relplt_section);
            break;
          case DT_PLTRELSZ:
            value = elf.relplt_section != nullptr ? elf.relplt_section->size : 0;
            break;
          case DT_PPC_GOT:
            value = got_pointer;
            break;
          case DT_TEXTREL:
            if (table->has_local_ifunc_reloc)
              ppc_link_error (info,
                              "%X%P: text relocations and Veltra indirect functions will result in a segfault at "
                              "runtime\n");
            else if (table->may_have_local_ifunc_reloc)
              ppc_link_error (info, "%P: warning: text relocations and Veltra indirect functions may result in a "
                            "segfault at runtime\n");
            break;
          default:
            if (table->plt_layout == PPC32_PLT_VXWORKS)
              {
                Elf_Internal_DynamicEntry completed = entry;
                vxworks_complete_dynamic_entry (output, &completed);
                value = completed.d_val;
              }
            break;
          }
        return value;
      });
    }

  if (table->plt_layout == PPC32_PLT_VXWORKS && !ppc_elf_vxworks_write_plt_header (output, info, table))
    ok = false;

  // 2. The GOT header.
  asection *got = elf.got_section;
  if (got != nullptr && got->output_section != nullptr && got->output_section != &oxel_abs_section
      && (got->flags & EXCLUDE) == 0)
    {
      asection *home
        = got_symbol != nullptr && elf_entry_is_defined (got_symbol) ? got_symbol->base.u.defined.section : nullptr;
      if (home == nullptr || (home != got && home != elf.gotplt_section))
        {
          asection *named = elf.gotplt_section != nullptr ? elf.gotplt_section : got;
          _oxel_report_error ("%s not defined in linker created %pA",
                              got_symbol != nullptr ? got_symbol->base.root.string : "_GLOBAL_OFFSET_TABLE_", named);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          ok = false;
        }
      else if (home == got && got->contents != nullptr)
        {
          if (table->plt_layout == PPC32_PLT_BSS && !put_got_word (output, got, got_pointer - 4, BLRL))
            ok = false;
          if (elf.dynamic_section != nullptr
              && !put_got_word (output, got, got_pointer, (uint32_t) ppc_output_address_of (elf.dynamic_section)))
            ok = false;
        }
      if (elf_section_data *d = oxel_elf_section_data (got->output_section))
        d->this_hdr.sh_entsize = 4;
      got->output_section->entry_size = 4;
    }

  // 4. The branch table, the 476 page-end edits and the resolver.
  if (!ppc_elf_write_glink_resolver (output, info))
    ok = false;

  // 5. The FDE of ".glink": its initial location, pc-relative.
  asection *eh = table->glink_eh_frame;
  if (eh != nullptr && eh->size != 0 && eh->contents != nullptr && table->glink != nullptr)
    {
      // The FDE's place in the contents as sized; the .eh_frame editor may
      // since have merged its CIE with an input's.
      uint64_t sized = eh->prior_size != 0 ? eh->prior_size : eh->size;
      if (sized < 32)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          ok = false;
        }
      else
        {
          oxel_vma field = ppc_output_address_of (eh) + 28;
          output->vector->data_put32 ((uint32_t) (ppc_output_address_of (table->glink) - field), eh->contents + 28);
          // The editor lays the records out as edited (moving the FDE and
          // its pc-relative start with them) in the contents it writes.
          if (eh->info_kind == SEC_INFO_EH_FRAME && !_oxel_elf_emit_eh_frame_section (output, info, eh, eh->contents))
            ok = false;
        }
    }
  return ok;
}

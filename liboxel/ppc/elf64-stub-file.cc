// The stub file of a 64-bit PowerPC link, and the inline-PLT decision.
//
// Calls that cannot reach, calls through the PLT and calls that switch TOC
// go through linker-made code; so do lazy binding, the out-of-line register
// save and restore routines and the branch tables. None of it comes from an
// input, so the linker emulation makes one extra input, the stub file, and
// the back end puts all of it into that file's sections. The emulation also
// owns the parameter record the options fill; the back end keeps a pointer
// to it in the link table.
//
// Compilers may write a call through the PLT inline ("ld r12,sym@plt(r2);
// mtctr r12; bctrl"); when the callee is near enough such a sequence can be
// turned into a direct call. Whether that is allowed is decided here, once
// a preliminary layout gave output addresses.
#include "ppc/elf64-link.h"

#include <algorithm>
#include <cstdlib>

namespace
{

constexpr flagword code_flags = 0x10411B;       // allocated, loaded, read-only, code, contents, in memory, linker-made
constexpr flagword data_ro_flags = 0x10410B;    // the same without code
constexpr flagword table_flags = 0x104103;      // allocated, loaded, contents, in memory, linker-made
constexpr flagword bss_flags = 0x100001;        // allocated, linker-made

// The reach limit of the inline-PLT decision, from the stub group size.
uint64_t
reach_limit (int64_t group_bytes)
{
  if (group_bytes < 0)
    return group_bytes == -1 ? 0x1e00000 : (uint64_t) 0 - (uint64_t) group_bytes;
  return group_bytes == 1 ? 0x1c00000 : (uint64_t) group_bytes;
}

// Clears PLT_MASK_KEEP of the targets of SECTION's inline PLT calls that
// lie within LIMIT.
bool
mark_section (oxel_link_info *info, oxel *file, asection *section, uint64_t limit, Elf_Internal_Sym **locals)
{
  // Read for this pass only: freed afterwards unless the section has them cached.
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, false);
  if (relocs == nullptr)
    return false;
  bool ok = true;
  for (uint32_t i = 0; i < section->relocation_count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      unsigned type = elf64_class::r_type (rel.r_info);
      if (type != R_PPC64_PLTCALL && type != R_PPC64_PLTCALL_NOTOC)
        continue;
      ppc_link_hash_entry *h = nullptr;
      Elf_Internal_Sym *sym = nullptr;
      asection *target_section = nullptr;
      uint8_t *mask = nullptr;
      if (!ppc64_reloc_symbol (&h, &sym, &target_section, &mask, locals, elf64_class::r_sym (rel.r_info), file))
        {
          ok = false;
          break;
        }
      if (target_section == nullptr || target_section->output_section == nullptr || mask == nullptr)
        continue;
      oxel_vma value = h != nullptr ? h->elf.base.u.defined.value : sym->st_value;
      oxel_vma to = value + rel.r_addend + _oxel_output_address (target_section);
      oxel_vma from = rel.r_offset + _oxel_output_address (section);
      if (to - from + limit < 2 * limit)
        {
          unsigned other = h != nullptr ? h->elf.other : sym->st_other;
          if (type == R_PPC64_PLTCALL_NOTOC && other >= 0x40)
            continue;
          *mask &= ~PLT_MASK_KEEP;
        }
    }
  _oxel_elf_free_relocs (section, relocs);
  return ok;
}
}

bool
ppc64_elf_setup_stub_file (oxel_link_info *info, ppc64_link_params *params)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr || params == nullptr || params->stub_file == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  oxel *file = params->stub_file;
  if (file->format_data != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF)
    oxel_elf_object_data (file)->file_header.e_ident[EI_CLASS] = ELFCLASS64;
  table->elf.dynamic_owner = file;
  table->link_params = params;

  if (params->provide_save_restore != 0)
    if ((table->sfpr = ppc_make_section (file, ".sfpr", code_flags, 2)) == nullptr)
      return false;
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    return true;

  if ((table->glink = ppc_make_section (file, ".glink", code_flags, 3)) == nullptr
      || (table->global_entry = ppc_make_section (file, ".glink", code_flags, 2)) == nullptr
      || (table->glink_eh_frame = ppc_make_section (file, ".eh_frame", data_ro_flags, 2)) == nullptr
      || (table->elf.iplt_section = ppc_make_section (file, ".iplt", bss_flags, 3)) == nullptr
      || (table->elf.irelplt_section = ppc_make_section (file, ".rela.iplt", data_ro_flags, 3)) == nullptr
      || (table->branch_lt = ppc_make_section (file, ".branch_lt", table_flags, 3)) == nullptr
      || (table->local_plt = ppc_make_section (file, ".branch_lt", table_flags, 3)) == nullptr)
    return false;
  if (oxel_output_is_pic (info))
    if ((table->rela_branch_lt = ppc_make_section (file, ".rela.branch_lt", data_ro_flags, 3)) == nullptr
        || (table->rela_local_plt = ppc_make_section (file, ".rela.branch_lt", data_ro_flags, 3)) == nullptr)
      return false;
  return true;
}

bool
ppc64_elf_mark_inline_plt (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  uint64_t limit = reach_limit (ppc64_params_of (table).stub_group_bytes);

  // All code within reach of all code: every sequence may go direct.
  oxel_vma low = ~oxel_vma (0);
  oxel_vma high = 0;
  for (asection *s = info->output_file->sections; s != nullptr; s = s->next)
    if ((s->flags & (ALLOC | CODE)) == (ALLOC | CODE))
      {
        low = std::min (low, s->vma);
        high = std::max (high, s->vma + s->size);
      }
  if (low > high || high - low < limit)
    {
      table->flags |= PPC64_INLINE_PLT_ALL_DIRECT;
      return true;
    }

  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file))
        continue;
      Elf_Internal_Sym *locals = nullptr;
      bool ok = true;
      for (asection *s = file->sections; s != nullptr && ok; s = s->next)
        if (s->format_data != nullptr && ppc64_section_data (s)->has_inline_plt_call
            && s->output_section != &oxel_abs_section && s->relocation_count != 0)
          ok = mark_section (info, file, s, limit, &locals);
      ppc64_free_locals (file, locals);
      if (!ok)
        return false;
    }
  return true;
}

// Finishing the dynamic parts of a 64-bit PowerPC output once every input
// is relocated: copy relocations, the .dynsym values of functions called
// through the PLT, the .dynamic values that need final addresses, and the
// GOT header. The PLT words, .glink and the stubs are written with the
// stubs.
//
// An ELFv2 executable that only calls a library function leaves its
// .dynsym entry undefined with value 0, so that the dynamic linker never
// takes the PLT stub for the function's address; when the executable also
// takes the address, the value is the global-entry stub that stands for
// the function, and the library's own references bind to it too.
//
// The first GOT word holds the TOC pointer of the first TOC group (the TOC
// base + 0x8000): the lazy-binding resolver finds the TOC there.
#include "ppc/elf64-link.h"

#include "elflink/dynamic.h"

namespace
{
using elf = elf64_class;

constexpr uint64_t no_offset = ~(uint64_t) 0;

// A linker-made section that has bytes in the output.
bool
present (const asection *s)
{
  return s != nullptr && s->size != 0 && s->output_section != nullptr && s->output_section != &oxel_abs_section
         && (s->flags & EXCLUDE) == 0;
}

void
set_output_entry_size (asection *s, unsigned size)
{
  if (elf_section_data *d = oxel_elf_section_data (s->output_section))
    d->this_hdr.sh_entsize = size;
  s->output_section->entry_size = size;
}

// Writes the relocations kept for the output of a linker-made section.
bool
emit_kept_relocs (oxel *output, oxel_link_info *info, asection *s)
{
  if (!info->emit_relocs || s == nullptr || s->relocation_count == 0 || !present (s))
    return true;
  elf_section_data *d = oxel_elf_section_data (s);
  if (d == nullptr || d->relocs == nullptr || d->rela.header == nullptr)
    return true;
  return _oxel_elf_emit_output_relocs (output, s, d->rela.header, d->relocs, nullptr);
}
}

namespace
{
// An ELFv2 output's undefined .dynsym entry for a function called through
// the PLT: value 0 unless the address is taken.
void
settle_plt_symbol (const ppc_link_hash_table *table, oxel *output, const elf_link_hash_entry *h,
                   Elf_Internal_Sym *symbol)
{
  if (ppc64_output_is_elfv1 (table, output) || h->def_by_object)
    return;
  bool slot = false;
  for (auto *p = reinterpret_cast<const ppc_plt_entry *> (h->plt.list); p != nullptr; p = p->next)
    slot |= p->slot.offset != no_offset;
  if (slot)
    {
      symbol->st_shndx = SHN_UNDEF;
      if (!(h->needs_pointer_equality && h->ref_by_object_nonweak))
        symbol->st_value = 0;
    }
}

// The section of H's copy relocation, or null when it has none.
asection *
copy_home (const elf_link_global_table &elf, const elf_link_hash_entry *h)
{
  asection *home = elf_entry_is_defined (h) ? h->base.u.defined.section : nullptr;
  if (h->needs_copy && home != nullptr && (home == elf.dynbss_section || home == elf.dynrelro_section))
    return home;
  return nullptr;
}
} // namespace

bool
ppc64_elf_finish_dynamic_symbol (oxel *output, oxel_link_info *info, elf_link_hash_entry *h,
                                 Elf_Internal_Sym *symbol)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;
  elf_link_global_table &elf = table->elf;
  settle_plt_symbol (table, output, h, symbol);

  if (asection *home = copy_home (elf, h))
    {
      if (h->dynamic_index == -1)
        _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_finish_dynamic_symbol");
      asection *relocs = home == elf.dynbss_section ? elf.relbss_section : elf.reldynrelro_section;
      constexpr uint64_t size = elf::rela_bytes;
      if (relocs == nullptr || relocs->contents == nullptr
          || (uint64_t) relocs->relocation_count * size + size > relocs->size)
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      else
        {
          Elf_Internal_Rela rela = {};
          rela.r_offset = _oxel_output_address (home) + h->base.u.defined.value;
          rela.r_info = elf::r_info ((uint64_t) h->dynamic_index, R_PPC64_COPY);
          rela.r_addend = 0;
          oxel_elf_append_rela (output, relocs, &rela);
        }
    }
  return true;
}

bool
ppc64_elf_finish_dynamic_symbol_apart (oxel *output, oxel_link_info *info, const elf_link_hash_entry *h,
                                       Elf_Internal_Sym *symbol)
{
  // A copy relocation is appended in the walk's order.
  const ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table != nullptr && copy_home (table->elf, h) != nullptr)
    return false;
  if (table != nullptr)
    settle_plt_symbol (table, output, h, symbol);
  return true;
}

bool
ppc64_elf_finish_dynamic_sections (oxel *output, oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  elf_link_global_table &elf = table->elf;
  bool v1 = ppc64_output_is_elfv1 (table, output);

  if (elf.dynamic_sections_made)
    {
      asection *dynamic = elf.dynamic_section;
      if (dynamic == nullptr || elf.got_section == nullptr)
        _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_finish_dynamic_sections");
      asection *opd = oxel_lookup_section (output, ".opd");
      ppc_rewrite_dynamic_entries (output, dynamic, [&] (const Elf_Internal_DynamicEntry &entry) {
        uint64_t value = entry.d_val;
        switch (entry.d_tag)
          {
          case DT_PLTGOT:
            value = _oxel_output_address (elf.plt_section);
            break;
          case DT_JMPREL:
            value = _oxel_output_address (elf.relplt_section);
            break;
          case DT_PLTRELSZ:
            value = elf.relplt_section != nullptr ? elf.relplt_section->size : 0;
            break;
          case DT_PPC64_GLINK:
            // 32 bytes before the end of the lazy-binding resolver.
            value = _oxel_output_address (table->glink)
                    + (v1 ? 20 : (table->flags & PPC64_PLT_LOCALENTRY0_USED) != 0 ? 32 : 28);
            break;
          case DT_PPC64_OPD:
            if (opd != nullptr)
              value = opd->vma;
            break;
          case DT_PPC64_OPDSZ:
            if (opd != nullptr)
              value = opd->size;
            break;
          case DT_PPC64_OPT:
            if (((table->flags & PPC64_MULTI_TOC_ALLOWED) != 0 && (table->flags & PPC64_TOC_GROUPS_USED) != 0)
                || (table->flags & PPC64_PLT_FROM_NOTOC) != 0)
              value |= 2;
            if ((table->flags & PPC64_PLT_LOCALENTRY0_USED) != 0)
              value |= 4;
            break;
          case DT_TEXTREL:
            if (elf.has_ifunc_resolvers && info->hooks != nullptr && info->hooks->report_error != nullptr)
              info->hooks->report_error (
                info, "%P: warning: text relocations and Veltra indirect functions may result in a segfault at "
                      "runtime\n");
            break;
          default:
            break;
          }
        return value;
      });
    }

  // The GOT header: the first TOC group's pointer.
  asection *got = elf.got_section;
  if (present (got) && got->contents != nullptr && got->size >= 8)
    {
      output->vector->data_put64 (_oxel_read_gp_value (output) + 0x8000, got->contents);
      set_output_entry_size (got, 8);
    }
  if (present (elf.plt_section))
    set_output_entry_size (elf.plt_section, v1 ? 24 : 8);

  if (!emit_kept_relocs (output, info, table->branch_lt) || !emit_kept_relocs (output, info, table->glink))
    return false;

  // The inputs' own GOTs: every 64-bit PowerPC input after the dynamic
  // owner.
  oxel *in = elf.dynamic_owner;
  for (in = in != nullptr ? in->link_next : nullptr; in != nullptr; in = in->link_next)
    {
      if (!ppc64_is_elf_file (in))
        continue;
      ppc64_elf_file_data *fdata = ppc64_elf_data (in);
      for (asection *s : {fdata->got, fdata->rela_got})
        if (present (s) && s->contents != nullptr
            && !oxel_write_section_contents (output, s->output_section, s->contents, s->offset_in_output, s->size))
          return false;
    }
  return true;
}

// How each global symbol of a 64-bit PowerPC link is reached at run time,
// and what section garbage collection keeps for this ABI.
//
// A call to a function another module may define goes through a PLT slot
// (and a stub that loads it); a function that turns out to be local keeps
// its PLT slot only when an inline PLT sequence still needs one. ELFv2 code
// that takes a function's address in a fixed-address executable may point
// at a PLT stub instead (pointer equality), so such a function's PLT slot
// stays even without calls. Data of a shared library that an executable
// reaches TOC-relatively cannot be relocated at run time: the executable
// gets its own copy (a copy relocation into .dynbss, or .data.rel.ro for
// read-only data). ELFv2 functions never get copies.
//
// ELFv1 functions are two symbols, the descriptor "foo" in .opd and the
// code ".foo"; hiding one hides the other, and garbage collection keeps a
// function's code through its descriptor.
#include "ppc/elf64-link.h"

#include <cstring>
#include <string>

#include "elflink/dynamic.h"
#include "elflink/gc.h"

namespace
{
ppc_plt_entry *&
plt_list (elf_link_hash_entry *e)
{
  return reinterpret_cast<ppc_plt_entry *&> (e->plt.list);
}

// ENTRY past indirect and warning links; the entry itself when a crafted
// loop leaves none.
elf_link_hash_entry *
follow (oxel_link_info *info, elf_link_hash_entry *e)
{
  if (e == nullptr)
    return nullptr;
  elf_link_hash_entry *f = elf_follow_links (info, e);
  return f != nullptr ? f : e;
}

// The first PLT request still counted.
ppc_plt_entry *
counted_plt_request (elf_link_hash_entry *e)
{
  for (ppc_plt_entry *p = plt_list (e); p != nullptr; p = p->next)
    if (p->slot.refcount >= 1)
      return p;
  return nullptr;
}

bool
opd_section (const asection *s)
{
  return s != nullptr && s->name != nullptr && strcmp (s->name, ".opd") == 0;
}

void
keep_section (asection *s)
{
  if (s != nullptr)
    s->flags |= KEEP;
}

}

bool
ppc64_output_is_elfv1 (const ppc_link_hash_table *table, const oxel *output)
{
  return (table != nullptr && (table->flags & PPC64_ELFV1_DESCRIPTORS) != 0)
         || (ppc64_is_elf_file (output) && ppc64_abi_version (output) == 1);
}

bool
ppc64_elf_settle_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *h)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  ppc_link_hash_entry *ph = ppc_entry (h);
  bool pic = oxel_output_is_pic (info);

  if (h->type == STT_FUNC || h->type == STT_GNU_IFUNC || h->needs_plt)
    {
      bool ifunc = h->type == STT_GNU_IFUNC;
      bool local = ph->save_res || _oxel_elf_symbol_binds_locally (h, info, true)
                   || (h->base.kind == LINK_SYM_WEAK_UNDEFINED && !h->base.linker_def
                       && (elf_st_visibility (h->other) != STV_DEFAULT || info->dynamic_undefined_weak == 0));
      if (!pic && local && !ifunc)
        h->dynamic_relocs = nullptr;

      bool inline_keep = (table->flags & PPC64_INLINE_PLT_ALL_DIRECT) == 0
                         && (ph->access_mask & PLT_MASK_KEEP) != 0 && (ph->access_mask & TLS_MASK_ANY) == 0;
      if (counted_plt_request (h) != nullptr && (ifunc || !local || inline_keep))
        {
          if (ppc64_output_is_elfv1 (table, info->output_file))
            {
              if (!h->needs_plt && _oxel_elf_dynreloc_in_readonly_section (h) == nullptr)
                {
                  plt_list (h) = nullptr;
                  h->needs_pointer_equality = 0;
                  return true;
                }
            }
          else
            {
              if (h->needs_pointer_equality && !h->def_by_object)
                {
                  bool address_request = false;
                  for (ppc_plt_entry *p = plt_list (h); p != nullptr; p = p->next)
                    address_request |= p->slot.refcount >= 1 && p->addend == 0;
                  if (address_request)
                    {
                      if (_oxel_elf_dynreloc_in_readonly_section (h) == nullptr)
                        {
                          h->needs_pointer_equality = 0;
                          if (!h->needs_plt)
                            plt_list (h) = nullptr;
                        }
                      else if (!pic)
                        h->dynamic_relocs = nullptr;
                    }
                }
              // ELFv2 functions are reached through their PLT slot, never
              // copied.
              return true;
            }
        }
      else
        {
          plt_list (h) = nullptr;
          h->needs_plt = 0;
          h->needs_pointer_equality = 0;
        }
    }
  else
    plt_list (h) = nullptr;

  // A weak alias shares its strong definition's place.
  if (h->is_weak_alias)
    {
      elf_link_hash_entry *strong = h->alias;
      uint64_t limit = info->link_table->table.count + 1;
      while (strong != nullptr && strong != h && strong->is_weak_alias && limit-- > 0)
        strong = strong->alias;
      if (strong == nullptr || strong == h || !elf_entry_is_defined (strong))
        {
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          return true;
        }
      h->base.u.defined.section = strong->base.u.defined.section;
      h->base.u.defined.value = strong->base.u.defined.value;
      asection *home = h->base.u.defined.section;
      if (home != nullptr && (home == table->elf.dynbss_section || home == table->elf.dynrelro_section))
        h->dynamic_relocs = nullptr;
      return true;
    }

  // Copy relocations: a fixed-address executable's own copy of a
  // library's datum. A PIE keeps its dynamic relocations instead: dropping
  // them for a copy would leave the words that hold the datum's address
  // without the relocation that moves them with the PIE.
  if (info->output_kind != OXEL_OUTPUT_EXECUTABLE || !h->has_non_got_ref || !h->ref_by_object || !h->def_by_shared || h->def_by_object)
    return true;
  if (!h->needs_copy)
    {
      if (!ppc_aliases_relocate_readonly (info, h))
        return true;
    }
  if (h->protected_in_shared)
    return true;
  if (h->type == STT_FUNC || h->type == STT_GNU_IFUNC)
    {
      if (ph->paired_entry == nullptr || (h->size != 16 && h->size != 24))
        return true;
      ppc_link_error (info,
                      "%P: copy reloc against `%pT' requires lazy plt linking; avoid setting LD_BIND_NOW=1 or "
                      "upgrade calyx\n",
                      h->base.root.string);
    }
  asection *home = h->base.u.defined.section;
  bool readonly = home != nullptr && (home->flags & READONLY) != 0;
  asection *copy = readonly ? table->elf.dynrelro_section : table->elf.dynbss_section;
  asection *relocs = readonly ? table->elf.reldynrelro_section : table->elf.relbss_section;
  if (copy == nullptr)
    return true;
  if (home != nullptr && (home->flags & ALLOC) != 0 && h->size != 0 && relocs != nullptr)
    {
      relocs->size += 24;
      h->needs_copy = 1;
    }
  h->dynamic_relocs = nullptr;
  return _oxel_elf_place_copy_reloc_symbol (info, h, copy);
}

bool
ppc64_elf_settles_dynamic_symbol_alone (const oxel_link_info *info, const elf_link_hash_entry *h)
{
  // A weak alias takes its strong name's place, and an executable's copy
  // of a library's datum takes room in sections every copy shares. A name
  // with a leading dot may be the code of a descriptor whose hiding, in
  // another entry's settling, hides it too.
  const char *name = h->base.root.string;
  if (h->is_weak_alias || name == nullptr || name[0] == '.')
    return false;
  return info->output_kind != OXEL_OUTPUT_EXECUTABLE || !h->has_non_got_ref || !h->ref_by_object || !h->def_by_shared
         || h->def_by_object;
}

void
ppc64_move_plt_entries (ppc_link_hash_entry *from, ppc_link_hash_entry *to)
{
  ppc_plt_entry *&source = plt_list (&from->elf);
  ppc_plt_entry *&target = plt_list (&to->elf);
  ppc_plt_entry *rest = nullptr, **rest_tail = &rest;
  for (ppc_plt_entry *p = source, *next; p != nullptr; p = next)
    {
      next = p->next;
      ppc_plt_entry *same = target;
      while (same != nullptr && same->addend != p->addend)
        same = same->next;
      if (same != nullptr)
        same->slot.refcount += p->slot.refcount;
      else
        {
          *rest_tail = p;
          rest_tail = &p->next;
        }
    }
  *rest_tail = target;
  target = rest;
  source = nullptr;
}

void
ppc64_elf_hide_entry (oxel_link_info *info, elf_link_hash_entry *h, bool force_local)
{
  _oxel_elf_make_symbol_local (info, h, force_local);
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  ppc_link_hash_entry *ph = ppc_entry (h);
  if (table == nullptr || !ph->descriptor_entry)
    return;
  ppc_link_hash_entry *code = ph->paired_entry;
  if (code == nullptr)
    {
      std::string name = std::string (".") + h->base.root.string;
      code = ppc_entry (elf_entry (oxel_link_hash_lookup (info->link_table, name.c_str (), false, false, false)));
    }
  if (code == nullptr || code == ph)
    return;
  code->paired_entry = ph;
  code->code_entry = 1;
  ph->paired_entry = code;
  _oxel_elf_make_symbol_local (info, &code->elf, force_local);
}

bool
ppc64_make_undef_dynamic (oxel_link_info *info, ppc_link_hash_entry *ph)
{
  elf_link_global_table *table = elf_link_table (info);
  elf_link_hash_entry *h = &ph->elf;
  if (table != nullptr && table->dynamic_sections_made
      && (h->base.kind == LINK_SYM_UNDEFINED
          || (h->base.kind == LINK_SYM_WEAK_UNDEFINED && info->dynamic_undefined_weak != 0))
      && h->dynamic_index == -1 && elf_st_visibility (h->other) == STV_DEFAULT && !h->forced_local)
    return oxel_elf_enter_dynamic_symbol (info, h);
  return true;
}

bool
ppc64_elf_collect_garbage (oxel *output, oxel_link_info *info)
{
  // Code symbols hand what they learnt to their descriptors first, so
  // that the roots and targets below see complete descriptor entries.
  if (ppc_link_hash_table *table = ppc64_link_table_of (info);
      table != nullptr && (table->flags & PPC64_FUNC_DESC_ADJUST_PENDING) != 0)
    {
      oxel_link_hash_walk (&table->elf.base, ppc64_move_to_descriptor, info);
      table->flags &= ~PPC64_FUNC_DESC_ADJUST_PENDING;
    }
  return oxel_elf_sweep_unused_sections (output, info);
}

bool
ppc64_elf_gc_roots (oxel_link_info *info, elf_gc_mark_hook)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;
  for (const oxel_symbol_name_list *n = info->gc_keep_symbols; n != nullptr; n = n->next)
    {
      elf_link_hash_entry *h
        = follow (info, elf_entry (oxel_link_hash_lookup (&table->elf.base, n->name, false, false, false)));
      if (h == nullptr || !elf_entry_is_defined (h))
        continue;
      ppc_link_hash_entry *ph = ppc_entry (h);
      asection *home = h->base.u.defined.section;
      if (ph->descriptor_entry && ph->paired_entry != nullptr)
        {
          elf_link_hash_entry *code = follow (info, &ph->paired_entry->elf);
          if (elf_entry_is_defined (code))
            {
              keep_section (code->base.u.defined.section);
              keep_section (home);
              continue;
            }
        }
      if (opd_section (home))
        {
          asection *code_section = nullptr;
          if (ppc64_opd_code_address (home, h->base.u.defined.value, &code_section, nullptr, false) != (oxel_vma) -1)
            keep_section (code_section);
        }
      keep_section (home);
    }
  return true;
}

bool
ppc64_elf_gc_mark_dynamic (elf_link_hash_entry *h, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  if (ppc64_link_table_of (info) == nullptr)
    return true;
  ppc_link_hash_entry *e = ppc_entry (h);
  if (e->paired_entry != nullptr && e->paired_entry->descriptor_entry)
    {
      elf_link_hash_entry *d = follow (info, &e->paired_entry->elf);
      if (elf_entry_is_defined (d))
        e = ppc_entry (d);
    }
  elf_link_hash_entry *x = &e->elf;
  if (!elf_entry_is_defined (x))
    return true;
  unsigned visibility = elf_st_visibility (x->other);
  bool executable = oxel_output_is_executable (info);
  bool listed = x->forced_dynamic && info->dynamic_list != nullptr && info->dynamic_list->match != nullptr
                && info->dynamic_list->match (&info->dynamic_list->head, nullptr, x->base.root.string) != nullptr;
  bool exported = (visibility == STV_DEFAULT || visibility == STV_PROTECTED)
                  && (x->def_by_object || (x->base.kind == LINK_SYM_DEFINED && !x->def_by_shared))
                  && (!executable || info->gc_keep_exported || info->export_dynamic || listed)
                  && (x->version_state == ELF_VERSION_DEFAULT || x->version_state == ELF_VERSION_HIDDEN
                      || !oxel_version_hides_symbol (info->version_info, x->base.root.string));
  if (!((x->ref_by_shared && !x->forced_local) || exported))
    return true;
  asection *home = x->base.u.defined.section;
  keep_section (home);
  elf_link_hash_entry *partner = e->descriptor_entry && e->paired_entry != nullptr
                                   ? follow (info, &e->paired_entry->elf)
                                   : nullptr;
  if (partner != nullptr && elf_entry_is_defined (partner))
    keep_section (partner->base.u.defined.section);
  else if (opd_section (home))
    {
      asection *code_section = nullptr;
      if (ppc64_opd_code_address (home, x->base.u.defined.value, &code_section, nullptr, false) != (oxel_vma) -1)
        keep_section (code_section);
    }
  return true;
}

asection *
ppc64_elf_gc_reloc_target (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                           elf_link_hash_entry *h, const Elf_Internal_Sym *local)
{
  if (opd_section (section))
    return nullptr;
  if (h == nullptr)
    {
      if (local == nullptr)
        return nullptr;
      asection *target = oxel_elf_index_to_section (section->owner, local->st_shndx);
      if (target == nullptr || !opd_section (target))
        return target;
      ppc64_elf_section_data *data = ppc64_section_data (target);
      if (data == nullptr || data->section_kind != PPC64_SECTION_OPD || data->first.opd_func_sections == nullptr)
        return target;
      target->gc_marked = 1;
      uint64_t at = local->st_value + rela->r_addend;
      // The array has one slot per 16 bytes of the section.
      if (at / 16 >= (target->size + 15) / 16)
        return nullptr;
      return data->first.opd_func_sections[at / 16];
    }
  unsigned type = (unsigned) (rela->r_info & 0xffffffff);
  if (type == R_PPC64_GNU_VTINHERIT || type == R_PPC64_GNU_VTENTRY)
    return nullptr;
  if (!elf_entry_is_defined (h))
    return h->base.kind == LINK_SYM_COMMON ? h->base.u.common.info->section : nullptr;

  ppc_link_hash_entry *ph = ppc_entry (h);
  ppc_link_hash_entry *d = ph;
  if (ph->code_entry && ph->paired_entry != nullptr)
    {
      elf_link_hash_entry *fd = follow (info, &ph->paired_entry->elf);
      if (elf_entry_is_defined (fd))
        {
          fd->gc_mark = 1;
          if (fd->is_weak_alias)
            {
              elf_link_hash_entry *strong = fd->alias;
              uint64_t limit = info->link_table->table.count + 1;
              while (strong != nullptr && strong != fd && strong->is_weak_alias && limit-- > 0)
                strong = strong->alias;
              if (strong != nullptr)
                strong->gc_mark = 1;
            }
          d = ppc_entry (fd);
        }
    }
  asection *home = d->elf.base.u.defined.section;
  if (d->descriptor_entry && d->paired_entry != nullptr)
    {
      elf_link_hash_entry *code = follow (info, &d->paired_entry->elf);
      if (elf_entry_is_defined (code))
        {
          if (home != nullptr)
            home->gc_marked = 1;
          return code->base.u.defined.section;
        }
    }
  if (opd_section (home))
    {
      asection *code_section = nullptr;
      if (ppc64_opd_code_address (home, d->elf.base.u.defined.value, &code_section, nullptr, false)
          != (oxel_vma) -1)
        {
          home->gc_marked = 1;
          return code_section;
        }
    }
  return h->base.u.defined.section;
}

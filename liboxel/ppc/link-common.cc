// What the 32- and 64-bit PowerPC links share that is not small enough to
// live inline in link-common.h.
#include "ppc/link-common.h"

#include <algorithm>
#include <cstring>

#include "elflink/merge.h"

// Defines linker-made local symbols, values relocations against local symbols, fills in the
// loader's name and shrinks relocation counts after compaction. The by-name definition only does
// the lookup and leaves the rest to the entry form, which also takes the null of a failed lookup.
// The functions keep no state of their own: results go into the link's entries, the sections and
// their headers, and the caller's relocation.
bool
ppc_define_local_symbol (oxel_link_info *info, const char *name, asection *section, oxel_vma value)
{
  return ppc_define_local_entry (info, oxel_link_hash_lookup (info->link_table, name, true, true, false), section,
                                 value);
}

bool
ppc_define_local_entry (oxel_link_info *info, oxel_link_hash_entry *e, asection *section, oxel_vma value)
{
  if (e == nullptr)
    return false;
  // Any earlier use of the name wins, even a mere undefined reference: the entry stays untouched
  // and this still counts as success.
  if (e->kind != LINK_SYM_NEW)
    return true;
  elf_link_hash_entry *h = elf_entry (e);
  e->kind = LINK_SYM_DEFINED;
  e->u.defined.section = section;
  e->u.defined.value = value;
  e->linker_def = 1;
  h->def_by_object = 1;
  h->ref_by_object = 1;
  h->ref_by_object_nonweak = 1;
  elf_force_local (info, h);
  h->from_non_elf = 0;
  return true;
}

oxel_vma
ppc_local_symbol_value (oxel *output, const Elf_Internal_Sym *symbol, asection **section, Elf_Internal_Rela *rel)
{
  asection *s = *section;
  if (symbol->st_shndx == SHN_ABS || s == nullptr)
    return symbol->st_value;
  if (s->info_kind == SEC_INFO_MERGE && elf_st_type (symbol->st_info) == STT_SECTION)
    {
      oxel_vma at = _oxel_merge_translate_offset (output, section, static_cast<elf_merge_member *> (s->info),
                                                  symbol->st_value + rel->r_addend);
      // The caller still adds the addend to the returned value, so it must carry the translated
      // offset: with st_value 0, addend 0x10 and a translation to 0x8, it becomes 0x8.
      rel->r_addend = at - symbol->st_value;
      // The translation may have switched *SECTION, so the address must come from the section it
      // left there.
      s = *section;
    }
  return ppc_output_address_of (s) + symbol->st_value;
}

bool
ppc_set_default_interpreter (oxel *owner, asection *interp)
{
  static const char loader[] = "/usr/lib/ld.so.1";
  auto *text = static_cast<oxel_byte *> (oxel_arena_alloc (owner, sizeof loader));
  if (text == nullptr)
    return false;
  // The size counts the terminating NUL, 17 bytes in all.
  memcpy (text, loader, sizeof loader);
  interp->contents = text;
  interp->size = sizeof loader;
  return true;
}

void
ppc_drop_kept_relocs (asection *section, uint64_t removed, uint64_t entry_bytes)
{
  if (removed == 0)
    return;
  // Not clamped, unlike the header sizes below: REMOVED must not exceed the count, or it wraps.
  section->relocation_count -= removed;
  uint64_t cut = removed * entry_bytes;
  if (Elf_Internal_Shdr *in = oxel_elf_section_data (section)->rela.header; in != nullptr)
    in->sh_size -= std::min (cut, in->sh_size);
  if (section->output_section == nullptr || section->output_section->format_data == nullptr)
    return;
  if (Elf_Internal_Shdr *out = oxel_elf_section_data (section->output_section)->rela.header; out != nullptr)
    {
      // With 24-byte entries, a 72-byte header losing 3 has a cut of 72 but room for 48, so 24
      // bytes stay.
      uint64_t room = out->sh_size > entry_bytes ? out->sh_size - entry_bytes : 0;
      out->sh_size -= std::min (cut, room);
    }
}

bool
ppc_contents_overrun (const asection *section)
{
  _oxel_report_error ("%pA: linker-made contents past the end of the section", section);
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  // Constant, so that a caller can return this call's result as its own failure.
  return false;
}

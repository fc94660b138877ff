// The relocation scan of a 64-bit PowerPC link.
//
// Before anything is sized, every input's relocations are read once to
// learn what the output must provide: a GOT slot per (symbol, addend, TLS
// access kind, input), a PLT slot per (symbol, addend) for calls that may
// go through the PLT, the ways a TLS symbol is reached (general dynamic,
// local dynamic, initial exec...), and how many relocations might have to
// become dynamic ones. ELFv1 code symbols ".foo" are paired with their
// descriptors "foo" first, so that both halves of a function are one
// thing to the later passes. Nothing is sized or written here.
//
// A ".toc" section is data the compiler manages like a GOT; TLS words in it
// (DTPMOD64/DTPREL64 pairs, TPREL64) are recorded per 8-byte slot so that
// code that loads them can be optimised with the slot.
#include "elflink/gc.h"
#include "ppc/elf64-link.h"

#include <cstdlib>
#include <cstring>

#include "elflink/dynamic.h"

namespace
{
using elf = elf64_class;

bool
is_defined (const elf_link_hash_entry *e)
{
  return e->base.kind == LINK_SYM_DEFINED || e->base.kind == LINK_SYM_WEAK_DEFINED;
}

bool
is_undefined (const elf_link_hash_entry *e)
{
  return e->base.kind == LINK_SYM_UNDEFINED || e->base.kind == LINK_SYM_WEAK_UNDEFINED;
}

// ENTRY past indirect and warning links; the entry itself when a crafted
// loop leaves none.
ppc_link_hash_entry *
follow (oxel_link_info *info, ppc_link_hash_entry *entry)
{
  if (entry == nullptr)
    return nullptr;
  elf_link_hash_entry *e = elf_follow_links (info, &entry->elf);
  return e != nullptr ? ppc_entry (e) : entry;
}

bool
is_pic (const oxel_link_info *info)
{
  return info->output_kind == OXEL_OUTPUT_SHARED || info->output_kind == OXEL_OUTPUT_PIE;
}

// Makes FILE's local arrays when they do not exist yet.
bool
ensure_local_block (oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->local_got != nullptr)
    return true;
  uint64_t n = data->symtab_header.sh_info;
  data->local_got = oxel_arena_zalloc (file, n == 0 ? 1 : n * (2 * sizeof (void *) + 1));
  return data->local_got != nullptr;
}

// The dynamic owner, which holds the link-wide sections; FILE takes the
// role when no input has it yet.
oxel *
dynamic_owner (ppc_link_hash_table *table, oxel *file)
{
  if (table->elf.dynamic_owner == nullptr)
    table->elf.dynamic_owner = file;
  return table->elf.dynamic_owner;
}

// Finds or makes the request of (ADDEND, OWNER, KIND) on LIST and counts one
// more reference.
bool
count_got_request (ppc_got_entry **list, oxel *file, uint64_t addend, unsigned kind)
{
  ppc_got_entry *g = *list;
  while (g != nullptr && (g->addend != addend || g->owner != file || g->access_kind != kind))
    g = g->next;
  if (g == nullptr)
    {
      g = static_cast<ppc_got_entry *> (oxel_arena_zalloc (file, sizeof (ppc_got_entry)));
      if (g == nullptr)
        return false;
      g->addend = addend;
      g->owner = file;
      g->access_kind = (uint8_t) kind;
      g->next = *list;
      *list = g;
    }
  g->slot.refcount++;
  return true;
}

bool
count_plt_request (ppc_plt_entry **list, oxel *file, uint64_t addend)
{
  ppc_plt_entry *p = *list;
  while (p != nullptr && p->addend != addend)
    p = p->next;
  if (p == nullptr)
    {
      p = static_cast<ppc_plt_entry *> (oxel_arena_zalloc (file, sizeof (ppc_plt_entry)));
      if (p == nullptr)
        return false;
      p->addend = addend;
      p->next = *list;
      *list = p;
    }
  p->slot.refcount++;
  return true;
}

ppc_plt_entry **
entry_plt_list (ppc_link_hash_entry *h)
{
  return reinterpret_cast<ppc_plt_entry **> (&h->elf.plt.list);
}

ppc_got_entry **
entry_got_list (ppc_link_hash_entry *h)
{
  return reinterpret_cast<ppc_got_entry **> (&h->elf.got.list);
}

// A code symbol: "." followed by at least one character.
bool
is_code_name (const ppc_link_hash_entry *h)
{
  const char *name = h->elf.base.root.string;
  return name != nullptr && name[0] == '.' && name[1] != '\0';
}

// The reports of this file go through the link's error channel.
template <typename... A>
void
link_error (oxel_link_info *info, const char *format, A... args)
{
  if (info->hooks != nullptr && info->hooks->report_error != nullptr)
    info->hooks->report_error (info, format, args...);
  else
    _oxel_report_error (format, args...);
}

bool
add_symbol_adjust (ppc_link_hash_entry *code, oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  table->flags |= PPC64_FUNC_DESC_ADJUST_PENDING;
  if (code->elf.base.kind == LINK_SYM_WARNING)
    code = follow (info, code);
  if (code->elf.base.kind == LINK_SYM_INDIRECT)
    return true;
  if (code->elf.base.root.string[0] != '.')
    OXEL_ABORT ();

  ppc_link_hash_entry *descriptor = code->paired_entry;
  if (descriptor == nullptr)
    {
      descriptor = ppc_entry (elf_entry (
        oxel_link_hash_lookup (&table->elf.base, code->elf.base.root.string + 1, false, false, false)));
      if (descriptor != nullptr && descriptor->paired_entry == nullptr)
        {
          descriptor->paired_entry = code;
          descriptor->descriptor_entry = 1;
          code->paired_entry = descriptor;
          code->code_entry = 1;
        }
    }
  if (descriptor == nullptr)
    {
      if (info->output_kind == OXEL_OUTPUT_RELOCATABLE || !is_undefined (&code->elf) || !code->elf.base.ref_regular)
        return true;
      descriptor = ppc_entry (ppc64_make_fake_descriptor (info, code));
      if (descriptor == nullptr)
        return false;
    }
  descriptor = follow (info, descriptor);
  descriptor->paired_entry = code;
  descriptor->descriptor_entry = 1;

  // The stricter visibility wins on both; default (0) is the least strict.
  unsigned code_vis = (code->elf.other & 3u) - 1;
  unsigned desc_vis = (descriptor->elf.other & 3u) - 1;
  if (code_vis < desc_vis)
    descriptor->elf.other = (uint8_t) ((descriptor->elf.other & ~3u) | (code->elf.other & 3u));
  else if (desc_vis < code_vis)
    code->elf.other = (uint8_t) ((code->elf.other & ~3u) | (descriptor->elf.other & 3u));
  // A partner that became hidden or internal here leaves .dynsym, as any
  // entry of that visibility does: a hidden symbol is never exported.
  for (ppc_link_hash_entry *e : { code, descriptor })
    if (e->elf.dynamic_index != -1
        && (elf_st_visibility (e->elf.other) == STV_HIDDEN || elf_st_visibility (e->elf.other) == STV_INTERNAL))
      ppc64_elf_hide_entry (info, &e->elf, true);

  descriptor->elf.base.ref_regular |= code->elf.base.ref_regular;
  descriptor->elf.ref_by_object |= code->elf.ref_by_object;
  descriptor->elf.ref_by_object_nonweak |= code->elf.ref_by_object_nonweak;

  if (!descriptor->elf.forced_local && descriptor->elf.version_state != ELF_VERSION_HIDDEN
      && descriptor->elf.dynamic_index == -1
      && (descriptor->elf.ref_by_shared || descriptor->elf.def_by_shared
          || info->output_kind == OXEL_OUTPUT_SHARED)
      && (code->elf.ref_by_object || code->elf.def_by_object))
    return oxel_elf_enter_dynamic_symbol (info, &descriptor->elf);
  return true;
}

// The types whose instructions relocation may rewrite.
bool
may_be_optimised (unsigned type)
{
  switch (type)
    {
    case R_PPC64_GOT16_LO: case R_PPC64_GOT16_HA: case R_PPC64_PLT16_LO: case R_PPC64_PLT16_HA:
    case R_PPC64_TOC16_LO: case R_PPC64_TOC16_HA: case R_PPC64_GOT16_LO_DS: case R_PPC64_PLT16_LO_DS:
    case R_PPC64_TOC16_LO_DS: case R_PPC64_GOT_TLSGD16_LO: case R_PPC64_GOT_TLSGD16_HA:
    case R_PPC64_GOT_TLSLD16_LO: case R_PPC64_GOT_TLSLD16_HA: case R_PPC64_GOT_TPREL16_LO_DS:
    case R_PPC64_GOT_TPREL16_HA: case R_PPC64_GOT_DTPREL16_LO_DS: case R_PPC64_GOT_DTPREL16_HA:
    case R_PPC64_GOT_PCREL34:
      return true;
    default:
      return false;
    }
}

bool
is_power10_type (unsigned type)
{
  return (type >= R_PPC64_D34 && type <= R_PPC64_PLT_PCREL34_NOTOC)
         || (type >= R_PPC64_D28 && type <= R_PPC64_GOT_DTPREL_PCREL34);
}

}

int
ppc64_got_access_kind (unsigned type)
{
  switch (type)
    {
    case R_PPC64_GOT16: case R_PPC64_GOT16_LO: case R_PPC64_GOT16_HI: case R_PPC64_GOT16_HA:
    case R_PPC64_GOT16_DS: case R_PPC64_GOT16_LO_DS: case R_PPC64_GOT_PCREL34:
      return 0;
    case R_PPC64_GOT_TLSGD16: case R_PPC64_GOT_TLSGD16_LO: case R_PPC64_GOT_TLSGD16_HI:
    case R_PPC64_GOT_TLSGD16_HA: case R_PPC64_GOT_TLSGD_PCREL34:
      return TLS_MASK_ANY | TLS_MASK_GD;
    case R_PPC64_GOT_TLSLD16: case R_PPC64_GOT_TLSLD16_LO: case R_PPC64_GOT_TLSLD16_HI:
    case R_PPC64_GOT_TLSLD16_HA: case R_PPC64_GOT_TLSLD_PCREL34:
      return TLS_MASK_ANY | TLS_MASK_LD;
    case R_PPC64_GOT_TPREL16_DS: case R_PPC64_GOT_TPREL16_LO_DS: case R_PPC64_GOT_TPREL16_HI:
    case R_PPC64_GOT_TPREL16_HA: case R_PPC64_GOT_TPREL_PCREL34:
      return TLS_MASK_ANY | TLS_MASK_TPREL;
    case R_PPC64_GOT_DTPREL16_DS: case R_PPC64_GOT_DTPREL16_LO_DS: case R_PPC64_GOT_DTPREL16_HI:
    case R_PPC64_GOT_DTPREL16_HA: case R_PPC64_GOT_DTPREL_PCREL34:
      return TLS_MASK_ANY | TLS_MASK_DTPREL;
    default:
      return -1;
    }
}

namespace
{
bool
is_small_model_got (unsigned type)
{
  return type == R_PPC64_GOT16 || type == R_PPC64_GOT16_DS || type == R_PPC64_GOT_TLSGD16
         || type == R_PPC64_GOT_TLSLD16 || type == R_PPC64_GOT_TPREL16_DS || type == R_PPC64_GOT_DTPREL16_DS;
}
}

// ---------------------------------------------------------------------------

bool
ppc64_elf_before_scan (oxel *file, oxel_link_info *info)
{
  if (!ppc64_is_elf_file (file))
    return true;
  elf_object_data *data = oxel_elf_object_data (file);
  asection *opd = oxel_lookup_section (file, ".opd");
  if (opd != nullptr && opd->size != 0 && opd->format_data != nullptr)
    {
      ppc64_elf_section_data *od = ppc64_section_data (opd);
      if (od->section_kind == PPC64_SECTION_TOC)
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      od->section_kind = PPC64_SECTION_OPD;
      unsigned abi = ppc64_abi_version (file);
      if (abi != 1)
        {
          if (abi != 0)
            {
              _oxel_report_error ("%pB .opd not allowed in ABI version %d", file, (int) abi);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          data->file_header.e_flags |= 1;
        }
    }

  oxel *output = info->output_file;
  if (ppc64_is_elf_file (output))
    {
      uint64_t &out_flags = oxel_elf_object_data (output)->file_header.e_flags;
      if ((out_flags & EF_PPC64_ABI) != 0 && ppc64_abi_version (file) == 0)
        data->file_header.e_flags |= out_flags & EF_PPC64_ABI;
      else if ((out_flags & EF_PPC64_ABI) == 0)
        out_flags |= data->file_header.e_flags & EF_PPC64_ABI;
    }

  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;

  // Garbage collection keeps a function's code through its descriptor.
  if (info->gc_enabled && opd != nullptr && opd->size != 0 && (file->flags & DYNAMIC) == 0
      && opd->relocation_count != 0 && opd->output_section != &oxel_abs_section && opd->format_data != nullptr)
    {
      uint64_t slots = opd->size / 16 + 1;
      auto **sections = static_cast<asection **> (oxel_arena_zalloc (file, slots * sizeof (asection *)));
      if (sections == nullptr)
        return false;
      ppc64_section_data (opd)->first.opd_func_sections = sections;
      Elf_Internal_Rela *relocs
        = _oxel_elf_link_load_relocs (file, info, opd, nullptr, nullptr, _oxel_elf_link_keep_memory (info));
      if (relocs == nullptr)
        return false;
      uint64_t local_count = data->symtab_header.sh_info;
      for (uint32_t i = 0; i + 1 < opd->relocation_count; i++)
        {
          const Elf_Internal_Rela &r = relocs[i];
          if (elf::r_type (r.r_info) != R_PPC64_ADDR64 || elf::r_type (relocs[i + 1].r_info) != R_PPC64_TOC)
            continue;
          uint64_t index = elf::r_sym (r.r_info);
          if (index >= local_count)
            continue;
          Elf_Internal_Sym *symbol = oxel_elf_sym_cache_lookup (&table->elf.local_symbol_cache, file, index);
          if (symbol == nullptr)
            {
              _oxel_elf_free_relocs (opd, relocs);
              return false;
            }
          asection *target = oxel_elf_index_to_section (file, symbol->st_shndx);
          if (target != nullptr && target != opd && r.r_offset / 16 < slots)
            sections[r.r_offset / 16] = target;
        }
      _oxel_elf_free_relocs (opd, relocs);
    }

  // Pair the code symbols seen so far with their descriptors.
  for (ppc_link_hash_entry *e = table->dot_symbols; e != nullptr;)
    {
      ppc_link_hash_entry *next = e->next_dot_symbol;
      e->next_dot_symbol = nullptr;
      if (table->elf.got_symbol == nullptr && strcmp (e->elf.base.root.string, ".TOC.") == 0)
        table->elf.got_symbol = &e->elf;
      else if (&e->elf != table->elf.got_symbol && ppc64_abi_version (file) < 2 && !add_symbol_adjust (e, info))
        {
          table->dot_symbols = next;
          return false;
        }
      e = next;
    }
  table->dot_symbols = nullptr;
  return true;
}

ppc_plt_entry **
ppc64_update_local_got (oxel *file, Elf_Internal_Shdr *symtab_header, unsigned long index, uint64_t addend,
                        unsigned mask)
{
  if (!ensure_local_block (file) || index >= symtab_header->sh_info)
    return nullptr;
  if ((mask & TLS_MASK_EXPLICIT) == 0 && !count_got_request (&ppc64_local_got_lists (file)[index], file, addend, mask))
    return nullptr;
  ppc64_local_access_masks (file)[index] |= (uint8_t) mask;
  return &ppc64_local_plt_lists (file)[index];
}

namespace
{
bool
scan_section (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs)
{
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    return true;
  if (!ppc64_is_elf_file (file))
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return true;
    }
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  if (relocs == nullptr || section->relocation_count == 0)
    return true;

  oxel_link_symbol_table *base = &table->elf.base;
  auto *tga = ppc_entry (elf_entry (oxel_link_hash_lookup (base, "__tls_get_addr", false, false, true)));
  auto *dot_tga = ppc_entry (elf_entry (oxel_link_hash_lookup (base, ".__tls_get_addr", false, false, true)));
  elf_object_data *data = oxel_elf_object_data (file);
  ppc64_elf_file_data *fdata = ppc64_elf_data (file);
  ppc64_elf_section_data *sdata = ppc64_section_data (section);
  Elf_Internal_Shdr *symtab = &data->symtab_header;
  uint64_t local_count = symtab->sh_info;
  uint64_t symbol_count = symtab->sh_size / elf::symbol_bytes;
  bool pic = is_pic (info);
  bool executable = info->output_kind == OXEL_OUTPUT_EXECUTABLE || info->output_kind == OXEL_OUTPUT_PIE;
  asection *dynamic_section = nullptr;

  for (uint32_t i = 0; i < section->relocation_count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      uint64_t index = elf::r_sym (rel.r_info);
      unsigned type = elf::r_type (rel.r_info);
      // Only types with a description come from an object: later passes
      // give numbers outside that set meanings of their own.
      const reloc_howto_type *howto = ppc64_howto_for_type (type);
      if (howto == nullptr || howto->howto_name == nullptr)
        {
          link_error (info, "%X%H: unsupported relocation type 0x%x\n", file, section, rel.r_offset, type);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      ppc_link_hash_entry *h = nullptr;
      Elf_Internal_Sym *local = nullptr;
      if (index < local_count)
        {
          local = oxel_elf_sym_cache_lookup (&table->elf.local_symbol_cache, file, index);
          if (local == nullptr)
            return false;
        }
      else
        {
          if (data->symbol_hash_entries == nullptr || index >= symbol_count)
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          h = follow (info, ppc_entry (data->symbol_hash_entries[index - local_count]));
          // Every request this scan puts on a global entry goes through H.
          if (h != nullptr)
            table->flags |= PPC64_GLOBAL_REQUESTS | PPC64_GLOBAL_PLT_LISTS;
          if (h != nullptr && &h->elf == table->elf.got_symbol)
            section->toc_reloc_seen = 1;
        }

      if (is_power10_type (type))
        table->flags |= PPC64_POWER10_RELOCS;
      if (may_be_optimised (type))
        {
          fdata->may_optimise = 1;
          sdata->may_optimise = 1;
        }

      // Indirect functions take their PLT requests on an ifunc list.
      ppc_plt_entry **ifunc = nullptr;
      if (local != nullptr && elf_st_type (local->st_info) == STT_GNU_IFUNC)
        {
          if (!ensure_local_block (file))
            return false;
          ppc64_local_access_masks (file)[index] |= PLT_MASK_IFUNC;
          ifunc = &ppc64_local_plt_lists (file)[index];
        }
      else if (h != nullptr && h->elf.type == STT_GNU_IFUNC)
        {
          h->elf.needs_plt = 1;
          ifunc = entry_plt_list (h);
        }

      bool dynamic_step = false;
      unsigned toc_mask = 0;
      int tls_kind = ppc64_got_access_kind (type);
      if (tls_kind >= 0)
        {
          if (tls_kind != 0)
            section->tls_reloc_seen = 1;
          if ((tls_kind & TLS_MASK_TPREL) != 0 && info->output_kind == OXEL_OUTPUT_SHARED)
            info->static_tls = 1;
          section->toc_reloc_seen = 1;
          if (is_small_model_got (type))
            {
              table->flags |= PPC64_MULTI_TOC_ALLOWED;
              fdata->small_toc_seen = 1;
            }
          if (fdata->got == nullptr)
            {
              if (table->elf.got_section == nullptr
                  && !_oxel_elf_build_got_sections (dynamic_owner (table, file), info))
                return false;
              constexpr flagword flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;
              asection *got = oxel_add_section_with_flags (file, ".got", flags);
              asection *rela = got != nullptr ? oxel_add_section_with_flags (file, ".rela.got", flags | READONLY)
                                              : nullptr;
              if (rela == nullptr)
                return false;
              got->align_log2 = 3;
              rela->align_log2 = 3;
              fdata->got = got;
              fdata->rela_got = rela;
            }
          if (local != nullptr)
            {
              if (ppc64_update_local_got (file, symtab, index, rel.r_addend, (unsigned) tls_kind) == nullptr)
                return false;
            }
          else if (h != nullptr)
            {
              if (!count_got_request (entry_got_list (h), file, rel.r_addend, (unsigned) tls_kind))
                return false;
              h->access_mask |= (uint8_t) tls_kind;
            }
          continue;
        }

      switch (type)
        {
        case R_PPC64_PLT32: case R_PPC64_PLT16_LO: case R_PPC64_PLT16_HI: case R_PPC64_PLT16_HA:
        case R_PPC64_PLT64: case R_PPC64_PLT16_LO_DS: case R_PPC64_PLT_PCREL34: case R_PPC64_PLT_PCREL34_NOTOC:
          {
            ppc_plt_entry **list = nullptr;
            if (h != nullptr)
              {
                h->elf.needs_plt = 1;
                if (is_code_name (h))
                  h->code_entry = 1;
                h->access_mask |= PLT_MASK_KEEP;
                list = entry_plt_list (h);
              }
            else if (local != nullptr)
              {
                if (ifunc != nullptr)
                  list = ifunc;
                else
                  {
                    if (!ensure_local_block (file))
                      return false;
                    ppc64_local_access_masks (file)[index] |= PLT_MASK_KEEP;
                    list = &ppc64_local_plt_lists (file)[index];
                  }
              }
            if (list != nullptr && !count_plt_request (list, file, rel.r_addend))
              return false;
          }
          break;

        case R_PPC64_REL14: case R_PPC64_REL14_BRTAKEN: case R_PPC64_REL14_BRNTAKEN:
          {
            asection *target = nullptr;
            if (h != nullptr)
              target = h->elf.base.kind == LINK_SYM_DEFINED ? h->elf.base.u.defined.section : nullptr;
            else if (local != nullptr)
              target = oxel_elf_index_to_section (file, local->st_shndx);
            if (target != section)
              sdata->has_short_branch = 1;
          }
          [[fallthrough]];
        case R_PPC64_REL24: case R_PPC64_REL24_NOTOC: case R_PPC64_REL24_P9NOTOC:
        case R_PPC64_PLTCALL: case R_PPC64_PLTCALL_NOTOC:
          if (type == R_PPC64_PLTCALL || type == R_PPC64_PLTCALL_NOTOC)
            {
              sdata->has_inline_plt_call = 1;
              section->has_inline_plt_call = 1;
            }
          if (h != nullptr)
            {
              h->elf.needs_plt = 1;
              if (is_code_name (h))
                h->code_entry = 1;
              if (h == tga || h == dot_tga)
                {
                  section->tls_reloc_seen = 1;
                  unsigned before = i == 0 ? 0 : elf::r_type (relocs[i - 1].r_info);
                  if (i == 0 || (before != R_PPC64_TLSGD && before != R_PPC64_TLSLD))
                    section->unmarked_tls_call = 1;
                }
              if (!count_plt_request (entry_plt_list (h), file, rel.r_addend))
                return false;
            }
          else if (ifunc != nullptr && !count_plt_request (ifunc, file, rel.r_addend))
            return false;
          break;

        case R_PPC64_PLTSEQ: case R_PPC64_PLTSEQ_NOTOC:
          if (h != nullptr && (h == tga || h == dot_tga) && table->link_params != nullptr)
            table->link_params->tls_fast_path = 0;
          break;

        case R_PPC64_TLSGD: case R_PPC64_TLSLD:
          if (h != nullptr)
            h->access_mask |= TLS_MASK_ANY | TLS_MASK_MARKED;
          else if (local != nullptr && ppc64_update_local_got (file, symtab, index, rel.r_addend,
                                                               TLS_MASK_EXPLICIT | TLS_MASK_ANY | TLS_MASK_MARKED)
                                         == nullptr)
            return false;
          section->tls_reloc_seen = 1;
          break;

        case R_PPC64_TOC16: case R_PPC64_TOC16_DS:
          table->flags |= PPC64_MULTI_TOC_ALLOWED;
          fdata->small_toc_seen = 1;
          [[fallthrough]];
        case R_PPC64_TOC16_LO: case R_PPC64_TOC16_HI: case R_PPC64_TOC16_HA: case R_PPC64_TOC16_LO_DS:
          section->toc_reloc_seen = 1;
          if (h != nullptr && info->output_kind != OXEL_OUTPUT_SHARED)
            {
              h->elf.has_non_got_ref = 1;
              h->elf.needs_copy = 1;
              dynamic_step = true;
            }
          break;

        case R_PPC64_DTPMOD64:
          if (i + 1 < section->relocation_count && elf::r_type (relocs[i + 1].r_info) == R_PPC64_DTPREL64
              && relocs[i + 1].r_info == elf::r_info (index, R_PPC64_DTPREL64)
              && relocs[i + 1].r_offset == rel.r_offset + 8)
            toc_mask = TLS_MASK_ANY | TLS_MASK_GD;
          else
            toc_mask = TLS_MASK_ANY | TLS_MASK_LD;
          goto toc_tls;
        case R_PPC64_DTPREL64:
          if (i > 0 && elf::r_type (relocs[i - 1].r_info) == R_PPC64_DTPMOD64
              && relocs[i - 1].r_info == elf::r_info (index, R_PPC64_DTPMOD64)
              && relocs[i - 1].r_offset + 8 == rel.r_offset)
            {
              dynamic_step = true;
              break;
            }
          toc_mask = TLS_MASK_ANY | TLS_MASK_DTPREL;
          goto toc_tls;
        case R_PPC64_TPREL64:
          toc_mask = TLS_MASK_ANY | TLS_MASK_TPREL;
          if (info->output_kind == OXEL_OUTPUT_SHARED)
            info->static_tls = 1;
        toc_tls:
          section->tls_reloc_seen = 1;
          if (local != nullptr)
            {
              if (ppc64_update_local_got (file, symtab, index, rel.r_addend, toc_mask | TLS_MASK_EXPLICIT) == nullptr)
                return false;
            }
          else if (h != nullptr)
            h->access_mask |= (uint8_t) toc_mask;
          {
            uint64_t size = section->prior_size != 0 ? section->prior_size : section->size;
            if (sdata->section_kind == PPC64_SECTION_ORDINARY)
              {
                auto *indexes = static_cast<uint32_t *> (oxel_arena_zalloc (file, size / 2 + 4));
                auto *addends = static_cast<uint64_t *> (oxel_arena_zalloc (file, size + 8));
                if (indexes == nullptr || addends == nullptr)
                  return false;
                sdata->section_kind = PPC64_SECTION_TOC;
                sdata->first.toc_symbol_indexes = indexes;
                sdata->second.toc_addends = addends;
              }
            // The slot and the mark after it must both lie in the section.
            if (sdata->section_kind != PPC64_SECTION_TOC || rel.r_offset % 8 != 0 || rel.r_offset > size
                || size - rel.r_offset < 8)
              {
                const reloc_howto_type *howto = ppc64_howto_for_type (type);
                link_error (info, "%H: %s reloc unsupported here\n", file, section, rel.r_offset,
                            howto != nullptr ? howto->howto_name : "?");
                oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                return false;
              }
            uint64_t slot = rel.r_offset / 8;
            sdata->first.toc_symbol_indexes[slot] = (uint32_t) index;
            sdata->second.toc_addends[slot] = rel.r_addend;
            if (type == R_PPC64_DTPMOD64)
              sdata->first.toc_symbol_indexes[slot + 1] = (toc_mask & TLS_MASK_GD) != 0 ? ~0u : ~0u - 1;
          }
          dynamic_step = true;
          break;

        case R_PPC64_TPREL16_HI: case R_PPC64_TPREL16_HA: case R_PPC64_TPREL16_HIGHER:
        case R_PPC64_TPREL16_HIGHERA: case R_PPC64_TPREL16_HIGHEST: case R_PPC64_TPREL16_HIGHESTA:
        case R_PPC64_TPREL16_HIGH: case R_PPC64_TPREL16_HIGHA:
          section->tls_reloc_seen = 1;
          [[fallthrough]];
        case R_PPC64_TPREL16: case R_PPC64_TPREL16_LO: case R_PPC64_TPREL16_DS: case R_PPC64_TPREL16_LO_DS:
        case R_PPC64_TPREL34:
          if (info->output_kind == OXEL_OUTPUT_SHARED)
            info->static_tls = 1;
          dynamic_step = true;
          break;

        case R_PPC64_ADDR24: case R_PPC64_ADDR14: case R_PPC64_ADDR14_BRTAKEN: case R_PPC64_ADDR14_BRNTAKEN:
          dynamic_step = true;
          break;

        case R_PPC64_ADDR64:
          if (h != nullptr && i + 1 < section->relocation_count
              && elf::r_type (relocs[i + 1].r_info) == R_PPC64_TOC && sdata->section_kind == PPC64_SECTION_OPD)
            h->code_entry = 1;
          [[fallthrough]];
        case R_PPC64_ADDR16: case R_PPC64_ADDR16_LO: case R_PPC64_ADDR16_HI: case R_PPC64_ADDR16_HA:
        case R_PPC64_ADDR16_HIGHER: case R_PPC64_ADDR16_HIGHERA: case R_PPC64_ADDR16_HIGHEST:
        case R_PPC64_ADDR16_HIGHESTA: case R_PPC64_ADDR16_DS: case R_PPC64_ADDR16_LO_DS:
        case R_PPC64_ADDR16_HIGH: case R_PPC64_ADDR16_HIGHA: case R_PPC64_D34: case R_PPC64_D34_LO:
        case R_PPC64_D34_HI30: case R_PPC64_D34_HA30: case R_PPC64_ADDR16_HIGHER34: case R_PPC64_ADDR16_HIGHERA34:
        case R_PPC64_ADDR16_HIGHEST34: case R_PPC64_ADDR16_HIGHESTA34: case R_PPC64_D28:
          if (h != nullptr && !pic && ppc64_abi_version (file) != 1 && rel.r_addend == 0)
            {
              if (!count_plt_request (entry_plt_list (h), file, 0))
                return false;
              h->elf.needs_pointer_equality = 1;
              table->flags |= PPC64_POINTER_EQUALITY_SEEN;
            }
          [[fallthrough]];
        case R_PPC64_ADDR32: case R_PPC64_UADDR32: case R_PPC64_UADDR16: case R_PPC64_REL32: case R_PPC64_REL30:
        case R_PPC64_UADDR64: case R_PPC64_REL64: case R_PPC64_TOC:
          if (h != nullptr && executable)
            h->elf.has_non_got_ref = 1;
          dynamic_step = true;
          break;

        case R_PPC64_ADDR64_LOCAL:
          if (pic)
            {
              link_error (info, "%H: %s reloc unsupported in shared libraries and PIEs\n", file, section,
                          rel.r_offset, ppc64_howto_for_type (type)->howto_name);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          break;

        case R_PPC64_GNU_VTINHERIT:
          if (!oxel_elf_gc_note_vtable_parent (file, section, h != nullptr ? &h->elf : nullptr, rel.r_offset))
            return false;
          break;

        case R_PPC64_GNU_VTENTRY:
          if (!oxel_elf_gc_note_vtable_slot (file, section, h != nullptr ? &h->elf : nullptr, (oxel_vma) rel.r_addend))
            return false;
          break;

        default:
          break;
        }

      if (!dynamic_step)
        continue;

      // Relocations that may have to be left to the dynamic linker.
      bool absolute = h != nullptr ? is_defined (&h->elf) && h->elf.base.u.defined.section == &oxel_abs_section
                                   : local != nullptr && local->st_shndx == SHN_ABS;
      bool ifunc_symbol = h != nullptr ? h->elf.type == STT_GNU_IFUNC
                                       : local != nullptr && elf_st_type (local->st_info) == STT_GNU_IFUNC;
      bool may_need = false;
      if (h != nullptr && !_oxel_elf_symbol_binds_locally (&h->elf, info, false))
        may_need = true;
      else if (pic && !absolute && (h != nullptr || local != nullptr) && ppc64_reloc_needs_dynamic (info, type))
        may_need = true;
      else if (info->output_kind == OXEL_OUTPUT_EXECUTABLE && ifunc_symbol)
        may_need = true;
      if (!may_need)
        continue;

      if (dynamic_section == nullptr)
        {
          oxel *owner = dynamic_owner (table, file);
          dynamic_section = _oxel_elf_dynamic_reloc_section_of (section, owner, 3, owner, true);
          if (dynamic_section == nullptr)
            return false;
        }
      bool relative = (type == R_PPC64_ADDR64 || type == R_PPC64_TOC) && rel.r_offset % 8 == 0
                      && section->align_log2 > 2;
      if (h != nullptr)
        {
          auto *head = reinterpret_cast<ppc_dyn_reloc_count *> (h->elf.dynamic_relocs);
          if (head == nullptr || head->section != section)
            {
              auto *made = static_cast<ppc_dyn_reloc_count *> (oxel_arena_zalloc (file, sizeof (ppc_dyn_reloc_count)));
              if (made == nullptr)
                return false;
              made->section = section;
              made->next = head;
              head = made;
              h->elf.dynamic_relocs = reinterpret_cast<elf_dyn_reloc_count *> (made);
            }
          head->count++;
          if (!ppc64_reloc_needs_dynamic (info, type))
            head->pc_count++;
          if (relative)
            head->relative_count++;
        }
      else if (local != nullptr)
        {
          asection *home = oxel_elf_index_to_section (file, local->st_shndx);
          if (home == nullptr || home->format_data == nullptr || !ppc64_is_elf_file (home->owner))
            home = section;
          ppc_local_dyn_reloc_count *&list = ppc64_section_data (home)->local_dynamic_relocs;
          ppc_local_dyn_reloc_count *found = nullptr;
          ppc_local_dyn_reloc_count *p = list;
          for (int k = 0; k < 2 && p != nullptr; k++, p = p->next)
            if (p->section == section && p->ifunc == (ifunc_symbol ? 1u : 0u))
              {
                found = p;
                break;
              }
          if (found == nullptr)
            {
              found = static_cast<ppc_local_dyn_reloc_count *> (
                oxel_arena_zalloc (file, sizeof (ppc_local_dyn_reloc_count)));
              if (found == nullptr)
                return false;
              found->section = section;
              found->ifunc = ifunc_symbol ? 1 : 0;
              found->next = list;
              list = found;
            }
          found->count++;
          if (relative)
            found->relative_count++;
        }
    }
  return true;
}
}

bool
ppc64_elf_scan_relocs (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs)
{
  if (scan_section (file, info, section, relocs))
    return true;
  // The link goes on to report more errors, but this file's relocations
  // from here on were never scanned: nothing was reserved for them, so the
  // relocation step must leave the file alone.
  if (ppc64_is_elf_file (file))
    ppc64_elf_data (file)->scan_refused = 1;
  return false;
}

// ---------------------------------------------------------------------------
// Symbol lookups shared by the relocation passes.

bool
ppc64_reloc_symbol (ppc_link_hash_entry **entry, Elf_Internal_Sym **symbol, asection **section, uint8_t **mask,
                    Elf_Internal_Sym **locals, unsigned long index, oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_Shdr *symtab = &data->symtab_header;
  if (index < symtab->sh_info)
    {
      Elf_Internal_Sym *all = *locals;
      if (all == nullptr)
        {
          all = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
          if (all == nullptr)
            all = oxel_elf_get_elf_syms (file, symtab, symtab->sh_info, 0, nullptr, nullptr, nullptr);
          if (all == nullptr)
            return false;
          *locals = all;
        }
      Elf_Internal_Sym *sym = &all[index];
      if (entry != nullptr)
        *entry = nullptr;
      if (symbol != nullptr)
        *symbol = sym;
      if (section != nullptr)
        *section = oxel_elf_index_to_section (file, sym->st_shndx);
      if (mask != nullptr)
        {
          uint8_t *masks = ppc64_local_access_masks (file);
          *mask = masks != nullptr ? &masks[index] : nullptr;
        }
      return true;
    }

  ppc_link_hash_entry *h = nullptr;
  uint64_t symbol_count = symtab->sh_size / elf::symbol_bytes;
  if (data->symbol_hash_entries != nullptr && index < symbol_count)
    h = ppc_entry (data->symbol_hash_entries[index - symtab->sh_info]);
  if (h != nullptr)
    {
      elf_link_hash_entry *e = &h->elf;
      // A bounded walk: a crafted loop of indirect entries ends.
      for (uint64_t steps = 0; steps < 64 && (e->base.kind == LINK_SYM_INDIRECT || e->base.kind == LINK_SYM_WARNING);
           steps++)
        e = elf_entry (e->base.u.indirect.target);
      h = ppc_entry (e);
    }
  if (entry != nullptr)
    *entry = h;
  if (symbol != nullptr)
    *symbol = nullptr;
  if (section != nullptr)
    *section = h != nullptr && is_defined (&h->elf) ? h->elf.base.u.defined.section : nullptr;
  if (mask != nullptr)
    *mask = h != nullptr ? &h->access_mask : nullptr;
  return true;
}

int
ppc64_access_mask_of_reloc (uint8_t **mask, unsigned long *toc_symbol, uint64_t *toc_addend,
                            Elf_Internal_Sym **locals, const Elf_Internal_Rela *rela, oxel *file)
{
  unsigned long index = elf::r_sym (rela->r_info);
  ppc_link_hash_entry *h;
  Elf_Internal_Sym *sym;
  asection *section;
  if (!ppc64_reloc_symbol (&h, &sym, &section, mask, locals, index, file))
    return 0;
  if ((*mask != nullptr && (**mask & TLS_MASK_ANY) != 0 && **mask != (TLS_MASK_ANY | TLS_MASK_MARKED))
      || section == nullptr || section->format_data == nullptr || !ppc64_is_elf_file (section->owner)
      || ppc64_section_data (section)->section_kind != PPC64_SECTION_TOC)
    return 1;

  uint64_t value;
  if (h != nullptr)
    {
      if (!is_defined (&h->elf))
        {
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          return 1;
        }
      value = h->elf.base.u.defined.value;
    }
  else
    value = sym->st_value;
  value += rela->r_addend;
  if (value % 8 != 0)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  // The slot and its successor must lie in the array the scan made: one
  // index per 8 bytes of the .toc, and one more.
  uint64_t size = section->prior_size != 0 ? section->prior_size : section->size;
  if (value >= size || value / 8 + 1 > size / 8)
    return 1;
  const ppc64_elf_section_data *toc = ppc64_section_data (section);
  uint64_t slot = value / 8;
  unsigned long stored = toc->first.toc_symbol_indexes[slot];
  uint32_t next = toc->first.toc_symbol_indexes[slot + 1];
  if (toc_symbol != nullptr)
    *toc_symbol = stored;
  if (toc_addend != nullptr)
    *toc_addend = toc->second.toc_addends[slot];

  // The slot's symbol belongs to the .toc's file, whose local symbols may
  // not be the ones cached for FILE.
  oxel *owner = section->owner;
  Elf_Internal_Sym *owner_locals = nullptr;
  Elf_Internal_Sym **cache = owner == file ? locals : &owner_locals;
  bool found = ppc64_reloc_symbol (&h, &sym, nullptr, mask, cache, stored, owner);
  if (owner != file)
    ppc64_free_locals (owner, owner_locals);
  if (!found)
    return 0;
  if ((h == nullptr
       || (is_defined (&h->elf) && h->elf.base.u.defined.section->output_section != nullptr))
      && (next == ~0u || next == ~0u - 1))
    return 1 - (int) (int32_t) next;
  return 1;
}

void
ppc64_free_locals (oxel *file, Elf_Internal_Sym *locals)
{
  if (locals != nullptr && locals != reinterpret_cast<Elf_Internal_Sym *> (oxel_elf_object_data (file)->symtab_header.contents))
    free (locals);
}

// The relocation scan of a 32-bit PowerPC link.
//
// Every input section's relocations are read once, after symbols are
// resolved, to learn what the output must provide: GOT entries (counted
// per symbol with the TLS access kinds they serve), PLT slot requests per
// (".got2", addend) pair, small-data pointers, and how many relocations
// may have to become dynamic ones. It also gathers the facts that choose
// the PLT layout: code that sets up its GOT pointer pc-relatively (REL16
// types) can use the secure PLT; old PIC code that calls through PLTREL24
// without them, or that branches to _GLOBAL_OFFSET_TABLE_ to find it,
// needs the BSS PLT. Nothing is sized or written here.
#include "ppc/elf32-link.h"

#include <algorithm>
#include <cstring>

#include "elflink/dynamic.h"
#include "elflink/gc.h"

namespace
{
using elf = elf32_class;

// The bytes each local symbol takes in FILE's local arrays: its GOT
// reference count, its PLT request list and its access mask.
constexpr uint64_t local_entry_bytes = sizeof (int64_t) + sizeof (void *) + 1;

// Counts one more reference of the request (GOT2, ADDEND) on LIST.
bool
count_plt_request (ppc_elf_plt_entry **list, oxel *file, asection *got2, uint64_t addend)
{
  for (ppc_elf_plt_entry *p = *list; p != nullptr; p = p->next)
    if (p->got2 == got2 && p->addend == addend)
      {
        p->slot.refcount++;
        return true;
      }
  auto *p = static_cast<ppc_elf_plt_entry *> (oxel_arena_zalloc (file, sizeof (ppc_elf_plt_entry)));
  if (p == nullptr)
    return false;
  p->addend = addend;
  p->got2 = got2;
  p->slot.refcount = 1;
  p->next = *list;
  *list = p;
  return true;
}

ppc_elf_plt_entry **
entry_plt_list (ppc_elf_link_entry *h)
{
  return reinterpret_cast<ppc_elf_plt_entry **> (&h->elf.plt.list);
}

// One section's scan: what every relocation of it shares.
struct section_scan
{
  oxel *file;
  oxel_link_info *info;
  asection *section;
  const Elf_Internal_Rela *relocs;
  ppc_elf_link_table *table;
  ppc_elf_link_entry *tga;
  asection *got2;
  ppc_elf_file_data *fdata;
  ppc_elf_section_data *sdata;
  bool pic;
  bool executable;
  bool vxworks;
  asection *dynamic_section = nullptr;
};

// One relocation of it, with its symbol: a local one or an entry.
struct reloc_scan
{
  uint32_t i;
  const Elf_Internal_Rela &rel;
  uint64_t index;
  unsigned type;
  const ppc32_reloc_traits &traits;
  ppc_elf_link_entry *h;
  Elf_Internal_Sym *local;
  ppc_elf_plt_entry **ifunc;    // the PLT list of an indirect function
};

enum class scan_step
{
  done,
  dynamic,
  fail,
};

// The request of a PLT use: in a PIC link the addend of PLTREL24 and
// PLT16 types names the caller's GOT pointer (".got2" + addend).
bool
request_plt (section_scan &s, const reloc_scan &r, ppc_elf_plt_entry **list)
{
  uint64_t addend = s.pic && r.traits.has (PPC32_RF_PLT_ADDEND) ? (uint64_t) r.rel.r_addend : 0;
  asection *got2 = addend >= 0x8000 ? s.got2 : nullptr;
  return count_plt_request (list, s.file, got2, addend);
}

bool
request_plain_plt (section_scan &s, ppc_elf_plt_entry **list)
{
  return count_plt_request (list, s.file, nullptr, 0);
}

// A branch or @local call to _GLOBAL_OFFSET_TABLE_ is old PIC code finding
// its GOT: the GOT must hold the blrl of the BSS PLT.
void
note_got_branch (section_scan &s)
{
  if (s.table->plt_layout == PPC32_PLT_UNSET)
    {
      s.table->plt_layout = PPC32_PLT_BSS;
      s.table->bss_plt_cause = s.file;
    }
}

bool
is_got_symbol (const section_scan &s, const reloc_scan &r)
{
  return r.h != nullptr && &r.h->elf == s.table->elf.got_symbol;
}

uint8_t *
local_mask (section_scan &s, const reloc_scan &r)
{
  if (!ppc_ensure_local_block (s.file, local_entry_bytes))
    return nullptr;
  return &ppc_elf_local_access_masks (s.file)[r.index];
}

bool
make_got (section_scan &s)
{
  if (s.table->elf.got_section != nullptr)
    return true;
  oxel *owner = ppc_dynamic_owner (&s.table->elf, s.file);
  if (!_oxel_elf_build_got_sections (owner, s.info))
    return false;
  if (!s.vxworks)
    s.table->elf.got_section->flags = ALLOC | LOAD | CODE | CONTENTS | IN_MEMORY | LINKER_CREATED;
  return true;
}

// ---------------------------------------------------------------------------
// Handlers by kind.

scan_step
scan_branch (section_scan &s, reloc_scan &r)
{
  bool relative = r.traits.kind == PPC32_RK_BRANCH;
  if (r.local != nullptr)
    return relative ? scan_step::done : scan_step::dynamic;
  if (relative && is_got_symbol (s, r))
    {
      note_got_branch (s);
      return scan_step::done;
    }
  if (r.h != nullptr && !s.pic)
    {
      r.h->elf.needs_plt = 1;
      return request_plain_plt (s, entry_plt_list (r.h)) ? scan_step::done : scan_step::fail;
    }
  return scan_step::dynamic;
}

scan_step
scan_got (section_scan &s, reloc_scan &r)
{
  uint8_t kind = r.traits.got_mask;
  if (r.traits.has (PPC32_RF_TLS_SEEN))
    s.sdata->tls_reloc_seen = 1;
  if (r.traits.has (PPC32_RF_STATIC_TLS) && s.info->output_kind == OXEL_OUTPUT_SHARED)
    {
      s.info->flags |= DF_STATIC_TLS;
      s.info->static_tls = 1;
    }
  if (!make_got (s))
    return scan_step::fail;
  if (r.h != nullptr)
    {
      r.h->elf.got.refcount++;
      r.h->elf.target_mask |= kind;
      // In case the symbol turns out to be an indirect function.
      if (!s.pic && !request_plain_plt (s, entry_plt_list (r.h)))
        return scan_step::fail;
    }
  else if (r.local != nullptr)
    {
      uint8_t *mask = local_mask (s, r);
      if (mask == nullptr)
        return scan_step::fail;
      ppc_elf_local_got_counts (s.file)[r.index]++;
      *mask |= kind;
    }
  return scan_step::done;
}

scan_step
scan_marker (section_scan &s, reloc_scan &r)
{
  if (r.type != R_PPC_TLSGD && r.type != R_PPC_TLSLD)
    return scan_step::done;
  if (r.h != nullptr)
    r.h->elf.target_mask |= TLS_MASK_ANY | TLS_MASK_MARKED;
  else if (r.local != nullptr)
    {
      uint8_t *mask = local_mask (s, r);
      if (mask == nullptr)
        return scan_step::fail;
      *mask |= TLS_MASK_ANY | TLS_MASK_MARKED;
    }
  return scan_step::done;
}

scan_step
scan_tprel (section_scan &s, reloc_scan &r)
{
  if (r.traits.has (PPC32_RF_TLS_SEEN))
    s.sdata->tls_reloc_seen = 1;
  if (s.info->output_kind == OXEL_OUTPUT_SHARED)
    {
      s.info->flags |= DF_STATIC_TLS;
      s.info->static_tls = 1;
    }
  return scan_step::dynamic;
}

// Absolute addresses: in an executable a global symbol may end up on its
// PLT entry (a function of a shared library) or be copied (its data).
scan_step
scan_address (section_scan &s, reloc_scan &r)
{
  if (r.h != nullptr && !s.pic)
    {
      if (!request_plain_plt (s, entry_plt_list (r.h)))
        return scan_step::fail;
      r.h->elf.has_non_got_ref = 1;
      r.h->elf.needs_pointer_equality = 1;
      if (r.type == R_PPC_ADDR16_LO)
        ppc_entry_mark (r.h, PPC_MARK_ADDR16_LO);
      else if (r.type == R_PPC_ADDR16_HA)
        ppc_entry_mark (r.h, PPC_MARK_ADDR16_HA);
    }
  return scan_step::dynamic;
}

scan_step
scan_rel32 (section_scan &s, reloc_scan &r)
{
  if (r.local != nullptr)
    {
      // Old PIC code computes its GOT pointer from a word holding the
      // distance to ".got2".
      if (s.got2 != nullptr && (s.section->flags & CODE) != 0 && s.pic
          && s.table->plt_layout == PPC32_PLT_UNSET
          && oxel_elf_index_to_section (s.file, r.local->st_shndx) == s.got2)
        {
          note_got_branch (s);
          return scan_step::done;
        }
      return scan_step::dynamic;
    }
  if (is_got_symbol (s, r))
    return scan_step::done;
  return scan_address (s, r);
}

scan_step
scan_local24pc (section_scan &s, reloc_scan &r)
{
  if (r.local != nullptr)
    return scan_step::done;
  if (is_got_symbol (s, r))
    note_got_branch (s);
  if (r.ifunc != nullptr && !request_plain_plt (s, r.ifunc))
    return scan_step::fail;
  return scan_step::done;
}

scan_step
scan_plt (section_scan &s, reloc_scan &r)
{
  ppc_elf_plt_entry **list = nullptr;
  if (r.h != nullptr)
    {
      if (r.traits.kind != PPC32_RK_PLTREL24)
        r.h->elf.target_mask |= PLT_MASK_KEEP;
      r.h->elf.needs_plt = 1;
      list = entry_plt_list (r.h);
    }
  else if (r.local != nullptr)
    {
      uint8_t *mask = local_mask (s, r);
      if (mask == nullptr)
        return scan_step::fail;
      *mask |= PLT_MASK_KEEP;
      list = &ppc_elf_local_plt_lists (s.file)[r.index];
    }
  if (list != nullptr && !request_plt (s, r, list))
    return scan_step::fail;
  return scan_step::done;
}

scan_step
scan_pltrel24 (section_scan &s, reloc_scan &r)
{
  if (r.local != nullptr)
    return scan_step::done;
  s.fdata->plt_call_seen = 1;
  return scan_plt (s, r);
}

scan_step
scan_plt_call (section_scan &s, reloc_scan &r)
{
  s.sdata->has_inline_plt_call = 1;
  return scan_plt (s, r);
}

// A word of a small-data area that holds the address of the symbol plus
// the addend, one per (area, addend) and symbol.
bool
request_sda_pointer (section_scan &s, reloc_scan &r, ppc_elf_linker_section *area)
{
  if (area == nullptr || area->section == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  ppc_elf_sda_pointer *head = nullptr;
  ppc_elf_sda_pointer **list = &head;
  elf_entry_extras *extras = nullptr;
  if (r.h != nullptr)
    {
      extras = _oxel_elf_entry_extras_made (&s.table->elf, &r.h->elf);
      if (extras == nullptr)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return false;
        }
      head = static_cast<ppc_elf_sda_pointer *> (extras->target_list);
    }
  else
    {
      ppc_elf_file_data *fdata = s.fdata;
      if (fdata->sda_pointers == nullptr)
        {
          uint64_t n = oxel_elf_object_data (s.file)->symtab_header.sh_info;
          fdata->sda_pointers = static_cast<ppc_elf_sda_pointer **> (
            oxel_arena_zalloc (s.file, (n == 0 ? 1 : n) * sizeof (ppc_elf_sda_pointer *)));
          if (fdata->sda_pointers == nullptr)
            return false;
        }
      list = &fdata->sda_pointers[r.index];
    }
  uint64_t addend = (uint64_t) r.rel.r_addend;
  for (ppc_elf_sda_pointer *p = *list; p != nullptr; p = p->next)
    if (p->area == area && p->addend == addend)
      return true;
  auto *p = static_cast<ppc_elf_sda_pointer *> (oxel_arena_zalloc (s.file, sizeof (ppc_elf_sda_pointer)));
  if (p == nullptr)
    return false;
  p->area = area;
  p->addend = addend;
  p->offset = area->section->size;
  area->section->size += 4;
  area->section->align_log2 = std::max (area->section->align_log2, 2u);
  p->next = *list;
  *list = p;
  if (extras != nullptr)
    extras->target_list = head;
  return true;
}

void
note_base_reference (ppc_elf_linker_section &area)
{
  if (area.base != nullptr)
    area.base->elf.ref_by_object = 1;
}

scan_step
scan_small_data (section_scan &s, reloc_scan &r)
{
  switch (r.traits.kind)
    {
    case PPC32_RK_SDAREL16:
      note_base_reference (s.table->sda_areas[0]);
      break;
    case PPC32_RK_SDAI16:
      note_base_reference (s.table->sda_areas[0]);
      if (!request_sda_pointer (s, r, &s.table->sda_areas[0]))
        return scan_step::fail;
      break;
    case PPC32_RK_SDA2I16: case PPC32_RK_SDA2REL:
      // r2 is not the small-data base in a shared library.
      if (s.info->output_kind == OXEL_OUTPUT_SHARED)
        {
          _oxel_report_error ("%pB: relocation %s cannot be used when making a shared object", s.file,
                              ppc_howto_for_type (r.type)->howto_name);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return scan_step::fail;
        }
      note_base_reference (s.table->sda_areas[1]);
      if (r.traits.kind == PPC32_RK_SDA2I16 && !request_sda_pointer (s, r, &s.table->sda_areas[1]))
        return scan_step::fail;
      break;
    default:
      break;
    }
  if (r.h != nullptr)
    {
      ppc_entry_mark (r.h, PPC_MARK_SDA_REFERENCED);
      r.h->elf.has_non_got_ref = 1;
    }
  return scan_step::done;
}

scan_step
scan_vtable (section_scan &s, reloc_scan &r)
{
  elf_link_hash_entry *e = r.h != nullptr ? &r.h->elf : nullptr;
  bool noted = r.traits.kind == PPC32_RK_VTABLE_PARENT
                 ? oxel_elf_gc_note_vtable_parent (s.info, s.file, s.section, e, r.rel.r_offset)
                 : oxel_elf_gc_note_vtable_slot (s.info, s.file, s.section, e, (oxel_vma) r.rel.r_addend);
  return noted ? scan_step::done : scan_step::fail;
}

scan_step
scan_by_kind (section_scan &s, reloc_scan &r)
{
  switch (r.traits.kind)
    {
    case PPC32_RK_BRANCH: case PPC32_RK_ABS_BRANCH:
      return scan_branch (s, r);
    case PPC32_RK_GOT:
      return scan_got (s, r);
    case PPC32_RK_MARKER:
      return scan_marker (s, r);
    case PPC32_RK_TPREL:
      return scan_tprel (s, r);
    case PPC32_RK_DTPMOD:
      return scan_step::dynamic;
    case PPC32_RK_DTPREL:
      return r.type == R_PPC_DTPREL32 ? scan_step::dynamic : scan_step::done;
    case PPC32_RK_ADDRESS:
      return scan_address (s, r);
    case PPC32_RK_REL32:
      return scan_rel32 (s, r);
    case PPC32_RK_LOCAL24PC:
      return scan_local24pc (s, r);
    case PPC32_RK_PLTREL24:
      return scan_pltrel24 (s, r);
    case PPC32_RK_PLT_CALL:
      return scan_plt_call (s, r);
    case PPC32_RK_PLT: case PPC32_RK_PLT_WORD:
      return scan_plt (s, r);
    case PPC32_RK_SDAREL16: case PPC32_RK_SDAI16: case PPC32_RK_SDA2I16: case PPC32_RK_SDA2REL:
    case PPC32_RK_SDA21:
      return scan_small_data (s, r);
    case PPC32_RK_NADDR:
      if (r.h != nullptr)
        r.h->elf.has_non_got_ref = 1;
      return scan_step::done;
    case PPC32_RK_REL16: case PPC32_RK_REL16DX_HA:
      s.fdata->rel16_seen = 1;
      return scan_step::done;
    case PPC32_RK_VTABLE_PARENT: case PPC32_RK_VTABLE_SLOT:
      return scan_vtable (s, r);
    case PPC32_RK_UNKNOWN: case PPC32_RK_VLE_BRANCH: case PPC32_RK_PLT_SEQ: case PPC32_RK_16DX_HA:
    case PPC32_RK_SECTOFF: case PPC32_RK_VLE_SPLIT: case PPC32_RK_TOC16: case PPC32_RK_DYNAMIC_ONLY:
    case PPC32_RK_TRAMPOLINE:
      return scan_step::done;
    }
  return scan_step::done;
}

// Whether a relocation of these traits needs no dynamic relocation against
// a symbol that binds locally.
bool
pc_relative_kind (const section_scan &s, const ppc32_reloc_traits &traits)
{
  return traits.has (PPC32_RF_PC_RELATIVE) || (s.executable && traits.has (PPC32_RF_PIE_PC_RELATIVE));
}

// Counts a relocation that may have to be left to the dynamic linker
// against its symbol, or against the section of a local one.
bool
count_dynamic_reloc (section_scan &s, reloc_scan &r)
{
  ppc_elf_link_entry *h = r.h;
  Elf_Internal_Sym *local = r.local;
  if (h == nullptr && local == nullptr)
    return true;
  bool absolute = h != nullptr ? elf_entry_is_defined (&h->elf) && h->elf.base.u.defined.section == &oxel_abs_section
                               : local->st_shndx == SHN_ABS;
  bool pc_kind = pc_relative_kind (s, r.traits);
  bool may_need = (h != nullptr && !_oxel_elf_symbol_binds_locally (&h->elf, s.info, false))
                  || (s.pic && !absolute && !pc_kind);
  if (!may_need)
    return true;

  asection *section = s.section;
  if (s.dynamic_section == nullptr)
    {
      oxel *owner = ppc_dynamic_owner (&s.table->elf, s.file);
      s.dynamic_section = _oxel_elf_dynamic_reloc_section_of (section, owner, 2, owner, true);
      if (s.dynamic_section == nullptr)
        return false;
    }
  if (h != nullptr)
    {
      elf_dyn_reloc_count *head = h->elf.dynamic_relocs;
      if (head == nullptr || head->section != section)
        {
          auto *made = static_cast<elf_dyn_reloc_count *> (oxel_arena_zalloc (s.file, sizeof (elf_dyn_reloc_count)));
          if (made == nullptr)
            return false;
          made->section = section;
          made->next = head;
          head = made;
          h->elf.dynamic_relocs = made;
        }
      head->count++;
      if (pc_kind)
        head->pc_count++;
      return true;
    }

  asection *home = oxel_elf_index_to_section (s.file, local->st_shndx);
  if (home == nullptr || home->format_data == nullptr || !ppc_is_elf_file (home->owner))
    home = section;
  ppc_elf_local_dyn_relocs *&list = ppc_elf_section_data_of (home)->local_dyn_relocs;
  uint32_t ifunc = r.ifunc != nullptr ? 1 : 0;
  ppc_elf_local_dyn_relocs *found = nullptr;
  if (list != nullptr && list->section == section)
    {
      if (list->ifunc == ifunc)
        found = list;
      else if (list->next != nullptr && list->next->section == section && list->next->ifunc == ifunc)
        found = list->next;
    }
  if (found == nullptr)
    {
      oxel *owner = ppc_dynamic_owner (&s.table->elf, s.file);
      found = static_cast<ppc_elf_local_dyn_relocs *> (oxel_arena_zalloc (owner, sizeof (ppc_elf_local_dyn_relocs)));
      if (found == nullptr)
        return false;
      found->section = section;
      found->ifunc = ifunc;
      found->next = list;
      list = found;
    }
  found->count++;
  return true;
}

// The symbol of relocation R: a local one read through the link's cache,
// or the entry with its links followed. The GOT is made when the symbol
// is _GLOBAL_OFFSET_TABLE_, and indirect functions take their PLT
// requests on their ifunc list.
bool
resolve_symbol (section_scan &s, reloc_scan &r)
{
  elf_object_data *data = oxel_elf_object_data (s.file);
  uint64_t local_count = data->symtab_header.sh_info;
  uint64_t symbol_count = data->symtab_header.sh_size / elf::symbol_bytes;
  if (r.index < local_count)
    {
      r.local = oxel_elf_sym_cache_lookup (&s.table->elf.local_symbol_cache, s.file, r.index);
      if (r.local == nullptr)
        return false;
      if (!s.vxworks && elf_st_type (r.local->st_info) == STT_GNU_IFUNC)
        {
          if (!ppc_ensure_local_block (s.file, local_entry_bytes))
            return false;
          ppc_elf_local_access_masks (s.file)[r.index] |= PLT_MASK_IFUNC;
          r.ifunc = &ppc_elf_local_plt_lists (s.file)[r.index];
          // A PIC link reaches a local indirect function only through
          // calls and explicit PLT uses; elsewhere every reference does.
          bool requests = !s.pic || r.traits.has (PPC32_RF_BRANCH) || r.traits.has (PPC32_RF_PLT_ADDEND);
          if (requests)
            {
              if (r.type == R_PPC_PLTREL24)
                s.fdata->plt_call_seen = 1;
              if (!request_plt (s, r, r.ifunc))
                return false;
            }
        }
      return true;
    }
  if (data->symbol_hash_entries == nullptr || r.index >= symbol_count)
    {
      _oxel_report_error ("%pB: bad symbol index: %lu", s.file, (unsigned long) r.index);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  elf_link_hash_entry *e = data->symbol_hash_entries[r.index - local_count];
  if (e != nullptr)
    {
      elf_link_hash_entry *followed = elf_follow_links (s.info, e);
      r.h = ppc_elf_entry (followed != nullptr ? followed : e);
    }
  if (r.h == nullptr)
    return true;
  if (s.table->elf.got_section == nullptr && strcmp (r.h->elf.base.root.string, "_GLOBAL_OFFSET_TABLE_") == 0)
    {
      if (!make_got (s))
        return false;
      if (&r.h->elf != s.table->elf.got_symbol)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
    }
  if (r.h->elf.type == STT_GNU_IFUNC)
    {
      r.h->elf.needs_plt = 1;
      r.ifunc = entry_plt_list (r.h);
    }
  return true;
}

bool
scan_section (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs)
{
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    return true;
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  // Only inputs of this back end carry the records the scan fills.
  if (!ppc_is_elf_file (file) || section->format_data == nullptr)
    {
      _oxel_report_error ("%pB: not a 32-bit PowerPC input", file);
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  if (table->glink == nullptr && !ppc_elf_make_glink_sections (ppc_dynamic_owner (&table->elf, file), info))
    return false;
  if (relocs == nullptr || section->relocation_count == 0)
    return true;

  bool vxworks = table->elf.target_os == 2;
  oxel_link_hash_entry *tga = oxel_link_hash_lookup (&table->elf.base, "__tls_get_addr", false, false, true);
  section_scan s {
    .file = file,
    .info = info,
    .section = section,
    .relocs = relocs,
    .table = table,
    .tga = tga != nullptr ? ppc_elf_entry (elf_entry (tga)) : nullptr,
    .got2 = oxel_lookup_section (file, ".got2"),
    .fdata = ppc_elf_data (file),
    .sdata = ppc_elf_section_data_of (section),
    .pic = oxel_output_is_pic (info),
    .executable = info->output_kind == OXEL_OUTPUT_EXECUTABLE || info->output_kind == OXEL_OUTPUT_PIE,
    .vxworks = vxworks,
  };
  if (s.tga != nullptr)
    {
      elf_link_hash_entry *followed = elf_follow_links (info, &s.tga->elf);
      if (followed != nullptr)
        s.tga = ppc_elf_entry (followed);
    }

  for (uint32_t i = 0; i < section->relocation_count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      unsigned type = elf::r_type (rel.r_info);
      reloc_scan r {i, rel, elf::r_sym (rel.r_info), type, ppc32_traits (type), nullptr, nullptr, nullptr};
      if (!resolve_symbol (s, r))
        return false;

      // A call of __tls_get_addr not marked as part of a GD or LD sequence
      // keeps the TLS optimisation off this section's calls.
      if (!vxworks && r.h != nullptr && r.h == s.tga && r.traits.has (PPC32_RF_BRANCH))
        {
          unsigned before = i == 0 ? R_PPC_NONE : elf::r_type (relocs[i - 1].r_info);
          if (before != R_PPC_TLSGD && before != R_PPC_TLSLD)
            s.sdata->unmarked_tls_call = 1;
        }

      scan_step step = scan_by_kind (s, r);
      if (step == scan_step::fail)
        return false;
      if (step == scan_step::dynamic && !count_dynamic_reloc (s, r))
        return false;
    }
  return true;
}
}

bool
ppc_elf_scan_relocs (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs)
{
  return scan_section (file, info, section, relocs);
}

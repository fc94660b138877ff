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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "elflink/dynamic.h"
#include "object-arena.h"
#include "parallel.h"
#include "xmem.h"

namespace
{
using elf = elf64_class;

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

// The bytes each local symbol takes in FILE's local arrays: its GOT
// request list, its PLT request list and its access mask.
constexpr uint64_t local_entry_bytes = 2 * sizeof (void *) + 1;

// A zeroed request of type T, made in FILE's arena. Requests are made once
// per symbol and addend, hundreds of thousands in a big link: the arena's
// bump and a clear of a few words, rather than its general zeroed path.
template <typename T>
T *
cleared (void *made)
{
  if (made != nullptr)
    memset (made, 0, sizeof (T));
  return static_cast<T *> (made);
}

template <typename T>
T *
new_request (oxel *file)
{
  return cleared<T> (oxel_arena_alloc (file, sizeof (T)));
}

// The same, in ARENA.
template <typename T>
T *
new_request (object_arena *arena)
{
  return cleared<T> (object_arena_new (arena, sizeof (T)));
}

// The entry of symbol INDEX of a file whose global symbols start at
// LOCAL_COUNT and have GLOBAL_COUNT ENTRIES (not followed); null for a
// local symbol, a global one without an entry and an index past the table.
template <typename Entry>
Entry *
global_entry (Entry *const *entries, uint64_t local_count, uint64_t global_count, uint64_t index)
{
  uint64_t k = index - local_count;
  return index >= local_count && k < global_count ? entries[k] : nullptr;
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
      g = new_request<ppc_got_entry> (file);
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

// The same for a PLT request, made in FILE's arena, or in ARENA when FILE
// is null.
bool
count_plt_request (ppc_plt_entry **list, oxel *file, uint64_t addend, object_arena *arena = nullptr)
{
  ppc_plt_entry *p = *list;
  while (p != nullptr && p->addend != addend)
    p = p->next;
  if (p == nullptr)
    {
      p = file != nullptr ? new_request<ppc_plt_entry> (file) : new_request<ppc_plt_entry> (arena);
      if (p == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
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
      if (info->output_kind == OXEL_OUTPUT_RELOCATABLE || !elf_entry_is_undefined (&code->elf) || !code->elf.base.ref_regular)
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
  if (!ppc_ensure_local_block (file, local_entry_bytes) || index >= symtab_header->sh_info)
    return nullptr;
  if ((mask & TLS_MASK_EXPLICIT) == 0 && !count_got_request (&ppc64_local_got_lists (file)[index], file, addend, mask))
    return nullptr;
  ppc64_local_access_masks (file)[index] |= (uint8_t) mask;
  return &ppc64_local_plt_lists (file)[index];
}

namespace
{
// One section's scan: what every relocation of it shares.
struct section_scan
{
  oxel *file;
  oxel_link_info *info;
  asection *section;
  const Elf_Internal_Rela *relocs;
  ppc_link_hash_table *table;
  ppc_link_hash_entry *tga;
  ppc_link_hash_entry *dot_tga;
  elf_object_data *data;
  ppc64_elf_file_data *fdata;
  ppc64_elf_section_data *sdata;
  Elf_Internal_Shdr *symtab;
  bool pic;
  bool executable;
  uint64_t local_count = 0;
  // The entries of the global symbols, GLOBAL_COUNT of them (none when
  // the file has no entries).
  elf_link_hash_entry **entries = nullptr;
  uint64_t global_count = 0;
  asection *dynamic_section = nullptr;
  // The local symbol looked up last: the relocations of a section mostly
  // refer to a few local symbols (its .toc's section symbol), in runs.
  uint64_t last_local_index = ~uint64_t (0);
  Elf_Internal_Sym last_local {};

  // The entry of global symbol INDEX (not followed), or null for a local
  // symbol, a global one without an entry and an index past the table.
  elf_link_hash_entry *entry_at (uint64_t index) const
  {
    return global_entry (entries, local_count, global_count, index);
  }
};

// One relocation of it, with its symbol: a local one or an entry.
struct reloc_scan
{
  uint32_t i;
  const Elf_Internal_Rela &rel;
  uint64_t index;
  unsigned type;
  const ppc64_reloc_traits &traits;
  unsigned prev_type;       // the types of the relocations before and after it
  unsigned next_type;
  ppc_link_hash_entry *h = nullptr;
  Elf_Internal_Sym *local = nullptr;
  ppc_plt_entry **ifunc = nullptr;    // the ifunc list of an indirect function
};

// What a kind's handler leaves to do: nothing, the dynamic-relocation
// step, or a failure of the scan.
enum class scan_step
{
  done,
  dynamic,
  fail,
};

// GOT slot requests, with the TLS access kind of the slot.
[[gnu::noinline]] scan_step
scan_got (section_scan &s, reloc_scan &r)
{
  unsigned kind = r.traits.got;
  if (kind != PPC64_GOT_ADDRESS)
    s.section->tls_reloc_seen = 1;
  if ((kind & TLS_MASK_TPREL) != 0 && s.info->output_kind == OXEL_OUTPUT_SHARED)
    s.info->static_tls = 1;
  s.section->toc_reloc_seen = 1;
  if (r.traits.has (PPC64_RF_SMALL_MODEL))
    {
      s.table->flags |= PPC64_MULTI_TOC_ALLOWED;
      s.fdata->small_toc_seen = 1;
    }
  if (s.fdata->got == nullptr)
    {
      if (s.table->elf.got_section == nullptr
          && !_oxel_elf_build_got_sections (ppc_dynamic_owner (&s.table->elf, s.file), s.info))
        return scan_step::fail;
      constexpr flagword flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;
      asection *got = oxel_add_section_with_flags (s.file, ".got", flags);
      asection *rela = got != nullptr ? oxel_add_section_with_flags (s.file, ".rela.got", flags | READONLY) : nullptr;
      if (rela == nullptr)
        return scan_step::fail;
      got->align_log2 = 3;
      rela->align_log2 = 3;
      s.fdata->got = got;
      s.fdata->rela_got = rela;
    }
  if (r.local != nullptr)
    {
      if (ppc64_update_local_got (s.file, s.symtab, r.index, r.rel.r_addend, kind) == nullptr)
        return scan_step::fail;
    }
  else if (r.h != nullptr)
    {
      if (!count_got_request (entry_got_list (r.h), s.file, r.rel.r_addend, kind))
        return scan_step::fail;
      r.h->access_mask |= (uint8_t) kind;
    }
  return scan_step::done;
}

// PLT slot requests of PLT loads.
[[gnu::noinline]] scan_step
scan_plt (section_scan &s, reloc_scan &r)
{
  ppc_plt_entry **list = nullptr;
  if (r.h != nullptr)
    {
      r.h->elf.needs_plt = 1;
      if (is_code_name (r.h))
        r.h->code_entry = 1;
      r.h->access_mask |= PLT_MASK_KEEP;
      list = entry_plt_list (r.h);
    }
  else if (r.local != nullptr)
    {
      if (r.ifunc != nullptr)
        list = r.ifunc;
      else
        {
          if (!ppc_ensure_local_block (s.file, local_entry_bytes))
            return scan_step::fail;
          ppc64_local_access_masks (s.file)[r.index] |= PLT_MASK_KEEP;
          list = &ppc64_local_plt_lists (s.file)[r.index];
        }
    }
  if (list != nullptr && !count_plt_request (list, s.file, r.rel.r_addend))
    return scan_step::fail;
  return scan_step::done;
}

// Calls: a PLT request for a symbol that may need one, and the marks of
// short branches, inline PLT calls and unmarked __tls_get_addr calls.
scan_step
scan_call (section_scan &s, reloc_scan &r)
{
  if (r.traits.has (PPC64_RF_SHORT_BRANCH))
    {
      asection *target = nullptr;
      if (r.h != nullptr)
        target = r.h->elf.base.kind == LINK_SYM_DEFINED ? r.h->elf.base.u.defined.section : nullptr;
      else if (r.local != nullptr)
        target = oxel_elf_index_to_section (s.file, r.local->st_shndx);
      if (target != s.section)
        s.sdata->has_short_branch = 1;
    }
  if (r.traits.has (PPC64_RF_INLINE_PLT_CALL))
    {
      s.sdata->has_inline_plt_call = 1;
      s.section->has_inline_plt_call = 1;
    }
  if (r.h != nullptr)
    {
      r.h->elf.needs_plt = 1;
      if (is_code_name (r.h))
        r.h->code_entry = 1;
      if (r.h == s.tga || r.h == s.dot_tga)
        {
          s.section->tls_reloc_seen = 1;
          ppc64_tls_form before = r.i == 0 ? PPC64_TLS_NONE : ppc64_traits (r.prev_type).tls;
          if (before != PPC64_TLS_MARKER_GD && before != PPC64_TLS_MARKER_LD)
            s.section->unmarked_tls_call = 1;
        }
      if (!count_plt_request (entry_plt_list (r.h), s.file, r.rel.r_addend))
        return scan_step::fail;
    }
  else if (r.ifunc != nullptr && !count_plt_request (r.ifunc, s.file, r.rel.r_addend))
    return scan_step::fail;
  return scan_step::done;
}

// An inline PLT sequence of __tls_get_addr cannot take the fast path.
[[gnu::noinline]] scan_step
scan_plt_seq (section_scan &s, reloc_scan &r)
{
  if (r.h != nullptr && (r.h == s.tga || r.h == s.dot_tga) && s.table->link_params != nullptr)
    s.table->link_params->tls_fast_path = 0;
  return scan_step::done;
}

// TLSGD and TLSLD mark a __tls_get_addr call; other markers need nothing.
[[gnu::noinline]] scan_step
scan_marker (section_scan &s, reloc_scan &r)
{
  if (r.traits.tls != PPC64_TLS_MARKER_GD && r.traits.tls != PPC64_TLS_MARKER_LD)
    return scan_step::done;
  if (r.h != nullptr)
    r.h->access_mask |= TLS_MASK_ANY | TLS_MASK_MARKED;
  else if (r.local != nullptr
           && ppc64_update_local_got (s.file, s.symtab, r.index, r.rel.r_addend,
                                      TLS_MASK_EXPLICIT | TLS_MASK_ANY | TLS_MASK_MARKED)
                == nullptr)
    return scan_step::fail;
  s.section->tls_reloc_seen = 1;
  return scan_step::done;
}

// TOC-relative fields: an executable may have to copy the data they reach.
scan_step
scan_toc_relative (section_scan &s, reloc_scan &r)
{
  if (r.traits.has (PPC64_RF_SMALL_MODEL))
    {
      s.table->flags |= PPC64_MULTI_TOC_ALLOWED;
      s.fdata->small_toc_seen = 1;
    }
  s.section->toc_reloc_seen = 1;
  if (r.h != nullptr && s.info->output_kind != OXEL_OUTPUT_SHARED)
    {
      r.h->elf.has_non_got_ref = 1;
      r.h->elf.needs_copy = 1;
      return scan_step::dynamic;
    }
  return scan_step::done;
}

// A TLS word of a .toc: its access kind goes to the symbol, and the symbol
// and addend to the slot, so that loads of the slot can be optimised with
// it. DTPMOD64 with a DTPREL64 of the same symbol after it is a GD pair,
// alone the module of an LD access; the DTPREL64 of a pair adds nothing.
[[gnu::noinline]] scan_step
scan_toc_tls_word (section_scan &s, reloc_scan &r)
{
  const Elf_Internal_Rela &rel = r.rel;
  // Only a scan over the whole table gets here: the pairs need both words.
  if (s.relocs == nullptr)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return scan_step::fail;
    }
  unsigned toc_mask;
  switch (r.traits.tls)
    {
    case PPC64_TLS_WORD_DTPMOD:
      if (r.i + 1 < s.section->relocation_count
          && s.relocs[r.i + 1].r_info == elf::r_info (r.index, R_PPC64_DTPREL64)
          && s.relocs[r.i + 1].r_offset == rel.r_offset + 8)
        toc_mask = TLS_MASK_ANY | TLS_MASK_GD;
      else
        toc_mask = TLS_MASK_ANY | TLS_MASK_LD;
      break;
    case PPC64_TLS_WORD_DTPREL:
      if (r.i > 0 && s.relocs[r.i - 1].r_info == elf::r_info (r.index, R_PPC64_DTPMOD64)
          && s.relocs[r.i - 1].r_offset + 8 == rel.r_offset)
        return scan_step::dynamic;
      toc_mask = TLS_MASK_ANY | TLS_MASK_DTPREL;
      break;
    default:
      toc_mask = TLS_MASK_ANY | TLS_MASK_TPREL;
      if (s.info->output_kind == OXEL_OUTPUT_SHARED)
        s.info->static_tls = 1;
      break;
    }
  s.section->tls_reloc_seen = 1;
  if (r.local != nullptr)
    {
      if (ppc64_update_local_got (s.file, s.symtab, r.index, rel.r_addend, toc_mask | TLS_MASK_EXPLICIT) == nullptr)
        return scan_step::fail;
    }
  else if (r.h != nullptr)
    r.h->access_mask |= (uint8_t) toc_mask;
  uint64_t size = s.section->prior_size != 0 ? s.section->prior_size : s.section->size;
  if (s.sdata->section_kind == PPC64_SECTION_ORDINARY)
    {
      auto *indexes = static_cast<uint32_t *> (oxel_arena_zalloc (s.file, size / 2 + 4));
      auto *addends = static_cast<uint64_t *> (oxel_arena_zalloc (s.file, size + 8));
      if (indexes == nullptr || addends == nullptr)
        return scan_step::fail;
      s.sdata->section_kind = PPC64_SECTION_TOC;
      s.sdata->first.toc_symbol_indexes = indexes;
      s.sdata->second.toc_addends = addends;
    }
  // The slot and the mark after it must both lie in the section.
  if (s.sdata->section_kind != PPC64_SECTION_TOC || rel.r_offset % 8 != 0 || rel.r_offset > size
      || size - rel.r_offset < 8)
    {
      const reloc_howto_type *howto = ppc64_howto_for_type (r.type);
      ppc_link_error (s.info, "%H: %s reloc unsupported here\n", s.file, s.section, rel.r_offset,
                      howto != nullptr ? howto->howto_name : "?");
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return scan_step::fail;
    }
  uint64_t slot = rel.r_offset / 8;
  s.sdata->first.toc_symbol_indexes[slot] = (uint32_t) r.index;
  s.sdata->second.toc_addends[slot] = rel.r_addend;
  if (r.traits.tls == PPC64_TLS_WORD_DTPMOD)
    s.sdata->first.toc_symbol_indexes[slot + 1] = (toc_mask & TLS_MASK_GD) != 0 ? ~0u : ~0u - 1;
  return scan_step::dynamic;
}

// Thread-pointer offsets fix the TLS layout of a shared library (static
// TLS); a high part is a TLS sequence the optimisation must know of.
[[gnu::noinline]] scan_step
scan_tprel (section_scan &s, reloc_scan &r)
{
  if (r.traits.tls == PPC64_TLS_WORD_TPREL)
    return scan_toc_tls_word (s, r);
  if (r.traits.tls == PPC64_TLS_TPREL_HA || r.traits.tls == PPC64_TLS_TPREL_HIGH)
    s.section->tls_reloc_seen = 1;
  if (s.info->output_kind == OXEL_OUTPUT_SHARED)
    s.info->static_tls = 1;
  return scan_step::dynamic;
}

// Data words and fields of addresses: an executable may have to copy what
// they reach (or give a function its PLT stub's address).
scan_step
scan_data (section_scan &s, reloc_scan &r)
{
  if (r.h != nullptr && s.executable)
    r.h->elf.has_non_got_ref = 1;
  return scan_step::dynamic;
}

// An address taken in code or data of a fixed-address ELFv2 executable
// may be a function's PLT stub: the function and its pointers must agree.
scan_step
scan_address (section_scan &s, reloc_scan &r)
{
  if (r.h != nullptr && !s.pic && ppc64_abi_version (s.file) != 1 && r.rel.r_addend == 0)
    {
      if (!count_plt_request (entry_plt_list (r.h), s.file, 0))
        return scan_step::fail;
      r.h->elf.needs_pointer_equality = 1;
      s.table->flags |= PPC64_POINTER_EQUALITY_SEEN;
    }
  return scan_data (s, r);
}

// The first word of an .opd descriptor names the function's code.
scan_step
scan_address64 (section_scan &s, reloc_scan &r)
{
  if (r.h != nullptr && r.i + 1 < s.section->relocation_count && ppc64_traits (r.next_type).kind == PPC64_RK_TOC_BASE
      && s.sdata->section_kind == PPC64_SECTION_OPD)
    r.h->code_entry = 1;
  return scan_address (s, r);
}

[[gnu::noinline]] scan_step
scan_addr64_local (section_scan &s, reloc_scan &r)
{
  if (!s.pic)
    return scan_step::done;
  ppc_link_error (s.info, "%H: %s reloc unsupported in shared libraries and PIEs\n", s.file, s.section, r.rel.r_offset,
                  ppc64_howto_for_type (r.type)->howto_name);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return scan_step::fail;
}

[[gnu::noinline]] scan_step
scan_vtable (section_scan &s, reloc_scan &r)
{
  elf_link_hash_entry *e = r.h != nullptr ? &r.h->elf : nullptr;
  bool noted = r.traits.kind == PPC64_RK_VTABLE_PARENT
                 ? oxel_elf_gc_note_vtable_parent (s.info, s.file, s.section, e, r.rel.r_offset)
                 : oxel_elf_gc_note_vtable_slot (s.info, s.file, s.section, e, (oxel_vma) r.rel.r_addend);
  return noted ? scan_step::done : scan_step::fail;
}

// What R's kind asks. Inlined in scan_one: the kinds nearly every object
// has (TOC-relative loads, calls, data words) are handled in the loop, the
// rest are calls.
[[gnu::always_inline]] inline scan_step
scan_by_kind (section_scan &s, reloc_scan &r)
{
  switch (r.traits.kind)
    {
    case PPC64_RK_GOT:
      return scan_got (s, r);
    case PPC64_RK_PLT:
      return scan_plt (s, r);
    case PPC64_RK_CALL:
      return scan_call (s, r);
    case PPC64_RK_PLT_SEQ:
      return scan_plt_seq (s, r);
    case PPC64_RK_MARKER:
      return scan_marker (s, r);
    case PPC64_RK_TOC_RELATIVE:
      return scan_toc_relative (s, r);
    case PPC64_RK_DTPMOD:
      return scan_toc_tls_word (s, r);
    case PPC64_RK_DTPREL:
      return r.traits.tls == PPC64_TLS_WORD_DTPREL ? scan_toc_tls_word (s, r) : scan_step::done;
    case PPC64_RK_TPREL:
      return scan_tprel (s, r);
    case PPC64_RK_ABS_BRANCH:
      return scan_step::dynamic;
    case PPC64_RK_ADDRESS64:
      return scan_address64 (s, r);
    case PPC64_RK_ADDRESS:
      return scan_address (s, r);
    case PPC64_RK_DATA: case PPC64_RK_TOC_BASE:
      return scan_data (s, r);
    case PPC64_RK_ADDR64_LOCAL:
      return scan_addr64_local (s, r);
    case PPC64_RK_VTABLE_PARENT: case PPC64_RK_VTABLE_SLOT:
      return scan_vtable (s, r);
    case PPC64_RK_UNKNOWN: case PPC64_RK_TOC_SAVE: case PPC64_RK_GLOBAL_ENTRY: case PPC64_RK_SECTOFF:
    case PPC64_RK_DYNAMIC_ONLY: case PPC64_RK_PC_RELATIVE: case PPC64_RK_TOC_POINTER_HA: case PPC64_RK_PLAIN:
      return scan_step::done;
    }
  return scan_step::done;
}

// Whether a relocation of TYPE against H, or against the local symbol
// LOCAL, may have to be left to the dynamic linker.
bool
may_need_dynamic (oxel_link_info *info, bool pic, ppc_link_hash_entry *h, const Elf_Internal_Sym *local,
                  unsigned type)
{
  bool absolute = h != nullptr ? elf_entry_is_defined (&h->elf) && h->elf.base.u.defined.section == &oxel_abs_section
                               : local != nullptr && local->st_shndx == SHN_ABS;
  bool ifunc_symbol = h != nullptr ? h->elf.type == STT_GNU_IFUNC
                                   : local != nullptr && elf_st_type (local->st_info) == STT_GNU_IFUNC;
  if (h != nullptr && !_oxel_elf_symbol_binds_locally (&h->elf, info, false))
    return true;
  if (pic && !absolute && (h != nullptr || local != nullptr) && ppc64_reloc_needs_dynamic (info, type))
    return true;
  return info->output_kind == OXEL_OUTPUT_EXECUTABLE && ifunc_symbol;
}

// Counts one more relocation of SECTION against H that may become a
// dynamic one, its record (when it needs one) made in ARENA.
bool
count_global_dynamic (object_arena *arena, ppc_link_hash_entry *h, asection *section, bool pc_relative, bool relative)
{
  auto *head = reinterpret_cast<ppc_dyn_reloc_count *> (h->elf.dynamic_relocs);
  if (head == nullptr || head->section != section)
    {
      auto *made = static_cast<ppc_dyn_reloc_count *> (object_arena_new (arena, sizeof (ppc_dyn_reloc_count)));
      if (made == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      *made = ppc_dyn_reloc_count {};
      made->section = section;
      made->next = head;
      head = made;
      h->elf.dynamic_relocs = reinterpret_cast<elf_dyn_reloc_count *> (made);
    }
  head->count++;
  if (pc_relative)
    head->pc_count++;
  if (relative)
    head->relative_count++;
  return true;
}

// Makes the dynamic relocation section of S's section when it has none.
bool
ensure_dynamic_section (section_scan &s)
{
  if (s.dynamic_section != nullptr)
    return true;
  oxel *owner = ppc_dynamic_owner (&s.table->elf, s.file);
  s.dynamic_section = _oxel_elf_dynamic_reloc_section_of (s.section, owner, 3, owner, true);
  return s.dynamic_section != nullptr;
}

// Counts a relocation that may have to be left to the dynamic linker
// against its symbol, or against the section of a local one.
bool
count_dynamic_reloc (section_scan &s, reloc_scan &r)
{
  ppc_link_hash_entry *h = r.h;
  Elf_Internal_Sym *local = r.local;
  if (!may_need_dynamic (s.info, s.pic, h, local, r.type))
    return true;
  bool ifunc_symbol = h == nullptr && local != nullptr && elf_st_type (local->st_info) == STT_GNU_IFUNC;

  asection *section = s.section;
  if (!ensure_dynamic_section (s))
    return false;
  bool relative = r.traits.has (PPC64_RF_RELATIVE_WORD) && r.rel.r_offset % 8 == 0 && section->align_log2 > 2;
  if (h != nullptr)
    {
      ppc_link_hash_table *table = s.table;
      if (table->dyn_reloc_records == nullptr && (table->dyn_reloc_records = object_arena_create ()) == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      return count_global_dynamic (table->dyn_reloc_records, h, section, !ppc64_reloc_needs_dynamic (s.info, r.type),
                                   relative);
    }
  else if (local != nullptr)
    {
      asection *home = oxel_elf_index_to_section (s.file, local->st_shndx);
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
            oxel_arena_zalloc (s.file, sizeof (ppc_local_dyn_reloc_count)));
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
  return true;
}

// The context of the scan of SECTION (RELOCS null when its relocations
// come apart from their table).
section_scan
section_scan_of (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs,
                 ppc_link_hash_table *table)
{
  oxel_link_symbol_table *base = &table->elf.base;
  section_scan s {
    .file = file,
    .info = info,
    .section = section,
    .relocs = relocs,
    .table = table,
    .tga = ppc_entry (elf_entry (oxel_link_hash_lookup (base, "__tls_get_addr", false, false, true))),
    .dot_tga = ppc_entry (elf_entry (oxel_link_hash_lookup (base, ".__tls_get_addr", false, false, true))),
    .data = oxel_elf_object_data (file),
    .fdata = ppc64_elf_data (file),
    .sdata = ppc64_section_data (section),
    .symtab = &oxel_elf_object_data (file)->symtab_header,
    .pic = oxel_output_is_pic (info),
    .executable = oxel_output_is_executable (info),
  };
  s.local_count = s.symtab->sh_info;
  uint64_t symbol_count = s.symtab->sh_size / elf::symbol_bytes;
  s.entries = s.data->symbol_hash_entries;
  if (s.entries != nullptr && symbol_count > s.local_count)
    s.global_count = symbol_count - s.local_count;
  return s;
}

// Scans one relocation of S: finds its symbol, makes the marks every
// relocation makes, and does what its kind asks. Inlined in both loops:
// it runs once per relocation.
[[gnu::always_inline]] inline bool
scan_one (section_scan &s, reloc_scan &r)
{
  oxel *file = s.file;
  oxel_link_info *info = s.info;
  asection *section = s.section;
  ppc_link_hash_table *table = s.table;
  const Elf_Internal_Rela &rel = r.rel;
  uint64_t index = r.index;
  unsigned type = r.type;
  // Only types with a description come from an object: later passes
  // give numbers outside that set meanings of their own.
  if (r.traits.kind == PPC64_RK_UNKNOWN)
    {
      ppc_link_error (info, "%X%H: unsupported relocation type 0x%x\n", file, section, rel.r_offset, type);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (index < s.local_count)
    {
      if (index != s.last_local_index)
        {
          const Elf_Internal_Sym *local = oxel_elf_sym_cache_lookup (&table->elf.local_symbol_cache, file, index);
          if (local == nullptr)
            return false;
          s.last_local = *local;
          s.last_local_index = index;
        }
      r.local = &s.last_local;
    }
  else
    {
      if (index - s.local_count >= s.global_count)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      r.h = follow (info, ppc_entry (s.entries[index - s.local_count]));
      // Every request this scan puts on a global entry goes through H.
      if (r.h != nullptr)
        table->flags |= PPC64_GLOBAL_REQUESTS | PPC64_GLOBAL_PLT_LISTS;
      if (r.h != nullptr && &r.h->elf == table->elf.got_symbol)
        section->toc_reloc_seen = 1;
    }

  if (r.traits.has (PPC64_RF_PREFIXED))
    table->flags |= PPC64_POWER10_RELOCS;
  if (r.traits.has (PPC64_RF_MAY_OPTIMISE))
    {
      s.fdata->may_optimise = 1;
      s.sdata->may_optimise = 1;
    }

  // Indirect functions take their PLT requests on an ifunc list.
  if (r.local != nullptr && elf_st_type (r.local->st_info) == STT_GNU_IFUNC)
    {
      if (!ppc_ensure_local_block (file, local_entry_bytes))
        return false;
      ppc64_local_access_masks (file)[index] |= PLT_MASK_IFUNC;
      r.ifunc = &ppc64_local_plt_lists (file)[index];
    }
  else if (r.h != nullptr && r.h->elf.type == STT_GNU_IFUNC)
    {
      r.h->elf.needs_plt = 1;
      r.ifunc = entry_plt_list (r.h);
    }

  scan_step step = scan_by_kind (s, r);
  if (step == scan_step::fail)
    return false;
  // Relocations that may have to be left to the dynamic linker.
  return step != scan_step::dynamic || count_dynamic_reloc (s, r);
}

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

  section_scan s = section_scan_of (file, info, section, relocs, table);

  // The entries of a big link lie all over memory, and the scan of each
  // relocation would wait for its entry: the entry of a relocation further
  // on is asked for now, its name and first PLT request when it is nearer.
  // Each is looked up once for both: NEARER holds those between.
  constexpr uint32_t ahead = 32;
  constexpr uint32_t near = ahead / 2;
  uint32_t relocation_count = section->relocation_count;
  auto entry_ahead = [&] (uint32_t j) -> const ppc_link_hash_entry * {
    return j < relocation_count ? ppc_entry (s.entry_at (elf::r_sym (relocs[j].r_info))) : nullptr;
  };
  const ppc_link_hash_entry *nearer[near];
  for (uint32_t j = 0; j < near; j++)
    nearer[j] = entry_ahead (j + near);
  unsigned prev = R_PPC64_NONE;
  for (uint32_t i = 0; i < relocation_count; i++)
    {
      if (const ppc_link_hash_entry *e = nearer[i % near])
        {
          __builtin_prefetch (e->elf.base.root.string);
          __builtin_prefetch (e->elf.plt.list);
        }
      const ppc_link_hash_entry *far = entry_ahead (i + ahead);
      if (far != nullptr)
        for (size_t line = 0; line < sizeof (ppc_link_hash_entry); line += 64)
          __builtin_prefetch (reinterpret_cast<const char *> (far) + line);
      nearer[i % near] = far;
      const Elf_Internal_Rela &rel = relocs[i];
      unsigned type = elf::r_type (rel.r_info);
      unsigned next = i + 1 < relocation_count ? elf::r_type (relocs[i + 1].r_info) : R_PPC64_NONE;
      reloc_scan r {i, rel, elf::r_sym (rel.r_info), type, ppc64_traits (type), prev, next};
      if (!scan_one (s, r))
        return false;
      prev = type;
    }
  return true;
}

// ---------------------------------------------------------------------------
// The scan of a big link, in two steps. Most relocations of an object ask
// nothing of the link but a few flags (a TOC-relative load of the file's
// own .toc, a call within the file): those are told apart on the helper
// threads, which read each input's tables, decode them and note the flags,
// while the caller scans the rest, input after input in link order, as it
// would have in one step: every request list, count and message comes out
// in the same order. What the helpers meet and cannot settle on their own
// (a TLS word of a .toc, an unknown type, a table they cannot read) ends
// their part of the input: the caller scans the input from that section on
// as before. Calls, PLT loads, data words and addresses against a global
// entry of its own ask, beyond flags, only for requests on that entry:
// those wait for a third step, by entries, on the threads (see
// deferred_requests), and the caller only makes the dynamic relocation
// sections they need where the scan in one step would.

// What the step apart found a relocation needs.
enum class apart_need
{
  flags,        // only the flags noted with its section
  caller,       // the scan on the caller
  whole_table,  // the caller's scan of the table, as before
  deferred,     // the flags, and requests on its symbol's entry alone
};

// Flags of a section's relocations that nothing in the scan reads: how
// often and when they are set does not matter.
enum apart_mark : uint32_t
{
  APART_TLS_SEEN = 1,
  APART_TOC_SEEN = 2,
  APART_SHORT_BRANCH = 4,
  APART_INLINE_PLT = 8,
  APART_MAY_OPTIMISE = 16,
  APART_SMALL_TOC = 32,
  APART_STATIC_TLS = 64,
  APART_UNMARKED_TLS_CALL = 128,
};

// What the step apart settles of a deferred relocation for the step that
// makes its requests.
enum defer_bit : uint8_t
{
  DEFER_CODE_ENTRY = 1,         // the code address of an .opd descriptor
  DEFER_POINTER_EQUALITY = 2,   // an address that may be the symbol's PLT stub
  DEFER_RELATIVE = 4,           // a word that could become a packed relative relocation
  DEFER_DYNAMIC = 8,            // may be left to the dynamic linker (told with its candidate)
};

// A relocation left to the caller, with what its scan reads of its
// neighbours, and its symbol's entry (not followed) to fetch ahead.
struct apart_reloc
{
  Elf_Internal_Rela rel;
  const elf_link_hash_entry *entry;
  uint32_t i;
  uint32_t deferred_before;     // the piece's deferred relocations before it
  uint8_t prev_type;            // every type in a section the step apart settles is below 256
  uint8_t next_type;
};

// A relocation whose requests on its symbol's entry wait for the step by
// entries (its flags were noted with its section).
struct deferred_reloc
{
  ppc_link_hash_entry *h;
  uint64_t addend;
  asection *section;
  uint32_t seq;                 // among the piece's deferred relocations
  uint8_t type;
  uint8_t bits;
};

// A deferred relocation that may be left to the dynamic linker, for the
// caller to learn where its section first needs its dynamic relocations:
// NEEDS, once settle_candidates has told it, says whether it may be, and
// so does DEFER_DYNAMIC in the bits of DEFERRED, which the step by entries
// then need not tell again.
struct dynamic_candidate
{
  const elf_link_hash_entry *entry;
  deferred_reloc *deferred;
  uint32_t i;
  uint32_t seq;
  uint16_t type;
  bool needs;
};

// The step by entries deals the entries into at most this many parts.
constexpr size_t deferred_max_parts = 8;

// The part of the entries H is in, among PARTS.
size_t
deferred_part_of (const elf_link_hash_entry *h, size_t parts)
{
  uint64_t mixed = (reinterpret_cast<uintptr_t> (h) >> 4) * 0x9e3779b97f4a7c15ull;
  return (mixed >> 32) % parts;
}

struct apart_section
{
  asection *section;
  size_t first;                 // its relocations among the slot's
  size_t count;
  uint32_t marks;
  uint32_t table_flags;
  bool in_order;                // this section and the input's next ones are the caller's
  size_t deferred_first;        // its deferred relocations among the slot's
  size_t deferred_count;
  size_t candidates_first;      // and those of them that may be left to the dynamic linker
  size_t candidates_count;
};

struct apart_input
{
  size_t first;                 // its sections among the slot's
  size_t count;
  bool apart;                   // false: the input is scanned on the caller as before
  size_t deferred_first;        // its deferred relocations among the slot's
};

// What the inputs of one piece leave to the caller.
struct apart_slot
{
  ppc_apart_array<apart_reloc> relocs;
  ppc_apart_array<apart_section> sections;
  ppc_apart_array<Elf_Internal_Rela> table;   // one section's table at a time
  // The piece's deferred relocations, by part of their entries, in the
  // pass's room for them.
  ppc_apart_array<deferred_reloc> deferred[deferred_max_parts];
  size_t parts;
  uint32_t deferred_count;
  ppc_apart_array<dynamic_candidate> candidates;
};

// Links with fewer relocations than this are scanned in one step.
constexpr uint64_t apart_min_relocs = 20000;
// About this many relocations make a piece of inputs.
constexpr uint64_t apart_piece_relocs = 16384;

// What the step apart reads of the link, taken before the pass: the
// caller sets flags beside these fields while the helpers run.
struct apart_view
{
  oxel_link_info *info;         // for the tests of inputs only
  bool pic;
  bool shared;
  unsigned strip_mode;
  const elf_link_hash_entry *got_symbol;  // no relocation scan defines one
  std::array<bool, 256> needs_dynamic;   // by type
  bool executable;
  const elf_link_hash_entry *tga;         // the __tls_get_addr entries (no scan makes one)
  const elf_link_hash_entry *dot_tga;
};

// Whether relocations of kind T against a global symbol ask nothing but
// the flags every such relocation sets.
bool
flags_only_for_global (const ppc64_reloc_traits &t, const apart_view &view)
{
  switch (t.kind)
    {
    case PPC64_RK_PLAIN: case PPC64_RK_PC_RELATIVE: case PPC64_RK_SECTOFF: case PPC64_RK_TOC_SAVE:
    case PPC64_RK_GLOBAL_ENTRY: case PPC64_RK_DYNAMIC_ONLY: case PPC64_RK_TOC_POINTER_HA: case PPC64_RK_DTPREL:
    case PPC64_RK_ADDR64_LOCAL:
      return true;
    case PPC64_RK_MARKER:
      return t.tls != PPC64_TLS_MARKER_GD && t.tls != PPC64_TLS_MARKER_LD;
    case PPC64_RK_TOC_RELATIVE:
      return view.shared;
    default:
      return false;
    }
}

// The marks of a TOC-relative relocation, whatever its symbol.
void
mark_toc_relative (const ppc64_reloc_traits &t, uint32_t &table_flags, uint32_t &marks)
{
  if (t.has (PPC64_RF_SMALL_MODEL))
    {
      table_flags |= PPC64_MULTI_TOC_ALLOWED;
      marks |= APART_SMALL_TOC;
    }
  marks |= APART_TOC_SEEN;
}

// The marks of a thread-pointer-relative relocation that is not a TLS
// word of a .toc (those end the step apart).
void
mark_tprel (const ppc64_reloc_traits &t, const apart_view &view, uint32_t &marks)
{
  if (t.tls == PPC64_TLS_TPREL_HA || t.tls == PPC64_TLS_TPREL_HIGH)
    marks |= APART_TLS_SEEN;
  if (view.shared)
    marks |= APART_STATIC_TLS;
}

// Whether relocation I of SECTION, of kind T against the global entry E
// (no link to follow, not an indirect function), can leave its requests
// on E to the step by entries: its flags are added to OUT and what it
// reads of its section and file is put in BITS. Only what E's own fields
// hold waits; what the scan of other relocations reads is settled here.
apart_need
defer_global (oxel *file, const apart_view &view, asection *section, const Elf_Internal_Rela *relocs, uint32_t i,
              uint32_t count, const elf_link_hash_entry *e, const ppc64_reloc_traits &t, apart_section &out,
              uint8_t &bits)
{
  const Elf_Internal_Rela &rel = relocs[i];
  uint32_t marks = 0;
  uint32_t table_flags = PPC64_GLOBAL_REQUESTS | PPC64_GLOBAL_PLT_LISTS;
  bits = 0;
  switch (t.kind)
    {
    case PPC64_RK_CALL:
      if (t.has (PPC64_RF_SHORT_BRANCH)
          && (e->base.kind != LINK_SYM_DEFINED || e->base.u.defined.section != section))
        marks |= APART_SHORT_BRANCH;
      if (t.has (PPC64_RF_INLINE_PLT_CALL))
        marks |= APART_INLINE_PLT;
      if (e == view.tga || e == view.dot_tga)
        {
          marks |= APART_TLS_SEEN;
          ppc64_tls_form before = i == 0 ? PPC64_TLS_NONE : ppc64_traits (elf::r_type (relocs[i - 1].r_info)).tls;
          if (before != PPC64_TLS_MARKER_GD && before != PPC64_TLS_MARKER_LD)
            marks |= APART_UNMARKED_TLS_CALL;
        }
      break;
    case PPC64_RK_PLT:
      break;
    case PPC64_RK_ADDRESS64:
      if (i + 1 < count && ppc64_traits (elf::r_type (relocs[i + 1].r_info)).kind == PPC64_RK_TOC_BASE
          && section->format_data != nullptr && ppc64_section_data (section)->section_kind == PPC64_SECTION_OPD)
        bits |= DEFER_CODE_ENTRY;
      [[fallthrough]];
    case PPC64_RK_ADDRESS:
      if (!view.pic && ppc64_abi_version (file) != 1 && rel.r_addend == 0)
        {
          bits |= DEFER_POINTER_EQUALITY;
          table_flags |= PPC64_POINTER_EQUALITY_SEEN;
        }
      break;
    case PPC64_RK_DATA: case PPC64_RK_TOC_BASE: case PPC64_RK_ABS_BRANCH:
      break;
    case PPC64_RK_TOC_RELATIVE:
      // Only an executable's (a shared library's ask for flags alone).
      mark_toc_relative (t, table_flags, marks);
      break;
    case PPC64_RK_TPREL:
      mark_tprel (t, view, marks);
      break;
    default:
      return apart_need::caller;
    }
  if (t.has (PPC64_RF_RELATIVE_WORD) && rel.r_offset % 8 == 0 && section->align_log2 > 2)
    bits |= DEFER_RELATIVE;
  if (t.has (PPC64_RF_PREFIXED))
    table_flags |= PPC64_POWER10_RELOCS;
  if (t.has (PPC64_RF_MAY_OPTIMISE))
    marks |= APART_MAY_OPTIMISE;
  if (e == view.got_symbol)
    marks |= APART_TOC_SEEN;
  out.marks |= marks;
  out.table_flags |= table_flags;
  return apart_need::deferred;
}

// What relocation I of SECTION's COUNT RELOCS needs, with its flags added
// to OUT when they are all it needs (and BITS set when it is deferred).
// LOCALS are FILE's local symbols, ENTRIES the GLOBAL_COUNT entries of its
// global ones (none when it has no entries).
apart_need
classify_apart (oxel *file, const apart_view &view, asection *section, const Elf_Internal_Rela *relocs, uint32_t i,
                uint32_t count, const Elf_Internal_Sym *locals, uint64_t local_count,
                const elf_link_hash_entry *const *entries, uint64_t global_count, apart_section &out, uint8_t &bits)
{
  const Elf_Internal_Rela &rel = relocs[i];
  unsigned type = elf::r_type (rel.r_info);
  if (type >= view.needs_dynamic.size ())
    return apart_need::whole_table;
  const ppc64_reloc_traits &t = ppc64_traits (type);
  bool pic = view.pic;
  switch (t.kind)
    {
    case PPC64_RK_UNKNOWN: case PPC64_RK_DTPMOD: case PPC64_RK_VTABLE_PARENT: case PPC64_RK_VTABLE_SLOT:
      return apart_need::whole_table;
    case PPC64_RK_DTPREL:
      if (t.tls == PPC64_TLS_WORD_DTPREL)
        return apart_need::whole_table;
      break;
    case PPC64_RK_TPREL:
      if (t.tls == PPC64_TLS_WORD_TPREL)
        return apart_need::whole_table;
      break;
    case PPC64_RK_ADDR64_LOCAL:
      if (pic)
        return apart_need::whole_table;
      break;
    default:
      break;
    }
  uint64_t index = elf::r_sym (rel.r_info);
  if (index >= local_count)
    {
      // A global symbol's entry, when it is its own (no link to follow)
      // and not an indirect function: what the kind asks of it, if
      // anything, is the caller's.
      const elf_link_hash_entry *e = global_entry (entries, local_count, global_count, index);
      if (e == nullptr || e->base.kind == LINK_SYM_INDIRECT || e->base.kind == LINK_SYM_WARNING
          || e->type == STT_GNU_IFUNC)
        return apart_need::caller;
      if (!flags_only_for_global (t, view))
        return defer_global (file, view, section, relocs, i, count, e, t, out, bits);
      out.table_flags |= PPC64_GLOBAL_REQUESTS | PPC64_GLOBAL_PLT_LISTS;
      if (t.has (PPC64_RF_PREFIXED))
        out.table_flags |= PPC64_POWER10_RELOCS;
      if (t.has (PPC64_RF_MAY_OPTIMISE))
        out.marks |= APART_MAY_OPTIMISE;
      if (e == view.got_symbol)
        out.marks |= APART_TOC_SEEN;
      if (t.kind == PPC64_RK_TOC_RELATIVE)
        mark_toc_relative (t, out.table_flags, out.marks);
      return apart_need::flags;
    }
  const Elf_Internal_Sym &local = locals[index];
  if (elf_st_type (local.st_info) == STT_GNU_IFUNC)
    return apart_need::caller;

  uint32_t marks = 0;
  uint32_t table_flags = 0;
  if (t.has (PPC64_RF_PREFIXED))
    table_flags |= PPC64_POWER10_RELOCS;
  if (t.has (PPC64_RF_MAY_OPTIMISE))
    marks |= APART_MAY_OPTIMISE;
  bool dynamic = false;
  switch (t.kind)
    {
    case PPC64_RK_GOT: case PPC64_RK_PLT:
      return apart_need::caller;
    case PPC64_RK_MARKER:
      if (t.tls == PPC64_TLS_MARKER_GD || t.tls == PPC64_TLS_MARKER_LD)
        return apart_need::caller;
      break;
    case PPC64_RK_CALL:
      if (t.has (PPC64_RF_SHORT_BRANCH) && oxel_elf_index_to_section (file, local.st_shndx) != section)
        marks |= APART_SHORT_BRANCH;
      if (t.has (PPC64_RF_INLINE_PLT_CALL))
        marks |= APART_INLINE_PLT;
      break;
    case PPC64_RK_TOC_RELATIVE:
      mark_toc_relative (t, table_flags, marks);
      break;
    case PPC64_RK_TPREL:
      mark_tprel (t, view, marks);
      dynamic = true;
      break;
    case PPC64_RK_ABS_BRANCH: case PPC64_RK_ADDRESS64: case PPC64_RK_ADDRESS: case PPC64_RK_DATA:
    case PPC64_RK_TOC_BASE:
      dynamic = true;
      break;
    default:
      break;
    }
  // A local symbol's relocation is counted for the dynamic linker only in
  // position-independent output (indirect functions went to the caller).
  if (dynamic && pic && local.st_shndx != SHN_ABS && view.needs_dynamic[type])
    return apart_need::caller;
  out.marks |= marks;
  out.table_flags |= table_flags;
  return apart_need::flags;
}

// Whether a global relocation of kind KIND goes on to be counted for the
// dynamic linker.
bool
kind_counts_dynamic (ppc64_reloc_kind kind)
{
  switch (kind)
    {
    case PPC64_RK_ADDRESS: case PPC64_RK_ADDRESS64: case PPC64_RK_DATA: case PPC64_RK_TOC_BASE:
    case PPC64_RK_ABS_BRANCH: case PPC64_RK_TOC_RELATIVE: case PPC64_RK_TPREL:
      return true;
    default:
      return false;
    }
}

// The step apart for FILE: its sections' flags and the relocations left to
// the caller, added to SLOT.
void
scan_input_apart (oxel *file, const apart_view &view, apart_slot &slot, apart_input &out, unsigned &dropped)
{
  out = {slot.sections.size (), 0, false, slot.deferred_count};
  if (file->containing_archive != nullptr || file->vector->scan_link_relocs != _oxel_elf_link_scan_relocs
      || !_oxel_elf_link_walks_file (file, view.info) || !ppc64_is_elf_file (file))
    return;
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_Shdr *symtab = &data->symtab_header;
  uint64_t local_count = symtab->sh_info;
  uint64_t symbol_count = symtab->sh_size / elf::symbol_bytes;
  if (local_count > symbol_count)
    return;
  auto *locals = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
  std::unique_ptr<Elf_Internal_Sym, decltype (&free)> read (nullptr, free);
  if (locals == nullptr && local_count != 0)
    {
      unsigned before = dropped;
      read.reset (oxel_elf_get_elf_syms (file, symtab, local_count, 0, nullptr, nullptr, nullptr));
      if (read == nullptr || dropped != before)
        return;
      locals = read.get ();
    }
  out.apart = true;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (!_oxel_elf_link_walks_section (s, view.strip_mode))
        continue;
      apart_section section {s, slot.relocs.size (), 0, 0, 0, false, slot.deferred_count, 0, slot.candidates.size (), 0};
      uint32_t count = s->relocation_count;
      unsigned before = dropped;
      const Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, nullptr, s, nullptr, slot.table.data (), false);
      bool whole_table = relocs == nullptr || dropped != before;
      const elf_link_hash_entry *const *entries = data->symbol_hash_entries;
      uint64_t global_count = entries != nullptr ? symbol_count - local_count : 0;
      // The entry of symbol INDEX, null for a local one.
      auto entry_at = [&] (uint64_t index) { return global_entry (entries, local_count, global_count, index); };
      for (uint32_t i = 0; i < count && !whole_table; i++)
        {
          // The entries lie all over memory: the one of a relocation further
          // on is asked for now.
          constexpr uint32_t ahead = 16;
          if (i + ahead < count)
            if (const elf_link_hash_entry *e = entry_at (elf::r_sym (relocs[i + ahead].r_info)))
              for (size_t line = 0; line < sizeof (elf_link_hash_entry); line += 64)
                __builtin_prefetch (reinterpret_cast<const char *> (e) + line);
          const Elf_Internal_Rela &rel = relocs[i];
          uint8_t bits = 0;
          apart_need need
            = classify_apart (file, view, s, relocs, i, count, locals, local_count, entries, global_count, section, bits);
          switch (need)
            {
            case apart_need::flags:
              break;
            case apart_need::caller: case apart_need::deferred:
              {
                const elf_link_hash_entry *entry = entry_at (elf::r_sym (rel.r_info));
                if (need == apart_need::deferred)
                  {
                    unsigned type = elf::r_type (rel.r_info);
                    uint32_t seq = slot.deferred_count++;
                    ppc_apart_array<deferred_reloc> &part = slot.deferred[deferred_part_of (entry, slot.parts)];
                    part.push_back ({ppc_entry (const_cast<elf_link_hash_entry *> (entry)), (uint64_t) rel.r_addend, s,
                                     seq, (uint8_t) type, bits});
                    if (kind_counts_dynamic (ppc64_traits (type).kind))
                      slot.candidates.push_back ({entry, &part[part.size () - 1], i, seq, (uint16_t) type, false});
                    break;
                  }
                unsigned prev = i == 0 ? R_PPC64_NONE : elf::r_type (relocs[i - 1].r_info);
                unsigned next = i + 1 < count ? elf::r_type (relocs[i + 1].r_info) : R_PPC64_NONE;
                slot.relocs.push_back ({rel, entry, i, slot.deferred_count, (uint8_t) prev, (uint8_t) next});
                break;
              }
            case apart_need::whole_table:
              whole_table = true;
              break;
            }
        }
      if (relocs != slot.table.data ())
        _oxel_elf_free_relocs (s, const_cast<Elf_Internal_Rela *> (relocs));
      if (whole_table)
        {
          slot.relocs.shrink (section.first);
          for (size_t p = 0; p < slot.parts; p++)
            {
              ppc_apart_array<deferred_reloc> &part = slot.deferred[p];
              size_t n = part.size ();
              while (n > 0 && part[n - 1].seq >= section.deferred_first)
                n--;
              part.shrink (n);
            }
          slot.deferred_count = (uint32_t) section.deferred_first;
          slot.candidates.shrink (section.candidates_first);
          section.marks = section.table_flags = 0;
          section.in_order = true;
        }
      section.count = slot.relocs.size () - section.first;
      section.deferred_count = slot.deferred_count - section.deferred_first;
      section.candidates_count = slot.candidates.size () - section.candidates_first;
      slot.sections.push_back (section);
      out.count++;
      if (whole_table)
        return;
    }
}

bool
scan_section_in_order (oxel *file, oxel_link_info *info, asection *section, const Elf_Internal_Rela *relocs)
{
  return ppc64_elf_scan_relocs (file, info, section, relocs);
}

// The requests of deferred relocation D of SECTION on its entry, as the
// scan of D's kind makes them; the section's dynamic relocation section
// was made before, where the first relocation that may need it came.
bool
apply_deferred (const deferred_reloc &d, asection *section, oxel_link_info *info, bool pic, bool executable,
                object_arena *requests, object_arena *records)
{
  ppc_link_hash_entry *h = d.h;
  const ppc64_reloc_traits &t = ppc64_traits (d.type);
  switch (t.kind)
    {
    case PPC64_RK_CALL: case PPC64_RK_PLT:
      h->elf.needs_plt = 1;
      if (is_code_name (h))
        h->code_entry = 1;
      if (t.kind == PPC64_RK_PLT)
        h->access_mask |= PLT_MASK_KEEP;
      return count_plt_request (entry_plt_list (h), nullptr, d.addend, requests);
    case PPC64_RK_ADDRESS64: case PPC64_RK_ADDRESS:
      if ((d.bits & DEFER_CODE_ENTRY) != 0)
        h->code_entry = 1;
      if ((d.bits & DEFER_POINTER_EQUALITY) != 0)
        {
          if (!count_plt_request (entry_plt_list (h), nullptr, 0, requests))
            return false;
          h->elf.needs_pointer_equality = 1;
        }
      [[fallthrough]];
    case PPC64_RK_DATA: case PPC64_RK_TOC_BASE:
      if (executable)
        h->elf.has_non_got_ref = 1;
      break;
    case PPC64_RK_TOC_RELATIVE:
      h->elf.has_non_got_ref = 1;
      h->elf.needs_copy = 1;
      break;
    default:
      break;
    }
  // Every kind that may be counted for the dynamic linker was a candidate,
  // told before its requests are made.
  bool dynamic = kind_counts_dynamic (t.kind) ? (d.bits & DEFER_DYNAMIC) != 0
                                              : may_need_dynamic (info, pic, h, nullptr, d.type);
  if (!dynamic)
    return true;
  return count_global_dynamic (records, h, section, !ppc64_reloc_needs_dynamic (info, d.type),
                               (d.bits & DEFER_RELATIVE) != 0);
}

// The step by entries: each entry goes to one of a few parts, a part to a
// thread, which makes the requests of its entries' deferred relocations in
// link order, in arenas of its own. An entry's requests then come out in
// the order of a scan in one step, whatever the threads. The step apart
// puts each piece's deferred relocations in a part of one array of its
// own, where they wait for the step by entries: at the end of the pass,
// or before the caller scans what may make requests on any entry.
struct deferred_requests
{
  ppc_apart_array<deferred_reloc> all;
  size_t parts = 0;
  size_t room = 0;                      // in ALL for each part
  std::vector<size_t> piece_start;      // in a part's room
  std::vector<uint64_t> piece_room;
  std::vector<size_t> piece_counts;     // by piece and part, written by the piece's step apart
  size_t done_piece = 0;                // the relocations before this place are made
  size_t done_seq = 0;
  object_arena *request_arenas[deferred_max_parts] = {};
  object_arena *record_arenas[deferred_max_parts] = {};
  bool failed = false;

  deferred_requests () = default;
  deferred_requests (const deferred_requests &) = delete;
  deferred_requests &operator= (const deferred_requests &) = delete;
  ~deferred_requests ()
  {
    for (size_t p = 0; p < deferred_max_parts; p++)
      {
        if (request_arenas[p] != nullptr)
          object_arena_free (request_arenas[p]);
        if (record_arenas[p] != nullptr)
          object_arena_free (record_arenas[p]);
      }
  }

  // Room for PIECE_RELOCS[P] deferred relocations of each piece P in each
  // of PART_COUNT parts.
  bool
  make (size_t part_count, const std::vector<uint64_t> &piece_relocs)
  {
    parts = std::clamp<size_t> (part_count, 1, deferred_max_parts);
    piece_room = piece_relocs;
    for (uint64_t n : piece_relocs)
      {
        piece_start.push_back (room);
        room += n;
      }
    piece_counts.assign (piece_relocs.size () * parts, 0);
    for (size_t p = 0; p < parts; p++)
      if ((request_arenas[p] = object_arena_create ()) == nullptr || (record_arenas[p] = object_arena_create ()) == nullptr)
        return false;
    return all.map (room * parts);
  }

  // Where piece PIECE's relocations of part PART are.
  deferred_reloc *
  place (size_t piece, size_t part) const
  {
    return all.data () + part * room + piece_start[piece];
  }
};

// Deferred relocations fewer than this are made on the caller alone.
constexpr size_t deferred_min_piece = 4096;

// Where among the COUNT relocations at FIRST those from SEQ on start.
size_t
deferred_from (const deferred_reloc *first, size_t count, size_t seq)
{
  return (size_t) (std::lower_bound (first, first + count, seq,
                                     [] (const deferred_reloc &d, size_t n) { return d.seq < n; })
                   - first);
}

// Makes the requests of the deferred relocations before SEQ among those
// of piece PIECE (and those of the pieces before), a part of the entries
// to a thread (on the second set of helpers, BESIDE the caller's pass).
void
make_deferred (deferred_requests &d, oxel_link_info *info, size_t piece, size_t seq, bool beside)
{
  struct range
  {
    const deferred_reloc *begin, *end;
  };
  std::vector<range> ranges; // by part, then piece
  std::vector<size_t> part_first (d.parts + 1);
  size_t count = 0;
  for (size_t part = 0; part < d.parts; part++)
    {
      part_first[part] = ranges.size ();
      for (size_t q = d.done_piece; q <= piece; q++)
        {
          const deferred_reloc *base = d.place (q, part);
          size_t n = d.piece_counts[q * d.parts + part];
          size_t begin = q == d.done_piece ? deferred_from (base, n, d.done_seq) : 0;
          size_t end = q == piece ? deferred_from (base, n, seq) : n;
          if (begin < end)
            {
              ranges.push_back ({base + begin, base + end});
              count += end - begin;
            }
        }
    }
  part_first[d.parts] = ranges.size ();
  if (piece > d.done_piece || seq > d.done_seq)
    {
      d.done_piece = piece;
      d.done_seq = seq;
    }
  if (count == 0)
    return;
  bool pic = oxel_output_is_pic (info);
  bool executable = oxel_output_is_executable (info);
  uint8_t failed[deferred_max_parts] = {};
  auto body = [&] (size_t, size_t first_part, size_t end_part) {
    for (size_t part = first_part; part < end_part; part++)
      {
        object_arena *requests = d.request_arenas[part];
        object_arena *records = d.record_arenas[part];
        for (size_t g = part_first[part]; g < part_first[part + 1] && failed[part] == 0; g++)
          {
            // The entries lie all over memory: each is asked for a few
            // relocations ahead, its name and first PLT request when it is
            // nearer.
            const deferred_reloc *first = ranges[g].begin;
            size_t n = (size_t) (ranges[g].end - first);
            constexpr size_t ahead = 16;
            for (size_t j = 0; j < n; j++)
              {
                if (j + ahead < n)
                  for (size_t line = 0; line < sizeof (ppc_link_hash_entry); line += 64)
                    __builtin_prefetch (reinterpret_cast<const char *> (first[j + ahead].h) + line);
                if (j + ahead / 2 < n)
                  {
                    const ppc_link_hash_entry *e = first[j + ahead / 2].h;
                    __builtin_prefetch (e->elf.base.root.string);
                    __builtin_prefetch (e->elf.plt.list);
                  }
                const deferred_reloc &r = first[j];
                if (!apply_deferred (r, r.section, info, pic, executable, requests, records))
                  {
                    // Out of memory: the file's relocation step must leave it alone.
                    ppc64_elf_data (r.section->owner)->scan_refused = 1;
                    failed[part] = 1;
                    break;
                  }
              }
          }
      }
  };
  if (count < deferred_min_piece || d.parts == 1)
    body (0, 0, d.parts);
  else if (beside)
    xparallel_pieces_beside (d.parts, 1, body);
  else
    xparallel_pieces (d.parts, 1, body);
  for (size_t part = 0; part < d.parts; part++)
    if (failed[part] != 0)
      d.failed = true;
}

// The requests and records made go to the link table, which holds them
// from here on.
bool
keep_deferred (deferred_requests &d, ppc_link_hash_table *table)
{
  auto keep = [] (object_arena *&into, object_arena *&from) {
    if (from->newest == nullptr)
      return true;
    if (into == nullptr && (into = object_arena_create ()) == nullptr)
      {
        oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
        return false;
      }
    object_arena_adopt (into, from);
    from = nullptr;
    return true;
  };
  for (size_t p = 0; p < d.parts; p++)
    if (!keep (table->scan_requests, d.request_arenas[p]) || !keep (table->dyn_reloc_records, d.record_arenas[p]))
      return false;
  return !d.failed;
}

// Which dynamic candidates may be left to the dynamic linker, told on the
// second set of helpers beside the caller's pass rather than by the caller
// one entry after another (each far from the last). What that asks of an
// entry does not change in the scan, so a candidate told early is told as
// the caller would tell it on reaching its section; and the entries' only
// writers, the caller and the step by entries, wait while they are read
// (the step apart reads none of the fields told here). Before it delivers
// a piece the caller settles that piece's candidates and those of the
// pieces after it already produced, which still hold their slots, in one
// pass: a piece alone is too little to share out.
struct candidate_settling
{
  std::vector<std::atomic<bool>> produced;      // by piece, once its slot holds it
  std::vector<uint32_t> slot_of;
  size_t next = 0;                              // the pieces before it are settled
  size_t most_ahead;

  candidate_settling (size_t pieces, size_t slots) : produced (pieces), slot_of (pieces), most_ahead (slots) {}
};

// Candidates fewer than this are settled on the caller alone.
constexpr size_t candidates_min_piece = 2048;

// Settles the candidates of piece PIECE, which SLOT holds, if they are
// not yet, and those of the pieces after it that are produced.
void
settle_candidates (candidate_settling &settling, std::vector<apart_slot> &slots, size_t piece, size_t slot,
                   oxel_link_info *info)
{
  if (settling.next > piece)
    return;
  struct range
  {
    dynamic_candidate *first;
    size_t before;                      // the candidates of the ranges before it
  };
  std::vector<range> ranges;
  size_t count = 0;
  size_t end = piece;
  for (; end < settling.produced.size () && end < piece + settling.most_ahead; end++)
    {
      if (end != piece && !settling.produced[end].load (std::memory_order_acquire))
        break;
      apart_slot &held = slots[end == piece ? slot : settling.slot_of[end]];
      if (held.candidates.size () != 0)
        {
          ranges.push_back ({held.candidates.data (), count});
          count += held.candidates.size ();
        }
    }
  settling.next = end;
  if (count == 0)
    return;
  bool pic = oxel_output_is_pic (info);
  auto body = [&] (size_t, size_t begin, size_t end) {
    size_t r = (size_t) (std::upper_bound (ranges.begin (), ranges.end (), begin,
                                           [] (size_t n, const range &x) { return n < x.before; })
                         - ranges.begin ()) - 1;
    constexpr size_t ahead = 16;
    for (size_t k = begin; k < end; k++)
      {
        while (r + 1 < ranges.size () && k >= ranges[r + 1].before)
          r++;
        size_t j = k - ranges[r].before;
        dynamic_candidate *candidates = ranges[r].first;
        size_t in_range = (r + 1 < ranges.size () ? ranges[r + 1].before : count) - ranges[r].before;
        if (j + ahead < in_range)
          for (size_t line = 0; line < sizeof (ppc_link_hash_entry); line += 64)
            __builtin_prefetch (reinterpret_cast<const char *> (candidates[j + ahead].entry) + line);
        dynamic_candidate &c = candidates[j];
        c.needs = may_need_dynamic (info, pic, ppc_entry (const_cast<elf_link_hash_entry *> (c.entry)), nullptr, c.type);
        if (c.needs)
          c.deferred->bits |= DEFER_DYNAMIC;
      }
  };
  if (count < candidates_min_piece)
    body (0, 0, count);
  else
    xparallel_pieces_beside (count, candidates_min_piece / 2, body);
}

// The caller's step for FILE of piece PIECE: the flags its sections'
// relocations noted, the scan of those left to it, in order, and the
// dynamic relocation sections its deferred relocations need, where they
// need them. What is scanned here as a whole, and a relocation against an
// entry reached through a link, may make requests on any entry: the
// deferred requests before them are made first.
bool
scan_input_in_order (oxel *file, oxel_link_info *info, const apart_slot &slot, size_t piece,
                     const apart_input &input, deferred_requests &deferred)
{
  if (!input.apart)
    {
      make_deferred (deferred, info, piece, input.deferred_first, true);
      return oxel_link_examine_relocations (file, info);
    }
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  ppc64_elf_file_data *fdata = ppc64_elf_data (file);
  // A failure leaves the rest of the file unscanned, its deferred
  // relocations too.
  auto refuse = [&] (size_t seq) {
    make_deferred (deferred, info, piece, seq, true);
    const apart_section &last = slot.sections[input.first + input.count - 1];
    deferred.done_seq = std::max (deferred.done_seq, last.deferred_first + last.deferred_count);
    fdata->scan_refused = 1;
    return false;
  };
  for (size_t k = input.first; k < input.first + input.count; k++)
    {
      const apart_section &a = slot.sections[k];
      asection *section = a.section;
      if (a.in_order)
        {
          make_deferred (deferred, info, piece, a.deferred_first, true);
          return _oxel_elf_link_walk_section_relocs_from (file, info, section, scan_section_in_order);
        }
      ppc64_elf_section_data *sdata = ppc64_section_data (section);
      table->flags |= a.table_flags;
      if ((a.marks & APART_TLS_SEEN) != 0)
        section->tls_reloc_seen = 1;
      if ((a.marks & APART_TOC_SEEN) != 0)
        section->toc_reloc_seen = 1;
      if ((a.marks & APART_SHORT_BRANCH) != 0)
        sdata->has_short_branch = 1;
      if ((a.marks & APART_INLINE_PLT) != 0)
        {
          sdata->has_inline_plt_call = 1;
          section->has_inline_plt_call = 1;
        }
      if ((a.marks & APART_MAY_OPTIMISE) != 0)
        {
          fdata->may_optimise = 1;
          sdata->may_optimise = 1;
        }
      if ((a.marks & APART_SMALL_TOC) != 0)
        fdata->small_toc_seen = 1;
      if ((a.marks & APART_STATIC_TLS) != 0)
        info->static_tls = 1;
      if ((a.marks & APART_UNMARKED_TLS_CALL) != 0)
        section->unmarked_tls_call = 1;

      // The first deferred relocation that may be left to the dynamic
      // linker, where the section's dynamic relocation section is made.
      uint32_t first_dynamic = ~0u;
      size_t first_dynamic_seq = 0;
      const dynamic_candidate *candidates = slot.candidates.data () + a.candidates_first;
      for (size_t j = 0; j < a.candidates_count; j++)
        if (candidates[j].needs)
          {
            first_dynamic = candidates[j].i;
            first_dynamic_seq = candidates[j].seq;
            break;
          }
      constexpr size_t ahead = 16;
      if (a.count == 0 && first_dynamic == ~0u)
        continue;
      section_scan s = section_scan_of (file, info, section, nullptr, table);
      const apart_reloc *relocs = slot.relocs.data () + a.first;
      // As in the scan of a whole table, the entries are asked for ahead.
      for (size_t j = 0; j < a.count; j++)
        {
          if (j + ahead < a.count)
            if (const elf_link_hash_entry *e = relocs[j + ahead].entry)
              for (size_t line = 0; line < sizeof (ppc_link_hash_entry); line += 64)
                __builtin_prefetch (reinterpret_cast<const char *> (e) + line);
          if (j + ahead / 2 < a.count)
            if (const elf_link_hash_entry *e = relocs[j + ahead / 2].entry)
              {
                __builtin_prefetch (e->base.root.string);
                __builtin_prefetch (e->plt.list);
              }
          const apart_reloc &x = relocs[j];
          // The deferred relocation that first may need the section's
          // dynamic relocations came before this one.
          if (first_dynamic < x.i && !ensure_dynamic_section (s))
            return refuse (first_dynamic_seq);
          if (x.entry != nullptr && (x.entry->base.kind == LINK_SYM_INDIRECT || x.entry->base.kind == LINK_SYM_WARNING))
            make_deferred (deferred, info, piece, x.deferred_before, true);
          unsigned type = elf::r_type (x.rel.r_info);
          reloc_scan r {x.i, x.rel, elf::r_sym (x.rel.r_info), type, ppc64_traits (type), x.prev_type, x.next_type};
          if (!scan_one (s, r))
            return refuse (x.deferred_before);
        }
      if (first_dynamic != ~0u && !ensure_dynamic_section (s))
        return refuse (first_dynamic_seq);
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
          // Reading them goes through the file, which is not the caller's
          // own beside other threads.
          if (all == nullptr && _oxel_speculation_refuses ())
            return false;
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
    *section = h != nullptr && elf_entry_is_defined (&h->elf) ? h->elf.base.u.defined.section : nullptr;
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
      if (!elf_entry_is_defined (&h->elf))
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
       || (elf_entry_is_defined (&h->elf) && h->elf.base.u.defined.section->output_section != nullptr))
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

// Every input's relocations scanned: in two steps where the link is big
// and the helper threads may read inputs, else input after input.
bool
ppc64_elf_scan_all_relocs (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  std::vector<oxel *> inputs;
  uint64_t relocations = 0;
  for (oxel *f = info->first_input; f != nullptr; f = f->link_next)
    {
      inputs.push_back (f);
      for (asection *s = f->sections; s != nullptr; s = s->next)
        relocations += s->relocation_count;
    }
  if (table == nullptr || info->output_kind == OXEL_OUTPUT_RELOCATABLE || xparallel_thread_count () <= 1
      || !_oxel_thread_locks_active () || relocations < apart_min_relocs || _oxel_elf_link_keep_memory (info))
    return _oxel_generic_scan_all_link_relocs (info->output_file, info);

  uint64_t per_input = relocations / inputs.size () + 1;
  size_t piece = (size_t) std::clamp<uint64_t> (apart_piece_relocs / per_input, 1, 64);
  // The most any piece can leave: all its relocations, all its sections.
  uint64_t piece_relocs = 0, piece_sections = 0, section_relocs = 0;
  std::vector<uint64_t> relocs_by_piece;
  for (size_t begin = 0; begin < inputs.size (); begin += piece)
    {
      uint64_t r = 0, n = 0;
      for (size_t i = begin; i < inputs.size () && i < begin + piece; i++)
        for (asection *s = inputs[i]->sections; s != nullptr; s = s->next)
          {
            r += s->relocation_count;
            n++;
            section_relocs = std::max<uint64_t> (section_relocs, s->relocation_count);
          }
      piece_relocs = std::max (piece_relocs, r);
      relocs_by_piece.push_back (r);
      piece_sections = std::max (piece_sections, n);
    }
  // The slots' arrays share one mapping: it goes back at once, in the
  // background, at the end of the pass.
  std::vector<apart_slot> slots (xparallel_ordered_slot_count (inputs.size (), piece));
  auto lines = [] (uint64_t bytes) { return (bytes + 63) / 64; };
  uint64_t slot_lines = lines ((piece_relocs ? piece_relocs : 1) * sizeof (apart_reloc))
                        + lines ((piece_sections ? piece_sections : 1) * sizeof (apart_section))
                        + lines ((section_relocs ? section_relocs : 1) * sizeof (Elf_Internal_Rela))
                        + lines ((piece_relocs ? piece_relocs : 1) * sizeof (dynamic_candidate));
  struct alignas (64) line
  {
    char bytes[64];
  };
  ppc_apart_array<line> slot_room;
  if (!slot_room.map (slot_lines * slots.size ()))
    return _oxel_generic_scan_all_link_relocs (info->output_file, info);
  line *next_line = slot_room.data ();
  auto carve = [&] (auto &array, uint64_t capacity) {
    using item = std::remove_reference_t<decltype (array[0])>;
    capacity = capacity ? capacity : 1;
    array.place (reinterpret_cast<item *> (next_line), capacity);
    next_line += lines (capacity * sizeof (item));
  };
  for (apart_slot &slot : slots)
    {
      carve (slot.relocs, piece_relocs);
      carve (slot.sections, piece_sections);
      carve (slot.table, section_relocs);
      carve (slot.candidates, piece_relocs);
    }
  std::vector<apart_input> apart (inputs.size ());
  oxel_link_symbol_table *base = &table->elf.base;
  apart_view view {info,
                   oxel_output_is_pic (info),
                   info->output_kind == OXEL_OUTPUT_SHARED,
                   info->strip_mode,
                   table->elf.got_symbol,
                   {},
                   oxel_output_is_executable (info),
                   elf_entry (oxel_link_hash_lookup (base, "__tls_get_addr", false, false, true)),
                   elf_entry (oxel_link_hash_lookup (base, ".__tls_get_addr", false, false, true))};
  deferred_requests deferred;
  if (!deferred.make (xparallel_thread_count (), relocs_by_piece))
    return _oxel_generic_scan_all_link_relocs (info->output_file, info);
  for (unsigned type = 0; type < view.needs_dynamic.size (); type++)
    view.needs_dynamic[type] = ppc64_reloc_needs_dynamic (info, type);
  bool ok = true;
  candidate_settling settling (relocs_by_piece.size (), slots.size ());
  xparallel_ordered_pieces (
    inputs.size (), piece,
    [&] (size_t slot, size_t begin, size_t end) {
      apart_slot &space = slots[slot];
      space.relocs.clear ();
      space.sections.clear ();
      space.candidates.clear ();
      size_t index = begin / piece;
      space.parts = deferred.parts;
      space.deferred_count = 0;
      for (size_t part = 0; part < deferred.parts; part++)
        space.deferred[part].place (deferred.place (index, part), relocs_by_piece[index]);
      oxel_detached_work work {};
      oxel_detached_work_begin (&work);
      for (size_t i = begin; i < end; i++)
        scan_input_apart (inputs[i], view, space, apart[i], work.messages_dropped);
      oxel_detached_work_end (&work);
      for (size_t part = 0; part < deferred.parts; part++)
        deferred.piece_counts[index * deferred.parts + part] = space.deferred[part].size ();
      settling.slot_of[index] = (uint32_t) slot;
      settling.produced[index].store (true, std::memory_order_release);
      return true;
    },
    [&] (size_t slot, size_t begin, size_t end) {
      size_t index = begin / piece;
      settle_candidates (settling, slots, index, slot, info);
      for (size_t i = begin; i < end; i++)
        if (!scan_input_in_order (inputs[i], info, slots[slot], index, apart[i], deferred))
          ok = false;
      // The caller would wait for the next piece: it makes the deferred
      // requests of the pieces delivered meanwhile, which would otherwise
      // wait for the end of the pass.
      if (index + 1 < settling.produced.size () && !settling.produced[index + 1].load (std::memory_order_acquire))
        make_deferred (deferred, info, index, SIZE_MAX, true);
    });
  make_deferred (deferred, info, deferred.piece_room.size () - 1, SIZE_MAX, false);
  // The deferred relocations' pages (tens of megabytes in a big link) go
  // back now, a part on each thread: left to the unmapping in the
  // background, they would hold the caller's page faults back in the
  // serial steps that follow.
  xparallel_pieces (deferred.parts, 1, [&deferred] (size_t, size_t begin, size_t end) {
    deferred.all.give_back_pages (begin * deferred.room, (end - begin) * deferred.room);
  });
  return keep_deferred (deferred, table) && ok;
}

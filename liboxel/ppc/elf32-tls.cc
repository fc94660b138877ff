// Thread-local storage in a 32-bit PowerPC link: the set-up of
// __tls_get_addr, and the decision which TLS accesses an executable relaxes.
//
// A general-dynamic (GD) access puts the address of a GOT pair (module,
// offset) in r3 and calls __tls_get_addr; local-dynamic (LD) does the same
// with the module's pair and adds offsets to the answer. In an executable
// the module is known: a symbol defined here is reached from the thread
// pointer r2 directly (local exec, LE: addis/addi off r2), one defined by a
// library through a GOT word holding its offset from r2 (initial exec, IE:
// lwz, then an add marked by R_PPC_TLS). An IE access of a symbol defined
// here becomes LE too.
//
// The decisions are the access masks the relocation scan left: a cleared
// GD, LD or TPREL bit says the access is relaxed, and the GOT and PLT
// counts of the old sequence give back their references before sizing.
// The relocation pass rewrites the instructions. Calls of __tls_get_addr
// without a TLSGD/TLSLD marker are matched with their argument set-up by
// position; when that fails nothing is relaxed at all, as a half-relaxed
// sequence would hand __tls_get_addr a thread-pointer offset.
//
// With the secure PLT and a C library that provides __tls_get_addr_opt,
// calls of __tls_get_addr are bound to it: its PLT stub returns at once
// when the module's block already exists.
#include "ppc/elf32-link.h"

#include "elflink/dynamic.h"

namespace
{
using elf = elf32_class;

ppc_elf_link_entry *
lookup (oxel_link_info *info, const char *name)
{
  return ppc_elf_entry (ppc_lookup_entry (info, name));
}

template <typename... A>
void
note (oxel_link_info *info, const char *format, A... args)
{
  if (info->hooks != nullptr && info->hooks->report_map != nullptr)
    info->hooks->report_map (info, format, args...);
}

// Whether __tls_get_addr is called through the PLT and resolved at run
// time, so that its calls may go to the optimised entry instead.
bool
redirectable (oxel_link_info *info, ppc_elf_link_entry *h)
{
  if (h == nullptr || !ppc_tls_get_addr_redirectable (info, &h->elf))
    return false;
  for (const ppc_elf_plt_entry *p = ppc_elf_plt_list (&h->elf); p != nullptr; p = p->next)
    if (p->slot.refcount > 0)
      return true;
  return false;
}

// The PLT request of H for (GOT2, ADDEND) loses one reference.
void
drop_plt_reference (ppc_elf_link_entry *h, asection *got2, uint64_t addend, bool pic)
{
  if (h == nullptr)
    return;
  bool by_got2 = pic && addend >= 0x8000;
  ppc_elf_plt_entry *p
    = ppc_elf_find_plt_entry (ppc_elf_plt_list (&h->elf), by_got2 ? got2 : nullptr, by_got2 ? addend : 0);
  if (p != nullptr && p->slot.refcount > 0)
    p->slot.refcount--;
}

bool
is_branch (unsigned type)
{
  return ppc32_traits (type).has (PPC32_RF_ANY_BRANCH);
}

bool
is_plt_sequence (unsigned type)
{
  return ppc32_traits (type).has (PPC32_RF_PLT_SEQUENCE);
}

// The state of the optimisation over every input.
struct tls_walk
{
  oxel_link_info *info;
  ppc_elf_link_table *table;
  bool pic;
  bool abandoned = false;
};

// The global entry of relocation REL of FILE, links followed; null for a
// local symbol. False for a symbol index past the table.
bool
global_of (oxel_link_info *info, oxel *file, const Elf_Internal_Rela &rel, ppc_elf_link_entry **h)
{
  elf_object_data *data = oxel_elf_object_data (file);
  uint64_t index = elf::r_sym (rel.r_info);
  uint64_t local_count = data->symtab_header.sh_info;
  *h = nullptr;
  if (index < local_count)
    return true;
  uint64_t symbol_count = data->symtab_header.sh_size / elf::symbol_bytes;
  if (data->symbol_hash_entries == nullptr || index >= symbol_count)
    return false;
  elf_link_hash_entry *e = data->symbol_hash_entries[index - local_count];
  if (e != nullptr)
    {
      elf_link_hash_entry *f = elf_follow_links (info, e);
      *h = ppc_elf_entry (f != nullptr ? f : e);
    }
  return true;
}

// One section of one input in one pass; false on a failure.
bool
optimize_section (tls_walk &w, int pass, oxel *file, asection *section)
{
  oxel_link_info *info = w.info;
  ppc_elf_link_table *table = w.table;
  bool keep = _oxel_elf_link_keep_memory (info);
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, keep);
  if (relocs == nullptr)
    return false;
  struct release
  {
    asection *s;
    Elf_Internal_Rela *r;
    ~release () { _oxel_elf_free_relocs (s, r); }
  } release_relocs {section, relocs};

  const bool unmarked = ppc_elf_section_data_of (section)->unmarked_tls_call != 0;
  const uint64_t count = section->relocation_count;
  const uint64_t local_count = oxel_elf_object_data (file)->symtab_header.sh_info;
  asection *got2 = oxel_lookup_section (file, ".got2");
  ppc_elf_link_entry *tga = table->tls_get_addr;
  int previous_expecting = 0;
  for (uint64_t i = 0; i < count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      const Elf_Internal_Rela *next = i + 1 < count ? &relocs[i + 1] : nullptr;
      unsigned type = elf::r_type (rel.r_info);
      uint64_t index = elf::r_sym (rel.r_info);
      int expecting = 0;
      struct carry
      {
        int &previous;
        int &now;
        ~carry () { previous = now; }
      } carry_expecting {previous_expecting, expecting};

      ppc_elf_link_entry *h = nullptr;
      if (!global_of (info, file, rel, &h))
        {
          _oxel_report_error ("%pB: bad symbol index: %lu", file, (unsigned long) index);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      bool local = h == nullptr || _oxel_elf_symbol_binds_locally (&h->elf, info, false);

      if (pass == 0 && unmarked && h != nullptr && h == tga && previous_expecting == 0 && is_branch (type))
        {
          note (info, "%H __tls_get_addr lost arg, TLS optimization disabled\n", file, section, rel.r_offset);
          w.abandoned = true;
          return true;
        }

      unsigned tls_set = 0;
      unsigned tls_clear = 0;
      switch (ppc32_traits (type).tls)
        {
        case PPC32_TLS_LD_ARG:
          expecting = 1;
          [[fallthrough]];
        case PPC32_TLS_LD_HIGH:
          if (!local)
            continue;
          // LD to LE.
          tls_clear = TLS_MASK_LD;
          break;
        case PPC32_TLS_GD_ARG:
          expecting = 1;
          [[fallthrough]];
        case PPC32_TLS_GD_HIGH:
          // GD to LE here, to IE for a symbol of a library.
          tls_set = local ? 0 : TLS_MASK_ANY | TLS_MASK_GD_TO_IE;
          tls_clear = TLS_MASK_GD;
          break;
        case PPC32_TLS_IE_LOW: case PPC32_TLS_IE_HIGH:
          // IE to LE.
          if (local && pass == 1)
            tls_clear = TLS_MASK_TPREL;
          break;
        case PPC32_TLS_LD_CALL:
          if (!local)
            continue;
          [[fallthrough]];
        case PPC32_TLS_GD_CALL:
          if (next != nullptr && is_plt_sequence (elf::r_type (next->r_info)))
            {
              // An inline PLT call: its own PLT use goes with the rewrite.
              unsigned next_type = elf::r_type (next->r_info);
              ppc_elf_link_entry *target = nullptr;
              if (pass == 1 && next_type != R_PPC_PLTSEQ && global_of (info, file, *next, &target)
                  && target != nullptr)
                drop_plt_reference (target, got2, w.pic ? (uint64_t) rel.r_addend : 0, w.pic);
              continue;
            }
          expecting = 2;
          break;
        case PPC32_TLS_LE_HA:
          if (pass == 0)
            {
              // The relocation pass shortens LE code as if its addis
              // added to r2.
              uint64_t at = rel.r_offset & ~uint64_t (3);
              oxel_size_type size = section->prior_size != 0 ? section->prior_size : section->size;
              uint8_t word[4];
              if (at > size || size - at < 4)
                {
                  _oxel_report_error ("%pB(%pA+%#lx): %s lies outside the section", file, section,
                                      (unsigned long) rel.r_offset, "R_PPC_TPREL16_HA");
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              if (!oxel_read_section_contents (file, section, word, at, 4))
                return false;
              uint32_t insn = (uint32_t) oxel_get_32 (file, word);
              if ((insn & 0xfc1f0000) != 0x3c020000)
                {
                  // The linker's message language has no "#" flag.
                  note (info, "%H: warning: %s unexpected insn 0x%x.\n", file, section, rel.r_offset,
                        "R_PPC_TPREL16_HA", insn);
                  table->tls_optimize = 0;
                }
            }
          continue;
        case PPC32_TLS_LE_HI:
          // Shortening an LE sequence with a high part would lose it.
          table->tls_optimize = 0;
          continue;
        case PPC32_TLS_NONE: case PPC32_TLS_MARK: case PPC32_TLS_LE_LO:
          continue;
        }

      if (pass == 0)
        {
          if (expecting == 0 || !unmarked)
            continue;
          ppc_elf_link_entry *target = nullptr;
          bool calls = next != nullptr && is_branch (elf::r_type (next->r_info))
                       && elf::r_sym (next->r_info) >= local_count && global_of (info, file, *next, &target)
                       && target != nullptr && target == tga;
          if (!calls)
            {
              note (info, "%H arg lost __tls_get_addr, TLS optimization disabled\n", file, section, rel.r_offset);
              w.abandoned = true;
              return true;
            }
          continue;
        }

      uint8_t *mask;
      int64_t *got_count;
      if (h != nullptr)
        {
          mask = &h->elf.target_mask;
          got_count = &h->elf.got.refcount;
        }
      else
        {
          uint8_t *masks = ppc_elf_local_access_masks (file);
          int64_t *counts = ppc_elf_local_got_counts (file);
          if (masks == nullptr || counts == nullptr || index >= local_count)
            {
              // The scan makes the local arrays for every TLS access it
              // records.
              _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
              oxel_set_error (OXEL_ERROR_BAD_OPERATION);
              return false;
            }
          mask = &masks[index];
          got_count = &counts[index];
        }
      if ((tls_clear & (TLS_MASK_GD | TLS_MASK_LD)) != 0 && !unmarked
          && (*mask & (TLS_MASK_ANY | TLS_MASK_MARKED)) != (TLS_MASK_ANY | TLS_MASK_MARKED))
        continue;
      if (expecting == (unmarked ? 1 : 2))
        {
          // The call of __tls_get_addr goes with the set-up.
          unsigned next_type = next != nullptr ? elf::r_type (next->r_info) : R_PPC_NONE;
          uint64_t addend = w.pic && (next_type == R_PPC_PLTREL24 || next_type == R_PPC_PLTCALL)
                              ? (uint64_t) next->r_addend
                              : 0;
          drop_plt_reference (tga, got2, addend, w.pic);
        }
      if (tls_clear == 0)
        continue;
      if (tls_set == 0 && *got_count > 0)
        (*got_count)--;
      *mask = (uint8_t) ((*mask | tls_set) & ~tls_clear);
    }
  return true;
}
}

asection *
ppc_elf_prepare_tls (oxel *output, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return nullptr;
  ppc32_link_params *params = table->link_params;
  table->tls_get_addr = lookup (info, "__tls_get_addr");
  if (table->plt_layout != PPC32_PLT_SECURE)
    params->no_tls_get_addr_optimize = 1;
  if (params->no_tls_get_addr_optimize == 0)
    {
      ppc_elf_link_entry *opt = lookup (info, "__tls_get_addr_opt");
      if (opt == nullptr || !elf_entry_is_defined (&opt->elf))
        params->no_tls_get_addr_optimize = 1;
      else if (redirectable (info, table->tls_get_addr))
        {
          ppc_elf_link_entry *tga = table->tls_get_addr;
          tga->elf.base.kind = LINK_SYM_INDIRECT;
          tga->elf.base.u.indirect.target = &opt->elf.base;
          ppc_elf_copy_symbol_dyn_info (info, &opt->elf, &tga->elf);
          opt->elf.gc_mark = 1;
          if (opt->elf.dynamic_index != -1)
            {
              // The index came with __tls_get_addr's name: the target
              // takes one of its own.
              _oxel_elf_strtab_settle (table->elf.dynamic_strings);
              if (opt->elf.dynstr_offset != 0 && table->elf.dynamic_strings != nullptr)
                _oxel_elf_strtab_drop_ref (table->elf.dynamic_strings, opt->elf.dynstr_offset);
              opt->elf.dynamic_index = -1;
              opt->elf.dynstr_offset = 0;
              if (!oxel_elf_enter_dynamic_symbol (info, &opt->elf))
                return nullptr;
            }
          table->tls_get_addr = opt;
        }
    }
  // The secure PLT is data the dynamic linker writes.
  asection *plt = table->elf.plt_section;
  if (table->plt_layout == PPC32_PLT_SECURE && plt != nullptr && plt->output_section != nullptr
      && plt->output_section->format_data != nullptr)
    {
      Elf_Internal_Shdr &header = oxel_elf_section_data (plt->output_section)->this_hdr;
      header.sh_type = SHT_PROGBITS;
      header.sh_flags = SHF_WRITE | SHF_ALLOC;
    }
  return _oxel_elf_locate_tls_section (output, info);
}

bool
ppc_elf_tls_optimize (oxel *, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (info->output_kind != OXEL_OUTPUT_EXECUTABLE && info->output_kind != OXEL_OUTPUT_PIE)
    return true;
  table->tls_optimize = 1;
  tls_walk w {info, table, oxel_output_is_pic (info)};
  for (int pass = 0; pass < 2; pass++)
    for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
      {
        if (!ppc_is_elf_file (file))
          continue;
        for (asection *s = file->sections; s != nullptr; s = s->next)
          {
            if (s->format_data == nullptr || !ppc_elf_section_data_of (s)->tls_reloc_seen
                || s->output_section == &oxel_abs_section || s->relocation_count == 0)
              continue;
            if (!optimize_section (w, pass, file, s))
              return false;
            if (w.abandoned)
              return true;
          }
      }
  return true;
}

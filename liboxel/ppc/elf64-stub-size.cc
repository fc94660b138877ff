// Sizes of 64-bit PowerPC linker stubs.
//
// Each sizing iteration places every stub of the stub table in its group's
// stub section and gives it the size of the code that will be written for
// it: that depends on its kind and variant, on the distance it bridges (a
// long branch that no longer reaches becomes a load of the target from
// .branch_lt), on the TOC difference between caller and callee, on the PLT
// options and on alignment padding. Up to iteration 20 a stub may shrink or
// move back; after it stubs only keep or grow their offsets, so that the
// sizing loop ends.
#include "ppc/elf64-stubs.h"

#include <cstring>

using namespace ppc64_stub;

namespace
{
// The offset PLT and branch stubs move to under the PLT alignment option.
uint64_t
padded (const ppc64_link_params &params, uint64_t offset, unsigned size)
{
  int p = params.plt_align_log2;
  if (p == 0 || size == 0)
    return offset;
  unsigned shift = (unsigned) (p < 0 ? -p : p);
  if (shift > 62)
    shift = 62;
  uint64_t align = uint64_t (1) << shift;
  uint64_t up = (offset + align - 1) & ~(align - 1);
  if (p > 0)
    return up;
  // Only when that saves crossing a boundary.
  uint64_t crossed = ((offset + size - 1) & ~(align - 1)) - (offset & ~(align - 1));
  return crossed > ((uint64_t) (size - 1) & ~(align - 1)) ? up : offset;
}

// The .branch_lt slot of STUB, made or reused for this iteration.
ppc_branch_hash_entry *
branch_slot (oxel_link_info *info, ppc_link_hash_table *table, ppc_stub_hash_entry *stub)
{
  const char *name = stub->root.string;
  if (strlen (name) < 9)
    return nullptr;
  auto *slot = reinterpret_cast<ppc_branch_hash_entry *> (
    oxel_hash_lookup (&table->branch_table, name + 9, true, true));
  if (slot == nullptr)
    return nullptr;
  if (slot->iteration != table->sizing_passes)
    {
      slot->iteration = table->sizing_passes;
      slot->offset = (uint32_t) table->branch_lt->size;
      table->branch_lt->size += 8;
      if (table->rela_branch_lt != nullptr && !info->pack_relative_relocs)
        table->rela_branch_lt->size += 24;
      else if (info->emit_relocs)
        table->branch_lt->relocation_count++;
    }
  return slot;
}

unsigned
toc_branch_bytes (bool r2save, uint64_t off, uint64_t tocdiff)
{
  if (!r2save)
    return ppc_ha (off) != 0 ? 16 : 12;
  return 16 + (ppc_ha (off) != 0 ? 4 : 0) + (ppc_ha (tocdiff) != 0 ? 4 : 0) + (ppc_lo (tocdiff) != 0 ? 4 : 0);
}
}

oxel_vma
ppc64_stub_toc_delta (oxel_link_info *info, const ppc_stub_hash_entry *stub)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return no_value;
  uint64_t mine = toc_offset_of (table, stub->stub_group->link_section);
  uint64_t theirs = toc_offset_of (table, stub->dest_section);
  if (theirs != 0)
    return theirs - mine;
  if (!elfv1 (table))
    return 0;

  // A target known only by its symbols: its descriptor holds the TOC
  // pointer it expects.
  const ppc_link_hash_entry *h = stub->symbol;
  if (h != nullptr && h->code_entry && h->paired_entry != nullptr)
    h = h->paired_entry;
  asection *opd = nullptr;
  oxel_vma at = 0;
  if (h != nullptr && elf_entry_is_defined (&h->elf))
    {
      opd = h->elf.base.u.defined.section;
      at = h->elf.base.u.defined.value;
    }
  oxel_byte word[8];
  if (opd == nullptr || strcmp (opd->name, ".opd") != 0 || opd->relocation_count != 0 || at > opd->size
      || opd->size - at < 16 || !oxel_read_section_contents (opd->owner, opd, word, at + 8, 8))
    {
      info->hooks->report_error (info, "%P: cannot find opd entry toc for `%pT'\n",
                                 h != nullptr ? h->elf.base.root.string : "<local sym>");
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return no_value;
    }
  return info->output_file->vector->data_get64 (word) - _oxel_read_gp_value (info->output_file);
}

unsigned
ppc64_plt_call_stub_bytes (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_vma off,
                           unsigned odd)
{
  const ppc64_link_params &params = ppc64_params_of (table);
  bool r2save = stub->type.r2save;
  unsigned size;
  if (stub->type.variant == PPC_STUB_NOTOC)
    size = 8 + prefixed_offset_bytes (off, odd) + (r2save ? 4 : 0);
  else if (stub->type.variant == PPC_STUB_P9NOTOC)
    size = 8 + offset_seq_bytes (off - 8) + (r2save ? 4 : 0);
  else
    {
      size = (ppc_ha (off) != 0 ? 16 : 12) + (r2save ? 4 : 0);
      if (elfv1 (table))
        {
          unsigned env = params.plt_load_env != 0 ? 1 : 0;
          size += 4 + 4 * env;
          if (params.plt_barrier > 0 && table->elf.dynamic_sections_made && stub->symbol != nullptr
              && stub->symbol->elf.dynamic_index != -1)
            size += 8;
          if (ppc_ha (off + 8 + 8 * env) != ppc_ha (off))
            size += 4;
        }
    }
  if (tls_fast_call (table, stub))
    size += tls_wrapper_bytes (table, r2save);
  return size;
}

bool
ppc_size_one_stub (oxel_hash_entry *entry, void *data)
{
  auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (entry);
  auto *info = static_cast<oxel_link_info *> (data);
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr || stub->stub_group == nullptr || stub->stub_group->stub_section == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  const ppc64_link_params &params = ppc64_params_of (table);
  ppc_stub_group *group = stub->stub_group;
  asection *stubs = group->stub_section;
  // Non-contiguous regions may have left the stubs, or what they branch
  // to, out of every output section.
  if (info->non_contiguous_regions)
    {
      asection *unplaced = stubs->output_section == nullptr ? stubs : nullptr;
      if (stub->dest_section != nullptr && stub->dest_section->output_section == nullptr)
        unplaced = stub->dest_section;
      if (unplaced != nullptr)
        {
          info->hooks->report_error (info, "%F%P: Could not assign `%pA' to an output section. Retry without "
                                           "--enable-non-contiguous-regions.\n", unplaced);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
    }
  uint64_t O = stubs->size;
  // Late iterations never move a stub back.
  if (table->sizing_passes > 20 && stub->offset_in_section > O)
    O = stub->offset_in_section;
  stub->serial = ++table->stub_serial;

  // Save and restore routines: the group carries a copy of .sfpr. (The
  // stub's own fields are looked at first: its symbol's entry is far away.)
  if (table->sfpr != nullptr && stub->dest_section == table->sfpr && stub->symbol != nullptr
      && stub->symbol->save_res)
    {
      group->carries_save_res = 1;
      stub->type = {PPC_STUB_SAVE_RES, PPC_STUB_TOC, 0};
      return true;
    }
  if (stub->type.kind == PPC_STUB_PLT_BRANCH)
    stub->type.kind = PPC_STUB_LONG_BRANCH;

  bool r2save = stub->type.r2save;
  unsigned size = 0;
  // Relocations the stub keeps for the output with --emit-relocs.
  unsigned relocs = 0;
  switch (stub->type.kind)
    {
    case PPC_STUB_LONG_BRANCH:
      if (stub->type.variant == PPC_STUB_TOC)
        {
          oxel_vma target = target_address (stub) + ppc64_local_entry_offset (stub->symbol_other);
          uint64_t tocdiff = 0;
          size = 4;
          if (r2save)
            {
              tocdiff = ppc64_stub_toc_delta (info, stub);
              if (tocdiff == no_value)
                {
                  table->flags |= PPC64_STUB_FAILED;
                  return false;
                }
              size = 8 + (ppc_ha (tocdiff) != 0 ? 4 : 0) + (ppc_lo (tocdiff) != 0 ? 4 : 0);
            }
          uint64_t off = target - (stub_address (stub, O) + size - 4);
          bool far = off + (uint64_t (1) << 25) >= (uint64_t (1) << 26);
          // A branch that cannot reach always goes through .branch_lt; so
          // does a TOC-saving one to a target that sets up no TOC itself.
          if (far || (r2save && tocdiff == 0 && toc_offset_of (table, stub->dest_section) == 0))
            {
              ppc_branch_hash_entry *slot = branch_slot (info, table, stub);
              if (slot == nullptr)
                {
                  info->hooks->report_error (info, "%X%P: can't build branch stub `%s'\n", stub->root.string);
                  table->flags |= PPC64_STUB_FAILED;
                  return false;
                }
              off = _oxel_output_address (table->branch_lt) + slot->offset
                    - toc_pointer (info, table, group->link_section);
              stub->type.kind = PPC_STUB_PLT_BRANCH;
              size = toc_branch_bytes (r2save, off, tocdiff);
              O = padded (params, O, size);
              relocs = ppc_ha (off) != 0 ? 2 : 1;
            }
          else
            relocs = 1;
        }
      else
        {
          // pc-relative: r12 gets the target (a global entry wants it),
          // then a branch.
          oxel_vma target = target_address (stub);
          unsigned save = r2save ? 4 : 0;
          bool p9 = stub->type.variant == PPC_STUB_P9NOTOC;
          auto measure = [&] (uint64_t at, uint64_t *off_out) {
            oxel_vma from = stub_address (stub, at) + save;
            uint64_t off = target - from;
            *off_out = off;
            relocs = p9 ? offset_seq_relocs (off - 8) : prefixed_offset_relocs (off, (unsigned) (from & 4));
            return p9 ? offset_seq_bytes (off - 8) : prefixed_offset_bytes (off, (unsigned) (from & 4));
          };
          uint64_t off;
          unsigned extra = measure (O, &off);
          size = save + 4 + extra;
          if (off - extra + (uint64_t (1) << 25) >= (uint64_t (1) << 26))
            {
              stub->type.kind = PPC_STUB_PLT_BRANCH;
              size += 4;
              uint64_t moved = padded (params, O, size);
              if (moved != O)
                {
                  O = moved;
                  extra = measure (O, &off);
                  size = save + 8 + extra;
                }
            }
          // The branch of a stub that reaches keeps its relocation too.
          if (stub->type.kind == PPC_STUB_LONG_BRANCH)
            relocs++;
          if (p9)
            {
              uint64_t lr_at = O + 8 + save;
              group->cfi_bytes += cfa_advance_bytes (lr_at - group->link_restore_mark) + 6;
              group->link_restore_mark = (uint32_t) (lr_at + 8);
            }
        }
      break;

    case PPC_STUB_PLT_CALL:
      {
        oxel_vma plt;
        if (!plt_slot_address (table, stub, &plt))
          return false;
        bool tls = tls_fast_call (table, stub);
        bool saves = params.tls_fast_path_no_saves == 0;
        if (stub->type.variant != PPC_STUB_TOC)
          {
            unsigned lr_at = 0;
            if (tls)
              lr_at = 28 + (saves ? 44 : r2save ? 8 : 0);
            lr_at += r2save ? 4 : 0;
            auto measure = [&] (uint64_t at) {
              oxel_vma from = stub_address (stub, at) + lr_at;
              uint64_t off = plt - from;
              relocs = stub->type.variant == PPC_STUB_P9NOTOC ? offset_seq_relocs (off - 8)
                                                              : prefixed_offset_relocs (off, (unsigned) (from & 4));
              return ppc64_plt_call_stub_bytes (table, stub, off, (unsigned) (from & 4));
            };
            size = measure (O);
            uint64_t moved = padded (params, O, size);
            if (moved != O)
              {
                O = moved;
                size = measure (O);
              }
            if (stub->type.variant == PPC_STUB_P9NOTOC)
              {
                uint64_t at = O + lr_at + 8;
                group->cfi_bytes += cfa_advance_bytes (at - group->link_restore_mark) + 6;
                group->link_restore_mark = (uint32_t) (at + 8);
              }
          }
        else
          {
            uint64_t off = plt - toc_pointer (info, table, group->link_section);
            size = ppc64_plt_call_stub_bytes (table, stub, off, 0);
            O = padded (params, O, size);
            relocs = toc_plt_call_relocs (table, off);
          }
        if (tls && saves)
          {
            group->cfi_bytes += cfa_advance_bytes (O + 72 - group->link_restore_mark) + (elfv1 (table) ? 36 : 35);
            group->link_restore_mark = (uint32_t) (O + size - 4);
          }
        else if (tls && r2save)
          {
            group->cfi_bytes += cfa_advance_bytes (O + size - 20 - group->link_restore_mark) + 6;
            group->link_restore_mark = (uint32_t) (O + size - 4);
          }
      }
      break;

    default:
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }

  if (stub->offset_in_section != O)
    table->flags |= PPC64_STUBS_MOVED;
  stub->offset_in_section = O;
  stubs->size = O + size;
  if (info->emit_relocs)
    stubs->relocation_count += relocs;
  return true;
}

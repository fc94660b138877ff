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

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "parallel.h"
#include "xmem.h"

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

// What the threads find of one stub of a walk.
struct ppc64_stub_sizer::plan
{
  ppc_stub_hash_entry *stub;
  asection *stubs;              // its stub section, when sized apart
  uint64_t offset;              // before the walk; once placed, the new one
  uint32_t size;                // when sized apart
  uint8_t relocs;               // the same: relocations kept with --emit-relocs
  bool apart;                   // sized on the threads, else in its turn
};

namespace
{
// The fewest stubs whose sizes are worked out on the threads, and about how
// many a part of the table's buckets holds.
constexpr uint64_t stubs_apart_min = 16384;
constexpr uint64_t stubs_per_part = 4096;
// How far ahead of the stub it sizes a thread asks for the records a stub
// leads to.
constexpr size_t plan_ahead = 8;

// Fills PLAN for STUB: its size and stub section where neither depends on
// where it lands (a PLT call stub that finds its slot from the TOC pointer
// and needs no TLS wrapper, which is what nearly every stub of a shared
// library is); else only that it is sized in its turn. The same tests as
// ppc_size_one_stub's, in its order; touches nothing shared.
void
plan_stub (oxel_link_info *info, const ppc_link_hash_table *table, ppc_stub_hash_entry *stub,
           ppc64_stub_sizer::plan &plan)
{
  plan.stub = stub;
  plan.offset = stub->offset_in_section;
  plan.apart = false;
  const ppc_stub_group *group = stub->stub_group;
  if (group == nullptr || group->stub_section == nullptr || info->non_contiguous_regions)
    return;
  if (table->sfpr != nullptr && stub->dest_section == table->sfpr && stub->symbol != nullptr
      && stub->symbol->save_res)
    return;
  if (stub->type.kind != PPC_STUB_PLT_CALL || stub->type.variant != PPC_STUB_TOC || tls_fast_call (table, stub))
    return;
  oxel_vma plt;
  if (!plt_slot_address_of (table, stub, &plt))
    return;
  uint64_t off = plt - toc_pointer (info, table, group->link_section);
  plan.stubs = group->stub_section;
  plan.size = ppc64_plt_call_stub_bytes (table, stub, off, 0);
  plan.relocs = (uint8_t) toc_plt_call_relocs (table, off);
  plan.apart = true;
}

// The walk of one sizing on the calling thread.
struct serial_walk
{
  oxel_link_info *info;
  bool failed;
};

bool
size_step (oxel_hash_entry *entry, void *data)
{
  auto *walk = static_cast<serial_walk *> (data);
  if (ppc_size_one_stub (entry, walk->info))
    return true;
  walk->failed = true;
  return false;
}
}

ppc64_stub_sizer::~ppc64_stub_sizer ()
{
  if (room_ != nullptr)
    xmem_unmap_in_background (room_, room_bytes_);
}

bool
ppc64_stub_sizer::size_all ()
{
  ppc_link_hash_table *table = ppc64_link_table_of (info_);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  const oxel_hash_table &stubs = table->stub_table;
  uint64_t count = stubs.count;
  if (count >= stubs_apart_min && stubs.size != 0 && xparallel_thread_count () > 1)
    {
      // Parts of buckets of about stubs_per_part stubs each; a part has
      // room for twice that, and one that finds more leaves the walk to
      // the calling thread.
      uint64_t part_buckets = std::max<uint64_t> (64, (uint64_t) stubs.size * stubs_per_part / count);
      uint64_t parts = (stubs.size + part_buckets - 1) / part_buckets;
      uint64_t capacity = 2 * ((count * part_buckets + stubs.size - 1) / stubs.size) + 1024;
      bool done = false;
      bool ok = size_apart (table, (size_t) parts, (uint32_t) part_buckets, (size_t) capacity, done);
      if (done)
        return ok;
    }
  serial_walk walk {info_, false};
  oxel_hash_walk (&table->stub_table, size_step, &walk);
  return !walk.failed;
}

bool
ppc64_stub_sizer::size_apart (ppc_link_hash_table *table, size_t parts, uint32_t part_buckets, size_t capacity,
                              bool &done)
{
  size_t bytes;
  if (__builtin_mul_overflow (parts, capacity, &bytes) || __builtin_mul_overflow (bytes, sizeof (plan), &bytes))
    return false;
  if (bytes > room_bytes_)
    {
      if (room_ != nullptr)
        xmem_unmap_in_background (room_, room_bytes_);
      room_ = nullptr;
      room_bytes_ = 0;
      // Pages are taken only as the parts fill them.
      void *mapped = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (mapped == MAP_FAILED)
        return false;
      room_ = static_cast<plan *> (mapped);
      room_bytes_ = bytes;
    }

  // The stubs of each part in walk order, and what can be told of each.
  oxel_hash_table *stubs = &table->stub_table;
  oxel_link_info *info = info_;
  plan *room = room_;
  std::vector<size_t> counts (parts);
  stubs->frozen = true;
  xparallel_claimed_parts (parts, [&] (size_t part) {
    plan *out = room + part * capacity;
    size_t n = 0;
    uint64_t begin = (uint64_t) part * part_buckets;
    uint64_t end = std::min<uint64_t> (begin + part_buckets, stubs->size);
    for (uint64_t i = begin; i < end; i++)
      {
        _oxel_hash_prefetch_walk (stubs, (uint32_t) i);
        for (oxel_hash_entry *e = stubs->table[i]; e != nullptr; e = e->next)
          {
            if (n == capacity)
              {
                counts[part] = capacity + 1;
                return;
              }
            out[n++].stub = reinterpret_cast<ppc_stub_hash_entry *> (e);
          }
      }
    counts[part] = n;
    for (size_t k = 0; k < n; k++)
      {
        if (k + plan_ahead < n)
          {
            const ppc_stub_hash_entry *ahead = out[k + plan_ahead].stub;
            if (ahead->plt_entry != nullptr)
              __builtin_prefetch (ahead->plt_entry);
            if (ahead->symbol != nullptr)
              __builtin_prefetch (&ahead->symbol->elf.dynamic_index);
          }
        plan_stub (info, table, out[k].stub, out[k]);
      }
  });
  for (size_t part = 0; part < parts; part++)
    if (counts[part] > capacity)
      {
        stubs->frozen = false;
        return false;
      }
  done = true;

  // Each stub placed in walk order: those sized apart at the end of their
  // stub section (padded as in ppc_size_one_stub), the others by it.
  const ppc64_link_params &params = ppc64_params_of (table);
  bool late = table->sizing_passes > 20;
  bool emit = info->emit_relocs;
  bool ok = true;
  size_t placed = parts;
  std::vector<uint32_t> first_serial (parts);
  for (size_t part = 0; part < parts && ok; part++)
    {
      plan *in = room + part * capacity;
      first_serial[part] = table->stub_serial;
      for (size_t k = 0; k < counts[part]; k++)
        {
          plan &p = in[k];
          if (!p.apart)
            {
              if (!ppc_size_one_stub (&p.stub->root, info))
                {
                  ok = false;
                  counts[part] = k;
                  placed = part + 1;
                  break;
                }
              continue;
            }
          asection *s = p.stubs;
          uint64_t at = s->size;
          if (late && p.offset > at)
            at = p.offset;
          at = padded (params, at, p.size);
          p.offset = at;
          s->size = at + p.size;
          if (emit)
            s->relocation_count += p.relocs;
          table->stub_serial++;
        }
    }

  // What the stubs sized apart keep of it, on the threads again.
  std::vector<uint8_t> moved (placed);
  xparallel_claimed_parts (placed, [&] (size_t part) {
    plan *in = room + part * capacity;
    bool any = false;
    for (size_t k = 0; k < counts[part]; k++)
      if (in[k].apart)
        {
          ppc_stub_hash_entry *stub = in[k].stub;
          stub->serial = first_serial[part] + (uint32_t) k + 1;
          any |= stub->offset_in_section != in[k].offset;
          stub->offset_in_section = in[k].offset;
        }
    moved[part] = any;
  });
  if (std::find (moved.begin (), moved.end (), 1) != moved.end ())
    table->flags |= PPC64_STUBS_MOVED;
  stubs->frozen = false;
  return ok;
}

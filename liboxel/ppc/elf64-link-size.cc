// Sizing the dynamic sections of a 64-bit PowerPC link.
//
// The relocation scan left requests on symbols and inputs: GOT slots per
// (symbol, addend, TLS access kind, input), PLT slots per (symbol, addend),
// counts of relocations that may have to become dynamic ones. Here they
// become offsets and sizes:
//  - a GOT slot lives in its input's own .got, so that inputs of one TOC
//    group keep their slots within reach of that group's TOC pointer;
//  - a PLT slot of a dynamic symbol lives in .plt (a 16-byte header for
//    ELFv2, 24 for ELFv1, then 8 or 24 bytes a slot) with a lazy-binding
//    branch in .glink and a JMP_SLOT relocation; an indirect function's
//    slot lives in .iplt, a slot the link resolves itself in the local PLT;
//  - every dynamic relocation section gets 24 bytes per relocation it may
//    receive.
// The offsets stored here are what relocation and finishing use.
#include "ppc/elf64-link.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "elflink/dynamic.h"
#include "object-arena.h"
#include "parallel.h"

namespace
{
using elf = elf64_class;

constexpr uint64_t no_offset = ~(uint64_t) 0;
constexpr uint64_t rela_bytes = 24;

bool
opd_section (const asection *s)
{
  return s->name != nullptr && strcmp (s->name, ".opd") == 0;
}

// The bytes of dynamic relocations each kept count of H asks of its
// section, through ADD (section, bytes; false stops): all of them but the
// relative ones a packed link leaves to its relative-relocation table.
template <typename Add>
bool
add_dynamic_reloc_bytes (const ppc_dyn_reloc_count *counts, elf_link_hash_entry *h, oxel_link_info *info, bool ifunc,
                         Add add)
{
  for (const ppc_dyn_reloc_count *r = counts; r != nullptr; r = r->next)
    {
      if (r->section == nullptr || ppc_section_discarded (r->section))
        continue;
      uint64_t count = r->count;
      if (info->pack_relative_relocs
          && (opd_section (r->section) || (_oxel_elf_symbol_binds_locally (h, info, false) && !ifunc)))
        count -= std::min (count, r->relative_count);
      if (!add (r->section, count * rela_bytes))
        return false;
    }
  return true;
}

// A symbol that binds locally needs no dynamic relocation for its
// PC-relative references: they leave the counts, and counts left empty
// leave the list.
void
drop_pc_relative_counts (ppc_dyn_reloc_count **counts)
{
  for (ppc_dyn_reloc_count **link = counts; *link != nullptr;)
    {
      ppc_dyn_reloc_count *r = *link;
      r->count -= std::min (r->count, r->pc_count);
      r->pc_count = 0;
      if (r->count == 0)
        *link = r->next;
      else
        link = &r->next;
    }
}

bool
grow (asection *s, uint64_t bytes)
{
  if (s == nullptr)
    {
      // A request for a section the link never made.
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  s->size += bytes;
  return true;
}

ppc_got_entry *&
got_list (elf_link_hash_entry *h)
{
  return reinterpret_cast<ppc_got_entry *&> (h->got.list);
}

ppc_plt_entry *&
plt_list (elf_link_hash_entry *h)
{
  return reinterpret_cast<ppc_plt_entry *&> (h->plt.list);
}

bool
gd_pair (unsigned kind, unsigned mask)
{
  return (kind & mask & TLS_MASK_GD) != 0;
}

bool
ld_pair (unsigned kind, unsigned mask)
{
  return (kind & mask & TLS_MASK_LD) != 0;
}

// Makes H dynamic when the output may have to resolve it at run time.
bool
make_dynamic_if_needed (oxel_link_info *info, elf_link_hash_entry *h)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table->dynamic_sections_made
      && (h->base.kind == LINK_SYM_UNDEFINED
          || (h->base.kind == LINK_SYM_WEAK_UNDEFINED && info->dynamic_undefined_weak != 0))
      && h->dynamic_index == -1 && elf_st_visibility (h->other) == STV_DEFAULT && !h->forced_local)
    return oxel_elf_enter_dynamic_symbol (info, h);
  return true;
}

// The sizes that depend on the ABI.
struct abi_sizes
{
  uint64_t plt_header, plt_entry, iplt_entry, local_plt_entry, glink_resolver;
};

abi_sizes
sizes_of (const ppc_link_hash_table *table, const oxel *output)
{
  if (ppc64_output_is_elfv1 (table, output))
    return {24, 24, 24, 16, 52};
  return {16, 8, 8, 8, (table->flags & PPC64_PLT_LOCALENTRY0_USED) != 0 ? 64u : 60u};
}

// Takes the next .plt slot of a dynamic symbol, its lazy-binding branch
// and its relocation; its offset in .plt. The sections must exist.
uint64_t
take_dynamic_plt_slot (ppc_link_hash_table *table, const abi_sizes &sz, bool v1)
{
  elf_link_global_table &elf = table->elf;
  asection *plt = elf.plt_section;
  if (plt->size == 0)
    plt->size = sz.plt_header;
  uint64_t offset = plt->size;
  plt->size += sz.plt_entry;
  if (asection *glink = table->glink)
    {
      if (glink->size == 0)
        glink->size = sz.glink_resolver;
      // Past 0x8000 ELFv1 branches need the longer form.
      glink->size += v1 ? (glink->size >= 0x40034 ? 12 : 8) : 4;
    }
  elf.relplt_section->size += rela_bytes;
  return offset;
}

// The next .plt slot of a dynamic symbol and its lazy-binding branch.
bool
next_dynamic_plt_slot (ppc_link_hash_table *table, oxel *output, ppc_plt_entry *p)
{
  elf_link_global_table &elf = table->elf;
  if (elf.plt_section == nullptr || elf.relplt_section == nullptr)
    return grow (nullptr, 0);
  p->slot.offset = take_dynamic_plt_slot (table, sizes_of (table, output), ppc64_output_is_elfv1 (table, output));
  return true;
}

// Whether H's dynamic relocation requests go whatever they count: a static
// link's that are not for an indirect function, those of an undefined
// symbol that is not visible outside, those of a weak undefined symbol
// a static link leaves at zero.
bool
drops_dynamic_relocs (elf_link_hash_entry *h, const ppc_link_hash_table *table, oxel_link_info *info)
{
  return (!table->elf.dynamic_sections_made && h->type != STT_GNU_IFUNC)
         || (h->base.kind == LINK_SYM_UNDEFINED && elf_st_visibility (h->other) != STV_DEFAULT)
         || ppc_undefweak_static (h, info);
}

// Whether H's PLT requests may get slots: H is dynamic or an indirect
// function, or its calls go through a PLT the link fills itself.
bool
keeps_plt_requests (elf_link_hash_entry *h, const ppc_link_hash_table *table)
{
  const elf_link_global_table &elf = table->elf;
  const ppc_link_hash_entry *ph = ppc_entry (h);
  bool dynamic_here = elf.dynamic_sections_made && h->dynamic_index != -1;
  return dynamic_here || h->type == STT_GNU_IFUNC || (h->needs_plt && h->dynamic_settled)
         || (!elf.dynamic_sections_made && h->needs_plt && h->def_by_object
             && (table->flags & PPC64_INLINE_PLT_ALL_DIRECT) == 0 && (ph->access_mask & PLT_MASK_KEEP) != 0
             && (ph->access_mask & TLS_MASK_ANY) == 0);
}

struct walk_state
{
  oxel_link_info *info;
  bool failed;
  ppc_link_hash_table *table = nullptr;
  bool note_textrel = false;
};

// Sizes H when that changes nothing but H and its own request lists (no
// GOT slot, no dynamic relocation and no PLT slot is given, no symbol is
// made dynamic) and answers false; true, having changed nothing, for an
// entry allocate_walk must size in the order of the table.
bool
allocate_apart (oxel_link_hash_entry *e, void *data)
{
  if (e->kind == LINK_SYM_INDIRECT)
    return false;
  auto *state = static_cast<walk_state *> (data);
  elf_link_hash_entry *h = elf_entry (e);
  const ppc_link_hash_table *table = ppc64_link_table_of (state->info);
  if (got_list (h) != nullptr || (h->dynamic_relocs != nullptr && !drops_dynamic_relocs (h, table, state->info))
      || keeps_plt_requests (h, table))
    return true;
  return !allocate_dynrelocs (h, state->info);
}

bool
allocate_walk (elf_link_hash_entry *h, walk_state *state)
{
  if (!allocate_dynrelocs (h, state->info))
    {
      state->failed = true;
      return false;
    }
  return true;
}

// Whether H may need a global-entry stub (see ppc64_size_entry_stub),
// which entry_stub_walk sizes in the order of the table.
bool
entry_stub_wanted (oxel_link_hash_entry *e, void *)
{
  elf_link_hash_entry *h = elf_entry (e);
  return h->base.kind != LINK_SYM_INDIRECT && h->needs_pointer_equality && !h->def_by_object;
}

bool
entry_stub_walk (elf_link_hash_entry *h, walk_state *state)
{
  if (!ppc64_size_entry_stub (h, state->info))
    {
      state->failed = true;
      return false;
    }
  return true;
}

// An entry's dynamic relocation counts become their summary.
void
summarize_dyn_relocs (ppc_link_hash_table *table, elf_link_hash_entry *h)
{
  auto *counts = reinterpret_cast<ppc_dyn_reloc_count *> (h->dynamic_relocs);
  if (counts == nullptr)
    return;
  bool pc = false;
  for (ppc_dyn_reloc_count *c = counts; c != nullptr; c = c->next)
    pc |= c->pc_count != 0;
  h->dynamic_relocs = reinterpret_cast<elf_dyn_reloc_count *> (&table->dyn_reloc_summaries[pc ? 1 : 0]);
}

// The read-only check (its first finding reported, as a walk that stops
// there would) and the summary, in one walk.
bool
textrel_walk (elf_link_hash_entry *h, walk_state *state)
{
  if (state->note_textrel && !_oxel_elf_note_textrel (h, state->info))
    state->note_textrel = false;
  summarize_dyn_relocs (state->table, h);
  return true;
}

bool
summary_walk (elf_link_hash_entry *h, walk_state *state)
{
  summarize_dyn_relocs (state->table, h);
  return true;
}

// The summaries, and with NOTE the read-only check, on the threads: each
// piece of the table summarizes its entries but for the first one the
// check would report, which the caller checks and summarizes in the
// table's order, so that the first in that order is the one reported.
// False where the walk stays on the caller (a small table, one thread).
bool
summarize_apart (ppc_link_hash_table *table, oxel_link_info *info, bool note)
{
  size_t count = oxel_link_hash_walk_piece_count (info->link_table);
  if (count <= 1 || xparallel_thread_count () <= 1)
    return false;
  struct summaries
  {
    ppc_link_hash_table *table;
    bool note;
    std::vector<elf_link_hash_entry *> first;
  } w {table, note, {}};
  try
    {
      w.first.assign (count, nullptr);
    }
  catch (const std::bad_alloc &)
    {
      return false;
    }
  oxel_link_hash_walk_in_pieces (
    info->link_table,
    [] (size_t piece, oxel_link_hash_entry *e, void *data) {
      auto *w = static_cast<summaries *> (data);
      elf_link_hash_entry *h = elf_entry (e);
      if (w->note && w->first[piece] == nullptr && e->kind != LINK_SYM_INDIRECT
          && _oxel_elf_dynreloc_in_readonly_section (h) != nullptr)
        w->first[piece] = h;
      else
        summarize_dyn_relocs (w->table, h);
    },
    &w);
  for (elf_link_hash_entry *h : w.first)
    if (h != nullptr)
      {
        if (note && !_oxel_elf_note_textrel (h, info))
          note = false;
        summarize_dyn_relocs (table, h);
      }
  return true;
}

// Every list summarized (by the walk of the read-only check when it ran,
// else by a walk of its own), the records go back.
void
release_dyn_reloc_records (ppc_link_hash_table *table, oxel_link_info *info, bool summarized)
{
  if (table->dyn_reloc_records == nullptr)
    return;
  if (!summarized && !summarize_apart (table, info, false))
    {
      walk_state walk {info, false, table};
      elf_walk_entries (info, summary_walk, &walk);
    }
  object_arena_free (table->dyn_reloc_records);
  table->dyn_reloc_records = nullptr;
}

// Step 3 of the late sizing for one input: its local dynamic relocations,
// local GOT slots and local PLT slots.
bool
size_input_locals (ppc_link_hash_table *table, oxel_link_info *info, oxel *file)
{
  elf_link_global_table &elf = table->elf;
  bool pic = oxel_output_is_pic (info);
  bool packed = info->pack_relative_relocs;
  bool v1 = ppc64_output_is_elfv1 (table, info->output_file);
  abi_sizes sz = sizes_of (table, info->output_file);

  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      ppc64_elf_section_data *data = ppc64_section_data (s);
      if (data == nullptr)
        continue;
      for (ppc_local_dyn_reloc_count *r = data->local_dynamic_relocs; r != nullptr; r = r->next)
        {
          if (r->section == nullptr || ppc_section_discarded (r->section) || r->count == 0)
            continue;
          uint64_t count = r->count;
          bool opd = r->section->name != nullptr && strcmp (r->section->name, ".opd") == 0;
          if (packed && !(r->ifunc && !opd))
            count -= std::min<uint64_t> (count, r->relative_count);
          asection *target = r->ifunc ? elf.irelplt_section : oxel_elf_section_data (r->section)->dynamic_relocs;
          if (!grow (target, count * rela_bytes))
            return false;
          asection *out = r->section->output_section;
          if (out != nullptr && (out->flags & READONLY) != 0)
            info->flags |= DF_TEXTREL;
        }
    }

  ppc_got_entry **got_lists = ppc64_local_got_lists (file);
  if (got_lists == nullptr)
    return true;
  ppc_plt_entry **plt_lists = ppc64_local_plt_lists (file);
  uint8_t *masks = ppc64_local_access_masks (file);
  ppc64_elf_file_data *fdata = ppc64_elf_data (file);
  uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
  Elf_Internal_Sym *locals = nullptr;
  if (n != 0 && !ppc64_reloc_symbol (nullptr, nullptr, nullptr, nullptr, &locals, 0, file))
    return false;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok; i++)
    {
      unsigned mask = masks[i];
      bool ifunc = (mask & PLT_MASK_IFUNC) != 0 && (mask & TLS_MASK_ANY) == 0;
      bool absolute = locals != nullptr && locals[i].st_shndx == SHN_ABS;
      for (ppc_got_entry **link = &got_lists[i]; *link != nullptr && ok;)
        {
          ppc_got_entry *g = *link;
          if (g->slot.refcount < 1)
            {
              *link = g->next;
              continue;
            }
          if (ld_pair (g->access_kind, mask))
            {
              *link = g->next;
              fdata->module_slot.slot.refcount++;
              continue;
            }
          bool pair = gd_pair (g->access_kind, mask);
          if (fdata->got == nullptr)
            {
              ok = grow (nullptr, 0);
              break;
            }
          g->slot.offset = fdata->got->size;
          fdata->got->size += pair ? 16 : 8;
          uint64_t bytes = pair ? 2 * rela_bytes : rela_bytes;
          bool plain = g->access_kind == 0;
          if (ifunc)
            {
              ok = grow (elf.irelplt_section, bytes);
              table->got_irel_size += bytes;
            }
          else if (pic && !absolute
                   && ((plain && !packed) || (!plain && info->output_kind == OXEL_OUTPUT_SHARED)))
            ok = grow (fdata->rela_got, bytes);
          link = &g->next;
        }
      for (ppc_plt_entry *p = plt_lists[i]; p != nullptr && ok; p = p->next)
        {
          if (p->slot.refcount < 1)
            p->slot.offset = no_offset;
          else if (ifunc)
            {
              asection *iplt = elf.iplt_section;
              ok = iplt != nullptr && grow (elf.irelplt_section, rela_bytes);
              if (ok)
                {
                  p->slot.offset = iplt->size;
                  iplt->size += sz.iplt_entry;
                }
              else
                grow (nullptr, 0);
            }
          else if ((mask & PLT_MASK_KEEP) != 0 && (mask & TLS_MASK_ANY) == 0
                   && (table->flags & PPC64_INLINE_PLT_ALL_DIRECT) == 0)
            {
              asection *local_plt = table->local_plt;
              ok = local_plt != nullptr || grow (nullptr, 0);
              if (ok)
                {
                  p->slot.offset = local_plt->size;
                  local_plt->size += sz.local_plt_entry;
                  if (pic && !(!v1 && packed))
                    ok = grow (table->rela_local_plt, rela_bytes);
                }
            }
          else
            p->slot.offset = no_offset;
        }
    }
  ppc64_free_locals (file, locals);
  return ok;
}

// Step 5: the inputs' local-dynamic TLS module slots.
bool
size_module_slots (ppc_link_hash_table *table, oxel_link_info *info)
{
  ppc_got_entry *first = nullptr;
  bool multi_toc = (table->flags & PPC64_MULTI_TOC_ALLOWED) != 0;
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (!ppc64_is_elf_file (in))
        continue;
      ppc64_elf_file_data *fdata = ppc64_elf_data (in);
      ppc_got_entry &slot = fdata->module_slot;
      if (slot.slot.refcount < 1)
        {
          slot.slot.offset = no_offset;
          continue;
        }
      if (multi_toc || first == nullptr)
        {
          if (fdata->got == nullptr)
            return grow (nullptr, 0);
          slot.owner = in;
          slot.slot.offset = fdata->got->size;
          fdata->got->size += 16;
          if (info->output_kind == OXEL_OUTPUT_SHARED && !grow (fdata->rela_got, rela_bytes))
            return false;
          if (first == nullptr)
            first = &slot;
        }
      else
        {
          slot.shared_slot = 1;
          slot.slot.shared = first;
        }
    }
  return true;
}

// Step 6 for one linker-made section of the dynamic owner; false after a
// failure.
bool
settle_owner_section (ppc_link_hash_table *table, asection *s, bool *dynamic_relocs)
{
  elf_link_global_table &elf = table->elf;
  if ((s->flags & LINKER_CREATED) == 0 || s == table->branch_lt || s == table->rela_branch_lt
      || s == elf.relr_section)
    return true;
  bool taken = s == elf.got_section || s == elf.plt_section || s == elf.iplt_section || s == table->local_plt
               || s == table->glink || s == table->global_entry || s == elf.dynbss_section
               || s == elf.dynrelro_section;
  if (s == table->glink_eh_frame)
    taken = s->output_section != nullptr && ppc_section_discarded (s);
  if (!taken && s->name != nullptr && strncmp (s->name, ".rela", 5) == 0)
    {
      taken = true;
      if (s->size != 0)
        {
          s->relocation_count = 0;
          if (s != elf.relplt_section)
            *dynamic_relocs = true;
        }
    }
  if (!taken)
    return true;
  if (s->size == 0)
    {
      s->flags |= EXCLUDE;
      return true;
    }
  if (ppc_section_discarded (s))
    {
      _oxel_report_error ("warning: discarding dynamic section %s", s->name);
      return true;
    }
  if ((s->flags & CONTENTS) == 0)
    return true;
  s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (s->owner, s->size));
  return s->contents != nullptr;
}

bool
add_tag (oxel_link_info *info, int64_t tag, uint64_t value)
{
  return _oxel_elf_append_dynamic_tag (info, tag, value);
}

// Whether the PLT of the two __tls_get_addr names is used.
bool
tls_get_addr_called (oxel_link_info *info)
{
  for (const char *name : {"__tls_get_addr", "__tls_get_addr_desc"})
    {
      elf_link_hash_entry *h = elf_entry (oxel_link_hash_lookup (info->link_table, name, false, false, true));
      if (h != nullptr && plt_list (h) != nullptr)
        return true;
    }
  return false;
}
}

bool
ppc64_elf_size_sections_early (oxel *output, oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  const ppc64_link_params &params = ppc64_params_of (table);
  if (params.edit_sections != nullptr)
    params.edit_sections ();
  if (table->sfpr != nullptr)
    {
      // The out-of-line save and restore routines the program calls.
      table->sfpr->size = 0;
      for (const ppc64_sfpr_row &row : ppc64_sfpr_table)
        if (!ppc64_define_save_restore_row (info, &row, nullptr))
          return false;
      if (table->sfpr->size == 0)
        table->sfpr->flags |= EXCLUDE;
    }
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    return true;
  elf_link_hash_entry *toc = table->elf.got_symbol;
  if (toc != nullptr)
    {
      _oxel_elf_link_hide_entry (output, info, &toc->base);
      if (!toc->def_by_object)
        {
          toc->base.kind = LINK_SYM_DEFINED;
          toc->base.u.defined.section = &oxel_abs_section;
          toc->base.u.defined.value = 0;
          toc->def_by_object = 1;
          toc->base.linker_def = 1;
        }
      toc->type = STT_OBJECT;
      toc->other = (uint8_t) ((toc->other & ~3u) | STV_HIDDEN);
    }
  return true;
}

void
ppc64_assign_got_slot (ppc_link_hash_entry *ph, oxel_link_info *info, ppc_got_entry *g)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  elf_link_hash_entry *h = &ph->elf;
  ppc64_elf_file_data *fdata = ppc64_elf_data (g->owner);
  bool pair = gd_pair (g->access_kind, ph->access_mask) || ld_pair (g->access_kind, ph->access_mask);
  if (fdata->got == nullptr)
    {
      grow (nullptr, 0);
      return;
    }
  g->slot.offset = fdata->got->size;
  fdata->got->size += pair ? 16 : 8;
  uint64_t bytes = gd_pair (g->access_kind, ph->access_mask) ? 2 * rela_bytes : rela_bytes;
  if (h->type == STT_GNU_IFUNC)
    {
      grow (table->elf.irelplt_section, bytes);
      table->got_irel_size += bytes;
      return;
    }
  if (ppc_undefweak_static (h, info))
    return;
  bool plain = g->access_kind == 0;
  bool absolute = elf_entry_is_defined (h) && h->base.u.defined.section == &oxel_abs_section;
  bool pic_needs = oxel_output_is_pic (info) && !(plain && info->pack_relative_relocs)
                   && !(!plain && _oxel_elf_symbol_binds_locally (h, info, false)
                        && info->output_kind != OXEL_OUTPUT_SHARED)
                   && !absolute;
  bool dynamic_needs = table->elf.dynamic_sections_made && h->dynamic_index != -1
                       && !_oxel_elf_symbol_binds_locally (h, info, false);
  if (pic_needs || dynamic_needs)
    grow (fdata->rela_got, bytes);
}

bool
allocate_dynrelocs (elf_link_hash_entry *h, oxel_link_info *info)
{
  if (h->base.kind == LINK_SYM_INDIRECT)
    return true;
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  // An entry without GOT, PLT or dynamic relocation requests keeps none
  // and loses needs_plt, as the steps below would leave it.
  if (got_list (h) == nullptr && plt_list (h) == nullptr && h->dynamic_relocs == nullptr)
    {
      if (h->needs_plt)
        h->needs_plt = 0;
      return true;
    }
  ppc_link_hash_entry *ph = ppc_entry (h);
  elf_link_global_table &elf = table->elf;
  bool ifunc = h->type == STT_GNU_IFUNC;

  // 1. General-dynamic accesses optimised to initial-exec.
  if ((ph->access_mask & TLS_MASK_ANY) != 0 && (ph->access_mask & TLS_MASK_GD_TO_IE) != 0)
    for (ppc_got_entry *g = got_list (h); g != nullptr; g = g->next)
      {
        if ((g->access_kind & TLS_MASK_GD) == 0 || g->slot.refcount < 1)
          continue;
        bool ie_exists = false;
        for (ppc_got_entry *t = got_list (h); t != nullptr; t = t->next)
          ie_exists |= t != g && t->access_kind == (TLS_MASK_ANY | TLS_MASK_TPREL) && t->addend == g->addend
                       && t->owner == g->owner;
        if (ie_exists)
          g->slot.refcount = 0;
        else
          g->access_kind = TLS_MASK_ANY | TLS_MASK_TPREL;
      }

  // 2, 3. Unused requests go; module-slot uses and equal slots are shared.
  bool binds_locally = _oxel_elf_symbol_binds_locally (h, info, false);
  bool multi_toc = (table->flags & PPC64_MULTI_TOC_ALLOWED) != 0;
  for (ppc_got_entry **link = &got_list (h); *link != nullptr;)
    {
      ppc_got_entry *g = *link;
      if (g->slot.refcount < 1)
        {
          *link = g->next;
          continue;
        }
      if ((g->access_kind & TLS_MASK_LD) != 0 && binds_locally && ppc64_is_elf_file (g->owner))
        {
          ppc64_elf_data (g->owner)->module_slot.slot.refcount++;
          *link = g->next;
          continue;
        }
      link = &g->next;
    }
  for (ppc_got_entry *g = got_list (h); g != nullptr; g = g->next)
    {
      if (!multi_toc)
        for (ppc_got_entry *earlier = got_list (h); earlier != g; earlier = earlier->next)
          if (!earlier->shared_slot && earlier->addend == g->addend && earlier->access_kind == g->access_kind
              && ppc_elf_gp_of (earlier->owner) == ppc_elf_gp_of (g->owner))
            {
              g->shared_slot = 1;
              g->slot.shared = earlier;
              break;
            }
      if (g->shared_slot)
        continue;
      // 4.
      if (!make_dynamic_if_needed (info, h))
        return false;
      if (!ppc64_is_elf_file (g->owner))
        _oxel_internal_abort ("elf64-ppc", __LINE__, "allocate_dynrelocs");
      ppc64_assign_got_slot (ph, info, g);
    }

  // 5. Dynamic relocations.
  auto *counts = reinterpret_cast<ppc_dyn_reloc_count *> (h->dynamic_relocs);
  bool keep = counts != nullptr;
  if (drops_dynamic_relocs (h, table, info))
    keep = false;
  else if (keep)
    {
      auto settled_case = [&] () -> bool {
        if (h->def_by_object)
          return false;
        if (elf_entry_is_defined (h) && !h->def_by_shared)
          return false;
        return true;
      };
      if (oxel_output_is_pic (info))
        {
          if (_oxel_elf_symbol_binds_locally (h, info, true))
            drop_pc_relative_counts (&counts);
          if (!make_dynamic_if_needed (info, h))
            return false;
        }
      else if (ifunc)
        ;
      else
        {
          bool settled = h->dynamic_settled;
          if (!settled && h->base.kind == LINK_SYM_WEAK_UNDEFINED && h->ref_by_object)
            settled = info->dynamic_undefined_weak != 0 || _oxel_elf_dynreloc_in_readonly_section (h) == nullptr;
          keep = settled && settled_case ();
          if (keep)
            {
              if (!ppc64_make_undef_dynamic (info, ph))
                return false;
              keep = h->dynamic_index != -1;
            }
        }
    }
  h->dynamic_relocs = keep ? reinterpret_cast<elf_dyn_reloc_count *> (counts) : nullptr;
  if (keep && !add_dynamic_reloc_bytes (counts, h, info, ifunc, [&] (asection *s, uint64_t bytes) {
        return grow (ifunc ? elf.irelplt_section : oxel_elf_section_data (s)->dynamic_relocs, bytes);
      }))
    return false;

  // 6. PLT slots.
  bool slot_given = false;
  if (keeps_plt_requests (h, table))
    {
      abi_sizes sz = sizes_of (table, info->output_file);
      bool v1 = ppc64_output_is_elfv1 (table, info->output_file);
      for (ppc_plt_entry *p = plt_list (h); p != nullptr; p = p->next)
        {
          if (p->slot.refcount < 1)
            {
              p->slot.offset = no_offset;
              continue;
            }
          if (!make_dynamic_if_needed (info, h))
            return false;
          if (elf.dynamic_sections_made && h->dynamic_index != -1
              && !_oxel_elf_symbol_binds_locally (h, info, true))
            {
              if (!next_dynamic_plt_slot (table, info->output_file, p))
                return false;
            }
          else if (ifunc)
            {
              if (elf.iplt_section == nullptr || !grow (elf.irelplt_section, rela_bytes))
                return grow (nullptr, 0);
              p->slot.offset = elf.iplt_section->size;
              elf.iplt_section->size += sz.iplt_entry;
            }
          else
            {
              if (table->local_plt == nullptr)
                return grow (nullptr, 0);
              p->slot.offset = table->local_plt->size;
              table->local_plt->size += sz.local_plt_entry;
              if (oxel_output_is_pic (info) && !(!v1 && info->pack_relative_relocs)
                  && !grow (table->rela_local_plt, rela_bytes))
                return false;
            }
          slot_given = true;
        }
    }
  if (!slot_given)
    {
      plt_list (h) = nullptr;
      h->needs_plt = 0;
    }
  else
    table->flags |= PPC64_GLOBAL_PLT_LISTS;
  return true;
}

bool
ppc64_size_entry_stub (elf_link_hash_entry *h, oxel_link_info *info)
{
  if (h->base.kind == LINK_SYM_INDIRECT || !h->needs_pointer_equality || h->def_by_object)
    return true;
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  ppc_plt_entry *p = plt_list (h);
  while (p != nullptr && (p->slot.offset == no_offset || p->addend != 0))
    p = p->next;
  if (p == nullptr)
    return true;
  asection *stubs = table->global_entry;
  if (stubs == nullptr)
    return grow (nullptr, 0);
  int32_t a = ppc64_params_of (table).plt_align_log2;
  unsigned power = (unsigned) (a < 0 ? -(int64_t) a : a);
  if (power > 62)
    power = 62;
  if (power > stubs->align_log2)
    stubs->align_log2 = power;
  uint64_t offset = stubs->size;
  uint64_t boundary = (uint64_t) 1 << power;
  if (a >= 0 || ((offset & (boundary - 1)) + 16 > boundary))
    offset = (offset + boundary - 1) & ~(boundary - 1);

  // The PLT slot holding the function's address.
  elf_link_global_table &elf = table->elf;
  asection *plt = elf.dynamic_sections_made && h->dynamic_index != -1 ? elf.plt_section
                  : h->type == STT_GNU_IFUNC                           ? elf.iplt_section
                                                                       : table->local_plt;
  oxel_vma slot = _oxel_output_address (plt) + p->slot.offset;
  oxel_vma stub = _oxel_output_address (stubs) + offset;
  h->base.kind = LINK_SYM_DEFINED;
  h->base.u.defined.section = stubs;
  h->base.u.defined.value = offset;
  // Within 32 KiB the high half of the distance is not needed.
  bool near = (uint32_t) (slot - stub - 0x8000) >= 0xffff0000u;
  stubs->size = offset + (near ? 12 : 16);
  return true;
}

namespace
{
// The sizing of the global entries of a link with dynamic sections, on the
// threads. Most entries of a big shared library are plain: exported
// functions called through the PLT and named by words that get dynamic
// relocations, with no GOT slot. What their sizing changes besides their
// own lists is the size of the dynamic relocation sections (a sum, which
// any order gives alike) and their .plt slots, whose offsets follow the
// order of the table. So the threads size each plain entry but for those
// offsets and count its slots; the caller then goes over the table's order,
// taking the slots of the plain entries by their counts and sizing every
// other entry as before (allocate_dynrelocs), and the threads give the
// plain entries' slots their offsets. Each entry's dynamic relocation
// counts become their summary as soon as it is sized (on the threads, or in
// the walk over the order), but for the first in the table's order whose
// relocations lie in a read-only section, which the read-only check may
// report once the sections are settled.

// A plain entry's record: its slots' count, then the offset of its first.
struct dynamic_entry_record
{
  elf_link_hash_entry *h;
  uint64_t value;
};
constexpr uint64_t sized_in_order = ~(uint64_t) 0;

struct dynamic_sizing
{
  oxel_link_info *info;
  ppc_link_hash_table *table;
  bool pic;
  std::unique_ptr<ppc_apart_array<dynamic_entry_record>[]> pieces;  // a record for every entry of the table fits
  std::unique_ptr<bool[]> lost;     // by piece: a record did not fit
  // By piece: the first entry sized on the threads with relocations in a
  // read-only section, left unsummarized, and the count of records the
  // piece held once it was met.
  std::unique_ptr<elf_link_hash_entry *[]> first_readonly;
  std::unique_ptr<size_t[]> records_before_readonly;
  // By piece: the bytes its entries ask of the last few dynamic relocation
  // sections they asked any of, added to their sizes as a section gives its
  // place to another or the walk ends (the entries ask a few sections, one
  // for each name of the sections that hold their words, which the threads
  // would otherwise grow by turns).
  struct alignas (64) pending_bytes
  {
    static constexpr size_t places = 4;
    asection *section[places] = {};
    uint64_t bytes[places] = {};
    size_t next = 0;  // the place a section not held takes
  };
  std::unique_ptr<pending_bytes[]> pending;
  // By piece: the entries the walk gave last, sized some entries later, so
  // that their count records and PLT lists, asked for on their arrival, are
  // in by then; what is left once the walk ends is sized after it.
  std::unique_ptr<delay_ring<elf_link_hash_entry>[]> rings;
};

// Summarizes H, sized in piece PIECE on the threads, unless it is that
// piece's first with relocations in a read-only section.
void
summarize_sized (dynamic_sizing *d, size_t piece, elf_link_hash_entry *h)
{
  if (d->first_readonly[piece] == nullptr && h->base.kind != LINK_SYM_INDIRECT
      && _oxel_elf_dynreloc_in_readonly_section (h) != nullptr)
    {
      d->first_readonly[piece] = h;
      d->records_before_readonly[piece] = d->pieces[piece].size ();
    }
  else
    summarize_dyn_relocs (d->table, h);
}

// Adds BYTES to the size of S, which other threads grow beside.
void
grow_beside (asection *s, uint64_t bytes)
{
  std::atomic_ref<oxel_size_type> (s->size).fetch_add (bytes, std::memory_order_relaxed);
}

// Whether allocate_dynrelocs would change nothing of H but its own lists,
// the sizes of dynamic relocation sections and the .plt slots of its PLT
// list. Reads only.
bool
plain_dynamic_entry (elf_link_hash_entry *h, const dynamic_sizing &d)
{
  oxel_link_info *info = d.info;
  const ppc_link_hash_table *table = d.table;
  if (got_list (h) != nullptr || h->type == STT_GNU_IFUNC || h->dynamic_index == -1)
    return false;
  auto *counts = reinterpret_cast<ppc_dyn_reloc_count *> (h->dynamic_relocs);
  if (counts != nullptr && !drops_dynamic_relocs (h, table, info))
    {
      if (!d.pic)
        return false;
      for (ppc_dyn_reloc_count *r = counts; r != nullptr; r = r->next)
        if (r->section != nullptr && !ppc_section_discarded (r->section)
            && (oxel_elf_section_data (r->section) == nullptr
                || oxel_elf_section_data (r->section)->dynamic_relocs == nullptr))
          return false;
    }
  for (ppc_plt_entry *p = plt_list (h); p != nullptr; p = p->next)
    if (p->slot.refcount >= 1)
      return !_oxel_elf_symbol_binds_locally (h, info, true);
  return true;
}

// allocate_dynrelocs for a plain entry H of piece PIECE, but for the
// offsets of its .plt slots: their count.
uint64_t
size_plain_entry (elf_link_hash_entry *h, dynamic_sizing &d, size_t piece)
{
  oxel_link_info *info = d.info;
  const ppc_link_hash_table *table = d.table;
  // 5. Dynamic relocations (H is dynamic already: nothing makes it so).
  auto *counts = reinterpret_cast<ppc_dyn_reloc_count *> (h->dynamic_relocs);
  bool keep = counts != nullptr;
  if (drops_dynamic_relocs (h, table, info))
    keep = false;
  else if (keep && _oxel_elf_symbol_binds_locally (h, info, true))
    drop_pc_relative_counts (&counts);
  h->dynamic_relocs = keep ? reinterpret_cast<elf_dyn_reloc_count *> (counts) : nullptr;
  if (keep)
    (void) add_dynamic_reloc_bytes (counts, h, info, false, [&d, piece] (asection *s, uint64_t bytes) {
      asection *to = oxel_elf_section_data (s)->dynamic_relocs;
      dynamic_sizing::pending_bytes &held = d.pending[piece];
      size_t place = 0;
      while (place < held.places && held.section[place] != to)
        place++;
      if (place == held.places)
        {
          place = held.next;
          held.next = (held.next + 1) % held.places;
          if (held.section[place] != nullptr)
            grow_beside (held.section[place], held.bytes[place]);
          held.section[place] = to;
          held.bytes[place] = 0;
        }
      held.bytes[place] += bytes;
      return true;
    });
  // 6. PLT slots: counted here, their offsets given once all are counted.
  uint64_t slots = 0;
  for (ppc_plt_entry *p = plt_list (h); p != nullptr; p = p->next)
    if (p->slot.refcount < 1)
      p->slot.offset = no_offset;
    else
      slots++;
  if (slots == 0)
    {
      plt_list (h) = nullptr;
      h->needs_plt = 0;
    }
  return slots;
}

void
sort_dynamic_entry (dynamic_sizing *d, size_t piece, elf_link_hash_entry *h)
{
  if (h->base.kind == LINK_SYM_INDIRECT)
    {
      summarize_dyn_relocs (d->table, h);
      return;
    }
  ppc_apart_array<dynamic_entry_record> &records = d->pieces[piece];
  if (got_list (h) == nullptr && plt_list (h) == nullptr && h->dynamic_relocs == nullptr)
    {
      // As allocate_dynrelocs leaves it.
      if (h->needs_plt)
        h->needs_plt = 0;
    }
  else if (!plain_dynamic_entry (h, *d))
    d->lost[piece] |= !records.push_back_within ({h, sized_in_order});
  else
    {
      if (uint64_t slots = size_plain_entry (h, *d, piece); slots != 0)
        d->lost[piece] |= !records.push_back_within ({h, slots});
      summarize_sized (d, piece, h);
    }
}

void
sort_dynamic_entry_later (size_t piece, oxel_link_hash_entry *e, void *data)
{
  auto *d = static_cast<dynamic_sizing *> (data);
  elf_link_hash_entry *h = elf_entry (e);
  __builtin_prefetch (h->dynamic_relocs);
  __builtin_prefetch (h->plt.list);
  if (elf_link_hash_entry *due = d->rings[piece].push (h))
    sort_dynamic_entry (d, piece, due);
}

// The walk of allocate_walk over the entries of a link with dynamic
// sections, in the three steps above, with the summaries of every entry's
// counts but *READONLY's, the first in the table's order whose relocations
// lie in a read-only section (null for none); false where it stays on the
// caller (a small table, one thread, no .plt to take slots from), having
// summarized nothing.
bool
size_dynamic_entries_apart (oxel_link_info *info, ppc_link_hash_table *table, walk_state &walk,
                            elf_link_hash_entry **readonly)
{
  elf_link_global_table &elf = table->elf;
  size_t count = oxel_link_hash_walk_piece_count (info->link_table);
  if (count <= 1 || xparallel_thread_count () <= 1 || elf.plt_section == nullptr || elf.relplt_section == nullptr)
    return false;
  dynamic_sizing d {info, table, oxel_output_is_pic (info), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  d.pieces.reset (new (std::nothrow) ppc_apart_array<dynamic_entry_record>[count]);
  d.lost.reset (new (std::nothrow) bool[count] ());
  d.first_readonly.reset (new (std::nothrow) elf_link_hash_entry *[count] ());
  d.records_before_readonly.reset (new (std::nothrow) size_t[count] ());
  d.pending.reset (new (std::nothrow) dynamic_sizing::pending_bytes[count]);
  d.rings.reset (new (std::nothrow) delay_ring<elf_link_hash_entry>[count]);
  if (d.pieces == nullptr || d.lost == nullptr || d.first_readonly == nullptr || d.records_before_readonly == nullptr
      || d.pending == nullptr || d.rings == nullptr)
    return false;
  for (size_t piece = 0; piece < count; piece++)
    if (!d.pieces[piece].map ((size_t) info->link_table->table.count + 1))
      return false;
  oxel_link_hash_walk_in_pieces (info->link_table, sort_dynamic_entry_later, &d);
  for (size_t piece = 0; piece < count; piece++)
    d.rings[piece].drain ([&] (elf_link_hash_entry *h) { sort_dynamic_entry (&d, piece, h); });
  for (size_t piece = 0; piece < count; piece++)
    for (size_t place = 0; place < dynamic_sizing::pending_bytes::places; place++)
      if (asection *s = d.pending[piece].section[place])
        s->size += d.pending[piece].bytes[place];
  abi_sizes sz = sizes_of (table, info->output_file);
  bool v1 = ppc64_output_is_elfv1 (table, info->output_file);
  bool slots_given = false;
  bool lost = false;
  for (size_t piece = 0; piece < count && !lost; piece++)
    lost = d.lost[piece];
  *readonly = nullptr;
  for (size_t piece = 0; piece < count && !lost; piece++)
    {
      // An entry sized here comes before the piece's first read-only one
      // of the threads when fewer records than that one's count precede it.
      elf_link_hash_entry *first = d.first_readonly[piece];
      size_t before = first != nullptr ? d.records_before_readonly[piece] : SIZE_MAX;
      size_t index = 0;
      for (dynamic_entry_record &r : d.pieces[piece])
        {
          if (r.value == sized_in_order)
            {
              walk.failed = !allocate_dynrelocs (r.h, info);
              if (!walk.failed)
                {
                  if (*readonly == nullptr && index < before && _oxel_elf_dynreloc_in_readonly_section (r.h) != nullptr)
                    *readonly = r.h;
                  else
                    summarize_dyn_relocs (table, r.h);
                }
            }
          else
            {
              uint64_t slots = r.value;
              r.value = take_dynamic_plt_slot (table, sz, v1);
              for (uint64_t k = 1; k < slots; k++)
                take_dynamic_plt_slot (table, sz, v1);
              slots_given = true;
            }
          if (walk.failed)
            break;
          index++;
        }
      if (walk.failed)
        break;
      if (*readonly == nullptr)
        *readonly = first;
      else if (first != nullptr && first != *readonly)
        summarize_dyn_relocs (table, first);
    }
  if (lost)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      walk.failed = true;
    }
  if (walk.failed)
    return true;
  if (slots_given)
    table->flags |= PPC64_GLOBAL_PLT_LISTS;
  uint64_t step = sz.plt_entry;
  xparallel_pieces (count, 1, [&d, step] (size_t, size_t begin, size_t end) {
    for (size_t piece = begin; piece < end; piece++)
      for (const dynamic_entry_record &r : d.pieces[piece])
        if (r.value != sized_in_order)
          {
            uint64_t offset = r.value;
            for (ppc_plt_entry *p = plt_list (r.h); p != nullptr; p = p->next)
              if (p->slot.refcount >= 1)
                {
                  p->slot.offset = offset;
                  offset += step;
                }
          }
  });
  return true;
}
}

bool
ppc64_elf_late_size_sections (oxel *output, oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  elf_link_global_table &elf = table->elf;
  oxel *owner = elf.dynamic_owner;
  if (owner == nullptr)
    return true;
  bool dynamic = elf.dynamic_sections_made;

  // 2. The interpreter.
  if (dynamic && oxel_output_is_executable (info)
      && !info->no_interpreter)
    {
      asection *interp = elf_owner_section (info, ".interp");
      if (interp == nullptr)
        _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_late_size_sections");
      if (!ppc_set_default_interpreter (owner, interp))
        return false;
    }

  // 3. What the inputs' local symbols need.
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    if (ppc64_is_elf_file (in) && (in->flags & DYNAMIC) == 0 && !size_input_locals (table, info, in))
      return false;

  // 4. What the global symbols need. An entry without GOT, PLT or dynamic
  // relocation requests and without needs_plt passes through unchanged, so
  // the walks are left out when the scan put no request on any global entry.
  // The PLT lists that get no slot are dropped here: the emission of stubs
  // walks the table only when some list kept one. In a static link most
  // entries only lose their requests, which the threads do side by side;
  // slots and relocations are given in the order of the table. (With
  // dynamic sections most entries keep some, and are sized in one walk.)
  walk_state walk {info, false};
  bool entry_stubs = !ppc64_output_is_elfv1 (table, output) && !oxel_output_is_pic (info)
                     && (table->flags & PPC64_POINTER_EQUALITY_SEEN) != 0;
  // The entries that may want a global-entry stub, gathered by the walk of
  // a static link in the table's order (that walk changes nothing of an
  // entry but the entry itself, and nothing it tests) for the sizing of
  // their stubs after it.
  struct static_walk
  {
    walk_state *walk;
    bool gather;
    std::vector<elf_link_hash_entry *> wanted;
  } sized {&walk, entry_stubs, {}};
  bool gathered = false;
  // Whether the sizing summarized every entry's counts but READONLY's.
  bool summarized_apart = false;
  elf_link_hash_entry *readonly = nullptr;
  if ((table->flags & PPC64_GLOBAL_REQUESTS) != 0)
    {
      table->flags &= ~PPC64_GLOBAL_PLT_LISTS;
      if (dynamic)
        {
          summarized_apart = size_dynamic_entries_apart (info, table, walk, &readonly);
          if (!summarized_apart)
            elf_walk_entries (info, allocate_walk, &walk);
        }
      else
        {
          // An entry sized apart that may want a stub goes to the walk in
          // order too, where sizing it again changes nothing: it holds no
          // request any more.
          _oxel_link_hash_walk_sifted (
            info->link_table,
            [] (oxel_link_hash_entry *e, void *data) {
              auto *w = static_cast<static_walk *> (data);
              return allocate_apart (e, w->walk) || (w->gather && entry_stub_wanted (e, nullptr));
            },
            [] (oxel_link_hash_entry *e, void *data) {
              auto *w = static_cast<static_walk *> (data);
              if (!allocate_walk (elf_entry (e), w->walk))
                return false;
              if (w->gather && entry_stub_wanted (e, nullptr))
                {
                  try
                    {
                      w->wanted.push_back (elf_entry (e));
                    }
                  catch (const std::bad_alloc &)
                    {
                      w->gather = false;
                    }
                }
              return true;
            },
            &sized);
          gathered = sized.gather;
        }
      if (walk.failed)
        return false;
    }
  if (entry_stubs)
    {
      if (gathered)
        {
          for (elf_link_hash_entry *h : sized.wanted)
            if (!entry_stub_walk (h, &walk))
              break;
        }
      else
        _oxel_link_hash_walk_sifted (
          info->link_table, entry_stub_wanted,
          [] (oxel_link_hash_entry *e, void *data) {
            return entry_stub_walk (elf_entry (e), static_cast<walk_state *> (data));
          },
          &walk);
      if (walk.failed)
        return false;
    }

  // 5.
  if (!size_module_slots (table, info))
    return false;

  // 6, 7. Contents for what was sized; empty sections leave the output.
  bool dynamic_relocs = false;
  for (asection *s = owner->sections; s != nullptr; s = s->next)
    if (!settle_owner_section (table, s, &dynamic_relocs))
      return false;
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (!ppc64_is_elf_file (in))
        continue;
      ppc64_elf_file_data *fdata = ppc64_elf_data (in);
      for (asection *s : {fdata->got, fdata->rela_got})
        {
          if (s == nullptr || s == elf.got_section)
            continue;
          if (s->size == 0)
            {
              s->flags |= EXCLUDE;
              continue;
            }
          s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (in, s->size));
          if (s->contents == nullptr)
            return false;
          if (s == fdata->rela_got)
            {
              s->relocation_count = 0;
              dynamic_relocs = true;
            }
        }
    }

  // 8. The tags whose values come after layout.
  if (!dynamic)
    {
      release_dyn_reloc_records (table, info, false);
      return true;
    }
  if (oxel_output_is_executable (info)
      && !add_tag (info, DT_DEBUG, 0))
    return false;
  if (elf.plt_section != nullptr && elf.plt_section->size != 0
      && (!add_tag (info, DT_PLTGOT, 0) || !add_tag (info, DT_PLTRELSZ, 0) || !add_tag (info, DT_PLTREL, DT_RELA)
          || !add_tag (info, DT_JMPREL, 0) || !add_tag (info, DT_PPC64_GLINK, 0)))
    return false;
  bool v1 = ppc64_output_is_elfv1 (table, output);
  if (ppc64_params_of (table).tls_fast_path != 0 && tls_get_addr_called (info))
    {
      if (!add_tag (info, DT_PPC64_OPT, 1))
        return false;
    }
  else if (!v1 && !add_tag (info, DT_PPC64_OPT, 0))
    return false;
  bool summarized = summarized_apart;
  if (dynamic_relocs)
    {
      if (!add_tag (info, DT_RELA, 0) || !add_tag (info, DT_RELASZ, 0) || !add_tag (info, DT_RELAENT, rela_bytes))
        return false;
      if ((info->flags & DF_TEXTREL) == 0 && summarized_apart)
        {
          if (readonly != nullptr)
            _oxel_elf_note_textrel (readonly, info);
        }
      else if ((info->flags & DF_TEXTREL) == 0)
        {
          if (!summarize_apart (table, info, true))
            {
              walk_state check {info, false, table, true};
              elf_walk_entries (info, textrel_walk, &check);
            }
          summarized = true;
        }
      if ((info->flags & DF_TEXTREL) != 0 && !add_tag (info, DT_TEXTREL, 0))
        return false;
    }
  if (readonly != nullptr)
    summarize_dyn_relocs (table, readonly);
  release_dyn_reloc_records (table, info, summarized);
  return true;
}

// Writing what the 64-bit PowerPC stub sizing laid out.
//
// Lazy binding: a PLT slot starts out pointing into .glink, at a small
// entry that loads the slot's index into r0 and branches to
// __glink_PLTresolve, which finds the PLT and calls the dynamic linker's
// resolver (its address and the link map are the PLT's first words). ELFv2
// executables also get global-entry stubs in the second .glink section,
// the canonical address of a library function whose address the program
// takes. Then come the PLT slots the link resolves itself, the stubs, the
// .branch_lt words, the copies of the register save and restore routines
// that stub groups carry, the addresses in the stubs' .eh_frame and the
// packed relative relocations. Everything is checked against the sizes the
// sizing loop settled on; a difference fails the link.
#include "ppc/elf64-insns.h"
#include "ppc/elf64-stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ppc64_stub;

namespace
{

// __glink_PLTresolve, after the 8-byte PLT offset word.
constexpr uint32_t glink_v1[] = {
  MFLR_R12, BCL_20_31, MFLR_R11,
  0xe84bfff0, // ld r2,-16(r11)
  MTLR_R12,
  0x7d625a14, // add r11,r2,r11
  0xe98b0000, // ld r12,0(r11)
  0xe84b0008, // ld r2,8(r11)
  MTCTR_R12,
  0xe96b0010, // ld r11,16(r11)
  BCTR,
};
constexpr uint32_t glink_v2_tail[] = {
  0x7d8b6050, // sub r12,r12,r11
  0x7d605a14, // add r11,r0,r11
  0x380cffd4, // addi r0,r12,-44
  0xe98b0000, // ld r12,0(r11)
  0x7800f082, // srdi r0,r0,2
  MTCTR_R12,
  0xe96b0008, // ld r11,8(r11)
  BCTR,
};

// Slack past a stub section's sized end: a stub that comes out longer than
// sized lands there and is caught by the size check.
constexpr uint64_t stub_slack = 256;



bool
ensure_contents (asection *s, uint64_t extra = 0)
{
  if (s == nullptr || s->contents != nullptr || (s->flags & CONTENTS) == 0)
    return true;
  s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (s->owner, s->size + extra));
  return s->contents != nullptr || s->size + extra == 0;
}

// Appends one relocation to SECTION's written relocations; an assertion
// report (nothing written) when the sizing left no room for it.
void
append_reloc (oxel *output, asection *section, oxel_vma offset, unsigned type, int64_t addend, uint64_t symbol = 0)
{
  if (section == nullptr || !ensure_contents (section)
      || (uint64_t) (section->relocation_count + 1) * 24 > section->size || section->contents == nullptr)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  Elf_Internal_Rela r {};
  r.r_offset = offset;
  r.r_info = elf64_class::r_info (symbol, type);
  r.r_addend = addend;
  oxel_elf_append_rela (output, section, &r);
}

struct emitter
{
  oxel_link_info *info;
  ppc_link_hash_table *table;
  oxel *output;
  bool failed = false;
};

// A PLT slot the link resolves itself: through .iplt and an indirect
// relocation for an indirect function, else through the local PLT (with a
// relocation when the output is position-independent).
void
resolve_local_slot (emitter &e, uint64_t offset, oxel_vma value, bool ifunc, oxel_vma toc_word)
{
  ppc_link_hash_table *table = e.table;
  asection *plt;
  asection *rela = nullptr;
  unsigned type;
  if (ifunc)
    {
      plt = table->elf.iplt_section;
      rela = table->elf.irelplt_section;
      type = elfv1 (table) ? R_PPC64_JMP_IREL : R_PPC64_IRELATIVE;
      table->elf.has_ifunc_resolvers = true;
    }
  else
    {
      plt = table->local_plt;
      if (oxel_output_is_pic (e.info) && (!e.info->pack_relative_relocs || elfv1 (table)))
        rela = table->rela_local_plt;
      type = elfv1 (table) ? R_PPC64_JMP_SLOT : R_PPC64_RELATIVE;
    }
  if (plt == nullptr)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  oxel_vma slot = _oxel_output_address (plt) + offset;
  if (rela != nullptr)
    {
      append_reloc (e.output, rela, slot, type, (int64_t) value);
      return;
    }
  if (!ensure_contents (plt) || plt->contents == nullptr || offset > plt->size
      || plt->size - offset < (elfv1 (table) ? 16u : 8u))
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  e.output->vector->data_put64 (value, plt->contents + offset);
  if (elfv1 (table))
    e.output->vector->data_put64 (toc_word, plt->contents + offset + 8);
}

bool
global_step (oxel_link_hash_entry *entry, void *data)
{
  auto *e = static_cast<emitter *> (data);
  if (ppc64_global_entry_and_plt (entry, e->info))
    return true;
  e->failed = true;
  return false;
}

bool
build_step (oxel_hash_entry *entry, void *data)
{
  auto *e = static_cast<emitter *> (data);
  if (ppc_build_one_stub (entry, e->info))
    return true;
  e->failed = true;
  return false;
}

// The relocations SECTION keeps for the output are those written: the
// final link sizes the output's relocation sections from the header.
void
settle_kept_relocs (asection *section)
{
  elf_section_data *data = section != nullptr ? oxel_elf_section_data (section) : nullptr;
  if (data == nullptr)
    return;
  if (data->relocs != nullptr && data->rela.header != nullptr)
    data->rela.header->sh_size = (uint64_t) section->relocation_count * elf64_class::rela_bytes;
  else
    section->relocation_count = 0;
}

// .glink: the PLT resolver call and one lazy entry per PLT slot.
void
write_glink (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  asection *glink = table->glink;
  if (glink == nullptr || glink->size == 0)
    return;
  if (!ensure_contents (glink) || glink->contents == nullptr)
    {
      e.failed = true;
      return;
    }
  oxel *file = glink->owner;
  const ppc64_link_params &params = ppc64_params_of (table);
  if (params.label_stubs > 0 && !ppc_define_local_symbol (e.info, "__glink_PLTresolve", glink, 8))
    {
      e.failed = true;
      return;
    }
  oxel_vma plt0 = _oxel_output_address (table->elf.plt_section) - 16;
  oxel_vma here = _oxel_output_address (glink);
  if (glink->size < 8)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  file->vector->data_put64 (plt0 - here, glink->contents);
  if (e.info->emit_relocs)
    {
      // .glink is linker-made: the final link writes this relocation as it
      // stands, so its offset is the output address.
      Elf_Internal_Rela *r = ppc64_stub_relocs_alloc (glink, 1);
      if (r == nullptr)
        {
          e.failed = true;
          return;
        }
      *r = {here, elf64_class::r_info (0, R_PPC64_REL64), (int64_t) plt0};
    }
  oxel_byte *p = glink->contents + 8;
  oxel_byte *end = glink->contents + glink->size;
  unsigned code_bytes;
  if (elfv1 (table))
    {
      code_bytes = 52;
      if (glink->size < code_bytes)
        {
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          return;
        }
      for (uint32_t w : glink_v1)
        p = put_word (file, p, w);
    }
  else
    {
      bool save = (table->flags & PPC64_PLT_LOCALENTRY0_USED) != 0;
      code_bytes = save ? 64 : 60;
      if (glink->size < code_bytes)
        {
          _oxel_report_assertion ("elf64-ppc", __LINE__);
          return;
        }
      if (save)
        p = put_word (file, p, STD_R2_24R1);
      p = put_word (file, p, MFLR_R0);
      p = put_word (file, p, BCL_20_31);
      p = put_word (file, p, MFLR_R11);
      p = put_word (file, p, MTLR_R0);
      p = put_word (file, p, save ? 0xe80bffec : 0xe80bfff0);   // ld r0,-20(r11) / ld r0,-16(r11)
      for (uint32_t w : glink_v2_tail)
        p = put_word (file, p, w);
    }
  if (p != glink->contents + code_bytes)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  // Lazy entries: the index in r0 (ELFv1), then back to the resolver call.
  for (uint64_t i = 0; p + 4 <= end; i++)
    {
      if (elfv1 (table))
        {
          if (i < 0x8000)
            p = put_word (file, p, LI_R0 | (uint32_t) i);
          else
            {
              p = put_word (file, p, LIS_R0 | (uint32_t) ((i >> 16) & 0xffff));
              if (p + 4 > end)
                break;
              p = put_word (file, p, ORI_R0_R0 | ppc_lo (i));
            }
          if (p + 4 > end)
            break;
        }
      uint64_t back = (uint64_t) 8 - (uint64_t) (p - glink->contents);
      p = put_word (file, p, B_DOT | (uint32_t) (back & 0x3fffffc));
    }
}

// The __tls_get_addr_desc wrapper of its group.
void
write_tga_wrapper (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  ppc_stub_group *group = table->tls_get_addr_group;
  if (group == nullptr || group->stub_section == nullptr || group->stub_section->contents == nullptr)
    return;
  asection *s = group->stub_section;
  oxel *file = s->owner;
  group->link_restore_mark = 92;
  ppc_link_hash_entry *desc = table->tls_get_addr_desc_fd;
  if (desc == nullptr || !elf_entry_is_defined (&desc->elf) || desc->elf.base.u.defined.section != s
      || desc->elf.base.u.defined.value != 0)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  ppc_link_hash_entry *fd = table->tls_get_addr_fd;
  oxel_vma code = elf_entry_is_defined (&fd->elf)
                    ? fd->elf.base.u.defined.value + _oxel_output_address (fd->elf.base.u.defined.section)
                    : 0;
  uint64_t off = code - _oxel_output_address (s);
  if (off - 44 + 0x2000000 >= 0x4000000)
    {
      e.info->hooks->report_error (e.info, "%X%P: __tls_get_addr call offset overflow\n");
      table->flags |= PPC64_STUB_FAILED;
      e.failed = true;
      return;
    }
  bool v1 = elfv1 (table);
  oxel_byte *p = s->contents;
  p = put_word (file, p, MFLR_R0);
  p = put_word (file, p, 0xf8010010);        // std r0,16(r1)
  for (uint32_t w : v1 ? tls_saves_v1 : tls_saves_v2)
    p = put_word (file, p, w);
  p = put_word (file, p, v1 ? 0xf821ff81 : 0xf821ffa1);     // stdu r1,-128(r1) / stdu r1,-96(r1)
  p = put_word (file, p, BL_DOT | (uint32_t) ((off - 44) & 0x3fffffc));
  for (uint32_t w : v1 ? tls_restores_v1 : tls_restores_v2)
    p = put_word (file, p, w);
  p = put_word (file, p, v1 ? 0x38210080 : 0x38210060);     // addi r1,r1,128 / addi r1,r1,96
  p = put_word (file, p, 0xe8010010);        // ld r0,16(r1)
  p = put_word (file, p, MTLR_R0);
  p = put_word (file, p, BLR);
  s->size = (uint64_t) (p - s->contents);
  if (s->size != 96)
    {
      table->flags |= PPC64_STUB_FAILED;
      e.failed = true;
      return;
    }
  asection *eh = table->glink_eh_frame;
  if (eh != nullptr && eh->size != 0 && eh->contents != nullptr && group->fde_offset + 17 + 40 <= eh->size)
    {
      oxel_byte *q = eh->contents + group->fde_offset + 17;
      oxel_byte *start = q;
      *q++ = 0x40 + 11;                 // DW_CFA_advance_loc to the frame push
      *q++ = 0x0e;                      // DW_CFA_def_cfa_offset
      if (v1)
        {
          *q++ = 0x80;
          *q++ = 0x01;
        }
      else
        *q++ = 96;
      *q++ = 0x11;                      // DW_CFA_offset_extended_sf lr, -2
      *q++ = 65;
      *q++ = 0x7e;
      for (unsigned reg = 4; reg <= 11; reg++)
        {
          *q++ = (oxel_byte) (0x80 + reg);
          *q++ = (oxel_byte) ((v1 ? 13 : 12) - reg);
        }
      *q++ = 0x40 + 10;
      *q++ = 0x0e;
      *q++ = 0;
      for (unsigned reg = 4; reg <= 11; reg++)
        *q++ = (oxel_byte) (0xc0 + reg);
      *q++ = 0x40 + 2;
      *q++ = 0x06;
      *q++ = 65;
      group->cfi_bytes = (uint32_t) (q - start);
    }
}

// PLT slots of local symbols.
bool
write_local_slots (emitter &e)
{
  for (oxel *file = e.info->first_input; file != nullptr; file = file->link_next)
    {
      if (!ppc64_is_elf_file (file))
        continue;
      ppc_plt_entry **plts = ppc64_local_plt_lists (file);
      if (plts == nullptr)
        continue;
      uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
      Elf_Internal_Sym *locals = nullptr;
      for (uint64_t i = 0; i < n; i++)
        {
          if (plts[i] == nullptr)
            continue;
          asection *section = nullptr;
          Elf_Internal_Sym *sym = nullptr;
          if (!ppc64_reloc_symbol (nullptr, &sym, &section, nullptr, &locals, i, file))
            return false;
          for (ppc_plt_entry *p = plts[i]; p != nullptr; p = p->next)
            {
              if (p->slot.offset == ~uint64_t (0))
                continue;
              oxel_vma value = sym->st_value + p->addend + _oxel_output_address (section);
              resolve_local_slot (e, p->slot.offset & ~uint64_t (1), value,
                                  elf_st_type (sym->st_info) == STT_GNU_IFUNC,
                                  toc_pointer (e.info, e.table, section));
            }
        }
      ppc64_free_locals (file, locals);
    }
  return true;
}

// The addresses in the stubs' FDEs.
bool
fill_fde_addresses (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  asection *eh = table->glink_eh_frame;
  if (eh == nullptr || eh->size == 0 || eh->contents == nullptr)
    return true;
  oxel *file = eh->owner;
  uint64_t at = 20;
  auto fill = [&] (oxel_vma target, const char *name) {
    if (at + 12 > eh->size)
      return false;
    oxel_vma field = _oxel_output_address (eh) + at + 8;
    int64_t delta = (int64_t) (target - field);
    if (delta != (int32_t) delta)
      {
        _oxel_report_error ("%s offset too large for .eh_frame sdata4 encoding", name);
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
    file->vector->data_put32 ((uint32_t) delta, eh->contents + at + 8);
    return true;
  };
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      if (g->stub_section == nullptr || at != g->fde_offset || at + 4 > eh->size)
        continue;
      uint64_t length = file->vector->data_get32 (eh->contents + at);
      if (!fill (_oxel_output_address (g->stub_section), g->stub_section->name))
        return false;
      at += length + 4;
    }
  if (table->glink != nullptr && table->glink->size != 0 && !fill (_oxel_output_address (table->glink) + 8, ".glink"))
    return false;
  return true;
}

// .relr.dyn from the sorted places.
void
write_relr (emitter &e)
{
  ppc_link_hash_table *table = e.table;
  asection *relr = table->elf.relr_section;
  if (relr == nullptr || relr->size == 0)
    return;
  if (!ensure_contents (relr) || relr->contents == nullptr)
    {
      e.failed = true;
      return;
    }
  oxel_vma *addresses = ppc64_sorted_relr_addresses (table);
  if (addresses == nullptr)
    {
      e.failed = true;
      return;
    }
  oxel *file = relr->owner;
  uint64_t at = 0;
  auto word = [&] (uint64_t value) {
    if (at + 8 <= relr->size)
      file->vector->data_put64 (value, relr->contents + at);
    else
      table->flags |= PPC64_STUB_FAILED;
    at += 8;
  };
  uint64_t i = 0;
  uint64_t n = table->relr_used;
  while (i < n)
    {
      oxel_vma address = addresses[i++];
      if (address % 8 != 0)
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      word (address);
      while (i < n && addresses[i] == address)
        {
          table->flags |= PPC64_STUB_FAILED;
          i++;
        }
      oxel_vma base = address + 8;
      for (;;)
        {
          uint64_t bits = 1;
          while (i < n && addresses[i] >= base && addresses[i] - base < 63 * 8 && (addresses[i] - base) % 8 == 0)
            {
              bits |= uint64_t (1) << ((addresses[i] - base) / 8 + 1);
              i++;
              while (i < n && addresses[i] == addresses[i - 1])
                i++;
            }
          if (bits == 1)
            break;
          word (bits);
          base += 63 * 8;
        }
    }
  free (addresses);
  while (at + 8 <= relr->size)
    word (1);
}
}

bool
ppc64_global_entry_and_plt (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (entry->kind == LINK_SYM_INDIRECT || entry->kind == LINK_SYM_WARNING)
    return true;
  ppc_link_hash_entry *h = ppc_entry (elf_entry (entry));
  emitter e {info, table, info->output_file};
  bool dynamic = h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made;
  for (auto *p = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list); p != nullptr; p = p->next)
    {
      if (p->slot.offset == ~uint64_t (0))
        continue;
      uint64_t offset = p->slot.offset & ~uint64_t (1);
      if (dynamic)
        {
          asection *plt = table->elf.plt_section;
          asection *rela = table->elf.relplt_section;
          uint64_t index = elfv1 (table) ? (offset - 24) / 24 : (offset - 16) / 8;
          if (plt == nullptr || rela == nullptr || !ensure_contents (rela) || rela->contents == nullptr
              || offset < (elfv1 (table) ? 24u : 16u) || (index + 1) * 24 > rela->size)
            {
              _oxel_report_assertion ("elf64-ppc", __LINE__);
              continue;
            }
          Elf_Internal_Rela r {};
          r.r_offset = _oxel_output_address (plt) + offset;
          r.r_info = elf64_class::r_info ((uint64_t) h->elf.dynamic_index, R_PPC64_JMP_SLOT);
          r.r_addend = (int64_t) p->addend;
          get_elf_backend_data (info->output_file)->s->put_rela (info->output_file, &r, rela->contents + index * 24);
          if (h->elf.type == STT_GNU_IFUNC && elf_entry_is_defined (&h->elf) && h->elf.base.u.defined.section != nullptr
              && h->elf.base.u.defined.section->output_section != nullptr)
            table->elf.has_ifunc_resolvers = true;
        }
      else if (h->elf.def_by_object && elf_entry_is_defined (&h->elf))
        {
          asection *section = h->elf.base.u.defined.section;
          oxel_vma value = h->elf.base.u.defined.value + p->addend + _oxel_output_address (section);
          resolve_local_slot (e, offset, value, h->elf.type == STT_GNU_IFUNC, toc_pointer (info, table, section));
        }
    }

  // The canonical address of a library function an executable takes the
  // address of.
  asection *ge = table->global_entry;
  if (h->elf.needs_pointer_equality && !h->elf.def_by_object && ge != nullptr && ge->size != 0)
    for (auto *p = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list); p != nullptr; p = p->next)
      {
        if (p->slot.offset == ~uint64_t (0) || p->addend != 0)
          continue;
        ppc_stub_hash_entry probe {};
        probe.symbol = h;
        probe.symbol_type = h->elf.type;
        probe.plt_entry = p;
        oxel_vma slot;
        if (!plt_slot_address (table, &probe, &slot))
          break;
        oxel_vma value = elf_entry_is_defined (&h->elf) ? h->elf.base.u.defined.value : 0;
        if (!ensure_contents (ge) || ge->contents == nullptr || value > ge->size || ge->size - value < 16)
          {
            _oxel_report_assertion ("elf64-ppc", __LINE__);
            break;
          }
        oxel_byte *at = ge->contents + value;
        uint64_t off = slot - (_oxel_output_address (ge) + value);
        if (off + 0x80008000 > 0xffffffff || (off & 3) != 0)
          {
            info->hooks->report_error (info, "%X%P: linkage table error against `%pT'\n", entry->root.string);
            oxel_set_error (OXEL_ERROR_INVALID_VALUE);
            table->flags |= PPC64_STUB_FAILED;
            break;
          }
        table->stub_counts[PPC_STUB_GLOBAL_ENTRY - 1]++;
        if (ppc64_params_of (table).label_stubs > 0)
          {
            char *name = nullptr;
            if (asprintf (&name, "%08x.global_entry.%s", (unsigned) ge->id, entry->root.string) < 0)
              return false;
            bool made = ppc_define_local_symbol (info, name, ge, value);
            free (name);
            if (!made)
              return false;
          }
        oxel *file = ge->owner;
        if (ppc_ha (off) != 0)
          at = put_word (file, at, ADDIS_R12_R12 | ppc_ha (off));
        at = put_word (file, at, LD_R12_R12 | ppc_lo (off));
        at = put_word (file, at, MTCTR_R12);
        put_word (file, at, BCTR);
        break;
      }
  return true;
}

bool
ppc64_elf_emit_stubs (oxel_link_info *info, char **stats)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (stats != nullptr)
    *stats = nullptr;
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const ppc64_link_params &params = ppc64_params_of (table);
  emitter e {info, table, info->output_file};

  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      g->link_restore_mark = 0;
      g->cfi_bytes = 0;
      asection *s = g->stub_section;
      if (s == nullptr)
        continue;
      s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (s->owner, s->size + stub_slack));
      if (s->contents == nullptr)
        return false;
      s->prior_size = s->size;
      s->size = 0;
    }

  write_glink (e);
  if (e.failed)
    return false;
  write_tga_wrapper (e);
  if (e.failed)
    return false;
  // Only entries that kept a PLT list have slots or global-entry stubs.
  if ((table->flags & PPC64_GLOBAL_PLT_LISTS) != 0)
    oxel_link_hash_walk (info->link_table, global_step, &e);
  if (e.failed || !write_local_slots (e))
    return false;
  if (!ensure_contents (table->branch_lt) || !ensure_contents (table->rela_branch_lt))
    return false;

  table->stub_serial = 0;
  oxel_hash_walk (&table->stub_table, build_step, &e);
  if (table->rela_branch_lt != nullptr)
    table->rela_branch_lt->relocation_count = 0;
  if (e.failed)
    return false;

  // Copies of the save and restore routines end the groups that call them.
  asection *sfpr = table->sfpr;
  unsigned shift = (unsigned) std::min (std::abs (params.plt_align_log2), 62);
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      asection *s = g->stub_section;
      if (s == nullptr)
        continue;
      if (g->carries_save_res && sfpr != nullptr)
        s->size += sfpr->size;
      if (params.plt_align_log2 != 0)
        {
          uint64_t align = uint64_t (1) << shift;
          s->size = (s->size + align - 1) & ~(align - 1);
        }
      if (g->carries_save_res && sfpr != nullptr && sfpr->size != 0)
        {
          if (sfpr->contents == nullptr || s->size < sfpr->size || s->size > s->prior_size + stub_slack)
            {
              table->flags |= PPC64_STUB_FAILED;
              continue;
            }
          memcpy (s->contents + s->size - sfpr->size, sfpr->contents, sfpr->size);
          if (params.label_stubs > 0)
            for (size_t row = 0; row < ppc64_sfpr_row_count; row++)
              if (!ppc64_define_save_restore_row (info, &ppc64_sfpr_table[row], s))
                return false;
        }
    }

  if (!fill_fde_addresses (e))
    return false;
  write_relr (e);
  if (e.failed)
    return false;
  settle_kept_relocs (table->glink);
  settle_kept_relocs (table->branch_lt);
  free (table->relr_list);
  table->relr_list = nullptr;
  table->relr_used = table->relr_capacity = 0;

  unsigned groups = 0;
  for (ppc_stub_group *g = table->stub_groups; g != nullptr; g = g->next)
    {
      asection *s = g->stub_section;
      if (s == nullptr)
        continue;
      groups++;
      settle_kept_relocs (s);
      if (s->size != s->prior_size && !(table->sizing_passes > 20 && s->size < s->prior_size))
        table->flags |= PPC64_STUB_FAILED;
    }
  if ((table->flags & PPC64_STUB_FAILED) != 0)
    {
      info->hooks->report_error (info, "%X%P: stubs don't match calculated size\n");
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }

  if (stats != nullptr)
    {
      char line[64];
      snprintf (line, sizeof line, groups == 1 ? "linker stubs in %u group" : "linker stubs in %u groups", groups);
      char *text = nullptr;
      if (asprintf (&text,
                    "%s, iter %u\n  branch         %lu\n  long branch    %lu\n  plt call       %lu\n"
                    "  global entry   %lu",
                    line, table->sizing_passes, (unsigned long) table->stub_counts[0],
                    (unsigned long) table->stub_counts[1], (unsigned long) table->stub_counts[2],
                    (unsigned long) table->stub_counts[3])
          >= 0)
        *stats = text;
    }
  return true;
}

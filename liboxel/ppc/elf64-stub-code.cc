// The code of 64-bit PowerPC linker stubs.
//
// A stub sits between a call and its target when the call cannot reach
// (long_branch: a plain branch from nearer by; plt_branch: the target's
// address loaded from .branch_lt), when the target is called through the
// PLT (plt_call: the address loaded from the PLT slot), or when the caller
// and callee use different TOC pointers (the stub saves r2 in the ABI's
// stack slot, 40(r1) for ELFv1 and 24(r1) for ELFv2, and the instruction
// after the call reloads it). TOC-based stubs reach their data through r2;
// stubs called from pc-relative code (notoc) find it from their own
// address, with Power10 prefixed instructions or, for older processors
// (p9notoc), with "bcl 20,31,.+4" which reads the address into the link
// register. Those older-processor sequences change the link register, so
// the stubs' .eh_frame tells unwinders where it is kept meanwhile.
//
// Every stub here must come out exactly as long as the sizing counted.
#include "ppc/elf64-insns.h"
#include "ppc/elf64-stubs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace ppc64_stub;

namespace
{
constexpr uint32_t PADDI_R12_SUFFIX = 0x39800000;
constexpr uint32_t PLD_R12_SUFFIX = 0xe5800000;

// The __tls_get_addr fast path: when the GOT pair's module word is zero
// the offset word already is the address (minus the thread pointer).
constexpr uint32_t tls_head[] = {
  0xe8030000, // ld r0,0(r3)
  0xe9830008, // ld r12,8(r3)
  0x2c200000, // cmpdi r0,0
  0x7c601b78, // mr r0,r3
  0x7c6c6a14, // add r3,r12,r13
  0x4d820020, // beqlr
  0x7c030378, // mr r3,r0
};

constexpr uint8_t DW_CFA_advance_loc = 0x40;
constexpr uint8_t DW_CFA_offset = 0x80;
constexpr uint8_t DW_CFA_restore = 0xc0;
constexpr uint8_t DW_CFA_restore_extended = 0x06;
constexpr uint8_t DW_CFA_register = 0x09;
constexpr uint8_t DW_CFA_def_cfa_offset = 0x0e;
constexpr uint8_t DW_CFA_offset_extended_sf = 0x11;

constexpr const char *kind_names[] = {"none", "long_branch", "plt_branch", "plt_call", "global_entry", "save_res"};
constexpr const char *variant_names[] = {"toc", "notoc", "p9notoc"};

oxel_byte *
put (oxel *output, oxel_byte *p, uint32_t word)
{
  return put_word (output, p, word);
}

oxel_byte *
put_prefixed (oxel *output, oxel_byte *p, uint32_t prefix, uint32_t suffix, uint64_t off)
{
  p = put (output, p, prefix | (uint32_t) ((off >> 16) & 0x3ffff));
  return put (output, p, suffix | ppc_lo (off));
}

struct builder
{
  oxel_link_info *info;
  ppc_link_hash_table *table;
  oxel *output;
  // Writing a stub apart from the others, on any thread: a stub that
  // cannot be written reports nothing and changes nothing outside its
  // section's contents (the ordered build redoes it with its messages).
  bool apart = false;
};

uint32_t
toc_save (const ppc_link_hash_table *table)
{
  return elfv1 (table) ? STD_R2_40R1 : STD_R2_24R1;
}

uint32_t
toc_restore (const ppc_link_hash_table *table)
{
  return elfv1 (table) ? LD_R2_40R1 : LD_R2_24R1;
}

// Room for call-frame instructions in GROUP's FDE, and where the next go.
oxel_byte *
cfi_place (ppc_link_hash_table *table, ppc_stub_group *group, unsigned bytes)
{
  asection *eh = table->glink_eh_frame;
  if (eh == nullptr || eh->size == 0 || eh->contents == nullptr)
    return nullptr;
  uint64_t fde = group->fde_offset;
  if (fde + 4 > eh->size)
    return nullptr;
  uint64_t length = eh->owner->vector->data_get32 (eh->contents + fde);
  uint64_t room = length + 4 >= 17 ? length + 4 - 17 : 0;
  if (group->cfi_bytes + bytes > room || fde + 17 + room > eh->size)
    return nullptr;
  return eh->contents + fde + 17 + group->cfi_bytes;
}

// Appends BYTES of call-frame instructions to GROUP's FDE; a stub whose
// data would not fit fails the build.
void
append_cfi (ppc_link_hash_table *table, ppc_stub_group *group, const std::vector<uint8_t> &bytes)
{
  asection *eh = table->glink_eh_frame;
  if (eh == nullptr || eh->size == 0)
    return;
  oxel_byte *at = cfi_place (table, group, (unsigned) bytes.size ());
  if (at == nullptr)
    {
      table->flags |= PPC64_STUB_FAILED;
      return;
    }
  memcpy (at, bytes.data (), bytes.size ());
  group->cfi_bytes += (uint32_t) bytes.size ();
}

void
cfa_advance (oxel *output, std::vector<uint8_t> &out, uint64_t delta)
{
  oxel_byte buffer[5];
  oxel_byte *end = ppc64_put_cfa_advance (output, buffer, delta);
  out.insert (out.end (), buffer, end);
}

uint64_t
offset_in (const asection *s, const oxel_byte *p)
{
  return (uint64_t) (p - s->contents);
}

// The relocations a stub keeps for the output (--emit-relocs), collected
// while it is written. Offsets are within the stub section (the final link
// moves them to the output); without a symbol, applying one to the output
// gives back the field written: a pc-relative value V at place P has the
// addend V + P, a TOC-relative one the address it reaches.
struct kept_relocs
{
  asection *section;
  bool big_endian;
  std::vector<Elf_Internal_Rela> list;

  uint64_t
  place (const oxel_byte *p, bool half) const
  {
    return offset_in (section, p) + (half && big_endian ? 2 : 0);
  }

  // TYPE on the instruction at P holding VALUE relative to its place; HALF
  // for a 16-bit field, which big-endian outputs keep in the word's second half.
  void
  pcrel (unsigned type, const oxel_byte *p, uint64_t value, bool half = true)
  {
    uint64_t at = place (p, half);
    list.push_back ({at, elf64_class::r_info (0, type), (int64_t) (value + _oxel_output_address (section) + at)});
  }

  void
  toc (unsigned type, const oxel_byte *p, oxel_vma address)
  {
    list.push_back ({place (p, true), elf64_class::r_info (0, type), (int64_t) address});
  }
};
}

Elf_Internal_Rela *
ppc64_stub_relocs_alloc (asection *section, unsigned count)
{
  elf_section_data *data = oxel_elf_section_data (section);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  constexpr uint64_t entry = elf64_class::rela_bytes;
  if (data->relocs == nullptr)
    {
      // The sizing counted the relocations; from here on the count is of
      // those written.
      uint64_t capacity = section->relocation_count;
      auto *relocs = static_cast<Elf_Internal_Rela *> (
        oxel_arena_zalloc (section->owner, std::max<uint64_t> (capacity, 1) * sizeof (Elf_Internal_Rela)));
      auto *header = static_cast<Elf_Internal_Shdr *> (oxel_arena_zalloc (section->owner, sizeof (Elf_Internal_Shdr)));
      if (relocs == nullptr || header == nullptr)
        return nullptr;
      header->sh_type = SHT_RELA;
      header->sh_size = capacity * entry;
      header->sh_entsize = entry;
      data->relocs = relocs;
      data->rela.header = header;
      section->relocation_count = 0;
      section->flags |= RELOC;
    }
  uint64_t capacity = data->rela.header != nullptr ? data->rela.header->sh_size / entry : 0;
  if ((uint64_t) section->relocation_count + count > capacity)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  Elf_Internal_Rela *first = data->relocs + section->relocation_count;
  section->relocation_count += count;
  return first;
}

bool
ppc64_stub_relocs_by_symbol (oxel_link_info *info, const ppc_stub_hash_entry *stub, Elf_Internal_Rela *last,
                             unsigned count)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  ppc_link_hash_entry *h = stub->symbol;
  oxel *stubs = table != nullptr ? ppc64_params_of (table).stub_file : nullptr;
  elf_object_data *data = stubs != nullptr ? oxel_elf_object_data (stubs) : nullptr;
  if (h == nullptr || last == nullptr || data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  constexpr uint64_t symbol_bytes = elf64_class::symbol_bytes;
  if (data->symbol_hash_entries == nullptr)
    {
      // The stub file has no symbols of its own: its relocations name the
      // entries of this array (index 0 unused), whose length its symbol
      // table header tells the final link. From here on the count of
      // global targets is the next free index.
      uint64_t entries = table->stub_global_count + 1;
      data->symbol_hash_entries = static_cast<elf_link_hash_entry **> (
        oxel_arena_zalloc (stubs, entries * sizeof (elf_link_hash_entry *)));
      if (data->symbol_hash_entries == nullptr)
        return false;
      data->symtab_header.sh_size = entries * symbol_bytes;
      data->symtab_header.sh_entsize = symbol_bytes;
      data->symtab_header.sh_info = 0;
      table->stub_global_count = 1;
    }

  // The value comes from the code symbol of a descriptor.
  ppc_link_hash_entry *valued = h;
  if (h->paired_entry != nullptr)
    {
      ppc_link_hash_entry *paired = ppc_entry (elf_follow_links (info, &h->paired_entry->elf));
      if (paired != nullptr && paired->code_entry)
        valued = paired;
    }
  uint64_t index = table->stub_global_count;
  if (!elf_entry_is_defined (&valued->elf) || index >= data->symtab_header.sh_size / symbol_bytes)
    {
      // The relocations keep their plain addends, which still give the target.
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return true;
    }
  table->stub_global_count++;
  data->symbol_hash_entries[index] = &h->elf;
  asection *home = valued->elf.base.u.defined.section;
  oxel_vma value = valued->elf.base.u.defined.value + _oxel_output_address (home);
  for (Elf_Internal_Rela *r = last; count-- != 0; r--)
    {
      r->r_info = elf64_class::r_info (index, elf64_class::r_type (r->r_info));
      if (home != stub->dest_section)
        {
          // A descriptor: only the branch can name it, with no addend.
          r->r_addend = 0;
          break;
        }
      r->r_addend -= (int64_t) value;
    }
  return true;
}

oxel_byte *
ppc64_put_cfa_advance (oxel *file, oxel_byte *p, uint64_t delta)
{
  delta /= 4;
  if (delta < 64)
    *p++ = (oxel_byte) (DW_CFA_advance_loc + delta);
  else if (delta < 256)
    {
      *p++ = 0x02;      // DW_CFA_advance_loc1
      *p++ = (oxel_byte) delta;
    }
  else if (delta < 65536)
    {
      *p++ = 0x03;      // DW_CFA_advance_loc2
      file->vector->data_put16 (delta, p);
      p += 2;
    }
  else
    {
      *p++ = 0x04;      // DW_CFA_advance_loc4
      file->vector->data_put32 (delta, p);
      p += 4;
    }
  return p;
}

void
ppc64_print_stub (const char *label, const ppc_stub_hash_entry *stub, oxel_vma end)
{
  unsigned kind = stub->type.kind;
  unsigned variant = stub->type.variant;
  fprintf (stderr, "%s id = %u type = %s:%s:%s\n", label, stub->serial, kind < 6 ? kind_names[kind] : "???",
           variant < 3 ? variant_names[variant] : "???", stub->type.r2save ? "r2save" : "");
  fprintf (stderr, "name = %s\n", stub->root.string);
  fprintf (stderr, "offset = 0x%lx:", (unsigned long) stub->offset_in_section);
  asection *s = stub->stub_group != nullptr ? stub->stub_group->stub_section : nullptr;
  if (s != nullptr && s->contents != nullptr)
    for (oxel_vma at = stub->offset_in_section; at + 4 <= end && at + 4 <= s->size; at += 4)
      fprintf (stderr, " %08x", (unsigned) s->owner->vector->data_get32 (s->contents + at));
  fprintf (stderr, "\n");
}

oxel_byte *
ppc64_tls_wrapper_head (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p)
{
  oxel *output = stub->stub_group->stub_section->owner;
  for (uint32_t word : tls_head)
    p = put (output, p, word);
  if (ppc64_params_of (table).tls_fast_path_no_saves == 0)
    {
      p = put (output, p, MFLR_R0);
      p = put (output, p, STD_R0_16R1);
      for (uint32_t word : elfv1 (table) ? tls_saves_v1 : tls_saves_v2)
        p = put (output, p, word);
      p = put (output, p, elfv1 (table) ? STDU_R1_128 : STDU_R1_96);
    }
  else if (stub->type.r2save)
    {
      p = put (output, p, MFLR_R0);
      p = put (output, p, elfv1 (table) ? 0xf8010020 : 0xf8010008);    // std r0,32(r1) / std r0,8(r1)
    }
  return p;
}

oxel_byte *
ppc64_tls_wrapper_tail (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p,
                        oxel_byte *start)
{
  oxel *output = stub->stub_group->stub_section->owner;
  bool v1 = elfv1 (table);
  ppc_stub_group *group = stub->stub_group;
  asection *s = group->stub_section;
  uint64_t at = offset_in (s, start);
  std::vector<uint8_t> cfi;
  if (ppc64_params_of (table).tls_fast_path_no_saves == 0)
    {
      put (output, p - 4, BCTRL);
      if (stub->type.r2save)
        p = put (output, p, toc_restore (table));
      for (uint32_t word : v1 ? tls_restores_v1 : tls_restores_v2)
        p = put (output, p, word);
      p = put (output, p, v1 ? ADDI_R1_128 : ADDI_R1_96);
      p = put (output, p, LD_R0_16R1);
      p = put (output, p, MTLR_R0);
      p = put (output, p, BLR);
      uint64_t end = offset_in (s, p);
      // The frame push, then the saved link register and r4..r11.
      cfa_advance (output, cfi, at + 72 - group->link_restore_mark);
      if (v1)
        cfi.insert (cfi.end (), {DW_CFA_def_cfa_offset, 0x80, 0x01});
      else
        cfi.insert (cfi.end (), {DW_CFA_def_cfa_offset, 96});
      cfi.insert (cfi.end (), {DW_CFA_offset_extended_sf, 65, 0x7e});
      for (unsigned reg = 4; reg <= 11; reg++)
        cfi.insert (cfi.end (), {(uint8_t) (DW_CFA_offset + reg), (uint8_t) ((v1 ? 13 : 12) - reg)});
      cfa_advance (output, cfi, end - 8 - (at + 72));
      cfi.insert (cfi.end (), {DW_CFA_def_cfa_offset, 0});
      for (unsigned reg = 4; reg <= 11; reg++)
        cfi.push_back ((uint8_t) (DW_CFA_restore + reg));
      cfi.insert (cfi.end (), {(uint8_t) (DW_CFA_advance_loc + 2), DW_CFA_restore_extended, 65});
      append_cfi (table, group, cfi);
      group->link_restore_mark = (uint32_t) (end - 4);
    }
  else if (stub->type.r2save)
    {
      put (output, p - 4, BCTRL);
      p = put (output, p, toc_restore (table));
      p = put (output, p, v1 ? 0xe8010020 : 0xe8010008);              // ld r0,32(r1) / ld r0,8(r1)
      p = put (output, p, MTLR_R0);
      p = put (output, p, BLR);
      uint64_t end = offset_in (s, p);
      cfa_advance (output, cfi, end - 20 - group->link_restore_mark);
      cfi.insert (cfi.end (), {DW_CFA_offset_extended_sf, 65, (uint8_t) (v1 ? 0x7c : 0x7f)});
      cfi.insert (cfi.end (), {(uint8_t) (DW_CFA_advance_loc + 4), DW_CFA_restore_extended, 65});
      append_cfi (table, group, cfi);
      group->link_restore_mark = (uint32_t) (end - 4);
    }
  return p;
}

namespace
{
// A relocation kept for the output on word WORD of a TOC-based PLT call
// body, reaching ADDRESS.
struct body_reloc
{
  size_t word;
  unsigned type;
  oxel_vma address;
};

// Writes the words W of a PLT call body at P and, into RELOCS when given,
// the relocations the sizing counted for it.
oxel_byte *
put_body (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p, oxel_vma off,
          const std::vector<uint32_t> &w, const std::vector<body_reloc> &kept, Elf_Internal_Rela *relocs)
{
  asection *s = stub->stub_group->stub_section;
  oxel *output = s->owner;
  if (relocs != nullptr)
    {
      if (kept.size () != toc_plt_call_relocs (table, off))
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      else
        {
          bool big = output->vector->data_byte_order == OXEL_ENDIAN_BIG;
          for (const body_reloc &k : kept)
            *relocs++ = {offset_in (s, p) + 4 * k.word + (big ? 2 : 0), elf64_class::r_info (0, k.type),
                         (int64_t) k.address};
        }
    }
  for (uint32_t word : w)
    p = put (output, p, word);
  return p;
}
}

oxel_byte *
ppc64_plt_call_stub_emit (ppc_link_hash_table *table, const ppc_stub_hash_entry *stub, oxel_byte *p,
                          oxel_vma off, Elf_Internal_Rela *relocs)
{
  const ppc64_link_params &params = ppc64_params_of (table);
  std::vector<uint32_t> w;
  std::vector<body_reloc> kept;
  // The PLT slot the loads reach; a TOC-relative relocation's addend.
  oxel_vma slot = 0;
  if (relocs != nullptr && !plt_slot_address (table, stub, &slot))
    relocs = nullptr;
  if (stub->type.r2save)
    w.push_back (toc_save (table));
  if (!elfv1 (table))
    {
      if (ppc_ha (off) != 0)
        {
          kept.push_back ({w.size (), R_PPC64_TOC16_HA, slot});
          w.push_back (ADDIS_R12_R2 | ppc_ha (off));
          kept.push_back ({w.size (), R_PPC64_TOC16_LO_DS, slot});
          w.push_back (LD_R12_R12 | ppc_lo (off));
        }
      else
        {
          kept.push_back ({w.size (), R_PPC64_TOC16_DS, slot});
          w.push_back (LD_R12_R2 | ppc_lo (off));
        }
      w.push_back (MTCTR_R12);
      w.push_back (BCTR);
      return put_body (table, stub, p, off, w, kept, relocs);
    }

  // ELFv1: the PLT slot is a descriptor; r2 (and with the static chain
  // option r11) come from it too.
  unsigned env = params.plt_load_env != 0 ? 1 : 0;
  bool adjust = ppc_ha (off + 8 + 8 * env) != ppc_ha (off);
  bool thread_safe = params.plt_barrier > 0 && table->elf.dynamic_sections_made && stub->symbol != nullptr
                     && stub->symbol->elf.dynamic_index != -1;
  bool barrier = thread_safe;
  bool branch_back = false;
  oxel_vma lazy_entry = 0;
  // Remaining loads after mtctr: r2 and, with the option, r11.
  unsigned loads = 1 + env;
  auto count_before_end = [&] () {
    return (unsigned) w.size () + (ppc_ha (off) != 0 ? 2 : 1) + (adjust ? 1 : 0) + 1 + loads;
  };
  if (thread_safe && !tls_fast_call (table, stub))
    {
      // A call made before binding finished may see the new code address
      // with the old TOC word; checking r2 and going to the lazy entry
      // instead orders the two loads.
      uint64_t i = (stub->plt_entry->slot.offset & ~uint64_t (1));
      i = i >= 24 ? (i - 24) / 24 : 0;
      lazy_entry = _oxel_output_address (table->glink) + 52 + 8 * i + (i > 32768 ? 4 * (i - 32768) : 0);
      oxel_vma b_at = stub_address (stub, offset_in (stub->stub_group->stub_section, p)) + 4 * count_before_end () + 8;
      if (lazy_entry - b_at + 0x2000000 < 0x4000000)
        {
          branch_back = true;
          barrier = false;
        }
    }
  uint32_t low = ppc_lo (off);
  uint32_t later = adjust ? 0 : low;
  // Once an addi moved the base to the slot, the later loads need no
  // relocation; otherwise they are of the load's own kind.
  unsigned load_type = ppc_ha (off) == 0 ? R_PPC64_TOC16_DS : R_PPC64_TOC16_LO_DS;
  auto later_load = [&] (uint32_t word, unsigned at) {
    if (!adjust)
      kept.push_back ({w.size (), load_type, slot + at});
    w.push_back (word);
  };
  if (ppc_ha (off) == 0)
    {
      kept.push_back ({w.size (), load_type, slot});
      w.push_back (LD_R12_R2 | low);
      if (adjust)
        {
          kept.push_back ({w.size (), R_PPC64_TOC16, slot});
          w.push_back (ADDI_R2_R2 | low);
        }
      w.push_back (MTCTR_R12);
      if (barrier)
        {
          w.push_back (XOR_R11_R12_R12);
          w.push_back (ADD_R2_R2_R11);
        }
      if (env)
        later_load (LD_R11_R2 | ppc_lo (later + 16), 16);
      later_load (LD_R2_R2 | ppc_lo (later + 8), 8);
    }
  else
    {
      kept.push_back ({w.size (), R_PPC64_TOC16_HA, slot});
      w.push_back (ADDIS_R11_R2 | ppc_ha (off));
      kept.push_back ({w.size (), load_type, slot});
      w.push_back (LD_R12_R11 | low);
      if (adjust)
        {
          kept.push_back ({w.size (), R_PPC64_TOC16_LO, slot});
          w.push_back (ADDI_R11_R11 | low);
        }
      w.push_back (MTCTR_R12);
      if (barrier)
        {
          w.push_back (XOR_R2_R12_R12);
          w.push_back (ADD_R11_R11_R2);
        }
      later_load (LD_R2_R11 | ppc_lo (later + 8), 8);
      if (env)
        later_load (LD_R11_R11 | ppc_lo (later + 16), 16);
    }
  if (branch_back)
    {
      w.push_back (CMPLDI_R2_0);
      w.push_back (BNECTR_P4);
      oxel_vma b_at = stub_address (stub, offset_in (stub->stub_group->stub_section, p)) + 4 * w.size ();
      w.push_back (B_DOT | (uint32_t) ((lazy_entry - b_at) & 0x3fffffc));
    }
  else
    w.push_back (BCTR);
  return put_body (table, stub, p, off, w, kept, relocs);
}

namespace
{
// The pc-relative part of a notoc or p9notoc stub: r12 = the address OFF
// bytes from P (for a PLT call, the word there). KEPT, when given,
// receives a relocation for each instruction holding a part of the offset.
oxel_byte *
offset_part (builder &b, ppc_stub_hash_entry *stub, oxel_byte *p, uint64_t off, bool load, kept_relocs *kept)
{
  auto note = [&] (unsigned type, const oxel_byte *at, uint64_t value, bool half = true) {
    if (kept != nullptr)
      kept->pcrel (type, at, value, half);
  };
  oxel *output = b.output;
  asection *s = stub->stub_group->stub_section;
  uint32_t last = load ? LDX_R12_R12_R11 : ADD_R12_R12_R11;
  if (stub->type.variant == PPC_STUB_NOTOC)
    {
      unsigned odd = (unsigned) (stub_address (stub, offset_in (s, p)) & 4);
      uint32_t prefix = load ? PLD_R12_PREFIX : PADDI_R12_PREFIX;
      uint32_t suffix = load ? PLD_R12_SUFFIX : PADDI_R12_SUFFIX;
      if (off - odd + (uint64_t (1) << 33) < (uint64_t (1) << 34))
        {
          if (odd)
            p = put (output, p, NOP);
          note (R_PPC64_PCREL34, p, off - odd, false);
          return put_prefixed (output, p, prefix, suffix, off - odd);
        }
      // The prefixed add reaches 34 bits; r11 holds the rest, shifted.
      auto paddi = [&] (oxel_byte *at, uint64_t d) {
        note (R_PPC64_PCREL34, at, d, false);
        return put_prefixed (output, at, PADDI_R12_PREFIX, PADDI_R12_SUFFIX, d);
      };
      if (off - (8 - odd) + (uint64_t (0x20002) << 32) < (uint64_t (0x40004) << 32))
        {
          uint64_t d = off + odd - 8;
          note (R_PPC64_REL16_HIGHERA34, p, d);
          p = put (output, p, LI_R11 | ppc_lo ((d + (uint64_t (1) << 33)) >> 34));
          if (odd == 0)
            {
              p = put (output, p, SLDI_R11_R11_34);
              p = paddi (p, d);
            }
          else
            {
              p = paddi (p, d);
              p = put (output, p, SLDI_R11_R11_34);
            }
          return put (output, p, last);
        }
      uint64_t d = off - odd - 8;
      note (R_PPC64_REL16_HIGHESTA34, p, d);
      p = put (output, p, LIS_R11 | ppc_lo ((d + (uint64_t (1) << 33)) >> 50));
      note (R_PPC64_REL16_HIGHERA34, p, d);
      p = put (output, p, ORI_R11_R11 | ppc_lo ((d + (uint64_t (1) << 33)) >> 34));
      if (odd == 0)
        {
          p = paddi (p, d);
          p = put (output, p, SLDI_R11_R11_34);
        }
      else
        {
          p = put (output, p, SLDI_R11_R11_34);
          p = paddi (p, d);
        }
      return put (output, p, last);
    }

  // Without prefixed instructions: read the address from the link
  // register, keeping the caller's in r12 meanwhile.
  ppc_stub_group *group = stub->stub_group;
  uint64_t lr_at = offset_in (s, p) + 8;
  p = put (output, p, MFLR_R12);
  p = put (output, p, BCL_20_31);
  p = put (output, p, MFLR_R11);
  p = put (output, p, MTLR_R12);
  uint64_t d = off - 8;
  if (d + 0x8000 < 0x10000)
    {
      note (R_PPC64_REL16, p, d);
      p = put (output, p, (load ? LD_R12_R11 : ADDI_R12_R11) | ppc_lo (d));
    }
  else if (d + 0x80008000 < (uint64_t (1) << 32))
    {
      note (R_PPC64_REL16_HA, p, d);
      p = put (output, p, ADDIS_R12_R11 | ppc_ha (d));
      note (R_PPC64_REL16_LO, p, d);
      p = put (output, p, (load ? LD_R12_R12 : ADDI_R12_R12) | ppc_lo (d));
    }
  else
    {
      if (d + (uint64_t (1) << 47) < (uint64_t (1) << 48))
        {
          note (R_PPC64_REL16_HIGHER, p, d);
          p = put (output, p, LI_R12 | ppc_lo (d >> 32));
          if (d >= (uint64_t (1) << 32))
            p = put (output, p, SLDI_R12_R12_32);
        }
      else
        {
          note (R_PPC64_REL16_HIGHEST, p, d);
          p = put (output, p, LIS_R12 | ppc_lo (d >> 48));
          if (ppc_lo (d >> 32) != 0)
            {
              note (R_PPC64_REL16_HIGHER, p, d);
              p = put (output, p, ORI_R12_R12 | ppc_lo (d >> 32));
            }
          p = put (output, p, SLDI_R12_R12_32);
        }
      if (ppc_hi (d) != 0)
        {
          note (R_PPC64_REL16_HIGH, p, d);
          p = put (output, p, ORIS_R12_R12 | ppc_hi (d));
        }
      if (ppc_lo (d) != 0)
        {
          note (R_PPC64_REL16_LO, p, d);
          p = put (output, p, ORI_R12_R12 | ppc_lo (d));
        }
      p = put (output, p, last);
    }
  if (b.table->glink_eh_frame != nullptr && b.table->glink_eh_frame->size != 0)
    {
      std::vector<uint8_t> cfi;
      cfa_advance (output, cfi, lr_at - group->link_restore_mark);
      cfi.insert (cfi.end (), {DW_CFA_register, 65, 12, (uint8_t) (DW_CFA_advance_loc + 2), DW_CFA_restore_extended, 65});
      append_cfi (b.table, group, cfi);
      group->link_restore_mark = (uint32_t) (lr_at + 8);
    }
  return p;
}

bool
branch_overflow (builder &b, const ppc_stub_hash_entry *stub)
{
  if (b.apart)
    return false;
  b.info->hooks->report_error (b.info, "%X%P: long branch stub `%s' offset overflow\n", stub->root.string);
  b.table->flags |= PPC64_STUB_FAILED;
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

bool
linkage_error (builder &b, const char *name)
{
  if (b.apart)
    return false;
  b.info->hooks->report_error (b.info, "%X%P: linkage table error against `%pT'\n", name);
  b.table->flags |= PPC64_STUB_FAILED;
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Writes the RELATIVE relocation of a .branch_lt slot: a dynamic one, or
// one kept for the output (.branch_lt is linker-made, so the final link
// does not move it: its offset is the slot's address already).
bool
branch_slot_reloc (builder &b, oxel_vma slot, oxel_vma target)
{
  Elf_Internal_Rela r {};
  r.r_offset = slot;
  r.r_info = elf64_class::r_info (0, R_PPC64_RELATIVE);
  r.r_addend = (int64_t) target;
  asection *rela = b.table->rela_branch_lt;
  if (rela == nullptr || b.info->pack_relative_relocs)
    {
      if (!b.info->emit_relocs)
        return true;
      Elf_Internal_Rela *kept = ppc64_stub_relocs_alloc (b.table->branch_lt, 1);
      if (kept == nullptr)
        return false;
      *kept = r;
      return true;
    }
  if ((uint64_t) (rela->relocation_count + 1) * 24 > rela->size || rela->contents == nullptr)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return true;
    }
  oxel_elf_append_rela (b.output, rela, &r);
  return true;
}
}

namespace
{
// Writes STUB's code at its offset in the contents of its section; *END is
// where the code ends. KEEP, when given, collects the relocations kept for
// the output, and *BY_SYMBOL tells whether they name the target's symbol.
bool
write_code (builder &b, ppc_stub_hash_entry *stub, oxel_byte **end, kept_relocs *keep, bool *by_symbol)
{
  oxel_link_info *info = b.info;
  ppc_link_hash_table *table = b.table;
  ppc_stub_group *group = stub->stub_group;
  asection *s = group->stub_section;
  oxel_byte *loc = s->contents + stub->offset_in_section;
  oxel_byte *p = loc;
  oxel *output = b.output;
  oxel_vma here = stub_address (stub, stub->offset_in_section);
  bool r2save = stub->type.r2save;
  unsigned kind = stub->type.kind;

  if (stub->type.variant == PPC_STUB_TOC && kind == PPC_STUB_LONG_BRANCH)
    {
      oxel_vma target = target_address (stub) + ppc64_local_entry_offset (stub->symbol_other);
      uint64_t off = target - here;
      if (r2save)
        {
          uint64_t tocdiff = ppc64_stub_toc_delta (info, stub);
          if (tocdiff == no_value)
            {
              table->flags |= PPC64_STUB_FAILED;
              return false;
            }
          p = put (output, p, toc_save (table));
          if (ppc_ha (tocdiff) != 0)
            p = put (output, p, ADDIS_R2_R2 | ppc_ha (tocdiff));
          if (ppc_lo (tocdiff) != 0)
            p = put (output, p, ADDI_R2_R2 | ppc_lo (tocdiff));
          off -= (uint64_t) (p - loc);
        }
      p = put (output, p, B_DOT | (uint32_t) (off & 0x3fffffc));
      if (off + 0x2000000 >= 0x4000000)
        return branch_overflow (b, stub);
      if (keep != nullptr)
        {
          keep->pcrel (R_PPC64_REL24, p - 4, off, false);
          *by_symbol = stub->symbol != nullptr;
        }
    }
  else if (stub->type.variant == PPC_STUB_TOC && kind == PPC_STUB_PLT_BRANCH)
    {
      const char *name = stub->root.string;
      auto *slot = strlen (name) < 9 ? nullptr
                                     : reinterpret_cast<ppc_branch_hash_entry *> (
                                       oxel_hash_lookup (&table->branch_table, name + 9, false, false));
      if (slot == nullptr || table->branch_lt == nullptr || table->branch_lt->contents == nullptr
          || slot->offset + 8ull > table->branch_lt->size)
        {
          info->hooks->report_error (info, "%X%P: can't find branch stub `%s'\n", name);
          table->flags |= PPC64_STUB_FAILED;
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      oxel_vma target = target_address (stub) + (r2save ? 0 : ppc64_local_entry_offset (stub->symbol_other));
      oxel_vma slot_address = _oxel_output_address (table->branch_lt) + slot->offset;
      output->vector->data_put64 (target, table->branch_lt->contents + slot->offset);
      if (slot->iteration == table->sizing_passes)
        {
          slot->iteration = 0;
          if (!branch_slot_reloc (b, slot_address, target))
            {
              table->flags |= PPC64_STUB_FAILED;
              return false;
            }
        }
      uint64_t off = slot_address - toc_pointer (info, table, group->link_section);
      if (off + 0x80008000 > 0xffffffff || (off & 7) != 0)
        return linkage_error (b, name);
      uint64_t tocdiff = 0;
      if (r2save)
        {
          tocdiff = ppc64_stub_toc_delta (info, stub);
          if (tocdiff == no_value)
            {
              table->flags |= PPC64_STUB_FAILED;
              return false;
            }
          p = put (output, p, toc_save (table));
        }
      if (ppc_ha (off) != 0)
        {
          if (keep != nullptr)
            {
              keep->toc (R_PPC64_TOC16_HA, p, slot_address);
              keep->toc (R_PPC64_TOC16_LO_DS, p + 4, slot_address);
            }
          p = put (output, p, ADDIS_R12_R2 | ppc_ha (off));
          p = put (output, p, LD_R12_R12 | (ppc_lo (off) & 0xfff8));
        }
      else
        {
          if (keep != nullptr)
            keep->toc (R_PPC64_TOC16_DS, p, slot_address);
          p = put (output, p, LD_R12_R2 | (ppc_lo (off) & 0xfff8));
        }
      if (r2save)
        {
          if (ppc_ha (tocdiff) != 0)
            p = put (output, p, ADDIS_R2_R2 | ppc_ha (tocdiff));
          if (ppc_lo (tocdiff) != 0)
            p = put (output, p, ADDI_R2_R2 | ppc_lo (tocdiff));
        }
      p = put (output, p, MTCTR_R12);
      p = put (output, p, BCTR);
    }
  else if (stub->type.variant != PPC_STUB_TOC
           && (kind == PPC_STUB_LONG_BRANCH || kind == PPC_STUB_PLT_BRANCH || kind == PPC_STUB_PLT_CALL))
    {
      bool call = kind == PPC_STUB_PLT_CALL;
      bool tls = call && tls_fast_call (table, stub);
      if (tls)
        p = ppc64_tls_wrapper_head (table, stub, p);
      if (r2save)
        p = put (output, p, toc_save (table));
      oxel_vma target;
      if (call)
        {
          if (!plt_slot_address (table, stub, &target))
            {
              table->flags |= PPC64_STUB_FAILED;
              return false;
            }
        }
      else
        target = target_address (stub);
      uint64_t off = target - stub_address (stub, offset_in (s, p));
      p = offset_part (b, stub, p, off, call, keep);
      if (kind == PPC_STUB_LONG_BRANCH)
        {
          uint64_t reach = target - stub_address (stub, offset_in (s, p));
          p = put (output, p, B_DOT | (uint32_t) (reach & 0x3fffffc));
          if (reach + 0x2000000 >= 0x4000000)
            return branch_overflow (b, stub);
          if (keep != nullptr)
            {
              keep->pcrel (R_PPC64_REL24, p - 4, reach, false);
              *by_symbol = stub->symbol != nullptr;
            }
        }
      else
        {
          p = put (output, p, MTCTR_R12);
          p = put (output, p, BCTR);
        }
      if (tls)
        p = ppc64_tls_wrapper_tail (table, stub, p, loc);
    }
  else if (stub->type.variant == PPC_STUB_TOC && kind == PPC_STUB_PLT_CALL)
    {
      ppc_link_hash_entry *h = stub->symbol;
      // Apart, the caller weakens the code symbol in the stub's turn.
      if (!b.apart)
        ppc64_plt_call_weaken_code (info, stub);
      oxel_vma plt;
      if (!plt_slot_address (table, stub, &plt))
        {
          table->flags |= PPC64_STUB_FAILED;
          return false;
        }
      uint64_t off = plt - toc_pointer (info, table, group->link_section);
      if (off + 0x80008000 > 0xffffffff || (off & 7) != 0)
        return linkage_error (b, h != nullptr ? h->elf.base.root.string : "<local sym>");
      Elf_Internal_Rela *slots = nullptr;
      if (info->emit_relocs && (slots = ppc64_stub_relocs_alloc (s, toc_plt_call_relocs (table, off))) == nullptr)
        {
          table->flags |= PPC64_STUB_FAILED;
          return false;
        }
      bool tls = tls_fast_call (table, stub);
      if (tls)
        p = ppc64_tls_wrapper_head (table, stub, p);
      p = ppc64_plt_call_stub_emit (table, stub, p, off, slots);
      if (tls)
        p = ppc64_tls_wrapper_tail (table, stub, p, loc);
    }
  else
    {
      if (b.apart)
        return false;
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }

  *end = p;
  return true;
}
}

bool
ppc_build_one_stub (oxel_hash_entry *entry, void *data)
{
  auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (entry);
  auto *info = static_cast<oxel_link_info *> (data);
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr || stub->stub_group == nullptr || stub->stub_group->stub_section == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  builder b {info, table, info->output_file};
  const ppc64_link_params &params = ppc64_params_of (table);
  ppc_stub_group *group = stub->stub_group;
  asection *s = group->stub_section;
  ppc64_elf_section_data *sdata = s->format_data != nullptr ? ppc64_section_data (s) : nullptr;

  table->stub_serial++;
  bool save_res = stub->type.kind == PPC_STUB_SAVE_RES;
  if (stub->serial != table->stub_serial || (!save_res && stub->offset_in_section < s->size))
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      if (stub->serial != table->stub_serial)
        fprintf (stderr, "Expected id %u, got %u\n", table->stub_serial, stub->serial);
      if (stub->offset_in_section < s->size)
        fprintf (stderr, "Expected offset >= %lx, got %lx\n", (unsigned long) s->size,
                 (unsigned long) stub->offset_in_section);
      if (sdata != nullptr && sdata->first.last_stub != nullptr)
        {
          auto *previous = static_cast<const ppc_stub_hash_entry *> (sdata->first.last_stub);
          ppc64_print_stub ("Previous:", previous, s->size);
        }
      ppc64_print_stub ("Current:", stub, s->size);
      table->flags |= PPC64_STUB_FAILED;
    }
  if (sdata != nullptr)
    {
      sdata->section_kind = PPC64_SECTION_STUBS;
      sdata->first.last_stub = stub;
    }
  if (stub->type.kind >= 1 && stub->type.kind <= 5)
    table->stub_counts[stub->type.kind - 1]++;
  if (save_res)
    return true;

  // Stub sections carry slack past their sized end, so that a stub that
  // came out longer than sized is caught by the final size check rather
  // than written past the buffer.
  if (s->contents == nullptr || stub->offset_in_section > s->prior_size)
    {
      table->flags |= PPC64_STUB_FAILED;
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  oxel_byte *loc = s->contents + stub->offset_in_section;
  oxel_byte *p = loc;
  unsigned kind = stub->type.kind;
  kept_relocs kept {s, b.output->vector->data_byte_order == OXEL_ENDIAN_BIG, {}};
  kept_relocs *keep = info->emit_relocs ? &kept : nullptr;
  // Whether the kept relocations name the target's symbol.
  bool by_symbol = false;
  if (!write_code (b, stub, &p, keep, &by_symbol))
    return false;

  if (!kept.list.empty ())
    {
      unsigned count = (unsigned) kept.list.size ();
      Elf_Internal_Rela *slots = ppc64_stub_relocs_alloc (s, count);
      if (slots == nullptr)
        {
          table->flags |= PPC64_STUB_FAILED;
          return false;
        }
      std::copy (kept.list.begin (), kept.list.end (), slots);
      if (by_symbol && !ppc64_stub_relocs_by_symbol (info, stub, slots + count - 1, count))
        return false;
    }

  s->size = stub->offset_in_section + (uint64_t) (p - loc);
  if (params.label_stubs > 0)
    {
      size_t length = strlen (stub->root.string);
      std::string label (ppc64_stub_label_bytes (kind, length), '\0');
      ppc64_put_stub_label (stub, length, label.data ());
      if (!ppc_define_local_symbol (info, label.c_str (), s, stub->offset_in_section))
        return false;
    }
  return true;
}

namespace
{
const char *
label_kind_name (unsigned kind)
{
  return kind == PPC_STUB_LONG_BRANCH ? "long_branch" : kind == PPC_STUB_PLT_BRANCH ? "plt_branch" : "plt_call";
}

// Whether STUB's PLT slot is known (plt_slot_address would give it).
bool
slot_known (const ppc_link_hash_table *table, const ppc_stub_hash_entry *stub)
{
  return stub->plt_entry != nullptr && stub->plt_entry->slot.offset < ~uint64_t (1)
         && plt_section_of (table, stub) != nullptr;
}
}

size_t
ppc64_stub_label_bytes (unsigned kind, size_t name_length)
{
  return std::min<size_t> (9, name_length) + strlen (label_kind_name (kind))
         + (name_length > 8 ? name_length - 8 : 0) + 1;
}

char *
ppc64_put_stub_label (const ppc_stub_hash_entry *stub, size_t name_length, char *out)
{
  const char *name = stub->root.string;
  const char *kind_name = label_kind_name (stub->type.kind);
  size_t head = std::min<size_t> (9, name_length);
  size_t kind_length = strlen (kind_name);
  memcpy (out, name, head);
  memcpy (out + head, kind_name, kind_length);
  out += head + kind_length;
  if (name_length > 8)
    {
      memcpy (out, name + 8, name_length - 8);
      out += name_length - 8;
    }
  *out = '\0';
  return out;
}

void
ppc64_plt_call_weaken_code (oxel_link_info *info, const ppc_stub_hash_entry *stub)
{
  ppc_link_hash_entry *h = stub->symbol;
  if (h != nullptr && h->descriptor_entry && h->paired_entry != nullptr && elf_entry_is_defined (&h->elf))
    {
      ppc_link_hash_entry *code = ppc_entry (elf_follow_links (info, &h->paired_entry->elf));
      if (code != nullptr && code->elf.base.kind == LINK_SYM_UNDEFINED)
        code->elf.base.kind = LINK_SYM_WEAK_UNDEFINED;
    }
}

bool
ppc64_stub_writes_apart (const oxel_link_info *info, const ppc_link_hash_table *table,
                         const ppc_stub_hash_entry *stub)
{
  unsigned kind = stub->type.kind;
  if (kind == PPC_STUB_SAVE_RES)
    return true;
  if (info->emit_relocs || stub->stub_group == nullptr || stub->stub_group->stub_section == nullptr)
    return false;
  const asection *s = stub->stub_group->stub_section;
  if (s->contents == nullptr || stub->offset_in_section > s->prior_size)
    return false;
  if (kind == PPC_STUB_PLT_CALL && (tls_fast_call (table, stub) || !slot_known (table, stub)))
    return false;
  if (stub->type.variant == PPC_STUB_TOC)
    {
      // Only an ELFv1 target without a TOC pointer of its own has its TOC
      // delta read from its descriptor (which may report).
      if (kind == PPC_STUB_LONG_BRANCH)
        return !stub->type.r2save || !elfv1 (table) || toc_offset_of (table, stub->dest_section) != 0;
      return kind == PPC_STUB_PLT_CALL;
    }
  if (kind != PPC_STUB_LONG_BRANCH && kind != PPC_STUB_PLT_CALL)
    return false;
  // Without prefixed instructions the stub adds to its group's unwind data.
  const asection *eh = table->glink_eh_frame;
  return stub->type.variant == PPC_STUB_NOTOC || eh == nullptr || eh->size == 0;
}

bool
ppc64_write_stub_apart (oxel_link_info *info, ppc_link_hash_table *table, ppc_stub_hash_entry *stub,
                        uint64_t *end)
{
  if (stub->type.kind == PPC_STUB_SAVE_RES)
    return true;
  builder b {info, table, info->output_file, true};
  oxel_byte *p = nullptr;
  bool by_symbol = false;
  if (!write_code (b, stub, &p, nullptr, &by_symbol))
    return false;
  *end = (uint64_t) (p - stub->stub_group->stub_section->contents);
  return true;
}


// Instruction rewrites of the 32-bit PowerPC relocation pass.
//
// TLS: in an executable the TLS optimisation left, per symbol, which GD,
// LD and IE accesses become IE or LE. A GD set-up "addi 3,30,x@got@tlsgd"
// becomes "addis 3,2,x@tprel@ha" and its call of __tls_get_addr
// "addi 3,3,x@tprel@l" (LE), or a load of x's TPREL GOT word and
// "add 3,3,2" (IE); an IE load "lwz 9,x@got@tprel(30)" becomes
// "addis 9,2,x@tprel@ha" and the add or indexed access marked by R_PPC_TLS
// its D-form with x@tprel@l. An LD access takes the offset of the module's
// block, expressed against a symbol of this section.
//
// Protected data of a shared library that non-PIC code reaches with
// "lis rT,x@ha; addi rT,rT,x@l" cannot be copied into the executable: the
// lis becomes a branch to a stub in space relaxation left at the end of the
// section that loads x's address from the GOT, and the low part becomes 0.
//
// Small data is reached from a base register: r13 for ".sdata"/".sbss"
// (_SDA_BASE_), r2 for ".sdata2"/".sbss2" (_SDA2_BASE_), r0 for the zero
// area; SDA21 relocations also set the instruction's base register. VLE
// instructions split 16-bit values into 5- and 11-bit fields in one of two
// layouts (16A and 16D).
//
// Every word read or written lies in the section; a rewrite whose
// instruction does not is left out.
#include "ppc/elf32-rewrite.h"

#include <algorithm>
#include <cstring>

namespace
{
using elf = elf32_class;

constexpr uint32_t NOP = 0x60000000;                 // nop
constexpr uint32_t ADD_3_3_2 = 0x7c631214;           // add 3,3,2
constexpr uint32_t ADDI_3_3_0 = 0x38630000;          // addi 3,3,0
constexpr uint32_t ADDIS_RT_2_0 = 0x3c020000;        // addis rT,2,0
constexpr uint32_t LWZ = 0x80000000;                 // lwz
constexpr uint32_t B = 0x48000000;                   // b
constexpr oxel_vma DTP_OFFSET = 0x8000;

const char *
name_of (unsigned type)
{
  const reloc_howto_type *howto = ppc_howto_for_type (type);
  return howto != nullptr && howto->howto_name != nullptr ? howto->howto_name : "R_PPC_???";
}

const char *
output_name (const asection *sec)
{
  return sec != nullptr && sec->output_section != nullptr ? sec->output_section->name : nullptr;
}

bool
named (const char *name, const char *a, const char *b)
{
  return name != nullptr && (strcmp (name, a) == 0 || strcmp (name, b) == 0);
}

// The small-data areas an output section may belong to.
struct sda_area
{
  const char *base;                     // null: the zero area, no base
  unsigned reg;
};

bool
sda_area_of (const char *out, bool zero_area_allowed, sda_area *area)
{
  if (named (out, ".sdata", ".sbss"))
    *area = {"_SDA_BASE_", 13};
  else if (named (out, ".sdata2", ".sbss2"))
    *area = {"_SDA2_BASE_", 2};
  else if (zero_area_allowed && named (out, ".PPC.EMB.sdata0", ".PPC.EMB.sbss0"))
    *area = {nullptr, 0};
  else
    return false;
  return true;
}

// The VLE split-field types: which part of the value and which layout.
enum vle_part : uint8_t
{
  VLE_LOW,
  VLE_HIGH,
  VLE_HIGH_ADJUSTED,
};

struct vle_split_row
{
  unsigned type;
  vle_part part;
  bool form_a;
  bool small_data;                      // relative to a small-data base
};

constexpr vle_split_row vle_split_rows[] = {
  {R_PPC_VLE_LO16A, VLE_LOW, true, false},
  {R_PPC_VLE_LO16D, VLE_LOW, false, false},
  {R_PPC_VLE_HI16A, VLE_HIGH, true, false},
  {R_PPC_VLE_HI16D, VLE_HIGH, false, false},
  {R_PPC_VLE_HA16A, VLE_HIGH_ADJUSTED, true, false},
  {R_PPC_VLE_HA16D, VLE_HIGH_ADJUSTED, false, false},
  {R_PPC_VLE_SDAREL_LO16A, VLE_LOW, true, true},
  {R_PPC_VLE_SDAREL_LO16D, VLE_LOW, false, true},
  {R_PPC_VLE_SDAREL_HI16A, VLE_HIGH, true, true},
  {R_PPC_VLE_SDAREL_HI16D, VLE_HIGH, false, true},
  {R_PPC_VLE_SDAREL_HA16A, VLE_HIGH_ADJUSTED, true, true},
  {R_PPC_VLE_SDAREL_HA16D, VLE_HIGH_ADJUSTED, false, true},
};

const vle_split_row *
vle_split_row_of (unsigned type)
{
  for (const vle_split_row &row : vle_split_rows)
    if (row.type == type)
      return &row;
  return nullptr;
}

oxel_vma
vle_part_of (oxel_vma v, vle_part part)
{
  switch (part)
    {
    case VLE_LOW: return v & 0xffff;
    case VLE_HIGH: return (v >> 16) & 0xffff;
    case VLE_HIGH_ADJUSTED: return ppc_ha (v);
    }
  return v;
}
}

// ---------------------------------------------------------------------------
// Small helpers.

uint32_t
ppc32_section_rewriter::get32 (uint64_t offset) const
{
  return (uint32_t) input->vector->data_get32 (contents + offset);
}

void
ppc32_section_rewriter::put32 (uint32_t value, uint64_t offset)
{
  input->vector->data_put32 (value, contents + offset);
}

void
ppc32_section_rewriter::fail (int error)
{
  oxel_set_error ((oxel_error_type) error);
  *ok = 0;
}

void
ppc32_section_rewriter::empty (Elf_Internal_Rela *rel)
{
  rel->r_info = elf::r_info (0, R_PPC_NONE);
  rel->r_addend = 0;
  emptied.push_back ((uint32_t) (rel - relocs));
}

void
ppc32_section_rewriter::retype (ppc32_rewrite_site &site, unsigned type)
{
  site.rel->r_info = elf::r_info (elf::r_sym (site.rel->r_info), type);
  site.type = type;
}

uint8_t
ppc32_section_rewriter::mask_of (const ppc32_rewrite_site &site) const
{
  if (site.h != nullptr)
    return site.h->elf.target_mask;
  uint8_t *masks = ppc_elf_local_access_masks (input);
  return masks != nullptr && site.index < local_count ? masks[site.index] : 0;
}

// Whether REL is a branch to __tls_get_addr.
bool
ppc32_section_rewriter::calls_tls_get_addr (const Elf_Internal_Rela *rel) const
{
  if (!ppc32_traits (elf::r_type (rel->r_info)).has (PPC32_RF_ANY_BRANCH) || table->tls_get_addr == nullptr)
    return false;
  uint64_t index = elf::r_sym (rel->r_info);
  elf_object_data *data = oxel_elf_object_data (input);
  uint64_t symbol_count = data->symtab_header.sh_size / elf::symbol_bytes;
  if (index < local_count || index >= symbol_count || data->symbol_hash_entries == nullptr)
    return false;
  elf_link_hash_entry *e = data->symbol_hash_entries[index - local_count];
  if (e == nullptr)
    return false;
  elf_link_hash_entry *f = elf_follow_links (info, e);
  return ppc_elf_entry (f != nullptr ? f : e) == table->tls_get_addr;
}

// A local symbol of this section, the reference point of an LD access
// turned LE: its index and address, or 0 when there is none.
uint64_t
ppc32_section_rewriter::section_symbol (oxel_vma *address) const
{
  *address = 0;
  if (locals == nullptr || local_sections == nullptr)
    return 0;
  for (uint64_t j = 1; j < local_count; j++)
    if (local_sections[j] == section)
      {
        *address = ppc_output_address_of (section) + locals[j].st_value;
        return j;
      }
  return 0;
}

oxel_vma
ppc32_section_rewriter::base_address (const char *name, bool *defined) const
{
  oxel_link_hash_entry *found = oxel_link_hash_lookup (info->link_table, name, false, false, true);
  elf_link_hash_entry *e = found != nullptr ? elf_entry (found) : nullptr;
  *defined = e != nullptr && elf_entry_is_defined (e);
  return *defined ? e->base.u.defined.value + ppc_output_address_of (e->base.u.defined.section) : 0;
}

// ---------------------------------------------------------------------------
// TLS.

ppc32_rewrite_step
ppc32_section_rewriter::tls (ppc32_rewrite_site &site)
{
  Elf_Internal_Rela *rel = site.rel;
  uint8_t m = mask_of (site);
  bool tls_access = (m & TLS_MASK_ANY) != 0;
  Elf_Internal_Rela *next = site.i + 1 < count ? &relocs[site.i + 1] : nullptr;
  uint64_t at = rel->r_offset & ~uint64_t (3);
  switch (ppc32_traits (site.type).tls)
    {
    case PPC32_TLS_MARK:
      if (tls_access && (m & TLS_MASK_TPREL) == 0 && fits (rel->r_offset, 4))
        {
          // IE to LE: the add or indexed access of r2 takes its D-form.
          uint32_t insn = get32 (rel->r_offset);
          uint32_t dform = _oxel_elf_ppc_at_tls_to_dform (insn, 2);
          if (dform == 0)
            {
              _oxel_report_error ("%pB(%pA+%#lx): error: %s with unexpected instruction %#x", input, section,
                                  (unsigned long) rel->r_offset, "R_PPC_TLS", insn);
              fail (OXEL_ERROR_INVALID_VALUE);
              return ppc32_rewrite_step::done;
            }
          put32 (dform, rel->r_offset);
          rel->r_offset += d;
          retype (site, R_PPC_TPREL16_LO);
        }
      break;

    case PPC32_TLS_GD_ARG:
    case PPC32_TLS_LD_ARG:
      {
        bool gd = ppc32_traits (site.type).tls == PPC32_TLS_GD_ARG;
        if (!tls_access || (m & (gd ? TLS_MASK_GD : TLS_MASK_LD)) != 0 || !fits (at, 4))
          break;
        // Without markers the call is the next relocation.
        Elf_Internal_Rela *call = nullptr;
        bool unmarked = section->format_data != nullptr && ppc_elf_section_data_of (section)->unmarked_tls_call;
        if (unmarked && next != nullptr && calls_tls_get_addr (next)
            && fits (next->r_offset & ~uint64_t (3), 4))
          call = next;
        uint32_t insn = get32 (at);
        if (gd && (m & TLS_MASK_GD_TO_IE) != 0)
          {
            // GD to IE: load the TPREL word, add the thread pointer.
            if (call != nullptr)
              {
                put32 (ADD_3_3_2, call->r_offset & ~uint64_t (3));
                empty (call);
              }
            put32 ((insn & 0x3ff0000) | LWZ, at);
            retype (site, site.type == R_PPC_GOT_TLSGD16 ? R_PPC_GOT_TPREL16 : R_PPC_GOT_TPREL16_LO);
            break;
          }
        // To LE: the offset from the thread pointer.
        put32 ((insn & 0x3e00000) | ADDIS_RT_2_0, at);
        uint64_t symbol = site.index;
        if (!gd)
          {
            // The module's block, against a symbol of this section.
            oxel_vma address;
            symbol = section_symbol (&address);
            rel->r_addend = tls_base + DTP_OFFSET - address;
          }
        rel->r_info = elf::r_info (symbol, R_PPC_TPREL16_HA);
        site.type = R_PPC_TPREL16_HA;
        if (call != nullptr)
          {
            uint64_t call_at = call->r_offset & ~uint64_t (3);
            call->r_info = elf::r_info (symbol, R_PPC_TPREL16_LO);
            call->r_addend = rel->r_addend;
            call->r_offset = call_at + d;
            put32 (ADDI_3_3_0, call_at);
          }
        if (!gd)
          return ppc32_rewrite_step::again;
        break;
      }

    case PPC32_TLS_GD_HIGH:
    case PPC32_TLS_LD_HIGH:
      {
        bool gd = ppc32_traits (site.type).tls == PPC32_TLS_GD_HIGH;
        if (!tls_access || (m & (gd ? TLS_MASK_GD : TLS_MASK_LD)) != 0)
          break;
        if (gd && (m & TLS_MASK_GD_TO_IE) != 0)
          {
            retype (site, site.type == R_PPC_GOT_TLSGD16_HI ? R_PPC_GOT_TPREL16_HI : R_PPC_GOT_TPREL16_HA);
            break;
          }
        if (!fits (at, 4))
          break;
        put32 (NOP, at);
        empty (rel);
        rel->r_offset = at;
        return ppc32_rewrite_step::done;
      }

    case PPC32_TLS_IE_LOW:
      if (tls_access && (m & TLS_MASK_TPREL) == 0 && fits (at, 4))
        {
          // IE to LE.
          put32 ((get32 (at) & 0x3e00000) | ADDIS_RT_2_0, at);
          retype (site, R_PPC_TPREL16_HA);
        }
      break;

    case PPC32_TLS_GD_CALL:
    case PPC32_TLS_LD_CALL:
      {
        bool gd = ppc32_traits (site.type).tls == PPC32_TLS_GD_CALL;
        if (!tls_access || (m & (gd ? TLS_MASK_GD : TLS_MASK_LD)) != 0 || next == nullptr
            || !fits (rel->r_offset, 4))
          break;
        if (next->r_offset != rel->r_offset)
          {
            // The marker sits on the call it marks.
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
            break;
          }
        if (ppc32_traits (elf::r_type (next->r_info)).has (PPC32_RF_PLT_SEQUENCE))
          {
            put32 (NOP, rel->r_offset);
            empty (next);
            return ppc32_rewrite_step::done;
          }
        empty (next);
        if (gd && (m & TLS_MASK_GD_TO_IE) != 0)
          {
            put32 (ADD_3_3_2, rel->r_offset);
            empty (rel);
            return ppc32_rewrite_step::done;
          }
        put32 (ADDI_3_3_0, rel->r_offset);
        rel->r_offset += d;
        if (gd)
          {
            retype (site, R_PPC_TPREL16_LO);
            break;
          }
        oxel_vma address;
        uint64_t symbol = section_symbol (&address);
        rel->r_info = elf::r_info (symbol, R_PPC_TPREL16_LO);
        rel->r_addend = tls_base + DTP_OFFSET - address;
        return ppc32_rewrite_step::again;
      }

    case PPC32_TLS_IE_HIGH:
      // The low half of a relaxed IE load is the whole LE offset's addis:
      // the high half of the GOT offset, whose GOT word is gone, adds
      // nothing.
      if (tls_access && (m & TLS_MASK_TPREL) == 0 && fits (at, 4))
        {
          put32 (NOP, at);
          empty (rel);
          rel->r_offset = at;
          return ppc32_rewrite_step::done;
        }
      break;

    case PPC32_TLS_NONE: case PPC32_TLS_LE_HA: case PPC32_TLS_LE_HI: case PPC32_TLS_LE_LO:
      break;
    }

  // LE code whose high part is 0 uses r2 directly.
  if (table->tls_optimize && (site.type == R_PPC_TPREL16_HA || site.type == R_PPC_TPREL16_LO))
    {
      at = rel->r_offset & ~uint64_t (3);
      uint64_t value = (uint32_t) (site.S + (oxel_vma) rel->r_addend);
      if (((value + 0x8000) & 0xffffffff) >> 16 == 0 && fits (at, 4))
        {
          if (site.type == R_PPC_TPREL16_HA)
            {
              put32 (NOP, at);
              return ppc32_rewrite_step::done;
            }
          put32 ((get32 (at) & 0xffe0ffff) | 0x20000, at);
        }
    }
  return ppc32_rewrite_step::go_on;
}

void
ppc32_section_rewriter::drop_emptied ()
{
  if (emptied.empty () || (!info->emit_relocs && info->output_kind != OXEL_OUTPUT_RELOCATABLE))
    return;
  std::sort (emptied.begin (), emptied.end ());
  emptied.erase (std::unique (emptied.begin (), emptied.end ()), emptied.end ());
  uint32_t kept = 0;
  size_t next = 0;
  for (uint32_t i = 0; i < count; i++)
    {
      bool gone = next < emptied.size () && emptied[next] == i && relocs[i].r_info == 0;
      if (next < emptied.size () && emptied[next] == i)
        next++;
      if (!gone)
        relocs[kept++] = relocs[i];
    }
  ppc_drop_kept_relocs (section, count - kept, elf::rela_bytes);
}

// ---------------------------------------------------------------------------
// Branch hints, PLT16_HA, inline PLT calls.

ppc32_rewrite_step
ppc32_section_rewriter::branch_hint (ppc32_rewrite_site &site)
{
  const ppc32_reloc_traits &t = ppc32_traits (site.type);
  if (!t.has (PPC32_RF_HINT_TAKEN | PPC32_RF_HINT_NOT_TAKEN) || !fits (site.rel->r_offset, 4))
    return ppc32_rewrite_step::go_on;
  uint32_t insn = get32 (site.rel->r_offset);
  if (t.has (PPC32_RF_HINT_TAKEN))
    insn |= 0x200000;
  else
    insn &= ~uint32_t (0x200000);
  // The y bit means the other way for a branch backwards.
  if ((int32_t) (uint32_t) (site.S + site.A - site.P) < 0)
    insn ^= 0x200000;
  put32 (insn, site.rel->r_offset);
  return ppc32_rewrite_step::go_on;
}

ppc32_rewrite_step
ppc32_section_rewriter::plt16_ha (ppc32_rewrite_site &site)
{
  uint64_t at = site.rel->r_offset & ~uint64_t (3);
  if (site.type != R_PPC_PLT16_HA || !fits (at, 4))
    return ppc32_rewrite_step::go_on;
  uint32_t insn = get32 (at);
  bool addis_with_base = (insn >> 26) == 15 && (insn & 0x1f0000) != 0;
  if (addis_with_base && !pic)
    // Without PIC the PLT word's address is absolute: lis.
    put32 (insn & ~uint32_t (0x1f0000), at);
  else if (!addis_with_base && pic && info->hooks != nullptr && info->hooks->report_error != nullptr)
    {
      ppc_link_error (info, "%X%P: %H: error: %s with unexpected instruction %x\n", input, section,
                      site.rel->r_offset, "R_PPC_PLT16_HA", insn);
      fail (OXEL_ERROR_INVALID_VALUE);
    }
  return ppc32_rewrite_step::go_on;
}

ppc32_rewrite_step
ppc32_section_rewriter::inline_plt (ppc32_rewrite_site &site)
{
  uint64_t at = site.rel->r_offset & ~uint64_t (3);
  if (!fits (at, 4))
    return ppc32_rewrite_step::done;
  if (site.type == R_PPC_PLTCALL)
    {
      // The indirect call becomes a direct one.
      put32 (B | (get32 (at) & 1), at);
      retype (site, R_PPC_REL24);
      return ppc32_rewrite_step::go_on;
    }
  if (site.type == R_PPC_PLT16_HI)
    return ppc32_rewrite_step::unresolved;
  put32 (NOP, at);
  empty (site.rel);
  return ppc32_rewrite_step::done;
}

// ---------------------------------------------------------------------------
// Pic fixups.

ppc32_rewrite_step
ppc32_section_rewriter::pic_fixup (ppc32_rewrite_site &site, bool *as_got)
{
  *as_got = false;
  ppc_elf_link_entry *h = site.h;
  if (h == nullptr || table->link_params->pic_fixup_mode <= 0 || !h->elf.protected_in_shared
      || h->elf.def_by_object || !ppc_entry_marked (h, PPC_MARK_ADDR16_HA)
      || !ppc_entry_marked (h, PPC_MARK_ADDR16_LO)
      || (site.type != R_PPC_ADDR16_LO && site.type != R_PPC_ADDR16_HA))
    return ppc32_rewrite_step::go_on;
  Elf_Internal_Rela *rel = site.rel;
  uint64_t at = rel->r_offset & ~uint64_t (3);
  if (!fits (at, 4))
    return ppc32_rewrite_step::go_on;
  uint32_t insn = get32 (at);
  auto unexpected = [&] {
    _oxel_report_error ("%pB(%pA+%#lx): error: %s with unexpected instruction %#x", input, section,
                        (unsigned long) rel->r_offset, name_of (site.type), insn);
    fail (OXEL_ERROR_INVALID_VALUE);
  };

  if (site.type == R_PPC_ADDR16_LO)
    {
      // The displacement off the address the stub loaded.
      unsigned op = insn >> 26;
      bool dform = op == 14 || (op >= 32 && op <= 54 && (op % 2 == 0 || op == 47)) || (op == 58 && (insn & 3) != 1)
                   || (op == 62 && ((insn & 3) == 0 || (insn & 3) == 3));
      if (!dform)
        unexpected ();
      site.S = 0;
      site.A = 0;
      site.sec = nullptr;
      return ppc32_rewrite_step::install;
    }

  if ((insn & 0xfc1f0000) != 0x3c000000)
    {
      unexpected ();
      return ppc32_rewrite_step::done;
    }
  asection *got = table->elf.got_section;
  if (got == nullptr || h->elf.got.offset == ~uint64_t (0) || (h->elf.got.offset & ~uint64_t (1)) >= got->size)
    {
      _oxel_report_error ("%pB(%pA+%#lx): error: %s has no GOT entry for its pic fixup", input, section,
                          (unsigned long) rel->r_offset, site.sym_name);
      fail (OXEL_ERROR_INVALID_VALUE);
      return ppc32_rewrite_step::done;
    }
  // The stub goes in the space relaxation left; its two relocations need
  // the spare one at the end of the array.
  // The space lies at the end of the section as relaxation grew it.
  ppc_elf_section_growth *growth = ppc_elf_growth_of (section);
  uint64_t grown = section->size;
  uint64_t reserved = growth != nullptr ? (uint64_t) growth->workaround_bytes + growth->picfixup_bytes : 0;
  bool room = growth != nullptr && reserved <= grown && picfixup_used + 12 <= growth->picfixup_bytes;
  Elf_Internal_Rela *spare = count != 0 ? &relocs[count - 1] : nullptr;
  bool spare_free = spare != nullptr && site.i + 1 < count && spare->r_info == elf::r_info (0, R_PPC_NONE);
  if (!room || !spare_free)
    {
      _oxel_report_error (room ? "%pB(%pA+%#lx): error: no spare relocation for the pic fixup of %s"
                               : "%pB(%pA+%#lx): error: no space for the pic fixup of %s",
                          input, section, (unsigned long) rel->r_offset, site.sym_name);
      fail (OXEL_ERROR_INVALID_VALUE);
      return ppc32_rewrite_step::done;
    }
  uint64_t stub = grown - reserved + picfixup_used;
  picfixup_used += 12;
  oxel_vma G = ppc_output_address_of (got) + (h->elf.got.offset & ~uint64_t (1));
  uint32_t rt = (insn >> 21) & 31;
  put32 ((insn & 0xffff0000) | (uint32_t) ppc_ha (G), stub);                          // lis rT,G@ha
  put32 (LWZ | rt << 21 | rt << 16 | (uint32_t) (G & 0xffff), stub + 4);          // lwz rT,G@l(rT)
  put32 (B | (uint32_t) ((at + 4 - (stub + 8)) & 0x3fffffc), stub + 8);          // b back
  uint64_t distance = stub - at;
  put32 (B | (uint32_t) (distance & 0x3fffffc), at);
  if (distance > 0x1fffffc || distance % 4 != 0)
    {
      if (info->hooks != nullptr && info->hooks->report_error != nullptr)
        ppc_link_error (info, "%X%H: fixup branch overflow\n", input, section, rel->r_offset);
      *ok = 0;
    }
  // The relocations describe the stub.
  memmove (rel + 2, rel + 1, (size_t) (count - site.i - 2) * sizeof (Elf_Internal_Rela));
  rel->r_info = elf::r_info (0, R_PPC_ADDR16_HA);
  rel->r_offset = stub + d;
  rel->r_addend = (int64_t) G;
  rel[1].r_info = elf::r_info (0, R_PPC_ADDR16_LO);
  rel[1].r_offset = stub + 4 + d;
  rel[1].r_addend = (int64_t) G;
  // The GOT word of the symbol is written as for a GOT16_LO; the stub
  // already holds its address.
  *as_got = true;
  return ppc32_rewrite_step::done;
}

// ---------------------------------------------------------------------------
// Small data.

ppc32_rewrite_step
ppc32_section_rewriter::sda_pointer (ppc32_rewrite_site &site, unsigned area_index)
{
  ppc_elf_linker_section *area = &table->sda_areas[area_index];
  bool defined;
  oxel_vma base = base_address (area->base_name, &defined);
  if (!defined)
    return ppc32_rewrite_step::unresolved;
  ppc_elf_sda_pointer *list = nullptr;
  if (site.h != nullptr)
    {
      if (const elf_entry_extras *extras = _oxel_elf_entry_extras (&table->elf, &site.h->elf))
        list = static_cast<ppc_elf_sda_pointer *> (extras->target_list);
    }
  else if (ppc_elf_data (input)->sda_pointers != nullptr && site.index < local_count)
    list = ppc_elf_data (input)->sda_pointers[site.index];
  ppc_elf_sda_pointer *p = list;
  while (p != nullptr && !(p->area == area && p->addend == (uint64_t) site.A))
    p = p->next;
  asection *words = area->section;
  uint64_t offset = p != nullptr ? p->offset & ~uint64_t (1) : 0;
  if (p == nullptr || words == nullptr || words->contents == nullptr || offset > words->size
      || words->size - offset < 4)
    {
      // The scan made one for each such relocation it saw.
      _oxel_report_error ("%pB(%pA+%#lx): error: %s against %s has no small-data pointer", input, section,
                          (unsigned long) site.rel->r_offset, name_of (site.type), site.sym_name);
      fail (OXEL_ERROR_INVALID_VALUE);
      return ppc32_rewrite_step::done;
    }
  // Written by the first relocation to reach it, in order: beside other
  // sections' relocation it is left alone.
  if ((p->offset & 1) == 0 && !_oxel_speculation_refuses ())
    {
      output->vector->data_put32 (site.S + site.A, words->contents + offset);
      p->offset |= 1;
    }
  site.S = ppc_output_address_of (words) + offset - base;
  site.A = 0;
  site.sec = nullptr;
  return ppc32_rewrite_step::install;
}

ppc32_rewrite_step
ppc32_section_rewriter::sda21 (ppc32_rewrite_site &site)
{
  if (vle_split_row_of (site.type) != nullptr)
    return vle_split (site);
  Elf_Internal_Rela *rel = site.rel;
  if (site.type == R_PPC_EMB_SDA21)
    rel->r_offset &= ~uint64_t (1);
  if (!fits (rel->r_offset, 4))
    {
      _oxel_report_error ("%pB(%pA+%#lx): %s lies outside the section", input, section,
                          (unsigned long) rel->r_offset, name_of (site.type));
      fail (OXEL_ERROR_INVALID_VALUE);
      return ppc32_rewrite_step::done;
    }
  const char *out = output_name (site.sec);
  sda_area area;
  if (!sda_area_of (out, true, &area))
    {
      _oxel_report_error ("%pB: the target (%s) of a %s relocation is in the wrong output section (%s)", input,
                          site.sym_name, name_of (site.type), out != nullptr ? out : "*unknown*");
      fail (OXEL_ERROR_INVALID_VALUE);
      return ppc32_rewrite_step::done;
    }
  if (area.base != nullptr)
    {
      bool defined;
      oxel_vma base = base_address (area.base, &defined);
      if (!defined)
        return ppc32_rewrite_step::unresolved;
      site.A -= base;
    }
  if (site.type == R_PPC_EMB_RELSDA)
    return ppc32_rewrite_step::install;
  uint32_t insn = get32 (rel->r_offset);
  bool vle = site.type == R_PPC_VLE_SDA21 || site.type == R_PPC_VLE_SDA21_LO;
  if (vle && area.reg == 0)
    {
      // No base register: e_li of the value itself.
      uint32_t v = (uint32_t) (site.S + site.A);
      insn = 0x70000000 | (insn & 0x3e00000) | ((v >> 16) & 0xf) << 11 | (v & 0x7ff) | ((v >> 11) & 0x1f) << 16;
      put32 (insn, rel->r_offset);
      if (site.type == R_PPC_VLE_SDA21 && (uint64_t) (int64_t) (int32_t) v + 0x80000 > 0x100000
          && info->hooks != nullptr && info->hooks->reloc_overflow != nullptr && !_oxel_speculation_refuses ())
        info->hooks->reloc_overflow (info, site.h != nullptr ? &site.h->elf.base : nullptr, site.sym_name,
                                     name_of (site.type), site.A, input, section, rel->r_offset);
      return ppc32_rewrite_step::done;
    }
  put32 ((insn & 0xffe0ffff) | area.reg << 16, rel->r_offset);
  return ppc32_rewrite_step::install;
}

// ---------------------------------------------------------------------------
// VLE split fields.

ppc32_rewrite_step
ppc32_section_rewriter::put_split16 (ppc32_rewrite_site &site, uint64_t offset, oxel_vma v, bool form_a)
{
  if (!fits (offset, 4))
    {
      _oxel_report_error ("%pB(%pA+%#lx): %s lies outside the section", input, section, (unsigned long) offset,
                          name_of (site.type));
      fail (OXEL_ERROR_INVALID_VALUE);
      return ppc32_rewrite_step::done;
    }
  uint32_t insn = get32 (offset);
  uint32_t c = insn & 0xfc00f800;
  bool insn_a = c == 0x7000d000 || (insn & 0xfc00f000) == 0x7000c000 || (insn & 0xfc00f000) == 0x7000e000;
  bool insn_d = (insn & 0xfc00e800) == 0x70008800 || c == 0x70009000 || (insn & 0xfc00e000) == 0x7000a000;
  if ((form_a && insn_d) || (!form_a && insn_a))
    {
      if (ppc_elf_params_of (table).vle_form_fixup)
        form_a = insn_a;
      else
        {
          // The message names the form the instruction has.
          _oxel_report_error ("%pB(%pA+0x%lx): expected 16%c style relocation on 0x%08x insn", input, section,
                              (unsigned long) offset, form_a ? 'D' : 'A', c);
          fail (OXEL_ERROR_INVALID_VALUE);
        }
    }
  if (form_a)
    {
      insn = (insn & ~uint32_t (0x1f07ff)) | (uint32_t) ((v >> 11) & 0x1f) << 16 | (uint32_t) (v & 0x7ff);
      // e_li sign-extends its 20-bit immediate from bits 11-14.
      if ((insn & 0xfc008000) == 0x70000000)
        insn = (insn & ~uint32_t (0x7800)) | ((v & 0x8000) != 0 ? 0x7800 : 0);
    }
  else
    insn = (insn & ~uint32_t (0x3e007ff)) | (uint32_t) ((v >> 11) & 0x1f) << 21 | (uint32_t) (v & 0x7ff);
  put32 (insn, offset);
  return ppc32_rewrite_step::done;
}

ppc32_rewrite_step
ppc32_section_rewriter::vle_split (ppc32_rewrite_site &site)
{
  Elf_Internal_Rela *rel = site.rel;
  if (site.type == R_PPC_VLE_ADDR20)
    {
      if (!fits (rel->r_offset, 4))
        {
          _oxel_report_error ("%pB(%pA+%#lx): %s lies outside the section", input, section,
                              (unsigned long) rel->r_offset, name_of (site.type));
          fail (OXEL_ERROR_INVALID_VALUE);
          return ppc32_rewrite_step::done;
        }
      uint32_t s = (uint32_t) site.S;
      put32 (get32 (rel->r_offset) | ((s >> 16) & 0xf) << 11 | (s & 0x7ff) | ((s >> 11) & 0x1f) << 16,
             rel->r_offset);
      return ppc32_rewrite_step::done;
    }
  const vle_split_row *row = vle_split_row_of (site.type);
  if (row == nullptr)
    return ppc32_rewrite_step::install;
  oxel_vma v = site.S + site.A;
  if (row->small_data)
    {
      const char *out = output_name (site.sec);
      sda_area area;
      if (!sda_area_of (out, false, &area))
        {
          _oxel_report_error ("%pB: the target (%s) of a %s relocation is in the wrong output section (%s)", input,
                              site.sym_name, name_of (site.type), out != nullptr ? out : "*unknown*");
          fail (OXEL_ERROR_INVALID_VALUE);
          return ppc32_rewrite_step::done;
        }
      bool defined;
      oxel_vma base = base_address (area.base, &defined);
      if (!defined)
        return ppc32_rewrite_step::unresolved;
      v -= base;
    }
  return put_split16 (site, rel->r_offset, vle_part_of (v, row->part), row->form_a);
}

// What the PowerPC target decides once the frags are laid out: the padding of
// code-alignment frags, which fixups must stay relocations and which may be
// rebased onto section symbols, storing resolved data values, and turning
// the remaining fixups into relocation entries (RELA: the addend travels in
// the entry).
#include <cstring>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"

namespace
{
using code = oxel_reloc_code_real_type;

// Both ends are included. The callers depend on the order of the relocation enumeration: a code
// inserted between FIRST and LAST joins the group without any change here.
bool
in_range (code c, code first, code last)
{
  return c >= first && c <= last;
}

bool
is_gotoff_or_baserel (code c)
{
  return in_range (c, OXEL_RELOC_16_GOTOFF, OXEL_RELOC_HI16_S_GOTOFF)
         || in_range (c, OXEL_RELOC_16_BASEREL, OXEL_RELOC_HI16_S_BASEREL);
}

bool
is_tls_code (code c)
{
  return in_range (c, OXEL_RELOC_PPC_TLS, OXEL_RELOC_PPC64_TLS_PCREL);
}

// Data relocations whose value only the linker knows.
bool
data_left_to_linker (code c)
{
  // For these codes md_apply_fix clears fx_done even when there is no symbol left, so a relocation
  // entry is produced in every case.
  switch (c)
    {
    case OXEL_RELOC_32_PLT_PCREL:
    case OXEL_RELOC_24_PLT_PCREL:
    case OXEL_RELOC_LO16_PLTOFF:
    case OXEL_RELOC_HI16_PLTOFF:
    case OXEL_RELOC_HI16_S_PLTOFF:
    case OXEL_RELOC_GPREL16:
    case OXEL_RELOC_PPC_TOC16:
    case OXEL_RELOC_PPC_TOC16_LO:
    case OXEL_RELOC_PPC_TOC16_HI:
    case OXEL_RELOC_PPC_B16_BRTAKEN:
    case OXEL_RELOC_PPC_B16_BRNTAKEN:
    case OXEL_RELOC_PPC_COPY:
    case OXEL_RELOC_PPC_GLOB_DAT:
    case OXEL_RELOC_PPC_LOCAL24PC:
    case OXEL_RELOC_PPC_VLE_SDA21_LO:
    case OXEL_RELOC_PPC_VLE_SDAREL_LO16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_HI16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_HA16A:
    case OXEL_RELOC_PPC64_TOC16_LO:
    case OXEL_RELOC_PPC64_TOC16_HI:
    case OXEL_RELOC_PPC64_TOC16_HA:
    case OXEL_RELOC_PPC64_TOC:
    case OXEL_RELOC_PPC_TLS:
    case OXEL_RELOC_PPC_TPREL16_LO:
    case OXEL_RELOC_PPC_TPREL16_HI:
    case OXEL_RELOC_PPC_TPREL16_HA:
    case OXEL_RELOC_PPC_DTPREL16_LO:
    case OXEL_RELOC_PPC_DTPREL16_HI:
    case OXEL_RELOC_PPC_DTPREL16_HA:
    case OXEL_RELOC_PPC64_TLS_PCREL:
      return true;
    default:
      return is_gotoff_or_baserel (c) || in_range (c, OXEL_RELOC_PPC_EMB_NADDR32, OXEL_RELOC_PPC_EMB_RELSDA)
             || in_range (c, OXEL_RELOC_PPC_GOT_TLSGD16, OXEL_RELOC_PPC_GOT_DTPREL16_HA)
             || in_range (c, OXEL_RELOC_PPC64_TPREL16_HIGH, OXEL_RELOC_PPC64_TPREL16_HIGHESTA)
             || in_range (c, OXEL_RELOC_PPC64_DTPREL16_HIGH, OXEL_RELOC_PPC64_DTPREL16_HIGHESTA);
    }
}

// Data relocations whose value is stored as it is when resolved.
bool
data_stored (code c)
{
  // A data code that is missing here, and that md_apply_fix has not dealt with before, is reported
  // as invalid in data.
  switch (c)
    {
    case OXEL_RELOC_64:
    case OXEL_RELOC_32:
    case OXEL_RELOC_16:
    case OXEL_RELOC_8:
    case OXEL_RELOC_64_PCREL:
    case OXEL_RELOC_32_PCREL:
    case OXEL_RELOC_16_PCREL:
    case OXEL_RELOC_RVA:
    case OXEL_RELOC_LO16:
    case OXEL_RELOC_HI16:
    case OXEL_RELOC_HI16_S:
    case OXEL_RELOC_LO16_PCREL:
    case OXEL_RELOC_HI16_PCREL:
    case OXEL_RELOC_HI16_S_PCREL:
    case OXEL_RELOC_PPC64_HIGHER:
    case OXEL_RELOC_PPC64_HIGHER_S:
    case OXEL_RELOC_PPC64_HIGHEST:
    case OXEL_RELOC_PPC64_HIGHEST_S:
    case OXEL_RELOC_PPC64_ADDR16_HIGH:
    case OXEL_RELOC_PPC64_ADDR16_HIGHA:
    case OXEL_RELOC_PPC64_ADDR64_LOCAL:
    case OXEL_RELOC_CTOR:
      return true;
    default:
      return false;
    }
}

// Gives the code to use when the fixup is relative to its own place. Codes without a counterpart
// come back unchanged, including those that are already relative.
code
pcrel_form (code c)
{
  switch (c)
    {
    case OXEL_RELOC_64: return OXEL_RELOC_64_PCREL;
    case OXEL_RELOC_32: return OXEL_RELOC_32_PCREL;
    case OXEL_RELOC_16: return OXEL_RELOC_16_PCREL;
    case OXEL_RELOC_LO16: return OXEL_RELOC_LO16_PCREL;
    case OXEL_RELOC_HI16: return OXEL_RELOC_HI16_PCREL;
    case OXEL_RELOC_HI16_S: return OXEL_RELOC_HI16_S_PCREL;
    case OXEL_RELOC_PPC64_ADDR16_HIGH: return OXEL_RELOC_PPC64_REL16_HIGH;
    case OXEL_RELOC_PPC64_ADDR16_HIGHA: return OXEL_RELOC_PPC64_REL16_HIGHA;
    case OXEL_RELOC_PPC64_HIGHER: return OXEL_RELOC_PPC64_REL16_HIGHER;
    case OXEL_RELOC_PPC64_HIGHER_S: return OXEL_RELOC_PPC64_REL16_HIGHERA;
    case OXEL_RELOC_PPC64_HIGHEST: return OXEL_RELOC_PPC64_REL16_HIGHEST;
    case OXEL_RELOC_PPC64_HIGHEST_S: return OXEL_RELOC_PPC64_REL16_HIGHESTA;
    case OXEL_RELOC_PPC64_ADDR16_HIGHER34: return OXEL_RELOC_PPC64_REL16_HIGHER34;
    case OXEL_RELOC_PPC64_ADDR16_HIGHERA34: return OXEL_RELOC_PPC64_REL16_HIGHERA34;
    case OXEL_RELOC_PPC64_ADDR16_HIGHEST34: return OXEL_RELOC_PPC64_REL16_HIGHEST34;
    case OXEL_RELOC_PPC64_ADDR16_HIGHESTA34: return OXEL_RELOC_PPC64_REL16_HIGHESTA34;
    case OXEL_RELOC_PPC_16DX_HA: return OXEL_RELOC_PPC_REL16DX_HA;
    case OXEL_RELOC_PPC64_D34: return OXEL_RELOC_PPC64_PCREL34;
    case OXEL_RELOC_PPC64_D28: return OXEL_RELOC_PPC64_PCREL28;
    default: return c;
    }
}

// The part of VALUE a 16-bit code stores.
valueT
field_value (code c, valueT value)
{
  // The rounded forms add 0x8000 because the low half is later added as a signed number. For
  // 0x12348000 the plain high half is 0x1234 and the rounded one 0x1235, since 0x12350000 - 0x8000
  // restores the value. The carry can travel further up: 0x1ffff8000 has 1 above bit 32, but 2
  // once rounded.
  switch (c)
    {
    case OXEL_RELOC_LO16:
    case OXEL_RELOC_LO16_PCREL:
    case OXEL_RELOC_PPC64_ADDR16_LO_DS:
    case OXEL_RELOC_PPC_VLE_LO16A:
    case OXEL_RELOC_PPC_VLE_LO16D:
      return value & 0xffff;
    case OXEL_RELOC_HI16:
    case OXEL_RELOC_HI16_PCREL:
    case OXEL_RELOC_PPC_VLE_HI16A:
    case OXEL_RELOC_PPC_VLE_HI16D:
    case OXEL_RELOC_PPC64_ADDR16_HIGH:
      return (value >> 16) & 0xffff;
    case OXEL_RELOC_HI16_S:
    case OXEL_RELOC_HI16_S_PCREL:
    case OXEL_RELOC_PPC_16DX_HA:
    case OXEL_RELOC_PPC_REL16DX_HA:
    case OXEL_RELOC_PPC_VLE_HA16A:
    case OXEL_RELOC_PPC_VLE_HA16D:
    case OXEL_RELOC_PPC64_ADDR16_HIGHA:
      return ((value + 0x8000) >> 16) & 0xffff;
    case OXEL_RELOC_PPC64_HIGHER:
      return (value >> 32) & 0xffff;
    case OXEL_RELOC_PPC64_HIGHER_S:
      return ((value + 0x8000) >> 32) & 0xffff;
    case OXEL_RELOC_PPC64_HIGHEST:
      return (value >> 48) & 0xffff;
    case OXEL_RELOC_PPC64_HIGHEST_S:
      return ((value + 0x8000) >> 48) & 0xffff;
    default:
      return value;
    }
}

bool
is_16bit_part (code c)
{
  // Probes field_value with a number that differs from each of its 16-bit parts. A code that
  // returns it unchanged selects no part, so a case added to field_value is recognised here
  // without a second list.
  return field_value (c, 0x123456789abcdef0ull) != 0x123456789abcdef0ull;
}

// Codes only a data item can carry.
bool
data_only (code c)
{
  switch (c)
    {
    case OXEL_RELOC_64: case OXEL_RELOC_32: case OXEL_RELOC_64_PCREL: case OXEL_RELOC_32_PCREL:
    case OXEL_RELOC_32_PLT_PCREL: case OXEL_RELOC_RVA: case OXEL_RELOC_PPC_COPY: case OXEL_RELOC_PPC_GLOB_DAT:
    case OXEL_RELOC_PPC_EMB_NADDR32: case OXEL_RELOC_PPC64_TOC: case OXEL_RELOC_PPC64_ADDR64_LOCAL:
    case OXEL_RELOC_PPC_DTPMOD: case OXEL_RELOC_PPC_TPREL: case OXEL_RELOC_PPC_DTPREL: case OXEL_RELOC_CTOR:
    case OXEL_RELOC_VTABLE_INHERIT: case OXEL_RELOC_VTABLE_ENTRY:
      return true;
    default:
      return false;
    }
}

// Instruction operands whose value only the linker knows: the field stays 0.
bool
linker_only_operand (code c)
{
  // These are operands for which md_apply_fix insists on a symbol. Codes added here usually belong
  // in ppc_force_relocation as well, which repeats the same ranges.
  switch (c)
    {
    case OXEL_RELOC_LO16_PLTOFF: case OXEL_RELOC_HI16_PLTOFF: case OXEL_RELOC_HI16_S_PLTOFF:
    case OXEL_RELOC_GPREL16: case OXEL_RELOC_PPC_TOC16: case OXEL_RELOC_PPC64_GOT_PCREL34:
    case OXEL_RELOC_PPC64_PLT_PCREL34:
      return true;
    default:
      return is_gotoff_or_baserel (c) || in_range (c, OXEL_RELOC_PPC_EMB_NADDR16, OXEL_RELOC_PPC_EMB_RELSDA)
             || in_range (c, OXEL_RELOC_PPC_VLE_SDA21, OXEL_RELOC_PPC_VLE_SDAREL_HA16D)
             || in_range (c, OXEL_RELOC_PPC64_TOC16_LO, OXEL_RELOC_PPC64_PLTGOT16_HA)
             || in_range (c, OXEL_RELOC_PPC64_GOT16_DS, OXEL_RELOC_PPC64_PLTGOT16_LO_DS);
    }
}

uint64_t
read_number (const char *place, int n)
{
  const auto *p = reinterpret_cast<const unsigned char *> (place);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v |= static_cast<uint64_t> (tessa_run.ppc_options.ppc_big_endian ? p[i] : p[n - 1 - i]) << (8 * (n - 1 - i));
  return v;
}

void
make_thread_local (symbolS *symbol)
{
  // A fixup can come without a symbol, in which case there is nothing to mark.
  if (symbol != nullptr)
    symbol_make_thread_local (symbol);
}

// Sections whose address words -mrelocatable code may hold.
bool
relocatable_allows (segT section)
{
  static const char *const names[] = {".got2", ".dtors", ".ctors", ".fixup", ".gcc_except_table", ".eh_frame",
                                      ".ex_shared"};
  // A section that is not loaded has no addresses to adjust at run time, so it may hold any
  // relocation.
  if ((section->flags & LOAD) == 0)
    return true;
  for (const char *name : names)
    if (strcmp (section->name, name) == 0)
      return true;
  return false;
}
}

void
ppc_store_number (char *place, valueT value, int n)
{
  if (tessa_run.ppc_options.ppc_big_endian)
    number_to_chars_bigendian (place, value, n);
  else
    number_to_chars_littleendian (place, value, n);
}

// The result selects the padding that ppc_fill_alignment writes: 1 for two-byte filler, 2 or 3 for
// a special last word, 0 for plain words. A dialect can have several of these bits set, so the
// order of the tests decides; POWER9, for example, wins over POWER7.
int
ppc_select_nop_kind ()
{
  if ((tessa_run.ppc_options.ppc_dialect & PPC_CPU_VLE) != 0)
    return 1;
  if ((tessa_run.ppc_options.ppc_dialect & (PPC_CPU_POWER9 | PPC_CPU_E500MC)) != 0)
    return 0;
  if ((tessa_run.ppc_options.ppc_dialect & PPC_CPU_POWER7) != 0)
    return 3;
  if ((tessa_run.ppc_options.ppc_dialect & PPC_CPU_POWER6) != 0)
    return 2;
  return 0;
}

// Fills the gap between the fixed part of FRAG and the next frag. Addresses must be final, because
// the size of the gap is computed from them. The pattern in the tail is repeated over the gap, and
// up to two frags are linked in behind FRAG without moving any address.
void
ppc_fill_alignment (segT section, fragS *frag)
{
  offsetT count = static_cast<offsetT> (frag->next->address - (frag->address + frag->fixed_size));
  char *tail = frag->literal + frag->fixed_size;
  // The padding kind is kept in the first byte of the tail, so it has to be read before the
  // pattern overwrites it.
  int kind = static_cast<unsigned char> (tail[0]);
  auto store = [] (char *p, valueT value, int n) { ppc_store_number (p, value, n); };

  if (kind == 1 && count != 0 && count % 2 == 0)
    {
      frag->var_size = 2;
      store (tail, 0x4400, 2);
      return;
    }
  // A gap that whole words cannot fill gets zero bytes instead of instructions. Kind 1 comes this
  // far only with an empty or odd gap.
  if (count == 0 || count % 4 != 0)
    {
      tail[0] = 0;
      return;
    }
  frag->var_size = 4;
  // A long gap is jumped over instead of being executed. With a limit of 4 and a gap of 64 bytes,
  // 64 > 16, so the word stored is 0x48000040, a branch of 64 bytes to the end of the gap. The
  // upper bound keeps the distance within the reach of the branch.
  if (count < 0x2000000 && static_cast<valueT> (count) > 4 * tessa_run.ppc_options.ppc_nop_limit)
    {
      store (tail, 0x48000000 + static_cast<valueT> (count), 4);
      if (count == 4)
        return;
      // The branch stays in this frag; the rest of the gap follows in a
      // plain alignment frag of its own.
      chunk_stack *storage = &seg_info (section)->first_chain->frags;
      fragS *rest = frag_obstack_allocate (storage, 4);
      // The header is copied while FRAG still points at its old successor and already has var_size
      // 4, so the new frag inherits both. It starts right behind the branch and takes over the
      // remaining bytes, 60 in the example above.
      memcpy (rest, frag, FRAG_HEADER_SIZE);
      rest->address = frag->address + static_cast<addressT> (frag->fixed_size) + 4;
      rest->fixed_size = 0;
      rest->kind = fk_align;
      rest->next = frag->next;
      frag->next = rest;
      frag = rest;
      tail = frag->literal;
      count -= 4;
    }
  store (tail, 0x60000000, 4);
  // Kinds 2 and 3 want a different word at the very end of the gap. The others are finished with
  // the plain filler.
  if (kind != 2 && kind != 3)
    return;
  valueT group_ending = kind == 2 ? 0x60210000 : 0x60420000;
  if (count > 4)
    {
      chunk_stack *storage = &seg_info (section)->first_chain->frags;
      fragS *last = frag_obstack_allocate (storage, 4);
      memcpy (last, frag, FRAG_HEADER_SIZE);
      // Places a frag of its own over the last four bytes of the gap. With kind 3 and 12 bytes to
      // fill, FRAG repeats 0x60000000 twice and this one adds 0x60420000. The address must be
      // taken before the new frag is linked in, while FRAG's successor is still the end of the
      // gap.
      last->address = frag->next->address - 4;
      last->fixed_size = 0;
      last->var_offset = 1;
      last->var_size = 4;
      last->kind = fk_fill;
      last->next = frag->next;
      frag->next = last;
      store (last->literal, group_ending, 4);
    }
  else
    store (tail, group_ending, 4);
}

void
ppc_check_insn_alignment (fragS *frag)
{
  // The field is used as a mask of low address bits that must be clear, with 0 meaning no check.
  // With 3, address 6 leaves 2 and is reported as no multiple of 4.
  if (frag->insn_offset != 0 && (frag->address & frag->insn_offset) != 0)
    tessa_error_at (frag->file, frag->line, "instruction address is not a multiple of %d", frag->insn_offset + 1);
}

valueT
ppc_round_section_size (segT, valueT size)
{
  // Sections keep their exact size; no padding is added at the end.
  return size;
}

valueT
ppc_pcrel_base (const fixS *fixup, segT)
{
  // Relative values count from the fixup's own place. md_apply_fix adds the same sum back for
  // fixups that have a symbol, so the two must stay in step.
  return fixup->fx_frag->address + fixup->fx_where;
}

namespace
{
// A branch to a function with a local entry point must keep the function's
// symbol: the linker picks the entry from the symbol's st_other.
bool
branch_to_local_entry (const fixS *fixup, bool predicted_forms)
{
  switch (fixup->fx_reloc)
    {
    case OXEL_RELOC_PPC_B26:
    case OXEL_RELOC_PPC_BA26:
    case OXEL_RELOC_PPC_B16:
    case OXEL_RELOC_PPC_BA16:
    case OXEL_RELOC_PPC64_REL24_NOTOC:
    case OXEL_RELOC_PPC64_REL24_P9NOTOC:
      break;
    case OXEL_RELOC_PPC_B16_BRTAKEN:
    case OXEL_RELOC_PPC_B16_BRNTAKEN:
    case OXEL_RELOC_PPC_BA16_BRTAKEN:
    case OXEL_RELOC_PPC_BA16_BRNTAKEN:
      // ppc_force_relocation passes false since its own switch forces the predicted branches
      // anyway. ppc_fix_adjustable passes true because its switch does not list them.
      if (!predicted_forms)
        return false;
      break;
    default:
      return false;
    }
  // The mask picks the three st_other bits that encode the local entry offset; zero there means
  // that the function has a single entry point.
  return fixup->fx_add_symbol != nullptr && (obj_elf_symbol_other (fixup->fx_add_symbol) & 0xe0) != 0;
}
}

// Returns 1 when the fixup must become a relocation entry even if its value could be computed now.
// Codes with no rule of their own here get the generic decision.
int
ppc_force_relocation (const fixS *fixup)
{
  code c = fixup->fx_reloc;
  if (branch_to_local_entry (fixup, false))
    return 1;
  switch (c)
    {
    case OXEL_RELOC_24_PLT_PCREL:
    case OXEL_RELOC_LO16_PLTOFF:
    case OXEL_RELOC_HI16_PLTOFF:
    case OXEL_RELOC_HI16_S_PLTOFF:
    case OXEL_RELOC_GPREL16:
    case OXEL_RELOC_PPC_TOC16:
    case OXEL_RELOC_PPC_B16_BRTAKEN:
    case OXEL_RELOC_PPC_B16_BRNTAKEN:
    case OXEL_RELOC_PPC_BA16_BRTAKEN:
    case OXEL_RELOC_PPC_BA16_BRNTAKEN:
    case OXEL_RELOC_PPC64_GOT_PCREL34:
    case OXEL_RELOC_PPC64_PLT_PCREL34:
      return 1;
    default:
      break;
    }
  if (is_gotoff_or_baserel (c) || in_range (c, OXEL_RELOC_PPC_EMB_NADDR16, OXEL_RELOC_PPC_EMB_RELSDA)
      || in_range (c, OXEL_RELOC_PPC_VLE_SDA21, OXEL_RELOC_PPC_VLE_SDAREL_HA16D)
      || in_range (c, OXEL_RELOC_PPC64_TOC16_LO, OXEL_RELOC_PPC64_PLTGOT16_HA)
      || in_range (c, OXEL_RELOC_PPC64_GOT16_DS, OXEL_RELOC_PPC64_PLTGOT16_LO_DS) || is_tls_code (c))
    return 1;
  return fixup_default_force_reloc (fixup) ? 1 : 0;
}

// Returns 0 when the entry must keep its own symbol and 1 when a section symbol plus offset will
// do. GOT and PLT slots belong to a symbol, so rebasing such a reference would ask the linker for
// a slot of the wrong one.
int
ppc_fix_adjustable (const fixS *fixup)
{
  code c = fixup->fx_reloc;
  if (branch_to_local_entry (fixup, true))
    return 0;
  switch (c)
    {
    case OXEL_RELOC_16_GOTOFF:
    case OXEL_RELOC_LO16_GOTOFF:
    case OXEL_RELOC_HI16_GOTOFF:
    case OXEL_RELOC_HI16_S_GOTOFF:
    case OXEL_RELOC_64_PLT_PCREL:
    case OXEL_RELOC_32_PLT_PCREL:
    case OXEL_RELOC_24_PLT_PCREL:
    case OXEL_RELOC_64_PLTOFF:
    case OXEL_RELOC_32_PLTOFF:
    case OXEL_RELOC_LO16_PLTOFF:
    case OXEL_RELOC_HI16_PLTOFF:
    case OXEL_RELOC_HI16_S_PLTOFF:
    case OXEL_RELOC_GPREL16:
    case OXEL_RELOC_PPC_VLE_SDAREL_LO16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_HI16A:
    case OXEL_RELOC_PPC_VLE_SDAREL_HA16A:
    case OXEL_RELOC_PPC64_PLTGOT16:
    case OXEL_RELOC_PPC64_PLTGOT16_LO:
    case OXEL_RELOC_PPC64_PLTGOT16_HI:
    case OXEL_RELOC_PPC64_PLTGOT16_HA:
    case OXEL_RELOC_PPC64_GOT16_DS:
    case OXEL_RELOC_PPC64_GOT16_LO_DS:
    case OXEL_RELOC_PPC64_PLT16_LO_DS:
    case OXEL_RELOC_PPC64_PLTGOT16_DS:
    case OXEL_RELOC_PPC64_PLTGOT16_LO_DS:
    case OXEL_RELOC_PPC64_GOT_PCREL34:
    case OXEL_RELOC_PPC64_PLT_PCREL34:
    case OXEL_RELOC_VTABLE_INHERIT:
    case OXEL_RELOC_VTABLE_ENTRY:
      return 0;
    default:
      return is_tls_code (c) ? 0 : 1;
    }
}

// Settles one fixup: picks the final code, writes resolved bits into the frag, and leaves in
// fx_addnumber the addend that ppc_fix_to_reloc uses. fx_done decides between the two outcomes. A
// nonzero fx_operand means an instruction field, zero a data item.
void
md_apply_fix (fixS *fixup, valueT *value_ptr, segT section)
{
  valueT value = *value_ptr;
  // Takes the place out of the value again, because the linker subtracts it when it applies a
  // relative entry. For "sym+8" at 0x100 the value 8 - 0x100 turns back into the addend 8.
  if (fixup->fx_add_symbol != nullptr && fixup->fx_pcrel)
    value += fixup->fx_frag->address + fixup->fx_where;
  // Without a symbol, or with just the absolute section behind it, the value is already complete.
  // Later branches can still clear the flag for codes that always need the linker.
  if (fixup->fx_add_symbol == nullptr
      || (symbol_is_section_symbol (fixup->fx_add_symbol)
          && symbol_section_of (fixup->fx_add_symbol) == tessa_run.layout.absolute_section))
    fixup->fx_done = 1;

  // The code must be converted before it is used below, since the part to store, the checks and
  // the entry all go by the final code.
  if (fixup->fx_pcrel)
    fixup->fx_reloc = pcrel_form (fixup->fx_reloc);
  else if (!fixup->fx_done && fixup->fx_reloc == OXEL_RELOC_PPC_16DX_HA)
    {
      fixup->fx_reloc = OXEL_RELOC_PPC_REL16DX_HA;
      fixup->fx_pcrel = 1;
      value -= 4;
    }
  code c = fixup->fx_reloc;
  valueT field = field_value (c, value);
  // Cutting off the other bits is the purpose of these codes, so a large value is no overflow.
  if (is_16bit_part (c))
    fixup->fx_no_overflow = 1;

  if (fixup->fx_operand != 0)
    {
      const ppc_operand_entry *operand = &ppc_operands[fixup->fx_operand];
      // A signed operand must see the low half as signed: 0x8000 is passed on as -32768, not as
      // 32768.
      if (is_16bit_part (c) && (operand->flags & PPC_OPF_SIGNED) != 0)
        field = static_cast<valueT> (static_cast<int64_t> (static_cast<int16_t> (field)));
      // The error also marks the fixup as done, so that no relocation follows from it.
      if (data_only (c))
        {
          const char *label = oxel_reloc_code_label (c);
          tessa_error_at (fixup->fx_file, fixup->fx_line, "%s unsupported as instruction fixup",
                          label != nullptr ? label : "?");
          fixup->fx_done = 1;
          return;
        }
      bool tls_marker = c == OXEL_RELOC_PPC_TLS || c == OXEL_RELOC_PPC_TLSGD || c == OXEL_RELOC_PPC_TLSLD
                        || c == OXEL_RELOC_PPC64_TLS_PCREL;
      // The instruction field is left at zero and the value travels in the entry. The marker codes
      // merely tag an instruction, so they may lack a symbol and do not turn theirs into a
      // thread-local one.
      if (linker_only_operand (c) || tls_marker || is_tls_code (c))
        {
          if (!tls_marker && fixup->fx_add_symbol == nullptr)
            tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
          if (!tls_marker && is_tls_code (c))
            make_thread_local (fixup->fx_add_symbol);
          field = 0;
        }
      // A zero or unresolved field needs no write, as the bits keep what was assembled. Operands
      // with an insert function are encoded regardless, because for them even zero may need
      // particular bits.
      if ((field != 0 && fixup->fx_done) || operand->insert != nullptr)
        {
          char *where = fixup->fx_frag->literal + fixup->fx_where;
          uint64_t insn;
          // An eight-byte instruction is handled as two words with the first one on top. The word
          // at the lower address comes first in either byte order, so a single eight-byte read
          // would swap the halves on little-endian output.
          if (fixup->fx_size < 4)
            insn = read_number (where, 2);
          else if (fixup->fx_size == 4)
            insn = read_number (where, 4);
          else
            insn = (read_number (where, 4) << 32) | read_number (where + 4, 4);
          insn = ppc_encode_operand (insn, operand, static_cast<int64_t> (field), fixup->fx_dialect, fixup->fx_file,
                                     fixup->fx_line);
          if (fixup->fx_size < 4)
            ppc_store_number (where, insn, 2);
          else if (fixup->fx_size == 4)
            ppc_store_number (where, insn, 4);
          else
            {
              ppc_store_number (where, insn >> 32, 4);
              ppc_store_number (where + 4, insn & 0xffffffffu, 4);
            }
        }
      if (!fixup->fx_done)
        {
          if (fixup->fx_add_symbol == nullptr)
            tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
          // An operand still open at this point without a code has no relocation that could
          // express it. Expression symbols have no useful name to print, hence the separate
          // message.
          if (c == OXEL_RELOC_NONE)
            {
              if (symbol_section_of (fixup->fx_add_symbol) == tessa_run.layout.expr_section)
                tessa_error_at (fixup->fx_file, fixup->fx_line, "unresolved expression that must be resolved");
              else
                tessa_error_at (fixup->fx_file, fixup->fx_line, "unsupported relocation against %s",
                                symbol_name_of (fixup->fx_add_symbol));
              fixup->fx_done = 1;
              return;
            }
        }
    }
  else if (data_left_to_linker (c))
    fixup->fx_done = 0;
  else if (c == OXEL_RELOC_PPC_DTPMOD || c == OXEL_RELOC_PPC_TPREL || c == OXEL_RELOC_PPC_DTPREL)
    make_thread_local (fixup->fx_add_symbol);
  else if (c == OXEL_RELOC_VTABLE_INHERIT)
    {
      symbolS *symbol = fixup->fx_add_symbol;
      // An undefined parent symbol is made weak, so that this bookkeeping entry does not by itself
      // demand a definition at link time.
      if (symbol != nullptr && !symbol_is_defined (symbol) && !symbol_is_weak (symbol))
        symbol_object_sym (symbol)->flags |= SYMBOL_WEAK;
      fixup->fx_done = 0;
    }
  else if (c == OXEL_RELOC_VTABLE_ENTRY)
    fixup->fx_done = 0;
  else if (!data_stored (c))
    {
      const char *label = oxel_reloc_code_label (c);
      tessa_error_at (fixup->fx_file, fixup->fx_line, "relocation `%s' is not valid in data",
                      label != nullptr ? label : "?");
      fixup->fx_done = 1;
      return;
    }
  // Only resolved data is written. An unresolved item needs nothing in the section contents, since
  // its addend goes into the entry.
  if (fixup->fx_operand == 0 && fixup->fx_done && fixup->fx_size != 0)
    ppc_store_number (fixup->fx_frag->literal + fixup->fx_where, field, fixup->fx_size);
  if (tessa_run.ppc_options.ppc_warn_476 && fixup->fx_done && fixup->fx_size == 4 && !fixup->fx_data_warned
      && (section->flags & CODE) != 0
      && (c == OXEL_RELOC_32 || c == OXEL_RELOC_32_PCREL || c == OXEL_RELOC_CTOR))
    tessa_warning_at (fixup->fx_file, fixup->fx_line, "data in executable section");

  // Looks for absolute entries left in sections that -mrelocatable cannot adjust. Items written
  // with "@fixup" carry the CTOR code and pass, provided that the section is writable and holds no
  // code.
  if (tessa_run.ppc_options.ppc_shlib_mode == PPC_SHLIB_RELOCATABLE && !fixup->fx_done && !fixup->fx_pcrel
      && !is_gotoff_or_baserel (c) && !relocatable_allows (section)
      && !(c == OXEL_RELOC_CTOR && (section->flags & (READONLY | CODE)) == 0))
    tessa_error_at (fixup->fx_file, fixup->fx_line, "relocation cannot be done when using -mrelocatable");

  // The whole value is kept, not the 16-bit part, because the linker must add the symbol before it
  // selects the part. A low half taken early would lose the carry.
  fixup->fx_addnumber = value;
  if (!fixup->fx_done)
    {
      fixup->fx_no_overflow = 1;
      // Sets the keep flag on the symbol for 64-bit output when an entry refers to ".TOC." by
      // name. The PPC64_TOC code is exempt, as it means the TOC base by itself.
      if (!tessa_run.ppc_options.ppc_output_32bit && c != OXEL_RELOC_PPC64_TOC && fixup->fx_add_symbol != nullptr
          && strcmp (symbol_name_of (fixup->fx_add_symbol), ".TOC.") == 0)
        symbol_object_sym (fixup->fx_add_symbol)->flags |= SYMBOL_KEEP;
    }
  *value_ptr = value;
}

// Returns a list that ends at the first null entry. The array is shared and overwritten by the
// next call, so the caller must use the entries before converting another fixup.
arelent **
ppc_fix_to_reloc (segT, fixS *fixup)
{
  arelent **entries = tessa_run.ppc_fix_relocs;
  entries[0] = entries[1] = entries[2] = nullptr;
  auto *first = static_cast<arelent *> (notes_calloc (1, sizeof (arelent)));
  auto *cell = static_cast<asymbol **> (notes_calloc (1, sizeof (asymbol *)));
  *cell = symbol_object_sym (fixup->fx_add_symbol);
  first->symbol_slot = cell;
  // The PC-relative TLS marker is recorded one byte into the instruction: at 0x20 the entry gets
  // address 0x21. The odd address sets it apart from the plain marker.
  first->address = fixup->fx_frag->address + fixup->fx_where + (fixup->fx_reloc == OXEL_RELOC_PPC64_TLS_PCREL ? 1 : 0);
  first->howto = oxel_find_howto_by_code (tessa_run.program.tessa_output, fixup->fx_reloc);
  first->addend = fixup->fx_addnumber;
  // Nothing has been put into the list yet, so after the error the caller gets an empty one.
  if (first->howto == nullptr)
    {
      tessa_error_at (fixup->fx_file, fixup->fx_line, "reloc %d not supported by object file format",
                      static_cast<int> (fixup->fx_reloc));
      return entries;
    }
  entries[0] = first;
  // A difference of two symbols takes two entries at the same address, the second one subtracting
  // its symbol.
  if (fixup->fx_sub_symbol != nullptr)
    {
      auto *second = static_cast<arelent *> (notes_calloc (1, sizeof (arelent)));
      auto *sub_cell = static_cast<asymbol **> (notes_calloc (1, sizeof (asymbol *)));
      *sub_cell = symbol_object_sym (fixup->fx_sub_symbol);
      second->symbol_slot = sub_cell;
      second->address = first->address;
      second->addend = first->addend;
      second->howto = oxel_find_howto_by_code (tessa_run.program.tessa_output, OXEL_RELOC_PPC_NEG);
      if (second->howto == nullptr)
        {
          report_unresolved_difference (fixup);
          // The first entry is withdrawn as well; by itself it would stand for the first symbol
          // without the subtraction.
          entries[0] = nullptr;
          return entries;
        }
      entries[1] = second;
    }
  return entries;
}

// Branches and operands are never sized by relaxation on this target, so arriving here means that
// a frag of the wrong kind was made.
int
md_estimate_size_before_relax (fragS *, segT)
{
  tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// The counterpart for the conversion step: with no frags to relax there are none to convert, and a
// call is an internal error.
void
md_convert_frag (oxel *, segT, fragS *)
{
  tessa_internal_error (__FILE__, __LINE__, __PRETTY_FUNCTION__);
}

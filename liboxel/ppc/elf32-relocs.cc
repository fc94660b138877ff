// Relocation descriptions of the 32-bit PowerPC ELF ABI (System V and
// embedded), shared by the four 32-bit PowerPC vectors.
//
// The 32-bit ABI splits addresses over addis/addi pairs like the 64-bit one
// (_HI, _HA with its 0x8000 adjustment, _LO) and branches carry 24- or 14-
// bit word displacements. Small data is reached through r13 (".sdata",
// _SDA_BASE_) and, in the embedded ABI, through r2 (".sdata2",
// _SDA2_BASE_); the EMB types and the SDA21 forms pick the base register by
// the section the symbol lies in. VLE code (the variable-length encoding of
// embedded cores) scatters its immediates over split fields: the A forms put
// 5 bits at bit 16 and 11 bits at bit 0, the D forms 5 bits at bit 21 and 11
// at bit 0. addpcis (the DX forms) scatters its 16 bits over three fields.
//
// The rows are the one source of names, sizes and masks for the dumper, the
// assembler and the linker. The generic relocation code applies the plain
// types itself; GOT, PLT, TLS, small-data, embedded and VLE split-field types
// need the ELF linker's own pass and refuse the generic path.
#include "ppc/ppc-elf.h"

#include <array>

namespace
{
// Lets a table row name its special function with one short word; special_of turns it into the
// pointer. The choice decides what the generic relocation code may do with the type by itself.
enum special_kind
{
  // For types whose value goes into the field by plain shift and mask, and for markers with an
  // empty mask.
  generic_special,
  none,
  // For the high-adjusted types the generic path can finish. Other _HA types, such as GOT16_HA,
  // are marked unhandled instead, because their value depends on what the ELF linker lays out.
  ha,
  unhandled,
};

// Function addresses are constant expressions, so this can run while the constexpr table below is
// being built.
constexpr oxel_reloc_special
special_of (special_kind kind)
{
  switch (kind)
    {
    case generic_special:
      return oxel_elf_default_reloc_special;
    // A null pointer means there is no function to call, which differs from the default one. Only
    // the two GNU_VT rows use it; they have size 0 and mask 0 and patch nothing.
    case none:
      return nullptr;
    case ha:
      return ppc_elf_ha_adjust_reloc;
    case unhandled:
      return ppc_elf_refuse_reloc;
    }
  // Reached only with a value outside the enumerators, since each of the four returns above.
  return nullptr;
}

// The size is in bytes, bits is the width of the value and shift is how far it moves right before
// it is masked in. ADDR16_HI has size 2, 16 bits and shift 16, so 0x12345678 stores 0x1234.
// Instruction bits outside the mask survive: ADDR24's 0x3fffffc leaves the opcode and the two
// lowest bits alone.
constexpr reloc_howto_type
row (unsigned type, const char *name, unsigned size, unsigned bits, unsigned shift, complain_overflow rule,
     bool pc_relative, uint64_t mask, special_kind special)
{
  return ppc_howto_row (type, name, size, bits, shift, rule, pc_relative, mask, special_of (special));
}

using namespace ppc_row_names;
// This is 0x1f0000 | 0x7ff, five bits and eleven, which make up the 16 bits its rows declare.
// Because the field has a gap, a plain shift and mask cannot fill it, so these rows are marked
// unhandled.
constexpr uint64_t vle_a = 0x1f07ff;
// This is 0x3e00000 | 0x7ff: the same eleven low bits, with the upper five placed five bits higher
// than in the A form. Swapping the two masks would overwrite a register field of the instruction.
constexpr uint64_t vle_d = 0x3e007ff;
// Shared with the other PowerPC code through ppc_addpcis_fields, so that the mask and the
// scattering of the value agree.
constexpr uint64_t dx_mask = ppc_addpcis_fields;

// Makes the enumerator and its text from one word, so they cannot drift apart: R (ADDR32, ...)
// becomes row (R_PPC_ADDR32, "R_PPC_ADDR32", ...). Pasting also allows a name that starts with a
// digit, as 16DX_HA does.
#define R(name, ...) row (R_PPC_##name, "R_PPC_" #name, __VA_ARGS__)
}

// In the order the ABI documents them, which is the order of the lookup
// by name.
constexpr std::array<reloc_howto_type, PPC32_RELOC_ROWS> oxel_ppc32_reloc_descriptions = {{
  R (NONE, 0, 0, 0, no_check, false, 0x0, generic_special),
  R (ADDR32, 4, 32, 0, no_check, false, 0xffffffff, generic_special),
  R (ADDR24, 4, 26, 0, signed_check, false, 0x3fffffc, generic_special),
  R (ADDR16, 2, 16, 0, bitfield, false, 0xffff, generic_special),
  R (ADDR16_LO, 2, 16, 0, no_check, false, 0xffff, generic_special),
  R (ADDR16_HI, 2, 16, 16, no_check, false, 0xffff, generic_special),
  R (ADDR16_HA, 2, 16, 16, no_check, false, 0xffff, ha),
  R (ADDR14, 4, 16, 0, signed_check, false, 0xfffc, generic_special),
  R (ADDR14_BRTAKEN, 4, 16, 0, signed_check, false, 0xfffc, generic_special),
  R (ADDR14_BRNTAKEN, 4, 16, 0, signed_check, false, 0xfffc, generic_special),
  R (REL24, 4, 26, 0, signed_check, true, 0x3fffffc, generic_special),
  R (REL14, 4, 16, 0, signed_check, true, 0xfffc, generic_special),
  R (REL14_BRTAKEN, 4, 16, 0, signed_check, true, 0xfffc, generic_special),
  R (REL14_BRNTAKEN, 4, 16, 0, signed_check, true, 0xfffc, generic_special),
  R (GOT16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (GOT16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (GOT16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (PLTREL24, 4, 26, 0, signed_check, true, 0x3fffffc, unhandled),
  R (COPY, 4, 32, 0, no_check, false, 0x0, unhandled),
  R (GLOB_DAT, 4, 32, 0, no_check, false, 0xffffffff, unhandled),
  R (JMP_SLOT, 4, 32, 0, no_check, false, 0x0, unhandled),
  R (RELATIVE, 4, 32, 0, no_check, false, 0xffffffff, generic_special),
  R (LOCAL24PC, 4, 26, 0, signed_check, true, 0x3fffffc, generic_special),
  R (UADDR32, 4, 32, 0, no_check, false, 0xffffffff, generic_special),
  R (UADDR16, 2, 16, 0, bitfield, false, 0xffff, generic_special),
  R (REL32, 4, 32, 0, no_check, true, 0xffffffff, generic_special),
  R (PLT32, 4, 32, 0, no_check, false, 0x0, unhandled),
  R (PLTREL32, 4, 32, 0, no_check, true, 0x0, unhandled),
  R (PLT16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (PLT16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (PLT16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (SDAREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (SECTOFF, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (SECTOFF_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (SECTOFF_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (SECTOFF_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (TLS, 4, 32, 0, no_check, false, 0x0, generic_special),
  R (TLSGD, 4, 32, 0, no_check, false, 0x0, generic_special),
  R (TLSLD, 4, 32, 0, no_check, false, 0x0, generic_special),
  R (PLTSEQ, 4, 32, 0, no_check, false, 0x0, generic_special),
  R (PLTCALL, 4, 32, 0, no_check, false, 0x0, generic_special),
  R (DTPMOD32, 4, 32, 0, no_check, false, 0xffffffff, unhandled),
  R (DTPREL32, 4, 32, 0, no_check, false, 0xffffffff, unhandled),
  R (DTPREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (DTPREL16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (DTPREL16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (DTPREL16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (TPREL32, 4, 32, 0, no_check, false, 0xffffffff, unhandled),
  R (TPREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (TPREL16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (TPREL16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (TPREL16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_TLSGD16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (GOT_TLSGD16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (GOT_TLSGD16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_TLSGD16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_TLSLD16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (GOT_TLSLD16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (GOT_TLSLD16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_TLSLD16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_DTPREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (GOT_DTPREL16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (GOT_DTPREL16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_DTPREL16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_TPREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (GOT_TPREL16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (GOT_TPREL16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (GOT_TPREL16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (EMB_NADDR32, 4, 32, 0, no_check, false, 0xffffffff, unhandled),
  R (EMB_NADDR16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (EMB_NADDR16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled),
  R (EMB_NADDR16_HI, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (EMB_NADDR16_HA, 2, 16, 16, no_check, false, 0xffff, unhandled),
  R (EMB_SDAI16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (EMB_SDA2I16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (EMB_SDA2REL, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (EMB_SDA21, 4, 16, 0, signed_check, false, 0xffff, unhandled),
  R (EMB_RELSDA, 2, 16, 0, signed_check, false, 0xffff, unhandled),
  R (VLE_REL8, 2, 8, 1, signed_check, true, 0xff, generic_special),
  R (VLE_REL15, 4, 16, 0, signed_check, true, 0xfffe, generic_special),
  R (VLE_REL24, 4, 25, 0, signed_check, true, 0x1fffffe, generic_special),
  R (VLE_LO16A, 4, 16, 0, no_check, false, vle_a, unhandled),
  R (VLE_LO16D, 4, 16, 0, no_check, false, vle_d, unhandled),
  R (VLE_HI16A, 4, 16, 16, no_check, false, vle_a, unhandled),
  R (VLE_HI16D, 4, 16, 16, no_check, false, vle_d, unhandled),
  R (VLE_HA16A, 4, 16, 16, no_check, false, vle_a, unhandled),
  R (VLE_HA16D, 4, 16, 16, no_check, false, vle_d, unhandled),
  R (VLE_SDA21, 4, 16, 0, signed_check, false, 0xffff, unhandled),
  R (VLE_SDA21_LO, 4, 16, 0, no_check, false, 0xffff, unhandled),
  R (VLE_SDAREL_LO16A, 4, 16, 0, no_check, false, vle_a, unhandled),
  R (VLE_SDAREL_LO16D, 4, 16, 0, no_check, false, vle_d, unhandled),
  R (VLE_SDAREL_HI16A, 4, 16, 16, no_check, false, vle_a, unhandled),
  R (VLE_SDAREL_HI16D, 4, 16, 16, no_check, false, vle_d, unhandled),
  R (VLE_SDAREL_HA16A, 4, 16, 16, no_check, false, vle_a, unhandled),
  R (VLE_SDAREL_HA16D, 4, 16, 16, no_check, false, vle_d, unhandled),
  R (VLE_ADDR20, 4, 20, 0, no_check, false, 0x1f7fff, unhandled),
  R (IRELATIVE, 4, 32, 0, no_check, false, 0xffffffff, unhandled),
  R (REL16, 2, 16, 0, signed_check, true, 0xffff, generic_special),
  R (REL16_LO, 2, 16, 0, no_check, true, 0xffff, generic_special),
  R (REL16_HI, 2, 16, 16, no_check, true, 0xffff, generic_special),
  R (REL16_HA, 2, 16, 16, no_check, true, 0xffff, ha),
  R (REL16DX_HA, 4, 16, 16, signed_check, true, dx_mask, ha),
  R (16DX_HA, 4, 16, 16, signed_check, false, dx_mask, ha),
  R (GNU_VTINHERIT, 0, 0, 0, no_check, false, 0x0, none),
  R (GNU_VTENTRY, 0, 0, 0, no_check, false, 0x0, none),
  R (TOC16, 2, 16, 0, signed_check, false, 0xffff, unhandled),
}};
#undef R

namespace
{
// The index built next has one slot per type number, so a type at or above the limit, or one
// described twice, would have no slot of its own.
static_assert (ppc_howto_types_fit_and_differ<PPC32_RELOC_TYPE_LIMIT> (oxel_ppc32_reloc_descriptions));
// Maps a type number to its row, with null for numbers that have no description. The pointers lead
// into the constant table above, so callers share them and must not free them.
constexpr auto howto_index = ppc_make_howto_type_index<PPC32_RELOC_TYPE_LIMIT> (oxel_ppc32_reloc_descriptions);

// Pastes both prefixes, so C (32, ADDR32) becomes {OXEL_RELOC_32, R_PPC_ADDR32}.
#define C(code, type) ppc_code_to_type {OXEL_RELOC_##code, R_PPC_##type}
// For codes named after the type itself: SAME (TOC16) becomes {OXEL_RELOC_PPC_TOC16, R_PPC_TOC16}.
#define SAME(name) C (PPC_##name, name)
// Several codes may lead to one type, so the map cannot be read backwards. Both 32 and CTOR give
// ADDR32, and the PPC64 _DS codes fall back to the plain 16-bit types, because this table
// describes no _DS forms.
constexpr ppc_code_to_type code_map[] = {
  SAME (TOC16),
  SAME (COPY),
  SAME (GLOB_DAT),
  SAME (LOCAL24PC),
  SAME (EMB_NADDR32),
  SAME (EMB_NADDR16),
  SAME (EMB_NADDR16_LO),
  SAME (EMB_NADDR16_HI),
  SAME (EMB_NADDR16_HA),
  SAME (EMB_SDAI16),
  SAME (EMB_SDA2I16),
  SAME (EMB_SDA2REL),
  SAME (EMB_SDA21),
  SAME (EMB_RELSDA),
  SAME (VLE_REL8),
  SAME (VLE_REL15),
  SAME (VLE_REL24),
  SAME (VLE_LO16A),
  SAME (VLE_LO16D),
  SAME (VLE_HI16A),
  SAME (VLE_HI16D),
  SAME (VLE_HA16A),
  SAME (VLE_HA16D),
  SAME (VLE_SDA21),
  SAME (VLE_SDA21_LO),
  SAME (VLE_SDAREL_LO16A),
  SAME (VLE_SDAREL_LO16D),
  SAME (VLE_SDAREL_HI16A),
  SAME (VLE_SDAREL_HI16D),
  SAME (VLE_SDAREL_HA16A),
  SAME (VLE_SDAREL_HA16D),
  SAME (16DX_HA),
  SAME (REL16DX_HA),
  SAME (TLS),
  SAME (TLSGD),
  SAME (TLSLD),
  SAME (TPREL16),
  SAME (TPREL16_LO),
  SAME (TPREL16_HI),
  SAME (TPREL16_HA),
  SAME (DTPREL16),
  SAME (DTPREL16_LO),
  SAME (DTPREL16_HI),
  SAME (DTPREL16_HA),
  SAME (GOT_TLSGD16),
  SAME (GOT_TLSGD16_LO),
  SAME (GOT_TLSGD16_HI),
  SAME (GOT_TLSGD16_HA),
  SAME (GOT_TLSLD16),
  SAME (GOT_TLSLD16_LO),
  SAME (GOT_TLSLD16_HI),
  SAME (GOT_TLSLD16_HA),
  SAME (GOT_TPREL16),
  SAME (GOT_TPREL16_LO),
  SAME (GOT_TPREL16_HI),
  SAME (GOT_TPREL16_HA),
  SAME (GOT_DTPREL16),
  SAME (GOT_DTPREL16_LO),
  SAME (GOT_DTPREL16_HI),
  SAME (GOT_DTPREL16_HA),
  C (NONE, NONE),
  C (32, ADDR32),
  C (CTOR, ADDR32),
  C (16, ADDR16),
  C (PPC64_ADDR16_DS, ADDR16),
  C (LO16, ADDR16_LO),
  C (PPC64_ADDR16_LO_DS, ADDR16_LO),
  C (HI16, ADDR16_HI),
  C (HI16_S, ADDR16_HA),
  C (PPC_BA26, ADDR24),
  C (PPC_BA16, ADDR14),
  C (PPC_BA16_BRTAKEN, ADDR14_BRTAKEN),
  C (PPC_BA16_BRNTAKEN, ADDR14_BRNTAKEN),
  C (PPC_B26, REL24),
  C (PPC_B16, REL14),
  C (PPC_B16_BRTAKEN, REL14_BRTAKEN),
  C (PPC_B16_BRNTAKEN, REL14_BRNTAKEN),
  C (32_PCREL, REL32),
  C (16_PCREL, REL16),
  C (LO16_PCREL, REL16_LO),
  C (HI16_PCREL, REL16_HI),
  C (HI16_S_PCREL, REL16_HA),
  C (16_GOTOFF, GOT16),
  C (PPC64_GOT16_DS, GOT16),
  C (LO16_GOTOFF, GOT16_LO),
  C (PPC64_GOT16_LO_DS, GOT16_LO),
  C (HI16_GOTOFF, GOT16_HI),
  C (HI16_S_GOTOFF, GOT16_HA),
  C (24_PLT_PCREL, PLTREL24),
  C (32_PLT_PCREL, PLTREL32),
  C (32_PLTOFF, PLT32),
  C (LO16_PLTOFF, PLT16_LO),
  C (PPC64_PLT16_LO_DS, PLT16_LO),
  C (HI16_PLTOFF, PLT16_HI),
  C (HI16_S_PLTOFF, PLT16_HA),
  C (GPREL16, SDAREL16),
  C (16_BASEREL, SECTOFF),
  C (PPC64_SECTOFF_DS, SECTOFF),
  C (LO16_BASEREL, SECTOFF_LO),
  C (PPC64_SECTOFF_LO_DS, SECTOFF_LO),
  C (HI16_BASEREL, SECTOFF_HI),
  C (HI16_S_BASEREL, SECTOFF_HA),
  C (PPC64_TOC16_DS, TOC16),
  C (PPC_DTPMOD, DTPMOD32),
  C (PPC_TPREL, TPREL32),
  C (PPC_DTPREL, DTPREL32),
  C (PPC64_TPREL16_DS, TPREL16),
  C (PPC64_TPREL16_LO_DS, TPREL16_LO),
  C (PPC64_DTPREL16_DS, DTPREL16),
  C (PPC64_DTPREL16_LO_DS, DTPREL16_LO),
  C (VTABLE_INHERIT, GNU_VTINHERIT),
  C (VTABLE_ENTRY, GNU_VTENTRY),
  // Types the embedded ABI names but no row describes: asking for them
  // finds nothing.
  C (PPC_EMB_MRKREF, EMB_MRKREF),
  C (PPC_EMB_RELSEC16, EMB_RELSEC16),
  C (PPC_EMB_RELST_LO, EMB_RELST_LO),
  C (PPC_EMB_RELST_HI, EMB_RELST_HI),
  C (PPC_EMB_RELST_HA, EMB_RELST_HA),
  C (PPC_EMB_BIT_FLD, EMB_BIT_FLD),
};
#undef SAME
#undef C
// Catches an entry lost or added by accident. Change the number together with the list.
static_assert (std::size (code_map) == 118);

// Indexed by the generic code, so a lookup needs no search through code_map. A negative entry
// means that the code has no type here.
constexpr ppc_code_index howto_by_code_index = ppc_make_code_index (code_map);
}

// Takes any unsigned value and returns null both for a number past the limit and for one inside it
// that has no row. It reports no error, so that is left to the caller.
const reloc_howto_type *
ppc_howto_for_type (unsigned type)
{
  return type < PPC32_RELOC_TYPE_LIMIT ? howto_index.slot[type] : nullptr;
}

// Fills in only entry->howto; the address, addend and symbol of the entry are not touched. An
// r_info of 0x501, for example, has type 1 and finds the ADDR32 row. On false, the howto is null
// and must not be followed.
bool
ppc_elf_rela_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela)
{
  // ELF32_R_TYPE: the low eight bits of the info word.
  unsigned type = elf32_class::r_type (rela->r_info);
  // There is no range test as in ppc_howto_for_type, because the type cannot exceed 255. This
  // relies on PPC32_RELOC_TYPE_LIMIT covering all eight-bit values.
  entry->howto = howto_index.slot[type];
  if (entry->howto != nullptr)
    return true;
  // Reached for a type number without a row. The message names the file and the type, and the
  // error code set next lets callers find out why the read failed.
  _oxel_report_error ("%pB: unsupported relocation type %#x", file, type);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Works in two steps, from code to type and from type to row, and either one can end in null. The
// file argument is not used, so the answer is the same for each vector sharing this table.
const reloc_howto_type *
ppc_elf_howto_by_code (oxel *, oxel_reloc_code_real_type code)
{
  // The range test keeps a code beyond the end of the index from reading past it. Such a code gets
  // -1 and is then treated like one that has no mapping.
  int type = code < OXEL_RELOC_CODE_COUNT ? howto_by_code_index.type[code] : -1;
  // A mapped type can still give null: PPC_EMB_MRKREF has an entry in code_map but no row, so its
  // slot is empty.
  return type < 0 ? nullptr : howto_index.slot[type];
}

// Searches the descriptions themselves, so a new row can be found by name with no further change.
// The stored names include the R_PPC_ prefix.
const reloc_howto_type *
ppc_elf_howto_by_name (oxel *, const char *name)
{
  return ppc_howto_by_name (oxel_ppc32_reloc_descriptions, name);
}

// Special function of the ha rows, called by the generic relocation code. In a final link it adds
// 0x8000 so that the high half matches a sign-extended low half. For 0x12348765 the low half
// counts as -0x789b, so the high half must be 0x1235: 0x12350000 - 0x789b gives the address back.
// The addend is changed in place, so a second run on the same entry would add 0x8000 again.
oxel_reloc_status_type
ppc_elf_ha_adjust_reloc (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section,
                         oxel *output, char **)
{
  // An output file means the relocation is kept for a later link. The addend must stay as it is,
  // or the adjustment would be made twice, once here and once when the value is finally applied.
  if (output != nullptr)
    {
      // The entry's address was relative to its input section and now has to count from the output
      // section. An entry at 0x20 in a section placed at 0x100 moves to 0x120.
      entry->address += section->offset_in_output;
      return RELOC_OK;
    }

  // The low half is added sign-extended; the high half makes up for it.
  entry->addend += 0x8000;
  // For types such as ADDR16_HA and REL16_HA the adjusted addend is all that was missing.
  // RELOC_CONTINUE hands them back to the generic code, which adds the symbol, shifts right by 16
  // and stores the half word.
  if (entry->howto->howto_type != R_PPC_REL16DX_HA)
    return RELOC_CONTINUE;
  // The addend passed on already contains the 0x8000, so the scattering step must not add it
  // again. This type cannot go back to the generic code, because its 16 bits are spread over three
  // separate fields of the instruction.
  return ppc_scatter_dx_ha (file, entry, symbol, data, section);
}

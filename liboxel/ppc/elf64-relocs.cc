// Relocation descriptions of the 64-bit PowerPC ELF ABI.
//
// Code of the 64-bit ABI reaches its data through r2, the TOC pointer,
// which points 0x8000 bytes into the TOC (".got", ".toc" and friends) so
// that signed 16-bit displacements cover 64 KiB of it. A value too wide for
// one instruction is split over two: the _HI/_HA halves go into an addis,
// the _LO half into the instruction after it. Because that instruction
// sign-extends its 16 bits, the high half of a value whose low half is
// 0x8000 or more must be one larger: the "adjusted" (_HA) forms add 0x8000
// before they shift. The _DS forms feed DS-form instructions (ld, std),
// whose low two bits belong to the opcode, hence their 0xfffc masks.
// ELFv1 calls functions through descriptors in ".opd" (code address, TOC
// pointer, environment); ELFv2 has no descriptors but gives each function a
// local entry point behind the TOC set-up, whose distance st_other records.
// Power10 prefixed instructions (the *34 and *28 types) carry an 18- or
// 12-bit immediate in their prefix word and 16 more bits in the suffix.
//
// The rows below are the only source of names, sizes and masks: the
// dumper prints names from them, and the generic relocation code applies
// them when a file is relocated without the back end's own linker pass
// (relocatable links, copies, debugging sections of a dump). Types that
// only the ELF linker can compute (GOT, PLT, TLS, dynamic) refuse that
// generic path through their special function. The rows also say what
// the linker's passes (the scan, the TLS optimisation, relocation) do with
// each type: its kind picks the handler in each pass, and a new type needs
// its row and, at most, a handler for a new kind.
#include "ppc/ppc-elf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <strings.h>

namespace
{
// The full 64-bit mask marks rows whose field is a whole doubleword, such as ADDR64, so nothing of
// the old contents survives around the value.
constexpr uint64_t all_ones = ~uint64_t (0);
// The mask applies to prefix and suffix joined as one 64-bit number with the prefix in the upper
// half: 0x3ffff keeps 18 bits of the prefix and 0xffff keeps 16 bits of the suffix, 34 in all. The
// gap between them covers the suffix's opcode and register fields, which must survive.
constexpr uint64_t prefix34_mask = 0x3ffff0000ffff;
// The same layout with 12 bits in the prefix, giving 12 + 16 = 28.
constexpr uint64_t prefix28_mask = 0xfff0000ffff;
// The DX form scatters its 16-bit immediate over separate fields of the word, so a value cannot
// simply be shifted into one run of bits; REL16DX_HA therefore ends in ppc_scatter_dx_ha.
constexpr uint64_t dx_mask = ppc_addpcis_fields;

// A row names its special function by one of these kinds, and special_of turns the kind into the
// function pointer while the table is built. A new special function needs an enumerator here and a
// case there.
enum special_kind
{
  generic_special,
  // Stands for a null function pointer, which is not the same as generic_special. The two vtable
  // rows use it; they have no size and no mask.
  none,
  ha,
  branch,
  branch_hint,
  // For types whose value depends on what the ELF linker builds, such as GOT and PLT slots or
  // thread-pointer offsets. The row still supplies name, size and mask for printing.
  unhandled,
  sectoff,
  sectoff_ha,
  toc,
  toc_ha,
  toc64,
  // For immediates split between a prefix and a suffix word. The function behind it inserts the
  // value itself, since one contiguous shift cannot fill both parts.
  prefix,
};

// Usable in constant expressions, so that the whole table can be built by the compiler.
constexpr oxel_reloc_special
special_of (special_kind kind)
{
  switch (kind)
    {
    case generic_special:
      return oxel_elf_default_reloc_special;
    case none:
      return nullptr;
    case ha:
      return ppc64_special_ha;
    case branch:
      return ppc64_special_branch;
    case branch_hint:
      return ppc64_special_branch_hint;
    case unhandled:
      return ppc_elf_refuse_reloc;
    case sectoff:
      return ppc64_special_sectoff;
    case sectoff_ha:
      return ppc64_special_sectoff_ha;
    case toc:
      return ppc64_special_toc;
    case toc_ha:
      return ppc64_special_toc_ha;
    case toc64:
      return ppc64_special_toc64;
    case prefix:
      return ppc64_special_prefix;
    }
  // Reached only with a value that is none of the enumerators, because the switch returns for each
  // of them.
  return nullptr;
}

// Whether a relocation against a symbol the link cannot resolve is passed
// on to the dynamic linker: pc- and TOC-relative fields never are (the
// dynamic linker cannot know the place), thread-pointer offsets only from a
// shared library (they are fixed in an executable), the rest always.
enum dynamic_need : uint8_t
{
  // Also the answer for types without a row, see ppc64_reloc_needs_dynamic. Branches and the
  // 16-bit and 34-bit pc-relative rows carry it too, so pc_relative in a row does not by itself
  // imply never.
  always,
  // Carried by REL30, REL32, REL64 and the six TOC16 forms. The TOC row, which stores the TOC
  // pointer itself as a doubleword, is not among them.
  never,
  // Carried by the rows that hold a thread-pointer offset directly, including TPREL34 and TPREL64.
  // The GOT_TPREL rows refer to a GOT slot instead and carry always.
  if_shared,
};

// A row of the table: the description every reader shares and the columns
// only the back end reads.
struct reloc_row
{
  // Copied into oxel_ppc64_reloc_descriptions at the same index as the row, which is what lets a
  // description lead back to its row.
  reloc_howto_type howto;
  // Stays in this table and is read through the row's index by ppc64_reloc_needs_dynamic.
  dynamic_need dynamic;
  // Copied by traits_of into an array indexed by type number, so the linker's passes need no
  // search for it.
  ppc64_reloc_traits link;
};

// Assembles one row from the columns as the R macro passes them. Parameters are positional and
// several neighbours share the type unsigned, so swapping size, bits or shift would still compile.
constexpr reloc_row
row (unsigned type, const char *name, unsigned size, unsigned bits, unsigned shift, complain_overflow rule,
     bool pc_relative, uint64_t mask, special_kind special, dynamic_need dynamic, ppc64_reloc_traits link)
{
  return {ppc_howto_row (type, name, size, bits, shift, rule, pc_relative, mask, special_of (special)), dynamic,
          link};
}

// Packs the linker's columns in the order kind, TLS form, GOT slot, shortening, flags. The first
// four have distinct enumeration types, so the compiler rejects them in the wrong order.
constexpr ppc64_reloc_traits
link (ppc64_reloc_kind kind, ppc64_tls_form tls, ppc64_got_access got, ppc64_shortening shortening, uint32_t flags)
{
  return {kind, tls, got, shortening, flags};
}

using namespace ppc_row_names;

// The link columns under the short names the rows use.
constexpr ppc64_reloc_kind k_marker = PPC64_RK_MARKER, k_vtable_parent = PPC64_RK_VTABLE_PARENT,
                           k_vtable_slot = PPC64_RK_VTABLE_SLOT, k_toc_save = PPC64_RK_TOC_SAVE,
                           k_global_entry = PPC64_RK_GLOBAL_ENTRY, k_call = PPC64_RK_CALL,
                           k_abs_branch = PPC64_RK_ABS_BRANCH, k_got = PPC64_RK_GOT, k_plt = PPC64_RK_PLT,
                           k_plt_seq = PPC64_RK_PLT_SEQ, k_sectoff = PPC64_RK_SECTOFF,
                           k_addr64_local = PPC64_RK_ADDR64_LOCAL, k_toc_relative = PPC64_RK_TOC_RELATIVE,
                           k_toc_base = PPC64_RK_TOC_BASE, k_dtpmod = PPC64_RK_DTPMOD, k_tprel = PPC64_RK_TPREL,
                           k_dtprel = PPC64_RK_DTPREL, k_dynamic_only = PPC64_RK_DYNAMIC_ONLY,
                           k_pc_relative = PPC64_RK_PC_RELATIVE, k_toc_pointer_ha = PPC64_RK_TOC_POINTER_HA,
                           k_address = PPC64_RK_ADDRESS, k_address64 = PPC64_RK_ADDRESS64, k_data = PPC64_RK_DATA,
                           k_plain = PPC64_RK_PLAIN;
// The TLS form tells the TLS optimisation which part of an access sequence a relocation sits on:
// an argument, a high half, a marker or a data word. A row has exactly one form, t_none if it
// takes no part.
constexpr ppc64_tls_form t_none = PPC64_TLS_NONE, t_gd_arg = PPC64_TLS_GD_ARG, t_gd_pcrel = PPC64_TLS_GD_PCREL,
                         t_gd_high = PPC64_TLS_GD_HIGH, t_ld_arg = PPC64_TLS_LD_ARG, t_ld_pcrel = PPC64_TLS_LD_PCREL,
                         t_ld_high = PPC64_TLS_LD_HIGH, t_ie_low = PPC64_TLS_IE_LOW, t_ie_high = PPC64_TLS_IE_HIGH,
                         t_ie_pcrel = PPC64_TLS_IE_PCREL, t_marker_gd = PPC64_TLS_MARKER_GD,
                         t_marker_ld = PPC64_TLS_MARKER_LD, t_marker_tls = PPC64_TLS_MARKER_TLS,
                         t_toc_arg = PPC64_TLS_TOC_ARG, t_toc_ie = PPC64_TLS_TOC_IE,
                         t_word_dtpmod = PPC64_TLS_WORD_DTPMOD, t_word_dtprel = PPC64_TLS_WORD_DTPREL,
                         t_word_tprel = PPC64_TLS_WORD_TPREL, t_tprel_ha = PPC64_TLS_TPREL_HA,
                         t_tprel_high = PPC64_TLS_TPREL_HIGH;
// Which sort of GOT slot a row asks for. Any value but g_none demands the kind k_got, and
// got_slots_agree enforces that both ways.
constexpr ppc64_got_access g_none = PPC64_GOT_NONE, g_address = PPC64_GOT_ADDRESS, g_gd = PPC64_GOT_GD,
                           g_ld = PPC64_GOT_LD, g_tprel = PPC64_GOT_TPREL, g_dtprel = PPC64_GOT_DTPREL;
// The rewrite that may shorten the instruction under a relocation. High and low halves have
// separate names because a two-instruction sequence is rewritten at both places.
constexpr ppc64_shortening s_none = PPC64_SHORTEN_NONE, s_toc_ha = PPC64_SHORTEN_TOC_HA,
                           s_toc_lo = PPC64_SHORTEN_TOC_LO, s_tprel_ha = PPC64_SHORTEN_TPREL_HA,
                           s_tprel_lo = PPC64_SHORTEN_TPREL_LO, s_inline_call = PPC64_SHORTEN_INLINE_CALL,
                           s_pcrel_opt = PPC64_SHORTEN_PCREL_OPT;
// Unlike the columns before it, this one is a set of bits: a row may combine several with | or
// have none and write 0.
constexpr uint32_t f_prefixed = PPC64_RF_PREFIXED, f_may_optimise = PPC64_RF_MAY_OPTIMISE,
                   f_small_model = PPC64_RF_SMALL_MODEL, f_tls = PPC64_RF_TLS, f_loader = PPC64_RF_LOADER,
                   f_ha = PPC64_RF_HA, f_ha_with_section = PPC64_RF_HA_WITH_SECTION,
                   f_ha34_with_section = PPC64_RF_HA34_WITH_SECTION, f_dynamic_data = PPC64_RF_DYNAMIC_DATA,
                   f_branch = PPC64_RF_BRANCH, f_plt_sequence = PPC64_RF_PLT_SEQUENCE, f_tprel16 = PPC64_RF_TPREL16,
                   f_notoc = PPC64_RF_NOTOC, f_short_branch = PPC64_RF_SHORT_BRANCH,
                   f_inline_plt_call = PPC64_RF_INLINE_PLT_CALL, f_hint_taken = PPC64_RF_HINT_TAKEN,
                   f_hint_not_taken = PPC64_RF_HINT_NOT_TAKEN, f_toc_value = PPC64_RF_TOC_VALUE,
                   f_relative_word = PPC64_RF_RELATIVE_WORD;

// One row per type: R (name, size, bits, shift, overflow, pc-relative,
// destination mask, special function, dynamic need,
//   link (kind, TLS form, GOT slot, shortening rewrite, flags)).
#define R(name, ...) row (R_PPC64_##name, "R_PPC64_" #name, __VA_ARGS__)

// The position of a row carries no type number, but it must stay the same in
// oxel_ppc64_reloc_descriptions. To read a row, take ADDR16_HA: 2 bytes, 16 bits, shift 16, mask
// 0xffff. For the value 0x12348000 its special function adds 0x8000, giving 0x12350000, and the
// shift leaves 0x1235; the low half, sign-extended to -0x8000, then brings the sum back to
// 0x12348000. A zero mask, as in TLS or PLTCALL, marks a place in the code without changing bits
// there.
constexpr reloc_row rows[PPC64_RELOC_ROWS] = {
  R (NONE, 0, 0, 0, no_check, false, 0, generic_special, always,
    link (k_marker, t_none, g_none, s_none, f_loader)),
  R (ADDR32, 4, 32, 0, bitfield, false, 0xffffffff, generic_special, always,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR24, 4, 26, 0, bitfield, false, 0x3fffffc, generic_special, always,
    link (k_abs_branch, t_none, g_none, s_none, f_loader | f_dynamic_data | f_branch)),
  R (ADDR16, 2, 16, 0, bitfield, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_LO, 2, 16, 0, no_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_HI, 2, 16, 16, signed_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_HA, 2, 16, 16, signed_check, false, 0xffff, ha, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_ha_with_section | f_dynamic_data)),
  R (ADDR14, 4, 16, 0, signed_check, false, 0xfffc, branch, always,
    link (k_abs_branch, t_none, g_none, s_none, f_loader | f_dynamic_data | f_branch)),
  R (ADDR14_BRTAKEN, 4, 16, 0, signed_check, false, 0xfffc, branch_hint, always,
    link (k_abs_branch, t_none, g_none, s_none, f_loader | f_dynamic_data | f_branch | f_hint_taken)),
  R (ADDR14_BRNTAKEN, 4, 16, 0, signed_check, false, 0xfffc, branch_hint, always,
    link (k_abs_branch, t_none, g_none, s_none, f_loader | f_dynamic_data | f_branch | f_hint_not_taken)),
  R (REL24, 4, 26, 0, signed_check, true, 0x3fffffc, branch, always,
    link (k_call, t_none, g_none, s_none, f_branch)),
  R (REL14, 4, 16, 0, signed_check, true, 0xfffc, branch, always,
    link (k_call, t_none, g_none, s_none, f_branch | f_short_branch)),
  R (REL14_BRTAKEN, 4, 16, 0, signed_check, true, 0xfffc, branch_hint, always,
    link (k_call, t_none, g_none, s_none, f_branch | f_short_branch | f_hint_taken)),
  R (REL14_BRNTAKEN, 4, 16, 0, signed_check, true, 0xfffc, branch_hint, always,
    link (k_call, t_none, g_none, s_none, f_branch | f_short_branch | f_hint_not_taken)),
  R (GOT16, 2, 16, 0, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_none, g_address, s_none, f_small_model | f_toc_value)),
  R (GOT16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, always,
    link (k_got, t_none, g_address, s_toc_lo, f_may_optimise | f_toc_value)),
  R (GOT16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_none, g_address, s_none, f_toc_value)),
  R (GOT16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_none, g_address, s_toc_ha, f_may_optimise | f_ha | f_toc_value)),
  R (COPY, 0, 0, 0, no_check, false, 0, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, f_loader)),
  R (GLOB_DAT, 8, 64, 0, no_check, false, all_ones, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, f_loader)),
  R (JMP_SLOT, 0, 0, 0, no_check, false, 0, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, f_loader)),
  R (RELATIVE, 8, 64, 0, no_check, false, all_ones, generic_special, always,
    link (k_dynamic_only, t_none, g_none, s_none, f_loader)),
  R (UADDR32, 4, 32, 0, bitfield, false, 0xffffffff, generic_special, always,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (UADDR16, 2, 16, 0, bitfield, false, 0xffff, generic_special, always,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (REL32, 4, 32, 0, signed_check, true, 0xffffffff, generic_special, never,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (PLT32, 4, 32, 0, bitfield, false, 0xffffffff, unhandled, always,
    link (k_plt, t_none, g_none, s_none, 0)),
  R (PLTREL32, 4, 32, 0, signed_check, true, 0xffffffff, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (PLT16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, always,
    link (k_plt, t_none, g_none, s_toc_lo, f_may_optimise | f_plt_sequence | f_toc_value)),
  R (PLT16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_plt, t_none, g_none, s_none, f_plt_sequence | f_toc_value)),
  R (PLT16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_plt, t_none, g_none, s_toc_ha, f_may_optimise | f_ha | f_plt_sequence | f_toc_value)),
  R (SECTOFF, 2, 16, 0, signed_check, false, 0xffff, sectoff, always,
    link (k_sectoff, t_none, g_none, s_none, 0)),
  R (SECTOFF_LO, 2, 16, 0, no_check, false, 0xffff, sectoff, always,
    link (k_sectoff, t_none, g_none, s_none, 0)),
  R (SECTOFF_HI, 2, 16, 16, signed_check, false, 0xffff, sectoff, always,
    link (k_sectoff, t_none, g_none, s_none, 0)),
  R (SECTOFF_HA, 2, 16, 16, signed_check, false, 0xffff, sectoff_ha, always,
    link (k_sectoff, t_none, g_none, s_none, f_ha_with_section)),
  R (REL30, 4, 30, 2, no_check, true, 0xfffffffc, generic_special, never,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR64, 8, 64, 0, no_check, false, all_ones, generic_special, always,
    link (k_address64, t_none, g_none, s_none, f_loader | f_dynamic_data | f_relative_word)),
  R (ADDR16_HIGHER, 2, 16, 32, no_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_HIGHERA, 2, 16, 32, no_check, false, 0xffff, ha, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_ha_with_section | f_dynamic_data)),
  R (ADDR16_HIGHEST, 2, 16, 48, no_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_HIGHESTA, 2, 16, 48, no_check, false, 0xffff, ha, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_ha_with_section | f_dynamic_data)),
  R (UADDR64, 8, 64, 0, no_check, false, all_ones, generic_special, always,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (REL64, 8, 64, 0, no_check, true, all_ones, generic_special, never,
    link (k_data, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (PLT64, 8, 64, 0, no_check, false, all_ones, unhandled, always,
    link (k_plt, t_none, g_none, s_none, 0)),
  R (PLTREL64, 8, 64, 0, no_check, true, all_ones, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (TOC16, 2, 16, 0, signed_check, false, 0xffff, toc, never,
    link (k_toc_relative, t_toc_arg, g_none, s_none, f_small_model | f_toc_value)),
  R (TOC16_LO, 2, 16, 0, no_check, false, 0xffff, toc, never,
    link (k_toc_relative, t_toc_arg, g_none, s_toc_lo, f_may_optimise | f_toc_value)),
  R (TOC16_HI, 2, 16, 16, signed_check, false, 0xffff, toc, never,
    link (k_toc_relative, t_none, g_none, s_none, f_toc_value)),
  R (TOC16_HA, 2, 16, 16, signed_check, false, 0xffff, toc_ha, never,
    link (k_toc_relative, t_none, g_none, s_toc_ha, f_may_optimise | f_ha_with_section | f_toc_value)),
  R (TOC, 8, 64, 0, no_check, false, all_ones, toc64, always,
    link (k_toc_base, t_none, g_none, s_none, f_dynamic_data | f_relative_word)),
  R (PLTGOT16, 2, 16, 0, signed_check, false, 0xffff, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (PLTGOT16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (PLTGOT16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (PLTGOT16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, f_ha)),
  R (ADDR16_DS, 2, 16, 0, signed_check, false, 0xfffc, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (GOT16_DS, 2, 16, 0, signed_check, false, 0xfffc, unhandled, always,
    link (k_got, t_none, g_address, s_none, f_small_model | f_toc_value)),
  R (GOT16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, always,
    link (k_got, t_none, g_address, s_toc_lo, f_may_optimise | f_toc_value)),
  R (PLT16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, always,
    link (k_plt, t_none, g_none, s_toc_lo, f_may_optimise | f_plt_sequence | f_toc_value)),
  R (SECTOFF_DS, 2, 16, 0, signed_check, false, 0xfffc, sectoff, always,
    link (k_sectoff, t_none, g_none, s_none, 0)),
  R (SECTOFF_LO_DS, 2, 16, 0, no_check, false, 0xfffc, sectoff, always,
    link (k_sectoff, t_none, g_none, s_none, 0)),
  R (TOC16_DS, 2, 16, 0, signed_check, false, 0xfffc, toc, never,
    link (k_toc_relative, t_toc_ie, g_none, s_none, f_small_model | f_toc_value)),
  R (TOC16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, toc, never,
    link (k_toc_relative, t_toc_ie, g_none, s_toc_lo, f_may_optimise | f_toc_value)),
  R (PLTGOT16_DS, 2, 16, 0, signed_check, false, 0xfffc, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (PLTGOT16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, 0)),
  R (TLS, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_marker, t_marker_tls, g_none, s_none, f_tls)),
  R (DTPMOD64, 8, 64, 0, no_check, false, all_ones, unhandled, always,
    link (k_dtpmod, t_word_dtpmod, g_none, s_none, f_tls | f_loader | f_dynamic_data)),
  R (TPREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_none, g_none, s_none, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_none, g_none, s_tprel_lo, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_ha, g_none, s_tprel_ha, f_tls | f_loader | f_ha_with_section | f_dynamic_data | f_tprel16)),
  R (TPREL64, 8, 64, 0, no_check, false, all_ones, unhandled, if_shared,
    link (k_tprel, t_word_tprel, g_none, s_none, f_tls | f_loader | f_dynamic_data)),
  R (DTPREL16, 2, 16, 0, signed_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls | f_ha_with_section)),
  R (DTPREL64, 8, 64, 0, no_check, false, all_ones, unhandled, always,
    link (k_dtprel, t_word_dtprel, g_none, s_none, f_tls | f_loader | f_dynamic_data)),
  R (GOT_TLSGD16, 2, 16, 0, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_gd_arg, g_gd, s_none, f_small_model | f_tls | f_toc_value)),
  R (GOT_TLSGD16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, always,
    link (k_got, t_gd_arg, g_gd, s_toc_lo, f_may_optimise | f_tls | f_toc_value)),
  R (GOT_TLSGD16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_gd_high, g_gd, s_none, f_tls | f_toc_value)),
  R (GOT_TLSGD16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_gd_high, g_gd, s_toc_ha, f_may_optimise | f_tls | f_ha | f_toc_value)),
  R (GOT_TLSLD16, 2, 16, 0, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_ld_arg, g_ld, s_none, f_small_model | f_tls | f_toc_value)),
  R (GOT_TLSLD16_LO, 2, 16, 0, no_check, false, 0xffff, unhandled, always,
    link (k_got, t_ld_arg, g_ld, s_toc_lo, f_may_optimise | f_tls | f_toc_value)),
  R (GOT_TLSLD16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_ld_high, g_ld, s_none, f_tls | f_toc_value)),
  R (GOT_TLSLD16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_ld_high, g_ld, s_toc_ha, f_may_optimise | f_tls | f_ha | f_toc_value)),
  R (GOT_TPREL16_DS, 2, 16, 0, signed_check, false, 0xfffc, unhandled, always,
    link (k_got, t_ie_low, g_tprel, s_none, f_small_model | f_tls | f_toc_value)),
  R (GOT_TPREL16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, always,
    link (k_got, t_ie_low, g_tprel, s_toc_lo, f_may_optimise | f_tls | f_toc_value)),
  R (GOT_TPREL16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_ie_high, g_tprel, s_none, f_tls | f_toc_value)),
  R (GOT_TPREL16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_ie_high, g_tprel, s_toc_ha, f_may_optimise | f_tls | f_ha | f_toc_value)),
  R (GOT_DTPREL16_DS, 2, 16, 0, signed_check, false, 0xfffc, unhandled, always,
    link (k_got, t_none, g_dtprel, s_none, f_small_model | f_tls | f_toc_value)),
  R (GOT_DTPREL16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, always,
    link (k_got, t_none, g_dtprel, s_toc_lo, f_may_optimise | f_tls | f_toc_value)),
  R (GOT_DTPREL16_HI, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_none, g_dtprel, s_none, f_tls | f_toc_value)),
  R (GOT_DTPREL16_HA, 2, 16, 16, signed_check, false, 0xffff, unhandled, always,
    link (k_got, t_none, g_dtprel, s_toc_ha, f_may_optimise | f_tls | f_ha | f_toc_value)),
  R (TPREL16_DS, 2, 16, 0, signed_check, false, 0xfffc, unhandled, if_shared,
    link (k_tprel, t_none, g_none, s_none, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, if_shared,
    link (k_tprel, t_none, g_none, s_tprel_lo, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_HIGHER, 2, 16, 32, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_HIGHERA, 2, 16, 32, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_ha_with_section | f_dynamic_data | f_tprel16)),
  R (TPREL16_HIGHEST, 2, 16, 48, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_HIGHESTA, 2, 16, 48, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_ha_with_section | f_dynamic_data | f_tprel16)),
  R (DTPREL16_DS, 2, 16, 0, signed_check, false, 0xfffc, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_LO_DS, 2, 16, 0, no_check, false, 0xfffc, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_HIGHER, 2, 16, 32, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_HIGHERA, 2, 16, 32, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls | f_ha_with_section)),
  R (DTPREL16_HIGHEST, 2, 16, 48, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_HIGHESTA, 2, 16, 48, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls | f_ha_with_section)),
  R (TLSGD, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_marker, t_marker_gd, g_none, s_none, 0)),
  R (TLSLD, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_marker, t_marker_ld, g_none, s_none, 0)),
  R (TOCSAVE, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_toc_save, t_none, g_none, s_none, 0)),
  R (ADDR16_HIGH, 2, 16, 16, no_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_dynamic_data)),
  R (ADDR16_HIGHA, 2, 16, 16, no_check, false, 0xffff, ha, always,
    link (k_address, t_none, g_none, s_none, f_loader | f_ha_with_section | f_dynamic_data)),
  R (TPREL16_HIGH, 2, 16, 16, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_dynamic_data | f_tprel16)),
  R (TPREL16_HIGHA, 2, 16, 16, no_check, false, 0xffff, unhandled, if_shared,
    link (k_tprel, t_tprel_high, g_none, s_none, f_tls | f_loader | f_ha_with_section | f_dynamic_data | f_tprel16)),
  R (DTPREL16_HIGH, 2, 16, 16, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls)),
  R (DTPREL16_HIGHA, 2, 16, 16, no_check, false, 0xffff, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_tls | f_ha_with_section)),
  R (REL24_NOTOC, 4, 26, 0, signed_check, true, 0x3fffffc, branch, always,
    link (k_call, t_none, g_none, s_none, f_branch | f_notoc)),
  R (ADDR64_LOCAL, 8, 64, 0, no_check, false, all_ones, generic_special, always,
    link (k_addr64_local, t_none, g_none, s_none, 0)),
  R (ENTRY, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_global_entry, t_none, g_none, s_none, 0)),
  R (PLTSEQ, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_plt_seq, t_none, g_none, s_none, f_plt_sequence)),
  R (PLTCALL, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_call, t_none, g_none, s_inline_call, f_branch | f_inline_plt_call)),
  R (PLTSEQ_NOTOC, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_plt_seq, t_none, g_none, s_none, f_plt_sequence)),
  R (PLTCALL_NOTOC, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_call, t_none, g_none, s_inline_call, f_branch | f_notoc | f_inline_plt_call)),
  R (PCREL_OPT, 4, 32, 0, no_check, false, 0, generic_special, always,
    link (k_marker, t_none, g_none, s_none, 0)),
  R (REL24_P9NOTOC, 4, 26, 0, signed_check, true, 0x3fffffc, branch, always,
    link (k_call, t_none, g_none, s_none, f_branch | f_notoc)),
  R (D34, 8, 34, 0, signed_check, false, prefix34_mask, prefix, always,
    link (k_address, t_none, g_none, s_none, f_prefixed | f_dynamic_data)),
  R (D34_LO, 8, 34, 0, no_check, false, prefix34_mask, prefix, always,
    link (k_address, t_none, g_none, s_none, f_prefixed | f_dynamic_data)),
  R (D34_HI30, 8, 34, 34, no_check, false, prefix34_mask, prefix, always,
    link (k_address, t_none, g_none, s_none, f_prefixed | f_dynamic_data)),
  R (D34_HA30, 8, 34, 34, no_check, false, prefix34_mask, prefix, always,
    link (k_address, t_none, g_none, s_none, f_prefixed | f_ha34_with_section | f_dynamic_data)),
  R (PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, prefix, always,
    link (k_pc_relative, t_none, g_none, s_pcrel_opt, f_prefixed)),
  R (GOT_PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_got, t_none, g_address, s_none, f_prefixed | f_may_optimise)),
  R (PLT_PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_plt, t_none, g_none, s_none, f_prefixed | f_plt_sequence)),
  R (PLT_PCREL34_NOTOC, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_plt, t_none, g_none, s_none, f_prefixed | f_plt_sequence | f_notoc)),
  R (ADDR16_HIGHER34, 2, 16, 34, no_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_dynamic_data)),
  R (ADDR16_HIGHERA34, 2, 16, 34, no_check, false, 0xffff, ha, always,
    link (k_address, t_none, g_none, s_none, f_ha34_with_section | f_dynamic_data)),
  R (ADDR16_HIGHEST34, 2, 16, 50, no_check, false, 0xffff, generic_special, always,
    link (k_address, t_none, g_none, s_none, f_dynamic_data)),
  R (ADDR16_HIGHESTA34, 2, 16, 50, no_check, false, 0xffff, ha, always,
    link (k_address, t_none, g_none, s_none, f_ha34_with_section | f_dynamic_data)),
  R (REL16_HIGHER34, 2, 16, 34, no_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HIGHERA34, 2, 16, 34, no_check, true, 0xffff, ha, always,
    link (k_pc_relative, t_none, g_none, s_none, f_ha34_with_section)),
  R (REL16_HIGHEST34, 2, 16, 50, no_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HIGHESTA34, 2, 16, 50, no_check, true, 0xffff, ha, always,
    link (k_pc_relative, t_none, g_none, s_none, f_ha34_with_section)),
  R (D28, 8, 28, 0, signed_check, false, prefix28_mask, prefix, always,
    link (k_address, t_none, g_none, s_none, f_prefixed | f_dynamic_data)),
  R (PCREL28, 8, 28, 0, signed_check, true, prefix28_mask, prefix, always,
    link (k_pc_relative, t_none, g_none, s_none, f_prefixed)),
  R (TPREL34, 8, 34, 0, signed_check, false, prefix34_mask, unhandled, if_shared,
    link (k_tprel, t_none, g_none, s_none, f_prefixed | f_tls | f_dynamic_data)),
  R (DTPREL34, 8, 34, 0, signed_check, false, prefix34_mask, unhandled, always,
    link (k_dtprel, t_none, g_none, s_none, f_prefixed | f_tls)),
  R (GOT_TLSGD_PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_got, t_gd_pcrel, g_gd, s_none, f_prefixed | f_tls)),
  R (GOT_TLSLD_PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_got, t_ld_pcrel, g_ld, s_none, f_prefixed | f_tls)),
  R (GOT_TPREL_PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_got, t_ie_pcrel, g_tprel, s_none, f_prefixed | f_tls)),
  R (GOT_DTPREL_PCREL34, 8, 34, 0, signed_check, true, prefix34_mask, unhandled, always,
    link (k_got, t_none, g_dtprel, s_none, f_prefixed | f_tls)),
  R (16DX_HA, 4, 16, 16, signed_check, false, dx_mask, ha, always,
    link (k_plain, t_none, g_none, s_none, 0)),
  R (REL16_HIGH, 2, 16, 16, no_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HIGHA, 2, 16, 16, no_check, true, 0xffff, ha, always,
    link (k_pc_relative, t_none, g_none, s_none, f_ha_with_section)),
  R (REL16_HIGHER, 2, 16, 32, no_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HIGHERA, 2, 16, 32, no_check, true, 0xffff, ha, always,
    link (k_pc_relative, t_none, g_none, s_none, f_ha_with_section)),
  R (REL16_HIGHEST, 2, 16, 48, no_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HIGHESTA, 2, 16, 48, no_check, true, 0xffff, ha, always,
    link (k_pc_relative, t_none, g_none, s_none, f_ha_with_section)),
  R (REL16DX_HA, 4, 16, 16, signed_check, true, dx_mask, ha, always,
    link (k_pc_relative, t_none, g_none, s_none, f_ha_with_section)),
  R (JMP_IREL, 0, 0, 0, no_check, false, 0, unhandled, always,
    link (k_dynamic_only, t_none, g_none, s_none, f_loader)),
  R (IRELATIVE, 8, 64, 0, no_check, false, all_ones, generic_special, always,
    link (k_plain, t_none, g_none, s_none, f_loader)),
  R (REL16, 2, 16, 0, signed_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_LO, 2, 16, 0, no_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HI, 2, 16, 16, signed_check, true, 0xffff, generic_special, always,
    link (k_pc_relative, t_none, g_none, s_none, 0)),
  R (REL16_HA, 2, 16, 16, signed_check, true, 0xffff, ha, always,
    link (k_toc_pointer_ha, t_none, g_none, s_none, f_ha_with_section)),
  R (GNU_VTINHERIT, 0, 0, 0, no_check, false, 0, none, always,
    link (k_vtable_parent, t_none, g_none, s_none, 0)),
  R (GNU_VTENTRY, 0, 0, 0, no_check, false, 0, none, always,
    link (k_vtable_slot, t_none, g_none, s_none, 0)),
};
#undef R

// Extracts the description column into an array of its own, because the shared lookup helpers take
// plain descriptions and know nothing of the back end's columns. Evaluated at compile time.
constexpr std::array<reloc_howto_type, PPC64_RELOC_ROWS>
descriptions_of (const reloc_row (&table)[PPC64_RELOC_ROWS])
{
  // Starts from zeroed entries; the loop overwrites each of them, as both arrays have
  // PPC64_RELOC_ROWS elements.
  std::array<reloc_howto_type, PPC64_RELOC_ROWS> howtos {};
  // Source and destination use the same index. ppc64_reloc_needs_dynamic depends on this when it
  // turns a position in the descriptions into a position in the rows, so sorting or filtering here
  // would give it the wrong row.
  for (size_t i = 0; i < PPC64_RELOC_ROWS; i++)
    howtos[i] = table[i].howto;
  // Returned by value: the result is a separate copy, so the descriptions share no storage with
  // the rows.
  return howtos;
}

// The link columns by type number; a number without a row is unknown and
// asks for no GOT slot.
constexpr std::array<ppc64_reloc_traits, 256>
traits_of (const reloc_row (&table)[PPC64_RELOC_ROWS])
{
  // The array is wider than the table has rows, since type numbers have gaps and the last rows sit
  // near the top of the range. Direct indexing holds only for types below 256, whereas the type
  // field of an ELF64 relocation is 32 bits wide.
  std::array<ppc64_reloc_traits, 256> traits {};
  // The fill comes first, because a zeroed entry would mean whatever kind happens to have the
  // value 0 and would not stand for an unknown type.
  for (ppc64_reloc_traits &t : traits)
    t = link (PPC64_RK_UNKNOWN, t_none, g_none, s_none, 0);
  // Here the row is stored under its type number, not its position, so rows may stand in any
  // order. With two rows of one type the later would replace the earlier without notice. A type of
  // 256 or more cannot slip through: the index is evaluated at compile time and would be an error.
  for (const reloc_row &r : table)
    traits[r.howto.howto_type] = r.link;
  // Numbers between the rows keep the unknown entry from the fill.
  return traits;
}

// A GOT slot is asked for by the GOT kind and only by it.
constexpr bool
got_slots_agree (const reloc_row (&table)[PPC64_RELOC_ROWS])
{
  // Comparing the two conditions with != catches both mistakes: a GOT kind without a slot, and a
  // slot on another kind. GOT16 gives true and true and passes, PLT16_LO gives false and false and
  // passes; a k_plt row with g_address would give false and true and fail.
  for (const reloc_row &r : table)
    if ((r.link.kind == PPC64_RK_GOT) != (r.link.got != PPC64_GOT_NONE))
      return false;
  // Reached when no row disagreed.
  return true;
}
// Checked by the compiler, so a new row with mismatched kind and slot stops the build and cannot
// surface as a wrong GOT during a link.
static_assert (got_slots_agree (rows));
}

// Constants such as this one are computed at compile time, so no start-up code has to run before
// the first lookup. Code that holds a description may compare or subtract its address against this
// array.
constexpr std::array<reloc_howto_type, PPC64_RELOC_ROWS> oxel_ppc64_reloc_descriptions = descriptions_of (rows);
// Indexed by type number, unlike the descriptions, which are indexed by row.
constexpr std::array<ppc64_reloc_traits, 256> ppc64_reloc_traits_by_type = traits_of (rows);
// Maps a type number to its description. It must be built from the finished array and not from the
// rows, because the pointers handed out have to point into that array for the subtraction in
// ppc64_reloc_needs_dynamic to be valid.
constexpr ppc_howto_type_index<PPC64_RELOC_TYPE_LIMIT> ppc64_howto_index
  = ppc_make_howto_type_index<PPC64_RELOC_TYPE_LIMIT> (oxel_ppc64_reloc_descriptions);

namespace
{
// Runs on the same array and the same limit as the type index, so a row that cannot have a slot of
// its own there is caught during the build.
static_assert (ppc_howto_types_fit_and_differ<PPC64_RELOC_TYPE_LIMIT> (oxel_ppc64_reloc_descriptions));

// Pastes both prefixes, so a pair names just the differing parts: C (HI16_S, ADDR16_HA) joins
// OXEL_RELOC_HI16_S and R_PPC64_ADDR16_HA. A misspelt name is an undeclared identifier and does
// not compile.
#define C(code, type) ppc_code_to_type {OXEL_RELOC_##code, R_PPC64_##type}
// For generic codes that repeat the ELF name after PPC64_: SAME (D34) pairs OXEL_RELOC_PPC64_D34
// with R_PPC64_D34.
#define SAME(name) C (PPC64_##name, name)
// From the library's generic codes to ELF types. Several codes may lead to one type, as 64 and
// CTOR both do to ADDR64, but a code should stand here once. The plain GOT_TPREL16 and
// GOT_DTPREL16 codes lead to DS-form types, since the table has no other form for their low
// halves. Types without a pair, such as TOCSAVE or PCREL_OPT, cannot be reached by code, but their
// rows can still be found by name or by number.
constexpr ppc_code_to_type code_map[] = {
  C (64, ADDR64),
  C (CTOR, ADDR64),
  C (32, ADDR32),
  C (16, ADDR16),
  C (64_PCREL, REL64),
  C (32_PCREL, REL32),
  C (16_PCREL, REL16),
  C (NONE, NONE),
  C (HI16, ADDR16_HI),
  C (HI16_S, ADDR16_HA),
  C (LO16, ADDR16_LO),
  C (HI16_PCREL, REL16_HI),
  C (HI16_S_PCREL, REL16_HA),
  C (LO16_PCREL, REL16_LO),
  C (VTABLE_INHERIT, GNU_VTINHERIT),
  C (VTABLE_ENTRY, GNU_VTENTRY),
  C (16_GOTOFF, GOT16),
  C (LO16_GOTOFF, GOT16_LO),
  C (HI16_GOTOFF, GOT16_HI),
  C (HI16_S_GOTOFF, GOT16_HA),
  C (64_PLT_PCREL, PLTREL64),
  C (32_PLT_PCREL, PLTREL32),
  C (64_PLTOFF, PLT64),
  C (32_PLTOFF, PLT32),
  C (LO16_PLTOFF, PLT16_LO),
  C (HI16_PLTOFF, PLT16_HI),
  C (HI16_S_PLTOFF, PLT16_HA),
  C (16_BASEREL, SECTOFF),
  C (LO16_BASEREL, SECTOFF_LO),
  C (HI16_BASEREL, SECTOFF_HI),
  C (HI16_S_BASEREL, SECTOFF_HA),
  C (PPC_B26, REL24),
  C (PPC_BA26, ADDR24),
  C (PPC_TOC16, TOC16),
  C (PPC_B16, REL14),
  C (PPC_B16_BRTAKEN, REL14_BRTAKEN),
  C (PPC_B16_BRNTAKEN, REL14_BRNTAKEN),
  C (PPC_BA16, ADDR14),
  C (PPC_BA16_BRTAKEN, ADDR14_BRTAKEN),
  C (PPC_BA16_BRNTAKEN, ADDR14_BRNTAKEN),
  C (PPC_COPY, COPY),
  C (PPC_GLOB_DAT, GLOB_DAT),
  C (PPC_16DX_HA, 16DX_HA),
  C (PPC_REL16DX_HA, REL16DX_HA),
  C (PPC_TLS, TLS),
  C (PPC64_TLS_PCREL, TLS),
  C (PPC_TLSGD, TLSGD),
  C (PPC_TLSLD, TLSLD),
  C (PPC_DTPMOD, DTPMOD64),
  C (PPC_TPREL16, TPREL16),
  C (PPC_TPREL16_LO, TPREL16_LO),
  C (PPC_TPREL16_HI, TPREL16_HI),
  C (PPC_TPREL16_HA, TPREL16_HA),
  C (PPC_TPREL, TPREL64),
  C (PPC_DTPREL16, DTPREL16),
  C (PPC_DTPREL16_LO, DTPREL16_LO),
  C (PPC_DTPREL16_HI, DTPREL16_HI),
  C (PPC_DTPREL16_HA, DTPREL16_HA),
  C (PPC_DTPREL, DTPREL64),
  C (PPC_GOT_TLSGD16, GOT_TLSGD16),
  C (PPC_GOT_TLSGD16_LO, GOT_TLSGD16_LO),
  C (PPC_GOT_TLSGD16_HI, GOT_TLSGD16_HI),
  C (PPC_GOT_TLSGD16_HA, GOT_TLSGD16_HA),
  C (PPC_GOT_TLSLD16, GOT_TLSLD16),
  C (PPC_GOT_TLSLD16_LO, GOT_TLSLD16_LO),
  C (PPC_GOT_TLSLD16_HI, GOT_TLSLD16_HI),
  C (PPC_GOT_TLSLD16_HA, GOT_TLSLD16_HA),
  C (PPC_GOT_TPREL16, GOT_TPREL16_DS),
  C (PPC_GOT_TPREL16_LO, GOT_TPREL16_LO_DS),
  C (PPC_GOT_TPREL16_HI, GOT_TPREL16_HI),
  C (PPC_GOT_TPREL16_HA, GOT_TPREL16_HA),
  C (PPC_GOT_DTPREL16, GOT_DTPREL16_DS),
  C (PPC_GOT_DTPREL16_LO, GOT_DTPREL16_LO_DS),
  C (PPC_GOT_DTPREL16_HI, GOT_DTPREL16_HI),
  C (PPC_GOT_DTPREL16_HA, GOT_DTPREL16_HA),
  C (PPC64_HIGHER, ADDR16_HIGHER),
  C (PPC64_HIGHER_S, ADDR16_HIGHERA),
  C (PPC64_HIGHEST, ADDR16_HIGHEST),
  C (PPC64_HIGHEST_S, ADDR16_HIGHESTA),
  SAME (TOC16_LO),
  SAME (TOC16_HI),
  SAME (TOC16_HA),
  SAME (TOC),
  SAME (PLTGOT16),
  SAME (PLTGOT16_LO),
  SAME (PLTGOT16_HI),
  SAME (PLTGOT16_HA),
  SAME (ADDR16_DS),
  SAME (ADDR16_LO_DS),
  SAME (GOT16_DS),
  SAME (GOT16_LO_DS),
  SAME (PLT16_LO_DS),
  SAME (SECTOFF_DS),
  SAME (SECTOFF_LO_DS),
  SAME (TOC16_DS),
  SAME (TOC16_LO_DS),
  SAME (PLTGOT16_DS),
  SAME (PLTGOT16_LO_DS),
  SAME (ADDR16_HIGH),
  SAME (ADDR16_HIGHA),
  SAME (REL16_HIGH),
  SAME (REL16_HIGHA),
  SAME (REL16_HIGHER),
  SAME (REL16_HIGHERA),
  SAME (REL16_HIGHEST),
  SAME (REL16_HIGHESTA),
  SAME (ADDR64_LOCAL),
  SAME (ENTRY),
  SAME (REL24_NOTOC),
  SAME (REL24_P9NOTOC),
  SAME (D34),
  SAME (D34_LO),
  SAME (D34_HI30),
  SAME (D34_HA30),
  SAME (PCREL34),
  SAME (GOT_PCREL34),
  SAME (PLT_PCREL34),
  SAME (ADDR16_HIGHER34),
  SAME (ADDR16_HIGHERA34),
  SAME (ADDR16_HIGHEST34),
  SAME (ADDR16_HIGHESTA34),
  SAME (REL16_HIGHER34),
  SAME (REL16_HIGHERA34),
  SAME (REL16_HIGHEST34),
  SAME (REL16_HIGHESTA34),
  SAME (D28),
  SAME (PCREL28),
  SAME (TPREL16_DS),
  SAME (TPREL16_LO_DS),
  SAME (TPREL16_HIGH),
  SAME (TPREL16_HIGHA),
  SAME (TPREL16_HIGHER),
  SAME (TPREL16_HIGHERA),
  SAME (TPREL16_HIGHEST),
  SAME (TPREL16_HIGHESTA),
  SAME (DTPREL16_DS),
  SAME (DTPREL16_LO_DS),
  SAME (DTPREL16_HIGH),
  SAME (DTPREL16_HIGHA),
  SAME (DTPREL16_HIGHER),
  SAME (DTPREL16_HIGHERA),
  SAME (DTPREL16_HIGHEST),
  SAME (DTPREL16_HIGHESTA),
  SAME (TPREL34),
  SAME (DTPREL34),
  SAME (GOT_TLSGD_PCREL34),
  SAME (GOT_TLSLD_PCREL34),
  SAME (GOT_TPREL_PCREL34),
  SAME (GOT_DTPREL_PCREL34),
};
#undef SAME
#undef C
// Adding or removing a pair changes this count, so the number must be updated together with the
// map or the build stops.
static_assert (std::size (code_map) == 149);

// Turns the pairs into an array indexed by code, so that a lookup costs one access. A negative
// entry means that the code has no 64-bit PowerPC type.
constexpr ppc_code_index howto_by_code_index = ppc_make_code_index (code_map);

// Names the ABI used before the pc-relative TLS types got their final
// names; accepted with a warning.
struct renamed_type
{
  // Compared without regard to case.
  const char *old_name;
  // Must be spelt as in the table: it is looked up there again, and a name that no row has would
  // turn an accepted old name into a failed lookup.
  const char *new_name;
};

// Searched only after the real table, so an entry here can never hide a current name.
constexpr renamed_type renamed_types[] = {
  {"R_PPC64_GOT_TLSGD34", "R_PPC64_GOT_TLSGD_PCREL34"},
  {"R_PPC64_GOT_TLSLD34", "R_PPC64_GOT_TLSLD_PCREL34"},
  {"R_PPC64_GOT_TPREL34", "R_PPC64_GOT_TPREL_PCREL34"},
  {"R_PPC64_GOT_DTPREL34", "R_PPC64_GOT_DTPREL_PCREL34"},
};

// The first of OWNER's output symbols named NAME, or null. The sorted index
// is made once per symbol array, so that a section's branches cost a
// binary search each, not a pass over every symbol.
const asymbol *
output_symbol_named (oxel *owner, const char *name)
{
  // Lookup uses the output symbol array of the defining file, and a file that has none set yields
  // null; the caller then falls back to the symbol it already has.
  asymbol **symbols = owner->output_symbols;
  if (symbols == nullptr)
    return nullptr;
  // The index is kept with the file's own data, so each file has its own and switching between
  // owners does not rebuild it.
  ppc64_elf_file_data *data = ppc64_elf_data (owner);
  // The index counts as current while both the array's address and the number of symbols are the
  // same. Neither shows a change of contents, so symbols must not be renamed, replaced or
  // reordered in place after the first lookup: the binary search would run over an order that no
  // longer holds.
  if (data->symbols_by_name == nullptr || data->symbols_by_name_of != symbols
      || data->symbols_by_name_count != owner->symbol_count)
    {
      // One element more than needed keeps the request above zero bytes for a file without
      // symbols. The cast to size_t comes before the addition and multiplication so that they are
      // done in the wider type. An index that is replaced is not freed here, since arena memory
      // goes with its file.
      auto *index = static_cast<uint32_t *> (
        oxel_arena_alloc (owner, ((size_t) owner->symbol_count + 1) * sizeof (uint32_t)));
      // Nothing has been stored yet, so a failed allocation leaves the previous state and the next
      // call tries again.
      if (index == nullptr)
        return nullptr;
      // Counts the symbols that really enter the index; it can end up below symbol_count.
      uint32_t n = 0;
      // Empty slots and nameless symbols are left out, because both the sort and the search hand
      // names to strcmp, which must not be given a null pointer.
      for (uint32_t i = 0; i < owner->symbol_count; i++)
        if (symbols[i] != nullptr && symbols[i]->name != nullptr)
          index[n++] = i;
      // Equal names keep their order: the first in the array is found.
      std::stable_sort (index, index + n,
                        [symbols] (uint32_t a, uint32_t b) { return strcmp (symbols[a]->name, symbols[b]->name) < 0; });
      // Stored after the sort, so the fields never describe a half-built index. All four belong
      // together and must be changed together.
      data->symbols_by_name = index;
      data->symbols_by_name_of = symbols;
      data->symbols_by_name_count = owner->symbol_count;
      // The length to search is n, not symbol_count: the elements behind n were never written.
      data->symbols_by_name_entries = n;
    }
  // From here on a fresh index and a kept one are treated alike.
  const uint32_t *first = data->symbols_by_name;
  const uint32_t *last = first + data->symbols_by_name_entries;
  // Finds the first entry whose name does not sort below the key. For symbols named b, a, b the
  // index is 1, 0, 2; a search for b stops at the second entry, which is symbol 0, the earlier of
  // the two. The comparison must be the same strcmp order as in the sort.
  const uint32_t *at = std::lower_bound (first, last, name, [symbols] (uint32_t i, const char *key) {
    return strcmp (symbols[i]->name, key) < 0;
  });
  // The search returns a position even when the name is absent: either the end, which must not be
  // read, or the next larger name. Both tests are needed, in this order.
  return at != last && strcmp (symbols[*at]->name, name) == 0 ? symbols[*at] : nullptr;
}

// The TOC base that the generic path relocates TOC-relative fields
// against: the output's recorded one, else the one its sections suggest.
oxel_vma
toc_base_for (asection *section)
{
  // The base belongs to the output, so it is taken from the file that owns the output section and
  // not from the input file.
  asection *out = section->output_section;
  // A section without a place in an output has no TOC to refer to; the callers then calculate with
  // a base of 0.
  if (out == nullptr || out->owner == nullptr)
    return 0;
  // The recorded value is the base without the 0x8000 bias of r2. Callers add the bias themselves
  // where they need the pointer.
  oxel_vma base = ppc_elf_gp_of (out->owner);
  // Zero is read as not recorded, so an output whose base really were 0 would also take this way.
  if (base == 0)
    base = ppc64_elf_choose_toc_base (out->owner);
  return base;
}
}

// Finds the description for a generic code. A code outside the library's range and one with no
// counterpart here are treated alike: both are reported and set the invalid-value error.
const reloc_howto_type *
ppc64_elf_howto_by_code (oxel *file, oxel_reloc_code_real_type code)
{
  // The range test guards the array access and must come first. A code that is too large gets the
  // same -1 as an unmapped one, so a single test below covers both.
  int type = code < OXEL_RELOC_CODE_COUNT ? howto_by_code_index.type[code] : -1;
  if (type < 0)
    {
      _oxel_report_error ("%pB: unsupported relocation type %#x", file, (unsigned) code);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  // Types in the map all have rows in the table, so this slot is filled for them.
  return ppc64_howto_index.slot[type];
}

// Finds a description by its ELF name, first among the table's names and then among the superseded
// ones. The file argument is unnamed because the answer does not depend on it.
const reloc_howto_type *
ppc64_elf_howto_by_name (oxel *, const char *name)
{
  if (const reloc_howto_type *r = ppc_howto_by_name (oxel_ppc64_reloc_descriptions, name))
    return r;
  // A linear pass is enough for this short list, and it is reached only when the table has no such
  // name.
  for (const renamed_type &t : renamed_types)
    if (strcasecmp (name, t.old_name) == 0)
      {
        // The warning prints the name as the caller wrote it, which may differ in case from the
        // entry.
        _oxel_report_error ("warning: %s should be used rather than %s", t.new_name, name);
        // The caller gets the current type's description, so the old spelling leaves no trace in
        // the relocation. R_PPC64_GOT_TPREL34, for example, yields the row for
        // R_PPC64_GOT_TPREL_PCREL34.
        return ppc_howto_by_name (oxel_ppc64_reloc_descriptions, t.new_name);
      }
  // No message is printed and no error is set for an unknown name, in contrast to the lookup by
  // code.
  return nullptr;
}

// Fills in the description for a relocation read from a file. The type number is input data and
// may be anything, so failure is an ordinary result here.
bool
ppc64_elf_rela_to_howto (oxel *file, arelent *entry, Elf_Internal_Rela *rela)
{
  // Takes the type part of r_info; the symbol part is not looked at.
  unsigned type = elf64_class::r_type (rela->r_info);
  const reloc_howto_type *howto = ppc64_howto_for_type (type);
  // Stored before the test, so after a failure the entry may hold null or a nameless description
  // and must not be applied.
  entry->howto = howto;
  // Both tests count: a type may have no description at all, or one without a name, and either is
  // unsupported.
  if (howto != nullptr && howto->howto_name != nullptr)
    return true;
  _oxel_report_error ("%pB: unsupported relocation type %#x", file, type);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Answers from the type alone and does not look at the symbol. The caller has to know already that
// the reference is one the link cannot resolve.
bool
ppc64_reloc_needs_dynamic (const oxel_link_info *info, unsigned type)
{
  const reloc_howto_type *howto = ppc64_howto_for_type (type);
  // An unknown type gets the cautious answer: it is treated as needing the dynamic linker and is
  // not quietly dropped.
  if (howto == nullptr)
    return true;
  // The dynamic need is not part of the description, so the description's distance from the start
  // of its array is used as the row number. This holds because descriptions_of keeps the row order
  // and howto points into that same array; a pointer to a copy of a description would make the
  // subtraction meaningless.
  switch (rows[howto - oxel_ppc64_reloc_descriptions.data ()].dynamic)
    {
    case never:
      return false;
    case if_shared:
      // Tests for a shared library alone. For any other kind of output a thread-pointer offset
      // counts as settled by the link.
      return info->output_kind == OXEL_OUTPUT_SHARED;
    // Leaves the switch for the common answer below, which also serves a value that is no
    // enumerator.
    case always:
      break;
    }
  return true;
}

// ---------------------------------------------------------------------------
// Special functions. With an output file (relocatable output, copying)
// each one moves the entry as every ELF relocation moves; the rest applies
// to the generic final-link path only.

oxel_reloc_status_type
ppc64_special_ha (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section, oxel *output,
                  char **message)
{
  // When the relocation is kept in the output, the high half is not computed now. Adding the
  // rounding term here would store it in the entry, and the later link would add it a second time.
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);

  unsigned type = entry->howto->howto_type;
  // In these types the high part starts at bit 34, above a signed 34-bit low part, so the rounding
  // term is half of 2^34. D34_HA30 has the same split but is handled in ppc64_special_prefix.
  if (type == R_PPC64_ADDR16_HIGHERA34 || type == R_PPC64_ADDR16_HIGHESTA34 || type == R_PPC64_REL16_HIGHERA34
      || type == R_PPC64_REL16_HIGHESTA34)
    {
      // For the value 2^33 the sum is 2^34, which the shift by 34 turns into 1; without the term
      // it would be 0, while the low part reads as -2^33. The entry itself is changed, so it must
      // pass through here once only.
      entry->addend += uint64_t (1) << 33;
      return RELOC_CONTINUE;
    }
  // The term is the same for shifts of 16, 32 and 48, because a carry out of the lowest 16 bits
  // can run through all higher parts. For HIGHERA, 0x1ffff8000 becomes 0x200000000 and yields 2,
  // not 1.
  entry->addend += 0x8000;
  // For the others the generic code goes on with the changed addend: it adds the symbol, shifts
  // and inserts under the mask.
  if (type != R_PPC64_REL16DX_HA)
    return RELOC_CONTINUE;

  // The immediate is not contiguous, so the helper does the insertion. It is called after the
  // 0x8000 has been added and takes that from the entry.
  return ppc_scatter_dx_ha (file, entry, symbol, data, section);
}

// Redirects a branch by adjusting the addend alone; the instruction is left to the generic code.
// ELFv1 targets are resolved through their descriptor, ELFv2 targets are moved to the local entry
// point, and anything else keeps its addend.
oxel_reloc_status_type
ppc64_special_branch (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section, oxel *output,
                      char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);

  // The defining section and its file decide which of the two ABIs applies, not the file that
  // contains the branch.
  asection *target = symbol->section;
  oxel *owner = target != nullptr ? target->owner : nullptr;
  // Descriptors and local entry points exist only in 64-bit PowerPC ELF files, and the data read
  // below is laid out for them alone. A branch to a symbol from elsewhere goes to the symbol
  // itself.
  if (!ppc64_is_elf_file (owner))
    return RELOC_CONTINUE;

  if (strcmp (target->name, ".opd") == 0 && (owner->flags & DYNAMIC) == 0)
    {
      // A call to a function descriptor goes to the code it describes.
      oxel_vma code = ppc64_opd_code_address (target, symbol->value + entry->addend, nullptr, nullptr, false);
      // All ones is the lookup's sign for no address; the addend then stays and the branch aims at
      // the symbol as given. Otherwise the generic code will add the symbol's value and its
      // section's output address, so both are subtracted first. With value 0x18, .opd at
      // 0x10020000 and code at 0x10000400 the addend wraps below zero, and the later unsigned
      // additions wrap it back to exactly 0x10000400.
      if (code != (oxel_vma) -1)
        entry->addend = code - symbol->value - ppc_output_address_of (target);
    }
  else if (owner != file && ppc64_abi_version (owner) == 2)
    {
      // An ELFv2 function defined elsewhere is entered at its local entry
      // point, behind its TOC set-up: the caller shares the TOC.
      const asymbol *found = symbol->name != nullptr ? output_symbol_named (owner, symbol->name) : nullptr;
      // The output's symbol of that name is preferred and the relocation's own symbol is the
      // fallback. The cast needs the generic symbol to be the first part of an elf_symbol, which
      // is why the file was checked to be ELF before.
      const elf_symbol *definition = reinterpret_cast<const elf_symbol *> (found != nullptr ? found : symbol);
      // Added to the addend, not assigned, so an existing displacement is kept. An offset of 8
      // makes the branch skip two instructions; an offset of 0 changes nothing.
      entry->addend += ppc64_local_entry_offset (definition->internal.st_other);
    }
  return RELOC_CONTINUE;
}

// Sets the prediction bits of a conditional branch in the section contents, then lets
// ppc64_special_branch adjust the target. The instruction is changed at once, while the
// displacement is inserted later by the generic code.
oxel_reloc_status_type
ppc64_special_branch_hint (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section,
                           oxel *output, char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);

  // The instruction is read and written here, ahead of the generic code, so its place has to be
  // checked here too. A null result means that it does not lie within the section, and nothing is
  // changed.
  oxel_byte *field = ppc_field_in_section (file, entry, data, section);
  if (field == nullptr)
    return RELOC_OUT_OF_RANGE;

  unsigned type = entry->howto->howto_type;
  // Two of the four types with this special function ask for taken; the remaining two, the
  // BRNTAKEN ones, fall to false.
  bool taken = type == R_PPC64_ADDR14_BRTAKEN || type == R_PPC64_REL14_BRTAKEN;
  // The later insertion uses the mask 0xfffc and the hint bits all lie above it, so neither step
  // disturbs the other. Reading and writing through the file's vector keeps its byte order.
  file->vector->data_put32 (ppc64_hinted_branch ((uint32_t) file->vector->data_get32 (field), taken), field);
  // The output argument is null at this point, so the call goes on to adjust the target.
  return ppc64_special_branch (file, entry, symbol, data, section, output, message);
}

// Returns the instruction with its static prediction set, or unchanged if its form has no room for
// a hint. It touches no memory and may be used wherever an instruction word is at hand.
uint32_t
ppc64_hinted_branch (uint32_t insn, bool taken)
{
  // Zero doubles as the sign that no hint bit applies.
  uint32_t hint = 0;
  // Two bits of the branch condition field, 0x2000000 and 0x800000, tell the forms apart. With
  // only the lower one set the branch tests a condition bit, and the hint is enabled by 0x400000.
  // With only the upper one set it counts down the counter register, and the enabling bit is
  // 0x1000000.
  if ((insn & 0x2800000) == 0x800000)
    hint = 0x400000;
  else if ((insn & 0x2800000) == 0x2000000)
    hint = 0x1000000;
  // With both bits set the branch is unconditional, and with neither it tests counter and
  // condition together. Neither form has hint bits, and setting them would change the condition
  // field's meaning.
  if (hint == 0)
    return insn;
  // The bit 0x200000 gives the direction and is cleared explicitly, since the assembler may have
  // set it. A conditional 0x41800000 becomes 0x41e00000 when taken and 0x41c00000 when not; a
  // counting 0x42000000 becomes 0x43200000 or 0x43000000.
  insn = taken ? insn | 0x200000 : insn & ~uint32_t (0x200000);
  return insn | hint;
}

// Makes the value relative to the start of the output section that holds the symbol. The same
// function serves the low, high and DS forms, since the row's shift and mask do the rest.
oxel_reloc_status_type
ppc64_special_sectoff (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section,
                       oxel *output, char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  // The generic code adds the full address, so taking off the section's start leaves the offset: a
  // symbol at 0x10010020 in a section at 0x10010000 gives 0x20. Without an output section there is
  // no start to take off and the addend stays.
  if (symbol->section != nullptr && symbol->section->output_section != nullptr)
    entry->addend -= symbol->section->output_section->vma;
  return RELOC_CONTINUE;
}

// The section offset as above, with the rounding for a high half whose partner is sign-extended.
oxel_reloc_status_type
ppc64_special_sectoff_ha (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section,
                          oxel *output, char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  // An offset of 0x18000 becomes 0x20000 and yields 2; the low half, read as -0x8000, brings it
  // back. The order of this step and the subtraction does not matter, as both only change the
  // addend.
  entry->addend += 0x8000;
  if (symbol->section != nullptr && symbol->section->output_section != nullptr)
    entry->addend -= symbol->section->output_section->vma;
  return RELOC_CONTINUE;
}

// Makes the value relative to the TOC pointer, for the TOC16 forms without high adjustment.
oxel_reloc_status_type
ppc64_special_toc (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section, oxel *output,
                   char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  // The pointer lies 0x8000 above the base, so both are subtracted. With a base of 0x10020000, a
  // symbol at 0x10020010 gets -0x7ff0, which the signed 16-bit field can hold.
  entry->addend -= toc_base_for (section) + 0x8000;
  return RELOC_CONTINUE;
}

// The high adjusted half of a TOC-relative value, computed without a separate rounding step.
oxel_reloc_status_type
ppc64_special_toc_ha (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section,
                      oxel *output, char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  // The 0x8000 of the high adjustment and the TOC pointer's bias cancel.
  entry->addend -= toc_base_for (section);
  // As an example, a symbol 0x18000 above the base is 0x10000 above the pointer. The shift turns
  // 0x18000 into 1, the correct high half for a low half of 0. Adding another 0x8000 here would
  // give 2.
  return RELOC_CONTINUE;
}

// Stores the TOC pointer itself as a doubleword, as a function descriptor needs it. Neither the
// symbol nor the addend enters the result.
oxel_reloc_status_type
ppc64_special_toc64 (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section, oxel *output,
                     char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  oxel_byte *field = ppc_field_in_section (file, entry, data, section);
  // Tested before the write, because the offset comes from the relocation and may lie outside the
  // section.
  if (field == nullptr)
    return RELOC_OUT_OF_RANGE;
  file->vector->data_put64 (toc_base_for (section) + 0x8000, field);
  // Reports the relocation as done, not as to be continued: the generic code would otherwise add
  // the symbol's address to the stored pointer.
  return RELOC_OK;
}

// Applies a relocation to an 8-byte prefixed instruction from start to finish: it computes the
// value, spreads it over the two words, writes them back and checks the range. The generic code
// has nothing left to do.
oxel_reloc_status_type
ppc64_special_prefix (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section, oxel *output,
                      char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  oxel_byte *field = ppc_field_in_section (file, entry, data, section);
  // Both words are read and written below, so the whole field has to be inside the section before
  // either is touched.
  if (field == nullptr)
    return RELOC_OUT_OF_RANGE;

  const reloc_howto_type *howto = entry->howto;
  // The prefix is the word at the lower address in either byte order. A single 64-bit read would
  // exchange the two words in a little-endian file, so they are read one by one and joined with
  // the prefix on top, as the masks expect.
  uint64_t insn = (file->vector->data_get32 (field) << 32) | file->vector->data_get32 (field + 4);
  // The entry's addend is only read here, so unlike the functions that adjust it this one leaves
  // the entry as it was.
  oxel_vma value = ppc_symbol_address (symbol) + entry->addend;
  // Rounds for the signed 34-bit part that goes with this high part: 2^33 is half of what the
  // shift by 34 discards. It has to come before the shift.
  if (howto->howto_type == R_PPC64_D34_HA30)
    value += uint64_t (1) << 33;
  // Subtracts the address of the field, and does so before the shift, so that the high bits are
  // those of the distance and not of the address.
  if (howto->pc_relative)
    value -= ppc_place_of (entry, section);
  // Zero for most of these types and 34 for D34_HI30 and D34_HA30. The value is unsigned, so zeros
  // come in from above; those two rows have no overflow check that could mistake this.
  value >>= howto->right_shift;
  // Value bits 0-15 go to the suffix, the bits above them to the low bits
  // of the prefix.
  insn = (insn & ~howto->destination_mask) | (((value << 16) | (value & 0xffff)) & howto->destination_mask);
  // For the value 0x123456789 the low bits of the prefix receive 0x12345 and those of the suffix
  // 0x6789. The copy of the low half that the left shift leaves in bits 16 to 31 is removed by the
  // mask, so the opcode bits of both words are kept.
  file->vector->data_put32 (insn >> 32, field);
  file->vector->data_put32 (insn & 0xffffffff, field + 4);
  // Adding half the range maps the allowed signed values onto 0 to 2^bits - 1, so one unsigned
  // comparison tests both ends. With 34 bits, -1 becomes 2^33 - 1 and fits, while 2^33 becomes
  // 2^34 and overflows. The instruction has already been written by then, so on overflow the
  // section holds the truncated value.
  if (howto->overflow_rule == OVERFLOW_SIGNED
      && value + (uint64_t (1) << (howto->field_bits - 1)) >= uint64_t (1) << howto->field_bits)
    return RELOC_OVERFLOW;
  // Also the result for rows without a check, such as D34_LO, where cutting off the upper bits is
  // intended.
  return RELOC_OK;
}

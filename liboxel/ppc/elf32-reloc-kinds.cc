// The link columns of the 32-bit PowerPC relocation types: what the scan,
// the relocation pass and the TLS passes do with each type. One row per
// type with a description; the descriptions themselves (sizes, masks,
// names) stay in elf32-relocs.cc, which every reader shares.
#include "ppc/elf32-link.h"

namespace
{
// Pairs a type number with its traits, so the tables below can be written in any readable order.
// traits_of places each row by its number, not by its position.
struct kind_row
{
  // Serves as an index into 256-entry arrays, so it has to stay below 256.
  unsigned type;
  ppc32_reloc_traits traits;
};

// Short names for the flag bits, which rows combine with |. Two pairs are easily mixed up.
// PLTREL24 carries any_branch without branch, so a test for branch alone does not see it. The GOT
// families and PLT16_HA use ha, while address-like types such as ADDR16_HA and REL16_HA use
// ha_sec.
constexpr uint16_t branch = PPC32_RF_BRANCH, plt_addend = PPC32_RF_PLT_ADDEND, pc = PPC32_RF_PC_RELATIVE,
                   pie_pc = PPC32_RF_PIE_PC_RELATIVE, static_tls = PPC32_RF_STATIC_TLS,
                   tls_seen = PPC32_RF_TLS_SEEN, tls = PPC32_RF_TLS, ha = PPC32_RF_HA,
                   ha_sec = PPC32_RF_HA_WITH_SECTION, low = PPC32_RF_LOW_HALF, sda = PPC32_RF_SMALL_DATA,
                   any_branch = PPC32_RF_ANY_BRANCH, plt_seq = PPC32_RF_PLT_SEQUENCE,
                   taken = PPC32_RF_HINT_TAKEN, not_taken = PPC32_RF_HINT_NOT_TAKEN;

// Each mask joins the common TLS_MASK_ANY bit with the bit of one access model. The plain GOT16
// family passes 0 instead, which keeps its entries apart from the TLS ones.
constexpr uint8_t gd = TLS_MASK_ANY | TLS_MASK_GD, ld = TLS_MASK_ANY | TLS_MASK_LD,
                  tprel = TLS_MASK_ANY | TLS_MASK_TPREL, dtprel = TLS_MASK_ANY | TLS_MASK_DTPREL;

// Builds one row, with defaults for the columns most types leave empty. A row that needs only a
// TLS form must still spell out the GOT mask before it, as R_PPC_TLS does with "tls, 0,
// PPC32_TLS_MARK".
constexpr kind_row
k (unsigned type, ppc32_reloc_kind kind, uint16_t flags = 0, uint8_t got_mask = 0,
   ppc32_tls_form tls_form = PPC32_TLS_NONE)
{
  // The initialiser follows the field order of ppc32_reloc_traits, where the GOT mask comes before
  // the flags. The parameters of k have them the other way round, so keep the two orders apart
  // when adding a column.
  return {type, {kind, got_mask, flags, tls_form}};
}

// The four forms of a GOT family: plain, _LO, _HI, _HA, with the TLS forms
// of the low and the high ones.
#define GOT_FAMILY(base, mask, extra, low_form, high_form)                                                      \
  k (R_PPC_##base, PPC32_RK_GOT, (extra) | low, mask, low_form),                                                \
    k (R_PPC_##base##_LO, PPC32_RK_GOT, (extra) | low, mask, low_form),                                         \
    k (R_PPC_##base##_HI, PPC32_RK_GOT, extra, mask, high_form),                                                \
    k (R_PPC_##base##_HA, PPC32_RK_GOT, (extra) | ha, mask, high_form)

// A new type needs a row here and a description in elf32-relocs.cc in the same change, or the
// assertion below stops the build. A GOT_FAMILY line counts as four rows: GOT_TPREL16 gives the
// plain and _LO types the low flag and PPC32_TLS_IE_LOW, _HI neither low nor ha, and _HA the ha
// flag, the last two with PPC32_TLS_IE_HIGH.
constexpr kind_row rows[] = {
  k (R_PPC_NONE, PPC32_RK_MARKER),
  k (R_PPC_ADDR32, PPC32_RK_ADDRESS),
  k (R_PPC_ADDR24, PPC32_RK_ABS_BRANCH, branch | any_branch),
  k (R_PPC_ADDR16, PPC32_RK_ADDRESS, low),
  k (R_PPC_ADDR16_LO, PPC32_RK_ADDRESS, low),
  k (R_PPC_ADDR16_HI, PPC32_RK_ADDRESS),
  k (R_PPC_ADDR16_HA, PPC32_RK_ADDRESS, ha_sec),
  k (R_PPC_ADDR14, PPC32_RK_ABS_BRANCH, branch | any_branch),
  k (R_PPC_ADDR14_BRTAKEN, PPC32_RK_ABS_BRANCH, branch | any_branch | taken),
  k (R_PPC_ADDR14_BRNTAKEN, PPC32_RK_ABS_BRANCH, branch | any_branch | not_taken),
  k (R_PPC_REL24, PPC32_RK_BRANCH, branch | any_branch | pc),
  k (R_PPC_REL14, PPC32_RK_BRANCH, branch | any_branch | pc),
  k (R_PPC_REL14_BRTAKEN, PPC32_RK_BRANCH, branch | any_branch | pc | taken),
  k (R_PPC_REL14_BRNTAKEN, PPC32_RK_BRANCH, branch | any_branch | pc | not_taken),
  GOT_FAMILY (GOT16, 0, 0, PPC32_TLS_NONE, PPC32_TLS_NONE),
  k (R_PPC_PLTREL24, PPC32_RK_PLTREL24, plt_addend | any_branch),
  k (R_PPC_COPY, PPC32_RK_DYNAMIC_ONLY),
  k (R_PPC_GLOB_DAT, PPC32_RK_DYNAMIC_ONLY),
  k (R_PPC_JMP_SLOT, PPC32_RK_DYNAMIC_ONLY),
  k (R_PPC_RELATIVE, PPC32_RK_DYNAMIC_ONLY),
  k (R_PPC_LOCAL24PC, PPC32_RK_LOCAL24PC, branch | any_branch),
  k (R_PPC_UADDR32, PPC32_RK_ADDRESS),
  k (R_PPC_UADDR16, PPC32_RK_ADDRESS),
  k (R_PPC_REL32, PPC32_RK_REL32, pc),
  k (R_PPC_PLT32, PPC32_RK_PLT_WORD),
  k (R_PPC_PLTREL32, PPC32_RK_PLT_WORD),
  k (R_PPC_PLT16_LO, PPC32_RK_PLT, plt_addend | plt_seq),
  k (R_PPC_PLT16_HI, PPC32_RK_PLT, plt_addend | plt_seq),
  k (R_PPC_PLT16_HA, PPC32_RK_PLT, plt_addend | plt_seq | ha),
  k (R_PPC_SDAREL16, PPC32_RK_SDAREL16, sda | low),
  k (R_PPC_SECTOFF, PPC32_RK_SECTOFF, low),
  k (R_PPC_SECTOFF_LO, PPC32_RK_SECTOFF, low),
  k (R_PPC_SECTOFF_HI, PPC32_RK_SECTOFF),
  k (R_PPC_SECTOFF_HA, PPC32_RK_SECTOFF, ha_sec),
  k (R_PPC_TLS, PPC32_RK_MARKER, tls, 0, PPC32_TLS_MARK),
  k (R_PPC_TLSGD, PPC32_RK_MARKER, 0, 0, PPC32_TLS_GD_CALL),
  k (R_PPC_TLSLD, PPC32_RK_MARKER, 0, 0, PPC32_TLS_LD_CALL),
  k (R_PPC_PLTSEQ, PPC32_RK_PLT_SEQ, plt_seq),
  k (R_PPC_PLTCALL, PPC32_RK_PLT_CALL),
  k (R_PPC_DTPMOD32, PPC32_RK_DTPMOD, tls),
  k (R_PPC_DTPREL32, PPC32_RK_DTPREL, tls),
  k (R_PPC_DTPREL16, PPC32_RK_DTPREL, tls | low),
  k (R_PPC_DTPREL16_LO, PPC32_RK_DTPREL, tls | low),
  k (R_PPC_DTPREL16_HI, PPC32_RK_DTPREL, tls),
  k (R_PPC_DTPREL16_HA, PPC32_RK_DTPREL, tls | ha_sec),
  k (R_PPC_TPREL32, PPC32_RK_TPREL, tls | pie_pc | static_tls),
  k (R_PPC_TPREL16, PPC32_RK_TPREL, tls | pie_pc | static_tls | low),
  k (R_PPC_TPREL16_LO, PPC32_RK_TPREL, tls | pie_pc | static_tls | low, 0, PPC32_TLS_LE_LO),
  k (R_PPC_TPREL16_HI, PPC32_RK_TPREL, tls | pie_pc | static_tls | tls_seen, 0, PPC32_TLS_LE_HI),
  k (R_PPC_TPREL16_HA, PPC32_RK_TPREL, tls | pie_pc | static_tls | tls_seen | ha_sec, 0, PPC32_TLS_LE_HA),
  GOT_FAMILY (GOT_TLSGD16, gd, tls | tls_seen, PPC32_TLS_GD_ARG, PPC32_TLS_GD_HIGH),
  GOT_FAMILY (GOT_TLSLD16, ld, tls | tls_seen, PPC32_TLS_LD_ARG, PPC32_TLS_LD_HIGH),
  GOT_FAMILY (GOT_DTPREL16, dtprel, tls | tls_seen, PPC32_TLS_NONE, PPC32_TLS_NONE),
  GOT_FAMILY (GOT_TPREL16, tprel, tls | tls_seen | static_tls, PPC32_TLS_IE_LOW, PPC32_TLS_IE_HIGH),
  k (R_PPC_EMB_NADDR32, PPC32_RK_NADDR),
  k (R_PPC_EMB_NADDR16, PPC32_RK_NADDR),
  k (R_PPC_EMB_NADDR16_LO, PPC32_RK_NADDR),
  k (R_PPC_EMB_NADDR16_HI, PPC32_RK_NADDR),
  k (R_PPC_EMB_NADDR16_HA, PPC32_RK_NADDR, ha_sec),
  k (R_PPC_EMB_SDAI16, PPC32_RK_SDAI16, sda),
  k (R_PPC_EMB_SDA2I16, PPC32_RK_SDA2I16, sda),
  k (R_PPC_EMB_SDA2REL, PPC32_RK_SDA2REL, sda),
  k (R_PPC_EMB_SDA21, PPC32_RK_SDA21, sda),
  k (R_PPC_EMB_RELSDA, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_REL8, PPC32_RK_VLE_BRANCH),
  k (R_PPC_VLE_REL15, PPC32_RK_VLE_BRANCH),
  k (R_PPC_VLE_REL24, PPC32_RK_VLE_BRANCH, branch | any_branch),
  k (R_PPC_VLE_LO16A, PPC32_RK_VLE_SPLIT),
  k (R_PPC_VLE_LO16D, PPC32_RK_VLE_SPLIT),
  k (R_PPC_VLE_HI16A, PPC32_RK_VLE_SPLIT),
  k (R_PPC_VLE_HI16D, PPC32_RK_VLE_SPLIT),
  k (R_PPC_VLE_HA16A, PPC32_RK_VLE_SPLIT),
  k (R_PPC_VLE_HA16D, PPC32_RK_VLE_SPLIT),
  k (R_PPC_VLE_SDA21, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDA21_LO, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDAREL_LO16A, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDAREL_LO16D, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDAREL_HI16A, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDAREL_HI16D, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDAREL_HA16A, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_SDAREL_HA16D, PPC32_RK_SDA21, sda),
  k (R_PPC_VLE_ADDR20, PPC32_RK_VLE_SPLIT),
  k (R_PPC_IRELATIVE, PPC32_RK_DYNAMIC_ONLY),
  k (R_PPC_REL16, PPC32_RK_REL16),
  k (R_PPC_REL16_LO, PPC32_RK_REL16),
  k (R_PPC_REL16_HI, PPC32_RK_REL16),
  k (R_PPC_REL16_HA, PPC32_RK_REL16, ha_sec),
  k (R_PPC_REL16DX_HA, PPC32_RK_REL16DX_HA, ha_sec),
  k (R_PPC_16DX_HA, PPC32_RK_16DX_HA),
  k (R_PPC_GNU_VTINHERIT, PPC32_RK_VTABLE_PARENT),
  k (R_PPC_GNU_VTENTRY, PPC32_RK_VTABLE_SLOT),
  k (R_PPC_TOC16, PPC32_RK_TOC16),
};

// The types relaxation writes itself; they have no description.
constexpr kind_row internal_rows[] = {
  k (PPC_TRAMPOLINE, PPC32_RK_TRAMPOLINE),
  k (PPC_TRAMPOLINE_PLT, PPC32_RK_TRAMPOLINE),
  k (PPC_TRAMPOLINE_PLTREL24, PPC32_RK_TRAMPOLINE),
};
#undef GOT_FAMILY

// Turns the row lists into a table indexed by type. The parameter is a reference to an array of
// exactly the length of rows, so a list of another length does not compile; internal_rows is read
// directly instead.
constexpr std::array<ppc32_reloc_traits, 256>
traits_of (const kind_row (&table)[std::size (rows)])
{
  std::array<ppc32_reloc_traits, 256> traits {};
  // Every slot first becomes unknown, so a type number without a row gives PPC32_RK_UNKNOWN.
  // Writing the kind out keeps this true whatever value that enumerator has.
  for (ppc32_reloc_traits &t : traits)
    t = {PPC32_RK_UNKNOWN, 0, 0, PPC32_TLS_NONE};
  // A type of 256 or more would index past the array, which is an error during constant evaluation
  // and so fails the build.
  for (const kind_row &r : table)
    traits[r.type] = r.traits;
  // These go in last and would replace an earlier row of the same number; rows_match_descriptions
  // rules out such a clash with rows.
  for (const kind_row &r : internal_rows)
    traits[r.type] = r.traits;
  return traits;
}

// One row per described type: as many rows as descriptions, each type once.
constexpr bool
rows_match_descriptions ()
{
  // PPC32_RELOC_ROWS is also the length of the description array, so the two tables have to grow
  // and shrink together.
  if (std::size (rows) != PPC32_RELOC_ROWS)
    return false;
  std::array<bool, 256> seen {};
  for (const kind_row &r : rows)
    {
      // The range test must come first, because it keeps seen from being indexed with a type that
      // is too large.
      if (r.type >= 256 || seen[r.type])
        return false;
      seen[r.type] = true;
    }
  // The relaxation types must not reuse a number from rows, since traits_of would then overwrite
  // the traits of a real relocation. They are not counted against PPC32_RELOC_ROWS, as they have
  // no description.
  for (const kind_row &r : internal_rows)
    if (seen[r.type])
      return false;
  return true;
}
static_assert (rows_match_descriptions ());
}

// Computed at compile time, so readers index it with no setup call. ELF32 relocation types are
// eight bits wide, so each type read from a file has a slot here, known or not.
constexpr std::array<ppc32_reloc_traits, 256> ppc32_reloc_traits_by_type = traits_of (rows);

// What each XCOFF relocation type computes in a link. The caller hands a
// private copy of the type's description, which a calculator may change
// (masks, PC-relative bit, overflow rule) for the store and the overflow
// check that follow. Branches are where the linker's ABI work shows: a call
// to global linkage code must restore the caller's TOC pointer in the slot
// after the branch (the compiler left a nop or cror there), a call that no
// longer leaves the module must not, and a branch farther than 32 MB goes
// through its stub.
#include "xcoff-link.h"
#include "xcoff-relocs.h"

#include <cstring>

using namespace xcoff;

namespace
{
constexpr uint32_t insn_nop = 0x60000000;       // nop (ori 0,0,0)
constexpr uint32_t insn_cror15 = 0x4def7b82;    // cror 15,15,15
constexpr uint32_t insn_cror31 = 0x4ffffb82;    // cror 31,31,31
constexpr uint32_t insn_toc_restore32 = 0x80410014; // lwz r2,20(r1)
constexpr uint32_t insn_toc_restore64 = 0xe8410028; // ld r2,40(r1)

// The link entry of the relocation's symbol in *ENTRY (null when it has
// none); false with "bad value" when the index names no symbol of INPUT,
// silently when the relocation has no symbol.
bool
symbol_entry (oxel *input, const internal_reloc *rel, xcoff_link_hash_entry **entry)
{
  *entry = nullptr;
  if (rel->r_symndx < 0)
    return false;
  xcoff_link_file_data *ld = xcoff_data (input) != nullptr ? xcoff_data (input)->link : nullptr;
  if (ld == nullptr || ld->sym_hashes == nullptr)
    return true;
  if (uint64_t (rel->r_symndx) >= ld->symbol_count)
    {
      _oxel_report_error ("%pB: relocation symbol index %ld is out of range", input, long (rel->r_symndx));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  *entry = ld->sym_hashes[rel->r_symndx];
  return true;
}

// Keeps the low two bits of the field out of both addend and store: 0xffff becomes 0xfffc. The
// destination mask is taken from the source mask, so a row whose source mask is 0 would store
// nothing.
void
word_aligned_field (reloc_howto_type *howto)
{
  howto->source_mask &= ~uint64_t (3);
  howto->destination_mask = howto->source_mask;
}

// Works in three steps: settle the instruction after the branch, swap a far target for its stub,
// then compute the displacement or absolute address. It writes to contents itself, besides the
// field the caller patches.
bool
calc_br (bool is64, oxel *input, asection *section, const internal_reloc *rel, reloc_howto_type *howto,
         oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *contents, oxel_link_info *info)
{
  xcoff_link_hash_entry *h;
  if (!symbol_entry (input, rel, &h))
    return false;
  uint64_t off = rel->r_vaddr - section->vma;
  uint32_t restore = is64 ? insn_toc_restore64 : insn_toc_restore32;
  // Eight bytes are needed for the branch and the word after it. An address below the section
  // wraps to a huge offset and fails the test too. An undefined target has no meaningful distance,
  // so the other arm turns its overflow check off.
  if (h != nullptr && is_defined (&h->root) && off <= section->size && section->size - off >= 8)
    {
      uint32_t next = uint32_t (oxel_get_32 (input, contents + off + 4));
      if (h->smclas == XMC_GL || strcmp (h->root.root.string, "._ptrgl") == 0)
        {
          if (next == insn_cror15 || next == insn_cror31 || next == insn_nop)
            oxel_put_32 (input, restore, contents + off + 4);
        }
      else if (next == restore)
        oxel_put_32 (input, insn_nop, contents + off + 4);
    }
  else if (h != nullptr && (h->root.kind == LINK_SYM_UNDEFINED || h->root.kind == LINK_SYM_WEAK_UNDEFINED))
    howto->overflow_rule = OVERFLOW_NONE;

  if (xcoff_link_stub_kind (section, rel, value, h) != XSTUB_NONE)
    {
      xcoff_stub_entry *stub = xcoff_link_find_stub (section, h, info);
      if (stub == nullptr)
        {
          _oxel_report_error ("Unable to find the stub entry targeting %s", h->root.root.string);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      // Only the value changes: the addend still cancels the symbol address that the input field
      // was built from.
      value = stub->stub_offset + output_address (stub->hcsect->root.u.defined.section);
    }
  *relocation = value + addend + rel->r_vaddr;
  word_aligned_field (howto);
  if (h != nullptr && is_defined (&h->root) && h->root.u.defined.section == &oxel_abs_section
      && off <= section->size && section->size - off >= 4)
    {
      // A branch to an absolute address becomes an absolute branch.
      uint32_t insn = uint32_t (oxel_get_32 (input, contents + off));
      // The value 2 is the PowerPC absolute-address bit. It lies outside the word-aligned masks,
      // so the caller's store, which rereads the word, preserves it.
      oxel_put_32 (input, insn | 2, contents + off);
      howto->pc_relative = false;
      howto->overflow_rule = OVERFLOW_BITFIELD;
    }
  else
    {
      // The input field holds target minus branch address, so r_vaddr was added back above and the
      // output address comes off here. A branch at 0x120, in a section at 0x100, to 0x200 holds
      // 0xe0. With the section at 0x1000 and the target at 0x5000 the result is 0x3f00, and 0x1020
      // + 0xe0 + 0x3f00 is 0x5000.
      howto->pc_relative = true;
      *relocation -= output_address (section) + off;
    }
  return true;
}
}

// The result is how far the symbol moved, since the addend is minus its input address; the field
// in place supplies the rest.
bool
xcoff_reloc_calc_pos (oxel *, asection *, oxel *, internal_reloc *, internal_syment *, reloc_howto_type *,
                      oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *, oxel_link_info *)
{
  *relocation = value + addend;
  return true;
}

// The field holds a negated address, so it moves the other way: a symbol that moved up by 0x400
// gives -0x400.
bool
xcoff_reloc_calc_neg (oxel *, asection *, oxel *, internal_reloc *, internal_syment *, reloc_howto_type *,
                      oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *, oxel_link_info *)
{
  *relocation = -value - addend;
  return true;
}

// The result is the symbol's move less the section's move. If the symbol moves up by 0x300 and the
// section by 0x100, the field grows by 0x200; equal moves leave it unchanged.
bool
xcoff_reloc_calc_rel (oxel *, asection *section, oxel *, internal_reloc *, internal_syment *, reloc_howto_type *howto,
                      oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *, oxel_link_info *)
{
  howto->pc_relative = true;
  *relocation = value + addend + section->vma - output_address (section);
  return true;
}

// Yields the distance from the output's TOC anchor to the symbol or its TOC entry. The addend is
// not used, as the result is the whole displacement and not a correction to the old one.
bool
xcoff_reloc_calc_toc (oxel *input, asection *, oxel *output, internal_reloc *rel, internal_syment *,
                      reloc_howto_type *, oxel_vma value, oxel_vma, oxel_vma *relocation, oxel_byte *,
                      oxel_link_info *)
{
  xcoff_link_hash_entry *h;
  if (!symbol_entry (input, rel, &h))
    return false;
  // A symbol of class XMC_TD, or one without a link entry, is addressed directly by the value
  // passed in; the rest go through their TOC entry.
  if (h != nullptr && h->smclas != XMC_TD)
    {
      if (h->toc_section == nullptr)
        {
          _oxel_report_error ("%pB: TOC reloc at %#lx to symbol `%s' with no TOC entry", input,
                              (unsigned long) rel->r_vaddr, h->root.root.string);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      OXEL_ASSERT ((h->flags & XSYM_OWN_TOC) == 0);
      value = output_address (h->toc_section);
    }
  uint64_t result = value - xcoff_data (output)->toc;
  // The low half is sign-extended when added, so the high half is rounded to match: 0x12348000
  // splits into 0x1235 and 0x8000, and 0x12350000 - 0x8000 gives it back.
  if (rel->r_type == 48)
    result = ((result + 0x8000) >> 16) & 0xffff;
  else if (rel->r_type == 49)
    result &= 0xffff;
  *relocation = result;
  return true;
}

bool
xcoff_reloc_calc_ba (oxel *, asection *, oxel *, internal_reloc *, internal_syment *, reloc_howto_type *howto,
                     oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *, oxel_link_info *)
{
  word_aligned_field (howto);
  *relocation = value + addend;
  return true;
}

bool
xcoff_reloc_calc_br (oxel *input, asection *section, oxel *, internal_reloc *rel, internal_syment *,
                     reloc_howto_type *howto, oxel_vma value, oxel_vma addend, oxel_vma *relocation,
                     oxel_byte *contents, oxel_link_info *info)
{
  return calc_br (false, input, section, rel, howto, value, addend, relocation, contents, info);
}

bool
xcoff64_reloc_calc_br (oxel *input, asection *section, oxel *, internal_reloc *rel, internal_syment *,
                       reloc_howto_type *howto, oxel_vma value, oxel_vma addend, oxel_vma *relocation,
                       oxel_byte *contents, oxel_link_info *info)
{
  return calc_br (true, input, section, rel, howto, value, addend, relocation, contents, info);
}

// Leaves the caller's result untouched; relocate_section skips type 15 before it would dispatch
// here.
bool
xcoff_reloc_calc_noop (oxel *, asection *, oxel *, internal_reloc *, internal_syment *, reloc_howto_type *, oxel_vma,
                       oxel_vma, oxel_vma *, oxel_byte *, oxel_link_info *)
{
  return true;
}

bool
xcoff_reloc_calc_crel (oxel *, asection *section, oxel *, internal_reloc *, internal_syment *,
                       reloc_howto_type *howto, oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *,
                       oxel_link_info *)
{
  howto->pc_relative = true;
  word_aligned_field (howto);
  *relocation = value + addend + section->vma - output_address (section);
  return true;
}

bool
xcoff_reloc_calc_tls (oxel *input, asection *, oxel *, internal_reloc *rel, internal_syment *,
                      reloc_howto_type *howto, oxel_vma value, oxel_vma addend, oxel_vma *relocation, oxel_byte *,
                      oxel_link_info *)
{
  xcoff_link_hash_entry *h;
  if (!symbol_entry (input, rel, &h))
    return false;
  // Tested before the symbol checks, so this type needs no TLS symbol. The result 0 leaves the
  // field as it was.
  if (howto->howto_type == R_TLSML)
    {
      *relocation = 0;
      return true;
    }
  // symbol_entry can succeed with a null entry. A TLS relocation against such a symbol is refused,
  // as the class and flags tested below are read from the entry.
  if (h == nullptr)
    {
      OXEL_ASSERT (h != nullptr);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (h->smclas != XMC_TL && h->smclas != XMC_UL)
    {
      _oxel_report_error ("%pB: TLS relocation at 0x%lx over non-TLS symbol %s (0x%x)\n", input,
                          (unsigned long) rel->r_vaddr, h->root.root.string, unsigned (h->smclas));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // Types 34 and 35 are R_TLS_LD and R_TLS_LE in the tables, the forms for variables of this
  // module. A symbol that is imported, or defined just by a shared object, is therefore refused.
  if ((rel->r_type == 34 || rel->r_type == 35)
      && (((h->flags & XSYM_SHARED_DEF) != 0 && (h->flags & XSYM_DEFINED) == 0) || (h->flags & XSYM_IMPORTED) != 0))
    {
      _oxel_report_error ("%pB: TLS local relocation at 0x%lx over imported symbol %s\n", input,
                          (unsigned long) rel->r_vaddr, h->root.root.string);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  *relocation = howto->howto_type == R_TLSM ? 0 : value + addend;
  return true;
}

bool
xcoff_reloc_calc_fail (oxel *input, asection *, oxel *, internal_reloc *rel, internal_syment *, reloc_howto_type *,
                       oxel_vma, oxel_vma, oxel_vma *, oxel_byte *, oxel_link_info *)
{
  _oxel_report_error ("%pB: unsupported relocation type %#x", input, unsigned (rel->r_type));
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

namespace
{
template <bool W64>
constexpr std::array<xcoff_reloc_calculator, 50>
calc_table ()
{
  std::array<xcoff_reloc_calculator, 50> t {};
  // Filling first gives a type below 50 a callable slot even when it is unsupported: 20 and 21
  // have description rows yet end in the failing calculator.
  for (auto &slot : t)
    slot = xcoff_reloc_calc_fail;
  t[0] = t[12] = t[13] = xcoff_reloc_calc_pos;
  t[1] = xcoff_reloc_calc_neg;
  t[2] = xcoff_reloc_calc_rel;
  t[3] = t[4] = t[5] = t[6] = t[19] = t[48] = t[49] = xcoff_reloc_calc_toc;
  t[8] = t[22] = t[24] = t[25] = t[27] = xcoff_reloc_calc_ba;
  t[10] = t[26] = W64 ? xcoff64_reloc_calc_br : xcoff_reloc_calc_br;
  t[15] = xcoff_reloc_calc_noop;
  t[23] = xcoff_reloc_calc_crel;
  for (unsigned i = 32; i <= 37; i++)
    t[i] = xcoff_reloc_calc_tls;
  return t;
}
}

constinit const std::array<xcoff_reloc_calculator, 50> xcoff_calc_table = calc_table<false> ();
constinit const std::array<xcoff_reloc_calculator, 50> xcoff64_calc_table = calc_table<true> ();

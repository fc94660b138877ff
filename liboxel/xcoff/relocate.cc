// Applying an XCOFF input csect's relocations in the final link. Each
// relocation names its symbol by raw symbol-table index; the symbol's value
// comes from the link entry when the symbol entered the table, else from
// the csect it lies in (the input's TOC anchor csect ".tc0" standing for
// the output's anchor). The type's calculator computes the value, the
// type's overflow rule checks it and the field is patched in place. The
// size byte of each relocation says how wide the field is and whether it
// is signed; only R_POS and R_NEG may choose a width of their own. Every
// field is checked to lie inside the csect before it is touched: the
// relocations come from the file.
#include "xcoff-final.h"
#include "xcoff-relocs.h"

#include <cstring>

using namespace xcoff;

namespace
{
constexpr unsigned R_REF = 15;

uint64_t
low_bits (unsigned k)
{
  return k >= 64 ? ~uint64_t (0) : (uint64_t (1) << k) - 1;
}

// Stops with false at the first bad relocation; the ones before it are already patched into
// contents.
template <bool W64>
bool
relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section, oxel_byte *contents,
                  internal_reloc *relocs, const combined_entry_type *syms, asection **csects)
{
  // The low bits of the size byte hold the width minus one: 0x8f gives 16 bits, and its top bit,
  // tested below, marks the field signed. Five bits reach a width of 32, six reach 64.
  constexpr unsigned size_mask = W64 ? 0x3f : 0x1f;
  const reloc_howto_type *table = W64 ? xcoff64_howto_table : xcoff_howto_table;
  const auto &calc = W64 ? xcoff64_calc_table : xcoff_calc_table;
  xcoff_link_file_data *ld = xcoff_data (input)->link;
  // Zero without link data, so that an indexed symbol fails the range check below before ld is
  // dereferenced.
  uint64_t symbol_count = ld != nullptr ? ld->symbol_count : 0;
  for (uint32_t k = 0; k < section->relocation_count; k++)
    {
      internal_reloc *rel = &relocs[k];
      if (rel->r_type == R_REF)
        continue;
      // The description table and the calculator table both have 50 rows, so this test must come
      // before either is indexed.
      if (rel->r_type >= 50)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      // A copy, because the width code below and the calculators modify it, while the table row is
      // shared with later relocations.
      reloc_howto_type howto = table[rel->r_type];
      unsigned bits = (rel->r_size & size_mask) + 1;
      if (howto.field_bits != bits)
        {
          if (rel->r_type != R_POS && rel->r_type != R_NEG)
            {
              _oxel_report_error (W64 ? "%pB: relocation (%d) at (0x%lx) has wrong r_rsize (0x%x)\n"
                                      : "%pB: relocation (%d) at 0x%lx has wrong r_rsize (0x%x)\n",
                                  input, int (rel->r_type), (unsigned long) rel->r_vaddr, unsigned (rel->r_size));
              return false;
            }
          howto.field_bits = bits;
          // The store width follows the bit count. In 64-bit input, 0x20 in the size byte means
          // more than 32 bits and takes eight bytes; R_POS with size 0x1f takes four bytes and the
          // mask 0xffffffff.
          if (bits <= 16)
            howto.field_size = 2;
          else if (W64 && (rel->r_size & 0x20) != 0)
            howto.field_size = 8;
          else
            howto.field_size = 4;
          howto.source_mask = howto.destination_mask = low_bits (bits);
        }
      // Replaces the row's own rule. It is set before the calculator runs, so that a branch can
      // still override it.
      howto.overflow_rule = (rel->r_size & 0x80) != 0 ? OVERFLOW_SIGNED : OVERFLOW_BITFIELD;

      // The symbol's value.
      oxel_vma value = 0, addend = 0;
      xcoff_link_hash_entry *h = nullptr;
      internal_syment *sym = nullptr;
      // Index -1 means no symbol: value and addend stay 0, and sym and h stay null.
      if (rel->r_symndx != -1)
        {
          if (rel->r_symndx < 0 || uint64_t (rel->r_symndx) >= symbol_count)
            {
              _oxel_report_error ("%pB: relocation symbol index %ld is out of range", input, long (rel->r_symndx));
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          sym = const_cast<internal_syment *> (&syms[rel->r_symndx].u.syment);
          // The field already holds the symbol's input address, which this cancels. With the
          // symbol moved from 0x100 to 0x10000500 the R_POS result is 0x10000400, and a field of
          // 0x108 becomes 0x10000508.
          addend = -sym->n_value;
          h = ld->sym_hashes[rel->r_symndx];
          if (h == nullptr)
            {
              asection *s = csects[rel->r_symndx];
              if (s == nullptr)
                {
                  _oxel_report_error ("%pB: relocation at 0x%lx names symbol %ld, which lies in no csect", input,
                                      (unsigned long) rel->r_vaddr, long (rel->r_symndx));
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              // The character tests are a quick filter ahead of strcmp. In other csects the symbol
              // keeps its offset: one at 0x210 in a csect at 0x200 that goes out at 0x1000 gets
              // 0x1010.
              if (s->name[0] != '\0' && s->name[1] != '\0' && s->name[2] != '\0' && s->name[3] == '0'
                  && strcmp (s->name, ".tc0") == 0)
                value = xcoff_data (output)->toc;
              else
                value = output_address (s) + sym->n_value - s->vma;
            }
          else
            {
              if (info->unresolved_in_objects != 2 && (h->flags & XSYM_WAS_UNDEFINED) != 0
                  && info->hooks->unresolved_reference != nullptr)
                info->hooks->unresolved_reference (info, h->root.root.string, input, section,
                                                   rel->r_vaddr - section->vma,
                                                   info->unresolved_in_objects == 0 && !info->warn_unresolved);
              // A common symbol takes the start of its section. With no definition the value stays
              // 0, which the assertion accepts for relocatable output, for imported or shared
              // symbols and for undefined ones in a 32-bit static link.
              if (is_defined (&h->root))
                value = h->root.u.defined.value + output_address (h->root.u.defined.section);
              else if (h->root.kind == LINK_SYM_COMMON && h->root.u.common.info != nullptr)
                value = output_address (h->root.u.common.info->section);
              else
                OXEL_ASSERT (info->output_kind == OXEL_OUTPUT_RELOCATABLE
                             || (!W64 && xcoff_link_table (info)->static_link
                                 && (h->flags & XSYM_WAS_UNDEFINED) != 0)
                             || (h->flags & (XSYM_SHARED_DEF | XSYM_IMPORTED)) != 0);
            }
        }

      oxel_vma result = 0;
      // The calculator may also rewrite instructions in contents, so the field is read only
      // afterwards; a branch turned absolute would otherwise lose the bit just set in it.
      if (!calc[rel->r_type](input, section, output, rel, sym, &howto, value, addend, &result, contents, info))
        return false;

      // The field, which must lie inside the csect.
      unsigned width = howto.field_size == 2 ? 2 : (!W64 || howto.field_size == 4) ? 4 : 8;
      uint64_t at = rel->r_vaddr - section->vma;
      // The order keeps the unsigned arithmetic from wrapping: an address below the section first,
      // then an offset past the end, then the room left. With size 0x20 and offset 0x1e two bytes
      // remain, too few for a width of 4.
      if (rel->r_vaddr < section->vma || at > section->size || section->size - at < width)
        {
          _oxel_report_error ("%pB: relocation at 0x%lx lies outside its section %pA", input,
                              (unsigned long) rel->r_vaddr, section);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      oxel_byte *p = contents + at;
      uint64_t field = width == 2 ? oxel_get_16 (input, p) : width == 4 ? oxel_get_32 (input, p) : oxel_get_64 (input, p);

      // Checked against the old field, whose source bits are the addend, so it precedes the store.
      // An overflow is only reported: the field is still written and the loop goes on.
      if (xcoff_overflow_table[howto.overflow_rule](W64 ? 64 : 32, field, result, &howto)
          && info->hooks->reloc_overflow != nullptr)
        {
          const char *name = nullptr;
          if (rel->r_symndx == -1)
            name = "*ABS*";
          else if (h == nullptr)
            name = sym != nullptr && sym->n_ptr != nullptr ? sym->n_ptr : "UNKNOWN";
          char type_name[16];
          snprintf (type_name, sizeof type_name, "0x%02x", unsigned (rel->r_type));
          info->hooks->reloc_overflow (info, h != nullptr ? &h->root : nullptr, name, type_name, 0, input, section,
                                       rel->r_vaddr - section->vma);
        }
      // Bits outside the destination mask survive. A branch word 0x48000001 with both masks
      // 0x3fffffc and result 0x100 becomes 0x48000101. Where the source mask is 0 the old contents
      // add nothing.
      field = (field & ~howto.destination_mask) | (((field & howto.source_mask) + result) & howto.destination_mask);
      if (width == 2)
        oxel_put_16 (input, field, p);
      else if (width == 4)
        oxel_put_32 (input, field, p);
      else
        oxel_put_64 (input, field, p);
    }
  return true;
}
}

bool
xcoff_ppc_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section, oxel_byte *contents,
                            internal_reloc *relocs, const combined_entry_type *syms, asection **csects)
{
  return relocate_section<false> (output, info, input, section, contents, relocs, syms, csects);
}

bool
xcoff64_ppc_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section,
                              oxel_byte *contents, internal_reloc *relocs, const combined_entry_type *syms,
                              asection **csects)
{
  return relocate_section<true> (output, info, input, section, contents, relocs, syms, csects);
}

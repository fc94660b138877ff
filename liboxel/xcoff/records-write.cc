// The swap-out routines of the XCOFF records, one template over the 32- and
// 64-bit layouts: each turns a host form into its big-endian file form and
// answers the bytes it made. Fields the layouts mark as written 0 are 0.
#include "xcoff.h"

#include <cstring>

namespace
{
// The cast to a byte pointer makes offsets count in bytes, which pointer arithmetic on void would
// not allow in standard C++.
oxel_byte *
at (void *record, unsigned offset)
{
  return static_cast<oxel_byte *> (record) + offset;
}

// The three put helpers take the value as uint64_t, so a host field of any width can be passed.
// The helper chosen fixes how many bytes of the record are overwritten: 2, 4 or 8.
void
put16 (void *r, unsigned o, uint64_t v)
{
  oxel_store_be16 (v, at (r, o));
}

void
put32 (void *r, unsigned o, uint64_t v)
{
  oxel_store_be32 (v, at (r, o));
}

void
put64 (void *r, unsigned o, uint64_t v)
{
  oxel_store_be64 (v, at (r, o));
}

// For fields that are 4 bytes wide in a 32-bit record and 8 in a 64-bit one. A field that keeps
// its width but changes its place uses put16 or put32 with an offset from layout instead.
template <bool W64>
void
word (void *r, unsigned o, uint64_t v)
{
  if (W64)
    put64 (r, o, v);
  else
    put32 (r, o, v);
}

template <bool W64> struct layout;

// Offsets count from the start of the record. Each size is both the length cleared or filled and
// the answer of the routine. records.cc keeps its own copy of the field offsets, so a change here
// has to be made there too, or records will not read back as written.
template <> struct layout<false>
{
  static constexpr unsigned filhsz = 20, aoutsz = 72, scnhsz = 40, relsz = 10, linesz = 6;
  static constexpr unsigned fh_symptr = 8, fh_nsyms = 12;
  static constexpr unsigned sh_paddr = 8, sh_vaddr = 12, sh_size = 16, sh_scnptr = 20, sh_relptr = 24,
                            sh_lnnoptr = 28, sh_nreloc = 32, sh_nlnno = 34, sh_flags = 36;
  static constexpr unsigned r_symndx = 4, r_size = 8, r_type = 9;
  // The largest count the 2-byte s_nreloc and s_nlnno fields can hold.
  static constexpr uint64_t count_limit = 0xffff;
};

// Addresses and file offsets grow to 8 bytes and push the later section fields along: sh_vaddr
// moves from 12 to 16, sh_size from 16 to 24. The flags end at byte 68 of 72, so the last four
// bytes of a section header hold just the zeros of the memset.
template <> struct layout<true>
{
  static constexpr unsigned filhsz = 24, aoutsz = 120, scnhsz = 72, relsz = 14, linesz = 12;
  // The wider f_symptr fills bytes 8 to 15 and takes the old place of the symbol count, which
  // therefore moves behind f_flags to 20.
  static constexpr unsigned fh_symptr = 8, fh_nsyms = 20;
  static constexpr unsigned sh_paddr = 8, sh_vaddr = 16, sh_size = 24, sh_scnptr = 32, sh_relptr = 40,
                            sh_lnnoptr = 48, sh_nreloc = 56, sh_nlnno = 60, sh_flags = 64;
  static constexpr unsigned r_symndx = 8, r_size = 12, r_type = 13;
  static constexpr uint64_t count_limit = 0xffffffff;
};
}

template <bool W64>
unsigned
xcoff_swap_filehdr_out (oxel *, const internal_filehdr *src, void *raw)
{
  using L = layout<W64>;
  memset (raw, 0, L::filhsz);
  put16 (raw, 0, src->f_magic);
  put16 (raw, 2, src->f_nscns);
  put32 (raw, 4, src->f_timdat);
  word<W64> (raw, L::fh_symptr, src->f_symptr);
  put32 (raw, L::fh_nsyms, src->f_nsyms);
  // These two fields sit at 16 and 18 in both layouts, so they need no entry in layout.
  put16 (raw, 16, src->f_opthdr);
  put16 (raw, 18, src->f_flags);
  return L::filhsz;
}

template <bool W64>
unsigned
xcoff_swap_aouthdr_out (oxel *, const internal_aouthdr *src, void *raw)
{
  using L = layout<W64>;
  // Neither branch below covers the whole record: the 64-bit one stores nothing in bytes 4 to 7 or
  // from 108 on, the 32-bit one nothing in 60 to 66. Without the clearing, the caller's old buffer
  // contents would reach the file there.
  memset (raw, 0, L::aoutsz);
  put16 (raw, 0, src->magic);
  put16 (raw, 2, src->vstamp);
  // The layouts differ in order as well as width: the 64-bit header starts with the addresses and
  // puts the sizes after the common block, the 32-bit one starts with the sizes.
  if (W64)
    {
      put64 (raw, 8, src->text_start);
      put64 (raw, 16, src->data_start);
      put64 (raw, 24, src->o_toc);
      put64 (raw, 56, src->tsize);
      put64 (raw, 64, src->dsize);
      put64 (raw, 72, src->bsize);
      put64 (raw, 80, src->entry);
      put64 (raw, 88, src->o_maxstack);
      put64 (raw, 96, src->o_maxdata);
      put16 (raw, 104, src->o_sntdata);
      put16 (raw, 106, src->o_sntbss);
      *at (raw, 55) = uint8_t (src->o_flags);
    }
  else
    {
      put32 (raw, 4, src->tsize);
      put32 (raw, 8, src->dsize);
      put32 (raw, 12, src->bsize);
      put32 (raw, 16, src->entry);
      put32 (raw, 20, src->text_start);
      put32 (raw, 24, src->data_start);
      put32 (raw, 28, src->o_toc);
      put32 (raw, 52, src->o_maxstack);
      put32 (raw, 56, src->o_maxdata);
      *at (raw, 67) = uint8_t (src->o_flags);
      put16 (raw, 68, src->o_sntdata);
      put16 (raw, 70, src->o_sntbss);
    }
  // Bytes 32 to 51 are the same in both layouts. Both branches stop at 32 with o_toc and go on
  // behind 51, so nothing stored above is overwritten here.
  put16 (raw, 32, src->o_snentry);
  put16 (raw, 34, src->o_sntext);
  put16 (raw, 36, src->o_sndata);
  put16 (raw, 38, src->o_sntoc);
  put16 (raw, 40, src->o_snloader);
  put16 (raw, 42, src->o_snbss);
  put16 (raw, 44, src->o_algntext);
  put16 (raw, 46, src->o_algndata);
  // Two single characters, not a number, so they are copied without a byte swap.
  memcpy (at (raw, 48), src->o_modtype, 2);
  put16 (raw, 50, src->o_cputype);
  return L::aoutsz;
}

// A count too large for its field is written as 0xffff; a relocation count
// so large fails the header (the writer stops), a line-number count only
// warns.
template <bool W64>
unsigned
xcoff_swap_scnhdr_out (oxel *file, const internal_scnhdr *src, void *raw)
{
  using L = layout<W64>;
  memset (raw, 0, L::scnhsz);
  // The name fills its 8 bytes and need not end in a NUL.
  memcpy (raw, src->s_name, 8);
  word<W64> (raw, L::sh_paddr, src->s_paddr);
  word<W64> (raw, L::sh_vaddr, src->s_vaddr);
  word<W64> (raw, L::sh_size, src->s_size);
  word<W64> (raw, L::sh_scnptr, src->s_scnptr);
  word<W64> (raw, L::sh_relptr, src->s_relptr);
  word<W64> (raw, L::sh_lnnoptr, src->s_lnnoptr);
  put32 (raw, L::sh_flags, src->s_flags);
  // Counts are 4 bytes wide in 64-bit headers and 2 in 32-bit ones, so word, which would store 8
  // or 4, does not fit. In a 32-bit header 0xffff goes out unchanged, while 0x10000 is replaced by
  // 0xffff.
  auto put_count = [&] (unsigned offset, uint64_t value) {
    if (W64)
      put32 (raw, offset, value > L::count_limit ? 0xffff : value);
    else
      put16 (raw, offset, value > L::count_limit ? 0xffff : value);
  };
  // The ninth byte gives the messages a terminated string even when the name uses all 8
  // characters.
  char name[9];
  memcpy (name, src->s_name, 8);
  name[8] = '\0';
  unsigned result = L::scnhsz;
  if (src->s_nlnno > L::count_limit)
    _oxel_report_error ("%pB: warning: %s: line number overflow: 0x%lx > 0xffff", file, name,
                        (unsigned long) src->s_nlnno);
  put_count (L::sh_nlnno, src->s_nlnno);
  if (src->s_nreloc > L::count_limit)
    {
      _oxel_report_error ("%pB: %s: reloc overflow: 0x%lx > 0xffff", file, name, (unsigned long) src->s_nreloc);
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      // An answer of 0 marks the failure. The record is still completed below, so the caller has
      // to test the answer and not the buffer.
      result = 0;
    }
  put_count (L::sh_nreloc, src->s_nreloc);
  return result;
}

template <bool W64>
unsigned
xcoff_swap_sym_out (oxel *, const internal_syment *src, void *raw)
{
  memset (raw, 0, xcoff::SYMESZ);
  if (W64)
    {
      put64 (raw, 0, src->n_value);
      put32 (raw, 8, src->n_offset);
    }
  else
    {
      // A name that starts with a nonzero byte is stored in place, all 8 bytes. Otherwise bytes 0
      // to 3 stay 0 from the memset and the string table offset follows at 4; xcoff_swap_sym_in
      // tells the two forms apart by byte 0.
      if (src->n_name[0] != 0)
        memcpy (raw, src->n_name, 8);
      else
        put32 (raw, 4, src->n_offset);
      put32 (raw, 8, src->n_value);
    }
  // The cast keeps a negative section number to 16 bits before it widens to uint64_t: -2 becomes
  // 0xfffe.
  put16 (raw, 12, uint16_t (src->n_scnum));
  put16 (raw, 14, src->n_type);
  *at (raw, 16) = src->n_sclass;
  *at (raw, 17) = src->n_numaux;
  return xcoff::SYMESZ;
}

// One 18-byte record has several shapes, chosen by the storage class of the symbol it follows and,
// for external symbols, by its position. The answer is AUXESZ even after a reported error, so a
// failure shows only in the error set with oxel_set_error.
template <bool W64>
unsigned
xcoff_swap_aux_out (oxel *file, const internal_auxent *src, int, int in_class, int index, int numaux, void *raw)
{
  using namespace xcoff;
  memset (raw, 0, AUXESZ);
  // Only 64-bit records carry a type in byte 17. In a 32-bit csect entry that byte is the low half
  // of x_snstab, so storing a type there would damage it.
  auto auxtype = [&] (unsigned type) {
    if (W64)
      *at (raw, 17) = uint8_t (type);
  };
  switch (in_class)
    {
    case C_FILE:
      if (src->x_file.x_zeroes == 0)
        put32 (raw, 4, src->x_file.x_offset);
      else
        memcpy (raw, src->x_file.x_fname, FILNMLEN);
      *at (raw, 14) = src->x_file.x_ftype;
      auxtype (AUX_FILE);
      break;

    case C_EXT:
    case C_HIDEXT:
    case C_WEAKEXT:
      // The last auxiliary entry of an external symbol describes its csect, those before it the
      // function. With numaux 2, index 0 takes the function form and index 1 the csect form.
      if (index + 1 == numaux)
        {
          const auto &c = src->x_csect;
          put32 (raw, 0, c.x_scnlen & 0xffffffff);
          put32 (raw, 4, c.x_parmhash);
          put16 (raw, 8, c.x_snhash);
          *at (raw, 10) = c.x_smtyp;
          *at (raw, 11) = c.x_smclas;
          // The 64-bit length is split: a length of 0x100000020 puts 0x20 at byte 0 and 1 at byte
          // 12. The 32-bit layout uses bytes 12 to 17 for the two stab fields instead.
          if (W64)
            put32 (raw, 12, c.x_scnlen >> 32);
          else
            {
              put32 (raw, 12, c.x_stab);
              put16 (raw, 16, c.x_snstab);
            }
          auxtype (AUX_CSECT);
        }
      else
        {
          const auto &f = src->x_sym;
          if (W64)
            {
              put64 (raw, 0, f.x_lnnoptr);
              put32 (raw, 8, f.x_fsize);
            }
          else
            {
              put32 (raw, 4, f.x_fsize);
              put32 (raw, 8, f.x_lnnoptr);
            }
          put32 (raw, 12, f.x_endndx);
          auxtype (AUX_FCN);
        }
      break;

    case C_STAT:
      if (W64)
        {
          _oxel_report_error ("%pB: C_STAT isn't supported by XCOFF64", file);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          break;
        }
      put32 (raw, 0, src->x_scn.x_scnlen);
      put16 (raw, 4, src->x_scn.x_nreloc);
      put16 (raw, 6, src->x_scn.x_nlinno);
      break;

    case C_BLOCK:
    case C_FCN:
      // The 4-byte line number starts at byte 2 in a 32-bit record and at byte 0 in a 64-bit one.
      put32 (raw, W64 ? 0 : 2, src->x_sym.x_lnno);
      auxtype (AUX_SYM);
      break;

    case C_DWARF:
      if (W64)
        {
          put64 (raw, 0, src->x_sect.x_scnlen);
          put64 (raw, 8, src->x_sect.x_nreloc);
        }
      else
        {
          put32 (raw, 0, src->x_sect.x_scnlen);
          put32 (raw, 8, src->x_sect.x_nreloc);
        }
      auxtype (AUX_SECT);
      break;

    default:
      _oxel_report_error ("%pB: unsupported swap_aux_out for storage class %#x", file, unsigned (in_class));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      break;
    }
  return AUXESZ;
}

template <bool W64>
unsigned
xcoff_swap_lineno_out (oxel *, const internal_lineno *src, void *raw)
{
  using L = layout<W64>;
  memset (raw, 0, L::linesz);
  if (W64)
    {
      put32 (raw, 8, src->l_lnno);
      // Line number 0 marks the start of a function, and l_addr then holds a symbol index of 4
      // bytes. Bytes 4 to 7 stay 0 from the memset.
      if (src->l_lnno == 0)
        put32 (raw, 0, src->l_addr);
      else
        put64 (raw, 0, src->l_addr);
    }
  else
    {
      put32 (raw, 0, src->l_addr);
      put16 (raw, 4, src->l_lnno);
    }
  return L::linesz;
}

template <bool W64>
unsigned
xcoff_swap_reloc_out (oxel *, const internal_reloc *src, void *raw)
{
  using L = layout<W64>;
  // No clearing is needed, as the four fields fill the record without gaps: 4+4+1+1 is 10 bytes,
  // 8+4+1+1 is 14.
  word<W64> (raw, 0, src->r_vaddr);
  put32 (raw, L::r_symndx, uint32_t (src->r_symndx));
  *at (raw, L::r_size) = src->r_size;
  *at (raw, L::r_type) = uint8_t (src->r_type);
  return L::relsz;
}

// The templates are defined in this source file, so other files can link only to the instances
// made here. A new swap-out routine needs its own line in this macro.
#define XCOFF_INSTANTIATE_OUT(W)                                                                     \
  template unsigned xcoff_swap_filehdr_out<W> (oxel *, const internal_filehdr *, void *);            \
  template unsigned xcoff_swap_aouthdr_out<W> (oxel *, const internal_aouthdr *, void *);            \
  template unsigned xcoff_swap_scnhdr_out<W> (oxel *, const internal_scnhdr *, void *);              \
  template unsigned xcoff_swap_sym_out<W> (oxel *, const internal_syment *, void *);                 \
  template unsigned xcoff_swap_aux_out<W> (oxel *, const internal_auxent *, int, int, int, int, void *); \
  template unsigned xcoff_swap_lineno_out<W> (oxel *, const internal_lineno *, void *);              \
  template unsigned xcoff_swap_reloc_out<W> (oxel *, const internal_reloc *, void *);
XCOFF_INSTANTIATE_OUT (false)
XCOFF_INSTANTIATE_OUT (true)

// The swap-in routines of the XCOFF records, one template over the 32- and
// 64-bit layouts, and the hooks that judge a file header: the magic test
// and the machine a file was made for.
#include "xcoff.h"

#include <cstring>

namespace
{
// The const counterpart of the helper in records-write.cc; offsets count in bytes.
const oxel_byte *
at (const void *record, unsigned offset)
{
  return static_cast<const oxel_byte *> (record) + offset;
}

// All three loaders answer uint64_t, whatever the width read. Callers rely on this when they shift
// a 32-bit half up by 32 bits, and a signed field has to be cast back to its own width.
uint64_t
u16 (const void *r, unsigned o)
{
  return oxel_load_be16 (at (r, o));
}

uint64_t
u32 (const void *r, unsigned o)
{
  return oxel_load_be32 (at (r, o));
}

uint64_t
u64 (const void *r, unsigned o)
{
  return oxel_load_be64 (at (r, o));
}

// A field of one width in 32-bit records and another in 64-bit ones.
template <bool W64>
uint64_t
word (const void *r, unsigned o)
{
  return W64 ? u64 (r, o) : u32 (r, o);
}

// Offsets of the fields whose place differs between the layouts.
template <bool W64> struct layout;

// These offsets have to agree with the layout in records-write.cc, which is a separate type.
// Fields that share a place in both layouts are mostly read with plain numbers.
template <> struct layout<false>
{
  static constexpr unsigned fh_symptr = 8, fh_nsyms = 12, fh_opthdr = 16, fh_flags = 18;
  static constexpr unsigned sh_paddr = 8, sh_vaddr = 12, sh_size = 16, sh_scnptr = 20, sh_relptr = 24,
                            sh_lnnoptr = 28, sh_nreloc = 32, sh_nlnno = 34, sh_flags = 36;
  static constexpr unsigned r_symndx = 4, r_size = 8, r_type = 9;
};

// Fields behind an address move because addresses take 8 bytes here. The relocation's symbol
// index, for one, goes from 4 to 8, and its size and type bytes follow it at 12 and 13.
template <> struct layout<true>
{
  static constexpr unsigned fh_symptr = 8, fh_nsyms = 20, fh_opthdr = 16, fh_flags = 18;
  static constexpr unsigned sh_paddr = 8, sh_vaddr = 16, sh_size = 24, sh_scnptr = 32, sh_relptr = 40,
                            sh_lnnoptr = 48, sh_nreloc = 56, sh_nlnno = 60, sh_flags = 64;
  static constexpr unsigned r_symndx = 8, r_size = 12, r_type = 13;
};
}

template <bool W64>
void
xcoff_swap_filehdr_in (oxel *, const void *raw, internal_filehdr *dst)
{
  using L = layout<W64>;
  // The destination is not cleared first, so a member that is not assigned here would keep its
  // earlier value.
  dst->f_magic = u16 (raw, 0);
  dst->f_nscns = u16 (raw, 2);
  dst->f_timdat = u32 (raw, 4);
  dst->f_symptr = word<W64> (raw, L::fh_symptr);
  dst->f_nsyms = u32 (raw, L::fh_nsyms);
  dst->f_opthdr = u16 (raw, L::fh_opthdr);
  dst->f_flags = u16 (raw, L::fh_flags);
}

template <bool W64>
void
xcoff_swap_aouthdr_in (oxel *, const void *raw, internal_aouthdr *dst)
{
  // Members without a load below read 0 instead of whatever the caller's memory held.
  memset (dst, 0, sizeof *dst);
  dst->magic = u16 (raw, 0);
  dst->vstamp = u16 (raw, 2);
  // The same values lie in a different order and width in each layout; the stores in
  // xcoff_swap_aouthdr_out mirror these offsets.
  if (W64)
    {
      dst->text_start = u64 (raw, 8);
      dst->data_start = u64 (raw, 16);
      dst->o_toc = u64 (raw, 24);
      dst->tsize = u64 (raw, 56);
      dst->dsize = u64 (raw, 64);
      dst->bsize = u64 (raw, 72);
      dst->entry = u64 (raw, 80);
      dst->o_maxstack = u64 (raw, 88);
      dst->o_maxdata = u64 (raw, 96);
    }
  else
    {
      dst->tsize = u32 (raw, 4);
      dst->dsize = u32 (raw, 8);
      dst->bsize = u32 (raw, 12);
      dst->entry = u32 (raw, 16);
      dst->text_start = u32 (raw, 20);
      dst->data_start = u32 (raw, 24);
      dst->o_toc = u32 (raw, 28);
      dst->o_maxstack = u32 (raw, 52);
      dst->o_maxdata = u32 (raw, 56);
    }
  // The block from 32 to 51 is common to both layouts, hence outside the branches.
  dst->o_snentry = u16 (raw, 32);
  dst->o_sntext = u16 (raw, 34);
  dst->o_sndata = u16 (raw, 36);
  dst->o_sntoc = u16 (raw, 38);
  dst->o_snloader = u16 (raw, 40);
  dst->o_snbss = u16 (raw, 42);
  dst->o_algntext = u16 (raw, 44);
  dst->o_algndata = u16 (raw, 46);
  memcpy (dst->o_modtype, at (raw, 48), 2);
  dst->o_cputype = u16 (raw, 50);
}

template <bool W64>
void
xcoff_swap_scnhdr_in (oxel *, const void *raw, internal_scnhdr *dst)
{
  using L = layout<W64>;
  // Exactly 8 bytes are copied and no NUL is added, so a full-length name must not be treated as a
  // C string.
  memcpy (dst->s_name, raw, 8);
  dst->s_paddr = word<W64> (raw, L::sh_paddr);
  dst->s_vaddr = word<W64> (raw, L::sh_vaddr);
  dst->s_size = word<W64> (raw, L::sh_size);
  dst->s_scnptr = word<W64> (raw, L::sh_scnptr);
  dst->s_relptr = word<W64> (raw, L::sh_relptr);
  dst->s_lnnoptr = word<W64> (raw, L::sh_lnnoptr);
  // The counts are 4 or 2 bytes wide, half of what word would read. Using word in a 32-bit header
  // would join s_nreloc at 32 and s_nlnno at 34 into one number.
  dst->s_nreloc = W64 ? u32 (raw, L::sh_nreloc) : u16 (raw, L::sh_nreloc);
  dst->s_nlnno = W64 ? u32 (raw, L::sh_nlnno) : u16 (raw, L::sh_nlnno);
  dst->s_flags = u32 (raw, L::sh_flags);
}

template <bool W64>
void
xcoff_swap_sym_in (oxel *, const void *raw, internal_syment *dst)
{
  // Leaves n_name all zero when the name is given by offset, which is what xcoff_swap_sym_out
  // tests to choose the form it writes.
  memset (dst, 0, sizeof *dst);
  if (W64)
    {
      // 64-bit symbols have no name in place: the value takes bytes 0 to 7 and the name is always
      // a string table offset.
      dst->n_offset = u32 (raw, 8);
      dst->n_value = u64 (raw, 0);
    }
  else
    {
      // A nonzero first byte means the name itself is stored here, up to 8 characters and without
      // a NUL when it uses all of them. A zero byte means bytes 4 to 7 hold an offset.
      if (*at (raw, 0) != 0)
        {
          memcpy (dst->n_name, raw, 8);
          dst->n_zeroes = u32 (raw, 0);
        }
      else
        dst->n_offset = u32 (raw, 4);
      dst->n_value = u32 (raw, 8);
    }
  // The cast to 16 signed bits restores negative section numbers: 0xfffe reads as -2, where the
  // plain load would give 65534.
  dst->n_scnum = int16_t (u16 (raw, 12));
  dst->n_type = u16 (raw, 14);
  dst->n_sclass = *at (raw, 16);
  dst->n_numaux = *at (raw, 17);
}

template <bool W64>
void
xcoff_swap_aux_in (oxel *file, const void *raw, int, int in_class, int index, int numaux, internal_auxent *dst)
{
  using namespace xcoff;
  unsigned auxtype = *at (raw, 17);
  // Answers true when the entry has to be given up. 32-bit records carry no type byte, so the test
  // passes them all; there byte 17 can be part of x_snstab. Callers ask before they clear
  // anything, so a rejected entry leaves the destination as it was.
  auto wrong_type = [&] (unsigned expected) {
    if (!W64 || auxtype == expected)
      return false;
    _oxel_report_error ("%pB: wrong auxtype %#x for storage class %#x", file, auxtype, unsigned (in_class));
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
    return true;
  };

  switch (in_class)
    {
    case C_FILE:
      if (wrong_type (AUX_FILE))
        return;
      memset (&dst->x_file, 0, sizeof dst->x_file);
      if (*at (raw, 0) == 0)
        dst->x_file.x_offset = u32 (raw, 4);
      else
        {
          memcpy (dst->x_file.x_fname, raw, FILNMLEN);
          // A marker for a name held in place, not data from the file. xcoff_swap_aux_out writes
          // x_offset when x_zeroes is 0, and x_fname otherwise.
          dst->x_file.x_zeroes = 1;
        }
      dst->x_file.x_ftype = *at (raw, 14);
      return;

    case C_EXT:
    case C_HIDEXT:
    case C_WEAKEXT:
      // Position decides the shape: the last entry is the csect one, an earlier one describes the
      // function. With numaux 1, index 0 is already the csect entry.
      if (index + 1 == numaux)
        {
          if (wrong_type (AUX_CSECT))
            return;
          memset (&dst->x_csect, 0, sizeof dst->x_csect);
          // The high half sits at byte 12 of a 64-bit record. The shift works because u32 answers
          // 64 bits: 1 at byte 12 and 0x20 at byte 0 give 0x100000020.
          dst->x_csect.x_scnlen = W64 ? (u32 (raw, 12) << 32 | u32 (raw, 0)) : u32 (raw, 0);
          dst->x_csect.x_parmhash = u32 (raw, 4);
          dst->x_csect.x_snhash = u16 (raw, 8);
          dst->x_csect.x_smtyp = *at (raw, 10);
          dst->x_csect.x_smclas = *at (raw, 11);
          if (!W64)
            {
              dst->x_csect.x_stab = u32 (raw, 12);
              dst->x_csect.x_snstab = u16 (raw, 16);
            }
        }
      else
        {
          if (wrong_type (AUX_FCN))
            return;
          memset (&dst->x_sym, 0, sizeof dst->x_sym);
          // The size word's low half and the line-table bytes also read as
          // a type's size and an array's dimensions.
          unsigned size_at = W64 ? 8 : 4, lines_at = W64 ? 0 : 8;
          if (W64)
            dst->x_sym.x_lnnoptr = u64 (raw, 0);
          else
            dst->x_sym.x_lnnoptr = u32 (raw, 8);
          dst->x_sym.x_fsize = u32 (raw, size_at);
          // The low half of a big-endian word is its last two bytes, hence the +2: an x_fsize of
          // 0x00012345 gives an x_size of 0x2345.
          dst->x_sym.x_size = uint16_t (u16 (raw, size_at + 2));
          for (unsigned d = 0; d < 4; d++)
            dst->x_sym.x_dimen[d] = uint16_t (u16 (raw, lines_at + 2 * d));
          dst->x_sym.x_endndx = u32 (raw, 12);
        }
      return;

    case C_STAT:
      if (W64)
        {
          _oxel_report_error ("%pB: C_STAT isn't supported by XCOFF64", file);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return;
        }
      // Clears the whole entry, where the other cases clear only the member they fill.
      memset (dst, 0, sizeof *dst);
      dst->x_scn.x_scnlen = u32 (raw, 0);
      dst->x_scn.x_nreloc = u16 (raw, 4);
      dst->x_scn.x_nlinno = u16 (raw, 6);
      return;

    case C_BLOCK:
    case C_FCN:
      if (wrong_type (AUX_SYM))
        return;
      memset (&dst->x_sym, 0, sizeof dst->x_sym);
      // Only the low 16 bits of the 4-byte number are kept: 0x00010005 reads as 5.
      dst->x_sym.x_lnno = uint16_t (W64 ? u32 (raw, 0) : u32 (raw, 2));
      return;

    case C_DWARF:
      if (wrong_type (AUX_SECT))
        return;
      memset (&dst->x_sect, 0, sizeof dst->x_sect);
      dst->x_sect.x_scnlen = W64 ? u64 (raw, 0) : u32 (raw, 0);
      dst->x_sect.x_nreloc = W64 ? u64 (raw, 8) : u32 (raw, 8);
      return;

    default:
      _oxel_report_error ("%pB: unsupported swap_aux_in for storage class %#x", file, unsigned (in_class));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return;
    }
}

template <bool W64>
void
xcoff_swap_lineno_in (oxel *, const void *raw, internal_lineno *dst)
{
  dst->l_lnno = W64 ? u32 (raw, 8) : u16 (raw, 4);
  // The line number has to be read first, since it decides the width of the address. With number 0
  // the field is a 4-byte symbol index; reading 8 bytes would shift that index up by 32 bits.
  // 32-bit records have a 4-byte field either way.
  if (W64 && dst->l_lnno != 0)
    dst->l_addr = u64 (raw, 0);
  else
    dst->l_addr = u32 (raw, 0);
}

template <bool W64>
void
xcoff_swap_reloc_in (oxel *, const void *raw, internal_reloc *dst)
{
  using L = layout<W64>;
  *dst = {};
  dst->r_vaddr = word<W64> (raw, 0);
  // Going through uint32_t and then int32_t keeps the sign of the stored index, so 0xffffffff
  // reads as -1.
  dst->r_symndx = int32_t (uint32_t (u32 (raw, L::r_symndx)));
  dst->r_size = *at (raw, L::r_size);
  dst->r_type = *at (raw, L::r_type);
}

// True means the magic is one of the three accepted for 32-bit files, despite the name;
// xcoff_set_arch_mach_hook uses the answer in that sense.
bool
xcoff_bad_format_hook (oxel *, const internal_filehdr *header)
{
  using namespace xcoff;
  return header->f_magic == U802WRMAGIC || header->f_magic == U802ROMAGIC || header->f_magic == U802TOCMAGIC;
}

// Also true for a match, but against the single magic of the file's own backend. The flavour is
// tested first, so the XCOFF backend data is consulted only for an XCOFF vector.
bool
xcoff64_bad_format_hook (oxel *file, const internal_filehdr *header)
{
  return file->vector->flavour == OXEL_FLAVOUR_XCOFF && header->f_magic == xcoff_backend (file)->magic;
}

// The machine comes from the auxiliary header's CPU type, else from the
// type of a leading C_FILE symbol, else from the vector.
template <bool W64>
bool
xcoff_set_arch_mach_hook (oxel *file, const internal_filehdr *header)
{
  using namespace xcoff;
  const xcoff_backend_data *bd = xcoff_backend (file);
  bool known = W64 ? (header->f_magic == U803XTOCMAGIC || header->f_magic == U64_TOCMAGIC)
                   : xcoff_bad_format_hook (file, header);
  // An unrecognised magic is not an error here: the file gets the unknown machine and the hook
  // succeeds.
  if (!known)
    {
      file->machine_desc = &oxel_unknown_machine;
      return true;
    }

  xcoff_file_data *data = xcoff_data (file);
  unsigned cpu = 0;
  // -1 stands for no CPU type on record. Otherwise the low byte alone counts, so 0x0103 gives 3.
  // With neither a CPU type nor symbols, cpu stays 0 and the vector decides.
  if (data->cputype != -1)
    cpu = unsigned (data->cputype) & 0xff;
  else if (header->f_nsyms != 0)
    {
      oxel_byte raw[xcoff::SYMESZ];
      ufile_ptr size = oxel_file_size (file);
      // Subtracting after the first comparison avoids the overflow that f_symptr plus the record
      // size could cause. For a file of 1000 bytes and an 18-byte symbol, offset 982 passes and
      // 983 fails. A size of 0 skips the test and leaves it to the seek and the read to fail.
      if (size != 0 && (header->f_symptr > size || size - header->f_symptr < sizeof raw))
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      if (oxel_file_seek (file, header->f_symptr, SEEK_SET) != 0
          || oxel_file_read (raw, sizeof raw, file) != sizeof raw)
        return false;
      internal_syment sym;
      // Called through the backend, so the raw symbol is decoded in the layout of this file's
      // vector.
      bd->swap_sym_in (file, raw, &sym);
      // In a C_FILE symbol the low byte of n_type is the CPU type: 0x0204 gives 4, which selects
      // RS6000 below. A first symbol of another class says nothing about the machine.
      cpu = sym.n_sclass == C_FILE ? (sym.n_type & 0xff) : 0;
    }

  uint32_t arch = OXEL_ARCH_POWERPC;
  uint64_t mach;
  switch (cpu)
    {
    case 1: mach = 601; break;
    case 2: mach = 620; break;
    case 3: mach = 32; break;
    case 4: arch = OXEL_ARCH_RS6000; mach = 6000; break;
    // Takes 0 and every code not listed above, so an unfamiliar CPU type falls back to the
    // vector's machine instead of failing.
    default: arch = bd->architecture; mach = bd->machine; break;
    }
  _oxel_generic_set_machine (file, arch, mach);
  return true;
}

// Other source files can link only to the instances named here, one set for each layout. A new
// swap-in routine has to be added to the list.
#define XCOFF_INSTANTIATE(W)                                                                          \
  template void xcoff_swap_filehdr_in<W> (oxel *, const void *, internal_filehdr *);                  \
  template void xcoff_swap_aouthdr_in<W> (oxel *, const void *, internal_aouthdr *);                  \
  template void xcoff_swap_scnhdr_in<W> (oxel *, const void *, internal_scnhdr *);                    \
  template void xcoff_swap_sym_in<W> (oxel *, const void *, internal_syment *);                       \
  template void xcoff_swap_aux_in<W> (oxel *, const void *, int, int, int, int, internal_auxent *);    \
  template void xcoff_swap_lineno_in<W> (oxel *, const void *, internal_lineno *);                    \
  template void xcoff_swap_reloc_in<W> (oxel *, const void *, internal_reloc *);                      \
  template bool xcoff_set_arch_mach_hook<W> (oxel *, const internal_filehdr *);
XCOFF_INSTANTIATE (false)
XCOFF_INSTANTIATE (true)

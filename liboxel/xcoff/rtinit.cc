// The run-time initialisation object: a complete XCOFF object of one data
// csect that defines "__rtinit", the table through which the AIX run-time
// linker finds the initialisation and termination functions of a module
// (and, on request, the run-time linker entry "__rtld"). Its layout is
// fixed: file header, section headers, the table, its relocations (R_POS
// against each function named), the symbols and the string table. Also the
// core-file slots of the AIX 5 vector, which never take a file for a core.
#include "xcoff.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace xcoff;

template <bool W64> struct rtinit_layout;

// Offsets inside the 32-bit table. Each descriptor is 12 bytes, with its name field 4 bytes in (16
// + 4 = 20, 40 + 4 = 44), and a descriptor's worth of zero bytes follows it: 28 to 39 after the
// init one, 52 to 63 after the fini one. The names start at 64. The file header (20 bytes) and one
// section header (40) put the table at file offset 60.
template <> struct rtinit_layout<false>
{
  static constexpr unsigned header = 64, init_descriptor = 16, fini_descriptor = 40, descriptor_size = 12;
  static constexpr unsigned init_name_field = 20, fini_name_field = 44, fini_function = 40;
  static constexpr unsigned offsets_at = 4, size_at = 12, word = 4;
  static constexpr unsigned data_section = 1, sections = 1;
  static constexpr unsigned contents = 20 + 40;
};

// The same table with 8-byte addresses: descriptors grow to 16 bytes and their name fields sit 8
// bytes in. Three section headers of 72 bytes follow a 24-byte file header, so the table starts at
// file offset 240, and .data is section 2 because a text header precedes it.
template <> struct rtinit_layout<true>
{
  static constexpr unsigned header = 88, init_descriptor = 24, fini_descriptor = 56, descriptor_size = 16;
  static constexpr unsigned init_name_field = 32, fini_name_field = 64, fini_function = 56;
  static constexpr unsigned offsets_at = 8, size_at = 16, word = 8;
  static constexpr unsigned data_section = 2, sections = 3;
  static constexpr unsigned contents = 24 + 3 * 72;
};

template <bool W64>
bool
make_rtinit (oxel *file, const char *init, const char *fini, bool rtld)
{
  using L = rtinit_layout<W64>;
  // A target whose backend gives no rtinit size is refused before anything is written.
  if (file == nullptr || file->vector == nullptr || file->vector->flavour != OXEL_FLAVOUR_XCOFF
      || xcoff_backend (file)->rtinit_size == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const unsigned relsz = W64 ? 14 : 10;
  uint64_t init_size = init != nullptr ? strlen (init) + 1 : 0;
  uint64_t fini_size = fini != nullptr ? strlen (fini) + 1 : 0;
  // The table stores its offsets in 32 bits. With each name held below about 1 GB, the header and
  // both names together cannot pass that range.
  if (init_size > UINT32_MAX / 4 || fini_size > UINT32_MAX / 4)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // The size is rounded up to a multiple of 8. In the 32-bit form, the names "init" and "fini"
  // take 5 bytes each with their terminators, so 64 + 5 + 5 = 74 becomes 80.
  uint64_t size = (L::header + init_size + fini_size + 7) & ~uint64_t (7);

  // The table: the offsets of both descriptor lists, their size, one
  // descriptor per function (address, offset of its name, flags) and the
  // names after the header.
  std::vector<oxel_byte> table (size, 0);
  // The address word of the descriptor stays zero here; the relocation added further down against
  // the function's symbol covers it. A null name leaves the list offset and the whole descriptor
  // zero.
  if (init != nullptr)
    {
      oxel_store_be32 (L::init_descriptor, &table[L::offsets_at]);
      oxel_store_be32 (L::header, &table[L::init_name_field]);
      memcpy (&table[L::header], init, init_size);
    }
  if (fini != nullptr)
    {
      // The fini list offset is the 32-bit word right after the init one in both layouts. Its name
      // follows the init name, at 64 + 5 = 69 in the example above, or at the end of the header
      // when there is no init function.
      oxel_store_be32 (L::fini_descriptor, &table[L::offsets_at + 4]);
      oxel_store_be32 (L::header + init_size, &table[L::fini_name_field]);
      memcpy (&table[L::header + init_size], fini, fini_size);
    }
  oxel_store_be32 (L::descriptor_size, &table[L::size_at]);

  // Symbols (each with one auxiliary entry) and their relocations.
  std::string strings;
  // Offsets count from the start of the string table, whose 4-byte length word is not kept in the
  // buffer, so the first name is at 4 and not at 0.
  auto add_string = [&] (const char *name) {
    uint32_t offset = uint32_t (4 + strings.size ());
    strings.append (name);
    strings.push_back ('\0');
    return offset;
  };
  std::vector<oxel_byte> symbols;
  std::vector<oxel_byte> relocs;
  unsigned entries = 0;
  // Appends a symbol with its auxiliary entry and returns the symbol's index. Each call uses up
  // two entries, so the indices run 0, 2, 4 and so on; relocations must use these and not a count
  // of symbols.
  auto add_symbol = [&] (const char *name, int scnum, unsigned storage_class, const internal_auxent &aux) {
    internal_syment s {};
    // Only the 32-bit entry has room for an inline name. "__rtinit" fills its 8 bytes exactly,
    // without a terminator, and the nonzero n_zeroes marks the name as inline.
    if (!W64 && strlen (name) <= 8)
      {
        memcpy (s.n_name, name, strlen (name));
        s.n_zeroes = 1;
      }
    else
      s.n_offset = add_string (name);
    s.n_scnum = int16_t (scnum);
    s.n_sclass = uint8_t (storage_class);
    s.n_numaux = 1;
    oxel_byte raw[SYMESZ];
    xcoff_swap_sym_out<W64> (file, &s, raw);
    symbols.insert (symbols.end (), raw, raw + SYMESZ);
    xcoff_swap_aux_out<W64> (file, &aux, 0, int (storage_class), 0, 1, raw);
    symbols.insert (symbols.end (), raw, raw + AUXESZ);
    unsigned index = entries;
    entries += 2;
    return index;
  };
  auto add_reloc = [&] (uint64_t address, unsigned symbol) {
    internal_reloc r {};
    r.r_vaddr = address;
    r.r_symndx = int32_t (symbol);
    // The size field holds the number of bits less one, hence 31 for a 32-bit address and 63 for a
    // 64-bit one.
    r.r_size = W64 ? 63 : 31;
    r.r_type = 0;
    oxel_byte raw[14];
    xcoff_swap_reloc_out<W64> (file, &r, raw);
    relocs.insert (relocs.end (), raw, raw + relsz);
  };

  internal_auxent csect {};
  csect.x_csect.x_scnlen = size;
  csect.x_csect.x_smtyp = (3 << 3) | XTY_SD;
  csect.x_csect.x_smclas = 5;
  // The csect must be the first symbol: the label "__rtinit" that follows leaves x_scnlen zero,
  // and for an XTY_LD entry that field is the index of the containing csect.
  add_symbol (".data", L::data_section, C_HIDEXT, csect);
  internal_auxent label {};
  label.x_csect.x_smtyp = XTY_LD;
  label.x_csect.x_smclas = 5;
  add_symbol ("__rtinit", L::data_section, C_EXT, label);
  const internal_auxent external {};
  if (init != nullptr)
    add_reloc (L::init_descriptor, add_symbol (init, N_UNDEF, C_EXT, external));
  if (fini != nullptr)
    add_reloc (L::fini_function, add_symbol (fini, N_UNDEF, C_EXT, external));
  // The reference to the run-time linker goes through the first word of the table, at address 0.
  if (rtld)
    add_reloc (0, add_symbol ("__rtld", N_UNDEF, C_EXT, external));
  unsigned reloc_count = unsigned (relocs.size () / relsz);

  // Headers.
  uint64_t relptr = L::contents + size;
  uint64_t symptr = relptr + relocs.size ();
  std::vector<oxel_byte> headers (L::contents, 0);
  internal_filehdr fh {};
  fh.f_magic = W64 ? U803XTOCMAGIC : U802TOCMAGIC;
  fh.f_nscns = L::sections;
  fh.f_symptr = symptr;
  fh.f_nsyms = entries;
  unsigned at = xcoff_swap_filehdr_out<W64> (file, &fh, headers.data ());
  auto add_section = [&] (const char *name, uint64_t address, uint64_t section_size, uint64_t scnptr,
                          uint64_t rel, unsigned count, uint32_t flags) {
    internal_scnhdr h {};
    memcpy (h.s_name, name, strnlen (name, 8));
    h.s_paddr = h.s_vaddr = address;
    h.s_size = section_size;
    h.s_scnptr = scnptr;
    h.s_relptr = rel;
    h.s_nreloc = count;
    h.s_flags = flags;
    at += xcoff_swap_scnhdr_out<W64> (file, &h, headers.data () + at);
  };
  // The empty text header has to come before .data so that .data gets section number 2, which the
  // symbols above already carry.
  if (W64)
    {
      internal_scnhdr text {};
      text.s_flags = STYP_TEXT;
      at += xcoff_swap_scnhdr_out<W64> (file, &text, headers.data () + at);
    }
  add_section (".data", 0, size, L::contents, relptr, reloc_count, STYP_DATA);
  if (W64)
    add_section (".bss", size, 0, 0, 0, 0, STYP_BSS);

  auto write = [&] (const void *bytes, size_t count) {
    return count == 0 || oxel_file_write (bytes, count, file) == file_ptr (count);
  };
  // The order of these writes must match the file offsets computed for the headers, since nothing
  // seeks in between.
  if (!write (headers.data (), headers.size ()) || !write (table.data (), table.size ())
      || !write (relocs.data (), relocs.size ()) || !write (symbols.data (), symbols.size ()))
    return false;
  // The length word counts itself. The 64-bit form puts all names here, so ".data" lands at 4 and
  // "__rtinit" at 10; a 32-bit object whose names all fit inline gets no string table.
  if (!strings.empty ())
    {
      oxel_byte length[4];
      oxel_store_be32 (4 + strings.size (), length);
      if (!write (length, 4) || !write (strings.data (), strings.size ()))
        return false;
    }
  return true;
}
}

bool
xcoff_make_rtinit_object (oxel *file, const char *init, const char *fini, bool rtld)
{
  return make_rtinit<false> (file, init, fini, rtld);
}

bool
xcoff64_make_rtinit_object (oxel *file, const char *init, const char *fini, bool rtld)
{
  return make_rtinit<true> (file, init, fini, rtld);
}

// Turns down each file with a format mismatch, the error that says the file is of another kind.
oxel_cleanup
xcoff64_aix5_core_recognize (oxel *)
{
  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
  return nullptr;
}

const char *
xcoff64_aix5_core_command (oxel *)
{
  return nullptr;
}

int
xcoff64_aix5_core_signal (oxel *)
{
  return 0;
}

bool
xcoff64_aix5_core_matches_program (oxel *core, oxel *executable)
{
  return oxel_core_matches_program_by_name (core, executable);
}

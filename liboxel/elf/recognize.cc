// ELF file, section and program headers: deciding whether a file is an ELF
// object of a given vector and reading its header tables into host form,
// writing headers back, feeding a file to a digest, and rebuilding a file
// from an image in another process's memory. One template over the ELF
// class traits, built at the end for both classes and byte orders.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

using oxel_elf_local::sign_extends;

namespace
{
// The largest section count whose host-form array stays below 4 GiB.
constexpr uint64_t max_section_count = 53687091;

// An address field: widened by sign when the back end wants that.
template <typename C>
uint64_t
get_address (const oxel_byte *p, bool sign)
{
  // A 64-bit field is already full width, so the sign flag matters just for 32-bit classes: there
  // 0x80000000 becomes 0xffffffff80000000 when sign is set and stays 0x80000000 when it is not.
  if constexpr (C::address_bits == 64)
    return C::get64 (p);
  else
    return sign ? (uint64_t) (int64_t) (int32_t) C::get32 (p) : C::get32 (p);
}

// The damaged_input mark is shared by the different warnings in this code, so the first one
// reported for a file silences the later ones, whatever they are about. It only warns: the caller
// carries on with the header it has.
void
warn_damaged (oxel *file, const char *format)
{
  if (file->damaged_input)
    return;
  file->damaged_input = 1;
  _oxel_report_error (format, file);
}
}

namespace
{
// Header H from its external form at SOURCE; a file of BOUND bytes (0 when
// unknown) is warned about once when the section's bytes lie past its end.
template <typename C>
void
get_section_header (oxel *file, const void *source, Elf_Internal_Shdr *h, ufile_ptr bound)
{
  using X = typename C::offsets;
  auto *p = static_cast<const oxel_byte *> (source);
  h->sh_name = (uint32_t) C::get32 (p + X::sh_name);
  h->sh_type = (uint32_t) C::get32 (p + X::sh_type);
  h->sh_flags = C::get_word (p + X::sh_flags);
  h->sh_addr = get_address<C> (p + X::sh_addr, sign_extends (file));
  h->sh_offset = C::get_word (p + X::sh_offset);
  h->sh_size = C::get_word (p + X::sh_size);
  h->sh_link = (uint32_t) C::get32 (p + X::sh_link);
  h->sh_info = (uint32_t) C::get32 (p + X::sh_info);
  h->sh_addralign = C::get_word (p + X::sh_addralign);
  h->sh_entsize = C::get_word (p + X::sh_entsize);
  // These two are not part of the external record. They start as null so that nothing reads a
  // stale pointer before the header is tied to a section.
  h->section = nullptr;
  h->contents = nullptr;

  // The offset is compared first so that bound - sh_offset cannot wrap. With a bound of 1000, an
  // offset of 900 and a size of 200, 200 exceeds the remaining 100 and the file is warned about,
  // but the header is still filled in. SHT_NOBITS sections take no room in the file and are
  // exempt.
  if (h->sh_type != SHT_NOBITS && bound != 0 && (h->sh_offset > bound || h->sh_size > bound - h->sh_offset))
    warn_damaged (file, "warning: %pB has a section extending past end of file");
}
}

// Form for callers outside this unit, which asks for the file size on each call.
// read_section_table goes to get_section_header directly so that it can ask once for the whole
// table.
template <typename C>
void
oxel_elf_get_section_header (oxel *file, const void *source, Elf_Internal_Shdr *h)
{
  get_section_header<C> (file, source, h, oxel_file_size_bound (file));
}

namespace
{

// For a 32-bit class put_word keeps the low 32 bits, so an address widened by sign on reading,
// such as 0xffffffff80000000, goes back out as 0x80000000. The host-only fields section and
// contents are not written.
template <typename C>
void
put_section_header (const oxel *, const Elf_Internal_Shdr *h, oxel_byte *p)
{
  using X = typename C::offsets;
  C::put32 (h->sh_name, p + X::sh_name);
  C::put32 (h->sh_type, p + X::sh_type);
  C::put_word (h->sh_flags, p + X::sh_flags);
  C::put_word (h->sh_addr, p + X::sh_addr);
  C::put_word (h->sh_offset, p + X::sh_offset);
  C::put_word (h->sh_size, p + X::sh_size);
  C::put32 (h->sh_link, p + X::sh_link);
  C::put32 (h->sh_info, p + X::sh_info);
  C::put_word (h->sh_addralign, p + X::sh_addralign);
  C::put_word (h->sh_entsize, p + X::sh_entsize);
}

}

// SOURCE must hold program_header_bytes bytes. The place of p_flags differs between the classes,
// which the offsets type hides, so the order of the assignments here says nothing about the
// external layout.
template <typename C>
void
oxel_elf_get_program_header (oxel *file, const void *source, Elf_Internal_ProgramHeader *h)
{
  using X = typename C::offsets;
  auto *p = static_cast<const oxel_byte *> (source);
  bool sign = sign_extends (file);
  h->p_type = C::get32 (p + X::p_type);
  h->p_flags = C::get32 (p + X::p_flags);
  h->p_offset = C::get_word (p + X::p_offset);
  h->p_vaddr = get_address<C> (p + X::p_vaddr, sign);
  h->p_paddr = get_address<C> (p + X::p_paddr, sign);
  h->p_filesz = C::get_word (p + X::p_filesz);
  h->p_memsz = C::get_word (p + X::p_memsz);
  h->p_align = C::get_word (p + X::p_align);
}

// Writes p_paddr as it stands. Back ends that want it as zero are served by the callers, which
// clear it in a copy before calling.
template <typename C>
void
oxel_elf_put_program_header (oxel *, const Elf_Internal_ProgramHeader *h, void *destination)
{
  using X = typename C::offsets;
  auto *p = static_cast<oxel_byte *> (destination);
  C::put32 (h->p_type, p + X::p_type);
  C::put32 (h->p_flags, p + X::p_flags);
  C::put_word (h->p_offset, p + X::p_offset);
  C::put_word (h->p_vaddr, p + X::p_vaddr);
  C::put_word (h->p_paddr, p + X::p_paddr);
  C::put_word (h->p_filesz, p + X::p_filesz);
  C::put_word (h->p_memsz, p + X::p_memsz);
  C::put_word (h->p_align, p + X::p_align);
}

namespace
{

// The file header's fields, e_ident already copied.
template <typename C>
void
get_file_header_fields (const oxel *file, const oxel_byte *p, Elf_Internal_FileHeader *h)
{
  using X = typename C::offsets;
  h->e_type = (uint16_t) C::get16 (p + X::e_type);
  h->e_machine = (uint16_t) C::get16 (p + X::e_machine);
  h->e_version = C::get32 (p + X::e_version);
  h->e_entry = get_address<C> (p + X::e_entry, sign_extends (file));
  h->e_phoff = C::get_word (p + X::e_phoff);
  h->e_shoff = C::get_word (p + X::e_shoff);
  h->e_flags = C::get32 (p + X::e_flags);
  h->e_ehsize = (uint32_t) C::get16 (p + X::e_ehsize);
  h->e_phentsize = (uint32_t) C::get16 (p + X::e_phentsize);
  // The counts and the string table index are taken as stored, escape values included.
  // oxel_elf_recognise_object replaces them with the true numbers from section header 0; other
  // users of this function see the raw 16-bit values.
  h->e_phnum = (uint32_t) C::get16 (p + X::e_phnum);
  h->e_shentsize = (uint32_t) C::get16 (p + X::e_shentsize);
  h->e_shnum = (uint32_t) C::get16 (p + X::e_shnum);
  h->e_shstrndx = (uint32_t) C::get16 (p + X::e_shstrndx);
}

}

// Values too large for their 16-bit fields are replaced by escapes here, and oxel_elf_emit_headers
// puts the true numbers in section header 0. The two must agree on the limits, or a reader would
// find an escape with no number behind it. DESTINATION needs file_header_bytes bytes.
template <typename C>
void
oxel_elf_put_file_header (oxel *file, const Elf_Internal_FileHeader *h, void *destination)
{
  using X = typename C::offsets;
  auto *p = static_cast<oxel_byte *> (destination);
  bool no_sections = (file->flags & OXEL_NO_SECTION_HEADER) != 0;
  memcpy (p, h->e_ident, EI_NIDENT);
  C::put16 (h->e_type, p + X::e_type);
  C::put16 (h->e_machine, p + X::e_machine);
  C::put32 (h->e_version, p + X::e_version);
  C::put_word (h->e_entry, p + X::e_entry);
  C::put_word (h->e_phoff, p + X::e_phoff);
  // With OXEL_NO_SECTION_HEADER the offset and the three section fields below are written as zero,
  // while the host header keeps its own values.
  C::put_word (no_sections ? 0 : h->e_shoff, p + X::e_shoff);
  C::put32 (h->e_flags, p + X::e_flags);
  C::put16 (h->e_ehsize, p + X::e_ehsize);
  C::put16 (h->e_phentsize, p + X::e_phentsize);
  // A count of 0xffff or more is written as 0xffff. A file with 70000 program headers gets 0xffff
  // here and 70000 in sh_info of section header 0.
  C::put16 (h->e_phnum < 0xffff ? h->e_phnum : 0xffff, p + X::e_phnum);
  if (no_sections)
    {
      C::put16 (0, p + X::e_shentsize);
      C::put16 (0, p + X::e_shnum);
      C::put16 (0, p + X::e_shstrndx);
      return;
    }
  C::put16 (h->e_shentsize, p + X::e_shentsize);
  // The escape for the section count is 0, not 0xffff: 70000 sections are written as 0, and the
  // count goes to sh_size of section header 0.
  C::put16 (h->e_shnum < SHN_LORESERVE_EXTERNAL ? h->e_shnum : 0, p + X::e_shnum);
  // An index in the reserved range would be read as a special section, so SHN_XINDEX_EXTERNAL
  // sends the reader to sh_link of section header 0 instead.
  C::put16 (h->e_shstrndx < SHN_LORESERVE_EXTERNAL ? h->e_shstrndx : SHN_XINDEX_EXTERNAL,
                   p + X::e_shstrndx);
}

namespace
{

// Whether the host header at INDEX exists and has the given type.
bool
header_has_type (const elf_object_data *data, unsigned index, uint32_t type)
{
  // The range test must come first, since it guards the array access.
  return index < data->section_count && data->section_headers[index]->sh_type == type;
}

// Reads section headers 1 .. count - 1 from the current position, checking
// each against the section count. False with the error set on a short
// read; false with the mismatch error for a damaged table.
template <typename C>
bool
read_section_table (oxel *file, elf_object_data *data, const elf_backend_data *record)
{
  // Headers are read in batches to save calls while keeping the buffer on the stack at a fixed
  // size: 256 * 64 = 16384 bytes for ELF64 and 256 * 40 = 10240 for ELF32.
  constexpr unsigned size = C::section_header_bytes;
  constexpr unsigned batch = 256;
  oxel_byte buffer[batch * size];
  uint32_t count = data->section_count;
  ufile_ptr bound = oxel_file_size_bound (file);
  // Header 0 was read by the caller, so the walk starts at 1. For a count of 600 the batches begin
  // at 1, 257 and 513 and hold 256, 256 and 87 headers, 599 in all.
  for (uint32_t first = 1; first < count; first += batch)
    {
      uint32_t n = count - first < batch ? count - first : batch;
      if (!_oxel_elf_read_exactly (file, buffer, (oxel_size_type) n * size))
        return false;
      for (uint32_t i = 0; i < n; i++)
        {
          Elf_Internal_Shdr *h = data->section_headers[first + i];
          get_section_header<C> (file, buffer + i * size, h, bound);
          // Later steps may use sh_link as an index into the section table, so a value outside it
          // condemns the table. The exception is a pair of reserved values, accepted just for the
          // machine codes listed; without a back end record the code is 0 and the exception does
          // not apply.
          if (h->sh_link >= count)
            {
              int m = record != nullptr ? record->machine_code : 0;
              bool special_link_ok = (h->sh_link == SHN_LORESERVE_EXTERNAL || h->sh_link == SHN_LORESERVE_EXTERNAL + 1)
                                     && (m == 2 || m == 3 || m == 6 || m == 11 || m == 18 || m == 43 || m == 62);
              if (!special_link_ok)
                {
                  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
                  return false;
                }
            }
          // sh_info is a section index only for relocation sections and where SHF_INFO_LINK says
          // so. Elsewhere it can hold another kind of number, as in a symbol table, and must not
          // be held against the section count.
          if (h->sh_info >= count
              && ((h->sh_flags & SHF_INFO_LINK) != 0 || h->sh_type == SHT_REL || h->sh_type == SHT_RELA))
            {
              oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
              return false;
            }
          // Demand paging needs address and file offset to agree modulo the page size. With
          // 0x1000-byte pages, address 0x401010 at offset 0x1010 fits, but at offset 0x1000 the
          // remainder is 0x10 and D_PAGED, set earlier by the caller, is dropped. A missing record
          // gives page 1, where the remainder is 0; the test for 0 guards the division.
          uint64_t page = record != nullptr ? record->min_page_size : 1;
          if ((h->sh_flags & SHF_ALLOC) != 0 && h->sh_type != SHT_NOBITS && h->sh_size != 0 && page != 0
              && (h->sh_addr - h->sh_offset) % page != 0)
            file->flags &= ~D_PAGED;
        }
    }
  return true;
}

}

// Returns null with the error set when the file is refused, and a non-null cleanup function when
// it is accepted. Checks run from cheap to costly: identification, header fields, machine, then
// the section table, the program headers and the sections built from them. The file record made by
// the prepare hook is filled in as the steps go, so later steps rely on the corrected counts of
// earlier ones.
template <typename C>
oxel_cleanup
oxel_elf_recognise_object (oxel *file)
{
  constexpr unsigned ehsize = C::file_header_bytes;
  constexpr unsigned shsize = C::section_header_bytes;
  constexpr unsigned phsize = C::program_header_bytes;

  oxel_byte ehdr[ehsize];
  // A file too short for the header is simply not this format, so that other candidates can be
  // tried. A failed system call keeps its own error instead.
  if (!_oxel_elf_read_exactly (file, ehdr, ehsize))
    return oxel_last_error () == OXEL_ERROR_SYSCALL_FAILED ? nullptr : _oxel_elf_wrong_format ();

  const oxel_format_vector *vector = file->vector;
  if (!_oxel_elf_ident_matches (ehdr, C::elf_class, vector->header_byte_order, true))
    return _oxel_elf_wrong_format ();

  // The header alone rules most candidates out: it is checked before the
  // back end's file record is made, which for every vector that does not
  // take the file would be made and thrown away again.
  const elf_backend_data *record = get_elf_backend_data (file);
  Elf_Internal_FileHeader header {};
  memcpy (header.e_ident, ehdr, EI_NIDENT);
  get_file_header_fields<C> (file, ehdr, &header);
  // Core files are refused here even when class, byte order and machine all match.
  if (header.e_type == ET_CORE)
    return _oxel_elf_wrong_format ();
  // A relocatable file is useless without its section table, and no table can start inside the
  // file header, so an offset below ehsize (0 included) rules it out.
  if (header.e_type == ET_REL && header.e_shoff < ehsize)
    return _oxel_elf_wrong_format ();
  // The table is read in steps of the class's own header size, so any other entry size would
  // misplace every header after the first. With a count of 0 the field is not tested.
  if (header.e_shentsize != shsize && header.e_shnum != 0)
    return _oxel_elf_wrong_format ();
  if (header.e_shoff < ehsize && header.e_shnum != 0)
    return _oxel_elf_wrong_format ();
  // This test must stand before the ones below, which use the record without looking for null.
  if (record == nullptr || record->s->address_bits != C::address_bits)
    return _oxel_elf_wrong_format ();
  if (!_oxel_elf_machine_matches (record, header.e_machine))
    return _oxel_elf_wrong_format ();
  // Only a back end tied to both a machine and an OS ABI insists on EI_OSABI. The file is refused
  // on either branch; the machine is set first, and if that fails its own error is left in place.
  if (record->machine_code != EM_NONE && record->osabi != ELFOSABI_NONE
      && header.e_ident[EI_OSABI] != (unsigned char) record->osabi)
    return _oxel_generic_set_machine (file, record->arch, 0) ? _oxel_elf_wrong_format () : nullptr;

  // The per-file ELF data used from here on exists only once this hook has run, which is why the
  // header was gathered in a local variable and is copied over afterwards.
  if (!vector->prepare[OXEL_KIND_OBJECT](file))
    return nullptr;
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_FileHeader *h = &data->file_header;
  *h = header;

  if (h->e_type == ET_EXEC)
    file->flags |= EXEC_P;
  else if (h->e_type == ET_DYN)
    file->flags |= DYNAMIC;
  // A provisional answer: read_section_table clears the flag again when a loaded section's address
  // and offset disagree modulo the page size.
  if (h->e_phnum > 0)
    file->flags |= D_PAGED;

  // A generic back end (EM_NONE) may lack a matching machine description, so failure is tolerated
  // for it alone.
  if (!_oxel_generic_set_machine (file, record->arch, 0) && record->machine_code != EM_NONE)
    return nullptr;

  // Section header 0 carries the numbers that do not fit the file header, so it is read ahead of
  // the rest of the table. It stays zeroed when there is no table.
  Elf_Internal_Shdr header0 {};
  if (h->e_shoff >= ehsize)
    {
      oxel_byte raw[shsize];
      if (!_oxel_elf_seek_to (file, h->e_shoff) || !_oxel_elf_read_exactly (file, raw, shsize))
        return nullptr;
      oxel_elf_get_section_header<C> (file, raw, &header0);
      // A count of 0 beside a real table offset means that the true count is in sh_size. It must
      // be non-zero and below 2^32, so the cast loses nothing, and below the reserved range, since
      // section indexes have to stay clear of it.
      if (h->e_shnum == 0)
        {
          if (header0.sh_size == 0 || header0.sh_size >= ((uint64_t) 1 << 32)
              || header0.sh_size >= SHN_LORESERVE)
            return _oxel_elf_wrong_format ();
          h->e_shnum = (uint32_t) header0.sh_size;
        }
      if (h->e_shstrndx == SHN_XINDEX_EXTERNAL)
        h->e_shstrndx = header0.sh_link;
      // When sh_info is 0 the escape value is taken literally, as 65535 program headers.
      if (h->e_phnum == SHN_XINDEX_EXTERNAL && header0.sh_info != 0)
        h->e_phnum = header0.sh_info;
      // With a count of 1 the only header has been read already and there is nothing further to
      // probe or position for.
      if (h->e_shnum != 1)
        {
          if (h->e_shnum > max_section_count)
            return _oxel_elf_wrong_format ();
          // For 30 ELF64 headers the span is 29 * 64 = 1856, so the last one starts 1856 bytes
          // after e_shoff. The 64-bit product cannot overflow, and a sum that wraps shows up as a
          // last offset not above e_shoff.
          uint64_t span = (uint64_t) (h->e_shnum - 1) * shsize;
          uint64_t last = h->e_shoff + span;
          if (last <= h->e_shoff)
            return _oxel_elf_wrong_format ();
          // The last header must be there before the table is allocated:
          // that bounds the allocation by the file's real size.
          if (!_oxel_elf_seek_to (file, last) || !_oxel_elf_read_exactly (file, raw, shsize))
            return nullptr;
          // The probe moved the file position; read_section_table reads on from wherever the file
          // stands and expects header 1 there.
          if (!_oxel_elf_seek_to (file, h->e_shoff + shsize))
            return nullptr;
        }
    }

  if (h->e_shnum != 0)
    {
      uint32_t count = h->e_shnum;
      // The headers lie in one zeroed block, and a second array points at each, because the rest
      // of the code reaches them through section_headers[i]. All three arrays come from the file's
      // arena, so the failure paths below free nothing.
      auto *headers = static_cast<Elf_Internal_Shdr *> (oxel_arena_zalloc (file, (oxel_size_type) count
                                                                                    * sizeof (Elf_Internal_Shdr)));
      auto *pointers = static_cast<Elf_Internal_Shdr **> (oxel_arena_alloc (file, (oxel_size_type) count
                                                                                   * sizeof (Elf_Internal_Shdr *)));
      auto *marks = static_cast<uint8_t *> (oxel_arena_zalloc (file, count));
      if (headers == nullptr || pointers == nullptr || marks == nullptr)
        return nullptr;
      for (uint32_t i = 0; i < count; i++)
        pointers[i] = &headers[i];
      // These must be in place before the table is read: read_section_table takes the count and
      // the destinations from data.
      data->section_headers = pointers;
      data->being_created = marks;
      data->section_count = count;
      headers[0] = header0;
      if (!read_section_table<C> (file, data, record))
        return nullptr;
      // A bad string table index is not fatal. Setting it to 0 also makes the later step that
      // adopts section headers skip itself, so the file is accepted without named sections being
      // built from the table.
      if (h->e_shstrndx >= count || !header_has_type (data, h->e_shstrndx, SHT_STRTAB))
        {
          h->e_shstrndx = 0;
          warn_damaged (file, "warning: %pB has a corrupt string table index");
        }
    }
  else if (h->e_shstrndx != 0)
    return _oxel_elf_wrong_format ();

  bool phdrs_describe_other_file = false;
  if (h->e_phnum != 0)
    {
      ufile_ptr bound = oxel_file_size_bound (file);
      // Bounds the allocation below by what the file could hold: a 1000-byte ELF64 file has room
      // for at most 1000 / 56 = 17 program headers. Dividing the bound avoids an overflow in the
      // product.
      if (bound != 0 && h->e_phnum > bound / phsize)
        return _oxel_elf_wrong_format ();
      if (bound == 0 && h->e_phnum > 1)
        {
          // Of a file of unknown size, the last header must be there
          // before room for all of them is taken.
          oxel_byte raw[phsize];
          uint64_t last = h->e_phoff + (uint64_t) (h->e_phnum - 1) * phsize;
          if (last < h->e_phoff)
            return _oxel_elf_wrong_format ();
          if (!_oxel_elf_seek_to (file, last) || !_oxel_elf_read_exactly (file, raw, phsize))
            return nullptr;
        }
      auto *phdrs = static_cast<Elf_Internal_ProgramHeader *> (
        oxel_arena_alloc (file, (oxel_size_type) h->e_phnum * sizeof (Elf_Internal_ProgramHeader)));
      if (phdrs == nullptr)
        return nullptr;
      data->program_headers = phdrs;
      if (!_oxel_elf_seek_to (file, h->e_phoff))
        return nullptr;
      for (uint32_t i = 0; i < h->e_phnum; i++)
        {
          oxel_byte raw[phsize];
          if (!_oxel_elf_read_exactly (file, raw, phsize))
            return nullptr;
          Elf_Internal_ProgramHeader *p = &phdrs[i];
          oxel_elf_get_program_header<C> (file, raw, p);
          // An alignment that is not a power of two is cut to its lowest set bit, the largest
          // power of two dividing it: 0x1800 becomes 0x800. Zero is left alone.
          if (p->p_align != 0 && (p->p_align & (p->p_align - 1)) != 0)
            {
              p->p_align &= -p->p_align;
              warn_damaged (file, "warning: %pB has a program header with invalid alignment");
            }
          // The size is tested before it is subtracted, so the subtraction cannot wrap: with a
          // bound of 1000, 300 bytes at offset 800 fail because 800 is above 700. When the file
          // size is unknown, any segment with file bytes sets the mark, and the dynamic segment is
          // then not consulted.
          if (p->p_filesz != 0 && (bound == 0 || p->p_filesz > bound || p->p_offset > bound - p->p_filesz))
            phdrs_describe_other_file = true;
        }
    }

  // A file without section headers finds its dynamic symbols through the
  // dynamic segment, unless the program headers describe another file.
  if (!phdrs_describe_other_file && h->e_shoff == 0)
    for (uint32_t i = 0; i < h->e_phnum; i++)
      {
        const Elf_Internal_ProgramHeader *p = &data->program_headers[i];
        // Only the first PT_DYNAMIC entry counts. If it has no file bytes the search still ends
        // there, without an error.
        if (p->p_type != PT_DYNAMIC)
          continue;
        if (p->p_filesz != 0
            && !_oxel_elf_read_dynamic_segment (file, p, data->program_headers, h->e_phnum,
                                                oxel_file_size_bound (file)))
          return nullptr;
        break;
      }

  if (h->e_shstrndx != 0 && h->e_shoff >= ehsize)
    {
      // Section 0 is a placeholder and gets no section. Links and groups are resolved after the
      // loop, once all the headers have been adopted, since a header may refer to one further on
      // in the table.
      for (uint32_t i = 1; i < data->section_count; i++)
        if (!oxel_elf_adopt_section_header (file, i))
          return nullptr;
      if (!_oxel_elf_resolve_links_and_groups (file))
        return _oxel_elf_wrong_format ();
    }

  // The back end's veto comes late so that it can look at the finished header and sections. A null
  // hook means no objection.
  if (record->accept_object != nullptr && !record->accept_object (file))
    return _oxel_elf_wrong_format ();

  oxel_assign_start_address (file, h->e_entry);
  // A relocation section names the section it applies to in sh_info. If that section is debugging
  // information, its relocations are marked so too, so both can be treated alike. This waits until
  // all sections exist because the target may follow its relocations in the table.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      const elf_section_data *sd = oxel_elf_section_data (s);
      if (sd == nullptr || (sd->this_hdr.sh_type != SHT_REL && sd->this_hdr.sh_type != SHT_RELA)
          || sd->this_hdr.sh_info == 0)
        continue;
      asection *target = oxel_elf_index_to_section (file, sd->this_hdr.sh_info);
      if (target != nullptr && (target->flags & DEBUGGING) != 0)
        s->flags |= DEBUGGING;
    }
  return _oxel_elf_no_cleanup;
}

// Writes at the current file position, so the caller must have moved to the program header offset.
// After a failure the headers already written stay in the file.
template <typename C>
int
oxel_elf_emit_phdrs (oxel *file, const Elf_Internal_ProgramHeader *headers, unsigned count)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  bool zero_paddr = record != nullptr && elf_has_feature (record, ELF_FEATURE_PADDR_WRITTEN_ZERO);
  for (unsigned i = 0; i < count; i++)
    {
      // Works on a copy so that the host form keeps the real physical address.
      Elf_Internal_ProgramHeader h = headers[i];
      if (zero_paddr)
        h.p_paddr = 0;
      oxel_byte raw[C::program_header_bytes];
      oxel_elf_put_program_header<C> (file, &h, raw);
      if (oxel_file_write (raw, sizeof raw, file) != (file_ptr) sizeof raw)
        return -1;
    }
  return 0;
}

// Writes the file header at offset 0 and the section table at e_shoff, as two separate writes;
// program headers are left to oxel_elf_emit_phdrs. The header counts, e_shoff and the host headers
// must be final before this is called.
template <typename C>
bool
oxel_elf_emit_headers (oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_FileHeader *h = &data->file_header;
  oxel_byte raw[C::file_header_bytes];
  oxel_elf_put_file_header<C> (file, h, raw);
  if (oxel_file_seek (file, 0, SEEK_SET) != 0 || oxel_file_write (raw, sizeof raw, file) != (file_ptr) sizeof raw)
    return false;
  if ((file->flags & OXEL_NO_SECTION_HEADER) != 0)
    return true;

  // No section table is not an error: the file header alone is a complete result here.
  if (h->e_shnum == 0 || data->section_headers == nullptr)
    return true;
  // Gives the true numbers behind the escapes in the file header. They are stored in the host
  // header itself, before the table is converted, so oxel_elf_hash_contents feeds them as well
  // when it runs afterwards.
  Elf_Internal_Shdr *header0 = data->section_headers[0];
  if (h->e_phnum >= 0xffff)
    header0->sh_info = h->e_phnum;
  if (h->e_shnum >= SHN_LORESERVE_EXTERNAL)
    header0->sh_size = h->e_shnum;
  if (h->e_shstrndx >= SHN_LORESERVE_EXTERNAL)
    header0->sh_link = h->e_shstrndx;

  oxel_size_type bytes = (oxel_size_type) h->e_shnum * C::section_header_bytes;
  // The whole table is converted in memory and goes out in one write; the memory stays with the
  // file's arena.
  auto *table = static_cast<oxel_byte *> (oxel_arena_alloc (file, bytes));
  if (table == nullptr)
    return false;
  for (uint32_t i = 0; i < h->e_shnum; i++)
    put_section_header<C> (file, data->section_headers[i], table + (size_t) i * C::section_header_bytes);
  if (!_oxel_elf_seek_to (file, h->e_shoff))
    return false;
  return oxel_file_write (table, bytes, file) == (file_ptr) bytes;
}

// The digest of a written file: the file header, every program header (the
// physical address as 0 where the back end writes it so), every section
// header with its file offset as 0, and then, in header order, the bytes of
// every section that has some in the file, read back from the file itself so
// that they are the bytes as written. A section that cannot be read fails.
template <typename C>
bool
oxel_elf_hash_contents (oxel *file, void (*feed) (const void *, size_t, void *), void *state)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *record = get_elf_backend_data (file);
  bool zero_paddr = record != nullptr && elf_has_feature (record, ELF_FEATURE_PADDR_WRITTEN_ZERO);

  oxel_byte ehdr[C::file_header_bytes];
  oxel_elf_put_file_header<C> (file, &data->file_header, ehdr);
  feed (ehdr, sizeof ehdr, state);

  if (data->program_headers != nullptr)
    for (uint32_t i = 0; i < data->file_header.e_phnum; i++)
      {
        Elf_Internal_ProgramHeader p = data->program_headers[i];
        if (zero_paddr)
          p.p_paddr = 0;
        oxel_byte raw[C::program_header_bytes];
        oxel_elf_put_program_header<C> (file, &p, raw);
        feed (raw, sizeof raw, state);
      }

  for (uint32_t i = 0; i < data->section_count; i++)
    {
      Elf_Internal_Shdr copy_header = *data->section_headers[i];
      // Clearing the offset in a copy leaves the real one in the host header, where the contents
      // loop below needs it for seeking.
      copy_header.sh_offset = 0;
      oxel_byte raw[C::section_header_bytes];
      put_section_header<C> (file, &copy_header, raw);
      feed (raw, sizeof raw, state);
    }

  // Section 0 has no contents (its size field may hold a count).
  std::vector<oxel_byte> buffer;
  for (uint32_t i = 1; i < data->section_count; i++)
    {
      const Elf_Internal_Shdr *shdr = data->section_headers[i];
      if (shdr->sh_type == SHT_NOBITS || shdr->sh_size == 0)
        continue;
      if (!_oxel_elf_seek_to (file, shdr->sh_offset))
        return false;
      uint64_t left = shdr->sh_size;
      // Contents go through in pieces of at most 1 MiB: a section of 2.5 MiB is fed as 1, 1 and
      // 0.5 MiB. The size is never 0 here, as empty sections were skipped, so each pass makes
      // progress.
      buffer.resize ((size_t) std::min<uint64_t> (left, (uint64_t) 1 << 20));
      while (left > 0)
        {
          size_t n = (size_t) std::min<uint64_t> (left, buffer.size ());
          if (oxel_file_read (buffer.data (), n, file) != (file_ptr) n)
            return false;
          feed (buffer.data (), n, state);
          left -= n;
        }
    }
  return true;
}

namespace
{

// Rounds VALUE down to a multiple of ALIGN (no rounding for 0 and 1).
uint64_t
round_down (uint64_t value, uint64_t align)
{
  // For example, 0x1234 with an alignment of 0x1000 gives 0x1000. The remainder is used instead of
  // a mask so that alignments other than powers of two work too.
  return align > 1 ? value - value % align : value;
}

}

// Reads the headers through READER, works out from the PT_LOAD segments how large the file was and
// where it was loaded, copies the segments to their file offsets, and wraps the result in a new
// in-memory file record. TEMPL supplies the vector and address rules. READER returns 0 or an errno
// value. On failure the result is null and *load_base is left untouched.
template <typename C>
oxel *
oxel_elf_image_from_memory (oxel *templ, oxel_vma header_address, oxel_size_type size, oxel_vma *load_base,
                   oxel_elf_memory_reader reader)
{
  constexpr unsigned ehsize = C::file_header_bytes;
  constexpr unsigned phsize = C::program_header_bytes;
  // errno is set last so that the call before it cannot overwrite the reader's code.
  auto reader_failed = [] (int code) -> oxel * {
    oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
    errno = code;
    return nullptr;
  };

  oxel_byte ehdr[ehsize];
  if (int code = reader (header_address, ehdr, ehsize); code != 0)
    return reader_failed (code);
  const oxel_format_vector *vector = templ->vector;
  if (!_oxel_elf_ident_matches (ehdr, C::elf_class, vector->header_byte_order, true))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  Elf_Internal_FileHeader h {};
  memcpy (h.e_ident, ehdr, EI_NIDENT);
  get_file_header_fields<C> (templ, ehdr, &h);
  // The entry size must be the class's own, because the headers are stepped through by phsize. At
  // least one header is needed, since the segments are the only guide to what is in memory.
  if (h.e_phentsize != phsize || h.e_phnum == 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }

  // One heap block: the external headers, then (aligned) their host forms.
  oxel_size_type raw_bytes = (oxel_size_type) h.e_phnum * phsize;
  constexpr oxel_size_type host_align = alignof (Elf_Internal_ProgramHeader);
  oxel_size_type host_start = (raw_bytes + host_align - 1) / host_align * host_align;
  auto *raw = static_cast<oxel_byte *> (
    oxel_heap_alloc (host_start + (oxel_size_type) h.e_phnum * sizeof (Elf_Internal_ProgramHeader)));
  if (raw == nullptr)
    return nullptr;
  auto *phdrs = reinterpret_cast<Elf_Internal_ProgramHeader *> (raw + host_start);
  // Relies on the program headers being mapped at the same distance from the file header as in the
  // file.
  if (int code = reader (header_address + h.e_phoff, raw, raw_bytes); code != 0)
    {
      free (raw);
      return reader_failed (code);
    }

  unsigned octets = oxel_octets_per_unit (templ, nullptr);
  if (octets == 0)
    octets = 1;
  oxel_size_type image_size = 0;
  Elf_Internal_ProgramHeader *first = nullptr, *last = nullptr;
  oxel_vma base = 0;
  for (uint32_t i = 0; i < h.e_phnum; i++)
    {
      oxel_elf_get_program_header<C> (templ, raw + (size_t) i * phsize, &phdrs[i]);
      Elf_Internal_ProgramHeader *p = &phdrs[i];
      if (p->p_type != PT_LOAD)
        continue;
      // An end that wraps is pinned to the largest value, so that it cannot pass for a small
      // image.
      uint64_t end = p->p_offset + p->p_filesz;
      if (end < p->p_offset)
        end = UINT64_MAX;
      // The last segment is the one whose file bytes reach furthest, whatever its place in the
      // table; on a tie the earlier entry stays.
      if (end > image_size)
        {
          image_size = end;
          last = p;
        }
      // Offsets and virtual addresses count octets while header_address counts target address
      // units, so the alignment is scaled up here and the rounded address is divided back below.
      uint64_t unit = p->p_align > 1 ? p->p_align * octets : 0;
      // The first segment is the one whose aligned start is file offset 0, and so holds the file
      // header. The base is the difference between where the header was found and where that
      // segment was linked. A header at 0x5000 with p_vaddr 0x1040 and alignment 0x1000 gives
      // 0x5000 - 0x1000 = 0x4000. If no segment qualifies, the base stays 0.
      if (first == nullptr && round_down (p->p_offset, unit) == 0)
        {
          first = p;
          base = header_address - round_down (p->p_vaddr, unit) / octets;
        }
    }
  if (image_size == 0 || last == nullptr)
    {
      free (raw);
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }

  uint64_t shdr_end = 0;
  if (h.e_shoff != 0 && h.e_shnum != 0 && h.e_shentsize != 0)
    {
      shdr_end = h.e_shoff + (uint32_t) (h.e_shnum * h.e_shentsize);
      // When the last segment takes more memory than file, the bytes after its file part are
      // zero-filled data, not the rest of the file, so the section table cannot be looked for
      // there.
      if (last->p_filesz == last->p_memsz)
        {
          const elf_backend_data *record = get_elf_backend_data (templ);
          uint64_t page = record != nullptr ? record->min_page_size : 1;
          uint64_t segment_end = last->p_offset + last->p_filesz;
          // The caller's size is taken when it covers the table. Otherwise the table may still lie
          // in the rest of the last mapped page: with 0x1000-byte pages, a segment ending at
          // 0x2345 is mapped up to 0x3000, so a table ending at 0x2e00 is within reach and the
          // image grows to 0x2e00. The comparison with UINT64_MAX - page keeps the rounding from
          // wrapping.
          if (size >= shdr_end)
            image_size = size;
          else if (page > 1 && shdr_end > segment_end && segment_end <= UINT64_MAX - page
                   && (segment_end + page - 1) / page * page >= shdr_end)
            image_size = shdr_end;
        }
    }

  // An image beyond what this process can hold is no image.
  if (image_size > (oxel_size_type) INT64_MAX)
    {
      free (raw);
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return nullptr;
    }
  // Zeroed memory, so that file ranges no segment covers read as zeros.
  auto *image = static_cast<oxel_byte *> (oxel_heap_zalloc (image_size));
  if (image == nullptr)
    {
      free (raw);
      return nullptr;
    }
  for (uint32_t i = 0; i < h.e_phnum; i++)
    {
      const Elf_Internal_ProgramHeader *p = &phdrs[i];
      if (p->p_type != PT_LOAD)
        continue;
      uint64_t start = p->p_offset;
      oxel_vma address = base + p->p_vaddr / octets;
      uint64_t end = p->p_offset + p->p_filesz;
      // The image may have been given the caller's size, which can lie below a segment's end, so
      // the copy is cut to the buffer. A segment left with nothing to copy is skipped further
      // down.
      if (end < start || end > image_size)
        end = image_size;
      // The first segment is read from file offset 0, so that the headers in front of it come
      // along. With base 0x4000, p_vaddr 0x1040 and p_offset 0x40, the address goes from 0x5040
      // back to 0x5000.
      if (p == first)
        {
          address -= start / octets;
          start = 0;
        }
      // Stretches the last segment over any tail added above for the section table.
      if (p == last)
        end = image_size;
      if (end <= start)
        continue;
      if (int code = reader (address, image + start, end - start); code != 0)
        {
          free (image);
          free (raw);
          return reader_failed (code);
        }
    }
  free (raw);

  // The section table did not make it into the image, so the header must not point at it. Clearing
  // the three fields makes the image read as a file without sections.
  if (image_size < shdr_end)
    {
      using X = typename C::offsets;
      C::put_word (0, ehdr + X::e_shoff);
      C::put16 (0, ehdr + X::e_shnum);
      C::put16 (0, ehdr + X::e_shstrndx);
    }
  // Done after the segments are copied, since the first of them brings the unaltered header from
  // memory and would overwrite the cleared fields.
  memcpy (image, ehdr, image_size < ehsize ? image_size : ehsize);

  // The record is made only if the stream could be allocated, so the failure branch has no record
  // to release, and free accepts a null stream.
  auto *stream = static_cast<memory_file *> (oxel_heap_zalloc (sizeof (memory_file)));
  oxel *file = stream != nullptr ? _oxel_make_file_record () : nullptr;
  if (file == nullptr)
    {
      free (stream);
      free (image);
      return nullptr;
    }
  stream->buffer = image;
  stream->size = image_size;
  file->vector = vector;
  file->stream = stream;
  file->io_ops = &oxel_memory_io_ops;
  file->flags = OXEL_IN_MEMORY;
  file->direction = OXEL_DIRECTION_READ;
  file->member_offset = 0;
  file->mtime = oxel_current_time (0);
  file->mtime_known = 1;
  if (oxel_assign_file_name (file, "<in-memory>") == nullptr)
    {
      oxel_close_without_writing (file);
      return nullptr;
    }
  // Stored only now that nothing else can fail; a caller with no use for the base passes null.
  if (load_base != nullptr)
    *load_base = base;
  return file;
}

// Returns the null cleanup that means refusal, so that recognisers can set the error and return in
// one expression.
oxel_cleanup
_oxel_elf_wrong_format ()
{
  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
  return nullptr;
}

// Does nothing, but its address is the non-null value by which a recogniser reports success when
// there is nothing to undo.
void
_oxel_elf_no_cleanup (oxel *)
{
}

// A short read counts as failure just like an error. No error code is set here, so callers see
// whatever oxel_file_read left.
bool
_oxel_elf_read_exactly (oxel *file, void *buffer, oxel_size_type count)
{
  return oxel_file_read (buffer, count, file) == (file_ptr) count;
}

// Offsets taken from headers are unsigned 64-bit values, while file positions are signed. One such
// as 0x8000000000000000 would turn negative in the cast, so it is refused as too large.
bool
_oxel_elf_seek_to (oxel *file, uint64_t offset)
{
  if (offset > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  return oxel_file_seek (file, (file_ptr) offset, SEEK_SET) == 0;
}

// IDENT must hold at least EI_NIDENT bytes. Class and byte order must both match, so an ELF64
// little-endian file is turned down by a big-endian or a 32-bit vector; an order that is neither
// little nor big matches nothing.
bool
_oxel_elf_ident_matches (const oxel_byte *ident, unsigned elf_class, oxel_byte_order order, bool check_version)
{
  return ident[EI_MAG0] == ELFMAG0 && ident[EI_MAG1] == ELFMAG1 && ident[EI_MAG2] == ELFMAG2
         && ident[EI_MAG3] == ELFMAG3 && (!check_version || ident[EI_VERSION] == EV_CURRENT)
         && ident[EI_CLASS] == elf_class
         && ((ident[EI_DATA] == ELFDATA2LSB && order == OXEL_ENDIAN_LITTLE)
             || (ident[EI_DATA] == ELFDATA2MSB && order == OXEL_ENDIAN_BIG));
}

// RECORD must not be null. A back end for EM_NONE takes any machine. The alternative codes count
// only when non-zero, since otherwise a header with machine 0 would match an alternative that was
// left unset.
bool
_oxel_elf_machine_matches (const elf_backend_data *record, unsigned e_machine)
{
  return record->machine_code == EM_NONE || e_machine == (unsigned) record->machine_code
         || (record->alt_machine_code_1 != 0 && e_machine == record->alt_machine_code_1)
         || (record->alt_machine_code_2 != 0 && e_machine == record->alt_machine_code_2);
}

// Gives the fields exactly as stored, so an escaped section or program header count is not
// resolved here. EXTERNAL needs file_header_bytes bytes.
template <typename C>
void
oxel_elf_get_file_header (oxel *file, const void *external, Elf_Internal_FileHeader *internal)
{
  memcpy (internal->e_ident, external, EI_NIDENT);
  get_file_header_fields<C> (file, static_cast<const oxel_byte *> (external), internal);
}

// The template bodies are visible only in this source file, so other units can link just to the
// instances named here. A new template function meant for use elsewhere needs its own line in this
// list, or linking fails.
#define OXEL_ELF_HEADER_INSTANCES(C)                                                                        \
  template oxel_cleanup oxel_elf_recognise_object<C> (oxel *);                                               \
  template void oxel_elf_get_section_header<C> (oxel *, const void *, Elf_Internal_Shdr *);                  \
  template void oxel_elf_get_program_header<C> (oxel *, const void *, Elf_Internal_ProgramHeader *);         \
  template void oxel_elf_get_file_header<C> (oxel *, const void *, Elf_Internal_FileHeader *);               \
  template void oxel_elf_put_file_header<C> (oxel *, const Elf_Internal_FileHeader *, void *);               \
  template void oxel_elf_put_program_header<C> (oxel *, const Elf_Internal_ProgramHeader *, void *);         \
  template int oxel_elf_emit_phdrs<C> (oxel *, const Elf_Internal_ProgramHeader *, unsigned);                \
  template bool oxel_elf_emit_headers<C> (oxel *);                                                           \
  template bool oxel_elf_hash_contents<C> (oxel *, void (*) (const void *, size_t, void *), void *);         \
  template oxel *oxel_elf_image_from_memory<C> (oxel *, oxel_vma, oxel_size_type, oxel_vma *,                \
                                                oxel_elf_memory_reader);

// These must follow all the definitions above, because an explicit instantiation needs the body in
// view.
OXEL_ELF_HEADER_INSTANCES (elf64be)
OXEL_ELF_HEADER_INSTANCES (elf64le)
OXEL_ELF_HEADER_INSTANCES (elf32be)
OXEL_ELF_HEADER_INSTANCES (elf32le)

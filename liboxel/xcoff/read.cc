// Reading an XCOFF object: recognition from the file header, sections from
// the section headers (with the overflow headers of 32-bit files applied),
// the string table, the cached table of symbol-table slots, the symbols
// with their line numbers, and the relocations of a section. Nothing read
// from the file is trusted: counts, offsets and indices are checked against
// the file and its tables before use.
#include "xcoff-relocs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// Turns the bytes of an XCOFF object into the library's sections, symbols, line numbers and
// relocations. Recognition swaps in the headers, attaches a zeroed xcoff_file_data to the file and
// builds the section list. Everything later hangs off that structure: the slot table is built
// first, then one symbol per symbol entry together with a conversion table from slot index to
// symbol number, then each section's lines. Reading relocations triggers the symbol reading first,
// because relocations name slots. Tables that outlive a call come from the file's arena or a kept
// mapping, while raw input passes through short-lived scratch buffers.
const char coff_error_name[] = "";

namespace
{
using namespace xcoff;

// Whether SIZE bytes at OFFSET lie within the file, when its size is known.
bool
fits_file (oxel *file, uint64_t offset, uint64_t size)
{
  ufile_ptr file_size = oxel_file_size_bound (file);
  // The second test subtracts instead of adding, so a huge offset or size cannot wrap around. With
  // a file of 100 bytes, offset 90 and size 20, it compares 20 with 10 and refuses. A bound of 0
  // means the size is unknown and everything passes, which leaves it to the read itself to notice
  // a short file.
  return file_size == 0 || (offset <= file_size && size <= file_size - offset);
}

// The bytes of an array read from the file for one pass over it: mapped
// where the file can be mapped, so that a large table is neither copied
// nor given fresh memory, and read into the heap otherwise. Released when
// the holder goes.
class scratch_bytes
{
public:
  scratch_bytes () = default;
  scratch_bytes (const scratch_bytes &) = delete;
  scratch_bytes &operator= (const scratch_bytes &) = delete;
  scratch_bytes (scratch_bytes &&other) noexcept
    : bytes_ (other.bytes_), mapping_ (other.mapping_), mapping_length_ (other.mapping_length_)
  {
    // The source gives up its mapping, since otherwise both destructors would unmap the same
    // range. Copying is deleted for the same reason.
    other.bytes_ = nullptr;
    other.mapping_ = nullptr;
  }
  ~scratch_bytes () { _oxel_munmap_temporary (mapping_, mapping_length_); }

  const oxel_byte *
  get () const
  {
    return bytes_;
  }

  bool
  operator== (std::nullptr_t) const
  {
    return bytes_ == nullptr;
  }

  // SIZE bytes at the file's position.
  bool
  take (oxel *file, uint64_t size)
  {
    // A read of no bytes yields the address of this static byte rather than null, because callers
    // take null to mean failure. An object with no section headers therefore still passes the null
    // check in coff_object_from_headers.
    static const oxel_byte empty = 0;
    if (size == 0)
      {
        bytes_ = &empty;
        return true;
      }
    void *bytes = _oxel_map_or_read_scratch (file, size, &mapping_, &mapping_length_);
    bytes_ = static_cast<const oxel_byte *> (bytes);
    // The destructor hands mapping_ to the unmapping call, so a failed read must leave no mapping
    // recorded here.
    if (bytes_ == nullptr)
      mapping_ = nullptr;
    return bytes_ != nullptr;
  }

private:
  const oxel_byte *bytes_ = nullptr;
  void *mapping_ = nullptr;
  oxel_size_type mapping_length_ = 0;
};

// COUNT entries of SIZE bytes at OFFSET; null with the error set when they
// do not fit the file or cannot be read.
scratch_bytes
xcoff_read_array (oxel *file, uint64_t offset, uint64_t count, unsigned size)
{
  scratch_bytes none;
  // SIZE must not be zero, as it is the divisor. The division proves that count * size below fits
  // in 64 bits, and without it a wrapped product could pass the file check while the caller still
  // walks COUNT entries.
  if (count != 0 && count > UINT64_MAX / size)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return none;
    }
  uint64_t bytes = count * size;
  // The offset is also held to the signed range, because it is cast to file_ptr for the seek and a
  // larger value would turn negative.
  if (!fits_file (file, offset, bytes) || offset > uint64_t (INT64_MAX))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return none;
    }
  if (oxel_file_seek (file, file_ptr (offset), SEEK_SET) != 0)
    return none;
  scratch_bytes buffer;
  if (!buffer.take (file, bytes))
    {
      // System and memory errors are kept as they are, since they say nothing about the file. Any
      // other failure is reported as a file that is too short.
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED && oxel_last_error () != OXEL_ERROR_OUT_OF_MEMORY)
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return none;
    }
  return buffer;
}

// ---------------------------------------------------------------------------
// Per-file data and section flags.

xcoff_file_data *
xcoff_mkobject_hook (oxel *file, const internal_filehdr *header, const internal_aouthdr *aouthdr)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  // The memory is zeroed, and the readers below depend on that: a null raw_syments, symbols or
  // section_by_index and a false strings_loaded all mean "not built yet".
  auto *data = static_cast<xcoff_file_data *> (oxel_arena_zalloc (file, sizeof (xcoff_file_data)));
  if (data == nullptr)
    return nullptr;
  // These defaults stay in force when the optional header is absent or shorter than the backend's
  // full size; the block below replaces them only for a full one.
  data->modtype[0] = '1';
  data->modtype[1] = 'L';
  data->cputype = -1;
  data->text_align_power = 2;
  data->sym_filepos = header->f_symptr;
  data->symesz = bd->symesz;
  data->auxesz = bd->auxesz;
  data->linesz = bd->linesz;
  data->timestamp = header->f_timdat;
  // Both counts are in table slots, auxiliary entries included, so they can exceed the number of
  // symbols. The symbol table itself is not read at this point.
  data->raw_syment_count = header->f_nsyms;
  data->conv_table_size = header->f_nsyms;
  // Four bits of base type, then two-bit derivation steps.
  data->base_type_mask = 0xf;
  data->base_type_shift = 4;
  data->derived_type_mask = 0x30;
  data->derived_type_shift = 2;
  if ((header->f_flags & F_SHROBJ) != 0)
    file->flags |= DYNAMIC;
  // Recognition refuses an optional header larger than aoutsz, so for files arriving that way this
  // test holds only at exactly the full size. A shorter header still supplies the start address in
  // coff_object_from_headers, but none of the fields here.
  if (aouthdr != nullptr && header->f_opthdr >= bd->aoutsz)
    {
      data->full_aouthdr = true;
      data->xcoff64 = bd->is64 && header->f_magic == U803XTOCMAGIC;
      data->toc = aouthdr->o_toc;
      data->sntoc = int (aouthdr->o_sntoc);
      data->snentry = int (aouthdr->o_snentry);
      data->text_align_power = int (aouthdr->o_algntext);
      data->data_align_power = int (aouthdr->o_algndata);
      memcpy (data->modtype, aouthdr->o_modtype, 2);
      data->cputype = int (aouthdr->o_cputype);
      data->maxdata = aouthdr->o_maxdata;
      data->maxstack = aouthdr->o_maxstack;
    }
  file->format_data = data;
  return data;
}

flagword
xcoff_styp_to_sec_flags (const internal_scnhdr *header, const char *name)
{
  // The type bits are tested in order and the first match decides. The section name counts only
  // when none of the tested type bits is set, so a section named .data that carries STYP_TEXT
  // becomes code.
  uint32_t t = header->s_flags;
  flagword never = (t & STYP_NOLOAD) != 0 ? NEVER_LOAD : 0;
  // STYP_NOLOAD swaps LOAD and ALLOC for NEVER_LOAD and SEC_COFF_SHARED_LIBRARY. STYP_DATA with
  // STYP_NOLOAD thus gives DATA, NEVER_LOAD and SEC_COFF_SHARED_LIBRARY, and make_section then
  // drops that section's line count.
  auto loadable = [&] (flagword kind) {
    return (t & STYP_NOLOAD) != 0 ? kind | NEVER_LOAD | SEC_COFF_SHARED_LIBRARY : kind | LOAD | ALLOC;
  };
  flagword flags;
  if (t & STYP_TEXT)
    flags = loadable (CODE);
  else if (t & STYP_DATA)
    flags = loadable (DATA);
  else if (t & STYP_BSS)
    flags = ALLOC | never;
  else if (t & STYP_INFO)
    flags = never;
  else if (t & STYP_PAD)
    flags = 0;
  else if (t & STYP_TDATA)
    flags = (t & STYP_NOLOAD) != 0 ? DATA | THREAD_LOCAL | NEVER_LOAD | SEC_COFF_SHARED_LIBRARY
                                   : DATA | THREAD_LOCAL | LOAD | ALLOC;
  else if (t & STYP_TBSS)
    flags = ALLOC | THREAD_LOCAL | never;
  else if (t & (STYP_EXCEPT | STYP_LOADER | STYP_TYPCHK))
    flags = LOAD | never;
  else if (t & STYP_DWARF)
    flags = DEBUGGING | never;
  else if (strcmp (name, ".text") == 0)
    flags = loadable (CODE);
  else if (strcmp (name, ".data") == 0)
    flags = loadable (DATA);
  else if (strcmp (name, ".bss") == 0)
    flags = ALLOC | never;
  else if (oxel_str_has_prefix (name, ".debug") || oxel_str_has_prefix (name, ".zdebug")
           || oxel_str_has_prefix (name, ".stab"))
    flags = never;
  else
    flags = ALLOC | LOAD | never;
  // This runs after the chain and replaces its result, because a header with both bits has already
  // matched STYP_TEXT above and been classed as code.
  if ((t & STYP_OVRFLO) != 0 && (t & STYP_TEXT) != 0)
    flags = ALLOC | LOAD | READONLY;
  return flags;
}

void
unlink_section (oxel *file, asection *section)
{
  // The links are cleared only when the section really was in the list, so a section that was not
  // removed keeps its neighbours.
  if (oxel_section_list_remove (file, section))
    section->next = section->prev = nullptr;
}

// An overflow header carries the true counts of the section it names; it
// is no section itself.
void
xcoff_set_alignment_hook (oxel *file, asection *section, const internal_scnhdr *header)
{
  if ((header->s_flags & STYP_OVRFLO) == 0)
    return;
  // The overflow header's s_nreloc holds the number of the section it extends, s_paddr the
  // relocation count and s_vaddr the line count. With s_nreloc 1 and s_paddr 70000, the section
  // whose target_index is 1 gets a relocation_count of 70000. Only sections already in the list
  // can be found, so the extended section's header has to come first.
  asection *real = nullptr;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (s != section && s->target_index == int (header->s_nreloc) && (s->flags & 0) == 0)
      {
        real = s;
        break;
      }
  if (real != nullptr)
    {
      // The header fields can be wider than the 32-bit counts, so a larger value is capped at
      // UINT32_MAX instead of being cut to its low bits.
      real->relocation_count = uint32_t (std::min<uint64_t> (header->s_paddr, UINT32_MAX));
      real->lineno_count = uint32_t (std::min<uint64_t> (header->s_vaddr, UINT32_MAX));
    }
  // The header leaves the section list even when no section matched its number.
  unlink_section (file, section);
}

bool
make_section (oxel *file, const xcoff_backend_data *bd, const internal_scnhdr *header, int target_index)
{
  // A header name may fill all 8 bytes with no terminator, hence the ninth byte. The name lives in
  // the file's arena because the section keeps pointing to it.
  auto *name = static_cast<char *> (oxel_arena_alloc (file, 9));
  if (name == nullptr)
    return false;
  memcpy (name, header->s_name, 8);
  name[8] = '\0';
  asection *section = oxel_add_section (file, name);
  if (section == nullptr)
    return false;
  section->vma = header->s_vaddr;
  section->lma = header->s_paddr;
  section->size = header->s_size;
  section->filepos = file_ptr (header->s_scnptr);
  section->rel_filepos = file_ptr (header->s_relptr);
  section->relocation_count = uint32_t (header->s_nreloc);
  section->line_filepos = file_ptr (header->s_lnnoptr);
  section->lineno_count = uint32_t (header->s_nlnno);
  // Numbers start at 1 in header order. Symbols refer to sections by this number through n_scnum,
  // and overflow headers through s_nreloc, so it must stay the header's position even after an
  // overflow header has been unlinked.
  section->target_index = target_index;
  section->user_data = nullptr;

  flagword flags = xcoff_styp_to_sec_flags (header, name);
  if ((flags & SEC_COFF_SHARED_LIBRARY) != 0)
    section->lineno_count = 0;
  if (header->s_nreloc != 0)
    flags |= RELOC;
  if (header->s_scnptr != 0)
    flags |= CONTENTS;
  section->flags = flags;
  // The contents, relocations and lines of a section that claims more than
  // the file holds are not read later; the section keeps its size.
  (void) bd;
  // This comes last because it may take the new section out of the list again, and it needs
  // target_index set on the sections made before this one.
  xcoff_set_alignment_hook (file, section, header);
  return true;
}

bool
coff_object_from_headers (oxel *file, unsigned nscns, const internal_filehdr *header, const internal_aouthdr *aouthdr)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  // The old flags, start address and private data are saved so that fail can put them back. A file
  // that turns out not to load then does not keep this attempt's values for those three.
  flagword old_flags = file->flags;
  oxel_vma old_start = file->start_address;
  void *old_data = file->format_data;

  flagword flags = 0;
  // The F_RELFLG, F_LNNO and F_LSYMS bits mean that the information was stripped, so the library's
  // flags are set when they are clear. F_EXEC is tested the plain way round.
  if ((header->f_flags & F_RELFLG) == 0)
    flags |= HAS_RELOC;
  if ((header->f_flags & F_EXEC) != 0)
    flags |= EXEC_P | D_PAGED;
  if ((header->f_flags & F_LNNO) == 0)
    flags |= HAS_LINENO;
  if ((header->f_flags & F_LSYMS) == 0)
    flags |= HAS_LOCALS;
  if (header->f_nsyms != 0)
    flags |= HAS_SYMS;
  file->flags |= flags;
  file->start_address = aouthdr != nullptr ? aouthdr->entry : 0;

  auto fail = [&] {
    file->flags = old_flags;
    file->start_address = old_start;
    file->format_data = old_data;
    return false;
  };

  if (xcoff_mkobject_hook (file, header, aouthdr) == nullptr)
    return fail ();

  // The section headers follow the optional header at the size the file states, not the size the
  // backend expects. With a 20-byte file header and a 72-byte optional header they start at offset
  // 92.
  uint64_t header_offset = bd->filhsz + uint64_t (header->f_opthdr);
  scratch_bytes headers = xcoff_read_array (file, header_offset, nscns, bd->scnhsz);
  if (headers == nullptr)
    return fail ();

  if (!bd->set_arch_mach_hook (file, header))
    return fail ();

  for (unsigned i = 0; i < nscns; i++)
    {
      internal_scnhdr scn;
      bd->swap_scnhdr_in (file, headers.get () + uint64_t (i) * bd->scnhsz, &scn);
      if (!make_section (file, bd, &scn, int (i + 1)))
        return fail ();
    }
  return true;
}

// The function does nothing, but coff_object_recognize returns its address: a non-null cleanup is
// how recognition reports success.
void
coff_release_lookup_tables (oxel *)
{
}
}

oxel_cleanup
coff_object_recognize (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  ufile_ptr size = oxel_file_size_bound (file);
  auto wrong = [] {
    oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
    return nullptr;
  };
  if (size != 0 && size < bd->filhsz)
    return wrong ();
  oxel_byte raw[24];
  // A file too short for the header counts as a format mismatch, so that other formats can be
  // tried. Only a system error is passed on unchanged.
  if (uint64_t (oxel_file_read (raw, bd->filhsz, file)) != bd->filhsz)
    {
      if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
        return wrong ();
      return nullptr;
    }
  internal_filehdr header;
  bd->swap_filehdr_in (file, raw, &header);
  // The bound on f_opthdr also protects the fixed buffer below, which is filled with f_opthdr
  // bytes. A backend with a larger aoutsz would need a larger buffer.
  if (!bd->bad_format_hook (file, &header) || header.f_opthdr > bd->aoutsz)
    return wrong ();

  internal_aouthdr aouthdr {};
  bool have_aouthdr = header.f_opthdr != 0;
  if (have_aouthdr)
    {
      if (size != 0 && size - bd->filhsz < header.f_opthdr)
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return nullptr;
        }
      // The buffer is zeroed so that a short optional header swaps in with zeros for the fields it
      // lacks.
      oxel_byte opt[120] = {};
      if (uint64_t (oxel_file_read (opt, header.f_opthdr, file)) != header.f_opthdr)
        return nullptr;
      bd->swap_aouthdr_in (file, opt, &aouthdr);
    }
  if (!coff_object_from_headers (file, header.f_nscns, &header, have_aouthdr ? &aouthdr : nullptr))
    return nullptr;
  return coff_release_lookup_tables;
}

// ---------------------------------------------------------------------------
// Sections by number, the string table and the cached symbol table.

asection *
coff_section_of_index (oxel *file, int index)
{
  if (index == N_DEBUG || index == N_ABS)
    return &oxel_abs_section;
  if (index <= 0)
    return &oxel_und_section;
  xcoff_file_data *data = xcoff_data (file);
  // The table is built on the first lookup and kept, so it reflects the section list of that
  // moment. Symbol reading asks for a section once per symbol, and the table spares it a walk of
  // the list each time.
  if (data->section_by_index == nullptr)
    {
      int highest = 0;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        highest = std::max (highest, s->target_index);
      // The table has one element more than the highest number, because numbers start at 1 and
      // element 0 stays unused. If the allocation fails, this lookup answers with the undefined
      // section and the next one tries again.
      auto *table = static_cast<asection **> (oxel_arena_zalloc (file, (uint64_t (highest) + 1) * sizeof (asection *)));
      if (table == nullptr)
        return &oxel_und_section;
      // The first section of a number wins, as a search of the list would.
      for (asection *s = file->sections; s != nullptr; s = s->next)
        if (s->target_index > 0 && table[s->target_index] == nullptr)
          table[s->target_index] = s;
      data->section_by_index = table;
      data->section_by_index_count = uint32_t (highest) + 1;
    }
  // Numbers past the table and gaps within it, such as that of an unlinked overflow header, both
  // give the undefined section, so callers get a usable section for any n_scnum.
  if (uint32_t (index) >= data->section_by_index_count || data->section_by_index[index] == nullptr)
    return &oxel_und_section;
  return data->section_by_index[index];
}

const char *
coff_load_string_table (oxel *file)
{
  xcoff_file_data *data = xcoff_data (file);
  // The flag is set only after a complete load, so a failed attempt is repeated on the next call.
  if (data->strings_loaded)
    return data->strings;
  if (data->sym_filepos == 0)
    {
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return nullptr;
    }
  uint64_t pos;
  // The string table starts right behind the last symbol slot. The position is computed with
  // overflow checks because both the count and the symbol offset come straight from the file
  // header.
  if (__builtin_mul_overflow (data->raw_syment_count, uint64_t (SYMESZ), &pos)
      || __builtin_add_overflow (pos, data->sym_filepos, &pos) || pos > uint64_t (INT64_MAX))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  oxel_byte raw[4];
  uint64_t length;
  ufile_ptr size = oxel_file_size_bound (file);
  // A file that ends before the length field has no string table. It is treated as one of length
  // 4, the size of the length field alone, which holds no names.
  if (size != 0 && pos + 4 > size)
    length = 4;
  else
    {
      if (oxel_file_seek (file, file_ptr (pos), SEEK_SET) != 0)
        return nullptr;
      file_ptr got = oxel_file_read (raw, 4, file);
      if (got != 4)
        {
          if (oxel_last_error () != OXEL_ERROR_SHORT_FILE && got >= 0)
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
          if (oxel_last_error () != OXEL_ERROR_SHORT_FILE)
            return nullptr;
          length = 4;
        }
      else
        length = oxel_load_be32 (raw);
    }
  // The stored length counts its own 4 bytes, so anything smaller is invalid. A length beyond the
  // whole file is refused before any memory is asked for.
  if (length < 4 || (size != 0 && length > size))
    {
      _oxel_report_error ("%pB: bad string table size %lu", file, (unsigned long) length);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  char *strings = nullptr;
  if (length >= _oxel_mapping_threshold)
    {
      // A large table stays where it lies in the file (a private mapping
      // kept until the file closes) when its last name ends in it; its
      // length field is cleared as in a copy.
      if (oxel_file_seek (file, file_ptr (pos), SEEK_SET) != 0)
        return nullptr;
      auto *kept = static_cast<char *> (_oxel_map_or_read_kept (file, length));
      if (kept == nullptr)
        {
          if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED && oxel_last_error () != OXEL_ERROR_OUT_OF_MEMORY)
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return nullptr;
        }
      // Names are used as C strings, so the table must end in a zero byte. One that does not is
      // copied into the arena with a terminator added.
      if (kept[length - 1] == '\0')
        {
          strings = kept;
          memset (strings, 0, 4);
        }
      else
        {
          strings = static_cast<char *> (oxel_arena_alloc (file, length + 1));
          if (strings == nullptr)
            return nullptr;
          memcpy (strings, kept, length);
          memset (strings, 0, 4);
          strings[length] = '\0';
        }
    }
  else
    {
      // The read carries on at the position left by reading the length field, which is why this
      // path does not seek. When the length was set to 4 above, nothing more is read.
      strings = static_cast<char *> (oxel_arena_alloc (file, length + 1));
      if (strings == nullptr)
        return nullptr;
      memset (strings, 0, 4);
      if (length > 4 && uint64_t (oxel_file_read (strings + 4, length - 4, file)) != length - 4)
        {
          if (oxel_last_error () != OXEL_ERROR_SYSCALL_FAILED)
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return nullptr;
        }
      strings[length] = '\0';
    }
  data->strings = strings;
  // The length leaves out the added terminator. string_at checks offsets against it, so any offset
  // it accepts leads to a terminated string.
  data->strings_len = length;
  data->strings_loaded = true;
  return strings;
}

namespace
{

// The ".debug" section holding the names of debugging symbols.
const char *
coff_load_debug_section (oxel *file)
{
  xcoff_file_data *data = xcoff_data (file);
  if (data->debug_section_loaded)
    return data->debug_section;
  // The flag is set before the attempt, unlike the one for the string table. A missing section is
  // therefore reported once, and later debugging symbols get the null pointer without another
  // message.
  data->debug_section_loaded = true;
  asection *section = oxel_lookup_section (file, ".debug");
  if (section == nullptr || (section->flags & CONTENTS) == 0)
    {
      _oxel_report_error ("%pB: symbol needs debug section which does not exist", file);
      return nullptr;
    }
  if (!fits_file (file, uint64_t (section->filepos), section->size))
    return nullptr;
  auto *bytes = static_cast<char *> (oxel_arena_alloc (file, section->size + 1));
  if (bytes == nullptr || !oxel_read_section_contents (file, section, bytes, 0, section->size))
    return nullptr;
  bytes[section->size] = '\0';
  data->debug_section = bytes;
  data->debug_section_size = section->size;
  return bytes;
}

const char *
copy_name (oxel *file, const char *text, size_t max)
{
  // A name stored in place uses its full width without a terminator, so the length is bounded by
  // MAX and the copy gets a zero byte of its own.
  size_t length = strnlen (text, max);
  auto *name = static_cast<char *> (oxel_arena_alloc (file, length + 1));
  if (name == nullptr)
    return nullptr;
  memcpy (name, text, length);
  name[length] = '\0';
  return name;
}

const char *
string_at (xcoff_file_data *data, uint64_t offset)
{
  // Offsets below 4 point into the length field.
  if (offset < 4 || offset >= data->strings_len)
    return coff_error_name;
  return data->strings + offset;
}

bool
is_symbol_slot (const xcoff_file_data *data, uint64_t index)
{
  // The range is tested first because the index comes from the file. raw_syments must already be
  // set, which is why the builder below publishes the table before it has finished it.
  return index < data->raw_syment_count && (data->raw_syments[index].flags & COMBINED_IS_SYM) != 0;
}

// The cached table of FILE's symbol-table slots, built on first need; the
// number of them that are symbol entries in *SYMBOLS.
combined_entry_type *
coff_build_internal_symbols (oxel *file, uint64_t *symbols)
{
  xcoff_file_data *data = xcoff_data (file);
  *symbols = 0;
  if (data->raw_syments != nullptr)
    {
      // On a table built earlier the symbols are counted again by stepping over auxiliary slots.
      // The builder has already checked that each n_numaux stays within the table, so the walk
      // ends at the count.
      for (uint64_t i = 0; i < data->raw_syment_count; i += 1 + uint64_t (data->raw_syments[i].u.syment.n_numaux))
        ++*symbols;
      return data->raw_syments;
    }
  const xcoff_backend_data *bd = xcoff_backend (file);
  uint64_t count = data->raw_syment_count;
  if (count == 0)
    return nullptr;
  if (count > UINT32_MAX || count > SIZE_MAX / sizeof (combined_entry_type))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return nullptr;
    }
  scratch_bytes raw = xcoff_read_array (file, data->sym_filepos, count, bd->symesz);
  if (raw == nullptr)
    return nullptr;
  auto *slots = static_cast<combined_entry_type *> (oxel_arena_zalloc (file, count * sizeof (combined_entry_type)));
  if (slots == nullptr)
    return nullptr;
  // The fix-up pass calls is_symbol_slot, which reads the table through DATA. Each failure after
  // this line must set the pointer back to null, or a later call would take a half-built table as
  // complete.
  data->raw_syments = slots;

  bool strings_wanted = false;
  for (uint64_t i = 0; i < count;)
    {
      combined_entry_type *sym = &slots[i];
      bd->swap_sym_in (file, raw.get () + i * bd->symesz, &sym->u.syment);
      sym->flags = COMBINED_IS_SYM;
      unsigned numaux = sym->u.syment.n_numaux;
      // The auxiliary entries must fit in what is left of the table. With 10 slots and a symbol in
      // slot 8 one slot remains, so an n_numaux of 2 fails the whole read.
      if (numaux > count - i - 1)
        {
          data->raw_syments = nullptr;
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return nullptr;
        }
      ++*symbols;
      if (sym->u.syment.n_zeroes == 0 && sym->u.syment.n_offset != 0)
        strings_wanted = true;
      for (unsigned a = 0; a < numaux; a++)
        {
          combined_entry_type *aux = &slots[i + 1 + a];
          // The raw offset is computed with auxesz although the entries share one table with the
          // symbols, so this relies on auxesz and symesz being equal.
          bd->swap_aux_in (file, raw.get () + (i + 1 + a) * bd->auxesz, sym->u.syment.n_type,
                           sym->u.syment.n_sclass, int (a), int (numaux), &aux->u.auxent);
          aux->flags = 0;
        }
      i += 1 + numaux;
    }
  // The string table is read only when a name needs it, so that a file
  // without long names reads even when it has a broken string table.
  if (strings_wanted && coff_load_string_table (file) == nullptr)
    {
      data->raw_syments = nullptr;
      return nullptr;
    }
  bool all_names_ok = true;

  // Fix-ups and names, now that every slot knows whether it is a symbol.
  for (uint64_t i = 0; i < count;)
    {
      combined_entry_type *sym = &slots[i];
      internal_syment &s = sym->u.syment;
      unsigned numaux = s.n_numaux;
      bool is_ext = s.n_sclass == C_EXT || s.n_sclass == C_HIDEXT || s.n_sclass == C_WEAKEXT;
      for (unsigned a = 0; a < numaux; a++)
        {
          combined_entry_type *aux = &slots[i + 1 + a];
          // For the external classes the last auxiliary entry is the csect entry and is handled on
          // its own. Those before it go on to the checks for end and tag indexes below.
          if (is_ext && a + 1 == numaux)
            {
              // The length of a label names its csect's slot.
              uint64_t target = aux->u.auxent.x_csect.x_scnlen;
              if ((aux->u.auxent.x_csect.x_smtyp & 7) == XTY_LD && is_symbol_slot (data, target))
                aux->flags |= COMBINED_SCNLEN_IS_INDEX;
              continue;
            }
          // The auxiliary entries of these classes hold no end or tag index, so reading x_sym from
          // them would mark unrelated bytes as an index.
          if ((s.n_sclass == C_STAT && s.n_type == 0) || s.n_sclass == C_FILE || s.n_sclass == C_DWARF)
            continue;
          // The bits 0x30 of the type hold the first derivation step, and 0x20 there means a
          // function. A type of 0x24 is a function returning base type 4, and its x_endndx can
          // name the slot where the function's entries end.
          bool has_end = (s.n_type & 0x30) == 0x20 || s.n_sclass == C_STRTAG || s.n_sclass == C_UNTAG
                         || s.n_sclass == C_ENTAG || s.n_sclass == C_BLOCK || s.n_sclass == C_FCN;
          if (has_end && aux->u.auxent.x_sym.x_endndx > 0 && is_symbol_slot (data, aux->u.auxent.x_sym.x_endndx))
            aux->flags |= COMBINED_END_IS_INDEX;
          if (aux->u.auxent.x_sym.x_tagndx != 0 && is_symbol_slot (data, aux->u.auxent.x_sym.x_tagndx))
            aux->flags |= COMBINED_TAG_IS_INDEX;
        }

      if (s.n_sclass == C_FILE && numaux > 0)
        {
          for (unsigned a = 0; a < numaux; a++)
            {
              auto &f = slots[i + 1 + a].u.auxent.x_file;
              // A file name with zero x_zeroes lies in the string table. The first pass looks only
              // at symbol names when it decides on loading that table, so it may have to be loaded
              // here. If that fails, the name becomes coff_error_name and the read goes on.
              if (f.x_zeroes == 0)
                f.x_ptr = data->strings_loaded || f.x_offset == 0
                            ? (f.x_offset == 0 ? "" : string_at (data, f.x_offset))
                            : (coff_load_string_table (file) != nullptr ? string_at (data, f.x_offset)
                                                                         : coff_error_name);
              else
                f.x_ptr = copy_name (file, f.x_fname, bd->filnmlen);
              if (f.x_ptr == nullptr)
                all_names_ok = false;
            }
          // The file symbol takes its name from its first auxiliary entry, so this has to follow
          // the loop that sets x_ptr.
          s.n_ptr = slots[i + 1].u.auxent.x_file.x_ptr;
        }
      else if (s.n_zeroes != 0)
        s.n_ptr = copy_name (file, s.n_name, 8);
      else if (s.n_offset == 0)
        s.n_ptr = "";
      else if ((s.n_sclass & 0x80) != 0)
        {
          const char *debug = coff_load_debug_section (file);
          s.n_ptr = debug != nullptr && s.n_offset < data->debug_section_size ? debug + s.n_offset : coff_error_name;
        }
      else
        s.n_ptr = string_at (data, s.n_offset);
      if (s.n_ptr == nullptr)
        all_names_ok = false;
      i += 1 + numaux;
    }
  if (!all_names_ok)
    {
      data->raw_syments = nullptr;
      return nullptr;
    }
  return slots;
}

// ---------------------------------------------------------------------------
// Symbols and line numbers.


bool
compare_function_entries (const alent *a, const alent *b)
{
  if (a->u.sym == nullptr || b->u.sym == nullptr)
    return false;
  // Symbol values are relative to their section, so the section's address is added to compare
  // functions as absolute addresses.
  return a->u.sym->value + a->u.sym->section->vma < b->u.sym->value + b->u.sym->section->vma;
}

bool
read_section_lines (oxel *file, asection *section)
{
  xcoff_file_data *data = xcoff_data (file);
  const xcoff_backend_data *bd = xcoff_backend (file);
  uint32_t count = section->lineno_count;
  if (count == 0)
    return true;
  OXEL_ASSERT (section->lineno == nullptr);
  scratch_bytes raw = xcoff_read_array (file, uint64_t (section->line_filepos), count, bd->linesz);
  if (raw == nullptr)
    {
      _oxel_report_error ("%pB: warning: line number table read failed", file);
      return false;
    }
  // The zeroed extra element closes the array with an entry whose line number and symbol are both
  // zero.
  auto *lines = static_cast<alent *> (oxel_arena_zalloc (file, (uint64_t (count) + 1) * sizeof (alent)));
  if (lines == nullptr)
    return false;
  bool ok = true;
  bool open = false;
  bool unordered = false;
  uint32_t stored = 0, functions = 0;
  oxel_vma previous_value = 0;
  for (uint32_t i = 0; i < count; i++)
    {
      internal_lineno entry;
      bd->swap_lineno_in (file, raw.get () + uint64_t (i) * bd->linesz, &entry);
      // A line number of 0 starts a function, and l_addr is then a symbol slot index. In other
      // entries l_addr is an address within the function started last.
      if (entry.l_lnno == 0)
        {
          uint64_t s = entry.l_addr;
          if (!is_symbol_slot (data, s))
            {
              _oxel_report_error ("%pB: warning: illegal symbol index 0x%lx in line number entry %d", file,
                                  (unsigned long) s, int (i));
              open = false;
              ok = false;
              continue;
            }
          uint32_t n = data->conversion_table[s];
          // The conversion table holds 0 for auxiliary slots as well, so the symbol found is
          // checked to point back to the slot it came from.
          if (n >= data->symbol_count || data->symbols[n].native != &data->raw_syments[s])
            {
              _oxel_report_error ("%pB: warning: illegal symbol in line number entry %d", file, int (i));
              open = false;
              ok = false;
              continue;
            }
          coff_symbol_type *sym = &data->symbols[n];
          open = true;
          functions++;
          if (sym->lineno != nullptr)
            _oxel_report_error ("%pB: warning: duplicate line number information for `%s'", file,
                                sym->symbol.name);
          sym->lineno = &lines[stored];
          oxel_vma value = sym->symbol.value + sym->symbol.section->vma;
          // The counter has already been raised for this entry, so the comparison starts with the
          // second function. One step backwards is enough to call for the sort.
          if (functions > 1 && value < previous_value)
            unordered = true;
          previous_value = value;
          lines[stored].line_number = 0;
          lines[stored].u.sym = &sym->symbol;
          stored++;
        }
      else if (open)
        {
          lines[stored].line_number = entry.l_lnno;
          lines[stored].u.offset = entry.l_addr - section->vma;
          stored++;
        }
    }
  // The count shrinks to the entries kept, so from here on it may be lower than the number in the
  // file.
  section->lineno_count = stored;
  section->lineno = lines;

  if (unordered)
    {
      // Order the functions by address, each keeping its own lines.
      std::vector<alent *> starts;
      starts.reserve (functions);
      for (uint32_t i = 0; i < stored; i++)
        if (lines[i].line_number == 0)
          starts.push_back (&lines[i]);
      std::stable_sort (starts.begin (), starts.end (), compare_function_entries);
      auto *sorted = static_cast<alent *> (oxel_arena_zalloc (file, (uint64_t (stored) + 1) * sizeof (alent)));
      if (sorted == nullptr)
        return false;
      uint32_t k = 0;
      for (alent *start : starts)
        {
          // Suppose a function at 0x200 holds entries 0 to 2 and one at 0x100 holds entries 3 and
          // 4. The second comes first, so its symbol points at lines[0] and the other's at
          // lines[2]. The pointers go to LINES rather than SORTED because the ordered entries are
          // copied back there. LINES must stay unchanged until the loop ends, since the entries in
          // STARTS point into it.
          auto *sym = reinterpret_cast<coff_symbol_type *> (start->u.sym);
          sym->lineno = &lines[k];
          sorted[k++] = *start;
          for (alent *p = start + 1; p < lines + stored && p->line_number != 0; p++)
            sorted[k++] = *p;
        }
      memcpy (lines, sorted, uint64_t (k) * sizeof (alent));
      oxel_arena_release (file, sorted);
    }
  return ok;
}

void
report_unrecognized (oxel *file, const internal_syment &s, asection *section)
{
  _oxel_report_error ("%pB: unrecognized storage class %d for %s symbol `%s'", file, int (s.n_sclass),
                      section->name, s.n_ptr);
}
}

bool
xcoff_slurp_symbol_table (oxel *file)
{
  xcoff_file_data *data = xcoff_data (file);
  if (data->symbols != nullptr)
    return true;
  uint64_t symbol_entries;
  combined_entry_type *slots = coff_build_internal_symbols (file, &symbol_entries);
  if (slots == nullptr)
    return data->raw_syment_count == 0 && oxel_last_error () == OXEL_ERROR_NONE;
  uint64_t count = data->raw_syment_count;
  // One symbol per symbol entry; their auxiliary entries make none.
  auto *symbols
    = static_cast<coff_symbol_type *> (oxel_arena_zalloc (file, symbol_entries * sizeof (coff_symbol_type)));
  // Maps a slot index to a symbol number. If slot 0 has two auxiliary entries and slot 3 is the
  // next symbol, the table reads 0, 0, 0, 1. Line entries and relocations both go through it.
  auto *conversion = static_cast<uint32_t *> (oxel_arena_zalloc (file, count * sizeof (uint32_t)));
  if (symbols == nullptr || conversion == nullptr)
    return false;

  bool ok = true;
  uint32_t n = 0;
  for (uint64_t i = 0; i < count;)
    {
      combined_entry_type *slot = &slots[i];
      internal_syment &s = slot->u.syment;
      conversion[i] = n;
      coff_symbol_type *dst = &symbols[n];
      dst->symbol.owner = file;
      dst->symbol.name = s.n_ptr;
      dst->native = slot;
      asection *section = coff_section_of_index (file, s.n_scnum);
      dst->symbol.section = section;
      dst->symbol.flags = 0;
      dst->symbol.value = 0;
      // The file stores addresses, while the library wants offsets within the section. A value of
      // 0x250 in a section at 0x200 becomes 0x50.
      auto relative = [&] { return s.n_value - section->vma; };

      switch (s.n_sclass)
        {
        case C_EXT:
        case 23:
        case C_HIDEXT:
        case C_WEAKEXT:
        case C_NT_WEAK:
          // An external symbol without a section is undefined when its value is 0. Otherwise it is
          // a common symbol, and the value is its size, so it is kept without subtracting a
          // section address.
          if (s.n_scnum == 0)
            {
              if (s.n_value == 0)
                dst->symbol.section = &oxel_und_section;
              else
                {
                  dst->symbol.section = &oxel_com_section;
                  dst->symbol.value = s.n_value;
                }
            }
          else
            {
              dst->symbol.flags = s.n_sclass == C_HIDEXT ? SYMBOL_LOCAL : SYMBOL_GLOBAL;
              if ((s.n_type & 0x30) == 0x20)
                dst->symbol.flags |= SYMBOL_FUNCTION | SYMBOL_NOT_AT_END;
              dst->symbol.value = relative ();
            }
          if (s.n_numaux != 0)
            dst->symbol.flags |= SYMBOL_NOT_AT_END;
          if (s.n_sclass == C_WEAKEXT || s.n_sclass == C_NT_WEAK)
            dst->symbol.flags |= SYMBOL_WEAK;
          break;

        case C_STAT:
        case C_LABEL:
        case C_INFO:
        case C_DWARF:
          dst->symbol.flags = s.n_scnum == N_DEBUG ? SYMBOL_DEBUGGING : SYMBOL_LOCAL;
          dst->symbol.value = relative ();
          break;

        case C_BLOCK:
        case C_FCN:
        case C_EFCN:
          dst->symbol.flags = SYMBOL_LOCAL;
          dst->symbol.value = relative ();
          break;

        case 20:
          dst->symbol.flags = SYMBOL_GLOBAL;
          dst->symbol.value = s.n_value;
          break;

        case C_FILE:
          dst->symbol.flags = SYMBOL_FILE | SYMBOL_DEBUGGING;
          dst->symbol.value = s.n_value;
          break;

        case 1: case 4: case 8: case 9: case 10: case 11: case 12: case 13:
        case 15: case 16: case 17: case 18: case 102: case 106:
        case 128: case 129: case 130: case 131: case 132: case 133: case 134: case 135: case 136: case 137:
        case 140: case 141: case 142: case 144:
          dst->symbol.flags = SYMBOL_DEBUGGING;
          dst->symbol.value = s.n_value;
          break;

        case C_BINCL:
        case C_EINCL:
          {
            dst->symbol.flags = SYMBOL_DEBUGGING;
            dst->symbol.value = 0;
            // The value is a file offset into some section's line numbers, and it becomes the
            // index of an entry there. With lines at 0x400, a linesz of 6 and a value of 0x40c,
            // the index is 2. This needs lineno_count as the file gave it, so it must happen
            // before read_section_lines reduces the count. Without a match the value stays 0.
            for (asection *sec = file->sections; sec != nullptr; sec = sec->next)
              {
                uint64_t start = uint64_t (sec->line_filepos);
                uint64_t end = start + uint64_t (sec->lineno_count) * data->linesz;
                if (sec->lineno_count != 0 && s.n_value >= start && s.n_value < end)
                  {
                    dst->symbol.section = sec;
                    dst->symbol.value = (s.n_value - start) / data->linesz;
                    slot->flags |= COMBINED_VALUE_IS_LINE;
                    break;
                  }
              }
          }
          break;

        case C_BSTAT:
          dst->symbol.flags = SYMBOL_DEBUGGING;
          // The value names a slot: keep its index, never a host address.
          if (s.n_value < count)
            {
              slot->flags |= COMBINED_VALUE_IS_INDEX;
              dst->symbol.value = s.n_value;
            }
          else
            dst->symbol.value = 0;
          break;

        case C_NULL:
          // These two forms are accepted without a message and keep flags and value at 0. Any
          // other C_NULL entry falls through and is reported as unrecognized.
          if ((s.n_type == 0 && s.n_value == 0 && s.n_scnum == 0) || s.n_value == 0xde1e00)
            break;
          [[fallthrough]];
        default:
          dst->symbol.flags = SYMBOL_DEBUGGING;
          dst->symbol.value = s.n_value;
          // The symbol is still stored, so numbering and the conversion table stay complete and
          // every bad class is reported. The failure is returned only after the line numbers have
          // been read.
          report_unrecognized (file, s, section);
          ok = false;
          break;
        }
      n++;
      i += 1 + uint64_t (s.n_numaux);
    }

  // The tables are published before the loop below because read_section_lines finds its symbols
  // through them.
  data->symbols = symbols;
  data->conversion_table = conversion;
  data->symbol_count = n;
  file->symbol_count = n;

  for (asection *section = file->sections; section != nullptr; section = section->next)
    if (!read_section_lines (file, section))
      return false;
  // A failed read must not leave an unrelated error code (often the
  // format mismatch of an earlier probe) for the caller to report.
  if (!ok)
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return ok;
}

// ---------------------------------------------------------------------------
// Relocations.

long
coff_reloc_bound (oxel *file, asection *section)
{
  // Only the total size is tested, as if the relocations began at offset 0; the real position is
  // checked when they are read. A file open for writing skips the test.
  if ((file->direction & OXEL_DIRECTION_WRITE) == 0
      && !fits_file (file, 0, uint64_t (section->relocation_count) * xcoff_backend (file)->relsz))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return -1;
    }
  // The result is in bytes and leaves room for the closing null pointer. Three relocations need
  // four pointers.
  return (long (section->relocation_count) + 1) * long (sizeof (arelent *));
}

long
xcoff_canonicalize_reloc (oxel *file, asection *section, arelent **relocs, asymbol **symbols)
{
  xcoff_file_data *data = xcoff_data (file);
  const xcoff_backend_data *bd = xcoff_backend (file);
  // The entries are converted once and cached on the section. Their symbol_slot pointers lead into
  // the SYMBOLS array of that first call, so the array must live as long as the relocations are
  // used.
  if (section->relocation == nullptr && section->relocation_count != 0)
    {
      if (!xcoff_slurp_symbol_table (file))
        return -1;
      uint32_t count = section->relocation_count;
      scratch_bytes raw = xcoff_read_array (file, uint64_t (section->rel_filepos), count, bd->relsz);
      if (raw == nullptr)
        return -1;
      auto *entries = static_cast<arelent *> (oxel_arena_zalloc (file, uint64_t (count) * sizeof (arelent)));
      if (entries == nullptr)
        return -1;
      for (uint32_t i = 0; i < count; i++)
        {
          internal_reloc rel;
          bd->swap_reloc_in (file, raw.get () + uint64_t (i) * bd->relsz, &rel);
          arelent *cache = &entries[i];
          int64_t index = rel.r_symndx;
          // The absolute section's symbol stands in for relocations without a symbol, marked by
          // index -1, and for those with an illegal index, which bring only a warning.
          cache->symbol_slot = &oxel_abs_section.symbol;
          if (symbols != nullptr && index != -1)
            {
              // An index that names an auxiliary slot would bind to the
              // first symbol through its conversion entry of 0.
              if (index < 0 || uint64_t (index) >= data->conv_table_size || !is_symbol_slot (data, uint64_t (index)))
                _oxel_report_error ("%pB: warning: illegal symbol index %ld in relocs", file, long (index));
              else
                {
                  // The conversion table gives positions in data->symbols, so the caller's array
                  // must hold this file's symbols in that same order.
                  cache->symbol_slot = &symbols[data->conversion_table[index]];
                  asymbol *ptr = *cache->symbol_slot;
                  // The cast below holds only for symbols made by this reader. A caller may have
                  // replaced an element with another file's symbol, which keeps an addend of 0.
                  if (ptr->owner == file && ptr->section != nullptr)
                    {
                      auto *coff = reinterpret_cast<coff_symbol_type *> (ptr);
                      bool undefined_native = coff->native != nullptr && coff->native->u.syment.n_scnum == 0;
                      // The addend cancels the symbol's own address: with a section at 0x100 and a
                      // value of 0x20 it is -0x120. Symbols with section number 0, common ones
                      // included, have no address in this file and get 0.
                      cache->addend = undefined_native ? 0 : -(ptr->section->vma + ptr->value);
                    }
                }
            }
          cache->address = rel.r_vaddr - section->vma;
          cache->howto = xcoff_rtype2howto (bd->is64, &rel);
          // One unknown kind fails the whole section. section->relocation is still null at this
          // point, so a later call starts afresh instead of finding a partial array.
          if (cache->howto == nullptr)
            {
              _oxel_report_error ("%pB: %pA: relocation entry %u has type %#x and size byte %#x, which do not "
                                  "agree with any relocation kind",
                                  file, section, i, unsigned (rel.r_type), unsigned (rel.r_size));
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              oxel_arena_release (file, entries);
              return -1;
            }
        }
      section->relocation = entries;
    }
  // The caller's array needs relocation_count + 1 elements, as sized by coff_reloc_bound. The
  // pointers lead to the cached entries, so successive calls share them.
  for (uint32_t i = 0; i < section->relocation_count; i++)
    relocs[i] = &section->relocation[i];
  relocs[section->relocation_count] = nullptr;
  return long (section->relocation_count);
}

bool
coff_drop_caches (oxel *file)
{
  if (file->format == OXEL_KIND_OBJECT && file->format_data != nullptr
      && (file->vector->flavour == OXEL_FLAVOUR_XCOFF))
    {
      xcoff_file_data *data = xcoff_data (file);
      _oxel_dwarf2_release (file, &data->dwarf2_state);
      if (data->stab_state != nullptr)
        {
          _oxel_stab_lookup_release (file, data->stab_state);
          // The pointer is cleared because xcoff_release_on_close tests it again and would
          // otherwise release the same state twice.
          data->stab_state = nullptr;
        }
    }
  return _oxel_generic_drop_caches (file);
}

bool
xcoff_release_on_close (oxel *file)
{
  // Only a recognized object has the private data read here. Archives and files of no recognized
  // format go to the archive routine at the end.
  if (file->format == OXEL_KIND_OBJECT && file->format_data != nullptr)
    {
      xcoff_file_data *data = xcoff_data (file);
      _oxel_dwarf2_release (file, &data->dwarf2_state);
      if (data->stab_state != nullptr)
        {
          _oxel_stab_lookup_release (file, data->stab_state);
          data->stab_state = nullptr;
        }
      // A member leaves its archive's cache, which would close it again.
      _oxel_archive_unlink_from_parent (file);
      return true;
    }
  return _oxel_archive_release_on_close (file);
}

// The ELF side of compressed sections: a section with SHF_COMPRESSED starts
// with a compression header (type, size and alignment of the uncompressed
// data: 12 bytes in ELF32, 24 in ELF64), and a compressed section copied
// into the other ELF class gets its header rewritten for that class.
#include "elf/backend.h"

#include <cstdlib>
#include <cstring>

namespace
{
constexpr oxel_size_type max_32bit = 0xffffffffu;

bool
is_elf64 (const oxel *file)
{
  return _oxel_elf_class_width (file) == 64;
}

bool
has_compressed_flag (const asection *section)
{
  const elf_section_data *esd = oxel_elf_section_data (section);
  return esd != nullptr && (esd->this_hdr.sh_flags & SHF_COMPRESSED) != 0;
}

void
set_compressed_flag (asection *section, bool on)
{
  elf_section_data *esd = oxel_elf_section_data (section);
  if (esd != nullptr)
    esd->this_hdr.sh_flags = on ? esd->this_hdr.sh_flags | SHF_COMPRESSED : esd->this_hdr.sh_flags & ~SHF_COMPRESSED;
}

bool
is_property_note (const asection *section)
{
  return strcmp (section->name, ".note.gnu.property") == 0;
}

// Whether a section copied from INPUT to OUTPUT changes ELF class.
bool
changes_class (const oxel *input, const oxel *output)
{
  return input->vector->flavour == OXEL_FLAVOUR_ELF && output->vector->flavour == OXEL_FLAVOUR_ELF
         && is_elf64 (input) != is_elf64 (output);
}

// The host form of a compression header.
struct compression_header
{
  uint64_t type;
  uint64_t size;
  uint64_t alignment;
};

// The compression header at P, read in FILE's class and byte order.
compression_header
get_header (const oxel *file, const oxel_byte *p)
{
  return with_elf_traits (is_elf64 (file), file->vector->data_byte_order == OXEL_ENDIAN_BIG, [&]<typename T> () {
    using O = typename T::offsets;
    return compression_header {T::get32 (p + O::ch_type), T::get_word (p + O::ch_size),
                               T::get_word (p + O::ch_addralign)};
  });
}

// Writes HEADER at P in FILE's class and byte order (a reserved word 0).
void
put_header (const oxel *file, const compression_header &header, oxel_byte *p)
{
  with_elf_traits (is_elf64 (file), file->vector->data_byte_order == OXEL_ENDIAN_BIG, [&]<typename T> () {
    using O = typename T::offsets;
    memset (p, 0, T::chdr_bytes);
    T::put32 (header.type, p + O::ch_type);
    T::put_word (header.size, p + O::ch_size);
    T::put_word (header.alignment, p + O::ch_addralign);
  });
}
}

int
_oxel_elf_compression_header_size (oxel *file, asection *section)
{
  bool wanted = section != nullptr ? has_compressed_flag (section) : (file->flags & OXEL_COMPRESS_ELF_HEADER) != 0;
  if (!wanted)
    return 0;
  return is_elf64 (file) ? 24 : 12;
}

bool
_oxel_elf_read_compression_header (oxel *file, const oxel_byte *header, asection *section, unsigned *type,
                                   oxel_size_type *size, unsigned *alignment_power)
{
  if (!has_compressed_flag (section))
    return false;
  compression_header h = get_header (file, header);
  if ((h.type != ELFCOMPRESS_ZLIB && h.type != ELFCOMPRESS_ZSTD) || (h.alignment & (h.alignment - 1)) != 0)
    return false;
  *type = (unsigned) h.type;
  *size = h.size;
  *alignment_power = oxel_ceil_log2 (h.alignment);
  return true;
}

bool
_oxel_elf_write_compression_header (oxel *file, oxel_byte *bytes, asection *section)
{
  if ((file->flags & OXEL_COMPRESS_ELF_HEADER) == 0)
    {
      // The legacy form carries no flag.
      set_compressed_flag (section, false);
      return false;
    }
  set_compressed_flag (section, true);
  uint32_t kind = (file->flags & OXEL_COMPRESS_ZSTD) != 0 ? ELFCOMPRESS_ZSTD : ELFCOMPRESS_ZLIB;
  uint64_t alignment = (uint64_t) 1 << section->align_log2;
  elf_section_data *esd = oxel_elf_section_data (section);
  put_header (file, {kind, section->size, alignment}, bytes);
  // The compressed section is aligned for its header's words.
  section->align_log2 = is_elf64 (file) ? 3 : 2;
  if (esd != nullptr)
    esd->this_hdr.sh_addralign = is_elf64 (file) ? 8 : 4;
  return true;
}

void
_oxel_elf_clear_compression_mark (oxel *, asection *section)
{
  set_compressed_flag (section, false);
}

bool
_oxel_elf_converted_section_size (oxel *input, asection *section, oxel *output, oxel_size_type *size)
{
  if (!changes_class (input, output))
    return true;
  if (is_property_note (section))
    *size = _oxel_elf_converted_property_size (input, output);
  else if ((input->flags & OXEL_DECOMPRESS) == 0 && has_compressed_flag (section))
    {
      if (is_elf64 (output))
        *size += 12;
      else if (*size >= 12)
        *size -= 12;
    }
  return true;
}

bool
_oxel_elf_convert_section_bytes (oxel *input, asection *section, oxel *output, oxel_byte **bytes,
                                 oxel_size_type *size)
{
  if (!changes_class (input, output))
    return true;
  if (is_property_note (section))
    return _oxel_elf_rewrite_property_note (input, section, output, bytes, size);
  if (!has_compressed_flag (section) || (input->flags & OXEL_DECOMPRESS) != 0)
    return true;

  oxel_size_type length = oxel_section_size_limit (input, section);
  oxel_size_type input_header = (oxel_size_type) _oxel_elf_compression_header_size (input, section);
  if (length < input_header || *bytes == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  oxel_byte *from = *bytes;
  if (is_elf64 (output))
    {
      auto *to = static_cast<oxel_byte *> (oxel_heap_alloc (length + 12));
      if (to == nullptr)
        return false;
      put_header (output, get_header (input, from), to);
      memcpy (to + 24, from + 12, length - 12);
      free (from);
      *bytes = to;
      *size = length + 12;
      return true;
    }
  compression_header h = get_header (input, from);
  // A 32-bit header cannot say more; cutting the values would corrupt it.
  if (h.size > max_32bit || h.alignment > max_32bit)
    {
      oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
      return false;
    }
  put_header (output, h, from);
  memmove (from + 12, from + 24, length - 24);
  *size = length - 12;
  return true;
}

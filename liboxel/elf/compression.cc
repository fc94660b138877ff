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
  uint64_t kind, length, alignment;
  if (is_elf64 (file))
    {
      kind = oxel_get_32 (file, header);
      length = oxel_get_64 (file, header + 8);
      alignment = oxel_get_64 (file, header + 16);
    }
  else
    {
      kind = oxel_get_32 (file, header);
      length = oxel_get_32 (file, header + 4);
      alignment = oxel_get_32 (file, header + 8);
    }
  if ((kind != ELFCOMPRESS_ZLIB && kind != ELFCOMPRESS_ZSTD) || (alignment & (alignment - 1)) != 0)
    return false;
  *type = (unsigned) kind;
  *size = length;
  *alignment_power = oxel_ceil_log2 (alignment);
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
  if (is_elf64 (file))
    {
      oxel_put_32 (file, kind, bytes);
      oxel_put_32 (file, 0, bytes + 4);
      oxel_put_64 (file, section->size, bytes + 8);
      oxel_put_64 (file, alignment, bytes + 16);
      section->align_log2 = 3;
      if (esd != nullptr)
        esd->this_hdr.sh_addralign = 8;
    }
  else
    {
      oxel_put_32 (file, kind, bytes);
      oxel_put_32 (file, section->size, bytes + 4);
      oxel_put_32 (file, alignment, bytes + 8);
      section->align_log2 = 2;
      if (esd != nullptr)
        esd->this_hdr.sh_addralign = 4;
    }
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
      oxel_put_32 (output, oxel_get_32 (input, from), to);
      oxel_put_32 (output, 0, to + 4);
      oxel_put_64 (output, oxel_get_32 (input, from + 4), to + 8);
      oxel_put_64 (output, oxel_get_32 (input, from + 8), to + 16);
      memcpy (to + 24, from + 12, length - 12);
      free (from);
      *bytes = to;
      *size = length + 12;
      return true;
    }
  uint64_t uncompressed = oxel_get_64 (input, from + 8);
  uint64_t alignment = oxel_get_64 (input, from + 16);
  // A 32-bit header cannot say more; cutting the values would corrupt it.
  if (uncompressed > max_32bit || alignment > max_32bit)
    {
      oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
      return false;
    }
  oxel_put_32 (output, oxel_get_32 (input, from), from);
  oxel_put_32 (output, uncompressed, from + 4);
  oxel_put_32 (output, alignment, from + 8);
  memmove (from + 12, from + 24, length - 24);
  *size = length - 12;
  return true;
}

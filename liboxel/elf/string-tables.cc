// String-table sections: loaded once, kept with the file, and looked up with
// every offset checked, since the names of sections and symbols of every
// file read come through here.
#include "elf/backend.h"

#include <cstdio>

namespace
{
Elf_Internal_Shdr *
header_at (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data == nullptr || data->section_headers == nullptr || index >= data->section_count)
    return nullptr;
  return data->section_headers[index];
}
}

char *
oxel_elf_load_string_table (oxel *file, unsigned index)
{
  Elf_Internal_Shdr *header = header_at (file, index);
  if (header == nullptr)
    return nullptr;
  if (header->contents != nullptr)
    return reinterpret_cast<char *> (header->contents);

  oxel_size_type size = header->sh_size;
  oxel_byte *bytes = nullptr;
  if (size != 0 && header->sh_offset <= (uint64_t) INT64_MAX
      && oxel_file_seek (file, (file_ptr) header->sh_offset, SEEK_SET) == 0)
    bytes = static_cast<oxel_byte *> (_oxel_map_or_read_kept (file, size));
  if (bytes == nullptr)
    {
      // Never tried again.
      header->sh_size = 0;
      return nullptr;
    }
  if (bytes[size - 1] != 0)
    {
      _oxel_report_error ("%pB: string table [%u] is corrupt", file, index);
      bytes[size - 1] = 0;
    }
  header->contents = bytes;
  return reinterpret_cast<char *> (bytes);
}

const char *
oxel_elf_section_string_at (oxel *file, unsigned index, unsigned offset)
{
  if (offset == 0)
    return "";
  Elf_Internal_Shdr *header = header_at (file, index);
  if (header == nullptr)
    return nullptr;

  const char *table;
  if (header->contents != nullptr)
    {
      // A table loaded by other code is checked again before use.
      if (header->sh_size == 0 || header->contents[header->sh_size - 1] != 0)
        return nullptr;
      table = reinterpret_cast<const char *> (header->contents);
    }
  else
    {
      if (header->sh_type != SHT_STRTAB && header->sh_type < SHT_LOOS)
        {
          _oxel_report_error ("%pB: attempt to load strings from a non-string section (number %d)", file,
                              (int) index);
          return nullptr;
        }
      table = oxel_elf_load_string_table (file, index);
      if (table == nullptr)
        return nullptr;
    }

  if (offset >= header->sh_size)
    {
      // Naming the table looks its own name up here again; that lookup is
      // in the section-name table, whose own bad name is ".shstrtab", so
      // the recursion ends after two steps.
      unsigned names = oxel_elf_object_data (file)->file_header.e_shstrndx;
      const char *name;
      if (index == names && offset == header->sh_name)
        name = ".shstrtab";
      else
        name = oxel_elf_section_string_at (file, names, header->sh_name);
      _oxel_report_error ("%pB: invalid string offset %u >= %lu for section `%s'", file, offset,
                          (unsigned long) header->sh_size, name != nullptr ? name : "");
      return nullptr;
    }
  return table + offset;
}

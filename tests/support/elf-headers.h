// The file header and section headers of an ELF file as the library's ELF
// reader reads them, for tests that check or patch a linked file's layout
// (the bytes at the offsets they give are the test's own business), and a
// section's contents as the library reads them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "oxel-link.h"

struct elf_section_header
{
  std::string name;
  uint32_t name_offset = 0;     // sh_name
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t align = 0;
  uint64_t entsize = 0;
  uint64_t header_offset = 0;   // where the header itself lies in the file
};

// One entry of the symbol table, its fields as the file has them.
struct elf_symbol_entry
{
  std::string name;
  uint64_t value = 0;
  uint64_t size = 0;
  unsigned info = 0;
  unsigned other = 0;
  unsigned shndx = 0;           // the raw 16-bit index (SHN_ABS is 0xfff1)
};

struct elf_headers
{
  bool ok = false;              // false when the file is no ELF object the library reads
  Elf_Internal_FileHeader file {};
  std::vector<elf_section_header> sections;   // every header, index 0 included
  std::vector<elf_symbol_entry> symbols;      // the .symtab entries, index 0 included, when asked for

  // The first section named NAME, or null.
  const elf_section_header *find (const std::string &name) const
  {
    for (const elf_section_header &s : sections)
      if (s.name == name)
        return &s;
    return nullptr;
  }
};

// The headers of the ELF file at PATH and, with WITH_SYMBOLS, its symbol
// table.
inline elf_headers
read_elf_headers (const std::string &path, bool with_symbols = false)
{
  elf_headers out;
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  if (file == nullptr)
    return out;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT) && file->vector->flavour == OXEL_FLAVOUR_ELF)
    {
      elf_object_data *data = oxel_elf_object_data (file);
      out.file = data->file_header;
      const char *names = oxel_elf_load_string_table (file, data->file_header.e_shstrndx);
      uint64_t names_size = names != nullptr ? data->shstrtab_header.sh_size : 0;
      out.ok = data->section_headers != nullptr || data->section_count == 0;
      for (uint32_t i = 0; out.ok && i < data->section_count; i++)
        {
          const Elf_Internal_Shdr *h = data->section_headers[i];
          elf_section_header s;
          if (h->sh_name < names_size)
            s.name = names + h->sh_name;
          s.name_offset = h->sh_name;
          s.type = h->sh_type;
          s.flags = h->sh_flags;
          s.addr = h->sh_addr;
          s.offset = h->sh_offset;
          s.size = h->sh_size;
          s.link = h->sh_link;
          s.info = h->sh_info;
          s.align = h->sh_addralign;
          s.entsize = h->sh_entsize;
          s.header_offset = data->file_header.e_shoff + (uint64_t) i * data->file_header.e_shentsize;
          out.sections.push_back (s);
        }
      Elf_Internal_Shdr *symtab = &data->symtab_header;
      uint64_t count = symtab->sh_entsize != 0 ? symtab->sh_size / symtab->sh_entsize : 0;
      if (out.ok && with_symbols && count != 0)
        {
          Elf_Internal_Sym *read = oxel_elf_get_elf_syms (file, symtab, count, 0, nullptr, nullptr, nullptr);
          const char *strings
            = symtab->sh_link < data->section_count ? oxel_elf_load_string_table (file, symtab->sh_link) : nullptr;
          out.ok = read != nullptr && strings != nullptr;
          uint64_t strings_size = out.ok ? data->section_headers[symtab->sh_link]->sh_size : 0;
          for (uint64_t i = 0; out.ok && i < count; i++)
            {
              elf_symbol_entry e;
              if (read[i].st_name < strings_size)
                e.name = strings + read[i].st_name;
              e.value = read[i].st_value;
              e.size = read[i].st_size;
              e.info = read[i].st_info;
              e.other = read[i].st_other;
              // The reader keeps the reserved indices above the 16-bit
              // range.
              e.shndx = read[i].st_shndx >= 0xffffff00u ? read[i].st_shndx - 0xffff0000u : read[i].st_shndx;
              out.symbols.push_back (e);
            }
          free (read);
        }
    }
  oxel_close_without_writing (file);
  return out;
}

// The contents of the first section named NAME of the object at PATH, as
// the library reads them; "" when there is no such section or it cannot be
// read.
inline std::string
section_contents (const std::string &path, const char *name)
{
  std::string bytes;
  oxel *file = oxel_open_for_reading (path.c_str (), nullptr);
  if (file == nullptr)
    return bytes;
  asection *s = oxel_probe_format (file, OXEL_KIND_OBJECT) ? oxel_lookup_section (file, name) : nullptr;
  oxel_byte *contents = nullptr;
  if (s != nullptr && oxel_malloc_and_get_section (file, s, &contents) && contents != nullptr)
    bytes.assign (reinterpret_cast<const char *> (contents), s->size);
  free (contents);
  oxel_close_without_writing (file);
  return bytes;
}

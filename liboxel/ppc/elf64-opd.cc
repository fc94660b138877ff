// ELFv1 function descriptors: finding the code a descriptor in ".opd"
// describes.
//
// An ELFv1 descriptor is 24 bytes (code address, TOC pointer, environment),
// or 16 when the environment word is shared with the next descriptor. In an
// object file the code address is not in the contents yet: every descriptor
// carries an R_PPC64_ADDR64 relocation at its offset naming the code, and an
// R_PPC64_TOC at offset 8. In a linked file the contents hold the address.
#include "ppc/ppc-elf.h"

#include <cstdlib>

namespace
{
constexpr oxel_vma no_address = ~oxel_vma (0);

// The contents of an .opd without relocations, read once.
const oxel_byte *
opd_contents (oxel *file, asection *opd, ppc64_elf_section_data *data)
{
  if (data->third.opd_contents == nullptr && (opd->flags & CONTENTS) != 0)
    {
      oxel_byte *buffer = nullptr;
      if (!oxel_malloc_and_get_section (file, opd, &buffer))
        {
          free (buffer);
          return nullptr;
        }
      data->third.opd_contents = buffer;
    }
  return data->third.opd_contents;
}

// The relocations of an .opd, read once from its RELA table onto the
// file's arena.
const Elf_Internal_Rela *
opd_relocs (oxel *file, ppc64_elf_section_data *data)
{
  if (data->third.opd_relocs != nullptr)
    return data->third.opd_relocs;

  const Elf_Internal_Shdr *header = data->elf.rela.header;
  const elf_class_layout *layout = get_elf_backend_data (file)->s;
  if (header == nullptr || header->sh_entsize != layout->rela_bytes || header->sh_size == 0)
    return nullptr;
  uint64_t count = header->sh_size / layout->rela_bytes;
  if (!_oxel_elf_range_in_file (file, header->sh_offset, header->sh_size))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  auto *raw = static_cast<oxel_byte *> (oxel_heap_alloc (header->sh_size));
  if (raw == nullptr)
    return nullptr;
  auto *relocs = static_cast<Elf_Internal_Rela *> (oxel_arena_alloc (file, count * sizeof (Elf_Internal_Rela)));
  bool ok = relocs != nullptr && oxel_file_seek (file, (file_ptr) header->sh_offset, SEEK_SET) == 0
            && oxel_file_read (raw, header->sh_size, file) == (file_ptr) header->sh_size;
  if (ok)
    for (uint64_t i = 0; i < count; i++)
      layout->get_rela (file, raw + i * layout->rela_bytes, &relocs[i]);
  free (raw);
  if (!ok)
    return nullptr;
  data->third.opd_relocs = relocs;
  data->opd_reloc_count = count;
  return relocs;
}

// The local symbols of FILE, read once onto its arena and kept with the
// symbol-table header as every ELF reader of local symbols keeps them.
const Elf_Internal_Sym *
local_symbols (oxel *file)
{
  Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
  if (symtab->contents != nullptr)
    return reinterpret_cast<const Elf_Internal_Sym *> (symtab->contents);
  size_t count = symtab->sh_info;
  if (count == 0 || count > symtab->sh_size / get_elf_backend_data (file)->s->symbol_bytes)
    return nullptr;
  oxel_size_type bytes;
  if (__builtin_mul_overflow ((oxel_size_type) count, (oxel_size_type) sizeof (Elf_Internal_Sym), &bytes))
    return nullptr;
  auto *symbols = static_cast<Elf_Internal_Sym *> (oxel_arena_alloc (file, bytes));
  if (symbols == nullptr || oxel_elf_get_elf_syms (file, symtab, count, 0, symbols, nullptr, nullptr) == nullptr)
    return nullptr;
  symtab->contents = reinterpret_cast<oxel_byte *> (symbols);
  return symbols;
}

// The code a descriptor's ADDR64 relocation names: its symbol's section and
// value plus the addend.
oxel_vma
reloc_target (oxel *file, const Elf_Internal_Rela &reloc, asection **section)
{
  elf_object_data *elf = oxel_elf_object_data (file);
  const Elf_Internal_Shdr &symtab = elf->symtab_header;
  uint64_t index = elf64_class::r_sym (reloc.r_info);
  uint64_t symbol_bytes = get_elf_backend_data (file)->s->symbol_bytes;
  uint64_t symbol_count = symtab.sh_size / symbol_bytes;
  *section = nullptr;

  // A link would resolve a global symbol through its link entry; outside
  // a link the symbol's own ELF record decides.
  Elf_Internal_Sym symbol;
  if (index < symtab.sh_info)
    {
      const Elf_Internal_Sym *locals = local_symbols (file);
      if (locals == nullptr)
        return no_address;
      symbol = locals[index];
    }
  else if (index >= symbol_count
           || oxel_elf_get_elf_syms (file, &elf->symtab_header, 1, index, &symbol, nullptr, nullptr) == nullptr)
    return no_address;
  *section = oxel_elf_index_to_section (file, symbol.st_shndx);
  if (*section == nullptr)
    return no_address;
  if (((*section)->flags & MERGE) != 0)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  return symbol.st_value + reloc.r_addend;
}
}

oxel_vma
ppc64_opd_code_address (asection *opd, oxel_vma offset, asection **code_section, oxel_vma *code_offset,
                        bool only_in_given)
{
  oxel *file = opd->owner;
  if (!ppc64_is_elf_file (file) || opd->format_data == nullptr)
    return no_address;
  // It may mark the section and read its contents from the file.
  if (_oxel_speculation_refuses ())
    return no_address;
  ppc64_elf_section_data *data = ppc64_section_data (opd);
  if (data->section_kind == PPC64_SECTION_ORDINARY)
    data->section_kind = PPC64_SECTION_OPD;
  else if (data->section_kind != PPC64_SECTION_OPD)
    return no_address;

  if (opd->relocation_count == 0)
    {
      // A linked file (or a symbols-only input): the address is in the
      // contents.
      const oxel_byte *contents = opd_contents (file, opd, data);
      oxel_vma last;
      if (contents == nullptr || __builtin_add_overflow (offset, 7, &last) || last >= opd->size)
        return no_address;
      oxel_vma address = file->vector->data_get64 (contents + offset);
      if (code_section != nullptr)
        {
          asection *likely = nullptr;
          if (only_in_given)
            {
              asection *given = *code_section;
              if (given == nullptr || address < given->vma || address - given->vma >= given->size)
                return no_address;
              likely = given;
            }
          else
            for (asection *s = file->sections; s != nullptr; s = s->next)
              if (s->vma <= address && (s->flags & (ALLOC | LOAD)) == (ALLOC | LOAD))
                likely = s;
          if (likely != nullptr)
            {
              *code_section = likely;
              if (code_offset != nullptr)
                *code_offset = address - likely->vma;
            }
        }
      return address;
    }

  const Elf_Internal_Rela *relocs = opd_relocs (file, data);
  if (relocs == nullptr || data->opd_reloc_count == 0)
    return no_address;

  // The relocations come in offset order; the last one cannot start a
  // descriptor's ADDR64/TOC pair.
  uint64_t lo = 0;
  uint64_t hi = data->opd_reloc_count - 1;
  while (lo < hi)
    {
      uint64_t look = lo + (hi - lo) / 2;
      if (relocs[look].r_offset < offset)
        lo = look + 1;
      else if (relocs[look].r_offset > offset)
        hi = look;
      else
        {
          if (elf64_class::r_type (relocs[look].r_info) != R_PPC64_ADDR64
              || elf64_class::r_type (relocs[look + 1].r_info) != R_PPC64_TOC)
            return no_address;
          asection *target;
          oxel_vma value = reloc_target (file, relocs[look], &target);
          if (value == no_address || target == nullptr)
            return no_address;
          if (code_offset != nullptr)
            *code_offset = value;
          if (code_section != nullptr)
            {
              if (only_in_given && *code_section != target)
                return no_address;
              *code_section = target;
            }
          if (target->output_section != nullptr)
            value += _oxel_output_address (target);
          return value;
        }
    }
  return no_address;
}

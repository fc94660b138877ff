// The operations every ELF vector answers for symbols and relocations: they
// size the caller's pointer arrays, guard against tables that claim more than
// the file holds, and hand the reading to the class layout's readers.
#include "elf/backend.h"

#include <cstring>
#include <initializer_list>

namespace
{
// Tables of 2^60 entries or more can't be counted in pointer bytes.
constexpr uint64_t too_many_entries = (uint64_t) 1 << 60;

// The ELF data of FILE when it is an object or core file read or made
// under an ELF vector; otherwise "invalid operation" and null (an archive
// under an ELF vector has no symbol table of its own).
elf_object_data *
elf_data_of (oxel *file)
{
  if ((file->format != OXEL_KIND_OBJECT && file->format != OXEL_KIND_CORE) || file->format_data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  return oxel_elf_object_data (file);
}

// The usable size of FILE for the checks against claimed table sizes; 0 when
// it is unknown or the file is being written.
ufile_ptr
checked_size (oxel *file)
{
  if ((file->direction & OXEL_DIRECTION_WRITE) != 0)
    return 0;
  return oxel_file_size_bound (file);
}

// The pointer-array bytes for a symbol table described by HEADER holding
// COUNT entries after the null symbol.
long
symbol_array_bytes (oxel *file, uint64_t count)
{
  if (count >= too_many_entries)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  ufile_ptr size = checked_size (file);
  if (size != 0 && size < count * sizeof (asymbol *))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return -1;
    }
  return (long) (count * sizeof (asymbol *));
}

long
bound_of_table (oxel *file, const Elf_Internal_Shdr &header)
{
  unsigned entry = get_elf_backend_data (file)->s->symbol_bytes;
  uint64_t n = header.sh_size / entry;
  // Below one record there is not even the null symbol: one terminator.
  if (header.sh_size < entry)
    return sizeof (asymbol *);
  return symbol_array_bytes (file, n);
}

// Whether SECTION of FILE holds dynamic relocations: a REL or RELA table,
// not compressed, linked to the dynamic symbol table.
bool
is_dynamic_reloc_section (const elf_object_data *data, asection *section)
{
  const elf_section_data *esd = oxel_elf_section_data (section);
  if (esd == nullptr)
    return false;
  const Elf_Internal_Shdr &h = esd->this_hdr;
  return h.sh_link == data->dynsym_index && (h.sh_type == SHT_REL || h.sh_type == SHT_RELA)
         && (h.sh_flags & SHF_COMPRESSED) == 0;
}

// Reads the symbol table, or the dynamic one, and records how many
// symbols the file has.
long
read_table (oxel *file, asymbol **symbols, bool dynamic)
{
  if (elf_data_of (file) == nullptr)
    return -1;
  long count = get_elf_backend_data (file)->s->read_symbol_table (file, symbols, dynamic);
  if (count >= 0)
    (dynamic ? file->dynamic_symbol_count : file->symbol_count) = (uint32_t) count;
  return count;
}

// The ELF data of FILE when it has a dynamic symbol table, whose
// relocations the dynamic-relocation operations read.
elf_object_data *
dynamic_data_of (oxel *file)
{
  elf_object_data *data = elf_data_of (file);
  if (data != nullptr && data->dynsym_index == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  return data;
}

uint64_t
entries_in (const Elf_Internal_Shdr &h)
{
  return h.sh_entsize == 0 ? 0 : h.sh_size / h.sh_entsize;
}
}

long
_oxel_elf_symtab_bound (oxel *file)
{
  elf_object_data *data = elf_data_of (file);
  if (data == nullptr)
    return -1;
  return bound_of_table (file, data->symtab_header);
}

long
_oxel_elf_dynsym_bound (oxel *file)
{
  elf_object_data *data = elf_data_of (file);
  if (data == nullptr)
    return -1;
  if (data->dynsym_index == 0)
    {
      // Without section headers the dynamic segment told the count.
      if (data->dt_symbol_count == 0)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return -1;
        }
      return symbol_array_bytes (file, data->dt_symbol_count);
    }
  return bound_of_table (file, data->dynsym_header);
}

long
_oxel_elf_reloc_bound (oxel *file, asection *section)
{
  if (elf_data_of (file) == nullptr)
    return -1;
  uint64_t count = section->relocation_count;
  if (count >= too_many_entries)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  if (count != 0 && file->direction == OXEL_DIRECTION_READ)
    {
      ufile_ptr size = oxel_file_size_bound (file);
      const elf_section_data *esd = oxel_elf_section_data (section);
      uint64_t total = 0;
      bool overflow = false;
      if (esd != nullptr)
        for (const Elf_Internal_Shdr *h : {esd->rel.header, esd->rela.header})
          if (h != nullptr)
            {
              overflow |= total + h->sh_size < total;
              total += h->sh_size;
            }
      if (overflow || (size != 0 && size < total))
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return -1;
        }
    }
  return (long) ((count + 1) * sizeof (arelent *));
}

long
_oxel_elf_read_relocs (oxel *file, asection *section, arelent **relocs, asymbol **symbols)
{
  if (elf_data_of (file) == nullptr)
    return -1;
  const elf_backend_data *record = get_elf_backend_data (file);
  if (!record->s->read_reloc_table (file, section, symbols, false))
    return -1;
  arelent *entry = section->relocation;
  uint64_t count = section->relocation_count;
  for (uint64_t i = 0; i < count; i++)
    relocs[i] = entry + i;
  relocs[count] = nullptr;
  return (long) count;
}

long
_oxel_elf_read_symtab (oxel *file, asymbol **symbols)
{
  return read_table (file, symbols, false);
}

long
_oxel_elf_read_dynsym (oxel *file, asymbol **symbols)
{
  return read_table (file, symbols, true);
}

long
_oxel_elf_dynreloc_bound (oxel *file)
{
  elf_object_data *data = dynamic_data_of (file);
  if (data == nullptr)
    return -1;
  uint64_t n = 1;
  uint64_t total = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (is_dynamic_reloc_section (data, s))
      {
        const Elf_Internal_Shdr &h = oxel_elf_section_data (s)->this_hdr;
        if (total + h.sh_size < total)
          {
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
            return -1;
          }
        total += h.sh_size;
        n += entries_in (h);
      }
  if (n > too_many_entries - 1)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  if (n > 1 && file->direction == OXEL_DIRECTION_READ)
    {
      ufile_ptr size = oxel_file_size_bound (file);
      if (size != 0 && size < total)
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return -1;
        }
    }
  return (long) (n * sizeof (arelent *));
}

long
_oxel_elf_read_dynrelocs (oxel *file, arelent **relocs, asymbol **symbols)
{
  elf_object_data *data = dynamic_data_of (file);
  if (data == nullptr)
    return -1;
  const elf_backend_data *record = get_elf_backend_data (file);
  long total = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (is_dynamic_reloc_section (data, s))
      {
        if (!record->s->read_reloc_table (file, s, symbols, true))
          return -1;
        uint64_t count = entries_in (oxel_elf_section_data (s)->this_hdr);
        for (uint64_t i = 0; i < count; i++)
          relocs[total++] = s->relocation + i;
      }
  relocs[total] = nullptr;
  return total;
}

asymbol *
_oxel_elf_new_symbol (oxel *file)
{
  auto *made = static_cast<elf_symbol *> (oxel_arena_zalloc (file, sizeof (elf_symbol)));
  if (made == nullptr)
    return nullptr;
  made->symbol.owner = file;
  return &made->symbol;
}

void
_oxel_elf_symbol_summary (oxel *file, asymbol *symbol, oxel_symbol_info *info)
{
  oxel_describe_symbol (symbol, info);
  // Section and synthetic symbols are plain library records; so is every
  // symbol whose owner is no ELF file read or made here.
  const oxel *owner = symbol->owner != nullptr ? symbol->owner : file;
  if ((symbol->flags & (SYMBOL_SECTION | SYMBOL_SYNTHETIC)) != 0 || owner->vector->flavour != OXEL_FLAVOUR_ELF
      || owner->format_data == nullptr)
    return;
  const Elf_Internal_Sym &entry = reinterpret_cast<const elf_symbol *> (symbol)->internal;
  info->has_elf_fields = true;
  info->elf_type = entry.st_info & 0xf;
  info->elf_other = entry.st_other;
  info->elf_size = entry.st_size;
}

bool
_oxel_elf_is_local_label (oxel *, const char *name)
{
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.'))
    return true;
  if (name[0] == '_' && name[1] == '.' && name[2] == 'L' && name[3] == '_')
    return true;
  // The assembler's fake labels: L, a digit, then the byte 1.
  if (name[0] == 'L' && name[1] >= '0' && name[1] <= '9')
    return name[2] == '\001';
  return false;
}

oxel_line_entry *
_oxel_elf_get_lineno (oxel *, asymbol *)
{
  // ELF keeps no per-symbol line tables; nothing asks an ELF file for them.
  OXEL_ABORT ();
}

bool
_oxel_elf_set_machine (oxel *file, uint32_t architecture, uint64_t machine)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record->arch != OXEL_ARCH_UNKNOWN && architecture != OXEL_ARCH_UNKNOWN && architecture != record->arch)
    return false;
  return _oxel_generic_set_machine (file, architecture, machine);
}

bool
_oxel_elf_no_info_to_howto (oxel *, arelent *, Elf_Internal_Rela *)
{
  // Back ends without relocation descriptions never read relocations.
  OXEL_ABORT ();
}

bool
_oxel_elf_adopt_foreign_reloc (oxel *file, arelent *entry)
{
  asymbol *symbol = *entry->symbol_slot;
  oxel *owner = symbol != nullptr ? symbol->owner : nullptr;
  if (owner == nullptr || owner->vector == file->vector)
    return true;

  const reloc_howto_type *old = entry->howto;
  const reloc_howto_type *replacement = nullptr;
  if (old != nullptr)
    {
      oxel_reloc_code_real_type code {};
      bool known = true;
      if (old->pc_relative)
        switch (old->field_bits)
          {
          case 8: code = OXEL_RELOC_8_PCREL; break;
          case 12: code = OXEL_RELOC_12_PCREL; break;
          case 16: code = OXEL_RELOC_16_PCREL; break;
          case 24: code = OXEL_RELOC_24_PCREL; break;
          case 32: code = OXEL_RELOC_32_PCREL; break;
          case 64: code = OXEL_RELOC_64_PCREL; break;
          default: known = false; break;
          }
      else
        switch (old->field_bits)
          {
          case 8: code = OXEL_RELOC_8; break;
          case 14: code = OXEL_RELOC_14; break;
          case 16: code = OXEL_RELOC_16; break;
          case 26: code = OXEL_RELOC_26; break;
          case 32: code = OXEL_RELOC_32; break;
          case 64: code = OXEL_RELOC_64; break;
          default: known = false; break;
          }
      if (known)
        replacement = file->vector->howto_by_code (file, code);
    }
  if (replacement == nullptr)
    {
      _oxel_report_error ("%pB: %s unsupported", file,
                          old != nullptr && old->howto_name != nullptr ? old->howto_name : "");
      oxel_set_error (OXEL_ERROR_UNSUPPORTED_FILE);
      return false;
    }

  // The two descriptions may disagree on whether the place is already in
  // the addend of a pc-relative field.
  if (old->pc_relative && old->pc_offset_included != replacement->pc_offset_included)
    {
      if (replacement->pc_offset_included)
        entry->addend += entry->address;
      else
        entry->addend -= entry->address;
    }
  entry->howto = replacement;
  return true;
}

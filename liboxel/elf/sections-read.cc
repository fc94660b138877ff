// Sections from section headers: every header of an ELF file read from
// disk becomes one library section, a table the ELF data keeps without a
// section (symbol and string tables, extended-index tables), the
// relocations of another section, or nothing. A header may need the one it
// links to first, so the work recurses through sh_link and sh_info, guarded
// by a per-index mark against cycles in damaged files.
#include "elf/backend.h"

#include <cstring>

namespace
{
bool adopt_header (oxel *file, unsigned index);

// Repoints the header slot of INDEX at COPY, which now holds the header.
Elf_Internal_Shdr *
keep_header (elf_object_data *data, unsigned index, Elf_Internal_Shdr *copy)
{
  *copy = *data->section_headers[index];
  data->section_headers[index] = copy;
  return copy;
}

// Finds the SHT_SYMTAB_SHNDX table of the symbol table at INDEX: the
// headers after it first, then those before it.
bool
adopt_shndx_of (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  for (elf_shndx_list_entry *e = data->shndx_sections; e != nullptr; e = e->next)
    if (e->header.sh_link == index)
      return true;
  unsigned count = data->section_count;
  for (unsigned pass = 0; pass < 2; pass++)
    {
      unsigned from = pass == 0 ? index + 1 : 1;
      unsigned to = pass == 0 ? count : index;
      for (unsigned j = from; j < to; j++)
        {
          const Elf_Internal_Shdr *h = data->section_headers[j];
          if (h->sh_type == SHT_SYMTAB_SHNDX && h->sh_link == index)
            return oxel_elf_adopt_section_header (file, j);
        }
    }
  return true;
}

// The checks a symbol table's header must pass. False rejects the file;
// SKIP set means the header is accepted but not used.
bool
symbol_table_usable (oxel *file, Elf_Internal_Shdr *h, bool *skip)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  *skip = false;
  if (h->sh_entsize != record->s->symbol_bytes)
    return false;
  if ((uint64_t) h->sh_info * h->sh_entsize > h->sh_size)
    {
      if (h->sh_size != 0)
        return false;
      // Some writers give an empty table a local count of one.
      h->sh_info = 0;
      *skip = true;
    }
  return true;
}

bool
adopt_symtab (oxel *file, Elf_Internal_Shdr *h, const char *name, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->symtab_index == index)
    return true;
  bool skip;
  if (!symbol_table_usable (file, h, &skip))
    return false;
  if (skip)
    return true;
  if (data->symtab_index != 0)
    {
      _oxel_report_error ("%pB: warning: multiple symbol tables detected - ignoring the table in section %u", file,
                          index);
      return true;
    }
  data->symtab_index = index;
  Elf_Internal_Shdr *copy = keep_header (data, index, &data->symtab_header);
  file->flags |= HAS_SYMS;
  // A symbol table loaded at run time stays visible as a section.
  if ((copy->sh_flags & SHF_ALLOC) != 0 && (file->flags & DYNAMIC) != 0
      && !_oxel_elf_new_section_for_header (file, copy, name, (int) index))
    return false;
  return adopt_shndx_of (file, index);
}

bool
adopt_dynsym (oxel *file, Elf_Internal_Shdr *h, const char *name, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->dynsym_index == index)
    return true;
  bool skip;
  if (!symbol_table_usable (file, h, &skip))
    return false;
  if (skip)
    return true;
  if (data->dynsym_index != 0)
    {
      _oxel_report_error ("%pB: warning: multiple dynamic symbol tables detected - ignoring the table in section %u",
                          file, index);
      return true;
    }
  data->dynsym_index = index;
  Elf_Internal_Shdr *copy = keep_header (data, index, &data->dynsym_header);
  file->flags |= HAS_SYMS;
  return _oxel_elf_new_section_for_header (file, copy, name, (int) index);
}

// The chains of headers by the index their sh_link names, so that finding
// the headers that link to one string table does not walk the whole table
// each time. Null when the arena is exhausted.
const uint32_t *
linker_chains (oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->linkers != nullptr)
    return data->linkers;
  uint32_t count = data->section_count;
  auto *chains = static_cast<uint32_t *> (oxel_arena_zalloc (file, (oxel_size_type) count * 2 * sizeof (uint32_t)));
  if (chains == nullptr)
    return nullptr;
  // Built backwards so that each chain runs in index order.
  for (uint32_t j = count - 1; j >= 1; j--)
    {
      uint32_t link = data->section_headers[j]->sh_link;
      if (link >= count)
        continue;
      chains[count + j] = chains[link];
      chains[link] = j;
    }
  data->linkers = chains;
  return chains;
}

bool
adopt_strtab (oxel *file, Elf_Internal_Shdr *h, const char *name, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (h->section != nullptr)
    return true;
  if (index == data->file_header.e_shstrndx)
    {
      keep_header (data, index, &data->shstrtab_header);
      return true;
    }
  auto as_symbol_strings = [&] () {
    keep_header (data, index, &data->strtab_header);
    return true;
  };
  auto as_dynamic_strings = [&] () {
    Elf_Internal_Shdr *copy = keep_header (data, index, &data->dynstr_header);
    return _oxel_elf_new_section_for_header (file, copy, name, (int) index);
  };
  if (data->symtab_index != 0 && data->symtab_header.sh_link == index)
    return as_symbol_strings ();
  if (data->dynsym_index != 0 && data->dynsym_header.sh_link == index)
    return as_dynamic_strings ();
  if (data->symtab_index == 0 || data->dynsym_index == 0)
    {
      // The symbol table that uses this string table may come later.
      const uint32_t *chains = linker_chains (file);
      if (chains == nullptr)
        return false;
      for (uint32_t j = chains[index]; j != 0; j = chains[data->section_count + j])
        {
          if (j == index || data->section_headers[j]->sh_link != index)
            continue;
          if (!oxel_elf_adopt_section_header (file, j))
            return false;
          if (data->symtab_index == j)
            return as_symbol_strings ();
          if (data->dynsym_index == j)
            return as_dynamic_strings ();
        }
    }
  return _oxel_elf_new_section_for_header (file, data->section_headers[index], name, (int) index);
}

bool
adopt_relocs (oxel *file, Elf_Internal_Shdr *h, const char *name, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *record = get_elf_backend_data (file);
  const elf_class_layout *s = record->s;
  uint64_t entsize = h->sh_type == SHT_RELR ? s->address_bits / 8u : h->sh_type == SHT_REL ? s->rel_bytes : s->rela_bytes;
  if (h->sh_entsize != entsize)
    return false;
  if (h->sh_link >= data->section_count)
    {
      _oxel_report_error ("%pB: invalid link %u for reloc section %s (index %u)", file, h->sh_link, name, index);
      return _oxel_elf_new_section_for_header (file, h, name, (int) index);
    }
  uint32_t linked_type = data->section_headers[h->sh_link]->sh_type;
  if ((linked_type == SHT_SYMTAB || linked_type == SHT_DYNSYM) && !oxel_elf_adopt_section_header (file, h->sh_link))
    return false;

  // Relocations that are not those of one section of this file's symbol
  // table stay visible as a section of their own.
  bool plain = ((h->sh_flags & SHF_ALLOC) != 0 && (file->flags & (EXEC_P | DYNAMIC)) != 0)
               || (h->sh_flags & SHF_COMPRESSED) != 0 || h->sh_type == SHT_RELR || h->sh_link == 0
               || h->sh_link != data->symtab_index || h->sh_info == 0 || h->sh_info >= data->section_count;
  if (!plain)
    {
      uint32_t target_type = data->section_headers[h->sh_info]->sh_type;
      plain = target_type == SHT_REL || target_type == SHT_RELA;
    }
  if (plain)
    return _oxel_elf_new_section_for_header (file, h, name, (int) index);

  if (!oxel_elf_adopt_section_header (file, h->sh_info))
    return false;
  asection *target = oxel_elf_index_to_section (file, h->sh_info);
  if (target == nullptr)
    return false;
  elf_section_data *esd = oxel_elf_section_data (target);
  oxel_elf_section_reloc_data *slot = h->sh_type == SHT_REL ? &esd->rel : &esd->rela;
  if (slot->header != nullptr)
    {
      if (record->secondary_reloc_init != nullptr && record->secondary_reloc_init (file, h, name, index))
        esd->has_secondary_relocs = true;
      else
        _oxel_report_error ("%pB: warning: secondary relocation section '%s' for section %pA found - ignoring",
                            file, name, target);
      return true;
    }

  uint64_t entries = h->sh_entsize != 0 ? h->sh_size / h->sh_entsize : 0;
  uint64_t total = (uint64_t) target->relocation_count + entries * s->rels_per_external;
  // The count is kept in 32 bits; no file this large can be real.
  if (total > UINT32_MAX)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  auto *copy = static_cast<Elf_Internal_Shdr *> (oxel_arena_alloc (file, sizeof (Elf_Internal_Shdr)));
  if (copy == nullptr)
    return false;
  keep_header (data, index, copy);
  slot->header = copy;
  slot->header_index = index;
  target->relocation_count = (uint32_t) total;
  target->flags |= RELOC;
  target->relocation = nullptr;
  target->rel_filepos = (file_ptr) copy->sh_offset;
  if (copy->sh_size != 0 && copy->sh_type == SHT_RELA)
    esd->use_rela = true;
  file->flags |= HAS_RELOC;
  return true;
}

bool
adopt_dynamic (oxel *file, Elf_Internal_Shdr *h, const char *name, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (!_oxel_elf_new_section_for_header (file, h, name, (int) index))
    return false;
  // The processor families that allowed a reserved index here have no
  // machine description in this system, so such a link is simply wrong.
  if (h->sh_link >= data->section_count)
    return false;
  if (data->section_headers[h->sh_link]->sh_type == SHT_STRTAB)
    return true;
  if (data->dynsym_index != 0)
    h->sh_link = data->dynsym_header.sh_link;
  else
    for (unsigned j = 1; j < data->section_count; j++)
      if (data->section_headers[j]->sh_type == SHT_DYNSYM)
        {
          h->sh_link = data->section_headers[j]->sh_link;
          break;
        }
  return true;
}

bool
adopt_shndx (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  for (elf_shndx_list_entry *e = data->shndx_sections; e != nullptr; e = e->next)
    if (e->index == index)
      return true;
  auto *entry = static_cast<elf_shndx_list_entry *> (oxel_arena_zalloc (file, sizeof (elf_shndx_list_entry)));
  if (entry == nullptr)
    return false;
  keep_header (data, index, &entry->header);
  entry->index = index;
  entry->next = data->shndx_sections;
  data->shndx_sections = entry;
  return true;
}

bool
adopt_other (oxel *file, Elf_Internal_Shdr *h, const char *name, unsigned index)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record->make_section_for_header != nullptr && record->make_section_for_header (file, h, name, (int) index))
    return true;
  if (h->sh_type >= SHT_LOUSER)
    {
      if ((h->sh_flags & SHF_ALLOC) == 0)
        return _oxel_elf_new_section_for_header (file, h, name, (int) index);
    }
  else if (h->sh_type >= SHT_LOOS && h->sh_type <= SHT_HIOS)
    {
      if ((h->sh_flags & SHF_OS_NONCONFORMING) == 0)
        return _oxel_elf_new_section_for_header (file, h, name, (int) index);
    }
  _oxel_report_error ("%pB: unknown type [%#x] section `%s'", file, h->sh_type, name);
  return false;
}

bool
adopt_header (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *record = get_elf_backend_data (file);
  Elf_Internal_Shdr *h = data->section_headers[index];
  const char *name = oxel_elf_section_string_at (file, data->file_header.e_shstrndx, h->sh_name);
  if (name == nullptr)
    return false;

  switch (h->sh_type)
    {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;

    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
    case SHT_GROUP:
      return _oxel_elf_new_section_for_header (file, h, name, (int) index);

    case SHT_SYMTAB:
      return adopt_symtab (file, h, name, index);
    case SHT_DYNSYM:
      return adopt_dynsym (file, h, name, index);
    case SHT_STRTAB:
      return adopt_strtab (file, h, name, index);
    case SHT_RELA:
    case SHT_REL:
    case SHT_RELR:
      return adopt_relocs (file, h, name, index);
    case SHT_DYNAMIC:
      return adopt_dynamic (file, h, name, index);
    case SHT_SYMTAB_SHNDX:
      return adopt_shndx (file, index);

    case SHT_GNU_verdef:
    case SHT_GNU_verneed:
      {
        bool definitions = h->sh_type == SHT_GNU_verdef;
        if (h->sh_info != 0)
          (definitions ? data->verdef_index : data->verneed_index) = index;
        Elf_Internal_Shdr *copy = keep_header (data, index, definitions ? &data->verdef_header : &data->verneed_header);
        return _oxel_elf_new_section_for_header (file, copy, name, (int) index);
      }

    case SHT_GNU_versym:
      {
        if (h->sh_entsize != ELF_VERSYM_BYTES)
          return false;
        data->versym_index = index;
        Elf_Internal_Shdr *copy = keep_header (data, index, &data->versym_header);
        return _oxel_elf_new_section_for_header (file, copy, name, (int) index);
      }

    default:
      // A damaged attribute section is reported or cut short by its
      // reader; it never makes the file unreadable.
      if (h->sh_type == SHT_GNU_ATTRIBUTES || h->sh_type == record->attr_section_type)
        {
          if (!_oxel_elf_new_section_for_header (file, h, name, (int) index))
            return false;
          _oxel_elf_parse_attributes (file, h);
          return true;
        }
      return adopt_other (file, h, name, index);
    }
}

// Compared here rather than through the library: every section read asks
// several of these, and nearly every name differs within a character or two.
bool
has_prefix (const char *name, const char *prefix)
{
  for (; *prefix != '\0'; name++, prefix++)
    if (*name != *prefix)
      return false;
  return true;
}

unsigned
lowest_bit_log2 (uint64_t value)
{
  if (value == 0)
    return 0;
  unsigned power = 0;
  while ((value & 1) == 0)
    {
      value >>= 1;
      power++;
    }
  return power;
}

// Whether the section of header H lies within program header P.
bool
section_in_segment (const Elf_Internal_Shdr *h, const Elf_Internal_ProgramHeader *p)
{
  bool tls_bss = h->sh_type == SHT_NOBITS && (h->sh_flags & SHF_TLS) != 0 && p->p_type != PT_TLS;
  uint64_t size = tls_bss ? 0 : h->sh_size;
  if (p->p_type == PT_LOAD && (h->sh_flags & SHF_ALLOC) == 0)
    return false;
  if (h->sh_type != SHT_NOBITS
      && (h->sh_offset < p->p_offset || h->sh_size > p->p_filesz || h->sh_offset - p->p_offset > p->p_filesz - h->sh_size))
    return false;
  if ((h->sh_flags & SHF_ALLOC) != 0
      && (h->sh_addr < p->p_vaddr || size > p->p_memsz || h->sh_addr - p->p_vaddr > p->p_memsz - size))
    return false;
  return true;
}

// The LMA of an allocated section from the program header that holds it;
// false when the program headers say nothing of load addresses.
bool
set_lma_from_segments (oxel *file, asection *section, const Elf_Internal_Shdr *h, unsigned octets)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const Elf_Internal_ProgramHeader *phdrs = data->program_headers;
  uint32_t count = data->file_header.e_phnum;
  bool all_paddr_zero = true;
  unsigned loads = 0;
  for (uint32_t i = 0; i < count; i++)
    {
      all_paddr_zero &= phdrs[i].p_paddr == 0;
      loads += phdrs[i].p_type == PT_LOAD && phdrs[i].p_memsz != 0;
    }
  // Physical addresses all zero in a file of several segments say nothing.
  if (all_paddr_zero && loads > 1)
    return false;
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  for (uint32_t i = 0; i < count; i++)
    {
      const Elf_Internal_ProgramHeader *p = &phdrs[i];
      if (!((p->p_type == PT_LOAD && !tls) || (p->p_type == PT_TLS && tls)) || !section_in_segment (h, p))
        continue;
      if ((section->flags & LOAD) != 0)
        section->lma = (p->p_paddr + h->sh_offset - p->p_offset) / octets;
      else
        section->lma = (p->p_paddr + h->sh_addr - p->p_vaddr) / octets;
      if (h->sh_addr >= p->p_vaddr && h->sh_size <= p->p_memsz && h->sh_addr - p->p_vaddr <= p->p_memsz - h->sh_size)
        break;
    }
  return true;
}

// A debugging section stored compressed is unpacked on read when the file
// asks for it; otherwise a file that asks for compression gets the section
// compressed now, unless it is already in the wanted form.
bool
set_up_compression (oxel *file, asection *section)
{
  const char *name = section->name;
  int header_size;
  oxel_size_type uncompressed_size;
  unsigned alignment_power, type;
  bool compressed = oxel_section_compression_details (file, section, &header_size, &uncompressed_size,
                                                      &alignment_power, &type);
  if (compressed && (file->flags & OXEL_DECOMPRESS) != 0)
    {
      if (!oxel_prepare_section_decompression (file, section))
        {
          // A link cannot go on with contents it cannot read; a display
          // of the file loses only this section's expanded contents.
          if (file->linker_input)
            {
              _oxel_report_error ("%pB: unable to decompress section %s", file, name);
              return false;
            }
          _oxel_report_error ("%pB: warning: unable to decompress section %s: %s", file, name,
                              oxel_error_text (oxel_last_error ()));
          return true;
        }
      if (file->linker_input && name[1] == 'z')
        {
          char *plain = oxel_debug_name_from_zdebug (file, name);
          if (plain == nullptr)
            return false;
          oxel_change_section_name (section, plain);
        }
      return true;
    }
  if ((file->flags & OXEL_COMPRESS) == 0 || section->size == 0 || header_size < 0 || uncompressed_size == 0)
    return true;
  unsigned wanted = 0;
  if ((file->flags & OXEL_COMPRESS_ELF_HEADER) != 0)
    wanted = (file->flags & OXEL_COMPRESS_ZSTD) != 0 ? ELFCOMPRESS_ZSTD : ELFCOMPRESS_ZLIB;
  if (compressed && wanted == type)
    return true;
  if (!oxel_prepare_section_compression (file, section))
    {
      _oxel_report_error ("%pB: unable to compress section %s", file, name);
      return false;
    }
  return true;
}
}

bool
oxel_elf_adopt_section_header (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data == nullptr || index >= data->section_count)
    return false;
  if (data->being_created[index])
    {
      _oxel_report_error ("%pB: warning: loop in section dependencies detected", file);
      return false;
    }
  data->being_created[index] = 1;
  bool ok = adopt_header (file, index);
  data->being_created[index] = 0;
  return ok;
}

bool
_oxel_elf_new_section_for_header (oxel *file, Elf_Internal_Shdr *h, const char *name, int index)
{
  if (h->section != nullptr)
    return true;
  if (name == nullptr)
    return false;
  unsigned octets = oxel_octets_per_byte_for_machine (oxel_arch_of (file), oxel_mach_of (file));

  elf_object_data *data = oxel_elf_object_data (file);
  data->making_section_for_header = true;
  asection *section = oxel_add_section (file, name);
  data->making_section_for_header = false;
  if (section == nullptr)
    return false;
  // The header is copied before its section field is set: a copy that
  // read back the field just written would wait for that store.
  elf_section_data *esd = oxel_elf_section_data (section);
  esd->this_hdr = *h;
  esd->this_hdr.section = section;
  h->section = section;
  esd->this_idx = (uint32_t) index;
  section->filepos = (file_ptr) h->sh_offset;

  flagword flags = 0;
  if (h->sh_type == SHT_GROUP)
    flags |= GROUP | CONTENTS;
  else if (h->sh_type != SHT_NOBITS)
    flags |= CONTENTS;
  if ((h->sh_flags & SHF_ALLOC) != 0)
    flags |= h->sh_type == SHT_NOBITS ? ALLOC : ALLOC | LOAD;
  if ((h->sh_flags & SHF_WRITE) == 0)
    flags |= READONLY;
  if ((h->sh_flags & SHF_EXECINSTR) != 0)
    flags |= CODE;
  else if ((flags & LOAD) != 0)
    flags |= DATA;
  if ((h->sh_flags & SHF_MERGE) != 0)
    flags |= MERGE;
  if ((h->sh_flags & SHF_STRINGS) != 0)
    flags |= STRINGS;
  if ((h->sh_flags & (SHF_MERGE | SHF_STRINGS)) != 0)
    section->entry_size = (uint32_t) h->sh_entsize;
  if ((h->sh_flags & SHF_TLS) != 0)
    flags |= THREAD_LOCAL;
  if ((h->sh_flags & SHF_EXCLUDE) != 0)
    flags |= EXCLUDE;

  unsigned osabi = data->file_header.e_ident[EI_OSABI];
  if (osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD || osabi == ELFOSABI_NONE)
    {
      if ((h->sh_flags & SHF_GNU_RETAIN) != 0 && osabi != ELFOSABI_NONE)
        data->flag_word |= ELF_OBJECT_USES_RETAIN;
      if ((h->sh_flags & SHF_GNU_MBIND) != 0)
        data->flag_word |= ELF_OBJECT_USES_MBIND;
    }

  if ((h->sh_flags & SHF_ALLOC) == 0 && name[0] == '.')
    {
      if (has_prefix (name, ".debug") || has_prefix (name, ".gnu.debuglto_.debug_")
          || has_prefix (name, ".gnu.linkonce.wi.") || has_prefix (name, ".zdebug"))
        flags |= DEBUGGING | OCTETS;
      else if (has_prefix (name, ".gnu.build.attributes") || has_prefix (name, ".note.gnu"))
        {
          flags |= OCTETS;
          octets = 1;
        }
      else if (has_prefix (name, ".line") || has_prefix (name, ".stab") || strcmp (name, ".gdb_index") == 0)
        flags |= DEBUGGING;
    }

  section->vma = section->lma = octets != 0 ? h->sh_addr / octets : 0;
  if (!oxel_assign_section_size (section, h->sh_size))
    return false;
  unsigned power = lowest_bit_log2 (h->sh_addralign);
  if (power > 62)
    return false;
  section->align_log2 = power;

  if (has_prefix (name, ".gnu.linkonce") && esd->next_in_group == nullptr)
    flags |= LINK_ONCE;
  if (!oxel_set_section_flags (section, flags))
    return false;
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record->header_to_section_flags != nullptr)
    {
      flagword adjusted = section->flags;
      if (!record->header_to_section_flags (h, &adjusted))
        return false;
      section->flags = adjusted;
    }

  // Notes are read as the section is made, so that the build-id and the
  // properties are known from the start; what the walk finds is its own
  // business, a bad note does not make the section unusable.
  if (h->sh_type == SHT_NOTE && h->sh_size != 0)
    {
      oxel_byte *contents = nullptr;
      if (!_oxel_elf_view_section_contents (file, section, &contents))
        return false;
      if (contents != nullptr)
        (void) oxel_elf_walk_notes (file, reinterpret_cast<char *> (contents), section->size, section->filepos,
                                    h->sh_addralign);
      _oxel_elf_munmap_section_contents (section, contents);
    }

  if ((section->flags & ALLOC) != 0 && data->program_headers != nullptr && data->file_header.e_phnum != 0
      && !set_lma_from_segments (file, section, h, octets != 0 ? octets : 1))
    return true;

  constexpr flagword compressible = CONTENTS | DEBUGGING | OCTETS;
  if ((section->flags & compressible) == compressible)
    return set_up_compression (file, section);
  return true;
}

asection *
oxel_elf_index_to_section (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data == nullptr || data->section_headers == nullptr || index >= data->section_count)
    return nullptr;
  return data->section_headers[index]->section;
}

unsigned
_oxel_elf_section_to_index (oxel *file, asection *section)
{
  oxel *owner = section->owner;
  const elf_section_data *esd = owner != nullptr && owner->vector != nullptr && owner->vector->flavour == OXEL_FLAVOUR_ELF
                                  ? oxel_elf_section_data (section)
                                  : nullptr;
  uint32_t index;
  if (esd != nullptr && esd->this_idx != 0)
    return esd->this_idx;
  if (section == &oxel_abs_section)
    index = SHN_ABS;
  else if ((section->flags & IS_COMMON) != 0)
    index = SHN_COMMON;
  else if (section == &oxel_und_section)
    index = SHN_UNDEF;
  else
    index = SHN_BAD;

  const elf_backend_data *record = get_elf_backend_data (file);
  if (record != nullptr && record->section_index_override != nullptr)
    {
      int answer = (int) index;
      if (record->section_index_override (file, section, &answer))
        return (unsigned) answer;
    }
  if (index == SHN_BAD)
    oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
  return index;
}

char *
oxel_debug_name_from_zdebug (oxel *file, const char *name)
{
  size_t length = strlen (name);
  if (length < 2)
    return nullptr;
  auto *result = static_cast<char *> (oxel_arena_alloc (file, length));
  if (result == nullptr)
    return nullptr;
  result[0] = '.';
  memcpy (result + 1, name + 2, length - 1);
  return result;
}

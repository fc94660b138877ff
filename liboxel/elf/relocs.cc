// ELF relocation and dynamic entries: single entries between their external
// and host forms, the relocation tables of a section (or the dynamic
// relocations of a shared object) read into library relocation entries, and
// a section's relocations written out as its relocation section.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

using namespace oxel_elf_local;

namespace
{
// Reads the COUNT entries of one relocation table into ENTRIES.
template <typename C>
bool
read_one_table (oxel *file, asection *section, const Elf_Internal_Shdr *header, uint64_t count, arelent *entries,
                asymbol **symbols, bool dynamic)
{
  // The seek below takes a signed file_ptr, so an offset above INT64_MAX is refused along with a
  // table that reaches past the end of the file.
  if (!_oxel_elf_range_in_file (file, header->sh_offset, header->sh_size)
      || header->sh_offset > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  if (oxel_file_seek (file, (file_ptr) header->sh_offset, SEEK_SET) != 0)
    return false;
  // Mapped when large enough, else read into a heap buffer.
  void *mapping = nullptr;
  // contents is where the bytes can be read. mapping and length describe what has to be released,
  // and both go back to the unmap call on every path that leaves after this point.
  void *contents = nullptr;
  oxel_size_type length = header->sh_size;
  bool ok = false;
  if (!_oxel_mmap_read_temporary (&contents, &length, &mapping, file, false))
    {
      _oxel_munmap_temporary (mapping, length);
      return false;
    }
  const auto *bytes = static_cast<const oxel_byte *> (contents);

  // Relocation headers arrive here only with one of the two sizes; anything
  // else is a fault of the section maker, and the bytes are not read.
  if (header->sh_entsize != C::rel_bytes && header->sh_entsize != C::rela_bytes)
    {
      OXEL_ASSERT (false);
      goto out;
    }
  // The entry size is known to be non-zero here, so the division is sound. With 24-byte entries
  // and a table of 50 bytes at most 2 entries are accepted, which keeps every read in the loop
  // below inside the table.
  if (count > header->sh_size / header->sh_entsize)
    {
      OXEL_ASSERT (false);
      goto out;
    }

  {
    // The braces around this part end the scope of its variables before the out label. Without
    // them the gotos above would jump over initializations, which C++ rejects.
    const elf_backend_data *record = get_elf_backend_data (file);
    bool rela = header->sh_entsize == C::rela_bytes;
    // Dynamic relocations number their symbols by the dynamic symbol table, others by the ordinary
    // one, so the bound for a valid index has to come from the same table that the caller passed
    // in symbols.
    uint64_t symbol_count = dynamic ? file->dynamic_symbol_count : file->symbol_count;
    // In executables and shared objects r_offset is a virtual address, while library entries count
    // from the start of the section. With a section at 0x1000, an r_offset of 0x1020 becomes
    // address 0x20. Dynamic relocations are not tied to one section's contents and keep the full
    // address.
    bool relocated_addresses = (file->flags & (EXEC_P | DYNAMIC)) != 0 && !dynamic;
    for (uint64_t i = 0; i < count; i++)
      {
        Elf_Internal_Rela rel;
        const oxel_byte *at = bytes + i * header->sh_entsize;
        if (rela)
          oxel_elf_get_rela<C> (file, at, &rel);
        else
          oxel_elf_get_rel<C> (file, at, &rel);

        arelent *entry = &entries[i];
        entry->address = rel.r_offset;
        if (relocated_addresses)
          entry->address -= section->vma;

        // ELF symbol 0 means no symbol and maps to the absolute section's symbol. The symbols
        // array has no slot for it, so ELF index 1 is symbols[0], and an index equal to
        // symbol_count is still valid. An index beyond that is reported and also falls back to the
        // absolute symbol, and reading goes on with the remaining entries.
        uint64_t index = C::r_sym (rel.r_info);
        if (index == 0)
          entry->symbol_slot = &oxel_abs_section.symbol;
        else if (index > symbol_count || symbols == nullptr)
          {
            _oxel_report_error ("%pB(%pA): relocation %d has invalid symbol index %ld", file, section, (int) i,
                                (long) index);
            oxel_set_error (OXEL_ERROR_INVALID_VALUE);
            entry->symbol_slot = &oxel_abs_section.symbol;
          }
        else
          entry->symbol_slot = symbols + index - 1;
        entry->addend = (oxel_vma) rel.r_addend;
        // Cleared before the backend runs, so that a hook which returns true without choosing a
        // howto is still noticed by the check below.
        entry->howto = nullptr;

        // A backend may supply only one of the two hooks. The one matching the table's form is
        // preferred and the other stands in for it. If both are null the read fails.
        bool (*to_howto) (oxel *, arelent *, Elf_Internal_Rela *);
        if (rela)
          to_howto = record->rela_to_howto != nullptr ? record->rela_to_howto : record->rel_to_howto;
        else
          to_howto = record->rel_to_howto != nullptr ? record->rel_to_howto : record->rela_to_howto;
        if (to_howto == nullptr || !to_howto (file, entry, &rel) || entry->howto == nullptr)
          goto out;
      }
  }
  // Set only after every entry was converted. The gotos above skip it, so they share the release
  // below and return false.
  ok = true;

out:
  _oxel_munmap_temporary (mapping, length);
  return ok;
}

// Counts the whole entries in a table. A missing header or a zero entry size gives 0, which also
// avoids a division by zero, and trailing bytes too few for an entry are not counted: 50 bytes at
// 24 per entry give 2.
uint64_t
entries_of (const Elf_Internal_Shdr *header)
{
  if (header == nullptr || header->sh_entsize == 0)
    return 0;
  return header->sh_size / header->sh_entsize;
}
}

// The class parameter C fixes word width, byte order and field offsets. A REL entry has no addend
// field, so the host form gets 0; the real addend of such a relocation lies in the bytes being
// relocated.
template <typename C>
void
oxel_elf_get_rel (oxel *, const void *external, Elf_Internal_Rela *out)
{
  using X = typename C::offsets;
  const auto *p = static_cast<const oxel_byte *> (external);
  out->r_offset = C::get_word (p + X::r_offset);
  out->r_info = C::get_word (p + X::r_info);
  out->r_addend = 0;
}

// Differs from the REL reader in taking the addend from the entry. It is read as signed so that a
// negative addend in a 32-bit file keeps its sign in the 64-bit host field.
template <typename C>
void
oxel_elf_get_rela (oxel *, const void *external, Elf_Internal_Rela *out)
{
  using X = typename C::offsets;
  const auto *p = static_cast<const oxel_byte *> (external);
  out->r_offset = C::get_word (p + X::r_offset);
  out->r_info = C::get_word (p + X::r_info);
  out->r_addend = C::get_signed_word (p + X::r_addend);
}

// Writes two words only. Any addend in the host form is dropped, because the external entry has no
// room for it.
template <typename C>
void
oxel_elf_put_rel (oxel *, const Elf_Internal_Rela *in, void *external)
{
  using X = typename C::offsets;
  auto *p = static_cast<oxel_byte *> (external);
  C::put_word (in->r_offset, p + X::r_offset);
  C::put_word (in->r_info, p + X::r_info);
}

template <typename C>
void
oxel_elf_put_rela (oxel *, const Elf_Internal_Rela *in, void *external)
{
  using X = typename C::offsets;
  auto *p = static_cast<oxel_byte *> (external);
  C::put_word (in->r_offset, p + X::r_offset);
  C::put_word (in->r_info, p + X::r_info);
  C::put_word ((uint64_t) in->r_addend, p + X::r_addend);
}

// The tag is read as signed and the value as unsigned, which matters when a 32-bit word is widened
// to the host's 64 bits.
template <typename C>
void
oxel_elf_get_dyn (oxel *, const void *external, Elf_Internal_DynamicEntry *out)
{
  using X = typename C::offsets;
  const auto *p = static_cast<const oxel_byte *> (external);
  out->d_tag = C::get_signed_word (p + X::d_tag);
  out->d_val = C::get_word (p + X::d_val);
}

template <typename C>
void
oxel_elf_put_dyn (oxel *, const Elf_Internal_DynamicEntry *in, void *external)
{
  using X = typename C::offsets;
  auto *p = static_cast<oxel_byte *> (external);
  C::put_word ((uint64_t) in->d_tag, p + X::d_tag);
  C::put_word (in->d_val, p + X::d_val);
}

// Reads REL entries first and RELA entries after them into one array. With 3 REL and 2 RELA
// entries the array holds 5, and the RELA ones start at slot 3. The array is attached to the
// section only when everything succeeded, and an attached array makes later calls return at once.
template <typename C>
bool
oxel_elf_read_reloc_table (oxel *file, asection *section, asymbol **symbols, bool dynamic)
{
  if (section->relocation != nullptr)
    return true;

  elf_section_data *esd = oxel_elf_section_data (section);
  const Elf_Internal_Shdr *rel_header = nullptr;
  const Elf_Internal_Shdr *rela_header = nullptr;
  uint64_t rel_count = 0, rela_count = 0;

  // For dynamic relocations the section is itself the table, so its own header is used. It goes
  // through the rela variables whichever form it has, because read_one_table decides between REL
  // and RELA by the entry size.
  if (dynamic)
    {
      if (section->size == 0)
        return true;
      rela_header = &esd->this_hdr;
      rela_count = entries_of (rela_header);
    }
  else
    {
      if ((section->flags & RELOC) == 0 || section->relocation_count == 0)
        return true;
      rel_header = esd->rel.header;
      rela_header = esd->rela.header;
      rel_count = entries_of (rel_header);
      rela_count = entries_of (rela_header);
      // The count recorded on the section must agree with what the headers describe, as callers
      // use it to walk the array built here.
      if (section->relocation_count != rel_count + rela_count)
        return false;
      OXEL_ASSERT ((rel_header != nullptr && section->rel_filepos == (file_ptr) rel_header->sh_offset)
                   || (rela_header != nullptr && section->rel_filepos == (file_ptr) rela_header->sh_offset));
    }

  uint64_t total = rel_count + rela_count;
  if (total == 0)
    return true;
  // The entries are allocated before the tables are read: tables reaching
  // past the end of the file are refused first, so that their claimed size
  // never decides how much is allocated.
  for (const Elf_Internal_Shdr *h : {rel_header, rela_header})
    if (h != nullptr && entries_of (h) != 0 && !_oxel_elf_range_in_file (file, h->sh_offset, h->sh_size))
      {
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
        return false;
      }
  // Keeps the multiplication in the allocation from wrapping round to a small size that the
  // entries would then overrun.
  if (total > SIZE_MAX / sizeof (arelent))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  auto *entries = static_cast<arelent *> (oxel_arena_alloc (file, total * sizeof (arelent)));
  if (entries == nullptr)
    return false;

  if (rel_count != 0 && !read_one_table<C> (file, section, rel_header, rel_count, entries, symbols, dynamic))
    return false;
  if (rela_count != 0
      && !read_one_table<C> (file, section, rela_header, rela_count, entries + rel_count, symbols, dynamic))
    return false;

  // The backend may read further relocations for the section. This comes before the array is
  // attached, so a failure here leaves section->relocation null and the section still counts as
  // unread.
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record->secondary_reloc_read != nullptr && !record->secondary_reloc_read (file, section, symbols, dynamic))
    return false;

  section->relocation = entries;
  return true;
}

// Builds the section's relocation table in memory as the contents of its relocation header. The
// signature suits a walk over all sections with one shared flag: once the flag is set, each later
// call returns at once. Sections without relocations or without an output array are passed over.
template <typename C>
void
oxel_elf_write_relocs (oxel *file, asection *section, void *failed_flag)
{
  bool *failed = static_cast<bool *> (failed_flag);
  if (*failed || (section->flags & RELOC) == 0 || section->relocation_count == 0 || section->out_relocs == nullptr)
    return;

  elf_section_data *esd = oxel_elf_section_data (section);
  Elf_Internal_Shdr *header = esd->rela.header != nullptr ? esd->rela.header : esd->rel.header;
  if (header == nullptr)
    {
      // Numbering gives every section with relocations its header.
      OXEL_ASSERT (false);
      *failed = true;
      return;
    }
  uint64_t count = section->relocation_count;
  // An entry count whose table size would not fit in 64 bits is refused before the size is
  // computed and allocated.
  if (header->sh_entsize != 0 && count > UINT64_MAX / header->sh_entsize)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      *failed = true;
      return;
    }
  header->sh_size = header->sh_entsize * count;
  header->contents = static_cast<oxel_byte *> (oxel_arena_alloc (file, header->sh_size));
  if (header->contents == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      *failed = true;
      return;
    }

  bool rela;
  // The header type chooses the form of the entries, and the entry size must agree with it. The
  // size was already used to allocate the buffer, so writing entries of another size would run
  // past its end or leave gaps.
  if (header->sh_type == SHT_RELA)
    rela = true;
  else if (header->sh_type == SHT_REL)
    rela = false;
  else
    _oxel_internal_abort (OXEL_SOURCE_NAME, __LINE__, "oxel_elf_write_relocs");
  unsigned entry_bytes = rela ? C::rela_bytes : C::rel_bytes;
  if (header->sh_entsize != entry_bytes)
    {
      OXEL_ASSERT (false);
      *failed = true;
      return;
    }

  // The reverse of the adjustment made on reading: in an executable or shared object, address 0x20
  // in a section at 0x1000 is written as r_offset 0x1020. In a relocatable file the offset stays
  // relative to the section.
  oxel_vma address_offset = (file->flags & (EXEC_P | DYNAMIC)) != 0 ? section->vma : 0;
  asymbol *last_symbol = nullptr;
  int last_index = 0;
  for (uint64_t i = 0; i < count; i++)
    {
      arelent *entry = section->out_relocs[i];
      asymbol *symbol = *entry->symbol_slot;
      // Runs of relocations often name the same symbol, so the last looked-up index is kept to
      // save a search. An absolute symbol of value 0 needs no symbol table entry and is written as
      // index 0, which the reader turns back into the absolute section's symbol; SYMBOL_RELC
      // symbols are excepted and looked up.
      int index;
      if (symbol == last_symbol)
        index = last_index;
      else if (symbol->section == &oxel_abs_section && symbol->value == 0 && (symbol->flags & SYMBOL_RELC) == 0)
        index = 0;
      else
        {
          index = _oxel_elf_symbol_index (file, entry->symbol_slot);
          if (index < 0)
            {
              *failed = true;
              return;
            }
          last_symbol = symbol;
          last_index = index;
        }

      if (!_oxel_elf_adopt_foreign_reloc (file, entry))
        {
          *failed = true;
          return;
        }
      // The howto supplies both the field width tested next and the type number packed into
      // r_info, so an entry without one cannot be written.
      if (entry->howto == nullptr)
        {
          *failed = true;
          return;
        }
      // A 32-bit RELA entry has only 32 bits for the addend. One outside the signed 32-bit range,
      // such as 0x80000000, is reported when the howto's field is wider than 32 bits. The loop
      // carries on, so every such relocation gets its message, but the flag is already set.
      if constexpr (C::elf_class == ELFCLASS32)
        if (rela && entry->howto->field_bits > 32
            && ((int64_t) entry->addend < INT32_MIN || (int64_t) entry->addend > INT32_MAX))
          {
            _oxel_report_error ("%pB: %pA+%lx: relocation addend %lx too large", file, section,
                                (unsigned long) entry->address, (unsigned long) entry->addend);
            oxel_set_error (OXEL_ERROR_INVALID_VALUE);
            *failed = true;
          }

      Elf_Internal_Rela out;
      out.r_offset = entry->address + address_offset;
      out.r_info = C::r_info ((unsigned) index, entry->howto->howto_type);
      out.r_addend = (int64_t) entry->addend;
      oxel_byte *at = header->contents + i * entry_bytes;
      if (rela)
        oxel_elf_put_rela<C> (file, &out, at);
      else
        oxel_elf_put_rel<C> (file, &out, at);
    }

  // The backend writes its extra relocations only after the main table is complete, and only for
  // sections marked as having them.
  if (esd->has_secondary_relocs)
    {
      const elf_backend_data *record = get_elf_backend_data (file);
      if (record->secondary_reloc_write != nullptr && !record->secondary_reloc_write (file, section))
        *failed = true;
    }
}

// The templates are defined in this source file, so other files can link against them only if each
// class is instantiated here. A new ELF class or byte order needs its own line below.
#define OXEL_ELF_RELOC_INSTANCES(C)                                                                         \
  template void oxel_elf_get_rel<C> (oxel *, const void *, Elf_Internal_Rela *);                            \
  template void oxel_elf_get_rela<C> (oxel *, const void *, Elf_Internal_Rela *);                           \
  template void oxel_elf_put_rel<C> (oxel *, const Elf_Internal_Rela *, void *);                            \
  template void oxel_elf_put_rela<C> (oxel *, const Elf_Internal_Rela *, void *);                           \
  template void oxel_elf_get_dyn<C> (oxel *, const void *, Elf_Internal_DynamicEntry *);                    \
  template void oxel_elf_put_dyn<C> (oxel *, const Elf_Internal_DynamicEntry *, void *);                    \
  template bool oxel_elf_read_reloc_table<C> (oxel *, asection *, asymbol **, bool);                        \
  template void oxel_elf_write_relocs<C> (oxel *, asection *, void *);

OXEL_ELF_RELOC_INSTANCES (elf64be)
OXEL_ELF_RELOC_INSTANCES (elf64le)
OXEL_ELF_RELOC_INSTANCES (elf32be)
OXEL_ELF_RELOC_INSTANCES (elf32le)

// Generic ELF services that back ends, the ELF linker and the writer share:
// the default special function of relocation descriptions, a small cache of
// local symbols, synthetic "@plt" symbols, the final OS ABI check, the
// default function-symbol hooks, secondary relocation sections, the
// ordering rule of segments, ".zdebug" names, and reading or mapping section
// contents with their release.
#include "elf/backend.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// Gives ELF back ends shared default behaviour, much of it passing state through section headers
// and flags rather than arguments. Secondary relocation sections go through four functions: one
// retypes an SHT_RELA header to SHT_SECONDARY_RELOC, one decodes the entries into the section's
// relocation array, one hands that array to the output section and turns the type back to
// SHT_RELA, and one encodes it again. Reading and releasing contents agree through
// mmapped_contents, contents and contents_mapping, so a viewed buffer has to be released here
// rather than with a plain free. The other functions are independent of these two groups.
oxel_reloc_status_type
oxel_elf_default_reloc_special (oxel *, arelent *entry, asymbol *symbol, void *, asection *section, oxel *output,
                                char **)
{
  // A non-null output means the relocation is carried into another object file, so no final value
  // is computed. RELOC_OK ends the work on this entry, while RELOC_CONTINUE asks the caller to go
  // on with its own processing.
  if (output != nullptr)
    {
      // A relocatable link keeps relocations against named symbols as they
      // are; they only move with their section.
      if (symbol != nullptr && (symbol->flags & SYMBOL_SECTION) == 0
          && (!entry->howto->partial_in_place || entry->addend == 0))
        {
          // An entry at 0x10 in a section placed at 0x200 of its output section moves to 0x210.
          entry->address += section->offset_in_output;
          return RELOC_OK;
        }
      // Section symbols, and nonzero addends stored in place, need their value adjusted as well,
      // which moving the address does not do.
      return RELOC_CONTINUE;
    }
  // Debugging sections refer to each other by section-relative offsets.
  if (!entry->howto->pc_relative && symbol != nullptr && symbol->section != nullptr
      && (symbol->section->flags & DEBUGGING) != 0 && (section->flags & DEBUGGING) != 0
      && symbol->section->output_section != nullptr)
    entry->addend -= symbol->section->output_section->vma;
  // With a debugging output section at 0x1000, an addend of 4 has become 4 - 0x1000 here, so
  // adding a symbol address of 0x1040 later ends at offset 0x44.
  return RELOC_CONTINUE;
}

// Keeps up to 32 symbols of one file, in slots chosen by index modulo 32. Indexes 5 and 37 share
// slot 5, so the returned pointer holds its symbol until a colliding lookup overwrites the slot;
// copy the symbol to keep it longer. Null means failure.
Elf_Internal_Sym *
oxel_elf_sym_cache_lookup (elf_local_sym_cache *cache, oxel *file, unsigned long index)
{
  unsigned slot = index % 32;
  if (cache->file == file && cache->indices[slot] == (long) index)
    return &cache->symbols[slot];

  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *record = get_elf_backend_data (file);
  // Refuses an index at or past the number of whole symbols in the table before the reader is
  // asked for it.
  if (index >= data->symtab_header.sh_size / record->s->symbol_bytes)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  // The symbol is read into a local first, so a failed read leaves the cache as it was.
  Elf_Internal_Sym symbol;
  if (oxel_elf_get_elf_syms (file, &data->symtab_header, 1, index, &symbol, nullptr, nullptr) == nullptr)
    return nullptr;
  // On a change of file the old slots must be forgotten, or index 5 of the new file would match
  // symbol 5 of the old one. The value -1 marks an empty slot.
  if (cache->file != file)
    {
      cache->file = file;
      for (long &i : cache->indices)
        i = -1;
    }
  cache->indices[slot] = (long) index;
  cache->symbols[slot] = symbol;
  return &cache->symbols[slot];
}

namespace
{
// Room for "+0x", the addend in hex without leading zeros and "@plt".
size_t
plt_suffix_room (oxel_vma addend)
{
  // Starts at one digit and adds one for each further group of four bits: 0x1234 takes 4 digits,
  // so the room is 3 + 4 + 5 = 12 bytes.
  size_t digits = 1;
  for (oxel_vma v = addend >> 4; v != 0; v >>= 4)
    digits++;
  // Must agree with the text that _oxel_elf_make_plt_symbols writes, which relies on this size. A
  // zero addend adds no text there and no room here; sizeof includes the terminating zero.
  return (addend != 0 ? 3 + digits : 0) + sizeof "@plt";
}
}

// Makes a symbol for each PLT relocation whose entry the back end can locate, named like
// "puts@plt" or "puts+0x10@plt". Returns the number made, 0 when the file offers nothing to work
// with, or -1 on failure.
long
_oxel_elf_make_plt_symbols (oxel *file, long, asymbol **, long dynamic_count, asymbol **dynamic_symbols,
                            asymbol **result)
{
  *result = nullptr;
  const elf_backend_data *record = get_elf_backend_data (file);
  elf_object_data *data = oxel_elf_object_data (file);
  // The file has to be linked and have dynamic symbols, and the back end has to know which PLT
  // entry belongs to a relocation.
  if (dynamic_count <= 0 || (file->flags & (EXEC_P | DYNAMIC)) == 0 || record == nullptr
      || record->plt_entry_address == nullptr || data == nullptr)
    return 0;

  const char *reloc_name = record->plt_reloc_section_name != nullptr ? record->plt_reloc_section_name (nullptr)
                           : elf_has_feature (record, ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA) ? ".rela.plt"
                                                                                             : ".rel.plt";
  asection *relplt = reloc_name != nullptr ? oxel_lookup_section (file, reloc_name) : nullptr;
  if (relplt == nullptr)
    return 0;
  const Elf_Internal_Shdr *header = &oxel_elf_section_data (relplt)->this_hdr;
  // Symbol indexes are resolved against dynamic_symbols, so a section linked to another symbol
  // table would get the wrong names.
  if (header->sh_link != data->dynsym_index || (header->sh_type != SHT_RELA && header->sh_type != SHT_REL))
    return 0;
  asection *plt = oxel_lookup_section (file, ".plt");
  if (plt == nullptr)
    return 0;

  // Has to run before relplt->relocation is used below, since the decoded entries come from this
  // call.
  if (record->s->read_reloc_table == nullptr || !record->s->read_reloc_table (file, relplt, dynamic_symbols, true))
    return -1;
  // Tested before the division that follows. Such a table yields one zeroed symbol block and a
  // count of 0.
  if (header->sh_entsize == 0)
    {
      *result = static_cast<asymbol *> (oxel_heap_zalloc (sizeof (asymbol)));
      return 0;
    }
  uint64_t count = header->sh_size / header->sh_entsize;
  const arelent *relocs = relplt->relocation;
  if (count == 0 || relocs == nullptr)
    {
      *result = static_cast<asymbol *> (oxel_heap_zalloc (sizeof (asymbol)));
      return 0;
    }

  // One block: the symbols, then their names, each sized exactly.
  uint64_t names = 0;
  // Entries that are skipped later are sized too, because their PLT address is not known yet;
  // their bytes simply stay unused.
  for (uint64_t i = 0; i < count; i++)
    {
      const asymbol *s = relocs[i].symbol_slot != nullptr ? *relocs[i].symbol_slot : nullptr;
      names += (s != nullptr && s->name != nullptr ? strlen (s->name) : 0) + plt_suffix_room (relocs[i].addend);
    }
  // Makes sure that count * sizeof (asymbol) + names fits in 64 bits before the sum is formed.
  if (count > (UINT64_MAX - names) / sizeof (asymbol))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  // The names share the block with the symbols, so one free releases both.
  auto *symbols = static_cast<asymbol *> (oxel_heap_alloc (count * sizeof (asymbol) + names));
  if (symbols == nullptr)
    return -1;
  // Names begin after count symbols, not after those actually made, so skipped entries leave a gap
  // and the two parts do not overlap.
  char *text = reinterpret_cast<char *> (symbols + count);

  long made = 0;
  for (uint64_t i = 0; i < count; i++)
    {
      const arelent *r = &relocs[i];
      oxel_vma address = record->plt_entry_address ((unsigned) i, plt, r);
      // An answer of -1 means that no PLT entry goes with this relocation. The index made does not
      // advance, so the resulting symbols stay contiguous.
      if (address == (oxel_vma) -1)
        continue;
      const asymbol *s = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
      asymbol *made_symbol = &symbols[made++];
      if (s != nullptr)
        *made_symbol = *s;
      else
        *made_symbol = asymbol {};
      made_symbol->section = plt;
      // The back end's address is absolute while a symbol's value is relative to its section:
      // 0x1030 in a .plt at 0x1020 gives 0x10.
      made_symbol->value = address - plt->vma;
      // An undefined dynamic symbol may carry neither binding flag, but the copy is defined in
      // .plt and so becomes global unless it was local. SYMBOL_SYNTHETIC then keeps
      // elf_internal_of from looking for an ELF record behind this bare asymbol.
      made_symbol->flags = (made_symbol->flags & SYMBOL_LOCAL) != 0 ? SYMBOL_LOCAL : SYMBOL_GLOBAL;
      made_symbol->flags |= SYMBOL_SYNTHETIC;
      made_symbol->name = text;
      const char *base = s != nullptr && s->name != nullptr ? s->name : "";
      size_t length = strlen (base);
      memcpy (text, base, length);
      text += length;
      if (r->addend != 0)
        text += sprintf (text, "+0x%" PRIx64, (uint64_t) r->addend);
      // Takes the terminating zero along, so the next name can start right after it.
      memcpy (text, "@plt", sizeof "@plt");
      text += sizeof "@plt";
    }
  *result = symbols;
  return made;
}

// Settles the OS ABI byte in the file header and checks it against the GNU extensions the file
// uses. It edits the header in memory, so it has to run before the header is written out.
bool
_oxel_elf_final_osabi_check (oxel *file)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  elf_object_data *data = oxel_elf_object_data (file);
  unsigned char &osabi = data->file_header.e_ident[EI_OSABI];
  // An unset byte takes the back end's value first, so the tests below judge the target's own ABI.
  if (osabi == ELFOSABI_NONE && record != nullptr)
    osabi = (unsigned char) record->osabi;
  uint32_t features = data->flag_word & ELF_OBJECT_OSABI_FEATURES;
  if (features == 0)
    return true;
  if (osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD)
    return true;
  // Still unset means that the target names no ABI; the extensions in use then mark the file as
  // GNU.
  if (osabi == ELFOSABI_NONE)
    {
      osabi = ELFOSABI_GNU;
      return true;
    }
  // The features are tested one after another without stopping, so a single run can report several
  // of them.
  if ((features & ELF_OBJECT_USES_MBIND) != 0)
    _oxel_report_error ("GNU_MBIND section is supported only by Veltra and FreeBSD targets");
  if ((features & ELF_OBJECT_USES_IFUNC) != 0)
    _oxel_report_error ("symbol type STT_GNU_IFUNC is supported only by Veltra and FreeBSD targets");
  if ((features & ELF_OBJECT_USES_UNIQUE) != 0)
    _oxel_report_error ("symbol binding STB_GNU_UNIQUE is supported only by Veltra and FreeBSD targets");
  if ((features & ELF_OBJECT_USES_RETAIN) != 0)
    _oxel_report_error ("GNU_RETAIN section is supported only by Veltra and FreeBSD targets");
  oxel_set_error (OXEL_ERROR_UNSUPPORTED_FILE);
  return false;
}

namespace
{
// The ELF symbol behind a library symbol read from an ELF file; synthetic
// symbols are plain copies and have none.
const Elf_Internal_Sym *
elf_internal_of (const asymbol *symbol)
{
  if (symbol->owner == nullptr || symbol->owner->vector == nullptr
      || symbol->owner->vector->flavour != OXEL_FLAVOUR_ELF || (symbol->flags & SYMBOL_SYNTHETIC) != 0)
    return nullptr;
  // The cast holds because a symbol owned by an ELF file is the leading part of an elf_symbol; the
  // tests above turn away the others.
  return &reinterpret_cast<const elf_symbol *> (symbol)->internal;
}
}

// Tells whether a symbol can name code in section. 0 means no; otherwise the result is its size
// and code_address receives its offset within the section. A symbol without a recorded size counts
// as 1 byte, so plain assembler labels remain usable.
oxel_size_type
_oxel_elf_function_extent (asymbol *symbol, asection *section, oxel_vma *code_address)
{
  constexpr flagword not_code = SYMBOL_SECTION | SYMBOL_FILE | SYMBOL_OBJECT | SYMBOL_THREAD_LOCAL | SYMBOL_RELC
                                | SYMBOL_SRELC;
  if ((symbol->flags & not_code) != 0 || symbol->section != section)
    return 0;
  *code_address = symbol->value;
  const Elf_Internal_Sym *internal = elf_internal_of (symbol);
  if (internal != nullptr && internal->st_size != 0)
    return internal->st_size;
  // A local, hidden symbol with neither type nor size is not accepted as a function; without this
  // test it would get the size 1 given below.
  if (internal != nullptr && (symbol->flags & SYMBOL_LOCAL) != 0 && elf_st_type (internal->st_info) == STT_NOTYPE
      && elf_st_visibility (internal->st_other) == STV_HIDDEN)
    return 0;
  return 1;
}

// Retypes the header before the section is made from it, so later passes can recognise the section
// by SHT_SECONDARY_RELOC. Types other than SHT_RELA are refused.
bool
_oxel_elf_secondary_reloc_init (oxel *file, Elf_Internal_Shdr *header, const char *name, unsigned index)
{
  if (header->sh_type != SHT_RELA)
    return false;
  header->sh_type = SHT_SECONDARY_RELOC;
  return _oxel_elf_new_section_for_header (file, header, name, (int) index);
}

// Decodes the secondary relocations that apply to section, which are those whose sh_info holds its
// index. A bad entry makes the result false but decoding goes on; read and memory failures return
// at once.
bool
_oxel_elf_secondary_reloc_read (oxel *file, asection *section, asymbol **symbols, bool dynamic)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  const elf_class_layout *s = record->s;
  uint64_t symbol_count = dynamic ? file->dynamic_symbol_count : file->symbol_count;
  uint32_t target_index = oxel_elf_section_data (section)->this_idx;
  bool ok = true;

  for (asection *relsec = file->sections; relsec != nullptr; relsec = relsec->next)
    {
      const Elf_Internal_Shdr *h = &oxel_elf_section_data (relsec)->this_hdr;
      if (h->sh_type != SHT_SECONDARY_RELOC || h->sh_info != target_index
          || (h->sh_entsize != s->rel_bytes && h->sh_entsize != s->rela_bytes))
        continue;
      if (record->rela_to_howto == nullptr)
        return false;
      ufile_ptr bound = oxel_file_size_bound (file);
      // Subtracts instead of adding, since offset plus size could wrap around. A bound of 0 gives
      // nothing to compare with, so the test is skipped.
      if (bound != 0 && (h->sh_offset > bound || h->sh_size > bound - h->sh_offset))
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      uint64_t count = h->sh_size / h->sh_entsize;
      // The second test keeps count * sizeof (arelent) from overflowing in the allocation below.
      if (count > ((uint64_t) 1 << 59) || count > SIZE_MAX / sizeof (arelent))
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
      // A table that was decoded earlier is left as it is, so repeated calls do not read it again.
      if (relsec->relocation != nullptr || count == 0)
        continue;
      if (h->sh_offset > (uint64_t) INT64_MAX || oxel_file_seek (file, (file_ptr) h->sh_offset, SEEK_SET) != 0)
        return false;
      // Holds the encoded entries during decoding and is freed on each way out. The decoded
      // entries come from the file's arena, since they live on as relsec->relocation.
      auto *raw = static_cast<oxel_byte *> (oxel_heap_alloc (count * h->sh_entsize));
      if (raw == nullptr)
        return false;
      if (oxel_file_read (raw, count * h->sh_entsize, file) != (file_ptr) (count * h->sh_entsize))
        {
          free (raw);
          return false;
        }
      auto *entries = static_cast<arelent *> (oxel_arena_zalloc (file, count * sizeof (arelent)));
      if (entries == nullptr)
        {
          free (raw);
          return false;
        }
      bool rela = h->sh_entsize == s->rela_bytes;
      for (uint64_t i = 0; i < count; i++)
        {
          Elf_Internal_Rela r;
          if (rela)
            s->get_rela (file, raw + i * h->sh_entsize, &r);
          else
            s->get_rel (file, raw + i * h->sh_entsize, &r);
          arelent *e = &entries[i];
          e->address = r.r_offset;
          // In linked files r_offset is a virtual address, while an arelent address is relative to
          // its section: 0x2010 in a section at 0x2000 becomes 0x10.
          if ((file->flags & (EXEC_P | DYNAMIC)) != 0)
            e->address -= section->vma;
          uint64_t symbol_index = elf_r_sym (s, r.r_info);
          // ELF symbol 0 is the null symbol and has no place in the array, so index n is found at
          // symbols[n - 1] and an index equal to symbol_count is still valid.
          if (symbol_index == 0)
            e->symbol_slot = oxel_abs_section.symbol != nullptr ? &oxel_abs_section.symbol : nullptr;
          else if (symbol_index > symbol_count || symbols == nullptr)
            {
              // The message engine has no size_t conversion; the count fits a long.
              _oxel_report_error ("%pB(%pA): relocation %lu has invalid symbol index %lu", file, section,
                                  (unsigned long) i, (unsigned long) symbol_index);
              // The entry falls back to the absolute section's symbol, so its slot still points at
              // something while the result reports the error.
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              e->symbol_slot = &oxel_abs_section.symbol;
              ok = false;
            }
          else
            {
              // SYMBOL_KEEP marks the symbol as needed, so that stripping does not drop one that a
              // relocation refers to.
              e->symbol_slot = &symbols[symbol_index - 1];
              (*e->symbol_slot)->flags |= SYMBOL_KEEP;
            }
          e->addend = (oxel_vma) r.r_addend;
          if (!record->rela_to_howto (file, e, &r) || e->howto == nullptr)
            ok = false;
        }
      free (raw);
      relsec->relocation = entries;
      relsec->relocation_count = (uint32_t) count;
    }
  return ok;
}

// Encodes the arrays of those SHT_RELA sections whose sh_info names section. Type, index and array
// must be in place first, which is the work of _oxel_elf_copy_link_info_fields. Bad sections and
// entries are reported and the pass goes on; lack of memory returns at once.
bool
_oxel_elf_secondary_reloc_write (oxel *output, asection *section)
{
  const elf_backend_data *record = get_elf_backend_data (output);
  const elf_class_layout *s = record->s;
  uint32_t target_index = oxel_elf_section_data (section)->this_idx;
  // Undoes the subtraction made on reading: linked files store virtual addresses, other files
  // section offsets.
  oxel_vma address_offset = (output->flags & (EXEC_P | DYNAMIC)) != 0 ? section->vma : 0;
  bool ok = true;
  auto complain = [&] (const char *format, asection *where) {
    _oxel_report_error (format, output, where);
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
    ok = false;
  };

  for (asection *relsec = output->sections; relsec != nullptr; relsec = relsec->next)
    {
      Elf_Internal_Shdr *h = &oxel_elf_section_data (relsec)->this_hdr;
      if (h->sh_type != SHT_RELA || h->sh_info != target_index)
        continue;
      // Contents that are already present show that this section was encoded before.
      if (h->contents != nullptr)
        {
          complain ("%pB(%pA): error: secondary reloc section processed twice", relsec);
          continue;
        }
      if (h->sh_entsize == 0)
        {
          complain ("%pB(%pA): error: secondary reloc section has zero sized entries", relsec);
          continue;
        }
      if (h->sh_entsize != s->rel_bytes && h->sh_entsize != s->rela_bytes)
        {
          complain ("%pB(%pA): error: secondary reloc section has non-standard sized entries", relsec);
          continue;
        }
      uint64_t count = h->sh_size / h->sh_entsize;
      // Drops a trailing partial entry: 50 bytes of 24-byte entries give a count of 2 and a size
      // of 48.
      h->sh_size = count * h->sh_entsize;
      if (count == 0)
        {
          complain ("%pB(%pA): error: secondary reloc section is empty!", relsec);
          continue;
        }
      const arelent *relocs = relsec->relocation;
      if (relocs == nullptr)
        {
          complain ("%pB(%pA): error: internal relocs missing for secondary reloc section", relsec);
          continue;
        }
      h->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, h->sh_size));
      if (h->contents == nullptr)
        return false;

      bool rela = h->sh_entsize == s->rela_bytes;
      // Neighbouring relocations often share a symbol, so the last index found is reused. The
      // starting pair of null and 0 also gives a null symbol the index 0.
      const asymbol *last_symbol = nullptr;
      int last_index = 0;
      // Entries past the converted ones stay zero.
      uint64_t converted = count < relsec->relocation_count ? count : relsec->relocation_count;
      for (uint64_t i = 0; i < converted; i++)
        {
          const arelent *e = &relocs[i];
          asymbol **slot = e->symbol_slot;
          asymbol *symbol = slot != nullptr ? *slot : nullptr;
          // Index 0 means no symbol. It stays for a null symbol and for an absolute symbol of
          // value 0 that is not marked SYMBOL_RELC.
          int index = 0;
          if (symbol == last_symbol)
            index = last_index;
          else if (symbol != nullptr
                   && !(symbol->section == &oxel_abs_section && symbol->value == 0
                        && (symbol->flags & SYMBOL_RELC) == 0))
            {
              index = _oxel_elf_symbol_index (output, slot);
              if (index < 0)
                {
                  _oxel_report_error ("%pB(%pA): error: secondary reloc %lu references a missing symbol", output,
                                      relsec, (unsigned long) i);
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  ok = false;
                  index = 0;
                }
              // A failed lookup is remembered with index 0, so a run of relocations against the
              // same missing symbol is reported once.
              last_symbol = symbol;
              last_index = index;
            }
          // Descriptions of another format are not translated into this
          // target's, so such a relocation has no symbol it can keep.
          if (symbol != nullptr && symbol->owner != nullptr && symbol->owner->vector != output->vector)
            {
              _oxel_report_error ("%pB(%pA): error: secondary reloc %lu references a deleted symbol", output, relsec,
                                  (unsigned long) i);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              ok = false;
              index = 0;
            }
          Elf_Internal_Rela out;
          out.r_offset = e->address + address_offset;
          out.r_addend = (int64_t) e->addend;
          if (e->howto == nullptr)
            {
              _oxel_report_error ("%pB(%pA): error: secondary reloc %lu is of an unknown type", output, relsec,
                                  (unsigned long) i);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              ok = false;
              out.r_info = 0;
            }
          else
            out.r_info = elf_r_info (s, (unsigned) index, e->howto->howto_type);
          // The entry size, not the section type, selects the encoding. A REL entry has no addend
          // field, so r_addend has no place in it.
          if (rela)
            s->put_rela (output, &out, h->contents + i * h->sh_entsize);
          else
            s->put_rel (output, &out, h->contents + i * h->sh_entsize);
        }
    }
  return ok;
}

// Carries a secondary relocation section over to its output counterpart. False is returned after a
// reported error as well as for a header that is not handled here, so the error state has to tell
// the two apart.
bool
_oxel_elf_copy_link_info_fields (const oxel *input, oxel *output, const Elf_Internal_Shdr *input_header,
                                 Elf_Internal_Shdr *output_header)
{
  // Only secondary relocation sections are handled here; any other header
  // is left to the generic renumbering of links, which runs when this
  // answers false.
  if (input_header == nullptr || input_header->sh_type != SHT_SECONDARY_RELOC)
    return false;
  asection *isec = input_header->section;
  asection *osec = output_header != nullptr ? output_header->section : nullptr;
  // Without a section on both sides there is nothing to carry over, yet the header counts as
  // handled.
  if (isec == nullptr || osec == nullptr)
    return true;

  auto fail = [&] (const char *format) {
    _oxel_report_error (format, input, isec);
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
    return false;
  };
  OXEL_ASSERT (osec->relocation == nullptr);
  // The array is shared, not copied. It lives in the input file's arena, so the input must stay
  // open until the output's relocations are encoded.
  osec->relocation = isec->relocation;
  osec->relocation_count = isec->relocation_count;
  output_header->sh_type = SHT_RELA;
  elf_object_data *odata = oxel_elf_object_data (output);
  if (odata->symtab_index == 0)
    return fail ("%pB(%pA): link section cannot be set because the output file does not have a symbol table");
  output_header->sh_link = odata->symtab_index;

  const elf_object_data *idata = oxel_elf_object_data (input);
  if (input_header->sh_info == 0 || input_header->sh_info >= idata->section_count)
    return fail ("%pB(%pA): info section index is invalid");
  // sh_info still uses the input's numbering. It is followed to the input section and from there
  // to the output section, whose index replaces it; section 5 of the input may well be section 3
  // of the output.
  asection *target = idata->section_headers[input_header->sh_info]->section;
  if (target == nullptr || target->output_section == nullptr
      || oxel_elf_section_data (target->output_section) == nullptr)
    return fail ("%pB(%pA): info section index cannot be set because the section is not in the output");
  elf_section_data *target_data = oxel_elf_section_data (target->output_section);
  output_header->sh_info = target_data->this_idx;
  // Lets later code see that this output section has secondary relocations to write.
  target_data->has_secondary_relocs = true;
  return true;
}

// Returns a negative, zero or positive value for sorting. The original index is compared last, so
// only entries with equal indexes can tie and the outcome does not depend on whether the sort is
// stable.
int
_oxel_elf_segment_order (const elf_segment_entry *a, const elf_segment_entry *b)
{
  if (a->p_type != b->p_type)
    {
      // PT_NULL has the value 0 and would come first by number, so it is sent to the end
      // explicitly.
      if (a->p_type == PT_NULL)
        return 1;
      if (b->p_type == PT_NULL)
        return -1;
      return a->p_type < b->p_type ? -1 : 1;
    }
  if (a->has_file_header != b->has_file_header)
    return a->has_file_header ? -1 : 1;
  if (a->keep_map_order != b->keep_map_order)
    return a->keep_map_order ? -1 : 1;
  // Both entries have the same type and the same keep_map_order by now, so testing one of them is
  // enough.
  if (a->p_type == PT_LOAD && !a->keep_map_order)
    {
      auto load_address = [] (const elf_segment_entry *m) -> uint64_t {
        if (m->paddr_given)
          return m->p_paddr;
        // A segment with neither a given address nor sections is ordered as if it were loaded at
        // 0.
        if (m->nsections == 0)
          return 0;
        const asection *first = m->sections[0];
        // Scales target units to octets: an lma of 0x100 with no offset and 2 octets per unit
        // compares as 0x200.
        return (first->lma + m->addr_offset) * oxel_octets_per_unit (first->owner, first);
      };
      uint64_t x = load_address (a), y = load_address (b);
      if (x != y)
        return x < y ? -1 : 1;
    }
  if (a->phdr_index != b->phdr_index)
    return a->phdr_index < b->phdr_index ? -1 : 1;
  return 0;
}

// Turns ".debug_info" into ".zdebug_info", allocated in the file's arena. The first character of
// name is taken to be the dot and is skipped without a test, so name must not be empty.
char *
oxel_elf_zdebug_name_for (oxel *file, const char *name)
{
  size_t length = strlen (name);
  auto *result = static_cast<char *> (oxel_arena_alloc (file, length + 2));
  if (result == nullptr)
    return nullptr;
  result[0] = '.';
  result[1] = 'z';
  // Starting one character in, length bytes include the terminating zero. The 11 characters of
  // ".debug_info" give 10 characters and the zero, which with ".z" fill the 13 bytes exactly.
  memcpy (result + 2, name + 1, length);
  return result;
}

// Gets the contents of a section, and for a large enough one marks it for mapping and caches the
// pointer in section->contents. The mark is set before the read so that oxel_read_entire_section
// can see it.
bool
elf_mmap_section_contents (oxel *file, asection *section, oxel_byte **buffer)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  if (record != nullptr && elf_has_feature (record, ELF_FEATURE_CONTENTS_MAY_BE_MAPPED)
      && section->compression_state == 0 && (section->flags & LINKER_CREATED) == 0)
    {
      oxel_size_type size = section->size;
      bool mappable = true;
      if (file->direction != OXEL_DIRECTION_WRITE)
        {
          if (section->prior_size != 0)
            size = section->prior_size;
          // A section that has grown beyond its size in the file cannot be served by a mapping of
          // the file: prior_size 0x4000 with size 0x5000 rules mapping out.
          oxel_size_type larger = section->prior_size > section->size ? section->prior_size : section->size;
          mappable = size >= larger;
        }
      // A global threshold of 0 turns mapping off altogether; otherwise the size has to reach the
      // calling thread's threshold.
      if (mappable && size >= _oxel_thread_mapping_threshold () && _oxel_mapping_threshold != 0)
        {
          // A repeated request gets the cached pointer. Contents present without the mark break
          // the rule that both are set together for such a section, hence the abort.
          if (section->contents != nullptr)
            {
              if (!section->mmapped_contents)
                OXEL_ABORT ();
              *buffer = section->contents;
              return true;
            }
          if (section->mmapped_contents)
            OXEL_ABORT ();
          section->mmapped_contents = 1;
          *buffer = nullptr;
        }
    }
  if (!oxel_read_entire_section (file, section, buffer))
    {
      // Clears the mark, so a later attempt does not run into the abort for a marked section
      // without contents.
      section->mmapped_contents = 0;
      return false;
    }
  // Contents of an unmarked section are not cached; that buffer is the caller's to release through
  // _oxel_elf_munmap_section_contents.
  if (section->mmapped_contents)
    section->contents = *buffer;
  return true;
}

bool
_oxel_elf_view_section_contents (oxel *file, asection *section, oxel_byte **buffer)
{
  *buffer = nullptr;
  return elf_mmap_section_contents (file, section, buffer);
}

// Unlike the plain view, this passes on the caller's *buffer as it is, so it has to be initialised
// before the call.
bool
_oxel_elf_link_view_section_contents (oxel *file, asection *section, oxel_byte **buffer)
{
  return elf_mmap_section_contents (file, section, buffer);
}

namespace
{
// Ends the mapping recorded in the section's ELF data and clears the fields that refer to it, so a
// second call returns early. Pointers handed out before become invalid.
void
unmap_section (asection *section)
{
  elf_section_data *esd = oxel_elf_section_data (section);
  if (esd == nullptr || esd->contents_mapping == nullptr)
    return;
  if (munmap (esd->contents_mapping, esd->contents_mapping_length) != 0)
    _oxel_internal_abort ("elf", __LINE__, "_oxel_elf_munmap_section_contents");
  section->contents = nullptr;
  section->mmapped_contents = 0;
  esd->contents_mapping = nullptr;
  esd->contents_mapping_length = 0;
}
}

void
_oxel_elf_munmap_section_contents (asection *section, oxel_byte *buffer)
{
  if (buffer == nullptr)
    return;
  // Mapped contents stay cached with their section.
  if (section->mmapped_contents && buffer == section->contents)
    return;
  // The buffer is not the cached one here. A mapping is released by its recorded start and length,
  // because munmap needs a page-aligned start and the contents need not begin on a page boundary.
  elf_section_data *esd = oxel_elf_section_data (section);
  if (esd != nullptr && esd->contents_mapping != nullptr)
    {
      unmap_section (section);
      return;
    }
  free (buffer);
}

// Gives up the cached contents that the function above leaves in place. Marked contents without a
// recorded mapping stay as they are, since unmap_section then returns early.
void
_oxel_elf_link_munmap_section_contents (asection *section)
{
  if (section->mmapped_contents)
    unmap_section (section);
}

// Output section headers: one header per library section, the headers of
// the relocation sections, the tables the writer makes itself (.symtab, its
// extended-index table, .strtab, .shstrtab), the index of every header and
// the sh_link/sh_info fields that name other headers, and the contents of
// section-group sections.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace oxel_elf_local;

namespace
{
// Stands for "no entry in the section-name table". It is the value tested for after each insertion
// to detect failure.
constexpr size_t no_index = (size_t) -1;

// A deferred name has no entry in the table yet, so its marker must not be taken for a real index.
size_t
name_index (uint32_t sh_name)
{
  return sh_name == deferred_name ? no_index : sh_name;
}

// The section of FILE that stands for S: S itself when FILE owns it, else
// its output section.
asection *
section_in (oxel *file, asection *s)
{
  // A section of another file yields its output section, which may be null, so callers have to
  // test the result.
  if (s == nullptr)
    return nullptr;
  return s->owner == file ? s : s->output_section;
}

// A new relocation header for SECTION, REL or RELA, named after it in the
// section-name table (or left for the writer to name).
bool
make_reloc_header (oxel *file, asection *section, oxel_elf_section_reloc_data *slot, bool rela, bool defer_name)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  // A slot gets one header only. If it is already filled the existing header stays and the call
  // still counts as a success.
  if (slot->header != nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return true;
    }
  auto *h = static_cast<Elf_Internal_Shdr *> (oxel_arena_zalloc (file, sizeof (Elf_Internal_Shdr)));
  if (h == nullptr)
    return false;
  h->sh_type = rela ? SHT_RELA : SHT_REL;
  h->sh_entsize = rela ? bed->s->rela_bytes : bed->s->rel_bytes;
  // The alignment is stored as a power of two in the backend record: a log2 of 3 gives 8.
  h->sh_addralign = (uint64_t) 1 << bed->s->file_align_log2;
  if (defer_name)
    h->sh_name = deferred_name;
  else
    {
      const char *prefix = rela ? ".rela" : ".rel";
      // The extra 1 is for the terminating null. ".rela" and ".text" need 5 + 5 + 1 = 11 bytes.
      size_t length = strlen (prefix) + strlen (section->name) + 1;
      auto *name = static_cast<char *> (oxel_heap_alloc (length));
      if (name == nullptr)
        return false;
      strcpy (name, prefix);
      strcat (name, section->name);
      // The joined name is a temporary that is freed on the next line, so the string table must
      // not go on using this pointer. Section names, which live on, are inserted with false
      // instead.
      size_t index = _oxel_elf_strtab_insert (output_of (file)->shstrtab, name, true);
      free (name);
      if (index == no_index)
        return false;
      h->sh_name = (uint32_t) index;
    }
  // The slot is filled last, so a failure above leaves it empty.
  slot->header = h;
  return true;
}

// Gives the entry size that goes with the header's type, so the type must be settled before the
// call. For the version sections it also fills in sh_info, the number of version records, as a
// side effect. Types it does not know keep the entry size already in the header.
uint32_t
entry_size_for (const elf_backend_data *bed, oxel *file, Elf_Internal_Shdr *h)
{
  const elf_class_layout *s = bed->s;
  elf_object_data *od = oxel_elf_object_data (file);
  switch (h->sh_type)
    {
    case SHT_RELA:
      return elf_has_feature (bed, ELF_FEATURE_RELA_SECTIONS_ALLOWED) ? s->rela_bytes : (uint32_t) h->sh_entsize;
    case SHT_REL:
      return elf_has_feature (bed, ELF_FEATURE_REL_SECTIONS_ALLOWED) ? s->rel_bytes : (uint32_t) h->sh_entsize;
    case SHT_HASH:
      return s->hash_entry_bytes;
    case SHT_DYNAMIC:
      return s->dyn_bytes;
    case SHT_DYNSYM:
      return s->symbol_bytes;
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
      return s->address_bits / 8;
    // A group section is an array of 4-byte words in both ELF classes: one flag word, then section
    // indices.
    case SHT_GROUP:
      return 4;
    case SHT_GNU_HASH:
      // The 64-bit form of this table mixes 8-byte and 4-byte fields, so it has no single entry
      // size and 0 says so.
      return s->elf_class == ELFCLASS64 ? 0 : 4;
    // A count that is already set is kept and only checked against the file's own count. Both
    // version types return 0 because their records vary in length.
    case SHT_GNU_verdef:
      if (h->sh_info == 0)
        h->sh_info = od->verdef_count;
      else
        OXEL_ASSERT (od->verdef_count == 0 || h->sh_info == od->verdef_count);
      return 0;
    case SHT_GNU_verneed:
      if (h->sh_info == 0)
        h->sh_info = od->verref_count;
      else
        OXEL_ASSERT (od->verref_count == 0 || h->sh_info == od->verref_count);
      return 0;
    case SHT_GNU_versym:
      return 2;
    default:
      return (uint32_t) h->sh_entsize;
    }
}

// Returns 0, the index of the null header, when there is no such section, so the result can go
// straight into sh_link as "no link". The answer is only useful once indices have been handed out.
unsigned
index_of_named (oxel *file, const char *name)
{
  asection *s = oxel_lookup_section (file, name);
  if (s == nullptr)
    return 0;
  return oxel_elf_section_data (s)->this_idx;
}
}

// A section that takes up memory but has nothing to load and no contents, such as .bss, occupies
// no file space and becomes NOBITS. One with none of these flags is still PROGBITS.
uint32_t
oxel_elf_section_type_for_flags (flagword flags)
{
  if ((flags & (LOAD | CONTENTS)) == 0 && (flags & (ALLOC | IS_COMMON)) != 0)
    return SHT_NOBITS;
  return SHT_PROGBITS;
}

// For callers that expect a section to have relocations of one form only. Having both is asserted
// against, and the result is null when there are none.
Elf_Internal_Shdr *
_oxel_elf_sole_reloc_header (asection *section)
{
  elf_section_data *d = oxel_elf_section_data (section);
  if (d->rel.header != nullptr)
    {
      OXEL_ASSERT (d->rela.header == nullptr);
      return d->rel.header;
    }
  return d->rela.header;
}

asection *
_oxel_elf_reloc_section_target (oxel *file, const char *name)
{
  if (elf_has_feature (get_elf_backend_data (file), ELF_FEATURE_SEPARATE_GOT_PLT) && strcmp (name, ".plt") == 0)
    {
      if (asection *s = oxel_lookup_section (file, ".got.plt"))
        return s;
      return oxel_lookup_section (file, ".got");
    }
  return oxel_lookup_section (file, name);
}

// Works only after numbering. Index 0 belongs to the null header and so marks a section that has
// not been numbered, which gives SHN_BAD just as a section with no counterpart in this file does.
unsigned
_oxel_elf_output_section_index (oxel *file, asection *section)
{
  asection *s = section_in (file, section);
  if (s == nullptr || s->owner != file)
    return SHN_BAD;
  elf_section_data *d = oxel_elf_section_data (s);
  if (d == nullptr || d->this_idx == 0)
    return SHN_BAD;
  return d->this_idx;
}

// Fills a section's header from its library flags, before any index or file offset is known; links
// to other headers are set during numbering. It is called with a shared state, and once failed is
// set there the remaining sections are skipped. Relocation headers are made here too, since
// numbering gives an index only to those that exist.
void
_oxel_elf_prepare_section_header (oxel *file, asection *s, void *data)
{
  auto *state = static_cast<elf_header_prep_state *> (data);
  if (state->failed)
    return;
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_output_data *out = output_of (file);
  elf_section_data *d = oxel_elf_section_data (s);
  if (d == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      state->failed = true;
      return;
    }
  Elf_Internal_Shdr *h = &d->this_hdr;

  // Names of debugging sections that may be compressed wait until the
  // writer knows whether they become .zdebug names.
  const char *name = s->name;
  // The characters tested match names of the form ".debug_info", with 'd' at position 1 and '_' at
  // position 6; the length test comes first so that both positions exist. Names wait only when
  // there is link information and the output is to be compressed.
  bool defer_name = state->info != nullptr && (file->flags & OXEL_COMPRESS) != 0 && (s->flags & DEBUGGING) != 0
                    && strlen (name) >= 7 && name[1] == 'd' && name[6] == '_';
  if (defer_name)
    h->sh_name = deferred_name;
  else
    {
      size_t index = _oxel_elf_strtab_insert (out->shstrtab, name, false);
      if (index == no_index)
        {
          state->failed = true;
          return;
        }
      h->sh_name = (uint32_t) index;
    }

  // Addresses in the library count in the target's units, while ELF headers hold octets, hence the
  // multiplication. A section that is not allocated gets address 0 unless an address was set for
  // it explicitly.
  if ((s->flags & ALLOC) != 0 || s->user_set_vma)
    h->sh_addr = s->vma * oxel_octets_per_unit (file, s);
  else
    h->sh_addr = 0;
  h->sh_offset = 0;
  h->sh_size = s->size;
  h->sh_link = 0;

  // Checked before the shift below, which would be undefined for a power of 64 or more.
  if (s->align_log2 >= 63)
    {
      _oxel_report_error ("%pB: error: alignment power %d of section `%pA' is too big", file, (int) s->align_log2,
                          s);
      state->failed = true;
      return;
    }
  // ELF wants the address to be a multiple of sh_addralign, so the alignment is lowered where the
  // address does not meet it. At power 4, address 0x1000 gives 0x1010 and an alignment of 16, but
  // 0x1004 gives 0x1014 and only 4.
  h->sh_addralign = lowest_set_bit (h->sh_addr | ((uint64_t) 1 << s->align_log2));
  h->section = s;
  h->contents = nullptr;

  // A type set explicitly on the section wins over the one derived from its flags. A type already
  // in the header is kept in turn, except that an allocated NOBITS section which now has contents
  // must become PROGBITS or its bytes would not be stored.
  uint32_t wanted;
  if (d->section_type != 0)
    wanted = d->section_type;
  else if ((s->flags & GROUP) != 0)
    wanted = SHT_GROUP;
  else
    wanted = oxel_elf_section_type_for_flags (s->flags);
  if (h->sh_type == SHT_NULL)
    h->sh_type = wanted;
  else if (h->sh_type == SHT_NOBITS && wanted == SHT_PROGBITS && (s->flags & ALLOC) != 0)
    {
      _oxel_report_error ("warning: section `%pA' type changed to PROGBITS", s);
      h->sh_type = SHT_PROGBITS;
    }

  // Has to follow the choice of type, which decides the size, and to precede the MERGE and STRINGS
  // cases, which replace it with the section's own entry size.
  h->sh_entsize = entry_size_for (bed, file, h);

  if ((s->flags & ALLOC) != 0)
    h->sh_flags |= SHF_ALLOC;
  if ((s->flags & READONLY) == 0)
    h->sh_flags |= SHF_WRITE;
  if ((s->flags & CODE) != 0)
    h->sh_flags |= SHF_EXECINSTR;
  if ((s->flags & MERGE) != 0)
    {
      h->sh_flags |= SHF_MERGE;
      h->sh_entsize = s->entry_size;
    }
  if ((s->flags & STRINGS) != 0)
    {
      h->sh_flags |= SHF_STRINGS;
      h->sh_entsize = s->entry_size;
    }
  // Marks the members of a group. The group section itself also may carry the name but is not a
  // member.
  if ((s->flags & GROUP) == 0 && d->group_name != nullptr)
    h->sh_flags |= SHF_GROUP;
  if ((s->flags & THREAD_LOCAL) != 0)
    {
      h->sh_flags |= SHF_TLS;
      // A linker-made .tbss learns its size from what was placed in it.
      if (s->size == 0 && (s->flags & CONTENTS) == 0 && file->link_output && s->last_link_order != nullptr)
        {
          // The end of the last piece placed gives the size: an offset of 0x10 and a size of 8
          // make 0x18. The section holds no bytes in the file, so a non-zero size also makes it
          // NOBITS.
          oxel_link_order *o = s->last_link_order;
          h->sh_size = o->offset + o->size;
          if (h->sh_size != 0)
            h->sh_type = SHT_NOBITS;
        }
    }
  // Both flags are masked together so that EXCLUDE counts only when GROUP is not set.
  if ((s->flags & (EXCLUDE | GROUP)) == EXCLUDE)
    h->sh_flags |= SHF_EXCLUDE;

  if ((s->flags & RELOC) != 0)
    {
      // Only one of the two slots is filled, according to the form chosen for this section. The
      // deferral of the name is passed on, because the relocation section's name is built from the
      // section's own.
      bool ok = d->use_rela ? make_reloc_header (file, s, &d->rela, true, defer_name)
                            : make_reloc_header (file, s, &d->rel, false, defer_name);
      if (!ok)
        {
          state->failed = true;
          return;
        }
    }

  if (bed->prepare_section_header != nullptr)
    {
      // The backend may change the type. A section that was NOBITS and has a size is set back
      // afterwards, since otherwise file space would be laid out for bytes it does not have.
      bool was_nobits = h->sh_type == SHT_NOBITS;
      if (!bed->prepare_section_header (file, h, s))
        state->failed = true;
      if (was_nobits && s->size != 0)
        h->sh_type = SHT_NOBITS;
    }
}

// Symbols always call for a table. Without any, a relocatable file with relocations that is not
// being made by a link still needs one, because its relocation headers must name a symbol table.
// The answer depends on HAS_RELOC, so number_sections brings that flag up to date before asking.
bool
_oxel_elf_wants_symbol_table (oxel *file, oxel_link_info *info)
{
  if (file->symbol_count != 0)
    return true;
  return info == nullptr && (file->flags & (EXEC_P | DYNAMIC)) == 0 && (file->flags & HAS_RELOC) != 0;
}

bool
_oxel_elf_number_sections (oxel *file, oxel_link_info *info)
{
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  elf_string_table_builder *names = out->shstrtab;

  // Names of sections that vanished since their headers were prepared are
  // not laid out.
  _oxel_elf_strtab_clear_refs (names);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      elf_section_data *d = oxel_elf_section_data (s);
      _oxel_elf_strtab_take_ref (names, name_index (d->this_hdr.sh_name));
      if (d->rel.header != nullptr)
        _oxel_elf_strtab_take_ref (names, name_index (d->rel.header->sh_name));
      if (d->rela.header != nullptr)
        _oxel_elf_strtab_take_ref (names, name_index (d->rela.header->sh_name));
    }

  // Index 0 is reserved for the null header. Groups come first because ELF requires a group's
  // header to precede those of its members.
  unsigned index = 1;
  uint64_t reloc_count = 0;
  for (asection *s = file->sections, *next; s != nullptr; s = next)
    {
      next = s->next;
      elf_section_data *d = oxel_elf_section_data (s);
      reloc_count += s->relocation_count;
      if (d->this_hdr.sh_type != SHT_GROUP)
        continue;
      // Groups made by the linker for its own use do not reach the output. They leave the list
      // here and so are not seen by any of the loops below.
      if ((s->flags & LINKER_CREATED) != 0)
        {
          _oxel_elf_unlink_section (file, s);
          continue;
        }
      d->this_idx = index++;
      s->target_index = (int) d->this_idx;
    }
  if (reloc_count != 0)
    file->flags |= HAS_RELOC;
  else
    file->flags &= ~HAS_RELOC;

  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      elf_section_data *d = oxel_elf_section_data (s);
      if (d->this_hdr.sh_type != SHT_GROUP)
        {
          d->this_idx = index++;
          s->target_index = (int) d->this_idx;
        }
      // An absent header is recorded as index 0. Group sections got their own index above, so for
      // them only relocation headers are counted here.
      d->rel.header_index = d->rel.header != nullptr ? index++ : 0;
      d->rela.header_index = d->rela.header != nullptr ? index++ : 0;
    }

  bool need_symtab = _oxel_elf_wants_symbol_table (file, info);
  // Both are reset so that 0 means "no symbol table" in the links set below, even if the file was
  // numbered before.
  od->symtab_index = 0;
  out->strtab_index = 0;
  if (need_symtab)
    {
      od->symtab_index = index++;
      _oxel_elf_strtab_take_ref (names, name_index (od->symtab_header.sh_name));
      // Section indices from 0xff00 up are reserved, and symbols can then no longer name their
      // section in 16 bits. If index is 0xfefe here, .strtab takes 0xfefe and .shstrtab 0xfeff,
      // the last ordinary index. One more section would push .shstrtab to 0xff00, so from 0xfeff
      // on the extended-index table is added.
      if (index >= 0xfeff)
        {
          if (od->shndx_sections != nullptr)
            _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          else
            {
              auto *entry = static_cast<elf_shndx_list_entry *> (oxel_arena_zalloc (file, sizeof (elf_shndx_list_entry)));
              if (entry == nullptr)
                return false;
              size_t name = _oxel_elf_strtab_insert (names, ".symtab_shndx", false);
              if (name == no_index)
                return false;
              entry->header.sh_name = (uint32_t) name;
              od->shndx_sections = entry;
            }
          od->shndx_sections->index = index++;
        }
      out->strtab_index = index++;
      _oxel_elf_strtab_take_ref (names, name_index (od->strtab_header.sh_name));
    }
  unsigned shstrtab_index = index++;
  _oxel_elf_strtab_take_ref (names, name_index (od->shstrtab_header.sh_name));

  // One more than the last index handed out, so it includes the null header and is the length of
  // the header array.
  unsigned count = index;
  if (count >= 0xffffff00u)
    {
      _oxel_report_error ("%pB: too many sections: %u", file, count);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  od->file_header.e_shstrndx = shstrtab_index;
  od->file_header.e_shnum = count;
  od->section_count = count;

  // Zeroed memory serves both allocations: the first header must be all zeros apart from what the
  // writer may put there, and the array starts with null pointers. It is published in the object
  // data only when both succeeded.
  auto **headers = static_cast<Elf_Internal_Shdr **> (oxel_arena_zalloc (file, (oxel_size_type) count
                                                                                    * sizeof (Elf_Internal_Shdr *)));
  auto *null_header = static_cast<Elf_Internal_Shdr *> (oxel_arena_zalloc (file, sizeof (Elf_Internal_Shdr)));
  if (headers == nullptr || null_header == nullptr)
    return false;
  od->section_headers = headers;
  headers[0] = null_header;
  headers[shstrtab_index] = &od->shstrtab_header;
  if (need_symtab)
    {
      headers[od->symtab_index] = &od->symtab_header;
      if (od->shndx_sections != nullptr)
        {
          headers[od->shndx_sections->index] = &od->shndx_sections->header;
          od->shndx_sections->header.sh_link = od->symtab_index;
        }
      headers[out->strtab_index] = &od->strtab_header;
      od->symtab_header.sh_link = out->strtab_index;
    }

  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      elf_section_data *d = oxel_elf_section_data (s);
      headers[d->this_idx] = &d->this_hdr;
      // Every relocation header points to the symbol table through sh_link and to the section it
      // applies to through sh_info. SHF_INFO_LINK tells other tools that sh_info holds a section
      // index, so that they renumber it when they move sections.
      for (oxel_elf_section_reloc_data *r : {&d->rel, &d->rela})
        if (r->header != nullptr)
          {
            headers[r->header_index] = r->header;
            r->header->sh_link = od->symtab_index;
            r->header->sh_info = d->this_idx;
            r->header->sh_flags |= SHF_INFO_LINK;
          }
    }

  // A second walk, because a section may link to one that comes later in the list; by now all of
  // them have their index.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      elf_section_data *d = oxel_elf_section_data (s);
      Elf_Internal_Shdr *h = &d->this_hdr;

      if ((h->sh_flags & SHF_LINK_ORDER) != 0 && d->linked_to != nullptr)
        {
          // The linked section may belong to an input file. Then its output section is what the
          // header must name, and a section that was discarded or has no output section is an
          // error rather than a link to nothing.
          asection *to = d->linked_to;
          if (to->owner != file && section_discarded (to))
            {
              _oxel_report_error ("%pB: sh_link of section `%pA' points to discarded section `%pA' of `%pB'", file,
                                  s, to, to->owner);
              // Only a link keeps another copy of a discarded group member,
              // and links resolve those before they get here.
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          asection *target = section_in (file, to);
          if (target == nullptr)
            {
              _oxel_report_error ("%pB: sh_link of section `%pA' points to removed section `%pA' of `%pB'", file, s,
                                  to, to->owner);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          unsigned link = _oxel_elf_output_section_index (file, target);
          if (link != SHN_BAD)
            h->sh_link = link;
        }

      switch (h->sh_type)
        {
        case SHT_STRTAB:
          {
            // A string section named after a .stab section is tied to it: ".stabstr" loses its
            // last 3 characters to give ".stab", whose header then links back here. The test for
            // more than 5 characters keeps a section called just ".stab" out.
            size_t length = strlen (s->name);
            if (strncmp (s->name, ".stab", 5) == 0 && length > 5 && strcmp (s->name + length - 3, "str") == 0)
              {
                std::string base (s->name, length - 3);
                if (asection *stab = oxel_lookup_section (file, base.c_str ()))
                  {
                    Elf_Internal_Shdr *sh = &oxel_elf_section_data (stab)->this_hdr;
                    sh->sh_link = d->this_idx;
                    sh->sh_entsize = 12;
                  }
              }
          }
          break;
        case SHT_REL:
        case SHT_RELA:
          // These are relocation sections that exist as library sections of their own, not the
          // headers made for a section above. An allocated one is used at run time and refers to
          // dynamic symbols, others to .symtab. A link that is already set stays.
          if (h->sh_link == 0)
            {
              if ((s->flags & ALLOC) != 0)
                h->sh_link = index_of_named (file, ".dynsym");
              else
                h->sh_link = od->symtab_index;
            }
          {
            const char *prefix = h->sh_type == SHT_RELA ? ".rela" : ".rel";
            size_t plen = strlen (prefix);
            // The rest of the name gives the section being relocated, so ".rela.text" leads to
            // ".text". The backend's own lookup is used when it has one. When nothing is found, as
            // for ".rela.dyn" where no ".dyn" section exists, sh_info is left alone.
            if (strncmp (s->name, prefix, plen) == 0)
              {
                const elf_backend_data *bed = get_elf_backend_data (file);
                asection *target = bed->reloc_target_section != nullptr
                                     ? bed->reloc_target_section (file, s->name + plen)
                                     : _oxel_elf_reloc_section_target (file, s->name + plen);
                if (target != nullptr)
                  {
                    h->sh_info = oxel_elf_section_data (target)->this_idx;
                    h->sh_flags |= SHF_INFO_LINK;
                  }
              }
          }
          break;
        case SHT_DYNAMIC:
        case SHT_DYNSYM:
        case SHT_GNU_verdef:
        case SHT_GNU_verneed:
          if (asection *str = oxel_lookup_section (file, ".dynstr"))
            h->sh_link = oxel_elf_section_data (str)->this_idx;
          break;
        case SHT_HASH:
        case SHT_GNU_HASH:
        case SHT_GNU_versym:
          if (asection *sym = oxel_lookup_section (file, ".dynsym"))
            h->sh_link = oxel_elf_section_data (sym)->this_idx;
          break;
        case SHT_GNU_LIBLIST:
          // An allocated library list is read at run time and takes its strings from .dynstr, any
          // other from .gnu.libstr.
          if (asection *str = oxel_lookup_section (file, (s->flags & ALLOC) != 0 ? ".dynstr" : ".gnu.libstr"))
            h->sh_link = oxel_elf_section_data (str)->this_idx;
          break;
        case SHT_GROUP:
          // The signature of a group, kept in sh_info, is a symbol index, and this names the table
          // it counts in.
          h->sh_link = od->symtab_index;
          break;
        default:
          break;
        }
    }
  return true;
}

// Writes a group's flag word and member indices. Numbering must have run, because the section and
// relocation header indices are copied from there, and so must the numbering of symbols, which
// leaves each symbol's index in user_data. Empty groups and those made by the linker are skipped.
void
_oxel_elf_fill_group_section (oxel *file, asection *g, void *data)
{
  bool *failed = static_cast<bool *> (data);
  if (*failed || (g->flags & (GROUP | LINKER_CREATED)) != GROUP || g->size == 0)
    return;
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  elf_section_data *d = oxel_elf_section_data (g);
  Elf_Internal_Shdr *h = &d->this_hdr;

  // A zero sh_info means that no signature was chosen yet. The group's own symbol is used if it
  // has an output index; otherwise the symbol of the group section stands in, found by the
  // section's position in the file and checked against the size of that array.
  if (h->sh_info == 0)
    {
      unsigned signature = 0;
      if (d->group_symbol != nullptr)
        signature = (unsigned) (uintptr_t) d->group_symbol->user_data;
      if (signature == 0)
        {
          unsigned idx = (unsigned) g->index;
          asymbol *section_symbol = idx < out->section_symbol_count ? out->section_symbols[idx] : nullptr;
          if (section_symbol == nullptr)
            {
              *failed = true;
              return;
            }
          signature = (unsigned) (uintptr_t) section_symbol->user_data;
        }
      h->sh_info = signature;
    }
  else if (h->sh_info == (uint32_t) -2)
    {
      // Set by the linker for a global signature symbol; the linker's hash
      // entries are what give the output index.
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      *failed = true;
      return;
    }

  // Contents already present mean that the members in the list are this file's own sections.
  // Without contents the list holds input sections, and the index to be written is that of each
  // one's output section.
  bool assembled = g->contents != nullptr;
  if (!assembled)
    {
      auto *buffer = static_cast<oxel_byte *> (oxel_arena_zalloc (file, g->size));
      if (buffer == nullptr)
        {
          *failed = true;
          return;
        }
      g->contents = buffer;
    }
  h->contents = g->contents;
  oxel_byte *base = g->contents;
  oxel_byte *loc = base + g->size;

  // Fills the section from its end towards the start and refuses to touch the first 4 bytes, which
  // are kept for the flag word. A 12-byte group has room for two indices, at offsets 8 and 4; a
  // third call returns false.
  auto put = [&] (unsigned value) {
    if (loc - base <= 4)
      return false;
    loc -= 4;
    oxel_put_h32 (file, value, loc);
    return true;
  };

  asection *first = d->next_in_group;
  asection *member = first;
  bool room = true;
  while (member != nullptr && room)
    {
      asection *counted = assembled ? member : member->output_section;
      // Members that were dropped or went to another file have no index here and are passed over,
      // which can leave unused words at the front.
      if (counted != nullptr && counted != &oxel_abs_section && counted->owner == file)
        {
          elf_section_data *cd = oxel_elf_section_data (counted);
          elf_section_data *md = oxel_elf_section_data (member);
          // The relocation section of a member belongs to the group too. When the members are
          // input sections, it joins only if the input's relocation section was already part of
          // the group.
          if (cd->rel.header != nullptr
              && (assembled || (md->rel.header != nullptr && (md->rel.header->sh_flags & SHF_GROUP) != 0)))
            {
              cd->rel.header->sh_flags |= SHF_GROUP;
              room = put (cd->rel.header_index);
            }
          if (room && cd->rela.header != nullptr
              && (assembled || (md->rela.header != nullptr && (md->rela.header->sh_flags & SHF_GROUP) != 0)))
            {
              cd->rela.header->sh_flags |= SHF_GROUP;
              room = put (cd->rela.header_index);
            }
          // Written after its relocation sections, the member's own index lands before them
          // because filling runs backwards: section 2 with relocations in 3 reads as 2, 3 in the
          // file.
          if (room)
            room = put (cd->this_idx);
        }
      // The member list is normally a ring, so the walk ends on coming back to the first one; a
      // list that ends in null stops it as well.
      member = oxel_elf_section_data (member)->next_in_group;
      if (member == first)
        break;
    }

  if (loc != base + 4)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      // Words that no member claimed are cleared, so that they do not hold leftover indices.
      if (loc > base + 4)
        memset (base + 4, 0, (size_t) (loc - (base + 4)));
    }
  // The first word tells whether the group is a COMDAT one, of which a linker keeps a single copy
  // per signature.
  oxel_put_h32 (file, (g->flags & LINK_ONCE) != 0 ? GRP_COMDAT : 0, base);
}

// Takes a section off the file's doubly linked list, moving the list's head or tail when the
// section was at an end. The section keeps its own next and prev pointers and its storage; only
// its neighbours and the file's count change, and the other sections' index fields are not
// adjusted.
void
_oxel_elf_unlink_section (oxel *file, asection *s)
{
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    file->sections = s->next;
  if (s->next != nullptr)
    s->next->prev = s->prev;
  else
    file->last_section = s->prev;
  file->section_count--;
}

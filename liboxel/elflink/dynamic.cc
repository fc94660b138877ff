// The linker-made dynamic sections of an ELF link and the .dynamic tag
// buffer. One regular input, the dynamic owner, holds every section the
// linker makes (.interp, the version sections, .dynsym, .dynstr, .dynamic,
// the hash sections, PLT, GOT and copy areas), so that the output's section
// machinery places them like any input section. .dynamic grows one entry per
// appended tag; its values are placeholders until the layout is final.
#include "elflink/dynamic.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "oxel-internal.h"

namespace
{
// The mark is read from the first section alone; a file without sections is not symbol-only.
bool
is_just_symbols (const oxel *file)
{
  return file->sections != nullptr && file->sections->info_kind == SEC_INFO_JUST_SYMBOLS;
}

// A linker-made section of the dynamic owner with FLAGS and 2^ALIGN.
asection *
make_owner_section (oxel *owner, const char *name, flagword flags, unsigned align)
{
  asection *s = oxel_add_section_with_flags (owner, name, flags);
  if (s == nullptr)
    return nullptr;
  // Users of align_log2 shift a 64-bit one by it, so larger powers are refused with an error.
  if (align > 62)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  s->align_log2 = align;
  return s;
}

// The entry size is kept both in the generic section and in its ELF header, and the two must
// agree.
void
set_entry_size (asection *s, unsigned size)
{
  s->entry_size = size;
  if (elf_section_data *d = oxel_elf_section_data (s))
    d->this_hdr.sh_entsize = size;
}
}

// The first successful choice is final: later calls return the same owner whatever FILE they pass.
// The dynamic string table is made here too, so code that has got an owner can add strings at
// once. Null means failure.
oxel *
elf_choose_dynamic_owner (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return nullptr;
  if (table->dynamic_owner == nullptr)
    {
      oxel *owner = file;
      // A shared or IR input keeps the role only when no regular input can
      // take it.
      if (owner == nullptr || elf_input_is_shared (owner) || elf_input_is_ir (owner))
        {
          // A fitting input is a regular ELF file of the same target as the link's table, not made
          // by the linker and not symbol-only. The first in link order is taken.
          for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
            if (!elf_input_is_shared (in) && !elf_input_is_ir (in) && (in->flags & OXEL_LINKER_CREATED) == 0
                && in->vector->flavour == OXEL_FLAVOUR_ELF && in->format_data != nullptr
                && elf_object_target_id (oxel_elf_object_data (in)) == table->target_id && !is_just_symbols (in))
              {
                owner = in;
                break;
              }
        }
      // Reached with null only when the caller gave no file and the search found none; a shared or
      // IR file passed in is kept as the fallback.
      if (owner == nullptr)
        {
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return nullptr;
        }
      table->dynamic_owner = owner;
    }
  // Tested apart from the owner, so a call after a failed creation tries again although the owner
  // is already set.
  if (table->dynamic_strings == nullptr)
    {
      table->dynamic_strings = _oxel_elf_strtab_create ();
      if (table->dynamic_strings == nullptr)
        return nullptr;
    }
  return table->dynamic_owner;
}

// Gives null, without choosing an owner, when none has been chosen yet.
asection *
elf_owner_section (oxel_link_info *info, const char *name)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || table->dynamic_owner == nullptr)
    return nullptr;
  return oxel_lookup_linker_created_section (table->dynamic_owner, name);
}

// Defines NAME at offset 0 of SECTION as a hidden, linker-defined data object. The lookup does not
// create an entry; if there is one, it is reset and reused, so references already bound to it see
// the new definition.
elf_link_hash_entry *
_oxel_elf_define_table_symbol (oxel *file, oxel_link_info *info, asection *section, const char *name)
{
  oxel_link_hash_entry *found = oxel_link_hash_lookup (info->link_table, name, false, false, false);
  if (found != nullptr)
    {
      // Forget what the inputs said of the name: the linker defines it.
      found->kind = LINK_SYM_NEW;
      elf_entry (found)->def_by_shared = 0;
    }
  // An in-out argument: an existing entry is handed in to be filled, and null asks for a new one,
  // which comes back in its place.
  oxel_link_hash_entry *made = found;
  if (!_oxel_generic_link_add_one_symbol (info, file, name, SYMBOL_GLOBAL, section, 0, nullptr, false, false,
                                          &made))
    return nullptr;
  elf_link_hash_entry *h = elf_entry (made);
  h->def_by_object = 1;
  h->from_non_elf = 0;
  h->base.linker_def = 1;
  h->type = STT_OBJECT;
  // Visibility is held in the low two bits, and the others are preserved: protected, 3, becomes
  // hidden, 2. Internal is stricter than hidden and must not be loosened.
  if (elf_st_visibility (h->other) != STV_INTERNAL)
    h->other = (uint8_t) ((h->other & ~3u) | STV_HIDDEN);
  get_elf_backend_data (info->output_file)->make_symbol_local (info, h, true);
  return h;
}

// May be called more than once: a recorded got_section means the work is done. Callers use it
// alone when they need just a GOT, and the PLT builder below calls it as part of its own work.
bool
_oxel_elf_build_got_sections (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  if (table->got_section != nullptr)
    return true;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  flagword flags = record->dynamic_section_flags;
  unsigned align = record->s->file_align_log2;
  bool rela = elf_has_feature (record, ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA);

  asection *s = make_owner_section (file, rela ? ".rela.got" : ".rel.got", flags | READONLY, align);
  if (s == nullptr)
    return false;
  table->relgot_section = s;
  s = make_owner_section (file, ".got", flags, align);
  if (s == nullptr)
    return false;
  table->got_section = s;
  // Follows the section that will carry the header and the table symbol: .got.plt if the backend
  // wants it apart, else .got. The symbol has value 0, so it lands on the header itself.
  asection *last = s;
  if (elf_has_feature (record, ELF_FEATURE_SEPARATE_GOT_PLT))
    {
      s = make_owner_section (file, ".got.plt", flags, align);
      if (s == nullptr)
        return false;
      table->gotplt_section = s;
      last = s;
    }
  // The GOT header lies at the start of the last one made.
  last->size += record->got_header_size;
  if (elf_has_feature (record, ELF_FEATURE_DEFINES_GOT_SYMBOL))
    {
      table->got_symbol = _oxel_elf_define_table_symbol (file, info, last, "_GLOBAL_OFFSET_TABLE_");
      if (table->got_symbol == nullptr)
        return false;
    }
  return true;
}

// Makes the sections a dynamic link needs, all in the dynamic owner, and records those the linker
// uses often in the table. A second call returns true at once.
bool
_oxel_elf_build_dynamic_sections (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  if (table->dynamic_sections_made)
    return true;
  oxel *owner = elf_choose_dynamic_owner (file, info);
  if (owner == nullptr)
    return false;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  flagword flags = record->dynamic_section_flags;
  unsigned align = record->s->file_align_log2;

  // Only executables name a program interpreter. The path is plain bytes, hence the alignment of
  // 2^0.
  if (oxel_output_is_executable (info) && !info->no_interpreter
      && make_owner_section (owner, ".interp", flags | READONLY, 0) == nullptr)
    return false;

  // Removed later when no version is defined or needed.
  if (make_owner_section (owner, ".gnu.version_d", flags | READONLY, align) == nullptr)
    return false;
  // The version table has one 16-bit value per dynamic symbol, which gives the alignment 2^1 and
  // the entry size 2.
  asection *versym = make_owner_section (owner, ".gnu.version", flags | READONLY, 1);
  if (versym == nullptr)
    return false;
  set_entry_size (versym, 2);
  if (make_owner_section (owner, ".gnu.version_r", flags | READONLY, align) == nullptr)
    return false;

  asection *s = make_owner_section (owner, ".dynsym", flags | READONLY, align);
  if (s == nullptr)
    return false;
  set_entry_size (s, record->s->symbol_bytes);
  table->dynsym_section = s;
  if (make_owner_section (owner, ".dynstr", flags | READONLY, 0) == nullptr)
    return false;
  // READONLY is not added here as it is for the sections around it, because a dynamic loader may
  // write into .dynamic, as it does for DT_DEBUG.
  s = make_owner_section (owner, ".dynamic", flags, align);
  if (s == nullptr)
    return false;
  set_entry_size (s, record->s->dyn_bytes);
  table->dynamic_section = s;
  table->dynamic_symbol = _oxel_elf_define_table_symbol (owner, info, s, "_DYNAMIC");
  if (table->dynamic_symbol == nullptr)
    return false;

  if (info->emit_hash)
    {
      s = make_owner_section (owner, ".hash", flags | READONLY, align);
      if (s == nullptr)
        return false;
      set_entry_size (s, record->s->hash_entry_bytes);
    }
  if (info->emit_gnu_hash)
    {
      s = make_owner_section (owner, ".gnu.hash", flags | READONLY, align);
      if (s == nullptr)
        return false;
      // The 64-bit GNU hash table mixes 64-bit filter words with 32-bit buckets and chains, so no
      // single entry size fits and 0 is given. In the 32-bit class all its words are 4 bytes.
      set_entry_size (s, record->s->elf_class == ELFCLASS64 ? 0 : 4);
    }
  if (info->enable_dt_relr)
    {
      s = make_owner_section (owner, ".relr.dyn", flags | READONLY, align);
      if (s == nullptr)
        return false;
      table->relr_section = s;
    }

  // The backend hook is required: without one the whole call fails. It runs after the common
  // sections exist, so it can refer to them.
  if (record->make_dynamic_sections == nullptr || !record->make_dynamic_sections (owner, info))
    return false;
  // Set only at the very end, so that a run which failed part way does not pass for a finished
  // one.
  table->dynamic_sections_made = true;
  return true;
}

// Makes the PLT, its relocations, the GOT and the areas for copied variables in FILE, and records
// each in the table. Each choice depends on backend features, so a field such as dynrelro_section
// or relbss_section may stay null.
bool
_oxel_elf_build_dynamic_link_sections (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  flagword flags = record->dynamic_section_flags;
  unsigned align = record->s->file_align_log2;
  bool rela = elf_has_feature (record, ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA);

  // A PLT without contents takes no file space and is not loaded, so those flags are removed; the
  // ordinary one is code that must be loaded.
  flagword plt_flags = flags;
  if (elf_has_feature (record, ELF_FEATURE_PLT_WITHOUT_CONTENTS))
    plt_flags &= ~(CODE | LOAD | CONTENTS);
  else
    plt_flags |= ALLOC | CODE | LOAD;
  if (elf_has_feature (record, ELF_FEATURE_PLT_IS_READONLY))
    plt_flags |= READONLY;
  asection *s = make_owner_section (file, ".plt", plt_flags, elf_plt_align_log2 (record));
  if (s == nullptr)
    return false;
  table->plt_section = s;
  if (elf_has_feature (record, ELF_FEATURE_DEFINES_PLT_SYMBOL))
    {
      table->plt_symbol = _oxel_elf_define_table_symbol (file, info, s, "_PROCEDURE_LINKAGE_TABLE_");
      if (table->plt_symbol == nullptr)
        return false;
    }

  s = make_owner_section (file, rela ? ".rela.plt" : ".rel.plt", flags | READONLY, align);
  if (s == nullptr)
    return false;
  table->relplt_section = s;
  if (!_oxel_elf_build_got_sections (file, info))
    return false;

  if (elf_has_feature (record, ELF_FEATURE_COPIES_IN_DYNBSS))
    {
      // The copies start out uninitialised, and the copy relocations fill them at run time. The
      // section therefore takes ALLOC without CONTENTS, and its alignment starts at 2^0 and is
      // raised as symbols are placed in it.
      s = make_owner_section (file, ".dynbss", ALLOC | LINKER_CREATED, 0);
      if (s == nullptr)
        return false;
      table->dynbss_section = s;
      bool relro = elf_has_feature (record, ELF_FEATURE_READONLY_COPIES_IN_RELRO);
      if (relro)
        {
          s = make_owner_section (file, ".data.rel.ro", flags, 0);
          if (s == nullptr)
            return false;
          table->dynrelro_section = s;
        }
      // Copy relocations belong to executables, so a shared output gets the copy areas without the
      // relocation sections that would go with them.
      if (oxel_output_is_executable (info))
        {
          s = make_owner_section (file, rela ? ".rela.bss" : ".rel.bss", flags | READONLY, align);
          if (s == nullptr)
            return false;
          table->relbss_section = s;
          if (relro)
            {
              s = make_owner_section (file, rela ? ".rela.data.rel.ro" : ".rel.data.rel.ro", flags | READONLY,
                                      align);
              if (s == nullptr)
                return false;
              table->reldynrelro_section = s;
            }
        }
    }
  return true;
}

// Looks for the section holding the dynamic relocations of SECTION: for ".data" that is
// ".rela.data" or ".rel.data". A find is remembered on SECTION, so later calls skip the name
// search.
asection *
_oxel_elf_find_dynamic_reloc_section (oxel *file, asection *section, bool is_rela)
{
  elf_section_data *data = oxel_elf_section_data (section);
  if (data != nullptr && data->dynamic_relocs != nullptr)
    return data->dynamic_relocs;
  if (section->name == nullptr)
    return nullptr;
  std::string name = std::string (is_rela ? ".rela" : ".rel") + section->name;
  asection *found = oxel_lookup_section (file, name.c_str ());
  if (found != nullptr && data != nullptr)
    data->dynamic_relocs = found;
  return found;
}

// Returns the relocation section found by the function above, or makes one in OWNER and remembers
// it on SECTION, so that a repeated call for the same section does not make a second.
asection *
_oxel_elf_dynamic_reloc_section_of (asection *section, oxel *owner, unsigned align_log2, oxel *file, bool is_rela)
{
  asection *found = _oxel_elf_find_dynamic_reloc_section (file, section, is_rela);
  if (found != nullptr || section->name == nullptr)
    return found;
  if (align_log2 > 62)
    return nullptr;
  std::string name = std::string (is_rela ? ".rela" : ".rel") + section->name;
  flagword flags = READONLY | CONTENTS | IN_MEMORY | LINKER_CREATED;
  // Relocations are loaded only for a section that is itself in memory at run time; those for a
  // debug section, say, stay out of the image.
  if ((section->flags & ALLOC) != 0)
    flags |= ALLOC | LOAD;
  // The std::string is gone when this function returns, so the new section is given a copy of the
  // name in the owner's arena.
  char *copy = static_cast<char *> (oxel_arena_alloc (owner, name.size () + 1));
  if (copy == nullptr)
    return nullptr;
  memcpy (copy, name.c_str (), name.size () + 1);
  asection *s = oxel_add_section_with_flags (owner, copy, flags);
  if (s == nullptr)
    return nullptr;
  s->align_log2 = align_log2;
  oxel_elf_request_section_type (s, is_rela ? SHT_RELA : SHT_REL);
  if (elf_section_data *data = oxel_elf_section_data (section))
    data->dynamic_relocs = s;
  return s;
}

// Adds one entry at the end of .dynamic, encoded for the output's class. The section must exist
// already; a call before it is made is reported as an assertion and fails.
bool
_oxel_elf_append_dynamic_tag (oxel_link_info *info, int64_t tag, uint64_t value)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  asection *s = table->dynamic_section;
  if (s == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  const elf_class_layout *layout = get_elf_backend_data (info->output_file)->s;
  oxel_size_type size = s->size + layout->dyn_bytes;
  // The buffer grows by one entry per call. If realloc fails the old buffer remains valid, and
  // contents and size are still a matching pair because they are changed only afterwards.
  auto *grown = static_cast<oxel_byte *> (realloc (s->contents, size));
  if (grown == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  s->contents = grown;
  Elf_Internal_DynamicEntry entry {tag, value};
  layout->put_dyn (info->output_file, &entry, grown + s->size);
  s->size = size;
  // Remembers that a relocation table tag is present, whichever of the two forms the target uses.
  if (tag == DT_RELA || tag == DT_REL)
    table->has_dynamic_relocs = true;
  return true;
}

// Gives 0 when a DT_NEEDED entry was added, 1 when the library was listed already, and -1 on
// failure.
int
oxel_elf_record_needed_entry (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return -1;
  if (elf_choose_dynamic_owner (file, info) == nullptr)
    return -1;
  // A library that carries no name of its own is recorded under its file name.
  const char *name = oxel_elf_get_library_name (file);
  if (name == nullptr)
    name = file->filename;
  size_t index = _oxel_elf_strtab_insert (table->dynamic_strings, name, false);
  if (index == (size_t) -1)
    return -1;
  // More than one reference means the string was in the table before, but possibly for another
  // use, such as a symbol name. So .dynamic is searched for a DT_NEEDED with this very index
  // before the entry is called a duplicate.
  if (_oxel_elf_strtab_entry_refs (table->dynamic_strings, index) > 1 && table->dynamic_section != nullptr)
    {
      // The name is in .dynstr already: a library named twice needs one
      // DT_NEEDED.
      asection *s = table->dynamic_section;
      const elf_class_layout *layout = get_elf_backend_data (info->output_file)->s;
      for (oxel_size_type off = 0; off + layout->dyn_bytes <= s->size; off += layout->dyn_bytes)
        {
          Elf_Internal_DynamicEntry entry;
          layout->get_dyn (info->output_file, s->contents + off, &entry);
          if (entry.d_tag == DT_NEEDED && entry.d_val == index)
            {
              // Gives back the reference the insertion took, since no new entry will use the
              // string.
              _oxel_elf_strtab_drop_ref (table->dynamic_strings, index);
              return 1;
            }
        }
    }
  if (!_oxel_elf_build_dynamic_sections (file, info) || !_oxel_elf_append_dynamic_tag (info, DT_NEEDED, index))
    return -1;
  return 0;
}

// Returns the first input section with dynamic relocations for ENTRY that ends up in a read-only
// output section. The output's flags count, not the input's, as the script may have placed it
// among sections of another kind.
asection *
_oxel_elf_dynreloc_in_readonly_section (elf_link_hash_entry *entry)
{
  for (elf_dyn_reloc_count *p = entry->dynamic_relocs; p != nullptr; p = p->next)
    {
      asection *out = p->section != nullptr ? p->section->output_section : nullptr;
      if (out != nullptr && (out->flags & READONLY) != 0)
        return p->section;
    }
  return nullptr;
}

// A callback for a hash table walk: true goes on, false ends it. Setting DF_TEXTREL in the link's
// flags is how the caller learns that something was found.
bool
_oxel_elf_note_textrel (elf_link_hash_entry *entry, oxel_link_info *info)
{
  // An indirect entry only leads to another symbol, which is checked in its own right.
  if (entry->base.kind == LINK_SYM_INDIRECT)
    return true;
  asection *section = _oxel_elf_dynreloc_in_readonly_section (entry);
  if (section == nullptr)
    return true;
  info->flags |= DF_TEXTREL;
  if (info->hooks->report_map != nullptr)
    info->hooks->report_map (info, "%pB: dynamic relocation against `%pT' in read-only section `%pA'\n",
                             section->owner, entry->base.root.string, section);
  if (info->textrel_check != 0 && info->hooks->report_error != nullptr)
    info->hooks->report_error (info, "%P: %pB: warning: relocation against `%s' in read-only section `%pA'\n",
                               section->owner, entry->base.root.string, section);
  // One report is enough.
  return false;
}

// Reserves the tags that many targets share. Addresses and sizes go in as 0 because the layout is
// not yet known; the relocation entry sizes and the DT_PLTREL kind are already fixed and are
// stored now. Without dynamic sections there is nothing to add, which is a success.
bool
_oxel_elf_append_common_dynamic_tags (oxel *output, oxel_link_info *info, bool need_dynamic_relocs,
                                      const elf_entry_list *with_dynamic_relocs)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || !table->dynamic_sections_made)
    return true;
  const elf_backend_data *record = get_elf_backend_data (output);
  bool rela = elf_has_feature (record, ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA);
  auto add = [info] (int64_t tag, uint64_t value) { return _oxel_elf_append_dynamic_tag (info, tag, value); };

  if (oxel_output_is_executable (info) && !add (DT_DEBUG, 0))
    return false;
  if ((table->pltgot_tag_required || (table->plt_section != nullptr && table->plt_section->size != 0))
      && !add (DT_PLTGOT, 0))
    return false;
  // The three tags describe one table and are of use only together, so they are added as a set. A
  // target can force them even while the section is still empty.
  if ((table->jmprel_tags_required || (table->relplt_section != nullptr && table->relplt_section->size != 0))
      && (!add (DT_PLTRELSZ, 0) || !add (DT_PLTREL, rela ? DT_RELA : DT_REL) || !add (DT_JMPREL, 0)))
    return false;
  // Offset 0 stands for no TLS descriptor entry in the PLT.
  if (table->tlsdesc_plt_offset != 0 && (!add (DT_TLSDESC_PLT, 0) || !add (DT_TLSDESC_GOT, 0)))
    return false;
  if (need_dynamic_relocs)
    {
      if (rela ? (!add (DT_RELA, 0) || !add (DT_RELASZ, 0) || !add (DT_RELAENT, record->s->rela_bytes))
               : (!add (DT_REL, 0) || !add (DT_RELSZ, 0) || !add (DT_RELENT, record->s->rel_bytes)))
        return false;
      // If an earlier step already set DF_TEXTREL, the answer is known and the walk over the
      // symbols is saved. With a list of entries given, the walk goes through that list and not
      // the whole table.
      if ((info->flags & DF_TEXTREL) == 0)
        {
          struct walk
          {
            oxel_link_info *info;
          } state {info};
          auto note = [] (oxel_link_hash_entry *e, void *data) {
            return _oxel_elf_note_textrel (elf_entry (e), static_cast<walk *> (data)->info);
          };
          if (with_dynamic_relocs != nullptr)
            _oxel_elf_walk_listed_entries (info, with_dynamic_relocs, note, &state);
          else
            oxel_link_hash_walk (info->link_table, note, &state);
        }
      // Tested afresh because the walk just above may have set the flag.
      if ((info->flags & DF_TEXTREL) != 0)
        {
          if (table->has_ifunc_resolvers && info->hooks->report_error != nullptr)
            info->hooks->report_error (info,
                                       "%P: warning: Veltra indirect functions with DT_TEXTREL may result in a "
                                       "segfault at runtime; recompile with %s\n",
                                       info->output_kind == OXEL_OUTPUT_SHARED ? "-fPIC" : "-fPIE");
          if (!add (DT_TEXTREL, 0))
            return false;
        }
    }
  return true;
}

// Prepares the hash entry for a symbol that a linker script assigns, before its value is known.
// PROVIDE does not create an entry: a name nobody has mentioned needs no definition, and that
// counts as success. For a plain assignment a missing entry is an error.
bool
oxel_elf_note_script_assignment (oxel *output, oxel_link_info *info, const char *name, bool provide, bool hidden)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  oxel_link_hash_entry *found = oxel_link_hash_lookup (info->link_table, name, !provide, true, false);
  if (found == nullptr)
    return provide;
  elf_link_hash_entry *h = elf_entry (found);
  if (h->base.kind == LINK_SYM_WARNING)
    {
      h = elf_follow_links (info, h);
      if (h == nullptr)
        return false;
    }
  if (h->version_state == ELF_VERSION_UNKNOWN)
    {
      const char *at = strchr (name, '@');
      // "foo" has no version, "foo@@V1" is a default version, and "foo@V1" is a hidden one.
      h->version_state = at == nullptr ? ELF_VERSION_NONE : at[1] == '@' ? ELF_VERSION_DEFAULT : ELF_VERSION_HIDDEN;
    }
  // No ELF input has spoken for this symbol, so the dynamic list has not been applied to it yet;
  // that is done now, once.
  if (h->from_non_elf)
    {
      _oxel_elf_mark_by_dynamic_list (info, h, nullptr);
      h->from_non_elf = 0;
    }
  const elf_backend_data *record = get_elf_backend_data (output);
  switch (h->base.kind)
    {
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
    case LINK_SYM_COMMON:
    case LINK_SYM_NEW:
      break;
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      // The script is about to define the symbol, so it must not be reported as undefined. If it
      // is on the undefined list, the list is pruned; the tail is tested too, because the last
      // element has a null undefined_next.
      h->base.kind = LINK_SYM_NEW;
      if (h->base.undefined_next != nullptr || info->link_table->undefined_tail == &h->base)
        oxel_link_prune_undefined_list (info->link_table);
      break;
    case LINK_SYM_INDIRECT:
      {
        // The name led to another entry, as an unversioned name does to a versioned one from a
        // shared library. The link is turned round: the entry at the end now points to this one,
        // and what was gathered there for dynamic linking is copied over, so the script's
        // definition serves both names.
        elf_link_hash_entry *target = elf_follow_links (info, h);
        if (target == nullptr)
          return false;
        h->base.kind = LINK_SYM_UNDEFINED;
        if (target != h)
          {
            target->base.kind = LINK_SYM_INDIRECT;
            target->base.u.indirect.target = &h->base;
            record->copy_symbol_dyn_info (info, h, target);
          }
        break;
      }
    default:
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  // So far the definition came only from a shared library. A provided symbol is made undefined so
  // that the script's value takes hold, and the library's version definition is cleared because
  // the symbol no longer belongs to that library.
  if (h->def_by_shared && !h->def_by_object)
    {
      if (provide)
        h->base.kind = LINK_SYM_UNDEFINED;
      elf_entry_set_version_def (info, h, nullptr);
    }
  // Marked as reached, so that section garbage collection does not treat the symbol as unused.
  h->gc_mark = 1;
  h->def_by_object = 1;
  if (hidden)
    {
      if (elf_st_visibility (h->other) != STV_INTERNAL)
        h->other = (uint8_t) ((h->other & ~3u) | STV_HIDDEN);
      record->make_symbol_local (info, h, true);
    }
  // Hidden and internal symbols must not be visible outside the output, so one that already has a
  // place in the dynamic symbol table is made local.
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE && h->dynamic_index != -1
      && (elf_st_visibility (h->other) == STV_HIDDEN || elf_st_visibility (h->other) == STV_INTERNAL))
    elf_force_local (info, h);
  // Other modules can see the symbol if a shared library defines or refers to it, or if the output
  // is itself shared. It then needs a dynamic index, unless it was forced local.
  if ((h->def_by_shared || h->ref_by_shared || info->output_kind == OXEL_OUTPUT_SHARED) && !h->forced_local
      && h->dynamic_index == -1)
    {
      if (!oxel_elf_enter_dynamic_symbol (info, h))
        return false;
      if (h->is_weak_alias)
        {
          elf_link_hash_entry *strong = h->alias;
          // The aliases form a chain that is searched for the strong definition. The number of
          // table entries plus one bounds the search in case the chain never reaches one. The
          // strong symbol is entered too, so that both names can be bound to the same object at
          // run time.
          uint64_t limit = info->link_table->table.count + 1;
          while (strong != nullptr && strong != h && strong->is_weak_alias && limit-- > 0)
            strong = strong->alias;
          if (strong != nullptr && strong->dynamic_index == -1 && !oxel_elf_enter_dynamic_symbol (info, strong))
            return false;
        }
    }
  return true;
}

// Moves a variable defined in a shared library into COPY_SECTION, giving it a place at the end and
// making the entry point there. Later code must take the section and value from the entry, as the
// library's own are overwritten.
bool
_oxel_elf_place_copy_reloc_symbol (oxel_link_info *info, elf_link_hash_entry *entry, asection *copy_section)
{
  asection *home = entry->base.u.defined.section;
  unsigned power = home != nullptr ? home->align_log2 : 0;
  oxel_vma value = entry->base.u.defined.value;
  // The variable may need less alignment than its section has. With a section alignment of 2^4 and
  // value 0x1008, the low four bits are not zero, so power falls to 3, where the low three are:
  // the copy is aligned to 8 bytes.
  while (power > 0 && (value & (((oxel_vma) 1 << power) - 1)) != 0)
    power--;
  if (power > 62)
    return false;
  if (power > copy_section->align_log2)
    copy_section->align_log2 = power;
  oxel_vma mask = ((oxel_vma) 1 << power) - 1;
  // Rounds the end of the section up to the chosen alignment: a size of 0x14 with mask 7 becomes
  // 0x18, which is the symbol's new offset.
  copy_section->size = (copy_section->size + mask) & ~mask;
  entry->base.u.defined.section = copy_section;
  entry->base.u.defined.value = copy_section->size;
  copy_section->size += entry->size;

  if (entry->protected_in_shared)
    {
      // A positive setting allows the copy, zero does not, and a negative one leaves it to the
      // backend's default. The library itself may go on using its own protected variable, so the
      // two copies can drift apart; this is only a warning and the copy is still made.
      int8_t extern_ok = info->extern_protected_data;
      bool allowed = extern_ok > 0
                     || (extern_ok < 0
                         && elf_has_feature (get_elf_backend_data (info->output_file),
                                             ELF_FEATURE_PROTECTED_DATA_MAY_BE_EXTERNAL));
      if (!allowed && info->hooks->report_error != nullptr)
        info->hooks->report_error (info, "%P: copy reloc against protected `%pT' is dangerous\n",
                                   entry->base.root.string);
    }
  return true;
}

// Finds the first thread-local output section and records it, or null, in the table.
asection *
_oxel_elf_locate_tls_section (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  asection *first = nullptr;
  for (asection *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & THREAD_LOCAL) != 0)
      {
        first = s;
        break;
      }
  if (first != nullptr)
    {
      // The TLS segment begins at the first section, so that one takes the largest alignment of
      // the run. The scan stops at the first section that is not thread-local.
      unsigned align = first->align_log2;
      for (asection *s = first->next; s != nullptr && (s->flags & THREAD_LOCAL) != 0; s = s->next)
        if (s->align_log2 > align)
          align = s->align_log2;
      first->align_log2 = align;
    }
  if (table != nullptr)
    table->tls_section = first;
  return first;
}

namespace
{
// Deletes every .dynamic entry whose tag is in TAGS; the later ones move up.
void
delete_dynamic_tags (oxel_link_info *info, asection *dynamic, std::initializer_list<int64_t> tags)
{
  const elf_class_layout *layout = get_elf_backend_data (info->output_file)->s;
  oxel_size_type kept = 0;
  for (oxel_size_type off = 0; off + layout->dyn_bytes <= dynamic->size; off += layout->dyn_bytes)
    {
      Elf_Internal_DynamicEntry entry;
      layout->get_dyn (info->output_file, dynamic->contents + off, &entry);
      bool drop = false;
      for (int64_t t : tags)
        drop |= entry.d_tag == t;
      if (drop)
        continue;
      // Entries are moved down over the dropped ones in order. Kept never passes off, so an entry
      // is not overwritten before it has been read. The buffer is not shrunk, only the size.
      if (kept != off)
        memmove (dynamic->contents + kept, dynamic->contents + off, layout->dyn_bytes);
      kept += layout->dyn_bytes;
    }
  dynamic->size = kept;
}
}

// Takes empty PLT and dynamic relocation sections out of the output once sizes are known. It does
// nothing for a relocatable output or when no .dynamic was made.
bool
_oxel_elf_strip_empty_dynamic_sections (oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return false;
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE || table->dynamic_owner == nullptr
      || table->dynamic_section == nullptr)
    return true;
  oxel *output = info->output_file;
  bool removed = false, plt_removed = false;
  // The PLT sections are recognised by where the input ones were placed, since a script can give
  // the output sections other names.
  asection *plt_out = table->plt_section != nullptr ? table->plt_section->output_section : nullptr;
  asection *relplt_out = table->relplt_section != nullptr ? table->relplt_section->output_section : nullptr;
  for (asection *s = output->sections, *next; s != nullptr; s = next)
    {
      // Read before the section is unlinked, which may change its own links.
      next = s->next;
      bool candidate = strcmp (s->name, ".rela.dyn") == 0 || strcmp (s->name, ".rel.dyn") == 0 || s == plt_out
                       || s == relplt_out;
      if (!candidate || s->size != 0)
        continue;
      _oxel_elf_unlink_section (output, s);
      removed = true;
      if (s == plt_out)
        plt_removed = true;
      // The linker-made inputs that were placed in the removed section must not go on pointing to
      // it, so they are excluded and sent to the absolute section.
      for (asection *in = table->dynamic_owner->sections; in != nullptr; in = in->next)
        if ((in->flags & LINKER_CREATED) != 0 && in->output_section == s)
          {
            in->flags |= EXCLUDE;
            in->output_section = &oxel_abs_section;
          }
    }
  // These tags describe the PLT's relocations, so they go when the PLT has gone.
  if (plt_removed)
    delete_dynamic_tags (info, table->dynamic_section, {DT_JMPREL, DT_PLTRELSZ, DT_PLTREL});
  if (removed && output->vector->flavour == OXEL_FLAVOUR_ELF)
    {
      elf_object_data *data = oxel_elf_object_data (output);
      if (data != nullptr && data->output != nullptr)
        {
          // The old segment map may still name the sections just removed. It is dropped and built
          // again from what is left.
          data->output->segment_map = nullptr;
          if (!_oxel_elf_build_segment_map (output, info, nullptr))
            return false;
        }
    }
  return true;
}

// Returns true when SECTION should get no section symbol in .dynsym. Types other than program data
// and zero-filled data never need one; a type still unset is judged like those two.
bool
_oxel_elf_default_skip_section_dynsym (oxel *output, oxel_link_info *info, asection *section)
{
  elf_section_data *data = oxel_elf_section_data (section);
  unsigned type = data != nullptr ? data->this_hdr.sh_type : SHT_NULL;
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS)
    return true;
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  // Once index sections have been picked, they alone keep a symbol. Before that, the test below
  // leaves out sections that the linker made itself. The pickers further down depend on this
  // change of behaviour.
  if (table->text_index_section != nullptr)
    return section != table->text_index_section && section != table->data_index_section;
  (void) output;
  if (table->dynamic_owner != nullptr)
    {
      asection *made = oxel_lookup_linker_created_section (table->dynamic_owner, section->name);
      return made != nullptr && made->output_section == section;
    }
  return false;
}

// For backends whose dynamic relocations need no section symbols at all.
bool
_oxel_elf_skip_all_section_dynsyms (oxel *, oxel_link_info *, asection *)
{
  return true;
}

namespace
{
// A candidate is in memory at run time, is not excluded, and passes the default test above.
bool
index_candidate (oxel *output, oxel_link_info *info, asection *s)
{
  return (s->flags & (ALLOC | EXCLUDE)) == ALLOC && !_oxel_elf_default_skip_section_dynsym (output, info, s);
}

// Prefers the first ordinary section whose flags under MASK equal WANT. If only thread-local ones
// fit, the last of them is returned, and null if there are none.
asection *
pick_among (oxel *output, oxel_link_info *info, flagword mask, flagword want)
{
  asection *thread_local_choice = nullptr;
  for (asection *s = output->sections; s != nullptr; s = s->next)
    {
      if (!index_candidate (output, info, s) || (s->flags & mask) != want)
        continue;
      if ((s->flags & THREAD_LOCAL) == 0)
        return s;
      thread_local_choice = s;
    }
  return thread_local_choice;
}
}

void
_oxel_elf_pick_text_index_section (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return;
  // Cleared before the search, because a value left from an earlier call would make the default
  // test refuse every other section. A mask of 0 accepts any flags, so one section serves for
  // everything.
  table->text_index_section = nullptr;
  table->text_index_section = pick_among (output, info, 0, 0);
}

void
_oxel_elf_pick_index_sections (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return;
  table->text_index_section = nullptr;
  table->data_index_section = nullptr;
  // Both searches finish before either result is stored: with text_index_section already set, the
  // default test would turn away the candidates of the second search. A writable section serves as
  // the data index and a read-only one as the text index.
  asection *data = pick_among (output, info, READONLY, 0);
  asection *text = pick_among (output, info, READONLY, READONLY);
  table->data_index_section = data;
  // Without a read-only candidate the data section serves for both, so text_index_section is null
  // only when nothing at all was found.
  table->text_index_section = text != nullptr ? text : data;
}

// Input relocations in a link: one reader turns a section's REL and RELA
// tables into host-form Elf_Internal_Rela records (checking every symbol
// index against the file's symbol table) and may keep them cached on the
// section for the later passes; one writer copies them into a relocatable
// output's tables. Also the rules for relocations against discarded
// sections, the kept copy that stands in for a discarded duplicate, and the
// orders the final link sorts dynamic relocations by.
#include "elf/elf-local.h"
#include "elflink/elf-link.h"
#include "xmem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// The number of symbols a relocation of FILE may name: those of its symbol
// table, 0 when it has none.
uint64_t
symbol_table_count (oxel *file)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const Elf_Internal_Shdr &h = data->symtab_header;
  // Either condition yields zero, and the second also protects the division below. The result is
  // rounded down: a 100-byte table of 24-byte entries counts as 4 symbols.
  if (data->symtab_index == 0 || h.sh_entsize == 0)
    return 0;
  return h.sh_size / h.sh_entsize;
}

// Reads the table of HEADER into OUT (room for its whole entries); the count
// read, or -1 on failure.
template <typename C>
int64_t
read_table (oxel *file, asection *section, const Elf_Internal_Shdr *header, Elf_Internal_Rela *out,
            uint64_t room)
{
  // The entry size alone decides the form, not the section type. Passing this test also means
  // sh_entsize is one of the two sizes of the class C, which the divisions and the in-place
  // decoding below depend on.
  bool rela;
  if (header->sh_entsize == C::rela_bytes)
    rela = true;
  else if (header->sh_entsize == C::rel_bytes)
    rela = false;
  else
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return -1;
    }
  // The offset must also fit a signed file_ptr, because the seek below casts it.
  if (!_oxel_elf_range_in_file (file, header->sh_offset, header->sh_size) || header->sh_offset > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return -1;
    }
  // Whole entries only: a size that is not a multiple leaves the tail unread.
  uint64_t count = header->sh_size / header->sh_entsize;
  // The section's own relocation count sized the buffer and may be smaller than what the header
  // promises. Entries beyond the room are dropped without an error.
  if (count > room)
    count = room;
  if (count == 0)
    return 0;
  if (oxel_file_seek (file, (file_ptr) header->sh_offset, SEEK_SET) != 0)
    return -1;
  // The external entries are read straight into the tail of OUT and turned
  // into host records from the front: an external entry is never larger
  // than a record, so record I ends before external entry I + 1 begins and
  // each entry is loaded before its bytes are overwritten. One read, with
  // no scratch buffer or temporary mapping, serves every pass that reads
  // the relocations again.
  static_assert (C::rela_bytes <= sizeof (Elf_Internal_Rela) && C::rel_bytes <= sizeof (Elf_Internal_Rela));
  // This product cannot overflow: count is at most sh_size / sh_entsize, so length is at most
  // sh_size.
  oxel_size_type length = count * header->sh_entsize;
  auto *base = reinterpret_cast<oxel_byte *> (out);
  // For example, with 24-byte records and ten 8-byte REL entries the array has 240 bytes and the
  // entries are read at byte 160. Record 0 fills bytes 0 to 23, well before them; record 9 ends at
  // 240 and overwrites entry 9 at 232, which has been loaded by then.
  const oxel_byte *bytes = base + count * sizeof (Elf_Internal_Rela) - length;
  if (oxel_file_read (const_cast<oxel_byte *> (bytes), length, file) != (file_ptr) length)
    return -1;
  using X = typename C::offsets;
  uint64_t symbols = symbol_table_count (file);
  // Without a symbol table only index 0 may be named.
  uint64_t index_limit = symbols == 0 ? 1 : symbols;
  // Decodes the entries up to the first that names no symbol of the file:
  // its place, or COUNT. The records overwrite the bytes read, so the
  // entry size is taken before the loop rather than read in it, and each
  // entry size has a loop of its own.
  auto decode = [&]<bool with_addend> (uint64_t entry_bytes) {
    for (uint64_t i = 0; i < count; i++)
      {
        const oxel_byte *at = bytes + i * entry_bytes;
        // The three fields go into locals first because the store to out[i] may cover the bytes of
        // this same entry. Storing directly field by field would corrupt the later loads for the
        // last entries.
        uint64_t offset = C::get_word (at + X::r_offset);
        uint64_t info = C::get_word (at + X::r_info);
        int64_t addend = with_addend ? C::get_signed_word (at + X::r_addend) : 0;
        Elf_Internal_Rela &r = out[i];
        r.r_offset = offset;
        r.r_info = info;
        r.r_addend = addend;
        // The check comes after the record is stored, so that the error report can take the index
        // and offset back from out[bad]. The external bytes may be gone by that time.
        if (C::r_sym (info) >= index_limit)
          return i;
      }
    return count;
  };
  // A result equal to count means that no entry was refused.
  uint64_t bad = rela ? decode.template operator()<true> (C::rela_bytes) : decode.template operator()<false> (C::rel_bytes);
  if (bad < count)
    {
      uint64_t index = C::r_sym (out[bad].r_info);
      uint64_t offset = out[bad].r_offset;
      if (symbols == 0)
        _oxel_report_error ("%pB: non-zero symbol index (%#lx) for offset %#lx in section `%pA' when the "
                            "object file has no symbol table",
                            file, (unsigned long) index, (unsigned long) offset, section);
      else
        _oxel_report_error ("%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in section `%pA'", file,
                            (unsigned long) index, (unsigned long) symbols, (unsigned long) offset, section);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return -1;
    }
  return (int64_t) count;
}

// Reads the tables of SECTION into BUFFER; false on failure.
bool
read_section_tables (oxel *file, asection *section, Elf_Internal_Rela *buffer, uint64_t room)
{
  elf_section_data *esd = oxel_elf_section_data (section);
  const elf_backend_data *record = get_elf_backend_data (file);
  // Counts host records, not external entries. The REL table fills the front of the buffer and the
  // RELA table follows it, so an index into the result runs through both tables in that order.
  uint64_t used = 0;
  for (const oxel_elf_section_reloc_data *d : {&esd->rel, &esd->rela})
    {
      if (d->header == nullptr)
        continue;
      // The traits of the file's class and byte order are chosen at run time here. The second
      // table gets what the first left of the room, possibly zero, in which case read_table
      // returns before it touches the file.
      int64_t got = elf_with_traits (file, [&]<typename C> () {
        return read_table<C> (file, section, d->header, buffer + used, room - used);
      });
      if (got < 0)
        return false;
      // REL entries take their room even when the file held fewer whole ones.
      uint64_t entries = d->header->sh_entsize != 0 ? d->header->sh_size / d->header->sh_entsize : 0;
      // With 4 external entries and 3 records per external entry, a table takes 12 records. If 4
      // were read, the other 8 are zeroed and the next table starts at record 12.
      uint64_t taken = entries * record->s->rels_per_external;
      // The length cannot be negative: got is below taken here, and read_table does not return
      // more than the room it was given.
      if ((uint64_t) got < taken)
        memset (buffer + used + got, 0, (std::min (taken, room - used) - got) * sizeof (Elf_Internal_Rela));
      used += std::min (taken, room - used);
    }
  return true;
}
}

// Returns the host records of a section, from the cache if they are there. The result may differ
// from INTERNAL when a cached copy exists, so callers must use the returned pointer. Null stands
// both for a section without relocations and for a failure. A buffer passed in needs room for
// relocation_count records.
Elf_Internal_Rela *
_oxel_elf_link_load_relocs (oxel *file, oxel_link_info *info, asection *section, void *, Elf_Internal_Rela *internal,
                            bool keep)
{
  elf_section_data *esd = oxel_elf_section_data (section);
  if (esd == nullptr)
    return nullptr;
  // Cached records already carry the patches that were applied when they were read, so nothing is
  // applied again on this path.
  if (esd->relocs != nullptr)
    return esd->relocs;
  // No error is set on this path. A caller that takes null for failure has to leave out sections
  // without relocations first, as the section walk does.
  if (section->relocation_count == 0 || (esd->rel.header == nullptr && esd->rela.header == nullptr))
    return nullptr;

  // Tables that do not lie in the file are refused before anything is
  // allocated for them: a damaged size must not ask for gigabytes.
  for (const oxel_elf_section_reloc_data *d : {&esd->rel, &esd->rela})
    if (d->header != nullptr && !_oxel_elf_range_in_file (file, d->header->sh_offset, d->header->sh_size))
      {
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
        return nullptr;
      }
  uint64_t count = section->relocation_count;
  Elf_Internal_Rela *buffer = internal;
  bool in_arena = false;
  if (buffer == nullptr)
    {
      oxel_size_type bytes = count * sizeof (Elf_Internal_Rela);
      // This choice settles ownership. Kept records live in the file's arena and are not freed one
      // by one; the others come from the heap and go back through _oxel_elf_free_relocs.
      if (keep)
        {
          buffer = static_cast<Elf_Internal_Rela *> (oxel_arena_alloc (file, bytes));
          in_arena = true;
          // The kept bytes are charged to the link, where _oxel_elf_link_keep_memory weighs them
          // against the cache limit.
          if (buffer != nullptr && info != nullptr)
            info->cache_size += bytes;
        }
      else
        buffer = static_cast<Elf_Internal_Rela *> (oxel_heap_alloc (bytes));
      if (buffer == nullptr)
        return nullptr;
    }
  if (!read_section_tables (file, section, buffer, count))
    {
      // A buffer supplied by the caller stays the caller's on failure, though its contents may be
      // partly overwritten.
      if (buffer != internal)
        {
          if (in_arena)
            oxel_arena_release (file, buffer);
          else
            free (buffer);
        }
      return nullptr;
    }
  // Patches replace the info and addend of single records after decoding; the offset stays as
  // read. They are applied on each uncached read, so passes that do not keep the records still see
  // them. They come after the symbol index check in read_table and are not checked by it.
  for (uint64_t i = 0; i < esd->reloc_patch_count; i++)
    {
      const elf_reloc_patch &patch = esd->reloc_patches[i];
      if (patch.index < count)
        {
          buffer[patch.index].r_info = patch.r_info;
          buffer[patch.index].r_addend = patch.r_addend;
        }
    }
  // A caller's own buffer is cached as well when KEEP is set, so it must then live as long as the
  // section's data can be asked for it.
  if (keep)
    esd->relocs = buffer;
  return buffer;
}

// The same load without link information, so kept records are not counted towards the link's cache
// size.
Elf_Internal_Rela *
_oxel_elf_load_relocs (oxel *file, asection *section, void *external, Elf_Internal_Rela *internal, bool keep)
{
  return _oxel_elf_link_load_relocs (file, nullptr, section, external, internal, keep);
}

// Callers may hand over what the loader returned without knowing whether it was cached: the cached
// array is recognised by its address and left alone. Another pointer is given to free, so it must
// be a heap block and not a caller's stack or arena buffer.
void
_oxel_elf_free_relocs (asection *section, Elf_Internal_Rela *relocs)
{
  elf_section_data *esd = oxel_elf_section_data (section);
  if (relocs != nullptr && (esd == nullptr || esd->relocs != relocs))
    free (relocs);
}

namespace
{
// Writes COUNT relocations at entry FIRST of HEADER's contents in OUTPUT's
// byte order; false when they do not fit.
bool
put_entries (oxel *output, Elf_Internal_Shdr *header, uint64_t first, const Elf_Internal_Rela *relocs,
             uint64_t count)
{
  // The bounds are checked in entries and by subtraction, so large values cannot wrap. In a table
  // of 10 entries with first at 8, a count of 3 is refused because 3 is more than 10 - 8.
  if (header->contents == nullptr || header->sh_entsize == 0 || first > header->sh_size / header->sh_entsize
      || count > header->sh_size / header->sh_entsize - first)
    return false;
  return elf_with_traits (output, [&]<typename C> () {
    oxel_byte *at = header->contents + first * header->sh_entsize;
    // The destination's entry size picks the form written. The addend of a record is lost from a
    // REL entry, which has no field for it.
    for (uint64_t i = 0; i < count; i++, at += header->sh_entsize)
      if (header->sh_entsize == C::rela_bytes)
        oxel_elf_put_rela<C> (output, &relocs[i], at);
      else
        oxel_elf_put_rel<C> (output, &relocs[i], at);
    return true;
  });
}
}

// Appends the relocations of one input section to the matching table of its output section.
// ENTRIES, if given, runs parallel to RELOCS and may hold null for relocations without a hash
// entry.
bool
_oxel_elf_emit_output_relocs (oxel *output, asection *input_section, Elf_Internal_Shdr *input_header,
                              Elf_Internal_Rela *relocs, elf_link_hash_entry **entries)
{
  asection *output_section = input_section->output_section;
  elf_section_data *osd = output_section != nullptr ? oxel_elf_section_data (output_section) : nullptr;
  oxel_elf_section_reloc_data *bookkeeping = nullptr;
  // The output table is matched by entry size alone, so REL input goes to the REL table and RELA
  // input to the RELA table; no conversion takes place.
  if (osd != nullptr && osd->rel.header != nullptr && osd->rel.header->sh_entsize == input_header->sh_entsize)
    bookkeeping = &osd->rel;
  else if (osd != nullptr && osd->rela.header != nullptr && osd->rela.header->sh_entsize == input_header->sh_entsize)
    bookkeeping = &osd->rela;
  else
    {
      _oxel_report_error ("%pB: relocation size mismatch in %pB section %pA", output, input_section->owner,
                          input_section);
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  uint64_t count = input_header->sh_entsize != 0 ? input_header->sh_size / input_header->sh_entsize : 0;
  const elf_backend_data *record = get_elf_backend_data (output);
  uint64_t internal = count * record->s->rels_per_external;
  // The count of the output table is the position of the next free entry. Running out of room
  // means that the table was sized for fewer relocations than are now emitted, which is treated as
  // an internal error.
  if (!put_entries (output, bookkeeping->header, bookkeeping->count, relocs, internal))
    _oxel_internal_abort (__FILE__, __LINE__, __func__);
  // Marks the symbols that the written relocations refer to, after the entries are in place.
  if (entries != nullptr)
    for (uint64_t i = 0; i < internal; i++)
      if (entries[i] != nullptr)
        entries[i]->has_output_reloc = 1;
  // The next input section with the same output section continues from here. The count rises by
  // external entries, the unit in which put_entries takes its start.
  bookkeeping->count += (uint32_t) count;
  return true;
}

namespace
{
// Writes RELOC as an entry of FILE's class at PLACE.
void
put_entry (oxel *file, const Elf_Internal_Rela *reloc, bool rela, oxel_byte *place)
{
  elf_with_traits (file, [&]<typename C> () {
    if (rela)
      oxel_elf_put_rela<C> (file, reloc, place);
    else
      oxel_elf_put_rel<C> (file, reloc, place);
    return true;
  });
}

// The place of SECTION's next entry of SIZE bytes; one the sizing did not
// count is an internal error, never a write past the section.
oxel_byte *
next_place (asection *section, unsigned size)
{
  // The section's relocation count doubles as its write position. With 3 entries of 24 bytes
  // written, the next one starts at byte 72 and the section must hold at least 96 bytes.
  uint64_t offset = (uint64_t) section->relocation_count * size;
  if (section->contents == nullptr || offset + size > section->size)
    _oxel_internal_abort (__FILE__, __LINE__, __func__);
  return section->contents + offset;
}

// Appends one relocation to a dynamic relocation section, or records it for later while a
// speculation is running. Callers get no result: lack of room aborts, and a speculation that
// cannot take the entry is marked as refused.
void
append_one (oxel *file, asection *section, const Elf_Internal_Rela *reloc, bool rela)
{
  const elf_backend_data *record = get_elf_backend_data (file);
  unsigned size = rela ? record->s->rela_bytes : record->s->rel_bytes;
  // During a speculation neither the section's contents nor its count may change. The entry is set
  // aside for elf_link_append_deferred. The cast to elf_link_speculation depends on defers_relocs,
  // so that flag has to be tested first.
  if (oxel_speculation *speculation = _oxel_current_speculation (); speculation != nullptr)
    {
      if (speculation->defers_relocs && size <= sizeof (elf_deferred_reloc::entry))
        {
          elf_deferred_reloc &d = static_cast<elf_link_speculation *> (speculation)->relocs.emplace_back ();
          d.section = section;
          d.size = size;
          // The entry is encoded now, in the form and byte order of the output, so the later
          // replay merely copies bytes.
          put_entry (file, reloc, rela, d.entry);
        }
      else
        speculation->refused = true;
      return;
    }
  // The place is computed from the count before it goes up; swapping these two steps would leave a
  // gap of one entry and overrun the end at the last.
  put_entry (file, reloc, rela, next_place (section, size));
  section->relocation_count++;
}
}

// Replays the recorded entries in the order they were made. Their places are worked out here
// rather than when they were recorded, so entries appended to the section in the meantime keep
// their places and these follow them.
void
elf_link_append_deferred (oxel *, const elf_link_speculation &speculation)
{
  for (const elf_deferred_reloc &d : speculation.relocs)
    {
      memcpy (next_place (d.section, d.size), d.entry, d.size);
      d.section->relocation_count++;
    }
}

// Asks for the memory of the dynamic relocation sections to be touched in the background before it
// is filled. Contents must have been allocated by then; sections without them are passed over.
void
elf_link_prefault_dynamic_relocs (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr || table->dynamic_owner == nullptr)
    return;
  asection *rela_dyn = oxel_lookup_section (output, ".rela.dyn");
  asection *rel_dyn = oxel_lookup_section (output, ".rel.dyn");
  // Either lookup may have found nothing. The test for a null output section keeps an unplaced
  // section from matching a missing one, since both would be null.
  for (asection *s = table->dynamic_owner->sections; s != nullptr; s = s->next)
    if (s->contents != nullptr && s->output_section != nullptr
        && (s->output_section == rela_dyn || s->output_section == rel_dyn))
      xmem_prefault_in_background (s->contents, s->size);
}

void
oxel_elf_append_rela (oxel *file, asection *section, const Elf_Internal_Rela *rela)
{
  append_one (file, section, rela, true);
}

void
oxel_elf_append_rel (oxel *file, asection *section, const Elf_Internal_Rela *rel)
{
  append_one (file, section, rel, false);
}

// Decides whether relocations read now may stay cached. The answer can change from yes to no
// during a link, so callers ask again for each section.
bool
_oxel_elf_link_keep_memory (oxel_link_info *info)
{
  if (info->output_file != nullptr && info->output_file->vector->flavour == OXEL_FLAVOUR_ELF
      && elf_has_feature (get_elf_backend_data (info->output_file), ELF_FEATURE_CONTENTS_MAY_BE_MAPPED))
    return false;
  if (!info->keep_memory)
    return false;
  // The largest value means no limit, which saves the walk over the inputs.
  if (info->max_cache_size == ~(uint64_t) 0)
    return true;
  uint64_t total = info->cache_size;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      // The sum sticks at the largest value instead of wrapping; a wrapped total would look small
      // and let the cache grow on.
      total = total > ~(uint64_t) 0 - input->arena_bytes ? ~(uint64_t) 0 : total + input->arena_bytes;
      if (total >= info->max_cache_size)
        {
          // Clearing the flag makes the decision final: later calls stop at the keep_memory test
          // and do not add up the arenas again.
          info->keep_memory = 0;
          return false;
        }
    }
  return true;
}

bool
_oxel_elf_relocs_interchangeable (const oxel_format_vector *input, const oxel_format_vector *output)
{
  if (input == output)
    return true;
  // The flavours are checked before format_private is cast, since it is read as ELF backend data
  // below.
  if (input->flavour != OXEL_FLAVOUR_ELF || output->flavour != OXEL_FLAVOUR_ELF)
    return false;
  auto *a = static_cast<const elf_backend_data *> (input->format_private);
  auto *b = static_cast<const elf_backend_data *> (output->format_private);
  // Two different vectors match if they share the architecture and the very same hook function;
  // the hook is compared by address and not called.
  return a->arch == b->arch && a->relocs_interchangeable == b->relocs_interchangeable;
}

// Says whether the relocations of a file take part in the walks. Shared objects, files of another
// target and links without an output file do not. The flavour is tested before the ELF object data
// is read.
bool
_oxel_elf_link_walks_file (oxel *file, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if ((file->flags & DYNAMIC) != 0 || table == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF
      || elf_object_target_id (oxel_elf_object_data (file)) != table->target_id || info->output_file == nullptr)
    return false;
  const elf_backend_data *out = get_elf_backend_data (info->output_file);
  return out->relocs_interchangeable (file->vector, info->output_file->vector);
}

// Selects the sections whose relocations matter to the walks. The test for a zero relocation count
// is needed for correctness too: the loader returns null for such a section, and the walk would
// take that as a failure. Debugging sections drop out when STRIP_MODE is not zero.
bool
_oxel_elf_link_walks_section (const asection *s, unsigned strip_mode)
{
  return !((s->flags & ALLOC) == 0 || (s->flags & RELOC) == 0 || s->relocation_count == 0
           || (s->flags & EXCLUDE) != 0 || ((s->flags & DEBUGGING) != 0 && strip_mode != 0)
           || s->output_section == &oxel_abs_section);
}

// Walks from FIRST to the end of the section list and stops at the first failure. It does not test
// the file itself; _oxel_elf_link_walk_section_relocs does that before calling it.
bool
_oxel_elf_link_walk_section_relocs_from (oxel *file, oxel_link_info *info, asection *first, elf_reloc_action action)
{
  for (asection *s = first; s != nullptr; s = s->next)
    {
      if (!_oxel_elf_link_walks_section (s, info->strip_mode))
        continue;
      Elf_Internal_Rela *relocs
        = _oxel_elf_link_load_relocs (file, info, s, nullptr, nullptr, _oxel_elf_link_keep_memory (info));
      if (relocs == nullptr)
        return false;
      bool ok = action (file, info, s, relocs);
      // Released before the result is looked at, so a failing action does not leak the records. An
      // action must not hold on to the pointer, as uncached records are gone after this call.
      _oxel_elf_free_relocs (s, relocs);
      if (!ok)
        return false;
    }
  return true;
}

// A file that is not walked counts as success, so callers can pass every input without sorting
// them first.
bool
_oxel_elf_link_walk_section_relocs (oxel *file, oxel_link_info *info, elf_reloc_action action)
{
  if (!_oxel_elf_link_walks_file (file, info))
    return true;
  return _oxel_elf_link_walk_section_relocs_from (file, info, file->sections, action);
}

// Runs the scan hook of the output's backend, not the input's, over the file's sections. A backend
// without the hook has nothing to do here and succeeds.
bool
_oxel_elf_link_scan_relocs (oxel *file, oxel_link_info *info)
{
  if (info->output_file == nullptr || info->output_file->vector->flavour != OXEL_FLAVOUR_ELF)
    return true;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  if (record->scan_section_relocs == nullptr)
    return true;
  return _oxel_elf_link_walk_section_relocs (
    file, info, [] (oxel *f, oxel_link_info *i, asection *s, const Elf_Internal_Rela *r) {
      return get_elf_backend_data (i->output_file)->scan_section_relocs (f, i, s, r);
    });
}

bool
_oxel_elf_link_scan_all_relocs (oxel *output, oxel_link_info *info)
{
  // A backend hook that scans the inputs together takes precedence and replaces the generic scan
  // entirely.
  if (output != nullptr && output->vector->flavour == OXEL_FLAVOUR_ELF)
    if (const elf_backend_data *record = get_elf_backend_data (output); record->scan_inputs_relocs != nullptr)
      return record->scan_inputs_relocs (info);
  return _oxel_generic_scan_all_link_relocs (output, info);
}

// Finds the section a relocation's symbol is defined in. DISCARDED_ONLY matters for local symbols
// alone: for a global symbol the section is returned just when it has been discarded, whatever the
// flag says.
asection *
_oxel_elf_section_for_symbol (const elf_reloc_cookie *cookie, uint64_t index, bool discarded_only)
{
  // An index in the local range whose binding is not local falls through to the hash entries, so
  // the position in the table is not trusted on its own.
  if (index < cookie->local_count && cookie->locals != nullptr
      && elf_st_bind (cookie->locals[index].st_info) == STB_LOCAL)
    {
      asection *section = oxel_elf_index_to_section (cookie->file, cookie->locals[index].st_shndx);
      if (!discarded_only)
        return section;
      return section != nullptr && oxel_elf_local::section_discarded (section) ? section : nullptr;
    }
  // A symbol count of zero switches the upper bound off. With first_external at 10, index 12 reads
  // entries[2]; an index of 9 would wrap around in the subtraction and is refused here.
  if (cookie->entries == nullptr || index < cookie->first_external
      || (cookie->symbol_count != 0 && index >= cookie->symbol_count))
    return nullptr;
  elf_link_hash_entry *entry = cookie->entries[index - cookie->first_external];
  if (entry == nullptr)
    return nullptr;
  // The section is read from a union, so links are followed and the kind is checked first. An
  // undefined or common symbol has no defined section there.
  entry = elf_follow_links (cookie->info, entry);
  if (entry == nullptr
      || (entry->base.kind != LINK_SYM_DEFINED && entry->base.kind != LINK_SYM_WEAK_DEFINED))
    return nullptr;
  asection *section = entry->base.u.defined.section;
  return section != nullptr && oxel_elf_local::section_discarded (section) ? section : nullptr;
}

// Gives the flags for handling relocations in SECTION that point at discarded sections. Debugging
// sections pretend quietly, unwind and exception tables get neither flag, and other sections both
// complain and pretend.
unsigned
_oxel_elf_discarded_section_policy (asection *section)
{
  if ((section->flags & DEBUGGING) != 0)
    return ELF_DISCARDED_PRETEND;
  const char *name = section->name;
  if (strcmp (name, ".eh_frame") == 0 || strcmp (name, ".sframe") == 0 || strcmp (name, ".gcc_except_table") == 0)
    return 0;
  // The comparison covers the trailing dot, so .eh_frame.foo matches and .eh_frame_hdr does not.
  // Suffixed sections are exempt just for owners whose backend allows several of them.
  if (strncmp (name, ".eh_frame.", 10) == 0 && section->owner != nullptr
      && section->owner->vector->flavour == OXEL_FLAVOUR_ELF && get_elf_backend_data (section->owner)->multi_eh_frame_ok)
    return 0;
  return ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND;
}

namespace
{
// What two copies of a section are compared by. The name points to the file's string table and is
// not owned; position is the symbol's index and serves to order equal names.
struct named_symbol
{
  const char *name;
  uint64_t position;
  uint8_t info;
  uint8_t other;
};

// The global and local symbols of FILE in SECTION, section symbols left out
// when SKIP_SECTION_SYMBOLS; false when the table cannot be read.
bool
symbols_in (asection *section, bool skip_section_symbols, std::vector<named_symbol> &out)
{
  oxel *file = section->owner;
  elf_object_data *data = oxel_elf_object_data (file);
  Elf_Internal_Shdr *header = &data->symtab_header;
  uint64_t count = symbol_table_count (file);
  if (count == 0)
    return false;
  // The symbols are matched by section index, so the section must have one;
  // oxel_elf_match_section_symbols makes sure of that before calling.
  unsigned index = _oxel_elf_section_to_index (file, section);
  Elf_Internal_Sym *symbols = oxel_elf_get_elf_syms (file, header, count, 0, nullptr, nullptr, nullptr);
  if (symbols == nullptr)
    return false;
  bool ok = true;
  for (uint64_t i = 0; i < count && ok; i++)
    {
      const Elf_Internal_Sym &s = symbols[i];
      if (s.st_shndx != index || (skip_section_symbols && elf_st_type (s.st_info) == STT_SECTION))
        continue;
      const char *name = oxel_elf_section_string_at (file, header->sh_link, (unsigned) s.st_name);
      // One unreadable name fails the whole list, as a partial list could match by accident. The
      // loop ends through its condition so that the symbols are still freed below.
      if (name == nullptr)
        ok = false;
      else
        out.push_back ({name, i, s.st_info, s.st_other});
    }
  free (symbols);
  return ok;
}
}

// Whether two candidate copies of a once-only section define the same
// symbols.
bool
oxel_elf_match_section_symbols (asection *first, asection *second, oxel_link_info *)
{
  oxel *a = first->owner;
  oxel *b = second->owner;
  if (a == nullptr || b == nullptr || a->vector->flavour != OXEL_FLAVOUR_ELF || b->vector->flavour != OXEL_FLAVOUR_ELF)
    return false;
  elf_section_data *da = oxel_elf_section_data (first);
  elf_section_data *db = oxel_elf_section_data (second);
  if (da == nullptr || db == nullptr || da->this_hdr.sh_type != db->this_hdr.sh_type
      || _oxel_elf_section_to_index (a, first) == SHN_BAD || _oxel_elf_section_to_index (b, second) == SHN_BAD
      || symbol_table_count (a) == 0 || symbol_table_count (b) == 0)
    return false;
  // Section symbols are compared just for debugging sections whose group membership agrees. If one
  // copy is in a group and the other is not, they are left out of both lists.
  bool keep_section_symbols
    = (first->flags & DEBUGGING) != 0 && ((da->this_hdr.sh_flags & SHF_GROUP) != 0) == ((db->this_hdr.sh_flags & SHF_GROUP) != 0);
  std::vector<named_symbol> la, lb;
  if (!symbols_in (first, !keep_section_symbols, la) || !symbols_in (second, !keep_section_symbols, lb))
    return false;
  // Two sections without symbols do not count as a match, since nothing shows that they hold the
  // same thing.
  if (la.empty () || la.size () != lb.size ())
    return false;
  // Sorting removes differences in table order: foo, bar and bar, foo both become bar, foo. The
  // position settles equal names, so the order is well defined when a name repeats.
  auto order = [] (const named_symbol &x, const named_symbol &y) {
    int c = strcmp (x.name, y.name);
    return c != 0 ? c < 0 : x.position < y.position;
  };
  std::sort (la.begin (), la.end (), order);
  std::sort (lb.begin (), lb.end (), order);
  // Binding, type, visibility and name must agree. Values and sizes of the symbols are not
  // compared.
  for (size_t i = 0; i < la.size (); i++)
    if (la[i].info != lb[i].info || la[i].other != lb[i].other || strcmp (la[i].name, lb[i].name) != 0)
      return false;
  return true;
}

asection *
_oxel_elf_resolve_kept_section (asection *section, oxel_link_info *info)
{
  asection *kept = section->kept_section;
  if (kept == nullptr)
    return nullptr;
  if ((kept->flags & GROUP) != 0 && kept->format_data != nullptr
      && oxel_elf_section_data (kept)->this_hdr.sh_type == SHT_GROUP)
    {
      // The member of the kept group that matches the discarded section.
      asection *first = oxel_elf_section_data (kept)->next_in_group;
      asection *found = nullptr;
      asection *member = first;
      // The members form a ring, which normally ends on reaching the first again. The limit ends
      // the search in a damaged ring that does not come back to it.
      uint64_t limit = kept->owner != nullptr ? kept->owner->section_count + 1 : 1;
      while (member != nullptr && limit-- > 0)
        {
          if (oxel_elf_match_section_symbols (member, section, info))
            {
              found = member;
              break;
            }
          member = oxel_elf_section_data (member)->next_in_group;
          if (member == first)
            break;
        }
      kept = found;
    }
  if (kept != nullptr)
    {
      // A nonzero prior_size takes precedence over the current size. Thus a copy with prior size
      // 64 and size 48 matches one with no prior size and size 64. Copies of different sizes are
      // refused because offsets into one need not fit the other.
      oxel_size_type a = kept->prior_size != 0 ? kept->prior_size : kept->size;
      oxel_size_type b = section->prior_size != 0 ? section->prior_size : section->size;
      if (a != b)
        kept = nullptr;
    }
  if (kept != nullptr)
    {
      // A chain of kept sections ends at the copy that stays; a crafted loop
      // ends after as many steps as there are sections.
      uint64_t limit = 1u << 24;
      while (kept->kept_section != nullptr && kept->kept_section != kept && limit-- > 0)
        kept = kept->kept_section;
    }
  // A null result is stored too, so a failed match is not tried again.
  section->kept_section = kept;
  return kept;
}

// Reads the offset of an external relocation in host byte order. The offset is the first field of
// both REL and RELA entries, so one reader serves both forms. The copy through memcpy permits
// unaligned entries.
uint64_t
elf_reloc_offset_32 (const oxel_byte *entry)
{
  uint32_t v;
  memcpy (&v, entry, 4);
  return v;
}

// For a file whose byte order is opposite to the host's.
uint64_t
elf_reloc_offset_32_swapped (const oxel_byte *entry)
{
  return __builtin_bswap32 ((uint32_t) elf_reloc_offset_32 (entry));
}

uint64_t
elf_reloc_offset_64 (const oxel_byte *entry)
{
  uint64_t v;
  memcpy (&v, entry, 8);
  return v;
}

uint64_t
elf_reloc_offset_64_swapped (const oxel_byte *entry)
{
  return __builtin_bswap64 (elf_reloc_offset_64 (entry));
}

namespace
{
int
compare_u64 (uint64_t a, uint64_t b)
{
  // Compared rather than subtracted, because a 64-bit difference cut down to int could have the
  // wrong sign.
  return a < b ? -1 : a > b ? 1 : 0;
}
}

// Puts relative relocations first, then groups the rest by symbol, then orders by offset. Keeping
// relocations of one symbol together lets a dynamic loader reuse its last lookup.
int
elf_sort_relocs_by_class (const void *pa, const void *pb)
{
  const auto *a = static_cast<const elf_reloc_sort_record *> (pa);
  const auto *b = static_cast<const elf_reloc_sort_record *> (pb);
  bool ra = a->kind == ELF_RELOC_RELATIVE;
  bool rb = b->kind == ELF_RELOC_RELATIVE;
  if (ra != rb)
    return ra ? -1 : 1;
  // The mask removes the type bits. With mask 0xffffffff00000000, the infos 0x500000007 and
  // 0x500000008 both give symbol 5, and the offset decides.
  if (int c = compare_u64 (a->rela.r_info & a->symbol_mask, b->rela.r_info & b->symbol_mask))
    return c;
  return compare_u64 (a->rela.r_offset, b->rela.r_offset);
}

// Orders by kind, then by the symbol_offset recorded for each, then by the place relocated. Here
// relocations of the same kind stay together, unlike the order by class, which singles out just
// the relative ones.
int
elf_sort_relocs_by_slot (const void *pa, const void *pb)
{
  const auto *a = static_cast<const elf_reloc_sort_record *> (pa);
  const auto *b = static_cast<const elf_reloc_sort_record *> (pb);
  if (a->kind != b->kind)
    return a->kind < b->kind ? -1 : 1;
  if (int c = compare_u64 (a->symbol_offset, b->symbol_offset))
    return c;
  return compare_u64 (a->rela.r_offset, b->rela.r_offset);
}

// Groups the defined symbols by section in one heap block: a leading head, one head per section,
// then the entries. For section indexes 3, 0, 1, 3 the undefined second symbol drops out; head 1
// covers section 1 with one entry and head 2 covers section 3 with two. The caller frees the block
// through the returned pointer.
elf_symbol_buffer_head *
elf_make_symbol_buffer (uint64_t count, const Elf_Internal_Sym *symbols)
{
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < count; i++)
    if (symbols[i].st_shndx != SHN_UNDEF)
      order.push_back (i);
  // A stable sort keeps symbols of one section in symbol table order.
  std::stable_sort (order.begin (), order.end (),
                    [&] (uint64_t a, uint64_t b) { return symbols[a].st_shndx < symbols[b].st_shndx; });
  uint64_t distinct = 0;
  for (size_t i = 0; i < order.size (); i++)
    if (i == 0 || symbols[order[i]].st_shndx != symbols[order[i - 1]].st_shndx)
      distinct++;
  size_t bytes = (distinct + 1) * sizeof (elf_symbol_buffer_head) + order.size () * sizeof (elf_symbol_buffer_entry);
  // The block must start zeroed, because the counts of the section heads are raised from zero in
  // the loop below.
  auto *heads = static_cast<elf_symbol_buffer_head *> (oxel_heap_zalloc (bytes));
  if (heads == nullptr)
    return nullptr;
  auto *records = reinterpret_cast<elf_symbol_buffer_entry *> (heads + distinct + 1);
  heads[0].symbols = nullptr;
  // In the leading head the count is the number of section heads that follow, not a number of
  // symbols.
  heads[0].count = distinct;
  heads[0].section_index = 0;
  uint64_t head = 0;
  for (size_t i = 0; i < order.size (); i++)
    {
      const Elf_Internal_Sym &s = symbols[order[i]];
      // A new section index opens the next head. The first symbol moves head from 0 to 1, so the
      // leading head is not overwritten.
      if (i == 0 || s.st_shndx != symbols[order[i - 1]].st_shndx)
        {
          head++;
          heads[head].symbols = &records[i];
          heads[head].section_index = s.st_shndx;
        }
      heads[head].count++;
      // Entries leave here with a string table offset. It has to be turned into a name pointer
      // before they are sorted with elf_symbol_name_order, which reads name.
      records[i].name_offset = s.st_name;
      records[i].info = s.st_info;
      records[i].other = s.st_other;
    }
  if (head != distinct)
    _oxel_internal_abort (__FILE__, __LINE__, __func__);
  return heads;
}

int
elf_symbol_name_order (const void *pa, const void *pb)
{
  const auto *a = static_cast<const elf_symbol_buffer_entry *> (pa);
  const auto *b = static_cast<const elf_symbol_buffer_entry *> (pb);
  if (int c = strcmp (a->name, b->name))
    return c;
  return a < b ? -1 : a > b ? 1 : 0;
}

// Stabs sections in a link. Each input .stab (12-byte entries: string
// index, type, other, description, value) is linked as its object's
// symbols are added: its strings go into one linker-made .stabstr builder,
// only the first object header (type 0) of the link is kept, and a header
// file's stabs seen before with the same contents (the characters of its
// strings, type-reference file numbers left out) shrink to one N_EXCL entry.
// After placement the stabs of discarded functions can be dropped; the
// final link packs the kept entries and writes the merged strings.
#include "elf/elf-local.h"
#include "elflink/stabs.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr unsigned entry_size = 12;
constexpr unsigned string_at = 0, type_at = 4, description_at = 6, value_at = 8;
// N_BINCL and N_EINCL bracket the stabs of one header file and may nest. N_EXCL stands alone in
// place of a bracket whose contents were already emitted.
constexpr uint8_t n_header = 0, n_bincl = 0x82, n_eincl = 0xa2, n_excl = 0xc2, n_fun = 0x24, n_stsym = 0x26,
                  n_lcsym = 0x28;

// One distinct contents of a header file.
struct header_total
{
  header_total *next;
  // Sum of the kept characters. It is compared before the bytes, and it also becomes the value
  // field of the N_BINCL or N_EXCL entry, so both kinds carry the same number for the same
  // contents.
  uint64_t sum;
  uint64_t length;
  char *chars;
};

// Hash entry for one header name. The same name can have several contents, for example under
// different macros, so the totals form a list. root has to stay first because the hash code's
// entry pointers are cast to this type.
struct header_entry
{
  oxel_hash_entry root;
  header_total *totals;
};

bool
goes_nowhere (const asection *section)
{
  // A section with no output section yet does not count as discarded; only one already mapped to
  // the absolute section does.
  return section->output_section != nullptr && section->output_section == &oxel_abs_section;
}

bool
editable (const asection *section)
{
  return section->size != 0 && (section->flags & CONTENTS) != 0;
}

// Frees the merge state and clears the caller's slot, so a second call does nothing. The
// header_total records live on the includes table's arena and go with it.
void
release_state (elf_stab_state **slot)
{
  elf_stab_state *state = *slot;
  if (state == nullptr)
    return;
  oxel_hash_table_destroy (&state->includes);
  _oxel_strtab_hash_free (state->strings);
  free (state);
  *slot = nullptr;
}

// Fills the cumulative-skip array from the string indexes.
bool
fill_skips (oxel *file, elf_stab_section_info *info)
{
  // The array is allocated once and refilled on later calls, so entries dropped after the first
  // pass are counted too.
  if (info->cumulative_skips == nullptr)
    {
      info->cumulative_skips
        = static_cast<oxel_size_type *> (oxel_arena_alloc (file, info->count * sizeof (oxel_size_type)));
      if (info->cumulative_skips == nullptr)
        return false;
    }
  oxel_size_type skip = 0;
  for (uint64_t i = 0; i < info->count; i++)
    {
      // Bytes removed before entry i, not counting i itself. With entries 1 and 2 of four deleted,
      // the array reads 0, 0, 12, 24.
      info->cumulative_skips[i] = skip;
      if (info->string_index[i] == elf_stab_deleted)
        skip += entry_size;
    }
  // Callers come here only after deleting at least one entry; a null array therefore means that no
  // offset moves.
  OXEL_ASSERT (skip != 0);
  return true;
}
}

// Constructor callback for the includes table. It allocates the larger header_entry when handed no
// storage, lets the base code fill in the root, and then starts with an empty list of contents.
oxel_hash_entry *
_oxel_stab_includes_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (header_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry != nullptr)
    reinterpret_cast<header_entry *> (entry)->totals = nullptr;
  return entry;
}

bool
_oxel_stab_link_section (oxel *file, elf_stab_state **state_slot, asection *stab, asection *stabstr,
                         void **info_slot, oxel_size_type *string_offset)
{
  // Sections that cannot be merged are left as they are and still count as success. *info_slot is
  // not set here, and _oxel_stab_write_section copies a section through unchanged when its info is
  // null.
  if (!editable (stab) || !editable (stabstr) || stab->size % entry_size != 0 || (stabstr->flags & RELOC) != 0
      || goes_nowhere (stab) || goes_nowhere (stabstr))
    return true;

  // 1. The first stabs of the link set up the merged strings.
  elf_stab_state *state = *state_slot;
  if (state == nullptr)
    {
      state = static_cast<elf_stab_state *> (oxel_heap_zalloc (sizeof (elf_stab_state)));
      if (state == nullptr)
        return false;
      *state_slot = state;
      // The empty string is added first and must get index 0, so that a zero string index still
      // means "no string" in the merged table.
      state->strings = _oxel_strtab_hash_new ();
      if (state->strings == nullptr || _oxel_strtab_hash_add (state->strings, "", true, true) != 0
          || !oxel_hash_table_init (&state->includes, _oxel_stab_includes_make_entry, sizeof (header_entry)))
        {
          _oxel_strtab_hash_free (state->strings);
          free (state);
          *state_slot = nullptr;
          return false;
        }
      // The section that reserves room for the merged strings is created on the first object that
      // brings stabs; later objects only enlarge it.
      state->stabstr = oxel_add_section_with_flags (file, ".stabstr",
                                                    CONTENTS | READONLY | DEBUGGING | LINKER_CREATED);
      if (state->stabstr == nullptr)
        {
          release_state (state_slot);
          return false;
        }
    }

  // 2.
  uint64_t count = stab->size / entry_size;
  auto *info = static_cast<elf_stab_section_info *> (oxel_arena_zalloc (file, sizeof (elf_stab_section_info)));
  if (info == nullptr)
    return false;
  info->count = count;
  // Zeroed, because 0 marks an entry not decided yet. The main loop skips nonzero ones, which is
  // how entries deleted ahead of it by a repeated header stay deleted and add no strings.
  info->string_index = static_cast<uint32_t *> (oxel_arena_zalloc (file, count * sizeof (uint32_t)));
  if (info->string_index == nullptr)
    return false;
  // The input size is kept because size shrinks below. Writing, discarding and offset translation
  // all need the original extent.
  stab->prior_size = stab->size;
  oxel_byte *raw_stabs = nullptr, *raw_strings = nullptr;
  if (!oxel_malloc_and_get_section (file, stab, &raw_stabs)
      || !oxel_malloc_and_get_section (file, stabstr, &raw_strings))
    {
      free (raw_stabs);
      return false;
    }
  std::unique_ptr<oxel_byte, decltype (&free)> stabs_owner (raw_stabs, free), strings_owner (raw_strings, free);
  const oxel_byte *stabs = raw_stabs;
  const char *strings = reinterpret_cast<const char *> (raw_strings);
  oxel_size_type strings_size = stabstr->size;

  // 3.
  oxel_size_type stroff = 0;
  // String indexes are relative to the current header's part of .stabstr, and the header's value
  // gives that part's length. If the first header says 100, the entries after a second header
  // start at base 100, so index 5 means byte 105. Storing next_base through string_offset lets a
  // later call with the same pointer carry on from there.
  oxel_size_type next_base = string_offset != nullptr ? *string_offset : 0;
  uint64_t deleted = 0;
  std::string buffer;
  for (uint64_t i = 0; i < count; i++)
    {
      if (info->string_index[i] != 0)
        continue;
      const oxel_byte *entry = stabs + i * entry_size;
      uint8_t type = entry[type_at];
      if (type == n_header)
        {
          stroff = next_base;
          next_base += oxel_get_32 (file, entry + value_at);
          if (string_offset != nullptr)
            *string_offset = next_base;
          // The string base must be advanced before a surplus header is dropped, since the entries
          // after it still depend on it.
          if (state->first_header_kept)
            {
              info->string_index[i] = elf_stab_deleted;
              deleted++;
              continue;
            }
          state->first_header_kept = true;
        }

      // The string must lie in this object's part of .stabstr.
      oxel_size_type at = stroff + oxel_get_32 (file, entry + string_at);
      // The first test catches a sum that wrapped around, the second an index past the section.
      if (at < stroff || at >= strings_size)
        {
          _oxel_report_error ("%pB(%pA+%#lx): stabs entry has invalid string index", file, stab,
                              (unsigned long) (i * entry_size));
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      const char *string = strings + at;
      // The last string may lack a terminator, so the scan is bounded by the section end and the
      // copy supplies the terminator.
      size_t length = strnlen (string, strings_size - at);
      std::string copy (string, length);
      oxel_size_type index = _oxel_strtab_hash_add (state->strings, copy.c_str (), true, true);
      // The index must fit in 32 bits and stay below elf_stab_deleted, or a live entry would read
      // as a deleted one.
      if (index == (oxel_size_type) -1 || index >= elf_stab_deleted)
        return false;
      info->string_index[i] = (uint32_t) index;

      if (type != n_bincl)
        continue;
      // The header's contents: the strings of its entries at nesting level
      // 0, file numbers of type references left out.
      uint64_t sum = 0;
      buffer.clear ();
      int nest = 0;
      uint64_t j;
      // Type references carry a file number that varies with include order, so "(3,21)" and
      // "(7,21)" both become "(,21)" and compare equal. Nested headers are left out, as each gets
      // its own comparison when the main loop reaches it.
      for (j = i + 1; j < count; j++)
        {
          const oxel_byte *e = stabs + j * entry_size;
          uint8_t t = e[type_at];
          if (t == n_header)
            break;
          if (t == n_bincl)
            nest++;
          else if (t == n_eincl)
            {
              if (nest == 0)
                break;
              nest--;
            }
          else if (t == n_excl)
            continue;
          else if (nest == 0)
            {
              oxel_size_type sat = stroff + oxel_get_32 (file, e + string_at);
              if (sat < stroff || sat >= strings_size)
                continue;
              const char *s = strings + sat;
              const char *end = s + strnlen (s, strings_size - sat);
              while (s < end)
                {
                  buffer.push_back (*s);
                  sum += (unsigned char) *s;
                  if (*s++ == '(')
                    while (s < end && *s >= '0' && *s <= '9')
                      s++;
                }
            }
        }
      auto *header = reinterpret_cast<header_entry *> (oxel_hash_lookup (&state->includes, copy.c_str (), true, true));
      if (header == nullptr)
        return false;
      header_total *seen = header->totals;
      for (; seen != nullptr; seen = seen->next)
        if (seen->sum == sum && seen->length == buffer.size () && memcmp (seen->chars, buffer.data (), buffer.size ()) == 0)
          break;
      auto *rewrite = static_cast<elf_stab_rewrite *> (oxel_arena_alloc (file, sizeof (elf_stab_rewrite)));
      if (rewrite == nullptr)
        return false;
      // Changes to the type and value are only recorded here, by input offset, since the bytes
      // read in this function are a temporary copy. _oxel_stab_write_section applies them to the
      // real contents.
      rewrite->offset = i * entry_size;
      rewrite->value = (uint32_t) sum;
      rewrite->next = info->rewrites;
      info->rewrites = rewrite;
      if (seen == nullptr)
        {
          // On the table's own arena, freed with it.
          auto *total = static_cast<header_total *> (oxel_hash_allocate (&state->includes, sizeof (header_total)));
          if (total == nullptr)
            return false;
          total->chars = static_cast<char *> (oxel_hash_allocate (&state->includes, buffer.size () + 1));
          if (total->chars == nullptr)
            return false;
          memcpy (total->chars, buffer.data (), buffer.size ());
          total->sum = sum;
          total->length = buffer.size ();
          total->next = header->totals;
          header->totals = total;
          rewrite->type = n_bincl;
          continue;
        }
      // Seen before: everything up to the matching N_EINCL goes.
      rewrite->type = n_excl;
      // For N_BINCL, a, N_BINCL, b, N_EINCL, c, N_EINCL with the outer header seen before, a, c
      // and the last N_EINCL are deleted and the first entry turns into N_EXCL. Seven entries
      // become four, 84 bytes become 48, and the inner three wait for their own turn.
      nest = 0;
      for (j = i + 1; j < count; j++)
        {
          const oxel_byte *e = stabs + j * entry_size;
          uint8_t t = e[type_at];
          if (t == n_excl)
            continue;
          if (t == n_bincl)
            nest++;
          else if (t == n_eincl)
            {
              if (nest == 0)
                {
                  info->string_index[j] = elf_stab_deleted;
                  deleted++;
                  break;
                }
              nest--;
            }
          else if (t == n_header)
            break;
          else if (nest == 0 && info->string_index[j] != elf_stab_deleted)
            {
              // Nested headers stay; they are judged on their own.
              info->string_index[j] = elf_stab_deleted;
              deleted++;
            }
        }
    }

  // 4.
  stab->size = (count - deleted) * entry_size;
  // With every entry gone the section itself is left out of the output.
  if (stab->size == 0)
    stab->flags |= EXCLUDE | KEEP;
  // The object's own .stabstr is not linked, because its strings now live in the merged builder.
  stabstr->flags |= EXCLUDE | KEEP;
  // Refreshed after each object so that layout sees room for all strings gathered so far.
  state->stabstr->size = _oxel_strtab_hash_size (state->strings);
  stab->info_kind = SEC_INFO_STABS;
  stab->info = info;
  *info_slot = info;

  // 5.
  if (deleted != 0 && !fill_skips (file, info))
    return false;
  return true;
}

// Drops the stabs of code and data that is_deleted reports as gone, asking by the input offset of
// the entry's value field, where its relocation applies. Returns true only if the section shrank
// and the skips were rebuilt, so false covers both "nothing changed" and failure.
bool
_oxel_stab_discard_entries (oxel *file, asection *stab, elf_stab_section_info *info,
                            bool (*is_deleted) (oxel_vma offset, void *cookie), void *cookie)
{
  if (!editable (stab) || stab->size % entry_size != 0 || goes_nowhere (stab) || info == nullptr)
    return false;
  oxel_byte *raw = nullptr;
  if (!oxel_malloc_and_get_section (file, stab, &raw))
    return false;
  std::unique_ptr<oxel_byte, decltype (&free)> owner (raw, free);
  // Counts input entries, not remaining ones: string_index is indexed by input position, and size
  // may already have shrunk.
  uint64_t count = std::min<uint64_t> (info->count, stab->prior_size / entry_size);
  uint64_t deleted = 0;
  // Three states: -1 outside any function, 0 inside a kept one, 1 inside a dropped one.
  int deleting = -1;
  for (uint64_t i = 0; i < count; i++)
    {
      if (info->string_index[i] == elf_stab_deleted)
        continue;
      const oxel_byte *e = raw + i * entry_size;
      uint8_t type = e[type_at];
      bool drop = false;
      // An N_FUN without a name ends a function. It goes along with a dropped function, and also
      // when no function is open, and then the state returns to "outside".
      if (type == n_fun && oxel_get_32 (file, e + string_at) == 0)
        {
          drop = deleting != 0;
          deleting = -1;
        }
      else if (type == n_fun)
        {
          // A named N_FUN opens a function, and its verdict holds for the entries up to the next
          // N_FUN. Outside functions only static variables, N_STSYM and N_LCSYM, are asked about
          // one by one.
          deleting = is_deleted (i * entry_size + value_at, cookie) ? 1 : 0;
          drop = deleting == 1;
        }
      else if (deleting == 1)
        drop = true;
      else if (deleting == -1 && (type == n_stsym || type == n_lcsym))
        drop = is_deleted (i * entry_size + value_at, cookie);
      if (drop)
        {
          info->string_index[i] = elf_stab_deleted;
          deleted++;
        }
    }
  if (deleted == 0)
    return false;
  // deleted counts just this pass, so it is taken from the current size rather than from
  // prior_size.
  stab->size = deleted * entry_size > stab->size ? 0 : stab->size - deleted * entry_size;
  if (stab->size == 0)
    stab->flags |= EXCLUDE | KEEP;
  return fill_skips (file, info);
}

// Expects contents to hold the whole section in its input layout, prior_size bytes, and edits it
// in place before writing the first stab->size bytes.
bool
_oxel_stab_write_section (oxel *output, elf_stab_state *state, asection *stab, void **info_slot,
                          oxel_byte *contents)
{
  auto *info = static_cast<elf_stab_section_info *> (*info_slot);
  asection *out = stab->output_section;
  if (info == nullptr)
    return oxel_write_section_contents (output, out, contents, (file_ptr) stab->offset_in_output, stab->size);
  oxel *file = stab->owner;
  oxel_size_type raw_size = stab->prior_size;
  // This has to come before packing, since the recorded offsets are input positions.
  for (elf_stab_rewrite *r = info->rewrites; r != nullptr; r = r->next)
    {
      if (r->offset + entry_size > raw_size)
        OXEL_ABORT ();
      oxel_put_32 (file, r->value, contents + r->offset + value_at);
      contents[r->offset + type_at] = r->type;
    }
  // The target never runs ahead of the source, so moving an entry down cannot overwrite one still
  // to be read.
  oxel_byte *to = contents;
  uint64_t count = std::min<uint64_t> (info->count, raw_size / entry_size);
  for (uint64_t i = 0; i < count; i++)
    {
      if (info->string_index[i] == elf_stab_deleted)
        continue;
      oxel_byte *from = contents + i * entry_size;
      if (to != from)
        memmove (to, from, entry_size);
      oxel_put_32 (file, info->string_index[i], to + string_at);
      if (to[type_at] == n_header)
        {
          // The one kept header, the first entry, describes the whole
          // merged section.
          if (to != contents || state == nullptr)
            OXEL_ABORT ();
          // The header's value is the length of the merged strings and its description the number
          // of entries after it: an output section of 120 bytes gives 9. Both are final only once
          // all objects are added and sizes are settled.
          oxel_put_32 (file, _oxel_strtab_hash_size (state->strings), to + value_at);
          oxel_put_16 (file, out->size / entry_size - 1, to + description_at);
        }
      to += entry_size;
    }
  // The packed length must match the size that layout was given, or neighbouring data would be
  // misplaced.
  if ((oxel_size_type) (to - contents) != stab->size)
    OXEL_ABORT ();
  return stab->size == 0
         || oxel_write_section_contents (output, out, contents, (file_ptr) stab->offset_in_output, stab->size);
}

// Must follow the last _oxel_stab_write_section, which still reads the string table for the
// header. The state is freed whether or not the write succeeds.
bool
_oxel_stab_write_strings (oxel *output, elf_stab_state **state_slot)
{
  elf_stab_state *state = *state_slot;
  if (state == nullptr)
    return true;
  asection *stabstr = state->stabstr;
  bool ok = true;
  if (stabstr != nullptr && stabstr->output_section != nullptr && stabstr->output_section != &oxel_abs_section
      && (stabstr->flags & EXCLUDE) == 0)
    {
      oxel_size_type size = _oxel_strtab_hash_size (state->strings);
      // The first comparison catches overflow in the addition; the second keeps the strings inside
      // their output section.
      if (stabstr->offset_in_output + size < size || stabstr->offset_in_output + size > stabstr->output_section->size)
        OXEL_ABORT ();
      ok = oxel_file_seek (output, stabstr->output_section->filepos + (file_ptr) stabstr->offset_in_output, SEEK_SET)
             == 0
           && _oxel_strtab_hash_write (output, state->strings);
    }
  release_state (state_slot);
  return ok;
}

// Gives up the state without writing any strings; an already empty slot is fine.
void
_oxel_stab_release (elf_stab_state **state)
{
  release_state (state);
}

// Maps an offset in the input .stab to its place in the packed one, or to all ones if its entry
// was deleted. With one earlier entry removed, offset 32 lies in entry 2 and becomes 20.
oxel_vma
_oxel_stab_translate_offset (asection *stab, elf_stab_section_info *info, oxel_vma offset)
{
  if (info == nullptr)
    return offset;
  // Offsets at or past the end keep their distance from it: with 84 bytes packed to 48, offset 84
  // becomes 48.
  if (offset >= stab->prior_size)
    return offset - stab->prior_size + stab->size;
  if (info->cumulative_skips == nullptr)
    return offset;
  uint64_t i = offset / entry_size;
  if (i >= info->count)
    return offset;
  if (info->string_index[i] == elf_stab_deleted)
    return ~(oxel_vma) 0;
  return offset - info->cumulative_skips[i];
}

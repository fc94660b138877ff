// Dynamic symbols of a file that has program headers but no section
// headers: the dynamic segment names the string table, the symbols, their
// hash table (which gives their count) and the version tables, and all of
// them are read through the loadable segments that hold them.
#include "elf/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Reads SIZE bytes at file offset OFFSET into a new heap block; null with the
// error set when they are not all there.
oxel_byte *
read_block (oxel *file, file_ptr offset, uint64_t size, ufile_ptr file_size, size_t extra = 0)
{
  // A file size of 0 means that it is unknown, and the read itself then finds a short file.
  // Subtracting only after the offset test avoids wrapping: in a 100-byte file, offset 90 leaves
  // 10 bytes and a size of 20 is refused.
  if (offset < 0 || (file_size != 0 && ((uint64_t) offset > file_size || size > file_size - (uint64_t) offset)))
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  if (size > SIZE_MAX - extra - 1)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return nullptr;
    }
  if (oxel_file_seek (file, offset, SEEK_SET) != 0)
    return nullptr;
  auto *block = static_cast<oxel_byte *> (oxel_heap_alloc (size + extra));
  if (block == nullptr)
    return nullptr;
  // A partial read counts as failure, so a caller never gets a block that is only partly filled.
  // The caller owns and frees a block that is returned.
  if (oxel_file_read (block, size, file) != (file_ptr) size)
    {
      free (block);
      return nullptr;
    }
  return block;
}

// Copies a heap block onto the file's arena, so that it lives as long as the
// file; the heap block is freed either way.
oxel_byte *
keep (oxel *file, oxel_byte *block, uint64_t size)
{
  // Null passes straight through, so that a read_block call can be nested in the arguments and its
  // failure reaches the caller.
  if (block == nullptr)
    return nullptr;
  // An empty block still asks for one byte, so a null result means failure and not an empty table.
  auto *kept = static_cast<oxel_byte *> (oxel_arena_alloc (file, size == 0 ? 1 : size));
  if (kept != nullptr && size != 0)
    memcpy (kept, block, size);
  free (block);
  return kept;
}

// The hash-table words at file offset OFFSET.
uint64_t *
read_hash_words_at (oxel *file, file_ptr offset, uint64_t count, unsigned entry_size, ufile_ptr file_size)
{
  // The word reader works from the current position and does no seeking of its own.
  if (offset < 0 || oxel_file_seek (file, offset, SEEK_SET) != 0)
    return nullptr;
  return _oxel_elf_read_hash_words (file, count, entry_size, file_size);
}

// The dynamic tags the reader keeps.
struct dynamic_tags
{
  uint64_t hash = 0, gnu_hash = 0, strtab = 0, symtab = 0, strsz = 0, versym = 0, verdef = 0, verneed = 0;
  // Presence is kept apart from the value, so a tag whose value is 0 still counts as given.
  bool have_hash = false, have_gnu_hash = false, have_strtab = false, have_symtab = false, have_strsz = false;
  bool have_versym = false, have_verdef = false, have_verneed = false, mips_xhash = false;
};

// The number of dynamic symbols a GNU-style hash table (or its MIPS
// variant) implies; -1 with the error set on failure, 0 when every bucket is
// empty.
int64_t
count_from_gnu_hash (oxel *file, const elf_class_layout *layout, const Elf_Internal_ProgramHeader *headers,
                     unsigned header_count, uint64_t address, bool xhash, ufile_ptr file_size)
{
  oxel_size_type available;
  file_ptr at = _oxel_elf_vma_to_file_offset (headers, header_count, address, 16, &available);
  if (at < 0)
    return -1;
  oxel_byte *head = read_block (file, at, 16, file_size);
  if (head == nullptr)
    return -1;
  uint64_t nbuckets = oxel_get_32 (file, head);
  uint64_t symbol_offset = oxel_get_32 (file, head + 4);
  uint64_t bloom_words = oxel_get_32 (file, head + 8);
  free (head);

  // Filter words have the width of the class, while the bucket and chain words are 4 bytes in
  // both. With the table at 0x300 and one 64-bit filter word, the buckets start at 0x300 + 16 + 8
  // = 0x318.
  uint64_t bloom_bytes = bloom_words * (layout->elf_class == ELFCLASS64 ? 8 : 4);
  uint64_t buckets_at = (uint64_t) at + 16 + bloom_bytes;
  if (buckets_at > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return -1;
    }
  uint64_t *buckets = read_hash_words_at (file, (file_ptr) buckets_at, nbuckets, 4, file_size);
  // The word reader also returns null for a count of 0; with no buckets the loops below do nothing
  // and the result is 0.
  if (buckets == nullptr && nbuckets != 0)
    return -1;

  uint64_t largest = 0;
  for (uint64_t i = 0; i < nbuckets; i++)
    if (buckets[i] != 0)
      {
        // Chain positions are counted from the symbol offset, so a smaller bucket value would make
        // the subtractions below wrap.
        if (buckets[i] < symbol_offset)
          {
            free (buckets);
            oxel_set_error (OXEL_ERROR_BAD_OPERATION);
            return -1;
          }
        if (buckets[i] > largest)
          largest = buckets[i];
      }
  if (largest == 0)
    {
      free (buckets);
      return 0;
    }

  // The chain words follow the buckets, one for each symbol from the
  // symbol offset on; the longest chain is the one of the largest bucket.
  uint64_t chains_at = buckets_at + nbuckets * 4;
  uint64_t word_at = chains_at + (largest - symbol_offset) * 4;
  // Counts the words before the largest bucket's chain; the loop then adds that chain. With symbol
  // offset 1 and largest bucket 5 it starts at 4. If the word of symbol 5 is even and that of 6 is
  // odd, it ends at 6, covering symbols 1 to 6.
  uint64_t chain_length = largest - symbol_offset;
  for (;;)
    {
      oxel_byte *word = read_block (file, (file_ptr) word_at, 4, file_size);
      if (word == nullptr)
        {
          free (buckets);
          return -1;
        }
      uint64_t value = oxel_get_32 (file, word);
      free (word);
      chain_length++;
      word_at += 4;
      if ((value & 1) != 0)
        break;
      // Stops a chain without an end mark at the end of the file. When the size is unknown,
      // read_block fails there instead.
      if (file_size != 0 && word_at >= file_size)
        {
          free (buckets);
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return -1;
        }
    }

  uint64_t *chains = read_hash_words_at (file, (file_ptr) chains_at, chain_length, 4, file_size);
  uint64_t *translations = nullptr;
  // The MIPS variant has a further table after the chain words, giving the symbol index for each
  // chain position.
  if (chains != nullptr && xhash)
    translations = read_hash_words_at (file, (file_ptr) (chains_at + chain_length * 4), chain_length,
                                                 4, file_size);
  if (chains == nullptr || (xhash && translations == nullptr))
    {
      free (buckets);
      free (chains);
      return -1;
    }

  // Each bucket's walk runs from its first symbol to the end of its chain
  // (a word with bit 0 set, or the last word). Many buckets may share one
  // long chain, so the end of the chain and the largest index met on the
  // way there are found once per position, from the last one back.
  auto *chain_best = static_cast<uint64_t *> (oxel_heap_alloc (chain_length * sizeof (uint64_t)));
  if (chain_best == nullptr)
    {
      free (buckets);
      free (chains);
      free (translations);
      return -1;
    }
  for (uint64_t p = chain_length; p-- > 0;)
    {
      uint64_t index = xhash ? translations[p] : symbol_offset + p;
      // The last position always counts as an end, and the test below then stops before it can
      // look at p + 1 beyond the array.
      bool ends_here = (chains[p] & 1) != 0 || p + 1 == chain_length;
      // Walking backwards means the entry for p + 1 is already final. Plain indices rise along a
      // chain, but translated ones may come in any order, hence the maximum. With offset 1 and end
      // marks at positions 1 and 3, the entries become 2, 2, 4, 4.
      chain_best[p] = ends_here || chain_best[p + 1] < index ? index : chain_best[p + 1];
    }
  uint64_t largest_index = 0;
  bool any = false;
  for (uint64_t i = 0; i < nbuckets; i++)
    {
      if (buckets[i] == 0 || buckets[i] - symbol_offset >= chain_length)
        continue;
      uint64_t best = chain_best[buckets[i] - symbol_offset];
      if (!any || best > largest_index)
        largest_index = best;
      any = true;
    }
  free (chain_best);
  free (buckets);
  free (chains);
  free (translations);
  // Indices start at 0, so the count is one more than the largest: index 6 means 7 symbols, symbol
  // 0 included.
  return any ? (int64_t) (largest_index + 1) : 0;
}
}

// Tries the loadable segments in order and takes the first whose file-backed bytes hold the entire
// range. On success AVAILABLE, if wanted, receives the bytes from the address to the end of that
// segment's file data.
file_ptr
_oxel_elf_vma_to_file_offset (const Elf_Internal_ProgramHeader *headers, unsigned count, oxel_vma address,
                              oxel_size_type size, oxel_size_type *available)
{
  for (unsigned i = 0; i < count; i++)
    {
      const Elf_Internal_ProgramHeader &h = headers[i];
      if (h.p_type != PT_LOAD)
        continue;
      uint64_t start = h.p_vaddr;
      // The mask works only for a power of two, so other alignments leave the start as it is. An
      // alignment of 0x1000 turns 0x401234 into 0x401000.
      if (h.p_align > 1 && (h.p_align & (h.p_align - 1)) == 0)
        start &= ~(h.p_align - 1);
      if (h.p_vaddr > UINT64_MAX - h.p_filesz)
        continue;
      uint64_t end = h.p_vaddr + h.p_filesz;
      // The size is compared last, when end - address can no longer wrap. An address equal to the
      // end passes only with a size of 0.
      if (address < start || address > end || size > end - address)
        continue;
      // Below p_vaddr lies the alignment padding before the segment, which
      // the file holds only when p_offset leaves room for it.
      if (address < h.p_vaddr && h.p_vaddr - address > h.p_offset)
        continue;
      if (available != nullptr)
        *available = end - address;
      // For an address in the padding the result lies below p_offset: p_offset 0x1234, p_vaddr
      // 0x401234 and address 0x401000 give 0x1000.
      uint64_t offset = h.p_offset + address - h.p_vaddr;
      if (offset > (uint64_t) INT64_MAX)
        continue;
      return (file_ptr) offset;
    }
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return -1;
}

// Reads COUNT words of 4 or 8 bytes from the current position and widens them to 64 bits. The
// caller seeks first and frees the result.
uint64_t *
_oxel_elf_read_hash_words (oxel *file, uint64_t count, unsigned entry_size, ufile_ptr file_size)
{
  // The division comes before the product with the file size is formed, so that product cannot
  // wrap. A count of 0 is an error here too, which callers with an empty table must allow for.
  if (count == 0 || count > UINT64_MAX / entry_size || count > SIZE_MAX / sizeof (uint64_t)
      || (file_size != 0 && count * entry_size > file_size))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return nullptr;
    }
  auto *bytes = static_cast<oxel_byte *> (oxel_heap_alloc (count * entry_size));
  if (bytes == nullptr)
    return nullptr;
  if (oxel_file_read (bytes, count * entry_size, file) != (file_ptr) (count * entry_size))
    {
      free (bytes);
      return nullptr;
    }
  auto *words = static_cast<uint64_t *> (oxel_heap_alloc (count * sizeof (uint64_t)));
  if (words != nullptr)
    for (uint64_t i = 0; i < count; i++)
      words[i] = entry_size == 8 ? oxel_get_64 (file, bytes + i * 8) : oxel_get_32 (file, bytes + i * 4);
  free (bytes);
  return words;
}

// Collects the tags, then loads strings, symbols and version tables into locals, storing them in
// the file's data only once all have succeeded. A failure on the way leaves that data as it was.
bool
_oxel_elf_read_dynamic_segment (oxel *file, const Elf_Internal_ProgramHeader *dynamic,
                                const Elf_Internal_ProgramHeader *headers, unsigned count, ufile_ptr file_size)
{
  elf_object_data *data = oxel_elf_object_data (file);
  // A string table already in place marks the segment as read, so repeated calls cost nothing.
  if (data->dt_strtab != nullptr)
    return true;

  const elf_backend_data *record = get_elf_backend_data (file);
  const elf_class_layout *layout = record->s;
  // Each read below moves the file position, so the caller's position is saved here and put back
  // at the end.
  file_ptr saved = oxel_file_tell (file);
  // The locals are set up ahead of the first goto, since C++ forbids a jump past an initialisation
  // into its scope.
  bool ok = false;
  oxel_byte *entries = nullptr;
  char *strings = nullptr;
  oxel_byte *symbol_bytes = nullptr;
  Elf_Internal_Sym *symbols = nullptr;
  oxel_byte *versym = nullptr, *verdef = nullptr, *verneed = nullptr;
  uint64_t symbol_count = 0, verdef_size = 0, verneed_size = 0;
  dynamic_tags tags;
  oxel_size_type available;
  file_ptr at;

  if (dynamic->p_offset > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      goto out;
    }
  entries = read_block (file, (file_ptr) dynamic->p_offset, dynamic->p_filesz, file_size);
  if (entries == nullptr)
    goto out;

  // An incomplete entry at the end is not decoded: with 16-byte entries, 40 bytes give two.
  for (uint64_t offset = 0; offset + layout->dyn_bytes <= dynamic->p_filesz; offset += layout->dyn_bytes)
    {
      Elf_Internal_DynamicEntry entry;
      layout->get_dyn (file, entries + offset, &entry);
      if (entry.d_tag == DT_NULL)
        break;
      switch (entry.d_tag)
        {
        case DT_HASH:
          tags.hash = entry.d_val, tags.have_hash = true;
          break;
        case DT_STRTAB:
          tags.strtab = entry.d_val, tags.have_strtab = true;
          break;
        case DT_SYMTAB:
          tags.symtab = entry.d_val, tags.have_symtab = true;
          break;
        case DT_STRSZ:
          tags.strsz = entry.d_val, tags.have_strsz = true;
          break;
        case DT_SYMENT:
          if (entry.d_val != layout->symbol_bytes)
            {
              oxel_set_error (OXEL_ERROR_BAD_OPERATION);
              goto out;
            }
          break;
        case DT_VERSYM:
          tags.versym = entry.d_val, tags.have_versym = true;
          break;
        case DT_VERDEF:
          tags.verdef = entry.d_val, tags.have_verdef = true;
          break;
        case DT_VERNEED:
          tags.verneed = entry.d_val, tags.have_verneed = true;
          break;
        default:
          {
            bool mips = record->machine_code == 8 || record->machine_code == 10;
            // DT_MIPS_XHASH is a processor-specific tag, whose number may mean something else on
            // other machines.
            if ((!mips && entry.d_tag == DT_GNU_HASH) || (mips && entry.d_tag == DT_MIPS_XHASH))
              {
                tags.gnu_hash = entry.d_val, tags.have_gnu_hash = true;
                tags.mips_xhash = mips;
              }
          }
          break;
        }
    }
  free (entries);
  // Cleared because the exit path frees it again.
  entries = nullptr;

  if ((!tags.have_hash && !tags.have_gnu_hash) || !tags.have_strtab || !tags.have_symtab || !tags.have_strsz)
    goto out;

  // The string table, NUL-terminated even when damaged.
  if (tags.strsz == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      goto out;
    }
  at = _oxel_elf_vma_to_file_offset (headers, count, tags.strtab, tags.strsz, &available);
  if (at < 0)
    goto out;
  strings = reinterpret_cast<char *> (keep (file, read_block (file, at, tags.strsz, file_size), tags.strsz));
  if (strings == nullptr)
    goto out;
  if (strings[tags.strsz - 1] != '\0')
    {
      _oxel_report_error ("%pB: DT_STRTAB table is corrupt", file);
      // With a NUL in the last byte, a name that starts anywhere in the table also ends in it; the
      // symbol loop below refuses names that start outside.
      strings[tags.strsz - 1] = '\0';
    }

  // The symbol count, from the hash table.
  if (tags.have_hash)
    {
      at = _oxel_elf_vma_to_file_offset (headers, count, tags.hash, 8, &available);
      if (at < 0)
        goto out;
      // The hash words are 8 bytes only in 64-bit files of these three machine codes. Reading them
      // at the wrong width would give a wrong symbol count.
      unsigned word = layout->elf_class == ELFCLASS64
                          && (record->machine_code == 22 || record->machine_code == 0x9026
                              || record->machine_code == 0xa390)
                        ? 8
                        : 4;
      uint64_t *head = read_hash_words_at (file, at, 2, word, file_size);
      if (head == nullptr)
        goto out;
      // The second word of the classic hash table is its chain count, which equals the number of
      // symbols, so no chains need walking. This is why that table is preferred when both are
      // present.
      symbol_count = head[1];
      free (head);
    }
  else
    {
      int64_t n = count_from_gnu_hash (file, layout, headers, count, tags.gnu_hash, tags.mips_xhash, file_size);
      if (n < 0)
        goto out;
      if (n == 0)
        {
          // No dynamic symbols and no version data.
          data->dt_strtab = strings;
          data->dt_strtab_size = tags.strsz;
          ok = true;
          goto out;
        }
      symbol_count = (uint64_t) n;
    }

  // The symbols.
  if (symbol_count != 0)
    {
      // Checked before the multiplications below, so neither the bytes to read nor the array to
      // allocate can wrap to a small size.
      if (symbol_count > UINT64_MAX / layout->symbol_bytes
          || (file_size != 0 && symbol_count * layout->symbol_bytes > file_size)
          || symbol_count > SIZE_MAX / sizeof (Elf_Internal_Sym))
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          goto out;
        }
      uint64_t bytes = symbol_count * layout->symbol_bytes;
      at = _oxel_elf_vma_to_file_offset (headers, count, tags.symtab, bytes, &available);
      if (at < 0)
        goto out;
      symbol_bytes = read_block (file, at, bytes, file_size);
      if (symbol_bytes == nullptr)
        goto out;
      // The decoded symbols live on the arena as long as the file, while the raw bytes are needed
      // only for the loop.
      symbols = static_cast<Elf_Internal_Sym *> (oxel_arena_alloc (file, symbol_count * sizeof (Elf_Internal_Sym)));
      if (symbols == nullptr)
        goto out;
      for (uint64_t i = 0; i < symbol_count; i++)
        if (!layout->get_symbol (file, symbol_bytes + i * layout->symbol_bytes, nullptr, &symbols[i])
            || symbols[i].st_name >= tags.strsz)
          {
            oxel_set_error (OXEL_ERROR_BAD_OPERATION);
            goto out;
          }
      free (symbol_bytes);
      symbol_bytes = nullptr;
    }

  // The version tables.
  if (tags.have_versym && symbol_count != 0)
    {
      // One 16-bit version index for each symbol, so 7 symbols take 14 bytes; this is why the
      // count has to be known first.
      at = _oxel_elf_vma_to_file_offset (headers, count, tags.versym, symbol_count * 2, &available);
      if (at < 0)
        goto out;
      versym = keep (file, read_block (file, at, symbol_count * 2, file_size), symbol_count * 2);
      if (versym == nullptr)
        goto out;
    }
  if (tags.have_verdef)
    {
      // No tag read here gives the size of this table, so the lookup asks for 0 bytes and takes
      // all that remains of the segment. The count stored below is therefore an upper bound and
      // not the number of definitions.
      at = _oxel_elf_vma_to_file_offset (headers, count, tags.verdef, 0, &available);
      if (at < 0)
        goto out;
      verdef_size = available;
      verdef = keep (file, read_block (file, at, verdef_size, file_size), verdef_size);
      if (verdef == nullptr)
        goto out;
    }
  if (tags.have_verneed)
    {
      at = _oxel_elf_vma_to_file_offset (headers, count, tags.verneed, 0, &available);
      if (at < 0)
        goto out;
      verneed_size = available;
      verneed = keep (file, read_block (file, at, verneed_size, file_size), verneed_size);
      if (verneed == nullptr)
        goto out;
    }

  data->dt_strtab = strings;
  data->dt_strtab_size = tags.strsz;
  data->dt_symbols = symbols;
  data->dt_symbol_count = symbol_count;
  data->dt_versym = versym;
  data->dt_verdef = verdef;
  data->dt_verdef_count = verdef_size / ELF_VERDEF_BYTES;
  data->dt_verneed = verneed;
  data->dt_verneed_count = verneed_size / ELF_VERNEED_BYTES;
  ok = true;

out:
  free (entries);
  free (symbol_bytes);
  // The position is restored on success and failure alike; if that fails, the call fails even
  // though the tables may already be stored.
  if (saved < 0 || oxel_file_seek (file, saved, SEEK_SET) != 0)
    return false;
  return ok;
}

asection *
_oxel_elf_dynamic_symbol_section (oxel *file, const Elf_Internal_Sym *symbol)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->dt_symbol_count == 0)
    return nullptr;
  const char *name;
  flagword flags;
  switch (symbol->st_info & 0xf)
    {
    case STT_OBJECT:
      name = ".data", flags = ALLOC | LOAD | DATA;
      break;
    case STT_FUNC:
    case STT_GNU_IFUNC:
      name = ".text", flags = ALLOC | LOAD | CODE;
      break;
    case STT_COMMON:
      return &oxel_com_section;
    case STT_TLS:
      name = ".tdata", flags = ALLOC | LOAD | DATA | THREAD_LOCAL;
      break;
    default:
      return &oxel_abs_section;
    }
  // The section is made for the first symbol of its kind and shared by those that follow.
  asection *section = oxel_lookup_section (file, name);
  if (section == nullptr)
    section = oxel_add_section_with_flags (file, name, flags);
  return section;
}

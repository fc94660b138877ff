// Symbol versions: the version-definition and version-need tables read into
// host records, a symbol's version text, and the one-line printing of ELF
// symbols for the tools.
#include "elf/backend.h"
#include "line-buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The bytes of one version table, from its section or from the dynamic
// segment, and the strings its names point into.
struct version_source
{
  oxel *file;
  // Borrowed for the dynamic segment, or equal to owned for a section; it stays null until
  // load_source succeeds.
  const oxel_byte *bytes = nullptr;
  // Bounds every offset in the walks. It comes from the count times the record size for the
  // dynamic segment, and from sh_size for a section.
  uint64_t size = 0;
  uint64_t count = 0;           // records the table claims
  unsigned string_table = 0;    // section index, when read from a section
  bool from_dynamic_segment = false;
  oxel_byte *owned = nullptr;   // heap copy read from the file

  // Freeing here covers every early return in the readers. The names they keep point into a string
  // table and not into this block, so they outlive it. Pass the struct by reference: a copy would
  // free the same block twice.
  ~version_source () { free (owned); }

  // Turns a name offset from a record into text, using the string table that belongs to the place
  // the bytes came from. Null means the offset is out of range, which the readers treat as a
  // malformed table.
  const char *
  name_at (uint64_t offset) const
  {
    elf_object_data *data = oxel_elf_object_data (file);
    if (from_dynamic_segment)
      return offset < data->dt_strtab_size ? data->dt_strtab + offset : nullptr;
    // The section lookup takes a 32-bit offset, so a larger value would be cut by the cast and
    // name some other string.
    if (offset > UINT32_MAX)
      return nullptr;
    return oxel_elf_section_string_at (file, string_table, (unsigned) offset);
  }

  // Whether SIZE bytes at OFFSET lie inside the table.
  bool
  holds (uint64_t offset, uint64_t length) const
  {
    // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that
    // could overflow. With size 40, offset 30 and length 16, only 10 bytes remain and the answer
    // is false.
    return offset <= size && length <= size - offset;
  }
};

// Reads the section's bytes, or takes the dynamic segment's copy; false with
// the error code set when the bytes cannot be had. RECORD_BYTES is the size
// of the table's main record.
bool
load_source (oxel *file, version_source &source, const Elf_Internal_Shdr &header, const oxel_byte *dt_bytes,
             uint64_t dt_count, unsigned record_bytes, bool &invalid)
{
  elf_object_data *data = oxel_elf_object_data (file);
  source.file = file;
  invalid = false;
  // The dynamic segment wins when both its bytes and its string table are at hand; otherwise the
  // section header describes the table.
  if (data->dt_strtab != nullptr && dt_bytes != nullptr)
    {
      // Keeps the product below from overflowing. The main records are 16 or 20 bytes, and 2^58
      // times 20 is still under 2^64.
      if (dt_count > (uint64_t) 1 << 58)
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
      source.from_dynamic_segment = true;
      source.bytes = dt_bytes;
      source.size = dt_count * record_bytes;
      source.count = dt_count;
      return true;
    }
  // A count the section has no room for is malformed. Three records claimed in 40 bytes leave 13
  // bytes each, less than the 16 of a need record. Dividing avoids an overflowing product, and the
  // zero test comes first to protect the division.
  if (header.sh_info != 0 && header.sh_size / header.sh_info < record_bytes)
    {
      invalid = true;
      return false;
    }
  // Needed as well because a count of zero skips the test above. A section too small for one
  // record is malformed even when it claims none.
  if (header.sh_size < record_bytes)
    {
      invalid = true;
      return false;
    }
  // Checked before the allocation, so that a wild sh_size ends here and not in a huge request. The
  // offset must also fit the signed file_ptr used for the seek.
  if (!_oxel_elf_range_in_file (file, header.sh_offset, header.sh_size) || header.sh_offset > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  if (oxel_file_seek (file, (file_ptr) header.sh_offset, SEEK_SET) != 0)
    return false;
  // Stored in the struct at once, so the destructor frees the block if the read below fails.
  source.owned = static_cast<oxel_byte *> (oxel_heap_alloc (header.sh_size));
  if (source.owned == nullptr)
    return false;
  if (oxel_file_read (source.owned, header.sh_size, file) != (file_ptr) header.sh_size)
    return false;
  // Published after a complete read, since a short read has already returned false.
  source.bytes = source.owned;
  source.size = header.sh_size;
  source.count = header.sh_info;
  source.string_table = header.sh_link;
  return true;
}

// Reads the need table; false with INVALID set for a malformed table.
bool
read_needs (oxel *file, unsigned &largest_other, bool &invalid)
{
  elf_object_data *data = oxel_elf_object_data (file);
  version_source source;
  // On false, either invalid is set or the failure is one that the caller reports no further, so
  // invalid is what tells the two apart.
  if (!load_source (file, source, data->verneed_header, data->dt_verneed, data->dt_verneed_count,
                    ELF_VERNEED_BYTES, invalid))
    return false;
  // A table that claims nothing is a success and leaves verrefs null, so a later call will look at
  // it again.
  if (source.count == 0)
    return true;
  if (source.count > SIZE_MAX / sizeof (Elf_Internal_VersionNeed))
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  // The links between records are set below but never cleared, and _oxel_elf_get_verneed does not
  // touch them, so the code counts on this block arriving zeroed.
  auto *needs = static_cast<Elf_Internal_VersionNeed *> (
    oxel_arena_zalloc (file, source.count * sizeof (Elf_Internal_VersionNeed)));
  if (needs == nullptr)
    return false;
  // Visible before it is filled, but with a count of zero. If a later step fails,
  // _oxel_elf_read_version_tables takes the pointer back.
  data->verrefs = needs;
  data->verref_count = 0;

  // Byte offset of the current record. The file chains records by distance, so they need not be
  // adjacent, while the host array holds them in chain order.
  uint64_t at = 0;
  uint64_t read = 0;
  for (uint64_t i = 0; i < source.count; i++)
    {
      // Must come before the decoding, because the converter reads the whole record without
      // checking any length.
      if (!source.holds (at, ELF_VERNEED_BYTES))
        {
          invalid = true;
          return false;
        }
      Elf_Internal_VersionNeed *need = &needs[i];
      _oxel_elf_get_verneed (file, source.bytes + at, need);
      need->owner = file;
      need->file_name = source.name_at (need->vn_file);
      if (need->file_name == nullptr)
        {
          invalid = true;
          return false;
        }
      // vn_aux counts from the start of this record, not of the table. The subtraction cannot
      // wrap, since holds has just accepted the offset.
      if (need->vn_aux > source.size - at)
        {
          invalid = true;
          return false;
        }
      // A need without auxiliary entries keeps a null aux, which the list walks elsewhere take as
      // an empty list.
      if (need->vn_cnt != 0)
        {
          auto *aux = static_cast<Elf_Internal_VersionNeedAux *> (
            oxel_arena_zalloc (file, need->vn_cnt * sizeof (Elf_Internal_VersionNeedAux)));
          if (aux == nullptr)
            return false;
          need->aux = aux;
          uint64_t aux_at = at + need->vn_aux;
          for (unsigned j = 0; j < need->vn_cnt; j++)
            {
              if (!source.holds (aux_at, ELF_VERNAUX_BYTES))
                {
                  invalid = true;
                  return false;
                }
              Elf_Internal_VersionNeedAux *entry = &aux[j];
              _oxel_elf_get_vernaux (file, source.bytes + aux_at, entry);
              entry->name = source.name_at (entry->vna_name);
              if (entry->name == nullptr)
                {
                  invalid = true;
                  return false;
                }
              // Tracks the highest version index taken by a need; read_definitions uses it to size
              // its array and to choose an index for a default version.
              if (entry->vna_other > largest_other)
                largest_other = entry->vna_other;
              // A zero distance ends the chain early, and the count is cut to the entries really
              // read. If four are claimed and the third has vna_next 0, j is 2 and vn_cnt becomes
              // 3.
              if (entry->vna_next == 0)
                {
                  need->vn_cnt = (uint16_t) (j + 1);
                  break;
                }
              // Keeps the next offset within the table, so that the subtraction stays valid on the
              // next round; holds then checks that a whole entry fits there.
              if (entry->vna_next > source.size - aux_at)
                {
                  invalid = true;
                  return false;
                }
              aux_at += entry->vna_next;
              // The last claimed entry gets no link even if the file gives it a distance, so the
              // list never runs past the array.
              if (j + 1 < need->vn_cnt)
                entry->next = &aux[j + 1];
            }
        }
      // Counts a record once its auxiliary entries have also been read.
      read = i + 1;
      if (need->vn_next == 0)
        break;
      if (i + 1 < source.count)
        need->next = &needs[i + 1];
      if (need->vn_next > source.size - at)
        {
          invalid = true;
          return false;
        }
      at += need->vn_next;
    }
  // A table that ends early keeps only the records read, so that no empty
  // record is taken for a need.
  if (read != 0)
    needs[read - 1].next = nullptr;
  data->verref_count = (uint32_t) read;
  return true;
}

// Reads the definition table into an array indexed by version index - 1.
bool
read_definitions (oxel *file, bool want_default, unsigned largest_other, bool &invalid)
{
  elf_object_data *data = oxel_elf_object_data (file);
  // Without a table the reader is still called when a default version is wanted; both passes are
  // then skipped and just the default is built.
  bool have_table = data->verdef_index != 0 || data->dt_verdef != nullptr;
  version_source source;
  // Highest index seen, which can exceed the number of records because indices may have gaps.
  uint64_t largest_index = 0;
  uint64_t records = 0;

  if (have_table)
    {
      if (!load_source (file, source, data->verdef_header, data->dt_verdef, data->dt_verdef_count,
                        ELF_VERDEF_BYTES, invalid))
        return false;
      // First pass: check the chain and find the largest index.
      uint64_t at = 0;
      // Bounded by the claimed count, so a damaged chain cannot keep the walk going.
      for (uint64_t i = 0; i < source.count; i++)
        {
          if (!source.holds (at, ELF_VERDEF_BYTES))
            {
              invalid = true;
              return false;
            }
          Elf_Internal_VersionDef def {};
          _oxel_elf_get_verdef (file, source.bytes + at, &def);
          // Index 0 has no slot: the second pass stores at index - 1, which would fall before the
          // array.
          if ((def.vd_ndx & VERSYM_VERSION) == 0)
            {
              invalid = true;
              return false;
            }
          if ((def.vd_ndx & VERSYM_VERSION) > largest_index)
            largest_index = def.vd_ndx & VERSYM_VERSION;
          // Records how far the chain really goes. The second pass repeats exactly this many
          // steps, so it needs no new check of the main records.
          records = i + 1;
          if (def.vd_next == 0)
            break;
          if (def.vd_next > source.size - at)
            {
              invalid = true;
              return false;
            }
          at += def.vd_next;
        }
    }

  uint64_t count;
  // Sets the array length, which is also the index of a default version. With no table it is at
  // least 3, and a largest need index of 5 gives 6. With a table and a default wanted, a largest
  // definition of 4 and a largest need of 6 give 7, an index neither side uses. Otherwise the
  // largest definition is enough.
  if (!have_table)
    count = largest_other + 1 < 3 ? 3 : largest_other + 1;
  else if (want_default)
    count = 1 + (largest_index > largest_other ? largest_index : largest_other);
  else
    count = largest_index;
  // Reached when a table exists but holds no records and no default is wanted.
  if (count == 0)
    {
      invalid = true;
      return false;
    }

  // A slot whose index no record defines stays as allocated, with a null node_name;
  // oxel_elf_symbol_version_text prints such a version as corrupt.
  auto *defs = static_cast<Elf_Internal_VersionDef *> (oxel_arena_zalloc (file, count * sizeof (Elf_Internal_VersionDef)));
  if (defs == nullptr)
    return false;
  data->verdefs = defs;
  data->verdef_count = (uint32_t) count;

  uint64_t at = 0;
  // Second pass: the array length is now known, so records can go to their slots and their names
  // can be read.
  for (uint64_t i = 0; i < records; i++)
    {
      Elf_Internal_VersionDef def {};
      _oxel_elf_get_verdef (file, source.bytes + at, &def);
      unsigned index = def.vd_ndx & VERSYM_VERSION;
      // The slot follows the record's index and not its place in the file. If two records share an
      // index, the later one replaces the earlier.
      Elf_Internal_VersionDef *slot = &defs[index - 1];
      *slot = def;
      slot->owner = file;
      if (def.vd_aux > source.size - at)
        {
          invalid = true;
          return false;
        }
      if (def.vd_cnt != 0)
        {
          auto *aux = static_cast<Elf_Internal_VersionDefAux *> (
            oxel_arena_zalloc (file, def.vd_cnt * sizeof (Elf_Internal_VersionDefAux)));
          if (aux == nullptr)
            return false;
          slot->aux = aux;
          uint64_t aux_at = at + def.vd_aux;
          for (unsigned j = 0; j < def.vd_cnt; j++)
            {
              if (!source.holds (aux_at, ELF_VERDAUX_BYTES))
                {
                  invalid = true;
                  return false;
                }
              _oxel_elf_get_verdaux (file, source.bytes + aux_at, &aux[j]);
              aux[j].name = source.name_at (aux[j].vda_name);
              if (aux[j].name == nullptr)
                {
                  invalid = true;
                  return false;
                }
              // As for the needs, an early end cuts the count. The cut goes to the slot, while def
              // keeps the claimed count that bounds this loop.
              if (aux[j].vda_next == 0)
                {
                  slot->vd_cnt = (uint16_t) (j + 1);
                  break;
                }
              if (aux[j].vda_next > source.size - aux_at)
                {
                  invalid = true;
                  return false;
                }
              aux_at += aux[j].vda_next;
              if (j + 1 < def.vd_cnt)
                aux[j].next = &aux[j + 1];
            }
          // The first auxiliary entry names the version itself; any further ones name the versions
          // it inherits from.
          slot->node_name = aux[0].name;
        }
      else
        slot->node_name = "";
      // Links to the slot with the next higher index, whichever record follows in the file: index
      // 2 links to defs[2], which holds index 3. The test against count stops the link at the end
      // of the array.
      if (def.vd_next != 0 && index < count)
        slot->next = &defs[index];
      at += def.vd_next;
    }

  // Adds a version that the file does not define, named by dt_name. Without that name nothing can
  // be built, and the array is withdrawn.
  if (want_default)
    {
      const char *name = data->dt_name;
      if (name == nullptr)
        {
          data->verdefs = nullptr;
          data->verdef_count = 0;
          return false;
        }
      auto *aux = static_cast<Elf_Internal_VersionDefAux *> (oxel_arena_zalloc (file, sizeof (Elf_Internal_VersionDefAux)));
      if (aux == nullptr)
        return false;
      aux->name = name;
      // The length was chosen one above the largest index, so no record from the file sits in this
      // slot.
      Elf_Internal_VersionDef *last = &defs[count - 1];
      last->vd_version = 1;
      last->vd_flags = 0;
      last->vd_ndx = (uint16_t) count;
      last->vd_cnt = 1;
      last->owner = file;
      last->node_name = name;
      last->aux = aux;
    }
  return true;
}
}

// Reads the needs before the definitions, because the definition array is sized by the largest
// need index. A table already in memory is not read again; the largest index is then gathered from
// the stored needs. A failure clears the table it happened in, so a later call can retry, and
// needs read before a failing definition table are kept.
bool
_oxel_elf_read_version_tables (oxel *file, bool want_default)
{
  elf_object_data *data = oxel_elf_object_data (file);
  unsigned largest_other = 0;
  bool invalid = false;

  if ((data->verneed_index != 0 || data->dt_verneed != nullptr) && data->verrefs == nullptr)
    {
      if (!read_needs (file, largest_other, invalid))
        {
          data->verrefs = nullptr;
          data->verref_count = 0;
          // Malformed data gets a message and an error code here; other failures pass through
          // without a message from this function.
          if (invalid)
            {
              _oxel_report_error ("%pB: .gnu.version_r invalid entry", file);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
            }
          return false;
        }
    }
  else
    for (uint32_t i = 0; i < data->verref_count; i++)
      for (Elf_Internal_VersionNeedAux *a = data->verrefs[i].aux; a != nullptr; a = a->next)
        if (a->vna_other > largest_other)
          largest_other = a->vna_other;

  if ((data->verdef_index != 0 || data->dt_verdef != nullptr || want_default) && data->verdefs == nullptr)
    {
      if (!read_definitions (file, want_default, largest_other, invalid))
        {
          data->verdefs = nullptr;
          data->verdef_count = 0;
          if (invalid)
            {
              _oxel_report_error ("%pB: .gnu.version_d invalid entry", file);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
            }
          return false;
        }
    }
  return true;
}

// Works from the tables in memory and does not load them, so _oxel_elf_read_version_tables has to
// run first. Null means the file has no version data, an empty string means nothing to show, and
// hidden is left unwritten when null is returned.
const char *
oxel_elf_symbol_version_text (oxel *file, asymbol *symbol, bool want_base, bool *hidden)
{
  elf_object_data *data = oxel_elf_object_data (file);
  bool sections = data->versym_index != 0 && (data->verdef_index != 0 || data->verneed_index != 0);
  bool dynamic_segment = data->dt_versym != nullptr && (data->dt_verdef != nullptr || data->dt_verneed != nullptr);
  if (!sections && !dynamic_segment)
    return nullptr;

  // The cast requires a symbol that is the first part of an elf_symbol.
  unsigned value = reinterpret_cast<elf_symbol *> (symbol)->version;
  *hidden = (value & VERSYM_HIDDEN) != 0;
  // The low 15 bits are the index and the top bit is the hidden mark: 0x8003 is a hidden version
  // 3.
  unsigned index = value & VERSYM_VERSION;
  if (index == 0)
    return "";
  // Index 1 stands for the unversioned global symbols, unless the first definition is an ordinary
  // version without the base flag.
  if (index == 1 && (data->verdefs == nullptr || data->verdefs[0].vd_flags == VER_FLG_BASE))
    return want_base ? "Base" : "";
  // An index past the definitions has to belong to a need, found by its vna_other. Such a version
  // is reported as hidden whatever the symbol's own bit says.
  if (index > data->verdef_count)
    {
      for (uint32_t i = 0; i < data->verref_count; i++)
        for (Elf_Internal_VersionNeedAux *a = data->verrefs[i].aux; a != nullptr; a = a->next)
          if (a->vna_other == index)
            {
              *hidden = true;
              return a->name;
            }
      return "<corrupt>";
    }
  const char *name = data->verdefs[index - 1].node_name;
  if (name == nullptr)
    return "<corrupt>";
  // The symbol that carries the version's own name would show the same text twice, so it is left
  // blank unless the caller wants base names.
  if (!want_base && symbol->name != nullptr && strcmp (symbol->name, name) == 0)
    return "";
  return name;
}


void
oxel_elf_show_symbol (oxel *file, void *stream, asymbol *symbol, int how)
{
  FILE *out = static_cast<FILE *> (stream);
  // The error name is a marker recognised by its address, not by its text.
  const char *name = symbol->name == oxel_symbol_error_name ? "<corrupt>" : symbol->name;
  switch (how)
    {
    case OXEL_PRINT_SYMBOL_NAME:
      fputs (name, out);
      break;

    case OXEL_PRINT_SYMBOL_MORE:
      fputs ("elf ", out);
      oxel_vma_hex_fprint (file, out, symbol->value);
      fprintf (out, " %x", (unsigned) symbol->flags);
      break;

    case OXEL_PRINT_SYMBOL_ALL:
      {
        // A symbol listing prints this for every symbol: the line is put
        // together here and goes out in as few writes as its length allows.
        line_buffer line (out);
        const elf_backend_data *record = get_elf_backend_data (file);
        // The file's class, from the back end record already at hand rather
        // than through a call for each line.
        unsigned digits = (record != nullptr ? record->s->address_bits : _oxel_elf_class_width (file)) == 32 ? 8 : 16;
        const char *extra = nullptr;
        // The hook runs while the line is still empty, so anything it writes to the stream itself
        // comes first. A non-null result replaces the name and drops the value and flags columns.
        if (record != nullptr && record->print_symbol_extra != nullptr)
          extra = record->print_symbol_extra (file, stream, symbol);
        if (extra != nullptr)
          name = extra;
        else
          line.used (_oxel_format_symbol_value_flags (line.room (OXEL_SYMBOL_VALUE_FLAGS_SIZE), symbol, digits));

        const elf_symbol *esym = reinterpret_cast<const elf_symbol *> (symbol);
        line.add (' ');
        line.add (symbol->section != nullptr ? symbol->section->name : "(*none*)");
        line.add ('\t');
        // The value column of a common symbol already shows its size, so this column shows
        // st_value, which is the alignment in that case. Other symbols show their size here.
        bool common = symbol->section != nullptr && (symbol->section->flags & IS_COMMON) != 0;
        line.used (_oxel_hex_digits (line.room (16), common ? esym->internal.st_value : esym->internal.st_size, digits));

        // Set beforehand because the call leaves it alone when it returns null.
        bool hidden = false;
        const char *version = oxel_elf_symbol_version_text (file, symbol, true, &hidden);
        if (version != nullptr)
          {
            line.add (hidden ? " (" : "  ");
            size_t width = line.add (version);
            if (hidden)
              {
                // The parenthesised name fills ten columns at least.
                line.add (')');
                width += 2;
              }
            for (; width < (hidden ? 10 : 11); width++)
              line.add (' ');
          }

        // Compares the whole byte, not just the visibility bits, so a hidden symbol with further
        // bits set goes to the default case. A byte of 0x62 prints as 0x62.
        switch (esym->internal.st_other)
          {
          case 0:
            break;
          case STV_INTERNAL:
            line.add (" .internal");
            break;
          case STV_HIDDEN:
            line.add (" .hidden");
            break;
          case STV_PROTECTED:
            line.add (" .protected");
            break;
          default:
            {
              static const char digits[] = "0123456789abcdef";
              line.add (" 0x");
              // High half first, then the low half, so two digits appear even for small values.
              line.add (digits[esym->internal.st_other >> 4]);
              line.add (digits[esym->internal.st_other & 0xf]);
            }
            break;
          }
        line.add (' ');
        line.add (name);
        break;
      }

    default:
      break;
    }
}

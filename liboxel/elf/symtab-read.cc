// ELF symbol tables: one symbol between its external and host forms, runs of
// symbols read from a table (with extended section indices), and a table
// turned into the library's symbols with their flags, sections, values and
// version indices.
#include "elf/backend.h"
#include "elf/elf-local.h"
#include "parallel.h"
#include "xmem.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

using namespace oxel_elf_local;

namespace
{
// The SHT_SYMTAB_SHNDX table that goes with HEADER, or null.
const Elf_Internal_Shdr *
extended_index_table (oxel *file, const Elf_Internal_Shdr *header)
{
  elf_object_data *data = oxel_elf_object_data (file);
  for (elf_shndx_list_entry *entry = data->shndx_sections; entry != nullptr; entry = entry->next)
    if (entry->header.sh_link < data->section_count && data->section_headers != nullptr
        && data->section_headers[entry->header.sh_link] == header)
      return &entry->header;
  if (header == &data->symtab_header && data->shndx_sections != nullptr)
    return &data->shndx_sections->header;
  return nullptr;
}

// Reads COUNT records of SIZE bytes at OFFSET into BUFFER, or into a
// temporary buffer (mapped or on the heap) that *MAPPING and *MAPPING_LENGTH
// release; with KEEP and no BUFFER, into memory that the file keeps until it
// is closed. The whole stretch must lie inside the file.
void *
read_records (oxel *file, uint64_t offset, uint64_t count, unsigned size, void *buffer, void **mapping,
              oxel_size_type *mapping_length, bool keep = false)
{
  *mapping = nullptr;
  *mapping_length = 0;
  if (count > UINT64_MAX / size)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return nullptr;
    }
  uint64_t bytes = count * size;
  if (!_oxel_elf_range_in_file (file, offset, bytes) || offset > (uint64_t) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return nullptr;
    }
  if (oxel_file_seek (file, (file_ptr) offset, SEEK_SET) != 0)
    return nullptr;
  if (keep && buffer == nullptr)
    return _oxel_map_or_read_kept (file, bytes);
  void *data = buffer;
  oxel_size_type length = bytes;
  if (!_oxel_mmap_read_temporary (&data, &length, mapping, file, false))
    {
      _oxel_munmap_temporary (*mapping, length);
      *mapping = nullptr;
      return nullptr;
    }
  *mapping_length = length;
  return data;
}

// The flags each binding and each type of st_info stand for, looked up
// rather than switched on: every symbol read goes through here.
constexpr std::array<flagword, 16> binding_flags = [] {
  std::array<flagword, 16> t {};
  t[STB_LOCAL] = SYMBOL_LOCAL;
  t[STB_GLOBAL] = SYMBOL_GLOBAL;
  t[STB_WEAK] = SYMBOL_WEAK;
  t[STB_GNU_UNIQUE] = SYMBOL_UNIQUE;
  return t;
}();

constexpr std::array<flagword, 16> type_flags = [] {
  std::array<flagword, 16> t {};
  t[STT_OBJECT] = SYMBOL_OBJECT;
  t[STT_FUNC] = SYMBOL_FUNCTION;
  t[STT_SECTION] = SYMBOL_SECTION | SYMBOL_DEBUGGING | SYMBOL_SECTION_USED;
  t[STT_FILE] = SYMBOL_FILE | SYMBOL_DEBUGGING;
  t[STT_COMMON] = SYMBOL_ELF_COMMON | SYMBOL_OBJECT;
  t[STT_TLS] = SYMBOL_THREAD_LOCAL;
  t[STT_RELC] = SYMBOL_RELC;
  t[STT_SRELC] = SYMBOL_SRELC;
  t[STT_GNU_IFUNC] = SYMBOL_INDIRECT_FUNCTION;
  return t;
}();

// The binding and type flags of one ELF symbol. A global symbol that is
// undefined or common is not marked global.
inline flagword
symbol_flags (const Elf_Internal_Sym &isym)
{
  unsigned binding = isym.st_info >> 4;
  flagword flags = binding_flags[binding] | type_flags[isym.st_info & 0xf];
  if (binding == STB_GLOBAL && (isym.st_shndx == SHN_UNDEF || isym.st_shndx == SHN_COMMON))
    flags &= ~SYMBOL_GLOBAL;
  return flags;
}

// The section a symbol of a plugin file's common section goes to.
asection *
plugin_common_section (oxel *file)
{
  asection *section = oxel_lookup_section (file, "COMMON");
  if (section == nullptr)
    section = oxel_add_section_with_flags (file, "COMMON", ALLOC | IS_COMMON | KEEP | EXCLUDE);
  return section;
}
}

bool
_oxel_elf_range_in_file (oxel *file, uint64_t offset, uint64_t size)
{
  ufile_ptr bound = oxel_file_size_bound (file);
  if (bound == 0)
    return true;
  return offset <= bound && size <= bound - offset;
}

template <typename C>
bool
oxel_elf_get_symbol (oxel *file, const void *external, const void *shndx_external, Elf_Internal_Sym *out)
{
  using X = typename C::offsets;
  const auto *p = static_cast<const oxel_byte *> (external);
  out->st_name = C::get32 (p + X::st_name);
  uint64_t value = C::get_word (p + X::st_value);
  if constexpr (C::elf_class == ELFCLASS32)
    if (sign_extends (file))
      value = (uint64_t) (int64_t) (int32_t) (uint32_t) value;
  out->st_value = value;
  out->st_size = C::get_word (p + X::st_size);
  out->st_info = p[X::st_info];
  out->st_other = p[X::st_other];
  out->st_target_internal = 0;
  unsigned shndx = C::get16 (p + X::st_shndx);
  if (shndx == SHN_XINDEX_EXTERNAL)
    {
      if (shndx_external == nullptr)
        return false;
      out->st_shndx = C::get32 (static_cast<const oxel_byte *> (shndx_external));
    }
  else if (shndx >= SHN_LORESERVE_EXTERNAL)
    out->st_shndx = shndx - 0x10000 + 0x100000000u;
  else
    out->st_shndx = shndx;
  return true;
}

template <typename C>
void
oxel_elf_swap_symbol_out (oxel *, const Elf_Internal_Sym *in, void *external, void *shndx_external)
{
  using X = typename C::offsets;
  auto *p = static_cast<oxel_byte *> (external);
  C::put32 (in->st_name, p + X::st_name);
  C::put_word (in->st_value, p + X::st_value);
  C::put_word (in->st_size, p + X::st_size);
  p[X::st_info] = in->st_info;
  p[X::st_other] = in->st_other;
  uint32_t shndx = in->st_shndx;
  if (shndx >= SHN_LORESERVE_EXTERNAL && shndx <= SHN_BAD)
    {
      if (shndx_external == nullptr)
        _oxel_internal_abort (OXEL_SOURCE_NAME, __LINE__, "oxel_elf_swap_symbol_out");
      C::put32 (shndx, static_cast<oxel_byte *> (shndx_external));
      shndx = SHN_XINDEX_EXTERNAL;
    }
  C::put16 (shndx & 0xffff, p + X::st_shndx);
}

namespace
{
// A buffer kept between reads of symbol runs. A link reads every input's
// table once; mapping each table and unmapping it after costs far more
// than a copy on hosts where every unmapping interrupts all processors to
// drop stale translations. Larger tables are still mapped, so the buffer
// stays small.
struct record_scratch
{
  static constexpr uint64_t largest = uint64_t (4) << 20;
  oxel_byte *bytes = nullptr;
  uint64_t capacity = 0;
  bool taken = false;

  record_scratch () = default;
  record_scratch (const record_scratch &) = delete;
  record_scratch &operator= (const record_scratch &) = delete;
  ~record_scratch () { free (bytes); }

  // Room for SIZE bytes until given back; null when the buffer is in use,
  // SIZE is above the largest or memory ran out.
  void *
  take (uint64_t size)
  {
    if (taken || size > largest)
      return nullptr;
    if (size > capacity)
      {
        void *grown = realloc (bytes, (size_t) size);
        if (grown == nullptr)
          return nullptr;
        bytes = static_cast<oxel_byte *> (grown);
        capacity = size;
      }
    taken = true;
    return bytes;
  }

  void give_back () { taken = false; }
};

thread_local record_scratch scratch;

// The external records of a run of symbols and of their extended section
// indices (null when the table has none), mapped or read; released when the
// record goes.
struct symbol_records
{
  const oxel_byte *records = nullptr;
  const oxel_byte *indices = nullptr;
  void *mapping = nullptr;
  void *shndx_mapping = nullptr;
  oxel_size_type mapping_length = 0;
  oxel_size_type shndx_mapping_length = 0;
  bool holds_scratch = false;

  symbol_records () = default;
  symbol_records (const symbol_records &) = delete;
  symbol_records &operator= (const symbol_records &) = delete;
  ~symbol_records ()
  {
    _oxel_munmap_temporary (mapping, mapping_length);
    _oxel_munmap_temporary (shndx_mapping, shndx_mapping_length);
    if (holds_scratch)
      scratch.give_back ();
  }

  // Reads COUNT records from FIRST of the table HEADER, into EXTERNAL and
  // SHNDX_EXTERNAL when given; false with the error set. Without EXTERNAL,
  // USE_SCRATCH lets the records be read into the kept buffer, for callers
  // done with them before the next read, and KEEP leaves them with the file
  // until it is closed.
  bool
  read (oxel *file, Elf_Internal_Shdr *header, size_t count, size_t first, void *external, void *shndx_external,
        bool use_scratch = false, bool keep = false)
  {
    const elf_class_layout *layout = get_elf_backend_data (file)->s;
    const Elf_Internal_Shdr *shndx_header = extended_index_table (file, header);
    if (count > UINT64_MAX / layout->symbol_bytes || first > UINT64_MAX / layout->symbol_bytes
        || header->sh_offset > UINT64_MAX - first * layout->symbol_bytes)
      {
        oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
        return false;
      }
    if (external == nullptr && use_scratch)
      {
        external = scratch.take (count * layout->symbol_bytes);
        holds_scratch = external != nullptr;
      }
    records = static_cast<const oxel_byte *> (read_records (file, header->sh_offset + first * layout->symbol_bytes,
                                                            count, layout->symbol_bytes, external, &mapping,
                                                            &mapping_length, keep));
    if (records == nullptr)
      return false;
    if (shndx_header != nullptr && shndx_header->sh_size != 0)
      {
        if (first > UINT64_MAX / 4 || shndx_header->sh_offset > UINT64_MAX - first * 4)
          {
            oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
            return false;
          }
        indices = static_cast<const oxel_byte *> (read_records (file, shndx_header->sh_offset + first * 4, count, 4,
                                                                shndx_external, &shndx_mapping,
                                                                &shndx_mapping_length));
        if (indices == nullptr)
          return false;
      }
    return true;
  }

  // Converts record I into OUT; false after the message when the symbol
  // needs an extended index that is missing.
  template <typename C>
  bool
  get (oxel *file, size_t i, size_t first, Elf_Internal_Sym *out) const
  {
    if (oxel_elf_get_symbol<C> (file, records + i * C::symbol_bytes, indices != nullptr ? indices + i * 4 : nullptr,
                                out))
      return true;
    _oxel_report_error ("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", file,
                        (unsigned long) (first + i));
    return false;
  }
};
}

Elf_Internal_Sym *
oxel_elf_get_elf_syms (oxel *file, Elf_Internal_Shdr *header, size_t count, size_t first,
                       Elf_Internal_Sym *internal, void *external, void *shndx_external)
{
  if (file->vector->flavour != OXEL_FLAVOUR_ELF)
    _oxel_internal_abort (OXEL_SOURCE_NAME, __LINE__, "oxel_elf_get_elf_syms");
  if (count == 0)
    return internal;

  elf_object_data *data = oxel_elf_object_data (file);
  if (data->dt_symbol_count != 0)
    {
      if (first <= data->dt_symbol_count && count == data->dt_symbol_count - first)
        return data->dt_symbols + first;
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }

  symbol_records raw;
  if (!raw.read (file, header, count, first, external, shndx_external, true))
    return nullptr;
  Elf_Internal_Sym *result = internal;
  if (result == nullptr)
    {
      if (count > SIZE_MAX / sizeof (Elf_Internal_Sym))
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return nullptr;
        }
      result = static_cast<Elf_Internal_Sym *> (oxel_heap_alloc (count * sizeof (Elf_Internal_Sym)));
      if (result == nullptr)
        return nullptr;
    }
  bool converted = elf_with_traits (file, [&]<typename C> () {
    for (size_t i = 0; i < count; i++)
      if (!raw.get<C> (file, i, first, &result[i]))
        return false;
    return true;
  });
  if (!converted)
    {
      if (result != internal)
        free (result);
      return nullptr;
    }
  return result;
}

const char *
oxel_elf_sym_display_name (oxel *file, Elf_Internal_Shdr *header, Elf_Internal_Sym *isym, asection *section)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const char *name;
  if ((isym->st_info & 0xf) == STT_SECTION && isym->st_name == 0 && isym->st_shndx < data->section_count
      && data->section_headers != nullptr)
    name = oxel_elf_section_string_at (file, data->file_header.e_shstrndx,
                                       data->section_headers[isym->st_shndx]->sh_name);
  else if (isym->st_name > UINT32_MAX)
    name = nullptr;
  else
    name = oxel_elf_section_string_at (file, header->sh_link, (unsigned) isym->st_name);
  if (name == nullptr)
    name = "";
  if (section != nullptr && *name == '\0')
    name = section->name;
  return name;
}

size_t _oxel_elf_symbols_per_piece = 32768;

namespace
{
// A string table as the threads converting pieces of a symbol table see it:
// its bytes once loaded and ending in a NUL, or none.
struct loaded_strings
{
  const char *bytes = nullptr;
  uint64_t size = 0;
};

loaded_strings
loaded_string_table (oxel *file, unsigned index)
{
  elf_object_data *data = oxel_elf_object_data (file);
  if (data->section_headers == nullptr || index >= data->section_count)
    return {};
  const Elf_Internal_Shdr *header = data->section_headers[index];
  if (header->contents == nullptr || header->sh_size == 0 || header->contents[header->sh_size - 1] != 0)
    return {};
  return {reinterpret_cast<const char *> (header->contents), header->sh_size};
}

// What naming and placing a symbol by lookups alone needs, taken from the
// file once for the whole table rather than again for every symbol (the
// stores of the symbols made may alias the file's own fields as far as the
// compiler can tell).
struct quiet_lookups
{
  Elf_Internal_Shdr *const *headers;
  uint32_t section_count;
  bool plugin;
  loaded_strings names;
  loaded_strings section_names;

  quiet_lookups (oxel *file, const loaded_strings &symbol_names, const loaded_strings &header_names)
  {
    const elf_object_data *data = oxel_elf_object_data (file);
    headers = data->section_headers;
    section_count = headers != nullptr ? data->section_count : 0;
    plugin = (file->flags & OXEL_PLUGIN) != 0;
    names = symbol_names;
    section_names = header_names;
  }

  // The name oxel_elf_sym_display_name gives ISYM when finding it needs
  // no table to be loaded and no message; null otherwise.
  const char *
  name (const Elf_Internal_Sym &isym) const
  {
    const loaded_strings *table = &names;
    uint64_t offset = isym.st_name;
    if ((isym.st_info & 0xf) == STT_SECTION && isym.st_name == 0 && isym.st_shndx < section_count)
      {
        table = &section_names;
        offset = headers[isym.st_shndx]->sh_name;
      }
    if (offset == 0)
      return "";
    if (table->bytes == nullptr || offset >= table->size)
      return nullptr;
    return table->bytes + offset;
  }

  // The section of ISYM, as quiet_section finds it.
  asection *
  section (const Elf_Internal_Sym &isym) const
  {
    if (isym.st_shndx == SHN_UNDEF)
      return &oxel_und_section;
    if (isym.st_shndx == SHN_ABS)
      return &oxel_abs_section;
    if (isym.st_shndx == SHN_COMMON)
      return plugin ? nullptr : &oxel_com_section;
    asection *found = isym.st_shndx < section_count ? headers[isym.st_shndx]->section : nullptr;
    return found != nullptr ? found : &oxel_abs_section;
  }
};

// The section of ISYM when finding it takes lookups alone: null for a
// plugin file's common symbol, whose section may have to be made.
asection *
quiet_section (oxel *file, const Elf_Internal_Sym &isym)
{
  if (isym.st_shndx == SHN_UNDEF)
    return &oxel_und_section;
  if (isym.st_shndx == SHN_ABS)
    return &oxel_abs_section;
  if (isym.st_shndx == SHN_COMMON)
    return (file->flags & OXEL_PLUGIN) != 0 ? nullptr : &oxel_com_section;
  // As oxel_elf_index_to_section, without a call for every symbol.
  const elf_object_data *data = oxel_elf_object_data (file);
  asection *section = nullptr;
  if (data->section_headers != nullptr && isym.st_shndx < data->section_count)
    section = data->section_headers[isym.st_shndx]->section;
  return section != nullptr ? section : &oxel_abs_section;
}

// What symbol I of a table gets once its record, name and section are
// known, with the table's versions (if any) and what applies to all of it.
template <typename C>
inline void
finish_symbol (oxel *file, const oxel_byte *version_table, bool section_relative, flagword table_flags, uint64_t i,
               elf_symbol *sym, const char *name, asection *section)
{
  const Elf_Internal_Sym &isym = sym->internal;
  sym->version = version_table != nullptr ? C::get16 (version_table + ELF_VERSYM_BYTES * i) : 0;
  sym->symbol.user_data = nullptr;
  sym->symbol.owner = file;
  sym->symbol.name = name;
  sym->symbol.section = section;
  sym->symbol.value = isym.st_shndx == SHN_COMMON ? isym.st_size : isym.st_value;
  if (section_relative)
    sym->symbol.value -= section->vma;
  sym->symbol.flags = symbol_flags (isym) | table_flags;
}

// The symbols that one thread left to be made afterwards, in order, by the
// caller: the first of them and how many; and the first that needs an
// extended index the table lacks (0 when none does).
struct left_symbols
{
  uint64_t first = 0;
  uint64_t count = 0;
  uint64_t missing_index = 0;
};

// The most pieces xparallel_pieces makes.
constexpr size_t most_pieces = 8;

// One reading of a symbol table into the file's symbols: the table and its
// versions, the records, the symbols made from them, and the buffers that
// go with the reading.
template <typename C>
struct symbol_table_reading
{
  oxel *file;
  elf_object_data *data;
  const elf_backend_data *record;
  asymbol **symbols;            // the caller's array, or null
  bool dynamic;
  Elf_Internal_Shdr *header = nullptr;
  const Elf_Internal_Shdr *version_header = nullptr;
  bool from_dynamic_segment = false;
  uint64_t elf_count = 0;
  elf_symbol *made = nullptr;
  Elf_Internal_Sym *isyms = nullptr;
  symbol_records raw;
  oxel_byte *versions = nullptr;
  // Whether the caller's array already points at every symbol made.
  bool symbols_pointed = false;
  size_t per_piece = _oxel_elf_symbols_per_piece;
  bool in_pieces = false;
  bool pieces_search = false;
  // The version table and what applies to every symbol, read once.
  const oxel_byte *version_table = nullptr;
  bool section_relative = false;
  flagword table_flags = 0;

  symbol_table_reading (oxel *f, asymbol **s, bool d)
    : file (f), data (oxel_elf_object_data (f)), record (get_elf_backend_data (f)), symbols (s), dynamic (d)
  {
  }
  symbol_table_reading (const symbol_table_reading &) = delete;
  symbol_table_reading &operator= (const symbol_table_reading &) = delete;
  ~symbol_table_reading ()
  {
    free (versions);
    if (isyms != nullptr && isyms != data->dt_symbols && reinterpret_cast<oxel_byte *> (isyms) != header->contents)
      free (isyms);
  }

  // The table read, its version table, and the version tables a dynamic
  // table's names need.
  bool
  choose_table ()
  {
    if (!dynamic)
      header = &data->symtab_header;
    else
      {
        header = &data->dynsym_header;
        if (data->versym_index != 0)
          version_header = &data->versym_header;
        if ((data->verdef_index != 0 && data->verdefs == nullptr)
            || (data->verneed_index != 0 && data->verrefs == nullptr) || data->dt_verdef != nullptr
            || data->dt_verneed != nullptr)
          if (!_oxel_elf_read_version_tables (file, false))
            return false;
      }
    from_dynamic_segment = dynamic && data->dt_symbol_count != 0;
    elf_count = from_dynamic_segment ? data->dt_symbol_count : header->sh_size / C::symbol_bytes;
    return true;
  }

  bool
  worth_pieces (uint64_t count) const
  {
    if (count > SIZE_MAX)
      return false;
    size_t pieces = xparallel_piece_count ((size_t) count, per_piece);
    return pieces > 1 && pieces <= most_pieces;
  }

  // A symbol whose extended index is missing is refused before any is
  // made.
  bool
  extended_indices_present ()
  {
    if (raw.indices != nullptr)
      return true;
    std::array<uint64_t, most_pieces> first_missing;
    first_missing.fill (elf_count);
    auto search = [&] (size_t piece, size_t begin, size_t end) {
      for (uint64_t i = begin; i < end; i++)
        if (C::get16 (raw.records + i * C::symbol_bytes + C::offsets::st_shndx) == SHN_XINDEX_EXTERNAL)
          {
            first_missing[piece] = i;
            return;
          }
    };
    if (pieces_search)
      search (0, 0, 1);
    else if (in_pieces)
      xparallel_pieces ((size_t) elf_count, per_piece, search);
    else
      search (0, 0, (size_t) elf_count);
    for (uint64_t i : first_missing)
      if (i != elf_count)
        {
          Elf_Internal_Sym check;
          return raw.get<C> (file, i, 0, &check);
        }
    return true;
  }

  // The records, and the array of symbols made from them.
  bool
  read_records ()
  {
    // A big table is converted in pieces on several threads, each of
    // which writes, and so has the system clear, its own stretch of the
    // array. What a symbol needs beyond lookups (a message, a string
    // table to load, a section to make) cannot be done on those threads:
    // such symbols are left to the caller, which makes them afterwards in
    // order, so that messages and results are those of one pass from the
    // front. Tables of a back end that adjusts each symbol read, and those
    // read through the dynamic segment, are made by the caller alone.
    in_pieces = !from_dynamic_segment && record->adjust_read_symbol == nullptr && worth_pieces (elf_count - 1);

    // The pieces look for symbols with a missing extended index themselves
    // when nothing can be reported or fail between this search and theirs
    // (no version table to read, no string table to load first); a big
    // table is otherwise searched in pieces of its own.
    pieces_search = in_pieces && (version_header == nullptr || data->dt_versym != nullptr)
                    && loaded_string_table (file, header->sh_link).bytes != nullptr;
    // The records are converted straight into the symbols made from them,
    // which saves a host-form copy of the whole table. Where the file's
    // size is known, the table is checked against it and read into the
    // end of the symbol array itself (see below); otherwise, and for a
    // table converted in pieces, it is read first, so that a table the
    // file cannot hold is refused before the array is allocated.
    bool into_array = !in_pieces && data->dt_symbol_count == 0 && oxel_file_size_bound (file) != 0;
    if (data->dt_symbol_count != 0)
      {
        isyms = oxel_elf_get_elf_syms (file, header, elf_count, 0, nullptr, nullptr, nullptr);
        if (isyms == nullptr)
          return false;
      }
    else if (into_array)
      {
        if (!_oxel_elf_range_in_file (file, header->sh_offset, elf_count * C::symbol_bytes))
          {
            oxel_set_error (OXEL_ERROR_SHORT_FILE);
            return false;
          }
      }
    // A table converted in pieces is mapped (being big) and the mapping
    // stays with the file: unmapping it here, after several threads read
    // it, would stop every processor to drop its translations, a cost
    // that a program about to exit never pays at close.
    else if (!raw.read (file, header, elf_count, 0, nullptr, nullptr, false, in_pieces) || !extended_indices_present ())
      return false;
    if (elf_count > SIZE_MAX / sizeof (elf_symbol))
      {
        oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
        return false;
      }
    // Every field of the records used is set below: zeroing the array
    // first would write all of it twice.
    made = static_cast<elf_symbol *> (oxel_arena_alloc (file, elf_count * sizeof (elf_symbol)));
    if (made == nullptr)
      return false;
    if (in_pieces)
      xmem_advise_large_pages (made, elf_count * sizeof (elf_symbol));
    else
      xmem_prefault_in_background (made, elf_count * sizeof (elf_symbol));
    if (into_array)
      {
        // The external records fill the end of the array and are converted
        // from its front: symbol I - 1 ends where record I begins at the
        // latest, so no record is overwritten before it is converted, and
        // the table needs no memory of its own.
        static_assert (sizeof (elf_symbol) >= C::symbol_bytes);
        oxel_byte *tail = reinterpret_cast<oxel_byte *> (made) + elf_count * (sizeof (elf_symbol) - C::symbol_bytes);
        if (!raw.read (file, header, elf_count, 0, tail, nullptr) || !extended_indices_present ())
          return false;
      }
    return true;
  }

  // The version table of a table read from its section; one whose count
  // does not match the symbols' is passed over with a message.
  bool
  read_versions ()
  {
    if (version_header != nullptr && data->dt_versym == nullptr)
      {
        if (version_header->sh_size / ELF_VERSYM_BYTES != elf_count)
          {
            _oxel_report_error ("%pB: version count (%ld) does not match symbol count (%ld)", file,
                                (long) (version_header->sh_size / ELF_VERSYM_BYTES), (long) elf_count);
            version_header = nullptr;
          }
        else
          {
            if (!_oxel_elf_range_in_file (file, version_header->sh_offset, version_header->sh_size))
              {
                oxel_set_error (OXEL_ERROR_SHORT_FILE);
                return false;
              }
            if (oxel_file_seek (file, (file_ptr) version_header->sh_offset, SEEK_SET) != 0)
              return false;
            versions = static_cast<oxel_byte *> (oxel_heap_alloc (version_header->sh_size));
            if (versions == nullptr)
              return false;
            if (oxel_file_read (versions, version_header->sh_size, file) != (file_ptr) version_header->sh_size)
              return false;
          }
      }
    version_table = data->dt_versym != nullptr ? data->dt_versym : versions;
    section_relative = (file->flags & (EXEC_P | DYNAMIC)) != 0;
    table_flags = dynamic ? SYMBOL_DYNAMIC : 0;
    return true;
  }

  // What every symbol gets once its record, name and section are known:
  // symbol I of the table goes to MADE[I - 1].
  void
  finish (uint64_t i, elf_symbol *sym, const char *name, asection *section) const
  {
    finish_symbol<C> (file, version_table, section_relative, table_flags, i, sym, name, section);
  }

  // Symbol I made with everything it may need; false when it cannot be.
  bool
  make (uint64_t i)
  {
    elf_symbol *sym = &made[i - 1];
    if (isyms != nullptr)
      sym->internal = isyms[i];
    else
      (void) raw.get<C> (file, i, 0, &sym->internal);
    const Elf_Internal_Sym &isym = sym->internal;
    const char *name = from_dynamic_segment ? data->dt_strtab + isym.st_name
                                            : oxel_elf_sym_display_name (file, header, &sym->internal, nullptr);
    asection *section;
    if (isym.st_shndx == SHN_COMMON && (file->flags & OXEL_PLUGIN) != 0)
      section = plugin_common_section (file);
    else if (from_dynamic_segment && isym.st_shndx != SHN_UNDEF && isym.st_shndx != SHN_ABS
             && isym.st_shndx != SHN_COMMON)
      section = _oxel_elf_dynamic_symbol_section (file, &sym->internal);
    else
      section = quiet_section (file, isym);
    if (section == nullptr)
      return false;
    finish (i, sym, name, section);
    if (record->adjust_read_symbol != nullptr)
      record->adjust_read_symbol (file, &sym->symbol);
    return true;
  }

  // Symbol I made by lookups alone. A symbol left to the general path
  // keeps a null section until it is made.
  bool
  make_quietly (const quiet_lookups &lookups, uint64_t i)
  {
    elf_symbol *sym = &made[i - 1];
    const char *name = nullptr;
    asection *section = nullptr;
    if (oxel_elf_get_symbol<C> (file, raw.records + i * C::symbol_bytes,
                                raw.indices != nullptr ? raw.indices + i * 4 : nullptr, &sym->internal))
      name = lookups.name (sym->internal);
    if (name != nullptr)
      section = lookups.section (sym->internal);
    if (section == nullptr)
      {
        sym->symbol.section = nullptr;
        return false;
      }
    finish (i, sym, name, section);
    return true;
  }

  // The symbols from NEXT on made in pieces on several threads; what they
  // leave is made afterwards in table order.
  bool
  make_in_pieces (const quiet_lookups &lookups, uint64_t next)
  {
    // The pieces are the threads' shares of the work: each takes
    // stretches of the table in turn, the next one nobody has
    // taken, so that a thread held up (clearing its fresh pages
    // slower than the others, or waiting for a processor) leaves
    // the rest to the others. Each also points the caller's array
    // at the symbols it makes, which the caller would otherwise
    // do alone afterwards. A stretch is a quarter of the fewest
    // symbols worth a thread, so that every thread takes several.
    size_t rest = (size_t) (elf_count - next);
    std::array<left_symbols, most_pieces> left;
    size_t stretch = per_piece / 4 != 0 ? per_piece / 4 : 1;
    size_t stretches = rest / stretch + (rest % stretch != 0);
    std::atomic<size_t> next_stretch = 0;
    xparallel_pieces (rest, per_piece, [&] (size_t piece, size_t, size_t) {
      left_symbols &mine = left[piece];
      for (size_t taken; (taken = next_stretch.fetch_add (1, std::memory_order_relaxed)) < stretches;)
        {
          uint64_t begin = next + taken * stretch;
          uint64_t end = taken + 1 == stretches ? elf_count : begin + stretch;
          for (uint64_t i = begin; i < end; i++)
            {
              if (symbols != nullptr)
                symbols[i - 1] = &made[i - 1].symbol;
              if (make_quietly (lookups, i))
                continue;
              if (mine.count++ == 0 || i < mine.first)
                mine.first = i;
              if ((mine.missing_index == 0 || i < mine.missing_index) && raw.indices == nullptr
                  && C::get16 (raw.records + i * C::symbol_bytes + C::offsets::st_shndx) == SHN_XINDEX_EXTERNAL)
                mine.missing_index = i;
            }
        }
    });
    if (symbols != nullptr)
      for (uint64_t i = 1; i < next; i++)
        symbols[i - 1] = &made[i - 1].symbol;
    symbols_pointed = true;
    // What the threads left is made in table order from the first
    // of it, and a missing extended index is the first one's, as
    // in one pass from the front.
    left_symbols all;
    for (const left_symbols &mine : left)
      {
        if (mine.missing_index != 0 && (all.missing_index == 0 || mine.missing_index < all.missing_index))
          all.missing_index = mine.missing_index;
        if (mine.count != 0 && (all.count == 0 || mine.first < all.first))
          all.first = mine.first;
        all.count += mine.count;
      }
    if (all.missing_index != 0)
      {
        Elf_Internal_Sym check;
        (void) raw.get<C> (file, all.missing_index, 0, &check);
        return false;
      }
    for (uint64_t i = all.first, count = all.count; count != 0; i++)
      if (made[i - 1].symbol.section == nullptr)
        {
          if (!make (i))
            return false;
          count--;
        }
    return true;
  }

  // Every symbol of the table, from 1 on.
  bool
  make_all ()
  {
    uint64_t next = 1;
    // Once the string tables are loaded, most symbols need nothing
    // but lookups: those are made here without the checks and
    // messages of the general path, which takes the rest. Tables read
    // through the dynamic segment or adjusted by the back end always
    // take the general path.
    if (isyms == nullptr && !from_dynamic_segment && record->adjust_read_symbol == nullptr)
      {
        // The string table is loaded by the first symbol named from it,
        // with the messages that loading may give.
        loaded_strings names;
        while (next < elf_count && (names = loaded_string_table (file, header->sh_link)).bytes == nullptr)
          if (!make (next++))
            return false;
        const quiet_lookups lookups (file, names, loaded_string_table (file, data->file_header.e_shstrndx));
        if (in_pieces && worth_pieces ((size_t) (elf_count - next)))
          {
            if (!make_in_pieces (lookups, next))
              return false;
            next = elf_count;
          }
        else
          for (; next < elf_count; next++)
            if (!make_quietly (lookups, next) && !make (next))
              return false;
      }
    for (; next < elf_count; next++)
      if (!make (next))
        return false;
    return true;
  }

  // The back end's look at the whole table, then the caller's array.
  long
  hand_over ()
  {
    long made_count = elf_count == 0 ? 0 : (long) (elf_count - 1);
    if (record->adjust_read_symtab != nullptr)
      {
        // The hook sees the symbols as the pointer array a caller gets.
        asymbol **view = symbols;
        if (view == nullptr && made_count != 0)
          {
            view = static_cast<asymbol **> (oxel_heap_alloc ((made_count + 1) * sizeof (asymbol *)));
            if (view == nullptr)
              return -1;
          }
        if (view != nullptr)
          {
            for (long i = 0; i < made_count; i++)
              view[i] = &made[i].symbol;
            view[made_count] = nullptr;
          }
        record->adjust_read_symtab (file, view, (long) elf_count);
        if (view != symbols)
          free (view);
      }
    if (symbols != nullptr)
      {
        if (!symbols_pointed)
          for (long i = 0; i < made_count; i++)
            symbols[i] = &made[i].symbol;
        symbols[made_count] = nullptr;
      }
    return made_count;
  }
};
}

template <typename C>
long
oxel_elf_read_symbol_table (oxel *file, asymbol **symbols, bool dynamic)
{
  symbol_table_reading<C> reading (file, symbols, dynamic);
  // The table, and the version tables a dynamic one's names need.
  if (!reading.choose_table ())
    return -1;
  // The records and symbols, their versions, then every symbol made.
  if (reading.elf_count != 0
      && (!reading.read_records () || !reading.read_versions () || !reading.make_all ()))
    return -1;
  return reading.hand_over ();
}

namespace
{
// A static symbol table read for quiet entries: its records, kept with the
// file, and the lookups that name and place a symbol.
struct quiet_table
{
  asymbol *(*make) (const oxel_quiet_symbols *table, long n, asymbol *scratch);
  const oxel_byte *records;
  quiet_lookups lookups;
  bool section_relative;
};

// Loads string table INDEX for the symbols' names when that gives no
// message: the checks the loader would report are made first.
bool
load_strings_quietly (oxel *file, unsigned index)
{
  const elf_object_data *data = oxel_elf_object_data (file);
  if (data->section_headers == nullptr || index >= data->section_count)
    return false;
  const Elf_Internal_Shdr *header = data->section_headers[index];
  if (header->contents != nullptr || (header->sh_type != SHT_STRTAB && header->sh_type < SHT_LOOS)
      || header->sh_size == 0 || header->sh_offset > (uint64_t) INT64_MAX
      || !_oxel_elf_range_in_file (file, header->sh_offset, header->sh_size)
      || header->sh_offset + header->sh_size - 1 > (uint64_t) INT64_MAX)
    return false;
  oxel_byte last = 1;
  if (oxel_file_seek (file, (file_ptr) (header->sh_offset + header->sh_size - 1), SEEK_SET) != 0
      || oxel_file_read (&last, 1, file) != 1 || last != 0)
    return false;
  return oxel_elf_load_string_table (file, index) != nullptr;
}

template <typename C>
asymbol *
quiet_symbol (const oxel_quiet_symbols *table, long n, asymbol *scratch)
{
  if (n < 0 || n >= table->count)
    return nullptr;
  const quiet_table &quiet = *static_cast<const quiet_table *> (table->state);
  uint64_t i = (uint64_t) n + 1;
  // The vector's new_symbol makes an elf_symbol.
  elf_symbol *sym = reinterpret_cast<elf_symbol *> (scratch);
  if (!oxel_elf_get_symbol<C> (table->file, quiet.records + i * C::symbol_bytes, nullptr, &sym->internal))
    return nullptr;
  const char *name = quiet.lookups.name (sym->internal);
  if (name == nullptr)
    return nullptr;
  asection *section = quiet.lookups.section (sym->internal);
  if (section == nullptr)
    return nullptr;
  finish_symbol<C> (table->file, nullptr, quiet.section_relative, 0, i, sym, name, section);
  return &sym->symbol;
}
}

template <typename C>
bool
oxel_elf_open_quiet_symbols (oxel *file, oxel_quiet_symbols *table)
{
  elf_object_data *data = oxel_elf_object_data (file);
  const elf_backend_data *record = get_elf_backend_data (file);
  if (data == nullptr)
    return false;
  Elf_Internal_Shdr *header = &data->symtab_header;
  // Only tables that the full read makes by lookups alone: none that a back
  // end adjusts, none of a plugin file (whose commons need a section made),
  // none given versions from the dynamic segment and none with extended
  // section indices.
  if (record->adjust_read_symbol != nullptr || record->adjust_read_symtab != nullptr
      || (file->flags & OXEL_PLUGIN) != 0 || data->dt_versym != nullptr
      || extended_index_table (file, header) != nullptr)
    return false;
  uint64_t elf_count = header->sh_size / C::symbol_bytes;
  if (elf_count < 2 || elf_count - 1 > (uint64_t) LONG_MAX)
    return false;
  // A failure here leaves the error code as it was: the full read that
  // follows sets its own.
  oxel_error_type error = oxel_last_error ();
  auto refuse = [error] () {
    oxel_set_error (error);
    return false;
  };
  if (loaded_string_table (file, header->sh_link).bytes == nullptr && !load_strings_quietly (file, header->sh_link))
    return refuse ();
  loaded_strings names = loaded_string_table (file, header->sh_link);
  if (names.bytes == nullptr)
    return refuse ();
  symbol_records raw;
  if (!raw.read (file, header, elf_count, 0, nullptr, nullptr, false, true) || raw.mapping != nullptr)
    return refuse ();
  const quiet_lookups lookups (file, names, loaded_string_table (file, data->file_header.e_shstrndx));
  // Every entry is named by lookups alone (its section always is, here)
  // or the table is not quiet: checked up front, in pieces for a big table,
  // since the caller must know before it writes anything.
  size_t pieces = xparallel_piece_count (elf_count, _oxel_elf_symbols_per_piece);
  if (pieces > most_pieces)
    return refuse ();
  std::array<bool, most_pieces> piece_quiet {};
  const oxel_byte *const records = raw.records;
  xparallel_pieces (elf_count, _oxel_elf_symbols_per_piece, [&] (size_t piece, size_t begin, size_t end) {
    bool all = true;
    for (uint64_t i = begin != 0 ? begin : 1; i < end && all; i++)
      {
        Elf_Internal_Sym isym;
        all = oxel_elf_get_symbol<C> (file, records + i * C::symbol_bytes, nullptr, &isym)
              && lookups.name (isym) != nullptr;
      }
    piece_quiet[piece] = all;
  });
  for (size_t piece = 0; piece < pieces; piece++)
    if (!piece_quiet[piece])
      return refuse ();
  void *memory = oxel_arena_alloc (file, sizeof (quiet_table));
  if (memory == nullptr)
    return refuse ();
  table->file = file;
  table->count = (long) (elf_count - 1);
  table->state = new (memory) quiet_table {quiet_symbol<C>, records, lookups, (file->flags & (EXEC_P | DYNAMIC)) != 0};
  return true;
}

bool
_oxel_elf_open_quiet_symbols (oxel *file, oxel_quiet_symbols *table)
{
  if (oxel_elf_object_data (file) == nullptr)
    return false;
  return get_elf_backend_data (file)->s->open_quiet_symbols (file, table);
}

asymbol *
_oxel_elf_quiet_symbol (const oxel_quiet_symbols *table, long n, asymbol *scratch)
{
  return static_cast<const quiet_table *> (table->state)->make (table, n, scratch);
}

#define OXEL_ELF_SYMBOL_INSTANCES(C)                                                                        \
  template bool oxel_elf_get_symbol<C> (oxel *, const void *, const void *, Elf_Internal_Sym *);            \
  template void oxel_elf_swap_symbol_out<C> (oxel *, const Elf_Internal_Sym *, void *, void *);             \
  template long oxel_elf_read_symbol_table<C> (oxel *, asymbol **, bool);                               \
  template bool oxel_elf_open_quiet_symbols<C> (oxel *, oxel_quiet_symbols *);

OXEL_ELF_SYMBOL_INSTANCES (elf64be)
OXEL_ELF_SYMBOL_INSTANCES (elf64le)
OXEL_ELF_SYMBOL_INSTANCES (elf32be)
OXEL_ELF_SYMBOL_INSTANCES (elf32le)

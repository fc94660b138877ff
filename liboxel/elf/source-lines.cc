// Source positions of ELF files: DWARF 2-5 first, then DWARF 1, then stabs,
// with the symbol table supplying function names (and a file from the file
// symbols) wherever the debugging information has none.
#include "dwarf/dwarf2-reader.h"
#include "elf/backend.h"

namespace
{
// The last function the finder answered, per file: most queries of a run
// fall into the same function as the one before.
struct elf_function_cache
{
  // A query hits the cache when it names this section and an offset from code_offset up to, but
  // not including, code_offset + size.
  asection *section;
  asymbol *function;
  // Null when the symbol table cannot tell which source file the function came from.
  const char *file_name;
  // May be smaller than the symbol's own size, since a later symbol that starts inside the
  // function cuts it short.
  oxel_size_type size;
  oxel_vma code_offset;
};

// Tracks whether a file symbol turned up after other symbols, which suggests a table covering
// several source files. ELF puts globals after the locals, so the last file name then says nothing
// about a global.
enum class file_state
{
  nothing_seen,
  symbol_seen,
  file_after_symbol_seen
};

// The type is the low four bits of st_info. A symbol without an ELF record counts as untyped.
unsigned
elf_type_of (asymbol *symbol)
{
  const Elf_Internal_Sym *record = _oxel_elf_symbol_record (symbol);
  return record == nullptr ? STT_NOTYPE : record->st_info & 0xf;
}

// Whether CANDIDATE, starting where BEST starts and reaching the offset, is
// the better name for the code there.
bool
beats_at_same_start (asymbol *candidate, oxel_size_type candidate_size, asymbol *best, oxel_size_type best_size)
{
  bool candidate_function = (candidate->flags & SYMBOL_FUNCTION) != 0;
  bool best_function = (best->flags & SYMBOL_FUNCTION) != 0;
  if (candidate_function != best_function)
    return candidate_function;
  bool candidate_typed = elf_type_of (candidate) != STT_NOTYPE;
  bool best_typed = elf_type_of (best) != STT_NOTYPE;
  if (candidate_typed != best_typed)
    return candidate_typed;
  // Between two of the same kind the tighter range wins; at equal sizes the symbol met first
  // stays.
  return candidate_size < best_size;
}
}

// Finds the function that starts nearest at or before offset, from the cache or by one pass over
// the null-terminated symbol array. The offset may lie past that function's end. The cache is not
// keyed by symbols, so calls for one file should pass the same table.
asymbol *
_oxel_elf_nearest_function_symbol (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                   const char **file_name, const char **function_name)
{
  if (symbols == nullptr || file->vector->flavour != OXEL_FLAVOUR_ELF || file->format_data == nullptr)
    return nullptr;
  elf_object_data *od = oxel_elf_object_data (file);
  auto *cache = static_cast<elf_function_cache *> (od->function_cache);
  if (cache == nullptr)
    {
      cache = static_cast<elf_function_cache *> (oxel_arena_zalloc (file, sizeof (elf_function_cache)));
      if (cache == nullptr)
        return nullptr;
      od->function_cache = cache;
    }

  // The subtraction comes after offset is known to be at least code_offset, so it cannot wrap. A
  // search that found nothing leaves function null and is made again next time.
  if (cache->function == nullptr || cache->section != section || offset < cache->code_offset
      || offset - cache->code_offset >= cache->size)
    {
      *cache = { section, nullptr, nullptr, 0, 0 };
      const elf_backend_data *backend = get_elf_backend_data (file);
      const char *current_file = nullptr;
      file_state state = file_state::nothing_seen;
      for (asymbol **p = symbols; *p != nullptr; p++)
        {
          asymbol *symbol = *p;
          if ((symbol->flags & SYMBOL_FILE) != 0)
            {
              current_file = symbol->name;
              if (state == file_state::symbol_seen)
                state = file_state::file_after_symbol_seen;
              continue;
            }
          if (state == file_state::nothing_seen)
            state = file_state::symbol_seen;
          oxel_vma code_offset = 0;
          oxel_size_type size = backend->function_extent (symbol, section, &code_offset);
          if (size == 0)
            continue;
          asymbol *best = cache->function;
          // With a best function at 0x100 of size 0x80 and offset 0x120, a symbol at 0x140 cuts
          // the size to 0x40, so a later query for 0x150 misses the cache and searches again.
          if (code_offset > offset)
            {
              // Code that starts after the offset can only end the best one.
              if (best != nullptr && code_offset > cache->code_offset
                  && code_offset - cache->code_offset < cache->size)
                cache->size = code_offset - cache->code_offset;
              continue;
            }
          // A later start beats an earlier one. At equal starts, a best that ends before the
          // offset yields to a larger candidate: for offset 0x118, size 0x20 at 0x100 replaces
          // size 0x10. A best that reaches the offset yields only to a better name that reaches it
          // too.
          bool take;
          if (best == nullptr || code_offset > cache->code_offset)
            take = true;
          else if (code_offset < cache->code_offset)
            take = false;
          else if (cache->code_offset + cache->size <= offset)
            take = size > cache->size;
          else
            take = code_offset + size > offset && beats_at_same_start (symbol, size, best, cache->size);
          if (!take)
            continue;
          cache->function = symbol;
          cache->size = size;
          cache->code_offset = code_offset;
          // A local belongs to the file symbol before it. A global gets that name only while no
          // file symbol has followed other symbols: after a.c, f, b.c and g, a global main has no
          // file name.
          cache->file_name = nullptr;
          if (current_file != nullptr
              && ((symbol->flags & SYMBOL_LOCAL) != 0 || state != file_state::file_after_symbol_seen))
            cache->file_name = current_file;
        }
    }
  if (cache->function == nullptr)
    return nullptr;
  if (file_name != nullptr)
    *file_name = cache->file_name;
  if (function_name != nullptr)
    *function_name = cache->function->name;
  return cache->function;
}

// file_name, function_name and line must not be null, since they are dereferenced here. The
// discriminator is passed to the DWARF 2 reader alone.
bool
_oxel_elf_source_position_alt (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                               const char **file_name, const char **function_name, unsigned int *line,
                               unsigned int *discriminator, const char *alt_file_name)
{
  elf_object_data *od = oxel_elf_object_data (file);
  if (_oxel_dwarf2_line_for_address_with_alt (file, alt_file_name, symbols, nullptr, section, offset, file_name,
                                              function_name, line, discriminator, oxel_dwarf_section_names,
                                              &od->dwarf2_info)
      != 0)
    return true;

  if (_oxel_dwarf1_line_for_address (file, symbols, section, offset, file_name, function_name, line))
    {
      // DWARF 1 may know the line but not the function. The symbol table then supplies the name,
      // and the file as well if that is still missing.
      if (*function_name == nullptr)
        _oxel_elf_nearest_function_symbol (file, symbols, section, offset, *file_name == nullptr ? file_name : nullptr,
                                           function_name);
      return true;
    }

  bool found = false;
  // The stabs reader keeps its state in od->line_info from one call to the next.
  auto **stabs = reinterpret_cast<stab_line_info **> (&od->line_info);
  if (!_oxel_stab_line_lookup (file, symbols, section, offset, &found, file_name, function_name, line, stabs))
    return false;
  if (!found || (*function_name == nullptr && *line == 0))
    {
      if (symbols == nullptr)
        return false;
      // The function's own file (its STT_FILE symbol, or none) replaces the
      // object's name that the stabs search starts from.
      if (_oxel_elf_nearest_function_symbol (file, symbols, section, offset, file_name, function_name) == nullptr)
        return false;
      *line = 0;
    }
  return true;
}

bool
_oxel_elf_source_position (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                           const char **file_name, const char **function_name, unsigned int *line,
                           unsigned int *discriminator)
{
  return _oxel_elf_source_position_alt (file, symbols, section, offset, file_name, function_name, line,
                                        discriminator, nullptr);
}

// Looks up the position of a symbol rather than of an address, so the section is null and the
// offset 0.
bool
_oxel_elf_symbol_line (oxel *file, asymbol **symbols, asymbol *symbol, const char **file_name,
                       unsigned int *line)
{
  elf_object_data *od = oxel_elf_object_data (file);
  return _oxel_dwarf2_line_for_address_with_alt (file, nullptr, symbols, symbol, nullptr, 0, file_name, nullptr,
                                                 line, nullptr, oxel_dwarf_section_names, &od->dwarf2_info)
         != 0;
}

// Takes no address, so its starting point has to come from an earlier lookup on the same file,
// which shares od->dwarf2_info.
bool
_oxel_elf_inline_caller (oxel *file, const char **file_name, const char **function_name, unsigned int *line)
{
  elf_object_data *od = oxel_elf_object_data (file);
  return _oxel_dwarf2_next_inliner (file, file_name, function_name, line, &od->dwarf2_info);
}

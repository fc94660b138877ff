// The symbol table, line numbers and string table of an XCOFF file being
// written. COFF wants its symbols in three groups: the ones placed before
// the undefined symbols (functions, locals and every csect symbol, which
// carries the not-at-end mark), then the other defined globals (data and
// commons), then the undefined ones. Symbols read from an XCOFF input keep
// their raw entries and are written from them, with the indices inside them
// renumbered; symbols of other formats get entries made here. A name goes
// inline when it fits the 8 bytes of a 32-bit entry, into ".debug" for the
// debugging classes, and into the string table otherwise, equal names
// sharing one string.
#include "xcoff-write.h"

#include <algorithm>
#include <cstring>


namespace
{
using namespace xcoff;

// Tells the shared pseudo sections from real ones. Line-number counts and file positions are kept
// on real output sections only.
bool
is_standard_section (const asection *section)
{
  return section == &oxel_und_section || section == &oxel_abs_section || section == &oxel_com_section
         || section == &oxel_ind_section;
}

// The test to make before a symbol of this file is cast to coff_symbol_type: symbols of other
// formats do not have its extra fields. A null file, as for a symbol without an owner, gives
// false.
bool
is_coff_file (const oxel *file)
{
  return file != nullptr && file->vector != nullptr
         && (file->vector->flavour == OXEL_FLAVOUR_XCOFF || file->vector->flavour == OXEL_FLAVOUR_COFF)
         && file->format == OXEL_KIND_OBJECT && file->format_data != nullptr;
}

// A section without an output section stands for itself, so callers can pass an input section or
// one of the output's own.
asection *
output_of (asection *section)
{
  return section->output_section != nullptr ? section->output_section : section;
}

// Tests the flag and not the address of the standard common section, so that other common sections
// count as well.
bool
is_common (const asection *section)
{
  return section != nullptr && (section->flags & IS_COMMON) != 0;
}

// The slot at INDEX of the raw table SLOT belongs to, or null.
combined_entry_type *
slot_at (const asymbol *symbol, uint64_t index)
{
  xcoff_file_data *data = xcoff_data (symbol->owner);
  if (data->raw_syments == nullptr || index >= data->raw_syment_count)
    return nullptr;
  return &data->raw_syments[index];
}

// Turns an index of the input's symbol table into one of the output's, through the offset that
// coff_order_output_symbols left in the slot. An index outside the input table gives the fallback.
uint32_t
output_position (const asymbol *symbol, uint64_t index, uint64_t fallback)
{
  combined_entry_type *target = slot_at (symbol, index);
  return target != nullptr ? target->offset : uint32_t (fallback);
}

// The fields a native symbol gets for the output: its section number and
// its value in the output's address space.
void
fix_symbol_value (coff_symbol_type *coff, internal_syment *s)
{
  asymbol &symbol = coff->symbol;
  asection *section = symbol.section;
  // A common symbol is written as undefined, and its value is passed on without a section address,
  // since it has no place in a section yet.
  if (is_common (section))
    {
      s->n_scnum = N_UNDEF;
      s->n_value = symbol.value;
    }
  else if ((symbol.flags & (SYMBOL_DEBUGGING | SYMBOL_DEBUGGING_RELOC)) == SYMBOL_DEBUGGING)
    s->n_value = symbol.value;
  else if (section == &oxel_und_section)
    {
      s->n_scnum = N_UNDEF;
      s->n_value = 0;
    }
  else if (section == nullptr)
    {
      OXEL_ASSERT (section != nullptr);
      s->n_scnum = N_ABS;
      s->n_value = symbol.value;
    }
  else
    {
      asection *out = output_of (section);
      s->n_scnum = int16_t (out->target_index);
      // A value relative to its input section becomes an address in the output: 0x10 in a section
      // placed at 0x200 of an output section at 0x10000000 gives 0x10000210. Class 20 counts from
      // the load address, the others from the virtual address.
      s->n_value = symbol.value + section->offset_in_output + (s->n_sclass == 20 ? out->lma : out->vma);
    }
}

// Where a name goes: the 8 bytes of the entry, ".debug" or the string table.
bool
place_string (coff_write_state *state, const char *name, uint32_t *offset)
{
  oxel_size_type index = _oxel_strtab_hash_add (state->strings, name, true, false);
  if (index == oxel_size_type (-1))
    return false;
  // The table's own index does not include the 4-byte length word at its front, which is added
  // below. The limit keeps that sum within 32 bits.
  if (index > UINT32_MAX - 4)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  *offset = uint32_t (index + 4);
  return true;
}

bool
place_in_debug (oxel *file, coff_write_state *state, const char *name, uint32_t *offset)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  // The section is looked up once, and the flag also remembers a failed lookup. A null pointer
  // alone could not tell "not found" from "not tried".
  if (!state->debug_looked_up)
    {
      state->debug_section = oxel_lookup_section (file, ".debug");
      state->debug_looked_up = true;
    }
  size_t length = strlen (name);
  unsigned prefix = bd->debug_string_prefix_length;
  asection *debug = state->debug_section;
  // The layout sized ".debug" for exactly these names; anything else is
  // an inconsistency of the writer, reported, and the write fails.
  if (debug == nullptr || state->debug_size > UINT32_MAX - prefix)
    {
      OXEL_ASSERT (debug != nullptr);
      return false;
    }
  // Symbol entries are written one after another at the file's current position, and writing to
  // ".debug" moves it. Unless it is put back, the next entry would land in the wrong place.
  file_ptr saved = oxel_file_tell (file);
  oxel_byte field[4];
  // The length field in front of a name counts its terminator but not itself. With a 2-byte
  // prefix, a first name of 9 characters stores 10, gets offset 2, just past the prefix, and moves
  // debug_size to 12; the next name gets offset 14.
  if (prefix == 4)
    oxel_store_be32 (length + 1, field);
  else
    oxel_store_be16 (length + 1, field);
  if (!oxel_write_section_contents (file, debug, field, file_ptr (state->debug_size), prefix)
      || !oxel_write_section_contents (file, debug, name, file_ptr (state->debug_size + prefix), length + 1)
      || oxel_file_seek (file, saved, SEEK_SET) != 0)
    {
      OXEL_ASSERT (false);
      return false;
    }
  *offset = uint32_t (state->debug_size + prefix);
  state->debug_size += length + 1 + prefix;
  return true;
}

// A file name in a file auxiliary entry: inline up to 14 characters, else
// in the string table.
bool
place_file_name (oxel *file, coff_write_state *state, const char *name, internal_auxent *aux)
{
  auto &f = aux->x_file;
  size_t length = strlen (name);
  // Clearing the field first pads a short name with zeros.
  memset (f.x_fname, 0, sizeof f.x_fname);
  if (length <= xcoff_backend (file)->filnmlen)
    {
      memcpy (f.x_fname, name, length);
      f.x_zeroes = 1;
      f.x_offset = 0;
      return true;
    }
  f.x_zeroes = 0;
  return place_string (state, name, &f.x_offset);
}

// Picks the place of a name in a fixed order: a file symbol first, then the inline form, then
// ".debug", then the string table. The inline test comes before the one for the debugging class,
// so a debugging name of up to 8 characters stays in its entry unless the backend forces long
// names.
bool
coff_fix_symbol_name (oxel *file, coff_write_state *state, asymbol *symbol, combined_entry_type *native)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  internal_syment &s = native->u.syment;
  const char *name = symbol->name != nullptr ? symbol->name : "strange";
  auto inline_name = [&] (const char *text) {
    memset (s.n_name, 0, sizeof s.n_name);
    memcpy (s.n_name, text, strlen (text));
    // A nonzero n_zeroes marks the name as inline. An empty name leaves both n_zeroes and n_offset
    // at zero.
    s.n_zeroes = s.n_name[0] != 0 ? 1 : 0;
    s.n_offset = 0;
  };
  auto table_name = [&] (const char *text) {
    memset (s.n_name, 0, sizeof s.n_name);
    s.n_zeroes = 0;
    return place_string (state, text, &s.n_offset);
  };

  // The entry of a file symbol is itself named ".file"; the symbol's real name goes into its first
  // auxiliary entry, so at least one must exist.
  if (s.n_sclass == C_FILE && s.n_numaux > 0)
    {
      if (bd->force_long_names)
        {
          if (!table_name (".file"))
            return false;
        }
      else
        inline_name (".file");
      return place_file_name (file, state, name, &native[1].u.auxent);
    }
  size_t length = strlen (name);
  if (length <= 8 && !bd->force_long_names)
    {
      inline_name (name);
      return true;
    }
  if ((s.n_sclass & 0x80) != 0)
    {
      memset (s.n_name, 0, sizeof s.n_name);
      s.n_zeroes = 0;
      return place_in_debug (file, state, name, &s.n_offset);
    }
  return table_name (name);
}

bool
write_bytes (oxel *file, const void *bytes, size_t count)
{
  return oxel_file_write (bytes, count, file) == file_ptr (count);
}

// Writes one symbol with its auxiliary entries at the current file position and records its index.
// The names are placed before the entries are converted, because the offsets they get are part of
// the bytes written.
bool
coff_emit_symbol_entry (oxel *file, coff_write_state *state, asymbol *symbol, combined_entry_type *native)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  internal_syment &s = native->u.syment;
  // Marking a file symbol as debugging gives it the section number N_DEBUG below when it is
  // absolute, instead of N_ABS.
  if (s.n_sclass == C_FILE)
    symbol->flags |= SYMBOL_DEBUGGING;
  asection *section = symbol->section;
  if ((symbol->flags & SYMBOL_DEBUGGING) != 0 && section == &oxel_abs_section)
    s.n_scnum = N_DEBUG;
  else if (section == &oxel_abs_section)
    s.n_scnum = N_ABS;
  else if (section == &oxel_und_section)
    s.n_scnum = N_UNDEF;
  else if (section != nullptr)
    s.n_scnum = int16_t (output_of (section)->target_index);

  if (!coff_fix_symbol_name (file, state, symbol, native))
    return false;
  oxel_byte raw[xcoff::SYMESZ];
  bd->swap_sym_out (file, &s, raw);
  if (!write_bytes (file, raw, bd->symesz))
    return false;
  for (unsigned a = 0; a < s.n_numaux; a++)
    {
      internal_auxent &aux = native[1 + a].u.auxent;
      // A file symbol may have further auxiliary entries with text of their own. Those with a
      // nonzero type and a text pointer have that text placed here, just before the entry is
      // converted.
      if (s.n_sclass == C_FILE && aux.x_file.x_ftype != 0 && aux.x_file.x_ptr != nullptr
          && !place_file_name (file, state, aux.x_file.x_ptr, &aux))
        return false;
      bd->swap_aux_out (file, &aux, s.n_type, s.n_sclass, int (a), int (s.n_numaux), raw);
      if (!write_bytes (file, raw, bd->auxesz))
        return false;
    }
  // The index must fit 32 bits, in which both the map and the file keep it.
  if (state->entries > UINT32_MAX)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  state->written[symbol] = uint32_t (state->entries);
  // From here on user_data holds the index in the symbol table; until now it held the position in
  // the output list set by coff_order_output_symbols.
  symbol->user_data = reinterpret_cast<void *> (uintptr_t (state->entries));
  // Auxiliary entries take up indices too: a symbol at 10 with one of them puts the next symbol at
  // 12.
  state->entries += 1 + uint64_t (s.n_numaux);
  return true;
}

// A symbol of a discarded section is left out of the output of a copy,
// and of a link that strips discarded symbols.
bool
is_discarded (const asymbol *symbol)
{
  const asection *section = symbol->section;
  return section != nullptr && section != &oxel_abs_section && section->output_section == &oxel_abs_section;
}

bool
coff_write_native_symbol (oxel *file, coff_write_state *state, coff_symbol_type *coff)
{
  asymbol *symbol = &coff->symbol;
  // A discarded symbol counts as success but writes no entry, so coff_written_index gives -1 for
  // it afterwards.
  if (is_discarded (symbol))
    {
      symbol->name = "";
      return true;
    }
  combined_entry_type *native = coff->native;
  OXEL_ASSERT ((native->flags & COMBINED_IS_SYM) != 0);
  asection *section = symbol->section;
  // done_lineno keeps a symbol that is met again from claiming its lines a second time.
  if (coff->lineno != nullptr && !coff->done_lineno && section != nullptr && section->owner != nullptr)
    {
      asection *out = output_of (section);
      // The count starts at 1 for the function's leading entry, whose line number is 0, and goes
      // on to the next zero. A function with three lines has four entries.
      uint64_t count = 1;
      for (const alent *l = coff->lineno + 1; l->line_number != 0; l++)
        count++;
      // The position is stored before it is moved on, so it points at the function's first entry.
      // The lines are written by coff_write_line_numbers, which has to walk the symbols in this
      // same order for the pointers to be right.
      if (native->u.syment.n_numaux > 0)
        native[1].u.auxent.x_sym.x_lnnoptr = uint64_t (out->moving_line_filepos);
      coff->done_lineno = true;
      if (!is_standard_section (out))
        out->moving_line_filepos += file_ptr (count * xcoff_backend (file)->linesz);
    }
  return coff_emit_symbol_entry (file, state, symbol, native);
}

bool
coff_write_foreign_symbol (oxel *file, coff_write_state *state, asymbol *symbol)
{
  if (is_discarded (symbol))
    {
      symbol->name = "";
      return true;
    }
  // A temporary entry is enough, because coff_emit_symbol_entry writes it out before this function
  // returns. The second slot is the auxiliary entry that a file symbol needs.
  combined_entry_type native[2] = {};
  native[0].flags = COMBINED_IS_SYM;
  internal_syment &s = native[0].u.syment;
  asection *section = symbol->section;
  if (section == nullptr)
    {
      OXEL_ASSERT (section != nullptr);
      return true;
    }
  if (section == &oxel_und_section || is_common (section))
    {
      s.n_scnum = N_UNDEF;
      s.n_value = symbol->value;
    }
  else if ((symbol->flags & SYMBOL_FILE) != 0)
    {
      s.n_scnum = N_DEBUG;
      s.n_numaux = 1;
    }
  else if ((symbol->flags & SYMBOL_DEBUGGING) != 0)
    {
      symbol->name = "";
      return true;
    }
  else
    {
      asection *out = output_of (section);
      s.n_scnum = int16_t (out->target_index);
      s.n_value = symbol->value + section->offset_in_output + out->vma;
    }
  // The first match decides: a file symbol is C_FILE even when it is also local, and a symbol with
  // none of these flags becomes external.
  if ((symbol->flags & SYMBOL_FILE) != 0)
    s.n_sclass = C_FILE;
  else if ((symbol->flags & SYMBOL_LOCAL) != 0)
    s.n_sclass = C_STAT;
  else if ((symbol->flags & SYMBOL_WEAK) != 0)
    s.n_sclass = C_NT_WEAK;
  else
    s.n_sclass = C_EXT;
  return coff_emit_symbol_entry (file, state, symbol, native);
}
}

// Returns the symbol as a COFF one only when it has raw entries to write from. A COFF symbol
// without them gives null and is handled like one of another format.
coff_symbol_type *
coff_native_symbol (asymbol *symbol)
{
  if (symbol == nullptr || !is_coff_file (symbol->owner))
    return nullptr;
  auto *coff = reinterpret_cast<coff_symbol_type *> (symbol);
  return coff->native != nullptr ? coff : nullptr;
}

// Counts the line entries of the output. Without output symbols the sections' counts are already
// set and are added up; otherwise the counts are built here from the symbols, and must be zero at
// the start or the lines would be counted twice.
uint64_t
coff_count_line_entries (oxel *file)
{
  uint64_t total = 0;
  if (file->output_symbols == nullptr || file->symbol_count == 0)
    {
      for (asection *s = file->sections; s != nullptr; s = s->next)
        total += s->lineno_count;
      return total;
    }
  for (asection *s = file->sections; s != nullptr; s = s->next)
    OXEL_ASSERT (s->lineno_count == 0);
  for (uint32_t i = 0; i < file->symbol_count; i++)
    {
      asymbol *symbol = file->output_symbols[i];
      if (symbol == nullptr || !is_coff_file (symbol->owner))
        continue;
      auto *coff = reinterpret_cast<coff_symbol_type *> (symbol);
      if (coff->lineno == nullptr || symbol->section == nullptr || symbol->section->owner == nullptr)
        continue;
      asection *out = output_of (symbol->section);
      const alent *l = coff->lineno;
      // The first entry is counted without a test, because its line number is 0 and would end the
      // loop at once. The next zero ends the list.
      do
        {
          total++;
          if (!is_standard_section (out))
            out->lineno_count++;
          l++;
        }
      while (l->line_number != 0);
    }
  return total;
}

// Sorts the output symbols into their groups and numbers them. The three passes have conditions
// that exclude each other and together cover all cases, so each symbol is taken once and keeps its
// order within its group. The new list replaces the old one and has a spare slot for the closing
// null.
bool
coff_order_output_symbols (oxel *file, uint32_t *first_undefined)
{
  uint32_t count = file->symbol_count;
  asymbol **old = file->output_symbols;
  auto **list = static_cast<asymbol **> (oxel_arena_alloc (file, (uint64_t (count) + 1) * sizeof (asymbol *)));
  if (list == nullptr)
    return false;
  auto undefined = [] (const asymbol *s) { return s->section == &oxel_und_section; };
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++)
    {
      asymbol *s = old[i];
      // The not-at-end mark overrides the rest: even an undefined or common symbol with it goes
      // into the first group.
      if ((s->flags & SYMBOL_NOT_AT_END) != 0
          || (!undefined (s) && !is_common (s->section)
              && ((s->flags & SYMBOL_FUNCTION) != 0 || (s->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) == 0)))
        list[n++] = s;
    }
  for (uint32_t i = 0; i < count; i++)
    {
      asymbol *s = old[i];
      if ((s->flags & SYMBOL_NOT_AT_END) == 0 && !undefined (s)
          && (is_common (s->section)
              || ((s->flags & SYMBOL_FUNCTION) == 0 && (s->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0)))
        list[n++] = s;
    }
  *first_undefined = n;
  // The caller's first_undefined was set just before this pass, so it is the position in the list
  // where this group starts. It counts symbols, not table entries.
  for (uint32_t i = 0; i < count; i++)
    {
      asymbol *s = old[i];
      if ((s->flags & SYMBOL_NOT_AT_END) == 0 && undefined (s))
        list[n++] = s;
    }
  list[n] = nullptr;
  file->output_symbols = list;
  file->symbol_count = n;

  uint64_t index = 0;
  internal_syment *last_file = nullptr;
  for (uint32_t i = 0; i < n; i++)
    {
      asymbol *symbol = list[i];
      symbol->user_data = reinterpret_cast<void *> (uintptr_t (i));
      coff_symbol_type *coff = coff_native_symbol (symbol);
      if (coff == nullptr)
        {
          // A file symbol of another format is written with one
          // auxiliary entry.
          index += (symbol->flags & SYMBOL_FILE) != 0 ? 2 : 1;
          continue;
        }
      combined_entry_type *native = coff->native;
      OXEL_ASSERT ((native->flags & COMBINED_IS_SYM) != 0);
      internal_syment &s = native->u.syment;
      // File symbols form a chain in which the value of each is the index of the next. That index
      // is known only when the next one is reached, so the value is filled in then, and the last
      // file symbol keeps the value it had.
      if (s.n_sclass == C_FILE)
        {
          if (last_file != nullptr)
            last_file->n_value = index;
          last_file = &s;
        }
      else
        fix_symbol_value (coff, &s);
      // Each raw slot, auxiliary ones included, learns its output index, which output_position
      // reads later. A symbol at index 10 with one auxiliary entry gives its slots 10 and 11.
      for (unsigned a = 0; a <= s.n_numaux; a++)
        native[a].offset = uint32_t (index++);
    }
  xcoff_data (file)->conv_table_size = index;
  return true;
}

// Replaces references between raw entries by output indices. It must run after
// coff_order_output_symbols, which sets the offsets it reads, and before the entries are written.
// Each flag is cleared once its field is done, so a second run does not translate a field again.
void
coff_resolve_symbol_links (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  for (uint32_t i = 0; i < file->symbol_count; i++)
    {
      asymbol *symbol = file->output_symbols[i];
      coff_symbol_type *coff = coff_native_symbol (symbol);
      if (coff == nullptr)
        continue;
      combined_entry_type *native = coff->native;
      OXEL_ASSERT ((native->flags & COMBINED_IS_SYM) != 0);
      internal_syment &s = native->u.syment;
      if ((native->flags & COMBINED_VALUE_IS_INDEX) != 0)
        {
          s.n_value = output_position (symbol, s.n_value, 0);
          native->flags &= ~COMBINED_VALUE_IS_INDEX;
        }
      // The value is a number of line entries and becomes a file position: with lines at 0x400 and
      // 6-byte entries, 3 becomes 0x412. The symbol then moves to the absolute section, so that
      // coff_emit_symbol_entry gives it N_DEBUG.
      if ((native->flags & COMBINED_VALUE_IS_LINE) != 0)
        {
          asection *section = symbol->section;
          asection *out = section != nullptr ? output_of (section) : nullptr;
          s.n_value = (out != nullptr ? uint64_t (out->line_filepos) : 0) + s.n_value * bd->linesz;
          symbol->section = &oxel_abs_section;
          OXEL_ASSERT ((symbol->flags & SYMBOL_DEBUGGING) != 0);
          native->flags &= ~COMBINED_VALUE_IS_LINE;
        }
      for (unsigned a = 1; a <= s.n_numaux; a++)
        {
          combined_entry_type *aux = &native[a];
          OXEL_ASSERT ((aux->flags & COMBINED_IS_SYM) == 0);
          if ((aux->flags & COMBINED_TAG_IS_INDEX) != 0)
            aux->u.auxent.x_sym.x_tagndx = output_position (symbol, aux->u.auxent.x_sym.x_tagndx, 0);
          if ((aux->flags & COMBINED_END_IS_INDEX) != 0)
            aux->u.auxent.x_sym.x_endndx = output_position (symbol, aux->u.auxent.x_sym.x_endndx, 0);
          if ((aux->flags & COMBINED_SCNLEN_IS_INDEX) != 0)
            aux->u.auxent.x_csect.x_scnlen = output_position (symbol, aux->u.auxent.x_csect.x_scnlen, 0);
          aux->flags &= ~(COMBINED_TAG_IS_INDEX | COMBINED_END_IS_INDEX | COMBINED_SCNLEN_IS_INDEX);
        }
    }
}

// Writes the symbols and, right behind them, the string table. The symbols must be ordered and
// their links resolved before, and write_state must exist.
bool
coff_write_symbol_table (oxel *file)
{
  xcoff_file_data *data = xcoff_data (file);
  coff_write_state *state = data->write_state;
  state->strings = _oxel_strtab_hash_new ();
  if (state->strings == nullptr)
    return false;
  // Frees the string table on each way out, early failures included, and clears the pointer so
  // that the write state does not keep a dead one.
  struct release
  {
    coff_write_state *s;
    ~release ()
    {
      _oxel_strtab_hash_free (s->strings);
      s->strings = nullptr;
    }
  } guard {state};

  if (oxel_file_seek (file, file_ptr (data->sym_filepos), SEEK_SET) != 0)
    return false;
  for (uint32_t i = 0; i < file->symbol_count; i++)
    {
      asymbol *symbol = file->output_symbols[i];
      coff_symbol_type *coff = coff_native_symbol (symbol);
      bool ok = coff != nullptr ? coff_write_native_symbol (file, state, coff)
                                : coff_write_foreign_symbol (file, state, symbol);
      if (!ok)
        return false;
    }
  // The count becomes that of the entries really written, auxiliary ones included and discarded
  // symbols left out.
  data->raw_syment_count = state->entries;

  // The length word counts its own 4 bytes and is written even when no name went into the table;
  // it then holds 4.
  oxel_size_type size = _oxel_strtab_hash_size (state->strings) + 4;
  if (size > UINT32_MAX)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  oxel_byte length[4];
  oxel_store_be32 (size, length);
  if (!write_bytes (file, length, 4) || !_oxel_strtab_hash_write (file, state->strings))
    return false;
  if (state->debug_section != nullptr)
    {
      // The layout must have sized ".debug" for the names written, rounded up to its alignment: 13
      // bytes with 4-byte alignment need a size of 16. The exponent is capped at 63 to keep the
      // shift defined.
      uint64_t align = uint64_t (1) << std::min<uint32_t> (state->debug_section->align_log2, 63);
      OXEL_ASSERT (state->debug_section->size == (state->debug_size + align - 1) / align * align);
    }
  return true;
}

// Must run after coff_write_symbol_table, since the leading entry of each function holds the
// symbol's index in the finished table.
bool
coff_write_line_numbers (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (s->lineno_count == 0)
        continue;
      if (oxel_file_seek (file, s->line_filepos, SEEK_SET) != 0)
        return false;
      // Going through all the symbols for each section keeps the lines of one section together and
      // in symbol order, which matches the positions given out by coff_write_native_symbol.
      for (uint32_t i = 0; i < file->symbol_count; i++)
        {
          asymbol *p = file->output_symbols[i];
          if (p->section == nullptr || output_of (p->section) != s || !is_coff_file (p->owner))
            continue;
          const alent *l = p->owner->vector->get_lineno (p->owner, p);
          if (l == nullptr)
            continue;
          oxel_byte raw[12];
          internal_lineno out {};
          int64_t index = coff_written_index (file, p);
          // The leading entry has line number 0 and a symbol index in place of an address. A
          // symbol that was not written gets index 0.
          out.l_addr = index < 0 ? 0 : uint64_t (index);
          out.l_lnno = 0;
          bd->swap_lineno_out (file, &out, raw);
          if (!write_bytes (file, raw, bd->linesz))
            return false;
          // Line offsets are relative to the input section, so the place of that section in the
          // output is added to each of them.
          oxel_vma base = p->section->offset_in_output + output_of (p->section)->vma;
          for (l++; l->line_number != 0; l++)
            {
              out.l_lnno = l->line_number;
              out.l_addr = l->u.offset + base;
              bd->swap_lineno_out (file, &out, raw);
              if (!write_bytes (file, raw, bd->linesz))
                return false;
            }
        }
    }
  return true;
}

// Gives the index at which a symbol was written, or -1 when there is no write state or the symbol
// has not been written.
int64_t
coff_written_index (oxel *file, const asymbol *symbol)
{
  coff_write_state *state = xcoff_data (file)->write_state;
  if (state == nullptr)
    return -1;
  auto found = state->written.find (symbol);
  return found == state->written.end () ? -1 : int64_t (found->second);
}

// Sets the class of a symbol of a COFF or XCOFF file. One that has a raw entry just has its class
// replaced; one without gets a new entry, after which coff_native_symbol accepts it and it is
// written as a native symbol.
bool
coff_assign_storage_class (oxel *file, asymbol *symbol, unsigned storage_class)
{
  if (symbol == nullptr || !is_coff_file (symbol->owner))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  auto *coff = reinterpret_cast<coff_symbol_type *> (symbol);
  if (coff->native != nullptr)
    {
      coff->native->u.syment.n_sclass = uint8_t (storage_class);
      return true;
    }
  // One zeroed slot is enough, because n_numaux stays 0 and no auxiliary slot is read behind it.
  // It comes from the arena of the file and is not freed here.
  auto *native = static_cast<combined_entry_type *> (oxel_arena_zalloc (file, sizeof (combined_entry_type)));
  if (native == nullptr)
    return false;
  native->flags = COMBINED_IS_SYM;
  internal_syment &s = native->u.syment;
  s.n_sclass = uint8_t (storage_class);
  asection *section = symbol->section;
  if (section == &oxel_und_section || is_common (section))
    {
      s.n_scnum = N_UNDEF;
      s.n_value = symbol->value;
    }
  else if (section != nullptr)
    {
      asection *out = output_of (section);
      s.n_scnum = int16_t (out->target_index);
      s.n_value = symbol->value + section->offset_in_output + out->vma;
    }
  coff->native = native;
  return true;
}

// The symbol slots of the XCOFF vectors: the symbol table handed out in
// file order, printing a symbol with its raw entries, line numbers, and the
// source position of an address (stabs, then DWARF, then the XCOFF line
// table with the file symbols).
#include "xcoff.h"
#include "line-buffer.h"
#include "dwarf/dwarf2-reader.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace
{
using namespace xcoff;


// The test compares pointers, not text: only the coff_error_name object itself marks a name that
// could not be read. A symbol whose own name happens to spell the same characters is still shown
// as it stands.
const char *
shown_name (const char *name)
{
  return name == coff_error_name ? "<corrupt>" : name;
}

// A symbol may come from a file of another flavour, where no coff_symbol_type surrounds the
// asymbol, so the owner is checked before the cast. Callers must handle null, which also stands
// for a null symbol or one without an owner.
coff_symbol_type *
coff_symbol_of (asymbol *symbol)
{
  if (symbol == nullptr || symbol->owner == nullptr || symbol->owner->vector->flavour != OXEL_FLAVOUR_XCOFF
      || symbol->owner->format != OXEL_KIND_OBJECT)
    return nullptr;
  return reinterpret_cast<coff_symbol_type *> (symbol);
}

// The slot index of ENTRY, or -1 when it lies outside the raw table.
long
slot_index (const xcoff_file_data *data, const combined_entry_type *entry)
{
  // The end of the table is exclusive: with 7 slots, indexes 0 to 6 are accepted. Entries
  // allocated outside the raw table, such as those made by coff_new_debug_symbol, also give -1.
  if (data == nullptr || data->raw_syments == nullptr || entry < data->raw_syments
      || entry >= data->raw_syments + data->raw_syment_count)
    return -1;
  return long (entry - data->raw_syments);
}

// VALUE as the library's address printer shows it for FILE.
void
add_vma (line_buffer &line, oxel *file, oxel_vma value)
{
  // Sixteen hex digits are the most a 64-bit value can need.
  line.used (_oxel_vma_hex_digits (file, line.room (16), value));
}

// Handles the csect entry, which XCOFF places last among the auxiliaries of an external or hidden
// symbol. With n_numaux 2, index 0 returns false and index 1 is printed. A false return has
// written nothing, so the caller can still choose another form for the entry.
bool
xcoff_print_aux (line_buffer &line, const combined_entry_type *sym, const combined_entry_type *aux, unsigned index)
{
  const internal_syment &s = sym->u.syment;
  bool is_ext = s.n_sclass == C_EXT || s.n_sclass == C_HIDEXT || s.n_sclass == C_WEAKEXT;
  if (!is_ext || index + 1 != s.n_numaux)
    return false;
  const auto &c = aux->u.auxent.x_csect;
  line.add ("AUX ");
  // x_smtyp packs two fields: the low three bits hold the symbol type and the upper five the log2
  // of the alignment. The value 0x11 therefore prints as typ 1 and algn 2, a four-byte alignment.
  // For a label (XTY_LD) x_scnlen is the symbol index of its containing csect; for other types it
  // is shown as a plain value.
  if ((c.x_smtyp & 7) == XTY_LD)
    {
      line.add ("indx ");
      if ((aux->flags & COMBINED_SCNLEN_IS_INDEX) != 0)
        line.add_signed (int64_t (c.x_scnlen), 4);
      else
        line.add_unsigned (c.x_scnlen, 4);
    }
  else
    {
      line.add ("val ");
      line.add_unsigned (c.x_scnlen, 5);
    }
  line.add (" prmhsh ");
  line.add_unsigned (c.x_parmhash, 0);
  line.add (" snhsh ");
  line.add_unsigned (c.x_snhash, 0);
  line.add (" typ ");
  line.add_unsigned (c.x_smtyp & 7u, 0);
  line.add (" algn ");
  line.add_unsigned (c.x_smtyp >> 3, 0);
  line.add (" clss ");
  line.add_unsigned (c.x_smclas, 0);
  line.add (" stb ");
  line.add_unsigned (c.x_stab, 0);
  line.add (" snstb ");
  line.add_unsigned (c.x_snstab, 0);
  return true;
}
}

// The bound is in bytes and includes the closing null pointer, so an empty table still needs room
// for one pointer. Three symbols need four pointers, or 32 bytes where a pointer takes eight.
long
coff_symtab_bound (oxel *file)
{
  if (!xcoff_slurp_symbol_table (file))
    return -1;
  return (long (xcoff_data (file)->symbol_count) + 1) * long (sizeof (asymbol *));
}

long
coff_read_symtab (oxel *file, asymbol **symbols)
{
  if (!xcoff_slurp_symbol_table (file))
    return -1;
  xcoff_file_data *data = xcoff_data (file);
  // The pointers handed out lead into the file's own symbol array, so they stay usable only while
  // that array does. The caller's array must be as large as coff_symtab_bound says, since the null
  // is written after the last symbol.
  for (uint32_t i = 0; i < data->symbol_count; i++)
    symbols[i] = &data->symbols[i].symbol;
  symbols[data->symbol_count] = nullptr;
  return long (data->symbol_count);
}

// The whole coff_symbol_type is allocated although only its asymbol is returned, because
// coff_symbol_of casts back to the larger type. Zeroing leaves native and lineno null, which the
// printing code takes to mean no raw entry and no line numbers.
asymbol *
coff_new_symbol (oxel *file)
{
  auto *symbol = static_cast<coff_symbol_type *> (oxel_arena_zalloc (file, sizeof (coff_symbol_type)));
  if (symbol == nullptr)
    return nullptr;
  symbol->symbol.owner = file;
  return &symbol->symbol;
}

asymbol *
coff_new_debug_symbol (oxel *file)
{
  auto *symbol = static_cast<coff_symbol_type *> (oxel_arena_zalloc (file, sizeof (coff_symbol_type)));
  if (symbol == nullptr)
    return nullptr;
  // Ten entries leave room for the symbol itself and up to nine auxiliaries. They are zeroed, so
  // n_numaux starts at 0.
  symbol->native = static_cast<combined_entry_type *> (oxel_arena_zalloc (file, 10 * sizeof (combined_entry_type)));
  if (symbol->native == nullptr)
    return nullptr;
  symbol->native->flags = COMBINED_IS_SYM;
  symbol->symbol.section = &oxel_abs_section;
  symbol->symbol.flags = SYMBOL_DEBUGGING;
  symbol->symbol.owner = file;
  return &symbol->symbol;
}

// Where the raw value is a symbol index rather than an address, the generic description is
// overridden with that index. Both flags must be set, as u.syment may be read only from an entry
// that holds a symbol and not an auxiliary.
void
coff_symbol_summary (oxel *, asymbol *symbol, oxel_symbol_info *info)
{
  oxel_describe_symbol (symbol, info);
  coff_symbol_type *coff = coff_symbol_of (symbol);
  if (coff != nullptr && coff->native != nullptr
      && (coff->native->flags & (COMBINED_IS_SYM | COMBINED_VALUE_IS_INDEX)) == (COMBINED_IS_SYM | COMBINED_VALUE_IS_INDEX))
    info->value = coff->native->u.syment.n_value;
}

void
coff_print_one_symbol (oxel *file, void *stream, asymbol *symbol, int mode)
{
  FILE *f = static_cast<FILE *> (stream);
  coff_symbol_type *coff = coff_symbol_of (symbol);
  const char *name = shown_name (symbol->name);
  switch (mode)
    {
    case OXEL_PRINT_SYMBOL_NAME:
      fprintf (f, "%s", name);
      return;
    case OXEL_PRINT_SYMBOL_MORE:
      fprintf (f, "coff %s %s", coff != nullptr && coff->native != nullptr ? "n" : "g",
               coff != nullptr && coff->lineno != nullptr ? "l" : " ");
      return;
    default:
      break;
    }
  // Without a raw entry there is no slot number, class or auxiliary to show, so the generic value
  // and flags are printed instead.
  if (coff == nullptr || coff->native == nullptr)
    {
      oxel_print_symbol_value_flags (file, stream, symbol);
      fprintf (f, " %-5s %s %s %s", symbol->section->name, coff != nullptr && coff->native != nullptr ? "n" : "g",
               coff != nullptr && coff->lineno != nullptr ? "l" : " ", name);
      return;
    }

  // The raw table is taken from the symbol's owner rather than from the file argument, because
  // native can only be located within the table it was read into.
  xcoff_file_data *data = xcoff_data (coff->symbol.owner);
  combined_entry_type *native = coff->native;
  long index = slot_index (data, native);
  if (index < 0)
    {
      fprintf (f, "<corrupt info> %s", name);
      return;
    }
  const internal_syment &s = native->u.syment;
  line_buffer line (f);
  line.add ('[');
  line.add_signed (index, 3);
  line.add ("](sec ");
  line.add_signed (s.n_scnum, 2);
  line.add (")(fl 0x");
  line.add_hex (unsigned (native->flags & ~COMBINED_IS_SYM), 2, true);
  line.add (")(ty ");
  line.add_hex (s.n_type, 4, false);
  line.add (")(scl ");
  line.add_unsigned (s.n_sclass, 3);
  line.add (") (nx ");
  line.add_unsigned (s.n_numaux, 0);
  line.add (") 0x");
  add_vma (line, file, s.n_value);
  line.add (' ');
  line.add (name);

  // Both limits matter: n_numaux comes from the file and may promise more entries than the table
  // has. For a symbol at index 5 in a table of 7 slots with n_numaux 3, only slot 6 is printed.
  for (unsigned a = 0; a < s.n_numaux && uint64_t (index) + 1 + a < data->raw_syment_count; a++)
    {
      const combined_entry_type *aux = native + 1 + a;
      const internal_auxent &x = aux->u.auxent;
      line.add ('\n');
      if (xcoff_print_aux (line, native, aux, a))
        continue;
      long tagndx = long (x.x_sym.x_tagndx);
      switch (s.n_sclass)
        {
        case C_FILE:
          line.add ("File ");
          if (x.x_file.x_ftype != 0)
            line.format ("ftype %d fname \"%s\"", int (x.x_file.x_ftype), shown_name (x.x_file.x_ptr));
          break;
        case C_DWARF:
          line.format ("AUX scnlen %#lx nreloc %ld", (unsigned long) x.x_sect.x_scnlen, long (x.x_sect.x_nreloc));
          break;
        case C_STAT:
          // A static symbol of type 0 describes a section, so its auxiliary holds length and
          // counts. One with a type is an ordinary static and falls through to the function test
          // below.
          if (s.n_type == 0)
            {
              line.format ("AUX scnlen 0x%lx nreloc %d nlnno %d", (unsigned long) x.x_scn.x_scnlen,
                           int (x.x_scn.x_nreloc), int (x.x_scn.x_nlinno));
              break;
            }
          [[fallthrough]];
        default:
          // Bits 4 and 5 of a COFF type give the first derivation, and 0x20 there means a
          // function. Type 0x24, a function returning int, matches; plain int, 0x04, does not and
          // gets the line and size form.
          if ((s.n_sclass == C_EXT || s.n_sclass == C_WEAKEXT || s.n_sclass == C_STAT) && (s.n_type & 0x30) == 0x20)
            {
              line.format ("AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", tagndx, (unsigned long) x.x_sym.x_fsize,
                           long (x.x_sym.x_lnnoptr), long (x.x_sym.x_endndx));
              break;
            }
          line.format ("AUX lnno %d size 0x%x tagndx %ld", int (x.x_sym.x_lnno), unsigned (x.x_sym.x_fsize), tagndx);
          if ((aux->flags & COMBINED_END_IS_INDEX) != 0)
            line.format (" endndx %ld", long (x.x_sym.x_endndx));
          break;
        }
    }

  if (coff->lineno != nullptr)
    {
      // A function's line entries open with a header whose line number is 0 and whose union holds
      // the symbol. The loop steps past it and runs until the next zero line number, so the array
      // must be closed by such an entry. Later entries hold section offsets, hence the added
      // section address.
      const alent *l = coff->lineno;
      line.add ("\n");
      line.add (l->u.sym != nullptr ? shown_name (l->u.sym->name) : "<corrupt>");
      line.add (" :");
      for (l++; l->line_number != 0; l++)
        {
          line.add ('\n');
          line.add_signed (int (l->line_number), 4);
          line.add (" : ");
          add_vma (line, file, l->u.offset + symbol->section->vma);
        }
    }
}

oxel_line_entry *
coff_symbol_line_numbers (oxel *, asymbol *symbol)
{
  coff_symbol_type *coff = coff_symbol_of (symbol);
  return coff != nullptr ? coff->lineno : nullptr;
}

// Continues from the DWARF state that coff_source_position left in the file's data, so a lookup
// has to come first.
bool
coff_inline_caller (oxel *file, const char **file_name, const char **function_name, unsigned int *line)
{
  return _oxel_dwarf2_next_inliner (file, file_name, function_name, line, &xcoff_data (file)->dwarf2_state);
}

bool
xcoff_is_local_label_name (oxel *, const char *)
{
  return false;
}

namespace
{
// The DWARF sections of an XCOFF file carry their own short names; the
// reader asks for them in the library's order.
constexpr oxel_dwarf_section_name xcoff_dwarf_names[] = {
  {".dwabrev", ".dwabrev"}, {".dwarnge", ".dwarnge"}, {".dwframe", ".dwframe"},
  {".dwinfo", ".dwinfo"},   {".dwinfo", ".dwinfo"},   {".dwline", ".dwline"},
  {".dwloc", ".dwloc"},     {".debug_macinfo", ".zdebug_macinfo"}, {".dwmac", ".dwmac"},
  {".dwpbnms", ".dwpbnms"}, {".dwpbtyp", ".dwpbtyp"}, {".dwrnges", ".dwrnges"},
  {".debug_rnglists", ".zdebug_rnglist"}, {".debug_static_func", ".zdebug_static_func"},
  {".debug_static_vars", ".zdebug_static_vars"}, {".dwstr", ".dwstr"}, {".dwstr", ".dwstr"},
  {".debug_str_offsets", ".zdebug_str_offsets"}, {".debug_addr", ".zdebug_addr"},
  {".debug_line_str", ".zdebug_line_str"}, {".debug_types", ".zdebug_types"},
  {".debug_sfnames", ".zdebug_sfnames"}, {".debug_srcinfo", ".zebug_srcinfo"},
  {".debug_funcnames", ".zdebug_funcnames"}, {".debug_typenames", ".zdebug_typenames"},
  {".debug_varnames", ".zdebug_varnames"}, {".debug_weaknames", ".zdebug_weaknames"},
  {nullptr, nullptr},
};

// The cache is created on first use, zeroed, so no bias is saved and index 0 means no line
// position to resume from. Nothing is allocated for a section owned by another file, and
// allocation can fail, so callers must accept null and work uncached.
coff_section_cache *
section_cache (oxel *file, asection *section)
{
  if (section->format_data == nullptr && section->owner == file)
    section->format_data = oxel_arena_zalloc (file, sizeof (coff_section_cache));
  return static_cast<coff_section_cache *> (section->format_data);
}
}

bool
coff_source_position (oxel *file, asymbol **symbols, asection *section, oxel_vma offset, const char **file_name,
                      const char **function_name, unsigned int *line, unsigned int *discriminator)
{
  // None of the lookups that follow supplies a discriminator, so it is cleared for every outcome.
  if (discriminator != nullptr)
    *discriminator = 0;
  // An XCOFF file's DWARF sections go by their own short names.
  const oxel_dwarf_section_name *names
    = oxel_lookup_section (file, ".dwinfo") != nullptr ? xcoff_dwarf_names : oxel_dwarf_section_names;
  return coff_source_position_with_sections (file, symbols, section, offset, file_name, function_name, line, names);
}

// Tries each source of positions in turn and stops at the first that answers. The stab and DWARF
// states are kept in the file's data, so repeated calls reuse them. A true result from the last
// stage may still leave the file or function name null.
bool
coff_source_position_with_sections (oxel *file, asymbol **symbols, asection *section, oxel_vma offset,
                                    const char **file_name, const char **function_name, unsigned int *line,
                                    const oxel_dwarf_section_name *names)
{
  xcoff_file_data *data = xcoff_data (file);
  if (file->format != OXEL_KIND_OBJECT || data == nullptr)
    return false;

  // The return value and found mean different things: false is a failure that ends the whole
  // lookup, while true with found unset only means the stabs had no answer and DWARF is tried
  // next.
  bool found = false;
  if (!_oxel_stab_line_lookup (file, symbols, section, offset, &found, file_name, function_name, line,
                               &data->stab_state))
    return false;
  if (found)
    return true;

  if (_oxel_dwarf2_locate_line (file, symbols, nullptr, section, offset, file_name, function_name, line, nullptr,
                                names, &data->dwarf2_state)
      != 0)
    return true;
  // DWARF addresses can be shifted against the symbol table by a constant. With a bias of 0x1000,
  // offset 0x20 is looked up again at 0x1020. The bias is worked out once per section and saved,
  // even when it is 0. Without symbols nothing is saved, so a later call that has them can still
  // compute it.
  if (data->dwarf2_state != nullptr)
    {
      coff_section_cache *cache = section_cache (file, section);
      int64_t bias = 0;
      if (cache != nullptr && cache->saved_bias)
        bias = cache->bias;
      else if (symbols != nullptr)
        {
          bias = _oxel_dwarf2_symbol_address_bias (symbols, &data->dwarf2_state);
          if (cache != nullptr)
            {
              cache->saved_bias = true;
              cache->bias = bias;
            }
        }
      if (bias != 0
          && _oxel_dwarf2_locate_line (file, symbols, nullptr, section, offset + bias, file_name, function_name, line,
                                       nullptr, names, &data->dwarf2_state)
               != 0)
        return true;
    }

  *file_name = nullptr;
  *function_name = nullptr;
  *line = 0;
  if (data->raw_syments == nullptr)
    return false;

  // The file symbol whose symbols in the section lie closest below the
  // address names the file.
  combined_entry_type *slots = data->raw_syments;
  // Each step skips a symbol together with its auxiliaries, whose bytes must not be read as a
  // symbol: from slot 0 with two auxiliaries the next symbol is slot 3.
  uint64_t count = data->raw_syment_count;
  uint64_t i = 0;
  while (i < count && slots[i].u.syment.n_sclass != C_FILE)
    i += 1 + uint64_t (slots[i].u.syment.n_numaux);
  if (i < count)
    {
      *file_name = slots[i].u.syment.n_ptr;
      // Starting at the maximum lets the first candidate win, and a tie goes to the later file
      // symbol. If the address sought is 0x150 and two files' first symbols in the section lie at
      // 0x100 and 0x140, the distances are 0x50 and 0x10, so the second names the file.
      uint64_t best = UINT64_MAX;
      oxel_vma sought = offset + section->vma;
      for (;;)
        {
          uint64_t j = i + 1 + slots[i].u.syment.n_numaux;
          while (j < count && slots[j].u.syment.n_sclass != C_FILE)
            {
              const internal_syment &s = slots[j].u.syment;
              // Only positive section numbers refer to real sections; undefined, absolute and
              // debugging symbols have zero or negative ones.
              if (s.n_scnum > 0 && coff_section_of_index (file, s.n_scnum) == section)
                break;
              j += 1 + uint64_t (s.n_numaux);
            }
          if (j >= count || slots[j].u.syment.n_sclass == C_FILE)
            break;
          const internal_syment &s = slots[j].u.syment;
          oxel_vma address = s.n_value;
          if (address <= sought && sought - address <= best)
            {
              *file_name = slots[i].u.syment.n_ptr;
              best = sought - s.n_value;
            }
          // The value of a file symbol is the index of the next one. Requiring it to be larger
          // than i makes every round move forward, so a chain that loops back in a damaged file
          // cannot hang the search.
          uint64_t next = slots[i].u.syment.n_value;
          if (next >= count || next <= i || (slots[next].flags & COMBINED_IS_SYM) == 0
              || slots[next].u.syment.n_sclass != C_FILE)
            break;
          i = next;
        }
    }

  if (section->lineno == nullptr || section->lineno_count == 0)
    {
      *function_name = nullptr;
      *line = 0;
      return true;
    }

  coff_section_cache *cache = section_cache (file, section);
  uint32_t start = 0;
  int line_base = 0;
  // A lookup at or above the previous offset resumes where that one stopped. The saved index is
  // one before the stopping entry, so the last match is read again and sets the line anew. The
  // function and line base are restored too, since the header that supplied them may lie before
  // the start. A lower offset scans from the beginning.
  if (cache != nullptr && cache->index > 0 && offset >= cache->offset)
    {
      start = cache->index;
      *function_name = cache->function;
      line_base = cache->line_base;
    }
  const alent *lines = section->lineno;
  uint32_t k = start;
  bool seen_function = false;
  oxel_vma function_value = 0;
  for (; k < section->lineno_count; k++)
    {
      const alent &l = lines[k];
      // Entries are expected in ascending address order, so the first function or line beyond the
      // offset ends the scan, and whatever was set last is the answer.
      if (l.line_number == 0)
        {
          asymbol *fn = l.u.sym;
          if (fn == nullptr || fn->value > offset)
            break;
          *function_name = fn->name;
          function_value = fn->value;
          seen_function = true;
          coff_symbol_type *coff = coff_symbol_of (fn);
          if (coff != nullptr && coff->native != nullptr)
            {
              long index = slot_index (data, coff->native);
              if (index >= 0)
                {
                  // The entry after the function's auxiliaries, or after one intervening debugging
                  // symbol, is where COFF puts the begin-function record, whose first auxiliary
                  // gives the starting source line. For a function at slot 10 with one auxiliary,
                  // p is 12; if that is a debugging symbol without auxiliaries, p becomes 13 and
                  // the line is read from slot 14.
                  uint64_t p = uint64_t (index) + 1 + coff->native->u.syment.n_numaux;
                  if (p < count && slots[p].u.syment.n_scnum == N_DEBUG)
                    p += 1 + slots[p].u.syment.n_numaux;
                  if (p + 1 < count && (slots[p].flags & COMBINED_IS_SYM) != 0 && slots[p].u.syment.n_numaux != 0)
                    {
                      line_base = slots[p + 1].u.auxent.x_sym.x_lnno;
                      *line = unsigned (line_base);
                    }
                }
            }
        }
      else
        {
          if (l.u.offset > offset)
            break;
          *line = unsigned (l.line_number + line_base - 1);
        }
    }
  // When the scan runs off the end, no later entry bounds the last function, so it is trusted for
  // only 0x100 bytes past its start. For a function at 0x200, offset 0x300 keeps the name and
  // 0x301 drops it.
  if (k == section->lineno_count && seen_function && offset > function_value + 0x100)
    {
      *function_name = nullptr;
      *line = 0;
    }
  if (cache != nullptr)
    {
      cache->offset = offset;
      cache->index = k == 0 ? 0 : k - 1;
      cache->function = *function_name;
      cache->line_base = line_base;
    }
  return true;
}

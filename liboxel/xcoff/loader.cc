// The ".loader" section of XCOFF executables and shared objects: the table
// the system loader reads to bind a module at run time. It holds a header,
// the loader symbols (what the module imports and exports), the loader
// relocations (the words patched when the module is loaded), the import
// file table and a string table of two-byte length-prefixed names. This
// file converts its records between the file and host forms, names loader
// and ordinary output symbols, and presents a shared object's loader
// tables as its dynamic symbols and relocations. The tables come from the
// file, so every count, offset and name offset is checked against the
// section before anything is read through it.
#include "xcoff.h"

#include <cstdlib>
#include <cstring>

using namespace xcoff;

namespace
{
// Reads a big-endian field of 2 or 4 bytes; any other width is taken as 8, so a wrong width reads
// too far instead of failing.
uint64_t
be (const oxel_byte *p, unsigned width)
{
  switch (width)
    {
    case 2:
      return oxel_load_be16 (p);
    case 4:
      return oxel_load_be32 (p);
    default:
      return oxel_load_be64 (p);
    }
}

void
put (oxel_byte *p, unsigned width, uint64_t value)
{
  switch (width)
    {
    case 2:
      oxel_store_be16 (value, p);
      break;
    case 4:
      oxel_store_be32 (value, p);
      break;
    default:
      oxel_store_be64 (value, p);
      break;
    }
}

// Field offsets of the two layouts.
template <bool W64> struct loader_fields;

// The first five header words lie at the same offsets in both layouts, so the converters use plain
// numbers for them and only the fields that move are named here. A 32-bit symbol is 8 bytes of
// name, 4 of value and 12 of fields that both layouts share, 24 in all.
template <> struct loader_fields<false>
{
  static constexpr unsigned header_size = 32, symbol_size = 24, reloc_size = 12;
  // Header: version, symbols, relocations, import length, import count,
  // import offset, string length, string offset.
  static constexpr unsigned h_impoff = 20, h_impoff_w = 4, h_stlen = 24, h_stoff = 28, h_stoff_w = 4;
  // Symbol.
  static constexpr unsigned s_value = 8, s_value_w = 4, s_scnum = 12, s_smtype = 14, s_smclas = 15, s_ifile = 16,
                            s_parm = 20;
  // Relocation.
  static constexpr unsigned r_vaddr_w = 4, r_symndx = 4, r_rtype = 8, r_rsecnm = 10;
};

// The symbol stays at 24 bytes although the value grows to 8, because the name shrinks to a 4-byte
// string table offset. In the relocation the symbol index moves behind the type and section
// number, giving 8 + 2 + 2 + 4 = 16 bytes.
template <> struct loader_fields<true>
{
  static constexpr unsigned header_size = 56, symbol_size = 24, reloc_size = 16;
  static constexpr unsigned h_impoff = 24, h_impoff_w = 8, h_stlen = 20, h_stoff = 32, h_stoff_w = 8;
  static constexpr unsigned h_symoff = 40, h_rldoff = 48;
  static constexpr unsigned s_value = 0, s_value_w = 8, s_name_offset = 8, s_scnum = 12, s_smtype = 14,
                            s_smclas = 15, s_ifile = 16, s_parm = 20;
  static constexpr unsigned r_vaddr_w = 8, r_rtype = 8, r_rsecnm = 10, r_symndx = 12;
};

// Does no bounds check: the caller must have header_size bytes at hand, which open_loader verifies
// first. In the 32-bit layout l_symoff and l_rldoff stay zero, so table positions must come from
// symtab_position and reltab_position.
template <bool W64>
void
header_in (oxel *, const void *raw, internal_loader_header *h)
{
  using F = loader_fields<W64>;
  auto *p = static_cast<const oxel_byte *> (raw);
  *h = {};
  h->l_version = be (p + 0, 4);
  h->l_nsyms = be (p + 4, 4);
  h->l_nreloc = be (p + 8, 4);
  h->l_istlen = be (p + 12, 4);
  h->l_nimpid = be (p + 16, 4);
  h->l_impoff = be (p + F::h_impoff, F::h_impoff_w);
  h->l_stlen = be (p + F::h_stlen, 4);
  h->l_stoff = be (p + F::h_stoff, F::h_stoff_w);
  if constexpr (W64)
    {
      h->l_symoff = be (p + F::h_symoff, 8);
      h->l_rldoff = be (p + F::h_rldoff, 8);
    }
}

template <bool W64>
void
header_out (oxel *, const internal_loader_header *h, void *raw)
{
  using F = loader_fields<W64>;
  auto *p = static_cast<oxel_byte *> (raw);
  put (p + 0, 4, h->l_version);
  put (p + 4, 4, h->l_nsyms);
  put (p + 8, 4, h->l_nreloc);
  put (p + 12, 4, h->l_istlen);
  put (p + 16, 4, h->l_nimpid);
  put (p + F::h_impoff, F::h_impoff_w, h->l_impoff);
  put (p + F::h_stlen, 4, h->l_stlen);
  put (p + F::h_stoff, F::h_stoff_w, h->l_stoff);
  if constexpr (W64)
    {
      put (p + F::h_symoff, 8, h->l_symoff);
      put (p + F::h_rldoff, 8, h->l_rldoff);
    }
}

// The 64-bit form takes its name from the string table. In the 32-bit form a nonzero first word
// means an inline name of up to 8 bytes, which has no NUL when all 8 are used; a zero first word
// means that an offset follows.
template <bool W64>
void
symbol_in (oxel *, const void *raw, internal_loader_symbol *s)
{
  using F = loader_fields<W64>;
  auto *p = static_cast<const oxel_byte *> (raw);
  *s = {};
  if constexpr (W64)
    {
      s->l_n.l_strtab.l_zeroes = 0;
      s->l_n.l_strtab.l_offset = be (p + F::s_name_offset, 4);
    }
  else if (be (p, 4) != 0)
    memcpy (s->l_n.l_name, p, 8);
  else
    {
      s->l_n.l_strtab.l_zeroes = 0;
      s->l_n.l_strtab.l_offset = be (p + 4, 4);
    }
  s->l_value = be (p + F::s_value, F::s_value_w);
  // The cast keeps the sign: a stored 0xffff becomes section number -1, not 65535.
  s->l_scnum = (int16_t) be (p + F::s_scnum, 2);
  s->l_smtype = p[F::s_smtype];
  s->l_smclas = p[F::s_smclas];
  s->l_ifile = be (p + F::s_ifile, 4);
  s->l_parm = be (p + F::s_parm, 4);
}

// The inverse of symbol_in. In the 32-bit form l_zeroes decides which name form is written, so the
// name must have been placed before this is called.
template <bool W64>
void
symbol_out (oxel *, const internal_loader_symbol *s, void *raw)
{
  using F = loader_fields<W64>;
  auto *p = static_cast<oxel_byte *> (raw);
  if constexpr (W64)
    put (p + F::s_name_offset, 4, s->l_n.l_strtab.l_offset);
  else if (s->l_n.l_strtab.l_zeroes != 0)
    memcpy (p, s->l_n.l_name, 8);
  else
    {
      // The zero word is what tells a reader that the next word is an offset and not the start of
      // an inline name.
      put (p, 4, 0);
      put (p + 4, 4, s->l_n.l_strtab.l_offset);
    }
  put (p + F::s_value, F::s_value_w, s->l_value);
  put (p + F::s_scnum, 2, (uint16_t) s->l_scnum);
  p[F::s_smtype] = s->l_smtype;
  p[F::s_smclas] = s->l_smclas;
  put (p + F::s_ifile, 4, s->l_ifile);
  put (p + F::s_parm, 4, s->l_parm);
}

// The address width and the place of the symbol index depend on the layout, while the type and
// section number sit at 8 and 10 in both.
template <bool W64>
void
reloc_in (oxel *, const void *raw, internal_loader_reloc *r)
{
  using F = loader_fields<W64>;
  auto *p = static_cast<const oxel_byte *> (raw);
  r->l_vaddr = be (p, F::r_vaddr_w);
  r->l_symndx = (uint32_t) be (p + F::r_symndx, 4);
  r->l_rtype = (uint16_t) be (p + F::r_rtype, 2);
  r->l_rsecnm = (int16_t) be (p + F::r_rsecnm, 2);
}

template <bool W64>
void
reloc_out (oxel *, const internal_loader_reloc *r, void *raw)
{
  using F = loader_fields<W64>;
  auto *p = static_cast<oxel_byte *> (raw);
  put (p, F::r_vaddr_w, r->l_vaddr);
  put (p + F::r_symndx, 4, r->l_symndx);
  put (p + F::r_rtype, 2, r->l_rtype);
  put (p + F::r_rsecnm, 2, (uint16_t) r->l_rsecnm);
}

// The 64-bit header records where the symbols start; in the 32-bit layout they follow the 32-byte
// header directly.
template <bool W64>
uint64_t
symtab_position (oxel *, const internal_loader_header *h)
{
  return W64 ? h->l_symoff : loader_fields<false>::header_size;
}

// With 3 symbols a 32-bit relocation table starts at 32 + 3 * 24 = 104. These literals must stay
// equal to the header and symbol sizes in loader_fields<false>.
template <bool W64>
uint64_t
reltab_position (oxel *, const internal_loader_header *h)
{
  if constexpr (W64)
    return h->l_rldoff;
  // The relocations follow the symbols; a count from a damaged file
  // saturates instead of wrapping, and the bounds check refuses it.
  uint64_t symbols;
  // UINT64_MAX is past the end of the section even for an empty table, so table_fits refuses it
  // whatever the relocation count is.
  if (__builtin_mul_overflow (h->l_nsyms, uint64_t (24), &symbols) || symbols > UINT64_MAX - 32)
    return UINT64_MAX;
  return 32 + symbols;
}

// For the 32-bit layout 65534 still fits and 65535 does not; the 64-bit layout never reports an
// overflow here.
template <bool W64>
bool
count_overflows (oxel *, uint64_t count)
{
  // The 16-bit fields of a 32-bit section header hold 65534 at most;
  // 65535 says the counts moved to an overflow header.
  return !W64 && count >= 0xffff;
}

// Names an ordinary output symbol. In the 32-bit layout up to 8 bytes go into the symbol itself,
// marked by a nonzero n_zeroes; longer names, and all names in the 64-bit layout, go to the string
// table.
template <bool W64>
bool
place_symbol_name (oxel_link_info *info, oxel_strtab_hash *strings, internal_syment *sym, const char *name)
{
  size_t length = strlen (name);
  if (!W64 && length <= 8)
    {
      memset (sym->n_name, 0, sizeof sym->n_name);
      memcpy (sym->n_name, name, length);
      sym->n_zeroes = 1;
      return true;
    }
  bool share = info == nullptr || !info->traditional_format;
  oxel_size_type at = _oxel_strtab_hash_add (strings, name, share, false);
  if (at == (oxel_size_type) -1)
    return false;
  sym->n_zeroes = 0;
  // Offsets in a COFF string table count from its 4-byte length word, so the string added at 0 is
  // recorded as 4.
  sym->n_offset = uint32_t (at + 4);
  return true;
}

// Names a loader symbol, inline under the same rule as place_symbol_name or else appended to the
// strings in STATE. For a 9-byte name in an empty table the prefix holds 10, the symbol's offset
// is 2 and string_size becomes 12.
template <bool W64>
bool
place_loader_symbol_name (oxel *, xcoff_loader_state *state, internal_loader_symbol *sym, const char *name)
{
  size_t length = strlen (name);
  if (!W64 && length <= 8)
    {
      memset (sym->l_n.l_name, 0, sizeof sym->l_n.l_name);
      memcpy (sym->l_n.l_name, name, length);
      return true;
    }
  // The two-byte length field holds the length with its NUL.
  if (length >= loader_name_limit)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // The 3 extra bytes are the two-byte prefix and the NUL.
  uint64_t need = state->string_size + length + 3;
  if (need > state->string_capacity)
    {
      // Doubling keeps the number of reallocations low over many names. A capacity of 32 with 100
      // bytes needed goes to 64 and then to 128.
      uint64_t capacity = state->string_capacity == 0 ? 32 : state->string_capacity * 2;
      while (capacity < need)
        capacity *= 2;
      // The result is held apart until it is checked, so that on failure the state still owns the
      // old block. The block may move, which is why symbols record offsets and not pointers.
      auto *grown = static_cast<oxel_byte *> (realloc (state->strings, capacity));
      if (grown == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          state->failed = true;
          return false;
        }
      state->strings = grown;
      state->string_capacity = capacity;
    }
  oxel_byte *entry = state->strings + state->string_size;
  oxel_store_be16 (length + 1, entry);
  memcpy (entry + 2, name, length + 1);
  sym->l_n.l_strtab.l_zeroes = 0;
  // The offset points past the prefix, at the first character, which is where loader_symbol_name
  // starts reading.
  sym->l_n.l_strtab.l_offset = state->string_size + 2;
  state->string_size += length + 3;
  return true;
}

// The initializers are positional, so their order must follow the fields of xcoff_loader_layout.
// Code that works through the resulting table needs no test for the word size.
template <bool W64>
constexpr xcoff_loader_layout
layout ()
{
  using F = loader_fields<W64>;
  return {
    F::header_size,
    F::symbol_size,
    F::reloc_size,
    W64 ? 2u : 1u,
    W64 ? 24u : 12u,
    W64 ? 0u : 28u,
    W64 ? 88u : 64u,
    W64 ? "R_POS_64" : "R_POS",
    header_in<W64>,
    header_out<W64>,
    symbol_in<W64>,
    symbol_out<W64>,
    reloc_in<W64>,
    reloc_out<W64>,
    place_symbol_name<W64>,
    place_loader_symbol_name<W64>,
    count_overflows<W64>,
    count_overflows<W64>,
    symtab_position<W64>,
    reltab_position<W64>,
  };
}

// The csect section names by storage-mapping class, null for a class
// that makes none.
constexpr const char *class_sections32[] = {
  ".pr", ".ro", ".db", ".tc", ".ua", ".rw", ".gl", ".xo", ".sv", ".bs", ".ds", ".uc",
  ".ti", ".tb", nullptr, ".tc0", ".td", nullptr, ".sv3264", nullptr, ".tl", ".ul", ".te",
};
// Classes 8, 12 and 13 have a section in the 32-bit table only, and class 17 has one here only.
// The nulls keep the later names at the index of their class.
constexpr const char *class_sections64[] = {
  ".pr", ".ro", ".db", ".tc", ".ua", ".rw", ".gl", ".xo", nullptr, ".bs", ".ds", ".uc",
  nullptr, nullptr, nullptr, ".tc0", ".td", ".sv64", ".sv3264", nullptr, ".tl", ".ul", ".te",
};
// The range test in xcoff_csect_section_for_class uses 22 as the last index of either table, so
// the tables and that test must change together.
static_assert (sizeof class_sections32 / sizeof class_sections32[0] == 23);
static_assert (sizeof class_sections64 / sizeof class_sections64[0] == 23);

// ---------------------------------------------------------------------------
// A shared object's loader tables.

struct loader_view
{
  const xcoff_loader_layout *layout;
  // Borrowed from the section's cache, which lives in the file's arena; a view owns nothing and
  // can be dropped freely.
  const oxel_byte *contents;
  uint64_t size;
  internal_loader_header header;
  // Both positions are byte offsets from the start of the contents, and open_loader has checked
  // them together with their counts.
  uint64_t symbols_at;
  uint64_t relocs_at;
};

// Whether COUNT records of SIZE bytes from AT lie within LIMIT bytes.
bool
table_fits (uint64_t at, uint64_t count, uint64_t size, uint64_t limit)
{
  // Three 24-byte records from 32 end at 104, so a limit of 100 refuses them. Both steps are
  // checked for overflow, as a wrapped end could look small enough. An empty table must still
  // start within the limit.
  uint64_t bytes, end;
  return !__builtin_mul_overflow (count, size, &bytes) && !__builtin_add_overflow (at, bytes, &end) && end <= limit;
}

// The loader contents of FILE, read once, with the header checked against
// them: false with the error set (-1 for the caller).
bool
open_loader (oxel *file, loader_view *view)
{
  // Only a shared object has its loader tables presented as dynamic symbols, so other files are
  // refused before the section is looked up.
  if ((file->flags & DYNAMIC) == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  asection *section = oxel_lookup_section (file, ".loader");
  if (section == nullptr || (section->flags & CONTENTS) == 0 || section->size == 0)
    {
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return false;
    }
  // The cache record also holds other data about the section, such as its group name, so an
  // existing one is reused. A new one is zeroed, which makes loader_contents read as not loaded
  // yet.
  if (section->format_data == nullptr)
    section->format_data = oxel_arena_zalloc (file, sizeof (coff_section_cache));
  auto *cache = static_cast<coff_section_cache *> (section->format_data);
  if (cache == nullptr)
    return false;
  if (cache->loader_contents == nullptr)
    {
      // Kept in the file's arena, so that it goes with the file.
      ufile_ptr bound = oxel_file_size_bound (file);
      // A damaged section size must not drive a huge allocation. A bound of 0 gives no limit to
      // compare with, and the read itself then has to fail.
      if (bound != 0 && section->size > bound)
        {
          oxel_set_error (OXEL_ERROR_SHORT_FILE);
          return false;
        }
      auto *contents = static_cast<oxel_byte *> (oxel_arena_alloc (file, section->size));
      if (contents == nullptr)
        return false;
      if (!oxel_read_section_contents (file, section, contents, 0, section->size))
        {
          oxel_arena_release (file, contents);
          return false;
        }
      // Stored only after a complete read, so a failed attempt leaves no partial contents for the
      // next call to find.
      cache->loader_contents = contents;
    }

  const xcoff_loader_layout *layout = xcoff_backend (file)->loader;
  view->layout = layout;
  view->contents = cache->loader_contents;
  view->size = section->size;
  // header_in reads header_size bytes unchecked, so a shorter section has to be refused first.
  if (view->size < layout->header_size)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  layout->header_in (file, view->contents, &view->header);
  const internal_loader_header &h = view->header;
  view->symbols_at = layout->symtab_position (file, &h);
  view->relocs_at = layout->reltab_position (file, &h);
  // The readers below step through the records with no further checks and rely on this test. It
  // also bounds the counts by the section size before they are used to size allocations.
  if (!table_fits (view->symbols_at, h.l_nsyms, layout->symbol_size, view->size)
      || !table_fits (view->relocs_at, h.l_nreloc, layout->reloc_size, view->size)
      || !table_fits (h.l_stoff, h.l_stlen, 1, view->size))
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  return true;
}

// The name of loader symbol S: inline, or from the string table, where it
// must start inside the table and ends at its NUL or the table's end.
const char *
loader_symbol_name (oxel *file, const loader_view &view, const internal_loader_symbol &s)
{
  // The name is copied into the file's arena because neither source is sure to end in a NUL: an
  // inline name may fill all 8 bytes, and the last string may run to the end of the table.
  const char *start;
  size_t limit;
  if (s.l_n.l_strtab.l_zeroes != 0)
    {
      start = s.l_n.l_name;
      limit = 8;
    }
  else
    {
      uint64_t offset = s.l_n.l_strtab.l_offset;
      if (view.header.l_stlen == 0 || offset >= view.header.l_stlen)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return nullptr;
        }
      start = reinterpret_cast<const char *> (view.contents + view.header.l_stoff + offset);
      // Caps the scan at the end of the string table: with a table of 20 bytes and offset 18, at
      // most 2 bytes are looked at.
      limit = size_t (view.header.l_stlen - offset);
    }
  size_t length = strnlen (start, limit);
  auto *name = static_cast<char *> (oxel_arena_alloc (file, length + 1));
  if (name == nullptr)
    return nullptr;
  memcpy (name, start, length);
  name[length] = '\0';
  return name;
}
}

// The backend of a file points to its layout, and open_loader passes that on in the view.
constexpr xcoff_loader_layout xcoff_loader_layout32 = layout<false> ();
constexpr xcoff_loader_layout xcoff_loader_layout64 = layout<true> ();

// Maps the storage-mapping class of a csect to a section name and adds that section to the file. A
// class outside the table, or one with a null name, is reported with the symbol's name and
// refused.
asection *
xcoff_csect_section_for_class (oxel *file, const internal_auxent *aux, const char *symbol_name)
{
  unsigned smclas = aux->x_csect.x_smclas;
  const char *const *table = xcoff_backend (file)->is64 ? class_sections64 : class_sections32;
  if (smclas > 22 || table[smclas] == nullptr)
    {
      _oxel_report_error ("%pB: symbol `%s' has unrecognized smclas %d", file, symbol_name, int (smclas));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  return oxel_add_section (file, table[smclas]);
}

// The size in bytes of the array that xcoff_read_dynsym fills, with one slot more for the closing
// null: 3 symbols need 4 pointers. Returns -1 with the error set when the loader section cannot be
// used.
long
xcoff_dynsym_bound (oxel *file)
{
  loader_view view;
  if (!open_loader (file, &view))
    return -1;
  return long ((view.header.l_nsyms + 1) * sizeof (asymbol *));
}

long
xcoff_read_dynsym (oxel *file, asymbol **symbols)
{
  loader_view view;
  if (!open_loader (file, &view))
    return -1;
  uint64_t count = view.header.l_nsyms;
  // At least one record is requested, so that an empty table does not ask for zero bytes. The
  // records are full COFF symbols of which only the generic part is filled in; the rest stays
  // zero.
  auto *records = static_cast<coff_symbol_type *> (
    oxel_arena_zalloc (file, (count == 0 ? 1 : count) * sizeof (coff_symbol_type)));
  if (records == nullptr)
    return -1;
  for (uint64_t i = 0; i < count; i++)
    {
      internal_loader_symbol s;
      view.layout->symbol_in (file, view.contents + view.symbols_at + i * view.layout->symbol_size, &s);
      asymbol *symbol = &records[i].symbol;
      symbol->owner = file;
      symbol->name = loader_symbol_name (file, view, s);
      if (symbol->name == nullptr)
        return -1;
      // Class XMC_XO marks an absolute address, so the section number is not consulted for it.
      symbol->section = s.l_smclas == XMC_XO ? &oxel_abs_section : coff_section_of_index (file, s.l_scnum);
      // The loader symbol holds an address, while the generic symbol counts from its section:
      // 0x10000150 in a section at 0x10000000 becomes 0x150.
      symbol->value = s.l_value - symbol->section->vma;
      symbol->flags = 0;
      // Symbols that are not exported, imports among them, keep flags of 0; the weak bit matters
      // only together with the export bit.
      if ((s.l_smtype & L_EXPORT) != 0)
        symbol->flags = (s.l_smtype & L_WEAK) != 0 ? SYMBOL_WEAK : SYMBOL_GLOBAL;
      symbols[i] = symbol;
    }
  symbols[count] = nullptr;
  return long (count);
}

long
xcoff_dynreloc_bound (oxel *file)
{
  loader_view view;
  if (!open_loader (file, &view))
    return -1;
  return long ((view.header.l_nreloc + 1) * sizeof (arelent *));
}

// SYMBOLS must be the array filled by xcoff_read_dynsym, in its order, because an index is turned
// straight into a position in it. The entries point into that array, so it has to outlive them.
long
xcoff_read_dynrelocs (oxel *file, arelent **relocs, asymbol **symbols)
{
  loader_view view;
  if (!open_loader (file, &view))
    return -1;
  // One howto, looked up by the name in the layout, serves every entry.
  const reloc_howto_type *howto = file->vector->howto_by_name (file, view.layout->dynamic_reloc_name);
  uint64_t count = view.header.l_nreloc;
  auto *entries
    = static_cast<arelent *> (oxel_arena_zalloc (file, (count == 0 ? 1 : count) * sizeof (arelent)));
  if (entries == nullptr)
    return -1;
  // Indices 0-2 and the all-ones -1 and -2 name sections; from 3 on they
  // name loader symbols.
  static constexpr const char *section_names[] = {".tbss", ".tdata", ".text", ".data", ".bss"};
  for (uint64_t i = 0; i < count; i++)
    {
      internal_loader_reloc r;
      view.layout->reloc_in (file, view.contents + view.relocs_at + i * view.layout->reloc_size, &r);
      arelent *entry = &entries[i];
      // Read as signed, 0xfffffffe becomes -2 and picks element 0, ".tbss"; index 0 picks element
      // 2, ".text".
      int32_t index = int32_t (r.l_symndx);
      if (index >= -2 && index <= 2)
        {
          asection *section = oxel_lookup_section (file, section_names[index + 2]);
          // The entry will point at the section's own symbol slot, so both the section and its
          // symbol must exist.
          if (section == nullptr || section->symbol == nullptr)
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return -1;
            }
          entry->symbol_slot = &section->symbol;
        }
      else if (symbols != nullptr && r.l_symndx >= 3 && r.l_symndx - 3 < view.header.l_nsyms)
        entry->symbol_slot = &symbols[r.l_symndx - 3];
      else
        {
          // With 5 loader symbols the valid indices are 3 to 7. Any other index, or a call without
          // symbols, draws a warning and binds the entry to the absolute section, so one bad
          // record does not lose the whole table.
          _oxel_report_error ("%pB: warning: illegal symbol index %lu in relocs", file, (unsigned long) r.l_symndx);
          entry->symbol_slot = &oxel_abs_section.symbol;
        }
      entry->address = r.l_vaddr;
      entry->addend = 0;
      entry->howto = howto;
      relocs[i] = entry;
    }
  relocs[count] = nullptr;
  return long (count);
}

// Calls VISIT for each exported loader symbol in table order and stops at the first false. A false
// result may come from the visitor or from an error. The record passed is a local that lasts only
// for the call, while the name lives in the file's arena.
bool
xcoff_walk_loader_symbols (oxel *file, bool (*visit) (void *, const internal_loader_symbol &, const char *),
                           void *data)
{
  loader_view view;
  if (!open_loader (file, &view))
    return false;
  for (uint64_t i = 0; i < view.header.l_nsyms; i++)
    {
      internal_loader_symbol s;
      view.layout->symbol_in (file, view.contents + view.symbols_at + i * view.layout->symbol_size, &s);
      // Tested before the name is fetched, so skipped symbols take no arena space and a bad name
      // in one of them does not end the walk.
      if ((s.l_smtype & L_EXPORT) == 0)
        continue;
      const char *name = loader_symbol_name (file, view, s);
      if (name == nullptr || !visit (data, s, name))
        return false;
    }
  return true;
}

// Format vectors: the shared slot fillers, the default vector, lookup by
// name, by configuration triplet and through VELTRATARGET, and the generic
// operations that dispatch through a file's vector.
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>

#include "fnmatch.h"

namespace
{
// Indexed directly by oxel_flavour, so the order must follow the enum. The assertion below catches
// a missing or extra name, but not two swapped ones.
constexpr const char *flavour_names[] = {
  "unknown file format", "a.out", "COFF", "ECOFF", "XCOFF", "ELF", "Tekhex", "Srec", "Verilog",
  "Ihex", "SOM", "MSDOS", "Evax", "mmo", "MACH_O", "PEF", "PEF_XLIB", "SYM",
};
static_assert (sizeof flavour_names / sizeof flavour_names[0] == OXEL_FLAVOUR_COUNT);

struct triplet_alias
{
  const char *pattern;
  const char *vector;       // null: the vector of the next row that has one
};

// Rows are tried from the top and the first match wins, so narrow patterns must precede wide ones:
// "powerpc-*-elf64*" has to come before "powerpc-*-elf*", or 64-bit triplets would get the 32-bit
// vector. A null row borrows from below, so moving or inserting rows can change what the rows
// above it select. The last row must name a vector.
constexpr triplet_alias triplet_aliases[] = {
  {"powerpc-*-aix5.[01]", nullptr},
  {"rs6000-*-aix5.[01]", "aixcoff-rs6000"},
  {"powerpc-*-aix[5-9]*", nullptr},
  {"rs6000-*-aix[5-9]*", "aixcoff-rs6000"},
  {"powerpc64-*-aix5.[01]", "aix5coff64-rs6000"},
  {"powerpc64-*-aix[5-9]*", "aix5coff64-rs6000"},
  {"powerpc-*-aix*", nullptr},
  {"powerpc-*-beos*", nullptr},
  {"rs6000-*-*", "aixcoff-rs6000"},
  {"powerpc64-*-aix*", "aixcoff64-rs6000"},
  {"powerpc64-*-freebsd*", "elf64-powerpc-freebsd"},
  {"powerpc64-*-elf*", nullptr},
  {"powerpc-*-elf64*", nullptr},
  {"powerpc64-*-linux*", nullptr},
  {"powerpc64-*-*bsd*", "elf64-powerpc"},
  {"powerpc-*-*freebsd*", "elf32-powerpc-freebsd"},
  {"powerpc-*-*bsd*", nullptr},
  {"powerpc-*-elf*", nullptr},
  {"powerpc-*-sysv4*", nullptr},
  {"powerpc-*-eabi*", nullptr},
  {"powerpc-*-solaris2*", nullptr},
  {"powerpc-*-linux-*", nullptr},
  {"powerpc-*-rtems*", nullptr},
  {"powerpc-*-chorus*", "elf32-powerpc"},
  {"powerpc-*-haiku*", "elf32-powerpc"},
  {"powerpc-*-kaos*", "elf32-powerpc"},
  {"powerpc-*-nto*", "elf32-powerpc"},
  {"powerpcle-*-nto*", "elf32-powerpcle"},
  {"powerpcle-*-elf*", nullptr},
  {"powerpcle-*-sysv4*", nullptr},
  {"powerpcle-*-eabi*", nullptr},
  {"powerpcle-*-solaris2*", nullptr},
  {"powerpcle-*-linux-*", nullptr},
  {"powerpcle-*-vxworks*", "elf32-powerpcle"},
};
static_assert (sizeof triplet_aliases / sizeof triplet_aliases[0] == 34);

// Exact, case-sensitive match against the null-terminated vector list; sets no error, which is
// left to the caller.
const oxel_format_vector *
listed_by_name (const char *name)
{
  for (int i = 0; oxel_vector_list[i] != nullptr; i++)
    if (strcmp (oxel_vector_list[i]->name, name) == 0)
      return oxel_vector_list[i];
  return nullptr;
}

// Whether NEEDLE occurs in the machine name so that it ends it and starts
// it or follows a ':'.
bool
names_machine (const char *machine, const char *needle, size_t length)
{
  size_t total = strlen (machine);
  // The length check also keeps the pointer computed next from landing before the start of the
  // machine name.
  if (length == 0 || length > total)
    return false;
  const char *at = machine + total - length;
  // LENGTH limits the comparison because the needle may be the front of a longer string. With
  // "powerpc", both "powerpc" and "x:powerpc" match, but "xpowerpc" does not. Testing for the
  // start first keeps at[-1] inside the string.
  return strncmp (at, needle, length) == 0 && (at == machine || at[-1] == ':');
}
}

// Process-wide default, replaced by oxel_choose_default_target and used whenever no explicit
// target is given.
const oxel_format_vector *oxel_default_vector_ptr = &oxel_elf64_powerpc_freebsd_vec;

// ---------------------------------------------------------------------------
// Shared slot fillers.

bool
_oxel_stub_false (oxel *)
{
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return false;
}

// The address of _oxel_stub_false in the object write slot serves as the mark of a vector that is
// not built. A built vector must therefore not use that filler there, even if it cannot write; the
// plugin vector is the one exception.
bool
oxel_vector_is_built (const oxel_format_vector *vector)
{
  return vector->write[OXEL_KIND_OBJECT] != _oxel_stub_false || vector == &oxel_plugin_vec;
}

int
_oxel_stub_zero_bad_operation (oxel *)
{
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return 0;
}

bool
_oxel_stub_true (oxel *)
{
  return true;
}

// Unlike _oxel_stub_false, this leaves the current error untouched, so a false answer is not
// reported as a bad operation.
bool
_oxel_stub_zero (oxel *)
{
  return false;
}

long
_oxel_stub_minus_one (oxel *)
{
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return -1;
}

// Sets a format mismatch rather than a bad operation, with a null cleanup as the failure result.
oxel_cleanup
_oxel_stub_wrong_format (oxel *)
{
  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
  return nullptr;
}

long
_oxel_stub_reloc_bound (oxel *, asection *)
{
  // Even with no relocations the caller needs room for one pointer, because _oxel_stub_no_relocs
  // stores a terminating null.
  return sizeof (arelent *);
}

long
_oxel_stub_no_relocs (oxel *, asection *, arelent **relocs, asymbol **)
{
  relocs[0] = nullptr;
  return 0;
}

bool
_oxel_generic_release_on_close (oxel *)
{
  return true;
}

// ---------------------------------------------------------------------------
// Lookup.

const oxel_format_vector *
_oxel_find_target (const char *name)
{
  if (const oxel_format_vector *v = listed_by_name (name))
    return v;
  constexpr size_t rows = sizeof triplet_aliases / sizeof triplet_aliases[0];
  for (size_t i = 0; i < rows; i++)
    if (fnmatch (triplet_aliases[i].pattern, name, 0) == 0)
      {
        // Starts at the matching row itself and runs down to the first row with a vector. For
        // "powerpc64-unknown-linux-gnu" the matching row is null, and the next one supplies
        // "elf64-powerpc".
        for (size_t j = i; j < rows; j++)
          if (triplet_aliases[j].vector != nullptr)
            return listed_by_name (triplet_aliases[j].vector);
        break;
      }
  oxel_set_error (OXEL_ERROR_UNKNOWN_TARGET);
  return nullptr;
}

// An explicit name beats VELTRATARGET, which beats the built-in default. The word "default", from
// either source, selects the default vector. A given file is updated along with the answer.
const oxel_format_vector *
oxel_resolve_target_name (const char *name, oxel *file)
{
  if (name == nullptr)
    name = getenv ("VELTRATARGET");
  if (name != nullptr && strcmp (name, "default") != 0)
    {
      if (file == nullptr)
        return _oxel_find_target (name);
      // Cleared before the lookup, so a failed lookup still records that a particular target was
      // asked for, while the file's vector stays as it was.
      file->default_target_used = 0;
      const oxel_format_vector *v = _oxel_find_target (name);
      if (v != nullptr)
        file->vector = v;
      return v;
    }
  if (file != nullptr)
    {
      file->vector = oxel_default_vector_ptr;
      file->default_target_used = 1;
    }
  return oxel_default_vector_ptr;
}

// The new default takes effect only after a successful lookup; a failure leaves the old one in
// place. Files already resolved keep the vector they have.
bool
oxel_choose_default_target (const char *name)
{
  if (strcmp (name, oxel_default_vector_ptr->name) == 0)
    return true;
  const oxel_format_vector *v = _oxel_find_target (name);
  if (v == nullptr)
    return false;
  oxel_default_vector_ptr = v;
  return true;
}

const oxel_format_vector *
oxel_default_vector ()
{
  return oxel_default_vector_ptr;
}

// The outputs are reset before the lookup, so on failure the caller sees little-endian, prefix -1
// and no machine name. Passing a file also sets its vector, through oxel_resolve_target_name. A
// null machine_name skips the machine search.
const oxel_format_vector *
oxel_target_info (const char *name, oxel *file, bool *big_endian, int *symbol_prefix, const char **machine_name)
{
  *big_endian = false;
  *symbol_prefix = -1;
  if (machine_name != nullptr)
    *machine_name = nullptr;
  const oxel_format_vector *v = oxel_resolve_target_name (name, file);
  if (v == nullptr)
    return nullptr;
  *big_endian = v->data_byte_order == OXEL_ENDIAN_BIG;
  *symbol_prefix = v->symbol_prefix;
  if (machine_name == nullptr)
    return v;

  const char **machines = oxel_list_machine_names ();
  // Failing to get the machine list is not fatal: the vector is still returned, with the machine
  // name left null.
  if (machines == nullptr)
    return v;
  // Drops the leading format word, so "elf64-powerpc-freebsd" leaves "powerpc-freebsd"; a name
  // without '-' is used whole.
  const char *part = strchr (v->name, '-');
  part = part != nullptr ? part + 1 : v->name;
  size_t length = strlen (part);
  // Each round tries the current part against all machine names, then cuts it at its last '-'.
  // "powerpc-freebsd" is tried first, then "powerpc". The part gets shorter every time, so the
  // loop ends with a match or when no dash is left.
  while (*machine_name == nullptr)
    {
      for (int i = 0; machines[i] != nullptr; i++)
        if (names_machine (machines[i], part, length))
          {
            *machine_name = machines[i];
            break;
          }
      if (*machine_name != nullptr)
        break;
      // Shorten the part at its last '-' and try again.
      const char *dash = nullptr;
      for (const char *p = part; p < part + length; p++)
        if (*p == '-')
          dash = p;
      if (dash == nullptr)
        break;
      // Only the length changes, as the text belongs to the vector's name and must not be written
      // to.
      length = dash - part;
    }
  // Only the array is released. The machine name handed out is one of its strings, so those must
  // outlive the array.
  free (machines);
  return v;
}

// The caller frees the returned array but not the strings, which are the vectors' own names. The
// result ends with a null pointer.
const char **
oxel_list_target_names ()
{
  // The size relies on oxel_vector_list holding no more than OXEL_VECTOR_COUNT vectors before its
  // null; the extra slot is for the terminator.
  auto **names = static_cast<const char **> (oxel_heap_alloc ((OXEL_VECTOR_COUNT + 1) * sizeof (char *)));
  if (names == nullptr)
    return nullptr;
  int i = 0;
  for (; oxel_vector_list[i] != nullptr; i++)
    names[i] = oxel_vector_list[i]->name;
  names[i] = nullptr;
  return names;
}

// Returns the first vector in list order for which the predicate gives nonzero, or null. DATA is
// passed through untouched.
const oxel_format_vector *
oxel_search_targets (int (*predicate) (const oxel_format_vector *, void *), void *data)
{
  for (int i = 0; oxel_vector_list[i] != nullptr; i++)
    if (predicate (oxel_vector_list[i], data))
      return oxel_vector_list[i];
  return nullptr;
}

const char *
oxel_flavour_name (oxel_flavour flavour)
{
  // The cast turns a negative value into a large one, so a single comparison covers both ends of
  // the table.
  if ((unsigned) flavour >= OXEL_FLAVOUR_COUNT)
    OXEL_ABORT ();
  return flavour_names[flavour];
}

bool
oxel_write_be32_to_file (oxel *file, uint32_t value)
{
  oxel_byte bytes[4];
  oxel_store_be32 (value, bytes);
  // A short write counts as failure, though some of the four bytes may already have gone out.
  return oxel_file_write (bytes, 4, file) == 4;
}

bool
oxel_is_plugin_target (const oxel_format_vector *vector)
{
  return vector == &oxel_plugin_vec;
}

// ---------------------------------------------------------------------------
// The operations the programs call; each is the file's vector slot.

long oxel_symtab_bound (oxel *f) { return f->vector->symtab_bound (f); }
// The array must have at least the number of bytes oxel_symtab_bound reported, as
// _oxel_read_compact_symbols arranges; a negative bound means failure, not a size.
long oxel_read_symtab (oxel *f, asymbol **s) { return f->vector->read_symtab (f, s); }
long oxel_dynsym_bound (oxel *f) { return f->vector->dynsym_bound (f); }
long oxel_read_dynsym (oxel *f, asymbol **s) { return f->vector->read_dynsym (f, s); }

long
oxel_make_synthetic_symbols (oxel *f, long count, asymbol **symbols, long dynamic_count, asymbol **dynamic_symbols,
                             asymbol **result)
{
  return f->vector->make_synthetic_symbols (f, count, symbols, dynamic_count, dynamic_symbols, result);
}

long
oxel_reloc_bound (oxel *f, asection *s)
{
  // Relocations belong to object files, so other kinds are turned away before their vector's slot
  // is reached. oxel_read_relocs makes the same check, since it can be called on its own.
  if (f->format != OXEL_KIND_OBJECT)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  return f->vector->reloc_bound (f, s);
}

long
oxel_read_relocs (oxel *f, asection *s, arelent **relocs, asymbol **symbols)
{
  if (f->format != OXEL_KIND_OBJECT)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  return f->vector->read_relocs (f, s, relocs, symbols);
}

void
oxel_replace_relocs (oxel *f, asection *s, arelent **relocs, unsigned int count)
{
  f->vector->replace_relocs (f, s, relocs, count);
}

long oxel_dynreloc_bound (oxel *f) { return f->vector->dynreloc_bound (f); }

long
oxel_read_dynrelocs (oxel *f, arelent **relocs, asymbol **symbols)
{
  return f->vector->read_dynrelocs (f, relocs, symbols);
}

const reloc_howto_type *
oxel_find_howto_by_code (oxel *f, oxel_reloc_code_real_type code)
{
  return f->vector->howto_by_code (f, code);
}

const reloc_howto_type *
oxel_find_howto_by_name (oxel *f, const char *name)
{
  return f->vector->howto_by_name (f, name);
}

bool
oxel_find_source_line (oxel *f, asection *section, asymbol **symbols, oxel_vma offset, const char **file_name,
                       const char **function_name, unsigned int *line, unsigned int *discriminator)
{
  // Lets callers pass null for the discriminator while the slot still gets a valid place to write.
  // Note that the slot takes the symbols before the section, the reverse of this function's own
  // order.
  unsigned int ignored;
  return f->vector->source_position (f, symbols, section, offset, file_name, function_name, line,
                                     discriminator != nullptr ? discriminator : &ignored);
}

bool
oxel_find_inliner (oxel *f, const char **file_name, const char **function_name, unsigned int *line)
{
  return f->vector->inline_caller (f, file_name, function_name, line);
}

bool
oxel_find_symbol_line (oxel *f, asymbol **symbols, asymbol *symbol, const char **file_name, unsigned int *line)
{
  return f->vector->symbol_line (f, symbols, symbol, file_name, line);
}

oxel_line_entry *oxel_get_lineno (oxel *f, asymbol *s) { return f->vector->get_lineno (f, s); }

void
oxel_get_symbol_info (oxel *f, asymbol *s, oxel_symbol_info *info)
{
  // The ELF fields are cleared first, so a slot that fills in only the common fields does not
  // leave stale values for the caller to read.
  info->has_elf_fields = false;
  info->elf_type = 0;
  info->elf_other = 0;
  info->elf_size = 0;
  f->vector->symbol_summary (f, s, info);
}

void
oxel_print_symbol (oxel *f, void *stream, asymbol *s, int how)
{
  f->vector->print_one_symbol (f, stream, s, how);
}

const char *
oxel_symbol_version_text (oxel *f, asymbol *s, bool base_only, bool *hidden)
{
  return f->vector->symbol_version_text (f, s, base_only, hidden);
}

bool oxel_is_special_symbol (oxel *f, asymbol *s) { return f->vector->is_special_symbol (f, s); }
bool oxel_print_private_header (oxel *f, void *stream) { return f->vector->print_file_private (f, stream); }

bool
oxel_set_machine (oxel *f, uint32_t architecture, uint64_t machine)
{
  return f->vector->set_machine (f, architecture, machine);
}

// The copy operations go through the input's vector, even if the output has a different one, so
// each slot must cope with an output of another format.
bool oxel_copy_private_header_data (oxel *in, oxel *out) { return in->vector->copy_header_private (in, out); }
bool oxel_copy_private_file_data (oxel *in, oxel *out) { return in->vector->copy_file_private (in, out); }

bool
oxel_copy_private_section_data (oxel *in, asection *isec, oxel *out, asection *osec)
{
  return in->vector->copy_section_private (in, isec, out, osec);
}

bool
oxel_init_private_section_data (oxel *in, asection *isec, oxel *out, asection *osec, oxel_link_info *link)
{
  return in->vector->init_section_private (in, isec, out, osec, link);
}

bool
oxel_copy_private_symbol_data (oxel *in, asymbol *isym, oxel *out, asymbol *osym)
{
  return in->vector->copy_symbol_private (in, isym, out, osym);
}

bool oxel_store_private_flags (oxel *f, flagword flags) { return f->vector->store_private_flags (f, flags); }
int oxel_headers_size (oxel *f, oxel_link_info *info) { return f->vector->headers_size (f, info); }
// Linking uses the output's vector, whereas oxel_link_enter_symbols goes through the vector of the
// file whose symbols are entered.
bool oxel_final_link (oxel *out, oxel_link_info *info) { return out->vector->final_link (out, info); }
bool oxel_link_enter_symbols (oxel *f, oxel_link_info *info) { return f->vector->enter_link_symbols (f, info); }

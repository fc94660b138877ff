// The raw symbol-table entries behind a library symbol of a COFF-family
// file, copied out for the readers of the debugging information that such
// symbol tables carry. The index fields of the cached table already hold
// indexes (never host addresses), so a copy needs no conversion, and their
// marks stay for the writer, which maps them to output positions.
#include "xcoff.h"

#include <cstdint>

namespace
{
bool
is_coff_object (const oxel *file)
{
  return file != nullptr && file->vector != nullptr
         && (file->vector->flavour == OXEL_FLAVOUR_COFF || file->vector->flavour == OXEL_FLAVOUR_XCOFF)
         && file->format == OXEL_KIND_OBJECT && file->format_data != nullptr;
}

// The symbol's native entry when FILE is a COFF-family object with its
// private data and SYMBOL a symbol of one made from a raw entry.
combined_entry_type *
native_symbol_entry (oxel *file, asymbol *symbol)
{
  if (!is_coff_object (file))
    return nullptr;
  coff_symbol_type *coff = coff_native_symbol (symbol);
  if (coff == nullptr || (coff->native->flags & COMBINED_IS_SYM) == 0)
    return nullptr;
  return coff->native;
}
}  // namespace

bool
oxel_coff_get_syment (oxel *file, asymbol *symbol, internal_syment *entry)
{
  combined_entry_type *native = native_symbol_entry (file, symbol);
  if (native == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  *entry = native->u.syment;
  return true;
}

bool
oxel_coff_get_auxent (oxel *file, asymbol *symbol, int n, internal_auxent *entry)
{
  combined_entry_type *native = native_symbol_entry (file, symbol);
  if (native == nullptr || n < 0 || unsigned (n) >= native->u.syment.n_numaux)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The auxiliary entries follow their symbol in the owner's raw table; a
  // native entry outside that table, or a count that runs past its end,
  // has no entry to give.
  const xcoff_file_data *data = xcoff_data (symbol->owner);
  auto first = reinterpret_cast<uintptr_t> (data->raw_syments);
  auto at = reinterpret_cast<uintptr_t> (native);
  if (data->raw_syments == nullptr || at < first || (at - first) % sizeof (combined_entry_type) != 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  uint64_t index = (at - first) / sizeof (combined_entry_type);
  if (index >= data->raw_syment_count || data->raw_syment_count - index - 1 <= uint64_t (n))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const combined_entry_type *aux = native + 1 + n;
  OXEL_ASSERT ((aux->flags & COMBINED_IS_SYM) == 0);
  *entry = aux->u.auxent;
  return true;
}

bool
oxel_coff_get_type_codes (oxel *file, oxel_coff_type_codes *codes)
{
  if (!is_coff_object (file))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  const xcoff_file_data *data = xcoff_data (file);
  *codes = {data->base_type_mask, data->base_type_shift, data->derived_type_mask, data->derived_type_shift};
  return true;
}

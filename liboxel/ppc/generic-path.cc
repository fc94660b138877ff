// What both PowerPC back ends need on the generic relocation path (a
// relocatable link, a copy, the debugging sections of a dump): the output
// address of a section, symbol and field, the addpcis scatter of the
// REL16DX_HA types, the special function of the types only the ELF linker
// can compute, and the lookup of a row by name.
#include "ppc/ppc-elf.h"

#include <strings.h>

oxel_vma
ppc_symbol_address (const asymbol *symbol)
{
  const asection *section = symbol->section;
  oxel_vma value = section != nullptr && (section->flags & IS_COMMON) != 0 ? 0 : symbol->value;
  return value + ppc_output_address_of (section);
}

oxel_vma
ppc_place_of (const arelent *entry, const asection *section)
{
  return ppc_output_address_of (section) + entry->address;
}

oxel_byte *
ppc_field_in_section (oxel *file, const arelent *entry, void *data, asection *section)
{
  oxel_size_type offset;
  if (__builtin_mul_overflow (entry->address, (oxel_vma) oxel_octets_per_unit (file, section), &offset)
      || !oxel_reloc_fits_in_section (entry->howto, file, section, offset))
    return nullptr;
  return static_cast<oxel_byte *> (data) + offset;
}

oxel_reloc_status_type
ppc_scatter_dx_ha (oxel *file, const arelent *entry, const asymbol *symbol, void *data, asection *section)
{
  oxel_byte *field = ppc_field_in_section (file, entry, data, section);
  if (field == nullptr)
    return RELOC_OUT_OF_RANGE;
  oxel_vma value = ppc_symbol_address (symbol) + entry->addend - ppc_place_of (entry, section);
  int64_t d = (int64_t) value >> 16;
  file->vector->data_put32 (ppc_scatter_addpcis (file->vector->data_get32 (field), d), field);
  return ppc_addpcis_overflows (d) ? RELOC_OVERFLOW : RELOC_OK;
}

oxel_reloc_status_type
ppc_elf_refuse_reloc (oxel *file, arelent *entry, asymbol *symbol, void *data, asection *section, oxel *output,
                      char **message)
{
  if (output != nullptr)
    return oxel_elf_default_reloc_special (file, entry, symbol, data, section, output, message);
  if (message != nullptr)
    *message = oxel_format_error_text ("generic linker can't handle %s", entry->howto->howto_name);
  return RELOC_DANGEROUS;
}

const reloc_howto_type *
ppc_howto_by_name (std::span<const reloc_howto_type> rows, const char *name)
{
  for (const reloc_howto_type &r : rows)
    if (r.howto_name != nullptr && strcasecmp (r.howto_name, name) == 0)
      return &r;
  return nullptr;
}

// Generic relocation: reading and writing relocated fields, the overflow
// rules, applying a relocation while linking from canonical entries, while
// assembling and from a format's own final-link loop, the generic relocated
// section contents, and the default relocation slots of the vectors.
#include "core/reloc-field.h"

#include <cstdlib>
#include <cstring>

namespace
{
using oxel_reloc_field::low_bits;
using oxel_reloc_field::shift_left;
using oxel_reloc_field::shift_right;

// Octet offset of an address in SECTION, or false when it cannot be
// represented.
bool
octet_offset (const oxel *file, const asection *section, oxel_vma address, oxel_size_type *offset)
{
  // The builtin returns true on overflow, hence the negation. It stores the wrapped product even
  // then, so OFFSET must not be used after false. With two octets per unit, address 0x10 becomes
  // offset 0x20.
  return !__builtin_mul_overflow (address, (oxel_vma) oxel_octets_per_unit (file, section), offset);
}

oxel_vma
output_vma (const asection *section)
{
  return section->output_section != nullptr ? section->output_section->vma : 0;
}

bool
in_common_section (const asymbol *symbol)
{
  return symbol->section != nullptr && (symbol->section->flags & IS_COMMON) != 0;
}

// The base of a symbol's section, in octets for a section that counts in
// octets.
oxel_vma
octets_scaled (const oxel *file, const asection *symbol_section, oxel_vma base)
{
  if (file->vector->octets_flag && (symbol_section->flags & OCTETS) != 0)
    base *= oxel_octets_per_unit (file, nullptr);
  return base;
}

// The field update every generic path shares: the value is shifted into
// place, negated when asked, and added to the addend bits already there.
void
merge_into_field (const reloc_howto_type *howto, oxel *file, oxel_vma value, oxel_byte *location)
{
  // With right_shift 2, bit_position 8 and both masks 0x00ffff00, value 0x40 becomes 0x10 and then
  // 0x1000. Added to a word 0xaa000200 it gives 0xaa001200: the 0x200 already in the field takes
  // part in the sum, and the bits outside the mask stay.
  value = shift_left (shift_right (value, howto->right_shift), howto->bit_position);
  if (howto->negate)
    value = -value;
  uint64_t x = read_reloc (file, location, howto);
  uint64_t mask = howto->destination_mask;
  // Masking the sum again cuts off a carry or the high ones of a negative value, which would
  // otherwise spill into neighbouring bits of the word.
  x = (x & ~mask) | (((x & howto->source_mask) + value) & mask);
  write_reloc (file, x, location, howto);
}

unsigned int
address_bits (const oxel *file)
{
  return (unsigned int) oxel_address_bits_of (file);
}

// A field read and written through FILE's vector.
struct vector_field
{
  oxel *file;
  uint64_t read (const oxel_byte *location, const reloc_howto_type *howto) const
  {
    return read_reloc (file, location, howto);
  }
  void write (uint64_t value, oxel_byte *location, const reloc_howto_type *howto) const
  {
    write_reloc (file, value, location, howto);
  }
  unsigned int address_bits () const { return ::address_bits (file); }
};
}

// Inert type: with field size 0, read_reloc gives 0 and write_reloc stores nothing.
// _oxel_generic_relocated_contents puts it on entries whose target was discarded.
const reloc_howto_type oxel_none_howto = {
  .howto_type = 0,
  .field_size = 0,
  .field_bits = 0,
  .right_shift = 0,
  .bit_position = 0,
  .overflow_rule = OVERFLOW_NONE,
  .negate = 0,
  .pc_relative = 0,
  .partial_in_place = 0,
  .pc_offset_included = 0,
  .writes_addend = 0,
  .source_mask = 0,
  .destination_mask = 0,
  .special_handler = nullptr,
  .howto_name = "unused",
};

// Fetches the field in the file's data byte order. It has no section to check against, so the
// caller must know that the whole field lies in the contents. Three-byte fields go by
// data_byte_order through separate loaders, and a size not listed aborts.
uint64_t
read_reloc (oxel *file, const oxel_byte *location, const reloc_howto_type *howto)
{
  switch (howto->field_size)
    {
    case 0:
      return 0;
    case 1:
      return *location;
    case 2:
      return file->vector->data_get16 (location);
    case 3:
      return file->vector->data_byte_order == OXEL_ENDIAN_BIG ? oxel_load_be24 (location)
                                                               : oxel_load_le24 (location);
    case 4:
      return file->vector->data_get32 (location);
    case 8:
      return file->vector->data_get64 (location);
    default:
      OXEL_ABORT ();
    }
}

void
write_reloc (oxel *file, uint64_t value, oxel_byte *location, const reloc_howto_type *howto)
{
  switch (howto->field_size)
    {
    case 0:
      return;
    case 1:
      *location = static_cast<oxel_byte> (value);
      return;
    case 2:
      file->vector->data_put16 (value, location);
      return;
    case 3:
      if (file->vector->data_byte_order == OXEL_ENDIAN_BIG)
        oxel_store_be24 (value, location);
      else
        oxel_store_le24 (value, location);
      return;
    case 4:
      file->vector->data_put32 (value, location);
      return;
    case 8:
      file->vector->data_put64 (value, location);
      return;
    default:
      OXEL_ABORT ();
    }
}

// Tests a value alone, without addend bits from the field; oxel_reloc_field::relocate includes
// them. For addresses wider than the field, signed accepts -2^(n-1) to 2^(n-1)-1, unsigned 0 to
// 2^n-1, and bitfield -2^n to 2^n-1, counted after the right shift. For 16 bits, 0x8000 overflows
// as signed but passes as the other two.
oxel_reloc_status_type
oxel_check_overflow (complain_overflow rule, unsigned int field_bits, unsigned int right_shift,
                     unsigned int address_bits, oxel_vma value)
{
  if (field_bits == 0)
    return RELOC_OK;

  uint64_t field_mask = low_bits (field_bits);
  // Bits above the address size are ignored, so a 32-bit address that was sign-extended or wrapped
  // in 64-bit arithmetic is judged as 32 bits. The field's own bits are added to the mask for a
  // field that reaches higher than an address.
  uint64_t address_mask = (address_bits != 0 ? low_bits (address_bits) : 0) | shift_left (field_mask, right_shift);
  uint64_t a = shift_right (value & address_mask, right_shift);
  uint64_t sign_mask;
  switch (rule)
    {
    case OVERFLOW_NONE:
      return RELOC_OK;
    case OVERFLOW_UNSIGNED:
      return (a & ~field_mask) != 0 ? RELOC_OVERFLOW : RELOC_OK;
    case OVERFLOW_BITFIELD:
      sign_mask = ~field_mask;
      break;
    case OVERFLOW_SIGNED:
      sign_mask = ~(field_mask >> 1);
      break;
    default:
      OXEL_ABORT ();
    }
  uint64_t sign = a & sign_mask;
  // Bits above the field must be zero, or all ones up to the address size. For a signed 24-bit
  // field, shift 2 and 32-bit addresses, -4 gives a = 0x3fffffff; its sign part 0x3f800000 equals
  // that of the shifted mask, so it fits.
  if (sign != 0 && sign != (shift_right (address_mask, right_shift) & sign_mask))
    return RELOC_OVERFLOW;
  return RELOC_OK;
}

bool
oxel_reloc_fits_in_section (const reloc_howto_type *howto, const oxel *file, const asection *section,
                            oxel_size_type octet_offset)
{
  oxel_size_type size = section->size;
  if (section->prior_size != 0 && file->direction != OXEL_DIRECTION_WRITE)
    size = section->prior_size;
  // Subtracting after the first test avoids the wrap that offset plus field size could have. With
  // size 10 and offset 8, a 4-byte field fails because 4 > 2.
  return octet_offset <= size && howto->field_size <= size - octet_offset;
}

oxel_reloc_status_type
_oxel_relocate_contents (const reloc_howto_type *howto, oxel *file, oxel_vma value, oxel_byte *location)
{
  return oxel_reloc_field::relocate (howto, vector_field {file}, value, location);
}

// ADDRESS counts in the section's units while CONTENTS is indexed in octets, hence the conversion.
// Pc-relative example: value 0x2000, addend -4, output section at 0x1000, section offset 0x100 and
// address 0x10 with pc_offset_included give 0x1ffc - 0x1100 - 0x10 = 0xeec.
oxel_reloc_status_type
_oxel_apply_final_reloc (const reloc_howto_type *howto, oxel *file, asection *section, oxel_byte *contents,
                         oxel_vma address, oxel_vma value, oxel_vma addend)
{
  oxel_size_type offset;
  if (!octet_offset (file, section, address, &offset) || !oxel_reloc_fits_in_section (howto, file, section, offset))
    return RELOC_OUT_OF_RANGE;
  return _oxel_relocate_contents (howto, file, oxel_reloc_field::final_value (howto, section, address, value, addend),
                                  contents + offset);
}

// Bits outside the destination mask survive, so an opcode around the field is kept. The lowest set
// bit comes from mask & -mask: 0xffffffff gives 1, and 0xffffff00 gives 0x100.
oxel_reloc_status_type
_oxel_zero_reloc_field (const reloc_howto_type *howto, oxel *file, asection *section, oxel_byte *data,
                        oxel_size_type octet_offset)
{
  if (!oxel_reloc_fits_in_section (howto, file, section, octet_offset))
    return RELOC_OUT_OF_RANGE;
  oxel_byte *location = data + octet_offset;
  uint64_t mask = howto->destination_mask;
  uint64_t x = read_reloc (file, location, howto) & ~mask;
  // A zero in .debug_ranges would end the list early; the lowest bit the
  // field holds keeps the entry an empty range instead.
  if (section->name != nullptr && strcmp (section->name, ".debug_ranges") == 0)
    x |= mask & -mask;
  write_reloc (file, x, location, howto);
  return RELOC_OK;
}

// Applies one canonical entry. A null OUTPUT means a final link, which patches DATA; otherwise the
// entry is rewritten for relocatable output, and the code here changes DATA just for
// partial-in-place types. The type's special handler goes first and can replace the rest of the
// procedure.
oxel_reloc_status_type
oxel_relocate_entry (oxel *file, arelent *entry, void *data, asection *section, oxel *output, char **message)
{
  asymbol *symbol = *entry->symbol_slot;
  const reloc_howto_type *howto = entry->howto;

  oxel_reloc_status_type status = RELOC_OK;
  // The status is remembered, not returned: the field is still filled in from the rest of the
  // value, and the caller reports the undefined symbol afterwards. A weak one raises no complaint
  // here.
  if (symbol->section == &oxel_und_section && (symbol->flags & SYMBOL_WEAK) == 0 && output == nullptr)
    status = RELOC_UNDEFINED;

  if (howto != nullptr && howto->special_handler != nullptr)
    {
      oxel_reloc_status_type answer
        = howto->special_handler (file, entry, symbol, data, section, output, message);
      // An answer other than RELOC_CONTINUE is final, so a handler that gives one must have done
      // its own address and addend updates.
      if (answer != RELOC_CONTINUE)
        return answer;
    }

  // An absolute symbol does not move with a section, so in relocatable output just the entry's
  // place changes and its addend stays.
  if (symbol->section == &oxel_abs_section && output != nullptr)
    {
      entry->address += section->offset_in_output;
      return RELOC_OK;
    }
  if (howto == nullptr)
    return RELOC_UNDEFINED;

  // Taken before entry->address is moved to its output position below, since DATA is indexed by
  // the input address.
  oxel_size_type offset;
  if (!octet_offset (file, section, entry->address, &offset)
      || !oxel_reloc_fits_in_section (howto, file, section, offset))
    return RELOC_OUT_OF_RANGE;

  asection *symbol_section = symbol->section;
  oxel_vma value = in_common_section (symbol) ? 0 : symbol->value;
  oxel_vma base = 0;
  if (symbol_section != nullptr)
    {
      // The output section's address is left out when there is none, and in relocatable output for
      // types that keep the addend in the entry. The offset within the output section is added
      // regardless.
      if (!((output != nullptr && !howto->partial_in_place) || symbol_section->output_section == nullptr))
        base = symbol_section->output_section->vma;
      base = octets_scaled (file, symbol_section, base + symbol_section->offset_in_output);
    }
  value += base + entry->addend;

  if (howto->pc_relative)
    {
      value -= output_vma (section) + section->offset_in_output;
      if (howto->pc_offset_included)
        value -= entry->address;
    }

  if (output != nullptr)
    {
      // Relocatable output: the entry moves with its section and carries
      // the value, in the addend or, for partial-in-place types, in the
      // field.
      entry->address += section->offset_in_output;
      if (!howto->partial_in_place)
        {
          entry->addend = value;
          return status;
        }
      // For COFF the addend is taken back out of the value before it goes into the field, and
      // cleared in the entry; other flavours put the full value in both.
      if (file->vector->flavour == OXEL_FLAVOUR_COFF)
        {
          value -= entry->addend;
          entry->addend = 0;
        }
      else
        entry->addend = value;
    }

  auto rule = static_cast<complain_overflow> (howto->overflow_rule);
  // Testing the status keeps RELOC_UNDEFINED from being replaced by an overflow that the missing
  // symbol may have caused.
  if (status == RELOC_OK && rule != OVERFLOW_NONE)
    status = oxel_check_overflow (rule, howto->field_bits, howto->right_shift, address_bits (file), value);

  merge_into_field (howto, file, value, static_cast<oxel_byte *> (data) + offset);
  return status;
}

// DATA_START holds the section from DATA_START_OFFSET on, so with offset 0x100 an entry at 0x104
// lands 4 octets into it when a unit is one octet. The subtraction is done on integers because the
// resulting pointer may lie outside the buffer.
oxel_reloc_status_type
oxel_install_relocation (oxel *file, arelent *entry, void *data_start, oxel_vma data_start_offset,
                         asection *section, char **message)
{
  // The place of the whole section's data, so that entry addresses index it.
  auto *data = reinterpret_cast<oxel_byte *> (reinterpret_cast<uintptr_t> (data_start) - data_start_offset);
  asymbol *symbol = *entry->symbol_slot;
  const reloc_howto_type *howto = entry->howto;

  if (howto != nullptr && howto->special_handler != nullptr)
    {
      oxel_reloc_status_type answer = howto->special_handler (file, entry, symbol, data, section, file, message);
      if (answer != RELOC_CONTINUE)
        return answer;
    }
  if (howto == nullptr)
    return RELOC_UNDEFINED;

  oxel_vma value;
  if (howto->writes_addend)
    value = entry->addend;
  else
    {
      if (symbol->section == &oxel_abs_section)
        return RELOC_OK;
      value = in_common_section (symbol) ? 0 : symbol->value;
      if (howto->partial_in_place && symbol->section != nullptr)
        value += octets_scaled (file, symbol->section, symbol->section->vma);
      value += entry->addend;
      if (howto->pc_relative)
        {
          value -= section->vma;
          if (howto->pc_offset_included && howto->partial_in_place)
            value -= entry->address;
        }
    }

  if (!howto->partial_in_place)
    {
      entry->addend = value;
      return RELOC_OK;
    }
  if (howto->writes_addend)
    entry->addend = value;
  else if (file->vector->flavour == OXEL_FLAVOUR_COFF)
    {
      value -= entry->addend;
      if (strcmp (file->vector->name, "coff-z8k") != 0)
        entry->addend = 0;
    }
  else
    entry->addend = value;

  oxel_size_type offset;
  if (!octet_offset (file, section, entry->address, &offset)
      || !oxel_reloc_fits_in_section (howto, file, section, offset))
    return RELOC_OUT_OF_RANGE;

  oxel_reloc_status_type status = RELOC_OK;
  auto rule = static_cast<complain_overflow> (howto->overflow_rule);
  if (rule != OVERFLOW_NONE && howto->field_bits != 0)
    status = oxel_check_overflow (rule, howto->field_bits, howto->right_shift, address_bits (file), value);

  merge_into_field (howto, file, value, data + offset);
  return status;
}

// ---------------------------------------------------------------------------
// Generic relocated section contents.

namespace
{
// A symbol whose section the link dropped: its output section is the
// absolute section, and it holds neither merged strings nor symbols only.
bool
in_discarded_section (const asymbol *symbol)
{
  const asection *s = symbol->section;
  return s != nullptr && s != &oxel_abs_section && s->output_section == &oxel_abs_section
         && s->info_kind != SEC_INFO_MERGE && s->info_kind != SEC_INFO_JUST_SYMBOLS;
}
}

// Reads the section of ORDER, relocates it and returns the bytes, or null on failure. With a null
// BUFFER the bytes are allocated on the way and pass to the caller on success. In relocatable mode
// the entries are also appended to the output section's list, which must have been allocated large
// enough.
oxel_byte *
_oxel_generic_relocated_contents (oxel *output, oxel_link_info *info, oxel_link_order *order, oxel_byte *buffer,
                                  bool relocatable, asymbol **symbols)
{
  if (order->kind != LINK_ORDER_INPUT_SECTION || order->u.input_section == nullptr
      || order->u.input_section->owner == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  asection *section = order->u.input_section;
  oxel *input = section->owner;
  const oxel_link_hooks *hooks = info->hooks;

  long bound = oxel_reloc_bound (input, section);
  if (bound < 0)
    return nullptr;
  // Remembers whether the caller supplied the memory: on failure a supplied buffer is left alone
  // and one allocated during the read is freed.
  oxel_byte *given = buffer;
  if (!oxel_read_entire_section (input, section, &buffer))
    return nullptr;
  if (buffer == nullptr || bound == 0)
    return buffer;

  auto **relocs = static_cast<arelent **> (oxel_heap_alloc (bound));
  bool ok = relocs != nullptr;
  long count = ok ? oxel_read_relocs (input, section, relocs, symbols) : -1;
  ok = count >= 0;

  for (long i = 0; ok && i < count; i++)
    {
      arelent *entry = relocs[i];
      char *message = nullptr;
      if (entry->symbol_slot == nullptr || *entry->symbol_slot == nullptr)
        {
          hooks->report_error (info, "%X%P: %pB(%pA): error: relocation for offset %V has no value\n", input,
                               section, entry->address);
          ok = false;
          break;
        }
      asymbol *symbol = *entry->symbol_slot;

      oxel_reloc_status_type status;
      if (in_discarded_section (symbol)
          || (symbol->section == &oxel_und_section && (section->flags & DEBUGGING) != 0
              && info->first_input == info->output_file))
        {
          // Nothing to point at: clear the field and make the entry an
          // inert one against the absolute section.
          oxel_size_type offset;
          if (entry->howto != nullptr && octet_offset (input, section, entry->address, &offset))
            _oxel_zero_reloc_field (entry->howto, input, section, buffer, offset);
          entry->symbol_slot = &oxel_abs_section.symbol;
          entry->addend = 0;
          entry->howto = &oxel_none_howto;
          status = RELOC_OK;
        }
      else
        status = oxel_relocate_entry (input, entry, buffer, section, relocatable ? output : nullptr, &message);

      if (relocatable)
        {
          asection *out = section->output_section;
          OXEL_ASSERT (out != nullptr && out->out_relocs != nullptr);
          // relocation_count serves as the next free index, so it must start at the number of
          // entries already stored in out_relocs.
          if (out != nullptr && out->out_relocs != nullptr)
            out->out_relocs[out->relocation_count++] = entry;
        }

      const char *reloc_name = entry->howto != nullptr ? entry->howto->howto_name : nullptr;
      switch (status)
        {
        case RELOC_OK:
          break;
        // Overflow, undefined and dangerous results go to the hooks and the loop continues, so
        // several can be shown in one run; out-of-range and unsupported ones set ok to false and
        // end it.
        case RELOC_OVERFLOW:
          hooks->reloc_overflow (info, nullptr, symbol->name, reloc_name, entry->addend, input, section,
                                 entry->address);
          break;
        case RELOC_UNDEFINED:
          hooks->unresolved_reference (info, symbol->name, input, section, entry->address, true);
          break;
        case RELOC_DANGEROUS:
          OXEL_ASSERT (message != nullptr);
          hooks->risky_reloc (info, message != nullptr ? message : "", input, section, entry->address);
          break;
        case RELOC_OUT_OF_RANGE:
          hooks->report_error (info, "%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n", input, section,
                               entry);
          ok = false;
          break;
        case RELOC_NOT_SUPPORTED:
          hooks->report_error (info, "%X%P: %pB(%pA): relocation \"%pR\" is not supported\n", input, section,
                               entry);
          ok = false;
          break;
        default:
          hooks->report_error (info, "%X%P: %pB(%pA): relocation \"%pR\" returns an unrecognized value %x\n",
                               input, section, entry, (unsigned int) status);
          break;
        }
    }

  // Frees the pointer array alone. The entries must live on, since out_relocs may hold them.
  free (relocs);
  if (ok)
    return buffer;
  if (given == nullptr)
    free (buffer);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Default relocation and link slots.

void
_oxel_generic_replace_relocs (oxel *, asection *section, arelent **relocs, unsigned int count)
{
  // The section takes over the pointer itself, so RELOCS must outlive its use. The RELOC flag is
  // kept in step with the count.
  section->out_relocs = relocs;
  section->relocation_count = count;
  if (count != 0)
    section->flags |= RELOC;
  else
    section->flags &= ~RELOC;
}

bool
_oxel_generic_relax_section (oxel *, asection *, oxel_link_info *info, bool *again)
{
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    info->hooks->report_error (info, "%P%F: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

bool
_oxel_generic_collect_garbage (oxel *, oxel_link_info *)
{
  return true;
}

bool
_oxel_generic_merge_sections (oxel *, oxel_link_info *)
{
  return true;
}

bool
_oxel_generic_match_section_flags (oxel_link_info *, oxel_section_flag_filter *filter, asection *)
{
  if (filter == nullptr)
    return true;
  _oxel_report_error ("INPUT_SECTION_FLAGS are not supported");
  return false;
}

// Knows one code: OXEL_RELOC_CTOR in 32-bit files. Null tells the caller that the code has no type
// here. The entry is static, so the pointer stays valid. Its pc_offset_included has no effect in
// the generic paths while pc_relative is 0.
const reloc_howto_type *
_oxel_default_howto_by_code (oxel *file, oxel_reloc_code_real_type code)
{
  // Constructor tables of 32-bit files hold plain addresses.
  static constexpr reloc_howto_type vrt32 = {
    .howto_type = 0,
    .field_size = 4,
    .field_bits = 32,
    .right_shift = 0,
    .bit_position = 0,
    .overflow_rule = OVERFLOW_NONE,
    .negate = 0,
    .pc_relative = 0,
    .partial_in_place = 0,
    .pc_offset_included = 1,
    .writes_addend = 0,
    .source_mask = 0xffffffff,
    .destination_mask = 0xffffffff,
    .special_handler = nullptr,
    .howto_name = "VRT32",
  };
  if (code == OXEL_RELOC_CTOR && oxel_arch_size_of (file) == 32)
    return &vrt32;
  return nullptr;
}

// Returns false in every case, so a caller can return the call itself. The two messages count
// separately toward the limit on held messages per vector.
bool
_oxel_report_unrecognized_reloc (oxel *file, unsigned int type, asection *section)
{
  _oxel_report_error ("%pB: unrecognized relocation type %#x in section `%pA'", file, type, section);
  _oxel_report_error ("is this version of the linker - %s - out of date ?", OXEL_VERSION_TEXT);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

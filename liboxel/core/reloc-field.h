// The field update of a relocation with its overflow check, over a field
// reader and writer the caller picks: the generic path reads through the
// file's vector, a final link that knows its byte order for a whole
// section reads the bytes directly.
#pragma once

#include "oxel-internal.h"

namespace oxel_reloc_field
{
// The N lowest bits; callers pass field widths of up to 127 bits.
constexpr uint64_t
low_bits (unsigned int n)
{
  return n >= 64 ? ~uint64_t (0) : (uint64_t (1) << n) - 1;
}

constexpr uint64_t
shift_left (uint64_t value, unsigned int n)
{
  return n >= 64 ? 0 : value << n;
}

constexpr uint64_t
shift_right (uint64_t value, unsigned int n)
{
  return n >= 64 ? 0 : value >> n;
}

// The value a final link adds into the field of HOWTO at ADDRESS of
// SECTION: the symbol's VALUE plus ADDEND, less the place for a
// pc-relative field.
inline oxel_vma
final_value (const reloc_howto_type *howto, const asection *section, oxel_vma address, oxel_vma value,
             oxel_vma addend)
{
  value += addend;
  if (howto->pc_relative)
    {
      value -= (section->output_section != nullptr ? section->output_section->vma : 0) + section->offset_in_output;
      if (howto->pc_offset_included)
        value -= address;
    }
  return value;
}

// Adds VALUE into the field of HOWTO at LOCATION, checked by RULE (the
// field's own overflow rule, or one its instruction implies). FIELD reads
// with read (location, howto), writes with write (value, location, howto)
// and gives the file's address width with address_bits (), asked only for
// a rule that checks.
template <typename Field>
inline oxel_reloc_status_type
relocate (const reloc_howto_type *howto, complain_overflow rule, const Field &field, oxel_vma value,
          oxel_byte *location)
{
  uint64_t x = field.read (location, howto);
  if (howto->negate)
    value = -value;

  oxel_reloc_status_type status = RELOC_OK;
  if (rule != OVERFLOW_NONE)
    {
      unsigned int shift = howto->right_shift;
      uint64_t field_mask = howto->field_bits != 0 ? low_bits (howto->field_bits) : 0;
      uint64_t address_mask = low_bits (field.address_bits ()) | shift_left (field_mask, shift);
      uint64_t shifted_mask = shift_right (address_mask, shift);
      uint64_t a = shift_right (value & address_mask, shift);
      uint64_t b = shift_right (x & howto->source_mask & address_mask, howto->bit_position);

      if (rule == OVERFLOW_UNSIGNED)
        {
          if (((a | b | ((a + b) & shifted_mask)) & ~field_mask) != 0)
            status = RELOC_OVERFLOW;
        }
      else
        {
          uint64_t sign_mask = rule == OVERFLOW_SIGNED ? ~(field_mask >> 1) : ~field_mask;
          uint64_t sign = a & sign_mask;
          if (sign != 0 && sign != (shifted_mask & sign_mask))
            status = RELOC_OVERFLOW;

          // The addend in the field is signed at the top bit of the source
          // mask; the sum overflows when both terms have one sign and the
          // result the other. A field without one (RELA) adds nothing.
          if (howto->source_mask != 0)
            {
              uint64_t s = shift_right ((~howto->source_mask >> 1) & howto->source_mask, howto->bit_position);
              b = (b ^ s) - s;
              uint64_t sum = a + b;
              if ((~(a ^ b) & (a ^ sum) & sign_mask & shifted_mask) != 0)
                status = RELOC_OVERFLOW;
            }
        }
    }

  uint64_t mask = howto->destination_mask;
  uint64_t placed = shift_left (shift_right (value, howto->right_shift), howto->bit_position);
  x = (x & ~mask) | (((x & howto->source_mask) + placed) & mask);
  field.write (x, location, howto);
  return status;
}

// The same by the field's own rule.
template <typename Field>
inline oxel_reloc_status_type
relocate (const reloc_howto_type *howto, const Field &field, oxel_vma value, oxel_byte *location)
{
  return relocate (howto, static_cast<complain_overflow> (howto->overflow_rule), field, value, location);
}
}

// DWARF attribute values: fixed-size numbers, addresses, LEB128s, blocks,
// in-place and indirect strings, the version 5 string and address index
// tables, the form classes and the demangling style of a unit's language.
#include <cstdarg>
#include <cstring>

#include "demangle.h"
#include "dwarf2-reader.h"
#include "dwarf2.h"

// Reports the formatted message first and sets the library error last, so callers are left with
// the invalid-value error whatever the reporting did. It returns nothing, so the caller still has
// to return its own failure value.
void
_oxel_dwarf2_error (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  _oxel_report_error_va (format, args);
  va_end (args);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
}

// N bytes (1, 2, 4 or 8) in the file's data byte order. Too few bytes left:
// 0, and the cursor goes to the end so that nothing reads on.
uint64_t
_oxel_dwarf2_read_n_bytes (oxel *file, const oxel_byte **cursor, const oxel_byte *end, unsigned n)
{
  const oxel_byte *p = *cursor;
  // The pointer comparison comes first because a cursor beyond the end would make the difference
  // negative, and the cast would turn that into a huge size.
  if (p >= end || (size_t) (end - p) < n)
    {
      *cursor = end;
      return 0;
    }
  *cursor = p + n;
  switch (n)
    {
    case 1:
      return *p;
    case 2:
      return oxel_get_16 (file, p);
    case 4:
      return oxel_get_32 (file, p);
    case 8:
      return oxel_get_64 (file, p);
    // The cursor has already moved by N here, so an unsupported width is skipped and reads as 0. A
    // width of 3 would lose its value this way, which is why 24-bit numbers have their own reader.
    default:
      return 0;
    }
}

// Builds the number by hand from three bytes, with the same rule as the other readers: too few
// bytes give 0 and move the cursor to the end. Bytes 01 02 03 give 0x030201 in a little-endian
// file and 0x010203 for any other data byte order.
uint32_t
_oxel_get_uint24 (oxel *file, const oxel_byte **cursor, const oxel_byte *end)
{
  const oxel_byte *p = *cursor;
  if (p >= end || end - p < 3)
    {
      *cursor = end;
      return 0;
    }
  *cursor = p + 3;
  if (file->vector->data_byte_order == OXEL_ENDIAN_LITTLE)
    return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16;
  return (uint32_t) p[0] << 16 | (uint32_t) p[1] << 8 | (uint32_t) p[2];
}

// Reads an address of the unit's own size. A truncated address gives 0 with the cursor at the end,
// so the result alone can't be told from a real address 0. When the format sign-extends, a
// four-byte 0x80000000 becomes 0xffffffff80000000 in a 64-bit address.
oxel_vma
read_address (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end)
{
  oxel *file = unit->file;
  unsigned size = unit->addr_size;
  const oxel_byte *p = *cursor;
  if (p >= end || (size_t) (end - p) < size)
    {
      *cursor = end;
      return 0;
    }
  // Only a format's own rule sign-extends DWARF addresses, not the one
  // inferred from the vector's name.
  bool is_signed = file->vector->sign_extends_vma (file) > 0;
  *cursor = p + size;
  switch (size)
    {
    case 8:
      return is_signed ? (oxel_vma) oxel_get_signed_64 (file, p) : oxel_get_64 (file, p);
    case 4:
      return is_signed ? (oxel_vma) oxel_get_signed_32 (file, p) : oxel_get_32 (file, p);
    case 2:
      return is_signed ? (oxel_vma) oxel_get_signed_16 (file, p) : oxel_get_16 (file, p);
    // The cursor has already passed the address, so an unsupported size reads as 0 while the
    // cursor still moves by that size.
    default:
      return 0;
    }
}

namespace
{
// Offsets into other sections are 4 or 8 bytes wide depending on whether the unit uses 32-bit or
// 64-bit DWARF, which is independent of its address size.
uint64_t
read_offset (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end)
{
  return _oxel_dwarf2_read_n_bytes (unit->file, cursor, end, unit->offset_size);
}

// The text at OFFSET of a section that ends in a NUL byte; the empty text
// is no name.
const char *
text_in (const oxel_byte *buffer, uint64_t offset)
{
  // There is no bounds check here: the caller must have shown that the offset lies inside the
  // buffer, and the closing NUL of the section is what stops later readers of the text.
  const char *text = reinterpret_cast<const char *> (buffer + offset);
  return *text == '\0' ? nullptr : text;
}

// Reads the offset at the cursor and answers the text there in the named
// section of FILE_RECORD, reading that section once.
const char *
offset_string (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end, dwarf2_debug_file *record,
               unsigned section, oxel_byte **buffer, oxel_size_type *size)
{
  const oxel_byte *p = *cursor;
  // Checked here although the offset reader checks too: that reader answers 0 on short data, and 0
  // would then be looked up as a genuine offset and yield the first string of the section.
  if (p >= end || (size_t) (end - p) < unit->offset_size)
    {
      *cursor = end;
      return nullptr;
    }
  // The offset is consumed before anything can fail, so an unavailable string still leaves the
  // cursor on the next attribute and only the text is lost.
  uint64_t offset = read_offset (unit, cursor, end);
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr || record->file == nullptr)
    return nullptr;
  if (!_oxel_dwarf2_read_debug_section (record->file, &stash->section_names[section], record->symbols, offset,
                                        buffer, size))
    return nullptr;
  if (offset >= *size)
    return nullptr;
  return text_in (*buffer, offset);
}

// The range test relies on the four fixed-width forms having consecutive codes, in both this
// helper and the address one below.
bool
is_strx (uint32_t form)
{
  return form == DW_FORM_strx || (form >= DW_FORM_strx1 && form <= DW_FORM_strx4);
}

bool
is_addrx (uint32_t form)
{
  return form == DW_FORM_addrx || (form >= DW_FORM_addrx1 && form <= DW_FORM_addrx4);
}

// A block of LENGTH bytes at the cursor, on the file's arena. A block longer
// than the rest has size 0 and no bytes, and the cursor goes to the end.
const oxel_byte *
read_block (oxel_dwarf_attr *attr, comp_unit *unit, const oxel_byte *p, const oxel_byte *end, uint64_t length)
{
  // Only this small descriptor is allocated; the bytes stay in the section buffer, which must
  // outlive the attribute. It is allocated before the length is checked, so an oversized block
  // still gets a descriptor, and a null return here means that memory ran out.
  auto *block = static_cast<oxel_dwarf_bytes *> (oxel_arena_alloc (unit->file, sizeof (oxel_dwarf_bytes)));
  if (block == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  // The first test keeps the subtraction from wrapping, and the last one keeps the length within
  // the descriptor's 32-bit size field.
  if (p > end || length > (uint64_t) (end - p) || length > UINT32_MAX)
    {
      block->size = 0;
      block->data = nullptr;
      p = end;
    }
  else
    {
      block->size = (uint32_t) length;
      block->data = p;
      p += length;
    }
  attr->blk = block;
  return p;
}
}

// The section buffer is kept in the unit's file record, so units that share a record also share
// one loaded copy of the strings.
const char *
_oxel_dwarf2_str_at (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end)
{
  dwarf2_debug_file *record = unit->file_record;
  return offset_string (unit, cursor, end, record, DWARF_SECTION_STR, &record->str_buffer, &record->str_size);
}

const char *
_oxel_dwarf2_line_str_at (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end)
{
  dwarf2_debug_file *record = unit->file_record;
  return offset_string (unit, cursor, end, record, DWARF_SECTION_LINE_STR, &record->line_str_buffer,
                        &record->line_str_size);
}

// The offset has the width of the referring unit, but the text comes from the alternate file's
// record. The length check comes first, so truncated data never causes that file to be opened.
const char *
_oxel_dwarf2_alt_str_at (comp_unit *unit, const oxel_byte **cursor, const oxel_byte *end)
{
  const oxel_byte *p = *cursor;
  if (p >= end || (size_t) (end - p) < unit->offset_size)
    {
      *cursor = end;
      return nullptr;
    }
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr || !_oxel_dwarf2_open_alt_file (stash, unit->file))
    {
      // The offset is read only to step over it; otherwise the next attribute would be decoded
      // from the middle of this one.
      read_offset (unit, cursor, end);
      return nullptr;
    }
  dwarf2_debug_file *alt = &stash->alt_file;
  return offset_string (unit, cursor, end, alt, DWARF_SECTION_ALT_STR, &alt->str_buffer, &alt->str_size);
}

namespace
{
// The entry of an index table: offset-size (or address-size) bytes at
// BASE + INDEX * SIZE, every step checked against overflow and the table.
bool
index_entry (oxel *file, const oxel_byte *table, oxel_size_type table_size, uint64_t base, uint64_t index,
             unsigned size, uint64_t *value)
{
  // Besides limiting the widths, this rules out 0, which would divide by zero in the next test.
  if (size != 2 && size != 4 && size != 8)
    return false;
  if (index > UINT64_MAX / size)
    return false;
  uint64_t position = index * size;
  if (base > UINT64_MAX - position)
    return false;
  position += base;
  // Comparing the space left avoids an addition that could overflow. With a 32-byte table, base 8
  // and size 8, index 2 lands at 24 and just fits, while index 3 lands at 32 with nothing left and
  // is refused.
  if (position > table_size || table_size - position < size)
    return false;
  const oxel_byte *p = table + position;
  *value = _oxel_dwarf2_read_n_bytes (file, &p, table + table_size, size);
  return true;
}
}

// Takes two steps: the index selects an entry in the unit's part of the string offsets table, and
// that entry is an offset into the string section. Both sections must load. Unlike the direct
// string forms, an empty text comes back as an empty string, not as null.
const char *
_oxel_dwarf2_indexed_string (uint64_t index, comp_unit *unit)
{
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr)
    return nullptr;
  dwarf2_debug_file *record = unit->file_record;
  const oxel_dwarf_section_name *names = stash->section_names;
  if (!_oxel_dwarf2_read_debug_section (record->file, &names[DWARF_SECTION_STR], record->symbols, 0,
                                        &record->str_buffer, &record->str_size)
      || !_oxel_dwarf2_read_debug_section (record->file, &names[DWARF_SECTION_STR_OFFSETS], record->symbols, 0,
                                           &record->str_offsets_buffer, &record->str_offsets_size))
    return nullptr;
  // The table helper also accepts two-byte entries, which are valid for addresses but not for
  // string offsets.
  if (unit->offset_size != 4 && unit->offset_size != 8)
    return nullptr;
  uint64_t offset;
  if (!index_entry (unit->file, record->str_offsets_buffer, record->str_offsets_size, unit->dwarf_str_offset,
                    index, unit->offset_size, &offset))
    return nullptr;
  if (offset >= record->str_size)
    return nullptr;
  return reinterpret_cast<const char *> (record->str_buffer + offset);
}

// Every failure gives 0, which a caller can't tell from an entry that holds address 0.
oxel_vma
_oxel_dwarf2_indexed_address (uint64_t index, comp_unit *unit)
{
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr)
    return 0;
  dwarf2_debug_file *record = unit->file_record;
  if (!_oxel_dwarf2_read_debug_section (record->file, &stash->section_names[DWARF_SECTION_ADDR], record->symbols,
                                        0, &record->addr_buffer, &record->addr_size))
    return 0;
  uint64_t value;
  if (!index_entry (unit->file, record->addr_buffer, record->addr_size, unit->dwarf_addr_offset, index,
                    unit->addr_size, &value))
    return 0;
  // Two-byte addresses have no index table layout of their own.
  return unit->addr_size == 2 ? 0 : value;
}

// Decodes one value and returns the position after it, or null when the data has run out, the form
// is unknown or memory is short. Numbers go to val, text to str and blocks to blk. A string that
// can't be found is not a failure: str stays null and parsing continues.
const oxel_byte *
_oxel_dwarf2_read_form_value (oxel_dwarf_attr *attr, uint32_t form, int64_t implicit_const, comp_unit *unit,
                              const oxel_byte *cursor, const oxel_byte *end)
{
  oxel *file = unit->file;
  const oxel_byte *p = cursor;

  // An indirect form names the real one in the data; a chain of them is
  // followed in a loop, so a long run of indirections cannot exhaust the
  // stack.
  while (form == DW_FORM_indirect)
    {
      // Leaving the loop here keeps the form as indirect, so the end-of-data check below reports
      // the error.
      if (p >= end)
        break;
      form = (uint32_t) _oxel_read_leb128_bounded (file, &p, false, end);
      // This constant normally comes from the attribute's specification; behind an indirect form
      // it follows in the data as a signed LEB128.
      if (form == DW_FORM_implicit_const)
        implicit_const = (int64_t) _oxel_read_leb128_bounded (file, &p, true, end);
    }

  // The resolved form is stored, never the indirect one that led to it, because the form class
  // tests read it later. Clearing the value fields keeps a reused attribute from showing an
  // earlier value.
  attr->form = form;
  attr->val = 0;
  attr->str = nullptr;
  attr->blk = nullptr;

  // These two forms take no bytes from the data, so they are valid even at the very end.
  if (p >= end && form != DW_FORM_flag_present && form != DW_FORM_implicit_const)
    {
      _oxel_dwarf2_error ("DWARF error: info pointer extends beyond end of attributes");
      return nullptr;
    }

  switch (form)
    {
    case DW_FORM_flag_present:
      attr->val = 1;
      break;
    case DW_FORM_implicit_const:
      // Recorded as an ordinary signed constant, so users of the attribute need no separate case
      // for it.
      attr->form = DW_FORM_sdata;
      attr->val = (uint64_t) implicit_const;
      break;
    case DW_FORM_ref_addr:
      // DWARF version 2 gave this reference the size of an address; later versions give it the
      // size of an offset.
      if (unit->version == 2)
        attr->val = read_address (unit, &p, end);
      else
        attr->val = read_offset (unit, &p, end);
      break;
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_sec_offset:
      attr->val = read_offset (unit, &p, end);
      break;
    case DW_FORM_addr:
      attr->val = read_address (unit, &p, end);
      break;
    case DW_FORM_block2:
      // A cut-off length field is turned into an impossible block length, which gives size 0 with
      // null data. Reading it normally would give length 0 with a data pointer at the end.
      if ((size_t) (end - p) < 2)
        {
          p = read_block (attr, unit, end, end, UINT64_MAX);
          break;
        }
      {
        uint64_t length = _oxel_dwarf2_read_n_bytes (file, &p, end, 2);
        p = read_block (attr, unit, p, end, length);
      }
      break;
    case DW_FORM_block4:
      if ((size_t) (end - p) < 4)
        {
          p = read_block (attr, unit, end, end, UINT64_MAX);
          break;
        }
      {
        uint64_t length = _oxel_dwarf2_read_n_bytes (file, &p, end, 4);
        p = read_block (attr, unit, p, end, length);
      }
      break;
    case DW_FORM_block1:
      {
        uint64_t length = _oxel_dwarf2_read_n_bytes (file, &p, end, 1);
        p = read_block (attr, unit, p, end, length);
      }
      break;
    case DW_FORM_block:
    case DW_FORM_exprloc:
      {
        uint64_t length = _oxel_read_leb128_bounded (file, &p, false, end);
        p = read_block (attr, unit, p, end, length);
      }
      break;
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 1);
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 2);
      break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 4);
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 8);
      break;
    case DW_FORM_data16:
      // Sixteen bytes, or an empty block at the end when they do not fit.
      p = read_block (attr, unit, p, end, (size_t) (end - p) < 16 ? UINT64_MAX : 16);
      break;
    case DW_FORM_string:
      {
        const oxel_byte *nul = static_cast<const oxel_byte *> (memchr (p, 0, (size_t) (end - p)));
        // Without a NUL inside the data the text is dropped and the rest is skipped. An empty
        // string also leaves str null, but the cursor moves just one byte past it.
        if (nul == nullptr)
          {
            p = end;
            break;
          }
        if (nul != p)
          attr->str = reinterpret_cast<const char *> (p);
        p = nul + 1;
      }
      break;
    case DW_FORM_strp:
      attr->str = _oxel_dwarf2_str_at (unit, &p, end);
      break;
    case DW_FORM_line_strp:
      attr->str = _oxel_dwarf2_line_str_at (unit, &p, end);
      break;
    case DW_FORM_GNU_strp_alt:
      attr->str = _oxel_dwarf2_alt_str_at (unit, &p, end);
      break;
    case DW_FORM_sdata:
      attr->val = _oxel_read_leb128_bounded (file, &p, true, end);
      break;
    // For the indexed forms val holds only the index at this point. String and address indexes are
    // resolved after the switch; location and range list indexes are left for the caller.
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
    case DW_FORM_strx:
    case DW_FORM_addrx:
      attr->val = _oxel_read_leb128_bounded (file, &p, false, end);
      break;
    case DW_FORM_strx1:
    case DW_FORM_addrx1:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 1);
      break;
    case DW_FORM_strx2:
    case DW_FORM_addrx2:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 2);
      break;
    case DW_FORM_strx3:
    case DW_FORM_addrx3:
      attr->val = _oxel_get_uint24 (file, &p, end);
      break;
    case DW_FORM_strx4:
    case DW_FORM_addrx4:
      attr->val = _oxel_dwarf2_read_n_bytes (file, &p, end, 4);
      break;
    // The size of an unknown form is unknown too, so nothing after it could be located and
    // decoding has to stop.
    default:
      _oxel_dwarf2_error ("DWARF error: invalid or unhandled FORM value: %#x", form);
      return nullptr;
    }

  if (p == nullptr)
    return nullptr;
  // Indexes are resolved only when the unit has a nonzero table base. Without one, val keeps the
  // raw index and str stays null. The form is unchanged either way, so an address form alone
  // doesn't show whether val is an address or still an index.
  if (is_strx (form) && unit->dwarf_str_offset != 0)
    attr->str = _oxel_dwarf2_indexed_string (attr->val, unit);
  else if (is_addrx (form) && unit->dwarf_addr_offset != 0)
    attr->val = _oxel_dwarf2_indexed_address (attr->val, unit);
  return p;
}

// Pairs the name from the specification with a value from the data. The specification's constant
// matters only when its form is the implicit one.
const oxel_byte *
_oxel_dwarf2_read_attribute (oxel_dwarf_attr *attr, const oxel_dwarf_attr_spec *spec, comp_unit *unit,
                             const oxel_byte *cursor, const oxel_byte *end)
{
  attr->attribute = spec->attribute;
  return _oxel_dwarf2_read_form_value (attr, spec->form, spec->implicit_const, unit, cursor, end);
}

// Tells whether val holds the attribute's number. Sixteen-byte data is absent because it is read
// as a block, and the list index forms also answer false although val holds their index.
bool
_oxel_dwarf2_form_is_int (const oxel_dwarf_attr *attr)
{
  switch (attr->form)
    {
    case DW_FORM_addr:
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_flag:
    case DW_FORM_sdata:
    case DW_FORM_udata:
    case DW_FORM_ref_addr:
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
    case DW_FORM_sec_offset:
    case DW_FORM_flag_present:
    case DW_FORM_addrx:
    case DW_FORM_ref_sig8:
    case DW_FORM_implicit_const:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
    case DW_FORM_GNU_ref_alt:
      return true;
    default:
      return false;
    }
}

// Judges the form alone: str may still be null after a true answer, for an empty text or a failed
// lookup, so callers must test it as well.
bool
_oxel_dwarf2_form_is_str (const oxel_dwarf_attr *attr)
{
  switch (attr->form)
    {
    case DW_FORM_string:
    case DW_FORM_strp:
    case DW_FORM_strx:
    case DW_FORM_line_strp:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_GNU_strp_alt:
      return true;
    default:
      return false;
    }
}

// Looks the language code up in a fixed table, where style 0 marks names that need no demangling.
// Code 0x001c gives the Rust style, for example.
int
_oxel_dwarf2_language_demangle_style (uint64_t language)
{
  struct language_style
  {
    uint32_t language;
    int style;
  };
  static constexpr language_style styles[] = {
    // Languages whose DW_AT_name is already the linkage name.
    { 0x0001, 0 }, { 0x0002, 0 }, { 0x0005, 0 }, { 0x0006, 0 }, { 0x0007, 0 }, { 0x0009, 0 },
    { 0x000c, 0 }, { 0x000f, 0 }, { 0x0012, 0 }, { 0x001d, 0 }, { 0x002c, 0 }, { 0x002d, 0 },
    { 0x0031, 0 }, { 0x003e, 0 }, { 0x003f, 0 }, { 0x8001, 0 }, { 0x8004, 0 }, { 0x8006, 0 },
    { 0x8007, 0 }, { 0x8765, 0 },
    { 0x0003, DEMANGLE_STYLE_ADA }, { 0x000d, DEMANGLE_STYLE_ADA }, { 0x002e, DEMANGLE_STYLE_ADA },
    { 0x002f, DEMANGLE_STYLE_ADA },
    { 0x0004, DEMANGLE_STYLE_ITANIUM }, { 0x0019, DEMANGLE_STYLE_ITANIUM }, { 0x001a, DEMANGLE_STYLE_ITANIUM },
    { 0x0021, DEMANGLE_STYLE_ITANIUM }, { 0x002a, DEMANGLE_STYLE_ITANIUM }, { 0x002b, DEMANGLE_STYLE_ITANIUM },
    { 0x003a, DEMANGLE_STYLE_ITANIUM },
    { 0x000b, DEMANGLE_STYLE_JAVA },
    { 0x0013, DEMANGLE_STYLE_D },
    { 0x001c, DEMANGLE_STYLE_RUST }, { 0x9000, DEMANGLE_STYLE_RUST },
  };
  // The table's codes are widened to 64 bits for the comparison, so an oversized language value
  // matches nothing instead of being cut down to a known code.
  for (const language_style &entry : styles)
    if (entry.language == language)
      return entry.style;
  // A language missing from the table gets automatic detection, which is different from the 0 of
  // languages listed as needing none.
  return DEMANGLE_STYLE_AUTO;
}

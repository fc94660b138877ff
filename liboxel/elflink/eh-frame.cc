// Reading and editing the inputs' .eh_frame sections. Each section is read
// into a table of records once, before garbage collection or after
// placement; every record starts removed, and the editing pass revives the
// FDEs whose code is kept together with the CIEs they use, merging a CIE
// into an identical one of an earlier input. The new offsets of the kept
// records are what symbols, relocations and the writer translate through.
//
// Input is untrusted: a record that does not fit, an unknown augmentation,
// a LEB128 that runs off the end or an instruction the scan does not know
// leaves the section unedited (it is then copied as it is) and abandons the
// .eh_frame_hdr search table, with one message; the link goes on.
#include "elflink/eh-frame.h"

#include "elf/elf-local.h"
#include "elflink/dynamic.h"
#include "htab.h"
#include "oxel-internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// DW_CFA opcodes the scan knows by name.
enum : uint8_t
{
  // The opcodes advance_loc, offset and restore are absent here: they keep an operand in the low
  // six bits of the opcode byte, so scan_instructions matches them by the top two bits.
  DW_CFA_nop = 0x00,
  DW_CFA_set_loc = 0x01,
  DW_CFA_advance_loc1 = 0x02,
  DW_CFA_advance_loc2 = 0x03,
  DW_CFA_advance_loc4 = 0x04,
  DW_CFA_offset_extended = 0x05,
  DW_CFA_restore_extended = 0x06,
  DW_CFA_undefined = 0x07,
  DW_CFA_same_value = 0x08,
  DW_CFA_register = 0x09,
  DW_CFA_remember_state = 0x0a,
  DW_CFA_restore_state = 0x0b,
  DW_CFA_def_cfa = 0x0c,
  DW_CFA_def_cfa_register = 0x0d,
  DW_CFA_def_cfa_offset = 0x0e,
  DW_CFA_def_cfa_expression = 0x0f,
  DW_CFA_expression = 0x10,
  DW_CFA_offset_extended_sf = 0x11,
  DW_CFA_def_cfa_sf = 0x12,
  DW_CFA_def_cfa_offset_sf = 0x13,
  DW_CFA_val_offset = 0x14,
  DW_CFA_val_offset_sf = 0x15,
  DW_CFA_val_expression = 0x16,
  DW_CFA_MIPS_advance_loc8 = 0x1d,
  DW_CFA_GNU_window_save = 0x2d,
  DW_CFA_AARCH64_negate_ra_state_with_pc = 0x2c,
  DW_CFA_GNU_args_size = 0x2e,
  DW_CFA_GNU_negative_offset_extended = 0x2f,
};

// A bounded reader over one record.
struct byte_reader
{
  const oxel_byte *p;
  const oxel_byte *end;

  // N may be any 64-bit number read from the input, so it is compared with the bytes left and not
  // added to P first.
  bool skip (uint64_t n)
  {
    if (n > (uint64_t) (end - p))
      return false;
    p += n;
    return true;
  }

  bool u8 (uint8_t &v)
  {
    if (p >= end)
      return false;
    v = *p++;
    return true;
  }

  // Takes seven bits from each byte, lowest first: e5 8e 26 gives 0x65 + (0x0e << 7) + (0x26 <<
  // 14) = 624485. Bits from position 64 up are dropped while their bytes are still consumed. False
  // means the data ended before a byte with a clear top bit.
  bool uleb (uint64_t &v)
  {
    v = 0;
    unsigned shift = 0;
    while (p < end)
      {
        uint8_t b = *p++;
        if (shift < 64)
          v |= (uint64_t) (b & 0x7f) << shift;
        shift += 7;
        if ((b & 0x80) == 0)
          return true;
      }
    return false;
  }

  bool sleb (int64_t &v)
  {
    uint64_t u = 0;
    unsigned shift = 0;
    while (p < end)
      {
        uint8_t b = *p++;
        if (shift < 64)
          u |= (uint64_t) (b & 0x7f) << shift;
        shift += 7;
        if ((b & 0x80) == 0)
          {
            // Bit 0x40 of the last byte is the sign and is copied into the bits above it: the
            // single byte 0x78 gets ones from bit 7 up, which is -8. Once 64 or more bits were
            // read nothing is left to fill, and a shift by that much would be undefined.
            if (shift < 64 && (b & 0x40) != 0)
              u |= ~(uint64_t) 0 << shift;
            v = (int64_t) u;
            return true;
          }
      }
    return false;
  }

  bool skip_leb ()
  {
    uint64_t ignored;
    return uleb (ignored);
  }
};
}

// The low three bits give the size and bit 3 the sign, so 0x0b (sdata4) and 0x03 (udata4) both
// give 4. The result 0 stands for no pointer or for a format without a fixed width, such as
// LEB128; valid_pointer_encoding refuses those for 'L' and 'R'.
unsigned
eh_pointer_width (uint8_t encoding, unsigned address_size)
{
  if (encoding == DW_EH_PE_omit)
    return 0;
  switch (encoding & 7)
    {
    case DW_EH_PE_absptr:
      return address_size;
    case DW_EH_PE_udata2:
      return 2;
    case DW_EH_PE_udata4:
      return 4;
    case DW_EH_PE_udata8:
      return 8;
    default:
      return 0;
    }
}

namespace
{
// DW_EH_PE_omit fails here too, since 0xff & 0x70 is 0x70, so an 'L' or 'R' in the string has to
// come with a real encoding. Bit 0x80 (indirect) is not looked at.
bool
valid_pointer_encoding (uint8_t encoding)
{
  uint8_t application = encoding & 0x70;
  uint8_t format = encoding & 7;
  return application != 0x60 && application != 0x70
         && (format == DW_EH_PE_absptr || format == DW_EH_PE_udata2 || format == DW_EH_PE_udata4
             || format == DW_EH_PE_udata8);
}

// Walks the call-frame instructions in [P, END): the position after the
// last instruction that is not a DW_CFA_nop (P when there is none), the
// count of DW_CFA_set_loc and, when OFFSETS is given, their operands'
// offsets from BASE. Null for an instruction that cannot be scanned.
const oxel_byte *
scan_instructions (const oxel_byte *p, const oxel_byte *end, unsigned set_loc_width, uint32_t *set_loc_count,
                   uint32_t *offsets, const oxel_byte *base)
{
  byte_reader r {p, end};
  const oxel_byte *last = p;
  uint32_t count = 0;
  while (r.p < r.end)
    {
      uint8_t op;
      if (!r.u8 (op))
        return nullptr;
      bool ok = true;
      switch (op & 0xc0)
        {
        case 0x40: // DW_CFA_advance_loc
        case 0xc0: // DW_CFA_restore
          break;
        case 0x80: // DW_CFA_offset
          ok = r.skip_leb ();
          break;
        default:
          switch (op)
            {
            case DW_CFA_nop:
              // Leaving LAST where it was is how trailing padding is found: for 44 0e 10 00 00 00
              // it ends up after the 0x10, and 3 bytes can be trimmed. A nop between two
              // instructions stays, as the later one moves LAST past it.
              continue;
            case DW_CFA_remember_state:
            case DW_CFA_restore_state:
            case DW_CFA_GNU_window_save:
            case DW_CFA_AARCH64_negate_ra_state_with_pc:
              break;
            case DW_CFA_set_loc:
              // The reader already stands behind the opcode, so this is the operand's own offset.
              // OFFSETS needs room for as many as an earlier counting scan found.
              if (offsets != nullptr)
                offsets[count] = (uint32_t) (r.p - base);
              count++;
              ok = set_loc_width != 0 && r.skip (set_loc_width);
              break;
            case DW_CFA_advance_loc1:
              ok = r.skip (1);
              break;
            case DW_CFA_advance_loc2:
              ok = r.skip (2);
              break;
            case DW_CFA_advance_loc4:
              ok = r.skip (4);
              break;
            case DW_CFA_MIPS_advance_loc8:
              ok = r.skip (8);
              break;
            case DW_CFA_restore_extended:
            case DW_CFA_undefined:
            case DW_CFA_same_value:
            case DW_CFA_def_cfa_register:
            case DW_CFA_def_cfa_offset:
            case DW_CFA_def_cfa_offset_sf:
            case DW_CFA_GNU_args_size:
              ok = r.skip_leb ();
              break;
            case DW_CFA_offset_extended:
            case DW_CFA_register:
            case DW_CFA_def_cfa:
            case DW_CFA_offset_extended_sf:
            case DW_CFA_def_cfa_sf:
            case DW_CFA_val_offset:
            case DW_CFA_val_offset_sf:
            case DW_CFA_GNU_negative_offset_extended:
              ok = r.skip_leb () && r.skip_leb ();
              break;
            case DW_CFA_def_cfa_expression:
              {
                uint64_t length;
                ok = r.uleb (length) && r.skip (length);
                break;
              }
            case DW_CFA_expression:
            case DW_CFA_val_expression:
              {
                uint64_t length;
                ok = r.skip_leb () && r.uleb (length) && r.skip (length);
                break;
              }
            default:
              ok = false;
              break;
            }
        }
      if (!ok)
        return nullptr;
      last = r.p;
    }
  *set_loc_count = count;
  return last;
}
}

// Signed 2- and 4-byte values are widened through the signed type, so 0xfffffff0 reads as -16 and
// sums with 64-bit addresses come out right. A width of 0 reads as 0.
uint64_t
eh_read_value (oxel *file, const oxel_byte *p, unsigned width, bool is_signed)
{
  // Call-frame data is in the file's data byte order.
  return with_elf_traits (true, file->vector->data_byte_order == OXEL_ENDIAN_BIG, [&]<typename T> () -> uint64_t {
    switch (width)
      {
      case 2:
        return is_signed ? (uint64_t) (int16_t) T::get16 (p) : T::get16 (p);
      case 4:
        return is_signed ? (uint64_t) (int32_t) T::get32 (p) : T::get32 (p);
      case 8:
        return T::get64 (p);
      default:
        return 0;
      }
  });
}

void
eh_write_value (oxel *file, uint64_t value, oxel_byte *p, unsigned width)
{
  with_elf_traits (true, file->vector->data_byte_order == OXEL_ENDIAN_BIG, [&]<typename T> () {
    switch (width)
      {
      case 2:
        T::put16 (value, p);
        break;
      case 4:
        T::put32 (value, p);
        break;
      case 8:
        T::put64 (value, p);
        break;
      default:
        break;
      }
  });
}

namespace
{
uint64_t
symbol_index (const elf_reloc_cursor *cursor, const Elf_Internal_Rela *rel)
{
  return rel->r_info >> cursor->symbol_shift;
}

// Moves the cursor past the relocations before OFFSET.
void
skip_relocs_before (elf_reloc_cursor *cursor, uint64_t offset)
{
  // The cursor goes forward only. That works because the parser asks for places in rising order,
  // and it needs the relocations sorted by r_offset.
  while (cursor->current < cursor->relocs_end && cursor->current->r_offset < offset)
    cursor->current++;
}

// Moves the cursor past the relocations before OFFSET; false when one of
// them has a symbol.
bool
no_symbol_relocs_before (elf_reloc_cursor *cursor, uint64_t offset)
{
  // Relocations with symbol index 0 are let through. On false the cursor stays on the one that has
  // a symbol. The parser uses this for the parts of a CIE that it reads as plain constants.
  for (; cursor->current < cursor->relocs_end && cursor->current->r_offset < offset; cursor->current++)
    if (symbol_index (cursor, cursor->current) != 0)
      return false;
  return true;
}

bool
reloc_at (elf_reloc_cursor *cursor, uint64_t offset)
{
  skip_relocs_before (cursor, offset);
  return cursor->current < cursor->relocs_end && cursor->current->r_offset == offset;
}

// The code section an FDE's relocation names, found as the collector finds
// a relocation's target; null when it names none.
asection *
fde_code_section (oxel_link_info *info, asection *section, elf_reloc_cursor *cursor)
{
  elf_gc_mark_hook hook = get_elf_backend_data (section->owner)->gc_reloc_target;
  if (hook == nullptr)
    hook = _oxel_elf_gc_reloc_target_section;
  return _oxel_elf_gc_target_of_reloc (info, section, hook, cursor, nullptr);
}

bool
section_is_discarded (const asection *section)
{
  return section->output_section != nullptr && section->output_section == &oxel_abs_section;
}

// The parser of one section; every failure is one return of false.
struct eh_frame_parser
{
  oxel *file;
  oxel_link_info *info;
  asection *section;
  elf_reloc_cursor *cursor;
  const oxel_byte *contents;
  uint64_t size;
  unsigned address_size;
  bool relocatable;
  bool linker_made_without_relocs;
  eh_frame_section_info *sec_info = nullptr;
  // One description for each CIE read so far, in offset order, which lets parse_fde find a CIE by
  // bisection. Unless the output is relocatable they are handed to sec_info for merging.
  eh_cie_description *cies = nullptr;
  uint32_t cie_count = 0;
  // The size of sec_info->records. The count in sec_info is set only on success, so the clean-up
  // after a failure goes by this instead.
  uint32_t capacity = 0;

  // The 32-bit word at P.
  uint64_t word (const oxel_byte *p) const { return eh_read_value (file, p, 4, false); }

  bool count_records (uint32_t &records, uint32_t &cie_records);
  bool parse_cie (eh_frame_record &r, const oxel_byte *start, const oxel_byte *end);
  bool parse_fde (eh_frame_record &r, const oxel_byte *start, const oxel_byte *end);
  bool finish_record (eh_frame_record &r, const oxel_byte *start, const oxel_byte *end,
                      const oxel_byte *instructions, eh_cie_description *description);
  bool run ();
};

// Runs ahead of the parser so that both arrays are allocated once at full size: records and
// descriptions point at each other and must not move. It also makes sure that every length fits in
// the section, which run relies on without testing again.
bool
eh_frame_parser::count_records (uint32_t &records, uint32_t &cie_records)
{
  records = 0;
  cie_records = 0;
  uint64_t at = 0;
  while (at < size)
    {
      if (size - at < 4)
        return false;
      uint64_t length = word (contents + at + eh_record_offsets::length);
      // This value announces the 64-bit length form, which is refused.
      if (length == 0xffffffff)
        return false;
      if (records == UINT32_MAX)
        return false;
      records++;
      // A zero length is the terminator: it counts as a record, and nothing after it does.
      if (length == 0)
        break;
      if (size - at < 8 || length + 4 > size - at)
        return false;
      if (word (contents + at + eh_record_offsets::cie_id) == 0)
        cie_records++;
      at += length + 4;
    }
  return true;
}

// Fills both the record and the next free description. The slot counts as taken only when
// finish_record raises cie_count. The letters of the augmentation string decide which data bytes
// follow, so they are read in string order.
bool
eh_frame_parser::parse_cie (eh_frame_record &r, const oxel_byte *start, const oxel_byte *end)
{
  r.is_cie = 1;
  uint64_t length = end - start - 4;
  if (length <= 4)
    return false;
  eh_cie_description &d = cies[cie_count];
  memset (&d, 0, sizeof d);
  d.cie = &r;
  d.length = (uint32_t) length;
  d.personality_reloc = ~(uint64_t) 0;
  byte_reader rd {start + 8, end};
  if (!rd.u8 (d.version) || (d.version != 1 && d.version != 3 && d.version != 4))
    return false;
  const oxel_byte *aug = rd.p;
  const void *nul = memchr (aug, 0, end - aug);
  if (nul == nullptr)
    return false;
  size_t aug_length = static_cast<const oxel_byte *> (nul) - aug;
  if (aug_length > 19)
    return false;
  memcpy (d.augmentation, aug, aug_length);
  d.augmentation[aug_length] = 0;
  rd.p = aug + aug_length + 1;
  r.u.cie.aug_string_len = (unsigned) (aug_length + 1);
  uint64_t here = start - contents;
  // A relocation with a symbol this early would mean that the bytes just read are not final, so
  // the CIE is refused.
  if (!no_symbol_relocs_before (cursor, here + (rd.p - start)))
    return false;
  const char *letters = d.augmentation;
  if (letters[0] == 'e' && letters[1] == 'h')
    {
      if (!rd.skip (address_size))
        return false;
      letters += 2;
    }
  if (d.version == 4)
    {
      uint8_t address, segment;
      // The pointer widths used from here on come from address_size, so a version 4 CIE that
      // states another size could not be read correctly. Segment selectors would add a field to
      // the FDEs that parse_fde does not read.
      if (!rd.u8 (address) || !rd.u8 (segment) || address != address_size || segment != 0)
        return false;
    }
  if (!rd.uleb (d.code_align) || !rd.sleb (d.data_align))
    return false;
  if (d.version == 1)
    {
      uint8_t column;
      if (!rd.u8 (column))
        return false;
      d.ra_column = column;
    }
  else if (!rd.uleb (d.ra_column))
    return false;
  d.fde_encoding = DW_EH_PE_omit;
  d.lsda_encoding = DW_EH_PE_omit;
  d.per_encoding = DW_EH_PE_omit;
  for (const char *c = letters; *c != 0; c++)
    switch (*c)
      {
      case 'z':
        if (!rd.uleb (d.augmentation_size))
          return false;
        break;
      case 'L':
        if (!rd.u8 (d.lsda_encoding) || !valid_pointer_encoding (d.lsda_encoding))
          return false;
        break;
      case 'R':
        if (!rd.u8 (d.fde_encoding) || !valid_pointer_encoding (d.fde_encoding))
          return false;
        break;
      case 'P':
        {
          if (!rd.u8 (d.per_encoding))
            return false;
          unsigned width;
          switch (d.per_encoding & 7)
            {
            case DW_EH_PE_absptr:
              width = address_size;
              break;
            case DW_EH_PE_udata2:
              width = 2;
              break;
            case DW_EH_PE_udata4:
              width = 4;
              break;
            case DW_EH_PE_udata8:
              width = 8;
              break;
            default:
              return false;
            }
          if ((d.per_encoding & 0x70) == DW_EH_PE_aligned)
            {
              // An aligned pointer is padded from the start of the section: width 8 at offset 0x13
              // skips 5 bytes to 0x18. For an 8-byte pointer the layout later puts the CIE on an
              // 8-byte boundary.
              uint64_t at = rd.p - contents;
              uint64_t aligned = (at + width - 1) & ~(uint64_t) (width - 1);
              if (!rd.skip (aligned - at))
                return false;
              if (width == 8)
                r.u.cie.pers_align8 = 1;
            }
          // The offset counts from byte 8 of the record, where the version lies, so a real
          // personality pointer never has offset 0 and the offset translation can take 0 as none.
          uint64_t pointer = rd.p - start - 8;
          if (pointer > 0xff)
            return false;
          r.u.cie.pers_offset = (unsigned) pointer;
          uint64_t place = rd.p - contents;
          if (!no_symbol_relocs_before (cursor, place))
            return false;
          if (cursor->current >= cursor->relocs_end || cursor->current->r_offset != place)
            return false;
          // Kept as an index, because merging looks the symbol up later, when the cursor has moved
          // on. Further relocations at the same place are stepped over.
          d.personality_reloc = cursor->current - cursor->relocs_start;
          while (cursor->current < cursor->relocs_end && cursor->current->r_offset == place)
            cursor->current++;
          if (!rd.skip (width))
            return false;
          break;
        }
      case 'S':
      case 'B':
        break;
      default:
        return false;
      }
  // This runs from the end of the string to the first instruction, alignment factors and return
  // address column included. offset_shift uses it to tell the header fields from the instructions,
  // which move further when letters are added.
  uint64_t data_length = rd.p - (aug + aug_length + 1);
  if (data_length > 31)
    return false;
  r.u.cie.aug_data_len = (unsigned) data_length;

  // An absolute code address in such an output would need a run-time relocation, a pc-relative one
  // does not. An 'R' with an absolute encoding is marked to be changed; a missing 'R' is marked to
  // be added, and an empty string gets a 'z' as well. For 'L' it is only noted that a change is
  // possible, as that depends on the FDEs.
  if (oxel_output_is_pic (info) && get_elf_backend_data (file)->eh_frame_may_pcrel (file, info, section))
    {
      if ((d.fde_encoding & 0x70) == DW_EH_PE_absptr && d.fde_encoding != DW_EH_PE_omit)
        r.to_pcrel = 1;
      else if (d.fde_encoding == DW_EH_PE_omit && (d.per_encoding & 0x70) != DW_EH_PE_aligned)
        {
          // A CIE with an aligned personality pointer does not get here: 2 more bytes in front of
          // the pointer would upset its padding.
          r.u.cie.insert_fde_encoding = 1;
          r.to_pcrel = 1;
          if (d.augmentation[0] == 0)
            r.insert_aug_size = 1;
        }
      if ((d.lsda_encoding & 0x70) == DW_EH_PE_absptr && d.lsda_encoding != DW_EH_PE_omit)
        d.lsda_can_be_pcrel = true;
    }
  // Without an 'R' the FDEs hold absolute pointers. The default is filled in only now because the
  // test above needs to see that the letter was missing.
  if (d.fde_encoding == DW_EH_PE_omit)
    d.fde_encoding = DW_EH_PE_absptr;
  return finish_record (r, start, end, rd.p, &d);
}

bool
eh_frame_parser::parse_fde (eh_frame_record &r, const oxel_byte *start, const oxel_byte *end)
{
  uint64_t here = start - contents;
  uint64_t id = word (start + eh_record_offsets::cie_id);
  // The CIE lies ID bytes before the id field, among those read already.
  if (id > here + 4)
    return false;
  // An FDE at 0x18 with id 0x1c uses the CIE at 0x18 + 4 - 0x1c = 0. The test before this keeps
  // the subtraction from wrapping.
  uint64_t cie_offset = here + 4 - id;
  // The CIEs read so far are in offset order.
  eh_cie_description *found = std::lower_bound (cies, cies + cie_count, cie_offset,
                                                [] (const eh_cie_description &c, uint64_t at) {
                                                  return c.cie->in_offset < at;
                                                });
  if (found == cies + cie_count || found->cie->in_offset != cie_offset)
    return false;
  eh_cie_description *d = found;
  eh_frame_record *cie = d->cie;
  r.u.fde.used_cie = cie;
  r.to_pcrel = cie->to_pcrel;
  r.insert_aug_size = cie->insert_aug_size;
  r.fde_enc = d->fde_encoding;
  r.lsda_enc = d->lsda_encoding;

  if (!linker_made_without_relocs)
    {
      if (!reloc_at (cursor, here + 8))
        return false;
      asection *code = fde_code_section (info, section, cursor);
      if (code == nullptr || code->owner != file)
        return false;
      elf_section_data *code_data = oxel_elf_section_data (code);
      if (code_data == nullptr)
        return false;
      // The FDE goes to the head of its code section's list, which _oxel_elf_mark_fde_targets
      // walks. If a later record fails, _oxel_elf_read_eh_frame takes it off again.
      r.u.fde.next_in_code_section = code_data->fde_list;
      code_data->fde_list = &r;
    }
  unsigned width = eh_pointer_width (d->fde_encoding, address_size);
  byte_reader rd {start + 8, end};
  const oxel_byte *length_at = start + 8 + width;
  if (!rd.skip (width) || !rd.skip (width))
    return false;
  // A length of 0 with no relocation that could still change it covers no code. The null used_cie
  // is the mark for this: editing and marking both pass over such an FDE, so it stays removed. The
  // rest of the record is still parsed and checked.
  if (!reloc_at (cursor, length_at - contents) && eh_read_value (file, length_at, width, false) == 0)
    {
      r.u.fde.used_cie = nullptr;
      if (info->hooks != nullptr && info->hooks->report_map != nullptr)
        info->hooks->report_map (info, "discarding zero address range FDE in %pB(%pA).\n", file, section);
    }
  uint64_t augmentation_size = 0;
  if (d->augmentation[0] == 'z' && !rd.uleb (augmentation_size))
    return false;
  const oxel_byte *augmentation = rd.p;
  if (d->lsda_encoding != DW_EH_PE_omit)
    {
      uint64_t at = rd.p - start - 8;
      if (at > 0xff)
        return false;
      r.lsda_at = (unsigned) at;
      // One FDE with a relocation on its LSDA pointer is enough to switch the CIE, since the
      // encoding is shared by the FDEs that use it.
      if (d->lsda_can_be_pcrel && reloc_at (cursor, rd.p - contents))
        cie->u.cie.lsda_to_pcrel = 1;
    }
  // With a 'z' the stated size decides where the instructions begin, whatever the LSDA pointer
  // took. Without one the pointer is the only data there can be.
  if (d->augmentation[0] == 'z')
    {
      rd.p = augmentation;
      if (!rd.skip (augmentation_size))
        return false;
    }
  else if (d->lsda_encoding != DW_EH_PE_omit && !rd.skip (eh_pointer_width (d->lsda_encoding, address_size)))
    return false;
  return finish_record (r, start, end, rd.p, nullptr);
}

// The common end of both parsers: scans the instructions, cuts trailing nops off the record and
// stores what editing needs. DESCRIPTION is null for an FDE. A DW_CFA_set_loc in a CIE is refused,
// because operands are tracked for FDEs only.
bool
eh_frame_parser::finish_record (eh_frame_record &r, const oxel_byte *start, const oxel_byte *end,
                                const oxel_byte *instructions, eh_cie_description *description)
{
  unsigned set_loc_width = eh_pointer_width (r.fde_enc, address_size);
  uint32_t set_locs = 0;
  const oxel_byte *last = scan_instructions (instructions, end, set_loc_width, &set_locs, nullptr, nullptr);
  if (last == nullptr || (r.is_cie && set_locs != 0))
    return false;
  uint32_t trimmed = (uint32_t) (end - last);
  // Padding comes back as needed: the layout aligns the next record and the writer fills the space
  // between with nops.
  r.size -= trimmed;
  if (description != nullptr)
    {
      // The length is compared when merging, so without the cut two CIEs that differ only in their
      // padding would not match.
      description->length -= trimmed;
      uint64_t count = last - instructions;
      // Instructions longer than the compared prefix never merge, so the
      // length byte need not hold more.
      description->initial_insn_length = count > 0xff ? 0xff : (uint8_t) count;
      memcpy (description->initial_instructions, instructions,
              std::min<uint64_t> (count, EH_CIE_INSTRUCTION_PREFIX));
      r.fde_enc = description->fde_encoding;
      r.lsda_enc = description->lsda_encoding;
      // For a relocatable output no description is kept, so its CIEs are not merged, and the
      // writer leaves a pc-relative personality pointer as it is.
      if (!relocatable)
        {
          r.u.cie.state.description = description;
          if ((description->per_encoding & 0x70) == DW_EH_PE_pcrel)
            r.u.cie.pers_is_pcrel = 1;
        }
      if (!no_symbol_relocs_before (cursor, end - contents))
        return false;
      // From here on parse_fde can find this CIE.
      cie_count++;
    }
  else if (set_locs != 0 && ((r.fde_enc & 0x70) == DW_EH_PE_pcrel || r.to_pcrel))
    {
      // Element 0 holds the count and the offsets start at element 1, hence the extra element here
      // and OFFSETS + 1 in the second scan. That scan goes over bytes the first one accepted, so
      // its result needs no test. The offsets count from byte 8 of the FDE.
      auto *offsets = static_cast<uint32_t *> (oxel_arena_alloc (file, ((uint64_t) set_locs + 1) * sizeof (uint32_t)));
      if (offsets == nullptr)
        return false;
      offsets[0] = set_locs;
      uint32_t again = 0;
      scan_instructions (instructions, end, set_loc_width, &again, offsets + 1, start + 8);
      r.set_loc_offsets = offsets;
    }
  r.is_removed = 1;
  return true;
}

bool
eh_frame_parser::run ()
{
  uint32_t records, cie_records;
  if (!count_records (records, cie_records))
    return false;
  capacity = records;
  sec_info = static_cast<eh_frame_section_info *> (oxel_arena_zalloc (file, sizeof (eh_frame_section_info)));
  if (sec_info == nullptr)
    return false;
  sec_info->records
    = static_cast<eh_frame_record *> (oxel_arena_zalloc (file, (uint64_t) records * sizeof (eh_frame_record)));
  if (records != 0 && sec_info->records == nullptr)
    return false;
  if (cie_records != 0)
    {
      cies = static_cast<eh_cie_description *> (
        oxel_arena_zalloc (file, (uint64_t) cie_records * sizeof (eh_cie_description)));
      if (cies == nullptr)
        return false;
    }

  uint64_t at = 0;
  uint32_t done = 0;
  while (at < size && done < records)
    {
      eh_frame_record &r = sec_info->records[done];
      uint64_t length = word (contents + at + eh_record_offsets::length);
      // Relocations left over from the record before are passed, so first_reloc is the first one
      // at or after this record's start.
      skip_relocs_before (cursor, at);
      r.size = (uint32_t) (length + 4);
      r.in_offset = (uint32_t) at;
      r.first_reloc = (uint32_t) (cursor->current - cursor->relocs_start);
      if (length == 0)
        {
          // The terminator: nothing but zero words after it, and no
          // relocation with a symbol up to the end.
          for (uint64_t p = at + 4; p + 4 <= size; p += 4)
            if (word (contents + p) != 0)
              return false;
          if (!no_symbol_relocs_before (cursor, size))
            return false;
          r.is_removed = 1;
          done++;
          break;
        }
      const oxel_byte *start = contents + at;
      const oxel_byte *end = start + length + 4;
      // A zero id marks a CIE; in an FDE the field is the distance back to its CIE, which cannot
      // be 0.
      bool ok = word (start + eh_record_offsets::cie_id) == 0 ? parse_cie (r, start, end) : parse_fde (r, start, end);
      if (!ok)
        return false;
      done++;
      at += length + 4;
    }
  if (done != records)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  sec_info->count = done;
  sec_info->cie_count = cie_count;
  return true;
}

}

// Made zeroed on first use, in the output's arena, so that reading, editing and writing share one
// state for the link. The result is null without an ELF link table or without memory.
elf_eh_frame_hdr_state *
elf_eh_frame_hdr_state_of (oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return nullptr;
  if (table->eh_frame_hdr_state == nullptr)
    table->eh_frame_hdr_state = static_cast<elf_eh_frame_hdr_state *> (
      oxel_arena_zalloc (info->output_file, sizeof (elf_eh_frame_hdr_state)));
  return table->eh_frame_hdr_state;
}

// Returns true for a section read into records and also for one with nothing to do: empty, without
// contents, already read or discarded. A caller that needs the records has to look at info_kind.
bool
_oxel_elf_read_eh_frame (oxel *file, oxel_link_info *info, asection *section, elf_reloc_cursor *cursor)
{
  if (section->size == 0 || (section->flags & CONTENTS) == 0 || section->info_kind != SEC_INFO_NONE
      || section_is_discarded (section))
    return true;
  // Collection reads each .eh_frame before the editing pass does; a
  // section that failed once is reported once.
  elf_section_data *section_data = oxel_elf_section_data (section);
  if (section_data != nullptr && section_data->eh_frame_unreadable)
    return false;
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr)
    return false;
  const elf_backend_data *bed = get_elf_backend_data (file);
  oxel_byte *contents = nullptr;
  eh_frame_parser parser {file, info, section, cursor, nullptr, section->size, 0, false, false};
  parser.relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  parser.linker_made_without_relocs
    = (section->flags & LINKER_CREATED) != 0 && (cursor == nullptr || cursor->relocs_start == cursor->relocs_end);
  elf_reloc_cursor empty {};
  // In an empty cursor start and end are both null, so the parser finds no relocation anywhere and
  // needs no test for a missing cursor.
  if (cursor == nullptr)
    parser.cursor = &empty;
  parser.cursor->current = parser.cursor->relocs_start;
  // Offsets and sizes in a record have 32 bits.
  bool ok = section->size < ((uint64_t) 1 << 32);
  if (ok)
    {
      parser.address_size = bed->fde_pointer_size (file, section);
      ok = parser.address_size != 0 && _oxel_elf_view_section_contents (file, section, &contents);
    }
  if (ok)
    {
      parser.contents = contents;
      ok = parser.run ();
    }
  if (!ok)
    {
      // FDEs already put on their code sections' lists go off again.
      eh_frame_record *first = parser.sec_info != nullptr ? parser.sec_info->records : nullptr;
      if (first != nullptr)
        for (asection *s = file->sections; s != nullptr; s = s->next)
          {
            elf_section_data *data = oxel_elf_section_data (s);
            if (data == nullptr)
              continue;
            // Walking by the address of the link lets the head and a middle entry be taken out
            // alike. Only pointers into this section's array go, since the list may also hold FDEs
            // of another .eh_frame section of the file.
            eh_frame_record **link = &data->fde_list;
            while (*link != nullptr)
              if (*link >= first && *link < first + parser.capacity)
                *link = (*link)->u.fde.next_in_code_section;
              else
                link = &(*link)->u.fde.next_in_code_section;
          }
      if (contents != nullptr)
        _oxel_elf_munmap_section_contents (section, contents);
      _oxel_report_error ("error in %pB(%pA); no .eh_frame_hdr table will be created", file, section);
      if (section_data != nullptr)
        section_data->eh_frame_unreadable = true;
      // A table without this section's FDEs would be incomplete, so none is made.
      hdr->build_table = false;
      return false;
    }
  _oxel_elf_munmap_section_contents (section, contents);
  section->info_kind = SEC_INFO_EH_FRAME;
  section->info = parser.sec_info;
  if (!parser.relocatable)
    parser.sec_info->cies = parser.cies;
  return true;
}

// ---------------------------------------------------------------------------
// Merging CIEs.

namespace
{
uint32_t
cie_hash (const void *entry)
{
  return static_cast<const eh_cie_description *> (entry)->hash;
}

int
cie_equal (const void *entry, const void *key)
{
  auto *a = static_cast<const eh_cie_description *> (entry);
  auto *b = static_cast<const eh_cie_description *> (key);
  // A local personality is known by its file and symbol index, so CIEs that use one merge only
  // within one input. A global one is known by its hash table entry.
  bool same_personality = a->local_personality
                            ? a->personality.local.file_id == b->personality.local.file_id
                                && a->personality.local.index == b->personality.local.index
                            : a->personality.entry == b->personality.entry;
  // Two sorts of CIE equal nothing, not even themselves: those with the string "eh", which have an
  // extra pointer that is not compared here, and those with more instructions than the stored
  // prefix, whose remaining bytes are not at hand. A field compared here may enter
  // compute_cie_hash; one that is not compared must stay out of it, or equal CIEs could hash
  // apart.
  return a->hash == b->hash && a->length == b->length && a->version == b->version
         && a->local_personality == b->local_personality && strcmp (a->augmentation, b->augmentation) == 0
         && a->code_align == b->code_align && a->data_align == b->data_align && a->ra_column == b->ra_column
         && a->augmentation_size == b->augmentation_size && same_personality
         && a->output_section == b->output_section && a->per_encoding == b->per_encoding
         && a->lsda_encoding == b->lsda_encoding && a->fde_encoding == b->fde_encoding
         && strcmp (a->augmentation, "eh") != 0 && a->initial_insn_length == b->initial_insn_length
         && a->initial_insn_length <= EH_CIE_INSTRUCTION_PREFIX
         && memcmp (a->initial_instructions, b->initial_instructions, a->initial_insn_length) == 0;
}

template <typename T>
uint32_t
chain (uint32_t hash, const T &value, size_t bytes = sizeof (T))
{
  // The value's bytes are hashed as they lie in memory, so T must be a type without padding. The
  // hash so far seeds the next step.
  return jenkins_hash_bytes (&value, bytes, hash);
}

uint32_t
compute_cie_hash (const eh_cie_description &d)
{
  uint32_t h = chain (0, d.length);
  h = chain (h, d.version);
  h = jenkins_hash_bytes (d.augmentation, strlen (d.augmentation) + 1, h);
  h = chain (h, d.code_align);
  h = chain (h, d.data_align);
  h = chain (h, d.ra_column);
  h = chain (h, d.augmentation_size);
  // The shift binds tighter than the xor: file 3 and index 5 give 0x300000005.
  uint64_t personality = d.local_personality ? (uint64_t) d.personality.local.file_id << 32 ^ d.personality.local.index
                                             : (uint64_t) (uintptr_t) d.personality.entry;
  h = chain (h, personality);
  // The output section takes part because an FDE reaches its CIE by a distance within one output
  // section.
  h = chain (h, (uint64_t) (uintptr_t) d.output_section);
  h = chain (h, d.per_encoding);
  h = chain (h, d.lsda_encoding);
  h = chain (h, d.fde_encoding);
  h = chain (h, d.initial_insn_length);
  return jenkins_hash_bytes (d.initial_instructions,
                             std::min<unsigned> (d.initial_insn_length, EH_CIE_INSTRUCTION_PREFIX), h);
}

// Resolves the personality of CIE's description; false leaves the CIE
// unmerged.
bool
resolve_personality (oxel_link_info *info, asection *section, eh_frame_record *cie, eh_cie_description *d,
                     elf_reloc_cursor *cursor)
{
  // Without a personality the fields keep the zeros the parser set, so two such CIEs compare as
  // having the same one.
  if (d->personality_reloc == ~(uint64_t) 0)
    return true;
  if (cursor == nullptr || d->personality_reloc >= (uint64_t) (cursor->relocs_end - cursor->relocs_start))
    return false;
  const Elf_Internal_Rela *rel = cursor->relocs_start + d->personality_reloc;
  uint64_t index = symbol_index (cursor, rel);
  bool binds_locally;
  if (index < cursor->local_count && cursor->local_symbols != nullptr
      && elf_st_bind (cursor->local_symbols[index].st_info) == STB_LOCAL)
    {
      const Elf_Internal_Sym *local = &cursor->local_symbols[index];
      asection *defined
        = local->st_shndx < SHN_LORESERVE ? oxel_elf_index_to_section (cursor->input, local->st_shndx) : nullptr;
      if (defined == nullptr)
        return false;
      // When the symbol's section gave way to another copy, it is the copy kept that must have a
      // place in the output.
      asection *place = defined->kept_section != nullptr ? defined->kept_section : defined;
      if (place->output_section == nullptr)
        return false;
      d->local_personality = true;
      d->personality.local.file_id = cursor->input->id;
      d->personality.local.index = index;
      binds_locally = true;
    }
  else
    {
      if (cursor->symbol_entries == nullptr || index < cursor->first_global)
        return false;
      elf_link_hash_entry *entry = cursor->symbol_entries[index - cursor->first_global];
      entry = entry != nullptr ? elf_follow_links (info, entry) : nullptr;
      if (entry == nullptr)
        return false;
      d->personality.entry = entry;
      binds_locally = _oxel_elf_symbol_binds_locally (entry, info, false);
    }
  oxel *file = section->owner;
  // An absolute pointer to a symbol bound within this output can become a distance. pers_is_pcrel
  // is set along with it because the writer tests that flag before it touches the pointer at all.
  if (binds_locally && oxel_output_is_pic (info) && (d->per_encoding & 0x70) == DW_EH_PE_absptr
      && get_elf_backend_data (file)->eh_frame_may_pcrel (file, info, section))
    {
      cie->u.cie.pers_to_pcrel = 1;
      cie->u.cie.pers_is_pcrel = 1;
    }
  return true;
}

// The record CIE's FDEs use after merging: CIE itself, or an identical
// one kept earlier.
eh_frame_record *
merge_cie (oxel_link_info *info, asection *section, eh_frame_record *cie, eh_cie_description *d,
           elf_reloc_cursor *cursor, elf_eh_frame_hdr_state *hdr)
{
  if (!resolve_personality (info, section, cie, d, cursor))
    return cie;
  // The output section and the personality resolved above both enter the hash, so it can be
  // computed only now.
  d->output_section = section->output_section;
  d->hash = compute_cie_hash (*d);
  if (hdr->cie_table == nullptr)
    {
      hdr->cie_table = htab_try_make (1, cie_hash, cie_equal, free);
      if (hdr->cie_table == nullptr)
        return cie;
    }
  void **slot = htab_slot_for_hash (hdr->cie_table, d, d->hash, HTAB_ADD);
  if (slot == nullptr)
    return cie;
  if (*slot == HTAB_EMPTY_SLOT)
    {
      // The table releases its entries with free, so it gets a malloc'ed copy. The copy's cie
      // still points at the input's record, which is how a later match finds the CIE to use.
      auto *copy = static_cast<eh_cie_description *> (malloc (sizeof *d));
      if (copy == nullptr)
        {
          htab_erase_slot (hdr->cie_table, slot);
          return cie;
        }
      *copy = *d;
      *slot = copy;
      return cie;
    }
  eh_frame_record *kept = static_cast<eh_cie_description *> (*slot)->cie;
  // The caller had just revived this CIE, and that is taken back. merged_into replaces the section
  // stored in the same state field, so is_merged has to be tested before the field is read.
  cie->is_removed = 1;
  cie->u.cie.is_merged = 1;
  cie->u.cie.state.merged_into = kept;
  // The kept CIE now states the LSDA encoding for the FDEs of both. If either needed the change to
  // pc-relative, the kept one has to make it.
  kept->u.cie.lsda_to_pcrel |= cie->u.cie.lsda_to_pcrel;
  return kept;
}

bool
is_terminator (const eh_frame_record &r)
{
  return !r.is_cie && r.size == 4;
}

// Whether SECTION is the last input section placed in its output section.
// Editing runs while the linker keeps its input lists, before any link
// order exists: the output's link-order fields then hold that list (they
// share their storage), so only the input's own link is read.
bool
last_in_output (const asection *section)
{
  return section->next_input == nullptr;
}

unsigned
record_alignment (const eh_frame_record &r, unsigned address_size)
{
  if (is_terminator (r))
    return 4;
  if (r.is_cie)
    return r.u.cie.pers_align8 ? 8 : 4;
  // The code address lies at byte 8 of an FDE, so an 8-aligned record keeps 8-byte addresses
  // aligned within the section.
  return eh_pointer_width (r.fde_enc, address_size) == 8 ? 8 : 4;
}

unsigned
record_growth (const eh_frame_record &r)
{
  // A letter brings one byte of data: "" turned into "zR" adds 4 bytes to a CIE, while an FDE
  // gains at most its augmentation length. These sizes must match what rewrite_cie and rewrite_fde
  // insert.
  if (r.is_cie)
    return 2 * (r.insert_aug_size + r.u.cie.insert_fde_encoding);
  return r.insert_aug_size;
}

// The warnings about FDE encodings that keep the header table from being
// made, counted over the whole run.
unsigned encoding_warnings;

// The end of the code address and length of an FDE, from its byte 0.
uint32_t
fde_pointers_end (const eh_frame_record &r, unsigned address_size)
{
  if (r.fde_enc == DW_EH_PE_omit)
    return 8;
  return 8 + 2 * eh_pointer_width (r.fde_enc, address_size);
}

// The index of the record holding OFFSET, or -1.
int64_t
find_record (const eh_frame_section_info *sec_info, uint64_t raw_size, uint64_t offset)
{
  // Bisects for the first record that starts after OFFSET; the one before it is the candidate.
  // With records at 0, 0x18 and 0x40, offset 0x20 ends with low = 2, so record 1.
  uint32_t low = 0, high = sec_info->count;
  while (low < high)
    {
      uint32_t mid = low + (high - low) / 2;
      if (sec_info->records[mid].in_offset <= offset)
        low = mid + 1;
      else
        high = mid;
    }
  if (low == 0)
    return -1;
  const eh_frame_record &r = sec_info->records[low - 1];
  // The end is the start of the next record and not in_offset + r.size, because r.size has lost
  // its trailing nops and OFFSET may fall among them. Bytes after a terminator belong to no
  // record.
  uint64_t end = low < sec_info->count ? sec_info->records[low].in_offset
                 : is_terminator (r)    ? (uint64_t) r.in_offset + 4
                                        : raw_size;
  return offset < end ? (int64_t) (low - 1) : -1;
}

uint64_t
raw_size_of (const asection *section)
{
  // Offsets in the input are measured against the size before editing; prior_size is 0 as long as
  // no pass has changed the size.
  return section->prior_size != 0 ? section->prior_size : section->size;
}

// How far OFFSET of an edited section moves.
int64_t
offset_shift (const asection *section, const eh_frame_section_info *sec_info, uint64_t offset, unsigned address_size)
{
  int64_t i = find_record (sec_info, raw_size_of (section), offset);
  if (i < 0)
    return 0;
  const eh_frame_record &r = sec_info->records[i];
  if (r.is_cie && r.u.cie.is_merged)
    {
      // The kept CIE may lie in another input section, so this is a distance between output
      // offsets and can lead outside SECTION.
      const eh_frame_record *kept = r.u.cie.state.merged_into;
      const asection *holder = kept->u.cie.state.section;
      return (int64_t) (holder->offset_in_output + kept->out_offset) - (int64_t) r.in_offset
             - (int64_t) section->offset_in_output;
    }
  if (r.is_removed)
    {
      // An offset in a dropped record moves to the start of the next kept one, or to the section's
      // new end.
      uint64_t next = section->size;
      for (uint32_t j = (uint32_t) i + 1; j < sec_info->count; j++)
        if (!sec_info->records[j].is_removed)
          {
            next = sec_info->records[j].out_offset;
            break;
          }
      return (int64_t) next - (int64_t) r.in_offset;
    }
  int64_t shift = (int64_t) r.out_offset - (int64_t) r.in_offset;
  uint64_t inside = offset - r.in_offset;
  if (!r.is_cie && r.insert_aug_size && inside >= fde_pointers_end (r, address_size))
    shift += 1;
  if (r.is_cie)
    {
      // Fields behind the string move by the new letters, the instructions by letters and data.
      // With an empty string string_end is 10 and n is 2, so offset 10 moves 2 bytes more than the
      // record and the first instruction 4.
      unsigned n = r.insert_aug_size + r.u.cie.insert_fde_encoding;
      uint64_t string_end = 9 + r.u.cie.aug_string_len;
      if (inside >= string_end)
        shift += n;
      if (inside >= string_end + r.u.cie.aug_data_len)
        shift += n;
    }
  return shift;
}
}

// Returns whether the section's layout changed, and does its work once per section. The order in
// which sections are passed in decides which of several identical CIEs stays: the first one
// revived is kept and later ones are merged into it.
bool
_oxel_elf_edit_eh_frame (oxel *file, oxel_link_info *info, asection *section, elf_reloc_dropped_test dropped,
                         elf_reloc_cursor *cursor)
{
  if (section->info_kind != SEC_INFO_EH_FRAME || section->info == nullptr)
    return false;
  auto *sec_info = static_cast<eh_frame_section_info *> (section->info);
  if (sec_info->edited)
    return false;
  sec_info->edited = true;
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr)
    return false;
  const elf_backend_data *bed = get_elf_backend_data (file);
  unsigned address_size = bed->fde_pointer_size (file, section);
  bool pic = oxel_output_is_pic (info);
  bool linker_made_without_relocs
    = (section->flags & LINKER_CREATED) != 0 && (cursor == nullptr || cursor->relocs_start == cursor->relocs_end);
  oxel_byte *contents = nullptr;

  for (uint32_t i = 0; i < sec_info->count; i++)
    {
      eh_frame_record &r = sec_info->records[i];
      if (is_terminator (r))
        {
          // A terminator ends the list for whoever reads the output, so one in the middle would
          // hide the records of the sections after it.
          r.is_removed = !last_in_output (section);
          continue;
        }
      if (r.is_cie || r.u.fde.used_cie == nullptr)
        continue;
      bool keep;
      if (linker_made_without_relocs)
        {
          if (contents == nullptr && !_oxel_elf_view_section_contents (file, section, &contents))
            return false;
          // The linker fills in the code address of its own FDEs only when
          // it writes the code (the stubs), so the field still holds 0
          // here; the code's extent, which follows it, tells whether there
          // is code to describe.
          unsigned width = eh_pointer_width (r.fde_enc, address_size);
          keep = r.in_offset + 8 + 2 * (uint64_t) width <= raw_size_of (section)
                 && eh_read_value (file, contents + r.in_offset + 8 + width, width,
                                   (r.fde_enc & DW_EH_PE_signed) != 0) != 0;
        }
      else if (cursor == nullptr || r.first_reloc >= (uint64_t) (cursor->relocs_end - cursor->relocs_start))
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          keep = true;
        }
      else
        {
          cursor->current = cursor->relocs_start + r.first_reloc;
          OXEL_ASSERT (cursor->current->r_offset == r.in_offset + 8);
          keep = !dropped (r.in_offset + 8, cursor);
        }
      if (!keep)
        continue;
      uint8_t application = r.fde_enc & 0x70;
      if (pic && ((!r.to_pcrel && application == DW_EH_PE_absptr) || application == DW_EH_PE_aligned))
        {
          // Ten warnings name their section, the eleventh announces the silence, and the count
          // then stops at 11.
          if (info->eh_frame_hdr_kind != OXEL_EH_FRAME_HDR_NONE && encoding_warnings <= 10)
            {
              if (encoding_warnings < 10)
                _oxel_report_error ("FDE encoding in %pB(%pA) prevents .eh_frame_hdr table being created", file,
                                    section);
              else
                _oxel_report_error ("further warnings about FDE encoding preventing .eh_frame_hdr generation "
                                    "dropped");
              encoding_warnings++;
            }
          hdr->build_table = false;
        }
      r.is_removed = 0;
      // This count sizes the search table, and the writer has to produce as many rows for the
      // table to be used.
      hdr->fde_count++;
      eh_frame_record *cie = r.u.fde.used_cie;
      // Only the first kept FDE of a CIE gets as far as merging. Later ones follow merged_into if
      // the CIE was merged, or find it revived and leave used_cie alone.
      if (cie->u.cie.is_merged)
        r.u.fde.used_cie = cie->u.cie.state.merged_into;
      else if (cie->is_removed)
        {
          // The description has to be read before the section is stored, because both live in the
          // same state field.
          eh_cie_description *d = sec_info->cies != nullptr ? cie->u.cie.state.description : nullptr;
          cie->u.cie.state.section = section;
          cie->is_removed = 0;
          if (d != nullptr)
            r.u.fde.used_cie = merge_cie (info, section, cie, d, cursor, hdr);
        }
    }
  if (contents != nullptr)
    _oxel_elf_munmap_section_contents (section, contents);
  // The descriptions are read no more: a CIE never revived names its
  // section in their place.
  for (uint32_t i = 0; i < sec_info->count; i++)
    {
      eh_frame_record &r = sec_info->records[i];
      if (r.is_cie && r.is_removed && !r.u.cie.is_merged)
        r.u.cie.state.section = section;
    }
  sec_info->cies = nullptr;

  // The new layout.
  bool changed = false;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < sec_info->count; i++)
    {
      eh_frame_record &r = sec_info->records[i];
      if (r.is_removed)
        {
          changed = true;
          continue;
        }
      uint64_t align = record_alignment (r, address_size);
      // Rounds up to the alignment, a power of two: 0x1d with 8 gives 0x20. The writer counts the
      // 3 bytes between into the record before, so the list has no holes.
      offset = (offset + align - 1) & ~(align - 1);
      if (offset != r.in_offset)
        changed = true;
      r.out_offset = (uint32_t) offset;
      offset += r.size + record_growth (r);
    }
  uint64_t new_size = (offset + 3) & ~(uint64_t) 3;
  if (new_size != section->size)
    changed = true;
  if (section->prior_size == 0)
    section->prior_size = section->size;
  section->size = new_size;
  return changed;
}

// The value is changed in place, so a symbol must be passed once, after its section was edited. A
// second call would shift it again.
bool
_oxel_elf_shift_eh_frame_symbol (elf_link_hash_entry *entry, void *)
{
  oxel_link_hash_entry &base = entry->base;
  if (base.kind != LINK_SYM_DEFINED && base.kind != LINK_SYM_WEAK_DEFINED)
    return true;
  asection *section = base.u.defined.section;
  if (section == nullptr || section->info_kind != SEC_INFO_EH_FRAME || section->info == nullptr
      || section->owner == nullptr || !static_cast<eh_frame_section_info *> (section->info)->edited)
    return true;
  unsigned address_size = get_elf_backend_data (section->owner)->fde_pointer_size (section->owner, section);
  base.u.defined.value += offset_shift (section, static_cast<eh_frame_section_info *> (section->info),
                                        base.u.defined.value, address_size);
  return true;
}

// Gives the new offset within SECTION, or -1 for a place whose record is gone, or -2 for a field
// that the writer turns pc-relative and that needs no run-time relocation.
int64_t
_oxel_elf_eh_frame_translate_offset (oxel *, oxel_link_info *, asection *section, oxel_vma offset)
{
  if (section->info_kind != SEC_INFO_EH_FRAME || section->info == nullptr)
    return (int64_t) offset;
  auto *sec_info = static_cast<eh_frame_section_info *> (section->info);
  // Read (by the collector) but never edited: it goes out as it came.
  if (!sec_info->edited)
    return (int64_t) offset;
  uint64_t raw = raw_size_of (section);
  // A place at or past the end keeps its distance from the end: with 0x40 bytes before editing and
  // 0x30 after, 0x44 becomes 0x34.
  if (offset >= raw)
    return (int64_t) (offset - raw + section->size);
  int64_t i = find_record (sec_info, raw, offset);
  if (i < 0)
    {
      _oxel_report_error ("%pB(%pA): offset %#lx lies in no .eh_frame record", section->owner, section,
                          (unsigned long) offset);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return ELF_OFFSET_INVALID;
    }
  const eh_frame_record &r = sec_info->records[i];
  if (r.is_removed)
    return -1;
  uint64_t inside = offset - r.in_offset;
  if (!r.is_cie)
    {
      if (r.to_pcrel && inside == 8)
        return -2;
      const eh_frame_record *cie = r.u.fde.used_cie;
      if (cie != nullptr && cie->u.cie.lsda_to_pcrel && r.lsda_enc != DW_EH_PE_omit && inside == 8u + r.lsda_at)
        return -2;
      if (r.to_pcrel && r.set_loc_offsets != nullptr)
        for (uint32_t k = 1; k <= r.set_loc_offsets[0]; k++)
          if (inside == 8u + r.set_loc_offsets[k])
            return -2;
      return (int64_t) (r.out_offset + inside + r.insert_aug_size);
    }
  if (r.u.cie.pers_to_pcrel && r.u.cie.pers_offset != 0 && inside == 8u + r.u.cie.pers_offset)
    return -2;
  // The personality pointer is the one field of a CIE that the parser lets have a relocation with
  // a symbol. It lies behind both the added letters and the added data, so the full growth
  // applies.
  return (int64_t) (r.out_offset + inside + 2 * (r.insert_aug_size + r.u.cie.insert_fde_encoding));
}

int64_t
_oxel_elf_map_section_offset (oxel *output, oxel_link_info *info, asection *section, oxel_vma offset)
{
  if (section->info_kind == SEC_INFO_EH_FRAME)
    return _oxel_elf_eh_frame_translate_offset (output, info, section, offset);
  if (section->reverse_copy)
    {
      unsigned address_bytes = get_elf_backend_data (output)->s->address_bits / 8;
      if (offset + address_bytes > section->size)
        return -1;
      // The section is copied back to front by address-sized words: with 0x20 bytes and 8-byte
      // addresses, in octets, offset 0 becomes 0x18 and 0x18 becomes 0.
      return (int64_t) ((section->size - address_bytes) / oxel_octets_per_unit (output, section) - offset);
    }
  return (int64_t) offset;
}

// ---------------------------------------------------------------------------
// Whether .eh_frame_hdr is made, and its size.

namespace
{
bool
is_elf_object (const oxel *file)
{
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format_data != nullptr;
}
}

bool
_oxel_elf_has_unwind_frames (oxel_link_info *info)
{
  oxel *output = info->output_file;
  asection *out = output != nullptr ? oxel_lookup_section (output, ".eh_frame") : nullptr;
  if (out == nullptr)
    return false;
  // Eight bytes hold no more than a length and an id, so a section has to be larger than that to
  // count as having frames.
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    if (is_elf_object (input))
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if (s->output_section == out && s->size > 8)
          return true;
  return false;
}

bool
_oxel_elf_has_eh_frame_entry (oxel_link_info *info)
{
  // A registered table, whatever its name's suffix.
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    if (is_elf_object (input))
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if (s->output_section != nullptr && !section_is_discarded (s) && (s->flags & EXCLUDE) == 0
            && (s->info_kind == SEC_INFO_EH_FRAME_ENTRY || strcmp (s->name, ".eh_frame_entry") == 0))
          return true;
  return false;
}

// Ties a compact unwind table to its code by the target of the table's first relocation. Both
// directions are stored: eh_frame_entry in the code's data and the code in section->info. Without
// a relocation or a code section the result is false.
bool
_oxel_elf_note_eh_frame_entry (oxel_link_info *info, asection *section, elf_reloc_cursor *cursor)
{
  if (section->size == 0 || section->info_kind != SEC_INFO_NONE || section_is_discarded (section))
    return true;
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr || cursor == nullptr || cursor->relocs_start == cursor->relocs_end)
    return false;
  cursor->current = cursor->relocs_start;
  asection *code = fde_code_section (info, section, cursor);
  elf_section_data *code_data = code != nullptr ? oxel_elf_section_data (code) : nullptr;
  if (code_data == nullptr)
    return false;
  if (hdr->entry_count == hdr->entry_capacity)
    {
      // On the output's arena, which a failed link frees too.
      uint32_t capacity = hdr->entry_capacity == 0 ? 2 : hdr->entry_capacity * 2;
      // Doubling past 32 bits would give a smaller number, which is treated like a failed
      // allocation. The old array is not freed, as it belongs to the arena.
      auto *grown = capacity > hdr->entry_capacity
                      ? static_cast<asection **> (oxel_arena_alloc (info->output_file, capacity * sizeof (asection *)))
                      : nullptr;
      if (grown == nullptr)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return false;
        }
      if (hdr->entry_count != 0)
        memcpy (grown, hdr->entry_sections, hdr->entry_count * sizeof (asection *));
      hdr->entry_sections = grown;
      hdr->entry_capacity = capacity;
    }
  code_data->eh_frame_entry = section;
  if (section_is_discarded (code) || (code->flags & EXCLUDE) != 0)
    section->flags |= EXCLUDE;
  section->info_kind = SEC_INFO_EH_FRAME_ENTRY;
  section->info = code;
  hdr->entry_sections[hdr->entry_count++] = section;
  hdr->is_compact = true;
  return true;
}

asection *
_oxel_elf_eh_frame_entry_code (const asection *section)
{
  return section->info_kind == SEC_INFO_EH_FRAME_ENTRY ? static_cast<asection *> (section->info) : nullptr;
}

bool
_oxel_elf_order_eh_frame_entries (oxel_link_info *info)
{
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr || !hdr->is_compact || info->eh_frame_hdr_kind != OXEL_EH_FRAME_HDR_COMPACT)
    return false;
  // Tables of collected or discarded code go; so does their code's.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < hdr->entry_count; i++)
    {
      asection *s = hdr->entry_sections[i];
      asection *code = _oxel_elf_eh_frame_entry_code (s);
      if (code != nullptr && ((code->flags & EXCLUDE) != 0 || section_is_discarded (code)))
        s->flags |= EXCLUDE;
      // The list is compacted in place; KEPT never passes I, so no entry is overwritten before it
      // was looked at.
      if ((s->flags & EXCLUDE) == 0 && !section_is_discarded (s) && code != nullptr)
        hdr->entry_sections[kept++] = s;
    }
  hdr->entry_count = kept;
  // The order of the code decides the order of the tables, since _oxel_elf_fixup_eh_frame_hdr
  // hands out offsets along this array.
  std::stable_sort (hdr->entry_sections, hdr->entry_sections + kept, [] (asection *a, asection *b) {
    return _oxel_output_address (_oxel_elf_eh_frame_entry_code (a))
           < _oxel_output_address (_oxel_elf_eh_frame_entry_code (b));
  });
  bool changed = false;
  for (uint32_t i = 0; i < kept; i++)
    {
      asection *s = hdr->entry_sections[i];
      asection *code = _oxel_elf_eh_frame_entry_code (s);
      // No closing entry is needed when the next table's code starts exactly where this code ends.
      // Code from 0x1000 to 0x1200 with the next at 0x1200 needs none; code that ends at 0x1280
      // with the next at 0x1300 does, and so does the last.
      oxel_vma end = _oxel_output_address (code) + code->size;
      bool runs_on = i + 1 < kept && end == _oxel_output_address (_oxel_elf_eh_frame_entry_code (hdr->entry_sections[i + 1]));
      // Sized once: a later layout pass keeps what the first one gave.
      if (!runs_on && s->prior_size == 0)
        {
          // The writer tells the input's bytes from the closing entry by this size.
          s->prior_size = s->size;
          s->size += 8;
          changed = true;
        }
    }
  return changed;
}

bool
_oxel_elf_keep_or_drop_eh_frame_hdr (oxel_link_info *info)
{
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr || hdr->hdr_section == nullptr)
    return true;
  asection *section = hdr->hdr_section;
  bool drop = section->output_section == nullptr || section_is_discarded (section)
              || info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_NONE
              || (info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_DWARF && !_oxel_elf_has_unwind_frames (info))
              || (info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_COMPACT && !_oxel_elf_has_eh_frame_entry (info));
  if (drop)
    {
      section->flags |= EXCLUDE;
      // Sizing and writing go by this pointer: without a header section they do nothing for the
      // header.
      hdr->hdr_section = nullptr;
      return true;
    }
  if (_oxel_elf_define_table_symbol (section->owner, info, section, "__GNU_EH_FRAME_HDR") == nullptr)
    return false;
  if (info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_DWARF)
    hdr->build_table = true;
  return true;
}

// Has to run after the .eh_frame sections were edited: fde_count must be final, and the table of
// CIEs is destroyed here. False also means that there is no header to size.
bool
_oxel_elf_size_eh_frame_hdr (oxel_link_info *info)
{
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr)
    return false;
  if (hdr->cie_table != nullptr)
    {
      htab_destroy (hdr->cie_table);
      hdr->cie_table = nullptr;
    }
  if (info->output_kind == OXEL_OUTPUT_RELOCATABLE || info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_NONE
      || hdr->hdr_section == nullptr)
    return false;
  // Three FDEs give 8 + 4 + 24 = 36 bytes, the same size the writer works out for a full table.
  uint64_t size = 8;
  // Without FDEs there is no table: 8 bytes, count and table encodings
  // omitted.
  if (info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_DWARF && hdr->build_table && hdr->fde_count != 0)
    size += 4 + 8 * (uint64_t) hdr->fde_count;
  hdr->hdr_section->size = size;
  return true;
}

bool
oxel_elf_set_eh_frame_hdr_section (oxel_link_info *info, asection *section)
{
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr)
    return false;
  hdr->hdr_section = section;
  return true;
}

// Hands to MARK the relocations of the FDEs that describe CODE and of the CIEs they use, so that
// what they refer to is kept along with the code. A false from MARK ends the walk.
bool
_oxel_elf_mark_fde_targets (oxel_link_info *, asection *code, asection *eh_frame, elf_reloc_cursor *cursor,
                            elf_fde_reloc_marker mark, void *data)
{
  elf_section_data *code_data = oxel_elf_section_data (code);
  if (eh_frame->info_kind != SEC_INFO_EH_FRAME || eh_frame->info == nullptr || code_data == nullptr
      || cursor == nullptr)
    return true;
  auto *sec_info = static_cast<eh_frame_section_info *> (eh_frame->info);
  eh_frame_record *first = sec_info->records;
  uint64_t relocs = cursor->relocs_end - cursor->relocs_start;
  uint64_t raw = raw_size_of (eh_frame);
  // Every relocation inside record R.
  auto mark_record = [&] (eh_frame_record *r) {
    uint32_t index = (uint32_t) (r - first);
    uint64_t end = index + 1 < sec_info->count ? sec_info->records[index + 1].in_offset : raw;
    for (uint64_t k = r->first_reloc; k < relocs && cursor->relocs_start[k].r_offset < end; k++)
      {
        cursor->current = cursor->relocs_start + k;
        if (!mark (data, cursor))
          return false;
      }
    return true;
  };
  for (eh_frame_record *fde = code_data->fde_list; fde != nullptr; fde = fde->u.fde.next_in_code_section)
    {
      // The list may hold FDEs of another .eh_frame section, whose relocations this cursor does
      // not cover. A null used_cie marks an FDE with an empty range, which keeps nothing alive.
      if (fde < first || fde >= first + sec_info->count || fde->u.fde.used_cie == nullptr)
        continue;
      if (!mark_record (fde))
        return false;
      eh_frame_record *cie = fde->u.fde.used_cie;
      // Many FDEs can share a CIE; the flag makes its relocations go to MARK once.
      if (cie >= first && cie < first + sec_info->count && !cie->u.cie.gc_marked)
        {
          cie->u.cie.gc_marked = 1;
          if (!mark_record (cie))
            return false;
        }
    }
  return true;
}

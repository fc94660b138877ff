// Writing the edited .eh_frame inputs and .eh_frame_hdr. The input writer
// hands over each relocated .eh_frame; its kept records move to their new
// offsets, lengths are rewritten, CIEs gain the augmentation letters the
// editing pass asked for, pointers that were absolute become pc-relative
// in a position-independent output, pc-relative ones follow their record's
// move, and every FDE kept gives one row of the search table. The header
// is written last, its rows sorted by code address.
#include "elflink/eh-frame.h"

#include "elf/elf-local.h"
#include "oxel-internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// ENCODING made pc-relative: an absolute format becomes the signed one of
// the address size.
uint8_t
make_pc_relative (uint8_t encoding, unsigned address_size)
{
  // The width of the field stays the same and only its meaning changes: with 4-byte addresses 0x00
  // (absptr) becomes 0x1b (pcrel | sdata4), while 0x03 (udata4) becomes 0x13. The absolute format
  // turns signed because a distance can be negative.
  if ((encoding & 7) == DW_EH_PE_absptr)
    switch (address_size)
      {
      case 2:
        encoding |= DW_EH_PE_sdata2;
        break;
      case 4:
        encoding |= DW_EH_PE_sdata4;
        break;
      case 8:
        encoding |= DW_EH_PE_sdata8;
        break;
      default:
        break;
      }
  return (uint8_t) (encoding | DW_EH_PE_pcrel);
}

// Skips one LEB128 inside [P, END); P stays at END when it runs off.
const oxel_byte *
skip_leb (const oxel_byte *p, const oxel_byte *end)
{
  // A start already past END is handed back unchanged, so rewrite_cie can chain several skips and
  // compare with END once.
  while (p < end && (*p++ & 0x80) != 0)
    ;
  return p;
}

// The state shared while one section's records are rewritten. CONTENTS holds the whole section
// with the kept records already at their out_offset, so fields are found from out_offset;
// in_offset serves to undo the old place in pc-relative values.
struct record_writer
{
  oxel *output;
  oxel_link_info *info;
  asection *section;
  oxel *input;
  oxel_byte *contents;
  unsigned address_size;
  elf_eh_frame_hdr_state *hdr;
  oxel_vma section_address;     // where the input section lands

  void rewrite_cie (eh_frame_record &r);
  void rewrite_fde (eh_frame_record &r);
};

// Walks the fixed fields to the augmentation data, opens room for the new letters and bytes, then
// goes through letters and data in step. The room is there because the layout added record_growth
// to the CIE's size, and the caller has zeroed what lies past r.size.
void
record_writer::rewrite_cie (eh_frame_record &r)
{
  oxel_byte *buf = contents + r.out_offset;
  oxel_byte *end = buf + r.size;
  uint8_t version = buf[8];
  char *aug = reinterpret_cast<char *> (buf + 9);
  size_t aug_length = strnlen (aug, end - (buf + 9));
  oxel_byte *p = buf + 9 + aug_length + 1;
  // The old "eh" augmentation has an address-sized pointer right after the string, ahead of the
  // alignment factors.
  if (aug[0] == 'e' && aug[1] == 'h')
    {
      p += address_size;
      aug += 2;
    }
  if (version == 4)
    p += 2;
  p = const_cast<oxel_byte *> (skip_leb (p, end));
  p = const_cast<oxel_byte *> (skip_leb (p, end));
  p = version == 1 ? p + 1 : const_cast<oxel_byte *> (skip_leb (p, end));
  if (p > end)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return;
    }
  // An insertion costs two bytes, one letter in the string and one byte of data, so the record
  // grows by 2 * n.
  unsigned n = r.insert_aug_size + r.u.cie.insert_fde_encoding;
  if (*aug == 'z')
    {
      // The length of the augmentation data the parser accepted is below
      // 32: one LEB128 byte.
      *p++ += (oxel_byte) n;
      aug++;
    }
  if (n != 0)
    {
      // The tail goes first, by 2 * n, since both gaps lie in front of it; then the rest of the
      // string and the fields up to P go by n. The other order would overwrite the tail. For an
      // empty string n is 2: "" becomes "zR", the alignment fields move 2 bytes and the
      // instructions 4.
      memmove (p + 2 * n, p, end - p);
      memmove (aug + n, aug, p - reinterpret_cast<oxel_byte *> (aug));
      p += n;
      end += 2 * n;
      if (r.insert_aug_size)
        {
          *aug++ = 'z';
          *p++ = (oxel_byte) (n - 1);
        }
      if (r.u.cie.insert_fde_encoding)
        {
          OXEL_ASSERT (r.to_pcrel);
          *aug++ = 'R';
          *p++ = make_pc_relative (DW_EH_PE_absptr, address_size);
        }
    }
  // From here AUG and P advance together: a letter that owns data steps P over it, and the others
  // leave P alone.
  for (; *aug != 0 && p <= end; aug++)
    switch (*aug)
      {
      case 'L':
        if (r.u.cie.lsda_to_pcrel)
          {
            OXEL_ASSERT (*p == r.lsda_enc);
            *p = make_pc_relative (*p, address_size);
          }
        p++;
        break;
      case 'R':
        if (r.to_pcrel)
          *p = make_pc_relative (*p, address_size);
        p++;
        break;
      case 'P':
        {
          // The old encoding is kept in a local because its width, alignment and sign bit still
          // describe the stored value after the encoding byte is overwritten.
          uint8_t encoding = *p;
          if (r.u.cie.pers_to_pcrel)
            *p = make_pc_relative (*p, address_size);
          p++;
          unsigned width = eh_pointer_width (encoding, address_size);
          if ((encoding & 0x70) == DW_EH_PE_aligned && width != 0)
            {
              // Padding is counted from the start of the section, as in the parser: width 8 at
              // offset 0x13 gives (0x13 + 7) & ~7 = 0x18.
              uint64_t at = p - contents;
              p = contents + ((at + width - 1) & ~(uint64_t) (width - 1));
            }
          if (p + width > end)
            {
              _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
              return;
            }
          // A value that was absolute loses the pointer's new address. One already pc-relative
          // keeps its target by adding old place minus new place, and the new place is 2 * n
          // further on than the record's own move because both insertions lie before it.
          if (r.u.cie.pers_is_pcrel)
            {
              uint64_t value = eh_read_value (output, p, width, (encoding & DW_EH_PE_signed) != 0);
              if (r.u.cie.pers_to_pcrel)
                value -= section_address + (p - contents);
              else
                value += (uint64_t) r.in_offset - r.out_offset - 2 * n;
              eh_write_value (output, value, p, width);
            }
          p += width;
          break;
        }
      default:
        break;
      }
}

// The code address is worked out first, whatever the encoding, because both the rewritten field
// and the search row need it. The augmentation byte goes in before the DW_CFA_set_loc operands are
// touched, since their places count on it.
void
record_writer::rewrite_fde (eh_frame_record &r)
{
  const eh_frame_record *cie = r.u.fde.used_cie;
  oxel_byte *buf = contents + r.out_offset;
  const asection *cie_section = cie->u.cie.state.section;
  // The id field holds the distance from itself back to the CIE, which after merging may lie in
  // another input section, hence the output offsets. An FDE at 0x18 whose CIE is at 0 of the same
  // section gets 0x1c.
  eh_write_value (output,
                  (section->offset_in_output + r.out_offset + 4) - (cie_section->offset_in_output + cie->out_offset),
                  buf + eh_record_offsets::cie_id, 4);
  unsigned width = eh_pointer_width (r.fde_enc, address_size);
  bool is_signed = (r.fde_enc & DW_EH_PE_signed) != 0;
  oxel_byte *p = buf + 8;
  uint64_t value = eh_read_value (output, p, width, is_signed);
  uint64_t address = value;
  if (value != 0)
    {
      switch (r.fde_enc & 0x70)
        {
        case DW_EH_PE_pcrel:
          // The value still counts from the field's old place, in_offset + 8, and that gives the
          // target. A record moved from 0x40 to 0x28 then has 0x18 added to its stored distance.
          address = value + r.in_offset + section_address + 8;
          value += (uint64_t) r.in_offset - r.out_offset;
          break;
        case DW_EH_PE_datarel:
          {
            elf_link_global_table *table = elf_link_table (info);
            elf_link_hash_entry *got = table != nullptr ? table->got_symbol : nullptr;
            const oxel_cpu_info *arch = oxel_arch_info_of (output);
            uint32_t code = arch != nullptr ? arch->architecture : 0;
            if (code == 51)
              address = value + oxel_elf_object_data (output)->gp;
            else
              {
                if (code != 8 && code != 45)
                  _oxel_report_error ("DW_EH_PE_datarel unspecified for this architecture");
                if (got != nullptr
                    && (got->base.kind == LINK_SYM_DEFINED || got->base.kind == LINK_SYM_WEAK_DEFINED))
                  {
                    asection *s = got->base.u.defined.section;
                    address = value + got->base.u.defined.value + _oxel_output_address (s);
                  }
                else
                  _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
              }
            break;
          }
        case DW_EH_PE_textrel:
          // No base for text-relative values is worked out here, so such an FDE is expected only
          // when no search table is being filled.
          OXEL_ASSERT (hdr->search_rows == nullptr);
          break;
        default:
          break;
        }
      // The field was absolute, so ADDRESS is the plain value. The CIE now says pc-relative, and
      // the distance is taken from the field's new place.
      if (r.to_pcrel)
        value = address - (section_address + r.out_offset + 8);
      eh_write_value (output, value, p, width);
    }
  // The rows were allocated for fde_count, the FDEs the editing pass kept; one more would be
  // written past the array.
  if (hdr->search_rows != nullptr && hdr->search_row_count >= hdr->fde_count)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  else if (hdr->search_rows != nullptr)
    {
      eh_frame_search_row &row = hdr->search_rows[hdr->search_row_count++];
      // The sum was made in 64 bits. For 4-byte addresses the cut drops the carry, so 0x1fffff000
      // is sorted as 0xfffff000.
      row.start = address_size == 4 ? (uint32_t) address : address;
      row.length = eh_read_value (output, p + width, width, false);
      row.fde_address = section_address + r.out_offset;
    }
  // An FDE gains an augmentation length only when its CIE's string was empty, and such a CIE has
  // no 'L', so the two branches never compete for one record.
  if ((cie->lsda_enc & 0x70) == DW_EH_PE_pcrel || cie->u.cie.lsda_to_pcrel)
    {
      unsigned lsda_width = eh_pointer_width (cie->lsda_enc, address_size);
      oxel_byte *lsda = buf + 8 + r.lsda_at;
      if (lsda_width != 0 && r.lsda_at + 8u + lsda_width <= r.size)
        {
          uint64_t pointer = eh_read_value (output, lsda, lsda_width, (cie->lsda_enc & DW_EH_PE_signed) != 0);
          // A null pointer says that there is no LSDA and has to stay null; with a distance added
          // it would point somewhere.
          if (pointer != 0)
            {
              if ((cie->lsda_enc & 0x70) == DW_EH_PE_pcrel)
                pointer += (uint64_t) r.in_offset - r.out_offset;
              else
                pointer -= section_address + (lsda - contents);
              eh_write_value (output, pointer, lsda, lsda_width);
            }
        }
    }
  else if (r.insert_aug_size)
    {
      // The augmentation length the CIE's new 'z' asks for.
      oxel_byte *at = buf + 8 + 2 * width;
      // The new byte belongs right after the code address and length. What follows moves up by
      // one, into the byte record_growth reserved.
      memmove (at + 1, at, buf + r.size - at);
      *at = 0;
    }
  if (r.set_loc_offsets != nullptr)
    for (uint32_t k = 1; k <= r.set_loc_offsets[0]; k++)
      {
        // The recorded offsets count from byte 8 of the input FDE, so an inserted augmentation
        // byte puts the operands one further on.
        oxel_byte *operand = buf + 8 + r.insert_aug_size + r.set_loc_offsets[k];
        uint64_t location = eh_read_value (output, operand, width, is_signed);
        if (location == 0)
          continue;
        if ((r.fde_enc & 0x70) == DW_EH_PE_pcrel)
          location += (uint64_t) r.in_offset - r.out_offset - r.insert_aug_size;
        if (r.to_pcrel)
          location -= section_address + r.out_offset + 8 + r.insert_aug_size + r.set_loc_offsets[k];
        eh_write_value (output, location, operand, width);
      }
}
}

// The kept records are moved first, then each gets its length and is rewritten, since rewrite_cie
// and rewrite_fde work at the new offsets. This relies on the editing pass having set out_offset
// and section->size.
bool
_oxel_elf_emit_eh_frame_section (oxel *output, oxel_link_info *info, asection *section, oxel_byte *contents)
{
  asection *out = section->output_section;
  oxel_size_type octets = oxel_octets_per_unit (output, out);
  // A section read by the collector but never edited goes out as it came.
  if (section->info_kind != SEC_INFO_EH_FRAME || section->info == nullptr
      || !static_cast<eh_frame_section_info *> (section->info)->edited)
    return oxel_write_section_contents (output, out, contents, (file_ptr) (section->offset_in_output * octets),
                                        section->size);
  auto *sec_info = static_cast<eh_frame_section_info *> (section->info);
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr)
    return false;
  oxel *input = section->owner;
  unsigned address_size = get_elf_backend_data (input)->fde_pointer_size (input, section);
  OXEL_ASSERT (address_size != 0);
  // The first edited section written allocates the rows for the whole link. If that fails
  // search_rows stays null, which the later steps read as having no table.
  if (hdr->build_table && hdr->search_rows == nullptr)
    {
      hdr->search_rows = static_cast<eh_frame_search_row *> (
        calloc (std::max<uint32_t> (hdr->fde_count, 1), sizeof (eh_frame_search_row)));
      hdr->search_row_count = 0;
      hdr->is_compact = false;
    }

  // Records move towards their new places in an order that never writes
  // over one not moved yet.
  for (uint32_t i = sec_info->count; i-- > 0;)
    {
      const eh_frame_record &r = sec_info->records[i];
      // Going backwards, a record that moves up reaches at most the new start of the next kept
      // one, which has either moved up already or will move down from further on.
      if (!r.is_removed && r.out_offset > r.in_offset)
        memmove (contents + r.out_offset, contents + r.in_offset, r.size);
    }
  for (uint32_t i = 0; i < sec_info->count; i++)
    {
      const eh_frame_record &r = sec_info->records[i];
      if (!r.is_removed && r.out_offset < r.in_offset)
        memmove (contents + r.out_offset, contents + r.in_offset, r.size);
    }

  record_writer w {output, info, section, input, contents, address_size, hdr,
                   out->vma + section->offset_in_output};
  for (uint32_t i = 0; i < sec_info->count; i++)
    {
      eh_frame_record &r = sec_info->records[i];
      if (r.is_removed)
        continue;
      // The terminator is the record of this size. Its length word is 0, and a record kept after
      // it would be out of a reader's sight.
      if (!r.is_cie && r.size == 4)
        {
          for (uint32_t j = i + 1; j < sec_info->count; j++)
            OXEL_ASSERT (sec_info->records[j].is_removed);
          eh_write_value (output, 0, contents + r.out_offset + eh_record_offsets::length, 4);
          continue;
        }
      // The record is stretched to the next kept one, or to the section's end, so that no gap is
      // left. One of 0x1d bytes at 0x20 with the next at 0x40 gets size 0x20 and length word 0x1c;
      // its 3 spare bytes become zero, which is DW_CFA_nop.
      uint64_t next = section->size;
      for (uint32_t j = i + 1; j < sec_info->count; j++)
        if (!sec_info->records[j].is_removed)
          {
            next = sec_info->records[j].out_offset;
            break;
          }
      if (next < r.out_offset + (uint64_t) r.size)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          continue;
        }
      uint64_t new_size = next - r.out_offset;
      eh_write_value (output, new_size - 4, contents + r.out_offset + eh_record_offsets::length, 4);
      memset (contents + r.out_offset + r.size, 0, new_size - r.size);
      if (r.is_cie)
        {
          if (r.to_pcrel || r.u.cie.lsda_to_pcrel || r.u.cie.pers_is_pcrel)
            w.rewrite_cie (r);
        }
      else
        w.rewrite_fde (r);
    }
  return oxel_write_section_contents (output, out, contents, (file_ptr) (section->offset_in_output * octets),
                                      section->size);
}

uint8_t
_oxel_elf_eh_frame_address_encoder (oxel *, oxel_link_info *, asection *eh_frame, oxel_vma offset, asection *header,
                                    oxel_vma header_offset, oxel_vma *encoded)
{
  // With .eh_frame at 0x2050 and the header at 0x2000, the field at offset 4 gets 0x2050 - 0x2004
  // = 0x4c.
  oxel_vma header_address = (header->output_section != nullptr ? header->output_section->vma : 0)
                            + header->offset_in_output + header_offset;
  *encoded = eh_frame->vma + offset - header_address;
  return DW_EH_PE_pcrel | DW_EH_PE_sdata4;
}

namespace
{
// The 8-byte compact header: version 2, the back end's compact-unwind
// encoding, and the count of 8-byte entries that follow it in its output
// section.
bool
emit_compact_eh_frame_hdr (oxel *output, oxel_link_info *info, elf_eh_frame_hdr_state *hdr)
{
  asection *section = hdr->hdr_section;
  if (section->size != 8)
    OXEL_ABORT ();
  const elf_backend_data *bed = get_elf_backend_data (output);
  OXEL_ASSERT (bed->compact_eh_encoding != nullptr);
  oxel_byte buffer[8] = {2, 0, 0, 0};
  if (bed->compact_eh_encoding != nullptr)
    buffer[1] = (oxel_byte) bed->compact_eh_encoding (info);
  asection *out = section->output_section;
  oxel_put_32 (output, out != nullptr && out->size >= 8 ? (out->size - 8) / 8 : 0, buffer + 4);
  if (out == nullptr)
    return true;
  oxel_size_type octets = oxel_octets_per_unit (output, out);
  return oxel_write_section_contents (output, out, buffer, (file_ptr) (section->offset_in_output * octets), 8);
}
}

bool
_oxel_elf_emit_eh_frame_hdr (oxel *output, oxel_link_info *info)
{
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr || hdr->hdr_section == nullptr || info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_NONE)
    return true;
  if (hdr->is_compact || info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_COMPACT)
    return emit_compact_eh_frame_hdr (output, info, hdr);
  asection *section = hdr->hdr_section;
  // The table is written only when the rows match the count of FDEs the editing pass kept.
  // Otherwise the header is the 8-byte form with the count and table encodings omitted. With 3
  // rows the size is 12 + 24 = 36 bytes.
  bool table = hdr->search_rows != nullptr && hdr->search_row_count == hdr->fde_count && hdr->fde_count != 0;
  uint64_t size = table ? 12 + 8 * (uint64_t) hdr->search_row_count : 8;
  asection *eh_frame = oxel_lookup_section (output, ".eh_frame");
  bool ok = true;
  if (eh_frame != nullptr)
    {
      auto *buffer = static_cast<oxel_byte *> (calloc (1, size));
      if (buffer == nullptr)
        {
          free (hdr->search_rows);
          hdr->search_rows = nullptr;
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      const elf_backend_data *bed = get_elf_backend_data (output);
      auto encoder = bed->eh_address_encoder != nullptr ? bed->eh_address_encoder : _oxel_elf_eh_frame_address_encoder;
      oxel_vma encoded = 0;
      buffer[0] = 1;
      buffer[1] = encoder (output, info, eh_frame, 0, section, 4, &encoded);
      buffer[2] = table ? DW_EH_PE_udata4 : DW_EH_PE_omit;
      buffer[3] = table ? (DW_EH_PE_datarel | DW_EH_PE_sdata4) : DW_EH_PE_omit;
      using H = eh_frame_hdr_offsets;
      eh_write_value (output, encoded, buffer + H::eh_frame_ptr, 4);
      bool overflow = false, overlap = false;
      if (table)
        {
          eh_write_value (output, hdr->search_row_count, buffer + H::fde_count, 4);
          eh_frame_search_row *rows = hdr->search_rows;
          // Equal starts are ordered by length, so that an empty range comes before a longer one
          // at the same address and is not taken for an overlap below.
          std::sort (rows, rows + hdr->search_row_count, [] (const eh_frame_search_row &a, const eh_frame_search_row &b) {
            return a.start != b.start ? a.start < b.start : a.length < b.length;
          });
          oxel_vma base = _oxel_output_address (section);
          bool elf64 = bed->s->elf_class == ELFCLASS64;
          for (uint32_t i = 0; i < hdr->search_row_count; i++)
            {
              int64_t start = (int64_t) (rows[i].start - base);
              int64_t fde = (int64_t) (rows[i].fde_address - base);
              // The table's fields are 4 bytes wide. In a 64-bit output a distance that does not
              // survive the cut to 32 bits cannot be stored; in a 32-bit one addresses wrap at 32
              // bits anyway.
              if (elf64 && (start != (int32_t) start || fde != (int32_t) fde))
                overflow = true;
              oxel_byte *row = buffer + H::table + H::row_bytes * i;
              eh_write_value (output, (uint64_t) start, row + H::row_initial_location, 4);
              eh_write_value (output, (uint64_t) fde, row + H::row_fde_address, 4);
              if (i != 0 && rows[i].start < rows[i - 1].start + rows[i - 1].length)
                overlap = true;
            }
        }
      if (overflow)
        _oxel_report_error (".eh_frame_hdr entry overflow");
      if (overlap)
        _oxel_report_error (".eh_frame_hdr refers to overlapping FDEs");
      if (overflow || overlap)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          ok = false;
        }
      oxel_size_type octets = oxel_octets_per_unit (output, section->output_section);
      if (!oxel_write_section_contents (output, section->output_section, buffer,
                                        (file_ptr) (section->offset_in_output * octets), size))
        ok = false;
      free (buffer);
    }
  free (hdr->search_rows);
  hdr->search_rows = nullptr;
  return ok;
}

bool
_oxel_elf_fixup_eh_frame_hdr (oxel_link_info *info)
{
  elf_eh_frame_hdr_state *hdr = elf_eh_frame_hdr_state_of (info);
  if (hdr == nullptr || !hdr->is_compact || hdr->entry_count == 0)
    return true;
  asection *out = hdr->entry_sections[0]->output_section;
  for (uint32_t i = 1; i < hdr->entry_count; i++)
    if (hdr->entry_sections[i]->output_section != out)
      {
        _oxel_report_error ("invalid output section for .eh_frame_entry: %pA", hdr->entry_sections[i]->output_section);
        oxel_set_error (OXEL_ERROR_INVALID_VALUE);
        return false;
      }
  // The tables follow the 8-byte header in their code's order.
  oxel_vma offset = 8;
  // Tables of 0x10 and 0x18 bytes land at 8 and 0x18, and a third would start at 0x30.
  for (uint32_t i = 0; i < hdr->entry_count; i++)
    {
      hdr->entry_sections[i]->offset_in_output = offset;
      offset += hdr->entry_sections[i]->size;
    }
  uint32_t placed = 0;
  for (oxel_link_order *p = out != nullptr ? out->first_link_order : nullptr; p != nullptr; p = p->next)
    {
      if (p->kind != LINK_ORDER_INPUT_SECTION)
        OXEL_ABORT ();
      asection *s = p->u.input_section;
      if (s == hdr->hdr_section)
        continue;
      if (s->info_kind != SEC_INFO_EH_FRAME_ENTRY || (s->flags & EXCLUDE) != 0)
        continue;
      // The link order keeps an offset of its own, which has to agree with the one just given to
      // the section.
      p->offset = s->offset_in_output;
      placed++;
    }
  // The counts differ when a listed table has no link order in OUT, or when OUT holds a table that
  // is not listed.
  if (placed != hdr->entry_count)
    {
      _oxel_report_error ("invalid contents in %pA section", out);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  return true;
}

// The table goes out at its input size first and its entries are checked afterwards, so a failed
// check returns false with the bytes already written. The closing entry is added last, once the
// order and the code's end are known to agree.
bool
_oxel_elf_emit_eh_frame_entry (oxel *output, oxel_link_info *info, asection *section, oxel_byte *contents)
{
  if (section->prior_size == 0)
    section->prior_size = section->size;
  asection *code = _oxel_elf_eh_frame_entry_code (section);
  if ((section->flags & EXCLUDE) != 0 || code == nullptr || (code->flags & EXCLUDE) != 0
      || code->output_section == nullptr || code->output_section == &oxel_abs_section)
    return true;
  asection *out = section->output_section;
  oxel_size_type octets = oxel_octets_per_unit (output, out);
  oxel_size_type raw = section->prior_size;
  if (!oxel_write_section_contents (output, out, contents, (file_ptr) (section->offset_in_output * octets), raw))
    return false;

  // Each entry's code address (its first word, relative to the entry)
  // rises from one entry to the next.
  oxel_vma base = _oxel_output_address (section);
  oxel_vma last = 0;
  for (oxel_size_type at = 0; at + 8 <= raw; at += 8)
    {
      // The word is signed and counts from the entry's own address: 0xfffff000 in an entry at
      // 0x3008 means 0x2008.
      oxel_vma address = base + at + (oxel_vma) (int64_t) (int32_t) oxel_get_32 (output, contents + at);
      if (at != 0 && address <= last)
        {
          _oxel_report_error ("%pB: %pA not in order", section->owner, section);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      last = address;
    }
  if (((base + section->size) & 1) != 0)
    {
      _oxel_report_error ("%pB: %pA invalid input section size", section->owner, section);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  oxel_vma code_end = _oxel_output_address (code) + code->size;
  if (last >= code_end)
    {
      _oxel_report_error ("%pB: %pA points past end of text section", section->owner, section);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (section->size == raw)
    return true;
  // The code ends before the next table's begins: a closing entry says
  // that nothing from its end on can be unwound.
  const elf_backend_data *bed = get_elf_backend_data (output);
  // The ordering pass grew the size by exactly one 8-byte entry when the next table's code does
  // not follow directly.
  OXEL_ASSERT (section->size == raw + 8);
  OXEL_ASSERT (bed->cant_unwind_opcode != nullptr);
  if (section->size != raw + 8 || bed->cant_unwind_opcode == nullptr)
    return true;
  oxel_byte closing[8];
  oxel_vma at = base + raw;
  // The first word counts from the closing entry itself: code ending at 0x1200 and an entry at
  // 0x3010 give -0x1e10.
  oxel_put_32 (output, code_end - at, closing);
  oxel_put_32 (output, bed->cant_unwind_opcode (info), closing + 4);
  return oxel_write_section_contents (output, out, closing, (file_ptr) ((section->offset_in_output + raw) * octets), 8);
}

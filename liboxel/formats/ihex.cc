// Intel hex: text records of at most 255 data bytes at 16-bit offsets,
// extended by segment (type 2) or linear (type 4) base records, with start
// address records (types 3 and 5) and an end record (type 1). Reading makes
// one section of each run of contiguous data records; writing collects the
// loaded bytes and emits them in address order when the file is closed.
#include "core/generic-vector.h"
#include "formats/text-records.h"

#include <cstring>

namespace
{
// One run of bytes to write.
struct ihex_block
{
  // Blocks are linked in ascending address order, which ihex_write_section_bytes keeps and
  // ihex_write_contents relies on.
  ihex_block *next;
  // Load address of the first byte, already including the offset of the write within its section.
  oxel_vma address;
  oxel_size_type size;
  // A copy on the file's arena, so it lasts until the file is written out.
  const oxel_byte *data;
};

// Per-file state, hung on format_data. Head and tail are both null while nothing has been
// collected, which is also how a file being read leaves them.
struct ihex_data
{
  ihex_block *head;
  // The block with the highest address. It lets writes that arrive in address order be appended
  // without walking the list.
  ihex_block *tail;
};

// Characters of a record after its ':': LL AAAA TT.
constexpr size_t header_chars = 8;
// The most characters of data and checksum a record can carry.
constexpr size_t body_chars_max = 2 * 255 + 2;

// Recognition reports a match by returning a cleanup function and a mismatch or error by returning
// null, so a function is needed even though it does nothing.
void
nothing_to_undo (oxel *)
{
}

void
report_unexpected (oxel *file, unsigned line, int c)
{
  // A named local, because image.text has to stay valid until the message has been formatted.
  text_char_image image (c);
  _oxel_report_error ("%pB:%d: unexpected character `%s' in Intel Hex file", file, (int) line, image.text);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
}

// Reads COUNT characters of a record, every one of them a hexadecimal digit.
bool
read_hex_chars (oxel *file, text_record_reader &in, unsigned line, char *out, size_t count)
{
  // A failed or short read adds no message here; the one below is for characters that were read
  // but are no hex digits.
  if (!in.read (out, count))
    return false;
  if (const char *bad = text_first_non_hex (out, count))
    {
      // The cast keeps a byte above 0x7f from turning negative where char is signed.
      report_unexpected (file, line, (unsigned char) *bad);
      return false;
    }
  return true;
}

// Makes a new section ".secN" (N the next section number) for data at
// ADDRESS whose first record starts at POSITION.
asection *
new_data_section (oxel *file, oxel_vma address, oxel_size_type size, file_ptr position)
{
  char name[24];
  // The longest result is ".sec" with ten digits and a null, 15 characters, so it cannot be cut
  // short.
  snprintf (name, sizeof name, ".sec%u", file->section_count + 1);
  // The buffer ends with this call, so the section is given a name that lives on the file's arena.
  char *copy = _oxel_arena_strdup (file, name);
  if (copy == nullptr)
    return nullptr;
  asection *section = oxel_add_section_if_new_with_flags (file, copy, CONTENTS | LOAD | ALLOC);
  if (section == nullptr)
    return nullptr;
  section->vma = address;
  section->lma = address;
  section->size = size;
  // This is the place of the first record's ':' in the text, not of raw bytes; ihex_decode_section
  // starts reading there again.
  section->filepos = position;
  return section;
}

// Checks every record up to the end record or the end of the file and builds the sections as it
// goes. Only addresses, sizes and positions are kept; the data bytes are decoded again when a
// section is read.
bool
ihex_scan (oxel *file)
{
  text_record_reader in;
  if (!in.start (file, 0))
    return false;
  oxel_vma start_address = 0;
  // The two bases are independent: each stays in force until a record of its own type replaces it,
  // and a data address is the sum of both and the record's offset.
  oxel_vma segment_base = 0;
  oxel_vma upper_base = 0;
  // The section that the next data record may extend; null when the next one has to start a new
  // section.
  asection *current = nullptr;
  unsigned line = 1;

  for (;;)
    {
      // A negative result stands for both the end of the file and a failed read; ended_cleanly
      // tells them apart.
      int c = in.next ();
      if (c < 0)
        {
          if (!in.ended_cleanly ())
            return false;
          // The end record is not required.
          file->start_address = start_address;
          return true;
        }
      // Line ends are skipped wherever a record could start, so blank lines and both LF and CRLF
      // files are accepted. Only '\n' advances the line number used in messages.
      if (c == '\r')
        continue;
      if (c == '\n')
        {
          line++;
          continue;
        }
      if (c != ':')
        {
          report_unexpected (file, line, c);
          return false;
        }

      // The ':' has already been consumed, so its own position is one back.
      file_ptr position = in.position () - 1;
      char header[header_chars];
      if (!read_hex_chars (file, in, line, header, header_chars))
        return false;
      unsigned length = text_hex_pair (header);
      unsigned offset = text_hex_pair (header + 2) << 8 | text_hex_pair (header + 4);
      unsigned type = text_hex_pair (header + 6);
      char body[body_chars_max];
      // Two digits for each data byte and two for the checksum. The length is one byte, so this is
      // at most 512 characters, exactly the size of body.
      if (!read_hex_chars (file, in, line, body, 2 * length + 2))
        return false;

      oxel_byte data[255];
      // The checksum covers the length, both offset bytes, the type and the data.
      unsigned sum = length + (offset >> 8) + (offset & 0xff) + type;
      for (unsigned i = 0; i < length; i++)
        {
          data[i] = (oxel_byte) text_hex_pair (body + 2 * i);
          sum += data[i];
        }
      // The checksum makes the sum of all bytes zero modulo 256. For an end record the sum is 1,
      // giving 0xff. The outer mask matters when the low byte of the sum is 0: 0x100 becomes 0.
      unsigned expected = (0x100 - (sum & 0xff)) & 0xff;
      unsigned found = text_hex_pair (body + 2 * length);
      if (expected != found)
        {
          _oxel_report_error ("%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)", file, line,
                              expected, found);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }

      switch (type)
        {
        case 0:
          {
            // After a record of 16 bytes at 0x100, one at 0x110 extends the section to 32 bytes,
            // while one at 0x120 starts another. An empty record never creates a section.
            oxel_vma address = upper_base + segment_base + offset;
            if (current != nullptr && current->vma + current->size == address)
              current->size += length;
            else if (length > 0)
              {
                current = new_data_section (file, address, length, position);
                if (current == nullptr)
                  return false;
              }
            break;
          }
        case 1:
          // The end record's offset serves as the start address only if the records before it left
          // that at zero. Whatever follows the end record is not read.
          if (start_address == 0)
            start_address = offset;
          file->start_address = start_address;
          return true;
        case 2:
          if (length != 2)
            {
              _oxel_report_error ("%pB:%u: bad extended address record length in Intel Hex file", file, line);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          // The value counts 16-byte paragraphs: data bytes 12 34 give 0x1234 << 4, a base of
          // 0x12340.
          segment_base = (oxel_vma) (data[0] << 8 | data[1]) << 4;
          // Ends the run even if the addresses would go on without a gap: ihex_decode_section
          // refuses a record that is not data, so none may lie between the records of one section.
          // The start address and linear base records below do the same.
          current = nullptr;
          break;
        case 3:
          if (length != 4)
            {
              _oxel_report_error ("%pB:%u: bad extended start address length in Intel Hex file", file, line);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          start_address += ((oxel_vma) (data[0] << 8 | data[1]) << 4) + (oxel_vma) (data[2] << 8 | data[3]);
          current = nullptr;
          break;
        case 4:
          if (length != 2)
            {
              _oxel_report_error ("%pB:%u: bad extended linear address record length in Intel Hex file", file,
                                  line);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          // The value is the upper half of a 32-bit address: data bytes 08 00 give a base of
          // 0x08000000.
          upper_base = (oxel_vma) (data[0] << 8 | data[1]) << 16;
          current = nullptr;
          break;
        case 5:
          if (length != 2 && length != 4)
            {
              _oxel_report_error ("%pB:%u: bad extended linear start address length in Intel Hex file", file,
                                  line);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          if (length == 2)
            start_address += (oxel_vma) (data[0] << 8 | data[1]) << 16;
          else
            start_address = ((oxel_vma) (data[0] << 8 | data[1]) << 16) + (oxel_vma) (data[2] << 8 | data[3]);
          current = nullptr;
          break;
        default:
          _oxel_report_error ("%pB:%u: unrecognized ihex type %u in Intel Hex file", file, line, type);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
    }
}

// Looks at the first nine characters before scanning, so that a file of another format is turned
// down as a mismatch, without the messages the scan would print.
oxel_cleanup
ihex_recognise (oxel *file)
{
  hex_table_init ();
  if (oxel_file_seek (file, 0, SEEK_SET) != 0)
    return nullptr;
  char head[9];
  oxel_error_type before = oxel_last_error ();
  // Cleared so that, after a short read, an error found below is known to come from this read. The
  // earlier value is put back once the read succeeds.
  oxel_set_error (OXEL_ERROR_NONE);
  file_ptr n = oxel_file_read (head, sizeof head, file);
  if (n != (file_ptr) sizeof head)
    {
      // Too short to be a record: no Intel hex file. Other read errors stay.
      oxel_error_type error = oxel_last_error ();
      if (n >= 0 && (error == OXEL_ERROR_NONE || error == OXEL_ERROR_SHORT_FILE))
        oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  oxel_set_error (before);
  // The nine characters are ':', two digits of length, four of offset and two of type; types run
  // from 0 to 5.
  if (head[0] != ':' || text_first_non_hex (head + 1, 8) != nullptr || text_hex_pair (head + 7) > 5)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  auto *data = static_cast<ihex_data *> (oxel_arena_zalloc (file, sizeof (ihex_data)));
  if (data == nullptr)
    return nullptr;
  // From here a failed scan has to reset the field, so that a rejected file does not keep this
  // format's data.
  file->format_data = data;
  if (!ihex_scan (file))
    {
      file->format_data = nullptr;
      return nullptr;
    }
  return nothing_to_undo;
}

// An output starts with an empty block list; ihex_write_section_bytes refuses to store bytes when
// this has not been set.
bool
ihex_prepare (oxel *file)
{
  auto *data = static_cast<ihex_data *> (oxel_arena_zalloc (file, sizeof (ihex_data)));
  if (data == nullptr)
    return false;
  file->format_data = data;
  return true;
}

// Decodes the whole section from its records into a buffer kept with it.
oxel_byte *
ihex_decode_section (oxel *file, asection *section)
{
  auto *contents = static_cast<oxel_byte *> (oxel_arena_alloc (file, section->size));
  if (contents == nullptr)
    return nullptr;
  text_record_reader in;
  if (!in.start (file, section->filepos))
    return nullptr;
  oxel_size_type gathered = 0;
  // Counts decoded bytes, not records, since the records of a section may differ in length.
  // Reaching the end of the file or a cut-off body leaves the loop early and is reported by the
  // length check after it.
  while (gathered < section->size)
    {
      int c = in.next ();
      if (c == '\r' || c == '\n')
        continue;
      if (c < 0)
        break;
      char header[header_chars];
      if (c != ':' || !in.read (header, header_chars) || text_first_non_hex (header, header_chars) != nullptr)
        {
          // The records were checked when the file was recognised; the
          // file has changed since.
          OXEL_ASSERT (c == ':');
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return nullptr;
        }
      if (text_hex_pair (header + 6) != 0)
        {
          _oxel_report_error ("%pB: internal error in ihex_read_section", file);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return nullptr;
        }
      unsigned length = text_hex_pair (header);
      char body[body_chars_max];
      if (!in.read (body, 2 * length + 2))
        break;
      // The two checksum digits are read to move past them but are not examined again; the scan
      // has compared them.
      if (text_first_non_hex (body, 2 * length) != nullptr)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return nullptr;
        }
      // The second condition keeps a last record longer than the space left from writing past the
      // buffer.
      for (unsigned i = 0; i < length && gathered < section->size; i++)
        contents[gathered++] = (oxel_byte) text_hex_pair (body + 2 * i);
    }
  if (gathered < section->size)
    {
      _oxel_report_error ("%pB: bad section length in ihex_read_section", file);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  return contents;
}

// A byte offset in a section has no computable place in the text, because records vary in length.
// The shared helper is therefore given a function that decodes the whole section.
bool
ihex_read_section (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count)
{
  return text_read_decoded_section (file, section, buffer, offset, count, ihex_decode_section);
}

// An unknown architecture is accepted even when the generic check refuses it, as the format has no
// field to record one.
bool
ihex_set_machine (oxel *file, uint32_t architecture, uint64_t machine)
{
  if (_oxel_generic_set_machine (file, architecture, machine))
    return true;
  return architecture == OXEL_ARCH_UNKNOWN;
}

// Nothing reaches the file here. The bytes are queued as a block, since sections may be written in
// any order while the records are to come out by address.
bool
ihex_write_section_bytes (oxel *file, asection *section, const void *bytes, file_ptr offset,
                          oxel_size_type count)
{
  // Sections that are not both allocated and loaded are dropped without an error.
  if (count == 0 || (section->flags & ALLOC) == 0 || (section->flags & LOAD) == 0)
    return true;
  auto *data = static_cast<ihex_data *> (file->format_data);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  auto *copy = static_cast<oxel_byte *> (oxel_arena_alloc (file, count));
  auto *block = static_cast<ihex_block *> (oxel_arena_alloc (file, sizeof (ihex_block)));
  if (copy == nullptr || block == nullptr)
    return false;
  // The caller may reuse its buffer after this call, while the bytes are needed until
  // ihex_write_contents runs.
  memcpy (copy, bytes, count);
  *block = {nullptr, section->lma + (oxel_vma) offset, count, copy};

  if (data->tail == nullptr)
    data->head = data->tail = block;
  else if (block->address >= data->tail->address)
    {
      data->tail->next = block;
      data->tail = block;
    }
  else
    {
      // The tail's address is above the new one here, so the walk stops at the tail at the latest
      // and the tail stays the same. With blocks at 0x100 and 0x300, one for 0x200 stops at the
      // link to 0x300 and goes in before it.
      ihex_block **link = &data->head;
      while ((*link)->address < block->address)
        link = &(*link)->next;
      block->next = *link;
      *link = block;
    }
  return true;
}

// Formats one record and writes it with a single call. COUNT may be at most 255 and ADDRESS must
// fit in 16 bits; DATA may be null when COUNT is 0.
bool
ihex_write_record (oxel *file, unsigned count, unsigned address, unsigned type, const oxel_byte *data)
{
  // Nine characters up to the type, the data digits, then two checksum digits, CR and LF.
  char text[9 + 2 * 255 + 4];
  text[0] = ':';
  text_put_hex_pair (text + 1, count);
  text_put_hex_pair (text + 3, address >> 8);
  text_put_hex_pair (text + 5, address);
  text_put_hex_pair (text + 7, type);
  unsigned sum = count + ((address >> 8) & 0xff) + (address & 0xff) + type;
  char *p = text + 9;
  for (unsigned i = 0; i < count; i++, p += 2)
    {
      text_put_hex_pair (p, data[i]);
      sum += data[i];
    }
  // The same two's complement that ihex_scan expects.
  text_put_hex_pair (p, (0x100 - (sum & 0xff)) & 0xff);
  p[2] = '\r';
  p[3] = '\n';
  // An end record, with no data, comes to 13 characters. The text has no terminating null, so the
  // length must be computed.
  size_t length = 9 + 2 * (size_t) count + 4;
  return oxel_file_write (text, length, file) == (file_ptr) length;
}

bool
report_out_of_range (oxel *file, oxel_vma address)
{
  _oxel_report_error ("%pB 64-bit address %#lx out of range for Intel Hex file", file, (unsigned long) address);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Turns the sorted blocks into data records, putting a base record before any data outside the
// current 64 KiB window, then adds the start address, if any, and the end record.
bool
ihex_write_contents (oxel *file)
{
  auto *data = static_cast<ihex_data *> (file->format_data);
  oxel_vma segment_base = 0;
  oxel_vma upper_base = 0;

  for (ihex_block *block = data != nullptr ? data->head : nullptr; block != nullptr; block = block->next)
    {
      oxel_vma where = block->address;
      // Addresses above 32 bits pass only as sign-extended 32-bit ones: 0xffffffff80001000 plus
      // 0x80000000 wraps to 0x1000 and is then masked to 0x80001000, whereas 0x100000000 gives
      // 0x180000000 and is refused.
      if (where > 0xffffffff && where + 0x80000000 > 0xffffffff)
        return report_out_of_range (file, where);
      where &= 0xffffffff;
      // A block that would run past the 32-bit address space cannot be
      // written without wrapping onto low addresses.
      if (block->size > 0x100000000 - where)
        return report_out_of_range (file, block->address + (0x100000000 - where));

      const oxel_byte *p = block->data;
      oxel_size_type left = block->size;
      while (left > 0)
        {
          // Records carry at most 16 data bytes, though the format allows 255.
          unsigned now = left > 16 ? 16 : (unsigned) left;
          // A record's offset has 16 bits, so it reaches only the 64 KiB from the current base.
          // The lower test is needed too, as overlapping blocks or masked addresses can step back
          // below the base.
          if (where < segment_base + upper_base || where >= segment_base + upper_base + 0x10000)
            {
              // Addresses below 1 MiB use segment records as long as no linear base is in force.
              // For 0x23456 the base is 0x20000, written as bytes 20 00, and the data record's
              // offset is 0x3456.
              if (where <= 0xfffff && upper_base == 0)
                {
                  segment_base = where & 0xf0000;
                  oxel_byte base[2] = {(oxel_byte) (segment_base >> 12), 0};
                  if (!ihex_write_record (file, 2, 0, 2, base))
                    return false;
                }
              else
                {
                  // A reader adds both bases, so a segment base left in force would shift all data
                  // under the new linear base.
                  if (segment_base != 0)
                    {
                      oxel_byte zero[2] = {0, 0};
                      if (!ihex_write_record (file, 2, 0, 2, zero))
                        return false;
                      segment_base = 0;
                    }
                  upper_base = where & 0xffff0000;
                  oxel_byte base[2] = {(oxel_byte) (upper_base >> 24), (oxel_byte) (upper_base >> 16)};
                  if (!ihex_write_record (file, 2, 0, 4, base))
                    return false;
                }
            }
          oxel_vma record_address = where - segment_base - upper_base;
          // Cuts the record at the end of the window: 16 bytes at 0x1fff8 with base 0x10000 become
          // 8 here, and the next round writes a new base for 0x20000.
          if (record_address + now > 0x10000)
            now = (unsigned) (0x10000 - record_address);
          if (!ihex_write_record (file, now, (unsigned) record_address, 0, p))
            return false;
          where += now;
          p += now;
          left -= now;
        }
    }

  oxel_vma start = file->start_address;
  // Zero counts as no start address and gets no record; reading such a file back gives zero again.
  if (start != 0)
    {
      if (start <= 0xfffff)
        {
          // Segment and offset of a start below 1 MiB: 0x12345 becomes 10 00 23 45, read back as
          // (0x1000 << 4) + 0x2345.
          oxel_byte record[4] = {(oxel_byte) ((start & 0xf0000) >> 12), 0, (oxel_byte) (start >> 8),
                                 (oxel_byte) start};
          if (!ihex_write_record (file, 4, 0, 3, record))
            return false;
        }
      else
        {
          // A larger start is written as one 32-bit number, high byte first: 0x08000131 becomes 08
          // 00 01 31.
          oxel_byte record[4] = {(oxel_byte) (start >> 24), (oxel_byte) (start >> 16), (oxel_byte) (start >> 8),
                                 (oxel_byte) start};
          if (!ihex_write_record (file, 4, 0, 5, record))
            return false;
        }
    }
  return ihex_write_record (file, 0, 0, 1, nullptr);
}

long
ihex_no_symbols_bound (oxel *)
{
  return 0;
}

long
ihex_no_symbols (oxel *, asymbol **)
{
  // The bound leaves no room, not even for a terminating null.
  return 0;
}

int
ihex_headers_size (oxel *, oxel_link_info *)
{
  return 0;
}

// Starts from the generic vector and replaces the slots this format handles itself; the others
// keep what oxel_generic_vector put there.
constexpr oxel_format_vector
make_ihex_vector ()
{
  oxel_format_vector v
    = oxel_generic_vector ({"ihex", OXEL_FLAVOUR_IHEX, OXEL_ENDIAN_UNKNOWN, OXEL_ENDIAN_UNKNOWN, 0,
                            ALLOC | LOAD | CONTENTS, 0, ' ', 16, 0, true},
                           nullptr, oxel_archive_slots::no_archives);
  v.recognise[OXEL_KIND_OBJECT] = ihex_recognise;
  v.prepare[OXEL_KIND_OBJECT] = ihex_prepare;
  v.write[OXEL_KIND_OBJECT] = ihex_write_contents;
  v.get_section_contents = ihex_read_section;
  v.set_machine = ihex_set_machine;
  v.write_section_bytes = ihex_write_section_bytes;
  v.symtab_bound = ihex_no_symbols_bound;
  v.read_symtab = ihex_no_symbols;
  v.headers_size = ihex_headers_size;
  return v;
}
}

// Built at compile time, so it is ready before any static constructor runs.
constexpr oxel_format_vector oxel_ihex_vec = make_ihex_vector ();

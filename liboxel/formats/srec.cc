// Motorola S-records: an S0 header, data records S1, S2 and S3 with 16-,
// 24- and 32-bit addresses, and an S9, S8 or S7 end record carrying the
// start address. "symbolsrec" puts a symbol list in front of the records;
// both vectors read such lists. Reading makes one section of each run of
// contiguous data records; writing collects the loaded bytes and emits them
// in address order with the narrowest record type that holds every address.
#include "core/generic-vector.h"
#include "formats/text-records.h"

#include <cstdlib>
#include <cstring>

// Data bytes per written record. srec_write_all brings the value into the range the record type
// allows and stores it back here.
unsigned int oxel_srec_record_length = 16;
// Looked at only as section bytes are handed in, so it must be set before the first section is
// written.
bool oxel_srec_force_s3 = false;

namespace
{
// A stretch of loaded bytes waiting to be written. Blocks and their data lie in the file's arena,
// and the list is kept in rising address order.
struct srec_block
{
  srec_block *next;
  oxel_vma address;
  oxel_size_type size;
  const oxel_byte *data;
};

// One symbol as read from a list, appended at the tail so that the order of the file is kept.
struct srec_symbol_entry
{
  srec_symbol_entry *next;
  const char *name;
  oxel_vma value;
};

struct srec_data
{
  // Both ends are null while there are no blocks. The tail makes the usual case, sections handed
  // over in rising order, a plain append.
  srec_block *head;
  srec_block *tail;
  unsigned type;                    // data record type to write: 1, 2 or 3
  srec_symbol_entry *symbols;
  srec_symbol_entry *symbols_tail;
  // Counts the entries of the symbols list and gives the size of symbol_records and of the table
  // handed to callers.
  unsigned symbol_count;
  asymbol *symbol_records;          // made from the list on first request
};

// The most characters of address, data and checksum one record carries.
constexpr size_t body_chars_max = 2 * 255;

// A recogniser reports success by a non-null cleanup. All it made lies in the file's arena, so
// there is nothing to do.
void
nothing_to_undo (oxel *)
{
}

srec_data *
data_of (oxel *file)
{
  return static_cast<srec_data *> (file->format_data);
}

// The address bytes a record type carries when read.
unsigned
address_bytes_read (int type)
{
  // End records match their data records: S8 goes with S2 at three bytes, S7 with S3 at four. S0,
  // S1, S5, S9 and unknown types fall to two.
  switch (type)
    {
    case '2':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 2;
    }
}

void
srec_report_bad_char (oxel *file, unsigned line, int c)
{
  text_char_image image (c);
  _oxel_report_error ("%pB:%d: unexpected character `%s' in S-record file", file, (int) line, image.text);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
}

// The next character; at the end of the file where more was required the
// error reads "file truncated" unless the read failed otherwise.
int
srec_next_char (text_record_reader &in)
{
  // For places where the input must go on. srec_scan calls in.next () directly between records,
  // because the file may end there.
  int c = in.next ();
  if (c < 0 && in.ended_cleanly ())
    oxel_set_error (OXEL_ERROR_SHORT_FILE);
  return c;
}

// NAME is stored by pointer and must already be in the file's arena.
bool
srec_add_symbol (oxel *file, const char *name, oxel_vma value)
{
  srec_data *data = data_of (file);
  auto *entry = static_cast<srec_symbol_entry *> (oxel_arena_alloc (file, sizeof (srec_symbol_entry)));
  if (entry == nullptr)
    return false;
  *entry = {nullptr, name, value};
  if (data->symbols_tail != nullptr)
    data->symbols_tail->next = entry;
  else
    data->symbols = entry;
  data->symbols_tail = entry;
  data->symbol_count++;
  file->symbol_count++;
  return true;
}

// A name read up to white space, in a heap buffer that grows by doubling.
class name_buffer
{
public:
  ~name_buffer () { free (text_); }
  bool append (char c)
  {
    // Grows while one byte is still spare: the first character allocates 10 bytes, and the tenth,
    // arriving at length 9, doubles that to 20.
    if (length_ + 1 >= capacity_)
      {
        size_t capacity = capacity_ == 0 ? 10 : capacity_ * 2;
        // Held in a separate variable so that after a failure text_ still owns the old buffer for
        // the destructor to free.
        auto *grown = static_cast<char *> (oxel_heap_realloc (text_, capacity));
        if (grown == nullptr)
          return false;
        text_ = grown;
        capacity_ = capacity;
      }
    text_[length_++] = c;
    return true;
  }
  const char *copy_to_arena (oxel *file) const
  {
    auto *copy = static_cast<char *> (oxel_arena_alloc (file, length_ + 1));
    if (copy != nullptr)
      {
        // With nothing appended text_ is null, which memcpy must not be given even for a length of
        // 0.
        if (length_ != 0)
          memcpy (copy, text_, length_);
        copy[length_] = '\0';
      }
    return copy;
  }

private:
  char *text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

// Symbol definitions after a leading blank: "name [$]hex" pairs separated
// by blanks or tabs up to the end of the line.
bool
read_symbol_definitions (oxel *file, text_record_reader &in, unsigned &line)
{
  // Starts just after the blank that srec_scan saw. For "  main $1f" the name is "main", the "$"
  // is skipped, and the value goes from 1 to 1 << 4 | 15 = 31. A file that ends inside the line is
  // an error.
  int c = srec_next_char (in);
  for (;;)
    {
      while (c == ' ' || c == '\t')
        c = srec_next_char (in);
      if (c < 0)
        return false;
      if (c == '\n')
        {
          line++;
          return true;
        }
      // The line is not counted here: the newline that follows the carriage return is left for
      // srec_scan, which counts it.
      if (c == '\r')
        return true;

      name_buffer name;
      while (c >= 0 && !char_is_space (c))
        {
          if (!name.append ((char) c))
            return false;
          c = srec_next_char (in);
        }
      if (c < 0)
        return false;
      const char *copy = name.copy_to_arena (file);
      if (copy == nullptr)
        return false;
      while (c == ' ' || c == '\t')
        c = srec_next_char (in);
      if (c == '$')
        c = srec_next_char (in);
      // A name with no digits after it is recorded with the value 0.
      oxel_vma value = 0;
      while (c >= 0 && char_hex_p (c))
        {
          value = value << 4 | (oxel_vma) char_hex_value (c);
          c = srec_next_char (in);
        }
      if (c < 0)
        return false;
      if (!srec_add_symbol (file, copy, value))
        return false;
      // A blank after the number may lead to another pair or to the end of the line; the top of
      // the loop sorts that out.
      if (c == ' ' || c == '\t')
        continue;
      if (c == '\n')
        {
          line++;
          return true;
        }
      if (c == '\r')
        return true;
      srec_report_bad_char (file, line, c);
      return false;
    }
}

asection *
new_data_section (oxel *file, oxel_vma address, oxel_size_type size, file_ptr position)
{
  char name[24];
  // The number is one more than the sections so far, so the first is ".sec1". The longest unsigned
  // number still fits the buffer.
  snprintf (name, sizeof name, ".sec%u", file->section_count + 1);
  char *copy = _oxel_arena_strdup (file, name);
  if (copy == nullptr)
    return nullptr;
  asection *section = oxel_add_section_if_new_with_flags (file, copy, CONTENTS | LOAD | ALLOC);
  if (section == nullptr)
    return nullptr;
  section->vma = address;
  section->lma = address;
  section->size = size;
  // The position of the "S" of the section's first record, from which decode_section reads the
  // data again.
  section->filepos = position;
  return section;
}

// The record after its "S": type digit, count and COUNT bytes. Checks the
// digits and the count's lower bound; BYTES receives the count byte's
// followers (address, data, checksum).
struct srec_record
{
  int type;
  unsigned count;
  // The count is written as two hex digits and so cannot exceed 255, which means the array holds
  // the longest record.
  oxel_byte bytes[255];
};

bool
read_record (oxel *file, text_record_reader &in, unsigned line, srec_record &r)
{
  char head[3];
  // A file that ends within a record is reported as truncated, unlike one that ends between
  // records.
  if (!in.read (head, sizeof head))
    {
      if (in.ended_cleanly ())
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  // Only the two count digits are checked here. The type character is passed on as it is, and the
  // caller decides what to do with an unknown one.
  if (const char *bad = text_first_non_hex (head + 1, 2))
    {
      srec_report_bad_char (file, line, (unsigned char) *bad);
      return false;
    }
  r.type = (unsigned char) head[0];
  r.count = text_hex_pair (head + 1);
  // Address bytes plus one for the checksum: 3 for S1, 4 for S2 and 5 for S3. The callers subtract
  // both from the count without a further test, so this check keeps their data length from
  // dropping below 0.
  unsigned minimum = r.type == '2' || r.type == '8' ? 4 : r.type == '3' || r.type == '7' ? 5 : 3;
  if (r.count < minimum)
    {
      _oxel_report_error ("%pB:%d: byte count %d too small", file, (int) line, (int) r.count);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  char body[body_chars_max];
  if (!in.read (body, 2 * r.count))
    {
      if (in.ended_cleanly ())
        oxel_set_error (OXEL_ERROR_SHORT_FILE);
      return false;
    }
  // Garbage in place of digits would otherwise turn into bytes unnoticed.
  if (const char *bad = text_first_non_hex (body, 2 * r.count))
    {
      srec_report_bad_char (file, line, (unsigned char) *bad);
      return false;
    }
  for (unsigned i = 0; i < r.count; i++)
    r.bytes[i] = (oxel_byte) text_hex_pair (body + 2 * i);
  return true;
}

oxel_vma
record_address (const srec_record &r, unsigned bytes)
{
  oxel_vma address = 0;
  // The most significant byte comes first: 12 34 gives 0x1234. The caller must ask for no more
  // bytes than the count check has assured.
  for (unsigned i = 0; i < bytes; i++)
    address = address << 8 | r.bytes[i];
  return address;
}

bool
checksum_ok (oxel *file, unsigned line, const srec_record &r)
{
  // The checksum is the low byte of the inverted sum of count, address and data. In S1040000AB50
  // the sum is 04 + 00 + 00 + AB = AF, and its inverse is 50. The loop stops before the last byte,
  // which is the checksum itself.
  unsigned sum = r.count;
  for (unsigned i = 0; i + 1 < r.count; i++)
    sum += r.bytes[i];
  if ((~sum & 0xff) == r.bytes[r.count - 1])
    return true;
  _oxel_report_error ("%pB:%d: bad checksum in S-record file", file, (int) line);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Reads the file once and records where the data lies without keeping any of it; decode_section
// comes back for the bytes later. The variable current is the section that the next data record
// may extend, or null when a new one has to be started.
bool
srec_scan (oxel *file)
{
  text_record_reader in;
  if (!in.start (file, 0))
    return false;
  unsigned line = 1;
  asection *current = nullptr;

  for (;;)
    {
      int c = in.next ();
      if (c < 0)
        // No end record is required.
        return in.ended_cleanly ();
      // Anything but a record or a line end closes the run. decode_section stops at such
      // characters too, so a section must never reach across one.
      if (c != 'S' && c != '\r' && c != '\n')
        current = nullptr;
      switch (c)
        {
        case '\n':
          line++;
          break;
        case '\r':
          break;
        case '$':
          // A module name: skipped to the end of its line.
          do
            c = srec_next_char (in);
          while (c >= 0 && c != '\n');
          if (c < 0)
            return false;
          line++;
          break;
        case ' ':
          if (!read_symbol_definitions (file, in, line))
            return false;
          break;
        case 'S':
          {
            // The reader has already passed the "S", so one is taken off to point at it.
            file_ptr position = in.position () - 1;
            srec_record r;
            if (!read_record (file, in, line, r))
              return false;
            switch (r.type)
              {
              // Header and count records end the run, just as decode_section stops at them. Their
              // checksums are not looked at.
              case '0':
              case '5':
                current = nullptr;
                break;
              case '1':
              case '2':
              case '3':
                {
                  unsigned address_bytes = address_bytes_read (r.type);
                  oxel_vma address = record_address (r, address_bytes);
                  oxel_size_type length = r.count - address_bytes - 1;
                  // With a section at 0x100 of size 0x10, a record at 0x110 extends it, while one
                  // at 0x120 starts another section.
                  if (current != nullptr && current->vma + current->size == address)
                    current->size += length;
                  else
                    {
                      current = new_data_section (file, address, length, position);
                      if (current == nullptr)
                        return false;
                    }
                  if (!checksum_ok (file, line, r))
                    return false;
                  break;
                }
              case '7':
              case '8':
              case '9':
                // The end record finishes the scan, and whatever follows it in the file is not
                // read.
                file->start_address = record_address (r, address_bytes_read (r.type));
                return checksum_ok (file, line, r);
              // Records of other types are passed over and leave the run open, so the data records
              // around them can still form one section.
              default:
                break;
              }
            break;
          }
        default:
          srec_report_bad_char (file, line, c);
          return false;
        }
    }
}

srec_data *
new_format_data (oxel *file)
{
  auto *data = static_cast<srec_data *> (oxel_arena_zalloc (file, sizeof (srec_data)));
  // Writing starts from the narrowest type; later steps only ever raise it.
  if (data != nullptr)
    data->type = 1;
  return data;
}

// Both recognisers, after their own look at the first four bytes.
oxel_cleanup
scan_recognised (oxel *file)
{
  srec_data *data = new_format_data (file);
  if (data == nullptr)
    return nullptr;
  // Must be set before the scan, because srec_add_symbol reaches the symbol list through it. It is
  // taken away again if the scan fails, so that no half-filled data stays with the file.
  file->format_data = data;
  if (!srec_scan (file))
    {
      file->format_data = nullptr;
      return nullptr;
    }
  if (data->symbol_count != 0)
    file->flags |= HAS_SYMS;
  return nothing_to_undo;
}

// The first four bytes, or false: a file too short for them is no S-record
// file, another read error stays.
bool
read_head (oxel *file, char head[4])
{
  // Both recognisers pass through here before they look at a hex digit, so the table is ready in
  // time.
  hex_table_init ();
  if (oxel_file_seek (file, 0, SEEK_SET) != 0)
    return false;
  oxel_error_type before = oxel_last_error ();
  // Cleared so that a short read can be told from a real read error afterwards. When all four
  // bytes arrive, the earlier error is put back.
  oxel_set_error (OXEL_ERROR_NONE);
  file_ptr n = oxel_file_read (head, 4, file);
  if (n != 4)
    {
      oxel_error_type error = oxel_last_error ();
      if (n >= 0 && (error == OXEL_ERROR_NONE || error == OXEL_ERROR_SHORT_FILE))
        oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  oxel_set_error (before);
  return true;
}

oxel_cleanup
srec_recognise (oxel *file)
{
  char head[4];
  if (!read_head (file, head))
    return nullptr;
  // The three characters after the "S" are the type digit and the two count digits.
  if (head[0] != 'S' || text_first_non_hex (head + 1, 3) != nullptr)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  return scan_recognised (file);
}

oxel_cleanup
symbolsrec_recognise (oxel *file)
{
  char head[4];
  if (!read_head (file, head))
    return nullptr;
  if (head[0] != '$' || head[1] != '$')
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  return scan_recognised (file);
}

// Gives a file opened for writing its empty block list; srec_write_section_bytes and
// srec_write_all refuse to work without it.
bool
srec_prepare (oxel *file)
{
  srec_data *data = new_format_data (file);
  if (data == nullptr)
    return false;
  file->format_data = data;
  return true;
}

// Decodes the section's records into a buffer kept with the section.
oxel_byte *
decode_section (oxel *file, asection *section)
{
  auto *contents = static_cast<oxel_byte *> (oxel_arena_alloc (file, section->size));
  if (contents == nullptr)
    return nullptr;
  text_record_reader in;
  if (!in.start (file, section->filepos))
    return nullptr;
  // Also serves as the offset the next record must have: its address has to be the section's start
  // plus the bytes gathered so far.
  oxel_size_type gathered = 0;
  while (gathered < section->size)
    {
      int c = in.next ();
      if (c == '\r' || c == '\n')
        continue;
      if (c != 'S')
        break;
      srec_record r;
      // The records were checked when the file was recognised; whatever
      // fails now means the file changed since.
      oxel_message_list *previous = _oxel_hold_messages_begin (oxel_message_discard);
      bool read = read_record (file, in, 0, r);
      _oxel_hold_messages_end (previous);
      if (!read)
        break;
      if (r.type != '1' && r.type != '2' && r.type != '3')
        {
          // Records the scan passed over do not end the run.
          if (r.type == '0' || r.type == '5' || r.type == '7' || r.type == '8' || r.type == '9')
            break;
          continue;
        }
      unsigned address_bytes = address_bytes_read (r.type);
      oxel_size_type length = r.count - address_bytes - 1;
      // Besides the address, the length is held against the room left, so a longer record than the
      // scan saw cannot write past the buffer.
      if (record_address (r, address_bytes) != section->vma + gathered || length > section->size - gathered)
        break;
      memcpy (contents + gathered, r.bytes + address_bytes, length);
      gathered += length;
    }
  // The loop ended early, so the file no longer gives the bytes the scan counted. The partly
  // filled buffer is not handed out.
  if (gathered != section->size)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  return contents;
}

bool
srec_read_section_bytes (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count)
{
  return text_read_decoded_section (file, section, buffer, offset, count, decode_section);
}

long
srec_symtab_bound (oxel *file)
{
  srec_data *data = data_of (file);
  // Without format data there is still room for the closing null that srec_read_symtab stores.
  unsigned count = data != nullptr ? data->symbol_count : 0;
  return (long) (count + 1) * (long) sizeof (asymbol *);
}

long
srec_read_symtab (oxel *file, asymbol **symbols)
{
  srec_data *data = data_of (file);
  if (data == nullptr || data->symbol_count == 0)
    {
      symbols[0] = nullptr;
      return 0;
    }
  // The records are made once and kept, so repeated calls hand out the same asymbol pointers.
  if (data->symbol_records == nullptr)
    {
      auto *records
        = static_cast<asymbol *> (oxel_arena_zalloc (file, (oxel_size_type) data->symbol_count * sizeof (asymbol)));
      if (records == nullptr)
        return -1;
      unsigned i = 0;
      for (srec_symbol_entry *e = data->symbols; e != nullptr; e = e->next, i++)
        {
          records[i].owner = file;
          records[i].name = e->name;
          records[i].value = e->value;
          records[i].flags = SYMBOL_GLOBAL;
          // A symbol list gives values but no sections, so every symbol is absolute.
          records[i].section = &oxel_abs_section;
        }
      data->symbol_records = records;
    }
  for (unsigned i = 0; i < data->symbol_count; i++)
    symbols[i] = &data->symbol_records[i];
  symbols[data->symbol_count] = nullptr;
  return data->symbol_count;
}

void
srec_print_symbol (oxel *file, void *stream, asymbol *symbol, int how)
{
  auto *out = static_cast<FILE *> (stream);
  if (how == OXEL_PRINT_SYMBOL_NAME)
    {
      fprintf (out, "%s", symbol->name);
      return;
    }
  oxel_print_symbol_value_flags (file, stream, symbol);
  fprintf (out, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "", symbol->name);
}

void
srec_symbol_info (oxel *, asymbol *symbol, oxel_symbol_info *info)
{
  oxel_describe_symbol (symbol, info);
}

bool
srec_set_machine (oxel *file, uint32_t architecture, uint64_t machine)
{
  // S-records name no machine, so an unknown architecture is accepted here directly; any other
  // goes through the generic check.
  if (architecture != OXEL_ARCH_UNKNOWN)
    return _oxel_generic_set_machine (file, architecture, machine);
  file->machine_desc = &oxel_unknown_machine;
  return true;
}

// An address past 32 bits that is no sign-extended 32-bit one cannot be
// written: records carry at most four address bytes.
bool
fits_32_bits (oxel_vma address)
{
  // The second test relies on wrap-around: with 64-bit addresses 0xffffffff80000000 + 0x80000000
  // becomes 0 and passes, while 0x100000000 gives 0x180000000 and fails.
  return address <= 0xffffffff || address + 0x80000000 <= 0xffffffff;
}

bool
srec_write_section_bytes (oxel *file, asection *section, const void *bytes, file_ptr offset,
                          oxel_size_type count)
{
  srec_data *data = data_of (file);
  auto *block = static_cast<srec_block *> (oxel_arena_alloc (file, sizeof (srec_block)));
  if (block == nullptr)
    return false;
  // Empty writes and sections that are not loaded succeed without leaving a block, so they never
  // appear in the output.
  if (count == 0 || (section->flags & ALLOC) == 0 || (section->flags & LOAD) == 0)
    return true;
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // The bytes are written out only in srec_write_all, after this call has returned, so they cannot
  // stay in the caller's buffer.
  auto *copy = static_cast<oxel_byte *> (oxel_arena_alloc (file, count));
  if (copy == nullptr)
    return false;
  memcpy (copy, bytes, count);

  unsigned units = oxel_octets_per_unit (file, nullptr);
  // Offset and count are in octets, addresses in units. With 2 octets per unit, a load address of
  // 0x100, offset 4 and count 8, first is 0x102 and last is 0x100 + 12 / 2 - 1 = 0x105.
  oxel_vma first = section->lma + (oxel_vma) offset / units;
  oxel_vma last = section->lma + ((oxel_vma) offset + count) / units - 1;
  // Each end may fit by itself and the block still be refused: one that starts near the top of the
  // address space and wraps round to low addresses has its ends on different sides of the limit.
  if (!fits_32_bits (first) || !fits_32_bits (last) || (first <= 0xffffffff) != (last <= 0xffffffff))
    {
      _oxel_report_error ("%pB 64-bit address %#lx out of range for S-record file", file,
                          (unsigned long) (fits_32_bits (first) ? last : first));
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // A sign-extended address is judged by its low 32 bits, so 0xffffffff80000000 counts as
  // 0x80000000 and needs S3.
  last &= 0xffffffff;
  if (oxel_srec_force_s3)
    data->type = 3;
  else if (last <= 0xffff)
    ;
  else if (last <= 0xffffff)
    {
      // The type holds for the whole file and never goes down: a block ending at 0x12345 asks for
      // S2 but leaves an S3 set by an earlier block alone.
      if (data->type != 3)
        data->type = 2;
    }
  else
    data->type = 3;

  *block = {nullptr, first, count, copy};
  if (data->tail == nullptr)
    data->head = data->tail = block;
  else if (block->address >= data->tail->address)
    {
      data->tail->next = block;
      data->tail = block;
    }
  else
    {
      // The loop needs no test for null, because the tail's address is known to be greater than
      // the new one and stops it at the latest.
      srec_block **link = &data->head;
      while ((*link)->address < block->address)
        link = &(*link)->next;
      block->next = *link;
      *link = block;
    }
  return true;
}

bool
srec_write_record (oxel *file, unsigned type, oxel_vma address, const oxel_byte *data, const oxel_byte *end)
{
  // The caller must see to it that address, data and checksum together stay within 255 bytes, both
  // for the two-digit count and for the size of the text buffer.
  unsigned address_bytes = type == 3 || type == 7 ? 4 : type == 2 || type == 8 ? 3 : type <= 1 || type == 9 ? 2 : 0;
  size_t length = (size_t) (end - data);
  char text[4 + 2 * 255 + 2];
  text[0] = 'S';
  text[1] = (char) ('0' + type);
  unsigned count = address_bytes + (unsigned) length + 1;
  text_put_hex_pair (text + 2, count);
  unsigned sum = count;
  char *p = text + 4;
  // The high byte goes out first. Bits above the record's width are cut off, which reduces
  // sign-extended addresses to their low 32 bits.
  for (unsigned i = address_bytes; i > 0; i--, p += 2)
    {
      unsigned byte = (unsigned) (address >> (8 * (i - 1))) & 0xff;
      text_put_hex_pair (p, byte);
      sum += byte;
    }
  for (size_t i = 0; i < length; i++, p += 2)
    {
      text_put_hex_pair (p, data[i]);
      sum += data[i];
    }
  text_put_hex_pair (p, ~sum & 0xff);
  // After the checksum p has not been moved on, so the line end goes behind its two digits.
  p[2] = '\r';
  p[3] = '\n';
  size_t total = (size_t) (p + 4 - text);
  return oxel_file_write (text, total, file) == (file_ptr) total;
}

bool
write_text (oxel *file, const char *text)
{
  size_t length = strlen (text);
  return oxel_file_write (text, length, file) == (file_ptr) length;
}

// Writes what srec_scan reads back: "$$" lines, which it skips, around lines that start with a
// blank and hold a name and a "$" value.
bool
write_symbol_list (oxel *file)
{
  if (!write_text (file, "$$ ") || !write_text (file, file->filename) || !write_text (file, "\r\n"))
    return false;
  for (uint32_t i = 0; i < file->symbol_count; i++)
    {
      // A null entry ends the table early, whatever the count says.
      asymbol *s = file->output_symbols[i];
      if (s == nullptr)
        break;
      if (oxel_symbol_is_local_label (file, s) || (s->flags & SYMBOL_DEBUGGING) != 0 || s->section == nullptr
          || s->section->output_section == nullptr)
        continue;
      // The value written is a load address: a symbol at 4, in a section placed 0x20 into an
      // output section loaded at 0x1000, comes out as $1024.
      oxel_vma value = s->value + s->section->output_section->lma + s->section->offset_in_output;
      char number[24];
      snprintf (number, sizeof number, " $%lx\r\n", (unsigned long) value);
      if (!write_text (file, "  ") || !write_text (file, s->name) || !write_text (file, number))
        return false;
    }
  return write_text (file, "$$ \r\n");
}

bool
srec_write_all (oxel *file, bool with_symbols)
{
  srec_data *data = data_of (file);
  if (data == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (with_symbols && file->symbol_count != 0 && file->output_symbols != nullptr && !write_symbol_list (file))
    return false;

  const char *name = file->filename != nullptr ? file->filename : "";
  size_t name_length = strlen (name);
  // The S0 record carries at most the first 40 bytes of the file name.
  if (name_length > 40)
    name_length = 40;
  const auto *header = reinterpret_cast<const oxel_byte *> (name);
  if (!srec_write_record (file, 0, 0, header, header + name_length))
    return false;

  // The end record carries the start address in the data records' width;
  // a start address too wide for it widens the whole file.
  oxel_vma start = file->start_address;
  // The two tests build on each other, so a start address of 0x1234567 takes an S1 file to S2 and
  // then to S3. This must come before the record length is limited, because the limit depends on
  // the type.
  if (data->type == 1 && (start & 0xffffffff) > 0xffff)
    data->type = 2;
  if (data->type == 2 && (start & 0xffffffff) > 0xffffff)
    data->type = 3;

  // A length of 0 would keep the loop below from advancing. The upper limit leaves room for the
  // address and checksum: S1 allows 252 data bytes and S3 allows 250, and 4 + 250 + 1 makes the
  // full 255.
  if (oxel_srec_record_length == 0)
    oxel_srec_record_length = 1;
  else if (oxel_srec_record_length > 253 - data->type)
    oxel_srec_record_length = 253 - data->type;
  unsigned units = oxel_octets_per_unit (file, nullptr);

  for (srec_block *block = data->head; block != nullptr; block = block->next)
    {
      oxel_size_type written = 0;
      while (written < block->size)
        {
          oxel_size_type now = block->size - written;
          if (now > oxel_srec_record_length)
            now = oxel_srec_record_length;
          const oxel_byte *from = block->data + written;
          // The address advances in units while the data advances in octets: with 2 octets per
          // unit, 16 bytes move it by 8.
          if (!srec_write_record (file, data->type, block->address + written / units, from, from + now))
            return false;
          written += now;
        }
    }
  // Subtracting from 10 picks the matching end record: S9 for S1, S8 for S2 and S7 for S3.
  return srec_write_record (file, 10 - data->type, start, nullptr, nullptr);
}

bool
srec_write_contents (oxel *file)
{
  return srec_write_all (file, false);
}

bool
symbolsrec_write_contents (oxel *file)
{
  return srec_write_all (file, true);
}

int
srec_headers_size (oxel *, oxel_link_info *)
{
  return 0;
}

// The two formats differ in their name, flags, recogniser and writer. All the rest is shared, so a
// symbol list found in a plain S-record file is read as well.
constexpr oxel_format_vector
make_srec_vector (const char *name, flagword file_flags, bool with_symbols)
{
  oxel_format_vector v
    = oxel_generic_vector ({name, OXEL_FLAVOUR_SREC, OXEL_ENDIAN_UNKNOWN, OXEL_ENDIAN_UNKNOWN, file_flags,
                            ALLOC | LOAD | CODE | DATA | ROM | CONTENTS, 0, ' ', 16, 0, true},
                           nullptr, oxel_archive_slots::no_archives);
  v.recognise[OXEL_KIND_OBJECT] = with_symbols ? symbolsrec_recognise : srec_recognise;
  v.prepare[OXEL_KIND_OBJECT] = srec_prepare;
  v.write[OXEL_KIND_OBJECT] = with_symbols ? symbolsrec_write_contents : srec_write_contents;
  v.get_section_contents = srec_read_section_bytes;
  v.symtab_bound = srec_symtab_bound;
  v.read_symtab = srec_read_symtab;
  v.print_one_symbol = srec_print_symbol;
  v.symbol_summary = srec_symbol_info;
  v.set_machine = srec_set_machine;
  v.write_section_bytes = srec_write_section_bytes;
  v.headers_size = srec_headers_size;
  return v;
}
}

constexpr oxel_format_vector oxel_srec_vec = make_srec_vector ("srec", EXEC_P, false);
constexpr oxel_format_vector oxel_symbolsrec_vec = make_srec_vector ("symbolsrec", EXEC_P | HAS_SYMS, true);

// Tektronix extended hex files: text records with a length, a type and a
// checksum, carrying data bytes (type 6), section ranges and symbols
// (type 3) and a termination (type 8). Unlike the other hex formats the
// records keep section names and symbols.
//
// A file's bytes live in a sparse memory image of 8 KiB chunks, filled when
// the file is recognised or as section contents are set; only the 32-byte
// spans that received a nonzero byte are written out.
#include "formats/tekhex.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "char-tables.h"

namespace
{
constexpr unsigned chunk_bits = 13;
constexpr oxel_vma chunk_size = oxel_vma (1) << chunk_bits;
constexpr oxel_vma chunk_mask = chunk_size - 1;
constexpr unsigned span_size = 32;
constexpr unsigned span_count = chunk_size / span_size;

// A record's length field holds two hexadecimal digits, and five of the
// characters it counts are the type and checksum fields.
constexpr unsigned header_chars = 5;
constexpr unsigned max_body = 0xff - header_chars;

struct tekhex_chunk
{
  oxel_byte data[chunk_size];
  bool span_written[span_count];
  oxel_vma address;
  tekhex_chunk *next;
};

struct tekhex_symbol
{
  asymbol symbol;
  tekhex_symbol *previous;      // the symbol read before this one
};

struct tekhex_data
{
  tekhex_symbol *symbols;       // newest first
  unsigned long symbol_count;
  tekhex_chunk *chunks;         // newest first; the write order
  // Chunks by address, so that a sparse image is not searched through its
  // whole list for every byte; the last one used answers runs of bytes.
  tekhex_chunk **index;
  size_t index_size;            // a power of two, or 0
  size_t chunk_count;
  tekhex_chunk *last_used;
};

// The value of each character in a record checksum (the published
// Tektronix extended hex rule); characters outside the set count 0.
constexpr std::array<unsigned char, 256> checksum_values = [] {
  std::array<unsigned char, 256> t {};
  for (int c = '0'; c <= '9'; c++)
    t[c] = c - '0';
  for (int c = 'A'; c <= 'Z'; c++)
    t[c] = c - 'A' + 10;
  t['$'] = 36;
  t['%'] = 37;
  t['.'] = 38;
  t['_'] = 39;
  for (int c = 'a'; c <= 'z'; c++)
    t[c] = c - 'a' + 40;
  return t;
}();

constexpr char hex_digits[] = "0123456789ABCDEF";

// The checksum table is constant; the hexadecimal table belongs to the
// utility library, which wants its initialisation called before use.
void
tekhex_init ()
{
  hex_table_init ();
}

tekhex_data *
data_of (oxel *file)
{
  return static_cast<tekhex_data *> (file->format_data);
}

bool
is_standard_section (const asection *section)
{
  return section == &oxel_abs_section || section == &oxel_und_section || section == &oxel_com_section
         || section == &oxel_ind_section;
}

// ---------------------------------------------------------------------------
// The memory image.

size_t
index_slot (oxel_vma address, size_t size)
{
  return (size_t) (((address >> chunk_bits) * 0x9e3779b97f4a7c15ull) >> 32) & (size - 1);
}

tekhex_chunk *
find_chunk (tekhex_data *d, oxel_vma address)
{
  if (d->last_used != nullptr && d->last_used->address == address)
    return d->last_used;
  if (d->index_size == 0)
    return nullptr;
  for (size_t i = index_slot (address, d->index_size);; i = (i + 1) & (d->index_size - 1))
    {
      tekhex_chunk *c = d->index[i];
      if (c == nullptr)
        return nullptr;
      if (c->address == address)
        return d->last_used = c;
    }
}

void
index_insert (tekhex_chunk **index, size_t size, tekhex_chunk *chunk)
{
  size_t i = index_slot (chunk->address, size);
  while (index[i] != nullptr)
    i = (i + 1) & (size - 1);
  index[i] = chunk;
}

// A zeroed chunk for the chunk-aligned ADDRESS, put in front of the list.
tekhex_chunk *
make_chunk (oxel *file, tekhex_data *d, oxel_vma address)
{
  if ((d->chunk_count + 1) * 2 > d->index_size)
    {
      size_t size = d->index_size == 0 ? 64 : d->index_size * 2;
      auto **index = static_cast<tekhex_chunk **> (oxel_arena_zalloc (file, size * sizeof (tekhex_chunk *)));
      if (index == nullptr)
        return nullptr;
      for (tekhex_chunk *c = d->chunks; c != nullptr; c = c->next)
        index_insert (index, size, c);
      d->index = index;
      d->index_size = size;
    }
  auto *chunk = static_cast<tekhex_chunk *> (oxel_arena_zalloc (file, sizeof (tekhex_chunk)));
  if (chunk == nullptr)
    return nullptr;
  chunk->address = address;
  chunk->next = d->chunks;
  d->chunks = chunk;
  d->chunk_count++;
  index_insert (d->index, d->index_size, chunk);
  return d->last_used = chunk;
}

// Stores a nonzero byte and marks its span as written.
bool
store_byte (oxel *file, tekhex_data *d, oxel_vma address, oxel_byte value)
{
  oxel_vma base = address & ~chunk_mask;
  tekhex_chunk *chunk = find_chunk (d, base);
  if (chunk == nullptr)
    {
      chunk = make_chunk (file, d, base);
      if (chunk == nullptr)
        return false;
    }
  oxel_vma offset = address - base;
  chunk->data[offset] = value;
  chunk->span_written[offset / span_size] = true;
  return true;
}

// Moves COUNT bytes between BYTES and the image at the section's address
// plus OFFSET. Reading gives zeros where nothing was stored; writing skips
// zero bytes, so that no chunk is made for them.
bool
tekhex_move_section_bytes (oxel *file, asection *section, oxel_byte *bytes, file_ptr offset, oxel_size_type count,
                           bool reading)
{
  tekhex_data *d = data_of (file);
  oxel_vma address = section->vma + (oxel_vma) offset;
  while (count > 0)
    {
      oxel_vma base = address & ~chunk_mask;
      oxel_vma within = address - base;
      oxel_size_type piece = chunk_size - within < count ? chunk_size - within : count;
      if (reading)
        {
          tekhex_chunk *chunk = find_chunk (d, base);
          if (chunk != nullptr)
            memcpy (bytes, chunk->data + within, piece);
          else
            memset (bytes, 0, piece);
        }
      else
        for (oxel_size_type i = 0; i < piece; i++)
          if (bytes[i] != 0 && !store_byte (file, d, address + i, bytes[i]))
            return false;
      bytes += piece;
      address += piece;
      count -= piece;
    }
  return true;
}

// ---------------------------------------------------------------------------
// Reading.

// Characters of the file through a block buffer: the scan looks at most
// characters one at a time.
struct tekhex_reader
{
  oxel *file;
  char buffer[4096];
  size_t position = 0;
  size_t length = 0;
  bool failed = false;

  explicit tekhex_reader (oxel *f) : file (f) {}

  // The next character, or -1 at the end of the file or after a failed read.
  int next ()
  {
    if (position == length)
      {
        file_ptr n = oxel_file_read (buffer, sizeof buffer, file);
        if (n < 0)
          failed = true;
        if (n <= 0)
          return -1;
        position = 0;
        length = (size_t) n;
      }
    return (unsigned char) buffer[position++];
  }

  // Reads COUNT characters; false when the file ends first.
  bool read (char *out, size_t count)
  {
    for (size_t i = 0; i < count; i++)
      {
        int c = next ();
        if (c < 0)
          return false;
        out[i] = (char) c;
      }
    return true;
  }
};

// A value field: a digit giving the number of digits that follow (0 means
// 16), then the digits, most significant first.
bool
read_value (const char **cursor, const char *end, oxel_vma *value)
{
  const char *p = *cursor;
  if (p >= end || !char_hex_p (*p))
    return false;
  unsigned digits = char_hex_value (*p++);
  if (digits == 0)
    digits = 16;
  if ((size_t) (end - p) < digits)
    return false;
  oxel_vma v = 0;
  for (unsigned i = 0; i < digits; i++, p++)
    {
      if (!char_hex_p (*p))
        return false;
      v = (v << 4) | (oxel_vma) char_hex_value (*p);
    }
  *value = v;
  *cursor = p;
  return true;
}

// A name field: a digit giving the number of characters (0 means 16), then
// the characters, which NAME receives with a terminating null.
bool
read_name (const char **cursor, const char *end, char name[17])
{
  const char *p = *cursor;
  if (p >= end || !char_hex_p (*p))
    return false;
  unsigned length = char_hex_value (*p++);
  if (length == 0)
    length = 16;
  if ((size_t) (end - p) < length)
    return false;
  memcpy (name, p, length);
  name[length] = '\0';
  *cursor = p + length;
  return true;
}

bool
read_data_record (oxel *file, const char *p, const char *end)
{
  oxel_vma address;
  if (!read_value (&p, end, &address))
    return false;
  for (; end - p >= 2; p += 2, address++)
    {
      // A pair that is no hexadecimal number would make up a byte.
      if (!char_hex_p (p[0]) || !char_hex_p (p[1]))
        return false;
      auto byte = (oxel_byte) ((char_hex_value (p[0]) << 4) | char_hex_value (p[1]));
      if (byte != 0 && !store_byte (file, data_of (file), address, byte))
        return false;
    }
  return true;
}

// The section a code (or data) symbol goes in: SECTION itself, marked as
// code (or data) unless it already holds the other kind; else the next
// section of the same name, made when there is none.
asection *
section_for_kind (oxel *file, asection *section, flagword kind)
{
  flagword other = kind == CODE ? DATA : CODE;
  if ((section->flags & other) == 0)
    {
      section->flags |= kind;
      return section;
    }
  if (asection *next = oxel_lookup_next_section (file, section))
    return next;
  return oxel_add_section_with_flags (file, section->name, (section->flags & ~(CODE | DATA)) | kind);
}

bool
read_symbol (oxel *file, char type, asection *named, asection **current, const char **cursor, const char *end)
{
  tekhex_data *d = data_of (file);
  auto *symbol = reinterpret_cast<tekhex_symbol *> (tekhex_new_symbol (file));
  if (symbol == nullptr)
    return false;
  asymbol *s = &symbol->symbol;
  s->owner = file;
  s->section = named;
  file->flags |= HAS_SYMS;
  file->symbol_count++;
  d->symbol_count++;
  symbol->previous = d->symbols;
  d->symbols = symbol;

  char name[17];
  if (!read_name (cursor, end, name))
    return false;
  s->name = _oxel_arena_strdup (file, name);
  if (s->name == nullptr)
    return false;

  s->flags = type <= '4' ? SYMBOL_GLOBAL : SYMBOL_LOCAL;
  flagword kind = 0;
  switch (type)
    {
    case '2':
    case '6':
      s->section = &oxel_abs_section;
      break;
    case '3':
    case '7':
      kind = CODE;
      break;
    case '4':
    case '8':
      kind = DATA;
      break;
    }
  if (kind != 0 && !is_standard_section (*current))
    {
      asection *section = section_for_kind (file, *current, kind);
      if (section == nullptr)
        return false;
      *current = section;
      s->section = section;
    }

  oxel_vma value;
  if (!read_value (cursor, end, &value))
    return false;
  // Relative to the section the symbol ended up in, so that its address
  // comes out as written also in an absolute or alternate section.
  s->value = value - s->section->vma;
  return true;
}

bool
read_section_record (oxel *file, const char *p, const char *end)
{
  char name[17];
  if (!read_name (&p, end, name))
    return false;
  asection *section = oxel_lookup_section (file, name);
  if (section == nullptr)
    {
      char *copy = _oxel_arena_strdup (file, name);
      if (copy == nullptr)
        return false;
      section = oxel_obtain_section (file, copy);
      if (section == nullptr)
        return false;
    }

  asection *current = section;
  while (p < end)
    {
      char type = *p++;
      switch (type)
        {
        case '1':
          {
            oxel_vma start, stop;
            if (!read_value (&p, end, &start) || !read_value (&p, end, &stop))
              return false;
            if (is_standard_section (section))
              break;
            oxel_size_type size = stop >= start ? stop - start : 0;
            // No section of a hex file comes near this size; one that
            // claims it would have readers allocate it whole.
            if (size > (oxel_size_type) INT32_MAX)
              return false;
            section->vma = start;
            section->size = size;
            section->flags |= CONTENTS | LOAD | ALLOC;
            break;
          }
        case '0':
        case '2':
        case '3':
        case '4':
        case '6':
        case '7':
        case '8':
          if (!read_symbol (file, type, section, &current, &p, end))
            return false;
          break;
        default:
          return false;
        }
    }
  return true;
}

bool
tekhex_read_record (oxel *file, char type, const char *body, const char *body_end)
{
  switch (type)
    {
    case '6':
      return read_data_record (file, body, body_end);
    case '3':
      return read_section_record (file, body, body_end);
    default:
      // Terminations (and their start address) and unknown types carry
      // nothing the model keeps.
      return true;
    }
}

bool
tekhex_scan (oxel *file)
{
  if (oxel_file_seek (file, 0, SEEK_SET) != 0)
    return false;
  tekhex_reader reader (file);
  for (;;)
    {
      int c;
      while ((c = reader.next ()) >= 0 && c != '%')
        ;
      if (c < 0)
        return !reader.failed;

      char header[header_chars];
      if (!reader.read (header, header_chars))
        return false;
      if (!char_hex_p (header[0]) || !char_hex_p (header[1]))
        return true;
      unsigned length = (unsigned) ((char_hex_value (header[0]) << 4) | char_hex_value (header[1]));
      if (length < header_chars)
        return false;
      unsigned body_length = length - header_chars;
      char body[max_body + 1];
      if (!reader.read (body, body_length))
        return false;
      body[body_length] = '\0';
      if (!tekhex_read_record (file, header[2], body, body + body_length))
        return false;
    }
}

void
no_cleanup (oxel *)
{
}

// ---------------------------------------------------------------------------
// Writing.

// Appends a value field: the fewest digits that hold the value, at least 1.
void
put_value (std::string &body, oxel_vma value)
{
  char digits[16];
  int n = 0;
  do
    {
      digits[n++] = hex_digits[value & 0xf];
      value >>= 4;
    }
  while (value != 0);
  body += hex_digits[n & 0xf];
  while (n > 0)
    body += digits[--n];
}

// Appends a name field: at most 16 characters, "$" for a missing name.
void
put_name (std::string &body, const char *name)
{
  if (name == nullptr || *name == '\0')
    name = "$";
  size_t length = strnlen (name, 16);
  body += hex_digits[length & 0xf];
  body.append (name, length);
}

bool
out (oxel *file, char type, const std::string &body)
{
  unsigned length = (unsigned) body.size () + header_chars;
  char header[6] = {'%', hex_digits[(length >> 4) & 0xf], hex_digits[length & 0xf], type, 0, 0};
  unsigned sum = checksum_values[(unsigned char) header[1]] + checksum_values[(unsigned char) header[2]]
                 + checksum_values[(unsigned char) type];
  for (char c : body)
    sum += checksum_values[(unsigned char) c];
  header[4] = hex_digits[(sum >> 4) & 0xf];
  header[5] = hex_digits[sum & 0xf];

  std::string record (header, sizeof header);
  record += body;
  record += '\n';
  return oxel_file_write (record.data (), record.size (), file) == (file_ptr) record.size ();
}

// The symbol-record type character of a symbol: from its class letter for
// the letters that say code, data or absolute; other defined symbols (weak,
// unique, read-only or small data) by their scope and section. 0 for a
// symbol the format cannot hold, and '?' for one that is not written.
char
symbol_type_char (const asymbol *symbol)
{
  char letter = oxel_symbol_type_letter (symbol);
  switch (letter)
    {
    case '?':
      return '?';
    case 'A':
      return '2';
    case 'T':
      return '3';
    case 'D':
    case 'B':
    case 'O':
      return '4';
    case 'a':
      return '6';
    case 't':
      return '7';
    case 'd':
    case 'b':
    case 'o':
      return '8';
    case 'C':
    case 'U':
      return 0;
    }
  const asection *section = symbol->section;
  if (section == &oxel_und_section || section == &oxel_ind_section || (section->flags & IS_COMMON) != 0)
    return 0;
  bool local = (symbol->flags & SYMBOL_LOCAL) != 0 && (symbol->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) == 0;
  if (section == &oxel_abs_section)
    return local ? '6' : '2';
  if ((section->flags & CODE) != 0)
    return local ? '7' : '3';
  return local ? '8' : '4';
}

bool
write_data_records (oxel *file, tekhex_data *d)
{
  std::string body;
  for (tekhex_chunk *chunk = d->chunks; chunk != nullptr; chunk = chunk->next)
    for (unsigned span = 0; span < span_count; span++)
      {
        if (!chunk->span_written[span])
          continue;
        body.clear ();
        put_value (body, chunk->address + span * span_size);
        for (unsigned i = 0; i < span_size; i++)
          {
            oxel_byte b = chunk->data[span * span_size + i];
            body += hex_digits[b >> 4];
            body += hex_digits[b & 0xf];
          }
        if (!out (file, '6', body))
          return false;
      }
  return true;
}
}

oxel_cleanup
tekhex_recognise (oxel *file)
{
  tekhex_init ();
  char start[4];
  if (oxel_file_seek (file, 0, SEEK_SET) != 0 || oxel_file_read (start, sizeof start, file) != sizeof start
      || start[0] != '%' || !char_hex_p (start[1]) || !char_hex_p (start[2]) || !char_hex_p (start[3]))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  if (!tekhex_prepare (file))
    return nullptr;
  if (!tekhex_scan (file))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  return no_cleanup;
}

bool
tekhex_prepare (oxel *file)
{
  tekhex_init ();
  auto *d = static_cast<tekhex_data *> (oxel_arena_zalloc (file, sizeof (tekhex_data)));
  if (d == nullptr)
    return false;
  file->format_data = d;
  return true;
}

bool
tekhex_read_section_bytes (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count)
{
  if ((section->flags & (LOAD | ALLOC)) == 0 || data_of (file) == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  return tekhex_move_section_bytes (file, section, static_cast<oxel_byte *> (buffer), offset, count, true);
}

bool
tekhex_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                            oxel_size_type count)
{
  if ((section->flags & (LOAD | ALLOC)) == 0 || data_of (file) == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  auto *bytes = const_cast<oxel_byte *> (static_cast<const oxel_byte *> (data));
  return tekhex_move_section_bytes (file, section, bytes, offset, count, false);
}

long
tekhex_symtab_bound (oxel *file)
{
  tekhex_data *d = data_of (file);
  unsigned long count = d != nullptr ? d->symbol_count : 0;
  return (long) ((count + 1) * sizeof (asymbol *));
}

long
tekhex_read_symtab (oxel *file, asymbol **symbols)
{
  tekhex_data *d = data_of (file);
  unsigned long count = d != nullptr ? d->symbol_count : 0;
  symbols[count] = nullptr;
  unsigned long i = count;
  for (tekhex_symbol *s = d != nullptr ? d->symbols : nullptr; s != nullptr && i > 0; s = s->previous)
    symbols[--i] = &s->symbol;
  return (long) count;
}

asymbol *
tekhex_new_symbol (oxel *file)
{
  auto *symbol = static_cast<tekhex_symbol *> (oxel_arena_zalloc (file, sizeof (tekhex_symbol)));
  if (symbol == nullptr)
    return nullptr;
  symbol->symbol.owner = file;
  return &symbol->symbol;
}

void
tekhex_print_symbol (oxel *file, void *stream, asymbol *symbol, int how)
{
  FILE *f = static_cast<FILE *> (stream);
  switch (how)
    {
    case OXEL_PRINT_SYMBOL_NAME:
      fprintf (f, "%s", symbol->name);
      break;
    case OXEL_PRINT_SYMBOL_ALL:
      oxel_print_symbol_value_flags (file, stream, symbol);
      fprintf (f, " %-5s %s", symbol->section->name, symbol->name);
      break;
    default:
      break;
    }
}

void
tekhex_symbol_info (oxel *, asymbol *symbol, oxel_symbol_info *info)
{
  oxel_describe_symbol (symbol, info);
}

bool
tekhex_set_machine (oxel *file, uint32_t architecture, uint64_t machine)
{
  // The format records no machine: any is accepted, the unknown one too.
  return _oxel_generic_set_machine (file, architecture, machine) || architecture == OXEL_ARCH_UNKNOWN;
}

bool
tekhex_write_contents (oxel *file)
{
  tekhex_data *d = data_of (file);
  if (d == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (!write_data_records (file, d))
    return false;

  std::string body;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      body.clear ();
      put_name (body, s->name);
      body += '1';
      put_value (body, s->vma);
      put_value (body, s->vma + s->size);
      if (!out (file, '3', body))
        return false;
    }

  for (unsigned i = 0; i < file->symbol_count; i++)
    {
      const asymbol *symbol = file->output_symbols[i];
      char type = symbol_type_char (symbol);
      if (type == '?')
        continue;
      if (type == 0)
        {
          oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
          return false;
        }
      body.clear ();
      put_name (body, symbol->section->name);
      body += type;
      put_name (body, symbol->name);
      put_value (body, symbol->value + symbol->section->vma);
      if (!out (file, '3', body))
        return false;
    }

  static constexpr char termination[] = "%0781010\n";
  return oxel_file_write (termination, sizeof termination - 1, file) == (file_ptr) (sizeof termination - 1);
}

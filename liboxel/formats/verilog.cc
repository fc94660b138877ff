// Verilog memory images: the loaded bytes of a file as the text that
// hardware simulators' memory-load tasks read, an "@" line with a word
// address followed by lines of hexadecimal words. The bytes are collected
// as section contents are set and written out when the file is closed.
#include "formats/verilog.h"

#include <cstdio>
#include <cstring>

#include "char-tables.h"

// Builds the image in three steps that share a block list hung on the file's format_data.
// verilog_prepare attaches an empty list, verilog_write_section_bytes adds a copy of each loaded
// range in address order, and verilog_write_contents prints the list as text. The later two steps
// refuse a file that has no list, so prepare must come first. List, blocks and copies are
// allocated from the file's arena.
unsigned int oxel_verilog_data_width = 1;
// While this is unknown, verilog_write_contents takes the byte order of the file's vector.
oxel_byte_order oxel_verilog_data_byte_order = OXEL_ENDIAN_UNKNOWN;

namespace
{
constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr unsigned bytes_per_line = 16;

struct verilog_block
{
  verilog_block *next;
  oxel_vma address;
  oxel_size_type size;
  const oxel_byte *bytes;
};

// The blocks to write, sorted by address.
struct verilog_data
{
  // Both ends are null while the list is empty; insert_sorted tests only the tail for this.
  verilog_block *head;
  verilog_block *tail;
};

verilog_data *
data_of (oxel *file)
{
  return static_cast<verilog_data *> (file->format_data);
}

void
insert_sorted (verilog_data *d, verilog_block *block)
{
  // Ranges that arrive in ascending order are appended here without a walk.
  if (d->tail == nullptr || block->address >= d->tail->address)
    {
      block->next = nullptr;
      if (d->tail != nullptr)
        d->tail->next = block;
      else
        d->head = block;
      d->tail = block;
      return;
    }
  verilog_block **link = &d->head;
  // Needs no null check: the tail's address is above the block's here, so the walk stops there at
  // the latest.
  while ((*link)->address < block->address)
    link = &(*link)->next;
  block->next = *link;
  *link = block;
}

void
put_byte (char *&p, oxel_byte b)
{
  *p++ = hex_digits[b >> 4];
  *p++ = hex_digits[b & 0xf];
}

// One data line of N bytes (at most 16) in the layout of WIDTH-byte words.
// Little-endian words are written most significant byte first.
size_t
format_line (char *line, const oxel_byte *bytes, unsigned n, unsigned width, bool little)
{
  char *p = line;
  if (width == 1)
    for (unsigned i = 0; i < n; i++)
      {
        if (i != 0)
          *p++ = ' ';
        put_byte (p, bytes[i]);
      }
  else if (little)
    {
      unsigned i = 0;
      // The strict comparison leaves the last word, whole or partial, to the loop below, so no
      // space ends the line. With width 4 and the six bytes 00 to 05, this loop writes "03020100 "
      // and the next one "0504".
      for (; width < n - i; i += width)
        {
          for (unsigned j = width; j > 0; j--)
            put_byte (p, bytes[i + j - 1]);
          *p++ = ' ';
        }
      for (unsigned j = n; j > i; j--)
        put_byte (p, bytes[j - 1]);
    }
  else
    for (unsigned i = 0; i < n; i++)
      {
        put_byte (p, bytes[i]);
        // Here a space follows every complete word, including one that ends the line.
        if ((i + 1) % width == 0)
          *p++ = ' ';
      }
  *p++ = '\r';
  *p++ = '\n';
  return (size_t) (p - line);
}

bool
write_text (oxel *file, const char *text, size_t length)
{
  return oxel_file_write (text, length, file) == (file_ptr) length;
}

bool
write_block (oxel *file, const verilog_block *block, unsigned width, bool little)
{
  // The "@" line counts words, not bytes, so the start must be a multiple of the width: byte
  // address 0x100 with width 4 gives "@00000040".
  if (block->address % width != 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  oxel_vma word = block->address / width;
  // Also holds the data lines; the longest, 16 single bytes, takes 32 digits, 15 spaces and 2
  // line-end characters, 49 in all.
  char line[64];
  int length;
  if ((word >> 32) != 0)
    length = snprintf (line, sizeof line, "@%08X%08X\r\n", (unsigned) (word >> 32), (unsigned) word);
  else
    length = snprintf (line, sizeof line, "@%08X\r\n", (unsigned) word);
  if (!write_text (file, line, (size_t) length))
    return false;

  for (oxel_size_type done = 0; done < block->size; done += bytes_per_line)
    {
      oxel_size_type left = block->size - done;
      unsigned n = left < bytes_per_line ? (unsigned) left : bytes_per_line;
      if (!write_text (file, line, format_line (line, block->bytes + done, n, width, little)))
        return false;
    }
  return true;
}
}

bool
verilog_prepare (oxel *file)
{
  hex_table_init ();
  auto *d = static_cast<verilog_data *> (oxel_arena_zalloc (file, sizeof (verilog_data)));
  if (d == nullptr)
    return false;
  file->format_data = d;
  return true;
}

bool
verilog_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                             oxel_size_type count)
{
  verilog_data *d = data_of (file);
  if (d == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  auto *block = static_cast<verilog_block *> (oxel_arena_alloc (file, sizeof (verilog_block)));
  if (block == nullptr)
    return false;
  // Empty writes and sections lacking ALLOC or LOAD add nothing to the image but still succeed.
  if (count == 0 || (section->flags & ALLOC) == 0 || (section->flags & LOAD) == 0)
    return true;
  auto *bytes = static_cast<oxel_byte *> (oxel_arena_alloc (file, count));
  if (bytes == nullptr)
    return false;
  // The text is produced later, so the list keeps its own copy of the caller's bytes.
  memcpy (bytes, data, count);
  // Placed by load address: lma 0x8000 with offset 0x20 gives 0x8020.
  block->address = section->lma + (oxel_vma) offset;
  block->size = count;
  block->bytes = bytes;
  insert_sorted (d, block);
  return true;
}

bool
verilog_write_contents (oxel *file)
{
  verilog_data *d = data_of (file);
  unsigned width = oxel_verilog_data_width;
  // Only a positive width makes words; the copier refuses other values.
  if (d == nullptr || width == 0)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  // An explicit setting wins over the vector; anything not little-endian is written in memory
  // order.
  bool little = oxel_verilog_data_byte_order == OXEL_ENDIAN_LITTLE
                || (oxel_verilog_data_byte_order == OXEL_ENDIAN_UNKNOWN
                    && file->vector->data_byte_order == OXEL_ENDIAN_LITTLE);
  // Each block gets its own "@" line, even when it directly follows the one before.
  for (const verilog_block *block = d->head; block != nullptr; block = block->next)
    if (!write_block (file, block, width, little))
      return false;
  return true;
}

bool
verilog_set_machine (oxel *file, uint32_t architecture, uint64_t machine)
{
  if (architecture != OXEL_ARCH_UNKNOWN)
    return _oxel_generic_set_machine (file, architecture, machine);
  // An unknown architecture is accepted without the generic check, and MACHINE is ignored.
  file->machine_desc = &oxel_unknown_machine;
  return true;
}

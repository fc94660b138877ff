// Writers of core-file notes: each appends one note to a growing heap
// buffer of notes that becomes a PT_NOTE segment.
#include "elf/backend.h"

#include <climits>
#include <cstdlib>
#include <cstring>

char *
oxel_elfcore_append_note (oxel *file, char *buffer, int *size, const char *name, int type, const void *data,
                          int data_size)
{
  uint64_t name_size = name != nullptr ? strlen (name) + 1 : 0;
  uint64_t padded_name = (name_size + 3) & ~uint64_t (3);
  uint64_t padded_data = ((uint64_t) data_size + 3) & ~uint64_t (3);
  uint64_t note_size = 12 + padded_name + padded_data;
  if (data_size < 0 || *size < 0 || note_size > (uint64_t) INT_MAX - (uint64_t) *size)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return nullptr;
    }
  auto *grown = static_cast<char *> (realloc (buffer, (size_t) *size + note_size));
  if (grown == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return nullptr;
    }
  char *note = grown + *size;
  memset (note, 0, note_size);
  file->vector->header_put32 (name_size, note);
  file->vector->header_put32 ((uint64_t) data_size, note + 4);
  file->vector->header_put32 ((uint32_t) type, note + 8);
  if (name != nullptr)
    memcpy (note + 12, name, name_size);
  if (data_size != 0)
    memcpy (note + 12 + padded_name, data, (size_t) data_size);
  *size += (int) note_size;
  return grown;
}

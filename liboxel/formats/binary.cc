// The raw binary format: any file read as one ".data" block with three
// symbols naming its start, end and size, and an output written as a memory
// image, each loaded section at its load address less the lowest one. It is
// only ever named, never found by probing: every file would match.
#include "core/generic-vector.h"

#include <cstring>
#include <sys/stat.h>

#include "char-tables.h"

namespace
{
// Room for the three symbols and the null that ends the array.
constexpr long binary_symbol_slots = 4;

void
nothing_to_undo (oxel *)
{
}

oxel_cleanup
binary_recognise (oxel *file)
{
  if (file->default_target_used)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  struct stat st;
  if (oxel_stat (file, &st) != 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      return nullptr;
    }
  asection *section = oxel_add_section_if_new_with_flags (file, ".data", ALLOC | LOAD | DATA | CONTENTS);
  if (section == nullptr)
    return nullptr;
  section->vma = 0;
  section->lma = 0;
  section->size = st.st_size > 0 ? (oxel_size_type) st.st_size : 0;
  section->filepos = 0;
  file->format_data = section;
  file->symbol_count = 3;
  return nothing_to_undo;
}

bool
binary_prepare (oxel *)
{
  return true;
}

bool
binary_read_section_bytes (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count)
{
  if (offset < 0 || section->filepos < 0 || offset > INT64_MAX - section->filepos || count > (oxel_size_type) INT64_MAX)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (oxel_file_seek (file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  return oxel_file_read (buffer, count, file) == (file_ptr) count;
}

long
binary_symtab_bound (oxel *)
{
  return binary_symbol_slots * (long) sizeof (asymbol *);
}

// "_binary_" NAME "_" SUFFIX with every character that is no letter or
// digit turned into '_'; the empty name when the arena is exhausted.
const char *
binary_symbol_name (oxel *file, const char *suffix)
{
  const char *name = file->filename != nullptr ? file->filename : "";
  size_t length = strlen ("_binary_") + strlen (name) + 1 + strlen (suffix) + 1;
  auto *text = static_cast<char *> (oxel_arena_alloc (file, length));
  if (text == nullptr)
    return "";
  snprintf (text, length, "_binary_%s_%s", name, suffix);
  for (char *p = text; *p != '\0'; p++)
    if (!char_is_alnum ((unsigned char) *p))
      *p = '_';
  return text;
}

long
binary_read_symtab (oxel *file, asymbol **symbols)
{
  auto *section = static_cast<asection *> (file->format_data);
  if (section == nullptr)
    {
      // An output, or a file not read as binary: it has no symbols of its own.
      symbols[0] = nullptr;
      return 0;
    }
  auto *records = static_cast<asymbol *> (oxel_arena_zalloc (file, 3 * sizeof (asymbol)));
  if (records == nullptr)
    return -1;
  struct
  {
    const char *suffix;
    oxel_vma value;
    asection *section;
  } const rows[3] = {
    {"start", 0, section},
    {"end", section->size, section},
    {"size", section->size, &oxel_abs_section},
  };
  for (int i = 0; i < 3; i++)
    {
      asymbol *s = &records[i];
      s->owner = file;
      s->name = binary_symbol_name (file, rows[i].suffix);
      s->value = rows[i].value;
      s->section = rows[i].section;
      s->flags = SYMBOL_GLOBAL;
      symbols[i] = s;
    }
  symbols[3] = nullptr;
  return 3;
}

void
binary_symbol_info (oxel *, asymbol *symbol, oxel_symbol_info *info)
{
  oxel_describe_symbol (symbol, info);
}

bool
is_loaded_image (const asection *s)
{
  return (s->flags & (CONTENTS | LOAD | ALLOC)) == (CONTENTS | LOAD | ALLOC) && (s->flags & NEVER_LOAD) == 0
         && s->size != 0;
}

// Gives every section its place in the image: its load address less the
// lowest load address of a section that brings bytes.
void
binary_lay_out (oxel *file)
{
  bool found = false;
  oxel_vma base = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (is_loaded_image (s) && (!found || s->lma < base))
      {
        base = s->lma;
        found = true;
      }
  unsigned octets = oxel_octets_per_unit (file, nullptr);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      s->filepos = (file_ptr) ((s->lma - base) * octets);
      if ((s->flags & (CONTENTS | ALLOC)) == (CONTENTS | ALLOC) && (s->flags & NEVER_LOAD) == 0 && s->size != 0
          && s->filepos < 0)
        _oxel_report_error ("warning: writing section `%pA' at huge (ie negative) file offset", s);
    }
}

bool
binary_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                            oxel_size_type count)
{
  // The places are fixed at the first write of any kind: the caller marks
  // the output as started after it, and no section may be added or moved
  // from then on.
  if (!file->output_started)
    {
      binary_lay_out (file);
      file->output_started = 1;
    }
  if (count == 0)
    return true;
  if ((section->flags & (LOAD | ALLOC)) == 0 || (section->flags & NEVER_LOAD) != 0)
    return true;
  return _oxel_plain_write_section_bytes (file, section, data, offset, count);
}

int
binary_headers_size (oxel *, oxel_link_info *)
{
  return 0;
}

constexpr oxel_format_vector
make_binary_vector ()
{
  oxel_format_vector v
    = oxel_generic_vector ({"binary", OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_UNKNOWN, OXEL_ENDIAN_UNKNOWN, EXEC_P,
                            ALLOC | LOAD | CODE | DATA | ROM | CONTENTS, 0, ' ', 16, 255, true},
                           nullptr, oxel_archive_slots::no_archives);
  v.recognise[OXEL_KIND_OBJECT] = binary_recognise;
  v.prepare[OXEL_KIND_OBJECT] = binary_prepare;
  v.write[OXEL_KIND_OBJECT] = _oxel_stub_true;
  v.get_section_contents = binary_read_section_bytes;
  v.symtab_bound = binary_symtab_bound;
  v.read_symtab = binary_read_symtab;
  v.symbol_summary = binary_symbol_info;
  v.write_section_bytes = binary_write_section_bytes;
  v.headers_size = binary_headers_size;
  return v;
}
}

constexpr oxel_format_vector oxel_binary_vec = make_binary_vector ();

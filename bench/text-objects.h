// Objects of a small text format made by the benchmarks that measure the
// link and archive code rather than an object reader: a magic line, then one
// symbol per line, "G name" for a global definition and "U name" for an
// undefined reference. The format is registered as the only one probed, so
// archives of such members can be written and read through the library.
#pragma once

#include "core/generic-vector.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace text_objects
{
constexpr char magic[] = "TOBJ\n";
constexpr size_t magic_size = sizeof magic - 1;

inline void
no_cleanup (oxel *)
{
}

inline oxel_cleanup
recognise (oxel *file)
{
  ufile_ptr size = oxel_file_size_bound (file);
  if (size < magic_size || size > (64u << 20))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  auto *text = static_cast<char *> (oxel_arena_alloc (file, size + 1));
  if (text == nullptr || oxel_file_read (text, size, file) != (file_ptr) size
      || memcmp (text, magic, magic_size) != 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  text[size] = '\0';
  file->format_data = text;
  file->flags |= HAS_SYMS;
  return no_cleanup;
}

inline long
symtab_bound (oxel *file)
{
  long lines = 0;
  for (const char *p = static_cast<const char *> (file->format_data) + magic_size; *p != '\0'; p++)
    lines += *p == '\n';
  return (lines + 1) * (long) sizeof (asymbol *);
}

inline long
read_symtab (oxel *file, asymbol **symbols)
{
  long count = 0;
  char *p = static_cast<char *> (file->format_data) + magic_size;
  while (*p != '\0')
    {
      char *end = strchr (p, '\n');
      *end = '\0';
      auto *s = static_cast<asymbol *> (oxel_arena_zalloc (file, sizeof (asymbol)));
      s->owner = file;
      s->name = p + 2;
      s->flags = p[0] == 'G' ? SYMBOL_GLOBAL : 0;
      s->section = p[0] == 'G' ? &oxel_abs_section : &oxel_und_section;
      symbols[count++] = s;
      p = end + 1;
    }
  symbols[count] = nullptr;
  return count;
}

constexpr oxel_format_vector
make_vector ()
{
  oxel_format_vector v = oxel_generic_vector (
    {"bench-text-objects", OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, ~0u, ~0u, 0, '/', 15, 0, true},
    nullptr, oxel_archive_slots::with_archives);
  v.recognise[OXEL_KIND_OBJECT] = recognise;
  v.symtab_bound = symtab_bound;
  v.read_symtab = read_symtab;
  return v;
}

inline constexpr oxel_format_vector vector = make_vector ();
inline const oxel_format_vector *const vector_list[] = {&vector, nullptr};

// Makes the text format the only one probed and the default.
inline void
use_vector ()
{
  _oxel_probe_vectors = vector_list;
  oxel_default_vector_ptr = &vector;
}

inline void
write_text (const std::string &path, const std::string &text)
{
  FILE *f = fopen (path.c_str (), "w");
  fwrite (text.data (), 1, text.size (), f);
  fclose (f);
}

// Writes an archive with an index at PATH holding the object files MEMBERS.
inline bool
write_archive (const std::string &path, const std::vector<std::string> &members)
{
  oxel *archive = oxel_open_for_writing (path.c_str (), nullptr);
  if (archive == nullptr || !oxel_assign_format (archive, OXEL_KIND_ARCHIVE))
    return false;
  archive->flags |= OXEL_DETERMINISTIC_OUTPUT;
  archive->has_index = 1;
  oxel **tail = &archive->first_member;
  for (const std::string &m : members)
    {
      oxel *member = oxel_open_for_reading (m.c_str (), nullptr);
      if (member == nullptr)
        {
          oxel_close_without_writing (archive);
          return false;
        }
      *tail = member;
      tail = &member->next_member;
    }
  return oxel_close_file (archive);
}
}

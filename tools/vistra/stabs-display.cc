// The -G display: the raw 12-byte entries of the stabs sections, with their
// strings, and the section reader the CTF and SFrame displays share.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "vistra.h"

namespace
{
// Reads SECTION's contents for a display into a new buffer; without them,
// says why and fails the run.
bool
read_section_for_display (oxel *file, asection *section, oxel_byte **contents)
{
  *contents = nullptr;
  bool read = false;
  if ((section->flags & CONTENTS) == 0)
    oxel_set_error (OXEL_ERROR_CONTENTS_ABSENT);
  else
    read = oxel_malloc_and_get_section (file, section, contents);
  if (read)
    return true;
  free (*contents);
  *contents = nullptr;
  std::string section_name = sanitize_for_display (section->name);
  tool_message ("reading %s section of %s failed: %s", section_name.c_str (),
                sanitize_for_display (oxel_get_archive_filename (file)), oxel_error_text (oxel_last_error ()));
  dumper_options.exit_status = 1;
  return false;
}
}  // namespace

asection *
read_named_section (oxel *file, const char *name, oxel_byte **contents)
{
  *contents = nullptr;
  asection *section = oxel_lookup_section (file, name);
  if (section == nullptr)
    {
      printf ("No %s section present\n\n", sanitize_for_display (name));
      // Callers that report the library's error say why nothing was shown.
      oxel_set_error (OXEL_ERROR_DEBUG_SECTION_ABSENT);
      return nullptr;
    }
  return read_section_for_display (file, section, contents) ? section : nullptr;
}

namespace
{
struct stab_section_pair
{
  const char *entries;
  const char *strings;
};

// Searched in this order; each pair's sections share one string table.
constexpr stab_section_pair stab_pairs[] = {
  {".stab", ".stabstr"},
  {".stab.excl", ".stab.exclstr"},
  {".stab.index", ".stab.indexstr"},
  {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"},
  {"$GDB_SYMBOLS$", "$GDB_STRINGS$"},
};

constexpr oxel_size_type stab_entry_size = 12;

// What one pair's walk carries from section to section: its string table and
// where the strings of the current and the next compilation unit start.
struct stab_walk
{
  const stab_section_pair *pair;
  oxel_byte *strings = nullptr;
  oxel_size_type strings_size = 0;
  bool strings_read = false;
  oxel_size_type current_base = 0;
  oxel_size_type pending_base = 0;
};

// A section of the pair: its name is the entry section's, alone or followed
// by '.' and a digit (".stab.1", but not ".stabstr").
bool
names_stab_section (const char *name, const char *entries)
{
  size_t length = strlen (entries);
  if (strncmp (name, entries, length) != 0)
    return false;
  const char *rest = name + length;
  return rest[0] == '\0' || (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9');
}

void
print_stab_entry (oxel *file, stab_walk &walk, const oxel_byte *entry, long number)
{
  uint64_t strx = oxel_get_32 (file, entry);
  unsigned type = entry[4];
  unsigned other = entry[5];
  unsigned desc = static_cast<unsigned> (oxel_get_16 (file, entry + 6));
  uint64_t value = oxel_get_32 (file, entry + 8);

  printf ("\n%-6ld ", number);
  const char *type_name = oxel_stab_type_name (static_cast<int> (type));
  if (type_name != nullptr)
    printf ("%-6s", sanitize_for_display (type_name));
  else if (type == 0)
    printf ("%-6s", "HdrSym");
  else
    printf ("%-6u", type);
  printf (" %-6u %-6u ", other, desc);
  oxel_vma_hex_fprint (file, stdout, value);
  printf (" %-6lu", static_cast<unsigned long> (strx));

  if (type == 0)
    {
      // A header entry opens a compilation unit: its value is the size of
      // the unit's strings, which the next unit's offsets start after.
      walk.current_base = walk.pending_base;
      walk.pending_base += value;
      return;
    }
  oxel_size_type position = walk.current_base + strx;
  if (position < walk.current_base || position >= walk.strings_size)
    {
      printf (" *");
      return;
    }
  const char *text = reinterpret_cast<const char *> (walk.strings + position);
  size_t length = strnlen (text, walk.strings_size - position);
  std::string shown (text, length);
  printf (" %s", sanitize_for_display (shown.c_str ()));
}

void
dump_stabs_section (oxel *file, asection *section, stab_walk &walk)
{
  if (!names_stab_section (section->name, walk.pair->entries))
    return;
  if (!walk.strings_read)
    {
      asection *strings = read_named_section (file, walk.pair->strings, &walk.strings);
      if (strings == nullptr)
        {
          dumper_options.exit_status = 1;
          return;
        }
      walk.strings_size = strings->size;
      walk.strings_read = true;
    }
  oxel_byte *entries = nullptr;
  if (!read_section_for_display (file, section, &entries))
    return;

  printf ("Contents of %s section:\n\n", sanitize_for_display (section->name));
  printf ("Symnum n_type n_othr n_desc n_value  n_strx String\n");
  oxel_size_type count = section->size / stab_entry_size;
  for (oxel_size_type i = 0; i < count; i++)
    print_stab_entry (file, walk, entries + i * stab_entry_size, static_cast<long> (i) - 1);
  printf ("\n\n");
  free (entries);
}
}  // namespace

void
dump_stabs (oxel *file)
{
  for (const stab_section_pair &pair : stab_pairs)
    {
      stab_walk walk {&pair};
      for (asection *section = file->sections; section != nullptr; section = section->next)
        dump_stabs_section (file, section, walk);
      free (walk.strings);
    }
}

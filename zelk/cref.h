// The cross-reference table and the NOCROSSREFS checks (see cref.cc).
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelk.h"

// What the library tells of an as-needed library (the notice's value).
enum zelk_asneeded_action : int
{
  ZELK_ASNEEDED_LOAD_PENDING = 0,
  ZELK_ASNEEDED_NOT_NEEDED = 1,
  ZELK_ASNEEDED_NEEDED = 2
};

// One file in the cross references of a symbol.
struct cref_ref
{
  oxel *file;
  bool defined, common, undefined;
};

struct cref_entry
{
  std::string name;
  std::string demangled;
  // In the order the files were noticed; printed newest first.
  std::vector<cref_ref> refs;
};

// Entries in the order they were made, and their index by name. A notice
// comes for every symbol of every input, so the index is keyed by views of
// the entries' own names (the entries never move) and a name already there
// costs no copy. A copy, the state before an as-needed library, indexes its
// own entries.
struct cref_table
{
  std::deque<cref_entry> entries;
  std::unordered_map<std::string_view, size_t> index;

  cref_table () = default;
  cref_table (const cref_table &other) : entries (other.entries) { reindex (); }
  cref_table &
  operator= (const cref_table &other)
  {
    if (this != &other)
      {
        entries = other.entries;
        reindex ();
      }
    return *this;
  }

  // The entry of NAME, made when there is none.
  cref_entry &
  entry_of (const char *name)
  {
    std::string_view key (name);
    auto found = index.find (key);
    if (found != index.end ())
      return entries[found->second];
    entries.push_back (cref_entry {std::string (key), {}, {}});
    index.emplace (entries.back ().name, entries.size () - 1);
    return entries.back ();
  }

private:
  void
  reindex ()
  {
    index.clear ();
    index.reserve (entries.size ());
    for (size_t i = 0; i < entries.size (); i++)
      index.emplace (entries[i].name, i);
  }
};

// The symbols of FILE, read once for the check.
struct cref_file_symbols
{
  std::vector<asymbol *> symbols;
  bool read = false;
};

void zelkcref_add (const char *name, oxel *file, asection *section, oxel_vma value);
bool zelkcref_needed_notice (oxel *file, int action);
void zelkcref_print (FILE *stream);
void zelkcref_check_nocrossrefs ();

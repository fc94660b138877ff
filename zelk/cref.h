// The cross-reference table and the NOCROSSREFS checks (see cref.cc).
#pragma once

#include <cstdio>
#include <string>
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

// Entries in the order they were made, and their index by name. Both are
// plain values, so the state before an as-needed library is one copy.
struct cref_table
{
  std::vector<cref_entry> entries;
  std::unordered_map<std::string, size_t> index;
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

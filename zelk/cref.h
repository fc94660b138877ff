// The cross-reference table and the NOCROSSREFS checks (see cref.cc).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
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

// What the link told of one symbol of one file: the symbol's name as the
// link's table holds it (a name the table keeps to the end of the link),
// the order of the notice and what the file does with the symbol.
struct cref_notice
{
  enum kind_type : uint8_t
  {
    undefined,
    common,
    defined
  };
  const char *name;
  oxel *file;
  uint32_t order;
  kind_type kind;
};

// A symbol of the table, once the notices are gathered by name.
struct cref_entry
{
  const char *name;
  std::string_view demangled;  // set for printing
  uint32_t made;               // the order of its first notice
  // Its files in the order they were first noticed: refs[first_ref,
  // first_ref + ref_count) of the table.
  uint32_t first_ref, ref_count;
};

// A notice comes for every symbol of every input: they are only logged
// while the link runs, and gathered by name once, when the table is first
// printed or checked. The state before an as-needed library is the log's
// length then.
class cref_table
{
public:
  void add (const char *name, oxel *file, cref_notice::kind_type kind);
  // Before an as-needed library is loaded; after it, whether it was
  // needed (a library that was not loses its notices).
  void mark ();
  void back_to_mark (bool keep);

  // The entries sorted by name, their files gathered.
  std::vector<cref_entry> &entries ();

  // Calls F (ref) for each file of E, newest first.
  template <typename F>
  void
  each_ref (const cref_entry &e, F f) const
  {
    for (uint32_t i = e.first_ref + e.ref_count; i-- > e.first_ref;)
      f (refs_[i]);
  }

  // The files of every entry.
  std::span<const cref_ref> all_refs () const { return refs_; }

  // TEXT, kept as long as the table.
  std::string_view keep (const char *text);

private:
  void gather ();
  void ungather ();

  std::vector<cref_notice> notices_;
  size_t mark_ = 0;
  bool marked_ = false;
  bool gathered_ = false;
  std::vector<cref_entry> entries_;
  std::vector<cref_ref> refs_;
  std::vector<std::unique_ptr<char[]>> kept_;
};

void zelkcref_add (const char *name, oxel *file, asection *section, oxel_vma value);
bool zelkcref_needed_notice (oxel *file, int action);
void zelkcref_print (FILE *stream);
void zelkcref_check_nocrossrefs ();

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

struct cref_entry
{
  std::string_view name;       // in the table's name store, followed by a 0
  std::string_view demangled;  // likewise; set for printing
  size_t hash;                 // of the name
  // The files, newest first: the table's ref_nodes index (0 for none).
  uint32_t newest_ref;
};

// A table holds a notice for every symbol of every input: it keeps its
// names in large blocks, its files in one array of lists and its index as
// one array of slots, so that a name already there costs one probe and no
// allocation, and the table goes away in a few frees. A copy (the state
// before an as-needed library) shares the name store, which only grows.
class cref_table
{
public:
  struct ref_node
  {
    cref_ref ref;
    uint32_t older;  // the next ref_nodes index, 0 at the end
  };

  // Entries in the order they were made.
  std::vector<cref_entry> entries;

  cref_table () : names_ (std::make_shared<name_store> ()), ref_nodes_ (1) {}

  // The entry of NAME, made when there is none.
  cref_entry &entry_of (const char *name);

  // The file's record among E's files, made (with no flag set) when the
  // file is new to it.
  cref_ref &ref_of (cref_entry &e, oxel *file);

  // TEXT, kept as long as the table.
  std::string_view keep (std::string_view text) { return names_->keep (text); }

  // Calls F (ref) for each file of E, newest first.
  template <typename F>
  void
  each_ref (const cref_entry &e, F f) const
  {
    for (uint32_t at = e.newest_ref; at != 0; at = ref_nodes_[at].older)
      f (ref_nodes_[at].ref);
  }

  // Every file record of every entry.
  std::span<const ref_node> all_refs () const { return std::span<const ref_node> (ref_nodes_).subspan (1); }

private:
  class name_store
  {
  public:
    std::string_view keep (std::string_view text);

  private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t left_ = 0;
    char *next_ = nullptr;
  };

  void grow_index ();

  std::shared_ptr<name_store> names_;
  std::vector<ref_node> ref_nodes_;
  // Entry index + 1 per slot, 0 when free; a power of two long.
  std::vector<uint32_t> slots_;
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

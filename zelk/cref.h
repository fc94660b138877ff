// The cross-reference table and the NOCROSSREFS checks (see cref.cc).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// One file in the cross references of a symbol: the file's number in the
// table (cref_table::file_of gives the file).
struct cref_ref
{
  uint32_t file;
  bool defined, common, undefined;
};

// What the link told of one symbol of one file: the link table's entry
// of the symbol (an entry the table keeps to the end of the link, and
// with it its name), the order of the notice, the file's number in the
// table and what the file does with the symbol, in one word. A notice
// comes for every symbol of every input: sixteen bytes each.
struct cref_notice
{
  enum kind_type : uint8_t
  {
    undefined,
    common,
    defined
  };
  static constexpr uint32_t kind_bits = 2;
  static constexpr uint32_t most_files = uint32_t (1) << (32 - kind_bits);

  oxel_link_hash_entry *entry;
  uint32_t order;
  uint32_t file_and_kind;

  const char *name () const { return entry->root.string; }
  uint32_t file () const { return file_and_kind >> kind_bits; }
  kind_type kind () const { return kind_type (file_and_kind & ((1u << kind_bits) - 1)); }
};

// The log of notices, one block grown in place where the allocator can (a
// vector would copy the whole log at every doubling and hold both copies
// meanwhile). At most UINT32_MAX notices: their orders are 32 bits.
class cref_notice_log
{
public:
  cref_notice_log () = default;
  cref_notice_log (const cref_notice_log &) = delete;
  cref_notice_log &operator= (const cref_notice_log &) = delete;
  ~cref_notice_log () { free (data_); }

  cref_notice *data () { return data_; }
  size_t size () const { return size_; }
  cref_notice *begin () { return data_; }
  cref_notice *end () { return data_ + size_; }
  cref_notice &operator[] (size_t i) { return data_[i]; }
  const cref_notice &operator[] (size_t i) const { return data_[i]; }

  bool has_room () const { return size_ < capacity_; }
  // Only where has_room () holds.
  void append_in_room (const cref_notice &n) { data_[size_++] = n; }
  // Room for one more notice at least (a fatal error past the most).
  void grow ();
  // Back to the first N notices (N at most the size).
  void truncate (size_t n) { size_ = n < size_ ? n : size_; }

private:
  cref_notice *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Gives back a block from malloc.
struct cref_free_block
{
  void operator() (void *block) const { free (block); }
};

// A symbol of the table, once the notices are gathered by name (a plain
// record: the gathered array is not cleared before it is filled).
struct cref_entry
{
  // The link table's entry of the first notice (not followed), with the
  // name.
  oxel_link_hash_entry *entry;
  const char *demangled;       // set for printing
  uint32_t made;               // the order of its first notice
  // Its files in the order they were first noticed: refs[first_ref,
  // first_ref + ref_count) of the table.
  uint32_t first_ref, ref_count;
  // Whether the notices had more than one entry of the name: the name is
  // then looked up.
  bool several_entries;

  const char *name () const { return entry->root.string; }
};

// A notice comes for every symbol of every input: they are only logged
// while the link runs, and gathered by name once, when the table is first
// printed or checked. The state before an as-needed library is the log's
// length then.
class cref_table
{
public:
  // One notice per symbol entered, of ENTRY of TABLE (the link's table;
  // the notices of an entry taken back with an as-needed library go with
  // it): the common case (the same file as the notice before, room in the log,
  // nothing gathered) stays inline.
  void
  add (oxel_link_symbol_table *table, oxel_link_hash_entry *entry, oxel *file, cref_notice::kind_type kind)
  {
    if (file == last_file_pointer_ && table == table_ && notices_.has_room () && !gathered_) [[likely]]
      notices_.append_in_room (
        cref_notice {entry, (uint32_t) notices_.size (), last_file_bits_ | kind});
    else
      add_slowly (table, entry, file, kind);
  }
  // What a file does with a symbol of SECTION.
  static cref_notice::kind_type
  kind_of (const asection *section)
  {
    if (section == &oxel_und_section)
      return cref_notice::undefined;
    if (section != nullptr && (section->flags & IS_COMMON) != 0)
      return cref_notice::common;
    return cref_notice::defined;
  }
  // Before an as-needed library is loaded; after it, whether it was
  // needed (a library that was not loses its notices).
  void mark ();
  void back_to_mark (bool keep);

  // The entries sorted by name, their files gathered.
  std::span<cref_entry> entries ();
  // Gathering in two steps, for a thread of its own: the state of a
  // gathered table set on the caller (a notice after it waits for that
  // thread before it puts the log back), then the gathering on the thread.
  bool gathered () const { return gathered_; }
  void start_gathering ();
  void gather_started () { gather (); }
  // The number of the gathering that made the entries: each gathers
  // again after a notice came (0: none yet).
  size_t gathering () const { return gathering_; }
  // How many notices the log holds.
  size_t notice_count () const { return notices_.size (); }
  // Whether the entries of the notices are those of TABLE: every notice
  // came from it.
  bool
  entries_of (const oxel_link_symbol_table *table) const
  {
    return table != nullptr && table == table_ && !mixed_tables_;
  }

  // Calls F (ref) for each file of E, newest first.
  template <typename F>
  void
  each_ref (const cref_entry &e, F f) const
  {
    for (uint32_t i = e.first_ref + e.ref_count; i-- > e.first_ref;)
      f (refs_[i]);
  }

  // The files of every entry.
  std::span<const cref_ref> all_refs () const { return {refs_.get (), ref_count_}; }
  // The file numbered NUMBER (a reference's file), and how many files the
  // table numbers.
  oxel *file_of (uint32_t number) const { return files_[number]; }
  size_t file_count () const { return files_.size (); }

  // TEXT (from malloc), kept as long as the table.
  void keep (char *text);

private:
  void add_slowly (oxel_link_symbol_table *table, oxel_link_hash_entry *entry, oxel *file,
                   cref_notice::kind_type kind);
  void gather ();
  void ungather ();

  cref_notice_log notices_;
  // Every file noticed, numbered in the order first noticed; a file's
  // notices mostly come one after the other.
  std::vector<oxel *> files_;
  std::unordered_map<oxel *, uint32_t> file_numbers_;
  // The file of the last notice and its number shifted into place (no
  // file before the first notice: the empty log sends it the slow way).
  oxel *last_file_pointer_ = nullptr;
  uint32_t last_file_bits_ = 0;
  // The table of the notices' entries; whether some came from another.
  oxel_link_symbol_table *table_ = nullptr;
  bool mixed_tables_ = false;
  size_t mark_ = 0;
  bool marked_ = false;
  bool gathered_ = false;
  size_t gathering_ = 0;
  // Big arrays made whole at once: blocks from malloc, in large pages
  // where the system has them.
  std::unique_ptr<cref_entry[], cref_free_block> entries_;
  size_t entry_count_ = 0;
  std::unique_ptr<cref_ref[], cref_free_block> refs_;
  size_t ref_count_ = 0;
  struct free_text
  {
    void operator() (char *text) const { free (text); }
  };
  std::vector<std::unique_ptr<char, free_text>> kept_;
};

void zelkcref_add (oxel_link_symbol_table *table, oxel_link_hash_entry *entry, oxel *file, asection *section);
bool zelkcref_needed_notice (oxel *file, int action);
// Starts gathering a big table on a thread of its own, beside the map's
// listing; the printing and the checks wait for it (as does the exit).
void zelkcref_gather_ahead ();
void zelkcref_print (FILE *stream);
void zelkcref_check_nocrossrefs ();

// The cross-reference table: for every global symbol the files that define
// it and the files that refer to it, as the link's notice callback reports
// them. --cref prints it; NOCROSSREFS and NOCROSSREFS_TO use the same record
// to find the references that the script forbids between output sections,
// by reading the relocations of the referring files.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "cref.h"
#include "demangle.h"
#include "lang.h"
#include "parallel.h"
#include "radix-sort.h"
#include "state.h"
#include "xmem.h"

namespace
{
constexpr int FILE_COLUMN = 50;

void wait_for_gathering ();

oxel_link_hash_entry *
main_entry (const cref_entry &e)
{
  oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, e.name (), false, false, true);
  if (h == nullptr)
    zelk_report ("%P: symbol `%pT' missing from main hash table\n", e.name ());
  return h;
}

bool
defined (const oxel_link_hash_entry *h)
{
  return h->kind == LINK_SYM_DEFINED || h->kind == LINK_SYM_WEAK_DEFINED;
}

bool
is_shared (const oxel *file)
{
  return file != nullptr && (file->flags & DYNAMIC) != 0;
}

// What --cref prints of each file, by the file's number in the table, as
// the whole line of a file after an entry's first: the file column's
// padding, the file's text and the newline. Made once per file before the
// lines are made, so that the lines can be made on several threads. Only
// the files of the entries: a file whose notices were dropped (an
// as-needed library not needed) may be gone.
using file_lines = std::vector<std::string>;

void
add_file_lines (file_lines &lines, const cref_table &table)
{
  std::vector<bool> used (table.file_count ());
  for (const cref_ref &r : table.all_refs ())
    used[r.file] = true;
  lines.resize (table.file_count ());
  for (size_t i = 0; i < used.size (); i++)
    if (used[i])
      {
        std::string &line = lines[i];
        line.assign ((size_t) FILE_COLUMN, ' ');
        line += zelk_file_text (table.file_of ((uint32_t) i));
        line += '\n';
      }
}

// Text made in place: room asked for ahead, written through a pointer and
// then taken. It keeps its memory when cleared, for the next run of lines.
class text_buffer
{
public:
  void clear () { size_ = 0; }
  size_t size () const { return size_; }
  const char *data () const { return data_.get (); }
  // Where the next N bytes (at most) go.
  char *
  room (size_t n)
  {
    if (capacity_ - size_ < n)
      grow (n);
    return data_.get () + size_;
  }
  // The bytes up to END, a place in the room asked for last, are taken.
  void take_up_to (const char *end) { size_ = (size_t) (end - data_.get ()); }

private:
  void
  grow (size_t n)
  {
    size_t capacity = std::max ({capacity_ * 2, size_ + n, size_t (1) << 16});
    auto grown = std::make_unique_for_overwrite<char[]> (capacity);
    if (size_ != 0)
      memcpy (grown.get (), data_.get (), size_);
    data_ = std::move (grown);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// Whether E is left out of the table: a symbol defined in a discarded
// section, or one that a shared library defines and only shared libraries
// use.
bool
left_out (const cref_entry &e, const oxel_link_hash_entry *h)
{
  if (h == nullptr || !defined (h))
    return false;
  asection *s = h->u.defined.section;
  if (s->output_section == nullptr)
    return true;
  if (s->owner == nullptr || !is_shared (s->owner))
    return false;
  bool all_shared = true;
  const cref_table &table = *zelk_run.program.cref;
  table.each_ref (e, [&] (const cref_ref &r) { all_shared &= is_shared (table.file_of (r.file)); });
  return all_shared;
}

// The lines of E, when it is not left out: its name, then the files that
// define it, those that have it common and those that refer to it, each
// newest first. The name is followed by a space and stands in the padding
// of its first file's line when it leaves room for it, else the file
// follows the space.
void
append_entry (text_buffer &out, const cref_entry &e, const oxel_link_hash_entry *h, const file_lines &lines)
{
  if (left_out (e, h))
    return;
  const char *shown = zelk_run.command_line.demangling ? e.demangled : e.name ();
  size_t length = strlen (shown);
  const cref_table &table = *zelk_run.program.cref;
  // (A file that both defines the symbol and has it common is listed
  // twice.)
  size_t most = length + 1;
  table.each_ref (e, [&] (const cref_ref &r) {
    most += lines[r.file].size () * (r.defined + r.common + (!r.defined && !r.common));
  });
  char *at = out.room (most);
  bool first = true;
  auto put = [&] (const cref_ref &r) {
    const std::string &line = lines[r.file];
    if (!first)
      {
        memcpy (at, line.data (), line.size ());
        at += line.size ();
        return;
      }
    first = false;
    if (length + 1 <= (size_t) FILE_COLUMN)
      {
        memcpy (at, line.data (), line.size ());
        memcpy (at, shown, length);
        at += line.size ();
        return;
      }
    memcpy (at, shown, length);
    at[length] = ' ';
    at += length + 1;
    memcpy (at, line.data () + FILE_COLUMN, line.size () - FILE_COLUMN);
    at += line.size () - FILE_COLUMN;
  };
  table.each_ref (e, [&] (const cref_ref &r) {
    if (r.defined)
      put (r);
  });
  table.each_ref (e, [&] (const cref_ref &r) {
    if (r.common)
      put (r);
  });
  table.each_ref (e, [&] (const cref_ref &r) {
    if (!r.defined && !r.common)
      put (r);
  });
  // (An entry has a file for each of its notices, so this is only the
  // guard of a name without one.)
  if (first)
    {
      memcpy (at, shown, length);
      at[length] = ' ';
      at += length + 1;
    }
  out.take_up_to (at);
}

// The lines of a run of entries, made on any thread: the entries whose
// symbol is missing or reached through an indirect or warning symbol (the
// lookup that follows those may report a loop) are left to the printing
// thread, at their place among the lines.
struct cref_piece
{
  text_buffer text;
  // (length of TEXT before it, entry) for each entry left to the printer.
  std::vector<std::pair<size_t, const cref_entry *>> left;
  // Delivered into a window of the map: TEXT is owed at OWED_AT, copied
  // by the thread that next makes a piece in this slot, by the printing
  // thread when the slot stays unused for long, or after the pass.
  xparallel_owed_work owed;
  uint64_t owed_at = 0;
};

// ENTRIES[0, COUNT): an array of entries or of pointers to them. KNOWN:
// whether the entries of the notices are those of the link's table.
template <typename Entries>
void
make_piece (cref_piece &piece, Entries entries, size_t count, const file_lines &lines, bool known)
{
  piece.text.clear ();
  piece.left.clear ();
  auto entry_at = [&] (size_t i) -> const cref_entry & {
    if constexpr (std::is_pointer_v<std::remove_pointer_t<Entries>>)
      return *entries[i];
    else
      return entries[i];
  };
  // The link-table entry a lookup of each name finds. A notice's entry is
  // that entry: names in the table are distinct and an entry keeps its
  // name, and the notices of entries dropped with an as-needed library
  // go with them. The others' symbols are looked up together, each
  // lookup's memory asked for while the ones before it are made.
  std::vector<oxel_link_hash_entry *> found (count);
  std::vector<const char *> names;
  std::vector<size_t> asked;
  for (size_t i = 0; i < count; i++)
    {
      const cref_entry &e = entry_at (i);
      if (known && !e.several_entries)
        found[i] = e.entry;
      else
        {
          names.push_back (e.name ());
          asked.push_back (i);
        }
    }
  if (!names.empty ())
    {
      std::vector<oxel_link_hash_entry *> looked_up (names.size ());
      oxel_link_hash_lookup_many (zelk_run.link_info.link_table, names.data (), names.size (), looked_up.data ());
      for (size_t k = 0; k < asked.size (); k++)
        found[asked[k]] = looked_up[k];
    }
  // The entries ahead, and then what the lines read of them, asked for
  // while one entry's lines are made.
  constexpr size_t entries_ahead = 16, names_ahead = 8;
  for (size_t i = 0; i < count; i++)
    {
      if (i + entries_ahead < count && found[i + entries_ahead] != nullptr)
        __builtin_prefetch (found[i + entries_ahead]);
      if (oxel_link_hash_entry *ahead = i + names_ahead < count ? found[i + names_ahead] : nullptr)
        {
          __builtin_prefetch (ahead->root.string);
          if (defined (ahead))
            __builtin_prefetch (ahead->u.defined.section);
        }
      const cref_entry &e = entry_at (i);
      oxel_link_hash_entry *h = found[i];
      if (h == nullptr || h->kind == LINK_SYM_INDIRECT || h->kind == LINK_SYM_WARNING)
        piece.left.emplace_back (piece.text.size (), &e);
      else
        append_entry (piece.text, e, h, lines);
    }
}

void
print_piece (FILE *stream, const cref_piece &piece, const file_lines &lines)
{
  size_t written = 0;
  text_buffer one;
  for (const auto &[at, e] : piece.left)
    {
      zelk_map_write (piece.text.data () + written, at - written, stream);
      written = at;
      one.clear ();
      append_entry (one, *e, main_entry (*e), lines);
      zelk_map_write (one.data (), one.size (), stream);
    }
  zelk_map_write (piece.text.data () + written, piece.text.size () - written, stream);
}

// The text of PIECE with the lines of the entries left to the printer in
// their places, made on the printing thread.
void
complete_piece (cref_piece &piece, const file_lines &lines)
{
  if (piece.left.empty ())
    return;
  size_t taken = 0;
  text_buffer whole;
  auto put = [&] (const char *text, size_t size) {
    char *at = whole.room (size);
    memcpy (at, text, size);
    whole.take_up_to (at + size);
  };
  for (const auto &[at, e] : piece.left)
    {
      put (piece.text.data () + taken, at - taken);
      taken = at;
      append_entry (whole, *e, main_entry (*e), lines);
    }
  put (piece.text.data () + taken, piece.text.size () - taken);
  piece.text = std::move (whole);
  piece.left.clear ();
}

// The pieces' text copied into a window of the map file instead of
// written: one stream of writes into a file in memory keeps a single
// thread busy, while the helpers that make the pieces wait for room. The
// printing thread only counts each piece's place; the copy is left to the
// thread that next makes a piece in the slot, so that it runs beside the
// making. Text that would reach past the window's room goes by the writes,
// from its place on.
//
// The pages of the text copied in are let go of as the copies pass them
// (mapped, they count to the link's memory) by a thread of its own: each
// letting go waits for every processor that ran the link's threads, which
// the threads making the text would otherwise wait for.
struct cref_window_sink
{
  zelk_map_window window;
  bool open = false;
  // Whether the text went on by the writes.
  bool writing = false;
  // Where the next piece goes.
  uint64_t end = 0;
  // The last place below which every copy was done that the keeper was
  // told of.
  uint64_t told_copied = 0;

  std::thread keeper;
  // What the keeper is told: below where the text is all copied in, and
  // whether the pass is over; NEWS counts the tellings, for it to wait on.
  std::atomic<uint64_t> copied_to {0};
  std::atomic<bool> closing {false};
  std::atomic<uint32_t> news {0};

  // The pages are let go every so many bytes.
  static constexpr uint64_t let_go_bytes = uint64_t (8) << 20;

  // Opens the window at STREAM's place, with its keeper.
  bool
  start (FILE *stream)
  {
    constexpr uint64_t least_for_window = uint64_t (2) << 20;
    if (!zelk_map_window_open (stream, least_for_window, window))
      return false;
    end = told_copied = window.start;
    copied_to.store (end, std::memory_order_relaxed);
    try
      {
        keeper = std::thread ([this] { keep (); });
      }
    catch (...)
      {
        // No keeper: the writes take the text, from where it starts.
        zelk_map_window_close (stream, window, window.start, false);
        return false;
      }
    return open = true;
  }

  void
  tell ()
  {
    news.fetch_add (1, std::memory_order_release);
    news.notify_one ();
  }

  void
  keep ()
  {
    for (;;)
      {
        uint32_t seen = news.load (std::memory_order_acquire);
        if (closing.load (std::memory_order_acquire))
          return;
        zelk_map_window_let_go (window, copied_to.load (std::memory_order_acquire));
        news.wait (seen, std::memory_order_acquire);
      }
  }

  // Copies the text PIECE owes, unless another thread has done so; once
  // it returns the text is in the window and the piece may be made anew.
  void
  copy_owed (cref_piece &piece)
  {
    piece.owed.settle ([&] { memcpy (window.at (piece.owed_at), piece.text.data (), piece.text.size ()); });
  }

  void
  deliver (FILE *stream, std::vector<cref_piece> &pieces, size_t slot, const file_lines &lines)
  {
    cref_piece &piece = pieces[slot];
    if (!writing)
      {
        complete_piece (piece, lines);
        if (piece.text.size () <= window.limit - end)
          {
            piece.owed_at = end;
            end += piece.text.size ();
            // Seen by the next maker in the slot, which the slot's handing
            // over orders after this.
            piece.owed.owe (std::memory_order_relaxed);
            tell_copied (pieces);
            return;
          }
        writing = true;
        fseeko (stream, (off_t) end, SEEK_SET);
      }
    print_piece (stream, piece, lines);
  }

  // Tells the keeper where the first piece still owed starts, once the
  // text copied in below it is long enough to let go of; a piece whose
  // slot has stayed unused for long is copied here.
  void
  tell_copied (std::vector<cref_piece> &pieces)
  {
    if (end - told_copied < 2 * let_go_bytes)
      return;
    uint64_t copied = end;
    for (cref_piece &piece : pieces)
      if (piece.owed.owed ())
        {
          if (piece.owed_at + let_go_bytes < end)
            copy_owed (piece);
          else if (piece.owed_at < copied)
            copied = piece.owed_at;
        }
    if (copied - told_copied < let_go_bytes)
      return;
    told_copied = copied;
    copied_to.store (copied, std::memory_order_release);
    tell ();
  }

  // After the pass: the copies still owed, side by side, and the keeper
  // done, before the file is cut to the text's end.
  void
  finish (FILE *stream, std::vector<cref_piece> &pieces)
  {
    closing.store (true, std::memory_order_release);
    tell ();
    std::vector<size_t> owed;
    for (size_t slot = 0; slot < pieces.size (); slot++)
      if (pieces[slot].owed.owed ())
        owed.push_back (slot);
    xparallel_pieces (owed.size (), 1, [&] (size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++)
        copy_owed (pieces[owed[i]]);
    });
    keeper.join ();
    zelk_map_window_close (stream, window, end, writing);
  }
};

// Sets the demangled name of every entry (its name when it does not
// demangle), the names demangled on the helper threads. Whether any name
// demangled.
bool
demangle_entries (std::span<cref_entry> entries)
{
  constexpr size_t names_per_piece = 1 << 14;
  // The texts each piece made, to be kept with the table; a piece's list
  // grows name by name on its thread, so it has its cache line to itself.
  struct alignas (64) made_texts
  {
    std::vector<char *> texts;
  };
  size_t parts = xparallel_part_count (entries.size (), names_per_piece);
  std::vector<made_texts> made (parts);
  xparallel_claimed_parts (parts, [&] (size_t part) {
    size_t begin = part * names_per_piece, end = xparallel_part_end (part, parts, entries.size (), names_per_piece);
    // Each name is reached through its entry: the entries and then the
    // names ahead are asked for while one is demangled.
    constexpr size_t entries_ahead = 16, names_ahead = 8;
    for (size_t i = begin; i < end; i++)
      {
        if (i + entries_ahead < end)
          __builtin_prefetch (entries[i + entries_ahead].entry);
        if (i + names_ahead < end)
          __builtin_prefetch (entries[i + names_ahead].name ());
        char *text
          = oxel_demangle_symbol (zelk_run.link_info.output_file, entries[i].name (), DEMANGLE_ANSI | DEMANGLE_PARAMS);
        entries[i].demangled = text != nullptr ? text : entries[i].name ();
        if (text != nullptr)
          made[part].texts.push_back (text);
      }
  });
  bool any = false;
  for (const made_texts &piece : made)
    for (char *text : piece.texts)
      {
        zelk_run.program.cref->keep (text);
        any = true;
      }
  return any;
}

// SORTED (the entries, in name order) by demangled name. Entries that
// demangle alike are left in the order that sorting them by demangled
// name, taken in the order their symbols came in, leaves them.
void
sort_by_demangled_name (std::vector<cref_entry *> &sorted)
{
  auto before = [] (const cref_entry *a, const cref_entry *b) { return strcmp (a->demangled, b->demangled) < 0; };
  // Most names demangle to themselves: when the demangled names already
  // rise strictly, they are in order.
  if (std::adjacent_find (sorted.begin (), sorted.end (),
                          [&] (const cref_entry *a, const cref_entry *b) { return !before (a, b); })
      == sorted.end ())
    return;
  // When no two entries demangle alike every sort gives one order, so the
  // sort may be split among the threads.
  std::vector<cref_entry *> by_name = sorted;
  constexpr size_t entries_per_piece = 1 << 16;
  xparallel_stable_sort (sorted.data (), sorted.size (), entries_per_piece, before);
  if (std::adjacent_find (sorted.begin (), sorted.end (),
                          [] (const cref_entry *a, const cref_entry *b) { return strcmp (a->demangled, b->demangled) == 0; })
      == sorted.end ())
    return;
  sorted = std::move (by_name);
  std::sort (sorted.begin (), sorted.end (), [] (const cref_entry *a, const cref_entry *b) { return a->made < b->made; });
  std::sort (sorted.begin (), sorted.end (), before);
}

bool
group_names (const lang_nocrossref_list *group, const char *name)
{
  for (lang_name_list_type *n = group->list; n != nullptr; n = n->next)
    if (strcmp (n->name, name) == 0)
      return true;
  return false;
}

// Whether the relocation against SYM is one the check forbids: for a
// global definition a reference to the name as undefined, common, global or
// weak; for a local one a reference to the name (none: the section symbol)
// of the defining section itself.
bool
prohibited (const asymbol *sym, const char *name, bool global, const asection *defining)
{
  bool kind_matches;
  if (global)
    kind_matches = sym->section == &oxel_und_section || (sym->section->flags & IS_COMMON) != 0
                   || (sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0;
  else
    kind_matches = (sym->flags & (SYMBOL_LOCAL | SYMBOL_SECTION)) != 0 && sym->section == defining;
  if (!kind_matches)
    return false;
  return name != nullptr ? sym->name != nullptr && strcmp (sym->name, name) == 0 : (sym->flags & SYMBOL_SECTION) != 0;
}

// The NOCROSSREFS check asks of a file, for each symbol it refers to, which
// of its relocations in the sections a group names reach that symbol. Each
// section's relocations are read once, when the check first needs them, and
// the relocations of the sections that one (defining output section, group)
// pair looks at are indexed by symbol name and by section symbol: each
// question then costs what it finds, not the file's relocations.
class nocrossref_check
{
public:
  std::vector<asymbol *> &symbols_of (oxel *file);
  // Reports every relocation of FILE, in a section that GROUP names and
  // that goes to another output section than DEFINING's, to the global
  // symbol NAME defined in DEFINING.
  void
  check_global (oxel *file, const char *name, asection *defining, const lang_nocrossref_list *group)
  {
    check (file, name, true, defining, group);
  }
  // The same for the local symbol NAME of DEFINING (none: its section
  // symbol).
  void
  check_local (oxel *file, const char *name, asection *defining, const lang_nocrossref_list *group)
  {
    check (file, name, false, defining, group);
  }

private:
  struct reloc_at
  {
    asection *section;
    arelent *reloc;
  };
  struct file_state
  {
    std::vector<asymbol *> symbols;
    bool symbols_read = false;
    std::unordered_map<const asection *, std::vector<arelent *>> relocs;
  };
  // The relocations of the sections one (file, defining output section,
  // group) looks at, in section and relocation order, sorted stably by
  // their symbol's name and, for section symbols, by that symbol's section.
  struct reloc_index
  {
    std::vector<std::pair<std::string_view, reloc_at>> by_name;
    std::vector<std::pair<const asection *, reloc_at>> by_section;
  };
  struct index_key
  {
    const oxel *file;
    const asection *output;
    const lang_nocrossref_list *group;
    bool operator== (const index_key &) const = default;
  };
  struct index_hash
  {
    size_t
    operator() (const index_key &k) const
    {
      std::hash<const void *> h;
      return h (k.file) ^ (h (k.output) * 31) ^ (h (k.group) * 1009);
    }
  };

  void check (oxel *file, const char *name, bool global, asection *defining, const lang_nocrossref_list *group);
  const std::vector<arelent *> &relocs_of (oxel *file, asection *section);
  void report (oxel *file, const reloc_at &at, const asection *defining);

  std::unordered_map<const oxel *, file_state> files_;
  std::unordered_map<index_key, reloc_index, index_hash> indexes_;
};

std::vector<asymbol *> &
nocrossref_check::symbols_of (oxel *file)
{
  file_state &fs = files_[file];
  if (!fs.symbols_read)
    {
      fs.symbols_read = true;
      long bound = oxel_symtab_bound (file);
      if (bound < 0)
        zelk_report ("%F%P: %pB: could not read symbols: %E\n", file);
      fs.symbols.resize ((size_t) bound / sizeof (asymbol *) + 1);
      long count = oxel_read_symtab (file, fs.symbols.data ());
      if (count < 0)
        zelk_report ("%F%P: %pB: could not read symbols: %E\n", file);
      fs.symbols.resize ((size_t) count);
    }
  return fs.symbols;
}

const std::vector<arelent *> &
nocrossref_check::relocs_of (oxel *file, asection *section)
{
  auto [it, made] = files_[file].relocs.try_emplace (section);
  std::vector<arelent *> &relocs = it->second;
  if (!made)
    return relocs;
  long bound = oxel_reloc_bound (file, section);
  if (bound < 0)
    zelk_report ("%F%P: %pB: could not read relocs: %E\n", file);
  if (bound == 0)
    return relocs;
  std::vector<asymbol *> &symbols = symbols_of (file);
  relocs.resize ((size_t) bound / sizeof (arelent *) + 1);
  long count = oxel_read_relocs (file, section, relocs.data (), symbols.data ());
  if (count < 0)
    zelk_report ("%F%P: %pB: could not read relocs: %E\n", file);
  relocs.resize ((size_t) count);
  return relocs;
}

void
nocrossref_check::report (oxel *file, const reloc_at &at, const asection *defining)
{
  zelk_report ("%X%P: %H: prohibited cross reference from %s to `%pT' in %s\n", file, at.section, at.reloc->address,
               at.section->output_section->name, (*at.reloc->symbol_slot)->name, defining->output_section->name);
}

void
nocrossref_check::check (oxel *file, const char *name, bool global, asection *defining,
                         const lang_nocrossref_list *group)
{
  const asection *output = defining->output_section;
  auto [it, made] = indexes_.try_emplace (index_key {file, output, group});
  reloc_index &index = it->second;
  if (made)
    {
      // The first question of this pair reads the sections in order and
      // answers while it indexes them, so that what it reports and any
      // failure to read come as they would from reading the file for it.
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (s->output_section == nullptr || s->output_section == output
              || !group_names (group, s->output_section->name))
            continue;
          for (arelent *r : relocs_of (file, s))
            {
              if (r->symbol_slot == nullptr || *r->symbol_slot == nullptr)
                continue;
              asymbol *sym = *r->symbol_slot;
              reloc_at at {s, r};
              if (sym->name != nullptr)
                index.by_name.emplace_back (sym->name, at);
              if ((sym->flags & SYMBOL_SECTION) != 0)
                index.by_section.emplace_back (sym->section, at);
              if (prohibited (sym, name, global, defining))
                report (file, at, defining);
            }
        }
      std::stable_sort (index.by_name.begin (), index.by_name.end (),
                        [] (const auto &a, const auto &b) { return a.first < b.first; });
      std::stable_sort (index.by_section.begin (), index.by_section.end (), [] (const auto &a, const auto &b) {
        return std::less<const asection *> () (a.first, b.first);
      });
      return;
    }
  // A named symbol is only reached through relocations against that name;
  // a section symbol only through those against its section's symbol.
  auto answer = [&] (auto first, auto last) {
    for (; first != last; ++first)
      if (prohibited (*first->second.reloc->symbol_slot, name, global, defining))
        report (file, first->second, defining);
  };
  if (name != nullptr)
    {
      auto [first, last] = std::equal_range (index.by_name.begin (), index.by_name.end (),
                                             std::pair<std::string_view, reloc_at> (name, {}),
                                             [] (const auto &a, const auto &b) { return a.first < b.first; });
      answer (first, last);
    }
  else
    {
      auto [first, last] = std::equal_range (
        index.by_section.begin (), index.by_section.end (), std::pair<const asection *, reloc_at> (defining, {}),
        [] (const auto &a, const auto &b) { return std::less<const asection *> () (a.first, b.first); });
      answer (first, last);
    }
}

// A block for COUNT plain records, written whole before it is read, in
// large pages where the system has them: the gathering makes arrays of
// millions of records at once, whose small pages would each cost a trap.
template <typename T>
T *
large_array (size_t count)
{
  static_assert (std::is_trivially_copyable_v<T>);
  // (COUNT is below 2^32, so the size cannot overflow.)
  void *block = xmem_alloc_large_pages (count * sizeof (T));
  return static_cast<T *> (block != nullptr ? block : xmem_alloc (count * sizeof (T)));
}

// Sorts [FIRST, FIRST + COUNT) by LESS, which orders every two items (no
// two are alike), so that any split of the sort gives the one result: the
// items are dealt into buckets (see xparallel_deal_into_buckets), several
// buckets a thread so that each is sorted mostly in the processor's
// caches, and each bucket is sorted and put back. It takes room for a copy
// of the items, and each bucket's sort room for half the bucket: a merging
// sort, as the items mostly come in long rising runs. DIGITS, when not
// null, is tried first on each bucket of enough items: DIGITS (items,
// count, room) sorts the items of a bucket (which come in their order) as
// LESS does, with room for as many, and returns true; or returns false,
// the items then in any order (LESS orders any two items, so that the sort
// that follows gives the one result). ROOM, when not null, is given the
// block of the copy (its pages written) when the sort made one.
template <typename T, typename Less, typename Digits = std::nullptr_t>
void
sort_in_buckets (T *first, size_t count, size_t min_piece, Less less, Digits digits = nullptr,
                 std::unique_ptr<T[], cref_free_block> *room = nullptr)
{
  if (xparallel_piece_count (count, min_piece) <= 1)
    {
      std::stable_sort (first, first + count, less);
      return;
    }
  constexpr size_t buckets_per_piece = 8;
  static_assert (8 * buckets_per_piece <= 256, "a bucket's number is a byte");
  std::unique_ptr<T[], cref_free_block> dealt (large_array<T> (count));
  std::vector<size_t> bucket_begin;
  size_t buckets
    = xparallel_deal_into_buckets (first, count, min_piece, buckets_per_piece, less, dealt.get (), bucket_begin);
  xparallel_claimed_parts (buckets, [&] (size_t b) {
    T *from = dealt.get () + bucket_begin[b], *to = dealt.get () + bucket_begin[b + 1];
    if constexpr (!std::is_null_pointer_v<Digits>)
      {
        // Sorted in its place in FIRST, the dealt copy as the room.
        constexpr size_t worth_the_digits = 256;
        size_t n = (size_t) (to - from);
        if (n >= worth_the_digits)
          {
            T *place = first + bucket_begin[b];
            std::copy (from, to, place);
            if (!digits (place, n, from))
              std::stable_sort (place, place + n, less);
            return;
          }
      }
    std::stable_sort (from, to, less);
    std::copy (from, to, first + bucket_begin[b]);
  });
  if (room != nullptr)
    *room = std::move (dealt);
}

// Calls CHECK for every group that forbids references to DEFINING's output
// section.
template <typename Check>
void
for_groups_of (asection *defining, Check check)
{
  const char *os_name = defining->output_section->name;
  for (lang_nocrossref_list *group = zelk_run.lang.nocrossref_list; group != nullptr; group = group->next)
    for (lang_name_list_type *n = group->list; n != nullptr; n = n->next)
      {
        if (strcmp (n->name, os_name) == 0)
          check (group);
        if (group->onlyfirst)
          break;
      }
}
}

void
cref_table::ungather ()
{
  if (!gathered_)
    return;
  // A notice after a gathering started ahead waits for it.
  wait_for_gathering ();
  // Gathering sorted the log; a notice after it puts it back in order.
  std::sort (notices_.begin (), notices_.end (),
             [] (const cref_notice &a, const cref_notice &b) { return a.order < b.order; });
  gathered_ = false;
}

void
cref_notice_log::grow ()
{
  if (size_ < capacity_)
    return;
  if (capacity_ >= UINT32_MAX)
    zelk_report ("%F%P: too many symbol notices for the cross-reference table\n");
  size_t capacity = capacity_ < 4096 ? 4096 : capacity_ * 2;
  if (capacity > UINT32_MAX)
    capacity = UINT32_MAX;
  data_ = static_cast<cref_notice *> (xmem_resize (data_, capacity * sizeof (cref_notice)));
  capacity_ = capacity;
  // The log is written on the entering thread, one notice a symbol: its
  // new pages are faulted in by the large page where the system can.
  xmem_advise_large_pages (data_, capacity * sizeof (cref_notice));
}

void
cref_table::add_slowly (oxel_link_symbol_table *table, oxel_link_hash_entry *entry, oxel *file,
                        cref_notice::kind_type kind)
{
  ungather ();
  notices_.grow ();
  if (table != table_)
    {
      if (table_ != nullptr || notices_.size () != 0)
        mixed_tables_ = true;
      table_ = table;
    }
  if (file != last_file_pointer_ || last_file_pointer_ == nullptr)
    {
      auto [it, made] = file_numbers_.try_emplace (file, (uint32_t) files_.size ());
      if (made)
        {
          if (files_.size () >= cref_notice::most_files)
            zelk_report ("%F%P: too many files for the cross-reference table\n");
          files_.push_back (file);
        }
      last_file_pointer_ = file;
      last_file_bits_ = it->second << cref_notice::kind_bits;
    }
  notices_.append_in_room (
    cref_notice {entry, (uint32_t) notices_.size (), last_file_bits_ | kind});
}

void
cref_table::mark ()
{
  mark_ = notices_.size ();
  marked_ = true;
}

void
cref_table::back_to_mark (bool keep)
{
  ungather ();
  if (!keep && marked_ && mark_ < notices_.size ())
    notices_.truncate (mark_);
  marked_ = false;
}

void
cref_table::keep (char *text)
{
  kept_.emplace_back (text);
}

std::span<cref_entry>
cref_table::entries ()
{
  if (!gathered_)
    {
      start_gathering ();
      gather ();
    }
  return {entries_.get (), entry_count_};
}

void
cref_table::start_gathering ()
{
  gathered_ = true;
  gathering_++;
}

// The notices of one entry of the link's table, in notice order, are
// notices_[begin, end) once sorted by that entry's address.
void
cref_table::gather ()
{
  entries_.reset ();
  entry_count_ = 0;
  refs_.reset ();
  ref_count_ = 0;
  constexpr size_t notices_per_piece = 1 << 16;
  // By entry, each entry's in notice order (the log's order: no two
  // notices have one order).
  sort_in_buckets (notices_.data (), notices_.size (), notices_per_piece,
                   [] (const cref_notice &a, const cref_notice &b) {
                     uintptr_t x = reinterpret_cast<uintptr_t> (a.entry), y = reinterpret_cast<uintptr_t> (b.entry);
                     return x != y ? x < y : a.order < b.order;
                   },
                   [] (cref_notice *items, size_t n, cref_notice *room) {
                     return stable_radix_sort (items, n, room, [] (const cref_notice &notice) {
                       return (uint64_t) reinterpret_cast<uintptr_t> (notice.entry);
                     });
                   });
  // A name's first 16 bytes (padded with zeros) as two big-endian numbers
  // order names as strcmp does; the rest of a name is compared only when
  // those agree. The sort then rarely reads the names themselves. (The
  // log holds fewer than 2^32 notices: add checks.)
  struct run
  {
    const char *name;
    uint32_t begin, end;
    uint64_t head[2];
  };
  constexpr size_t head_bytes = 16;
  // Each piece of the log has the runs that start in it (its last may end
  // in a later piece): counted on the threads, then put in place there.
  size_t count = notices_.size ();
  auto first_start = [&] (size_t begin, size_t end) {
    while (begin > 0 && begin < end && notices_[begin].entry == notices_[begin - 1].entry)
      begin++;
    return begin;
  };
  auto run_end = [&] (size_t i) {
    size_t last = i + 1;
    while (last < count && notices_[last].entry == notices_[i].entry)
      last++;
    return last;
  };
  size_t parts = xparallel_part_count (count, notices_per_piece);
  auto part_begin = [&] (size_t part) { return part * notices_per_piece; };
  auto part_end = [&] (size_t part) { return xparallel_part_end (part, parts, count, notices_per_piece); };
  std::vector<size_t> piece_first (parts + 1);
  xparallel_claimed_parts (parts, [&] (size_t piece) {
    size_t begin = part_begin (piece), end = part_end (piece);
    size_t found = 0;
    for (size_t i = first_start (begin, end); i < end; i = run_end (i))
      found++;
    piece_first[piece + 1] = found;
  });
  for (size_t piece = 1; piece < piece_first.size (); piece++)
    piece_first[piece] += piece_first[piece - 1];
  // Every run is written below, on the threads.
  size_t run_count = piece_first.back ();
  std::unique_ptr<run[], cref_free_block> run_store (large_array<run> (run_count));
  std::span<run> runs (run_store.get (), run_count);
  xparallel_claimed_parts (parts, [&] (size_t piece) {
    size_t begin = part_begin (piece), end = part_end (piece);
    size_t at = piece_first[piece];
    // Each name is reached through its entry: the entries and then the
    // names of the runs ahead are asked for while one run is made.
    constexpr size_t entries_ahead = 32, names_ahead = 16;
    for (size_t i = first_start (begin, end); i < end;)
      {
        if (i + entries_ahead < count)
          __builtin_prefetch (notices_[i + entries_ahead].entry);
        if (i + names_ahead < count)
          __builtin_prefetch (notices_[i + names_ahead].name ());
        size_t last = run_end (i);
        run &r = runs[at++];
        r = run {notices_[i].name (), (uint32_t) i, (uint32_t) last, {0, 0}};
        unsigned char bytes[head_bytes] = {};
        memcpy (bytes, r.name, strnlen (r.name, head_bytes));
        for (int half = 0; half < 2; half++)
          for (int b = 0; b < 8; b++)
            r.head[half] = r.head[half] << 8 | bytes[half * 8 + b];
        i = last;
      }
  });
  // A name shorter than the head ends inside it (its last byte is zero).
  auto before = [] (const run &a, const run &b) {
    if (a.head[0] != b.head[0])
      return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1])
      return a.head[1] < b.head[1];
    return (a.head[1] & 0xff) != 0 && strcmp (a.name + head_bytes, b.name + head_bytes) < 0;
  };
  // Two entries of one name (only from two tables) make one entry, as a
  // lookup by name would have.
  // (Runs of one name, from two tables, keep the order the sort by entry
  // gave them: the same whatever the threads.)
  auto run_less = [&] (const run &a, const run &b) {
    if (before (a, b))
      return true;
    return !before (b, a) && a.begin < b.begin;
  };
  // A bucket's runs come in the order of their first notices: sorted
  // stably by the first half of their heads, only the runs of one first
  // half need sorting further.
  auto by_digits = [&] (run *items, size_t n, run *room) {
    if (!stable_radix_sort (items, n, room, [] (const run &r) { return r.head[0]; }))
      return false;
    for (size_t i = 0; i < n;)
      {
        size_t last = i + 1;
        while (last < n && items[last].head[0] == items[i].head[0])
          last++;
        if (last - i > 1)
          std::stable_sort (items + i, items + last, run_less);
        i = last;
      }
    return true;
  };
  // The sort's copy of the runs, its pages already in hand, holds the
  // entries after (an entry is made of one run at least, and is no larger).
  std::unique_ptr<run[], cref_free_block> sort_room;
  sort_in_buckets (runs.data (), runs.size (), notices_per_piece, run_less, by_digits, &sort_room);
  // Runs of one name (mostly one run) make one entry. The
  // entries are made in pieces of the runs on the threads: the files of
  // every entry counted first, then put in place in the one array.
  auto group_start = [&] (size_t i) { return i == 0 || before (runs[i - 1], runs[i]); };
  auto group_end = [&] (size_t i) {
    size_t last = i + 1;
    while (last < run_count && !group_start (last))
      last++;
    return last;
  };
  auto first_group = [&] (size_t begin, size_t end) {
    while (begin < end && !group_start (begin))
      begin++;
    return begin;
  };
  // The files of the entry of runs [first, last) into REFS, in the order
  // first noticed; the notices in notice order into MERGED.
  auto files_of = [&] (size_t first, size_t last, std::vector<const cref_notice *> &merged,
                       std::vector<cref_ref> &refs, std::unordered_map<uint32_t, uint32_t> &index) {
    merged.clear ();
    refs.clear ();
    for (size_t r = first; r < last; r++)
      for (size_t n = runs[r].begin; n < runs[r].end; n++)
        merged.push_back (&notices_[n]);
    if (last - first > 1)
      std::sort (merged.begin (), merged.end (),
                 [] (const cref_notice *a, const cref_notice *b) { return a->order < b->order; });
    // A name that many files notice finds its files through an index.
    constexpr size_t scan_at_most = 32;
    // (Clearing an index clears its buckets, even when it is empty.)
    if (!index.empty ())
      index.clear ();
    for (const cref_notice *n : merged)
      {
        uint32_t file = n->file ();
        size_t at = refs.size ();
        if (refs.size () < scan_at_most)
          {
            for (size_t k = 0; k < refs.size (); k++)
              if (refs[k].file == file)
                {
                  at = k;
                  break;
                }
          }
        else
          {
            if (index.empty ())
              for (size_t k = 0; k < refs.size (); k++)
                index.emplace (refs[k].file, (uint32_t) k);
            auto [it, made] = index.try_emplace (file, (uint32_t) refs.size ());
            at = it->second;
          }
        if (at == refs.size ())
          refs.push_back (cref_ref {file, false, false, false});
        cref_ref &ref = refs[at];
        switch (n->kind ())
          {
          case cref_notice::undefined: ref.undefined = true; break;
          case cref_notice::common: ref.common = true; break;
          default: ref.defined = true; break;
          }
      }
  };
  constexpr size_t runs_per_piece = 1 << 14;
  size_t pieces = xparallel_part_count (run_count, runs_per_piece);
  auto runs_end = [&] (size_t piece) { return xparallel_part_end (piece, pieces, run_count, runs_per_piece); };
  // A piece's entries are counted first, and its files bounded by its
  // notices (a file is a notice at least), so that the files of each entry
  // are found once, where they are put in place; a piece whose notices
  // named some file twice leaves room unused after its files, closed up
  // after.
  std::vector<size_t> entry_first (pieces + 1), ref_first (pieces + 1), ref_end (pieces);
  xparallel_claimed_parts (pieces, [&] (size_t piece) {
    size_t begin = piece * runs_per_piece, end = runs_end (piece);
    size_t made = 0, notices = 0;
    for (size_t i = first_group (begin, end); i < end;)
      {
        size_t last = group_end (i);
        for (size_t r = i; r < last; r++)
          notices += runs[r].end - runs[r].begin;
        made++;
        i = last;
      }
    entry_first[piece + 1] = made;
    ref_first[piece + 1] = notices;
  });
  for (size_t piece = 1; piece <= pieces; piece++)
    {
      entry_first[piece] += entry_first[piece - 1];
      ref_first[piece] += ref_first[piece - 1];
    }
  // Every entry is written below, on the threads, and every file up to
  // its piece's end.
  entry_count_ = entry_first.back ();
  static_assert (sizeof (cref_entry) <= sizeof (run) && alignof (cref_entry) <= alignof (run)
                 && std::is_trivially_copyable_v<cref_entry>);
  if (sort_room != nullptr && entry_count_ <= run_count)
    entries_.reset (reinterpret_cast<cref_entry *> (sort_room.release ()));
  else
    entries_.reset (large_array<cref_entry> (entry_count_));
  refs_.reset (large_array<cref_ref> (ref_first.back ()));
  xparallel_claimed_parts (pieces, [&] (size_t piece) {
    size_t begin = piece * runs_per_piece, end = runs_end (piece);
    std::vector<const cref_notice *> merged;
    std::vector<cref_ref> refs;
    std::unordered_map<uint32_t, uint32_t> index;
    size_t e = entry_first[piece], at = ref_first[piece];
    for (size_t i = first_group (begin, end); i < end;)
      {
        size_t last = group_end (i);
        files_of (i, last, merged, refs, index);
        std::copy (refs.begin (), refs.end (), refs_.get () + at);
        entries_[e++] = cref_entry {merged.front ()->entry, nullptr, merged.front ()->order, (uint32_t) at,
                                    (uint32_t) refs.size (), last - i > 1};
        at += refs.size ();
        i = last;
      }
    ref_end[piece] = at;
  });
  // The files close up where a piece left room (pieces in order: each
  // moves down, never over the files of one after it).
  size_t kept = 0;
  for (size_t piece = 0; piece < pieces; piece++)
    {
      size_t first = ref_first[piece], count = ref_end[piece] - first;
      if (first != kept)
        {
          memmove (refs_.get () + kept, refs_.get () + first, count * sizeof (cref_ref));
          for (size_t e = entry_first[piece]; e < entry_first[piece + 1]; e++)
            entries_[e].first_ref -= (uint32_t) (first - kept);
        }
      kept += count;
    }
  ref_count_ = kept;
}

void
zelkcref_add (oxel_link_symbol_table *table, oxel_link_hash_entry *entry, oxel *file, asection *section)
{
  if (zelk_run.program.cref == nullptr)
    zelk_run.program.cref = std::make_unique<cref_table> ();
  zelk_run.program.cref->add (table, entry, file, cref_table::kind_of (section));
}

bool
zelkcref_needed_notice (oxel *, int action)
{
  // The table is made before the first library that may be taken back, so
  // that its notices go with it even when they would be the first.
  if (zelk_run.program.cref == nullptr && action == ZELK_ASNEEDED_LOAD_PENDING)
    zelk_run.program.cref = std::make_unique<cref_table> ();
  if (zelk_run.program.cref == nullptr)
    return true;
  switch (action)
    {
    case ZELK_ASNEEDED_LOAD_PENDING:
      zelk_run.program.cref->mark ();
      return true;
    case ZELK_ASNEEDED_NOT_NEEDED:
      zelk_run.program.cref->back_to_mark (false);
      return true;
    case ZELK_ASNEEDED_NEEDED:
      zelk_run.program.cref->back_to_mark (true);
      return true;
    default:
      return false;
    }
}

namespace
{

// The order the entries are printed in: by name, or, when demangling and
// some name demangles, by demangled name from the order the symbols came
// in. It depends only on the notices, and so is made with the gathering
// that it follows (the gathering's number tells).
struct print_order
{
  size_t gathering = 0;
  // Empty: the entries' own order.
  std::vector<cref_entry *> sorted;
  // The lines of the files, made with the order.
  file_lines lines;
};

// The thread gathering the table ahead, and the order it made. Made on
// first use, after the link's state, and so ended before it at the exit
// (the exit's hooks wait for it first).
struct gathering_ahead
{
  std::thread thread;
  print_order order;

  void
  join ()
  {
    if (!thread.joinable ())
      return;
    if (thread.get_id () == std::this_thread::get_id ())
      thread.detach ();
    else
      thread.join ();
  }

  ~gathering_ahead () { join (); }
};

gathering_ahead &
the_gathering ()
{
  static gathering_ahead gathering;
  return gathering;
}

// Waits for a gathering started ahead.
void
wait_for_gathering ()
{
  the_gathering ().join ();
}

print_order &
the_print_order ()
{
  return the_gathering ().order;
}

void
order_for_printing (cref_table &table)
{
  print_order &order = the_print_order ();
  std::span<cref_entry> entries = table.entries ();
  order.sorted.clear ();
  // Names that all demangle to themselves are in order already: the
  // entries have distinct names, sorted as strcmp sorts them.
  if (zelk_run.command_line.demangling && demangle_entries (entries))
    {
      order.sorted.resize (entries.size ());
      for (size_t i = 0; i < entries.size (); i++)
        order.sorted[i] = &entries[i];
      sort_by_demangled_name (order.sorted);
    }
  order.lines.clear ();
  add_file_lines (order.lines, table);
  order.gathering = table.gathering ();
}
}  // namespace

void
zelkcref_gather_ahead ()
{
  cref_table *table = zelk_run.program.cref.get ();
  // A small table is gathered when printed, on the caller.
  constexpr size_t worth_a_thread = 1 << 17;
  if (table == nullptr || table->notice_count () < worth_a_thread || xparallel_thread_count () < 2)
    return;
  gathering_ahead &gathering = the_gathering ();
  if (gathering.thread.joinable () || table->gathered ())
    return;
  // An orderly exit (a fatal error in the final link, say) waits for the
  // thread before its other hooks close the output and with it the link's
  // table: the hook registered last runs first.
  static const bool waited_at_exit = xquit_register_hook (wait_for_gathering) >= 0;
  if (!waited_at_exit)
    return;
  // The gathering's state is set here, so that a notice that still comes
  // finds it (and waits for the thread) without reading what the thread
  // writes.
  table->start_gathering ();
  try
    {
      gathering.thread = std::thread ([table] {
        xparallel_second_set second;
        table->gather_started ();
        order_for_printing (*table);
      });
    }
  catch (...)
    {
      // No thread: the printing gathers it.
      table->gather_started ();
    }
}

void
zelkcref_print (FILE *stream)
{
  wait_for_gathering ();
  fputs ("\nCross Reference Table\n\n", stream);
  fprintf (stream, "%-*s", FILE_COLUMN, "Symbol");
  fputs ("File\n", stream);
  // (A table made for an as-needed library that was taken back may hold
  // no notice.)
  if (zelk_run.program.cref == nullptr || zelk_run.program.cref->notice_count () == 0)
    {
      fputs ("No symbols\n", stream);
      return;
    }
  // The order made with the gathering ahead, unless a notice came after
  // it.
  std::span<cref_entry> entries = zelk_run.program.cref->entries ();
  if (the_print_order ().gathering != zelk_run.program.cref->gathering ())
    order_for_printing (*zelk_run.program.cref);
  const std::vector<cref_entry *> &sorted = the_print_order ().sorted;
  const file_lines &lines = the_print_order ().lines;
  // Into a window of the map when the helpers can share the copying and
  // the table is big enough to keep them at it. The lines are made in runs
  // of entries on the helper threads and printed in order; into a window,
  // where the printing is only counting, in shorter runs, so that the
  // piece due is made sooner when the others wait for it.
  constexpr size_t entries_per_piece = 4096, entries_per_copied_piece = 2048;
  bool known = zelk_run.program.cref->entries_of (zelk_run.link_info.link_table);
  cref_window_sink sink;
  if (xparallel_thread_count () >= 2 && entries.size () > entries_per_piece)
    sink.start (stream);
  const size_t per_piece = sink.open ? entries_per_copied_piece : entries_per_piece;
  std::vector<cref_piece> pieces (xparallel_ordered_slot_count (entries.size (), per_piece));
  xparallel_ordered_pieces (
    entries.size (), per_piece,
    [&] (size_t slot, size_t begin, size_t end) {
      if (sink.open)
        sink.copy_owed (pieces[slot]);
      if (sorted.empty ())
        make_piece (pieces[slot], entries.data () + begin, end - begin, lines, known);
      else
        make_piece (pieces[slot], sorted.data () + begin, end - begin, lines, known);
      return true;
    },
    [&] (size_t slot, size_t, size_t) {
      if (sink.open)
        sink.deliver (stream, pieces, slot, lines);
      else
        print_piece (stream, pieces[slot], lines);
    });
  if (sink.open)
    sink.finish (stream, pieces);
}

void
zelkcref_check_nocrossrefs ()
{
  if (zelk_run.program.cref == nullptr)
    return;
  nocrossref_check check;
  // In the order the symbols came in.
  std::vector<const cref_entry *> made;
  for (const cref_entry &e : zelk_run.program.cref->entries ())
    made.push_back (&e);
  std::sort (made.begin (), made.end (), [] (const cref_entry *a, const cref_entry *b) { return a->made < b->made; });
  for (const cref_entry *entry : made)
    {
      const cref_entry &e = *entry;
      oxel_link_hash_entry *h = main_entry (e);
      if (h == nullptr || !defined (h) || h->u.defined.section->output_section == nullptr)
        continue;
      asection *defining = h->u.defined.section;
      for_groups_of (defining, [&] (const lang_nocrossref_list *group) {
        zelk_run.program.cref->each_ref (e, [&] (const cref_ref &r) {
          if (oxel *file = zelk_run.program.cref->file_of (r.file); file != nullptr)
            check.check_global (file, e.name (), defining, group);
        });
      });
    }
  for (auto *f = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); f != nullptr;
       f = f->next)
    {
      oxel *file = f->the_oxel;
      if (file == nullptr)
        continue;
      for (asymbol *sym : check.symbols_of (file))
        {
          if ((sym->flags & (SYMBOL_GLOBAL | SYMBOL_WARNING | SYMBOL_INDIRECT | SYMBOL_FILE)) != 0
              || (sym->flags & (SYMBOL_LOCAL | SYMBOL_SECTION)) == 0 || sym->section == nullptr
              || sym->section->output_section == nullptr)
            continue;
          const char *name = (sym->flags & SYMBOL_SECTION) != 0 ? nullptr : sym->name;
          for_groups_of (sym->section, [&] (const lang_nocrossref_list *group) {
            check.check_local (file, name, sym->section, group);
          });
        }
    }
}

// The cross-reference table: for every global symbol the files that define
// it and the files that refer to it, as the link's notice callback reports
// them. --cref prints it; NOCROSSREFS and NOCROSSREFS_TO use the same record
// to find the references that the script forbids between output sections,
// by reading the relocations of the referring files.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cref.h"
#include "demangle.h"
#include "lang.h"
#include "parallel.h"
#include "state.h"

namespace
{
constexpr int FILE_COLUMN = 50;

oxel_link_hash_entry *
main_entry (const cref_entry &e)
{
  oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, e.name, false, false, true);
  if (h == nullptr)
    zelk_report ("%P: symbol `%pT' missing from main hash table\n", e.name);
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

// What --cref prints of each file: made once per file before the lines
// are made, so that the lines can be made on several threads.
using file_texts = std::unordered_map<oxel *, std::string>;

void
add_file_texts (file_texts &texts, const cref_table &table)
{
  oxel *last = nullptr;
  bool have_last = false;
  for (const cref_ref &r : table.all_refs ())
    {
      if (have_last && r.file == last)
        continue;
      last = r.file;
      have_last = true;
      if (texts.contains (r.file))
        continue;
      texts.emplace (r.file, zelk_file_text (r.file));
    }
}

void
append_file (std::string &out, int *column, const std::string &file)
{
  if (*column < FILE_COLUMN)
    out.append ((size_t) (FILE_COLUMN - *column), ' ');
  out += file;
  out += '\n';
  *column = 0;
}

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
  zelk_run.program.cref->each_ref (e, [&] (const cref_ref &r) { all_shared &= is_shared (r.file); });
  return all_shared;
}

// The lines of E, when it is not left out: its name, then the files that
// define it, those that have it common and those that refer to it, each
// newest first.
void
append_entry (std::string &out, const cref_entry &e, const oxel_link_hash_entry *h, const file_texts &texts)
{
  if (left_out (e, h))
    return;
  std::string_view shown = zelk_run.command_line.demangling ? e.demangled : std::string_view (e.name);
  out += shown;
  out += ' ';
  int column = (int) shown.size () + 1;
  const cref_table &table = *zelk_run.program.cref;
  auto text_of = [&] (const cref_ref &r) -> const std::string & { return texts.find (r.file)->second; };
  table.each_ref (e, [&] (const cref_ref &r) {
    if (r.defined)
      append_file (out, &column, text_of (r));
  });
  table.each_ref (e, [&] (const cref_ref &r) {
    if (r.common)
      append_file (out, &column, text_of (r));
  });
  table.each_ref (e, [&] (const cref_ref &r) {
    if (!r.defined && !r.common)
      append_file (out, &column, text_of (r));
  });
}

// The lines of a run of entries, made on any thread: the entries whose
// symbol is missing or reached through an indirect or warning symbol (the
// lookup that follows those may report a loop) are left to the printing
// thread, at their place among the lines.
struct cref_piece
{
  std::string text;
  // (length of TEXT before it, entry) for each entry left to the printer.
  std::vector<std::pair<size_t, const cref_entry *>> left;
};

void
make_piece (cref_piece &piece, const cref_entry *const *entries, size_t count, const file_texts &texts)
{
  piece.text.clear ();
  piece.left.clear ();
  for (size_t i = 0; i < count; i++)
    {
      const cref_entry &e = *entries[i];
      oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, e.name, false, false, false);
      if (h == nullptr || h->kind == LINK_SYM_INDIRECT || h->kind == LINK_SYM_WARNING)
        piece.left.emplace_back (piece.text.size (), &e);
      else
        append_entry (piece.text, e, h, texts);
    }
}

void
print_piece (FILE *stream, const cref_piece &piece, const file_texts &texts)
{
  size_t written = 0;
  std::string one;
  for (const auto &[at, e] : piece.left)
    {
      fwrite (piece.text.data () + written, 1, at - written, stream);
      written = at;
      one.clear ();
      append_entry (one, *e, main_entry (*e), texts);
      fwrite (one.data (), 1, one.size (), stream);
    }
  fwrite (piece.text.data () + written, 1, piece.text.size () - written, stream);
}

std::vector<asymbol *> &
symbols_of (oxel *file)
{
  cref_file_symbols &fs = (*zelk_run.program.cref_symbol_cache)[file];
  if (!fs.read)
    {
      fs.read = true;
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

bool
group_names (const lang_nocrossref_list *group, const char *name)
{
  for (lang_name_list_type *n = group->list; n != nullptr; n = n->next)
    if (strcmp (n->name, name) == 0)
      return true;
  return false;
}

// Reports every relocation of FILE, in a section that the group names and
// that goes to another output section, to the symbol NAME (none: a section
// symbol) defined in DEFINING.
void
check_file (oxel *file, const char *name, bool global, asection *defining, const lang_nocrossref_list *group)
{
  const char *defining_os = defining->output_section->name;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (s->output_section == nullptr || s->output_section == defining->output_section
          || !group_names (group, s->output_section->name))
        continue;
      long bound = oxel_reloc_bound (file, s);
      if (bound < 0)
        zelk_report ("%F%P: %pB: could not read relocs: %E\n", file);
      if (bound == 0)
        continue;
      std::vector<asymbol *> &symbols = symbols_of (file);
      std::vector<arelent *> relocs ((size_t) bound / sizeof (arelent *) + 1);
      long count = oxel_read_relocs (file, s, relocs.data (), symbols.data ());
      if (count < 0)
        zelk_report ("%F%P: %pB: could not read relocs: %E\n", file);
      for (long i = 0; i < count; i++)
        {
          arelent *r = relocs[(size_t) i];
          if (r->symbol_slot == nullptr || *r->symbol_slot == nullptr)
            continue;
          asymbol *sym = *r->symbol_slot;
          bool kind_matches;
          if (global)
            kind_matches = sym->section == &oxel_und_section || (sym->section->flags & IS_COMMON) != 0
                           || (sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)) != 0;
          else
            kind_matches = (sym->flags & (SYMBOL_LOCAL | SYMBOL_SECTION)) != 0 && sym->section == defining;
          if (!kind_matches)
            continue;
          bool name_matches = name != nullptr ? sym->name != nullptr && strcmp (sym->name, name) == 0
                                              : (sym->flags & SYMBOL_SECTION) != 0;
          if (!name_matches)
            continue;
          zelk_report ("%X%P: %H: prohibited cross reference from %s to `%pT' in %s\n", file, s, r->address,
                       s->output_section->name, sym->name, defining_os);
        }
    }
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
  // Gathering sorted the log; a notice after it puts it back in order.
  std::sort (notices_.begin (), notices_.end (),
             [] (const cref_notice &a, const cref_notice &b) { return a.order < b.order; });
  gathered_ = false;
}

void
cref_table::add (const char *name, oxel *file, cref_notice::kind_type kind)
{
  ungather ();
  if (notices_.size () >= UINT32_MAX)
    zelk_report ("%F%P: too many symbol notices for the cross-reference table\n");
  notices_.push_back (cref_notice {name, file, (uint32_t) notices_.size (), kind});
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
    notices_.resize (mark_);
  marked_ = false;
}

std::string_view
cref_table::keep (const char *text)
{
  size_t length = strlen (text);
  kept_.push_back (std::make_unique_for_overwrite<char[]> (length + 1));
  memcpy (kept_.back ().get (), text, length + 1);
  return std::string_view (kept_.back ().get (), length);
}

std::vector<cref_entry> &
cref_table::entries ()
{
  if (!gathered_)
    gather ();
  return entries_;
}

// The notices of one name string of the link's table, in notice order,
// are notices_[begin, end) once sorted by that string's address.
void
cref_table::gather ()
{
  gathered_ = true;
  entries_.clear ();
  refs_.clear ();
  constexpr size_t notices_per_piece = 1 << 16;
  xparallel_stable_sort (notices_.data (), notices_.size (), notices_per_piece,
                         [] (const cref_notice &a, const cref_notice &b) {
                           return reinterpret_cast<uintptr_t> (a.name) < reinterpret_cast<uintptr_t> (b.name);
                         });
  struct run
  {
    const char *name;
    size_t begin, end;
  };
  std::vector<run> runs;
  for (size_t i = 0; i < notices_.size ();)
    {
      size_t end = i + 1;
      while (end < notices_.size () && notices_[end].name == notices_[i].name)
        end++;
      runs.push_back (run {notices_[i].name, i, end});
      i = end;
    }
  // Two strings of one name (rare) make one entry, as a lookup by name
  // would have.
  xparallel_stable_sort (runs.data (), runs.size (), notices_per_piece,
                         [] (const run &a, const run &b) { return strcmp (a.name, b.name) < 0; });
  std::vector<const cref_notice *> merged;
  for (size_t i = 0; i < runs.size ();)
    {
      size_t last = i + 1;
      while (last < runs.size () && strcmp (runs[last].name, runs[i].name) == 0)
        last++;
      merged.clear ();
      for (size_t r = i; r < last; r++)
        for (size_t n = runs[r].begin; n < runs[r].end; n++)
          merged.push_back (&notices_[n]);
      if (last - i > 1)
        std::sort (merged.begin (), merged.end (),
                   [] (const cref_notice *a, const cref_notice *b) { return a->order < b->order; });
      cref_entry e {merged.front ()->name, {}, merged.front ()->order, (uint32_t) refs_.size (), 0};
      for (const cref_notice *n : merged)
        {
          auto first = refs_.begin () + e.first_ref;
          auto ref = std::find_if (first, refs_.end (), [n] (const cref_ref &r) { return r.file == n->file; });
          if (ref == refs_.end ())
            {
              refs_.push_back (cref_ref {n->file, false, false, false});
              ref = refs_.end () - 1;
            }
          if (n->kind == cref_notice::undefined)
            ref->undefined = true;
          else if (n->kind == cref_notice::common)
            ref->common = true;
          else
            ref->defined = true;
        }
      e.ref_count = (uint32_t) (refs_.size () - e.first_ref);
      entries_.push_back (e);
      i = last;
    }
}

void
zelkcref_add (const char *name, oxel *file, asection *section, oxel_vma)
{
  if (zelk_run.program.cref == nullptr)
    zelk_run.program.cref = std::make_unique<cref_table> ();
  cref_notice::kind_type kind = section == &oxel_und_section ? cref_notice::undefined
                                : section != nullptr && (section->flags & IS_COMMON) != 0 ? cref_notice::common
                                                                                          : cref_notice::defined;
  zelk_run.program.cref->add (name, file, kind);
}

bool
zelkcref_needed_notice (oxel *, int action)
{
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

void
zelkcref_print (FILE *stream)
{
  fputs ("\nCross Reference Table\n\n", stream);
  fprintf (stream, "%-*s", FILE_COLUMN, "Symbol");
  fputs ("File\n", stream);
  if (zelk_run.program.cref == nullptr)
    {
      fputs ("No symbols\n", stream);
      return;
    }
  // By name; when demangling, by demangled name from the order the
  // symbols came in.
  std::vector<cref_entry> &entries = zelk_run.program.cref->entries ();
  std::vector<cref_entry *> sorted;
  sorted.reserve (entries.size ());
  for (cref_entry &e : entries)
    sorted.push_back (&e);
  if (zelk_run.command_line.demangling)
    {
      for (cref_entry &e : entries)
        {
          char *text = oxel_demangle_symbol (zelk_run.link_info.output_file, e.name, DEMANGLE_ANSI | DEMANGLE_PARAMS);
          e.demangled = text != nullptr ? zelk_run.program.cref->keep (text) : std::string_view (e.name);
          free (text);
        }
      std::sort (sorted.begin (), sorted.end (), [] (const cref_entry *a, const cref_entry *b) { return a->made < b->made; });
      std::sort (sorted.begin (), sorted.end (),
                 [] (const cref_entry *a, const cref_entry *b) { return a->demangled < b->demangled; });
    }
  // The lines are made in runs of entries on the helper threads and
  // printed in order.
  file_texts texts;
  add_file_texts (texts, *zelk_run.program.cref);
  constexpr size_t entries_per_piece = 4096;
  std::vector<cref_piece> pieces (xparallel_ordered_slot_count (sorted.size (), entries_per_piece));
  xparallel_ordered_pieces (
    sorted.size (), entries_per_piece,
    [&] (size_t slot, size_t begin, size_t end) {
      make_piece (pieces[slot], sorted.data () + begin, end - begin, texts);
      return true;
    },
    [&] (size_t slot, size_t, size_t) { print_piece (stream, pieces[slot], texts); });
}

void
zelkcref_check_nocrossrefs ()
{
  if (zelk_run.program.cref == nullptr)
    return;
  std::unordered_map<oxel *, cref_file_symbols> cache;
  zelk_run.program.cref_symbol_cache = &cache;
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
          if (r.file != nullptr)
            check_file (r.file, e.name, true, defining, group);
        });
      });
    }
  for (auto *f = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); f != nullptr;
       f = f->next)
    {
      oxel *file = f->the_oxel;
      if (file == nullptr)
        continue;
      for (asymbol *sym : symbols_of (file))
        {
          if ((sym->flags & (SYMBOL_GLOBAL | SYMBOL_WARNING | SYMBOL_INDIRECT | SYMBOL_FILE)) != 0
              || (sym->flags & (SYMBOL_LOCAL | SYMBOL_SECTION)) == 0 || sym->section == nullptr
              || sym->section->output_section == nullptr)
            continue;
          const char *name = (sym->flags & SYMBOL_SECTION) != 0 ? nullptr : sym->name;
          for_groups_of (sym->section, [&] (const lang_nocrossref_list *group) {
            check_file (file, name, false, sym->section, group);
          });
        }
    }
  zelk_run.program.cref_symbol_cache = nullptr;
}

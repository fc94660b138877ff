// Loading the inputs: the output is opened first (its format decides the
// link table), then the statement tree is walked and every real input is
// opened, recognised as an archive, an object or a script given as input,
// and its symbols are added to the link; groups are searched again until
// they add no undefined symbol. Long runs of plain objects are opened and
// their symbols read on helper threads ahead of their turn. Afterwards the
// inputs' architectures are checked against the output's and their private
// data merged.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <unordered_set>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "emul.h"
#include "filenames.h"
#include "object-only.h"
#include "parallel.h"
#include "phases.h"
#include "plugin.h"
#include "script.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

struct excluded_library
{
  excluded_library *next;
  const char *name;
};

namespace
{
void
silent_errors (const char *, va_list)
{
}

bool
is_archive (const oxel *file)
{
  return file != nullptr && file->format == OXEL_KIND_ARCHIVE;
}

// Closest format of the asked byte order for FORMAT: same flavour, never a
// plain generic ELF format, the name that agrees longest with FORMAT's.
struct endian_search
{
  const oxel_format_vector *named;
  oxel_byte_order order;
  const oxel_format_vector *best;
  int best_score;
};

std::string
comparable_name (const char *name)
{
  std::string s (name);
  for (char &c : s)
    if (c >= 'A' && c <= 'Z')
      c = (char) (c - 'A' + 'a');
  for (const char *word : { "big", "little" })
    {
      size_t at = s.find (word);
      if (at != std::string::npos)
        s.erase (at, strlen (word));
    }
  return s;
}

int
name_score (const char *a, const char *b)
{
  std::string x = comparable_name (a), y = comparable_name (b);
  if (x == y)
    return (int) x.size () * 10;
  size_t n = 0;
  while (n < x.size () && n < y.size () && x[n] == y[n])
    n++;
  return (int) n;
}

int
closest_endian_format (const oxel_format_vector *candidate, void *data)
{
  auto *search = static_cast<endian_search *> (data);
  if (candidate->data_byte_order != search->order || candidate->flavour != search->named->flavour
      || strcmp (candidate->name, "plugin") == 0)
    return 0;
  for (const char *generic : { "elf32-big", "elf64-big", "elf32-little", "elf64-little" })
    if (strcmp (candidate->name, generic) == 0)
      return 0;
  int score = name_score (candidate->name, search->named->name);
  if (search->best == nullptr || score > search->best_score)
    {
      search->best = candidate;
      search->best_score = score;
    }
  return 0;
}

// The output format for -EB/-EL: the named one when it has the asked byte
// order, else its twin, else the closest listed format of that order; null
// keeps the name (after the warning). A twin is not on the library's list,
// so it is handed over as a vector, never by name.
const oxel_format_vector *
format_for_endianness (const char *target)
{
  if (zelk_run.command_line.endian == ENDIAN_UNSET)
    return nullptr;
  const oxel_format_vector *named = oxel_resolve_target_name (target, nullptr);
  if (named == nullptr)
    return nullptr;
  oxel_byte_order want = zelk_run.command_line.endian == ENDIAN_BIG ? OXEL_ENDIAN_BIG : OXEL_ENDIAN_LITTLE;
  if (named->data_byte_order == want)
    return named;
  if (named->other_endian != nullptr && named->other_endian->data_byte_order == want)
    return named->other_endian;
  endian_search search { named, want, nullptr, 0 };
  oxel_search_targets (closest_endian_format, &search);
  if (search.best != nullptr)
    return search.best;
  zelk_report ("%P: warning: could not find any targets that match endianness requirement\n");
  return nullptr;
}

void
apply_excluded_libraries (oxel *archive)
{
  const char *base = path_base_name (archive->filename);
  for (excluded_library *e = zelk_run.lang.excluded_libraries; e != nullptr; e = e->next)
    {
      size_t len = strlen (e->name);
      if (strcmp (e->name, "ALL") == 0
          || (file_name_compare_n (e->name, base, len) == 0
              && (base[len] == '\0' || (base[len] == '.' && base[len + 1] == 'a' && base[len + 2] == '\0'))))
        {
          archive->exclude_from_export = 1;
          return;
        }
    }
}

// A file named by a section pattern becomes an input when no input
// statement names it.
void
lookup_name (const char *name)
{
  lang_input_statement_type *found = nullptr;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.input_file_chain.head); p != nullptr;
       p = p->next_real_file)
    {
      const char *given = p->local_sym_name != nullptr ? p->local_sym_name : p->filename;
      if (given != nullptr && file_name_compare (given, name) == 0)
        {
          found = p;
          break;
        }
    }
  if (found == nullptr)
    {
      // Spliced after the last input statement of the main list, not at
      // the end of the list being walked.
      lang_statement_list_type added;
      lang_statement_list_clear (&added);
      push_stat_ptr (&added);
      found
        = lang_make_input_statement (name, lang_input_file_is_search_file_enum, zelk_run.lang.default_target, nullptr);
      found->extra_search_path = nullptr;
      pop_stat_ptr ();
      lang_statement_union_type **where = &zelk_run.lang.statement_list.head;
      lang_statement_union_type **after = nullptr;
      for (lang_statement_union_type **p = &zelk_run.lang.statement_list.head; *p != nullptr; p = &(*p)->header.next)
        if ((*p)->header.kind == lang_input_file_enum)
          after = &(*p)->header.next;
      where = after != nullptr ? after : zelk_run.lang.statement_list.tail;
      *added.tail = *where;
      if (*where == nullptr)
        zelk_run.lang.statement_list.tail = added.tail;
      *where = added.head;
    }
  if ((found->flags & INPUT_REAL) != 0 && (found->flags & INPUT_LOADED) == 0)
    load_symbols (found, nullptr);
}

bool
load_whole_archive (lang_input_statement_type *entry)
{
  bool loaded = true;
  oxel *archive = entry->the_oxel;
  for (oxel *member = oxel_open_next_member (archive, nullptr); member != nullptr;
       member = oxel_open_next_member (archive, member))
    {
      if (!oxel_probe_format (member, OXEL_KIND_OBJECT))
        zelk_report ("%F%P: %pB: member %pB in archive is not an object\n", archive, member);
      if (zelk_run.config.emitting_gnu_object_only && !cmdline_object_only_member_listed (member))
        continue;
      oxel *chosen = member;
      if (!zelk_link_hooks.archive_member_wanted (&zelk_run.link_info, member, "--whole-archive", &chosen))
        ZELK_ABORT ();
      if (!oxel_link_enter_symbols (chosen, &zelk_run.link_info))
        {
          zelk_report ("%F%P: %pB: error adding symbols: %E\n", member);
          loaded = false;
        }
    }
  if (oxel_last_error () != OXEL_ERROR_MEMBERS_EXHAUSTED && oxel_last_error () != OXEL_ERROR_NONE)
    zelk_report ("%F%P: %pB: error adding symbols: %E\n", archive);
  return loaded;
}
}

void
lang_open_output_file (lang_statement_union_type *s)
{
  if (s->header.kind == lang_target_name_enum)
    {
      zelk_run.lang.current_target = s->target.target;
      return;
    }
  if (s->header.kind != lang_output_file_enum || zelk_run.link_info.output_file != nullptr)
    return;
  const char *name = s->output_file.name;
  // The check compares the output's final name, although it is written
  // to a temporary first.
  char *out_real = realpath (name, nullptr);
  // Two canonical paths can only be equal for one file: an input that is
  // another file than the output needs no canonical path of its own
  // (which costs a readlink per component of its name).
  struct stat out_stat;
  bool out_known = out_real != nullptr && stat (out_real, &out_stat) == 0;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.input_file_chain.head); p != nullptr;
       p = p->next_real_file)
    {
      if ((p->flags & INPUT_REAL) == 0 || p->filename == nullptr || out_real == nullptr)
        continue;
      struct stat in_stat;
      if (out_known && stat (p->filename, &in_stat) == 0
          && (in_stat.st_dev != out_stat.st_dev || in_stat.st_ino != out_stat.st_ino))
        continue;
      char *in_real = realpath (p->filename, nullptr);
      bool same = in_real != nullptr && file_name_compare (in_real, out_real) == 0;
      free (in_real);
      if (same)
        zelk_report ("%F%P: input file '%s' is the same as output file\n", p->filename);
    }
  free (out_real);
  const char *target = lang_output_target_name ();
  const oxel_format_vector *format = format_for_endianness (target);
  const oxel_format_vector *chosen = format != nullptr ? format : oxel_resolve_target_name (target, nullptr);
  if (chosen != nullptr && !oxel_vector_is_built (chosen))
    zelk_report ("%F%P: the %s target is not built yet\n", chosen->name);
  const char *temporary = zelk_output_write_name ();
  if (temporary == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%F%P: cannot open output file %s: %E\n", name);
    }
  oxel *out = oxel_open_for_writing (temporary, target);
  if (out == nullptr)
    {
      if (oxel_last_error () == OXEL_ERROR_UNKNOWN_TARGET)
        zelk_report ("%F%P: target %s not found\n", target);
      zelk_report ("%F%P: cannot open output file %s: %E\n", name);
    }
  if (format != nullptr)
    out->vector = format;
  oxel_assign_file_name (out, name);
  zelk_run.program.delete_output_file_on_failure = true;
  zelk_run.link_info.output_file = out;
  if (!oxel_assign_format (out, OXEL_KIND_OBJECT))
    zelk_report ("%F%P: %s: can not make object file: %E\n", name);
  if (zelk_run.program.output_arch != nullptr
      && !oxel_set_machine (out, zelk_run.program.output_arch->architecture, zelk_run.program.output_arch->machine))
    zelk_report ("%F%P: %s: can not set architecture: %E\n", name);
  // The link table comes from the output's format; a format whose linker
  // is not part of this build refuses here.
  zelk_run.link_info.link_table = out->vector->new_link_table != nullptr ? out->vector->new_link_table (out) : nullptr;
  if (zelk_run.link_info.link_table == nullptr)
    {
      if (oxel_last_error () == OXEL_ERROR_NONE)
        oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      zelk_report ("%F%P: can not create hash table: %E\n");
    }
  if (zelk_run.link_extra.gpsize_set)
    oxel_store_gp_size (out, zelk_run.link_extra.gpsize);
  zelkemul_choose_output_arch ();

  flagword flags = out->flags;
  if (zelk_run.config.magic_demand_paged && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    flags |= D_PAGED;
  else
    flags &= ~D_PAGED;
  if (zelk_run.config.text_read_only)
    flags |= WP_TEXT;
  else
    flags &= ~WP_TEXT;
  if (zelk_run.config.no_section_header)
    flags |= OXEL_NO_SECTION_HEADER;
  out->flags = flags & (out->vector->file_flags_mask | OXEL_NO_SECTION_HEADER);
}

void
lang_enter_undefined_symbol (const char *name)
{
  oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, name, true, false, true);
  if (h == nullptr)
    zelk_report ("%F%P: oxel_link_hash_lookup failed: %E\n");
  if (h->kind == LINK_SYM_NEW)
    {
      h->kind = LINK_SYM_UNDEFINED;
      h->u.undefined.file = nullptr;
      oxel_link_append_undefined (zelk_run.link_info.link_table, h);
    }
}

void
lang_note_excluded_libraries (const char *list)
{
  const char *p = list;
  while (*p != '\0')
    {
      size_t n = strcspn (p, ",:");
      if (n > 0)
        {
          auto *e = static_cast<excluded_library *> (xmem_alloc_zeroed (1, sizeof (excluded_library)));
          e->name = xstr_dup_n (p, n);
          e->next = zelk_run.lang.excluded_libraries;
          zelk_run.lang.excluded_libraries = e;
        }
      p += n;
      if (*p != '\0')
        p++;
    }
}

void
lang_chain_input_file (lang_input_statement_type *entry)
{
  lang_statement_append (&zelk_run.lang.file_chain, reinterpret_cast<lang_statement_union_type *> (entry),
                         reinterpret_cast<lang_statement_union_type **> (&entry->next));
  oxel *file = entry->the_oxel;
  // A file on the input list has a successor there or is its last one
  // (files start with no successor); searching the list for every file
  // chained would make loading many inputs quadratic.
  if (file->link_next != nullptr || zelk_run.link_info.input_tail == &file->link_next)
    ZELK_ABORT ();
  if (file == zelk_run.link_info.output_file)
    ZELK_ABORT ();
  file->link_next = nullptr;
  *zelk_run.link_info.input_tail = file;
  zelk_run.link_info.input_tail = &file->link_next;
  file->user_data = entry;
  if (zelk_run.link_extra.gpsize_set)
    oxel_store_gp_size (file, zelk_run.link_extra.gpsize);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if ((entry->flags & INPUT_JUST_SYMS) != 0)
        {
          if (file->vector->take_symbols_only != nullptr)
            file->vector->take_symbols_only (s, &zelk_run.link_info);
          continue;
        }
      if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE && (s->flags & (EXCLUDE | GROUP | KEEP)) == EXCLUDE
          && (file->flags & OXEL_PLUGIN) == 0)
        s->output_section = &oxel_abs_section;
      if ((file->flags & DYNAMIC) == 0 && file->vector->keep_first_linked != nullptr)
        file->vector->keep_first_linked (file, s, &zelk_run.link_info);
    }
}

bool
load_symbols (lang_input_statement_type *entry, lang_statement_list_type *place)
{
  if ((entry->flags & INPUT_LOADED) != 0)
    return true;
  zelkfile_open_input (entry);
  if ((entry->flags & INPUT_MISSING) != 0 || entry->the_oxel == nullptr)
    return true;
  if (zelk_run.command_line.trace_files != 0 || zelk_run.command_line.verbose)
    zelk_inform ("%pI\n", entry);

  oxel *file = entry->the_oxel;
  const char **matching = nullptr;
  if (!oxel_probe_format (file, OXEL_KIND_ARCHIVE) && !oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &matching))
    {
      oxel_error_type error = oxel_last_error ();
      if (zelkemul_unknown_file (entry))
        return true;
      if (error == OXEL_ERROR_FORMAT_AMBIGUOUS)
        {
          zelk_report ("%P: %pB: file not recognized: %E; matching formats:", file);
          for (const char **m = matching; m != nullptr && *m != nullptr; m++)
            zelk_report (" %s", *m);
          zelk_report ("%F\n");
        }
      if (error != OXEL_ERROR_FORMAT_UNKNOWN || place == nullptr)
        zelk_report ("%F%P: %pB: file not recognized: %E\n", file);
      // A text file given as an input is a linker script.
      oxel_close_without_writing (file);
      entry->the_oxel = nullptr;
      FILE *script = zelk_open_script_file (entry->filename);
      push_stat_ptr (place);
      zelk_input_flags saved = zelk_run.input_flags;
      zelk_run.input_flags.as_needed = (entry->flags & INPUT_AS_NEEDED) != 0;
      zelk_run.input_flags.add_dt_needed = (entry->flags & INPUT_ADD_DT_NEEDED) != 0;
      zelk_run.input_flags.whole_archive = (entry->flags & INPUT_WHOLE_ARCHIVE) != 0;
      zelk_run.input_flags.dynamic = (entry->flags & INPUT_DYNAMIC) != 0;
      zelk_run.input_flags.sysrooted = (entry->flags & INPUT_SYSROOTED) != 0;
      bool saved_assumed = zelk_run.program.script_file_assumed;
      zelk_run.program.script_file_assumed = true;
      zelk_parse_file (script, entry->filename, PARSE_SCRIPT);
      zelk_run.program.script_file_assumed = saved_assumed;
      zelk_run.input_flags = saved;
      pop_stat_ptr ();
      entry->flags |= INPUT_LOADED;
      return true;
    }
  free (matching);
  if (zelkemul_known_file (entry))
    return true;

  if (file->format == OXEL_KIND_OBJECT)
    {
      if ((entry->flags & INPUT_RELOAD) == 0)
        lang_chain_input_file (entry);
    }
  else if (is_archive (file))
    {
      apply_excluded_libraries (file);
      file->user_data = entry;
      if ((entry->flags & INPUT_WHOLE_ARCHIVE) != 0)
        {
          bool loaded = load_whole_archive (entry);
          if (loaded)
            entry->flags |= INPUT_LOADED;
          return loaded;
        }
    }
  if (!oxel_link_enter_symbols (file, &zelk_run.link_info))
    zelk_report ("%F%P: %pB: error adding symbols: %E\n", file);
  entry->flags |= INPUT_LOADED;
  return true;
}

namespace
{
// One input statement of the tree: its file loaded, the statements a
// script given as input brings spliced in after it.
void
open_input_statement (lang_statement_union_type *s, unsigned mode)
{
  lang_input_statement_type *entry = &s->input;
  if ((entry->flags & INPUT_REAL) == 0)
    {
      if (entry == zelk_run.lang.plugin_insert)
        zelk_run.lang.plugin_insert = nullptr;
      return;
    }
  if (entry->target == nullptr)
    entry->target = zelk_run.lang.open_target;
  if (mode != OPEN_NORMAL && ((mode & OPEN_RESCAN) == 0 || zelk_run.lang.plugin_insert == nullptr)
      && (entry->flags & INPUT_LOADED) != 0 && is_archive (entry->the_oxel)
      && (entry->flags & INPUT_WHOLE_ARCHIVE) == 0)
    {
      entry->flags &= (uint16_t) ~INPUT_LOADED;
      entry->flags |= INPUT_RELOAD;
    }
  lang_statement_list_type added;
  lang_statement_list_clear (&added);
  lang_output_section_statement_type *os_tail = zelk_run.lang.os_list_head;
  while (os_tail != nullptr && os_tail->next != nullptr)
    os_tail = os_tail->next;
  if (!load_symbols (entry, &added))
    zelk_run.config.make_executable = false;
  if (added.head != nullptr)
    {
      lang_output_section_statement_type *now = zelk_run.lang.os_list_head;
      while (now != nullptr && now->next != nullptr)
        now = now->next;
      if (now != os_tail)
        {
          zelk_report ("%P: warning: %s contains output sections; did you forget -T?\n", entry->filename);
          lang_statement_append (zelk_run.lang.stat_ptr, added.head, added.tail);
        }
      else
        {
          *added.tail = s->header.next;
          if (s->header.next == nullptr && zelk_run.lang.stat_ptr->tail == &s->header.next)
            zelk_run.lang.stat_ptr->tail = added.tail;
          s->header.next = added.head;
        }
    }
  if (entry == zelk_run.lang.plugin_insert)
    zelk_run.lang.plugin_insert = nullptr;
}

// Reading plain objects ahead. Most of what loading an object costs does
// not depend on the link table: opening and recognising the file and
// reading its symbols and their names. While the caller enters one object,
// helper threads do that much for the objects that follow it, each file
// used by one thread at a time; the objects still enter the table in turn.
// Work that would report anything is thrown away and done again in its
// turn, so that every message keeps its place.
constexpr size_t read_ahead_min_inputs = 16;
// Objects per piece of the pass: a handful, so that the threads meet seldom.
constexpr size_t read_ahead_piece = 4;
// Handing a piece from a helper to the caller costs a thread's wake-up,
// which on a busy machine takes longer than loading a small object: only
// objects of this size on average (in the first few of a run) are worth it.
constexpr size_t read_ahead_sampled_inputs = 32;
constexpr uint64_t read_ahead_min_average_size = 32 * 1024;
// The most statements one pass looks at: a pass stops where a file is not
// a plain object, and the next one looks again from there.
constexpr size_t read_ahead_max_inputs = 4096;
// Files read ahead for nothing (the pass stopped before their turn) cost
// their reading twice: once they outnumber by this much the files loaded
// from what was read ahead (inputs where plain objects and other files
// alternate), the link reads nothing ahead any more.
constexpr size_t read_ahead_waste_allowed = 64;
size_t read_ahead_loaded;
size_t read_ahead_wasted;

// An input this can open: a file named as it is, loaded plainly.
bool
can_read_ahead (const lang_statement_union_type *s)
{
  if (s->header.kind != lang_input_file_enum)
    return false;
  const lang_input_statement_type *entry = &s->input;
  constexpr unsigned refused = INPUT_MAYBE_ARCHIVE | INPUT_SEARCH_DIRS | INPUT_JUST_SYMS | INPUT_LOADED | INPUT_MISSING
                               | INPUT_RELOAD | INPUT_CLAIMED | INPUT_CLAIM_ARCHIVE | INPUT_LTO_OUTPUT;
  return (entry->flags & INPUT_REAL) != 0 && (entry->flags & refused) == 0 && entry->the_oxel == nullptr
         && entry->filename != nullptr;
}

// The library's lock, which its shared state (the open-file cache above
// all) is taken under once two threads read files; it is taken again by
// functions that hold it already.
std::recursive_mutex library_lock;
// How many times this thread holds it.
thread_local unsigned library_lock_depth;

bool
take_library_lock (void *)
{
  library_lock.lock ();
  library_lock_depth++;
  return true;
}

bool
drop_library_lock (void *)
{
  library_lock_depth--;
  library_lock.unlock ();
  return true;
}

// A link that ends while files are read ahead (a fatal error in the
// caller's turn) closes its output and leaves the process: neither may
// happen under a helper still opening a file. The end stops the reading
// ahead and waits for the files being read; a helper that comes for its
// next file after that gives its piece up.
std::mutex reading_lock;
std::condition_variable file_read;
size_t files_being_read;
bool reading_stopped;
thread_local bool reading_here;

// Whether a file may be read ahead now; it counts as being read until
// done_reading_ahead.
bool
start_reading_ahead ()
{
  std::lock_guard<std::mutex> hold (reading_lock);
  if (reading_stopped)
    return false;
  files_being_read++;
  reading_here = true;
  return true;
}

void
done_reading_ahead ()
{
  std::lock_guard<std::mutex> hold (reading_lock);
  files_being_read--;
  reading_here = false;
  file_read.notify_all ();
}

// Whether the first files of RUN are big enough for reading ahead to pay.
bool
big_enough_to_read_ahead (const std::vector<lang_statement_union_type *> &run)
{
  size_t sampled = std::min (run.size (), read_ahead_sampled_inputs);
  uint64_t total = 0;
  for (size_t i = 0; i < sampled; i++)
    {
      struct stat st;
      if (stat (run[i]->input.filename, &st) == 0 && st.st_size > 0)
        total += (uint64_t) st.st_size;
    }
  return total >= read_ahead_min_average_size * sampled;
}

// Whether this link's inputs may be read ahead at all.
bool
reading_ahead_allowed ()
{
  return xparallel_thread_count () > 1 && !zelk_run.command_line.verbose
         && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE && !zelk_run.config.emitting_gnu_object_only
         && !zelkplugin_claiming () && zelk_run.link_info.output_file != nullptr;
}

// The library made to lock its shared state, the first time files are
// read on two threads.
bool
library_locking ()
{
  static const bool locking = oxel_install_lock_callbacks (take_library_lock, drop_library_lock, nullptr);
  return locking;
}

// The descriptors a read-ahead pass may hold open at once: its files, as
// many as the open-file cache keeps open (it keeps at most a thousand or
// so), and a few more for everything else.
constexpr size_t read_ahead_descriptors_kept = 1024;
constexpr size_t read_ahead_descriptors_spare = 64;
}  // namespace

// Grows the process's descriptor table at once to what a pass over COUNT
// files may use. The kernel doubles the table as descriptors are taken, and
// once the process has threads each doubling waits for every processor to
// pass a quiescent state while every thread opening a file waits with it:
// several milliseconds for each of the five or six doublings, right when
// the helpers open the first files ahead and the caller wants them. Done
// before the pass starts its helpers, the table is grown while the process
// may still be alone, and in one step. Taking the highest descriptor
// needed and closing it leaves the table that large and every descriptor
// number as it was.
void
lang_reserve_descriptors (size_t count)
{
  static size_t reserved;
  size_t wanted = std::min (count, read_ahead_descriptors_kept) + read_ahead_descriptors_spare;
  struct rlimit rl;
  if (getrlimit (RLIMIT_NOFILE, &rl) != 0)
    return;
  if (rl.rlim_cur != RLIM_INFINITY && wanted >= rl.rlim_cur)
    wanted = rl.rlim_cur > 1 ? rl.rlim_cur - 1 : 0;
  if (wanted <= reserved || wanted > size_t (INT32_MAX))
    return;
  for (int fd = 0; fd <= 2; fd++)
    {
      int high = fcntl (fd, F_DUPFD_CLOEXEC, (int) wanted);
      if (high >= 0)
        {
          close (high);
          reserved = wanted;
          return;
        }
      if (errno != EBADF)
        return;
    }
}

namespace
{
// The last statement of a run found not worth reading ahead: the
// statements up to it are not looked at again.
const lang_statement_union_type *passed_over_until;

// The symbols read ahead for the pieces of one slot of the pass: a
// mapping of its own, reused piece after piece and unmapped with the pass.
// Memory from the heap would be taken on each helper thread's own part of
// it and stay with that part when freed, out of the caller's reach for the
// rest of the link.
class slot_space
{
public:
  static constexpr size_t capacity = size_t (2) << 20;
  slot_space () = default;
  slot_space (const slot_space &) = delete;
  slot_space &operator= (const slot_space &) = delete;
  ~slot_space ()
  {
    if (base_ != nullptr)
      xmem_unmap_in_background (base_, capacity);
  }

  void reset () { used_ = 0; }

  static void *
  take (void *data, size_t size)
  {
    auto *space = static_cast<slot_space *> (data);
    if (space->base_ == nullptr && !space->failed_)
      {
        void *block = mmap (nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (block == MAP_FAILED)
          space->failed_ = true;
        else
          space->base_ = static_cast<char *> (block);
      }
    size = (size + 15) & ~size_t (15);
    if (space->base_ == nullptr || size > capacity - space->used_)
      return nullptr;
    void *at = space->base_ + space->used_;
    space->used_ += size;
    return at;
  }

private:
  char *base_ = nullptr;
  size_t used_ = 0;
  bool failed_ = false;
};

struct read_ahead
{
  oxel *file = nullptr;
  oxel_detached_work work {};
  oxel_error_type error = OXEL_ERROR_NONE;   // what the opening left set
};

// What opening ENTRY and loading it as a regular object do before its
// symbols meet the table, done apart (as zelkfile_attempt_open and
// load_symbols would, in their order); null when anything is not as plain.
oxel *
open_ahead (const lang_input_statement_type *entry, const char *target, const oxel_format_vector *out_vector,
            read_ahead &r, slot_space &space)
{
  if (path_is_special_file (entry->filename))
    return nullptr;
  oxel_detached_work &work = r.work;
  oxel_detached_work_begin (&work);
  oxel *file = oxel_open_for_reading (entry->filename, target);
  bool ready = file != nullptr;
  if (ready)
    {
      if (file->vector->other_endian == out_vector)
        {
          file->vector = out_vector;
          file->default_target_used = 0;
        }
      file->flags |= OXEL_DECOMPRESS;
      file->linker_input = 1;
      ready = !oxel_probe_format (file, OXEL_KIND_ARCHIVE);
      if (ready && (entry->flags & INPUT_DYNAMIC) == 0)
        ready = oxel_probe_format (file, OXEL_KIND_OBJECT);
      else if (ready)
        {
          const char **matching = nullptr;
          ready = oxel_probe_format_candidates (file, OXEL_KIND_OBJECT, &matching);
          free (matching);
        }
      ready = ready && (file->flags & DYNAMIC) == 0 && oxel_elf_link_prepare_symbols (file, slot_space::take, &space);
      // An error with a text of its own is not handed over.
      r.error = oxel_last_error ();
      ready = ready && r.error < OXEL_ERROR_INPUT_FILE;
    }
  if (file != nullptr && (!ready || work.messages_dropped != 0))
    {
      oxel_elf_link_drop_prepared_symbols (file);
      oxel_close_without_writing (file);
      file = nullptr;
    }
  oxel_detached_work_end (&work);
  return file;
}

// The input statements from FIRST on, each loaded in turn while those after
// it are read ahead; null when too few inputs follow to be worth it, else
// the last statement loaded (the rest of the tree is walked from it as
// usual: where something was not plain, a statement spliced in or a file
// refused, its turn comes there).
lang_statement_union_type *
open_inputs_reading_ahead (lang_statement_union_type *first)
{
  if (passed_over_until != nullptr)
    {
      if (first == passed_over_until)
        passed_over_until = nullptr;
      return nullptr;
    }
  if (read_ahead_wasted > read_ahead_loaded + read_ahead_waste_allowed || !reading_ahead_allowed ())
    return nullptr;
  std::vector<lang_statement_union_type *> run;
  for (lang_statement_union_type *s = first; s != nullptr && can_read_ahead (s) && run.size () < read_ahead_max_inputs;
       s = s->header.next)
    run.push_back (s);
  if (run.size () < read_ahead_min_inputs || !big_enough_to_read_ahead (run))
    {
      if (run.size () > 1)
        passed_over_until = run.back ();
      return nullptr;
    }
  if (!library_locking ())
    return nullptr;
  lang_reserve_descriptors (run.size ());

  const char *target = zelk_run.lang.open_target;
  // Taken here: the helpers never look at the output, which the end of a
  // link closes.
  const oxel_format_vector *out_vector = zelk_run.link_info.output_file->vector;
  std::vector<read_ahead> ahead (run.size ());
  std::vector<slot_space> spaces (xparallel_ordered_slot_count (run.size (), read_ahead_piece));
  lang_statement_union_type *last = nullptr;
  bool broken = false;
  xparallel_ordered_pieces (
    run.size (), read_ahead_piece,
    [&] (size_t slot, size_t begin, size_t end) {
      // The slot's last piece was delivered, or its files given up.
      spaces[slot].reset ();
      for (size_t i = begin; i < end; i++)
        {
          const lang_input_statement_type *entry = &run[i]->input;
          if (!start_reading_ahead ())
            return false;
          ahead[i].file = open_ahead (entry, entry->target != nullptr ? entry->target : target, out_vector, ahead[i],
                                      spaces[slot]);
          done_reading_ahead ();
          if (ahead[i].file == nullptr)
            return false;
        }
      return true;
    },
    [&] (size_t, size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++)
        {
          // Each statement still follows the one before it, nothing loaded
          // in between; otherwise the tree walk takes over.
          broken = broken || (last != nullptr && last->header.next != run[i])
                   || (zelk_run.lang.open_target != target) || !can_read_ahead (run[i]);
          if (broken)
            return;
          lang_input_statement_type *entry = &run[i]->input;
          oxel *file = ahead[i].file;
          ahead[i].file = nullptr;
          oxel_adopt_detached_sections (file, &ahead[i].work);
          entry->the_oxel = file;
          if (ahead[i].error != OXEL_ERROR_NONE)
            oxel_set_error (ahead[i].error);
          zelk_note_dependency_file (entry->filename);
          open_input_statement (run[i], OPEN_NORMAL);
          if (entry->the_oxel == file)
            oxel_elf_link_drop_prepared_symbols (file);
          last = run[i];
          read_ahead_loaded++;
        }
    });
  // Files read for statements whose turn did not come are opened again then.
  for (read_ahead &r : ahead)
    if (r.file != nullptr)
      {
        oxel_elf_link_drop_prepared_symbols (r.file);
        oxel_close_without_writing (r.file);
        read_ahead_wasted++;
      }
  return last;
}
}

void
lang_stop_reading_ahead ()
{
  std::unique_lock<std::mutex> hold (reading_lock);
  reading_stopped = true;
  // Not waited for: a file this thread is reading itself, and, while this
  // thread holds the library's lock, the helpers that may be waiting for it.
  if (library_lock_depth != 0)
    return;
  size_t own = reading_here ? 1 : 0;
  file_read.wait (hold, [own] { return files_being_read == own; });
}

void
lang_open_inputs (lang_statement_union_type *s, lang_output_section_statement_type *os, unsigned mode)
{
  if (os == nullptr && s == zelk_run.lang.statement_list.head)
    zelk_run.lang.open_target = zelk_run.lang.default_target;
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_symbol_assign_enum:
        if (s->assignment.exp->type.node_class != etree_assert)
          exp_fold_tree_no_dot (s->assignment.exp, os);
        break;
      case lang_library_group_enum:
        {
          oxel_link_hash_entry *tail;
          lang_input_statement_type *insert;
          bool again;
          do
            {
              tail = zelk_run.link_info.link_table->undefined_tail;
              insert = zelk_run.lang.plugin_insert;
              lang_open_inputs (s->group.children.head, os, mode | OPEN_FORCE);
              // Past the point where plugins' files went in, the group's
              // archives are searched once more for what those files need.
              again = tail != zelk_run.link_info.link_table->undefined_tail
                      || (insert != zelk_run.lang.plugin_insert
                          && zelk_run.link_info.link_table->undefined_head != nullptr);
            }
          while (again);
        }
        break;
      case lang_input_file_enum:
        // Plain objects that follow are read ahead while this one enters.
        if (lang_statement_union_type *last = mode == OPEN_NORMAL ? open_inputs_reading_ahead (s) : nullptr)
          s = last;
        else
          open_input_statement (s, mode);
        break;
      case lang_output_section_enum:
        lang_open_inputs (s->output_section.children.head, &s->output_section, mode);
        break;
      case lang_target_name_enum:
        zelk_run.lang.open_target = s->target.target;
        break;
      case lang_section_pattern_enum:
        if ((mode & OPEN_RESCAN) == 0 && s->pattern.filename != nullptr
            && strpbrk (s->pattern.filename, "?*[") == nullptr && strchr (s->pattern.filename, ':') == nullptr)
          lookup_name (s->pattern.filename);
        lang_open_inputs (s->pattern.children.head, os, mode);
        break;
      default:
        break;
      }
  if (os == nullptr && mode == OPEN_NORMAL && zelk_run.program.missing_file)
    zelk_report ("%F");
}

namespace
{
lang_input_statement_type *
as_input (lang_statement_union_type *s)
{
  return reinterpret_cast<lang_input_statement_type *> (s);
}

// A loaded file that is an ordinary object: not a shared library and not
// replaced by a plugin.
bool
is_plain_object (const lang_input_statement_type *entry)
{
  const oxel *file = entry->the_oxel;
  return file != nullptr && (entry->flags & INPUT_CLAIMED) == 0 && file->format == OXEL_KIND_OBJECT
         && (file->flags & DYNAMIC) == 0;
}

// The statement of the tree that stands for a loaded file: an archive
// member has none of its own, its archive's takes its place.
lang_input_statement_type *
tree_statement (lang_input_statement_type *entry)
{
  oxel *archive = entry->the_oxel != nullptr ? entry->the_oxel->containing_archive : nullptr;
  if (archive != nullptr && archive->user_data != nullptr)
    return static_cast<lang_input_statement_type *> (archive->user_data);
  return entry;
}

// The field that links STATEMENT to its successor, in LIST or the lists
// of the groups within it; null when it is not there.
lang_statement_union_type **
next_field_in (lang_statement_union_type **list, const lang_input_statement_type *statement)
{
  for (lang_statement_union_type **p = list; *p != nullptr; p = &(*p)->header.next)
    {
      if (as_input (*p) == statement)
        return &(*p)->header.next;
      if ((*p)->header.kind == lang_library_group_enum)
        if (lang_statement_union_type **in = next_field_in (&(*p)->group.children.head, statement))
          return in;
    }
  return nullptr;
}

// Cuts the run that starts at *FROM off LIST; returns its first element
// and, in TAIL, the field that ends it.
lang_statement_union_type *
cut_run (lang_statement_list_type *list, lang_statement_union_type **from, lang_statement_union_type ***tail)
{
  lang_statement_union_type *run = *from;
  *tail = list->tail;
  *from = nullptr;
  list->tail = from;
  return run;
}

void
splice_run (lang_statement_list_type *list, lang_statement_union_type **after, lang_statement_union_type *run,
            lang_statement_union_type **run_tail)
{
  *run_tail = *after;
  if (list->tail == after)
    list->tail = run_tail;
  *after = run;
}

// Files newly loaded by the rescan (from FROM on the loaded list) move to
// the place of their archive: behind the member the archive gave first,
// else behind the last plain object loaded before the archive, else behind
// the first plain object.
void
place_rescanned_files (lang_statement_union_type **from)
{
  // An archive first loaded by the rescan stays where it is.
  std::unordered_set<const lang_input_statement_type *> fresh;
  for (lang_statement_union_type *p = *from; p != nullptr;
       p = reinterpret_cast<lang_statement_union_type *> (as_input (p)->next))
    fresh.insert (as_input (p));
  auto is_fresh = [&fresh] (const lang_input_statement_type *e) { return fresh.count (e) != 0; };
  while (*from != nullptr)
    {
      lang_input_statement_type *entry = as_input (*from);
      oxel *archive = entry->the_oxel->containing_archive;
      if (archive == nullptr || archive->user_data == nullptr)
        {
          from = reinterpret_cast<lang_statement_union_type **> (&entry->next);
          continue;
        }
      // The run of members of this archive.
      lang_statement_union_type **run_end = reinterpret_cast<lang_statement_union_type **> (&entry->next);
      while (*run_end != nullptr && as_input (*run_end)->the_oxel->containing_archive == archive)
        run_end = reinterpret_cast<lang_statement_union_type **> (&as_input (*run_end)->next);
      auto *owner = static_cast<lang_input_statement_type *> (archive->user_data);
      lang_input_statement_type *anchor = owner->next;
      if (anchor != nullptr && is_fresh (anchor))
        {
          from = run_end;
          continue;
        }
      if (anchor == nullptr)
        for (lang_input_statement_type *p = as_input (zelk_run.lang.input_file_chain.head); p != nullptr && p != owner;
             p = p->next_real_file)
          if ((p->flags & INPUT_LOADED) != 0 && is_plain_object (p))
            anchor = p;
      if (anchor == nullptr)
        for (lang_statement_union_type *p = zelk_run.lang.file_chain.head; p != nullptr && anchor == nullptr;
             p = reinterpret_cast<lang_statement_union_type *> (as_input (p)->next))
          if (is_plain_object (as_input (p)))
            anchor = as_input (p);
      if (anchor == nullptr)
        {
          from = run_end;
          continue;
        }
      lang_statement_union_type **after = reinterpret_cast<lang_statement_union_type **> (&anchor->next);
      lang_statement_union_type *rest = *run_end;
      lang_statement_union_type *run = *from;
      // Take the run out, then put it behind the anchor.
      *from = rest;
      if (zelk_run.lang.file_chain.tail == run_end)
        zelk_run.lang.file_chain.tail = from;
      *run_end = nullptr;
      splice_run (&zelk_run.lang.file_chain, after, run, run_end);
      if (after == from)
        from = run_end;
    }
}
}

void
lang_open_plugin_inputs ()
{
  lang_statement_union_type **main_tail = zelk_run.lang.statement_list.tail;
  lang_statement_union_type **loaded_tail = zelk_run.lang.file_chain.tail;
  lang_statement_union_type **inputs_tail = zelk_run.lang.input_file_chain.tail;
  push_stat_ptr (&zelk_run.lang.statement_list);
  int status = zelkplugin_all_symbols_read ();
  pop_stat_ptr ();
  if (status != 0)
    zelk_report ("%F%P: %s: plugin reported error after all symbols read\n", zelkplugin_error_name ());
  if (*main_tail == nullptr)
    return;
  lang_output_section_statement_type *last_os = zelk_run.lang.os_list_head;
  while (last_os != nullptr && last_os->next != nullptr)
    last_os = last_os->next;
  lang_open_inputs (*main_tail, last_os, OPEN_NORMAL);

  lang_statement_union_type **added_tail, **loaded_added_tail, **inputs_added_tail;
  lang_statement_union_type *added = cut_run (&zelk_run.lang.statement_list, main_tail, &added_tail);
  lang_statement_union_type *loaded_added = cut_run (&zelk_run.lang.file_chain, loaded_tail, &loaded_added_tail);
  lang_statement_union_type *inputs_added = cut_run (&zelk_run.lang.input_file_chain, inputs_tail, &inputs_added_tail);

  // The plugins' files take the place of the first claimed file; a file
  // claimed out of an archive, or no claim at all, puts them behind the
  // last plain object before it.
  lang_input_statement_type *claimed = nullptr, *point = nullptr;
  for (lang_statement_union_type *p = zelk_run.lang.file_chain.head; p != nullptr && claimed == nullptr;
       p = reinterpret_cast<lang_statement_union_type *> (as_input (p)->next))
    if ((as_input (p)->flags & INPUT_CLAIMED) != 0)
      claimed = as_input (p);
    else if (is_plain_object (as_input (p)))
      point = as_input (p);
  bool before_next_input = false;
  if (claimed != nullptr && (claimed->flags & INPUT_CLAIM_ARCHIVE) == 0)
    point = claimed;
  else if (claimed != nullptr)
    before_next_input = true;

  // The main list: after the point's statement (or before the input
  // statement that follows it), else after the marker.
  lang_input_statement_type *in_tree = point != nullptr ? tree_statement (point) : zelk_run.lang.startup_statement;
  lang_statement_union_type **after = next_field_in (&zelk_run.lang.statement_list.head, in_tree);
  if (after == nullptr)
    after = zelk_run.lang.statement_list.tail;
  if (before_next_input)
    while (*after != nullptr && (*after)->header.kind != lang_input_file_enum)
      after = &(*after)->header.next;
  splice_run (&zelk_run.lang.statement_list, after, added, added_tail);
  if (inputs_added != nullptr)
    splice_run (&zelk_run.lang.input_file_chain,
                reinterpret_cast<lang_statement_union_type **> (&in_tree->next_real_file),
                inputs_added, inputs_added_tail);
  if (loaded_added != nullptr)
    splice_run (&zelk_run.lang.file_chain,
                point != nullptr ? reinterpret_cast<lang_statement_union_type **> (&point->next)
                                 : &zelk_run.lang.file_chain.head,
                loaded_added, loaded_added_tail);

  // Archives past the point are searched again for what the new files
  // need.
  lang_statement_union_type **before_rescan = zelk_run.lang.file_chain.tail;
  zelk_run.lang.plugin_insert = in_tree;
  zelk_run.lang.statement_iteration++;
  lang_open_inputs (zelk_run.lang.statement_list.head, nullptr, OPEN_RESCAN);
  zelk_run.lang.plugin_insert = nullptr;
  place_rescanned_files (before_rescan);
}

void
lang_check_input_compatibility ()
{
  oxel *out = zelk_run.link_info.output_file;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr || (p->flags & INPUT_CLAIMED) != 0)
        continue;
      const oxel_cpu_info *compatible = oxel_arch_pick_compatible (file, out,
                                                                   zelk_run.command_line.accept_unknown_input_arch);
      bool relocs = false;
      for (asection *s = file->sections; s != nullptr && !relocs; s = s->next)
        relocs = (s->flags & RELOC) != 0;
      if ((p->flags & INPUT_JUST_SYMS) == 0
          && (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE
              || zelk_run.link_extra.emitrelocations) && relocs
          && (compatible == nullptr || file->vector->flavour != out->vector->flavour))
        zelk_report ("%F%P: relocatable linking with relocations from format %s (%pB) to format %s (%pB) is not "
                     "supported\n",
                     file->vector->name, file, out->vector->name, out);
      if (compatible == nullptr)
        {
          if (zelk_run.command_line.warn_mismatch)
            zelk_report ("%X%P: %s architecture of input file `%pB' is incompatible with %s output\n",
                         oxel_arch_display_name (file), file, oxel_arch_display_name (out));
          continue;
        }
      if ((p->flags & INPUT_JUST_SYMS) != 0 || ((file->flags & DYNAMIC) == 0 && file->sections == nullptr))
        continue;
      if (out->vector->merge_file_private == nullptr)
        continue;
      if (!zelk_run.command_line.warn_mismatch)
        {
          oxel_error_handler previous = oxel_replace_error_handler (silent_errors);
          out->vector->merge_file_private (file, &zelk_run.link_info);
          oxel_replace_error_handler (previous);
        }
      else if (!out->vector->merge_file_private (file, &zelk_run.link_info))
        zelk_report ("%X%P: failed to merge target specific data of file %pB\n", file);
    }
}

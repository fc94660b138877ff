// Format recognition: every candidate vector tries the file; the state the
// first match built is kept, the candidates are ranked, ambiguity is
// resolved or reported, and only the winner's held-back messages are shown.
#include "oxel-internal.h"

#include <cstdlib>
#include <cstring>
#include <utility>

const oxel_format_vector *const *_oxel_probe_vectors = oxel_vector_list;

namespace
{
constexpr int list_entries = OXEL_VECTOR_COUNT + 1;

// What probing changes in a file record, kept so that it can be put back.
// Only a valid state is read: the rest is filled when it is saved.
struct saved_state
{
  bool valid = false;
  void *format_data;
  const oxel_cpu_info *machine_desc;
  flagword flags;
  const oxel_io_ops *io_ops;
  void *stream;
  asection *sections;
  asection *last_section;
  uint32_t section_count;
  unsigned int section_id;
  uint32_t symbol_count;
  oxel_vma start_address;
  bool damaged_input;
  bool has_index;
  oxel_hash_table section_table;
  // The file's own table was empty and stayed with the file: putting the
  // state back only empties it again.
  bool table_kept;
  const void *build_id;
  void *marker;
  oxel_cleanup cleanup;
};

// Moves the file's state into STATE and gives the file a fresh, empty
// section table. An empty table (a file probed for the first time) stays
// with the file: a new one for each probe would be made and thrown away
// again for every member of an archive.
bool
preserve_save (oxel *file, saved_state &state, oxel_cleanup cleanup)
{
  void *marker = oxel_arena_alloc (file, 1);
  if (marker == nullptr)
    return false;
  bool keep_table = file->section_table.count == 0 && file->sections == nullptr;
  oxel_hash_table fresh {};
  if (!keep_table
      && !oxel_hash_table_init_sized (&fresh, file->section_table.newfunc, file->section_table.entsize,
                                      file->section_table.size))
    {
      oxel_arena_release (file, marker);
      return false;
    }
  state.valid = true;
  state.format_data = file->format_data;
  state.machine_desc = file->machine_desc;
  state.flags = file->flags;
  state.io_ops = file->io_ops;
  state.stream = file->stream;
  state.sections = file->sections;
  state.last_section = file->last_section;
  state.section_count = file->section_count;
  state.section_id = _oxel_section_id;
  state.symbol_count = file->symbol_count;
  state.start_address = file->start_address;
  state.damaged_input = file->damaged_input;
  state.has_index = file->has_index;
  state.table_kept = keep_table;
  state.section_table = keep_table ? oxel_hash_table {} : file->section_table;
  state.build_id = file->build_id;
  state.marker = marker;
  state.cleanup = cleanup;
  if (!keep_table)
    file->section_table = fresh;
  file->sections = file->last_section = nullptr;
  file->section_count = 0;
  return true;
}

// Puts STATE back into the file and frees what was built since.
void
preserve_restore (oxel *file, saved_state &state)
{
  file->format_data = state.format_data;
  file->machine_desc = state.machine_desc;
  file->flags = state.flags;
  file->io_ops = state.io_ops;
  file->stream = state.stream;
  file->sections = state.sections;
  file->last_section = state.last_section;
  file->section_count = state.section_count;
  _oxel_section_id = state.section_id;
  file->symbol_count = state.symbol_count;
  file->start_address = state.start_address;
  file->damaged_input = state.damaged_input;
  file->has_index = state.has_index;
  if (state.table_kept)
    {
      oxel_section_list_reset (file);
      file->sections = state.sections;
      file->last_section = state.last_section;
      file->section_count = state.section_count;
    }
  else
    {
      oxel_hash_table_destroy (&file->section_table);
      file->section_table = state.section_table;
    }
  file->build_id = state.build_id;
  oxel_arena_release (file, state.marker);
  state.valid = false;
}

// Discards STATE, letting its cleanup undo what it built.
void
preserve_finish (oxel *file, saved_state &state)
{
  if (!state.valid)
    return;
  if (state.cleanup != nullptr)
    {
      void *current = file->format_data;
      file->format_data = state.format_data;
      state.cleanup (file);
      file->format_data = current;
    }
  oxel_hash_table_destroy (&state.section_table);
  state.valid = false;
}

// Undoes what the last candidate did to the file.
void
probe_reset (oxel *file, const saved_state &before, oxel_cleanup &cleanup)
{
  _oxel_section_id = before.section_id;
  if (cleanup != nullptr)
    cleanup (file);
  cleanup = nullptr;
  file->format_data = nullptr;
  file->machine_desc = &oxel_unknown_machine;
  if (file->io_ops != before.io_ops)
    {
      if (file->io_ops == &oxel_cache_io_ops)
        oxel_cache_release_file (file);
      file->io_ops = before.io_ops;
      file->stream = before.stream;
      if ((file->flags & OXEL_CLOSED_BY_CACHE) != 0 && (file->flags & OXEL_IN_MEMORY) == 0
          && file->io_ops == &oxel_cache_io_ops && _oxel_take_cache_lock ())
        {
          oxel_cache_lookup_worker (file, 0);
          _oxel_drop_cache_lock ();
        }
    }
  file->symbol_count = 0;
  file->start_address = 0;
  file->damaged_input = 0;
  file->build_id = nullptr;
  file->has_index = 0;
  file->flags = before.flags;
  oxel_section_list_reset (file);
}

oxel_message_list *
record_for (oxel_message_list *list, const oxel_format_vector *vector)
{
  for (oxel_message_list *r = list; r != nullptr; r = r->next)
    if (r->vector == vector)
      return r;
  return nullptr;
}

void
forget_messages_of (oxel_message_list *list, const oxel_format_vector *vector)
{
  oxel_message_list *r = record_for (list, vector);
  if (r == nullptr)
    return;
  for (oxel_held_message *m = r->first; m != nullptr;)
    {
      oxel_held_message *next = m->next;
      free (m);
      m = next;
    }
  r->first = nullptr;
}

void
report_held (const oxel_message_list *record)
{
  for (const oxel_held_message *m = record->first; m != nullptr; m = m->next)
    _oxel_report_error ("%s", m->text);
}

bool
same_messages (const oxel_message_list *a, const oxel_message_list *b)
{
  const oxel_held_message *x = a->first, *y = b->first;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
    if (strcmp (x->text, y->text) != 0)
      return false;
  return x == nullptr && y == nullptr;
}

// After a failure: the messages are shown only when every candidate that
// said something said the same.
void
report_common_messages (const oxel_message_list *list)
{
  const oxel_message_list *first = nullptr;
  for (const oxel_message_list *r = list; r != nullptr; r = r->next)
    {
      if (r->first == nullptr)
        continue;
      if (first == nullptr)
        first = r;
      else if (!same_messages (first, r))
        return;
    }
  if (first != nullptr)
    report_held (first);
}

bool
is_binary (const oxel_format_vector *vector)
{
  return vector == &oxel_binary_vec;
}

// The vectors of the probe list that can hold files of one kind, in list
// order: made once for each list and kind rather than sifted again for
// every file probed (every member of an archive is probed at least twice).
// A vector without files of the kind answers "wrong format" without
// looking, and the raw binary vector takes any file, so it is never probed.
struct kind_candidates
{
  // The probe list they were taken from, entry by entry (a list may be
  // replaced by another at the same place).
  const oxel_format_vector *source[OXEL_VECTOR_COUNT + 1];
  bool made;
  int count;
  const oxel_format_vector *vectors[OXEL_VECTOR_COUNT];
};

// Per thread: files may be probed on several threads at once, and the
// lists are small and quickly made.
thread_local kind_candidates candidates_by_kind[OXEL_KIND_COUNT];

bool
made_from_probe_list (const kind_candidates &list)
{
  if (!list.made)
    return false;
  for (int i = 0; i < OXEL_VECTOR_COUNT; i++)
    {
      if (list.source[i] != _oxel_probe_vectors[i])
        return false;
      if (list.source[i] == nullptr)
        return true;
    }
  return true;
}

// The candidates for KIND; the lock is held.
const kind_candidates &
candidates_for (oxel_format_kind kind)
{
  kind_candidates &list = candidates_by_kind[kind];
  if (!made_from_probe_list (list))
    {
      list.count = 0;
      int i = 0;
      for (; _oxel_probe_vectors[i] != nullptr && i < OXEL_VECTOR_COUNT; i++)
        {
          const oxel_format_vector *vector = _oxel_probe_vectors[i];
          list.source[i] = vector;
          if (!is_binary (vector) && vector->recognise[kind] != _oxel_stub_wrong_format)
            list.vectors[list.count++] = vector;
        }
      list.source[i] = nullptr;
      list.made = true;
    }
  return list;
}
// One probe of a file for one kind of contents, from taking the lock to
// giving it back: the state saved before any candidate ran and at the first
// match, the matches found, their ranks, and the messages held back until
// the winner is known.
struct format_probe
{
  enum class outcome
  {
    go_on,
    won,
    failed
  };

  oxel *file;
  oxel_format_kind kind;
  // The candidates' names are only wanted when they are ambiguous.
  bool want_names;
  bool was_pinned;
  const oxel_format_vector *start_vector;
  oxel_message_list *messages;
  oxel_message_list *previous_holding;

  saved_state before;
  saved_state match;
  oxel_cleanup cleanup = nullptr;
  const oxel_format_vector *winner = nullptr;
  const oxel_format_vector *first_match = nullptr;
  // Matches from the start, weak archive matches from list_entries on;
  // only the entries written are read.
  const oxel_format_vector *candidates[2 * list_entries];
  int match_count = 0;

  int best_rank = 256;
  int best_count = 0;
  int weak_index = list_entries;
  const oxel_format_vector *best_vector = nullptr;
  const oxel_format_vector *weak_vector = nullptr;
  const oxel_format_vector *default_vector = nullptr;
  const kind_candidates *list = nullptr;
  // Where each stored match stands in the list: matches tried late are
  // put back in list order.
  int positions[list_entries];
  // A candidate ranked below a full match already found cannot win, nor
  // decide between winners: it is tried only when the result turns out
  // to be ambiguous, where it is one of the names reported (and makes the
  // list of matches longer than the best-ranked ones). Every member of an
  // archive is otherwise recognised once more by a generic vector only
  // to be thrown away.
  int deferred[list_entries];
  int deferred_count = 0;

  format_probe (oxel *file_, oxel_format_kind kind_, bool want_names_, bool was_pinned_,
                const oxel_format_vector *start_vector_, oxel_message_list *messages_,
                oxel_message_list *previous_holding_)
    : file (file_), kind (kind_), want_names (want_names_), was_pinned (was_pinned_),
      start_vector (start_vector_), messages (messages_), previous_holding (previous_holding_)
  {
  }

  bool run (const char ***candidates_out);
  outcome try_named_vector ();
  outcome try_candidate (int i);
  bool record_match (int i, const oxel_format_vector *vector);
  outcome walk_candidates ();
  void choose_winner ();
  outcome report_ambiguity (const char ***candidates_out);
  bool recognise_winner_again ();
  bool succeed ();
  bool fail ();
};

// A vector named by the caller is tried first and alone.
format_probe::outcome
format_probe::try_named_vector ()
{
  if (file->default_target_used)
    return outcome::go_on;
  if (oxel_file_seek (file, 0, SEEK_SET) != 0)
    return outcome::failed;
  cleanup = start_vector->recognise[kind](file);
  if (cleanup != nullptr)
    {
      winner = start_vector;
      return outcome::won;
    }
  if (kind == OXEL_KIND_ARCHIVE && is_binary (start_vector))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_UNKNOWN);
      return outcome::failed;
    }
  return outcome::go_on;
}

// Counts a match of list entry I: an archive without a usable index is
// only a weak match; any other match of the default vector wins outright
// (true).
bool
format_probe::record_match (int i, const oxel_format_vector *vector)
{
  if (kind == OXEL_KIND_ARCHIVE && (!file->has_index || oxel_last_error () == OXEL_ERROR_MEMBER_FORMAT_MISMATCH))
    {
      if (weak_index < 2 * list_entries)
        candidates[weak_index++] = vector;
      if (weak_vector != default_vector)
        weak_vector = vector;
      return false;
    }
  if (vector == default_vector)
    {
      winner = vector;
      return true;
    }
  positions[match_count] = i;
  candidates[match_count++] = vector;
  if (vector->probe_rank < best_rank)
    best_count = 0;
  if (vector->probe_rank <= best_rank)
    {
      best_count++;
      best_vector = vector;
      best_rank = vector->probe_rank;
    }
  return false;
}

format_probe::outcome
format_probe::try_candidate (int i)
{
  const oxel_format_vector *vector = list->vectors[i];
  probe_reset (file, before, cleanup);
  // When a match is kept, its allocations lie below the high-water
  // mark and must survive the next candidate.
  saved_state &high_water = match.valid ? match : before;
  oxel_arena_release (file, high_water.marker);
  high_water.marker = oxel_arena_alloc (file, 1);
  if (high_water.marker == nullptr)
    return outcome::failed;
  file->vector = vector;
  if (oxel_file_seek (file, 0, SEEK_SET) != 0)
    return outcome::failed;
  forget_messages_of (messages, vector);
  oxel_set_error (OXEL_ERROR_NONE);

  cleanup = vector->recognise[kind](file);
  if (cleanup == nullptr)
    {
      oxel_error_type error = oxel_last_error ();
      if (error != OXEL_ERROR_FORMAT_MISMATCH && error != OXEL_ERROR_MEMBER_FORMAT_MISMATCH
          && error != OXEL_ERROR_NONE)
        return outcome::failed;
      return outcome::go_on;
    }

  if (record_match (i, vector))
    return outcome::won;

  if (!match.valid)
    {
      first_match = vector;
      if (!preserve_save (file, match, cleanup))
        {
          cleanup (file);
          cleanup = nullptr;
          return outcome::failed;
        }
      cleanup = nullptr;
    }
  return outcome::go_on;
}

// Every candidate of the list in order; those ranked below a match found
// are put off and tried only if the best-ranked matches are ambiguous.
format_probe::outcome
format_probe::walk_candidates ()
{
  for (int i = 0; i < list->count; i++)
    {
      const oxel_format_vector *vector = list->vectors[i];
      if (oxel_is_plugin_target (vector) && match_count != 0)
        continue;
      if (!file->default_target_used && vector == start_vector)
        continue;
      if (match_count != 0 && vector->probe_rank > best_rank && vector != default_vector)
        {
          deferred[deferred_count++] = i;
          continue;
        }
      outcome result = try_candidate (i);
      if (result != outcome::go_on)
        return result;
    }
  if (best_count > 1 && deferred_count != 0)
    {
      for (int d = 0; d < deferred_count; d++)
        {
          outcome result = try_candidate (deferred[d]);
          if (result != outcome::go_on)
            return result;
        }
      // Back in list order, as the names are reported and the first
      // best-ranked one is chosen.
      for (int a = 1; a < match_count; a++)
        for (int b = a; b > 0 && positions[b - 1] > positions[b]; b--)
          {
            std::swap (positions[b - 1], positions[b]);
            std::swap (candidates[b - 1], candidates[b]);
          }
    }
  return outcome::go_on;
}

// Settles the winner from the matches (a single best-ranked one, the
// default among weak matches, the only weak match, or the first
// best-ranked one when names were asked for), and puts the kept match's
// state back in the file.
void
format_probe::choose_winner ()
{
  // What the last candidate left is undone here when nothing matched,
  // as the next candidate would have done.
  if (!match.valid)
    probe_reset (file, before, cleanup);

  if (best_count == 1)
    {
      winner = best_vector;
      match_count = 1;
    }
  else if (match_count == 0)
    {
      if (weak_vector != nullptr && weak_vector == default_vector)
        {
          winner = weak_vector;
          match_count = 1;
        }
      else
        {
          match_count = weak_index - list_entries;
          for (int i = 0; i < match_count; i++)
            candidates[i] = candidates[list_entries + i];
          if (match_count == 1)
            winner = candidates[0];
        }
    }
  else if (match_count > 1 && want_names && match_count != best_count)
    {
      int chosen = match_count - 1;
      for (int i = 0; i < match_count; i++)
        if (candidates[i]->probe_rank <= best_rank)
          {
            chosen = i;
            break;
          }
      winner = candidates[chosen];
      match_count = 1;
    }
  else if (match_count == 1)
    winner = candidates[0];

  if (match.valid)
    {
      // The probe_reset above ran the last candidate's cleanup; the kept
      // match's own becomes the pending one.
      probe_reset (file, before, cleanup);
      preserve_restore (file, match);
      cleanup = match.cleanup;
    }
}

// No match, or several that nothing decides between: the error, and the
// names of the candidates when the caller asked for them.
format_probe::outcome
format_probe::report_ambiguity (const char ***candidates_out)
{
  if (match_count == 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_UNKNOWN);
      return outcome::failed;
    }
  if (match_count == 1)
    return outcome::go_on;
  file->vector = start_vector;
  file->format = OXEL_KIND_UNKNOWN;
  if (want_names)
    {
      auto *names = static_cast<const char **> (oxel_heap_alloc ((match_count + 1) * sizeof (char *)));
      if (names == nullptr)
        return outcome::failed;
      for (int i = 0; i < match_count; i++)
        names[i] = candidates[i]->name;
      names[match_count] = nullptr;
      *candidates_out = names;
    }
  oxel_set_error (OXEL_ERROR_FORMAT_AMBIGUOUS);
  return outcome::failed;
}

// The kept state is the first match's: a different winner recognises the
// file once more from the state before probing.
bool
format_probe::recognise_winner_again ()
{
  file->vector = winner;
  if (winner == first_match)
    return true;
  probe_reset (file, before, cleanup);
  oxel_arena_release (file, before.marker);
  before.marker = oxel_arena_alloc (file, 1);
  if (before.marker == nullptr || oxel_file_seek (file, 0, SEEK_SET) != 0)
    return false;
  forget_messages_of (messages, winner);
  cleanup = winner->recognise[kind](file);
  if (cleanup == nullptr)
    {
      // It matched once and not again: nothing trustworthy is left.
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  return true;
}

bool
format_probe::succeed ()
{
  if (file->direction == OXEL_DIRECTION_BOTH)
    file->output_started = 1;
  preserve_finish (file, match);
  oxel_hash_table_destroy (&before.section_table);
  before.valid = false;
  file->format = kind;
  _oxel_hold_messages_end (previous_holding);
  if (oxel_message_list *r = record_for (messages, winner))
    report_held (r);
  _oxel_free_held_messages (messages);
  _oxel_detect_lto_kind (file);
  {
    bool ignored;
    (void) oxel_cache_pin_stream (file, was_pinned, &ignored);
  }
  return oxel_drop_lock ();
}

bool
format_probe::fail ()
{
  oxel_error_type error = oxel_last_error ();
  if (cleanup != nullptr)
    cleanup (file);
  file->vector = start_vector;
  file->format = OXEL_KIND_UNKNOWN;
  preserve_finish (file, match);
  if (before.valid)
    {
      file->format_data = nullptr;
      preserve_restore (file, before);
    }
  _oxel_hold_messages_end (previous_holding);
  report_common_messages (messages);
  _oxel_free_held_messages (messages);
  bool ignored;
  (void) oxel_cache_pin_stream (file, was_pinned, &ignored);
  oxel_drop_lock ();
  if (error != OXEL_ERROR_NONE && error != oxel_last_error () && error < OXEL_ERROR_INPUT_FILE)
    oxel_set_error (error);
  return false;
}

// The probe's steps: the named vector alone, then the ranked walk of the
// candidates, the choice of a winner, ambiguity, and the winner's state.
bool
format_probe::run (const char ***candidates_out)
{
  if (!preserve_save (file, before, nullptr))
    return fail ();
  outcome result = try_named_vector ();
  if (result == outcome::go_on)
    {
      default_vector = oxel_default_vector ();
      list = &candidates_for (kind);
      result = walk_candidates ();
      if (result == outcome::go_on)
        {
          choose_winner ();
          result = report_ambiguity (candidates_out);
          if (result == outcome::go_on)
            result = recognise_winner_again () ? outcome::won : outcome::failed;
        }
    }
  return result == outcome::won ? succeed () : fail ();
}
}

bool
oxel_probe_format (oxel *file, oxel_format_kind kind)
{
  return oxel_probe_format_candidates (file, kind, nullptr);
}

bool
oxel_probe_format_candidates (oxel *file, oxel_format_kind kind, const char ***candidates_out)
{
  if (candidates_out != nullptr)
    *candidates_out = nullptr;
  if ((file->direction & OXEL_DIRECTION_READ) == 0 || file->format >= OXEL_KIND_COUNT || kind >= OXEL_KIND_COUNT)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (file->format != OXEL_KIND_UNKNOWN)
    {
      _oxel_detect_lto_kind (file);
      return file->format == kind;
    }

  bool was_pinned;
  if (!oxel_cache_pin_stream (file, true, &was_pinned))
    return false;
  const oxel_format_vector *start_vector = file->vector;
  file->format = kind;

  oxel_message_list messages = {file, oxel_message_list_none_yet, nullptr, nullptr};
  oxel_message_list *previous_holding = _oxel_hold_messages_begin (&messages);
  if (!oxel_take_lock ())
    {
      _oxel_hold_messages_end (previous_holding);
      _oxel_free_held_messages (&messages);
      bool ignored;
      (void) oxel_cache_pin_stream (file, was_pinned, &ignored);
      file->format = OXEL_KIND_UNKNOWN;
      return false;
    }

  format_probe probe (file, kind, candidates_out != nullptr, was_pinned, start_vector, &messages, previous_holding);
  return probe.run (candidates_out);
}

bool
oxel_assign_format (oxel *file, oxel_format_kind kind)
{
  if ((file->direction & OXEL_DIRECTION_READ) != 0 || kind >= OXEL_KIND_COUNT)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (file->format != OXEL_KIND_UNKNOWN)
    return file->format == kind;
  file->format = kind;
  if (!file->vector->prepare[kind](file))
    {
      file->format = OXEL_KIND_UNKNOWN;
      return false;
    }
  return true;
}

const char *
oxel_format_kind_name (oxel_format_kind kind)
{
  switch (kind)
    {
    case OXEL_KIND_UNKNOWN:
      return "unknown";
    case OXEL_KIND_OBJECT:
      return "object";
    case OXEL_KIND_ARCHIVE:
      return "archive";
    case OXEL_KIND_CORE:
      return "core";
    default:
      return "invalid";
    }
}

void
_oxel_detect_lto_kind (oxel *file)
{
  if (file->format != OXEL_KIND_OBJECT || file->lto_kind != OXEL_LTO_UNKNOWN || (file->flags & DYNAMIC) != 0
      || (file->vector->executables_are_linked && (file->flags & EXEC_P) != 0))
    return;
  file->lto_kind = OXEL_LTO_PLAIN_OBJECT;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      // Both names begin ".gnu": most sections are passed over on that.
      const char *name = s->name;
      if (name[0] != '.' || name[1] != 'g' || name[2] != 'n' || name[3] != 'u')
        continue;
      if (strcmp (s->name, ".gnu_object_only") == 0)
        {
          file->object_only_section = s;
          file->lto_kind = OXEL_LTO_MIXED;
          return;
        }
      if (strncmp (s->name, ".gnu.lto_.lto.", 14) == 0)
        {
          oxel_byte header[8];
          if (oxel_read_section_contents (file, s, header, 0, sizeof header))
            file->lto_kind = header[4] != 0 ? OXEL_LTO_SLIM : OXEL_LTO_FAT;
          return;
        }
    }
}

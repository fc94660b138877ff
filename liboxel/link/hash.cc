// The link hash table: every global symbol of a link under its name, hung
// off the output file for the whole link. Lookups come in three forms: the
// plain one, the one that honours symbol wrapping (a wrapped name "foo" is
// looked up as "__wrap_foo", and "__real_foo" as "foo"), and the reverse of
// wrapping. The table also keeps the list of undefined symbols that archive
// scanning works from. Format linkers derive their tables from this one and
// build their entries with the base constructor first.
// Reports from the generic linker name the linker as their source.
#define OXEL_SOURCE_NAME "linker"
#include "oxel-internal.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr char wrap_prefix[] = "__wrap_";
constexpr size_t wrap_prefix_length = sizeof wrap_prefix - 1;
constexpr char real_prefix[] = "__real_";
constexpr size_t real_prefix_length = sizeof real_prefix - 1;

// A name in a link splits into an optional leading character (the output
// format's symbol prefix or the linker's wrap prefix character) and the
// bare name that the wrap table holds.
size_t
wrap_skip (const oxel *file, const oxel_link_info *info, const char *name)
{
  char first = name[0];
  if (first != '\0'
      && ((file != nullptr && file->vector != nullptr && first == file->vector->symbol_prefix)
          || first == info->wrap_prefix_char))
    return 1;
  return 0;
}

bool
in_table (oxel_hash_table *table, const char *name)
{
  return oxel_hash_lookup (table, name, false, false) != nullptr;
}
}

oxel_link_symbol_table *
_oxel_generic_link_table_create (oxel *output)
{
  auto *table = static_cast<oxel_link_symbol_table *> (oxel_heap_zalloc (sizeof (oxel_link_symbol_table)));
  if (table == nullptr)
    return nullptr;
  if (!_oxel_link_hash_table_setup (table, output, _oxel_generic_link_make_entry,
                                    sizeof (oxel_generic_link_entry)))
    {
      free (table);
      return nullptr;
    }
  return table;
}

bool
_oxel_link_hash_table_setup (oxel_link_symbol_table *table, oxel *output, oxel_hash_constructor make_entry,
                             unsigned entry_size)
{
  OXEL_ASSERT (!output->link_output && output->link_table == nullptr);
  table->undefined_head = nullptr;
  table->undefined_tail = nullptr;
  table->kind = OXEL_GENERIC_LINK_TABLE;
  table->commons_made = false;
  if (!oxel_hash_table_init (&table->table, make_entry, entry_size))
    return false;
  // Its entries are oxel_link_hash_entry records (or begin with one).
  table->table.tagged = true;
  table->release = _oxel_link_hash_table_release;
  output->link_table = table;
  output->link_output = 1;
  return true;
}

void
_oxel_link_hash_table_release (oxel *output)
{
  OXEL_ASSERT (output->link_output && output->link_table != nullptr);
  oxel_link_symbol_table *table = output->link_output ? output->link_table : nullptr;
  if (table != nullptr)
    {
      oxel_hash_table_destroy (&table->table);
      free (table);
    }
  output->link_table = nullptr;
  output->link_output = 0;
}

// A lookup reads an entry's tag with its hash: both in its first line.
static_assert (offsetof (oxel_link_hash_entry, name_tag) + sizeof (uint32_t) <= 64
               && offsetof (oxel_link_hash_entry, name_tag) > offsetof (oxel_link_hash_entry, root.hash));

oxel_hash_entry *
_oxel_link_hash_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (oxel_link_hash_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = oxel_hash_make_entry (entry, table, name);
  if (entry != nullptr)
    _oxel_link_hash_clear (reinterpret_cast<oxel_link_hash_entry *> (entry));
  return entry;
}

oxel_hash_entry *
_oxel_generic_link_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (oxel_generic_link_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  entry = _oxel_link_hash_make_entry (entry, table, name);
  if (entry != nullptr)
    {
      auto *generic = reinterpret_cast<oxel_generic_link_entry *> (entry);
      generic->emitted = false;
      generic->output_symbol = nullptr;
    }
  return entry;
}

oxel_link_hash_entry *
oxel_link_hash_lookup (oxel_link_symbol_table *table, const char *name, bool create, bool copy, bool follow)
{
  if (table == nullptr || name == nullptr)
    return nullptr;
  auto *entry = reinterpret_cast<oxel_link_hash_entry *> (oxel_hash_lookup (&table->table, name, create, copy));
  if (entry != nullptr && follow)
    {
      // A chain longer than the table has entries goes round in a loop,
      // which only crafted input makes.
      uint64_t limit = (uint64_t) table->table.count + 1;
      while (entry->kind == LINK_SYM_INDIRECT || entry->kind == LINK_SYM_WARNING)
        {
          if (limit-- == 0)
            {
              _oxel_report_error ("indirect symbol `%s' leads round in a loop", name);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return nullptr;
            }
          entry = entry->u.indirect.target;
        }
    }
  return entry;
}

oxel_link_hash_entry *
oxel_link_hash_lookup_with_wrapping (oxel *file, oxel_link_info *info, const char *name, bool create, bool copy,
                                     bool follow)
{
  if (info->wrapped_names == nullptr || name == nullptr)
    return oxel_link_hash_lookup (info->link_table, name, create, copy, follow);

  size_t skip = wrap_skip (file, info, name);
  const char *bare = name + skip;
  const char *rest = nullptr;
  const char *insert = nullptr;
  if (in_table (info->wrapped_names, bare))
    {
      insert = wrap_prefix;
      rest = bare;
    }
  else if (strncmp (bare, real_prefix, real_prefix_length) == 0
           && in_table (info->wrapped_names, bare + real_prefix_length))
    {
      insert = "";
      rest = bare + real_prefix_length;
    }
  else
    return oxel_link_hash_lookup (info->link_table, name, create, copy, follow);

  // The prefix character (when there was one), the inserted prefix and the
  // rest, in a buffer of our own that the table copies.
  size_t insert_length = strlen (insert);
  size_t rest_length = strlen (rest);
  std::unique_ptr<char, decltype (&free)> key (
    static_cast<char *> (oxel_heap_alloc (skip + insert_length + rest_length + 1)), free);
  if (key == nullptr)
    return nullptr;
  memcpy (key.get (), name, skip);
  memcpy (key.get () + skip, insert, insert_length);
  memcpy (key.get () + skip + insert_length, rest, rest_length + 1);
  oxel_link_hash_entry *entry = oxel_link_hash_lookup (info->link_table, key.get (), create, true, follow);
  if (entry != nullptr)
    {
      if (insert == wrap_prefix)
        entry->wrapper_symbol = 1;
      else
        entry->ref_real = 1;
    }
  return entry;
}

oxel_link_hash_entry *
oxel_link_hash_unwrap (oxel_link_info *info, oxel *file, oxel_link_hash_entry *entry)
{
  if (info->wrapped_names == nullptr || entry == nullptr)
    return entry;
  const char *name = entry->root.string;
  size_t skip = wrap_skip (file, info, name);
  if (strncmp (name + skip, wrap_prefix, wrap_prefix_length) != 0)
    return entry;
  const char *rest = name + skip + wrap_prefix_length;
  if (!in_table (info->wrapped_names, rest))
    return entry;
  // The unwrapped name keeps the prefix character; it is built apart, so
  // the entry's own name is never written.
  size_t rest_length = strlen (rest);
  std::unique_ptr<char, decltype (&free)> key (static_cast<char *> (oxel_heap_alloc (skip + rest_length + 1)),
                                               free);
  if (key == nullptr)
    return nullptr;
  memcpy (key.get (), name, skip);
  memcpy (key.get () + skip, rest, rest_length + 1);
  return oxel_link_hash_lookup (info->link_table, key.get (), false, false, false);
}

namespace
{
// FN (entry) for the entries of bucket I in chain order, a warning entry
// standing for the symbol it warns about (it stands in front of it);
// false as soon as FN answers false.
template <typename Fn>
bool
each_in_bucket (oxel_link_symbol_table *table, size_t i, Fn fn)
{
  for (oxel_hash_entry *e = table->table.table[i]; e != nullptr; e = e->next)
    {
      auto *entry = reinterpret_cast<oxel_link_hash_entry *> (e);
      if (entry->kind == LINK_SYM_WARNING)
        entry = entry->u.indirect.target;
      if (!fn (entry))
        return false;
    }
  return true;
}

// The walk of the whole table; NAMES: the callback reads every entry's name
// too, which lies apart from the entry (in the input's string table), so
// it is asked for once the entry has come in.
template <bool Names>
void
walk_table (oxel_link_symbol_table *table, bool (*callback) (oxel_link_hash_entry *, void *), void *data)
{
  table->table.frozen = true;
  for (uint32_t i = 0; i < table->table.size; i++)
    {
      _oxel_hash_prefetch_walk (&table->table, i);
      if constexpr (Names)
        if (i + oxel_hash_walk_prefetch_distance / 2 < table->table.size)
          if (const oxel_hash_entry *first = table->table.table[i + oxel_hash_walk_prefetch_distance / 2])
            __builtin_prefetch (first->string);
      if (!each_in_bucket (table, i, [&] (oxel_link_hash_entry *entry) { return callback (entry, data); }))
        break;
    }
  table->table.frozen = false;
}
}

void
oxel_link_hash_walk (oxel_link_symbol_table *table, bool (*callback) (oxel_link_hash_entry *, void *), void *data)
{
  walk_table<false> (table, callback, data);
}

void
_oxel_link_hash_walk_reading_names (oxel_link_symbol_table *table,
                                    bool (*callback) (oxel_link_hash_entry *, void *), void *data)
{
  walk_table<true> (table, callback, data);
}

// Buckets a piece of a walk side by side covers at least: below two
// pieces' worth (tables of some tens of thousands of symbols) the walk
// stays on its caller, where handing the pieces out would cost more than
// the walk itself.
constexpr size_t walk_apart_min_buckets = 32768;

void
_oxel_link_hash_walk_each_apart (oxel_link_symbol_table *table, void (*callback) (oxel_link_hash_entry *, void *),
                                 void *data)
{
  table->table.frozen = true;
  // A warning entry has the name, and so the bucket, of the entry it
  // stands in front of: both are visited by the thread that has the bucket.
  auto visit = [table, callback, data] (size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      {
        _oxel_hash_prefetch_walk (&table->table, (uint32_t) i);
        each_in_bucket (table, i, [&] (oxel_link_hash_entry *entry) {
          callback (entry, data);
          return true;
        });
      }
  };
  size_t size = table->table.size;
  if (xparallel_piece_count (size, walk_apart_min_buckets) <= 1)
    visit (0, size);
  else
    xparallel_pieces (size, walk_apart_min_buckets, [&visit] (size_t, size_t begin, size_t end) { visit (begin, end); });
  table->table.frozen = false;
}

namespace
{
// The entries of buckets [BEGIN, END) of TABLE, each given to CALLBACK as
// one of piece or part PIECE.
void
walk_buckets_for (oxel_link_symbol_table *table, size_t begin, size_t end, size_t piece,
                  void (*callback) (size_t, oxel_link_hash_entry *, void *), void *data)
{
  for (size_t i = begin; i < end; i++)
    {
      _oxel_hash_prefetch_walk (&table->table, (uint32_t) i);
      each_in_bucket (table, i, [&] (oxel_link_hash_entry *entry) {
        callback (piece, entry, data);
        return true;
      });
    }
}
}

size_t
oxel_link_hash_walk_piece_count (oxel_link_symbol_table *table)
{
  return xparallel_piece_count (table->table.size, walk_apart_min_buckets);
}

void
oxel_link_hash_walk_in_pieces (oxel_link_symbol_table *table,
                               void (*callback) (size_t, oxel_link_hash_entry *, void *), void *data)
{
  table->table.frozen = true;
  auto visit = [table, callback, data] (size_t piece, size_t begin, size_t end) {
    walk_buckets_for (table, begin, end, piece, callback, data);
  };
  size_t size = table->table.size;
  // The same count of pieces as oxel_link_hash_walk_piece_count gives.
  if (xparallel_piece_count (size, walk_apart_min_buckets) <= 1)
    visit (0, 0, size);
  else
    xparallel_pieces (size, walk_apart_min_buckets, visit);
  table->table.frozen = false;
}

size_t
oxel_link_hash_walk_part_count (oxel_link_symbol_table *table)
{
  return xparallel_part_count (table->table.size, walk_apart_min_buckets);
}

void
oxel_link_hash_walk_in_parts (oxel_link_symbol_table *table,
                              void (*callback) (size_t, oxel_link_hash_entry *, void *), void *data)
{
  table->table.frozen = true;
  size_t size = table->table.size;
  // The same count of parts as oxel_link_hash_walk_part_count gives.
  size_t parts = xparallel_part_count (size, walk_apart_min_buckets);
  xparallel_claimed_parts (parts, [&] (size_t part) {
    size_t end = xparallel_part_end (part, parts, size, walk_apart_min_buckets);
    walk_buckets_for (table, part * walk_apart_min_buckets, end, part, callback, data);
  });
  table->table.frozen = false;
}

void
oxel_link_hash_lookup_many (oxel_link_symbol_table *table, const char *const *names, size_t count,
                            oxel_link_hash_entry **found)
{
  // Each lookup stalls on its name, its bucket and the entries of its
  // chain, all far apart: the names are hashed some steps ahead of their
  // lookup (their bytes asked for further ahead still) and their buckets'
  // first entries asked for in between. A name of the batch waits in a ring
  // of hashes from its hashing to its lookup.
  if (table == nullptr)
    {
      std::fill (found, found + count, nullptr);
      return;
    }
  constexpr size_t name_ahead = 32, hash_ahead = 16, ring = 32;
  static_assert (hash_ahead < ring && (ring & (ring - 1)) == 0);
  const oxel_hash_table &t = table->table;
  uint64_t hashes[ring];
  auto hash_of = [&] (size_t i) {
    if (names[i] == nullptr)
      return;
    hashes[i % ring] = oxel_hash_string (names[i], nullptr);
    __builtin_prefetch (&t.table[_oxel_hash_bucket (&t, hashes[i % ring])]);
  };
  for (size_t i = 0; i < count && i < hash_ahead; i++)
    hash_of (i);
  for (size_t i = 0; i < count; i++)
    {
      if (i + name_ahead < count && names[i + name_ahead] != nullptr)
        __builtin_prefetch (names[i + name_ahead]);
      if (i + hash_ahead < count)
        hash_of (i + hash_ahead);
      if (i + hash_ahead / 2 < count && names[i + hash_ahead / 2] != nullptr)
        __builtin_prefetch (t.table[_oxel_hash_bucket (&t, hashes[(i + hash_ahead / 2) % ring])]);
      const char *name = names[i];
      oxel_link_hash_entry *entry = nullptr;
      if (name != nullptr)
        {
          uint64_t hash = hashes[i % ring];
          uint32_t tag = 0;
          entry = reinterpret_cast<oxel_link_hash_entry *> (
            _oxel_hash_find (&t, _oxel_hash_bucket (&t, hash), name, hash, &tag));
        }
      found[i] = entry;
    }
}

bool
_oxel_link_hash_walk_sifted (oxel_link_symbol_table *table, bool (*sieve) (oxel_link_hash_entry *, void *),
                             bool (*ordered) (oxel_link_hash_entry *, void *), void *data)
{
  size_t size = table->table.size;
  size_t pieces = xparallel_piece_count (size, walk_apart_min_buckets);
  if (pieces <= 1)
    {
      bool finished = true;
      table->table.frozen = true;
      for (size_t i = 0; i < size && finished; i++)
        {
          _oxel_hash_prefetch_walk (&table->table, (uint32_t) i);
          finished = each_in_bucket (table, i, [&] (oxel_link_hash_entry *entry) {
            return !sieve (entry, data) || ordered (entry, data);
          });
        }
      table->table.frozen = false;
      return finished;
    }

  // Each piece keeps the entries it leaves, in walk order; the pieces are
  // consecutive ranges, so their lists one after the other are in walk
  // order too. A list grows entry by entry on its thread: each has its
  // cache line to itself.
  struct alignas (64) left_list
  {
    std::vector<oxel_link_hash_entry *> entries;
  };
  std::vector<left_list> left (pieces);
  table->table.frozen = true;
  xparallel_pieces (size, walk_apart_min_buckets, [&] (size_t piece, size_t begin, size_t end) {
    std::vector<oxel_link_hash_entry *> &mine = left[piece].entries;
    for (size_t i = begin; i < end; i++)
      {
        _oxel_hash_prefetch_walk (&table->table, (uint32_t) i);
        each_in_bucket (table, i, [&] (oxel_link_hash_entry *entry) {
          if (sieve (entry, data))
            mine.push_back (entry);
          return true;
        });
      }
  });
  bool finished = true;
  for (const left_list &list : left)
    {
      for (oxel_link_hash_entry *entry : list.entries)
        if (!ordered (entry, data))
          {
            finished = false;
            break;
          }
      if (!finished)
        break;
    }
  table->table.frozen = false;
  return finished;
}

// The ordered pieces of a walk ahead over COUNT buckets, the I-th being
// BUCKET (I): PREPARE runs for each entry on the threads (PREFETCH asked
// first for each bucket with its piece's end) and FINISH takes the pieces in
// order. Once FINISH fails the pieces not started yet are not prepared for
// nothing, and the answer is false.
template <typename Bucket, typename Prefetch>
bool
walk_pieces_ahead (oxel_link_symbol_table *table, size_t count, size_t piece_buckets, Bucket bucket,
                   Prefetch prefetch, void (*begin_piece) (size_t, void *),
                   void (*prepare) (size_t, oxel_link_hash_entry *, void *), bool (*finish) (size_t, void *),
                   void *data)
{
  bool finished = true;
  std::atomic<bool> stopped = false;
  xparallel_ordered_pieces (
    count, piece_buckets,
    [&] (size_t slot, size_t begin, size_t end) {
      if (stopped.load (std::memory_order_relaxed))
        return false;
      if (begin_piece != nullptr)
        begin_piece (slot, data);
      for (size_t i = begin; i < end; i++)
        {
          prefetch (i, end);
          each_in_bucket (table, bucket (i), [&] (oxel_link_hash_entry *entry) {
            prepare (slot, entry, data);
            return true;
          });
        }
      return true;
    },
    [&] (size_t slot, size_t, size_t) {
      if (finished && !finish (slot, data))
        {
          finished = false;
          stopped.store (true, std::memory_order_relaxed);
        }
    });
  return finished;
}

// Buckets of one piece of a walk ahead: a few thousand entries, whose
// records a caller keeps for a few pieces per thread at a time.
constexpr size_t walk_ahead_piece_buckets = 4096;

size_t
_oxel_link_hash_walk_ahead_slots (oxel_link_symbol_table *table)
{
  size_t size = table->table.size;
  if (xparallel_piece_count (size, walk_apart_min_buckets) <= 1)
    return 0;
  return xparallel_ordered_slot_count (size, walk_ahead_piece_buckets);
}

bool
_oxel_link_hash_walk_ahead (oxel_link_symbol_table *table, void (*begin_piece) (size_t, void *),
                            void (*prepare) (size_t, oxel_link_hash_entry *, void *), bool (*finish) (size_t, void *),
                            void *data)
{
  table->table.frozen = true;
  // The prefetching steps are forced inline: the compiler takes a function
  // of nothing but prefetches for one without effects and drops its calls.
  bool finished = walk_pieces_ahead (
    table, table->table.size, walk_ahead_piece_buckets, [] (size_t i) { return i; },
    [table] (size_t i, size_t end) __attribute__ ((always_inline)) {
      _oxel_hash_prefetch_walk (&table->table, (uint32_t) i);
      if (i + oxel_hash_walk_prefetch_distance / 2 < end)
        if (const oxel_hash_entry *first = table->table.table[i + oxel_hash_walk_prefetch_distance / 2])
          {
            __builtin_prefetch (first->string);
            // A definition's section, one of thousands, is read for its
            // place in the output: asked for once the entry has come in.
            const auto *linked = reinterpret_cast<const oxel_link_hash_entry *> (first);
            if ((linked->kind == LINK_SYM_DEFINED || linked->kind == LINK_SYM_WEAK_DEFINED)
                && linked->u.defined.section != nullptr)
              {
                const char *section = reinterpret_cast<const char *> (linked->u.defined.section);
                __builtin_prefetch (section);
                __builtin_prefetch (section + 64);
              }
          }
    },
    begin_piece, prepare, finish, data);
  table->table.frozen = false;
  return finished;
}

namespace
{
// Listed entries from which the buckets are found on several threads and
// marked in a bit map rather than sorted.
constexpr uint64_t listed_apart_min_entries = 16384;
// Buckets of one piece of a walk ahead over listed buckets, and the fewest
// listed buckets worth such a walk.
constexpr size_t listed_piece_buckets = 2048;
constexpr size_t listed_apart_min_buckets = 8192;

// The buckets of the COUNT ENTRIES, each once, in increasing order, into
// BUCKETS (room for COUNT): how many. A warning entry has the name, and so
// the bucket, of the entry it stands in front of.
size_t
list_buckets_of (oxel_link_symbol_table *table, oxel_link_hash_entry *const *entries, uint64_t count,
                 uint32_t *buckets)
{
  auto sorted = [&] {
    for (uint64_t i = 0; i < count; i++)
      buckets[i] = _oxel_hash_bucket (&table->table, entries[i]->root.hash);
    std::sort (buckets, buckets + count);
    return (size_t) (std::unique (buckets, buckets + count) - buckets);
  };
  if (count < listed_apart_min_entries)
    return sorted ();
  // Each entry is a wait on memory: they are read on the threads, and
  // their buckets marked in a map of the table's buckets, read in order.
  size_t words = ((size_t) table->table.size + 63) / 64;
  std::unique_ptr<std::atomic<uint64_t>[]> marks (new (std::nothrow) std::atomic<uint64_t>[words] ());
  if (marks == nullptr)
    return sorted ();
  xparallel_pieces ((size_t) count, listed_apart_min_entries / 2, [&] (size_t, size_t begin, size_t end) {
    constexpr size_t ahead = 16;
    for (size_t i = begin; i < end; i++)
      {
        if (i + ahead < end)
          __builtin_prefetch (&entries[i + ahead]->root.hash);
        uint32_t bucket = _oxel_hash_bucket (&table->table, entries[i]->root.hash);
        marks[bucket / 64].fetch_or ((uint64_t) 1 << (bucket % 64), std::memory_order_relaxed);
      }
  });
  size_t listed = 0;
  for (size_t w = 0; w < words; w++)
    for (uint64_t bits = marks[w].load (std::memory_order_relaxed); bits != 0; bits &= bits - 1)
      buckets[listed++] = (uint32_t) (w * 64 + (size_t) __builtin_ctzll (bits));
  return listed;
}

uint32_t *
bucket_list_room (uint64_t count)
{
  return count <= SIZE_MAX / sizeof (uint32_t) ? static_cast<uint32_t *> (malloc ((size_t) count * sizeof (uint32_t) + 1))
                                               : nullptr;
}
}

void
_oxel_link_hash_walk_buckets_of (oxel_link_symbol_table *table, oxel_link_hash_entry *const *entries, uint64_t count,
                                 bool (*callback) (oxel_link_hash_entry *, void *), void *data)
{
  uint32_t *buckets = bucket_list_room (count);
  if (buckets == nullptr)
    {
      oxel_link_hash_walk (table, callback, data);
      return;
    }
  uint32_t *end = buckets + list_buckets_of (table, entries, count, buckets);
  table->table.frozen = true;
  for (uint32_t *b = buckets; b != end; b++)
    {
      if (end - b > (ptrdiff_t) oxel_hash_prefetch_distance)
        _oxel_hash_prefetch_bucket (&table->table, b[oxel_hash_prefetch_distance]);
      if (!each_in_bucket (table, *b, [&] (oxel_link_hash_entry *entry) { return callback (entry, data); }))
        break;
    }
  table->table.frozen = false;
  free (buckets);
}

size_t
_oxel_link_hash_walk_buckets_of_ahead_slots (uint64_t count)
{
  if (count < listed_apart_min_buckets || xparallel_piece_count ((size_t) count, listed_apart_min_buckets) <= 1)
    return 0;
  return xparallel_ordered_slot_count ((size_t) count, listed_piece_buckets);
}

bool
_oxel_link_hash_walk_buckets_of_ahead (oxel_link_symbol_table *table, oxel_link_hash_entry *const *entries,
                                       uint64_t count, bool (*ordered) (oxel_link_hash_entry *, void *),
                                       void *ordered_data, void (*begin_piece) (size_t, void *),
                                       void (*prepare) (size_t, oxel_link_hash_entry *, void *),
                                       bool (*finish) (size_t, void *), void *data)
{
  uint32_t *buckets = bucket_list_room (count);
  if (buckets == nullptr)
    {
      oxel_link_hash_walk (table, ordered, ordered_data);
      return true;
    }
  size_t listed = list_buckets_of (table, entries, count, buckets);
  bool finished = true;
  table->table.frozen = true;
  if (xparallel_piece_count (listed, listed_apart_min_buckets) <= 1)
    {
      for (size_t i = 0; i < listed && finished; i++)
        {
          if (listed - i > oxel_hash_prefetch_distance)
            _oxel_hash_prefetch_bucket (&table->table, buckets[i + oxel_hash_prefetch_distance]);
          finished = each_in_bucket (table, buckets[i],
                                     [&] (oxel_link_hash_entry *entry) { return ordered (entry, ordered_data); });
        }
    }
  else
    finished = walk_pieces_ahead (
      table, listed, listed_piece_buckets, [buckets] (size_t i) { return (size_t) buckets[i]; },
      [table, buckets] (size_t i, size_t end) __attribute__ ((always_inline)) {
        if (end - i > oxel_hash_prefetch_distance)
          _oxel_hash_prefetch_bucket (&table->table, buckets[i + oxel_hash_prefetch_distance]);
      },
      begin_piece, prepare, finish, data);
  table->table.frozen = false;
  free (buckets);
  return finished;
}

void
oxel_link_append_undefined (oxel_link_symbol_table *table, oxel_link_hash_entry *entry)
{
  OXEL_ASSERT (entry->undefined_next == nullptr);
  if (table->undefined_tail != nullptr)
    table->undefined_tail->undefined_next = entry;
  else
    table->undefined_head = entry;
  table->undefined_tail = entry;
}

void
oxel_link_prune_undefined_list (oxel_link_symbol_table *table)
{
  oxel_link_hash_entry **link = &table->undefined_head;
  oxel_link_hash_entry *previous = nullptr;
  while (*link != nullptr)
    {
      oxel_link_hash_entry *entry = *link;
      if (entry->kind == LINK_SYM_NEW || entry->kind == LINK_SYM_WEAK_UNDEFINED)
        {
          *link = entry->undefined_next;
          entry->undefined_next = nullptr;
          if (entry == table->undefined_tail)
            {
              table->undefined_tail = previous;
              break;
            }
        }
      else
        {
          previous = entry;
          link = &entry->undefined_next;
        }
    }
}

void
_oxel_link_mark_symbols_only (asection *section, oxel_link_info *)
{
  section->info_kind = SEC_INFO_JUST_SYMBOLS;
  section->output_section = &oxel_abs_section;
  section->offset_in_output = section->vma;
}

bool
oxel_link_examine_relocations (oxel *file, oxel_link_info *info)
{
  return file->vector->scan_link_relocs (file, info);
}

void
_oxel_generic_copy_link_symbol_kind (oxel *, oxel_link_hash_entry *, oxel_link_hash_entry *)
{
}

bool
_oxel_generic_may_split_section (oxel *, asection *)
{
  return false;
}

bool
_oxel_generic_scan_link_relocs (oxel *, oxel_link_info *)
{
  return true;
}

bool
_oxel_generic_scan_all_link_relocs (oxel *, oxel_link_info *info)
{
  bool ok = true;
  for (oxel *f = info->first_input; f != nullptr; f = f->link_next)
    if (!oxel_link_examine_relocations (f, info))
      ok = false;
  return ok;
}

bool
oxel_link_examine_all_relocations (oxel_link_info *info)
{
  oxel *output = info->output_file;
  if (output == nullptr)
    return _oxel_generic_scan_all_link_relocs (output, info);
  return output->vector->scan_all_link_relocs (output, info);
}

void
_oxel_generic_hide_from_dynamic (oxel *, oxel_link_info *, oxel_link_hash_entry *)
{
}

oxel_link_hash_entry *
_oxel_generic_make_start_stop (oxel_link_info *info, const char *name, asection *section)
{
  oxel_link_hash_entry *entry = oxel_link_hash_lookup (info->link_table, name, false, false, true);
  if (entry == nullptr || entry->script_def
      || (entry->kind != LINK_SYM_UNDEFINED && entry->kind != LINK_SYM_WEAK_UNDEFINED))
    return nullptr;
  entry->kind = LINK_SYM_DEFINED;
  entry->u.defined.section = section;
  entry->u.defined.value = 0;
  return entry;
}

oxel_version_tree *
oxel_version_node_for_symbol (oxel_version_tree *first, const char *name, bool *hidden)
{
  oxel_version_tree *global = nullptr, *local = nullptr, *star_global = nullptr, *star_local = nullptr;
  oxel_version_tree *versioned = nullptr;
  for (oxel_version_tree *node = first; node != nullptr; node = node->next)
    {
      if (node->globals.list != nullptr)
        {
          oxel_version_expr *expr = nullptr;
          while ((expr = node->match (&node->globals, expr, name)) != nullptr)
            {
              expr->script = 1;
              if (expr->literal)
                {
                  global = node;
                  if (expr->symver)
                    versioned = node;
                  goto decide;
                }
              if (strcmp (expr->pattern, "*") == 0)
                star_global = node;
              else
                global = node;
              if (expr->symver)
                versioned = node;
            }
        }
      if (node->locals.list != nullptr)
        {
          oxel_version_expr *expr = nullptr;
          while ((expr = node->match (&node->locals, expr, name)) != nullptr)
            {
              if (expr->literal)
                {
                  local = node;
                  global = nullptr;
                  star_global = nullptr;
                  goto decide;
                }
              if (strcmp (expr->pattern, "*") == 0)
                star_local = node;
              else
                local = node;
            }
        }
    }
decide:
  if (global == nullptr && local == nullptr)
    global = star_global;
  if (global != nullptr)
    {
      *hidden = versioned == global;
      return global;
    }
  if (local == nullptr)
    local = star_local;
  if (local != nullptr)
    {
      *hidden = true;
      return local;
    }
  return nullptr;
}

bool
oxel_version_hides_symbol (oxel_version_tree *first, const char *name)
{
  bool hidden = false;
  return oxel_version_node_for_symbol (first, name, &hidden) != nullptr && hidden;
}

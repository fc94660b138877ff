// Dynamic symbols get their final .dynsym indexes here, with the hash
// sections that find them: the null symbol, section symbols and local
// dynamic symbols first, then the globals. .gnu.hash wants the symbols it
// hashes last and grouped by bucket, so laying it out fixes the order of
// the global dynamic symbols; undefined ones (which it does not hash) come
// before all the hashed ones. .dynstr is laid out last, and every string
// index stored so far becomes its offset.
#include "elflink/dynamic.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oxel-internal.h"
#include "parallel.h"

namespace
{
// Bucket counts for .hash and .gnu.hash without the cost search.
constexpr uint32_t bucket_counts[] = {1,   3,    17,   37,   67,   97,   131,   197,   263,
                                      521, 1031, 2053, 4099, 8209, 16411, 32771, 0};


// The hash of an entry's name up to its version.
template <uint32_t (*Hash) (const char *)>
uint32_t
unversioned_hash (const elf_link_hash_entry *h)
{
  const char *name = h->base.root.string;
  const char *at = elf_entry_version_at (h);
  if (at == nullptr)
    return Hash (name);
  std::string bare (name, (size_t) (at - name));
  return Hash (bare.c_str ());
}

// One walk numbers the local dynamic entries as it meets them and keeps
// the global ones, in the same order, to be numbered after the list of
// local dynamic symbols; every entry met with an index is also kept for
// the steps after numbering, which only look at those. On a big link only
// a few entries have indexes, and a second full walk of the table costs
// more than the rest of the numbering.
struct number_state
{
  uint64_t count;
  std::vector<elf_link_hash_entry *> globals;
  std::vector<elf_link_hash_entry *> *numbered;
};

bool
elf_number_dynamic_entry (elf_link_hash_entry *h, number_state *state)
{
  if (h->dynamic_index == -1)
    return true;
  if (h->forced_local)
    h->dynamic_index = (int64_t) ++state->count;
  else
    state->globals.push_back (h);
  if (state->numbered != nullptr)
    state->numbered->push_back (h);
  return true;
}

// Entries per piece when the hash codes of the dynamic symbols are worked
// out on several threads.
constexpr size_t entries_per_piece = 8192;

// The passes over the numbered entries on the threads stall on each entry,
// which lies wherever it was made, and on what it points to: the entry
// FAR places ahead is asked for, and what the one NEAR places ahead points
// to (LATER (entry) asks for it), so that both have come in when reached.
constexpr size_t entry_ahead_far = 24, entry_ahead_near = 12;

template <typename Later>
inline void
prefetch_numbered (elf_link_hash_entry *const *entries, size_t i, size_t end, Later later)
{
  if (i + entry_ahead_far < end)
    __builtin_prefetch (entries[i + entry_ahead_far]);
  if (i + entry_ahead_near < end)
    later (entries[i + entry_ahead_near]);
}

// The hash codes (by HASH) of the entries of ENTRIES that HASHED takes, in
// their order: each entry's name is read and hashed on its own, so a big
// table is hashed on the thread pool; FOUND (index in ENTRIES, code) then
// goes over the codes on the caller, in order.
template <uint32_t (*Hash) (const char *), typename Hashed, typename Found>
void
hash_entries (const std::vector<elf_link_hash_entry *> &entries, Hashed hashed, Found found)
{
  std::vector<uint32_t> codes (entries.size ());
  std::vector<uint8_t> taken (entries.size ());
  xparallel_pieces (entries.size (), entries_per_piece, [&] (size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      if ((taken[i] = hashed (entries[i])))
        codes[i] = unversioned_hash<Hash> (entries[i]);
  });
  for (size_t i = 0; i < entries.size (); i++)
    if (taken[i])
      found (i, codes[i]);
}

struct sysv_state
{
  std::vector<uint32_t> codes;
};

// The .hash codes of the NUMBERED entries, each kept in its entry.
void
elf_collect_sysv_hash_codes (const std::vector<elf_link_hash_entry *> &numbered, sysv_state *state)
{
  hash_entries<oxel_elf_sysv_hash> (
    numbered, [] (const elf_link_hash_entry *h) { return h->dynamic_index != -1; },
    [&] (size_t i, uint32_t code) {
      numbered[i]->name_hash = code;
      state->codes.push_back (code);
    });
}

struct gnu_hash_state
{
  oxel *output;
  bool (*hashed) (elf_link_hash_entry *);
  std::vector<uint32_t> codes;          // in walk order
  std::vector<uint32_t> by_index;       // by dynamic index
  uint64_t min_index;
  // Placing.
  uint64_t buckets;
  uint64_t symbol_offset;
  std::vector<uint64_t> counts;
  std::vector<uint64_t> next_index;
  std::vector<uint64_t> bloom;
  unsigned word_shift;
  unsigned word_mask;
  unsigned second_shift;
  oxel_byte *chains;
  uint64_t unhashed_next;
};

// The .gnu.hash codes of the NUMBERED entries it hashes.
void
elf_gather_dynsym_hash_values (const std::vector<elf_link_hash_entry *> &numbered, gnu_hash_state *state)
{
  bool (*hashed) (elf_link_hash_entry *) = state->hashed;
  hash_entries<oxel_elf_djb2_hash> (
    numbered, [hashed] (elf_link_hash_entry *h) { return h->dynamic_index != -1 && hashed (h); },
    [&] (size_t i, uint32_t code) {
      elf_link_hash_entry *h = numbered[i];
      state->codes.push_back (code);
      state->by_index[(size_t) h->dynamic_index] = code;
      if ((uint64_t) h->dynamic_index < state->min_index)
        state->min_index = (uint64_t) h->dynamic_index;
    });
}

bool
elf_place_gnu_hash_symbol (elf_link_hash_entry *h, gnu_hash_state *state)
{
  if (h->dynamic_index == -1)
    return true;
  if (!state->hashed (h))
    {
      if ((uint64_t) h->dynamic_index >= state->min_index)
        h->dynamic_index = (int64_t) state->unhashed_next++;
      return true;
    }
  uint32_t code = state->by_index[(size_t) h->dynamic_index];
  uint64_t bucket = code % state->buckets;
  uint64_t word = (code >> state->word_shift) % state->bloom.size ();
  state->bloom[word] |= (uint64_t) 1 << (code & state->word_mask);
  state->bloom[word] |= (uint64_t) 1 << ((code >> state->second_shift) & state->word_mask);
  uint32_t chain = code & ~1u;
  if (state->counts[bucket] == 1)
    chain |= 1;
  oxel_put_32 (state->output, chain, state->chains + (state->next_index[bucket] - state->symbol_offset) * 4);
  state->counts[bucket]--;
  h->dynamic_index = (int64_t) state->next_index[bucket]++;
  return true;
}

// What one pass over a big table's names on the threads finds for both
// hash sections, by place in the list of numbered entries (each entry
// there once): each name is read and hashed once.
struct name_codes
{
  std::vector<uint32_t> sysv;           // when .hash is made
  std::vector<uint32_t> gnu;            // for the entries .gnu.hash takes
  std::vector<uint8_t> in_gnu;
  std::vector<int64_t> index;           // the dynamic index, with .gnu.hash
  std::vector<uint64_t> least_gnu_index; // by piece
};

void
hash_names_apart (const std::vector<elf_link_hash_entry *> &numbered, bool sysv,
                  bool (*gnu_hashed) (elf_link_hash_entry *), name_codes *codes)
{
  size_t n = numbered.size ();
  if (sysv)
    codes->sysv.resize (n);
  if (gnu_hashed != nullptr)
    {
      codes->gnu.resize (n);
      codes->in_gnu.resize (n);
      codes->index.resize (n);
      codes->least_gnu_index.assign (xparallel_piece_count (n, entries_per_piece), ~(uint64_t) 0);
    }
  xparallel_pieces (n, entries_per_piece, [&] (size_t piece, size_t begin, size_t end) {
    std::string bare;
    uint64_t least = ~(uint64_t) 0;
    for (size_t i = begin; i < end; i++)
      {
        prefetch_numbered (numbered.data (), i, end,
                           [] (const elf_link_hash_entry *h) { __builtin_prefetch (h->base.root.string); });
        elf_link_hash_entry *h = numbered[i];
        const char *name = h->base.root.string;
        if (const char *at = elf_entry_version_at (h))
          {
            bare.assign (name, (size_t) (at - name));
            name = bare.c_str ();
          }
        if (sysv)
          h->name_hash = codes->sysv[i] = oxel_elf_sysv_hash (name);
        if (gnu_hashed == nullptr)
          continue;
        codes->index[i] = h->dynamic_index;
        if ((codes->in_gnu[i] = gnu_hashed (h)))
          {
            codes->gnu[i] = oxel_elf_djb2_hash (name);
            if ((uint64_t) h->dynamic_index < least)
              least = (uint64_t) h->dynamic_index;
          }
      }
    if (gnu_hashed != nullptr)
      codes->least_gnu_index[piece] = least;
  });
}

// The .gnu.hash placing of a big table's numbered entries (each there
// once) on the threads, in the pieces of hash_names_apart: each piece
// counts what it puts into each bucket, and from those counts it knows
// where in each bucket its entries go, in walk order as the placing one
// entry after the other puts them. COUNTS gets each bucket's entries.
struct gnu_placing_apart
{
  size_t pieces;
  std::vector<uint32_t> taken;          // by piece, then bucket
  std::vector<uint64_t> unhashed;       // by piece: unhashed entries renumbered
};

// Most buckets times pieces the placing apart keeps counts for (16 MB).
constexpr uint64_t most_piece_buckets = (uint64_t) 1 << 22;

void
count_gnu_places_apart (const name_codes &codes, gnu_hash_state *state, gnu_placing_apart *placing)
{
  size_t n = codes.index.size ();
  placing->pieces = xparallel_piece_count (n, entries_per_piece);
  uint64_t buckets = state->buckets;
  placing->taken.assign (placing->pieces * buckets, 0);
  placing->unhashed.assign (placing->pieces, 0);
  uint64_t least = state->min_index;
  xparallel_pieces (n, entries_per_piece, [&] (size_t piece, size_t begin, size_t end) {
    uint32_t *mine = placing->taken.data () + piece * buckets;
    uint64_t unhashed = 0;
    for (size_t i = begin; i < end; i++)
      if (codes.in_gnu[i])
        mine[codes.gnu[i] % buckets]++;
      else if ((uint64_t) codes.index[i] >= least)
        unhashed++;
    placing->unhashed[piece] = unhashed;
  });
  for (size_t piece = 0; piece < placing->pieces; piece++)
    {
      const uint32_t *mine = placing->taken.data () + piece * buckets;
      for (uint64_t i = 0; i < buckets; i++)
        state->counts[i] += mine[i];
    }
}

// Once the buckets' first places are known (STATE's next_index), every
// piece puts its entries: chain words, bloom bits and new indexes.
void
place_gnu_hash_apart (const std::vector<elf_link_hash_entry *> &numbered, const name_codes &codes,
                      gnu_hash_state *state, gnu_placing_apart *placing)
{
  uint64_t buckets = state->buckets;
  // Each piece's first place in each bucket, the buckets' last places, and
  // each piece's first index for the unhashed entries it renumbers.
  std::vector<uint64_t> &last = state->counts;
  for (uint64_t i = 0; i < buckets; i++)
    {
      last[i] = state->next_index[i] + last[i] - 1;
      // A piece's count becomes where its first entry of the bucket goes,
      // counted from the bucket's first place.
      uint32_t before = 0;
      for (size_t piece = 0; piece < placing->pieces; piece++)
        {
          uint32_t &slot = placing->taken[piece * buckets + i];
          uint32_t here = slot;
          slot = before;
          before += here;
        }
    }
  uint64_t unhashed_next = state->min_index;
  for (uint64_t &n : placing->unhashed)
    {
      uint64_t here = n;
      n = unhashed_next;
      unhashed_next += here;
    }
  oxel *output = state->output;
  std::vector<uint64_t> &bloom = state->bloom;
  xparallel_pieces (numbered.size (), entries_per_piece, [&] (size_t piece, size_t begin, size_t end) {
    uint32_t *mine = placing->taken.data () + piece * buckets;
    uint64_t unhashed = placing->unhashed[piece];
    for (size_t i = begin; i < end; i++)
      {
        prefetch_numbered (numbered.data (), i, end, [] (const elf_link_hash_entry *) {});
        elf_link_hash_entry *h = numbered[i];
        if (!codes.in_gnu[i])
          {
            if ((uint64_t) codes.index[i] >= state->min_index)
              h->dynamic_index = (int64_t) unhashed++;
            continue;
          }
        uint32_t code = codes.gnu[i];
        uint64_t bucket = code % buckets;
        uint64_t word = (code >> state->word_shift) % bloom.size ();
        uint64_t bits = (uint64_t) 1 << (code & state->word_mask);
        bits |= (uint64_t) 1 << ((code >> state->second_shift) & state->word_mask);
        std::atomic_ref<uint64_t> (bloom[word]).fetch_or (bits, std::memory_order_relaxed);
        uint64_t place = state->next_index[bucket] + mine[bucket]++;
        uint32_t chain = code & ~1u;
        if (place == last[bucket])
          chain |= 1;
        oxel_put_32 (output, chain, state->chains + (place - state->symbol_offset) * 4);
        h->dynamic_index = (int64_t) place;
      }
  });
}

// The .dynstr offsets of a big table's numbered entries (each there once)
// on the threads. The references are given up as one after the other
// would, but should any index be out of range or have none left, the
// references are taken back and the indexes put back, for the walk in
// order to report each where it lies. Returns false then.
bool
finalize_dynstr_offsets_apart (const std::vector<elf_link_hash_entry *> &numbered,
                               elf_string_table_builder *strings)
{
  size_t n = numbered.size ();
  // Each index as it was, shifted up by one, with the low bit set when its
  // reference was given up.
  std::vector<uint64_t> was (n);
  std::atomic<bool> bad = false;
  xparallel_pieces (n, entries_per_piece, [&] (size_t, size_t begin, size_t end) {
    bool mine = false;
    for (size_t i = begin; i < end; i++)
      {
        prefetch_numbered (numbered.data (), i, end, [strings] (const elf_link_hash_entry *h) {
          _oxel_elf_strtab_prefetch_index (strings, (size_t) h->dynstr_offset);
        });
        elf_link_hash_entry *h = numbered[i];
        uint64_t index = h->dynstr_offset;
        if (index == 0)
          continue;
        bool missed = false;
        h->dynstr_offset = _oxel_elf_strtab_final_offset_shared (strings, (size_t) index, &missed);
        was[i] = index << 1 | !missed;
        mine |= missed;
      }
    if (mine)
      bad.store (true, std::memory_order_relaxed);
  });
  if (!bad.load ())
    return true;
  for (size_t i = 0; i < n; i++)
    if (was[i] != 0)
      {
        if (was[i] & 1)
          _oxel_elf_strtab_give_back_ref (strings, (size_t) (was[i] >> 1));
        numbered[i]->dynstr_offset = was[i] >> 1;
      }
  return false;
}

bool
elf_finalize_dynstr_offset (elf_link_hash_entry *h, elf_string_table_builder *builder)
{
  if (h->dynamic_index != -1 && h->dynstr_offset != 0)
    h->dynstr_offset = _oxel_elf_strtab_final_offset (builder, h->dynstr_offset);
  return true;
}

// Writes VALUE as one .hash word of SIZE bytes.
void
put_hash_word (oxel *output, unsigned size, uint64_t value, oxel_byte *p)
{
  switch (size)
    {
    case 1:
      *p = (oxel_byte) value;
      break;
    case 2:
      oxel_put_16 (output, value, p);
      break;
    case 4:
      oxel_put_32 (output, value, p);
      break;
    default:
      oxel_put_64 (output, value, p);
      break;
    }
}

bool
is_string_tag (int64_t tag)
{
  return tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH || tag == DT_AUDIT
         || tag == DT_DEPAUDIT || tag == DT_AUXILIARY || tag == DT_FILTER;
}
}

bool
_oxel_elf_symbol_goes_in_hash (elf_link_hash_entry *h)
{
  if (h->forced_local)
    return false;
  switch (h->base.kind)
    {
    case LINK_SYM_UNDEFINED:
    case LINK_SYM_WEAK_UNDEFINED:
      return false;
    case LINK_SYM_DEFINED:
    case LINK_SYM_WEAK_DEFINED:
      return h->base.u.defined.section != nullptr && h->base.u.defined.section->output_section != nullptr;
    default:
      return true;
    }
}

namespace
{
// The entries with an index that a part of the numbering's walk met, in
// walk order, and how many of them are local. The threads fill
// neighbouring parts entry by entry: each part has its cache lines to
// itself.
struct alignas (64) numbering_part
{
  std::vector<elf_link_hash_entry *> met;
  uint64_t locals = 0;
};

void
gather_numbered_in_part (size_t part, oxel_link_hash_entry *e, void *data)
{
  elf_link_hash_entry *h = elf_entry (e);
  if (h->dynamic_index == -1)
    return;
  numbering_part &mine = (*static_cast<std::vector<numbering_part> *> (data))[part];
  mine.met.push_back (h);
  mine.locals += h->forced_local;
}

// The numbering of a big table that the walk goes over whole, in parts on
// the threads: each part of the walk gathers its entries with an index,
// and once the counts before each part are known, every part numbers its
// own locals and globals where the walk in order would have. An entry met
// twice (through a warning in front of it; both lie in one bucket, so in
// one part) is numbered twice, the second number holding, as in the walk.
// FIRST is the count of symbols before the local entries; NUMBERED gets
// every entry met with an index, in walk order. *ONCE_EACH tells whether
// NUMBERED holds each entry once. Returns the count of global and local
// dynamic symbols, past the null symbol's index.
uint64_t
number_in_parts (elf_link_global_table *table, oxel_link_info *info, uint64_t first,
                 std::vector<elf_link_hash_entry *> *numbered, bool *once_each)
{
  oxel_link_symbol_table *links = info->link_table;
  std::vector<numbering_part> parts (oxel_link_hash_walk_part_count (links));
  oxel_link_hash_walk_in_parts (links, gather_numbered_in_part, &parts);
  size_t count = parts.size ();
  std::vector<uint64_t> locals_before (count), globals_before (count), met_before (count);
  uint64_t locals = first, globals = 0, met = 0;
  for (size_t p = 0; p < count; p++)
    {
      locals_before[p] = locals;
      globals_before[p] = globals;
      met_before[p] = met;
      locals += parts[p].locals;
      globals += parts[p].met.size () - parts[p].locals;
      met += parts[p].met.size ();
    }
  for (elf_local_dynamic_symbol *p = table->local_dynamic_list; p != nullptr; p = p->next)
    p->dynamic_index = (int64_t) ++locals;
  table->local_dynamic_symbol_count = locals;
  numbered->resize (met);
  std::atomic<bool> twice = false;
  xparallel_claimed_parts (count, [&] (size_t p) {
    std::vector<elf_link_hash_entry *> &mine = parts[p].met;
    uint64_t local = locals_before[p], global = locals + globals_before[p];
    for (size_t i = 0; i < mine.size (); i++)
      {
        prefetch_numbered (mine.data (), i, mine.size (), [] (const elf_link_hash_entry *) {});
        elf_link_hash_entry *h = mine[i];
        h->dynamic_index = (int64_t) (h->forced_local ? ++local : ++global);
      }
    // An entry met twice kept only its second number.
    local = locals_before[p];
    global = locals + globals_before[p];
    for (size_t i = 0; i < mine.size (); i++)
      {
        prefetch_numbered (mine.data (), i, mine.size (), [] (const elf_link_hash_entry *) {});
        elf_link_hash_entry *h = mine[i];
        if (h->dynamic_index != (int64_t) (h->forced_local ? ++local : ++global))
          twice.store (true, std::memory_order_relaxed);
      }
    if (!mine.empty ())
      memcpy (numbered->data () + met_before[p], mine.data (), mine.size () * sizeof mine[0]);
    std::vector<elf_link_hash_entry *> ().swap (mine);
  });
  *once_each = !twice.load ();
  table->dynamic_symbol_count = locals + globals + 1;
  return locals + globals + 1;
}

// The numbering, keeping in NUMBERED (when not null) every entry it met
// with an index, in walk order; *ONCE_EACH (when not null) is set when
// NUMBERED is known to hold each entry once.
uint64_t
renumber_dynamic_symbols (oxel *output, oxel_link_info *info, uint64_t *section_symbol_count,
                          std::vector<elf_link_hash_entry *> *numbered, bool *once_each = nullptr)
{
  if (once_each != nullptr)
    *once_each = false;
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return 0;
  uint64_t count = 0;
  if (oxel_output_is_pic (info)
      || table->relocatable_executable)
    {
      const elf_backend_data *record = get_elf_backend_data (output);
      for (asection *p = output->sections; p != nullptr; p = p->next)
        {
          uint64_t index = 0;
          if ((p->flags & (EXCLUDE | ALLOC)) == ALLOC && table->has_dynamic_relocs
              && !record->skip_section_dynsym (output, info, p))
            index = ++count;
          if (section_symbol_count != nullptr)
            if (elf_section_data *d = oxel_elf_section_data (p))
              d->dynamic_index = index;
        }
    }
  if (section_symbol_count != nullptr)
    *section_symbol_count = count;

  if (numbered != nullptr)
    numbered->clear ();
  // A walk of the whole table (as the listed walk below is when most
  // entries are listed) goes in parts on a big table.
  const elf_entry_list *listed = &table->dynamic_entries;
  if (numbered != nullptr && once_each != nullptr && xparallel_thread_count () > 1
      && (listed->lost || listed->count > info->link_table->table.count / 4)
      && oxel_link_hash_walk_part_count (info->link_table) > 1)
    return number_in_parts (table, info, count, numbered, once_each);

  number_state state {count, {}, numbered};
  // Only entries with an index are numbered.
  _oxel_elf_walk_listed_entries (
    info, &table->dynamic_entries,
    [] (oxel_link_hash_entry *e, void *data) {
      return elf_number_dynamic_entry (elf_entry (e), static_cast<number_state *> (data));
    },
    &state);
  for (elf_local_dynamic_symbol *p = table->local_dynamic_list; p != nullptr; p = p->next)
    p->dynamic_index = (int64_t) ++state.count;
  table->local_dynamic_symbol_count = state.count;
  // An entry met twice (through a warning in front of it) is numbered
  // twice, as a walk per group would.
  for (elf_link_hash_entry *h : state.globals)
    h->dynamic_index = (int64_t) ++state.count;
  table->dynamic_symbol_count = state.count + 1;
  return state.count + 1;
}
}

uint64_t
_oxel_elf_renumber_dynamic_symbols (oxel *output, oxel_link_info *info, uint64_t *section_symbol_count)
{
  return renumber_dynamic_symbols (output, info, section_symbol_count, nullptr);
}

namespace
{
// The fewest hash codes whose search for a bucket count runs on the
// threads, and the candidates the threads cost in one round.
constexpr uint64_t search_apart_least = 16384;
constexpr size_t search_round = 32;

// The cost of C buckets for the COUNT codes of HASHES, as the search
// reckons it, COUNTS room for C counts.
uint64_t
bucket_count_cost (const uint32_t *hashes, uint64_t count, uint64_t c, uint64_t symbols, uint64_t entry,
                   uint32_t *counts)
{
  memset (counts, 0, c * sizeof (uint32_t));
  for (uint64_t j = 0; j < count; j++)
    counts[hashes[j] % c]++;
  uint64_t cost = (2 + symbols) * entry;
  for (uint64_t j = 0; j < c; j++)
    cost += (uint64_t) counts[j] * counts[j];
  uint64_t factor = c / (4096 / entry) + 1;
  return cost * factor * factor;
}

// The search of elf_choose_bucket_count for many codes: the candidates are
// costed a round at a time on the threads, each thread with counts of its
// own, and the round's costs then taken in order as the search one after
// the other takes them, up to where it stops. 0 when there is no room for
// the counts (the search in order then runs, and reports it).
uint64_t
search_bucket_count_apart (const uint32_t *hashes, uint64_t count, bool gnu_hash, uint64_t minimum, uint64_t maximum,
                           uint64_t best, uint64_t symbols, uint64_t entry)
{
  size_t pieces = xparallel_piece_count (search_round, 1);
  std::vector<std::unique_ptr<uint32_t[]>> counts (pieces);
  for (auto &room : counts)
    {
      // Only the counts a candidate uses are ever touched.
      room.reset (new (std::nothrow) uint32_t[maximum]);
      if (room == nullptr)
        return 0;
    }
  uint64_t best_cost = ~(uint64_t) 0;
  unsigned no_gain = 0;
  std::vector<uint64_t> round;
  std::vector<uint64_t> costs (search_round);
  for (uint64_t c = minimum; c < maximum;)
    {
      round.clear ();
      for (; c < maximum && round.size () < search_round; c++)
        if (!gnu_hash || (c & 31) != 0)
          round.push_back (c);
      xparallel_pieces (round.size (), 1, [&] (size_t piece, size_t begin, size_t end) {
        for (size_t k = begin; k < end; k++)
          costs[k] = bucket_count_cost (hashes, count, round[k], symbols, entry, counts[piece].get ());
      });
      for (size_t k = 0; k < round.size (); k++)
        if (costs[k] < best_cost)
          {
            best_cost = costs[k];
            best = round[k];
            no_gain = 0;
          }
        // Past a hundred candidates without gain the search is futile.
        else if (++no_gain == 100)
          return best;
    }
  return best;
}
}

uint64_t
elf_choose_bucket_count (oxel_link_info *info, const uint32_t *hashes, uint64_t count, bool gnu_hash)
{
  if (!info->optimize)
    {
      uint64_t best = 0;
      for (size_t i = 0; bucket_counts[i] != 0; i++)
        {
          best = bucket_counts[i];
          if (count < bucket_counts[i + 1])
            break;
        }
      if (gnu_hash && best < 2)
        best = 2;
      return best;
    }

  elf_link_global_table *table = elf_link_table (info);
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  uint64_t entry = record->s->hash_entry_bytes;
  uint64_t minimum = count / 4 != 0 ? count / 4 : 1;
  uint64_t maximum = count * 2;
  uint64_t best = maximum;
  if (gnu_hash)
    {
      if (minimum < 2)
        minimum = 2;
      if ((best & 31) == 0)
        best++;
    }
  if (maximum == 0)
    return best != 0 ? best : 1;
  uint64_t symbols = table != nullptr ? table->dynamic_symbol_count : count;
  if (count >= search_apart_least && xparallel_thread_count () > 1)
    if (uint64_t found = search_bucket_count_apart (hashes, count, gnu_hash, minimum, maximum, best, symbols, entry))
      return found;
  std::unique_ptr<uint64_t[]> counts (new (std::nothrow) uint64_t[maximum]);
  if (counts == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return 0;
    }
  uint64_t best_cost = ~(uint64_t) 0;
  unsigned no_gain = 0;
  for (uint64_t c = minimum; c < maximum; c++)
    {
      if (gnu_hash && (c & 31) == 0)
        continue;
      memset (counts.get (), 0, c * sizeof (uint64_t));
      for (uint64_t j = 0; j < count; j++)
        counts[hashes[j] % c]++;
      uint64_t cost = (2 + symbols) * entry;
      for (uint64_t j = 0; j < c; j++)
        cost += counts[j] * counts[j];
      uint64_t factor = c / (4096 / entry) + 1;
      cost *= factor * factor;
      if (cost < best_cost)
        {
          best_cost = cost;
          best = c;
          no_gain = 0;
        }
      // Past a hundred candidates without gain the search is futile.
      else if (++no_gain == 100)
        break;
    }
  return best;
}

bool
oxel_elf_size_dynsym_hash_dynstr (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  const elf_backend_data *record = get_elf_backend_data (output);

  // 1, 2.
  record->pick_index_sections (output, info);
  bool dynamic = table->dynamic_sections_made;
  if (!dynamic && !elf_has_feature (record, ELF_FEATURE_DYNSYMS_NUMBERED_ALWAYS))
    return true;
  uint64_t section_symbols = 0;
  // The entries with dynamic indexes, in walk order: the steps below look
  // at no other entry and add none, and no index they change becomes or
  // stops being -1, so they go over these instead of the whole table.
  std::vector<elf_link_hash_entry *> numbered;
  bool once_each = false;
  uint64_t count
    = renumber_dynamic_symbols (output, info, &section_symbols, dynamic ? &numbered : nullptr, &once_each);
  if (!dynamic)
    return true;
  // A big table whose numbered entries are each there once goes through
  // the steps below in pieces on the threads.
  bool apart = once_each && xparallel_piece_count (numbered.size (), entries_per_piece) > 1;
  bool (*gnu_hashed) (elf_link_hash_entry *)
    = record->goes_in_hash_sections != nullptr ? record->goes_in_hash_sections : _oxel_elf_symbol_goes_in_hash;

  auto for_numbered = [&numbered] (auto callback, auto *state) {
    for (elf_link_hash_entry *h : numbered)
      callback (h, state);
  };
  const elf_class_layout *layout = record->s;

  // 3. .gnu.version.
  asection *versym = elf_owner_section (info, ".gnu.version");
  asection *dynsym = table->dynsym_section;
  asection *dynstr = elf_owner_section (info, ".dynstr");
  if (versym == nullptr || dynsym == nullptr || dynstr == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  if ((versym->flags & EXCLUDE) == 0)
    {
      versym->size = 2 * count;
      versym->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, versym->size));
      if (versym->contents == nullptr || !_oxel_elf_append_dynamic_tag (info, DT_VERSYM, 0))
        return false;
    }

  // 4. .dynsym: the null symbol and the section symbols stay zero here.
  dynsym->size = count * layout->symbol_bytes;
  dynsym->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, dynsym->size));
  if (dynsym->contents == nullptr)
    return false;
  (void) section_symbols;

  name_codes codes;
  if (apart)
    hash_names_apart (numbered, elf_owner_section (info, ".hash") != nullptr,
                      elf_owner_section (info, ".gnu.hash") != nullptr ? gnu_hashed : nullptr, &codes);

  // 5, 6. .hash.
  table->hash_bucket_count = 0;
  if (asection *hash = elf_owner_section (info, ".hash"))
    {
      sysv_state state;
      if (apart)
        state.codes = std::move (codes.sysv);
      else
        elf_collect_sysv_hash_codes (numbered, &state);
      uint64_t buckets = elf_choose_bucket_count (info, state.codes.data (), state.codes.size (), false);
      if (buckets == 0)
        return false;
      table->hash_bucket_count = buckets;
      unsigned entry = hash->entry_size;
      if (entry != 1 && entry != 2 && entry != 4 && entry != 8)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return false;
        }
      hash->size = (2 + buckets + count) * entry;
      hash->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, hash->size));
      if (hash->contents == nullptr)
        return false;
      put_hash_word (output, entry, buckets, hash->contents);
      put_hash_word (output, entry, count, hash->contents + entry);
    }

  // 7. .gnu.hash.
  if (asection *gnu = elf_owner_section (info, ".gnu.hash"))
    {
      gnu_hash_state state {};
      state.output = output;
      state.hashed = gnu_hashed;
      state.min_index = ~(uint64_t) 0;
      if (apart)
        {
          for (size_t i = 0; i < codes.gnu.size (); i++)
            if (codes.in_gnu[i])
              state.codes.push_back (codes.gnu[i]);
          for (uint64_t least : codes.least_gnu_index)
            if (least < state.min_index)
              state.min_index = least;
        }
      else
        {
          state.by_index.assign (count, 0);
          elf_gather_dynsym_hash_values (numbered, &state);
        }
      uint64_t n = state.codes.size ();
      uint64_t buckets = elf_choose_bucket_count (info, state.codes.data (), n, true);
      if (buckets == 0)
        return false;
      unsigned address_bytes = layout->address_bits / 8;
      if (n == 0)
        {
          gnu->size = 20 + address_bytes;
          gnu->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, gnu->size));
          if (gnu->contents == nullptr)
            return false;
          oxel_put_32 (output, 1, gnu->contents);
          oxel_put_32 (output, 1, gnu->contents + 4);
          oxel_put_32 (output, 1, gnu->contents + 8);
          oxel_put_32 (output, 0, gnu->contents + 12);
        }
      else
        {
          unsigned b;
          if (n < 4)
            b = 5;
          else
            {
              unsigned l = 0;
              for (uint64_t v = n; v != 0; v >>= 1)
                l++;
              b = (n & ((uint64_t) 1 << (l - 2))) != 0 ? l + 3 : l + 2;
            }
          unsigned shift = layout->elf_class == ELFCLASS64 ? 6 : 5;
          if (b < shift)
            b = shift;
          uint64_t bloom_bits = (uint64_t) 1 << b;
          state.bloom.assign (bloom_bits >> shift, 0);
          state.word_shift = shift;
          state.word_mask = (1u << shift) - 1;
          state.second_shift = b;
          state.buckets = buckets;
          state.symbol_offset = count - n;
          state.counts.assign (buckets, 0);
          state.next_index.assign (buckets, 0);
          gnu_placing_apart placing {};
          bool place_apart = apart && xparallel_piece_count (numbered.size (), entries_per_piece) * buckets
                                        <= most_piece_buckets;
          if (place_apart)
            count_gnu_places_apart (codes, &state, &placing);
          else
            {
              if (apart)
                {
                  // The placing in order wants each code by index.
                  state.by_index.assign (count, 0);
                  for (size_t i = 0; i < numbered.size (); i++)
                    if (codes.in_gnu[i])
                      state.by_index[(size_t) codes.index[i]] = codes.gnu[i];
                }
              for (uint32_t code : state.codes)
                state.counts[code % buckets]++;
            }
          uint64_t next = state.symbol_offset;
          for (uint64_t i = 0; i < buckets; i++)
            if (state.counts[i] != 0)
              {
                state.next_index[i] = next;
                next += state.counts[i];
              }
          if (next != count)
            {
              _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
              return false;
            }
          gnu->size = (4 + buckets + n) * 4 + bloom_bits / 8;
          gnu->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (output, gnu->size));
          if (gnu->contents == nullptr)
            return false;
          oxel_byte *p = gnu->contents;
          oxel_put_32 (output, buckets, p);
          oxel_put_32 (output, state.symbol_offset, p + 4);
          oxel_put_32 (output, state.bloom.size (), p + 8);
          oxel_put_32 (output, b, p + 12);
          oxel_byte *bucket_words = p + 16 + bloom_bits / 8;
          for (uint64_t i = 0; i < buckets; i++)
            oxel_put_32 (output, state.counts[i] != 0 ? state.next_index[i] : 0, bucket_words + i * 4);
          state.chains = bucket_words + buckets * 4;
          state.unhashed_next = state.min_index;
          if (place_apart)
            place_gnu_hash_apart (numbered, codes, &state, &placing);
          else
            for_numbered (elf_place_gnu_hash_symbol, &state);
          for (size_t i = 0; i < state.bloom.size (); i++)
            if (layout->elf_class == ELFCLASS64)
              oxel_put_64 (output, state.bloom[i], p + 16 + i * 8);
            else
              oxel_put_32 (output, state.bloom[i], p + 16 + i * 4);
        }
    }

  // 8. .dynstr: laid out, and every index stored so far becomes an offset.
  // The builder is given up below, once its bytes are out: a second sizing
  // has none to lay out.
  elf_string_table_builder *strings = table->dynamic_strings;
  if (strings == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  _oxel_elf_strtab_lay_out (strings);
  if (info->hooks != nullptr && info->hooks->ctf_strtab_ready != nullptr)
    info->hooks->ctf_strtab_ready (info, strings);
  if (asection *dyn = table->dynamic_section)
    for (oxel_size_type off = 0; off + layout->dyn_bytes <= dyn->size; off += layout->dyn_bytes)
      {
        Elf_Internal_DynamicEntry entry;
        layout->get_dyn (output, dyn->contents + off, &entry);
        if (is_string_tag (entry.d_tag))
          entry.d_val = _oxel_elf_strtab_final_offset (strings, entry.d_val);
        else if (entry.d_tag == DT_STRSZ)
          entry.d_val = _oxel_elf_strtab_extent (strings);
        else
          continue;
        layout->put_dyn (output, &entry, dyn->contents + off);
      }
  for (elf_local_dynamic_symbol *p = table->local_dynamic_list; p != nullptr; p = p->next)
    p->symbol.st_name = (uint32_t) _oxel_elf_strtab_final_offset (strings, p->symbol.st_name);
  if (!apart || !finalize_dynstr_offsets_apart (numbered, strings))
    for_numbered (elf_finalize_dynstr_offset, strings);
  if (!_oxel_elf_fix_version_string_offsets (output, info))
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  dynstr->size = _oxel_elf_strtab_extent (strings);
  // Every offset is final now: .dynstr becomes its bytes, which take a
  // fraction of the builder's room (an entry of 32 bytes per string) and
  // are all the final link writes of it.
  dynstr->contents = static_cast<oxel_byte *> (oxel_arena_alloc (output, dynstr->size));
  if (dynstr->contents == nullptr || !_oxel_elf_strtab_render (strings, dynstr->contents, dynstr->size))
    return false;
  _oxel_elf_strtab_destroy (strings);
  table->dynamic_strings = nullptr;
  // Nothing walks the list of dynamic entries once they are numbered; a
  // lost list would send a late walk over the whole table.
  _oxel_elf_entry_list_free (&table->dynamic_entries);
  table->dynamic_entries.lost = true;

  // 9. The closing DT_NULL entries, with room for tags added after layout.
  for (unsigned i = 0; i <= info->spare_dynamic_tags; i++)
    if (!_oxel_elf_append_dynamic_tag (info, DT_NULL, 0))
      return false;
  return true;
}

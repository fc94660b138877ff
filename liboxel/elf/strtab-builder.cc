// The builder of ELF string tables being written (.shstrtab, .strtab, the
// linker's .dynstr). Every distinct string gets one entry and an index; the
// entry counts its references so that strings of rejected inputs and of
// vanished sections drop out. Layout stores a string that is the tail of a
// longer referenced string inside that string ("yz" inside "xyz").
//
// A final link adds a name per output symbol, so the builder is kept lean:
// the entries lie in one array in index order, found through an
// open-addressed table of (hash tag, index) words. Each entry reads its
// string's last sixteen bytes while the string is being hashed anyway, so
// that layout sorts and shares strings without visiting most of them again.
//
// A link's dynamic symbols name themselves in .dynstr as they enter, long
// before anything reads the indexes: their names are queued and entered
// together, their strings read on the threads, the first time the builder
// is looked at.
#include "elf/backend.h"
#include "object-arena.h"
#include "parallel.h"
#include "xmem.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>
#include <ctime>
#include <cstdio>

namespace
{
constexpr size_t no_index = (size_t) -1;

// The 2^31 - 1 limit keeps every length representable, negated, in len.
constexpr size_t longest_string = 0x7ffffffe;

// Indexes live in 32 bits of a slot; the last value stays free.
constexpr uint64_t most_entries = UINT32_MAX;

constexpr size_t key_bytes = 8;

// The room entering a queued name on the threads takes: what it keeps of
// its entry and string, and six numbers.
constexpr size_t queued_scratch_bytes = 4 * sizeof (uint64_t) + 6 * sizeof (uint32_t);

struct strtab_entry
{
  const char *string;
  // The string's last eight bytes: the first byte from the end in the top
  // byte of the key, then the next ones, 0 for places before the string's
  // start (no string holds a NUL).
  uint64_t key;
  // While adding, the eight bytes before those, held the same way; after
  // layout the entry's offset; during layout, for a tail string, the index
  // of the entry whose bytes hold it.
  uint64_t word;
  // 0 unused; the length with its NUL while adding; after layout, negative
  // -(length + 1) for a string stored as the tail of another.
  int32_t len;
  uint32_t refs;
};

// The eight bytes at BYTES as a number whose lowest byte is the first.
inline uint64_t
little_endian_word (const void *bytes)
{
  uint64_t word;
  memcpy (&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64 (word);
  return word;
}

// The key of the eight bytes that end SKIP bytes before the end of STRING
// (of LEN bytes). The key's bytes in order from the lowest are the string's
// in order up to that end, which is a word read when eight of them are
// there; when fewer, the string's first word holds them at its start (the
// key then starts with zeros); a string shorter than a word goes byte by
// byte, as nothing may be read past its end.
uint64_t
tail_key (const char *string, size_t len, size_t skip = 0)
{
  if (len <= skip)
    return 0;
  size_t before = len - skip;
  if (before >= key_bytes)
    return little_endian_word (string + before - key_bytes);
  if (len >= key_bytes)
    return little_endian_word (string) << (8 * (key_bytes - before));
  const unsigned char *end = reinterpret_cast<const unsigned char *> (string) + before;
  uint64_t key = 0;
  for (size_t k = 0; k < before; k++)
    key |= (uint64_t) *(end - 1 - k) << (8 * (key_bytes - 1 - k));
  return key;
}

// The bytes the two keys of an item hold.
constexpr size_t keyed_bytes = 2 * key_bytes;

// The 32 bits of a string's hash that place it in the slot table and that
// its slot keeps to tell most other strings apart without a visit.
uint32_t
hash_tag (uint64_t hash)
{
  return (uint32_t) ((hash * 0x9e3779b97f4a7c15ull) >> 32);
}

// A referenced string being sorted: its key, its index and its bare length.
struct sort_item
{
  uint64_t key;
  uint32_t index;
  uint32_t len;
};

struct reversed_order
{
  const strtab_entry *entries;

  const unsigned char *text (const sort_item &item) const
  {
    return reinterpret_cast<const unsigned char *> (entries[item.index].string);
  }

  // The key of the eight bytes before the last eight, which the entry
  // keeps until layout gives it its offset. Only strings whose last
  // eight bytes agree need it: one visit to the entry, none to the string.
  uint64_t key2 (const sort_item &item) const { return entries[item.index].word; }

  // Orders by the reversed strings, so that a string sorts right before
  // every string it is the tail of.
  int compare (const sort_item &a, const sort_item &b) const
  {
    if (a.key != b.key)
      return a.key < b.key ? -1 : 1;
    // Equal keys: the strings are equal or both at least eight bytes long.
    size_t lx = a.len, ly = b.len;
    if (lx < key_bytes || ly < key_bytes)
      return (lx > ly) - (lx < ly);
    if (uint64_t ka = key2 (a), kb = key2 (b); ka != kb)
      return ka < kb ? -1 : 1;
    if (lx < keyed_bytes || ly < keyed_bytes)
      return (lx > ly) - (lx < ly);
    const unsigned char *px = text (a) + lx - keyed_bytes;
    const unsigned char *py = text (b) + ly - keyed_bytes;
    size_t n = (lx < ly ? lx : ly) - keyed_bytes;
    for (size_t i = 0; i < n; i++)
      {
        int d = (int) *--px - (int) *--py;
        if (d != 0)
          return d;
      }
    return (lx > ly) - (lx < ly);
  }

  // The key that holds the byte DEPTH places from the end (below 16).
  uint64_t key_at (const sort_item &item, size_t depth) const { return depth < key_bytes ? item.key : key2 (item); }

  // The byte DEPTH places from the end of the item's string, -1 past its
  // start (so a string sorts before every longer string it is the tail of).
  int byte_at (const sort_item &item, size_t depth) const
  {
    if (depth < keyed_bytes)
      {
        int byte = (int) ((key_at (item, depth) >> (8 * (key_bytes - 1 - depth % key_bytes))) & 0xff);
        return byte != 0 ? byte : -1;
      }
    return depth < item.len ? (int) text (item)[item.len - 1 - depth] : -1;
  }

  // Whether the string of SHORTER is the tail of the longer one of LONGER.
  bool is_tail_of (const sort_item &shorter, const sort_item &longer) const
  {
    size_t slen = shorter.len, llen = longer.len;
    if (slen >= llen)
      return false;
    if (slen < key_bytes)
      {
        uint64_t mask = ~uint64_t (0) << (8 * (key_bytes - slen));
        return (longer.key & mask) == shorter.key;
      }
    if (shorter.key != longer.key)
      return false;
    if (slen < keyed_bytes)
      {
        uint64_t mask = slen == key_bytes ? 0 : ~uint64_t (0) << (8 * (keyed_bytes - slen));
        return (key2 (longer) & mask) == key2 (shorter);
      }
    return key2 (shorter) == key2 (longer)
           && memcmp (text (longer) + llen - slen, text (shorter), slen - keyed_bytes) == 0;
  }

  // Sorts V[0, N), whose strings agree in their last START_DEPTH bytes, by
  // three-way radix quicksort on the reversed strings:
  // each byte is compared once per partition step instead of once per
  // string comparison. Ranges wait on an explicit stack, so a long run of
  // long strings that share their tails cannot deepen the C++ stack; short
  // ranges end with insertion sort.
  void sort (sort_item *v, size_t n, size_t start_depth = 0) const
  {
    struct range
    {
      size_t lo, n, depth;
    };
    std::vector<range> pending;
    pending.push_back ({0, n, start_depth});
    while (!pending.empty ())
      {
        range r = pending.back ();
        pending.pop_back ();
        sort_item *a = v + r.lo;
        if (r.n < 16)
          {
            for (size_t i = 1; i < r.n; i++)
              for (size_t j = i; j > 0 && compare (a[j - 1], a[j]) > 0; j--)
                std::swap (a[j - 1], a[j]);
            continue;
          }
        std::swap (a[0], a[r.n / 2]);
        int pivot = byte_at (a[0], r.depth);
        // a[0, lt) below the pivot byte, a[lt, i) equal, a[gt, n) above.
        size_t lt = 0, i = 1, gt = r.n;
        while (i < gt)
          {
            int c = byte_at (a[i], r.depth);
            if (c < pivot)
              std::swap (a[lt++], a[i++]);
            else if (c > pivot)
              std::swap (a[i], a[--gt]);
            else
              i++;
          }
        if (lt > 1)
          pending.push_back ({r.lo, lt, r.depth});
        if (r.n - gt > 1)
          pending.push_back ({r.lo + gt, r.n - gt, r.depth});
        // Strings that ended at this depth are equal only to themselves.
        if (pivot >= 0 && gt - lt > 1)
          pending.push_back ({r.lo + lt, gt - lt, r.depth + 1});
      }
  }

  // Sorts the fewer than SHORT_RUN items of A: first by their keys alone,
  // then each run of equal keys by the rest of compare. Strings whose last
  // eight bytes agree are told apart by their second keys, each a visit to
  // an entry somewhere in the array: they are all asked for at once, so that
  // the visits overlap while the keys are sorted, and each is read once.
  // SECOND: the items hold their second keys in place of their first ones,
  // so equal keys leave only the bytes before the last sixteen.
  static constexpr size_t short_run = 32;
  void insertion_sort (sort_item *a, size_t n, bool second = false) const
  {
    if (n < 2)
      return;
    if (!second)
      for (size_t i = 0; i < n; i++)
        if (a[i].len >= key_bytes)
          __builtin_prefetch (&entries[a[i].index].word);
    for (size_t i = 1; i < n; i++)
      {
        sort_item item = a[i];
        size_t j = i;
        for (; j > 0 && a[j - 1].key > item.key; j--)
          a[j] = a[j - 1];
        a[j] = item;
      }
    for (size_t start = 0, end; start + 1 < n; start = end)
      {
        for (end = start + 1; end < n && a[end].key == a[start].key; end++)
          ;
        if (end - start > 1)
          sort_equal_keys (a + start, end - start, second);
      }
  }

  // insertion_sort's sort of the N items of A, whose keys are equal: by
  // compare, on the second keys as read. Distinct strings with equal keys
  // are all at least eight bytes long, so that their lengths decide only
  // where their second keys are equal too.
  void sort_equal_keys (sort_item *a, size_t n, bool second) const
  {
    bool long_ones = !second;
    for (size_t i = 0; i < n; i++)
      long_ones = long_ones && a[i].len >= key_bytes;
    if (!long_ones)
      {
        for (size_t i = 1; i < n; i++)
          for (size_t j = i; j > 0 && compare (a[j - 1], a[j]) > 0; j--)
            std::swap (a[j - 1], a[j]);
        return;
      }
    uint64_t seconds[short_run];
    for (size_t i = 0; i < n; i++)
      seconds[i] = key2 (a[i]);
    auto before = [this] (const sort_item &x, uint64_t sx, const sort_item &y, uint64_t sy) {
      return sx != sy ? sx < sy : compare (x, y) < 0;
    };
    for (size_t i = 1; i < n; i++)
      {
        sort_item item = a[i];
        uint64_t its = seconds[i];
        size_t j = i;
        for (; j > 0 && before (item, its, a[j - 1], seconds[j - 1]); j--)
          {
            a[j] = a[j - 1];
            seconds[j] = seconds[j - 1];
          }
        a[j] = item;
        seconds[j] = its;
      }
  }

  // Sorts V[0, N), whose keys agree in their first DEPTH bytes, by the
  // next byte of their keys in place (each item is moved straight to its
  // bucket, displacing the one there), then each bucket by the bytes after
  // it.
  // The keys order the strings as the reversed comparison does, so only
  // strings whose keys are all equal need their other bytes: no string
  // holds a NUL, so a key byte of 0 means the string has ended and the
  // bucket of 0 holds one string at most.
  // SECOND: the items' strings share their last eight bytes, and each
  // item holds its second key in place of its first (DEPTH from 8 to 15).
  void key_sort (sort_item *v, size_t n, unsigned depth, bool second = false) const
  {
    if (n < short_run)
      {
        insertion_sort (v, n, second);
        return;
      }
    if (depth >= keyed_bytes)
      {
        sort (v, n, keyed_bytes);
        return;
      }
    if (depth == key_bytes && !second)
      {
        sort_by_second_keys (v, n);
        return;
      }
    unsigned shift = 8 * (key_bytes - 1 - depth % key_bytes);
    auto digit_of = [shift] (const sort_item &item) { return (unsigned) (item.key >> shift) & 0xff; };
    // Names use few of the byte values: the passes over the digits go from
    // the least to the greatest one met.
    size_t counts[256] = {};
    unsigned least = 255, greatest = 0;
    for (size_t i = 0; i < n; i++)
      {
        unsigned digit = digit_of (v[i]);
        counts[digit]++;
        least = std::min (least, digit);
        greatest = std::max (greatest, digit);
      }
    size_t next[256], ends[256];
    size_t at = 0;
    for (unsigned digit = least; digit <= greatest; digit++)
      {
        next[digit] = at;
        at += counts[digit];
        ends[digit] = at;
      }
    for (unsigned digit = least; digit <= greatest; digit++)
      while (next[digit] < ends[digit])
        {
          sort_item item = v[next[digit]];
          unsigned its = digit_of (item);
          while (its != digit)
            {
              std::swap (item, v[next[its]++]);
              its = digit_of (item);
            }
          v[next[digit]++] = item;
        }
    for (unsigned digit = std::max (least, 1u); digit <= greatest; digit++)
      if (counts[digit] > 1)
        key_sort (v + ends[digit] - counts[digit], counts[digit], depth + 1, second);
  }

  // key_sort at depth 8 of V[0, N), whose strings share their last eight
  // bytes: each item's second key, a visit to its entry, is read once, in
  // one pass that asks for the entries some items ahead, and held in place
  // of the first key, all equal, while the items are sorted by it; the
  // radix passes then find it in the items instead of visiting every entry
  // again at each byte. The first key comes back after.
  void sort_by_second_keys (sort_item *v, size_t n) const
  {
    uint64_t first = v[0].key;
    constexpr size_t ahead = 16;
    for (size_t i = 0; i < n; i++)
      {
        if (i + ahead < n)
          __builtin_prefetch (&entries[v[i + ahead].index].word);
        v[i].key = key2 (v[i]);
      }
    key_sort (v, n, key_bytes, true);
    for (size_t i = 0; i < n; i++)
      v[i].key = first;
  }

  // Buckets from this many items to passes_most are sorted by
  // key_sort_in_passes: below, its counts cost more than key_sort's passes;
  // above, its second array would take too much room.
  static constexpr size_t passes_least = 256;
  static constexpr size_t passes_most = size_t (1) << 14;

  // key_sort of V[0, N), whose keys agree in their first DEPTH bytes, in
  // stable passes over the items, one per byte of the keys from the last
  // back to the one after the first DEPTH, each dealing the items into the
  // other of V and SCRATCH (room for N); a byte all the items share takes
  // no pass, and the bytes are all counted in one pass first. key_sort
  // moves each item once per byte as well, but also goes over every value
  // of the byte for each bucket of the byte before. Each run of equal keys
  // is then sorted by the rest.
  void key_sort_in_passes (sort_item *v, size_t n, unsigned depth, sort_item *scratch) const
  {
    uint32_t counts[key_bytes][256] = {};
    for (size_t i = 0; i < n; i++)
      {
        uint64_t key = v[i].key;
        for (unsigned p = 0; p < key_bytes; p++)
          counts[p][(key >> (8 * (key_bytes - 1 - p))) & 0xff]++;
      }
    sort_item *from = v, *to = scratch;
    for (unsigned p = key_bytes; p-- > depth;)
      {
        unsigned shift = 8 * (key_bytes - 1 - p);
        const uint32_t *count = counts[p];
        if (count[(from[0].key >> shift) & 0xff] == n)
          continue;
        uint32_t next[256];
        uint32_t at = 0;
        for (unsigned digit = 0; digit < 256; digit++)
          {
            next[digit] = at;
            at += count[digit];
          }
        for (size_t i = 0; i < n; i++)
          to[next[(from[i].key >> shift) & 0xff]++] = from[i];
        std::swap (from, to);
      }
    if (from != v)
      std::copy (from, from + n, v);
    // The runs of equal keys want their second keys, each a visit to an
    // entry: they are asked for some items ahead.
    constexpr size_t ahead = 32;
    for (size_t i = 0; i < n && i < ahead; i++)
      if (v[i].len >= key_bytes)
        __builtin_prefetch (&entries[v[i].index].word);
    for (size_t start = 0, end; start + 1 < n; start = end)
      {
        for (end = start + 1; end < n && v[end].key == v[start].key; end++)
          ;
        for (size_t i = start + ahead; i < end + ahead && i < n; i++)
          if (v[i].len >= key_bytes)
            __builtin_prefetch (&entries[v[i].index].word);
        size_t run = end - start;
        if (run >= short_run)
          sort_by_second_keys (v + start, run);
        else if (run > 1)
          sort_equal_keys (v + start, run, false);
      }
  }
};

// Below this many entries the sort runs on its caller alone in one piece.
constexpr size_t parallel_sort_least = 1 << 16;

// The fewest strings of a piece of the search for tails: a comparison of
// neighbours is quick.
constexpr size_t tails_piece_least = 1 << 14;

// The fewest entries of a piece of the layout's passes over the entry
// array: each entry is a few operations.
constexpr size_t layout_piece_least = 1 << 15;

// The sort's buckets for large tables: their keys' top two bytes.
constexpr size_t sort_buckets = 1 << 16;

// How many live entries each piece of the layout's first look has in each
// of the sort's buckets: sort_buckets numbers per piece, none without
// pieces.
struct bucket_counts
{
  std::unique_ptr<uint32_t[]> numbers;
  size_t pieces = 0;

  uint32_t *of (size_t piece) { return numbers.get () + piece * sort_buckets; }
  uint32_t &at (size_t piece, size_t bucket) { return numbers[piece * sort_buckets + bucket]; }
};

// The layout's first look at the entries of a large table, taken side by
// side in the pieces of [1, COUNT) that xparallel_pieces cuts for
// layout_piece_least (one piece on one thread): each piece counts its live
// entries in the sort's buckets (COUNTS, whose numbers each piece clears
// for itself, their pages coming in on its thread); the unreferenced ones
// lose their length. Returns the live entries.
size_t
count_live_apart (strtab_entry *entries, uint64_t count, bucket_counts &counts)
{
  size_t pieces = xparallel_piece_count (count - 1, layout_piece_least);
  counts.numbers.reset (new (std::nothrow) uint32_t[pieces * sort_buckets]);
  counts.pieces = counts.numbers != nullptr ? pieces : 0;
  std::vector<size_t> live (pieces, 0);
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    uint32_t *mine = counts.pieces != 0 ? counts.of (piece) : nullptr;
    if (mine != nullptr)
      memset (mine, 0, sort_buckets * sizeof (uint32_t));
    size_t n = 0;
    for (uint64_t i = begin + 1; i < end + 1; i++)
      if (entries[i].refs == 0)
        entries[i].len = 0;
      else
        {
          if (mine != nullptr)
            mine[entries[i].key >> 48]++;
          n++;
        }
    live[piece] = n;
  });
  size_t total = 0;
  for (size_t n : live)
    total += n;
  return total;
}

// The places of the pieces' entries in the sort's buckets, from COUNTS of
// several pieces: each count becomes the place its piece's first entry of
// the bucket goes to, ENDS[k] where bucket k ends. The buckets' sizes and
// then their places are worked out side by side in runs of buckets, around
// one pass over the sizes.
void
place_buckets_apart (bucket_counts &counts, uint64_t *ends)
{
  constexpr size_t bucket_run = 4096;
  size_t pieces = counts.pieces;
  xparallel_pieces (sort_buckets, bucket_run, [&] (size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; k++)
      {
        uint64_t n = 0;
        for (size_t piece = 0; piece < pieces; piece++)
          n += counts.at (piece, k);
        ends[k] = n;
      }
  });
  for (size_t k = 1; k < sort_buckets; k++)
    ends[k] += ends[k - 1];
  xparallel_pieces (sort_buckets, bucket_run, [&] (size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; k++)
      {
        uint64_t at = k == 0 ? 0 : ends[k - 1];
        for (size_t piece = 0; piece < pieces; piece++)
          {
            uint32_t n = counts.at (piece, k);
            counts.at (piece, k) = (uint32_t) at;
            at += n;
          }
      }
  });
}

// Fills SORTED with the LIVE referenced entries of ENTRIES[1, COUNT),
// ordered by their reversed strings. Large tables (COUNTS the buckets'
// counts of count_live_apart's pieces, else empty) are first dealt into the
// buckets of their keys' top two bytes (their strings' last two), straight
// from the entries, each piece of entries into its own places of each
// bucket; the buckets, which share nothing, are then sorted side by side.
// The strings are distinct, so the order is the same however the work is
// split.
void
gather_sorted (const strtab_entry *entries, uint64_t count, size_t live, bucket_counts &counts, sort_item *sorted)
{
  reversed_order order {entries};
  auto item_of = [entries] (uint64_t i) {
    const strtab_entry *e = &entries[i];
    return sort_item {e->key, (uint32_t) i, (uint32_t) e->len - 1};
  };
  auto sort_whole = [&] {
    size_t n = 0;
    for (uint64_t i = 1; i < count; i++)
      if (entries[i].refs != 0)
        new (&sorted[n++]) sort_item (item_of (i));
    order.key_sort (sorted, n, 0);
  };
  size_t pieces = counts.pieces;
  if (pieces == 0)
    return sort_whole ();
  // Each piece's count becomes the place its first entry of the bucket
  // goes to: the buckets in order, the pieces in order within each, so
  // that a bucket holds its entries in index order. ENDS[k] is where
  // bucket k ends. Counted in several pieces, they are placed on the
  // threads.
  std::unique_ptr<uint64_t[]> ends (new (std::nothrow) uint64_t[sort_buckets]);
  if (ends == nullptr)
    return sort_whole ();
  if (pieces == 1)
    for (size_t k = 0, at = 0; k < sort_buckets; k++)
      {
        uint32_t n = counts.at (0, k);
        counts.at (0, k) = (uint32_t) at;
        ends[k] = at += n;
      }
  else
    place_buckets_apart (counts, ends.get ());
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    uint32_t *next = counts.of (piece);
    for (uint64_t i = begin + 1; i < end + 1; i++)
      if (entries[i].refs != 0)
        new (&sorted[next[entries[i].key >> 48]++]) sort_item (item_of (i));
  });
  // Groups of neighbouring buckets of about even sizes, a few per thread.
  size_t groups_wanted = 8 * std::max<size_t> (1, xparallel_thread_count ());
  size_t per_group = live / groups_wanted + 1;
  std::vector<size_t> group_ends;
  for (size_t k = 0, group_start = 0; k < sort_buckets; k++)
    if (ends[k] - group_start >= per_group || k == sort_buckets - 1)
      {
        group_ends.push_back (k + 1);
        group_start = ends[k];
      }
  // Each thread takes the next group when done with its last: a thread the
  // system holds up sorts fewer groups instead of keeping the others
  // waiting for its fixed share.
  std::atomic<size_t> next_group = 0;
  xparallel_pieces (group_ends.size (), 1, [&] (size_t, size_t, size_t) {
    std::vector<sort_item> scratch;
    for (size_t g; (g = next_group.fetch_add (1, std::memory_order_relaxed)) < group_ends.size ();)
      for (size_t k = g == 0 ? 0 : group_ends[g - 1]; k < group_ends[g]; k++)
        {
          uint64_t first = k == 0 ? 0 : ends[k - 1];
          auto n = (size_t) (ends[k] - first);
          if (n < reversed_order::passes_least || n > reversed_order::passes_most)
            {
              if (n > 1)
                order.key_sort (sorted + first, n, 2);
              continue;
            }
          if (scratch.size () < n)
            scratch.resize (n);
          order.key_sort_in_passes (sorted + first, n, 2, scratch.data ());
        }
  });
}

// The offsets of the layout for a large table, side by side in the pieces
// of count_live_apart: each piece adds up the bytes of its strings stored
// whole, each then places them from where the pieces before it end, and
// last each tail takes its place inside its owner, whose offset is known
// by then. Returns the table's size.
uint64_t
place_strings_apart (strtab_entry *entries, uint64_t count)
{
  size_t pieces = xparallel_piece_count (count - 1, layout_piece_least);
  std::vector<uint64_t> starts (pieces + 1, 0);
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    uint64_t bytes = 0;
    for (uint64_t i = begin + 1; i < end + 1; i++)
      if (entries[i].refs != 0 && entries[i].len > 0)
        bytes += (uint64_t) entries[i].len;
    starts[piece + 1] = bytes;
  });
  starts[0] = 1;
  for (size_t piece = 0; piece < pieces; piece++)
    starts[piece + 1] += starts[piece];
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    uint64_t offset = starts[piece];
    for (uint64_t i = begin + 1; i < end + 1; i++)
      {
        strtab_entry *e = &entries[i];
        if (e->refs != 0 && e->len > 0)
          {
            e->word = offset;
            offset += (uint64_t) e->len;
          }
      }
  });
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t, size_t begin, size_t end) {
    for (uint64_t i = begin + 1; i < end + 1; i++)
      {
        strtab_entry *e = &entries[i];
        if (e->refs != 0 && e->len < 0)
          {
            const strtab_entry *owner = &entries[e->word];
            e->word = owner->word + (uint64_t) owner->len + (uint64_t) (int64_t) e->len;
          }
      }
  });
  return starts[pieces];
}

// The tail marking of the layout for many strings, on the threads. In
// the sorted order every string that ends another ends the one right after
// it (all the strings it ends follow it, and each of those ends the next),
// so a string is a tail exactly when it ends its right neighbour, and its
// owner is the first string from it on that ends no neighbour: the same
// owners as the walk back from the end finds. The neighbours are all
// compared before any second key gives way to an owner's index.
void
mark_tails_apart (strtab_entry *entries, const sort_item *sorted, size_t n)
{
  reversed_order order {entries};
  std::vector<unsigned char> ends_next (n, 0);
  xparallel_pieces (n, tails_piece_least, [&] (size_t, size_t begin, size_t end) {
    // Neighbours whose last eight bytes agree compare their second keys,
    // each a visit to an entry: they are asked for some items ahead.
    constexpr size_t ahead = 16;
    for (size_t k = begin; k < end; k++)
      {
        if (k + ahead < n && sorted[k + ahead].len >= key_bytes)
          __builtin_prefetch (&entries[sorted[k + ahead].index].word);
        ends_next[k] = k + 1 < n && order.is_tail_of (sorted[k], sorted[k + 1]);
      }
  });
  // Each piece marks the tails whose owner lies in it; those of its last
  // run, whose owner lies further on, wait for the owner that begins the
  // pieces after it.
  constexpr size_t none = (size_t) -1;
  size_t pieces = xparallel_piece_count (n, tails_piece_least);
  std::vector<size_t> first_owner (pieces, none), last_run (pieces);
  auto mark = [&] (size_t k, size_t owner) {
    strtab_entry *r = &entries[sorted[k].index];
    r->word = sorted[owner].index;
    r->len = -r->len;
  };
  xparallel_pieces (n, tails_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    size_t owner = none;
    size_t run = end;
    for (size_t k = end; k-- > begin;)
      if (!ends_next[k])
        owner = k;
      else if (owner != none)
        mark (k, owner);
      else
        run = k;
    first_owner[piece] = owner;
    last_run[piece] = run;
  });
  // The owner from each piece on, from the last piece back; the last
  // string ends no neighbour, so the last piece has one.
  std::vector<size_t> owner_from (pieces + 1, none);
  for (size_t piece = pieces; piece-- > 0;)
    owner_from[piece] = first_owner[piece] != none ? first_owner[piece] : owner_from[piece + 1];
  xparallel_pieces (n, tails_piece_least, [&] (size_t piece, size_t, size_t end) {
    for (size_t k = last_run[piece]; k < end; k++)
      mark (k, owner_from[piece + 1]);
  });
}
}

struct elf_string_table_builder
{
  // Open-addressed with linear probing: a slot holds a hash tag in its high
  // half and an index in its low half, 0 when empty. A slot whose index
  // a rollback gave up is only skipped; the next growth drops it.
  uint64_t *slots;
  unsigned slot_bits;
  uint64_t slots_used;
  // The slot table's memory served the threads of an insert of many names
  // as scratch room: it is filled again from the entries before the next
  // lookup.
  bool slots_stale;
  // Names queued by _oxel_elf_strtab_insert_later, entered before the
  // builder is next looked at; each waits in the entry past the live ones
  // and those queued before it (its string, and in the key where its index
  // goes). Room was made for all of them as they were queued: the entries,
  // and a slot table big enough for them all (SPARE_SLOTS of SPARE_BITS
  // bits, faulted in ahead on the helper) once the one in use was not.
  uint64_t queued;
  // How many may be queued with the room made so far (0 until some is).
  uint64_t queue_room;
  uint64_t *spare_slots;
  unsigned spare_bits;
  // Room for entering that many queued names on the threads, faulted in
  // ahead on the helper as the queue grows (null until it is long enough).
  void *queue_scratch;
  uint64_t scratch_names;
  object_arena *copies;         // strings the builder keeps copies of
  uint64_t count;
  uint64_t capacity;
  uint64_t laid_out_size;
  strtab_entry *entries;        // slot 0 stands for the empty string
};

namespace
{
uint64_t *
new_slots (unsigned bits)
{
  size_t bytes = sizeof (uint64_t) << bits;
  auto *slots = static_cast<uint64_t *> (oxel_heap_zalloc (bytes));
  if (slots != nullptr)
    xmem_advise_large_pages (slots, bytes);
  return slots;
}

uint64_t
slot_position (const elf_string_table_builder *b, uint32_t tag)
{
  return (uint64_t) tag >> (32 - b->slot_bits);
}

// Moves the live slots into FRESH, a zeroed table of BITS bits, bigger
// than the one in use.
void
move_slots (elf_string_table_builder *b, uint64_t *fresh, unsigned bits)
{
  uint64_t old_size = uint64_t (1) << b->slot_bits;
  uint64_t mask = (uint64_t (1) << bits) - 1;
  uint64_t used = 0;
  for (uint64_t i = 0; i < old_size; i++)
    {
      uint64_t slot = b->slots[i];
      if (slot == 0 || (uint32_t) slot >= b->count)
        continue;
      uint64_t at = (slot >> 32) >> (32 - bits);
      while (fresh[at] != 0)
        at = (at + 1) & mask;
      fresh[at] = slot;
      used++;
    }
  xmem_cancel_prefault (b->slots);
  free (b->slots);
  b->slots = fresh;
  b->slot_bits = bits;
  b->slots_used = used;
}

// Moves the live slots into a table twice as big.
bool
grow_slots (elf_string_table_builder *b)
{
  if (b->slot_bits >= 32)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  unsigned bits = b->slot_bits + 1;
  uint64_t *fresh = new_slots (bits);
  if (fresh == nullptr)
    return false;
  // The move reads each slot it may take before writing it: a page read
  // first is mapped to the system's page of zeros and faults again when
  // written (a large one then split into small ones, each faulting). A
  // big table's pages are faulted in for writing at once instead.
  xmem_prefault_for_writing (fresh, sizeof (uint64_t) << bits);
  move_slots (b, fresh, bits);
  return true;
}

uint64_t string_hash (const char *string, size_t length);

// Fills the slot table again from the live entries, after an insert of
// many names used its memory.
void
rebuild_slots (elf_string_table_builder *b)
{
  uint64_t size = uint64_t (1) << b->slot_bits;
  memset (b->slots, 0, size * sizeof (uint64_t));
  uint64_t mask = size - 1;
  uint64_t used = 0;
  for (uint64_t i = 1; i < b->count; i++)
    {
      const strtab_entry *e = &b->entries[i];
      if (e->len <= 0)
        continue;
      uint32_t tag = hash_tag (string_hash (e->string, (size_t) e->len - 1));
      uint64_t at = slot_position (b, tag);
      while (b->slots[at] != 0)
        at = (at + 1) & mask;
      b->slots[at] = (uint64_t) tag << 32 | i;
      used++;
    }
  b->slots_used = used;
  b->slots_stale = false;
}

// Makes room in the entry array for one more entry past the live ones
// and the queued names.
bool
reserve_entry (elf_string_table_builder *b)
{
  if (b->count + b->queued < b->capacity)
    return true;
  if (b->capacity >= most_entries)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  uint64_t capacity = std::min<uint64_t> (b->capacity * 2, most_entries);
  xmem_cancel_prefault (b->entries);
  b->entries = static_cast<strtab_entry *> (oxel_heap_realloc_or_free (b->entries, capacity * sizeof (strtab_entry)));
  if (b->entries == nullptr)
    return false;
  b->capacity = capacity;
  // The new half is filled in order, one entry a string, often during a
  // link's entering of symbols: the helper faults its pages in ahead of
  // the writes (the pages of the first half are in already, and touching
  // them changes nothing).
  xmem_prefault_touched_in_background (b->entries, capacity * sizeof (strtab_entry));
  return true;
}
}

elf_string_table_builder *
_oxel_elf_strtab_create (uint64_t expected)
{
  auto *b = static_cast<elf_string_table_builder *> (oxel_heap_alloc (sizeof (elf_string_table_builder)));
  if (b == nullptr)
    return nullptr;
  // A table grown in steps rehashes at each step: a count known up front
  // makes it the right size at once. The slot table stays at most half full.
  expected = std::min<uint64_t> (expected, uint64_t (1) << 28);
  unsigned bits = 7;
  while ((uint64_t (1) << bits) < 2 * expected)
    bits++;
  b->slots = new_slots (bits);
  if (b->slots == nullptr)
    {
      free (b);
      return nullptr;
    }
  // A builder sized up front is filled well after it is made: the helper
  // faults its pages in meanwhile, without the address-space lock.
  xmem_prefault_touched_in_background (b->slots, sizeof (uint64_t) << bits);
  b->slot_bits = bits;
  b->slots_used = 0;
  b->slots_stale = false;
  b->queued = 0;
  b->queue_room = 0;
  b->spare_slots = nullptr;
  b->spare_bits = 0;
  b->queue_scratch = nullptr;
  b->scratch_names = 0;
  b->copies = nullptr;
  b->laid_out_size = 0;
  b->count = 1;
  b->capacity = std::max<uint64_t> (64, expected + 1);
  b->entries = static_cast<strtab_entry *> (malloc (b->capacity * sizeof (strtab_entry)));
  if (b->entries != nullptr)
    xmem_prefault_touched_in_background (b->entries, b->capacity * sizeof (strtab_entry));
  else if (b->capacity > 64)
    {
      b->capacity = 64;
      b->entries = static_cast<strtab_entry *> (oxel_heap_alloc (b->capacity * sizeof (strtab_entry)));
    }
  if (b->entries == nullptr)
    {
      xmem_cancel_prefault (b->slots);
      free (b->slots);
      free (b);
      return nullptr;
    }
  b->entries[0] = strtab_entry {};
  return b;
}

void
_oxel_elf_strtab_destroy (elf_string_table_builder *b)
{
  if (b == nullptr)
    return;
  if (b->copies != nullptr)
    object_arena_free (b->copies);
  if (b->spare_slots != nullptr)
    xmem_free_in_background (b->spare_slots, sizeof (uint64_t) << b->spare_bits);
  if (b->queue_scratch != nullptr)
    xmem_free_in_background (b->queue_scratch, b->scratch_names * queued_scratch_bytes);
  // The big arrays go back on the helper thread: unmapping them is a good
  // part of a big link's last milliseconds.
  if (b->slots != nullptr)
    xmem_free_in_background (b->slots, sizeof (uint64_t) << b->slot_bits);
  xmem_free_in_background (b->entries, b->capacity * sizeof (strtab_entry));
  free (b);
}

void
_oxel_elf_strtab_prefetch (elf_string_table_builder *b, uint64_t hash)
{
  if (b->slots != nullptr)
    __builtin_prefetch (&b->slots[slot_position (b, hash_tag (hash))]);
}

namespace
{
// The length of a string as entered: a longer one is an internal fault
// (reported where it is entered) and enters cut short.
size_t
entered_length (size_t length)
{
  return length >= longest_string ? longest_string - 1 : length;
}

// The builder's hash of the LENGTH bytes of STRING. The link table's hash
// of names, which callers have at hand, is the same in full for many names
// of one shape, and every such name a lookup meets is a visit to its
// entry, far away in memory. Here each eight bytes go through a multiply
// and a shift, each step a bijection of the state, so that two strings of
// one length that differ in one word never agree; the length seeds it.
uint64_t
string_hash (const char *string, size_t length)
{
  const auto *s = reinterpret_cast<const unsigned char *> (string);
  uint64_t h = (uint64_t) length * 0x9e3779b97f4a7c15ull;
  size_t i = 0;
  for (; i + 8 <= length; i += 8)
    {
      uint64_t word;
      memcpy (&word, s + i, 8);
      h = (h ^ word) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
  // The last bytes, fewer than a word, the first of them lowest: the top
  // of the string's last word when it has one.
  uint64_t last = 0;
  if (size_t rest = length - i; rest != 0 && length >= 8)
    last = little_endian_word (s + length - 8) >> (8 * (8 - rest));
  else
    for (size_t k = 0; i + k < length; k++)
      last |= (uint64_t) s[i + k] << (8 * k);
  h = (h ^ last) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

// Enters STRING of HASH and LENGTH; KEYS () gives its two tail keys.
template <typename Keys>
size_t
insert_string (elf_string_table_builder *b, const char *string, uint64_t hash, size_t length, bool copy, Keys keys)
{
  if (length == 0)
    return 0;
  OXEL_ASSERT (b->laid_out_size == 0);
  if (b->entries == nullptr || b->slots == nullptr)
    return no_index;
  if (b->slots_stale)
    rebuild_slots (b);

  uint32_t tag = hash_tag (hash);
  if (length >= longest_string)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      length = entered_length (length);
    }
  int32_t len = (int32_t) (length + 1);
  // Names alike in form often share their hash: an entry's keys, beside
  // its length, tell most of them apart without a visit to its string.
  auto [key, key2] = keys (string, length);

  uint64_t mask = (uint64_t (1) << b->slot_bits) - 1;
  uint64_t at = slot_position (b, tag);
  for (uint64_t slot; (slot = b->slots[at]) != 0; at = (at + 1) & mask)
    {
      uint32_t index = (uint32_t) slot;
      if ((uint32_t) (slot >> 32) != tag || index >= b->count)
        continue;
      strtab_entry *e = &b->entries[index];
      if (e->len == len && e->key == key && e->word == key2 && strcmp (e->string, string) == 0)
        {
          e->refs++;
          return index;
        }
    }

  if (!reserve_entry (b))
    return no_index;
  if (2 * (b->slots_used + 1) > (uint64_t (1) << b->slot_bits))
    {
      if (!grow_slots (b))
        return no_index;
      mask = (uint64_t (1) << b->slot_bits) - 1;
      at = slot_position (b, tag);
      while (b->slots[at] != 0)
        at = (at + 1) & mask;
    }
  if (copy)
    {
      if (b->copies == nullptr && (b->copies = object_arena_create ()) == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return no_index;
        }
      auto *kept = static_cast<char *> (object_arena_alloc (b->copies, length + 1));
      if (kept == nullptr)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return no_index;
        }
      memcpy (kept, string, length);
      kept[length] = '\0';
      string = kept;
    }
  uint64_t index = b->count++;
  b->entries[index] = strtab_entry {string, key, key2, len, 1};
  b->slots[at] = (uint64_t) tag << 32 | index;
  b->slots_used++;
  return (size_t) index;
}
}

namespace
{
// The names a piece of an insert of many covers at least.
constexpr size_t words_piece_least = 1 << 14;

// The insert of many names cuts them by their tags' top byte: the names of
// one share meet in a small table of their own on one thread.
constexpr unsigned share_bits = 8;
constexpr size_t shares = size_t (1) << share_bits;

// The passes over the names of an insert of many go in chunks, several
// per thread, each taken by the next thread free: a thread the system
// holds up does fewer of them instead of keeping the others waiting for a
// fixed share.
struct name_chunks
{
  uint64_t count, size, n;

  explicit name_chunks (uint64_t names)
  {
    count = names;
    uint64_t wanted = 8 * std::max<uint64_t> (1, xparallel_thread_count ());
    size = std::max<uint64_t> ((names + wanted - 1) / wanted, words_piece_least / 4);
    n = (names + size - 1) / size;
  }

  template <typename Body>
  void run (Body body) const
  {
    std::atomic<uint64_t> next = 0;
    xparallel_pieces (xparallel_thread_count (), 1, [&] (size_t, size_t, size_t) {
      for (uint64_t k; (k = next.fetch_add (1, std::memory_order_relaxed)) < n;)
        body ((size_t) k, (size_t) (k * size), (size_t) std::min (count, (k + 1) * size));
    });
  }
};
}

namespace
{
// The queued names are read and hashed on the threads a piece at a time
// (their strings, long left the cache, are most of the cost), and entered
// in order on the caller.
constexpr size_t queued_piece = 4096;

// Slots are asked for this many names ahead of the one being entered.
constexpr size_t queued_ahead = 16;

// What entering a queued name takes of its string, found by its piece.
struct queued_name
{
  uint64_t hash;
  uint64_t key;
  uint64_t key2;
  size_t length;
};

// Whether a queue of N names is entered on the threads.
bool
enters_queue_apart (uint64_t n)
{
  return xparallel_thread_count () >= 2 && n < (uint64_t (1) << 31)
         && xparallel_piece_count ((size_t) n, words_piece_least) > 1;
}

// What entering a queued name apart takes of it, read on the threads
// before any entry is written over.
struct queued_apart
{
  const char *string;
  uint64_t *index;
  uint64_t key;
  uint64_t key2;
};

// Enters the N queued names from entry FIRST on, as entering them in
// order would have, on the threads: the names are cut into shares by
// their tags' top byte, and each share's names, in order, meet the slot
// table in the share's own part of it (where their probes begin), the
// live entries and the share's names before them. A probe that would run
// past the part's end waits for the serial pass after the shares. New
// strings take their indexes in queue order last. False, with nothing
// changed, where a name is too long (it is reported where it is entered
// one at a time) or the room is missing.
bool
enter_queued_apart (elf_string_table_builder *b, uint64_t n, uint64_t first)
{
  // A slot whose index has its top bit names a queued name, by its place
  // in the queue, until the new strings take their indexes; the live
  // indexes, and those a rollback gave up, stay below it.
  constexpr uint32_t queued_bit = uint32_t (1) << 31;
  constexpr uint32_t deferred = UINT32_MAX;
  // The room made as the names were queued, else some now; it goes back
  // on the helper.
  struct names_room
  {
    void *block;
    uint64_t names;
    ~names_room ()
    {
      if (block != nullptr)
        xmem_free_in_background (block, names * queued_scratch_bytes);
    }
  } room {b->queue_scratch, b->scratch_names};
  b->queue_scratch = nullptr;
  b->scratch_names = 0;
  if (room.block != nullptr)
    xmem_cancel_prefault (room.block);
  if (b->capacity >= queued_bit || b->slot_bits < share_bits + 4)
    return false;
  if (room.names < n)
    {
      if (room.block != nullptr)
        xmem_free_in_background (room.block, room.names * queued_scratch_bytes);
      room.names = n;
      room.block = malloc (n * queued_scratch_bytes);
      if (room.block == nullptr)
        return false;
    }
  auto *names = static_cast<queued_apart *> (room.block);
  auto *tag_of = reinterpret_cast<uint32_t *> (names + room.names);
  uint32_t *length_of = tag_of + n;
  // What a name found: a live index, FIRST + the place of the queued name
  // it is, or DEFERRED.
  uint32_t *found = length_of + n;
  uint32_t *refs_of = found + n;
  // A new string's slot, then its index.
  uint32_t *place_of = refs_of + n;
  uint32_t *dealt = place_of + n;

  const name_chunks chunks (n);
  size_t pieces = chunks.n;
  std::vector<uint64_t> counts (pieces * shares, 0);
  std::atomic<bool> too_long = false;
  const strtab_entry *queue = b->entries + first;
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t *mine = counts.data () + piece * shares;
    constexpr size_t ahead = 8;
    for (size_t k = begin; k < end; k++)
      {
        if (k + ahead < end)
          __builtin_prefetch (queue[k + ahead].string);
        const char *string = queue[k].string;
        size_t length = strlen (string);
        if (length >= longest_string)
          {
            too_long.store (true, std::memory_order_relaxed);
            continue;
          }
        names[k] = queued_apart {string, reinterpret_cast<uint64_t *> ((uintptr_t) queue[k].key),
                                 tail_key (string, length), tail_key (string, length, key_bytes)};
        length_of[k] = (uint32_t) length;
        found[k] = 0;
        if (length == 0)
          continue;
        uint32_t tag = hash_tag (string_hash (string, length));
        tag_of[k] = tag;
        mine[tag >> (32 - share_bits)]++;
      }
  });
  if (too_long.load ())
    return false;

  std::vector<uint64_t> share_start (shares + 1, 0);
  xparallel_deal_places (counts.data (), pieces, shares, share_start.data ());
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t *next = counts.data () + piece * shares;
    for (size_t k = begin; k < end; k++)
      if (length_of[k] != 0)
        dealt[next[tag_of[k] >> (32 - share_bits)]++] = (uint32_t) k;
  });

  uint64_t *slots = b->slots;
  strtab_entry *entries = b->entries;
  unsigned bits = b->slot_bits;
  // Whether name K is the string of the slot holding INDEX (of K's tag),
  // taking the reference if so.
  auto meets = [&] (uint64_t k, uint32_t index) {
    const queued_apart &r = names[k];
    if (index & queued_bit)
      {
        uint32_t other = index & ~queued_bit;
        if (length_of[other] != length_of[k] || names[other].key != r.key || names[other].key2 != r.key2
            || strcmp (names[other].string, r.string) != 0)
          return false;
        refs_of[other]++;
        found[k] = (uint32_t) first + other;
        return true;
      }
    if (index >= first)
      return false;
    strtab_entry *e = &entries[index];
    if (e->len != (int32_t) length_of[k] + 1 || e->key != r.key || e->word != r.key2 || strcmp (e->string, r.string) != 0)
      return false;
    e->refs++;
    found[k] = index;
    return true;
  };
  auto take = [&] (uint64_t k, uint64_t at) {
    slots[at] = (uint64_t) tag_of[k] << 32 | queued_bit | (uint32_t) k;
    found[k] = (uint32_t) (first + k);
    refs_of[k] = 1;
    place_of[k] = (uint32_t) at;
  };
  // Name K at slot AT of its probe: an empty slot is taken, a slot of its
  // string met; false when the probe goes on.
  auto settles_at = [&] (uint32_t k, uint64_t at) {
    uint64_t slot = slots[at];
    if (slot == 0)
      {
        take (k, at);
        return true;
      }
    return (uint32_t) (slot >> 32) == tag_of[k] && meets (k, (uint32_t) slot);
  };
  std::vector<std::vector<uint32_t>> waiting (shares);
  std::atomic<size_t> next_share = 0;
  xparallel_pieces (xparallel_thread_count (), 1, [&] (size_t, size_t, size_t) {
    for (size_t s; (s = next_share.fetch_add (1, std::memory_order_relaxed)) < shares;)
      {
        uint64_t part_end = uint64_t (s + 1) << (bits - share_bits);
        constexpr size_t ahead = 16;
        uint64_t from = share_start[s], to = share_start[s + 1];
        for (uint64_t j = from; j < to; j++)
          {
            if (j + ahead < to)
              __builtin_prefetch (&slots[tag_of[dealt[j + ahead]] >> (32 - bits)]);
            uint32_t k = dealt[j];
            for (uint64_t at = tag_of[k] >> (32 - bits);; at++)
              {
                if (at == part_end)
                  {
                    found[k] = deferred;
                    waiting[s].push_back (k);
                    break;
                  }
                if (settles_at (k, at))
                  break;
              }
          }
      }
  });
  // The names whose probes ran past their parts, in queue order, through
  // the whole table.
  std::vector<uint32_t> late;
  for (const auto &w : waiting)
    late.insert (late.end (), w.begin (), w.end ());
  std::sort (late.begin (), late.end ());
  uint64_t mask = (uint64_t (1) << bits) - 1;
  for (uint32_t k : late)
    {
      uint64_t at = tag_of[k] >> (32 - bits);
      while (!settles_at (k, at))
        at = (at + 1) & mask;
    }

  // The new strings take their indexes in queue order, their entries and
  // their slots; the other names the indexes of what they met.
  std::vector<uint64_t> firsts (pieces + 1, 0);
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t m = 0;
    for (size_t k = begin; k < end; k++)
      m += found[k] == first + k && length_of[k] != 0;
    firsts[piece + 1] = m;
  });
  firsts[0] = first;
  for (size_t piece = 0; piece < pieces; piece++)
    firsts[piece + 1] += firsts[piece];
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t next = firsts[piece];
    // A name's index goes into its symbol's entry, and a new string's
    // into its slot, both anywhere in memory: they are asked for some
    // names ahead.
    constexpr size_t ahead = 16;
    for (size_t k = begin; k < end; k++)
      {
        if (k + ahead < end)
          {
            __builtin_prefetch (names[k + ahead].index, 1);
            if (found[k + ahead] == first + k + ahead)
              __builtin_prefetch (&slots[place_of[k + ahead]], 1);
          }
        const queued_apart &r = names[k];
        if (length_of[k] == 0)
          *r.index = 0;
        else if (found[k] < first)
          *r.index = found[k];
        else if (found[k] == first + k)
          {
            uint64_t index = next++;
            entries[index] = strtab_entry {r.string, r.key, r.key2, (int32_t) length_of[k] + 1, refs_of[k]};
            slots[place_of[k]] = (uint64_t) tag_of[k] << 32 | index;
            place_of[k] = (uint32_t) index;
            *r.index = index;
          }
      }
  });
  chunks.run ([&] (size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; k++)
      if (length_of[k] != 0 && found[k] >= first && found[k] != first + k)
        *names[k].index = place_of[found[k] - first];
  });
  b->count = firsts[pieces];
  b->slots_used += firsts[pieces] - first;
  return true;
}

// Enters the queued names, in the order queued, as inserting each then
// would have (the room was made as they were queued, so none fails).
void
enter_queued (elf_string_table_builder *b)
{
  uint64_t n = b->queued;
  uint64_t first = b->count;
  b->queued = 0;
  b->queue_room = 0;
  if (b->spare_slots != nullptr)
    {
      uint64_t *spare = b->spare_slots;
      b->spare_slots = nullptr;
      // The helper may still be faulting its pages in: it finishes the
      // piece it holds, and the rest faults in as the slots are written.
      xmem_cancel_prefault (spare);
      if (b->slots_stale)
        {
          xmem_cancel_prefault (b->slots);
          free (b->slots);
          b->slots = spare;
          b->slot_bits = b->spare_bits;
        }
      else
        move_slots (b, spare, b->spare_bits);
    }
  if (b->slots_stale)
    rebuild_slots (b);
  if (enters_queue_apart (n) && enter_queued_apart (b, n, first))
    return;

  // A queued name waits in entry FIRST + K until it is entered: the
  // entries written before then all come before it, as each name takes at
  // most one.
  size_t slots = xparallel_ordered_slot_count ((size_t) n, queued_piece);
  std::unique_ptr<queued_name[]> room (new (std::nothrow) queued_name[slots * queued_piece]);
  queued_name one[1];
  queued_name *base = room != nullptr ? room.get () : one;
  strtab_entry *entries = b->entries;
  auto produce = [&] (size_t slot, size_t begin, size_t end) {
    queued_name *mine = base + slot * queued_piece;
    constexpr size_t read_ahead = 8;
    for (size_t k = begin; k < end; k++)
      {
        if (k + read_ahead < end)
          __builtin_prefetch (entries[first + k + read_ahead].string);
        const char *string = entries[first + k].string;
        queued_name &r = mine[k - begin];
        r.length = strlen (string);
        size_t length = entered_length (r.length);
        r.hash = string_hash (string, length);
        r.key = tail_key (string, length);
        r.key2 = tail_key (string, length, key_bytes);
      }
    return true;
  };
  auto deliver = [&] (size_t slot, size_t begin, size_t end) {
    const queued_name *mine = base + slot * queued_piece;
    size_t m = end - begin;
    for (size_t i = 0; i < m && i < queued_ahead; i++)
      __builtin_prefetch (&b->slots[slot_position (b, hash_tag (mine[i].hash))]);
    for (size_t i = 0; i < m; i++)
      {
        if (i + queued_ahead < m)
          __builtin_prefetch (&b->slots[slot_position (b, hash_tag (mine[i + queued_ahead].hash))]);
        const queued_name &r = mine[i];
        const strtab_entry &q = entries[first + begin + i];
        auto *index = reinterpret_cast<uint64_t *> ((uintptr_t) q.key);
        *index = insert_string (b, q.string, r.hash, r.length, false,
                                [&r] (const char *, size_t) { return std::pair {r.key, r.key2}; });
      }
  };
  if (room != nullptr)
    {
      xparallel_ordered_pieces ((size_t) n, queued_piece, produce, deliver);
      return;
    }
  // Without the room, one name at a time.
  for (uint64_t k = 0; k < n; k++)
    {
      produce (0, (size_t) k, (size_t) k + 1);
      deliver (0, (size_t) k, (size_t) k + 1);
    }
}

// Whatever looks at the builder or changes it enters the queued names
// first.
inline void
settle (elf_string_table_builder *b)
{
  if (b->queued != 0)
    enter_queued (b);
}
}

bool
_oxel_elf_strtab_insert_later (elf_string_table_builder *b, const char *string, uint64_t *index)
{
  if (b->queued < b->queue_room)
    {
      b->entries[b->count + b->queued++] = strtab_entry {string, (uint64_t) (uintptr_t) index, 0, 0, 0};
      *index = 0;
      return true;
    }
  if (b->laid_out_size != 0 || b->entries == nullptr || b->slots == nullptr)
    {
      size_t now = _oxel_elf_strtab_insert (b, string, false);
      if (now == no_index)
        return false;
      *index = now;
      return true;
    }
  if (!reserve_entry (b))
    return false;
  // Slots for the live entries and every queued name, as the inserts
  // would have grown the table to by the time this one is entered.
  uint64_t used = b->slots_used + b->queued + 1;
  unsigned bits = b->spare_slots != nullptr ? b->spare_bits : b->slot_bits;
  if (2 * used > (uint64_t (1) << bits))
    {
      if (bits >= 32)
        {
          oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
          return false;
        }
      uint64_t *fresh = new_slots (bits + 1);
      if (fresh == nullptr)
        return false;
      if (b->spare_slots != nullptr)
        xmem_free_in_background (b->spare_slots, sizeof (uint64_t) << b->spare_bits);
      b->spare_slots = fresh;
      b->spare_bits = bits + 1;
      xmem_prefault_touched_in_background (fresh, sizeof (uint64_t) << b->spare_bits);
      bits++;
    }
  b->entries[b->count + b->queued] = strtab_entry {string, (uint64_t) (uintptr_t) index, 0, 0, 0};
  b->queued++;
  *index = 0;
  // The names after it need no more room while there is an entry for each
  // and the slot table stays at most half full.
  uint64_t room = std::min (b->capacity - b->count, (uint64_t (1) << (bits - 1)) - b->slots_used);
  b->queue_room = room;
  // Room for entering the queue on the threads, made as it grows (for
  // twice the names it holds, from a long queue on), so that its pages are
  // in by then; the queue comes back here when it is full.
  if (enters_queue_apart (room))
    {
      uint64_t now = b->queued;
      if (b->scratch_names <= now && now >= words_piece_least)
        {
          if (b->queue_scratch != nullptr)
            xmem_free_in_background (b->queue_scratch, b->scratch_names * queued_scratch_bytes);
          b->scratch_names = 0;
          uint64_t names = std::min (room, 2 * now);
          b->queue_scratch = malloc (names * queued_scratch_bytes);
          if (b->queue_scratch != nullptr)
            {
              b->scratch_names = names;
              xmem_prefault_touched_in_background (b->queue_scratch, names * queued_scratch_bytes);
            }
        }
      if (b->scratch_names > now)
        b->queue_room = std::min (room, b->scratch_names);
      else if (now < words_piece_least)
        b->queue_room = std::min<uint64_t> (room, words_piece_least);
    }
  return true;
}

void
_oxel_elf_strtab_settle (elf_string_table_builder *b)
{
  if (b != nullptr)
    settle (b);
}

size_t
_oxel_elf_strtab_insert (elf_string_table_builder *b, const char *string, bool copy)
{
  settle (b);
  size_t length = strlen (string);
  uint64_t hash = string_hash (string, entered_length (length));
  return insert_string (b, string, hash, length, copy, [] (const char *text, size_t n) {
    return std::pair {tail_key (text, n), tail_key (text, n, key_bytes)};
  });
}

void
_oxel_elf_strtab_prepare (const char *string, elf_strtab_prepared *prepared)
{
  prepared->length = strlen (string);
  size_t length = entered_length (prepared->length);
  prepared->hash = string_hash (string, length);
  prepared->key = tail_key (string, length);
  prepared->key2 = tail_key (string, length, key_bytes);
}

size_t
_oxel_elf_strtab_insert_prepared (elf_string_table_builder *b, const char *string,
                                  const elf_strtab_prepared *prepared)
{
  settle (b);
  return insert_string (b, string, prepared->hash, prepared->length, false,
                        [prepared] (const char *, size_t) { return std::pair {prepared->key, prepared->key2}; });
}

int
_oxel_elf_strtab_insert_words_apart (elf_string_table_builder *b, uint64_t *words, size_t stride, uint64_t count,
                                     uint64_t no_name)
{
  settle (b);
  if (b->laid_out_size != 0 || b->count != 1 || b->slots == nullptr || b->entries == nullptr || count == 0
      || count >= most_entries || count + 1 > b->capacity || 2 * count > (uint64_t (1) << b->slot_bits))
    return -1;
  if (xparallel_piece_count (count, words_piece_least) <= 1)
    return -1;
  const name_chunks chunks (count);
  size_t pieces = chunks.n;
  auto word = [words, stride] (uint64_t i) -> uint64_t & {
    return *reinterpret_cast<uint64_t *> (reinterpret_cast<char *> (words) + i * stride);
  };
  auto name_at = [&word] (uint64_t i) { return reinterpret_cast<const char *> ((uintptr_t) word (i)); };

  // Nothing is in the builder yet, so its two big arrays are the room:
  // the slot table (two words a name at least) holds four numbers a name,
  // the entry array (four words a name) each share's table (two words a
  // name) and the names dealt into their shares (one), until the entries
  // are written in it last.
  auto *numbers = reinterpret_cast<uint32_t *> (b->slots);
  uint32_t *tag_of = numbers;              // until dealt
  uint32_t *first_of = numbers;            // then: the first name alike
  uint32_t *refs_of = numbers + count;     // a first name's occurrences
  uint32_t *index_of = numbers + 2 * count; // a first name's index
  uint32_t *length_of = numbers + 3 * count; // 0 for none or empty
  // Entry 0, the empty string's, stays.
  auto *room = reinterpret_cast<uint64_t *> (b->entries + 1);

  // Each name is read and hashed, and counted in its share, per piece.
  std::vector<uint64_t> counts (pieces * shares, 0);
  std::atomic<bool> too_long = false;
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t *mine = counts.data () + piece * shares;
    constexpr size_t ahead = 8;
    for (size_t i = begin; i < end; i++)
      {
        if (i + ahead < end && word (i + ahead) != no_name)
          __builtin_prefetch (name_at (i + ahead));
        length_of[i] = 0;
        if (word (i) == no_name)
          continue;
        const char *name = name_at (i);
        size_t length = strlen (name);
        if (length >= longest_string)
          {
            too_long.store (true, std::memory_order_relaxed);
            continue;
          }
        if (length == 0)
          continue;
        uint32_t tag = hash_tag (string_hash (name, length));
        tag_of[i] = tag;
        length_of[i] = (uint32_t) length;
        mine[tag >> (32 - share_bits)]++;
      }
  });
  if (too_long.load ())
    {
      // Entered one at a time, where such a name is reported.
      memset (b->slots, 0, sizeof (uint64_t) << b->slot_bits);
      b->slots_used = 0;
      return -1;
    }

  // Each piece deals its names into its own places of each share, in
  // order, so that a share lists its names in staging order.
  std::vector<uint64_t> share_start (shares + 1, 0);
  xparallel_deal_places (counts.data (), pieces, shares, share_start.data ());
  uint64_t named = share_start[shares];
  uint64_t *tables = room;          // two words a dealt name
  uint64_t *dealt = room + 2 * named; // tag and position
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t *next = counts.data () + piece * shares;
    for (size_t i = begin; i < end; i++)
      if (length_of[i] != 0)
        dealt[next[tag_of[i] >> (32 - share_bits)]++] = (uint64_t) tag_of[i] << 32 | i;
  });

  // Each share finds the first name of each string among its own, in
  // order; a thread takes the next share when done with its last.
  std::atomic<size_t> next_share = 0;
  xparallel_pieces (xparallel_thread_count (), 1, [&] (size_t, size_t, size_t) {
    for (size_t k; (k = next_share.fetch_add (1, std::memory_order_relaxed)) < shares;)
      {
        uint64_t first = share_start[k], n = share_start[k + 1] - first;
        if (n == 0)
          continue;
        uint64_t size = 2 * n;
        uint64_t *table = tables + 2 * first;
        memset (table, 0, size * sizeof (uint64_t));
        for (uint64_t j = first; j < first + n; j++)
          {
            uint32_t tag = (uint32_t) (dealt[j] >> 32);
            auto at = (uint64_t) ((((uint64_t) tag << share_bits) & 0xffffffffu) * size >> 32);
            auto i = (uint32_t) dealt[j];
            for (;;)
              {
                uint64_t slot = table[at];
                if (slot == 0)
                  {
                    table[at] = (uint64_t) tag << 32 | (i + 1u);
                    first_of[i] = i;
                    refs_of[i] = 1;
                    break;
                  }
                uint32_t other = (uint32_t) slot - 1;
                if ((uint32_t) (slot >> 32) == tag && length_of[other] == length_of[i]
                    && strcmp (name_at (other), name_at (i)) == 0)
                  {
                    first_of[i] = other;
                    refs_of[other]++;
                    break;
                  }
                if (++at == size)
                  at = 0;
              }
          }
      }
  });

  // The first names take their indexes in staging order and their entries;
  // the others the indexes of their first names.
  std::vector<uint64_t> firsts (pieces + 1, 0);
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t n = 0;
    for (size_t i = begin; i < end; i++)
      n += length_of[i] != 0 && first_of[i] == i;
    firsts[piece + 1] = n;
  });
  firsts[0] = 1;
  for (size_t piece = 0; piece < pieces; piece++)
    firsts[piece + 1] += firsts[piece];
  strtab_entry *entries = b->entries;
  chunks.run ([&] (size_t piece, size_t begin, size_t end) {
    uint64_t next = firsts[piece];
    // A first name's tail keys are a visit to its last bytes, somewhere in
    // memory: they are asked for some names ahead.
    constexpr size_t ahead = 16;
    for (size_t i = begin; i < end; i++)
      {
        if (i + ahead < end && length_of[i + ahead] != 0 && first_of[i + ahead] == i + ahead)
          {
            const char *later = name_at (i + ahead) + length_of[i + ahead];
            __builtin_prefetch (later - 1);
            __builtin_prefetch (later - std::min<size_t> (length_of[i + ahead], keyed_bytes));
          }
        if (word (i) == no_name)
          continue;
        size_t length = length_of[i];
        if (length == 0)
          word (i) = 0;
        else if (first_of[i] == i)
          {
            const char *name = name_at (i);
            new (&entries[next])
              strtab_entry {name, tail_key (name, length), tail_key (name, length, key_bytes), (int32_t) (length + 1),
                            refs_of[i]};
            index_of[i] = (uint32_t) next;
            word (i) = next++;
          }
      }
  });
  chunks.run ([&] (size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      if (length_of[i] != 0 && first_of[i] != i)
        word (i) = index_of[first_of[i]];
  });
  b->count = firsts[pieces];
  b->slots_used = b->count - 1;
  b->slots_stale = true;
  return 1;
}

void
_oxel_elf_strtab_take_ref (elf_string_table_builder *b, size_t index)
{
  settle (b);
  if (index == 0 || index == no_index)
    return;
  OXEL_ASSERT (b->laid_out_size == 0);
  if (index >= b->count)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return;
    }
  b->entries[index].refs++;
}

void
_oxel_elf_strtab_drop_ref (elf_string_table_builder *b, size_t index)
{
  settle (b);
  if (index == 0 || index == no_index)
    return;
  OXEL_ASSERT (b->laid_out_size == 0);
  if (index >= b->count)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return;
    }
  strtab_entry *e = &b->entries[index];
  if (e->refs == 0)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return;
    }
  e->refs--;
}

unsigned
_oxel_elf_strtab_entry_refs (elf_string_table_builder *b, size_t index)
{
  settle (b);
  if (index == 0 || index >= b->count)
    return 0;
  return b->entries[index].refs;
}

void
_oxel_elf_strtab_clear_refs (elf_string_table_builder *b)
{
  settle (b);
  for (uint64_t i = 1; i < b->count; i++)
    b->entries[i].refs = 0;
}

struct elf_strtab_snapshot
{
  uint64_t count;
  uint32_t refs[1];
};

void *
_oxel_elf_strtab_snapshot (elf_string_table_builder *b)
{
  settle (b);
  size_t bytes = offsetof (elf_strtab_snapshot, refs) + (b->count == 0 ? 1 : b->count) * sizeof (uint32_t);
  auto *s = static_cast<elf_strtab_snapshot *> (oxel_heap_alloc (bytes));
  if (s == nullptr)
    return nullptr;
  s->count = b->count;
  for (uint64_t i = 1; i < b->count; i++)
    s->refs[i - 1] = b->entries[i].refs;
  return s;
}

void
_oxel_elf_strtab_rollback (elf_string_table_builder *b, void *snapshot)
{
  // What was queued since the snapshot goes as what was entered since.
  b->queued = 0;
  b->queue_room = 0;
  OXEL_ASSERT (b->laid_out_size == 0);
  uint64_t old_count = b->count;
  auto *s = static_cast<elf_strtab_snapshot *> (snapshot);
  if (s == nullptr)
    b->count = 1;
  else
    {
      if (s->count > b->count)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return;
        }
      b->count = s->count;
      for (uint64_t i = 1; i < b->count; i++)
        b->entries[i].refs = s->refs[i - 1];
    }
  // A string added again later becomes a new entry with a new index; the
  // slots of the given-up entries are skipped from now on.
  for (uint64_t i = b->count; i < old_count; i++)
    {
      b->entries[i].refs = 0;
      b->entries[i].len = 0;
    }
}

uint64_t
_oxel_elf_strtab_extent (elf_string_table_builder *b)
{
  settle (b);
  return b->laid_out_size != 0 ? b->laid_out_size : b->count;
}

uint64_t
_oxel_elf_strtab_entry_count (elf_string_table_builder *b)
{
  settle (b);
  return b->count;
}

void
_oxel_elf_strtab_lay_out (elf_string_table_builder *b)
{
  settle (b);
  strtab_entry *entries = b->entries;
  // Large tables are sorted in buckets, counted as the entries are first
  // looked at; with several threads, their passes over the entries are
  // cut into pieces.
  bool bucketed = b->count > parallel_sort_least;
  bool apart = bucketed && xparallel_piece_count (b->count - 1, layout_piece_least) > 1;
  bucket_counts counts;
  size_t live = 0;
  if (bucketed)
    live = count_live_apart (entries, b->count, counts);
  else
    for (uint64_t i = 1; i < b->count; i++)
      if (entries[i].refs == 0)
        entries[i].len = 0;
      else
        live++;
  // Nothing is looked up once the table is laid out, so the slot table,
  // at most half full, gives its room to the sort: every live entry has a
  // slot, and a sort record is two slots wide.
  void *room = b->slots;
  xmem_cancel_prefault (room);
  uint64_t room_bytes = room != nullptr ? sizeof (uint64_t) << b->slot_bits : 0;
  b->slots = nullptr;
  if (room_bytes / sizeof (sort_item) < live)
    {
      free (room);
      room = live != 0 ? oxel_heap_alloc (live * sizeof (sort_item)) : nullptr;
      room_bytes = live * sizeof (sort_item);
    }
  auto *sorted = static_cast<sort_item *> (room);
  // Without the array no string shares, but the unreferenced ones still
  // drop out.
  size_t n = sorted != nullptr ? live : 0;
  if (n != 0)
    gather_sorted (entries, b->count, live, counts, sorted);
  counts.numbers.reset ();

  if (n != 0 && xparallel_piece_count (n, tails_piece_least) > 1)
    mark_tails_apart (entries, sorted, n);
  else if (n != 0)
    {
      reversed_order order {entries};
      // Walking back from the end, every string that ends the current
      // owner lies inside it; any other string becomes the owner. A tail's
      // second key gives way to its owner's index only once it has been
      // compared; an owner keeps its key.
      size_t owner = n - 1;
      for (size_t k = n - 1; k-- > 0;)
        if (order.is_tail_of (sorted[k], sorted[owner]))
          {
            strtab_entry *r = &entries[sorted[k].index];
            r->word = sorted[owner].index;
            r->len = -r->len;
          }
        else
          owner = k;
    }
  xmem_free_in_background (sorted, room_bytes);

  if (b->count < 2)
    {
      b->laid_out_size = 1;
      return;
    }
  if (apart)
    {
      b->laid_out_size = place_strings_apart (entries, b->count);
      return;
    }

  uint64_t offset = 1;
  for (uint64_t i = 1; i < b->count; i++)
    {
      strtab_entry *e = &entries[i];
      if (e->refs != 0 && e->len > 0)
        {
          e->word = offset;
          offset += (uint64_t) e->len;
        }
    }
  b->laid_out_size = offset;

  for (uint64_t i = 1; i < b->count; i++)
    {
      strtab_entry *e = &entries[i];
      if (e->refs != 0 && e->len < 0)
        {
          const strtab_entry *owner = &entries[e->word];
          e->word = owner->word + (uint64_t) owner->len + (uint64_t) (int64_t) e->len;
        }
    }
}

uint64_t
_oxel_elf_strtab_final_offset (elf_string_table_builder *b, size_t index)
{
  if (index == 0)
    return 0;
  OXEL_ASSERT (b->laid_out_size != 0);
  if (index >= b->count)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return 0;
    }
  strtab_entry *e = &b->entries[index];
  if (e->refs == 0)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  else
    e->refs--;
  return e->word;
}

uint64_t
_oxel_elf_strtab_final_offset_shared (elf_string_table_builder *b, size_t index, bool *bad)
{
  if (index == 0)
    return 0;
  if (index >= b->count || b->laid_out_size == 0)
    {
      *bad = true;
      return 0;
    }
  strtab_entry *e = &b->entries[index];
  std::atomic_ref<uint32_t> refs (e->refs);
  uint32_t had = refs.load (std::memory_order_relaxed);
  while (had != 0 && !refs.compare_exchange_weak (had, had - 1, std::memory_order_relaxed))
    ;
  if (had == 0)
    *bad = true;
  return e->word;
}

void
_oxel_elf_strtab_prefetch_index (elf_string_table_builder *b, size_t index)
{
  if (index < b->count)
    __builtin_prefetch (&b->entries[index], 1);
}

void
_oxel_elf_strtab_give_back_ref (elf_string_table_builder *b, size_t index)
{
  if (index != 0 && index < b->count)
    b->entries[index].refs++;
}

const char *
_oxel_elf_strtab_text_at (elf_string_table_builder *b, size_t index, uint64_t *offset)
{
  settle (b);
  if (index == 0 || index >= b->count)
    {
      if (offset != nullptr)
        *offset = 0;
      return nullptr;
    }
  const strtab_entry *e = &b->entries[index];
  if (e->refs == 0 || e->len == 0)
    return nullptr;
  if (offset != nullptr)
    *offset = b->laid_out_size != 0 ? e->word : 0;
  return e->string;
}

namespace
{
// Below this many entries the strings are gathered on the caller alone.
constexpr uint64_t write_apart_least = 1 << 15;

// Entries of one piece gathered on a helper thread.
constexpr size_t write_piece_entries = 8192;

// _oxel_elf_strtab_write_out for a laid-out table of many strings, on a
// file that takes writes of ranges: each thread gathers the strings of a
// few thousand entries at a time and writes them at their own place, the
// offset of the first string stored whole among them (those strings lie
// in the table one after the other, in entry order), BASE being where the
// table starts in FILE. No bytes wait for those of an earlier piece, and
// none are written on the caller alone. The range writes are open on
// entry and closed here.
bool
write_out_in_ranges (oxel *file, elf_string_table_builder *b, uint64_t base)
{
  constexpr size_t gather_ahead = 16;
  uint64_t count = b->count;
  std::atomic<bool> failed = false;
  std::atomic<bool> live_refs = false;
  std::atomic<bool> misplaced = false;
  std::atomic<uint64_t> written = 0;
  xparallel_pieces (count, write_apart_least, [&] (size_t, size_t begin, size_t end) {
    std::vector<char> mine;
    uint64_t bytes = 0;
    bool refs = false;
    for (size_t at = begin; at < end && !failed.load (std::memory_order_relaxed); at += write_piece_entries)
      {
        size_t stop = std::min<size_t> (end, at + write_piece_entries);
        mine.clear ();
        uint64_t offset = 0;
        bool placed = at == 0;
        if (at == 0)
          mine.push_back ('\0');
        for (size_t i = at == 0 ? 1 : at; i < stop; i++)
          {
            // The strings lie all over memory: they are asked for some
            // entries ahead.
            if (i + gather_ahead < stop && b->entries[i + gather_ahead].len > 0)
              __builtin_prefetch (b->entries[i + gather_ahead].string);
            const strtab_entry *e = &b->entries[i];
            refs |= e->refs != 0;
            if (e->len <= 0)
              continue;
            if (!placed)
              {
                offset = e->word;
                placed = true;
              }
            mine.insert (mine.end (), e->string, e->string + e->len);
          }
        if (mine.empty ())
          continue;
        if (offset > b->laid_out_size || mine.size () > b->laid_out_size - offset)
          {
            // A table laid out otherwise than its entries say.
            misplaced.store (true, std::memory_order_relaxed);
            failed.store (true, std::memory_order_relaxed);
            break;
          }
        if (!oxel_file_write_range (file, mine.data (), mine.size (), base + offset))
          failed.store (true, std::memory_order_relaxed);
        bytes += mine.size ();
      }
    written.fetch_add (bytes, std::memory_order_relaxed);
    if (refs)
      live_refs.store (true, std::memory_order_relaxed);
  });
  bool ok = oxel_file_end_range_writes (file) && !failed.load ();
  // Every reference was given up when the symbols took their offsets.
  if (live_refs.load ())
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  if (misplaced.load () || (ok && written.load () != b->laid_out_size))
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      ok = false;
    }
  // The file goes on from the table's end, as after writes in order.
  return oxel_file_seek (file, (file_ptr) (base + b->laid_out_size), SEEK_SET) == 0 && ok;
}

// _oxel_elf_strtab_write_out for a laid-out table of many strings: each
// piece of entries is gathered into its slot's buffer on a helper thread
// (the strings lie all over memory, each a wait), and the buffers are
// written on the caller in order.
bool
write_out_apart (oxel *file, elf_string_table_builder *b)
{
  uint64_t count = b->count;
  std::vector<std::vector<char>> slots (xparallel_ordered_slot_count (count, write_piece_entries));
  std::vector<char> live_refs (slots.size (), 0);
  bool ok = oxel_file_write ("", 1, file) == 1;
  uint64_t written = 1;
  std::atomic<bool> failed = !ok;
  xparallel_ordered_pieces (
    count, write_piece_entries,
    [&] (size_t slot, size_t begin, size_t end) {
      if (failed.load (std::memory_order_relaxed))
        return false;
      std::vector<char> &mine = slots[slot];
      mine.clear ();
      live_refs[slot] = 0;
      for (size_t i = begin == 0 ? 1 : begin; i < end; i++)
        {
          const strtab_entry *e = &b->entries[i];
          live_refs[slot] |= e->refs != 0;
          if (e->len > 0)
            mine.insert (mine.end (), e->string, e->string + e->len);
        }
      return true;
    },
    [&] (size_t slot, size_t, size_t) {
      const std::vector<char> &mine = slots[slot];
      // Every reference was given up when the symbols took their offsets.
      if (live_refs[slot])
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      if (failed.load (std::memory_order_relaxed) || mine.empty ())
        return;
      if (oxel_file_write (mine.data (), mine.size (), file) != (file_ptr) mine.size ())
        failed.store (true, std::memory_order_relaxed);
      written += mine.size ();
    });
  if (failed.load ())
    return false;
  OXEL_ASSERT (written == b->laid_out_size);
  return true;
}
}

namespace
{
// Strings a piece of a rendering asks for ahead of their copy.
constexpr size_t render_ahead = 16;

// The rendering of a big table on the threads: each piece's strings go
// where the ones before it end, as one after the other. False, with
// nothing reported, when a reference is left or the strings would not fill
// SIZE bytes exactly: the rendering in order then reports it where it lies.
bool
render_apart (const elf_string_table_builder *b, oxel_byte *out, uint64_t size)
{
  const strtab_entry *entries = b->entries;
  uint64_t count = b->count;
  size_t pieces = xparallel_piece_count (count - 1, layout_piece_least);
  std::vector<uint64_t> starts (pieces + 1, 0);
  std::atomic<bool> referenced = false;
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    uint64_t bytes = 0;
    bool refs = false;
    for (uint64_t i = begin + 1; i < end + 1; i++)
      {
        refs |= entries[i].refs != 0;
        if (entries[i].len > 0)
          bytes += (uint64_t) entries[i].len;
      }
    starts[piece + 1] = bytes;
    if (refs)
      referenced.store (true, std::memory_order_relaxed);
  });
  starts[0] = 1;
  for (size_t piece = 0; piece < pieces; piece++)
    starts[piece + 1] += starts[piece];
  if (referenced.load () || starts[pieces] != size)
    return false;
  out[0] = 0;
  xparallel_pieces (count - 1, layout_piece_least, [&] (size_t piece, size_t begin, size_t end) {
    uint64_t at = starts[piece];
    for (uint64_t i = begin + 1; i < end + 1; i++)
      {
        if (i + render_ahead < end + 1)
          __builtin_prefetch (entries[i + render_ahead].string);
        const strtab_entry *e = &entries[i];
        if (e->len <= 0)
          continue;
        memcpy (out + at, e->string, (size_t) e->len);
        at += (uint64_t) e->len;
      }
  });
  return true;
}
}

bool
_oxel_elf_strtab_render (elf_string_table_builder *b, oxel_byte *out, uint64_t size)
{
  if (b->laid_out_size == 0 || size != b->laid_out_size)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return false;
    }
  if (b->count > parallel_sort_least && xparallel_piece_count (b->count - 1, layout_piece_least) > 1
      && render_apart (b, out, size))
    return true;
  uint64_t at = 0;
  out[at++] = 0;
  for (uint64_t i = 1; i < b->count; i++)
    {
      const strtab_entry *e = &b->entries[i];
      OXEL_ASSERT (e->refs == 0);
      if (e->len <= 0)
        continue;
      if ((uint64_t) e->len > size - at)
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return false;
        }
      memcpy (out + at, e->string, (size_t) e->len);
      at += (uint64_t) e->len;
    }
  OXEL_ASSERT (at == size);
  return true;
}

bool
_oxel_elf_strtab_write_out (oxel *file, elf_string_table_builder *b)
{
  if (b->laid_out_size != 0 && xparallel_piece_count (b->count, write_apart_least) > 1)
    {
      file_ptr base = oxel_file_tell (file);
      bool started = false;
      if (base < 0 || !oxel_file_start_range_writes (file, &started))
        return false;
      return started ? write_out_in_ranges (file, b, (uint64_t) base) : write_out_apart (file, b);
    }
  // The strings go out gathered into large writes: a write per string
  // costs more than the string's copy.
  constexpr size_t window = 1 << 18;
  size_t capacity = b->laid_out_size != 0 ? (size_t) std::min<uint64_t> (b->laid_out_size, window) : window;
  auto *buffer = static_cast<char *> (oxel_heap_alloc (capacity));
  if (buffer == nullptr)
    return false;
  size_t used = 0;
  bool ok = true;
  auto put = [&] (const char *bytes, size_t length) {
    while (ok && length != 0)
      {
        if (used == capacity)
          {
            ok = oxel_file_write (buffer, used, file) == (file_ptr) used;
            used = 0;
          }
        size_t piece = std::min (length, capacity - used);
        memcpy (buffer + used, bytes, piece);
        used += piece;
        bytes += piece;
        length -= piece;
      }
  };
  uint64_t written = 1;
  put ("", 1);
  for (uint64_t i = 1; ok && i < b->count; i++)
    {
      const strtab_entry *e = &b->entries[i];
      OXEL_ASSERT (e->refs == 0);
      if (e->len > 0)
        {
          put (e->string, (size_t) e->len);
          written += (uint64_t) e->len;
        }
    }
  if (ok && used != 0)
    ok = oxel_file_write (buffer, used, file) == (file_ptr) used;
  free (buffer);
  if (!ok)
    return false;
  OXEL_ASSERT (written == b->laid_out_size);
  return true;
}

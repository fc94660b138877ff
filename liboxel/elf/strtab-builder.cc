// The builder of ELF string tables being written (.shstrtab, .strtab, the
// linker's .dynstr). Every distinct string gets one entry and an index; the
// entry counts its references so that strings of rejected inputs and of
// vanished sections drop out. Layout stores a string that is the tail of a
// longer referenced string inside that string ("yz" inside "xyz").
#include "elf/backend.h"
#include "xmem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
constexpr size_t no_index = (size_t) -1;

// The 2^31 - 1 limit keeps every length representable, negated, in len.
constexpr size_t longest_string = 0x7ffffffe;

struct elf_strtab_entry
{
  oxel_hash_entry root;
  // 0 unused; the length with its NUL while adding; after layout, negative
  // -(length + 1) for a string stored as the tail of another.
  int32_t len;
  uint32_t refs;
  union
  {
    uint64_t index;             // before layout
    uint64_t offset;            // after layout
    elf_strtab_entry *owner;    // during layout, for a tail string
  } u;
};

oxel_hash_entry *
new_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *string)
{
  if (entry == nullptr)
    entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate (table, sizeof (elf_strtab_entry)));
  if (entry == nullptr)
    return nullptr;
  entry = oxel_hash_make_entry (entry, table, string);
  if (entry != nullptr)
    {
      auto *e = reinterpret_cast<elf_strtab_entry *> (entry);
      e->len = 0;
      e->refs = 0;
      e->u.index = ~(uint64_t) 0;
    }
  return entry;
}

// A string being sorted, with its last eight bytes read once: the first
// byte from the end in the top byte of the key, then the next ones, 0 for
// places before the string's start (no string holds a NUL). Most strings
// are told apart by their keys alone, without a visit to their text.
struct sort_item
{
  uint64_t key;
  elf_strtab_entry *entry;
};

constexpr size_t key_bytes = 8;

uint64_t
tail_key (const elf_strtab_entry *e)
{
  size_t len = (size_t) e->len;
  const unsigned char *end = reinterpret_cast<const unsigned char *> (e->root.string) + len;
  uint64_t key = 0;
  for (size_t k = 0; k < key_bytes && k < len; k++)
    key |= (uint64_t) end[-1 - k] << (8 * (key_bytes - 1 - k));
  return key;
}

// Orders by the reversed strings, so that a string sorts right before every
// string it is the tail of.
int
compare_reversed (const sort_item &a, const sort_item &b)
{
  if (a.key != b.key)
    return a.key < b.key ? -1 : 1;
  // Equal keys: the strings are equal or both at least eight bytes long.
  size_t lx = (size_t) a.entry->len;
  size_t ly = (size_t) b.entry->len;
  if (lx < key_bytes || ly < key_bytes)
    return (lx > ly) - (lx < ly);
  const unsigned char *px = reinterpret_cast<const unsigned char *> (a.entry->root.string) + lx - key_bytes;
  const unsigned char *py = reinterpret_cast<const unsigned char *> (b.entry->root.string) + ly - key_bytes;
  size_t n = (lx < ly ? lx : ly) - key_bytes;
  for (size_t i = 0; i < n; i++)
    {
      int d = (int) *--px - (int) *--py;
      if (d != 0)
        return d;
    }
  return (lx > ly) - (lx < ly);
}

// The byte DEPTH places from the end of the item's string, -1 past its start
// (so a string sorts before every longer string it is the tail of).
int
reversed_byte (const sort_item &item, size_t depth)
{
  if (depth < key_bytes)
    {
      int byte = (int) ((item.key >> (8 * (key_bytes - 1 - depth))) & 0xff);
      return byte != 0 ? byte : -1;
    }
  size_t len = (size_t) item.entry->len;
  return depth < len ? (int) reinterpret_cast<const unsigned char *> (item.entry->root.string)[len - 1 - depth] : -1;
}

// Whether the string of SHORTER is the tail of the longer one of LONGER.
bool
is_tail_of (const sort_item &shorter, const sort_item &longer)
{
  size_t slen = (size_t) shorter.entry->len;
  size_t llen = (size_t) longer.entry->len;
  if (slen >= llen)
    return false;
  if (slen < key_bytes)
    {
      uint64_t mask = ~uint64_t (0) << (8 * (key_bytes - slen));
      return (longer.key & mask) == shorter.key;
    }
  return shorter.key == longer.key
         && memcmp (longer.entry->root.string + llen - slen, shorter.entry->root.string, slen - key_bytes) == 0;
}

// Sorts V[0, N) into compare_reversed's order by three-way radix quicksort
// on the reversed strings: each byte is compared once per partition step
// instead of once per string comparison. Ranges wait on an explicit stack,
// so a long run of long strings that share their tails cannot deepen the
// C++ stack; short ranges end with insertion sort.
void
sort_reversed (sort_item *v, size_t n)
{
  struct range
  {
    size_t lo, n, depth;
  };
  std::vector<range> pending;
  pending.push_back ({0, n, 0});
  while (!pending.empty ())
    {
      range r = pending.back ();
      pending.pop_back ();
      sort_item *a = v + r.lo;
      if (r.n < 16)
        {
          for (size_t i = 1; i < r.n; i++)
            for (size_t j = i; j > 0 && compare_reversed (a[j - 1], a[j]) > 0; j--)
              std::swap (a[j - 1], a[j]);
          continue;
        }
      std::swap (a[0], a[r.n / 2]);
      int pivot = reversed_byte (a[0], r.depth);
      // a[0, lt) below the pivot byte, a[lt, i) equal, a[gt, n) above.
      size_t lt = 0, i = 1, gt = r.n;
      while (i < gt)
        {
          int c = reversed_byte (a[i], r.depth);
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
}

struct elf_string_table_builder
{
  oxel_hash_table table;
  uint64_t count;
  uint64_t capacity;
  uint64_t laid_out_size;
  elf_strtab_entry **entries;
};

elf_string_table_builder *
_oxel_elf_strtab_create (uint64_t expected)
{
  auto *b = static_cast<elf_string_table_builder *> (oxel_heap_alloc (sizeof (elf_string_table_builder)));
  if (b == nullptr)
    return nullptr;
  // A hash table grown in steps rehashes every entry at each step and keeps
  // the bucket arrays it outgrew on its arena until it goes.
  expected = std::min<uint64_t> (expected, uint64_t (1) << 28);
  uint64_t buckets = expected + expected / 3 + 1;
  bool made = expected > 1024
              && oxel_hash_table_init_sized (&b->table, new_entry, sizeof (elf_strtab_entry), (unsigned) buckets);
  if (!made)
    made = oxel_hash_table_init (&b->table, new_entry, sizeof (elf_strtab_entry));
  if (!made)
    {
      free (b);
      return nullptr;
    }
  b->laid_out_size = 0;
  b->count = 1;
  b->capacity = std::max<uint64_t> (64, expected + 1);
  b->entries = static_cast<elf_strtab_entry **> (malloc (b->capacity * sizeof (elf_strtab_entry *)));
  if (b->entries != nullptr)
    xmem_advise_large_pages (b->entries, b->capacity * sizeof (elf_strtab_entry *));
  else if (b->capacity > 64)
    {
      b->capacity = 64;
      b->entries = static_cast<elf_strtab_entry **> (oxel_heap_alloc (b->capacity * sizeof (elf_strtab_entry *)));
    }
  if (b->entries == nullptr)
    {
      oxel_hash_table_destroy (&b->table);
      free (b);
      return nullptr;
    }
  b->entries[0] = nullptr;
  return b;
}

void
_oxel_elf_strtab_destroy (elf_string_table_builder *b)
{
  if (b == nullptr)
    return;
  oxel_hash_table_destroy (&b->table);
  free (b->entries);
  free (b);
}

size_t
_oxel_elf_strtab_insert (elf_string_table_builder *b, const char *string, bool copy)
{
  if (*string == '\0')
    return 0;
  OXEL_ASSERT (b->laid_out_size == 0);
  if (b->entries == nullptr)
    return no_index;
  auto *e = reinterpret_cast<elf_strtab_entry *> (oxel_hash_lookup (&b->table, string, true, copy));
  if (e == nullptr)
    return no_index;
  e->refs++;
  if (e->len != 0)
    return (size_t) e->u.index;

  size_t length = strlen (string);
  if (length >= longest_string)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      length = longest_string - 1;
    }
  e->len = (int32_t) (length + 1);
  if (b->count == b->capacity)
    {
      b->capacity *= 2;
      b->entries = static_cast<elf_strtab_entry **> (oxel_heap_realloc_or_free (b->entries,
                                                                                 b->capacity * sizeof (elf_strtab_entry *)));
      if (b->entries == nullptr)
        return no_index;
    }
  e->u.index = b->count;
  b->entries[b->count] = e;
  return (size_t) b->count++;
}

void
_oxel_elf_strtab_take_ref (elf_string_table_builder *b, size_t index)
{
  if (index == 0 || index == no_index)
    return;
  OXEL_ASSERT (b->laid_out_size == 0);
  if (index >= b->count)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return;
    }
  b->entries[index]->refs++;
}

void
_oxel_elf_strtab_drop_ref (elf_string_table_builder *b, size_t index)
{
  if (index == 0 || index == no_index)
    return;
  OXEL_ASSERT (b->laid_out_size == 0);
  if (index >= b->count)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return;
    }
  elf_strtab_entry *e = b->entries[index];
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
  if (index == 0 || index >= b->count)
    return 0;
  return b->entries[index]->refs;
}

void
_oxel_elf_strtab_clear_refs (elf_string_table_builder *b)
{
  for (uint64_t i = 1; i < b->count; i++)
    b->entries[i]->refs = 0;
}

struct elf_strtab_snapshot
{
  uint64_t count;
  uint32_t refs[1];
};

void *
_oxel_elf_strtab_snapshot (elf_string_table_builder *b)
{
  size_t bytes = offsetof (elf_strtab_snapshot, refs) + (b->count == 0 ? 1 : b->count) * sizeof (uint32_t);
  auto *s = static_cast<elf_strtab_snapshot *> (oxel_heap_alloc (bytes));
  if (s == nullptr)
    return nullptr;
  s->count = b->count;
  for (uint64_t i = 1; i < b->count; i++)
    s->refs[i - 1] = b->entries[i]->refs;
  return s;
}

void
_oxel_elf_strtab_rollback (elf_string_table_builder *b, void *snapshot)
{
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
        b->entries[i]->refs = s->refs[i - 1];
    }
  // A string added again later becomes a new entry with a new index; its
  // hash-table entry is reused.
  for (uint64_t i = b->count; i < old_count; i++)
    {
      b->entries[i]->refs = 0;
      b->entries[i]->len = 0;
    }
}

uint64_t
_oxel_elf_strtab_extent (elf_string_table_builder *b)
{
  return b->laid_out_size != 0 ? b->laid_out_size : b->count;
}

uint64_t
_oxel_elf_strtab_entry_count (elf_string_table_builder *b)
{
  return b->count;
}

void
_oxel_elf_strtab_lay_out (elf_string_table_builder *b)
{
  auto *sorted = static_cast<sort_item *> (oxel_heap_alloc (b->count * sizeof (sort_item)));
  size_t n = 0;
  // Without the temporary array no string shares, but the unreferenced
  // ones still drop out.
  for (uint64_t i = 1; i < b->count; i++)
    {
      elf_strtab_entry *e = b->entries[i];
      if (e->refs == 0)
        e->len = 0;
      else if (sorted != nullptr)
        {
          e->len--;
          sorted[n++] = {tail_key (e), e};
        }
    }

  if (n != 0)
    {
      sort_reversed (sorted, n);
      // Lengths go back to counting the NUL once a string has been compared
      // with its neighbours.
      size_t owner = n - 1;
      for (size_t k = n - 1; k-- > 0;)
        {
          elf_strtab_entry *r = sorted[k].entry;
          if (is_tail_of (sorted[k], sorted[owner]))
            {
              r->u.owner = sorted[owner].entry;
              r->len = -(r->len + 1);
            }
          else
            {
              sorted[owner].entry->len++;
              owner = k;
            }
        }
      sorted[owner].entry->len++;
    }
  free (sorted);

  if (b->count < 2)
    {
      b->laid_out_size = 1;
      return;
    }

  uint64_t offset = 1;
  for (uint64_t i = 1; i < b->count; i++)
    {
      elf_strtab_entry *e = b->entries[i];
      if (e->refs != 0 && e->len > 0)
        {
          e->u.offset = offset;
          offset += (uint64_t) e->len;
        }
    }
  b->laid_out_size = offset;

  for (uint64_t i = 1; i < b->count; i++)
    {
      elf_strtab_entry *e = b->entries[i];
      if (e->refs != 0 && e->len < 0)
        {
          elf_strtab_entry *owner = e->u.owner;
          e->u.offset = owner->u.offset + (uint64_t) owner->len + (uint64_t) (int64_t) e->len;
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
  elf_strtab_entry *e = b->entries[index];
  if (e->refs == 0)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
  else
    e->refs--;
  return e->u.offset;
}

const char *
_oxel_elf_strtab_text_at (elf_string_table_builder *b, size_t index, uint64_t *offset)
{
  if (index == 0 || index >= b->count)
    {
      if (offset != nullptr)
        *offset = 0;
      return nullptr;
    }
  elf_strtab_entry *e = b->entries[index];
  if (e->refs == 0 || e->len == 0)
    return nullptr;
  if (offset != nullptr)
    *offset = b->laid_out_size != 0 ? e->u.offset : 0;
  return e->root.string;
}

bool
_oxel_elf_strtab_write_out (oxel *file, elf_string_table_builder *b)
{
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
      elf_strtab_entry *e = b->entries[i];
      OXEL_ASSERT (e->refs == 0);
      if (e->len > 0)
        {
          put (e->root.string, (size_t) e->len);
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

// Mergeable sections: input sections flagged MERGE hold fixed-size constants
// or NUL-terminated strings of 1-, 2- or 4-byte characters. Compatible
// sections of a link form a group that keeps one copy of each distinct blob
// (entity); string groups also store a string that ends another string only
// inside it. The group's first section (the representative) receives the
// whole image and the others are excluded. Every input offset then goes
// through its section's offset map to the image.
#include "elf/elf-local.h"
#include "elflink/elf-link.h"
#include "elflink/merge.h"
#include "object-arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Bucket counts are powers of two, because the probe loops wrap with a mask of buckets - 1.
constexpr uint32_t initial_buckets = 8192;
constexpr uint32_t map_block = 2048;
// The largest power of two that still fits the 32-bit bucket count of the table.
constexpr uint32_t max_buckets = 0x80000000u;

// A 32-bit mix of the blob's bytes; its value never reaches the output.
uint32_t
blob_hash (const oxel_byte *bytes, uint32_t length)
{
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < length; ++i)
    h = (h ^ bytes[i]) * 0x100000001b3ull;
  // The shifts fold high bits into the low ones, and the low ones choose the starting bucket.
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  return (uint32_t) h;
}

uint32_t
alignment_exponent (oxel *file, const asection *section)
{
  return section->align_log2 * oxel_octets_per_unit (file, section);
}

// On failure the table may be left half built; the caller then passes it to table_free, which
// copes with each pointer that is still null.
bool
table_init (elf_merge_entity_table *table, uint32_t entity_size, bool strings)
{
  table->arena = object_arena_create ();
  table->keys = static_cast<uint64_t *> (calloc (initial_buckets, sizeof (uint64_t)));
  table->entities = static_cast<elf_merge_entity **> (calloc (initial_buckets, sizeof (elf_merge_entity *)));
  if (table->arena == nullptr || table->keys == nullptr || table->entities == nullptr)
    return false;
  table->buckets = initial_buckets;
  table->entity_size = entity_size;
  table->strings = strings;
  return true;
}

// Entities live in the arena, so they all go with it at once. The chain and any slot still
// pointing to an entity are dead afterwards.
void
table_free (elf_merge_entity_table *table)
{
  if (table->arena != nullptr)
    object_arena_free (table->arena);
  free (table->keys);
  free (table->entities);
}

// Doubles the bucket arrays until COUNT entities keep them at most two
// thirds full.
bool
table_grow (elf_merge_entity_table *table, uint64_t count)
{
  uint64_t buckets = table->buckets;
  // With 8192 buckets the limit is 8192 / 3 * 2 = 5460, so the 5461st entity moves the table to
  // 16384 buckets. Staying below full also guarantees the empty bucket on which every probe ends.
  while (count > buckets / 3 * 2)
    {
      buckets *= 2;
      if (buckets > max_buckets)
        return false;
    }
  if (buckets == table->buckets)
    return true;
  // Both new arrays must exist before the old ones are touched, so a failed growth leaves the
  // table usable as it was.
  auto *keys = static_cast<uint64_t *> (calloc (buckets, sizeof (uint64_t)));
  auto *entities = static_cast<elf_merge_entity **> (calloc (buckets, sizeof (elf_merge_entity *)));
  if (keys == nullptr || entities == nullptr)
    {
      free (keys);
      free (entities);
      return false;
    }
  uint64_t mask = buckets - 1;
  for (uint32_t i = 0; i < table->buckets; ++i)
    if (table->keys[i] != 0)
      {
        // The upper half of a key is the blob's hash, so entities move without reading their bytes
        // again. They are known to be distinct, so the first empty bucket will do and no
        // comparison is needed.
        uint64_t j = (table->keys[i] >> 32) & mask;
        while (keys[j] != 0)
          j = (j + 1) & mask;
        keys[j] = table->keys[i];
        entities[j] = table->entities[i];
      }
  free (table->keys);
  free (table->entities);
  table->keys = keys;
  table->entities = entities;
  table->buckets = (uint32_t) buckets;
  return true;
}

// The entity of the blob, entered when new; null when the table cannot grow.
elf_merge_entity *
table_enter (elf_merge_entity_table *table, const oxel_byte *bytes, uint32_t length, uint32_t alignment)
{
  uint32_t hash = blob_hash (bytes, length);
  // Hash and length share one word, so a single comparison rejects nearly all mismatches before
  // memcmp. A blob has at least one byte, hence a key is never 0 and 0 can mark an empty bucket.
  uint64_t key = (uint64_t) hash << 32 | length;
  uint32_t mask = table->buckets - 1;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask)
    {
      if (table->keys[i] == 0)
        break;
      if (table->keys[i] == key && memcmp (table->entities[i]->bytes, bytes, length) == 0)
        {
          elf_merge_entity *found = table->entities[i];
          // One copy serves every place the blob came from, so it takes the strictest alignment:
          // met first at alignment 4 and later at 8, it ends with 8.
          if (found->alignment < alignment)
            found->alignment = alignment;
          return found;
        }
    }
  // Growth waits until the search has missed, so finding a known blob never allocates.
  if (!table_grow (table, (uint64_t) table->count + 1))
    return nullptr;
  // The bytes are stored right behind the entity in the same block, because the caller's contents
  // buffer is released once its section is recorded.
  auto *entity = static_cast<elf_merge_entity *> (object_arena_alloc (table->arena, sizeof (elf_merge_entity) + length));
  if (entity == nullptr)
    return nullptr;
  entity->length = length;
  entity->alignment = alignment;
  entity->offset = 0;
  entity->next = nullptr;
  memcpy (entity->bytes, bytes, length);
  // Growth may have replaced the arrays, so the bucket found by the search above is stale and the
  // probe starts over with the new mask.
  mask = table->buckets - 1;
  uint32_t i = hash & mask;
  while (table->keys[i] != 0)
    i = (i + 1) & mask;
  table->keys[i] = key;
  table->entities[i] = entity;
  ++table->count;
  // The chain keeps the order of entry. Placement and writing both follow it, so the image layout
  // does not depend on bucket positions.
  if (table->last != nullptr)
    table->last->next = entity;
  else
    table->first = entity;
  table->last = entity;
  return entity;
}

// Clearing the pointers makes a second call harmless, and a null input_offsets is also how
// _oxel_merge_sections recognizes a dropped member.
void
free_member_maps (elf_merge_member *member)
{
  free (member->input_offsets);
  free (member->slots);
  free (member->fast_lookup);
  member->input_offsets = nullptr;
  member->slots = nullptr;
  member->fast_lookup = nullptr;
  member->count = 0;
}

// Turns the section back into an ordinary one. The member stays linked and its memory stays valid,
// since the caller still reads its next pointer and unlinks it later.
void
drop_member (oxel *output, elf_merge_member *member, elf_merge_drop_hook drop)
{
  free_member_maps (member);
  *member->info_slot = nullptr;
  if (drop != nullptr)
    drop (output, member->section);
}

// Appends (offset, entity) to MEMBER's map; CAPACITY grows in blocks.
bool
map_append (elf_merge_member *member, uint32_t *capacity, uint32_t offset, elf_merge_entity *entity)
{
  if (member->count == *capacity)
    {
      if (*capacity > UINT32_MAX - map_block)
        return false;
      uint32_t grown = *capacity + map_block;
      auto *offsets = static_cast<uint32_t *> (realloc (member->input_offsets, (size_t) grown * sizeof (uint32_t)));
      if (offsets == nullptr)
        return false;
      // Stored at once, as realloc has already released the old block. If the second realloc
      // fails, the member still owns both arrays and free_member_maps can release them.
      member->input_offsets = offsets;
      auto *slots = static_cast<elf_merge_slot *> (realloc (member->slots, (size_t) grown * sizeof (elf_merge_slot)));
      if (slots == nullptr)
        return false;
      member->slots = slots;
      *capacity = grown;
    }
  member->input_offsets[member->count] = offset;
  member->slots[member->count].entity = entity;
  ++member->count;
  return true;
}

// Cuts MEMBER's contents into blobs and enters them; false when the member
// cannot be merged (unreadable contents, no room for its map or entities).
bool
record_member (oxel *file, elf_merge_member *member, elf_merge_entity_table *table)
{
  asection *section = member->section;
  uint32_t size = (uint32_t) section->size;
  uint32_t entity_size = table->entity_size;
  // The shift is defined because _oxel_add_merge_section turns away exponents above 31.
  uint32_t cap = 1u << alignment_exponent (file, section);
  // One spare zeroed entity past the contents ends a last string that lacks
  // its terminator.
  std::unique_ptr<oxel_byte, decltype (&free)> contents (
      static_cast<oxel_byte *> (calloc ((size_t) size + entity_size, 1)), free);
  if (contents == nullptr || !oxel_read_section_contents (section->owner, section, contents.get (), 0, size))
    return false;
  const oxel_byte *bytes = contents.get ();
  uint32_t capacity = 0;
  for (uint32_t at = 0; at < size;)
    {
      uint32_t length;
      if (!table->strings)
        length = entity_size;
      else if (entity_size == 1)
        {
          // The search range includes the spare zero byte, so memchr cannot return null. For
          // contents "abcd" without a terminator the length is 5, which takes the position past
          // the size and ends the loop.
          const void *nul = memchr (bytes + at, 0, (size_t) size + 1 - at);
          length = (uint32_t) (static_cast<const oxel_byte *> (nul) - (bytes + at)) + 1;
        }
      else
        {
          // The scan steps by whole characters, so a zero byte inside a wide character does not
          // end the string. It starts on a character boundary because each blob length is a
          // multiple of entity_size, and it stops at the spare entity at the latest.
          uint32_t end = at;
          while (std::any_of (bytes + end, bytes + end + entity_size, [] (oxel_byte b) { return b != 0; }))
            end += entity_size;
          length = end - at + entity_size;
        }
      // The lowest set bit of the offset is the alignment the blob really had in its input: with a
      // cap of 8, offset 12 gives 4 and offset 16 gives 8. Offset 0 has no set bit and takes the
      // full section alignment.
      uint32_t alignment = at == 0 ? cap : std::min (cap, at & -at);
      elf_merge_entity *entity = table_enter (table, bytes + at, length, alignment);
      if (entity == nullptr || !map_append (member, &capacity, at, entity))
        return false;
      at += length;
    }
  // The sentinel holds the section size and no entity. Taking it out of the count keeps it just
  // past the last entry, where it stops the forward scan in _oxel_merge_translate_offset.
  if (!map_append (member, &capacity, size, nullptr))
    return false;
  --member->count;
  // Trim both arrays to the entries and the sentinel.
  size_t kept = (size_t) member->count + 1;
  // When a shrinking realloc fails the old block remains valid, so the larger array is simply
  // kept.
  if (auto *o = static_cast<uint32_t *> (realloc (member->input_offsets, kept * sizeof (uint32_t))))
    member->input_offsets = o;
  if (auto *s = static_cast<elf_merge_slot *> (realloc (member->slots, kept * sizeof (elf_merge_slot))))
    member->slots = s;
  // The representative's size is later replaced by that of the image, so the input size is saved
  // here for offset translation.
  section->prior_size = size;
  return true;
}

// Reversed-text order of string entities whose lengths have the terminator
// taken off: last byte first, a shorter equal tail first.
bool
tail_order (const elf_merge_entity *a, const elf_merge_entity *b)
{
  // After sorting, "bc" comes before "abc". Walking the list backwards therefore meets a long
  // string before the strings that end it.
  uint32_t n = std::min (a->length, b->length);
  for (uint32_t i = 1; i <= n; ++i)
    {
      oxel_byte x = a->bytes[a->length - i];
      oxel_byte y = b->bytes[b->length - i];
      if (x != y)
        return x < y;
    }
  return a->length < b->length;
}

// Makes every string that ends a longer, compatibly aligned string a tail
// of it.
bool
merge_tails (elf_merge_entity_table *table)
{
  std::vector<elf_merge_entity *> list;
  try
    {
      // All the memory is reserved before any length is changed, so the failure path leaves the
      // entities intact and push_back never has to allocate.
      list.reserve (table->count);
    }
  catch (const std::bad_alloc &)
    {
      return false;
    }
  uint32_t entity_size = table->entity_size;
  for (elf_merge_entity *e = table->first; e != nullptr; e = e->next)
    if (e->alignment != 0)
      {
        // All strings end in the same zero character, so comparing it would tell nothing. The
        // backward walk below adds it to the length again.
        e->length -= entity_size;
        list.push_back (e);
      }
  if (list.empty ())
    return true;
  uint32_t common = list.front ()->alignment;
  bool same = std::all_of (list.begin (), list.end (), [common] (const elf_merge_entity *e) {
    return e->alignment == common;
  });
  // A tail must start at an aligned distance into the longer string, so only lengths with equal
  // remainders can share. With alignment 4, a plain tail sort puts "gabc" between "defgabc" and
  // "abc" and hides the match; sorting by remainder first makes those two neighbours, at distance
  // 4.
  if (same && common > entity_size)
    std::sort (list.begin (), list.end (), [common] (const elf_merge_entity *a, const elf_merge_entity *b) {
      uint32_t ra = a->length % common, rb = b->length % common;
      return ra != rb ? ra < rb : tail_order (a, b);
    });
  else
    std::sort (list.begin (), list.end (), tail_order);
  elf_merge_entity *longer = nullptr;
  for (auto it = list.rbegin (); it != list.rend (); ++it)
    {
      elf_merge_entity *e = *it;
      e->length += entity_size;
      // The longer string starts at a multiple of its own alignment, which is a multiple of the
      // smaller power of two. A distance that is also a multiple of it keeps the tail aligned. The
      // length test comes before the subtractions, which are unsigned.
      if (longer != nullptr && longer->alignment >= e->alignment && e->length < longer->length
          && (longer->length - e->length) % e->alignment == 0
          && memcmp (longer->bytes + (longer->length - e->length), e->bytes, e->length) == 0)
        {
          // Only strings that keep their own place become the longer one, so suffix_of leads
          // straight to a placed entity and never to another tail. Alignment 0 marks the tail for
          // assign_offsets.
          e->suffix_of = longer;
          e->alignment = 0;
        }
      else
        longer = e;
    }
  return true;
}

// Places the group's entities and gives the representative the image.
void
assign_offsets (elf_merge_state *group)
{
  elf_merge_entity_table *table = &group->table;
  asection *representative = group->members->section;
  uint64_t size = 0;
  // Entities with alignment 0 are tails and take no room of their own. The others are rounded up
  // to their alignment: at size 5 with alignment 4, the next one starts at 8.
  for (elf_merge_entity *e = table->first; e != nullptr; e = e->next)
    if (e->alignment != 0)
      {
        size = (size + e->alignment - 1) & -(uint64_t) e->alignment;
        e->offset = size;
        size += e->length;
      }
  if (table->strings)
    {
      // Tails leave the chain once every entity they end has its place.
      elf_merge_entity **link = &table->first;
      table->last = nullptr;
      while (*link != nullptr)
        {
          elf_merge_entity *e = *link;
          if (e->alignment == 0)
            {
              elf_merge_entity *longer = e->suffix_of;
              // Both lengths count the terminator, so the ends coincide: with "defgabc" at 16 and
              // length 8, the tail "abc" of length 4 lands at 16 + 8 - 4 = 20.
              e->offset = longer->offset + longer->length - e->length;
              e->alignment = longer->alignment;
              *link = e->next;
              e->next = nullptr;
            }
          else
            {
              table->last = e;
              link = &e->next;
            }
        }
    }
  representative->size = size;
  // Only the representative gets a first entity, and only once. _oxel_write_merged_section uses
  // this pointer to tell it from the other members.
  if (group->members->first_entity != nullptr)
    OXEL_ABORT ();
  group->members->first_entity = table->first;
}

// Must run after assign_offsets, because it copies each entity's final offset into the member's
// slots. Afterwards a translation needs only the member's own arrays.
bool
build_fast_lookup (elf_merge_member *member, uint64_t raw_size)
{
  for (uint32_t i = 0; i < member->count + 1; ++i)
    {
      elf_merge_entity *e = member->slots[i].entity;
      member->slots[i].offset = e != nullptr ? e->offset : 0;
    }
  // One entry for each 32 bytes of input, plus one so that every offset below raw_size has an
  // entry when divided by 32.
  uint64_t n = raw_size / 32 + 1;
  member->fast_lookup = static_cast<uint32_t *> (malloc (n * sizeof (uint32_t)));
  if (member->fast_lookup == nullptr)
    return false;
  uint32_t i = 0;
  // Each entry is the index of the first blob starting after its mark. With blobs at 0, 10, 40 and
  // 50 in 60 bytes, the marks 0 and 32 give 1 and 2. The first blob starts at 0, so an entry is at
  // least 1 and the translation can step back by one.
  for (uint64_t k = 0; k < n; ++k)
    {
      uint64_t mark = k * 32;
      while (i < member->count && member->input_offsets[i] <= mark)
        ++i;
      member->fast_lookup[k] = i;
    }
  return true;
}

void
drop_merged_section (oxel *, asection *section)
{
  if (section->info_kind != SEC_INFO_MERGE)
    OXEL_ABORT ();
  section->info_kind = SEC_INFO_NONE;
}
} // namespace

// Returns true without setting the info slot when a section is unfit for merging; it is then
// linked as it stands. False means that memory ran out.
bool
_oxel_add_merge_section (oxel *file, elf_merge_state **groups, asection *section, void **info_slot)
{
  if ((file->flags & DYNAMIC) != 0 || (section->flags & MERGE) == 0)
    OXEL_ABORT ();
  if (section->size == 0 || (section->flags & (EXCLUDE | CONTENTS)) != CONTENTS || section->entry_size == 0
      || section->size > UINT32_MAX || (section->flags & RELOC) != 0 || section->size % section->entry_size != 0)
    return true;
  uint32_t exponent = alignment_exponent (file, section);
  if (exponent > 31)
    return true;
  uint64_t align = (uint64_t) 1 << exponent;
  uint32_t entity_size = section->entry_size;
  bool strings = (section->flags & STRINGS) != 0;
  // Entities smaller than the alignment are accepted only for strings with a power-of-two
  // character size. One-byte strings in an 8-aligned section pass, while 4-byte constants there do
  // not.
  if (entity_size < align && (!strings || (entity_size & (entity_size - 1)) != 0))
    return true;
  // Larger entities must be a multiple of the alignment, so that each one starts aligned: with
  // alignment 8, 16-byte entries pass and 12-byte ones do not.
  if (entity_size > align && entity_size % align != 0)
    return true;

  // The member belongs to the file's arena and is never freed here. Its zeroed fields mean an
  // empty map and a lookup that has not been built.
  auto *member = static_cast<elf_merge_member *> (oxel_arena_zalloc (file, sizeof (elf_merge_member)));
  if (member == nullptr)
    return false;
  const flagword kind = MERGE | STRINGS;
  elf_merge_state *group = *groups;
  for (; group != nullptr; group = group->next)
    {
      asection *first = group->members->section;
      // All members share the kind, entry size, alignment and output section, so comparing with
      // the first one is enough.
      if ((first->flags & kind) == (section->flags & kind) && first->entry_size == entity_size
          && first->align_log2 == section->align_log2 && first->output_section == section->output_section)
        break;
    }
  if (group == nullptr)
    {
      group = static_cast<elf_merge_state *> (calloc (1, sizeof (elf_merge_state)));
      if (group == nullptr)
        return false;
      if (!table_init (&group->table, entity_size, strings))
        {
          table_free (&group->table);
          free (group);
          return false;
        }
      // last_link points to the link to fill next, so the first member is appended like any later
      // one.
      group->last_link = &group->members;
      group->next = *groups;
      *groups = group;
    }
  member->section = section;
  member->info_slot = info_slot;
  member->group = group;
  // Provisional, because members may still be dropped; _oxel_merge_sections sets it again for
  // those that remain.
  member->representative = group->members != nullptr ? group->members->section : section;
  *group->last_link = member;
  group->last_link = &member->next;
  *info_slot = member;
  return true;
}

// Runs in a fixed order for each group: record all members, unlink the dropped ones, find tails,
// then place entities. Tails need the final alignments, and offsets need the tails.
bool
_oxel_merge_sections (oxel *output, oxel_link_info *, elf_merge_state *groups, elf_merge_drop_hook drop)
{
  for (elf_merge_state *group = groups; group != nullptr; group = group->next)
    {
      if (group->members == nullptr)
        continue;
      uint64_t padded = 1;
      for (elf_merge_member *m = group->members; m != nullptr; m = m->next)
        {
          asection *section = m->section;
          if ((section->flags & EXCLUDE) != 0 || !record_member (section->owner, m, &group->table))
            {
              drop_member (output, m, drop);
              continue;
            }
          // Stays nonzero only while every recorded member's size is a multiple of the alignment.
          // Sizes 16 and 24 with alignment 8 leave 8; a size of 13 makes it 0 for good.
          if (padded != 0)
            {
              uint64_t align = (uint64_t) 1 << alignment_exponent (section->owner, section);
              padded = section->size % align == 0 ? align : 0;
            }
        }
      // Dropped members leave the chain so that the first kept one holds the image.
      elf_merge_member **link = &group->members;
      while (*link != nullptr)
        if ((*link)->input_offsets == nullptr)
          *link = (*link)->next;
        else
          link = &(*link)->next;
      group->last_link = link;
      if (group->members == nullptr)
        continue;
      for (elf_merge_member *m = group->members; m != nullptr; m = m->next)
        m->representative = group->members->section;
      if (group->table.strings && !merge_tails (&group->table))
        return false;
      assign_offsets (group);
      asection *representative = group->members->section;
      // Inputs that were all padded to their alignment get a padded image: with alignment 8, 21
      // bytes become 24. The writer fills the extra bytes with zeros.
      if (padded != 0)
        representative->size = (representative->size + padded - 1) & -padded;
      for (elf_merge_member *m = group->members->next; m != nullptr; m = m->next)
        if (m->section->info_kind == SEC_INFO_MERGE)
          m->section->flags |= EXCLUDE | KEEP;
    }
  return true;
}

// Output sections must be assigned before this runs, as they decide both which sections take part
// and which ones share a group.
bool
oxel_elf_merge_sections (oxel *output, oxel_link_info *info)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table == nullptr)
    return true;
  unsigned output_class = get_elf_backend_data (output)->s->elf_class;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    {
      if ((input->flags & DYNAMIC) != 0 || input->vector->flavour != OXEL_FLAVOUR_ELF
          || get_elf_backend_data (input)->s->elf_class != output_class)
        continue;
      for (asection *section = input->sections; section != nullptr; section = section->next)
        {
          if ((section->flags & MERGE) == 0 || section->output_section == nullptr
              || section->output_section == &oxel_abs_section)
            continue;
          if (!_oxel_add_merge_section (input, &table->merge_tables, section, &section->info))
            return false;
          if (section->info != nullptr)
            section->info_kind = SEC_INFO_MERGE;
        }
    }
  if (table->merge_tables == nullptr)
    return true;
  return _oxel_merge_sections (output, info, table->merge_tables, drop_merged_section);
}

// Writes the group's image for the representative alone. The other members have no first entity
// and succeed without output.
bool
_oxel_write_merged_section (oxel *output, asection *section, elf_merge_member *member)
{
  if (member == nullptr)
    return false;
  if (member->first_entity == nullptr)
    return true;
  if (member->section != section || member->group->members != member)
    OXEL_ABORT ();
  asection *out = section->output_section;
  oxel_byte *into = nullptr;
  // A negative file position means that the output section is held in memory, so the image is
  // copied there instead of being written to the file.
  if (out->filepos < 0)
    {
      if (out->contents == nullptr || section->offset_in_output > out->size
          || section->size > out->size - section->offset_in_output)
        OXEL_ABORT ();
      into = out->contents + section->offset_in_output;
    }
  else if (oxel_file_seek (output, out->filepos + (file_ptr) section->offset_in_output, SEEK_SET) != 0)
    return false;

  unsigned exponent = out->align_log2 * oxel_octets_per_unit (output, out);
  size_t pad_size = exponent == 0 ? 16 : (size_t) 1 << std::min (exponent, 31u);
  std::unique_ptr<oxel_byte, decltype (&free)> pad (static_cast<oxel_byte *> (calloc (pad_size, 1)), free);
  if (pad == nullptr)
    return false;
  uint64_t at = 0;
  auto put = [&] (const void *bytes, uint64_t length) {
    if (into != nullptr)
      {
        memcpy (into + at, bytes, length);
        return true;
      }
    return oxel_file_write (bytes, length, output) == (file_ptr) length;
  };
  for (elf_merge_entity *e = member->first_entity; e != nullptr; e = e->next)
    {
      if (e->length == 0)
        continue;
      // Entity offsets are not consulted here. This rounding and the chain order must match
      // assign_offsets exactly, or translated references would point to the wrong bytes.
      uint64_t gap = ((at + e->alignment - 1) & -(uint64_t) e->alignment) - at;
      if (gap > pad_size)
        OXEL_ABORT ();
      if ((gap != 0 && !put (pad.get (), gap)) || !put (e->bytes, e->length))
        return false;
      at += gap + e->length;
    }
  // Fills up to the rounded section size in chunks of at most pad_size: an image of 21 bytes in a
  // section of 24 gets 3 zeros.
  while (at < section->size)
    {
      uint64_t gap = std::min<uint64_t> (section->size - at, pad_size);
      if (!put (pad.get (), gap))
        return false;
      at += gap;
    }
  return true;
}

// Takes an offset into the input section and, on success, switches *section to the representative.
// The result is an image offset and must not be translated again.
oxel_vma
_oxel_merge_translate_offset (oxel *, asection **section, elf_merge_member *member, oxel_vma offset)
{
  if (member == nullptr)
    return offset;
  asection *s = *section;
  // An offset equal to the input size is a legal end address and is not reported. The
  // representative answers with its image size, another member with 0, and *section stays as it
  // is.
  if (offset >= s->prior_size)
    {
      if (offset > s->prior_size)
        _oxel_report_error ("%pB: access beyond end of merged section (%ld)", s->owner, (long) offset);
      return member->first_entity != nullptr ? s->size : 0;
    }
  if (member->fast_state == 0 && _oxel_speculation_refuses_shared_build ())
    return offset;
  // State 0 means not yet tried, 2 built and 1 failed, so a failed build is not repeated.
  if (member->fast_state == 0)
    member->fast_state = build_fast_lookup (member, s->prior_size) ? 2 : 1;
  if (member->fast_state != 2)
    return offset;
  *section = member->representative;
  // With blobs at 0, 10, 40 and 50, offset 45 starts at index 2, moves on to 3 because 40 is not
  // above 45, and steps back to 2. The remaining 5 bytes are added to that blob's image offset.
  uint32_t i = member->fast_lookup[offset / 32];
  while (member->input_offsets[i] <= offset)
    ++i;
  --i;
  return member->slots[i].offset + (offset - member->input_offsets[i]);
}

// Building the table ahead of time means that later translations only read the member. It has to
// follow the merge, when the entity offsets are final.
void
_oxel_merge_prepare_lookup (asection *section)
{
  auto *member = section->info_kind == SEC_INFO_MERGE ? static_cast<elf_merge_member *> (section->info) : nullptr;
  if (member != nullptr && member->fast_state == 0 && section->prior_size != 0)
    member->fast_state = build_fast_lookup (member, section->prior_size) ? 2 : 1;
}

// No offset of these groups can be translated afterwards, since the maps are gone. The member
// records themselves remain in their files' arenas.
void
_oxel_merge_sections_free (elf_merge_state *groups)
{
  while (groups != nullptr)
    {
      elf_merge_state *next = groups->next;
      for (elf_merge_member *m = groups->members; m != nullptr; m = m->next)
        free_member_maps (m);
      table_free (&groups->table);
      free (groups);
      groups = next;
    }
}

// Must be applied once to each symbol. The symbol then refers to the representative, which is
// still marked as merged, so a second pass would take the image offset for an input offset.
bool
elf_link_adjust_merged_symbol (oxel_link_hash_entry *entry, void *data)
{
  if (entry->kind != LINK_SYM_DEFINED && entry->kind != LINK_SYM_WEAK_DEFINED)
    return true;
  asection *section = entry->u.defined.section;
  if ((section->flags & MERGE) == 0 || section->info_kind != SEC_INFO_MERGE)
    return true;
  entry->u.defined.value = _oxel_merge_translate_offset (static_cast<oxel *> (data), &entry->u.defined.section,
                                                         static_cast<elf_merge_member *> (section->info),
                                                         entry->u.defined.value);
  return true;
}

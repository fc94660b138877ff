// Address ranges of units and functions, the range lists of ".debug_ranges"
// and ".debug_rnglists", and the 256-way trie that maps an address to the
// units that may cover it.
#include <cstring>

#include "dwarf2-reader.h"
#include "dwarf2.h"

namespace
{
// Valid for a node whose room is not 0. Leaf and interior node both begin with the common head,
// which is what lets one pointer type stand for either.
oxel_range_trie_leaf *
as_leaf (oxel_range_trie *node)
{
  return reinterpret_cast<oxel_range_trie_leaf *> (node);
}

oxel_range_trie_interior *
as_interior (oxel_range_trie *node)
{
  return reinterpret_cast<oxel_range_trie_interior *> (node);
}

// The leaf type already contains one entry, so ROOM - 1 more are added: a room of 16 adds 15. ROOM
// must be at least 1, as 0 would wrap round to a huge size.
size_t
leaf_bytes (uint32_t room)
{
  return sizeof (oxel_range_trie_leaf) + sizeof (oxel_range_trie_entry) * (room - 1);
}

// The last address of the bucket that PREFIX_BITS bits of PREFIX select.
oxel_vma
bucket_last (oxel_vma prefix, unsigned prefix_bits)
{
  // A shift by 64 is undefined, and with the full 64 bits fixed the bucket is a single address.
  // With 8 bits fixed, prefix 0x1200000000000000 ends at 0x12ffffffffffffff.
  if (prefix_bits >= 64)
    return prefix;
  return prefix + (~(oxel_vma) 0 >> prefix_bits);
}
}

// Makes an empty leaf. The memory comes zeroed, so nothing is stored yet; the nonzero room is what
// tells a leaf from an interior node.
oxel_range_trie *
_oxel_dwarf2_new_trie_leaf (oxel *file, uint32_t room)
{
  auto *leaf = static_cast<oxel_range_trie_leaf *> (oxel_arena_zalloc (file, leaf_bytes (room)));
  if (leaf == nullptr)
    return nullptr;
  leaf->head.room = room;
  return &leaf->head;
}

// Enters [LOW, HIGH) for UNIT below NODE, whose bucket is given by PREFIX and PREFIX_BITS. The
// node returned may be a new one that replaces NODE, because a full leaf is split or grown, so the
// caller must store the result. Null means that memory ran out.
oxel_range_trie *
_oxel_dwarf2_trie_insert (oxel *file, oxel_range_trie *node, oxel_vma prefix, unsigned int prefix_bits,
                          comp_unit *unit, oxel_vma low, oxel_vma high)
{
  if (node->room > 0)
    {
      oxel_range_trie_leaf *leaf = as_leaf (node);
      for (uint32_t i = 0; i < leaf->stored; i++)
        {
          oxel_range_trie_entry &entry = leaf->entries[i];
          if (entry.unit != unit)
            continue;
          // Ranges of the same unit that overlap or just meet become one entry, which saves room
          // in the leaf. [0x1000, 0x1100) and a new [0x1100, 0x1200) become [0x1000, 0x1200).
          bool touches = entry.low == low || entry.high == high
                         || (entry.low <= low ? low <= entry.high : entry.low <= high);
          if (touches)
            {
              if (low < entry.low)
                entry.low = low;
              if (high > entry.high)
                entry.high = high;
              return node;
            }
        }

      if (leaf->stored == leaf->head.room)
        {
          // Splitting helps if some entry starts after the bucket's start or ends within it. If
          // the stored entries all span the whole bucket, each would be copied into all 256
          // children and nothing would be gained, so the leaf grows instead. With 64 bits used
          // there is nothing left to split by.
          bool split_helps = false;
          if (prefix_bits < 64)
            {
              oxel_vma last = bucket_last (prefix, prefix_bits);
              for (uint32_t i = 0; i < leaf->stored && !split_helps; i++)
                split_helps = leaf->entries[i].low > prefix || leaf->entries[i].high <= last;
            }
          if (split_helps)
            {
              auto *interior = static_cast<oxel_range_trie_interior *> (
                oxel_arena_zalloc (file, sizeof (oxel_range_trie_interior)));
              if (interior == nullptr)
                return nullptr;
              // The new interior node is zeroed, so its room of 0 marks its kind and its children
              // start out null. The old entries are entered again through it, followed by the new
              // range.
              oxel_range_trie *replacement = &interior->head;
              for (uint32_t i = 0; i < leaf->stored; i++)
                {
                  const oxel_range_trie_entry &entry = leaf->entries[i];
                  replacement = _oxel_dwarf2_trie_insert (file, replacement, prefix, prefix_bits, entry.unit,
                                                          entry.low, entry.high);
                  if (replacement == nullptr)
                    return nullptr;
                }
              return _oxel_dwarf2_trie_insert (file, replacement, prefix, prefix_bits, unit, low, high);
            }
          // Doubling a larger room would overflow its 32 bits.
          if (leaf->head.room > UINT32_MAX / 2)
            {
              oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
              return nullptr;
            }
          oxel_range_trie *grown = _oxel_dwarf2_new_trie_leaf (file, leaf->head.room * 2);
          if (grown == nullptr)
            return nullptr;
          oxel_range_trie_leaf *bigger = as_leaf (grown);
          memcpy (bigger->entries, leaf->entries, sizeof (oxel_range_trie_entry) * leaf->stored);
          bigger->stored = leaf->stored;
          leaf = bigger;
          node = grown;
        }
      leaf->entries[leaf->stored++] = { unit, low, high };
      return node;
    }

  // An interior node hands the range to every child bucket it touches.
  oxel_range_trie_interior *interior = as_interior (node);
  // The clamped bounds serve to pick the children. The recursive call passes the full LOW and HIGH
  // on, so a leaf entry keeps the whole range even where it reaches beyond the bucket.
  oxel_vma clamped_low = low;
  oxel_vma clamped_high = high;
  if (prefix_bits > 0)
    {
      oxel_vma last = bucket_last (prefix, prefix_bits);
      if (clamped_low < prefix)
        clamped_low = prefix;
      if (clamped_high > last)
        clamped_high = last;
    }
  if (clamped_high <= clamped_low)
    return node;
  // The root picks by the top byte with shift 56, the next level with 48, and so on. At prefix
  // 0x400000 with 48 bits the shift is 8, and [0x401000, 0x402000) goes to children 0x10 to 0x1f.
  // The 1 is subtracted because HIGH is exclusive; without it child 0x20 would be included.
  unsigned shift = 56 - prefix_bits;
  unsigned first = (unsigned) ((clamped_low >> shift) & 0xff);
  unsigned last_index = (unsigned) (((clamped_high - 1) >> shift) & 0xff);
  for (unsigned i = first; i <= last_index; i++)
    {
      oxel_range_trie *child = interior->children[i];
      if (child == nullptr)
        {
          child = _oxel_dwarf2_new_trie_leaf (file, OXEL_TRIE_LEAF_ROOM);
          if (child == nullptr)
            return nullptr;
        }
      child = _oxel_dwarf2_trie_insert (file, child, prefix + ((oxel_vma) i << shift), prefix_bits + 8, unit, low,
                                        high);
      if (child == nullptr)
        return nullptr;
      // Stored back after each insertion, since the child may be new or may have been replaced.
      interior->children[i] = child;
    }
  return node;
}

// Records a range in the list that starts at FIRST and, if ROOT leads to a trie, there too. An
// empty range is accepted and dropped. A null ROOT keeps the range out of the trie.
bool
_oxel_dwarf2_add_range (comp_unit *unit, oxel_address_range *first, oxel_range_trie **root, oxel_vma low,
                        oxel_vma high)
{
  if (low == high)
    return true;
  if (root != nullptr && *root != nullptr)
    {
      oxel_range_trie *replaced = _oxel_dwarf2_trie_insert (unit->file, *root, 0, 0, unit, low, high);
      if (replaced == nullptr)
        return false;
      *root = replaced;
    }
  // A high of 0 marks the list as still empty, so its first node is filled in place without an
  // allocation.
  if (first->high == 0)
    {
      first->low = low;
      first->high = high;
      return true;
    }
  for (oxel_address_range *range = first; range != nullptr; range = range->next)
    {
      // A range that continues another one extends it: [0x1000, 0x1100) followed by [0x1100,
      // 0x1180) stays one node. Ranges that overlap without meeting at an end get a node of their
      // own.
      if (range->high == low)
        {
          range->high = high;
          return true;
        }
      if (range->low == high)
        {
          range->low = low;
          return true;
        }
    }
  auto *added = static_cast<oxel_address_range *> (oxel_arena_alloc (unit->file, sizeof (oxel_address_range)));
  if (added == nullptr)
    return false;
  added->low = low;
  added->high = high;
  // Linked in behind FIRST, whose address the caller holds, so the head of the list stays where it
  // is. The order of the list carries no meaning.
  added->next = first->next;
  first->next = added;
  return true;
}

namespace
{
bool
read_debug_ranges (comp_unit *unit, oxel_address_range *first, oxel_range_trie **root, uint64_t offset)
{
  dwarf2_debug_file *record = unit->file_record;
  dwarf2_debug *stash = unit->stash;
  // The section is read on first use and kept in the file record for later lists.
  if (record->ranges_buffer == nullptr
      && !_oxel_dwarf2_read_debug_section (record->file, &stash->section_names[DWARF_SECTION_RANGES],
                                           record->symbols, 0, &record->ranges_buffer, &record->ranges_size))
    return false;
  if (offset > record->ranges_size)
    return false;
  oxel *file = unit->file;
  unsigned size = unit->addr_size;
  // The largest address of the unit's size, 0xffffffff for 4 bytes. A shift by 64 is undefined, so
  // 8 bytes are handled apart.
  oxel_vma all_ones = size >= 8 ? ~(oxel_vma) 0 : ((oxel_vma) 1 << (size * 8)) - 1;
  oxel_vma base = unit->base_address;
  const oxel_byte *p = record->ranges_buffer + offset;
  const oxel_byte *end = record->ranges_buffer + record->ranges_size;
  for (;;)
    {
      if ((size_t) (end - p) < 2 * (size_t) size)
        return false;
      oxel_vma low = _oxel_dwarf2_read_n_bytes (file, &p, end, size);
      oxel_vma high = _oxel_dwarf2_read_n_bytes (file, &p, end, size);
      if (low == 0 && high == 0)
        return true;
      // A low of all ones is no range but sets a new base for the pairs after it. Otherwise the
      // pair is relative to the base: with base 0x400000, the pair 0x10 and 0x40 gives [0x400010,
      // 0x400040). Ranges added before a failure stay recorded.
      if (low == all_ones && high != all_ones)
        base = high;
      else if (low != high && !_oxel_dwarf2_add_range (unit, first, root, base + low, base + high))
        return false;
    }
}

bool
read_debug_rnglists (comp_unit *unit, oxel_address_range *first, oxel_range_trie **root, uint64_t offset)
{
  dwarf2_debug_file *record = unit->file_record;
  dwarf2_debug *stash = unit->stash;
  if (record->rnglists_buffer == nullptr
      && !_oxel_dwarf2_read_debug_section (record->file, &stash->section_names[DWARF_SECTION_RNGLISTS],
                                           record->symbols, 0, &record->rnglists_buffer, &record->rnglists_size))
    return false;
  if (offset >= record->rnglists_size)
    return false;
  oxel *file = unit->file;
  size_t size = unit->addr_size;
  oxel_vma base = unit->base_address;
  const oxel_byte *p = record->rnglists_buffer + offset;
  const oxel_byte *end = record->rnglists_buffer + record->rnglists_size;
  // A list has to finish with its end marker; running out of section data first returns false.
  while (p < end)
    {
      oxel_byte kind = *p++;
      oxel_vma low;
      oxel_vma high;
      switch (kind)
        {
        case DW_RLE_end_of_list:
          return true;
        case DW_RLE_base_address:
          if ((size_t) (end - p) < size)
            return false;
          // Sets the base for later offset pairs and adds no range, so the loop goes on without
          // reaching the add below.
          base = read_address (unit, &p, end);
          continue;
        case DW_RLE_offset_pair:
          // Offset pairs alone depend on the base; the other kinds that give a range carry or look
          // up their own start address.
          low = base + _oxel_read_leb128_bounded (file, &p, false, end);
          high = base + _oxel_read_leb128_bounded (file, &p, false, end);
          break;
        case DW_RLE_start_end:
          if ((size_t) (end - p) < 2 * size)
            return false;
          low = read_address (unit, &p, end);
          high = read_address (unit, &p, end);
          break;
        case DW_RLE_start_length:
          {
            if ((size_t) (end - p) < size)
              return false;
            low = read_address (unit, &p, end);
            oxel_vma length = _oxel_read_leb128_bounded (file, &p, false, end);
            high = low + length;
          }
          break;
        // The indexed kinds that code in several sections (-ffunction-sections)
        // gets: addresses through ".debug_addr".
        case DW_RLE_base_addressx:
          base = _oxel_dwarf2_indexed_address (_oxel_read_leb128_bounded (file, &p, false, end), unit);
          continue;
        case DW_RLE_startx_endx:
          low = _oxel_dwarf2_indexed_address (_oxel_read_leb128_bounded (file, &p, false, end), unit);
          high = _oxel_dwarf2_indexed_address (_oxel_read_leb128_bounded (file, &p, false, end), unit);
          break;
        case DW_RLE_startx_length:
          low = _oxel_dwarf2_indexed_address (_oxel_read_leb128_bounded (file, &p, false, end), unit);
          high = low + _oxel_read_leb128_bounded (file, &p, false, end);
          break;
        default:
          return false;
        }
      if (low != high && !_oxel_dwarf2_add_range (unit, first, root, low, high))
        return false;
    }
  return false;
}
}

bool
_oxel_dwarf2_read_ranges_list (comp_unit *unit, oxel_address_range *first, oxel_range_trie **root,
                               uint64_t offset)
{
  if (unit->stash == nullptr)
    return false;
  // Up to version 4 the lists are plain address pairs in ".debug_ranges"; version 5 uses the coded
  // entries of ".debug_rnglists".
  if (unit->version <= 4)
    return read_debug_ranges (unit, first, root, offset);
  return read_debug_rnglists (unit, first, root, offset);
}

// Turns a range list index into an offset in ".debug_rnglists". Failure gives UINT64_MAX, which
// read_debug_rnglists turns down as lying past the section's end.
uint64_t
_oxel_dwarf2_rnglistx_offset (comp_unit *unit, uint64_t index)
{
  dwarf2_debug_file *record = unit->file_record;
  dwarf2_debug *stash = unit->stash;
  if (stash == nullptr || unit->rnglists_base == 0
      || (record->rnglists_buffer == nullptr
          && !_oxel_dwarf2_read_debug_section (record->file, &stash->section_names[DWARF_SECTION_RNGLISTS],
                                               record->symbols, 0, &record->rnglists_buffer,
                                               &record->rnglists_size)))
    return UINT64_MAX;
  // The offsets table after the list header holds one offset per index,
  // counted from the table's start.
  uint64_t size = unit->offset_size;
  uint64_t base = unit->rnglists_base;
  // The division comes first so that INDEX times SIZE plus the base cannot wrap; then the whole
  // entry must lie inside the section. With base 12, 4-byte offsets and index 2, the entry is read
  // at 20, and a value of 0x30 there gives offset 60.
  if (index > (UINT64_MAX - base) / size || base + index * size > record->rnglists_size
      || record->rnglists_size - (base + index * size) < size)
    return UINT64_MAX;
  const oxel_byte *p = record->rnglists_buffer + base + index * size;
  uint64_t entry = _oxel_dwarf2_read_n_bytes (unit->file, &p, p + size, (unsigned) size);
  if (entry > UINT64_MAX - base)
    return UINT64_MAX;
  return base + entry;
}

// Output relocations: the sort by offset that relocatable and emitted
// relocation sections get once every entry is written. Inputs arrive mostly
// in order, often as runs from one input, so an ordered table is seen in one
// pass and left alone; any other order is sorted stably in n log n, so that
// reversed or interleaved inputs never cost a quadratic pass.
#include "elflink/output-relocs.h"
#include "elflink/output-symbols.h"
#include "oxel-internal.h"
#include "parallel.h"
#include "xmem.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
uint64_t
read_offset (const oxel_byte *p, unsigned size, bool big_endian)
{
  uint64_t v = 0;
  for (unsigned i = 0; i < size; ++i)
    v |= (uint64_t) p[big_endian ? i : size - 1 - i] << (8 * (size - 1 - i));
  return v;
}
} // namespace

bool
_oxel_elf_sort_relocs_by_offset (oxel_byte *entries, size_t count, unsigned entry_size, unsigned offset_size,
                                 bool big_endian)
{
  if ((offset_size != 4 && offset_size != 8) || entry_size < offset_size || entry_size > 24)
    OXEL_ABORT ();
  bool ordered = true;
  for (size_t i = 1; i < count && ordered; ++i)
    ordered = read_offset (entries + (i - 1) * entry_size, offset_size, big_endian)
              <= read_offset (entries + i * entry_size, offset_size, big_endian);
  if (ordered)
    return true;
  struct key
  {
    uint64_t offset;
    size_t index;
  };
  std::vector<key> keys;
  try
    {
      keys.reserve (count);
    }
  catch (const std::bad_alloc &)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  for (size_t i = 0; i < count; ++i)
    keys.push_back ({read_offset (entries + i * entry_size, offset_size, big_endian), i});
  std::stable_sort (keys.begin (), keys.end (), [] (const key &a, const key &b) { return a.offset < b.offset; });
  std::unique_ptr<oxel_byte, decltype (&free)> sorted (static_cast<oxel_byte *> (malloc (count * entry_size)), free);
  if (sorted == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  for (size_t i = 0; i < count; ++i)
    memcpy (sorted.get () + i * entry_size, entries + keys[i].index * entry_size, entry_size);
  memcpy (entries, sorted.get (), count * entry_size);
  return true;
}

// ---------------------------------------------------------------------------
// Linker-made relocations, final symbol indexes, and the loader's order of
// the dynamic relocations.

namespace
{
// The entries of REL/RELA records: readers and writers of the output's
// class, and where the symbol index sits in an info word.
struct reloc_codec
{
  void (*get) (oxel *file, const void *external, Elf_Internal_Rela *out);
  void (*put) (oxel *file, const Elf_Internal_Rela *in, void *external);
  unsigned shift;
  uint64_t type_mask;
};

reloc_codec
codec_for (const elf_class_layout *s, uint64_t entry_size)
{
  bool wide = s->elf_class != ELFCLASS32;
  reloc_codec codec {};
  codec.shift = wide ? 32 : 8;
  codec.type_mask = wide ? 0xffffffffu : 0xffu;
  if (entry_size == s->rel_bytes)
    {
      codec.get = s->get_rel;
      codec.put = s->put_rel;
    }
  else if (entry_size == s->rela_bytes)
    {
      codec.get = s->get_rela;
      codec.put = s->put_rela;
    }
  else
    OXEL_ABORT ();
  if (s->rels_per_external > 3 || s->rels_per_external == 0)
    OXEL_ABORT ();
  return codec;
}

// The next free entry of RECORD; an entry the sizing did not count is an
// internal error, never a write past the section.
oxel_byte *
next_entry (oxel_elf_section_reloc_data *record)
{
  Elf_Internal_Shdr *header = record->header;
  if (header->contents == nullptr || header->sh_entsize == 0 || record->count >= header->sh_size / header->sh_entsize)
    OXEL_ABORT ();
  return header->contents + (uint64_t) record->count * header->sh_entsize;
}
} // namespace

bool
elf_reloc_link_order (oxel *output, oxel_link_info *info, asection *output_section, oxel_link_order *order)
{
  oxel_reloc_order_payload *payload = order->u.reloc;
  const reloc_howto_type *howto = oxel_find_howto_by_code (output, payload->code);
  if (howto == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  oxel_vma addend = payload->addend;
  elf_section_data *esd = oxel_elf_section_data (output_section);
  oxel_elf_section_reloc_data *record = esd->rel.header != nullptr ? &esd->rel : &esd->rela;
  if (record->header == nullptr)
    {
      // Nothing was made to hold the entry: the link fails rather than
      // leave the relocation out.
      _oxel_report_error ("%pB: section %pA has a linker-made relocation but no relocation section", output,
                          output_section);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  oxel_byte *place = next_entry (record);

  uint64_t symbol_index = 0;
  elf_link_hash_entry *slot = nullptr;
  const char *target_name;
  if (order->kind == LINK_ORDER_SECTION_RELOC)
    {
      asection *target = payload->target.section;
      target_name = target->name;
      symbol_index = (uint64_t) target->target_index;
      OXEL_ASSERT (symbol_index != 0);
    }
  else
    {
      target_name = payload->target.name;
      elf_link_hash_entry *entry
        = elf_entry (oxel_link_hash_lookup_with_wrapping (output, info, target_name, false, false, true));
      if (entry == nullptr)
        {
          if (info->hooks != nullptr && info->hooks->reloc_to_dropped_symbol != nullptr)
            info->hooks->reloc_to_dropped_symbol (info, target_name, nullptr, nullptr, 0);
        }
      else if (entry->base.kind == LINK_SYM_DEFINED || entry->base.kind == LINK_SYM_WEAK_DEFINED)
        {
          asection *section = entry->base.u.defined.section;
          asection *placed = section->output_section;
          symbol_index = placed != nullptr && placed->target_index > 0 ? (uint64_t) placed->target_index : 0;
          if (placed != nullptr)
            addend += placed->vma + section->offset_in_output;
        }
      else
        {
          entry->output_index = -2;
          slot = entry;
        }
    }

  if (howto->partial_in_place && addend != 0)
    {
      oxel_size_type size = howto->field_size;
      std::unique_ptr<oxel_byte, decltype (&free)> buffer (
        static_cast<oxel_byte *> (oxel_heap_zalloc (size != 0 ? size : 1)), free);
      if (buffer == nullptr)
        return false;
      oxel_reloc_status_type status = _oxel_relocate_contents (howto, output, addend, buffer.get ());
      if (status == RELOC_OVERFLOW)
        {
          if (info->hooks != nullptr && info->hooks->reloc_overflow != nullptr)
            info->hooks->reloc_overflow (info, nullptr, target_name, howto->howto_name, addend, nullptr, nullptr, 0);
        }
      else if (status != RELOC_OK)
        OXEL_ABORT ();
      if (!oxel_write_section_contents (output, output_section, buffer.get (),
                                        order->offset * oxel_octets_per_unit (output, output_section), size))
        return false;
    }

  const elf_backend_data *backend = get_elf_backend_data (output);
  reloc_codec codec = codec_for (backend->s, record->header->sh_entsize);
  Elf_Internal_Rela internal[3] = {};
  oxel_vma offset = order->offset;
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE)
    offset += output_section->vma;
  for (unsigned i = 0; i < backend->s->rels_per_external; i++)
    internal[i].r_offset = offset;
  internal[0].r_info = (symbol_index << codec.shift) | (howto->howto_type & codec.type_mask);
  if (record->header->sh_type != SHT_REL)
    internal[0].r_addend = addend;
  codec.put (output, internal, place);
  if (record->hashes != nullptr)
    record->hashes[record->count] = slot;
  record->count++;
  return true;
}

bool
elf_link_adjust_relocs (oxel *output, asection *output_section, oxel_elf_section_reloc_data *record, bool sort,
                        oxel_link_info *info)
{
  Elf_Internal_Shdr *header = record->header;
  const elf_backend_data *backend = get_elf_backend_data (output);
  reloc_codec codec = codec_for (backend->s, header->sh_entsize);
  unsigned per_external = backend->s->rels_per_external;
  if (record->count != 0
      && (header->contents == nullptr || record->count > header->sh_size / header->sh_entsize))
    OXEL_ABORT ();

  if (record->hashes != nullptr)
    for (uint32_t i = 0; i < record->count; i++)
      {
        elf_link_hash_entry *entry = record->hashes[i];
        if (entry == nullptr)
          continue;
        if (entry->output_index == -2 && info->gc_enabled && !info->gc_keep_exported)
          {
            _oxel_report_error ("%pB:%pA: error: relocation references symbol %s which was removed by garbage "
                                "collection",
                                output, output_section, entry->base.root.string);
            _oxel_report_error ("%pB:%pA: error: try relinking with --gc-keep-exported enabled", output,
                                output_section);
            oxel_set_error (OXEL_ERROR_BAD_OPERATION);
            return false;
          }
        OXEL_ASSERT (entry->output_index >= 0);
        if (entry->output_index < 0)
          continue;
        oxel_byte *place = header->contents + (uint64_t) i * header->sh_entsize;
        Elf_Internal_Rela internal[3];
        codec.get (output, place, internal);
        for (unsigned j = 0; j < per_external; j++)
          internal[j].r_info = ((uint64_t) entry->output_index << codec.shift) | (internal[j].r_info & codec.type_mask);
        codec.put (output, internal, place);
      }
  if (backend->rewrite_relocs != nullptr)
    backend->rewrite_relocs (output_section, record);

  if (sort && record->count != 0)
    {
      oxel_byte_order order = output->vector->data_byte_order;
      if (order != OXEL_ENDIAN_BIG && order != OXEL_ENDIAN_LITTLE)
        OXEL_ABORT ();
      unsigned offset_size = backend->s->elf_class == ELFCLASS32 ? 4 : 8;
      if (!_oxel_elf_sort_relocs_by_offset (header->contents, record->count, (unsigned) header->sh_entsize,
                                            offset_size, order == OXEL_ENDIAN_BIG))
        return false;
      // The slots no longer match the entries.
      free (record->hashes);
      record->hashes = nullptr;
    }
  return true;
}

namespace
{
// The input sections placed in OUTPUT_SECTION through its link orders.
template <typename F>
bool
for_each_input (asection *output_section, F &&f)
{
  for (oxel_link_order *order = output_section->first_link_order; order != nullptr; order = order->next)
    if (order->kind == LINK_ORDER_INPUT_SECTION && !f (order, order->u.input_section))
      return false;
  return true;
}

// Sorts the COUNT records at ALL by COMPARE stably (as the C library's
// merge sort did), so that records that compare equal keep their order
// whatever the threads: their numbers are sorted, split among the threads,
// and the records then moved to their places, so that the sort takes a
// tenth of the records' own size.
void
sort_records (elf_reloc_sort_record *all, uint64_t count, int (*compare) (const void *, const void *))
{
  if (count < 2)
    return;
  std::unique_ptr<uint32_t, decltype (&free)> numbers (
    count <= UINT32_MAX ? static_cast<uint32_t *> (malloc (count * sizeof (uint32_t))) : nullptr, free);
  if (numbers == nullptr)
    {
      // The standard sort gets by without memory of its own, slowly.
      std::stable_sort (all, all + count, [compare] (const elf_reloc_sort_record &a, const elf_reloc_sort_record &b) {
        return compare (&a, &b) < 0;
      });
      return;
    }
  uint32_t *order = numbers.get ();
  for (uint32_t i = 0; i < count; i++)
    order[i] = i;
  constexpr size_t records_per_piece = 1 << 16;
  xparallel_stable_sort (order, count, records_per_piece,
                         [all, compare] (uint32_t a, uint32_t b) { return compare (&all[a], &all[b]) < 0; });
  // ORDER[i] is the record that goes to place i: each cycle of places is
  // walked once, and a place done holds its own number.
  for (uint32_t start = 0; start < count; start++)
    {
      if (order[start] == start)
        continue;
      elf_reloc_sort_record held = all[start];
      uint32_t place = start;
      for (;;)
        {
          uint32_t from = order[place];
          order[place] = place;
          if (from == start)
            {
              all[place] = held;
              break;
            }
          all[place] = all[from];
          place = from;
        }
    }
}

// Moves the link order of INPUT to the end of OUTPUT_SECTION's list.
void
move_order_last (asection *output_section, asection *input)
{
  oxel_link_order **link = &output_section->first_link_order;
  while (*link != nullptr && !((*link)->kind == LINK_ORDER_INPUT_SECTION && (*link)->u.input_section == input))
    link = &(*link)->next;
  oxel_link_order *order = *link;
  if (order == nullptr || order->next == nullptr)
    return;
  *link = order->next;
  oxel_link_order *last = order->next;
  while (last->next != nullptr)
    last = last->next;
  last->next = order;
  order->next = nullptr;
  output_section->last_link_order = order;
}
} // namespace

namespace
{
// A record's place in a sort by a key made of its fields: the key, and the
// record's number.
struct keyed_record
{
  uint64_t key;
  uint32_t index;
};

// Records per piece of the passes over the dynamic relocations, and the
// fewest that go the way of keys at all (below, the comparison sort costs
// less than a key pass's counting).
constexpr size_t dynamic_records_per_piece = size_t (1) << 15;
constexpr uint64_t fewest_keyed_records = 4096;

// The bits a value of at most V needs.
unsigned
bits_for (uint64_t v)
{
  return v == 0 ? 0 : 64 - (unsigned) __builtin_clzll (v);
}

// Sorts the COUNT records at FROM stably by their keys' lowest KEY_BITS
// bits, with ROOM for as many to work in: a few passes that each count the
// records of every value of 11 bits of the key, piece by piece, and then
// move each piece's records to their places, the pieces side by side. The
// result is the same whatever the threads; returns where it is (FROM or
// ROOM).
keyed_record *
sort_keyed (keyed_record *from, keyed_record *room, size_t count, unsigned key_bits)
{
  constexpr unsigned digit_bits = 11;
  constexpr size_t digits = size_t (1) << digit_bits;
  size_t pieces = xparallel_piece_count (count, dynamic_records_per_piece);
  std::vector<uint32_t> places (pieces * digits);
  std::vector<uint32_t> begin (digits + 1);
  for (unsigned shift = 0; shift < key_bits; shift += digit_bits)
    {
      std::fill (places.begin (), places.end (), 0);
      xparallel_pieces (count, dynamic_records_per_piece, [&] (size_t piece, size_t first, size_t end) {
        uint32_t *mine = &places[piece * digits];
        for (size_t i = first; i < end; i++)
          mine[(from[i].key >> shift) & (digits - 1)]++;
      });
      xparallel_deal_places (places.data (), pieces, digits, begin.data ());
      xparallel_pieces (count, dynamic_records_per_piece, [&] (size_t piece, size_t first, size_t end) {
        uint32_t *at = &places[piece * digits];
        for (size_t i = first; i < end; i++)
          room[at[(from[i].key >> shift) & (digits - 1)]++] = from[i];
      });
      std::swap (from, room);
    }
  return from;
}

// Where the dynamic relocations' input sections lie among the records:
// the first record of each and its contents, in link order.
struct record_span
{
  uint64_t first;
  uint64_t count;
  oxel_byte *contents;
  asection *input;
};

// The span among SPANS (sorted by their first record, none empty) that
// holds record I.
size_t
span_of (const std::vector<record_span> &spans, uint64_t i)
{
  auto after = std::upper_bound (spans.begin (), spans.end (), i,
                                 [] (uint64_t at, const record_span &span) { return at < span.first; });
  return (size_t) (after - spans.begin ()) - 1;
}

// Runs BODY (record, span) for records FIRST up to END, which SPANS cover.
template <typename Body>
void
each_record (const std::vector<record_span> &spans, uint64_t first, uint64_t end, Body body)
{
  for (size_t s = span_of (spans, first); first < end; s++)
    {
      const record_span &span = spans[s];
      uint64_t stop = std::min (end, span.first + span.count);
      for (; first < stop; first++)
        body (first, span);
    }
}

// What the pass that reads the records learns of their fields.
struct record_bounds
{
  uint64_t least_symbol = UINT64_MAX, most_symbol = 0;
  uint64_t least_offset = UINT64_MAX, most_offset = 0;
  // The bits in which some offset differs from the first one seen.
  uint64_t first_offset = 0, offset_differ = 0;
  bool seen = false;
  int least_kind = INT32_MAX, most_kind = INT32_MIN;
  uint64_t relative = 0;

  void merge (const record_bounds &o)
  {
    least_symbol = std::min (least_symbol, o.least_symbol);
    most_symbol = std::max (most_symbol, o.most_symbol);
    least_offset = std::min (least_offset, o.least_offset);
    most_offset = std::max (most_offset, o.most_offset);
    if (o.seen)
      {
        offset_differ |= o.offset_differ | (seen ? o.first_offset ^ first_offset : 0);
        if (!seen)
          first_offset = o.first_offset;
        seen = true;
      }
    least_kind = std::min (least_kind, o.least_kind);
    most_kind = std::max (most_kind, o.most_kind);
    relative += o.relative;
  }
};

// The loader's order of the COUNT dynamic relocations that SPANS tile,
// found by keys: the same order as the two stable comparison sorts of
// elf_sort_relocs_by_class and elf_sort_relocs_by_slot give, with the
// runs of one symbol between them. The first sort's key is (not relative,
// symbol, offset) and the second's, over the records that are not
// relative, (class, offset of the symbol's first record, offset), each
// field less its least value so that they fit one word together. Returns
// false, with nothing changed, when they do not fit or memory is short:
// the comparison sorts then do the work. Otherwise the records are written
// back in their order, into the spans as they are after PLACE (last
// kinds), which moves input sections about, gives them.
template <typename Place>
bool
sort_dynamic_by_keys (oxel *output, oxel_link_info *info, const reloc_codec &codec, uint64_t entry_size,
                      std::vector<record_span> &spans, uint64_t count, uint64_t *relative_out,
                      Place place)
{
  if (count > UINT32_MAX || count > SIZE_MAX / sizeof (keyed_record) / 2)
    return false;
  std::unique_ptr<Elf_Internal_Rela, decltype (&free)> relas (
    static_cast<Elf_Internal_Rela *> (malloc (count * sizeof (Elf_Internal_Rela))), free);
  std::unique_ptr<unsigned char, decltype (&free)> kinds (static_cast<unsigned char *> (malloc (count)), free);
  std::unique_ptr<keyed_record, decltype (&free)> keyed (
    static_cast<keyed_record *> (malloc (2 * count * sizeof (keyed_record))), free);
  if (relas == nullptr || kinds == nullptr || keyed == nullptr)
    return false;
  const elf_backend_data *backend = get_elf_backend_data (output);
  auto class_of = backend->reloc_class_of;

  // Read and classify on the threads, each piece learning its bounds. A
  // class outside a byte's range leaves the work to the comparison sorts.
  size_t pieces = xparallel_piece_count (count, dynamic_records_per_piece);
  std::vector<record_bounds> piece_bounds (pieces);
  xparallel_pieces (count, dynamic_records_per_piece, [&] (size_t piece, size_t first, size_t end) {
    record_bounds b;
    each_record (spans, first, end, [&] (uint64_t i, const record_span &span) {
      Elf_Internal_Rela &r = relas.get ()[i];
      codec.get (output, span.contents + (i - span.first) * entry_size, &r);
      int kind = class_of != nullptr ? class_of (info, span.input, &r) : ELF_RELOC_NORMAL;
      kinds.get ()[i] = (unsigned char) kind;
      if (kind < 0 || kind > UINT8_MAX)
        b.least_kind = INT32_MIN;
      else if (kind == ELF_RELOC_RELATIVE)
        b.relative++;
      else
        {
          b.least_kind = std::min (b.least_kind, kind);
          b.most_kind = std::max (b.most_kind, kind);
        }
      uint64_t symbol = r.r_info >> codec.shift;
      b.least_symbol = std::min (b.least_symbol, symbol);
      b.most_symbol = std::max (b.most_symbol, symbol);
      b.least_offset = std::min (b.least_offset, (uint64_t) r.r_offset);
      b.most_offset = std::max (b.most_offset, (uint64_t) r.r_offset);
      if (!b.seen)
        b.first_offset = r.r_offset;
      b.seen = true;
      b.offset_differ |= r.r_offset ^ b.first_offset;
    });
    piece_bounds[piece] = b;
  });
  record_bounds all;
  for (const record_bounds &b : piece_bounds)
    all.merge (b);
  if (all.least_kind == INT32_MIN)
    return false;
  uint64_t relative = all.relative, others = count - relative;
  // Offsets all alike in their low bits (entries of aligned words) are
  // keyed without them.
  unsigned offset_shift = all.offset_differ == 0 ? 0 : (unsigned) __builtin_ctzll (all.offset_differ);
  unsigned offset_bits = bits_for ((all.most_offset - all.least_offset) >> offset_shift);
  unsigned symbol_bits = bits_for (all.most_symbol - all.least_symbol);
  unsigned class_bits = relative != 0 && others != 0 ? 1 : 0;
  unsigned kind_bits = others != 0 ? bits_for ((uint64_t) (all.most_kind - all.least_kind)) : 0;
  if (class_bits + symbol_bits + offset_bits > 64 || kind_bits + 2 * offset_bits > 64)
    return false;

  keyed_record *first = keyed.get (), *second = keyed.get () + count;
  xparallel_pieces (count, dynamic_records_per_piece, [&] (size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++)
      {
        const Elf_Internal_Rela &r = relas.get ()[i];
        uint64_t key = (r.r_offset - all.least_offset) >> offset_shift
                       | ((r.r_info >> codec.shift) - all.least_symbol) << offset_bits % 64;
        if (class_bits != 0 && kinds.get ()[i] != ELF_RELOC_RELATIVE)
          key |= (uint64_t) 1 << (symbol_bits + offset_bits);
        first[i] = {key, (uint32_t) i};
      }
  });
  keyed_record *by_symbol = sort_keyed (first, second, count, class_bits + symbol_bits + offset_bits);
  keyed_record *room = by_symbol == first ? second : first;

  // The records that are not relative follow the relative ones. Each takes
  // the offset of the first record of its symbol's run, which a piece
  // starting inside a run finds by a search back to the run's start.
  // Where every run is of one record (a symbol each), that offset is the
  // record's own and the key leaves it out.
  keyed_record *by_slot = nullptr;
  if (others != 0)
    {
      keyed_record *rest = by_symbol + relative;
      uint64_t offset_mask = offset_bits == 0 ? 0 : UINT64_MAX >> (64 - offset_bits);
      std::vector<unsigned char> longer_runs (xparallel_piece_count (others, dynamic_records_per_piece));
      xparallel_pieces (others, dynamic_records_per_piece, [&] (size_t piece, size_t begin, size_t end) {
        auto run_of = [&] (const keyed_record &k) { return offset_bits == 64 ? 0 : k.key >> offset_bits; };
        uint64_t run = run_of (rest[begin]);
        const keyed_record *start = std::lower_bound (
          rest, rest + begin, run, [&] (const keyed_record &k, uint64_t value) { return run_of (k) < value; });
        uint64_t run_offset = start->key & offset_mask;
        for (size_t i = begin; i < end; i++)
          {
            uint64_t offset = rest[i].key & offset_mask;
            if (run_of (rest[i]) != run)
              {
                run = run_of (rest[i]);
                run_offset = offset;
              }
            if (run_offset != offset)
              longer_runs[piece] = 1;
            uint64_t kind = (uint64_t) (kinds.get ()[rest[i].index] - all.least_kind);
            uint64_t key = offset | run_offset << offset_bits % 64;
            if (kind_bits != 0)
              key |= kind << 2 * offset_bits;
            room[i] = {key, rest[i].index};
          }
      });
      unsigned key_bits = kind_bits + 2 * offset_bits;
      if (std::find (longer_runs.begin (), longer_runs.end (), 1) == longer_runs.end ())
        {
          xparallel_pieces (others, dynamic_records_per_piece, [&] (size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; i++)
              {
                uint64_t key = room[i].key & offset_mask;
                if (kind_bits != 0)
                  key |= room[i].key >> 2 * offset_bits << offset_bits;
                room[i].key = key;
              }
          });
          key_bits = kind_bits + offset_bits;
        }
      // The first sort's place for them is free now to work in.
      by_slot = sort_keyed (room, rest, others, key_bits);
    }
  auto record_at = [&] (uint64_t position) {
    return position < relative ? by_symbol[position].index : by_slot[position - relative].index;
  };
  place ([&] (uint64_t from_end) { return (elf_reloc_class) kinds.get ()[record_at (count - 1 - from_end)]; });

  xparallel_pieces (count, dynamic_records_per_piece, [&] (size_t, size_t begin, size_t end) {
    each_record (spans, begin, end, [&] (uint64_t i, const record_span &span) {
      codec.put (output, &relas.get ()[record_at (i)], span.contents + (i - span.first) * entry_size);
    });
  });
  *relative_out = relative;
  // Their pages are given back on the helper thread.
  xmem_free_in_background (relas.release (), count * sizeof (Elf_Internal_Rela));
  xmem_free_in_background (kinds.release (), count);
  xmem_free_in_background (keyed.release (), 2 * count * sizeof (keyed_record));
  return true;
}
} // namespace

uint64_t
elf_link_sort_dynamic_relocs (oxel *output, oxel_link_info *info, asection **section_out)
{
  const elf_backend_data *backend = get_elf_backend_data (output);
  const elf_class_layout *s = backend->s;
  asection *rela_dyn = oxel_lookup_section (output, ".rela.dyn");
  asection *rel_dyn = oxel_lookup_section (output, ".rel.dyn");
  if (rela_dyn != nullptr && rela_dyn->size == 0)
    rela_dyn = nullptr;
  if (rel_dyn != nullptr && rel_dyn->size == 0)
    rel_dyn = nullptr;
  if (rela_dyn == nullptr && rel_dyn == nullptr)
    return 0;

  asection *chosen = rela_dyn != nullptr ? rela_dyn : rel_dyn;
  if (rela_dyn != nullptr && rel_dyn != nullptr)
    {
      // Both exist: the input sections placed in them tell which holds the
      // entries.
      bool seen_rela = false, seen_rel = false, unknown = false;
      for (asection *dyn : {rela_dyn, rel_dyn})
        for_each_input (dyn, [&] (oxel_link_order *, asection *input) {
          bool rela = input->size % s->rela_bytes == 0;
          bool rel = input->size % s->rel_bytes == 0;
          if (rela && !rel)
            seen_rela = true;
          else if (rel && !rela)
            seen_rel = true;
          else if (!rel && !rela)
            unknown = true;
          return true;
        });
      if (unknown || (seen_rela && seen_rel))
        {
          _oxel_report_error (unknown ? "%pB: unable to sort relocs - they are of an unknown size"
                                      : "%pB: unable to sort relocs - they are in more than one size",
                              output);
          oxel_set_error (OXEL_ERROR_BAD_OPERATION);
          return 0;
        }
      chosen = seen_rel ? rel_dyn : rela_dyn;
    }
  uint64_t entry_size = chosen == rela_dyn ? s->rela_bytes : s->rel_bytes;
  reloc_codec codec = codec_for (s, entry_size);
  if (s->rels_per_external != 1)
    return 0;

  uint64_t total = 0;
  for_each_input (chosen, [&] (oxel_link_order *, asection *input) {
    total += input->size;
    return true;
  });
  if (total != chosen->size || chosen->size < entry_size)
    return 0;
  uint64_t count = chosen->size / entry_size;
  uint64_t symbol_mask = ~codec.type_mask;
  unsigned octets = oxel_octets_per_unit (output, chosen);
  elf_link_global_table *table = elf_link_table (info);
  asection *plt = table != nullptr ? table->relplt_section : nullptr;
  // Once the order is known: .rela.plt last when its entries end the
  // order, and every input section's place among the records set again.
  // Calls EACH (first record, records, input) for the inputs in their
  // order.
  auto place_inputs = [&] (auto kind_from_end, auto each) {
    if (plt != nullptr && plt->output_section == chosen)
      {
        uint64_t trailing = 0;
        while (trailing < count && kind_from_end (trailing) == ELF_RELOC_PLT)
          trailing++;
        if (trailing != 0 && trailing * entry_size == plt->size)
          move_order_last (chosen, plt);
      }
    uint64_t position = 0;
    for_each_input (chosen, [&] (oxel_link_order *order, asection *input) {
      uint64_t n = input->size / entry_size;
      input->offset_in_output = position * entry_size / octets;
      order->offset = input->offset_in_output;
      uint64_t placed = std::min (n, count - position);
      each (position, placed, input);
      position += placed;
      return true;
    });
  };

  if (count >= fewest_keyed_records)
    {
      // The keyed sort reads and writes the records on the threads where
      // the input sections lie one after the other, as they are made.
      std::vector<record_span> spans;
      uint64_t next = 0;
      bool tiled = for_each_input (chosen, [&] (oxel_link_order *, asection *input) {
        uint64_t n = input->size / entry_size;
        if (n == 0)
          return true;
        if (input->contents == nullptr || input->offset_in_output * octets != next * entry_size)
          return false;
        spans.push_back ({next, n, input->contents, input});
        next += n;
        return true;
      });
      uint64_t relative = 0;
      if (tiled && next == count
          && sort_dynamic_by_keys (output, info, codec, entry_size, spans, count, &relative,
                                   [&] (auto kind_from_end) {
                                     spans.clear ();
                                     place_inputs (kind_from_end, [&] (uint64_t first, uint64_t n, asection *input) {
                                       if (n != 0)
                                         spans.push_back ({first, n, input->contents, input});
                                     });
                                   }))
        {
          *section_out = chosen;
          return relative;
        }
    }

  std::unique_ptr<elf_reloc_sort_record, decltype (&free)> records (
    count <= SIZE_MAX / sizeof (elf_reloc_sort_record)
      ? static_cast<elf_reloc_sort_record *> (oxel_heap_zalloc (count * sizeof (elf_reloc_sort_record)))
      : nullptr,
    free);
  if (records == nullptr)
    {
      if (info->hooks != nullptr && info->hooks->symbol_warning != nullptr)
        info->hooks->symbol_warning (info, "not enough memory to sort relocations", nullptr, output, nullptr, 0);
      return 0;
    }

  bool readable = for_each_input (chosen, [&] (oxel_link_order *, asection *input) {
    if (input->contents == nullptr)
      return input->size == 0;
    uint64_t first = input->offset_in_output * octets / entry_size;
    uint64_t n = input->size / entry_size;
    if (first > count || n > count - first)
      return false;
    for (uint64_t i = 0; i < n; i++)
      {
        elf_reloc_sort_record &r = records.get ()[first + i];
        codec.get (output, input->contents + i * entry_size, &r.rela);
        r.kind = backend->reloc_class_of != nullptr
                   ? (elf_reloc_class) backend->reloc_class_of (info, input, &r.rela)
                   : ELF_RELOC_NORMAL;
        r.symbol_mask = symbol_mask;
      }
    return true;
  });
  if (!readable)
    return 0;

  elf_reloc_sort_record *all = records.get ();
  sort_records (all, count, elf_sort_relocs_by_class);
  uint64_t relative = 0;
  while (relative < count && all[relative].kind == ELF_RELOC_RELATIVE)
    relative++;
  // Each of the others takes the offset of the first entry against its
  // symbol, so that the entries of one symbol stay together.
  uint64_t run_symbol = 0;
  oxel_vma run_offset = 0;
  for (uint64_t i = relative; i < count; i++)
    {
      uint64_t symbol = all[i].rela.r_info & symbol_mask;
      if (i == relative || symbol != run_symbol)
        {
          run_symbol = symbol;
          run_offset = all[i].rela.r_offset;
        }
      all[i].symbol_offset = run_offset;
    }
  sort_records (all + relative, count - relative, elf_sort_relocs_by_slot);

  place_inputs ([&] (uint64_t from_end) { return all[count - 1 - from_end].kind; },
                [&] (uint64_t first, uint64_t n, asection *input) {
                  for (uint64_t i = 0; i < n; i++)
                    codec.put (output, &all[first + i].rela, input->contents + i * entry_size);
                });
  *section_out = chosen;
  return relative;
}

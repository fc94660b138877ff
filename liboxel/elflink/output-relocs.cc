// Output relocations: the sort by offset that relocatable and emitted
// relocation sections get once every entry is written. Inputs arrive mostly
// in order, often as runs from one input, so an ordered table is seen in one
// pass and left alone; any other order is sorted stably in n log n, so that
// reversed or interleaved inputs never cost a quadratic pass.
#include "elflink/output-relocs.h"
#include "elflink/output-symbols.h"
#include "oxel-internal.h"
#include "parallel.h"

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

  uint64_t symbol_mask = ~codec.type_mask;
  unsigned octets = oxel_octets_per_unit (output, chosen);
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

  elf_link_global_table *table = elf_link_table (info);
  asection *plt = table != nullptr ? table->relplt_section : nullptr;
  if (plt != nullptr && plt->output_section == chosen)
    {
      uint64_t trailing = 0;
      while (trailing < count && all[count - 1 - trailing].kind == ELF_RELOC_PLT)
        trailing++;
      if (trailing != 0 && trailing * entry_size == plt->size)
        move_order_last (chosen, plt);
    }

  uint64_t position = 0;
  for_each_input (chosen, [&] (oxel_link_order *order, asection *input) {
    uint64_t n = input->size / entry_size;
    input->offset_in_output = position * entry_size / octets;
    order->offset = input->offset_in_output;
    for (uint64_t i = 0; i < n && position < count; i++, position++)
      codec.put (output, &all[position].rela, input->contents + i * entry_size);
    return true;
  });
  *section_out = chosen;
  return relative;
}

// Segment mapping. Sections are laid out again until three things agree:
// the addresses, the order of SHF_LINK_ORDER sections (which follow the
// order of the sections they are linked to, so they are sorted after each
// layout pass), and the program headers, whose number changes the room the
// headers take before the first section.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "elf-emul.h"
#include "oxel-link.h"
#include "phases.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// The input sections of one output section statement, in collected order.
struct link_order_entry
{
  lang_placed_section_statement_type *statement;
  // Index in collected order, used as the last tie-break. It travels with the section when
  // sections are moved between entries.
  unsigned position;
};

// Hangs off the data field of an output section statement from the first input collected until
// zelkelf_forget_link_order frees it.
struct link_order_record
{
  link_order_entry *entries;
  unsigned count;
  unsigned capacity;
  // How many entries are linked to another section. Zero means the output section needs no
  // sorting.
  unsigned ordered;
};

// The owner's format is checked first because the ELF section data may be read only from an ELF
// section; for others the answer is null, meaning no link.
asection *
linked_to_of (const asection *s)
{
  if (s->owner == nullptr || s->owner->vector->flavour != OXEL_FLAVOUR_ELF || s->format_data == nullptr)
    return nullptr;
  return oxel_elf_section_data (s)->linked_to;
}

void
collect_one (lang_output_section_statement_type *os, lang_placed_section_statement_type *placed)
{
  asection *s = placed->section;
  // Sections that were discarded, excluded or sent elsewhere have no place in the output to be
  // ordered.
  asection *out = s->output_section;
  if (out == nullptr || out->owner != zelk_run.link_info.output_file || (s->flags & EXCLUDE) != 0)
    return;
  // A section without contents is kept only when it is both thread-local and loaded; an ordinary
  // zero-filled one is left out.
  if ((s->flags & CONTENTS) == 0 && (s->flags & (THREAD_LOCAL | LOAD)) != (THREAD_LOCAL | LOAD))
    return;
  auto *r = static_cast<link_order_record *> (os->data);
  if (r == nullptr)
    {
      r = static_cast<link_order_record *> (xmem_alloc_zeroed (1, sizeof (link_order_record)));
      os->data = r;
    }
  if (r->count == r->capacity)
    {
      // Most output sections hold few inputs: one per orphan section.
      r->capacity = r->capacity == 0 ? 4 : r->capacity * 2;
      r->entries = static_cast<link_order_entry *> (xmem_resize (r->entries, r->capacity * sizeof *r->entries));
    }
  r->entries[r->count] = { placed, r->count };
  r->count++;
  // Linker-created sections are recorded and can move, but they do not by themselves cause a sort.
  if ((s->flags & LINKER_CREATED) == 0 && linked_to_of (s) != nullptr)
    r->ordered++;
}

// Walks the statement tree in order. os is the enclosing output section, null at the top level,
// where placed sections are passed over.
void
collect_link_order (lang_statement_union_type *s, lang_output_section_statement_type *os)
{
  for (; s != nullptr; s = s->header.next)
    switch (s->header.kind)
      {
      case lang_library_group_enum:
        collect_link_order (s->group.children.head, os);
        break;
      case lang_section_pattern_enum:
        collect_link_order (s->pattern.children.head, os);
        break;
      case lang_output_section_enum:
        // A constraint of -1 takes the whole output section statement out of the walk.
        if (s->output_section.constraint != -1)
          collect_link_order (s->output_section.children.head, &s->output_section);
        break;
      case lang_ctor_table_enum:
        break;
      case lang_placed_section_enum:
        if (os != nullptr)
          collect_one (os, &s->placed);
        break;
      default:
        break;
      }
}

oxel_vma
load_address (const asection *s)
{
  return s->output_section->lma + s->offset_in_output;
}

oxel_vma
address (const asection *s)
{
  return s->output_section->vma + s->offset_in_output;
}
}

// Which of two entries comes first by the sections they are linked to;
// entries that cannot be told apart keep their collected order.
bool
zelkelf_link_order_before (const asection *a, unsigned a_position, const asection *b, unsigned b_position)
{
  asection *la = linked_to_of (a), *lb = linked_to_of (b);
  if (la != nullptr && lb != nullptr && la->output_section != nullptr && lb->output_section != nullptr)
    {
      if (load_address (la) != load_address (lb))
        return load_address (la) < load_address (lb);
      // Linked sections can share a load address when one is empty. With both at 0x1000 and sizes
      // 0 and 16, the empty one goes first, as it does in memory.
      if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE && la->size != lb->size)
        return la->size < lb->size;
      if (address (la) != address (lb))
        return address (la) < address (lb);
    }
  else if ((la == nullptr) != (lb == nullptr))
    return la == nullptr;
  // Reached when the linked sections tie, when neither entry has a link, or when a linked section
  // has no output section. An entry without a link has already been put ahead of one with a link.
  return a_position < b_position;
}

namespace
{
// Sorts the collected inputs of one output section and returns whether a section moved, in which
// case the addresses are stale and another layout is needed.
bool
sort_link_order (lang_output_section_statement_type *os)
{
  auto *r = static_cast<link_order_record *> (os->data);
  if (r == nullptr || r->ordered == 0)
    return false;
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE && r->ordered != r->count)
    zelk_report ("%F%P: %pA has both ordered and unordered sections\n", os->oxel_section);
  if (r->count < 2)
    return false;
  bool changed = false;
  std::vector<asection *> sections;
  for (unsigned start = 0; start < r->count;)
    {
      // A run is a stretch of neighbours placed by the same pattern statement. Sorting within runs
      // only keeps the order in which the script lists its patterns.
      unsigned end = start + 1;
      while (end < r->count && r->entries[end].statement->pattern == r->entries[start].statement->pattern)
        end++;
      if (end - start > 1)
        {
          std::vector<link_order_entry> run (r->entries + start, r->entries + end);
          std::stable_sort (run.begin (), run.end (), [] (const link_order_entry &x, const link_order_entry &y) {
            return zelkelf_link_order_before (x.statement->section, x.position, y.statement->section, y.position);
          });
          sections.clear ();
          for (const link_order_entry &e : run)
            sections.push_back (e.statement->section);
          // The statements keep their places; the sections move among them.
          for (unsigned i = start; i < end; i++)
            {
              link_order_entry &slot = r->entries[i];
              if (slot.statement->section != sections[i - start])
                {
                  slot.statement->section = sections[i - start];
                  changed = true;
                }
              // Keeping the original index with its section makes ties fall back to the collected
              // order on each pass. If A(0) and B(1) were swapped and later tie, A returns to the
              // front.
              slot.position = run[i - start].position;
            }
        }
      start = end;
    }
  return changed;
}
}

// Repeats layout, link-order sorting and segment mapping until a round asks for no new layout.
// need_layout applies to the first round; later rounds use what the previous one found.
void
zelkelf_map_segments (bool need_layout)
{
  oxel *out = zelk_run.link_info.output_file;
  bool elf = out->vector->flavour == OXEL_FLAVOUR_ELF;
  int tries = ZELKELF_MAP_SEGMENT_TRIES;
  do
    {
      lang_relax_and_resize (need_layout);
      need_layout = false;
      if (elf)
        {
          // The records are collected once, as they stay attached to the statements; collecting
          // again would append each input a second time.
          if (!zelk_run.lang.link_orders_collected)
            {
              collect_link_order (zelk_run.lang.statement_list.head, nullptr);
              zelk_run.lang.link_orders_collected = true;
            }
          for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
            if (sort_link_order (os))
              need_layout = true;
        }
      if (elf && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
        {
          elf_output_data *data = oxel_elf_object_data (out)->output;
          oxel_size_type before = data->program_header_size;
          // Without program headers from the script, the map is rebuilt from nothing each round;
          // with them it is kept.
          if (zelk_run.lang.phdr_list == nullptr)
            data->segment_map = nullptr;
          if (!_oxel_elf_build_segment_map (out, &zelk_run.link_info, &need_layout))
            zelk_report ("%F%P: map sections to segments failed: %E\n");
          if (data->program_header_size != before)
            {
              // In the first four rounds a change of header size in either direction asks for a
              // new layout. After that only growth does, and a smaller size is put back to the
              // earlier one, so the size cannot swing back and forth for ever.
              if (tries > ZELKELF_MAP_SEGMENT_TRIES - 4)
                need_layout = true;
              else if (data->program_header_size > before)
                need_layout = true;
              else
                data->program_header_size = before;
            }
        }
    }
  while (need_layout && --tries > 0);
  // Still set only when the tries ran out before the layout settled.
  if (need_layout)
    zelk_report ("%F%P: looping in map_segments\n");

  if (elf && zelk_run.lang.phdr_list == nullptr)
    {
      const elf_backend_data *bed = get_elf_backend_data (out);
      if (bed->drop_empty_dynamic_sections != nullptr && !bed->drop_empty_dynamic_sections (out, &zelk_run.link_info))
        zelk_report ("%F%P: failed to strip zero-sized dynamic sections\n");
    }
}

// Drops the records and the collected flag together, so the next zelkelf_map_segments collects
// afresh. With the flag left set, nothing would be sorted; with the records left, inputs would be
// entered twice.
void
zelkelf_forget_link_order ()
{
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    if (auto *r = static_cast<link_order_record *> (os->data))
      {
        free (r->entries);
        free (r);
        os->data = nullptr;
      }
  zelk_run.lang.link_orders_collected = false;
}

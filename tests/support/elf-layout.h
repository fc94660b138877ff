// What the linker program does between loading an ELF link's inputs and its
// final link, cut down for tests: every input section goes to an output
// section of its name (or of a name the test maps it to; groups are left out
// unless asked for; excluded and discarded sections take no place),
// mergeable sections are merged, the sections follow one another with their
// alignment, empty output sections that only linker-made or excluded
// sections went to are dropped (as the linker drops them), the output
// sections get addresses one page apart (none in relocatable output), a
// segment map is made for an executable, and then the output's final link
// runs and the output is written.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "elf-link-driver.h"

struct elf_test_layout
{
  // Input section name -> output section name; unnamed ones keep theirs.
  std::map<std::string, std::string> renames;
  // Relocatable output keeps the inputs' section groups (else they are
  // left out).
  bool keep_groups = false;
  // Input sections copied in reverse (the .ctors into .init_array rule).
  std::vector<std::string> reversed;
  oxel_vma base = 0x10000000;
  oxel_vma page = 0x10000;
  // What runs once every input section has its output section and before
  // the sections get their offsets (the editing of .eh_frame, say); the
  // sections it excludes are left out.
  std::function<bool ()> edit;

  // Places the inputs' sections; false when the library refuses a step.
  bool place (elf_link_driver &driver) { return assign (driver) && lay_out (driver); }

  // Gives every input section (the linker-made dynamic ones too) its output
  // section. A dynamic link sizes its dynamic sections after this.
  bool assign (elf_link_driver &driver)
  {
    oxel_link_info &info = driver.info ();
    oxel *output = info.output_file;
    placed.clear ();
    // What the linker sets on its output before the sections are placed.
    if (info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      output->flags |= (EXEC_P | D_PAGED) & output->vector->file_flags_mask;
    if (info.first_input != nullptr)
      oxel_assign_arch_info (output, oxel_arch_info_of (info.first_input));
    for (oxel *input = info.first_input; input != nullptr; input = input->link_next)
      for (asection *s = input->sections; s != nullptr; s = s->next)
        {
          // Collected sections and dropped duplicates take no place.
          bool group = (s->flags & GROUP) != 0;
          if ((s->flags & EXCLUDE) != 0 || (group && !keep_groups) || s->output_section == &oxel_abs_section)
            continue;
          std::string name = s->name;
          auto renamed = renames.find (name);
          if (renamed != renames.end ())
            name = renamed->second;
          // Each group stays a section of its own.
          asection *out = group ? nullptr : oxel_lookup_section (output, name.c_str ());
          bool made = out == nullptr;
          if (made)
            {
              flagword flags = s->flags & (ALLOC | LOAD | READONLY | CODE | DATA | CONTENTS | THREAD_LOCAL | GROUP
                                           | LINK_ONCE);
              // Section names are not copied.
              auto *kept = static_cast<char *> (oxel_arena_alloc (output, name.size () + 1));
              if (kept == nullptr)
                return false;
              memcpy (kept, name.c_str (), name.size () + 1);
              out = oxel_add_section_with_flags (output, kept, flags);
              if (out == nullptr)
                return false;
            }
          s->output_section = out;
          // The output's list of inputs, as the linker keeps it while
          // placing; the link orders take its place before layout.
          s->next_input = nullptr;
          if (out->last_input != nullptr)
            out->last_input->next_input = s;
          else
            out->next_input = s;
          out->last_input = s;
          if (s->align_log2 > out->align_log2)
            out->align_log2 = s->align_log2;
          // A group and its members keep their ELF fields (type, group
          // flag, member list), as the linker's placement copies them.
          if (made && keep_groups && (group || oxel_elf_section_data (s)->group_name != nullptr)
              && !output->vector->init_section_private (input, s, output, out, &info))
            return false;
          for (const std::string &r : reversed)
            if (r == s->name)
              s->reverse_copy = 1;
          out->linker_has_input = 1;
          placed.push_back (s);
        }
    return true;
  }

  // Merges, gives each placed section its offset, sizes the output sections,
  // drops the empty linker-made ones, gives addresses and makes the segment
  // map.
  bool lay_out (elf_link_driver &driver)
  {
    oxel_link_info &info = driver.info ();
    oxel *output = info.output_file;
    bool relocatable = info.output_kind == OXEL_OUTPUT_RELOCATABLE;
    std::map<asection *, oxel_vma> ends;
    // Mergeable sections shrink to their share of the merged image.
    if (!output->vector->merge_like_sections (output, &info))
      return false;
    if (edit && !edit ())
      return false;
    for (asection *s : placed)
      {
        s->next_input = nullptr;
        s->output_section->next_input = nullptr;
        s->output_section->last_input = nullptr;
      }
    for (asection *s : placed)
      {
        if ((s->flags & EXCLUDE) != 0)
          continue;
        asection *out = s->output_section;
        if (out == &oxel_abs_section || (s->flags & EXCLUDE) != 0)
          continue;
        if (s->align_log2 > out->align_log2)
          out->align_log2 = s->align_log2;
        oxel_vma align = (oxel_vma) 1 << s->align_log2;
        oxel_vma at = (ends[out] + align - 1) & ~(align - 1);
        s->offset_in_output = at;
        oxel_link_order *order = oxel_new_link_order (output, out);
        if (order == nullptr)
          return false;
        order->kind = LINK_ORDER_INPUT_SECTION;
        order->offset = at;
        order->size = s->size;
        order->u.input_section = s;
        ends[out] = at + s->size;
      }
    for (asection *out = output->sections; out != nullptr; out = out->next)
      if (!oxel_assign_section_size (out, ends[out]))
        return false;
    // An empty output section that only linker-made or excluded sections
    // went to is dropped, as the linker drops it.
    std::map<asection *, bool> keep;
    for (asection *s : placed)
      if (s->output_section != &oxel_abs_section && (s->flags & (LINKER_CREATED | EXCLUDE)) == 0)
        keep[s->output_section] = true;
    for (asection *out = output->sections, *next; out != nullptr; out = next)
      {
        next = out->next;
        if (out->size != 0 || keep[out])
          continue;
        for (asection *s : placed)
          if (s->output_section == out)
            {
              s->flags |= EXCLUDE;
              s->output_section = &oxel_abs_section;
            }
        // Taken off the output's section list, as the linker takes off the
        // output sections it strips.
        out->flags |= EXCLUDE;
        oxel_section_list_remove (output, out);
      }
    oxel_vma address = base;
    for (asection *out = output->sections; out != nullptr; out = out->next)
      {
        if (relocatable || (out->flags & ALLOC) == 0)
          continue;
        oxel_vma align = (oxel_vma) 1 << out->align_log2;
        address = (address + align - 1) & ~(align - 1);
        out->vma = out->lma = address;
        address = (address + out->size + page - 1) & ~(page - 1);
      }
    if (relocatable)
      return true;
    oxel_elf_object_data (output)->output->segment_map = nullptr;
    return _oxel_elf_build_segment_map (output, &info, nullptr);
  }

  // Places the sections, runs the final link and writes the output.
  bool link (elf_link_driver &driver)
  {
    return place (driver) && driver.write_output ();
  }

private:
  std::vector<asection *> placed;
};

// What the linker program does between loading an ELF link's inputs and its
// final link, cut down for tests: every input section goes to an output
// section of its name (or of a name the test maps it to; groups are left
// out), mergeable sections are merged, the sections follow one another with
// their alignment, the output sections get addresses one page apart
// (none in relocatable output), a segment map is made for an executable, and
// then the output's final link runs and the output is written.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "elf-link-driver.h"

struct elf_test_layout
{
  // Input section name -> output section name; unnamed ones keep theirs.
  std::map<std::string, std::string> renames;
  // Input sections copied in reverse (the .ctors into .init_array rule).
  std::vector<std::string> reversed;
  oxel_vma base = 0x10000000;
  oxel_vma page = 0x10000;

  // Places the inputs' sections; false when the library refuses a step.
  bool place (elf_link_driver &driver)
  {
    oxel_link_info &info = driver.info ();
    oxel *output = info.output_file;
    bool relocatable = info.output_kind == OXEL_OUTPUT_RELOCATABLE;
    std::map<asection *, oxel_vma> ends;
    // What the linker sets on its output before the sections are placed.
    if (info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      output->flags |= (EXEC_P | D_PAGED) & output->vector->file_flags_mask;
    if (info.first_input != nullptr)
      oxel_assign_arch_info (output, oxel_arch_info_of (info.first_input));
    std::vector<asection *> placed;
    for (oxel *input = info.first_input; input != nullptr; input = input->link_next)
      for (asection *s = input->sections; s != nullptr; s = s->next)
        {
          if ((s->flags & (EXCLUDE | GROUP)) != 0)
            continue;
          std::string name = s->name;
          auto renamed = renames.find (name);
          if (renamed != renames.end ())
            name = renamed->second;
          asection *out = oxel_lookup_section (output, name.c_str ());
          if (out == nullptr)
            {
              flagword flags = s->flags & (ALLOC | LOAD | READONLY | CODE | DATA | CONTENTS | THREAD_LOCAL);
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
          for (const std::string &r : reversed)
            if (r == s->name)
              s->reverse_copy = 1;
          placed.push_back (s);
        }
    // Mergeable sections shrink to their share of the merged image.
    if (!output->vector->merge_like_sections (output, &info))
      return false;
    for (asection *s : placed)
      {
        asection *out = s->output_section;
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
    oxel_vma address = base;
    for (asection *out = output->sections; out != nullptr; out = out->next)
      {
        if (!oxel_assign_section_size (out, ends[out]))
          return false;
        if (relocatable || (out->flags & ALLOC) == 0)
          continue;
        oxel_vma align = (oxel_vma) 1 << out->align_log2;
        address = (address + align - 1) & ~(align - 1);
        out->vma = out->lma = address;
        address = (address + out->size + page - 1) & ~(page - 1);
      }
    if (!relocatable && !_oxel_elf_build_segment_map (output, &info, nullptr))
      return false;
    return true;
  }

  // Places the sections, runs the final link and writes the output.
  bool link (elf_link_driver &driver)
  {
    return place (driver) && driver.write_output ();
  }
};

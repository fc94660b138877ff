// Copying one object, executable or core file into an output opened for
// writing: the output's kind, start address, file flags and machine, one
// output section per kept input section, added, updated and dumped sections,
// the debug link, gaps and padding, the symbol table, relocations and
// contents, and at the end the format's private data. The output is written
// when the caller closes it; after a failure the caller drops it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tool-helpers.h"
#include "read-file.h"
#include "transo.h"

namespace
{
// The ELF section type of notes. It is compared with the type read from a section, so a section
// named like a note but of another type is never merged.
inline constexpr unsigned SHT_NOTE_TYPE = 7;

// An output section with the fill bytes added at its end.
struct gap_entry
{
  // The output section itself. Its size already includes the gap, so the bytes copied from the
  // input end at size minus gap.
  asection *section;
  // Counted in octets, like the section's size; 0 for a section that needs no fill.
  oxel_size_type gap;
};

bool
is_coff_like (const oxel *file)
{
  return file->vector->flavour == OXEL_FLAVOUR_COFF;
}

// Step 16: --add-section, in the order given.
bool
add_sections (oxel *output)
{
  // The list holds the newest first: the order given is its reverse.
  std::vector<transo_section_file *> list;
  // Walking the list and reversing the copy leaves the shared list as it was, which matters
  // because each member of an archive goes through this function again.
  for (transo_section_file *p = transo.added_sections; p != nullptr; p = p->next)
    list.push_back (p);
  std::reverse (list.begin (), list.end ());
  for (transo_section_file *p : list)
    {
      // Without a flags rule a new section is read-only data. With one the rule's flags replace
      // these, but CONTENTS is put back in either case, since the bytes of the file are written
      // into the section later.
      flagword flags = CONTENTS | READONLY | DATA;
      transo_section_rule *rule = transo_find_section_rule (p->name, false, RULE_SET_FLAGS);
      if (rule != nullptr)
        flags = transo_check_new_section_flags (rule->flags | CONTENTS, output, p->name);
      // Besides a clash with a section copied from the input, this catches the same name added
      // twice: the first addition is already in the output when the second is looked up.
      if (oxel_lookup_section (output, p->name) != nullptr)
        {
          tool_report_library_error_at (nullptr, output, nullptr, "can't add section '%s'", p->name);
          return false;
        }
      // Here the entry's section is the output section. For updated sections the same field holds
      // the input section, so the two lists are written out differently at the end.
      p->section = oxel_add_section_if_new_with_flags (output, p->name, flags | LINKER_CREATED);
      if (p->section == nullptr)
        {
          tool_report_library_error_at (nullptr, output, nullptr, "can't create section `%s'", p->name);
          return false;
        }
      if (!oxel_assign_section_size (p->section, p->size))
        {
          tool_report_library_error_at (nullptr, output, p->section, nullptr);
          return false;
        }
      // A VMA rule moves both addresses, and only then may an LMA rule replace the load address.
      // With a VMA of 0x8000 and an LMA of 0x2000 the section ends at vma 0x8000 and lma 0x2000;
      // with the VMA rule alone both are 0x8000. Looked up the other way round, the VMA rule would
      // overwrite the LMA.
      rule = transo_find_section_rule (p->name, false, RULE_SET_VMA | RULE_ADJUST_VMA);
      if (rule != nullptr)
        p->section->vma = p->section->lma = rule->vma_value;
      rule = transo_find_section_rule (p->name, false, RULE_SET_LMA | RULE_ADJUST_LMA);
      if (rule != nullptr)
        {
          p->section->lma = rule->lma_value;
          if (p->section->align_log2 > 62)
            {
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              tool_report_library_error_at (nullptr, output, p->section, nullptr);
              return false;
            }
        }
    }
  return true;
}

// Step 19: --dump-section, in list order. False only for a failed write.
bool
dump_sections (oxel *input)
{
  // A section that is absent, has no contents or cannot be read is reported and passed over, so
  // the remaining dumps still happen. The bytes come from the input, so added, updated or merged
  // contents do not show up in a dump.
  for (transo_section_dump *d = transo.dumped_sections; d != nullptr; d = d->next)
    {
      asection *section = oxel_lookup_section (input, d->name);
      if (section == nullptr)
        {
          tool_report_library_error_at (nullptr, input, nullptr, "can't dump section '%s' - it does not exist",
                                        d->name);
          continue;
        }
      if ((section->flags & CONTENTS) == 0)
        {
          tool_report_library_error_at (nullptr, input, section, "can't dump section - it has no contents");
          continue;
        }
      FILE *f = fopen (d->file_name, "wb");
      if (f == nullptr)
        {
          tool_report_library_error_at (d->file_name, nullptr, nullptr, "could not open section dump file");
          continue;
        }
      oxel_byte *contents = nullptr;
      // An empty section skips the read and leaves contents null; the write is skipped as well, so
      // the result is an empty dump file.
      if (section->size != 0 && !oxel_malloc_and_get_section (input, section, &contents))
        {
          tool_report_library_error_at (nullptr, input, section, "could not retrieve section contents");
          fclose (f);
          continue;
        }
      bool written = section->size == 0 || fwrite (contents, 1, section->size, f) == section->size;
      // Kept now because free and fclose may change errno before the message is made.
      int error = errno;
      free (contents);
      // Buffered bytes may reach the disk only at fclose, so a full disk can first show here. The
      // test of written keeps the earlier error when the fwrite had already failed.
      if (fclose (f) != 0 && written)
        {
          written = false;
          error = errno;
        }
      if (!written)
        {
          tool_message ("error writing section contents to %s (error: %s)", d->file_name, strerror (error));
          return false;
        }
    }
  return true;
}

// Step 21: the sizes of gaps and padding; fills GAPS and *LARGEST.
bool
size_gaps (oxel *output, std::vector<gap_entry> &gaps, oxel_size_type *largest)
{
  *largest = 0;
  // Leaving here keeps gaps empty and the largest gap 0, which makes fill_gaps return at once.
  if (output->sections == nullptr || (!transo.gap_fill_set && !transo.pad_to_set))
    return true;
  std::vector<asection *> sorted;
  for (asection *s = output->sections; s != nullptr; s = s->next)
    sorted.push_back (s);
  // Only sections with both contents and a place in memory count as loaded; others have no bytes
  // in the image that a gap could follow.
  auto loaded = [] (const asection *s) { return (s->flags & (CONTENTS | LOAD)) == (CONTENTS | LOAD); };
  // Sections that are not loaded sort first, so whatever follows a loaded section in the list is
  // loaded too and the two are neighbours in memory. Loaded ones go by load address, then size,
  // which puts an empty section before a larger one at the same address. The index settles the
  // last ties, so the order does not depend on the sort.
  std::sort (sorted.begin (), sorted.end (), [&] (const asection *a, const asection *b) {
    bool la = loaded (a), lb = loaded (b);
    if (la != lb)
      return !la;
    if (a->lma != b->lma)
      return a->lma < b->lma;
    if (a->size != b->size)
      return a->size < b->size;
    return a->index < b->index;
  });

  // One entry for each sorted section in the same order, so gaps[i] belongs to sorted[i] and
  // gaps.back () to the last section.
  gaps.clear ();
  for (asection *s : sorted)
    gaps.push_back ({s, 0});
  // The last section has no neighbour, so the loop stops one short of it. That leaves its entry
  // untouched for the padding step.
  if (transo.gap_fill_set && sorted.size () > 1)
    for (size_t i = 0; i + 1 < sorted.size (); i++)
      {
        asection *s = sorted[i];
        if (!loaded (s))
          continue;
        unsigned opb = oxel_octets_per_unit (output, s);
        unsigned next_opb = oxel_octets_per_unit (output, sorted[i + 1]);
        // Addresses count target units while sizes count octets, so addresses are scaled first.
        // With two octets to a unit, a section at 0x100 of size 0x40 ends at octet 0x240.
        oxel_vma start = s->lma * opb + s->size;
        oxel_vma stop = sorted[i + 1]->lma * next_opb;
        // Sections that touch or overlap have no gap. One at 0x1000 of size 0x30 followed by one
        // at 0x1100, with one octet to a unit, gets a gap of 0xd0 and grows to 0x100.
        if (start < stop)
          {
            if (!oxel_assign_section_size (s, s->size + (stop - start)))
              {
                tool_report_library_error_at (nullptr, output, s, "Can't fill gap after section");
                return false;
              }
            gaps[i].gap = stop - start;
            *largest = std::max (*largest, gaps[i].gap);
          }
      }
  if (transo.pad_to_set)
    {
      // After the sort this is the loaded section with the highest load address, or, when none is
      // loaded, the highest of the others.
      asection *last = sorted.back ();
      unsigned opb = oxel_octets_per_unit (output, last);
      oxel_vma end = last->lma * opb + last->size;
      // The pad address is in target units too. For a last section at 0x1100 of size 0x80 and a
      // pad address of 0x2000, the end is 0x1180 and 0xe80 octets are added; an image that already
      // reaches the address is left alone.
      oxel_vma wanted = transo.pad_to * opb;
      if (end < wanted)
        {
          if (!oxel_assign_section_size (last, last->size + (wanted - end)))
            {
              tool_report_library_error_at (nullptr, output, last, "can't add padding");
              return false;
            }
          gaps.back ().gap = wanted - end;
          *largest = std::max (*largest, gaps.back ().gap);
        }
    }
  return true;
}

// Step 32: the fill bytes of every gap.
bool
fill_gaps (oxel *output, const std::vector<gap_entry> &gaps, oxel_size_type largest)
{
  if (largest == 0)
    return true;
  // One buffer serves every gap and is no longer than the largest, with 8192 bytes as the limit. A
  // gap of 10000 is written as 8192 and then 1808 bytes.
  std::vector<oxel_byte> fill (std::min<oxel_size_type> (largest, 8192), transo.gap_fill);
  for (const gap_entry &g : gaps)
    {
      oxel_size_type done = 0;
      while (done < g.gap)
        {
          oxel_size_type chunk = std::min<oxel_size_type> (g.gap - done, fill.size ());
          // The size was grown by size_gaps, so size minus gap is the old end. A section grown
          // from 0x30 to 0x100 with a gap of 0xd0 is filled from offset 0x30. This holds only
          // while nothing resizes the section between the two functions.
          if (!oxel_write_section_contents (output, g.section, fill.data (),
                                            (file_ptr) (g.section->size - g.gap + done), chunk))
            {
              tool_report_library_error_at (nullptr, output, g.section, nullptr);
              return false;
            }
          done += chunk;
        }
    }
  return true;
}

// Steps 1 to 12: the output's kind, start, flags and machine.
bool
set_up_file (oxel *input, oxel *output, const oxel_cpu_info *input_arch)
{
  // Used in the messages only. All the checks that follow come before any section is made in the
  // output.
  const char *input_name = oxel_get_archive_filename (input);
  oxel_byte_order in_order = input->vector->data_byte_order;
  oxel_byte_order out_order = output->vector->data_byte_order;
  // Orders are compared only when both formats have one; a format without a byte order can be
  // copied to or from either.
  if (in_order != OXEL_ENDIAN_UNKNOWN && out_order != OXEL_ENDIAN_UNKNOWN && in_order != out_order)
    {
      tool_message ("unable to change endianness of '%s'", input_name);
      return false;
    }
  if (input->damaged_input)
    {
      tool_message ("unable to modify '%s' due to errors", input_name);
      return false;
    }
  if (!oxel_assign_format (output, (oxel_format_kind) input->format))
    {
      tool_report_library_error_at (nullptr, output, nullptr, nullptr);
      return false;
    }
  if (input->sections == nullptr)
    {
      tool_message ("error: the input file '%s' has no sections", input_name);
      return false;
    }
  // Long section names exist only in COFF outputs, which no format of this
  // suite writes; the setting is kept for them.
  oxel_verilog_data_byte_order = in_order;

  // These options depend on ELF structures, so asking for them on another format stops the copy
  // instead of being ignored. The default compression choice is let through.
  if (input->vector->flavour != OXEL_FLAVOUR_ELF)
    {
      if (transo.compression != COMPRESS_UNCHANGED && transo.compression != COMPRESS_DEFAULT)
        {
          tool_report_library_error_at (nullptr, input, nullptr,
                                        "--compress-debug-sections=[zlib|zlib-veltra|zlib-gabi|zstd] is "
                                        "unsupported on `%s'",
                                        input_name);
          return false;
        }
      if (transo.elf_common != 0)
        {
          tool_report_library_error_at (nullptr, input, nullptr, "--elf-stt-common=[yes|no] is unsupported on `%s'",
                                        input_name);
          return false;
        }
      if (transo.strip_section_headers)
        {
          tool_report_library_error_at (nullptr, input, nullptr, "--strip-section-headers is unsupported on `%s'",
                                        input_name);
          return false;
        }
    }
  else if (transo.strip_section_headers)
    {
      // Without section headers nothing could find a symbol table or relocations, so everything is
      // stripped. The strip level has to change before the file flags are worked out below. Both
      // settings are kept in transo and so stay in force for the later members of an archive.
      transo.strip_level = STRIP_LEVEL_ALL;
      transo.merge_notes = true;
      input->flags |= OXEL_NO_SECTION_HEADER;
    }
  // The section-name conversions read the compression choice from the
  // output, which the input carries from the command line.
  output->flags |= input->flags & (OXEL_COMPRESS | OXEL_DECOMPRESS | OXEL_COMPRESS_ELF_HEADER | OXEL_COMPRESS_ZSTD);

  if (transo.verbose)
    printf ("copy from `%s' [%s] to `%s' [%s]\n", input_name, input->vector->name, output->filename,
            output->vector->name);

  // The change is added to whichever address was chosen: an input start of 0x401000 with a change
  // of 0x100 gives 0x401100, and a start given by the user is moved the same way. Extracting
  // symbols gives 0 whatever the other options say.
  oxel_vma start = transo.extract_symbol ? 0
                                         : (transo.start_address_set ? transo.start_address : input->start_address)
                                               + transo.start_change;
  if (output->format != OXEL_KIND_CORE)
    {
      // Flags to clear are applied after flags to set, so one named in both ends up clear. The
      // mask then drops what the output format cannot hold.
      flagword flags = ((input->flags | transo.file_flags_to_set) & ~transo.file_flags_to_clear)
                       & output->vector->file_flags_mask;
      // With all symbols stripped, relocations would have nothing to refer to, so the output must
      // not claim to have any.
      if (transo.strip_level == STRIP_LEVEL_ALL)
        flags &= ~HAS_RELOC;
      if (!oxel_assign_start_address (output, start) || !oxel_assign_file_flags (output, flags))
        {
          tool_report_library_error_at (nullptr, input, nullptr, nullptr);
          return false;
        }
    }

  uint32_t arch = oxel_arch_of (input);
  uint64_t mach = oxel_mach_of (input);
  // The architecture given by the user only fills in for a format that records none; a known one
  // wins, with a message.
  if (input_arch != nullptr)
    {
      if (arch != OXEL_ARCH_UNKNOWN)
        tool_message ("Input file `%s' ignores binary architecture parameter.", input_name);
      else
        {
          arch = input_arch->architecture;
          mach = input_arch->machine;
        }
    }
  // An ELF output needs some machine. When neither the input nor the user names one, the output
  // format's own architecture is taken, with machine 0 as its default variant.
  if (arch == OXEL_ARCH_UNKNOWN && input->vector->flavour != OXEL_FLAVOUR_ELF
      && output->vector->flavour == OXEL_FLAVOUR_ELF)
    {
      arch = oxel_elf_backend_arch (output);
      mach = 0;
    }
  // A refusal by the output format is not always fatal: the copy goes on if the user chose the
  // input format and both files report the same architecture.
  if (!oxel_set_machine (output, arch, mach)
      && (input->default_target_used || oxel_arch_of (input) != oxel_arch_of (output)))
    {
      // A generic ELF vector recognises the file but knows nothing of its
      // machine, so its relocations could not be kept: say that, not that
      // the format was not recognised.
      if (oxel_arch_of (input) == OXEL_ARCH_UNKNOWN && input->vector->flavour == OXEL_FLAVOUR_ELF)
        tool_message ("%s: architecture unknown for format %s: cannot copy it safely", input_name,
                      input->vector->name);
      else if (oxel_arch_of (input) == OXEL_ARCH_UNKNOWN)
        tool_message ("Unable to recognise the format of the input file `%s'", input_name);
      else
        tool_message ("Output file cannot represent architecture `%s'",
                      oxel_arch_mach_display_name (oxel_arch_of (input), oxel_mach_of (input)));
      return false;
    }
  if (!oxel_assign_format (output, (oxel_format_kind) input->format))
    {
      tool_report_library_error_at (nullptr, input, nullptr, nullptr);
      return false;
    }
  // PE settings apply to PE outputs only ("pei-" targets); no format of this
  // suite is one, so there is nothing to store.
  return true;
}

// Merged build-attribute notes: the input section and its new contents, in
// the order the sections were met.
struct merged_note
{
  // The input section; its output_section says where the merged list goes.
  asection *section;
  // The buffer comes from the C allocator, hence free as the deleter. It is held from the merge
  // until the list has been written.
  std::unique_ptr<oxel_byte, decltype (&free)> contents;
  // The length after merging, which is also the size given to the output section; the buffer was
  // allocated for the unmerged contents.
  oxel_size_type size;
};
using merged_notes = std::vector<merged_note>;

// Step 18: every mergeable note section with an output section is merged
// and its output section sized for the result.
bool
merge_notes (oxel *input, oxel *output, merged_notes &notes)
{
  // Needs the output sections to exist already, and has to finish before gaps are measured,
  // because it changes the size of output sections. A section that cannot be read is skipped with
  // a warning, while a failed merge ends the copy.
  for (asection *s = input->sections; s != nullptr; s = s->next)
    {
      if (!transo_is_mergeable_note_section (input, s) || s->output_section == nullptr || s->size == 0)
        continue;
      oxel_byte *bytes = nullptr;
      if (!oxel_read_entire_section (input, s, &bytes))
        {
          free (bytes);
          tool_report_library_error_at (nullptr, input, s, "warning: could not load note section");
          continue;
        }
      std::unique_ptr<oxel_byte, decltype (&free)> contents (bytes, free);
      oxel_size_type size;
      // The merge works within the buffer that was read and hands back the new length, so the same
      // buffer is what gets written later.
      if (!transo_merge_build_notes (input, s, s->size, contents.get (), &size))
        return false;
      if (!oxel_assign_section_size (s->output_section, size))
        {
          tool_report_library_error_at (nullptr, output, s->output_section, "warning: failed to set merged notes size");
          continue;
        }
      notes.push_back ({s, std::move (contents), size});
    }
  return true;
}

// Step 30: each merged list into its output section; the entry after the
// last one used is tried first, as the sections come in the same order.
bool
write_merged_notes (oxel *output, const merged_notes &notes)
{
  size_t next = 0;
  // With no merged lists the loop does not run, so no section is reported as lacking one.
  for (asection *osec = output->sections; osec != nullptr && !notes.empty (); osec = osec->next)
    {
      if (!transo_is_mergeable_note_section (output, osec))
        continue;
      const merged_note *found = nullptr;
      // After the last list has been used next equals the number of lists, so the bound has to be
      // tested before the entry is read.
      if (next < notes.size () && notes[next].section->output_section == osec)
        found = &notes[next];
      else
        for (const merged_note &n : notes)
          if (n.section->output_section == osec)
            {
              found = &n;
              break;
            }
      if (found == nullptr)
        {
          tool_report_library_error_at (nullptr, output, osec, "error: failed to locate merged notes");
          continue;
        }
      // Both ways of finding a list give a pointer into the vector, so the difference is its
      // index. If the search found entry 2, entry 3 is tried first for the next section.
      next = (size_t) (found - notes.data ()) + 1;
      if (!oxel_write_section_contents (output, osec, found->contents.get (), 0, found->size))
        {
          tool_report_library_error_at (nullptr, output, osec, "error: failed to copy merged notes into output");
          return false;
        }
    }
  return true;
}

// Step 13: the input's symbols.
bool
read_symbols (oxel *input)
{
  // The tables outlive a copy, so each call first frees those of the one before. Both pointers
  // name the same block unless the symbols were filtered; the comparison prevents a double free.
  if (transo.output_symbols != transo.input_symbols)
    free (transo.output_symbols);
  free (transo.input_symbols);
  transo.input_symbols = transo.output_symbols = nullptr;
  transo.symbol_count = 0;
  // The bound is a size in bytes for the pointer table, not a number of symbols. Zero means there
  // is no table to read, and both pointers stay null with a count of 0.
  long bound = oxel_symtab_bound (input);
  if (bound < 0)
    {
      tool_report_library_error_at (nullptr, input, nullptr, nullptr);
      return false;
    }
  if (bound == 0)
    return true;
  transo.input_symbols = static_cast<asymbol **> (malloc ((size_t) bound));
  if (transo.input_symbols == nullptr)
    tool_fatal ("out of memory allocating %lu bytes", (unsigned long) bound);
  long count = oxel_read_symtab (input, transo.input_symbols);
  if (count < 0)
    {
      tool_report_library_error_at (nullptr, input, nullptr, nullptr);
      return false;
    }
  transo.symbol_count = count;
  // The two share one table until build_symbol_table makes a filtered one.
  transo.output_symbols = transo.input_symbols;
  return true;
}

// Steps 23 to 27: section-symbol marks, the symbol filter and the table.
bool
build_symbol_table (oxel *input, oxel *output, debug_handle *dhandle)
{
  // Only linked files without relocations are treated here, since in others the relocations may
  // refer to section symbols. Depending on the format or the user's option, every section symbol
  // is marked as used or every mark is cleared, and this has to be settled before the filter looks
  // at the flags.
  if ((output->flags & (EXEC_P | DYNAMIC)) != 0 && (output->flags & HAS_RELOC) == 0)
    {
      if (output->vector->keep_section_symbols || transo.keep_section_symbols)
        {
          for (asection *s = output->sections; s != nullptr; s = s->next)
            if (s->symbol != nullptr)
              s->symbol->flags |= SYMBOL_SECTION_USED;
        }
      else
        for (long i = 0; i < transo.symbol_count; i++)
          transo.input_symbols[i]->flags &= ~SYMBOL_SECTION_USED;
    }

  // With no symbols and none to add the filter has nothing to decide.
  if (transo_symbols_need_filtering () && (transo.symbol_count != 0 || transo.added_symbol_count != 0))
    {
      if (transo.strip_level != STRIP_LEVEL_ALL)
        {
          // Errors are collected over the whole walk: one left by an earlier step must not count,
          // and one that a section leaves behind without returning false is still noticed
          // afterwards.
          oxel_set_error (OXEL_ERROR_NONE);
          // The input's relocations are read because the output's are only copied after the symbol
          // table has been handed over. The marks let the filter see which symbols are still
          // needed.
          for (asection *s = input->sections; s != nullptr; s = s->next)
            if (!transo_mark_relocation_symbols (input, s, transo.input_symbols))
              return false;
          if (oxel_last_error () != OXEL_ERROR_NONE)
            return false;
        }
      // Room for every input symbol, each added one and a closing null: 10 symbols with 2 added
      // take 13 slots.
      size_t room = (size_t) transo.symbol_count + transo.added_symbol_count + 1;
      auto **filtered = static_cast<asymbol **> (calloc (room, sizeof (asymbol *)));
      if (filtered == nullptr)
        tool_fatal ("out of memory allocating %lu bytes", (unsigned long) (room * sizeof (asymbol *)));
      // Stored before the filter runs, so that the next read_symbols frees the table even if the
      // filter fails.
      transo.output_symbols = filtered;
      // From here symbol_count is the length of the filtered table, no longer that of the input's
      // table. Code that pairs the count with input_symbols has to run earlier.
      if (!transo_filter_symbols (input, output, filtered, transo.input_symbols, &transo.symbol_count))
        return false;
    }

  // Input and output share the symbol objects, so each symbol is both source and destination of
  // the copy.
  for (long i = 0; i < transo.symbol_count; i++)
    {
      asymbol *symbol = transo.output_symbols[i];
      if (!oxel_copy_private_symbol_data (input, symbol, output, symbol))
        {
          tool_report_library_error_at (nullptr, output, nullptr, "error copying private symbol data");
          return false;
        }
    }
  if (dhandle != nullptr && !transo_write_stabs_sections (output, dhandle))
    return false;
  if (!oxel_assign_symbol_table (output, transo.output_symbols, (unsigned) transo.symbol_count))
    {
      tool_report_library_error_at (nullptr, output, nullptr, nullptr);
      return false;
    }
  return true;
}
}

// True for ELF note sections whose name starts with the 21 characters of .gnu.build.attributes, so
// names with a suffix match as well. False for every section unless merging is on. It is asked
// about both input and output sections, and the two answers must agree for write_merged_notes to
// find its lists.
bool
transo_is_mergeable_note_section (oxel *file, asection *section)
{
  return transo.merge_notes && file->vector->flavour == OXEL_FLAVOUR_ELF
         && oxel_elf_section_type (section) == SHT_NOTE_TYPE && section->name != nullptr
         && strncmp (section->name, ".gnu.build.attributes", 21) == 0;
}

// Matches the full name against the sections to be updated; it needs only the command line's list,
// so it works before transo_copy_object has looked those sections up.
bool
transo_is_update_target (const char *name)
{
  for (transo_section_file *p = transo.updated_sections; p != nullptr; p = p->next)
    if (strcmp (p->name, name) == 0)
      return true;
  return false;
}

// Works in two phases: first every output section is made and given its final size, then
// relocations and contents are written. A step that creates or resizes a section belongs before
// size_gaps, or the gaps would be measured wrongly. Any false return leaves both files open, and
// the caller closes the output without writing it.
bool
transo_copy_object (oxel *input, oxel *output, const oxel_cpu_info *input_arch)
{
  // The output's kind, start, flags and machine.
  if (!set_up_file (input, output, input_arch))
    return false;

  // The input's symbols; output sections for the kept input sections.
  if (!read_symbols (input))
    return false;
  for (asection *s = input->sections; s != nullptr; s = s->next)
    if (!transo_setup_section (input, s, output))
      return false;
  if (!transo.extract_symbol && !oxel_copy_private_header_data (input, output))
    {
      tool_report_library_error_at (nullptr, input, nullptr, "error in private header data");
      return false;
    }

  // Added and updated sections.
  if (!add_sections (output))
    return false;
  // An updated section must exist in the input and have been kept: one that was removed has no
  // output section and stops the copy. Its new size is set now so that the gaps take it into
  // account.
  for (transo_section_file *p = transo.updated_sections; p != nullptr; p = p->next)
    {
      asection *in = oxel_lookup_section (input, p->name);
      if (in == nullptr)
        {
          tool_message ("error: %s not found, can't be updated", p->name);
          return false;
        }
      // The entry keeps the input section; the write at the end goes through its output_section.
      // The value is set anew for each file copied.
      p->section = in;
      if (in->output_section == nullptr || !oxel_assign_section_size (in->output_section, p->size))
        {
          tool_report_library_error_at (nullptr, output, in->output_section, nullptr);
          return false;
        }
    }

  // Build-attribute notes, merged now; their contents are written after
  // the other sections'.
  merged_notes notes;
  if (!merge_notes (input, output, notes))
    return false;

  // Dumped sections, the debug link, and the room for gaps and padding.
  if (!dump_sections (input))
    return false;
  // Stays null when no link is wanted or the output already has one, and this pointer alone
  // decides whether the section is filled at the end.
  asection *debuglink = nullptr;
  if (transo.debuglink != nullptr)
    {
      if (oxel_lookup_section (output, ".gnu_debuglink") != nullptr)
        {
          tool_message ("%s: debuglink section already exists", oxel_get_archive_filename (input));
          transo.debuglink = nullptr;
        }
      else
        {
          debuglink = oxel_add_debuglink_section (output, transo.debuglink);
          if (debuglink == nullptr)
            {
              tool_report_library_error_at (nullptr, output, nullptr, "cannot create debug link section `%s'",
                                            transo.debuglink);
              return false;
            }
          if (is_coff_like (output))
            {
              oxel_vma highest = 0;
              asection *top = nullptr;
              // Looks for the section with the highest nonzero address; among equal addresses the
              // later one in the list wins.
              for (asection *s = output->sections; s != nullptr; s = s->next)
                if (s->vma != 0 && s->vma >= highest)
                  {
                    highest = s->vma;
                    top = s;
                  }
              oxel_vma address = 0x1000;
              if (top != nullptr)
                {
                  oxel_vma end = top->vma + top->size;
                  // Rounds up to the next 4096-byte page: a top section ending at 0x401234 gives
                  // 0x402000, and one ending exactly on a page keeps that address. Near the top of
                  // the address range the addition would wrap to a low address, so the highest
                  // value is used instead.
                  address = end > ~(oxel_vma) 0xfff ? ~(oxel_vma) 0 : (end + 0xfff) & ~(oxel_vma) 0xfff;
                }
              debuglink->vma = debuglink->lma = address;
            }
        }
    }
  std::vector<gap_entry> gaps;
  oxel_size_type largest_gap = 0;
  // Comes after the debug link section is made, so that section takes part in the sort like the
  // others.
  if (!size_gaps (output, gaps, &largest_gap))
    return false;

  // With --debugging the input's debugging information comes back as stabs;
  // an input without any is copied without them.
  debug_handle *dhandle = nullptr;
  // Must run before the symbol table is built, while symbol_count still counts the entries of
  // input_symbols.
  if (transo.convert_debugging)
    dhandle = debug_read_from_file (input, transo.input_symbols, transo.symbol_count, false);

  // The output's symbol table, with the stabs sections made before it is
  // handed over.
  if (!build_symbol_table (input, output, dhandle))
    return false;

  // Relocations, then contents.
  for (asection *s = input->sections; s != nullptr; s = s->next)
    if (!transo_copy_relocations (input, s, output))
      return false;
  for (asection *s = input->sections; s != nullptr; s = s->next)
    if (!transo_copy_section_contents (input, s, output))
      return false;
  // Added sections have no input counterpart, so the copying loops above never reach them; their
  // bytes come from the file loaded for the option.
  for (transo_section_file *p = transo.added_sections; p != nullptr; p = p->next)
    if (!oxel_write_section_contents (output, p->section, p->contents, 0, p->size))
      {
        tool_report_library_error_at (nullptr, output, p->section, nullptr);
        return false;
      }
  for (transo_section_file *p = transo.updated_sections; p != nullptr; p = p->next)
    if (!oxel_write_section_contents (output, p->section->output_section, p->contents, 0, p->size))
      {
        tool_report_library_error_at (nullptr, output, p->section->output_section, nullptr);
        return false;
      }
  if (!write_merged_notes (output, notes))
    return false;
  // The message is for a user who asked for merging. It is left out when section headers are
  // stripped, as that option turns merging on by itself.
  if (transo.merge_notes && notes.empty () && !transo.is_strip && !transo.strip_section_headers)
    tool_message ("%s: Could not find any mergeable note sections", oxel_get_archive_filename (input));

  // Debug link contents and gap bytes.
  if (debuglink != nullptr && !oxel_fill_debuglink_section (output, debuglink, transo.debuglink))
    {
      tool_report_library_error_at (nullptr, output, nullptr, "cannot fill debug link section `%s'",
                                    transo.debuglink);
      return false;
    }
  // Fills only the tail of each grown section, behind the bytes written above.
  if (!fill_gaps (output, gaps, largest_gap))
    return false;

  // The format's private data, then the alternative machine code.
  if (!oxel_copy_private_file_data (input, output))
    {
      tool_report_library_error_at (nullptr, output, nullptr, "error copying private OXEL data");
      return false;
    }
  // A generic ELF vector has no machine of its own and would write EM_NONE,
  // which leaves a program that no loader accepts: the input's stays.
  if (transo.alt_machine_code == 0 && oxel_elf_machine_code (output) == 0)
    if (unsigned machine = oxel_elf_header_machine (input); machine != 0)
      oxel_elf_store_machine_code (output, machine);
  // Tried as a numbered alternative of the target first. If the target has no such entry, an ELF
  // output takes the number as the machine value itself and other formats ignore it; in neither
  // case does the copy fail.
  if (transo.alt_machine_code != 0 && !oxel_use_alternate_machine_code (output, (int) transo.alt_machine_code))
    {
      tool_message ("this target does not support %lu alternative machine codes", transo.alt_machine_code);
      if (output->vector->flavour == OXEL_FLAVOUR_ELF)
        {
          tool_message ("treating that number as an absolute e_machine value instead");
          oxel_elf_store_machine_code (output, (unsigned) transo.alt_machine_code);
        }
      else
        tool_message ("ignoring the alternative value");
    }
  return true;
}

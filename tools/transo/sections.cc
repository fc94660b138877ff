// The output sections of a copy: whether an input section is removed, its
// output section (name, flags, size, addresses, alignment, private data),
// and later its relocations and contents, with byte reversal and
// interleaving applied.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tool-helpers.h"
#include "transo.h"

namespace
{
inline constexpr unsigned SHT_NOTE_TYPE = 7;
inline constexpr unsigned SHT_NOBITS_TYPE = 8;
inline constexpr unsigned EM_X86_64 = 62;

// The length test asks for at least one character before the suffix: ".debug_info.dwo" qualifies,
// a section named just ".dwo" does not. A section without a name counts as not DWO.
bool
is_dwo_section (const asection *section)
{
  if (section->name == nullptr)
    return false;
  size_t n = strlen (section->name);
  return n > 4 && strcmp (section->name + n - 4, ".dwo") == 0;
}

// Relocations, contents and their sections that a copy leaves alone.
bool
skip_section_data (oxel *input, asection *section)
{
  // Both callers turn a skip into success, so once transo.status is nonzero the remaining sections
  // pass quietly. The null output_section test covers sections that transo_setup_section has not
  // given an output; without it the callers would dereference a null pointer.
  return transo.status != 0 || transo.extract_symbol || transo_section_is_removed (input, section)
         || transo_is_update_target (section->name) || (section->flags & GROUP) != 0 || section->size == 0
         || section->output_section == nullptr;
}
}

// Treats the two format-bound flags differently: PURECODE is dropped with a note and the copy goes
// on, while ELF_LARGE on an ELF output for another machine ends the run. ELF_LARGE on a non-ELF
// output passes through unchanged.
flagword
transo_check_new_section_flags (flagword flags, oxel *output, const char *section_name)
{
  if ((flags & PURECODE) != 0 && output->vector->flavour != OXEL_FLAVOUR_COFF)
    {
      tool_message ("%s[%s]: Note - dropping 'share' flag as output format is not COFF", output->filename,
                    section_name);
      flags &= ~PURECODE;
    }
  if ((flags & ELF_LARGE) != 0 && output->vector->flavour == OXEL_FLAVOUR_ELF
      && oxel_elf_machine_code (output) != EM_X86_64)
    tool_fatal ("%s[%s]: 'large' flag is ELF x86-64 specific", output->filename, section_name);
  return flags;
}

// Decides from the section alone, without looking at group membership. The order of tests is the
// precedence: a keep rule beats everything below it, explicit remove and copy rules come next, and
// the strip settings apply last.
bool
transo_single_section_is_removed (oxel *, asection *section)
{
  const char *name = section->name;
  if (transo_find_section_rule (name, false, RULE_KEEP) != nullptr)
    return false;
  if (transo.sections_removed || transo.sections_copied)
    {
      transo_section_rule *p = transo_find_section_rule (name, false, RULE_REMOVE);
      // Both rules are looked up before either is acted on, so that a section matching both is
      // reported instead of being settled by whichever test came first.
      transo_section_rule *q = transo_find_section_rule (name, false, RULE_COPY);
      if (p != nullptr && q != nullptr)
        tool_fatal ("error: section %s matches both remove and copy options", name);
      if (p != nullptr && transo_is_update_target (name))
        tool_fatal ("error: section %s matches both update and remove options", name);
      if (p != nullptr)
        return true;
      // Once any copy rule exists, sections matching none are removed. A match is no guarantee of
      // staying: the section still goes through the strip tests below, unlike one with a keep
      // rule.
      if (transo.sections_copied && q == nullptr)
        return true;
    }
  if (transo.strip_section_headers && (section->flags & ALLOC) == 0)
    return true;
  if ((section->flags & DEBUGGING) != 0)
    {
      if (transo.strip_level == STRIP_LEVEL_DEBUG || transo.strip_level == STRIP_LEVEL_UNNEEDED
          || transo.strip_level == STRIP_LEVEL_ALL || transo.discard_level == DISCARD_LEVEL_ALL
          || transo.convert_debugging)
        {
          // These three names survive the settings above and fall through to the DWO tests. With
          // STRIP_LEVEL_ALL, for example, ".gnu_debuglink" reaches the plain return false and is
          // kept.
          if (strcmp (name, ".gnu_debugaltlink") != 0 && strcmp (name, ".gnu_debuglink") != 0
              && strcmp (name, ".reloc") != 0)
            return true;
        }
      if (transo.strip_level == STRIP_LEVEL_DWO)
        return is_dwo_section (section);
      if (transo.strip_level != STRIP_LEVEL_KEEP_DWO_ONLY)
        return false;
    }
  else if (transo.strip_level != STRIP_LEVEL_KEEP_DWO_ONLY)
    return false;
  // Reached only at STRIP_LEVEL_KEEP_DWO_ONLY, for debugging and other sections alike: whatever
  // lacks the suffix goes.
  return !is_dwo_section (section);
}

// Adds the group rules to the single-section decision. It reads transo.input_symbols to find a
// group's signature, so the input symbols must be loaded before this is called on a group.
bool
transo_section_is_removed (oxel *file, asection *section)
{
  if (transo_single_section_is_removed (file, section))
    return true;
  if ((section->flags & GROUP) == 0)
    return false;
  asymbol *signature = oxel_group_key_symbol (section, transo.input_symbols);
  if (signature == nullptr)
    return true;
  if (transo.strip_level == STRIP_LEVEL_ALL && !transo_symbol_in_table (signature->name, transo.keep_names))
    return true;
  if (transo_symbol_in_table (signature->name, transo.strip_names))
    return true;
  asection *first = oxel_elf_next_in_group (section);
  if (first == nullptr)
    return false;
  // Every member removed removes the group too; the ring ends where it began.
  asection *member = first;
  do
    {
      // Members are judged by the single-section test, which does not walk the ring again. The
      // first member that stays settles the matter and keeps the group.
      if (!transo_single_section_is_removed (file, member))
        return false;
      member = oxel_elf_next_in_group (member);
    }
  while (member != nullptr && member != first);
  return true;
}

// Creates the output section and links it to the input one; the relocation and contents copies
// skip a section until that link exists, so this must run first. A removed section returns true
// with no output section, so true does not mean that one was created.
bool
transo_setup_section (oxel *input, asection *isec, oxel *output)
{
  if (transo_section_is_removed (input, isec))
    return true;

  flagword flags = isec->flags;
  // Between different formats, only flags that both vectors know are carried over.
  if (input->vector->flavour != output->vector->flavour)
    flags &= input->vector->section_flags_mask & output->vector->section_flags_mask;

  const char *name = isec->name;
  // The first rename with a matching old name wins, and flags of -1 leave the section's flags
  // alone. Rule lookups further down still use isec->name, so rules must name the input section,
  // not its new name.
  for (transo_section_rename *r = transo.renames; r != nullptr; r = r->next)
    if (strcmp (r->old_name, name) == 0)
      {
        name = r->new_name;
        if (r->flags != -1)
          flags = (flagword) r->flags;
        flags = transo_check_new_section_flags (flags, output, isec->name);
        break;
      }

  // The prefix for allocated sections replaces the general one; the two are not combined. It goes
  // in front of the name after renaming.
  const char *prefix = transo.alloc_section_prefix != nullptr && (isec->flags & ALLOC) != 0
                           ? transo.alloc_section_prefix
                           : transo.section_prefix;
  if (prefix != nullptr)
    {
      size_t n = strlen (prefix) + strlen (name) + 1;
      char *joined = static_cast<char *> (tool_arena_alloc (output, n));
      snprintf (joined, n, "%s%s", prefix, name);
      name = joined;
    }

  bool make_nobits = false;
  transo_section_rule *rule = transo_find_section_rule (isec->name, false, RULE_SET_FLAGS);
  // The rule's flags replace those from the input or a rename, except that CONTENTS and RELOC
  // carry over, since they tell whether there is data to copy. The clearing in the other branch is
  // then bypassed altogether.
  if (rule != nullptr)
    flags = transo_check_new_section_flags (rule->flags | (flags & (CONTENTS | RELOC)), output, isec->name);
  else
    {
      flagword clear = 0;
      if (transo.extract_symbol)
        clear |= LOAD;
      // Notes, and ".buildid" in COFF, keep their bytes in a debug-only copy; build IDs stored
      // there let a debug file be matched to its program.
      bool keeps_contents = input->vector->flavour == OXEL_FLAVOUR_ELF
                                ? oxel_elf_section_type (isec) == SHT_NOTE_TYPE
                                : input->vector->flavour == OXEL_FLAVOUR_COFF && strcmp (isec->name, ".buildid") == 0;
      if (transo.strip_level == STRIP_LEVEL_KEEP_DEBUG_ONLY && (flags & (ALLOC | GROUP)) != 0 && !keeps_contents)
        clear |= CONTENTS | LOAD | GROUP;
      if (clear != 0 && output->vector->flavour == OXEL_FLAVOUR_ELF)
        {
          // A group section loses at most LOAD, so its GROUP flag is still there for the signature
          // handling below.
          if ((isec->flags & GROUP) != 0)
            clear = LOAD;
          else if ((clear & CONTENTS) != 0)
            make_nobits = true;
          // The input section is changed too: with CONTENTS gone, transo_copy_section_contents
          // will not read its bytes. ALLOC and DEBUGGING are not touched, and GROUP stays on group
          // sections, so later removal checks give the same answer.
          isec->flags &= ~clear;
        }
      flags &= ~clear;
    }

  // Failures after the section is created are held here and reported once at the end, whereas a
  // failed creation returns at once because there is no section to work on.
  const char *error = nullptr;
  oxel_size_type size = 0;
  asection *osec = nullptr;
  if (oxel_prepare_section_for_conversion (input, isec, output, &name, &size))
    osec = oxel_add_section_with_flags (output, name, flags);
  if (osec == nullptr)
    {
      tool_report_library_error_at (nullptr, output, isec, "%s", "failed to create output section");
      return false;
    }

  // Rounds up to whole interleave groups, whichever byte is chosen: 10 bytes with interleave 4 and
  // width 1 give (10 + 3) / 4 * 1 = 3, and width 2 gives 6.
  if (transo.copy_byte >= 0)
    size = (size + (oxel_size_type) transo.interleave - 1) / (oxel_size_type) transo.interleave
           * (oxel_size_type) transo.copy_width;
  else if (transo.extract_symbol)
    size = 0;
  if (!oxel_assign_section_size (osec, size))
    error = "failed to set size";

  // A matching rule takes the place of the global address change instead of adding to it. An input
  // VMA of 0x1000 with an adjustment of 0x20 becomes 0x1020, whatever section_address_change
  // holds.
  transo_section_rule *vma_rule = transo_find_section_rule (isec->name, false, RULE_SET_VMA | RULE_ADJUST_VMA);
  oxel_vma vma;
  if (vma_rule != nullptr)
    vma = (vma_rule->context & RULE_SET_VMA) != 0 ? vma_rule->vma_value : isec->vma + vma_rule->vma_value;
  else
    vma = isec->vma + transo.section_address_change;
  osec->vma = osec->lma = vma;
  osec->user_set_vma = 1;

  transo_section_rule *lma_rule = transo_find_section_rule (isec->name, false, RULE_SET_LMA | RULE_ADJUST_LMA);
  if (lma_rule != nullptr)
    osec->lma = (lma_rule->context & RULE_ADJUST_LMA) != 0 ? isec->lma + lma_rule->lma_value : lma_rule->lma_value;
  else
    osec->lma = isec->lma + transo.section_address_change;

  transo_section_rule *align_rule = transo_find_section_rule (isec->name, false, RULE_SET_ALIGNMENT);
  int power = align_rule != nullptr ? align_rule->alignment : (int) isec->align_log2;
  // A PE section alignment applies to PE outputs only; none is written here.
  if (power > 62)
    {
      if (error == nullptr)
        error = "failed to set alignment";
    }
  else
    osec->align_log2 = (uint32_t) power;

  // Warns only when the alignment was changed, no global address shift is in force and the section
  // has no relocations: a bound of one pointer has room for just the list's terminator. The cast
  // to long keeps a negative error bound comparing as small.
  if (power != (int) isec->align_log2 && transo.section_address_change == 0
      && oxel_reloc_bound (input, isec) <= (long) sizeof (arelent *))
    {
      // Address zero is accepted for any alignment. Power 4 gives the mask 0xf, so 0x1004 is
      // misaligned and 0x1010 is not. A rejected power still gets here, and the test against 63
      // comes first because shifting a 64-bit value by 64 or more is undefined.
      auto misaligned = [&] (oxel_vma address) {
        return address != 0 && (power > 63 || (address & (((oxel_vma) 1 << power) - 1)) != 0);
      };
      if (vma_rule == nullptr && misaligned (osec->vma))
        tool_message ("output section %s's alignment does not match its VMA", osec->name);
      if (lma_rule == nullptr && misaligned (osec->lma))
        tool_message ("output section %s's alignment does not match its LMA", osec->name);
    }

  osec->entry_size = isec->entry_size;
  osec->compression_state = isec->compression_state;
  // One input section fills one output section from its start, hence the zero offset.
  isec->output_section = osec;
  isec->offset_in_output = 0;

  if ((isec->flags & GROUP) != 0)
    {
      // ELF identifies a group by its signature symbol, so that symbol is flagged SYMBOL_KEEP
      // along with the group that needs it.
      asymbol *signature = oxel_group_key_symbol (isec, transo.input_symbols);
      if (signature != nullptr)
        {
          signature->flags |= SYMBOL_KEEP;
          if (output->vector->flavour == OXEL_FLAVOUR_ELF)
            oxel_elf_set_group_symbol (osec, signature);
        }
    }

  if (!oxel_copy_private_section_data (input, isec, output, osec))
    error = "failed to copy private data";
  // A NOBITS section keeps its address and size but takes no space in the file, which is how a
  // debug-only copy retains the program's layout.
  if (make_nobits)
    oxel_elf_request_section_type (osec, SHT_NOBITS_TYPE);
  if (error != nullptr)
    {
      tool_report_library_error_at (nullptr, output, osec, "%s", error);
      return false;
    }
  return true;
}

// Attaches the relocation list to the output section. When relocations are unwanted, count stays
// zero and the final call still runs with a null list, so the output section explicitly gets none.
bool
transo_copy_relocations (oxel *input, asection *isec, oxel *output)
{
  if (skip_section_data (input, isec))
    return true;
  asection *osec = isec->output_section;
  long count = 0;
  bool none = output->format == OXEL_KIND_CORE || transo.strip_level == STRIP_LEVEL_KEEP_DWO_ONLY
              || (transo.strip_level == STRIP_LEVEL_ALL && htab_live_count (transo.keep_names) == 0)
              || transo_find_section_rule (isec->name, false, RULE_REMOVE_RELOCS) != nullptr;
  arelent **relocs = nullptr;
  if (!none)
    {
      long bound = oxel_reloc_bound (input, isec);
      // A format that does not support the query is treated as having no relocations; any other
      // negative bound is a real failure.
      if (bound == -1 && oxel_last_error () == OXEL_ERROR_BAD_OPERATION)
        bound = 0;
      if (bound < 0)
        {
          tool_report_library_error_at (nullptr, input, isec, nullptr);
          return false;
        }
      if (bound != 0)
        {
          // A list already attached to the input section is used in preference to reading the file
          // again.
          if (isec->out_relocs != nullptr)
            {
              relocs = isec->out_relocs;
              count = isec->relocation_count;
            }
          else
            {
              // The array comes from the output's arena and is not freed here, because the output
              // section is handed this same pointer below.
              relocs = static_cast<arelent **> (tool_arena_alloc (output, (size_t) bound));
              count = oxel_read_relocs (input, isec, relocs, transo.input_symbols);
              if (count < 0)
                {
                  tool_report_library_error_at (nullptr, input, isec, "relocation count is negative");
                  return false;
                }
            }
        }
    }
  // A vector without the machine's relocation table reads every relocation
  // with the placeholder description, its type lost: writing those would
  // turn each into a null relocation.
  for (long i = 0; i < count; i++)
    if (relocs[i]->howto == nullptr
        || (relocs[i]->howto->howto_name != nullptr && strcmp (relocs[i]->howto->howto_name, "UNKNOWN") == 0))
      {
        tool_message ("%s: section %s: relocation types unknown for format %s: cannot copy them", input->filename,
                      isec->name, input->vector->name);
        return false;
      }
  if (transo.strip_level == STRIP_LEVEL_ALL && count > 0)
    {
      // Compacts the array in place, keeping order: if only entries 0 and 2 refer to kept symbols,
      // they end up in slots 0 and 1 and count becomes 2. Since kept never passes i, no unread
      // entry is overwritten. Relocations without a symbol are dropped.
      long kept = 0;
      for (long i = 0; i < count; i++)
        {
          asymbol **slot = relocs[i]->symbol_slot;
          if (slot != nullptr && *slot != nullptr && transo_symbol_in_table ((*slot)->name, transo.keep_names))
            relocs[kept++] = relocs[i];
        }
      count = kept;
    }
  oxel_replace_relocs (output, osec, count == 0 ? nullptr : relocs, (unsigned) count);
  return true;
}

bool
transo_copy_section_contents (oxel *input, asection *isec, oxel *output)
{
  if (skip_section_data (input, isec) || transo_is_mergeable_note_section (input, isec))
    return true;
  asection *osec = isec->output_section;
  // Both sides must have contents: the input flag may have been cleared during setup, and the
  // output flag may have been dropped by a rename or by stripping.
  if ((isec->flags & CONTENTS) != 0 && (osec->flags & CONTENTS) != 0)
    {
      oxel_byte *buffer = nullptr;
      oxel_size_type size = isec->size;
      // The conversion receives the buffer and size by address, so the steps below must use these
      // locals and not isec->size. The buffer starts null, which makes the free below harmless if
      // nothing was allocated.
      if (!oxel_read_entire_section (input, isec, &buffer)
          || !oxel_convert_section_bytes (input, isec, output, &buffer, &size))
        {
          free (buffer);
          osec->size = 0;
          tool_report_library_error_at (nullptr, input, isec, nullptr);
          return false;
        }
      if (transo.reverse_bytes != 0)
        {
          auto n = (oxel_size_type) transo.reverse_bytes;
          // The swap loop works on whole groups, so a partial last group would make it run past
          // the end of the buffer. With n = 4, bytes 01 02 03 04 become 04 03 02 01. Reversal
          // precedes interleaving, which therefore picks from the reversed bytes.
          if (size % n != 0)
            {
              free (buffer);
              tool_fatal ("cannot reverse bytes: length of section %s must be evenly divisible by %d", isec->name,
                          transo.reverse_bytes);
            }
          for (oxel_size_type at = 0; at < size; at += n)
            for (oxel_size_type i = 0, j = n - 1; i < j; i++, j--)
              std::swap (buffer[at + i], buffer[at + j]);
        }
      if (transo.copy_byte >= 0)
        {
          auto interleave = (oxel_vma) transo.interleave;
          auto byte = (oxel_vma) transo.copy_byte;
          auto width = (oxel_size_type) transo.copy_width;
          // Bytes are chosen by load address, not by offset in the section. With LMA 0x1002,
          // interleave 4 and byte 1, early is 2 and from is 1 - 2 + 4 = 3, which is address
          // 0x1005, the first at or after the start that leaves remainder 1.
          oxel_vma early = isec->lma % interleave;
          oxel_size_type from = byte >= early ? byte - early : byte - early + interleave;
          // Packing in place relies on the width being no larger than the interleave; otherwise
          // writes would overtake bytes not yet read.
          oxel_size_type to = 0;
          for (; from < size; from += interleave)
            for (oxel_size_type k = 0; k < width && from + k < size; k++)
              buffer[to++] = buffer[from + k];
          size = (size + interleave - 1 - byte) / interleave * width;
          // The load address shrinks by the same factor, plus one when the first chosen byte lies
          // in the next group: 0x1002 / 4 + 1 = 0x401, matching 0x1005 / 4.
          osec->lma = osec->lma / interleave + (byte < early ? 1 : 0);
        }
      bool ok = oxel_write_section_contents (output, osec, buffer, 0, size);
      free (buffer);
      if (!ok)
        {
          tool_report_library_error_at (nullptr, output, osec, nullptr);
          return false;
        }
    }
  else
    {
      transo_section_rule *rule = transo_find_section_rule (isec->name, false, RULE_SET_FLAGS);
      // Covers, for example, a ".bss" that a flags rule gives contents. The size is the output
      // section's, so interleaving is already counted in, and zero is excluded because calloc may
      // return null for it, which would look like running out of memory.
      if (rule != nullptr && (rule->flags & CONTENTS) != 0 && osec->size != 0)
        {
          // A section made to have contents gets zero bytes.
          void *zeros = calloc (1, (size_t) osec->size);
          if (zeros == nullptr)
            tool_fatal ("out of memory allocating %lu bytes", (unsigned long) osec->size);
          bool ok = oxel_write_section_contents (output, osec, zeros, 0, osec->size);
          free (zeros);
          if (!ok)
            {
              tool_report_library_error_at (nullptr, output, osec, nullptr);
              return false;
            }
        }
    }
  return true;
}

// Stabs sections in a link: every input .stab/.stabstr pair is rewritten
// against one linker-made .stabstr holding each string once, the stabs of a
// header file included again with the same contents shrink to one N_EXCL
// entry, and the stabs of discarded functions can be dropped after
// placement.
#pragma once

#include "elflink/elf-link.h"

struct oxel_strtab_hash;

// A N_BINCL entry to rewrite when the section is written.
struct elf_stab_rewrite
{
  elf_stab_rewrite *next;
  uint64_t offset;              // of the entry in the input section
  uint32_t value;
  uint8_t type;                 // N_BINCL or N_EXCL
};

// The editing data of one input .stab section.
struct elf_stab_section_info
{
  elf_stab_rewrite *rewrites;
  // For entry i, the bytes of deleted entries before it; null while
  // nothing is deleted.
  oxel_size_type *cumulative_skips;
  uint64_t count;
  // One string index per entry: all ones deleted, 0 not yet handled.
  uint32_t *string_index;
};

struct elf_stab_state
{
  oxel_strtab_hash *strings;
  oxel_hash_table includes;     // header-file name -> contents seen
  asection *stabstr;            // the linker-made .stabstr
  bool first_header_kept;
};

inline constexpr uint32_t elf_stab_deleted = ~(uint32_t) 0;

[[nodiscard]] bool _oxel_stab_link_section (oxel *file, elf_stab_state **state, asection *stab, asection *stabstr,
                                            void **info_slot, oxel_size_type *string_offset);
oxel_hash_entry *_oxel_stab_includes_make_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name);
bool _oxel_stab_discard_entries (oxel *file, asection *stab, elf_stab_section_info *info,
                                 bool (*is_deleted) (oxel_vma offset, void *cookie), void *cookie);
[[nodiscard]] bool _oxel_stab_write_section (oxel *output, elf_stab_state *state, asection *stab, void **info_slot,
                                             oxel_byte *contents);
[[nodiscard]] bool _oxel_stab_write_strings (oxel *output, elf_stab_state **state);
oxel_vma _oxel_stab_translate_offset (asection *stab, elf_stab_section_info *info, oxel_vma offset);
// Frees the link's stabs state when the strings were never written.
void _oxel_stab_release (elf_stab_state **state);

// Section garbage collection, virtual-table slot use, discarded and
// once-only sections: the relocation cursor every pass over an input
// section's relocations shares (the collector, the .stab, .eh_frame and
// .sframe editors), the collector's entry points and hooks, and the
// once-only and section-flag tests of the ELF vectors.
#pragma once

#include "elflink/elf-link.h"

// A walk over the relocations of one input section, with what their symbol
// indexes resolve against.
struct elf_reloc_cursor
{
  Elf_Internal_Rela *relocs_start;
  Elf_Internal_Rela *current;
  Elf_Internal_Rela *relocs_end;
  Elf_Internal_Sym *local_symbols;
  oxel *input;
  uint64_t local_count;         // whole table for an unordered one, else sh_info
  uint64_t first_global;        // 0 for an unordered table, else sh_info
  elf_link_hash_entry **symbol_entries;
  unsigned symbol_shift;        // 8 for ELFCLASS32, 32 for ELFCLASS64
  bool unordered_table;
};

[[nodiscard]] bool elf_gc_open_symbol_cursor (elf_reloc_cursor *cursor, oxel_link_info *info, oxel *file, bool keep);
[[nodiscard]] bool elf_gc_open_reloc_cursor (elf_reloc_cursor *cursor, oxel_link_info *info, asection *section,
                                             bool keep);
// Frees what the opening read that is not cached on the file or section.
void elf_gc_close_symbol_cursor (elf_reloc_cursor *cursor);
void elf_gc_close_reloc_cursor (elf_reloc_cursor *cursor, asection *section);

// ---------------------------------------------------------------------------
// Section garbage collection.

[[nodiscard]] bool oxel_elf_sweep_unused_sections (oxel *output, oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_gc_mark_section (oxel_link_info *info, asection *section, elf_gc_mark_hook hook);
[[nodiscard]] bool _oxel_elf_gc_mark_reloc_target (oxel_link_info *info, asection *section, elf_gc_mark_hook hook,
                                                   elf_reloc_cursor *cursor);
asection *_oxel_elf_gc_target_of_reloc (oxel_link_info *info, asection *section, elf_gc_mark_hook hook,
                                        elf_reloc_cursor *cursor, bool *start_stop);
asection *_oxel_elf_gc_reloc_target_section (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                                             elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol);
asection *gc_debug_reloc_target (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                                 elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol);
// One marking walk. Marking the code of an FDE-marking .eh_frame's FDEs
// goes through elf_gc_mark_fde_reloc, which marks what the cursor's
// current relocation reaches as part of the walk MARKING.
struct elf_gc_marking;
bool elf_gc_mark_fde_reloc (void *marking, elf_reloc_cursor *cursor);
bool oxel_elf_gc_keep_named_roots (oxel_link_info *info, elf_gc_mark_hook hook);
bool oxel_elf_gc_keep_dynamic_referenced (elf_link_hash_entry *entry, void *info);
bool _oxel_elf_gc_keep_companion_sections (oxel_link_info *info, elf_gc_mark_hook hook);

// ---------------------------------------------------------------------------
// Virtual-table slot use.

// One virtual table: the bytes its slot flags cover, the flags (one byte a
// slot, with the inheritance pass's done byte just before the first), and
// its parent table (null while unresolved, elf_vtable_no_parent for none).
// The array lives on the arena of the file whose relocation made it. A
// child that uses no slot of its own borrows its parent's array and never
// writes to it: only the table whose array_owner is set changes it.
struct elf_vtable_info
{
  uint64_t covered_bytes;
  bool *slot_used;
  elf_link_hash_entry *parent_table;
  bool array_owner;
};

inline elf_link_hash_entry *const elf_vtable_no_parent = reinterpret_cast<elf_link_hash_entry *> (~(uintptr_t) 0);

[[nodiscard]] bool oxel_elf_gc_note_vtable_parent (oxel_link_info *info, oxel *file, asection *section,
                                                   elf_link_hash_entry *parent, oxel_vma offset);
[[nodiscard]] bool oxel_elf_gc_note_vtable_slot (oxel_link_info *info, oxel *file, asection *section,
                                                 elf_link_hash_entry *entry, oxel_vma addend);
bool gc_vtable_inherit_used_slots (elf_link_hash_entry *entry, void *data);
bool gc_vtable_clear_unused_relocs (elf_link_hash_entry *entry, void *data);

// ---------------------------------------------------------------------------
// Discarded and once-only sections.

bool _oxel_elf_note_once_only_section (oxel *file, asection *section, oxel_link_info *info);
bool elf_reloc_at_offset_is_dropped (oxel_vma offset, void *cursor);
bool oxel_elf_section_flags_match (oxel_link_info *info, oxel_section_flag_filter *filter, asection *section);

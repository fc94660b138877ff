// Mergeable string and constant sections of an ELF link: the groups of
// compatible input sections, their shared entities and the offset maps that
// carry input offsets to the merged image.
#pragma once

#include <cstdint>

#include "oxel.h"

struct object_arena;

// One distinct blob of a group. A string entity that ends a longer one keeps
// no bytes of its own in the output: its alignment turns 0 and it points at
// the longer entity until offsets are assigned.
struct elf_merge_entity
{
  uint32_t length;                // bytes, the terminator included for strings
  uint32_t alignment;             // bytes; 0 once a tail of another entity
  union
  {
    uint64_t offset;              // in the merged image
    elf_merge_entity *suffix_of;  // the longer entity this one ends
  };
  elf_merge_entity *next;         // order of first appearance
  oxel_byte bytes[];
};

struct elf_merge_entity_table
{
  object_arena *arena;
  uint32_t count;
  elf_merge_entity *first;
  elf_merge_entity *last;
  uint32_t entity_size;
  bool strings;
  uint32_t buckets;               // a power of two
  uint64_t *keys;                 // hash << 32 | length; 0 = empty slot
  elf_merge_entity **entities;
};

struct elf_merge_state;

// Entity column of an offset map: entities while merging, output offsets
// once the map has served its first translation.
union elf_merge_slot
{
  elf_merge_entity *entity;
  uint64_t offset;
};

// One registered input section, also the section's edited data.
struct elf_merge_member
{
  elf_merge_member *next;
  asection *section;
  void **info_slot;
  elf_merge_state *group;
  asection *representative;
  elf_merge_entity *first_entity; // the representative's only
  uint32_t count;
  uint32_t *input_offsets;
  elf_merge_slot *slots;
  uint32_t *fast_lookup;
  unsigned fast_state;            // 0 not built, 1 failed, 2 built
};

// A set of compatible mergeable sections that share one image.
struct elf_merge_state
{
  elf_merge_state *next;
  elf_merge_member *members;
  elf_merge_member **last_link;
  elf_merge_entity_table table;
};

typedef void (*elf_merge_drop_hook) (oxel *file, asection *section);

[[nodiscard]] bool _oxel_add_merge_section (oxel *file, elf_merge_state **groups, asection *section,
                                            void **info_slot);
[[nodiscard]] bool oxel_elf_merge_sections (oxel *output, oxel_link_info *info);
[[nodiscard]] bool _oxel_merge_sections (oxel *output, oxel_link_info *info, elf_merge_state *groups,
                                         elf_merge_drop_hook drop);
[[nodiscard]] bool _oxel_write_merged_section (oxel *output, asection *section, elf_merge_member *member);
// Builds the offset lookup of merged input SECTION now if it has none yet,
// so that translations beside other threads only read it.
void _oxel_merge_prepare_lookup (asection *section);
oxel_vma _oxel_merge_translate_offset (oxel *output, asection **section, elf_merge_member *member,
                                       oxel_vma offset);
void _oxel_merge_sections_free (elf_merge_state *groups);

// Link-table walk callback (DATA the output): a defined entry in a merged
// section takes its place in the merged image, perhaps in another section.
bool elf_link_adjust_merged_symbol (oxel_link_hash_entry *entry, void *data);

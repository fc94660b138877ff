// The dynamic side of an ELF link: the linker-made dynamic sections and the
// .dynamic tags, the sizing step that decides the dynamic symbols and the
// stack, symbol versions, the numbered .dynsym with its hash sections and
// .dynstr, and the .dynamic values written once the layout is final.
#pragma once

#include "elflink/elf-link.h"

// ---------------------------------------------------------------------------
// Dynamic sections and tags.

elf_link_hash_entry *_oxel_elf_define_table_symbol (oxel *file, oxel_link_info *info, asection *section,
                                                    const char *name);
[[nodiscard]] bool _oxel_elf_build_got_sections (oxel *file, oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_build_dynamic_sections (oxel *file, oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_build_dynamic_link_sections (oxel *file, oxel_link_info *info);
asection *_oxel_elf_find_dynamic_reloc_section (oxel *file, asection *section, bool is_rela);
asection *_oxel_elf_dynamic_reloc_section_of (asection *section, oxel *owner, unsigned align_log2, oxel *file,
                                              bool is_rela);
[[nodiscard]] bool _oxel_elf_append_dynamic_tag (oxel_link_info *info, int64_t tag, uint64_t value);
int oxel_elf_record_needed_entry (oxel *file, oxel_link_info *info);
// WITH_DYNAMIC_RELOCS, when given, lists every entry that still has dynamic
// relocation counts: the search for text relocations looks at no other.
[[nodiscard]] bool _oxel_elf_append_common_dynamic_tags (oxel *output, oxel_link_info *info,
                                                         bool need_dynamic_relocs,
                                                         const elf_entry_list *with_dynamic_relocs = nullptr);
asection *_oxel_elf_dynreloc_in_readonly_section (elf_link_hash_entry *entry);
bool _oxel_elf_note_textrel (elf_link_hash_entry *entry, oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_place_copy_reloc_symbol (oxel_link_info *info, elf_link_hash_entry *entry,
                                                      asection *copy_section);
[[nodiscard]] bool _oxel_elf_strip_empty_dynamic_sections (oxel_link_info *info);
bool _oxel_elf_default_skip_section_dynsym (oxel *output, oxel_link_info *info, asection *section);
bool _oxel_elf_skip_all_section_dynsyms (oxel *output, oxel_link_info *info, asection *section);
void _oxel_elf_pick_text_index_section (oxel *output, oxel_link_info *info);
void _oxel_elf_pick_index_sections (oxel *output, oxel_link_info *info);

// The dynamic owner of the link, chosen from FILE on first use: a shared or
// IR input hands the role to the first regular ELF input of the table's
// target. Makes the .dynstr builder when missing; null on failure.
oxel *elf_choose_dynamic_owner (oxel *file, oxel_link_info *info);

// The linker-made section NAME of the dynamic owner, or null.
asection *elf_owner_section (oxel_link_info *info, const char *name);

// Walks the link table with CALLBACK over its entries as ELF entries.
template <typename State>
void
elf_walk_entries (oxel_link_info *info, bool (*callback) (elf_link_hash_entry *, State *), State *state)
{
  struct closure
  {
    bool (*callback) (elf_link_hash_entry *, State *);
    State *state;
  } c {callback, state};
  oxel_link_hash_walk (
    info->link_table,
    [] (oxel_link_hash_entry *e, void *data) {
      auto *c = static_cast<closure *> (data);
      return c->callback (elf_entry (e), c->state);
    },
    &c);
}

// ---------------------------------------------------------------------------
// The dynamic sizing step.

[[nodiscard]] bool _oxel_elf_size_group_sections (oxel_link_info *info);
[[nodiscard]] bool oxel_elf_stack_segment_size (oxel *output, oxel_link_info *info, const char *legacy_symbol,
                                                oxel_size_type default_size);
bool _oxel_elf_export_symbol (elf_link_hash_entry *entry, elf_link_walk_state *state);
bool elf_gc_hide_swept_symbol (elf_link_hash_entry *entry, elf_link_walk_state *state);
bool _oxel_elf_settle_dynamic_symbol (elf_link_hash_entry *entry, elf_link_walk_state *state);

// ---------------------------------------------------------------------------
// Symbol versioning.

// The state of the version walks: the link, the next version index of the
// needs, and a failure flag.
struct elf_version_walk_state
{
  oxel_link_info *info;
  uint64_t next_version_index;
  bool failed;
};

bool _oxel_elf_assign_symbol_version (elf_link_hash_entry *entry, elf_link_walk_state *state);
[[nodiscard]] bool _oxel_elf_match_hidden_version (oxel_link_info *info, elf_link_hash_entry *entry,
                                                   const char *version, oxel_version_node **node, bool *hide);
bool _oxel_elf_hide_symbol_by_version (oxel_link_info *info, elf_link_hash_entry *entry);
bool _oxel_elf_note_version_need (elf_link_hash_entry *entry, elf_version_walk_state *state);
void _oxel_elf_add_libc_version_needs (elf_version_walk_state *state, const char *const *names, size_t count);
bool _oxel_elf_add_relr_version_need (oxel *output, oxel_link_info *info);
[[nodiscard]] bool _oxel_elf_fix_version_string_offsets (oxel *output, oxel_link_info *info);

// The version steps of the sizing step, in its order: version-script
// literals, assignment, the undefined-version check and .gnu.version_d;
// then, later, .gnu.version_r.
[[nodiscard]] bool elf_build_version_definitions (oxel *output, const char *soname, oxel_link_info *info);
[[nodiscard]] bool elf_build_version_needs (oxel *output, oxel_link_info *info);

// ---------------------------------------------------------------------------
// Dynamic symbols, .hash, .gnu.hash and .dynstr.

uint64_t _oxel_elf_renumber_dynamic_symbols (oxel *output, oxel_link_info *info, uint64_t *section_symbol_count);
uint64_t elf_choose_bucket_count (oxel_link_info *info, const uint32_t *hashes, uint64_t count, bool gnu_hash);
bool _oxel_elf_symbol_goes_in_hash (elf_link_hash_entry *entry);

// ---------------------------------------------------------------------------
// Finishing .dynamic after layout.

// What the final link hands over: the relative-relocation count and the
// dynamic relocation section the dynamic-relocation sort chose (count 0
// when it did not sort).
struct elf_dynamic_finish_input
{
  uint64_t relative_count;
  asection *dynamic_relocs;
};

// Rewrites the .dynamic entries that depend on final addresses; false after
// the message when a section they need is missing.
[[nodiscard]] bool oxel_elf_finish_dynamic_entries (oxel *output, oxel_link_info *info,
                                                    const elf_dynamic_finish_input *input);
// The back end's completion hook, the DT_TEXTREL report and the writing of
// every linker-made section of the dynamic owner.
[[nodiscard]] bool oxel_elf_write_dynamic_owner_sections (oxel *output, oxel_link_info *info);

// By piece of a walk: the entries it gave last, handed on some entries
// later, so that what was asked for on their arrival is in by then.
template <typename T>
struct alignas (64) delay_ring
{
  static constexpr size_t places = 8;
  T *held[places] = {};
  size_t count = 0;
  size_t oldest = 0;

  // Holds ITEM and answers the entry due now: null while the ring fills.
  T *
  push (T *item)
  {
    if (count < places)
      {
        held[(oldest + count++) % places] = item;
        return nullptr;
      }
    T *due = held[oldest];
    held[oldest] = item;
    oldest = (oldest + 1) % places;
    return due;
  }

  // The entries still held, oldest first.
  template <typename Fn>
  void
  drain (Fn fn) const
  {
    for (size_t k = 0; k < count; k++)
      fn (held[(oldest + k) % places]);
  }
};

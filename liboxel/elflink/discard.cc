// Discarded and once-only sections: which copy of a COMDAT group or a
// .gnu.linkonce section a link keeps, the test the .stab, .eh_frame and
// .sframe editors ask whether a relocation refers to dropped code, the pass
// that edits those sections after placement, and the section-flag test of
// INPUT_SECTION_FLAGS.
#include "elf/elf-local.h"
#include "elflink/gc.h"
#include "elflink/sframe-merge.h"
#include "elflink/stabs.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The prefix ends in its dot, so linkonce_length is 14, with the terminating null left out. The
// later tests for the .r. and .t. kinds compare linkonce_length + 2 characters, which takes in the
// kind letter and the dot after it.
constexpr char linkonce_prefix[] = ".gnu.linkonce.";
constexpr size_t linkonce_length = sizeof linkonce_prefix - 1;

// A section without an owner file counts as not coming from a plugin.
bool
from_plugin (const oxel *file)
{
  return file != nullptr && (file->flags & OXEL_PLUGIN) != 0;
}

bool
is_group (const asection *section)
{
  return (section->flags & GROUP) != 0;
}

// The first member of a group section, or null.
asection *
first_member (const asection *group)
{
  // In a group section next_in_group leads to the first member; in a member it leads to the next
  // one, and the last member leads back to the first. The walkers below rely on that ring.
  elf_section_data *esd = oxel_elf_section_data (group);
  return esd != nullptr ? esd->next_in_group : nullptr;
}

// Sends GROUP and every member of its ring to the absolute section, each
// standing in for KEPT.
void
discard_group (asection *group, asection *kept)
{
  group->output_section = &oxel_abs_section;
  group->kept_section = kept;
  asection *first = first_member (group);
  // The ring has no null end, so the walk must stop on coming back to the first member. The null
  // test ends it for an empty group or a member without ELF section data.
  for (asection *m = first; m != nullptr;)
    {
      m->output_section = &oxel_abs_section;
      m->kept_section = kept;
      elf_section_data *md = oxel_elf_section_data (m);
      m = md != nullptr ? md->next_in_group : nullptr;
      if (m == first)
        break;
    }
}

// A group with exactly one member: that member, else null.
asection *
single_member (const asection *group)
{
  asection *first = first_member (group);
  elf_section_data *esd = first != nullptr ? oxel_elf_section_data (first) : nullptr;
  // A ring of one is a member whose next_in_group is itself. An empty group gives null here, as
  // does one with two or more members.
  return esd != nullptr && esd->next_in_group == first ? first : nullptr;
}

// The already-linked key of SECTION.
const char *
once_only_key (const asection *section)
{
  // A group is keyed by the group name stored on its first member. When there is no member or no
  // name, the section's own name is used below.
  if (is_group (section))
    {
      asection *first = first_member (section);
      elf_section_data *esd = first != nullptr ? oxel_elf_section_data (first) : nullptr;
      if (esd != nullptr && esd->group_name != nullptr)
        return esd->group_name;
    }
  const char *name = section->name;
  // The key starts after the dot that ends the kind: ".gnu.linkonce.t.foo" and
  // ".gnu.linkonce.r.foo" both give "foo", so the two parts of one function share a table entry,
  // as does a group named "foo". Without a second dot the whole name is the key.
  if (strncmp (name, linkonce_prefix, linkonce_length) == 0)
    if (const char *dot = strchr (name + linkonce_length, '.'); dot != nullptr)
      return dot + 1;
  return name;
}

// True when a section has been sent to the absolute section by a link decision. The absolute
// section itself does not count, nor do merged sections and symbol-only inputs, whose output
// section may be the absolute one without their being dropped.
bool
section_discarded (const asection *section)
{
  return section != &oxel_abs_section && section->output_section == &oxel_abs_section
         && section->info_kind != SEC_INFO_MERGE && section->info_kind != SEC_INFO_JUST_SYMBOLS;
}

struct flag_name
{
  const char *name;
  uint64_t value;
};

// Used when the backend does not know a name. SHF_MASKOS covers several bits: asked for with the
// flag set, it demands all of them, and asked for clear, it demands that none is present.
constexpr flag_name section_flag_names[] = {
  {"SHF_WRITE", 0x1},           {"SHF_ALLOC", 0x2},        {"SHF_EXECINSTR", 0x4},
  {"SHF_MERGE", 0x10},          {"SHF_STRINGS", 0x20},     {"SHF_INFO_LINK", 0x40},
  {"SHF_LINK_ORDER", 0x80},     {"SHF_OS_NONCONFORMING", 0x100}, {"SHF_GROUP", 0x200},
  {"SHF_TLS", 0x400},           {"SHF_MASKOS", 0xff00000}, {"SHF_EXCLUDE", 0x80000000},
};
}

// Returns true when SECTION is dropped. It first looks for an earlier section of the same kind
// under the same key, then for a match between a link-once section and a one-member group. A
// section that gets past the first search is entered in the table, so the order in which inputs
// arrive decides which copy later ones are measured against.
bool
_oxel_elf_note_once_only_section (oxel *, asection *section, oxel_link_info *info)
{
  if (section->output_section == &oxel_abs_section || (section->flags & LINK_ONCE) == 0)
    return false;
  elf_section_data *esd = oxel_elf_section_data (section);
  // A member is kept or dropped together with its group, when the group section itself comes
  // through here.
  if (!is_group (section) && esd != nullptr && esd->group_section != nullptr)
    return false;

  oxel_linked_once_entry *entry = oxel_linked_once_table_lookup (once_only_key (section));
  if (entry == nullptr)
    {
      info->hooks->report_error (info, "%F%P: already_linked_table: %E\n");
      return false;
    }
  for (oxel_linked_once *l = entry->first; l != nullptr; l = l->next)
    {
      asection *kept = l->section;
      bool same_kind = is_group (section) && is_group (kept);
      // Two link-once sections are the same kind only when their full names agree. The .t.foo and
      // .r.foo parts share the key "foo" but must not knock each other out.
      if (!is_group (section) && !is_group (kept) && strcmp (section->name, kept->name) == 0)
        same_kind = true;
      // A plugin's section may stand against either kind, so a file from a plugin on either side
      // lifts the need for the kinds to agree.
      if (!same_kind && !from_plugin (section->owner) && !from_plugin (kept->owner))
        continue;
      // A false result means that SECTION is to stay after all, so neither it nor its group
      // members are touched.
      if (!_oxel_resolve_duplicate_section (section, l, info))
        return false;
      // The members have to follow their group section, or their contents would still be placed.
      // Each takes over the kept_section that the group has.
      if (is_group (section))
        discard_group (section, section->kept_section);
      return true;
    }

  // An older link-once section and a one-member group may stand for each
  // other when they define the same symbols.
  if (is_group (section))
    {
      // Names cannot prove a match across kinds, so the defined symbols are compared. Just the
      // lone member gets a kept_section, since that is the section with a counterpart; the group
      // section is merely dropped with it.
      if (asection *member = single_member (section))
        for (oxel_linked_once *l = entry->first; l != nullptr; l = l->next)
          if (!is_group (l->section) && oxel_elf_match_section_symbols (member, l->section, info))
            {
              member->output_section = &oxel_abs_section;
              member->kept_section = l->section;
              section->output_section = &oxel_abs_section;
              break;
            }
    }
  else
    {
      // The same test from the other side: SECTION is link-once and the earlier entry is a
      // one-member group. Its kept_section becomes the member, not the group section, because the
      // member holds the contents.
      for (oxel_linked_once *l = entry->first; l != nullptr; l = l->next)
        if (asection *member = is_group (l->section) ? single_member (l->section) : nullptr;
            member != nullptr && oxel_elf_match_section_symbols (member, section, info))
          {
            section->output_section = &oxel_abs_section;
            section->kept_section = member;
            break;
          }
      // The read-only part of a link-once function follows its code part.
      if (section->output_section != &oxel_abs_section
          && strncmp (section->name, ".gnu.linkonce.r.", linkonce_length + 2) == 0)
        for (oxel_linked_once *l = entry->first; l != nullptr; l = l->next)
          if (!is_group (l->section) && strncmp (l->section->name, ".gnu.linkonce.t.", linkonce_length + 2) == 0)
            {
              // If the .t. part listed under this key came from another file, the .r. part here
              // would belong to code that is not this file's, so it goes too. When both parts come
              // from one file they stay together. The first .t. entry found settles it.
              if (l->section->owner != section->owner)
                {
                  section->output_section = &oxel_abs_section;
                  section->kept_section = l->section;
                }
              break;
            }
    }

  // A section dropped by the cross-kind match is entered as well, so that a later copy of its own
  // kind is caught by the first loop without comparing symbols.
  if (!oxel_linked_once_table_add (entry, section))
    info->hooks->report_error (info, "%F%P: already_linked_table: %E\n");
  return section->output_section == &oxel_abs_section;
}

// DATA is an elf_reloc_cursor that keeps its place between calls, so with an ordered table the
// offsets must be asked in rising order. With relocations at 8 and 24, asking for 16 passes 8 and
// stops at 24 with false; asking for 24 next finds it at once. An unordered table is scanned from
// its start each time. No relocation at the offset means not dropped.
bool
elf_reloc_at_offset_is_dropped (oxel_vma offset, void *data)
{
  auto *cursor = static_cast<elf_reloc_cursor *> (data);
  if (cursor->unordered_table)
    cursor->current = cursor->relocs_start;
  for (; cursor->current < cursor->relocs_end; cursor->current++)
    {
      const Elf_Internal_Rela *rel = cursor->current;
      if (rel->r_offset != offset)
        {
          if (rel->r_offset > offset && !cursor->unordered_table)
            return false;
          continue;
        }
      uint64_t index = rel->r_info >> cursor->symbol_shift;
      // Symbol index 0 names no symbol, and such a relocation counts as referring to dropped code.
      if (index == 0)
        return true;
      if (index < cursor->local_count && cursor->local_symbols != nullptr
          && elf_st_bind (cursor->local_symbols[index].st_info) == STB_LOCAL)
        {
          asection *s = oxel_elf_index_to_section (cursor->input, cursor->local_symbols[index].st_shndx);
          // A section with a kept_section has been replaced by another copy, which is enough here
          // even if its output section does not show it.
          return s != nullptr && (s->kept_section != nullptr || section_discarded (s));
        }
      // Global entries are stored from first_global on, so an index below that has no entry to
      // look up, and subtracting would wrap.
      if (cursor->symbol_entries == nullptr || index < cursor->first_global)
        return false;
      elf_link_hash_entry *h = cursor->symbol_entries[index - cursor->first_global];
      // Indirect and warning entries lead to the real one; a chain that
      // comes round counts as not dropped.
      for (unsigned steps = 0; h != nullptr && steps < 64
                               && (h->base.kind == LINK_SYM_INDIRECT || h->base.kind == LINK_SYM_WARNING);
           steps++)
        h = elf_entry (h->base.u.indirect.target);
      if (h == nullptr || (h->base.kind != LINK_SYM_DEFINED && h->base.kind != LINK_SYM_WEAK_DEFINED))
        return false;
      asection *s = h->base.u.defined.section;
      // If the definition that won lies in another file, this file's copy of the code is not the
      // one in use, and its debug or unwind entry must go with it.
      return s->owner != cursor->input || s->kept_section != nullptr || section_discarded (s);
    }
  return false;
}

namespace
{
// The input sections placed in OUT, in their order there.
std::vector<asection *>
placed_inputs (asection *out)
{
  // The list is copied out first, which also lets the padding step below go through it from the
  // end.
  std::vector<asection *> inputs;
  for (asection *s = out->next_input; s != nullptr; s = s->next_input)
    inputs.push_back (s);
  return inputs;
}

// Runs EDIT (true when it changed the section) on every input of OUT with
// bytes from an ELF file, through a cursor on its relocations: -1 when a
// cursor cannot be opened, else 0 when nothing changed, 1 when something
// changed, 2 when a section's size changed.
template <typename Edit>
int
edit_placed_inputs (oxel_link_info *info, asection *out, Edit edit)
{
  int result = 0;
  for (asection *s : placed_inputs (out))
    {
      if (s->size == 0 || !elf_input_is_elf (s->owner))
        continue;
      elf_reloc_cursor cursor;
      if (!elf_gc_open_reloc_cursor (&cursor, info, s, false))
        return -1;
      // The size is compared around the edit because an edit can change contents alone; the caller
      // treats 1 and 2 differently.
      oxel_size_type before = s->size;
      if (edit (s->owner, info, s, &cursor))
        result = std::max (result, s->size != before ? 2 : 1);
      elf_gc_close_reloc_cursor (&cursor, s);
    }
  return result;
}

// Every input of the output .eh_frame OUT but the last real one is padded
// to the output's alignment; empty ones at the end go, and a lone
// terminator there is left as it is. True when a size changed.
bool
pad_eh_frame_inputs (oxel *output, asection *out)
{
  std::vector<asection *> inputs = placed_inputs (out);
  uint64_t octets = oxel_octets_per_unit (output, out);
  uint64_t align = ((uint64_t) 1 << out->align_log2) * (octets != 0 ? octets : 1);
  bool changed = false;
  size_t last = inputs.size ();
  // Steps back over empty inputs and over 4-byte ones, the size of a bare zero terminator. After
  // the loop, last - 1 is the last input with real entries.
  while (last > 0 && inputs[last - 1]->size <= 4)
    {
      if (inputs[last - 1]->size == 0)
        inputs[last - 1]->flags |= EXCLUDE;
      last--;
    }
  if (last == 0)
    return false;
  for (size_t i = 0; i + 1 < last; i++)
    {
      asection *s = inputs[i];
      OXEL_ASSERT (s->size != 4);
      // Rounds up to a multiple of align, a power of two: with align 8, a size of 0x2c becomes
      // 0x30. Without this, alignment gaps between inputs would read as a zero length, which ends
      // .eh_frame early. The last real input has no entries after it and is left out of the loop.
      oxel_size_type padded = (s->size + align - 1) & ~(align - 1);
      if (padded != s->size)
        {
          s->size = padded;
          changed = true;
        }
    }
  return changed;
}
}

// Returns -1 on failure, 1 when a section or table has changed in a way that affects the layout,
// and 0 otherwise. Inputs must already have their output sections, since the edits find them
// through those.
int
oxel_elf_trim_frame_and_stab_sections (oxel *output, oxel_link_info *info)
{
  if (info->traditional_format || elf_link_table (info) == nullptr)
    return 0;
  int result = 0;

  if (asection *stab = oxel_lookup_section (output, ".stab"); stab != nullptr)
    for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
      {
        if (!elf_input_is_elf (file))
          continue;
        for (asection *s = file->sections; s != nullptr; s = s->next)
          {
            if (s->output_section != stab || s->size == 0 || (s->flags & RELOC) == 0
                || s->info_kind != SEC_INFO_STABS)
              continue;
            elf_reloc_cursor cursor;
            if (!elf_gc_open_reloc_cursor (&cursor, info, s, false))
              return -1;
            if (_oxel_stab_discard_entries (file, s, static_cast<elf_stab_section_info *> (s->info),
                                            elf_reloc_at_offset_is_dropped, &cursor))
              result = 1;
            elf_gc_close_reloc_cursor (&cursor, s);
          }
      }

  if (info->eh_frame_hdr_kind != OXEL_EH_FRAME_HDR_COMPACT)
    if (asection *out = oxel_lookup_section (output, ".eh_frame"); out != nullptr)
      {
        int edited = edit_placed_inputs (info, out, [] (oxel *file, oxel_link_info *i, asection *s,
                                                        elf_reloc_cursor *cursor) {
          return _oxel_elf_read_eh_frame (file, i, s, cursor)
                 && _oxel_elf_edit_eh_frame (file, i, s, elf_reloc_at_offset_is_dropped, cursor);
        });
        if (edited < 0)
          return -1;
        // Symbols must move after any edit, but only a size change or padding sets the result.
        bool changed = edited > 0;
        if (edited > 1)
          result = 1;
        if (pad_eh_frame_inputs (output, out))
          {
            changed = true;
            result = 1;
          }
        // Global symbols defined inside .eh_frame follow the edits.
        if (changed)
          oxel_link_hash_walk (
            info->link_table,
            [] (oxel_link_hash_entry *e, void *data) { return _oxel_elf_shift_eh_frame_symbol (elf_entry (e), data); },
            info);
      }

  if (asection *out = oxel_lookup_section (output, ".sframe"); out != nullptr)
    {
      int edited = edit_placed_inputs (info, out, [] (oxel *file, oxel_link_info *i, asection *s,
                                                      elf_reloc_cursor *cursor) {
        return _oxel_elf_read_sframe (file, i, s, cursor)
               && _oxel_elf_edit_sframe (s, elf_reloc_at_offset_is_dropped, cursor);
      });
      if (edited < 0 || !_oxel_elf_note_output_sframe (output, info))
        return -1;
      if (edited > 1)
        result = 1;
    }

  for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
    {
      if (!elf_input_is_elf (file) || file->sections == nullptr || file->sections->info_kind == SEC_INFO_JUST_SYMBOLS)
        continue;
      const elf_backend_data *bed = get_elf_backend_data (file);
      if (bed->drop_discarded_info == nullptr)
        continue;
      elf_reloc_cursor cursor;
      if (!elf_gc_open_symbol_cursor (&cursor, info, file, false))
        return -1;
      if (bed->drop_discarded_info (file, info))
        result = 1;
      elf_gc_close_symbol_cursor (&cursor);
    }

  // The compact header's tables in their code's order.
  if (info->eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_COMPACT && _oxel_elf_order_eh_frame_entries (info))
    result = 1;
  // The header is sized after the .eh_frame edits above, so that it is based on the entries that
  // remain.
  if (_oxel_elf_size_eh_frame_hdr (info))
    result = 1;
  return result;
}

// Resolves the flag names into two masks on the first call and reuses them later. Asking for
// SHF_ALLOC and not SHF_WRITE gives must_be_set 0x2 and must_be_clear 0x1, so flags 0x6 match and
// 0x3 do not. A null filter lets everything through.
bool
oxel_elf_section_flags_match (oxel_link_info *info, oxel_section_flag_filter *filter, asection *section)
{
  if (filter == nullptr)
    return true;
  if (!filter->initialised)
    {
      const elf_backend_data *bed = info->output_file != nullptr
                                        && info->output_file->vector->flavour == OXEL_FLAVOUR_ELF
                                      ? get_elf_backend_data (info->output_file)
                                      : nullptr;
      for (oxel_section_flag_item *item = filter->items; item != nullptr; item = item->next)
        {
          // Items resolved before an unknown name stopped an earlier call are already in the masks
          // and are passed over.
          if (item->valid)
            continue;
          uint64_t value = 0;
          if (bed != nullptr && bed->section_flag_by_name != nullptr)
            bed->section_flag_by_name (item->name, &value);
          if (value == 0)
            for (const flag_name &f : section_flag_names)
              if (strcmp (f.name, item->name) == 0)
                value = f.value;
          if (value == 0)
            {
              info->hooks->report_error (info, "unrecognized INPUT_SECTION_FLAG %s\n", item->name);
              return false;
            }
          (item->with ? filter->must_be_set : filter->must_be_clear) |= value;
          item->valid = true;
        }
      filter->initialised = true;
    }
  elf_section_data *esd = oxel_elf_section_data (section);
  // A section that is not from an ELF file has flags 0, so it matches just those filters that
  // require no flag to be set.
  uint64_t flags = esd != nullptr && elf_input_is_elf (section->owner) ? esd->this_hdr.sh_flags : 0;
  return (flags & filter->must_be_set) == filter->must_be_set && (flags & filter->must_be_clear) == 0;
}

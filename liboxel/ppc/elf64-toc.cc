// The TOC base of a 64-bit PowerPC output.
//
// Code addresses its TOC through r2 with signed 16-bit (or, with addis, 32-
// bit) displacements, so r2 points 0x8000 bytes past the TOC base: one
// pointer then covers 64 KiB of TOC data. The base is the start of the TOC
// data the linker gathered, ".got" first; lacking that, the small-data or
// read-only sections stand in.
#include "ppc/elf64-link.h"

namespace
{
constexpr const char *toc_section_names[] = {".got", ".toc", ".tocbss", ".plt"};

// The first section whose flags under MASK are exactly WANTED.
asection *
first_with_flags (oxel *output, flagword mask, flagword wanted)
{
  for (asection *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & mask) == wanted)
      return s;
  return nullptr;
}
}

oxel_vma
ppc64_elf_choose_toc_base (oxel *output)
{
  asection *section = nullptr;
  for (const char *name : toc_section_names)
    {
      section = oxel_lookup_section (output, name);
      if (section != nullptr && (section->flags & EXCLUDE) == 0)
        break;
      section = nullptr;
    }
  // Without TOC sections: small data, then read-only data, then anything
  // allocated.
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | SMALL_DATA | READONLY | EXCLUDE, ALLOC | SMALL_DATA);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | SMALL_DATA | EXCLUDE, ALLOC | SMALL_DATA);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | READONLY | EXCLUDE, ALLOC);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | EXCLUDE, ALLOC);

  oxel_vma base = 0;
  if (section != nullptr)
    base = section->vma + section->offset_in_output;
  base &= ~oxel_vma (0xff);
  ppc_elf_set_gp (output, base);
  return base;
}

// ---------------------------------------------------------------------------
// TOC groups as the stub passes see them. Every code section records the
// offset from the output TOC base that its r2 holds (0x8000 while one TOC
// pointer serves the whole output); calls between sections of different
// offsets need TOC-adjusting stubs. The sections of each code output
// section are also chained (last first), which stub grouping walks.

namespace
{
constexpr uint64_t toc_bias = 0x8000;

ppc_section_info *
info_slot (ppc_link_hash_table *table, const asection *s)
{
  if (table == nullptr || table->section_info == nullptr || s == nullptr || s->id < 0
      || (uint64_t) s->id >= table->section_info_count)
    return nullptr;
  return &table->section_info[s->id];
}
}

oxel_vma
ppc64_elf_choose_toc_base (oxel_link_info *info, oxel *output)
{
  elf_link_global_table *elf = info != nullptr ? elf_link_table (info) : nullptr;
  oxel_link_hash_entry *toc = nullptr;
  if (info != nullptr)
    {
      toc = elf != nullptr && elf->got_symbol != nullptr ? &elf->got_symbol->base
                                                         : oxel_link_hash_lookup (info->link_table, ".TOC.", false,
                                                                                  false, true);
      if (elf != nullptr && toc != nullptr)
        elf->got_symbol = elf_entry (toc);
      // A regular object's own .TOC. fixes the base.
      if (toc != nullptr && toc->kind == LINK_SYM_DEFINED && !toc->linker_def
          && (elf == nullptr || elf_entry (toc)->def_by_object))
        {
          asection *s = toc->u.defined.section;
          oxel_vma address = toc->u.defined.value
                             + (s != nullptr && s->output_section != nullptr ? s->output_section->vma + s->offset_in_output
                                                                            : 0);
          oxel_vma base = address - toc_bias;
          ppc_elf_set_gp (output, base);
          return base;
        }
    }
  oxel_vma base = ppc64_elf_choose_toc_base (output);
  if (info == nullptr)
    return base;
  // .TOC. sits at the base + 0x8000, counted from the section the base
  // was taken from.
  asection *from = nullptr;
  for (asection *s = output->sections; s != nullptr && from == nullptr; s = s->next)
    if ((s->flags & (ALLOC | EXCLUDE)) == ALLOC && s->vma + s->offset_in_output >= base
        && s->vma + s->offset_in_output - base < 0x100)
      from = s;
  if (from == nullptr)
    return base;
  oxel_vma value = toc_bias - (from->vma + from->offset_in_output - base);
  if (ppc64_link_table_of (info) != nullptr)
    {
      // Only a defined .TOC. moves; the sizing pass defines it.
      if (elf->got_symbol != nullptr && (elf->got_symbol->base.kind == LINK_SYM_DEFINED
                                         || elf->got_symbol->base.kind == LINK_SYM_WEAK_DEFINED))
        {
          elf->got_symbol->base.u.defined.section = from;
          elf->got_symbol->base.u.defined.value = value;
        }
    }
  else
    {
      oxel_link_hash_entry *made = nullptr;
      _oxel_generic_link_add_one_symbol (info, output, ".TOC.", SYMBOL_GLOBAL, from, value, nullptr, false, false,
                                         &made);
    }
  return base;
}

int
ppc64_elf_alloc_section_info (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return -1;
    }
  uint32_t count = _oxel_section_id;
  auto *slots = static_cast<ppc_section_info *> (
    oxel_arena_zalloc (info->output_file, (oxel_size_type) count * sizeof (ppc_section_info)));
  if (slots == nullptr && count != 0)
    return -1;
  // The library's special sections use the single TOC.
  for (uint32_t i = 0; i < 3 && i < count; i++)
    slots[i].toc_offset = toc_bias;
  table->section_info = slots;
  table->section_info_count = count;
  return 1;
}

void
ppc64_elf_begin_toc_groups (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return;
  table->toc_current = ppc64_elf_choose_toc_base (info, info->output_file);
  table->toc_file = nullptr;
  table->toc_first_section = nullptr;
}

bool
ppc64_elf_advance_toc_section (oxel_link_info *info, asection *section)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;
  oxel *file = section->owner;
  oxel_vma output_gp = _oxel_read_gp_value (info->output_file);
  oxel_vma address = section->output_section != nullptr ? section->output_section->vma + section->offset_in_output : 0;
  if ((table->flags & PPC64_TOC_REGROUPING) == 0)
    {
      bool new_file = file != table->toc_file;
      if (new_file)
        {
          table->toc_file = file;
          table->toc_first_section = section;
        }
      bool small = ppc64_is_elf_file (file) && ppc64_elf_data (file)->small_toc_seen;
      uint64_t limit = small ? 0x10000 : 0x80008000;
      oxel_vma off = address - table->toc_current;
      if (off + section->size > limit)
        {
          asection *first = table->toc_first_section;
          table->toc_current = (first->output_section->vma + first->offset_in_output) & ~oxel_vma (0xff);
        }
      oxel_vma offset = table->toc_current - output_gp + toc_bias;
      oxel_vma stored = _oxel_read_gp_value (file);
      if (new_file && stored != 0 && stored != offset)
        return false;
      _oxel_set_gp_value (file, offset);
      return true;
    }
  if (file == table->toc_file)
    return true;
  table->toc_file = file;
  if (table->toc_first_section == nullptr || table->toc_current != _oxel_read_gp_value (file))
    {
      table->toc_current = _oxel_read_gp_value (file);
      table->toc_first_section = section;
    }
  asection *first = table->toc_first_section;
  _oxel_set_gp_value (file, first->output_section->vma + first->offset_in_output - output_gp + toc_bias);
  return true;
}

bool
ppc64_elf_lay_out_toc_groups (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  if (table->toc_current != _oxel_read_gp_value (info->output_file))
    table->flags |= PPC64_TOC_GROUPS_USED;
  else
    table->flags &= ~PPC64_TOC_GROUPS_USED;
  if ((table->flags & PPC64_MULTI_TOC_ALLOWED) == 0)
    return false;
  // Within one TOC group every GOT slot keeps the place sizing gave it.
  // Several groups need the GOT laid out again per group, which this
  // back end does not do: the link fails rather than giving code a TOC
  // pointer that cannot reach its data.
  if ((table->flags & PPC64_TOC_GROUPS_USED) != 0)
    info->hooks->report_error (info, "%X%P: TOC data exceed one TOC group; multiple TOC groups are not supported\n");
  table->flags |= PPC64_TOC_REGROUPING;
  table->toc_file = nullptr;
  table->toc_first_section = nullptr;
  return false;
}

void
ppc64_elf_reset_toc_offset (oxel_link_info *info)
{
  if (ppc_link_hash_table *table = ppc64_link_table_of (info))
    table->toc_current = toc_bias;
}

bool
ppc64_elf_note_input_section (oxel_link_info *info, asection *section)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;
  asection *out = section->output_section;
  // A section made after the table was sized has no TOC of its own.
  ppc_section_info *mine = info_slot (table, section);
  if (mine == nullptr)
    return true;
  if (out != nullptr && (out->flags & CODE) != 0)
    if (ppc_section_info *list = info_slot (table, out))
      {
        mine->link.list_next = list->link.list_next;
        list->link.list_next = section;
      }
  if ((table->flags & PPC64_TOC_GROUPS_USED) != 0)
    {
      // Reported when the groups were laid out.
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  mine->toc_offset = table->toc_current;
  return true;
}

bool
ppc64_elf_init_fini_same_toc (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;
  bool same = true;
  for (const char *name : {".init", ".fini"})
    {
      asection *out = oxel_lookup_section (info->output_file, name);
      if (out == nullptr)
        continue;
      // The stub passes run while the output section still lists its
      // input sections (its link orders are made when it is written).
      uint64_t offset = 0;
      bool found = false;
      for (int pass = 0; pass < 2 && !found; pass++)
        for (asection *piece = out->next_input; piece != nullptr; piece = piece->next_input)
          {
            ppc_section_info *slot = info_slot (table, piece);
            if (slot == nullptr)
              continue;
            if (pass == 0 && piece->toc_reloc_seen)
              {
                if (found && slot->toc_offset != offset)
                  same = false;
                offset = slot->toc_offset;
                found = true;
              }
            else if (pass == 1 && piece->calls_need_toc)
              {
                offset = slot->toc_offset;
                found = true;
                break;
              }
          }
      if (found)
        for (asection *piece = out->next_input; piece != nullptr; piece = piece->next_input)
          if (ppc_section_info *slot = info_slot (table, piece))
            slot->toc_offset = offset;
    }
  return same;
}

bool
ppc64_elf_owner_uses_small_toc (const asection *section)
{
  return section != nullptr && ppc64_is_elf_file (section->owner) && ppc64_elf_data (section->owner)->small_toc_seen;
}

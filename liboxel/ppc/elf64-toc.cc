// The TOC base of a 64-bit PowerPC output.
//
// Code addresses its TOC through r2 with signed 16-bit (or, with addis, 32-
// bit) displacements, so r2 points 0x8000 bytes past the TOC base: one
// pointer then covers 64 KiB of TOC data. The base is the start of the TOC
// data the linker gathered, ".got" first; lacking that, the small-data or
// read-only sections stand in.
#include <algorithm>
#include <cstring>
#include <vector>

#include "ppc/elf64-link.h"

namespace
{
// Chooses the TOC base, splits the inputs into TOC groups when one r2 value cannot reach
// everything, and finds the code whose calls need TOC-adjusting stubs. After
// ppc64_elf_begin_toc_groups, each TOC section goes through ppc64_elf_advance_toc_section, which
// stores an r2 offset as its file's GP value. ppc64_elf_lay_out_toc_groups then resizes the GOTs
// and switches that method to its regrouping mode for another round. After
// ppc64_elf_reset_toc_offset, ppc64_elf_note_input_section copies the offsets to individual
// sections and starts the call analysis. The passes share toc_current in the link table, which is
// an address in the first round, a group's old offset while regrouping and an offset at the end.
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
      // An excluded match must not survive the loop, because a null section is what starts the
      // fallbacks below.
      section = nullptr;
    }
  // Without TOC sections: small data, then read-only data, then anything
  // allocated.
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | SMALL_DATA | READONLY | EXCLUDE, ALLOC | SMALL_DATA);
  // A flag in the mask but not in the wanted value must be clear. The first search therefore takes
  // writable small data only, and this one drops READONLY from the mask to admit read-only small
  // data too. The next two searches repeat the pattern for allocated sections in general.
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | SMALL_DATA | EXCLUDE, ALLOC | SMALL_DATA);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | READONLY | EXCLUDE, ALLOC);
  if (section == nullptr)
    section = first_with_flags (output, ALLOC | EXCLUDE, ALLOC);

  oxel_vma base = 0;
  if (section != nullptr)
    base = section->vma + section->offset_in_output;
  // The base is rounded down to a multiple of 256, so a section at 0x10020123 gives 0x10020100.
  // The other overload relies on the loss being under 0x100 when it looks for the section again.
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

// Section ids index the table directly. The result is null for a section whose id lies beyond the
// count taken when the table was allocated, so callers must be ready for that.
ppc_section_info *
info_slot (ppc_link_hash_table *table, const asection *s)
{
  if (table == nullptr || table->section_info == nullptr || s == nullptr || s->id < 0
      || (uint64_t) s->id >= table->section_info_count)
    return nullptr;
  return &table->section_info[s->id];
}
}

// Settles the base for a link and keeps the .TOC. symbol in step with it. An object's own
// definition wins and is used unrounded; otherwise the section search decides and .TOC. is defined
// to match. A null info gives just the section search.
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
      // Keeping the entry spares later calls the lookup by name, and the update of .TOC. further
      // down works through got_symbol.
      if (elf != nullptr && toc != nullptr)
        elf->got_symbol = elf_entry (toc);
      // A regular object's own .TOC. fixes the base.
      if (toc != nullptr && toc->kind == LINK_SYM_DEFINED && !toc->linker_def
          && (elf == nullptr || elf_entry (toc)->def_by_object))
        {
          asection *s = toc->u.defined.section;
          oxel_vma address = toc->u.defined.value + _oxel_output_address (s);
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
  // Any allocated section starting within 0x100 bytes of the base will do, since the value below
  // is computed from that section's own start.
  for (asection *s = output->sections; s != nullptr && from == nullptr; s = s->next)
    if ((s->flags & (ALLOC | EXCLUDE)) == ALLOC && s->vma + s->offset_in_output >= base
        && s->vma + s->offset_in_output - base < 0x100)
      from = s;
  if (from == nullptr)
    return base;
  // With the base at 0x10020100 and the section at 0x10020123, the value is 0x8000 - 0x23 =
  // 0x7fdd, which puts .TOC. at 0x10028100, exactly base + 0x8000.
  oxel_vma value = toc_bias - (from->vma + from->offset_in_output - base);
  if (ppc64_link_table_of (info) != nullptr)
    {
      // .TOC. is defined here when nothing defined it yet, else moved.
      if (elf->got_symbol != nullptr && elf->got_symbol->base.kind != LINK_SYM_INDIRECT
          && elf->got_symbol->base.kind != LINK_SYM_WARNING)
        {
          oxel_link_hash_entry &b = elf->got_symbol->base;
          // A weak definition stays weak; other kinds become plain definitions. Indirect and
          // warning entries were left out above because their union member holds a link to another
          // symbol, which writing a definition would overwrite.
          if (b.kind != LINK_SYM_DEFINED && b.kind != LINK_SYM_WEAK_DEFINED)
            b.kind = LINK_SYM_DEFINED;
          b.u.defined.section = from;
          b.u.defined.value = value;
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

// Allocates one zeroed slot for each section id handed out so far; returns 1 on success and -1 on
// failure. Sections created afterwards have no slot, so this must run once the sections that need
// one exist.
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

// Must run before the first ppc64_elf_advance_toc_section call: it sets the first group's start
// address and forgets the file and section of any earlier round.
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

// Takes the TOC sections one at a time, with those of a file next to each other. The first round
// decides where groups start; with PPC64_TOC_REGROUPING set, the groups stay as they are and only
// their offsets are computed afresh. False means that a file came up again under a different
// offset than the one it already has.
bool
ppc64_elf_advance_toc_section (oxel_link_info *info, asection *section)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return true;
  oxel *file = section->owner;
  oxel_vma output_gp = _oxel_read_gp_value (info->output_file);
  oxel_vma address = _oxel_output_address (section);
  if ((table->flags & PPC64_TOC_REGROUPING) == 0)
    {
      bool new_file = file != table->toc_file;
      if (new_file)
        {
          table->toc_file = file;
          table->toc_first_section = section;
        }
      bool small = ppc64_is_elf_file (file) && ppc64_elf_data (file)->small_toc_seen;
      // Both limits count from the group's start, which lies 0x8000 below r2. Signed 16-bit
      // displacements span 64 KiB, while addis pairs reach about 2 GiB beyond r2.
      uint64_t limit = small ? 0x10000 : 0x80008000;
      oxel_vma off = address - table->toc_current;
      if (off + section->size > limit)
        {
          asection *first = table->toc_first_section;
          // The new group starts at the file's first TOC section, not at the one that overflowed,
          // because all code of a file shares one r2. With a group at 0x10020000 and a 0x10000
          // limit, a file starting at 0x1002f010 whose later section ends at 0x10030110 moves the
          // start to 0x1002f000, and its offset becomes 0xf000 + 0x8000 = 0x17000.
          table->toc_current = _oxel_output_address (first) & ~oxel_vma (0xff);
        }
      oxel_vma offset = table->toc_current - output_gp + toc_bias;
      oxel_vma stored = _oxel_read_gp_value (file);
      // Only a file that is being entered is checked. Within a file the offset may still change,
      // when a later section opens a new group, and the new value simply replaces the old one.
      if (new_file && stored != 0 && stored != offset)
        return false;
      _oxel_set_gp_value (file, offset);
      return true;
    }
  if (file == table->toc_file)
    return true;
  table->toc_file = file;
  // The file's offset from the previous round serves as the group's identity: files with equal old
  // offsets stay together. It has to be read before the new offset overwrites it below.
  if (table->toc_first_section == nullptr || table->toc_current != _oxel_read_gp_value (file))
    {
      table->toc_current = _oxel_read_gp_value (file);
      table->toc_first_section = section;
    }
  asection *first = table->toc_first_section;
  _oxel_set_gp_value (file, _oxel_output_address (first) - output_gp + toc_bias);
  return true;
}

namespace
{
// An offset of all ones marks a GOT entry that has no slot, since 0 is a valid offset.
constexpr uint64_t no_slot = ~uint64_t (0);
constexpr uint64_t rela_bytes = 24;

// Within one TOC group, a global's equal GOT slots become one.
bool
share_global_slots (oxel_link_hash_entry *base, void *)
{
  elf_link_hash_entry *h = elf_entry (base);
  if (h->base.kind == LINK_SYM_INDIRECT)
    return true;
  auto *list = reinterpret_cast<ppc_got_entry *> (h->got.list);
  for (ppc_got_entry *g = list; g != nullptr; g = g->next)
    {
      // Entries already shared are skipped, so a shared entry points straight at one that keeps
      // its own slot, never at another shared one.
      if (g->shared_slot)
        continue;
      for (ppc_got_entry *later = g->next; later != nullptr; later = later->next)
        if (!later->shared_slot && later->addend == g->addend && later->access_kind == g->access_kind
            && ppc_elf_gp_of (later->owner) == ppc_elf_gp_of (g->owner))
          {
            later->shared_slot = 1;
            later->slot.shared = g;
          }
    }
  return true;
}

// Hands out slots to the entries that share_global_slots left unshared, so it has to run after
// that walk and after the GOT sizes were cleared.
bool
assign_global_slots (oxel_link_hash_entry *base, void *info)
{
  elf_link_hash_entry *h = elf_entry (base);
  if (h->base.kind == LINK_SYM_INDIRECT)
    return true;
  for (auto *g = reinterpret_cast<ppc_got_entry *> (h->got.list); g != nullptr; g = g->next)
    if (!g->shared_slot && ppc64_is_elf_file (g->owner))
      ppc64_assign_got_slot (ppc_entry (h), static_cast<oxel_link_info *> (info), g);
  return true;
}

bool
module_slot_in_use (const ppc_got_entry &slot)
{
  return slot.slot.offset != no_slot && !slot.shared_slot;
}

// The local symbols' GOT slots of FILE, in its own .got again.
bool
assign_local_slots (ppc_link_hash_table *table, oxel_link_info *info, oxel *file)
{
  ppc_got_entry **lists = ppc64_local_got_lists (file);
  if (lists == nullptr)
    return true;
  ppc64_elf_file_data *fdata = ppc64_elf_data (file);
  const uint8_t *masks = ppc64_local_access_masks (file);
  // In an ELF symbol table sh_info is one more than the index of the last local symbol, so it
  // bounds the per-symbol lists and masks as well.
  uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
  Elf_Internal_Sym *locals = nullptr;
  if (n != 0 && !ppc64_reloc_symbol (nullptr, nullptr, nullptr, nullptr, &locals, 0, file))
    return false;
  asection *irel = table->elf.irelplt_section;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok; i++)
    for (ppc_got_entry *g = lists[i]; g != nullptr && ok; g = g->next)
      {
        unsigned mask = masks != nullptr ? masks[i] : 0;
        // A general-dynamic entry needs two words, but only while the symbol's mask still has the
        // GD bit. Otherwise one word is enough.
        bool pair = (g->access_kind & mask & TLS_MASK_GD) != 0;
        if (fdata->got == nullptr)
          {
            _oxel_report_assertion ("elf64-ppc", __LINE__);
            ok = false;
            break;
          }
        // The slot goes at the current end of the file's GOT, which then grows past it: at size 8,
        // a pair gets offset 8 and leaves the size at 24.
        g->slot.offset = fdata->got->size;
        fdata->got->size += pair ? 16 : 8;
        uint64_t bytes = pair ? 2 * rela_bytes : rela_bytes;
        bool absolute = locals != nullptr && locals[i].st_shndx == SHN_ABS;
        if ((mask & PLT_MASK_IFUNC) != 0 && (mask & TLS_MASK_ANY) == 0)
          {
            if (irel != nullptr)
              irel->size += bytes;
            // The bytes added to the shared irelplt section are also counted here, so that a new
            // layout can take out the GOT's part and leave the rest.
            table->got_irel_size += bytes;
          }
        else if (oxel_output_is_pic (info) && !absolute && fdata->rela_got != nullptr
                 && ((g->access_kind == 0 && !info->pack_relative_relocs)
                     || (g->access_kind != 0 && info->output_kind == OXEL_OUTPUT_SHARED)))
          fdata->rela_got->size += bytes;
      }
  // Failures inside the loop only clear ok instead of returning, so that the symbols are released
  // on that path too.
  ppc64_free_locals (file, locals);
  if (!ok)
    oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  return ok;
}
}

// With several TOC groups every input keeps its own GOT slots; equal
// slots of one group are shared and the GOT is laid out again.
bool
ppc64_elf_lay_out_toc_groups (oxel_link_info *info)
{
  // Returns true only if the layout ran and a compared size changed. False covers an unchanged
  // layout, groups not being allowed and an error alike.
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return false;
  // If toc_current still equals the output's GP value, the last section placed is in the first
  // group. The flag tells ppc64_elf_note_input_section whether to read offsets from the files.
  if (table->toc_current != _oxel_read_gp_value (info->output_file))
    table->flags |= PPC64_TOC_GROUPS_USED;
  else
    table->flags &= ~PPC64_TOC_GROUPS_USED;
  if ((table->flags & PPC64_MULTI_TOC_ALLOWED) == 0)
    return false;

  oxel_link_hash_walk (info->link_table, share_global_slots, nullptr);
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (!ppc64_is_elf_file (in) || !module_slot_in_use (ppc64_elf_data (in)->module_slot))
        continue;
      // The first file of a group keeps its module slot and later files with the same GP value
      // point to it. Files already pointing elsewhere fail module_slot_in_use and are passed over.
      ppc_got_entry &slot = ppc64_elf_data (in)->module_slot;
      for (oxel *later = in->link_next; later != nullptr; later = later->link_next)
        if (ppc64_is_elf_file (later) && module_slot_in_use (ppc64_elf_data (later)->module_slot)
            && ppc_elf_gp_of (later) == ppc_elf_gp_of (in))
          {
            ppc_got_entry &other = ppc64_elf_data (later)->module_slot;
            other.shared_slot = 1;
            other.slot.shared = &slot;
          }
    }

  // Sizes start again from nothing; what they were is kept to compare.
  asection *irel = table->elf.irelplt_section;
  if (irel != nullptr)
    {
      irel->prior_size = irel->size;
      // Only the GOT's share is removed, as the section also holds other relocations: 0x90 bytes
      // with 0x30 from the GOT leave 0x60. The minimum keeps the unsigned size from wrapping below
      // zero.
      irel->size -= std::min<uint64_t> (irel->size, table->got_irel_size);
    }
  table->got_irel_size = 0;
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    if (ppc64_is_elf_file (in))
      for (asection *s : {ppc64_elf_data (in)->got, ppc64_elf_data (in)->rela_got})
        if (s != nullptr)
          {
            s->prior_size = s->size;
            s->size = 0;
          }

  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    if (ppc64_is_elf_file (in) && !assign_local_slots (table, info, in))
      return false;
  // Slots are placed in a fixed order, local symbols first, then globals, then the module slot,
  // each taking its offset from the size reached so far.
  oxel_link_hash_walk (info->link_table, assign_global_slots, info);
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (!ppc64_is_elf_file (in))
        continue;
      ppc64_elf_file_data *fdata = ppc64_elf_data (in);
      if (!module_slot_in_use (fdata->module_slot) || fdata->got == nullptr)
        continue;
      // The module slot is two words but reserves a single relocation, and that only in a shared
      // output.
      fdata->module_slot.slot.offset = fdata->got->size;
      fdata->got->size += 16;
      if (info->output_kind == OXEL_OUTPUT_SHARED && fdata->rela_got != nullptr)
        fdata->rela_got->size += rela_bytes;
    }

  bool changed = irel != nullptr && irel->size != irel->prior_size;
  for (oxel *in = info->first_input; in != nullptr && !changed; in = in->link_next)
    if (ppc64_is_elf_file (in) && ppc64_elf_data (in)->got != nullptr)
      changed = ppc64_elf_data (in)->got->size != ppc64_elf_data (in)->got->prior_size;
  if (changed)
    if (void (*relayout) () = ppc64_params_of (table).relayout_sections)
      relayout ();
  // From here on ppc64_elf_advance_toc_section keeps the groups and recomputes their offsets.
  // Clearing the file and section makes its next call start a group afresh.
  table->flags |= PPC64_TOC_REGROUPING;
  table->toc_file = nullptr;
  table->toc_first_section = nullptr;
  return changed;
}

// Turns toc_current from an address or group identity into an offset, starting with that of the
// single TOC. ppc64_elf_note_input_section depends on this.
void
ppc64_elf_reset_toc_offset (oxel_link_info *info)
{
  if (ppc_link_hash_table *table = ppc64_link_table_of (info))
    table->toc_current = toc_bias;
}

// Records the r2 offset of one input section and chains it to its output section. The order of
// calls matters, both for the chain and because a section whose file has no offset inherits the
// previous one. False is returned only when the call analysis fails.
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
        // The output section's own slot holds the head of the chain and each section is put in
        // front, so visiting A, B, C yields C, B, A.
        mine->link.list_next = list->link.list_next;
        list->link.list_next = section;
      }
  if ((table->flags & PPC64_TOC_GROUPS_USED) != 0)
    {
      // Only an error matters here; a positive finding stays in the section's calls_need_toc flag.
      // Sections with TOC relocations of their own need no analysis, as their use of r2 is already
      // known.
      if (!section->toc_reloc_seen && (section->flags & CODE) != 0 && strcmp (section->name, ".fixup") != 0
          && !section->toc_call_check_done && toc_adjusting_stub_needed (info, section) < 0)
        return false;
      if (oxel_vma offset = _oxel_read_gp_value (section->owner); offset != 0)
        table->toc_current = offset;
    }
  mine->toc_offset = table->toc_current;
  return true;
}

// ---------------------------------------------------------------------------
// Whether a code section's calls may need TOC-adjusting stubs: it needs
// none when it and everything it calls directly, within branch reach, use
// no TOC. The call graph is walked with an explicit stack; a section being
// analysed further up answers "undecided" (2).

namespace
{
bool
branch_type (unsigned type)
{
  switch (type)
    {
    case R_PPC64_REL24: case R_PPC64_REL24_NOTOC: case R_PPC64_REL24_P9NOTOC: case R_PPC64_REL14:
    case R_PPC64_REL14_BRTAKEN: case R_PPC64_REL14_BRNTAKEN: case R_PPC64_PLTCALL: case R_PPC64_PLTCALL_NOTOC:
      return true;
    default:
      return false;
    }
}

// Looks at the symbol and at its paired entry, since either may carry the PLT entries. The limit
// of 64 steps ends the search even if the indirect links form a loop.
bool
has_plt_list (ppc_link_hash_entry *h)
{
  if (h->elf.plt.list != nullptr)
    return true;
  ppc_link_hash_entry *pair = h->paired_entry;
  for (int steps = 0; pair != nullptr && steps < 64 && (pair->elf.base.kind == LINK_SYM_INDIRECT
                                                         || pair->elf.base.kind == LINK_SYM_WARNING); steps++)
    pair = ppc_entry (elf_entry (pair->elf.base.u.indirect.target));
  return pair != nullptr && pair->elf.plt.list != nullptr;
}

struct call_frame
{
  asection *section;
  Elf_Internal_Rela *relocs;
  Elf_Internal_Sym *locals;
  uint32_t next;                        // the next relocation to look at
  // -1 is an error, 0 means no TOC use found, 1 means the TOC is needed and 2 means undecided
  // because of a call cycle.
  int answer;
  int waiting;                          // 0 none, 1 on a callee, 2 on the .init/.fini piece after it
  bool tail_done;
};

// Depth-first walk over calls, with one frame for each section under analysis. A frame owns its
// loaded relocations and symbols, so copying is disabled to keep them from being released twice.
class call_check
{
public:
  explicit call_check (oxel_link_info *info) : info_ (info) {}
  ~call_check ()
  {
    for (call_frame &f : stack_)
      release (f);
  }
  call_check (const call_check &) = delete;
  call_check &operator= (const call_check &) = delete;

  int run (asection *root);

private:
  // Starts the analysis of X: an answer at once (0, or -1), or 3 when a
  // frame was pushed.
  int enter (asection *x);
  // Runs the top frame until it waits on a callee (3, the callee in
  // pending_) or has its answer.
  int step (call_frame &f);
  // What a call through REL from F's section says: -1, 0, 1, 2, or 3 when
  // the callee *T must be analysed first.
  int look_at_call (call_frame &f, const Elf_Internal_Rela &rel, asection **callee);
  void release (call_frame &f)
  {
    if (f.relocs != nullptr)
      _oxel_elf_free_relocs (f.section, f.relocs);
    if (f.locals != nullptr)
      ppc64_free_locals (f.section->owner, f.locals);
    // Clearing the pointers makes a second release of the same frame harmless.
    f.relocs = nullptr;
    f.locals = nullptr;
  }

  oxel_link_info *info_;
  std::vector<call_frame> stack_;
  asection *pending_ = nullptr;         // the callee the top frame waits on
};

int
call_check::enter (asection *x)
{
  // The mark is set before the analysis so that no section is started twice;
  // toc_call_check_running tells an unfinished section from a finished one.
  x->toc_call_check_done = 1;
  if ((x->flags & LINKER_CREATED) != 0 || x->size == 0 || x->output_section == nullptr)
    return 0;
  call_frame f {x, nullptr, nullptr, 0, 0, 0, false};
  if (x->relocation_count != 0)
    {
      f.relocs = _oxel_elf_link_load_relocs (x->owner, info_, x, nullptr, nullptr, _oxel_elf_link_keep_memory (info_));
      if (f.relocs == nullptr)
        return -1;
    }
  // Growing the vector may move the frames, so a reference to one must not be kept across a call
  // to enter.
  stack_.push_back (f);
  return 3;
}

// Cheap tests come first, and only a callee about which nothing is known yet is handed back for
// analysis. For a descriptor symbol the section is replaced by that of the code, so the later
// tests look at the function itself.
int
call_check::look_at_call (call_frame &f, const Elf_Internal_Rela &rel, asection **callee)
{
  asection *x = f.section;
  oxel *file = x->owner;
  ppc_link_hash_entry *h;
  Elf_Internal_Sym *sym;
  asection *sec;
  if (!ppc64_reloc_symbol (&h, &sym, &sec, nullptr, &f.locals, elf64_class::r_sym (rel.r_info), file))
    return -1;
  if (h != nullptr && has_plt_list (h))
    return 1;
  if (sec == nullptr)
    return 0;
  // A callee outside the output cannot be analysed, so it is assumed to need the TOC.
  if (sec->output_section == nullptr)
    return 1;
  oxel_vma value = (sym != nullptr ? sym->st_value : h->elf.base.u.defined.value) + rel.r_addend;
  oxel_vma destination;
  if (sec->format_data != nullptr && ppc64_is_elf_file (sec->owner)
      && ppc64_section_data (sec)->section_kind == PPC64_SECTION_OPD)
    {
      const ppc64_elf_section_data *od = ppc64_section_data (sec);
      // The adjustments are indexed by offsets from before the .opd edit, so the bound uses the
      // earlier size if there is one. At offset 0x48 the index is 4, and an adjustment of -0x18
      // moves the value to 0x30.
      uint64_t opd_size = sec->prior_size != 0 ? sec->prior_size : sec->size;
      if (h == nullptr && od->second.opd_adjust != nullptr && value / 16 < opd_size / 16)
        {
          int64_t adjust = od->second.opd_adjust[value / 16];
          if (adjust == -1)
            return 0;
          value += adjust;
        }
      asection *code = nullptr;
      destination = ppc64_opd_code_address (sec, value, &code, nullptr, false);
      if (destination == ~oxel_vma (0) || code == nullptr)
        return 0;
      sec = code;
    }
  else
    destination = value + _oxel_output_address (sec);
  if (sec == x)
    return 0;
  if (sec->toc_reloc_seen || sec->calls_need_toc)
    return 1;
  unsigned other = sym != nullptr ? sym->st_other : h->elf.other;
  // The top three bits of st_other encode the distance from global to local entry: 0 and 1 give 0,
  // 2 gives 4 bytes, 3 gives 8, and so on up to 128.
  uint64_t local_entry = (uint64_t (1) << (other >> 5)) & 0xfc;
  oxel_vma from = _oxel_output_address (x) + rel.r_offset;
  // One unsigned comparison tests the 32 MiB branch reach both ways, since a target too far back
  // wraps to a large number. The forward limit shrinks by the local entry distance: with 8 bytes,
  // a destination 0x1fffffc ahead gives 0x3fffffc, which is not below 0x3fffff8, so it counts as
  // out of reach.
  if (destination - from + 0x2000000 >= 0x4000000 - local_entry)
    return 1;
  if (sec->toc_call_check_running)
    return 2;
  if (!sec->toc_call_check_done)
    {
      *callee = sec;
      return 3;
    }
  return 0;
}

// Can be resumed: after a callee's answer has been stored in the frame, the next call goes on
// where the last one stopped. An answer of 1 or -1 ends the scan, while 2 lets it continue because
// a later call may still settle on 1.
int
call_check::step (call_frame &f)
{
  asection *x = f.section;
  if (f.waiting == 0 && f.answer != 1 && f.answer != -1)
    while (f.next < x->relocation_count && f.relocs != nullptr)
      {
        // The index moves on before the call is examined, so a resumed frame does not ask about
        // the same callee again.
        const Elf_Internal_Rela &rel = f.relocs[f.next++];
        if (!branch_type (elf64_class::r_type (rel.r_info)))
          continue;
        asection *callee = nullptr;
        int r = look_at_call (f, rel, &callee);
        if (r == 2)
          f.answer = 2;
        else if (r == 3)
          {
            f.waiting = 1;
            x->toc_call_check_running = 1;
            pending_ = callee;
            return 3;
          }
        else if (r != 0)
          {
            f.answer = r;
            break;
          }
      }
  if (f.answer == -1)
    return -1;
  // A piece of .init or .fini runs on into the next one.
  if (!f.tail_done)
    {
      // Set before a possible wait, so that resuming after the next piece's analysis does not
      // start it once more.
      f.tail_done = true;
      asection *out = x->output_section;
      asection *next = x->next_input;
      if ((f.answer & 1) == 0 && next != nullptr && out != nullptr
          && (strcmp (out->name, ".init") == 0 || strcmp (out->name, ".fini") == 0))
        {
          if (next->toc_reloc_seen || next->calls_need_toc)
            f.answer = 1;
          else if (!next->toc_call_check_done)
            {
              f.waiting = 2;
              x->toc_call_check_running = 1;
              pending_ = next;
              return 3;
            }
        }
    }
  // Only a definite need is stored on the section; an undecided answer goes back to the caller
  // alone.
  if (f.answer == 1)
    x->calls_need_toc = 1;
  return f.answer;
}
}
// The pieces of .init, and likewise those of .fini, run as one function and so must all see the
// same r2. This gives them one offset and returns false if pieces with TOC relocations disagreed.
// It reads the offsets and calls_need_toc flags that ppc64_elf_note_input_section leaves behind.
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
      // The first pass looks for pieces that address the TOC themselves; the second, run only if
      // there are none, takes the first piece whose calls need it. If neither finds one, the
      // offsets stay as they were.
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

namespace
{
// Drives the stack until the root's frame is finished and returns its answer. A callee that enter
// settles at once gets no frame, so its answer goes directly to the frame on top.
int
call_check::run (asection *root)
{
  int answer = enter (root);
  if (answer != 3)
    return answer;
  for (;;)
    {
      answer = step (stack_.back ());
      if (answer == 3)
        {
          answer = enter (pending_);
          if (answer == 3)
            continue;
        }
      else
        {
          release (stack_.back ());
          stack_.pop_back ();
          if (stack_.empty ())
            return answer;
        }
      // The answer of a callee goes to the frame that waited on it.
      call_frame &f = stack_.back ();
      f.section->toc_call_check_running = 0;
      // A callee's 0 must not erase a 2 left by an earlier call, so only other answers are copied.
      if (answer != 0)
        f.answer = answer;
      f.waiting = 0;
    }
}
}

int
toc_adjusting_stub_needed (oxel_link_info *info, asection *section)
{
  if (ppc64_link_table_of (info) == nullptr || section == nullptr)
    return -1;
  // The checker lives for one call, but its marks stay on the sections, so later calls reuse what
  // earlier ones found.
  call_check check (info);
  return check.run (section);
}

// Branch relaxation for 32-bit PowerPC code: trampolines for branches that
// cannot reach their targets, and room at a code section's end for the pic
// fixups and the PowerPC 476 page-end workaround.
//
// A relative branch reaches 32 MB either way (bl, 24 bits of word offset)
// or 32 KB (bc, 14 bits). A branch that cannot reach is pointed at a
// trampoline appended to its own section, which loads the target into r12
// and jumps through the count register:
//
//   non-PIC: lis 12,X@ha; addi 12,12,X@l; mtctr 12; bctr
//   PIC:     mflr 0; bcl 20,31,.+4; mflr 12; addis 12,12,D@ha;
//            addi 12,12,D@l; mtlr 0; mtctr 12; bctr
//
// where D is X less the address of the mflr 12 that bcl returns to. The
// linker's relaxation loop calls this pass for every input section in
// rounds until no section changes; each branch gets one trampoline at
// most, branches of one section to one target share it while they reach,
// and the workaround space only grows, so the rounds settle. The branch
// itself is redirected here; the trampoline's words are written by the
// relocation pass from the relocation that took the branch's place.
//
// The 476 core may prefetch across a page end from the last word of a
// page and misexecute; the workaround moves that word, unless it is a
// branch that ends the fall-through anyway or a data word, into the space
// at the section's end and branches there and back.
#include "ppc/elf32-link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using elf = elf32_class;

constexpr uint32_t LIS_12 = 0x3d800000;          // lis 12,0
constexpr uint32_t ADDIS_12_12 = 0x3d8c0000;     // addis 12,12,0
constexpr uint32_t ADDI_12_12 = 0x398c0000;      // addi 12,12,0
constexpr uint32_t MTCTR_12 = 0x7d8903a6;        // mtctr 12
constexpr uint32_t BCTR = 0x4e800420;            // bctr
constexpr uint32_t MFLR_0 = 0x7c0802a6;          // mflr 0
constexpr uint32_t BCL_20_31 = 0x429f0005;       // bcl 20,31,.+4
constexpr uint32_t MFLR_12 = 0x7d8802a6;         // mflr 12
constexpr uint32_t MTLR_0 = 0x7c0803a6;          // mtlr 0
constexpr uint32_t B = 0x48000000;               // b .+0
constexpr uint32_t BA_SELF = 0x48000002;         // ba 0: the workaround space's filler

constexpr uint32_t tramp_bytes_absolute = 16;
constexpr uint32_t tramp_bytes_pic = 32;
// The PIC trampoline's relocation sits on its addis.
constexpr uint32_t tramp_pic_reloc_offset = 12;

// The reach of a relocation type that relaxation looks at, 0 for others.
// The pic-fixup type has no reach of its own.
uint32_t
reach_of (unsigned type)
{
  switch (type)
    {
    case R_PPC_REL24:
    case R_PPC_LOCAL24PC:
    case R_PPC_PLTREL24:
    case R_PPC_PLTCALL:
      return 0x2000000;
    case R_PPC_REL14:
    case R_PPC_REL14_BRTAKEN:
    case R_PPC_REL14_BRNTAKEN:
      return 0x8000;
    default:
      return 0;
    }
}

bool
is_branch24 (unsigned type)
{
  return type == R_PPC_REL24 || type == R_PPC_LOCAL24PC || type == R_PPC_PLTREL24;
}

bool
is_branch14 (unsigned type)
{
  return type == R_PPC_REL14 || type == R_PPC_REL14_BRTAKEN || type == R_PPC_REL14_BRNTAKEN;
}

// A trampoline made this call: the branch target it stands for.
struct branch_fixup
{
  asection *target;
  oxel_vma offset;
  uint64_t trampoline;
};

// One call of the pass over one section.
struct relaxer
{
  oxel *file;
  asection *section;
  oxel_link_info *info;
  ppc_elf_link_table *table;
  const ppc32_link_params &params;
  bool pic;
  bool relocatable;
  bool executable;
  Elf_Internal_Sym *locals = nullptr;
  bool locals_owned = false;
  oxel_byte *contents = nullptr;     // read once, when a branch is patched
  bool contents_owned = false;       // a heap copy to free or keep
  bool contents_changed = false;
  std::vector<branch_fixup> fixups;

  ~relaxer ()
  {
    if (locals_owned)
      free (locals);
    if (contents_owned)
      free (contents);
  }

  bool read_locals ()
  {
    if (locals != nullptr)
      return true;
    Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
    if (symtab->sh_info == 0)
      return true;
    if (symtab->contents != nullptr)
      {
        locals = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
        return true;
      }
    // Kept with the file, as the later rounds and the final link read them
    // again; only a table whose locals are out of order is read afresh.
    if ((oxel_elf_object_data (file)->flag_word & ELF_OBJECT_LOCALS_UNORDERED) != 0)
      {
        locals = oxel_elf_get_elf_syms (file, symtab, symtab->sh_info, 0, nullptr, nullptr, nullptr);
        locals_owned = locals != nullptr;
        return locals != nullptr;
      }
    oxel_size_type bytes;
    if (__builtin_mul_overflow ((uint64_t) symtab->sh_info, (uint64_t) sizeof (Elf_Internal_Sym), &bytes))
      {
        oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
        return false;
      }
    auto *room = static_cast<Elf_Internal_Sym *> (oxel_arena_alloc (file, bytes));
    if (room == nullptr
        || oxel_elf_get_elf_syms (file, symtab, symtab->sh_info, 0, room, nullptr, nullptr) == nullptr)
      return false;
    symtab->contents = reinterpret_cast<oxel_byte *> (room);
    locals = room;
    return true;
  }

  // The contents as last kept, or as read from the file.
  bool read_contents ()
  {
    if (contents != nullptr)
      return true;
    ppc_elf_section_growth *growth = ppc_elf_growth_of (section);
    if (growth != nullptr && growth->contents != nullptr)
      {
        contents = growth->contents;
        return true;
      }
    elf_section_data *data = oxel_elf_section_data (section);
    oxel_size_type bytes = section->prior_size;
    contents = static_cast<oxel_byte *> (oxel_heap_alloc (bytes != 0 ? bytes : 1));
    if (contents == nullptr)
      return false;
    contents_owned = true;
    if (data->this_hdr.contents != nullptr)
      memcpy (contents, data->this_hdr.contents, bytes);
    else if (!oxel_read_section_contents (file, section, contents, 0, bytes))
      return false;
    return true;
  }

  ppc_elf_section_growth *growth ()
  {
    if (ppc_elf_section_growth *g = ppc_elf_growth_of (section))
      return g;
    if (section->info_kind != SEC_INFO_NONE)
      {
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
        return nullptr;
      }
    auto *g = static_cast<ppc_elf_section_growth *> (oxel_arena_zalloc (file, sizeof (ppc_elf_section_growth)));
    if (g == nullptr)
      return nullptr;
    section->info = g;
    section->info_kind = SEC_INFO_TARGET;
    return g;
  }

  // The target of a branch: its section and offset; false to leave it.
  bool target_of (const Elf_Internal_Rela &rel, unsigned type, asection **target, oxel_vma *offset,
                  ppc_elf_link_entry **entry, bool *failed);
  bool run (bool *again);
};

bool
relaxer::target_of (const Elf_Internal_Rela &rel, unsigned type, asection **target, oxel_vma *offset,
                    ppc_elf_link_entry **entry, bool *failed)
{
  elf_object_data *data = oxel_elf_object_data (file);
  uint64_t index = elf::r_sym (rel.r_info);
  uint64_t local_count = data->symtab_header.sh_info;
  ppc_elf_plt_entry *plt_list = nullptr;
  bool ifunc = false;
  *entry = nullptr;
  if (index < local_count)
    {
      if (type == R_PPC_ADDR16_HA)
        return false;
      if (!read_locals ())
        {
          *failed = true;
          return false;
        }
      const Elf_Internal_Sym &sym = locals[index];
      asection *s = oxel_elf_index_to_section (file, sym.st_shndx);
      if (s == nullptr)
        {
          if (sym.st_shndx != SHN_ABS)
            return false;
          s = &oxel_abs_section;
        }
      *target = s;
      *offset = sym.st_value;
      if (elf_st_type (sym.st_info) == STT_GNU_IFUNC)
        if (ppc_elf_plt_entry **lists = ppc_elf_local_plt_lists (file); lists != nullptr && lists[index] != nullptr)
          {
            plt_list = lists[index];
            ifunc = true;
          }
    }
  else
    {
      uint64_t global = index - local_count;
      uint64_t globals = data->symtab_header.sh_size / elf::symbol_bytes;
      if (data->symbol_hash_entries == nullptr || index >= globals)
        return false;
      elf_link_hash_entry *e = data->symbol_hash_entries[global];
      if (e == nullptr)
        return false;
      if (elf_link_hash_entry *f = elf_follow_links (info, e))
        e = f;
      *entry = ppc_elf_entry (e);
      if (elf_entry_is_defined (e))
        {
          if (e->base.u.defined.section == nullptr)
            return false;
          *target = e->base.u.defined.section;
          *offset = e->base.u.defined.value;
        }
      else if (elf_entry_is_undefined (e))
        {
          *target = &oxel_und_section;
          *offset = relocatable ? global : 0;
        }
      else
        return false;
      if (type == R_PPC_ADDR16_HA)
        return true;
      plt_list = ppc_elf_plt_list (e);
      ifunc = e->type == STT_GNU_IFUNC;
    }

  // A call into the PLT, or an indirect function's: its stub or entry.
  if (type == R_PPC_PLTREL24 || ifunc)
    {
      uint64_t addend = type == R_PPC_PLTREL24 && pic ? rel.r_addend : 0;
      asection *got2 = addend >= 0x8000 ? oxel_lookup_section (file, ".got2") : nullptr;
      ppc_elf_plt_entry *request = ppc_elf_find_plt_entry (plt_list, got2, addend);
      if (request != nullptr)
        {
          ppc_elf_link_entry *h = *entry;
          bool stub = h == nullptr || table->plt_layout == PPC32_PLT_SECURE || !table->elf.dynamic_sections_made
                      || h->elf.dynamic_index == -1;
          if (stub && table->glink != nullptr && request->glink_stub_offset != ~uint64_t (0))
            {
              *target = table->glink;
              *offset = request->glink_stub_offset & ~uint64_t (1);
            }
          else if (!stub && table->elf.plt_section != nullptr && request->slot.offset != ~uint64_t (0))
            {
              *target = table->elf.plt_section;
              *offset = request->slot.offset;
            }
        }
    }
  return true;
}

bool
relaxer::run (bool *again)
{
  *again = false;
  // 1. Where trampolines go: after the code as it was, before the
  //    workaround space.
  if (section->prior_size == 0)
    section->prior_size = section->size;
  oxel_size_type rounded = (section->size + 3) & ~oxel_size_type (3);
  ppc_elf_section_growth *kept = ppc_elf_growth_of (section);
  uint64_t base = rounded - (kept != nullptr ? kept->workaround_bytes : 0);
  oxel_size_type original = (section->prior_size + 3) & ~oxel_size_type (3);
  const char *out_name = section->output_section != nullptr ? section->output_section->name : "";
  if ((strcmp (out_name, ".init") == 0 || strcmp (out_name, ".fini") == 0) && base == original)
    base += 4;
  uint64_t trampoff = base;
  uint32_t changes = 0;
  uint32_t picfixup = 0;
  uint32_t tramp_bytes = pic ? tramp_bytes_pic : tramp_bytes_absolute;

  Elf_Internal_Rela *relocs = nullptr;
  if ((params.make_trampolines != 0 || params.pic_fixup_mode > 0) && section->relocation_count != 0)
    {
      // Kept: the edits made here are what the relocation pass reads.
      relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, true);
      if (relocs == nullptr)
        return false;
      oxel_vma here = ppc_output_address_of (section);
      oxel_size_type code_bytes = section->prior_size;
      for (uint32_t i = 0; i < section->relocation_count; i++)
        {
          Elf_Internal_Rela &rel = relocs[i];
          unsigned type = elf::r_type (rel.r_info);
          uint32_t reach = reach_of (type);
          bool pic_fixup = type == R_PPC_ADDR16_HA && params.pic_fixup_mode > 0;
          if (reach == 0 && !pic_fixup)
            continue;
          if (reach != 0 && params.make_trampolines == 0)
            continue;
          // 2. The branch must lie in the section to be patched.
          if (reach != 0 && (rel.r_offset > code_bytes || code_bytes - rel.r_offset < 4))
            continue;

          // 3. The target.
          asection *target = nullptr;
          oxel_vma offset = 0;
          ppc_elf_link_entry *h = nullptr;
          bool failed = false;
          if (!target_of (rel, type, &target, &offset, &h, &failed))
            {
              if (failed)
                return false;
              continue;
            }
          // A call of __tls_get_addr that the TLS optimisation removes.
          if (executable && h != nullptr && h == table->tls_get_addr && i > 0)
            {
              const Elf_Internal_Rela &prev = relocs[i - 1];
              unsigned prev_type = elf::r_type (prev.r_info);
              uint8_t mask = 0;
              uint64_t prev_index = elf::r_sym (prev.r_info);
              uint64_t local_count = oxel_elf_object_data (file)->symtab_header.sh_info;
              elf_object_data *data = oxel_elf_object_data (file);
              if (prev_index < local_count)
                {
                  if (uint8_t *masks = ppc_elf_local_access_masks (file))
                    mask = masks[prev_index];
                }
              else if (data->symbol_hash_entries != nullptr
                       && prev_index < data->symtab_header.sh_size / elf::symbol_bytes)
                if (elf_link_hash_entry *e = data->symbol_hash_entries[prev_index - local_count])
                  {
                    elf_link_hash_entry *f = elf_follow_links (info, e);
                    mask = ppc_elf_entry (f != nullptr ? f : e)->elf.target_mask;
                  }
              bool gd = prev_type == R_PPC_GOT_TLSGD16 || prev_type == R_PPC_GOT_TLSGD16_LO || prev_type == R_PPC_TLSGD;
              bool ld = prev_type == R_PPC_GOT_TLSLD16 || prev_type == R_PPC_GOT_TLSLD16_LO || prev_type == R_PPC_TLSLD;
              if ((mask & TLS_MASK_ANY) != 0
                  && ((gd && (mask & TLS_MASK_GD) == 0) || (ld && (mask & TLS_MASK_LD) == 0)))
                continue;
            }

          // 4. A non-PIC access to a protected symbol of a shared library
          //    is reached through its GOT entry by code placed at the end.
          if (pic_fixup)
            {
              if (h != nullptr && h->elf.protected_in_shared && !h->elf.def_by_object
                  && ppc_entry_marked (h, PPC_MARK_ADDR16_HA) && ppc_entry_marked (h, PPC_MARK_ADDR16_LO))
                picfixup += 12;
              continue;
            }

          // 6. Never to its own section; undefined and unplaced targets are
          //    for the relocation pass to report.
          if (target == section)
            continue;
          if (type != R_PPC_PLTREL24)
            offset += rel.r_addend;
          if (relocatable && target == &oxel_und_section && rel.r_addend != 0)
            continue;
          bool dropped = target->output_section == &oxel_abs_section && target != &oxel_abs_section;
          if ((!relocatable && target == &oxel_und_section) || target->output_section == nullptr || dropped
              || (target->owner != nullptr && (target->owner->flags & OXEL_PLUGIN) != 0))
            continue;

          // 7. Whether it reaches already.
          oxel_vma from = here + rel.r_offset;
          oxel_vma to = ppc_output_address_of (target) + offset;
          bool in_reach = to - from + reach < 2 * (oxel_vma) reach;
          bool target_defined = target != &oxel_und_section;
          if (relocatable)
            {
              asection *os = section->output_section;
              oxel_size_type os_size = os->prior_size != 0 ? os->prior_size : os->size;
              oxel_vma end = os->vma + os_size;
              if (end - from < reach - reach / 16)
                continue;
              if (target_defined && target->output_section == os && in_reach)
                continue;
            }
          else if (target_defined && in_reach)
            continue;

          // 8. A trampoline of this call to the same target, or a new one.
          uint64_t trampoline = 0;
          branch_fixup *shared = nullptr;
          for (branch_fixup &f : fixups)
            if (f.target == target && f.offset == offset)
              {
                shared = &f;
                break;
              }
          if (shared != nullptr)
            {
              if (shared->trampoline - rel.r_offset >= reach)
                continue;
              trampoline = shared->trampoline;
              rel.r_info = elf::r_info (0, R_PPC_NONE);
            }
          else
            {
              if (trampoff - rel.r_offset >= reach)
                continue;
              bool to_plt = target == table->elf.plt_section || target == table->glink;
              unsigned new_type = !to_plt                    ? PPC_TRAMPOLINE
                                  : type == R_PPC_PLTREL24 ? PPC_TRAMPOLINE_PLTREL24
                                                             : PPC_TRAMPOLINE_PLT;
              rel.r_info = elf::r_info (elf::r_sym (rel.r_info), new_type);
              if (type == R_PPC_PLTREL24 && new_type != PPC_TRAMPOLINE_PLTREL24)
                rel.r_addend = 0;
              trampoline = trampoff;
              rel.r_offset = trampoff + (pic ? tramp_pic_reloc_offset : 0);
              fixups.push_back ({target, offset, trampoff});
              trampoff += tramp_bytes;
              changes++;
            }

          // 9. The map notes the redirection.
          if (info->hooks != nullptr && info->hooks->report_map != nullptr)
            {
              const char *name = h != nullptr && h->elf.base.root.string != nullptr ? h->elf.base.root.string
                                                                                      : "<unknown>";
              info->hooks->report_map (info, "%pB: Adjusting branch at 0x%V towards \"%s\" in section %s\n", file,
                                       from, name, target->name);
            }

          // 10. The branch goes to the trampoline.
          if (!read_contents ())
            return false;
          uint64_t branch_at = from - here;
          uint32_t insn = (uint32_t) file->vector->data_get32 (contents + branch_at);
          uint32_t distance = (uint32_t) (trampoline - branch_at);
          if (is_branch24 (type))
            insn = (insn & ~uint32_t (0x3fffffc)) | (distance & 0x3fffffc);
          else if (is_branch14 (type))
            insn = (insn & ~uint32_t (0xfffc)) | (distance & 0xfffc);
          else
            continue;
          file->vector->data_put32 (insn, contents + branch_at);
          contents_changed = true;
        }
    }

  // 11. The workaround space: 16 bytes per page end the code crosses and
  //     what aligns the first patch to 16.
  uint32_t workaround = kept != nullptr ? kept->workaround_bytes : 0;
  bool workaround_grew = false;
  asection *os = section->output_section;
  if (params.fix_ppc476 != 0 && os != nullptr
      && (!relocatable || os->align_log2 >= (uint32_t) params.page_size_log2))
    {
      oxel_vma page = oxel_vma (1) << params.page_size_log2;
      oxel_vma start = ppc_output_address_of (section);
      oxel_vma end = start + trampoff;
      oxel_vma crossings = ((end & ~(page - 1)) - (start & ~(page - 1))) / page;
      if (crossings != 0)
        {
          oxel_vma need = crossings * 16 + (15 - ((end - 1) & 15));
          if (need > workaround)
            {
              if (need > UINT32_MAX)
                {
                  oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
                  return false;
                }
              workaround = (uint32_t) need;
              workaround_grew = true;
            }
        }
    }
  uint64_t new_size = trampoff + workaround;

  // 12. The pic-fixup space.
  uint32_t picfixup_change = 0;
  if (params.pic_fixup_mode > 0)
    {
      new_size += picfixup;
      uint32_t before = kept != nullptr ? kept->picfixup_bytes : 0;
      if (picfixup != before)
        picfixup_change = picfixup > before ? picfixup - before : before - picfixup;
    }

  // 13. What changed is kept for the next round and the relocation pass.
  bool changed = changes != 0 || picfixup_change != 0 || workaround_grew;
  if (changed || contents_changed)
    {
      ppc_elf_section_growth *g = growth ();
      if (g == nullptr)
        return false;
      g->workaround_bytes = workaround;
      if (params.pic_fixup_mode > 0)
        g->picfixup_bytes = picfixup;
      if (changed)
        section->size = new_size;
      if (workaround != 0)
        section->flags |= RELOC;
      // The relocation pass writes past the code: the kept contents have
      // room for the whole section.
      oxel_size_type need = std::max<oxel_size_type> (section->size, section->prior_size);
      oxel_byte *source = contents != nullptr ? contents : g->contents;
      if (source != nullptr && (source != g->contents || g->contents_room < need))
        {
          oxel_byte *room = g->contents;
          if (room == nullptr || g->contents_room < need)
            {
              uint64_t bytes = need + need / 8 + 64;
              room = static_cast<oxel_byte *> (oxel_arena_zalloc (file, bytes));
              if (room == nullptr)
                return false;
              g->contents_room = bytes;
            }
          if (room != source)
            memcpy (room, source, section->prior_size);
          g->contents = room;
          elf_section_data *data = oxel_elf_section_data (section);
          data->this_hdr.contents = room;
          section->contents = room;
          section->flags |= IN_MEMORY;
        }
    }

  // 14. Spare relocations for what the relocation pass adds.
  uint32_t spare = changes + picfixup_change;
  if (spare == 0 && workaround != 0 && section->relocation_count == 0)
    spare = 1;   // the relocation pass must run for the page-end patches
  if (spare != 0)
    {
      uint64_t count = (uint64_t) section->relocation_count + spare;
      if (count > UINT32_MAX)
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
      auto *grown = static_cast<Elf_Internal_Rela *> (oxel_arena_zalloc (file, count * sizeof (Elf_Internal_Rela)));
      if (grown == nullptr)
        return false;
      if (relocs == nullptr && section->relocation_count != 0)
        relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, true);
      if (relocs != nullptr)
        memcpy (grown, relocs, (size_t) section->relocation_count * sizeof (Elf_Internal_Rela));
      elf_section_data *data = oxel_elf_section_data (section);
      data->relocs = grown;
      section->relocation_count = (uint32_t) count;
      section->flags |= RELOC;
      if (Elf_Internal_Shdr *h = data->rela.header)
        {
          h->sh_size += (uint64_t) spare * elf::rela_bytes;
        }
    }
  *again = changes != 0 || picfixup_change != 0 || workaround_grew;
  return true;
}
}

bool
ppc_elf_relax_branches (oxel *file, asection *section, oxel_link_info *info, bool *again)
{
  *again = false;
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr || !ppc_is_elf_file (file) || section->format_data == nullptr)
    return true;
  if ((section->flags & (ALLOC | CODE | CONTENTS)) != (ALLOC | CODE | CONTENTS)
      || (section->flags & LINKER_CREATED) != 0 || section->size < 4 || section->output_section == nullptr
      || section->output_section == &oxel_abs_section)
    return true;
  relaxer r {file, section, info, table, ppc_elf_params_of (table), oxel_output_is_pic (info),
             info->output_kind == OXEL_OUTPUT_RELOCATABLE,
             info->output_kind == OXEL_OUTPUT_EXECUTABLE || info->output_kind == OXEL_OUTPUT_PIE,
             nullptr, false, nullptr, false, false, {}};
  return r.run (again);
}

// ---------------------------------------------------------------------------
// The relocation pass's side.

namespace
{
void
put32 (const ppc_elf_grown_section &g, uint64_t offset, uint32_t word)
{
  g.input->vector->data_put32 (word, g.contents + offset);
}

uint32_t
get32 (const ppc_elf_grown_section &g, uint64_t offset)
{
  return (uint32_t) g.input->vector->data_get32 (g.contents + offset);
}

// The offset of a 16-bit field in an instruction word.
uint64_t
half_offset (const ppc_elf_grown_section &g)
{
  return g.input->vector->data_byte_order == OXEL_ENDIAN_BIG ? 2 : 0;
}

bool
is_data_word_type (unsigned type)
{
  return type == R_PPC_ADDR32 || type == R_PPC_UADDR32 || type == R_PPC_REL32 || type == 37;
}

bool
is_rel16_family (unsigned type)
{
  return type == R_PPC_REL16 || type == R_PPC_REL16_LO || type == R_PPC_REL16_HI || type == R_PPC_REL16_HA
         || type == R_PPC_REL16DX_HA;
}

// Whether the 476 may prefetch past WORD without harm: a return, an
// unconditional branch or a branch-always bc ends the fall-through.
bool
ends_fall_through (uint32_t word)
{
  return (word & 0xfe8007fe) == 0x4e800020 || (word >> 26) == 18 || (word & 0xfe800000) == 0x42800000;
}

uint32_t
branch_to (uint64_t from, uint64_t to)
{
  return B | ((uint32_t) (to - from) & 0x3fffffc);
}

bool
too_small (const ppc_elf_grown_section &g, uint64_t at)
{
  ppc_link_error (g.info, "%X%P: %pB(%pA+%#lx): page-end workaround does not fit its space\n", g.input, g.section,
                  (unsigned long) at);
  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
  return false;
}

// Moves the relocations on the word at W to F, at the end of the array.
void
move_relocs (const ppc_elf_grown_section &g, uint64_t w, uint64_t f, uint32_t *moved_first)
{
  std::vector<Elf_Internal_Rela> moving;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < g.count; i++)
    {
      Elf_Internal_Rela rel = g.relocs[i];
      unsigned type = elf::r_type (rel.r_info);
      if (type != R_PPC_NONE && rel.r_offset >= w && rel.r_offset < w + 4)
        {
          rel.r_offset += f - w;
          if (is_rel16_family (type))
            rel.r_addend += f - w;
          moving.push_back (rel);
        }
      else
        g.relocs[kept++] = rel;
    }
  *moved_first = kept;
  for (const Elf_Internal_Rela &rel : moving)
    g.relocs[kept++] = rel;
}

// Moves the dynamic relocations this section wrote for the word at W_AT
// (output addresses) to F_AT, keeping the section's entries in address
// order; they are the last ones written.
void
move_dynamic_relocs (const ppc_elf_grown_section &g, oxel_vma w_at, oxel_vma f_at)
{
  asection *relocs = oxel_elf_section_data (g.section)->dynamic_relocs;
  oxel *output = g.info->output_file;
  if (relocs == nullptr || relocs->contents == nullptr || output == nullptr)
    return;
  const elf_class_layout *layout = get_elf_backend_data (output)->s;
  uint64_t written = std::min<uint64_t> (relocs->relocation_count, relocs->size / layout->rela_bytes);
  for (uint64_t i = 0; i < written; i++)
    {
      Elf_Internal_Rela rela;
      layout->get_rela (output, relocs->contents + i * layout->rela_bytes, &rela);
      if (rela.r_offset < w_at || rela.r_offset >= w_at + 4)
        continue;
      rela.r_offset += f_at - w_at;
      uint64_t j = i;
      for (; j + 1 < written; j++)
        {
          Elf_Internal_Rela next;
          layout->get_rela (output, relocs->contents + (j + 1) * layout->rela_bytes, &next);
          if (next.r_offset >= rela.r_offset)
            break;
          layout->put_rela (output, &next, relocs->contents + j * layout->rela_bytes);
        }
      layout->put_rela (output, &rela, relocs->contents + j * layout->rela_bytes);
      // A moved entry is now behind I; the one shifted into I is looked at.
      if (j != i)
        i--;
    }
}
}

bool
ppc_elf_write_trampoline (const ppc_elf_grown_section &g, uint32_t index, oxel_vma value)
{
  Elf_Internal_Rela &rel = g.relocs[index];
  unsigned type = elf::r_type (rel.r_info);
  uint64_t at = rel.r_offset;
  uint64_t start = g.pic ? at - tramp_pic_reloc_offset : at;
  uint64_t bytes = g.pic ? tramp_bytes_pic : tramp_bytes_absolute;
  uint64_t size = g.section->size;
  if ((g.pic && at < tramp_pic_reloc_offset) || start > size || size - start < bytes)
    {
      _oxel_report_error ("%pB: reloc %#x unsupported", g.input, type);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // The pair of halves needs the spare relocation relaxation left at the
  // end of the array.
  if (index + 1 >= g.count || elf::r_type (g.relocs[g.count - 1].r_info) != R_PPC_NONE)
    {
      ppc_link_error (g.info, "%X%P: %pB(%pA+%#lx): no spare relocation for a trampoline\n", g.input, g.section,
                      (unsigned long) start);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  oxel_vma section_address = ppc_output_address_of (g.section);
  oxel_vma x = g.relocatable ? 0 : value + rel.r_addend;
  if (g.pic)
    {
      oxel_vma d = g.relocatable ? 0 : x - (section_address + at - 4);
      const uint32_t words[] = {MFLR_0, BCL_20_31, MFLR_12, ADDIS_12_12 | ppc_ha (d), ADDI_12_12 | ppc_lo (d),
                                MTLR_0,  MTCTR_12,  BCTR};
      for (size_t i = 0; i < std::size (words); i++)
        put32 (g, start + 4 * i, words[i]);
    }
  else
    {
      const uint32_t words[] = {LIS_12 | ppc_ha (x), ADDI_12_12 | ppc_lo (x), MTCTR_12, BCTR};
      for (size_t i = 0; i < std::size (words); i++)
        put32 (g, start + 4 * i, words[i]);
    }
  // The halves become relocations of their own.
  uint64_t d = half_offset (g);
  memmove (&g.relocs[index + 2], &g.relocs[index + 1], (size_t) (g.count - index - 2) * sizeof (Elf_Internal_Rela));
  uint64_t symbol = elf::r_sym (rel.r_info);
  rel.r_info = elf::r_info (symbol, R_PPC_ADDR16_HA);
  rel.r_offset = at + d;
  Elf_Internal_Rela &low = g.relocs[index + 1];
  low.r_info = elf::r_info (symbol, R_PPC_ADDR16_LO);
  low.r_offset = at + 4 + d;
  low.r_addend = rel.r_addend;
  return true;
}

bool
ppc_elf_finish_grown_section (const ppc_elf_grown_section &g)
{
  ppc_elf_section_growth *growth = ppc_elf_growth_of (g.section);
  ppc_elf_link_table *table = ppc_elf_link_table_of (g.info);
  if (growth == nullptr || table == nullptr || g.contents == nullptr)
    return true;
  const ppc32_link_params &params = ppc_elf_params_of (table);
  asection *section = g.section;
  uint64_t size = section->size;
  asection *os = section->output_section;
  const char *out_name = os != nullptr ? os->name : "";

  // 1. Code in ".init" and ".fini" runs on into the next input's: it
  //    branches over what was added.
  uint64_t old = (section->prior_size + 3) & ~uint64_t (3);
  if (section->prior_size != 0 && size > old && size - old >= 4 && size - old < 0x2000000
      && (strcmp (out_name, ".init") == 0 || strcmp (out_name, ".fini") == 0))
    put32 (g, old, B + (uint32_t) (size - old));

  // 2. The 476 page ends.
  if (params.fix_ppc476 == 0 || growth->workaround_bytes == 0 || os == nullptr
      || (g.relocatable && os->align_log2 < (uint32_t) params.page_size_log2))
    return true;
  // The moved words carry their dynamic relocations along, which beside
  // other sections' relocation are not yet written.
  if (_oxel_speculation_refuses ())
    return true;
  if (growth->workaround_bytes > size)
    return too_small (g, size);
  uint64_t space = size - growth->workaround_bytes;
  for (uint64_t at = space; at + 4 <= size; at += 4)
    put32 (g, at, BA_SELF);
  oxel_vma start = ppc_output_address_of (section);
  oxel_vma page = oxel_vma (1) << params.page_size_log2;
  uint64_t cursor = space;
  for (oxel_vma boundary = (start & ~(page - 1)) + page; boundary - start <= space; boundary += page)
    {
      if (boundary - start < 4)
        continue;
      uint64_t w = boundary - start - 4;
      bool data = false;
      for (uint32_t i = 0; i < g.count && !data; i++)
        data = g.relocs[i].r_offset >= w && g.relocs[i].r_offset < w + 4
               && is_data_word_type (elf::r_type (g.relocs[i].r_info));
      uint32_t insn = get32 (g, w);
      if (data || ends_fall_through (insn))
        continue;
      uint64_t f = ((start + cursor + 15) & ~oxel_vma (15)) - start;
      bool conditional = (insn >> 26) == 16 && (insn & 2) == 0;
      int64_t target = 0, displacement = 0;
      bool near = true;
      if (conditional)
        {
          target = (int64_t) w + (int16_t) (insn & 0xfffc);
          displacement = target - (int64_t) f;
          near = displacement >= -0x8000 && displacement < 0x8000;
        }
      uint64_t bytes = conditional && !near ? 12 : 8;
      if (f > size || size - f < bytes)
        return too_small (g, w);
      uint32_t moved_first = g.count;
      move_relocs (g, w, f, &moved_first);
      move_dynamic_relocs (g, start + w, start + f);
      put32 (g, w, branch_to (w, f));
      if (!conditional)
        {
          put32 (g, f, insn);
          put32 (g, f + 4, branch_to (f + 4, w + 4));
        }
      else
        {
          // The moved branch-hint relocation keeps its hint.
          for (uint32_t i = moved_first; i < g.count; i++)
            {
              unsigned type = elf::r_type (g.relocs[i].r_info);
              if (type == R_PPC_REL14_BRTAKEN)
                insn |= 0x200000;
              else if (type == R_PPC_REL14_BRNTAKEN)
                insn &= ~uint32_t (0x200000);
            }
          if (near)
            {
              put32 (g, f, (insn & ~uint32_t (0xfffc)) | ((uint32_t) displacement & 0xfffc));
              put32 (g, f + 4, branch_to (f + 4, w + 4));
            }
          else
            {
              put32 (g, f, (insn & ~uint32_t (0xfffc)) | 8);
              put32 (g, f + 4, branch_to (f + 4, w + 4));
              put32 (g, f + 8, branch_to (f + 8, (uint64_t) target));
              for (uint32_t i = moved_first; i < g.count; i++)
                if (is_branch14 (elf::r_type (g.relocs[i].r_info)))
                  {
                    g.relocs[i].r_info = elf::r_info (elf::r_sym (g.relocs[i].r_info), R_PPC_REL24);
                    g.relocs[i].r_offset = f + 8;
                  }
            }
        }
      cursor = f + bytes;
    }
  return true;
}

// The link table of a 32-bit PowerPC link and the sections the back end
// makes itself.
//
// Besides the generic ELF table it keeps the PLT layout in force (BSS,
// secure or VxWorks), the ".glink" call stubs of the secure PLT, the
// small-data areas ".sdata" (_SDA_BASE_, reached from r13) and ".sdata2"
// (_SDA2_BASE_, from r2) that receive small-data pointers, and the GOT
// layout, whose header sits in the middle of the GOT so that 16-bit
// offsets from _GLOBAL_OFFSET_TABLE_ reach as many entries as possible.
// The PLT field of an entry holds a list of slot requests, one per
// (".got2", addend) pair the symbol is called with.
#include "ppc/elf32-link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "elflink/dynamic.h"
#include "elflink/gc.h"

namespace
{
// These values stay in force until ppc_elf_store_link_params swaps in the caller's block. Here
// page_size_log2 is set directly to 12 and page_size stays 0; only ppc_elf_store_link_params
// derives the one from the other.
constexpr ppc32_link_params default_params = {
  .plt_request = 1,
  .plt_align = 0,
  .label_stubs = 0,
  .no_tls_get_addr_optimize = 1,
  .make_trampolines = 0,
  .fix_ppc476 = 0,
  .page_size_log2 = 12,
  .pic_fixup_mode = 0,
  .vle_form_fixup = 0,
  .page_size = 0,
};

constexpr flagword linker_made = LINKER_CREATED;
constexpr flagword glink_flags = ALLOC | LOAD | READONLY | CODE | CONTENTS | IN_MEMORY | linker_made;
constexpr flagword data_ro_flags = ALLOC | LOAD | READONLY | CONTENTS | IN_MEMORY | linker_made;
// Unlike data_ro_flags this lacks READONLY, so ".branch_lt" is writable at run time, which lets
// dynamic relocations from ".rela.branch_lt" fill it in PIC output.
constexpr flagword table_flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | linker_made;

// The local_got pointer heads one block holding three arrays in turn, each with one element per
// local symbol: int64_t GOT counts, PLT list heads, then one-byte access masks. The accessors
// below rely on that order, and whoever allocates the block must keep to it. Null means either a
// file of another kind or a block not yet allocated.
uint8_t *
local_block (oxel *file)
{
  if (!ppc_is_elf_file (file))
    return nullptr;
  return static_cast<uint8_t *> (oxel_elf_object_data (file)->local_got);
}

uint64_t
local_count (oxel *file)
{
  // In an ELF symbol table header sh_info is the index of the first non-local symbol, which is
  // also the number of local ones.
  return oxel_elf_object_data (file)->symtab_header.sh_info;
}

// Moves the requests of FROM into TO: equal ones add their counts, the
// others go in front of TO's list.
void
merge_plt_requests (elf_link_hash_entry *to, elf_link_hash_entry *from)
{
  // Working through the address of the list head lets the first request be unlinked in the same
  // way as a later one.
  auto **src = reinterpret_cast<ppc_elf_plt_entry **> (&from->plt.list);
  if (*src == nullptr)
    return;
  ppc_elf_plt_entry **link = src;
  while (*link != nullptr)
    {
      ppc_elf_plt_entry *p = *link;
      ppc_elf_plt_entry *q = ppc_elf_plt_list (to);
      // Both fields must match. If TO holds (null, 0) with count 2 and FROM holds (null, 0) with
      // count 1 and (g, 0x8000) with count 1, TO ends as (g, 0x8000) with 1, then (null, 0) with
      // 3.
      while (q != nullptr && !(q->got2 == p->got2 && q->addend == p->addend))
        q = q->next;
      if (q != nullptr)
        {
          q->slot.refcount += p->slot.refcount;
          *link = p->next;
        }
      else
        link = &p->next;
    }
  *link = ppc_elf_plt_list (to);
  // By now the end of FROM's remaining requests is tied to TO's old list, so FROM's head is the
  // head of the joined list. If every request was merged, that head is simply TO's old list. FROM
  // is then emptied so that the two entries don't share requests.
  to->plt.list = *src;
  *src = nullptr;
}
}

// The target_id test is what makes the downcast valid, because a link may carry another back end's
// table. Callers must handle null.
ppc_elf_link_table *
ppc_elf_link_table_of (oxel_link_info *info)
{
  elf_link_global_table *table = info != nullptr ? elf_link_table (info) : nullptr;
  if (table == nullptr || table->target_id != PPC32_ELF_TARGET_ID)
    return nullptr;
  return reinterpret_cast<ppc_elf_link_table *> (table);
}

oxel_hash_entry *
ppc_elf_new_link_entry (oxel_hash_entry *entry, oxel_hash_table *table, const char *name)
{
  // A non-null entry was already allocated by the caller and is only initialised. Otherwise the
  // space must cover the whole ppc_elf_link_entry, not just its generic part, since ppc_elf_entry
  // casts back to it.
  if (entry == nullptr)
    {
      entry = static_cast<oxel_hash_entry *> (oxel_hash_allocate_line_aligned (table, sizeof (ppc_elf_link_entry)));
      if (entry == nullptr)
        return nullptr;
    }
  // The ELF entry's maker clears the back end's mask and marks.
  return _oxel_elf_link_hash_make_entry (entry, table, name);
}

oxel_link_symbol_table *
ppc_elf_link_table_new (oxel *output)
{
  // Zeroed memory matters: the section pointers start null, and later code tests glink and
  // sbss_commons for null to decide whether they still have to be made.
  auto *table = static_cast<ppc_elf_link_table *> (oxel_heap_zalloc (sizeof (ppc_elf_link_table)));
  if (table == nullptr)
    return nullptr;
  if (!_oxel_elf_link_hash_table_setup (&table->elf, output, ppc_elf_new_link_entry, sizeof (ppc_elf_link_entry)))
    {
      free (table);
      return nullptr;
    }
  // Installed only once setup has succeeded; the failure path above frees the bare allocation
  // itself.
  table->elf.base.release = ppc_elf_link_table_free;
  table->builtin_params = default_params;
  table->link_params = &table->builtin_params;
  // The null members are the section and its base symbol, which ppc_elf_make_sda_section fills in.
  // Index 0 is the writable area and index 1 the read-only one.
  table->sda_areas[0] = {nullptr, ".sdata", ".sbss", "_SDA_BASE_", nullptr};
  table->sda_areas[1] = {nullptr, ".sdata2", ".sbss2", "_SDA2_BASE_", nullptr};
  // An empty PLT list is a new entry's PLT field and also means "no PLT".
  table->elf.initial_plt.list = nullptr;
  table->elf.unset_plt_offset.list = nullptr;
  const elf_backend_data *record = get_elf_backend_data (output);
  if (record->target_os == 2)
    {
      table->plt_layout = PPC32_PLT_VXWORKS;
      table->plt_entry_bytes = table->plt_slot_bytes = table->plt_header_bytes = 32;
    }
  else
    {
      table->plt_entry_bytes = 12;
      table->plt_slot_bytes = 8;
      table->plt_header_bytes = 72;
    }
  return &table->elf.base;
}

void
ppc_elf_link_table_free (oxel *output)
{
  // The kind is checked before the cast to an ELF table and the target before the cast to this
  // back end's table, so a foreign table gets only the generic release. The two entry lists are
  // reached through the table and so must go before it is torn down.
  if (output->link_output && output->link_table != nullptr && output->link_table->kind == OXEL_ELF_LINK_TABLE)
    {
      auto *table = reinterpret_cast<elf_link_global_table *> (output->link_table);
      if (table->target_id == PPC32_ELF_TARGET_ID)
        {
          auto *ppc = reinterpret_cast<ppc_elf_link_table *> (table);
          _oxel_elf_entry_list_free (&ppc->plt_entries);
          _oxel_elf_entry_list_free (&ppc->dynamic_reloc_entries);
        }
    }
  _oxel_elf_link_hash_table_release (output);
}

// The table keeps the pointer and doesn't copy the block, so PARAMS must outlive the table's use
// of it. PARAMS is also written to, even if the link has no table of this back end.
void
ppc_elf_store_link_params (oxel_link_info *info, ppc32_link_params *params)
{
  if (ppc_elf_link_table *table = ppc_elf_link_table_of (info))
    table->link_params = params;
  int log2 = 0;
  // Rounds down to a power of two: 4096 gives 12, 65536 gives 16 and 5000 gives 12. Sizes 0 and 1
  // both give 0, and the bound of 63 keeps the shift within 64 bits.
  while (log2 < 63 && (uint64_t (1) << (log2 + 1)) <= params->page_size)
    log2++;
  params->page_size_log2 = log2;
}

int64_t *
ppc_elf_local_got_counts (oxel *file)
{
  return reinterpret_cast<int64_t *> (local_block (file));
}

ppc_elf_plt_entry **
ppc_elf_local_plt_lists (oxel *file)
{
  uint8_t *block = local_block (file);
  // With 10 local symbols and 8-byte pointers, the lists start at byte 80 and the masks at byte
  // 160.
  return block == nullptr ? nullptr
                          : reinterpret_cast<ppc_elf_plt_entry **> (block + local_count (file) * sizeof (int64_t));
}

uint8_t *
ppc_elf_local_access_masks (oxel *file)
{
  uint8_t *block = local_block (file);
  return block == nullptr ? nullptr : block + local_count (file) * (sizeof (int64_t) + sizeof (void *));
}

ppc_elf_plt_entry *
ppc_elf_find_plt_entry (ppc_elf_plt_entry *list, const asection *got2, uint64_t addend)
{
  // Below 0x8000 the addend doesn't depend on a ".got2" section, so all input files share one
  // request. A lookup of (g, 0) therefore finds (null, 0), while (g, 0x8000) matches only the same
  // g. Requests with small addends must be stored with a null got2 or they will not be found here.
  if (addend < 0x8000)
    got2 = nullptr;
  for (ppc_elf_plt_entry *p = list; p != nullptr; p = p->next)
    if (p->got2 == got2 && p->addend == addend)
      return p;
  return nullptr;
}

unsigned
ppc_elf_call_stub_bytes (const ppc_elf_link_table *table, const ppc_elf_link_entry *entry)
{
  // The optimised __tls_get_addr stub first checks whether the module's
  // block is already set up.
  if (entry != nullptr && entry == table->tls_get_addr && !table->link_params->no_tls_get_addr_optimize)
    return 48;
  return 16;
}

bool
ppc_elf_make_sda_section (oxel *file, oxel_link_info *info, flagword extra_flags, ppc_elf_linker_section *area)
{
  asection *s = ppc_make_section (file, area->name, ALLOC | LOAD | CONTENTS | IN_MEMORY | linker_made | extra_flags, 0);
  if (s == nullptr)
    return false;
  area->section = s;
  elf_link_hash_entry *base = _oxel_elf_define_table_symbol (file, info, s, area->base_name);
  if (base == nullptr)
    return false;
  // Signed 16-bit offsets run from -0x8000 to 0x7fff, so a base 0x8000 into the section reaches
  // its first 64 KiB, from offset 0 to 0xffff.
  base->base.u.defined.value = 0x8000;
  area->base = ppc_elf_entry (base);
  return true;
}

bool
ppc_elf_make_glink_sections (oxel *file, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return false;
  const ppc32_link_params &params = ppc_elf_params_of (table);
  // The larger of this minimum and plt_align is used: plt_align 5 gives 5 normally but 6 with
  // fix_ppc476, and a negative value falls back to the minimum.
  int floor = params.fix_ppc476 ? 6 : 4;
  if (params.plt_align > 62)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  asection *glink = ppc_make_section (file, ".glink", glink_flags, (unsigned) std::max (params.plt_align, floor));
  if (glink == nullptr)
    return false;
  table->glink = glink;
  // Sized only when some input has unwind frames.
  table->glink_eh_frame = ppc_make_section (file, ".eh_frame", data_ro_flags, 2);
  if (table->glink_eh_frame == nullptr)
    return false;
  table->elf.iplt_section = ppc_make_section (file, ".iplt", ALLOC | linker_made, 4);
  table->elf.irelplt_section = ppc_make_section (file, ".rela.iplt", data_ro_flags, 2);
  table->local_plt = ppc_make_section (file, ".branch_lt", table_flags, 2);
  if (table->elf.iplt_section == nullptr || table->elf.irelplt_section == nullptr || table->local_plt == nullptr)
    return false;
  // PIC output isn't tied to a load address, so the addresses in ".branch_lt" need run-time
  // relocations; a fixed-address output can do without them.
  if (oxel_output_is_pic (info))
    {
      table->rela_local_plt = ppc_make_section (file, ".rela.branch_lt", data_ro_flags, 2);
      if (table->rela_local_plt == nullptr)
        return false;
    }
  return ppc_elf_make_sda_section (file, info, 0, &table->sda_areas[0])
         && ppc_elf_make_sda_section (file, info, READONLY, &table->sda_areas[1]);
}

namespace
{
// The GOT of the BSS PLT holds the blrl the PLT code calls to find it.
bool
make_got (oxel *file, oxel_link_info *info, ppc_elf_link_table *table)
{
  if (!_oxel_elf_build_got_sections (file, info))
    return false;
  // The flags are replaced outright, not added to, which leaves the GOT both writable and
  // executable. With target_os 2 it keeps the flags given by the generic builder.
  if (table->elf.target_os != 2)
    table->elf.got_section->flags = ALLOC | LOAD | CODE | CONTENTS | IN_MEMORY | linker_made;
  return true;
}
}

bool
ppc_elf_make_dynamic_sections (oxel *file, oxel_link_info *info)
{
  // Without a table of this back end only the generic sections are made. Otherwise the GOT comes
  // first, so its flags are set before the generic builder runs, and a GOT or ".glink" made
  // earlier is kept.
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return _oxel_elf_build_dynamic_link_sections (file, info);
  if (table->elf.got_section == nullptr && !make_got (file, info, table))
    return false;
  if (!_oxel_elf_build_dynamic_link_sections (file, info))
    return false;
  if (table->glink == nullptr && !ppc_elf_make_glink_sections (file, info))
    return false;
  table->dynsbss_section = ppc_make_section (file, ".dynsbss", ALLOC | linker_made, 0);
  if (table->dynsbss_section == nullptr)
    return false;
  // ".dynsbss" holds copies of small variables defined in shared libraries, and ".rela.sbss" the
  // copy relocations that fill them. PIC output gets no such relocation section.
  if (!oxel_output_is_pic (info))
    {
      table->reldynsbss_section = ppc_make_section (file, ".rela.sbss", data_ro_flags, 2);
      if (table->reldynsbss_section == nullptr)
        return false;
    }
  if (table->plt_layout == PPC32_PLT_VXWORKS && !vxworks_make_dynamic_sections (file, info, &table->vxworks_plt_relocs))
    return false;
  asection *plt = table->elf.plt_section;
  // Without LOAD and CONTENTS the PLT takes no space in the file and is filled in at run time. The
  // VxWorks PLT is instead read-only code stored in the file.
  if (plt != nullptr)
    plt->flags = table->plt_layout == PPC32_PLT_VXWORKS ? ALLOC | LOAD | READONLY | CODE | CONTENTS | linker_made
                                                         : ALLOC | CODE | linker_made;
  return true;
}

bool
ppc_elf_on_add_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **, flagword *,
                       asection **section, oxel_vma *value)
{
  // Only common symbols no larger than the file's own gp_size are moved: with a limit of 8, an
  // 8-byte symbol goes to ".sbss" and a 12-byte one stays an ordinary common. Returning true early
  // leaves *section and *value as the caller set them, and a relocatable link keeps its commons
  // for the final link.
  if (symbol->st_shndx != SHN_COMMON || info->output_kind == OXEL_OUTPUT_RELOCATABLE
      || symbol->st_size > oxel_elf_object_data (file)->gp_size)
    return true;
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr || !ppc_is_elf_file (info->output_file))
    return true;
  // The section is made on the first small common and shared by the later ones. IS_COMMON keeps
  // the symbols common, which is why *value below receives the size, not an address.
  if (table->sbss_commons == nullptr)
    {
      oxel *owner = elf_choose_dynamic_owner (file, info);
      if (owner == nullptr)
        return false;
      table->elf.dynamic_owner = owner;
      table->sbss_commons = oxel_add_section_with_flags (owner, ".sbss", IS_COMMON | linker_made | SMALL_DATA);
      if (table->sbss_commons == nullptr)
        return false;
    }
  *section = table->sbss_commons;
  *value = symbol->st_size;
  return true;
}

void
ppc_elf_copy_symbol_dyn_info (oxel_link_info *info, elf_link_hash_entry *to, elf_link_hash_entry *from)
{
  ppc_elf_link_entry *d = ppc_elf_entry (to);
  ppc_elf_link_entry *s = ppc_elf_entry (from);
  d->elf.target_marks |= s->elf.target_marks & PPC_MARK_SDA_REFERENCED;
  d->elf.target_mask |= s->elf.target_mask;
  _oxel_elf_copy_reference_flags (to, from);
  // If FROM isn't indirect it remains a symbol in its own right, so it shares its marks and
  // reference flags but keeps its counts, PLT requests and dynamic index.
  if (from->base.kind != LINK_SYM_INDIRECT)
    return;

  _oxel_elf_move_dyn_reloc_counts (to, from);
  // Counts are moved, not copied, so that a reference isn't counted under both entries.
  to->got.refcount += from->got.refcount;
  from->got.refcount = 0;
  merge_plt_requests (to, from);

  _oxel_elf_take_dynamic_index (elf_link_table (info), to, from);
}

asection *
ppc_elf_gc_reloc_target (asection *section, oxel_link_info *info, const Elf_Internal_Rela *rela,
                         elf_link_hash_entry *entry, const Elf_Internal_Sym *local_symbol)
{
  unsigned type = elf32_class::r_type (rela->r_info);
  // These relocations only describe vtable inheritance and use for garbage collection. Following
  // them as references would keep sections that nothing else needs.
  if (entry != nullptr && (type == R_PPC_GNU_VTINHERIT || type == R_PPC_GNU_VTENTRY))
    return nullptr;
  return _oxel_elf_gc_reloc_target_section (section, info, rela, entry, local_symbol);
}

// A false result keeps the symbol out of the hash. An object's own definition, or a non-weak
// reference combined with a need for pointer equality, passes the decision on to the generic test.
bool
ppc_elf_goes_in_hash_sections (elf_link_hash_entry *entry)
{
  // A function reached only through its PLT stub need not be found by
  // name, unless its address is compared.
  if (entry->plt.list != nullptr && !entry->def_by_object
      && !(entry->needs_pointer_equality && entry->ref_by_object_nonweak))
    return false;
  return _oxel_elf_symbol_goes_in_hash (entry);
}

int
ppc_elf_reloc_class_of (oxel_link_info *info, asection *section, const Elf_Internal_Rela *rela)
{
  elf_link_global_table *table = elf_link_table (info);
  asection *iplt_relocs = table != nullptr ? table->irelplt_section : nullptr;
  // The section is tested before the type, so a relocation in ".rela.iplt" is classed as IFUNC
  // whatever its type. Output sections are compared too, since SECTION may be the output section's
  // other input; the null check stops two unplaced sections from matching.
  if (section != nullptr && iplt_relocs != nullptr
      && (section == iplt_relocs
          || (section->output_section != nullptr && section->output_section == iplt_relocs->output_section)))
    return ELF_RELOC_IFUNC;
  switch (elf32_class::r_type (rela->r_info))
    {
    case R_PPC_RELATIVE:
      return ELF_RELOC_RELATIVE;
    case R_PPC_COPY:
      return ELF_RELOC_COPY;
    case R_PPC_JMP_SLOT:
      return ELF_RELOC_PLT;
    default:
      return ELF_RELOC_NORMAL;
    }
}

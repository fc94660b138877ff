// Dynamic symbols and the sizing of the linker-made sections of a 32-bit
// PowerPC link.
//
// The scan left counts on symbols and inputs; here they become offsets
// and sizes. GOT entries are allocated upward from offset 0 until the
// next one would pass the header limit just below 0x8000; the GOT header
// (the word _GLOBAL_OFFSET_TABLE_ points at, and for the BSS PLT the blrl
// just below it) is put there, and later entries go above it, first into
// the gap left below. So the signed 16-bit offsets of GOT16 reach as many
// entries as possible. PLT requests become ".plt" slots (12-byte entries
// the dynamic linker fills for the BSS PLT; 4-byte words for the secure
// PLT), ".glink" call stubs, and for symbols without a dynamic index
// words in ".iplt" or ".branch_lt". Every dynamic relocation costs 12
// bytes of its section.
#include "ppc/elf32-link.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "elflink/dynamic.h"
#include "elflink/eh-frame.h"

namespace
{
// All ones marks "no GOT word", "no PLT slot" and "no stub". A real offset can be 0, so zero could
// not serve. The sizing functions store it for requests whose count is not positive, and
// size_global_plt compares against it before it labels a stub.
constexpr uint64_t no_offset = ~(uint64_t) 0;
constexpr uint64_t rela_bytes = 12;
constexpr uint64_t bss_plt_direct_entries = 8192;

// An absolute symbol does not move with the load address, so size_global_got charges no relocation
// for its GOT word even in a PIC link.
bool
is_absolute (const elf_link_hash_entry *h)
{
  return elf_entry_is_defined (h) && h->base.u.defined.section == &oxel_abs_section;
}

// A missing section is an error even for 0 bytes, so size_global_plt calls grow (nullptr, 0) just
// to report one and return false. With a section present the call cannot fail.
bool
grow (asection *s, uint64_t bytes)
{
  if (s == nullptr)
    {
      // Space asked of a section the link never made.
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  s->size += bytes;
  return true;
}

bool
is_vxworks (const ppc_elf_link_table *table)
{
  return table->plt_layout == PPC32_PLT_VXWORKS;
}

// VxWorks TLS variables get no dynamic relocations.
bool
in_vxworks_tls_vars (const ppc_elf_link_table *table, const asection *section)
{
  return is_vxworks (table) && section->output_section != nullptr && section->output_section->name != nullptr
         && strcmp (section->output_section->name, ".tls_vars") == 0;
}

// "%08x" of the addend, the ".got2" section's name, the kind, the name.
bool
label_stub (oxel_link_info *info, ppc_elf_link_table *table, const ppc_elf_plt_entry *p, const char *name)
{
  // The addend and the ".got2" name come first so that stubs of one function made for different
  // PIC bases get different labels. For example, addend 0x8000, section ".got2" and name "foo@V1"
  // in a PIC link give "00008000.got2.plt_pic32.foo".
  char digits[20];
  snprintf (digits, sizeof digits, "%08" PRIx32, (uint32_t) p->addend);
  std::string label = digits;
  if (p->got2 != nullptr)
    label += p->got2->name;
  label += oxel_output_is_pic (info) ? ".plt_pic32." : ".plt_call32.";
  // A shared library's symbol is entered under its versioned name; the
  // label names the function.
  label.append (name, strcspn (name, "@"));
  return ppc_define_local_symbol (info, label.c_str (), table->glink, p->glink_stub_offset);
}

// A ".glink" stub for P: its offset, and the stub size rounded to the
// stub alignment added to ".glink".
void
reserve_stub (ppc_elf_link_table *table, ppc_elf_plt_entry *p, unsigned stub_bytes)
{
  // The offset is taken before ".glink" grows, so the stub starts at the old end. plt_align is an
  // exponent: a 16-byte stub with plt_align 5 takes 32 bytes. Rounding each stub's size, not its
  // start, keeps the next one aligned too.
  p->glink_stub_offset = table->glink->size;
  table->glink->size += ppc_round_up (stub_bytes, (unsigned) ppc_elf_params_of (table).plt_align);
}

// The PLT requests of a symbol without dynamic index, or of a local
// symbol: one 4-byte word for all requests, in ".iplt" for an indirect
// function, else in ".branch_lt" (which needs no stub: inline PLT calls
// load it directly). FIRST_DONE tells whether an earlier request has the
// word already, and WORD its offset.
bool
size_local_plt_request (oxel_link_info *info, ppc_elf_link_table *table, ppc_elf_plt_entry *p, bool ifunc,
                        bool *first_done, uint64_t *word, unsigned stub_bytes)
{
  bool pic = oxel_output_is_pic (info);
  // An indirect function's word needs a relocation that runs its resolver, so it lives apart from
  // the words in ".branch_lt" that merely hold an address.
  asection *home = ifunc ? table->elf.iplt_section : table->local_plt;
  if (home == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  bool first = !*first_done;
  // The caller keeps first_done and word across the requests of one symbol and starts them afresh
  // for the next symbol. Without that, a symbol with three requests would take three words and
  // three relocations instead of one of each.
  if (first)
    {
      *word = home->size;
      home->size += 4;
      // An indirect function's address is known at run time alone, so its word is relocated in any
      // kind of output. An ordinary local address needs a relocation just when the output can be
      // loaded elsewhere, hence the test of pic.
      if (ifunc ? !grow (table->elf.irelplt_section, rela_bytes)
                : pic && !grow (table->rela_local_plt, rela_bytes))
        return false;
      *first_done = true;
    }
  p->slot.offset = *word;
  p->glink_stub_offset = no_offset;
  if (!ifunc)
    return true;
  // Outside PIC one stub serves the whole symbol, and later requests keep no_offset. In PIC code a
  // stub reaches its word through a base register that depends on the request's ".got2" and
  // addend, so each live request gets its own.
  if (first || pic)
    reserve_stub (table, p, stub_bytes);
  return true;
}

void
report_map (oxel_link_info *info, const char *format, oxel *file, asection *section)
{
  if (info->hooks != nullptr && info->hooks->report_map != nullptr)
    info->hooks->report_map (info, format, file, section);
}
}

// ---------------------------------------------------------------------------
// Dynamic symbols.

bool
ppc_elf_make_undef_dynamic (oxel_link_info *info, elf_link_hash_entry *h)
{
  elf_link_global_table *elf = elf_link_table (info);
  if (elf == nullptr || !elf->dynamic_sections_made)
    return true;
  // A weak undefined symbol may be left as zero, so it becomes dynamic only when the link asks for
  // that. Hidden and forced-local symbols stay out because no other module could supply them.
  bool undefined = h->base.kind == LINK_SYM_UNDEFINED
                   || (h->base.kind == LINK_SYM_WEAK_UNDEFINED && info->dynamic_undefined_weak != 0);
  // The test of dynamic_index lets the sizing functions call this several times for one symbol.
  // They look at the index again afterwards, since this call may have changed it from -1.
  if (undefined && h->dynamic_index == -1 && elf_st_visibility (h->other) == STV_DEFAULT && !h->forced_local)
    return oxel_elf_enter_dynamic_symbol (info, h);
  return true;
}

// Decides how references to one symbol are met before any space is given out: through a PLT entry,
// through the definition of a strong alias, through dynamic relocations, or by a copy of the datum
// in the executable. It reads the PLT reference counts, so it has to run before
// ppc_elf_allocate_dynrelocs replaces them by offsets.
bool
ppc_elf_settle_dynamic_symbol (oxel_link_info *info, elf_link_hash_entry *h)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  ppc_elf_link_entry *ph = ppc_elf_entry (h);
  bool pic = oxel_output_is_pic (info);
  bool ifunc = h->type == STT_GNU_IFUNC;
  if (table->elf.dynamic_owner == nullptr
      || !(h->needs_plt || ifunc || h->is_weak_alias || (h->ref_by_object && h->def_by_shared && !h->def_by_object)))
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);

  if (h->type == STT_FUNC || ifunc || h->needs_plt)
    {
      // In a non-PIC link a function bound here has its final address at link time, so no
      // relocation is left for the dynamic linker. In PIC output the address still moves, and
      // size_global_dynamic_relocs thins the list later.
      bool local = _oxel_elf_symbol_binds_locally (h, info, true) || ppc_undefweak_static (h, info);
      if (!pic && local)
        h->dynamic_relocs = nullptr;
      bool counted = false;
      for (ppc_elf_plt_entry *p = ppc_elf_plt_list (h); p != nullptr; p = p->next)
        counted |= p->slot.refcount > 0;
      // Inline PLT sequences load their target from a PLT word. Unless all of them can be turned
      // into direct calls, that word must exist even for a local function. The keep bit counts
      // only in a mask without TLS bits, and size_global_plt and size_input_locals apply the same
      // test.
      bool keep = !table->all_inline_plt_convertible && (ph->elf.target_mask & PLT_MASK_KEEP) != 0
                  && (ph->elf.target_mask & TLS_MASK_ANY) == 0;
      // Calls to a local function can branch straight to it, so its PLT requests are dropped. An
      // indirect function keeps them even when local, because its target is chosen by a resolver
      // at run time.
      if (!counted || (!ifunc && local && !keep))
        {
          h->plt.list = nullptr;
          h->needs_plt = 0;
          h->needs_pointer_equality = 0;
        }
      else if ((h->needs_pointer_equality
                || (h->has_non_got_ref && !h->ref_by_object_nonweak && !ppc_undefweak_static (h, info)))
               && !is_vxworks (table) && !ppc_entry_marked (ph, PPC_MARK_SDA_REFERENCED) && _oxel_elf_dynreloc_in_readonly_section (h) == nullptr)
        {
          // A dynamic relocation carries the address; the PLT entry need
          // not stand for the function.
          h->needs_pointer_equality = 0;
          // With no call that wants a PLT entry, the requests came from taking the address alone,
          // and the dynamic relocations now supply that. This holds because none of them falls in
          // a read-only section.
          if (!h->needs_plt && !ifunc)
            h->plt.list = nullptr;
        }
      else if (!pic)
        // The symbol will be defined on its PLT entry.
        h->dynamic_relocs = nullptr;
      // Clearing this keeps global_got_wanted and size_global_dynamic_relocs from applying the pic
      // fixup, which is meant for data, to a function.
      h->protected_in_shared = 0;
      return true;
    }
  // What follows deals with data, and a datum has no use for PLT slots.
  h->plt.list = nullptr;

  if (h->is_weak_alias)
    {
      elf_link_hash_entry *strong = h->alias;
      // The walk follows the aliases to the first entry that is not a weak alias. The limit, one
      // more than the number of entries in the table, ends it even if the chain loops without
      // coming back to h.
      uint64_t limit = info->link_table->table.count + 1;
      while (strong != nullptr && strong != h && strong->is_weak_alias && limit-- > 0)
        strong = strong->alias;
      if (strong == nullptr || strong == h || strong->is_weak_alias || !elf_entry_is_defined (strong))
        {
          _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
          return true;
        }
      // Both names must keep denoting the same storage. The strong symbol's place is copied as it
      // stands now, so that symbol has to be settled first: if it is moved into a copy area later,
      // the alias stays behind.
      h->base.u.defined.section = strong->base.u.defined.section;
      h->base.u.defined.value = strong->base.u.defined.value;
      asection *home = h->base.u.defined.section;
      // If the strong symbol was moved into a copy area of the executable, the alias has a fixed
      // address there as well and needs no dynamic relocations.
      if (home != nullptr
          && (home == table->elf.dynbss_section || home == table->elf.dynrelro_section
              || home == table->dynsbss_section))
        h->dynamic_relocs = nullptr;
      return true;
    }

  // PIC code gets at the datum through the GOT or dynamic relocations, and a symbol with GOT
  // references alone needs no copy either. Clearing the flag also rules out the pic fixup for it.
  if (pic || !h->has_non_got_ref)
    {
      h->protected_in_shared = 0;
      return true;
    }
  ppc32_link_params &params = *table->link_params;
  if (h->protected_in_shared)
    {
      // Non-PIC code reaching a protected datum of a shared library:
      // relocation rewrites its addis/lo pair to go through the GOT.
      if (ppc_entry_marked (ph, PPC_MARK_ADDR16_HA) && ppc_entry_marked (ph, PPC_MARK_ADDR16_LO) && params.pic_fixup_mode == 0)
        params.pic_fixup_mode = 1;
      return true;
    }

  // Small-data references must find the datum within 16-bit reach of a base register, which no
  // dynamic relocation can arrange, so they go on to the copy. For others the copy is the way to
  // avoid relocating a read-only section.
  if (!ppc_entry_marked (ph, PPC_MARK_SDA_REFERENCED) && !h->def_by_object && !is_vxworks (table))
    {
      // Dynamic relocations are kept instead of a copy.
      if (!ppc_aliases_relocate_readonly (info, h))
        return true;
    }

  // The section that defines the datum in the shared library decides where the copy goes. Data
  // read-only there goes to the area that can be protected again after relocation, but a
  // small-data reference takes precedence, since its copy must lie near the small-data base.
  asection *home = elf_entry_is_defined (h) ? h->base.u.defined.section : nullptr;
  bool readonly = home != nullptr && (home->flags & READONLY) != 0;
  asection *space, *relocs;
  if (ppc_entry_marked (ph, PPC_MARK_SDA_REFERENCED))
    space = table->dynsbss_section, relocs = table->reldynsbss_section;
  else if (readonly)
    space = table->elf.dynrelro_section, relocs = table->elf.reldynrelro_section;
  else
    space = table->elf.dynbss_section, relocs = table->elf.relbss_section;
  if (space == nullptr)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return true;
    }
  // A symbol of size 0, or one outside loaded memory, has no bytes to copy. It still gets a place
  // in the executable below, but no copy relocation and no needs_copy.
  if (home != nullptr && (home->flags & ALLOC) != 0 && h->size != 0)
    {
      if (relocs == nullptr)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      else
        {
          relocs->size += rela_bytes;
          h->needs_copy = 1;
        }
    }
  // Once the datum lives in the executable its address is fixed at link time, so the relocations
  // counted against it are void.
  h->dynamic_relocs = nullptr;
  return _oxel_elf_place_copy_reloc_symbol (info, h, space);
}

// ---------------------------------------------------------------------------
// GOT layout.

uint32_t
ppc_elf_got_need (uint8_t mask)
{
  if ((mask & TLS_MASK_ANY) == 0)
    return 4;
  // The needs add up, because one symbol may be reached by several TLS models. General dynamic
  // takes a pair of words; initial exec, asked for directly or by relaxing general dynamic, takes
  // one shared word. GD with TPREL gives 8 + 4 = 12. A mask with local dynamic alone gives 0, and
  // the callers deal with its pair themselves.
  uint32_t need = 0;
  if ((mask & TLS_MASK_GD) != 0)
    need += 8;
  if ((mask & (TLS_MASK_TPREL | TLS_MASK_GD_TO_IE)) != 0)
    need += 4;
  if ((mask & TLS_MASK_DTPREL) != 0)
    need += 4;
  return need;
}

// Hands out GOT space and places the header on the way. got_head_bytes must be set before the
// first call. Example for the secure PLT: with size 0x7ffc, a request of 8 would cross 0x8000, so
// a gap of 4 is noted, the 12-byte header goes to 0x8000 and the request gets 0x800c. A later
// request of 4 fills the gap at 0x7ffc.
uint64_t
ppc_elf_reserve_got (ppc_elf_link_table *table, uint32_t need)
{
  asection *got = table->elf.got_section;
  if (is_vxworks (table))
    {
      uint64_t offset = got->size;
      got->size += need;
      return offset;
    }
  // For the BSS PLT the header starts one word early, at 0x7ffc, so that _GLOBAL_OFFSET_TABLE_ is
  // at 0x8000 in both layouts once the header lies in the middle.
  uint64_t limit = table->plt_layout == PPC32_PLT_SECURE ? 0x8000 : 0x8000 - 4;
  if (need <= table->got_head_gap)
    {
      // The gap ends at the limit and is used up from its low end: with limit 0x8000 and a gap of
      // 8, a request of 4 gets 0x7ff8 and the next one 0x7ffc.
      uint64_t offset = limit - table->got_head_gap;
      table->got_head_gap -= need;
      return offset;
    }
  // This holds at most once, since the size is above the limit afterwards. A request that ends
  // exactly at the limit does not trigger it; the next one does, leaving a gap of 0.
  if (got->size <= limit && limit < got->size + need)
    {
      table->got_head_gap = (uint32_t) (limit - got->size);
      got->size = limit + table->got_head_bytes;
    }
  uint64_t offset = got->size;
  got->size += need;
  return offset;
}

// ---------------------------------------------------------------------------
// Per-symbol sizing.

namespace
{
// Whether H may need GOT words: it has GOT references, or a protected
// symbol of a shared library is reached by absolute address halves that the
// pic fixup turns into GOT loads.
bool
global_got_wanted (const ppc_elf_link_table *table, elf_link_hash_entry *h)
{
  ppc_elf_link_entry *ph = ppc_elf_entry (h);
  bool pic_fixup = !h->def_by_object && h->protected_in_shared && ppc_entry_marked (ph, PPC_MARK_ADDR16_HA)
                   && ppc_entry_marked (ph, PPC_MARK_ADDR16_LO) && table->link_params->pic_fixup_mode > 0;
  // The sifted walk in ppc_elf_size_sections_late uses this same test to pick out symbols that
  // need space. A new reason for a GOT word has to be added here, or such symbols would be sized
  // out of table order.
  return h->got.refcount > 0 || pic_fixup;
}

bool
size_global_got (ppc_elf_link_table *table, oxel_link_info *info, elf_link_hash_entry *h)
{
  ppc_elf_link_entry *ph = ppc_elf_entry (h);
  bool pic = oxel_output_is_pic (info);
  if (!global_got_wanted (table, h))
    {
      h->got.offset = no_offset;
      return true;
    }
  // This has to come before the tests of dynamic_index below and in size_global_plt, because it
  // may give the symbol its index.
  if (!ppc_elf_make_undef_dynamic (info, h))
    return false;
  uint8_t mask = ph->elf.target_mask;
  uint32_t need = ppc_elf_got_need (mask);
  // Each 4-byte word costs one 12-byte relocation, so the bytes are tripled: a pair of 8 costs 24.
  // This is computed before the local-dynamic pair enlarges need, since that pair costs a single
  // relocation for its two words.
  uint64_t relocs = need * 3;
  // A local-dynamic access to a symbol bound here uses the module pair shared by the whole output,
  // reserved after the walk. Otherwise the symbol gets its own pair. With general dynamic as well,
  // need becomes 8 + 8 = 16 and relocs 24 + 12 = 36.
  if ((mask & (TLS_MASK_ANY | TLS_MASK_LD)) == (TLS_MASK_ANY | TLS_MASK_LD))
    {
      if (_oxel_elf_symbol_binds_locally (h, info, false))
        table->module_slot.refcount++;
      else
        {
          need += 8;
          relocs += rela_bytes;
        }
    }
  if (need == 0)
    {
      h->got.offset = no_offset;
      return true;
    }
  h->got.offset = ppc_elf_reserve_got (table, need);
  bool binds_locally = _oxel_elf_symbol_binds_locally (h, info, false);
  bool tls = h->type == STT_TLS;
  // The word's content is final at link time if its value does not depend on the load address and
  // no other module can supply the symbol. In a PIE the TLS offsets of its own symbols qualify, as
  // the main program's TLS block has a fixed position. The GOT word is reserved either way; only
  // the relocation is saved.
  bool resolved_here
    = (!pic || (info->output_kind == OXEL_OUTPUT_PIE && tls && binds_locally) || is_absolute (h))
      && (!table->elf.dynamic_sections_made || h->dynamic_index == -1 || binds_locally);
  if (resolved_here || ppc_undefweak_static (h, info))
    return true;
  return grow (h->type == STT_GNU_IFUNC ? table->elf.irelplt_section : table->elf.relgot_section, relocs);
}

bool
size_global_dynamic_relocs (ppc_elf_link_table *table, oxel_link_info *info, elf_link_hash_entry *h)
{
  ppc_elf_link_entry *ph = ppc_elf_entry (h);
  bool ifunc = h->type == STT_GNU_IFUNC;
  if (h->dynamic_relocs == nullptr)
    return true;
  // Without dynamic sections nothing applies ordinary dynamic relocations, but those of indirect
  // functions are still processed at startup. An undefined symbol with non-default visibility
  // cannot be supplied by another module, so relocations naming it would serve nothing.
  if ((!table->elf.dynamic_sections_made && !ifunc)
      || (elf_entry_is_undefined (h) && elf_st_visibility (h->other) != STV_DEFAULT) || ppc_undefweak_static (h, info))
    {
      h->dynamic_relocs = nullptr;
      return true;
    }
  if (!oxel_output_is_pic (info))
    {
      // In a non-PIC link, relocations survive for symbols that ppc_elf_settle_dynamic_symbol
      // chose not to copy, and for weak undefined ones that another module may define. A symbol
      // defined by an object has a fixed address, and one reached by the pic fixup has a GOT word
      // instead.
      bool wanted = h->dynamic_settled
                    || (h->ref_by_object && h->base.kind == LINK_SYM_WEAK_UNDEFINED
                        && (info->dynamic_undefined_weak != 0
                            || _oxel_elf_dynreloc_in_readonly_section (h) == nullptr));
      bool pic_fixup = h->protected_in_shared && ppc_entry_marked (ph, PPC_MARK_ADDR16_HA) && ppc_entry_marked (ph, PPC_MARK_ADDR16_LO)
                       && table->link_params->pic_fixup_mode > 0;
      if (wanted && !h->def_by_object && h->base.kind != LINK_SYM_COMMON && !pic_fixup)
        {
          if (!ppc_elf_make_undef_dynamic (info, h))
            return false;
          // Still without a dynamic index, the symbol cannot be named in a relocation, so its
          // relocations are dropped.
          if (h->dynamic_index == -1)
            h->dynamic_relocs = nullptr;
        }
      else
        h->dynamic_relocs = nullptr;
    }
  else
    {
      if (_oxel_elf_symbol_binds_locally (h, info, true))
        {
          // The distance to a symbol bound here is fixed, so its pc-relative relocations are
          // resolved now. A count of 5 with 2 pc-relative leaves 3; a count of 2 with 2 leaves
          // none, and the record is unlinked. Setting pc_count to 0 keeps it from being subtracted
          // twice.
          elf_dyn_reloc_count **link = &h->dynamic_relocs;
          while (*link != nullptr)
            {
              elf_dyn_reloc_count *p = *link;
              p->count -= p->pc_count;
              p->pc_count = 0;
              if (p->count == 0)
                *link = p->next;
              else
                link = &p->next;
            }
        }
      if (is_vxworks (table))
        {
          elf_dyn_reloc_count **link = &h->dynamic_relocs;
          while (*link != nullptr)
            if (in_vxworks_tls_vars (table, (*link)->section))
              *link = (*link)->next;
            else
              link = &(*link)->next;
        }
      // Tested after the thinning above, so that a symbol with no relocations left is not made
      // dynamic for their sake.
      if (h->dynamic_relocs != nullptr && !ppc_elf_make_undef_dynamic (info, h))
        return false;
    }
  for (elf_dyn_reloc_count *p = h->dynamic_relocs; p != nullptr; p = p->next)
    {
      // A discarded section is not written, so its relocations take no space, though the record
      // stays in the list.
      if (ppc_section_discarded (p->section))
        continue;
      asection *relocs = ifunc ? table->elf.irelplt_section : oxel_elf_section_data (p->section)->dynamic_relocs;
      if (!grow (relocs, p->count * rela_bytes))
        return false;
    }
  return true;
}

// Turns PLT requests into slots and stubs. All live requests of a symbol share one slot, while
// stubs may differ by request. size_global_got and size_global_dynamic_relocs run first and may
// give the symbol a dynamic index, which decides here between a real ".plt" slot and a local word.
bool
size_global_plt (ppc_elf_link_table *table, oxel_link_info *info, elf_link_hash_entry *h)
{
  ppc_elf_link_entry *ph = ppc_elf_entry (h);
  elf_link_global_table &elf = table->elf;
  bool pic = oxel_output_is_pic (info);
  bool ifunc = h->type == STT_GNU_IFUNC;
  bool keep_inline = !table->all_inline_plt_convertible && (ph->elf.target_mask & PLT_MASK_KEEP) != 0
                     && (ph->elf.target_mask & TLS_MASK_ANY) == 0;
  bool wanted = (elf.dynamic_sections_made && h->dynamic_index != -1) || ifunc
                || (h->needs_plt && h->dynamic_settled)
                || (h->needs_plt && h->def_by_object && !elf.dynamic_sections_made && keep_inline);
  bool any_slot = false;
  if (wanted)
    {
      bool first_done = false;
      uint64_t word = 0;
      unsigned stub_bytes = ppc_elf_call_stub_bytes (table, ph);
      for (ppc_elf_plt_entry *p = ppc_elf_plt_list (h); p != nullptr; p = p->next)
        {
          // The scan may leave requests whose references are gone. They stay in the list beside
          // live ones, so they need the mark instead of a stale count.
          if (p->slot.refcount <= 0)
            {
              p->slot.offset = no_offset;
              p->glink_stub_offset = no_offset;
              continue;
            }
          if (!ppc_elf_make_undef_dynamic (info, h))
            return false;
          bool first = !first_done;
          if (h->dynamic_index == -1)
            {
              if (!size_local_plt_request (info, table, p, ifunc, &first_done, &word, stub_bytes))
                return false;
            }
          else if (table->plt_layout != PPC32_PLT_SECURE)
            {
              p->glink_stub_offset = no_offset;
              if (first)
                {
                  asection *plt = elf.plt_section;
                  if (plt == nullptr || elf.relplt_section == nullptr)
                    return grow (nullptr, 0);
                  uint64_t initial = table->plt_header_bytes;
                  // The header is added with the first entry, so a link without PLT calls leaves
                  // ".plt" empty and the section can be dropped.
                  if (plt->size == 0)
                    plt->size = initial;
                  uint64_t entry = table->plt_entry_bytes;
                  // The slot offset is the entry's number times the slot spacing, which may be
                  // smaller than the entry size. Supposing a 72-byte header, 12-byte entries and
                  // 8-byte slots, the second entry finds a size of 84 and gets (84 - 72) / 12 * 8
                  // + 72 = 80.
                  word = entry == 0 ? 0 : (plt->size - initial) / entry * table->plt_slot_bytes + initial;
                  // Non-PIC code has the function's address built in, so the symbol is defined on
                  // its slot, and that address then stands for the function in the whole process.
                  if (!pic && h->def_by_shared && !h->def_by_object)
                    {
                      h->base.u.defined.section = plt;
                      h->base.u.defined.value = word;
                    }
                  // The limit is tested after this addition, so entry 8192 still takes one unit
                  // and the next one takes two. The number of relocations is not doubled.
                  plt->size += entry;
                  // Entries past the first 8192 of the BSS PLT need a
                  // longer sequence.
                  if (table->plt_layout == PPC32_PLT_BSS && entry != 0
                      && (plt->size - initial) / entry > bss_plt_direct_entries)
                    plt->size += entry;
                  elf.relplt_section->size += rela_bytes;
                  if (is_vxworks (table) && !ppc_elf_vxworks_size_plt_entry (table, info))
                    return false;
                  first_done = true;
                }
              p->slot.offset = word;
            }
          else
            {
              asection *plt = elf.plt_section;
              if (plt == nullptr || elf.relplt_section == nullptr || table->glink == nullptr)
                return grow (nullptr, 0);
              if (first)
                {
                  // The secure PLT has no header: slots are plain words counted from 0. Each new
                  // slot also adds a relocation, from which ppc_elf_size_sections_late derives the
                  // length of the branch table in ".glink".
                  word = plt->size;
                  plt->size += 4;
                  elf.relplt_section->size += rela_bytes;
                  first_done = true;
                }
              p->slot.offset = word;
              p->glink_stub_offset = no_offset;
              if (first || pic)
                {
                  reserve_stub (table, p, stub_bytes);
                  // In an executable a shared library's function is
                  // defined at its stub, so that its address is the same
                  // everywhere.
                  if (first && !pic && h->def_by_shared && !h->def_by_object)
                    {
                      h->base.u.defined.section = table->glink;
                      h->base.u.defined.value = p->glink_stub_offset;
                    }
                }
            }
          any_slot = true;
          if (ppc_elf_params_of (table).label_stubs && p->glink_stub_offset != no_offset
              && !label_stub (info, table, p, h->base.root.string))
            return false;
        }
    }
  // A null list is how later steps see that a symbol has no PLT entry: the walk lists a symbol for
  // writing when its list is non-null. So a list with nothing but dead requests must go as well.
  if (!wanted || !any_slot)
    {
      h->plt.list = nullptr;
      h->needs_plt = 0;
    }
  return true;
}
}

bool
ppc_elf_allocate_dynrelocs (oxel_link_hash_entry *entry, void *data)
{
  auto *info = static_cast<oxel_link_info *> (data);
  elf_link_hash_entry *h = elf_entry (entry);
  // An indirect entry only forwards to another one, which the walk visits itself; sizing both
  // would reserve the space twice.
  if (entry->kind == LINK_SYM_INDIRECT)
    return true;
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return false;
  // The order matters: the GOT and relocation steps can make the symbol dynamic, and the PLT step
  // depends on that. A failure stops the remaining steps.
  return size_global_got (table, info, h) && size_global_dynamic_relocs (table, info, h)
         && size_global_plt (table, info, h);
}

// ---------------------------------------------------------------------------
// Sizing the sections.

namespace
{
// A walk callback gets a single pointer and returns false to stop, so failure is recorded here for
// the caller to read after the walk.
struct walk_state
{
  oxel_link_info *info;
  bool failed;
};

// Does for one input's local symbols what the three steps above do for a global one. The GOT
// reference counts are overwritten in place by offsets, with -1 for none, so it may run once per
// input: a second run would take offsets for counts.
bool
size_input_locals (ppc_elf_link_table *table, oxel_link_info *info, oxel *file)
{
  bool pic = oxel_output_is_pic (info);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (s->format_data == nullptr)
        continue;
      for (ppc_elf_local_dyn_relocs *p = ppc_elf_section_data_of (s)->local_dyn_relocs; p != nullptr; p = p->next)
        {
          if (ppc_section_discarded (p->section) || in_vxworks_tls_vars (table, p->section) || p->count == 0)
            continue;
          // Relocations against an indirect function must go through its resolver, so they are
          // gathered in one section instead of the one paired with the section they patch.
          asection *relocs = p->ifunc ? table->elf.irelplt_section
                                      : oxel_elf_section_data (p->section)->dynamic_relocs;
          if (!grow (relocs, p->count * rela_bytes))
            return false;
          asection *out = p->section->output_section;
          // The dynamic linker has to make such a section writable while it relocates, and
          // DF_TEXTREL announces that. The count alone decides; a dropped record never gets here.
          if (out != nullptr && (out->flags & READONLY) != 0 && (out->flags & ALLOC) != 0)
            {
              info->flags |= DF_TEXTREL;
              report_map (info, "%pB: dynamic relocation in read-only section `%pA'\n", p->section->owner,
                          p->section);
            }
        }
    }

  int64_t *counts = ppc_elf_local_got_counts (file);
  if (counts == nullptr)
    return true;
  // For a symbol table, sh_info is the index of the first global symbol and thus the number of
  // locals. The counts, masks and PLT lists are parallel arrays of that length.
  uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
  uint8_t *masks = ppc_elf_local_access_masks (file);
  ppc_elf_plt_entry **plts = ppc_elf_local_plt_lists (file);
  Elf_Internal_Sym *locals = nullptr;
  bool ok = true;
  for (uint64_t i = 0; i < n && ok; i++)
    {
      uint8_t mask = masks[i];
      if (counts[i] <= 0)
        counts[i] = -1;
      else
        {
          // A local symbol is bound here by nature, so its local-dynamic accesses use the shared
          // module pair and add nothing to its own need.
          if ((mask & (TLS_MASK_ANY | TLS_MASK_LD)) == (TLS_MASK_ANY | TLS_MASK_LD))
            table->module_slot.refcount++;
          uint32_t need = ppc_elf_got_need (mask);
          if (need == 0)
            counts[i] = -1;
          else
            {
              counts[i] = (int64_t) ppc_elf_reserve_got (table, need);
              if (pic)
                {
                  // The symbols are read at the first GOT word of a PIC link and not before, since
                  // just their section index is wanted, to recognise absolute symbols.
                  if (locals == nullptr)
                    {
                      Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
                      locals = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
                      if (locals == nullptr)
                        locals = oxel_elf_get_elf_syms (file, symtab, n, 0, nullptr, nullptr, nullptr);
                      if (locals == nullptr)
                        return false;
                    }
                  bool absolute = locals[i].st_shndx == SHN_ABS;
                  bool pie_tls = info->output_kind == OXEL_OUTPUT_PIE && (mask & TLS_MASK_ANY) != 0;
                  // An absolute value does not change with the load address, and a PIE's own TLS
                  // offsets are known at link time, so neither needs a relocation. Otherwise a
                  // need of 8 costs 24 bytes, as for global symbols.
                  if (!absolute && !pie_tls)
                    ok = grow ((mask & (PLT_MASK_IFUNC | TLS_MASK_ANY)) == PLT_MASK_IFUNC ? table->elf.irelplt_section
                                                                                       : table->elf.relgot_section,
                               need * 3);
                }
            }
        }
      if (is_vxworks (table) || !ok)
        continue;
      bool ifunc = (mask & (PLT_MASK_IFUNC | TLS_MASK_ANY)) == PLT_MASK_IFUNC;
      bool keep = !table->all_inline_plt_convertible && (mask & (PLT_MASK_KEEP | TLS_MASK_ANY)) == PLT_MASK_KEEP;
      bool first_done = false;
      uint64_t word = 0;
      for (ppc_elf_plt_entry *p = plts[i]; p != nullptr && ok; p = p->next)
        {
          // Ordinary calls to a local function branch directly, so only indirect functions and
          // inline PLT sequences that must stay keep their requests.
          if (p->slot.refcount <= 0 || (!ifunc && !keep))
            {
              p->slot.offset = no_offset;
              p->glink_stub_offset = no_offset;
              continue;
            }
          ok = size_local_plt_request (info, table, p, ifunc, &first_done, &word, 16);
        }
    }
  Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
  // Symbols read here belong to this function, while those found in the header do not. With
  // keep_memory the header takes them over for later readers; otherwise they are freed.
  if (locals != nullptr && locals != reinterpret_cast<Elf_Internal_Sym *> (symtab->contents))
    {
      if (info->keep_memory)
        symtab->contents = reinterpret_cast<oxel_byte *> (locals);
      else
        free (locals);
    }
  return ok;
}

// The ".eh_frame" of ".glink": one CIE and one FDE; in a PIC link the
// resolver's bcl moves the return address into r0 for two instructions.
void
fill_glink_eh_frame (oxel *output, ppc_elf_link_table *table, bool pic_resolver)
{
  asection *eh = table->glink_eh_frame;
  oxel_byte *p = eh->contents;
  static constexpr oxel_byte cie[] = {
    0, 0, 0, 16,          // length
    0, 0, 0, 0,           // CIE id
    1,                    // version
    'z', 'R', 0,          // augmentation
    4,                    // code alignment
    0x7c,                 // data alignment -4
    65,                   // return address: lr
    1,                    // augmentation length
    0x1b,                 // FDE encoding: pc-relative signed 4-byte
    0x0c, 1, 0,           // DW_CFA_def_cfa r1, 0
  };
  static_assert (sizeof cie == 20);
  memcpy (p, cie, sizeof cie);
  // The table above spells the length in big-endian order, so it is written again in the byte
  // order of the output.
  oxel_put_32 (output, 16, p);
  p += sizeof cie;
  // The FDE's length leaves out the 20-byte CIE and the length field itself: a 40-byte section
  // gives 16. The 24 that follows is the distance from the CIE pointer, at offset 24, back to the
  // CIE at offset 0.
  oxel_put_32 (output, eh->size - 24, p);
  oxel_put_32 (output, 24, p + 4);
  oxel_put_32 (output, 0, p + 8);
  oxel_put_32 (output, table->glink->size, p + 12);
  // An augmentation length of 0 ends the fixed part: four 4-byte fields and this byte make 17, so
  // the instructions start at offset 37.
  p[16] = 0;
  p += 17;
  if (pic_resolver)
    {
      // The resolver takes the last 64 bytes of ".glink", and the return address moves to r0 8
      // bytes into it, hence 56. The advance is counted in code units of 4 bytes and uses the
      // shortest form that holds it. For a ".glink" of 256 bytes d is 200, words is 50, and the
      // single byte is 0x72.
      uint64_t d = table->glink->size - 56;
      uint64_t words = d / 4;
      if (d <= 255)
        *p++ = (oxel_byte) (0x40 | (words & 0x3f));
      else if (d <= 1023)
        {
          *p++ = 0x02;
          *p++ = (oxel_byte) words;
        }
      else if (d > 0x3ffff)
        {
          *p++ = 0x04;
          oxel_put_32 (output, words, p);
          p += 4;
        }
      else
        {
          *p++ = 0x03;
          oxel_put_16 (output, words, p);
          p += 2;
        }
      *p++ = 0x09;        // DW_CFA_register r65 in r0
      *p++ = 65;
      *p++ = 0;
      *p++ = 0x41;        // DW_CFA_advance_loc 4
      *p++ = 0x06;        // DW_CFA_restore_extended r65
      *p++ = 65;
    }
  // The bytes used come to 37 without the resolver's rules, and to 44, 45, 46 or 48 with them,
  // depending on the form of the advance. Rounded to 4 these are the 40, 44 and 48 chosen when the
  // section was sized, so the two places must change together. The padding stays zero, which is
  // DW_CFA_nop.
  uint64_t used = (uint64_t) (p - eh->contents);
  if (ppc_round_up (used, 2) != eh->size)
    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
}
}

// Runs after the symbols are settled, and its steps build on each other: the header size precedes
// the first GOT reservation, the references to the module pair are counted before it is reserved,
// and contents are allocated when no section grows any more.
bool
ppc_elf_size_sections_late (oxel *output, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  elf_link_global_table &elf = table->elf;
  oxel *owner = elf.dynamic_owner;
  if (owner == nullptr)
    return true;
  bool dynamic = elf.dynamic_sections_made;
  bool pic = oxel_output_is_pic (info);
  const ppc32_link_params &params = ppc_elf_params_of (table);

  // 1. The loader's name.
  if (dynamic && (info->output_kind == OXEL_OUTPUT_EXECUTABLE || info->output_kind == OXEL_OUTPUT_PIE)
      && !info->no_interpreter)
    {
      asection *interp = elf_owner_section (info, ".interp");
      if (interp == nullptr)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      else if (!ppc_set_default_interpreter (owner, interp))
        return false;
    }

  // 2. The GOT header.
  table->got_head_bytes = table->plt_layout == PPC32_PLT_SECURE ? 12 : 16;

  // 3. What the inputs' local symbols need.
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    if (ppc_is_elf_file (in) && (in->flags & DYNAMIC) == 0 && !size_input_locals (table, info, in))
      return false;

  // 4. What the global symbols need; the entries left with PLT requests
  // are listed for writing their entries, those with dynamic relocations
  // for the tags below.
  _oxel_elf_entry_list_free (&table->plt_entries);
  _oxel_elf_entry_list_free (&table->dynamic_reloc_entries);
  table->plt_entries.lost = table->dynamic_reloc_entries.lost = false;
  // The flag is raised again only after a complete walk, so lists left by a failed one are not
  // taken as whole.
  table->plt_entries_listed = false;
  walk_state walk {info, false};
  auto size_one = [] (oxel_link_hash_entry *e, void *data) {
    auto *w = static_cast<walk_state *> (data);
    if (ppc_elf_allocate_dynrelocs (e, w->info))
      {
        ppc_elf_link_table *t = ppc_elf_link_table_of (w->info);
        if (elf_entry (e)->plt.list != nullptr)
          _oxel_elf_entry_list_add (&t->plt_entries, elf_entry (e));
        if (elf_entry (e)->dynamic_relocs != nullptr)
          _oxel_elf_entry_list_add (&t->dynamic_reloc_entries, elf_entry (e));
        return true;
      }
    w->failed = true;
    return false;
  };
  if (ppc_elf_params_of (table).label_stubs)
    // Stub labels enter symbols into the table as the walk goes.
    oxel_link_hash_walk (info->link_table, size_one, &walk);
  else
    // Most symbols want no GOT word, no PLT slot and no dynamic relocation:
    // their sizing only clears their own requests, and the table's
    // reservations, lists and messages come from the others alone, which
    // are sized afterwards in the order of the table.
    _oxel_link_hash_walk_sifted (
      info->link_table,
      [] (oxel_link_hash_entry *e, void *data) {
        auto *w = static_cast<walk_state *> (data);
        if (e->kind == LINK_SYM_INDIRECT)
          return false;
        elf_link_hash_entry *h = elf_entry (e);
        // The tests match those of the three sizing steps: a GOT word wanted, dynamic relocations
        // present, or a live PLT request. A symbol that passes is left untouched here and sized
        // later.
        if (global_got_wanted (ppc_elf_link_table_of (w->info), h) || h->dynamic_relocs != nullptr)
          return true;
        for (const ppc_elf_plt_entry *p = ppc_elf_plt_list (h); p != nullptr; p = p->next)
          if (p->slot.refcount > 0)
            return true;
        // The result can be ignored: with no GOT word wanted, no dynamic relocations and no live
        // PLT request, each step merely clears its own field and returns true.
        ppc_elf_allocate_dynrelocs (e, w->info);
        return false;
      },
      size_one, &walk);
  if (walk.failed)
    return false;
  table->plt_entries_listed = true;

  // 5. The module pair all local-dynamic accesses share.
  if (table->module_slot.refcount <= 0)
    table->module_slot.offset = no_offset;
  else
    {
      // One pair serves every access counted in steps 3 and 4. An executable knows its own TLS
      // module number at link time; a shared library learns it when loaded, so only there is a
      // relocation needed.
      table->module_slot.offset = ppc_elf_reserve_got (table, 8);
      if (info->output_kind == OXEL_OUTPUT_SHARED && !grow (elf.relgot_section, rela_bytes))
        return false;
    }

  // 6. _GLOBAL_OFFSET_TABLE_ and the header.
  asection *got = elf.got_section;
  if (got != nullptr && !is_vxworks (table))
    {
      // A size above 0x8000 means ppc_elf_reserve_got has already put the header in the middle.
      // Otherwise it is appended now, after the last reservation. With 0x20 bytes of entries, the
      // secure PLT puts the symbol at 0x20 and ends at 0x2c; the BSS PLT leaves a word for the
      // blrl, giving 0x24 and 0x30.
      uint64_t at;
      if (got->size > 0x8000)
        at = 0x8000;
      else
        {
          at = got->size + (table->plt_layout == PPC32_PLT_SECURE ? 0 : 4);
          got->size += table->got_head_bytes;
        }
      if (elf.got_symbol != nullptr)
        elf.got_symbol->base.u.defined.value = at;
    }

  // 7. Small-data bases.
  elf_link_hash_entry *sda = table->sda_areas[0].base != nullptr ? &table->sda_areas[0].base->elf : nullptr;
  // In PIC output the small-data base coincides with _GLOBAL_OFFSET_TABLE_, so this must follow
  // step 6, which fixes that symbol's value.
  if (pic && sda != nullptr && elf.got_symbol != nullptr && elf_entry_is_defined (elf.got_symbol))
    {
      sda->base.u.defined.section = elf.got_symbol->base.u.defined.section;
      sda->base.u.defined.value = elf.got_symbol->base.u.defined.value;
    }
  // Relocations kept in the output may name the base symbol, so its section must survive. KEEP
  // stops step 10 from excluding a small-data section that is empty.
  if (info->emit_relocs || info->output_kind == OXEL_OUTPUT_RELOCATABLE)
    for (ppc_elf_linker_section &area : table->sda_areas)
      if (area.base != nullptr && area.base->elf.ref_by_object && elf_entry_is_defined (&area.base->elf)
          && area.base->elf.base.u.defined.section != nullptr)
        area.base->elf.base.u.defined.section->flags |= KEEP;

  // 8. The branch table and the resolver at the end of ".glink".
  asection *glink = table->glink;
  if (glink != nullptr && glink->size != 0 && dynamic)
    {
      table->glink_resolver_offset = glink->size;
      // Despite the name this is a number of bytes: a 12-byte relocation per PLT slot, divided by
      // 3, gives a 4-byte branch per slot.
      uint64_t table_words = elf.relplt_section != nullptr ? elf.relplt_section->size / 3 : 0;
      glink->size += table_words;
      // The last branch is left out, because that entry can fall through to the resolver. With 96
      // bytes of stubs and 3 slots: 96 + 12 - 4 = 104, rounded to 112, plus 64 is 176, and the
      // resolver starts at 112. With fix_ppc476 the rounding is to 64 bytes, giving 128 and 192.
      glink->size = glink->size >= 4 ? glink->size - 4 : 0;
      glink->size = ppc_round_up (glink->size, params.fix_ppc476 ? 6 : 4);
      glink->size += 64;
      if (params.label_stubs
          && (!ppc_define_local_symbol (info, "__glink", glink, table->glink_resolver_offset)
              || !ppc_define_local_symbol (info, "__glink_PLTresolve", glink, glink->size - 64)))
        return false;
    }

  // 9. The unwind information of ".glink".
  asection *eh = table->glink_eh_frame;
  if (eh != nullptr)
    {
      eh->size = 0;
      // The boundary matches the one-byte advance in fill_glink_eh_frame, which covers distances
      // up to 255. The size of ".glink" must be final here, or that function would not fill the
      // section exactly.
      if (glink != nullptr && glink->size != 0 && !ppc_section_discarded (eh) && _oxel_elf_has_unwind_frames (info))
        eh->size = pic && dynamic ? (glink->size - 56 < 256 ? 44 : 48) : 40;
    }

  // 10. Contents for what was sized; empty sections leave the output.
  bool relocs = false;
  // Code that names this symbol needs the section it stands in, so ".plt" and the GOT then stay
  // even when empty.
  bool plt_symbol = oxel_link_hash_lookup (info->link_table, "_PROCEDURE_LINKAGE_TABLE_", false, false, false)
                    != nullptr;
  for (asection *s = owner->sections; s != nullptr; s = s->next)
    {
      if ((s->flags & LINKER_CREATED) == 0)
        continue;
      bool droppable;
      if (s == elf.plt_section || s == got)
        droppable = !plt_symbol;
      else if (s == elf.iplt_section || s == table->local_plt || s == glink || s == eh || s == elf.gotplt_section
               || s == table->sbss_commons || s == elf.dynbss_section || s == elf.dynrelro_section
               || s == table->dynsbss_section)
        droppable = true;
      else if (s == table->sda_areas[0].section || s == table->sda_areas[1].section)
        droppable = (s->flags & KEEP) == 0;
      else if (s->name != nullptr && strncmp (s->name, ".rela", 5) == 0)
        {
          droppable = true;
          if (s->size != 0)
            {
              s->relocation_count = 0;
              relocs = true;
            }
        }
      else
        continue;
      // An empty section is flagged instead of unlinked, so the loop can go on along the list. One
      // that may not be dropped stays in the output with size 0.
      if (s->size == 0)
        {
          if (droppable)
            s->flags |= EXCLUDE;
          continue;
        }
      // Space without file contents, such as the copy areas, has a size but needs no buffer.
      if ((s->flags & CONTENTS) == 0)
        continue;
      // The memory comes zeroed and belongs to the owner's arena. fill_glink_eh_frame relies on
      // the zeros for its padding.
      s->contents = static_cast<oxel_byte *> (oxel_arena_zalloc (owner, s->size));
      if (s->contents == nullptr)
        return false;
    }

  // 11. Dynamic tags.
  if (dynamic)
    {
      // Nothing since the walk of step 4 has given an entry dynamic
      // relocations.
      if (!_oxel_elf_append_common_dynamic_tags (output, info, relocs, &table->dynamic_reloc_entries))
        return false;
      if (is_vxworks (table) && !vxworks_add_dynamic_tags (output, info))
        return false;
      if (table->plt_layout == PPC32_PLT_SECURE && glink != nullptr && glink->size != 0)
        {
          if (!_oxel_elf_append_dynamic_tag (info, DT_PPC_GOT, 0))
            return false;
          // plt.list is non-null here only if a PLT request of the symbol survived step 4, so the
          // tag is added just when calls to it go through the PLT.
          if (!params.no_tls_get_addr_optimize && table->tls_get_addr != nullptr
              && table->tls_get_addr->elf.plt.list != nullptr && !_oxel_elf_append_dynamic_tag (info, DT_PPC_OPT, 1))
            return false;
        }
    }

  // 12. The unwind information's bytes; the FDE's start is written once
  // ".glink" has an address.
  if (eh != nullptr && eh->contents != nullptr && eh->size != 0)
    fill_glink_eh_frame (output, table, pic && dynamic);
  return true;
}

// The small-data base symbols are hidden when no object refers to them, they have no dynamic
// index, and the output has neither section of their area. A base whose ".sdata" or ".sbss" exists
// stays visible even without references.
void
ppc_elf_hide_unused_sda_syms (oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return;
  static constexpr const char *names[2][3] = {{"_SDA_BASE_", ".sdata", ".sbss"}, {"_SDA2_BASE_", ".sdata2", ".sbss2"}};
  for (const auto &row : names)
    {
      oxel_link_hash_entry *e = oxel_link_hash_lookup (info->link_table, row[0], false, false, false);
      if (e == nullptr)
        continue;
      elf_link_hash_entry *h = elf_entry (e);
      if (h->ref_by_object || h->dynamic_index != -1)
        continue;
      if (oxel_lookup_section (info->output_file, row[1]) != nullptr
          || oxel_lookup_section (info->output_file, row[2]) != nullptr)
        continue;
      // Neither written as a local definition nor kept as a dynamic one.
      h->def_by_object = 0;
      h->forced_local = 0;
      h->ref_by_shared = 1;
    }
}

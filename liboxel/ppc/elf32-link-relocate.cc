// Relocating an input section of a 32-bit PowerPC final link.
//
// Each relocation's symbol is resolved, its value found by what the type's
// row says it refers to (an address, a branch target, a GOT word, a PLT
// word or call stub, an offset from a small-data base, the thread pointer
// or the TLS block), a dynamic relocation is written where the output
// cannot resolve the value itself, and the field is installed through the
// type's description with the overflow rule that fits the instruction.
//
// The 32-bit ABI reaches data through 16-bit halves: "lis rT,x@ha" and
// "addi/lwz rT,x@l(rT)". @ha adds 0x8000 before taking the upper half so
// that the signed low half completes it. GOT words are addressed from
// _GLOBAL_OFFSET_TABLE_ (the GOT pointer); PIC calls go through the PLT
// relative to r30, which points at the caller's ".got2" + 0x8000 (the
// addend of its PLTREL24 calls) or at the GOT pointer. Every place read or
// written is first checked to lie in the section. What relocation changes
// in the code itself (relaxed TLS sequences, branch hints, inline PLT
// calls, pic fixups, small-data registers, VLE split fields) is done by the
// section's rewriter (elf32-link-rewrite.cc).
#include "ppc/elf32-rewrite.h"

#include <cstring>

#include "elflink/eh-frame.h"
#include "elflink/merge.h"

namespace
{
using elf = elf32_class;

constexpr uint64_t no_offset = ~uint64_t (0);
constexpr oxel_vma TP_OFFSET = 0x7000;
constexpr oxel_vma DTP_OFFSET = 0x8000;

const char *
name_of (unsigned type)
{
  const reloc_howto_type *howto = ppc_howto_for_type (type);
  return howto != nullptr && howto->howto_name != nullptr ? howto->howto_name : "R_PPC_???";
}

// The type a dynamic relocation takes at an address: aligned and unaligned
// forms swap.
constexpr ppc_word_forms word_forms[] = {
  {R_PPC_ADDR32, R_PPC_UADDR32, 4},
  {R_PPC_ADDR16, R_PPC_UADDR16, 2},
};

unsigned
aligned_form (unsigned type, oxel_vma at)
{
  return ppc_aligned_form (type, at, word_forms);
}

// The types that make a dynamic relocation even against a symbol the
// output resolves, in a PIC link: all but the pc-relative ones (and, in an
// executable, the thread-pointer offsets).
bool
must_be_dynamic (const oxel_link_info *info, unsigned type)
{
  const ppc32_reloc_traits &t = ppc32_traits (type);
  if (t.has (PPC32_RF_PC_RELATIVE))
    return false;
  return !(t.has (PPC32_RF_PIE_PC_RELATIVE) && info->output_kind != OXEL_OUTPUT_SHARED);
}

// One relocation while its steps run.
struct reloc_state
{
  Elf_Internal_Rela *rel = nullptr;
  unsigned type = 0;
  uint64_t index = 0;
  const reloc_howto_type *howto = nullptr;
  ppc_elf_link_entry *h = nullptr;
  Elf_Internal_Sym *sym = nullptr;
  asection *sec = nullptr;
  const char *sym_name = "";
  oxel_vma S = 0;
  oxel_vma A = 0;
  oxel_vma P = 0;
  bool unresolved = false;
  bool ifunc = false;
  bool store = true;            // the field gets a value
  bool dynamic = false;         // the value may need a dynamic relocation
  bool reported = false;        // reported unresolved already
  bool rewritten = false;       // a rewrite set the value: installed as it is

  const ppc32_reloc_traits &traits () const { return ppc32_traits (type); }
};

struct relocator;
using kind_handler = void (relocator::*) (reloc_state &);

// The state of one relocate_section call.
struct relocator : ppc_section_relocation<ppc_elf_link_table>
{
  asection *got2;
  oxel_vma got_pointer;
  oxel_vma tls_base;
  bool pic;
  bool tls_vars;                // a VxWorks ".tls_vars": no dynamic relocations
  int ok = 1;
  ppc32_section_rewriter *rw = nullptr;

  // The generic final relocation; also in the space relaxation added after
  // the input's own bytes, which the generic bound does not reach.
  oxel_reloc_status_type apply_final (const reloc_howto_type *howto, uint64_t offset, oxel_vma S, oxel_vma A) const
  {
    uint64_t own = section->prior_size != 0 ? section->prior_size : section->size;
    if (offset + howto->field_size <= own || !fits (offset, howto->field_size))
      return _oxel_apply_final_reloc (howto, input, section, contents, offset, S, A);
    oxel_vma value = S + A;
    if (howto->pc_relative)
      {
        value -= ppc_output_address_of (section);
        if (howto->pc_offset_included)
          value -= offset;
      }
    return _oxel_relocate_contents (howto, input, value, contents + offset);
  }
  uint32_t get32 (uint64_t offset) const { return (uint32_t) input->vector->data_get32 (contents + offset); }
  void put32 (uint32_t value, uint64_t offset) { input->vector->data_put32 (value, contents + offset); }

  oxel_vma place (uint64_t offset) const { return ppc_output_address_of (section) + offset; }

  void fail (int error)
  {
    oxel_set_error ((oxel_error_type) error);
    ok = 0;
  }

  // The table's once-set marks of IRELATIVE relocations: beside other
  // sections' relocation a mark not yet set is only read (the marks share
  // their byte with others).
  void note_local_ifunc_reloc ()
  {
    if (table->has_local_ifunc_reloc == 0 && !_oxel_speculation_refuses ())
      table->has_local_ifunc_reloc = 1;
  }
  void note_maybe_local_ifunc_reloc ()
  {
    if (table->may_have_local_ifunc_reloc == 0 && !_oxel_speculation_refuses ())
      table->may_have_local_ifunc_reloc = 1;
  }

  // "%pB: reloc %#x unsupported": types this pass leaves to others.
  void not_supported (reloc_state &st)
  {
    _oxel_report_error ("%pB: reloc %#x unsupported", input, st.type);
    fail (OXEL_ERROR_INVALID_VALUE);
    st.store = false;
  }

  // The PLT request of a call or PLT access: in a PIC link its addend
  // picks the caller's ".got2" when it is 0x8000 or more.
  ppc_elf_plt_entry *plt_request (const reloc_state &st, uint64_t addend) const
  {
    ppc_elf_plt_entry *list = nullptr;
    if (st.h != nullptr)
      list = ppc_elf_plt_list (&st.h->elf);
    else if (ppc_elf_plt_entry **lists = ppc_elf_local_plt_lists (input); lists != nullptr && st.index < local_count)
      list = lists[st.index];
    if (list == nullptr)
      return nullptr;
    bool by_got2 = pic && addend >= 0x8000;
    return ppc_elf_find_plt_entry (list, by_got2 ? got2 : nullptr, by_got2 ? addend : 0);
  }

  // Where a call through REQUEST goes: its ".plt" word under the BSS PLT
  // for a dynamic symbol, else its ".glink" stub.
  bool call_target (const reloc_state &st, const ppc_elf_plt_entry *request, oxel_vma *to) const
  {
    asection *plt = table->elf.plt_section;
    bool dynamic_symbol = st.h != nullptr && st.h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made;
    if (table->plt_layout != PPC32_PLT_SECURE && dynamic_symbol && plt != nullptr && request->slot.offset != no_offset)
      {
        *to = ppc_output_address_of (plt) + request->slot.offset;
        return true;
      }
    if (table->glink == nullptr || request->glink_stub_offset == no_offset)
      return false;
    *to = (ppc_output_address_of (table->glink) + request->glink_stub_offset) & ~oxel_vma (1);
    return true;
  }

  // The output address of the PLT word of REQUEST.
  bool plt_word (const reloc_state &st, const ppc_elf_plt_entry *request, oxel_vma *word) const
  {
    if (request->slot.offset == no_offset)
      return false;
    asection *s;
    if (st.h != nullptr && st.h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made)
      s = table->elf.plt_section;
    else if (st.ifunc)
      s = table->elf.iplt_section;
    else
      s = table->local_plt;
    if (s == nullptr)
      return false;
    *word = ppc_output_address_of (s) + request->slot.offset;
    return true;
  }

  // ---------------------------------------------------------------------------
  // Values by kind.

  void value_none (reloc_state &st) { st.store = false; }

  void value_branch (reloc_state &st)
  {
    bool got_symbol = st.h != nullptr && &st.h->elf == table->elf.got_symbol;
    if (st.h != nullptr && !got_symbol && !_oxel_elf_symbol_binds_locally (&st.h->elf, info, true))
      st.dynamic = true;
  }

  void value_abs_branch (reloc_state &st)
  {
    if (pic || st.h != nullptr)
      st.dynamic = true;
  }

  void value_plt_call (reloc_state &st)
  {
    ppc_elf_plt_entry *request = plt_request (st, st.A);
    oxel_vma to = 0;
    if (request != nullptr && call_target (st, request, &to))
      {
        st.S = to;
        st.unresolved = false;
      }
    st.A = 0;
  }

  void value_local_call (reloc_state &st)
  {
    if (st.unresolved && st.h != nullptr)
      {
        if (_oxel_speculation_refuses ())
          return;
        if (info->hooks != nullptr && info->hooks->unresolved_reference != nullptr)
          info->hooks->unresolved_reference (info, st.sym_name, input, section, st.rel->r_offset, true);
        st.reported = true;
      }
    else if (st.h != nullptr && pic && st.h->elf.type == STT_GNU_IFUNC)
      {
        report ("%X%H: @local call to ifunc %s\n", input, section, st.rel->r_offset, st.sym_name);
        ok = 0;
      }
  }

  void value_rel32 (reloc_state &st)
  {
    if (st.h != nullptr && &st.h->elf != table->elf.got_symbol)
      st.dynamic = true;
  }

  void value_dynamic_only (reloc_state &st)
  {
    _oxel_report_error ("%pB: %s unsupported", input, name_of (st.type));
    fail (OXEL_ERROR_BAD_OPERATION);
    st.store = false;
  }

  void value_plt (reloc_state &st)
  {
    ppc_elf_plt_entry *request = plt_request (st, st.A);
    oxel_vma word = 0;
    if (request == nullptr || !plt_word (st, request, &word))
      {
        // The call binds locally: its inline PLT sequence becomes a
        // direct call.
        inline_plt (st);
        return;
      }
    if (table->plt_layout != PPC32_PLT_SECURE && st.type != R_PPC_PLT16_HI)
      {
        report ("%X%P: %H: %s relocation unsupported for bss-plt\n", input, section, st.rel->r_offset,
                name_of (st.type));
        ok = 0;
      }
    if (pic)
      {
        oxel_vma base = st.A >= 0x8000 && got2 != nullptr ? ppc_output_address_of (got2) + st.A : got_pointer;
        st.S = word - base;
      }
    else
      st.S = word;
    st.A = 0;
    st.unresolved = false;
    st.sec = nullptr;
  }

  void value_plt_seq (reloc_state &st)
  {
    // The marked instructions of an inline PLT call stay as they are
    // unless the call binds locally.
    ppc_elf_plt_entry *request = plt_request (st, st.A);
    oxel_vma word = 0;
    if (request == nullptr || !plt_word (st, request, &word))
      {
        inline_plt (st);
        return;
      }
    if (table->plt_layout != PPC32_PLT_SECURE)
      {
        report ("%X%P: %H: %s relocation unsupported for bss-plt\n", input, section, st.rel->r_offset,
                name_of (st.type));
        ok = 0;
      }
    st.store = false;
  }

  // The instruction rewrites (elf32-link-rewrite.cc) see a relocation as a
  // site; what they change comes back.
  ppc32_rewrite_site site_of (const reloc_state &st, uint32_t i) const
  {
    return {i, st.rel, st.type, st.index, st.h, st.sec, st.sym_name, st.S, st.A, st.P};
  }

  void take_rewrite (reloc_state &st, const ppc32_rewrite_site &site, ppc32_rewrite_step step)
  {
    switch (step)
      {
      case ppc32_rewrite_step::done:
        st.store = false;
        break;
      case ppc32_rewrite_step::unresolved:
        st.unresolved = true;
        break;
      case ppc32_rewrite_step::install:
        st.S = site.S;
        st.A = site.A;
        st.sec = site.sec;
        st.unresolved = false;
        st.rewritten = true;
        break;
      case ppc32_rewrite_step::go_on: case ppc32_rewrite_step::again:
        break;
      }
  }

  void inline_plt (reloc_state &st)
  {
    ppc32_rewrite_site site = site_of (st, (uint32_t) (st.rel - relocs));
    ppc32_rewrite_step step = rw->inline_plt (site);
    if (step == ppc32_rewrite_step::go_on)
      {
        // PLTCALL turned into a branch.
        st.type = site.type;
        st.howto = ppc_howto_for_type (st.type);
        value_branch (st);
        return;
      }
    take_rewrite (st, site, step);
  }

  void value_sdai16 (reloc_state &st) { value_sda_pointer (st, 0); }
  void value_sda2i16 (reloc_state &st) { value_sda_pointer (st, 1); }

  void value_sda_pointer (reloc_state &st, unsigned area)
  {
    ppc32_rewrite_site site = site_of (st, (uint32_t) (st.rel - relocs));
    take_rewrite (st, site, rw->sda_pointer (site, area));
  }

  void value_sda21 (reloc_state &st)
  {
    ppc32_rewrite_site site = site_of (st, (uint32_t) (st.rel - relocs));
    take_rewrite (st, site, rw->sda21 (site));
  }

  void value_vle_split (reloc_state &st)
  {
    ppc32_rewrite_site site = site_of (st, (uint32_t) (st.rel - relocs));
    take_rewrite (st, site, rw->vle_split (site));
  }

  bool rewrite (reloc_state &st, uint32_t i, bool *again);
  void relocate_one (uint32_t &i, int round);

  // A value relative to a small-data base that must lie in one of the
  // named output sections.
  void value_small_data (reloc_state &st, const char *base_name, const char *a, const char *b)
  {
    if (st.sec == nullptr)
      {
        st.unresolved = true;
        return;
      }
    oxel_link_hash_entry *base = oxel_link_hash_lookup (info->link_table, base_name, false, false, true);
    elf_link_hash_entry *e = base != nullptr ? elf_entry (base) : nullptr;
    if (e == nullptr || !elf_entry_is_defined (e))
      {
        st.unresolved = true;
        return;
      }
    st.A -= e->base.u.defined.value + ppc_output_address_of (e->base.u.defined.section);
    const char *out = st.sec->output_section != nullptr ? st.sec->output_section->name : "";
    if (strcmp (out, a) != 0 && strcmp (out, b) != 0)
      {
        _oxel_report_error ("%pB: the target (%s) of a %s relocation is in the wrong output section (%s)", input,
                            st.sym_name, name_of (st.type), out);
        fail (OXEL_ERROR_INVALID_VALUE);
      }
  }

  void value_sdarel (reloc_state &st) { value_small_data (st, "_SDA_BASE_", ".sdata", ".sbss"); }
  void value_sda2rel (reloc_state &st) { value_small_data (st, "_SDA2_BASE_", ".sdata2", ".sbss2"); }

  void value_sectoff (reloc_state &st)
  {
    if (st.sec == nullptr || st.sec->output_section == nullptr)
      {
        st.unresolved = true;
        return;
      }
    st.A -= st.sec->output_section->vma;
  }

  void value_naddr (reloc_state &st)
  {
    st.A = st.A - st.S;
    st.S = 0;
  }

  void value_dtpmod (reloc_state &st)
  {
    st.S = 1;
    st.A = 0;
    st.dynamic = true;
  }

  void value_dtprel (reloc_state &st)
  {
    st.A -= tls_base + DTP_OFFSET;
    if (st.type == R_PPC_DTPREL32)
      st.dynamic = true;
  }

  void value_tprel (reloc_state &st)
  {
    // An undefined weak symbol the output cannot name: the access becomes
    // its D-form with r2, the thread pointer, as base.
    if (st.type != R_PPC_TPREL32 && st.h != nullptr && st.h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
        && st.h->elf.dynamic_index == -1)
      {
        uint64_t at = st.rel->r_offset & ~uint64_t (3);
        if (fits (at, 4))
          {
            uint32_t insn = _oxel_elf_ppc_at_tprel_to_dform (get32 (at), 2);
            if (insn != 0)
              put32 (insn, at);
          }
        st.store = false;
        return;
      }
    st.A -= tls_base + TP_OFFSET;
    st.dynamic = true;
  }

  void value_address (reloc_state &st) { st.dynamic = true; }

  void value_plain (reloc_state &) {}

  void value_toc16 (reloc_state &st)
  {
    if (st.sec == nullptr)
      {
        st.unresolved = true;
        return;
      }
    if (strcmp (st.sec->name, ".got") != 0 && strcmp (st.sec->name, ".cgot") != 0)
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
    st.A -= ppc_output_address_of (st.sec) + 0x8000;
  }

  // GOT words (step 8): the symbol's group, written once.
  void value_got (reloc_state &st);
  bool got_group (reloc_state &st, uint64_t **offset_slot, uint8_t *mask);
  void write_got_group (reloc_state &st, uint64_t start, uint8_t mask, bool with_ld_pair);

  // The dynamic-relocation path (step 7).
  bool needs_dynamic_reloc (const reloc_state &st) const;
  bool emit_dynamic_reloc (reloc_state &st);

  // Trampolines that branch relaxation added.
  ppc_elf_grown_section grown () const
  {
    return {info, input, section, contents, relocs, count, pic, info->output_kind == OXEL_OUTPUT_RELOCATABLE};
  }
  bool complete_trampoline (reloc_state &st);

  void resolve (reloc_state &st);
  void redirect_ifunc (reloc_state &st);
  void store_value (reloc_state &st);
  int run ();
};

// One handler per kind, in the order of ppc32_reloc_kind.
constexpr kind_handler kind_handlers[] = {
  &relocator::not_supported,          // UNKNOWN
  &relocator::value_none,             // MARKER
  &relocator::value_none,             // VTABLE_PARENT
  &relocator::value_none,             // VTABLE_SLOT
  &relocator::value_branch,           // BRANCH
  &relocator::value_branch,           // VLE_BRANCH
  &relocator::value_abs_branch,       // ABS_BRANCH
  &relocator::value_local_call,       // LOCAL24PC
  &relocator::value_plt_call,         // PLTREL24
  &relocator::value_got,              // GOT
  &relocator::value_plt,              // PLT
  &relocator::value_dynamic_only,     // PLT_WORD
  &relocator::value_plt_seq,          // PLT_SEQ
  &relocator::value_plt_seq,          // PLT_CALL
  &relocator::value_address,          // ADDRESS
  &relocator::value_rel32,            // REL32
  &relocator::value_plain,            // REL16
  &relocator::value_plain,            // REL16DX_HA
  &relocator::value_plain,            // 16DX_HA
  &relocator::value_tprel,            // TPREL
  &relocator::value_dtprel,           // DTPREL
  &relocator::value_dtpmod,           // DTPMOD
  &relocator::value_sdarel,           // SDAREL16
  &relocator::value_sectoff,          // SECTOFF
  &relocator::value_naddr,            // NADDR
  &relocator::value_sdai16,           // SDAI16
  &relocator::value_sda2i16,          // SDA2I16
  &relocator::value_sda2rel,          // SDA2REL
  &relocator::value_sda21,            // SDA21
  &relocator::value_vle_split,        // VLE_SPLIT
  &relocator::value_toc16,            // TOC16
  &relocator::value_dynamic_only,     // DYNAMIC_ONLY
  &relocator::value_none,             // TRAMPOLINE: completed before the kinds run
};
static_assert (std::size (kind_handlers) == PPC32_RK_TRAMPOLINE + 1);

// ---------------------------------------------------------------------------
// The symbol and its value.

void
relocator::resolve (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  if (st.index < local_count)
    {
      Elf_Internal_Sym *sym = &locals[st.index];
      st.sym = sym;
      st.sec = local_sections != nullptr ? local_sections[st.index] : nullptr;
      // Messages name the symbol, or for a section symbol its section.
      // Beside other sections' relocation the name is left unread: the
      // string table may have to come from the file, which is not this
      // thread's own, and only messages use it, which are refused there.
      const char *name = nullptr;
      if (sym->st_name != 0 && _oxel_current_speculation () == nullptr)
        name = oxel_elf_section_string_at (input, oxel_elf_object_data (input)->symtab_header.sh_link, sym->st_name);
      else if (st.sec != nullptr)
        name = st.sec->name;
      st.sym_name = name != nullptr ? name : "";
      st.S = ppc_local_symbol_value (output, sym, &st.sec, rel);
      st.ifunc = elf_st_type (sym->st_info) == STT_GNU_IFUNC;
      return;
    }
  elf_link_hash_entry *e = nullptr;
  if (!symbol_entry (st.index, rel, &e))
    {
      fail (OXEL_ERROR_INVALID_VALUE);
      st.store = false;
      return;
    }
  if (e == nullptr)
    {
      st.unresolved = true;
      return;
    }
  st.h = ppc_elf_entry (e);
  st.sym_name = e->base.root.string;
  st.ifunc = e->type == STT_GNU_IFUNC;
  if (elf_entry_is_defined (e))
    {
      st.sec = e->base.u.defined.section;
      if (st.sec == nullptr || st.sec->output_section == nullptr)
        st.unresolved = true;
      else
        st.S = e->base.u.defined.value + ppc_output_address_of (st.sec);
    }
  else if (e->base.kind == LINK_SYM_WEAK_UNDEFINED)
    st.S = 0;
  else if (e->base.kind == LINK_SYM_UNDEFINED)
    {
      st.S = 0;
      report_undefined (e, rel);
      st.reported = true;
    }
  else
    st.unresolved = true;
}

// Calls of indirect functions and their PLT accesses go through the PLT.
void
relocator::redirect_ifunc (reloc_state &st)
{
  bool applies = st.h != nullptr ? st.h->elf.type == STT_GNU_IFUNC
                                 : st.ifunc && table->plt_layout != PPC32_PLT_VXWORKS;
  const ppc32_reloc_traits &t = st.traits ();
  if (!applies || !(t.has (PPC32_RF_BRANCH) || t.kind == PPC32_RK_PLT))
    return;
  ppc_elf_plt_entry *request = plt_request (st, st.type == R_PPC_PLTREL24 || t.kind == PPC32_RK_PLT ? st.A : 0);
  if (request == nullptr)
    return;
  if (request->got2 != nullptr && table->plt_layout != PPC32_PLT_SECURE
      && (st.h == nullptr || st.h->elf.dynamic_index == -1))
    {
      report ("%X%H: unsupported bss-plt -fPIC ifunc %s\n", input, section, st.rel->r_offset, st.sym_name);
      ok = 0;
    }
  oxel_vma to = 0;
  if (call_target (st, request, &to))
    {
      st.S = to;
      st.unresolved = false;
    }
}

// ---------------------------------------------------------------------------
// GOT words.

// The offset slot and access mask of the symbol's group: the entry's, the
// local array's, or for a local-dynamic access of a symbol that binds
// locally the module slot.
bool
relocator::got_group (reloc_state &st, uint64_t **offset_slot, uint8_t *mask)
{
  uint8_t kind = st.traits ().got_mask;
  bool ld = (kind & TLS_MASK_LD) != 0;
  if (st.h != nullptr)
    {
      if (ld && _oxel_elf_symbol_binds_locally (&st.h->elf, info, false))
        {
          *offset_slot = &table->module_slot.offset;
          *mask = TLS_MASK_ANY | TLS_MASK_LD;
          return true;
        }
      *offset_slot = &st.h->elf.got.offset;
      *mask = st.h->elf.target_mask;
      return true;
    }
  if (ld)
    {
      *offset_slot = &table->module_slot.offset;
      *mask = TLS_MASK_ANY | TLS_MASK_LD;
      return true;
    }
  int64_t *counts = ppc_elf_local_got_counts (input);
  uint8_t *masks = ppc_elf_local_access_masks (input);
  if (counts == nullptr || masks == nullptr || st.index >= local_count)
    return false;
  *offset_slot = reinterpret_cast<uint64_t *> (&counts[st.index]);
  *mask = masks[st.index];
  return true;
}

void
relocator::write_got_group (reloc_state &st, uint64_t start, uint8_t mask, bool with_ld_pair)
{
  asection *got = table->elf.got_section;
  asection *relgot = table->elf.relgot_section;
  bool tls = (mask & TLS_MASK_ANY) != 0;
  bool ifunc = st.ifunc && !tls;
  bool dynamic_sections = table->elf.dynamic_sections_made;
  // Against the symbol, against index 0, or no relocation.
  int64_t dyn_index = -1;
  bool relocate = false;
  if (st.h != nullptr && st.h->elf.dynamic_index != -1 && dynamic_sections
      && !_oxel_elf_symbol_binds_locally (&st.h->elf, info, false))
    {
      dyn_index = st.h->elf.dynamic_index;
      relocate = true;
    }
  else if (pic)
    {
      bool absolute = st.sec == &oxel_abs_section || (st.sym != nullptr && st.sym->st_shndx == SHN_ABS);
      bool weak_invisible
        = st.h != nullptr && st.h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
          && (elf_st_visibility (st.h->elf.other) != STV_DEFAULT || info->dynamic_undefined_weak == 0);
      bool pie_tls = info->output_kind == OXEL_OUTPUT_PIE && tls;
      if (!absolute && !weak_invisible && !pie_tls)
        {
          dyn_index = 0;
          relocate = true;
        }
    }
  if (ifunc && !relocate)
    {
      dyn_index = 0;
      relocate = true;
    }
  asection *relocs = ifunc ? table->elf.irelplt_section : relgot;
  oxel_vma S = st.S;
  oxel_vma at = start;
  auto put_word = [&] (uint64_t offset, uint32_t value) {
    if (got == nullptr || got->contents == nullptr || offset > got->size || got->size - offset < 4)
      {
        report ("%X%P: %pB: GOT word %#lx lies outside %pA\n", input, (unsigned long) offset, got);
        fail (OXEL_ERROR_INVALID_VALUE);
        return;
      }
    output->vector->data_put32 (value, got->contents + offset);
  };
  auto relocate_word = [&] (uint64_t offset, unsigned type, oxel_vma addend) {
    Elf_Internal_Rela r {};
    r.r_offset = ppc_output_address_of (got) + offset;
    r.r_info = elf::r_info ((uint64_t) (dyn_index < 0 ? 0 : dyn_index), type);
    r.r_addend = dyn_index == 0 ? addend : 0;
    if (relocs == table->elf.irelplt_section)
      {
        if (dyn_index == 0)
          note_local_ifunc_reloc ();
        else if (st.sec != nullptr && st.sec->output_section != nullptr)
          note_maybe_local_ifunc_reloc ();
      }
    if (!ppc_elf_append_dynamic_reloc (output, relocs, &r))
      fail (OXEL_ERROR_INVALID_VALUE);
  };
  oxel_vma tls_offset = S - tls_base;
  if (with_ld_pair)
    {
      if (relocate)
        {
          relocate_word (at, R_PPC_DTPMOD32, 0);
          put_word (at, 0);
        }
      else
        put_word (at, 1);
      put_word (at + 4, 0);
      at += 8;
    }
  if ((mask & TLS_MASK_ANY) != 0 && (mask & TLS_MASK_GD) != 0)
    {
      if (relocate)
        {
          relocate_word (at, R_PPC_DTPMOD32, 0);
          relocate_word (at + 4, R_PPC_DTPREL32, tls_offset);
          put_word (at, 0);
          put_word (at + 4, 0);
        }
      else
        {
          put_word (at, 1);
          put_word (at + 4, (uint32_t) (tls_offset - DTP_OFFSET));
        }
      at += 8;
    }
  if ((mask & TLS_MASK_ANY) != 0 && (mask & TLS_MASK_DTPREL) != 0)
    {
      if (relocate)
        {
          relocate_word (at, R_PPC_DTPREL32, tls_offset);
          put_word (at, 0);
        }
      else
        put_word (at, (uint32_t) (tls_offset - DTP_OFFSET));
      at += 4;
    }
  if ((mask & TLS_MASK_ANY) != 0 && (mask & (TLS_MASK_TPREL | TLS_MASK_GD_TO_IE)) != 0)
    {
      if (relocate)
        {
          relocate_word (at, R_PPC_TPREL32, tls_offset);
          put_word (at, 0);
        }
      else
        put_word (at, (uint32_t) (tls_offset - TP_OFFSET));
      at += 4;
    }
  if ((mask & TLS_MASK_ANY) == 0)
    {
      if (relocate)
        {
          unsigned type = dyn_index != 0 ? R_PPC_GLOB_DAT : ifunc ? R_PPC_IRELATIVE : R_PPC_RELATIVE;
          relocate_word (at, type, S);
          put_word (at, dyn_index != 0 ? 0 : (uint32_t) S);
        }
      else
        put_word (at, (uint32_t) S);
    }
}

void
relocator::value_got (reloc_state &st)
{
  if (st.A != 0)
    {
      report ("%H: non-zero addend on %s reloc against `%s'\n", input, section, st.rel->r_offset, name_of (st.type),
              st.sym_name);
      st.A = 0;
    }
  asection *got = table->elf.got_section;
  uint64_t *slot = nullptr;
  uint8_t mask = 0;
  if (got == nullptr || !got_group (st, &slot, &mask) || *slot == no_offset
      || (*slot & ~uint64_t (1)) >= got->size)
    {
      // A section the scan did not see: its GOT words were never sized.
      report ("%X%H: %s reloc against `%s' has no GOT entry\n", input, section, st.rel->r_offset, name_of (st.type),
              st.sym_name);
      fail (OXEL_ERROR_INVALID_VALUE);
      st.store = false;
      return;
    }
  uint8_t kind = st.traits ().got_mask;
  bool ld_kind = (kind & TLS_MASK_LD) != 0;
  bool module_group = slot == &table->module_slot.offset;
  // A symbol that does not bind locally carries its own local-dynamic pair
  // at the front of its group.
  bool with_ld_pair = module_group || ((mask & (TLS_MASK_ANY | TLS_MASK_LD)) == (TLS_MASK_ANY | TLS_MASK_LD));
  uint64_t start = *slot & ~uint64_t (1);
  // The first relocation to reach the group writes it: that is the one
  // first in order, so a relocation beside others leaves it alone.
  if ((*slot & 1) == 0 && !_oxel_speculation_refuses ())
    {
      write_got_group (st, start, module_group ? uint8_t (TLS_MASK_ANY | TLS_MASK_LD) : mask, with_ld_pair);
      *slot |= 1;
    }
  uint64_t word = start;
  if (!ld_kind)
    {
      if (with_ld_pair && !module_group)
        word += 8;
      bool gd_pair = (mask & TLS_MASK_ANY) != 0 && (mask & TLS_MASK_GD) != 0;
      bool after_gd = (kind & (TLS_MASK_DTPREL | TLS_MASK_TPREL)) != 0 || kind == 0;
      if (after_gd && gd_pair)
        word += 8;
      bool dtprel_word = (mask & TLS_MASK_ANY) != 0 && (mask & TLS_MASK_DTPREL) != 0;
      if (((kind & TLS_MASK_TPREL) != 0 || kind == 0) && dtprel_word)
        word += 4;
    }
  st.S = ppc_output_address_of (got) + word - got_pointer;
  st.sec = nullptr;
  st.unresolved = false;
}

// ---------------------------------------------------------------------------
// Dynamic relocations.

bool
relocator::needs_dynamic_reloc (const reloc_state &st) const
{
  if (!st.dynamic || (section->flags & ALLOC) == 0 || tls_vars)
    return false;
  if (pic)
    {
      if (st.h == nullptr)
        return must_be_dynamic (info, st.type);
      if (st.h->elf.dynamic_relocs == nullptr)
        return false;
      bool pc = false;
      for (elf_dyn_reloc_count *c = st.h->elf.dynamic_relocs; c != nullptr; c = c->next)
        pc |= c->pc_count != 0;
      return pc || must_be_dynamic (info, st.type);
    }
  return st.h != nullptr && st.h->elf.dynamic_relocs != nullptr;
}

// Writes the dynamic relocation; false when the field is to be left alone
// (its place was removed).
bool
relocator::emit_dynamic_reloc (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  int64_t mapped = _oxel_elf_map_section_offset (output, info, section, rel->r_offset);
  if (mapped < -2)
    {
      // Reported by the mapping.
      ok = 0;
      return false;
    }
  bool removed = mapped == -1 || mapped == -2;
  bool install = mapped != -1;
  Elf_Internal_Rela out {};
  out.r_offset = removed ? 0 : ppc_output_address_of (section) + (oxel_vma) mapped;
  unsigned type = aligned_form (st.type, out.r_offset);
  asection *relocs = oxel_elf_section_data (section)->dynamic_relocs;
  bool binds_locally = st.h == nullptr || _oxel_elf_symbol_binds_locally (&st.h->elf, info, false);
  // The relocation's own addend: the value steps may have moved A to a
  // base the dynamic linker adds itself.
  oxel_vma own_addend = rel->r_addend;
  if (binds_locally)
    {
      out.r_addend = st.S + own_addend;
      if (st.ifunc && type == R_PPC_ADDR32)
        {
          out.r_info = elf::r_info (0, R_PPC_IRELATIVE);
          relocs = table->elf.irelplt_section;
          note_local_ifunc_reloc ();
        }
      else if (type == R_PPC_ADDR32)
        out.r_info = elf::r_info (0, R_PPC_RELATIVE);
      else if (st.ifunc)
        {
          report ("%H: relocation %s for indirect function %s unsupported\n", input, section, rel->r_offset,
                  name_of (st.type), st.sym_name);
          fail (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      else
        {
          // Against the output section's symbol.
          uint64_t index = 0;
          asection *osec = st.sec != nullptr ? st.sec->output_section : nullptr;
          if (st.sec != nullptr && st.sec != &oxel_abs_section && st.sec->owner == nullptr)
            {
              fail (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          // The 32-bit dynamic linker takes a local symbol's value as the
          // load bias alone: the addend stays the full link-time address,
          // whichever section symbol the relocation names. Thread-local
          // data is the exception: against index 0, the addend is the
          // offset in the module's TLS block.
          if (osec != nullptr && (osec->flags & THREAD_LOCAL) != 0)
            out.r_addend -= tls_base;
          else if (osec != nullptr && st.sec != &oxel_abs_section)
            {
              index = osec->format_data != nullptr ? oxel_elf_section_data (osec)->dynamic_index : 0;
              if (index == 0)
                {
                  asection *indexed = table->elf.text_index_section;
                  if (indexed == nullptr)
                    _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
                  index = indexed != nullptr ? oxel_elf_section_data (indexed)->dynamic_index : 0;
                }
            }
          out.r_info = elf::r_info (index, type);
        }
    }
  else
    {
      if (st.h->elf.dynamic_index == -1)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      out.r_info = elf::r_info ((uint64_t) (st.h->elf.dynamic_index < 0 ? 0 : st.h->elf.dynamic_index), type);
      out.r_addend = own_addend;
      if (st.ifunc)
        {
          relocs = table->elf.irelplt_section;
          if (st.sec != nullptr && st.sec->output_section != nullptr)
            note_maybe_local_ifunc_reloc ();
        }
    }
  if (removed)
    out = {};
  if (!ppc_elf_append_dynamic_reloc (output, relocs, &out))
    {
      fail (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // The dynamic relocation resolves what the output could not.
  st.unresolved = false;
  if (!install)
    return false;
  if (mapped == -2)
    return true;
  // The field then holds a predictable value: 0, or P for a pc-relative
  // type.
  st.S = st.howto != nullptr && st.howto->pc_relative ? st.P : 0;
  st.A = 0;
  st.sec = nullptr;
  return true;
}

// ---------------------------------------------------------------------------
// Installing the value.

void
relocator::store_value (reloc_state &st)
{
  const ppc32_reloc_traits &t = st.traits ();
  Elf_Internal_Rela *rel = st.rel;
  const reloc_howto_type *howto = st.howto;
  bool has_section = st.sec != nullptr;
  if (t.has (PPC32_RF_HA) || (t.has (PPC32_RF_HA_WITH_SECTION) && has_section))
    st.A += 0x8000;

  if (st.unresolved)
    {
      bool debug_shared = (section->flags & DEBUGGING) != 0 && st.h != nullptr && st.h->elf.def_by_shared;
      if (!debug_shared && _oxel_elf_map_section_offset (output, info, section, rel->r_offset) != -1)
        {
          report ("%X%H: unresolvable %s relocation against symbol `%s'\n", input, section, rel->r_offset,
                  name_of (st.type), st.sym_name);
          fail (OXEL_ERROR_INVALID_VALUE);
        }
      return;
    }

  // Low halves that a DS or DQ form shares with its instruction bits.
  if (t.has (PPC32_RF_LOW_HALF))
    {
      uint64_t at = rel->r_offset & ~uint64_t (3);
      if (fits (at, 4))
        {
          uint32_t insn = get32 (at);
          unsigned op = insn >> 26;
          unsigned multiple = 0;
          if (op == 56 || (op == 61 && (insn & 3) == 1))
            multiple = 16;
          else if (op == 57 || op == 58 || op == 61 || op == 62)
            multiple = 4;
          if (multiple != 0)
            {
              oxel_vma v = st.S + st.A;
              if ((v & (multiple - 1)) != 0)
                {
                  report ("%H: error: %s against `%s' not a multiple of %u\n", input, section, rel->r_offset,
                          name_of (st.type), st.sym_name, multiple);
                  fail (OXEL_ERROR_INVALID_VALUE);
                }
              // The instruction's own low bits stay.
              st.A = ((v & ~oxel_vma (multiple - 1)) | (insn & (multiple - 1))) - st.S;
            }
        }
    }

  oxel_reloc_status_type status;
  if (st.type == R_PPC_REL16DX_HA)
    {
      if (!fits (rel->r_offset, 4))
        status = RELOC_OUT_OF_RANGE;
      else
        {
          int64_t v = (int64_t) (int32_t) (uint32_t) (st.S + st.A - st.P) >> 16;
          put32 (ppc_scatter_addpcis (get32 (rel->r_offset), v), rel->r_offset);
          status = ppc_addpcis_overflows (v) ? RELOC_OVERFLOW : RELOC_OK;
        }
    }
  else
    {
      reloc_howto_type adjusted = *howto;
      if (howto->overflow_rule != OVERFLOW_NONE && howto->destination_mask == 0xffff && (section->flags & CODE) != 0)
        {
          bool vle = section->format_data != nullptr
                     && (oxel_elf_section_data (section)->this_hdr.sh_flags & SHF_PPC_VLE) != 0;
          uint64_t at = rel->r_offset & ~uint64_t (3);
          if (vle)
            adjusted.overflow_rule = OVERFLOW_SIGNED;
          else if (fits (at, 4))
            {
              unsigned op = get32 (at) >> 26;
              adjusted.overflow_rule = op == 10                           ? OVERFLOW_BITFIELD
                                       : op == 24 || op == 26 || op == 28 ? OVERFLOW_UNSIGNED
                                                                          : OVERFLOW_SIGNED;
            }
        }
      status = apply_final (&adjusted, rel->r_offset, st.S, st.A);
    }
  if (status == RELOC_OK)
    return;
  if (status == RELOC_OVERFLOW)
    {
      bool undefined = st.h != nullptr && (st.h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                                           || st.h->elf.base.kind == LINK_SYM_UNDEFINED);
      // A call through the PLT is a branch as well.
      bool branch = t.has (PPC32_RF_BRANCH) || t.kind == PPC32_RK_PLTREL24;
      if ((undefined && branch) || st.reported || _oxel_speculation_refuses ())
        return;
      if (info->hooks != nullptr && info->hooks->reloc_overflow != nullptr)
        info->hooks->reloc_overflow (info, st.h != nullptr ? &st.h->elf.base : nullptr, st.sym_name,
                                     name_of (st.type), st.A, input, section, rel->r_offset);
      return;
    }
  report ("%H: %s reloc against `%s': error %d\n", input, section, rel->r_offset, name_of (st.type), st.sym_name,
          (int) status);
  fail (OXEL_ERROR_INVALID_VALUE);
}

void
relocator::relocate_one (uint32_t &i, int round)
{
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
    {
      reloc_state st;
      st.rel = &relocs[i];
      Elf_Internal_Rela *rel = st.rel;
      st.type = elf::r_type (rel->r_info);
      st.index = elf::r_sym (rel->r_info);
      st.howto = ppc_howto_for_type (st.type);
      resolve (st);
      if (!st.store)
        return;
      if (st.traits ().kind == PPC32_RK_TRAMPOLINE)
        {
          // The low half inserted after it is written too.
          if (complete_trampoline (st))
            i++;
          return;
        }

      // A symbol of a dropped section: the field is cleared and the
      // relocation goes; relocatable output loses it altogether.
      asection *sec = st.sec;
      if (sec != nullptr && sec != &oxel_abs_section && sec->output_section == &oxel_abs_section
          && sec->info_kind != SEC_INFO_MERGE && sec->info_kind != SEC_INFO_JUST_SYMBOLS)
        {
          if (st.howto != nullptr && fits (rel->r_offset, st.howto->field_size))
            _oxel_zero_reloc_field (st.howto, input, section, contents, rel->r_offset);
          if (relocatable)
            rw->empty (rel);
          rel->r_info = 0;
          rel->r_addend = 0;
          return;
        }
      if (relocatable)
        {
          if (st.type == R_PPC_PLTREL24 && rel->r_addend != 0 && got2 != nullptr)
            rel->r_addend += got2->offset_in_output;
          return;
        }

      st.A = rel->r_addend;
      st.P = place (rel->r_offset);
      bool again = false;
      if (!rewrite (st, i, &again))
        {
          // A rewrite that named another symbol starts over; the bound
          // only guards against a rewrite loop.
          if (again && round < 2)
            relocate_one (i, round + 1);
          return;
        }
      if (!st.rewritten)
        {
          redirect_ifunc (st);
          (this->*kind_handlers[st.traits ().kind]) (st);
        }
      if (!st.store)
        return;
      if (st.howto == nullptr)
        {
          not_supported (st);
          return;
        }
      if (!st.rewritten && needs_dynamic_reloc (st) && !emit_dynamic_reloc (st))
        return;
      store_value (st);
    }
}

// The rewrites that come before the value: TLS sequences, branch hints,
// PLT16_HA forms and pic fixups. False when the relocation needs nothing
// more (AGAIN: start over, its symbol changed).
bool
relocator::rewrite (reloc_state &st, uint32_t i, bool *again)
{
  ppc32_rewrite_site site = site_of (st, i);
  ppc32_rewrite_step step = rw->tls (site);
  if (step == ppc32_rewrite_step::again)
    {
      *again = true;
      return false;
    }
  if (step == ppc32_rewrite_step::done)
    return false;
  if (site.type != st.type)
    {
      st.type = site.type;
      st.howto = ppc_howto_for_type (st.type);
    }
  rw->branch_hint (site);
  rw->plt16_ha (site);
  bool as_got = false;
  step = rw->pic_fixup (site, &as_got);
  if (as_got)
    {
      // The stub loads the symbol's GOT word: it is written as for a
      // GOT16_LO access.
      st.type = R_PPC_GOT16_LO;
      st.A = 0;
      value_got (st);
      return false;
    }
  take_rewrite (st, site, step);
  return st.store;
}

int
relocator::run ()
{
  for (uint32_t i = 0; i < count; i++)
    relocate_one (i, 0);
  if (ok && section->info_kind == SEC_INFO_TARGET && !ppc_elf_finish_grown_section (grown ()))
    ok = 0;
  // Last: the page-end patches move relocations within the whole array.
  rw->drop_emptied ();
  return ok;
}

bool
relocator::complete_trampoline (reloc_state &st)
{
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  oxel_vma value = st.S;
  if (st.type != PPC_TRAMPOLINE)
    {
      // To the PLT entry or call stub, found as the call found it.
      uint64_t addend = st.type == PPC_TRAMPOLINE_PLTREL24 ? st.rel->r_addend : 0;
      ppc_elf_plt_entry *request = plt_request (st, addend);
      oxel_vma to = 0;
      if (request != nullptr && call_target (st, request, &to))
        {
          value = to;
          st.unresolved = false;
        }
      else
        st.unresolved = true;
      st.rel->r_addend = 0;
    }
  if (st.unresolved && !relocatable)
    {
      report ("%X%H: unresolvable %s relocation against symbol `%s'\n", input, section, st.rel->r_offset,
              "trampoline", st.sym_name);
      fail (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (!ppc_elf_write_trampoline (grown (), (uint32_t) (st.rel - relocs), value))
    {
      ok = 0;
      return false;
    }
  return true;
}
}

int
ppc_elf_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section, oxel_byte *contents,
                          Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols, asection **local_sections)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr || !ppc_is_elf_file (input))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return 0;
    }
  relocator r {};
  r.start (output, info, input, section, contents, relocs, local_symbols, local_sections, table, elf::symbol_bytes);
  r.got2 = oxel_lookup_section (input, ".got2");
  elf_link_hash_entry *got_symbol = table->elf.got_symbol;
  r.got_pointer = ppc_elf_got_pointer (got_symbol);
  r.tls_base = table->elf.tls_section != nullptr ? table->elf.tls_section->vma : 0;
  r.pic = oxel_output_is_pic (info);
  r.tls_vars = table->elf.target_os == 2 && r.pic && section->output_section != nullptr
               && strcmp (section->output_section->name, ".tls_vars") == 0;
  if (r.count != 0 && r.local_count != 0 && r.locals == nullptr)
    {
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return 0;
    }
  // What relaxation added starts out cleared: the buffer may hold an
  // earlier section's bytes there.
  if (contents != nullptr && ppc_elf_growth_of (section) != nullptr && section->size > r.size)
    {
      memset (contents + r.size, 0, section->size - r.size);
      // Trampolines and pic-fixup stubs written there are relocated too.
      r.size = section->size;
    }
  ppc32_section_rewriter rw {
    .output = output,
    .info = info,
    .input = input,
    .section = section,
    .contents = contents,
    .size = r.size,
    .relocs = relocs,
    .count = r.count,
    .locals = local_symbols,
    .local_sections = local_sections,
    .local_count = r.local_count,
    .table = table,
    .tls_base = r.tls_base,
    .pic = r.pic,
    .d = output->vector->data_byte_order == OXEL_ENDIAN_BIG ? 2u : 0u,
    .ok = &r.ok,
    .picfixup_used = 0,
    .emptied = {},
  };
  r.rw = &rw;
  return r.run ();
}

// Thread-local storage in a 64-bit PowerPC link: the set-up of the
// __tls_get_addr symbols, and the decision which TLS accesses an executable
// can relax.
//
// A general-dynamic (GD) access loads the address of a GOT pair (module,
// offset) into r3 and calls __tls_get_addr; local-dynamic (LD) does the same
// with the module's pair and adds offsets afterwards. In an executable the
// module is known, so a symbol defined here can be reached from the thread
// pointer r13 directly (local exec, LE: addis/addi off r13) and one defined
// by a library through one GOT word holding its thread-pointer offset
// (initial exec, IE: ld, then add r13). An IE access of a symbol near the
// thread pointer can become LE too.
//
// The decision is recorded in the access masks the relocation scan left on
// symbols: a cleared GD, LD or TPREL bit says the access is relaxed, and
// the GOT requests the old sequence needed give back their references. The
// relocation step rewrites the instructions. Calls of __tls_get_addr that
// carry no TLSGD/TLSLD marker are matched with their argument set-up by
// position; when that fails nothing is relaxed at all, since a half-relaxed
// sequence would call __tls_get_addr with a thread-pointer offset.
#include "ppc/elf64-link.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "elflink/dynamic.h"

namespace
{
using elf = elf64_class;

ppc_link_hash_entry *
lookup (oxel_link_info *info, const char *name)
{
  return ppc_entry (ppc_lookup_entry (info, name));
}

ppc_plt_entry *&
plt_list (ppc_link_hash_entry *h)
{
  return *reinterpret_cast<ppc_plt_entry **> (&h->elf.plt.list);
}

ppc_got_entry *&
got_list (ppc_link_hash_entry *h)
{
  return *reinterpret_cast<ppc_got_entry **> (&h->elf.got.list);
}

template <typename... A>
void
note (oxel_link_info *info, const char *format, A... args)
{
  if (info->hooks != nullptr && info->hooks->report_info != nullptr)
    info->hooks->report_info (info, format, args...);
  else
    _oxel_report_error (format, args...);
}

// The PLT request of H with ADDEND loses one reference.
bool
drop_plt_reference (ppc_link_hash_entry *h, uint64_t addend)
{
  if (h == nullptr)
    return false;
  for (ppc_plt_entry *p = plt_list (h); p != nullptr; p = p->next)
    if (p->addend == addend)
      {
        if (p->slot.refcount > 0)
          p->slot.refcount--;
        return true;
      }
  return false;
}

// The pair of a code entry and its descriptor entry.
void
pair (ppc_link_hash_entry *descriptor, ppc_link_hash_entry *code)
{
  descriptor->paired_entry = code;
  descriptor->descriptor_entry = 1;
  if (code != nullptr)
    {
      code->paired_entry = descriptor;
      code->code_entry = 1;
    }
}

// Whether a __tls_get_addr name may be redirected to the fast-path
// version: it is called through the PLT and resolved at run time.
bool
redirectable (oxel_link_info *info, ppc_link_hash_entry *h)
{
  return h != nullptr && ppc_tls_get_addr_redirectable (info, &h->elf);
}

bool
has_plt_use (ppc_link_hash_entry *h)
{
  if (h == nullptr)
    return false;
  for (ppc_plt_entry *p = plt_list (h); p != nullptr; p = p->next)
    if (p->slot.refcount > 0)
      return true;
  return false;
}

// FROM becomes an alias of TO.
void
make_indirect (oxel_link_info *info, ppc_link_hash_entry *from, ppc_link_hash_entry *to)
{
  from->elf.base.kind = LINK_SYM_INDIRECT;
  from->elf.base.u.indirect.target = &to->elf.base;
  ppc64_copy_symbol_info (info, &to->elf, &from->elf);
}

// Redirects the "__tls_get_addr" (or "__tls_get_addr_desc") pair to the
// fast-path pair; FD and CODE are the table's slots of that pair.
void
redirect_pair (oxel_link_info *info, ppc_link_hash_entry **fd, ppc_link_hash_entry **code, ppc_link_hash_entry *opt,
               ppc_link_hash_entry *opt_fd)
{
  *fd = opt_fd;
  if (opt != nullptr && *code != nullptr)
    {
      ppc_link_hash_entry *old = *code;
      bool forced = old->elf.forced_local != 0;
      make_indirect (info, old, opt);
      opt->elf.gc_mark = 1;
      _oxel_elf_make_symbol_local (info, &opt->elf, forced);
      *code = opt;
    }
  pair (opt_fd, *code);
}

// Moves the GOT or PLT requests of FROM onto TO: a request TO already has
// (SAME) takes the count, the others go in front of TO's.
template <typename T, typename Same>
void
merge_requests (T *&from, T *&to, Same same)
{
  T **link = &from;
  while (*link != nullptr)
    {
      T *p = *link;
      T *q = to;
      while (q != nullptr && !same (p, q))
        q = q->next;
      if (q != nullptr)
        {
          q->slot.refcount += p->slot.refcount;
          *link = p->next;
        }
      else
        link = &p->next;
    }
  *link = to;
  to = from;
  from = nullptr;
}

// ---------------------------------------------------------------------------
// The optimisation pass.

struct tls_walk
{
  oxel_link_info *info;
  ppc_link_hash_table *table;
  ppc_link_hash_entry *tga[4];          // the order the call check asks in
  std::unique_ptr<uint8_t, decltype (&free)> toc_referenced {nullptr, free};
  uint64_t toc_slots = 0;
  oxel_vma tls_start = 0;
  bool abandoned = false;
};

// The byte of TOC_REFERENCED for a .toc offset, or null when the offset
// lies outside the .toc or the array.
uint8_t *
toc_slot (tls_walk &w, asection *toc, uint64_t value)
{
  uint64_t size = toc->prior_size != 0 ? toc->prior_size : toc->size;
  if (value % 8 != 0 || value >= size)
    return nullptr;
  if (toc->offset_in_output % 8 != 0)
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return nullptr;
    }
  uint64_t index = (value + toc->offset_in_output) / 8;
  if (index >= w.toc_slots)
    return nullptr;
  return w.toc_referenced.get () + index;
}

// Makes the array of marks for the output .toc of TOC; false when memory
// runs out.
bool
ensure_toc_marks (tls_walk &w, asection *toc)
{
  if (w.toc_referenced != nullptr)
    return true;
  asection *out = toc->output_section;
  asection *sized = out != nullptr && out != &oxel_abs_section ? out : toc;
  uint64_t size = sized->prior_size != 0 ? sized->prior_size : sized->size;
  w.toc_slots = size / 8 + 1;
  w.toc_referenced.reset (static_cast<uint8_t *> (calloc (w.toc_slots, 1)));
  if (w.toc_referenced == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  return true;
}

// What one relocation asks of the pass: the mask bits to set and clear, the
// GOT slot that goes with them, and whether it sets the argument of a
// __tls_get_addr call (1 by its own type, 2 through a .toc slot).
struct tls_change
{
  unsigned set = 0;
  unsigned clear = 0;
  unsigned slot_type = 0;
  int expected_call = 0;
  uint8_t *marked_slot = nullptr;
};

// A handler's verdict: leave the relocation, go on to record the change,
// or fail the pass.
enum class tls_step
{
  skip,
  record,
  fail,
};

// The relocation the handlers look at, with what they read of its symbol.
struct tls_reloc
{
  tls_walk &w;
  int pass;
  oxel *file;
  asection *section;
  asection *toc;
  Elf_Internal_Sym **locals;
  const Elf_Internal_Rela &rel;
  const Elf_Internal_Rela *next;
  ppc64_tls_form form;
  unsigned long index;
  asection *sym_section;
  uint64_t value;
  bool binds_here;
  bool tp_near;
  bool &set_arg;
};

bool
sets_call_argument (ppc64_tls_form form)
{
  return form == PPC64_TLS_GD_ARG || form == PPC64_TLS_GD_PCREL || form == PPC64_TLS_LD_ARG
         || form == PPC64_TLS_LD_PCREL;
}

// The GOT pair of an LD access is the module's: only a symbol of this
// module can drop it.
tls_step
local_dynamic_access (tls_reloc &r, tls_change &c)
{
  if (sets_call_argument (r.form))
    {
      c.expected_call = 1;
      r.set_arg = true;
    }
  if (r.binds_here)
    {
      c.clear = TLS_MASK_LD;
      c.slot_type = TLS_MASK_ANY | TLS_MASK_LD;
    }
  return tls_step::record;
}

// A GD access becomes LE, or IE when the symbol is far from the thread
// pointer.
tls_step
general_dynamic_access (tls_reloc &r, tls_change &c)
{
  if (sets_call_argument (r.form))
    {
      c.expected_call = 1;
      r.set_arg = true;
    }
  c.set = r.tp_near ? 0 : TLS_MASK_ANY | TLS_MASK_GD_TO_IE;
  c.clear = TLS_MASK_GD;
  c.slot_type = TLS_MASK_ANY | TLS_MASK_GD;
  return tls_step::record;
}

tls_step
initial_exec_access (tls_reloc &r, tls_change &c)
{
  if (r.tp_near)
    {
      c.clear = TLS_MASK_TPREL;
      c.slot_type = TLS_MASK_ANY | TLS_MASK_TPREL;
    }
  return tls_step::record;
}

// The TOC loads of a .toc slot of TLS words, and the markers of calls and
// accesses that name the slot: the markers say the slot is reached from a
// marked sequence, the loads then follow the slot's mark.
tls_step
toc_slot_access (tls_reloc &r, tls_change &c)
{
  bool marker = r.form == PPC64_TLS_MARKER_TLS || r.form == PPC64_TLS_MARKER_GD || r.form == PPC64_TLS_MARKER_LD;
  if (r.toc == nullptr || r.sym_section != r.toc)
    {
      if (r.form == PPC64_TLS_TOC_ARG || r.form == PPC64_TLS_MARKER_TLS)
        return tls_step::skip;
      return tls_step::record;
    }
  // The slot must lie in the .toc: a value past it marks nothing.
  if (!ensure_toc_marks (r.w, r.toc))
    return tls_step::fail;
  uint8_t *slot = toc_slot (r.w, r.toc, r.value + r.rel.r_addend);
  if (slot == nullptr)
    return tls_step::skip;
  if (marker)
    {
      *slot = 1;
      return tls_step::skip;
    }
  if (r.pass == 1 && *slot == 0)
    return tls_step::skip;
  c.marked_slot = slot;
  c.expected_call = 2;
  return tls_step::record;
}

// TLSGD and TLSLD on a call: an inline PLT sequence keeps its call, whose
// own PLT request goes with the rewrite; a call that takes the argument
// marks it.
tls_step
call_marker (tls_reloc &r, tls_change &c)
{
  if (r.form == PPC64_TLS_MARKER_LD && !r.binds_here)
    return tls_step::skip;
  if (r.next != nullptr && ppc64_traits (elf::r_type (r.next->r_info)).has (PPC64_RF_PLT_SEQUENCE))
    {
      const ppc64_reloc_traits &next = ppc64_traits (elf::r_type (r.next->r_info));
      if (r.pass == 1 && next.kind != PPC64_RK_PLT_SEQ)
        {
          ppc_link_hash_entry *target = nullptr;
          if (elf::r_sym (r.next->r_info) >= oxel_elf_object_data (r.file)->symtab_header.sh_info
              && !ppc64_reloc_symbol (&target, nullptr, nullptr, nullptr, r.locals, elf::r_sym (r.next->r_info),
                                      r.file))
            return tls_step::fail;
          drop_plt_reference (target, r.next->r_addend);
        }
      return tls_step::skip;
    }
  r.set_arg = true;
  return toc_slot_access (r, c);
}

// A TPREL64 word of the .toc that a marked IE sequence loads.
tls_step
toc_tprel_word (tls_reloc &r, tls_change &c)
{
  if (r.pass == 0 || r.section != r.toc || !r.tp_near)
    return tls_step::skip;
  if (!ensure_toc_marks (r.w, r.toc))
    return tls_step::fail;
  uint8_t *slot = toc_slot (r.w, r.toc, r.rel.r_offset - r.rel.r_offset % 8);
  if (slot == nullptr || *slot == 0)
    return tls_step::skip;
  c.set = TLS_MASK_EXPLICIT;
  c.clear = TLS_MASK_TPREL;
  return tls_step::record;
}

// A DTPMOD64 word of the .toc: a GD pair with the DTPREL64 after it, else
// the module of an LD access.
tls_step
toc_dtpmod_word (tls_reloc &r, tls_change &c)
{
  if (r.pass == 0 || r.section != r.toc)
    return tls_step::skip;
  if (!ensure_toc_marks (r.w, r.toc))
    return tls_step::fail;
  uint8_t *slot = toc_slot (r.w, r.toc, r.rel.r_offset - r.rel.r_offset % 8);
  if (slot == nullptr || *slot == 0)
    return tls_step::skip;
  if (r.next != nullptr && r.next->r_info == elf::r_info (r.index, R_PPC64_DTPREL64)
      && r.next->r_offset == r.rel.r_offset + 8)
    {
      c.set = r.tp_near ? TLS_MASK_EXPLICIT | TLS_MASK_GD : TLS_MASK_EXPLICIT | TLS_MASK_GD | TLS_MASK_GD_TO_IE;
      c.clear = TLS_MASK_GD;
    }
  else if (r.binds_here)
    {
      c.set = TLS_MASK_EXPLICIT;
      c.clear = TLS_MASK_LD;
    }
  return tls_step::record;
}

// An LE addis must add to r13; any other form turns the optimisation off,
// since the relocation step would shorten it as if it did.
tls_step
local_exec_high_adjusted (tls_reloc &r)
{
  if (r.pass != 0)
    return tls_step::skip;
  uint64_t at = r.rel.r_offset - r.rel.r_offset % 4;
  uint8_t word[4];
  oxel_size_type size = r.section->prior_size != 0 ? r.section->prior_size : r.section->size;
  if (at > size || size - at < 4 || !oxel_read_section_contents (r.file, r.section, word, at, 4))
    return tls_step::fail;
  uint32_t insn = (uint32_t) oxel_get_32 (r.file, word);
  if ((insn & 0xfc1f0000) != 0x3c0d0000)
    {
      // The linker's message language has no "#" flag.
      note (r.w.info, "%H: warning: %s unexpected insn 0x%x.\n", r.file, r.section, r.rel.r_offset,
            "R_PPC64_TPREL16_HA", insn);
      r.w.table->flags &= ~PPC64_TLS_OPTIMIZE;
    }
  return tls_step::skip;
}

tls_step
classify (tls_reloc &r, tls_change &c)
{
  switch (r.form)
    {
    case PPC64_TLS_LD_ARG: case PPC64_TLS_LD_PCREL: case PPC64_TLS_LD_HIGH:
      return local_dynamic_access (r, c);
    case PPC64_TLS_GD_ARG: case PPC64_TLS_GD_PCREL: case PPC64_TLS_GD_HIGH:
      return general_dynamic_access (r, c);
    case PPC64_TLS_IE_LOW: case PPC64_TLS_IE_HIGH: case PPC64_TLS_IE_PCREL:
      return initial_exec_access (r, c);
    case PPC64_TLS_MARKER_GD: case PPC64_TLS_MARKER_LD:
      return call_marker (r, c);
    case PPC64_TLS_MARKER_TLS: case PPC64_TLS_TOC_ARG:
      return toc_slot_access (r, c);
    case PPC64_TLS_WORD_TPREL:
      return toc_tprel_word (r, c);
    case PPC64_TLS_WORD_DTPMOD:
      return toc_dtpmod_word (r, c);
    case PPC64_TLS_TPREL_HA:
      return local_exec_high_adjusted (r);
    case PPC64_TLS_TPREL_HIGH:
      // Shortening an LE sequence with a high part would lose it.
      r.w.table->flags &= ~PPC64_TLS_OPTIMIZE;
      return tls_step::skip;
    case PPC64_TLS_NONE: case PPC64_TLS_TOC_IE: case PPC64_TLS_WORD_DTPREL:
      return tls_step::skip;
    }
  return tls_step::skip;
}

// One section of one input in one pass; false on a failure.
bool
optimize_section (tls_walk &w, int pass, oxel *file, asection *section, asection *toc, Elf_Internal_Sym **locals)
{
  oxel_link_info *info = w.info;
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, info->keep_memory);
  if (relocs == nullptr)
    return false;
  struct release
  {
    asection *s;
    Elf_Internal_Rela *r;
    ~release () { _oxel_elf_free_relocs (s, r); }
  } release_relocs {section, relocs};

  const bool unmarked = section->unmarked_tls_call != 0;
  const uint32_t count = section->relocation_count;
  bool previous_set_arg = false;
  for (uint32_t i = 0; i < count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      const Elf_Internal_Rela *next = i + 1 < count ? &relocs[i + 1] : nullptr;
      unsigned type = elf::r_type (rel.r_info);
      unsigned long index = elf::r_sym (rel.r_info);
      bool set_arg = false;
      struct carry
      {
        bool &previous;
        bool &now;
        ~carry () { previous = now; }
      } carry_arg {previous_set_arg, set_arg};

      ppc_link_hash_entry *h = nullptr;
      Elf_Internal_Sym *sym = nullptr;
      asection *sym_section = nullptr;
      uint8_t *mask = nullptr;
      if (!ppc64_reloc_symbol (&h, &sym, &sym_section, &mask, locals, index, file))
        return false;
      if (h != nullptr && !elf_entry_is_defined (&h->elf) && h->elf.base.kind != LINK_SYM_WEAK_UNDEFINED)
        continue;
      bool weak_undefined = h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED;
      uint64_t value = h != nullptr ? (weak_undefined ? 0 : h->elf.base.u.defined.value) : sym->st_value;
      bool binds_here = h == nullptr || _oxel_elf_symbol_binds_locally (&h->elf, info, false);
      bool tp_near = false;
      if (binds_here)
        {
          if (weak_undefined)
            tp_near = true;
          else
            {
              uint64_t address = value + _oxel_output_address (sym_section);
              tp_near = address - w.tls_start + 0x80001000 < ((uint64_t) 1 << 32);
            }
        }

      if (pass == 0 && unmarked && h != nullptr && ppc64_is_branch_type (type) && !previous_set_arg
          && (h == w.tga[0] || h == w.tga[1] || h == w.tga[2] || h == w.tga[3]))
        {
          note (info, "%H __tls_get_addr lost arg, TLS optimization disabled\n", file, section, rel.r_offset);
          w.abandoned = true;
          return true;
        }

      ppc64_tls_form form = ppc64_traits (type).tls;
      if (form == PPC64_TLS_NONE)
        continue;
      tls_change c;
      tls_reloc r {w, pass, file, section, toc, locals, rel, next, form, index, sym_section, value, binds_here, tp_near,
                   set_arg};
      tls_step verdict = classify (r, c);
      if (verdict == tls_step::fail)
        return false;
      if (verdict == tls_step::skip)
        continue;
      unsigned set = c.set;
      unsigned clear = c.clear;
      unsigned slot_type = c.slot_type;
      int expected_call = c.expected_call;
      uint8_t *marked_slot = c.marked_slot;

      if (pass == 0)
        {
          if (expected_call == 0 || !unmarked)
            continue;
          if (expected_call == 2)
            {
              // A TOC load is a call argument only when its slot holds a
              // GD or LD pair.
              uint8_t *toc_mask = nullptr;
              int kind = ppc64_access_mask_of_reloc (&toc_mask, nullptr, nullptr, locals, &rel, file);
              if (kind == 0)
                return false;
              if (toc_mask == nullptr || (*toc_mask & TLS_MASK_ANY) == 0
                  || (*toc_mask & (TLS_MASK_GD | TLS_MASK_LD)) == 0)
                continue;
              set_arg = true;
              if (kind > 1 && marked_slot != nullptr)
                *marked_slot = 1;
            }
          if (next == nullptr || !ppc64_branch_targets_tls_get_addr (file, next, w.tga))
            {
              note (info, "%H arg lost __tls_get_addr, TLS optimization disabled\n", file, section, rel.r_offset);
              w.abandoned = true;
              return true;
            }
          continue;
        }

      if (mask == nullptr)
        continue;
      if ((clear & (TLS_MASK_GD | TLS_MASK_LD)) != 0 && (set & TLS_MASK_EXPLICIT) == 0 && !unmarked
          && (*mask & (TLS_MASK_ANY | TLS_MASK_MARKED)) != (TLS_MASK_ANY | TLS_MASK_MARKED))
        continue;

      if (expected_call == 1 + (unmarked ? 0 : 1))
        for (ppc_link_hash_entry *t : w.tga)
          if (drop_plt_reference (t, 0))
            break;

      if (clear == 0)
        continue;
      if ((set & TLS_MASK_EXPLICIT) == 0)
        {
          ppc_got_entry *g = nullptr;
          if (h != nullptr)
            g = got_list (h);
          else
            {
              ppc_got_entry **lists = ppc64_local_got_lists (file);
              g = lists != nullptr ? lists[index] : nullptr;
            }
          while (g != nullptr
                 && (g->addend != (uint64_t) rel.r_addend || g->owner != file || g->access_kind != slot_type))
            g = g->next;
          if (g == nullptr)
            {
              // The scan records a request for every such relocation.
              _oxel_report_assertion ("elf64-ppc", __LINE__);
              oxel_set_error (OXEL_ERROR_INVALID_VALUE);
              return false;
            }
          if (set == 0 && g->slot.refcount > 0)
            g->slot.refcount--;
        }
      else
        {
          if (!ppc64_drop_dynreloc_count (&rel, section, info, locals, h, sym))
            return false;
          if (set == (TLS_MASK_EXPLICIT | TLS_MASK_GD) && next != nullptr)
            {
              ppc_link_hash_entry *nh = nullptr;
              Elf_Internal_Sym *nsym = nullptr;
              if (!ppc64_reloc_symbol (&nh, &nsym, nullptr, nullptr, locals, elf::r_sym (next->r_info), file)
                  || !ppc64_drop_dynreloc_count (next, section, info, locals, nh, nsym))
                return false;
            }
        }
      *mask = (uint8_t) ((*mask | (set & 0xff)) & ~clear);
    }
  return true;
}
}

bool
ppc64_branch_targets_tls_get_addr (oxel *file, const Elf_Internal_Rela *rel, ppc_link_hash_entry *const tga[4])
{
  if (!ppc64_is_branch_type (elf::r_type (rel->r_info)))
    return false;
  unsigned long index = elf::r_sym (rel->r_info);
  if (index < oxel_elf_object_data (file)->symtab_header.sh_info)
    return false;
  ppc_link_hash_entry *h = nullptr;
  if (!ppc64_reloc_symbol (&h, nullptr, nullptr, nullptr, nullptr, index, file) || h == nullptr)
    return false;
  return h == tga[0] || h == tga[1] || h == tga[2] || h == tga[3];
}

void
ppc64_copy_symbol_info (oxel_link_info *info, elf_link_hash_entry *to, elf_link_hash_entry *from)
{
  ppc_link_hash_entry *d = ppc_entry (to);
  ppc_link_hash_entry *s = ppc_entry (from);
  d->code_entry |= s->code_entry;
  d->descriptor_entry |= s->descriptor_entry;
  d->access_mask |= s->access_mask;
  if (s->paired_entry != nullptr)
    {
      elf_link_hash_entry *p = elf_follow_links (info, &s->paired_entry->elf);
      d->paired_entry = p != nullptr ? ppc_entry (p) : s->paired_entry;
    }

  _oxel_elf_copy_reference_flags (to, from);

  if (from->base.kind != LINK_SYM_INDIRECT)
    return;

  // Dynamic-relocation counts: records of one section add up; the source's
  // unmatched records come first.
  auto **src = reinterpret_cast<ppc_dyn_reloc_count **> (&from->dynamic_relocs);
  auto *dst = reinterpret_cast<ppc_dyn_reloc_count *> (to->dynamic_relocs);
  if (*src != nullptr)
    {
      ppc_dyn_reloc_count **link = src;
      while (*link != nullptr)
        {
          ppc_dyn_reloc_count *p = *link;
          ppc_dyn_reloc_count *q = dst;
          while (q != nullptr && q->section != p->section)
            q = q->next;
          if (q != nullptr)
            {
              q->count += p->count;
              q->pc_count += p->pc_count;
              q->relative_count += p->relative_count;
              *link = p->next;
            }
          else
            link = &p->next;
        }
      *link = dst;
      to->dynamic_relocs = reinterpret_cast<elf_dyn_reloc_count *> (*src);
      *src = nullptr;
    }

  // GOT requests of equal addend, owner and kind add their counts.
  merge_requests (got_list (s), got_list (d), [] (const ppc_got_entry *p, const ppc_got_entry *q) {
    return q->addend == p->addend && q->owner == p->owner && q->access_kind == p->access_kind;
  });
  merge_requests (plt_list (s), plt_list (d),
                  [] (const ppc_plt_entry *p, const ppc_plt_entry *q) { return q->addend == p->addend; });

  _oxel_elf_take_dynamic_index (elf_link_table (info), to, from);
}

bool
ppc64_elf_prepare_tls (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if ((table->flags & PPC64_FUNC_DESC_ADJUST_PENDING) != 0)
    {
      oxel_link_hash_walk (info->link_table, ppc64_move_to_descriptor, info);
      table->flags &= ~PPC64_FUNC_DESC_ADJUST_PENDING;
    }
  if (info->output_file != nullptr && ppc64_abi_version (info->output_file) == 1)
    table->flags |= PPC64_ELFV1_DESCRIPTORS;

  ppc64_link_params *params = table->link_params;
  if (params != nullptr)
    {
      if (params->single_toc_only != 0)
        table->flags &= ~PPC64_MULTI_TOC_ALLOWED;
      else if ((table->flags & PPC64_MULTI_TOC_ALLOWED) == 0)
        params->single_toc_only = 1;

      if (params->plt_skip_toc_save < 0)
        params->plt_skip_toc_save = 0;
      if (params->plt_skip_toc_save != 0 && (table->flags & PPC64_POWER10_RELOCS) != 0)
        {
          _oxel_report_error ("warning: --plt-localentry is incompatible with power10 pc-relative code");
          params->plt_skip_toc_save = 0;
        }
      if (params->plt_skip_toc_save != 0
          && oxel_link_hash_lookup (info->link_table, "GLIBC_2.26", false, false, true) == nullptr)
        _oxel_report_error ("warning: --plt-localentry is especially dangerous without ld.so support to detect "
                            "ABI violations");
    }

  table->tls_get_addr = lookup (info, ".__tls_get_addr");
  table->tls_get_addr_fd = lookup (info, "__tls_get_addr");
  table->tls_get_addr_desc = lookup (info, ".__tls_get_addr_desc");
  table->tls_get_addr_desc_fd = lookup (info, "__tls_get_addr_desc");

  if (params != nullptr && params->tls_fast_path != 0)
    {
      ppc_link_hash_entry *opt = lookup (info, ".__tls_get_addr_opt");
      ppc_link_hash_entry *opt_fd = lookup (info, "__tls_get_addr_opt");
      if (opt_fd != nullptr && elf_entry_is_defined (&opt_fd->elf))
        {
          ppc_link_hash_entry *tga_fd = redirectable (info, table->tls_get_addr_fd) ? table->tls_get_addr_fd : nullptr;
          ppc_link_hash_entry *desc_fd
            = redirectable (info, table->tls_get_addr_desc_fd) ? table->tls_get_addr_desc_fd : nullptr;
          if ((tga_fd != nullptr || desc_fd != nullptr) && (has_plt_use (tga_fd) || has_plt_use (desc_fd)))
            {
              for (ppc_link_hash_entry *c : {tga_fd, desc_fd})
                if (c != nullptr)
                  make_indirect (info, c, opt_fd);
              opt_fd->elf.gc_mark = 1;
              if (opt_fd->elf.dynamic_index != -1)
                {
                  elf_link_global_table *elf_table = &table->elf;
                  _oxel_elf_strtab_settle (elf_table->dynamic_strings);
                  if (opt_fd->elf.dynstr_offset != 0 && elf_table->dynamic_strings != nullptr)
                    _oxel_elf_strtab_drop_ref (elf_table->dynamic_strings, opt_fd->elf.dynstr_offset);
                  opt_fd->elf.dynamic_index = -1;
                  opt_fd->elf.dynstr_offset = 0;
                  if (!oxel_elf_enter_dynamic_symbol (info, &opt_fd->elf))
                    return false;
                }
              if (tga_fd != nullptr)
                redirect_pair (info, &table->tls_get_addr_fd, &table->tls_get_addr, opt, opt_fd);
              if (desc_fd != nullptr)
                redirect_pair (info, &table->tls_get_addr_desc_fd, &table->tls_get_addr_desc, opt, opt_fd);
            }
        }
      else if (params->tls_fast_path < 0)
        params->tls_fast_path = 0;
    }
  if (params != nullptr && table->tls_get_addr_desc_fd != nullptr && params->tls_fast_path != 0
      && params->tls_fast_path_no_saves == -1)
    params->tls_fast_path_no_saves = 0;
  return true;
}

bool
ppc64_elf_tls_optimize (oxel_link_info *info)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  if (info->output_kind != OXEL_OUTPUT_EXECUTABLE && info->output_kind != OXEL_OUTPUT_PIE)
    return true;
  table->flags |= PPC64_TLS_OPTIMIZE;

  tls_walk w;
  w.info = info;
  w.table = table;
  w.tga[0] = table->tls_get_addr_fd;
  w.tga[1] = table->tls_get_addr_desc_fd;
  w.tga[2] = table->tls_get_addr;
  w.tga[3] = table->tls_get_addr_desc;
  w.tls_start = table->elf.tls_section != nullptr ? table->elf.tls_section->vma : 0;

  for (int pass = 0; pass < 2; pass++)
    for (oxel *file = info->first_input; file != nullptr; file = file->link_next)
      {
        if (!ppc64_is_elf_file (file))
          continue;
        asection *toc = oxel_lookup_section (file, ".toc");
        Elf_Internal_Sym *locals = nullptr;
        bool ok = true;
        for (asection *s = file->sections; s != nullptr && ok && !w.abandoned; s = s->next)
          if (s->tls_reloc_seen && s->output_section != &oxel_abs_section && s->relocation_count != 0)
            ok = optimize_section (w, pass, file, s, toc, &locals);
        ppc64_free_locals (file, locals);
        if (!ok)
          return false;
        if (w.abandoned)
          return true;
      }
  return true;
}

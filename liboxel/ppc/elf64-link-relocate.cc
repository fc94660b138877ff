// Relocating an input section of a 64-bit PowerPC final link.
//
// Every relocation's value is found (symbol, GOT slot, PLT slot, TOC or
// thread-pointer offset), instructions are rewritten where the link allows
// a cheaper sequence, dynamic relocations are emitted where the output
// cannot resolve a value itself, and the value is stored with the overflow
// rule of its description.
//
// The rewrites rest on how compilers write these sequences:
//  - TOC-relative addressing is "addis rX,r2,x@toc@ha; ld rY,x@toc@l(rX)".
//    When x lies within 32 KiB of the TOC pointer the addis is not needed:
//    it becomes a nop and the low half addresses from r2 directly. A GOT
//    load of a symbol that the link resolves itself becomes an address
//    computation (ld -> addi) off the TOC, which may then shrink likewise.
//  - A general-dynamic TLS access calls __tls_get_addr with a GOT pair;
//    when the output is an executable and the symbol is its own, the call
//    becomes a thread-pointer (r13) offset computation (local exec), or a
//    load of the offset from the GOT (initial exec) when it is not.
//  - ELFv2 global entries set up r2 from r12 ("addis r2,r12; addi r2,r2");
//    a fixed-address executable can load the TOC pointer as a constant.
//  - A call returns with the callee's r2 when a stub switched TOC; the
//    word after the call (a nop left by the compiler) restores it from the
//    stack slot where ELFv1 (40(r1)) or ELFv2 (24(r1)) saves it.
// Every word read or written is first checked to lie in the section.
//
// Each relocation runs through the steps of relocator::run; the steps go
// by the columns of the type's row (its kind, TLS part, GOT slot and
// shortening rewrite), with one small function per kind or rewrite.
#include "ppc/elf64-insns.h"
#include "ppc/elf64-link.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/reloc-field.h"
#include "elflink/merge.h"
#include "htab.h"

namespace
{
using elf = elf64_class;

constexpr unsigned LO_DS_TOCADDR = R_PPC64_LO_DS_TOCADDR;

constexpr uint64_t no_address = ~uint64_t (0);

// A relocated field read and written in the section's bytes directly, for
// a section whose vector uses the plain loads and stores of its byte
// order: the same bytes as through the vector, without an indirect call
// per access.
struct direct_field
{
  bool big;
  unsigned address_bits_value;

  static uint16_t swap (uint16_t v) { return __builtin_bswap16 (v); }
  static uint32_t swap (uint32_t v) { return __builtin_bswap32 (v); }
  static uint64_t swap (uint64_t v) { return __builtin_bswap64 (v); }
  template <typename T>
  T load (const oxel_byte *p) const
  {
    T v;
    memcpy (&v, p, sizeof v);
    return (big == (std::endian::native == std::endian::big)) ? v : swap (v);
  }
  template <typename T>
  void store (T v, oxel_byte *p) const
  {
    if (big != (std::endian::native == std::endian::big))
      v = swap (v);
    memcpy (p, &v, sizeof v);
  }
  uint64_t read (const oxel_byte *location, const reloc_howto_type *howto) const
  {
    switch (howto->field_size)
      {
      case 0:
        return 0;
      case 1:
        return *location;
      case 2:
        return load<uint16_t> (location);
      case 3:
        return big ? oxel_load_be24 (location) : oxel_load_le24 (location);
      case 4:
        return load<uint32_t> (location);
      case 8:
        return load<uint64_t> (location);
      default:
        OXEL_ABORT ();
      }
  }
  void write (uint64_t value, oxel_byte *location, const reloc_howto_type *howto) const
  {
    switch (howto->field_size)
      {
      case 0:
        return;
      case 1:
        *location = static_cast<oxel_byte> (value);
        return;
      case 2:
        store<uint16_t> ((uint16_t) value, location);
        return;
      case 3:
        if (big)
          oxel_store_be24 (value, location);
        else
          oxel_store_le24 (value, location);
        return;
      case 4:
        store<uint32_t> ((uint32_t) value, location);
        return;
      case 8:
        store<uint64_t> (value, location);
        return;
      default:
        OXEL_ABORT ();
      }
  }
  unsigned address_bits () const { return address_bits_value; }
};

// A direct field of one width.
template <typename T>
struct sized_field
{
  const direct_field &field;

  uint64_t read (const oxel_byte *location, const reloc_howto_type *) const { return field.load<T> (location); }
  void write (uint64_t value, oxel_byte *location, const reloc_howto_type *) const
  {
    field.store<T> ((T) value, location);
  }
  unsigned address_bits () const { return field.address_bits (); }
};

// Whether FILE's fields in SECTION may go through direct_field: octet
// addresses, the plain accessors of its byte order, and an input's bounds
// (its size before any edit) as the relocator checks them.
bool
direct_fields_for (const oxel *file, const asection *section)
{
  const oxel_format_vector *v = file->vector;
  if (file->direction == OXEL_DIRECTION_WRITE || oxel_octets_per_unit (file, section) != 1)
    return false;
  if (v->data_byte_order == OXEL_ENDIAN_BIG)
    return v->data_get16 == oxel_load_be16 && v->data_put16 == oxel_store_be16 && v->data_get32 == oxel_load_be32
           && v->data_put32 == oxel_store_be32 && v->data_get64 == oxel_load_be64 && v->data_put64 == oxel_store_be64;
  return v->data_get16 == oxel_load_le16 && v->data_put16 == oxel_store_le16 && v->data_get32 == oxel_load_le32
         && v->data_put32 == oxel_store_le32 && v->data_get64 == oxel_load_le64 && v->data_put64 == oxel_store_le64;
}

// Whether S is named ".opd", without a call per relocation.
bool
named_opd (const asection *s)
{
  const char *n = s->name;
  return n != nullptr && n[0] == '.' && n[1] == 'o' && n[2] == 'p' && n[3] == 'd' && n[4] == '\0';
}

const char *
name_of (unsigned type)
{
  const reloc_howto_type *howto = ppc64_howto_for_type (type);
  return howto != nullptr && howto->howto_name != nullptr ? howto->howto_name : "R_PPC64_???";
}

// One relocation while its steps run. Processed again (a TLS rewrite that
// names another symbol), it starts afresh but for the value of a local
// symbol found the first time.
struct reloc_state
{
  uint32_t i;
  Elf_Internal_Rela *rel;
  Elf_Internal_Rela *next;
  bool again = true;
  uint64_t resolved_index = ~uint64_t (0);
  asection *resolved_sec = nullptr;
  oxel_vma resolved_S = 0;

  // The type and its symbol.
  unsigned type = 0;
  uint64_t index = 0;
  const reloc_howto_type *howto = nullptr;
  ppc_link_hash_entry *h = nullptr;
  Elf_Internal_Sym *sym = nullptr;
  asection *sec = nullptr;
  oxel_vma S = 0;
  bool unresolved = false;
  const char *sym_name = nullptr;
  oxel_vma A = 0;
  oxel_vma P = 0;

  // Its TLS access, from the symbol's mask or a .toc slot's.
  uint8_t *mask_slot = nullptr;
  unsigned tls_mask = 0;
  unsigned long toc_symbol = 0;
  uint64_t toc_addend = 0;
  bool from_toc = false;
  unsigned as_type = 0;

  // The value.
  oxel_vma toc = 0;
  oxel_vma relocation = 0;
  bool store = true;
  bool data_step = false;
  bool tprel_dform_done = false;
  const char *suffix = "";

  const ppc64_reloc_traits &traits () const { return ppc64_traits (type); }
  // What the mask lets the TLS rewrites do: a GD, LD or IE access that the
  // link never needs in that form becomes a cheaper one; a GD access that
  // goes to IE.
  bool gd_opt () const { return (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_GD) == 0; }
  bool ld_opt () const { return (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_LD) == 0; }
  bool ie_opt () const { return (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_TPREL) == 0; }
  bool to_ie () const { return (tls_mask & TLS_MASK_GD_TO_IE) != 0; }

  // Whether the symbol is an indirect function; whether it is absolute.
  bool ifunc () const
  {
    return h != nullptr ? h->elf.type == STT_GNU_IFUNC : sym != nullptr && elf_st_type (sym->st_info) == STT_GNU_IFUNC;
  }
  bool in_abs () const { return sec == &oxel_abs_section || (sym != nullptr && sym->st_shndx == SHN_ABS); }
};

// What a step leaves to do with the relocation.
enum class step
{
  go_on,      // the next step
  done,       // nothing more: the relocation is finished or was refused
  fail,       // the section fails
};

// The state of one relocate_section call.
struct relocator : ppc_section_relocation<ppc_link_hash_table>
{
  unsigned d;                   // offset of a 16-bit field in its word
  bool elfv1;
  oxel_vma toc_base;            // the output's, before the section's group offset
  oxel_vma tls_base;            // 0 without a TLS segment
  bool has_tls;
  int ok = 1;
  unsigned outside_count = 0;
  bool unsupported_dynamic_reported = false;
  bool direct_fields = false;   // fields stored through direct_field
  direct_field field {};
  bool plain_stores = false;    // and of 64-bit addresses, as store_plain takes them
  bool section_is_opd = false;
  oxel_vma section_toc = 0;     // the TOC pointer of the section's group
  oxel_vma section_address = 0; // of the section's start in the output
  uint8_t *local_masks = nullptr;
  const elf_link_hash_entry *toc_pointer_symbol = nullptr;   // .TOC.

  // Whether the relocation's symbol binds within the output; asked only
  // by the steps that need it.
  bool binds_locally (const reloc_state &st) const
  {
    return st.h == nullptr || _oxel_elf_symbol_binds_locally (&st.h->elf, info, false);
  }

  // -------------------------------------------------------------------------
  // Words of the section, read and written only inside it.

  uint32_t get32 (uint64_t offset) const
  {
    return direct_fields ? field.load<uint32_t> (contents + offset)
                         : (uint32_t) input->vector->data_get32 (contents + offset);
  }
  void put32 (uint32_t value, uint64_t offset)
  {
    if (direct_fields)
      field.store<uint32_t> (value, contents + offset);
    else
      input->vector->data_put32 (value, contents + offset);
  }
  uint64_t get_prefixed (uint64_t offset) const
  {
    return ((uint64_t) get32 (offset) << 32) | get32 (offset + 4);
  }
  void put_prefixed (uint64_t value, uint64_t offset)
  {
    put32 ((uint32_t) (value >> 32), offset);
    put32 ((uint32_t) value, offset + 4);
  }
  void put64 (uint64_t value, uint64_t offset) { input->vector->data_put64 (value, contents + offset); }

  // A place a rewrite needs lies outside the section: the relocation
  // fails with a report and nothing is touched.
  void outside (const Elf_Internal_Rela &rel, unsigned type)
  {
    report ("%X%H: %s reloc unsupported here\n", input, section, rel.r_offset, name_of (type));
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
    ok = 0;
    outside_count++;
  }

  void unsupported (const Elf_Internal_Rela &rel, unsigned type)
  {
    report ("%X%H: unsupported relocation type 0x%x\n", input, section, rel.r_offset, type);
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
    ok = 0;
  }

  // Whether the instruction word that holds REL's 16-bit field lies in
  // the section; reported as a failed place when it does not.
  bool insn_word_fits (const Elf_Internal_Rela &rel, unsigned type)
  {
    if (rel.r_offset >= d && fits (rel.r_offset - d, 4))
      return true;
    outside (rel, type);
    return false;
  }

  // The TOC offset of SECTION's group: 0x8000, the single-TOC value, until
  // the TOC layout has made the per-section table.
  bool toc_offset_of (const asection *s, uint64_t *offset) const
  {
    if (table->section_info == nullptr)
      {
        *offset = 0x8000;
        return true;
      }
    if (s == nullptr || s->id < 0 || (uint64_t) s->id >= table->section_info_count)
      return false;
    *offset = table->section_info[s->id].toc_offset;
    return true;
  }

  oxel_vma toc_of (const asection *s) const
  {
    uint64_t offset = 0x8000;
    toc_offset_of (s, &offset);
    return toc_base + offset;
  }

  oxel_vma place (uint64_t offset) const { return section_address + offset; }

  // -------------------------------------------------------------------------
  // Calls through stubs.

  bool is_tls_get_addr (const ppc_link_hash_entry *f) const
  {
    return f != nullptr
           && (f == table->tls_get_addr || f == table->tls_get_addr_fd || f == table->tls_get_addr_desc
               || f == table->tls_get_addr_desc_fd);
  }

  // The stub a call of TYPE from this section to F (or the local symbol
  // of REL in SEC) goes through, or null.
  ppc_stub_hash_entry *find_stub (ppc_link_hash_entry *f, asection *sec, const Elf_Internal_Rela *rel, unsigned type)
  {
    if (table->stub_groups == nullptr || table->section_info == nullptr || section->id < 0
        || (uint64_t) section->id >= table->section_info_count)
      return nullptr;
    // The table goes once every input is relocated.
    if (table->stub_table.table == nullptr)
      {
        _oxel_report_assertion ("elf64-ppc", __LINE__);
        return nullptr;
      }
    ppc_stub_group *group = table->section_info[section->id].link.group;
    if (group == nullptr)
      return nullptr;
    // When no stub serves this group and target (in a link whose calls
    // all reach, none does) the name would find nothing: only the check
    // that writing it makes is left.
    if (!ppc64_stub_may_exist (table, group->link_section, f))
      {
        ppc64_check_stub_addend (rel);
        return nullptr;
      }
    // A global target called without an addend keeps on its entry the stub
    // a call found for it last, on whatever thread: the calls of one group
    // to one function mostly come together, and then only the first writes
    // the name and walks the stub table's chain. The stub's group tells
    // whether it is this call's, as its name starts with that group's.
    bool remember = f != nullptr && (uint32_t) rel->r_addend == 0;
    if (remember)
      if (ppc_stub_hash_entry *known = remembered_stub (f); known != nullptr && known->stub_group == group
                                                              && known->symbol == f)
        {
          // Writing the name would have checked the addend.
          ppc64_check_stub_addend (rel);
          return chosen (known, type);
        }
    // Asked for every call: the name goes on the stack unless it is long.
    char local[160];
    std::unique_ptr<char, decltype (&free)> long_name (nullptr, free);
    const char *name = local;
    size_t need = ppc64_format_stub_name (local, sizeof local, group->link_section, sec, f, rel);
    if (need >= sizeof local)
      {
        long_name.reset (ppc64_make_stub_name (group->link_section, sec, f, rel));
        if (long_name == nullptr)
          return nullptr;
        name = long_name.get ();
      }
    auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (oxel_hash_lookup (&table->stub_table, name, false, false));
    if (remember && stub != nullptr && (reinterpret_cast<uintptr_t> (stub) & 1) == 0)
      remember_stub (f, stub);
    return chosen (stub, type);
  }

  // The stub remembered on F, or null. The word is the entry's chain of
  // code symbols while inputs' symbols are added, which leaves it null or
  // an entry (an even address) however that ended; a stub is told apart
  // by its low bit. The stub table does not change while inputs are
  // relocated, and goes afterwards before any call could read it again.
  static ppc_stub_hash_entry *remembered_stub (ppc_link_hash_entry *f)
  {
    uintptr_t word = std::atomic_ref<uintptr_t> (f->remembered_stub).load (std::memory_order_relaxed);
    return (word & 1) != 0 ? reinterpret_cast<ppc_stub_hash_entry *> (word - 1) : nullptr;
  }

  static void remember_stub (ppc_link_hash_entry *f, ppc_stub_hash_entry *stub)
  {
    std::atomic_ref<uintptr_t> (f->remembered_stub)
      .store (reinterpret_cast<uintptr_t> (stub) | 1, std::memory_order_relaxed);
  }

  // Of the stubs of the name a call's lookup found, STUB the first, the
  // one a call of TYPE goes through, or null.
  ppc_stub_hash_entry *chosen (ppc_stub_hash_entry *stub, unsigned type) const
  {
    if (stub != nullptr && ppc64_params_of (table).use_prefixed_stubs == -1)
      {
        // Stubs of one name, one per kind of caller.
        unsigned want = type == R_PPC64_REL24_NOTOC ? PPC_STUB_NOTOC
                        : type == R_PPC64_REL24_P9NOTOC ? PPC_STUB_P9NOTOC
                                                        : PPC_STUB_TOC;
        ppc_stub_hash_entry *found = nullptr;
        for (oxel_hash_entry *e = &stub->root; e != nullptr && e->hash == stub->root.hash
                                               && strcmp (e->string, stub->root.string) == 0;
             e = e->next)
          if (reinterpret_cast<ppc_stub_hash_entry *> (e)->type.variant == want)
            {
              found = reinterpret_cast<ppc_stub_hash_entry *> (e);
              break;
            }
        stub = found;
      }
    if (stub != nullptr && stub->type.kind == PPC_STUB_PLT_CALL && ppc64_traits (type).has (PPC64_RF_INLINE_PLT_CALL))
      return nullptr;
    return stub;
  }

  // A call through a stub that changes r2 is followed by the reload of
  // the caller's TOC pointer; false after reporting a call that has no
  // place for it.
  bool restore_toc_after (const ppc_stub_hash_entry *stub, const ppc_link_hash_entry *f, asection *sec,
                          oxel_vma target, const Elf_Internal_Rela *rel, unsigned type)
  {
    const ppc64_link_params &params = ppc64_params_of (table);
    bool plt_call = stub->type.kind == PPC_STUB_PLT_CALL;
    if (!plt_call && !stub->type.r2save)
      return true;
    // A call from code without a TOC pointer has none to restore.
    const ppc64_reloc_traits &traits = ppc64_traits (type);
    if (traits.has (PPC64_RF_NOTOC) && !traits.has (PPC64_RF_INLINE_PLT_CALL))
      return true;
    if (!elfv1 && plt_call && f != nullptr && params.plt_skip_toc_save > 0 && ppc64_local_entry_is_global (f))
      return true;
    uint64_t at = rel->r_offset & ~uint64_t (3);
    if (!fits (at, 4) || (get32 (at) & 1) == 0)
      return true;
    uint32_t restore = elfv1 ? LD_R2_40R1 : LD_R2_24R1;
    if (fits (at + 4, 4))
      {
        uint32_t next = get32 (at + 4);
        if (next == restore)
          return true;
        if (next == NOP || next == CROR_151515 || next == CROR_313131)
          {
            if (!(is_tls_get_addr (f) && params.tls_fast_path != 0))
              put32 (restore, at + 4);
            return true;
          }
      }
    if (f != nullptr)
      {
        const char *name = f->elf.base.root.string;
        if (*name == '.')
          name++;
        size_t length = strlen ("__libc_start_main");
        if (strncmp (name, "__libc_start_main", length) == 0 && (name[length] == '\0' || name[length] == '@'))
          return true;
      }
    // A call within its own section keeps its TOC.
    asection *code = sec;
    if (sec != nullptr && sec->format_data != nullptr && ppc64_is_elf_file (sec->owner)
        && named_opd (sec))
      {
        code = nullptr;
        ppc64_opd_code_address (sec, target - ppc_output_address_of (sec), &code, nullptr, false);
      }
    if (code == section)
      return true;
    report (plt_call ? "%X%H: call to `%pT' lacks nop, can't restore toc; (plt call stub)\n"
                     : "%X%H: call to `%pT' lacks nop, can't restore toc; (toc save/adjust stub)\n",
            input, section, rel->r_offset,
            f != nullptr ? f->elf.base.root.string : "<local symbol>");
    oxel_set_error (OXEL_ERROR_INVALID_VALUE);
    return false;
  }

  // Whether the call goes to STUB, and then its entry in *TO. CALLEE is
  // the target's address as the symbol gives it; DISTANCE that of the
  // direct branch.
  bool stub_target (const ppc_stub_hash_entry *stub, const ppc_link_hash_entry *f, unsigned type, bool notoc_call,
                    unsigned other, oxel_vma callee, uint64_t distance, const Elf_Internal_Rela *rel, oxel_vma *to)
  {
    asection *stubs = stub->stub_group != nullptr ? stub->stub_group->stub_section : nullptr;
    if (stubs == nullptr)
      return false;
    oxel_vma at = ppc_output_address_of (stubs) + stub->offset_in_section;
    bool r2save = stub->type.r2save;
    switch (stub->type.kind)
      {
      case PPC_STUB_PLT_CALL:
      case PPC_STUB_GLOBAL_ENTRY:
        {
          bool after_save = (notoc_call && r2save)
                            || (stub->type.kind == PPC_STUB_PLT_CALL && r2save
                                && rel + 1 < relocs + count
                                && ppc64_traits (elf::r_type (rel[1].r_info)).kind == PPC64_RK_TOC_SAVE
                                && rel[1].r_offset == rel->r_offset + 4);
          if (stub->type.kind == PPC_STUB_PLT_CALL && is_tls_get_addr (f) && ppc64_params_of (table).tls_fast_path != 0)
            after_save = false;
          if (notoc_call && stub->type.kind == PPC_STUB_PLT_CALL && stub->type.variant != PPC_STUB_TOC)
            note_plt_from_notoc ();
          *to = at + (after_save ? 4 : 0);
          return true;
        }
      case PPC_STUB_SAVE_RES:
        {
          asection *sfpr = table->sfpr;
          if (sfpr == nullptr)
            return false;
          uint64_t from_end = sfpr->size - (callee - ppc_output_address_of (sfpr));
          *to = ppc_output_address_of (stubs) + stubs->size - from_end + (notoc_call && r2save ? 4 : 0);
          return true;
        }
      case PPC_STUB_LONG_BRANCH:
      case PPC_STUB_PLT_BRANCH:
        {
          uint64_t reach = ppc64_traits (type).has (PPC64_RF_SHORT_BRANCH) ? 0x8000 : 0x2000000;
          bool far = distance + reach >= 2 * reach;
          bool pcrel = stub->type.variant != PPC_STUB_TOC;
          if (!pcrel && !r2save && !far)
            return false;
          if (pcrel && !far && !(notoc_call && (other >> 5) >= 2))
            return false;
          if (notoc_call && r2save && !far)
            return false;
          *to = at;
          return true;
        }
      default:
        return false;
      }
  }

  // A PLT call from code without a TOC pointer: the flag is set once, and
  // beside other sections' relocation it is only read.
  void note_plt_from_notoc ()
  {
    if ((table->flags & PPC64_PLT_FROM_NOTOC) == 0 && !_oxel_speculation_refuses ())
      table->flags |= PPC64_PLT_FROM_NOTOC;
  }

  // Whether R calls one of the __tls_get_addr symbols; before the TLS
  // set-up fills the table's entries, by name.
  bool calls_tga (const Elf_Internal_Rela &r) const
  {
    if (!ppc64_traits (elf::r_type (r.r_info)).has (PPC64_RF_BRANCH) || elf::r_sym (r.r_info) < local_count)
      return false;
    ppc_link_hash_entry *h = nullptr;
    Elf_Internal_Sym *cache = locals;
    if (!ppc64_reloc_symbol (&h, nullptr, nullptr, nullptr, &cache, elf::r_sym (r.r_info), input))
      return false;
    if (is_tls_get_addr (h))
      return true;
    if (h == nullptr)
      return false;
    const char *n = h->elf.base.root.string;
    return strcmp (n, "__tls_get_addr") == 0 || strcmp (n, ".__tls_get_addr") == 0
           || strcmp (n, "__tls_get_addr_desc") == 0 || strcmp (n, ".__tls_get_addr_desc") == 0;
  }

  // The steps of one relocation, in order.
  bool resolve_plain (reloc_state &st);
  step resolve (reloc_state &st);
  [[gnu::cold]] bool to_input_opd (ppc_link_hash_entry *h, asection **sec);
  bool classify_tls (reloc_state &st);
  bool toc_load_as_tls (reloc_state &st);
  void tls_rewrite (reloc_state &st);
  bool toc_address_load (reloc_state &st);
  void got_load_to_toc (reloc_state &st);
  void got_pcrel_to_address (reloc_state &st);
  void value_by_kind (reloc_state &st);
  [[gnu::always_inline]] inline void shorten (reloc_state &st);
  bool needs_dynamic_reloc (const reloc_state &st) const;
  step emit_dynamic_reloc (reloc_state &st);
  // Inline: once per relocation, and its call frame cost as much as its
  // common path.
  [[gnu::always_inline]] inline void store_value (reloc_state &st);
  oxel_reloc_status_type apply_field (const reloc_howto_type *howto, complain_overflow rule, oxel_vma address,
                                      oxel_vma value, oxel_vma addend);
  [[gnu::cold]] void report_store_failure (const reloc_state &st, oxel_reloc_status_type status, oxel_vma addend);
  step value_and_store (reloc_state &st);
  [[gnu::always_inline]] inline bool store_plain (const reloc_state &st);

  // TLS rewrites, by the part the type plays.
  void set_type (reloc_state &st, unsigned type);
  bool rebase_on_toc (reloc_state &st);
  void tls_ie_high (reloc_state &st);
  void tls_ie_low (reloc_state &st);
  void tls_ie_pcrel (reloc_state &st);
  void tls_access (reloc_state &st);
  void tls_dtpmod_word (reloc_state &st);
  void tls_tprel_word (reloc_state &st);
  void tls_dynamic_high (reloc_state &st, bool gd);
  void tls_dynamic_arg (reloc_state &st, bool gd);
  void tls_call_marker (reloc_state &st, bool gd);
  uint64_t tls_le_symbol (reloc_state &st, Elf_Internal_Rela *rel, bool gd);
  void tls_gd_pcrel (reloc_state &st);
  void tls_ld_pcrel (reloc_state &st);

  // Values, by kind.
  bool got_load_computable (const reloc_state &st) const;
  void value_toc_save (reloc_state &st);
  void value_global_entry (reloc_state &st);
  void value_toc_pointer_ha (reloc_state &st);
  void value_abs_branch (reloc_state &st);
  void value_call (reloc_state &st);
  ppc_got_entry *got_slot_of (const reloc_state &st, unsigned kind);
  void value_got (reloc_state &st);
  ppc_plt_entry *plt_request_of (const reloc_state &st, uint64_t addend);
  void value_plt_seq (reloc_state &st);
  void value_plt (reloc_state &st);
  void value_toc_base (reloc_state &st);
  void value_tprel (reloc_state &st);
  void refuse (reloc_state &st, const char *format);
  void inline_call_to_direct (reloc_state &st);
  void join_pcrel_access (reloc_state &st);

  int run ();
  int finish (unsigned removed);
};

// The type a dynamic relocation of TYPE at an address with the given
// misalignment takes: the aligned and unaligned forms of a word swap.
constexpr ppc_word_forms word_forms[] = {
  {R_PPC64_ADDR64, R_PPC64_UADDR64, 8},
  {R_PPC64_ADDR32, R_PPC64_UADDR32, 4},
  {R_PPC64_ADDR16, R_PPC64_UADDR16, 2},
};

unsigned
aligned_form (unsigned type, oxel_vma at)
{
  return ppc_aligned_form (type, at, word_forms);
}

// The PLT slot request of ADDEND on LIST.
ppc_plt_entry *
find_plt (ppc_plt_entry *list, uint64_t addend)
{
  for (ppc_plt_entry *p = list; p != nullptr; p = p->next)
    if (p->addend == addend)
      return p;
  return nullptr;
}
}

// ---------------------------------------------------------------------------
// One pc-relative address load and its access joined.

bool
ppc64_pcrel_opt_rewrite (uint64_t *i1, uint64_t *i2, int64_t *displacement)
{
  uint64_t first = *i1;
  uint64_t second = *i2;
  unsigned reg = (unsigned) (first >> 21) & 31;
  if ((second >> 58) == 1)
    {
      // A prefixed access: an 8LS or MLS form without its pc-relative bit.
      if ((second & 0x06fc000000000000) != 0x0400000000000000 || ((second >> 16) & 31) != reg)
        return false;
      uint64_t d34 = ((second >> 16) & 0x3ffff0000) | (second & 0xffff);
      *displacement = (int64_t) (d34 << 30) >> 30;
      *i1 = (second & 0x05000000ffe00000) | 0x0010000000000000;
      *i2 = PNOP;
      return true;
    }
  uint32_t insn = (uint32_t) (second >> 32);
  if (((insn >> 16) & 31) != reg)
    return false;
  uint64_t prefix = 0;
  uint32_t suffix = 0;
  uint32_t mask = 0xffff;
  unsigned op = insn >> 26;
  switch (op)
    {
    case 32: case 34: case 36: case 38: case 40: case 42: case 44: case 48: case 50: case 52: case 54:
      prefix = 0x06100000;
      suffix = insn & 0xffe00000;
      break;
    case 56:
      prefix = 0x04100000;
      suffix = insn & 0xffe00000;
      break;
    case 58:
      if ((insn & 3) == 1 || (insn & 3) == 3)
        return false;
      prefix = 0x04100000;
      suffix = ((insn & 3) == 0 ? 0xe4000000 : 0xa4000000) | (insn & (31u << 21));
      mask = 0xfffc;
      break;
    case 62:
      if ((insn & 3) == 0)
        suffix = 0xf4000000 | (insn & (31u << 21));
      else if ((insn & 3) == 2)
        suffix = 0xf0000000 | (insn & (31u << 21));
      else
        return false;
      prefix = 0x04100000;
      mask = 0xfffc;
      break;
    case 57:
      if ((insn & 3) < 2)
        return false;
      // lxsd / lxssp: pc-relative plxsd (opcode 42) / plxssp (43).
      prefix = 0x04100000;
      suffix = ((insn & 3) == 2 ? 0xa8000000 : 0xac000000) | (insn & (31u << 21));
      mask = 0xfffc;
      break;
    case 61:
      if ((insn & 3) == 0)
        return false;
      if ((insn & 7) == 1)
        {
          // lxv / stxv (DQ form): plxv (opcode 50/51) / pstxv (54/55).
          unsigned tx = (insn >> 3) & 1;
          suffix = ((insn & 0x7) == 1 && (insn & 0x4) == 0 ? 0xc8000000 : 0xd8000000) | (insn & (31u << 21));
          if ((insn & 0x10) != 0)
            suffix = 0xd8000000 | (insn & (31u << 21));
          suffix |= tx << 26;
          mask = 0xfff0;
        }
      else if ((insn & 3) == 2)
        {
          suffix = 0xb8000000 | (insn & (31u << 21));       // pstxsd
          mask = 0xfffc;
        }
      else if ((insn & 3) == 3)
        {
          suffix = 0xbc000000 | (insn & (31u << 21));       // pstxssp
          mask = 0xfffc;
        }
      else
        return false;
      prefix = 0x04100000;
      break;
    case 6:
      if ((second & 0xe00000000) != 0)
        return false;
      // lxvp / stxvp: plxvp (opcode 58) / pstxvp (62).
      prefix = 0x04100000;
      suffix = ((insn & 0xf) == 0 ? 0xe8000000 : 0xf8000000) | (insn & (31u << 21));
      mask = 0xfff0;
      break;
    default:
      return false;
    }
  *displacement = (int16_t) (insn & mask);
  *i1 = (prefix << 32) | suffix;
  *i2 = (uint64_t) NOP << 32;
  return true;
}

// ---------------------------------------------------------------------------

int
relocator::finish (unsigned removed)
{
  ppc_drop_kept_relocs (section, removed, elf::rela_bytes);
  // A relocated .opd of a link that keeps relocations keeps them for
  // descriptor lookups.
  ppc64_elf_section_data *sdata = ppc64_section_data (section);
  if (sdata->section_kind == PPC64_SECTION_OPD
      && (info->output_kind == OXEL_OUTPUT_RELOCATABLE || info->emit_relocs) && count != 0)
    {
      // The copy goes to the input's arena, which is not the section's own.
      if (_oxel_speculation_refuses ())
        return 0;
      auto *copy = static_cast<Elf_Internal_Rela *> (oxel_arena_alloc (input, count * sizeof (Elf_Internal_Rela)));
      if (copy == nullptr)
        return 0;
      memcpy (copy, relocs, count * sizeof (Elf_Internal_Rela));
      sdata->third.opd_relocs = copy;
      sdata->opd_reloc_count = count;
    }
  return ok;
}

// ---------------------------------------------------------------------------
// The symbol of a relocation and its value.

// The kinds whose value needs no TLS, GOT or .toc-edit step before it, and
// the TLS parts among their types that rewrite nothing unless the symbol
// lies in a .toc holding TLS words.
constexpr uint32_t plain_kinds = 1u << PPC64_RK_CALL | 1u << PPC64_RK_ABS_BRANCH | 1u << PPC64_RK_SECTOFF
                                 | 1u << PPC64_RK_ADDR64_LOCAL | 1u << PPC64_RK_TOC_RELATIVE
                                 | 1u << PPC64_RK_PC_RELATIVE | 1u << PPC64_RK_TOC_POINTER_HA
                                 | 1u << PPC64_RK_ADDRESS | 1u << PPC64_RK_ADDRESS64 | 1u << PPC64_RK_DATA
                                 | 1u << PPC64_RK_PLAIN;
constexpr uint32_t plain_tls_forms = 1u << PPC64_TLS_NONE | 1u << PPC64_TLS_TOC_ARG | 1u << PPC64_TLS_TOC_IE;
static_assert (PPC64_RK_PLAIN < 32 && PPC64_TLS_TPREL_HIGH < 32);

// Most relocations are of a plain kind against a local symbol of a kept
// section of the input, or against a defined global that needs no
// unwrapping: their symbol is found here at once, and the TLS steps, which
// would leave them as they are, are not taken. True with the state set as
// resolve and the TLS steps leave it; false with nothing changed, for
// everything else, which goes through the steps one by one.
bool
relocator::resolve_plain (reloc_state &st)
{
  const Elf_Internal_Rela *rel = st.rel;
  unsigned type = elf::r_type (rel->r_info);
  const ppc64_reloc_traits &traits = ppc64_traits (type);
  if (((plain_kinds >> traits.kind) & 1) == 0 || ((plain_tls_forms >> traits.tls) & 1) == 0
      || traits.has (PPC64_RF_TLS))
    return false;
  const reloc_howto_type *howto = ppc64_howto_for_type (type);
  if (howto == nullptr)
    return false;
  // A TOC load's symbol in a .toc of TLS words may make it a TLS access.
  bool toc_load = traits.tls != PPC64_TLS_NONE;
  uint64_t index = elf::r_sym (rel->r_info);
  ppc_link_hash_entry *h = nullptr;
  Elf_Internal_Sym *sym = nullptr;
  asection *sec;
  oxel_vma S;
  const char *name;
  if (index < local_count)
    {
      // Not absolute, merged, dropped, a descriptor or TLS: the value is
      // the section's address and the symbol's offset in it.
      sym = &locals[index];
      sec = local_sections != nullptr ? local_sections[index] : nullptr;
      if (sec == nullptr || sec->owner != input || sec->format_data == nullptr || sec->output_section == nullptr
          || sec->output_section == &oxel_abs_section || sec->info_kind == SEC_INFO_MERGE
          || sym->st_shndx == SHN_ABS || elf_st_type (sym->st_info) == STT_TLS)
        return false;
      unsigned kind = ppc64_section_data (sec)->section_kind;
      if (kind == PPC64_SECTION_OPD || (toc_load && kind == PPC64_SECTION_TOC))
        return false;
      S = ppc_output_address_of (sec) + sym->st_value;
      name = "<local symbol>";
    }
  else
    {
      elf_object_data *data = oxel_elf_object_data (input);
      if (index >= symbol_count || data->symbol_hash_entries == nullptr)
        return false;
      elf_link_hash_entry *e = data->symbol_hash_entries[index - local_count];
      if (e == nullptr || e->base.kind == LINK_SYM_INDIRECT || e->base.kind == LINK_SYM_WARNING
          || e->type == STT_TLS || ((section->flags & DEBUGGING) != 0 && info->wrapped_names != nullptr))
        return false;
      h = ppc_entry (e);
      name = e->base.root.string;
      if (elf_entry_is_defined (e))
        {
          // In a kept section, not the output's own .opd, not a .toc of
          // TLS words.
          sec = e->base.u.defined.section;
          if (sec == nullptr || sec->output_section == nullptr
              || (sec != &oxel_abs_section && sec->output_section == &oxel_abs_section)
              || (sec->owner == output && named_opd (sec)))
            return false;
          if (toc_load && sec->format_data != nullptr && ppc64_is_elf_file (sec->owner)
              && ppc64_section_data (sec)->section_kind == PPC64_SECTION_TOC)
            return false;
          S = e->base.u.defined.value + ppc_output_address_of (sec);
        }
      else if (e != toc_pointer_symbol || e->base.kind != LINK_SYM_UNDEFINED)
        return false;
      if (e == toc_pointer_symbol)
        {
          S = section_toc;
          sec = &oxel_abs_section;
        }
    }
  st.type = type;
  st.index = index;
  st.howto = howto;
  st.h = h;
  st.sym = sym;
  st.sec = sec;
  st.S = S;
  st.unresolved = false;
  st.sym_name = name;
  st.A = rel->r_addend;
  st.P = place (rel->r_offset);
  st.toc = section_toc;
  return true;
}

step
relocator::resolve (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  st.h = nullptr;
  st.sym = nullptr;
  st.sec = nullptr;
  st.S = 0;
  st.unresolved = false;
  st.sym_name = nullptr;
  uint64_t index = st.index;
  if (index < local_count)
    {
      Elf_Internal_Sym *sym = &locals[index];
      st.sym = sym;
      st.sym_name = "<local symbol>";
      if (index == st.resolved_index)
        {
          st.sec = st.resolved_sec;
          st.S = st.resolved_S;
        }
      else
        {
          st.sec = local_sections != nullptr ? local_sections[index] : nullptr;
          st.S = ppc_local_symbol_value (output, sym, &st.sec, rel);
        }
      asection *sec = st.sec;
      // The input itself was checked to be a 64-bit PowerPC ELF file.
      if (index != st.resolved_index && sec != nullptr && sec->format_data != nullptr
          && (sec->owner == input || ppc64_is_elf_file (sec->owner)))
        {
          ppc64_elf_section_data *od = ppc64_section_data (sec);
          uint64_t osize = sec->prior_size != 0 ? sec->prior_size : sec->size;
          uint64_t at = sym->st_value + rel->r_addend;
          if (od->section_kind == PPC64_SECTION_OPD && od->second.opd_adjust != nullptr && at / 16 < osize / 16)
            {
              int64_t adjust = od->second.opd_adjust[at / 16];
              if (adjust == -1)
                st.S = 0;
              else if (elf_st_type (sym->st_info) == STT_SECTION)
                rel->r_addend += adjust;
              else
                st.S += adjust;
            }
        }
      st.resolved_index = index;
      st.resolved_sec = st.sec;
      st.resolved_S = st.S;
      return step::go_on;
    }

  elf_link_hash_entry *e = nullptr;
  if (!symbol_entry (index, rel, &e))
    {
      ok = 0;
      return step::done;
    }
  ppc_link_hash_entry *h = e != nullptr ? ppc_entry (e) : nullptr;
  st.h = h;
  if (h == nullptr)
    {
      st.unresolved = true;
      return step::go_on;
    }
  st.sym_name = h->elf.base.root.string;
  if (elf_entry_is_defined (&h->elf))
    {
      asection *sec = h->elf.base.u.defined.section;
      if (sec != nullptr && sec->owner == output && named_opd (sec) && !to_input_opd (h, &sec))
        return step::done;
      st.sec = sec;
      if (sec == nullptr || sec->output_section == nullptr)
        st.unresolved = true;
      else
        st.S = h->elf.base.u.defined.value + ppc_output_address_of (sec);
    }
  else if (h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED)
    st.S = 0;
  else if (h->elf.base.kind == LINK_SYM_UNDEFINED && &h->elf == toc_pointer_symbol)
    {
      // .TOC. stands for the section's TOC pointer below, whether or not
      // the linker has defined it yet.
    }
  else if (h->elf.base.kind == LINK_SYM_UNDEFINED)
    {
      // Reported to the linker here; the field takes 0.
      st.S = 0;
      report_undefined (&h->elf, rel);
    }
  else
    st.unresolved = true;
  return step::go_on;
}

// A linker-script symbol H in the output's own .opd *SEC stands for the
// input descriptor there: H and *SEC move to it. False when the section
// fails.
bool
relocator::to_input_opd (ppc_link_hash_entry *h, asection **sec)
{
  if (_oxel_speculation_refuses ())
    {
      ok = 0;
      return false;
    }
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      asection *o = oxel_lookup_section (in, ".opd");
      if (o != nullptr && o->output_section == *sec && h->elf.base.u.defined.value >= o->offset_in_output
          && h->elf.base.u.defined.value - o->offset_in_output < o->size)
        {
          h->elf.base.u.defined.value -= o->offset_in_output;
          h->elf.base.u.defined.section = o;
          *sec = o;
          break;
        }
    }
  return true;
}

// The TLS access of the relocation: the symbol's mask, or for a marker of
// a .toc slot's load the slot's; and the warning for a TLS type with a
// plain symbol or the other way round.
bool
relocator::classify_tls (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  bool marker = traits.tls == PPC64_TLS_MARKER_TLS || traits.tls == PPC64_TLS_MARKER_GD
                || traits.tls == PPC64_TLS_MARKER_LD;
  st.mask_slot = nullptr;
  if (st.h != nullptr)
    st.mask_slot = &st.h->access_mask;
  else if (local_masks != nullptr && st.index < local_count)
    st.mask_slot = &local_masks[st.index];
  st.tls_mask = st.mask_slot != nullptr ? *st.mask_slot : 0;
  st.toc_symbol = 0;
  st.toc_addend = 0;
  st.from_toc = false;
  if (marker && ((st.tls_mask & TLS_MASK_ANY) == 0 || st.tls_mask == (TLS_MASK_ANY | TLS_MASK_MARKED)))
    {
      uint8_t *toc_mask = nullptr;
      Elf_Internal_Sym *cache = locals;
      int found = ppc64_access_mask_of_reloc (&toc_mask, &st.toc_symbol, &st.toc_addend, &cache, st.rel, input);
      if (found == 0)
        return false;
      if (toc_mask != nullptr && (toc_mask != st.mask_slot || st.toc_symbol != 0))
        {
          st.tls_mask = *toc_mask;
          st.from_toc = st.toc_symbol != 0;
        }
    }

  if (st.index != 0 && st.type != R_PPC64_NONE
      && (st.sym != nullptr || (st.h != nullptr && elf_entry_is_defined (&st.h->elf))))
    {
      unsigned symbol_type = st.sym != nullptr ? elf_st_type (st.sym->st_info) : st.h->elf.type;
      bool tls_type = traits.has (PPC64_RF_TLS);
      // The usual case, a plain type with a plain symbol, tested first.
      if (tls_type == (symbol_type == STT_TLS) || (marker && (st.tls_mask & TLS_MASK_ANY) != 0))
        ;
      else if (tls_type)
        report ("%H: %s used with non-TLS symbol `%pT'\n", input, section, st.rel->r_offset, name_of (st.type),
                st.sym_name);
      else
        report ("%H: %s used with TLS symbol `%pT'\n", input, section, st.rel->r_offset, name_of (st.type),
                st.sym_name);
    }
  return true;
}

// ---------------------------------------------------------------------------
// TLS rewrites. A rewrite whose place lies outside the section leaves the
// relocation alone; one that names another symbol processes it again.

void
relocator::set_type (reloc_state &st, unsigned type)
{
  st.type = type;
  st.rel->r_info = elf::r_info (elf::r_sym (st.rel->r_info), type);
}

// The general rule: an LE result taken from a .toc entry is processed
// again against that entry's symbol.
bool
relocator::rebase_on_toc (reloc_state &st)
{
  if (!st.from_toc)
    return false;
  st.rel->r_info = elf::r_info (st.toc_symbol, st.type);
  st.rel->r_addend = st.toc_addend;
  return true;
}

// A TOC load of a .toc slot of TLS words is rewritten as the GOT load of
// the same access would be.
bool
relocator::toc_load_as_tls (reloc_state &st)
{
  st.as_type = st.type;
  ppc64_tls_form form = st.traits ().tls;
  if (form != PPC64_TLS_TOC_ARG && form != PPC64_TLS_TOC_IE)
    return true;
  uint8_t *toc_mask = nullptr;
  Elf_Internal_Sym *cache = locals;
  int found = ppc64_access_mask_of_reloc (&toc_mask, &st.toc_symbol, &st.toc_addend, &cache, st.rel, input);
  if (found == 0)
    return false;
  if (toc_mask == nullptr || toc_mask == st.mask_slot)
    return true;
  unsigned m = *toc_mask;
  bool any = (m & TLS_MASK_ANY) != 0;
  unsigned type = st.type;
  // Only a slot of one word can hold a TPREL offset: the first word of a
  // GD or LD pair is a module word whatever the symbol's other accesses.
  if (form == PPC64_TLS_TOC_IE && found == 1 && any && (m & (TLS_MASK_TPREL | TLS_MASK_DTPREL)) == 0)
    st.as_type = type == R_PPC64_TOC16_DS ? R_PPC64_GOT_TPREL16_DS : R_PPC64_GOT_TPREL16_LO_DS;
  else if (form == PPC64_TLS_TOC_ARG && any
           && ((found == 2 && (m & TLS_MASK_GD) == 0) || (found == 3 && (m & TLS_MASK_LD) == 0)))
    {
      bool gd = found == 2;
      st.as_type = type == R_PPC64_TOC16 ? (gd ? R_PPC64_GOT_TLSGD16 : R_PPC64_GOT_TLSLD16)
                                         : (gd ? R_PPC64_GOT_TLSGD16_LO : R_PPC64_GOT_TLSLD16_LO);
    }
  if (st.as_type != type)
    {
      st.from_toc = st.toc_symbol != 0;
      st.tls_mask = m;
    }
  return true;
}

// IE: the addis of the GOT load goes, the load becomes the addis off r13
// of an LE offset.
void
relocator::tls_ie_high (reloc_state &st)
{
  if (!st.ie_opt () || !insn_word_fits (*st.rel, st.type))
    return;
  put32 (NOP, st.rel->r_offset - d);
  set_type (st, R_PPC64_NONE);
}

void
relocator::tls_ie_low (reloc_state &st)
{
  if (!st.ie_opt () || !insn_word_fits (*st.rel, st.type))
    return;
  uint32_t insn = get32 (st.rel->r_offset - d);
  put32 ((insn & (31u << 21)) | ADDIS_R13, st.rel->r_offset - d);
  set_type (st, R_PPC64_TPREL16_HA);
  st.again = rebase_on_toc (st);
}

void
relocator::tls_ie_pcrel (reloc_state &st)
{
  if (!st.ie_opt ())
    return;
  if (!fits (st.rel->r_offset, 8))
    {
      outside (*st.rel, st.type);
      return;
    }
  put_prefixed (get_prefixed (st.rel->r_offset) + 0x1efffff540d0000, st.rel->r_offset);
  set_type (st, R_PPC64_TPREL34);
}

// The access that adds an IE offset to r13 takes the LE offset instead.
void
relocator::tls_access (reloc_state &st)
{
  if (!st.ie_opt ())
    return;
  Elf_Internal_Rela *rel = st.rel;
  uint64_t word_at = rel->r_offset & ~uint64_t (3);
  if (!fits (word_at, 4))
    {
      outside (*rel, st.type);
      return;
    }
  uint32_t insn = _oxel_elf_ppc_at_tls_to_dform (get32 (word_at), 13);
  if (insn == 0)
    return;
  if ((rel->r_offset & 3) == 0)
    {
      put32 (insn, word_at);
      rel->r_offset += d;
      set_type (st, R_PPC64_TPREL16_LO);
      st.again = rebase_on_toc (st);
    }
  else if ((rel->r_offset & 3) == 1)
    {
      // The access after a pc-relative TLS load: the offset is already in
      // the register.
      if ((insn >> 26) == 14)
        {
          uint32_t rt = (insn >> 21) & 31;
          uint32_t ra = (insn >> 16) & 31;
          insn = rt == ra ? NOP : MR | (ra << 21) | (rt << 16) | (ra << 11);
        }
      put32 (insn, word_at);
    }
}

// The module word of a .toc GD pair or LD slot: the executable's module is
// 1, and a GD pair's offset word is not needed.
void
relocator::tls_dtpmod_word (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  Elf_Internal_Rela *next = st.next;
  if (next != nullptr && next->r_info == elf::r_info (st.index, R_PPC64_DTPREL64)
      && next->r_offset == rel->r_offset + 8)
    {
      if (st.gd_opt () && !fits (rel->r_offset, 8))
        outside (*rel, st.type);
      else if (st.gd_opt ())
        {
          next->r_info = elf::r_info (st.index, R_PPC64_NONE);
          if (st.to_ie ())
            set_type (st, R_PPC64_TPREL64);
          else
            {
              put64 (1, rel->r_offset);
              set_type (st, R_PPC64_NONE);
            }
        }
    }
  else if (st.ld_opt () && !fits (rel->r_offset, 8))
    outside (*rel, st.type);
  else if (st.ld_opt ())
    {
      put64 (1, rel->r_offset);
      set_type (st, R_PPC64_NONE);
    }
}

void
relocator::tls_tprel_word (reloc_state &st)
{
  if ((st.tls_mask & TLS_MASK_ANY) != 0 && (st.tls_mask & TLS_MASK_TPREL) == 0)
    set_type (st, R_PPC64_NONE);
}

// The addis of a GD or LD argument: gone for LE, the GOT load's for IE.
void
relocator::tls_dynamic_high (reloc_state &st, bool gd)
{
  if (!(gd ? st.gd_opt () : st.ld_opt ()))
    return;
  if (gd && st.to_ie ())
    {
      set_type (st, st.as_type == R_PPC64_GOT_TLSGD16_HI ? R_PPC64_GOT_TPREL16_HI : R_PPC64_GOT_TPREL16_HA);
      return;
    }
  if (!insn_word_fits (*st.rel, st.type))
    return;
  put32 (NOP, st.rel->r_offset - d);
  set_type (st, R_PPC64_NONE);
}

// The symbol a GD or LD access rewritten to LE relocates against, setting
// REL's addend to match: LD takes the TLS block's own offset (no symbol), GD
// the variable, also when its address came through a TOC entry.
uint64_t
relocator::tls_le_symbol (reloc_state &st, Elf_Internal_Rela *rel, bool gd)
{
  if (!gd)
    {
      rel->r_addend = tls_base + 0x8000;
      return 0;
    }
  if (st.from_toc)
    {
      rel->r_addend = st.toc_addend;
      return st.toc_symbol;
    }
  return st.index;
}

// The argument of a GD or LD call, and the call after it: LE computes the
// address off r13 (addis, then addi in place of the call), IE loads the
// offset and adds r13.
void
relocator::tls_dynamic_arg (reloc_state &st, bool gd)
{
  if (!(gd ? st.gd_opt () : st.ld_opt ()) || !insn_word_fits (*st.rel, st.type))
    return;
  Elf_Internal_Rela *rel = st.rel;
  Elf_Internal_Rela *next = st.next;
  // The call that takes the argument: the next relocation, when it is a
  // call of __tls_get_addr.
  uint64_t call = no_address;
  if (next != nullptr && calls_tga (*next))
    call = next->r_offset & ~uint64_t (3);
  uint32_t insn = get32 (rel->r_offset - d);
  uint32_t call_insn;
  if (gd && st.to_ie ())
    {
      insn = (insn & ((31u << 21) | (31u << 16))) | LD_0;
      call_insn = ADD_R3_R3_R13;
      if (call != no_address)
        next->r_info = elf::r_info (0, R_PPC64_NONE);
      if (st.traits ().tls == PPC64_TLS_TOC_ARG)
        set_type (st, st.type == R_PPC64_TOC16 ? R_PPC64_TOC16_DS : R_PPC64_TOC16_LO_DS);
      else
        set_type (st, st.as_type == R_PPC64_GOT_TLSGD16 ? R_PPC64_GOT_TPREL16_DS : R_PPC64_GOT_TPREL16_LO_DS);
    }
  else
    {
      insn = (insn & (31u << 21)) | ADDIS_R13;
      call_insn = ADDI_R3_R3;
      uint64_t new_symbol = tls_le_symbol (st, rel, gd);
      st.type = R_PPC64_TPREL16_HA;
      rel->r_info = elf::r_info (new_symbol, st.type);
      if (call != no_address)
        {
          next->r_info = elf::r_info (new_symbol, R_PPC64_TPREL16_LO);
          next->r_offset = call + d;
          next->r_addend = rel->r_addend;
        }
      st.again = new_symbol != st.index || !gd;
    }
  put32 (insn, rel->r_offset - d);
  if (call != no_address && !fits (call, 4))
    outside (*next, elf::r_type (next->r_info));
  else if (call != no_address)
    {
      put32 (call_insn, call);
      uint32_t restore = elfv1 ? LD_R2_40R1 : LD_R2_24R1;
      if (fits (call + 4, 4) && get32 (call + 4) == restore)
        put32 (NOP, call + 4);
    }
}

// TLSGD or TLSLD on the call of __tls_get_addr: the call (or the inline
// PLT sequence of it) goes; LE adds the offset with an addi there, IE adds
// r13.
void
relocator::tls_call_marker (reloc_state &st, bool gd)
{
  if (!(gd ? st.gd_opt () : st.ld_opt ()))
    return;
  Elf_Internal_Rela *rel = st.rel;
  Elf_Internal_Rela *next = st.next;
  if (next == nullptr || (next->r_offset & ~uint64_t (3)) != (rel->r_offset & ~uint64_t (3)))
    {
      _oxel_report_assertion ("elf64-ppc", __LINE__);
      return;
    }
  const ppc64_reloc_traits &next_traits = ppc64_traits (elf::r_type (next->r_info));
  uint64_t word_at = rel->r_offset & ~uint64_t (3);
  if (next_traits.has (PPC64_RF_PLT_SEQUENCE))
    {
      uint64_t at = next->r_offset & ~uint64_t (3);
      bool prefixed = next_traits.has (PPC64_RF_PREFIXED);
      if (prefixed)
        at = next->r_offset;
      if (!fits (at, prefixed ? 8 : 4))
        {
          outside (*rel, st.type);
          return;
        }
      put32 (NOP, at);
      if (prefixed)
        put32 (NOP, at + 4);
      next->r_info = elf::r_info (elf::r_sym (next->r_info), R_PPC64_NONE);
      return;
    }
  if (!fits (word_at, 4))
    {
      outside (*rel, st.type);
      return;
    }
  // An inline PLT call restores r2 in the word after it.
  if (next_traits.has (PPC64_RF_INLINE_PLT_CALL) && !next_traits.has (PPC64_RF_NOTOC))
    {
      if (!fits (word_at + 4, 4))
        {
          outside (*rel, st.type);
          return;
        }
      put32 (NOP, word_at + 4);
    }
  bool notoc_call = next_traits.has (PPC64_RF_NOTOC);
  if (!gd || !st.to_ie ())
    {
      if (notoc_call)
        put32 (NOP, word_at);
      else
        {
          put32 (ADDI_R3_R3, word_at);
          rel->r_offset = word_at + d;
          uint64_t new_symbol = tls_le_symbol (st, rel, gd);
          st.type = R_PPC64_TPREL16_LO;
          rel->r_info = elf::r_info (new_symbol, st.type);
          st.again = true;
        }
    }
  else
    put32 (ADD_R3_R3_R13, word_at);
  next->r_info = elf::r_info (elf::r_sym (next->r_info), R_PPC64_NONE);
}

// The pc-relative GD argument: a load of the IE offset, or the LE offset.
void
relocator::tls_gd_pcrel (reloc_state &st)
{
  if (!st.gd_opt ())
    return;
  if (!fits (st.rel->r_offset, 8))
    {
      outside (*st.rel, st.type);
      return;
    }
  uint64_t insn = get_prefixed (st.rel->r_offset);
  if (st.to_ie ())
    {
      put_prefixed (insn - 0x1ffffff54000000, st.rel->r_offset);
      set_type (st, R_PPC64_GOT_TPREL_PCREL34);
    }
  else
    {
      put_prefixed (insn - 0xffffffff30000, st.rel->r_offset);
      set_type (st, R_PPC64_TPREL34);
    }
}

void
relocator::tls_ld_pcrel (reloc_state &st)
{
  if (!st.ld_opt ())
    return;
  if (!fits (st.rel->r_offset, 8))
    {
      outside (*st.rel, st.type);
      return;
    }
  put_prefixed (get_prefixed (st.rel->r_offset) + 0xfff00000000d0000, st.rel->r_offset);
  st.type = R_PPC64_TPREL34;
  st.rel->r_info = elf::r_info (0, st.type);
  st.rel->r_addend = tls_base + 0x8000;
  st.again = true;
}

void
relocator::tls_rewrite (reloc_state &st)
{
  switch (ppc64_traits (st.as_type).tls)
    {
    case PPC64_TLS_IE_HIGH:
      return tls_ie_high (st);
    case PPC64_TLS_IE_LOW:
      return tls_ie_low (st);
    case PPC64_TLS_IE_PCREL:
      return tls_ie_pcrel (st);
    case PPC64_TLS_MARKER_TLS:
      return tls_access (st);
    case PPC64_TLS_WORD_DTPMOD:
      return tls_dtpmod_word (st);
    case PPC64_TLS_WORD_TPREL:
      return tls_tprel_word (st);
    case PPC64_TLS_GD_HIGH:
      return tls_dynamic_high (st, true);
    case PPC64_TLS_LD_HIGH:
      return tls_dynamic_high (st, false);
    case PPC64_TLS_GD_ARG:
      return tls_dynamic_arg (st, true);
    case PPC64_TLS_LD_ARG:
      return tls_dynamic_arg (st, false);
    case PPC64_TLS_MARKER_GD:
      return tls_call_marker (st, true);
    case PPC64_TLS_MARKER_LD:
      return tls_call_marker (st, false);
    case PPC64_TLS_GD_PCREL:
      return tls_gd_pcrel (st);
    case PPC64_TLS_LD_PCREL:
      return tls_ld_pcrel (st);
    case PPC64_TLS_NONE: case PPC64_TLS_TOC_ARG: case PPC64_TLS_TOC_IE: case PPC64_TLS_WORD_DTPREL:
    case PPC64_TLS_TPREL_HA: case PPC64_TLS_TPREL_HIGH:
      return;
    }
}

// ---------------------------------------------------------------------------
// Rewrites of TOC and GOT loads the link can compute.

// The .toc edit's ld of an address the .toc no longer holds becomes the
// address computation; false after reporting a place that holds no ld.
bool
relocator::toc_address_load (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  // The edit checked for an ld only in code; an object can put the same
  // relocation under any other word.
  if (rel->r_offset < d || !fits (rel->r_offset - d, 4) || (get32 (rel->r_offset - d) >> 26) != 58)
    {
      outside (*rel, R_PPC64_TOC16_LO_DS);
      return false;
    }
  uint32_t insn = get32 (rel->r_offset - d);
  put32 ((insn & 0x2bffffff) | 0x10000000, rel->r_offset - d);
  set_type (st, R_PPC64_TOC16_LO);
  st.howto = ppc64_howto_for_type (st.type);
  return true;
}

// Whether the symbol is one whose GOT load may become an address
// computation: resolved here, in a kept section, not an indirect function.
bool
relocator::got_load_computable (const reloc_state &st) const
{
  return (table->flags & PPC64_TOC_OPTIMIZE) != 0 && !st.ifunc () && !(st.in_abs () && oxel_output_is_pic (info))
         && st.sec != nullptr && st.sec->output_section != nullptr && st.sec->output_section != &oxel_abs_section
         && binds_locally (st);
}

// GOT loads of symbols the link resolves become TOC-relative.
void
relocator::got_load_to_toc (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  unsigned type = st.type;
  if (type != R_PPC64_GOT16_DS && type != R_PPC64_GOT16_LO_DS && type != R_PPC64_GOT16_HA)
    return;
  if (!got_load_computable (st) || !fits (rel->r_offset & ~uint64_t (3), 4))
    return;
  oxel_vma v = st.S + st.A - st.toc;
  bool near = type == R_PPC64_GOT16_DS ? v + 0x8000 < 0x10000 : v + 0x80008000 < (uint64_t (1) << 32);
  uint64_t at = rel->r_offset & ~uint64_t (3);
  uint32_t insn = get32 (at);
  if (near && type == R_PPC64_GOT16_DS && (insn & 0xfc000003) == 0xe8000000)
    {
      put32 ((insn & 0x2bfffffc) | 0x10000000, at);
      set_type (st, R_PPC64_TOC16);
    }
  else if (near && type == R_PPC64_GOT16_LO_DS && (insn & 0xfc000003) == 0xe8000000)
    {
      put32 (insn + 0x50000000, at);
      set_type (st, R_PPC64_TOC16_LO);
    }
  else if (near && type == R_PPC64_GOT16_HA && (insn >> 26) == 15)
    set_type (st, R_PPC64_TOC16_HA);
  st.howto = ppc64_howto_for_type (st.type);
}

// A pc-relative GOT load of a symbol the link resolves becomes the address
// computation (perhaps joined with its access later) before any GOT slot
// is looked up: the .toc edit may have given that slot back.
void
relocator::got_pcrel_to_address (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  if (!got_load_computable (st) || !fits (rel->r_offset, 8))
    return;
  oxel_vma target = st.S + rel->r_addend;
  uint64_t insn = get_prefixed (rel->r_offset);
  if (target - st.P + (uint64_t (1) << 33) < (uint64_t (1) << 34)
      && (insn & 0xfffc0000fc000000) == 0x04100000e4000000)
    {
      put_prefixed (insn + 0x1ffffff54000000, rel->r_offset);
      set_type (st, R_PPC64_PCREL34);
      st.howto = ppc64_howto_for_type (st.type);
    }
}

// ---------------------------------------------------------------------------
// The value of each kind, and the rewrites that go with finding it.

// A TOC save the stubs need is written in the nop the compiler left.
void
relocator::value_toc_save (reloc_state &st)
{
  st.store = false;
  Elf_Internal_Rela *rel = st.rel;
  if (st.S + st.A != st.P || table->toc_save_table == nullptr)
    return;
  ppc_toc_save_entry key = {section, rel->r_offset};
  if (htab_lookup (table->toc_save_table, &key) == nullptr)
    return;
  uint64_t at = rel->r_offset & ~uint64_t (3);
  if (!fits (at, 4))
    {
      outside (*rel, st.type);
      return;
    }
  uint32_t insn = get32 (at);
  if (insn == NOP || insn == CROR_151515 || insn == CROR_313131)
    put32 (elfv1 ? STD_R2_40R1 : STD_R2_24R1, at);
}

// An ELFv2 global entry that loads its TOC offset from a word before it
// computes the TOC pointer instead, when it is near.
void
relocator::value_global_entry (reloc_state &st)
{
  st.store = false;
  uint64_t at = st.rel->r_offset;
  if (!fits (at, 8))
    {
      outside (*st.rel, st.type);
      return;
    }
  uint32_t insn1 = get32 (at);
  uint32_t insn2 = get32 (at + 4);
  if ((insn1 & ~uint32_t (0xfffc)) != LD_R2_0R12 || insn2 != ADD_R2_R2_R12)
    return;
  oxel_vma t = section_toc;
  if (!oxel_output_is_pic (info) && !info->traditional_format && t + 0x80008000 < (uint64_t (1) << 32))
    {
      put32 (LIS_R2 | ppc_ha (t), at);
      put32 (ADDI_R2_R2 | ppc_lo (t), at + 4);
    }
  else if (t - st.P + 0x80008000 < (uint64_t (1) << 32))
    {
      oxel_vma delta = t - st.P;
      put32 (ADDIS_R2_R12 | ppc_ha (delta), at);
      put32 (ADDI_R2_R2 | ppc_lo (delta), at + 4);
    }
}

// The ELFv2 global-entry TOC set-up of a fixed-address executable loads
// the TOC pointer as a constant. Only a pair counted from its own first
// word qualifies: one counted from another label (after a bcl) would lose
// that label's offset.
void
relocator::value_toc_pointer_ha (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  Elf_Internal_Rela *next = st.next;
  if (st.h != nullptr && &st.h->elf == toc_pointer_symbol && !oxel_output_is_pic (info) && !elfv1
      && !info->traditional_format && next != nullptr
      && elf::r_type (next->r_info) == R_PPC64_REL16_LO && next->r_offset == rel->r_offset + 4
      && rel->r_addend == (int64_t) d && next->r_addend == (int64_t) d + 4
      && st.relocation + st.A + 0x80008000 < (uint64_t (1) << 32) && rel->r_offset >= d
      && fits (rel->r_offset - d, 8))
    {
      uint32_t insn1 = get32 (rel->r_offset - d);
      uint32_t insn2 = get32 (rel->r_offset - d + 4);
      if ((insn1 & 0xffff0000) == ADDIS_R2_R12 && (insn2 & 0xffff0000) == ADDI_R2_R2)
        {
          put32 (LIS_R2, rel->r_offset - d);
          set_type (st, R_PPC64_ADDR16_HA);
          st.howto = ppc64_howto_for_type (st.type);
          next->r_info = elf::r_info (elf::r_sym (next->r_info), R_PPC64_ADDR16_LO);
          // The addends counted from the global entry to each field; both
          // halves now name the TOC pointer itself.
          rel->r_addend -= d;
          st.A -= d;
          next->r_addend -= 4 + d;
        }
    }
}

// An absolute branch: a hinted one gets its prediction bits; all may need
// a dynamic relocation.
void
relocator::value_abs_branch (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  st.data_step = true;
  if (!traits.has (PPC64_RF_HINT_TAKEN | PPC64_RF_HINT_NOT_TAKEN))
    return;
  uint64_t at = st.rel->r_offset & ~uint64_t (3);
  if (!fits (at, 4))
    {
      outside (*st.rel, st.type);
      st.store = false;
      return;
    }
  put32 (ppc64_hinted_branch (get32 (at), traits.has (PPC64_RF_HINT_TAKEN)), at);
}

// A call goes to its target's code (not its descriptor), past the TOC
// set-up of an ELFv2 function, or to the stub its group has for it.
void
relocator::value_call (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  Elf_Internal_Rela *rel = st.rel;
  ppc_link_hash_entry *h = st.h;
  asection *sec = st.sec;
  // A section in a stub group may call through a stub; one outside every
  // group goes to its target.
  ppc_link_hash_entry *f = h;
  if (h != nullptr && h->paired_entry != nullptr)
    {
      ppc_link_hash_entry *p = ppc_entry (elf_follow_links (info, &h->paired_entry->elf));
      if (p != nullptr && p->descriptor_entry)
        f = p;
    }
  bool notoc_call = traits.has (PPC64_RF_NOTOC) && !traits.has (PPC64_RF_INLINE_PLT_CALL);
  ppc_stub_hash_entry *stub = find_stub (f, sec, rel, st.type);
  if (stub != nullptr && !restore_toc_after (stub, f, sec, st.S + st.A, rel, st.type))
    ok = 0;
  if (stub != nullptr && stub->type.kind == PPC_STUB_PLT_CALL)
    st.unresolved = false;
  oxel_vma callee = st.relocation;
  // The target's code rather than its descriptor.
  if ((stub == nullptr || stub->type.kind == PPC_STUB_LONG_BRANCH || stub->type.kind == PPC_STUB_PLT_BRANCH)
      && sec != nullptr && sec->format_data != nullptr && named_opd (sec)
      && ppc64_is_elf_file (sec->owner))
    {
      oxel_vma offset = st.relocation + st.A - ppc_output_address_of (sec);
      oxel_vma code = ppc64_opd_code_address (sec, offset, nullptr, nullptr, false);
      if (code != no_address)
        {
          st.relocation = code;
          st.A = 0;
          st.suffix = " (OPD)";
        }
    }
  unsigned other = f != nullptr ? f->elf.other : st.sym != nullptr ? st.sym->st_other : 0;
  st.relocation += ppc64_local_entry_offset (other);
  if (stub != nullptr)
    {
      oxel_vma to = 0;
      if (stub_target (stub, f, st.type, notoc_call, other, callee + st.A, st.relocation + st.A - st.P, rel, &to))
        {
          st.relocation = to;
          st.A = 0;
          st.suffix = " (stub)";
        }
    }

  // A direct call of a missing weak function becomes a nop.
  bool direct_call = !traits.has (PPC64_RF_SHORT_BRANCH) && !traits.has (PPC64_RF_INLINE_PLT_CALL);
  if (direct_call && h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED && h->elf.dynamic_index == -1
      && st.S == 0 && st.A == 0)
    {
      if (fits (rel->r_offset & ~uint64_t (3), 4))
        put32 (NOP, rel->r_offset & ~uint64_t (3));
      else
        outside (*rel, st.type);
      st.store = false;
      return;
    }
  if (traits.has (PPC64_RF_HINT_TAKEN | PPC64_RF_HINT_NOT_TAKEN) && fits (rel->r_offset & ~uint64_t (3), 4))
    put32 (ppc64_hinted_branch (get32 (rel->r_offset & ~uint64_t (3)), traits.has (PPC64_RF_HINT_TAKEN)),
           rel->r_offset & ~uint64_t (3));
}

// The GOT slot of the relocation's symbol, addend and access kind: the
// module's slot for an LD access of this module, else the request the scan
// made.
ppc_got_entry *
relocator::got_slot_of (const reloc_state &st, unsigned kind)
{
  ppc_got_entry *g = nullptr;
  if (kind == (TLS_MASK_ANY | TLS_MASK_LD) && binds_locally (st))
    g = &ppc64_elf_data (input)->module_slot;
  else
    {
      ppc_got_entry *list = nullptr;
      if (st.h != nullptr)
        list = reinterpret_cast<ppc_got_entry *> (st.h->elf.got.list);
      else if (ppc_got_entry **lists = ppc64_local_got_lists (input); lists != nullptr)
        list = lists[st.index];
      for (g = list; g != nullptr; g = g->next)
        if (g->addend == st.A && g->owner == input && g->access_kind == kind)
          break;
    }
  if (g == nullptr)
    _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_relocate_section");
  for (int k = 0; k < 8 && g->shared_slot; k++)
    g = g->slot.shared;
  return g;
}

// The GOT step: the slot is filled the first time a relocation reaches it,
// with a dynamic relocation where the loader must.
void
relocator::value_got (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  ppc_link_hash_entry *h = st.h;
  oxel_vma A = st.A;
  bool pic = oxel_output_is_pic (info);
  unsigned kind = traits.got;
  ppc_got_entry *g = got_slot_of (st, kind);
  asection *got = g->owner != nullptr && ppc64_is_elf_file (g->owner) ? ppc64_elf_data (g->owner)->got : nullptr;
  if (got == nullptr || (g->slot.offset | 1) == no_address)
    _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_relocate_section");
  uint64_t off = g->slot.offset & ~uint64_t (1);
  bool words = kind == (TLS_MASK_ANY | TLS_MASK_GD) || kind == (TLS_MASK_ANY | TLS_MASK_LD);
  if (off > got->size || got->size - off < (words ? 16u : 8u) || got->contents == nullptr)
    _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_relocate_section");
  oxel_vma slot_address = ppc_output_address_of (got) + off;

  bool dynamic_index = h != nullptr && table->elf.dynamic_sections_made && h->elf.dynamic_index != -1
                       && !binds_locally (st)
                       && !(h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                            && ((h->elf.other & 3u) != 0 || info->dynamic_undefined_weak == 0));
  // The first relocation to reach the slot fills it; that is the one
  // first in order, so a relocation beside others leaves it alone.
  if ((g->slot.offset & 1) == 0 && !_oxel_speculation_refuses ())
    {
      g->slot.offset |= 1;
      asection *relsec = nullptr;
      bool undef_weak_static = h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                               && ((h->elf.other & 3u) != 0 || info->dynamic_undefined_weak == 0);
      bool absolute = h != nullptr ? elf_entry_is_defined (&h->elf)
                                       && h->elf.base.u.defined.section == &oxel_abs_section
                                       && !h->elf.base.script_def
                                   : st.sym != nullptr && st.sym->st_shndx == SHN_ABS;
      if (st.ifunc ())
        {
          relsec = table->elf.irelplt_section;
          if (!dynamic_index || (st.sec != nullptr && st.sec->output_section != nullptr))
            table->elf.has_ifunc_resolvers = true;
        }
      else if (dynamic_index)
        relsec = ppc64_elf_data (g->owner)->rela_got;
      else if (pic && !undef_weak_static
               && !(kind != 0 && info->output_kind != OXEL_OUTPUT_SHARED && binds_locally (st)) && !absolute)
        relsec = ppc64_elf_data (g->owner)->rela_got;
      oxel_vma value = st.S + A;
      if (relsec != nullptr && relsec->contents != nullptr)
        {
          Elf_Internal_Rela out = {};
          out.r_offset = slot_address;
          uint64_t dyn = dynamic_index ? (uint64_t) h->elf.dynamic_index : 0;
          if (words)
            {
              out.r_info = elf::r_info (dyn, R_PPC64_DTPMOD64);
              oxel_elf_append_rela (output, relsec, &out);
              if (kind == (TLS_MASK_ANY | TLS_MASK_GD))
                {
                  out.r_offset += 8;
                  out.r_info = elf::r_info (dyn, R_PPC64_DTPREL64);
                  out.r_addend = dynamic_index ? A : value - (has_tls ? tls_base : 0);
                  oxel_elf_append_rela (output, relsec, &out);
                }
            }
          else if (kind != 0)
            {
              unsigned t = kind == (TLS_MASK_ANY | TLS_MASK_DTPREL) ? R_PPC64_DTPREL64 : R_PPC64_TPREL64;
              out.r_info = elf::r_info (dyn, t);
              out.r_addend = dynamic_index ? A : value - (has_tls ? tls_base : 0);
              oxel_elf_append_rela (output, relsec, &out);
            }
          else
            {
              unsigned t = dynamic_index ? R_PPC64_GLOB_DAT : st.ifunc () ? R_PPC64_IRELATIVE : R_PPC64_RELATIVE;
              out.r_info = elf::r_info (dyn, t);
              out.r_addend = dynamic_index ? A : value;
              if (!(t == R_PPC64_RELATIVE && info->pack_relative_relocs))
                oxel_elf_append_rela (output, relsec, &out);
              input->vector->data_put64 (value, got->contents + off);
            }
        }
      else
        {
          oxel_vma word = value;
          if (kind != 0)
            {
              if (!has_tls || kind == (TLS_MASK_ANY | TLS_MASK_LD))
                word = 0;
              else if (kind == (TLS_MASK_ANY | TLS_MASK_TPREL))
                word = value - (tls_base + 0x7000);
              else
                word = value - (tls_base + 0x8000);
            }
          if (words)
            {
              input->vector->data_put64 (1, got->contents + off);
              input->vector->data_put64 (word, got->contents + off + 8);
            }
          else
            input->vector->data_put64 (word, got->contents + off);
        }
    }
  st.relocation = slot_address;
  if (traits.has (PPC64_RF_TOC_VALUE))
    st.relocation -= st.toc;
  st.A = 0;
  st.unresolved = false;
}

// The PLT request of the relocation's symbol and addend.
ppc_plt_entry *
relocator::plt_request_of (const reloc_state &st, uint64_t addend)
{
  ppc_plt_entry *list = nullptr;
  if (st.h != nullptr)
    list = reinterpret_cast<ppc_plt_entry *> (st.h->elf.plt.list);
  else if (ppc_plt_entry **lists = ppc64_local_plt_lists (input); lists != nullptr)
    list = lists[st.index];
  return find_plt (list, addend);
}

// An instruction of an inline PLT sequence whose call became direct is a
// nop.
void
relocator::value_plt_seq (reloc_state &st)
{
  st.store = false;
  ppc_plt_entry *p = plt_request_of (st, st.A);
  if (p != nullptr && p->slot.offset != no_address)
    return;
  uint64_t at = st.rel->r_offset & ~uint64_t (3);
  if (fits (at, 4))
    put32 (NOP, at);
  else
    outside (*st.rel, st.type);
}

// The address of the symbol's PLT slot; without one, the load of an
// inline sequence that became a direct call goes.
void
relocator::value_plt (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  Elf_Internal_Rela *rel = st.rel;
  ppc_plt_entry *p = plt_request_of (st, st.A);
  if (p == nullptr || p->slot.offset == no_address)
    {
      if (traits.has (PPC64_RF_PREFIXED))
        {
          if (fits (rel->r_offset, 8))
            put_prefixed (PNOP, rel->r_offset);
          else
            outside (*rel, st.type);
          st.store = false;
          return;
        }
      if (traits.shortening == PPC64_SHORTEN_TOC_HA || traits.shortening == PPC64_SHORTEN_TOC_LO)
        {
          if (rel->r_offset >= d && fits (rel->r_offset - d, 4))
            put32 (NOP, rel->r_offset - d);
          else
            outside (*rel, st.type);
          st.store = false;
          return;
        }
      st.unresolved = true;
      return;
    }
  if (traits.has (PPC64_RF_PREFIXED) && traits.has (PPC64_RF_NOTOC))
    note_plt_from_notoc ();
  asection *plt;
  if (st.h != nullptr && st.h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made)
    plt = table->elf.plt_section;
  else if (st.ifunc ())
    plt = table->elf.iplt_section;
  else
    plt = table->local_plt;
  if (plt == nullptr)
    {
      st.unresolved = true;
      return;
    }
  st.relocation = ppc_output_address_of (plt) + p->slot.offset;
  st.A = 0;
  if (traits.has (PPC64_RF_TOC_VALUE))
    st.relocation -= st.toc;
  st.unresolved = false;
}

// The word after a function's descriptor code address: the TOC pointer of
// the code's group.
void
relocator::value_toc_base (reloc_state &st)
{
  asection *group_of = st.sec;
  uint32_t i = st.i;
  if (st.index == 0)
    {
      group_of = section;
      // The descriptor's code section chooses the TOC group.
      if (i > 0 && section_is_opd
          && ppc64_traits (elf::r_type (relocs[i - 1].r_info)).kind == PPC64_RK_ADDRESS64)
        {
          uint64_t prev = elf::r_sym (relocs[i - 1].r_info);
          elf_object_data *data = oxel_elf_object_data (input);
          if (prev < local_count && local_sections != nullptr)
            group_of = local_sections[prev];
          else if (prev >= local_count && prev < symbol_count && data->symbol_hash_entries != nullptr)
            {
              elf_link_hash_entry *e = data->symbol_hash_entries[prev - local_count];
              group_of = e != nullptr && elf_entry_is_defined (e) ? e->base.u.defined.section : nullptr;
            }
        }
    }
  uint64_t offset;
  if (group_of == nullptr || !toc_offset_of (group_of, &offset))
    {
      st.unresolved = true;
      st.relocation = toc_base;
    }
  else
    {
      st.relocation = toc_base + offset;
      st.unresolved = false;
    }
  if (st.unresolved || (!section_is_opd && st.h != nullptr && !binds_locally (st)))
    report ("%H: %s against %pT is not supported\n", input, section, st.rel->r_offset, name_of (st.type),
            st.sym_name != nullptr ? st.sym_name : "");
  st.data_step = true;
}

// A thread-pointer offset; a 16-bit one of a missing weak symbol turns its
// instruction into the access of r13 itself.
void
relocator::value_tprel (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  ppc_link_hash_entry *h = st.h;
  if (st.traits ().has (PPC64_RF_TPREL16) && h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
      && h->elf.dynamic_index == -1)
    {
      if (rel->r_offset >= d && fits (rel->r_offset - d, 4))
        {
          uint32_t insn = _oxel_elf_ppc_at_tprel_to_dform (get32 (rel->r_offset - d), 13);
          if (insn != 0)
            put32 (insn, rel->r_offset - d);
        }
      else
        outside (*rel, st.type);
      st.tprel_dform_done = true;
      return;
    }
  if (has_tls)
    st.relocation -= tls_base + 0x7000;
  st.data_step = true;
}

// A relocation the value step cannot apply: reported, the section fails.
void
relocator::refuse (reloc_state &st, const char *format)
{
  report (format, input, name_of (st.type), st.sym_name != nullptr ? st.sym_name : "");
  oxel_set_error (OXEL_ERROR_BAD_OPERATION);
  ok = 0;
  st.store = false;
}

void
relocator::value_by_kind (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  switch (traits.kind)
    {
    case PPC64_RK_MARKER: case PPC64_RK_VTABLE_PARENT: case PPC64_RK_VTABLE_SLOT:
      st.store = false;
      return;
    case PPC64_RK_TOC_SAVE:
      return value_toc_save (st);
    case PPC64_RK_GLOBAL_ENTRY:
      return value_global_entry (st);
    case PPC64_RK_TOC_POINTER_HA:
      return value_toc_pointer_ha (st);
    case PPC64_RK_CALL:
      return value_call (st);
    case PPC64_RK_ABS_BRANCH:
      return value_abs_branch (st);
    case PPC64_RK_GOT:
      return value_got (st);
    case PPC64_RK_PLT:
      return value_plt (st);
    case PPC64_RK_PLT_SEQ:
      return value_plt_seq (st);
    case PPC64_RK_SECTOFF:
      if (st.sec != nullptr && st.sec->output_section != nullptr)
        st.relocation -= st.sec->output_section->vma;
      return;
    case PPC64_RK_ADDR64_LOCAL:
      {
        unsigned other = st.h != nullptr ? st.h->elf.other : st.sym != nullptr ? st.sym->st_other : 0;
        st.relocation += ppc64_local_entry_offset (other);
      }
      return;
    case PPC64_RK_TOC_RELATIVE:
      st.relocation -= st.toc;
      return;
    case PPC64_RK_TOC_BASE:
      return value_toc_base (st);
    case PPC64_RK_DTPMOD:
      st.relocation = 1;
      st.A = 0;
      st.data_step = true;
      return;
    case PPC64_RK_TPREL:
      return value_tprel (st);
    case PPC64_RK_DTPREL:
      if (has_tls)
        st.relocation -= tls_base + 0x8000;
      st.data_step = traits.tls == PPC64_TLS_WORD_DTPREL;
      return;
    case PPC64_RK_DYNAMIC_ONLY:
      return refuse (st, "%X%P: %pB: %s is not supported for `%pT'\n");
    case PPC64_RK_PC_RELATIVE:
      return;
    case PPC64_RK_ADDRESS: case PPC64_RK_ADDRESS64: case PPC64_RK_DATA: case PPC64_RK_PLAIN:
    case PPC64_RK_UNKNOWN:
      if (st.howto == nullptr || st.type >= PPC64_RELOC_TYPE_LIMIT)
        {
          unsupported (*st.rel, st.type);
          st.store = false;
          return;
        }
      st.data_step = traits.has (PPC64_RF_DYNAMIC_DATA);
      return;
    }
}

// ---------------------------------------------------------------------------
// Shortening rewrites, now that the value is known.

void
relocator::shorten (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  Elf_Internal_Rela *next = st.next;
  ppc64_shortening shortening = st.traits ().shortening;
  if (shortening == PPC64_SHORTEN_NONE)
    return;
  bool value_near = st.relocation + st.A + 0x8000 < 0x10000;
  bool toc_rewrite = (table->flags & PPC64_TOC_OPTIMIZE) != 0 && value_near
                     && !ppc64_elf_data (input)->no_toc_code_rewrite && !(oxel_output_is_pic (info) && st.in_abs ());
  bool tls_rewrite = (table->flags & PPC64_TLS_OPTIMIZE) != 0 && value_near;
  bool insn_fits = rel->r_offset >= d && fits (rel->r_offset - d, 4);
  switch (shortening)
    {
    case PPC64_SHORTEN_TOC_HA:
    case PPC64_SHORTEN_TPREL_HA:
      if ((shortening == PPC64_SHORTEN_TOC_HA ? toc_rewrite : tls_rewrite) && insn_fits)
        {
          put32 (NOP, rel->r_offset - d);
          st.store = false;
        }
      return;
    case PPC64_SHORTEN_TOC_LO:
      if (toc_rewrite && insn_fits)
        {
          uint32_t insn = get32 (rel->r_offset - d);
          if ((insn >> 26) == 12)
            insn = (insn & 0x3e0ffff) | 0x38020000;
          else
            insn = (insn & 0xffe0ffff) | 0x20000;
          put32 (insn, rel->r_offset - d);
        }
      return;
    case PPC64_SHORTEN_TPREL_LO:
      if (tls_rewrite && insn_fits)
        {
          uint32_t insn = get32 (rel->r_offset - d);
          put32 ((insn & ~(uint32_t (31) << 16)) | (13u << 16), rel->r_offset - d);
        }
      return;
    case PPC64_SHORTEN_INLINE_CALL:
      return inline_call_to_direct (st);
    case PPC64_SHORTEN_PCREL_OPT:
      if (!ppc64_params_of (table).ignore_pcrel_opt && binds_locally (st) && next != nullptr
          && elf::r_type (next->r_info) == R_PPC64_PCREL_OPT && next->r_offset == rel->r_offset
          && fits (rel->r_offset, 8))
        join_pcrel_access (st);
      return;
    case PPC64_SHORTEN_NONE:
      return;
    }
}

// An inline PLT call of a function without a PLT slot becomes a direct
// call (through a stub if need be); the r2 restore after it goes.
void
relocator::inline_call_to_direct (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  ppc_plt_entry *p = plt_request_of (st, rel->r_addend);
  if (p != nullptr && p->slot.offset != no_address)
    {
      // A real indirect call: nothing is stored.
      st.store = false;
      return;
    }
  bool restores_toc = !st.traits ().has (PPC64_RF_NOTOC);
  uint64_t at = rel->r_offset & ~uint64_t (3);
  if (!fits (at, 4) || (restores_toc && !fits (at + 4, 4)))
    {
      outside (*rel, st.type);
      st.store = false;
      return;
    }
  put32 ((get32 (at) & 1) | 0x48000000, at);
  if (restores_toc)
    put32 (NOP, at + 4);
  set_type (st, R_PPC64_REL24);
  st.howto = ppc64_howto_for_type (st.type);
}

// A pc-relative address load and the access through it after it become
// one pc-relative access.
void
relocator::join_pcrel_access (reloc_state &st)
{
  Elf_Internal_Rela *rel = st.rel;
  Elf_Internal_Rela *next = st.next;
  uint64_t insn1 = get_prefixed (rel->r_offset);
  if ((insn1 & 0xfffc0000fc000000) != 0x0610000038000000)
    return;
  uint64_t distance = next->r_addend != 0 ? next->r_addend : 8;
  uint64_t at = rel->r_offset + distance;
  if (at < rel->r_offset || !fits (at, 4))
    {
      outside (*next, R_PPC64_PCREL_OPT);
      return;
    }
  uint64_t insn2 = (uint64_t) get32 (at) << 32;
  bool prefixed = (insn2 >> 58) == 1;
  if (prefixed)
    {
      if (!fits (at, 8))
        {
          outside (*next, R_PPC64_PCREL_OPT);
          return;
        }
      insn2 = get_prefixed (at);
    }
  int64_t displacement;
  if (ppc64_pcrel_opt_rewrite (&insn1, &insn2, &displacement))
    {
      st.A += displacement;
      put_prefixed (insn1, rel->r_offset);
      if (prefixed)
        put_prefixed (insn2, at);
      else
        put32 ((uint32_t) (insn2 >> 32), at);
    }
}

// ---------------------------------------------------------------------------
// Dynamic relocations for data.

// Whether the field is left (in part) to the loader: for a symbol the scan
// reserved a dynamic relocation for, or a position-independent output's
// local address.
bool
relocator::needs_dynamic_reloc (const reloc_state &st) const
{
  const ppc64_reloc_traits &traits = st.traits ();
  if (!(st.data_step || traits.has (PPC64_RF_DYNAMIC_DATA)) || (section->flags & ALLOC) == 0
      || traits.kind == PPC64_RK_ADDR64_LOCAL)
    return false;
  auto *counts = st.h != nullptr ? reinterpret_cast<ppc_dyn_reloc_count *> (st.h->elf.dynamic_relocs) : nullptr;
  if (!oxel_output_is_pic (info))
    return st.h != nullptr ? counts != nullptr : st.ifunc ();
  // An absolute local has no reservation from the scan.
  if (st.h == nullptr)
    return !st.in_abs () && ppc64_reloc_needs_dynamic (info, st.type);
  if (counts == nullptr)
    return false;
  bool pc = false;
  for (ppc_dyn_reloc_count *c = counts; c != nullptr; c = c->next)
    pc |= c->pc_count != 0;
  return pc || ppc64_reloc_needs_dynamic (info, st.type);
}

step
relocator::emit_dynamic_reloc (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  Elf_Internal_Rela *rel = st.rel;
  ppc_link_hash_entry *h = st.h;
  asection *sec = st.sec;
  asection *relsec = st.ifunc () ? table->elf.irelplt_section : oxel_elf_section_data (section)->dynamic_relocs;
  Elf_Internal_Rela out = {};
  out.r_offset = place (rel->r_offset);
  unsigned out_type = aligned_form (st.type, out.r_offset);
  // A descriptor's words in .opd always resolve to this output's own code
  // and TOC; a pointer elsewhere to a function whose descriptor lies in
  // some .opd does not.
  bool in_opd = section_is_opd;
  oxel_vma own_addend = rel->r_addend;
  bool relative = false;
  bool write = true;
  if (h != nullptr && !in_opd && !binds_locally (st) && traits.kind != PPC64_RK_TOC_BASE)
    {
      if (h->elf.dynamic_index == -1)
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      out.r_info = elf::r_info ((uint64_t) h->elf.dynamic_index, out_type);
      out.r_addend = own_addend;
    }
  else if (traits.has (PPC64_RF_RELATIVE_WORD))
    {
      bool irel = st.ifunc () && traits.kind == PPC64_RK_ADDRESS64 && !in_opd;
      out.r_info = elf::r_info (0, irel ? R_PPC64_IRELATIVE : R_PPC64_RELATIVE);
      out.r_addend = st.relocation + st.A;
      relative = !irel;
      if (irel)
        relsec = table->elf.irelplt_section;
    }
  else if (st.ifunc ())
    {
      report ("%X%H: %s for indirect function `%pT' unsupported\n", input, section, rel->r_offset, name_of (st.type),
              st.sym_name != nullptr ? st.sym_name : "");
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      ok = 0;
      out.r_info = elf::r_info (0, out_type);
      out.r_addend = st.relocation + st.A;
    }
  else if (st.index == 0 || st.in_abs ())
    {
      out.r_info = elf::r_info (0, out_type);
      out.r_addend = st.relocation + st.A;
    }
  else
    {
      if (sec == nullptr || sec->owner == nullptr)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return step::fail;
        }
      asection *osec = sec->output_section;
      if (osec != nullptr && (osec->flags & THREAD_LOCAL) != 0)
        {
          // The symbol's own offset in this module's block: the field's
          // value has the thread-pointer or module bias taken off already,
          // which the loader applies itself.
          out.r_info = elf::r_info (0, out_type);
          out.r_addend = st.S + own_addend - (has_tls ? tls_base : 0);
        }
      else
        {
          asection *indexed = osec;
          int64_t dyn = osec != nullptr && osec->format_data != nullptr ? oxel_elf_section_data (osec)->this_idx : 0;
          if (dyn == 0)
            {
              indexed = (osec != nullptr && (osec->flags & READONLY) == 0 && table->elf.data_index_section)
                          ? table->elf.data_index_section
                          : table->elf.text_index_section;
              if (indexed == nullptr)
                _oxel_report_assertion ("elf64-ppc", __LINE__);
              dyn = indexed != nullptr ? oxel_elf_section_data (indexed)->this_idx : 0;
            }
          out.r_info = elf::r_info ((uint64_t) dyn, out_type);
          out.r_addend = st.relocation + own_addend - (indexed != nullptr ? indexed->vma : 0);
        }
    }
  if (!ppc64_traits (elf::r_type (out.r_info)).has (PPC64_RF_LOADER) && !unsupported_dynamic_reported)
    {
      report ("%X%P: %pB: %s against %pT is not supported by tovra as a dynamic relocation\n", input,
              name_of (elf::r_type (out.r_info)), st.sym_name != nullptr ? st.sym_name : "");
      unsupported_dynamic_reported = true;
    }
  if (relative && info->pack_relative_relocs && out.r_offset % 8 == 0 && section->align_log2 > 2)
    write = false;
  if (write && relsec != nullptr && relsec->contents != nullptr)
    oxel_elf_append_rela (output, relsec, &out);
  else if (write)
    _oxel_report_assertion ("elf64-ppc", __LINE__);
  // The field then holds what the dynamic relocation adds.
  if (traits.kind == PPC64_RK_ADDRESS64)
    {
      st.relocation = out.r_addend;
      st.A = 0;
      if (!relative && !(st.ifunc () && elf::r_type (out.r_info) == R_PPC64_IRELATIVE))
        st.relocation = own_addend;
    }
  else
    {
      st.relocation = 0;
      st.A = 0;
      if (st.howto->pc_relative)
        st.relocation = st.P;
    }
  st.unresolved = false;
  return step::go_on;
}

// ---------------------------------------------------------------------------
// Storing the value.

void
relocator::store_value (reloc_state &st)
{
  const ppc64_reloc_traits &traits = st.traits ();
  const reloc_howto_type *howto = st.howto;
  Elf_Internal_Rela *rel = st.rel;
  ppc_link_hash_entry *h = st.h;
  bool has_section = st.sec != nullptr;
  if (!traits.has (PPC64_RF_HA | PPC64_RF_HA_WITH_SECTION | PPC64_RF_HA34_WITH_SECTION))
    ;
  else if (traits.has (PPC64_RF_HA) || (traits.has (PPC64_RF_HA_WITH_SECTION) && has_section))
    st.A += 0x8000;
  else if (traits.has (PPC64_RF_HA34_WITH_SECTION) && has_section)
    st.A += uint64_t (1) << 33;
  oxel_vma A = st.A;
  oxel_vma relocation = st.relocation;

  if (st.unresolved && !(((section->flags & DEBUGGING) != 0 && h != nullptr && h->elf.def_by_shared)))
    {
      report ("%X%H: unresolvable %s against `%pT'\n", input, section, rel->r_offset, name_of (st.type),
              st.sym_name != nullptr ? st.sym_name : "");
      ok = 0;
      return;
    }

  oxel_reloc_status_type status;
  if (howto->destination_mask == 0xfffc || howto->destination_mask == 0xfff0)
    {
      // DS and DQ fields: the low bits belong to the instruction.
      uint64_t at = rel->r_offset & ~uint64_t (3);
      unsigned multiple = 4;
      if (fits (at, 4))
        {
          uint32_t insn = get32 (at);
          if ((insn >> 26) == 56 || ((insn >> 26) == 61 && (insn & 3) == 1))
            multiple = 16;
        }
      oxel_vma v = relocation + A;
      if (howto->pc_relative)
        v -= st.P;
      if ((v & (multiple - 1)) != 0)
        {
          report ("%X%H: error: %s not a multiple of %u\n", input, section, rel->r_offset, name_of (st.type),
                  multiple);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          ok = 0;
          return;
        }
    }
  if (traits.has (PPC64_RF_PREFIXED) && !fits (rel->r_offset, 8))
    status = RELOC_OUT_OF_RANGE;
  else if (traits.has (PPC64_RF_PREFIXED))
    {
      uint64_t insn = get_prefixed (rel->r_offset);
      oxel_vma v = relocation + A;
      if (howto->pc_relative)
        v -= st.P;
      v = (oxel_vma) ((int64_t) v >> howto->right_shift);
      insn = (insn & ~howto->destination_mask) | (((v << 16) | (v & 0xffff)) & howto->destination_mask);
      put_prefixed (insn, rel->r_offset);
      status = RELOC_OK;
      if (howto->overflow_rule == OVERFLOW_SIGNED
          && v + (uint64_t (1) << (howto->field_bits - 1)) >= uint64_t (1) << howto->field_bits)
        status = RELOC_OVERFLOW;
    }
  else if (st.type == R_PPC64_REL16DX_HA)
    {
      // The value is scattered over the fields of an addpcis.
      if (!fits (rel->r_offset, 4))
        status = RELOC_OUT_OF_RANGE;
      else
        {
          int64_t v = (int64_t) (relocation + A - st.P) >> 16;
          put32 (ppc_scatter_addpcis (get32 (rel->r_offset), v), rel->r_offset);
          status = ppc_addpcis_overflows (v) ? RELOC_OVERFLOW : RELOC_OK;
        }
    }
  else
    {
      // 16-bit fields of code check overflow by what the instruction does
      // with them; other fields go with their description as it is.
      auto rule = static_cast<complain_overflow> (howto->overflow_rule);
      if (howto->field_size == 2 && rule != OVERFLOW_NONE && (section->flags & CODE) != 0
          && fits (rel->r_offset & ~uint64_t (3), 4))
        {
          unsigned op = get32 (rel->r_offset & ~uint64_t (3)) >> 26;
          if (op == 10)
            rule = OVERFLOW_BITFIELD;
          else if (op >= 24 && op <= 29)
            rule = OVERFLOW_UNSIGNED;
          else
            rule = OVERFLOW_SIGNED;
        }
      status = apply_field (howto, rule, rel->r_offset, relocation, A);
    }

  if (status != RELOC_OK)
    report_store_failure (st, status, A);
}

// A field that did not take its value: an overflow goes to the linker's
// callback, anything else fails the section.
void
relocator::report_store_failure (const reloc_state &st, oxel_reloc_status_type status, oxel_vma A)
{
  const ppc64_reloc_traits &traits = st.traits ();
  const Elf_Internal_Rela *rel = st.rel;
  ppc_link_hash_entry *h = st.h;
  if (status == RELOC_OVERFLOW)
    {
      bool weak_branch = h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED && traits.has (PPC64_RF_BRANCH);
      if (!weak_branch && info->hooks != nullptr && info->hooks->reloc_overflow != nullptr)
        {
          if (_oxel_speculation_refuses ())
            return;
          std::string name = std::string (name_of (st.type)) + st.suffix;
          info->hooks->reloc_overflow (info, h != nullptr ? &h->elf.base : nullptr,
                                       st.sym_name != nullptr ? st.sym_name : "", name.c_str (), A, input, section,
                                       rel->r_offset);
        }
      // An overflow is the linker's to judge through its callback; the
      // section's other relocations still go in.
      return;
    }
  report ("%X%H: %s against `%pT': error %d\n", input, section, rel->r_offset, name_of (st.type),
          st.sym_name != nullptr ? st.sym_name : "", (int) status);
  ok = 0;
}

// ---------------------------------------------------------------------------

// The generic field store of a relocation at ADDRESS, with the section's
// invariants taken once.
oxel_reloc_status_type
relocator::apply_field (const reloc_howto_type *howto, complain_overflow rule, oxel_vma address, oxel_vma value,
                        oxel_vma addend)
{
  if (!direct_fields)
    {
      if (rule == howto->overflow_rule)
        return _oxel_apply_final_reloc (howto, input, section, contents, address, value, addend);
      reloc_howto_type adjusted = *howto;
      adjusted.overflow_rule = rule;
      return _oxel_apply_final_reloc (&adjusted, input, section, contents, address, value, addend);
    }
  if (!fits (address, howto->field_size))
    return RELOC_OUT_OF_RANGE;
  oxel_vma v = oxel_reloc_field::final_value (howto, section, address, value, addend);
  // The common widths with their accessor fixed.
  switch (howto->field_size)
    {
    case 2:
      return oxel_reloc_field::relocate (howto, rule, sized_field<uint16_t> {field}, v, contents + address);
    case 4:
      return oxel_reloc_field::relocate (howto, rule, sized_field<uint32_t> {field}, v, contents + address);
    case 8:
      return oxel_reloc_field::relocate (howto, rule, sized_field<uint64_t> {field}, v, contents + address);
    default:
      return oxel_reloc_field::relocate (howto, rule, field, v, contents + address);
    }
}

int
relocator::run ()
{
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  unsigned removed = 0;
  // One state for all: every step sets what it reads but for the marks
  // of a relocation's first pass, set again below.
  reloc_state st;
  for (uint32_t i = 0; i < count; i++)
    {
      st.i = i;
      st.rel = &relocs[i];
      st.next = i + 1 < count ? &relocs[i + 1] : nullptr;
      if (!relocatable && resolve_plain (st))
        {
          if (value_and_store (st) == step::fail)
            return 0;
          continue;
        }
      st.again = true;
      st.resolved_index = ~uint64_t (0);
      st.resolved_sec = nullptr;
      st.resolved_S = 0;
      Elf_Internal_Rela *rel = st.rel;
      int passes = 0;
      while (st.again && passes++ < 4)
        {
          st.again = false;
          st.type = elf::r_type (rel->r_info);
          st.index = elf::r_sym (rel->r_info);
          st.howto = ppc64_howto_for_type (st.type);
          if (resolve (st) == step::done)
            break;

          // A symbol in a dropped section: the field is cleared.
          asection *sec = st.sec;
          if (sec != nullptr && sec != &oxel_abs_section && sec->output_section == &oxel_abs_section
              && sec->info_kind != SEC_INFO_MERGE && sec->info_kind != SEC_INFO_JUST_SYMBOLS
              && strncmp (sec->name, ".eh_frame", 9) != 0)
            {
              if (st.howto != nullptr && fits (rel->r_offset, 1))
                _oxel_zero_reloc_field (st.howto, input, section, contents, rel->r_offset);
              if (relocatable && (section->flags & DEBUGGING) != 0)
                {
                  memmove (rel, rel + 1, (count - i - 1) * sizeof (Elf_Internal_Rela));
                  count--;
                  removed++;
                  i--;
                  break;
                }
              rel->r_info = 0;
              rel->r_addend = 0;
              break;
            }
          if (relocatable)
            break;

          // A type without a description is the .toc edit's own where it
          // left one, and an object's unknown type everywhere else.
          if (st.traits ().kind == PPC64_RK_UNKNOWN
              && !(st.type == LO_DS_TOCADDR && ppc64_section_data (section)->has_tocaddr_relocs))
            {
              unsupported (*rel, st.type);
              break;
            }

          if (st.h != nullptr && &st.h->elf == toc_pointer_symbol)
            {
              st.S = section_toc;
              st.sec = &oxel_abs_section;
              st.unresolved = false;
            }
          st.A = rel->r_addend;
          st.P = place (rel->r_offset);

          // TLS transitions.
          if (!classify_tls (st) || !toc_load_as_tls (st))
            return 0;
          unsigned outside_before = outside_count;
          tls_rewrite (st);
          if (st.again)
            continue;
          if (outside_count != outside_before)
            break;
          st.howto = ppc64_howto_for_type (st.type);
          if (st.type == LO_DS_TOCADDR && !toc_address_load (st))
            break;

          st.toc = section_toc;

          // GOT loads of symbols the link resolves become address
          // computations.
          if (st.traits ().kind == PPC64_RK_GOT && st.traits ().got == PPC64_GOT_ADDRESS)
            {
              if (st.traits ().has (PPC64_RF_PREFIXED))
                got_pcrel_to_address (st);
              else
                got_load_to_toc (st);
            }

          if (value_and_store (st) == step::fail)
            return 0;
        }
    }
  return finish (removed);
}

// The value, its rewrites, a dynamic relocation and the field.
step
relocator::value_and_store (reloc_state &st)
{
  st.relocation = st.S;
  st.store = true;
  st.data_step = false;
  st.suffix = "";
  st.tprel_dform_done = false;
  // The commonest kinds as value_by_kind takes them, without the call.
  const ppc64_reloc_traits &traits = st.traits ();
  if (traits.kind == PPC64_RK_TOC_RELATIVE)
    st.relocation -= st.toc;
  else if ((traits.kind == PPC64_RK_ADDRESS || traits.kind == PPC64_RK_ADDRESS64) && st.howto != nullptr
           && st.type < PPC64_RELOC_TYPE_LIMIT)
    st.data_step = traits.has (PPC64_RF_DYNAMIC_DATA);
  else if (traits.kind != PPC64_RK_PC_RELATIVE)
    value_by_kind (st);
  if (!st.store || st.tprel_dform_done)
    return step::done;
  if (st.howto == nullptr)
    {
      unsupported (*st.rel, st.type);
      return step::done;
    }
  if (st.traits ().shortening != PPC64_SHORTEN_NONE)
    shorten (st);
  if (!st.store)
    return step::done;
  if (needs_dynamic_reloc (st) && emit_dynamic_reloc (st) == step::fail)
    return step::fail;
  if (!store_plain (st))
    store_value (st);
  return step::done;
}

namespace
{
// What a store in place needs of a row whose field takes the shifted value
// alone (no bits of the field added in, no negation) in 2, 4 or 8 bytes;
// no description for every other row.
struct plain_field
{
  const reloc_howto_type *howto = nullptr;
  uint64_t field_mask = 0;          // the field's bits, before the shift
  uint64_t shifted_mask = 0;        // of a 64-bit address, after it
  uint64_t destination_mask = 0;
  uint8_t size = 0;
  uint8_t shift = 0;
  uint8_t rule = OVERFLOW_NONE;
  bool multiple_checked = false;    // a DS or DQ field
  bool ha = false;
  bool ha_with_section = false;
  bool pc_relative = false;
  bool pc_offset_included = false;
};

// Made once from the rows, which are constants.
const std::array<plain_field, PPC64_RELOC_TYPE_LIMIT> plain_fields = [] {
  using oxel_reloc_field::low_bits;
  std::array<plain_field, PPC64_RELOC_TYPE_LIMIT> out {};
  for (unsigned type = 0; type < PPC64_RELOC_TYPE_LIMIT; type++)
    {
      const reloc_howto_type *howto = ppc64_howto_for_type (type);
      const ppc64_reloc_traits &traits = ppc64_traits (type);
      unsigned size = howto != nullptr ? howto->field_size : 0;
      if ((size != 2 && size != 4 && size != 8) || howto->source_mask != 0 || howto->bit_position != 0
          || howto->negate || traits.has (PPC64_RF_PREFIXED | PPC64_RF_HA34_WITH_SECTION)
          || type == R_PPC64_REL16DX_HA)
        continue;
      plain_field &f = out[type];
      f.howto = howto;
      f.field_mask = howto->field_bits != 0 ? low_bits (howto->field_bits) : 0;
      f.shifted_mask = (~uint64_t (0) | oxel_reloc_field::shift_left (f.field_mask, howto->right_shift))
                       >> howto->right_shift;
      f.destination_mask = howto->destination_mask;
      f.size = (uint8_t) size;
      f.shift = (uint8_t) howto->right_shift;
      f.rule = (uint8_t) howto->overflow_rule;
      f.multiple_checked = howto->destination_mask == 0xfffc || howto->destination_mask == 0xfff0;
      f.ha = traits.has (PPC64_RF_HA);
      f.ha_with_section = traits.has (PPC64_RF_HA_WITH_SECTION);
      f.pc_relative = howto->pc_relative;
      f.pc_offset_included = howto->pc_offset_included;
    }
  return out;
}();
}

// The field of a resolved relocation of a plain_field row, read and written
// directly, stored as store_value would when it takes the value without a
// word; false with nothing touched for everything else, and for a value
// store_value would refuse or report.
bool
relocator::store_plain (const reloc_state &st)
{
  if (!plain_stores || st.unresolved || st.type >= PPC64_RELOC_TYPE_LIMIT)
    return false;
  const plain_field &f = plain_fields[st.type];
  uint64_t offset = st.rel->r_offset;
  if (f.howto == nullptr || st.howto != f.howto || !fits (offset, f.size))
    return false;
  oxel_vma A = st.A;
  if (f.ha || (f.ha_with_section && st.sec != nullptr))
    A += 0x8000;
  // The instruction word decides a DS or DQ field's multiple and, in code,
  // how a 16-bit field overflows.
  auto rule = static_cast<complain_overflow> (f.rule);
  bool code_rule = f.size == 2 && rule != OVERFLOW_NONE && (section->flags & CODE) != 0;
  if (f.multiple_checked || code_rule)
    {
      uint64_t at = offset & ~uint64_t (3);
      bool word = fits (at, 4);
      uint32_t insn = word ? get32 (at) : 0;
      if (f.multiple_checked)
        {
          unsigned multiple = word && ((insn >> 26) == 56 || ((insn >> 26) == 61 && (insn & 3) == 1)) ? 16 : 4;
          oxel_vma v = st.relocation + A - (f.pc_relative ? st.P : 0);
          if ((v & (multiple - 1)) != 0)
            return false;
        }
      if (code_rule && word)
        {
          unsigned op = insn >> 26;
          rule = op == 10 ? OVERFLOW_BITFIELD : op >= 24 && op <= 29 ? OVERFLOW_UNSIGNED : OVERFLOW_SIGNED;
        }
    }
  // The value as oxel_reloc_field::final_value gives it, checked as
  // oxel_reloc_field::relocate checks a field that adds nothing of its own.
  oxel_vma v = st.relocation + A;
  if (f.pc_relative)
    v -= section_address + (f.pc_offset_included ? offset : 0);
  uint64_t a = v >> f.shift;
  if (rule == OVERFLOW_UNSIGNED)
    {
      if ((a & ~f.field_mask) != 0)
        return false;
    }
  else if (rule != OVERFLOW_NONE)
    {
      uint64_t sign_mask = rule == OVERFLOW_SIGNED ? ~(f.field_mask >> 1) : ~f.field_mask;
      uint64_t sign = a & sign_mask;
      if (sign != 0 && sign != (f.shifted_mask & sign_mask))
        return false;
    }
  uint64_t mask = f.destination_mask;
  oxel_byte *p = contents + offset;
  switch (f.size)
    {
    case 2:
      field.store<uint16_t> ((uint16_t) ((field.load<uint16_t> (p) & ~mask) | (a & mask)), p);
      break;
    case 4:
      field.store<uint32_t> ((uint32_t) ((field.load<uint32_t> (p) & ~mask) | (a & mask)), p);
      break;
    default:
      field.store<uint64_t> ((field.load<uint64_t> (p) & ~mask) | (a & mask), p);
      break;
    }
  return true;
}

int
ppc64_elf_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section, oxel_byte *contents,
                            Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_symbols, asection **local_sections)
{
  ppc_link_hash_table *table = ppc64_link_table_of (info);
  if (table == nullptr)
    return 0;
  const ppc64_link_params &params = ppc64_params_of (table);
  if (params.stub_file != nullptr && input == params.stub_file)
    return 1;
  if (!ppc64_is_elf_file (input))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return 0;
    }
  // A file whose scan was refused has been reported and the output will
  // not be kept; relocating what was never scanned only adds noise.
  if (ppc64_elf_data (input)->scan_refused)
    return 1;
  relocator r {};
  r.start (output, info, input, section, contents, relocs, local_symbols, local_sections, table, elf::symbol_bytes);
  r.d = output->vector->data_byte_order == OXEL_ENDIAN_BIG ? 2 : 0;
  r.elfv1 = ppc64_output_is_elfv1 (table, output);
  r.toc_base = _oxel_read_gp_value (output);
  r.has_tls = table->elf.tls_section != nullptr;
  r.direct_fields = direct_fields_for (input, section);
  if (r.direct_fields)
    r.field = direct_field {input->vector->data_byte_order == OXEL_ENDIAN_BIG,
                            (unsigned) oxel_address_bits_of (input)};
  r.plain_stores = r.direct_fields && r.field.address_bits () == 64;
  r.tls_base = r.has_tls ? table->elf.tls_section->vma : 0;
  r.section_is_opd = named_opd (section);
  r.section_toc = r.toc_of (section);
  r.section_address = ppc_output_address_of (section);
  r.local_masks = ppc64_local_access_masks (input);
  r.toc_pointer_symbol = table->elf.got_symbol;
  // Local symbols the caller did not hand over are read here.
  Elf_Internal_Sym *read = nullptr;
  if (r.locals == nullptr && r.local_count != 0)
    {
      if (_oxel_speculation_refuses ())
        return 0;
      if (!ppc64_reloc_symbol (nullptr, nullptr, nullptr, nullptr, &read, 0, input))
        return 0;
      r.locals = read;
    }
  int answer = r.run ();
  ppc64_free_locals (input, read);
  return answer;
}

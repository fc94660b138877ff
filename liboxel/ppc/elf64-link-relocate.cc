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
#include "ppc/elf64-link.h"

#include <cstring>
#include <string>

#include "elflink/merge.h"
#include "htab.h"

namespace
{
using elf = elf64_class;

constexpr uint32_t NOP = 0x60000000;                    // nop
constexpr uint32_t CROR_151515 = 0x4def7b82;            // cror 15,15,15
constexpr uint32_t CROR_313131 = 0x4ffffb82;            // cror 31,31,31
constexpr uint32_t LD_R2_24R1 = 0xe8410018;             // ld r2,24(r1)
constexpr uint32_t LD_R2_40R1 = 0xe8410028;             // ld r2,40(r1)
constexpr uint32_t STD_R2_24R1 = 0xf8410018;            // std r2,24(r1)
constexpr uint32_t STD_R2_40R1 = 0xf8410028;            // std r2,40(r1)
constexpr uint32_t ADDIS_R13 = 0x3c0d0000;              // addis rT,r13,0
constexpr uint32_t ADDI_R3_R3 = 0x38630000;             // addi r3,r3,0
constexpr uint32_t ADD_R3_R3_R13 = 0x7c636a14;          // add r3,r3,r13
constexpr uint32_t LD_0 = 0xe8000000;                   // ld rT,0(rA)
constexpr uint32_t MR = 0x7c000378;                     // or rT,rA,rA
constexpr uint32_t LIS_R2 = 0x3c400000;                 // lis r2,0
constexpr uint32_t ADDIS_R2_R12 = 0x3c4c0000;           // addis r2,r12,0
constexpr uint32_t ADDI_R2_R2 = 0x38420000;             // addi r2,r2,0
constexpr uint32_t LD_R2_0R12 = 0xe84c0000;             // ld r2,0(r12)
constexpr uint32_t ADD_R2_R2_R12 = 0x7c426214;          // add r2,r2,r12
constexpr uint64_t PNOP = 0x0700000000000000;           // pnop
constexpr unsigned LO_DS_TOCADDR = R_PPC64_LO_DS_TOCADDR;

constexpr uint64_t no_address = ~uint64_t (0);

bool
is_pic (const oxel_link_info *info)
{
  return info->output_kind == OXEL_OUTPUT_SHARED || info->output_kind == OXEL_OUTPUT_PIE;
}

bool
is_defined (const elf_link_hash_entry *e)
{
  return e->base.kind == LINK_SYM_DEFINED || e->base.kind == LINK_SYM_WEAK_DEFINED;
}

bool
is_tls_type (unsigned type)
{
  return (type >= R_PPC64_TLS && type <= R_PPC64_DTPREL16_HIGHESTA)
         || (type >= R_PPC64_TPREL16_HIGH && type <= R_PPC64_DTPREL16_HIGHA)
         || (type >= R_PPC64_TPREL34 && type <= R_PPC64_GOT_DTPREL_PCREL34);
}

bool
is_tprel16 (unsigned type)
{
  switch (type)
    {
    case R_PPC64_TPREL16: case R_PPC64_TPREL16_LO: case R_PPC64_TPREL16_HI: case R_PPC64_TPREL16_HA:
    case R_PPC64_TPREL16_DS: case R_PPC64_TPREL16_LO_DS: case R_PPC64_TPREL16_HIGHER: case R_PPC64_TPREL16_HIGHERA:
    case R_PPC64_TPREL16_HIGHEST: case R_PPC64_TPREL16_HIGHESTA: case R_PPC64_TPREL16_HIGH:
    case R_PPC64_TPREL16_HIGHA:
      return true;
    default:
      return false;
    }
}

// The dynamic relocation types the C library's loader knows.
bool
loader_handles (unsigned type)
{
  switch (type)
    {
    case R_PPC64_NONE: case R_PPC64_ADDR32: case R_PPC64_ADDR24: case R_PPC64_ADDR16: case R_PPC64_ADDR16_LO:
    case R_PPC64_ADDR16_HI: case R_PPC64_ADDR16_HA: case R_PPC64_ADDR14: case R_PPC64_ADDR14_BRTAKEN:
    case R_PPC64_ADDR14_BRNTAKEN: case R_PPC64_COPY: case R_PPC64_GLOB_DAT: case R_PPC64_JMP_SLOT:
    case R_PPC64_RELATIVE: case R_PPC64_UADDR32: case R_PPC64_UADDR16: case R_PPC64_REL32: case R_PPC64_REL30:
    case R_PPC64_ADDR64: case R_PPC64_ADDR16_HIGHER: case R_PPC64_ADDR16_HIGHERA: case R_PPC64_ADDR16_HIGHEST:
    case R_PPC64_ADDR16_HIGHESTA: case R_PPC64_UADDR64: case R_PPC64_REL64: case R_PPC64_ADDR16_DS:
    case R_PPC64_ADDR16_LO_DS: case R_PPC64_DTPMOD64: case R_PPC64_TPREL16: case R_PPC64_TPREL16_LO:
    case R_PPC64_TPREL16_HI: case R_PPC64_TPREL16_HA: case R_PPC64_TPREL64: case R_PPC64_DTPREL64:
    case R_PPC64_TPREL16_DS: case R_PPC64_TPREL16_LO_DS: case R_PPC64_TPREL16_HIGHER: case R_PPC64_TPREL16_HIGHERA:
    case R_PPC64_TPREL16_HIGHEST: case R_PPC64_TPREL16_HIGHESTA: case R_PPC64_ADDR16_HIGH:
    case R_PPC64_ADDR16_HIGHA: case R_PPC64_TPREL16_HIGH: case R_PPC64_TPREL16_HIGHA: case R_PPC64_JMP_IREL:
    case R_PPC64_IRELATIVE:
      return true;
    default:
      return false;
    }
}

// HA types that adjust only when the symbol has a section.
bool
is_conditional_ha (unsigned type)
{
  switch (type)
    {
    case R_PPC64_ADDR16_HA: case R_PPC64_ADDR16_HIGHA: case R_PPC64_ADDR16_HIGHERA: case R_PPC64_ADDR16_HIGHESTA:
    case R_PPC64_SECTOFF_HA: case R_PPC64_TOC16_HA: case R_PPC64_TPREL16_HA: case R_PPC64_TPREL16_HIGHA:
    case R_PPC64_TPREL16_HIGHERA: case R_PPC64_TPREL16_HIGHESTA: case R_PPC64_DTPREL16_HA:
    case R_PPC64_DTPREL16_HIGHA: case R_PPC64_DTPREL16_HIGHERA: case R_PPC64_DTPREL16_HIGHESTA:
    case R_PPC64_REL16_HA: case R_PPC64_REL16_HIGHA: case R_PPC64_REL16_HIGHERA: case R_PPC64_REL16_HIGHESTA:
    case R_PPC64_REL16DX_HA:
      return true;
    default:
      return false;
    }
}

bool
is_prefixed_type (unsigned type)
{
  return (type >= R_PPC64_D34 && type <= R_PPC64_PLT_PCREL34_NOTOC)
         || (type >= R_PPC64_D28 && type <= R_PPC64_GOT_DTPREL_PCREL34);
}

const char *
name_of (unsigned type)
{
  const reloc_howto_type *howto = ppc64_howto_for_type (type);
  return howto != nullptr && howto->howto_name != nullptr ? howto->howto_name : "R_PPC64_???";
}

// The state of one relocate_section call.
struct relocator
{
  oxel *output;
  oxel_link_info *info;
  oxel *input;
  asection *section;
  oxel_byte *contents;
  Elf_Internal_Rela *relocs;
  uint32_t count;
  Elf_Internal_Sym *locals;
  asection **local_sections;
  ppc_link_hash_table *table;
  uint64_t size;
  uint64_t local_count;
  unsigned d;                   // offset of a 16-bit field in its word
  bool elfv1;
  oxel_vma toc_base;            // the output's, before the section's group offset
  oxel_vma tls_base;            // 0 without a TLS segment
  bool has_tls;
  int ok = 1;
  unsigned outside_count = 0;
  bool unsupported_dynamic_reported = false;

  // -------------------------------------------------------------------------
  // Words of the section, read and written only inside it.

  bool fits (uint64_t offset, uint64_t length) const { return offset <= size && size - offset >= length; }
  uint32_t get32 (uint64_t offset) const { return (uint32_t) input->vector->data_get32 (contents + offset); }
  void put32 (uint32_t value, uint64_t offset) { input->vector->data_put32 (value, contents + offset); }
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

  template <typename... A>
  void report (const char *format, A... args)
  {
    if (info->hooks != nullptr && info->hooks->report_error != nullptr)
      info->hooks->report_error (info, format, args...);
    else
      _oxel_report_error (format, args...);
  }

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

  oxel_vma place (uint64_t offset) const
  {
    oxel_vma base = section->output_section != nullptr ? section->output_section->vma : 0;
    return base + section->offset_in_output + offset;
  }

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
    ppc_stub_group *group = table->section_info[section->id].link.group;
    if (group == nullptr)
      return nullptr;
    char *name = ppc64_make_stub_name (group->link_section, sec, f, rel);
    if (name == nullptr)
      return nullptr;
    auto *stub = reinterpret_cast<ppc_stub_hash_entry *> (oxel_hash_lookup (&table->stub_table, name, false, false));
    free (name);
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
    if (stub != nullptr && stub->type.kind == PPC_STUB_PLT_CALL
        && (type == R_PPC64_PLTCALL || type == R_PPC64_PLTCALL_NOTOC))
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
    if (type == R_PPC64_REL24_NOTOC || type == R_PPC64_REL24_P9NOTOC)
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
        && strcmp (sec->name, ".opd") == 0)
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
                                && rel + 1 < relocs + count && elf::r_type (rel[1].r_info) == R_PPC64_TOCSAVE
                                && rel[1].r_offset == rel->r_offset + 4);
          if (stub->type.kind == PPC_STUB_PLT_CALL && is_tls_get_addr (f) && ppc64_params_of (table).tls_fast_path != 0)
            after_save = false;
          if (notoc_call && stub->type.kind == PPC_STUB_PLT_CALL && stub->type.variant != PPC_STUB_TOC)
            table->flags |= PPC64_PLT_FROM_NOTOC;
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
          uint64_t reach = type == R_PPC64_REL14 || type == R_PPC64_REL14_BRTAKEN || type == R_PPC64_REL14_BRNTAKEN
                             ? 0x8000
                             : 0x2000000;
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

  int run ();
  int finish (unsigned removed);
};

oxel_vma
output_address (const asection *s)
{
  if (s == nullptr)
    return 0;
  return (s->output_section != nullptr ? s->output_section->vma : 0) + s->offset_in_output;
}

// The relocation value of a local symbol: its output address, a section
// symbol of a merged section translated with its addend. (Other symbols in
// merged contents come translated, with their section, from the final
// link's walk over the local symbols.)
oxel_vma
local_symbol_value (oxel *output, const Elf_Internal_Sym *symbol, asection **section, Elf_Internal_Rela *rel)
{
  asection *s = *section;
  if (symbol->st_shndx == SHN_ABS || s == nullptr)
    return symbol->st_value;
  if (s->info_kind == SEC_INFO_MERGE && elf_st_type (symbol->st_info) == STT_SECTION)
    {
      oxel_vma at = _oxel_merge_translate_offset (output, section, static_cast<elf_merge_member *> (s->info),
                                                  symbol->st_value + rel->r_addend);
      rel->r_addend = at - symbol->st_value;
      s = *section;
    }
  return output_address (s) + symbol->st_value;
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
  if (removed != 0)
    {
      section->relocation_count -= removed;
      elf_section_data *data = oxel_elf_section_data (section);
      if (data->rela.header != nullptr)
        data->rela.header->sh_size -= (uint64_t) removed * elf::rela_bytes;
      if (section->output_section != nullptr && section->output_section->format_data != nullptr)
        {
          elf_section_data *out = oxel_elf_section_data (section->output_section);
          if (out->rela.header != nullptr)
            {
              uint64_t cut = (uint64_t) removed * elf::rela_bytes;
              if (out->rela.header->sh_size <= cut)
                cut = out->rela.header->sh_size > elf::rela_bytes ? out->rela.header->sh_size - elf::rela_bytes : 0;
              out->rela.header->sh_size -= cut;
            }
        }
    }
  // A relocated .opd of a link that keeps relocations keeps them for
  // descriptor lookups.
  ppc64_elf_section_data *sdata = ppc64_section_data (section);
  if (sdata->section_kind == PPC64_SECTION_OPD
      && (info->output_kind == OXEL_OUTPUT_RELOCATABLE || info->emit_relocs) && count != 0)
    {
      auto *copy = static_cast<Elf_Internal_Rela *> (oxel_arena_alloc (input, count * sizeof (Elf_Internal_Rela)));
      if (copy == nullptr)
        return 0;
      memcpy (copy, relocs, count * sizeof (Elf_Internal_Rela));
      sdata->third.opd_relocs = copy;
      sdata->opd_reloc_count = count;
    }
  return ok;
}

int
relocator::run ()
{
  elf_object_data *data = oxel_elf_object_data (input);
  ppc64_elf_file_data *fdata = ppc64_elf_data (input);
  const ppc64_link_params &params = ppc64_params_of (table);
  bool relocatable = info->output_kind == OXEL_OUTPUT_RELOCATABLE;
  bool pic = is_pic (info);
  uint64_t symbol_count = data->symtab_header.sh_size / elf::symbol_bytes;
  unsigned removed = 0;
  ppc_link_hash_entry *tga[4] = {table->tls_get_addr, table->tls_get_addr_fd, table->tls_get_addr_desc,
                                 table->tls_get_addr_desc_fd};
  auto is_tga = [&] (const ppc_link_hash_entry *h) {
    return h != nullptr && (h == tga[0] || h == tga[1] || h == tga[2] || h == tga[3]);
  };
  // A call's target when it is one of the __tls_get_addr symbols.
  auto calls_tga = [&] (const Elf_Internal_Rela &r) {
    if (!ppc64_is_branch_type (elf::r_type (r.r_info)) || elf::r_sym (r.r_info) < local_count)
      return false;
    ppc_link_hash_entry *h = nullptr;
    Elf_Internal_Sym *cache = locals;
    if (!ppc64_reloc_symbol (&h, nullptr, nullptr, nullptr, &cache, elf::r_sym (r.r_info), input))
      return false;
    if (is_tga (h))
      return true;
    // Before the TLS set-up fills the table's entries, go by name.
    if (h == nullptr)
      return false;
    const char *n = h->elf.base.root.string;
    return strcmp (n, "__tls_get_addr") == 0 || strcmp (n, ".__tls_get_addr") == 0
           || strcmp (n, "__tls_get_addr_desc") == 0 || strcmp (n, ".__tls_get_addr_desc") == 0;
  };

  for (uint32_t i = 0; i < count; i++)
    {
      Elf_Internal_Rela *rel = &relocs[i];
      Elf_Internal_Rela *next = i + 1 < count ? &relocs[i + 1] : nullptr;
      bool again = true;
      int passes = 0;
      // A relocation processed again against the same local symbol keeps
      // the value found the first time: the merged-contents translation and
      // the .opd adjustment change the addend and must not apply twice.
      uint64_t resolved_index = ~uint64_t (0);
      asection *resolved_sec = nullptr;
      oxel_vma resolved_S = 0;
      while (again && passes++ < 4)
        {
          again = false;
          unsigned type = elf::r_type (rel->r_info);
          uint64_t index = elf::r_sym (rel->r_info);
          const reloc_howto_type *howto = ppc64_howto_for_type (type);

          ppc_link_hash_entry *h = nullptr;
          Elf_Internal_Sym *sym = nullptr;
          asection *sec = nullptr;
          oxel_vma S = 0;
          bool unresolved = false;
          const char *sym_name = nullptr;
          if (index < local_count)
            {
              sym = &locals[index];
              sym_name = "<local symbol>";
              if (index == resolved_index)
                {
                  sec = resolved_sec;
                  S = resolved_S;
                }
              else
                {
                  sec = local_sections != nullptr ? local_sections[index] : nullptr;
                  S = local_symbol_value (output, sym, &sec, rel);
                }
              if (index != resolved_index && sec != nullptr && sec->format_data != nullptr
                  && ppc64_is_elf_file (sec->owner))
                {
                  ppc64_elf_section_data *od = ppc64_section_data (sec);
                  uint64_t osize = sec->prior_size != 0 ? sec->prior_size : sec->size;
                  uint64_t at = sym->st_value + rel->r_addend;
                  if (od->section_kind == PPC64_SECTION_OPD && od->second.opd_adjust != nullptr && at / 16 < osize / 16)
                    {
                      int64_t adjust = od->second.opd_adjust[at / 16];
                      if (adjust == -1)
                        S = 0;
                      else if (elf_st_type (sym->st_info) == STT_SECTION)
                        rel->r_addend += adjust;
                      else
                        S += adjust;
                    }
                }
              resolved_index = index;
              resolved_sec = sec;
              resolved_S = S;
            }
          else
            {
              if (index >= symbol_count || data->symbol_hash_entries == nullptr)
                {
                  report ("%X%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in section `%pA'\n", input,
                          (unsigned long) index, (unsigned long) symbol_count, (unsigned long) rel->r_offset,
                          section);
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  ok = 0;
                  break;
                }
              elf_link_hash_entry *e = data->symbol_hash_entries[index - local_count];
              if (e != nullptr && (section->flags & DEBUGGING) != 0 && info->wrapped_names != nullptr)
                e = elf_entry (oxel_link_hash_unwrap (info, input, &e->base));
              if (e != nullptr)
                {
                  elf_link_hash_entry *f = elf_follow_links (info, e);
                  e = f != nullptr ? f : e;
                }
              h = e != nullptr ? ppc_entry (e) : nullptr;
              if (h == nullptr)
                {
                  unresolved = true;
                }
              else
                {
                  sym_name = h->elf.base.root.string;
                  if (is_defined (&h->elf))
                    {
                      sec = h->elf.base.u.defined.section;
                      // A linker-script symbol in the output's own .opd
                      // stands for the input descriptor there.
                      if (sec != nullptr && sec->owner == output && strcmp (sec->name, ".opd") == 0)
                        for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
                          {
                            asection *o = oxel_lookup_section (in, ".opd");
                            if (o != nullptr && o->output_section == sec
                                && h->elf.base.u.defined.value >= o->offset_in_output
                                && h->elf.base.u.defined.value - o->offset_in_output < o->size)
                              {
                                h->elf.base.u.defined.value -= o->offset_in_output;
                                h->elf.base.u.defined.section = o;
                                sec = o;
                                break;
                              }
                          }
                      if (sec == nullptr || sec->output_section == nullptr)
                        unresolved = true;
                      else
                        S = h->elf.base.u.defined.value + output_address (sec);
                    }
                  else if (h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED)
                    S = 0;
                  else if (h->elf.base.kind == LINK_SYM_UNDEFINED && &h->elf == table->elf.got_symbol)
                    {
                      // .TOC. stands for the section's TOC pointer below,
                      // whether or not the linker has defined it yet.
                    }
                  else if (h->elf.base.kind == LINK_SYM_UNDEFINED)
                    {
                      // Reported to the linker here; the field takes 0.
                      S = 0;
                      unsigned vis = h->elf.other & 3u;
                      if (!relocatable && (info->unresolved_in_objects != 2 || vis != 0)
                          && info->hooks != nullptr && info->hooks->unresolved_reference != nullptr)
                        info->hooks->unresolved_reference (info, sym_name, input, section, rel->r_offset,
                                                           info->unresolved_in_objects == 0 || vis != 0);
                    }
                  else
                    unresolved = true;
                }
            }

          // A symbol in a dropped section: the field is cleared.
          if (sec != nullptr && sec != &oxel_abs_section && sec->output_section == &oxel_abs_section
              && sec->info_kind != SEC_INFO_MERGE && sec->info_kind != SEC_INFO_JUST_SYMBOLS
              && strncmp (sec->name, ".eh_frame", 9) != 0)
            {
              if (howto != nullptr && fits (rel->r_offset, 1))
                _oxel_zero_reloc_field (howto, input, section, contents, rel->r_offset);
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
          if ((howto == nullptr || howto->howto_name == nullptr)
              && !(type == LO_DS_TOCADDR && ppc64_section_data (section)->has_tocaddr_relocs))
            {
              unsupported (*rel, type);
              break;
            }

          if (h != nullptr && &h->elf == table->elf.got_symbol)
            {
              S = toc_of (section);
              sec = &oxel_abs_section;
              unresolved = false;
            }

          oxel_vma A = rel->r_addend;
          oxel_vma P = place (rel->r_offset);

          // ---------------------------------------------------------------
          // TLS classification.
          uint8_t *mask_slot = nullptr;
          if (h != nullptr)
            mask_slot = &h->access_mask;
          else if (uint8_t *masks = ppc64_local_access_masks (input); masks != nullptr && index < local_count)
            mask_slot = &masks[index];
          unsigned tls_mask = mask_slot != nullptr ? *mask_slot : 0;
          unsigned long toc_symbol = 0;
          uint64_t toc_addend = 0;
          bool from_toc = false;
          if ((type == R_PPC64_TLS || type == R_PPC64_TLSGD || type == R_PPC64_TLSLD)
              && ((tls_mask & TLS_MASK_ANY) == 0 || tls_mask == (TLS_MASK_ANY | TLS_MASK_MARKED)))
            {
              uint8_t *toc_mask = nullptr;
              Elf_Internal_Sym *cache = locals;
              int found = ppc64_access_mask_of_reloc (&toc_mask, &toc_symbol, &toc_addend, &cache, rel, input);
              if (found == 0)
                return 0;
              if (toc_mask != nullptr && (toc_mask != mask_slot || toc_symbol != 0))
                {
                  tls_mask = *toc_mask;
                  from_toc = toc_symbol != 0;
                }
            }

          // A TLS type with a plain symbol or the other way round.
          if (index != 0 && type != R_PPC64_NONE && (sym != nullptr || (h != nullptr && is_defined (&h->elf))))
            {
              unsigned symbol_type = sym != nullptr ? elf_st_type (sym->st_info) : h->elf.type;
              bool marker = type == R_PPC64_TLS || type == R_PPC64_TLSGD || type == R_PPC64_TLSLD;
              bool exempt = marker && (tls_mask & TLS_MASK_ANY) != 0;
              if (exempt)
                ;
              else if (is_tls_type (type) && symbol_type != STT_TLS)
                report ("%H: %s used with non-TLS symbol `%pT'\n", input, section, rel->r_offset, name_of (type),
                        sym_name);
              else if (!is_tls_type (type) && symbol_type == STT_TLS)
                report ("%H: %s used with TLS symbol `%pT'\n", input, section, rel->r_offset, name_of (type),
                        sym_name);
            }

          bool gd_opt = (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_GD) == 0;
          bool ld_opt = (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_LD) == 0;
          bool ie_opt = (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_TPREL) == 0;
          bool to_ie = (tls_mask & TLS_MASK_GD_TO_IE) != 0;
          auto set_type = [&] (unsigned t) {
            type = t;
            rel->r_info = elf::r_info (elf::r_sym (rel->r_info), t);
          };
          // The general rule: an LE result taken from a .toc entry is
          // processed again against that entry's symbol.
          auto rebase_on_toc = [&] () {
            if (!from_toc)
              return false;
            rel->r_info = elf::r_info (toc_symbol, type);
            rel->r_addend = toc_addend;
            return true;
          };

          // ---------------------------------------------------------------
          // TLS transitions. A rewrite whose place lies outside the
          // section leaves the relocation alone.
          unsigned outside_before = outside_count;
          unsigned as_type = type;
          if (type == R_PPC64_TOC16 || type == R_PPC64_TOC16_LO || type == R_PPC64_TOC16_DS
              || type == R_PPC64_TOC16_LO_DS)
            {
              uint8_t *toc_mask = nullptr;
              Elf_Internal_Sym *cache = locals;
              int found = ppc64_access_mask_of_reloc (&toc_mask, &toc_symbol, &toc_addend, &cache, rel, input);
              if (found == 0)
                return 0;
              if (toc_mask != nullptr && toc_mask != mask_slot)
                {
                  unsigned m = *toc_mask;
                  bool any = (m & TLS_MASK_ANY) != 0;
                  if ((type == R_PPC64_TOC16_DS || type == R_PPC64_TOC16_LO_DS) && any
                      && (m & (TLS_MASK_TPREL | TLS_MASK_DTPREL)) == 0)
                    {
                      tls_mask = m;
                      as_type = type == R_PPC64_TOC16_DS ? R_PPC64_GOT_TPREL16_DS : R_PPC64_GOT_TPREL16_LO_DS;
                    }
                  else if ((type == R_PPC64_TOC16 || type == R_PPC64_TOC16_LO) && any
                           && ((found == 2 && (m & TLS_MASK_GD) == 0) || (found == 3 && (m & TLS_MASK_LD) == 0)))
                    {
                      tls_mask = m;
                      bool gd = found == 2;
                      as_type = type == R_PPC64_TOC16 ? (gd ? R_PPC64_GOT_TLSGD16 : R_PPC64_GOT_TLSLD16)
                                                      : (gd ? R_PPC64_GOT_TLSGD16_LO : R_PPC64_GOT_TLSLD16_LO);
                    }
                  if (as_type != type)
                    {
                      from_toc = toc_symbol != 0;
                      gd_opt = (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_GD) == 0;
                      ld_opt = (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_LD) == 0;
                      ie_opt = (tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_TPREL) == 0;
                      to_ie = (tls_mask & TLS_MASK_GD_TO_IE) != 0;
                    }
                }
            }

          switch (as_type)
            {
            case R_PPC64_GOT_TPREL16_HI:
            case R_PPC64_GOT_TPREL16_HA:
              if (ie_opt)
                {
                  if (!insn_word_fits (*rel, type))
                    break;
                  put32 (NOP, rel->r_offset - d);
                  set_type (R_PPC64_NONE);
                }
              break;

            case R_PPC64_GOT_TPREL16_DS:
            case R_PPC64_GOT_TPREL16_LO_DS:
              if (ie_opt)
                {
                  if (!insn_word_fits (*rel, type))
                    break;
                  uint32_t insn = get32 (rel->r_offset - d);
                  put32 ((insn & (31u << 21)) | ADDIS_R13, rel->r_offset - d);
                  set_type (R_PPC64_TPREL16_HA);
                  again = rebase_on_toc ();
                }
              break;

            case R_PPC64_TLS:
              if (ie_opt)
                {
                  uint64_t word_at = rel->r_offset & ~uint64_t (3);
                  if (!fits (word_at, 4))
                    {
                      outside (*rel, type);
                      break;
                    }
                  uint32_t insn = _oxel_elf_ppc_at_tls_to_dform (get32 (word_at), 13);
                  if (insn == 0)
                    break;
                  if ((rel->r_offset & 3) == 0)
                    {
                      put32 (insn, word_at);
                      rel->r_offset += d;
                      set_type (R_PPC64_TPREL16_LO);
                      again = rebase_on_toc ();
                    }
                  else if ((rel->r_offset & 3) == 1)
                    {
                      // The access after a pc-relative TLS load: the
                      // offset is already in the register.
                      if ((insn >> 26) == 14)
                        {
                          uint32_t rt = (insn >> 21) & 31;
                          uint32_t ra = (insn >> 16) & 31;
                          insn = rt == ra ? NOP : MR | (ra << 21) | (rt << 16) | (ra << 11);
                        }
                      put32 (insn, word_at);
                    }
                }
              break;

            case R_PPC64_DTPMOD64:
              if (next != nullptr && next->r_info == elf::r_info (index, R_PPC64_DTPREL64)
                  && next->r_offset == rel->r_offset + 8)
                {
                  if (gd_opt && !fits (rel->r_offset, 8))
                    outside (*rel, type);
                  else if (gd_opt)
                    {
                      next->r_info = elf::r_info (index, R_PPC64_NONE);
                      if (to_ie)
                        set_type (R_PPC64_TPREL64);
                      else
                        {
                          put64 (1, rel->r_offset);
                          set_type (R_PPC64_NONE);
                        }
                    }
                }
              else if (ld_opt && !fits (rel->r_offset, 8))
                outside (*rel, type);
              else if (ld_opt)
                {
                  put64 (1, rel->r_offset);
                  set_type (R_PPC64_NONE);
                }
              break;

            case R_PPC64_TPREL64:
              if ((tls_mask & TLS_MASK_ANY) != 0 && (tls_mask & TLS_MASK_TPREL) == 0)
                set_type (R_PPC64_NONE);
              break;

            case R_PPC64_GOT_TLSGD16_HI:
            case R_PPC64_GOT_TLSGD16_HA:
              if (gd_opt)
                {
                  if (to_ie)
                    {
                      set_type (as_type == R_PPC64_GOT_TLSGD16_HI ? R_PPC64_GOT_TPREL16_HI : R_PPC64_GOT_TPREL16_HA);
                      break;
                    }
                  if (!insn_word_fits (*rel, type))
                    break;
                  put32 (NOP, rel->r_offset - d);
                  set_type (R_PPC64_NONE);
                }
              break;

            case R_PPC64_GOT_TLSLD16_HI:
            case R_PPC64_GOT_TLSLD16_HA:
              if (ld_opt)
                {
                  if (!insn_word_fits (*rel, type))
                    break;
                  put32 (NOP, rel->r_offset - d);
                  set_type (R_PPC64_NONE);
                }
              break;

            case R_PPC64_GOT_TLSGD16:
            case R_PPC64_GOT_TLSGD16_LO:
            case R_PPC64_GOT_TLSLD16:
            case R_PPC64_GOT_TLSLD16_LO:
              {
                bool gd = as_type == R_PPC64_GOT_TLSGD16 || as_type == R_PPC64_GOT_TLSGD16_LO;
                if (!(gd ? gd_opt : ld_opt))
                  break;
                if (!insn_word_fits (*rel, type))
                  break;
                // The call that takes the argument: the next relocation,
                // when it is a call of __tls_get_addr.
                uint64_t call = no_address;
                if (next != nullptr && calls_tga (*next))
                  call = next->r_offset & ~uint64_t (3);
                uint32_t insn = get32 (rel->r_offset - d);
                uint32_t call_insn;
                bool ie = gd && to_ie;
                if (ie)
                  {
                    insn = (insn & ((31u << 21) | (31u << 16))) | LD_0;
                    call_insn = ADD_R3_R3_R13;
                    if (call != no_address)
                      next->r_info = elf::r_info (0, R_PPC64_NONE);
                    if (type == R_PPC64_TOC16 || type == R_PPC64_TOC16_LO)
                      set_type (type == R_PPC64_TOC16 ? R_PPC64_TOC16_DS : R_PPC64_TOC16_LO_DS);
                    else
                      set_type (as_type == R_PPC64_GOT_TLSGD16 ? R_PPC64_GOT_TPREL16_DS : R_PPC64_GOT_TPREL16_LO_DS);
                  }
                else
                  {
                    insn = (insn & (31u << 21)) | ADDIS_R13;
                    call_insn = ADDI_R3_R3;
                    uint64_t new_symbol = index;
                    if (!gd)
                      {
                        new_symbol = 0;
                        rel->r_addend = tls_base + 0x8000;
                      }
                    else if (from_toc)
                      {
                        new_symbol = toc_symbol;
                        rel->r_addend = toc_addend;
                      }
                    type = R_PPC64_TPREL16_HA;
                    rel->r_info = elf::r_info (new_symbol, type);
                    if (call != no_address)
                      {
                        next->r_info = elf::r_info (new_symbol, R_PPC64_TPREL16_LO);
                        next->r_offset = call + d;
                        next->r_addend = rel->r_addend;
                      }
                    again = new_symbol != index || !gd;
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
              break;

            case R_PPC64_TLSGD:
            case R_PPC64_TLSLD:
              {
                bool gd = type == R_PPC64_TLSGD;
                if (!(gd ? gd_opt : ld_opt))
                  break;
                if (next == nullptr || (next->r_offset & ~uint64_t (3)) != (rel->r_offset & ~uint64_t (3)))
                  {
                    _oxel_report_assertion ("elf64-ppc", __LINE__);
                    break;
                  }
                unsigned next_type = elf::r_type (next->r_info);
                uint64_t word_at = rel->r_offset & ~uint64_t (3);
                if (ppc64_is_plt_sequence_type (next_type))
                  {
                    uint64_t at = next->r_offset & ~uint64_t (3);
                    bool prefixed = next_type == R_PPC64_PLT_PCREL34 || next_type == R_PPC64_PLT_PCREL34_NOTOC;
                    if (prefixed)
                      at = next->r_offset;
                    if (!fits (at, prefixed ? 8 : 4))
                      {
                        outside (*rel, type);
                        break;
                      }
                    put32 (NOP, at);
                    if (prefixed)
                      put32 (NOP, at + 4);
                    next->r_info = elf::r_info (elf::r_sym (next->r_info), R_PPC64_NONE);
                    break;
                  }
                if (!fits (word_at, 4))
                  {
                    outside (*rel, type);
                    break;
                  }
                if (next_type == R_PPC64_PLTCALL)
                  {
                    if (!fits (word_at + 4, 4))
                      {
                        outside (*rel, type);
                        break;
                      }
                    put32 (NOP, word_at + 4);
                  }
                bool notoc_call = next_type == R_PPC64_REL24_NOTOC || next_type == R_PPC64_PLTCALL_NOTOC
                                  || next_type == R_PPC64_REL24_P9NOTOC;
                if (!gd || !to_ie)
                  {
                    if (notoc_call)
                      put32 (NOP, word_at);
                    else
                      {
                        put32 (ADDI_R3_R3, word_at);
                        rel->r_offset = word_at + d;
                        uint64_t new_symbol = index;
                        if (!gd)
                          {
                            new_symbol = 0;
                            rel->r_addend = tls_base + 0x8000;
                          }
                        else if (from_toc)
                          {
                            new_symbol = toc_symbol;
                            rel->r_addend = toc_addend;
                          }
                        type = R_PPC64_TPREL16_LO;
                        rel->r_info = elf::r_info (new_symbol, type);
                        again = true;
                      }
                  }
                else
                  put32 (ADD_R3_R3_R13, word_at);
                next->r_info = elf::r_info (elf::r_sym (next->r_info), R_PPC64_NONE);
              }
              break;

            case R_PPC64_GOT_TLSGD_PCREL34:
              if (gd_opt)
                {
                  if (!fits (rel->r_offset, 8))
                    {
                      outside (*rel, type);
                      break;
                    }
                  uint64_t insn = get_prefixed (rel->r_offset);
                  if (to_ie)
                    {
                      put_prefixed (insn - 0x1ffffff54000000, rel->r_offset);
                      set_type (R_PPC64_GOT_TPREL_PCREL34);
                    }
                  else
                    {
                      put_prefixed (insn - 0xffffffff30000, rel->r_offset);
                      set_type (R_PPC64_TPREL34);
                    }
                }
              break;

            case R_PPC64_GOT_TLSLD_PCREL34:
              if (ld_opt)
                {
                  if (!fits (rel->r_offset, 8))
                    {
                      outside (*rel, type);
                      break;
                    }
                  put_prefixed (get_prefixed (rel->r_offset) + 0xfff00000000d0000, rel->r_offset);
                  type = R_PPC64_TPREL34;
                  rel->r_info = elf::r_info (0, type);
                  rel->r_addend = tls_base + 0x8000;
                  again = true;
                }
              break;

            case R_PPC64_GOT_TPREL_PCREL34:
              if (ie_opt)
                {
                  if (!fits (rel->r_offset, 8))
                    {
                      outside (*rel, type);
                      break;
                    }
                  put_prefixed (get_prefixed (rel->r_offset) + 0x1efffff540d0000, rel->r_offset);
                  set_type (R_PPC64_TPREL34);
                }
              break;

            default:
              break;
            }
          if (again)
            continue;
          if (outside_count != outside_before)
            break;
          howto = ppc64_howto_for_type (type);

          // The .toc edit's ld of an address the .toc no longer holds.
          if (type == LO_DS_TOCADDR)
            {
              // The edit checked for an ld only in code; an object can put
              // the same relocation under any other word.
              if (rel->r_offset >= d && fits (rel->r_offset - d, 4) && (get32 (rel->r_offset - d) >> 26) == 58)
                {
                  uint32_t insn = get32 (rel->r_offset - d);
                  put32 ((insn & 0x2bffffff) | 0x10000000, rel->r_offset - d);
                  set_type (R_PPC64_TOC16_LO);
                  howto = ppc64_howto_for_type (type);
                }
              else
                {
                  outside (*rel, R_PPC64_TOC16_LO_DS);
                  break;
                }
            }

          bool local_binding = h == nullptr || _oxel_elf_symbol_binds_locally (&h->elf, info, false);
          bool ifunc = h != nullptr ? h->elf.type == STT_GNU_IFUNC
                                    : sym != nullptr && elf_st_type (sym->st_info) == STT_GNU_IFUNC;
          bool in_abs = sec == &oxel_abs_section || (sym != nullptr && sym->st_shndx == SHN_ABS);
          oxel_vma toc = toc_of (section);

          // GOT loads of symbols the link resolves become TOC-relative.
          if ((type == R_PPC64_GOT16_DS || type == R_PPC64_GOT16_LO_DS || type == R_PPC64_GOT16_HA)
              && (table->flags & PPC64_TOC_OPTIMIZE) != 0 && !ifunc && !(in_abs && pic) && sec != nullptr
              && sec->output_section != nullptr && sec->output_section != &oxel_abs_section && local_binding
              && fits (rel->r_offset & ~uint64_t (3), 4))
            {
              oxel_vma v = S + A - toc;
              bool near = type == R_PPC64_GOT16_DS ? v + 0x8000 < 0x10000 : v + 0x80008000 < (uint64_t (1) << 32);
              uint64_t at = rel->r_offset & ~uint64_t (3);
              uint32_t insn = get32 (at);
              if (near && type == R_PPC64_GOT16_DS && (insn & 0xfc000003) == 0xe8000000)
                {
                  put32 ((insn & 0x2bfffffc) | 0x10000000, at);
                  set_type (R_PPC64_TOC16);
                }
              else if (near && type == R_PPC64_GOT16_LO_DS && (insn & 0xfc000003) == 0xe8000000)
                {
                  put32 (insn + 0x50000000, at);
                  set_type (R_PPC64_TOC16_LO);
                }
              else if (near && type == R_PPC64_GOT16_HA && (insn >> 26) == 15)
                set_type (R_PPC64_TOC16_HA);
              howto = ppc64_howto_for_type (type);
            }

          // A pc-relative GOT load of a symbol the link resolves becomes the
          // address computation (perhaps joined with its access below)
          // before any GOT slot is looked up: the .toc edit may have given
          // that slot back.
          if (type == R_PPC64_GOT_PCREL34 && (table->flags & PPC64_TOC_OPTIMIZE) != 0 && !ifunc
              && !(pic && in_abs) && local_binding && sec != nullptr && sec->output_section != nullptr
              && sec->output_section != &oxel_abs_section && fits (rel->r_offset, 8))
            {
              oxel_vma target = S + rel->r_addend;
              uint64_t insn = get_prefixed (rel->r_offset);
              if (target - P + (uint64_t (1) << 33) < (uint64_t (1) << 34)
                  && (insn & 0xfffc0000fc000000) == 0x04100000e4000000)
                {
                  put_prefixed (insn + 0x1ffffff54000000, rel->r_offset);
                  set_type (R_PPC64_PCREL34);
                  howto = ppc64_howto_for_type (type);
                }
            }

          // -----------------------------------------------------------------
          // The value.
          oxel_vma relocation = S;
          bool store = true;
          bool data_step = false;
          const char *suffix = "";
          bool tprel_dform_done = false;
          switch (type)
            {
            case R_PPC64_NONE: case R_PPC64_TLS: case R_PPC64_TLSGD: case R_PPC64_TLSLD:
            case R_PPC64_PCREL_OPT: case R_PPC64_GNU_VTINHERIT: case R_PPC64_GNU_VTENTRY:
              store = false;
              break;

            case R_PPC64_TOCSAVE:
              store = false;
              if (S + A == P && table->toc_save_table != nullptr)
                {
                  ppc_toc_save_entry key = {section, rel->r_offset};
                  if (htab_lookup (table->toc_save_table, &key) != nullptr)
                    {
                      uint64_t at = rel->r_offset & ~uint64_t (3);
                      if (!fits (at, 4))
                        {
                          outside (*rel, type);
                          break;
                        }
                      uint32_t insn = get32 (at);
                      if (insn == NOP || insn == CROR_151515 || insn == CROR_313131)
                        put32 (elfv1 ? STD_R2_40R1 : STD_R2_24R1, at);
                    }
                }
              break;

            case R_PPC64_ENTRY:
              {
                store = false;
                uint64_t at = rel->r_offset;
                if (!fits (at, 8))
                  {
                    outside (*rel, type);
                    break;
                  }
                uint32_t insn1 = get32 (at);
                uint32_t insn2 = get32 (at + 4);
                if ((insn1 & ~uint32_t (0xfffc)) != LD_R2_0R12 || insn2 != ADD_R2_R2_R12)
                  break;
                oxel_vma t = toc_of (section);
                if (!pic && !info->traditional_format && t + 0x80008000 < (uint64_t (1) << 32))
                  {
                    put32 (LIS_R2 | (uint32_t) (((t + 0x8000) >> 16) & 0xffff), at);
                    put32 (ADDI_R2_R2 | (uint32_t) (t & 0xffff), at + 4);
                  }
                else if (t - P + 0x80008000 < (uint64_t (1) << 32))
                  {
                    oxel_vma delta = t - P;
                    put32 (ADDIS_R2_R12 | (uint32_t) (((delta + 0x8000) >> 16) & 0xffff), at);
                    put32 (ADDI_R2_R2 | (uint32_t) (delta & 0xffff), at + 4);
                  }
              }
              break;

            case R_PPC64_REL16_HA:
              // The ELFv2 global-entry TOC set-up of a fixed-address
              // executable loads the TOC pointer as a constant. Only a pair
              // counted from its own first word qualifies: one counted from
              // another label (after a bcl) would lose that label's offset.
              if (h != nullptr && &h->elf == table->elf.got_symbol && !pic && !elfv1
                  && !info->traditional_format && next != nullptr
                  && elf::r_type (next->r_info) == R_PPC64_REL16_LO && next->r_offset == rel->r_offset + 4
                  && rel->r_addend == (int64_t) d && next->r_addend == (int64_t) d + 4
                  && relocation + A + 0x80008000 < (uint64_t (1) << 32) && rel->r_offset >= d
                  && fits (rel->r_offset - d, 8))
                {
                  uint32_t insn1 = get32 (rel->r_offset - d);
                  uint32_t insn2 = get32 (rel->r_offset - d + 4);
                  if ((insn1 & 0xffff0000) == ADDIS_R2_R12 && (insn2 & 0xffff0000) == ADDI_R2_R2)
                    {
                      put32 (LIS_R2, rel->r_offset - d);
                      set_type (R_PPC64_ADDR16_HA);
                      howto = ppc64_howto_for_type (type);
                      next->r_info = elf::r_info (elf::r_sym (next->r_info), R_PPC64_ADDR16_LO);
                      // The addends counted from the global entry to each
                      // field; both halves now name the TOC pointer itself.
                      rel->r_addend -= d;
                      A -= d;
                      next->r_addend -= 4 + d;
                    }
                }
              break;

            case R_PPC64_REL24: case R_PPC64_REL24_NOTOC: case R_PPC64_REL24_P9NOTOC:
            case R_PPC64_REL14: case R_PPC64_REL14_BRTAKEN: case R_PPC64_REL14_BRNTAKEN:
            case R_PPC64_ADDR14_BRTAKEN: case R_PPC64_ADDR14_BRNTAKEN:
            case R_PPC64_PLTCALL: case R_PPC64_PLTCALL_NOTOC:
              {
                // A section in a stub group may call through a stub; one
                // outside every group goes to its target.
                ppc_link_hash_entry *f = h;
                if (h != nullptr && h->paired_entry != nullptr)
                  {
                    ppc_link_hash_entry *p = ppc_entry (elf_follow_links (info, &h->paired_entry->elf));
                    if (p != nullptr && p->descriptor_entry)
                      f = p;
                  }
                if (type == R_PPC64_ADDR14_BRTAKEN || type == R_PPC64_ADDR14_BRNTAKEN)
                  {
                    data_step = true;
                    if (!fits (rel->r_offset & ~uint64_t (3), 4))
                      {
                        outside (*rel, type);
                        store = false;
                        break;
                      }
                    put32 (ppc64_hinted_branch (get32 (rel->r_offset & ~uint64_t (3)), type == R_PPC64_ADDR14_BRTAKEN),
                           rel->r_offset & ~uint64_t (3));
                    break;
                  }
                bool notoc_call = type == R_PPC64_REL24_NOTOC || type == R_PPC64_REL24_P9NOTOC;
                ppc_stub_hash_entry *stub = find_stub (f, sec, rel, type);
                if (stub != nullptr && !restore_toc_after (stub, f, sec, S + A, rel, type))
                  ok = 0;
                if (stub != nullptr && stub->type.kind == PPC_STUB_PLT_CALL)
                  unresolved = false;
                oxel_vma callee = relocation;
                // The target's code rather than its descriptor.
                if ((stub == nullptr || stub->type.kind == PPC_STUB_LONG_BRANCH
                     || stub->type.kind == PPC_STUB_PLT_BRANCH)
                    && sec != nullptr && sec->format_data != nullptr && ppc64_is_elf_file (sec->owner)
                    && strcmp (sec->name, ".opd") == 0)
                  {
                    oxel_vma offset = relocation + A - output_address (sec);
                    oxel_vma code = ppc64_opd_code_address (sec, offset, nullptr, nullptr, false);
                    if (code != no_address)
                      {
                        relocation = code;
                        A = 0;
                        suffix = " (OPD)";
                      }
                  }
                unsigned other = f != nullptr ? f->elf.other : sym != nullptr ? sym->st_other : 0;
                relocation += ppc64_local_entry_offset (other);
                if (stub != nullptr)
                  {
                    oxel_vma to = 0;
                    if (stub_target (stub, f, type, notoc_call, other, callee + A, relocation + A - P, rel, &to))
                      {
                        relocation = to;
                        A = 0;
                        suffix = " (stub)";
                      }
                  }

                if ((type == R_PPC64_REL24 || type == R_PPC64_REL24_NOTOC || type == R_PPC64_REL24_P9NOTOC)
                    && h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED && h->elf.dynamic_index == -1
                    && S == 0 && A == 0)
                  {
                    if (fits (rel->r_offset & ~uint64_t (3), 4))
                      put32 (NOP, rel->r_offset & ~uint64_t (3));
                    else
                      outside (*rel, type);
                    store = false;
                    break;
                  }
                if ((type == R_PPC64_REL14_BRTAKEN || type == R_PPC64_REL14_BRNTAKEN)
                    && fits (rel->r_offset & ~uint64_t (3), 4))
                  put32 (ppc64_hinted_branch (get32 (rel->r_offset & ~uint64_t (3)), type == R_PPC64_REL14_BRTAKEN),
                         rel->r_offset & ~uint64_t (3));
              }
              break;

            case R_PPC64_GOT16: case R_PPC64_GOT16_LO: case R_PPC64_GOT16_HI: case R_PPC64_GOT16_HA:
            case R_PPC64_GOT16_DS: case R_PPC64_GOT16_LO_DS: case R_PPC64_GOT_PCREL34:
            case R_PPC64_GOT_TLSGD16: case R_PPC64_GOT_TLSGD16_LO: case R_PPC64_GOT_TLSGD16_HI:
            case R_PPC64_GOT_TLSGD16_HA: case R_PPC64_GOT_TLSGD_PCREL34: case R_PPC64_GOT_TLSLD16:
            case R_PPC64_GOT_TLSLD16_LO: case R_PPC64_GOT_TLSLD16_HI: case R_PPC64_GOT_TLSLD16_HA:
            case R_PPC64_GOT_TLSLD_PCREL34: case R_PPC64_GOT_TPREL16_DS: case R_PPC64_GOT_TPREL16_LO_DS:
            case R_PPC64_GOT_TPREL16_HI: case R_PPC64_GOT_TPREL16_HA: case R_PPC64_GOT_TPREL_PCREL34:
            case R_PPC64_GOT_DTPREL16_DS: case R_PPC64_GOT_DTPREL16_LO_DS: case R_PPC64_GOT_DTPREL16_HI:
            case R_PPC64_GOT_DTPREL16_HA: case R_PPC64_GOT_DTPREL_PCREL34:
              {
                // The GOT step: the slot is filled the first time a
                // relocation reaches it.
                unsigned kind = (unsigned) ppc64_got_access_kind (type);
                ppc_got_entry *g = nullptr;
                if (kind == (TLS_MASK_ANY | TLS_MASK_LD) && local_binding)
                  g = &fdata->module_slot;
                else
                  {
                    ppc_got_entry *list = nullptr;
                    if (h != nullptr)
                      list = reinterpret_cast<ppc_got_entry *> (h->elf.got.list);
                    else if (ppc_got_entry **lists = ppc64_local_got_lists (input); lists != nullptr)
                      list = lists[index];
                    for (g = list; g != nullptr; g = g->next)
                      if (g->addend == A && g->owner == input && g->access_kind == kind)
                        break;
                  }
                if (g == nullptr)
                  _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_relocate_section");
                for (int k = 0; k < 8 && g->shared_slot; k++)
                  g = g->slot.shared;
                asection *got = g->owner != nullptr && ppc64_is_elf_file (g->owner) ? ppc64_elf_data (g->owner)->got
                                                                                     : nullptr;
                if (got == nullptr || (g->slot.offset | 1) == no_address)
                  _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_relocate_section");
                uint64_t off = g->slot.offset & ~uint64_t (1);
                bool words = kind == (TLS_MASK_ANY | TLS_MASK_GD) || kind == (TLS_MASK_ANY | TLS_MASK_LD);
                if (off > got->size || got->size - off < (words ? 16u : 8u) || got->contents == nullptr)
                  _oxel_internal_abort ("elf64-ppc", __LINE__, "ppc64_elf_relocate_section");
                oxel_vma slot_address = output_address (got) + off;

                bool dynamic_index = h != nullptr && table->elf.dynamic_sections_made && h->elf.dynamic_index != -1
                                     && !local_binding
                                     && !(h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                                          && ((h->elf.other & 3u) != 0 || info->dynamic_undefined_weak == 0));
                if ((g->slot.offset & 1) == 0)
                  {
                    g->slot.offset |= 1;
                    asection *relsec = nullptr;
                    bool undef_weak_static = h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                                             && ((h->elf.other & 3u) != 0 || info->dynamic_undefined_weak == 0);
                    bool absolute = h != nullptr ? is_defined (&h->elf) && h->elf.base.u.defined.section == &oxel_abs_section
                                                       && !h->elf.base.script_def
                                                 : sym != nullptr && sym->st_shndx == SHN_ABS;
                    if (ifunc)
                      {
                        relsec = table->elf.irelplt_section;
                        if (!dynamic_index || (sec != nullptr && sec->output_section != nullptr))
                          table->elf.has_ifunc_resolvers = true;
                      }
                    else if (dynamic_index)
                      relsec = ppc64_elf_data (g->owner)->rela_got;
                    else if (pic && !undef_weak_static
                             && !(kind != 0 && info->output_kind != OXEL_OUTPUT_SHARED && local_binding)
                             && !absolute)
                      relsec = ppc64_elf_data (g->owner)->rela_got;
                    oxel_vma value = S + A;
                    if (relsec != nullptr && relsec->contents != nullptr)
                      {
                        Elf_Internal_Rela out = {};
                        out.r_offset = slot_address;
                        uint64_t dyn = dynamic_index ? (uint64_t) h->elf.dynamic_index : 0;
                        if (kind == (TLS_MASK_ANY | TLS_MASK_GD) || kind == (TLS_MASK_ANY | TLS_MASK_LD))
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
                            unsigned t = dynamic_index ? R_PPC64_GLOB_DAT
                                                       : ifunc ? R_PPC64_IRELATIVE : R_PPC64_RELATIVE;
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
                relocation = slot_address;
                if (type != R_PPC64_GOT_PCREL34 && type != R_PPC64_GOT_TLSGD_PCREL34
                    && type != R_PPC64_GOT_TLSLD_PCREL34 && type != R_PPC64_GOT_TPREL_PCREL34
                    && type != R_PPC64_GOT_DTPREL_PCREL34)
                  relocation -= toc;
                A = 0;
                unresolved = false;
              }
              break;

            case R_PPC64_PLT16_LO: case R_PPC64_PLT16_HI: case R_PPC64_PLT16_HA: case R_PPC64_PLT16_LO_DS:
            case R_PPC64_PLT32: case R_PPC64_PLT64: case R_PPC64_PLTSEQ: case R_PPC64_PLTSEQ_NOTOC:
            case R_PPC64_PLT_PCREL34: case R_PPC64_PLT_PCREL34_NOTOC:
              {
                ppc_plt_entry *list = nullptr;
                if (h != nullptr)
                  list = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list);
                else if (ppc_plt_entry **lists = ppc64_local_plt_lists (input); lists != nullptr)
                  list = lists[index];
                ppc_plt_entry *p = find_plt (list, A);
                bool has_slot = p != nullptr && p->slot.offset != no_address;
                if (type == R_PPC64_PLTSEQ || type == R_PPC64_PLTSEQ_NOTOC)
                  {
                    store = false;
                    if (!has_slot)
                      {
                        uint64_t at = rel->r_offset & ~uint64_t (3);
                        if (fits (at, 4))
                          put32 (NOP, at);
                        else
                          outside (*rel, type);
                      }
                    break;
                  }
                if (!has_slot)
                  {
                    // The inline sequence became a direct call.
                    if (type == R_PPC64_PLT_PCREL34 || type == R_PPC64_PLT_PCREL34_NOTOC)
                      {
                        if (fits (rel->r_offset, 8))
                          put_prefixed (PNOP, rel->r_offset);
                        else
                          outside (*rel, type);
                        store = false;
                        break;
                      }
                    if (type == R_PPC64_PLT16_HA || type == R_PPC64_PLT16_LO || type == R_PPC64_PLT16_LO_DS)
                      {
                        if (rel->r_offset >= d && fits (rel->r_offset - d, 4))
                          put32 (NOP, rel->r_offset - d);
                        else
                          outside (*rel, type);
                        store = false;
                        break;
                      }
                    unresolved = true;
                    break;
                  }
                if (type == R_PPC64_PLT_PCREL34_NOTOC)
                  table->flags |= PPC64_PLT_FROM_NOTOC;
                asection *plt;
                if (h != nullptr && h->elf.dynamic_index != -1 && table->elf.dynamic_sections_made)
                  plt = table->elf.plt_section;
                else if (ifunc)
                  plt = table->elf.iplt_section;
                else
                  plt = table->local_plt;
                if (plt == nullptr)
                  {
                    unresolved = true;
                    break;
                  }
                relocation = output_address (plt) + p->slot.offset;
                A = 0;
                if (type == R_PPC64_PLT16_LO || type == R_PPC64_PLT16_HI || type == R_PPC64_PLT16_HA
                    || type == R_PPC64_PLT16_LO_DS)
                  relocation -= toc;
                unresolved = false;
              }
              break;

            case R_PPC64_SECTOFF: case R_PPC64_SECTOFF_LO: case R_PPC64_SECTOFF_HI: case R_PPC64_SECTOFF_HA:
            case R_PPC64_SECTOFF_DS: case R_PPC64_SECTOFF_LO_DS:
              if (sec != nullptr && sec->output_section != nullptr)
                relocation -= sec->output_section->vma;
              break;

            case R_PPC64_ADDR64_LOCAL:
              {
                unsigned other = h != nullptr ? h->elf.other : sym != nullptr ? sym->st_other : 0;
                relocation += ppc64_local_entry_offset (other);
              }
              break;

            case R_PPC64_TOC16: case R_PPC64_TOC16_LO: case R_PPC64_TOC16_HI: case R_PPC64_TOC16_HA:
            case R_PPC64_TOC16_DS: case R_PPC64_TOC16_LO_DS:
              relocation -= toc;
              break;

            case R_PPC64_TOC:
              {
                asection *group_of = sec;
                if (index == 0)
                  {
                    group_of = section;
                    // The descriptor's code section chooses the TOC group.
                    if (i > 0 && strcmp (section->name, ".opd") == 0
                        && elf::r_type (relocs[i - 1].r_info) == R_PPC64_ADDR64)
                      {
                        uint64_t prev = elf::r_sym (relocs[i - 1].r_info);
                        if (prev < local_count && local_sections != nullptr)
                          group_of = local_sections[prev];
                        else if (prev >= local_count && prev < symbol_count && data->symbol_hash_entries != nullptr)
                          {
                            elf_link_hash_entry *e = data->symbol_hash_entries[prev - local_count];
                            group_of = e != nullptr && is_defined (e) ? e->base.u.defined.section : nullptr;
                          }
                      }
                  }
                uint64_t offset;
                if (group_of == nullptr || !toc_offset_of (group_of, &offset))
                  {
                    unresolved = true;
                    relocation = toc_base;
                  }
                else
                  {
                    relocation = toc_base + offset;
                    unresolved = false;
                  }
                if (unresolved
                    || (strcmp (section->name, ".opd") != 0 && h != nullptr && !local_binding))
                  report ("%H: %s against %pT is not supported\n", input, section, rel->r_offset, name_of (type),
                          sym_name != nullptr ? sym_name : "");
                data_step = true;
              }
              break;

            case R_PPC64_DTPMOD64:
              relocation = 1;
              A = 0;
              data_step = true;
              break;

            case R_PPC64_TPREL16: case R_PPC64_TPREL16_LO: case R_PPC64_TPREL16_HI: case R_PPC64_TPREL16_HA:
            case R_PPC64_TPREL16_DS: case R_PPC64_TPREL16_LO_DS: case R_PPC64_TPREL16_HIGHER:
            case R_PPC64_TPREL16_HIGHERA: case R_PPC64_TPREL16_HIGHEST: case R_PPC64_TPREL16_HIGHESTA:
            case R_PPC64_TPREL16_HIGH: case R_PPC64_TPREL16_HIGHA: case R_PPC64_TPREL64: case R_PPC64_TPREL34:
              if (is_tprel16 (type) && h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                  && h->elf.dynamic_index == -1)
                {
                  if (rel->r_offset >= d && fits (rel->r_offset - d, 4))
                    {
                      uint32_t insn = _oxel_elf_ppc_at_tprel_to_dform (get32 (rel->r_offset - d), 13);
                      if (insn != 0)
                        put32 (insn, rel->r_offset - d);
                    }
                  else
                    outside (*rel, type);
                  tprel_dform_done = true;
                  break;
                }
              if (has_tls)
                relocation -= tls_base + 0x7000;
              data_step = true;
              break;

            case R_PPC64_DTPREL16: case R_PPC64_DTPREL16_LO: case R_PPC64_DTPREL16_HI: case R_PPC64_DTPREL16_HA:
            case R_PPC64_DTPREL16_DS: case R_PPC64_DTPREL16_LO_DS: case R_PPC64_DTPREL16_HIGHER:
            case R_PPC64_DTPREL16_HIGHERA: case R_PPC64_DTPREL16_HIGHEST: case R_PPC64_DTPREL16_HIGHESTA:
            case R_PPC64_DTPREL16_HIGH: case R_PPC64_DTPREL16_HIGHA: case R_PPC64_DTPREL64: case R_PPC64_DTPREL34:
              if (has_tls)
                relocation -= tls_base + 0x8000;
              data_step = type == R_PPC64_DTPREL64;
              break;

            case R_PPC64_COPY: case R_PPC64_GLOB_DAT: case R_PPC64_JMP_SLOT: case R_PPC64_RELATIVE:
            case R_PPC64_PLTREL32: case R_PPC64_PLTREL64: case R_PPC64_PLTGOT16: case R_PPC64_PLTGOT16_LO:
            case R_PPC64_PLTGOT16_HI: case R_PPC64_PLTGOT16_HA: case R_PPC64_PLTGOT16_DS:
            case R_PPC64_PLTGOT16_LO_DS: case R_PPC64_JMP_IREL:
              report ("%X%P: %pB: %s is not supported for `%pT'\n", input, name_of (type),
                      sym_name != nullptr ? sym_name : "");
              oxel_set_error (OXEL_ERROR_BAD_OPERATION);
              ok = 0;
              store = false;
              break;

            case R_PPC64_REL16: case R_PPC64_REL16_LO: case R_PPC64_REL16_HI: case R_PPC64_REL16_HIGH:
            case R_PPC64_REL16_HIGHA: case R_PPC64_REL16_HIGHER: case R_PPC64_REL16_HIGHERA:
            case R_PPC64_REL16_HIGHEST: case R_PPC64_REL16_HIGHESTA: case R_PPC64_REL16DX_HA:
            case R_PPC64_REL16_HIGHER34: case R_PPC64_REL16_HIGHERA34: case R_PPC64_REL16_HIGHEST34:
            case R_PPC64_REL16_HIGHESTA34: case R_PPC64_PCREL34: case R_PPC64_PCREL28:
              break;

            default:
              if (howto == nullptr || type >= PPC64_RELOC_TYPE_LIMIT)
                {
                  unsupported (*rel, type);
                  store = false;
                  break;
                }
              data_step = ppc64_is_dynamic_data_type (type);
              break;
            }
          if (!store || tprel_dform_done)
            break;
          if (howto == nullptr)
            {
              unsupported (*rel, type);
              break;
            }

          // -----------------------------------------------------------------
          // Shortening rewrites, now that the value is known.
          bool value_near = relocation + A + 0x8000 < 0x10000;
          switch (type)
            {
            case R_PPC64_GOT16_HA: case R_PPC64_TOC16_HA: case R_PPC64_PLT16_HA: case R_PPC64_GOT_TLSGD16_HA:
            case R_PPC64_GOT_TLSLD16_HA: case R_PPC64_GOT_TPREL16_HA: case R_PPC64_GOT_DTPREL16_HA:
              if ((table->flags & PPC64_TOC_OPTIMIZE) != 0 && value_near && !fdata->no_toc_code_rewrite
                  && !(pic && in_abs) && rel->r_offset >= d && fits (rel->r_offset - d, 4))
                {
                  put32 (NOP, rel->r_offset - d);
                  store = false;
                }
              break;
            case R_PPC64_GOT16_LO: case R_PPC64_TOC16_LO: case R_PPC64_GOT16_LO_DS: case R_PPC64_TOC16_LO_DS:
            case R_PPC64_PLT16_LO: case R_PPC64_PLT16_LO_DS: case R_PPC64_GOT_TLSGD16_LO:
            case R_PPC64_GOT_TLSLD16_LO: case R_PPC64_GOT_TPREL16_LO_DS: case R_PPC64_GOT_DTPREL16_LO_DS:
              if ((table->flags & PPC64_TOC_OPTIMIZE) != 0 && value_near && !fdata->no_toc_code_rewrite
                  && !(pic && in_abs) && rel->r_offset >= d && fits (rel->r_offset - d, 4))
                {
                  uint32_t insn = get32 (rel->r_offset - d);
                  if ((insn >> 26) == 12)
                    insn = (insn & 0x3e0ffff) | 0x38020000;
                  else
                    insn = (insn & 0xffe0ffff) | 0x20000;
                  put32 (insn, rel->r_offset - d);
                }
              break;
            case R_PPC64_TPREL16_HA:
              if ((table->flags & PPC64_TLS_OPTIMIZE) != 0 && relocation + A + 0x8000 < 0x10000
                  && rel->r_offset >= d && fits (rel->r_offset - d, 4))
                {
                  put32 (NOP, rel->r_offset - d);
                  store = false;
                }
              break;
            case R_PPC64_TPREL16_LO: case R_PPC64_TPREL16_LO_DS:
              if ((table->flags & PPC64_TLS_OPTIMIZE) != 0 && relocation + A + 0x8000 < 0x10000
                  && rel->r_offset >= d && fits (rel->r_offset - d, 4))
                {
                  uint32_t insn = get32 (rel->r_offset - d);
                  put32 ((insn & ~(uint32_t (31) << 16)) | (13u << 16), rel->r_offset - d);
                }
              break;
            case R_PPC64_PLTCALL: case R_PPC64_PLTCALL_NOTOC:
              {
                ppc_plt_entry *list = nullptr;
                if (h != nullptr)
                  list = reinterpret_cast<ppc_plt_entry *> (h->elf.plt.list);
                else if (ppc_plt_entry **lists = ppc64_local_plt_lists (input); lists != nullptr)
                  list = lists[index];
                ppc_plt_entry *p = find_plt (list, rel->r_addend);
                if (p != nullptr && p->slot.offset != no_address)
                  {
                    // A real indirect call: nothing is stored.
                    store = false;
                    break;
                  }
                uint64_t at = rel->r_offset & ~uint64_t (3);
                if (!fits (at, 4) || (type == R_PPC64_PLTCALL && !fits (at + 4, 4)))
                  {
                    outside (*rel, type);
                    store = false;
                    break;
                  }
                put32 ((get32 (at) & 1) | 0x48000000, at);
                if (type == R_PPC64_PLTCALL)
                  put32 (NOP, at + 4);
                set_type (R_PPC64_REL24);
                howto = ppc64_howto_for_type (type);
              }
              break;
            case R_PPC64_GOT_PCREL34:
              break;
            case R_PPC64_PCREL34:
              if (!params.ignore_pcrel_opt && local_binding && next != nullptr
                  && elf::r_type (next->r_info) == R_PPC64_PCREL_OPT && next->r_offset == rel->r_offset
                  && fits (rel->r_offset, 8))
                {
                  uint64_t insn1 = get_prefixed (rel->r_offset);
                  if ((insn1 & 0xfffc0000fc000000) != 0x0610000038000000)
                    break;
                  uint64_t distance = next->r_addend != 0 ? next->r_addend : 8;
                  uint64_t at = rel->r_offset + distance;
                  if (at < rel->r_offset || !fits (at, 4))
                    {
                      outside (*next, R_PPC64_PCREL_OPT);
                      break;
                    }
                  uint64_t insn2 = (uint64_t) get32 (at) << 32;
                  bool prefixed = (insn2 >> 58) == 1;
                  if (prefixed)
                    {
                      if (!fits (at, 8))
                        {
                          outside (*next, R_PPC64_PCREL_OPT);
                          break;
                        }
                      insn2 = get_prefixed (at);
                    }
                  int64_t displacement;
                  if (ppc64_pcrel_opt_rewrite (&insn1, &insn2, &displacement))
                    {
                      A += displacement;
                      put_prefixed (insn1, rel->r_offset);
                      if (prefixed)
                        put_prefixed (insn2, at);
                      else
                        put32 ((uint32_t) (insn2 >> 32), at);
                    }
                }
              break;
            default:
              break;
            }
          if (!store)
            break;

          // -----------------------------------------------------------------
          // Dynamic relocations for data.
          if ((data_step || ppc64_is_dynamic_data_type (type)) && (section->flags & ALLOC) != 0
              && type != R_PPC64_ADDR64_LOCAL)
            {
              bool emit = false;
              auto *counts = h != nullptr ? reinterpret_cast<ppc_dyn_reloc_count *> (h->elf.dynamic_relocs) : nullptr;
              if (pic)
                {
                  // An absolute local has no reservation from the scan.
                  if (h == nullptr)
                    emit = !in_abs && ppc64_reloc_needs_dynamic (info, type);
                  else if (counts != nullptr)
                    {
                      bool pc = false;
                      for (ppc_dyn_reloc_count *c = counts; c != nullptr; c = c->next)
                        pc |= c->pc_count != 0;
                      emit = pc || ppc64_reloc_needs_dynamic (info, type);
                    }
                }
              else
                emit = h != nullptr ? counts != nullptr : ifunc;
              if (emit)
                {
                  uint64_t out_offset = rel->r_offset;
                  asection *relsec = ifunc ? table->elf.irelplt_section : oxel_elf_section_data (section)->dynamic_relocs;
                  Elf_Internal_Rela out = {};
                  out.r_offset = place (out_offset);
                  unsigned out_type = type;
                  if (type == R_PPC64_ADDR64 && out.r_offset % 8 != 0)
                    out_type = R_PPC64_UADDR64;
                  else if (type == R_PPC64_UADDR64 && out.r_offset % 8 == 0)
                    out_type = R_PPC64_ADDR64;
                  else if (type == R_PPC64_ADDR32 && out.r_offset % 4 != 0)
                    out_type = R_PPC64_UADDR32;
                  else if (type == R_PPC64_UADDR32 && out.r_offset % 4 == 0)
                    out_type = R_PPC64_ADDR32;
                  else if (type == R_PPC64_ADDR16 && out.r_offset % 2 != 0)
                    out_type = R_PPC64_UADDR16;
                  else if (type == R_PPC64_UADDR16 && out.r_offset % 2 == 0)
                    out_type = R_PPC64_ADDR16;
                  // A descriptor's words in .opd always resolve to this
                  // output's own code and TOC; a pointer elsewhere to a
                  // function whose descriptor lies in some .opd does not.
                  bool in_opd = strcmp (section->name, ".opd") == 0;
                  oxel_vma own_addend = rel->r_addend;
                  bool relative = false;
                  bool write = true;
                  if (h != nullptr && !local_binding && !in_opd && type != R_PPC64_TOC)
                    {
                      if (h->elf.dynamic_index == -1)
                        _oxel_report_assertion ("elf64-ppc", __LINE__);
                      out.r_info = elf::r_info ((uint64_t) h->elf.dynamic_index, out_type);
                      out.r_addend = own_addend;
                    }
                  else if (type == R_PPC64_ADDR64 || type == R_PPC64_TOC)
                    {
                      bool irel = ifunc && type == R_PPC64_ADDR64 && !in_opd;
                      out.r_info = elf::r_info (0, irel ? R_PPC64_IRELATIVE : R_PPC64_RELATIVE);
                      out.r_addend = relocation + A;
                      relative = !irel;
                      if (irel)
                        relsec = table->elf.irelplt_section;
                    }
                  else if (ifunc)
                    {
                      report ("%X%H: %s for indirect function `%pT' unsupported\n", input, section, rel->r_offset,
                              name_of (type), sym_name != nullptr ? sym_name : "");
                      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
                      ok = 0;
                      out.r_info = elf::r_info (0, out_type);
                      out.r_addend = relocation + A;
                    }
                  else if (index == 0 || in_abs)
                    {
                      out.r_info = elf::r_info (0, out_type);
                      out.r_addend = relocation + A;
                    }
                  else
                    {
                      if (sec == nullptr || sec->owner == nullptr)
                        {
                          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                          return 0;
                        }
                      asection *osec = sec->output_section;
                      if (osec != nullptr && (osec->flags & THREAD_LOCAL) != 0)
                        {
                          out.r_info = elf::r_info (0, out_type);
                          out.r_addend = relocation + own_addend - (has_tls ? tls_base : 0);
                        }
                      else
                        {
                          asection *indexed = osec;
                          int64_t dyn = osec != nullptr && osec->format_data != nullptr
                                          ? oxel_elf_section_data (osec)->this_idx : 0;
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
                          out.r_addend = relocation + own_addend - (indexed != nullptr ? indexed->vma : 0);
                        }
                    }
                  if (!loader_handles (elf::r_type (out.r_info)) && !unsupported_dynamic_reported)
                    {
                      report ("%X%P: %pB: %s against %pT is not supported by tovra as a dynamic relocation\n", input,
                              name_of (elf::r_type (out.r_info)), sym_name != nullptr ? sym_name : "");
                      unsupported_dynamic_reported = true;
                    }
                  if (relative && info->pack_relative_relocs && out.r_offset % 8 == 0 && section->align_log2 > 2)
                    write = false;
                  if (write && relsec != nullptr && relsec->contents != nullptr)
                    oxel_elf_append_rela (output, relsec, &out);
                  else if (write)
                    _oxel_report_assertion ("elf64-ppc", __LINE__);
                  // The field then holds what the dynamic relocation adds.
                  if (type == R_PPC64_ADDR64)
                    {
                      relocation = out.r_addend;
                      A = 0;
                      if (!relative && !(ifunc && elf::r_type (out.r_info) == R_PPC64_IRELATIVE))
                        relocation = own_addend;
                    }
                  else
                    {
                      relocation = 0;
                      A = 0;
                      if (howto->pc_relative)
                        relocation = P;
                    }
                  unresolved = false;
                }
            }

          // -----------------------------------------------------------------
          // Storing the value.
          bool has_section = sec != nullptr;
          if (type == R_PPC64_GOT16_HA || type == R_PPC64_PLT16_HA || type == R_PPC64_PLTGOT16_HA
              || type == R_PPC64_GOT_TLSGD16_HA || type == R_PPC64_GOT_TLSLD16_HA || type == R_PPC64_GOT_TPREL16_HA
              || type == R_PPC64_GOT_DTPREL16_HA || (is_conditional_ha (type) && has_section))
            A += 0x8000;
          else if ((type == R_PPC64_D34_HA30 || type == R_PPC64_ADDR16_HIGHERA34 || type == R_PPC64_ADDR16_HIGHESTA34
                    || type == R_PPC64_REL16_HIGHERA34 || type == R_PPC64_REL16_HIGHESTA34)
                   && has_section)
            A += uint64_t (1) << 33;

          if (unresolved && !(((section->flags & DEBUGGING) != 0 && h != nullptr && h->elf.def_by_shared)))
            {
              report ("%X%H: unresolvable %s against `%pT'\n", input, section, rel->r_offset, name_of (type),
                      sym_name != nullptr ? sym_name : "");
              ok = 0;
              break;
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
                v -= P;
              if ((v & (multiple - 1)) != 0)
                {
                  report ("%X%H: error: %s not a multiple of %u\n", input, section, rel->r_offset, name_of (type),
                          multiple);
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  ok = 0;
                  break;
                }
            }
          if (is_prefixed_type (type) && !fits (rel->r_offset, 8))
            status = RELOC_OUT_OF_RANGE;
          else if (is_prefixed_type (type))
            {
              uint64_t insn = get_prefixed (rel->r_offset);
              oxel_vma v = relocation + A;
              if (howto->pc_relative)
                v -= P;
              v = (oxel_vma) ((int64_t) v >> howto->right_shift);
              insn = (insn & ~howto->destination_mask) | (((v << 16) | (v & 0xffff)) & howto->destination_mask);
              put_prefixed (insn, rel->r_offset);
              status = RELOC_OK;
              if (howto->overflow_rule == OVERFLOW_SIGNED
                  && v + (uint64_t (1) << (howto->field_bits - 1)) >= uint64_t (1) << howto->field_bits)
                status = RELOC_OVERFLOW;
            }
          else if (type == R_PPC64_REL16DX_HA)
            {
              if (!fits (rel->r_offset, 4))
                status = RELOC_OUT_OF_RANGE;
              else
                {
                  int64_t v = (int64_t) (relocation + A - P) >> 16;
                  uint32_t insn = get32 (rel->r_offset) & ~uint32_t (0x1fffc1);
                  insn |= (uint32_t) ((v & 0xffc1) | ((v & 0x3e) << 15));
                  put32 (insn, rel->r_offset);
                  status = (uint64_t) v + 0x8000 > 0xffff ? RELOC_OVERFLOW : RELOC_OK;
                }
            }
          else
            {
              reloc_howto_type adjusted = *howto;
              // 16-bit fields of code check overflow by what the
              // instruction does with them.
              if (howto->field_size == 2 && howto->overflow_rule != OVERFLOW_NONE && (section->flags & CODE) != 0
                  && fits (rel->r_offset & ~uint64_t (3), 4))
                {
                  unsigned op = get32 (rel->r_offset & ~uint64_t (3)) >> 26;
                  if (op == 10)
                    adjusted.overflow_rule = OVERFLOW_BITFIELD;
                  else if (op >= 24 && op <= 29)
                    adjusted.overflow_rule = OVERFLOW_UNSIGNED;
                  else
                    adjusted.overflow_rule = OVERFLOW_SIGNED;
                }
              status = _oxel_apply_final_reloc (&adjusted, input, section, contents, rel->r_offset, relocation, A);
            }

          if (status == RELOC_OK)
            break;
          if (status == RELOC_OVERFLOW)
            {
              bool weak_branch = h != nullptr && h->elf.base.kind == LINK_SYM_WEAK_UNDEFINED
                                 && (ppc64_is_branch_type (type) || type == R_PPC64_ADDR24);
              if (!weak_branch && info->hooks != nullptr && info->hooks->reloc_overflow != nullptr)
                {
                  std::string name = std::string (name_of (type)) + suffix;
                  info->hooks->reloc_overflow (info, h != nullptr ? &h->elf.base : nullptr,
                                               sym_name != nullptr ? sym_name : "", name.c_str (), A, input,
                                               section, rel->r_offset);
                }
              // An overflow is the linker's to judge through its callback;
              // the section's other relocations still go in.
              break;
            }
          report ("%X%H: %s against `%pT': error %d\n", input, section, rel->r_offset, name_of (type),
                  sym_name != nullptr ? sym_name : "", (int) status);
          ok = 0;
        }
    }
  return finish (removed);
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
  r.output = output;
  r.info = info;
  r.input = input;
  r.section = section;
  r.contents = contents;
  r.relocs = relocs;
  r.count = relocs != nullptr ? section->relocation_count : 0;
  r.locals = local_symbols;
  r.local_sections = local_sections;
  r.table = table;
  r.size = section->prior_size != 0 ? section->prior_size : section->size;
  r.local_count = oxel_elf_object_data (input)->symtab_header.sh_info;
  r.d = output->vector->data_byte_order == OXEL_ENDIAN_BIG ? 2 : 0;
  r.elfv1 = ppc64_output_is_elfv1 (table, output);
  r.toc_base = _oxel_read_gp_value (output);
  r.has_tls = table->elf.tls_section != nullptr;
  r.tls_base = r.has_tls ? table->elf.tls_section->vma : 0;
  // Local symbols the caller did not hand over are read here.
  Elf_Internal_Sym *read = nullptr;
  if (r.locals == nullptr && r.local_count != 0)
    {
      if (!ppc64_reloc_symbol (nullptr, nullptr, nullptr, nullptr, &read, 0, input))
        return 0;
      r.locals = read;
    }
  int answer = r.run ();
  ppc64_free_locals (input, read);
  return answer;
}

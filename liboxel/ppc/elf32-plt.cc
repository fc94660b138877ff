// The PLT layouts of a 32-bit PowerPC link, the ".glink" call stubs and
// the writing of PLT words and PLT relocations.
//
// The BSS PLT (the original ABI) is an uninitialised, executable ".plt"
// that the dynamic linker fills with code; calls branch straight into it,
// and the GOT holds a blrl that PLT code calls to find the GOT. The
// secure PLT keeps ".plt" and ".got" as data: ".plt" holds one address
// per function, and every call goes through a stub in ".glink" that loads
// the word and branches to it. Until the function is bound the word
// points into a branch table at the end of ".glink", whose entries all
// reach the resolver; the resolver works out the PLT index from the
// table entry it came through. Code built without the REL16 types (which
// compute a GOT pointer pc-relatively) can only use the BSS PLT.
#include "ppc/elf32-link.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "elflink/dynamic.h"

namespace
{
constexpr uint64_t no_offset = ~(uint64_t) 0;
constexpr uint64_t rela_bytes = 12;
constexpr uint64_t bss_plt_direct_entries = 8192;
constexpr uint64_t inline_plt_reach = 0x1e00000;

constexpr uint32_t NOP = 0x60000000;            // nop
constexpr uint32_t BA_SELF = 0x48000002;        // ba 0: traps the 476 prefetch
constexpr uint32_t MTCTR_11 = 0x7d6903a6;       // mtctr 11
constexpr uint32_t BCTR = 0x4e800420;           // bctr
constexpr uint32_t LWZ_11_30 = 0x817e0000;      // lwz 11,d(30)
constexpr uint32_t ADDIS_11_30 = 0x3d7e0000;    // addis 11,30,ha
constexpr uint32_t LWZ_11_11 = 0x816b0000;      // lwz 11,lo(11)
constexpr uint32_t LIS_11 = 0x3d600000;         // lis 11,ha
constexpr uint32_t B = 0x48000000;              // b target
constexpr uint32_t B_BACK_16 = 0x4bfffff0;      // b .-16
constexpr uint32_t B_BACK_20 = 0x4bffffec;      // b .-20

// The optimised __tls_get_addr: return at once when the module's block
// is already allocated (its DTV slot is not zero).
constexpr std::array<uint32_t, 8> tls_get_addr_prefix = {
  0x81630000,   // lwz 11,0(3)
  0x81830004,   // lwz 12,4(3)
  0x7c601b78,   // mr 0,3
  0x2c0b0000,   // cmpwi 11,0
  0x7c6c1214,   // add 3,12,2
  0x4d820020,   // beqlr
  0x7c030378,   // mr 3,0
  0x60000000,   // nop
};

// Resolver words; the ones taking a 16-bit field get it or-ed in.
constexpr uint32_t ADDIS_11_11 = 0x3d6b0000;    // addis 11,11,ha
constexpr uint32_t MFLR_0 = 0x7c0802a6;         // mflr 0
constexpr uint32_t BCL_20_31 = 0x429f0005;      // bcl 20,31,.+4
constexpr uint32_t ADDI_11_11 = 0x396b0000;     // addi 11,11,lo
constexpr uint32_t MFLR_12 = 0x7d8802a6;        // mflr 12
constexpr uint32_t MTLR_0 = 0x7c0803a6;         // mtlr 0
constexpr uint32_t SUB_11_11_12 = 0x7d6c5850;   // sub 11,11,12
constexpr uint32_t ADDIS_12_12 = 0x3d8c0000;    // addis 12,12,ha
constexpr uint32_t LWZ_0_12 = 0x800c0000;       // lwz 0,lo(12)
constexpr uint32_t LWZ_12_12 = 0x818c0000;      // lwz 12,lo(12)
constexpr uint32_t LWZU_0_12 = 0x840c0000;      // lwzu 0,lo(12)
constexpr uint32_t LWZ_12_4_12 = 0x818c0004;    // lwz 12,4(12)
constexpr uint32_t MTCTR_0 = 0x7c0903a6;        // mtctr 0
constexpr uint32_t ADD_0_11_11 = 0x7c0b5a14;    // add 0,11,11
constexpr uint32_t ADD_11_0_11 = 0x7d605a14;    // add 11,0,11
constexpr uint32_t LIS_12 = 0x3d800000;         // lis 12,ha

oxel_vma
symbol_address (const elf_link_hash_entry *h)
{
  if (!elf_entry_is_defined (h))
    return 0;
  return h->base.u.defined.value + _oxel_output_address (h->base.u.defined.section);
}

bool
put_word (oxel *output, asection *section, uint64_t offset, uint64_t value)
{
  if (section == nullptr || section->contents == nullptr || offset > section->size || section->size - offset < 4)
    return ppc_contents_overrun (section);
  oxel_put_32 (output, value, section->contents + offset);
  return true;
}

// The words of a stub writer, put one after another into a span checked
// against its end.
struct word_writer
{
  oxel *output;
  oxel_byte *p;

  void put (uint32_t word)
  {
    oxel_put_32 (output, word, p);
    p += 4;
  }
};

bool
stub_fits (const ppc_elf_link_table *table, uint64_t offset, unsigned bytes)
{
  const asection *glink = table->glink;
  if (glink == nullptr || glink->contents == nullptr || offset > glink->size || glink->size - offset < bytes)
    return ppc_contents_overrun (glink);
  return true;
}

unsigned
rounded_stub_bytes (const ppc_elf_link_table *table, const ppc_elf_link_entry *entry)
{
  return (unsigned) ppc_round_up (ppc_elf_call_stub_bytes (table, entry), (unsigned) table->link_params->plt_align);
}

// Writes the stub of REQUEST at its offset in ".glink", checked against
// the section's size.
bool
write_stub (ppc_elf_link_table *table, ppc_elf_link_entry *entry, const ppc_elf_plt_entry *request, asection *plt,
            oxel_link_info *info)
{
  if (request->glink_stub_offset == no_offset)
    return true;
  if (!stub_fits (table, request->glink_stub_offset, rounded_stub_bytes (table, entry)))
    return false;
  ppc_elf_emit_call_stub (entry, request, plt, table->glink->contents + request->glink_stub_offset, info);
  return true;
}
}

bool
ppc_elf_put_dynamic_reloc (oxel *output, asection *section, uint64_t index, const Elf_Internal_Rela *rela)
{
  if (section == nullptr || section->contents == nullptr || index >= section->size / rela_bytes)
    return ppc_contents_overrun (section);
  get_elf_backend_data (output)->s->put_rela (output, rela, section->contents + index * rela_bytes);
  return true;
}

bool
ppc_elf_append_dynamic_reloc (oxel *output, asection *section, const Elf_Internal_Rela *rela)
{
  // Beside other sections' relocation the relocation waits for the
  // section's turn, where it is appended in order. One that may not fit
  // (counting every relocation the speculation keeps) is left to the
  // relocation alone, which reports it.
  if (oxel_speculation *speculation = _oxel_current_speculation (); speculation != nullptr)
    {
      if (!speculation->defers_relocs || section == nullptr || section->contents == nullptr
          || section->relocation_count + static_cast<elf_link_speculation *> (speculation)->relocs.size ()
               >= section->size / rela_bytes)
        {
          speculation->refused = true;
          return true;
        }
      oxel_elf_append_rela (output, section, rela);
      return true;
    }
  if (section == nullptr || !ppc_elf_put_dynamic_reloc (output, section, section->relocation_count, rela))
    return false;
  section->relocation_count++;
  return true;
}

// ---------------------------------------------------------------------------
// Choosing the layout.

int
ppc_elf_select_plt_layout (oxel *, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return 0;
  if (table->plt_layout == PPC32_PLT_VXWORKS)
    {
      _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      return 0;
    }
  const ppc32_link_params &params = ppc_elf_params_of (table);

  if (table->plt_layout == PPC32_PLT_UNSET)
    {
      oxel_link_hash_entry *mcount = oxel_link_hash_lookup (info->link_table, "_mcount", false, false, true);
      elf_link_hash_entry *h = mcount != nullptr ? elf_entry (mcount) : nullptr;
      bool profiling = h != nullptr && oxel_output_is_pic (info) && table->elf.dynamic_sections_made
                       && h->ref_by_object && (h->type == STT_FUNC || h->needs_plt)
                       && !_oxel_elf_symbol_binds_locally (h, info, true)
                       && !(h->base.kind == LINK_SYM_WEAK_UNDEFINED
                            && (elf_st_visibility (h->other) != STV_DEFAULT || info->dynamic_undefined_weak == 0));
      if (params.plt_request == 1)
        table->plt_layout = PPC32_PLT_BSS;
      else if (profiling)
        table->plt_layout = PPC32_PLT_BSS;
      else
        {
          uint32_t layout = params.plt_request == 0 ? PPC32_PLT_BSS : (uint32_t) params.plt_request;
          // Code that computes its GOT pointer pc-relatively can use the
          // secure PLT; an input calling through the PLT without doing so
          // expects the BSS PLT's code.
          for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
            {
              if (!ppc_is_elf_file (in))
                continue;
              const ppc_elf_file_data *data = ppc_elf_data (in);
              if (data->rel16_seen)
                layout = PPC32_PLT_SECURE;
              else if (data->plt_call_seen)
                {
                  layout = PPC32_PLT_BSS;
                  table->bss_plt_cause = in;
                  break;
                }
            }
          table->plt_layout = layout;
        }
    }

  if (table->plt_layout == PPC32_PLT_BSS)
    {
      // The BSS PLT is writable code by design.
      if (!info->error_rwx_segments)
        info->no_warn_rwx_segments = 1;
      bool warnings = !info->no_warn_rwx_segments;
      if (params.plt_request == 2 || (params.plt_request != 1 && warnings))
        {
          if (table->bss_plt_cause != nullptr)
            _oxel_report_error ("bss-plt forced due to %pB", table->bss_plt_cause);
          else
            _oxel_report_error ("bss-plt forced by profiling");
        }
    }
  if (table->plt_layout == PPC32_PLT_SECURE)
    {
      constexpr flagword data = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;
      for (asection *s : {table->elf.plt_section, table->elf.got_section})
        if (s != nullptr)
          {
            s->flags = data;
            // The section was made as the uninitialised code of the BSS
            // PLT; its output section takes its type from it.
            if (elf_section_data *d = oxel_elf_section_data (s); d != nullptr && d->this_hdr.sh_type == SHT_NOBITS)
              d->this_hdr.sh_type = SHT_PROGBITS;
          }
    }
  else if (table->glink != nullptr)
    // An unused ".glink" must not raise the alignment of ".text".
    table->glink->align_log2 = 0;
  return table->plt_layout == PPC32_PLT_SECURE ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Inline PLT calls within reach.

namespace
{
struct local_symbols
{
  oxel *file;
  Elf_Internal_Sym *symbols = nullptr;

  ~local_symbols ()
  {
    Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
    if (symbols != nullptr && symbols != reinterpret_cast<Elf_Internal_Sym *> (symtab->contents))
      free (symbols);
  }

  Elf_Internal_Sym *get ()
  {
    if (symbols == nullptr)
      {
        Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
        symbols = reinterpret_cast<Elf_Internal_Sym *> (symtab->contents);
        if (symbols == nullptr)
          symbols = oxel_elf_get_elf_syms (file, symtab, symtab->sh_info, 0, nullptr, nullptr, nullptr);
      }
    return symbols;
  }

  // Hands the symbols to the file's symbol-table header when the link
  // keeps memory; they are then not freed here.
  void keep (const oxel_link_info *info)
  {
    Elf_Internal_Shdr *symtab = &oxel_elf_object_data (file)->symtab_header;
    if (symbols != nullptr && info->keep_memory && symtab->contents == nullptr)
      symtab->contents = reinterpret_cast<oxel_byte *> (symbols);
  }
};

bool
mark_section_calls (ppc_elf_link_table *, oxel_link_info *info, oxel *file, asection *section,
                    local_symbols &locals)
{
  bool keep = _oxel_elf_link_keep_memory (info);
  Elf_Internal_Rela *relocs = _oxel_elf_link_load_relocs (file, info, section, nullptr, nullptr, keep);
  if (relocs == nullptr)
    return false;
  elf_object_data *data = oxel_elf_object_data (file);
  uint64_t local_count = data->symtab_header.sh_info;
  uint64_t symbol_count = data->symtab_header.sh_size / elf32_class::symbol_bytes;
  uint8_t *masks = ppc_elf_local_access_masks (file);
  bool ok = true;
  for (uint64_t i = 0; i < section->relocation_count; i++)
    {
      const Elf_Internal_Rela &rel = relocs[i];
      if (elf32_class::r_type (rel.r_info) != R_PPC_PLTCALL)
        continue;
      uint64_t index = elf32_class::r_sym (rel.r_info);
      asection *target = nullptr;
      oxel_vma value = 0;
      uint8_t *mask = nullptr;
      if (index < local_count)
        {
          Elf_Internal_Sym *symbols = locals.get ();
          if (symbols == nullptr)
            {
              ok = false;
              break;
            }
          target = oxel_elf_index_to_section (file, symbols[index].st_shndx);
          value = symbols[index].st_value;
          mask = masks != nullptr ? &masks[index] : nullptr;
        }
      else if (data->symbol_hash_entries != nullptr && index < symbol_count)
        {
          elf_link_hash_entry *h = data->symbol_hash_entries[index - local_count];
          h = h != nullptr ? elf_follow_links (info, h) : nullptr;
          if (h == nullptr || !elf_entry_is_defined (h))
            continue;
          target = h->base.u.defined.section;
          value = h->base.u.defined.value;
          mask = &ppc_elf_entry (h)->elf.target_mask;
        }
      if (target == nullptr || mask == nullptr)
        continue;
      oxel_vma to = value + _oxel_output_address (target) + (uint64_t) rel.r_addend;
      oxel_vma from = _oxel_output_address (section) + rel.r_offset;
      if (to - from + inline_plt_reach < 2 * inline_plt_reach)
        *mask &= (uint8_t) ~PLT_MASK_KEEP;
    }
  _oxel_elf_free_relocs (section, relocs);
  return ok;
}
}

bool
ppc_elf_mark_inline_plt (oxel *output, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }
  oxel_vma low = ~(oxel_vma) 0, high = 0;
  for (asection *s = output->sections; s != nullptr; s = s->next)
    if ((s->flags & (ALLOC | CODE)) == (ALLOC | CODE))
      {
        low = std::min (low, s->vma);
        high = std::max (high, s->vma + s->size);
      }
  if (low > high || high - low < inline_plt_reach)
    {
      table->all_inline_plt_convertible = 1;
      return true;
    }

  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    {
      if (!ppc_is_elf_file (in))
        continue;
      local_symbols locals {in};
      for (asection *s = in->sections; s != nullptr; s = s->next)
        if (s->format_data != nullptr && ppc_elf_section_data_of (s)->has_inline_plt_call
            && s->output_section != &oxel_abs_section && s->relocation_count != 0
            && !mark_section_calls (table, info, in, s, locals))
          return false;
      locals.keep (info);
    }
  return true;
}

// ---------------------------------------------------------------------------
// Call stubs.

void
ppc_elf_emit_call_stub (ppc_elf_link_entry *entry, const ppc_elf_plt_entry *request, const asection *plt,
                        oxel_byte *p, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  oxel *output = info->output_file;
  const ppc32_link_params &params = ppc_elf_params_of (table);
  word_writer w {output, p};
  unsigned bytes = 16;
  if (entry != nullptr && entry == table->tls_get_addr && !params.no_tls_get_addr_optimize)
    {
      for (uint32_t word : tls_get_addr_prefix)
        w.put (word);
      bytes = 48;
    }
  oxel_vma slot = _oxel_output_address (plt) + (request->slot.offset & ~(uint64_t) 1);
  if (oxel_output_is_pic (info))
    {
      // r30 holds the caller's GOT pointer: its ".got2" + addend, or
      // _GLOBAL_OFFSET_TABLE_.
      oxel_vma got;
      if (request->addend >= 0x8000 && request->got2 != nullptr)
        got = _oxel_output_address (request->got2) + request->addend;
      else
        {
          elf_link_hash_entry *g = table->elf.got_symbol;
          got = g != nullptr ? symbol_address (g) : 0;
        }
      int64_t d = (int32_t) (uint32_t) (slot - got);
      if (d >= -0x8000 && d < 0x8000)
        w.put (LWZ_11_30 | ppc_lo (d));
      else
        {
          w.put (ADDIS_11_30 | ppc_ha (d));
          w.put (LWZ_11_11 | ppc_lo (d));
        }
    }
  else
    {
      w.put (LIS_11 | ppc_ha (slot));
      w.put (LWZ_11_11 | ppc_lo (slot));
    }
  w.put (MTCTR_11);
  w.put (BCTR);
  oxel_byte *end = p + ppc_round_up (bytes, (unsigned) params.plt_align);
  while (w.p < end)
    w.put (params.fix_ppc476 ? BA_SELF : NOP);
}

// ---------------------------------------------------------------------------
// PLT words and their relocations.

namespace
{
struct plt_walk
{
  oxel_link_info *info;
  bool failed;
};

// The word and relocation of a symbol without dynamic index: ".iplt"
// with an IRELATIVE for an indirect function, else ".branch_lt" with a
// RELATIVE in a PIC link or the address itself.
bool
write_local_word (ppc_elf_link_table *table, oxel_link_info *info, bool ifunc, uint64_t offset, oxel_vma address)
{
  oxel *output = info->output_file;
  asection *plt = ifunc ? table->elf.iplt_section : table->local_plt;
  asection *relocs = ifunc ? table->elf.irelplt_section : oxel_output_is_pic (info) ? table->rela_local_plt : nullptr;
  if (plt == nullptr || offset > plt->size || plt->size - offset < 4)
    return ppc_contents_overrun (plt);
  if (relocs == nullptr)
    return put_word (output, plt, offset, address);
  Elf_Internal_Rela rela {};
  rela.r_offset = _oxel_output_address (plt) + offset;
  rela.r_info = elf32_class::r_info (0, ifunc ? R_PPC_IRELATIVE : R_PPC_RELATIVE);
  rela.r_addend = (int64_t) address;
  if (!ppc_elf_append_dynamic_reloc (output, relocs, &rela))
    return false;
  table->has_local_ifunc_reloc = 1;
  return true;
}

bool
write_global_plt (ppc_elf_link_table *table, oxel_link_info *info, elf_link_hash_entry *h)
{
  oxel *output = info->output_file;
  elf_link_global_table &elf = table->elf;
  bool dynamic = h->dynamic_index != -1 && elf.dynamic_sections_made;
  bool ifunc = h->type == STT_GNU_IFUNC;
  bool pic = oxel_output_is_pic (info);
  bool first = true;
  for (ppc_elf_plt_entry *p = ppc_elf_plt_list (h); p != nullptr; p = p->next)
    {
      if (p->slot.offset == no_offset)
        continue;
      if (first)
        {
          if (dynamic)
            {
              if (table->plt_layout == PPC32_PLT_VXWORKS)
                {
                  if (!ppc_elf_vxworks_write_plt_entry (output, info, table, h, p))
                    return false;
                  first = false;
                  continue;
                }
              asection *plt = elf.plt_section;
              uint64_t index;
              if (table->plt_layout == PPC32_PLT_SECURE)
                {
                  index = p->slot.offset / 4;
                  oxel_vma table_word
                    = _oxel_output_address (table->glink) + table->glink_resolver_offset + p->slot.offset;
                  if (!put_word (output, plt, p->slot.offset, table_word))
                    return false;
                }
              else
                {
                  if (p->slot.offset < table->plt_header_bytes)
                    return ppc_contents_overrun (plt);
                  index = (p->slot.offset - table->plt_header_bytes) / table->plt_slot_bytes;
                  if (index > bss_plt_direct_entries)
                    index -= (index - bss_plt_direct_entries) / 2;
                  if (plt == nullptr || p->slot.offset >= plt->size)
                    return ppc_contents_overrun (plt);
                }
              Elf_Internal_Rela rela {};
              rela.r_offset = _oxel_output_address (plt) + p->slot.offset;
              rela.r_info = elf32_class::r_info ((uint64_t) h->dynamic_index, R_PPC_JMP_SLOT);
              if (!ppc_elf_put_dynamic_reloc (output, elf.relplt_section, index, &rela))
                return false;
              if (ifunc && h->def_by_object && elf_entry_is_defined (h) && h->base.u.defined.section != nullptr
                  && h->base.u.defined.section->output_section != nullptr)
                table->may_have_local_ifunc_reloc = 1;
            }
          else if (!write_local_word (table, info, ifunc, p->slot.offset, symbol_address (h)))
            return false;
        }
      if (dynamic && table->plt_layout != PPC32_PLT_SECURE)
        return true;
      if (!dynamic && !ifunc)
        return true;
      asection *plt = dynamic ? elf.plt_section : elf.iplt_section;
      if (!write_stub (table, ppc_elf_entry (h), p, plt, info))
        return false;
      if (!pic)
        return true;
      first = false;
    }
  return true;
}

bool
write_local_plts (ppc_elf_link_table *table, oxel_link_info *info, oxel *file)
{
  ppc_elf_plt_entry **lists = ppc_elf_local_plt_lists (file);
  if (lists == nullptr)
    return true;
  uint64_t n = oxel_elf_object_data (file)->symtab_header.sh_info;
  local_symbols locals {file};
  for (uint64_t i = 0; i < n; i++)
    {
      bool first = true;
      for (ppc_elf_plt_entry *p = lists[i]; p != nullptr; p = p->next)
        {
          if (p->slot.offset == no_offset)
            continue;
          Elf_Internal_Sym *symbols = locals.get ();
          if (symbols == nullptr)
            return false;
          const Elf_Internal_Sym &sym = symbols[i];
          asection *section = oxel_elf_index_to_section (file, sym.st_shndx);
          oxel_vma address = sym.st_value + _oxel_output_address (section);
          bool ifunc = elf_st_type (sym.st_info) == STT_GNU_IFUNC;
          // All requests of a symbol share one word and its relocation.
          if (first && !write_local_word (table, info, ifunc, p->slot.offset, address))
            return false;
          first = false;
          if (!ifunc && !oxel_output_is_pic (info))
            continue;
          if (!write_stub (table, nullptr, p, ifunc ? table->elf.iplt_section : table->local_plt, info))
            return false;
        }
    }
  locals.keep (info);
  return true;
}
}

bool
ppc_elf_write_global_plt (oxel_link_hash_entry *entry, void *data)
{
  auto *walk = static_cast<plt_walk *> (data);
  ppc_elf_link_table *table = ppc_elf_link_table_of (walk->info);
  if (table == nullptr || entry->kind == LINK_SYM_INDIRECT)
    return true;
  if (write_global_plt (table, walk->info, elf_entry (entry)))
    return true;
  walk->failed = true;
  return false;
}

bool
ppc_elf_complete_plt (oxel *, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  // Sizing settled every PLT request: an entry without one has nothing to
  // write.
  plt_walk walk {info, false};
  if (table->plt_entries_listed)
    _oxel_elf_walk_listed_entries (info, &table->plt_entries, ppc_elf_write_global_plt, &walk);
  else
    oxel_link_hash_walk (info->link_table, ppc_elf_write_global_plt, &walk);
  if (walk.failed)
    return false;
  for (oxel *in = info->first_input; in != nullptr; in = in->link_next)
    if (ppc_is_elf_file (in) && (in->flags & DYNAMIC) == 0 && !write_local_plts (table, info, in))
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// The branch table and the resolver.

bool
ppc_elf_write_glink_resolver (oxel *output, oxel_link_info *info)
{
  ppc_elf_link_table *table = ppc_elf_link_table_of (info);
  if (table == nullptr)
    return true;
  asection *glink = table->glink;
  if (glink == nullptr || glink->contents == nullptr || glink->size == 0 || !table->elf.dynamic_sections_made)
    return true;
  const ppc32_link_params &params = ppc_elf_params_of (table);
  uint32_t pad = params.fix_ppc476 ? BA_SELF : NOP;
  if (glink->size < 64 || table->glink_resolver_offset > glink->size - 64)
    return ppc_contents_overrun (glink);

  oxel_vma start = _oxel_output_address (glink);
  oxel_vma t0 = start + table->glink_resolver_offset;
  oxel_vma r = start + glink->size - 64;
  oxel_byte *base = glink->contents;
  auto put_at = [&] (oxel_vma address, uint32_t word) { oxel_put_32 (output, word, base + (address - start)); };

  // 1. The branch table: every entry reaches the resolver; the last eight
  // words before it fall through instead.
  oxel_vma branches_end = params.fix_ppc476 ? r : (r >= t0 + 32 ? r - 32 : t0);
  oxel_vma a = t0;
  for (; a < branches_end; a += 4)
    put_at (a, B | (uint32_t) ((r - a) & 0x3fffffc));
  for (; a < r; a += 4)
    put_at (a, NOP);

  // 2. The 476 must not prefetch across a page end from a bctr.
  if (params.fix_ppc476)
    {
      oxel_vma page = oxel_vma (1) << params.page_size_log2;
      oxel_vma top = t0 & ~(page - 1);
      for (oxel_vma b = top; b > start; b -= page)
        {
          if (b - start < 4)
            break;
          uint64_t before = b - 4 - start;
          if (oxel_get_32 (output, base + before) != BCTR)
            continue;
          bool twin = b - start >= 20 && oxel_get_32 (output, base + (b - 20 - start)) == BCTR;
          oxel_put_32 (output, twin ? B_BACK_16 : B_BACK_20, base + before);
        }
    }

  // 3, 4. The resolver: r11 = 4 × index from the table entry; the
  // resolver's address and the link map come from GOT words 1 and 2.
  word_writer w {output, base + (r - start)};
  elf_link_hash_entry *g = table->elf.got_symbol;
  oxel_vma got = g != nullptr ? symbol_address (g) : 0;
  if (oxel_output_is_pic (info))
    {
      oxel_vma l = r + 12;
      oxel_vma d = got - l;
      w.put (ADDIS_11_11 | ppc_ha (l - t0));
      w.put (MFLR_0);
      w.put (BCL_20_31);
      w.put (ADDI_11_11 | ppc_lo (l - t0));
      w.put (MFLR_12);
      w.put (MTLR_0);
      w.put (SUB_11_11_12);
      w.put (ADDIS_12_12 | ppc_ha (d + 4));
      if (ppc_ha (d + 4) == ppc_ha (d + 8))
        {
          w.put (LWZ_0_12 | ppc_lo (d + 4));
          w.put (LWZ_12_12 | ppc_lo (d + 8));
        }
      else
        {
          w.put (LWZU_0_12 | ppc_lo (d + 4));
          w.put (LWZ_12_4_12);
        }
      w.put (MTCTR_0);
      w.put (ADD_0_11_11);
      w.put (ADD_11_0_11);
      w.put (BCTR);
    }
  else
    {
      bool same = ppc_ha (got + 4) == ppc_ha (got + 8);
      w.put (LIS_12 | ppc_ha (got + 4));
      w.put (ADDIS_11_11 | ppc_ha (-t0));
      w.put ((same ? LWZ_0_12 : LWZU_0_12) | ppc_lo (got + 4));
      w.put (ADDI_11_11 | ppc_lo (-t0));
      w.put (MTCTR_0);
      w.put (ADD_0_11_11);
      w.put (same ? LWZ_12_12 | ppc_lo (got + 8) : LWZ_12_4_12);
      w.put (ADD_11_0_11);
      w.put (BCTR);
    }
  oxel_byte *end = base + glink->size;
  while (w.p < end)
    w.put (pad);
  return true;
}

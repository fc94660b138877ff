// The VxWorks variant of the 32-bit PowerPC link.
//
// VxWorks keeps the System V ABI but loads programs its own way. Its ".plt"
// is loaded code of 32-byte entries: each loads its target from a word of
// ".got.plt" and jumps there; before the first call that word points back
// at the entry's "li 11,index; b first", and the first entry hands the
// index to the loader through the GOT's reserved words. An executable
// carries the relocations of its PLT code in ".rela.plt.unloaded" (not
// loaded) for the loader, which places the executable itself. The symbols
// "__GOTT_BASE__" and "__GOTT_INDEX__" name the loader's GOT table: PIC
// code and shared libraries may leave them undefined (weak), yet they are
// written as global. Thread-local data lives in ".tls_data" and ".tls_vars",
// described by dynamic tags of their own.
#include "ppc/elf32-link.h"

#include <cstring>

#include "elflink/dynamic.h"

namespace
{
using elf = elf32_class;

// The instruction words have zero in the fields that vary; the code below ORs in the immediate or
// displacement.
constexpr uint32_t NOP = 0x60000000;
constexpr uint32_t LIS_12 = 0x3d800000;          // lis 12,ha
constexpr uint32_t ADDIS_12_30 = 0x3d9e0000;     // addis 12,30,ha
constexpr uint32_t ADDI_12_12 = 0x398c0000;      // addi 12,12,lo
constexpr uint32_t LWZ_12_12 = 0x818c0000;       // lwz 12,lo(12)
constexpr uint32_t LWZ_0_8_12 = 0x800c0008;      // lwz 0,8(12)
constexpr uint32_t LWZ_12_4_12 = 0x818c0004;     // lwz 12,4(12)
constexpr uint32_t LWZ_12_8_30 = 0x819e0008;     // lwz 12,8(30)
constexpr uint32_t LWZ_12_4_30 = 0x819e0004;     // lwz 12,4(30)
constexpr uint32_t MTCTR_12 = 0x7d8903a6;        // mtctr 12
constexpr uint32_t MTCTR_0 = 0x7c0903a6;         // mtctr 0
constexpr uint32_t BCTR = 0x4e800420;            // bctr
constexpr uint32_t LI_11 = 0x39600000;           // li 11,0
constexpr uint32_t B = 0x48000000;               // b .+0

// Eight instructions of four bytes. ppc_elf_vxworks_link_table_new sets the same size in the link
// table, and the two must agree.
constexpr uint64_t plt_entry_bytes = 32;
// Three words, the last two of which the first PLT entry loads from offsets 4 and 8.
constexpr uint64_t gotplt_reserved = 12;
constexpr uint64_t unloaded_first = 2 * 12;      // the first entry's two relocations
constexpr uint64_t unloaded_entry = 3 * 12;      // three per entry
constexpr uint64_t rela_bytes = 12;

// The loader's first entry: PIC code has the GOT pointer in r30.
constexpr uint32_t first_entry_pic[8] = {LWZ_12_8_30, MTCTR_12, LWZ_12_4_30, BCTR, NOP, NOP, NOP, NOP};

// Tests the offset against the size before subtracting, so the subtraction can't wrap and a huge
// offset is refused. A missing section or missing contents also fails.
bool
fits (const asection *s, uint64_t offset, uint64_t bytes)
{
  return s != nullptr && s->contents != nullptr && offset <= s->size && s->size - offset >= bytes;
}

// NAME without the vector's symbol prefix is one of the loader's GOT table
// symbols.
bool
is_gott_name (const oxel *file, const char *name)
{
  if (name == nullptr)
    return false;
  // Strips at most one prefix character. With the prefix '_', "___GOTT_BASE__" matches while
  // "__GOTT_BASE__" loses an underscore it needs and does not.
  char prefix = file != nullptr && file->vector != nullptr ? file->vector->symbol_prefix : 0;
  if (prefix != 0 && *name == prefix)
    name++;
  return strcmp (name, "__GOTT_BASE__") == 0 || strcmp (name, "__GOTT_INDEX__") == 0;
}

// Writes one 12-byte RELA record in the output's byte order. It checks no bounds, so callers must
// test the range with fits first.
void
put_unloaded (oxel *output, asection *s, uint64_t offset, oxel_vma at, uint64_t symbol, unsigned type,
              uint64_t addend)
{
  oxel_byte *p = s->contents + offset;
  oxel_put_32 (output, at, p);
  oxel_put_32 (output, elf::r_info (symbol, type), p + 4);
  oxel_put_32 (output, addend, p + 8);
}

// The output symbol index of H, 0 when it has none.
uint64_t
output_index_of (const elf_link_hash_entry *h)
{
  // Index 0 is ELF's undefined symbol. Negative values, such as the -2 set in
  // vxworks_make_dynamic_sections, are markers and not indexes, so they give 0 too.
  return h != nullptr && h->output_index > 0 ? (uint64_t) h->output_index : 0;
}

elf_link_hash_entry *
lookup (oxel_link_info *info, const char *name)
{
  oxel_link_hash_entry *e = oxel_link_hash_lookup (info->link_table, name, false, false, false);
  return e != nullptr ? elf_entry (e) : nullptr;
}
}

// Creates the usual PowerPC link table and then switches it to the VxWorks layout.
oxel_link_symbol_table *
ppc_elf_vxworks_link_table_new (oxel *output)
{
  oxel_link_symbol_table *made = ppc_elf_link_table_new (output);
  if (made == nullptr)
    return nullptr;
  auto *table = reinterpret_cast<ppc_elf_link_table *> (made);
  table->plt_layout = PPC32_PLT_VXWORKS;
  // The loader's first entry is as large as the others, so entry n, counted from 0, starts at 32 *
  // (n + 1).
  table->plt_entry_bytes = table->plt_slot_bytes = table->plt_header_bytes = 32;
  return made;
}

// Passes by the PowerPC table for this one name, since its ".plt" row would make the section
// SHT_NOBITS. Other names follow the common PowerPC rules.
const elf_named_section_rule *
ppc_elf_vxworks_section_rule_for (oxel *file, asection *section)
{
  // The VxWorks ".plt" is ordinary loaded code.
  if (section->name != nullptr && strcmp (section->name, ".plt") == 0)
    return _oxel_elf_special_section_for (file, section);
  return ppc_elf_section_rule_for (file, section);
}

// Makes undefined references to the loader's table symbols weak, so that the link does not demand
// a definition. It acts for PIC output or a shared input; other symbols pass unchanged.
bool
vxworks_gott_symbol_hook (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name, flagword *flags)
{
  bool shared_input = (file->flags & DYNAMIC) != 0;
  if ((oxel_output_is_pic (info) || shared_input) && symbol->st_shndx == SHN_UNDEF && name != nullptr
      && is_gott_name (file, *name))
    {
      // The binding is the high four bits and the type the low four: a global object, 0x11,
      // becomes 0x21. The flag word below must agree with it.
      symbol->st_info = (uint8_t) ((STB_WEAK << 4) | (symbol->st_info & 0xf));
      *flags |= SYMBOL_WEAK;
    }
  return true;
}

// The weak marking comes first, so the common PowerPC hook already sees the changed symbol and
// flags.
bool
ppc_elf_vxworks_on_add_symbol (oxel *file, oxel_link_info *info, Elf_Internal_Sym *symbol, const char **name,
                               flagword *flags, asection **section, oxel_vma *value)
{
  if (!vxworks_gott_symbol_hook (file, info, symbol, name, flags))
    return false;
  return ppc_elf_on_add_symbol (file, info, symbol, name, flags, section, value);
}

// Undoes the weak marking on output: a loader symbol that is still weak and undefined is written
// as global, 0x21 becoming 0x11. One that got a definition during the link is left alone.
int
vxworks_on_output_symbol (oxel_link_info *info, const char *name, Elf_Internal_Sym *symbol, asection *,
                          elf_link_hash_entry *entry)
{
  if (entry != nullptr && entry->base.kind == LINK_SYM_WEAK_UNDEFINED
      && is_gott_name (info->output_file, name))
    symbol->st_info = (uint8_t) ((STB_GLOBAL << 4) | (symbol->st_info & 0xf));
  return 1;
}

// Creates the section for the PLT's own relocations, for non-PIC output only, and prepares the GOT
// and PLT symbols those relocations name. For PIC output *unloaded stays null, so callers must
// allow for that.
bool
vxworks_make_dynamic_sections (oxel *owner, oxel_link_info *info, asection **unloaded)
{
  *unloaded = nullptr;
  const elf_backend_data *record = get_elf_backend_data (info->output_file);
  if (!oxel_output_is_pic (info))
    {
      bool rela = elf_has_feature (record, ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA);
      unsigned align = record->s->file_align_log2;
      if (align > 62)
        {
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      // ALLOC is absent on purpose: the section is kept in the file but gets no place in the
      // program's memory.
      asection *s = oxel_add_section_with_flags (owner, rela ? ".rela.plt.unloaded" : ".rel.plt.unloaded",
                                                 LOAD | READONLY | CONTENTS | IN_MEMORY | LINKER_CREATED);
      if (s == nullptr)
        return false;
      s->align_log2 = align;
      *unloaded = s;
    }
  if (elf_link_hash_entry *got = lookup (info, "_GLOBAL_OFFSET_TABLE_"))
    {
      // The unloaded relocations refer to this symbol by its output index; the negative marker
      // stands until the real index is known.
      got->output_index = -2;
      // Clears the visibility bits, so a hidden symbol (2) becomes default (0). This and the
      // clearing of forced_local come before the symbol is entered in the dynamic table, where a
      // hidden or local symbol would not belong.
      got->other = (uint8_t) (got->other & ~3u);
      got->forced_local = 0;
      if (!oxel_elf_enter_dynamic_symbol (info, got))
        return false;
    }
  if (elf_link_hash_entry *plt = lookup (info, "_PROCEDURE_LINKAGE_TABLE_"))
    {
      plt->output_index = -2;
      plt->type = STT_FUNC;
    }
  return true;
}

// Reserves the space that one more PLT entry needs outside ".plt": a word in ".got.plt" and, for
// non-PIC output, three relocations. The first call also reserves the first entry's two, so three
// entries take 24 + 3 * 36 = 132 bytes.
bool
ppc_elf_vxworks_size_plt_entry (ppc_elf_link_table *table, oxel_link_info *info)
{
  asection *gotplt = table->elf.gotplt_section;
  if (gotplt == nullptr)
    return ppc_contents_overrun (gotplt);
  gotplt->size += 4;
  if (asection *unloaded = table->vxworks_plt_relocs;
      unloaded != nullptr && !oxel_output_is_pic (info) && table->elf.dynamic_sections_made)
    {
      if (unloaded->size == 0)
        unloaded->size = unloaded_first;
      unloaded->size += unloaded_entry;
    }
  return true;
}

// Fills one PLT entry, its ".got.plt" word, its unloaded relocations and its dynamic relocation.
// The sizes must have been reserved by ppc_elf_vxworks_size_plt_entry; a range that does not fit
// is reported as an overrun.
bool
ppc_elf_vxworks_write_plt_entry (oxel *output, oxel_link_info *info, ppc_elf_link_table *table,
                                 elf_link_hash_entry *h, const ppc_elf_plt_entry *request)
{
  elf_link_global_table &elf = table->elf;
  asection *plt = elf.plt_section;
  asection *gotplt = elf.gotplt_section;
  uint64_t p = request->slot.offset;
  // Offsets below 32 belong to the loader's first entry.
  if (p < plt_entry_bytes || !fits (plt, p, plt_entry_bytes))
    return ppc_contents_overrun (plt);
  // The first entry is not counted: offset 96 gives index 2, whose word lies at 4 * 2 + 12 = 20 in
  // ".got.plt".
  uint64_t index = (p - plt_entry_bytes) / plt_entry_bytes;
  uint64_t f = 4 * index + gotplt_reserved;
  if (!fits (gotplt, f, 4))
    return ppc_contents_overrun (gotplt);
  bool pic = oxel_output_is_pic (info);
  oxel_vma g = _oxel_output_address (gotplt);
  uint32_t words[8];
  if (pic)
    {
      // PIC code finds the GOT through r30, so the offset alone is enough and no unloaded
      // relocations are needed.
      words[0] = ADDIS_12_30 | ppc_ha (f);
      words[1] = LWZ_12_12 | ppc_lo (f);
    }
  else
    {
      // The load's displacement is signed, so the high half is rounded up when the low half is
      // 0x8000 or more: 0x10018004 is reached as 0x10020000 - 0x7ffc.
      words[0] = LIS_12 | ppc_ha (g + f);
      words[1] = LWZ_12_12 | ppc_lo (g + f);
    }
  words[2] = MTCTR_12;
  words[3] = BCTR;
  words[4] = LI_11 | (uint32_t) (index & 0xffff);
  // The branch is the sixth word, at p + 20, and goes back to the start of ".plt". For p = 96 the
  // displacement is -116, which masked to the branch field gives 0x4bffff8c.
  words[5] = B | ((uint32_t) -(int64_t) (p + 20) & 0x3fffffc);
  words[6] = NOP;
  words[7] = NOP;
  for (unsigned i = 0; i < 8; i++)
    oxel_put_32 (output, words[i], plt->contents + p + 4 * i);
  // Until the loader binds it, the word leads back to "li 11,index".
  oxel_vma entry = _oxel_output_address (plt) + p;
  oxel_put_32 (output, entry + 16, gotplt->contents + f);
  if (!pic)
    {
      asection *unloaded = table->vxworks_plt_relocs;
      // Must follow the same order as the entries: index 1 starts at 24 + 36 = 60.
      uint64_t at = unloaded_first + unloaded_entry * index;
      if (!fits (unloaded, at, unloaded_entry))
        return ppc_contents_overrun (unloaded);
      // The symbol indexes are known once the symbol table is: the
      // section's finishing puts them in.
      put_unloaded (output, unloaded, at, entry + 2, 0, R_PPC_ADDR16_HA, f);
      // The 16-bit immediate is the second half of a big-endian instruction word, hence 2 bytes
      // into the first instruction and 6 for the second.
      put_unloaded (output, unloaded, at + 12, entry + 6, 0, R_PPC_ADDR16_LO, f);
      // Covers the ".got.plt" word itself, which holds the address of this entry's "li". The
      // addend is therefore relative to the start of ".plt".
      put_unloaded (output, unloaded, at + 24, g + f, 0, R_PPC_ADDR32, p + 16);
    }
  Elf_Internal_Rela rela {};
  rela.r_offset = g + f;
  rela.r_info = elf::r_info ((uint64_t) (h->dynamic_index < 0 ? 0 : h->dynamic_index), R_PPC_JMP_SLOT);
  // The relocation goes into the slot numbered by the PLT index, so the index the entry loads into
  // r11 also finds its relocation.
  return ppc_elf_put_dynamic_reloc (output, elf.relplt_section, index, &rela);
}

// Reserves dynamic entries with value 0 for the thread-local sections that exist. The values come
// from vxworks_complete_dynamic_entry, so both functions must know the same tags.
bool
vxworks_add_dynamic_tags (oxel *output, oxel_link_info *info)
{
  if (oxel_lookup_section (output, ".tls_data") != nullptr)
    for (int64_t tag : {0x60000010, 0x60000011, 0x60000015})
      if (!_oxel_elf_append_dynamic_tag (info, tag, 0))
        return false;
  if (oxel_lookup_section (output, ".tls_vars") != nullptr)
    for (int64_t tag : {0x60000012, 0x60000013})
      if (!_oxel_elf_append_dynamic_tag (info, tag, 0))
        return false;
  return true;
}

// Fills in the address, size or alignment that a tag stands for, or 0 if the section is gone.
// Other tags keep their value.
bool
vxworks_complete_dynamic_entry (oxel *output, Elf_Internal_DynamicEntry *entry)
{
  asection *data = oxel_lookup_section (output, ".tls_data");
  asection *vars = oxel_lookup_section (output, ".tls_vars");
  switch (entry->d_tag)
    {
    case 0x60000010:
      entry->d_val = data != nullptr ? data->vma : 0;
      break;
    case 0x60000011:
      entry->d_val = data != nullptr ? data->size : 0;
      break;
    case 0x60000015:
      // Turns the stored power of two into bytes, so 3 gives 8.
      entry->d_val = data != nullptr ? uint64_t (1) << data->align_log2 : 0;
      break;
    case 0x60000012:
      entry->d_val = vars != nullptr ? vars->vma : 0;
      break;
    case 0x60000013:
      entry->d_val = vars != nullptr ? vars->size : 0;
      break;
    default:
      break;
    }
  return true;
}

// Writes the loader's first entry and completes the unloaded relocations. It must run after the
// entries are written and after output symbol indexes are assigned, because it puts those indexes
// into records that ppc_elf_vxworks_write_plt_entry left with symbol 0.
bool
ppc_elf_vxworks_write_plt_header (oxel *output, oxel_link_info *info, ppc_elf_link_table *table)
{
  asection *plt = table->elf.plt_section;
  // An empty, excluded or discarded PLT needs no first entry, and that is no error.
  if (plt == nullptr || plt->size == 0 || (plt->flags & EXCLUDE) != 0 || plt->output_section == nullptr
      || plt->output_section == &oxel_abs_section)
    return true;
  if (!fits (plt, 0, plt_entry_bytes))
    return ppc_contents_overrun (plt);
  bool pic = oxel_output_is_pic (info);
  elf_link_hash_entry *got_symbol = table->elf.got_symbol;
  oxel_vma g = got_symbol != nullptr && elf_entry_is_defined (got_symbol)
                 ? got_symbol->base.u.defined.value + _oxel_output_address (got_symbol->base.u.defined.section)
                 : 0;
  if (pic)
    for (unsigned i = 0; i < 8; i++)
      oxel_put_32 (output, first_entry_pic[i], plt->contents + 4 * i);
  else
    {
      // r12 is the base for both loads, so the word at offset 8 goes through r0 and the load that
      // overwrites r12 comes last.
      const uint32_t words[8] = {LIS_12 | ppc_ha (g), ADDI_12_12 | ppc_lo (g), LWZ_0_8_12, MTCTR_0, LWZ_12_4_12,
                                 BCTR, NOP, NOP};
      for (unsigned i = 0; i < 8; i++)
        oxel_put_32 (output, words[i], plt->contents + 4 * i);
    }
  asection *unloaded = table->vxworks_plt_relocs;
  if (pic || unloaded == nullptr || unloaded->size == 0)
    return true;
  if (!fits (unloaded, 0, unloaded_first))
    return ppc_contents_overrun (unloaded);
  uint64_t got_index = output_index_of (got_symbol);
  uint64_t plt_index = output_index_of (lookup (info, "_PROCEDURE_LINKAGE_TABLE_"));
  oxel_vma at = _oxel_output_address (plt);
  // These two relocations cover the immediates of "lis" and "addi", which together form the GOT's
  // address; hence the addend 0.
  put_unloaded (output, unloaded, 0, at + 2, got_index, R_PPC_ADDR16_HA, 0);
  put_unloaded (output, unloaded, 12, at + 6, got_index, R_PPC_ADDR16_LO, 0);
  // The entries' relocations name the two symbols too.
  for (uint64_t off = unloaded_first; off + unloaded_entry <= unloaded->size; off += unloaded_entry)
    for (unsigned k = 0; k < 3; k++)
      {
        // Skips the record's offset word to reach its info word. The type is read back and kept
        // while only the symbol changes.
        oxel_byte *info_word = unloaded->contents + off + 12 * k + 4;
        unsigned type = (unsigned) elf::r_type (oxel_get_32 (output, info_word));
        // The first two records of an entry address the GOT, the third the PLT, in the order they
        // were written.
        oxel_put_32 (output, elf::r_info (k < 2 ? got_index : plt_index, type), info_word);
      }
  return true;
}

// Rewrites relocations against symbols that only a shared library defines, but which have a place
// in this output, to use the output section's symbol instead. The generic routine then writes the
// whole set.
bool
vxworks_output_relocs (oxel *output, asection *input_section, Elf_Internal_Shdr *input_header,
                       Elf_Internal_Rela *relocs, elf_link_hash_entry **entries)
{
  const elf_backend_data *record = get_elf_backend_data (output);
  unsigned per = record->s->rels_per_external;
  // A zero entry size gives a count of 0 and avoids the division.
  uint64_t count = input_header->sh_entsize != 0 ? input_header->sh_size / input_header->sh_entsize : 0;
  bool linked = (output->flags & (EXEC_P | DYNAMIC)) != 0;
  if (linked && entries != nullptr)
    for (uint64_t i = 0; i < count; i++)
      {
        elf_link_hash_entry *h = entries[i];
        if (h == nullptr)
          continue;
        h->has_output_reloc = 1;
        // Symbols that an object file defines, or that have no definition, are left to the generic
        // routine.
        if (!(h->def_by_shared && !h->def_by_object) || !elf_entry_is_defined (h))
          continue;
        asection *sec = h->base.u.defined.section;
        if (sec == nullptr || sec->output_section == nullptr)
          continue;
        asection *out = sec->output_section;
        uint64_t index = (uint64_t) out->target_index;
        for (unsigned k = 0; k < per; k++)
          {
            Elf_Internal_Rela &r = relocs[i * per + k];
            r.r_info = elf::r_info (index, elf::r_type (r.r_info));
            // The addend takes over the symbol's position within the output section: value 0x20 in
            // an input placed at 0x100 turns addend 4 into 0x124.
            r.r_addend += h->base.u.defined.value + sec->offset_in_output;
          }
        // With the entry cleared, the generic routine no longer sees a symbol here and leaves the
        // new index in place.
        entries[i] = nullptr;
      }
  return _oxel_elf_emit_output_relocs (output, input_section, input_header, relocs, entries);
}

// Sets the unloaded section's header links, which need the final section numbers: the symbol table
// its records index and the ".plt" they apply to.
bool
vxworks_final_write (oxel *output)
{
  const char *names[] = {".rela.plt.unloaded", ".rel.plt.unloaded"};
  for (const char *name : names)
    if (asection *s = oxel_lookup_section (output, name); s != nullptr && s->format_data != nullptr)
      {
        Elf_Internal_Shdr &h = oxel_elf_section_data (s)->this_hdr;
        h.sh_link = oxel_elf_object_data (output)->symtab_index;
        if (asection *plt = oxel_lookup_section (output, ".plt"); plt != nullptr && plt->format_data != nullptr)
          h.sh_info = oxel_elf_section_data (plt)->this_idx;
      }
  return _oxel_elf_final_osabi_check (output);
}

// Takes the place of the common PowerPC final hook, so the apuinfo note must be written here as
// well.
bool
ppc_elf_vxworks_final_write (oxel *output)
{
  ppc_elf_apuinfo_write (output);
  return vxworks_final_write (output);
}

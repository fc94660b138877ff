// The instruction rewrites of the 32-bit PowerPC relocation pass: what it
// changes in code besides installing values. The relocation pass of one
// section keeps one rewriter and hands it each relocation before (TLS
// sequences, branch hints, PLT16_HA forms, pic fixups) and instead of
// (inline PLT calls, small data, VLE split fields) the usual value.
#pragma once

#include <vector>

#include "ppc/elf32-link.h"

// One relocation as the rewrites see it: they may change its type, offset,
// symbol and addend in place.
struct ppc32_rewrite_site
{
  uint32_t i;
  Elf_Internal_Rela *rel;
  unsigned type;
  uint64_t index;                       // the symbol index
  ppc_elf_link_entry *h;                // null for a local symbol
  asection *sec;                        // the symbol's section, null when it has none
  const char *sym_name;
  oxel_vma S;
  oxel_vma A;
  oxel_vma P;
};

// What the relocation pass does next with a relocation.
enum class ppc32_rewrite_step
{
  go_on,                // with the (possibly new) type of the relocation
  again,                // resolve the relocation's symbol again and start over
  done,                 // nothing more to install
  install,              // install the site's S and A through the type's description
  unresolved,           // no value: reported as unresolvable
};

struct ppc32_section_rewriter
{
  oxel *output;
  oxel_link_info *info;
  oxel *input;
  asection *section;
  oxel_byte *contents;
  uint64_t size;
  Elf_Internal_Rela *relocs;
  uint32_t count;
  Elf_Internal_Sym *locals;
  asection **local_sections;
  uint64_t local_count;
  ppc_elf_link_table *table;
  oxel_vma tls_base;
  bool pic;
  unsigned d;                           // where a 16-bit field lies in its word: 2 big-endian, 0 little
  int *ok;
  uint32_t picfixup_used = 0;
  std::vector<uint32_t> emptied;        // relocations the rewrites turned into nothing

  // Before the value: the TLS rewrites of an executable's relaxed
  // accesses, then the shortening of LE code.
  ppc32_rewrite_step tls (ppc32_rewrite_site &site);
  // Before the value: the y bit of a conditional branch, the addis of a
  // PLT16_HA, the pic fixups of protected data of a shared library.
  ppc32_rewrite_step branch_hint (ppc32_rewrite_site &site);
  ppc32_rewrite_step plt16_ha (ppc32_rewrite_site &site);
  ppc32_rewrite_step pic_fixup (ppc32_rewrite_site &site, bool *as_got);
  // Instead of the value: an inline PLT instruction of a call that binds
  // locally (PLTCALL becomes a branch: go_on with REL24).
  ppc32_rewrite_step inline_plt (ppc32_rewrite_site &site);
  // Small data and VLE fields.
  ppc32_rewrite_step sda_pointer (ppc32_rewrite_site &site, unsigned area);
  ppc32_rewrite_step sda21 (ppc32_rewrite_site &site);
  ppc32_rewrite_step vle_split (ppc32_rewrite_site &site);
  // REL becomes an R_PPC_NONE without symbol that leaves the relocations
  // written to the output.
  void empty (Elf_Internal_Rela *rel);
  // After the last relocation: relocations the TLS rewrites emptied leave
  // the array that goes to the output of a -q link, and those against
  // dropped sections the array of a relocatable one.
  void drop_emptied ();

private:
  bool fits (uint64_t offset, uint64_t length) const { return offset <= size && size - offset >= length; }
  uint32_t get32 (uint64_t offset) const;
  void put32 (uint32_t value, uint64_t offset);
  void fail (int error);
  void retype (ppc32_rewrite_site &site, unsigned type);
  uint8_t mask_of (const ppc32_rewrite_site &site) const;
  bool calls_tls_get_addr (const Elf_Internal_Rela *rel) const;
  uint64_t section_symbol (oxel_vma *address) const;
  oxel_vma base_address (const char *name, bool *defined) const;
  ppc32_rewrite_step put_split16 (ppc32_rewrite_site &site, uint64_t offset, oxel_vma value, bool form_a);
};


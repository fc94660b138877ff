// The ELF emulations' CTF hooks. For ELF output the CTF is written late,
// by the ELF writer, after the dynamic string table is laid out and every
// dynamic symbol is numbered: the dictionary then refers to names in
// ".dynstr" instead of holding its own copies, and its symbol-type
// sections follow ".dynsym".
#include <cstdint>

#include "ctf.h"
#include "meridian.h"
#include "oxel-link.h"
#include "state.h"
#include "zelk.h"

namespace
{
bool
output_is_elf ()
{
  return zelk_run.link_info.output_file != nullptr
         && zelk_run.link_info.output_file->vector->flavour == OXEL_FLAVOUR_ELF;
}

// Where the iteration over the output's string table stands.
struct strtab_walk
{
  elf_string_table_builder *strings;
  uint64_t next;
};
}

bool
zelkelf_ctf_write_early ()
{
  return !output_is_elf ();
}

const char *
zelkelf_ctf_strtab_next (uint32_t *offset, void *arg)
{
  auto *walk = static_cast<strtab_walk *> (arg);
  // Entry 0 is the empty string, which the dictionary has of its own.
  if (walk->next == 0)
    walk->next = 1;
  uint64_t count = _oxel_elf_strtab_entry_count (walk->strings);
  while (walk->next < count)
    {
      uint64_t at = 0;
      const char *text = _oxel_elf_strtab_text_at (walk->strings, walk->next++, &at);
      if (text == nullptr)
        continue;
      // The library takes offsets of 32 bits.
      if (at >= ((uint64_t) 1 << 32))
        break;
      *offset = (uint32_t) at;
      return text;
    }
  walk->next = 0;
  return nullptr;
}

void
zelkelf_ctf_share_strtab (void *dict, void *strings)
{
  auto *fp = static_cast<ctf_dictionary_t *> (dict);
  if (fp == nullptr || strings == nullptr || !output_is_elf ())
    return;
  strtab_walk walk { static_cast<elf_string_table_builder *> (strings), 0 };
  if (ctf_link_import_string_table (fp, zelkelf_ctf_strtab_next, &walk) < 0)
    zelk_report ("%P: warning: CTF strtab association failed; strings will not be shared: %s\n",
                 ctf_error_text (ctf_last_error (fp)));
}

void
zelkelf_ctf_dynsym_added (void *dict, unsigned long index, void *symbol)
{
  auto *fp = static_cast<ctf_dictionary_t *> (dict);
  if (fp == nullptr)
    return;
  if (symbol == nullptr)
    {
      if (ctf_link_order_symbols (fp) < 0)
        zelk_report ("%P: warning: CTF symbol shuffling failed; CTF will not be tied to symbols: %s\n",
                     ctf_error_text (ctf_last_error (fp)));
      return;
    }
  const auto *sym = static_cast<const Elf_Internal_Sym *> (symbol);
  ctf_linker_symbol_t entry {};
  entry.st_name = nullptr;
  entry.st_nameidx = sym->st_name;
  entry.st_nameidx_set = 1;
  entry.st_symidx = (uint32_t) index;
  entry.st_shndx = sym->st_shndx;
  entry.st_type = sym->st_info & 0xf;
  entry.st_value = sym->st_value;
  if (ctf_link_note_linker_symbol (fp, &entry) < 0)
    zelk_report ("%P: warning: CTF symbol addition failed; CTF will not be tied to symbols: %s\n",
                 ctf_error_text (ctf_last_error (fp)));
}

// Synthetic symbols and core notes of 32-bit PowerPC files.
//
// With the secure PLT, ".plt" is a table of addresses that the dynamic
// linker fills and calls go through small stubs in ".glink": each loads its
// ".plt" word and branches to it. The stubs lie just before the branch table
// whose address the dynamic linker finds in the GOT word after the one
// DT_PPC_GOT names (and the linker also stores in the first ".plt" word); the
// branch table leads to the lazy-binding resolver. Synthetic symbols name
// each stub after the symbol it calls, "foo@plt", the table "__glink" and
// the resolver "__glink_PLTresolve". The BSS PLT is code itself and gets the
// generic ELF names.
#include "ppc/ppc-elf.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct covers_data
{
  oxel_vma address;
};

bool
section_covers (oxel *, asection *section, void *data)
{
  oxel_vma address = static_cast<covers_data *> (data)->address;
  return (section->flags & ALLOC) != 0 && section->vma <= address && address - section->vma < section->size;
}

// The 4-byte word at ADDRESS in SECTION; false when it does not lie wholly
// inside the section or cannot be read.
bool
read_word (oxel *file, asection *section, oxel_vma address, uint32_t *word)
{
  if (section == nullptr || address < section->vma || address - section->vma > section->size
      || section->size - (address - section->vma) < 4)
    return false;
  oxel_byte bytes[4];
  if (!oxel_read_section_contents (file, section, bytes, (file_ptr) (address - section->vma), 4))
    return false;
  *word = (uint32_t) file->vector->data_get32 (bytes);
  return true;
}

// The DT_PPC_GOT value: 1 found, 0 none, -1 read failure.
int
ppc_got_address (oxel *file, oxel_vma *address)
{
  asection *dynamic = oxel_lookup_section (file, ".dynamic");
  if (dynamic == nullptr || (dynamic->flags & CONTENTS) == 0)
    return 0;
  oxel_byte *contents = nullptr;
  if (!oxel_malloc_and_get_section (file, dynamic, &contents))
    {
      free (contents);
      return -1;
    }
  const elf_class_layout *layout = get_elf_backend_data (file)->s;
  int found = 0;
  for (oxel_size_type at = 0; dynamic->size - at >= layout->dyn_bytes; at += layout->dyn_bytes)
    {
      Elf_Internal_DynamicEntry entry;
      layout->get_dyn (file, contents + at, &entry);
      if (entry.d_tag == DT_NULL)
        break;
      if (entry.d_tag == DT_PPC_GOT)
        {
          *address = entry.d_val;
          found = 1;
          break;
        }
    }
  free (contents);
  return found;
}

constexpr uint32_t nop = 0x60000000;

// The call stub size: the stub ending just before the branch table loads
// r11 with lis/lwz, moves it to ctr and branches; 0 when no such stub is
// found.
oxel_vma
stub_size (oxel *file, asection *glink, oxel_vma table)
{
  for (oxel_vma size : { 16, 24, 32 })
    {
      if (table - glink->vma < size)
        break;
      oxel_vma at = table - size;
      uint32_t w[4];
      bool read = true;
      for (int i = 0; i < 4 && read; i++)
        read = read_word (file, glink, at + 4 * i, &w[i]);
      if (read && (w[0] & 0xffff0000) == 0x3d600000 && (w[1] & 0xffff0000) == 0x816b0000 && w[2] == 0x7d6903a6
          && w[3] == 0x4e800420)
        return size;
    }
  return 0;
}

struct made_symbol
{
  asymbol symbol;
  std::string name;
};
}

long
ppc_elf_make_synthetic_symbols (oxel *file, long, asymbol **, long dynamic_count, asymbol **dynamic_symbols,
                                asymbol **result)
{
  *result = nullptr;
  if ((file->flags & (EXEC_P | DYNAMIC)) == 0 || dynamic_count <= 0)
    return 0;
  asection *relplt = oxel_lookup_section (file, ".rela.plt");
  asection *plt = oxel_lookup_section (file, ".plt");
  if (relplt == nullptr || plt == nullptr || relplt->format_data == nullptr || plt->format_data == nullptr)
    return 0;
  if ((oxel_elf_section_data (plt)->this_hdr.sh_flags & SHF_EXECINSTR) != 0)
    return _oxel_elf_make_plt_symbols (file, 0, nullptr, dynamic_count, dynamic_symbols, result);

  // The branch table: the GOT word after the one DT_PPC_GOT names, else the
  // first .plt word.
  oxel_vma table = 0;
  oxel_vma got_address = 0;
  int found = ppc_got_address (file, &got_address);
  if (found < 0)
    return -1;
  if (found > 0)
    {
      uint32_t word = 0;
      if (read_word (file, oxel_lookup_section (file, ".got"), got_address + 4, &word))
        table = word;
    }
  if (table == 0)
    {
      uint32_t word = 0;
      if (!read_word (file, plt, plt->vma, &word) || word == 0)
        return 0;
      table = word;
    }
  covers_data where {table};
  asection *glink = oxel_first_section_where (file, section_covers, &where);
  if (glink == nullptr)
    return 0;

  // The resolver: where the table's first word branches, or the first word
  // after the table's nops.
  bool have_resolver = false;
  oxel_vma resolver = 0;
  uint32_t first = 0;
  if (read_word (file, glink, table, &first))
    {
      if ((first & 0xfc000003) == 0x48000000)
        {
          resolver = table + (oxel_vma) (int64_t) (((first & 0x3fffffc) ^ 0x2000000) - 0x2000000);
          resolver &= 0xffffffff;
          have_resolver = true;
        }
      else if (first == nop)
        {
          oxel_vma at = table;
          uint32_t w = nop;
          while (w == nop && read_word (file, glink, at, &w))
            if (w == nop)
              at += 4;
          if (w != nop)
            {
              resolver = at;
              have_resolver = true;
            }
        }
    }

  oxel_vma size = stub_size (file, glink, table);
  if (size == 0)
    return 0;

  const elf_class_layout *layout = get_elf_backend_data (file)->s;
  if (!layout->read_reloc_table (file, relplt, dynamic_symbols, true))
    return -1;
  const Elf_Internal_Shdr &header = oxel_elf_section_data (relplt)->this_hdr;
  uint64_t count = header.sh_entsize != 0 && relplt->relocation != nullptr ? header.sh_size / header.sh_entsize : 0;

  std::vector<made_symbol> made;
  made.reserve (count + 2);
  // The stubs lie before the table in relocation order: walk back from it.
  oxel_vma value = table - glink->vma;
  std::vector<made_symbol> stubs (count);
  for (uint64_t i = count; i-- > 0;)
    {
      const arelent &r = relplt->relocation[i];
      const asymbol *target = r.symbol_slot != nullptr ? *r.symbol_slot : nullptr;
      if (target == nullptr || target->name == nullptr)
        {
          stubs[i].name.clear ();
          if (value < size)
            break;
          value -= size;
          continue;
        }
      oxel_vma step = size + (strcmp (target->name, "__tls_get_addr_opt") == 0 ? 32 : 0);
      if (value < step)
        break;
      value -= step;
      made_symbol &m = stubs[i];
      m.symbol = *target;
      m.name = target->name;
      if (r.addend != 0)
        {
          // As the names of the generic PLT maker: no leading zeros; the
          // addend is a 32-bit field.
          char digits[32];
          snprintf (digits, sizeof digits, "+0x%" PRIx32, (uint32_t) r.addend);
          m.name += digits;
        }
      m.name += "@plt";
      if ((m.symbol.flags & SYMBOL_LOCAL) == 0)
        m.symbol.flags |= SYMBOL_GLOBAL;
      m.symbol.flags |= SYMBOL_SYNTHETIC;
      m.symbol.section = glink;
      m.symbol.value = value;
      m.symbol.user_data = nullptr;
    }
  for (made_symbol &m : stubs)
    if (!m.name.empty ())
      made.push_back (std::move (m));

  auto add = [&] (const char *name, oxel_vma address) {
    made_symbol m {};
    m.symbol.owner = file;
    m.symbol.flags = SYMBOL_GLOBAL | SYMBOL_SYNTHETIC;
    m.symbol.section = glink;
    m.symbol.value = address - glink->vma;
    m.name = name;
    made.push_back (std::move (m));
  };
  add ("__glink", table);
  if (have_resolver)
    add ("__glink_PLTresolve", resolver);

  size_t names = 0;
  for (const made_symbol &m : made)
    names += m.name.size () + 1;
  return ppc_synthetic_symbol_block (made.size (), names, result, [&] (size_t i, asymbol &record, char *text) {
    record = made[i].symbol;
    record.name = text;
    memcpy (text, made[i].name.c_str (), made[i].name.size () + 1);
    return text + made[i].name.size () + 1;
  });
}

// ---------------------------------------------------------------------------
// Core notes: the process status (signal, thread, 48 registers of 4 bytes)
// and the process information (program name, command line).

namespace
{
constexpr size_t prstatus_size = 268;
constexpr size_t prstatus_signal = 12;
constexpr size_t prstatus_thread = 24;
constexpr size_t prstatus_registers = 72;
constexpr size_t registers_size = 192;
constexpr size_t psinfo_size = 128;
constexpr size_t psinfo_pid = 16;
constexpr size_t psinfo_program = 32;
constexpr size_t program_size = 16;
constexpr size_t psinfo_command = 48;
constexpr size_t command_size = 80;
constexpr ppc_core_note_layout core_note_layout = { prstatus_size, prstatus_signal, prstatus_thread, prstatus_registers,
                                                    registers_size, psinfo_size, psinfo_pid, psinfo_program,
                                                    program_size, psinfo_command, command_size, true };
}

bool
ppc_elf_read_core_prstatus (oxel *file, elf_parsed_note *note)
{
  return ppc_read_core_prstatus (file, note, core_note_layout);
}

bool
ppc_elf_read_core_psinfo (oxel *file, elf_parsed_note *note)
{
  return ppc_read_core_psinfo (file, note, core_note_layout);
}

char *
ppc_elf_make_core_note (oxel *file, char *buffer, int *size, int type, ...)
{
  va_list args;
  va_start (args, type);
  char *grown = ppc_append_core_note (file, buffer, size, type, args, core_note_layout);
  va_end (args);
  return grown;
}

// Synthetic symbols and core notes of 64-bit PowerPC files.
//
// The symbol table of an ELFv1 file names a function's descriptor in ".opd"
// ("foo") but often not its code (".foo"); the descriptor's first word (or,
// in an object, the R_PPC64_ADDR64 relocation at it) says where the code
// is, and a synthetic ".foo" names it. Calls into shared libraries go
// through the PLT: each PLT entry has a small branch-table entry in
// ".glink", after a 32-byte header (DT_PPC64_GLINK points at it) whose
// lazy-binding resolver the first entry branches to. Synthetic symbols name
// the resolver "__glink_PLTresolve" and each entry after the symbol it
// binds, "foo@plt". ELFv2 entries are 4 bytes apart; ELFv1 ones 8, and 12
// from entry 0x8000 on, where a longer sequence reaches the resolver.
#include "ppc/ppc-elf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr char resolver_name[] = "__glink_PLTresolve";
constexpr char plt_suffix[] = "@plt";
constexpr char addend_prefix[] = "+0x";

bool
in_section_named (const asymbol *symbol, const char *name)
{
  return symbol->section != nullptr && symbol->section->name != nullptr && strcmp (symbol->section->name, name) == 0;
}

bool
in_code_section (const asymbol *symbol)
{
  return symbol->section != nullptr
         && (symbol->section->flags & (CODE | ALLOC | THREAD_LOCAL)) == (CODE | ALLOC);
}

oxel_vma
address_of (const asymbol *symbol)
{
  return symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
}

int
section_id_of (const asymbol *symbol)
{
  return symbol->section != nullptr ? symbol->section->id : -1;
}

// The order in which the candidates are searched: section symbols, then
// descriptors, then code symbols by address; ties prefer the symbol that
// names a function best.
struct synthetic_order
{
  bool has_opd;
  bool relocatable;

  static int
  first_if (bool a, bool b)
  {
    return a && !b ? -1 : !a && b ? 1 : 0;
  }

  int
  compare (const asymbol *a, const asymbol *b) const
  {
    if (int c = first_if ((a->flags & SYMBOL_SECTION) != 0, (b->flags & SYMBOL_SECTION) != 0))
      return c;
    if (has_opd)
      if (int c = first_if (in_section_named (a, ".opd"), in_section_named (b, ".opd")))
        return c;
    if (int c = first_if (in_code_section (a), in_code_section (b)))
      return c;
    if (relocatable)
      {
        if (section_id_of (a) != section_id_of (b))
          return section_id_of (a) < section_id_of (b) ? -1 : 1;
      }
    if (address_of (a) != address_of (b))
      return address_of (a) < address_of (b) ? -1 : 1;
    if (int c = first_if ((a->flags & SYMBOL_GLOBAL) != 0, (b->flags & SYMBOL_GLOBAL) != 0))
      return c;
    if (int c = first_if ((a->flags & SYMBOL_FUNCTION) != 0, (b->flags & SYMBOL_FUNCTION) != 0))
      return c;
    if (int c = first_if ((a->flags & SYMBOL_WEAK) == 0, (b->flags & SYMBOL_WEAK) == 0))
      return c;
    if (int c = first_if ((a->flags & SYMBOL_DYNAMIC) != 0, (b->flags & SYMBOL_DYNAMIC) != 0))
      return c;
    return a < b ? -1 : a > b ? 1 : 0;
  }

  bool
  operator() (const asymbol *a, const asymbol *b) const
  {
    return compare (a, b) < 0;
  }
};

// Whether a symbol of SYMS[LO..HI) (code symbols, sorted) lies at VALUE:
// by address, or, with a section id, by section and offset.
bool
symbol_exists_at (asymbol *const *syms, size_t lo, size_t hi, int id, oxel_vma value)
{
  while (lo < hi)
    {
      size_t mid = lo + (hi - lo) / 2;
      const asymbol *s = syms[mid];
      int order;
      if (id < 0)
        order = address_of (s) < value ? -1 : address_of (s) > value ? 1 : 0;
      else if (section_id_of (s) != id)
        order = section_id_of (s) < id ? -1 : 1;
      else
        order = s->value < value ? -1 : s->value > value ? 1 : 0;
      if (order < 0)
        lo = mid + 1;
      else if (order > 0)
        hi = mid;
      else
        return true;
    }
  return false;
}

// The candidates, sorted, and the bounds of their groups.
struct candidates
{
  std::vector<asymbol *> syms;
  size_t code_sections_begin = 0;       // section symbols of code sections
  size_t code_sections_end = 0;
  size_t opd_begin = 0;                 // symbols in .opd
  size_t opd_end = 0;
  size_t code_end = 0;                  // symbols in code sections up to here
};

// One synthetic symbol waiting for its room in the result block.
struct pending
{
  asymbol symbol;
  const char *prefix;                   // "." or ""
  const char *name;
  oxel_vma addend;                      // "+0x..." when not 0
  bool plt;                             // "@plt" after the name
};

size_t
name_bytes (oxel *file, const pending &p, char *scratch)
{
  size_t n = strlen (p.prefix) + strlen (p.name) + 1;
  if (p.addend != 0)
    {
      oxel_vma_hex_sprint (file, scratch, p.addend);
      n += strlen (addend_prefix) + strlen (scratch);
    }
  if (p.plt)
    n += strlen (plt_suffix);
  return n;
}

// Gathers and sorts the symbols that may be descriptors or code, or
// answers false when there are none.
bool
gather (long static_count, asymbol **static_symbols, long dynamic_count, asymbol **dynamic_symbols,
        bool relocatable, candidates &c)
{
  auto take = [&] (long count, asymbol **symbols) {
    for (long i = 0; symbols != nullptr && i < count; i++)
      {
        asymbol *s = symbols[i];
        if (s != nullptr && s->section != nullptr
            && (s->flags & (SYMBOL_FILE | SYMBOL_OBJECT | SYMBOL_THREAD_LOCAL | SYMBOL_RELC | SYMBOL_SRELC)) == 0)
          c.syms.push_back (s);
      }
  };
  take (static_count, static_symbols);
  if (!relocatable)
    take (dynamic_count, dynamic_symbols);
  if (c.syms.empty ())
    return false;

  synthetic_order order {true, relocatable};
  std::sort (c.syms.begin (), c.syms.end (), order);
  if (!relocatable)
    {
      // The static and dynamic tables name the same places twice.
      size_t j = 1;
      for (size_t i = 1; i < c.syms.size (); i++)
        {
          const asymbol *s0 = c.syms[i - 1];
          const asymbol *s1 = c.syms[i];
          if (address_of (s0) != address_of (s1)
              || (s0->flags & SYMBOL_INDIRECT_FUNCTION) != (s1->flags & SYMBOL_INDIRECT_FUNCTION))
            c.syms[j++] = c.syms[i];
        }
      c.syms.resize (j);
    }
  size_t i = 0, n = c.syms.size ();
  if ((c.syms[0]->flags & SYMBOL_SECTION) != 0 && in_section_named (c.syms[0], ".opd"))
    i++;
  c.code_sections_begin = i;
  while (i < n && in_code_section (c.syms[i]) && (c.syms[i]->flags & SYMBOL_SECTION) != 0)
    i++;
  c.code_sections_end = i;
  while (i < n && (c.syms[i]->flags & SYMBOL_SECTION) != 0)
    i++;
  c.opd_begin = i;
  while (i < n && in_section_named (c.syms[i], ".opd"))
    i++;
  c.opd_end = i;
  while (i < n && in_code_section (c.syms[i]))
    i++;
  c.code_end = i;
  return true;
}

// The code section that holds ADDRESS: from the sorted section symbols, then
// along the file's sections.
asection *
code_section_at (oxel *file, const candidates &c, oxel_vma address, asection *fallback)
{
  size_t lo = c.code_sections_begin, hi = c.code_sections_end;
  asection *section = file->sections;
  bool found = false;
  while (lo < hi)
    {
      size_t mid = lo + (hi - lo) / 2;
      asection *s = c.syms[mid]->section;
      if (s->vma < address)
        lo = mid + 1;
      else if (s->vma > address)
        hi = mid;
      else
        {
          section = s;
          found = true;
          break;
        }
    }
  if (!found && lo > c.code_sections_begin)
    section = c.syms[lo - 1]->section;

  asection *result = fallback;
  for (; section != nullptr; section = section->next)
    {
      if (section->vma > address || (section->flags & ALLOC) == 0)
        break;
      if ((section->flags & CODE) != 0)
        result = section;
    }
  return result;
}

// Descriptor symbols of a linked ELFv1 file: the code address is the
// descriptor's first word.
bool
descriptors_of_linked_file (oxel *file, asection *opd, const candidates &c, std::vector<pending> &out)
{
  oxel_byte *contents = nullptr;
  if ((opd->flags & CONTENTS) == 0 || !oxel_malloc_and_get_section (file, opd, &contents))
    {
      free (contents);
      return false;
    }
  for (size_t i = c.opd_begin; i < c.opd_end; i++)
    {
      const asymbol *descriptor = c.syms[i];
      // A descriptor symbol whose word lies outside .opd names nothing.
      if (opd->size < 8 || descriptor->value > opd->size - 8)
        continue;
      oxel_vma code = file->vector->data_get64 (contents + descriptor->value);
      if (symbol_exists_at (c.syms.data (), c.opd_end, c.code_end, -1, code))
        continue;
      pending p {*descriptor, ".", descriptor->name, 0, false};
      p.symbol.section = code_section_at (file, c, code, descriptor->section);
      p.symbol.value = code - p.symbol.section->vma;
      p.symbol.flags |= SYMBOL_SYNTHETIC;
      p.symbol.user_data = const_cast<asymbol *> (descriptor);
      out.push_back (p);
    }
  free (contents);
  return true;
}

// Descriptor symbols of an ELFv1 object: the code is what the ADDR64
// relocation at the descriptor names.
bool
descriptors_of_object (oxel *file, asection *opd, asymbol **static_symbols, const candidates &c,
                       std::vector<pending> &out)
{
  if (c.opd_end == c.opd_begin || (opd->flags & RELOC) == 0 || opd->relocation_count == 0)
    return true;
  if (!get_elf_backend_data (file)->s->read_reloc_table (file, opd, static_symbols, false))
    return false;
  const arelent *r = opd->relocation;
  const arelent *end = r + opd->relocation_count;
  for (size_t i = c.opd_begin; i < c.opd_end; i++)
    {
      const asymbol *descriptor = c.syms[i];
      oxel_vma at = descriptor->value + opd->vma;
      while (r < end && r->address < at)
        r++;
      if (r == end)
        break;
      if (r->address != at || r->howto == nullptr || r->howto->howto_type != R_PPC64_ADDR64
          || r->symbol_slot == nullptr || *r->symbol_slot == nullptr)
        continue;
      const asymbol *target = *r->symbol_slot;
      oxel_vma value = target->value + r->addend;
      bool exists = (target->flags & SYMBOL_SECTION) != 0
                      ? symbol_exists_at (c.syms.data (), c.opd_end, c.code_end, -1, address_of (target) + r->addend)
                      : symbol_exists_at (c.syms.data (), c.opd_end, c.code_end, section_id_of (target), value);
      if (exists)
        continue;
      pending p {*descriptor, ".", descriptor->name, 0, false};
      p.symbol.section = target->section;
      p.symbol.value = value;
      p.symbol.flags |= SYMBOL_SYNTHETIC;
      p.symbol.user_data = const_cast<asymbol *> (descriptor);
      out.push_back (p);
    }
  return true;
}

struct covers_data
{
  oxel_vma address;
};

// The resolver and the PLT entries of a linked file with dynamic symbols.
// False on a read failure.
bool
plt_symbols (oxel *file, asymbol **dynamic_symbols, std::vector<pending> &out)
{
  asection *dynamic = oxel_lookup_section (file, ".dynamic");
  if (dynamic == nullptr)
    return true;
  oxel_byte *contents = nullptr;
  if (!oxel_malloc_and_get_section (file, dynamic, &contents))
    {
      free (contents);
      return false;
    }
  const elf_class_layout *layout = get_elf_backend_data (file)->s;
  bool have_glink = false;
  oxel_vma glink_address = 0;
  for (oxel_size_type at = 0; at <= dynamic->size && dynamic->size - at >= layout->dyn_bytes;
       at += layout->dyn_bytes)
    {
      Elf_Internal_DynamicEntry entry;
      layout->get_dyn (file, contents + at, &entry);
      if (entry.d_tag == DT_NULL)
        break;
      if (entry.d_tag == DT_PPC64_GLINK)
        {
          // The entries follow a 32-byte header.
          glink_address = entry.d_val + 32;
          have_glink = true;
          break;
        }
    }
  free (contents);
  if (!have_glink)
    return true;

  covers_data where {glink_address};
  asection *glink = oxel_first_section_where (file, ppc64_section_covers, &where);
  if (glink == nullptr)
    return true;

  // The first entry (or the word after it) branches to the resolver.
  for (oxel_vma step = 0; step <= 4; step += 4)
    {
      oxel_byte word[4];
      oxel_vma offset = glink_address + step - glink->vma;
      if (offset > glink->size || glink->size - offset < 4
          || !oxel_read_section_contents (file, glink, word, (file_ptr) offset, 4))
        break;
      uint64_t insn = file->vector->data_get32 (word);
      if ((insn & 0xfc000003) == 0x48000000)
        {
          // b: a 26-bit signed byte displacement.
          oxel_vma target = glink_address + step + (((insn & 0x3fffffc) ^ 0x2000000) - 0x2000000);
          if (target >= glink->vma && target - glink->vma < glink->size)
            {
              pending p {};
              p.symbol.owner = file;
              p.symbol.flags = SYMBOL_GLOBAL | SYMBOL_SYNTHETIC;
              p.symbol.section = glink;
              p.symbol.value = target - glink->vma;
              p.prefix = "";
              p.name = resolver_name;
              out.push_back (p);
            }
          break;
        }
    }

  asection *relplt = oxel_lookup_section (file, ".rela.plt");
  if (relplt == nullptr || relplt->format_data == nullptr)
    return true;
  if (!layout->read_reloc_table (file, relplt, dynamic_symbols, true))
    return false;
  const Elf_Internal_Shdr &header = oxel_elf_section_data (relplt)->this_hdr;
  uint64_t count = header.sh_entsize != 0 ? header.sh_size / header.sh_entsize : 0;
  if (relplt->relocation == nullptr)
    count = 0;
  unsigned abi = ppc64_abi_version (file);
  oxel_vma entry_address = glink_address;
  // ELFv2 entries are one branch each; ELFv1 ones load an index first, with
  // two words for the indices from 0x8000 up.
  auto entry_size = [abi] (uint64_t index) -> oxel_vma { return abi >= 2 ? 4 : index >= 0x8000 ? 12 : 8; };
  // Every entry has its .glink slot, named or not: the address moves on
  // for an entry without a symbol too.
  for (uint64_t i = 0; i < count; entry_address += entry_size (i), i++)
    {
      const arelent &r = relplt->relocation[i];
      const asymbol *target = r.symbol_slot != nullptr ? *r.symbol_slot : nullptr;
      if (target == nullptr || target->name == nullptr)
        continue;
      pending p {*target, "", target->name, r.addend, true};
      if ((p.symbol.flags & SYMBOL_LOCAL) == 0)
        p.symbol.flags |= SYMBOL_GLOBAL;
      p.symbol.flags |= SYMBOL_SYNTHETIC;
      p.symbol.section = glink;
      p.symbol.value = entry_address - glink->vma;
      p.symbol.user_data = nullptr;
      out.push_back (p);
    }
  return true;
}
}

bool
ppc64_section_covers (oxel *, asection *section, void *data)
{
  oxel_vma address = static_cast<covers_data *> (data)->address;
  return (section->flags & ALLOC) != 0 && section->vma <= address && address - section->vma < section->size;
}

long
ppc64_elf_make_synthetic_symbols (oxel *file, long static_count, asymbol **static_symbols, long dynamic_count,
                                  asymbol **dynamic_symbols, asymbol **result)
{
  *result = nullptr;
  bool relocatable = (file->flags & (EXEC_P | DYNAMIC)) == 0;
  unsigned abi = ppc64_abi_version (file);
  std::vector<pending> made;

  asection *opd = nullptr;
  if (abi < 2)
    {
      opd = oxel_lookup_section (file, ".opd");
      if (opd == nullptr && abi == 1)
        return 0;
    }
  if (opd != nullptr)
    {
      candidates c;
      if (!gather (static_count, static_symbols, dynamic_count, dynamic_symbols, relocatable, c))
        return 0;
      bool ok = relocatable ? descriptors_of_object (file, opd, static_symbols, c, made)
                            : descriptors_of_linked_file (file, opd, c, made);
      if (!ok)
        return -1;
    }
  if (!relocatable && dynamic_count != 0 && !plt_symbols (file, dynamic_symbols, made))
    return -1;
  if (made.empty ())
    return 0;

  // The names each sized exactly.
  char scratch[32];
  size_t names = 0;
  for (const pending &p : made)
    names += name_bytes (file, p, scratch);
  return ppc_synthetic_symbol_block (made.size (), names, result, [&] (size_t i, asymbol &record, char *text) {
    const pending &p = made[i];
    record = p.symbol;
    record.name = text;
    text = stpcpy (text, p.prefix);
    text = stpcpy (text, p.name);
    if (p.addend != 0)
      {
        text = stpcpy (text, addend_prefix);
        oxel_vma_hex_sprint (file, scratch, p.addend);
        text = stpcpy (text, scratch);
      }
    if (p.plt)
      text = stpcpy (text, plt_suffix);
    return text + 1;
  });
}

// ---------------------------------------------------------------------------
// Core notes: the process status (signal, thread, 48 general registers of 8
// bytes) and the process information (program name, command line).

namespace
{
constexpr size_t prstatus_size = 504;
constexpr size_t prstatus_signal = 12;
constexpr size_t prstatus_thread = 32;
constexpr size_t prstatus_registers = 112;
constexpr size_t registers_size = 384;
constexpr size_t psinfo_size = 136;
constexpr size_t psinfo_pid = 24;
constexpr size_t psinfo_program = 40;
constexpr size_t program_size = 16;
constexpr size_t psinfo_command = 56;
constexpr size_t command_size = 80;
constexpr ppc_core_note_layout core_note_layout = { prstatus_size, prstatus_signal, prstatus_thread, prstatus_registers,
                                                    registers_size, psinfo_size, psinfo_pid, psinfo_program,
                                                    program_size, psinfo_command, command_size, false };
}

bool
ppc64_elf_read_prstatus (oxel *file, elf_parsed_note *note)
{
  return ppc_read_core_prstatus (file, note, core_note_layout);
}

bool
ppc64_elf_read_psinfo (oxel *file, elf_parsed_note *note)
{
  return ppc_read_core_psinfo (file, note, core_note_layout);
}

char *
ppc64_elf_make_core_note (oxel *file, char *buffer, int *size, int type, ...)
{
  va_list args;
  va_start (args, type);
  char *grown = ppc_append_core_note (file, buffer, size, type, args, core_note_layout);
  va_end (args);
  return grown;
}

char *
ppc_append_core_note (oxel *file, char *buffer, int *size, int type, va_list args, const ppc_core_note_layout &layout)
{
  if (type == (int) NT_PRSTATUS)
    {
      std::vector<char> data (layout.prstatus_size);
      long pid = va_arg (args, long);
      int signal = va_arg (args, int);
      const void *registers = va_arg (args, const void *);
      file->vector->data_put32 ((uint64_t) pid, data.data () + layout.prstatus_thread);
      file->vector->data_put16 ((uint64_t) signal, data.data () + layout.prstatus_signal);
      memcpy (data.data () + layout.prstatus_registers, registers, layout.registers_size);
      return oxel_elfcore_append_note (file, buffer, size, "CORE", type, data.data (), (int) data.size ());
    }
  if (type == (int) NT_PRPSINFO)
    {
      std::vector<char> data (layout.psinfo_size);
      const char *program = va_arg (args, const char *);
      const char *command = va_arg (args, const char *);
      // Fixed fields, zero-padded and not necessarily terminated.
      memcpy (data.data () + layout.psinfo_program, program, strnlen (program, layout.program_size));
      memcpy (data.data () + layout.psinfo_command, command, strnlen (command, layout.command_size));
      return oxel_elfcore_append_note (file, buffer, size, "CORE", type, data.data (), (int) data.size ());
    }
  return nullptr;
}

bool
ppc_read_core_prstatus (oxel *file, elf_parsed_note *note, const ppc_core_note_layout &layout)
{
  elf_core_info *core = oxel_elf_object_data (file)->core;
  if (note->descsz != layout.prstatus_size || core == nullptr)
    return false;
  const oxel_byte *desc = reinterpret_cast<const oxel_byte *> (note->descdata);
  core->signal = (int32_t) file->vector->data_get16 (desc + layout.prstatus_signal);
  core->lwpid = (int32_t) file->vector->data_get32 (desc + layout.prstatus_thread);
  return _oxel_elfcore_add_pseudo_section (file, ".reg", layout.registers_size,
                                           note->descpos + (file_ptr) layout.prstatus_registers);
}

bool
ppc_read_core_psinfo (oxel *file, elf_parsed_note *note, const ppc_core_note_layout &layout)
{
  elf_core_info *core = oxel_elf_object_data (file)->core;
  if (note->descsz != layout.psinfo_size || core == nullptr)
    return false;
  const oxel_byte *desc = reinterpret_cast<const oxel_byte *> (note->descdata);
  core->pid = (int32_t) file->vector->data_get32 (desc + layout.psinfo_pid);
  core->program = _oxel_elfcore_copy_note_string (file, note->descdata + layout.psinfo_program, layout.program_size);
  char *command = _oxel_elfcore_copy_note_string (file, note->descdata + layout.psinfo_command, layout.command_size);
  if (layout.command_ends_in_blank && command != nullptr && command[0] != '\0' && command[strlen (command) - 1] == ' ')
    command[strlen (command) - 1] = '\0';
  core->command = command;
  return true;
}

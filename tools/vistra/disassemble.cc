// The -d, -D and -S displays: per file, the disassembly context and the
// symbols worth naming; per code section, its relocations and contents,
// cut into blocks at symbol boundaries, each block under a heading with its
// symbol and printed as instructions or, for data objects, as bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm.h"

namespace
{
// What the instruction printer asks of the object file.
bool
owner_is_linked (const asection *section)
{
  // Either flag is enough, so executables and shared objects both count as linked. A section
  // without an owner counts as not linked.
  return section->owner != nullptr && (section->owner->flags & (EXEC_P | DYNAMIC)) != 0;
}

asection *
find_section (const asection *section, const char *name)
{
  return section->owner != nullptr ? oxel_lookup_section (section->owner, name) : nullptr;
}

void
section_extent (const asection *section, uint64_t *vma, uint64_t *size, bool *has_contents)
{
  *vma = section->vma;
  *size = section->size;
  *has_contents = (section->flags & CONTENTS) != 0;
}

bool
read_section (asection *section, uint8_t **contents, uint64_t *size)
{
  oxel_byte *bytes = nullptr;
  // On failure the outputs stay untouched and the partial buffer, if there is one, is freed here;
  // on success the buffer passes to the caller, who must free it.
  if (section->owner == nullptr || !oxel_malloc_and_get_section (section->owner, section, &bytes))
    {
      free (bytes);
      return false;
    }
  *contents = bytes;
  *size = section->size;
  return true;
}

bool
owner_big_endian (const asection *section)
{
  // The test is against little endian, so a section without an owner and a file of unknown byte
  // order both answer big endian.
  return section->owner == nullptr || section->owner->vector->data_byte_order != OXEL_ENDIAN_LITTLE;
}

const char *
symbol_name (const asymbol *symbol)
{
  return symbol->name;
}

bool
symbol_is_synthetic (const asymbol *symbol)
{
  return (symbol->flags & SYMBOL_SYNTHETIC) != 0;
}

bool
symbol_elf_bytes (const asymbol *symbol, uint8_t *st_info, uint8_t *st_other)
{
  if (symbol->owner == nullptr)
    return false;
  oxel_symbol_info info;
  oxel_get_symbol_info (symbol->owner, const_cast<asymbol *> (symbol), &info);
  if (!info.has_elf_fields)
    return false;
  // Rebuilds the ELF st_info byte: binding in the high four bits (0 local, 1 global, 2 weak), type
  // in the low ones. A weak symbol of type 2 gives 2 << 4 | 2 = 0x22. The global flag wins if both
  // are set.
  unsigned binding = (symbol->flags & SYMBOL_GLOBAL) != 0 ? 1 : (symbol->flags & SYMBOL_WEAK) != 0 ? 2 : 0;
  *st_info = static_cast<uint8_t> (binding << 4 | info.elf_type);
  *st_other = info.elf_other;
  return true;
}

uint64_t
reloc_address (const arelent *reloc)
{
  return reloc->address;
}

asymbol *
reloc_symbol (const arelent *reloc)
{
  return reloc->symbol_slot != nullptr ? *reloc->symbol_slot : nullptr;
}

void
report_printer_error (const char *message)
{
  tool_message ("%s", message);
}

bool
section_is_vle (const asection *section)
{
  return oxel_ppc_section_is_vle (section);
}

// The entries are positional, so they must follow the order of the members of dis_object_ops;
// several share a signature, and swapping those would still compile.
constexpr dis_object_ops dumper_object_ops = {
  section_is_vle,         owner_is_linked, find_section, section_extent, read_section,         owner_big_endian,
  symbol_name,     symbol_is_synthetic, symbol_elf_bytes, reloc_address, reloc_symbol, report_printer_error,
};

bool
is_compiled_marker (const char *name)
{
  return name != nullptr && (strstr (name, "gnu_compiled") != nullptr || strstr (name, "gcc2_compiled") != nullptr);
}

bool
is_file_symbol (const asymbol *symbol)
{
  if ((symbol->flags & SYMBOL_FILE) != 0)
    return true;
  size_t length = symbol->name != nullptr ? strlen (symbol->name) : 0;
  // Also takes names that merely end like an object or archive: "a.o" passes, while a bare ".o" is
  // too short.
  return length > 2 && symbol->name[length - 2] == '.'
         && (symbol->name[length - 1] == 'o' || symbol->name[length - 1] == 'a');
}

// The ELF size of a symbol read from an ELF table, else 0.
oxel_size_type
elf_symbol_size (asymbol *symbol)
{
  // The owner is tested before its format vector is read. Callers treat 0 as "size unknown".
  if ((symbol->flags & (SYMBOL_SECTION | SYMBOL_SYNTHETIC)) != 0 || symbol->owner == nullptr
      || symbol->owner->vector->flavour != OXEL_FLAVOUR_ELF)
    return 0;
  oxel_symbol_info info;
  oxel_get_symbol_info (symbol->owner, symbol, &info);
  return info.has_elf_fields ? info.elf_size : 0;
}

// A symbol with what the ordering looks at, computed once per section.
struct sort_key
{
  asymbol *symbol;
  oxel_vma address;
  oxel_size_type size;
  // Decided by section name, not by pointer, which is why the keys must be rebuilt for each
  // section.
  bool in_section;
};

// The order of sorted_syms for one section; the first difference wins.
bool
symbol_sorts_before (const sort_key &ka, const sort_key &kb)
{
  // Each test decides only when the two sides differ and otherwise falls through, which gives
  // std::sort the strict ordering it requires. The address must come first: the block loop in
  // disassemble_section walks the array by rising address.
  if (ka.address != kb.address)
    return ka.address < kb.address;
  if (ka.in_section != kb.in_section)
    return ka.in_section;
  const asymbol *a = ka.symbol, *b = kb.symbol;
  bool ma = is_compiled_marker (a->name), mb = is_compiled_marker (b->name);
  // Returning the flag of the second symbol puts the marked one last; the file symbol and leading
  // dot tests work the same way.
  if (ma != mb)
    return mb;
  bool fa = is_file_symbol (a), fb = is_file_symbol (b);
  if (fa != fb)
    return fb;
  struct flag_rule
  {
    flagword bit;
    // True sends symbols with the bit behind those without it, false puts them in front.
    bool last;
  };
  // Earlier rules outrank later ones. A local function therefore precedes a global symbol without
  // a type at the same address, because SYMBOL_FUNCTION is looked at before SYMBOL_LOCAL.
  static constexpr flag_rule rules[] = {
    {SYMBOL_DEBUGGING, true}, {SYMBOL_SECTION, true}, {SYMBOL_FUNCTION, false},
    {SYMBOL_OBJECT, false},   {SYMBOL_LOCAL, true},   {SYMBOL_GLOBAL, false},
  };
  for (const flag_rule &rule : rules)
    {
      bool ha = (a->flags & rule.bit) != 0, hb = (b->flags & rule.bit) != 0;
      if (ha != hb)
        return rule.last ? hb : ha;
    }
  // The larger symbol comes first, so one with a known size is preferred to one whose size is 0.
  if (ka.size != kb.size)
    return ka.size > kb.size;
  bool da = a->name[0] == '.', db = b->name[0] == '.';
  if (da != db)
    return db;
  return strcmp (a->name, b->name) < 0;
}

void
sort_symbols_for_section (asection *section)
{
  std::vector<sort_key> keys (sorted_symcount);
  for (long i = 0; i < sorted_symcount; i++)
    {
      asymbol *symbol = sorted_syms[i];
      keys[i] = {symbol, symbol_address (symbol), elf_symbol_size (symbol),
                 symbol->section != nullptr && strcmp (symbol->section->name, section->name) == 0};
    }
  // Sorting works on the keys and the pointers are copied back into the same array, so
  // info->sorted_symbols, which points to it, sees the new order.
  std::sort (keys.begin (), keys.end (), symbol_sorts_before);
  for (long i = 0; i < sorted_symcount; i++)
    sorted_syms[i] = keys[i].symbol;
}

// The symbols worth naming addresses by: named, not debugging or section
// symbols (except the .plt/.got markers), defined; then the synthetic ones.
void
build_sorted_symbols ()
{
  // The dynamic symbols stand in only when the file has no ordinary ones; the two tables are not
  // merged.
  asymbol **from = symcount > 0 ? syms : dynsyms;
  long count = symcount > 0 ? symcount : dynsymcount;
  // The extra slot keeps the request above zero bytes. malloc (0) may return null, which would
  // look like running out of memory for a file without symbols.
  sorted_syms = static_cast<asymbol **> (malloc ((count + synthcount + 1) * sizeof (asymbol *)));
  if (sorted_syms == nullptr)
    tool_fatal ("out of memory sorting symbols");
  long kept = 0;
  for (long i = 0; i < count; i++)
    {
      asymbol *symbol = from[i];
      if (symbol == nullptr || symbol->name == nullptr || symbol->name[0] == '\0' || symbol->section == nullptr)
        continue;
      // The match is on the first four characters, so ".got.plt" is kept as well as ".got".
      if ((symbol->flags & (SYMBOL_DEBUGGING | SYMBOL_SECTION)) != 0 && strncmp (symbol->name, ".plt", 4) != 0
          && strncmp (symbol->name, ".got", 4) != 0)
        continue;
      // Undefined and common symbols have no assigned place in a section, so they cannot name an
      // address.
      if (symbol->section == &oxel_und_section || (symbol->section->flags & IS_COMMON) != 0)
        continue;
      sorted_syms[kept++] = symbol;
    }
  // These pointers lead into the synthsyms array itself, so it must stay in place as long as
  // sorted_syms is in use.
  for (long i = 0; i < synthcount; i++)
    sorted_syms[kept++] = &synthsyms[i];
  sorted_symcount = kept;
}

int
compare_relocs_by_address (const void *a, const void *b)
{
  const arelent *ra = *static_cast<arelent *const *> (a);
  const arelent *rb = *static_cast<arelent *const *> (b);
  // Compared rather than subtracted, since the difference of two addresses may not fit the int
  // that qsort expects.
  if (ra->address != rb->address)
    return ra->address < rb->address ? -1 : 1;
  // Entries at one address keep their order in the array.
  return a < b ? -1 : a > b ? 1 : 0;
}

void
sort_relocs (arelent **relocs, long count)
{
  if (count > 1)
    qsort (relocs, count, sizeof *relocs, compare_relocs_by_address);
}

// The section's own relocations, sorted; null (count 0) when there are none
// or they could not be read.
arelent **
read_section_relocs (oxel *file, asection *section, long *count)
{
  *count = 0;
  // The bound is a size in bytes, passed to malloc as it stands; negative means an error and 0
  // means no relocations.
  long bound = oxel_reloc_bound (file, section);
  if (bound < 0)
    {
      tool_report_library_error (file->filename);
      dumper_options.exit_status = 1;
      return nullptr;
    }
  if (bound == 0)
    return nullptr;
  auto **relocs = static_cast<arelent **> (malloc (bound));
  if (relocs == nullptr)
    tool_fatal ("out of memory reading relocations");
  // A failed read sets the exit status but does not stop the section: it is then printed without
  // relocations.
  long n = oxel_read_relocs (file, section, relocs, syms);
  if (n < 0)
    {
      tool_report_library_error (file->filename);
      dumper_options.exit_status = 1;
      free (relocs);
      return nullptr;
    }
  // disassemble_section moves its relocation cursor only forward, so entries out of order would be
  // passed over.
  sort_relocs (relocs, n);
  *count = n;
  return relocs;
}

enum class loop_until_kind
{
  // No symbol ends the printing; it runs until stop_offset.
  stop_offset_reached,
  // Printing ends at the next function symbol, so other labels inside a function do not cut it
  // short.
  function_symbol,
  // Printing ends at the next symbol that is not a local label.
  next_symbol
};

bool
symbol_is_data_object (const asymbol *symbol, asection *section, oxel_vma addr)
{
  // The symbol must start at or before the address and lie in this very section; one that is still
  // ahead says nothing about the bytes here. A function flag overrides an object flag.
  return symbol != nullptr && symbol->section == section && symbol_address (symbol) <= addr
         && (symbol->flags & SYMBOL_FUNCTION) == 0
         && ((symbol->flags & SYMBOL_OBJECT) != 0 || is_compiled_marker (symbol->name));
}

void
disassemble_section (oxel *file, asection *section, dis_context *info)
{
  const dumper_options_type &o = dumper_options;
  if (o.only_sections == nullptr)
    {
      // These flag tests apply only without a section list. A section named by the user is taken
      // even if it is not code.
      if ((section->flags & CONTENTS) == 0 || ((section->flags & CODE) == 0 && !o.disassemble_all))
        return;
    }
  else if (!section_named_by_j (section->name))
    return;
  if (section->size == 0)
    return;

  // Section sizes count octets while addresses count units of opb octets. With 64 octets and opb 2
  // the offsets below run from 0 to 32.
  unsigned opb = info->octets_per_byte ? info->octets_per_byte : 1;
  oxel_vma vma = section->vma;
  oxel_size_type units = section->size / opb;
  oxel_vma addr_offset = 0;
  // A start address below the section leaves the offset at 0. With VMA 0x1000 and start 0x1010 it
  // becomes 0x10.
  if (o.start_address != VMA_UNSET && o.start_address >= vma)
    addr_offset = o.start_address - vma;
  oxel_vma stop_offset = units;
  // A stop address before the section empties the range and one past its end changes nothing. With
  // VMA 0x1000 and 0x100 units, stop 0x1040 gives 0x40.
  if (o.stop_address != VMA_UNSET)
    {
      if (o.stop_address < vma)
        stop_offset = 0;
      else if (o.stop_address - vma < units)
        stop_offset = o.stop_address - vma;
    }
  // Also catches a start address past the end of the section. Returning here keeps the section
  // heading from being printed with nothing under it.
  if (addr_offset >= stop_offset)
    return;

  disasm_section s{file, section, info, nullptr, nullptr, nullptr, 0};
  arelent **own_relocs = nullptr;
  // Dynamic relocations carry full addresses, hence rel_offset is the VMA; the section's own ones
  // are compared as offsets, with rel_offset 0. The dynamic list is shared by the sections and
  // freed by disassemble_file, so it must not end up in own_relocs.
  if (info->dyn_reloc_count > 0 && o.dump_dynamic_relocs)
    {
      s.reloc = info->dyn_relocs;
      s.reloc_end = info->dyn_relocs + info->dyn_reloc_count;
      s.rel_offset = vma;
    }
  else if ((section->flags & RELOC) != 0 && (o.dump_relocs || info->needs_relocs))
    {
      long count = 0;
      own_relocs = read_section_relocs (file, section, &count);
      s.reloc = own_relocs;
      s.reloc_end = own_relocs != nullptr ? own_relocs + count : nullptr;
    }

  if (!oxel_malloc_and_get_section (file, section, &s.contents))
    {
      // As with the contents display, the message names the file.
      std::string file_name = sanitize_for_display (oxel_get_archive_filename (file));
      tool_message ("%s: Reading section %s failed because: %s", file_name.c_str (),
                    sanitize_for_display (section->name), oxel_error_text (oxel_last_error ()));
      dumper_options.exit_status = 1;
      free (s.contents);
      free (own_relocs);
      return;
    }
  info->buffer = s.contents;
  info->buffer_vma = vma;
  info->buffer_length = section->size;
  info->section = section;

  if (sorted_symcount > 1)
    sort_symbols_for_section (section);

  printf ("\nDisassembly of section %s:\n", sanitize_for_display (section->name));

  disasm_block *block = static_cast<disasm_block *> (info->app_data);
  long place = 0;
  // The first symbol must come from this section, not from another one with overlapping addresses.
  // The flag is dropped right after so that later lookups can name addresses elsewhere.
  block->require_section = true;
  asymbol *sym = find_symbol_for_address (vma + addr_offset, info, &place);
  block->require_section = false;

  oxel_vma sign = 0;
  if (file->vector->flavour == OXEL_FLAVOUR_ELF && oxel_sign_extends_vma (file))
    {
      int bits = oxel_arch_size_of (file);
      // The sign bit of a narrower address. With 32 bits it is 0x80000000; 0 means that no
      // extension is needed.
      if (bits > 0 && bits < 64)
        sign = oxel_vma (1) << (bits - 1);
    }

  bool do_print = block->wanted_symbol == nullptr;
  loop_until_kind loop_until = loop_until_kind::stop_offset_reached;

  while (addr_offset < stop_offset)
    {
      // Passes relocations that belong to earlier blocks, including blocks that were not printed.
      while (s.reloc != nullptr && s.reloc < s.reloc_end && (*s.reloc)->address < s.rel_offset + addr_offset)
        s.reloc++;

      oxel_vma addr = vma + addr_offset;
      // Masks to the address width, then extends the sign. With 32 bits, 0x80001000 becomes
      // 0xffffffff80001000 and 0x1000 stays as it is.
      if (sign != 0)
        addr = ((addr & (2 * sign - 1)) ^ sign) - sign;

      if (sym != nullptr && symbol_address (sym) <= addr)
        {
          // Collects the run of symbols from the current one on that start no later than this
          // block, so aliases at one address are handed over together.
          long end = place;
          while (end < sorted_symcount && symbol_address (sorted_syms[end]) <= addr)
            end++;
          info->symbols_here = sorted_syms + place;
          info->symbols_here_count = static_cast<int> (end - place);
          info->sorted_symbol_pos = static_cast<int> (place);
        }
      else
        {
          info->symbols_here = nullptr;
          info->symbols_here_count = 0;
          // Marks that no symbol covers this block.
          info->sorted_symbol_pos = -1;
        }

      if (block->wanted_symbol != nullptr && sym != nullptr)
        {
          // While printing, a symbol can only end the output; while not printing, it can only
          // start it.
          if (do_print)
            {
              if (loop_until == loop_until_kind::function_symbol && (sym->flags & SYMBOL_FUNCTION) != 0)
                do_print = false;
              else if (loop_until == loop_until_kind::next_symbol && !oxel_symbol_is_local_label (file, sym))
                do_print = false;
            }
          else
            {
              const char *name = sym->name;
              char *demangled = nullptr;
              // With demangling on, the wanted name has to be given in its demangled form; the raw
              // name is compared only if demangling yields nothing.
              if (o.demangle && name[0] != '\0')
                demangled = oxel_demangle_symbol (file, name, o.demangle_flags);
              if (demangled != nullptr)
                name = demangled;
              // The address test keeps a symbol that is still ahead from starting the output in
              // the gap before it.
              if (strcmp (name, block->wanted_symbol) == 0 && symbol_address (sym) <= addr)
                {
                  do_print = true;
                  loop_until = loop_until_kind::next_symbol;
                  if ((sym->flags & SYMBOL_FUNCTION) != 0)
                    {
                      loop_until = loop_until_kind::function_symbol;
                      oxel_size_type size = elf_symbol_size (sym);
                      if (file->vector->flavour == OXEL_FLAVOUR_ELF)
                        {
                          // The end of the function as an offset in the section: symbol 0x1040,
                          // VMA 0x1000 and size 0x30 give 0x70, and the whole loop then stops
                          // there. With size 0 the end is not past the block's start, so the next
                          // function symbol ends the output instead.
                          oxel_vma end = symbol_address (sym) - vma + size;
                          if (end > addr_offset && end <= stop_offset)
                            {
                              stop_offset = end;
                              loop_until = loop_until_kind::stop_offset_reached;
                            }
                        }
                    }
                }
              free (demangled);
            }
        }

      if (!o.prefix_addresses && do_print)
        {
          info->print (info->stream, "\n");
          print_address_with_symbol (file, section, sym, addr, info, false);
          info->print (info->stream, ":\n");
          // Prints a heading for each further symbol at this address. Moving sym and place along
          // means that the last alias, not the first, decides below between instructions and data.
          if (o.show_all_symbols && sym != nullptr)
            while (place + 1 < sorted_symcount)
              {
                asymbol *next = sorted_syms[place + 1];
                if (symbol_address (next) != addr)
                  break;
                place++;
                sym = next;
                if (!info->symbol_is_valid (next, info))
                  continue;
                if (next->section == nullptr || strcmp (next->section->name, section->name) != 0)
                  break;
                print_address_with_symbol (file, section, next, addr, info, false);
                info->print (info->stream, ":\n");
              }
        }

      asymbol *nextsym = nullptr;
      // The symbol lies ahead, so this block is the gap before it and the symbol itself heads the
      // next one.
      if (sym != nullptr && symbol_address (sym) > addr)
        nextsym = sym;
      else if (sym != nullptr)
        {
          oxel_vma value = symbol_address (sym);
          // Passes aliases, symbols of other sections and those the target rejects. place must
          // move together with nextsym, because the next round collects its symbols from there.
          while (place < sorted_symcount)
            {
              asymbol *candidate = sorted_syms[place];
              if (candidate->section != nullptr && strcmp (candidate->section->name, section->name) == 0
                  && symbol_address (candidate) > value && info->symbol_is_valid (candidate, info))
                {
                  nextsym = candidate;
                  break;
                }
              place++;
            }
        }

      oxel_vma next_stop;
      if (sym != nullptr && symbol_address (sym) > addr)
        next_stop = symbol_address (sym) - vma;
      else if (nextsym != nullptr)
        next_stop = symbol_address (nextsym) - vma;
      else
        next_stop = stop_offset;
      // A block must end after its start and within the range. Without the second test addr_offset
      // could stand still and the loop would not end.
      if (next_stop > stop_offset || next_stop <= addr_offset)
        next_stop = stop_offset;

      // A block without a symbol is printed as instructions.
      bool insns = o.disassemble_all || !symbol_is_data_object (sym, section, addr);

      if (do_print)
        {
          jump_info *jumps = nullptr;
          if (o.visualize_jumps && sym != nullptr)
            jumps = detect_block_jumps (s, addr_offset, next_stop);
          disassemble_bytes (s, insns, addr_offset, next_stop, jumps);
        }

      // Blocks that are not printed are still walked, so that a wanted symbol further on is
      // reached.
      addr_offset = next_stop;
      sym = nextsym;
    }

  // The context outlives this section, so it must not keep pointing to the contents freed below.
  info->buffer = nullptr;
  info->buffer_length = 0;
  free (s.contents);
  free (own_relocs);
}
}  // namespace

void
disassemble_file (oxel *file)
{
  const dumper_options_type &o = dumper_options;
  reset_source_display ();
  build_sorted_symbols ();

  dis_context info;
  dis_context_init (&info, stdout, disasm_plain_printf, disasm_styled_printf);
  disasm_block block{file, false, nullptr, nullptr, o.disassemble_symbol};
  // The callbacks reach the block through this pointer. Both are locals of this function, so
  // neither may be used after it returns.
  info.app_data = &block;
  info.print_address = disasm_print_address;
  info.symbol_at_address = disasm_symbol_at_address;
  info.object_ops = &dumper_object_ops;

  if (o.machine_name != nullptr)
    {
      // Comes before the printer is chosen, because that choice reads the architecture and machine
      // from the file.
      const oxel_cpu_info *machine = oxel_arch_from_name (o.machine_name);
      if (machine != nullptr)
        oxel_assign_arch_info (file, machine);
      else
        {
          tool_message ("can't use supplied machine %s", o.machine_name);
          dumper_options.exit_status = 1;
        }
    }
  // 2 leaves the file's byte order alone, 0 forces big endian and other values force little
  // endian.
  if (o.endian_override != 2)
    {
      // A private copy, so that other files of the format keep their order.
      auto *vector = static_cast<oxel_format_vector *> (tool_arena_alloc (file, sizeof (oxel_format_vector)));
      *vector = *file->vector;
      vector->data_byte_order = o.endian_override == 0 ? OXEL_ENDIAN_BIG : OXEL_ENDIAN_LITTLE;
      file->vector = vector;
    }

  // Read after the override, so the printer and the context both follow the forced order.
  oxel_byte_order order = file->vector->data_byte_order;
  block.printer = dis_choose_printer (oxel_arch_of (file), order == OXEL_ENDIAN_BIG, oxel_mach_of (file), file);
  if (block.printer == nullptr)
    {
      tool_message ("can't disassemble for architecture %s\n", oxel_arch_mach_display_name (oxel_arch_of (file), 0));
      dumper_options.exit_status = 1;
      // dis_target_init has not run yet, so the symbol array is the only thing to release.
      free (sorted_syms);
      sorted_syms = nullptr;
      sorted_symcount = 0;
      return;
    }

  info.flavour = file->vector->flavour;
  info.arch = oxel_arch_of (file);
  info.mach = oxel_mach_of (file);
  info.options = o.disassembler_options;
  info.octets_per_byte = oxel_octets_per_unit (file, nullptr);
  if (info.octets_per_byte == 0)
    info.octets_per_byte = 1;
  info.skip_zeroes = 8;
  info.skip_zeroes_at_end = 3;
  // Cleared before dis_target_init gets the context; disassemble_section reads it afterwards to
  // decide whether to load relocations that the user did not ask for.
  info.needs_relocs = 0;
  info.byte_order = order == OXEL_ENDIAN_BIG      ? DIS_ENDIAN_BIG
                    : order == OXEL_ENDIAN_LITTLE ? DIS_ENDIAN_LITTLE
                                                  : DIS_ENDIAN_UNKNOWN;
  info.display_byte_order = info.byte_order;
  info.code_byte_order = info.byte_order;
  dis_target_init (&info);

  arelent **dyn_relocs = nullptr;
  // An error or an empty table here is passed over quietly; only a failed read below is reported.
  long dyn_bound = oxel_dynreloc_bound (file);
  if (dyn_bound > 0)
    {
      dyn_relocs = static_cast<arelent **> (malloc (dyn_bound));
      if (dyn_relocs == nullptr)
        tool_fatal ("out of memory reading dynamic relocations");
      long count = oxel_read_dynrelocs (file, dyn_relocs, dynsyms);
      if (count < 0)
        {
          tool_report_library_error (file->filename);
          dumper_options.exit_status = 1;
          // Disassembly goes on without dynamic relocations, and a count of 0 lets sections fall
          // back to their own.
          count = 0;
        }
      sort_relocs (dyn_relocs, count);
      info.dyn_relocs = dyn_relocs;
      info.dyn_reloc_count = count;
    }

  // Set once for the whole file: the sort for each section reorders this array in place and does
  // not replace it.
  info.sorted_symbols = sorted_syms;
  info.sorted_symbol_count = static_cast<int> (sorted_symcount);

  for (asection *section = file->sections; section != nullptr; section = section->next)
    disassemble_section (file, section, &info);

  free (dyn_relocs);
  free (sorted_syms);
  // These are globals, so they are cleared to leave no dangling pointer for the next file.
  sorted_syms = nullptr;
  sorted_symcount = 0;
  dis_target_free (&info);
  reset_source_display ();
}

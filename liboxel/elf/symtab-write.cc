// The .symtab and .strtab of an object written by the assembler or the
// copier: the program's symbols put in ELF order (every local before every
// global), each given its output index, and converted to ELF records.
#include "elf/backend.h"
#include "elf/elf-local.h"

#include <cstdlib>
#include <cstring>

using namespace oxel_elf_local;

namespace
{
// The result _oxel_elf_strtab_insert gives on failure. It has to differ from 0, which
// write_symbols uses for a symbol without a name.
constexpr size_t no_index = (size_t) -1;

// Null for a symbol that isn't backed by an ELF record, so callers test the result before copying
// ELF-only fields from it.
const Elf_Internal_Sym *
elf_record_of (asymbol *sym)
{
  return _oxel_elf_symbol_record (sym);
}

// Whether SYM gets no entry in the output table. order_output_symbols asks this once while
// counting and again while placing, so the answer must not change between the two passes.
bool
symbol_ignored (const asymbol *sym)
{
  const asection *s = sym->section;
  if (s == nullptr)
    return true;
  // A section symbol stands for the start of an output section, so one whose input section lands
  // at offset 0x40 can't serve. Relocations against a dropped one are redirected by
  // _oxel_elf_symbol_index.
  if ((sym->flags & SYMBOL_SECTION) != 0
      && ((sym->flags & SYMBOL_SECTION_USED) == 0 || s->offset_in_output != 0))
    return true;
  return section_discarded (s);
}

// Decides which side of the local/global boundary SYM falls on; the back end's hook, when present,
// has the final say. SYM must have a section, which symbol_ignored has established for the callers
// here.
bool
symbol_is_global (oxel *file, asymbol *sym)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  if (bed->symbol_counts_as_global != nullptr)
    return bed->symbol_counts_as_global (file, sym);
  if ((sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE)) != 0)
    return true;
  // Undefined and common symbols count as global even without a binding flag, because symbol_info
  // gives them a global or weak binding and ELF wants those after the locals.
  return sym->section == &oxel_und_section || (sym->section->flags & IS_COMMON) != 0;
}

// The ELF index of SECTION for a symbol, by the rules of the standard
// sections and the back end's override; SHN_BAD when there is none.
unsigned
index_for_section (oxel *file, asection *section)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  unsigned index = SHN_BAD;
  // A header index means something only in the file that owns the section; 0 means that none has
  // been assigned.
  const elf_section_data *d = section->owner == file ? oxel_elf_section_data (section) : nullptr;
  if (d != nullptr && d->this_idx != 0)
    index = d->this_idx;
  else if (section == &oxel_abs_section)
    index = SHN_ABS;
  else if ((section->flags & IS_COMMON) != 0 && section->owner == nullptr)
    index = SHN_COMMON;
  else if (section == &oxel_und_section)
    index = SHN_UNDEF;
  // The hook sees the generic answer, SHN_BAD included, and may replace it even when an index was
  // found.
  int answer = (int) index;
  if (bed->section_index_override != nullptr && bed->section_index_override (file, section, &answer))
    index = (unsigned) answer;
  // write_symbols reacts to SHN_BAD by trying a section of the same name, and sets its own error
  // if that fails too.
  if (index == SHN_BAD)
    oxel_set_error (OXEL_ERROR_UNREPRESENTABLE);
  return index;
}

// One output symbol between conversion and writing. Names go into the string table first and get
// offsets only once it is laid out, so the finished record has to wait here.
struct output_record
{
  Elf_Internal_Sym sym;
  // The string table's handle for the name, not yet an offset; 0 for no name.
  size_t name;
  // The symbol's index in the output table, which places both its ELF record and its extended
  // section index.
  uint32_t destination;
};

// Frees the conversion records on whichever return write_symbols takes. The symbol buffer has no
// such guard, since it outlives a successful call, so each failing path frees it by hand.
struct heap_release
{
  void *p;
  ~heap_release () { free (p); }
};

// The output index of an absolute symbol SYM whose input ELF record had
// the section index SHNDX_IN: the special indices of the symbol, string and
// section-name tables are mapped to the output's, a processor- or
// OS-specific one is left to the back end, anything else becomes SHN_ABS.
unsigned
absolute_symbol_index (oxel *file, asymbol *sym, uint32_t shndx_in)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  elf_output_data *out = od->output;
  switch (shndx_in)
    {
    case 0xffffff40:
      return od->symtab_index;
    case 0xffffff41:
      return od->dynsym_index;
    case 0xffffff42:
      return out->strtab_index;
    case 0xffffff43:
      return od->file_header.e_shstrndx;
    case 0xffffff44:
      // Without an extended index section in the output there is nothing to map to, and the symbol
      // becomes plain absolute.
      return od->shndx_sections != nullptr ? od->shndx_sections->index : SHN_ABS;
    case SHN_ABS:
    case SHN_COMMON:
      return SHN_ABS;
    default:
      // Without a back-end hook the processor- or OS-specific index passes through unchanged.
      if (shndx_in >= SHN_LOPROC && shndx_in <= SHN_HIOS)
        return bed->os_section_index != nullptr ? bed->os_section_index (file, sym) : shndx_in;
      else if (shndx_in >= 0xffffff45 && shndx_in <= 0xfffffffe)
        {
          // Only reported: the symbol is still written, as absolute, and the output goes on.
          _oxel_report_error ("%pB: Unable to handle section index %x in ELF symbol.  Using ABS instead.",
                              file, shndx_in);
          return SHN_ABS;
        }
      else
        return SHN_ABS;
    }
}

// The st_info of SYM in the output: its type from its flags and section
// (and the back end's classification for a symbol read from ELF,
// FROM_ELF), and its binding; section symbols and common symbols have
// their own rules.
uint8_t
symbol_info (oxel *file, const asymbol *sym, bool from_elf, bool section_symbol, bool common)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  unsigned type;
  // The first matching flag wins, so a symbol flagged both as indirect function and as function
  // becomes STT_GNU_IFUNC.
  if ((sym->flags & SYMBOL_THREAD_LOCAL) != 0)
    type = STT_TLS;
  else if ((sym->flags & SYMBOL_INDIRECT_FUNCTION) != 0)
    type = STT_GNU_IFUNC;
  else if ((sym->flags & SYMBOL_FUNCTION) != 0)
    type = STT_FUNC;
  else if ((sym->flags & SYMBOL_OBJECT) != 0)
    type = STT_OBJECT;
  else if ((sym->flags & SYMBOL_RELC) != 0)
    type = STT_RELC;
  else if ((sym->flags & SYMBOL_SRELC) != 0)
    type = STT_SRELC;
  else
    type = STT_NOTYPE;
  // A thread-local section overrides whatever the flags said, and does so before the back end's
  // hook looks at the type.
  if ((sym->section->flags & THREAD_LOCAL) != 0)
    type = STT_TLS;
  if (from_elf && bed->classify_symbol_type != nullptr)
    type = (unsigned) bed->classify_symbol_type (bed, (int) type);

  // The order of these cases matters: section symbols, commons, undefined and file symbols are
  // settled before the plain binding flags. Among those flags local beats unique, unique beats
  // weak and weak beats global; a symbol with none of them is local.
  unsigned bind;
  if (section_symbol)
    {
      bind = (sym->flags & SYMBOL_GLOBAL) != 0 ? STB_GLOBAL : STB_LOCAL;
      type = STT_SECTION;
    }
  else if (common)
    {
      bind = STB_GLOBAL;
      // A thread-local common keeps STT_TLS; other commons get STT_COMMON or STT_OBJECT. When the
      // file asks for conversion its own setting decides, otherwise the symbol's flag does.
      if (type != STT_TLS)
        {
          bool stt_common = (file->flags & OXEL_CONVERT_ELF_COMMON) != 0
                              ? (file->flags & OXEL_USE_ELF_STT_COMMON) != 0
                              : (sym->flags & SYMBOL_ELF_COMMON) != 0;
          type = stt_common ? STT_COMMON : STT_OBJECT;
        }
    }
  else if (sym->section == &oxel_und_section)
    bind = (sym->flags & SYMBOL_WEAK) != 0 ? STB_WEAK : STB_GLOBAL;
  else if ((sym->flags & SYMBOL_FILE) != 0)
    {
      bind = STB_LOCAL;
      type = STT_FILE;
    }
  else if ((sym->flags & SYMBOL_LOCAL) != 0)
    bind = STB_LOCAL;
  else if ((sym->flags & SYMBOL_UNIQUE) != 0)
    bind = STB_GNU_UNIQUE;
  else if ((sym->flags & SYMBOL_WEAK) != 0)
    bind = STB_WEAK;
  else if ((sym->flags & SYMBOL_GLOBAL) != 0)
    bind = STB_GLOBAL;
  else
    bind = STB_LOCAL;
  // Binding in the high four bits, type in the low four: a global function, binding 1 and type 2,
  // gives 0x12.
  return (uint8_t) ((bind << 4) | (type & 0xf));
}

// Gives every section of FILE its section symbol (one of the output
// symbols, or the section's own when none is), and orders the output
// symbols locals first, each symbol's user_data its position + 1; the count
// of locals and of all in *LOCALS_OUT and *TOTAL_OUT.
bool
order_output_symbols (oxel *file, unsigned *locals_out, unsigned *total_out)
{
  elf_output_data *out = oxel_elf_object_data (file)->output;

  // One slot per section index of this file for its section symbol.
  unsigned slots = 0;
  // Sized by the highest index, not by the number of sections, as indices may have gaps: sections
  // 0 and 2 need 3 slots.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if ((unsigned) s->index + 1 > slots)
      slots = (unsigned) s->index + 1;
  // Zeroed, because a null slot means that the section has no symbol yet. The extra entry keeps
  // the request above zero bytes when there are no sections.
  auto **section_symbols = static_cast<asymbol **> (oxel_arena_zalloc (file, (oxel_size_type) (slots + 1)
                                                                                 * sizeof (asymbol *)));
  if (section_symbols == nullptr)
    return false;
  out->section_symbols = section_symbols;
  out->section_symbol_count = slots;

  asymbol **symbols = file->output_symbols;
  unsigned count = file->symbol_count;
  // The slot for S, or for its output section when S belongs to another file; null when neither is
  // a section of this file.
  auto slot_of = [&] (asection *s) -> asymbol ** {
    if (s != nullptr && s->owner != file)
      s = s->output_section;
    if (s == nullptr || s->owner != file || (unsigned) s->index >= slots)
      return nullptr;
    return &section_symbols[s->index];
  };
  // Picks section symbols that mark the very start of an output section. If several qualify for
  // one section the last takes the slot, though the others keep their own table entries.
  for (unsigned i = 0; i < count; i++)
    {
      asymbol *sym = symbols[i];
      asection *s = sym->section;
      if ((sym->flags & (SYMBOL_SECTION | SYMBOL_SECTION_USED)) == (SYMBOL_SECTION | SYMBOL_SECTION_USED)
          && sym->value == 0 && s != nullptr && s->offset_in_output == 0 && s != &oxel_abs_section
          && !section_discarded (s))
        if (asymbol **slot = slot_of (s))
          *slot = sym;
    }

  // Counted before anything is placed, since the first global's position is the number of locals.
  unsigned locals = 0, globals = 0;
  for (unsigned i = 0; i < count; i++)
    if (!symbol_ignored (symbols[i]))
      (symbol_is_global (file, symbols[i]) ? globals : locals)++;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (s->symbol != nullptr && !symbol_ignored (s->symbol) && section_symbols[s->index] == nullptr)
      (symbol_is_global (file, s->symbol) ? globals : locals)++;

  unsigned total = locals + globals;
  auto **ordered = static_cast<asymbol **> (oxel_arena_alloc (file, (oxel_size_type) (total + 1) * sizeof (asymbol *)));
  if (ordered == nullptr)
    return false;
  unsigned placed_locals = 0, placed_globals = 0;
  // With 3 locals, the first global goes to position 3 and gets user_data 4. The added 1 skips
  // ELF's null symbol and leaves 0 free to mean "no index".
  auto place = [&] (asymbol *sym) {
    unsigned position = symbol_is_global (file, sym) ? locals + placed_globals++ : placed_locals++;
    ordered[position] = sym;
    sym->user_data = (void *) (uintptr_t) (position + 1);
  };
  for (unsigned i = 0; i < count; i++)
    if (!symbol_ignored (symbols[i]))
      place (symbols[i]);
  // The condition must match the counting loop above; a difference would make locals run into the
  // globals or overrun the array.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (s->symbol != nullptr && !symbol_ignored (s->symbol) && section_symbols[s->index] == nullptr)
      {
        place (s->symbol);
        section_symbols[s->index] = s->symbol;
      }
  ordered[total] = nullptr;
  // The sorted list, with the added section symbols, replaces the file's own list, so later users
  // see the symbols in output order.
  file->output_symbols = ordered;
  file->symbol_count = total;
  *locals_out = locals;
  *total_out = total;
  return true;
}

// Orders the symbols, converts each into a record, lays out the strings and only then writes the
// ELF bytes. Section indices must be assigned beforehand, as index_for_section reads them. On
// success the caller receives the string builder and the file data keeps the symbol buffer; on
// failure *STRINGS_OUT is null.
template <typename C>
bool
write_symbols (oxel *file, elf_string_table_builder **strings_out, bool relocatable)
{
  const elf_backend_data *bed = get_elf_backend_data (file);
  elf_object_data *od = oxel_elf_object_data (file);
  *strings_out = nullptr;

  unsigned locals, total;
  if (!order_output_symbols (file, &locals, &total))
    return false;
  asymbol **ordered = file->output_symbols;

  // Conversion.
  elf_string_table_builder *strings = _oxel_elf_strtab_create ();
  if (strings == nullptr)
    return false;
  // Destroys the builder on an early return. Success clears the pointer first, so the destroy
  // function is then called with null.
  struct builder_release
  {
    elf_string_table_builder *b;
    ~builder_release () { _oxel_elf_strtab_destroy (b); }
  } release_strings {strings};

  Elf_Internal_Shdr *symtab = &od->symtab_header;
  symtab->sh_type = SHT_SYMTAB;
  symtab->sh_entsize = C::symbol_bytes;
  // ELF wants the index of the first non-local symbol here: 3 locals after the null symbol give 4.
  symtab->sh_info = locals + 1;
  symtab->sh_size = (uint64_t) (total + 1) * C::symbol_bytes;
  symtab->sh_addralign = (uint64_t) 1 << C::file_align_log2;

  elf_shndx_list_entry *shndx = od->shndx_sections;
  oxel_byte *shndx_buffer = nullptr;
  // The extended index table runs parallel to the symbol table, four bytes for each symbol, the
  // null one included.
  if (shndx != nullptr)
    {
      Elf_Internal_Shdr *h = &shndx->header;
      h->sh_type = SHT_SYMTAB_SHNDX;
      h->sh_size = (uint64_t) (total + 1) * 4;
      h->sh_entsize = 4;
      h->sh_addralign = 4;
      shndx_buffer = static_cast<oxel_byte *> (oxel_arena_zalloc (file, h->sh_size));
      if (shndx_buffer == nullptr)
        return false;
      h->contents = shndx_buffer;
    }

  // Zeroed, as is the buffer below: entry 0 is not written later, and its zeros are the null
  // symbol.
  auto *records = static_cast<output_record *> (calloc ((size_t) total + 1, sizeof (output_record)));
  heap_release release_records {records};
  auto *buffer = static_cast<oxel_byte *> (calloc ((size_t) total + 1, C::symbol_bytes));
  if (records == nullptr || buffer == nullptr)
    {
      free (buffer);
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }

  bool named_section_syms = bed->want_named_section_syms != nullptr && bed->want_named_section_syms (file);
  bool failed = false;
  for (unsigned i = 1; i <= total && !failed; i++)
    {
      asymbol *sym = ordered[i - 1];
      output_record *r = &records[i];
      Elf_Internal_Sym *e = &r->sym;
      const Elf_Internal_Sym *record = elf_record_of (sym);
      bool section_symbol = (sym->flags & SYMBOL_SECTION) != 0;

      // A local section symbol goes nameless unless the back end wants names, since its section
      // index already identifies it.
      if (section_symbol && (sym->flags & SYMBOL_GLOBAL) == 0 && !named_section_syms)
        r->name = 0;
      else
        {
          r->name = _oxel_elf_strtab_insert (strings, sym->name != nullptr ? sym->name : "", false);
          if (r->name == no_index)
            {
              failed = true;
              break;
            }
        }
      // Only symbols from ELF have these fields; for others they stay zero from calloc.
      if (record != nullptr)
        {
          e->st_size = record->st_size;
          e->st_other = record->st_other;
          e->st_target_internal = record->st_target_internal;
        }

      asection *section = sym->section;
      bool common = (section->flags & IS_COMMON) != 0 && !section_symbol;
      if (common)
        {
          // A common symbol's value is its size, which replaces any size copied from the record;
          // st_value holds the alignment instead.
          e->st_size = sym->value;
          if (record != nullptr && record->st_value != 0)
            e->st_value = record->st_value;
          else
            {
              // With no recorded alignment, use the smallest power of two not below the size,
              // capped at 16: size 6 gives 8, size 100 gives 16, size 0 gives 1.
              uint64_t align = 1;
              while (align < sym->value && align < 16)
                align <<= 1;
              e->st_value = align;
            }
          e->st_shndx = index_for_section (file, section);
        }
      else
        {
          uint64_t value = sym->value;
          // An input section's symbol is rebased onto the output section. Value 0x10 in a section
          // placed at 0x200 becomes 0x210; with a vma of 0x401000, a non-relocatable output stores
          // 0x401210.
          if (section->owner != file && section->output_section != nullptr)
            {
              value += section->offset_in_output;
              section = section->output_section;
            }
          if (!relocatable)
            value += section->vma;
          e->st_value = value;

          if (section == &oxel_abs_section && record != nullptr && record->st_shndx != 0)
            e->st_shndx = absolute_symbol_index (file, sym, record->st_shndx);
          else
            {
              unsigned index = index_for_section (file, section);
              if (index == SHN_BAD)
                {
                  // The section has no index of its own here, so a section of this file with the
                  // same name stands in; the symbol's value is left as computed.
                  asection *same = oxel_lookup_section (file, section->name);
                  index = same != nullptr ? index_for_section (file, same) : SHN_BAD;
                  if (index == SHN_BAD)
                    {
                      _oxel_report_error ("unable to find equivalent output section for symbol '%s' from section '%s'",
                                          sym->name != nullptr ? sym->name : "<Local sym>", section->name);
                      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
                      failed = true;
                      break;
                    }
                }
              e->st_shndx = index;
            }
        }

      e->st_info = symbol_info (file, sym, record != nullptr, section_symbol, common);
      r->destination = i;
    }
  if (failed)
    {
      free (buffer);
      return false;
    }
  // Checked before the layout and before any header takes the buffer, so that failing here leaves
  // the file's earlier contents pointer alone.
  if (bed->s->swap_symbol_out == nullptr)
    {
      free (buffer);
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return false;
    }

  // Offsets are final only when all names are in, which is why st_name is filled in this second
  // pass.
  _oxel_elf_strtab_lay_out (strings);
  for (unsigned i = 1; i <= total; i++)
    {
      output_record *r = &records[i];
      r->sym.st_name = r->name != 0 ? _oxel_elf_strtab_final_offset (strings, r->name) : 0;
      bed->s->swap_symbol_out (file, &r->sym, buffer + (size_t) r->destination * C::symbol_bytes,
                               shndx_buffer != nullptr ? shndx_buffer + (size_t) r->destination * 4 : nullptr);
    }
  // A layout run again after a failed one writes the table afresh: the
  // earlier buffer is this file's to let go.
  if (od->symbol_buffer != nullptr && od->symbol_buffer != buffer)
    free (od->symbol_buffer);
  // The header only borrows the buffer; symbol_buffer is what a later run frees.
  symtab->contents = buffer;
  od->symbol_buffer = buffer;

  Elf_Internal_Shdr *strtab = &od->strtab_header;
  strtab->sh_type = SHT_STRTAB;
  strtab->sh_flags = bed->strtab_flags;
  strtab->sh_addr = 0;
  strtab->sh_entsize = 0;
  strtab->sh_link = 0;
  strtab->sh_info = 0;
  strtab->sh_addralign = 1;
  // Valid only after the layout above.
  strtab->sh_size = _oxel_elf_strtab_extent (strings);

  // Disarms the guard: the builder now belongs to the caller, who still needs it to write the
  // strings.
  release_strings.b = nullptr;
  *strings_out = strings;
  return true;
}

template bool write_symbols<elf64_class> (oxel *, elf_string_table_builder **, bool);
template bool write_symbols<elf32_class> (oxel *, elf_string_table_builder **, bool);
}

// The back end's ELF class picks the record size and alignment; all else is shared.
bool
_oxel_elf_write_symbol_table (oxel *file, elf_string_table_builder **strings, bool relocatable, oxel_link_info *)
{
  if (get_elf_backend_data (file)->s->elf_class == ELFCLASS64)
    return write_symbols<elf64_class> (file, strings, relocatable);
  return write_symbols<elf32_class> (file, strings, relocatable);
}

// The cast holds only for symbols allocated as elf_symbol, as ELF files do. Synthetic symbols are
// plain records even when an ELF file owns them, so they get null as well.
Elf_Internal_Sym *
_oxel_elf_symbol_record (asymbol *sym)
{
  oxel *owner = sym->owner;
  if (owner == nullptr || owner->vector == nullptr || owner->vector->flavour != OXEL_FLAVOUR_ELF
      || (sym->flags & SYMBOL_SYNTHETIC) != 0)
    return nullptr;
  return &reinterpret_cast<elf_symbol *> (sym)->internal;
}

// Returns false when SYM has no ELF record to hold a size. The stored size reaches the output
// through write_symbols, except for a common symbol, whose size comes from its value.
bool
oxel_elf_store_symbol_size (asymbol *sym, oxel_size_type size)
{
  Elf_Internal_Sym *record = _oxel_elf_symbol_record (sym);
  if (record == nullptr)
    return false;
  record->st_size = size;
  return true;
}

// The output index of the symbol in *SYMBOL_SLOT, or -1 with an error set. It relies on the
// numbers order_output_symbols left in user_data, so the symbol table must have been ordered
// first.
int
_oxel_elf_symbol_index (oxel *file, asymbol **symbol_slot)
{
  asymbol *sym = *symbol_slot;
  unsigned index = (unsigned) (uintptr_t) sym->user_data;
  // A section symbol left out of the table borrows the index of the symbol that stands for its
  // output section.
  if (index == 0 && (sym->flags & SYMBOL_SECTION) != 0 && sym->section != nullptr)
    {
      elf_output_data *out = oxel_elf_object_data (file)->output;
      asection *s = sym->section;
      if (s->owner != file)
        s = s->output_section;
      if (s != nullptr && s->owner == file && out != nullptr && (unsigned) s->index < out->section_symbol_count
          && out->section_symbols[s->index] != nullptr)
        {
          index = (unsigned) (uintptr_t) out->section_symbols[s->index]->user_data;
          // Remembered, so the next relocation against this symbol finds the index directly.
          sym->user_data = (void *) (uintptr_t) index;
        }
    }
  if (index == 0)
    {
      _oxel_report_error ("%pB: symbol `%s' required but not present", file, sym->name);
      oxel_set_error (OXEL_ERROR_SYMBOLS_ABSENT);
      return -1;
    }
  return (int) index;
}

// Writing an XCOFF object or executable. The file is laid out the first
// time contents are written (or when it is closed): the headers, the
// section contents in list order, then the relocations of every section,
// the line numbers and the symbol table with its strings. Section contents
// go straight to their places; closing the file writes the section headers
// (with the overflow headers of 32-bit files for counts of 0xffff or more),
// the symbols, line numbers and relocations, and last the file header and
// the auxiliary header, whose fields depend on everything before.
#include "xcoff-relocs.h"
#include "xcoff-write.h"

#include <algorithm>
#include <new>

#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace
{
using namespace xcoff;

// The eleven DWARF sections an XCOFF file names in its own words.
struct dwarf_section_row
{
  // Compared as a whole name, so a longer name that merely begins like one of these does not
  // match.
  const char *name;
  // Has no bits in the low sixteen, so xcoff_sec_to_styp_flags can OR it with STYP_DWARF into one
  // flags word.
  uint32_t subtype;
};
constexpr dwarf_section_row xcoff_dwarf_sections[] = {
  {".dwinfo", 0x10000}, {".dwline", 0x20000}, {".dwpbnms", 0x30000}, {".dwpbtyp", 0x40000},
  {".dwarnge", 0x50000}, {".dwabrev", 0x60000}, {".dwstr", 0x70000},  {".dwrnges", 0x80000},
  {".dwloc", 0x90000},  {".dwframe", 0xa0000}, {".dwmac", 0xb0000},
};

// Returns a pointer into the constant table, or null for other names. The section hook uses it as
// a plain yes or no; the flag conversion also takes the subtype.
const dwarf_section_row *
dwarf_row (const char *name)
{
  for (const dwarf_section_row &row : xcoff_dwarf_sections)
    if (strcmp (row.name, name) == 0)
      return &row;
  return nullptr;
}

// Rounds VALUE up to a multiple of 2^POWER, saturating at UINT64_MAX instead of wrapping. For
// example 0x1001 with power 3 has mask 7, sum 0x1008 and result 0x1008. The layout detects the
// saturated value by its INT64_MAX check.
uint64_t
align_up (uint64_t value, unsigned power)
{
  // Shifting a 64-bit value by 64 or more is undefined, so these powers are answered before the
  // mask is built. Zero is a multiple of anything.
  if (power >= 64)
    return value == 0 ? 0 : UINT64_MAX;
  uint64_t mask = (uint64_t (1) << power) - 1;
  uint64_t sum;
  if (__builtin_add_overflow (value, mask, &sum))
    return UINT64_MAX;
  return sum & ~mask;
}

// The answer can change during layout, which sets EXEC_P for a file with a start address. Header
// sizes derived from it hold only after that point.
bool
is_executable (const oxel *file)
{
  return (file->flags & EXEC_P) != 0;
}

// The auxiliary header a file carries: the full one for executables, else
// by the full-header flag the full or the short one.
unsigned
aouthdr_size (const oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  if (is_executable (file) || xcoff_data (file)->full_aouthdr)
    return bd->aoutsz;
  return bd->small_aoutsz;
}

// The value 0xffff is itself the overflow mark in a 32-bit header, so a count of exactly 0xffff
// already needs the overflow header. One large count is enough, whichever of the two it is.
bool
count_overflows (const asection *section)
{
  return section->relocation_count >= 0xffff || section->lineno_count >= 0xffff;
}

// The bytes the names of debugging symbols take in ".debug".
uint64_t
debug_names_size (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < file->symbol_count; i++)
    {
      // Symbols with no native COFF entry, or with a class lacking the 0x80 bit that marks
      // debugging symbols, contribute nothing.
      coff_symbol_type *coff = coff_native_symbol (file->output_symbols[i]);
      if (coff == nullptr || (coff->native->flags & COMBINED_IS_SYM) == 0
          || (coff->native->u.syment.n_sclass & 0x80) == 0 || coff->symbol.name == nullptr)
        continue;
      size_t length = strlen (coff->symbol.name);
      // A name of up to 8 characters fits in the symbol entry itself unless the backend forces
      // long names. A longer one costs its characters, a NUL and the length prefix: 11 characters
      // with a 2-byte prefix take 14 bytes.
      if (length > 8 || bd->force_long_names)
        sum += length + 1 + bd->debug_string_prefix_length;
    }
  return sum;
}

// A short write counts as failure, just like a failed seek.
bool
write_at (oxel *file, uint64_t position, const void *bytes, size_t count)
{
  return oxel_file_seek (file, file_ptr (position), SEEK_SET) == 0
         && oxel_file_write (bytes, count, file) == file_ptr (count);
}

// COUNT is normally the return value of a swap routine that has just filled BYTES. Arguments are
// evaluated before the call, so the record is ready here, and a count of 0 is treated as a failed
// conversion.
bool
write_record (oxel *file, const void *bytes, unsigned count)
{
  return count != 0 && oxel_file_write (bytes, count, file) == file_ptr (count);
}

// Whether HOWTO is one of the XCOFF kinds (of either width), the only
// ones with an XCOFF type number.
bool
is_xcoff_howto (const reloc_howto_type *howto)
{
  // Membership is decided by address, not by contents: a copy of a table entry would be refused.
  // The 50 must stay equal to the length of both tables.
  auto in = [&] (const reloc_howto_type *table) { return howto >= table && howto < table + 50; };
  return in (xcoff_howto_table) || in (xcoff64_howto_table);
}

// The relocations of every section, at the positions the writer gave
// them. A relocation whose symbol belongs to another file is matched by
// name with the undefined symbols of the output.
bool
xcoff_write_relocs (oxel *file, uint32_t first_undefined)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  xcoff_file_data *data = xcoff_data (file);
  // The keys are views of the symbols' own names, so those names must stay in place while the map
  // lives. It is built at the first relocation that needs it, and many files never pay for it.
  std::unordered_map<std::string_view, asymbol *> undefined;
  bool undefined_known = false;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (s->relocation_count == 0)
        continue;
      // A nonzero count with neither form of relocation array means the section was set up
      // inconsistently.
      if (s->out_relocs == nullptr && s->relocation == nullptr)
        {
          OXEL_ASSERT (false);
          oxel_set_error (OXEL_ERROR_INVALID_VALUE);
          return false;
        }
      if (oxel_file_seek (file, s->rel_filepos, SEEK_SET) != 0)
        return false;
      for (uint32_t i = 0; i < s->relocation_count; i++)
        {
          // The array of pointers takes precedence; the plain array of records is used only when
          // there is none.
          const arelent *r = s->out_relocs != nullptr ? s->out_relocs[i] : &s->relocation[i];
          asymbol *symbol = r->symbol_slot != nullptr ? *r->symbol_slot : nullptr;
          if (symbol != nullptr && symbol->owner != file && symbol->name != nullptr)
            {
              if (!undefined_known)
                {
                  // Starts at the first undefined symbol of the ordered table, so defined symbols
                  // are never matched. With duplicate names emplace keeps the first one.
                  for (uint32_t j = first_undefined; j < file->symbol_count; j++)
                    if (file->output_symbols[j]->name != nullptr)
                      undefined.emplace (file->output_symbols[j]->name, file->output_symbols[j]);
                  undefined_known = true;
                }
              auto found = undefined.find (symbol->name);
              // Without a match the foreign symbol is kept, and the index check below decides
              // whether it can be written.
              if (found != undefined.end ())
                symbol = found->second;
            }
          internal_reloc out {};
          // The file stores a virtual address while the arelent is relative to its section:
          // address 0x10 in a section at 0x1000 is written as 0x1010.
          out.r_vaddr = r->address + s->vma;
          if (symbol == nullptr)
            out.r_symndx = 0;
          else if (symbol == oxel_abs_section.symbol)
            out.r_symndx = -1;
          else
            {
              int64_t index = coff_written_index (file, symbol);
              // An index outside the converted symbol table would make the file refer to an entry
              // that is not there, so the write stops with an error.
              if (index < 0 || uint64_t (index) >= data->conv_table_size)
                {
                  _oxel_report_error ("%pB: reloc against a non-existent symbol index: %ld", file, long (index));
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              out.r_symndx = int32_t (index);
            }
          // Without a howto the type and size stay 0 from the initialisation of the record.
          if (r->howto != nullptr)
            {
              // Other howto tables number their types differently, so copying howto_type from them
              // would silently select an unrelated relocation.
              if (!is_xcoff_howto (r->howto))
                {
                  _oxel_report_error ("%pB: %pA: relocation %s cannot be written in this format", file, s,
                                      r->howto->howto_name != nullptr ? r->howto->howto_name : "?");
                  oxel_set_error (OXEL_ERROR_INVALID_VALUE);
                  return false;
                }
              out.r_type = uint16_t (r->howto->howto_type);
              // Packs signedness and field length into one byte: 0x80 for signed, plus the bit
              // count less one. A signed 16-bit field gives 0x80 | 15 = 0x8f, provided size_mask
              // keeps the value 15.
              out.r_size = uint8_t ((r->howto->overflow_rule == OVERFLOW_SIGNED ? 0x80 : 0)
                                    | ((r->howto->field_bits - 1) & bd->size_mask));
            }
          // Fourteen bytes is the size of a 64-bit XCOFF relocation; the 32-bit one is smaller.
          oxel_byte raw[14];
          if (!write_record (file, raw, bd->swap_reloc_out (file, &out, raw)))
            return false;
        }
    }
  return true;
}

// The overflow header that carries the true counts of SECTION.
internal_scnhdr
overflow_header (const asection *section)
{
  internal_scnhdr h {};
  // Copies the seven characters only; the eighth byte of the name is already zero.
  memcpy (h.s_name, ".ovrflo", 7);
  // The address fields carry the counts and the count fields carry the section number. For section
  // 2 with 70000 relocations, its own header says 0xffff, while this one has s_paddr 70000 and
  // s_nreloc 2.
  h.s_paddr = section->relocation_count;
  h.s_vaddr = section->lineno_count;
  h.s_relptr = uint64_t (section->rel_filepos);
  h.s_lnnoptr = uint64_t (section->line_filepos);
  h.s_nreloc = uint64_t (section->target_index);
  h.s_nlnno = uint64_t (section->target_index);
  h.s_flags = STYP_OVRFLO;
  return h;
}

// Used only when no CPU type was recorded in the file data. Any architecture besides these two
// ends in an abort.
unsigned
cpu_type_of (const oxel *file)
{
  uint32_t arch = oxel_arch_of (file);
  uint64_t mach = oxel_mach_of (file);
  if (arch == OXEL_ARCH_POWERPC)
    return mach == 32 ? 3 : mach == 620 ? 2 : 1;
  if (arch == OXEL_ARCH_RS6000)
    return 4;
  OXEL_ABORT ();
}
}

// Chooses the type from the name first and from the flags only for names it does not know, so a
// section called ".data" is data even if flagged as code. The order of the flag tests matters too:
// CODE wins over DATA, and DATA over READONLY.
uint32_t
xcoff_sec_to_styp_flags (const char *name, flagword flags)
{
  uint32_t styp;
  if (strcmp (name, ".text") == 0)
    styp = STYP_TEXT;
  else if (strcmp (name, ".data") == 0)
    styp = STYP_DATA;
  else if (strcmp (name, ".bss") == 0)
    styp = STYP_BSS;
  else if (oxel_str_has_prefix (name, ".debug"))
    styp = strcmp (name, ".debug") == 0 ? STYP_DEBUG : STYP_INFO;
  else if (oxel_str_has_prefix (name, ".zdebug") || oxel_str_has_prefix (name, ".stab"))
    styp = STYP_INFO;
  else if (strcmp (name, ".tdata") == 0)
    styp = STYP_TDATA;
  else if (strcmp (name, ".tbss") == 0)
    styp = STYP_TBSS;
  else if (strcmp (name, ".pad") == 0)
    styp = STYP_PAD;
  else if (strcmp (name, ".loader") == 0)
    styp = STYP_LOADER;
  else if (strcmp (name, ".except") == 0)
    styp = STYP_EXCEPT;
  else if (strcmp (name, ".typchk") == 0)
    styp = STYP_TYPCHK;
  else if ((flags & DEBUGGING) != 0)
    {
      // Reached only with the DEBUGGING flag. ".dwline" becomes STYP_DWARF | 0x20000, while an
      // unknown debugging name gets type 0.
      const dwarf_section_row *row = dwarf_row (name);
      styp = row != nullptr ? STYP_DWARF | row->subtype : 0;
    }
  else if ((flags & CODE) != 0)
    styp = STYP_TEXT;
  else if ((flags & DATA) != 0)
    styp = STYP_DATA;
  else if ((flags & READONLY) != 0)
    styp = STYP_OVRFLO | STYP_TEXT;
  else if ((flags & LOAD) != 0)
    styp = STYP_TEXT;
  else if ((flags & ALLOC) != 0)
    styp = STYP_BSS;
  else
    styp = 0;
  // Added on top of whichever type was chosen above, not in place of it.
  if ((flags & (NEVER_LOAD | SEC_COFF_SHARED_LIBRARY)) != 0)
    styp |= STYP_NOLOAD;
  return styp;
}

// The storage comes zeroed from the file's arena, so only defaults other than zero are set, and
// the data is attached once complete.
bool
xcoff_mkobject (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  auto *data = static_cast<xcoff_file_data *> (oxel_arena_zalloc (file, sizeof (xcoff_file_data)));
  if (data == nullptr)
    return false;
  data->modtype[0] = '1';
  data->modtype[1] = 'L';
  // Means "not set": coff_write_object_contents then derives the CPU type from the architecture.
  // Zero could not serve, being taken as a recorded value.
  data->cputype = -1;
  data->text_align_power = 2;
  data->symesz = bd->symesz;
  data->auxesz = bd->auxesz;
  data->linesz = bd->linesz;
  file->format_data = data;
  return true;
}

bool
xcoff_new_section_hook (oxel *file, asection *section)
{
  // The hook tolerates a file without format data and then uses the same alignment defaults that
  // xcoff_mkobject sets up.
  const xcoff_file_data *data = xcoff_data (file);
  int text_power = data != nullptr ? data->text_align_power : 2;
  int data_power = data != nullptr ? data->data_align_power : 0;
  const char *name = section->name != nullptr ? section->name : "";
  unsigned power = 3;
  unsigned storage_class = C_STAT;
  // A power of 0 stands for "not given" and leaves the default of 3, which is 8-byte alignment.
  if (text_power != 0 && strcmp (name, ".text") == 0)
    power = unsigned (text_power);
  else if (data_power != 0 && strcmp (name, ".data") == 0)
    power = unsigned (data_power);
  else if (dwarf_row (name) != nullptr)
    {
      power = 0;
      storage_class = C_DWARF;
    }
  // A negative power becomes a huge value when converted to unsigned, and this clamp catches that
  // as well.
  section->align_log2 = power > 63 ? 63 : power;

  if (!_oxel_generic_init_section (file, section))
    return false;
  auto *native = static_cast<combined_entry_type *> (oxel_arena_zalloc (file, 10 * sizeof (combined_entry_type)));
  if (native == nullptr)
    return false;
  // Marks the first entry as a symbol; debug_names_size, for one, skips entries without this flag.
  native->flags = COMBINED_IS_SYM;
  native->u.syment.n_type = 0;
  native->u.syment.n_sclass = uint8_t (storage_class);
  reinterpret_cast<coff_symbol_type *> (section->symbol)->native = native;

  // ".stabstr" also begins with ".stab", so it has to be tested first. These cases override the
  // power chosen above; the string section gets no padding at all.
  if (oxel_str_has_prefix (name, ".stabstr"))
    section->align_log2 = 0;
  else if (oxel_str_has_prefix (name, ".stab"))
    section->align_log2 = 2;
  else if (strcmp (name, ".ctors") == 0 || strcmp (name, ".dtors") == 0)
    section->align_log2 = 2;
  return true;
}

bool
xcoff_set_arch_mach (oxel *file, uint32_t architecture, uint64_t machine)
{
  if (!_oxel_generic_set_machine (file, architecture, machine))
    return false;
  if (architecture != OXEL_ARCH_UNKNOWN && architecture != OXEL_ARCH_POWERPC && architecture != OXEL_ARCH_RS6000)
    return false;
  OXEL_ASSERT (file->vector->flavour == OXEL_FLAVOUR_XCOFF);
  return true;
}

// Fixes the place of each section with contents and the start of the relocations. Section sizes,
// flags and the counts tested by count_overflows must be final by now, since output_started keeps
// the callers from running it again.
bool
coff_compute_section_file_positions (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  xcoff_file_data *data = xcoff_data (file);

  // Must come before the headers are measured and sections numbered, because creating ".debug"
  // adds a section and with it a header.
  if (file->symbol_count != 0)
    {
      uint64_t names = debug_names_size (file);
      if (names != 0)
        {
          asection *debug = oxel_lookup_section (file, ".debug");
          if (debug == nullptr)
            debug = oxel_add_section_with_flags (file, ".debug", 0);
          if (debug == nullptr)
            OXEL_ABORT ();
          debug->size = names;
          debug->flags |= CONTENTS;
        }
    }
  // Has to precede the position computation: EXEC_P selects the full auxiliary header and the
  // executable padding rules below.
  if (file->start_address != 0)
    file->flags |= EXEC_P;

  uint64_t position = bd->filhsz + aouthdr_size (file);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    position += uint64_t (bd->scnhsz) * (count_overflows (s) ? 2 : 1);

  // Drops the lookup table by section number, since the numbers are about to be assigned anew.
  data->section_by_index = nullptr;
  data->section_by_index_count = 0;

  // Numbering starts at 1 because 0 stands for "no section" in the auxiliary header fields.
  unsigned number = 1;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    s->target_index = int (number++);
  // NUMBER is now one more than the count of sections, so with a limit of N at most N - 2 sections
  // pass.
  if (number >= bd->max_section_count)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      _oxel_report_error ("%pB: too many sections (%d)", file, int (number));
      return false;
    }

  asection *previous = nullptr;
  bool last_changed = false;
  bool executable = is_executable (file);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      // Sections without contents take no file space and are not given a file position here.
      if ((s->flags & CONTENTS) == 0)
        continue;
      // Keeps the size before the padding that the steps below may add.
      s->prior_size = s->size;
      if (executable)
        {
          uint64_t before = position;
          position = align_up (position, s->align_log2);
          bool after_tdata = previous != nullptr && strcmp (previous->name, ".tdata") == 0;
          // In an executable, file offset and address of .text and .data must agree modulo 4096 so
          // that pages can be mapped. With position 0x1234 and vma 0x10000100, want is 0x100 and
          // have 0x234, so the step is 0xecc and the section starts at 0x2100. A .data or .text
          // right after .tdata is not moved.
          if ((s->flags & LOAD) != 0 && (strcmp (s->name, ".text") == 0 || strcmp (s->name, ".data") == 0)
              && !after_tdata)
            {
              int64_t want = int64_t (s->vma % 4096);
              int64_t have = int64_t (position % 4096);
              uint64_t step = want >= have ? uint64_t (want - have) : uint64_t (4096 + want - have);
              position = position > UINT64_MAX - step ? UINT64_MAX : position + step;
            }
          // A loaded predecessor grows to cover the gap, so that its contents and this section
          // stay adjacent in the file. In the example above it gains 0xecc bytes.
          if (previous != nullptr && (previous->flags & LOAD) != 0)
            previous->size += position - before;
        }
      // File positions are signed, and the saturated values from the sums above also end up here.
      if (position > uint64_t (INT64_MAX))
        {
          oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
          return false;
        }
      s->filepos = file_ptr (position);
      uint64_t old_size = s->size;
      if (executable)
        {
          // Here the end position is aligned, whereas an object file has its size aligned,
          // whatever the start. In an object a size of 13 with power 2 becomes 16.
          uint64_t end = position > UINT64_MAX - s->size ? UINT64_MAX : position + s->size;
          uint64_t aligned = align_up (end, s->align_log2);
          s->size += aligned - end;
          position = aligned;
        }
      else
        {
          s->size = align_up (s->size, s->align_log2);
          position = position > UINT64_MAX - s->size ? UINT64_MAX : position + s->size;
        }
      // Overwritten for each section with contents, so after the loop it tells only whether the
      // last one was padded.
      last_changed = s->size != old_size;
      previous = s;
    }

  // Callers write just the bytes they have, so nothing would fill the padding of the last section.
  // One zero byte at its end makes the file reach that far.
  if (last_changed)
    {
      const oxel_byte zero = 0;
      if (!write_at (file, position - 1, &zero, 1))
        return false;
    }
  // Relocations start at a multiple of 8.
  data->reloc_base = align_up (position, 3);
  file->output_started = 1;
  return true;
}

// The first call triggers the layout, so later changes to section sizes or to the set of sections
// no longer move anything.
bool
xcoff_set_section_contents (oxel *file, asection *section, const void *bytes, file_ptr offset,
                            oxel_size_type count)
{
  if (!file->output_started && !coff_compute_section_file_positions (file))
    return false;
  // Position 0 belongs to the file header and so means the section has no place in the file. The
  // bytes are dropped and the call succeeds.
  if (section->filepos == 0)
    return true;
  if (oxel_file_seek (file, section->filepos + offset, SEEK_SET) != 0)
    return false;
  if (count == 0)
    return true;
  return oxel_file_write (bytes, count, file) == file_ptr (count);
}

// Predicts the header size during a link, before the output's own counts are known, by adding up
// the counts of the input sections. Returns -1 when memory runs out.
int
xcoff_sizeof_headers (oxel *file, oxel_link_info *info)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  int size = int (bd->filhsz + (xcoff_data (file)->full_aouthdr ? bd->aoutsz : 28)
                  + file->section_count * bd->scnhsz);
  if (info == nullptr || info->strip_mode == 3)
    return size;
  // Section indexes may have gaps, so the arrays are sized by the largest index instead of the
  // section count.
  int largest = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    largest = std::max (largest, s->index);
  struct counts
  {
    uint64_t relocs, lines;
  };
  std::unique_ptr<counts[]> sums (new (std::nothrow) counts[size_t (largest) + 1] ());
  if (sums == nullptr)
    return -1;
  // The sections still in the output's list, by index.
  std::unique_ptr<const asection *[]> listed (new (std::nothrow) const asection *[size_t (largest) + 1] ());
  if (listed == nullptr)
    return -1;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    if (s->index >= 0)
      listed[s->index] = s;
  for (oxel *input = info->first_input; input != nullptr; input = input->link_next)
    for (asection *s = input->sections; s != nullptr; s = s->next)
      {
        asection *out = s->output_section;
        // An input section may point to an output section that was taken off the list, whose index
        // another one could now have. Comparing the pointer keeps its counts out of the wrong sum.
        if (out == nullptr || out->owner != file || out->index < 0 || out->index > largest
            || listed[out->index] != out)
          continue;
        sums[out->index].relocs += s->relocation_count;
        sums[out->index].lines += s->lineno_count;
      }
  // Overflow depends on the sum: inputs with 40000 and 30000 relocations give 70000, which needs
  // one more 40-byte header although neither does alone. Line numbers do not count under strip
  // mode 1.
  for (int i = 0; i <= largest; i++)
    if (sums[i].relocs >= 0xffff || (sums[i].lines >= 0xffff && info->strip_mode != 1))
      size += 40;
  return size;
}

// Needs no link information, because 64-bit headers hold the full counts and no overflow headers
// are written. Without the full auxiliary header nothing is added for it.
int
xcoff64_sizeof_headers (oxel *file, oxel_link_info *)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  return int (bd->filhsz + (xcoff_data (file)->full_aouthdr ? bd->aoutsz : 0) + file->section_count * bd->scnhsz);
}

bool
coff_write_object_contents (oxel *file)
{
  const xcoff_backend_data *bd = xcoff_backend (file);
  xcoff_file_data *data = xcoff_data (file);
  // Set in advance so that the plain "return false" after a failed seek or write reports a system
  // error; more specific failures replace it.
  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
  uint64_t line_bytes = 0;
  if (data->linked)
    for (asection *s = file->sections; s != nullptr; s = s->next)
      line_bytes += uint64_t (s->lineno_count) * bd->linesz;
  else
    line_bytes = coff_count_line_entries (file) * bd->linesz;

  if (!file->output_started && !coff_compute_section_file_positions (file))
    return false;

  // Relocations, then line numbers, then the symbol table.
  uint64_t reloc_bytes = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    reloc_bytes += uint64_t (s->relocation_count) * bd->relsz;
  // With a base of 0x400, ten relocations of 10 bytes and three line entries of 6 bytes, the lines
  // start at 0x464 and the symbols at 0x476.
  uint64_t reloc_position = data->reloc_base;
  uint64_t line_position = reloc_position + reloc_bytes;
  uint64_t symbol_position = line_position + line_bytes;
  // The second test catches a sum that wrapped around past zero.
  if (symbol_position > uint64_t (INT64_MAX) || symbol_position < reloc_position)
    {
      oxel_set_error (OXEL_ERROR_FILE_TOO_LARGE);
      return false;
    }
  // Hands out the positions in list order. This must precede the section headers, which store
  // them, and xcoff_write_relocs, which seeks to them.
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      if (s->lineno_count != 0)
        {
          s->line_filepos = s->moving_line_filepos = file_ptr (line_position);
          line_position += uint64_t (s->lineno_count) * bd->linesz;
        }
      else
        s->line_filepos = 0;
      if (s->relocation_count != 0)
        {
          s->rel_filepos = file_ptr (reloc_position);
          reloc_position += uint64_t (s->relocation_count) * bd->relsz;
        }
      else
        s->rel_filepos = 0;
    }

  // Section headers, then the overflow headers of 32-bit files.
  if (oxel_file_seek (file, file_ptr (bd->filhsz + aouthdr_size (file)), SEEK_SET) != 0)
    return false;
  internal_filehdr header {};
  asection *text = nullptr, *data_section = nullptr, *bss = nullptr, *tdata = nullptr, *tbss = nullptr;
  asection *loader = nullptr;
  bool any_relocs = false, any_lines = false;
  // Large enough for a 64-bit section header, the bigger of the two kinds at 72 bytes.
  oxel_byte raw[72];
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      internal_scnhdr h {};
      // The name field is 8 bytes: longer names are cut, and a name of exactly 8 has no
      // terminator.
      memcpy (h.s_name, s->name, strnlen (s->name, 8));
      h.s_paddr = s->lma;
      h.s_vaddr = s->vma;
      h.s_size = s->size;
      h.s_scnptr = s->size != 0 && (s->flags & (LOAD | CONTENTS)) != 0 ? uint64_t (s->filepos) : 0;
      h.s_relptr = uint64_t (s->rel_filepos);
      h.s_lnnoptr = uint64_t (s->line_filepos);
      h.s_nreloc = s->relocation_count;
      h.s_nlnno = s->lineno_count;
      // Both fields get the mark even if only one count is too large; the overflow header then
      // carries both true values.
      if (!bd->is64 && count_overflows (s))
        h.s_nreloc = h.s_nlnno = 0xffff;
      h.s_flags = xcoff_sec_to_styp_flags (s->name, s->flags);
      header.f_nscns++;
      if (strcmp (s->name, ".text") == 0)
        text = s;
      else if (strcmp (s->name, ".data") == 0)
        data_section = s;
      else if (strcmp (s->name, ".bss") == 0)
        bss = s;
      else if (strcmp (s->name, ".tdata") == 0)
        tdata = s;
      else if (strcmp (s->name, ".tbss") == 0)
        tbss = s;
      else if (strcmp (s->name, ".loader") == 0)
        loader = s;
      any_relocs |= s->relocation_count != 0;
      any_lines |= s->lineno_count != 0;
      if (!write_record (file, raw, bd->swap_scnhdr_out (file, &h, raw)))
        return false;
    }
  // A second pass, so that these headers follow all the ordinary ones and leave the section
  // numbers unchanged. Each also counts in f_nscns.
  if (!bd->is64)
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (count_overflows (s))
        {
          internal_scnhdr h = overflow_header (s);
          if (!write_record (file, raw, bd->swap_scnhdr_out (file, &h, raw)))
            return false;
          header.f_nscns++;
        }

  // A fixed time stamp keeps the output independent of the moment of writing.
  header.f_timdat = 0;
  header.f_opthdr = aouthdr_size (file);
  if (!any_relocs)
    header.f_flags |= F_RELFLG;
  if (!any_lines)
    header.f_flags |= F_LNNO;
  if (is_executable (file))
    header.f_flags |= F_EXEC;
  header.f_flags |= file->vector->data_byte_order == OXEL_ENDIAN_BIG ? F_AR32W : F_AR32WR;
  if ((file->flags & DYNAMIC) != 0)
    header.f_flags |= F_SHROBJ;
  if (loader != nullptr)
    header.f_flags |= F_DYNLOAD;
  uint32_t arch = oxel_arch_of (file);
  if (arch == OXEL_ARCH_POWERPC || arch == OXEL_ARCH_RS6000)
    {
      OXEL_ASSERT (file->vector->flavour == OXEL_FLAVOUR_XCOFF);
      header.f_magic = bd->magic;
    }

  internal_aouthdr aout {};
  // D_PAGED takes precedence when WP_TEXT is set as well.
  aout.magic = (file->flags & D_PAGED) != 0 ? 0x10b : (file->flags & WP_TEXT) != 0 ? 0x108 : 0x107;
  aout.vstamp = 2;
  data->sym_filepos = symbol_position;

  if (data->linked)
    ;   // the final link wrote the symbols, line numbers and relocations
  else if (file->symbol_count != 0)
    {
      coff_write_state state;
      data->write_state = &state;
      // Clears the pointer to the local state on each way out of this block, so the file data
      // never keeps the address of a dead stack object.
      struct reset
      {
        xcoff_file_data *d;
        ~reset () { d->write_state = nullptr; }
      } guard {data};
      uint32_t first_undefined = 0;
      if (!coff_order_output_symbols (file, &first_undefined))
        return false;
      coff_resolve_symbol_links (file);
      // The chain stops at the first failure. Relocations come after the symbols are ordered,
      // since they need both first_undefined and the written symbol indexes.
      if (!coff_write_symbol_table (file) || !coff_write_line_numbers (file)
          || !xcoff_write_relocs (file, first_undefined))
        return false;
    }
  else if (any_relocs && !xcoff_write_relocs (file, 0))
    return false;
  if (file->symbol_count == 0 && !data->linked)
    data->raw_syment_count = 0;

  // Tested only now because the count of raw entries is final once the symbols have been written.
  // A file with symbols loses F_RELFLG even if it has no relocations.
  if (data->raw_syment_count != 0)
    {
      header.f_symptr = symbol_position;
      header.f_flags &= ~F_RELFLG;
    }
  else
    {
      header.f_symptr = 0;
      header.f_flags |= F_LSYMS;
    }
  header.f_nsyms = data->raw_syment_count;

  if (text != nullptr)
    {
      aout.tsize = text->size;
      aout.text_start = text->size != 0 ? text->vma : 0;
    }
  if (data_section != nullptr)
    {
      aout.dsize = data_section->size;
      aout.data_start = data_section->size != 0 ? data_section->vma : 0;
    }
  if (bss != nullptr)
    {
      aout.bsize = bss->size;
      // Lets data_start cover a .bss placed below .data: with .data at 0x2000 and .bss at 0x1800
      // it becomes 0x1800. If data_start is 0 the test cannot succeed.
      if (aout.bsize != 0 && bss->vma < aout.data_start)
        aout.data_start = bss->vma;
    }
  aout.entry = file->start_address;

  if (data->full_aouthdr)
    {
      aout.vstamp = 2;
      aout.o_snentry = unsigned (data->snentry) & 0xffff;
      // Without an entry section the entry address is replaced by all ones, since 0 could be a
      // real address.
      if (aout.o_snentry == 0)
        aout.entry = UINT64_MAX;
      aout.o_sntext = text != nullptr ? unsigned (text->target_index) : 0;
      aout.o_algntext = text != nullptr ? text->align_log2 : 0;
      aout.o_sndata = data_section != nullptr ? unsigned (data_section->target_index) : 0;
      aout.o_algndata = data_section != nullptr ? data_section->align_log2 : 0;
      aout.o_snloader = loader != nullptr ? unsigned (loader->target_index) : 0;
      aout.o_snbss = bss != nullptr ? unsigned (bss->target_index) : 0;
      aout.o_sntdata = tdata != nullptr ? unsigned (tdata->target_index) : 0;
      aout.o_flags = 0;
      aout.o_sntbss = tbss != nullptr ? unsigned (tbss->target_index) : 0;
      aout.o_toc = data->toc;
      aout.o_sntoc = unsigned (data->sntoc) & 0xffff;
      memcpy (aout.o_modtype, data->modtype, 2);
      aout.o_cputype = data->cputype != -1 ? unsigned (data->cputype) & 0xffff : cpu_type_of (file);
      aout.o_maxstack = data->maxstack;
      aout.o_maxdata = data->maxdata;
    }

  // One buffer serves both headers in turn, hence the larger of the two sizes.
  std::unique_ptr<oxel_byte[]> buffer (new (std::nothrow) oxel_byte[bd->aoutsz > bd->filhsz ? bd->aoutsz : bd->filhsz]);
  if (buffer == nullptr)
    {
      oxel_set_error (OXEL_ERROR_OUT_OF_MEMORY);
      return false;
    }
  if (oxel_file_seek (file, 0, SEEK_SET) != 0
      || !write_record (file, buffer.get (), bd->swap_filehdr_out (file, &header, buffer.get ())))
    return false;
  // The buffer has room for a full header, but only the size promised in f_opthdr is written, so a
  // short header is the front part of the converted one.
  unsigned aout_bytes = aouthdr_size (file);
  if (aout_bytes != 0)
    {
      bd->swap_aouthdr_out (file, &aout, buffer.get ());
      if (oxel_file_write (buffer.get (), aout_bytes, file) != file_ptr (aout_bytes))
        return false;
    }
  return true;
}

bool
xcoff_copy_private_file_data (oxel *input, oxel *output)
{
  // Files of different formats have no common private data; copying nothing still counts as
  // success.
  if (input->vector != output->vector || input->format_data == nullptr || output->format_data == nullptr)
    return true;
  xcoff_file_data *in = xcoff_data (input);
  xcoff_file_data *out = xcoff_data (output);
  out->full_aouthdr = in->full_aouthdr;
  out->toc = in->toc;
  // Section numbers differ between the two files, so a number is followed from the input section
  // to its output section. A section that was dropped, or went to another file, yields 0.
  auto output_number = [&] (int number) {
    if (number == 0)
      return 0;
    asection *s = coff_section_of_index (input, number);
    return s != nullptr && s->output_section != nullptr && s->output_section->owner == output
               ? s->output_section->target_index
               : 0;
  };
  out->sntoc = output_number (in->sntoc);
  out->snentry = output_number (in->snentry);
  out->text_align_power = in->text_align_power;
  out->data_align_power = in->data_align_power;
  memcpy (out->modtype, in->modtype, 2);
  out->cputype = in->cputype;
  out->maxdata = in->maxdata;
  out->maxstack = in->maxstack;
  return true;
}

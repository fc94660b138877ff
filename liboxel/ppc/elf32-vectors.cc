// The 32-bit PowerPC ELF format vectors and back-end records, recognition
// with the choice of machine, and the section hooks.
//
// One ABI serves System V, FreeBSD and the embedded (EABI) targets; the
// embedded one adds small-data areas reached from r13 and r2 (".sdata",
// ".sdata2" and their ".PPC.EMB" variants), ordered sections (SHT_ORDERED)
// and the ".PPC.EMB.apuinfo" note, which lists the auxiliary processing
// units (SPE, VLE, ...) the code uses and thereby names the core. VxWorks
// keeps the ABI but has a PLT of its own (its hooks come with its link
// passes).
//
// The vectors are the generic ELF32 vectors with the PowerPC operations in
// their slots; the records are the generic ELF32 record with the PowerPC
// identity and hooks.
#include "elflink/dynamic.h"
#include "ppc/elf32-link.h"

#include <cstdlib>
#include <cstring>

namespace
{
// The flag names are added with + in the table below, which equals OR as long as no flag appears
// twice in a row.
constexpr uint64_t W = SHF_WRITE;
constexpr uint64_t A = SHF_ALLOC;
constexpr uint64_t X = SHF_EXECINSTR;

// Takes the prefix length at compile time, so a row's length can't drift from its string.
constexpr elf_named_section_rule rule (const char *prefix, int32_t suffix_rule, uint32_t type, uint64_t flags)
{
  return {prefix, (int32_t) __builtin_strlen (prefix), suffix_rule, type, flags};
}

// The ".plt" row must stay first: ppc_elf_section_rule_for recognises it by the address of element
// 0. The row with a null prefix marks the end.
constexpr elf_named_section_rule named_sections[] = {
  rule (".plt", 0, SHT_NOBITS, A + X),
  rule (".sbss", -2, SHT_NOBITS, W + A),
  rule (".sbss2", -2, SHT_PROGBITS, A),
  rule (".sdata", -2, SHT_PROGBITS, W + A),
  rule (".sdata2", -2, SHT_PROGBITS, A),
  rule (".tags", 0, SHT_ORDERED, A),
  rule (PPC_APUINFO_SECTION_NAME, 0, SHT_NOTE, 0),
  rule (".PPC.EMB.sbss0", 0, SHT_PROGBITS, A),
  rule (".PPC.EMB.sdata0", 0, SHT_PROGBITS, A),
  {nullptr, 0, 0, 0, 0},
};

// The secure PLT's ".plt" holds data the dynamic linker fills.
constexpr elf_named_section_rule loaded_plt = rule (".plt", 0, SHT_PROGBITS, A);

// Copies the generic ELF32 record and overwrites the PowerPC slots, all at compile time. The
// parameters are what the flavours differ in; the VxWorks record replaces a few more hooks after
// this returns.
constexpr elf_backend_data
make_record (unsigned osabi, uint32_t target_os, uint64_t got_header_size, uint32_t features)
{
  elf_backend_data r = oxel_elf_generic_record<elf32_class> ();
  r.arch = OXEL_ARCH_POWERPC;
  r.target_id = PPC32_ELF_TARGET_ID;
  r.target_os = target_os;
  r.machine_code = EM_PPC;
  r.alt_machine_code_1 = EM_CYGNUS_POWERPC;
  r.alt_machine_code_2 = EM_PPC_OLD;
  r.osabi = (int32_t) osabi;
  r.max_page_size = 0x10000;
  r.min_page_size = 0x1000;
  r.common_page_size = 0x1000;
  r.dynamic_section_flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;

  r.rela_to_howto = ppc_elf_rela_to_howto;
  // Relocations carry explicit addends here, so there is no translation for the REL form.
  r.rel_to_howto = nullptr;
  r.accept_object = ppc_elf_accept_object;
  r.make_section_for_header = ppc_elf_section_from_header;
  r.special_section_lookup = ppc_elf_section_rule_for;
  r.prepare_section_header = ppc_elf_prepare_section_header;
  r.before_layout = ppc_elf_apuinfo_collect;
  // The VxWorks record replaces this hook, and its replacement has to write the apuinfo note
  // itself.
  r.after_write_fixups = ppc_elf_final_write;
  r.extra_phdr_count = ppc_elf_extra_phdr_count;
  r.edit_segment_map = ppc_elf_split_vle_segments;
  r.section_flag_by_name = ppc_elf_section_flag_by_name;
  r.write_special_contents = ppc_elf_apuinfo_written;
  r.plt_entry_address = ppc_elf_plt_entry_address;
  r.read_core_prstatus = ppc_elf_read_core_prstatus;
  r.read_core_psinfo = ppc_elf_read_core_psinfo;
  r.make_core_note = ppc_elf_make_core_note;
  r.make_dynamic_sections = ppc_elf_make_dynamic_sections;
  r.on_add_symbol = ppc_elf_on_add_symbol;
  r.scan_section_relocs = ppc_elf_scan_relocs;
  r.copy_symbol_dyn_info = ppc_elf_copy_symbol_dyn_info;
  r.gc_reloc_target = ppc_elf_gc_reloc_target;
  r.goes_in_hash_sections = ppc_elf_goes_in_hash_sections;
  r.reloc_class_of = ppc_elf_reloc_class_of;
  r.settle_dynamic_symbol = ppc_elf_settle_dynamic_symbol;
  r.size_sections_late = ppc_elf_size_sections_late;
  r.apply_section_relocs = ppc_elf_relocate_section;
  r.complete_dynamic_symbol = ppc_elf_complete_dynamic_symbol;
  r.complete_dynamic_sections = ppc_elf_complete_dynamic_sections;
  // Every flavour shares one relocation set: inputs of one take part in a
  // link whose output is another.
  r.relocs_interchangeable = _oxel_elf_relocs_interchangeable;
  // Local dynamic relocations all name one output section's symbol (their
  // addends are full addresses), among them those whose own output section
  // is made by the linker and has no symbol in .dynsym.
  r.pick_index_sections = _oxel_elf_pick_text_index_section;

  // Left null because the PowerPC table is reached through special_section_lookup, which can also
  // look at the section's flags; a plain table could not tell the two kinds of ".plt" apart.
  r.named_sections = nullptr;
  // Zero for System V and FreeBSD. VxWorks passes 12, the three reserved words that its PLT code
  // counts as gotplt_reserved.
  r.got_header_size = got_header_size;
  r.attr_section_type = SHT_GNU_ATTRIBUTES;
  r.stack_alignment = 16;
  r.features = features;
  return r;
}

// Builds on the vector that ppc_make_vector returns and replaces the slots where 32-bit PowerPC
// has its own routine. The twin is the vector of the opposite byte order, or null where there is
// none.
template <typename C>
constexpr oxel_format_vector
make_vector (const char *name, uint8_t probe_rank, const oxel_format_vector *twin, const elf_backend_data *record)
{
  oxel_format_vector v = ppc_make_vector<C> (name, probe_rank, twin, record);
  v.prepare[OXEL_KIND_OBJECT] = ppc_elf_new_file_data;
  v.init_section = ppc_elf_new_section_data;
  v.new_link_table = ppc_elf_link_table_new;
  v.merge_file_private = ppc_elf_merge_private_data;
  v.store_private_flags = ppc_elf_store_private_flags;
  v.make_synthetic_symbols = ppc_elf_make_synthetic_symbols;
  v.relax_one_section = ppc_elf_relax_branches;
  return v;
}

constexpr uint32_t common_features
  = ELF_FEATURE_RELA_SECTIONS_ALLOWED | ELF_FEATURE_NEW_SECTIONS_USE_RELA | ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA
    | ELF_FEATURE_RELA_ADJUSTED_GENERICALLY | elf_feature_plt_align (2) | ELF_FEATURE_GC_SUPPORTED
    | ELF_FEATURE_GOT_PLT_REFCOUNTED | ELF_FEATURE_DEFINES_GOT_SYMBOL | ELF_FEATURE_COPIES_IN_DYNBSS
    | ELF_FEATURE_READONLY_COPIES_IN_RELRO | ELF_FEATURE_EXECUTABLE_STACK_BY_DEFAULT
    | ELF_FEATURE_CACHED_CONTENTS_PRIOR_SIZE | ELF_FEATURE_RELOCS_APPLIED_SPECULATIVELY;
// Goes with the SHT_NOBITS row for ".plt". VxWorks leaves this feature out because its PLT entries
// are written into the section's contents.
constexpr uint32_t sysv_features = common_features | ELF_FEATURE_PLT_WITHOUT_CONTENTS;
// The VxWorks PLT is code in a section of its own, with its own symbol.
constexpr uint32_t vxworks_features = common_features | ELF_FEATURE_DYNAMIC_REL_SIZE_WITHOUT_PLT
                                      | ELF_FEATURE_SEPARATE_GOT_PLT | ELF_FEATURE_PLT_IS_READONLY
                                      | ELF_FEATURE_DEFINES_PLT_SYMBOL;
}

// Serves both the big-endian and the little-endian vector.
constexpr elf_backend_data oxel_elf32_powerpc_backend = make_record (ELFOSABI_NONE, 0, 0, sysv_features);
constexpr elf_backend_data oxel_elf32_powerpc_freebsd_backend = make_record (ELFOSABI_FREEBSD, 0, 0, sysv_features);
namespace
{
constexpr elf_backend_data
make_vxworks_record ()
{
  // The 12 must equal gotplt_reserved in the VxWorks link code, or PLT entries would use the wrong
  // words of ".got.plt". The hooks set below replace or add to those of make_record, so they must
  // come after it.
  elf_backend_data r = make_record (ELFOSABI_NONE, 2, 12, vxworks_features);
  r.special_section_lookup = ppc_elf_vxworks_section_rule_for;
  r.on_add_symbol = ppc_elf_vxworks_on_add_symbol;
  r.on_output_symbol = vxworks_on_output_symbol;
  r.after_write_fixups = ppc_elf_vxworks_final_write;
  r.write_output_relocs = vxworks_output_relocs;
  return r;
}

constexpr oxel_format_vector
make_vxworks_vector ()
{
  // Takes the address of the record before its definition, which works because an earlier
  // declaration names it. There is no little-endian twin.
  oxel_format_vector v = make_vector<elf32be> ("elf32-powerpc-vxworks", 1, nullptr, &oxel_elf32_powerpc_vxworks_backend);
  v.new_link_table = ppc_elf_vxworks_link_table_new;
  return v;
}
}

constexpr elf_backend_data oxel_elf32_powerpc_vxworks_backend = make_vxworks_record ();

// This vector and the little-endian one name each other as twins, so a change to one usually needs
// the same change in the other.
constexpr oxel_format_vector oxel_elf32_powerpc_vec
  = make_vector<elf32be> ("elf32-powerpc", 1, &oxel_elf32_powerpcle_vec, &oxel_elf32_powerpc_backend);
constexpr oxel_format_vector oxel_elf32_powerpcle_vec
  = make_vector<elf32le> ("elf32-powerpcle", 1, &oxel_elf32_powerpc_vec, &oxel_elf32_powerpc_backend);
constexpr oxel_format_vector oxel_elf32_powerpc_freebsd_vec
  = make_vector<elf32be> ("elf32-powerpc-freebsd", 0, nullptr, &oxel_elf32_powerpc_freebsd_backend);
constexpr oxel_format_vector oxel_elf32_powerpc_vxworks_vec = make_vxworks_vector ();

// Tells whether a file's format data may be read as 32-bit PowerPC ELF data. The tests run from
// left to right, and the target id is read only after the flavour, format and null tests have
// passed. FreeBSD and VxWorks files pass too, as their records share the target id.
bool
ppc_is_elf_file (const oxel *file)
{
  // An archive's format data is its archive data, never ELF data.
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format != OXEL_KIND_ARCHIVE && file->format_data != nullptr
         && elf_object_target_id (oxel_elf_object_data (file)) == PPC32_ELF_TARGET_ID;
}

// Allocates the PowerPC record rather than the generic one, so that later hooks find room for
// their own fields.
bool
ppc_elf_new_file_data (oxel *file)
{
  return oxel_elf_alloc_tdata (file, sizeof (ppc_elf_file_data));
}

// Attaches the PowerPC section record before the generic initialiser runs, so that it finds the
// record in place. A record that is already there is kept. The memory comes zeroed from the file's
// arena, so nothing needs freeing on failure.
bool
ppc_elf_new_section_data (oxel *file, asection *section)
{
  if (section->format_data == nullptr)
    {
      auto *data = static_cast<ppc_elf_section_data *> (oxel_arena_zalloc (file, sizeof (ppc_elf_section_data)));
      if (data == nullptr)
        return false;
      section->format_data = data;
    }
  return _oxel_elf_init_new_section (file, section);
}

// Corrects the word size first and only then looks for a more exact machine, since that search
// starts from the machine chosen here.
bool
ppc_elf_accept_object (oxel *file)
{
  // The family default is the 64-bit machine; a 32-bit file takes the
  // 32-bit default after it.
  const oxel_cpu_info *machine = oxel_arch_info_of (file);
  if (machine != nullptr && machine->is_default && machine->word_bits == 64
      && oxel_elf_object_data (file)->file_header.e_ident[EI_CLASS] == ELFCLASS32)
    {
      // Relies on the 32-bit default standing directly after the 64-bit one in the machine list.
      // If it does not, an assertion is reported and the file keeps its machine.
      const oxel_cpu_info *next = machine->next;
      if (next == nullptr || next->word_bits != 32)
        _oxel_report_assertion (OXEL_SOURCE_NAME, __LINE__);
      else
        oxel_assign_arch_info (file, next);
    }
  return ppc_elf_set_machine_from_contents (file);
}

namespace
{
// APU identifiers that name a core.
constexpr uint32_t apu_spe = 0x100;
constexpr uint32_t apu_efs = 0x101;
constexpr uint32_t apu_brlock = 0x102;
constexpr uint32_t apu_vle = 0x104;
constexpr uint32_t apu_isel = 0x40;
constexpr uint32_t apu_cachelck = 0x43;
constexpr uint32_t apu_pmr = 0x41;
constexpr uint32_t apu_rfmci = 0x42;

constexpr int64_t mach_none = 0;
// Differs from mach_none inside the scan: after an unknown unit, the PMR and RFMCI units no longer
// select a machine. To the caller, both mean that the machine stays as it is.
constexpr int64_t mach_unknown = -1;
constexpr int64_t mach_titan = 83;
constexpr int64_t mach_vle = 84;
constexpr int64_t mach_e500 = 500;
constexpr int64_t mach_e500mc = 5001;

// Folds the note's unit list into one machine number, entry by entry, so the order of entries
// matters. For example, PMR gives 83, a following ISEL turns that into 5001, and a following SPE
// into 500. A missing, short or unreadable note gives mach_none.
int64_t
machine_from_apuinfo (oxel *file)
{
  asection *s = oxel_lookup_section (file, PPC_APUINFO_SECTION_NAME);
  // The minimum size also covers the length word read at offset 4.
  if (s == nullptr || s->size < 24 || (s->flags & CONTENTS) == 0)
    return mach_none;
  oxel_byte *contents = nullptr;
  if (!oxel_malloc_and_get_section (file, s, &contents))
    {
      // The pointer starts out null, so this is valid even if nothing was allocated.
      free (contents);
      return mach_none;
    }
  int64_t machine = mach_none;
  // The length is widened to 64 bits before the header size is added, so a length near 2^32 can't
  // wrap. The loop's second test keeps reads inside the section when the stated length is too
  // large.
  uint64_t end = (uint64_t) file->vector->data_get32 (contents + 4) + PPC_APUINFO_HEADER_SIZE;
  for (uint64_t i = PPC_APUINFO_HEADER_SIZE; i < end && i + 4 <= s->size; i += 4)
    switch (file->vector->data_get32 (contents + i) >> 16)
      {
      case apu_pmr:
      case apu_rfmci:
        if (machine == mach_none)
          machine = mach_titan;
        break;
      case apu_isel:
      case apu_cachelck:
        // These units refine an earlier PMR or RFMCI finding and select nothing by themselves.
        if (machine == mach_titan)
          machine = mach_e500mc;
        break;
      case apu_spe:
      case apu_efs:
      case apu_brlock:
        // Replaces any earlier finding but VLE.
        if (machine != mach_vle)
          machine = mach_e500;
        break;
      case apu_vle:
        machine = mach_vle;
        break;
      default:
        // An unrecognised unit cancels the finding so far, VLE included; a later SPE, EFS, BRLOCK
        // or VLE entry can set one again.
        machine = mach_unknown;
        break;
      }
  free (contents);
  return machine;
}
}

// The owner is tested first because only then is the section's format data known to be ELF data. A
// null section gives false.
bool
oxel_ppc_section_is_vle (const asection *section)
{
  return section != nullptr && ppc_is_elf_file (section->owner) && section->format_data != nullptr
         && (oxel_elf_section_data (section)->this_hdr.sh_flags & SHF_PPC_VLE) != 0;
}

// Narrows the machine using the VLE section flag first and the apuinfo note second. Finding
// nothing is no error: the current machine stays and the result is still true.
bool
ppc_elf_set_machine_from_contents (oxel *file)
{
  const oxel_cpu_info *current = oxel_arch_info_of (file);
  if (current == nullptr)
    return true;
  int64_t machine = mach_none;
  // The flag counts only for 32-bit big-endian files; one marked section settles the question and
  // the note is not read.
  if (current->word_bits == 32 && file->vector->data_byte_order == OXEL_ENDIAN_BIG)
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (s->format_data != nullptr && (oxel_elf_section_data (s)->this_hdr.sh_flags & SHF_PPC_VLE) != 0)
        {
          machine = mach_vle;
          break;
        }
  if (machine == mach_none)
    machine = machine_from_apuinfo (file);
  // Searches only the entries after the current one. This is why ppc_elf_accept_object first moves
  // a 32-bit file off the 64-bit default.
  if (machine != mach_none && machine != mach_unknown)
    for (const oxel_cpu_info *m = current->next; m != nullptr; m = m->next)
      if (m->machine == (uint64_t) machine)
        {
          oxel_assign_arch_info (file, m);
          break;
        }
  return true;
}

// Lets the generic code create the section, then adds the flags that only the PowerPC types and
// names imply.
bool
ppc_elf_section_from_header (oxel *file, Elf_Internal_Shdr *header, const char *name, int index)
{
  if (!_oxel_elf_new_section_for_header (file, header, name, index))
    return false;
  asection *section = header->section;
  flagword flags = section->flags;
  if ((header->sh_flags & SHF_EXCLUDE) != 0)
    flags |= EXCLUDE;
  // ppc_elf_prepare_section_header turns this flag back into SHT_ORDERED, so the type survives a
  // copy.
  if (header->sh_type == SHT_ORDERED)
    flags |= SORT_ENTRIES;
  const char *small = name;
  // Skips the 8 characters of ".PPC.EMB": ".PPC.EMB.sdata0" becomes ".sdata0", which the ".sdata"
  // test below accepts. That test is by prefix, so ".sdata2" counts as well.
  if (oxel_str_has_prefix (small, ".PPC.EMB"))
    small += 8;
  if (oxel_str_has_prefix (small, ".sbss") || oxel_str_has_prefix (small, ".sdata"))
    flags |= SMALL_DATA;
  return oxel_set_section_flags (section, flags);
}

// Tries the PowerPC table first and the generic rules after it, so a PowerPC row wins where both
// know a name.
const elf_named_section_rule *
ppc_elf_section_rule_for (oxel *file, asection *section)
{
  if (section->name == nullptr)
    return nullptr;
  const elf_section_data *data = oxel_elf_section_data (section);
  bool uses_rela = data != nullptr && data->use_rela;
  if (const elf_named_section_rule *row = _oxel_elf_match_special_section (section->name, named_sections, uses_rela))
    {
      // A ".plt" with LOAD set has contents in the file, so it must be SHT_PROGBITS and not the
      // SHT_NOBITS of the table row.
      if (row == &named_sections[0] && (section->flags & LOAD) != 0)
        return &loaded_plt;
      return row;
    }
  return _oxel_elf_special_section_for (file, section);
}

bool
ppc_elf_prepare_section_header (oxel *, Elf_Internal_Shdr *header, asection *section)
{
  if ((section->flags & SORT_ENTRIES) != 0)
    header->sh_type = SHT_ORDERED;
  return true;
}

// Leaves *flags alone when the name is not the one known here.
bool
ppc_elf_section_flag_by_name (const char *name, uint64_t *flags)
{
  if (strcmp (name, "SHF_PPC_VLE") != 0)
    return false;
  *flags = SHF_PPC_VLE;
  return true;
}

// Asks for one extra program header for each of the two sections that exists and is allocated, so
// the result is 0, 1 or 2.
int
ppc_elf_extra_phdr_count (oxel *output, oxel_link_info *)
{
  int count = 0;
  static constexpr const char *names[] = {".sbss2", ".PPC.EMB.sbss0"};
  for (const char *name : names)
    if (asection *s = oxel_lookup_section (output, name); s != nullptr && (s->flags & ALLOC) != 0)
      count++;
  return count;
}

// Ignores the entry's index and the PLT section: the address comes from the relocation itself.
oxel_vma
ppc_elf_plt_entry_address (unsigned, const asection *, const arelent *reloc)
{
  return reloc->address;
}

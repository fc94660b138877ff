// The 64-bit PowerPC ELF format vectors and back-end records, the back
// end's private file and section data, object recognition, e_flags merging
// and printing, and the small hooks that belong to no link pass.
//
// The ABI version lives in the low two bits of e_flags: 1 is ELFv1, where
// every function has a descriptor in ".opd" (code address, TOC pointer,
// environment) and the name "foo" labels the descriptor while ".foo" labels
// the code; 2 is ELFv2, with no descriptors and a local entry point per
// function (recorded in st_other) that callers sharing the TOC branch to; 0
// says nothing and takes the ABI of whatever it is linked with.
//
// The vectors are the generic ELF vectors of their class and byte order
// with the PowerPC operations in their slots, and the records are the
// generic ELF64 record with the PowerPC identity and hooks: every generic
// ELF operation lives in one place and reaches this target through these
// records.
#include "elflink/dynamic.h"
#include "ppc/elf64-link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Sections whose names give them their ELF type and flags: the TOC and the
// small-data areas. Searched before the generic table.
constexpr uint64_t W = SHF_WRITE;
constexpr uint64_t A = SHF_ALLOC;

constexpr elf_named_section_rule named_sections[] = {
  {".plt", 4, 0, SHT_NOBITS, 0},
  {".sbss", 5, -2, SHT_NOBITS, W + A},
  {".sdata", 6, -2, SHT_PROGBITS, W + A},
  {".toc", 4, 0, SHT_PROGBITS, W + A},
  {".toc1", 5, 0, SHT_PROGBITS, W + A},
  {".tocbss", 7, 0, SHT_NOBITS, W + A},
  {nullptr, 0, 0, 0, 0},
};

// Relocations of .opd and .toc against discarded code belong to entries
// the .opd and TOC edits drop or that nobody reads: no complaint, and no
// redirection to a kept copy.
unsigned
ppc64_elf_discarded_action (asection *section)
{
  const char *name = section->name;
  if (name != nullptr && (strcmp (name, ".opd") == 0 || strcmp (name, ".toc") == 0 || strcmp (name, ".toc1") == 0))
    return 0;
  return _oxel_elf_discarded_section_policy (section);
}

// The class the dynamic-relocation sort orders by: relative relocations
// first (counted in DT_RELACOUNT), PLT ones last.
int
ppc64_elf_reloc_class (oxel_link_info *info, asection *section, const Elf_Internal_Rela *rela)
{
  elf_link_global_table *table = elf_link_table (info);
  if (table != nullptr && section != nullptr && section == table->irelplt_section)
    return ELF_RELOC_IFUNC;
  switch ((uint32_t) rela->r_info)
    {
    case R_PPC64_COPY: return ELF_RELOC_COPY;
    case R_PPC64_JMP_SLOT: return ELF_RELOC_PLT;
    case R_PPC64_RELATIVE: return ELF_RELOC_RELATIVE;
    default: return ELF_RELOC_NORMAL;
    }
}

constexpr elf_backend_data
make_record (unsigned osabi)
{
  elf_backend_data r = oxel_elf_generic_record<elf64_class> ();
  r.arch = OXEL_ARCH_POWERPC;
  r.target_id = PPC64_ELF_TARGET_ID;
  r.target_os = 0;
  r.machine_code = EM_PPC64;
  r.osabi = (int32_t) osabi;
  r.max_page_size = 0x10000;
  r.min_page_size = 0x1000;
  r.common_page_size = 0x1000;
  r.dynamic_section_flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;

  r.rela_to_howto = ppc64_elf_rela_to_howto;
  // REL entries, should a file have them, are read through the RELA hook.
  r.rel_to_howto = nullptr;
  r.accept_object = ppc64_elf_accept_object;
  r.find_archive_symbol = ppc64_elf_find_archive_symbol;
  r.on_add_symbol = ppc64_elf_on_add_symbol;
  r.goes_in_hash_sections = ppc64_elf_symbol_in_hash;
  r.header_to_section_flags = ppc64_elf_section_flags_from_name;
  r.on_output_symbol = ppc64_elf_on_output_symbol;
  r.read_core_prstatus = ppc64_elf_read_prstatus;
  r.read_core_psinfo = ppc64_elf_read_psinfo;
  r.make_core_note = ppc64_elf_make_core_note;
  r.function_extent = ppc64_elf_function_extent;
  r.per_input_directives = ppc64_elf_before_scan;
  r.scan_section_relocs = ppc64_elf_scan_relocs;
  r.scan_inputs_relocs = ppc64_elf_scan_all_relocs;
  r.as_needed_notice = ppc64_elf_as_needed_notice;
  r.apply_section_relocs = ppc64_elf_relocate_section;
  r.settle_dynamic_symbol = ppc64_elf_settle_dynamic_symbol;
  r.settles_dynamic_symbol_alone = ppc64_elf_settles_dynamic_symbol_alone;
  r.size_sections_early = ppc64_elf_size_sections_early;
  r.size_sections_late = ppc64_elf_late_size_sections;
  r.complete_dynamic_symbol = ppc64_elf_finish_dynamic_symbol;
  r.complete_dynamic_symbol_apart = ppc64_elf_finish_dynamic_symbol_apart;
  r.complete_dynamic_sections = ppc64_elf_finish_dynamic_sections;
  r.inputs_relocated = ppc64_elf_release_stub_table;
  r.make_symbol_local = ppc64_elf_hide_entry;
  r.gc_roots = ppc64_elf_gc_roots;
  r.merge_st_other = ppc64_elf_merge_symbol_other;
  r.merge_definitions = ppc64_elf_merge_definition;
  r.gc_mark_dyn_referenced = ppc64_elf_gc_mark_dynamic;
  r.gc_reloc_target = ppc64_elf_gc_reloc_target;
  r.copy_symbol_dyn_info = ppc64_copy_symbol_info;
  r.discarded_ref_policy = ppc64_elf_discarded_action;
  r.reloc_class_of = ppc64_elf_reloc_class;
  // Local dynamic relocations name one read-only and one writable output
  // section rather than the section of every target.
  r.pick_index_sections = _oxel_elf_pick_index_sections;
  // The FreeBSD and generic flavours share one relocation set: inputs of
  // either take part in a link whose output is the other.
  r.relocs_interchangeable = _oxel_elf_relocs_interchangeable;

  r.named_sections = named_sections;
  r.got_header_size = 8;
  r.attr_section_type = SHT_GNU_ATTRIBUTES;
  r.features = (ELF_FEATURE_RELA_SECTIONS_ALLOWED | ELF_FEATURE_NEW_SECTIONS_USE_RELA
                | ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA | ELF_FEATURE_RELA_ADJUSTED_GENERICALLY
                | ELF_FEATURE_DYNAMIC_REL_SIZE_WITHOUT_PLT | ELF_FEATURE_PLT_WITHOUT_CONTENTS
                | elf_feature_plt_align (3) | ELF_FEATURE_GC_SUPPORTED | ELF_FEATURE_GOT_PLT_REFCOUNTED
                | ELF_FEATURE_COPIES_IN_DYNBSS | ELF_FEATURE_READONLY_COPIES_IN_RELRO
                | ELF_FEATURE_RELOCS_APPLIED_SPECULATIVELY);
  return r;
}

// The slots a PowerPC vector fills with its own operations; the rest stay
// as the generic ELF vector of the same class and byte order has them.
template <typename C>
constexpr oxel_format_vector
make_vector (const char *name, uint8_t probe_rank, const oxel_format_vector *twin, const elf_backend_data *record)
{
  oxel_format_vector v = ppc_make_vector<C> (name, probe_rank, twin, record);
  v.prepare[OXEL_KIND_OBJECT] = ppc64_elf_new_file_data;
  v.drop_caches = ppc64_elf_drop_caches;
  v.init_section = ppc64_elf_new_section_data;
  v.merge_file_private = ppc64_elf_merge_private_data;
  v.print_file_private = ppc64_elf_print_private_data;
  v.make_synthetic_symbols = ppc64_elf_make_synthetic_symbols;
  // The assembler stores the ELFv2 ABI bits (.abiversion, .localentry).
  v.store_private_flags = ppc_elf_store_private_flags;
  v.new_link_table = ppc64_elf_link_table_new;
  v.collect_garbage = ppc64_elf_collect_garbage;
  v.take_symbols_only = ppc64_elf_symbols_only_section;
  return v;
}
}

constexpr elf_backend_data oxel_elf64_powerpc_backend = make_record (ELFOSABI_NONE);
constexpr elf_backend_data oxel_elf64_powerpc_freebsd_backend = make_record (ELFOSABI_FREEBSD);

constexpr oxel_format_vector oxel_elf64_powerpc_freebsd_vec
  = make_vector<elf64be> ("elf64-powerpc-freebsd", 0, &oxel_elf64_powerpcle_freebsd_vec,
                          &oxel_elf64_powerpc_freebsd_backend);
constexpr oxel_format_vector oxel_elf64_powerpcle_freebsd_vec
  = make_vector<elf64le> ("elf64-powerpcle-freebsd", 0, &oxel_elf64_powerpc_freebsd_vec,
                          &oxel_elf64_powerpc_freebsd_backend);
constexpr oxel_format_vector oxel_elf64_powerpc_vec
  = make_vector<elf64be> ("elf64-powerpc", 1, &oxel_elf64_powerpcle_vec, &oxel_elf64_powerpc_backend);
constexpr oxel_format_vector oxel_elf64_powerpcle_vec
  = make_vector<elf64le> ("elf64-powerpcle", 1, &oxel_elf64_powerpc_vec, &oxel_elf64_powerpc_backend);

bool
ppc64_is_elf_file (const oxel *file)
{
  // An archive's format data is its archive data, never ELF data.
  return file != nullptr && file->vector != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF
         && file->format != OXEL_KIND_ARCHIVE && file->format_data != nullptr
         && elf_object_target_id (oxel_elf_object_data (file)) == PPC64_ELF_TARGET_ID;
}

bool
ppc64_elf_new_file_data (oxel *file)
{
  return oxel_elf_alloc_tdata (file, sizeof (ppc64_elf_file_data));
}

bool
ppc64_elf_new_section_data (oxel *file, asection *section)
{
  if (section->format_data == nullptr)
    {
      auto *data = static_cast<ppc64_elf_section_data *> (oxel_arena_zalloc (file, sizeof (ppc64_elf_section_data)));
      if (data == nullptr)
        return false;
      section->format_data = data;
    }
  return _oxel_elf_init_new_section (file, section);
}

bool
ppc64_elf_drop_caches (oxel *file)
{
  // The contents of an .opd without relocations are kept on the heap for
  // descriptor lookups.
  if (ppc64_is_elf_file (file))
    for (asection *s = file->sections; s != nullptr; s = s->next)
      if (s->relocation_count == 0 && s->format_data != nullptr && strcmp (s->name, ".opd") == 0)
        {
          ppc64_elf_section_data *data = ppc64_section_data (s);
          if (data->section_kind == PPC64_SECTION_OPD)
            {
              free (data->third.opd_contents);
              data->third.opd_contents = nullptr;
            }
        }
  return oxel_elf64_big_vec.drop_caches (file);
}

bool
ppc64_elf_accept_object (oxel *file)
{
  // The family default may be a 32-bit machine; a 64-bit file takes the
  // next record, which is a 64-bit one.
  const oxel_cpu_info *machine = oxel_arch_info_of (file);
  if (machine != nullptr && machine->is_default && machine->word_bits == 32
      && oxel_elf_object_data (file)->file_header.e_ident[EI_CLASS] == ELFCLASS64)
    {
      const oxel_cpu_info *next = machine->next;
      if (next == nullptr || next->word_bits != 64)
        _oxel_report_assertion ("elf64-ppc", __LINE__);
      else
        oxel_assign_arch_info (file, next);
    }
  return ppc_elf_set_machine_from_contents (file);
}

bool
ppc64_elf_merge_private_data (oxel *input, oxel_link_info *info)
{
  oxel *output = info->output_file;
  if ((input->flags & OXEL_LINKER_CREATED) != 0 || !ppc64_is_elf_file (input) || !ppc64_is_elf_file (output))
    return true;
  if (!_oxel_check_byte_order_agrees (input, info))
    return false;

  uint64_t in_flags = oxel_elf_object_data (input)->file_header.e_flags;
  uint64_t out_flags = oxel_elf_object_data (output)->file_header.e_flags;
  if ((in_flags & ~EF_PPC64_ABI) != 0)
    {
      _oxel_report_error ("%pB uses unknown e_flags 0x%lx", input, (unsigned long) in_flags);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  if (in_flags != 0 && in_flags != out_flags)
    {
      _oxel_report_error ("%pB: ABI version %ld is not compatible with ABI version %ld output", input,
                          (long) in_flags, (long) out_flags);
      oxel_set_error (OXEL_ERROR_INVALID_VALUE);
      return false;
    }
  // Only the floating-point tag matters to the 64-bit ABI.
  if (!ppc_elf_merge_fp_attributes (input, info))
    return false;
  return _oxel_elf_check_attr_compatibility (input, info);
}

bool
ppc64_elf_print_private_data (oxel *file, void *stream)
{
  if (!_oxel_elf_dump_private_headers (file, stream))
    return false;
  uint64_t flags = oxel_elf_object_data (file)->file_header.e_flags;
  if (flags != 0)
    {
      auto *out = static_cast<FILE *> (stream);
      fprintf (out, "private flags = 0x%lx:", (unsigned long) flags);
      if ((flags & EF_PPC64_ABI) != 0)
        fprintf (out, " [abiv%ld]", (long) (flags & EF_PPC64_ABI));
      fputc ('\n', out);
    }
  return true;
}

bool
ppc64_elf_section_flags_from_name (const Elf_Internal_Shdr *header, flagword *flags)
{
  const asection *section = header->section;
  if (section != nullptr && section->name != nullptr
      && (oxel_str_has_prefix (section->name, ".sbss") || oxel_str_has_prefix (section->name, ".sdata")))
    *flags |= SMALL_DATA;
  return true;
}

int
ppc64_elf_on_output_symbol (oxel_link_info *info, const char *, Elf_Internal_Sym *symbol, asection *section,
                            elf_link_hash_entry *entry)
{
  // A global descriptor whose entry the .opd edit removed, in a file with
  // no discarded section to hold it: it stands nowhere, so it is not
  // written (unless an output relocation refers to it).
  if (entry != nullptr)
    return ppc64_link_table_of (info) != nullptr && ppc_entry (entry)->removed_descriptor
               && entry->output_index != -2
             ? 2
             : 1;
  if (section == nullptr || section->format_data == nullptr || !ppc64_is_elf_file (section->owner))
    return 1;
  const ppc64_elf_section_data *data = ppc64_section_data (section);
  if (data->section_kind != PPC64_SECTION_OPD || data->second.opd_adjust == nullptr)
    return 1;

  // The symbol stands at a descriptor that the .opd edit moved or removed.
  oxel_vma offset = symbol->st_value - section->offset_in_output;
  if (info->output_kind != OXEL_OUTPUT_RELOCATABLE && section->output_section != nullptr)
    offset -= section->output_section->vma;
  oxel_size_type entries = (section->prior_size != 0 ? section->prior_size : section->size) / 16;
  if (offset / 16 >= entries)
    return 1;
  int64_t adjust = data->second.opd_adjust[offset / 16];
  if (adjust == -1)
    return 2;
  symbol->st_value += adjust;
  return 1;
}

oxel_size_type
ppc64_elf_function_extent (asymbol *symbol, asection *section, oxel_vma *code_offset)
{
  if ((symbol->flags & (SYMBOL_SECTION | SYMBOL_FILE | SYMBOL_OBJECT | SYMBOL_THREAD_LOCAL | SYMBOL_RELC
                        | SYMBOL_SRELC))
      != 0)
    return 0;

  // Synthetic symbols are plain records; only the others carry their ELF
  // symbol.
  oxel_size_type size = 0;
  if ((symbol->flags & SYMBOL_SYNTHETIC) == 0)
    {
      const Elf_Internal_Sym &elf = reinterpret_cast<const elf_symbol *> (symbol)->internal;
      size = elf.st_size;
      // Zero-sized hidden local labels of no type mark places, not
      // functions.
      if (size == 0 && (symbol->flags & SYMBOL_LOCAL) != 0 && elf_st_type (elf.st_info) == STT_NOTYPE
          && elf_st_visibility (elf.st_other) == STV_HIDDEN)
        return 0;
    }

  asection *home = symbol->section;
  if (home != nullptr && home->name != nullptr && strcmp (home->name, ".opd") == 0)
    {
      oxel_vma value = symbol->value;
      if (home->format_data != nullptr && ppc64_is_elf_file (home->owner))
        {
          const ppc64_elf_section_data *data = ppc64_section_data (home);
          oxel_size_type entries = (home->prior_size != 0 ? home->prior_size : home->size) / 16;
          if (data->second.opd_adjust != nullptr && value / 16 < entries)
            {
              int64_t adjust = data->second.opd_adjust[value / 16];
              if (adjust == -1)
                return 0;
              value += adjust;
            }
        }
      asection *code_section = section;
      if (ppc64_opd_code_address (home, value, &code_section, code_offset, true) == (oxel_vma) -1)
        return 0;
      // An ELFv1 descriptor symbol is as large as the descriptor, which
      // says nothing of the function's code.
      if (size == 24)
        size = 1;
    }
  else
    {
      if (home != section)
        return 0;
      *code_offset = symbol->value;
    }
  return size != 0 ? size : 1;
}

// The four XCOFF vectors and their back-end records. They share the data
// fields and the generic COFF operations; the back-end record carries the
// layout (32- or 64-bit), the magic written and the machine of the vector.
#include "core/generic-vector.h"
#include "xcoff-final.h"
#include "xcoff-relocs.h"

namespace
{
// Evaluated at compile time for each record below. The record starts zeroed, so a field not
// assigned here stays zero or null. Function slots and sizes must agree on the layout, because the
// swap routines read and write external records of exactly these sizes.
constexpr xcoff_backend_data
backend (bool is64, unsigned magic, uint32_t architecture, uint64_t machine)
{
  xcoff_backend_data b {};
  if (is64)
    {
      b.swap_aux_in = xcoff_swap_aux_in<true>;
      b.swap_sym_in = xcoff_swap_sym_in<true>;
      b.swap_lineno_in = xcoff_swap_lineno_in<true>;
      b.swap_filehdr_in = xcoff_swap_filehdr_in<true>;
      b.swap_aouthdr_in = xcoff_swap_aouthdr_in<true>;
      b.swap_scnhdr_in = xcoff_swap_scnhdr_in<true>;
      b.swap_reloc_in = xcoff_swap_reloc_in<true>;
      b.bad_format_hook = xcoff64_bad_format_hook;
      b.set_arch_mach_hook = xcoff_set_arch_mach_hook<true>;
    }
  else
    {
      b.swap_aux_in = xcoff_swap_aux_in<false>;
      b.swap_sym_in = xcoff_swap_sym_in<false>;
      b.swap_lineno_in = xcoff_swap_lineno_in<false>;
      b.swap_filehdr_in = xcoff_swap_filehdr_in<false>;
      b.swap_aouthdr_in = xcoff_swap_aouthdr_in<false>;
      b.swap_scnhdr_in = xcoff_swap_scnhdr_in<false>;
      b.swap_reloc_in = xcoff_swap_reloc_in<false>;
      b.bad_format_hook = xcoff_bad_format_hook;
      b.set_arch_mach_hook = xcoff_set_arch_mach_hook<false>;
    }
  // These are sizes in the file, not of the in-memory structures. A relocation grows from 10 to 14
  // bytes because its address widens from four to eight; a line entry goes from 4 + 2 to 8 + 4.
  // Symbol and auxiliary entries have the same size in both layouts.
  b.filhsz = is64 ? 24 : 20;
  b.aoutsz = is64 ? 120 : 72;
  b.scnhsz = is64 ? 72 : 40;
  b.symesz = xcoff::SYMESZ;
  b.auxesz = xcoff::AUXESZ;
  b.relsz = is64 ? 14 : 10;
  b.linesz = is64 ? 12 : 6;
  b.filnmlen = xcoff::FILNMLEN;
  // Strings in the .debug section are preceded by their length, which takes two bytes in the
  // 32-bit layout and four in the 64-bit one.
  b.debug_string_prefix_length = is64 ? 4 : 2;
  b.max_section_count = 32768;
  // A relocation stores its field length minus one in the low bits of its size byte, so 0x1f
  // covers lengths up to 32 bits and 0x3f up to 64. The mask strips the flag bits above them.
  b.size_mask = is64 ? 0x3f : 0x1f;
  b.magic = magic;
  b.architecture = architecture;
  b.machine = machine;
  b.is64 = is64;
  b.loader = is64 ? &xcoff_loader_layout64 : &xcoff_loader_layout32;
  b.swap_aux_out = is64 ? xcoff_swap_aux_out<true> : xcoff_swap_aux_out<false>;
  b.swap_sym_out = is64 ? xcoff_swap_sym_out<true> : xcoff_swap_sym_out<false>;
  b.swap_lineno_out = is64 ? xcoff_swap_lineno_out<true> : xcoff_swap_lineno_out<false>;
  b.swap_reloc_out = is64 ? xcoff_swap_reloc_out<true> : xcoff_swap_reloc_out<false>;
  b.swap_filehdr_out = is64 ? xcoff_swap_filehdr_out<true> : xcoff_swap_filehdr_out<false>;
  b.swap_aouthdr_out = is64 ? xcoff_swap_aouthdr_out<true> : xcoff_swap_aouthdr_out<false>;
  b.swap_scnhdr_out = is64 ? xcoff_swap_scnhdr_out<true> : xcoff_swap_scnhdr_out<false>;
  // The 32-bit layout also knows a short auxiliary header of 28 bytes; the 64-bit one has no such
  // form.
  b.small_aoutsz = is64 ? 0 : 28;
  // A 64-bit symbol entry has no room for an inline name, so even short names go to the string
  // table.
  b.force_long_names = is64;
  // The powermac vector has no run-time initialisation object.
  b.rtinit_size = is64 ? 88 : architecture == OXEL_ARCH_RS6000 ? 64 : 0;
  // The 32-bit maker is set for powermac as well; it is the zero size above that sets that vector
  // apart. Since is64 is tested first there, the 64-bit records get 88 although their architecture
  // is not OXEL_ARCH_RS6000.
  b.make_rtinit = is64 ? xcoff64_make_rtinit_object : xcoff_make_rtinit_object;
  b.relocate_section = is64 ? xcoff64_ppc_relocate_section : xcoff_ppc_relocate_section;
  return b;
}

// The initialiser is positional, so its values must follow the field order of oxel_vector_data.
// Only the name differs between the vectors; both byte orders are big-endian.
constexpr oxel_vector_data
data (const char *name)
{
  return {name, OXEL_FLAVOUR_XCOFF, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, 0xff, 0x137, 0, '/', 15, 0, true};
}

// Starts from the generic vector and replaces slots one by one, so any slot not assigned here
// keeps its generic behaviour. The record is read while the vector is being built and its address
// is kept in format_private, so it must be a constant defined earlier and last as long as the
// vector.
constexpr oxel_format_vector
xcoff_vector (const char *name, const xcoff_backend_data *bd)
{
  oxel_format_vector v = oxel_generic_vector (data (name), nullptr, oxel_archive_slots::with_archives);
  v.recognise[OXEL_KIND_OBJECT] = coff_object_recognize;
  v.release_on_close = xcoff_release_on_close;
  v.drop_caches = coff_drop_caches;
  v.symtab_bound = coff_symtab_bound;
  v.read_symtab = coff_read_symtab;
  v.new_symbol = coff_new_symbol;
  v.print_one_symbol = coff_print_one_symbol;
  v.symbol_summary = coff_symbol_summary;
  v.is_local_label = xcoff_is_local_label_name;
  v.get_lineno = coff_symbol_line_numbers;
  v.source_position = coff_source_position;
  v.inline_caller = coff_inline_caller;
  v.new_debug_symbol = coff_new_debug_symbol;
  v.reloc_bound = coff_reloc_bound;
  v.read_relocs = xcoff_canonicalize_reloc;
  // Relocation descriptions depend on the width, so both lookups, by code and by name, have to
  // come from the same layout as the record's relocate_section.
  v.howto_by_code = bd->is64 ? xcoff64_reloc_type_lookup : xcoff_reloc_type_lookup;
  v.howto_by_name = bd->is64 ? xcoff64_reloc_name_lookup : xcoff_reloc_name_lookup;
  // AIX archives: read in both layouts (the 64-bit vectors only the big
  // one, and its 64-bit symbol table), always written in the big one.
  v.recognise[OXEL_KIND_ARCHIVE] = bd->is64 ? xcoff64_archive_recognize : xcoff_archive_recognize;
  v.read_archive_index = bd->is64 ? xcoff64_read_archive_index : xcoff_read_archive_index;
  v.read_member_header = xcoff_read_member_header;
  v.open_next_member = bd->is64 ? xcoff64_open_next_member : xcoff_open_next_member;
  v.stat_member = xcoff_stat_member;
  v.write_archive_index = xcoff_write_archive_index;
  v.write[OXEL_KIND_ARCHIVE] = xcoff_write_archive;
  // A shared object's loader tables are its dynamic symbols and relocations.
  v.dynsym_bound = xcoff_dynsym_bound;
  v.read_dynsym = xcoff_read_dynsym;
  v.dynreloc_bound = xcoff_dynreloc_bound;
  v.read_dynrelocs = xcoff_read_dynrelocs;
  v.prepare[OXEL_KIND_OBJECT] = xcoff_mkobject;
  v.write[OXEL_KIND_OBJECT] = coff_write_object_contents;
  v.init_section = xcoff_new_section_hook;
  v.copy_file_private = xcoff_copy_private_file_data;
  v.set_machine = xcoff_set_arch_mach;
  v.write_section_bytes = xcoff_set_section_contents;
  v.headers_size = bd->is64 ? xcoff64_sizeof_headers : xcoff_sizeof_headers;
  v.new_link_table = xcoff_link_table_create;
  v.enter_link_symbols = xcoff_link_enter_symbols;
  v.allocate_common = xcoff_link_define_common;
  v.final_link = _oxel_xcoff_oxel_final_link;
  // The magic is tested rather than is64 because the two 64-bit records are alike in everything
  // else. Vectors with another magic keep the generic core slots.
  if (bd->magic == xcoff::U64_TOCMAGIC)
    {
      // No file is ever an AIX 5 core dump.
      v.recognise[OXEL_KIND_CORE] = xcoff64_aix5_core_recognize;
      v.core_command = xcoff64_aix5_core_command;
      v.core_signal = xcoff64_aix5_core_signal;
      v.core_matches_program = xcoff64_aix5_core_matches_program;
    }
  v.format_private = bd;
  return v;
}
}

// This record and the powermac one carry the same magic, so a file header's magic alone cannot
// tell them apart; they differ in architecture, machine and the run-time initialisation size.
constexpr xcoff_backend_data xcoff_rs6000_backend = backend (false, 0x1df, OXEL_ARCH_RS6000, 6000);
constexpr xcoff_backend_data xcoff_powermac_backend = backend (false, 0x1df, OXEL_ARCH_POWERPC, 32);
constexpr xcoff_backend_data xcoff64_backend = backend (true, 0x1ef, OXEL_ARCH_POWERPC, 620);
constexpr xcoff_backend_data xcoff64_aix_backend = backend (true, 0x1f7, OXEL_ARCH_POWERPC, 620);

// The vectors have to come after the records, since xcoff_vector reads is64 and magic through the
// pointer during constant evaluation.
constexpr oxel_format_vector oxel_aixcoff_rs6000_vec = xcoff_vector ("aixcoff-rs6000", &xcoff_rs6000_backend);
constexpr oxel_format_vector oxel_xcoff_powermac_vec = xcoff_vector ("xcoff-powermac", &xcoff_powermac_backend);
constexpr oxel_format_vector oxel_aixcoff64_rs6000_vec = xcoff_vector ("aixcoff64-rs6000", &xcoff64_backend);
constexpr oxel_format_vector oxel_aix5coff64_rs6000_vec = xcoff_vector ("aix5coff64-rs6000", &xcoff64_aix_backend);

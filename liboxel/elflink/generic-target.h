// The generic ELF back-end record and format vector of each class and byte
// order, as compile-time values: the generic vectors are these, and a target
// back end starts from them and fills its own slots, so that its records and
// vectors are constant data too. The record ties the ELF reader and writer
// to the ELF linker's passes, so it lives with the linker.
#pragma once

#include "core/generic-vector.h"
#include "elf/backend.h"
#include "elflink/dynamic.h"
#include "elflink/eh-frame.h"
#include "elflink/elf-link.h"
#include "elflink/final-link.h"
#include "elflink/gc.h"
#include "elflink/merge.h"
#include "elflink/sframe-merge.h"

// The identifier of the generic records' object data and link table.
inline constexpr uint32_t elf_generic_target_id = 44;

// Builds a class's record by starting from an empty one and filling slots, so a target back end
// can call this in a constant expression and then replace only the slots it handles differently. C
// decides the relocation hooks, the two hooks instantiated for both byte orders and the layout;
// the rest is the same for both classes.
template <typename C>
constexpr elf_backend_data
oxel_elf_generic_record ()
{
  // The braces value-initialise the record, so a hook that gets no assignment below does not hold
  // an indeterminate pointer. Constant evaluation needs this as well, since reading an
  // uninitialised member would not compile.
  elf_backend_data r {};
  r.arch = OXEL_ARCH_UNKNOWN;
  // _oxel_elf_link_hash_table_setup copies this number and target_os into the link table, so a
  // back end that changes either one changes how its link table is labelled too.
  r.target_id = elf_generic_target_id;
  r.target_os = 0;
  r.machine_code = EM_NONE;
  r.osabi = ELFOSABI_NONE;
  // A page size of 1 makes page rounding do nothing: each address is already a multiple of 1. A
  // target with real pages has to set all three sizes.
  r.max_page_size = 1;
  r.min_page_size = 1;
  r.common_page_size = 1;
  r.load_align = 0;
  r.dynamic_section_flags = ALLOC | LOAD | CONTENTS | IN_MEMORY | LINKER_CREATED;

  // The choice is made at compile time from the class. Within a class, the hooks for relocations
  // with and without an addend attach the same placeholder description.
  if constexpr (C::elf_class == ELFCLASS64)
    {
      r.rela_to_howto = elf_generic_rela_to_howto;
      r.rel_to_howto = elf_generic_rel_to_howto;
    }
  else
    {
      r.rela_to_howto = elf32_generic_rela_to_howto;
      r.rel_to_howto = elf32_generic_rel_to_howto;
    }
  r.make_section_for_header = _oxel_elf_new_section_for_header;
  r.special_section_lookup = _oxel_elf_special_section_for;
  r.after_write_fixups = _oxel_elf_final_osabi_check;
  r.function_extent = _oxel_elf_function_extent;
  r.copy_link_info_fields = _oxel_elf_copy_link_info_fields;
  r.secondary_reloc_init = _oxel_elf_secondary_reloc_init;
  r.secondary_reloc_read = _oxel_elf_secondary_reloc_read;
  r.secondary_reloc_write = _oxel_elf_secondary_reloc_write;
  using B = elf_traits<C, OXEL_ENDIAN_BIG>;
  using L = elf_traits<C, OXEL_ENDIAN_LITTLE>;
  // One record serves both the little-endian and the big-endian vector of its class, so it cannot
  // hold a function compiled for a single byte order. Both instantiations are handed to
  // elf_by_order and its call goes in the slot.
  r.image_from_target_memory = elf_by_order<oxel_elf_image_from_memory<B>, oxel_elf_image_from_memory<L>>::call;
  r.core_build_id_scan = elf_by_order<oxel_elf_core_find_build_id<B>, oxel_elf_core_find_build_id<L>>::call;
  r.make_section_for_segment = _oxel_elf_section_from_segment;
  r.fill_file_header = _oxel_elf_new_file_header;
  r.reloc_target_section = _oxel_elf_reloc_section_target;
  r.relocs_interchangeable = _oxel_elf_same_target_vector;
  r.pick_index_sections = _oxel_elf_pick_no_index_sections;
  r.make_dynamic_sections = _oxel_elf_build_dynamic_link_sections;
  r.skip_section_dynsym = _oxel_elf_default_skip_section_dynsym;
  r.goes_in_hash_sections = _oxel_elf_symbol_goes_in_hash;
  r.add_libc_version_needs = _oxel_elf_add_relr_version_need;
  r.reloc_class_of = _oxel_elf_normal_reloc_class;
  r.fde_pointer_size = _oxel_elf_fde_pointer_size;
  r.eh_frame_may_pcrel = _oxel_elf_pcrel_allowed;
  r.lsda_may_pcrel = _oxel_elf_pcrel_allowed;
  r.eh_address_encoder = _oxel_elf_eh_frame_address_encoder;
  r.multi_eh_frame_ok = false;
  r.sym_is_common_def = _oxel_elf_is_common_definition;
  r.common_index_of = _oxel_elf_common_section_index;
  r.common_section_of = _oxel_elf_common_section;
  // Both binding tests in the link table code, _oxel_elf_symbol_is_dynamic and
  // _oxel_elf_symbol_binds_locally, call this for protected symbols, because protected functions
  // and protected data follow different rules there. A target with function types of its own must
  // answer for them here.
  r.is_func_type = _oxel_elf_func_type_test;
  r.find_archive_symbol = _oxel_elf_find_armap_symbol;
  r.as_needed_notice = _oxel_elf_notify_asneeded;
  r.copy_symbol_dyn_info = _oxel_elf_copy_indirect_entry;
  // _oxel_elf_link_hide_entry reaches this function through the record, so a target that replaces
  // it also changes what hiding a symbol does. A replacement still has to withdraw the dynamic
  // index and its .dynstr reference when the symbol is forced local.
  r.make_symbol_local = _oxel_elf_make_symbol_local;
  r.discarded_ref_policy = _oxel_elf_discarded_section_policy;
  r.gc_roots = oxel_elf_gc_keep_named_roots;
  r.gc_mark_dyn_referenced = oxel_elf_gc_keep_dynamic_referenced;
  r.gc_reloc_target = _oxel_elf_gc_reloc_target_section;
  r.gc_mark_more = _oxel_elf_gc_keep_companion_sections;
  r.link_order_complaint = _oxel_report_error;
  r.setup_properties = _oxel_elf_link_setup_properties;
  r.edit_program_headers = _oxel_elf_exec_type_for_fixed_pie;
  r.link_eh_frame_hdr = _oxel_elf_link_eh_frame_hdr;
  r.define_header_start = _oxel_elf_define_header_start;
  r.release_link_data = _oxel_elf_release_sframe_inputs;

  // Of the plain data in the record, this alone depends on the class.
  r.s = C::layout;
  r.got_header_size = 0;
  r.got_entry_size = _oxel_elf_default_got_entry_size;
  r.attr_section_type = SHT_GNU_ATTRIBUTES;
  r.static_tls_alignment = 1;
  r.stack_alignment = 16;
  r.strtab_flags = 0;
  // What is left out matters too. Without ELF_FEATURE_GOT_PLT_REFCOUNTED the link table starts its
  // GOT and PLT counts at -1 instead of 0, and without ELF_FEATURE_PROTECTED_DATA_MAY_BE_EXTERNAL
  // a negative extern_protected_data setting lets protected data bind locally.
  r.features = (ELF_FEATURE_RELA_SECTIONS_ALLOWED | ELF_FEATURE_NEW_SECTIONS_USE_RELA
                | ELF_FEATURE_PLT_AND_COPY_RELOCS_RELA | elf_feature_plt_align (2) | ELF_FEATURE_DEFINES_GOT_SYMBOL
                | ELF_FEATURE_COPIES_IN_DYNBSS | ELF_FEATURE_EXECUTABLE_STACK_BY_DEFAULT);
  return r;
}

// The data fields every ELF vector of the list shares.
inline constexpr flagword elf_file_flags = 0xcec1ff;
inline constexpr flagword elf_section_flags = 0x3c1a13f;
// Behind the PowerPC vectors, so that a PowerPC file both accept is taken by
// its PowerPC vector.
inline constexpr uint8_t elf_generic_probe_rank = 2;

// Here C fixes the byte order as well as the class, so each of the four vectors is its own
// instantiation. RECORD has to be of the same class as C, which nothing checks. TWIN is the vector
// of the opposite byte order; the two can point at each other because only addresses of static
// objects are needed.
template <typename C>
constexpr oxel_format_vector
oxel_elf_generic_vector (const char *name, const oxel_format_vector *twin, const elf_backend_data *record)
{
  constexpr oxel_byte_order order = C::byte_order;
  // The generic vector comes first and the assignments below overwrite its slots, so a slot they
  // do not mention keeps what oxel_generic_vector put there.
  oxel_format_vector v = oxel_generic_vector ({name, OXEL_FLAVOUR_ELF, order, order, elf_file_flags,
                                               elf_section_flags, 0, '/', 15, elf_generic_probe_rank, true},
                                              twin, oxel_archive_slots::not_built);
  // The recognisers are the only hooks here instantiated on C. The later ones are the same
  // functions for all four vectors, so whatever they need to know about class or byte order has to
  // come from the file at run time.
  v.recognise[OXEL_KIND_OBJECT] = oxel_elf_recognise_object<C>;
  v.recognise[OXEL_KIND_CORE] = oxel_elf_recognise_core<C>;
  v.prepare[OXEL_KIND_OBJECT] = oxel_elf_new_object_data;
  v.prepare[OXEL_KIND_CORE] = oxel_elf_make_core;
  v.core_command = oxel_elf_core_command;
  v.core_signal = oxel_elf_core_signal;
  v.core_process_id = oxel_elf_core_pid;
  v.core_matches_program = oxel_elf_core_matches_program;
  v.init_section = _oxel_elf_init_new_section;
  v.is_in_group = oxel_elf_section_in_group;
  v.group_signature = oxel_elf_group_signature_of;
  v.make_synthetic_symbols = _oxel_elf_make_plt_symbols;
  v.write[OXEL_KIND_OBJECT] = _oxel_elf_write_object_file;
  v.write[OXEL_KIND_CORE] = _oxel_elf_write_core_file;
  v.write_section_bytes = _oxel_elf_write_section_bytes;
  v.drop_caches = _oxel_elf_release_file_data;
  v.headers_size = _oxel_elf_headers_size;
  v.copy_file_private = _oxel_elf_copy_file_private;
  v.init_section_private = _oxel_elf_inherit_section_fields;
  v.copy_section_private = _oxel_elf_copy_section_fields;
  v.copy_header_private = _oxel_elf_copy_segment_layout;
  v.print_file_private = _oxel_elf_dump_private_headers;
  v.copy_symbol_private = _oxel_elf_mark_copied_symbol;
  v.howto_by_code = _oxel_default_howto_by_code;
  v.symtab_bound = _oxel_elf_symtab_bound;
  v.read_symtab = _oxel_elf_read_symtab;
  v.open_quiet_symbols = _oxel_elf_open_quiet_symbols;
  v.quiet_symbol = _oxel_elf_quiet_symbol;
  v.dynsym_bound = _oxel_elf_dynsym_bound;
  v.read_dynsym = _oxel_elf_read_dynsym;
  v.reloc_bound = _oxel_elf_reloc_bound;
  v.read_relocs = _oxel_elf_read_relocs;
  v.dynreloc_bound = _oxel_elf_dynreloc_bound;
  v.read_dynrelocs = _oxel_elf_read_dynrelocs;
  v.new_symbol = _oxel_elf_new_symbol;
  v.symbol_summary = _oxel_elf_symbol_summary;
  v.print_one_symbol = oxel_elf_show_symbol;
  v.symbol_version_text = oxel_elf_symbol_version_text;
  v.is_local_label = _oxel_elf_is_local_label;
  v.get_lineno = _oxel_elf_get_lineno;
  v.source_position = _oxel_elf_source_position;
  v.source_position_alt = _oxel_elf_source_position_alt;
  v.symbol_line = _oxel_elf_symbol_line;
  v.inline_caller = _oxel_elf_inline_caller;
  v.set_machine = _oxel_elf_set_machine;

  v.octets_flag = true;
  v.executables_are_linked = true;
  v.class_width = _oxel_elf_class_width;
  v.sign_extends_vma = _oxel_elf_sign_extends_vma;
  v.gp_size = _oxel_elf_gp_size;
  v.set_gp_size = _oxel_elf_set_gp_size;
  v.gp_value = _oxel_elf_gp_value;
  v.set_gp_value = _oxel_elf_set_gp_value;
  v.record_phdr = _oxel_elf_record_phdr;
  v.use_alternate_machine_code = _oxel_elf_use_alternate_machine_code;
  v.max_page_size = _oxel_elf_max_page_size;
  v.common_page_size = _oxel_elf_common_page_size;
  v.group_key_symbol = _oxel_elf_group_key_symbol;
  v.section_group_name = _oxel_elf_section_group_name;
  v.unmap_section_contents = _oxel_elf_unmap_section_contents;
  v.from_target_memory = _oxel_elf_from_target_memory;
  v.dwarf1_state = _oxel_elf_dwarf1_state;
  v.compression_header_size = _oxel_elf_compression_header_size;
  v.read_compression_header = _oxel_elf_read_compression_header;
  v.write_compression_header = _oxel_elf_write_compression_header;
  v.clear_compression_mark = _oxel_elf_clear_compression_mark;
  v.converted_section_size = _oxel_elf_converted_section_size;
  v.convert_section_bytes = _oxel_elf_convert_section_bytes;
  // Only the pointer is kept, so the record must live as long as the vector. The generic records
  // meet this by being constants at namespace scope.
  v.format_private = record;
  return v;
}

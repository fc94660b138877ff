// Names of DWARF constants for display: tags, forms, attributes, location
// operations, base-type encodings, call-frame instructions, name-index
// attributes and unit types, the standard's names (version 5) with the
// vendor extensions the displays know. Each lookup answers the name or null;
// the displays supply their own text for unknown numbers.
#pragma once

#include <cstdint>

// Turns DWARF numbers into printable names at compile time or run time, with no state beyond
// constant tables. Seven tables hold rows of value and name, because their numbers are sparse, and
// share one binary search that the dw_*_name wrappers call with their own table. Location
// operations are dense enough for a plain array indexed by the operation number, so dw_op_name
// reads a slot directly. The search depends on strictly ascending rows, and a static_assert next
// to the tables stops the build when that order is broken. Unknown numbers come back as null in
// both schemes, so callers need a single test before printing.
struct dwarf_name_row
{
  // Search key. Within one table it must be unique and larger than the key of the row before, so a
  // number can carry just one name even where vendors have given it several meanings.
  uint32_t value;
  // Points to a string literal, which lives as long as the program. Callers may keep the pointer
  // but must not free it or write through it.
  const char *name;
};

// The gaps are deliberate lookups that fail: 0x6, 0x7 and 0x3e have no row and yield null. Vendor
// tags start at 0x4081, far above the standard ones, and this distance is why a search is used
// here instead of an array indexed by tag. Put a new tag at its numeric place, not at the end.
inline constexpr dwarf_name_row dw_tag_names[] = {
  {0x0, "DW_TAG_padding"}, {0x1, "DW_TAG_array_type"}, {0x2, "DW_TAG_class_type"}, {0x3, "DW_TAG_entry_point"},
  {0x4, "DW_TAG_enumeration_type"}, {0x5, "DW_TAG_formal_parameter"}, {0x8, "DW_TAG_imported_declaration"},
  {0xa, "DW_TAG_label"}, {0xb, "DW_TAG_lexical_block"}, {0xd, "DW_TAG_member"}, {0xf, "DW_TAG_pointer_type"},
  {0x10, "DW_TAG_reference_type"}, {0x11, "DW_TAG_compile_unit"}, {0x12, "DW_TAG_string_type"},
  {0x13, "DW_TAG_structure_type"}, {0x15, "DW_TAG_subroutine_type"}, {0x16, "DW_TAG_typedef"},
  {0x17, "DW_TAG_union_type"}, {0x18, "DW_TAG_unspecified_parameters"}, {0x19, "DW_TAG_variant"},
  {0x1a, "DW_TAG_common_block"}, {0x1b, "DW_TAG_common_inclusion"}, {0x1c, "DW_TAG_inheritance"},
  {0x1d, "DW_TAG_inlined_subroutine"}, {0x1e, "DW_TAG_module"}, {0x1f, "DW_TAG_ptr_to_member_type"},
  {0x20, "DW_TAG_set_type"}, {0x21, "DW_TAG_subrange_type"}, {0x22, "DW_TAG_with_stmt"},
  {0x23, "DW_TAG_access_declaration"}, {0x24, "DW_TAG_base_type"}, {0x25, "DW_TAG_catch_block"},
  {0x26, "DW_TAG_const_type"}, {0x27, "DW_TAG_constant"}, {0x28, "DW_TAG_enumerator"}, {0x29, "DW_TAG_file_type"},
  {0x2a, "DW_TAG_friend"}, {0x2b, "DW_TAG_namelist"}, {0x2c, "DW_TAG_namelist_item"}, {0x2d, "DW_TAG_packed_type"},
  {0x2e, "DW_TAG_subprogram"}, {0x2f, "DW_TAG_template_type_param"}, {0x30, "DW_TAG_template_value_param"},
  {0x31, "DW_TAG_thrown_type"}, {0x32, "DW_TAG_try_block"}, {0x33, "DW_TAG_variant_part"}, {0x34, "DW_TAG_variable"},
  {0x35, "DW_TAG_volatile_type"}, {0x36, "DW_TAG_dwarf_procedure"}, {0x37, "DW_TAG_restrict_type"},
  {0x38, "DW_TAG_interface_type"}, {0x39, "DW_TAG_namespace"}, {0x3a, "DW_TAG_imported_module"},
  {0x3b, "DW_TAG_unspecified_type"}, {0x3c, "DW_TAG_partial_unit"}, {0x3d, "DW_TAG_imported_unit"},
  {0x3f, "DW_TAG_condition"}, {0x40, "DW_TAG_shared_type"}, {0x41, "DW_TAG_type_unit"},
  {0x42, "DW_TAG_rvalue_reference_type"}, {0x43, "DW_TAG_template_alias"}, {0x44, "DW_TAG_coarray_type"},
  {0x45, "DW_TAG_generic_subrange"}, {0x46, "DW_TAG_dynamic_type"}, {0x47, "DW_TAG_atomic_type"},
  {0x48, "DW_TAG_call_site"}, {0x49, "DW_TAG_call_site_parameter"}, {0x4a, "DW_TAG_skeleton_unit"},
  {0x4b, "DW_TAG_immutable_type"}, {0x4081, "DW_TAG_MIPS_loop"}, {0x4090, "DW_TAG_HP_array_descriptor"},
  {0x4091, "DW_TAG_HP_Bliss_field"}, {0x4092, "DW_TAG_HP_Bliss_field_set"}, {0x4101, "DW_TAG_format_label"},
  {0x4102, "DW_TAG_function_template"}, {0x4103, "DW_TAG_class_template"}, {0x4104, "DW_TAG_GNU_BINCL"},
  {0x4105, "DW_TAG_GNU_EINCL"}, {0x4106, "DW_TAG_GNU_template_template_param"},
  {0x4107, "DW_TAG_GNU_template_parameter_pack"}, {0x4108, "DW_TAG_GNU_formal_parameter_pack"},
  {0x4109, "DW_TAG_GNU_call_site"}, {0x410a, "DW_TAG_GNU_call_site_parameter"}, {0x8765, "DW_TAG_upc_shared_type"},
  {0x8766, "DW_TAG_upc_strict_type"}, {0x8767, "DW_TAG_upc_relaxed_type"}, {0xa000, "DW_TAG_PGI_kanji_type"},
  {0xa020, "DW_TAG_PGI_interface_block"},
};

// There is no row for 0x0 or 0x2, so both yield null. The GNU forms from 0x1f01 on are separate
// rows from their standard counterparts: 0x1a gives DW_FORM_strx while 0x1f02 gives
// DW_FORM_GNU_str_index, which keeps the two encodings distinguishable in a display.
inline constexpr dwarf_name_row dw_form_names[] = {
  {0x1, "DW_FORM_addr"}, {0x3, "DW_FORM_block2"}, {0x4, "DW_FORM_block4"}, {0x5, "DW_FORM_data2"},
  {0x6, "DW_FORM_data4"}, {0x7, "DW_FORM_data8"}, {0x8, "DW_FORM_string"}, {0x9, "DW_FORM_block"},
  {0xa, "DW_FORM_block1"}, {0xb, "DW_FORM_data1"}, {0xc, "DW_FORM_flag"}, {0xd, "DW_FORM_sdata"},
  {0xe, "DW_FORM_strp"}, {0xf, "DW_FORM_udata"}, {0x10, "DW_FORM_ref_addr"}, {0x11, "DW_FORM_ref1"},
  {0x12, "DW_FORM_ref2"}, {0x13, "DW_FORM_ref4"}, {0x14, "DW_FORM_ref8"}, {0x15, "DW_FORM_ref_udata"},
  {0x16, "DW_FORM_indirect"}, {0x17, "DW_FORM_sec_offset"}, {0x18, "DW_FORM_exprloc"}, {0x19, "DW_FORM_flag_present"},
  {0x1a, "DW_FORM_strx"}, {0x1b, "DW_FORM_addrx"}, {0x1c, "DW_FORM_ref_sup4"}, {0x1d, "DW_FORM_strp_sup"},
  {0x1e, "DW_FORM_data16"}, {0x1f, "DW_FORM_line_strp"}, {0x20, "DW_FORM_ref_sig8"}, {0x21, "DW_FORM_implicit_const"},
  {0x22, "DW_FORM_loclistx"}, {0x23, "DW_FORM_rnglistx"}, {0x24, "DW_FORM_ref_sup8"}, {0x25, "DW_FORM_strx1"},
  {0x26, "DW_FORM_strx2"}, {0x27, "DW_FORM_strx3"}, {0x28, "DW_FORM_strx4"}, {0x29, "DW_FORM_addrx1"},
  {0x2a, "DW_FORM_addrx2"}, {0x2b, "DW_FORM_addrx3"}, {0x2c, "DW_FORM_addrx4"}, {0x1f01, "DW_FORM_GNU_addr_index"},
  {0x1f02, "DW_FORM_GNU_str_index"}, {0x1f20, "DW_FORM_GNU_ref_alt"}, {0x1f21, "DW_FORM_GNU_strp_alt"},
};

// Standard attributes run up to 0x8c and vendor ones begin at 0x2000. Attributes with a similar
// purpose keep their own numbers and names, so 0x6e, 0x2007 and 0x201a give the standard, MIPS and
// HP linkage names. Code that looks for a linkage name must compare the numbers itself, as nothing
// here maps one to another.
inline constexpr dwarf_name_row dw_at_names[] = {
  {0x1, "DW_AT_sibling"}, {0x2, "DW_AT_location"}, {0x3, "DW_AT_name"}, {0x9, "DW_AT_ordering"},
  {0xa, "DW_AT_subscr_data"}, {0xb, "DW_AT_byte_size"}, {0xc, "DW_AT_bit_offset"}, {0xd, "DW_AT_bit_size"},
  {0xf, "DW_AT_element_list"}, {0x10, "DW_AT_stmt_list"}, {0x11, "DW_AT_low_pc"}, {0x12, "DW_AT_high_pc"},
  {0x13, "DW_AT_language"}, {0x14, "DW_AT_member"}, {0x15, "DW_AT_discr"}, {0x16, "DW_AT_discr_value"},
  {0x17, "DW_AT_visibility"}, {0x18, "DW_AT_import"}, {0x19, "DW_AT_string_length"}, {0x1a, "DW_AT_common_reference"},
  {0x1b, "DW_AT_comp_dir"}, {0x1c, "DW_AT_const_value"}, {0x1d, "DW_AT_containing_type"},
  {0x1e, "DW_AT_default_value"}, {0x20, "DW_AT_inline"}, {0x21, "DW_AT_is_optional"}, {0x22, "DW_AT_lower_bound"},
  {0x25, "DW_AT_producer"}, {0x27, "DW_AT_prototyped"}, {0x2a, "DW_AT_return_addr"}, {0x2c, "DW_AT_start_scope"},
  {0x2e, "DW_AT_bit_stride"}, {0x2f, "DW_AT_upper_bound"}, {0x31, "DW_AT_abstract_origin"},
  {0x32, "DW_AT_accessibility"}, {0x33, "DW_AT_address_class"}, {0x34, "DW_AT_artificial"},
  {0x35, "DW_AT_base_types"}, {0x36, "DW_AT_calling_convention"}, {0x37, "DW_AT_count"},
  {0x38, "DW_AT_data_member_location"}, {0x39, "DW_AT_decl_column"}, {0x3a, "DW_AT_decl_file"},
  {0x3b, "DW_AT_decl_line"}, {0x3c, "DW_AT_declaration"}, {0x3d, "DW_AT_discr_list"}, {0x3e, "DW_AT_encoding"},
  {0x3f, "DW_AT_external"}, {0x40, "DW_AT_frame_base"}, {0x41, "DW_AT_friend"}, {0x42, "DW_AT_identifier_case"},
  {0x43, "DW_AT_macro_info"}, {0x44, "DW_AT_namelist_item"}, {0x45, "DW_AT_priority"}, {0x46, "DW_AT_segment"},
  {0x47, "DW_AT_specification"}, {0x48, "DW_AT_static_link"}, {0x49, "DW_AT_type"}, {0x4a, "DW_AT_use_location"},
  {0x4b, "DW_AT_variable_parameter"}, {0x4c, "DW_AT_virtuality"}, {0x4d, "DW_AT_vtable_elem_location"},
  {0x4e, "DW_AT_allocated"}, {0x4f, "DW_AT_associated"}, {0x50, "DW_AT_data_location"}, {0x51, "DW_AT_byte_stride"},
  {0x52, "DW_AT_entry_pc"}, {0x53, "DW_AT_use_UTF8"}, {0x54, "DW_AT_extension"}, {0x55, "DW_AT_ranges"},
  {0x56, "DW_AT_trampoline"}, {0x57, "DW_AT_call_column"}, {0x58, "DW_AT_call_file"}, {0x59, "DW_AT_call_line"},
  {0x5a, "DW_AT_description"}, {0x5b, "DW_AT_binary_scale"}, {0x5c, "DW_AT_decimal_scale"}, {0x5d, "DW_AT_small"},
  {0x5e, "DW_AT_decimal_sign"}, {0x5f, "DW_AT_digit_count"}, {0x60, "DW_AT_picture_string"}, {0x61, "DW_AT_mutable"},
  {0x62, "DW_AT_threads_scaled"}, {0x63, "DW_AT_explicit"}, {0x64, "DW_AT_object_pointer"}, {0x65, "DW_AT_endianity"},
  {0x66, "DW_AT_elemental"}, {0x67, "DW_AT_pure"}, {0x68, "DW_AT_recursive"}, {0x69, "DW_AT_signature"},
  {0x6a, "DW_AT_main_subprogram"}, {0x6b, "DW_AT_data_bit_offset"}, {0x6c, "DW_AT_const_expr"},
  {0x6d, "DW_AT_enum_class"}, {0x6e, "DW_AT_linkage_name"}, {0x6f, "DW_AT_string_length_bit_size"},
  {0x70, "DW_AT_string_length_byte_size"}, {0x71, "DW_AT_rank"}, {0x72, "DW_AT_str_offsets_base"},
  {0x73, "DW_AT_addr_base"}, {0x74, "DW_AT_rnglists_base"}, {0x76, "DW_AT_dwo_name"}, {0x77, "DW_AT_reference"},
  {0x78, "DW_AT_rvalue_reference"}, {0x79, "DW_AT_macros"}, {0x7a, "DW_AT_call_all_calls"},
  {0x7b, "DW_AT_call_all_source_calls"}, {0x7c, "DW_AT_call_all_tail_calls"}, {0x7d, "DW_AT_call_return_pc"},
  {0x7e, "DW_AT_call_value"}, {0x7f, "DW_AT_call_origin"}, {0x80, "DW_AT_call_parameter"}, {0x81, "DW_AT_call_pc"},
  {0x82, "DW_AT_call_tail_call"}, {0x83, "DW_AT_call_target"}, {0x84, "DW_AT_call_target_clobbered"},
  {0x85, "DW_AT_call_data_location"}, {0x86, "DW_AT_call_data_value"}, {0x87, "DW_AT_noreturn"},
  {0x88, "DW_AT_alignment"}, {0x89, "DW_AT_export_symbols"}, {0x8a, "DW_AT_deleted"}, {0x8b, "DW_AT_defaulted"},
  {0x8c, "DW_AT_loclists_base"}, {0x2000, "DW_AT_HP_block_index"}, {0x2001, "DW_AT_MIPS_fde"},
  {0x2002, "DW_AT_MIPS_loop_begin"}, {0x2003, "DW_AT_MIPS_tail_loop_begin"}, {0x2004, "DW_AT_MIPS_epilog_begin"},
  {0x2005, "DW_AT_MIPS_loop_unroll_factor"}, {0x2006, "DW_AT_MIPS_software_pipeline_depth"},
  {0x2007, "DW_AT_MIPS_linkage_name"}, {0x2008, "DW_AT_MIPS_stride"}, {0x2009, "DW_AT_MIPS_abstract_name"},
  {0x200a, "DW_AT_MIPS_clone_origin"}, {0x200b, "DW_AT_MIPS_has_inlines"}, {0x2010, "DW_AT_HP_actuals_stmt_list"},
  {0x2011, "DW_AT_HP_proc_per_section"}, {0x2012, "DW_AT_HP_raw_data_ptr"}, {0x2013, "DW_AT_HP_pass_by_reference"},
  {0x2014, "DW_AT_HP_opt_level"}, {0x2015, "DW_AT_HP_prof_version_id"}, {0x2016, "DW_AT_HP_opt_flags"},
  {0x2017, "DW_AT_HP_cold_region_low_pc"}, {0x2018, "DW_AT_HP_cold_region_high_pc"},
  {0x2019, "DW_AT_HP_all_variables_modifiable"}, {0x201a, "DW_AT_HP_linkage_name"}, {0x201b, "DW_AT_HP_prof_flags"},
  {0x201f, "DW_AT_HP_unit_name"}, {0x2020, "DW_AT_HP_unit_size"}, {0x2021, "DW_AT_HP_widened_byte_size"},
  {0x2022, "DW_AT_HP_definition_points"}, {0x2023, "DW_AT_HP_default_location"}, {0x2029, "DW_AT_HP_is_result_param"},
  {0x2101, "DW_AT_sf_names"}, {0x2102, "DW_AT_src_info"}, {0x2103, "DW_AT_mac_info"}, {0x2104, "DW_AT_src_coords"},
  {0x2105, "DW_AT_body_begin"}, {0x2106, "DW_AT_body_end"}, {0x2107, "DW_AT_GNU_vector"},
  {0x2108, "DW_AT_GNU_guarded_by"}, {0x2109, "DW_AT_GNU_pt_guarded_by"}, {0x210a, "DW_AT_GNU_guarded"},
  {0x210b, "DW_AT_GNU_pt_guarded"}, {0x210c, "DW_AT_GNU_locks_excluded"},
  {0x210d, "DW_AT_GNU_exclusive_locks_required"}, {0x210e, "DW_AT_GNU_shared_locks_required"},
  {0x210f, "DW_AT_GNU_odr_signature"}, {0x2110, "DW_AT_GNU_template_name"}, {0x2111, "DW_AT_GNU_call_site_value"},
  {0x2112, "DW_AT_GNU_call_site_data_value"}, {0x2113, "DW_AT_GNU_call_site_target"},
  {0x2114, "DW_AT_GNU_call_site_target_clobbered"}, {0x2115, "DW_AT_GNU_tail_call"},
  {0x2116, "DW_AT_GNU_all_tail_call_sites"}, {0x2117, "DW_AT_GNU_all_call_sites"},
  {0x2118, "DW_AT_GNU_all_source_call_sites"}, {0x2119, "DW_AT_GNU_macros"}, {0x211a, "DW_AT_GNU_deleted"},
  {0x2130, "DW_AT_GNU_dwo_name"}, {0x2131, "DW_AT_GNU_dwo_id"}, {0x2132, "DW_AT_GNU_ranges_base"},
  {0x2133, "DW_AT_GNU_addr_base"}, {0x2134, "DW_AT_GNU_pubnames"}, {0x2135, "DW_AT_GNU_pubtypes"},
  {0x2136, "DW_AT_GNU_discriminator"}, {0x2137, "DW_AT_GNU_locviews"}, {0x2138, "DW_AT_GNU_entry_view"},
  {0x2201, "DW_AT_VMS_rtnbeg_pd_address"}, {0x2301, "DW_AT_use_GNAT_descriptive_type"},
  {0x2302, "DW_AT_GNAT_descriptive_type"}, {0x2303, "DW_AT_GNU_numerator"}, {0x2304, "DW_AT_GNU_denominator"},
  {0x2305, "DW_AT_GNU_bias"}, {0x3210, "DW_AT_upc_threads_scaled"}, {0x3a00, "DW_AT_PGI_lbase"},
  {0x3a01, "DW_AT_PGI_soffset"}, {0x3a02, "DW_AT_PGI_lstride"}, {0x3fe1, "DW_AT_APPLE_optimized"},
  {0x3fe2, "DW_AT_APPLE_flags"}, {0x3fe3, "DW_AT_APPLE_isa"}, {0x3fe4, "DW_AT_APPLE_block"},
  {0x3fe5, "DW_AT_APPLE_major_runtime_vers"}, {0x3fe6, "DW_AT_APPLE_runtime_class"},
  {0x3fe7, "DW_AT_APPLE_omit_frame_ptr"}, {0x3fe8, "DW_AT_APPLE_property_name"},
  {0x3fe9, "DW_AT_APPLE_property_getter"}, {0x3fea, "DW_AT_APPLE_property_setter"},
  {0x3feb, "DW_AT_APPLE_property_attribute"}, {0x3fec, "DW_AT_APPLE_objc_complete_type"},
  {0x3fed, "DW_AT_APPLE_property"},
};

// Zero is a real row here, so encoding 0 gives DW_ATE_void and not null. The vendor block starts
// at 0x80 and skips 0x87, which yields null.
inline constexpr dwarf_name_row dw_ate_names[] = {
  {0x0, "DW_ATE_void"}, {0x1, "DW_ATE_address"}, {0x2, "DW_ATE_boolean"}, {0x3, "DW_ATE_complex_float"},
  {0x4, "DW_ATE_float"}, {0x5, "DW_ATE_signed"}, {0x6, "DW_ATE_signed_char"}, {0x7, "DW_ATE_unsigned"},
  {0x8, "DW_ATE_unsigned_char"}, {0x9, "DW_ATE_imaginary_float"}, {0xa, "DW_ATE_packed_decimal"},
  {0xb, "DW_ATE_numeric_string"}, {0xc, "DW_ATE_edited"}, {0xd, "DW_ATE_signed_fixed"},
  {0xe, "DW_ATE_unsigned_fixed"}, {0xf, "DW_ATE_decimal_float"}, {0x10, "DW_ATE_UTF"}, {0x11, "DW_ATE_UCS"},
  {0x12, "DW_ATE_ASCII"}, {0x80, "DW_ATE_HP_float80"}, {0x81, "DW_ATE_HP_complex_float80"},
  {0x82, "DW_ATE_HP_float128"}, {0x83, "DW_ATE_HP_complex_float128"}, {0x84, "DW_ATE_HP_floathpintel"},
  {0x85, "DW_ATE_HP_imaginary_float80"}, {0x86, "DW_ATE_HP_imaginary_float128"}, {0x88, "DW_ATE_HP_VAX_float"},
  {0x89, "DW_ATE_HP_VAX_float_d"}, {0x8a, "DW_ATE_HP_packed_decimal"}, {0x8b, "DW_ATE_HP_zoned_decimal"},
  {0x8c, "DW_ATE_HP_edited"}, {0x8d, "DW_ATE_HP_signed_fixed"}, {0x8e, "DW_ATE_HP_unsigned_fixed"},
  {0x8f, "DW_ATE_HP_VAX_complex_float"}, {0x90, "DW_ATE_HP_VAX_complex_float_d"},
};

// The last three rows differ in kind from the others. In call-frame data an instruction byte with
// either of its top two bits set holds the operation in those bits and an operand in the low six,
// so only the bare values 0x40, 0x80 and 0xc0 are listed. DW_CFA_lo_user and DW_CFA_hi_user mark
// the ends of the vendor range but are matched like any other row: 0x20 lies between them and
// still yields null.
inline constexpr dwarf_name_row dw_cfa_names[] = {
  {0x0, "DW_CFA_nop"}, {0x1, "DW_CFA_set_loc"}, {0x2, "DW_CFA_advance_loc1"}, {0x3, "DW_CFA_advance_loc2"},
  {0x4, "DW_CFA_advance_loc4"}, {0x5, "DW_CFA_offset_extended"}, {0x6, "DW_CFA_restore_extended"},
  {0x7, "DW_CFA_undefined"}, {0x8, "DW_CFA_same_value"}, {0x9, "DW_CFA_register"}, {0xa, "DW_CFA_remember_state"},
  {0xb, "DW_CFA_restore_state"}, {0xc, "DW_CFA_def_cfa"}, {0xd, "DW_CFA_def_cfa_register"},
  {0xe, "DW_CFA_def_cfa_offset"}, {0xf, "DW_CFA_def_cfa_expression"}, {0x10, "DW_CFA_expression"},
  {0x11, "DW_CFA_offset_extended_sf"}, {0x12, "DW_CFA_def_cfa_sf"}, {0x13, "DW_CFA_def_cfa_offset_sf"},
  {0x14, "DW_CFA_val_offset"}, {0x15, "DW_CFA_val_offset_sf"}, {0x16, "DW_CFA_val_expression"},
  {0x1c, "DW_CFA_lo_user"}, {0x1d, "DW_CFA_MIPS_advance_loc8"}, {0x2c, "DW_CFA_AARCH64_negate_ra_state_with_pc"},
  {0x2d, "DW_CFA_GNU_window_save"}, {0x2e, "DW_CFA_GNU_args_size"}, {0x2f, "DW_CFA_GNU_negative_offset_extended"},
  {0x3f, "DW_CFA_hi_user"}, {0x40, "DW_CFA_advance_loc"}, {0x80, "DW_CFA_offset"}, {0xc0, "DW_CFA_restore"},
};

// DW_IDX_hi_user names the single value 0x3fff, not a range. A vendor index without a row, such as
// 0x2005, yields null.
inline constexpr dwarf_name_row dw_idx_names[] = {
  {0x1, "DW_IDX_compile_unit"}, {0x2, "DW_IDX_type_unit"}, {0x3, "DW_IDX_die_offset"}, {0x4, "DW_IDX_parent"},
  {0x5, "DW_IDX_type_hash"}, {0x2000, "DW_IDX_GNU_internal"}, {0x2001, "DW_IDX_GNU_external"},
  {0x2002, "DW_IDX_GNU_main"}, {0x2003, "DW_IDX_GNU_language"}, {0x2004, "DW_IDX_GNU_linkage_name"},
  {0x3fff, "DW_IDX_hi_user"},
};

// The two user bounds are matched exactly, so 0x80 gives DW_UT_lo_user but 0x81 yields null. A
// display that wants to mark the whole vendor range has to test the bounds itself.
inline constexpr dwarf_name_row dw_ut_names[] = {
  {0x1, "DW_UT_compile"}, {0x2, "DW_UT_type"}, {0x3, "DW_UT_partial"}, {0x4, "DW_UT_skeleton"},
  {0x5, "DW_UT_split_compile"}, {0x6, "DW_UT_split_type"}, {0x80, "DW_UT_lo_user"}, {0xff, "DW_UT_hi_user"},
};

// Indexed by operation - 3; empty slots are unknown operations.
inline constexpr const char *dw_op_table[251] = {
  "DW_OP_addr", nullptr, nullptr, "DW_OP_deref", nullptr, "DW_OP_const1u", "DW_OP_const1s", "DW_OP_const2u",
  "DW_OP_const2s", "DW_OP_const4u", "DW_OP_const4s", "DW_OP_const8u", "DW_OP_const8s", "DW_OP_constu", "DW_OP_consts",
  "DW_OP_dup", "DW_OP_drop", "DW_OP_over", "DW_OP_pick", "DW_OP_swap", "DW_OP_rot", "DW_OP_xderef", "DW_OP_abs",
  "DW_OP_and", "DW_OP_div", "DW_OP_minus", "DW_OP_mod", "DW_OP_mul", "DW_OP_neg", "DW_OP_not", "DW_OP_or",
  "DW_OP_plus", "DW_OP_plus_uconst", "DW_OP_shl", "DW_OP_shr", "DW_OP_shra", "DW_OP_xor", "DW_OP_bra", "DW_OP_eq",
  "DW_OP_ge", "DW_OP_gt", "DW_OP_le", "DW_OP_lt", "DW_OP_ne", "DW_OP_skip", "DW_OP_lit0", "DW_OP_lit1", "DW_OP_lit2",
  "DW_OP_lit3", "DW_OP_lit4", "DW_OP_lit5", "DW_OP_lit6", "DW_OP_lit7", "DW_OP_lit8", "DW_OP_lit9", "DW_OP_lit10",
  "DW_OP_lit11", "DW_OP_lit12", "DW_OP_lit13", "DW_OP_lit14", "DW_OP_lit15", "DW_OP_lit16", "DW_OP_lit17",
  "DW_OP_lit18", "DW_OP_lit19", "DW_OP_lit20", "DW_OP_lit21", "DW_OP_lit22", "DW_OP_lit23", "DW_OP_lit24",
  "DW_OP_lit25", "DW_OP_lit26", "DW_OP_lit27", "DW_OP_lit28", "DW_OP_lit29", "DW_OP_lit30", "DW_OP_lit31",
  "DW_OP_reg0", "DW_OP_reg1", "DW_OP_reg2", "DW_OP_reg3", "DW_OP_reg4", "DW_OP_reg5", "DW_OP_reg6", "DW_OP_reg7",
  "DW_OP_reg8", "DW_OP_reg9", "DW_OP_reg10", "DW_OP_reg11", "DW_OP_reg12", "DW_OP_reg13", "DW_OP_reg14",
  "DW_OP_reg15", "DW_OP_reg16", "DW_OP_reg17", "DW_OP_reg18", "DW_OP_reg19", "DW_OP_reg20", "DW_OP_reg21",
  "DW_OP_reg22", "DW_OP_reg23", "DW_OP_reg24", "DW_OP_reg25", "DW_OP_reg26", "DW_OP_reg27", "DW_OP_reg28",
  "DW_OP_reg29", "DW_OP_reg30", "DW_OP_reg31", "DW_OP_breg0", "DW_OP_breg1", "DW_OP_breg2", "DW_OP_breg3",
  "DW_OP_breg4", "DW_OP_breg5", "DW_OP_breg6", "DW_OP_breg7", "DW_OP_breg8", "DW_OP_breg9", "DW_OP_breg10",
  "DW_OP_breg11", "DW_OP_breg12", "DW_OP_breg13", "DW_OP_breg14", "DW_OP_breg15", "DW_OP_breg16", "DW_OP_breg17",
  "DW_OP_breg18", "DW_OP_breg19", "DW_OP_breg20", "DW_OP_breg21", "DW_OP_breg22", "DW_OP_breg23", "DW_OP_breg24",
  "DW_OP_breg25", "DW_OP_breg26", "DW_OP_breg27", "DW_OP_breg28", "DW_OP_breg29", "DW_OP_breg30", "DW_OP_breg31",
  "DW_OP_regx", "DW_OP_fbreg", "DW_OP_bregx", "DW_OP_piece", "DW_OP_deref_size", "DW_OP_xderef_size", "DW_OP_nop",
  "DW_OP_push_object_address", "DW_OP_call2", "DW_OP_call4", "DW_OP_call_ref", "DW_OP_form_tls_address",
  "DW_OP_call_frame_cfa", "DW_OP_bit_piece", "DW_OP_implicit_value", "DW_OP_stack_value", "DW_OP_implicit_pointer",
  "DW_OP_addrx", "DW_OP_constx", "DW_OP_entry_value", "DW_OP_const_type", "DW_OP_regval_type", "DW_OP_deref_type",
  "DW_OP_xderef_type", "DW_OP_convert", "DW_OP_reinterpret", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DW_OP_GNU_push_tls_address",
  "DW_OP_HP_is_value", "DW_OP_HP_fltconst4", "DW_OP_HP_fltconst8", "DW_OP_HP_mod_range", "DW_OP_HP_unmod_range",
  "DW_OP_HP_tls", nullptr, nullptr, nullptr, "DW_OP_AARCH64_operation", nullptr, nullptr, nullptr, nullptr, nullptr,
  "DW_OP_GNU_uninit", "DW_OP_GNU_encoded_addr", "DW_OP_GNU_implicit_pointer", "DW_OP_GNU_entry_value",
  "DW_OP_GNU_const_type", "DW_OP_GNU_regval_type", "DW_OP_GNU_deref_type", "DW_OP_GNU_convert",
  "DW_OP_PGI_omp_thread_num", "DW_OP_GNU_reinterpret", "DW_OP_GNU_parameter_ref", "DW_OP_GNU_addr_index",
  "DW_OP_GNU_const_index", "DW_OP_GNU_variable_value",
};

// Rows are sorted by value.
template <unsigned long N>
constexpr const char *
dwarf_name_lookup (const dwarf_name_row (&rows)[N], uint32_t value)
{
  // The candidates are rows low up to but not including high. The loop keeps this invariant: if a
  // row with the wanted value exists, it lies in that range. N is deduced from the array argument,
  // so the bound follows the table when rows are added, and a plain pointer cannot be passed.
  unsigned long low = 0, high = N;
  // The range is empty once low meets high. Looking up 0x80 in the eight rows of dw_ut_names first
  // tries row 4 (0x5), moves low to 5, then tries row 6 and finds DW_UT_lo_user. Looking up 0x7
  // tries rows 4, 6 and 5, which leaves low and high both at 6, and ends without a match.
  while (low < high)
    {
      // Half the width is rounded down, so mid is at least low and less than high. That keeps
      // rows[mid] inside the array even when a single row is left, and adding the half to low
      // avoids forming low + high, which could overflow for huge bounds.
      unsigned long mid = low + (high - low) / 2;
      // Strict ordering makes the first hit the only one, so the search can stop here without
      // looking at the neighbours.
      if (rows[mid].value == value)
        return rows[mid].name;
      // Row mid has been ruled out, so both branches must drop it. The lower bound is inclusive
      // and needs mid + 1: with low 5 and high 6, mid is 5, and setting low to mid would repeat
      // the same step forever. The upper bound is exclusive, so mid itself already leaves the row
      // out.
      if (rows[mid].value < value)
        low = mid + 1;
      else
        high = mid;
    }
  // Reached only when no row has the value. Null is kept apart from a name so that the caller can
  // print the raw number in its own format.
  return nullptr;
}

// Compares each row with the one before it and stops at the first pair that does not ascend. It is
// constexpr so that the check can run inside a static_assert and cost nothing at run time.
template <unsigned long N>
constexpr bool
dwarf_names_sorted (const dwarf_name_row (&rows)[N])
{
  // Starting at 1 keeps rows[i - 1] valid, and a table of one row passes without a comparison. The
  // test uses >= so that equal values fail as well as descending ones: with two rows for 0x80, the
  // search would return whichever it happened to reach first.
  for (unsigned long i = 1; i < N; i++)
    if (rows[i - 1].value >= rows[i].value)
      return false;
  // Every neighbouring pair ascends, and as the order is transitive, the whole table does too.
  return true;
}

// Any table handed to dwarf_name_lookup belongs in this list, since the search itself does not
// check the order and would miss rows that are out of place. For example, a row 0x3e added after
// 0x3f in dw_tag_names fails the build here. dw_op_table is absent because it has no keys: there
// the position of a slot is the operation number, so its empty slots must be kept.
static_assert (dwarf_names_sorted (dw_tag_names) && dwarf_names_sorted (dw_form_names)
               && dwarf_names_sorted (dw_at_names) && dwarf_names_sorted (dw_ate_names)
               && dwarf_names_sorted (dw_cfa_names) && dwarf_names_sorted (dw_idx_names)
               && dwarf_names_sorted (dw_ut_names));

// Tag 0 gives DW_TAG_padding, so a null result cannot be used to detect a zero tag. The parameter
// has 32 bits: a wider decoded number is cut before the search, and 0x100000011 would be looked up
// as 0x11.
constexpr const char *dw_tag_name (uint32_t tag) { return dwarf_name_lookup (dw_tag_names, tag); }
// Names the form code alone. For DW_FORM_indirect, whose real form is stored with the data, the
// caller has to read that second code and look it up separately.
constexpr const char *dw_form_name (uint32_t form) { return dwarf_name_lookup (dw_form_names, form); }
// Attribute 0 has no row and yields null, so the zero that ends an attribute list in an
// abbreviation should be handled before asking for a name.
constexpr const char *dw_at_name (uint32_t attribute) { return dwarf_name_lookup (dw_at_names, attribute); }
// Takes the value of a DW_AT_encoding attribute, not the attribute number; 0x5 gives DW_ATE_signed
// here but would mean something else in the other tables.
constexpr const char *dw_ate_name (uint32_t encoding) { return dwarf_name_lookup (dw_ate_names, encoding); }
// The caller must strip the operand from the packed instructions first. Byte 0x8e yields null as
// it stands, while 0x8e & 0xc0 is 0x80 and gives DW_CFA_offset, with 0x0e left as the register.
// Bytes below 0x40 have no packed operand and are passed whole, because masking them would turn
// each into 0, DW_CFA_nop.
constexpr const char *dw_cfa_name (uint32_t op) { return dwarf_name_lookup (dw_cfa_names, op); }
// Expects an attribute code of the name index, whose numbers overlap those of DW_AT: 0x3 is
// DW_IDX_die_offset here and DW_AT_name in dw_at_name.
constexpr const char *dw_idx_name (uint32_t index) { return dwarf_name_lookup (dw_idx_names, index); }
// Zero has no row, so a unit type that was never filled in yields null like an unknown one.
constexpr const char *dw_ut_name (uint32_t unit_type) { return dwarf_name_lookup (dw_ut_names, unit_type); }

// Reads the name straight from the array slot, without a search. Null has two sources, a number
// outside the table and an empty slot inside it, and the caller cannot tell them apart.
constexpr const char *
dw_op_name (uint32_t op)
{
  // Slot 0 belongs to operation 3, so the 251 slots cover operations 3 to 253. Operation 0x30
  // reads slot 45, DW_OP_lit0; operation 4 reads slot 1, which is empty; 254 would be slot 251 and
  // is refused by the bound. Both tests come before the array is read, and the bound is computed
  // from the array itself, so it follows a change of its size.
  return op >= 3 && op - 3 < sizeof dw_op_table / sizeof dw_op_table[0] ? dw_op_table[op - 3] : nullptr;
}

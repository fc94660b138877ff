// DWARF constants (versions 2 to 5 and the GNU extensions this suite reads),
// shared by the object-file library's source-line lookup and the dumper's
// DWARF displays.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Tags.

inline constexpr uint32_t DW_TAG_entry_point = 0x03;
inline constexpr uint32_t DW_TAG_member = 0x0d;
inline constexpr uint32_t DW_TAG_compile_unit = 0x11;
// An inlined or out-of-line copy usually has no name of its own; the reader follows
// DW_AT_abstract_origin to the entry that holds it.
inline constexpr uint32_t DW_TAG_inlined_subroutine = 0x1d;
inline constexpr uint32_t DW_TAG_subprogram = 0x2e;
inline constexpr uint32_t DW_TAG_variable = 0x34;
inline constexpr uint32_t DW_TAG_partial_unit = 0x3c;
// A skeleton unit holds just enough to find its full unit in a separate split file, through
// DW_AT_dwo_name and the unit id.
inline constexpr uint32_t DW_TAG_skeleton_unit = 0x4a;

// ---------------------------------------------------------------------------
// Attributes.

inline constexpr uint32_t DW_AT_location = 0x02;
inline constexpr uint32_t DW_AT_name = 0x03;
inline constexpr uint32_t DW_AT_ordering = 0x09;
inline constexpr uint32_t DW_AT_byte_size = 0x0b;
inline constexpr uint32_t DW_AT_bit_size = 0x0d;
// The value is an offset into .debug_line, which is how a unit is tied to its line program.
inline constexpr uint32_t DW_AT_stmt_list = 0x10;
inline constexpr uint32_t DW_AT_low_pc = 0x11;
// The form decides the meaning: an address form gives the end address itself, while a constant
// form gives a length to add to DW_AT_low_pc. With low_pc 0x1000 and a data4 value of 0x20, the
// end is 0x1020. The end is exclusive in both cases.
inline constexpr uint32_t DW_AT_high_pc = 0x12;
inline constexpr uint32_t DW_AT_language = 0x13;
inline constexpr uint32_t DW_AT_visibility = 0x17;
inline constexpr uint32_t DW_AT_import = 0x18;
inline constexpr uint32_t DW_AT_string_length = 0x19;
inline constexpr uint32_t DW_AT_comp_dir = 0x1b;
inline constexpr uint32_t DW_AT_inline = 0x20;
// When this attribute is absent the bound defaults by DW_AT_language, for example 0 for C and 1
// for Fortran.
inline constexpr uint32_t DW_AT_lower_bound = 0x22;
inline constexpr uint32_t DW_AT_producer = 0x25;
inline constexpr uint32_t DW_AT_return_addr = 0x2a;
inline constexpr uint32_t DW_AT_bit_stride = 0x2e;
inline constexpr uint32_t DW_AT_upper_bound = 0x2f;
inline constexpr uint32_t DW_AT_abstract_origin = 0x31;
inline constexpr uint32_t DW_AT_accessibility = 0x32;
inline constexpr uint32_t DW_AT_calling_convention = 0x36;
inline constexpr uint32_t DW_AT_data_member_location = 0x38;
inline constexpr uint32_t DW_AT_decl_file = 0x3a;
inline constexpr uint32_t DW_AT_decl_line = 0x3b;
inline constexpr uint32_t DW_AT_discr_list = 0x3d;
inline constexpr uint32_t DW_AT_encoding = 0x3e;
inline constexpr uint32_t DW_AT_external = 0x3f;
inline constexpr uint32_t DW_AT_frame_base = 0x40;
inline constexpr uint32_t DW_AT_identifier_case = 0x42;
inline constexpr uint32_t DW_AT_segment = 0x46;
inline constexpr uint32_t DW_AT_specification = 0x47;
inline constexpr uint32_t DW_AT_static_link = 0x48;
inline constexpr uint32_t DW_AT_type = 0x49;
inline constexpr uint32_t DW_AT_use_location = 0x4a;
inline constexpr uint32_t DW_AT_virtuality = 0x4c;
inline constexpr uint32_t DW_AT_vtable_elem_location = 0x4d;
inline constexpr uint32_t DW_AT_allocated = 0x4e;
inline constexpr uint32_t DW_AT_associated = 0x4f;
inline constexpr uint32_t DW_AT_data_location = 0x50;
inline constexpr uint32_t DW_AT_byte_stride = 0x51;
// With DW_FORM_sec_offset this is a section offset, but with DW_FORM_rnglistx it is an index that
// needs DW_AT_rnglists_base to resolve.
inline constexpr uint32_t DW_AT_ranges = 0x55;
inline constexpr uint32_t DW_AT_call_file = 0x58;
inline constexpr uint32_t DW_AT_call_line = 0x59;
inline constexpr uint32_t DW_AT_decimal_sign = 0x5e;
inline constexpr uint32_t DW_AT_endianity = 0x65;
inline constexpr uint32_t DW_AT_data_bit_offset = 0x6b;
inline constexpr uint32_t DW_AT_linkage_name = 0x6e;
inline constexpr uint32_t DW_AT_string_length_bit_size = 0x6f;
inline constexpr uint32_t DW_AT_string_length_byte_size = 0x70;
inline constexpr uint32_t DW_AT_rank = 0x71;
// The base attributes belong to the unit entry and must be known before indexed forms can be
// resolved. A strx index i is looked up at base + i * 4 in 32-bit DWARF, or base + i * 8 in 64-bit
// DWARF.
inline constexpr uint32_t DW_AT_str_offsets_base = 0x72;
// Slots here are as wide as the unit's addresses, so with 8-byte addresses index 3 lies 24 bytes
// past the base.
inline constexpr uint32_t DW_AT_addr_base = 0x73;
inline constexpr uint32_t DW_AT_rnglists_base = 0x74;
inline constexpr uint32_t DW_AT_dwo_name = 0x76;
inline constexpr uint32_t DW_AT_call_value = 0x7e;
inline constexpr uint32_t DW_AT_call_target = 0x83;
inline constexpr uint32_t DW_AT_call_target_clobbered = 0x84;
inline constexpr uint32_t DW_AT_call_data_value = 0x86;
inline constexpr uint32_t DW_AT_defaulted = 0x8b;
inline constexpr uint32_t DW_AT_loclists_base = 0x8c;
// Producers used this vendor attribute before DW_AT_linkage_name was standard, so a lookup of
// mangled names has to accept both.
inline constexpr uint32_t DW_AT_MIPS_linkage_name = 0x2007;
// These four match the standard DW_AT_call_value, call_data_value, call_target and
// call_target_clobbered. The standard numbers (0x7e, 0x86, 0x83, 0x84) run in another order, so
// one set cannot be turned into the other by adding a constant.
inline constexpr uint32_t DW_AT_GNU_call_site_value = 0x2111;
inline constexpr uint32_t DW_AT_GNU_call_site_data_value = 0x2112;
inline constexpr uint32_t DW_AT_GNU_call_site_target = 0x2113;
inline constexpr uint32_t DW_AT_GNU_call_site_target_clobbered = 0x2114;
// The GNU split-DWARF attributes serve version 4 units; version 5 has its own dwo_name and
// addr_base and keeps the unit id in the header.
inline constexpr uint32_t DW_AT_GNU_dwo_name = 0x2130;
inline constexpr uint32_t DW_AT_GNU_dwo_id = 0x2131;
inline constexpr uint32_t DW_AT_GNU_ranges_base = 0x2132;
inline constexpr uint32_t DW_AT_GNU_addr_base = 0x2133;
inline constexpr uint32_t DW_AT_GNU_locviews = 0x2137;

// ---------------------------------------------------------------------------
// Attribute forms.

inline constexpr uint32_t DW_FORM_addr = 0x01;
// The digit in a block form is the size of the length field, not of the data: block2 has a 2-byte
// length and then that many bytes.
inline constexpr uint32_t DW_FORM_block2 = 0x03;
inline constexpr uint32_t DW_FORM_block4 = 0x04;
inline constexpr uint32_t DW_FORM_data2 = 0x05;
inline constexpr uint32_t DW_FORM_data4 = 0x06;
inline constexpr uint32_t DW_FORM_data8 = 0x07;
inline constexpr uint32_t DW_FORM_string = 0x08;
inline constexpr uint32_t DW_FORM_block = 0x09;
inline constexpr uint32_t DW_FORM_block1 = 0x0a;
inline constexpr uint32_t DW_FORM_data1 = 0x0b;
inline constexpr uint32_t DW_FORM_flag = 0x0c;
inline constexpr uint32_t DW_FORM_sdata = 0x0d;
// The offset takes 4 bytes in 32-bit DWARF and 8 in 64-bit DWARF, so the unit header must be read
// before this form can even be skipped.
inline constexpr uint32_t DW_FORM_strp = 0x0e;
inline constexpr uint32_t DW_FORM_udata = 0x0f;
// Version 2 gives this form the size of an address; from version 3 it has the size of a section
// offset. Using the wrong rule puts every later attribute out of step.
inline constexpr uint32_t DW_FORM_ref_addr = 0x10;
// The ref1 to ref_udata forms count from the start of their unit's header, not of the section:
// 0x2b in a unit at 0x100 means the entry at 0x12b.
inline constexpr uint32_t DW_FORM_ref1 = 0x11;
inline constexpr uint32_t DW_FORM_ref2 = 0x12;
inline constexpr uint32_t DW_FORM_ref4 = 0x13;
inline constexpr uint32_t DW_FORM_ref8 = 0x14;
inline constexpr uint32_t DW_FORM_ref_udata = 0x15;
// The real form comes first in the entry's own data as a ULEB128, followed by the value in that
// form.
inline constexpr uint32_t DW_FORM_indirect = 0x16;
inline constexpr uint32_t DW_FORM_sec_offset = 0x17;
inline constexpr uint32_t DW_FORM_exprloc = 0x18;
// Takes no bytes in the entry; its presence in the abbreviation means true.
inline constexpr uint32_t DW_FORM_flag_present = 0x19;
inline constexpr uint32_t DW_FORM_strx = 0x1a;
inline constexpr uint32_t DW_FORM_addrx = 0x1b;
inline constexpr uint32_t DW_FORM_ref_sup4 = 0x1c;
inline constexpr uint32_t DW_FORM_strp_sup = 0x1d;
inline constexpr uint32_t DW_FORM_data16 = 0x1e;
inline constexpr uint32_t DW_FORM_line_strp = 0x1f;
inline constexpr uint32_t DW_FORM_ref_sig8 = 0x20;
// The value is an SLEB128 stored in the abbreviation, right after the form. An abbreviation parser
// must consume it there, and an entry parser must read nothing.
inline constexpr uint32_t DW_FORM_implicit_const = 0x21;
inline constexpr uint32_t DW_FORM_loclistx = 0x22;
inline constexpr uint32_t DW_FORM_rnglistx = 0x23;
inline constexpr uint32_t DW_FORM_ref_sup8 = 0x24;
inline constexpr uint32_t DW_FORM_strx1 = 0x25;
inline constexpr uint32_t DW_FORM_strx2 = 0x26;
// Three-byte values have no native integer type, so they must be assembled by the file's byte
// order.
inline constexpr uint32_t DW_FORM_strx3 = 0x27;
inline constexpr uint32_t DW_FORM_strx4 = 0x28;
inline constexpr uint32_t DW_FORM_addrx1 = 0x29;
inline constexpr uint32_t DW_FORM_addrx2 = 0x2a;
inline constexpr uint32_t DW_FORM_addrx3 = 0x2b;
inline constexpr uint32_t DW_FORM_addrx4 = 0x2c;
// Together with GNU_str_index, the pre-standard form of addrx and strx: a ULEB128 index.
inline constexpr uint32_t DW_FORM_GNU_addr_index = 0x1f01;
inline constexpr uint32_t DW_FORM_GNU_str_index = 0x1f02;
inline constexpr uint32_t DW_FORM_GNU_ref_alt = 0x1f20;
inline constexpr uint32_t DW_FORM_GNU_strp_alt = 0x1f21;

// ---------------------------------------------------------------------------
// Unit types (version 5 headers).

inline constexpr uint8_t DW_UT_compile = 0x01;
inline constexpr uint8_t DW_UT_type = 0x02;
inline constexpr uint8_t DW_UT_partial = 0x03;
// The unit type fixes the header's length: skeleton and split_compile units add an 8-byte unit id,
// and the two type units add a signature and a type offset.
inline constexpr uint8_t DW_UT_skeleton = 0x04;
inline constexpr uint8_t DW_UT_split_compile = 0x05;
inline constexpr uint8_t DW_UT_split_type = 0x06;

// ---------------------------------------------------------------------------
// Range-list entries (version 5).

inline constexpr uint8_t DW_RLE_end_of_list = 0x00;
inline constexpr uint8_t DW_RLE_base_addressx = 0x01;
inline constexpr uint8_t DW_RLE_startx_endx = 0x02;
inline constexpr uint8_t DW_RLE_startx_length = 0x03;
// Both operands are added to the current base address: base 0x1000 with the pair 0x10, 0x30 covers
// 0x1010 up to but not including 0x1030.
inline constexpr uint8_t DW_RLE_offset_pair = 0x04;
inline constexpr uint8_t DW_RLE_base_address = 0x05;
inline constexpr uint8_t DW_RLE_start_end = 0x06;
inline constexpr uint8_t DW_RLE_start_length = 0x07;

// ---------------------------------------------------------------------------
// Location operations.

inline constexpr uint8_t DW_OP_addr = 0x03;

// ---------------------------------------------------------------------------
// Line programs.

inline constexpr uint8_t DW_LNS_copy = 1;
// The operand is scaled by the header's minimum instruction length, unlike that of
// DW_LNS_fixed_advance_pc.
inline constexpr uint8_t DW_LNS_advance_pc = 2;
inline constexpr uint8_t DW_LNS_advance_line = 3;
inline constexpr uint8_t DW_LNS_set_file = 4;
inline constexpr uint8_t DW_LNS_set_column = 5;
inline constexpr uint8_t DW_LNS_negate_stmt = 6;
inline constexpr uint8_t DW_LNS_set_basic_block = 7;
// Advances the address as special opcode 255 would, but adds no row.
inline constexpr uint8_t DW_LNS_const_add_pc = 8;
// Takes a plain 2-byte operand, not a LEB128. The header's opcode_base, not this list, marks where
// special opcodes start: with a base of 10, opcode 10 is special, but with 13 it is a standard
// one.
inline constexpr uint8_t DW_LNS_fixed_advance_pc = 9;

// Extended opcodes are numbered apart from the standard ones, so 1 here is not DW_LNS_copy. They
// follow a zero byte and a ULEB128 length, which lets a reader skip unknown ones.
inline constexpr uint8_t DW_LNE_end_sequence = 1;
inline constexpr uint8_t DW_LNE_set_address = 2;
inline constexpr uint8_t DW_LNE_define_file = 3;
inline constexpr uint8_t DW_LNE_set_discriminator = 4;
inline constexpr uint8_t DW_LNE_HP_source_file_correlation = 0x80;

// Version 5 line headers describe their directory and file tables as pairs of one of these codes
// and a DW_FORM value.
inline constexpr uint32_t DW_LNCT_path = 1;
inline constexpr uint32_t DW_LNCT_directory_index = 2;
inline constexpr uint32_t DW_LNCT_timestamp = 3;
inline constexpr uint32_t DW_LNCT_size = 4;
inline constexpr uint32_t DW_LNCT_MD5 = 5;

// ---------------------------------------------------------------------------
// Languages.

inline constexpr uint32_t DW_LANG_C89 = 0x0001;
inline constexpr uint32_t DW_LANG_C = 0x0002;
inline constexpr uint32_t DW_LANG_C_plus_plus = 0x0004;
inline constexpr uint32_t DW_LANG_C99 = 0x000c;
inline constexpr uint32_t DW_LANG_C11 = 0x001d;
// The C++ codes are not contiguous (0x04 and 0x21 here, with C codes between them), so a language
// test must compare values one by one rather than use a range.
inline constexpr uint32_t DW_LANG_C_plus_plus_14 = 0x0021;

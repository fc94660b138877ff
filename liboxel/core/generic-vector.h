// The generic fillers of the format-vector slots, and a constant vector made
// of a format's data fields with every slot holding its generic filler.
// Formats start from it and put their own operations in the slots they
// implement.
#pragma once

#include "oxel-internal.h"

#include <type_traits>

// Turns the function-pointer type of a slot into a small function of exactly that signature, so
// that no stub has to be written by hand for it. OXEL_FILL picks the behaviour: refuse with an
// error, succeed quietly, find nothing, or refuse as a file that is no core file. The vector is
// then built by plain assignment, where a later store wins over an earlier one.
// oxel_fill_no_link_slots is meant to run on a vector already built, and the operations a format
// supplies itself have to be assigned after both, or they are overwritten.
template <typename F> struct oxel_slot_fill;

// Splits a function pointer type into its return type and parameters. The primary template has no
// body, so naming a plain data field in OXEL_FILL fails to compile instead of producing a filler.
template <typename R, typename... A>
struct oxel_slot_fill<R (*) (A...)>
{
  // The failure value follows from the return type alone. A signed count or size becomes -1, and
  // an unsigned one becomes the largest value of its type.
  static R failure ()
  {
    // The bool test has to come before the last branch, because bool (-1) is true and would read
    // as success.
    if constexpr (std::is_void_v<R>)
      return;
    else if constexpr (std::is_pointer_v<R>)
      return nullptr;
    else if constexpr (std::is_same_v<R, bool>)
      return false;
    else
      return R (-1);
  }

  // The operation does not exist for the file: "invalid operation".
  static R bad_operation (A...)
  {
    // For a slot that returns void, this error is the one sign that the call was refused.
    oxel_set_error (OXEL_ERROR_BAD_OPERATION);
    return failure ();
  }

  // Nothing to do: success (true) or no effect.
  static R nothing (A...)
  {
    // The empty value of bool means failure, so bool is answered apart. For other types the result
    // equals that of none: 0 for an integer, null for a pointer.
    if constexpr (std::is_same_v<R, bool>)
      return true;
    else if constexpr (!std::is_void_v<R>)
      return R {};
  }

  // A query that finds nothing: false, null or 0, no error.
  static R none (A...)
  {
    // A bool slot answers false here but true in nothing, so swapping the two fillers reverses the
    // answer without any compile error.
    if constexpr (!std::is_void_v<R>)
      return R {};
  }

  // A core-file query of a file that is no core file.
  static R core (A...)
  {
    // Sets the same error as bad_operation but returns an empty value, so an int slot gives 0
    // rather than -1. The value alone does not show the refusal; the error has to be read.
    oxel_set_error (OXEL_ERROR_BAD_OPERATION);
    if constexpr (!std::is_void_v<R>)
      return R {};
  }
};

// The type is taken from the vector's own member, so a changed slot signature is followed without
// an edit here. Whether the chosen filler suits the slot is not checked.
#define OXEL_FILL(slot, how) oxel_slot_fill<decltype (oxel_format_vector::slot)>::how

// What the archive slots of a vector hold: formats with archives get the
// generic archive operations ("!<arch>" and thin archives); formats that can
// have no archives hold the answers the no-archive stubs give. not_built is
// the name the first vectors were made with; it means the same.
enum class oxel_archive_slots
{
  with_archives,
  no_archives,
  not_built = with_archives
};

// Being constexpr, it can build a vector at compile time. The result is returned by value, so a
// format changes its own copy.
constexpr oxel_format_vector
oxel_generic_vector (const oxel_vector_data &d, const oxel_format_vector *other_endian, oxel_archive_slots archives)
{
  oxel_format_vector v {};
  v.name = d.name;
  v.flavour = d.flavour;
  v.data_byte_order = d.data_byte_order;
  v.header_byte_order = d.header_byte_order;
  v.file_flags_mask = d.file_flags_mask;
  v.section_flags_mask = d.section_flags_mask;
  v.symbol_prefix = d.symbol_prefix;
  v.member_name_pad = d.member_name_pad;
  v.member_name_max = d.member_name_max;
  v.probe_rank = d.probe_rank;
  v.keep_section_symbols = d.keep_section_symbols;

  // Data and header order are chosen separately, since a format may differ in the two. The else
  // branch takes whatever is not little, so OXEL_ENDIAN_UNKNOWN gets the big-endian functions as
  // well.
  if (d.data_byte_order == OXEL_ENDIAN_LITTLE)
    {
      v.data_get64 = oxel_load_le64;
      v.data_get_signed64 = oxel_load_le64_signed;
      v.data_put64 = oxel_store_le64;
      v.data_get32 = oxel_load_le32;
      v.data_get_signed32 = oxel_load_le32_signed;
      v.data_put32 = oxel_store_le32;
      v.data_get16 = oxel_load_le16;
      v.data_get_signed16 = oxel_load_le16_signed;
      v.data_put16 = oxel_store_le16;
    }
  else
    {
      v.data_get64 = oxel_load_be64;
      v.data_get_signed64 = oxel_load_be64_signed;
      v.data_put64 = oxel_store_be64;
      v.data_get32 = oxel_load_be32;
      v.data_get_signed32 = oxel_load_be32_signed;
      v.data_put32 = oxel_store_be32;
      v.data_get16 = oxel_load_be16;
      v.data_get_signed16 = oxel_load_be16_signed;
      v.data_put16 = oxel_store_be16;
    }
  // With little-endian data and big-endian headers, data_get32 is oxel_load_le32 while
  // header_get32 is oxel_load_be32.
  if (d.header_byte_order == OXEL_ENDIAN_LITTLE)
    {
      v.header_get64 = oxel_load_le64;
      v.header_get_signed64 = oxel_load_le64_signed;
      v.header_put64 = oxel_store_le64;
      v.header_get32 = oxel_load_le32;
      v.header_get_signed32 = oxel_load_le32_signed;
      v.header_put32 = oxel_store_le32;
      v.header_get16 = oxel_load_le16;
      v.header_get_signed16 = oxel_load_le16_signed;
      v.header_put16 = oxel_store_le16;
    }
  else
    {
      v.header_get64 = oxel_load_be64;
      v.header_get_signed64 = oxel_load_be64_signed;
      v.header_put64 = oxel_store_be64;
      v.header_get32 = oxel_load_be32;
      v.header_get_signed32 = oxel_load_be32_signed;
      v.header_put32 = oxel_store_be32;
      v.header_get16 = oxel_load_be16;
      v.header_get_signed16 = oxel_load_be16_signed;
      v.header_put16 = oxel_store_be16;
    }

  // Must run before the archive branch below, which replaces the OXEL_KIND_ARCHIVE entries; in the
  // other order the stubs would wipe those out.
  for (unsigned kind = 0; kind < OXEL_KIND_COUNT; kind++)
    {
      v.recognise[kind] = _oxel_stub_wrong_format;
      v.prepare[kind] = _oxel_stub_false;
      v.write[kind] = _oxel_stub_false;
    }
  // Assigned outside the archive branch, so a no_archives vector gets this function too.
  v.release_on_close = _oxel_archive_release_on_close;
  v.drop_caches = _oxel_generic_drop_caches;
  v.init_section = _oxel_generic_init_section;
  v.get_section_contents = _oxel_generic_get_section_contents;

  // A format without private data has nothing to copy, merge or print, so these hooks report
  // success. A refusal would make a copy fail over data that does not exist.
  v.copy_file_private = OXEL_FILL (copy_file_private, nothing);
  v.merge_file_private = OXEL_FILL (merge_file_private, nothing);
  v.init_section_private = OXEL_FILL (init_section_private, nothing);
  v.copy_section_private = OXEL_FILL (copy_section_private, nothing);
  v.copy_symbol_private = OXEL_FILL (copy_symbol_private, nothing);
  v.copy_header_private = OXEL_FILL (copy_header_private, nothing);
  v.store_private_flags = OXEL_FILL (store_private_flags, nothing);
  v.print_file_private = OXEL_FILL (print_file_private, nothing);

  v.core_command = OXEL_FILL (core_command, core);
  v.core_signal = OXEL_FILL (core_signal, core);
  v.core_matches_program = OXEL_FILL (core_matches_program, core);
  v.core_process_id = OXEL_FILL (core_process_id, core);

  v.stat_member = oxel_generic_stat_member;
  // The archive entries of recognise, prepare and write are not touched in this branch and keep
  // the stubs from the loop.
  if (archives == oxel_archive_slots::no_archives)
    {
      v.read_archive_index = OXEL_FILL (read_archive_index, bad_operation);
      v.read_long_names = OXEL_FILL (read_long_names, bad_operation);
      v.read_member_header = OXEL_FILL (read_member_header, bad_operation);
      v.write_member_header = OXEL_FILL (write_member_header, bad_operation);
      v.open_next_member = OXEL_FILL (open_next_member, bad_operation);
      v.member_at_index = OXEL_FILL (member_at_index, bad_operation);
      // This slot and the next two succeed or return an empty value instead of refusing, so a
      // caller that reaches them without checking for archives sees no error.
      v.build_long_names = OXEL_FILL (build_long_names, nothing);
      v.truncate_arname = OXEL_FILL (truncate_arname, nothing);
      v.write_archive_index = OXEL_FILL (write_archive_index, nothing);
      v.touch_index_timestamp = OXEL_FILL (touch_index_timestamp, bad_operation);
    }
  else
    {
      v.recognise[OXEL_KIND_ARCHIVE] = oxel_generic_archive_recognise;
      v.prepare[OXEL_KIND_ARCHIVE] = _oxel_archive_prepare;
      v.write[OXEL_KIND_ARCHIVE] = _oxel_write_archive_file;
      v.read_archive_index = oxel_read_archive_index;
      v.read_long_names = _oxel_read_long_name_table;
      v.read_member_header = _oxel_generic_read_member_header;
      v.write_member_header = _oxel_generic_write_member_header;
      v.open_next_member = _oxel_generic_open_next_member;
      v.member_at_index = _oxel_generic_member_at_index;
      v.build_long_names = _oxel_build_sysv_long_names;
      v.truncate_arname = oxel_dont_truncate_arname;
      v.write_archive_index = _oxel_write_sysv_index;
      // A successful no-op here, but a refusal in the no_archives branch.
      v.touch_index_timestamp = OXEL_FILL (touch_index_timestamp, nothing);
    }

  // Size queries refuse with -1 when their type is signed. oxel_link_load_symbol_table shows the
  // order of use: the bound is asked first, and a negative one ends the work before the table is
  // read.
  v.symtab_bound = OXEL_FILL (symtab_bound, bad_operation);
  v.read_symtab = OXEL_FILL (read_symtab, bad_operation);
  v.new_symbol = oxel_make_empty_symbol;
  v.print_one_symbol = OXEL_FILL (print_one_symbol, nothing);
  v.symbol_summary = OXEL_FILL (symbol_summary, nothing);
  v.symbol_version_text = OXEL_FILL (symbol_version_text, bad_operation);
  v.is_local_label = _oxel_generic_is_local_label;
  // No is a proper answer to this question, so no error is set; bad_operation would make an
  // ordinary symbol look like a failed call.
  v.is_special_symbol = OXEL_FILL (is_special_symbol, none);
  v.get_lineno = OXEL_FILL (get_lineno, bad_operation);
  v.source_position = OXEL_FILL (source_position, bad_operation);
  v.source_position_alt = OXEL_FILL (source_position_alt, bad_operation);
  v.symbol_line = OXEL_FILL (symbol_line, bad_operation);
  v.inline_caller = OXEL_FILL (inline_caller, bad_operation);
  v.new_debug_symbol = OXEL_FILL (new_debug_symbol, bad_operation);
  v.read_compact_symbols = _oxel_read_compact_symbols;
  v.compact_to_symbol = _oxel_compact_to_symbol;
  v.open_quiet_symbols = OXEL_FILL (open_quiet_symbols, none);
  v.quiet_symbol = OXEL_FILL (quiet_symbol, none);

  v.reloc_bound = _oxel_stub_reloc_bound;
  v.read_relocs = _oxel_stub_no_relocs;
  v.replace_relocs = _oxel_generic_replace_relocs;
  v.howto_by_code = OXEL_FILL (howto_by_code, bad_operation);
  v.howto_by_name = OXEL_FILL (howto_by_name, bad_operation);

  v.set_machine = _oxel_generic_set_machine;
  v.write_section_bytes = _oxel_plain_write_section_bytes;

  // A format that links has to supply its own header size, since this filler refuses.
  // oxel_fill_no_link_slots changes the slot to none, which answers 0 without an error.
  v.headers_size = OXEL_FILL (headers_size, bad_operation);
  v.relocated_contents = _oxel_generic_relocated_contents;
  v.relax_one_section = _oxel_generic_relax_section;
  // Formats without a linker of their own link through the generic one.
  v.new_link_table = _oxel_generic_link_table_create;
  v.enter_link_symbols = _oxel_generic_enter_link_symbols;
  v.take_symbols_only = _oxel_link_mark_symbols_only;
  v.copy_link_symbol_type = _oxel_generic_copy_link_symbol_kind;
  v.final_link = _oxel_generic_link_write_output;
  v.may_split_section = _oxel_generic_may_split_section;
  v.scan_link_relocs = _oxel_generic_scan_link_relocs;
  v.scan_all_link_relocs = _oxel_generic_scan_all_link_relocs;
  v.collect_garbage = _oxel_generic_collect_garbage;
  v.match_section_flags = _oxel_generic_match_section_flags;
  v.merge_like_sections = _oxel_generic_merge_sections;
  v.is_in_group = _oxel_generic_is_in_group;
  v.group_signature = _oxel_generic_group_signature;
  v.drop_group = _oxel_generic_drop_group;
  v.keep_first_linked = _oxel_generic_keep_first_linked;
  v.allocate_common = _oxel_link_allocate_common_symbol;
  v.hide_from_dynamic = _oxel_generic_hide_from_dynamic;
  v.make_start_stop = _oxel_generic_make_start_stop;

  v.dynsym_bound = OXEL_FILL (dynsym_bound, bad_operation);
  // Unlike dynsym_bound just above, this sets no error. The refusal comes from the bound, which is
  // to be asked first.
  v.read_dynsym = OXEL_FILL (read_dynsym, none);
  v.make_synthetic_symbols = OXEL_FILL (make_synthetic_symbols, bad_operation);
  v.dynreloc_bound = OXEL_FILL (dynreloc_bound, bad_operation);
  v.read_dynrelocs = OXEL_FILL (read_dynrelocs, bad_operation);

  v.class_width = _oxel_generic_class_width;
  v.sign_extends_vma = _oxel_generic_sign_extends_vma;
  // The getters answer zero and the setters ignore their value, so what is set is not read back
  // until a format supplies both halves of a pair.
  v.gp_size = OXEL_FILL (gp_size, none);
  v.set_gp_size = OXEL_FILL (set_gp_size, nothing);
  v.gp_value = OXEL_FILL (gp_value, none);
  v.set_gp_value = OXEL_FILL (set_gp_value, nothing);
  v.record_phdr = OXEL_FILL (record_phdr, nothing);
  v.use_alternate_machine_code = OXEL_FILL (use_alternate_machine_code, none);
  // Zero stands for no page size stated, so a caller has to test for it before dividing by it or
  // aligning to it.
  v.max_page_size = OXEL_FILL (max_page_size, none);
  v.common_page_size = OXEL_FILL (common_page_size, none);
  v.group_key_symbol = OXEL_FILL (group_key_symbol, none);
  v.section_group_name = OXEL_FILL (section_group_name, none);
  v.unmap_section_contents = OXEL_FILL (unmap_section_contents, nothing);
  v.from_target_memory = OXEL_FILL (from_target_memory, bad_operation);
  v.dwarf1_state = OXEL_FILL (dwarf1_state, none);
  v.compression_header_size = OXEL_FILL (compression_header_size, none);
  v.read_compression_header = OXEL_FILL (read_compression_header, none);
  v.write_compression_header = OXEL_FILL (write_compression_header, none);
  // Clearing and converting succeed with nothing changed, whereas the header queries above come
  // back empty or false.
  v.clear_compression_mark = OXEL_FILL (clear_compression_mark, nothing);
  v.converted_section_size = OXEL_FILL (converted_section_size, nothing);
  v.convert_section_bytes = OXEL_FILL (convert_section_bytes, nothing);

  // The pointer is stored and not followed, so two vectors can name each other whichever is built
  // first.
  v.other_endian = other_endian;
  // Null until a format attaches data of its own, so shared code has to test it before use.
  v.format_private = nullptr;
  return v;
}

// The link slots of a format that cannot take part in a link: every
// operation is refused as invalid, except those with nothing to do.
constexpr void
oxel_fill_no_link_slots (oxel_format_vector &v)
{
  // Replaces the refusing filler of oxel_generic_vector: a format that cannot link reserves no
  // header space, and 0 says so without an error.
  v.headers_size = OXEL_FILL (headers_size, none);
  v.relocated_contents = OXEL_FILL (relocated_contents, bad_operation);
  v.new_link_table = OXEL_FILL (new_link_table, bad_operation);
  v.group_signature = OXEL_FILL (group_signature, bad_operation);
  v.make_start_stop = OXEL_FILL (make_start_stop, bad_operation);
  v.relax_one_section = OXEL_FILL (relax_one_section, bad_operation);
  v.enter_link_symbols = OXEL_FILL (enter_link_symbols, bad_operation);
  v.final_link = OXEL_FILL (final_link, bad_operation);
  v.may_split_section = OXEL_FILL (may_split_section, bad_operation);
  v.collect_garbage = OXEL_FILL (collect_garbage, bad_operation);
  v.match_section_flags = OXEL_FILL (match_section_flags, bad_operation);
  v.merge_like_sections = OXEL_FILL (merge_like_sections, bad_operation);
  v.is_in_group = OXEL_FILL (is_in_group, bad_operation);
  v.drop_group = OXEL_FILL (drop_group, bad_operation);
  v.keep_first_linked = OXEL_FILL (keep_first_linked, bad_operation);
  v.allocate_common = OXEL_FILL (allocate_common, bad_operation);
  // This slot and the next three do nothing instead of refusing, so a pass over mixed inputs can
  // call them on such a file without failing.
  v.take_symbols_only = OXEL_FILL (take_symbols_only, nothing);
  v.copy_link_symbol_type = OXEL_FILL (copy_link_symbol_type, nothing);
  v.hide_from_dynamic = OXEL_FILL (hide_from_dynamic, nothing);
  v.scan_link_relocs = OXEL_FILL (scan_link_relocs, nothing);
  // The one slot here that keeps a generic function instead of a filler, the same one
  // oxel_generic_vector assigns.
  v.scan_all_link_relocs = _oxel_generic_scan_all_link_relocs;
}

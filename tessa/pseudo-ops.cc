// The directive table: one hash of names filled at start-up from the target's
// table, the object format's, the generic one and the call-frame one, in that
// order. A name installed first wins; a name repeated within the target's own
// table is a fault of the build. Also the reader's start-up and end steps.
#include <cstring>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"
#include "tessa.h"

namespace
{
// Generic directives. A directive whose handler this assembler does not have
// is absent, so that using it reports "unknown pseudo-op".
const pseudo_op_entry standard_directive_table[] = {
  {"align", s_align_power_directive, 0},
  {"p2align", s_align_power_directive, 0},
  {"p2alignw", s_align_power_directive, -2},
  {"p2alignl", s_align_power_directive, -4},
  {"balign", s_align_bytes_directive, 0},
  {"balignw", s_align_bytes_directive, -2},
  {"balignl", s_align_bytes_directive, -4},
  {"ascii", s_string_directive, 8},
  {"asciz", s_string_directive, 9},
  {"string", s_string_directive, 9},
  {"string8", s_string_directive, 9},
  {"string16", s_string_directive, 17},
  {"string32", s_string_directive, 33},
  {"string64", s_string_directive, 65},
  {"base64", s_base64_directive, 0},
  {"byte", s_integer_data_directive, 1},
  {"dc", s_integer_data_directive, 2},
  {"dc.a", s_integer_data_directive, 0},
  {"dc.b", s_integer_data_directive, 1},
  {"dc.l", s_integer_data_directive, 4},
  {"dc.w", s_integer_data_directive, 2},
  {"hword", s_integer_data_directive, 2},
  {"int", s_integer_data_directive, 4},
  {"long", s_integer_data_directive, 4},
  {"octa", s_integer_data_directive, 16},
  {"quad", s_integer_data_directive, 8},
  {"short", s_integer_data_directive, 2},
  {"word", s_integer_data_directive, 2},
  {"2byte", s_integer_data_directive, 2},
  {"4byte", s_integer_data_directive, 4},
  {"8byte", s_integer_data_directive, 8},
  {"comm", s_comm_directive, 0},
  {"xcom", s_comm_directive, 0},
  {"common", s_common_mri_syntax, 0},
  {"common.s", s_common_mri_syntax, 1},
  {"data", s_data_directive, 0},
  {"dc.d", s_float_directive, 'd'},
  {"dc.s", s_float_directive, 'f'},
  {"dc.x", s_float_directive, 'x'},
  {"double", s_float_directive, 'd'},
  {"float", s_float_directive, 'f'},
  {"single", s_float_directive, 'f'},
  {"dcb", s_space_directive, 2},
  {"dcb.b", s_space_directive, 1},
  {"dcb.l", s_space_directive, 4},
  {"dcb.w", s_space_directive, 2},
  {"ds", s_space_directive, 2},
  {"ds.b", s_space_directive, 1},
  {"ds.d", s_space_directive, 8},
  {"ds.l", s_space_directive, 4},
  {"ds.p", s_space_directive, 'p'},
  {"ds.s", s_space_directive, 4},
  {"ds.w", s_space_directive, 2},
  {"ds.x", s_space_directive, 'x'},
  {"space", s_space_directive, 0},
  {"skip", s_space_directive, 0},
  {"zero", s_space_directive, 0},
  {"dcb.d", s_float_fill_directive, 'd'},
  {"dcb.s", s_float_fill_directive, 'f'},
  {"dcb.x", s_float_fill_directive, 'x'},
  {"end", s_end_directive, 0},
  {"equ", s_set_directive, 0},
  {"equiv", s_set_directive, 1},
  {"eqv", s_set_directive, -1},
  {"set", s_set_directive, 0},
  {"fill", s_fill_directive, 0},
  {"global", s_global_directive, 0},
  {"globl", s_global_directive, 0},
  {"xdef", s_global_directive, 0},
  {"lcomm", s_lcomm_directive, 0},
  {"lsym", s_lsym_directive, 0},
  {"nop", s_nop_directive, 0},
  {"nops", s_nops_directive, 0},
  {"offset", s_struct_directive, 0},
  {"struct", s_struct_directive, 0},
  {"org", s_org_directive, 0},
  {"rva", s_rva_directive, 4},
  {"sleb128", s_leb128_directive, 1},
  {"uleb128", s_leb128_directive, 0},
  {"text", s_text_directive, 0},
  {"weakref", s_weakref, 0},
  {"abort", s_abort_directive, 0},
  {"altmacro", s_altmacro_directive, 1},
  {"noaltmacro", s_altmacro_directive, 0},
  {"debug", s_ignored_directive, 0},
  {"extern", s_ignored_directive, 0},
  {"format", s_ignored_directive, 0},
  {"lflags", s_ignored_directive, 0},
  {"name", s_ignored_directive, 0},
  {"noformat", s_ignored_directive, 0},
  {"spc", s_ignored_directive, 0},
  {"this_CALYX_requires_the_VELTRA_assembler", s_ignored_directive, 0},
  {"this_calyx_requires_the_veltra_assembler", s_ignored_directive, 0},
  {"xref", s_ignored_directive, 0},
  {"else", s_else, 0},
  {"elsec", s_else, 0},
  {"elseif", s_elseif, static_cast<int> (operatorT::ne)},
  {"endc", s_endif, 0},
  {"endif", s_endif, 0},
  {"endfunc", s_func_directive, 1},
  {"func", s_func_directive, 0},
  {"stabs", stabs_directive, 's'},
  {"stabn", stabs_directive, 'n'},
  {"stabd", stabs_directive, 'd'},
  {"xstabs", stabs_xstabs_directive, 's'},
  {"endm", s_stray_end_directive, 0},
  {"endr", s_stray_end_directive, 1},
  {"err", s_err_directive, 0},
  {"error", s_error_warning_directive, 1},
  {"warning", s_error_warning_directive, 0},
  {"exitm", s_exitm_directive, 0},
  {"mexit", s_exitm_directive, 0},
  {"fail", s_fail_directive, 0},
  {"file", s_file_directive, 0},
  {"if", s_if, static_cast<int> (operatorT::ne)},
  {"ifeq", s_if, static_cast<int> (operatorT::eq)},
  {"ifge", s_if, static_cast<int> (operatorT::ge)},
  {"ifgt", s_if, static_cast<int> (operatorT::gt)},
  {"ifle", s_if, static_cast<int> (operatorT::le)},
  {"iflt", s_if, static_cast<int> (operatorT::lt)},
  {"ifne", s_if, static_cast<int> (operatorT::ne)},
  {"ifb", s_ifb, 1},
  {"ifnb", s_ifb, 0},
  {"ifc", s_ifc, 0},
  {"ifnc", s_ifc, 1},
  {"ifdef", s_ifdef, 0},
  {"ifndef", s_ifdef, 1},
  {"ifnotdef", s_ifdef, 1},
  {"ifeqs", s_ifeqs, 0},
  {"ifnes", s_ifeqs, 1},
  {"incbin", s_incbin_directive, 0},
  {"include", s_include_directive, 0},
  {"irp", s_irp_directive, 0},
  {"irep", s_irp_directive, 0},
  {"irpc", s_irp_directive, 1},
  {"irepc", s_irp_directive, 1},
  {"linefile", s_linefile_directive, 0},
  {"linkonce", s_linkonce_directive, 0},
  {"macro", s_macro_directive, 0},
  {"mri", s_mri_directive, 0},
  {".mri", s_mri_directive, 0},
  {"print", s_print_directive, 0},
  {"purgem", s_purgem_directive, 0},
  {"rep", s_rept_directive, 0},
  {"rept", s_rept_directive, 1},
  {"reloc", s_reloc_directive, 0},
  {"eject", listing_eject, 0},
  {"page", listing_eject, 0},
  {"list", listing_list, 1},
  {"nolist", listing_list, 0},
  {"llen", listing_psize, 1},
  {"plen", listing_psize, 0},
  {"psize", listing_psize, 0},
  {"nopage", listing_nopage, 0},
  {"sbttl", listing_title, 1},
  {"title", listing_title, 0},
  {"ttl", listing_title, 0},
  {nullptr, nullptr, 0},
};

// Puts the table's name and its duplicate rule in the shared reader state, because
// pseudo_table_install takes only the table and reads both from there. Both must therefore be set
// before that call, and they stay in force until something sets them again.
void
install_table (const char *name, bool allow_duplicates, const pseudo_op_entry *table)
{
  tessa_run.reader.installing_table = name;
  tessa_run.reader.duplicates_allowed = allow_duplicates;
  pseudo_table_install (table);
}

// Fills both character tables from zero, so it has to run before anything adds to them. In the
// name table, letters, '_', '.', '$' and bytes from 128 up may begin a name, while digits may only
// continue one: "a1" is a name, but "1a" is not, and read_statement sends it to read_local_label.
void
init_character_classes ()
{
  memset (tessa_run.reader.end_of_statement_class, 0, sizeof tessa_run.reader.end_of_statement_class);
  // NUL ends a statement like a newline does. The inner loop of scan_statement_end has no limit
  // check and relies on such a stop character.
  tessa_run.reader.end_of_statement_class[0] = 1;
  tessa_run.reader.end_of_statement_class['\n'] = 1;
  memset (tessa_run.reader.name_char_class, 0, sizeof tessa_run.reader.name_char_class);
  for (int c = 0; c < 256; ++c)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || c == '$' || c >= 128)
      tessa_run.reader.name_char_class[c] = NAME_BEGINS | NAME_CONTINUES;
    else if (c >= '0' && c <= '9')
      tessa_run.reader.name_char_class[c] = NAME_CONTINUES;
}
}

// Walks the table up to the entry whose name is null, so every table passed in must end with one.
// The hash receives pointers to the entry and its name, not copies, so the table must outlive the
// hash.
void
pseudo_table_install (const pseudo_op_entry *table)
{
  for (const pseudo_op_entry *e = table; e->name != nullptr; ++e)
    {
      auto *pair = static_cast<string_tuple *> (notes_allocate (sizeof (string_tuple)));
      pair->key = e->name;
      pair->value = e;
      // The insertion is the first operand on purpose: it must happen for every entry, and with
      // the operands swapped nothing would be inserted while duplicates are allowed. A non-null
      // answer means the name was already there; the earlier entry then stays, and this is an
      // error only if duplicates are not allowed.
      if (table_insert_entry (tessa_run.reader.pseudo_op_hash, pair, false) != nullptr && !tessa_run.reader.duplicates_allowed)
        tessa_fatal_error ("error constructing %s pseudo-op table", tessa_run.reader.installing_table);
    }
}

// Expects the name without its leading dot and in lower case, as read_name_statement prepares it.
// For ".LONG 5" it is asked for "long" and, if no earlier table claimed that name, finds the
// generic entry, whose handler is then called with 4.
const pseudo_op_entry *
pseudo_op_lookup (const char *name)
{
  auto *entry = static_cast<const pseudo_op_entry *> (string_tuple_find (tessa_run.reader.pseudo_op_hash, name));
  // An entry without a handler counts as unknown, so the caller may call the handler without a
  // test. As the first installed name wins, such an entry also hides a later one of the same name.
  return entry != nullptr && entry->handler != nullptr ? entry : nullptr;
}

// Prepares the reader before any source is read; the settings consulted here must already be
// final. The order of the steps matters: classes before separators, separators before the scan
// table, and the hash before the first installation.
void
reader_begin ()
{
  init_character_classes ();
  tessa_run.reader.pseudo_op_hash = string_tuple_table_new (16);
  install_table ("md", false, ppc_directive_table);
  // The object format's installer takes no arguments, so its table name and duplicate rule are
  // left in the shared state beforehand.
  tessa_run.reader.installing_table = "obj";
  tessa_run.reader.duplicates_allowed = true;
  obj_elf_insert_pseudo_ops ();
  install_table ("standard", true, standard_directive_table);
  install_table ("cfi", true, cfi_directive_table);
  // Class 2 ends a statement but not the line: skip_line stops only at class 1, so a separator
  // inside a line comment does not end the comment. The cast keeps a character above 127 from
  // becoming a negative index.
  for (const char *p = ppc_statement_separators; *p; ++p)
    tessa_run.reader.end_of_statement_class[(unsigned char) *p] = 2;
  // Copies the end-of-statement classes into the stop table, so it must follow the loop above. Run
  // earlier, it would let scan_statement_end pass over a separator and join two statements.
  statement_scan_setup ();
  // This may follow the scan setup because the stop table does not depend on the name classes.
  if (tessa_run.settings.mri)
    tessa_run.reader.name_char_class['?'] = NAME_BEGINS | NAME_CONTINUES;
  tessa_run.reader.mri_pending_align = false;
  tessa_run.macros.macro_alternate_syntax = tessa_run.settings.alternate_macros;
}

// Releases what the reader holds. The null test allows a call when no hash was made, and clearing
// the pointer keeps a second call from destroying the same hash twice. No directive can be looked
// up afterwards until reader_begin has run again.
void
reader_end ()
{
  if (tessa_run.reader.pseudo_op_hash != nullptr)
    htab_destroy (tessa_run.reader.pseudo_op_hash);
  tessa_run.reader.pseudo_op_hash = nullptr;
  macro_table_free ();
  reader_release_func_names ();
}

// Reports on the live hash, so it belongs between reader_begin and reader_end, which clears the
// pointer.
void
reader_statistics (FILE *stream)
{
  table_statistics (stream, "pseudo-op table", tessa_run.reader.pseudo_op_hash);
}

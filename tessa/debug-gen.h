// The debugging-information generators of the assembler: the DWARF line
// program and its minimal compilation unit, the call-frame directives and
// their .eh_frame/.debug_frame output, the relaxation of the advances inside
// frame sections, and stabs. The core calls them at fixed points of the run.
#pragma once

#include <string>

#include "tessa.h"

// DWARF line information.
void dwarf2dbg_setup ();
void dwarf2_file_directive (int);
void dwarf2_directive_loc (int);
void dwarf2_directive_loc_mark_labels (int);
void dwarf2_note_insn (unsigned size);
void dwarf2_note_label (symbolS *symbol);
void dwarf2_finish ();
void dwarf2dbg_final_check ();
offsetT dwarf2dbg_guess_frag_size (fragS *frag);
offsetT dwarf2dbg_resize_frag (fragS *frag);
void dwarf2dbg_convert_frag (fragS *frag);

// The compilation unit written when the assembler makes its own lines.
struct line_section_info
{
  segT section;
  symbolS *text_start;
  symbolS *text_end;
};
// Writes .debug_info and its companions for the SECTIONS that carry line
// entries; LINE_START is the offset symbol of the unit's line program.
void dwarf2_write_compile_unit (const line_section_info *sections, size_t count, symbolS *line_start,
                                const char *unit_name);
// The current working directory after the debug prefix mapping.
const char *dwarf2_comp_dir ();
// NAME after the debug prefix mapping.
std::string debug_path_mapped (const std::string &name);
// The DWARF version in force (the directives may raise it).
int dwarf2_version ();
// The bytes of a target address.
unsigned debug_address_size ();
// Emits the low N bytes of VALUE in the target byte order.
void put_number (valueT value, unsigned n);
// Emits VALUE as an unsigned or signed LEB128 at the current location.
void put_leb128 (valueT value, bool is_signed);
// Emits the N-byte difference END - START (plus ADDEND).
void emit_symbol_difference (symbolS *end, symbolS *start, unsigned n, offsetT addend = 0);
// Emits an N-byte address of SYMBOL (plus ADDEND).
void emit_symbol_address (symbolS *symbol, unsigned n, offsetT addend = 0);
// Enters NAME (subsection 0) and gives it FLAGS when it is new.
segT enter_debug_section (const char *name, flagword flags);

// Call-frame information.
extern const pseudo_op_entry cfi_directive_table[];
void cfi_output_frames ();

// Advances in frame sections, and the SFrame frag hooks.
void eh_frame_opt_reset ();
int eh_frame_scan_emitted_expr (expressionS *expression, unsigned *size);
offsetT eh_frame_estimate_size_before_relax (fragS *frag);
offsetT eh_frame_resize_frag (fragS *frag);
void eh_frame_convert_frag (fragS *frag);
offsetT sframe_estimate_size_before_relax (fragS *frag);
offsetT sframe_resize_frag (fragS *frag);
void sframe_convert_frag (fragS *frag);

// Stabs.
void stabs_directive (int what);
void stabs_xstabs_directive (int);
void stabs_emit_source_file ();
void stabs_emit_line ();
void stabs_emit_function_start (const char *name, const char *label);
void stabs_emit_function_end (const char *name, const char *label);
void stabs_reset_state ();
void stabs_release_state ();
// Fills the header records of the stab sections (count and string size).
void stabs_finish_sections ();

// The PowerPC target and the ELF object format as the assembler core sees
// them: plain functions and variables with fixed names, called at fixed points
// of the run (option parsing, help, output creation, start and end of
// assembly, statement reading). There is no table of hooks between the core
// and the target.
#pragma once

#include <cstdio>

#include "getopt.h"
#include "htab.h"
#include "oxel.h"
#include "ppc-opcode.h"
#include "tessa.h"

// Characters the scrubber and the statement reader classify.
extern const char *ppc_comment_set;         // "#", "#!" under -msolaris
#define ppc_comment_characters ppc_comment_set
extern const char ppc_line_comment_characters[];
extern const char ppc_statement_separators[];
extern const char ppc_extra_symbol_characters[];

// Command line: the target's short option letters, its long options (ended
// by a null entry) and the hook the core offers every option it does not know.
extern const char ppc_short_options[];
extern const long_option ppc_long_options[];
int ppc_accept_cmdline_option (int code, const char *argument);
void ppc_print_option_summary (FILE *stream);

// Output identity.
const char *ppc_output_target_name ();
uint32_t ppc_output_arch ();
uint64_t ppc_output_mach ();

// Start, end and exit of assembly.
void ppc_setup_target ();
void ppc_final_abi_flags ();
void ppc_teardown_target ();

// The target's directive table, installed first by reader_begin.
extern const pseudo_op_entry ppc_directive_table[];
void ppc_machine_directive (int);

// Instructions.
void ppc_assemble_insn (char *text);
uint64_t ppc_encode_operand (uint64_t insn, const ppc_operand_entry *operand, int64_t value, ppc_cpu_t dialect,
                             const char *file, unsigned line);
bool ppc_symbol_in_toc (symbolS *symbol);
void ppc_track_label (symbolS *symbol);
void ppc_track_dot_label (symbolS *symbol);
void ppc_release_line_labels ();
void ppc_apuinfo_add (uint64_t value);
extern uint64_t ppc_last_insn;
extern segT ppc_last_insn_section;
extern subsegT ppc_last_insn_subsection;
// Bit 0: a large-TOC relocation was used; bit 1: a small-TOC one.
extern unsigned ppc_toc_reloc_kinds;
extern uint64_t *ppc_apuinfo_list;
extern unsigned ppc_apuinfo_count;

// Target state other target modules read.
extern ppc_cpu_t ppc_dialect;
extern ppc_cpu_t ppc_dialect_sticky;
extern bool ppc_output_32bit;
extern bool ppc_big_endian;
extern bool ppc_endian_given;
extern bool ppc_register_names;
enum ppc_shlib_kind
{
  PPC_SHLIB_NONE = 0,
  PPC_SHLIB_PIC = 1,
  PPC_SHLIB_RELOCATABLE = 2,
};
extern ppc_shlib_kind ppc_shlib_mode;
extern uint32_t ppc_elf_flags;
extern unsigned ppc_abi_version;
extern int ppc_warn_476;
extern uint64_t ppc_nop_limit;
extern bool ppc_solaris;
extern int ppc_cfi_data_alignment;
extern unsigned ppc_line_min_insn_length;
extern htab_table *ppc_opcode_table;

void ppc_setup_opcodes ();
const ppc_opcode_entry *ppc_opcode_lookup (const char *mnemonic);

// Register kinds carried in a register expression's target bits; the same
// bits as the register-kind flags of the operand table.
enum : unsigned
{
  PPC_REG_GPR = 0x1,
  PPC_REG_FPR = 0x4,
  PPC_REG_VR = 0x8,
  PPC_REG_VSR = 0x10,
  PPC_REG_ACC = 0x20,
  PPC_REG_DMR = 0x40,
  PPC_REG_CR_BIT = 0x80,
  PPC_REG_CR_FIELD = 0x100,
  PPC_REG_SPR = 0x200,
  PPC_REG_GQR = 0x400,
  PPC_REG_KINDS = 0x7fd,
};

// Set while a condition-register operand is read: the bit names and the
// register names are then known without -mregnames.
extern bool ppc_reading_cr_operand;
size_t ppc_register_table_size ();
// Makes the operand for a NAME read in an expression.
bool ppc_lookup_operand_name (char *name, expressionS *expression, expr_mode mode, char *delimiter);
// A register written as %name at the cursor; leaves E absent otherwise.
void ppc_percent_register_operand (expressionS *e);
// Arithmetic with register operands; LEFT is null for a unary operator.
// True when the result was folded into LEFT.
bool ppc_check_register_arith (expressionS *left, operatorT op, expressionS *right);
int ppc_dwarf_register_number (const char *name);
// Reads an @-suffix at *INPUT; OXEL_RELOC_NONE (input unmoved) without one.
oxel_reloc_code_real_type ppc_read_reloc_suffix (char **input, expressionS *e);

// Layout, fixups and relocations.
void ppc_store_number (char *place, valueT value, int n);
int ppc_select_nop_kind ();
void ppc_fill_alignment (segT section, fragS *frag);
void ppc_check_insn_alignment (fragS *frag);
valueT ppc_round_section_size (segT section, valueT size);
valueT ppc_pcrel_base (const fixS *fixup, segT section);
int ppc_force_relocation (const fixS *fixup);
int ppc_fix_adjustable (const fixS *fixup);
void md_apply_fix (fixS *fixup, valueT *value, segT section);
// The relocation entries for a fixup that stays one, ended by a null entry.
arelent **ppc_fix_to_reloc (segT section, fixS *fixup);
[[noreturn]] int md_estimate_size_before_relax (fragS *frag, segT section);
[[noreturn]] void md_convert_frag (oxel *file, segT section, fragS *frag);
// Reads one data expression at the cursor; the relocation its suffix asks
// for, OXEL_RELOC_NONE (72) without one.
oxel_reloc_code_real_type ppc_parse_data_reloc (expressionS *expression, unsigned size);
// Converts the floating literal at the cursor into target bytes; null, or
// the text of what went wrong.
const char *ppc_parse_float (int type, char *buffer, int *length);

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
#define ppc_comment_characters tessa_run.ppc_options.ppc_comment_set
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

enum ppc_shlib_kind
{
  PPC_SHLIB_NONE = 0,
  PPC_SHLIB_PIC = 1,
  PPC_SHLIB_RELOCATABLE = 2,
};

// What the command line and the machine directives set for the target.
// One instance for the run (ppc_options).
struct ppc_target_options
{
  const char *ppc_comment_set = "#";    // "#", "#!" under -msolaris
  ppc_cpu_t ppc_dialect = 0;
  ppc_cpu_t ppc_dialect_sticky = 0;
  bool ppc_output_32bit = false;
  bool ppc_big_endian = true;
  bool ppc_endian_given = false;
  bool ppc_register_names = false;
  ppc_shlib_kind ppc_shlib_mode = PPC_SHLIB_NONE;
  uint32_t ppc_elf_flags = 0;
  unsigned ppc_abi_version = 0;
  int ppc_warn_476 = 0;
  uint64_t ppc_nop_limit = 4;
  bool ppc_solaris = false;
  int ppc_cfi_data_alignment = 0;
  unsigned ppc_line_min_insn_length = 0;
};

struct ppc_label_node;

// What the target keeps while it assembles: the opcode table, the machine
// stack of .machine push, the last instruction, the TOC relocations used,
// the APUinfo list and the labels of the current line. One instance for the
// run (ppc_state).
// One of the mnemonics met last, found by a hash of its text: a program
// uses a few dozen mnemonics over and over, and a hit costs much less than
// a search of the table of thousands.
struct recent_mnemonic
{
  char text[16];  // padded with zeros
  const ppc_opcode_entry *entry;
};

struct ppc_assembly_state
{
  htab_table *ppc_opcode_table = nullptr;
  // Emptied with the table.
  recent_mnemonic recent_mnemonics[256] = {};
  // The opcode hash's entries live in a chunk stack of their own, freed as a
  // whole when the table is rebuilt or torn down.
  chunk_stack opcode_entries {};
  bool opcode_entries_live = false;
  ppc_cpu_t *machine_stack = nullptr;
  int machine_depth = 0;
  uint64_t ppc_last_insn = 0;
  segT ppc_last_insn_section = nullptr;
  subsegT ppc_last_insn_subsection = 0;
  // Bit 0: a large-TOC relocation was used; bit 1: a small-TOC one.
  unsigned ppc_toc_reloc_kinds = 0;
  uint64_t *ppc_apuinfo_list = nullptr;
  unsigned ppc_apuinfo_count = 0;
  unsigned apuinfo_room = 0;
  // Set while a condition-register operand is read: the bit names and the
  // register names are then known without -mregnames.
  bool ppc_reading_cr_operand = false;
  // The labels defined since the last instruction, and the freed nodes.
  ppc_label_node *pending_labels = nullptr;
  ppc_label_node *free_labels = nullptr;
};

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

// ---------------------------------------------------------------------------
// The ELF object format: its directive table, section switching, symbol
// properties and the steps the object writer runs.

struct section_match_record
{
  const char *group_name;
  const char *linked_to_symbol_name;
  uint32_t section_id;
  uint32_t sh_info;
  uint64_t retain_flag;         // the ELF flag 0x200000 or 0
  bool has_section_id;
  flagword extra_flags;         // library flags to add
};

void obj_elf_insert_pseudo_ops ();
void obj_elf_begin_output ();
void obj_elf_free_lists ();
void obj_elf_note_section_switch ();
void obj_elf_switch_section (const char *name, unsigned type, uint64_t elf_flags, uint64_t entity_size,
                             const section_match_record *match, bool link_once, bool push, subsegT subsection);
void obj_elf_section_directive (int push);
char *obj_elf_read_section_name ();
unsigned obj_elf_type_word (const char *text, size_t length);
int obj_elf_vendor_attribute (int vendor);

// Symbol hooks of the core.
void obj_elf_init_symbol_data (symbolS *symbol);
void obj_elf_clone_symbol_data (symbolS *clone, symbolS *original);
void obj_elf_inherit_symbol_attrs (symbolS *to, symbolS *from);
void symbol_make_weak (symbolS *symbol);
// The ELF size and st_other of a symbol's object record.
void obj_elf_set_symbol_size (symbolS *symbol, valueT size);
valueT obj_elf_symbol_size (symbolS *symbol);
// The .size expression still to be evaluated, or null.
const expressionS *obj_elf_symbol_size_expr (symbolS *symbol);
unsigned obj_elf_symbol_other (symbolS *symbol);
void obj_elf_set_symbol_other (symbolS *symbol, unsigned other);
// The ELF value field of a common symbol holds its alignment.
void obj_elf_set_symbol_elf_value (symbolS *symbol, valueT value);

// Writer steps, in the order object_file_write calls them.
void obj_elf_apply_symbol_versions ();
void obj_elf_create_group_sections ();
void obj_elf_finalize_symbol (symbolS *symbol, bool *drop);
void obj_elf_substitute_versioned_symbol (symbolS **symbol);
void obj_elf_finish_section_info ();
void obj_elf_write_group_contents ();

// PowerPC answers to the ELF directives and writer.
// The ELF flag of a .section flags letter; -1 (MESSAGE set) when unknown.
int64_t ppc_section_letter (int letter, const char **message);
// The ELF type of a .section type word; -1 when unknown.
int64_t ppc_section_type_word (const char *text, size_t length);
flagword ppc_section_flags (flagword flags, uint64_t elf_flags, unsigned type);
void ppc_write_apuinfo_note ();
void ppc_check_toc_before_adjust ();
void ppc_drop_unused_toc_symbol ();
void ppc_byte_directive (int);
void ppc_rodata_directive (int);
void ppc_lcomm_directive (int);
void ppc_elf_localentry (int);
void ppc_abiversion_directive (int);
void ppc_gnu_attribute_directive (int);
void ppc_tc_directive (int);
// Gives SYMBOL local binding and the ELF local mark (`.local`).
void obj_elf_mark_local (symbolS *symbol);
// Under -ppc476-workaround: warns about a data item in a code section
// unless it is a 4-byte address right after an unconditional branch.
void ppc_warn_data_in_code (expressionS *expression, unsigned size, fixS *fixup);
// The ELF type of a section the writer makes.
void obj_elf_set_section_type (segT section, unsigned type);
// Whether a section's relocations carry their addends (RELA).
bool obj_elf_section_uses_rela (segT section);
// The FILE symbol of a plain .file directive.
void obj_elf_make_file_symbol (const char *name);
void obj_elf_reset_symbol_state ();
void obj_elf_write_attributes ();
void ppc_mark_vle_section (segT section);

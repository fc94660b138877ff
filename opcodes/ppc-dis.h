// The PowerPC instruction printer behind dis_choose_printer and
// dis_target_init.
#pragma once

#include "dis-context.h"
#include "ppc-opcode.h"

// One cached section of the .got/.plt annotation. NAME is cleared when the
// section is missing or unreadable, so that it is not looked for again.
struct ppc_section_slot
{
  const char *name;
  asection *section;
  uint8_t *contents;
  uint64_t contents_size;
};

// The printer's per-run state (dis_context::private_data).
struct ppc_dialect_state
{
  ppc_cpu_t dialect;
  ppc_section_slot got;
  ppc_section_slot plt;
};

// Reports one warning line through the record's object-file reporter, or
// on standard error without one.
void dis_report (const dis_context *info, const char *format, ...)
  __attribute__ ((format (printf, 2, 3)));

void ppc_dialect_setup (dis_context *info);
void ppc_dialect_free (dis_context *info);

int ppc_print_insn_big (uint64_t address, dis_context *info);
int ppc_print_insn_little (uint64_t address, dis_context *info);
int ppc_print_insn (uint64_t address, dis_context *info, bool big_endian, ppc_cpu_t dialect);

// The first entry matching WORD (or the prefixed VALUE) under DIALECT, or null.
[[nodiscard]] const ppc_opcode_entry *ppc_find_opcode (uint64_t word, ppc_cpu_t dialect);
[[nodiscard]] const ppc_opcode_entry *ppc_find_prefixed (uint64_t value, ppc_cpu_t dialect);

bool ppc_symbol_usable (asymbol *symbol, dis_context *info);

void ppc_print_option_usage (FILE *stream);

struct ppc_option_list
{
  const char *const *name;        // null-terminated
  const char *const *description; // always null: the words have no descriptions
};
const ppc_option_list *ppc_disassembler_option_list ();

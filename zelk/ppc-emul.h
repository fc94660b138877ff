// What the PowerPC emulations keep for a link: for each emulation, the
// parameter record it hands to the back end and the settings its options
// set beside it. The records are fields of the linker's state (state.h):
// the back end keeps a pointer to the parameters for the whole link.
#pragma once

#include "lang.h"
#include "oxel-link.h"

// The 64-bit emulations' settings beside the parameter record.
struct ppc64_settings
{
  bool no_tls_opt;
  bool no_toc_opt;
  bool no_toc_sort;
  bool no_opd_opt;
  bool no_inline_opt;
  bool no_dotsyms;
  const char *toc_section_name;
  lang_input_statement_type *stub_file;
  int relayout;                   // 0 none, 1 needed, -1 just laid out
};

// The 32-bit emulations' settings beside the parameter record.
struct ppc32_settings
{
  bool no_tls_opt;
  bool no_inline_opt;
  bool got_before_sdata;
  // The branch padding of code under the ppc476 work-around, once made:
  // for big- and little-endian output.
  fill_type *branch_fill_be;
  fill_type *branch_fill_le;
};

struct ppc64_emulation_record
{
  ppc64_link_params params;
  ppc64_settings settings;
};

struct ppc32_emulation_record
{
  ppc32_link_params params;
  ppc32_settings settings;
};

// One record per emulation; a link uses the one of the emulation it runs.
struct zelk_emulation_records
{
  ppc64_emulation_record elf64ppc_fbsd;
  ppc64_emulation_record elf64ppc;
  ppc32_emulation_record elf32ppc_fbsd;
  ppc32_emulation_record elf32ppc;
};

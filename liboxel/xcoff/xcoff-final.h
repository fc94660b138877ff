// The state of an XCOFF final link, shared by the writer of the whole
// output and the linker of one input.
#pragma once

#include "xcoff-link.h"

struct xcoff_pending_toc_reloc
{
  xcoff_pending_toc_reloc *next;
  xcoff_link_hash_entry *entry;
  internal_reloc *reloc;
};

// One output section's relocations as they are made: the host records,
// for each the entry whose output index it must finally name (or null),
// and the relocations waiting for a TOC entry's symbol index.
struct xcoff_output_section_relocs
{
  internal_reloc *relocs;
  xcoff_link_hash_entry **owners;
  uint64_t capacity;
  xcoff_pending_toc_reloc *pending;
};

struct xcoff_final_link_info
{
  oxel_link_info *info;
  oxel *output;
  oxel_strtab_hash *strtab;
  xcoff_output_section_relocs *section_info;
  uint32_t section_info_count;
  int64_t last_file_index;
  internal_syment last_file;
  int64_t toc_symindx;
  oxel_byte *ldsym;
  oxel_byte *ldrel;
  // The end of the loader relocations' space.
  oxel_byte *ldrel_end;
  uint64_t line_filepos;
  uint64_t symbol_filepos;
  // The output symbols written so far.
  uint64_t symbol_count;
  // Scratch sized for the largest input.
  int64_t *sym_indices;
  oxel_byte *outsyms;
  uint64_t outsyms_size;
  oxel_byte *contents;
  uint64_t contents_size;
  oxel_byte *linenos;
  uint64_t linenos_size;
};

// Links the kept csects and symbols of one XCOFF input into the output.
bool xcoff_link_one_input (xcoff_final_link_info *flinfo, oxel *input);
// The output's relocation records of SECTION, or null (not an output
// section of this link).
xcoff_output_section_relocs *xcoff_section_relocs (xcoff_final_link_info *flinfo, asection *output_section);
// Applies the relocations of one csect to CONTENTS (the back end's hook,
// 32- and 64-bit).
bool xcoff_ppc_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section,
                                 oxel_byte *contents, internal_reloc *relocs, const combined_entry_type *syms,
                                 asection **csects);
bool xcoff64_ppc_relocate_section (oxel *output, oxel_link_info *info, oxel *input, asection *section,
                                   oxel_byte *contents, internal_reloc *relocs, const combined_entry_type *syms,
                                   asection **csects);
bool _oxel_xcoff_oxel_final_link (oxel *output, oxel_link_info *info);

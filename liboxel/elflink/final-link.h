// The ELF final link's driver and the relocation of one input; the state
// they share with the output symbols and relocations is in
// output-symbols.h.
#pragma once

#include "elflink/output-symbols.h"

// The vector's final-link slot.
[[nodiscard]] bool oxel_elf_final_link (oxel *output, oxel_link_info *info);
// The final link after GOT reference counts have become GOT offsets.
[[nodiscard]] bool oxel_elf_gc_final_link (oxel *output, oxel_link_info *info);
[[nodiscard]] bool oxel_elf_gc_assign_got_offsets (oxel *output, oxel_link_info *info);
// Frees the string builder, the scratch buffers and the output relocation
// records' entry arrays.
void elf_final_link_release (oxel *output, elf_final_link_info *flinfo);
[[nodiscard]] bool elf_link_write_staged_symbols (elf_final_link_info *flinfo);
[[nodiscard]] bool elf_write_import_library (oxel *output, oxel_link_info *info);
// Keeps, in order, the global SYMBOLS whose link entry is defined and was
// not made by the linker or a script; null-terminates them; returns how many.
unsigned _oxel_elf_keep_defined_globals (oxel *output, oxel_link_info *info, asymbol **symbols, unsigned count);

// Stages INPUT's local symbols, relocates its sections through the back end
// and writes them to the output.
[[nodiscard]] bool elf_link_input_oxel (elf_final_link_info *flinfo, oxel *input);

// Relocations whose value is an expression over symbols, sections and
// constants, written in prefix notation as the name of an STT_RELC
// (unsigned) or STT_SRELC (signed) symbol, and the store of a value into a
// field whose layout a self-describing relocation carries in its addend.
#pragma once

#include "elflink/output-symbols.h"

// The longest expression text, and the longest name inside one.
inline constexpr size_t elf_complex_text_max = 4096;

[[nodiscard]] bool oxel_elf_eval_complex_symbol (oxel_vma *result, const char **text, oxel *input,
                                                 elf_final_link_info *final_link, oxel_vma dot,
                                                 Elf_Internal_Sym *local_symbols, uint64_t local_count,
                                                 bool signed_arithmetic);
bool elf_resolve_complex_section (const char *name, asection *output_sections, oxel_vma *result, oxel *file);
bool elf_resolve_complex_symbol (const char *name, oxel *input, elf_final_link_info *final_link, oxel_vma *result,
                                 Elf_Internal_Sym *local_symbols, uint64_t local_count);
oxel_reloc_status_type oxel_elf_apply_complex_reloc (oxel *input, asection *section, oxel_byte *contents,
                                                     const Elf_Internal_Rela *rel, oxel_vma value);

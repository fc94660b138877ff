// The linker's CTF: the inputs' type information opened after loading,
// linked into one output dictionary once the sections are placed, and
// written into the output's ".ctf" (late, by the ELF writer, for ELF
// output, so that the dictionary can share the dynamic string table and
// follow the dynamic symbols).
#pragma once

#include <cstdint>

struct oxel_link_info;
struct elf_string_table_builder;
struct Elf_Internal_Sym;
struct ctf_dictionary_t;

// The link sequence's two CTF steps.
void lang_open_ctf ();
void lang_merge_ctf ();
void lang_write_ctf (bool late);
void lang_report_ctf_messages (ctf_dictionary_t *fp);

// Link callbacks.
void lang_ctf_share_strtab (oxel_link_info *info, elf_string_table_builder *strings);
void lang_ctf_dynsym_added (oxel_link_info *info, unsigned long index, Elf_Internal_Sym *symbol);
void lang_ctf_emit_late (oxel_link_info *info);

// The ELF emulations' CTF slots.
bool zelkelf_ctf_write_early ();
void zelkelf_ctf_share_strtab (void *dict, void *strings);
void zelkelf_ctf_dynsym_added (void *dict, unsigned long index, void *symbol);
const char *zelkelf_ctf_strtab_next (uint32_t *offset, void *arg);

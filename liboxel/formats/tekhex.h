// Tektronix extended hex: the operations its vector puts in its slots.
#pragma once

#include "core/generic-vector.h"

// Declares the operations for Tektronix hex files and a constexpr function that builds a format
// vector around them. Code that holds the vector reaches these functions through its slots. For
// recognise, prepare and write only the OXEL_KIND_OBJECT entry is replaced, so the entries for
// other kinds stay as the generic vector has them.
oxel_cleanup tekhex_recognise (oxel *file);
bool tekhex_prepare (oxel *file);
bool tekhex_write_contents (oxel *file);
bool tekhex_read_section_bytes (oxel *file, asection *section, void *buffer, file_ptr offset, oxel_size_type count);
long tekhex_symtab_bound (oxel *file);
long tekhex_read_symtab (oxel *file, asymbol **symbols);
asymbol *tekhex_new_symbol (oxel *file);
void tekhex_print_symbol (oxel *file, void *stream, asymbol *symbol, int how);
void tekhex_symbol_info (oxel *file, asymbol *symbol, oxel_symbol_info *info);
bool tekhex_set_machine (oxel *file, uint32_t architecture, uint64_t machine);
bool tekhex_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                                 oxel_size_type count);

// The generic vector GENERIC (data fields and fillers) with the Tektronix
// hex operations in their slots.
constexpr oxel_format_vector
tekhex_vector (const oxel_format_vector &generic)
{
  // Works on a copy: GENERIC stays unchanged, and a slot not assigned below keeps its generic
  // value, so an operation left out here falls back without notice.
  oxel_format_vector v = generic;
  v.recognise[OXEL_KIND_OBJECT] = tekhex_recognise;
  v.prepare[OXEL_KIND_OBJECT] = tekhex_prepare;
  v.write[OXEL_KIND_OBJECT] = tekhex_write_contents;
  v.get_section_contents = tekhex_read_section_bytes;
  v.symtab_bound = tekhex_symtab_bound;
  v.read_symtab = tekhex_read_symtab;
  v.new_symbol = tekhex_new_symbol;
  v.print_one_symbol = tekhex_print_symbol;
  v.symbol_summary = tekhex_symbol_info;
  v.set_machine = tekhex_set_machine;
  v.write_section_bytes = tekhex_write_section_bytes;
  v.headers_size = OXEL_FILL (headers_size, none);
  return v;
}

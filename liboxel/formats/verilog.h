// Verilog memory images: the operations their vector puts in its slots.
#pragma once

#include "core/generic-vector.h"

bool verilog_prepare (oxel *file);
bool verilog_write_contents (oxel *file);
bool verilog_set_machine (oxel *file, uint32_t architecture, uint64_t machine);
bool verilog_write_section_bytes (oxel *file, asection *section, const void *data, file_ptr offset,
                                  oxel_size_type count);

// The generic vector GENERIC (data fields and fillers) with the Verilog
// operations in their slots. Images are only written: no file is
// recognised as one, they have no symbols and take no part in a link.
constexpr oxel_format_vector
verilog_vector (const oxel_format_vector &generic)
{
  oxel_format_vector v = generic;
  v.recognise[OXEL_KIND_OBJECT] = _oxel_stub_wrong_format;
  v.prepare[OXEL_KIND_OBJECT] = verilog_prepare;
  v.write[OXEL_KIND_OBJECT] = verilog_write_contents;
  v.symtab_bound = OXEL_FILL (symtab_bound, none);
  v.read_symtab = OXEL_FILL (read_symtab, none);
  v.set_machine = verilog_set_machine;
  v.write_section_bytes = verilog_write_section_bytes;
  oxel_fill_no_link_slots (v);
  return v;
}

// Small emitters the debugging-information generators share: LEB128 values,
// symbol differences and addresses as data, and entering a debugging section.
#include <cstdlib>

#include "config/tc-ppc.h"
#include "debug-gen.h"
#include "state.h"

// Places the generators' values at the current location, so a section must be entered first. Known
// numbers are written to the frag directly, while symbol differences and addresses go through
// emit_expression_reloc, which can leave a fixup for them.
unsigned
debug_address_size ()
{
  return tessa_run.ppc_options.ppc_output_32bit ? 4 : 8;
}

void
put_number (valueT value, unsigned n)
{
  ppc_store_number (frag_reserve (n), value, static_cast<int> (n));
}

void
put_leb128 (valueT value, bool is_signed)
{
  // A 64-bit value takes at most ten LEB128 bytes, seven bits in each.
  char buffer[16];
  int size = leb128_encode (buffer, value, is_signed);
  char *p = frag_reserve (static_cast<size_t> (size));
  for (int i = 0; i < size; ++i)
    p[i] = buffer[i];
}

void
emit_symbol_difference (symbolS *end, symbolS *start, unsigned n, offsetT addend)
{
  expressionS e{};
  e.op = operatorT::subtract;
  e.left_symbol = end;
  e.right_symbol = start;
  e.addend = addend;
  emit_expression_reloc (&e, n, OXEL_RELOC_NONE);
}

void
emit_symbol_address (symbolS *symbol, unsigned n, offsetT addend)
{
  expressionS e{};
  e.op = operatorT::symbol;
  e.left_symbol = symbol;
  e.addend = addend;
  emit_expression_reloc (&e, n, OXEL_RELOC_NONE);
}

segT
enter_debug_section (const char *name, flagword flags)
{
  asection *existing = oxel_lookup_section (tessa_run.program.tessa_output, name);
  // Must be worked out before the section is entered, since entering creates it. A section already
  // in use keeps its flags.
  bool fresh = existing == nullptr || seg_info (existing) == nullptr || subseg_chains_initial (existing);
  segT section = subseg_enter_named (name, 0);
  if (fresh && !oxel_set_section_flags (section, flags))
    tessa_error ("%s", oxel_error_text (oxel_last_error ()));
  return section;
}

std::string
debug_path_mapped (const std::string &name)
{
  // The returned buffer is owned here, so it is copied before being freed.
  char *mapped = debug_path_remap (name.c_str ());
  std::string result = mapped;
  free (mapped);
  return result;
}

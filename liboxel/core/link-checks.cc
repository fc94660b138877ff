// What a link asks of each input on its own: that its byte order agrees
// with the output's, and its canonical symbols, read once.
#include "oxel-internal.h"

bool
_oxel_check_byte_order_agrees (oxel *input, oxel_link_info *info)
{
  oxel_byte_order in = input->vector->data_byte_order;
  oxel_byte_order out = info->output_file->vector->data_byte_order;
  if (in == out || in == OXEL_ENDIAN_UNKNOWN || out == OXEL_ENDIAN_UNKNOWN)
    return true;
  if (in == OXEL_ENDIAN_BIG)
    _oxel_report_error ("%pB: compiled for a big endian system and target is little endian", input);
  else
    _oxel_report_error ("%pB: compiled for a little endian system and target is big endian", input);
  oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
  return false;
}

bool
oxel_link_load_symbol_table (oxel *file)
{
  if (file->output_symbols != nullptr)
    return true;
  long bound = oxel_symtab_bound (file);
  if (bound < 0)
    return false;
  auto *symbols = static_cast<asymbol **> (oxel_arena_alloc (file, (oxel_size_type) bound));
  if (symbols == nullptr && bound != 0)
    return false;
  long count = bound != 0 ? oxel_read_symtab (file, symbols) : 0;
  if (count < 0)
    return false;
  file->output_symbols = symbols;
  file->symbol_count = (uint32_t) count;
  return true;
}

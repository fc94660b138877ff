// Checks a link makes of each input before combining it with the output.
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

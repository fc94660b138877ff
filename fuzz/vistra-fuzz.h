// What the dumper's targets need of the file they leave out, vistra.cc (its
// main): the settings record, left at its defaults, and the -j filter,
// which selects every section.
#pragma once

#include "vistra.h"

dumper_options_type dumper_options;

bool
section_named_by_j (const char *)
{
  return false;
}

bool
section_is_selected (const asection *)
{
  return true;
}

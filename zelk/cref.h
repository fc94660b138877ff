// The cross-reference table and the NOCROSSREFS checks (see cref.cc).
#pragma once

#include <cstdio>

#include "zelk.h"

// What the library tells of an as-needed library (the notice's value).
enum zelk_asneeded_action : int
{
  ZELK_ASNEEDED_LOAD_PENDING = 0,
  ZELK_ASNEEDED_NOT_NEEDED = 1,
  ZELK_ASNEEDED_NEEDED = 2
};

void zelkcref_add (const char *name, oxel *file, asection *section, oxel_vma value);
bool zelkcref_needed_notice (oxel *file, int action);
void zelkcref_print (FILE *stream);
void zelkcref_check_nocrossrefs ();

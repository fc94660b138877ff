// Constructor sets (see ctor.cc).
#pragma once

#include "lang.h"

struct zelk_set_element
{
  zelk_set_element *next;
  const char *name;
  asection *section;
  oxel_vma value;
};

struct zelk_set
{
  zelk_set *next;
  oxel_link_hash_entry *h;
  oxel_reloc_code_real_type reloc;
  size_t count;
  zelk_set_element *elements;
  zelk_set_element **tail;
};

void zelkctor_add_set_entry (oxel_link_hash_entry *h, oxel_reloc_code_real_type reloc, const char *name,
                             asection *section, oxel_vma value);
void zelkctor_build_sets ();
// The priority that sorting gives an element's name (-1: none).
long zelkctor_priority (const char *name);
// Higher priority first; equal ones in their recorded order.
bool zelkctor_compare (const zelk_set_element *a, const zelk_set_element *b);

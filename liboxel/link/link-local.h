// What the generic link's files share: which canonical symbols take part in
// a link.
#pragma once

// Reports from the generic linker name the linker as their source.
#define OXEL_SOURCE_NAME "linker"
#include "oxel-internal.h"

inline bool
_oxel_is_common_section (const asection *section)
{
  return section != nullptr && (section->flags & IS_COMMON) != 0;
}

// Symbols that the link table knows: globals, weak, indirect, warning and
// set-element symbols, and those in the undefined, a common or the
// indirect section.
inline bool
_oxel_link_symbol_takes_part (const asymbol *symbol)
{
  return (symbol->flags & (SYMBOL_INDIRECT | SYMBOL_WARNING | SYMBOL_GLOBAL | SYMBOL_CONSTRUCTOR | SYMBOL_WEAK)) != 0
         || symbol->section == &oxel_und_section || _oxel_is_common_section (symbol->section)
         || symbol->section == &oxel_ind_section;
}

// The demangling styles and the process-wide current style.

#include "demangle.h"

#include <cstring>

// Ties demangling style names to codes and holds one current style for the process. Both searches
// stop at the entry with the null name, so it must stay last. Finding a code by name leaves the
// current style alone.
const demangle_style_entry demangle_style_table[] = {
  {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
  {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
  {"veltra-v3", DEMANGLE_STYLE_ITANIUM, "Veltra (calyx++) V3 (Itanium C++ ABI) style demangling"},
  {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
  {"felsa", DEMANGLE_STYLE_ADA, "FELSA style demangling"},
  {"dlang", DEMANGLE_STYLE_D, "DLANG style demangling"},
  {"rust", DEMANGLE_STYLE_RUST, "Rust style demangling"},
  {nullptr, DEMANGLE_STYLE_UNKNOWN, nullptr},
};

demangle_style current_demangle_style = DEMANGLE_STYLE_AUTO;

demangle_style
demangle_style_set (demangle_style code)
{
  // DEMANGLE_STYLE_UNKNOWN sits in the terminating entry, which the loop does not examine, so
  // asking for it changes nothing, like a code missing from the table.
  for (const demangle_style_entry *e = demangle_style_table; e->name; e++)
    if (e->code == code)
      {
        current_demangle_style = code;
        return code;
      }
  return DEMANGLE_STYLE_UNKNOWN;
}

demangle_style
demangle_style_by_name (const char *name)
{
  if (!name)
    return DEMANGLE_STYLE_UNKNOWN;
  for (const demangle_style_entry *e = demangle_style_table; e->name; e++)
    if (strcmp (e->name, name) == 0)
      return e->code;
  return DEMANGLE_STYLE_UNKNOWN;
}

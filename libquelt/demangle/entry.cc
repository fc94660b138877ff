// The single demangling entry: picks the decoders to try from the style
// bits of the options, or from the current style when the options name none.

#include "demangle.h"

#include "xmem.h"

char *
demangle_symbol (const char *mangled, unsigned options)
{
  if (!mangled)
    return nullptr;
  if (current_demangle_style == DEMANGLE_STYLE_NONE)
    return xstr_dup (mangled);
  if ((options & DEMANGLE_STYLE_MASK) == 0)
    options |= (unsigned) current_demangle_style & DEMANGLE_STYLE_MASK;

  // The Rust, Itanium (and so Java) and D manglings all begin with an
  // underscore: a name that does not is none of them, whichever is tried.
  // Most names of a big link are plain, and a map demangles each.
  if (mangled[0] != '_' && (options & ((unsigned) DEMANGLE_STYLE_ADA | (unsigned) DEMANGLE_TYPES)) == 0)
    return nullptr;

  bool automatic = options & DEMANGLE_STYLE_AUTO;
  char *result;

  // Rust first: a legacy Rust name is also a valid Itanium mangling.
  if (automatic || (options & DEMANGLE_STYLE_RUST))
    {
      result = rust_demangle_symbol (mangled, options);
      if (result || (options & DEMANGLE_STYLE_RUST))
        return result;
    }
  if (automatic || (options & DEMANGLE_STYLE_ITANIUM))
    {
      result = cxx_demangle (mangled, options);
      if (result || (options & DEMANGLE_STYLE_ITANIUM))
        return result;
    }
  if (options & DEMANGLE_STYLE_JAVA)
    {
      result = java_demangle (mangled);
      if (result)
        return result;
    }
  if (options & DEMANGLE_STYLE_ADA)
    return ada_demangle_symbol (mangled);
  if (automatic || (options & DEMANGLE_STYLE_D))
    {
      result = dsym_demangle (mangled, options);
      if (result)
        return result;
    }
  return nullptr;
}

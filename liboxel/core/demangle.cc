// Demangling a symbol name as it stands in a file: the format's prefix
// character, leading '.'/'$' characters and a symbol-version suffix are not
// part of the mangled name, so they are set aside and put back around the
// demangled text.
#include "oxel.h"

#include "demangle.h"

#include <cstdlib>
#include <cstring>

char *
oxel_demangle_symbol (oxel *file, const char *name, unsigned options)
{
  bool skipped = false;
  if (file && file->vector && file->vector->symbol_prefix
      && name[0] == file->vector->symbol_prefix)
    {
      name++;
      skipped = true;
    }

  size_t prefix_len = 0;
  while (name[prefix_len] == '.' || name[prefix_len] == '$')
    prefix_len++;
  const char *rest = name + prefix_len;
  const char *at = strchr (rest, '@');

  char *copy = nullptr;
  if (at)
    {
      size_t len = at - rest;
      copy = static_cast<char *> (malloc (len + 1));
      if (!copy)
        return nullptr;
      memcpy (copy, rest, len);
      copy[len] = '\0';
    }

  char *demangled = demangle_symbol (copy ? copy : rest, options);
  free (copy);

  if (!demangled)
    return skipped ? strdup (name) : nullptr;
  if (prefix_len == 0 && !at)
    return demangled;

  size_t suffix_len = at ? strlen (at) : 0;
  size_t dlen = strlen (demangled);
  char *joined = static_cast<char *> (malloc (prefix_len + dlen + suffix_len + 1));
  if (joined)
    {
      memcpy (joined, name, prefix_len);
      memcpy (joined + prefix_len, demangled, dlen);
      memcpy (joined + prefix_len + dlen, at ? at : "", suffix_len + 1);
    }
  free (demangled);
  return joined;
}

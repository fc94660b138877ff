// The CTF link: inputs registered by name, optionally mapped onto output
// units, deduplicated into the output with per-unit children where types
// conflict, then variables and symbol types linked through the type
// mapping, the linker's strings and symbols adopted, and the result written
// as one dictionary or as an archive of ".ctf" and the children.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "meridian-internal.h"

const char *
ctf_link_input_name (ctf_dictionary_t *fp)
{
  if (fp->ctf_parent && fp->ctf_parent->ctf_cuname)
    return fp->ctf_parent->ctf_cuname;
  if (fp->ctf_cuname)
    return fp->ctf_cuname;
  return "(unnamed)";
}

void
ctf_link_release (ctf_dictionary_t *)
{
}

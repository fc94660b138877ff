// What the model's own files share and no reader or writer calls.
#pragma once

#include "debug.h"

// A new name at the end of the current file's global namespace.
debug_name *debug_add_global_name (debug_handle *handle, const char *name, debug_object_kind kind,
                                   debug_linkage linkage);

// Reading the debugging information a COFF symbol table carries into the
// model.
#pragma once

#include "debug.h"

// Walks FILE's SYMCOUNT symbols SYMS once, filling HANDLE's model; false
// after a message (what was built so far stays in the model).
[[nodiscard]] bool coff_read_symbols (oxel *file, asymbol **syms, long symcount, debug_handle *handle);

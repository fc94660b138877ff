// Reading a file's debugging information into a new model.
#pragma once

#include <cstdint>

#include "debug.h"

// The model of FILE's stabs, or of its COFF symbol table when it has no
// stabs (SYMS, SYMCOUNT: its symbol table), or null after saying why
// (unless QUIET, "no recognized debugging information"). FAILED, when
// given, tells a null that follows a reported error (damaged sections,
// stabs or symbols the readers refused) from a file that has none.
debug_handle *debug_read_from_file (oxel *file, asymbol **syms, long symcount, bool quiet,
                                    bool *failed = nullptr);

// The ring of the last 16 stabs handed to the parser, shown after an error.
void stab_ring_save (int type, int desc, uint64_t value, const char *string);
void stab_ring_print ();
void stab_ring_clear ();

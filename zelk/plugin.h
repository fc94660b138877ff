// The compiler-plugin host (see plugin.cc).
#pragma once

#include "lang.h"

// Link phases drive compiler plugins through these calls; none takes a plugin handle, so state
// between calls stays with the host.
void zelkplugin_load (const char *path);
int zelkplugin_add_option (const char *argument);
void zelkplugin_start_all ();
bool zelkplugin_active ();
bool zelkplugin_claiming ();
void zelkplugin_maybe_claim (lang_input_statement_type *entry);
int zelkplugin_all_symbols_read ();
void zelkplugin_cleanup ();
const char *zelkplugin_error_name ();

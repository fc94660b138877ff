// The debugging-information printer: renders a model as C-like
// declarations through the walk's callbacks.
#pragma once

#include <cstdio>

#include "debug.h"

// The printer's callback table: the declarations of a model as C-like text.
extern const debug_write_callbacks pr_plain_callbacks;

struct pr_handle;
// A printer state writing to STREAM, for walks with pr_plain_callbacks;
// pr_free_handle releases it with whatever a failed walk left on its stack.
pr_handle *pr_new_handle (FILE *stream);
void pr_free_handle (pr_handle *info);

// How the printer demangles a name of FILE: an owned text, or null.
using pr_demangler = char *(*) (oxel *file, const char *name, unsigned options);

// Prints the whole model on STREAM, as C-like text or, with TAGS, as tag
// lines after their four header lines (FILE, SYMS and DEMANGLER serve the
// tag lines' line numbers and class names); false when the walk failed.
[[nodiscard]] bool pr_write_debug_info (FILE *stream, debug_handle *handle, oxel *file = nullptr,
                                        asymbol **syms = nullptr, pr_demangler demangler = nullptr,
                                        bool tags = false);

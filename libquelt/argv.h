// Argument vectors: splitting text into arguments by shell-like quoting, writing
// them back so that splitting gives the same vector, and expanding response
// files ("@file" arguments) in a program's own vector.
#pragma once

#include <cstdio>

// A vector is an array of heap strings ended by a null pointer; the array and
// every string are separate heap blocks owned by the vector.

// Splits TEXT at unquoted white space, honouring single quotes, double quotes
// and backslashes. Null only for a null TEXT; an empty TEXT gives a vector
// without arguments.
char **argv_split_quoted (const char *text);

// Writes one argument a line, quoted so that argv_split_quoted reads it back.
// 0 on success, 1 on a write error or a null STREAM.
int argv_write_quoted (const char *const *vector, FILE *stream);

// A deep copy; null for a null VECTOR.
char **argv_copy (const char *const *vector);

// Frees every string and the array; a null VECTOR is ignored.
void argv_free_all (char **vector);

// The number of strings; 0 for a null VECTOR.
int argv_length (const char *const *vector);

// Replaces each "@file" argument after the program name by the arguments read
// from the file, nesting allowed. A missing or unreadable file leaves its
// argument alone. The caller's array and strings are never changed: the first
// replacement makes *VECTORP a new vector owned by the caller. Stops the
// program when an "@" argument names a directory or after 2000 of them.
void argv_expand_at_files (int *countp, char ***vectorp);

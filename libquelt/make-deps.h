// File names written into make dependency rules.
#pragma once

#include <cstdio>

// Writes NAME so that make reads it back as one file name: blanks, tabs and
// '#' get a backslash, '$' is doubled, and a newline (which make cannot
// hold in a name at all) is written as a backslash and 'n', so no name can
// end a rule or start a new one. Returns the number of bytes written.
size_t make_quote_file_name (FILE *stream, const char *name);

// Joining a null-terminated list of strings into one.
#pragma once

#include <cstddef>

// The concatenation of the strings up to the null pointer, as a new heap
// string; a list that is empty (FIRST null) gives an empty string.
char *xjoin_strings (const char *first, ...);

// The same, after which OLD is freed (when not null). Passing OLD also as the
// first piece of the list appends to it.
char *xjoin_strings_free_first (char *old, const char *first, ...);

// The sum of the lengths of the strings; 0 for an empty list.
size_t xjoin_strings_length (const char *first, ...);

// Copies the strings one after another into DESTINATION, terminates it and
// returns it; the caller makes DESTINATION large enough.
char *xjoin_strings_into (char *destination, const char *first, ...);

// The destination of xjoin_strings_into_shared; the caller points it at a
// buffer large enough for the result before each call.
extern char *xjoin_shared_buffer;

// xjoin_strings_into with xjoin_shared_buffer as the destination; returns it.
char *xjoin_strings_into_shared (const char *first, ...);

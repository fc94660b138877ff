// Binary search whose comparison also receives a caller argument.
#pragma once

#include <cstddef>

// Searches COUNT elements of SIZE bytes at BASE, sorted so that COMPARE
// (KEY, element, ARGUMENT) is negative before the match and positive after it.
// The matching element, or null.
void *bsearch_with_context (const void *key, const void *base, size_t count, size_t size,
                            int (*compare) (const void *key, const void *element, void *argument),
                            void *argument);

/*
 * Narrows a span of elements, held as a start and a count, until a probe compares equal or the
 * span is empty.
 */
#include "bsearch-context.h"

void *
bsearch_with_context (const void *key, const void *base, size_t count, size_t size,
                      int (*compare) (const void *, const void *, void *), void *argument)
{
  const char *low = static_cast<const char *> (base);
  while (count > 0)
    {
      const char *middle = low + (count / 2) * size;
      int cmp = compare (key, middle, argument);
      if (cmp == 0)
        return const_cast<char *> (middle);
      if (cmp > 0)
        {
          low = middle + size;
          // Drops the middle as well: of 5 elements, index 2 is probed and 5 - 2 - 1 = 2 remain.
          count = count - count / 2 - 1;
        }
      else
        count /= 2;
    }
  return nullptr;
}

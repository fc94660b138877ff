#include "join-strings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xmem.h"

char *xjoin_shared_buffer;

namespace
{
// The total length of the list; a sum that cannot be allocated ends the
// program like any other exhaustion.
size_t
list_length (const char *first, va_list args)
{
  size_t total = 0;
  for (const char *s = first; s; s = va_arg (args, const char *))
    {
      size_t len = strlen (s);
      if (len >= SIZE_MAX - total)
        xmem_fail (SIZE_MAX);
      total += len;
    }
  return total;
}

char *
list_copy (char *destination, const char *first, va_list args)
{
  char *end = destination;
  for (const char *s = first; s; s = va_arg (args, const char *))
    {
      size_t len = strlen (s);
      memcpy (end, s, len);
      end += len;
    }
  *end = '\0';
  return destination;
}
}

char *
xjoin_strings (const char *first, ...)
{
  va_list args;
  va_start (args, first);
  size_t total = list_length (first, args);
  va_end (args);

  char *result = static_cast<char *> (xmem_alloc (total + 1));
  va_start (args, first);
  list_copy (result, first, args);
  va_end (args);
  return result;
}

char *
xjoin_strings_free_first (char *old, const char *first, ...)
{
  va_list args;
  va_start (args, first);
  size_t total = list_length (first, args);
  va_end (args);

  char *result = static_cast<char *> (xmem_alloc (total + 1));
  va_start (args, first);
  list_copy (result, first, args);
  va_end (args);
  free (old);
  return result;
}

size_t
xjoin_strings_length (const char *first, ...)
{
  va_list args;
  va_start (args, first);
  size_t total = list_length (first, args);
  va_end (args);
  return total;
}

char *
xjoin_strings_into (char *destination, const char *first, ...)
{
  va_list args;
  va_start (args, first);
  list_copy (destination, first, args);
  va_end (args);
  return destination;
}

char *
xjoin_strings_into_shared (const char *first, ...)
{
  va_list args;
  va_start (args, first);
  list_copy (xjoin_shared_buffer, first, args);
  va_end (args);
  return xjoin_shared_buffer;
}

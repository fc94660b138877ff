/*
 * Compares, hashes, classifies and splits file names, and works out where an installed directory
 * lies relative to a running program. The relocation finds the program, through PATH if needed,
 * then splits its path, the configured program directory and the prefix into components. It swaps
 * the shared leading part of the two configured paths for the program's real directory. Strings
 * and arrays built here come from malloc and belong to the caller.
 */
#include "filenames.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "char-tables.h"

int
file_name_compare (const char *a, const char *b)
{
  return strcmp (a, b);
}

int
file_name_compare_n (const char *a, const char *b, size_t n)
{
  return strncmp (a, b, n);
}

int
file_name_equal (const void *a, const void *b)
{
  return strcmp (static_cast<const char *> (a), static_cast<const char *> (b)) == 0;
}

uint32_t
file_name_hash (const void *name)
{
  uint32_t h = 0;
  for (const unsigned char *p = static_cast<const unsigned char *> (name); *p; p++)
    {
      // Folding makes the hash coarser than file_name_equal, which is harmless: equal names still
      // hash alike, while "A" and "a" share a hash and compare unequal.
      unsigned c = *p == '\\' ? '/' : (unsigned) char_to_lower (*p);
      // Arithmetic wraps modulo 2^32: for "a" the step is 0 * 67 + 97 - 113, stored as 4294967280.
      h = h * 67 + c - 113;
    }
  return h;
}

int
file_name_equal_canonical (const char *a, const char *b)
{
  char *ca = path_resolve_dup (a);
  char *cb = path_resolve_dup (b);
  // A null copy, from a null name or failed allocation, makes the names unequal, even when both
  // are null.
  int equal = ca && cb && strcmp (ca, cb) == 0;
  free (ca);
  free (cb);
  return equal;
}

bool
path_is_regular_file (const char *path)
{
  struct stat st;
  return stat (path, &st) == 0 && S_ISREG (st.st_mode);
}

bool
path_is_special_file (const char *path)
{
  struct stat st;
  return stat (path, &st) == 0 && !S_ISREG (st.st_mode) && !S_ISDIR (st.st_mode);
}

const char *
path_base_name (const char *path)
{
  const char *slash = strrchr (path, '/');
  return slash ? slash + 1 : path;
}

const char *
path_base_name_unix (const char *path)
{
  return path_base_name (path);
}

const char *
path_base_name_dos (const char *path)
{
  // The drive prefix is skipped first, so "c:x" gives "x" and "c:" gives an empty string.
  if (char_is_alpha (path[0]) && path[1] == ':')
    path += 2;
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}

char *
path_resolve_dup (const char *path)
{
  if (!path)
    return nullptr;
  char resolved[PATH_MAX];
  return strdup (realpath (path, resolved) ? resolved : path);
}

char **
path_split_components (const char *path, int *count)
{
  *count = 0;
  if (!path || !*path)
    return nullptr;

  // Count first so the array is allocated once. Each pass consumes at least one byte, even at a
  // leading '/', where the name part is empty.
  size_t n = 0;
  for (const char *p = path; *p; n++)
    {
      p += strcspn (p, "/");
      p += strspn (p, "/");
    }
  if (n > INT_MAX)
    return nullptr;

  char **components = static_cast<char **> (malloc ((n + 1) * sizeof (char *)));
  if (!components)
    return nullptr;
  const char *p = path;
  for (size_t i = 0; i < n; i++)
    {
      const char *start = p;
      p += strcspn (p, "/");
      p += strspn (p, "/");
      components[i] = strndup (start, p - start);
      if (!components[i])
        {
          // Here i is the number of strings already made, so exactly those are released.
          while (i > 0)
            free (components[--i]);
          free (components);
          return nullptr;
        }
    }
  components[n] = nullptr;
  *count = (int) n;
  return components;
}

namespace
{
void
free_components (char **components)
{
  if (!components)
    return;
  for (char **p = components; *p; p++)
    free (*p);
  free (components);
}

// Looks for an executable regular file named PROGRAM in the directories of
// PATH. False when memory runs out; otherwise *FOUND is a new string holding
// the file's path, or null when there is none.
bool
search_path (const char *program, char **found)
{
  *found = nullptr;
  const char *path = getenv ("PATH");
  if (!path)
    return true;
  size_t program_len = strlen (program);
  for (const char *start = path;; start++)
    {
      // The 3 extra bytes cover the '.' of an empty element, the added '/' and the terminator.
      size_t dir_len = strcspn (start, ":");
      // An empty element stands for the current directory.
      char *candidate = static_cast<char *> (malloc (dir_len + program_len + 3));
      if (!candidate)
        return false;
      char *end = candidate;
      if (dir_len == 0)
        *end++ = '.';
      else
        {
          memcpy (end, start, dir_len);
          end += dir_len;
        }
      // At least one character has been written by now, so end[-1] is inside the buffer.
      if (end[-1] != '/')
        *end++ = '/';
      memcpy (end, program, program_len + 1);

      struct stat st;
      // Directories can pass the X_OK test too, hence the regular file check.
      if (access (candidate, X_OK) == 0 && stat (candidate, &st) == 0 && S_ISREG (st.st_mode))
        {
          *found = candidate;
          return true;
        }
      free (candidate);
      // This lands on ':' or the end of PATH. The loop's increment steps over the colon, so a
      // trailing colon still yields a last, empty element.
      start += dir_len;
      if (*start == '\0')
        return true;
    }
}

char *
prefix_relative_to_program_with (const char *program, const char *bin_dir, const char *prefix,
                                 bool resolve_links)
{
  if (!program || !bin_dir || !prefix)
    return nullptr;

  char *found = nullptr;
  if (!strchr (program, '/') && !search_path (program, &found))
    return nullptr;
  // A name not found in PATH is used as given.
  const char *path = found ? found : program;
  char *full = resolve_links ? path_resolve_dup (path) : strdup (path);
  free (found);
  if (!full)
    return nullptr;

  int prog_n, bin_n, prefix_n;
  char **prog_dirs = path_split_components (full, &prog_n);
  free (full);
  char **bin_dirs = path_split_components (bin_dir, &bin_n);
  char **prefix_dirs = path_split_components (prefix, &prefix_n);
  char *result = nullptr;

  if (prog_dirs && bin_dirs && prefix_dirs)
    {
      // Drop the program's own name, leaving its directory.
      prog_n--;
      // The null put in this slot keeps free_components from freeing the name again and ends the
      // array at the directory part.
      free (prog_dirs[prog_n]);
      prog_dirs[prog_n] = nullptr;

      bool in_bin_dir = false;
      if (prog_n == bin_n)
        {
          int i = 0;
          // Components keep their slashes, so "bin/" and "bin" count as different.
          while (i < bin_n && strcmp (prog_dirs[i], bin_dirs[i]) == 0)
            i++;
          in_bin_dir = i == bin_n;
        }

      int common = 0;
      while (common < bin_n && common < prefix_n && strcmp (bin_dirs[common], prefix_dirs[common]) == 0)
        common++;

      // For program /opt/q/bin/x, bin_dir /usr/bin/ and prefix /usr/lib/, common is 2 ("/" and
      // "usr/"). One "../" climbs out of bin/, giving "/opt/q/bin/../lib/"; len is 1 + 11 + 3 + 4
      // = 19.
      if (!in_bin_dir && common > 0)
        {
          // Every length is bounded by the lengths of the three given strings.
          size_t len = 1;
          for (int i = 0; i < prog_n; i++)
            len += strlen (prog_dirs[i]);
          len += 3 * (size_t) (bin_n - common);
          for (int i = common; i < prefix_n; i++)
            len += strlen (prefix_dirs[i]);
          result = static_cast<char *> (malloc (len));
          if (result)
            {
              // stpcpy returns the address of the terminator, so each piece overwrites the
              // previous one's end.
              char *end = result;
              for (int i = 0; i < prog_n; i++)
                end = stpcpy (end, prog_dirs[i]);
              for (int i = common; i < bin_n; i++)
                end = stpcpy (end, "../");
              for (int i = common; i < prefix_n; i++)
                end = stpcpy (end, prefix_dirs[i]);
            }
        }
    }

  // Success and failure both arrive here, and any of the arrays may be null.
  free_components (prog_dirs);
  free_components (bin_dirs);
  free_components (prefix_dirs);
  return result;
}
}

char *
prefix_relative_to_program (const char *program, const char *bin_dir, const char *prefix)
{
  return prefix_relative_to_program_with (program, bin_dir, prefix, true);
}

char *
prefix_relative_to_program_no_links (const char *program, const char *bin_dir, const char *prefix)
{
  return prefix_relative_to_program_with (program, bin_dir, prefix, false);
}

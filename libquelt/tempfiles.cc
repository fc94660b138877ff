/*
 * Picks a temporary directory, keeps it for later calls, and creates uniquely named empty files in
 * it. The file makers join directory, prefix, six placeholder characters and suffix into one name,
 * which mkstemps completes while it creates the file. The open descriptor is closed again, because
 * callers get only the name.
 */
#include "tempfiles.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "join-strings.h"
#include "xmem.h"

namespace
{
char *chosen_temp_dir;

bool
usable_dir (const char *dir)
{
  struct stat st;
  return dir && access (dir, R_OK | W_OK | X_OK) == 0 && stat (dir, &st) == 0 && S_ISDIR (st.st_mode);
}
}

const char *
temp_dir_choose ()
{
  if (chosen_temp_dir)
    return chosen_temp_dir;

  const char *const candidates[] = {
    getenv ("TMPDIR"), getenv ("TMP"), getenv ("TEMP"), "/tmp/", "/var/tmp", "/tmp",
  };
  const char *dir = ".";
  for (const char *candidate : candidates)
    if (usable_dir (candidate))
      {
        dir = candidate;
        break;
      }
  chosen_temp_dir = xjoin_strings (dir, "/", nullptr);
  return chosen_temp_dir;
}

char *
temp_file_make_with_prefix (const char *prefix, const char *suffix)
{
  const char *dir = temp_dir_choose ();
  if (!prefix)
    prefix = "cc";
  if (!suffix)
    suffix = "";

  char *name = xjoin_strings (dir, prefix, "XXXXXX", suffix, nullptr);
  size_t suffix_len = strlen (suffix);
  int fd = -1;
  // mkstemps takes the suffix length as an int, so a longer suffix is refused here, with errno set
  // for the message below.
  if (suffix_len <= INT_MAX)
    fd = mkstemps (name, (int) suffix_len);
  else
    errno = ENAMETOOLONG;
  if (fd < 0)
    {
      fprintf (stderr, "Cannot create temporary file in %s: %s\n", dir, strerror (errno));
      abort ();
    }
  if (close (fd) != 0)
    abort ();
  return name;
}

char *
temp_file_make (const char *suffix)
{
  return temp_file_make_with_prefix (nullptr, suffix);
}

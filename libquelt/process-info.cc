/*
 * Answers two questions about the running process. The directory lookup tries PWD, then getcwd,
 * and keeps its result or its error in two file-level variables that later calls consult first;
 * the CPU time is read afresh on each call.
 */
#include "process-info.h"

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xmem.h"

namespace
{
const char *cached_directory;
int cached_error;
}

const char *
current_directory_path ()
{
  if (cached_directory)
    return cached_directory;
  // Before any failure cached_error is 0, so this clears errno and the search goes on.
  errno = cached_error;
  if (cached_error)
    return nullptr;

  // PWD keeps the name the user knows (through symbolic links) when it is not stale.
  const char *pwd = getenv ("PWD");
  struct stat pwd_st, dot_st;
  if (pwd && pwd[0] == '/' && stat (pwd, &pwd_st) == 0 && stat (".", &dot_st) == 0
      && pwd_st.st_dev == dot_st.st_dev && pwd_st.st_ino == dot_st.st_ino)
    {
      cached_directory = pwd;
      return cached_directory;
    }

  for (size_t size = 1025;; size *= 2)
    {
      char *buffer = static_cast<char *> (xmem_alloc (size));
      if (getcwd (buffer, size))
        {
          cached_directory = buffer;
          return cached_directory;
        }
      // Saved before free, which may change errno.
      int err = errno;
      free (buffer);
      // Only ERANGE, a buffer too small, is worth a retry: 1025, then 2050, then 4100 bytes.
      if (err != ERANGE || size > SIZE_MAX / 2)
        {
          cached_error = err == ERANGE ? ENAMETOOLONG : err;
          errno = cached_error;
          return nullptr;
        }
    }
}

int64_t
cpu_time_used_us ()
{
  struct rusage usage;
  if (getrusage (RUSAGE_SELF, &usage) != 0)
    return 0;
  return ((int64_t) usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
         + usage.ru_stime.tv_usec;
}

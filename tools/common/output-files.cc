// Replacing a destination by a finished temporary file. A rename is atomic:
// a reader (or a crash) sees the old file or the new one, never half of
// each. Where renaming would change what the destination is (another
// owner's file, hard links that must keep sharing it) the bytes are copied
// over it instead, but only after the space they need is reserved, so the
// common failure, a full disk, leaves the old contents untouched.
#include "output-files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tool-helpers.h"

namespace
{
bool
write_all (int fd, const char *p, size_t n)
{
  while (n > 0)
    {
      ssize_t w = write (fd, p, n);
      if (w < 0)
        {
          if (errno == EINTR)
            continue;
          return false;
        }
      p += w;
      n -= (size_t) w;
    }
  return true;
}

// Whether DESTINATION may simply be renamed over: a regular file of ours
// with one link, which we may write. A symbolic link is not: the rename
// would replace the link and leave the file it names as it was.
bool
replace_by_rename (const char *destination, const struct stat &st)
{
  struct stat link_st;
  return S_ISREG (st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid ()
         && lstat (destination, &link_st) == 0 && S_ISREG (link_st.st_mode) && access (destination, W_OK) == 0;
}

void
cannot_copy (const char *destination, int error)
{
  tool_message ("unable to copy file '%s'; reason: %s", destination, strerror (error));
}

// Copies the bytes of FD over DESTINATION, which keeps its identity.
// *TOUCHED tells whether the destination may have changed before a failure.
int
copy_over (int fd, const char *destination, const struct stat *status, bool *touched)
{
  *touched = false;
  struct stat temp_st;
  if (fd < 0 || fstat (fd, &temp_st) != 0 || lseek (fd, 0, SEEK_SET) != 0)
    {
      cannot_copy (destination, fd < 0 ? EBADF : errno);
      return -1;
    }
  int out = open (destination, O_WRONLY);
  if (out < 0)
    {
      cannot_copy (destination, errno);
      return -1;
    }
  // Reserve the space first: past this point only an I/O error can stop the
  // copy, not a full disk.
  int reserve = temp_st.st_size > 0 ? posix_fallocate (out, 0, temp_st.st_size) : 0;
  if (reserve != 0 && reserve != EOPNOTSUPP && reserve != EINVAL)
    {
      close (out);
      cannot_copy (destination, reserve);
      return -1;
    }
  *touched = true;
  char buffer[8192];
  for (;;)
    {
      ssize_t n = read (fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 || (n > 0 && !write_all (out, buffer, (size_t) n)))
        {
          int error = errno;
          close (out);
          cannot_copy (destination, error);
          return -1;
        }
      if (n == 0)
        break;
    }
  if (ftruncate (out, temp_st.st_size) != 0 || (status != nullptr && fchmod (out, status->st_mode & 07777) != 0))
    {
      int error = errno;
      close (out);
      cannot_copy (destination, error);
      return -1;
    }
  if (close (out) != 0)
    {
      cannot_copy (destination, errno);
      return -1;
    }
  return 0;
}
}

int
transo_rename_output (const char *temp_name, const char *destination, int fd, const struct stat *status,
                      bool preserve_dates)
{
  if (strcmp (temp_name, destination) == 0)
    {
      if (fd >= 0)
        close (fd);
      if (preserve_dates && status != nullptr)
        transo_set_file_times (destination, status);
      return 0;
    }

  struct stat dest_st;
  if (stat (destination, &dest_st) != 0)
    {
      // The destination is expected to exist: its creator gave it the mode
      // the file-creation mask allows.
      cannot_copy (destination, errno);
      if (fd >= 0)
        close (fd);
      unlink (temp_name);
      return -1;
    }

  int result = 0;
  if (replace_by_rename (destination, dest_st))
    {
      mode_t mode = status != nullptr ? status->st_mode : dest_st.st_mode;
      int fail = 0;
      if ((fd >= 0 ? fchmod (fd, mode & 07777) : chmod (temp_name, mode & 07777)) != 0)
        fail = errno;
      // The group is kept where we may; a failure here changes nothing that
      // matters (the file is ours), so it is not an error.
      if (fail == 0 && dest_st.st_gid != getegid ())
        (void) (fd >= 0 ? fchown (fd, (uid_t) -1, dest_st.st_gid) : chown (temp_name, (uid_t) -1, dest_st.st_gid));
      if (fd >= 0)
        close (fd);
      if (fail == 0 && rename (temp_name, destination) != 0)
        fail = errno;
      if (fail != 0)
        {
          cannot_copy (destination, fail);
          unlink (temp_name);
          return -1;
        }
    }
  else
    {
      bool touched;
      result = copy_over (fd, destination, status, &touched);
      if (fd >= 0)
        close (fd);
      if (result != 0 && touched)
        {
          // The destination may be damaged now: the temporary is the only
          // complete copy, so it stays where the user can find it.
          tool_message ("the complete output is kept in '%s'", temp_name);
          return -1;
        }
      unlink (temp_name);
    }
  if (result == 0 && preserve_dates && status != nullptr)
    transo_set_file_times (destination, status);
  return result;
}

void
transo_set_file_times (const char *path, const struct stat *status)
{
  struct timespec times[2] = {status->st_atim, status->st_mtim};
  if (utimensat (AT_FDCWD, path, times, 0) != 0)
    tool_message ("%s: cannot set time: %s", path, strerror (errno));
}

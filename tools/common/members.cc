// Archive members as the tools show and extract them: the listing line with
// its mode text, and the check that a member's name is a path that stays
// inside the directory it is extracted to.
#include "tool-helpers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
char
file_type_letter (unsigned long mode)
{
  switch (mode & 0xf000)
    {
    case 0x1000:
      return 'p';
    case 0x2000:
      return 'c';
    case 0x4000:
      return 'd';
    case 0x6000:
      return 'b';
    case 0xa000:
      return 'l';
    case 0xc000:
      return 's';
    default:
      return '-';
    }
}

// Whether PATH (absolute, without "." or ".." components) is ROOT or lies
// below it.
bool
path_within (const std::string &path, const std::string &root)
{
  if (root == "/")
    return true;
  return path.compare (0, root.size (), root) == 0 && (path.size () == root.size () || path[root.size ()] == '/');
}
}

void
tool_mode_string (unsigned long mode, char *buffer)
{
  static constexpr char letters[] = "rwxrwxrwx";
  buffer[0] = file_type_letter (mode);
  for (int i = 0; i < 9; i++)
    buffer[1 + i] = (mode & (0400ul >> i)) ? letters[i] : '-';
  if (mode & 04000)
    buffer[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000)
    buffer[6] = (mode & 010) ? 's' : 'S';
  if (mode & 01000)
    buffer[9] = (mode & 01) ? 't' : 'T';
}

bool
tool_for_each_member (oxel *archive, const std::function<void (oxel *member)> &visit)
{
  oxel *member = oxel_open_next_member (archive, nullptr);
  while (member != nullptr)
    {
      visit (member);
      oxel *next = oxel_open_next_member (archive, member);
      if (next == member)
        {
          // A member list that leads back to the same member would never end.
          oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
          next = nullptr;
        }
      (void) oxel_close_file (member);
      member = next;
    }
  return oxel_last_error () == OXEL_ERROR_MEMBERS_EXHAUSTED;
}

void
tool_print_member_line (FILE *stream, oxel *member, bool verbose, bool offsets)
{
  struct stat status;
  if (verbose)
    {
      oxel *owner = member->containing_archive != nullptr ? member->containing_archive : member;
      memset (&status, 0, sizeof status);
      if (owner->vector->stat_member (member, &status) == 0)
        {
          char date[30];
          time_t when = status.st_mtime;
          const char *text = ctime (&when);
          if (text != nullptr && strlen (text) >= 24)
            snprintf (date, sizeof date, "%.12s %.4s", text + 4, text + 20);
          else
            snprintf (date, sizeof date, "<time data corrupt>");

          char mode[10];
          tool_mode_string (status.st_mode, mode);
          // The type letter is left out: members are always plain files.
          fprintf (stream, "%.9s %ld/%ld %6lu %s ", mode + 1, (long) status.st_uid, (long) status.st_gid,
                   (unsigned long) status.st_size, date);
        }
    }

  fputs (member->filename != nullptr ? member->filename : "", stream);

  if (offsets)
    {
      uint64_t origin = oxel_member_origin (member);
      if (origin != 0)
        fprintf (stream, " 0x%lx", (unsigned long) origin);
    }
  putc ('\n', stream);
}

bool
tool_member_path_is_safe (const char *name)
{
  return tool_member_path_is_safe_in (nullptr, name);
}

bool
tool_member_path_is_safe_in (const char *directory, const char *name)
{
  if (name[0] == '/')
    return false;
  for (const char *p = name; *p != '\0';)
    {
      const char *end = strchr (p, '/');
      size_t length = end != nullptr ? (size_t) (end - p) : strlen (p);
      if (length == 2 && p[0] == '.' && p[1] == '.')
        return false;
      p += length;
      while (*p == '/')
        p++;
    }

  // Without ".." the name can leave the directory only through a symbolic
  // link that already exists on its way (a directory component, or the
  // last component, which opening for writing would follow). Every link
  // met must resolve inside the directory; one that cannot be resolved
  // (dangling, looping) is refused, since writing through it could create
  // a file anywhere.
  const char *base = directory != nullptr && directory[0] != '\0' ? directory : ".";
  char *resolved_root = realpath (base, nullptr);
  if (resolved_root == nullptr)
    return true;  // nothing exists below a missing directory
  std::string root = resolved_root;
  free (resolved_root);

  std::string path = base;
  bool safe = true;
  for (const char *p = name; *p != '\0' && safe;)
    {
      const char *end = strchr (p, '/');
      size_t length = end != nullptr ? (size_t) (end - p) : strlen (p);
      path += '/';
      path.append (p, length);
      p += length;
      while (*p == '/')
        p++;

      struct stat status;
      if (lstat (path.c_str (), &status) != 0)
        break;  // the rest does not exist yet: extraction creates it inside
      if (!S_ISLNK (status.st_mode))
        continue;
      char *target = realpath (path.c_str (), nullptr);
      if (target == nullptr)
        safe = false;
      else
        {
          safe = path_within (target, root);
          free (target);
        }
    }
  return safe;
}

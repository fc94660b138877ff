// Thin archives: their members are files of their own, named relative to
// the archive's directory, or members of normal archives that the thin
// archive lists by path and header position ("/offset:origin"). Opening
// them, and for the writer, the member paths relative to the archive.
//
// A thin archive may list members of another thin archive, which may list
// members of a third, and so on; each of those is opened as a nested archive
// of the one that names it. Archives that name one another in a cycle are
// refused: the chain of containing archives is checked before every nested
// archive is opened.
#include "archive/archive-local.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "filenames.h"

namespace
{
// Whether PATH names ARCHIVE or an archive that contains it, by name or by
// being the same file.
bool
names_an_enclosing_archive (oxel *archive, const char *path)
{
  oxel_error_type saved = oxel_last_error ();
  struct stat target;
  bool have_target = stat (path, &target) == 0;
  bool found = false;
  for (oxel *a = archive; a != nullptr && !found; a = a->containing_archive)
    {
      if (a->filename != nullptr && file_name_compare (a->filename, path) == 0)
        found = true;
      // Only a record with a stream of its own stands for a file of its own.
      else if (have_target && (a->containing_archive == nullptr || a->containing_archive->thin_archive))
        {
          struct stat st;
          if (oxel_stat (a, &st) == 0 && st.st_ino != 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            found = true;
        }
    }
  oxel_set_error (saved);
  return found;
}

oxel *
find_nested (oxel *archive, const char *path)
{
  for (oxel *n = archive->nested_archives; n != nullptr; n = n->next_member)
    if (file_name_compare (n->filename, path) == 0)
      return n;
  return nullptr;
}

// The nested archive at PATH, opened and recognised now if it is not open
// already.
oxel *
nested_archive (oxel *archive, const char *path)
{
  if (oxel *n = find_nested (archive, path))
    return n;
  if (names_an_enclosing_archive (archive, path))
    {
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return nullptr;
    }
  oxel *n = _oxel_archive_open_sibling (path, archive);
  if (n == nullptr)
    return nullptr;
  n->lto_generated = archive->lto_generated;
  n->exclude_from_export = archive->exclude_from_export;
  // Set before recognition, which may open members of its own and must see
  // the chain it sits in.
  n->containing_archive = archive;
  if (!oxel_probe_format (n, OXEL_KIND_ARCHIVE))
    {
      oxel_error_type error = oxel_last_error ();
      oxel_close_without_writing (n);
      oxel_set_error (error == OXEL_ERROR_NONE ? OXEL_ERROR_ARCHIVE_CORRUPT : error);
      return nullptr;
    }
  n->next_member = archive->nested_archives;
  archive->nested_archives = n;
  return n;
}

// PATH made absolute against the working directory.
std::string
absolute_path (const std::string &path)
{
  if (!path.empty () && path[0] == '/')
    return path;
  char cwd[PATH_MAX];
  if (getcwd (cwd, sizeof cwd) == nullptr)
    return path;
  return std::string (cwd) + "/" + path;
}

// PATH resolved (links, "." and ".."), or as it is when it cannot be.
std::string
resolved (const char *path)
{
  char *r = path_resolve_dup (path);
  if (r == nullptr)
    return path;
  std::string s = r;
  free (r);
  return s;
}

// The archive's path resolved; a file not there yet is resolved through
// its directory.
std::string
resolved_archive (const char *path)
{
  char *r = realpath (path, nullptr);
  if (r != nullptr)
    {
      std::string s = r;
      free (r);
      return s;
    }
  std::string p = path;
  size_t slash = p.rfind ('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr (0, slash);
  r = realpath (dir.c_str (), nullptr);
  if (r == nullptr)
    return p;
  std::string s = r;
  free (r);
  return s + "/" + p.substr (slash == std::string::npos ? 0 : slash + 1);
}
}

oxel *
_oxel_archive_open_sibling (const char *path, oxel *archive)
{
  oxel *file = oxel_open_for_reading (path, "default");
  if (file != nullptr && !archive->default_target_used)
    {
      file->vector = archive->vector;
      file->default_target_used = 0;
    }
  return file;
}

char *
_oxel_archive_relative_member_path (oxel *archive, const char *name)
{
  size_t directory = name[0] == '/' ? 0 : ar_base_name (archive->filename) - archive->filename;
  size_t length = strlen (name);
  auto *path = static_cast<char *> (oxel_heap_alloc (directory + length + 1));
  if (path == nullptr)
    return nullptr;
  memcpy (path, archive->filename, directory);
  memcpy (path + directory, name, length + 1);
  return path;
}

oxel *
_oxel_thin_open_member (oxel *archive, const oxel_archive_member_info *info, file_ptr header_end,
                        oxel_link_info *link_info, bool *nested)
{
  *nested = false;
  char *path = _oxel_archive_relative_member_path (archive, info->name);
  if (path == nullptr)
    return nullptr;

  if (info->origin > 0)
    {
      // A member of a normal archive that the thin archive lists.
      oxel *n = nested_archive (archive, path);
      free (path);
      if (n == nullptr)
        return nullptr;
      oxel *member = _oxel_archive_member_at (n, info->origin, link_info);
      if (member == nullptr)
        return nullptr;
      *nested = true;
      return member;
    }

  oxel_set_error (OXEL_ERROR_NONE);
  oxel *member = _oxel_archive_open_sibling (path, archive);
  if (member == nullptr)
    {
      if (oxel_last_error () == OXEL_ERROR_SYSCALL_FAILED && link_info != nullptr && link_info->hooks != nullptr
          && link_info->hooks->report_error != nullptr)
        link_info->hooks->report_error (link_info, "%F%P: %pB(%s): error opening thin archive member: %E\n",
                                        archive, path);
      else if (oxel_last_error () == OXEL_ERROR_SYSCALL_FAILED)
        // The caller knows only the archive; the message names the file
        // that is missing.
        _oxel_set_input_error_named (path, OXEL_ERROR_SYSCALL_FAILED);
      else if (oxel_last_error () == OXEL_ERROR_NONE)
        oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      free (path);
      return nullptr;
    }
  free (path);
  member->containing_archive = archive;
  member->member_offset = 0;
  member->header_end_offset = (uint64_t) header_end;
  member->exclude_from_export = archive->exclude_from_export;
  member->lto_generated = archive->lto_generated;
  return member;
}

const char *
_oxel_thin_member_relative_path (const char *path, const char *archive_path)
{
  thread_local std::string result;
  std::string member = resolved (path);
  std::string archive = resolved_archive (archive_path);
  // One of them could not be resolved to the same kind of path as the
  // other: the member's absolute path opens it from anywhere.
  if ((member[0] == '/') != (archive[0] == '/'))
    {
      result = absolute_path (member);
      return result.c_str ();
    }

  // Drop the leading directories both share.
  size_t m = 0, a = 0;
  for (;;)
    {
      size_t a_end = archive.find ('/', a);
      size_t m_end = member.find ('/', m);
      if (a_end == std::string::npos || m_end == std::string::npos)
        break;
      if (archive.compare (a, a_end - a, member, m, m_end - m) != 0)
        break;
      a = a_end + 1;
      m = m_end + 1;
    }
  result.clear ();
  for (size_t i = a; i < archive.size (); i++)
    if (archive[i] == '/')
      result += "../";
  result.append (member, m, std::string::npos);
  return result.c_str ();
}

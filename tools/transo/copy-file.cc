// Copying one input file: an archive member by member through a temporary
// directory beside the output (each member copy is reopened and chained into
// the output archive, which is written when it is closed), an object or core
// file by the object copier. Every failure is reported and leaves the
// copier's status at 1; the member copies and their directories are removed
// whatever happened.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "filenames.h"
#include "output-files.h"
#include "tool-helpers.h"
#include "transo.h"
#include "xmem.h"

namespace
{
// One path an archive copy made: a member copy (with its reopened file once
// it is complete) or a directory.
struct cleanup_entry
{
  std::string path;
  oxel *reopened;
  bool directory;
  bool in_memory = false;   // a member copy that never was a file
};

// The output file of INPUT's copy, on FD when there is one; null after a
// report, with INPUT closed and the copy failed.
oxel *
open_output (const char *name, const char *shown, int fd, const char *target, oxel *input)
{
  const oxel_format_vector *vector = oxel_resolve_target_name (target, nullptr);
  if (vector != nullptr && !oxel_vector_is_built (vector))
    {
      tool_message ("the %s target is not built yet", vector->name);
      if (fd >= 0)
        close (fd);
      oxel_close_file (input);
      transo.status = 1;
      return nullptr;
    }
  oxel *output = fd >= 0 ? oxel_fdopen_writable (name, target, fd) : oxel_open_for_writing (name, target);
  // A copy made in place goes to a temporary on FD, never reopened by name:
  // its messages name the file the user gave.
  if (output != nullptr && fd >= 0 && oxel_assign_file_name (output, shown) == nullptr)
    {
      oxel_close_without_writing (output);
      output = nullptr;
    }
  if (output != nullptr && fd < 0)
    {
      // From here a fatal error must not leave a half-written output.
      transo_track_temporary (name, false);
      transo.output_opened = true;
    }
  if (output == nullptr)
    {
      tool_report_library_error (shown);
      oxel_close_file (input);
      transo.status = 1;
    }
  return output;
}

// Copies MEMBER's bytes as they are into OUTPUT (a file of unknown format).
bool
copy_raw_member (oxel *member, oxel *output, const char *path)
{
  struct stat st;
  if (member->containing_archive->vector->stat_member (member, &st) != 0)
    {
      tool_report_library_error_at (nullptr, member, nullptr, nullptr);
      return false;
    }
  if (st.st_size < 0)
    {
      tool_message ("stat returns negative size for `%s'", oxel_get_archive_filename (member));
      return false;
    }
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    {
      tool_report_library_error (oxel_get_archive_filename (member));
      return false;
    }
  if (transo.verbose)
    printf ("copy from `%s' [unknown] to `%s' [unknown]\n", oxel_get_archive_filename (member), path);
  std::vector<char> buffer (8192);
  for (oxel_size_type left = (oxel_size_type) st.st_size; left > 0;)
    {
      oxel_size_type chunk = left < buffer.size () ? left : buffer.size ();
      if (oxel_file_read (buffer.data (), chunk, member) != (file_ptr) chunk)
        {
          tool_report_library_error_at (nullptr, member, nullptr, nullptr);
          return false;
        }
      if (oxel_file_write (buffer.data (), chunk, output) != (file_ptr) chunk)
        {
          tool_report_library_error_at (nullptr, output, nullptr, nullptr);
          return false;
        }
      left -= chunk;
    }
  chmod (path, st.st_mode | 0400);
  return true;
}

// Copies the members of INPUT into OUTPUT, an archive open for writing.
bool
copy_archive (oxel *input, oxel *output, const char *output_target, bool forced, const oxel_cpu_info *input_arch)
{
  if (input->thin_archive)
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      tool_report_library_error_at (nullptr, input, nullptr, "sorry: copying thin archives is not currently supported");
      oxel_close_without_writing (output);
      oxel_close_file (input);
      return false;
    }

  char *dir = tool_make_temp_dir (output->filename);
  if (dir == nullptr)
    tool_fatal ("cannot create tempdir for archive copying (error: %s)", strerror (errno));
  std::string temp_dir = dir;
  free (dir);
  transo_track_temporary (temp_dir.c_str (), true);

  output->has_index = transo.strip_level == STRIP_LEVEL_ALL ? 0 : input->has_index;
  output->thin_archive = input->thin_archive;
  if (transo.deterministic > 0)
    output->flags |= OXEL_DETERMINISTIC_OUTPUT;

  std::vector<cleanup_entry> cleanup;
  // Member copies stay in memory while the member headers cannot depend on
  // their files (deterministic output, no dates to keep) and their bytes
  // stay within a budget; beyond it, and for names that reach into
  // directories, each copy is a file in the temporary directory. The names
  // in messages are those of the files either way.
  const bool memory_members = (output->flags & OXEL_DETERMINISTIC_OUTPUT) != 0 && !transo.preserve_dates;
  constexpr uint64_t memory_budget = 256u << 20;
  uint64_t memory_used = 0;
  std::unordered_set<std::string> paths;
  bool ok = oxel_assign_format (output, OXEL_KIND_ARCHIVE);
  if (!ok)
    tool_report_library_error_at (nullptr, output, nullptr, nullptr);

  oxel **link = &output->first_member;
  oxel *member = ok ? oxel_open_next_member (input, nullptr) : nullptr;
  if (ok && member == nullptr && oxel_last_error () != OXEL_ERROR_MEMBERS_EXHAUSTED)
    {
      tool_report_library_error (input->filename);
      ok = false;
    }
  while (ok && member != nullptr)
    {
      std::string name = member->filename != nullptr ? member->filename : "";
      if (!tool_member_path_is_safe (name.c_str ()))
        {
          tool_message ("warning: illegal pathname found in archive member: %s", name.c_str ());
          name = path_base_name (name.c_str ());
          tool_message ("warning: using the basename of the member instead: %s", name.c_str ());
        }

      bool in_memory = memory_members && memory_used < memory_budget && name.find ('/') == std::string::npos;
      std::string path = temp_dir + "/" + name;
      struct stat existing;
      if (paths.contains (path) || (!in_memory && stat (path.c_str (), &existing) == 0))
        {
          char *sub = tool_make_temp_dir (path.c_str ());
          if (sub == nullptr)
            {
              tool_message ("cannot create tempdir for archive copying (error: %s)", strerror (errno));
              oxel_close_file (member);
              ok = false;
              break;
            }
          cleanup.push_back ({sub, nullptr, true});
          transo_track_temporary (sub, true);
          path = std::string (sub) + "/" + name;
          free (sub);
        }

      struct stat member_status {};
      bool have_status = false;
      if (transo.preserve_dates)
        {
          if (member->containing_archive->vector->stat_member (member, &member_status) == 0)
            have_status = true;
          else
            tool_message ("internal stat error on %s", member->filename);
        }

      paths.insert (path);
      cleanup.push_back ({path, nullptr, false});

      // Opens the member's output (in memory, with the vector of TEMPLATE,
      // or as a file); false after reporting.
      auto open_member_output = [&] (const char *target, oxel *templ, bool memory, oxel **out) {
        if (memory)
          {
            *out = oxel_create_detached (path.c_str (), templ);
            if (*out != nullptr && !oxel_begin_memory_output (*out))
              {
                oxel_close_without_writing (*out);
                *out = nullptr;
              }
          }
        else
          {
            transo_track_temporary (path.c_str (), false);
            *out = oxel_open_for_writing (path.c_str (), target);
          }
        if (*out == nullptr)
          tool_report_library_error (path.c_str ());
        return *out != nullptr;
      };
      bool member_ok = true;
      bool drop = false;
      oxel *out = nullptr;
      oxel *reopened = nullptr;
      if (oxel_probe_format (member, OXEL_KIND_OBJECT))
        {
          if (!open_member_output (forced ? output_target : member->vector->name, forced ? output : member, in_memory,
                                   &out))
            {
              oxel_close_file (member);
              ok = false;
              break;
            }
          if (transo_copy_object (member, out, input_arch))
            {
              oxel *out_file = out;
              // A copy in memory is written there and read back as the
              // member of the output archive.
              if (in_memory)
                reopened = oxel_reopen_memory_output (out);
              out = nullptr;
              if (in_memory ? reopened == nullptr : !oxel_close_file (out_file))
                {
                  tool_report_library_error (path.c_str ());
                  if (!in_memory)
                    unlink (path.c_str ());
                  oxel_close_file (member);
                  ok = false;
                  break;
                }
              if (in_memory)
                memory_used += oxel_file_size (reopened);
            }
          else if (oxel_arch_of (member) != OXEL_ARCH_UNKNOWN)
            drop = true;
          else
            {
              // Not something the copier understands: keep its bytes, in
              // a file of their own.
              if (in_memory)
                {
                  oxel_close_without_writing (out);
                  in_memory = false;
                  if (!open_member_output (output_target != nullptr ? output_target : input->vector->name, nullptr,
                                           false, &out))
                    {
                      oxel_close_file (member);
                      ok = false;
                      break;
                    }
                }
              member_ok = copy_raw_member (member, out, path.c_str ());
              drop = !member_ok;
            }
        }
      else
        {
          in_memory = false;
          tool_report_library_error_at (nullptr, member, nullptr, "Unable to recognise the format of file");
          if (!open_member_output (output_target != nullptr ? output_target : input->vector->name, nullptr, false,
                                   &out))
            {
              oxel_close_file (member);
              ok = false;
              break;
            }
          member_ok = copy_raw_member (member, out, path.c_str ());
          drop = !member_ok;
        }
      if (!drop && out != nullptr && !oxel_close_without_writing (out))
        {
          tool_report_library_error (path.c_str ());
          unlink (path.c_str ());
          oxel_close_file (member);
          ok = false;
          break;
        }
      if (drop)
        {
          if (out != nullptr && !oxel_close_without_writing (out))
            tool_report_library_error (path.c_str ());
          if (!in_memory)
            unlink (path.c_str ());
          cleanup.pop_back ();
          oxel_close_file (member);
          ok = false;
          break;
        }

      if (have_status)
        transo_set_file_times (path.c_str (), &member_status);
      if (reopened == nullptr)
        reopened = oxel_open_for_reading (path.c_str (), output_target != nullptr ? output_target
                                                                                  : input->vector->name);
      if (reopened == nullptr)
        {
          // The output archive needs a file record for each member.
          tool_report_library_error (path.c_str ());
          oxel_close_file (member);
          ok = false;
          break;
        }
      cleanup.back ().reopened = reopened;
      cleanup.back ().in_memory = in_memory;
      *link = reopened;
      link = &reopened->next_member;

      oxel *next = oxel_open_next_member (input, member);
      if (next == nullptr && oxel_last_error () != OXEL_ERROR_MEMBERS_EXHAUSTED)
        {
          tool_report_library_error (input->filename);
          ok = false;
        }
      oxel_close_file (member);
      member = next;
    }
  *link = nullptr;

  if (ok)
    {
      if (!oxel_close_file (output))
        {
          tool_report_library_error (output->filename);
          ok = false;
        }
    }
  else
    oxel_close_without_writing (output);
  if (!oxel_close_file (input) && ok)
    {
      tool_report_library_error (input->filename);
      ok = false;
    }

  // The reopened member copies were closed with the output archive.
  for (auto it = cleanup.rbegin (); it != cleanup.rend (); ++it)
    {
      if (it->in_memory)
        continue;
      if (it->directory ? rmdir (it->path.c_str ()) != 0 : unlink (it->path.c_str ()) != 0)
        if (errno != ENOENT)
          transo.status = 1;
      transo_forget_temporary (it->path.c_str ());
    }
  if (rmdir (temp_dir.c_str ()) != 0)
    transo.status = 1;
  transo_forget_temporary (temp_dir.c_str ());
  return ok;
}
}

void
transo_copy_file (const char *input_name, const char *output_name, int output_fd, struct stat *status,
                  const char *input_target, const char *output_target, const oxel_cpu_info *input_arch)
{
  // A descriptor comes with a copy in place: the user's file is the input.
  const char *shown = output_fd >= 0 ? input_name : output_name;
  int64_t size = tool_file_size (input_name);
  if (size < 1)
    {
      if (size == 0)
        tool_message ("error: the input file '%s' is empty", input_name);
      if (output_fd >= 0)
        close (output_fd);
      transo.status = 1;
      return;
    }

  oxel *input = oxel_open_for_reading (input_name, input_target);
  if (input == nullptr || oxel_stat (input, status) != 0)
    {
      tool_report_library_error (input_name);
      if (input != nullptr)
        oxel_close_file (input);
      if (output_fd >= 0)
        close (output_fd);
      transo.status = 1;
      return;
    }

  switch (transo.compression)
    {
    case COMPRESS_DEFAULT:
    case COMPRESS_ZLIB:
    case COMPRESS_ZLIB_GABI:
      input->flags |= OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER;
      break;
    case COMPRESS_ZLIB_LEGACY:
      input->flags |= OXEL_COMPRESS;
      break;
    case COMPRESS_ZSTD:
      input->flags |= OXEL_COMPRESS | OXEL_COMPRESS_ELF_HEADER | OXEL_COMPRESS_ZSTD;
      break;
    case DECOMPRESS:
      input->flags |= OXEL_DECOMPRESS;
      break;
    default:
      break;
    }
  if (transo.elf_common == 1)
    input->flags |= OXEL_CONVERT_ELF_COMMON | OXEL_USE_ELF_STT_COMMON;
  else if (transo.elf_common == 2)
    input->flags |= OXEL_CONVERT_ELF_COMMON;

  if (oxel_probe_format (input, OXEL_KIND_ARCHIVE))
    {
      bool forced = output_target != nullptr;
      const char *target = forced ? output_target : input->vector->name;
      oxel *output = open_output (output_name, shown, output_fd, target, input);
      if (output == nullptr)
        return;
      if (transo.debuglink != nullptr)
        {
          tool_message ("--add-veltra-debuglink ignored for archive %s", input_name);
          transo.debuglink = nullptr;
        }
      if (!copy_archive (input, output, target, forced, input_arch))
        transo.status = 1;
      return;
    }

  const char **object_candidates = nullptr;
  const char **core_candidates = nullptr;
  bool is_object = oxel_probe_format_candidates (input, OXEL_KIND_OBJECT, &object_candidates);
  oxel_error_type object_error = oxel_last_error ();
  if (is_object || oxel_probe_format_candidates (input, OXEL_KIND_CORE, &core_candidates))
    {
      free (object_candidates);
      free (core_candidates);
      const char *target = output_target != nullptr ? output_target : input->vector->name;
      oxel *output = open_output (output_name, shown, output_fd, target, input);
      if (output == nullptr)
        return;
      if (!transo_copy_object (input, output, input_arch))
        transo.status = 1;
      if (transo.status != 0)
        oxel_close_without_writing (output);
      else if (!oxel_close_file (output))
        {
          tool_report_library_error (shown);
          transo.status = 1;
        }
      if (!oxel_close_file (input))
        {
          tool_report_library_error (input_name);
          transo.status = 1;
        }
      return;
    }

  // Neither: the object check's error is the one that tells the user most.
  oxel_error_type core_error = oxel_last_error ();
  oxel_set_error (object_error);
  tool_report_library_error (input_name);
  if (object_error == OXEL_ERROR_FORMAT_AMBIGUOUS)
    tool_list_matching_formats (object_candidates);
  else
    free (object_candidates);
  if (core_error == OXEL_ERROR_FORMAT_AMBIGUOUS)
    tool_list_matching_formats (core_candidates);
  else
    free (core_candidates);
  if (output_fd >= 0)
    close (output_fd);
  oxel_close_file (input);
  transo.status = 1;
}

// The archiver's work on an archive read whole into a chain of member
// records: matching names, listing, printing and extracting members, and
// deleting, moving, replacing and appending them at chosen places before
// the edited chain is written to a temporary beside the archive that then
// takes its place. A place in the chain is the link that points at a
// member, so the front and the end of the chain need no special case.
#include "pakk.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

#include "filenames.h"
#include "output-files.h"
#include "tool-helpers.h"
#include "xmem.h"

namespace
{
// The size of the stack buffer in copy_member, and so the most it moves in one read and write.
constexpr size_t copy_chunk = 8192;

// Members the name matcher has already used in this command.
std::unordered_set<oxel *> matched;

// The target that every file opened for reading here is tried with first, "plugin" unless the user
// named one.
const char *
target_name ()
{
  return settings.target != nullptr ? settings.target : "plugin";
}

// How a command-line name compares with member names: the base name unless
// full paths were asked for, cut to the format's limit with `f'.
std::string
normalise (oxel *archive, const char *name)
{
  // A limit of 0 means the format sets none. With a limit of 15, truncation on and full paths off,
  // "dir/verylongfilename.o" first loses its directory and then becomes "verylongfilenam".
  std::string n = settings.full_path ? name : path_base_name (name);
  size_t max = archive->vector->member_name_max;
  if (settings.truncate_names && max != 0 && n.size () > max)
    n.resize (max);
  return n;
}

// A member without a name matches nothing. The comparison follows the file name rules of
// file_name_compare, not plain byte equality.
bool
same_name (const std::string &a, const char *b)
{
  return b != nullptr && file_name_compare (a.c_str (), b) == 0;
}

// A member that came out of an archive gets its status from that archive's format code; a file
// opened by itself is asked directly. Zero means success.
int
member_status (oxel *member, struct stat *st)
{
  if (member->containing_archive != nullptr)
    return member->containing_archive->vector->stat_member (member, st);
  return oxel_stat (member, st);
}

// For callers that cannot go on without the size, mode or times. The name may be null, which %s
// does not accept, hence the empty string.
void
status_or_die (oxel *member, struct stat *st)
{
  if (member_status (member, st) != 0)
    tool_fatal ("internal stat error on %s", member->filename != nullptr ? member->filename : "");
}

// The name to blame when contents cannot be read: the enclosing archive if there is one, otherwise
// the file itself.
const char *
archive_name_of (oxel *member)
{
  return member->containing_archive != nullptr ? member->containing_archive->filename : member->filename;
}

// The error code is fetched before anything is reported, so the report cannot disturb the test
// that follows. The candidate list is printed just for an ambiguous format.
[[noreturn]] void
report_and_exit (const char *name, const char **matching)
{
  oxel_error_type error = oxel_last_error ();
  tool_report_library_error (name);
  if (error == OXEL_ERROR_FORMAT_AMBIGUOUS && matching != nullptr)
    tool_list_matching_formats (matching);
  xquit (1);
}

// The link at which new members go: before or after the member named by the
// position argument (or DEFAULT_NAME), or at the end when there is no such
// member or the end was asked for.
oxel **
position_link (oxel *archive, pakk_position default_kind, const char *default_name)
{
  // A position given by the user replaces both the default kind and the default name, never one of
  // them alone.
  pakk_position kind = default_kind;
  const char *name = default_name;
  if (settings.position != pakk_position::unset)
    {
      kind = settings.position;
      name = settings.position_name;
    }
  oxel **link = &archive->first_member;
  if (kind == pakk_position::before || kind == pakk_position::after)
    {
      std::string wanted = normalise (archive, name);
      // In the chain a, b, c, "after b" yields b's own next_member and "before b" yields a's, so
      // storing a new member through the link puts it at the right side of b. The first member
      // with the name decides.
      for (oxel **l = link; *l != nullptr; l = &(*l)->next_member)
        if (same_name (wanted, (*l)->filename))
          return kind == pakk_position::after ? &(*l)->next_member : l;
    }
  // Reached for the end position and also when the named member was not found. In an empty chain
  // the result is first_member itself.
  while (*link != nullptr)
    link = &(*link)->next_member;
  return link;
}

// MEMBER is expected to be in the chain; otherwise the result is the null link at its end.
oxel **
link_of (oxel *archive, oxel *member)
{
  oxel **link = &archive->first_member;
  while (*link != nullptr && *link != member)
    link = &(*link)->next_member;
  return link;
}

// Copies as many bytes as ST gives for the size, so ST must be the status of this very member. An
// empty member writes nothing.
void
copy_member (oxel *member, const struct stat &st, FILE *out, const char *out_name)
{
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    tool_fatal_library_error (member->filename);
  char buffer[copy_chunk];
  for (off_t left = st.st_size; left > 0;)
    {
      // The comparison is made in off_t, before narrowing, so a large size is not cut. A member of
      // 20000 bytes goes in pieces of 8192, 8192 and 3616.
      size_t piece = left < (off_t) sizeof buffer ? (size_t) left : sizeof buffer;
      // A short read means the member's data ends before the size in its status, so the archive is
      // reported as damaged.
      if (oxel_file_read (buffer, piece, member) != (file_ptr) piece)
        tool_fatal ("%s is not a valid archive", archive_name_of (member));
      if (fwrite (buffer, 1, piece, out) != piece)
        tool_fatal ("%s: %s", out_name, strerror (errno));
      left -= (off_t) piece;
    }
}

// The plain emulation.
void
plain_print_options (FILE *stream)
{
  fprintf (stream, " emulation options: \n");
  fprintf (stream, "  No emulation specific options\n");
}

// AFTER points at the caller's link and is moved along, so members added one after another keep
// their order. The result tells whether anything was added.
bool
plain_append (oxel ***after, oxel *file, bool flatten)
{
  // When flattening, an archive is not added itself; its members are, and archives among them are
  // opened in the same way. An empty archive adds nothing and gives false.
  if (flatten && oxel_probe_format (file, OXEL_KIND_ARCHIVE))
    {
      bool added = false;
      for (oxel *m = oxel_open_next_member (file, nullptr); m != nullptr; m = oxel_open_next_member (file, m))
        added |= plain_append (after, m, true);
      return added;
    }
  if (settings.verbose)
    printf ("a - %s\n", file->filename);
  // The new file takes over the rest of the chain first, then the link is pointed at it, and then
  // the link moves on to the file's own next_member. Without the last step, adding a and then b
  // would leave b in front of a.
  file->next_member = **after;
  **after = file;
  *after = &file->next_member;
  return true;
}

// Puts FILE in at the link but leaves the old member in the chain; pakk_replace_members unlinks
// that one when this returns true.
bool
plain_replace (oxel **after, oxel *file)
{
  if (settings.verbose)
    printf ("r - %s\n", file->filename);
  file->next_member = *after;
  *after = file;
  return true;
}

// Claims no argument, which ends the loop over emulation options in main at once.
bool
plain_parse_argument (const char *)
{
  return false;
}
}

// The functions above are local to their namespace and are reached from elsewhere through this
// table.
const pakk_emulation pakk_plain_emulation = {plain_print_options, plain_append, plain_replace, plain_parse_argument};

// Records the file that pakk_remove_output is to delete, or with null that there is none. The name
// is copied. NAME must not be the stored pointer itself, because that is freed before the copy is
// made.
void
pakk_set_output_file (const char *name)
{
  free (settings.output_file_name);
  settings.output_file_name = name != nullptr ? xstr_dup (name) : nullptr;
}

// The exit hook. With no recorded name it does nothing, so finished output is kept by clearing the
// name first.
void
pakk_remove_output ()
{
  if (settings.output_file_name == nullptr)
    return;
  if (settings.output_stream != nullptr)
    {
      // Closed before the file is removed, and the pointer is cleared so that the stream cannot be
      // closed a second time.
      fclose (settings.output_stream);
      settings.output_stream = nullptr;
    }
  remove_if_regular_file (settings.output_file_name);
  pakk_set_output_file (nullptr);
}

oxel *
pakk_open_archive (const char *name, const char *)
{
  oxel_set_error (OXEL_ERROR_NONE);
  struct stat st;
  if (stat (name, &st) != 0)
    {
      // A missing file is the one failure that may be recovered from below, by creating the
      // archive.
      if (errno != ENOENT)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          tool_fatal_library_error (name);
        }
      // Commands that just read have nothing to create. A run from the command line ends here with
      // status 9, while an interactive script gets null and can go on to its next command.
      if (!settings.alters_archive)
        {
          // Saved because flushing standard output may change errno before the message is built.
          int error = errno;
          fflush (stdout);
          fprintf (stderr, "%s: %s: %s\n", program_name, name, strerror (error));
          if (!settings.interactive)
            xquit (9);
          return nullptr;
        }
      // An empty archive is written and closed first, so that a new archive then goes through the
      // same opening and checking as an existing one.
      oxel *created = oxel_open_for_writing (name, target_name ());
      if (created == nullptr || !oxel_assign_format (created, OXEL_KIND_ARCHIVE) || !oxel_close_file (created))
        tool_fatal_library_error (name);
      if (!settings.silent_create)
        tool_message ("creating %s", name);
      // Until this name is replaced or cleared, a failing exit removes the archive that was just
      // created.
      pakk_set_output_file (name);
    }

  oxel *archive = oxel_open_for_reading (name, target_name ());
  if (archive == nullptr)
    tool_fatal_library_error (name);
  const char **matching = nullptr;
  if (!oxel_probe_format_candidates (archive, OXEL_KIND_ARCHIVE, &matching))
    report_and_exit (name, matching);

  // In this mode no chain is built and first_member stays null; pakk_for_each_member reads the
  // members afresh when it acts on them.
  if (settings.members_one_at_a_time)
    {
      // Every header is still read before anything is done, so that a
      // damaged archive is reported before any member is listed.
      archive->first_member = nullptr;
      if (!tool_for_each_member (archive, [] (oxel *) {}))
        tool_fatal_library_error (name);
      return archive;
    }
  // LINK is where the next member goes. The null stored after the loop ends the chain, and for an
  // archive without members it sets first_member.
  oxel **link = &archive->first_member;
  for (oxel *m = oxel_open_next_member (archive, nullptr); m != nullptr; m = oxel_open_next_member (archive, m))
    {
      *link = m;
      link = &m->next_member;
    }
  *link = nullptr;
  // The loop stops on null both at the end and on a read error; the error code is what tells them
  // apart.
  if (oxel_last_error () != OXEL_ERROR_MEMBERS_EXHAUSTED)
    tool_fatal_library_error (name);

  // An archive with members must stay thin or normal as it is. An empty one, such as one just
  // created, can still become either.
  if ((settings.operation == pakk_operation::replace || settings.operation == pakk_operation::quick_append)
      && archive->first_member != nullptr)
    {
      if (settings.make_thin && !archive->thin_archive)
        tool_fatal ("Cannot convert existing library %s to thin format", name);
      if (!settings.make_thin && archive->thin_archive)
        tool_fatal ("Cannot convert existing thin library %s to normal format", name);
    }
  return archive;
}

// With no names, ACTION runs on every member in order. Otherwise each name selects at most one
// member, and a name that selects none is reported without stopping the rest.
void
pakk_for_each_member (oxel *archive, void (*action) (oxel *), char **names, int count)
{
  if (count == 0)
    {
      if (settings.members_one_at_a_time)
        {
          if (!tool_for_each_member (archive, action))
            tool_fatal_library_error (archive->filename);
          return;
        }
      for (oxel *m = archive->first_member; m != nullptr; m = m->next_member)
        action (m);
      return;
    }
  // Emptied for each command, as a script may run several. Within one command a used member is
  // passed over, so giving "a.o a.o" reaches the first and then the second member of that name.
  matched.clear ();
  for (int i = 0; i < count; i++)
    {
      std::string wanted = normalise (archive, names[i]);
      // The number of matching members to pass over. With a count of 2 it is 1: the first match
      // lowers it to 0 and the second is acted on.
      long skip = settings.counted_names ? settings.count - 1 : 0;
      bool found = false;
      for (oxel *m = archive->first_member; m != nullptr && !found; m = m->next_member)
        {
          if (matched.count (m) != 0)
            continue;
          if (m->filename == nullptr || m->filename[0] == '\0')
            {
              // Asking for the status fills the name in some formats.
              struct stat st;
              member_status (m, &st);
              continue;
            }
          std::string stored = m->filename;
          // Names in a thin archive may be paths, so they are reduced in the same way as the
          // wanted name before the two are compared.
          if (archive->thin_archive && !settings.full_path)
            stored = normalise (archive, m->filename);
          if (!same_name (wanted, stored.c_str ()))
            continue;
          if (skip > 0)
            {
              skip--;
              continue;
            }
          action (m);
          matched.insert (m);
          found = true;
        }
      if (!found)
        {
          // Flushed first so that the message comes after the output of the members already
          // handled.
          fflush (stdout);
          fprintf (stderr, "no entry %s in archive\n", names[i]);
        }
    }
}

void
pakk_list_member (oxel *member)
{
  tool_print_member_line (stdout, member, settings.verbose, settings.show_offsets);
}

void
pakk_print_member (oxel *member)
{
  struct stat st;
  status_or_die (member, &st);
  if (settings.verbose)
    printf ("\n<%s>\n\n", member->filename);
  copy_member (member, st, stdout, "stdout");
  fflush (stdout);
}

void
pakk_extract_member (oxel *member)
{
  struct stat st;
  // Cleared so that fields the format does not fill in read as zero and not as stack contents.
  memset (&st, 0, sizeof st);
  status_or_die (member, &st);
  // Done before the output file is opened, so a member that cannot be reached does not truncate an
  // existing file.
  if (oxel_file_seek (member, 0, SEEK_SET) != 0)
    tool_fatal_library_error (member->filename);

  // Only a name that stays inside the target directory, symbolic links on
  // the way included, is used as it is; anything else lands there under
  // its base name.
  const char *dir = settings.output_dir != nullptr && settings.output_dir[0] != '\0' ? settings.output_dir : nullptr;
  const char *name = member->filename != nullptr ? member->filename : "";
  if (!tool_member_path_is_safe_in (dir != nullptr ? dir : ".", name))
    {
      const char *base = path_base_name (name);
      tool_message ("illegal output pathname for archive member: %s, using '%s' instead", name, base);
      name = base;
    }
  std::string path = name;
  // An empty directory was turned into null above, so there is a last character to look at. Both
  // "out" and "out/" give "out/a.o" for a.o.
  if (dir != nullptr)
    path = std::string (dir) + (dir[strlen (dir) - 1] == '/' ? "" : "/") + name;
  if (settings.verbose)
    printf ("x - %s\n", path.c_str ());

  // A link planted at the last component is never followed.
  int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  FILE *out = fd >= 0 ? fdopen (fd, "wb") : nullptr;
  if (out == nullptr)
    tool_fatal ("%s: %s", path.c_str (), strerror (errno));
  // From here until the name is cleared at the end, any exit through the hook removes the partly
  // written file.
  pakk_set_output_file (path.c_str ());
  settings.output_stream = out;
  copy_member (member, st, out, path.c_str ());
  // Cleared before the close so that the hook cannot close the stream again. The name stays
  // recorded, so the file is still removed when the close fails.
  settings.output_stream = nullptr;
  // Buffered data is written out here, so a full disk may not show until this call.
  if (fclose (out) != 0)
    tool_fatal ("%s: %s", path.c_str (), strerror (errno));
  // The mode given to open is subject to the umask, so the member's bits are set separately. The
  // mask drops the file type: 0100644 becomes 0644.
  chmod (path.c_str (), st.st_mode & 07777);
  if (settings.preserve_dates)
    {
      // Both times are set to the member's modification time, after the last write, which would
      // otherwise change them again.
      struct stat times = st;
      times.st_atim = st.st_mtim;
      transo_set_file_times (path.c_str (), &times);
    }
  pakk_set_output_file (nullptr);
}

void
pakk_delete_members (oxel *archive, char **names)
{
  bool changed = false;
  for (; *names != nullptr; names++)
    {
      // This name stands for the index, which is not in the chain, so it is handled before any
      // search.
      if (strcmp (*names, "__.SYMDEF") == 0)
        {
          // Deleting the index is a change: the archive is written without it.
          archive->has_index = 0;
          // Makes pakk_write_archive leave the index out.
          settings.index_request = -1;
          changed = true;
          continue;
        }
      std::string wanted = normalise (archive, *names);
      long seen = 0;
      bool found = false;
      // Each name removes at most one member. Because of the short circuits, the counter rises
      // just for members whose name matches, so a count of 2 removes the second match. The loop
      // ends right after unlinking.
      for (oxel **link = &archive->first_member; *link != nullptr; link = &(*link)->next_member)
        if (same_name (wanted, (*link)->filename) && (!settings.counted_names || ++seen == settings.count))
          {
            if (settings.verbose)
              printf ("d - %s\n", *names);
            *link = (*link)->next_member;
            changed = found = true;
            break;
          }
      if (!found && settings.verbose)
        printf ("No member named `%s'\n", *names);
    }
  // If nothing matched, the archive file is left alone and not rewritten.
  if (changed)
    pakk_write_archive (archive);
}

void
pakk_move_members (oxel *archive, char **names)
{
  for (; *names != nullptr; names++)
    {
      std::string wanted = normalise (archive, *names);
      oxel **link = &archive->first_member;
      while (*link != nullptr && !same_name (wanted, (*link)->filename))
        link = &(*link)->next_member;
      // Nothing is written until every name has been moved, so a missing one leaves the archive
      // file as it was.
      if (*link == nullptr)
        tool_fatal ("no entry %s in archive %s!", *names, archive->filename);
      // The member is unlinked before the place is looked up, so the link found belongs to the
      // chain without it. Moving a after b in a, b, c first gives b, c and then b, a, c.
      oxel *member = *link;
      *link = member->next_member;
      member->next_member = nullptr;
      oxel **at = position_link (archive, pakk_position::end, nullptr);
      member->next_member = *at;
      *at = member;
      if (settings.verbose)
        printf ("m - %s\n", *names);
    }
  pakk_write_archive (archive);
}

void
pakk_replace_members (oxel *archive, char **names, bool quick)
{
  bool changed = false;
  // A thin archive takes the members of an archive given to it, not the archive itself.
  bool flatten = settings.make_thin || archive->thin_archive;
  for (; *names != nullptr; names++)
    {
      const char *file_name = *names;
      // With a dependency record at hand, this name means that record in memory and not a file on
      // disk.
      bool is_libdeps = settings.libdeps_record != nullptr && strcmp (file_name, "__.LIBDEP") == 0;
      std::string wanted = normalise (archive, file_name);
      oxel *old = nullptr;
      // A quick append skips the search, so a file is added even if its name is already present.
      // Otherwise just members read from this archive can be the one replaced.
      if (!quick)
        for (oxel *m = archive->first_member; m != nullptr && old == nullptr; m = m->next_member)
          if (m->containing_archive == archive && m->filename != nullptr
              && same_name (wanted, normalise (archive, m->filename).c_str ()))
            old = m;

      if (old != nullptr)
        {
          // The name is passed over, and the old member kept, if the file is missing or its time
          // is the same as or earlier than the member's.
          if (settings.newer_only)
            {
              struct stat file_st, member_st;
              if (stat (file_name, &file_st) != 0)
                {
                  if (errno == ENOENT)
                    continue;
                  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
                  tool_fatal_library_error (file_name);
                }
              status_or_die (old, &member_st);
              if (file_st.st_mtime <= member_st.st_mtime)
                continue;
            }
          oxel *file = is_libdeps ? settings.libdeps_record : oxel_open_for_reading (file_name, target_name ());
          if (file == nullptr)
            tool_fatal_library_error (file_name);
          // By default the new file goes right behind the old member, so that it holds the old
          // place once that one is unlinked. The old member must still be in the chain here, as
          // its name is what is looked for.
          oxel **at = position_link (archive, pakk_position::after, old->filename);
          if (pakk_plain_emulation.replace (at, file))
            {
              // Looked up after the insertion, which may have changed the link that leads to the
              // old member. From a, old, c the chain becomes a, old, new, c and then a, new, c.
              oxel **old_link = link_of (archive, old);
              *old_link = old->next_member;
              changed = true;
            }
          continue;
        }

      oxel *file = is_libdeps ? settings.libdeps_record : oxel_open_for_reading (file_name, target_name ());
      if (file == nullptr)
        tool_fatal_library_error (file_name);
      oxel **at = position_link (archive, pakk_position::end, nullptr);
      changed |= pakk_plain_emulation.append (&at, file, flatten);
    }
  if (changed)
    pakk_write_archive (archive);
}

// Writes the chain out and closes ARCHIVE, so callers must not use ARCHIVE afterwards.
void
pakk_write_archive (oxel *archive)
{
  int fd;
  char *temp = tool_make_temp_file (archive->filename, &fd);
  if (temp == nullptr)
    tool_fatal ("could not create temporary file whilst writing archive");
  // An exit during the steps below then removes the temporary.
  pakk_set_output_file (temp);

  // The output keeps the format the archive was recognised as, whatever target was asked for.
  oxel *out = oxel_fdopen_writable (temp, archive->vector->name, fd);
  if (out == nullptr)
    {
      close (fd);
      tool_fatal_library_error (archive->filename);
    }
  if (!oxel_assign_format (out, OXEL_KIND_ARCHIVE))
    tool_fatal_library_error (archive->filename);
  // Just a negative request leaves the index out; with none made, one is still asked for.
  out->has_index = settings.index_request >= 0;
  if (settings.truncate_names)
    out->flags |= OXEL_TRADITIONAL_FORMAT;
  if (settings.deterministic > 0)
    out->flags |= OXEL_DETERMINISTIC_OUTPUT;
  if (settings.full_path)
    out->flags |= OXEL_ARCHIVE_FULL_PATH;
  out->thin_archive = settings.make_thin || archive->thin_archive;

  oxel_archive_set_first_member (out, archive->first_member);
  // A second descriptor for the temporary that outlives closing OUT and is handed to the rename.
  // It may be -1 if dup failed, hence the test before it is closed.
  int keep = dup (fd);
  if (!oxel_close_file (out))
    {
      if (keep >= 0)
        close (keep);
      tool_fatal_library_error (archive->filename);
    }
  pakk_set_output_file (nullptr);
  // The old archive is closed before it is replaced; its result does not
  // matter (it may just have been created empty).
  std::string destination = archive->filename;
  // The name was copied above because it must not be used once the archive is closed.
  archive->first_member = nullptr;
  oxel_close_file (archive);
  if (transo_rename_output (temp, destination.c_str (), keep, nullptr, false) != 0)
    {
      free (temp);
      xquit (1);
    }
  free (temp);
}

// Rebuilds the index by asking for one and rewriting the archive with its chain unchanged. A file
// that is missing or empty gives 1 instead of ending the run, so the caller can go on to the next
// archive.
int
pakk_index_only (const char *name)
{
  if (tool_file_size (name) < 1)
    return 1;
  settings.index_request = 1;
  oxel *archive = pakk_open_archive (name, nullptr);
  if (archive == nullptr)
    xquit (1);
  pakk_write_archive (archive);
  return 0;
}

// Unlike pakk_write_archive, this edits the archive in place, which is why it is opened for
// reading and writing. It needs an index that is already there and does not build one.
int
pakk_touch_index (const char *name)
{
  if (tool_file_size (name) < 1)
    return 1;
  int fd = open (name, O_RDWR);
  if (fd < 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      tool_fatal_library_error (name);
    }
  oxel *file = oxel_fdopenr (name, target_name (), fd);
  if (file == nullptr)
    tool_fatal_library_error (name);
  const char **matching = nullptr;
  if (!oxel_probe_format_candidates (file, OXEL_KIND_ARCHIVE, &matching))
    report_and_exit (name, matching);
  if (!file->has_index)
    tool_fatal ("%s: no archive map to update", name);
  if (settings.deterministic > 0)
    file->flags |= OXEL_DETERMINISTIC_OUTPUT;
  // The close is tried just when the new stamp went in, and a failure of either is reported.
  if (!file->vector->touch_index_timestamp (file) || !oxel_close_file (file))
    tool_fatal_library_error (name);
  return 0;
}

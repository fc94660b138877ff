// Finding files: the library search list with its sysroot prefixes, the
// architecture names that form library names, the input remapping rules,
// the checks that decide whether a file found on a path is acceptable for
// its input statement, -l searches, the report of a missing file (with the
// user's error-handling script), and linker-script files with the script
// directory installed beside the program.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "emul.h"
#include "filenames.h"
#include "fnmatch.h"
#include "join-strings.h"
#include "phases.h"
#include "object-only.h"
#include "plugin.h"
#include "script.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

// Turns the names given for libraries, objects and linker scripts into open files. Search
// directories, arch names and remap rules are linked lists in zelk_run.lang, appended at the tail
// so that they are tried in the order given. zelkfile_open_input runs each arch name through
// zelkfile_search_dirs until one succeeds, and zelkfile_attempt_open judges each candidate path.
// Scripts go through zelk_open_script_file instead, which falls back to the search list and then
// to a script directory that is worked out once and cached. zelkfile_release frees the lists and
// resets the tails so that they can be filled again.
struct arch_name
{
  arch_name *next;
  // Lower-cased copy owned by the node. An empty string is a valid entry and adds nothing to the
  // library name.
  const char *name;
};

// One rewrite rule for input names. The first rule that matches wins, so list order is precedence.
struct zelk_remap
{
  zelk_remap *next;
  const char *pattern;
  const char *replacement;   // null: the file is dropped
};

// Remembers a script name asked for through zelk_open_script_file, so that a later request for the
// same name can be refused.
struct zelk_script_name
{
  zelk_script_name *next;
  zelk_script_kind kind;
  const char *name;
};

namespace
{
// Affects only the wording of the verbose remap messages; the matching itself goes through fnmatch
// whether or not this is true.
bool
has_wildcard (const char *text)
{
  return strpbrk (text, "?*[") != nullptr;
}

bool
is_absolute (const char *name)
{
  return name[0] == '/';
}

// Shows both names when the entry's file name differs from the name the user gave, so that the
// message can be traced back to the command line or script.
void
report_missing (lang_input_statement_type *entry)
{
  if (file_name_compare (entry->filename, entry->local_sym_name) != 0)
    zelk_report ("%P: cannot find %s (%s): %E\n", entry->filename, entry->local_sym_name);
  else
    zelk_report ("%P: cannot find %s: %E\n", entry->local_sym_name);
}

// The directory the running program lies in, with a trailing '/'.
std::string
program_directory ()
{
  char buffer[PATH_MAX];
  // readlink does not terminate the buffer, so the path is built from the returned length. When it
  // fails, the program name serves only if it contains a slash, since a bare name says nothing
  // about a directory.
  ssize_t n = readlink ("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path;
  if (n > 0)
    path.assign (buffer, (size_t) n);
  else if (zelk_run.program.name != nullptr && strchr (zelk_run.program.name, '/') != nullptr)
    path = zelk_run.program.name;
  size_t slash = path.rfind ('/');
  // "/usr/local/bin/zelk" gives "/usr/local/bin/"; a path with no slash, or an empty one, gives
  // "./".
  return slash == std::string::npos ? std::string ("./") : path.substr (0, slash + 1);
}

// X_OK on a directory asks for search permission, so a zelkscripts directory that cannot be
// entered counts as absent.
bool
directory_holds_scripts (const std::string &dir)
{
  return access ((dir + "zelkscripts").c_str (), X_OK) == 0;
}

// The script directory: the configured library directory relative to the
// program (as installed in /usr/local/bin or in the triple's bin), else the
// program's own directory.
void
find_script_directory ()
{
  if (zelk_run.lang.script_dir_looked_for)
    return;
  // Set before the search so that the answer is kept even when neither candidate fits and the
  // fallback is used.
  zelk_run.lang.script_dir_looked_for = true;
  std::string dir = program_directory ();
  // For a program in /usr/local/bin/ the second candidate is /usr/local/bin/../lib/. The triple's
  // directory comes first and so wins when both hold scripts.
  std::string candidates[] = {
    dir + "../powerpc64-unknown-freebsd14.4/lib/",
    dir + "../lib/",
  };
  std::string chosen = dir;
  for (const std::string &c : candidates)
    if (directory_holds_scripts (c))
      {
        chosen = c;
        break;
      }
  // Callers join directory and file name with their own "/". The size test keeps a lone "/" from
  // becoming an empty string.
  if (chosen.size () > 1 && chosen.back () == '/')
    chosen.pop_back ();
  auto *d = static_cast<zelk_search_dir *> (xmem_alloc_zeroed (1, sizeof (zelk_search_dir)));
  d->name = xstr_dup (chosen.c_str ());
  d->cmdline = true;
  zelk_run.lang.script_dir_head = d;
}

// Returns null when the path cannot be opened, so that the caller can try the next place.
// *sysrooted is written only on success.
FILE *
try_script (const char *path, bool *sysrooted)
{
  // A script is read to its end: /dev/zero would be read for ever, and
  // the open of a FIFO waits for a writer.
  if (path_is_special_file (path))
    zelk_report ("%F%P: cannot open linker script file %s: not a regular file\n", path);
  FILE *f = fopen (path, "r");
  if (zelk_run.command_line.verbose)
    zelk_inform (f != nullptr ? "opened script file %s\n" : "cannot find script file %s\n", path);
  if (f == nullptr)
    return nullptr;
  *sysrooted = false;
  if (zelk_run.program.canonical_sysroot != nullptr && zelk_run.program.canonical_sysroot_len > 0)
    {
      // Symbolic links and ".." are resolved first, because the comparison is with the canonical
      // form of the sysroot.
      char *real = realpath (path, nullptr);
      if (real != nullptr)
        {
          // The character after the prefix must be a slash. With sysroot "/sysroot" (8
          // characters), "/sysroot2/x" has '2' at index 8 and is rejected, while "/sysroot/x"
          // passes. The length test comes first and keeps that index inside the string.
          size_t len = strlen (real);
          size_t root = (size_t) zelk_run.program.canonical_sysroot_len;
          *sysrooted = len > root && real[root] == '/' && strncmp (real, zelk_run.program.canonical_sysroot, root) == 0;
          free (real);
        }
    }
  zelk_note_dependency_file (path);
  return f;
}
}

// Calls fn on the directories in search order, stops at the first one for which it returns true,
// and returns whether that happened.
bool
zelkfile_any_search_dir (bool (*fn) (const char *dir, bool from_cmdline, void *data), void *data)
{
  for (zelk_search_dir *d = zelk_run.lang.search_head; d != nullptr; d = d->next)
    if (fn (d->name, d->cmdline, data))
      return true;
  return false;
}

// Appends a directory to the search list after expanding a leading "=" or "$SYSROOT". With sysroot
// "/sr", both "=/usr/lib" and "$SYSROOT/usr/lib" become "/sr/usr/lib"; with no sysroot they become
// "/usr/lib".
void
zelkfile_add_library_path (const char *name, bool from_cmdline)
{
  if (zelk_run.command_line.nostdlib && !from_cmdline)
    return;
  auto *d = static_cast<zelk_search_dir *> (xmem_alloc_zeroed (1, sizeof (zelk_search_dir)));
  // A sysroot of "/" is treated as none, otherwise "=/lib" would turn into "//lib".
  bool sysroot = zelk_run.program.sysroot != nullptr && strcmp (zelk_run.program.sysroot, "/") != 0;
  if (name[0] == '=')
    d->name = xjoin_strings (sysroot ? zelk_run.program.sysroot : "", name + 1, nullptr);
  else if (strncmp (name, "$SYSROOT", 8) == 0)
    d->name = xjoin_strings (sysroot ? zelk_run.program.sysroot : "", name + 8, nullptr);
  else
    d->name = xstr_dup (name);
  d->cmdline = from_cmdline;
  *zelk_run.lang.search_tail = d;
  // The tail holds the address of the last node's next field, or of the list head while the list
  // is empty, so appending needs no special case for the first node.
  zelk_run.lang.search_tail = &d->next;
}

void
zelkfile_add_arch (const char *name)
{
  auto *a = static_cast<arch_name *> (xmem_alloc_zeroed (1, sizeof (arch_name)));
  char *lower = xstr_dup (name);
  // Only ASCII letters are folded, which keeps the result independent of the locale.
  for (char *p = lower; *p != '\0'; p++)
    if (*p >= 'A' && *p <= 'Z')
      *p = (char) (*p - 'A' + 'a');
  a->name = lower;
  *zelk_run.lang.arch_tail = a;
  zelk_run.lang.arch_tail = &a->next;
  // Stores the caller's pointer with its original case, not the lowered copy, so the string must
  // outlive this call. An empty name leaves the output architecture alone.
  if (name[0] != '\0')
    zelk_run.program.output_arch_name = name;
}

void
zelkfile_add_remap (const char *pattern, const char *replacement)
{
  auto *r = static_cast<zelk_remap *> (xmem_alloc_zeroed (1, sizeof (zelk_remap)));
  r->pattern = xstr_dup (pattern);
  // A null replacement means that the input is dropped; both spellings of the null device are
  // turned into it here, so later code tests only for null.
  r->replacement = (strcmp (replacement, "/dev/null") == 0 || strcmp (replacement, "NUL") == 0)
                   ? nullptr : xstr_dup (replacement);
  *zelk_run.lang.remap_tail = r;
  zelk_run.lang.remap_tail = &r->next;
}

// Reads one rule per line, a pattern and then its replacement, skipping blank lines and comments.
// Returns false only when the file cannot be opened; a line without a replacement is a fatal
// error.
bool
zelkfile_read_remap_file (const char *path)
{
  FILE *f = fopen (path, "r");
  if (f == nullptr)
    return false;
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t n;
  // Carriage return counts as blank, so files with CRLF line ends are read the same way.
  auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  // getline reuses one buffer, and pattern and replacement point into it. That works because
  // zelkfile_add_remap copies both before the next line is read.
  while ((n = getline (&line, &capacity, f)) >= 0)
    {
      char *nl = strchr (line, '\n');
      if (nl != nullptr)
        *nl = '\0';
      // The line is cut at the first '#' wherever it stands, so neither a pattern nor a
      // replacement can contain one.
      char *hash = strchr (line, '#');
      if (hash != nullptr)
        *hash = '\0';
      char *p = line;
      while (blank (*p))
        p++;
      if (*p == '\0')
        continue;
      // "a.o=b.o" ends the pattern at the '=', which is overwritten with a terminator, and leaves
      // "b.o" as the replacement.
      char *pattern = p;
      while (*p != '\0' && !blank (*p) && *p != '=')
        p++;
      if (*p == '\0')
        zelk_report ("%F%P: malformed remap file entry: %s\n", line);
      *p++ = '\0';
      while (blank (*p))
        p++;
      if (*p == '\0')
        zelk_report ("%F%P: malformed remap file entry: %s\n", line);
      // The replacement ends at the next blank or '='. What follows it is ignored, so "a.o b.o
      // c.o" maps a.o to b.o.
      char *replacement = p;
      while (*p != '\0' && !blank (*p) && *p != '=')
        p++;
      *p = '\0';
      zelkfile_add_remap (pattern, replacement);
    }
  free (line);
  fclose (f);
  return true;
}

// Returns the name to use in place of the given one, the same pointer when no rule matches, or
// null when the input is to be dropped.
const char *
zelkfile_remap_input (const char *name)
{
  if (name == nullptr)
    return nullptr;
  for (zelk_remap *r = zelk_run.lang.remap_head; r != nullptr; r = r->next)
    {
      // With no flags, '*' also matches '/', so "*.o" covers "dir/a.o".
      if (fnmatch (r->pattern, name, 0) != 0)
        continue;
      if (zelk_run.command_line.verbose)
        {
          if (!has_wildcard (r->pattern))
            {
              if (r->replacement != nullptr)
                zelk_inform ("remap input file '%s' to '%s'\n", name, r->replacement);
              else
                zelk_inform ("remove input file '%s'\n", name);
            }
          else if (r->replacement != nullptr)
            zelk_inform ("remap input file '%s' to '%s' based upon pattern '%s'\n", name, r->replacement,
                         r->pattern);
          else
            zelk_inform ("remove input file '%s' based upon pattern '%s'\n", name, r->pattern);
        }
      // The result is not matched again: with rules a to b and b to c, input a becomes b.
      return r->replacement;
    }
  return name;
}

void
zelkfile_print_remaps ()
{
  if (zelk_run.lang.remap_head == nullptr || zelk_run.config.map_file == nullptr)
    return;
  fprintf (zelk_run.config.map_file, "\nInput File Remapping\n\n");
  for (zelk_remap *r = zelk_run.lang.remap_head; r != nullptr; r = r->next)
    fprintf (zelk_run.config.map_file, "  Pattern: %s\tMaps To: %s\n", r->pattern,
             r->replacement != nullptr ? r->replacement : "<discard>");
}

// Opens one candidate and decides whether the entry may use it. On true, entry->the_oxel is set;
// on false it is not left pointing at the candidate, and the caller may try the next path.
// Problems that another path could not cure are fatal here.
bool
zelkfile_attempt_open (const char *path, lang_input_statement_type *entry)
{
  // The library refuses it too; without this the search would go on and
  // end in a "cannot find" for a file that is there.
  if (path_is_special_file (path))
    zelk_report ("%F%P: cannot read %s: not a regular file\n", path);
  oxel *file = oxel_open_for_reading (path, entry->target);
  if (zelk_run.command_line.verbose)
    zelk_inform (file == nullptr ? "attempt to open %s failed\n" : "attempt to open %s succeeded\n", path);
  if (file == nullptr)
    {
      // A bad target name would fail for each further candidate too, so the search ends here with
      // the real cause.
      if (oxel_last_error () == OXEL_ERROR_UNKNOWN_TARGET)
        zelk_report ("%F%P: invalid OXEL target `%s'\n", entry->target);
      return false;
    }
  // -EB/-EL can make the output the twin of a format, of the other byte
  // order, which no name reaches; an input named with that format starts
  // from the twin, so that objects in the output's byte order are read by
  // the twin's back end and not by a generic ELF format.
  const oxel *out = zelk_run.link_info.output_file;
  if (out != nullptr && file->vector->other_endian == out->vector)
    {
      file->vector = out->vector;
      file->default_target_used = 0;
    }
  entry->the_oxel = file;
  if ((entry->flags & INPUT_LTO_OUTPUT) == 0)
    zelk_note_dependency_file (path);
  file->flags |= OXEL_DECOMPRESS;
  file->linker_input = 1;

  // A file named by its exact path with dynamic linking allowed skips these checks; they matter
  // for files found by searching and for static-only entries.
  if ((entry->flags & INPUT_SEARCH_DIRS) != 0 || (entry->flags & INPUT_DYNAMIC) == 0)
    {
      oxel *check = file;
      if (oxel_probe_format (file, OXEL_KIND_ARCHIVE))
        {
          // An archive is judged by its first member. An empty archive has nothing to judge and is
          // accepted.
          check = oxel_open_next_member (file, nullptr);
          if (check == nullptr)
            return true;
        }
      if (!oxel_probe_format (check, OXEL_KIND_OBJECT))
        {
          // A text file is read as a script when the input is loaded.
          return true;
        }
      if ((entry->flags & INPUT_DYNAMIC) == 0 && (check->flags & DYNAMIC) != 0)
        zelk_report ("%F%P: attempted static link of dynamic object `%s'\n", path);
      // A searched file of the wrong architecture is passed over instead of ending the link, so a
      // later directory can still supply a fitting one. The test needs the output file, and is
      // skipped before that exists.
      if ((entry->flags & INPUT_SEARCH_DIRS) != 0 && zelk_run.link_info.output_file != nullptr
          && oxel_arch_pick_compatible (check, zelk_run.link_info.output_file,
                                        zelk_run.command_line.accept_unknown_input_arch)
               == nullptr)
        {
          if (zelk_run.command_line.warn_search_mismatch)
            zelk_report ("%P: skipping incompatible %s when searching for %s\n", path, entry->local_sym_name);
          oxel_close_without_writing (file);
          // zelkfile_open_input takes a non-null the_oxel to mean that the entry is already open,
          // so the closed file must not stay there.
          entry->the_oxel = nullptr;
          return false;
        }
    }
  // Objects are offered to the plugin when one is claiming inputs; otherwise a relocatable link
  // looks in them for an object-only section.
  if (zelkplugin_claiming () && oxel_probe_format (file, OXEL_KIND_OBJECT))
    zelkplugin_maybe_claim (entry);
  else if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE && !oxel_probe_format (file, OXEL_KIND_ARCHIVE)
           && oxel_probe_format (file, OXEL_KIND_OBJECT))
    cmdline_check_object_only_section (file, false);
  return true;
}

// Looks for the entry under one arch name. On success through a joined path, entry->filename takes
// over that string; failed paths are freed and leave the name unchanged for the next try.
bool
zelkfile_search_dirs (const char *arch, lang_input_statement_type *entry, const char *prefix,
                      const char *suffix)
{
  if ((entry->flags & INPUT_MAYBE_ARCHIVE) == 0)
    {
      // An absolute name from a sysrooted script is tried inside the sysroot and nowhere else:
      // with sysroot "/sr", "/lib/libc.so" is looked for as "/sr/lib/libc.so".
      if ((entry->flags & INPUT_SYSROOTED) != 0 && is_absolute (entry->filename) && zelk_run.program.sysroot != nullptr
          && strcmp (zelk_run.program.sysroot, "/") != 0)
        {
          char *full = xjoin_strings (zelk_run.program.sysroot, entry->filename, nullptr);
          if (zelkfile_attempt_open (full, entry))
            {
              entry->filename = full;
              return true;
            }
          free (full);
        }
      else if (zelkfile_attempt_open (entry->filename, entry))
        return true;
      // Joining an absolute name to the search directories would make no sense, so the search ends
      // here.
      if (is_absolute (entry->filename))
        return false;
    }
  for (zelk_search_dir *d = zelk_run.lang.search_head; d != nullptr; d = d->next)
    {
      // The shared library is tried before the archive within each directory, so an archive in an
      // earlier directory still beats a shared library in a later one.
      if ((entry->flags & INPUT_DYNAMIC) != 0 && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE
          && zelkemul_open_dynamic_library (arch, d, entry))
        return true;
      char *path;
      // Filename "m" with prefix "lib", an empty arch and suffix ".a" gives "/usr/lib/libm.a" in
      // /usr/lib. A name given in full is joined as it stands.
      if ((entry->flags & INPUT_MAYBE_ARCHIVE) != 0 && (entry->flags & INPUT_FULL_NAME_PROVIDED) == 0)
        path = xjoin_strings (d->name, "/", prefix, entry->filename, arch, suffix, nullptr);
      else
        path = xjoin_strings (d->name, "/", entry->filename, nullptr);
      if (zelkfile_attempt_open (path, entry))
        {
          entry->filename = path;
          return true;
        }
      free (path);
    }
  return false;
}

// Opens the file of an input statement, or reports it missing. A missing file does not stop the
// link here: the entry is flagged and missing_file is set, so further missing inputs can be
// reported in the same run.
void
zelkfile_open_input (lang_input_statement_type *entry)
{
  if (entry->the_oxel != nullptr)
    return;
  if ((entry->flags & INPUT_SEARCH_DIRS) == 0)
    {
      if (zelkfile_attempt_open (entry->filename, entry))
        return;
      report_missing (entry);
      entry->flags |= INPUT_MISSING;
      zelk_run.program.missing_file = true;
      return;
    }
  // This directory comes ahead of the search list, and the name is used as given, with no "lib" or
  // ".a" added.
  if (entry->extra_search_path != nullptr)
    {
      char *path = xjoin_strings (entry->extra_search_path, "/", entry->filename, nullptr);
      if (zelkfile_attempt_open (path, entry))
        {
          entry->filename = path;
          return;
        }
      free (path);
    }
  // The loop below needs at least one arch name. The empty one gives a plain search and does not
  // touch the output architecture.
  if (zelk_run.lang.arch_head == nullptr)
    zelkfile_add_arch ("");
  for (arch_name *a = zelk_run.lang.arch_head; a != nullptr; a = a->next)
    {
      if (zelkfile_search_dirs (a->name, entry, "lib", ".a") || zelkemul_find_more_libraries (a->name, entry))
        {
          // The name is now resolved, so the entry no longer counts as one to be searched for.
          entry->flags &= (uint16_t) ~INPUT_SEARCH_DIRS;
          return;
        }
    }
  // Nothing found: say so, run the user's handler, and point at a library
  // that only misses its "lib" prefix.
  if (oxel_last_error () == OXEL_ERROR_NONE)
    {
      // No directory held a candidate to try: the library is simply not there.
      errno = ENOENT;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
    }
  // Running the handler can change errno, and the message after it should give the reason for the
  // failed search.
  int saved_errno = errno;
  if ((entry->flags & INPUT_SYSROOTED) != 0 && zelk_run.program.sysroot != nullptr
      && strcmp (zelk_run.program.sysroot, "/") != 0
      && is_absolute (entry->local_sym_name))
    zelk_report ("%P: cannot find %s inside %s\n", entry->local_sym_name, zelk_run.program.sysroot);
  else if (zelk_run.command_line.error_handling_script != nullptr)
    {
      zelk_run_error_handling_script ("missing-lib", entry->local_sym_name);
      errno = saved_errno;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%P: cannot find %s: %E\n", entry->local_sym_name);
    }
  else
    zelk_report ("%P: cannot find %s: %E\n", entry->local_sym_name);
  if ((entry->flags & INPUT_DYNAMIC) == 0 && strncmp (entry->local_sym_name, "-l", 2) == 0)
    zelk_report ("%P: have you installed the static version of the %s library ?\n", entry->local_sym_name + 2);
  if ((entry->flags & INPUT_MAYBE_ARCHIVE) != 0 && (entry->flags & INPUT_FULL_NAME_PROVIDED) == 0)
    {
      // The same name without the "lib" prefix, quietly.
      bool verbose = zelk_run.command_line.verbose;
      zelk_run.command_line.verbose = false;
      // INPUT_DYNAMIC is cleared for this probe, so zelkfile_search_dirs skips shared libraries.
      // The flags are put back afterwards.
      uint16_t saved_flags = entry->flags;
      entry->flags &= (uint16_t) ~INPUT_DYNAMIC;
      for (arch_name *a = zelk_run.lang.arch_head; a != nullptr; a = a->next)
        if (zelkfile_search_dirs (a->name, entry, "", ".a"))
          {
            const char *base = path_base_name (entry->filename);
            // For -lfoo with only /usr/lib/foo.a present, this suggests -l:foo.a or renaming the
            // file to libfoo.a.
            zelk_report ("%P: note to link with %s use -l:%s or rename it to lib%s\n", entry->filename, base, base);
            // The file was opened only to word the hint; the entry must still end up as missing.
            oxel_close_without_writing (entry->the_oxel);
            entry->the_oxel = nullptr;
            break;
          }
      entry->flags = saved_flags;
      zelk_run.command_line.verbose = verbose;
    }
  entry->flags |= INPUT_MISSING;
  zelk_run.program.missing_file = true;
}

// Opens a script or ends the link, so callers need not test for null. A default script is looked
// for only in the script directory; other kinds are tried first under the name as given and then
// in the search directories.
FILE *
zelk_open_script_file (const char *name, zelk_script_kind kind)
{
  // A name may repeat only when both uses are ordinary; if either use has another kind, the second
  // request is fatal.
  for (zelk_script_name *s = zelk_run.lang.opened_scripts; s != nullptr; s = s->next)
    if ((kind != SCRIPT_ORDINARY || s->kind != SCRIPT_ORDINARY) && strcmp (s->name, name) == 0)
      zelk_report ("%F%P: error: linker script file '%s' appears multiple times\n", name);
  auto *record = static_cast<zelk_script_name *> (xmem_alloc_zeroed (1, sizeof (zelk_script_name)));
  record->kind = kind;
  record->name = xstr_dup (name);
  record->next = zelk_run.lang.opened_scripts;
  zelk_run.lang.opened_scripts = record;

  bool sysrooted = false;
  FILE *f = nullptr;
  if (kind != SCRIPT_DEFAULT)
    f = try_script (name, &sysrooted);
  if (f == nullptr && !is_absolute (name))
    {
      find_script_directory ();
      // A null list simply gives no iterations, which is how default scripts skip the search
      // directories.
      zelk_search_dir *lists[] = { kind == SCRIPT_DEFAULT ? nullptr : zelk_run.lang.search_head,
                                  zelk_run.lang.script_dir_head };
      for (zelk_search_dir *list : lists)
        for (zelk_search_dir *d = list; d != nullptr && f == nullptr; d = d->next)
          {
            char *path = xjoin_strings (d->name, "/", name, nullptr);
            f = try_script (path, &sysrooted);
            free (path);
          }
    }
  if (f == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%F%P: cannot open linker script file %s: %E\n", name);
    }
  // Replaced on each successful open, so it describes the script opened last.
  zelk_run.input_flags.sysrooted = sysrooted;
  return f;
}

FILE *
zelk_open_script_file (const char *name)
{
  return zelk_open_script_file (name, SCRIPT_ORDINARY);
}

void
zelk_set_output_arch (const char *name)
{
  zelkfile_choose_arch (name, nullptr);
}

// Sets the output architecture by name. An unknown name falls back to the given architecture if
// that one is itself known; otherwise the link ends.
void
zelkfile_choose_arch (const char *name, const oxel_cpu_info *fallback)
{
  const oxel_cpu_info *arch = oxel_arch_from_name (name);
  if (arch == nullptr)
    {
      if (fallback == nullptr || fallback->architecture == OXEL_ARCH_UNKNOWN)
        zelk_report ("%F%P: cannot represent machine `%s'\n", name);
      arch = fallback;
    }
  zelk_run.program.output_arch = arch;
  // The architecture's own display name replaces the spelling the user gave, including one stored
  // by zelkfile_add_arch.
  zelk_run.program.output_arch_name = arch->display_name;
}

// Frees the lists together with the strings their nodes own. Each tail is pointed back at its
// head, since it would otherwise refer to a freed node and the next append would write there.
void
zelkfile_release ()
{
  while (zelk_run.lang.remap_head != nullptr)
    {
      zelk_remap *next = zelk_run.lang.remap_head->next;
      free (const_cast<char *> (zelk_run.lang.remap_head->pattern));
      free (const_cast<char *> (zelk_run.lang.remap_head->replacement));
      free (zelk_run.lang.remap_head);
      zelk_run.lang.remap_head = next;
    }
  zelk_run.lang.remap_tail = &zelk_run.lang.remap_head;
  while (zelk_run.lang.search_head != nullptr)
    {
      zelk_search_dir *next = zelk_run.lang.search_head->next;
      free (const_cast<char *> (zelk_run.lang.search_head->name));
      free (zelk_run.lang.search_head);
      zelk_run.lang.search_head = next;
    }
  zelk_run.lang.search_tail = &zelk_run.lang.search_head;
  if (zelk_run.lang.script_dir_head != nullptr)
    {
      free (const_cast<char *> (zelk_run.lang.script_dir_head->name));
      free (zelk_run.lang.script_dir_head);
      zelk_run.lang.script_dir_head = nullptr;
    }
  // Must be cleared along with the node, or find_script_directory would return early and leave the
  // list empty.
  zelk_run.lang.script_dir_looked_for = false;
  while (zelk_run.lang.arch_head != nullptr)
    {
      arch_name *next = zelk_run.lang.arch_head->next;
      free (const_cast<char *> (zelk_run.lang.arch_head->name));
      free (zelk_run.lang.arch_head);
      zelk_run.lang.arch_head = next;
    }
  zelk_run.lang.arch_tail = &zelk_run.lang.arch_head;
  while (zelk_run.lang.opened_scripts != nullptr)
    {
      zelk_script_name *next = zelk_run.lang.opened_scripts->next;
      free (const_cast<char *> (zelk_run.lang.opened_scripts->name));
      free (zelk_run.lang.opened_scripts);
      zelk_run.lang.opened_scripts = next;
    }
}

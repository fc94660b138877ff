// Libraries that the link's shared libraries need (their DT_NEEDED names),
// looked for the way the runtime loader would look: so that the link sees
// the symbols the program will see at run time. A library found is loaded
// as a hidden input: its symbols join the link table, but it is not an input
// of the output. A library not found is only a warning.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "filenames.h"
#include "lang.h"
#include "phases.h"
#include "ppc64-scripts.h"
#include "state.h"
#include "zelk.h"

namespace
{
// Needed-library classes of a shared library.
constexpr unsigned needed_as_needed = 1;
constexpr unsigned needed_dt_needed = 2;
constexpr unsigned needed_no_add_needed = 4;
constexpr unsigned needed_no_dt_needed = 8;

// "include" lines nest at most this deep (a file that includes itself
// would otherwise never end).
constexpr int conf_include_depth_limit = 16;

// The separator of run-path lists.
char
path_separator ()
{
  return zelk_run.config.rpath_separator != '\0' ? zelk_run.config.rpath_separator : ':';
}

bool
has_sysroot ()
{
  return zelk_run.program.sysroot != nullptr && *zelk_run.program.sysroot != '\0';
}

bool
is_shared_elf (const oxel *file)
{
  return file != nullptr && (file->flags & DYNAMIC) != 0 && file->vector != nullptr
         && file->vector->flavour == OXEL_FLAVOUR_ELF;
}

// The name a shared library goes by: its soname, else its file's base name.
const char *
library_name (oxel *file)
{
  const char *name = is_shared_elf (file) ? oxel_elf_get_library_name (file) : nullptr;
  return name != nullptr ? name : path_base_name (file->filename);
}

// For a name "libx.so.N" without a directory, the length of "libx.so.";
// else 0.
size_t
versioned_stem_length (const char *name)
{
  if (strchr (name, '/') != nullptr)
    return 0;
  const char *dot = strstr (name, ".so.");
  return dot == nullptr ? 0 : (size_t) (dot - name) + 4;
}

// The directory of FILE's name, made absolute with the current directory.
bool
origin_of (oxel *file, std::string &out)
{
  if (file == nullptr || file->filename == nullptr)
    return false;
  std::string name = file->filename;
  if (name.empty () || name[0] != '/')
    {
      char *cwd = getcwd (nullptr, 0);
      if (cwd == nullptr)
        return false;
      name = std::string (cwd) + "/" + name;
      free (cwd);
    }
  size_t slash = name.rfind ('/');
  out = name.substr (0, slash == 0 ? 1 : slash);
  return true;
}

// CANDIDATE with its $ORIGIN and $LIB tokens (also written ${...}) expanded;
// any other token stays as it is.
std::string
expand_tokens (const std::string &candidate, oxel *needing, int elfsize)
{
  std::string out;
  size_t i = 0;
  while (i < candidate.size ())
    {
      if (candidate[i] != '$')
        {
          out += candidate[i++];
          continue;
        }
      size_t end = candidate.find ('/', i);
      if (end == std::string::npos)
        end = candidate.size ();
      std::string token = candidate.substr (i, end - i);
      std::string var = token.substr (1);
      if (!var.empty () && var[0] == '{')
        {
          var.erase (0, 1);
          if (!var.empty () && var.back () == '}')
            var.pop_back ();
        }
      std::string value;
      bool known = false;
      if (var == "ORIGIN")
        known = origin_of (needing != nullptr ? needing : zelk_run.link_info.output_file, value);
      else if (var == "LIB")
        {
          value = elfsize == 32 ? "lib" : "lib64";
          known = true;
        }
      if (known)
        out += value;
      else
        {
          if (zelk_run.command_line.verbose)
            zelk_inform ("unrecognised or unsupported token '%s' in search path\n", token.c_str ());
          out += token;
        }
      i = end;
    }
  return out;
}

// Whether some shared library of the link would clash in version with what
// CANDIDATE needs: it needs libx.so.N while a libx.so.M is linked.
bool
version_conflict (oxel_link_needed_node *needs)
{
  for (oxel *f = zelk_run.link_info.first_input; f != nullptr; f = f->link_next)
    {
      if (!is_shared_elf (f))
        continue;
      const char *soname = library_name (f);
      for (oxel_link_needed_node *n = needs; n != nullptr; n = n->next)
        {
          size_t stem = versioned_stem_length (n->name);
          if (stem != 0 && strcmp (n->name, soname) != 0 && file_name_compare_n (n->name, soname, stem) == 0)
            return true;
        }
    }
  return false;
}

// Whether FILE is already part of the link (the same device and inode as a
// linked input that is not an as-needed library), warning on the way about
// linked libraries of another version of NEEDED.
bool
already_linked (const struct stat &st, const oxel_link_needed_node *needed)
{
  size_t stem = versioned_stem_length (needed->name);
  for (oxel *f = zelk_run.link_info.first_input; f != nullptr; f = f->link_next)
    {
      // Archive members and files the linker made itself (the stubs
      // file) have no file of their own to compare with.
      if (f->containing_archive != nullptr || (f->flags & OXEL_LINKER_CREATED) != 0)
        continue;
      if (is_shared_elf (f) && (oxel_elf_get_needed_mode (f) & needed_as_needed) != 0)
        continue;
      struct stat other;
      if (oxel_stat (f, &other) != 0)
        {
          zelk_report ("%P: %pB: oxel_stat failed: %E\n", f);
          continue;
        }
      if (other.st_dev == st.st_dev && other.st_ino == st.st_ino && st.st_ino != 0)
        return true;
      if (stem != 0)
        {
          const char *soname = library_name (f);
          if (file_name_compare_n (needed->name, soname, stem) == 0)
            zelk_report ("%P: warning: %s, needed by %pB, may conflict with %s\n", needed->name, needed->by,
                         soname);
        }
    }
  return false;
}

// Appends the directories of one configuration file, and of the files its
// "include" lines name, to LIST.
bool read_library_conf (std::string &list, const char *file_name, int depth);

void
append_element (std::string &list, const std::string &element)
{
  if (!list.empty ())
    list += ':';
  list += element;
}

bool
read_library_conf (std::string &list, const char *file_name, int depth)
{
  FILE *f = fopen (file_name, "r");
  if (f == nullptr)
    return false;
  std::string line;
  int c;
  auto handle_line = [&] () {
    size_t hash = line.find ('#');
    if (hash != std::string::npos)
      line.erase (hash);
    size_t p = line.find_first_not_of (" \t\v\f\r");
    if (p == std::string::npos)
      return;
    if (line.compare (p, 7, "include") == 0 && p + 7 < line.size () && (line[p + 7] == ' ' || line[p + 7] == '\t'))
      {
        if (depth >= conf_include_depth_limit)
          return;
        std::string dir = file_name;
        size_t slash = dir.rfind ('/');
        dir = slash == std::string::npos ? std::string (".") : dir.substr (0, slash == 0 ? 1 : slash);
        size_t w = p + 7;
        while (true)
          {
            w = line.find_first_not_of (" \t", w);
            if (w == std::string::npos)
              break;
            size_t e = line.find_first_of (" \t", w);
            std::string pattern = line.substr (w, e == std::string::npos ? std::string::npos : e - w);
            if (pattern[0] != '/')
              pattern = dir + "/" + pattern;
            glob_t matches;
            if (glob (pattern.c_str (), 0, nullptr, &matches) == 0)
              for (size_t i = 0; i < matches.gl_pathc; i++)
                read_library_conf (list, matches.gl_pathv[i], depth + 1);
            globfree (&matches);
            if (e == std::string::npos)
              break;
            w = e;
          }
        return;
      }
    size_t e = line.find_first_of (" \t\v\f\r=", p);
    std::string word = line.substr (p, e == std::string::npos ? std::string::npos : e - p);
    while (word.size () > 1 && word.back () == '/')
      word.pop_back ();
    append_element (list, word);
  };
  while ((c = getc (f)) != EOF)
    {
      if (c == '\n')
        {
          handle_line ();
          line.clear ();
        }
      else
        line += (char) c;
    }
  if (!line.empty ())
    handle_line ();
  fclose (f);
  return true;
}

const char *
hints_directories ()
{
  if (!zelk_run.lang.hints_read)
    {
      zelk_run.lang.hints_read = true;
      std::string path = std::string (has_sysroot () ? zelk_run.program.sysroot : "") + "/var/run/ld-elf.so.hints";
      std::string list = zelkelf_read_hints_file (path.c_str ());
      if (!list.empty ())
        zelk_run.lang.hints_list = zelkelf_add_sysroot (list.c_str ());
    }
  return zelk_run.lang.hints_list.empty () ? nullptr : zelk_run.lang.hints_list.c_str ();
}

const char *
conf_directories (const char *prefix)
{
  if (!zelk_run.lang.conf_read)
    {
      zelk_run.lang.conf_read = true;
      std::string root = has_sysroot () ? zelk_run.program.sysroot : "";
      std::string list;
      std::string first = root + (prefix != nullptr ? prefix : "") + "/etc/ld.so.conf";
      if (!zelkelf_read_library_conf (list, first.c_str ()))
        zelkelf_read_library_conf (list, (root + "/etc/ld.so.conf").c_str ());
      if (!list.empty ())
        zelk_run.lang.conf_list = zelkelf_add_sysroot (list.c_str ());
    }
  return zelk_run.lang.conf_list.empty () ? nullptr : zelk_run.lang.conf_list.c_str ();
}

struct dir_search
{
  const oxel_link_needed_node *needed;
  bool force;
  bool linux_rules;
};

bool
try_in_search_dir (const char *dir, bool from_cmdline, void *data)
{
  auto *search = static_cast<dir_search *> (data);
  if (from_cmdline)
    return false;
  std::string path = std::string (dir) + "/" + search->needed->name;
  return zelkelf_try_needed (search->needed, path.c_str (), search->force, search->linux_rules);
}

// One search round for NEEDED, in the order the runtime loader uses.
bool
search_round (const oxel_link_needed_node *needed, const zelkelf_search_params &params, bool force)
{
  const int size = params.elfsize;
  if (zelk_run.command_line.rpath_link != nullptr
      && zelkelf_search_needed (zelk_run.command_line.rpath_link, needed, force, params.linux_rules, size))
    return true;
  if (params.use_libpath && zelk_run.command_line.rpath != nullptr)
    {
      std::string list = zelkelf_add_sysroot (zelk_run.command_line.rpath);
      if (zelkelf_search_needed (list.c_str (), needed, force, params.linux_rules, size))
        return true;
    }
  if (params.native)
    {
      if (zelk_run.command_line.rpath_link == nullptr && zelk_run.command_line.rpath == nullptr
          && zelkelf_search_needed (getenv ("LD_RUN_PATH"), needed, force, params.linux_rules, size))
        return true;
      if (zelkelf_search_needed (getenv ("LD_LIBRARY_PATH"), needed, force, params.linux_rules, size))
        return true;
    }
  if (params.use_libpath)
    {
      for (oxel_link_needed_node *rp = oxel_elf_link_runpath_list (zelk_run.link_info.output_file, &zelk_run.link_info);
           rp != nullptr; rp = rp->next)
        if (rp->by == needed->by)
          {
            std::string list = zelkelf_add_sysroot (rp->name);
            if (zelkelf_search_needed (list.c_str (), needed, force, params.linux_rules, size))
              return true;
          }
      if (params.freebsd_rules && zelkelf_search_needed (hints_directories (), needed, force, false, size))
        return true;
      if (params.linux_rules && zelkelf_search_needed (conf_directories (params.prefix), needed, force, true, size))
        return true;
    }
  dir_search search { needed, force, params.linux_rules };
  return zelkfile_any_search_dir (try_in_search_dir, &search);
}

// The input file that satisfies NAME, if any: one of that name, a searched
// one of that base name, or a shared library of that soname. A loaded
// library wins over an as-needed one.
lang_input_statement_type *
match_needed_input (const char *name)
{
  lang_input_statement_type *as_needed = nullptr;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    {
      oxel *f = p->the_oxel;
      if (f == nullptr || p->filename == nullptr)
        continue;
      bool match = file_name_compare (p->filename, name) == 0;
      if (!match && (p->flags & INPUT_SEARCH_DIRS) != 0)
        {
          const char *slash = strrchr (p->filename, '/');
          match = slash != nullptr && file_name_compare (slash + 1, name) == 0;
        }
      if (!match && is_shared_elf (f))
        {
          const char *soname = oxel_elf_get_library_name (f);
          match = soname != nullptr && file_name_compare (soname, name) == 0;
        }
      if (!match)
        continue;
      if (is_shared_elf (f) && (oxel_elf_get_needed_mode (f) & needed_as_needed) != 0)
        {
          if (as_needed == nullptr)
            as_needed = p;
          continue;
        }
      return p;
    }
  return as_needed;
}
}

std::string
zelkelf_add_sysroot (const char *list)
{
  std::string out;
  const char *root = has_sysroot () ? zelk_run.program.sysroot : "";
  bool element_start = true;
  for (const char *p = list; *p != '\0'; p++)
    {
      if (element_start && *p == '/')
        out += root;
      out += *p;
      element_start = *p == path_separator ();
    }
  return out;
}

// The directory list of a hints file, or "" when it has none usable. The
// file gives offsets and lengths, which are checked against its size before
// anything is read at them.
std::string
zelkelf_read_hints_file (const char *path)
{
  FILE *f = fopen (path, "rb");
  if (f == nullptr)
    return "";
  std::string result;
  uint32_t header[32];
  struct stat st;
  if (fstat (fileno (f), &st) == 0 && fread (header, 1, sizeof header, f) == sizeof header
      && header[0] == 0x746e6845 && header[1] == 1)
    {
      uint64_t strtab = header[2], strsize = header[3], dirlist = header[4], dirlen = header[5];
      uint64_t file_size = (uint64_t) st.st_size;
      // The directory list and its NUL lie inside the string table, which
      // lies inside the file.
      if (strtab <= file_size && strsize <= file_size - strtab && dirlist <= strsize && dirlen < strsize - dirlist)
        {
          std::string text (dirlen + 1, '\0');
          if (fseek (f, (long) (strtab + dirlist), SEEK_SET) == 0 && fread (text.data (), 1, dirlen + 1, f) == dirlen + 1)
            {
              text.resize (strnlen (text.data (), dirlen));
              result = text;
            }
        }
    }
  fclose (f);
  return result;
}

bool
zelkelf_read_library_conf (std::string &list, const char *file_name)
{
  return read_library_conf (list, file_name, 0);
}

bool
zelkelf_try_needed (const oxel_link_needed_node *needed, const char *path, bool force, bool linux_rules)
{
  oxel *output = zelk_run.link_info.output_file;
  oxel *file = oxel_open_for_reading (path, output != nullptr ? output->vector->name : nullptr);
  if (file == nullptr)
    {
      if (zelk_run.command_line.verbose)
        zelk_inform ("attempt to open %s failed\n", path);
      return false;
    }
  zelk_note_dependency_file (path);
  file->flags |= OXEL_DECOMPRESS;
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT) || (file->flags & DYNAMIC) == 0 || output == nullptr
      || file->vector != output->vector)
    {
      oxel_close_without_writing (file);
      return false;
    }

  if (!force)
    {
      oxel_link_needed_node *needs = nullptr;
      if (!oxel_elf_read_needed_entries (file, &needs))
        zelk_report ("%F%P: %pB: oxel_elf_get_oxel_needed_list failed: %E\n", file);
      if (needs != nullptr)
        {
          // A candidate that would bring in another version of a library
          // already linked is passed over in the first round.
          if (version_conflict (needs))
            {
              oxel_close_without_writing (file);
              return false;
            }
          if (linux_rules)
            {
              oxel_link_needed_node *n = needs;
              while (n != nullptr && strncmp (n->name, "libc.so", 7) != 0)
                n = n->next;
              if (n == nullptr)
                {
                  oxel_close_without_writing (file);
                  return false;
                }
            }
        }
    }

  struct stat st;
  if (oxel_stat (file, &st) != 0)
    zelk_report ("%F%P: %pB: oxel_stat failed: %E\n", file);
  const char *soname = path_base_name (file->filename);
  if (zelk_run.command_line.verbose)
    zelk_inform ("found %s at %s\n", soname, path);
  if (already_linked (st, needed))
    {
      oxel_close_without_writing (file);
      return true;
    }

  oxel_elf_set_library_name (file, soname);
  unsigned mode = needed_dt_needed;
  if (needed->by != nullptr && is_shared_elf (needed->by)
      && (oxel_elf_get_needed_mode (needed->by) & needed_no_add_needed) != 0)
    mode |= needed_no_dt_needed | needed_no_add_needed;
  oxel_elf_set_needed_mode (file, mode);
  file->link_next = nullptr;
  *zelk_run.link_info.input_tail = file;
  zelk_run.link_info.input_tail = &file->link_next;
  if (!oxel_link_enter_symbols (file, &zelk_run.link_info))
    zelk_report ("%F%P: %pB: error adding symbols: %E\n", file);
  return true;
}

bool
zelkelf_search_needed (const char *list, const oxel_link_needed_node *needed, bool force, bool linux_rules,
                       int elfsize)
{
  const char *name = needed->name;
  if (name[0] == '/')
    return zelkelf_try_needed (needed, name, force, linux_rules);
  if (list == nullptr || *list == '\0')
    return false;
  const char *p = list;
  while (true)
    {
      const char *end = strchr (p, path_separator ());
      std::string element (p, end != nullptr ? (size_t) (end - p) : strlen (p));
      std::string candidate = element.empty () ? std::string (name) : element + "/" + name;
      if (candidate.find ('$') != std::string::npos)
        candidate = expand_tokens (candidate, needed->by, elfsize);
      if (zelkelf_try_needed (needed, candidate.c_str (), force, linux_rules))
        return true;
      if (end == nullptr)
        return false;
      p = end + 1;
    }
}

void
zelkelf_handle_needed (oxel_link_info *info, const zelkelf_search_params &params)
{
  oxel **end = info->input_tail;
  oxel *output = info->output_file;
  // The list grows while it is walked: a library loaded here adds what it
  // needs at the end.
  oxel_link_needed_node *list = oxel_elf_link_needed_list (output, info);
  for (oxel_link_needed_node *l = list; l != nullptr; l = l->next)
    {
      if (l->by != nullptr && is_shared_elf (l->by))
        {
          unsigned mode = oxel_elf_get_needed_mode (l->by);
          if ((mode & needed_as_needed) != 0)
            continue;
          if ((mode & needed_no_add_needed) != 0
              && (info->handling_needed_entries || info->ignore_unresolved_in_shared))
            continue;
        }
      bool seen = false;
      for (oxel_link_needed_node *e = list; e != l && !seen; e = e->next)
        seen = strcmp (e->name, l->name) == 0
               && (e->by == nullptr || !is_shared_elf (e->by)
                   || (oxel_elf_get_needed_mode (e->by) & needed_as_needed) == 0);
      if (seen)
        continue;

      lang_input_statement_type *match = match_needed_input (l->name);
      if (match != nullptr && (oxel_elf_get_needed_mode (match->the_oxel) & needed_as_needed) == 0)
        continue;
      if (zelk_run.command_line.verbose)
        zelk_inform ("%s needed by %pB\n", l->name, l->by);
      if (match != nullptr && zelkelf_try_needed (l, match->filename, true, params.linux_rules))
        continue;
      if (search_round (l, params, false) || search_round (l, params, true))
        continue;
      zelk_report ("%P: warning: %s, needed by %pB, not found (try using -rpath or -rpath-link)\n", l->name, l->by);
    }

  if (!info->handling_needed_entries)
    for (oxel *f = info->first_input; f != nullptr; f = f->link_next)
      if (is_shared_elf (f) && oxel_elf_get_library_name (f) != nullptr
          && (oxel_elf_get_needed_mode (f) & (needed_as_needed | needed_no_dt_needed)) == 0
          && oxel_elf_record_needed_entry (f, info) < 0)
        zelk_report ("%F%P: failed to add DT_NEEDED dynamic tag\n");

  // Libraries loaded here keep their symbols in the link table but are not
  // inputs of the output.
  if (*end != nullptr)
    {
      *zelk_run.lang.hidden_tail = *end;
      while (*zelk_run.lang.hidden_tail != nullptr)
        zelk_run.lang.hidden_tail = &(*zelk_run.lang.hidden_tail)->link_next;
    }
  *end = nullptr;
  info->input_tail = end;
}

oxel *
zelkelf_needed_libraries ()
{
  return zelk_run.lang.hidden_head;
}

void
zelkelf_forget_needed_libraries ()
{
  zelk_run.lang.hidden_head = nullptr;
  zelk_run.lang.hidden_tail = &zelk_run.lang.hidden_head;
}

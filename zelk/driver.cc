// The driver: start-up, the emulation, options and scripts, the link
// sequence, writing the output and its companions (map, dependency file),
// and the exit handler that removes a partly written output.
//
// The output is written to a temporary file beside it and renamed over its
// name only at the final close, so a failed or killed link never leaves a
// half-written file and never touches a file already at that name (which
// may well be one of the inputs).
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "argv.h"
#include "chunk-pool.h"
#include "cref.h"
#include "emul.h"
#include "map.h"
#include "object-only.h"
#include "phases.h"
#include "plugin.h"
#include "filenames.h"
#include "make-deps.h"
#include "process-info.h"
#include "script.h"
#include "state.h"
#include "tempfiles.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
void
add_to_set (zelk_name_set &set, const char *name, unsigned size)
{
  if (!set.ready)
    {
      bool ok = size != 0 ? oxel_hash_table_init_sized (&set.table, oxel_hash_make_entry, sizeof (oxel_hash_entry),
                                                        size)
                          : oxel_hash_table_init (&set.table, oxel_hash_make_entry, sizeof (oxel_hash_entry));
      if (!ok)
        zelk_report ("%F%P: oxel_hash_table_init failed: %E\n");
      set.ready = true;
    }
  if (oxel_hash_lookup (&set.table, name, true, true) == nullptr)
    zelk_report ("%F%P: oxel_hash_lookup failed: %E\n");
}

void
library_error_hook (const char *format, va_list args)
{
  if (zelk_run.config.fatal_warnings)
    zelk_run.config.make_executable = false;
  if (zelk_run.program.previous_error_handler != nullptr)
    zelk_run.program.previous_error_handler (format, args);
}

void
library_assert_hook (const char *format, const char *version, const char *file, int line)
{
  zelk_run.config.make_executable = false;
  if (zelk_run.program.previous_assert_handler != nullptr)
    zelk_run.program.previous_assert_handler (format, version, file, line);
}

// The emulation from ZELKEMULATION or the last -m.
const char *
choose_emulation (int argc, char **argv)
{
  const char *name = getenv ("ZELKEMULATION");
  if (name == nullptr)
    name = "elf64ppc_fbsd";
  static constexpr const char *mips[] = {
    "-mips1", "-mips2", "-mips3", "-mips4", "-mips5", "-mips32", "-mips32r2", "-mips32r3", "-mips32r5",
    "-mips32r6", "-mips64", "-mips64r2", "-mips64r3", "-mips64r5", "-mips64r6", "-m486",
  };
  for (int i = 1; i < argc; i++)
    {
      if (strncmp (argv[i], "-m", 2) != 0)
        continue;
      if (argv[i][2] == '\0')
        {
          if (i + 1 >= argc)
            zelk_report ("%F%P: missing argument to -m\n");
          name = argv[++i];
          continue;
        }
      bool skip = false;
      for (const char *m : mips)
        if (strcmp (argv[i], m) == 0)
          skip = true;
      if (!skip)
        name = argv[i] + 2;
    }
  return name;
}

void
set_up_sysroot (int argc, char **argv)
{
  const char *sysroot = "/";
  for (int i = 1; i < argc; i++)
    if (strncmp (argv[i], "--sysroot=", 10) == 0)
      sysroot = argv[i] + 10;
  if (strcmp (sysroot, "/") == 0)
    sysroot = "";
  zelk_run.program.sysroot = sysroot;
  if (*sysroot != '\0')
    {
      char *real = realpath (sysroot, nullptr);
      std::string canonical = real != nullptr ? real : sysroot;
      free (real);
      if (canonical.size () > 1 && canonical.back () == '/')
        canonical.pop_back ();
      zelk_run.program.canonical_sysroot = xstr_dup (canonical.c_str ());
      zelk_run.program.canonical_sysroot_len = (int) canonical.size ();
    }
}

void
set_defaults ()
{
  zelk_run.config.build_constructors = true;
  zelk_run.config.rpath_separator = ':';
  zelk_run.config.split_by_reloc = ~0ul;
  zelk_run.config.split_by_file = ~(oxel_size_type) 0;
  zelk_run.config.make_executable = true;
  zelk_run.config.magic_demand_paged = true;
  zelk_run.config.text_read_only = true;
  zelk_run.config.print_map_discarded = true;
  zelk_run.config.has_shared = true;
  zelk_run.command_line.warn_mismatch = true;
  zelk_run.command_line.warn_search_mismatch = true;
  zelk_run.command_line.check_section_addresses = -1;
  zelk_run.command_line.demangling = getenv ("COLLECT_NO_DEMANGLE") == nullptr;
  zelk_run.link_extra.relax_state = ~0u;
  zelk_run.link_extra.relax_pass = 1;
  zelk_run.link_extra.init_function = "_init";
  zelk_run.link_extra.fini_function = "_fini";
  // Room after the last tag for the ones only the final layout settles
  // (DT_RELACOUNT among them), the final DT_NULL apart.
  zelk_run.link_info.spare_dynamic_tags = 5;
  zelk_run.link_extra.keep_memory = true;
  // What the library keeps of its inputs while it links is bounded by
  // --max-cache-size, by default to nothing beyond what it must keep:
  // relocations read again come from the file's block cache for less than
  // holding every input's relocations for the whole link costs in memory.
  zelk_run.link_extra.max_cache_size = 0;
  zelk_run.link_extra.auto_import = true;
  zelk_run.link_info.input_tail = &zelk_run.link_info.first_input;
}

// The settings the options left beside the link information go into its
// fields where the library reads them; section garbage collection takes
// its own.
void
copy_settings_to_link_info ()
{
  zelk_run.link_info.symbolic = zelk_run.link_extra.symbolic;
  zelk_run.link_info.export_dynamic = zelk_run.link_extra.export_dynamic;
  zelk_run.link_info.dynamic_data = zelk_run.link_extra.dynamic_data;
  zelk_run.link_info.no_interpreter = zelk_run.link_extra.no_interpreter;
  zelk_run.link_info.create_default_symver = zelk_run.link_extra.default_symver;
  zelk_run.link_info.default_imported_symver = zelk_run.link_extra.default_imported_symver;
  zelk_run.link_info.allow_undefined_version = zelk_run.link_extra.allow_undefined_version;
  zelk_run.link_info.warn_alternate_em = zelk_run.link_extra.warn_alternate_em;
  zelk_run.link_info.traditional_format = zelk_run.link_extra.traditional_format;
  zelk_run.link_info.keep_memory = zelk_run.link_extra.keep_memory;
  zelk_run.link_info.max_cache_size = zelk_run.link_extra.max_cache_size;
  zelk_run.link_info.emit_relocs = zelk_run.link_extra.emitrelocations;
  zelk_run.link_info.strip_discarded = zelk_run.link_extra.strip_discarded;
  zelk_run.link_info.reduce_memory_overheads = zelk_run.link_extra.reduce_memory_overheads;
  zelk_run.link_info.optimize = zelk_run.link_extra.optimize;
  zelk_run.link_info.textrel_check = zelk_run.link_extra.textrel_check;
  zelk_run.link_info.warn_execstack = zelk_run.link_extra.execstack_warn;
  zelk_run.link_info.error_execstack = zelk_run.link_extra.execstack_error;
  zelk_run.link_info.no_warn_rwx_segments = !zelk_run.link_extra.rwx_warn;
  zelk_run.link_info.error_rwx_segments = zelk_run.link_extra.rwx_error;
  zelk_run.link_info.init_function = zelk_run.link_extra.init_function;
  zelk_run.link_info.fini_function = zelk_run.link_extra.fini_function;
  // zelk counts 1 as "ignore" and 2 as "report"; the library 0 error, 1 warning, 2 ignore.
  if (zelk_run.link_extra.unresolved_in_objects == 1)
    zelk_run.link_info.unresolved_in_objects = 2;
  else
    zelk_run.link_info.unresolved_in_objects = zelk_run.link_extra.warn_unresolved_syms ? 1 : 0;
}

// The dependency file of one output: the rule, then an empty rule per input.
void
write_dependency_file ()
{
  if (zelk_run.config.dependency_file == nullptr)
    return;
  if (!zelk_write_dependency_file (zelk_run.config.dependency_file))
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%F%P: cannot open dependency file %s: %E\n", zelk_run.config.dependency_file);
    }
}

// --force-exe-suffix: a copy named with ".exe" appended.
void
copy_with_exe_suffix ()
{
  const char *name = zelk_run.program.output_filename;
  size_t len = strlen (name);
  if (len >= 4 && (strcasecmp (name + len - 4, ".exe") == 0 || strcasecmp (name + len - 4, ".dll") == 0))
    return;
  std::string dst = std::string (name) + ".exe";
  int in = open (name, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    zelk_report ("%F%P: unable to open for source of copy `%s'\n", name);
  struct stat st;
  mode_t mode = fstat (in, &st) == 0 ? (st.st_mode & 0777) : 0777;
  int out = open (dst.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0)
    {
      close (in);
      zelk_report ("%F%P: unable to open for destination of copy `%s'\n", dst.c_str ());
    }
  char buffer[4096];
  bool failed = false;
  for (;;)
    {
      ssize_t n = read (in, buffer, sizeof buffer);
      if (n <= 0)
        {
          failed = n < 0;
          break;
        }
      if (write (out, buffer, (size_t) n) != n)
        {
          zelk_report ("%P: error writing file `%s'\n", dst.c_str ());
          failed = true;
          break;
        }
    }
  close (in);
  if (close (out) != 0)
    {
      zelk_report ("%P: error closing file `%s'\n", dst.c_str ());
      failed = true;
    }
  if (failed)
    {
      // A partial copy is no copy.
      unlink (dst.c_str ());
      xquit (1);
    }
}
}

namespace
{
// A map file that already held text is written over in place and cut to
// what this link wrote once it is done (or the link ends early): a
// relinking build writes its map over the last one, and both cutting away
// the old text at the start and giving each page of the new text a fresh
// page of the file cost more than the writes themselves.
bool map_written_over;

// Cuts the map file to the text written so far. Returns false, with the
// reason in errno, when that fails.
bool
end_map_here ()
{
  FILE *map = zelk_run.config.map_file;
  if (map == nullptr || (!map_written_over && !zelk_map_room_taken ()))
    return true;
  zelk_map_window_abandon (map);
  // What reached the file, even after a failed write: the kept position of
  // the file, not the stream's, which counts what it could not write.
  fflush (map);
  int fd = fileno (map);
  off_t written = lseek (fd, 0, SEEK_CUR);
  struct stat st;
  bool known = written >= 0 && fstat (fd, &st) == 0;
  if (!map_written_over)
    {
      // The room taken past the text of a fresh file goes, and never any
      // of the text.
      if (known)
        zelk_map_room_give_back ((uint64_t) (st.st_size > written ? st.st_size : written));
      return true;
    }
  if (!known)
    return false;
  // Only ever shortened: a file-size limit is never crossed here.
  return st.st_size <= written || ftruncate (fd, written) == 0;
}

FILE *
open_map_for_writing (const char *name)
{
  int fd = open (name, O_WRONLY | O_CREAT, 0666);
  if (fd < 0)
    return nullptr;
  struct stat st;
  bool regular = fstat (fd, &st) == 0 && S_ISREG (st.st_mode);
  bool over = regular && st.st_size > 0;
  FILE *map = fdopen (fd, "w");
  if (map == nullptr)
    {
      int error = errno;
      close (fd);
      errno = error;
      return nullptr;
    }
  map_written_over = over;
  if (regular && !over)
    zelk_map_room_fresh_file (fd);
  return map;
}
}

void
zelk_exit_cleanup ()
{
  lang_stop_reading_ahead ();
  // Whatever ended the link, the map holds no text of an earlier one.
  end_map_here ();
  // No more room for an output that is removed or kept as it is.
  zelk_output_room_give_back ();
  if (zelk_run.link_info.output_file != nullptr)
    {
      oxel_close_without_writing (zelk_run.link_info.output_file);
      zelk_run.link_info.output_file = nullptr;
    }
  if (zelk_run.link_info.import_library != nullptr)
    {
      // Not written: a failed link leaves no empty import library behind.
      oxel_close_without_writing (zelk_run.link_info.import_library);
      zelk_run.link_info.import_library = nullptr;
      remove_if_regular_file (zelk_run.command_line.out_implib_filename);
    }
  zelkplugin_cleanup ();
  if (zelk_run.program.output_unfinished != nullptr)
    {
      remove_if_regular_file (zelk_run.program.output_unfinished);
      free (zelk_run.program.output_unfinished);
      zelk_run.program.output_unfinished = nullptr;
    }
  if (zelk_run.program.output_temporary != nullptr)
    {
      remove_if_regular_file (zelk_run.program.output_temporary);
      free (zelk_run.program.output_temporary);
      zelk_run.program.output_temporary = nullptr;
    }
}

namespace
{
// A device named as the output keeps its node: it takes the bytes of an
// output written elsewhere, never a renamed file in its place.
bool
names_a_device (const char *name)
{
  struct stat st;
  return stat (name, &st) == 0 && (S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode));
}

// Writes the bytes of the file WRITTEN into DEVICE; errno tells why not.
bool
copy_into_device (const char *written, const char *device)
{
  int in = open (written, O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return false;
  int out = open (device, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0)
    {
      int saved = errno;
      close (in);
      errno = saved;
      return false;
    }
  std::vector<char> buffer (64 * 1024);
  bool ok = true;
  for (;;)
    {
      ssize_t n = read (in, buffer.data (), buffer.size ());
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        {
          ok = n == 0;
          break;
        }
      for (ssize_t done = 0; ok && done < n;)
        {
          ssize_t w = write (out, buffer.data () + done, (size_t) (n - done));
          if (w < 0 && errno == EINTR)
            continue;
          if (w <= 0)
            {
              if (w == 0)
                errno = ENOSPC;
              ok = false;
            }
          else
            done += w;
        }
      if (!ok)
        break;
    }
  int saved = errno;
  close (in);
  if (close (out) != 0 && ok)
    {
      saved = errno;
      ok = false;
    }
  errno = saved;
  return ok;
}
}

const char *
zelk_output_write_name ()
{
  // An existing output that is not a regular file is opened where it is
  // (a FIFO or a directory cannot take an ELF file). A relocatable link may
  // have to read its output back to add an object-only section: a device
  // then gets the output written in the temporary directory (never a file
  // of ours beside its node), and takes its bytes once it is complete.
  struct stat st;
  const char *output = zelk_run.program.output_filename;
  bool exists = zelk_run.program.output_temporary == nullptr && stat (output, &st) == 0;
  bool device = exists && (S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode))
                && zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE;
  if (exists && !device && !S_ISREG (st.st_mode))
    return output;
  if (zelk_run.program.output_temporary == nullptr)
    {
      std::string dir = ".";
      const char *slash = strrchr (output, '/');
      if (device)
        dir = temp_dir_choose ();
      else if (slash != nullptr)
        dir.assign (output, (size_t) (slash - output + (slash == output)));
      std::string templ = dir + (dir.ends_with ('/') ? "" : "/") + ".zelkXXXXXX";
      char *name = xstr_dup (templ.c_str ());
      int fd = mkostemp (name, O_CLOEXEC);
      if (fd < 0)
        {
          free (name);
          return nullptr;
        }
      if (!zelk_output_room_fresh_file (fd))
        close (fd);
      zelk_run.program.output_temporary = name;
    }
  return zelk_run.program.output_temporary;
}

bool
zelk_place_output (const char *written)
{
  const char *output = zelk_run.program.output_filename;
  if (names_a_device (output))
    {
      bool ok = copy_into_device (written, output);
      int saved = errno;
      unlink (written);
      errno = saved;
      return ok;
    }
  // The output keeps the permissions a new file of its own would get.
  mode_t mask = umask (0);
  umask (mask);
  bool executable = zelk_run.config.make_executable && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE;
  chmod (written, (executable ? 0777 : 0666) & ~mask);
  return rename (written, output) == 0;
}

bool
zelk_commit_output_file ()
{
  if (zelk_run.program.output_temporary == nullptr)
    return true;
  if (!zelk_place_output (zelk_run.program.output_temporary))
    return false;
  free (zelk_run.program.output_temporary);
  zelk_run.program.output_temporary = nullptr;
  return true;
}

const char *
zelk_note_dependency_file (const char *name)
{
  char *copy = xstr_dup (name);
  zelk_run.program.dependency_list.push_back (copy);
  return copy;
}

bool
zelk_write_dependency_file (const char *path)
{
  FILE *f = fopen (path, "w");
  if (f == nullptr)
    return false;
  make_quote_file_name (f, zelk_run.program.output_filename);
  fputc (':', f);
  for (const char *name : zelk_run.program.dependency_list)
    {
      fputs (" \\\n  ", f);
      make_quote_file_name (f, name);
    }
  fputc ('\n', f);
  for (const char *name : zelk_run.program.dependency_list)
    {
      fputc ('\n', f);
      make_quote_file_name (f, name);
      fputs (":\n", f);
    }
  return fclose (f) == 0;
}

void
zelk_add_traced_symbol (const char *name)
{
  add_to_set (zelk_run.program.traced_set, name, 61);
  zelk_run.link_info.traced_names = &zelk_run.program.traced_set.table;
}

void
zelk_add_wrapped_symbol (const char *name)
{
  add_to_set (zelk_run.program.wrapped_set, name, 61);
  zelk_run.link_info.wrapped_names = &zelk_run.program.wrapped_set.table;
}

void
zelk_add_ignored_symbol (oxel_link_info *, const char *name)
{
  add_to_set (zelk_run.program.ignored_set, name, 61);
}

bool
zelk_symbol_ignored (const char *name)
{
  zelk_name_set &set = zelk_run.program.ignored_set;
  return set.ready && oxel_hash_lookup (&set.table, name, false, false) != nullptr;
}

bool
zelk_symbol_traced (const char *name)
{
  zelk_name_set &set = zelk_run.program.traced_set;
  return set.ready && oxel_hash_lookup (&set.table, name, false, false) != nullptr;
}

void
zelk_read_retain_symbols_file (const char *name)
{
  if (zelk_run.link_info.strip_mode == 2)
    {
      zelk_report ("%X%P: error: duplicate retain-symbols-file\n");
      return;
    }
  FILE *f = fopen (name, "r");
  if (f == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%X%P: %s: %E\n", name);
      return;
    }
  if (!zelk_run.program.retained_set.ready)
    {
      if (!oxel_hash_table_init (&zelk_run.program.retained_set.table, oxel_hash_make_entry, sizeof (oxel_hash_entry)))
        zelk_report ("%F%P: oxel_hash_table_init failed: %E\n");
      zelk_run.program.retained_set.ready = true;
    }
  std::string word;
  word.reserve (100);
  int c;
  do
    {
      c = fgetc (f);
      if (c != EOF && !isspace (c))
        {
          word += (char) c;
          continue;
        }
      if (!word.empty ())
        {
          if (oxel_hash_lookup (&zelk_run.program.retained_set.table, word.c_str (), true, true) == nullptr)
            zelk_report ("%F%P: oxel_hash_lookup for insertion failed: %E\n");
          word.clear ();
        }
    }
  while (c != EOF);
  if (zelk_run.link_info.strip_mode != 0)
    zelk_report ("%P: `-retain-symbols-file' overrides `-s' and `-S'\n");
  zelk_run.link_info.strip_mode = 2;
  zelk_run.link_info.keep_names = &zelk_run.program.retained_set.table;
  fclose (f);
}

void
zelk_print_script_file ()
{
  FILE *f = ldlex_current_file ();
  if (f == nullptr)
    return;
  rewind (f);
  char buffer[8192];
  size_t n;
  while ((n = fread (buffer, 1, sizeof buffer, f)) > 0)
    fwrite (buffer, 1, n, stdout);
  rewind (f);
}

void
lang_set_output_file_name (const char *name, bool from_script)
{
  if (from_script && zelk_run.program.output_name_set)
    return;
  zelk_run.program.output_filename = name;
  zelk_run.program.output_name_set = true;
  zelk_run.program.output_name_from_cmdline = !from_script;
}

const char *
lang_output_target_name ()
{
  if (zelk_run.lang.output_format_name != nullptr)
    return zelk_run.lang.output_format_name;
  if (zelk_run.lang.current_target != nullptr && zelk_run.lang.default_target != nullptr
      && strcmp (zelk_run.lang.current_target, zelk_run.lang.default_target) != 0)
    return zelk_run.lang.current_target;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.input_file_chain.head); p != nullptr;
       p = p->next_real_file)
    if ((p->flags & INPUT_REAL) != 0 && p->the_oxel != nullptr && p->the_oxel->vector != nullptr)
      return p->the_oxel->vector->name;
  return zelk_run.lang.default_target;
}

namespace
{
// Start-up: the clock for --stats, the locale, the program name for
// messages, and response files expanded in place.
void
start_up (int *argc, char ***argv)
{
  zelk_run.program.start_time = cpu_time_used_us ();
  setlocale (LC_CTYPE, "");
  setlocale (LC_MESSAGES, "");
  zelk_run.program.name = (*argv)[0];
  xmem_set_program_name (zelk_run.program.name);
  xquit_check_standard_output ();
  argv_expand_at_files (argc, argv);
}

void
initialise_library ()
{
  if (oxel_library_init () != 272)
    zelk_report ("%F%P: fatal error: liboxel ABI mismatch\n");
  oxel_record_program_name (zelk_run.program.name);
}

// A library assertion fails the link (a warning too under
// --fatal-warnings); the exit handlers remove what a failed link leaves.
void
install_hooks ()
{
  zelk_run.program.previous_assert_handler = oxel_replace_assert_handler (library_assert_hook);
  zelk_run.program.previous_error_handler = oxel_replace_error_handler (library_error_hook);
  xquit_register_hook (zelk_exit_cleanup);
  xquit_register_hook (cmdline_remove_object_only_files);
}

void
choose_default_format ()
{
  if (!oxel_choose_default_target (ZELK_DEFAULT_TRIPLE))
    {
      zelk_report ("%X%P: can't set OXEL default target to `%s': %E\n", ZELK_DEFAULT_TRIPLE);
      xquit (1);
    }
}

void
parse_command_line (int argc, char **argv)
{
  lang_start_statement_tree (false);
  ldexp_init (false);
  zelkemul_prepare_defaults ();
  zelk_run.program.has_input_file = false;
  zelk_parse_options (argc, argv);
}

void
start_plugins_and_symbols ()
{
  if (zelk_run.config.hash_table_size != 0)
    oxel_hash_choose_default_size (zelk_run.config.hash_table_size);
  zelkplugin_start_all ();
  zelkemul_predefine_symbols ();
}

// The default script of the command line, else the emulation's built-in
// one; the built-in text is returned for --verbose to show.
const char *
read_script ()
{
  if (zelk_run.program.script_in_use == nullptr && zelk_run.command_line.default_script != nullptr)
    {
      FILE *f = zelk_open_script_file (zelk_run.command_line.default_script, SCRIPT_MAIN);
      zelk_run.program.script_in_use = zelk_run.command_line.default_script;
      zelk_parse_file (f, zelk_run.command_line.default_script, PARSE_SCRIPT);
    }
  const char *builtin = nullptr;
  if (zelk_run.program.script_in_use == nullptr)
    {
      bool is_file = false;
      builtin = zelkemul_builtin_script (&is_file);
      if (builtin != nullptr && is_file)
        {
          FILE *f = zelk_open_script_file (builtin, SCRIPT_DEFAULT);
          zelk_run.program.script_in_use = builtin;
          zelk_parse_file (f, builtin, PARSE_SCRIPT);
          builtin = nullptr;
        }
      else if (builtin != nullptr)
        zelk_parse_string (builtin, "built in linker script", 1, PARSE_SCRIPT);
    }
  return builtin;
}

void
show_script (const char *builtin)
{
  if (!zelk_run.command_line.verbose)
    return;
  if (zelk_run.program.script_in_use != nullptr)
    zelk_inform ("using external linker script: %s", zelk_run.program.script_in_use);
  else
    zelk_inform ("using internal linker script:");
  zelk_inform ("\n==================================================\n");
  if (zelk_run.program.script_in_use != nullptr)
    zelk_print_script_file ();
  else if (builtin != nullptr)
    zelk_inform ("%s", builtin);
  zelk_inform ("\n==================================================\n");
}

void
read_section_ordering_file ()
{
  if (zelk_run.command_line.section_ordering_file == nullptr)
    return;
  FILE *f = zelk_open_script_file (zelk_run.command_line.section_ordering_file);
  if (zelk_run.command_line.verbose)
    {
      char buffer[8192];
      size_t n;
      while ((n = fread (buffer, 1, sizeof buffer, f)) > 0)
        fwrite (buffer, 1, n, stdout);
      rewind (f);
    }
  zelk_parse_file (f, zelk_run.command_line.section_ordering_file, PARSE_SECTION_ORDERING);
}

// The requests that end the run before any link, and the option
// combinations that cannot link.
void
check_link_request (int argc)
{
  if (argc == 2 && zelk_run.command_line.version_printed)
    xquit (0);
  if (zelk_run.command_line.no_define_common && zelk_run.link_info.output_kind != OXEL_OUTPUT_SHARED)
    zelk_report ("%F%P: --no-define-common may not be used without -shared\n");
  if (!zelk_run.program.has_input_file)
    {
      if (zelk_run.command_line.version_printed || zelk_run.command_line.print_output_format)
        xquit (0);
      zelk_flush_deferred_warnings ();
      zelk_report ("%F%P: no input files\n");
    }
}

void
settle_settings ()
{
  if (zelk_run.command_line.verbose)
    zelk_inform ("%P: mode %s\n", zelk_run.program.emulation->name);
  zelkemul_cmdline_parsed ();
  copy_settings_to_link_info ();
  zelk_flush_deferred_warnings ();
}

void
open_map_file ()
{
  if (zelk_run.config.map_filename == nullptr)
    return;
  if (strcmp (zelk_run.config.map_filename, "-") == 0)
    zelk_run.config.map_file = stdout;
  else
    {
      zelk_run.config.map_file = open_map_for_writing (zelk_run.config.map_filename);
      if (zelk_run.config.map_file == nullptr)
        {
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          zelk_report ("%F%P: cannot open map file %s: %E\n", zelk_run.config.map_filename);
        }
    }
  zelk_run.link_extra.has_map = true;
  if (zelk_run.config.print_map_locals)
    zelk_run.link_info.output_local_symbol = lang_note_output_local;
}

// The executable mark, and the compression wanted for debug sections,
// limited to what the output format accepts.
void
set_output_flags ()
{
  oxel *out = zelk_run.link_info.output_file;
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    out->flags |= EXEC_P & out->vector->file_flags_mask;
  else
    out->flags &= ~EXEC_P;
  if (zelk_run.link_extra.compress_debug != OXEL_COMPRESSION_NONE)
    {
      flagword wanted = OXEL_COMPRESS;
      if (zelk_run.link_extra.compress_debug != OXEL_COMPRESSION_ZLIB_LEGACY)
        wanted |= OXEL_COMPRESS_ELF_HEADER;
      if (zelk_run.link_extra.compress_debug == OXEL_COMPRESSION_ZSTD)
        wanted |= OXEL_COMPRESS_ZSTD;
      out->flags |= wanted & out->vector->file_flags_mask;
    }
}

// A map file that could not be written whole fails the link as one that
// could not be opened does: a build must not take a truncated map for a
// good one. What was written stays in the file.
void
check_map_file_written ()
{
  FILE *map = zelk_run.config.map_file;
  if (map == nullptr || map == stdout)
    return;
  int error = fflush (map) != 0 ? errno : 0;
  if (error == 0 && !end_map_here ())
    error = errno;
  if (zelk_map_write_error () != 0)
    error = zelk_map_write_error ();
  else if (error == 0 && ferror (map))
    error = EIO;
  if (error == 0)
    return;
  errno = error;
  oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
  zelk_report ("%F%P: cannot write map file %s: %E\n", zelk_run.config.map_filename);
}

void
write_reports ()
{
  if (zelk_run.config.map_file != nullptr)
    {
      // The cross references are gathered while the listing is written.
      if (zelk_run.command_line.cref)
        zelkcref_gather_ahead ();
      lang_write_map ();
    }
  if (zelk_run.command_line.cref)
    zelkcref_print (zelk_run.config.map_file != nullptr ? zelk_run.config.map_file : stdout);
  if (zelk_run.lang.nocrossref_list != nullptr)
    zelkcref_check_nocrossrefs ();
  if (zelk_run.command_line.print_memory_usage)
    lang_print_memory_usage ();
  check_map_file_written ();
}

// A link without errors (or a forced one) closes, and so writes, the
// output and puts it in its place; the exit handler then keeps it.
[[noreturn]] void
close_output_and_exit ()
{
  oxel *out = zelk_run.link_info.output_file;
  zelk_run.link_info.output_file = nullptr;
  if (out != nullptr && !oxel_close_file (out))
    zelk_report ("%F%P: %s: final close failed: %E\n", zelk_run.program.output_filename);
  // The output is written: the room past its end goes.
  zelk_output_room_give_back ();
  // An output that gets an object-only section is read back and takes its
  // place only once it has the section.
  if (zelk_run.config.emit_gnu_object_only)
    {
      zelk_run.program.output_unfinished = zelk_run.program.output_temporary;
      zelk_run.program.output_temporary = nullptr;
    }
  else if (!zelk_commit_output_file ())
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%F%P: %s: final close failed: %E\n", zelk_run.program.output_filename);
    }
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE && zelk_run.command_line.force_exe_suffix)
    copy_with_exe_suffix ();
  if (zelk_run.config.emit_gnu_object_only)
    cmdline_get_object_only_input_files ();
  if (zelk_run.config.stats)
    {
      fflush (stdout);
      int64_t used = cpu_time_used_us () - zelk_run.program.start_time;
      fprintf (stderr, "%s: total time in link: %ld.%06ld\n", zelk_run.program.name, (long) (used / 1000000),
               (long) (used % 1000000));
    }
  zelk_run.program.output_filename = nullptr;
  xquit (0);
}
}

int
zelk_main (int argc, char **argv)
{
  // Clock, locale, program name, response files.
  start_up (&argc, &argv);
  // The library, checked against the ABI this program was built for.
  initialise_library ();
  // Library assertion and error hooks; the exit handlers.
  install_hooks ();
  // --sysroot, before any option names a file inside it.
  set_up_sysroot (argc, argv);
  // The library's default format from the configured triple.
  choose_default_format ();
  // Settings and link information take their defaults.
  set_defaults ();
  // The emulation, then its default target.
  zelkemul_select (choose_emulation (argc, argv));
  zelk_run.lang.default_target = zelkemul_pick_target_name (argc, argv);
  zelk_run.lang.current_target = zelk_run.lang.default_target;
  // Options fill the settings and queue the inputs and scripts they name.
  parse_command_line (argc, argv);
  // Plugins, and the symbols the emulation defines before any script.
  start_plugins_and_symbols ();
  // The main script, shown with --verbose.
  const char *builtin = read_script ();
  show_script (builtin);
  // The section-ordering file, spliced in when the link starts.
  read_section_ordering_file ();
  // Only one member of each section group is kept, unless a relocatable
  // output keeps them all.
  zelk_run.link_extra.resolve_section_groups
    = zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE || zelk_run.command_line.force_group_allocation;
  // --print-output-format.
  if (zelk_run.command_line.print_output_format)
    zelk_inform ("%s\n", lang_output_target_name ());
  // The output-file statement.
  lang_add_output_file (zelk_run.program.output_filename);
  // Checkpoint: stop when there is nothing to link or the options conflict.
  check_link_request (argc);
  // The emulation settles the parsed settings; the link information gets them.
  settle_settings ();
  // The map file, when one is asked for.
  open_map_file ();
  // The link: every phase from opening the output to the entry address.
  lang_link_sequence ();
  // Executable mark and debug-section compression of the output.
  set_output_flags ();
  // The tables of symbols and sections are made: blocks of small chunks
  // made ahead for them would only count against the output's writing.
  chunk_pool_give_back_made_ahead ();
  // Section contents, through the library.
  zelk_write_output ();
  // Map, cross references, memory usage.
  write_reports ();
  // The expression evaluator and the statement-tree tables are done.
  ldexp_finish (false);
  lang_release_tables ();
  // The dependency file, when one is asked for.
  write_dependency_file ();
  // Checkpoint: the output is kept only when the link made no errors or
  // --noinhibit-exec forces it; otherwise the exit handler removes it.
  if (zelk_run.config.make_executable || zelk_run.command_line.noinhibit_exec)
    close_output_and_exit ();
  if (zelk_run.command_line.verbose)
    zelk_report ("%P: link errors found, deleting executable `%s'\n", zelk_run.program.output_filename);
  xquit (1);
}

// Object-only sections. An object may carry, in ".gnu_object_only", a whole
// plain object beside its compiler intermediate code. With plugins the
// plain object is extracted to a temporary file and linked as one more
// input. A relocatable link whose inputs mix plain objects with
// intermediate code (or hold such mixed objects) has to keep the plain code
// for the final link: after the main output is written, the plain objects
// and the extracted contents are linked a second time, on their own, into a
// temporary object, and the main output is rewritten with that object as its
// own ".gnu_object_only" section.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ctor.h"
#include "emul.h"
#include "filenames.h"
#include "object-only.h"
#include "phases.h"
#include "state.h"
#include "tempfiles.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
cmdline_union_type *
new_entry (cmdline_enum_type kind, const char *filename, oxel *file)
{
  auto *e = static_cast<cmdline_union_type *> (xmem_alloc_zeroed (1, sizeof (cmdline_union_type)));
  e->kind = kind;
  e->filename = filename;
  e->file = file;
  return e;
}

const char *
archive_name (const oxel *member)
{
  return member->containing_archive->filename;
}

// The object-only contents of FILE in a new temporary file, remembered for
// removal at exit.
const char *
extract (oxel *file)
{
  char *path = oxel_dump_object_only_section (file);
  if (path == nullptr)
    zelk_report ("%P%F: cannot extract object-only section from %pB: %E\n", file);
  cmdline_union_type *e = new_entry (cmdline_is_file_enum, path, nullptr);
  e->next = zelk_run.lang.object_only_temporaries;
  zelk_run.lang.object_only_temporaries = e;
  return path;
}

// A plugin examined FILE: its object-only contents join the link as an
// input of their own.
void
load_extracted (const char *path)
{
  lang_input_statement_type *entry = lang_make_input_statement (path, lang_input_file_is_file_enum, nullptr,
                                                                nullptr);
  zelkfile_open_input (entry);
  oxel *file = entry->the_oxel;
  if (file == nullptr)
    return;
  if (!oxel_probe_format (file, OXEL_KIND_OBJECT))
    zelk_report ("%F%P: %pB: file not recognized: %E\n", file);
  if (zelk_run.command_line.trace_files != 0 || zelk_run.command_line.verbose)
    zelk_inform ("%pI\n", entry);
  lang_chain_input_file (entry);
  if (!oxel_link_enter_symbols (file, &zelk_run.link_info))
    zelk_report ("%F%P: %pB: error adding symbols: %E\n", file);
  entry->flags |= INPUT_LOADED;
}

bool
same_member (const oxel *a, const oxel *b)
{
  return a->member_offset == b->member_offset && file_name_compare (archive_name (a), archive_name (b)) == 0
         && file_name_compare (a->filename, b->filename) == 0;
}

void
print_list (const cmdline_union_type *list)
{
  for (const cmdline_union_type *e = list; e != nullptr; e = e->next)
    switch (e->kind)
      {
      case cmdline_is_file_enum: zelk_inform (" %s", e->filename); break;
      case cmdline_is_oxel_enum: zelk_inform (" [%pB]", e->file); break;
      default: ZELK_ABORT ();
      }
  zelk_inform ("\n");
}

// Step 1 of the pass: the linker's lists start again, empty, for a link of
// the object-only inputs alone.
void
restart_lists (const char *output)
{
  lang_set_output_file_name (output, false);
  zelk_run.link_info.first_input = nullptr;
  zelk_run.link_info.input_tail = &zelk_run.link_info.first_input;
  zelk_run.link_info.link_table = nullptr;
  lang_restart_statement_tree ();
  lang_statement_list_clear (&zelk_run.lang.constructor_list);
  zelk_run.lang.phdr_list = nullptr;
  zelk_run.lang.nocrossref_list = nullptr;
  zelk_run.lang.default_common_section = nullptr;
  lang_add_output_file (output);
  if (!oxel_linked_once_table_open ())
    zelk_report ("%P%F: Failed to create hash table\n");
}

// Step 2: one input statement per listed file; one per archive for its
// listed members, which the archive's loading then picks out.
void
make_input_statements ()
{
  zelk_run.config.emitting_gnu_object_only = true;
  zelk_run.input_flags.whole_archive = true;
  for (cmdline_union_type *e = zelk_run.lang.object_only_files; e != nullptr; e = e->next)
    {
      const char *name = e->filename;
      if (e->kind == cmdline_is_oxel_enum)
        {
          if (e->file->containing_archive != nullptr)
            ZELK_ABORT ();
          name = e->file->filename;
        }
      lang_make_input_statement (name, lang_input_file_is_file_enum, nullptr, nullptr);
    }
  const char *last = nullptr;
  for (cmdline_union_type *e = zelk_run.lang.object_only_members; e != nullptr; e = e->next)
    {
      const char *name = archive_name (e->file);
      if (last != nullptr && file_name_compare (last, name) == 0)
        continue;
      lang_make_input_statement (name, lang_input_file_is_file_enum, nullptr, nullptr);
      last = name;
    }
}

// Step 3: the phases of a relocatable link over those inputs.
void
run_link ()
{
  zelk_run.lang.current_target = zelk_run.lang.default_target;
  lang_visit_all_statements (lang_open_output_file);
  if (zelk_run.link_info.output_file == nullptr)
    ZELK_ABORT ();
  zelkemul_make_output_statements ();
  zelk_run.lang.statement_iteration++;
  lang_open_inputs (zelk_run.lang.statement_list.head, nullptr, OPEN_NORMAL);
  zelkemul_inputs_opened ();
  oxel_linked_once_table_close ();
  lang_check_input_compatibility ();
  lang_allocate_commons ();
  lang_apply_sort_section_option (zelk_run.lang.statement_list.head);
  zelk_run.lang.statement_iteration++;
  lang_place_input_sections (zelk_run.lang.statement_list.head, nullptr, nullptr);
  lang_start_statement_change_log ();
  lang_place_orphan_sections ();
  lang_stop_statement_change_log ();
  zelkemul_before_section_sizing ();
  lang_size_all_sections (nullptr, zelk_run.link_extra.relax_state > 1);
  zelkemul_sections_allocated ();
  zelkemul_link_finish ();
  if (zelk_run.command_line.check_section_addresses != 0)
    lang_check_output_addresses ();
  lang_set_entry_address ();
  zelk_write_output ();
  lang_release_tables ();
  zelkfile_release ();
}

// Step 4: the object written by the pass, in memory; the file goes.
std::vector<oxel_byte>
take_pass_output (const char *path)
{
  oxel *out = zelk_run.link_info.output_file;
  zelk_run.link_info.output_file = nullptr;
  if (!oxel_close_file (out) || !zelk_commit_output_file ())
    {
      if (oxel_last_error () == OXEL_ERROR_NONE)
        oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%P%F:%s: final close failed on object-only output: %E\n", path);
    }
  int fd = open (path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%P%F:%s: cannot open object-only output: %E\n", path);
    }
  struct stat st;
  if (fstat (fd, &st) != 0)
    {
      close (fd);
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%P%F:%s: cannot stat object-only output: %E\n", path);
    }
  std::vector<oxel_byte> bytes ((size_t) st.st_size);
  size_t done = 0;
  while (done < bytes.size ())
    {
      ssize_t got = read (fd, bytes.data () + done, bytes.size () - done);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        {
          close (fd);
          oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
          zelk_report ("%P%F:%s: read failed on object-only output: %E\n", path);
        }
      done += (size_t) got;
    }
  close (fd);
  unlink (path);
  return bytes;
}

// What a copy of one object into another needs along the way.
struct copy_record
{
  oxel *input;
  oxel *output;
  asymbol **symbols;
  bool done;
};

void
setup_section (copy_record &c, asection *isec)
{
  if (c.done || isec == c.input->object_only_section)
    return;
  asection *osec = oxel_add_section_with_flags (c.output, isec->name, isec->flags);
  if (osec == nullptr || !oxel_assign_section_size (osec, isec->size))
    {
      c.done = true;
      zelk_report ("%P%F: setup_section: %s: %s\n", isec->name, "failed to create output section");
    }
  osec->vma = isec->vma;
  osec->lma = isec->lma;
  osec->align_log2 = isec->align_log2;
  osec->entry_size = isec->entry_size;
  isec->offset_in_output = 0;
  isec->output_section = osec;
  if ((isec->flags & GROUP) != 0)
    {
      asymbol *key = oxel_group_key_symbol (isec, c.symbols);
      if (key != nullptr)
        {
          key->flags |= SYMBOL_KEEP;
          if (c.output->vector->flavour == OXEL_FLAVOUR_ELF)
            oxel_elf_set_group_symbol (osec, key);
        }
    }
  if (!oxel_copy_private_section_data (c.input, isec, c.output, osec))
    {
      c.done = true;
      zelk_report ("%P%F: setup_section: %s: %s\n", isec->name, "failed to copy private data");
    }
}

void
copy_section (copy_record &c, asection *isec)
{
  if (c.done || isec == c.input->object_only_section || (isec->flags & GROUP) != 0 || isec->size == 0
      || isec->output_section == nullptr)
    return;
  asection *osec = isec->output_section;
  long bound = oxel_reloc_bound (c.input, isec);
  if (bound < 0)
    {
      if (oxel_last_error () != OXEL_ERROR_BAD_OPERATION)
        zelk_report ("%P%F: copy_section: %s: %s\n", oxel_error_text (oxel_last_error ()), isec->name);
      oxel_replace_relocs (c.output, osec, nullptr, 0);
    }
  else if (bound == 0)
    oxel_replace_relocs (c.output, osec, nullptr, 0);
  else
    {
      // The writer reads the array when the output is closed.
      auto **relocs = static_cast<arelent **> (oxel_arena_alloc (c.output, (oxel_size_type) bound + sizeof (arelent *)));
      if (relocs == nullptr)
        zelk_report ("%P%F: copy_section: %s: %s\n", oxel_error_text (oxel_last_error ()), isec->name);
      long count = oxel_read_relocs (c.input, isec, relocs, c.symbols);
      if (count < 0)
        zelk_report ("%P%F: copy_section: %s: %s\n", "relocation count is negative", isec->name);
      oxel_replace_relocs (c.output, osec, count == 0 ? nullptr : relocs, (unsigned) count);
    }
  if ((isec->flags & CONTENTS) != 0)
    {
      oxel_byte *contents = nullptr;
      bool ok = oxel_read_entire_section (c.input, isec, &contents)
                && oxel_write_section_contents (c.output, osec, contents, 0, isec->size);
      free (contents);
      if (!ok)
        zelk_report ("%P%F: copy_section: %s: %s\n", oxel_error_text (oxel_last_error ()), isec->name);
    }
}

// Step 5: INPUT, the main output read back, copied into OUTPUT with the
// object BYTES as its ".gnu_object_only" section; null on success, else
// the step that failed, or "" when the library's error says why.
const char *
copy_with_object_only (oxel *input, oxel *output, const std::vector<oxel_byte> &bytes)
{
  if (!oxel_assign_format (output, OXEL_KIND_OBJECT)
      || !oxel_assign_file_flags (output, input->flags & output->vector->file_flags_mask)
      || !oxel_assign_start_address (output, input->start_address)
      || (oxel_arch_of (input) != OXEL_ARCH_UNKNOWN
          && !oxel_set_machine (output, oxel_arch_of (input), oxel_mach_of (input))))
    return "error copying private header data";
  long bound = oxel_symtab_bound (input);
  if (bound < 0)
    return "";
  // Relocations keep pointers into the symbol array until the output is
  // written: it lives in the output's arena.
  auto **symbols = static_cast<asymbol **> (oxel_arena_alloc (output, (oxel_size_type) bound + sizeof (asymbol *)));
  if (symbols == nullptr)
    return "";
  long count = oxel_read_symtab (input, symbols);
  if (count < 0)
    return "";
  symbols[count] = nullptr;

  copy_record c { input, output, symbols, false };
  for (asection *s = input->sections; s != nullptr; s = s->next)
    setup_section (c, s);
  if (!oxel_copy_private_header_data (input, output))
    return "error copying private header data";
  asection *section = oxel_add_section_with_flags (output, ".gnu_object_only", 0x100128);
  if (section == nullptr)
    return "can't create object-only section";
  if (!oxel_assign_section_size (section, bytes.size ()))
    return "can't set object-only section size";

  // The output's table leaves out the symbols of the input's own
  // object-only section, which the copy drops.
  std::vector<asymbol *> kept;
  for (long i = 0; i < count; i++)
    if (symbols[i]->section != input->object_only_section || input->object_only_section == nullptr)
      kept.push_back (symbols[i]);
  kept.push_back (nullptr);
  auto *table = static_cast<asymbol **> (oxel_arena_alloc (output, kept.size () * sizeof (asymbol *)));
  if (table == nullptr)
    return "";
  memcpy (table, kept.data (), kept.size () * sizeof (asymbol *));
  if (!oxel_assign_symbol_table (output, table, (unsigned) kept.size () - 1))
    return "";
  for (asection *s = input->sections; s != nullptr; s = s->next)
    copy_section (c, s);
  if (c.done)
    return "error copying sections";
  if (!bytes.empty () && !oxel_write_section_contents (output, section, bytes.data (), 0, bytes.size ()))
    return "error adding object-only section";
  if (!oxel_copy_private_file_data (input, output))
    return "error copying private OXEL data";
  return nullptr;
}

void
add_object_only_section (const char *format, const std::vector<oxel_byte> &bytes)
{
  // The main output has not taken its place yet: it is read back from where
  // it was written, and the rewritten copy takes the place once.
  const char *output_name = zelk_run.program.output_filename;
  const char *written
    = zelk_run.program.output_unfinished != nullptr ? zelk_run.program.output_unfinished : output_name;
  oxel *input = oxel_open_for_reading (written, format);
  if (input != nullptr && oxel_assign_file_name (input, output_name) == nullptr)
    {
      oxel_close_file (input);
      input = nullptr;
    }
  if (input == nullptr || !oxel_probe_format (input, OXEL_KIND_OBJECT))
    zelk_report ("%P%F: failed to add object-only section: %s\n", oxel_error_text (oxel_last_error ()));
  // Beside the output, or in the temporary directory for a device output:
  // no file of ours goes beside a device node.
  std::string templ = "./";
  const char *slash = strrchr (output_name, '/');
  struct stat st;
  bool device = stat (output_name, &st) == 0 && (S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode));
  if (device)
    templ = temp_dir_choose ();
  else if (slash != nullptr)
    templ.assign (output_name, (size_t) (slash - output_name) + 1);
  templ.append ("zelkXXXXXX");
  std::vector<char> name (templ.begin (), templ.end ());
  name.push_back ('\0');
  int fd = mkstemp (name.data ());
  if (fd < 0)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%P%F: failed to add object-only section: %s\n", oxel_error_text (oxel_last_error ()));
    }
  close (fd);
  oxel *output = oxel_open_for_writing (name.data (), format);
  oxel_set_error (OXEL_ERROR_NONE);
  const char *failed = output == nullptr ? "" : copy_with_object_only (input, output, bytes);
  if (output == nullptr || failed != nullptr)
    {
      std::string why = failed != nullptr && *failed != '\0' ? failed : oxel_error_text (oxel_last_error ());
      if (output != nullptr)
        oxel_close_without_writing (output);
      unlink (name.data ());
      zelk_report ("%P%F: failed to add object-only section: %s\n", why.c_str ());
    }
  if (!oxel_close_file (output))
    {
      unlink (name.data ());
      zelk_report ("%P%F: failed to finish output with object-only section\n");
    }
  oxel_close_without_writing (input);
  // Renamed over a regular file or a new name; a device takes the bytes,
  // and a failed write there says why.
  if (!zelk_place_output (name.data ()))
    {
      int saved = errno;
      unlink (name.data ());
      errno = saved;
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      if (device)
        zelk_report ("%F%P: %s: final close failed: %E\n", output_name);
      zelk_report ("%P%F: failed to rename output with object-only section\n");
    }
  if (zelk_run.program.output_unfinished != nullptr)
    {
      unlink (zelk_run.program.output_unfinished);
      free (zelk_run.program.output_unfinished);
      zelk_run.program.output_unfinished = nullptr;
    }
}
}

void
cmdline_object_only_list_append (cmdline_enum_type kind, const char *filename, oxel *file)
{
  if (kind == cmdline_is_oxel_enum && file->containing_archive != nullptr)
    {
      // Members of one archive stay together, in archive order; a member
      // of an archive not yet listed goes to the end.
      cmdline_union_type *e = new_entry (kind, filename, file);
      cmdline_union_type **where = &zelk_run.lang.object_only_members;
      bool seen = false;
      for (; *where != nullptr; where = &(*where)->next)
        {
          bool same = file_name_compare (archive_name ((*where)->file), archive_name (file)) == 0;
          if (same && (*where)->file->member_offset > file->member_offset)
            break;
          if (seen && !same)
            break;
          seen = seen || same;
        }
      e->next = *where;
      *where = e;
      return;
    }
  cmdline_union_type *e = new_entry (kind, filename, file);
  *zelk_run.lang.object_only_files_tail = e;
  zelk_run.lang.object_only_files_tail = &e->next;
}

void
cmdline_check_object_only_section (oxel *file, bool plugin)
{
  if (zelk_run.config.emitting_gnu_object_only || file == nullptr || file->format != OXEL_KIND_OBJECT)
    return;
  if (plugin)
    {
      switch (file->lto_kind)
        {
        case OXEL_LTO_PLAIN_OBJECT:
        case OXEL_LTO_SLIM:
        case OXEL_LTO_FAT:
          return;
        case OXEL_LTO_MIXED:
          load_extracted (extract (file));
          return;
        default:
          // Shared libraries and linked programs are never classified:
          // they carry no intermediate code.
          return;
        }
    }
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    return;
  switch (file->lto_kind)
    {
    case OXEL_LTO_PLAIN_OBJECT:
      cmdline_object_only_list_append (cmdline_is_oxel_enum, nullptr, file);
      return;
    case OXEL_LTO_MIXED:
      cmdline_object_only_list_append (cmdline_is_file_enum, extract (file), nullptr);
      return;
    default:
      return;
    }
}

void
cmdline_detect_object_only_output ()
{
  bool plain = false, intermediate = false, mixed = false;
  for (oxel *f = zelk_run.link_info.first_input; f != nullptr; f = f->link_next)
    switch (f->lto_kind)
      {
      case OXEL_LTO_MIXED: mixed = true; break;
      case OXEL_LTO_PLAIN_OBJECT: plain = true; break;
      case OXEL_LTO_SLIM: case OXEL_LTO_FAT: intermediate = true; break;
      default: break;
      }
  zelk_run.config.emit_gnu_object_only = mixed || (plain && intermediate);
  if (zelk_run.config.emit_gnu_object_only && zelk_run.command_line.verbose)
    {
      zelk_inform ("Object-only input files:\n ");
      print_list (zelk_run.lang.object_only_files);
      print_list (zelk_run.lang.object_only_members);
    }
}

bool
cmdline_object_only_member_listed (const oxel *member)
{
  for (const cmdline_union_type *e = zelk_run.lang.object_only_members; e != nullptr; e = e->next)
    if (same_member (e->file, member))
      return true;
  return false;
}

void
cmdline_get_object_only_input_files ()
{
  // 1. The pass writes a temporary object of its own.
  const char *real_output = zelk_run.program.output_filename;
  char *pass_output = temp_file_make (".obj-only.o");
  // Removed with the extracted files should the pass stop part-way.
  cmdline_union_type *e = new_entry (cmdline_is_file_enum, xstr_dup (pass_output), nullptr);
  e->next = zelk_run.lang.object_only_temporaries;
  zelk_run.lang.object_only_temporaries = e;
  restart_lists (pass_output);
  // 2.
  make_input_statements ();
  // 3.
  run_link ();
  const char *format = zelk_run.link_info.output_file->vector->name;
  // 4.
  std::vector<oxel_byte> bytes = take_pass_output (pass_output);
  zelk_run.config.emitting_gnu_object_only = false;
  // 5.
  lang_set_output_file_name (real_output, false);
  add_object_only_section (format, bytes);
  free (pass_output);
}

void
cmdline_remove_object_only_files ()
{
  if (zelk_run.config.plugin_save_temps)
    return;
  for (cmdline_union_type *e = zelk_run.lang.object_only_temporaries; e != nullptr; e = e->next)
    {
      if (e->kind != cmdline_is_file_enum)
        ZELK_ABORT ();
      unlink (e->filename);
    }
}

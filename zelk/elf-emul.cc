// The ELF steps of the PowerPC emulations. They run at the fixed points of
// the link sequence: after the command line (page sizes, PIE flags), for
// each recognised input (needed-entry classes), after all inputs are open
// (stray build-id notes, executables given as inputs, -r stack notes),
// before sizing (dynamic sections, the interpreter, .gnu.warning sections,
// a provisional __ehdr_start), and for every orphan section, which goes
// behind the output section whose flags suit it best.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "elf-emul.h"
#include "oxel-link.h"
#include "emul.h"
#include "filenames.h"
#include "join-strings.h"
#include "phases.h"
#include "plugin.h"
#include "ppc64-scripts.h"
#include "state.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
bool
is_elf (const oxel *file)
{
  // A null file counts as not ELF, so callers can pass an output file or section owner that may be
  // missing without testing it first.
  return file != nullptr && file->vector->flavour == OXEL_FLAVOUR_ELF;
}

bool
output_is_elf ()
{
  return is_elf (zelk_run.link_info.output_file);
}

lang_input_statement_type *
first_file ()
{
  return reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head);
}

bool
just_symbols (const lang_input_statement_type *entry)
{
  return (entry->flags & INPUT_JUST_SYMS) != 0;
}

// Type 0 (SHT_NULL) stands for a section whose owner is not ELF. Since it equals neither SHT_NOTE
// nor SHT_REL nor SHT_RELA, callers can compare the result directly.
unsigned
elf_type_of (const asection *section)
{
  return is_elf (section->owner) ? oxel_elf_section_type (section) : 0;
}
}

// Adds NAME to a colon-separated list unless it is already one of the elements. The caller's
// pointer is replaced by a newly allocated string; the old string is not freed here, so it may be
// a literal or an argument.
void
zelkelf_append_path (const char **list, const char *name)
{
  if (*list == nullptr || **list == '\0')
    {
      *list = xstr_dup (name);
      return;
    }
  size_t n = strlen (name);
  for (const char *p = *list; p != nullptr;)
    {
      // Whole elements are compared by length and bytes, so a prefix is no match. With the list
      // "/a/b:/c" and the name "/a", the first element has length 4 against 2, the second has
      // length 2 but other bytes, and the result is "/a/b:/c:/a".
      const char *colon = strchr (p, ':');
      size_t len = colon != nullptr ? (size_t) (colon - p) : strlen (p);
      if (len == n && strncmp (p, name, n) == 0)
        return;
      p = colon != nullptr ? colon + 1 : nullptr;
    }
  *list = xjoin_strings (*list, ":", name, nullptr);
}

// These are starting values that options may replace afterwards, so this has to run before the
// command line is read; running it later would wipe out the user's choices.
void
zelkelf_prepare_defaults ()
{
  zelk_run.input_flags.dynamic = true;
  zelk_run.config.has_shared = true;
  zelk_run.config.separate_code = false;
  zelk_run.program.one_rosegment = false;
  // Dynamic relocations go into one sorted section unless -z nocombreloc.
  zelk_run.link_info.combreloc = true;
  // A System V .hash unless --hash-style says otherwise.
  zelk_run.link_info.emit_hash = 1;
  zelk_run.link_info.emit_gnu_hash = 0;
  // Undefined weak symbols stay dynamic where the back end needs them to
  // be, unless -z [no]dynamic-undefined-weak decides.
  zelk_run.link_info.dynamic_undefined_weak = -1;
  zelk_run.link_extra.check_relocs_after_open_input = true;
  zelk_run.link_info.relro = false;
  zelk_run.link_extra.execstack_warn = 2;
  zelk_run.link_extra.execstack_error = false;
  zelk_run.link_extra.rwx_warn = true;
  zelk_run.link_extra.rwx_error = false;
  zelk_run.link_info.default_execstack = 1;
  zelk_run.zelkelf.memory_seal = false;
}

// ---------------------------------------------------------------------------
// After the command line.

void
zelkelf_cmdline_parsed ()
{
  // Settles options that depend on the output kind, which is known only once the whole command
  // line has been read. A PIE counts both as an executable and as position independent in the
  // tests below.
  bool executable
    = zelk_run.link_info.output_kind == OXEL_OUTPUT_EXECUTABLE || zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE;
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE)
    zelk_run.link_info.flags_1 |= DF_1_PIE;
  if (executable && zelk_run.link_extra.no_interpreter)
    {
      // Without an interpreter nothing resolves weak symbols at run time, so the setting is forced
      // to 0. A user who asked for the opposite gets a deferred warning instead of a silent
      // change.
      if (zelk_run.zelkelf.dynamic_undefined_weak)
        zelk_defer_warning ("-z dynamic-undefined-weak");
      zelk_run.link_info.dynamic_undefined_weak = 0;
    }
  bool position_independent
    = zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE || zelk_run.link_info.output_kind == OXEL_OUTPUT_SHARED;
  if (!position_independent)
    zelk_run.link_info.pack_relative_relocs = 0;
  else if (zelk_run.link_info.pack_relative_relocs)
    zelk_run.link_info.spare_dynamic_tags += 3;
  // The ELF linker makes .relr.dyn for packed relocations; without it the
  // relative relocations it leaves to the packed form would be lost.
  zelk_run.link_info.enable_dt_relr = zelk_run.link_info.pack_relative_relocs;

  zelkemul_default_cmdline_parsed ();

  // The common page size must not exceed the maximum. The value the user did not set gives way:
  // with only the maximum set to 0x1000 and a common size of 0x10000, the common size drops to
  // 0x1000. If only the common size was set, the maximum rises to it, and two explicit values in
  // conflict are an error.
  if (zelk_run.link_info.common_page_size > zelk_run.link_info.max_page_size)
    {
      if (!zelk_run.zelkelf.common_page_size_set)
        zelk_run.link_info.common_page_size = zelk_run.link_info.max_page_size;
      else if (!zelk_run.zelkelf.max_page_size_set)
        zelk_run.link_info.max_page_size = zelk_run.link_info.common_page_size;
      else
        zelk_report ("%F%P: common page size (0x%v) > maximum page size (0x%v)\n",
                     (oxel_vma) zelk_run.link_info.common_page_size, (oxel_vma) zelk_run.link_info.max_page_size);
    }
}

// ---------------------------------------------------------------------------
// A recognised input.

bool
zelkelf_known_file (lang_input_statement_type *entry)
{
  // Only ELF shared libraries are of interest here. The result is false on every path; the work
  // lies in the needed mode recorded on the file, which starts from the flags that were in force
  // for this input.
  oxel *file = entry->the_oxel;
  if (file == nullptr || !is_elf (file) || (file->flags & DYNAMIC) == 0)
    return false;
  if (just_symbols (entry))
    zelk_report ("%F%P: %pB: --just-symbols may not be used on DSO\n", file);
  unsigned mode = 0;
  if ((entry->flags & INPUT_AS_NEEDED) != 0)
    mode |= LIB_AS_NEEDED;
  if ((entry->flags & INPUT_ADD_DT_NEEDED) == 0)
    mode |= LIB_NO_ADD_NEEDED;
  // A mode of 0 means plain --no-as-needed with DT_NEEDED entries followed, so nothing has to be
  // recorded for it.
  if (mode != 0)
    oxel_elf_set_needed_mode (file, mode);
  return false;
}

// ---------------------------------------------------------------------------
// After all inputs are open.

namespace
{
// The input that carries the linker's notes: the first ELF file with
// sections that is not just-symbols.
oxel *
note_carrier ()
{
  for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
    if (p->the_oxel != nullptr && is_elf (p->the_oxel) && p->the_oxel->sections != nullptr && !just_symbols (p))
      return p->the_oxel;
  // Null means that no input can hold a note; the caller then switches off both the build-id and
  // the package metadata.
  return nullptr;
}

// .eh_frame_hdr: inputs are either all compact (.eh_frame_entry) or all
// DWARF (.eh_frame); the first classified one carries the header section.
void
create_eh_frame_hdr ()
{
  // Each file gets one kind from its sections, and the first file with a kind sets the one that
  // later files must share. Files without frame data stay at NONE and do not take part in the
  // check.
  enum frame_kind { NONE, DWARF, COMPACT };
  frame_kind seen = NONE;
  oxel *first = nullptr;
  oxel *carrier = nullptr;
  bool warn = false;
  for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr || just_symbols (p))
        continue;
      frame_kind kind = NONE;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          // An input section assigned to the absolute section has been discarded, so its frame
          // data must not influence the choice.
          if (s->output_section == &oxel_abs_section)
            continue;
          if (strncmp (s->name, ".eh_frame_entry", 15) == 0)
            {
              // A compact entry decides the file at once, even if an .eh_frame section was seen
              // before it, hence the break. The DWARF case below keeps looking because a compact
              // entry may still follow.
              kind = COMPACT;
              break;
            }
          // An .eh_frame of 8 bytes or less, such as the four-byte zero terminator that a startup
          // file contributes, holds no frame description and must not classify the file as DWARF.
          if (strcmp (s->name, ".eh_frame") == 0 && s->size > 8)
            kind = DWARF;
        }
      if (kind == NONE)
        continue;
      if (seen == NONE)
        {
          seen = kind;
          first = file;
          // Compact entries need the header whether or not it was asked for; DWARF frames get it
          // only on request. A first file that is not ELF cannot hold the section, which leaves
          // the carrier null and the warning pending.
          if (kind == COMPACT || zelk_run.link_info.eh_frame_hdr_kind != OXEL_EH_FRAME_HDR_NONE)
            {
              carrier = is_elf (file) ? file : nullptr;
              warn = true;
            }
        }
      else if (kind != seen)
        zelk_report ("%F%P: compact frame descriptions incompatible with DWARF2 .eh_frame from %pB\n",
                     kind == DWARF ? file : first);
    }
  if (seen == COMPACT)
    zelk_run.link_info.eh_frame_hdr_kind = OXEL_EH_FRAME_HDR_COMPACT;
  if (carrier != nullptr)
    {
      // The header takes the back end's flags for dynamic sections plus READONLY, as it is only
      // read at run time.
      flagword flags = get_elf_backend_data (carrier)->dynamic_section_flags | READONLY;
      asection *s = oxel_add_section_with_flags (carrier, ".eh_frame_hdr", flags);
      if (s != nullptr)
        {
          s->align_log2 = 2;
          // The pending warning is dropped only after the section was both created and registered,
          // so failure at either step ends in the message below.
          if (oxel_elf_set_eh_frame_hdr_section (&zelk_run.link_info, s))
            warn = false;
        }
    }
  if (warn)
    zelk_report ("%P: warning: cannot create .eh_frame_hdr section, --eh-frame-hdr ignored\n");
}
}

void
zelkelf_needed_before_plugin (const zelkelf_search_params &params)
{
  // The plugin resolves symbols before the needed libraries would be
  // loaded otherwise: load them now so that it sees their definitions.
  if (!zelkplugin_active () || zelk_run.link_info.link_table == nullptr
      || zelk_run.link_info.link_table->kind != OXEL_ELF_LINK_TABLE)
    return;
  // The flag is raised just for the duration of this call, so code reached from it can tell this
  // early load from the ordinary one in zelkelf_inputs_opened.
  zelk_run.link_info.handling_needed_entries = true;
  zelkelf_handle_needed (&zelk_run.link_info, params);
  zelk_run.link_info.handling_needed_entries = false;
}

void
zelkelf_inputs_opened (const zelkelf_search_params &params)
{
  // The generic step runs for every output. The rest works on the ELF link table and is skipped
  // when the link has none.
  zelkemul_default_inputs_opened ();
  if (elf_link_table (&zelk_run.link_info) == nullptr)
    return;

  // An import library is written with the output's format.
  if (zelk_run.command_line.out_implib_filename != nullptr)
    {
      struct stat st;
      // An old import library is removed before the new one is opened, but only if it is a regular
      // file; a device such as /dev/null given as the name must not be unlinked.
      if (stat (zelk_run.command_line.out_implib_filename, &st) == 0 && S_ISREG (st.st_mode))
        unlink (zelk_run.command_line.out_implib_filename);
      zelk_run.link_info.import_library
        = oxel_open_for_writing (zelk_run.command_line.out_implib_filename,
                                 zelk_run.link_info.output_file->vector->name);
      if (zelk_run.link_info.import_library == nullptr)
        zelk_report ("%F%P: %s: can't open for writing: %E\n", zelk_run.command_line.out_implib_filename);
    }

  // The build-id and package notes live in an input until the output is
  // written; a setting that cannot be set up is dropped.
  if (zelk_run.program.build_id_style != nullptr || zelk_run.program.package_metadata != nullptr)
    {
      // Both notes share one carrier. Each request is judged separately afterwards, so a failed
      // build-id setup does not cost the link its package note, and the reverse. Clearing the
      // request keeps later steps from relying on a note section that does not exist.
      oxel *carrier = note_carrier ();
      if (carrier == nullptr || (zelk_run.program.build_id_style != nullptr && !zelkelf_setup_build_id (carrier)))
        zelk_run.program.build_id_style = nullptr;
      if (carrier == nullptr || (zelk_run.program.package_metadata != nullptr && !zelkelf_setup_package_note (carrier)))
        zelk_run.program.package_metadata = nullptr;
    }

  // The output's ELF back end gathers the inputs' property notes.
  const elf_backend_data *bed = get_elf_backend_data (zelk_run.link_info.output_file);
  if (bed->setup_properties != nullptr)
    (void) bed->setup_properties (&zelk_run.link_info);

  for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr)
        continue;
      // Only the output carries a build-id note.
      for (asection *s = file->sections; s != nullptr; s = s->next)
        if (strcmp (s->name, ".note.gnu.build-id") == 0 && s != zelkelf_build_id_note_section ())
          s->flags |= EXCLUDE;
      if (!is_elf (file) || just_symbols (p))
        continue;
      // A PIE has type ET_DYN just like a shared library, so the type alone cannot tell them apart
      // and the PIE bit of the object's flag word decides. Just-symbols inputs were passed over
      // above, because taking addresses from a finished executable is legitimate.
      unsigned type = oxel_elf_object_data (file)->file_header.e_type;
      if (type == ET_EXEC
          || (type == ET_DYN && (oxel_elf_object_data (file)->flag_word & ELF_OBJECT_PIE) != 0))
        zelk_report ("%F%P: cannot use executable file '%pB' as input to a link\n", file);
    }

  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    {
      // -r keeps a stack request only when it is unambiguous.
      if (zelk_run.link_info.execstack != zelk_run.link_info.noexecstack)
        for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
          if (p->the_oxel != nullptr && is_elf (p->the_oxel))
            {
              // This point is reached only when exactly one of the two settings is on, so testing
              // execstack is enough: CODE marks an executable stack, its absence a non-executable
              // one. The first ELF input receives the section and the loop ends there.
              flagword flags = READONLY | (zelk_run.link_info.execstack ? CODE : 0);
              if (oxel_add_section_if_new_with_flags (p->the_oxel, ".note.GNU-stack", flags) == nullptr)
                zelk_report ("%F%P: %pB: can not make .note.GNU-stack: %E\n", p->the_oxel);
              break;
            }
      // A relocatable output gets neither an .eh_frame_hdr nor needed libraries; both belong to a
      // final link.
      return;
    }

  if (!zelk_run.link_info.traditional_format)
    {
      create_eh_frame_hdr ();
      if (zelk_run.link_info.eh_frame_hdr_kind == OXEL_EH_FRAME_HDR_COMPACT
          && !oxel_elf_scan_eh_frame_entry_sections (zelk_run.link_info.output_file, &zelk_run.link_info))
        zelk_report ("%F%P: failed to parse EH frame entries\n");
    }

  // Needed libraries are loaded last, after the checks above, so the loops over the file chain
  // have already run when this call adds to the link's symbols.
  zelkelf_handle_needed (&zelk_run.link_info, params);
}

// ---------------------------------------------------------------------------
// Before sizing.

namespace
{
// Walks an expression tree and tells the ELF linker about each symbol the script assigns, so that
// dynamic symbol decisions take it into account. One operand is followed by the loop and the
// others by recursion, which keeps long chains from nesting deeply.
void
record_assignments (etree_type *tree)
{
  while (tree != nullptr)
    switch (tree->type.node_class)
      {
      case etree_binary:
        record_assignments (tree->binary.lhs);
        tree = tree->binary.rhs;
        break;
      case etree_trinary:
        record_assignments (tree->trinary.lhs);
        record_assignments (tree->trinary.rhs);
        tree = tree->trinary.cond;
        break;
      case etree_unary:
        tree = tree->unary.child;
        break;
      case etree_assign:
      case etree_provide:
      case etree_provided:
        // An assignment to "." moves the location counter and defines no symbol, so it is not
        // recorded. Its right-hand side is still walked below.
        if (strcmp (tree->assign.dst, ".") != 0)
          {
            // PROVIDE, whether already taken up or not, differs from a plain assignment in that it
            // defines the symbol only on demand. Hidden is passed on for provided symbols alone.
            bool provide = tree->type.node_class != etree_assign;
            if (!oxel_elf_note_script_assignment (zelk_run.link_info.output_file, &zelk_run.link_info,
                                                  tree->assign.dst, provide, provide && tree->assign.hidden))
              zelk_report ("%F%P: failed to record assignment to %s: %E\n", tree->assign.dst);
          }
        // The source of an assignment may contain further assignments, as in "a = b = 1", where a
        // is recorded first and then b.
        tree = tree->assign.src;
        break;
      default:
        tree = nullptr;
        break;
      }
}

// Visitor for the walk over all script statements: only symbol assignments carry an expression to
// record, and the other kinds are ignored.
void
note_statement_assignment (lang_statement_union_type *s)
{
  if (s->header.kind == lang_symbol_assign_enum)
    record_assignments (s->assignment.exp);
}

}

void
zelkelf_before_section_sizing (const char *audit, const char *depaudit, const char *default_interpreter)
{
  oxel *out = zelk_run.link_info.output_file;
  elf_link_global_table *table = elf_link_table (&zelk_run.link_info);
  // A null entry means that no provisional definition is in place. The restore at the end depends
  // on this, including when there is no ELF table or nothing refers to the symbol.
  zelk_run.lang.elf.header_start.entry = nullptr;
  if (table != nullptr)
    {
      _oxel_elf_locate_tls_section (out, &zelk_run.link_info);
      if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
        {
          // __ehdr_start must look defined while dynamic symbols are
          // decided; its real value comes with the layout.
          oxel_link_hash_entry *h
            = oxel_link_hash_lookup (zelk_run.link_info.link_table, "__ehdr_start", false, false, true);
          // Only a symbol without a real definition is taken over. One that an input defines keeps
          // its value and needs no restoring.
          if (h != nullptr
              && (h->kind == LINK_SYM_NEW || h->kind == LINK_SYM_UNDEFINED || h->kind == LINK_SYM_WEAK_UNDEFINED
                  || h->kind == LINK_SYM_COMMON))
            {
              zelk_run.lang.elf.header_start.entry = h;
              // The whole entry is copied before any field changes, since the undefined state
              // shares the union with the defined state and would be overwritten by the section
              // and value below.
              zelk_run.lang.elf.header_start.saved = *h;
              h->kind = LINK_SYM_DEFINED;
              h->u.defined.section = &oxel_abs_section;
              h->u.defined.value = 0;
            }
        }
      lang_visit_all_statements (note_statement_assignment);
    }

  // An explicit run path wins over the environment, and LD_RUN_PATH is consulted only when no run
  // path was given at all.
  const char *rpath = zelk_run.command_line.rpath;
  if (rpath == nullptr)
    rpath = getenv ("LD_RUN_PATH");

  if (table != nullptr)
    {
      // The inputs' DT_AUDIT entries become dependency audits.
      for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
        {
          oxel *file = p->the_oxel;
          if (file == nullptr || !is_elf (file) || oxel_elf_object_data (file)->dt_audit == nullptr)
            continue;
          const char *list = oxel_elf_object_data (file)->dt_audit;
          // Splits the entry at the separator and drops empty elements. With ":" as the separator,
          // "/x::/y" gives "/x", then a length of 0 that is skipped, then "/y". The final step
          // adds no 1 when there is no separator, so the pointer stops on the terminating null.
          while (*list != '\0')
            {
              const char *colon = strchr (list, zelk_run.config.rpath_separator);
              size_t len = colon != nullptr ? (size_t) (colon - list) : strlen (list);
              if (len != 0)
                {
                  char *one = xstr_dup_n (list, len);
                  // The appended list replaces this function's own copy of the parameter, which is
                  // the one handed to the dynamic section setup below. Repeated libraries across
                  // inputs are dropped by the append.
                  zelkelf_append_path (&depaudit, one);
                  free (one);
                }
              list += len + (colon != nullptr ? 1 : 0);
            }
        }

      asection *interp = nullptr;
      if (!oxel_elf_prepare_dynamic_sections (out, zelk_run.command_line.soname, rpath,
                                              zelk_run.command_line.filter_shlib, audit, depaudit,
                                              zelk_run.command_line.auxiliary_filters, &zelk_run.link_info, &interp))
        zelk_report ("%F%P: failed to set dynamic section sizes: %E\n");
      // Setup hands back a section only when the output wants an interpreter path. The one from
      // the command line takes precedence over the emulation's default.
      if (interp != nullptr)
        {
          const char *name
            = zelk_run.command_line.interpreter != nullptr ? zelk_run.command_line.interpreter : default_interpreter;
          if (name != nullptr)
            {
              // The path is stored with its terminating null, hence the extra byte. The bytes come
              // from the output file's arena, so they last as long as that file and are not freed
              // separately.
              size_t size = strlen (name) + 1;
              interp->contents = static_cast<oxel_byte *> (oxel_arena_alloc (out, size));
              if (interp->contents == nullptr)
                zelk_report ("%F%P: failed to set dynamic section sizes: %E\n");
              memcpy (interp->contents, name, size);
              interp->size = size;
              interp->flags |= IN_MEMORY;
            }
        }
    }

  // Warning sections give their text to the link's warning report and
  // take no room in the output.
  for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
    {
      if (p->the_oxel == nullptr || just_symbols (p))
        continue;
      asection *s = oxel_lookup_section (p->the_oxel, ".gnu.warning");
      if (s == nullptr)
        continue;
      oxel_byte *text = nullptr;
      if (!oxel_malloc_and_get_section (p->the_oxel, s, &text))
        zelk_report ("%F%P: %pB: can't read contents of section .gnu.warning: %E\n", p->the_oxel);
      // Section contents need not end in a null, so the text is copied into a buffer one byte
      // longer and terminated there. An empty section yields an empty message without touching the
      // contents pointer.
      char *message = static_cast<char *> (xmem_alloc (s->size + 1));
      if (s->size != 0)
        memcpy (message, text, s->size);
      message[s->size] = '\0';
      free (text);
      zelk_run.link_info.hooks->symbol_warning (&zelk_run.link_info, message, nullptr, p->the_oxel, nullptr, 0);
      free (message);
      // If the output section was already sized with this input in it, that share is taken back.
      // The comparison guards the subtraction against wrapping below zero.
      if (s->output_section != nullptr && s->output_section->prior_size >= s->size)
        s->output_section->prior_size -= s->size;
      // The size is cleared only now because the message copy and the adjustment above both need
      // it.
      s->size = 0;
      s->flags |= EXCLUDE | KEEP;
    }

  zelkemul_default_before_section_sizing ();

  // The dynamic symbol, hash and string tables are sized after the generic step and before
  // __ehdr_start is restored, so the symbol still counts as defined while they are worked out.
  if (table != nullptr && !oxel_elf_size_dynsym_hash_dynstr (out, &zelk_run.link_info))
    zelk_report ("%F%P: failed to set dynamic section sizes: %E\n");

  if (zelk_run.lang.elf.header_start.entry != nullptr)
    {
      // Only the kind and the union are put back. Copying the whole saved entry would also undo
      // whatever else was recorded in it since, such as its place among the dynamic symbols.
      zelk_run.lang.elf.header_start.entry->kind = zelk_run.lang.elf.header_start.saved.kind;
      zelk_run.lang.elf.header_start.entry->u = zelk_run.lang.elf.header_start.saved.u;
      zelk_run.lang.elf.header_start.entry = nullptr;
    }
}

// ---------------------------------------------------------------------------
// -l libraries.

bool
zelkelf_open_dynamic_library (const char *arch, void *search_dir, lang_input_statement_type *entry)
{
  // Only names that came as a library request are searched for; for others the false result means
  // nothing was opened here.
  if ((entry->flags & INPUT_MAYBE_ARCHIVE) == 0)
    return false;
  const char *dir = static_cast<zelk_search_dir *> (search_dir)->name;
  bool full_name = (entry->flags & INPUT_FULL_NAME_PROVIDED) != 0;
  // With directory "/usr/lib", name "m" and an empty arch string the path is "/usr/lib/libm.so";
  // an arch string goes between the name and the suffix. A fully given name is only joined to the
  // directory.
  char *path = full_name ? xjoin_strings (dir, "/", entry->filename, nullptr)
                         : xjoin_strings (dir, "/lib", entry->filename, arch, ".so", nullptr);
  if (!zelkfile_attempt_open (path, entry))
    {
      // A failed attempt leaves the entry's name untouched, so another directory can be tried with
      // it.
      free (path);
      return false;
    }
  entry->filename = path;
  oxel *file = entry->the_oxel;
  if (file != nullptr && is_elf (file) && (file->flags & DYNAMIC) != 0)
    oxel_elf_set_library_name (file, full_name ? entry->filename : path_base_name (path));
  return true;
}

// ---------------------------------------------------------------------------
// Orphans.

namespace
{
// Declared ahead because the cached flag search uses the type match before its definition further
// down.
bool
same_type_match (oxel *a, asection *as, oxel *b, asection *bs);

// The ELF type SECTION is matched by, or a value no type has when the type
// match passes every section.
unsigned
type_matched_by (asection *section)
{
  if (!is_elf (section->owner) || section->format_data == nullptr)
    return ~0u;
  return oxel_elf_section_data (section)->this_hdr.sh_type;
}

// Tells whether a search with the type match would skip this statement for the orphan. A statement
// with no output section yet has no type to compare and is therefore not passed over.
bool
passed_over_by_type (lang_output_section_statement_type *os, asection *section)
{
  asection *out = os->oxel_section;
  return out != nullptr && !same_type_match (out->owner, out, section->owner, section);
}

// lang_best_output_section_for_flags with the type match, for orphan S.
lang_output_section_statement_type *
best_by_flags_and_type (asection *s, flagword flags)
{
  // The thread-local search drops the type match, and a search that
  // found nothing or only found something without it tried every statement.
  const lang_statement_change_log &log = zelk_run.lang.statement_changes;
  // Without a change log there is no way to tell whether an old answer still holds, so the full
  // search runs each time.
  if (!log.recording || (flags & THREAD_LOCAL) != 0)
    return lang_best_output_section_for_flags (s, flags, nullptr, same_type_match);
  // Orphans with equal flags and equal matched ELF type get the same answer from the search, so
  // these two values form the key. The answer also has to come from the current recording; one
  // from an earlier recording is ignored.
  auto key = std::make_pair (flags, type_matched_by (s));
  auto known = zelk_run.lang.elf.flag_answers.find (key);
  if (known != zelk_run.lang.elf.flag_answers.end () && known->second.recording == log.recordings)
    {
      zelkelf_flag_answer &answer = known->second;
      // An old answer survives if every statement changed since then is a different one that the
      // type match would skip anyway. One change to the answer itself, or to a statement that
      // could now compete, forces a new search.
      bool holds = true;
      for (size_t i = answer.changes_seen; i < log.changed.size () && holds; i++)
        holds = log.changed[i] != answer.os && passed_over_by_type (log.changed[i], s);
      if (holds)
        {
          // The changes just checked need no second look, so the mark moves to the end of the log
          // and the next orphan tests only newer ones.
          answer.changes_seen = log.changed.size ();
          return answer.os;
        }
    }
  lang_output_section_statement_type *os = lang_best_output_section_for_flags (s, flags, nullptr, same_type_match);
  // Only an answer that itself passes the type match is kept. Any other result is removed from the
  // table, so that no stale entry remains for this key.
  if (os != nullptr && !passed_over_by_type (os, s))
    zelk_run.lang.elf.flag_answers[key] = {os, log.recordings, log.changed.size ()};
  else
    zelk_run.lang.elf.flag_answers.erase (key);
  return os;
}

void
set_up_hold_table ()
{
  // Cached answers refer to the statements of the previous table, so they are cleared together
  // with it.
  zelk_run.lang.elf.flag_answers.clear ();
  for (zelkelf_hold_entry &h : zelk_run.lang.elf.hold)
    {
      h.place = {};
      if (h.name == nullptr)
        continue;
      h.place.os = lang_lookup_output_statement (h.name, 0, 0);
      // A statement without flags of its own receives the typical flags of its hold entry, which
      // gives the search by flags something to compare before any input has reached that section.
      if (h.place.os != nullptr && h.place.os->flags == 0)
        h.place.os->flags = h.flags;
    }
  zelk_run.lang.elf.hold_ready = true;
}

// Whether an existing output section of the orphan's name may take it.
bool
fits_existing (const lang_output_section_statement_type *os, const asection *s)
{
  asection *out = os->oxel_section;
  // An output section with no flags yet has received nothing that could conflict. Otherwise both
  // sides must agree on being allocated and on being loaded, or the merge would change how the
  // section is mapped.
  if (out->flags != 0 && ((out->flags ^ s->flags) & (ALLOC | LOAD)) != 0)
    return false;
  if (!is_elf (s->owner) || out->flags == 0)
    return true;
  // ELF inputs also have to agree in the header fields the section keeps.
  if (oxel_elf_section_data (out) != nullptr && oxel_elf_section_data (s) != nullptr)
    {
      const Elf_Internal_Shdr &a = oxel_elf_section_data (out)->this_hdr;
      const Elf_Internal_Shdr &b = oxel_elf_section_data (s)->this_hdr;
      if (a.sh_info != b.sh_info)
        return false;
      if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
        {
          // In a relocatable link, group members stay separate, and sections differing in
          // processor or OS specific flags are not merged, since a single output header could not
          // express both.
          if (oxel_elf_section_data (s)->group_name != nullptr || (s->flags & GROUP) != 0)
            return false;
          if ((a.sh_flags ^ b.sh_flags) & (SHF_MASKPROC | SHF_MASKOS))
            return false;
        }
    }
  return oxel_elf_sections_same_type (out->owner, out, s->owner, const_cast<asection *> (s));
}

bool
same_type_match (oxel *a, asection *as, oxel *b, asection *bs)
{
  return oxel_elf_sections_same_type (a, as, b, bs);
}

bool
is_loaded_note (const asection *s)
{
  if ((s->flags & LOAD) == 0)
    return false;
  // ELF inputs are judged by section type, not by name: a PROGBITS section called .note.foo is no
  // note here. The name counts only for formats without section types.
  if (is_elf (s->owner))
    return elf_type_of (s) == SHT_NOTE;
  return strncmp (s->name, ".note", 5) == 0;
}

bool
is_reloc_section (const asection *s)
{
  if (is_elf (s->owner))
    {
      unsigned t = elf_type_of (s);
      return t == SHT_REL || t == SHT_RELA;
    }
  return strncmp (s->name, ".rel", 4) == 0;
}

// Numbers the sections of all inputs in link order and groups them by name, so the question
// whether a later section shares a name needs a lookup instead of a walk through every file for
// each orphan.
void
build_later_sections (zelkelf_later_sections &index)
{
  index.clear ();
  index.head = first_file ();
  uint32_t next_place = 0;
  for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr)
        continue;
      // Sections of shared libraries and just-symbols files are not copied to the output. They
      // still get a place number, so an orphan from such a file can be found, but they are not
      // listed by name.
      bool taking_part = (file->flags & DYNAMIC) == 0 && !just_symbols (p);
      for (asection *t = file->sections; t != nullptr; t = t->next)
        {
          index.place.emplace (t, next_place);
          if (taking_part)
            index.by_name[t->name].emplace_back (next_place, t);
          next_place++;
        }
    }
}

// Slow counterpart of the index lookup, with the same conditions. It starts behind S in its own
// file and goes on through the files after it; a null FROM simply returns the section's own flags.
flagword
flags_with_later_sections_by_walk (asection *s, lang_input_statement_type *from)
{
  flagword flags = s->flags;
  bool read_only = true;
  // In the first file only the sections after S matter. The loop step clears this pointer, and
  // every later file is searched from its first section.
  asection *start = s->next;
  for (lang_input_statement_type *p = from; p != nullptr && read_only; p = p->next, start = nullptr)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr || (file->flags & DYNAMIC) != 0 || just_symbols (p))
        continue;
      for (asection *t = p == from ? start : file->sections; t != nullptr; t = t->next)
        if (t->output_section == nullptr && (t->flags & EXCLUDE) == 0 && strcmp (t->name, s->name) == 0
            && ((t->flags ^ flags) & (ALLOC | LOAD)) == 0 && oxel_elf_sections_same_type (file, t, s->owner, s)
            && (t->flags & READONLY) == 0)
          {
            read_only = false;
            break;
          }
    }
  return read_only ? flags : flags & ~READONLY;
}

// Sections of the same name later in the link that will join the orphan:
// they decide together whether it stays read-only.
flagword
flags_with_later_sections (asection *s, lang_input_statement_type *from)
{
  // Only a read-only orphan in a final link can be changed by its followers. One writable section
  // that will join it makes the whole output section writable, so READONLY has to go before a
  // place is chosen.
  flagword flags = s->flags;
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE || (flags & READONLY) == 0)
    return flags;
  // The index is tied to the head of the file chain it was built from. A changed head, or an index
  // that was just cleared and has a null head, leads to a rebuild.
  if (zelk_run.lang.elf.later_sections.head != first_file () || zelk_run.lang.elf.later_sections.head == nullptr)
    build_later_sections (zelk_run.lang.elf.later_sections);
  auto here = zelk_run.lang.elf.later_sections.place.find (s);
  // A section outside the file chain is looked for the long way.
  if (here == zelk_run.lang.elf.later_sections.place.end ())
    return flags_with_later_sections_by_walk (s, from);
  auto same_name = zelk_run.lang.elf.later_sections.by_name.find (s->name);
  if (same_name == zelk_run.lang.elf.later_sections.by_name.end ())
    return flags;
  const auto &list = same_name->second;
  // Entries are in ascending place order because they were added during one walk, which the binary
  // search relies on. With the name at places 3, 7 and 12 and the orphan at 7, the search starts
  // at 12, leaving out the orphan itself.
  auto t = std::upper_bound (list.begin (), list.end (), here->second,
                             [] (uint32_t place, const std::pair<uint32_t, asection *> &e) { return place < e.first; });
  for (; t != list.end (); ++t)
    {
      asection *other = t->second;
      // Sections already placed or excluded will not join the orphan, and those differing in
      // ALLOC, LOAD or ELF type would get an output section of their own, so neither may influence
      // its flags.
      if (other->output_section == nullptr && (other->flags & EXCLUDE) == 0
          && ((other->flags ^ flags) & (ALLOC | LOAD)) == 0
          && oxel_elf_sections_same_type (other->owner, other, s->owner, s) && (other->flags & READONLY) == 0)
        return flags & ~READONLY;
    }
  return flags;
}
}

lang_output_section_statement_type *
zelkelf_find_reloc_section (bool dynamic, bool rela)
{
  lang_output_section_statement_type *last = nullptr, *last_alloc = nullptr, *last_ro_alloc = nullptr,
                                     *last_rel = nullptr, *last_rel_alloc = nullptr;
  for (lang_output_section_statement_type *os = zelk_run.lang.abs_output_section->next; os != nullptr; os = os->next)
    {
      if (os->constraint >= 0 && strncmp (os->name, ".rel", 4) == 0)
        {
          // The kind is read from the fifth character: ".rela.plt" has an 'a' there and leaves
          // ".plt" after five characters, while ".rel.plt" leaves the same after four.
          bool is_rela = os->name[4] == 'a';
          const char *rest = os->name + (is_rela ? 5 : 4);
          if (dynamic || strcmp (rest, ".plt") == 0)
            return os;
          if (last_rel == nullptr || is_rela == rela)
            last_rel = os;
          asection *out = os->oxel_section;
          if (out != nullptr && (out->flags & ALLOC) != 0)
            last_rel_alloc = os;
        }
      asection *out = os->oxel_section;
      if (out != nullptr && (out->flags & ALLOC) != 0)
        {
          last_alloc = os;
          if ((out->flags & READONLY) != 0)
            last_ro_alloc = os;
        }
      last = os;
    }
  // The fallbacks run from the most to the least specific: an allocated relocation section, any
  // relocation section, the last read-only allocated section, the last allocated one, and finally
  // the last statement. The result is null only if no statement follows the absolute one.
  if (last_rel_alloc != nullptr)
    return last_rel_alloc;
  if (last_rel != nullptr)
    return last_rel;
  if (last_ro_alloc != nullptr)
    return last_ro_alloc;
  if (last_alloc != nullptr)
    return last_alloc;
  return last;
}

lang_output_section_statement_type *
zelkelf_orphan_placer (asection *s, const char *name, int constraint)
{
  // Works in three stages: an existing output section of the same name is tried first, then the
  // flags select a hold entry, and that entry gives the statement behind which a new output
  // section is created.
  bool relocatable = zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE;
  bool dynamic = false;
  // Dynamic relocations of all kinds share one output section.
  if (!relocatable && zelk_run.link_info.combreloc && (s->flags & ALLOC) != 0)
    {
      if (is_elf (s->owner))
        {
          unsigned t = elf_type_of (s);
          // Replacing the name here makes the lookup below find the shared section, so .rela.data
          // and .rela.got both arrive at .rela.dyn instead of each getting a section of its own.
          if (t == SHT_RELA)
            name = ".rela.dyn", dynamic = true;
          else if (t == SHT_REL)
            name = ".rel.dyn", dynamic = true;
        }
      else if (strncmp (name, ".rel", 4) == 0)
        {
          name = name[4] == 'a' ? ".rela.dyn" : ".rel.dyn";
          dynamic = true;
        }
    }

  if (constraint == 0)
    {
      lang_output_section_statement_type *unused = nullptr;
      bool seen = false;
      for (lang_output_section_statement_type *os = lang_lookup_output_statement (name, 0, 0); os != nullptr;
           os = lang_next_same_name_output_section (os, 0))
        {
          seen = true;
          if (os->oxel_section == nullptr)
            {
              // A statement that has no output section yet is remembered, not taken at once,
              // because a later one of the same name may already hold matching sections. The first
              // such statement is used only if none fits.
              if (unused == nullptr)
                unused = os;
              continue;
            }
          if (fits_existing (os, s))
            {
              lang_place_input_section (&os->children, s, nullptr, nullptr, os);
              return os;
            }
        }
      if (unused != nullptr)
        {
          lang_place_input_section (&unused->children, s, nullptr, nullptr, unused);
          return unused;
        }
      // Output sections of this name exist but none may take the orphan. The special constraint
      // lets a second one be created under the same name instead of merging into an unsuitable
      // one.
      if (seen)
        constraint = SPECIAL_CONSTRAINT;
    }

  // The table is filled at the first orphan that gets this far and stays valid until
  // zelkelf_link_finish clears the ready mark.
  if (!zelk_run.lang.elf.hold_ready)
    set_up_hold_table ();

  bool executable
    = zelk_run.link_info.output_kind == OXEL_OUTPUT_EXECUTABLE || zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE;
  // In an executable the per-symbol warning sections go into the text section if the script has
  // one, which saves an output section for each warning.
  if (executable && strncmp (name, ".gnu.warning.", 13) == 0 && zelk_run.lang.elf.hold[HOLD_TEXT].place.os != nullptr)
    {
      lang_output_section_statement_type *os = zelk_run.lang.elf.hold[HOLD_TEXT].place.os;
      lang_place_input_section (&os->children, s, nullptr, nullptr, os);
      return os;
    }

  auto *from = static_cast<lang_input_statement_type *> (s->owner->user_data);
  flagword flags = flags_with_later_sections (s, from);

  zelkelf_hold_entry *h = nullptr;
  // The order of the tests matters, as a section can meet several of them. Unallocated sections
  // come first: debugging ones get no hold entry and therefore no preferred neighbour, the others
  // go with the comments.
  if ((flags & ALLOC) == 0)
    h = (flags & DEBUGGING) == 0 ? &zelk_run.lang.elf.hold[HOLD_COMMENT] : nullptr;
  else if ((flags & LOAD) != 0 && is_loaded_note (s))
    {
      // Loaded notes prefer the neighbourhood of the interpreter, then of read-only data, then of
      // text. A candidate counts only if it has a real output section, since an unused script
      // statement would give no useful position.
      const lang_orphan_place &interp = zelk_run.lang.elf.hold[HOLD_INTERP].place;
      const lang_orphan_place &rodata = zelk_run.lang.elf.hold[HOLD_RODATA].place;
      if (interp.os != nullptr && interp.os->oxel_section != nullptr)
        h = &zelk_run.lang.elf.hold[HOLD_INTERP];
      else if (rodata.os != nullptr && rodata.os->oxel_section != nullptr)
        h = &zelk_run.lang.elf.hold[HOLD_RODATA];
      else
        h = &zelk_run.lang.elf.hold[HOLD_TEXT];
    }
  else if ((flags & (LOAD | CONTENTS | THREAD_LOCAL)) == 0)
    h = &zelk_run.lang.elf.hold[HOLD_BSS];
  else if ((flags & SMALL_DATA) != 0)
    h = &zelk_run.lang.elf.hold[HOLD_SDATA];
  else if ((flags & THREAD_LOCAL) != 0)
    h = &zelk_run.lang.elf.hold[HOLD_TDATA];
  else if ((flags & READONLY) == 0)
    h = &zelk_run.lang.elf.hold[HOLD_DATA];
  else if ((flags & LOAD) != 0 && is_reloc_section (s))
    h = &zelk_run.lang.elf.hold[HOLD_REL];
  else
    h = (flags & CODE) == 0 ? &zelk_run.lang.elf.hold[HOLD_RODATA] : &zelk_run.lang.elf.hold[HOLD_TEXT];

  lang_output_section_statement_type *after = nullptr;
  lang_orphan_place *place = nullptr;
  if (h != nullptr)
    {
      // The place is also handed to the creation call at the end, so successive orphans of one
      // class share its state.
      place = &h->place;
      if (h == &zelk_run.lang.elf.hold[HOLD_REL])
        after = zelkelf_find_reloc_section (dynamic, elf_type_of (s) == SHT_RELA || name[4] == 'a');
      else if (h->name != nullptr && (after = lang_lookup_output_statement (h->name, 0, 0)) != nullptr
               && after->oxel_section != nullptr)
        ;
      else if (place->os != nullptr && place->os->oxel_section != nullptr)
        after = place->os;
      else
        {
          // The type match works on ELF section data, so it is used only when the output is ELF;
          // other outputs are searched by flags alone.
          after = output_is_elf () ? best_by_flags_and_type (s, flags)
                                   : lang_best_output_section_for_flags (s, flags, nullptr, nullptr);
          // Remembering the result lets the next orphan of this class use it directly once the
          // statement has an output section.
          if (after != nullptr)
            place->os = after;
        }
      // If even the search found nothing, the orphan goes behind the first statement after the
      // absolute one, or behind the absolute one itself when the script has no others.
      if (after == nullptr)
        after = zelk_run.lang.abs_output_section->next != nullptr ? zelk_run.lang.abs_output_section->next
                                                                  : zelk_run.lang.abs_output_section;
    }
  return lang_create_orphan_output_section (s, name, constraint, after, place, nullptr, nullptr);
}

// Sections linked to a discarded section go with it.
void
zelkelf_prepare_orphan_placement ()
{
  // Section places may have changed since an earlier index was built, so it is discarded and
  // rebuilt on demand.
  zelk_run.lang.elf.later_sections.clear ();
  for (lang_input_statement_type *p = first_file (); p != nullptr; p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr || !is_elf (file) || just_symbols (p))
        continue;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (s->output_section == &oxel_abs_section)
            continue;
          bool drop = false;
          // Follows the chain of linked-to sections until a discarded one turns up. The mark set
          // on each visited section ends the walk if the links form a cycle, such as A to B and
          // back to A.
          for (asection *t = oxel_elf_section_data (s)->linked_to; t != nullptr && !t->linker_mark;
               t = oxel_elf_section_data (t)->linked_to)
            {
              t->linker_mark = 1;
              // Merged and just-symbols sections can also point at the absolute section without
              // having been discarded, so they do not count.
              if (t->output_section == &oxel_abs_section && t->info_kind != SEC_INFO_MERGE
                  && t->info_kind != SEC_INFO_JUST_SYMBOLS)
                {
                  drop = true;
                  break;
                }
              if (t->format_data == nullptr || !is_elf (t->owner))
                break;
            }
          // Walks the same chain again to clear the marks, stopping at the first unmarked section.
          // Marks left behind would cut short the walk for the next section that shares part of
          // the chain.
          for (asection *t = oxel_elf_section_data (s)->linked_to; t != nullptr && t->linker_mark;
               t = t->format_data != nullptr && is_elf (t->owner) ? oxel_elf_section_data (t)->linked_to : nullptr)
            t->linker_mark = 0;
          if (drop)
            {
              // The section now looks discarded itself, so a section linked to it that is examined
              // later is dropped in turn.
              s->output_section = &oxel_abs_section;
              s->flags |= EXCLUDE;
            }
        }
    }
}

void
zelkelf_choose_output_arch ()
{
  zelkemul_default_choose_output_arch ();
}

void
zelkelf_link_finish ()
{
  // The hold table, the index and the cached answers all point into this link's statements and
  // sections, so none of them may outlive it.
  zelk_run.lang.elf.hold_ready = false;
  zelk_run.lang.elf.later_sections.clear ();
  zelk_run.lang.elf.flag_answers.clear ();
  // The link-order records go first: the generic step frees only the
  // output sections' own data.
  zelkelf_forget_link_order ();
  zelkemul_default_link_finish ();
}

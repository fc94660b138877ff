// The callbacks through which the object-file library reports link events:
// archive members to load, multiple definitions, common clashes, set
// elements and constructors, symbol warnings, undefined references (with
// their repetition limit and the user's error-handling script), relocation
// overflows (with their message budget), dangerous relocations, traced
// symbols and the segment decision.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cref.h"
#include "ctf.h"
#include "ctor.h"
#include "object-only.h"
#include "pex.h"
#include "phases.h"
#include "plugin.h"
#include "state.h"
#include "tempfiles.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// The library passes the link information first; the message printers
// do not need it.
void
report_error (oxel_link_info *, const char *format, ...)
{
  // Normal output is flushed before the message, and the message itself straight after, so that
  // the two streams keep their order when both go to the same terminal or file.
  fflush (stdout);
  va_list ap;
  va_start (ap, format);
  vfinfo (stderr, format, ap, true);
  va_end (ap);
  fflush (stderr);
}

// Unlike report_error, this writes to standard output, passes false as the last argument of vfinfo
// and flushes nothing. Because report_error flushes stdout first, text written here still comes
// out ahead of a later error.
void
report_info (oxel_link_info *, const char *format, ...)
{
  va_list ap;
  va_start (ap, format);
  vfinfo (stdout, format, ap, false);
  va_end (ap);
}

// Without a map file the message is dropped before its arguments are touched, so the library may
// call this unconditionally.
void
report_map (oxel_link_info *, const char *format, ...)
{
  if (zelk_run.config.map_file == nullptr)
    return;
  va_list ap;
  va_start (ap, format);
  // "%!" queues an as-needed library for the map's list.
  if (strcmp (format, "%!") == 0)
    {
      // The arguments must be fetched in this order and with these types, because "%!" carries a
      // library name, a file and a symbol name. The format is compared as a whole: a longer one
      // that merely contains "%!" goes to vfinfo instead.
      const char *library = va_arg (ap, const char *);
      oxel *file = va_arg (ap, oxel *);
      const char *symbol = va_arg (ap, const char *);
      zelk_map_note ("%!", library, file, symbol);
    }
  else
    vfinfo (zelk_run.config.map_file, format, ap, false);
  va_end (ap);
}

// Follows indirect and warning entries until it reaches one of another kind. A null entry, or a
// chain that ends in null, gives null, so the caller must test the result before reading its kind.
oxel_link_hash_entry *
real_entry (oxel_link_hash_entry *h)
{
  while (h != nullptr && (h->kind == LINK_SYM_INDIRECT || h->kind == LINK_SYM_WARNING))
    h = h->u.indirect.target;
  return h;
}

// Decides whether an archive member joins the link. It wraps the member in a new input statement,
// lets a plugin look at it, rejects duplicates, then chains the statement and writes the map and
// trace lines. False means the member was not added and its statement was freed; only the
// duplicate case also sets an error code. On success the statement lives on in the input chain and
// is not freed here.
bool
zelk_accept_archive_member (oxel_link_info *info, oxel *member, const char *name, oxel **member_slot)
{
  auto *input = static_cast<lang_input_statement_type *> (xmem_alloc_zeroed (1, sizeof (lang_input_statement_type)));
  input->header.kind = lang_input_file_enum;
  input->filename = member->filename;
  input->local_sym_name = member->filename;
  input->the_oxel = member;
  input->flags = INPUT_REAL;
  // The plugin call below receives the statement itself and may change it, so the messages print
  // from this earlier copy and name the member as it came out of the archive.
  lang_input_statement_type copy = *input;

  // A plugin may take the member; once every symbol is read it can add no
  // more symbols, and a claimed member is then refused. A fat member
  // loaded that late is linked by its plain code.
  if (zelkplugin_active () && (zelkplugin_claiming () || member->lto_kind != OXEL_LTO_FAT))
    {
      zelkplugin_maybe_claim (input);
      if ((input->flags & INPUT_CLAIMED) != 0)
        {
          // When claiming is over, a claimed member is given up quietly: the statement is freed
          // and false returned without an error code, with a message only in verbose mode.
          if (!zelkplugin_claiming ())
            {
              if (zelk_run.command_line.verbose)
                zelk_inform ("%pI: no new IR symbols to claim\n", &copy);
              free (input);
              return false;
            }
          // Marks a claimed file as one that came from an archive rather than from the command
          // line.
          input->flags |= INPUT_CLAIM_ARCHIVE;
        }
    }
  else
    cmdline_check_object_only_section (member, false);

  // A member already in the link means the index names a member that does
  // not define what it claims.
  if (member->link_next != nullptr || info->input_tail == &member->link_next)
    {
      free (input);
      oxel_set_error (OXEL_ERROR_ARCHIVE_CORRUPT);
      return false;
    }
  // The owner's link is set only after the last path that frees the statement, so no refused
  // member is left reachable. Each accepted member overwrites the previous link, and an archive
  // without a statement of its own is passed over.
  oxel *archive = member->containing_archive;
  if (archive != nullptr && archive->user_data != nullptr)
    {
      auto *owner = static_cast<lang_input_statement_type *> (archive->user_data);
      if ((owner->flags & INPUT_RELOAD) == 0)
        owner->next = input;
    }
  // Chaining also waits until no refusal is possible. The caller's slot is then filled from the
  // statement and not from the member argument, so that a file substituted during the claim is the
  // one that gets loaded.
  lang_chain_input_file (input);
  *member_slot = input->the_oxel;

  if (zelk_run.config.map_file != nullptr)
    {
      // The rest of this block explains in the map why the member was pulled in. With auto-import,
      // a name such as "__imp_foo" that has no entry is looked up again as "foo", by skipping the
      // six characters of the prefix.
      oxel_link_hash_entry *h = oxel_link_hash_lookup (info->link_table, name, false, false, true);
      if (h == nullptr && zelk_run.link_extra.auto_import && strncmp (name, "__imp_", 6) == 0)
        h = oxel_link_hash_lookup (info->link_table, name + 6, false, false, true);
      // The file to blame depends on the state of the symbol: the owner of its section if defined,
      // the file recorded with the reference if undefined, the owner of the common section if
      // common. For other kinds it stays null and the map line names only the symbol.
      oxel *from = nullptr;
      if (h != nullptr)
        switch (h->kind)
          {
          case LINK_SYM_DEFINED:
          case LINK_SYM_WEAK_DEFINED:
            from = h->u.defined.section->owner;
            break;
          case LINK_SYM_UNDEFINED:
          case LINK_SYM_WEAK_UNDEFINED:
            from = h->u.undefined.file;
            break;
          case LINK_SYM_COMMON:
            from = h->u.common.info != nullptr && h->u.common.info->section != nullptr
                   ? h->u.common.info->section->owner : nullptr;
            break;
          default:
            break;
          }
      // The heading is printed once per run, before the first member, and so is absent when no
      // member is loaded.
      if (!zelk_run.program.archive_header_printed)
        {
          zelk_map_note ("Archive member included to satisfy reference by file (symbol)\n\n");
          zelk_run.program.archive_header_printed = true;
        }
      // A member of a thin archive is a file of its own, so its name stands alone; otherwise it
      // appears as archive(member). The printed length is kept for the padding below.
      int len;
      if (archive == nullptr || archive->thin_archive)
        len = fprintf (zelk_run.config.map_file, "%s", member->filename);
      else
        len = fprintf (zelk_run.config.map_file, "%s(%s)", archive->filename, member->filename);
      // The reason starts in column 30 with at least two spaces before it. "libfoo.a(bar.o)" has
      // 15 characters and gets 15 spaces; a name of 28 gets two; one of 29 stays on its own line
      // and the next line starts with 30 spaces.
      if (len > 28)
        {
          fputc ('\n', zelk_run.config.map_file);
          len = 0;
        }
      for (; len < 30; len++)
        fputc (' ', zelk_run.config.map_file);
      if (from != nullptr)
        zelk_map_note ("%pB ", from);
      if (h != nullptr)
        zelk_map_note ("(%pT)\n", h->root.string);
      else
        zelk_map_note ("(%s)\n", name);
    }
  // With a trace count of one, only members of thin archives are listed here, since those are
  // separate files on disk. A count above one, or verbose mode, lists members of ordinary archives
  // too.
  if (zelk_run.command_line.verbose || zelk_run.command_line.trace_files > 1
      || (zelk_run.command_line.trace_files != 0 && archive != nullptr && archive->thin_archive))
    zelk_inform ("%pI\n", &copy);
  return true;
}

// Reports a second definition of a symbol unless one of the exemptions applies. The existing
// definition is read from the hash entry and the new one from the arguments. An entry that is
// neither defined nor indirect aborts, so the library must call this only for a real clash.
void
multiple_definition (oxel_link_info *info, oxel_link_hash_entry *h, oxel *file, asection *section, oxel_vma value)
{
  if (zelk_run.link_extra.allow_multiple_definition)
    return;
  asection *old_section;
  oxel_vma old_value;
  oxel *old_file;
  switch (h->kind)
    {
    case LINK_SYM_DEFINED:
      old_section = h->u.defined.section;
      old_value = h->u.defined.value;
      old_file = old_section->owner;
      break;
    case LINK_SYM_INDIRECT:
      // An indirect symbol has no place of its own, so the old file stays null and the "first
      // defined here" part is left out below.
      old_section = &oxel_ind_section;
      old_value = 0;
      old_file = nullptr;
      break;
    default:
      ZELK_ABORT ();
    }
  // Two absolute definitions with the same value agree, so nothing is reported: a symbol set to
  // 0x10 twice passes, while 0x10 and then 0x20 goes on to the checks below.
  if (section == &oxel_abs_section && old_section == &oxel_abs_section && value == old_value)
    return;
  // An input section whose output section is the absolute section is not placed in the output, so
  // a definition in it cannot compete. The first half of each test keeps truly absolute symbols
  // out of this exemption.
  if (!zelk_run.link_extra.prohibit_multiple_definition_absolute
      && ((section != &oxel_abs_section && section->output_section == &oxel_abs_section)
          || (old_section != &oxel_abs_section && old_section->output_section == &oxel_abs_section)))
    return;
  // Without a file for the new definition there is no location to print, so the old definition
  // takes its place in the main message. Clearing the old file keeps the same location from being
  // printed twice.
  if (file == nullptr)
    {
      file = old_file;
      section = old_section;
      value = old_value;
      old_file = nullptr;
    }
  (void) info;
  // The message is built in pieces and its line ends only with the separate newline below, so
  // nothing else may be reported in between. Only the error form carries %X.
  if (zelk_run.link_extra.warn_multiple_definition)
    zelk_report ("%P: %C: warning: multiple definition of `%pT'", file, section, value, h->root.string);
  else
    zelk_report ("%X%P: %C: multiple definition of `%pT'", file, section, value, h->root.string);
  if (old_file != nullptr)
    zelk_report ("; %D: first defined here", old_file, old_section, old_value);
  zelk_report ("\n");
  // Only state 0 triggers the notice, and moving to state 2 ensures that further multiple
  // definitions do not repeat it.
  if (zelk_run.link_extra.relax_state == 0)
    {
      zelk_report ("%P: disabling relaxation; it will not work with multiple definitions\n");
      zelk_run.link_extra.relax_state = 2;
    }
}

// Explains how a common symbol and another symbol of the same name were resolved, and is silent
// unless common warnings are on. At least one side must be common; other pairings abort. The old
// side comes from the hash entry, so the call must be made before that entry is overwritten.
void
zelk_report_common_clash (oxel_link_info *, oxel_link_hash_entry *h, oxel *nfile, oxel_link_sym_kind ntype,
                          oxel_size_type nsize)
{
  if (!zelk_run.config.warn_common)
    return;
  oxel *ofile = nullptr;
  oxel_size_type osize = 0;
  oxel_link_sym_kind otype = h->kind;
  if (otype == LINK_SYM_COMMON)
    {
      // A common entry may lack its extra information or a section. The owner then stays null and
      // the message variants without a second file are used.
      ofile = h->u.common.info != nullptr && h->u.common.info->section != nullptr
              ? h->u.common.info->section->owner : nullptr;
      osize = h->u.common.size;
    }
  else if (otype == LINK_SYM_DEFINED || otype == LINK_SYM_WEAK_DEFINED)
    ofile = h->u.defined.section->owner;
  const char *name = h->root.string;
  auto defined = [] (oxel_link_sym_kind k) {
    return k == LINK_SYM_DEFINED || k == LINK_SYM_WEAK_DEFINED || k == LINK_SYM_INDIRECT;
  };
  if (defined (ntype))
    {
      if (otype != LINK_SYM_COMMON)
        ZELK_ABORT ();
      if (ofile != nullptr)
        zelk_report ("%P: %pB: warning: definition of `%pT' overriding common from %pB\n", nfile, name, ofile);
      else
        zelk_report ("%P: %pB: warning: definition of `%pT' overriding common\n", nfile, name);
    }
  else if (defined (otype))
    {
      if (ntype != LINK_SYM_COMMON)
        ZELK_ABORT ();
      if (ofile != nullptr)
        zelk_report ("%P: %pB: warning: common of `%pT' overridden by definition from %pB\n", nfile, name, ofile);
      else
        zelk_report ("%P: %pB: warning: common of `%pT' overridden by definition\n", nfile, name);
    }
  else
    {
      if (otype != LINK_SYM_COMMON || ntype != LINK_SYM_COMMON)
        ZELK_ABORT ();
      // Both sides are common here and the larger size wins. With an old size of 8 and a new one
      // of 4 the new symbol is overridden; with 4 and 8 it overrides; equal sizes are only
      // reported as multiple.
      if (osize > nsize)
        {
          if (ofile != nullptr)
            zelk_report ("%P: %pB: warning: common of `%pT' overridden by larger common from %pB\n", nfile, name,
                         ofile);
          else
            zelk_report ("%P: %pB: warning: common of `%pT' overridden by larger common\n", nfile, name);
        }
      else if (nsize > osize)
        {
          if (ofile != nullptr)
            zelk_report ("%P: %pB: warning: common of `%pT' overriding smaller common from %pB\n", nfile, name,
                         ofile);
          else
            zelk_report ("%P: %pB: warning: common of `%pT' overriding smaller common\n", nfile, name);
        }
      else if (ofile != nullptr)
        zelk_report ("%P: %pB and %pB: warning: multiple common of `%pT'\n", nfile, ofile, name);
      else
        zelk_report ("%P: %pB: warning: multiple common of `%pT'\n", nfile, name);
    }
}

// Adds one element to a set named by the hash entry. The warning is independent of the collecting:
// it appears even when constructors are not being built and the element is then dropped.
void
zelk_collect_set_element (oxel_link_info *, oxel_link_hash_entry *h, oxel_reloc_code_real_type reloc, oxel *file,
                          asection *section, oxel_vma value)
{
  if (zelk_run.config.warn_constructors)
    zelk_report ("%P: warning: global constructor %s used\n", h->root.string);
  if (!zelk_run.config.build_constructors)
    return;
  zelkctor_add_set_entry (h, reloc, nullptr, section, value);
  // The linker defines the set: it does not go on the undefined list.
  if (h->kind == LINK_SYM_NEW)
    {
      h->kind = LINK_SYM_UNDEFINED;
      h->u.undefined.file = file;
    }
}

// Turns a constructor or destructor into an element of the matching list symbol. Unlike
// zelk_collect_set_element it finds the set's entry itself and passes the function's name along
// with the element.
void
zelk_collect_constructor (oxel_link_info *, bool constructor, const char *name, oxel *file, asection *section,
                          oxel_vma value)
{
  if (zelk_run.config.warn_constructors)
    zelk_report ("%P: warning: global constructor %s used\n", name);
  if (!zelk_run.config.build_constructors)
    return;
  oxel *out = zelk_run.link_info.output_file;
  // The output format must know the constructor relocation if the output is relocatable, since the
  // relocation has to be written there. For a final link it is enough that the input file's format
  // knows it.
  if (oxel_find_howto_by_code (out, OXEL_RELOC_CTOR) == nullptr
      && (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE
          || oxel_find_howto_by_code (file, OXEL_RELOC_CTOR) == nullptr))
    zelk_report ("%F%P: OXEL backend error: OXEL_RELOC_CTOR unsupported\n");
  std::string set_name;
  // The list name must be spelled as the input format spells symbols. With the prefix '_' the
  // constructor list becomes "___CTOR_LIST__"; with a zero prefix nothing is added.
  if (file->vector->symbol_prefix != 0)
    set_name += file->vector->symbol_prefix;
  set_name += constructor ? "__CTOR_LIST__" : "__DTOR_LIST__";
  oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, set_name.c_str (), true, true, true);
  // The entry is dereferenced right below, so this code relies on the %F report not returning.
  if (h == nullptr)
    zelk_report ("%F%P: oxel_link_hash_lookup failed: %E\n");
  // The first constructor of a list finds a new entry and records its file. Later ones find
  // another kind and leave that record alone.
  if (h->kind == LINK_SYM_NEW)
    {
      h->kind = LINK_SYM_UNDEFINED;
      h->u.undefined.file = file;
    }
  zelkctor_add_set_entry (h, OXEL_RELOC_CTOR, name, section, value);
}

// The first relocation of FILE that uses NAME, reported with the warning.
bool
warn_at_first_use (oxel *file, const char *name, const char *warning)
{
  // The symbol table must be loaded first, because the relocations are read against the file's
  // output_symbols and reach their names through it.
  if (!oxel_link_load_symbol_table (file))
    zelk_report ("%F%P: %pB: could not read symbols: %E\n", file);
  for (asection *s = file->sections; s != nullptr; s = s->next)
    {
      // A negative bound is a failure, while zero means the section has no relocations, so no
      // array is allocated for it.
      long bound = oxel_reloc_bound (file, s);
      if (bound < 0)
        zelk_report ("%F%P: %pB: could not read relocs: %E\n", file);
      if (bound == 0)
        continue;
      auto **relocs = static_cast<arelent **> (xmem_alloc ((size_t) bound));
      long count = oxel_read_relocs (file, s, relocs, file->output_symbols);
      if (count < 0)
        zelk_report ("%F%P: %pB: could not read relocs: %E\n", file);
      for (long i = 0; i < count; i++)
        {
          arelent *r = relocs[i];
          // The comparison is by name, since only a name is known here. Relocations without a
          // symbol are skipped. The array is freed on this early return as well as after the loop.
          if (r->symbol_slot != nullptr && *r->symbol_slot != nullptr && strcmp ((*r->symbol_slot)->name, name) == 0)
            {
              zelk_report ("%P: %H: %s%s\n", file, s, r->address, "warning: ", warning);
              free (relocs);
              return true;
            }
        }
      free (relocs);
    }
  return false;
}

// Prints a symbol's warning with the best location available: the given section, else the first
// relocation that uses the symbol, else just the file, else no place at all.
void
zelk_emit_symbol_warning (oxel_link_info *info, const char *warning, const char *name, oxel *file,
                          asection *section, oxel_vma address)
{
  if (!zelk_run.config.warn_multiple_gp && strcmp (warning, "using multiple gp values") == 0)
    return;
  if (section != nullptr)
    zelk_report ("%P: %C: %s%s\n", file, section, address, "warning: ", warning);
  else if (file == nullptr)
    zelk_report ("%P: %s%s\n", "warning: ", warning);
  else if (name == nullptr)
    zelk_report ("%P: %pB: %s%s\n", file, "warning: ", warning);
  else
    {
      // The file given is searched first, then every other input in link order, and the first use
      // found ends the search. Only when no relocation names the symbol is the warning printed
      // with the file alone.
      if (warn_at_first_use (file, name, warning))
        return;
      for (oxel *other = info->first_input; other != nullptr; other = other->link_next)
        if (other != file && warn_at_first_use (other, name, warning))
          return;
      zelk_report ("%P: %pB: %s%s\n", file, "warning: ", warning);
    }
}

// Reports an undefined symbol with a limit on repeats. The count covers consecutive reports of the
// same name, so references to a, b and then a again start from zero each time.
void
zelk_report_undefined_reference (oxel_link_info *info, const char *name, oxel *file, asection *section,
                                 oxel_vma address, bool is_error)
{
  if (zelk_symbol_ignored (name))
    return;
  // Adding the name to the ignored symbols makes the test above drop every later reference, so
  // each symbol is reported once.
  if (zelk_run.config.warn_once)
    zelk_add_ignored_symbol (info, name);
  if (zelk_run.program.last_undefined_name != nullptr && strcmp (name, zelk_run.program.last_undefined_name) == 0)
    zelk_run.program.undefined_count++;
  else
    {
      // The name is duplicated because it must outlive this call for the next comparison; the
      // previous copy is owned here and freed first.
      free (zelk_run.program.last_undefined_name);
      zelk_run.program.last_undefined_name = xstr_dup (name);
      zelk_run.program.undefined_count = 0;
    }
  // The script shares the limit of the messages and runs for at most the first five references in
  // a row. The test for null belongs here because zelk_run_error_handling_script does not make it.
  if (zelk_run.command_line.error_handling_script != nullptr && zelk_run.program.undefined_count < 5)
    zelk_run_error_handling_script ("undefined-symbol", name);
  if (section != nullptr)
    {
      // Counts 0 to 4 give five full messages, count 5 gives the "more undefined references" line,
      // and from 6 on nothing is printed. Errors still send a bare %X then, so that an omitted
      // message counts as an error too.
      if (zelk_run.program.undefined_count < 5)
        {
          if (is_error)
            zelk_report ("%X%P: %H: undefined reference to `%pT'\n", file, section, address, name);
          else
            zelk_report ("%P: %H: warning: undefined reference to `%pT'\n", file, section, address, name);
        }
      else if (zelk_run.program.undefined_count == 5)
        {
          if (is_error)
            zelk_report ("%X%P: %D: more undefined references to `%pT' follow\n", file, section, address, name);
          else
            zelk_report ("%P: %D: warning: more undefined references to `%pT' follow\n", file, section, address,
                         name);
        }
      else if (is_error)
        zelk_report ("%X");
    }
  else
    {
      if (zelk_run.program.undefined_count < 5)
        {
          if (is_error)
            zelk_report ("%X%P: %pB: undefined reference to `%pT'\n", file, name);
          else
            zelk_report ("%P: %pB: warning: undefined reference to `%pT'\n", file, name);
        }
      else if (zelk_run.program.undefined_count == 5)
        {
          if (is_error)
            zelk_report ("%X%P: %pB: more undefined references to `%pT' follow\n", file, name);
          else
            zelk_report ("%P: %pB: warning: more undefined references to `%pT' follow\n", file, name);
        }
      else if (is_error)
        zelk_report ("%X");
    }
}

// Reports a relocation whose value does not fit, within the message budget. A budget of -1
// silences it. A budget of 2 gives two full messages while it falls to 0; the third call prints
// the omission line and leaves -1, so later calls return at once. A value below -1 is never
// decremented and sets no limit.
void
reloc_overflow (oxel_link_info *, oxel_link_hash_entry *h, const char *name, const char *reloc_name,
                oxel_vma addend, oxel *file, asection *section, oxel_vma address)
{
  if (zelk_run.program.overflow_budget == -1)
    return;
  zelk_report ("%X%H:", file, section, address);
  if (zelk_run.program.overflow_budget >= 0 && zelk_run.program.overflow_budget-- == 0)
    {
      zelk_report (" additional relocation overflows omitted from the output\n");
      return;
    }
  // The entry is resolved first so that the message describes the real symbol. After that only
  // undefined and defined kinds are expected, and others abort. Without an entry the plain name is
  // used.
  h = real_entry (h);
  if (h != nullptr)
    switch (h->kind)
      {
      case LINK_SYM_UNDEFINED:
      case LINK_SYM_WEAK_UNDEFINED:
        zelk_report (" relocation truncated to fit: %s against undefined symbol `%pT'", reloc_name, h->root.string);
        break;
      case LINK_SYM_DEFINED:
      case LINK_SYM_WEAK_DEFINED:
        {
          asection *s = h->u.defined.section;
          // The absolute section is shared and belongs to no input file, so the output file is
          // named as the owner of such symbols.
          oxel *owner = s == &oxel_abs_section ? zelk_run.link_info.output_file : s->owner;
          zelk_report (" relocation truncated to fit: %s against symbol `%pT' defined in %pA section in %pB",
                       reloc_name, h->root.string, s, owner);
        }
        break;
      default:
        ZELK_ABORT ();
      }
  else
    zelk_report (" relocation truncated to fit: %s against `%pT'", reloc_name, name);
  if (addend != 0)
    zelk_report ("+%v", addend);
  zelk_report ("\n");
}

void
zelk_report_dangerous_reloc (oxel_link_info *, const char *message, oxel *file, asection *section, oxel_vma address)
{
  zelk_report ("%X%H: dangerous relocation: %s\n", file, section, address, message);
}

void
zelk_report_reloc_to_dropped_symbol (oxel_link_info *, const char *name, oxel *file, asection *section,
                                     oxel_vma address)
{
  zelk_report ("%X%H: reloc refers to symbol `%pT' which is not being output\n", file, section, address, name);
}

bool
zelk_trace_symbol_notice (oxel_link_info *info, oxel_link_hash_entry *h, oxel_link_hash_entry *, oxel *file,
                          asection *section, oxel_vma value, flagword)
{
  // The cross-reference data serves both the printed table and the NOCROSSREFS checks, so either
  // one is enough to have it collected.
  bool cross_references = zelk_run.command_line.cref || zelk_run.lang.nocrossref_list != nullptr;
  // Without an entry: an as-needed library changes state (the value).
  if (h == nullptr)
    return !cross_references || zelkcref_needed_notice (file, (int) value);
  if (zelk_run.program.traced_set.ready && zelk_symbol_traced (h->root.string))
    {
      // A notice whose section is the undefined section is a reference; with any other section it
      // is treated as a definition.
      if (section == &oxel_und_section)
        zelk_report ("%P: %pB: reference to %s\n", file, h->root.string);
      else
        zelk_report ("%P: %pB: definition of %s\n", file, h->root.string);
    }
  if (cross_references)
    {
      // Once the table is made, straight to it.
      if (cref_table *cref = zelk_run.program.cref.get ())
        cref->add (info->link_table, h, file, cref_table::kind_of (section));
      else
        zelkcref_add (info->link_table, h, file, section);
    }
  return true;
}

// Tells the library whether a new segment must start between two neighbouring sections. It can
// only add a break: a proposal that is already true is never withdrawn.
bool
lang_force_new_segment (oxel_link_info *, oxel *, asection *current, asection *previous, bool proposal)
{
  if (proposal)
    return true;
  if (current == nullptr || previous == nullptr)
    return false;
  // The exclusive or leaves the CODE bit set only when exactly one of the two sections holds code,
  // so with separate code a change between .rodata and .text starts a segment, while two data
  // sections do not.
  if (zelk_run.config.separate_code && ((current->flags ^ previous->flags) & CODE) != 0)
    return true;
  // Sections placed in different memory regions also need separate segments. A section without an
  // output statement has no known region, so no break is asked for.
  lang_output_section_statement_type *a = lang_lookup_output_statement (current->name, 0, 0);
  lang_output_section_statement_type *b = lang_lookup_output_statement (previous->name, 0, 0);
  if (a == nullptr || b == nullptr)
    return false;
  return a->region != b->region;
}
}

// Runs the user's script with the kind of error and the symbol name as its two arguments. The
// caller must have checked that a script is set. Only a failure to run it is reported; its exit
// status has no effect on the link.
void
zelk_run_error_handling_script (const char *kind, const char *name)
{
  const char *script = zelk_run.command_line.error_handling_script;
  if (zelk_run.command_line.verbose)
    zelk_report ("%P: About to run error handling script '%s' with arguments: '%s' '%s'\n", script, kind, name);
  // The script's output goes to a temporary that is removed at once; the
  // script starts from its argument vector, never through a shell.
  char *output = temp_file_make (nullptr);
  char *argv[] = { const_cast<char *> (script), const_cast<char *> (kind), const_cast<char *> (name), nullptr };
  int status = 0, err = 0;
  const char *message = pex_run_single (PEX_FINAL | PEX_PATH_SEARCH, script, argv, "error handling script", output,
                                        nullptr, &status, &err);
  // The name is needed to remove the file, so it is freed only after the unlink. Both happen
  // before the failure test, so neither outcome leaves the temporary behind.
  unlink (output);
  free (output);
  if (message != nullptr)
    {
      zelk_report ("%P: Failed to run error handling script '%s', reason: ", script);
      fprintf (stderr, "%s: %s\n", message, strerror (err));
    }
}

// The table through which the library reaches the callbacks above. Designated initializers must
// follow the order of the struct's members in C++, so a new callback has to go in at its declared
// place.
const oxel_link_hooks zelk_link_hooks = {
  .archive_member_wanted = zelk_accept_archive_member,
  .multiple_definition = multiple_definition,
  .common_clash = zelk_report_common_clash,
  .set_element = zelk_collect_set_element,
  .ctor_entry = zelk_collect_constructor,
  .symbol_warning = zelk_emit_symbol_warning,
  .unresolved_reference = zelk_report_undefined_reference,
  .reloc_overflow = reloc_overflow,
  .risky_reloc = zelk_report_dangerous_reloc,
  .reloc_to_dropped_symbol = zelk_report_reloc_to_dropped_symbol,
  .traced_symbol = zelk_trace_symbol_notice,
  .report_error = report_error,
  .report_info = report_info,
  .report_map = report_map,
  .separate_segment_check = lang_force_new_segment,
  .ctf_strtab_ready = lang_ctf_share_strtab,
  .ctf_symbol_added = nullptr,
  .ctf_dynsym_added = lang_ctf_dynsym_added,
  .ctf_emit_late = lang_ctf_emit_late,
};

// Sets the budget that reloc_overflow counts down. Calling it again after the budget has run out
// to -1 lets overflow messages appear once more.
void
zelk_reset_overflow_budget (int budget)
{
  zelk_run.program.overflow_budget = budget;
}

// The emulation vectors, their selection and the dispatchers through which
// the linker core calls the chosen one. The PowerPC emulations have files of
// their own.
#include <cstdlib>
#include <cstring>

#include "emul.h"
#include "map.h"
#include "phases.h"
#include "script.h"
#include "state.h"
#include "zelk.h"

namespace
{
// The vector of the emulation selected at start-up.
inline const zelk_emulation_ops &
chosen ()
{
  // The pointer is followed without a test, so zelkemul_select must have succeeded before any
  // dispatcher or default that comes through here is called.
  return *zelk_run.program.emulation;
}
}

// *is_file is written even though there is no script, so the caller does not read an unset value.
const char *
zelkemul_no_builtin_script (bool *is_file)
{
  *is_file = false;
  return nullptr;
}

// The loops below have no count and stop at the null entry, so it must stay last. The order here
// is the order in which names are listed and searched.
const zelk_emulation_ops *const zelk_emulations[] = { &zelk_elf64ppc_fbsd_ops, &zelk_elf64ppc_ops,
                                                       &zelk_elf32ppc_fbsd_ops, &zelk_elf32ppc_ops, nullptr };

void
zelkemul_select (const char *name)
{
  // The prefix is optional: "vzelkabc" and "abc" look up the same name. The pointer itself is
  // moved, so the error message shows the name without the prefix.
  if (strncmp (name, "vzelk", 5) == 0)
    name += 5;
  for (const zelk_emulation_ops *const *e = zelk_emulations; *e != nullptr; e++)
    if (strcmp ((*e)->name, name) == 0)
      {
        // Only the address of the constant table is kept, so switching the emulation copies no
        // slots.
        zelk_run.program.emulation = *e;
        return;
      }
  // The message is built in pieces because the list of names goes straight to stderr in between;
  // the %F waits for the last piece so that the list is out before it takes effect.
  zelk_report ("%P: unrecognised emulation mode: %s\n", name);
  zelk_report ("Supported emulations: ");
  zelkemul_print_names (stderr);
  zelk_report ("%F\n");
}

void
zelkemul_print_names (FILE *stream)
{
  // The first name has no space before it, so the list neither starts nor ends with a blank.
  for (const zelk_emulation_ops *const *e = zelk_emulations; *e != nullptr; e++)
    fprintf (stream, e == zelk_emulations ? "%s" : " %s", (*e)->name);
}

void
zelkemul_print_options_help (FILE *stream)
{
  // Help is gathered from all emulations, not just the chosen one, so this works before any has
  // been selected. The flag stays false if no table has the slot, and then the fallback line is
  // printed.
  bool any = false;
  for (const zelk_emulation_ops *const *e = zelk_emulations; *e != nullptr; e++)
    if ((*e)->print_options_help != nullptr)
      {
        any = true;
        fprintf (stream, "%s: \n", (*e)->name);
        (*e)->print_options_help (stream);
      }
  if (!any)
    fprintf (stream, "  no emulation specific options.\n");
}

void
zelk_print_version (unsigned flags)
{
  printf ("Veltra zelk %s\n", ZELK_VERSION_TEXT);
  if ((flags & 2) != 0)
    {
      fputs (OXEL_COPYRIGHT_TEXT, stdout);
    }
  if ((flags & 1) != 0)
    {
      printf ("  Supported emulations:\n");
      for (const zelk_emulation_ops *const *e = zelk_emulations; *e != nullptr; e++)
        printf ("   %s\n", (*e)->name);
    }
}

// Dispatchers.
void zelkemul_prepare_defaults () { chosen ().prepare_defaults (); }
// A dispatcher without a null test needs its slot filled in every emulation's table, if only with
// one of the defaults below. Those with a test treat the slot as optional.
void zelkemul_syslib_command (const char *n) { chosen ().syslib_command (n); }
void zelkemul_hll_command (const char *n) { chosen ().hll_command (n); }
void zelkemul_cmdline_parsed () { chosen ().cmdline_parsed (); }
void zelkemul_before_plugin_symbol_scan () { if (chosen ().before_plugin_symbol_scan) chosen ().before_plugin_symbol_scan (); }
void zelkemul_inputs_opened () { chosen ().inputs_opened (); }
void zelkemul_relocs_checked () { chosen ().relocs_checked (); }
void zelkemul_prepare_orphan_placement () { chosen ().prepare_orphan_placement (); }
void zelkemul_sections_allocated () { chosen ().sections_allocated (); }
void zelkemul_choose_output_arch () { chosen ().choose_output_arch (); }
const char *zelkemul_pick_target_name (int argc, char **argv) { return chosen ().pick_target_name (argc, argv); }
void zelkemul_before_section_sizing () { chosen ().before_section_sizing (); }
const char *zelkemul_builtin_script (bool *is_file) { return chosen ().builtin_script (is_file); }
void zelkemul_link_finish () { chosen ().link_finish (); }
void zelkemul_make_output_statements () { if (chosen ().make_output_statements) chosen ().make_output_statements (); }

bool
zelkemul_open_dynamic_library (const char *arch, void *dir, lang_input_statement_type *entry)
{
  // A missing slot gives the same false as a slot that did not take the request, so callers need
  // not tell the two apart. The other dispatchers that ask an emulation to claim something follow
  // the same rule.
  return chosen ().open_dynamic_library != nullptr && chosen ().open_dynamic_library (arch, dir, entry);
}

lang_output_section_statement_type *
zelkemul_orphan_placer (asection *section, const char *name, int constraint)
{
  return chosen ().orphan_placer != nullptr ? chosen ().orphan_placer (section, name, constraint)
                                                  : nullptr;
}

void zelkemul_predefine_symbols () { if (chosen ().predefine_symbols) chosen ().predefine_symbols (); }
bool zelkemul_claim_arguments (int argc, char **argv) { return chosen ().claim_arguments != nullptr && chosen ().claim_arguments (argc, argv); }

// The tables are passed by the address of their pointers so that the emulation can put larger ones
// in their place. Without the slot they stay as the caller built them.
void
zelkemul_extend_options (int short_count, char **shortopts, int long_count, long_option **longopts, int extra_count,
                         long_option **extra)
{
  if (chosen ().extend_options != nullptr)
    chosen ().extend_options (short_count, shortopts, long_count, longopts, extra_count, extra);
}

bool zelkemul_take_option (int code) { return chosen ().take_option != nullptr && chosen ().take_option (code); }
bool zelkemul_unknown_file (lang_input_statement_type *e) { return chosen ().unknown_file != nullptr && chosen ().unknown_file (e); }
bool zelkemul_known_file (lang_input_statement_type *e) { return chosen ().known_file != nullptr && chosen ().known_file (e); }

bool
zelkemul_find_more_libraries (const char *name, lang_input_statement_type *entry)
{
  return chosen ().find_more_libraries != nullptr && chosen ().find_more_libraries (name, entry);
}

zelk_version_pattern *
zelkemul_expand_version_pattern (zelk_version_pattern *pattern)
{
  // A missing slot returns the pattern itself, so the caller can use the result without checking
  // for null.
  return chosen ().expand_version_pattern != nullptr ? chosen ().expand_version_pattern (pattern)
                                                           : pattern;
}

void
zelkemul_map_file_extras (oxel *output, oxel_link_info *info, FILE *map)
{
  if (chosen ().map_file_extras != nullptr)
    chosen ().map_file_extras (output, info, map);
}

// Here a missing slot means true, unlike the bool dispatchers above, where it means false.
bool zelkemul_ctf_write_early () { return chosen ().ctf_write_early == nullptr || chosen ().ctf_write_early (); }
void zelkemul_ctf_share_strtab (void *d, void *s) { if (chosen ().ctf_share_strtab) chosen ().ctf_share_strtab (d, s); }
void zelkemul_ctf_dynsym_added (void *d, unsigned long i, void *s) { if (chosen ().ctf_dynsym_added) chosen ().ctf_dynsym_added (d, i, s); }

// Callers need this separate question because zelkemul_map_symbol_printer falls back to the common
// printer, and its result does not show which one ran.
bool
zelkemul_prints_map_symbols ()
{
  return chosen ().map_symbol_printer != nullptr;
}

bool
zelkemul_map_symbol_printer (void *symbol, asection *section)
{
  if (chosen ().map_symbol_printer != nullptr)
    return chosen ().map_symbol_printer (symbol, section);
  // The cast is valid only for a linker hash entry, so callers must pass one whenever the
  // emulation has no printer of its own.
  lang_print_map_symbol (static_cast<oxel_link_hash_entry *> (symbol), section);
  return true;
}

// Defaults.

const char *
zelkemul_default_pick_target_name (int, char **)
{
  // The environment goes before the emulation's own target. Only an unset variable falls back; an
  // empty one is returned as it is.
  const char *from_env = getenv ("VELTRATARGET");
  return from_env != nullptr ? from_env : chosen ().default_target;
}

void
zelkemul_default_syslib_command (const char *)
{
  zelk_inform ("%pS SYSLIB ignored\n", nullptr);
}

void
zelkemul_default_hll_command (const char *)
{
  zelk_inform ("%pS HLL ignored\n", nullptr);
}

// Empty on purpose: the dispatcher calls its slot without a null test, so an emulation with
// nothing to do here still needs a function to put in it.
void
zelkemul_default_relocs_checked ()
{
}

void
zelkemul_default_cmdline_parsed ()
{
  const char *entry = zelk_run.link_extra.entry_symbol;
  // An entry named in a script counts only for an executable, while one from the command line
  // counts for every kind of output. Entering it as undefined lets the link look for a definition,
  // for instance in an archive.
  if (entry != nullptr
      && (zelk_run.link_info.output_kind == OXEL_OUTPUT_EXECUTABLE || zelk_run.link_extra.entry_from_cmdline))
    {
      bool is_number = false;
      if (zelk_run.link_extra.entry_from_cmdline)
        {
          char *end;
          (void) strtoull (entry, &end, 0);
          // An address is not a symbol to look up. "0x1000" is consumed to its end and is a
          // number; "start" leaves end at the beginning, and "12ab" stops at the 'a', so both are
          // taken as symbol names.
          is_number = end != entry && *end == '\0';
        }
      if (!is_number)
        lang_add_undef (entry, zelk_run.link_extra.entry_from_cmdline);
    }
  // Zero means that no size has been set. Filling it here, after the options are read, lets a size
  // given with -z win over the target's.
  if (zelk_run.link_info.max_page_size == 0)
    zelk_run.link_info.max_page_size = oxel_target_max_page_size (zelk_run.lang.default_target);
  if (zelk_run.link_info.common_page_size == 0)
    zelk_run.link_info.common_page_size = oxel_target_common_page_size (zelk_run.lang.default_target);
}

void
zelkemul_default_inputs_opened ()
{
  // Settled from the output once it is open; a format without a byte
  // order of its own follows -EB/-EL or the first input.
  oxel *out = zelk_run.link_info.output_file;
  if (out == nullptr || out->vector == nullptr)
    return;
  // Anything but little counts as big, so a format of unknown order is provisionally big. That
  // stands if neither an option nor an opened input decides below.
  zelk_run.link_info.output_big_endian = out->vector->data_byte_order != OXEL_ENDIAN_LITTLE;
  if (out->vector->data_byte_order != OXEL_ENDIAN_UNKNOWN)
    return;
  if (zelk_run.command_line.endian == ENDIAN_LITTLE)
    zelk_run.link_info.output_big_endian = false;
  else if (zelk_run.command_line.endian == ENDIAN_BIG)
    zelk_run.link_info.output_big_endian = true;
  else
    for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
         p = p->next)
      if (p->the_oxel != nullptr)
        {
          // Entries without an opened file are skipped and the first opened one settles the order,
          // even if its own format has no byte order; later inputs are not consulted.
          zelk_run.link_info.output_big_endian = p->the_oxel->vector->data_byte_order != OXEL_ENDIAN_LITTLE;
          break;
        }
}

void
zelkemul_default_before_section_sizing ()
{
  // A relocatable link keeps its excluded output sections at this step.
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    lang_strip_excluded_output_sections ();
}

void
zelkemul_default_link_finish ()
{
  // The statements outlive their data, so each pointer is nulled after the free; a second run then
  // frees null, which does nothing. Nothing may use os->data from here on.
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    {
      free (os->data);
      os->data = nullptr;
    }
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE && zelk_run.link_info.output_file != nullptr)
    _oxel_retarget_symbols_of_dropped_sections (zelk_run.link_info.output_file, &zelk_run.link_info);
}

void
zelkemul_default_choose_output_arch ()
{
  oxel *out = zelk_run.link_info.output_file;
  // Both the open output and a chosen architecture are needed; with either missing, the output
  // keeps the machine it has.
  if (out != nullptr && zelk_run.program.output_arch != nullptr)
    oxel_set_machine (out, zelk_run.program.output_arch->architecture, zelk_run.program.output_arch->machine);
}

void
zelkemul_default_prepare_orphan_placement ()
{
}

void
zelkemul_default_sections_allocated ()
{
  // Unlike the two empty defaults, this one does work, so an emulation that puts its own function
  // in the slot takes over this call as well.
  lang_relax_and_resize (false);
}

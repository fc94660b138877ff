// The 64-bit PowerPC emulations elf64ppc_fbsd (the default) and elf64ppc:
// two instances of one template that differ in their names, the output
// format, whether PLT call stubs load the static chain register r11, the
// interpreter and where the built-in scripts live. Both take the ELF and
// PowerPC options, hand a parameter record to the back end and drive its
// passes between layout rounds.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "ctf.h"
#include "elf-emul.h"
#include "emul.h"
#include "getopt.h"
#include "join-strings.h"
#include "phases.h"
#include "ppc64-scripts.h"
#include "oxel-link.h"
#include "state.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// What sets one 64-bit emulation apart from the other.
struct ppc64_emulation
{
  const char *name;
  const char *target;
  bool plt_static_chain;          // PLT stubs load r11 unless told otherwise
  const char *interpreter;        // the default one, or none
  // The built-in script: a text, or a file name in zelkscripts/.
  const char *(*builtin_script) (bool *is_file);
  const zelkelf_search_params &needed_search;     // where DT_NEEDED libraries are looked for
  ppc64_emulation_record zelk_emulation_records::*record;  // its parameters and settings in zelk_run
};

constexpr ppc64_emulation fbsd { "elf64ppc_fbsd", "elf64-powerpc-freebsd", true, "/usr/libexec/ld-elf.so.1",
                                 elf64ppc_fbsd_builtin_script, zelkelf_search_elf64ppc_fbsd,
                                 &zelk_emulation_records::elf64ppc_fbsd };
constexpr ppc64_emulation linux_abi { "elf64ppc", "elf64-powerpc", false, nullptr, elf64ppc_builtin_script,
                                      zelkelf_search_elf64ppc, &zelk_emulation_records::elf64ppc };

// Numbering starts at ZELKELF_OPT_END so that these codes do not collide with the shared ELF ones.
// take_option offers a code to zelkelf_take_option first, so an overlapping value could be taken
// there and never reach the switch.
enum ppc64_option_code : int
{
  OPT_STUB_GROUP_SIZE = ZELKELF_OPT_END, OPT_PLT_STATIC_CHAIN, OPT_NO_PLT_STATIC_CHAIN, OPT_PLT_THREAD_SAFE,
  OPT_NO_PLT_THREAD_SAFE, OPT_PLT_ALIGN, OPT_NO_PLT_ALIGN, OPT_PLT_LOCALENTRY, OPT_NO_PLT_LOCALENTRY,
  OPT_POWER10_STUBS, OPT_NO_PCREL_OPT, OPT_NO_POWER10_STUBS, OPT_EMIT_STUB_SYMS, OPT_NO_EMIT_STUB_SYMS,
  OPT_DOTSYMS, OPT_NO_DOTSYMS, OPT_SAVRES, OPT_NO_SAVRES, OPT_NO_TLS_OPT, OPT_TLS_GET_ADDR_OPT,
  OPT_NO_TLS_GET_ADDR_OPT, OPT_TLS_GET_ADDR_REGSAVE, OPT_NO_TLS_GET_ADDR_REGSAVE, OPT_NO_OPD_OPT,
  OPT_NO_INLINE_OPT, OPT_NO_TOC_OPT, OPT_NO_MULTI_TOC, OPT_NO_TOC_SORT, OPT_NON_OVERLAPPING_OPD,
};

// The second field is getopt's argument kind: 0 for none, 1 for required, 2 for optional. An
// optional argument has to be joined with '=', as in --plt-align=6; without it optarg is null,
// which the handlers of --plt-align and --power10-stubs test for. The table has no null end entry
// because extend_options appends one after its copy.
constexpr long_option ppc64_long_options[] = {
  { "stub-group-size", 1, nullptr, OPT_STUB_GROUP_SIZE },
  { "plt-static-chain", 0, nullptr, OPT_PLT_STATIC_CHAIN },
  { "no-plt-static-chain", 0, nullptr, OPT_NO_PLT_STATIC_CHAIN },
  { "plt-thread-safe", 0, nullptr, OPT_PLT_THREAD_SAFE },
  { "no-plt-thread-safe", 0, nullptr, OPT_NO_PLT_THREAD_SAFE },
  { "plt-align", 2, nullptr, OPT_PLT_ALIGN },
  { "no-plt-align", 0, nullptr, OPT_NO_PLT_ALIGN },
  { "plt-localentry", 2, nullptr, OPT_PLT_LOCALENTRY },
  { "no-plt-localentry", 0, nullptr, OPT_NO_PLT_LOCALENTRY },
  { "power10-stubs", 2, nullptr, OPT_POWER10_STUBS },
  { "no-pcrel-optimize", 0, nullptr, OPT_NO_PCREL_OPT },
  { "no-power10-stubs", 0, nullptr, OPT_NO_POWER10_STUBS },
  { "emit-stub-syms", 0, nullptr, OPT_EMIT_STUB_SYMS },
  { "no-emit-stub-syms", 0, nullptr, OPT_NO_EMIT_STUB_SYMS },
  { "dotsyms", 0, nullptr, OPT_DOTSYMS },
  { "no-dotsyms", 0, nullptr, OPT_NO_DOTSYMS },
  { "save-restore-funcs", 0, nullptr, OPT_SAVRES },
  { "no-save-restore-funcs", 0, nullptr, OPT_NO_SAVRES },
  { "no-tls-optimize", 0, nullptr, OPT_NO_TLS_OPT },
  { "tls-get-addr-optimize", 0, nullptr, OPT_TLS_GET_ADDR_OPT },
  { "no-tls-get-addr-optimize", 0, nullptr, OPT_NO_TLS_GET_ADDR_OPT },
  { "tls-get-addr-regsave", 0, nullptr, OPT_TLS_GET_ADDR_REGSAVE },
  { "no-tls-get-addr-regsave", 0, nullptr, OPT_NO_TLS_GET_ADDR_REGSAVE },
  { "no-opd-optimize", 0, nullptr, OPT_NO_OPD_OPT },
  { "no-inline-optimize", 0, nullptr, OPT_NO_INLINE_OPT },
  { "no-toc-optimize", 0, nullptr, OPT_NO_TOC_OPT },
  { "no-multi-toc", 0, nullptr, OPT_NO_MULTI_TOC },
  { "no-toc-sort", 0, nullptr, OPT_NO_TOC_SORT },
  { "non-overlapping-opd", 0, nullptr, OPT_NON_OVERLAPPING_OPD },
};

// The option help: the option text and the lines of its description.
struct help_row
{
  const char *option;
  // Unused entries are null and end the description early. The --stub-group-size row fills all
  // eight, so a reader must also stop at the array's end, as print_options_help does.
  const char *lines[8];
};

// The "-z" rows have no entry in ppc64_long_options: those keywords arrive under the option code
// 'z' and go to zelkelf_take_z_keyword. A new long option needs a code, a table entry, a case in
// take_option and a row here.
constexpr help_row ppc64_help_rows[] = {
  { "-z dynamic-undefined-weak", { "Make undefined weak symbols dynamic" } },
  { "-z nodynamic-undefined-weak", { "Do not make undefined weak symbols dynamic" } },
  { "-z pack-relative-relocs", { "Pack relative relocations" } },
  { "-z nopack-relative-relocs", { "Do not pack relative relocations (default)" } },
  { "--stub-group-size=N",
    { "Maximum size of a group of input sections that", "can be handled by one stub section.  A negative",
      "value locates all stubs before their branches", "(with a group size of -N), while a positive",
      "value allows two groups of input sections, one", "before, and one after each stub section.",
      "Values of +/-1 indicate the linker should", "choose suitable defaults." } },
  { "--plt-static-chain", { "PLT call stubs should load r11" } },
  { "--no-plt-static-chain", { "PLT call stubs should not load r11" } },
  { "--plt-thread-safe", { "PLT call stubs with load-load barrier" } },
  { "--no-plt-thread-safe", { "PLT call stubs without barrier" } },
  { "--plt-align [=<align>]", { "Align PLT call stubs to fit cache lines" } },
  { "--no-plt-align", { "Dont't align individual PLT call stubs" } },
  { "--plt-localentry", { "Optimize calls to ELFv2 localentry:0 functions" } },
  { "--no-plt-localentry", { "Don't optimize ELFv2 calls" } },
  { "--power10-stubs [=auto]", { "Use Power10 PLT call stubs (default auto)" } },
  { "--no-pcrel-optimize", { "Don't perform R_PPC64_PCREL_OPT optimization" } },
  { "--no-power10-stubs", { "Don't use Power10 PLT call stubs" } },
  { "--emit-stub-syms", { "Label linker stubs with a symbol" } },
  { "--no-emit-stub-syms", { "Don't label linker stubs with a symbol" } },
  { "--dotsyms",
    { "For every version pattern \"foo\" in a version", "script, add \".foo\" so that function code",
      "symbols are treated the same as function", "descriptor symbols.  Defaults to on." } },
  { "--no-dotsyms", { "Don't do anything special in version scripts" } },
  { "--save-restore-funcs",
    { "Provide register save and restore routines used", "by calyx -Os code.  Defaults to on for normal",
      "final link, off for zelk -r." } },
  { "--no-save-restore-funcs", { "Don't provide these routines" } },
  { "--no-tls-optimize", { "Don't try to optimize TLS accesses" } },
  { "--tls-get-addr-optimize", { "Force use of special __tls_get_addr call" } },
  { "--no-tls-get-addr-optimize", { "Don't use a special __tls_get_addr call" } },
  { "--tls-get-addr-regsave", { "Force register save __tls_get_addr stub" } },
  { "--no-tls-get-addr-regsave", { "Don't use register save __tls_get_addr stub" } },
  { "--no-opd-optimize", { "Don't optimize the OPD section" } },
  { "--no-inline-optimize", { "Don't convert inline PLT to direct calls" } },
  { "--no-toc-optimize", { "Don't optimize the TOC section" } },
  { "--no-multi-toc", { "Disallow automatic multiple toc sections" } },
  { "--no-toc-sort", { "Don't sort TOC and GOT sections" } },
  { "--non-overlapping-opd", { "Canonicalize .opd, so that there are no", "overlapping .opd entries" } },
};

// One emulation's state, its slot functions and its vector.
template <const ppc64_emulation &E>
struct ppc64_instance
{
  // The emulation's parameter record and settings, a field of the linker's
  // state: the back end keeps a pointer to the parameters for the whole
  // link, and the slot functions, which take no context, reach both here.
  static ppc64_emulation_record &
  record ()
  {
    return zelk_run.emulations.*E.record;
  }

  // Puts the whole record back to its starting state, callbacks included, so it has to run before
  // options are parsed or it would wipe what they set. A value of -1 marks a choice that no option
  // has made yet. Two of these are settled in this file, provide_save_restore in
  // make_output_statements and label_stubs in link_finish; the others are handed to the back end
  // as they are.
  static void
  reset_params ()
  {
    ppc64_link_params &params = record ().params;
    params = {};
    params.make_stub_section = add_stub_section;
    params.relayout_sections = layout_again;
    params.edit_sections = edit;
    // 1 is not a size in bytes here: it is the value that asks for a default group size, as the
    // help text for --stub-group-size says of +/-1.
    params.stub_group_bytes = 1;
    params.tls_fast_path = -1;
    params.tls_fast_path_no_saves = -1;
    params.plt_load_env = E.plt_static_chain ? 1 : 0;
    params.plt_barrier = -1;
    // A power of two: 5 gives 32-byte alignment. --plt-align without an argument sets the same
    // value.
    params.plt_align_log2 = 5;
    params.plt_skip_toc_save = -1;
    params.use_prefixed_stubs = -1;
    params.label_stubs = -1;
    params.provide_save_restore = -1;
    record ().settings = {};
    // sort_toc and hand_over_toc_sections find the TOC output section by this name. inputs_opened
    // changes it when .toc is split from .got, so the name must not be cached before then.
    record ().settings.toc_section_name = ".got";
  }

  static void
  prepare_defaults ()
  {
    reset_params ();
    zelkfile_choose_arch ("powerpc:common64", oxel_lookup_arch (OXEL_ARCH_POWERPC, 0));
    zelkelf_prepare_defaults ();
  }

  static void
  before_plugin_symbol_scan ()
  {
    zelkelf_needed_before_plugin (E.needed_search);
  }

  static void
  inputs_opened ()
  {
    // Writable data in .toc cannot share the read-only-after-relocation
    // .got: .toc then gets an output section of its own.
    lang_output_section_statement_type *got = lang_lookup_output_statement (".got", 0, 0);
    // The split is made only when all of this holds: the output is one the back end handles (a
    // stub file exists), relro is on, some .toc holds an object, and the script has a .got output
    // section to take .toc away from.
    if (record ().settings.stub_file != nullptr && zelk_run.link_info.relro && record ().params.toc_holds_object
        && got != nullptr)
      {
        for (lang_statement_union_type *st = got->children.head; st != nullptr; st = st->header.next)
          {
            // Only patterns that apply to every file are edited. One that names a file was written
            // for that file's sections and keeps its .toc entry.
            if (st->header.kind != lang_section_pattern_enum || st->pattern.filename != nullptr)
              continue;
            // SPEC points at the link that leads to the current entry, so removing the first entry
            // needs no special case. After a removal it stays put, because the link already leads
            // to the next entry: from .got, .toc, .x the list becomes .got, .x and .x is still
            // examined.
            for (lang_section_spec_type **spec = &st->pattern.section_list; *spec != nullptr;)
              {
                if ((*spec)->name != nullptr && strcmp ((*spec)->name, ".toc") == 0)
                  *spec = (*spec)->next;
                else
                  spec = &(*spec)->next;
              }
          }
        record ().settings.toc_section_name = ".toc";
      }
    zelkelf_inputs_opened (E.needed_search);
  }

  // The back end's passes, in the order a link runs them; the core calls
  // the slot named first, the back end the callbacks of the parameter
  // record:
  //  1. make_output_statements: the stub file, and the back end's set-up
  //     of its sections on it;
  //  2. before_section_sizing: the .opd edit, inline PLT calls that can
  //     become direct, and the TLS set-up;
  //  3. edit (edit_sections, from the back end's early sizing): TLS
  //     optimisation, the TOC edit and the TOC sort;
  //  4. sections_allocated: stub sizing by TOC group, which lays out again
  //     (layout_again) and makes stub sections (add_stub_section) as it
  //     needs; then the .eh_frame and .stab edit, the segments and the TOC
  //     base;
  //  5. link_finish: the stubs are built.

  // The linker-made input that receives stubs, glue and branch tables.
  static void
  make_output_statements ()
  {
    oxel *out = zelk_run.link_info.output_file;
    // For any other output format the stub file stays null. The later passes test
    // settings.stub_file before they call into the PowerPC back end, so this early return is what
    // turns them off.
    if (out->vector->flavour != OXEL_FLAVOUR_ELF || get_elf_backend_data (out)->target_id != PPC64_ELF_TARGET_ID)
      return;
    zelk_run.link_info.wrap_prefix_char = '.';
    lang_input_statement_type *entry
      = lang_make_input_statement ("linker stubs", lang_input_file_is_fake_enum, nullptr, nullptr);
    entry->the_oxel = oxel_create_detached ("linker stubs", out);
    // The code below uses the_oxel without another test, so it depends on the %F report not
    // returning.
    if (entry->the_oxel == nullptr
        || !oxel_set_machine (entry->the_oxel, oxel_arch_info_of (out)->architecture, oxel_arch_info_of (out)->machine))
      zelk_report ("%F%P: can not create OXEL: %E\n");
    entry->the_oxel->flags |= OXEL_LINKER_CREATED;
    lang_chain_input_file (entry);
    // The same file is recorded twice: the settings keep the statement, which the passes here use,
    // and the parameters keep the object file for the back end. Both must be set before
    // ppc64_elf_setup_stub_file receives the parameters.
    record ().settings.stub_file = entry;
    record ().params.stub_file = entry->the_oxel;
    // Without an explicit option the save and restore routines are provided for each kind of
    // output except a relocatable one. This is settled before the set-up call below, so the back
    // end sees 0 or 1 and not -1.
    if (record ().params.provide_save_restore < 0)
      record ().params.provide_save_restore = zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE;
    if (!ppc64_elf_setup_stub_file (&zelk_run.link_info, &record ().params))
      zelk_report ("%F%P: can not init OXEL: %E\n");
  }

  static void
  before_section_sizing ()
  {
    if (record ().settings.stub_file != nullptr)
      {
        if (!record ().settings.no_opd_opt && !ppc64_elf_prune_opd (&zelk_run.link_info))
          zelk_report ("%X%P: can not edit %s: %E\n", "opd");
        // Skipped for relocatable output, where no final distances exist to tell whether a direct
        // call would reach.
        if (!record ().settings.no_inline_opt && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
          {
            // The back end judges reach by section addresses and sizes, so a trial layout has to
            // come first. It also leaves the mark phase set, which lets edit reuse these sizes.
            provisional_sizing ();
            if (!ppc64_elf_mark_inline_plt (&zelk_run.link_info))
              zelk_report ("%X%P: inline PLT: %E\n");
          }
        if (!ppc64_elf_prepare_tls (&zelk_run.link_info))
          zelk_report ("%X%P: TLS problem %E\n");
      }
    // Runs for every output format, stub file or not. E.interpreter may be null, which stands for
    // an emulation without a default interpreter.
    zelkelf_before_section_sizing (zelk_run.zelkelf.audit, zelk_run.zelkelf.depaudit, E.interpreter);
  }

  // Called by the back end before it sizes stubs: the edits that change
  // what input sections hold, before the stubs are sized.
  static void
  edit ()
  {
    if (record ().settings.stub_file == nullptr)
      return;
    // Nothing is done for TLS when the link has no TLS section. The table is tested for null first
    // because the output's link table need not be the PowerPC one.
    elf_link_global_table *table = ppc64_elf_link_table (&zelk_run.link_info);
    if (table != nullptr && table->tls_section != nullptr && !record ().settings.no_tls_opt)
      {
        provisional_sizing ();
        if (!ppc64_elf_tls_optimize (&zelk_run.link_info))
          zelk_report ("%X%P: TLS problem %E\n");
      }
    if (!record ().settings.no_toc_opt && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      {
        // Asked for again because the TLS branch above may have been skipped and
        // --no-inline-optimize may have skipped the earlier request. If the sizes are already
        // there the call does nothing.
        provisional_sizing ();
        if (!ppc64_elf_prune_toc (&zelk_run.link_info))
          zelk_report ("%X%P: can not edit %s: %E\n", "toc");
      }
    // Unlike the TOC edit above, the sort is also done for relocatable output.
    if (!record ().settings.no_toc_sort)
      sort_toc ();
  }

  // settings.relayout steers the end of this pass: 0 means the layout still holds, 1 that sections
  // changed size and must be laid out again, and -1 that layout_again has already done so during
  // stub sizing. If stub sizing leaves -1 and nothing is trimmed, the segments are mapped without
  // a new layout and the TOC base stays. If something is then trimmed, 1 replaces the -1 and both
  // are done afresh.
  static void
  sections_allocated ()
  {
    if (record ().settings.stub_file != nullptr && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      size_stubs ();
    // Editing .eh_frame and .stab can shrink sections: lay out again.
    int edited = oxel_elf_trim_frame_and_stab_sections (zelk_run.link_info.output_file, &zelk_run.link_info);
    // Negative is a failure, zero means nothing changed, and positive means that contents were
    // edited. Only the last asks for a new layout.
    if (edited < 0)
      zelk_report ("%X%P: .eh_frame/.stab edit: %E\n");
    else if (edited > 0)
      record ().settings.relayout = 1;
    // The back end may have dropped .branch_lt or .eh_frame: segments are
    // always mapped again.
    zelkelf_map_segments (record ().settings.relayout > 0);
    // With relayout at -1, layout_again has already chosen the TOC base, after the layout that
    // still stands. The flavour test is needed because this pass also runs for output that is not
    // ELF.
    if (record ().settings.relayout >= 0 && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE
        && zelk_run.link_info.output_file->vector->flavour == OXEL_FLAVOUR_ELF)
      ppc64_elf_choose_toc_base (&zelk_run.link_info, zelk_run.link_info.output_file);
  }

  // The stub passes between the first layout and the final one.
  static void
  size_stubs ()
  {
    // Zero is treated like a failure: without the per-section records none of the steps below has
    // anything to work on.
    if (ppc64_elf_alloc_section_info (&zelk_run.link_info) <= 0)
      {
        zelk_report ("%X%P: can not size stub section: %E\n");
        return;
      }
    ppc64_elf_begin_toc_groups (&zelk_run.link_info);
    if (record ().params.single_toc_only == 0)
      hand_over_toc_sections ();
    // A changed grouping hands the TOC sections over once more.
    if (ppc64_elf_lay_out_toc_groups (&zelk_run.link_info) && record ().params.single_toc_only == 0)
      hand_over_toc_sections ();
    // The TOC groups are final from here on. The offset goes back to the start so that the walk
    // over the input sections begins from the first group, in the same statement order in which
    // they will be laid out.
    ppc64_elf_reset_toc_offset (&zelk_run.link_info);
    bool ok = true;
    // walk_placed cannot be stopped early, so OK makes the remaining calls do nothing after the
    // first failure. The error is then reported once, not for each later section.
    walk_placed (zelk_run.lang.statement_list.head, [&] (asection *section) {
      if (ok && !ppc64_elf_note_input_section (&zelk_run.link_info, section))
        {
          zelk_report ("%X%P: can not size stub section: %E\n");
          ok = false;
        }
    });
    if (!ok)
      return;
    // This is reported without %X and does not end the pass: the stubs are still sized.
    if (!ppc64_elf_init_fini_same_toc (&zelk_run.link_info))
      zelk_report ("%P: .init/.fini fragments use differing TOC pointers\n");
    if (!ppc64_elf_compute_stub_sizes (&zelk_run.link_info))
      zelk_report ("%X%P: can not size stub section: %E\n");
  }

  static void
  link_finish ()
  {
    // The low two bits of the ELF header flags hold the ABI version. In version 1 a function's
    // address is that of its descriptor in .opd, so the entry point belongs there and not in the
    // code. The stub file test comes first because it proves that the output is 64-bit PowerPC
    // ELF, without which the header could not be read this way.
    if (record ().settings.stub_file != nullptr
        && (oxel_elf_object_data (zelk_run.link_info.output_file)->file_header.e_flags & 3) == 1)
      zelk_run.lang.entry_section = ".opd";
    // Left undecided by the options, labelling is turned on. This has to come before
    // ppc64_elf_emit_stubs, which makes the symbols.
    if (record ().params.label_stubs < 0)
      record ().params.label_stubs = 1;
    if (record ().settings.stub_file != nullptr && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      {
        // A null pointer tells the back end that no statistics are wanted. Otherwise it returns
        // one allocated text of several lines, which is owned and freed here.
        char *stats = nullptr;
        if (!ppc64_elf_emit_stubs (&zelk_run.link_info, zelk_run.config.stats ? &stats : nullptr))
          zelk_report ("%X%P: can not build stubs: %E\n");
        // Cuts the text at each newline so that every line gets the program name in front.
        // "a\nb\n" prints a and b and then stops at the final null, so a trailing newline gives no
        // empty line. STATS itself does not move, as free needs the original pointer.
        for (char *line = stats; line != nullptr && *line != '\0';)
          {
            char *end = strchr (line, '\n');
            if (end != nullptr)
              *end = '\0';
            fprintf (stderr, "%s: %s\n", zelk_run.program.name, line);
            line = end != nullptr ? end + 1 : nullptr;
          }
        free (stats);
      }
    zelkelf_link_finish ();
  }

  // What the passes use.
  // Stub sections go into the output section of the code that calls
  // through them, just before that code.
  static asection *
  add_stub_section (const char *name, asection *link_section)
  {
    // The back end receives null both here and on the failure below, so null is the one sign that
    // no section was made.
    if (record ().settings.stub_file == nullptr)
      return nullptr;
    oxel *stub = record ().settings.stub_file->the_oxel;
    asection *s = oxel_add_section_with_flags (
      stub, name, ALLOC | LOAD | READONLY | CODE | CONTENTS | IN_MEMORY | KEEP);
    int a = record ().params.plt_align_log2;
    // Only the magnitude counts here, and never less than 5: an option value of 3 or 0 gives 5 (32
    // bytes), 6 gives 6 (64 bytes) and -8 gives 8 (256 bytes).
    if (s != nullptr)
      s->align_log2 = a > 5 ? a : a < -5 ? -a : 5;
    // LINK_SECTION must already be mapped to an output section, since that section's statement is
    // where the stub goes.
    lang_output_section_statement_type *os
      = s != nullptr ? lang_statement_of_output_section (link_section->output_section) : nullptr;
    if (s == nullptr || os == nullptr)
      {
        zelk_report ("%X%P: can not make stub section: %E\n");
        return nullptr;
      }
    // The new statement goes in front of the one that placed LINK_SECTION.
    lang_statement_list_type list;
    // lang_place_input_section adds its statement to the list it is given. A temporary list
    // catches it, so that it can be moved in front of the code and not left at the end of the
    // output section.
    lang_statement_list_clear (&list);
    lang_place_input_section (&list, s, nullptr, nullptr, os);
    // Not finding LINK_SECTION would mean that the statements and the section mapping disagree,
    // which is an internal error and not something the user can cause to be reported as a link
    // problem.
    if (!insert_before (&os->children.head, &os->children, link_section, list.head))
      ZELK_FAIL ();
    return s;
  }

  // Searches depth first for the statement that placed TARGET, following patterns and library
  // groups, and links STATEMENT in just before it. LINK is the address of the pointer leading to
  // the current statement, so the front of a list is handled like its middle. As the new statement
  // always has one after it, no list's tail changes.
  static bool
  insert_before (lang_statement_union_type **link, lang_statement_list_type *owner, asection *target,
                 lang_statement_union_type *statement)
  {
    for (; *link != nullptr; link = &(*link)->header.next)
      {
        lang_statement_union_type *s = *link;
        switch (s->header.kind)
          {
          case lang_placed_section_enum:
            if (s->placed.section == target)
              {
                // From A, T with target T the list becomes A, new, T. A second stub section for
                // the same target lands between the first and T.
                statement->header.next = s;
                *link = statement;
                return true;
              }
            break;
          case lang_section_pattern_enum:
            if (insert_before (&s->pattern.children.head, &s->pattern.children, target, statement))
              return true;
            break;
          case lang_library_group_enum:
            if (insert_before (&s->group.children.head, &s->group.children, target, statement))
              return true;
            break;
          // These kinds hold no placed input sections that this search follows. They are listed
          // without a default so that a compiler warning about unhandled enumerators points here
          // when a kind is added.
          case lang_ctor_table_enum:
          case lang_symbol_assign_enum:
          case lang_data_enum:
          case lang_fill_pattern_enum:
          case lang_gap_fill_enum:
          case lang_reloc_data_enum:
          case lang_object_symbols_enum:
          case lang_output_section_enum:
          case lang_input_file_enum:
          case lang_target_name_enum:
          case lang_section_start_enum:
          case lang_insert_point_enum:
          case lang_output_file_enum:
          case lang_wild_match_enum:
            break;
          }
      }
    (void) owner;
    return false;
  }

  // Called by the back end during stub sizing, each time the stub sizes have changed the
  // addresses. The TOC base is chosen after the segments are mapped because it depends on where
  // the sections now lie.
  static void
  layout_again ()
  {
    zelkelf_map_segments (true);
    if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      ppc64_elf_choose_toc_base (&zelk_run.link_info, zelk_run.link_info.output_file);
    // Tells sections_allocated that layout and TOC base are up to date, so that it does not repeat
    // them unless the later trimming changes something.
    record ().settings.relayout = -1;
  }

  // The sizes the script gives, once, to decide which inline PLT calls can
  // reach their targets directly: a pass of the mark phase, which sizes
  // without the data-segment rules that need final sizes.
  static void
  provisional_sizing ()
  {
    // The phase serves as the "already done" flag: the first caller lays out and leaves the mark
    // phase set, and later callers return at once for as long as it stays set.
    if (zelk_run.expld.phase != lang_mark_phase_enum)
      {
        zelk_run.expld.phase = lang_mark_phase_enum;
        zelk_run.expld.dataseg.phase = exp_seg_none;
        lang_size_sections_once (nullptr, false);
        // The trial run has used up space in the memory regions. Without rewinding them the real
        // layout would start where this one stopped.
        lang_rewind_memory_regions ();
      }
  }

  // The TOC output section's inputs of files with .init or .fini first,
  // then those of files using small-model TOC relocations, then the rest;
  // the stub file's sections stay where they are.
  static void
  sort_toc ()
  {
    lang_output_section_statement_type *toc = lang_lookup_output_statement (record ().settings.toc_section_name, 0, 0);
    if (toc == nullptr || toc->oxel_section == nullptr)
      return;
    // The sort leaves the statements in place and exchanges the sections they point to. SLOTS
    // keeps the statements in script order and RANKED the sections by class, both filled in the
    // same walk and therefore equal in number.
    std::vector<lang_placed_section_statement_type *> slots;
    std::vector<asection *> ranked[3];
    // A lambda cannot name itself, so it is passed to itself as SELF in order to recurse into
    // patterns and groups.
    auto collect = [&] (auto &&self, lang_statement_union_type *s) -> void {
      for (; s != nullptr; s = s->header.next)
        if (s->header.kind == lang_section_pattern_enum)
          self (self, s->pattern.children.head);
        else if (s->header.kind == lang_library_group_enum)
          self (self, s->group.children.head);
        else if (s->header.kind == lang_placed_section_enum
                 && (record ().settings.stub_file == nullptr
                     || s->placed.section->owner != record ().settings.stub_file->the_oxel))
          {
            asection *section = s->placed.section;
            oxel *file = section->owner;
            // The file decides the rank, not the section: all TOC inputs of a file with .init or
            // .fini get 0. The small-model test is made only for the others.
            int rank = oxel_lookup_section (file, ".init") != nullptr || oxel_lookup_section (file, ".fini") != nullptr
                       ? 0 : ppc64_elf_owner_uses_small_toc (section) ? 1 : 2;
            slots.push_back (&s->placed);
            ranked[rank].push_back (section);
          }
    };
    collect (collect, toc->children.head);
    size_t i = 0;
    // Within a rank the script's order is kept. If the slots hold A, B, C, D with ranks 2, 0, 1,
    // 2, they end up holding B, C, A, D.
    for (const std::vector<asection *> &r : ranked)
      for (asection *section : r)
        slots[i++]->section = section;
    // The input list is rebuilt only while map_list_done is unset; after that only the statements
    // are changed.
    if (zelk_run.lang.map_list_done)
      return;
    // The output section's input list follows the statements.
    asection *out = toc->oxel_section;
    out->next_input = out->last_input = nullptr;
    // Unlike the collecting walk, this one includes the stub file's sections: the list was emptied
    // above, and leaving them out would drop them from the output section. Sections mapped
    // elsewhere are passed over.
    auto relink = [&] (auto &&self, lang_statement_union_type *s) -> void {
      for (; s != nullptr; s = s->header.next)
        if (s->header.kind == lang_section_pattern_enum)
          self (self, s->pattern.children.head);
        else if (s->header.kind == lang_library_group_enum)
          self (self, s->group.children.head);
        else if (s->header.kind == lang_placed_section_enum && s->placed.section->output_section == out)
          lang_append_input_section (out, s->placed.section);
    };
    relink (relink, toc->children.head);
  }

  // The TOC output section's inputs, or every input of the output, handed
  // to the back end in statement order.
  template <typename F>
  static void
  walk_placed (lang_statement_union_type *s, F &&each)
  {
    // EACH is passed on by reference, so one callable, with whatever state it holds, serves the
    // whole tree. The walk takes either the children of a single output section or the complete
    // statement list.
    for (; s != nullptr; s = s->header.next)
      switch (s->header.kind)
        {
        case lang_output_section_enum:
          // An output section statement with a negative constraint is not in use, so it is skipped
          // with everything it holds.
          if (s->output_section.constraint >= 0)
            walk_placed (s->output_section.children.head, each);
          break;
        case lang_section_pattern_enum:
          walk_placed (s->pattern.children.head, each);
          break;
        case lang_library_group_enum:
          walk_placed (s->group.children.head, each);
          break;
        case lang_placed_section_enum:
          {
            // Excluded sections, and those of files read for their symbols only, add nothing to
            // the output and must not reach the back end. A file without an input statement has no
            // such flag to test, and its sections are accepted.
            asection *section = s->placed.section;
            auto *from = static_cast<lang_input_statement_type *> (section->owner->user_data);
            if ((section->flags & EXCLUDE) == 0 && (from == nullptr || (from->flags & INPUT_JUST_SYMS) == 0))
              each (section);
          }
          break;
        default:
          break;
        }
  }

  // Adds the TOC inputs to the back end's groups one at a time. Having no TOC output section
  // counts as success, as there is nothing to group. A refusal by the back end is reported once
  // and ends the grouping, though the walk itself runs on.
  static bool
  hand_over_toc_sections ()
  {
    lang_output_section_statement_type *toc = lang_lookup_output_statement (record ().settings.toc_section_name, 0, 0);
    if (toc == nullptr || toc->oxel_section == nullptr)
      return true;
    bool ok = true;
    walk_placed (toc->children.head, [&] (asection *section) {
      if (ok && !ppc64_elf_advance_toc_section (&zelk_run.link_info, section))
        {
          zelk_report ("%X%P: linker script separates .got and .toc\n");
          ok = false;
        }
    });
    return ok;
  }

  static void
  extend_options (int, char **shortopts, int long_count, long_option **longopts, int, long_option **)
  {
    *shortopts = xjoin_strings_free_first (*shortopts, *shortopts, "z:P:", nullptr);
    constexpr size_t own = sizeof ppc64_long_options / sizeof ppc64_long_options[0];
    // The final array is the caller's long_count entries, the shared ELF ones, those of this file
    // and one null entry. With long_count 100, the ELF options start at index 100, the ones here
    // at 100 + ZELKELF_LONG_OPTION_COUNT, and the extra +1 in the allocation is for the end entry.
    constexpr size_t added = ZELKELF_LONG_OPTION_COUNT + own;
    *longopts = static_cast<long_option *> (
      xmem_resize (*longopts, (long_count + added + 1) * sizeof (long_option)));
    // The bytes copied come from the array's real size but the next copy starts at
    // ZELKELF_LONG_OPTION_COUNT, so the two must agree or the entries would overlap or leave a
    // gap.
    memcpy (*longopts + long_count, zelkelf_long_options, sizeof zelkelf_long_options);
    memcpy (*longopts + long_count + ZELKELF_LONG_OPTION_COUNT, ppc64_long_options, sizeof ppc64_long_options);
    (*longopts)[long_count + added] = { nullptr, 0, nullptr, 0 };
  }

  // Returns true when the option has been dealt with and false to let the core try it. The order
  // is 'z' first, then the shared ELF options, then those of this file. Where options contradict
  // each other the last one wins, as each simply overwrites the field.
  static bool
  take_option (int code)
  {
    long long n = 0;
    if (code == 'z')
      {
        zelkelf_take_z_keyword (optarg, true);
        return true;
      }
    if (zelkelf_take_option (code))
      return true;
    switch (code)
      {
      case OPT_STUB_GROUP_SIZE:
        if (!zelkelf_parse_number (optarg, &n))
          zelk_report ("%F%P: invalid number `%s'\n", optarg);
        record ().params.stub_group_bytes = n;
        return true;
      case OPT_PLT_STATIC_CHAIN:
      case OPT_NO_PLT_STATIC_CHAIN:
        record ().params.plt_load_env = code == OPT_PLT_STATIC_CHAIN;
        return true;
      case OPT_PLT_THREAD_SAFE:
      case OPT_NO_PLT_THREAD_SAFE:
        record ().params.plt_barrier = code == OPT_PLT_THREAD_SAFE;
        return true;
      case OPT_PLT_ALIGN:
        // Accepts -8 to 8. The sign is kept for the back end, while add_stub_section looks only at
        // the magnitude.
        if (optarg == nullptr)
          record ().params.plt_align_log2 = 5;
        else if (!zelkelf_parse_number (optarg, &n) || n < -8 || n > 8)
          zelk_report ("%F%P: invalid --plt-align `%s'\n", optarg);
        else
          record ().params.plt_align_log2 = (int32_t) n;
        return true;
      case OPT_NO_PLT_ALIGN:
        record ().params.plt_align_log2 = 0;
        return true;
      case OPT_PLT_LOCALENTRY:
      case OPT_NO_PLT_LOCALENTRY:
        record ().params.plt_skip_toc_save = code == OPT_PLT_LOCALENTRY ? 1 : 0;
        return true;
      case OPT_POWER10_STUBS:
        // No argument means yes, although the default when the option is absent is auto. "auto"
        // stores -1 again and so undoes an earlier yes or no. Case is ignored.
        if (optarg == nullptr || strcasecmp (optarg, "yes") == 0)
          record ().params.use_prefixed_stubs = 1;
        else if (strcasecmp (optarg, "auto") == 0)
          record ().params.use_prefixed_stubs = -1;
        else if (strcasecmp (optarg, "no") == 0)
          record ().params.use_prefixed_stubs = 0;
        else
          zelk_report ("%F%P: invalid --power10-stubs argument `%s'\n", optarg);
        return true;
      case OPT_NO_PCREL_OPT:
        record ().params.ignore_pcrel_opt = 1;
        return true;
      case OPT_NO_POWER10_STUBS:
        record ().params.use_prefixed_stubs = 0;
        return true;
      case OPT_EMIT_STUB_SYMS:
      case OPT_NO_EMIT_STUB_SYMS:
        record ().params.label_stubs = code == OPT_EMIT_STUB_SYMS;
        return true;
      case OPT_DOTSYMS:
      case OPT_NO_DOTSYMS:
        record ().settings.no_dotsyms = code == OPT_NO_DOTSYMS;
        return true;
      case OPT_SAVRES:
      case OPT_NO_SAVRES:
        record ().params.provide_save_restore = code == OPT_SAVRES;
        return true;
      case OPT_NO_TLS_OPT:
        record ().settings.no_tls_opt = true;
        return true;
      case OPT_TLS_GET_ADDR_OPT:
      case OPT_NO_TLS_GET_ADDR_OPT:
        record ().params.tls_fast_path = code == OPT_TLS_GET_ADDR_OPT;
        return true;
      case OPT_TLS_GET_ADDR_REGSAVE:
      case OPT_NO_TLS_GET_ADDR_REGSAVE:
        // The field has the opposite sense of the option: asking for register saves stores 0,
        // refusing them stores 1.
        record ().params.tls_fast_path_no_saves = code == OPT_NO_TLS_GET_ADDR_REGSAVE;
        return true;
      case OPT_NO_OPD_OPT:
        record ().settings.no_opd_opt = true;
        return true;
      case OPT_NO_INLINE_OPT:
        record ().settings.no_inline_opt = true;
        return true;
      case OPT_NO_TOC_OPT:
        record ().settings.no_toc_opt = true;
        return true;
      case OPT_NO_MULTI_TOC:
        record ().params.single_toc_only = 1;
        return true;
      case OPT_NO_TOC_SORT:
        record ().settings.no_toc_sort = true;
        return true;
      case OPT_NON_OVERLAPPING_OPD:
        record ().params.widen_opd_entries = 1;
        return true;
      default:
        // This option belongs to the core, so its code is looked up by name and false is returned
        // even after acting on it; returning true would keep it from the core. Its effect depends
        // on position: a later --no-plt-static-chain sets plt_load_env back to 0, an earlier one
        // is overridden.
        if (code == zelk_option_code ("traditional-format"))
          {
            // Seen here, then by the core as well.
            ppc64_settings &settings = record ().settings;
            settings.no_tls_opt = settings.no_opd_opt = settings.no_toc_opt = settings.no_toc_sort = true;
            record ().params.tls_fast_path = 0;
            record ().params.single_toc_only = 1;
            record ().params.plt_load_env = 1;
            record ().params.ignore_pcrel_opt = 1;
          }
        return false;
      }
  }

  static void
  print_options_help (FILE *stream)
  {
    for (const help_row &row : ppc64_help_rows)
      {
        fprintf (stream, "  %-28s%s", row.option, row.lines[0]);
        // Only the static chain default differs between the emulations, so the mark is worked out
        // here: elf64ppc_fbsd shows it on --plt-static-chain, elf64ppc on --no-plt-static-chain.
        bool marked = strcmp (row.option, E.plt_static_chain ? "--plt-static-chain" : "--no-plt-static-chain") == 0;
        fprintf (stream, "%s\n", marked ? " (default)" : "");
        // Both limits are needed: null ends a short description, and the bound ends one that fills
        // the array.
        for (unsigned i = 1; i < 8 && row.lines[i] != nullptr; i++)
          fprintf (stream, "%32s%s\n", "", row.lines[i]);
      }
  }

  // A version pattern foo also names the code symbol .foo.
  static zelk_version_pattern *
  expand_version_pattern (zelk_version_pattern *pattern)
  {
    // Tested for each pattern as it is read, so --no-dotsyms affects only the version scripts that
    // are parsed after it.
    if (record ().settings.no_dotsyms)
      return pattern;
    const char *text = pattern->expr.pattern;
    // Names that already start with a dot need no twin. A wildcard with a leading '*' matches the
    // dotted names by itself, and a lone "*" is left alone even when marked literal. A longer
    // literal such as "*foo" names one symbol and does get its ".*foo".
    if (text == nullptr || text[0] == '.' || (text[0] == '*' && (!pattern->expr.literal || text[1] == '\0')))
      return pattern;
    auto *dot = static_cast<zelk_version_pattern *> (lang_pool_zalloc (sizeof (zelk_version_pattern)));
    *dot = *pattern;
    size_t length = strlen (text);
    // Two bytes more than the text: one for the dot and one for the null, which the copy below
    // brings along. "foo" has length 3, takes 5 bytes and becomes ".foo". The memory comes from
    // the pool and is not freed here.
    auto *dotted = static_cast<char *> (lang_pool_alloc (length + 2));
    dotted[0] = '.';
    memcpy (dotted + 1, text, length + 1);
    dot->expr.pattern = dotted;
    dot->expr.script = 1;
    // The dotted copy goes in front of the original and becomes the head that is returned, so the
    // caller must use the return value to have both patterns.
    dot->expr.next = &pattern->expr;
    return dot;
  }

  // The initialisers are matched to the slots by position, so their order has to follow the
  // declaration of zelk_emulation_ops. A null entry leaves that slot without a function.
  static constexpr zelk_emulation_ops ops {
    prepare_defaults,
    zelkemul_default_syslib_command,
    zelkemul_default_hll_command,
    zelkelf_cmdline_parsed,
    before_plugin_symbol_scan,
    inputs_opened,
    zelkemul_default_relocs_checked,
    zelkelf_prepare_orphan_placement,
    sections_allocated,
    zelkelf_choose_output_arch,
    zelkemul_default_pick_target_name,
    before_section_sizing,
    E.builtin_script,
    E.name,
    E.target,
    link_finish,
    make_output_statements,
    zelkelf_open_dynamic_library,
    zelkelf_orphan_placer,
    nullptr,                            // predefine_symbols
    nullptr,                            // claim_arguments
    extend_options,
    take_option,
    nullptr,                            // unknown_file
    print_options_help,
    zelkelf_known_file,
    nullptr,                            // find_more_libraries
    expand_version_pattern,
    nullptr,                            // map_file_extras
    zelkelf_ctf_write_early,            // ctf_write_early
    zelkelf_ctf_share_strtab,           // ctf_share_strtab
    zelkelf_ctf_dynsym_added,           // ctf_dynsym_added
    nullptr,                            // map_symbol_printer
  };
};
}

// A const object at namespace scope is local to its file unless an extern declaration has been
// seen first, so a header included above has to declare both names. Using ops here is also what
// instantiates the template for each emulation.
const zelk_emulation_ops zelk_elf64ppc_fbsd_ops = ppc64_instance<fbsd>::ops;
const zelk_emulation_ops zelk_elf64ppc_ops = ppc64_instance<linux_abi>::ops;

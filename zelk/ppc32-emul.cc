// The 32-bit PowerPC emulations elf32ppc_fbsd and elf32ppc: two instances of
// one template that differ in their names, the output format, the default
// interpreter and the built-in scripts. Both take the ELF and PowerPC options
// and hand a parameter record to the back end: the choice between the secure
// PLT (a table of addresses the dynamic linker fills, reached through stubs
// in .glink) and the old BSS PLT (code the dynamic linker writes), stub
// alignment and labels, the __tls_get_addr fast path, branch trampolines and
// the ppc476 work-around. The built-in scripts hold two places each for .got
// and .plt; once the back end has chosen the layout, one of each pair is
// enabled.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ctf.h"
#include "elf-emul.h"
#include "emul.h"
#include "getopt.h"
#include "phases.h"
#include "ppc64-scripts.h"
#include "xmem.h"
#include "join-strings.h"
#include "oxel-link.h"
#include "state.h"
#include "zelk.h"

namespace
{
struct ppc32_emulation
{
  const char *name;
  const char *target;
  const char *interpreter;        // the default one, or none
  const char *(*builtin_script) (bool *is_file);
  const zelkelf_search_params &needed_search;
  ppc32_emulation_record zelk_emulation_records::*record;  // its parameters and settings in zelk_run
};

constexpr ppc32_emulation fbsd { "elf32ppc_fbsd", "elf32-powerpc-freebsd", "/usr/libexec/ld-elf.so.1",
                                 elf32ppc_fbsd_builtin_script, zelkelf_search_elf32ppc_fbsd,
                                 &zelk_emulation_records::elf32ppc_fbsd };
constexpr ppc32_emulation linux_abi { "elf32ppc", "elf32-powerpc", nullptr, elf32ppc_builtin_script,
                                      zelkelf_search_elf32ppc, &zelk_emulation_records::elf32ppc };

enum ppc32_option_code : int
{
  OPT_EMIT_STUB_SYMS = ZELKELF_OPT_END, OPT_NO_EMIT_STUB_SYMS, OPT_NO_TLS_OPT, OPT_NO_TLS_GET_ADDR_OPT,
  OPT_SECURE_PLT, OPT_BSS_PLT, OPT_PLT_ALIGN, OPT_NO_PLT_ALIGN, OPT_NO_INLINE_OPT, OPT_SDATA_GOT,
  OPT_PPC476_WORKAROUND, OPT_NO_PPC476_WORKAROUND, OPT_NO_PIC_FIXUP, OPT_VLE_RELOC_FIXUP,
};

constexpr long_option ppc32_long_options[] = {
  { "emit-stub-syms", 0, nullptr, OPT_EMIT_STUB_SYMS },
  { "no-emit-stub-syms", 0, nullptr, OPT_NO_EMIT_STUB_SYMS },
  { "no-tls-optimize", 0, nullptr, OPT_NO_TLS_OPT },
  { "no-tls-get-addr-optimize", 0, nullptr, OPT_NO_TLS_GET_ADDR_OPT },
  { "secure-plt", 0, nullptr, OPT_SECURE_PLT },
  { "bss-plt", 0, nullptr, OPT_BSS_PLT },
  { "plt-align", 2, nullptr, OPT_PLT_ALIGN },
  { "no-plt-align", 0, nullptr, OPT_NO_PLT_ALIGN },
  { "no-inline-optimize", 0, nullptr, OPT_NO_INLINE_OPT },
  { "sdata-got", 0, nullptr, OPT_SDATA_GOT },
  { "ppc476-workaround", 2, nullptr, OPT_PPC476_WORKAROUND },
  { "no-ppc476-workaround", 0, nullptr, OPT_NO_PPC476_WORKAROUND },
  { "no-pic-fixup", 0, nullptr, OPT_NO_PIC_FIXUP },
  { "vle-reloc-fixup", 0, nullptr, OPT_VLE_RELOC_FIXUP },
};

struct help_row
{
  const char *option;
  const char *description;
};

constexpr help_row ppc32_help_rows[] = {
  { "-z dynamic-undefined-weak", "Make undefined weak symbols dynamic" },
  { "-z nodynamic-undefined-weak", "Do not make undefined weak symbols dynamic" },
  { "--emit-stub-syms", "Label linker stubs with a symbol" },
  { "--no-emit-stub-syms", "Don't label linker stubs with a symbol" },
  { "--no-tls-optimize", "Don't try to optimize TLS accesses" },
  { "--no-tls-get-addr-optimize", "Don't use a special __tls_get_addr call" },
  { "--secure-plt", "Use new-style PLT if possible" },
  { "--bss-plt", "Force old-style BSS PLT" },
  { "--plt-align", "Align PLT call stubs to fit cache lines" },
  { "--no-plt-align", "Dont't align individual PLT call stubs" },
  { "--no-inline-optimize", "Don't convert inline PLT to direct calls" },
  { "--sdata-got", "Force GOT location just before .sdata" },
  { "--ppc476-workaround [=pagesize]", "Avoid a cache bug on ppc476" },
  { "--no-ppc476-workaround", "Disable workaround" },
  { "--no-pic-fixup", "Don't edit non-pic to pic" },
  { "--vle-reloc-fixup", "Correct old object file 16A/16D relocation" },
};

// Padding in code under the ppc476 work-around: 0x48000002 ("ba 0") rather
// than zeros, in the output's byte order.
constexpr unsigned char nop_padding_be[4] = { 0x48, 0x00, 0x00, 0x02 };
constexpr unsigned char nop_padding_le[4] = { 0x02, 0x00, 0x00, 0x48 };

template <const ppc32_emulation &E>
struct ppc32_instance
{
  // The emulation's parameter record and settings, a field of the linker's
  // state: the back end keeps a pointer to the parameters for the whole
  // link, and the slot functions, which take no context, reach both here.
  static ppc32_emulation_record &
  record ()
  {
    return zelk_run.emulations.*E.record;
  }

  static bool
  is_ppc32_output ()
  {
    oxel *out = zelk_run.link_info.output_file;
    return out != nullptr && out->vector->flavour == OXEL_FLAVOUR_ELF
           && get_elf_backend_data (out)->target_id == PPC32_ELF_TARGET_ID;
  }

  static void
  prepare_defaults ()
  {
    record ().params = {};
    record ().params.label_stubs = -1;
    record ().settings = {};
    zelkfile_choose_arch ("powerpc:common", oxel_lookup_arch (OXEL_ARCH_POWERPC, 0));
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
    zelkelf_inputs_opened (E.needed_search);
  }

  // The built-in scripts place .plt and .got twice each (SPECIAL): the
  // first .got ends the read-only-after-relocation area with the secure
  // PLT's .plt behind it, the second pair sits by the small data for the
  // BSS PLT. One statement of each pair is enabled, the other dropped.
  static void
  enable_plt_and_got (bool secure)
  {
    lang_output_section_statement_type *plt[2] = {}, *got[2] = {};
    int plt_count = 0, got_count = 0;
    for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
      {
        if (os->constraint != SPECIAL_CONSTRAINT || os->name == nullptr)
          continue;
        if (strcmp (os->name, ".plt") == 0)
          {
            if (plt_count < 2)
              plt[plt_count] = os;
            plt_count++;
          }
        else if (strcmp (os->name, ".got") == 0)
          {
            if (got_count < 2)
              got[got_count] = os;
            got_count++;
          }
      }
    if (plt_count == 2)
      {
        plt[0]->constraint = secure ? 0 : -1;
        plt[1]->constraint = secure ? -1 : 0;
      }
    if (got_count == 2)
      {
        bool first = record ().settings.got_before_sdata ? false : secure;
        got[0]->constraint = first ? 0 : -1;
        got[1]->constraint = first ? -1 : 0;
      }
  }

  static void
  relocs_checked ()
  {
    if (is_ppc32_output ())
      {
        int secure = ppc_elf_select_plt_layout (zelk_run.link_info.output_file, &zelk_run.link_info);
        if (secure < 0)
          zelk_report ("%X%P: select_plt_layout problem %E\n");
        enable_plt_and_got (secure > 0);
      }
    zelkemul_default_relocs_checked ();
  }

  // The sizes the script gives, once, so that output addresses exist for
  // the decisions taken before the real sizing.
  static void
  provisional_sizing ()
  {
    if (zelk_run.expld.phase != lang_mark_phase_enum)
      {
        zelk_run.expld.phase = lang_mark_phase_enum;
        zelk_run.expld.dataseg.phase = exp_seg_none;
        lang_size_sections_once (nullptr, false);
        lang_rewind_memory_regions ();
      }
  }

  // Whether the allocated code of the output spans more than a branch
  // reaches (32 MB).
  static bool
  code_out_of_branch_reach ()
  {
    provisional_sizing ();
    oxel_vma low = ~(oxel_vma) 0, high = 0;
    for (asection *o = zelk_run.link_info.output_file->sections; o != nullptr; o = o->next)
      {
        // Rewinding after the sizing pass keeps the sizes found aside.
        oxel_size_type size = o->size != 0 ? o->size : o->prior_size;
        if ((o->flags & (ALLOC | CODE)) != (ALLOC | CODE) || size == 0)
          continue;
        if (o->vma < low)
          low = o->vma;
        if (o->vma + size > high)
          high = o->vma + size;
      }
    return high > low && high - low > 0x1ffffff;
  }

  static void
  before_section_sizing ()
  {
    if (is_ppc32_output () && !record ().settings.no_inline_opt
        && zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
      {
        provisional_sizing ();
        if (!ppc_elf_mark_inline_plt (zelk_run.link_info.output_file, &zelk_run.link_info))
          zelk_report ("%X%P: inline PLT: %E\n");
      }
    // TLS accesses an executable can relax, decided before the GOT and
    // PLT are sized.
    if (is_ppc32_output () && ppc_elf_prepare_tls (zelk_run.link_info.output_file, &zelk_run.link_info) != nullptr
        && !record ().settings.no_tls_opt
        && !ppc_elf_tls_optimize (zelk_run.link_info.output_file, &zelk_run.link_info))
      {
        zelk_report ("%X%P: TLS problem %E\n");
        return;
      }
    zelkelf_before_section_sizing (zelk_run.zelkelf.audit, zelk_run.zelkelf.depaudit, E.interpreter);
    ppc_elf_hide_unused_sda_syms (&zelk_run.link_info);
    // Branch trampolines: asked for with --relax, refused with --no-relax,
    // else needed when the code outgrows the reach of a branch.
    if (zelk_run.link_extra.relax_state == 0)
      record ().params.make_trampolines = 1;
    else if (zelk_run.link_extra.relax_state != 2 && is_ppc32_output () && code_out_of_branch_reach ())
      record ().params.make_trampolines = 1;
    if (record ().params.make_trampolines != 0 || record ().params.fix_ppc476 != 0
        || record ().params.pic_fixup_mode > 0)
      zelk_run.link_extra.relax_state = 0;
  }

  static void
  make_output_statements ()
  {
    if (record ().params.label_stubs < 0)
      record ().params.label_stubs = zelk_run.link_info.emit_relocs
                                     || zelk_run.link_info.output_kind == OXEL_OUTPUT_SHARED
                                     || zelk_run.link_info.output_kind == OXEL_OUTPUT_PIE;
    if (record ().params.page_size == 0)
      record ().params.page_size = zelk_run.link_info.common_page_size;
    ppc_elf_store_link_params (&zelk_run.link_info, &record ().params);
  }

  static void
  sections_allocated ()
  {
    int edited = oxel_elf_trim_frame_and_stab_sections (zelk_run.link_info.output_file, &zelk_run.link_info);
    if (edited < 0)
      {
        zelk_report ("%X%P: .eh_frame/.stab edit: %E\n");
        return;
      }
    zelkelf_map_segments (edited > 0);
  }

  static void
  pad_code_with_branches (lang_statement_union_type *s)
  {
    bool big_endian = zelk_run.link_info.output_file->vector->data_byte_order == OXEL_ENDIAN_BIG;
    fill_type *&fill = big_endian ? record ().settings.branch_fill_be : record ().settings.branch_fill_le;
    for (; s != nullptr; s = s->header.next)
      switch (s->header.kind)
        {
        case lang_output_section_enum:
          pad_code_with_branches (s->output_section.children.head);
          break;
        case lang_section_pattern_enum:
          pad_code_with_branches (s->pattern.children.head);
          break;
        case lang_library_group_enum:
          pad_code_with_branches (s->group.children.head);
          break;
        case lang_gap_fill_enum:
          if (s->gap.size != 0 && s->gap.output_section != nullptr && (s->gap.output_section->flags & CODE) != 0
              && (s->gap.fill == nullptr || s->gap.fill->size == 0))
            {
              if (fill == nullptr)
                {
                  fill = static_cast<fill_type *> (lang_pool_zalloc (sizeof (fill_type) + 3));
                  fill->size = 4;
                  memcpy (fill->data, big_endian ? nop_padding_be : nop_padding_le, 4);
                }
              s->gap.fill = fill;
            }
          break;
        default:
          break;
        }
  }

  static void
  link_finish ()
  {
    if (record ().params.fix_ppc476 != 0 && zelk_run.link_info.output_file != nullptr)
      pad_code_with_branches (zelk_run.lang.statement_list.head);
    if (is_ppc32_output () && !ppc_elf_complete_plt (zelk_run.link_info.output_file, &zelk_run.link_info))
      zelk_report ("%X%P: ppc_finish_symbols problem %E\n");
    zelkelf_link_finish ();
  }

  static void
  extend_options (int, char **shortopts, int long_count, long_option **longopts, int, long_option **)
  {
    *shortopts = xjoin_strings_free_first (*shortopts, *shortopts, "z:P:", nullptr);
    constexpr size_t own = sizeof ppc32_long_options / sizeof ppc32_long_options[0];
    constexpr size_t added = ZELKELF_LONG_OPTION_COUNT + own;
    *longopts = static_cast<long_option *> (
      xmem_resize (*longopts, (long_count + added + 1) * sizeof (long_option)));
    memcpy (*longopts + long_count, zelkelf_long_options, sizeof zelkelf_long_options);
    memcpy (*longopts + long_count + ZELKELF_LONG_OPTION_COUNT, ppc32_long_options, sizeof ppc32_long_options);
    (*longopts)[long_count + added] = { nullptr, 0, nullptr, 0 };
  }

  static bool
  take_option (int code)
  {
    long long n = 0;
    if (code == 'z')
      {
        zelkelf_take_z_keyword (optarg, false);
        return true;
      }
    if (zelkelf_take_option (code))
      return true;
    switch (code)
      {
      case OPT_EMIT_STUB_SYMS:
      case OPT_NO_EMIT_STUB_SYMS:
        record ().params.label_stubs = code == OPT_EMIT_STUB_SYMS;
        return true;
      case OPT_NO_TLS_OPT:
        record ().settings.no_tls_opt = true;
        return true;
      case OPT_NO_TLS_GET_ADDR_OPT:
        record ().params.no_tls_get_addr_optimize = 1;
        return true;
      case OPT_SECURE_PLT:
        record ().params.plt_request = 2;
        return true;
      case OPT_BSS_PLT:
        record ().params.plt_request = 1;
        return true;
      case OPT_PLT_ALIGN:
        if (optarg == nullptr)
          record ().params.plt_align = 5;
        else if (!zelkelf_parse_number (optarg, &n) || n < 0 || n > 5)
          zelk_report ("%F%P: invalid --plt-align `%s'\n", optarg);
        else
          record ().params.plt_align = (int32_t) n;
        return true;
      case OPT_NO_PLT_ALIGN:
        record ().params.plt_align = 0;
        return true;
      case OPT_NO_INLINE_OPT:
        record ().settings.no_inline_opt = true;
        return true;
      case OPT_SDATA_GOT:
        record ().settings.got_before_sdata = true;
        return true;
      case OPT_PPC476_WORKAROUND:
        record ().params.fix_ppc476 = 1;
        if (optarg != nullptr)
          {
            // A page size: 0 (the common one) or a power of two of at
            // least 4096.
            char *end;
            errno = 0;
            unsigned long long size = strtoull (optarg, &end, 0);
            if (*end != '\0' || errno != 0 || (size != 0 && size < 4096) || (size & (size - 1)) != 0)
              zelk_report ("%F%P: invalid pagesize `%s'\n", optarg);
            record ().params.page_size = size;
          }
        return true;
      case OPT_NO_PPC476_WORKAROUND:
        record ().params.fix_ppc476 = 0;
        return true;
      case OPT_NO_PIC_FIXUP:
        record ().params.pic_fixup_mode = -1;
        return true;
      case OPT_VLE_RELOC_FIXUP:
        record ().params.vle_form_fixup = 1;
        return true;
      default:
        if (code == zelk_option_code ("traditional-format"))
          {
            // Seen here, then by the core as well.
            record ().settings.no_tls_opt = true;
            record ().params.no_tls_get_addr_optimize = 1;
          }
        return false;
      }
  }

  static void
  print_options_help (FILE *stream)
  {
    for (const help_row &row : ppc32_help_rows)
      if (strlen (row.option) >= 28)
        fprintf (stream, "  %s\n%30s%s\n", row.option, "", row.description);
      else
        fprintf (stream, "  %-28s%s\n", row.option, row.description);
  }

  static constexpr zelk_emulation_ops ops {
    prepare_defaults,
    zelkemul_default_syslib_command,
    zelkemul_default_hll_command,
    zelkelf_cmdline_parsed,
    before_plugin_symbol_scan,
    inputs_opened,
    relocs_checked,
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
    nullptr,                            // expand_version_pattern
    nullptr,                            // map_file_extras
    zelkelf_ctf_write_early,            // ctf_write_early
    zelkelf_ctf_share_strtab,           // ctf_share_strtab
    zelkelf_ctf_dynsym_added,           // ctf_dynsym_added
    nullptr,                            // map_symbol_printer
  };
};
}

const zelk_emulation_ops zelk_elf32ppc_fbsd_ops = ppc32_instance<fbsd>::ops;
const zelk_emulation_ops zelk_elf32ppc_ops = ppc32_instance<linux_abi>::ops;

// The link sequence: every phase from opening the output to choosing the
// entry address, in its fixed order, with the small steps that sit between
// the phases.
//
// Phases that later parts of the linker build (the version-exports
// section) are not called here; where a link needs one, it stops with a
// message that says so rather than pretending to have linked.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctor.h"
#include "ctf.h"
#include "oxel-link.h"
#include "emul.h"
#include "filenames.h"
#include "object-only.h"
#include "phases.h"
#include "plugin.h"
#include "script.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
// Step 1: statements of the section-ordering file go before the first
// section pattern of their output section.
void
splice_section_ordering ()
{
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    {
      if (os->sort_children.head == nullptr)
        continue;
      lang_statement_union_type **where = &os->children.head;
      while (*where != nullptr && (*where)->header.kind != lang_section_pattern_enum)
        where = &(*where)->header.next;
      bool at_end = *where == nullptr;
      *os->sort_children.tail = *where;
      *where = os->sort_children.head;
      if (at_end)
        os->children.tail = os->sort_children.tail;
      lang_statement_list_clear (&os->sort_children);
    }
}

// Step 11: the roots of section garbage collection: the entry symbol (the
// default entry name when none was named), the -u symbols, and the
// initialisation and termination functions.
void
add_gc_roots ()
{
  const oxel_symbol_name_list *roots = zelk_run.link_info.gc_keep_symbols;
  auto add = [&roots] (const char *name) {
    if (name == nullptr)
      return;
    auto *n = static_cast<oxel_symbol_name_list *> (lang_pool_zalloc (sizeof (oxel_symbol_name_list)));
    n->name = name;
    n->next = roots;
    roots = n;
  };
  add (zelk_run.link_extra.fini_function);
  add (zelk_run.link_extra.init_function);
  for (lang_name_list_type *n = zelk_run.lang.undef_list; n != nullptr; n = n->next)
    add (n->name);
  add (zelk_run.link_extra.entry_symbol != nullptr ? zelk_run.link_extra.entry_symbol : zelk_run.lang.entry_default);
  zelk_run.link_info.gc_keep_symbols = roots;
}

void
check_relocations ()
{
  if (!oxel_link_examine_all_relocations (&zelk_run.link_info))
    zelk_run.config.make_executable = false;
}

void
evaluate_regions (bool store)
{
  for (lang_region_type *r = zelk_run.lang.region_list; r != nullptr; r = r->next)
    {
      if (r->origin_exp != nullptr)
        {
          exp_fold_tree_no_dot (r->origin_exp, nullptr);
          if (store)
            {
              if (!zelk_run.expld.result.valid_p)
                zelk_report ("%P: invalid origin for memory region %s\n", r->name_list.name);
              else
                r->origin = r->current = zelk_run.expld.result.value;
            }
        }
      if (r->length_exp != nullptr)
        {
          exp_fold_tree_no_dot (r->length_exp, nullptr);
          if (store)
            {
              if (!zelk_run.expld.result.valid_p)
                zelk_report ("%P: invalid length for memory region %s\n", r->name_list.name);
              else
                r->length = zelk_run.expld.result.value;
            }
        }
    }
}

// Step 29: a section without its own load region follows the load region
// of the section before it in the same region.
void
inherit_load_regions ()
{
  lang_output_section_statement_type *prev = nullptr;
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    {
      if (os->constraint < 0)
        continue;
      if (prev != nullptr && os->lma_region == nullptr && os->load_base == nullptr && os->addr_tree == nullptr
          && os->region == prev->region)
        os->lma_region = prev->lma_region;
      prev = os;
    }
}

// Step 31: the PHDRS records in their order.
void
lang_record_program_headers ()
{
  oxel *out = zelk_run.link_info.output_file;
  for (lang_phdr_type *phdr = zelk_run.lang.phdr_list; phdr != nullptr; phdr = phdr->next)
    {
      std::vector<asection *> sections;
      lang_output_section_phdr_list *current = nullptr;
      for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
        {
          if (os->constraint < 0)
            continue;
          lang_output_section_phdr_list *list = os->phdrs;
          if (list != nullptr)
            current = list;
          else
            {
              asection *s = os->oxel_section;
              if (os->sectype == noload_section || s == nullptr || (s->flags & ALLOC) == 0 || phdr->type == 3)
                continue;
              if (current == nullptr)
                {
                  for (lang_output_section_statement_type *later = os->next; later != nullptr && current == nullptr;
                       later = later->next)
                    current = later->phdrs;
                  if (current == nullptr)
                    zelk_report ("%F%P: no sections assigned to phdrs\n");
                }
              list = current;
            }
          if (os->oxel_section == nullptr)
            continue;
          for (lang_output_section_phdr_list *e = list; e != nullptr; e = e->next)
            if (strcmp (e->name, phdr->name) == 0)
              {
                sections.push_back (os->oxel_section);
                e->used = true;
              }
        }
      oxel_vma flags = phdr->flags != nullptr ? exp_get_vma (phdr->flags, nullptr, 0, "phdr flags") : 0;
      oxel_vma at = phdr->at != nullptr ? exp_get_vma (phdr->at, nullptr, 0, "phdr load address") : 0;
      if (!oxel_record_phdr (out, phdr->type, phdr->flags != nullptr, (flagword) flags, phdr->at != nullptr, at,
                             phdr->filehdr, phdr->phdrs, (unsigned) sections.size (), sections.data ()))
        zelk_report ("%F%P: oxel_record_phdr failed: %E\n");
    }
  for (lang_output_section_statement_type *os = zelk_run.lang.os_list_head; os != nullptr; os = os->next)
    {
      if (os->constraint < 0 || os->oxel_section == nullptr)
        continue;
      for (lang_output_section_phdr_list *e = os->phdrs; e != nullptr; e = e->next)
        if (!e->used && strcmp (e->name, "NONE") != 0)
          zelk_report ("%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name, e->name);
    }
}

// Start, stop, startof and sizeof symbols the library defined, in order.

bool
c_identifier (const char *name)
{
  if (*name == '\0')
    return false;
  for (const char *p = name; *p != '\0'; p++)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
      return false;
  return true;
}

void
define_one (const std::string &name, asection *section)
{
  oxel *out = zelk_run.link_info.output_file;
  if (out->vector->make_start_stop == nullptr)
    return;
  oxel_link_hash_entry *h = out->vector->make_start_stop (&zelk_run.link_info, name.c_str (), section);
  if (h != nullptr)
    zelk_run.lang.start_stop_symbols.push_back (h);
}

std::string
with_leading_char (const char *text)
{
  char lead = zelk_run.link_info.output_file->vector->symbol_prefix;
  return lead != 0 ? std::string (1, lead) + text : std::string (text);
}

// Step 17: a reference to __ehdr_start is to be met by the linker: the
// symbol is hidden and marked as the linker's own; the program-header
// layout gives it the file header's address.
void
lang_prepare_header_start ()
{
  if (elf_link_table (&zelk_run.link_info) == nullptr || zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    return;
  oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, "__ehdr_start", false, false, true);
  if (h == nullptr
      || (h->kind != LINK_SYM_NEW && h->kind != LINK_SYM_UNDEFINED && h->kind != LINK_SYM_WEAK_UNDEFINED
          && h->kind != LINK_SYM_COMMON))
    return;
  oxel *out = zelk_run.link_info.output_file;
  if (out->vector->hide_from_dynamic != nullptr)
    out->vector->hide_from_dynamic (out, &zelk_run.link_info, h);
  elf_link_hash_entry *e = elf_entry (h);
  if (elf_st_visibility (e->other) != STV_INTERNAL)
    e->other = (uint8_t) ((e->other & ~3u) | STV_HIDDEN);
  e->def_by_object = 1;
  h->linker_def = 1;
}

// Step 15: the names listed in the inputs' .exports sections become the
// global patterns of a version node named by --version-exports-section;
// everything else is local to it. The sections themselves stay out of the
// output.
void
lang_do_version_exports_section ()
{
  zelk_version_pattern *globals = nullptr;
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    {
      oxel *file = p->the_oxel;
      asection *s = file != nullptr ? oxel_lookup_section (file, ".exports") : nullptr;
      if (s == nullptr)
        continue;
      oxel_byte *contents = nullptr;
      if (!oxel_read_entire_section (file, s, &contents))
        {
          zelk_report ("%X%P: unable to read .exports section contents\n");
          continue;
        }
      // A last name without its NUL ends at the section's end.
      const char *at = reinterpret_cast<const char *> (contents);
      const char *end = at + s->size;
      while (at < end)
        {
          const char *nul = static_cast<const char *> (memchr (at, '\0', (size_t) (end - at)));
          size_t length = (nul != nullptr ? nul : end) - at;
          if (length != 0)
            {
              // In the statement pool with the pattern's node, which keeps
              // a wildcard's text as it is given.
              auto *name = static_cast<char *> (lang_pool_alloc (length + 1));
              memcpy (name, at, length);
              name[length] = '\0';
              globals = lang_new_vers_pattern (globals, name, nullptr, false);
            }
          at += length + 1;
        }
      free (contents);
      s->flags |= EXCLUDE | KEEP;
    }
  zelk_version_pattern *locals = lang_new_vers_pattern (nullptr, "*", nullptr, false);
  lang_register_vers_node (zelk_run.command_line.version_exports_section, lang_new_vers_node (globals, locals),
                           nullptr);
  // The first node makes the list the link reads.
  zelk_run.link_info.version_info = zelk_run.lang.version_list;
}

// Step 16: __start_SEC and __stop_SEC for sections named like C identifiers.
void
lang_define_start_stop_symbols ()
{
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
       p = p->next)
    if (p->the_oxel != nullptr)
      for (asection *s = p->the_oxel->sections; s != nullptr; s = s->next)
        if (c_identifier (s->name))
          {
            define_one (with_leading_char ("__start_") + s->name, s);
            define_one (with_leading_char ("__stop_") + s->name, s);
          }
}

// Step 30: start/stop symbols whose section did not reach the output move
// to a kept section of the same name or become undefined again.
void
lang_undo_start_stop_symbols ()
{
  oxel *out = zelk_run.link_info.output_file;
  for (oxel_link_hash_entry *h : zelk_run.lang.start_stop_symbols)
    {
      if (h->script_def || (h->kind != LINK_SYM_DEFINED && h->kind != LINK_SYM_WEAK_DEFINED))
        continue;
      asection *s = h->u.defined.section;
      asection *o = s->output_section;
      if (o != nullptr && o != &oxel_abs_section && o->owner == out && strcmp (s->name, o->name) == 0)
        continue;
      asection *named = oxel_lookup_section (out, s->name);
      asection *moved = nullptr;
      if (named != nullptr && !zelk_run.lang.map_list_done)
        for (asection *i = named->next_input; i != nullptr && moved == nullptr; i = i->next_input)
          if (strcmp (i->name, s->name) == 0)
            moved = i;
      if (moved != nullptr)
        {
          h->u.defined.section = moved;
          continue;
        }
      // Undefined again: in an ELF link hidden, and weak unless a regular
      // object referred to it strongly (so that a weak reference from kept
      // code links when collection took the section away).
      bool weak = false;
      if (elf_link_table (&zelk_run.link_info) != nullptr)
        {
          elf_link_hash_entry *e = elf_entry (h);
          bool forced_local = e->forced_local;
          if (out->vector->hide_from_dynamic != nullptr)
            out->vector->hide_from_dynamic (out, &zelk_run.link_info, h);
          e->forced_local = forced_local;
          e->def_by_object = 0;
          weak = !e->ref_by_object_nonweak;
        }
      h->kind = weak ? LINK_SYM_WEAK_UNDEFINED : LINK_SYM_UNDEFINED;
      h->u.undefined.file = nullptr;
    }
}

// Step 30: .startof.SEC and .sizeof.SEC for every output section.
void
lang_define_startof_sizeof_symbols ()
{
  for (asection *s = zelk_run.link_info.output_file->sections; s != nullptr; s = s->next)
    {
      define_one (std::string (".startof.") + s->name, s);
      define_one (std::string (".sizeof.") + s->name, s);
    }
}

// Step 34: their final values.
void
lang_finish_start_stop_symbols ()
{
  size_t stop_at = zelk_run.link_info.output_file->vector->symbol_prefix != 0 ? 5 : 4;
  for (oxel_link_hash_entry *h : zelk_run.lang.start_stop_symbols)
    {
      if (h->script_def || (h->kind != LINK_SYM_DEFINED && h->kind != LINK_SYM_WEAK_DEFINED))
        continue;
      const char *name = h->root.string;
      asection *s = h->u.defined.section;
      if (name[0] == '.')
        {
          if (name[2] == 'i')
            {
              h->u.defined.value = s->size;
              h->u.defined.section = &oxel_abs_section;
            }
          continue;
        }
      asection *o = s->output_section != nullptr ? s->output_section : s;
      h->u.defined.section = o;
      h->u.defined.value = strlen (name) > stop_at && name[stop_at] == 'o' ? o->size : 0;
    }
}

// Sections of ordinary inputs that fit no region they matched. They leave
// the link as a /DISCARD/ed section does: the library writes their global
// symbols as absolute ones (or drops them under --strip-discarded) and
// reports a reference to them as one to a discarded section, where a
// section without any output section would have no place in the output's
// symbol table at all.
void
discard_unplaced_sections ()
{
  for (auto *f = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); f != nullptr;
       f = f->next)
    {
      oxel *file = f->the_oxel;
      if ((f->flags & INPUT_REAL) == 0 || file == nullptr || (file->flags & (DYNAMIC | OXEL_LINKER_CREATED)) != 0)
        continue;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        if (s->output_section == nullptr && (s->flags & LINKER_CREATED) == 0)
          {
            if (zelk_run.link_info.non_contiguous_regions_warnings)
              zelk_report ("%P: warning: --enable-non-contiguous-regions discards section `%pA' from `%pB'\n", s,
                           file);
            s->output_section = &oxel_abs_section;
            s->offset_in_output = 0;
          }
    }
}

void
check_required_symbols ()
{
  for (lang_name_list_type *n = zelk_run.lang.required_list; n != nullptr; n = n->next)
    {
      oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, n->name, false, false, false);
      if (h == nullptr || (h->kind != LINK_SYM_DEFINED && h->kind != LINK_SYM_WEAK_DEFINED))
        zelk_report ("%X%P: required symbol `%s' not defined\n", n->name);
    }
}
}

void
lang_link_sequence ()
{
  // The plugin host may have put its own table (with its notice hook) in
  // place already.
  if (zelk_run.link_info.hooks == nullptr)
    zelk_run.link_info.hooks = &zelk_link_hooks;
  if (zelk_run.command_line.verbose)
    zelk_reset_overflow_budget (-2);
  // 1. Section-ordering statements into their output sections.
  splice_section_ordering ();
  // 2. The dynamic list's patterns; the version script's nodes (from
  // --version-script or a script's VERSION) go to the library.
  if (zelk_run.lang.dynamic_list != nullptr)
    {
      lang_finalize_version_expr_head (&zelk_run.lang.dynamic_list->globals);
      zelk_run.lang.dynamic_list_for_library.head = zelk_run.lang.dynamic_list->globals;
      zelk_run.lang.dynamic_list_for_library.match = lang_vers_match;
      zelk_run.link_info.dynamic_list = &zelk_run.lang.dynamic_list_for_library;
    }
  zelk_run.link_info.version_info = zelk_run.lang.version_list;
  // 3. Open the output at its statement.
  zelk_run.lang.current_target = zelk_run.lang.default_target;
  lang_visit_all_statements (lang_open_output_file);
  if (zelk_run.link_info.output_file == nullptr)
    ZELK_ABORT ();
  // 4. The emulation's own output statements.
  zelkemul_make_output_statements ();
  // 5. -u and EXTERN symbols are undefined in the link table.
  for (lang_name_list_type *n = zelk_run.lang.undef_list; n != nullptr; n = n->next)
    lang_enter_undefined_symbol (n->name);
  // 6. The table of once-only sections.
  if (!oxel_linked_once_table_open ())
    zelk_report ("%F%P: can not create hash table: %E\n");
  // 7. Region expressions once, so that their symbols exist.
  evaluate_regions (false);
  // 8. Open every input. The output's room is taken meanwhile.
  zelk_output_room_take_ahead ();
  zelk_run.lang.statement_iteration++;
  lang_open_inputs (zelk_run.lang.statement_list.head, nullptr, OPEN_NORMAL);
  // 9. Store the regions.
  evaluate_regions (true);
  // 10. Plugins learn the resolutions; a relocatable link without them
  // decides whether its output keeps an object-only section.
  zelkemul_before_plugin_symbol_scan ();
  if (zelkplugin_active ())
    lang_open_plugin_inputs ();
  else if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    cmdline_detect_object_only_output ();
  // 11. Roots for section garbage collection.
  add_gc_roots ();
  // 12.
  zelkemul_inputs_opened ();
  zelk_map_as_needed_libraries ();
  // The inputs tell how long the map and the output will be: their room
  // is taken ahead.
  zelk_map_room_take_ahead ();
  zelk_output_room_inputs_in ();
  // 13. The inputs' CTF, and the output dictionary.
  lang_open_ctf ();
  // 14. Once-only sections are decided; architectures checked.
  oxel_linked_once_table_close ();
  lang_check_input_compatibility ();
  // 15. The version-exports section.
  if (zelk_run.command_line.version_exports_section != nullptr)
    lang_do_version_exports_section ();
  // 16. Constructor sets; the early start and stop symbols.
  zelkctor_build_sets ();
  if (zelk_run.config.build_constructors)
    lang_define_start_stop_symbols ();
  // 17. __ehdr_start.
  lang_prepare_header_start ();
  // 18. Assignments in the mark phase.
  lang_assign_all (lang_mark_phase_enum);
  zelk_run.expld.phase = lang_first_phase_enum;
  // 19. Commons, and the first matching of sections to patterns.
  lang_allocate_commons ();
  lang_match_all_inputs ();
  // 20. KEEP, and garbage collection.
  lang_mark_kept_sections (zelk_run.lang.statement_list.head);
  if (zelk_run.link_info.output_kind == OXEL_OUTPUT_RELOCATABLE)
    for (auto *p = reinterpret_cast<lang_input_statement_type *> (zelk_run.lang.file_chain.head); p != nullptr;
         p = p->next)
      if ((p->flags & INPUT_CLAIMED) == 0 && p->the_oxel != nullptr)
        for (asection *s = p->the_oxel->sections; s != nullptr; s = s->next)
          if (!((s->flags & DEBUGGING) != 0 && strcmp (s->name, ".stabstr") == 0))
            s->flags &= ~EXCLUDE;
  // The collector reads what the relocation check records (virtual-table
  // slot use, the PowerPC descriptor pairs), so with collection the check
  // of step 22 runs first.
  bool checked = false;
  if (zelk_run.link_info.gc_enabled)
    {
      if (zelk_run.link_extra.check_relocs_after_open_input)
        {
          check_relocations ();
          checked = true;
        }
      oxel *out = zelk_run.link_info.output_file;
      if (out->vector->collect_garbage == nullptr || !out->vector->collect_garbage (out, &zelk_run.link_info))
        zelk_report ("%F%P: %s: section garbage collection failed: %E\n", out->filename);
    }
  // 21. The -u symbols are marked: they stay in the symbol table, defined
  // or not, and collection does not hide them.
  if (elf_link_table (&zelk_run.link_info) != nullptr)
    for (lang_name_list_type *n = zelk_run.lang.undef_list; n != nullptr; n = n->next)
      {
        oxel_link_hash_entry *h = oxel_link_hash_lookup (zelk_run.link_info.link_table, n->name, false, false, false);
        if (h != nullptr)
          elf_entry (h)->gc_mark = 1;
      }
  // 22. Relocations checked after opening the inputs.
  if (zelk_run.link_extra.check_relocs_after_open_input && !checked)
    check_relocations ();
  // 23. Sections made by the relocation check take part too.
  zelkemul_relocs_checked ();
  lang_forget_matches (zelk_run.lang.statement_list.head);
  lang_match_all_inputs ();
  // 24. Place the input sections.
  lang_apply_sort_section_option (zelk_run.lang.statement_list.head);
  zelk_run.lang.statement_iteration++;
  lang_place_input_sections (zelk_run.lang.statement_list.head, nullptr, nullptr);
  // 25. INSERT.
  lang_apply_insert_statements (&zelk_run.lang.abs_output_section->header.next);
  // 26. Orphans.
  zelkemul_prepare_orphan_placement ();
  lang_start_statement_change_log ();
  lang_place_orphan_sections ();
  lang_stop_statement_change_log ();
  // 27. Mergeable sections.
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    {
      oxel *out = zelk_run.link_info.output_file;
      if (out->vector->merge_like_sections != nullptr && !out->vector->merge_like_sections (out, &zelk_run.link_info))
        zelk_report ("%F%P: oxel_merge_sections failed: %E\n");
      asection *text = oxel_lookup_section (out, ".text");
      if (text != nullptr)
        {
          if (zelk_run.config.text_read_only)
            text->flags |= READONLY;
          else
            text->flags &= ~READONLY;
        }
    }
  // 28. The inputs' CTF linked; written now unless the emulation writes it
  // late.
  lang_merge_ctf ();
  lang_write_ctf (false);
  // 29. Load regions.
  inherit_load_regions ();
  // 30. Start/stop symbols of dropped sections; startof and sizeof.
  if (zelk_run.config.build_constructors)
    lang_undo_start_stop_symbols ();
  if (zelk_run.link_info.output_kind != OXEL_OUTPUT_RELOCATABLE)
    lang_define_startof_sizeof_symbols ();
  // 31. Excluded sections, program headers.
  zelkemul_before_section_sizing ();
  lang_record_program_headers ();
  // 32. RELRO only when its area places something.
  lang_find_relro_sections ();
  // 33. Size the sections; the emulation relaxes.
  lang_size_all_sections (nullptr, zelk_run.link_extra.relax_state > 1);
  zelkemul_sections_allocated ();
  // 34. Start, stop, startof and sizeof values.
  lang_finish_start_stop_symbols ();
  // 35. The final assignments.
  lang_assign_all (lang_final_phase_enum);
  zelkemul_link_finish ();
  ldexp_finalize_syms ();
  // 36. Address checks; what non-contiguous regions left out.
  if (zelk_run.command_line.check_section_addresses != 0)
    lang_check_output_addresses ();
  if (zelk_run.link_info.non_contiguous_regions)
    discard_unplaced_sections ();
  // 37. Required symbols.
  check_required_symbols ();
  // 38. The entry.
  lang_set_entry_address ();
}

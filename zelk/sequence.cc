// The link sequence: every phase from opening the output to choosing the
// entry address, in its fixed order, with the small steps that sit between
// the phases.
//
// The phases that place, size and write sections, and everything that needs
// the library's link hash table, arrive with the link model and the ELF
// final link; until then the sequence stops at the first of them with a
// message that says so, never pretending to have linked.
#include <cstdlib>
#include <cstring>

#include "emul.h"
#include "filenames.h"
#include "script.h"
#include "version.h"
#include "xmem.h"
#include "zelk.h"

void
lang_phase_not_built (const char *what)
{
  zelk_report ("%F%P: cannot link: %s is not part of this build yet\n", what);
  xquit (1);
}

namespace
{
// Step 1: statements of the section-ordering file go before the first
// section pattern of their output section.
void
splice_section_ordering ()
{
  for (lang_output_section_statement_type *os = lang_os_list_head; os != nullptr; os = os->next)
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

// Opens the output at its output-file statement: a temporary beside the
// output's name, renamed over it when the output is closed.
void
open_output (const char *name)
{
  if (link_info.output_file != nullptr)
    ZELK_FAIL ();
  char *out_real = realpath (name, nullptr);
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (input_file_chain.head); p != nullptr;
       p = p->next_real_file)
    {
      if ((p->flags & INPUT_REAL) == 0 || p->filename == nullptr || out_real == nullptr)
        continue;
      char *in_real = realpath (p->filename, nullptr);
      bool same = in_real != nullptr && file_name_compare (in_real, out_real) == 0;
      free (in_real);
      if (same)
        zelk_report ("%F%P: input file '%s' is the same as output file\n", p->filename);
    }
  free (out_real);
  const char *target = lang_output_target_name ();
  const char *temporary = zelk_output_temporary_name ();
  if (temporary == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%F%P: cannot open output file %s: %E\n", name);
    }
  oxel *out = oxel_open_for_writing (temporary, target);
  if (out == nullptr)
    {
      if (oxel_last_error () == OXEL_ERROR_UNKNOWN_TARGET)
        zelk_report ("%F%P: target %s not found\n", target);
      zelk_report ("%F%P: cannot open output file %s: %E\n", name);
    }
  oxel_assign_file_name (out, name);
  zelk_delete_output_file_on_failure = true;
  link_info.output_file = out;
  if (!oxel_assign_format (out, OXEL_KIND_OBJECT))
    zelk_report ("%F%P: %s: can not make object file: %E\n", name);
  // Setting the link's architecture and creating the link hash table
  // through the output's format belong to the link model.
  lang_phase_not_built ("the link hash table");
}

void
open_output_at_statement (lang_statement_union_type *s)
{
  if (s->header.kind == lang_target_name_enum)
    lang_current_target = s->target.target;
  else if (s->header.kind == lang_output_file_enum && link_info.output_file == nullptr)
    open_output (s->output_file.name);
}

void
evaluate_regions (bool store)
{
  for (lang_region_type *r = lang_region_list; r != nullptr; r = r->next)
    {
      if (r->origin_exp != nullptr)
        {
          exp_fold_tree_no_dot (r->origin_exp, nullptr);
          if (store)
            {
              if (!expld.result.valid_p)
                zelk_report ("%P: invalid origin for memory region %s\n", r->name_list.name);
              else
                r->origin = r->current = expld.result.value;
            }
        }
      if (r->length_exp != nullptr)
        {
          exp_fold_tree_no_dot (r->length_exp, nullptr);
          if (store)
            {
              if (!expld.result.valid_p)
                zelk_report ("%P: invalid length for memory region %s\n", r->name_list.name);
              else
                r->length = expld.result.value;
            }
        }
    }
}
}

void
lang_link_sequence ()
{
  // 1. Section-ordering statements into their output sections.
  splice_section_ordering ();
  // 2. The dynamic list's patterns.
  if (lang_dynamic_list != nullptr)
    lang_finalize_version_expr_head (&lang_dynamic_list->globals);
  // 3. Open the output at its statement.
  lang_current_target = lang_default_target;
  lang_visit_all_statements (open_output_at_statement);
  // 4. The emulation's own output statements.
  zelkemul_make_output_statements ();
  // 5 to 7 need the link hash table; 7 evaluates the regions once so
  // that their symbols exist.
  evaluate_regions (false);
  // 8 on: inputs, placement, sizing, assignments and checks.
  lang_phase_not_built ("opening the input files");
}

// Orphans: input sections that no statement of the script placed. Sections
// that must not be linked are dropped, stray COMMON sections go to the
// default COMMON output section, and every other orphan goes where the
// emulation's orphan placer puts it, or else into an output section of its
// own name at the end; --orphan-handling can warn about, reject or discard
// them.
#include <cstring>

#include "emul.h"
#include "phases.h"
#include "zelk.h"

namespace
{
bool
must_discard (const asection *s)
{
  return (s->flags & EXCLUDE) != 0 || ((s->flags & GROUP) != 0 && link_extra.resolve_section_groups)
         || ((s->flags & DEBUGGING) != 0 && (link_info.strip_mode == 1 || link_info.strip_mode == 3))
         || ((s->flags & ALLOC) == 0 && config.no_section_header);
}

bool
unplaced_address_zero (const asection *s)
{
  return link_info.output_kind == OXEL_OUTPUT_RELOCATABLE || (s->flags & (LOAD | ALLOC)) == 0;
}

bool
unique_orphan (const asection *s)
{
  if (config.unique_orphan_sections)
    return true;
  if ((s->flags & GROUP) != 0 && !link_extra.resolve_section_groups)
    return true;
  for (lang_name_list_type *n = lang_unique_section_list; n != nullptr; n = n->next)
    if (lang_name_matches (n->name, s->name) == 0)
      return true;
  return false;
}

void
place_orphan (asection *s, lang_input_statement_type *file)
{
  if (config.orphan_handling == ORPHAN_DISCARD)
    {
      lang_output_section_statement_type *os = lang_lookup_output_statement ("/DISCARD/", 0, 1);
      if (os->addr_tree == nullptr && unplaced_address_zero (s))
        os->addr_tree = exp_intop (0);
      lang_place_input_section (&os->children, s, nullptr, nullptr, os);
      return;
    }
  if (config.orphan_handling == ORPHAN_ERROR)
    zelk_report ("%X%P: error: unplaced orphan section `%pA' from `%pB'\n", s, s->owner);
  int constraint = unique_orphan (s) ? SPECIAL_CONSTRAINT : 0;
  lang_output_section_statement_type *os = zelkemul_orphan_placer (s, s->name, constraint);
  if (os == nullptr)
    {
      os = lang_lookup_output_statement (s->name, constraint, 1);
      if (os->addr_tree == nullptr && unplaced_address_zero (s))
        os->addr_tree = exp_intop (0);
      lang_place_input_section (&os->children, s, nullptr, nullptr, os);
    }
  (void) file;
  if (config.orphan_handling == ORPHAN_WARN)
    zelk_report ("%P: warning: orphan section `%pA' from `%pB' being placed in section `%s'\n", s, s->owner,
                 os->name);
}
}

void
lang_place_orphan_sections ()
{
  for (auto *p = reinterpret_cast<lang_input_statement_type *> (file_chain.head); p != nullptr; p = p->next)
    {
      oxel *file = p->the_oxel;
      if (file == nullptr)
        continue;
      for (asection *s = file->sections; s != nullptr; s = s->next)
        {
          if (s->output_section != nullptr)
            continue;
          if ((p->flags & INPUT_JUST_SYMS) != 0)
            {
              if (file->vector->take_symbols_only != nullptr)
                file->vector->take_symbols_only (s, &link_info);
              continue;
            }
          if (must_discard (s))
            {
              s->output_section = &oxel_abs_section;
              continue;
            }
          if (strcmp (s->name, "COMMON") == 0)
            {
              if (link_info.output_kind == OXEL_OUTPUT_RELOCATABLE && !command_line.force_common_definition)
                continue;
              if (lang_default_common_section == nullptr)
                {
                  lang_default_common_section = lang_lookup_output_statement (".bss", 0, 0);
                  if (lang_default_common_section == nullptr)
                    {
                      place_orphan (s, p);
                      lang_default_common_section = lang_lookup_output_statement (s->output_section->name, 0, 0);
                      continue;
                    }
                }
              lang_place_input_section (&lang_default_common_section->children, s, nullptr, nullptr,
                                        lang_default_common_section);
              continue;
            }
          place_orphan (s, p);
        }
    }
}

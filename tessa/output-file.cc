// The output file: created through the object-file library in the format the
// target's options chose, given its sections, and closed at exit, which writes
// it (or, after errors, removes it).
#include <cstring>

#include "config/tc-ppc.h"
#include "tessa.h"
#include "xmem.h"

oxel *tessa_output;
segT text_section, data_section, bss_section, reg_section, expr_section;
segT now_seg;
subsegT now_subseg;

segT
subseg_enter_named (const char *name, subsegT subseg)
{
  segT section = oxel_obtain_section (tessa_output, name);
  if (section == nullptr)
    tessa_fatal_error ("can't create section %s: %s", name, oxel_error_text (oxel_last_error ()));
  now_seg = section;
  now_subseg = subseg;
  return section;
}

bool
subseg_chains_initial (segT)
{
  // Nothing is emitted into sections yet: no frag chain has grown.
  return true;
}

namespace
{
// The library finds only the vectors of its list by name; a little-endian
// twin of a listed vector (such as "elf64-powerpcle-freebsd") is reached
// through the listed one.
oxel *
open_in_format (const char *name, const char *target)
{
  oxel *file = oxel_open_for_writing (name, target);
  if (file != nullptr || oxel_last_error () != OXEL_ERROR_UNKNOWN_TARGET)
    return file;
  auto twin_named = [] (const oxel_format_vector *v, void *wanted) -> int {
    return v->other_endian != nullptr && strcmp (v->other_endian->name, static_cast<const char *> (wanted)) == 0;
  };
  const oxel_format_vector *listed = oxel_search_targets (twin_named, const_cast<char *> (target));
  if (listed == nullptr)
    {
      oxel_set_error (OXEL_ERROR_UNKNOWN_TARGET);
      return nullptr;
    }
  file = oxel_open_for_writing (name, listed->name);
  if (file != nullptr)
    file->vector = listed->other_endian;
  return file;
}
}

void
output_file_create (const char *name)
{
  if (strcmp (name, "-") == 0)
    tessa_fatal_error ("can't open a oxel on stdout %s", name);
  const char *target = ppc_output_target_name ();
  tessa_output = open_in_format (name, target);
  if (tessa_output == nullptr)
    {
      if (oxel_last_error () == OXEL_ERROR_UNKNOWN_TARGET)
        tessa_fatal_error ("selected target format '%s' unknown", target);
      tessa_fatal_error ("can't create %s: %s", name, oxel_error_text (oxel_last_error ()));
    }
  tessa_note_output_created (name);
  if (!oxel_assign_format (tessa_output, OXEL_KIND_OBJECT)
      || !tessa_output->vector->set_machine (tessa_output, ppc_output_arch (), ppc_output_mach ()))
    tessa_fatal_error ("can't create %s: %s", name, oxel_error_text (oxel_last_error ()));
  if (tessa_settings.traditional_format)
    tessa_output->flags |= OXEL_TRADITIONAL_FORMAT;
}

void
output_file_close ()
{
  if (tessa_output == nullptr)
    return;
  oxel *output = tessa_output;
  tessa_output = nullptr;

  bool write = tessa_settings.keep_bad_output || tessa_error_count () == 0;
  bool ok = write ? oxel_close_file (output) : oxel_close_without_writing (output);
  now_seg = nullptr;
  now_subseg = 0;
  const char *name = tessa_settings.output_name;
  if (!keep_output)
    {
      remove_if_regular_file (name);
      tessa_note_output_created (nullptr);
    }

  ppc_teardown_target ();
  reader_end ();

  if (!ok)
    tessa_fatal_error ("%s: %s", name, oxel_error_text (oxel_last_error ()));
  tessa_note_output_created (nullptr);
}

namespace
{
// The register and expression sections hold the assembler's own symbols;
// they never reach the file.
void
section_list_unlink (oxel *file, asection *section)
{
  if (section->prev != nullptr)
    section->prev->next = section->next;
  else if (file->sections == section)
    file->sections = section->next;
  if (section->next != nullptr)
    section->next->prev = section->prev;
  else if (file->last_section == section)
    file->last_section = section->prev;
  section->next = section->prev = nullptr;
  --file->section_count;
}

void
section_number_assign (oxel *file)
{
  int index = 0;
  for (asection *s = file->sections; s != nullptr; s = s->next)
    s->index = index++;
}
}

void
object_file_write ()
{
  section_list_unlink (tessa_output, reg_section);
  section_list_unlink (tessa_output, expr_section);
  section_number_assign (tessa_output);

  // Nothing is laid out, resolved or relocated here yet: the sections are
  // empty, the symbol table holds no symbol and no section has relocations.
  if (tessa_error_count () != 0 && !tessa_settings.keep_bad_output)
    return;
  if (!oxel_assign_symbol_table (tessa_output, nullptr, 0))
    tessa_internal_error (__FILE__, __LINE__, "set_symtab");
  for (asection *s = tessa_output->sections; s != nullptr; s = s->next)
    oxel_replace_relocs (tessa_output, s, nullptr, 0);
}

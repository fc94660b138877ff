// The output file: created through the object-file library in the format the
// target's options chose, given its sections, and closed at exit, which writes
// it (or, after errors, removes it).
#include <cstdlib>
#include <cstring>

#include "config/tc-ppc.h"
#include "state.h"
#include "tessa.h"
#include "xmem.h"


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
  tessa_run.program.tessa_output = open_in_format (name, target);
  if (tessa_run.program.tessa_output == nullptr)
    {
      if (oxel_last_error () == OXEL_ERROR_UNKNOWN_TARGET)
        tessa_fatal_error ("selected target format '%s' unknown", target);
      tessa_fatal_error ("can't create %s: %s", name, oxel_error_text (oxel_last_error ()));
    }
  tessa_note_output_created (name);
  if (!oxel_assign_format (tessa_run.program.tessa_output, OXEL_KIND_OBJECT)
      || !tessa_run.program.tessa_output->vector->set_machine (tessa_run.program.tessa_output, ppc_output_arch (), ppc_output_mach ()))
    tessa_fatal_error ("can't create %s: %s", name, oxel_error_text (oxel_last_error ()));
  if (tessa_run.settings.traditional_format)
    tessa_run.program.tessa_output->flags |= OXEL_TRADITIONAL_FORMAT;
}

void
output_file_close ()
{
  if (tessa_run.program.tessa_output == nullptr)
    return;
  oxel *output = tessa_run.program.tessa_output;
  tessa_run.program.tessa_output = nullptr;

  bool write = tessa_run.settings.keep_bad_output || tessa_error_count () == 0;
  chunk_stack **frag_storage = subsegs_collect_storage (output);
  bool ok = write ? oxel_close_file (output) : oxel_close_without_writing (output);
  subsegs_release (frag_storage);
  free (frag_storage);
  tessa_run.layout.now_seg = nullptr;
  tessa_run.layout.now_subseg = 0;
  const char *name = tessa_run.settings.output_name;
  if (!tessa_run.program.keep_output)
    {
      remove_if_regular_file (name);
      tessa_note_output_created (nullptr);
    }

  ppc_teardown_target ();
  obj_elf_free_lists ();
  reader_end ();

  if (!ok)
    tessa_fatal_error ("%s: %s", name, oxel_error_text (oxel_last_error ()));
  tessa_note_output_created (nullptr);
}

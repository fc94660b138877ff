// Questions a core file answers through its vector: the command that
// crashed, the signal, the process id, and whether an executable made it.
#include "oxel-internal.h"

#include <cstring>

namespace
{
bool
is_core (const oxel *file)
{
  return file->format == OXEL_KIND_CORE;
}

const char *
base_name (const char *path)
{
  // "/usr/bin/app" gives "app", a path without a slash is returned whole, and one ending in a
  // slash gives an empty name.
  const char *slash = strrchr (path, '/');
  return slash != nullptr ? slash + 1 : path;
}
}

const char *
oxel_core_crashed_command (oxel *file)
{
  if (!is_core (file))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return nullptr;
    }
  return file->vector->core_command (file);
}

int
oxel_core_crash_signal (oxel *file)
{
  if (!is_core (file))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      // The error tells this 0 apart from one that the vector returned.
      return 0;
    }
  return file->vector->core_signal (file);
}

int
oxel_core_process_id (oxel *file)
{
  if (!is_core (file))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return 0;
    }
  return file->vector->core_process_id (file);
}

bool
oxel_core_matches_program (oxel *core, oxel *executable)
{
  // The program must already have been recognized as an object; otherwise the vector is not asked.
  if (!is_core (core) || executable->format != OXEL_KIND_OBJECT)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return false;
    }
  return core->vector->core_matches_program (core, executable);
}

// Compares base names only, so "/usr/bin/app" matches "./app". Whatever cannot be compared counts
// as a match: a missing file, command or file name, and even a file that is no core, though that
// also sets an error.
bool
oxel_core_matches_program_by_name (oxel *core, oxel *executable)
{
  if (core == nullptr || executable == nullptr)
    return true;
  if (!is_core (core))
    {
      oxel_set_error (OXEL_ERROR_BAD_OPERATION);
      return true;
    }
  const char *command = core->vector->core_command (core);
  const char *program = executable->filename;
  if (command == nullptr || program == nullptr)
    return true;
  return strcmp (base_name (command), base_name (program)) == 0;
}

// Script files and search directories as the command line and the scripts
// name them. The search along library directories, sysroot handling of
// found files and the script directory beside the program are built on
// these with the input file search.
#include <cerrno>
#include <cstring>

#include "emul.h"
#include "join-strings.h"
#include "script.h"
#include "xmem.h"
#include "zelk.h"

namespace
{
struct search_dir
{
  search_dir *next;
  const char *name;
  bool cmdline;
};

search_dir *search_head;
search_dir **search_tail = &search_head;
}

const char *zelk_output_arch_name;

void
lang_add_search_dir (const char *name, bool from_cmdline)
{
  if (command_line.nostdlib && !from_cmdline)
    return;
  auto *d = static_cast<search_dir *> (xmem_alloc_zeroed (1, sizeof (search_dir)));
  bool sysroot = zelk_sysroot != nullptr && strcmp (zelk_sysroot, "/") != 0;
  if (name[0] == '=')
    d->name = xjoin_strings (sysroot ? zelk_sysroot : "", name + 1, nullptr);
  else if (strncmp (name, "$SYSROOT", 8) == 0)
    d->name = xjoin_strings (sysroot ? zelk_sysroot : "", name + 8, nullptr);
  else
    d->name = xstr_dup (name);
  d->cmdline = from_cmdline;
  *search_tail = d;
  search_tail = &d->next;
}

FILE *
zelk_open_script_file (const char *name)
{
  FILE *f = fopen (name, "r");
  if (command_line.verbose)
    zelk_inform (f != nullptr ? "opened script file %s\n" : "cannot find script file %s\n", name);
  if (f == nullptr)
    {
      oxel_set_error (OXEL_ERROR_SYSCALL_FAILED);
      zelk_report ("%F%P: cannot open linker script file %s: %E\n", name);
    }
  zelk_note_dependency_file (name);
  return f;
}

void
zelk_set_output_arch (const char *name)
{
  // The architecture is looked up when the output is opened.
  zelk_output_arch_name = name;
}

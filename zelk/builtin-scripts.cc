// The 64-bit PowerPC emulations' built-in scripts: which variant a link
// needs, and where its text comes from. elf64ppc_fbsd holds its texts (made
// from the shared plan on first use); elf64ppc names a script file that the
// build installs in the script directory beside the program.
#include <string>

#include "elf-common.h"
#include "ppc64-scripts.h"
#include "state.h"
#include "zelk.h"
#include "zelkscripts/elf-scripts.h"

zelk_elf_script_variant
zelk_elf_script_choice (const zelk_elf_script_settings &s, bool file_set)
{
  zelk_elf_script_variant v {};
  v.kind = ELF_SCRIPT_LINK;
  v.output = ELF_SCRIPT_EXEC;
  if (s.output_kind == OXEL_OUTPUT_RELOCATABLE)
    {
      v.kind = s.constructors ? ELF_SCRIPT_RELOC_UR : ELF_SCRIPT_RELOC;
      return v;
    }
  if (!s.text_read_only)
    {
      v.kind = ELF_SCRIPT_OMAGIC;
      return v;
    }
  if (!s.demand_paged)
    {
      v.kind = ELF_SCRIPT_NMAGIC;
      return v;
    }
  if (s.output_kind == OXEL_OUTPUT_PIE)
    v.output = ELF_SCRIPT_PIE;
  else if (s.output_kind == OXEL_OUTPUT_SHARED)
    v.output = ELF_SCRIPT_SHARED;
  // The -z relro -z now layout needs all three; --rosegment counts only
  // with separate code, and the executables' texts have no --rosegment form
  // of it (the file set has).
  v.relro_now = s.combreloc && s.relro && s.now;
  v.combreloc = s.combreloc;
  v.separate_code = s.separate_code;
  v.rosegment = s.separate_code && s.rosegment;
  if (v.relro_now && v.output == ELF_SCRIPT_EXEC && !file_set)
    v.rosegment = false;
  return v;
}

zelk_elf_script_settings
zelk_elf_script_settings_of_link ()
{
  zelk_elf_script_settings s {};
  s.output_kind = (oxel_output_kind) zelk_run.link_info.output_kind;
  s.constructors = zelk_run.config.build_constructors;
  s.text_read_only = zelk_run.config.text_read_only;
  s.demand_paged = zelk_run.config.magic_demand_paged;
  s.combreloc = zelk_run.link_info.combreloc;
  s.relro = zelk_run.link_info.relro;
  s.now = (zelk_run.link_info.flags & DF_BIND_NOW) != 0;
  s.separate_code = zelk_run.config.separate_code;
  s.rosegment = zelk_run.program.one_rosegment;
  return s;
}

namespace
{
// The index of a variant among the file set's variants.
int
variant_index (const zelk_elf_script_variant &v)
{
  std::string suffix = zelk_elf_script_suffix (v);
  for (int i = 0; i < zelk_elf_script_file_count; i++)
    if (zelk_elf_script_suffix (zelk_elf_script_variants[i]) == suffix)
      return i;
  ZELK_ABORT ();
}

// The text of the variant the link needs, made once into its slot.
const char *
held_script (const zelk_elf_script_target &target, zelk_script_slots &texts)
{
  zelk_elf_script_variant v = zelk_elf_script_choice (zelk_elf_script_settings_of_link (), false);
  std::string &text = texts[variant_index (v)];
  if (text.empty ())
    text = zelk_compose_elf_script (target, v);
  return text.c_str ();
}
}

const char *
elf64ppc_fbsd_builtin_script (bool *is_file)
{
  *is_file = false;
  return held_script (zelk_elf64ppc_fbsd_scripts, zelk_run.program.builtin_scripts.elf64ppc_fbsd_texts);
}

const char *
elf32ppc_fbsd_builtin_script (bool *is_file)
{
  *is_file = false;
  return held_script (zelk_elf32ppc_fbsd_scripts, zelk_run.program.builtin_scripts.elf32ppc_fbsd_texts);
}

const char *
elf32ppc_builtin_script (bool *is_file)
{
  *is_file = false;
  return held_script (zelk_elf32ppc_scripts, zelk_run.program.builtin_scripts.elf32ppc_texts);
}

const char *
elf64ppc_builtin_script (bool *is_file)
{
  zelk_elf_script_variant v = zelk_elf_script_choice (zelk_elf_script_settings_of_link (), true);
  std::string &name = zelk_run.program.builtin_scripts.elf64ppc_names[variant_index (v)];
  if (name.empty ())
    name = "zelkscripts/elf64ppc." + zelk_elf_script_suffix (v);
  *is_file = true;
  return name.c_str ();
}

// Writes the script files of elf64ppc into the directory given: one file
// "elf64ppc.<suffix>" per variant, from the same plan as the texts the
// other emulations hold. Run by the build; a file whose text is unchanged is
// left alone so that its time stamp stays.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "elf-scripts.h"

int
main (int argc, char **argv)
{
  if (argc != 2)
    {
      fprintf (stderr, "usage: %s DIRECTORY\n", argv[0]);
      return 1;
    }
  for (const zelk_elf_script_variant &v : zelk_elf_script_variants)
    {
      std::string path = std::string (argv[1]) + "/elf64ppc." + zelk_elf_script_suffix (v);
      std::string text = zelk_compose_elf_script (zelk_elf64ppc_scripts, v);
      std::ifstream old (path, std::ios::binary);
      if (old)
        {
          std::stringstream held;
          held << old.rdbuf ();
          if (held.str () == text)
            continue;
        }
      std::ofstream out (path, std::ios::binary | std::ios::trunc);
      out << text;
      out.close ();
      if (!out)
        {
          fprintf (stderr, "%s: cannot write %s\n", argv[0], path.c_str ());
          return 1;
        }
    }
  return 0;
}

// zelk, the linker: the driver runs one link from the command line to the
// closed output.
#include "zelk.h"

int zelk_main (int argc, char **argv);

int
main (int argc, char **argv)
{
  return zelk_main (argc, argv);
}

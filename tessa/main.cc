// The assembler program.
#include "tessa.h"

int
main (int argc, char **argv)
{
  tessa_main (argc, argv);
}

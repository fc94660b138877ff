// The one instance of the assembler's state.
#include "state.h"

tessa_state tessa_run;

// The linker's state record: one instance, since there is one link per
// process (see state.h for what each field holds).
#include "state.h"

zelk_state zelk_run;

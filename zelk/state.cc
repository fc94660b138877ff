// The linker's state record: one instance, since there is one link per
// process (see state.h for what each field holds), and the names the
// passes reach its fields by.
#include "state.h"

zelk_state zelk_run;

zelk_link_state &lang = zelk_run.lang;
zelk_program_state &zelk_program = zelk_run.program;

// The linker's state records: one instance each, since there is one link
// per process (see state.h and zelk.h for what each holds).
#include "state.h"

// The settings: the options and the defaults the driver gives them, and
// what the ELF emulations' options set.
zelk_config config;
zelk_command_line command_line;
zelk_link_extras link_extra;
zelk_input_flags input_flags;
zelkelf_settings zelkelf;
// The expression evaluator's control record: the phase and the values a
// fold passes on.
ldexp_control expld;
// The link information the library reads and fills.
oxel_link_info link_info;
// The link and the program.
zelk_link_state lang;
zelk_program_state zelk_program;

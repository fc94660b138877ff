// What the process asks about itself: its working directory and the CPU time
// it has used.
#pragma once

#include <cstdint>

// The working directory, found once and kept (PWD when it names the same
// directory as "."). Null with errno set when it cannot be found; the failure
// is kept too, so later calls fail at once with the same errno.
[[nodiscard]] const char *current_directory_path ();

// User plus system CPU time used by the process, in microseconds.
int64_t cpu_time_used_us ();

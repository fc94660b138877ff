// Finishing an output written to a temporary file beside its destination,
// shared by the archiver and the copier: the temporary takes the
// destination's place, and a file's dates are set from a status record.
#pragma once

#include <sys/stat.h>

// Puts the complete output in TEMP_NAME (open on FD, or -1) in the place of
// DESTINATION. The destination changes only once the whole output exists:
// a plain file of ours with one link is replaced by renaming the temporary
// over it (after the temporary took its mode and group); any other
// destination keeps its identity (inode, owner, links) and gets the bytes
// copied over it, with the space reserved first so that a full disk fails
// before a byte of it changes. With STATUS the destination's mode (and with
// PRESERVE_DATES its dates) come from it. 0 on success, -1 after a warning;
// the temporary is removed unless it is the only complete copy left.
int transo_rename_output (const char *temp_name, const char *destination, int fd, const struct stat *status,
                          bool preserve_dates);

// Sets PATH's access and modification times from STATUS; warns on failure.
void transo_set_file_times (const char *path, const struct stat *status);

// File names on this host: '/' separates directories, names compare byte by
// byte and there are no drive letters.
#pragma once

#include <cstddef>
#include <cstdint>

int file_name_compare (const char *a, const char *b);
int file_name_compare_n (const char *a, const char *b, size_t n);
// 1 when the names are equal; the equality callback of hash tables of names.
int file_name_equal (const void *a, const void *b);
// The hash of a name in which '\' counts as '/' and A to Z as lower case, so
// that names differing only in those respects share a chain.
uint32_t file_name_hash (const void *name);
// 1 when both names resolve to the same canonical path.
int file_name_equal_canonical (const char *a, const char *b);

// Whether PATH (links followed) names a regular file.
bool path_is_regular_file (const char *path);
// Whether PATH (links followed) names a device, a FIFO or a socket: files
// that readers of whole files refuse, since reading one may never end
// (/dev/zero) and opening a FIFO waits for a writer. A missing file or a
// directory is not special: opening or reading it fails by itself.
bool path_is_special_file (const char *path);

// The part after the last '/', or the whole path when it has none.
const char *path_base_name (const char *path);
const char *path_base_name_unix (const char *path);
// For names with a drive letter and '\' separators, which the programs do not meet here.
const char *path_base_name_dos (const char *path);

// A new copy of the canonical absolute form of PATH (links, "." and ".."
// resolved), or of PATH itself when it cannot be resolved; null only when the
// copy cannot be allocated.
[[nodiscard]] char *path_resolve_dup (const char *path);

// Splits PATH into components, each holding its name and the run of '/' after
// it: "/usr//lib/x" gives "/", "usr//", "lib/", "x". A null-terminated array
// of new strings, its length in *COUNT; null for an empty path or when memory
// runs out.
[[nodiscard]] char **path_split_components (const char *path, int *count);

// PREFIX, a directory configured relative to BIN_DIR, moved to where PROGRAM
// (argv[0], found through PATH when it has no '/') actually lies. Null when
// the program lies in BIN_DIR itself, when BIN_DIR and PREFIX share nothing,
// or on failure. The result is a new string.
[[nodiscard]] char *prefix_relative_to_program (const char *program, const char *bin_dir,
                                               const char *prefix);
// The same without resolving symbolic links in the program's path.
[[nodiscard]] char *prefix_relative_to_program_no_links (const char *program,
                                                        const char *bin_dir, const char *prefix);

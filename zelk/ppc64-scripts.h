// What the ELF emulations take from the built-in scripts, the needed-library
// search and the build-id and package notes.
#pragma once

#include <cstddef>

#include "oxel.h"

// Built-in scripts (builtin_script slot). elf64ppc_fbsd answers the text
// itself; elf64ppc answers the name of a file in the script directory
// ("zelkscripts/elf64ppc.x" and the variant suffix) with *is_file set.
const char *elf64ppc_fbsd_builtin_script (bool *is_file);
const char *elf64ppc_builtin_script (bool *is_file);

// --rosegment: one read-only segment for the headers and read-only data
// (only with -z separate-code). The option handler sets it.
extern bool zelk_one_rosegment;

// Needed-library search. The emulation's parameters, in table order.
struct zelkelf_search_params
{
  bool use_libpath;     // -rpath, the needing library's run paths, the system lists
  bool native;          // LD_RUN_PATH and LD_LIBRARY_PATH
  bool linux_rules;     // the configuration file and the libc check
  bool freebsd_rules;   // the hints file
  int elfsize;          // 32 or 64, for $LIB
  const char *prefix;   // in front of /etc/ld.so.conf
};

inline constexpr zelkelf_search_params zelkelf_search_elf64ppc_fbsd { true, false, false, true, 64, "/usr/local" };
inline constexpr zelkelf_search_params zelkelf_search_elf64ppc { false, false, false, true, 64, "/usr/local" };

// Resolves the DT_NEEDED entries of the link's shared libraries: loads what
// it finds as hidden inputs, warns about what it does not.
void zelkelf_handle_needed (oxel_link_info *info, const zelkelf_search_params &params);

// Build-id and package notes. The option handlers set these: the style of
// --build-id (null: none) and the decoded text of --package-metadata (null:
// none).
extern const char *zelk_build_id_style;
extern const char *zelk_package_metadata;

bool zelk_build_id_style_ok (const char *style);
size_t zelk_build_id_size (const char *style);

// Set up the notes in INPUT (the after-open step picks the file); false when
// the setting is to be dropped.
bool zelkelf_setup_build_id (oxel *input);
bool zelkelf_setup_package_note (oxel *input);

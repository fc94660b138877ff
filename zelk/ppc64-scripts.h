// What the ELF emulations take from the built-in scripts, the needed-library
// search and the build-id and package notes.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "oxel.h"
#include "zelkscripts/elf-scripts.h"

// Built-in scripts (builtin_script slot). elf64ppc_fbsd answers the text
// itself; elf64ppc answers the name of a file in the script directory
// ("zelkscripts/elf64ppc.x" and the variant suffix) with *is_file set.
const char *elf64ppc_fbsd_builtin_script (bool *is_file);
const char *elf64ppc_builtin_script (bool *is_file);
// elf32ppc_fbsd and elf32ppc answer their texts.
const char *elf32ppc_fbsd_builtin_script (bool *is_file);
const char *elf32ppc_builtin_script (bool *is_file);

// What picks the variant: the output kind, -Ur, -N (text not read-only),
// -n (not demand-paged), -z combreloc, -z relro, -z now, -z separate-code
// and --rosegment.
struct zelk_elf_script_settings
{
  oxel_output_kind output_kind;
  bool constructors;
  bool text_read_only;
  bool demand_paged;
  bool combreloc;
  bool relro;
  bool now;
  bool separate_code;
  bool rosegment;
};

// The variant for SETTINGS; FILE_SET says whether the script files (which
// also have an executable -z relro -z now --rosegment form) are chosen from.
zelk_elf_script_variant zelk_elf_script_choice (const zelk_elf_script_settings &settings, bool file_set);
zelk_elf_script_settings zelk_elf_script_settings_of_link ();

// The built-in scripts made on first use, one slot per variant: the texts of
// the emulations that hold theirs, and the file names of elf64ppc's. The
// slots stay as long as the link, since the parser reads the texts in place.
using zelk_script_slots = std::array<std::string, zelk_elf_script_file_count>;
struct zelk_builtin_scripts
{
  zelk_script_slots elf64ppc_fbsd_texts;
  zelk_script_slots elf32ppc_fbsd_texts;
  zelk_script_slots elf32ppc_texts;
  zelk_script_slots elf64ppc_names;
};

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
inline constexpr zelkelf_search_params zelkelf_search_elf32ppc_fbsd { true, false, false, true, 32, "/usr/local" };
inline constexpr zelkelf_search_params zelkelf_search_elf32ppc { true, false, false, true, 32, "/usr/local" };

// Resolves the DT_NEEDED entries of the link's shared libraries: loads what
// it finds as hidden inputs, warns about what it does not.
void zelkelf_handle_needed (oxel_link_info *info, const zelkelf_search_params &params);
// Looks for NEEDED in the directories of LIST (":"-separated; $ORIGIN and
// $LIB expanded); true when it was loaded or found already linked.
bool zelkelf_search_needed (const char *list, const oxel_link_needed_node *needed, bool force, bool linux_rules,
                            int elfsize);
// Tries PATH as NEEDED: a shared object of the output's format that (unless
// FORCE) brings no other version of a linked library, loaded unless it is
// already part of the link.
bool zelkelf_try_needed (const oxel_link_needed_node *needed, const char *path, bool force, bool linux_rules);
// The libraries the search loaded, chained through link_next (they are not
// in the input list); forgetting them leaves them to their owner.
oxel *zelkelf_needed_libraries ();
void zelkelf_forget_needed_libraries ();
// The ":"-separated directory list of a hints file ("" when it has none).
std::string zelkelf_read_hints_file (const char *path);
// LIST with the sysroot in front of each absolute element.
std::string zelkelf_add_sysroot (const char *list);
// Appends the directories named by a library configuration file (and the
// files its "include" lines match) to LIST, ":"-separated; false when the
// file cannot be opened.
bool zelkelf_read_library_conf (std::string &list, const char *file_name);

// Build-id and package notes.

bool zelk_build_id_style_ok (const char *style);
size_t zelk_build_id_size (const char *style);

// Fills ID (SIZE bytes) for STYLE: a digest of the written OUTPUT through
// CHECKSUM, random bytes, or the given ones; false when that fails.
bool zelk_generate_build_id (oxel *output, const char *style, oxel_content_checksum checksum, oxel_byte *id,
                             size_t size);

// Set up the notes in INPUT (the after-open step picks the file); false when
// the setting is to be dropped. The writers run once the output is written.
bool zelkelf_setup_build_id (oxel *input);
bool zelkelf_setup_package_note (oxel *input);
bool zelkelf_write_build_id (oxel *output);
bool zelkelf_write_package_note (oxel *output);
// The build-id section made for the output (inputs' own ones are excluded),
// or null.
asection *zelkelf_build_id_note_section ();

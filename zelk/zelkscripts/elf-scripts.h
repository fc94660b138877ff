// The default linker scripts of the ELF emulations, composed from one plan.
// The emulations that hold their scripts call the composer at run time; the
// build runs it once more to write the script files that elf64ppc reads from
// the script directory, so both come from the same source.
#pragma once

#include <cstdint>
#include <string>

// The kind of link a script is for: an ordinary link, -N, -n, -r or -Ur.
enum zelk_elf_script_kind : uint8_t
{
  ELF_SCRIPT_LINK,
  ELF_SCRIPT_OMAGIC,    // -N
  ELF_SCRIPT_NMAGIC,    // -n
  ELF_SCRIPT_RELOC,     // -r
  ELF_SCRIPT_RELOC_UR   // -Ur
};

enum zelk_elf_script_output : uint8_t
{
  ELF_SCRIPT_EXEC,
  ELF_SCRIPT_PIE,
  ELF_SCRIPT_SHARED
};

// One variant. The flags only count for ordinary links: combined dynamic
// relocations, the read-only-after-relocation layout of -z relro -z now,
// code on pages of its own, and one read-only data segment.
struct zelk_elf_script_variant
{
  zelk_elf_script_kind kind;
  zelk_elf_script_output output;
  bool combreloc;
  bool relro_now;
  bool separate_code;
  bool rosegment;
};

// What differs between the emulations' scripts.
struct zelk_elf_script_target
{
  const char *format;             // OUTPUT_FORMAT, three times
  const char *arch;               // OUTPUT_ARCH
  const char *const *search_dirs; // SEARCH_DIR, in order, null-terminated
  const char *text_start;         // where executables start
  // 32 for the 32-bit texts: no TOC, .opd or .relr.dyn; .got1, .got2 and
  // .fixup; two SPECIAL places for each of .got and .plt, one for the
  // secure PLT in the read-only-after-relocation area, one beside the small
  // data for the BSS PLT.
  int word_bits;
};

inline constexpr const char *zelk_elf64ppc_search_dirs[] = {
  "=/usr/local/powerpc64-unknown-freebsd14.4/lib64",
  "=/lib64",
  "=/usr/lib64",
  "=/usr/local/lib64",
  "=/usr/lib3264",
  "=/usr/local/powerpc64-unknown-freebsd14.4/lib",
  "=/lib",
  "=/usr/lib",
  "=/usr/local/lib",
  "=/usr/lib32",
  nullptr,
};

inline constexpr const char *zelk_elf32ppc_search_dirs[] = {
  "=/usr/local/powerpc-unknown-freebsd14.4/lib32",
  "=/lib32",
  "=/usr/lib32",
  "=/usr/local/lib32",
  "=/usr/local/powerpc-unknown-freebsd14.4/lib",
  "=/lib",
  "=/usr/lib",
  "=/usr/local/lib",
  nullptr,
};

inline constexpr zelk_elf_script_target zelk_elf64ppc_fbsd_scripts {
  "elf64-powerpc-freebsd", "powerpc:common64", zelk_elf64ppc_search_dirs, "0x10000000", 64
};
inline constexpr zelk_elf_script_target zelk_elf64ppc_scripts {
  "elf64-powerpc", "powerpc:common64", zelk_elf64ppc_search_dirs, "0x10000000", 64
};
inline constexpr zelk_elf_script_target zelk_elf32ppc_fbsd_scripts {
  "elf32-powerpc-freebsd", "powerpc:common", zelk_elf32ppc_search_dirs, "0x01800000", 32
};
inline constexpr zelk_elf_script_target zelk_elf32ppc_scripts {
  "elf32-powerpc", "powerpc:common", zelk_elf32ppc_search_dirs, "0x01800000", 32
};

// Every variant a script file set holds, in file-suffix order; the last one
// (executable, -z combreloc -z separate-code -z relro -z now --rosegment)
// exists only as a file.
inline constexpr int zelk_elf_script_file_count = 31;
extern const zelk_elf_script_variant zelk_elf_script_variants[zelk_elf_script_file_count];

// The file suffix of a variant: "x", "xc", "xdwe", "xr", ...
std::string zelk_elf_script_suffix (const zelk_elf_script_variant &variant);
// The whole text of a variant's script.
std::string zelk_compose_elf_script (const zelk_elf_script_target &target, const zelk_elf_script_variant &variant);

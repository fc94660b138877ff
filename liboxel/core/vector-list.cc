// The vectors the library knows, in recognition order. Each format's own
// operations replace the generic fillers in its vector as that format is
// built; until then a vector carries its name and data fields, so that it
// can be looked up and listed, and its recognisers answer "wrong format".
#include "generic-vector.h"
#include "formats/tekhex.h"
#include "formats/verilog.h"

namespace
{
constexpr oxel_vector_data
simple (const char *name, oxel_flavour flavour, flagword file_flags, flagword section_flags, uint8_t rank)
{
  return {name, flavour, OXEL_ENDIAN_UNKNOWN, OXEL_ENDIAN_UNKNOWN, file_flags, section_flags, 0, ' ', 16, rank, true};
}

constexpr auto without_archives = oxel_archive_slots::no_archives;
}

// The PowerPC ELF vectors (the five of the list, their little-endian
// twins and the VxWorks vector) live with their back ends in liboxel/ppc/.
// The four XCOFF vectors live in xcoff/.
// The four generic ELF vectors (elf64-little, elf64-big, elf32-little,
// elf32-big) live with the ELF linker, in elflink/generic-vectors.cc.
// Raw binary, Intel hex and the two S-record vectors live in formats/.
constexpr oxel_format_vector oxel_verilog_vec = verilog_vector (
  oxel_generic_vector (simple ("verilog", OXEL_FLAVOUR_VERILOG, 0x2, 0x173, 0), nullptr, without_archives));
constexpr oxel_format_vector oxel_tekhex_vec = tekhex_vector (
  oxel_generic_vector (simple ("tekhex", OXEL_FLAVOUR_TEKHEX, 0x12, 0x173, 0), nullptr, without_archives));
// The compiler-plugin vector lives in formats/plugin.cc.

const oxel_format_vector *const oxel_vector_list[OXEL_VECTOR_COUNT + 1] = {
  &oxel_elf64_powerpc_freebsd_vec,
  &oxel_elf64_powerpc_vec,
  &oxel_elf32_powerpc_vec,
  &oxel_elf32_powerpc_freebsd_vec,
  &oxel_elf32_powerpcle_vec,
  &oxel_aixcoff_rs6000_vec,
  &oxel_aixcoff64_rs6000_vec,
  &oxel_aix5coff64_rs6000_vec,
  &oxel_elf64_little_vec,
  &oxel_elf64_big_vec,
  &oxel_elf32_little_vec,
  &oxel_elf32_big_vec,
  &oxel_srec_vec,
  &oxel_symbolsrec_vec,
  &oxel_verilog_vec,
  &oxel_tekhex_vec,
  &oxel_binary_vec,
  &oxel_ihex_vec,
  &oxel_plugin_vec,
  nullptr,
};

// PowerPC instruction tables shared by the assembler and the disassembler:
// the CPU flag set, the operand table with its insert and extract functions,
// the five opcode tables (main, prefixed, VLE, LSP, SPE2) with their segment
// indexes, and the CPU option table behind -M and -m.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// A set of CPU flag bits. An opcode entry carries the CPUs that have it and
// the CPUs for which it is not offered; a dialect is the set in force.
typedef uint64_t ppc_cpu_t;

enum : ppc_cpu_t
{
  PPC_CPU_PPC = 0x1,
  PPC_CPU_POWER = 0x2,
  PPC_CPU_POWER2 = 0x4,
  PPC_CPU_64 = 0x8,
  PPC_CPU_601 = 0x10,
  PPC_CPU_COMMON = 0x20,
  PPC_CPU_ANY = 0x40,           // dialect only: match whatever the tables hold
  PPC_CPU_64_BRIDGE = 0x80,
  PPC_CPU_ALTIVEC = 0x100,
  PPC_CPU_403 = 0x200,
  PPC_CPU_BOOKE = 0x400,
  PPC_CPU_POWER4 = 0x800,
  PPC_CPU_SPE = 0x1000,
  PPC_CPU_ISEL = 0x2000,
  PPC_CPU_EFS = 0x4000,
  PPC_CPU_BRBUF = 0x8000,
  PPC_CPU_PMREG = 0x10000,
  PPC_CPU_CACHELOCK = 0x20000,
  PPC_CPU_MCHECK = 0x40000,
  PPC_CPU_440 = 0x80000,
  PPC_CPU_POWER5 = 0x100000,
  PPC_CPU_E300 = 0x200000,
  PPC_CPU_POWER6 = 0x400000,
  PPC_CPU_CELL = 0x800000,
  PPC_CPU_PPCPS = 0x1000000,
  PPC_CPU_E500MC = 0x2000000,
  PPC_CPU_405 = 0x4000000,
  PPC_CPU_VSX = 0x8000000,
  PPC_CPU_POWER7 = 0x10000000,
  PPC_CPU_A2 = 0x20000000,
  PPC_CPU_476 = 0x40000000,
  PPC_CPU_TITAN = 0x80000000,
  PPC_CPU_E500 = 0x100000000,
  PPC_CPU_E6500 = 0x200000000,
  PPC_CPU_THREADMGMT = 0x400000000,
  PPC_CPU_VLE = 0x800000000,
  PPC_CPU_POWER8 = 0x1000000000,
  PPC_CPU_750 = 0x2000000000,
  PPC_CPU_7450 = 0x4000000000,
  PPC_CPU_860 = 0x8000000000,
  PPC_CPU_POWER9 = 0x10000000000,
  PPC_CPU_E200Z = 0x20000000000,
  PPC_CPU_RAW = 0x40000000000,  // deprecated sets only: "raw" hides extended mnemonics
  PPC_CPU_LSP = 0x80000000000,
  PPC_CPU_SPE2 = 0x100000000000,
  PPC_CPU_EFS2 = 0x200000000000,
  PPC_CPU_POWER10 = 0x400000000000,
  PPC_CPU_LIBRESOC = 0x800000000000,
  PPC_CPU_FUTURE = 0x1000000000000,
};

// Operand flags.
enum : uint64_t
{
  PPC_OPF_GPR = 0x1,
  PPC_OPF_GPR_0 = 0x2,          // register 0 means the value zero
  PPC_OPF_FPR = 0x4,
  PPC_OPF_VR = 0x8,
  PPC_OPF_VSR = 0x10,
  PPC_OPF_ACC = 0x20,
  PPC_OPF_DMR = 0x40,
  PPC_OPF_CR_BIT = 0x80,
  PPC_OPF_CR_REG = 0x100,
  PPC_OPF_SPR = 0x200,
  PPC_OPF_GQR = 0x400,
  PPC_OPF_RELATIVE = 0x800,
  PPC_OPF_ABSOLUTE = 0x1000,
  PPC_OPF_SIGNED = 0x2000,
  PPC_OPF_SIGNOPT = 0x4000,
  PPC_OPF_PARENS = 0x8000,      // the next operand follows in parentheses
  PPC_OPF_DS = 0x10000,
  PPC_OPF_DQ = 0x20000,
  PPC_OPF_NEGATIVE = 0x40000,
  PPC_OPF_MAX_PLUS1 = 0x80000,
  PPC_OPF_OPTIONAL = 0x100000,
  PPC_OPF_NEXT = 0x200000,      // when omitted, operand index + 1 takes the next slot
  PPC_OPF_OPTIONAL32 = 0x400000,
  PPC_OPF_FSL = 0x800000,
  PPC_OPF_FCR = 0x1000000,
  PPC_OPF_UDI = 0x2000000,
  PPC_OPF_PLUS1 = 0x4000000,    // the field holds the value minus one
};

// Insert: ORs the operand into INSN; on a value the instruction cannot take
// it sets *ERRMSG and still answers a word. Extract: answers the operand's
// value and sets *INVALID when the word is not an instance of the operand;
// called with a negative *INVALID it answers the value of an omitted operand.
typedef uint64_t (*ppc_insert_fn) (uint64_t insn, int64_t value, ppc_cpu_t dialect,
                                   const char **errmsg);
typedef int64_t (*ppc_extract_fn) (uint64_t insn, ppc_cpu_t dialect, int *invalid);

struct ppc_operand_entry
{
  uint64_t bitm;                // value bits before shifting; top bit is the sign
  int32_t shift;                // negative: right shift; PPC_SHIFT_*: functions only
  ppc_insert_fn insert;
  ppc_extract_fn extract;
  uint64_t flags;
};

// Shift markers of operands that only their functions place.
constexpr int32_t PPC_SHIFT_FN = 0x40000000;
constexpr int32_t PPC_SHIFT_FN_ALT = INT32_MIN;

struct ppc_opcode_entry
{
  const char *name;
  uint64_t opcode;
  uint64_t mask;
  ppc_cpu_t flags;
  ppc_cpu_t deprecated;
  uint16_t operands[8];         // operand table indexes, ended by 0
};

struct ppc_cpu_option
{
  const char *name;
  ppc_cpu_t cpu;
  ppc_cpu_t sticky;
};

// Operand table indexes. The names follow the instruction fields; the
// comment of each row in the operand table lists instructions using it.
namespace ppc_opnd
{
enum : uint16_t
{
  UNUSED, BI, BT_BA_BB, BB, BA_BB, VA_VB, RA_RB_EV, BC, BD, BDA, BDM, BDMA, BDP, BDPA,
  BF, BFF, ACC_AT, DMR_AT, DMR_AB, OBF, BFA, BO, BOM, BOP, RMC, BH, BT, BTF, BI16,
  BI32, BO32, B8, B15, B24, CR, MB, CRD32, CRFS, CRS, CT, THCT, THDS, D, D8, DCMXS,
  DCMX, DQ, DS, D34, SI34, NSI34, IMM32, UIM3_P, IMM8_P, IX, PMSK8, PMSK4, PMSK2,
  XMSK, XMSK8, YMSK, YMSK2, DUIS, DW, DXD, NDXD, E, U4_12, LEV3, FLM, FRA, FRAP,
  FRB, FRBP, FRC, FRT, FRTP, FXM, FXM4, LI20, L, L_OPT, L1_OPT, L32_OPT, L2_OPT,
  LEV, LEV_OPT, LI, LIA, LS3_OPT, ME, ME_INV, ME_MINUS1, MB_NEG, EXTRWI_B,
  CLRLSLWI_B, CLRLSLWI_N, INSLWI_N, INSLWI_B, INSRWI_N, INSRWI_B, MBE, MASK32,
  MB6, MB6_MINUS1, MB6_NEG, MB6_INV, NB, NBI, NSI, NSISIGNOPT, RA, RA0, PRA0, RAQ,
  PRAQ, PCREL, PCREL_PLA, RAL, RAM, RAS, RA_OPT, RB, RBS, RBX, RB_OPT, RC, RS,
  RT_EVEN, RSQ, RS_OPT, RX, ARX, RY, ARY, SCI8, NSCI8, SD4B, SD4H, SD4W, SH,
  ROTRWI_N, SLWI_N, SRWI_N, EVUIMM_LT8, EVUIMM_LT16, SI5, SH6, SH6_NEG, SLDI_N,
  SRDI_N, EXTRDI_B, CLRLSLDI_N, CLRLSLDI_B, INSRDI_N, INSRDI_B, SH_OPT, SI,
  SISIGNOPT, SI8, SPR, SPRBAT, SPRGQR, SPRG, SR, STRM, SC2, SV, TBR, TO, UI,
  UISIGNOPT, UI5, OIMM5, UI7, VA, VB, VC, VD, SIMM5, UIMM5, UIMM3, UIMM6, UIMM4,
  PS, SHB, SHB4, EVUIMM, EVUIMM_NZ, EVUIMM_2, EVUIMM_2U, EVUIMM_4, EVUIMM_4U,
  EVUIMM_8, EVUIMM_8U, WS, PSWM, PSQ, PSQM, PSD, A_L, DCM, IMM1_16, RIC, PRS, SP,
  S20, RFEBB_S, SH16, EH, A_L25, FCRT, FSL, UDI_T, UDI_A, UDI_B, UDI_C, VLE_D16,
  NVLE_D16, VLE_UD16, VLE_LI16, XT6, XT6_DQ, XTP, XT6_B16, XTOP, XA6, XA6_ACC,
  XA6P_ACC, XA6_EVEN, XB6, XB6_ACC, XB6_EVEN, XB6_IS_XA, XC6, SHW, DM, UIM2,
  ERAT_T, IH, SYNC_PL, DMR_HALF, IMM8, OFF_1_3, OFF_1_7, DDD13, DDD, SP13,
  SVI, SV_VF, SV_VS, SV_MS, SV_U1_5, SVXD, SVYD, SVZD, SVRM, SV_MI0, SV_MI1,
  COUNT
};
}

extern const ppc_operand_entry ppc_operands[];
extern const uint32_t ppc_num_operands;

// The opcode tables, each followed by its entry count. Every table is sorted
// by its segment (see ppc_*_segment below); within a segment the first entry
// that matches a word under the dialect wins.
extern const ppc_opcode_entry ppc_opcodes[];
extern const uint32_t ppc_num_opcodes;
extern const ppc_opcode_entry ppc_prefix_opcodes[];
extern const uint32_t ppc_num_prefix_opcodes;
extern const ppc_opcode_entry vle_opcodes[];
extern const uint32_t vle_num_opcodes;
extern const ppc_opcode_entry lsp_opcodes[];
extern const uint32_t lsp_num_opcodes;
extern const ppc_opcode_entry spe2_opcodes[];
extern const uint32_t spe2_num_opcodes;

// Segment indexes: index[s] .. index[s + 1] is the range of segment s; the
// last slot holds the table length.
constexpr unsigned PPC_OPCODE_SEGMENTS = 64;
constexpr unsigned PPC_PREFIX_SEGMENTS = 32;
constexpr unsigned VLE_OPCODE_SEGMENTS = 32;
constexpr unsigned LSP_OPCODE_SEGMENTS = 32;
constexpr unsigned SPE2_OPCODE_SEGMENTS = 16;
extern const std::array<uint16_t, PPC_OPCODE_SEGMENTS + 1> ppc_opcode_index;
extern const std::array<uint16_t, PPC_PREFIX_SEGMENTS + 1> ppc_prefix_index;
extern const std::array<uint16_t, VLE_OPCODE_SEGMENTS + 1> vle_opcode_index;
extern const std::array<uint16_t, LSP_OPCODE_SEGMENTS + 1> lsp_opcode_index;
extern const std::array<uint16_t, SPE2_OPCODE_SEGMENTS + 1> spe2_opcode_index;

// The segment keys of the five tables, for an entry's opcode and mask or for
// an instruction word.
constexpr unsigned
ppc_main_segment (uint64_t word)
{
  return (word >> 26) & 0x3f;
}

constexpr unsigned
ppc_prefix_segment (uint64_t value)
{
  return (value >> 27) & 0x1f;
}

// VLE: the primary opcode of a 16-bit form sits in bits 10-15 of its
// halfword; opcodes 0x20-0x37 carry operand bits in their low two bits.
constexpr unsigned
vle_primary (uint64_t word)
{
  unsigned op = (word >> 26) & 0x3f;
  return op >= 0x20 && op <= 0x37 ? op & 0x3c : op;
}

constexpr unsigned
vle_entry_segment (const ppc_opcode_entry &e)
{
  return vle_primary (e.mask < 0x10000 ? e.opcode << 16 : e.opcode) >> 1;
}

constexpr unsigned
lsp_segment (uint64_t word)
{
  return (word >> 6) & 0x1f;
}

constexpr unsigned
spe2_segment (uint64_t word)
{
  return (word >> 7) & 0xf;
}

// The -M (and -m) CPU option table.
extern const ppc_cpu_option ppc_cpu_options[];
extern const uint32_t ppc_num_cpu_options;

// Applies one option word (ending at a comma or at the end of the string) to
// DIALECT, gathering feature words in *STICKY: 0 when the word is unknown.
ppc_cpu_t ppc_apply_cpu_option (ppc_cpu_t dialect, ppc_cpu_t *sticky, const char *word);

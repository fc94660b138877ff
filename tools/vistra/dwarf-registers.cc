// DWARF register names of the processors whose numbering the displays know
// (each architecture's psABI numbering). PowerPC has no table here: its
// registers print by number. The selection is made once per file.
#include <array>
#include <cstdio>

#include "dwarf.h"

// Turns a DWARF register number into the name printed for it, or null where there is none. Each
// processor has a constant array indexed by register number, and RISC-V adds a search for control
// registers above that array. The two entry points at the end map an architecture or ELF machine
// code to one register_set value, and select_register_set turns that value into the four globals
// below. Code that prints a register then goes through dwarf_register_name_lookup, so a selection
// must come first, and each new selection replaces the whole previous one.
const char *const *dwarf_register_names;
// One more than the highest number the current selection covers, not the number of names: gaps
// below it still give null. It is 0 when nothing is selected.
uint32_t dwarf_register_name_count;
// Null when the selected processor has no names, so it has to be tested before it is called.
const char *(*dwarf_register_name_lookup) (unsigned);
bool dwarf_frame_is_aarch64;

namespace
{
// Builds a sparse name array at compile time through chained at() calls. N has to be one more than
// the highest number placed; a run that passes the end of the array is rejected while compiling,
// because the tables are constexpr.
template <size_t N> struct register_table
{
  // The empty braces set every slot to null, and null is how a number without a name is recognised
  // later. Without them the gaps between the runs would have no defined value.
  std::array<const char *, N> names{};

  // Places NAMES at consecutive numbers from FIRST.
  template <size_t M>
  constexpr register_table &
  at (unsigned first, const char *const (&list)[M])
  {
    // M comes from the length of the list, so a run needs only its first number. For example, at
    // (11, ST8) fills 11 to 18 and leaves 19 untouched. A later run that overlaps an earlier one
    // would silently replace its names.
    for (size_t i = 0; i < M; i++)
      names[first + i] = list[i];
    // Returning the object itself is what lets the runs be chained within a single constant
    // expression.
    return *this;
  }
};

// These lists are macros because a braced list can't be stored in a variable and still bind to the
// array parameter of at() with its length deduced. The x86 tables share them at different start
// numbers and they are undefined after the last table.
#define ST8 {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"}
#define MM8 {"mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7"}
#define K8 {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}
#define SEGS {"es", "cs", "ss", "ds", "fs", "gs"}

// Numbers 10, 19, 20, 46, 47 and 50 to 92 have no name. The size of 101 comes from the last run:
// eight names starting at 93 end at 100.
constexpr auto i386_registers = register_table<101> ()
  .at (0, {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags"})
  .at (11, ST8)
  .at (21, {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"})
  .at (29, MM8)
  .at (37, {"fcw", "fsw", "mxcsr"})
  .at (40, SEGS)
  .at (48, {"tr", "ldtr"})
  .at (93, K8)
  .names;

// Keeps the numbers of the i386 table for the general, segment and system registers but leaves out
// the floating-point, vector and mask runs. Number 11 is therefore st0 in the i386 table and null
// here.
constexpr auto iamcu_registers = register_table<101> ()
  .at (0, {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi", "eip", "eflags"})
  .at (40, SEGS)
  .at (48, {"tr", "ldtr"})
  .names;

// The general registers are not in i386 order: number 1 is rdx here but ecx there, and number 2 is
// rcx here but edx there, so the two lists can't be merged. The vector registers are split, with
// xmm0 to xmm15 at 17 to 32 and xmm16 to xmm31 at 67 to 82.
constexpr auto x86_64_registers = register_table<130> ()
  .at (0, {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8", "r9", "r10", "r11", "r12", "r13", "r14",
           "r15", "rip"})
  .at (17, {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
            "xmm12", "xmm13", "xmm14", "xmm15"})
  .at (33, ST8)
  .at (41, MM8)
  .at (49, {"rflags"})
  .at (50, SEGS)
  .at (58, {"fs.base", "gs.base"})
  .at (62, {"tr", "ldtr", "mxcsr", "fcw", "fsw"})
  .at (67, {"xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26",
            "xmm27", "xmm28", "xmm29", "xmm30", "xmm31"})
  .at (118, K8)
  .at (126, {"bnd0", "bnd1", "bnd2", "bnd3"})
  .names;

// The v and z names have separate runs, so v3 is 67 and z3 is 99. Number 32 and numbers 34 to 45
// stay null.
constexpr auto aarch64_registers = register_table<128> ()
  .at (0, {"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7", "x8", "x9", "x10", "x11", "x12", "x13", "x14", "x15",
           "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "x26", "x27", "x28", "x29", "x30",
           "sp"})
  .at (33, {"elr"})
  .at (46, {"vg", "ffr", "p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12", "p13",
            "p14", "p15"})
  .at (64, {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15",
            "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30",
            "v31"})
  .at (96, {"z0", "z1", "z2", "z3", "z4", "z5", "z6", "z7", "z8", "z9", "z10", "z11", "z12", "z13", "z14", "z15",
            "z16", "z17", "z18", "z19", "z20", "z21", "z22", "z23", "z24", "z25", "z26", "z27", "z28", "z29", "z30",
            "z31"})
  .names;

// Numbers 0 to 15 are left null, so the lookup gives no name for them. The floating-point names
// don't ascend: 16 to 19 are f0, f2, f4 and f6, and 20 is f1. The vector run from 68 follows the
// same interleaving, so keep the order of the lists when editing.
constexpr auto s390_registers = register_table<84> ()
  .at (16, {"f0", "f2", "f4", "f6", "f1", "f3", "f5", "f7", "f8", "f10", "f12", "f14", "f9", "f11", "f13", "f15"})
  .at (32, {"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "cr8", "cr9", "cr10", "cr11", "cr12", "cr13",
            "cr14", "cr15"})
  .at (48, {"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10", "a11", "a12", "a13", "a14", "a15"})
  .at (64, {"pswm", "pswa"})
  .at (68, {"v16", "v18", "v20", "v22", "v17", "v19", "v21", "v23", "v24", "v26", "v28", "v30", "v25", "v27",
            "v29", "v31"})
  .names;

// The two runs of 32 fill the array completely, so each number below 64 has a name.
constexpr auto loongarch_registers = register_table<64> ()
  .at (0, {"$zero", "$ra", "$tp", "$sp", "$a0", "$a1", "$a2", "$a3", "$a4", "$a5", "$a6", "$a7", "$t0", "$t1",
           "$t2", "$t3", "$t4", "$t5", "$t6", "$t7", "$t8", "$r21", "$fp", "$s0", "$s1", "$s2", "$s3", "$s4", "$s5",
           "$s6", "$s7", "$s8"})
  .at (32, {"$fa0", "$fa1", "$fa2", "$fa3", "$fa4", "$fa5", "$fa6", "$fa7", "$ft0", "$ft1", "$ft2", "$ft3",
            "$ft4", "$ft5", "$ft6", "$ft7", "$ft8", "$ft9", "$ft10", "$ft11", "$ft12", "$ft13", "$ft14", "$ft15",
            "$fs0", "$fs1", "$fs2", "$fs3", "$fs4", "$fs5", "$fs6", "$fs7"})
  .names;

// The names follow register numbers, not the grouping of the names: s0 and s1 are 8 and 9, while
// s2 starts at 18. Numbers 64 to 95 are null.
constexpr auto riscv_registers = register_table<128> ()
  .at (0, {"zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0", "a1", "a2", "a3", "a4", "a5", "a6",
           "a7", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"})
  .at (32, {"ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "fs0", "fs1", "fa0", "fa1", "fa2", "fa3",
            "fa4", "fa5", "fa6", "fa7", "fs2", "fs3", "fs4", "fs5", "fs6", "fs7", "fs8", "fs9", "fs10", "fs11",
            "ft8", "ft9", "ft10", "ft11"})
  .at (96, {"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14", "v15",
            "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30",
            "v31"})
  .names;

#undef ST8
#undef MM8
#undef K8
#undef SEGS

// RISC-V control and status registers by CSR number (DWARF number - 4096).
struct csr_name
{
  unsigned number;
  const char *name;
};

// Searched from the front until a number matches, so order doesn't affect the result. The list is
// not strictly ascending (0x114 stands before 0x105), which rules out a binary search unless it is
// sorted first.
constexpr csr_name riscv_csrs[] = {
  {0x000, "ustatus"}, {0x001, "fflags"}, {0x002, "frm"}, {0x003, "fcsr"}, {0x004, "uie"}, {0x005, "utvec"},
  {0x008, "vstart"}, {0x009, "vxsat"}, {0x00a, "vxrm"}, {0x00f, "vcsr"}, {0x011, "ssp"}, {0x015, "seed"}, {0x017, "jvt"},
  {0x040, "uscratch"}, {0x041, "uepc"}, {0x042, "ucause"}, {0x043, "utval"}, {0x044, "uip"},
  {0x100, "sstatus"}, {0x102, "sedeleg"}, {0x103, "sideleg"}, {0x104, "sie"}, {0x114, "sieh"}, {0x105, "stvec"},
  {0x106, "scounteren"}, {0x10a, "senvcfg"}, {0x10c, "sstateen0"}, {0x10d, "sstateen1"}, {0x10e, "sstateen2"},
  {0x10f, "sstateen3"}, {0x120, "scountinhibit"}, {0x140, "sscratch"}, {0x141, "sepc"}, {0x142, "scause"},
  {0x143, "stval"}, {0x144, "sip"}, {0x154, "siph"}, {0x14d, "stimecmp"}, {0x14e, "sctrctl"}, {0x14f, "sctrstatus"},
  {0x150, "siselect"}, {0x151, "sireg"}, {0x152, "sireg2"}, {0x153, "sireg3"}, {0x155, "sireg4"},
  {0x156, "sireg5"}, {0x157, "sireg6"}, {0x15c, "stopei"}, {0x15d, "stimecmph"}, {0x15f, "sctrdepth"},
  {0x180, "satp"}, {0x200, "vsstatus"}, {0x204, "vsie"}, {0x214, "vsieh"}, {0x205, "vstvec"}, {0x240, "vsscratch"},
  {0x241, "vsepc"}, {0x242, "vscause"}, {0x243, "vstval"}, {0x244, "vsip"}, {0x254, "vsiph"}, {0x24d, "vstimecmp"},
  {0x24e, "vsctrctl"}, {0x250, "vsiselect"}, {0x251, "vsireg"}, {0x252, "vsireg2"}, {0x253, "vsireg3"},
  {0x255, "vsireg4"}, {0x256, "vsireg5"}, {0x257, "vsireg6"}, {0x25c, "vstopei"}, {0x25d, "vstimecmph"},
  {0x280, "vsatp"}, {0x300, "mstatus"}, {0x301, "misa"}, {0x302, "medeleg"}, {0x303, "mideleg"},
  {0x304, "mie"}, {0x305, "mtvec"}, {0x306, "mcounteren"}, {0x308, "mvien"}, {0x309, "mvip"},
  {0x30a, "menvcfg"}, {0x30c, "mstateen0"}, {0x30d, "mstateen1"}, {0x30e, "mstateen2"}, {0x30f, "mstateen3"},
  {0x310, "mstatush"}, {0x312, "medelegh"}, {0x313, "midelegh"}, {0x314, "mieh"}, {0x318, "mvienh"},
  {0x319, "mviph"}, {0x31a, "menvcfgh"}, {0x31c, "mstateen0h"}, {0x31d, "mstateen1h"}, {0x31e, "mstateen2h"},
  {0x31f, "mstateen3h"}, {0x320, "mcountinhibit"}, {0x340, "mscratch"}, {0x341, "mepc"}, {0x342, "mcause"},
  {0x343, "mtval"}, {0x344, "mip"}, {0x34a, "mtinst"}, {0x34b, "mtval2"}, {0x34e, "mctrctl"},
  {0x350, "miselect"}, {0x351, "mireg"}, {0x352, "mireg2"}, {0x353, "mireg3"}, {0x354, "miph"}, {0x355, "mireg4"},
  {0x356, "mireg5"}, {0x357, "mireg6"}, {0x35c, "mtopei"}, {0x3a0, "pmpcfg0"}, {0x3a1, "pmpcfg1"},
  {0x3a2, "pmpcfg2"}, {0x3a3, "pmpcfg3"}, {0x3a4, "pmpcfg4"}, {0x3a5, "pmpcfg5"}, {0x3a6, "pmpcfg6"},
  {0x3a7, "pmpcfg7"}, {0x3a8, "pmpcfg8"}, {0x3a9, "pmpcfg9"}, {0x3aa, "pmpcfg10"}, {0x3ab, "pmpcfg11"},
  {0x3ac, "pmpcfg12"}, {0x3ad, "pmpcfg13"}, {0x3ae, "pmpcfg14"}, {0x3af, "pmpcfg15"},
  {0x5a8, "scontext"}, {0x600, "hstatus"}, {0x602, "hedeleg"}, {0x603, "hideleg"}, {0x604, "hie"},
  {0x605, "htimedelta"}, {0x606, "hcounteren"}, {0x607, "hgeie"}, {0x608, "hvien"}, {0x609, "hvictl"},
  {0x60a, "henvcfg"}, {0x60c, "hstateen0"}, {0x60d, "hstateen1"}, {0x60e, "hstateen2"}, {0x60f, "hstateen3"},
  {0x612, "hedelegh"}, {0x613, "hidelegh"}, {0x615, "htimedeltah"}, {0x618, "hvienh"},
  {0x61a, "henvcfgh"}, {0x61c, "hstateen0h"}, {0x61d, "hstateen1h"}, {0x61e, "hstateen2h"},
  {0x61f, "hstateen3h"}, {0x643, "htval"}, {0x644, "hip"}, {0x645, "hvip"}, {0x646, "hviprio1"},
  {0x647, "hviprio2"}, {0x64a, "htinst"}, {0x655, "hviph"}, {0x656, "hviprio1h"}, {0x657, "hviprio2h"}, {0x680, "hgatp"},
  {0x6a8, "hcontext"}, {0x740, "mnscratch"}, {0x741, "mnepc"}, {0x742, "mncause"}, {0x744, "mnstatus"},
  {0x747, "mseccfg"}, {0x757, "mseccfgh"}, {0x7a0, "tselect"}, {0x7a1, "tdata1"}, {0x7a2, "tdata2"},
  {0x7a3, "tdata3"}, {0x7a4, "tinfo"}, {0x7a5, "tcontrol"}, {0x7a8, "mcontext"}, {0x7aa, "mscontext"},
  {0x7b0, "dcsr"}, {0x7b1, "dpc"}, {0x7b2, "dscratch0"}, {0x7b3, "dscratch1"}, {0xb00, "mcycle"},
  {0xb02, "minstret"}, {0xb80, "mcycleh"}, {0xb82, "minstreth"}, {0xc00, "cycle"}, {0xc01, "time"},
  {0xc02, "instret"}, {0xc20, "vl"}, {0xc21, "vtype"}, {0xc22, "vlenb"}, {0xc80, "cycleh"}, {0xc81, "timeh"},
  {0xc82, "instreth"}, {0xda0, "scountovf"}, {0xdb0, "stopi"}, {0xe12, "hgeip"}, {0xeb0, "vstopi"},
  {0xf11, "mvendorid"}, {0xf12, "marchid"}, {0xf13, "mimpid"}, {0xf14, "mhartid"}, {0xf15, "mconfigptr"},
  {0xfb0, "mtopi"},
};

// The numbered families: pmpaddr0-63, hpmcounter3-31 (and their h halves,
// with the machine twins), mhpmevent3-31 (and their h halves).
const char *
riscv_numbered_csr (unsigned n, char *buffer, size_t size)
{
  // A family is an inclusive range of numbers whose names differ only in a trailing index. Each
  // format must take exactly one unsigned argument, since snprintf gets it from this table.
  struct family
  {
    unsigned first, last, base;
    const char *format;
  };
  static constexpr family families[] = {
    {0x3b0, 0x3ef, 0, "pmpaddr%u"},      {0xc03, 0xc1f, 0, "hpmcounter%u"},  {0xc83, 0xc9f, 0, "hpmcounter%uh"},
    {0xb03, 0xb1f, 0, "mhpmcounter%u"},  {0xb83, 0xb9f, 0, "mhpmcounter%uh"}, {0x323, 0x33f, 0, "mhpmevent%u"},
    {0x723, 0x73f, 0, "mhpmevent%uh"},
  };
  for (const family &f : families)
    if (n >= f.first && n <= f.last)
      {
        // The pmpaddr family counts from 0 and the others from 3. So 0x3b5 gives 5 and pmpaddr5,
        // while 0xc1f gives 28 + 3 = 31 and hpmcounter31.
        unsigned index = n - f.first + (f.first == 0x3b0 ? 0 : 3);
        // The result lives in the caller's buffer. The longest name, such as mhpmcounter31h, needs
        // 15 bytes with its terminator.
        snprintf (buffer, size, f.format, index);
        return buffer;
      }
  return nullptr;
}

// Sets pointer, count and lookup together, because the lookup by table trusts the count to match
// the array. The arrays are constants with static lifetime, so nothing here is owned or freed.
void
select_table (const char *const *names, uint32_t count)
{
  dwarf_register_names = names;
  dwarf_register_name_count = count;
  dwarf_register_name_lookup = dwarf_register_name_by_table;
}
}  // namespace

// Null means any of three things: no table is selected, the number is past the table, or the
// number falls in a gap.
const char *
dwarf_register_name_by_table (unsigned reg)
{
  if (dwarf_register_names == nullptr || reg >= dwarf_register_name_count)
    return nullptr;
  return dwarf_register_names[reg];
}

// Names come from three places in turn: the table for 0 to 127, the list of single control
// registers, then the numbered families. Numbers from 128 to 4095 and above 8191 give null; each
// number from 4096 to 8191 gives some text.
const char *
dwarf_register_name_riscv (unsigned reg)
{
  if (reg < riscv_registers.size ())
    return riscv_registers[reg];
  if (reg < 4096 || reg > 8191)
    return nullptr;
  // For example, register 4097 becomes 1 and is found as fflags, and register 5040 becomes 944,
  // which is 0x3b0, and ends up as pmpaddr0.
  unsigned n = reg - 4096;
  for (const csr_name &csr : riscv_csrs)
    if (csr.number == n)
      return csr.name;
  // The buffer is static because its address is returned. The next call that formats a name
  // overwrites it, so a caller has to use or copy the text before asking for another one.
  static char numbered[20];
  if (const char *name = riscv_numbered_csr (n, numbered, sizeof numbered))
    return name;
  // Fallback for a number that no list covers: register 6080 gives csr1984. The number is at most
  // 4095 here, so seven characters and the terminator fit.
  static char unnamed[10];
  snprintf (unnamed, sizeof unnamed, "csr%d", n);
  return unnamed;
}

namespace
{
// The selections shared by the two keyings.
enum class register_set
{
  none,
  i386,
  iamcu,
  x86_64,
  riscv,
  s390,
  aarch64,
  loongarch
};

void
select_register_set (register_set set)
{
  // A file without a table keeps no table, count or lookup of the file
  // before it.
  dwarf_register_names = nullptr;
  dwarf_register_name_count = 0;
  dwarf_register_name_lookup = nullptr;
  // Cleared for each selection, since only the aarch64 case sets it; otherwise a later file for
  // another processor would inherit it.
  dwarf_frame_is_aarch64 = false;
  switch (set)
    {
    case register_set::none:
      break;
    case register_set::i386:
      select_table (i386_registers.data (), i386_registers.size ());
      break;
    case register_set::iamcu:
      select_table (iamcu_registers.data (), iamcu_registers.size ());
      break;
    case register_set::x86_64:
      select_table (x86_64_registers.data (), x86_64_registers.size ());
      break;
    case register_set::riscv:
      dwarf_register_names = nullptr;
      // RISC-V has no single array to index, so the name pointer stays null and the count is just
      // the limit, one past the last control register number 8191.
      dwarf_register_name_count = 8192;
      dwarf_register_name_lookup = dwarf_register_name_riscv;
      break;
    case register_set::s390:
      select_table (s390_registers.data (), s390_registers.size ());
      break;
    case register_set::aarch64:
      select_table (aarch64_registers.data (), aarch64_registers.size ());
      dwarf_frame_is_aarch64 = true;
      break;
    case register_set::loongarch:
      select_table (loongarch_registers.data (), loongarch_registers.size ());
      break;
    }
}
}  // namespace

// A code that isn't listed leaves the set at none, which clears the previous selection instead of
// keeping it.
void
dwarf_register_table_for_architecture (uint32_t arch, uint64_t mach)
{
  register_set set = register_set::none;
  switch (arch)
    {
    case 8:
      // One architecture code covers both x86 tables, so the machine value has to decide; values
      // other than these four take the 32-bit names.
      set = mach == 8 || mach == 9 || mach == 16 || mach == 17 ? register_set::x86_64 : register_set::i386;
      break;
    case 9:
      set = register_set::iamcu;
      break;
    case 63:
      set = register_set::riscv;
      break;
    case 66:
      set = register_set::s390;
      break;
    case 79:
      set = register_set::aarch64;
      break;
    case 85:
      set = register_set::loongarch;
      break;
    }
  select_register_set (set);
}

// Does the same job as the function above for callers that hold an ELF machine number. A processor
// added to one switch usually needs its case in the other too, as each switch is consulted alone.
void
dwarf_register_table_for_elf_machine (unsigned machine)
{
  register_set set = register_set::none;
  switch (machine)
    {
    case 3:
      set = register_set::i386;
      break;
    case 6:
      set = register_set::iamcu;
      break;
    case 22:
      set = register_set::s390;
      break;
    // Three machine codes share the x86_64 numbering and so the same table.
    case 62:
    case 180:
    case 181:
      set = register_set::x86_64;
      break;
    case 183:
      set = register_set::aarch64;
      break;
    case 243:
      set = register_set::riscv;
      break;
    case 258:
      set = register_set::loongarch;
      break;
    }
  select_register_set (set);
}

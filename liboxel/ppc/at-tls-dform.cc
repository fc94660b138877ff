// Instruction transforms for TLS code: the displacement form of an indexed
// instruction whose base register is the thread pointer marked by @tls (the
// linker's TLS optimisation and the assembler's @tls operand check share
// it), and the form of an instruction without its thread-pointer operand.
#include "oxel.h"

uint32_t
_oxel_elf_ppc_at_tls_to_dform (uint32_t insn, unsigned reg)
{
  if ((insn >> 26) != 31)
    return 0;
  uint32_t rt = (insn >> 21) & 31;
  uint32_t ra = (insn >> 16) & 31;
  uint32_t rb = (insn >> 11) & 31;
  if (reg == 0 || reg == rb)
    ;
  else if (reg == ra)
    ra = rb;
  else
    return 0;
  uint32_t fields = (rt << 21) | (ra << 16);
  uint32_t xo = (insn >> 1) & 0x3ff;
  if (xo == 266)
    return (14u << 26) | fields;
  if ((xo & 31) == 23 && (xo < 448 || (xo >= 512 && xo <= 767)))
    return ((32 + (xo >> 5)) << 26) | fields;
  switch (xo)
    {
    case 21: return (58u << 26) | fields;
    case 53: return (58u << 26) | fields | 1;
    case 149: return (62u << 26) | fields;
    case 181: return (62u << 26) | fields | 1;
    case 341: return (58u << 26) | fields | 2;
    default: return 0;
    }
}

uint32_t
_oxel_elf_ppc_at_tprel_to_dform (uint32_t insn, unsigned reg)
{
  unsigned op = insn >> 26;
  uint32_t ra = (insn >> 16) & 31;
  if (ra == reg)
    {
      bool dform = false;
      switch (op)
        {
        case 14: case 15: case 32: case 34: case 36: case 38: case 40: case 42: case 44: case 46: case 47:
        case 48: case 50: case 52: case 54:
          dform = true;
          break;
        case 58:
          dform = (insn & 3) != 1;
          break;
        case 62:
          dform = (insn & 3) == 0 || (insn & 3) == 3;
          break;
        default:
          break;
        }
      if (dform)
        return insn & ~(uint32_t (31) << 16);
    }
  uint32_t rs = (insn >> 21) & 31;
  if (rs == reg && op >= 24 && op <= 29)
    return (insn & ~(uint32_t (31) << 21)) | (ra << 21);
  return 0;
}

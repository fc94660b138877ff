// Operand values for sample words of opcode-table rows, shared by the tests
// that make one instruction per row.
#pragma once

#include "ppc-opcode.h"

#include <cstdint>
#include <random>
#include <vector>

// OP's field holding VALUE ORed into WORD, for operands without an insert
// function.
inline uint64_t
plain_insert (const ppc_operand_entry &op, uint64_t word, int64_t value)
{
  if (op.flags & PPC_OPF_PLUS1)
    value -= 1;
  uint64_t field = uint64_t (value) & op.bitm;
  return op.shift >= 0 ? word | (field << op.shift) : word | (field >> -op.shift);
}

// A value for operand OP on attempt ATTEMPT: registers get distinct small
// numbers, optional operands first their default, other fields first the
// values of SMALL in order (some fields take only multiples of 8 or
// negative values), then random values inside the field.
inline int64_t
pick_value (const ppc_operand_entry &op, int position, std::mt19937 &rng, int attempt,
            const std::vector<int64_t> &small)
{
  const uint64_t reg_flags = PPC_OPF_GPR | PPC_OPF_GPR_0 | PPC_OPF_FPR | PPC_OPF_VR | PPC_OPF_VSR;
  if (attempt == 0 && (op.flags & reg_flags))
    return int64_t ((3 + position * 2) & op.bitm);
  if (attempt == 0 && (op.flags & PPC_OPF_OPTIONAL))
    return 0;
  if (attempt < int (small.size ()) && !(op.flags & reg_flags))
    return small[attempt];
  uint64_t v = rng () & op.bitm;
  if (op.flags & PPC_OPF_SIGNED)
    {
      uint64_t top = op.bitm & ~(op.bitm >> 1);
      if (v & top)
        return int64_t (v) - int64_t (top << 1);
    }
  return int64_t (v);
}

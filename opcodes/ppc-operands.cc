// Operand insertion and extraction for the PowerPC fields that are not a
// plain shifted bit field: fields repeated by extended mnemonics, branch
// hints, split immediates, rotate-and-mask shorthands, register constraints,
// VLE short registers, VSX register numbers and special-purpose fields.
//
// An insert ORs its field into the word and reports a value the instruction
// cannot take through *errmsg (the assembler prints it against the line); an
// extract answers the value and sets *invalid when the word is not really an
// instance of the operand, which makes the disassembler try the next entry.
// A negative *invalid asks for the value of an omitted optional operand.

#include "ppc-operands.h"

#include <bit>

namespace
{

// Keeps the low bits of value, discards what lies above them, and reads the result as two's
// complement. XOR with the sign bit and then subtracting it turns the upper half of the range
// negative: 0xfffc in 16 bits becomes 0x7ffc, less 0x8000, which is -4. The callers here use
// widths of 16, 20 and 34.
constexpr int64_t
sign_extend (uint64_t value, unsigned bits)
{
  uint64_t sign = uint64_t (1) << (bits - 1);
  value &= (sign << 1) - 1;
  return int64_t (value ^ sign) - int64_t (sign);
}

// shift counts from the least significant bit as 0, the reverse of the numbering in the PowerPC
// manuals, and the mask applies after the shift. In a prefixed instruction the prefix word
// occupies bits 32-63.
constexpr uint64_t
field (uint64_t insn, unsigned shift, uint64_t mask)
{
  return (insn >> shift) & mask;
}

constexpr unsigned RT_SHIFT = 21, RA_SHIFT = 16, RB_SHIFT = 11;

constexpr unsigned
reg_rt (uint64_t insn)
{
  return field (insn, RT_SHIFT, 0x1f);
}

constexpr unsigned
reg_ra (uint64_t insn)
{
  return field (insn, RA_SHIFT, 0x1f);
}

constexpr unsigned
reg_rb (uint64_t insn)
{
  return field (insn, RB_SHIFT, 0x1f);
}

// Reporting does not stop the caller: unless an insert returns at once, it goes on to OR in the
// masked value. A null errmsg drops the message, and a second report replaces the first.
void
set_error (const char **errmsg, const char *text)
{
  if (errmsg)
    *errmsg = text;
}

// invalid must not be null here, unlike errmsg above. Writing 1 also wipes out a negative request
// for a default, so that request has to be tested first.
void
set_invalid (int *invalid)
{
  *invalid = 1;
}

// Reads *invalid on entry, so the caller must have initialised it. Extracts that have a default
// test this before they look at the word, because the answer then does not come from the field.
bool
asking_default (const int *invalid)
{
  return *invalid < 0;
}

// Primary and extended opcode of an X-form word.
constexpr uint64_t
x_form (uint64_t insn)
{
  // Keeps the top six bits and bits 1-10. Operand fields above bit 10 and the record bit drop out,
  // so the comparison still holds after those operands have been inserted.
  return insn & 0xfc0007fe;
}

// These are x_form results to compare against, with bit 0 clear. OP_MFCR, for instance, is primary
// opcode 31 in the top six bits and extended opcode 19 shifted left by one, which gives the 0x26.
constexpr uint64_t OP_BCCTR = 0x4c000420;
constexpr uint64_t OP_MFCR = 0x7c000026;
constexpr uint64_t OP_MTCRF = 0x7c000120;
constexpr uint64_t OP_SYNC = 0x7c0004ac;
constexpr uint64_t OP_DCBF = 0x7c0000ac;
constexpr uint64_t OP_WAIT = 0x7c00003c;

}

// Equal-field operands: extended mnemonics that repeat one register.

uint64_t
ins_bt_ba_bb (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  // The value is cut to five bits before it is copied into the three fields, so that an oversized
  // number cannot spill into the neighbouring field.
  uint64_t v = value & 0x1f;
  return insn | (v << 21) | (v << 16) | (v << 11);
}

// The shorthand applies when the three fields agree. If they differ, the word is marked invalid
// and a later table entry with separate operands can print it.
int64_t
ext_bt_ba_bb (uint64_t insn, ppc_cpu_t, int *invalid)
{
  uint64_t bt = field (insn, 21, 0x1f);
  if (field (insn, 16, 0x1f) != bt || field (insn, 11, 0x1f) != bt)
    set_invalid (invalid);
  return bt;
}

// Here the repeated pair is BA and BB; the field at bit 21 is left for its own operand.
uint64_t
ins_ba_bb (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value & 0x1f;
  return insn | (v << 16) | (v << 11);
}

int64_t
ext_ba_bb (uint64_t insn, ppc_cpu_t, int *invalid)
{
  uint64_t ba = field (insn, 16, 0x1f);
  if (field (insn, 11, 0x1f) != ba)
    set_invalid (invalid);
  return ba;
}

// RS occupies the same bits as RT, so the source register is written there and again in RB.
// Register 5 yields 5 in bits 21-25 and in bits 11-15.
uint64_t
ins_rb_is_rs (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value & 0x1f;
  return insn | (v << RT_SHIFT) | (v << RB_SHIFT);
}

int64_t
ext_rb_is_rs (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (reg_rt (insn) != reg_rb (insn))
    set_invalid (invalid);
  return reg_rt (insn);
}

// Branch hints. Dialects of the POWER4 generation and later encode the hint
// in the two "at" bits of BO; older ones have the single "y" bit.

namespace
{

// One of these bits in the dialect is enough to select the two-bit hint encoding throughout the
// branch code below.
constexpr ppc_cpu_t AT_DIALECTS = PPC_CPU_POWER4 | PPC_CPU_E500MC | PPC_CPU_TITAN;

bool
at_dialect (ppc_cpu_t dialect)
{
  return (dialect & AT_DIALECTS) != 0;
}

// Bit 0x10 of BO means that no condition bit is tested, and bit 0x4 that CTR is not decremented.
// Under this rule the unused bits must be zero while the lowest, y, may be either: 0xc and 0xd
// pass, 0xe fails because it sets 0x2.
bool
valid_bo_y (int64_t bo)
{
  bool no_cr = bo & 0x10, no_ctr = bo & 0x4;
  // With neither a condition nor a count the branch is unconditional, and 0x14 is the one encoding
  // accepted for it.
  if (no_cr && no_ctr)
    return bo == 0x14;
  if (no_cr)
    return (bo & 0x8) == 0;
  if (no_ctr)
    return (bo & 0x2) == 0;
  return true;
}

// The hint pair may be 00, 10 or 11, but not 01. In condition branches the pair is bits 0x2 and
// 0x1, so 0xe and 0xf pass and 0xd fails. In counter branches it is split into 0x8 and 0x1, hence
// the mask 0x9. Forms that test both have no room for a hint and need the low bit clear.
bool
valid_bo_at (int64_t bo)
{
  bool no_cr = bo & 0x10, no_ctr = bo & 0x4;
  if (no_cr && no_ctr)
    return bo == 0x14;
  if (no_cr)
    return (bo & 0x9) != 0x1;
  if (no_ctr)
    return (bo & 0x3) != 0x1;
  return (bo & 0x1) == 0;
}

bool
valid_bo (int64_t bo, ppc_cpu_t dialect)
{
  // The assembler's "any CPU" dialect takes whatever one of the rules takes.
  if (dialect == ~ppc_cpu_t (PPC_CPU_ANY))
    return valid_bo_y (bo) || valid_bo_at (bo);
  return at_dialect (dialect) ? valid_bo_at (bo) : valid_bo_y (bo);
}

// Answers which BO bits carry the hint for this kind of branch, or 0 if it has none. With the y
// bit that is 0x1 unless the branch is unconditional; with the at bits it is 0x3 for a condition
// test and 0x9 for a count, and 0 for both or neither.
int64_t
bo_hint_mask (int64_t bo, ppc_cpu_t dialect)
{
  if (!at_dialect (dialect))
    return (bo & 0x14) == 0x14 ? 0 : 1;
  if ((bo & 0x14) == 0x4)
    return 0x3;
  if ((bo & 0x14) == 0x10)
    return 0x9;
  return 0;
}

}

// The opcode must already be in insn, since the counter check reads it. bcctr takes its target
// from CTR, so a BO with 0x4 clear, which would decrement that same register, is reported.
uint64_t
ins_bo (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (!valid_bo (value, dialect))
    set_error (errmsg, "invalid conditional option");
  else if (x_form (insn) == OP_BCCTR && (value & 0x4) == 0)
    set_error (errmsg, "invalid counter access");
  return insn | ((value & 0x1f) << 21);
}

int64_t
ext_bo (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  int64_t bo = field (insn, 21, 0x1f);
  if (!valid_bo (bo, dialect))
    set_invalid (invalid);
  return bo;
}

// Merges the hint of a + or - suffix into a BO the programmer wrote as a number. The hint bits
// there may be zero or equal to what the suffix implies; other settings conflict. For BO 0xc in an
// at dialect the mask is 0x3, so + gives 0xf and - gives 0xe.
uint64_t
bo_hint_encode (uint64_t insn, int64_t bo, ppc_cpu_t dialect, const char **errmsg, bool plus)
{
  int64_t mask = bo_hint_mask (bo, dialect);
  // Minus leaves out the low bit of the mask. With the y bit the mask is at most 1, so minus
  // yields 0 there and ends in the "no branch hint" report.
  int64_t implied = plus ? mask : mask & ~int64_t (1);
  if (implied == 0)
    set_error (errmsg, "BO value implies no branch hint, when using + or - modifier");
  else if ((bo & mask) != 0 && (bo & mask) != implied)
    set_error (errmsg, at_dialect (dialect)
                         ? "attempt to set 'at' bits when using + or - modifier"
                         : "attempt to set y bit when using + or - modifier");
  // ins_bo checks the combined value, not the one that was written, and its message replaces one
  // set above.
  return ins_bo (insn, bo | implied, dialect, errmsg);
}

uint64_t
ins_bo_minus (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return bo_hint_encode (insn, value, dialect, errmsg, false);
}

uint64_t
ins_bo_plus (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return bo_hint_encode (insn, value, dialect, errmsg, true);
}

// The hint bits must match the minus pattern exactly. In a y dialect the implied pattern is 0, so
// this form is refused there for each word.
int64_t
ext_bo_minus (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  int64_t bo = field (insn, 21, 0x1f);
  int64_t mask = bo_hint_mask (bo, dialect);
  int64_t implied = mask & ~int64_t (1);
  if (!valid_bo (bo, dialect) || implied == 0 || (bo & mask) != implied)
    set_invalid (invalid);
  return bo;
}

// The plus form needs all the hint bits set, so comparing against the mask itself is enough. A
// branch without hint bits has mask 0 and is refused.
int64_t
ext_bo_plus (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  int64_t bo = field (insn, 21, 0x1f);
  int64_t mask = bo_hint_mask (bo, dialect);
  if (!valid_bo (bo, dialect) || mask == 0 || (bo & mask) != mask)
    set_invalid (invalid);
  return bo;
}

namespace
{

// Writes the displacement and turns the + or - suffix into hint bits in BO, which must already be
// in the word for an at dialect. The at pair states the direction outright, so there the sign of
// the displacement does not matter: a counter branch gets 0x9 or 0x8 in BO, a condition branch 0x3
// or 0x2.
uint64_t
insert_bd_hint (uint64_t insn, int64_t value, ppc_cpu_t dialect, bool plus)
{
  if (!at_dialect (dialect))
    {
      bool negative = (value & 0x8000) != 0;
      // The y bit reverses the default prediction, which is taken for a backward branch and not
      // taken for a forward one. It is therefore set when the wanted hint differs from the
      // default: displacement -8 with plus leaves y at 0, while +8 with plus sets it.
      if (negative != plus)
        insn |= uint64_t (1) << 21;
    }
  else if ((insn & 0x2800000) == 0x2000000)
    insn |= plus ? 0x1200000 : 0x1000000;
  else if ((insn & 0x2800000) == 0x800000)
    insn |= plus ? 0x600000 : 0x400000;
  // The two low bits of the displacement are dropped because those places in the word hold the AA
  // and LK flags.
  return insn | (value & 0xfffc);
}

// Accepts the word if its hint agrees with the suffix. The displacement is extracted first because
// in y dialects its sign decides what the y bit means.
int64_t
extract_bd_hint (uint64_t insn, ppc_cpu_t dialect, int *invalid, bool plus)
{
  int64_t bd = sign_extend (insn & 0xfffc, 16);
  if (!at_dialect (dialect))
    {
      bool y = (insn >> 21) & 1;
      bool negative = bd < 0;
      // y equal to the sign means predicted not taken: y clear on a forward branch, or set on a
      // backward one. That contradicts plus, and the opposite case contradicts minus.
      if ((y == negative) == plus)
        set_invalid (invalid);
    }
  else
    {
      uint64_t low = plus ? 0xe00000 : 0xc00000;
      uint64_t high = plus ? 0x3200000 : 0x3000000;
      // The first mask leaves out BO bit 0x8 and the second leaves out 0x2. Those bits choose the
      // sense of the condition or count test, so both senses accept the same hint.
      if ((insn & 0x2e00000) != low && (insn & 0x3a00000) != high)
        set_invalid (invalid);
    }
  return bd;
}

}

uint64_t
ins_bd_minus (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **)
{
  return insert_bd_hint (insn, value, dialect, false);
}

uint64_t
ins_bd_plus (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **)
{
  return insert_bd_hint (insn, value, dialect, true);
}

int64_t
ext_bd_minus (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  return extract_bd_hint (insn, dialect, invalid, false);
}

int64_t
ext_bd_plus (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  return extract_bd_hint (insn, dialect, invalid, true);
}

// Immediates and displacements split over several fields.

uint64_t
ins_d34 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  // The low 16 bits stay in the suffix word and the next 18 go to the bottom of the prefix:
  // 0x12345678 puts 0x5678 in bits 0-15 and 0x1234 from bit 32 up. Bits above the 34th are
  // dropped.
  return insn | (value & 0xffff) | (((uint64_t (value) >> 16) & 0x3ffff) << 32);
}

int64_t
ext_d34 (uint64_t insn, ppc_cpu_t, int *)
{
  // Shifting by 16 brings the prefix part down to sit directly above the low half. The mask then
  // removes the suffix bits that the shift carried into bits 0-15.
  return sign_extend (((insn >> 16) & 0x3ffff0000) | (insn & 0xffff), 34);
}

// Negates as unsigned, so that the most negative value wraps instead of overflowing. The other
// negating inserts do the same.
uint64_t
ins_neg_d34 (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return ins_d34 (insn, -uint64_t (value), dialect, errmsg);
}

int64_t
ext_neg_d34 (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  // Assembler only: the disassembler prints the positive form.
  set_invalid (invalid);
  return -ext_d34 (insn, dialect, invalid);
}

uint64_t
ins_imm32 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | (value & 0xffff) | (((uint64_t (value) >> 16) & 0xffff) << 32);
}

// The layout resembles the 34-bit displacement, but the result is not sign-extended: all ones
// reads back as 4294967295, not -1.
int64_t
ext_imm32 (uint64_t insn, ppc_cpu_t, int *)
{
  return ((insn >> 16) & 0xffff0000) | (insn & 0xffff);
}

// Bits 1-5 of the 16-bit value move up to bits 16-20; bit 0 and bits 6-15 keep their places.
// 0x1234 becomes 0x1a0000 for the moved part plus 0x1200.
uint64_t
ins_dx (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value;
  return insn | ((v & 0x3e) << 15) | (v & 0xffc0) | (v & 0x1);
}

int64_t
ext_dx (uint64_t insn, ppc_cpu_t, int *)
{
  return sign_extend (((insn >> 15) & 0x3e) | (insn & 0xffc0) | (insn & 0x1), 16);
}

uint64_t
ins_neg_dx (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return ins_dx (insn, -uint64_t (value), dialect, errmsg);
}

// This one does not mark the word invalid, unlike ext_neg_d34 and ext_neg_si, so the negated form
// can be accepted on extraction.
int64_t
ext_neg_dx (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  return -ext_dx (insn, dialect, invalid);
}

// The pieces are not in order in the word: bits 0-10 stay, bits 11-15 go up to 16-20, and bits
// 16-19 come down to 11-14. 0x12345 is stored as 0x345, 0x40000 and 0x800. ext_li20 applies the
// opposite shifts and extends from bit 19.
uint64_t
ins_li20 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value;
  return insn | (v & 0x7ff) | ((v & 0xf800) << 5) | ((v & 0xf0000) >> 5);
}

int64_t
ext_li20 (uint64_t insn, ppc_cpu_t, int *)
{
  return sign_extend ((insn & 0x7ff) | ((insn >> 5) & 0xf800) | ((insn << 5) & 0xf0000), 20);
}

uint64_t
ins_neg_si (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | (-uint64_t (value) & 0xffff);
}

// The word is the same as for the positive immediate, so it is refused here and left to that form,
// although the negated value is still returned.
int64_t
ext_neg_si (uint64_t insn, ppc_cpu_t, int *invalid)
{
  set_invalid (invalid);
  return -sign_extend (insn & 0xffff, 16);
}

// Splits 16 bits into the low eleven, which stay, and the upper five, which go to bits 21-25.
uint64_t
ins_vle_d16 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value;
  return insn | (v & 0x7ff) | ((v & 0xf800) << 10);
}

int64_t
ext_vle_d16 (uint64_t insn, ppc_cpu_t, int *)
{
  return sign_extend ((insn & 0x7ff) | ((insn >> 10) & 0xf800), 16);
}

uint64_t
ins_neg_vle_d16 (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return ins_vle_d16 (insn, -uint64_t (value), dialect, errmsg);
}

int64_t
ext_neg_vle_d16 (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  set_invalid (invalid);
  return -ext_vle_d16 (insn, dialect, invalid);
}

uint64_t
ins_vle_ud16 (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return ins_vle_d16 (insn, value, dialect, errmsg);
}

// Same layout as ext_vle_d16 but read as unsigned: a field of all ones is 65535 here and -1 there.
// The insert can be shared because the stored bits are identical.
int64_t
ext_vle_ud16 (uint64_t insn, ppc_cpu_t, int *)
{
  return (insn & 0x7ff) | ((insn >> 10) & 0xf800);
}

// The upper five bits go to bits 16-20 here, not to 21-25 as in ins_vle_d16, so the two pairs are
// not interchangeable.
uint64_t
ins_vle_li16 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value;
  return insn | (v & 0x7ff) | ((v & 0xf800) << 5);
}

int64_t
ext_vle_li16 (uint64_t insn, ppc_cpu_t, int *)
{
  return (insn & 0x7ff) | ((insn >> 5) & 0xf800);
}

// In the permitted range bits 0-2 are zero and bits 9 and up are ones, so bits 3-8 are enough to
// store. Bit 8 goes to bit 0 of the word and bits 3-7 to bits 21-25: -8 stores all ones and -512
// all zeros.
uint64_t
ins_hash_dw (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < -512 || value > -8 || (value & 7) != 0)
    set_error (errmsg, "invalid offset: must be in the range [-512, -8] and be a multiple of 8");
  uint64_t v = value;
  return insn | ((v >> 8) & 1) | (((v >> 3) & 0x1f) << 21);
}

int64_t
ext_hash_dw (uint64_t insn, ppc_cpu_t, int *)
{
  // Puts back the ones above bit 8 that the insert left out, which makes the result negative for
  // each field value.
  return int64_t (~uint64_t (0x1ff) | ((insn & 1) << 8) | (field (insn, 21, 0x1f) << 3));
}

// VLE scaled 8-bit immediate: one byte of a 32-bit word, the other bytes
// all zeros or all ones.
uint64_t
ins_sci8 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  // Accepts the signed and the unsigned spelling of a 32-bit number, so -256 and 0xffffff00 reach
  // the loop as the same v.
  if (value >= -(int64_t (1) << 31) && value <= int64_t (0xffffffff))
    {
      uint32_t v = uint32_t (value);
      // Tries each byte position and takes the first where the other three bytes are all zeros or
      // all ones. 0x00120000 gives scale 2 and byte 0x12; 0xffff12ff gives scale 1 with the fill
      // bit, 0x512 in all. A value that fits at several positions gets the lowest scale.
      for (unsigned scale = 0; scale < 4; scale++)
        {
          uint32_t byte_mask = uint32_t (0xff) << (8 * scale);
          uint32_t rest = v & ~byte_mask;
          if (rest != 0 && rest != ~byte_mask)
            continue;
          uint64_t fill = rest != 0 ? 0x400 : 0;
          return insn | fill | (scale << 8) | ((v >> (8 * scale)) & 0xff);
        }
    }
  set_error (errmsg, "illegal immediate value");
  return insn;
}

// The fill runs through all 64 bits, so a filled value comes back negative: 0x512 gives -60673,
// which the insert accepts again as 0xffff12ff.
int64_t
ext_sci8 (uint64_t insn, ppc_cpu_t, int *)
{
  unsigned scale = field (insn, 8, 0x3);
  uint64_t value = (insn & 0xff) << (8 * scale);
  if (insn & 0x400)
    value |= ~(uint64_t (0xff) << (8 * scale));
  return int64_t (value);
}

// Negating before the byte test matters, since a number and its negative need not both be
// encodable.
uint64_t
ins_neg_sci8 (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  return ins_sci8 (insn, -uint64_t (value), dialect, errmsg);
}

int64_t
ext_neg_sci8 (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  return -uint64_t (ext_sci8 (insn, dialect, invalid));
}

// 32-bit rotate-and-mask shorthands. MB is bits 6-10, ME bits 1-5, SH bits
// 11-15. Inserts that compute a field from one already written replace it.

namespace
{

// Inserts OR into the word, so a field holding an earlier operand has to be cleared with one of
// these masks before its final value goes in.
constexpr uint64_t MB_FIELD = 0x1f << 6, ME_FIELD = 0x1f << 1;

constexpr unsigned
mb_of (uint64_t insn)
{
  return field (insn, 6, 0x1f);
}

constexpr unsigned
me_of (uint64_t insn)
{
  return field (insn, 1, 0x1f);
}

constexpr unsigned
sh_of (uint64_t insn)
{
  return field (insn, 11, 0x1f);
}

// The put helpers keep five bits, so sums and differences passed to them work modulo 32. A
// computed 32 is stored as 0 and -1 as 31, which the code below relies on.
constexpr uint64_t
put_mb (uint64_t v)
{
  return (v & 0x1f) << 6;
}

constexpr uint64_t
put_me (uint64_t v)
{
  return (v & 0x1f) << 1;
}

constexpr uint64_t
put_sh (uint64_t v)
{
  return (v & 0x1f) << 11;
}

}

// Turns a count of low bits to clear into the last mask bit: 8 gives ME 23.
uint64_t
ins_me_inv (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_me (31 - value);
}

int64_t
ext_me_inv (uint64_t insn, ppc_cpu_t, int *)
{
  return 31 - int64_t (me_of (insn));
}

// Turns a field length into the position of its last bit. Length 32 is stored as 31, and
// extraction gives 1 to 32.
uint64_t
ins_me_minus1 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_me (value - 1);
}

int64_t
ext_me_minus1 (uint64_t insn, ppc_cpu_t, int *)
{
  return me_of (insn) + 1;
}

// A right-justified field of n bits starts at 32 - n: length 8 gives MB 24. Length 32 is stored as
// 0 and reads back as 32.
uint64_t
ins_mb_neg (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_mb (32 - value);
}

int64_t
ext_mb_neg (uint64_t insn, ppc_cpu_t, int *)
{
  return 32 - int64_t (mb_of (insn));
}

// MB must already hold 32 - n from the length operand. Subtracting it gives b + n modulo 32, the
// rotation that right-justifies the field: b 16 and n 8 have MB 24 and SH 24. The extract adds MB
// back to recover 16.
uint64_t
ins_extrwi_b (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh (value - mb_of (insn));
}

int64_t
ext_extrwi_b (uint64_t insn, ppc_cpu_t, int *)
{
  return (sh_of (insn) + mb_of (insn)) & 31;
}

// A right rotation by n is a left rotation by 32 - n; 0 is stored as 0 because put_sh wraps.
uint64_t
ins_rotrwi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh (32 - value);
}

int64_t
ext_rotrwi_n (uint64_t insn, ppc_cpu_t, int *)
{
  return (32 - sh_of (insn)) & 31;
}

// A left shift is a rotation by n with the mask ending n bits early: 4 gives SH 4 and ME 27. The
// extract accepts a word when SH and ME add up to 31, which is this relation.
uint64_t
ins_slwi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh (value) | put_me (31 - value);
}

int64_t
ext_slwi_n (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (sh_of (insn) + me_of (insn) != 31)
    set_invalid (invalid);
  return sh_of (insn);
}

// A right shift rotates left by 32 - n and masks off the top n bits: 4 gives SH 28 and MB 4. The
// extract checks the sum modulo 32 so that a shift of 0, with both fields 0, passes as well.
uint64_t
ins_srwi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh (32 - value) | put_mb (value);
}

int64_t
ext_srwi_n (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (((sh_of (insn) + mb_of (insn)) & 31) != 0)
    set_invalid (invalid);
  return (32 - sh_of (insn)) & 31;
}

// The insert stores b - n in MB and n in SH, so their sum gives b back. ME has to be 31 - n,
// otherwise the word is a general rotate-and-mask.
int64_t
ext_clrlslwi_b (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (sh_of (insn) + me_of (insn) != 31)
    set_invalid (invalid);
  return (sh_of (insn) + mb_of (insn)) & 31;
}

// The b operand has to be inserted before this one. With b 8 and n 4 the result is SH 4, MB 4 and
// ME 27.
uint64_t
ins_clrlslwi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  // b is already in MB; the rotated mask starts n bits earlier.
  uint64_t mb = mb_of (insn);
  insn &= ~MB_FIELD;
  return insn | put_sh (value) | put_mb (mb - value) | put_me (31 - value);
}

// The form has SH 32 - b, MB b and ME b + n - 1, so SH and MB must cancel modulo 32. The 1 is
// added outside the mask so that a full-width field gives 32 rather than 0.
int64_t
ext_inslwi_n (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (((sh_of (insn) + mb_of (insn)) & 31) != 0)
    set_invalid (invalid);
  return ((me_of (insn) - mb_of (insn)) & 31) + 1;
}

// ME serves as temporary storage for n, so it is read and cleared before the real end position
// goes in. With n 8 and b 16 the fields become MB 16, ME 23 and SH 16.
uint64_t
ins_inslwi_b (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  // n is already in ME (written plainly, 32 as 0).
  uint64_t me = me_of (insn);
  insn &= ~ME_FIELD;
  return insn | put_mb (value) | put_me (me + value - 1) | put_sh (32 - value);
}

// SH is 32 - (b + n) and ME is b + n - 1, so SH + ME + 1 must be a multiple of 32. This is what
// separates the form from ext_inslwi_n, which relates SH to MB.
int64_t
ext_insrwi_n (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (((sh_of (insn) + me_of (insn) + 1) & 31) != 0)
    set_invalid (invalid);
  return ((me_of (insn) - mb_of (insn)) & 31) + 1;
}

// As in ins_inslwi_b, n is waiting in ME. For n 8 and b 16, end is 24, giving MB 16, ME 23 and SH
// 8; the negated end is the rotation modulo 32.
uint64_t
ins_insrwi_b (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t end = me_of (insn) + value;
  insn &= ~ME_FIELD;
  return insn | put_mb (value) | put_me (end - 1) | put_sh (-end);
}

// A 32-bit mask given as a number: all ones, or one run of ones that may
// wrap from bit 0 round to bit 31. MB and ME count from the top bit as 0.
uint64_t
ins_mask32 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  uint32_t mask = uint32_t (value);
  // A full mask has no edge at which a run starts or stops, so the loop below could not find MB
  // and ME for it.
  if (mask == 0xffffffff)
    return insn | put_mb (0) | put_me (31);
  unsigned changes = 0, mb = 0, me = 0;
  // Walks the mask as a ring from the top bit, with bits 0 and 31 as neighbours. A single run has
  // exactly two changes around the ring, even when it wraps: 0x00ffff00 gives MB 8 and ME 23,
  // 0xf000000f gives MB 28 and ME 3. A zero mask has no changes and is refused.
  for (unsigned i = 0; i < 32; i++)
    {
      bool here = (mask >> (31 - i)) & 1;
      bool before = (mask >> ((32 - i) & 31)) & 1;
      bool after = (mask >> ((62 - i) & 31)) & 1;
      if (here && !before)
        mb = i;
      if (here && !after)
        me = i;
      if (here != after)
        changes++;
    }
  if (changes != 2)
    {
      set_error (errmsg, "illegal bitmask");
      return insn;
    }
  return insn | put_mb (mb) | put_me (me);
}

int64_t
ext_mask32 (uint64_t insn, ppc_cpu_t, int *invalid)
{
  // The mask form is for the assembler; the disassembler prints MB and ME.
  set_invalid (invalid);
  unsigned mb = mb_of (insn), me = me_of (insn);
  uint32_t ones_from_mb = 0xffffffffu >> mb;
  uint32_t ones_to_me = 0xffffffffu << (31 - me);
  // With MB after ME the run wraps, so the two partial masks are joined rather than intersected.
  uint32_t mask = mb <= me ? ones_from_mb & ones_to_me : ones_from_mb | ones_to_me;
  return mask;
}

// 64-bit rotate fields: SH6 is bits 11-15 with its top bit in bit 1; MB6
// (or ME6) is bits 6-10 with its top bit in bit 5.

namespace
{

// These cover both pieces of a split six-bit field; clearing the five-bit part alone would leave
// the old top bit behind.
constexpr uint64_t SH6_FIELD = (0x1f << 11) | 0x2, MB6_FIELD = (0x1f << 6) | 0x20;

// Stores 40, for example, as 8 in bits 11-15 with bit 1 set. Six bits are kept, so arithmetic in
// the callers wraps modulo 64.
constexpr uint64_t
put_sh6 (uint64_t v)
{
  return ((v & 0x1f) << 11) | ((v & 0x20) >> 4);
}

constexpr unsigned
sh6_of (uint64_t insn)
{
  return field (insn, 11, 0x1f) | ((insn << 4) & 0x20);
}

// The top bit needs no shift, because bit 5 of the number already sits at bit 5 of the word.
constexpr uint64_t
put_mb6 (uint64_t v)
{
  return ((v & 0x1f) << 6) | (v & 0x20);
}

constexpr unsigned
mb6_of (uint64_t insn)
{
  return field (insn, 6, 0x1f) | (insn & 0x20);
}

}

uint64_t
ins_mb6 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_mb6 (value);
}

int64_t
ext_mb6 (uint64_t insn, ppc_cpu_t, int *)
{
  return mb6_of (insn);
}

// Length 64 is stored as 63, and extraction gives 1 to 64.
uint64_t
ins_mb6_minus1 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_mb6 (value - 1);
}

int64_t
ext_mb6_minus1 (uint64_t insn, ppc_cpu_t, int *)
{
  return mb6_of (insn) + 1;
}

// Length 8 gives 56. A length of 64 wraps to 0 and reads back as 64.
uint64_t
ins_mb6_neg (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_mb6 (64 - value);
}

int64_t
ext_mb6_neg (uint64_t insn, ppc_cpu_t, int *)
{
  return 64 - int64_t (mb6_of (insn));
}

uint64_t
ins_mb6_inv (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_mb6 (63 - value);
}

int64_t
ext_mb6_inv (uint64_t insn, ppc_cpu_t, int *)
{
  return 63 - int64_t (mb6_of (insn));
}

uint64_t
ins_sh6 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh6 (value);
}

int64_t
ext_sh6 (uint64_t insn, ppc_cpu_t, int *)
{
  return sh6_of (insn);
}

uint64_t
ins_sh6_neg (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh6 (64 - value);
}

// A stored 0 reads back as 0 here, since this is a rotation count. In ext_mb6_neg, which holds a
// length, the same 0 means 64.
int64_t
ext_sh6_neg (uint64_t insn, ppc_cpu_t, int *)
{
  return (64 - sh6_of (insn)) & 63;
}

// The 64-bit left shift rotates by n and ends the mask at 63 - n: 8 gives SH6 8 and 55 in the mask
// field. The extract requires the same pairing.
uint64_t
ins_sldi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh6 (value) | put_mb6 (63 - value);
}

int64_t
ext_sldi_n (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (mb6_of (insn) != 63 - sh6_of (insn))
    set_invalid (invalid);
  return sh6_of (insn);
}

// The 64-bit right shift rotates left by 64 - n and starts the mask at n: 8 gives SH6 56 and MB6
// 8. A shift of 0 leaves both fields 0, which the extract accepts because it also reduces modulo
// 64.
uint64_t
ins_srdi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh6 (64 - value) | put_mb6 (value);
}

int64_t
ext_srdi_n (uint64_t insn, ppc_cpu_t, int *invalid)
{
  unsigned n = (64 - sh6_of (insn)) & 63;
  if (mb6_of (insn) != n)
    set_invalid (invalid);
  return n;
}

// MB6 must already hold 64 - n, so the difference is b + n modulo 64. With b 16 and n 8, MB6 is 56
// and SH6 becomes 24.
uint64_t
ins_extrdi_b (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_sh6 (value - mb6_of (insn));
}

int64_t
ext_extrdi_b (uint64_t insn, ppc_cpu_t, int *)
{
  return (mb6_of (insn) + sh6_of (insn)) & 63;
}

// No end position is stored, as rldic derives the end of its mask from the shift. With b 24 and n
// 8 the result is SH6 8 and MB6 16.
uint64_t
ins_clrlsldi_n (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  // b is already in MB6.
  uint64_t mb = mb6_of (insn);
  insn &= ~MB6_FIELD;
  return insn | put_sh6 (value) | put_mb6 (mb - value);
}

int64_t
ext_clrlsldi_b (uint64_t insn, ppc_cpu_t, int *)
{
  return (mb6_of (insn) + sh6_of (insn)) & 63;
}

// SH6 is 64 - (b + n) and MB6 is b, so their sum is 64 - n. There is nothing to refuse: each pair
// of fields describes a length from 1 to 64.
int64_t
ext_insrdi_n (uint64_t insn, ppc_cpu_t, int *)
{
  return 64 - ((mb6_of (insn) + sh6_of (insn)) & 63);
}

// SH6 holds n until b arrives, and is then replaced by the rotation. With n 8 and b 16 it becomes
// 40. A length of 64 was stored as 0, which gives the same result modulo 64.
uint64_t
ins_insrdi_b (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  // n is already in SH6.
  uint64_t n = sh6_of (insn);
  insn &= ~SH6_FIELD;
  return insn | put_mb6 (value) | put_sh6 (-uint64_t (value) - n);
}

// Register constraints.

uint64_t
ins_ra_not_rt (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  // RT is read back from the word, so it has to be inserted before this operand. The same order
  // holds for the other checks against RT below.
  if (value == reg_rt (insn))
    set_error (errmsg, "source and target register operands must be different");
  return insn | ((value & 0x1f) << RA_SHIFT);
}

int64_t
ext_ra_not_rt (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (asking_default (invalid))
    return 0;
  if (reg_ra (insn) == reg_rt (insn))
    set_invalid (invalid);
  return reg_ra (insn);
}

uint64_t
ins_rb_not_rt (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value == reg_rt (insn))
    set_error (errmsg, "source and target register operands must be different");
  return insn | ((value & 0x1f) << RB_SHIFT);
}

int64_t
ext_rb_not_rt (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (reg_rb (insn) == reg_rt (insn))
    set_invalid (invalid);
  return reg_rb (insn);
}

// An update form writes the address back to RA. RA 0 stands for no base register, and RA equal to
// RT would make one register receive two results.
uint64_t
ins_ra_update (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value == 0 || value == reg_rt (insn))
    set_error (errmsg, "invalid register operand when updating");
  return insn | ((value & 0x1f) << RA_SHIFT);
}

int64_t
ext_ra_update (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (reg_ra (insn) == 0 || reg_ra (insn) == reg_rt (insn))
    set_invalid (invalid);
  return reg_ra (insn);
}

// A load of multiple registers fills RT through r31, so RA has to lie below RT: with RT 29,
// register 28 passes and 29 is reported. With RT 0 no register qualifies.
uint64_t
ins_ra_below_rt (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value >= reg_rt (insn))
    set_error (errmsg, "index register in load range");
  return insn | ((value & 0x1f) << RA_SHIFT);
}

int64_t
ext_ra_below_rt (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (reg_ra (insn) >= reg_rt (insn))
    set_invalid (invalid);
  return reg_ra (insn);
}

// In address operands RA 0 means the value zero, not the contents of r0, so it cannot supply a
// base here.
uint64_t
ins_ra_nonzero (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value == 0)
    set_error (errmsg, "invalid base address register operand");
  return insn | ((value & 0x1f) << RA_SHIFT);
}

int64_t
ext_ra_nonzero (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (reg_ra (insn) == 0)
    set_invalid (invalid);
  return reg_ra (insn);
}

// The mask 0x1e keeps the low bit out of the word, so after the report for r7 the field holds 6.
uint64_t
ins_gpr_even (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value & 1)
    set_error (errmsg, "GPR odd is illegal");
  return insn | ((value & 0x1e) << 21);
}

int64_t
ext_gpr_even (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (insn & (uint64_t (1) << 21))
    set_invalid (invalid);
  return field (insn, 21, 0x1e);
}

uint64_t
ins_nb (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  // lswi loads ceil(NB / 4) registers from RT on, wrapping past r31; RA must
  // not be one of them (RA 0 included, as for any invalid form).
  unsigned bytes = (value & 0x1f) == 0 ? 32 : value & 0x1f;
  unsigned regs = (bytes + 3) / 4;
  // The distance from RT to RA modulo 32 tells whether RA is reached. With RT 30 and 9 bytes,
  // three registers are loaded: r30, r31 and r0. RA 0 is at distance 2 and is reported. Both
  // registers must be inserted before the count.
  if (((reg_ra (insn) - reg_rt (insn)) & 31) < regs)
    set_error (errmsg, "address register in load range");
  return insn | ((value & 0x1f) << 11);
}

// A count of 32 does not fit in five bits and is stored as 0.
int64_t
ext_nb (uint64_t insn, ppc_cpu_t, int *)
{
  uint64_t nb = field (insn, 11, 0x1f);
  return nb == 0 ? 32 : nb;
}

namespace
{

// This is bit 20 of the prefix word, which forms the upper half of the 64-bit instruction.
constexpr unsigned PCREL_SHIFT = 52;

}

// A pc-relative address has no base register, so R 1 requires RA 0. RA has to be inserted first
// for the check to see it.
uint64_t
ins_pcrel_r (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value != 0 && reg_ra (insn) != 0)
    set_error (errmsg, "invalid R operand");
  return insn | (uint64_t (value & 1) << PCREL_SHIFT);
}

int64_t
ext_pcrel_r (uint64_t insn, ppc_cpu_t, int *invalid)
{
  // Omitted: 0 as the base register's partner, 1 when the base register is
  // omitted too, so that a bare displacement reads as pc-relative.
  if (asking_default (invalid))
    return *invalid == -1 ? 0 : 1;
  int64_t r = (insn >> PCREL_SHIFT) & 1;
  if (r != 0 && reg_ra (insn) != 0)
    set_invalid (invalid);
  return r;
}

// Returns 1 even for a word it marks invalid, as that is the one value this form can have.
int64_t
ext_pcrel_r_pla (uint64_t insn, ppc_cpu_t, int *invalid)
{
  // pla is the pc-relative form only.
  if (asking_default (invalid))
    return *invalid == -1 ? 0 : 1;
  if (((insn >> PCREL_SHIFT) & 1) == 0 || reg_ra (insn) != 0)
    set_invalid (invalid);
  return 1;
}

// VLE short-form registers: a 4-bit field holding r0-r7 and r24-r31, or
// the alternate set r8-r23.

namespace
{

// Registers r24-r31 are stored as 8-15, so r25 becomes 9 and extract_vle_reg adds the 16 back. A
// register outside the set is reported and leaves 0xf in the field, the code of r31.
uint64_t
insert_vle_reg (uint64_t insn, int64_t value, const char **errmsg, unsigned shift)
{
  uint64_t f;
  if (value >= 0 && value <= 7)
    f = value;
  else if (value >= 24 && value <= 31)
    f = value - 16;
  else
    {
      set_error (errmsg, "invalid register");
      f = 0xf;
    }
  return insn | (f << shift);
}

int64_t
extract_vle_reg (uint64_t insn, unsigned shift)
{
  int64_t f = field (insn, shift, 0xf);
  return f < 8 ? f : f + 16;
}

// The alternate set is contiguous and needs a single offset: r8 is stored as 0 and r23 as 0xf.
// After an error the field holds that same 0xf.
uint64_t
insert_vle_alt_reg (uint64_t insn, int64_t value, const char **errmsg, unsigned shift)
{
  uint64_t f;
  if (value >= 8 && value <= 23)
    f = value - 8;
  else
    {
      set_error (errmsg, "invalid register");
      f = 0xf;
    }
  return insn | (f << shift);
}

}

uint64_t
ins_vle_rx (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_vle_reg (insn, value, errmsg, 0);
}

int64_t
ext_vle_rx (uint64_t insn, ppc_cpu_t, int *)
{
  return extract_vle_reg (insn, 0);
}

uint64_t
ins_vle_ry (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_vle_reg (insn, value, errmsg, 4);
}

int64_t
ext_vle_ry (uint64_t insn, ppc_cpu_t, int *)
{
  return extract_vle_reg (insn, 4);
}

uint64_t
ins_vle_ax (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_vle_alt_reg (insn, value, errmsg, 0);
}

int64_t
ext_vle_ax (uint64_t insn, ppc_cpu_t, int *)
{
  return field (insn, 0, 0xf) + 8;
}

uint64_t
ins_vle_ay (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_vle_alt_reg (insn, value, errmsg, 4);
}

int64_t
ext_vle_ay (uint64_t insn, ppc_cpu_t, int *)
{
  return field (insn, 4, 0xf) + 8;
}

// VSX and accumulator registers: a 6-bit number split into a 5-bit field
// and one extension bit (the number's top bit).

namespace
{

// Register 37 is stored as 5 in the five-bit field with the extension bit set, since 37 is 32 + 5.
// The position of the extension bit varies with the operand, so callers pass it in.
constexpr uint64_t
put_vsr (uint64_t v, unsigned shift, unsigned ext_bit)
{
  return ((v & 0x1f) << shift) | (((v >> 5) & 1) << ext_bit);
}

constexpr int64_t
get_vsr (uint64_t insn, unsigned shift, unsigned ext_bit)
{
  return field (insn, shift, 0x1f) | (((insn >> ext_bit) & 1) << 5);
}

// Even register pairs: the number's bits 1-4 in a 4-bit field whose low end
// is SHIFT, the top bit in EXT_BIT.
constexpr uint64_t
put_vsr_even (uint64_t v, unsigned shift, unsigned ext_bit)
{
  // The lowest bit of the number has no place in the word, so an odd register is stored as the
  // even one below it. Register 38 becomes 3 in the field plus the extension bit, and reads back
  // as 6 + 32.
  return (((v >> 1) & 0xf) << shift) | (((v >> 5) & 1) << ext_bit);
}

constexpr int64_t
get_vsr_even (uint64_t insn, unsigned shift, unsigned ext_bit)
{
  return (field (insn, shift, 0xf) << 1) | (((insn >> ext_bit) & 1) << 5);
}

// An accumulator aN overlays vs(4N) to vs(4N+3).
bool
overlaps_acc (uint64_t insn, int64_t vsr, ppc_cpu_t dialect)
{
  // The accumulator number is read from bits 23-25 and must be inserted before the VSR. a2 covers
  // vs8 to vs11, and 10 >> 2 is 2, so vs10 overlaps it. PPC_CPU_FUTURE dialects skip the check.
  return (dialect & PPC_CPU_FUTURE) == 0 && (vsr >> 2) == int64_t (field (insn, 23, 0x7));
}

}

uint64_t
ins_xt6 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 21, 0);
}

int64_t
ext_xt6 (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr (insn, 21, 0);
}

uint64_t
ins_xt6_dq (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 21, 3);
}

int64_t
ext_xt6_dq (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr (insn, 21, 3);
}

// The four-bit field begins one place higher than a plain RT field, which frees bit 21 for the top
// bit of the number.
uint64_t
ins_xtp (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr_even (value, 22, 21);
}

int64_t
ext_xtp (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr_even (insn, 22, 21);
}

uint64_t
ins_xt6_b16 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 21, 16);
}

int64_t
ext_xt6_b16 (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr (insn, 21, 16);
}

uint64_t
ins_xa6 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 16, 2);
}

int64_t
ext_xa6 (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr (insn, 16, 2);
}

uint64_t
ins_xa6_acc (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (overlaps_acc (insn, value, dialect))
    set_error (errmsg, "VSR overlaps ACC operand");
  return insn | put_vsr (value, 16, 2);
}

// Applies the insert's overlap rule, so a word the assembler would report is not printed as this
// form either.
int64_t
ext_xa6_acc (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  int64_t vsr = get_vsr (insn, 16, 2);
  if (overlaps_acc (insn, vsr, dialect))
    set_invalid (invalid);
  return vsr;
}

uint64_t
ins_xa6_even (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr_even (value, 17, 2);
}

int64_t
ext_xa6_even (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr_even (insn, 17, 2);
}

uint64_t
ins_xb6 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 11, 1);
}

int64_t
ext_xb6 (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr (insn, 11, 1);
}

uint64_t
ins_xb6_acc (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (overlaps_acc (insn, value, dialect))
    set_error (errmsg, "VSR overlaps ACC operand");
  return insn | put_vsr (value, 11, 1);
}

int64_t
ext_xb6_acc (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  int64_t vsr = get_vsr (insn, 11, 1);
  if (overlaps_acc (insn, vsr, dialect))
    set_invalid (invalid);
  return vsr;
}

uint64_t
ins_xb6_even (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr_even (value, 12, 1);
}

int64_t
ext_xb6_even (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr_even (insn, 12, 1);
}

uint64_t
ins_xb6_is_xa (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 16, 2) | put_vsr (value, 11, 1);
}

// Compares complete six-bit numbers, so vs3 and vs35, which differ in the extension bit alone, do
// not count as the same register.
int64_t
ext_xb6_is_xa (uint64_t insn, ppc_cpu_t, int *invalid)
{
  int64_t xa = get_vsr (insn, 16, 2);
  if (get_vsr (insn, 11, 1) != xa)
    set_invalid (invalid);
  return xa;
}

uint64_t
ins_xc6 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | put_vsr (value, 6, 3);
}

int64_t
ext_xc6 (uint64_t insn, ppc_cpu_t, int *)
{
  return get_vsr (insn, 6, 3);
}

// The two bits of the selector lie apart: the low one in bit 11, the high one in bit 16, so 2 sets
// bit 16 alone.
uint64_t
ins_dmr_half (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | (uint64_t (value & 1) << 11) | (uint64_t ((value >> 1) & 1) << 16);
}

int64_t
ext_dmr_half (uint64_t insn, ppc_cpu_t, int *)
{
  return ((insn >> 11) & 1) | (((insn >> 16) & 1) << 1);
}

// Special fields.

namespace
{

// True when exactly one of the eight mask bits is set. The lower limit also rejects -1, the value
// for an omitted mask.
bool
single_bit (int64_t value)
{
  return value > 0 && value <= 0xff && std::has_single_bit (uint64_t (value));
}

}

// Bit 20 selects the form that moves a single CR field. If the opcode already has it, the mask
// must have one bit. Otherwise a one-bit mask switches mfcr or mtcrf to that form in a POWER4
// dialect, and for mfcr also when PPC_CPU_ANY is set. Other mtcrf masks keep the old form, while
// plain mfcr takes just the omitted mask.
uint64_t
ins_fxm (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  constexpr uint64_t ONE_FIELD = uint64_t (1) << 20;
  bool mfcr = x_form (insn) == OP_MFCR, mtcrf = x_form (insn) == OP_MTCRF;
  if (insn & ONE_FIELD)
    {
      if (!single_bit (value))
        {
          set_error (errmsg, "invalid mask field");
          return insn;
        }
    }
  else if ((mtcrf || mfcr) && single_bit (value)
           && (dialect & (PPC_CPU_POWER4 | (mfcr ? ppc_cpu_t (PPC_CPU_ANY) : 0))) != 0)
    insn |= ONE_FIELD;
  else if (mfcr)
    {
      if (value != -1)
        {
          set_error (errmsg, "invalid mfcr mask");
          return insn;
        }
      // The omitted mask is an FXM field of zero: all fields.
      return insn;
    }
  return insn | ((value & 0xff) << 12);
}

// Mirrors ins_fxm: mfcr with an empty field reads as -1, the omitted mask, and mfcr with a mask
// but without bit 20 is not a valid instance.
int64_t
ext_fxm (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (asking_default (invalid))
    return -1;
  int64_t mask = field (insn, 12, 0xff);
  if (insn & (uint64_t (1) << 20))
    {
      if (!single_bit (mask))
        set_invalid (invalid);
    }
  else if (x_form (insn) == OP_MFCR)
    {
      if (mask == 0)
        return -1;
      set_invalid (invalid);
    }
  return mask;
}

// The two five-bit halves of an SPR number are swapped in the word. 268 is 8 * 32 + 12, so 12 goes
// to bits 16-20 and 8 to bits 11-15.
uint64_t
ins_spr (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | ((value & 0x1f) << 16) | (((value >> 5) & 0x1f) << 11);
}

int64_t
ext_spr (uint64_t insn, ppc_cpu_t, int *)
{
  return field (insn, 16, 0x1f) | (field (insn, 11, 0x1f) << 5);
}

// The number is spread over the SPR field: its low two bits go to bits 17-18 and its top bit to
// bit 11, part of the upper half of the SPR number. BAT 5 therefore sets bits 17 and 11. Numbers
// 4-7 need a PPC_CPU_750 dialect.
uint64_t
ins_bat (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (value < 0 || value > 7 || (value > 3 && (dialect & PPC_CPU_750) == 0))
    set_error (errmsg, "invalid bat number");
  insn |= uint64_t (value & 3) << 17;
  if (value & 4)
    insn |= uint64_t (1) << 11;
  return insn;
}

int64_t
ext_bat (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  bool high = (insn >> 11) & 1;
  if (high && (dialect & PPC_CPU_750) == 0)
    set_invalid (invalid);
  return field (insn, 17, 0x3) + (high ? 4 : 0);
}

namespace
{

// The opcode bit in which mtspr and mfspr differ.
constexpr uint64_t MOVE_TO_SPR = 0x100;

bool
has_high_sprgs (ppc_cpu_t dialect)
{
  return (dialect & (PPC_CPU_BOOKE | PPC_CPU_405)) != 0;
}

}

// Writes the low half of the SPR number. SPRG5 becomes 21 in a move to (SPR 277) and 5 in a move
// from (SPR 261). The opcode must be in the word already, because its direction bit makes the
// choice.
uint64_t
ins_sprg (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (value < 0 || value > 7 || (value > 3 && !has_high_sprgs (dialect)))
    set_error (errmsg, "invalid sprg number");
  uint64_t n = value & 7;
  // SPRG0-7 are SPRs 272-279; the move-from form of SPRG4-7 reads the user
  // copies 260-263.
  if (n <= 3 || (insn & MOVE_TO_SPR))
    n += 16;
  return insn | (n << 16);
}

// Both ranges carry the SPRG number in their low three bits, so 20 and 4 each return 4. The lower
// range is refused for a move to, matching the insert.
int64_t
ext_sprg (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  uint64_t f = field (insn, 16, 0x1f);
  bool valid = (f >= 16 && f <= 19)
               || (has_high_sprgs (dialect)
                   && ((f >= 20 && f <= 23) || (f >= 4 && f <= 7 && (insn & MOVE_TO_SPR) == 0)));
  if (!valid)
    set_invalid (invalid);
  return f & 7;
}

// The time base registers are numbered like SPRs, so ins_spr does the swapping of halves.
uint64_t
ins_tbr (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (value != 268 && value != 269)
    set_error (errmsg, "invalid tbr number");
  return ins_spr (insn, value, dialect, errmsg);
}

// An omitted operand means 268, the lower half of the time base.
int64_t
ext_tbr (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  if (asking_default (invalid))
    return 268;
  int64_t tbr = ext_spr (insn, dialect, invalid);
  if (tbr != 268 && tbr != 269)
    set_invalid (invalid);
  return tbr;
}

namespace
{

// Dialects in which the extracts below refuse both TH forms; the inserts do not consult the
// dialect.
constexpr ppc_cpu_t TH_FIXED_DIALECTS = PPC_CPU_E500MC | PPC_CPU_A2 | PPC_CPU_476 | PPC_CPU_E500;

}

// Together with ins_th_high this divides the TH values between two mnemonics, 0-7 here and 8-15
// there. The extracts test the same ranges, so one word cannot match both.
uint64_t
ins_th_low (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 0 || value > 7)
    set_error (errmsg, "invalid TH value");
  return insn | ((value & 0x1f) << 21);
}

int64_t
ext_th_low (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  if (asking_default (invalid))
    return 0;
  int64_t th = field (insn, 21, 0x1f);
  if (th > 7 || (dialect & TH_FIXED_DIALECTS) != 0)
    set_invalid (invalid);
  return th;
}

uint64_t
ins_th_high (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 8 || value > 15)
    set_error (errmsg, "invalid TH value");
  return insn | ((value & 0x1f) << 21);
}

int64_t
ext_th_high (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  if (asking_default (invalid))
    return 8;
  int64_t th = field (insn, 21, 0x1f);
  // Tests for 8-15 across the full five-bit field: bit 0x8 must be set and 0x10 clear, so 0x1a is
  // refused.
  if ((th & 0x18) != 0x8 || (dialect & TH_FIXED_DIALECTS) != 0)
    set_invalid (invalid);
  return th;
}

// Seven bits in three places: the low five in bits 16-20, then bit 5 in bit 2 and bit 6 in bit 6.
// 0x60 sets just bits 2 and 6.
uint64_t
ins_dcmx (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  uint64_t v = value;
  return insn | ((v & 0x1f) << 16) | (((v >> 5) & 1) << 2) | (((v >> 6) & 1) << 6);
}

int64_t
ext_dcmx (uint64_t insn, ppc_cpu_t, int *)
{
  return field (insn, 16, 0x1f) | (((insn >> 2) & 1) << 5) | (((insn >> 6) & 1) << 6);
}

namespace
{

// L of sync and dcbf (three bits in POWER10 dialects), WC of wait.
uint64_t
sync_l_field_mask (uint64_t insn, ppc_cpu_t dialect)
{
  uint64_t op = x_form (insn);
  if ((op == OP_SYNC || op == OP_DCBF) && (dialect & PPC_CPU_POWER10))
    return 0x7;
  return 0x3;
}

// Holds the rules for both directions: the insert reports the returned text, and the extract
// treats a non-null result as an invalid word. Value 2 of sync needs a POWER4 dialect, and the
// wait rules are skipped for A2 and E500MC dialects.
const char *
sync_l_error (uint64_t insn, int64_t value, ppc_cpu_t dialect)
{
  uint64_t op = x_form (insn);
  if (op == OP_SYNC)
    {
      if (value == 3 || value == 6 || value == 7
          || (value == 2 && (dialect & PPC_CPU_POWER4) == 0))
        return "illegal L operand value";
    }
  else if (op == OP_DCBF)
    {
      if (value == 2 || value == 5 || value == 7)
        return "illegal L operand value";
    }
  else if (op == OP_WAIT && (dialect & (PPC_CPU_A2 | PPC_CPU_E500MC)) == 0)
    {
      if (value == 3 || ((value == 1 || value == 2) && (dialect & PPC_CPU_POWER10) == 0))
        return "illegal WC operand value";
    }
  return nullptr;
}

}

// The opcode decides both the permitted values and the width of the field, so it must be in insn
// already.
uint64_t
ins_sync_l (uint64_t insn, int64_t value, ppc_cpu_t dialect, const char **errmsg)
{
  if (const char *e = sync_l_error (insn, value, dialect))
    set_error (errmsg, e);
  return insn | ((value & sync_l_field_mask (insn, dialect)) << 21);
}

int64_t
ext_sync_l (uint64_t insn, ppc_cpu_t dialect, int *invalid)
{
  if (asking_default (invalid))
    return 0;
  int64_t l = field (insn, 21, sync_l_field_mask (insn, dialect));
  if (sync_l_error (insn, l, dialect))
    set_invalid (invalid);
  return l;
}

namespace
{

// A non-zero SC needs L's low bit to be the complement of SC's bit 1.
bool
sync_sc_bad (uint64_t insn, int64_t sc)
{
  // An SC of 1 has bit 1 clear and needs an odd L; an SC of 2 has it set and needs an even L. L is
  // read from the word, so it must be inserted before SC.
  return sc != 0 && ((insn >> 21) & 1) != ((~sc >> 1) & 1);
}

}

uint64_t
ins_sync_sc (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (sync_sc_bad (insn, value))
    set_error (errmsg, "incompatible L operand value");
  return insn | ((value & 0xf) << 16);
}

int64_t
ext_sync_sc (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (asking_default (invalid))
    return 0;
  int64_t sc = field (insn, 16, 0xf);
  if (sync_sc_bad (insn, sc))
    set_invalid (invalid);
  return sc;
}

// Occupies the low two bits of the place that SC uses. For wait a value other than 0 is reported.
uint64_t
ins_sync_pl (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value != 0 && x_form (insn) == OP_WAIT)
    set_error (errmsg, "illegal PL operand value");
  return insn | ((value & 0x3) << 16);
}

int64_t
ext_sync_pl (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (asking_default (invalid))
    return 0;
  int64_t pl = field (insn, 16, 0x3);
  if (pl != 0 && x_form (insn) == OP_WAIT)
    set_invalid (invalid);
  return pl;
}

uint64_t
ins_paste_l (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | (uint64_t (value & 1) << 21);
}

// The default for an omitted operand is 1 here, not 0 as for the sync operands. ext_rfebb_s has
// the same default.
int64_t
ext_paste_l (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (asking_default (invalid))
    return 1;
  return (insn >> 21) & 1;
}

uint64_t
ins_rfebb_s (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | (uint64_t (value & 1) << 11);
}

int64_t
ext_rfebb_s (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (asking_default (invalid))
    return 1;
  return (insn >> 11) & 1;
}

// Both bits of the field get the same value, so 1 is stored as 3 in bits 8-9. For other constants
// the word is returned unchanged after the report.
uint64_t
ins_dm (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value != 0 && value != 1)
    {
      set_error (errmsg, "invalid constant");
      return insn;
    }
  return insn | (value ? uint64_t (3) << 8 : 0);
}

// Fields 1 and 2 have unequal bits, which the single constant cannot express, so they are refused.
int64_t
ext_dm (uint64_t insn, ppc_cpu_t, int *invalid)
{
  uint64_t dm = field (insn, 8, 0x3);
  if (dm != 0 && dm != 3)
    set_invalid (invalid);
  return dm == 3;
}

// The value takes the low three bits of a five-bit field, leaving its top two bits zero; the
// extract refuses a word where they are set.
uint64_t
ins_uimm3_hi (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 0 || value > 7)
    set_error (errmsg, "UIMM values >7 are illegal");
  return insn | ((value & 0x7) << 11);
}

int64_t
ext_uimm3_hi (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (field (insn, 14, 0x3) != 0)
    set_invalid (invalid);
  return field (insn, 11, 0x1f);
}

uint64_t
ins_uimm4_hi (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 0 || value > 15)
    set_error (errmsg, "UIMM values >15 are illegal");
  return insn | ((value & 0xf) << 11);
}

// Here one spare bit, bit 15, has to be zero. The full five-bit field is returned even when the
// word is refused.
int64_t
ext_uimm4_hi (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if (field (insn, 15, 0x1) != 0)
    set_invalid (invalid);
  return field (insn, 11, 0x1f);
}

// Stores the value less one, so that 1 to 32 fit in five bits: 32 becomes 0x1f.
uint64_t
ins_oimm5 (uint64_t insn, int64_t value, ppc_cpu_t, const char **)
{
  return insn | (((value - 1) & 0x1f) << 4);
}

int64_t
ext_oimm5 (uint64_t insn, ppc_cpu_t, int *)
{
  return field (insn, 4, 0x1f) + 1;
}

namespace
{

// Update-form offsets of the LSP and SPE2 loads: a scaled 5-bit field that
// may not be zero.
uint64_t
insert_scaled_nz (uint64_t insn, int64_t value, unsigned scale, const char **errmsg)
{
  // Zero, multiples beyond 31 times the scale and values off the scale get the same message. For
  // scale 8 the accepted offsets run from 8 to 248 in steps of 8.
  if (value < int64_t (scale) || value > int64_t (31 * scale) || value % scale != 0)
    set_error (errmsg, "UIMM = 00000 is illegal");
  return insn | (((value / scale) & 0x1f) << 11);
}

// The field is multiplied back to bytes: 3 with scale 4 is an offset of 12.
int64_t
extract_scaled_nz (uint64_t insn, unsigned scale, int *invalid)
{
  uint64_t f = field (insn, 11, 0x1f);
  if (f == 0)
    set_invalid (invalid);
  return f * scale;
}

}

uint64_t
ins_uimm5_nz (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_scaled_nz (insn, value, 1, errmsg);
}

int64_t
ext_uimm5_nz (uint64_t insn, ppc_cpu_t, int *invalid)
{
  return extract_scaled_nz (insn, 1, invalid);
}

uint64_t
ins_uimm6_x2 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_scaled_nz (insn, value, 2, errmsg);
}

int64_t
ext_uimm6_x2 (uint64_t insn, ppc_cpu_t, int *invalid)
{
  return extract_scaled_nz (insn, 2, invalid);
}

uint64_t
ins_uimm7_x4 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_scaled_nz (insn, value, 4, errmsg);
}

int64_t
ext_uimm7_x4 (uint64_t insn, ppc_cpu_t, int *invalid)
{
  return extract_scaled_nz (insn, 4, invalid);
}

uint64_t
ins_uimm8_x8 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  return insert_scaled_nz (insn, value, 8, errmsg);
}

int64_t
ext_uimm8_x8 (uint64_t insn, ppc_cpu_t, int *invalid)
{
  return extract_scaled_nz (insn, 8, invalid);
}

// Zero is excluded in both directions, so the two-bit field encodes just 1 to 3.
uint64_t
ins_off_1_3 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 1 || value > 3)
    set_error (errmsg, "invalid offset");
  return insn | (value & 0x3);
}

int64_t
ext_off_1_3 (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if ((insn & 0x3) == 0)
    set_invalid (invalid);
  return insn & 0x3;
}

uint64_t
ins_off_1_7 (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 1 || value > 7)
    set_error (errmsg, "invalid offset");
  return insn | (value & 0x7);
}

int64_t
ext_off_1_7 (uint64_t insn, ppc_cpu_t, int *invalid)
{
  if ((insn & 0x7) == 0)
    set_invalid (invalid);
  return insn & 0x7;
}

// The low two bits go to bits 11-12 and the top bit to bit 0, so 6 is stored as 0x1001.
uint64_t
ins_ddd (uint64_t insn, int64_t value, ppc_cpu_t, const char **errmsg)
{
  if (value < 0 || value > 7)
    set_error (errmsg, "invalid Ddd value");
  return insn | ((value & 0x3) << 11) | ((value >> 2) & 1);
}

// The three bits cover exactly 0 to 7, so there is no word to refuse.
int64_t
ext_ddd (uint64_t insn, ppc_cpu_t, int *)
{
  return field (insn, 11, 0x3) | ((insn & 1) << 2);
}

// Rows that llvm-mc does not assemble (POWER names, the older processors'
// hints, branches to TAR, decimal floating point and a few newer or
// core-specific forms): words encoded by hand from the instruction formats'
// field layouts, and the text each prints as.

#include "dis-driver.h"

#include <gtest/gtest.h>

namespace
{

struct hand_word
{
  const char *options;
  uint32_t word;
  const char *text;
};

const hand_word hand_words[] = {
  // POWER mnemonics: the POWER dialect prints its own names (and CR fields as numbers).
  { "pwr2", 0x0c24fffb, "tlgti   r4,-5" },
  { "pwr2", 0x1cc4fffb, "muli    r6,r4,-5" },
  { "pwr2", 0x20c4fffb, "sfi     r6,r4,-5" },
  { "pwr2", 0x24c4fffb, "dozi    r6,r4,-5" },
  { "pwr2", 0x28840007, "cmpli   1,r4,7" },
  { "pwr2", 0x30c4fffb, "ai      r6,r4,-5" },
  { "pwr2", 0x38c0fffb, "lil     r6,-5" },
  { "pwr2", 0x38c40008, "cal     r6,8(r4)" },
  { "pwr2", 0x3cc00007, "liu     r6,7" },
  { "pwr2", 0x42000008, "bdn     0x00001008" },
  { "pwr2", 0x41860008, "beq     1,0x00001008" },
  { "pwr2", 0x44005028, "svc     1,5,2" },
  { "pwr2", 0x44005029, "svcl    1,5,2" },
  { "pwr2", 0x4400000e, "svca    3" },
  { "pwr2", 0x4e800020, "br" },
  { "pwr2", 0x4c840020, "bger    1" },
  { "pwr2", 0x4d850421, "bccl    12,5" },
  { "pwr2", 0x4c0000a4, "rfsvc" },
  { "pwr2", 0x4c00012c, "ics" },
  { "pwr2", 0x508628ba, "rlimi   r6,r4,5,2,29" },
  { "pwr2", 0x54862834, "sli     r6,r4,5" },
  { "pwr2", 0x588628bb, "rlmi.   r6,r4,r5,2,29" },
  { "pwr2", 0x60860007, "oril    r6,r4,7" },
  { "pwr2", 0x70860007, "andil.  r6,r4,7" },
  { "pwr2", 0x84c40008, "lu      r6,8(r4)" },
  { "pwr2", 0xbcc40008, "stm     r6,8(r4)" },
  { "pwr2", 0xe0240008, "lfq     f1,8(r4)" },
  { "pwr2", 0xf4240008, "stfqu   f1,8(r4)" },
  { "pwr2", 0xfc20181c, "fcir    f1,f3" },
  { "pwr2", 0xfc22182b, "fa.     f1,f2,f3" },
  { "pwr2", 0xfc220132, "fm      f1,f2,f4" },
  { "pwr2", 0xfc22193e, "fnma    f1,f2,f4,f3" },
  // The older processors' hints: the y bit, read against the displacement's sign, or set in a register branch.
  { "603", 0x40260008, "bdnzf+  4*cr1+eq,0x00001008" },
  { "603", 0x4006fff8, "bdnzf+  4*cr1+eq,0x00000ff8" },
  { "603", 0x4ca40020, "bgelr+  cr1" },
  { "603", 0x4e200020, "bdnzlr+" },
  { "603", 0x4c260020, "bdnzflr+ 4*cr1+eq" },
  { "603", 0x4da60420, "beqctr+ cr1" },
  // Branches to TAR (POWER8).
  { nullptr, 0x4e000460, "bdnztar" },
  { nullptr, 0x4e800461, "btarl" },
  { nullptr, 0x4c840460, "bgetar  cr1" },
  { nullptr, 0x4cc40460, "bgetar- cr1" },
  { nullptr, 0x4de20461, "beqtarl+" },
  { nullptr, 0x4f200460, "bdnztar+" },
  { nullptr, 0x4c860460, "bnetar  cr1" },
  { nullptr, 0x4d870c60, "bsotar  cr1,1" },
  { nullptr, 0x4c060460, "bdnzftar 4*cr1+eq" },
  { nullptr, 0x4e860460, "bctar   20,4*cr1+eq" },
  { nullptr, 0x4dc90460, "bgttar- cr2" },
  // Decimal floating point, double and quad.
  { nullptr, 0xec221804, "dadd    f1,f2,f3" },
  { nullptr, 0xec221805, "dadd.   f1,f2,f3" },
  { nullptr, 0xec221a06, "dqua    f1,f2,f3,1" },
  { nullptr, 0xec3d1c86, "dquai   -3,f1,f3,2" },
  { nullptr, 0xec221484, "dscli   f1,f2,5" },
  { nullptr, 0xec821584, "dtstdc  cr1,f2,5" },
  { nullptr, 0xec211ac6, "drintx  1,f1,f3,1" },
  { nullptr, 0xec201a04, "dctdp   f1,f3" },
  { nullptr, 0xec301a84, "ddedpd  2,f1,f3" },
  { nullptr, 0xec301e84, "denbcd  1,f1,f3" },
  { nullptr, 0xec821904, "dcmpo   cr1,f2,f3" },
  { nullptr, 0xec851d46, "dtstsfi cr1,5,f3" },
  { nullptr, 0xfc443004, "daddq   f2,f4,f6" },
  { nullptr, 0xfc5d3286, "dquaiq  -3,f2,f6,1" },
  { nullptr, 0xfc401a04, "dctqpq  f2,f3" },
  { nullptr, 0xfc4027c4, "dcffixqq f2,v4" },
  { nullptr, 0xfc4137c4, "dctfixqq v2,f6" },
  // Other forms llvm-mc 14 does not assemble.
  { nullptr, 0x44000021, "scv     1" },
  { nullptr, 0x4c0000a4, "rfscv" },
  { nullptr, 0x4c000264, "urfid" },
  { nullptr, 0x4c000324, "doze" },
  { nullptr, 0x4c0003a4, "sleep" },
  { nullptr, 0x4c0003e4, "rvwinkle" },
  { "e6500", 0x4c0000cc, "rfgi" },
  { "e500mc", 0x4c85018c, "dnh     4,160" },
  { nullptr, 0x63ff0000, "exser" },
  { nullptr, 0xf05f0ad0, "lxvkq   vs2,1" },
  { nullptr, 0xfc432088, "xscmpeqqp v2,v3,v4" },
  { nullptr, 0xfc432188, "xscmpgeqp v2,v3,v4" },
  { nullptr, 0xfc221e8c, "fmrgow  f1,f2,f3" },
  { nullptr, 0xfca0004d, "mtfsb1. 5" },
  { "750cl", 0xe024b008, "psq_l   f1,8(r4),1,3" },
  { "750cl", 0xf4242008, "psq_stu f1,8(r4),0,2" },
  { nullptr, 0xe4440008, "lfdp    f2,8(r4)" },
  { nullptr, 0xf4440008, "stfdp   f2,8(r4)" },
  { nullptr, 0xf0431857, "xxspltd vs34,vs35,0" },
  { nullptr, 0xf0431c97, "xxmr    vs34,vs35" },
  { nullptr, 0xf0431d17, "xxlnot  vs34,vs35" },
};

TEST (hand_words, each_prints_as_its_form)
{
  for (const hand_word &h : hand_words)
    {
      dis_run run;
      run.options = h.options;
      run.address = 0x1000;
      EXPECT_EQ (disassemble_one (run, { h.word }), h.text)
        << std::hex << h.word << " " << (h.options ? h.options : "default");
    }
}

}

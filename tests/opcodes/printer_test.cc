// The PowerPC printer through the styled-output callbacks: exact text of
// instructions, extended mnemonics, branch hints, prefixed instructions
// with their pc-relative comment, VLE, SPE2 and LSP, the fallbacks for
// unknown words and failed fetches, and the .got/.plt annotation.

#include "dis-driver.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace
{

struct one_word
{
  uint32_t word;
  const char *text;
};

// Default run: a PowerPC file of no particular machine ("power11" plus "any").
const one_word default_words[] = {
  { 0x60000000, "nop" },
  { 0x60a3002a, "ori     r3,r5,42" },
  { 0x3860fffb, "li      r3,-5" },
  { 0x38640064, "addi    r3,r4,100" },
  { 0x3ca0ffff, "lis     r5,-1" },
  { 0x3ca67fff, "addis   r5,r6,32767" },
  { 0x1c64fff9, "mulli   r3,r4,-7" },
  { 0x2f83ffff, "cmpwi   cr7,r3,-1" },
  { 0x2c03000a, "cmpwi   r3,10" },
  { 0x2c23000a, "cmpdi   r3,10" },
  { 0x2803ffff, "cmplwi  r3,65535" },
  { 0x7c032000, "cmpw    r3,r4" },
  { 0x7ca32000, "cmpd    cr1,r3,r4" },
  { 0x4d0c0000, "mcrf    cr2,cr3" },
  { 0x7c602a5e, "isel    r3,0,r5,4*cr2+gt" },
  { 0x7c64281e, "isellt  r3,r4,r5" },
  { 0x7c64286e, "lwzux   r3,r4,r5" },
  { 0x7c64286a, "ldux    r3,r4,r5" },
  { 0x7c64296e, "stwux   r3,r4,r5" },
  { 0x80610008, "lwz     r3,8(r1)" },
  { 0x80600008, "lwz     r3,8(0)" },
  { 0xe861fff8, "ld      r3,-8(r1)" },
  { 0xf8010010, "std     r0,16(r1)" },
  { 0xe8640009, "ldu     r3,8(r4)" },
  { 0xe4430012, "lxsd    v2,16(r3)" },
  { 0xf4240029, "lxv     vs33,32(r4)" },
  { 0xbba1fff4, "lmw     r29,-12(r1)" },
  { 0x5483298e, "rlwinm  r3,r4,5,6,7" },
  { 0x5483283e, "rotlwi  r3,r4,5" },
  { 0x5483017e, "clrlwi  r3,r4,5" },
  { 0x54830034, "clrrwi  r3,r4,5" },
  { 0x54832834, "slwi    r3,r4,5" },
  { 0x5483d97e, "srwi    r3,r4,5" },
  { 0x78832980, "rldicl  r3,r4,5,6" },
  { 0x78832800, "rotldi  r3,r4,5" },
  { 0x78830140, "clrldi  r3,r4,5" },
  { 0x7883d942, "srdi    r3,r4,5" },
  { 0x78832ea4, "sldi    r3,r4,5" },
  { 0x78832984, "rldicr  r3,r4,5,6" },
  { 0x7883298c, "rldimi  r3,r4,5,6" },
  { 0x7c0802a6, "mflr    r0" },
  { 0x7c0803a6, "mtlr    r0" },
  { 0x7c6102a6, "mfxer   r3" },
  { 0x7c7242a6, "mfsprg  r3,2" },
  { 0x7c7243a6, "mtsprg  2,r3" },
  { 0x7c6c42e6, "mftb    r3" },
  { 0x7c6d42e6, "mftbu   r3" },
  { 0x7c681120, "mtcrf   129,r3" },
  { 0x7c720120, "mtocrf  32,r3" },
  { 0x7c6ff120, "mtcr    r3" },
  { 0x7c600026, "mfcr    r3" },
  { 0x7c780026, "mfocrf  r3,128" },
  { 0x7c680026, ".long 0x7c680026" },
  { 0x7c6444aa, "lswi    r3,r4,8" },
  { 0x7c6a44aa, "lswi    r3,r10,8" },
  { 0xfc22182a, "fadd    f1,f2,f3" },
  { 0xec22182a, "fadds   f1,f2,f3" },
  { 0xfd811000, "fcmpu   cr3,f1,f2" },
  { 0xf0221930, "xxsel   vs1,vs2,vs3,vs4" },
  { 0xf1095497, "xxlor   vs40,vs41,vs42" },
  { 0xf1294c97, "xxmr    vs41,vs41" },
  { 0xf0642350, "xxspltd vs3,vs4,1" },
  { 0xec821810, "xvi8ger4pp a1,vs2,vs3" },
  { 0x10221800, "vaddubm v1,v2,v3" },
  { 0x10221484, "vmr     v1,v2" },
  { 0x10221c84, "vor     v1,v2,v3" },
  { 0x1022192c, "vsldoi  v1,v2,v3,4" },
  { 0x10221920, "vmhaddshs v1,v2,v3,v4" },
  { 0x10642810, "mulhhwu r3,r4,r5" },
  { 0x10642a00, "vaddubs v3,v4,v5" },
  { 0x10642880, "vadduwm v3,v4,v5" },
  { 0x7c0020ac, "dcbf    0,r4" },
  { 0x7c2320ac, "dcbfl   r3,r4" },
  { 0x7c8320f8, "not     r3,r4" },
  { 0x7c8328f8, "nor     r3,r4,r5" },
  { 0x7c832378, "mr      r3,r4" },
  { 0x7c832b78, "or      r3,r4,r5" },
  { 0x08640005, "tdi     3,r4,5" },
  { 0x08240005, "tdlgti  r4,5" },
  { 0x0c640005, "twi     3,r4,5" },
  { 0x0c240005, "twlgti  r4,5" },
  { 0x44000002, "sc" },
  { 0x44000022, "sc      1" },
  { 0x00000200, "attn" },
  { 0x4e800020, "blr" },
  { 0x4c860420, "bnectr  cr1" },
  { 0x4d820c20, "beqctr  cr0,1" },
  { 0x4e860420, "bcctr   20,4*cr1+eq" },
  { 0x4c00012c, "isync" },
  { 0x4c842242, "crset   4*cr1+lt" },
  { 0x4c642042, "crnot   so,4*cr1+lt" },
  { 0x4c642842, "crnor   so,4*cr1+lt,4*cr1+gt" },
  { 0x4c642a42, "creqv   so,4*cr1+lt,4*cr1+gt" },
  { 0x7c202819, "lxsiwzx vs33,0,r5" },
  { 0x7c2004ac, "lwsync" },
  { 0x7c0004ac, "sync" },
  { 0x7c0204ac, "sync    0,2" },
  { 0x18630020, "lxvp    vs34,32(r3)" },
  { 0x18630021, "stxvp   vs34,32(r3)" },
  { 0x4c620005, "addpcis r3,5" },
  { 0x4c7dffc5, "addpcis r3,-5" },
  { 0x7c43222c, "dcbtct  r3,r4,2" },
  { 0x7d43222c, "dcbtds  r3,r4,10" },
  { 0x7fe42da5, "hashst  r5,-8(r4)" },
  { 0x7c7482a6, "mfibatu r3,2" },
  { 0x7c748aa6, "mfspr   r3,564" },
  { 0x00000000, ".long 0x0" },
  { 0x17ffffff, ".long 0x17ffffff" },
};

TEST (ppc_printer, default_dialect_prints_each_word)
{
  dis_run run;
  for (const one_word &w : default_words)
    EXPECT_EQ (disassemble_one (run, { w.word }), w.text) << std::hex << w.word;
}

TEST (ppc_printer, raw_prints_base_forms)
{
  dis_run run;
  run.options = "raw";
  EXPECT_EQ (disassemble_one (run, { 0x60000000 }), "ori     r0,r0,0");
  EXPECT_EQ (disassemble_one (run, { 0x7c832378 }), "or      r3,r4,r4");
  EXPECT_EQ (disassemble_one (run, { 0x5483283e }), "rlwinm  r3,r4,5,0,31");
  EXPECT_EQ (disassemble_one (run, { 0x4c842242 }), "creqv   4*cr1+lt,4*cr1+lt,4*cr1+lt");
  // Optional operands are all printed.
  EXPECT_EQ (disassemble_one (run, { 0x7c0020ac }), "dcbf    0,r4,0");
}

// A word printed at 0x1000 under -M OPTIONS.
struct dialect_word
{
  const char *options;
  uint32_t word;
  const char *text;
};

const dialect_word branches[] = {
  // POWER4 and later: hints in the "at" bits.
  { "power9", 0x43200008, "bdnz+   0x00001008" },
  { "power9", 0x43000008, "bdnz-   0x00001008" },
  { "power9", 0x42000008, "bdnz    0x00001008" },
  { "power9", 0x4200fff8, "bdnz    0x00000ff8" },
  { "power9", 0x40dc0010, "bge-    cr7,0x00001010" },
  { "power9", 0x40e00010, "bge+    0x00001010" },
  { "power9", 0x40800010, "bge     0x00001010" },
  { "power9", 0x41800010, "blt     0x00001010" },
  { "power9", 0x41e00010, "blt+    0x00001010" },
  { "power9", 0x42800010, "bc      20,lt,0x00001010" },
  // Older PowerPC: the y bit reverses the static prediction.
  { "603", 0x42200008, "bdnz+   0x00001008" },
  { "603", 0x4220fff8, "bdnz-   0x00000ff8" },
  // Unconditional branches, relative and absolute.
  { nullptr, 0x48000010, "b       0x00001010" },
  { nullptr, 0x4bfffff1, "bl      0x00000ff0" },
  { nullptr, 0x48000102, "ba      0x00000100" },
  { nullptr, 0x4bfffffe, "ba      0xfffffffc" },
};

template <size_t N>
void
expect_each (const dialect_word (&words)[N])
{
  for (const dialect_word &w : words)
    {
      dis_run run;
      run.options = w.options;
      run.address = 0x1000;
      EXPECT_EQ (disassemble_one (run, { w.word }), w.text)
        << std::hex << w.word << " " << (w.options ? w.options : "default");
    }
}

TEST (ppc_printer, branch_hints_follow_the_dialect)
{
  expect_each (branches);
}

// Rows that llvm-mc does not assemble (POWER names, the older processors'
// hints, branches to TAR, decimal floating point and a few newer or
// core-specific forms): words encoded by hand from the instruction formats'
// field layouts, and the text each prints as.
const dialect_word hand_encoded[] = {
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
  // 750CL paired-single, from the processor manual (LLVM decodes none of these).
  { "750cl", 0x1022182a, "ps_add  f1,f2,f3" },
  { "750cl", 0x1022182b, "ps_add. f1,f2,f3" },
  { "750cl", 0x102220d4, "ps_sum0 f1,f2,f3,f4" },
  { "750cl", 0x102200f2, "ps_mul  f1,f2,f3" },
  { "750cl", 0x10201890, "ps_mr   f1,f3" },
  { "750cl", 0x10201850, "ps_neg  f1,f3" },
  { "750cl", 0x10201a10, "ps_abs  f1,f3" },
  { "750cl", 0x10221c20, "ps_merge00 f1,f2,f3" },
  { "750cl", 0x10221ce0, "ps_merge11 f1,f2,f3" },
  { "750cl", 0x10821800, "ps_cmpu0 cr1,f2,f3" },
  { "750cl", 0x10821840, "ps_cmpo0 cr1,f2,f3" },
  { "750cl", 0x1022190c, "psq_lx  f1,r2,r3,0,2" },
  { "750cl", 0x10221d8c, "psq_lx  f1,r2,r3,1,3" },
  { "750cl", 0x1022190e, "psq_stx f1,r2,r3,0,2" },
  { "750cl", 0x1022194c, "psq_lux f1,r2,r3,0,2" },
  { "750cl", 0x100327ec, "dcbz_l  r3,r4" },
  { "750cl", 0x7c7082a6, "mfibatu r3,0" },
  { "750cl", 0x7c78e2a6, "mfhid2  r3" },
  // 405/440/464 multiply-accumulate, multiply-halfword and determine-left-most-zero-byte,
  // from the processor manuals (LLVM decodes none of these either).
  { "440", 0x10642958, "macchw  r3,r4,r5" },
  { "440", 0x10642959, "macchw. r3,r4,r5" },
  { "440", 0x10642d58, "macchwo r3,r4,r5" },
  { "440", 0x106429d8, "macchws r3,r4,r5" },
  { "440", 0x10642818, "machhwu r3,r4,r5" },
  { "440", 0x10642b58, "maclhw  r3,r4,r5" },
  { "440", 0x1064295c, "nmacchw r3,r4,r5" },
  { "440", 0x10642950, "mulchw  r3,r4,r5" },
  { "440", 0x10642810, "mulhhwu r3,r4,r5" },
  { "440", 0x10642b50, "mullhw  r3,r4,r5" },
  { "440", 0x10642b10, "mullhwu r3,r4,r5" },
  { "440", 0x7c83289c, "dlmzb   r3,r4,r5" },
  { "440", 0x7c83289d, "dlmzb.  r3,r4,r5" },
  { "440", 0x10642c06, "udi0fcm. 3,4,5" },
  { "464", 0x106429d9, "macchws. r3,r4,r5" },
  { "464", 0x10642f98, "maclhwsuo r3,r4,r5" },
  { "464", 0x10642bdc, "nmaclhws r3,r4,r5" },
  { "405", 0x10642958, "macchw  r3,r4,r5" },
  { "405", 0x1060e218, "get     r3,fsl28" },
  // Neither family belongs to a POWER dialect: the same words print as
  // vector instructions or not at all there.
  { "power4", 0x1022182a, ".long 0x1022182a" },
  { "power4", 0x10642958, ".long 0x10642958" },
};

TEST (ppc_printer, hand_encoded_words_of_rows_llvm_does_not_know)
{
  expect_each (hand_encoded);
}

TEST (ppc_printer, styles_of_each_piece)
{
  dis_run run;
  EXPECT_TRUE (styled_output_of (run));
  std::vector<dis_line> lines = disassemble (run, words_to_bytes ({ 0xe861fff8 }, true));
  ASSERT_EQ (lines.size (), 1u);
  EXPECT_EQ (lines[0].length, 4);
  const std::vector<std::pair<dis_style, std::string>> want = {
    { DIS_STYLE_MNEMONIC, "ld" },       { DIS_STYLE_TEXT, "      " },
    { DIS_STYLE_REGISTER, "r3" },       { DIS_STYLE_TEXT, "," },
    { DIS_STYLE_ADDRESS_OFFSET, "-8" }, { DIS_STYLE_TEXT, "(" },
    { DIS_STYLE_REGISTER, "r1" },       { DIS_STYLE_TEXT, ")" },
  };
  const std::vector<styled_piece> &pieces = lines[0].out.pieces;
  ASSERT_EQ (pieces.size (), want.size ());
  for (size_t i = 0; i < want.size (); i++)
    {
      EXPECT_EQ (pieces[i].style, want[i].first) << i;
      EXPECT_EQ (pieces[i].text, want[i].second) << i;
    }
}

TEST (ppc_printer, condition_bits_comments_and_directives_have_their_styles)
{
  dis_run run;
  std::vector<dis_line> lines
    = disassemble (run, words_to_bytes ({ 0x4c642042, 0x00000000, 0x04100000, 0xe4600008 }, true));
  ASSERT_EQ (lines.size (), 3u);
  EXPECT_EQ (lines[0].out.text_of (DIS_STYLE_SUB_MNEMONIC), "solt");
  EXPECT_EQ (lines[0].out.text_of (DIS_STYLE_REGISTER), "cr1");
  EXPECT_EQ (lines[0].out.text_of (DIS_STYLE_TEXT), "   ,4*+");
  EXPECT_EQ (lines[1].out.text_of (DIS_STYLE_DIRECTIVE), ".long");
  EXPECT_EQ (lines[1].out.text_of (DIS_STYLE_IMMEDIATE), "0x0");
  EXPECT_EQ (lines[2].out.text_of (DIS_STYLE_COMMENT), "\t# 10");
  EXPECT_EQ (lines[2].out.text_of (DIS_STYLE_ADDRESS_OFFSET), "8");
}

TEST (ppc_printer, long_mnemonics_get_one_blank)
{
  dis_run run;
  run.options = "spe2";
  EXPECT_EQ (disassemble_one (run, { 0x10642880 }), "evdotpwcssi r3,r4,r5");
  run.options = nullptr;
  EXPECT_EQ (disassemble_one (run, { 0x10221800 }), "vaddubm v1,v2,v3");
}

TEST (ppc_printer, prefixed_instructions)
{
  dis_run run;
  run.address = 0x2000;
  // pld r3,8(0),1: pc-relative, printed as the displacement and a comment.
  EXPECT_EQ (disassemble_one (run, { 0x04100000, 0xe4600008 }), "pld     r3,8\t# 2008");
  // pld r3,16(r5),0: base register, no R operand, no comment.
  EXPECT_EQ (disassemble_one (run, { 0x04000000, 0xe4650010 }), "pld     r3,16(r5)");
  // An explicit zero base without R reads as that base.
  EXPECT_EQ (disassemble_one (run, { 0x04000000, 0xe4600008 }), "pld     r3,8(0)");
  // R with a base register is no pld.
  std::vector<dis_line> bad = disassemble (run, words_to_bytes ({ 0x04100000, 0xe4650008 }, true));
  ASSERT_EQ (bad.size (), 2u);
  EXPECT_EQ (bad[0].text, ".long 0x4100000");
  EXPECT_EQ (bad[0].length, 4);
  EXPECT_EQ (disassemble_one (run, { 0x0603ffff, 0x3864fffb }), "paddi   r3,r4,-5");
  EXPECT_EQ (disassemble_one (run, { 0x06000000, 0x38600005 }), "pli     r3,5");
  EXPECT_EQ (disassemble_one (run, { 0x06100000, 0x38600064 }), "pla     r3,100\t# 2064");
  EXPECT_EQ (disassemble_one (run, { 0x07000000, 0x00000000 }), "pnop");
  EXPECT_EQ (disassemble_one (run, { 0x05001234, 0x80475678 }), "xxspltiw vs34,305419896");
  EXPECT_EQ (disassemble_one (run, { 0x0413ffff, 0xe460fffc }), "pld     r3,-4\t# 1ffc");
}

// Prefixed rows that llvm-mc does not assemble, encoded by hand: prefix word
// (primary opcode 1, form in bits 6-7, R in bit 11, the displacement's high
// 18 bits or the masks of an MMA form), then the suffix word.
struct prefixed_word
{
  const char *options;
  uint32_t prefix, suffix;
  const char *text;
};

const prefixed_word hand_encoded_prefixed[] = {
  // pnop: 8RR form with nothing else set.
  { nullptr, 0x07000000, 0x00000000, "pnop" },
  // pla r3,8: MLS prefix with R = 1 and no base; with R = 0 and a base the
  // same suffix is paddi (pla is an assembler spelling of it then).
  { nullptr, 0x06100000, 0x38600008, "pla     r3,8\t# 8" },
  { nullptr, 0x0603ffff, 0x3864fff8, "paddi   r3,r4,-8" },
  // plq r6,32(r4) and pstq r6,-16(r5): 8LS prefix, suffix opcodes 56 and 60.
  { nullptr, 0x04000000, 0xe0c40020, "plq     r6,32(r4)" },
  { nullptr, 0x0403ffff, 0xf0c5fff0, "pstq    r6,-16(r5)" },
  // plq pc-relative: the displacement's high bits come from the prefix.
  { nullptr, 0x04100001, 0xe0c00000, "plq     r6,65536\t# 10000" },
  // Dense-math forms of the MMA instructions under "future": same words as
  // pmxv*, the target a DMR. XMSK 5, YMSK 6, PMSK 7 for i8ger4pp.
  { "future", 0x07907056, 0xec821816, "pmdmxvi8ger4pp dm1,vs34,vs35,5,6,7" },
  { "power10", 0x07907056, 0xec821816, "pmxvi8ger4pp a1,vs34,vs35,5,6,7" },
  // pmdmxvi8gerx4: XMSK8 0x15 in prefix bits 20-27, YMSK 6, PMSK4 7.
  { "future", 0x07907156, 0xec82185e, "pmdmxvi8gerx4 dm1,vs34,vs35,21,6,7" },
  // pmdmxvf64gernn: XMSK 5, YMSK2 2; XA an even pair.
  { "future", 0x07900058, 0xec8217d6, "pmdmxvf64gernn dm1,vs34,vs34,5,2" },
};

TEST (ppc_printer, hand_encoded_prefixed_words)
{
  for (const prefixed_word &w : hand_encoded_prefixed)
    {
      dis_run run;
      run.options = w.options;
      EXPECT_EQ (disassemble_one (run, { w.prefix, w.suffix }), w.text)
        << std::hex << w.prefix << " " << w.suffix << " " << (w.options ? w.options : "default");
    }
}

// The printer joins the two words of a prefixed instruction wherever they
// lie; a 64-byte boundary between them changes nothing (only the assembler
// keeps prefixed instructions from crossing one).
TEST (ppc_printer, prefixed_instruction_across_a_64_byte_boundary)
{
  dis_run run;
  run.address = 0x1000;
  std::vector<uint32_t> words (15, 0x60000000);
  words.push_back (0x04100000);
  words.push_back (0xe4600008);
  words.push_back (0x60000000);
  std::vector<dis_line> lines = disassemble (run, words_to_bytes (words, true));
  ASSERT_EQ (lines.size (), 17u);
  EXPECT_EQ (lines[15].address, 0x103cu);
  EXPECT_EQ (lines[15].length, 8);
  EXPECT_EQ (lines[15].text, "pld     r3,8\t# 1044");
  EXPECT_EQ (lines[16].address, 0x1044u);
  EXPECT_EQ (lines[16].text, "nop");
}

TEST (ppc_printer, prefixed_length_and_wide_lines)
{
  dis_run run;
  std::vector<uint8_t> bytes = words_to_bytes ({ 0x04100000, 0xe4600008, 0x60000000 }, true);
  std::vector<dis_line> lines = disassemble (run, bytes);
  ASSERT_EQ (lines.size (), 2u);
  EXPECT_EQ (lines[0].length, 8);
  EXPECT_EQ (lines[0].bytes_per_line, 0);
  EXPECT_EQ (lines[1].text, "nop");
  run.flags = DIS_FLAG_WIDE_OUTPUT;
  lines = disassemble (run, bytes);
  EXPECT_EQ (lines[0].bytes_per_line, 8);
}

TEST (ppc_printer, prefix_without_its_second_word_is_data)
{
  dis_run run;
  std::vector<dis_line> lines = disassemble (run, words_to_bytes ({ 0x04100000 }, true));
  ASSERT_EQ (lines.size (), 1u);
  EXPECT_EQ (lines[0].text, ".long 0x4100000");
  EXPECT_EQ (lines[0].length, 4);
  // Without POWER10 a prefix is never joined to its suffix.
  run.options = "power9";
  lines = disassemble (run, words_to_bytes ({ 0x04100000, 0xe4600008 }, true));
  ASSERT_EQ (lines.size (), 2u);
  EXPECT_EQ (lines[0].text, ".long 0x4100000");
}

TEST (ppc_printer, little_endian_words)
{
  dis_run run;
  run.big_endian = false;
  std::vector<dis_line> lines
    = disassemble (run, words_to_bytes ({ 0x38640064, 0x04100000, 0xe4600008 }, false));
  ASSERT_EQ (lines.size (), 2u);
  EXPECT_EQ (lines[0].text, "addi    r3,r4,100");
  EXPECT_EQ (lines[1].text, "pld     r3,8\t# c");
}

TEST (ppc_printer, word_size_option_and_the_any_fallback)
{
  dis_run run;
  // "32" clears the 64-bit flag, but a dialect with "any" still finds
  // 64-bit forms through its fallback.
  run.options = "32";
  EXPECT_EQ (disassemble_one (run, { 0xe861fff8 }), "ld      r3,-8(r1)");
  run.options = "power9,32";
  EXPECT_EQ (disassemble_one (run, { 0xe861fff8 }), ".long 0xe861fff8");
  EXPECT_EQ (disassemble_one (run, { 0x80610008 }), "lwz     r3,8(r1)");
  run.options = "ppc,64";
  EXPECT_EQ (disassemble_one (run, { 0xe861fff8 }), "ld      r3,-8(r1)");
}

TEST (ppc_printer, cpu_choice_picks_among_forms)
{
  dis_run run;
  run.options = "pwr";
  EXPECT_EQ (disassemble_one (run, { 0x80610008 }), "l       r3,8(r1)");
  EXPECT_EQ (disassemble_one (run, { 0x7c032000 }), "cmp     0,r3,r4");
  EXPECT_EQ (disassemble_one (run, { 0x0c240005 }), "tlgti   r4,5");
  run.options = "ppc";
  EXPECT_EQ (disassemble_one (run, { 0x7c232000 }), "cmp     cr0,1,r3,r4");
  EXPECT_EQ (disassemble_one (run, { 0x10221800 }), ".long 0x10221800");
  run.options = "ppc,altivec";
  EXPECT_EQ (disassemble_one (run, { 0x10221800 }), "vaddubm v1,v2,v3");
  run.options = "e500";
  EXPECT_EQ (disassemble_one (run, { 0x10642a00 }), "evaddw  r3,r4,r5");
  run.options = "lsp";
  EXPECT_EQ (disassemble_one (run, { 0x10642a00 }), "zvaddih r3,r4,5");
  run.options = "spe2";
  EXPECT_EQ (disassemble_one (run, { 0x10642880 }), "evdotpwcssi r3,r4,r5");
  run.options = "power4";
  EXPECT_EQ (disassemble_one (run, { 0x10642880 }), ".long 0x10642880");
  // The upper BATs are a 750 feature.
  run.options = "750cl";
  EXPECT_EQ (disassemble_one (run, { 0x7c748aa6 }), "mfibatu r3,6");
  // Cache-touch hints with TH are not offered where TH is fixed.
  run.options = "e5500";
  EXPECT_EQ (disassemble_one (run, { 0x7c43222c }), "dcbt    r3,r4,2");
  run.options = "power5";
  EXPECT_EQ (disassemble_one (run, { 0x7c43222c }), "dcbtct  r3,r4,2");
}

TEST (ppc_printer, failed_fetch_reports_the_address)
{
  dis_run run;
  run.address = 0x1000;
  std::vector<dis_line> lines = disassemble (run, { 0x60, 0x00 });
  ASSERT_EQ (lines.size (), 1u);
  EXPECT_EQ (lines[0].length, -1);
  EXPECT_EQ (lines[0].text, "Address 0x1000 is out of bounds.\n");
}

// A fake object file for the parts of the printer that ask about it.
struct fake_section
{
  const char *name;
  uint64_t vma, size;
  bool has_contents;
  std::vector<uint8_t> contents;
  bool readable = true;
};

struct fake_symbol
{
  const char *name;
  uint64_t value;
  bool synthetic = false;
  bool elf = true;
  uint8_t st_info = 0x12, st_other = 0;
};

struct fake_reloc
{
  uint64_t address;
  fake_symbol *symbol;
};

struct fake_file
{
  bool linked = true;
  bool big_endian = true;
  bool vle = false;
  std::vector<fake_section *> sections;
  std::vector<fake_symbol *> symbols;
  int reads = 0;
};

fake_file *world;

fake_section *
sec (const asection *s)
{
  return reinterpret_cast<fake_section *> (const_cast<asection *> (s));
}

fake_symbol *
sym (const asymbol *s)
{
  return reinterpret_cast<fake_symbol *> (const_cast<asymbol *> (s));
}

std::vector<std::string> reported;

const dis_object_ops fake_ops = {
  [] (const asection *) { return world->vle; },
  [] (const asection *) { return world->linked; },
  [] (const asection *, const char *name) -> asection * {
    for (fake_section *s : world->sections)
      if (std::string (s->name) == name)
        return reinterpret_cast<asection *> (s);
    return nullptr;
  },
  [] (const asection *s, uint64_t *vma, uint64_t *size, bool *has_contents) {
    *vma = sec (s)->vma;
    *size = sec (s)->size;
    *has_contents = sec (s)->has_contents;
  },
  [] (asection *s, uint8_t **contents, uint64_t *size) {
    world->reads++;
    if (!sec (s)->readable)
      return false;
    *size = sec (s)->contents.size ();
    *contents = static_cast<uint8_t *> (malloc (*size ? *size : 1));
    memcpy (*contents, sec (s)->contents.data (), *size);
    return true;
  },
  [] (const asection *) { return world->big_endian; },
  [] (const asymbol *s) -> const char * { return sym (s)->name; },
  [] (const asymbol *s) { return sym (s)->synthetic; },
  [] (const asymbol *s, uint8_t *info, uint8_t *other) {
    *info = sym (s)->st_info;
    *other = sym (s)->st_other;
    return sym (s)->elf;
  },
  [] (const arelent *r) { return reinterpret_cast<const fake_reloc *> (r)->address; },
  [] (const arelent *r) {
    return reinterpret_cast<asymbol *> (reinterpret_cast<const fake_reloc *> (r)->symbol);
  },
  [] (const char *message) { reported.push_back (message); },
};

asymbol *
fake_symbol_at (uint64_t address, dis_context *)
{
  for (fake_symbol *s : world->symbols)
    if (s->value == address)
      return reinterpret_cast<asymbol *> (s);
  return nullptr;
}

std::vector<uint8_t>
be64 (std::initializer_list<uint64_t> values)
{
  std::vector<uint8_t> out;
  for (uint64_t v : values)
    for (int i = 7; i >= 0; i--)
      out.push_back (uint8_t (v >> (8 * i)));
  return out;
}

// pld r3 reaching TARGET from 0x10000.
std::vector<uint32_t>
pld_to (uint64_t target)
{
  uint64_t d = target - 0x10000;
  return { uint32_t (0x04100000 | ((d >> 16) & 0x3ffff)), uint32_t (0xe4600000 | (d & 0xffff)) };
}

class got_annotation : public testing::Test
{
protected:
  fake_section text{ ".text", 0x10000, 0x100, true, {} };
  fake_section got{ ".got", 0x20000, 0x20, true, be64 ({ 0x30000, 0, 0x12345, 0x30000 }) };
  fake_symbol func{ "func", 0x30000 };
  fake_symbol ext_var{ "ext_var", 0 };
  fake_symbol here{ "here", 0x20008 };
  fake_reloc relocs[2] = { { 0x20000 - 8, &func }, { 0x20008, &ext_var } };
  arelent *reloc_ptrs[2] = { reinterpret_cast<arelent *> (&relocs[0]),
                             reinterpret_cast<arelent *> (&relocs[1]) };
  fake_file file;

  void
  SetUp () override
  {
    file.sections = { &text, &got };
    file.symbols = { &func };
    world = &file;
  }

  dis_run
  run ()
  {
    dis_run r;
    r.address = 0x10000;
    r.ops = &fake_ops;
    r.section = reinterpret_cast<asection *> (&text);
    r.symbol_at = fake_symbol_at;
    r.dyn_relocs = reloc_ptrs;
    r.dyn_reloc_count = 2;
    return r;
  }
};

TEST_F (got_annotation, names_the_symbol_of_the_slot)
{
  // The slot holds the address of func.
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20000)), "pld     r3,65536\t# 20000 [func@got]");
  // A dynamic relocation at the slot names its symbol.
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20008)), "pld     r3,65544\t# 20008 [ext_var@got]");
  // A value with no symbol is printed as an address.
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20010)), "pld     r3,65552\t# 20010 [12345@got]");
  // A symbol at the target itself comes first.
  file.symbols.push_back (&here);
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20008)),
             "pld     r3,65544\t# 20008 <here> [ext_var@got]");
}

TEST_F (got_annotation, slots_past_the_contents_are_not_read)
{
  // The last 8-byte slot starts 8 bytes before the end; anything later
  // would read past the contents.
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20018)), "pld     r3,65560\t# 20018 [func@got]");
  EXPECT_EQ (disassemble_one (run (), pld_to (0x2001c)), "pld     r3,65564\t# 2001c [0@got]");
  got.contents.resize (0x1c);
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20018)), "pld     r3,65560\t# 20018 [0@got]");
}

TEST_F (got_annotation, only_in_linked_files_and_inside_the_sections)
{
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20020)), "pld     r3,65568\t# 20020");
  file.linked = false;
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20000)), "pld     r3,65536\t# 20000");
  dis_run no_ops = run ();
  no_ops.ops = nullptr;
  file.linked = true;
  EXPECT_EQ (disassemble_one (no_ops, pld_to (0x20000)), "pld     r3,65536\t# 20000");
}

TEST_F (got_annotation, plt_slots_and_unreadable_sections)
{
  fake_section plt{ ".plt", 0x28000, 0x10, true, be64 ({ 0x30000, 0 }) };
  file.sections.push_back (&plt);
  EXPECT_EQ (disassemble_one (run (), pld_to (0x28000)), "pld     r3,98304\t# 28000 [func@plt]");
  got.readable = false;
  std::vector<uint32_t> twice = pld_to (0x20000);
  twice.insert (twice.end (), twice.begin (), twice.end ());
  file.reads = 0;
  std::vector<dis_line> lines = disassemble (run (), words_to_bytes (twice, true));
  ASSERT_EQ (lines.size (), 2u);
  EXPECT_EQ (lines[0].text, "pld     r3,65536\t# 20000");
  EXPECT_EQ (lines[1].text, "pld     r3,65536\t# 20008");
  EXPECT_EQ (file.reads, 1);
}

TEST_F (got_annotation, little_endian_slots)
{
  file.big_endian = false;
  got.contents = { 0x00, 0x00, 0x03, 0x00, 0, 0, 0, 0 };
  got.contents.resize (0x20);
  EXPECT_EQ (disassemble_one (run (), pld_to (0x20000)), "pld     r3,65536\t# 20000 [func@got]");
}

TEST_F (got_annotation, usable_symbols)
{
  dis_context info;
  dis_context_init (&info, nullptr, nullptr, nullptr);
  info.arch = 16;
  info.object_ops = &fake_ops;
  dis_target_init (&info);
  EXPECT_EQ (info.symbol_is_valid, ppc_symbol_usable);
  fake_symbol label{ ".L1", 0, false, true, 0, 2 };
  fake_symbol hidden_func{ "f", 0, false, true, 0x12, 2 };
  fake_symbol synthetic{ "f@plt", 0, true, false, 0, 2 };
  fake_symbol other{ "x", 0, false, false, 0, 2 };
  auto as = [] (fake_symbol &s) { return reinterpret_cast<asymbol *> (&s); };
  EXPECT_FALSE (ppc_symbol_usable (nullptr, &info));
  EXPECT_FALSE (ppc_symbol_usable (as (label), &info));
  EXPECT_TRUE (ppc_symbol_usable (as (hidden_func), &info));
  EXPECT_TRUE (ppc_symbol_usable (as (synthetic), &info));
  EXPECT_TRUE (ppc_symbol_usable (as (other), &info));
  dis_target_free (&info);
}

class vle_code : public testing::Test
{
protected:
  fake_section text{ ".text", 0x100, 0x100, true, {} };
  fake_file file;

  void
  SetUp () override
  {
    file.vle = true;
    world = &file;
  }

  dis_run
  run (bool big_endian = true)
  {
    dis_run r;
    r.mach = 84;
    r.address = 0x100;
    r.big_endian = big_endian;
    r.ops = &fake_ops;
    r.section = reinterpret_cast<asection *> (&text);
    return r;
  }
};

TEST_F (vle_code, mixes_halfword_and_word_forms)
{
  std::vector<uint8_t> bytes = { 0x20, 0x03, 0x70, 0x7f, 0x7f, 0xff, 0x01, 0x78,
                                 0x70, 0x70, 0xe0, 0x01, 0x18, 0x64, 0x84, 0x00 };
  std::vector<dis_line> lines = disassemble (run (), bytes);
  ASSERT_EQ (lines.size (), 5u);
  EXPECT_EQ (lines[0].text, "se_addi r3,1");
  EXPECT_EQ (lines[0].length, 2);
  EXPECT_EQ (lines[1].text, "e_li    r3,-1");
  EXPECT_EQ (lines[1].length, 4);
  EXPECT_EQ (lines[2].text, "se_mr   r24,r7");
  EXPECT_EQ (lines[3].text, "e_lis   r3,32769");
  EXPECT_EQ (lines[4].text, "e_addi  r3,r4,-256");
}

TEST_F (vle_code, trailing_halfword)
{
  // 0x0003 is no 16-bit form (0x0005 is se_blrl).
  std::vector<dis_line> lines = disassemble (run (), { 0x20, 0x03, 0x00, 0x03 });
  ASSERT_EQ (lines.size (), 2u);
  EXPECT_EQ (lines[0].text, "se_addi r3,1");
  EXPECT_EQ (lines[1].text, ".word 0x3");
  EXPECT_EQ (lines[1].length, 2);
  // A halfword that is a 16-bit form is decoded even at the very end.
  lines = disassemble (run (), { 0x01, 0x78 });
  ASSERT_EQ (lines.size (), 1u);
  EXPECT_EQ (lines[0].text, "se_mr   r24,r7");
}

TEST_F (vle_code, little_endian_trailing_halfword_prints_what_was_read)
{
  std::vector<dis_line> lines = disassemble (run (false), { 0x03, 0x00 });
  ASSERT_EQ (lines.size (), 1u);
  EXPECT_EQ (lines[0].text, ".word 0x3");
  EXPECT_EQ (lines[0].length, 2);
}

TEST_F (vle_code, only_in_vle_sections)
{
  file.vle = false;
  std::vector<dis_line> lines = disassemble (run (), { 0x60, 0x00, 0x00, 0x00, 0x01, 0x78 });
  ASSERT_EQ (lines.size (), 2u);
  EXPECT_EQ (lines[0].text, "nop");
  EXPECT_EQ (lines[1].text, "Address 0x104 is out of bounds.\n");
  EXPECT_EQ (lines[1].length, -1);
}

}

namespace
{

// VLE words encoded by hand from the VLE instruction forms' field layouts, at
// 0x100: a halfword (length 2) or a word (length 4), and the text.
struct vle_word
{
  uint32_t value;
  int length;
  const char *text;
};

const vle_word vle_words[] = {
  // C form: the whole halfword is the opcode.
  { 0x0001, 2, "se_isync" },
  { 0x0005, 2, "se_blrl" },
  { 0x000b, 2, "se_rfmci" },
  // R form: XO in bits 6-11, RX in 12-15 (8-15 name r24-r31).
  { 0x0025, 2, "se_not  r5" },
  { 0x0089, 2, "se_mflr r25" },
  { 0x00f3, 2, "se_extsh r3" },
  // RR form: XO in bits 6-7, RY in 8-11, RX in 12-15; ARX/ARY name r8-r23.
  { 0x0443, 2, "se_add  r3,r4" },
  { 0x07f8, 2, "se_subf r24,r31" },
  { 0x0f21, 2, "se_cmphl r1,r2" },
  { 0x0232, 2, "se_mtar r10,r3" },
  { 0x03c3, 2, "se_mfar r3,r20" },
  { 0x4043, 2, "se_srw  r3,r4" },
  { 0x4400, 2, "se_nop" },
  { 0x4443, 2, "se_or   r3,r4" },
  { 0x4721, 2, "se_and. r1,r2" },
  // IM5 and OIM5 forms: XO bit 6, the 5-bit value in 7-11 (OIM5 holds value - 1).
  { 0x21f3, 2, "se_addi r3,32" },
  { 0x2604, 2, "se_subi. r4,1" },
  { 0x2203, 2, "se_cmpli r3,1" },
  { 0x2a73, 2, "se_cmpi r3,7" },
  { 0x2c05, 2, "se_bmaski r5,0" },
  { 0x67f6, 2, "se_btsti r6,31" },
  { 0x6c47, 2, "se_slwi r7,4" },
  // IM7 form.
  { 0x4ff3, 2, "se_li   r3,127" },
  // SD4 form: opcode in bits 0-3, the scaled displacement in 4-7, RZ, RX.
  { 0x8f43, 2, "se_lbz  r4,15(r3)" },
  { 0xa343, 2, "se_lhz  r4,6(r3)" },
  { 0xdff1, 2, "se_stw  r31,60(r1)" },
  // BD8 forms: LK in bit 7; BO16 in bit 5 and BI16 in 6-7 for the conditional ones.
  { 0xe804, 2, "se_b    0x00000108" },
  { 0xe9fe, 2, "se_bl   0x000000fc" },
  { 0xe603, 2, "se_beq  0x00000106" },
  { 0xe1fd, 2, "se_ble  0x000000fa" },
  // LI20 form: li20 bits 0-3 in 17-20, 4-8 in 11-15, 9-19 in 21-31.
  { 0x70840b45, 4, "e_li    r4,74565" },
  // SCI8 form: XO 16-19, Rc 20, F 21, SCL 22-23, UI8 24-31.
  { 0x18a68934, 4, "e_addi. r5,r6,13312" },
  { 0x1824a805, 4, "e_cmpi  cr1,r4,5" },
  { 0x1883abff, 4, "e_cmpli cr0,r3,4278190080" },
  { 0x1883c0ff, 4, "e_andi  r3,r4,255" },
  { 0x1800d000, 4, "e_nop" },
  { 0x1864b001, 4, "e_subfic r3,r4,1" },
  // D8 form: XO 16-23, D8 24-31; the multiple-register forms name the set in RT.
  { 0x186400fc, 4, "e_lbzu  r3,-4(r4)" },
  { 0x1b810908, 4, "e_stmw  r28,8(r1)" },
  { 0x18011010, 4, "e_lmvgprw 16(r1)" },
  { 0x18811100, 4, "e_stmvsrrw 0(r1)" },
  // D form.
  { 0x50610008, 4, "e_lwz   r3,8(r1)" },
  { 0x341fffff, 4, "e_stb   r0,-1(r31)" },
  { 0x1c64fffb, 4, "e_add16i r3,r4,-5" },
  // I16L and I16A forms: the 16-bit value split over bits 6-10 or 11-15 and 21-31.
  { 0x70a2c234, 4, "e_or2i  r5,4660" },
  { 0x73e38ffe, 4, "e_add2i. r3,-2" },
  { 0x73e4afff, 4, "e_cmpl16i r4,65535" },
  // M form, XO in bit 31: rlwimi 0, rlwinm 1.
  { 0x74832837, 4, "e_rlwinm r3,r4,5,0,27" },
  { 0x7483283f, 4, "e_rotlwi r3,r4,5" },
  { 0x7483023f, 4, "e_clrlwi r3,r4,8" },
  { 0x7483442e, 4, "e_rlwimi r3,r4,8,16,23" },
  // BD24 and BD15 forms.
  { 0x78000100, 4, "e_b     0x00000200" },
  { 0x79fffff9, 4, "e_bl    0x000000f8" },
  { 0x7a200010, 4, "e_bdnz  0x00000110" },
  { 0x7a1afffc, 4, "e_beq   cr2,0x000000fc" },
  { 0x7a020009, 4, "e_bnel  0x00000108" },
  // X, XL and EX forms of primary opcode 31.
  { 0x7c83201c, 4, "e_cmph  cr1,r3,r4" },
  { 0x7c000048, 4, "e_sc" },
  { 0x7c000848, 4, "e_sc    1" },
  { 0x7cc63182, 4, "e_crclr 4*cr1+eq" },
  { 0x7c011202, 4, "e_crand lt,gt,eq" },
  { 0x7c880020, 4, "e_mcrf  cr1,cr2" },
  { 0x7c832870, 4, "e_slwi  r3,r4,5" },
  { 0x7c832a31, 4, "e_rlw.  r3,r4,r5" },
  { 0x7c719ba6, 4, "mtmas1  r3" },
};

std::vector<uint8_t>
vle_bytes (const vle_word &w)
{
  if (w.length == 2)
    return { uint8_t (w.value >> 8), uint8_t (w.value) };
  return words_to_bytes ({ w.value }, true);
}

template <size_t N>
void
expect_vle_words (const dis_run &run, const vle_word (&words)[N])
{
  for (const vle_word &w : words)
    {
      std::vector<dis_line> lines = disassemble (run, vle_bytes (w));
      ASSERT_EQ (lines.size (), 1u) << std::hex << w.value;
      EXPECT_EQ (lines[0].text, w.text) << std::hex << w.value;
      EXPECT_EQ (lines[0].length, w.length) << std::hex << w.value;
    }
}

TEST_F (vle_code, hand_encoded_words_of_each_form)
{
  expect_vle_words (run (), vle_words);
}

// The VLE machine and the -M word "vle" give the same dialect for a VLE section.
TEST_F (vle_code, the_vle_option_decodes_them_too)
{
  dis_run r = run ();
  r.mach = 0;
  r.options = "vle";
  expect_vle_words (r, vle_words);
}

// "raw" prints the base forms behind the extended VLE mnemonics.
TEST_F (vle_code, raw_prints_base_forms)
{
  dis_run r = run ();
  r.options = "raw";
  const vle_word base[] = {
    { 0xe603, 2, "se_bc   1,eq,0x00000106" },
    { 0x4400, 2, "se_or   r0,r0" },
    { 0x7483283f, 4, "e_rlwinm r3,r4,5,0,31" },
    { 0x7a1afffc, 4, "e_bc    1,4*cr2+eq,0x000000fc" },
    { 0x7cc63182, 4, "e_crxor 4*cr1+eq,4*cr1+eq,4*cr1+eq" },
  };
  expect_vle_words (r, base);
}

}

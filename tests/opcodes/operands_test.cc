// The insert and extract functions of the PowerPC operands, table-driven:
// exact words for accepted values and their round trip, exact messages for
// refused values, the invalid flag on words that are not an instance of the
// operand, and the values of omitted optional operands.

#include "ppc-operands.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// The dialect decides how a hinted branch is encoded, so hint rows name one of the first two. The
// same bdnz+ with displacement 8 becomes 0x42200008 (BO 17) under Y_DIALECT and 0x43200008 (BO 25)
// under AT_DIALECT. Rows with dialect 0 cover operands whose expected word does not need a CPU
// flag.
constexpr ppc_cpu_t Y_DIALECT = PPC_CPU_PPC;  // branch hints in the y bit
// The POWER4 flag is what separates this from Y_DIALECT in the tables: it selects the two-bit "at"
// hints, and it also admits operand values such as L = 2 of sync, which is refused with
// PPC_CPU_PPC alone.
constexpr ppc_cpu_t AT_DIALECT = PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4;
// Used for the prefixed instructions and for values that need POWER10, such as L = 4 of sync or WC
// = 1 of wait; the latter is refused under AT_DIALECT.
constexpr ppc_cpu_t P10 = PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_POWER10;

// One accepted operand value. The insert function must turn base and value into exactly word, and
// the extract function must turn word back into value. For "bc 12 (y)", 12 is shifted left by 21
// to 0x01800000 and added to 0x40000000, which gives 0x41800000.
struct round_trip
{
  // Free text that identifies the row in failure output. It may hold spaces and punctuation
  // because it is not used as the test's name.
  const char *what;
  ppc_insert_fn insert;
  // Null skips the way back, for rows where the extract would not return value: the insert changes
  // it (12 becomes BO 13 for bc+ in the y dialect) or the negated form is for the assembler only.
  ppc_extract_fn extract;
  // The instruction word before the insert, with the prefix word in the high half for prefixed
  // instructions. Other fields are filled in where the function reads them: the lqarx rows hold RT
  // = 6, so that RA = 4 can be compared with it.
  uint64_t base;
  // Signed, since displacements and immediates may be negative; register numbers and masks use the
  // same type.
  int64_t value;
  ppc_cpu_t dialect;
  // The complete expected word, not just the field, so a bit set or lost outside the operand also
  // fails the row.
  uint64_t word;
};

// Words checked against the encodings of a reference assembler where the
// instruction exists there.
const round_trip round_trips[] = {
  { "crset 4", ins_bt_ba_bb, ext_bt_ba_bb, 0x4c000242, 4, 0, 0x4c842242 },
  { "crnot BA/BB", ins_ba_bb, ext_ba_bb, 0x4c000042, 9, 0, 0x4c094842 },
  { "mr r3,r4", ins_rb_is_rs, ext_rb_is_rs, 0x7c030378, 4, 0, 0x7c832378 },
  { "xxmr 3,4", ins_xb6_is_xa, ext_xb6_is_xa, 0xf0600490, 4, 0, 0xf0642490 },
  { "xxmr 3,36", ins_xb6_is_xa, ext_xb6_is_xa, 0xf0600490, 36, 0, 0xf0642496 },
  { "bc 12 (y)", ins_bo, ext_bo, 0x40000000, 12, Y_DIALECT, 0x41800000 },
  { "bc 20", ins_bo, ext_bo, 0x40000000, 20, AT_DIALECT, 0x42800000 },
  { "bc+ 12 (y) gives 13", ins_bo_plus, nullptr, 0x40000000, 12, Y_DIALECT, 0x41a00000 },
  { "bc+ 12 (at) gives 15", ins_bo_plus, ext_bo_plus, 0x40000000, 15, AT_DIALECT, 0x41e00000 },
  { "bc- 12 (at) gives 14", ins_bo_minus, ext_bo_minus, 0x40000000, 14, AT_DIALECT, 0x41c00000 },
  { "bdnz+ (at)", ins_bd_plus, ext_bd_plus, 0x42000000, 8, AT_DIALECT, 0x43200008 },
  { "bdnz- (at)", ins_bd_minus, ext_bd_minus, 0x42000000, 8, AT_DIALECT, 0x43000008 },
  { "bge+ (at)", ins_bd_plus, ext_bd_plus, 0x40800000, 16, AT_DIALECT, 0x40e00010 },
  { "bge- (at) backwards", ins_bd_minus, ext_bd_minus, 0x40800000, -16, AT_DIALECT, 0x40c0fff0 },
  { "bdnz+ (y) forward sets y", ins_bd_plus, ext_bd_plus, 0x42000000, 8, Y_DIALECT, 0x42200008 },
  { "bdnz- (y) backward sets y", ins_bd_minus, ext_bd_minus, 0x42000000, -8, Y_DIALECT, 0x4220fff8 },
  { "paddi -5", ins_d34, ext_d34, 0x0600000038640000, -5, P10, 0x0603ffff3864fffb },
  { "pld 8", ins_d34, ext_d34, 0x04000000e4600000, 8, P10, 0x04000000e4600008 },
  { "d34 largest", ins_d34, ext_d34, 0, 0x1ffffffff, P10, 0x0001ffff0000ffff },
  { "xxspltiw 0x12345678", ins_imm32, ext_imm32, 0x0500000080470000, 0x12345678, P10,
    0x0500123480475678 },
  { "addpcis -1", ins_dx, ext_dx, 0x4c000004, -1, 0, 0x4c1fffc5 },
  { "addpcis 0x41", ins_dx, ext_dx, 0x4c000004, 0x41, 0, 0x4c000045 },
  { "subpcis 2", ins_neg_dx, ext_neg_dx, 0x4c000004, 2, 0, 0x4c1fffc4 },
  // Negated forms for the assembler (psubi, subi, e_sub2i.) insert the
  // negated value; their extracts refuse every word (tested below).
  { "psubi 5", ins_neg_d34, nullptr, 0x0600000038600000, 5, P10, 0x0603ffff3860fffb },
  { "subi 5", ins_neg_si, nullptr, 0x38600000, 5, 0, 0x3860fffb },
  { "e_sub2i. 2", ins_neg_vle_d16, nullptr, 0x70008800, 2, 0, 0x73e08ffe },
  { "e_li -1", ins_li20, ext_li20, 0x70000000, -1, 0, 0x701f7fff },
  { "e_li 0x12345", ins_li20, ext_li20, 0x70000000, 0x12345, 0, 0x70040b45 },
  { "e_cmp16i -2", ins_vle_d16, ext_vle_d16, 0x70009800, -2, 0, 0x73e09ffe },
  { "e_cmpl16i 0xf800", ins_vle_ud16, ext_vle_ud16, 0x7000a800, 0xf800, 0, 0x73e0a800 },
  { "e_lis 0x8001", ins_vle_li16, ext_vle_li16, 0x7000e000, 0x8001, 0, 0x7010e001 },
  { "hashst -8", ins_hash_dw, ext_hash_dw, 0x7c0005a4, -8, 0, 0x7fe005a5 },
  { "hashst -512", ins_hash_dw, ext_hash_dw, 0x7c0005a4, -512, 0, 0x7c0005a4 },
  { "hashst -264", ins_hash_dw, ext_hash_dw, 0x7c0005a4, -264, 0, 0x7fe005a4 },
  { "e_addi 0x55", ins_sci8, ext_sci8, 0x18008000, 0x55, 0, 0x18008055 },
  { "e_addi 0x550000", ins_sci8, ext_sci8, 0x18008000, 0x550000, 0, 0x18008255 },
  { "e_addi -256", ins_sci8, ext_sci8, 0x18008000, -256, 0, 0x18008400 },
  { "e_addi -0x1000001", ins_sci8, ext_sci8, 0x18008000, -0x1000001, 0, 0x180087fe },
  { "e_subi 1", ins_neg_sci8, ext_neg_sci8, 0x18008000, 1, 0, 0x180084ff },
  { "clrrwi 4", ins_me_inv, ext_me_inv, 0x54000000, 4, 0, 0x54000036 },
  { "extlwi 32", ins_me_minus1, ext_me_minus1, 0x54000000, 31, 0, 0x5400003c },
  { "extrwi n 8", ins_mb_neg, ext_mb_neg, 0x54000000, 8, 0, 0x54000600 },
  { "extrwi b 4 after n 8", ins_extrwi_b, ext_extrwi_b, 0x54000600, 4, 0, 0x54006600 },
  { "rotrwi 5", ins_rotrwi_n, ext_rotrwi_n, 0x5400003e, 5, 0, 0x5400d83e },
  { "slwi 5", ins_slwi_n, ext_slwi_n, 0x54000000, 5, 0, 0x54002834 },
  { "srwi 5", ins_srwi_n, ext_srwi_n, 0x5400003e, 5, 0, 0x5400d97e },
  { "clrldi 40", ins_mb6, ext_mb6, 0x78000000, 40, 0, 0x78000220 },
  { "extldi 40", ins_mb6_minus1, ext_mb6_minus1, 0x78000004, 40, 0, 0x780001e4 },
  { "extrdi n 8", ins_mb6_neg, ext_mb6_neg, 0x78000000, 8, 0, 0x78000620 },
  { "clrrdi 8", ins_mb6_inv, ext_mb6_inv, 0x78000004, 8, 0, 0x780005e4 },
  { "rotldi 59", ins_sh6, ext_sh6, 0x78000000, 59, 0, 0x7800d802 },
  { "rotrdi 5", ins_sh6_neg, ext_sh6_neg, 0x78000000, 5, 0, 0x7800d802 },
  { "sldi 5", ins_sldi_n, ext_sldi_n, 0x78000004, 5, 0, 0x78002ea4 },
  { "srdi 5", ins_srdi_n, ext_srdi_n, 0x78000000, 5, 0, 0x7800d942 },
  { "extrdi b 4 after n 8", ins_extrdi_b, ext_extrdi_b, 0x78000620, 4, 0, 0x78006620 },
  { "lqarx RA 4", ins_ra_not_rt, ext_ra_not_rt, 0x7cc00228, 4, 0, 0x7cc40228 },
  { "lqarx RB 5", ins_rb_not_rt, ext_rb_not_rt, 0x7cc00228, 5, 0, 0x7cc02a28 },
  { "lwzux RA 4", ins_ra_update, ext_ra_update, 0x7c60006e, 4, 0, 0x7c64006e },
  { "lmw RA 4", ins_ra_below_rt, ext_ra_below_rt, 0xb8a00000, 4, 0, 0xb8a40000 },
  { "stwux RA 4", ins_ra_nonzero, ext_ra_nonzero, 0x7c60016e, 4, 0, 0x7c64016e },
  { "zldd r6", ins_gpr_even, ext_gpr_even, 0x10000301, 6, 0, 0x10c00301 },
  { "lswi 8", ins_nb, ext_nb, 0x7c6a04aa, 8, 0, 0x7c6a44aa },
  { "lswi 32", ins_nb, ext_nb, 0x7c6c04aa, 32, 0, 0x7c6c04aa },
  { "pld R=1", ins_pcrel_r, ext_pcrel_r, 0x04000000e4600008, 1, P10, 0x04100000e4600008 },
  { "se_mr r24", ins_vle_rx, ext_vle_rx, 0x0100, 24, 0, 0x0108 },
  { "se_mr r7", ins_vle_rx, ext_vle_rx, 0x0100, 7, 0, 0x0107 },
  { "se_mr RY r31", ins_vle_ry, ext_vle_ry, 0x0100, 31, 0, 0x01f0 },
  { "se_mtar r8", ins_vle_ax, ext_vle_ax, 0x0200, 8, 0, 0x0200 },
  { "se_mfar RY r23", ins_vle_ay, ext_vle_ay, 0x0300, 23, 0, 0x03f0 },
  { "lxsiwzx 33", ins_xt6, ext_xt6, 0x7c042818, 33, 0, 0x7c242819 },
  { "lxv 33", ins_xt6_dq, ext_xt6_dq, 0xf4040021, 33, 0, 0xf4240029 },
  { "lxvp 34", ins_xtp, ext_xtp, 0x18000000, 34, 0, 0x18600000 },
  { "xxspltiw 34", ins_xt6_b16, ext_xt6_b16, 0x0500000080060000, 34, P10, 0x0500000080470000 },
  { "XA 40", ins_xa6, ext_xa6, 0xf0000000, 40, 0, 0xf0080004 },
  { "xvi8ger4pp a1 XA 2", ins_xa6_acc, ext_xa6_acc, 0xec800010, 2, P10, 0xec820010 },
  { "XA even 36", ins_xa6_even, ext_xa6_even, 0xf0000000, 36, 0, 0xf0040004 },
  { "XB 40", ins_xb6, ext_xb6, 0xf0000000, 40, 0, 0xf0004002 },
  { "xvi8ger4pp a1 XB 3", ins_xb6_acc, ext_xb6_acc, 0xec800010, 3, P10, 0xec801810 },
  { "XB even 36", ins_xb6_even, ext_xb6_even, 0xf0000000, 36, 0, 0xf0002002 },
  { "XC 40", ins_xc6, ext_xc6, 0xf0000030, 40, 0, 0xf0000238 },
  { "dmr half 3", ins_dmr_half, ext_dmr_half, 0, 3, 0, 0x10800 },
  { "mtcrf 0x80", ins_fxm, ext_fxm, 0x7c600120, 0x81, 0, 0x7c681120 },
  { "mfocrf 128", ins_fxm, ext_fxm, 0x7c700026, 128, 0, 0x7c780026 },
  { "mfspr 274", ins_spr, ext_spr, 0x7c6002a6, 274, 0, 0x7c7242a6 },
  { "mfibatu 2", ins_bat, ext_bat, 0x7c6082a6, 2, 0, 0x7c6482a6 },
  { "mfibatu 6 on 750", ins_bat, ext_bat, 0x7c6082a6, 6, PPC_CPU_750, 0x7c648aa6 },
  { "mfsprg 2", ins_sprg, ext_sprg, 0x7c6042a6, 2, 0, 0x7c7242a6 },
  { "mtsprg 2", ins_sprg, ext_sprg, 0x7c6043a6, 2, 0, 0x7c7243a6 },
  { "mfsprg 5 (user copy)", ins_sprg, ext_sprg, 0x7c6042a6, 5, PPC_CPU_BOOKE, 0x7c6542a6 },
  { "mtsprg 5", ins_sprg, ext_sprg, 0x7c6043a6, 5, PPC_CPU_BOOKE, 0x7c7543a6 },
  { "mftb 269", ins_tbr, ext_tbr, 0x7c6002e6, 269, 0, 0x7c6d42e6 },
  { "dcbtct 3", ins_th_low, ext_th_low, 0x7c00022c, 3, 0, 0x7c60022c },
  { "dcbtds 10", ins_th_high, ext_th_high, 0x7c00022c, 10, 0, 0x7d40022c },
  { "xvtstdcsp 0x7f", ins_dcmx, ext_dcmx, 0xf00006a8, 0x7f, 0, 0xf01f06ec },
  { "sync 1", ins_sync_l, ext_sync_l, 0x7c0004ac, 1, 0, 0x7c2004ac },
  { "sync 4 (POWER10)", ins_sync_l, ext_sync_l, 0x7c0004ac, 4, P10, 0x7c8004ac },
  { "sync 2 (POWER4)", ins_sync_l, ext_sync_l, 0x7c0004ac, 2, AT_DIALECT, 0x7c4004ac },
  { "dcbf 3", ins_sync_l, ext_sync_l, 0x7c0000ac, 3, 0, 0x7c6000ac },
  { "wait 1 (POWER10)", ins_sync_l, ext_sync_l, 0x7c00003c, 1, P10, 0x7c20003c },
  { "sync SC 2 with L 0", ins_sync_sc, ext_sync_sc, 0x7c0004ac, 2, P10, 0x7c0204ac },
  { "sync PL 2", ins_sync_pl, ext_sync_pl, 0x7c0004ac, 2, P10, 0x7c0204ac },
  { "paste. L 1", ins_paste_l, ext_paste_l, 0x7c00070d, 1, 0, 0x7c20070d },
  { "rfebb 1", ins_rfebb_s, ext_rfebb_s, 0x4c000124, 1, 0, 0x4c000924 },
  { "xxspltd 1", ins_dm, ext_dm, 0xf0642050, 1, 0, 0xf0642350 },
  { "evsrbiu 7", ins_uimm3_hi, ext_uimm3_hi, 0x10000000, 7, 0, 0x10003800 },
  { "zvsrhiu 15", ins_uimm4_hi, ext_uimm4_hi, 0x10000000, 15, 0, 0x10007800 },
  { "se_addi 32", ins_oimm5, ext_oimm5, 0x2000, 32, 0, 0x21f0 },
  { "evlbbsplatbu 31", ins_uimm5_nz, ext_uimm5_nz, 0x10000000, 31, 0, 0x1000f800 },
  { "halfword update 62", ins_uimm6_x2, ext_uimm6_x2, 0x10000000, 62, 0, 0x1000f800 },
  { "word update 4", ins_uimm7_x4, ext_uimm7_x4, 0x10000000, 4, 0, 0x10000800 },
  { "doubleword update 248", ins_uimm8_x8, ext_uimm8_x8, 0x10000000, 248, 0, 0x1000f800 },
  { "zxtrw 3", ins_off_1_3, ext_off_1_3, 0x10000000, 3, 0, 0x10000003 },
  { "evxtrd 7", ins_off_1_7, ext_off_1_7, 0x10000000, 7, 0, 0x10000007 },
  { "evinsb 6", ins_ddd, ext_ddd, 0x10000000, 6, 0, 0x10001001 },
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// round_trip. Without it a failing parameter would be shown as the raw bytes of the struct,
// pointers included.
void
PrintTo (const round_trip &t, std::ostream *os)
{
  *os << t.what;
}

// Empty because TestWithParam already supplies GetParam; the class gives TEST_P and
// INSTANTIATE_TEST_SUITE_P a common suite name, which must match in both.
class operand_round_trip : public testing::TestWithParam<round_trip>
{
};

// Both directions are checked against the table's word. The extract reads t.word and not the
// insert's result, so a wrong insert does not cause a second, misleading failure in the extract.
TEST_P (operand_round_trip, insert_gives_word_and_extract_gives_value_back)
{
  const round_trip &t = GetParam ();
  SCOPED_TRACE (t.what);
  // An insert function reports a refusal by setting this pointer, so it must start as null for the
  // check below to mean that the value was accepted.
  const char *msg = nullptr;
  EXPECT_EQ (t.insert (t.base, t.value, t.dialect, &msg), t.word) << std::hex << t.word;
  // The streamed msg is evaluated only when the expectation fails, and then it is not null.
  EXPECT_EQ (msg, nullptr) << msg;
  if (t.extract)
    {
      // This is an input as well as an output: a negative value would ask for the default of an
      // omitted operand instead of the field in the word. Zero requests a normal read.
      int invalid = 0;
      EXPECT_EQ (t.extract (t.word, t.dialect, &invalid), t.value);
      EXPECT_EQ (invalid, 0);
    }
}

// Each table row becomes a test of its own, so one failing row does not hide the others and a
// single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P (all, operand_round_trip, testing::ValuesIn (round_trips),
                          [] (const testing::TestParamInfo<round_trip> &i) {
                            // Test names may hold only letters, digits and underscores and must be
                            // unique, which rules out the what text. The number is the row's
                            // position from 0, so "crset 4" is case_0, and a row added in the
                            // middle renumbers those after it.
                            return "case_" + std::to_string (i.index);
                          });

// Fields that one operand computes from another already in the word.
struct chained
{
  const char *what;
  // The order is fixed, because second reads the field that first has written. For extrwi 3,4,8,4,
  // first stores MB = 32 - 8 = 24, and second finds the 8 again from MB to compute SH = 8 + 4 =
  // 12. A null first means that base already holds a in its plain field.
  ppc_insert_fn first, second;
  uint64_t base;
  // In assembler order: a goes to first, or is already in base, and b goes to second.
  int64_t a, b;
  // ext_a is called for every row and must not be null. ext_b is null in the rows that have no
  // first, and the test then checks only a.
  ppc_extract_fn ext_a, ext_b;
  // The word after both inserts, equal to the encoding of the base rotate instruction named above
  // each row.
  uint64_t word;
};

// The second insert may replace what the first operand left behind. In clrlslwi 3,4,20,5 the base
// has MB = 20; with n = 5 the insert writes SH = 5, MB = 20 - 5 = 15 and ME = 31 - 5 = 26. The
// extract for b then has to add SH and MB to get 20 again.
const chained chains[] = {
  // clrlslwi 3,4,20,5 is rlwinm 3,4,5,15,26 (b written plainly into MB first)
  { "clrlslwi", nullptr, ins_clrlslwi_n, 0x54830000 | (20 << 6), 20, 5, ext_clrlslwi_b, nullptr,
    0x54832bf4 },
  // inslwi 3,4,8,4 is rlwimi 3,4,28,4,11 (n written plainly into ME first)
  { "inslwi", nullptr, ins_inslwi_b, 0x50830000 | (8 << 1), 8, 4, ext_inslwi_n, nullptr,
    0x5083e116 },
  // insrwi 3,4,8,4 is rlwimi 3,4,20,4,11
  { "insrwi", nullptr, ins_insrwi_b, 0x50830000 | (8 << 1), 8, 4, ext_insrwi_n, nullptr,
    0x5083a116 },
  // extrwi 3,4,8,4 is rlwinm 3,4,12,24,31
  { "extrwi", ins_mb_neg, ins_extrwi_b, 0x5483003e, 8, 4, ext_mb_neg, ext_extrwi_b, 0x5483663e },
  // clrlsldi 3,4,20,5 is rldic 3,4,5,15
  { "clrlsldi", ins_mb6, ins_clrlsldi_n, 0x78830008, 20, 5, ext_clrlsldi_b, ext_sh6, 0x78832bc8 },
  // insrdi 3,4,8,4 is rldimi 3,4,52,4
  { "insrdi", ins_sh6, ins_insrdi_b, 0x7883000c, 8, 4, ext_insrdi_n, ext_mb6, 0x7883a10e },
  // extrdi 3,4,8,4 is rldicl 3,4,12,56
  { "extrdi", ins_mb6_neg, ins_extrdi_b, 0x78830000, 8, 4, ext_mb6_neg, ext_extrdi_b, 0x78836620 },
};

// Runs each pair of inserts on one word and reads both operands back from the finished result,
// since a's own field may have been rewritten by the second insert.
TEST (operand_chains, rotate_shorthands_give_the_base_encoding)
{
  for (const chained &c : chains)
    {
      SCOPED_TRACE (c.what);
      // Shared by both inserts, so a refusal by either of them is seen in the one check after the
      // second.
      const char *msg = nullptr;
      uint64_t w = c.first ? c.first (c.base, c.a, 0, &msg) : c.base;
      // Starts from w and not from c.base; otherwise the field written by first would be missing
      // when second looks for it.
      w = c.second (w, c.b, 0, &msg);
      EXPECT_EQ (w, c.word) << std::hex << w;
      EXPECT_EQ (msg, nullptr);
      // One flag serves both extracts and is checked once after them.
      int invalid = 0;
      EXPECT_EQ (c.ext_a (w, 0, &invalid), c.a);
      if (c.ext_b)
        {
          EXPECT_EQ (c.ext_b (w, 0, &invalid), c.b);
        }
      EXPECT_EQ (invalid, 0);
    }
}

// A 32-bit mask is given to the assembler as a number and stored as the first and last bit of its
// run of ones, with bit 0 the most significant. 0x0000fff0 has ones from bit 16 to bit 27, so MB
// is 16 and ME is 27.
TEST (operand_mask32, runs_of_ones_become_mb_and_me)
{
  const struct
  {
    uint32_t mask;
    // An mb greater than me stands for a run that wraps around the end of the word: 0xf000000f
    // covers bits 28 to 31 and then 0 to 3, giving 28 and 3.
    unsigned mb, me;
  } good[] = {
    { 0x0000fff0, 16, 27 }, { 0xf000000f, 28, 3 }, { 0xffffffff, 0, 31 }, { 0x00000001, 31, 31 },
    { 0x80000000, 0, 0 },   { 0xfffffffe, 0, 30 }, { 0x7fffffff, 1, 31 },
  };
  for (auto &g : good)
    {
      const char *msg = nullptr;
      uint64_t w = ins_mask32 (0x54000000, g.mask, 0, &msg);
      EXPECT_EQ (msg, nullptr) << std::hex << g.mask;
      // MB is shifted by 6 and ME by 1. For 0x0000fff0 the expected word is 0x54000000 + 0x400 +
      // 0x36 = 0x54000436.
      EXPECT_EQ (w, 0x54000000u | (g.mb << 6) | (g.me << 1)) << std::hex << g.mask;
      int invalid = 0;
      // The extract returns a 64-bit signed value; the cast compares the 32 mask bits and leaves
      // the upper half out of the test.
      EXPECT_EQ (uint32_t (ext_mask32 (w, 0, &invalid)), g.mask);
      EXPECT_EQ (invalid, 1);  // the mask form is never printed
    }
  // None of these is a single run of ones, even with wrapping: zero has no ones at all, and the
  // others have two or more separate groups. The word must come back unchanged along with the
  // message.
  for (uint32_t bad : { 0x00f00f00u, 0u, 0x0f0f0f0fu, 0xa0000000u })
    {
      // Fresh for each mask, because a message left from the previous one would let a missing
      // refusal pass.
      const char *msg = nullptr;
      EXPECT_EQ (ins_mask32 (0x54000000, bad, 0, &msg), 0x54000000u) << std::hex << bad;
      EXPECT_STREQ (msg, "illegal bitmask");
    }
}

// One call that an insert function must refuse with an exact message, or accept when message is
// null. Accepted rows sit next to refused ones to mark the limit of a rule, such as wait 3,
// refused on POWER10 and accepted on A2.
struct refusal
{
  const char *what;
  ppc_insert_fn insert;
  // Holds the operands that the rule compares with. The lwzux word has RT = 3, so RA = 3 is
  // refused; the lswi word 0x7fc104aa has RT = 30 and RA = 1, and 16 bytes fill r30, r31, r0 and
  // r1, which reaches the address register after wrapping.
  uint64_t base;
  int64_t value;
  ppc_cpu_t dialect;
  // Null means that no message may be set. Otherwise the text must match completely, so rewording
  // a message in the operand functions needs the same change here.
  const char *message;
};

const refusal refusals[] = {
  { "BO 21 (y)", ins_bo, 0x40000000, 21, Y_DIALECT, "invalid conditional option" },
  { "BO 21 (at)", ins_bo, 0x40000000, 21, AT_DIALECT, "invalid conditional option" },
  { "BO 1 (at)", ins_bo, 0x40000000, 1, AT_DIALECT, "invalid conditional option" },
  { "bcctr BO 16", ins_bo, 0x4c000420, 16, Y_DIALECT, "invalid counter access" },
  { "bc- (y)", ins_bo_minus, 0x40000000, 12, Y_DIALECT,
    "BO value implies no branch hint, when using + or - modifier" },
  { "bc+ always", ins_bo_plus, 0x40000000, 20, AT_DIALECT,
    "BO value implies no branch hint, when using + or - modifier" },
  { "bc- with at bits 11", ins_bo_minus, 0x40000000, 15, AT_DIALECT,
    "attempt to set 'at' bits when using + or - modifier" },
  { "bdnz- with at bits (at)", ins_bo_minus, 0x40000000, 0x19, AT_DIALECT,
    "attempt to set 'at' bits when using + or - modifier" },
  { "hashst -4", ins_hash_dw, 0x7c0005a4, -4, 0,
    "invalid offset: must be in the range [-512, -8] and be a multiple of 8" },
  { "hashst 0", ins_hash_dw, 0x7c0005a4, 0, 0,
    "invalid offset: must be in the range [-512, -8] and be a multiple of 8" },
  { "hashst -520", ins_hash_dw, 0x7c0005a4, -520, 0,
    "invalid offset: must be in the range [-512, -8] and be a multiple of 8" },
  { "hashst -12", ins_hash_dw, 0x7c0005a4, -12, 0,
    "invalid offset: must be in the range [-512, -8] and be a multiple of 8" },
  { "sci8 0x101", ins_sci8, 0x18008000, 0x101, 0, "illegal immediate value" },
  { "sci8 out of 32 bits", ins_sci8, 0x18008000, int64_t (1) << 40, 0, "illegal immediate value" },
  { "lqarx RA = RT", ins_ra_not_rt, 0x7cc00228, 6, 0,
    "source and target register operands must be different" },
  { "lqarx RB = RT", ins_rb_not_rt, 0x7cc00228, 6, 0,
    "source and target register operands must be different" },
  { "lwzux RA 0", ins_ra_update, 0x7c60006e, 0, 0, "invalid register operand when updating" },
  { "lwzux RA = RT", ins_ra_update, 0x7c60006e, 3, 0, "invalid register operand when updating" },
  { "lmw RA = RT", ins_ra_below_rt, 0xb8a00000, 5, 0, "index register in load range" },
  { "stwux RA 0", ins_ra_nonzero, 0x7c60016e, 0, 0, "invalid base address register operand" },
  { "odd pair", ins_gpr_even, 0x10000301, 7, 0, "GPR odd is illegal" },
  { "lswi r3,r4,8", ins_nb, 0x7c6404aa, 5, 0, "address register in load range" },
  { "lswi r30,r1,16 wraps", ins_nb, 0x7fc104aa, 16, 0, "address register in load range" },
  { "lswi r3,r0,4", ins_nb, 0x7c6004aa, 4, 0, nullptr },
  { "pld R with base", ins_pcrel_r, 0x04000000e4650000, 1, P10, "invalid R operand" },
  { "xvi8ger4pp a0 XA 1", ins_xa6_acc, 0xec000010, 1, P10, "VSR overlaps ACC operand" },
  { "xvi8ger4pp a1 XB 7", ins_xb6_acc, 0xec800010, 7, P10, "VSR overlaps ACC operand" },
  { "mfocrf two bits", ins_fxm, 0x7c700026, 0x81, P10, "invalid mask field" },
  { "mfcr mask", ins_fxm, 0x7c600026, 0x81, P10, "invalid mfcr mask" },
  { "mfcr one bit before POWER4", ins_fxm, 0x7c600026, 0x80, PPC_CPU_PPC, "invalid mfcr mask" },
  { "bat 4", ins_bat, 0x7c6082a6, 4, 0, "invalid bat number" },
  { "bat 8 on 750", ins_bat, 0x7c6082a6, 8, PPC_CPU_750, "invalid bat number" },
  { "sprg 4", ins_sprg, 0x7c6042a6, 4, PPC_CPU_PPC, "invalid sprg number" },
  { "sprg 8", ins_sprg, 0x7c6042a6, 8, PPC_CPU_BOOKE, "invalid sprg number" },
  { "tbr 270", ins_tbr, 0x7c6002e6, 270, 0, "invalid tbr number" },
  { "TH 8 low", ins_th_low, 0x7c00022c, 8, 0, "invalid TH value" },
  { "TH 7 high", ins_th_high, 0x7c00022c, 7, 0, "invalid TH value" },
  { "sync 3", ins_sync_l, 0x7c0004ac, 3, P10, "illegal L operand value" },
  { "sync 2 before POWER4", ins_sync_l, 0x7c0004ac, 2, PPC_CPU_PPC, "illegal L operand value" },
  { "dcbf 5", ins_sync_l, 0x7c0000ac, 5, P10, "illegal L operand value" },
  { "wait 3", ins_sync_l, 0x7c00003c, 3, P10, "illegal WC operand value" },
  { "wait 1 before POWER10", ins_sync_l, 0x7c00003c, 1, AT_DIALECT, "illegal WC operand value" },
  { "wait 3 on A2", ins_sync_l, 0x7c00003c, 3, PPC_CPU_A2, nullptr },
  { "sync SC 2 with L 1", ins_sync_sc, 0x7c2004ac, 2, P10, "incompatible L operand value" },
  { "wait PL 1", ins_sync_pl, 0x7c00003c, 1, P10, "illegal PL operand value" },
  { "xxspltd 2", ins_dm, 0xf0642050, 2, 0, "invalid constant" },
  { "UIMM 8", ins_uimm3_hi, 0x10000000, 8, 0, "UIMM values >7 are illegal" },
  { "UIMM 16", ins_uimm4_hi, 0x10000000, 16, 0, "UIMM values >15 are illegal" },
  { "UIMM 0", ins_uimm5_nz, 0x10000000, 0, 0, "UIMM = 00000 is illegal" },
  { "UIMM x2 odd", ins_uimm6_x2, 0x10000000, 3, 0, "UIMM = 00000 is illegal" },
  { "UIMM x4 128", ins_uimm7_x4, 0x10000000, 128, 0, "UIMM = 00000 is illegal" },
  { "UIMM x8 0", ins_uimm8_x8, 0x10000000, 0, 0, "UIMM = 00000 is illegal" },
  { "offset 0 of 3", ins_off_1_3, 0x10000000, 0, 0, "invalid offset" },
  { "offset 8 of 7", ins_off_1_7, 0x10000000, 8, 0, "invalid offset" },
  { "Ddd 8", ins_ddd, 0x10000000, 8, 0, "invalid Ddd value" },
};

// Only the message is checked and the returned word is dropped, because functions differ in what
// they return on refusal: the two tests after this one show a filled field and an unchanged word.
TEST (operand_refusals, messages_name_the_problem)
{
  for (const refusal &r : refusals)
    {
      SCOPED_TRACE (r.what);
      // Reset for every row, so a message cannot carry over from the row before.
      const char *msg = nullptr;
      r.insert (r.base, r.value, r.dialect, &msg);
      if (r.message)
        {
          // Compares the characters and not the pointers, and reports a null msg as a failure
          // instead of reading through it.
          EXPECT_STREQ (msg, r.message);
        }
      else
        {
          EXPECT_EQ (msg, nullptr) << msg;
        }
    }
}

// The four-bit fields reach only 16 registers: RX and RY take r0 to r7 and r24 to r31, AX and AY
// take r8 to r23. A register outside the set gives a message and a field of all ones, which is
// also the encoding of a valid register, so a caller has to go by the message and not by the word.
TEST (operand_refusals, vle_registers_outside_the_set_fill_the_field)
{
  const char *msg = nullptr;
  // 0x010f is also what r31 encodes to, as the read of the same word in known_values shows.
  EXPECT_EQ (ins_vle_rx (0x0100, 8, 0, &msg), 0x010fu);
  EXPECT_STREQ (msg, "invalid register");
  // Cleared before each further call; the old pointer holds the same text and would satisfy the
  // next comparison by itself.
  msg = nullptr;
  EXPECT_EQ (ins_vle_ry (0x0100, 23, 0, &msg), 0x01f0u);
  EXPECT_STREQ (msg, "invalid register");
  msg = nullptr;
  // r24 is the first register above the AX set; the returned field is the one that r23 has.
  EXPECT_EQ (ins_vle_ax (0x0200, 24, 0, &msg), 0x020fu);
  EXPECT_STREQ (msg, "invalid register");
  msg = nullptr;
  // r7 is the last register below the AY set, so this and the r24 case above test both ends of the
  // range.
  EXPECT_EQ (ins_vle_ay (0x0300, 7, 0, &msg), 0x03f0u);
  EXPECT_STREQ (msg, "invalid register");
}

// In contrast to the register fields, a refused CR mask writes nothing. 0x81 has two bits where
// the single-field form takes one, and 3 has two bits where mfcr has no mask field to hold them.
TEST (operand_refusals, refused_masks_leave_the_word_unchanged)
{
  const char *msg = nullptr;
  EXPECT_EQ (ins_fxm (0x7c700026, 0x81, PPC_CPU_POWER4, &msg), 0x7c700026u);
  EXPECT_EQ (ins_fxm (0x7c600026, 3, PPC_CPU_POWER4, &msg), 0x7c600026u);
}

// The mask is shifted left by 12, and bit 0x00100000 marks the single-field form. For 0x80 on
// POWER4 that adds 0x80000 and 0x100000 to 0x7c600120, giving 0x7c780120.
TEST (operand_fxm, single_field_form_is_chosen_where_the_cpu_has_it)
{
  // Not reset between the calls because none of them may refuse; the check at the end covers all
  // four.
  const char *msg = nullptr;
  // mtcrf with one field on POWER4 becomes mtocrf; without POWER4 it stays.
  EXPECT_EQ (ins_fxm (0x7c600120, 0x80, PPC_CPU_POWER4, &msg), 0x7c780120u);
  // The same call without the POWER4 flag adds only the mask, 0x80000, and leaves the single-field
  // bit clear.
  EXPECT_EQ (ins_fxm (0x7c600120, 0x80, PPC_CPU_PPC, &msg), 0x7c680120u);
  // mfcr with one field under "any" becomes mfocrf.
  EXPECT_EQ (ins_fxm (0x7c600026, 0x08, PPC_CPU_ANY, &msg), 0x7c708026u);
  // The omitted mfcr mask keeps FXM zero.
  EXPECT_EQ (ins_fxm (0x7c600026, -1, PPC_CPU_PPC, &msg), 0x7c600026u);
  EXPECT_EQ (msg, nullptr);
}

// A word whose bits do not form a valid instance of the operand, although the field itself can be
// read. The extract must report this through its invalid flag.
struct non_canonical
{
  const char *what;
  ppc_extract_fn extract;
  // Usually an accepted word with one field or bit changed. 0x54002832 has SH = 5 and ME = 25,
  // whose sum is 30, so it is not an slwi; the accepted word for a shift of 5 has ME = 26.
  uint64_t word;
  // Can decide the result by itself: 0x7c60022c is accepted as a low TH value of 3 with dialect 0
  // and is invalid with PPC_CPU_E500MC.
  ppc_cpu_t dialect;
};

// Many rows are the reading side of a rule in refusals, such as RA = RT for lqarx. A rule changed
// in an insert function therefore needs the matching change in its extract function and in both
// tables.
const non_canonical non_canonicals[] = {
  { "crset fields differ", ext_bt_ba_bb, 0x4c842a42, 0 },
  { "crnot fields differ", ext_ba_bb, 0x4c094042, 0 },
  { "mr RB differs", ext_rb_is_rs, 0x7c832b78, 0 },
  { "xxmr XB differs", ext_xb6_is_xa, 0xf0642492, 0 },
  { "BO 21 (y)", ext_bo, 0x42a00000, Y_DIALECT },
  { "BO 1 (at)", ext_bo, 0x40200000, AT_DIALECT },
  { "bc- in a y dialect", ext_bo_minus, 0x41800000, Y_DIALECT },
  { "bc- BO 15 (at)", ext_bo_minus, 0x41e00000, AT_DIALECT },
  { "bc+ BO 14 (at)", ext_bo_plus, 0x41c00000, AT_DIALECT },
  { "bc+ always", ext_bo_plus, 0x42800000, AT_DIALECT },
  { "bdnz- (at) without hint", ext_bd_minus, 0x42000008, AT_DIALECT },
  { "bdnz+ (at) minus hint", ext_bd_plus, 0x43000008, AT_DIALECT },
  { "bdnz+ (y) forward without y", ext_bd_plus, 0x42000008, Y_DIALECT },
  { "bdnz- (y) forward with y", ext_bd_minus, 0x42200008, Y_DIALECT },
  { "psubi", ext_neg_d34, 0x0600000038600005, P10 },
  { "subi", ext_neg_si, 0x3860fffb, 0 },
  { "e_sub2i.", ext_neg_vle_d16, 0x70008800, 0 },
  { "slwi SH + ME != 31", ext_slwi_n, 0x54002832, 0 },
  { "srwi SH + MB != 32", ext_srwi_n, 0x5400d8be, 0 },
  { "clrlslwi SH + ME != 31", ext_clrlslwi_b, 0x54832bf2, 0 },
  { "inslwi SH + MB != 32", ext_inslwi_n, 0x5083e216, 0 },
  { "insrwi SH + ME + 1 != 32", ext_insrwi_n, 0x5083a318, 0 },
  { "sldi MB6 != 63 - SH6", ext_sldi_n, 0x780028a4, 0 },
  { "srdi MB6 != 64 - SH6", ext_srdi_n, 0x7800d902, 0 },
  { "lqarx RA = RT", ext_ra_not_rt, 0x7cc60228, 0 },
  { "lqarx RB = RT", ext_rb_not_rt, 0x7cc03228, 0 },
  { "lwzux RA 0", ext_ra_update, 0x7c60006e, 0 },
  { "lwzux RA = RT", ext_ra_update, 0x7c63006e, 0 },
  { "lmw RA = RT", ext_ra_below_rt, 0xb8a50000, 0 },
  { "stwux RA 0", ext_ra_nonzero, 0x7c60016e, 0 },
  { "odd pair", ext_gpr_even, 0x10e00301, 0 },
  { "pld R with base", ext_pcrel_r, 0x04100000e4650000, P10 },
  { "pla without R", ext_pcrel_r_pla, 0x0600000038600000, P10 },
  { "pla with base", ext_pcrel_r_pla, 0x0610000038650000, P10 },
  { "ACC overlap XA", ext_xa6_acc, 0xec840010, P10 },
  { "ACC overlap XB", ext_xb6_acc, 0xec803810, P10 },
  { "mfocrf two bits", ext_fxm, 0x7c781026, 0 },
  { "mfcr with mask", ext_fxm, 0x7c680026, 0 },
  { "bat 4 without 750", ext_bat, 0x7c6088a6, 0 },
  { "sprg field 3", ext_sprg, 0x7c6342a6, PPC_CPU_BOOKE },
  { "sprg 4 without BOOKE", ext_sprg, 0x7c7442a6, PPC_CPU_PPC },
  { "mtsprg user copy", ext_sprg, 0x7c6543a6, PPC_CPU_BOOKE },
  { "tbr 270", ext_tbr, 0x7c6e42e6, 0 },
  { "TH 8 low", ext_th_low, 0x7d00022c, 0 },
  { "TH low on e500mc", ext_th_low, 0x7c60022c, PPC_CPU_E500MC },
  { "TH 16 high", ext_th_high, 0x7e00022c, 0 },
  { "TH high on 476", ext_th_high, 0x7d40022c, PPC_CPU_476 },
  { "sync 3", ext_sync_l, 0x7c6004ac, P10 },
  { "dcbf 2", ext_sync_l, 0x7c4000ac, 0 },
  { "wait WC 2 before POWER10", ext_sync_l, 0x7c40003c, AT_DIALECT },
  { "sync SC 1 with L 0", ext_sync_sc, 0x7c0104ac, P10 },
  { "wait PL 1", ext_sync_pl, 0x7c01003c, P10 },
  { "xxspltd DM 1", ext_dm, 0xf0642150, 0 },
  { "UIMM3 high bits", ext_uimm3_hi, 0x10004000, 0 },
  { "UIMM4 high bit", ext_uimm4_hi, 0x10008000, 0 },
  { "UIMM 0", ext_uimm5_nz, 0x10000000, 0 },
  { "UIMM x2 0", ext_uimm6_x2, 0x10000000, 0 },
  { "UIMM x4 0", ext_uimm7_x4, 0x10000000, 0 },
  { "UIMM x8 0", ext_uimm8_x8, 0x10000000, 0 },
  { "offset 0 of 3", ext_off_1_3, 0x10000000, 0 },
  { "offset 0 of 7", ext_off_1_7, 0x10000000, 0 },
};

TEST (operand_extract, non_canonical_words_are_invalid)
{
  for (const non_canonical &n : non_canonicals)
    {
      // Zero for every row: it asks for a normal read, and a flag left at 1 by the previous row
      // would hide a word that is wrongly accepted.
      int invalid = 0;
      // The value is ignored, since only the flag matters for these words.
      n.extract (n.word, n.dialect, &invalid);
      EXPECT_EQ (invalid, 1) << n.what;
    }
}

// Spot checks of values read from fixed words. They share one flag, so the order matters: the
// reads that must leave it at 0 come before the negated forms that set it.
TEST (operand_extract, known_values)
{
  int invalid = 0;
  // A prefix with bits 32-49 all ones and a suffix low half of 0xfffc is -4.
  EXPECT_EQ (ext_d34 (0x0003ffff0000fffc, 0, &invalid), -4);
  // The byte count field is 0 in this word and stands for 32, the one count that does not fit in
  // five bits.
  EXPECT_EQ (ext_nb (0x7c6404aa, 0, &invalid), 32);
  EXPECT_EQ (ext_neg_dx (0x4c1fffc4, 0, &invalid), 2);
  // AX counts from r8, so a field of 15 reads as 8 + 15 = 23.
  EXPECT_EQ (ext_vle_ax (0x020f, 0, &invalid), 23);
  // RX fields of 8 and above skip to the upper registers: 15 reads as 15 + 16 = 31.
  EXPECT_EQ (ext_vle_rx (0x010f, 0, &invalid), 31);
  EXPECT_EQ (invalid, 0);
  // The negated forms still read their value back before refusing.
  EXPECT_EQ (ext_neg_d34 (0x0603ffff3860fffb, 0, &invalid), 5);
  // The low half 0xfffb is -5 as a signed 16-bit number, and the extract negates it to 5.
  EXPECT_EQ (ext_neg_si (0x3860fffb, 0, &invalid), 5);
  // The immediate is split: the upper five bits are 0x1f and the lower eleven 0x7fe. Joined they
  // are 0xfffe, or -2, which is negated to 2.
  EXPECT_EQ (ext_neg_vle_d16 (0x73e08ffe, 0, &invalid), 2);
  // The flag was still 0 before the three negated reads, so it was set among them; each function's
  // own refusal is a row in non_canonicals.
  EXPECT_EQ (invalid, 1);
}

// The default that an extract function supplies when the operand was left out of the source. The
// request is made by passing a negative position in through the invalid argument.
struct omitted
{
  const char *what;
  ppc_extract_fn extract;
  int position;  // -1 first optional operand of a scan, -2 the second
  // Not always a value the field can hold: the mfcr mask gives -1, which ins_fxm accepts as "no
  // mask" and leaves the field at zero.
  int64_t value;
};

// The position can change the default. R is 0 when it is the first optional operand met and 1 when
// it comes second, after an omitted RA.
const omitted omitted_values[] = {
  { "mfcr mask", ext_fxm, -1, -1 },
  { "mftb", ext_tbr, -1, 268 },
  { "TH low", ext_th_low, -1, 0 },
  { "TH high", ext_th_high, -1, 8 },
  { "sync L", ext_sync_l, -1, 0 },
  { "sync SC", ext_sync_sc, -2, 0 },
  { "sync PL", ext_sync_pl, -2, 0 },
  { "paste. L", ext_paste_l, -1, 1 },
  { "rfebb S", ext_rfebb_s, -1, 1 },
  { "plq RA", ext_ra_not_rt, -1, 0 },
  { "R alone", ext_pcrel_r, -1, 0 },
  { "R after RA", ext_pcrel_r, -2, 1 },
  { "pla R alone", ext_pcrel_r_pla, -1, 0 },
  { "pla R after RA", ext_pcrel_r_pla, -2, 1 },
};

// The word has every bit set, so a function that read its field by mistake would give a different
// value: R alone would come out as 1 instead of the expected 0.
TEST (operand_extract, omitted_operands_take_their_defaults)
{
  for (const omitted &o : omitted_values)
    {
      // A word that would be invalid: the default request ignores it.
      int invalid = o.position;
      EXPECT_EQ (o.extract (0xffffffffffffffff, P10, &invalid), o.value) << o.what;
    }
}

// Checks rules that hold for the operand table as a whole, so that a badly filled entry is found
// even if no instruction in these tests uses it.
TEST (operand_table, functions_and_markers_agree)
{
  // An exact count, to be changed together with the table when an operand is added or removed. The
  // assertion ends the test at once if it does not hold.
  ASSERT_EQ (ppc_num_operands, 259u);
  for (uint32_t i = 0; i < ppc_num_operands; i++)
    {
      const ppc_operand_entry &op = ppc_operands[i];
      // These two values are markers and not shift counts. Code that took such a field by shifting
      // and masking would read the wrong bits, so an entry with a marker needs functions for both
      // directions.
      if (op.shift == PPC_SHIFT_FN || op.shift == PPC_SHIFT_FN_ALT)
        {
          EXPECT_TRUE (op.insert && op.extract) << "operand " << i;
        }
      // Optional operands without an extract function default to 0, which
      // the plain field must be able to hold.
      if (i != 0)
        {
          EXPECT_NE (op.bitm, 0u) << "operand " << i;
        }
    }
  // Entry 0 is not an operand. Index 0 ends an instruction's operand list, as the loop over
  // e.operands in llvm_words_test.cc relies on, so real operands have to start at 1.
  EXPECT_EQ (ppc_operands[0].bitm, 0u);
}

}

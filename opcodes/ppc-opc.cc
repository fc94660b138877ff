// The PowerPC instruction tables: the operand table, the five opcode tables
// and the CPU option table. Everything here is constant data; the segment
// indexes are computed from the tables at compile time, and the order rules
// that the lookups rely on are checked at compile time too.
//
// Adding an instruction is adding one row to the table of its family, at
// its place in the segment: extended mnemonics with narrower masks before
// the general form they specialise, newer CPUs' forms before older ones
// with the same encoding.

#include "ppc-opcode.h"
#include "dis-context.h"
#include "ppc-operands.h"

#include <iterator>

using namespace ppc_opnd;

constexpr ppc_operand_entry ppc_operands[] = {
  { 0x0, 0, nullptr, nullptr, 0 }, // UNUSED:
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_CR_BIT }, // BI: bdnzf-, bdnzf+, bdnzf
  { 0x1f, 21, ins_bt_ba_bb, ext_bt_ba_bb, PPC_OPF_CR_BIT }, // BT_BA_BB: crclr, crset, e_crclr
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_CR_BIT }, // BB: crnor, crandc, crxor
  { 0x1f, 16, ins_ba_bb, ext_ba_bb, PPC_OPF_CR_BIT }, // BA_BB: crnot, crmove, e_crnot
  { 0x1f, 16, ins_ba_bb, ext_ba_bb, PPC_OPF_VR }, // VA_VB: vmr, vnot
  { 0x1f, 16, ins_ba_bb, ext_ba_bb, PPC_OPF_GPR }, // RA_RB_EV: evmr, evnot
  { 0x1f, 6, nullptr, nullptr, PPC_OPF_CR_BIT }, // BC: isel
  { 0xfffc, 0, nullptr, nullptr, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // BD: bdnz, bdn, bdnzl
  { 0xfffc, 0, nullptr, nullptr, PPC_OPF_ABSOLUTE | PPC_OPF_SIGNED }, // BDA: bdnza, bdna, bdnzla
  { 0xfffc, 0, ins_bd_minus, ext_bd_minus, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // BDM: bdnz-, bdnzl-, bdz-
  { 0xfffc, 0, ins_bd_minus, ext_bd_minus, PPC_OPF_ABSOLUTE | PPC_OPF_SIGNED }, // BDMA: bdnza-, bdnzla-, bdza-
  { 0xfffc, 0, ins_bd_plus, ext_bd_plus, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // BDP: bdnz+, bdnzl+, bdz+
  { 0xfffc, 0, ins_bd_plus, ext_bd_plus, PPC_OPF_ABSOLUTE | PPC_OPF_SIGNED }, // BDPA: bdnza+, bdnzla+, bdza+
  { 0x7, 23, nullptr, nullptr, PPC_OPF_CR_REG }, // BF: ps_cmpu0, ps_cmpo0, ps_cmpu1
  { 0x7, 23, nullptr, nullptr, 0 }, // BFF: mtfsfi, mtfsfi.
  { 0x7, 23, nullptr, nullptr, PPC_OPF_ACC }, // ACC_AT: dmxxmfacc, xxmfacc, dmxxmtacc
  { 0x7, 23, nullptr, nullptr, PPC_OPF_DMR }, // DMR_AT: dmsetdmrz, dmmr, dmxor
  { 0x7, 13, nullptr, nullptr, PPC_OPF_DMR }, // DMR_AB: dmmr, dmxor
  { 0x7, 23, nullptr, nullptr, PPC_OPF_CR_REG | PPC_OPF_OPTIONAL }, // OBF: cmplwi, cmpldi, cmpwi
  { 0x7, 18, nullptr, nullptr, PPC_OPF_CR_REG }, // BFA: mcrf, setb, mcrfs
  { 0x1f, 21, ins_bo, ext_bo, 0 }, // BO: bc, bcl, bca
  { 0x1f, 21, ins_bo_minus, ext_bo_minus, 0 }, // BOM: bc-, bcl-, bca-
  { 0x1f, 21, ins_bo_plus, ext_bo_plus, 0 }, // BOP: bc+, bcl+, bca+
  { 0x3, 11, nullptr, nullptr, 0 }, // RMC: svremap, mffscrni, evinsh
  { 0x3, 11, nullptr, nullptr, PPC_OPF_OPTIONAL }, // BH: bdnzlr-, bdnzlr+, bdnzlr
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_CR_BIT }, // BT: crnot, crnor, crandc
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_CR_BIT | PPC_OPF_CR_REG }, // BTF: mtfsb1, mtfsb1., mtfsb0
  { 0x3, 8, nullptr, nullptr, PPC_OPF_CR_BIT }, // BI16: se_bf, se_bt, se_bc
  { 0xf, 16, nullptr, nullptr, PPC_OPF_CR_BIT }, // BI32: e_bc, e_bcl, e_bf
  { 0x3, 20, nullptr, nullptr, 0 }, // BO32: e_bc, e_bcl
  { 0x1fe, -1, nullptr, nullptr, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // B8: se_bge, se_bnl, se_ble
  { 0xfffe, 0, nullptr, nullptr, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // B15: e_bdnz, e_bdnzl, e_bdz
  { 0x1fffffe, 0, nullptr, nullptr, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // B24: e_b, e_bl
  { 0x7, 18, nullptr, nullptr, PPC_OPF_CR_REG | PPC_OPF_OPTIONAL }, // CR: bge-, bge+, bge
  { 0x1f, 6, nullptr, nullptr, 0 }, // MB: clrlwi, clrlwi., e_rlwimi
  { 0x3, 21, nullptr, nullptr, PPC_OPF_CR_REG }, // CRD32: e_cmpi, e_cmpwi, e_cmpli
  { 0x7, 0, nullptr, nullptr, PPC_OPF_CR_REG }, // CRFS: evsel
  { 0x3, 18, nullptr, nullptr, PPC_OPF_CR_REG | PPC_OPF_OPTIONAL }, // CRS: e_bge, e_bgel, e_bnl
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_OPTIONAL }, // CT: icbt, dcbtstls, dcbtstlse
  { 0x1f, 21, ins_th_low, ext_th_low, PPC_OPF_OPTIONAL }, // THCT: dcbtstct, dcbtct
  { 0x1f, 21, ins_th_high, ext_th_high, PPC_OPF_OPTIONAL }, // THDS: dcbtstds, dcbtds
  { 0xffff, 0, nullptr, nullptr, PPC_OPF_SIGNED | PPC_OPF_PARENS }, // D: cal, la, lwz
  { 0xff, 0, nullptr, nullptr, PPC_OPF_SIGNED | PPC_OPF_PARENS }, // D8: e_lbzu, e_lhau, e_lhzu
  { 0x7f, 16, nullptr, nullptr, 0 }, // DCMXS: xststdcsp, xststdcdp, xststdcqp
  { 0x7f, PPC_SHIFT_FN, ins_dcmx, ext_dcmx, 0 }, // DCMX: xvtstdcsp, xvtstdcdp
  { 0xfff0, 0, nullptr, nullptr, PPC_OPF_SIGNED | PPC_OPF_PARENS | PPC_OPF_DQ }, // DQ: lxvp, stxvp, lq
  { 0xfffc, 0, nullptr, nullptr, PPC_OPF_SIGNED | PPC_OPF_PARENS | PPC_OPF_DS }, // DS: lxsd, lxssp, lfdp
  { 0x3ffffffff, PPC_SHIFT_FN, ins_d34, ext_d34, PPC_OPF_SIGNED | PPC_OPF_PARENS }, // D34: pla, plwz, plbz
  { 0x3ffffffff, PPC_SHIFT_FN, ins_d34, ext_d34, PPC_OPF_SIGNED }, // SI34: pli, paddi
  { 0x3ffffffff, PPC_SHIFT_FN, ins_neg_d34, ext_neg_d34, PPC_OPF_SIGNED | PPC_OPF_NEGATIVE }, // NSI34: psubi
  { 0xffffffff, PPC_SHIFT_FN, ins_imm32, ext_imm32, 0 }, // IMM32: xxsplti32dx, xxspltidp, xxspltiw
  { 0x7, 32, nullptr, nullptr, 0 }, // UIM3_P: xxpermx
  { 0xff, 32, nullptr, nullptr, 0 }, // IMM8_P: xxeval
  { 0x1, 17, nullptr, nullptr, 0 }, // IX: xxsplti32dx
  { 0xff, 40, nullptr, nullptr, 0 }, // PMSK8: pmdmxvi4ger8pp, pmxvi4ger8pp, pmdmxvi4ger8
  { 0xf, 44, nullptr, nullptr, 0 }, // PMSK4: pmdmxvi8ger4pp, pmxvi8ger4pp, pmdmxvi8ger4
  { 0x3, 46, nullptr, nullptr, 0 }, // PMSK2: pmdmxvf16ger2pp, pmxvf16ger2pp, pmdmxvf16ger2
  { 0xf, 36, nullptr, nullptr, 0 }, // XMSK: pmdmxvi8ger4pp, pmxvi8ger4pp, pmdmxvi8ger4
  { 0xff, 36, nullptr, nullptr, 0 }, // XMSK8: pmdmxvi8gerx4pp, pmdmxvi8gerx4, pmdmxvf16gerx2pp
  { 0xf, 32, nullptr, nullptr, 0 }, // YMSK: pmdmxvi8ger4pp, pmxvi8ger4pp, pmdmxvi8ger4
  { 0x3, 34, nullptr, nullptr, 0 }, // YMSK2: pmdmxvf64gerpp, pmxvf64gerpp, pmdmxvf64ger
  { 0x3ff, 11, nullptr, nullptr, 0 }, // DUIS: dnh, mfbhrbe
  { 0xffffffffffffffff, PPC_SHIFT_FN, ins_hash_dw, ext_hash_dw, PPC_OPF_SIGNED | PPC_OPF_PARENS }, // DW: hashstp, hashchkp, hashst
  { 0xffff, PPC_SHIFT_FN, ins_dx, ext_dx, PPC_OPF_SIGNED | PPC_OPF_SIGNOPT }, // DXD: mtvsrbmi, addpcis
  { 0xffff, PPC_SHIFT_FN, ins_neg_dx, ext_neg_dx, PPC_OPF_SIGNED | PPC_OPF_SIGNOPT | PPC_OPF_NEGATIVE }, // NDXD: subpcis
  { 0x1, 15, nullptr, nullptr, 0 }, // E: vshasigmaw, vshasigmad, wrteei
  { 0xf, 12, nullptr, nullptr, 0 }, // U4_12: svc, svcl, mtfsfi
  { 0x7, 2, nullptr, nullptr, 0 }, // LEV3: svc, svcl
  { 0xff, 17, nullptr, nullptr, 0 }, // FLM: mtfsf, mtfsf.
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_FPR }, // FRA: ps_cmpu0, ps_sum0, ps_sum0.
  { 0x1e, 16, nullptr, nullptr, PPC_OPF_FPR }, // FRAP: daddq, daddq., dquaq
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_FPR }, // FRB: ps_cmpu0, ps_sum0, ps_sum0.
  { 0x1e, 11, nullptr, nullptr, PPC_OPF_FPR }, // FRBP: daddq, daddq., dquaq
  { 0x1f, 6, nullptr, nullptr, PPC_OPF_FPR }, // FRC: ps_sum0, ps_sum0., ps_sum1
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_FPR }, // FRT: psq_lx, psq_stx, ps_sum0
  { 0x1e, 21, nullptr, nullptr, PPC_OPF_FPR }, // FRTP: lfdpx, stfdpx, lfdp
  { 0xff, 12, ins_fxm, ext_fxm, 0 }, // FXM: mfocrf, mtcrf, mtocrf
  { 0xff, 12, ins_fxm, ext_fxm, PPC_OPF_OPTIONAL }, // FXM4: mfcr
  { 0xfffff, PPC_SHIFT_FN, ins_li20, ext_li20, PPC_OPF_SIGNED }, // LI20: e_li
  { 0x1, 21, nullptr, nullptr, 0 }, // L: mtsle, cmprb, tsr.
  { 0x1, 21, nullptr, nullptr, PPC_OPF_OPTIONAL }, // L_OPT: tlbiel, tlbie, tbegin.
  { 0x1, 21, ins_paste_l, ext_paste_l, PPC_OPF_OPTIONAL }, // L1_OPT: paste.
  { 0x1, 21, nullptr, nullptr, PPC_OPF_OPTIONAL | PPC_OPF_OPTIONAL32 }, // L32_OPT: cmpli, cmpi, cmp
  { 0x3, 21, ins_sync_l, ext_sync_l, PPC_OPF_OPTIONAL }, // L2_OPT: wait, dcbf, sync
  { 0x7f, 5, nullptr, nullptr, 0 }, // LEV: svc, scv, svcl
  { 0x7f, 5, nullptr, nullptr, PPC_OPF_OPTIONAL }, // LEV_OPT: sc
  { 0x3fffffc, 0, nullptr, nullptr, PPC_OPF_RELATIVE | PPC_OPF_SIGNED }, // LI: b, bl
  { 0x3fffffc, 0, nullptr, nullptr, PPC_OPF_ABSOLUTE | PPC_OPF_SIGNED }, // LIA: ba, bla
  { 0x7, 21, ins_sync_l, ext_sync_l, PPC_OPF_OPTIONAL }, // LS3_OPT: dcbf, sync
  { 0x1f, 1, nullptr, nullptr, 0 }, // ME: rlwimi, rlimi, rlwimi.
  { 0x1f, 1, ins_me_inv, ext_me_inv, 0 }, // ME_INV: clrrwi, clrrwi., e_clrrwi
  { 0x1f, 1, ins_me_minus1, ext_me_minus1, PPC_OPF_MAX_PLUS1 }, // ME_MINUS1: extlwi, extlwi., e_extlwi
  { 0x1f, 6, ins_mb_neg, ext_mb_neg, 0 }, // MB_NEG: extrwi, extrwi., e_extrwi
  { 0x1f, 11, ins_extrwi_b, ext_extrwi_b, 0 }, // EXTRWI_B: extrwi, extrwi., e_extrwi
  { 0x1f, 6, nullptr, ext_clrlslwi_b, 0 }, // CLRLSLWI_B: clrlslwi, clrlslwi., e_clrlslwi
  { 0x1f, 11, ins_clrlslwi_n, nullptr, 0 }, // CLRLSLWI_N: clrlslwi, clrlslwi., e_clrlslwi
  { 0x1f, 1, nullptr, ext_inslwi_n, PPC_OPF_MAX_PLUS1 }, // INSLWI_N: inslwi, inslwi., e_inslwi
  { 0x1f, 6, ins_inslwi_b, nullptr, 0 }, // INSLWI_B: inslwi, inslwi., e_inslwi
  { 0x1f, 1, nullptr, ext_insrwi_n, PPC_OPF_MAX_PLUS1 }, // INSRWI_N: insrwi, insrwi., e_insrwi
  { 0x1f, 6, ins_insrwi_b, nullptr, 0 }, // INSRWI_B: insrwi, insrwi., e_insrwi
  { 0x1f, 6, nullptr, nullptr, PPC_OPF_OPTIONAL | PPC_OPF_NEXT }, // MBE: rlwimi, rlimi, rlwimi.
  { 0xffffffffffffffff, 0, ins_mask32, ext_mask32, 0 }, // MASK32: reached through operand 101 (rlwinm, rlwimi and their forms)
  { 0x3f, 5, ins_mb6, ext_mb6, 0 }, // MB6: clrldi, rldicl, clrldi.
  { 0x3f, 5, ins_mb6_minus1, ext_mb6_minus1, PPC_OPF_MAX_PLUS1 }, // MB6_MINUS1: extldi, extldi.
  { 0x3f, 5, ins_mb6_neg, ext_mb6_neg, 0 }, // MB6_NEG: extrdi, extrdi.
  { 0x3f, 5, ins_mb6_inv, ext_mb6_inv, 0 }, // MB6_INV: clrrdi, clrrdi.
  { 0x1f, 11, nullptr, ext_nb, PPC_OPF_MAX_PLUS1 }, // NB: lsi, stswi, stsi
  { 0x1f, 11, ins_nb, ext_nb, PPC_OPF_MAX_PLUS1 }, // NBI: lswi
  { 0xffff, 0, ins_neg_si, ext_neg_si, PPC_OPF_SIGNED | PPC_OPF_NEGATIVE }, // NSI: subic, subic., subi
  { 0xffff, 0, ins_neg_si, ext_neg_si, PPC_OPF_SIGNED | PPC_OPF_SIGNOPT | PPC_OPF_NEGATIVE }, // NSISIGNOPT: subis
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_GPR }, // RA: tdlgti, tdllti, tdeqi
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_GPR_0 }, // RA0: lxvp, stxvp, addi
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_GPR_0 | PPC_OPF_OPTIONAL }, // PRA0: pla, plwz, plbz
  { 0x1f, 16, ins_ra_not_rt, ext_ra_not_rt, PPC_OPF_GPR_0 }, // RAQ: lqarx, lswx, lswi
  { 0x1f, 16, ins_ra_not_rt, ext_ra_not_rt, PPC_OPF_GPR_0 | PPC_OPF_OPTIONAL }, // PRAQ: plq
  { 0x1, 52, ins_pcrel_r, ext_pcrel_r, PPC_OPF_OPTIONAL }, // PCREL: paddi, psubi, plwz
  { 0x1, 52, ins_pcrel_r, ext_pcrel_r_pla, PPC_OPF_OPTIONAL }, // PCREL_PLA: pla
  { 0x1f, 16, ins_ra_update, ext_ra_update, PPC_OPF_GPR_0 }, // RAL: ldux, lwzux, lbzux
  { 0x1f, 16, ins_ra_below_rt, ext_ra_below_rt, PPC_OPF_GPR_0 }, // RAM: lmw
  { 0x1f, 16, ins_ra_nonzero, ext_ra_nonzero, PPC_OPF_GPR_0 }, // RAS: stdux, stwux, stbux
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_GPR | PPC_OPF_OPTIONAL }, // RA_OPT: dccci, tlbre, iccci
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_GPR }, // RB: psq_lx, psq_stx, mulhhwu
  { 0x1f, 11, ins_rb_is_rs, ext_rb_is_rs, PPC_OPF_GPR }, // RBS: not, not., mr
  { 0x1f, 11, ins_rb_not_rt, ext_rb_not_rt, PPC_OPF_GPR }, // RBX: lqarx, lswx
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_GPR | PPC_OPF_OPTIONAL }, // RB_OPT: dccci, iccci
  { 0x1f, 6, nullptr, nullptr, PPC_OPF_GPR }, // RC: vextdubvlx, vextdubvrx, vextduhvlx
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_GPR }, // RS: mulhhwu, mulhhwu., machhwu
  { 0x1f, 21, ins_gpr_even, ext_gpr_even, PPC_OPF_GPR }, // RT_EVEN: zlddx, zldd, zldwx
  { 0x1e, 21, nullptr, nullptr, PPC_OPF_GPR }, // RSQ: stqcx., lqarx, lq
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_GPR | PPC_OPF_OPTIONAL }, // RS_OPT: tlbiel, tlbsx, tlbsx.
  { 0x1f, PPC_SHIFT_FN, ins_vle_rx, ext_vle_rx, PPC_OPF_GPR }, // RX: se_not, se_neg, se_mflr
  { 0x1f, PPC_SHIFT_FN, ins_vle_ax, ext_vle_ax, PPC_OPF_GPR }, // ARX: se_mtar
  { 0x1f, PPC_SHIFT_FN, ins_vle_ry, ext_vle_ry, PPC_OPF_GPR }, // RY: se_mr, se_mtar, se_add
  { 0x1f, PPC_SHIFT_FN, ins_vle_ay, ext_vle_ay, PPC_OPF_GPR }, // ARY: se_mfar
  { 0xffffffff, PPC_SHIFT_FN, ins_sci8, ext_sci8, 0 }, // SCI8: e_cmpi, e_cmpwi, e_cmpli
  { 0xffffffff, PPC_SHIFT_FN, ins_neg_sci8, ext_neg_sci8, PPC_OPF_SIGNED | PPC_OPF_NEGATIVE }, // NSCI8: e_subi, e_subic, e_subic.
  { 0xf, 8, nullptr, nullptr, PPC_OPF_PARENS }, // SD4B: se_lbz, se_stb
  { 0x1e, 7, nullptr, nullptr, PPC_OPF_PARENS }, // SD4H: se_lhz, se_sth
  { 0x3c, 6, nullptr, nullptr, PPC_OPF_PARENS }, // SD4W: se_lwz, se_stw
  { 0x1f, 11, nullptr, nullptr, 0 }, // SH: evsrwiu, evsrwis, evslwi
  { 0x1f, 11, ins_rotrwi_n, ext_rotrwi_n, 0 }, // ROTRWI_N: rotrwi, rotrwi., e_rotrwi
  { 0x1f, 11, ins_slwi_n, ext_slwi_n, 0 }, // SLWI_N: slwi, sli, slwi.
  { 0x1f, 11, ins_srwi_n, ext_srwi_n, 0 }, // SRWI_N: srwi, sri, srwi.
  { 0x1f, 11, ins_uimm3_hi, ext_uimm3_hi, 0 }, // EVUIMM_LT8: evsrbiu, evsrbis, evslbi
  { 0x1f, 11, ins_uimm4_hi, ext_uimm4_hi, 0 }, // EVUIMM_LT16: zvsrhiu, zvsrhis, zvslhi
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_SIGNED }, // SI5: tabortwci., tabortdci.
  { 0x3f, PPC_SHIFT_FN, ins_sh6, ext_sh6, 0 }, // SH6: rotldi, rldicl, rotldi.
  { 0x3f, PPC_SHIFT_FN, ins_sh6_neg, ext_sh6_neg, 0 }, // SH6_NEG: rotrdi, rotrdi.
  { 0x3f, PPC_SHIFT_FN, ins_sldi_n, ext_sldi_n, 0 }, // SLDI_N: sldi, sldi.
  { 0x3f, PPC_SHIFT_FN, ins_srdi_n, ext_srdi_n, 0 }, // SRDI_N: srdi, srdi.
  { 0x3f, PPC_SHIFT_FN, ins_extrdi_b, ext_extrdi_b, 0 }, // EXTRDI_B: extrdi, extrdi.
  { 0x3f, PPC_SHIFT_FN_ALT, ins_clrlsldi_n, ext_sh6, 0 }, // CLRLSLDI_N: clrlsldi, clrlsldi.
  { 0x3f, 5, ins_mb6, ext_clrlsldi_b, 0 }, // CLRLSLDI_B: clrlsldi, clrlsldi.
  { 0x3f, PPC_SHIFT_FN, ins_sh6, ext_insrdi_n, PPC_OPF_MAX_PLUS1 }, // INSRDI_N: insrdi, insrdi.
  { 0x3f, 5, ins_insrdi_b, ext_mb6, 0 }, // INSRDI_B: insrdi, insrdi.
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_OPTIONAL }, // SH_OPT: tlbre, tlbwe, e_sc
  { 0xffff, 0, nullptr, nullptr, PPC_OPF_SIGNED }, // SI: tdlgti, tdllti, tdeqi
  { 0xffff, 0, nullptr, nullptr, PPC_OPF_SIGNED | PPC_OPF_SIGNOPT }, // SISIGNOPT: lis, liu, addis
  { 0xff, 0, nullptr, nullptr, PPC_OPF_SIGNED }, // SI8:
  { 0x3ff, 11, ins_spr, ext_spr, PPC_OPF_SPR }, // SPR: mfdcr, mfdcr., mfpmr
  { 0x7, PPC_SHIFT_FN, ins_bat, ext_bat, PPC_OPF_SPR }, // SPRBAT: mfibatu, mfibatl, mfdbatu
  { 0x7, 16, nullptr, nullptr, PPC_OPF_GQR }, // SPRGQR: mfgqr, mtgqr
  { 0x1f, 16, ins_sprg, ext_sprg, PPC_OPF_SPR }, // SPRG: mfsprg, mtsprg
  { 0xf, 16, nullptr, nullptr, 0 }, // SR: vinsw, vinsd, vspltb
  { 0x3, 21, nullptr, nullptr, 0 }, // STRM: tlbilx, dst, dstt
  { 0xf, 16, ins_sync_sc, ext_sync_sc, PPC_OPF_OPTIONAL }, // SC2: sync
  { 0x3fff, 2, nullptr, nullptr, 0 }, // SV: svca, svcla
  { 0x3ff, 11, ins_tbr, ext_tbr, PPC_OPF_SPR | PPC_OPF_OPTIONAL }, // TBR: mftb
  { 0x1f, 21, nullptr, nullptr, 0 }, // TO: tdi, twi, ti
  { 0xffff, 0, nullptr, nullptr, 0 }, // UI: ori, oril, oris
  { 0xffff, 0, nullptr, nullptr, PPC_OPF_SIGNOPT }, // UISIGNOPT: cmplwi, cmpldi, cmpli
  { 0x1f, 4, nullptr, nullptr, 0 }, // UI5: se_cmpi, se_bmaski, se_andi
  { 0x1f, 4, ins_oimm5, ext_oimm5, PPC_OPF_MAX_PLUS1 }, // OIMM5: se_addi, se_cmpli, se_subi
  { 0x7f, 4, nullptr, nullptr, 0 }, // UI7: se_li
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_VR }, // VA: vaddubm, vmul10cuq, vmaxub
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_VR }, // VB: vaddubm, vmaxub, vrlb
  { 0x1f, 6, nullptr, nullptr, PPC_OPF_VR }, // VC: vmhaddshs, vmhraddshs, vmladduhm
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_VR }, // VD: vaddubm, vmul10cuq, vmaxub
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_SIGNED }, // SIMM5: evsplati, evsplatfi, vspltisb
  { 0x1f, 16, nullptr, nullptr, 0 }, // UIMM5: evaddiw, evsubiw, evsubifw
  { 0x7, 16, nullptr, nullptr, 0 }, // UIMM3: vsplth, vgnb
  { 0x3f, 16, nullptr, nullptr, 0 }, // UIMM6: dtstsfi, dtstsfiq
  { 0xf, 11, nullptr, nullptr, 0 }, // UIMM4: vshasigmaw, vshasigmad, evclrbe
  { 0x1, 9, nullptr, nullptr, 0 }, // PS: bcdadd., bcdsub., bcds.
  { 0x7, 6, nullptr, nullptr, 0 }, // SHB: vsldbi, vsrdbi
  { 0xf, 6, nullptr, nullptr, 0 }, // SHB4: vsldoi
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_PARENS }, // EVUIMM: evlbbsplatb
  { 0x1f, 11, ins_uimm5_nz, ext_uimm5_nz, PPC_OPF_PARENS }, // EVUIMM_NZ: evlbbsplatbu
  { 0x3e, 10, nullptr, nullptr, PPC_OPF_PARENS }, // EVUIMM_2: evlhhesplat, evlhhousplat, evlhhossplat
  { 0x3e, 10, ins_uimm6_x2, ext_uimm6_x2, PPC_OPF_PARENS }, // EVUIMM_2U: zlhgwsfu, zlhhsplatu, zlhheu
  { 0x7c, 9, nullptr, nullptr, PPC_OPF_PARENS }, // EVUIMM_4: evlwhe, evlwhou, evlwhos
  { 0x7c, 9, ins_uimm7_x4, ext_uimm7_x4, PPC_OPF_PARENS }, // EVUIMM_4U: zlwgsfdu, zlwwosdu, zlwhsplatwdu
  { 0xf8, 8, nullptr, nullptr, PPC_OPF_PARENS }, // EVUIMM_8: evldd, evldw, evldh
  { 0xf8, 8, ins_uimm8_x8, ext_uimm8_x8, PPC_OPF_PARENS }, // EVUIMM_8U: zlddu, zldwu, zldhu
  { 0x7, 11, nullptr, nullptr, 0 }, // WS: eratre, eratwe, mffscdrni
  { 0x1, 10, nullptr, nullptr, 0 }, // PSWM: psq_lx, psq_stx, psq_lux
  { 0x7, 12, nullptr, nullptr, PPC_OPF_GQR }, // PSQ: psq_l, psq_lu, psq_st
  { 0x7, 7, nullptr, nullptr, PPC_OPF_GQR }, // PSQM: psq_lx, psq_stx, psq_lux
  { 0xfff, 0, nullptr, nullptr, PPC_OPF_SIGNED | PPC_OPF_PARENS }, // PSD: psq_l, psq_lu, psq_st
  { 0x1, 16, nullptr, nullptr, PPC_OPF_OPTIONAL }, // A_L: mtmsr, mtmsrd, tlbiel
  { 0x3, 9, nullptr, nullptr, 0 }, // DCM: svindex, addex, dqua
  { 0x1, 16, nullptr, nullptr, 0 }, // IMM1_16: vcntmbb, vcntmbh, vcntmbw
  { 0x3, 18, nullptr, nullptr, PPC_OPF_OPTIONAL }, // RIC: tlbiel, tlbie
  { 0x1, 17, nullptr, nullptr, PPC_OPF_OPTIONAL }, // PRS: tlbiel, tlbie
  { 0x3, 19, nullptr, nullptr, 0 }, // SP: svremap, ddedpd, ddedpd.
  { 0x1, 20, nullptr, nullptr, 0 }, // S20: denbcd, denbcd., denbcdq
  { 0x1, 11, ins_rfebb_s, ext_rfebb_s, PPC_OPF_OPTIONAL }, // RFEBB_S: rfebb
  { 0x3f, 10, nullptr, nullptr, 0 }, // SH16: dscli, dscli., dscri
  { 0x1, 0, nullptr, nullptr, PPC_OPF_OPTIONAL }, // EH: lwarx, lbarx, ldarx
  { 0x1, 25, nullptr, nullptr, PPC_OPF_OPTIONAL }, // A_L25: tend., mtfsf, mtfsf.
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_FCR }, // FCRT: lbfcmx, lhfcmx, lwfcmx
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_FSL }, // FSL: get, cget, nget
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_UDI }, // UDI_T: udi0fcm., udi0fcm, udi1fcm.
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_UDI }, // UDI_A: udi0fcm., udi0fcm, udi1fcm.
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_UDI }, // UDI_B: udi0fcm., udi0fcm, udi1fcm.
  { 0x1f, 6, nullptr, nullptr, PPC_OPF_UDI }, // UDI_C:
  { 0xffff, PPC_SHIFT_FN, ins_vle_d16, ext_vle_d16, PPC_OPF_SIGNED | PPC_OPF_SIGNOPT }, // VLE_D16: e_cmph16i, e_mull2i, e_cmp16i
  { 0xffff, PPC_SHIFT_FN, ins_neg_vle_d16, ext_neg_vle_d16, PPC_OPF_SIGNED | PPC_OPF_SIGNOPT | PPC_OPF_NEGATIVE }, // NVLE_D16: e_sub2is, e_sub2i.
  { 0xffff, PPC_SHIFT_FN, ins_vle_ud16, ext_vle_ud16, 0 }, // VLE_UD16: e_cmphl16i, e_cmpl16i
  { 0xffff, PPC_SHIFT_FN, ins_vle_li16, ext_vle_li16, 0 }, // VLE_LI16: e_lis, e_and2is., e_or2is
  { 0x3f, PPC_SHIFT_FN, ins_xt6, ext_xt6, PPC_OPF_VSR }, // XT6: lxsiwzx, lxvrbx, lxvrhx
  { 0x3f, PPC_SHIFT_FN, ins_xt6_dq, ext_xt6_dq, PPC_OPF_VSR }, // XT6_DQ: lxv, stxv
  { 0x3e, PPC_SHIFT_FN, ins_xtp, ext_xtp, PPC_OPF_VSR }, // XTP: lxvp, stxvp, lxvpx
  { 0x3f, PPC_SHIFT_FN, ins_xt6_b16, ext_xt6_b16, PPC_OPF_VSR }, // XT6_B16: xxsplti32dx, xxspltidp, xxspltiw
  { 0x3f, 21, nullptr, nullptr, PPC_OPF_VSR }, // XTOP: plxv, pstxv
  { 0x3f, PPC_SHIFT_FN, ins_xa6, ext_xa6, PPC_OPF_VSR }, // XA6: xsaddsp, xsmaddasp, xxsldwi
  { 0x3f, PPC_SHIFT_FN, ins_xa6_acc, ext_xa6_acc, PPC_OPF_VSR }, // XA6_ACC: dmxvi8ger4pp, xvi8ger4pp, dmxvi8ger4
  { 0x3e, PPC_SHIFT_FN, ins_xa6_acc, ext_xa6_acc, PPC_OPF_VSR }, // XA6P_ACC: dmxvf64gerpp, xvf64gerpp, dmxvf64ger
  { 0x3e, PPC_SHIFT_FN, ins_xa6_even, ext_xa6_even, PPC_OPF_VSR }, // XA6_EVEN: dmxvi8gerx4pp, dmxvi8gerx4, dmxvf16gerx2pp
  { 0x3f, PPC_SHIFT_FN, ins_xb6, ext_xb6, PPC_OPF_VSR }, // XB6: dmxvi8gerx4pp, dmxvi8gerx4, dmxvf16gerx2pp
  { 0x3f, PPC_SHIFT_FN, ins_xb6_acc, ext_xb6_acc, PPC_OPF_VSR }, // XB6_ACC: dmxvi8ger4pp, xvi8ger4pp, dmxvi8ger4
  { 0x3e, PPC_SHIFT_FN, ins_xb6_even, ext_xb6_even, PPC_OPF_VSR }, // XB6_EVEN: dmxxextfdmr512, dmxxinstdmr512, dmxxextfdmr256
  { 0x3f, PPC_SHIFT_FN, ins_xb6_is_xa, ext_xb6_is_xa, PPC_OPF_VSR }, // XB6_IS_XA: xxspltd, xxswapd, xxmr
  { 0x3f, PPC_SHIFT_FN, ins_xc6, ext_xc6, PPC_OPF_VSR }, // XC6: xxsel, xxblendvb, xxblendvh
  { 0x3, 8, nullptr, nullptr, 0 }, // SHW: xxsldwi, xxpermdi
  { 0x3, 8, ins_dm, ext_dm, 0 }, // DM: xxspltd
  { 0x3, 16, nullptr, nullptr, 0 }, // UIM2: vspltw, darn, xxspltw
  { 0x7, 21, nullptr, nullptr, 0 }, // ERAT_T: eratilx
  { 0x7, 21, nullptr, nullptr, PPC_OPF_OPTIONAL }, // IH: slbia
  { 0x3, 16, ins_sync_pl, ext_sync_pl, PPC_OPF_OPTIONAL }, // SYNC_PL: wait, sync
  { 0x3, PPC_SHIFT_FN, ins_dmr_half, ext_dmr_half, 0 }, // DMR_HALF: dmxxextfdmr256, dmxxinstdmr256
  { 0xff, 11, nullptr, nullptr, PPC_OPF_SIGNOPT }, // IMM8: xxspltib
  { 0x3, 0, ins_off_1_3, ext_off_1_3, 0 }, // OFF_1_3: zxtrw
  { 0x7, 0, ins_off_1_7, ext_off_1_7, 0 }, // OFF_1_7: evxtrd
  { 0x7, 13, nullptr, nullptr, 0 }, // DDD13: evinsb, evxtrb, evsplatb
  { 0x7, PPC_SHIFT_FN, ins_ddd, ext_ddd, 0 }, // DDD: evinsb, evxtrb
  { 0x3, 13, nullptr, nullptr, 0 }, // SP13: svremap, evsplath, evinsh
  { 0x3f, 9, nullptr, nullptr, PPC_OPF_PLUS1 }, // SVI: svstep, svstep., setvl
  { 0x1, 6, nullptr, nullptr, 0 }, // SV_VF: svstep, svstep., svshape
  { 0x1, 7, nullptr, nullptr, 0 }, // SV_VS: setvl, setvl., svindex
  { 0x1, 8, nullptr, nullptr, 0 }, // SV_MS: setvl, setvl., svindex
  { 0x1, 5, nullptr, nullptr, 0 }, // SV_U1_5:
  { 0x1f, 21, nullptr, nullptr, PPC_OPF_PLUS1 }, // SVXD: svshape
  { 0x1f, 16, nullptr, nullptr, PPC_OPF_PLUS1 }, // SVYD: svshape
  { 0x1f, 11, nullptr, nullptr, PPC_OPF_PLUS1 }, // SVZD: svshape, svindex
  { 0xf, 7, nullptr, nullptr, 0 }, // SVRM: svshape
  { 0x3, 17, nullptr, nullptr, 0 }, // SV_MI0: svremap
  { 0x3, 15, nullptr, nullptr, 0 }, // SV_MI1: svremap
};
constexpr uint32_t ppc_num_operands = std::size (ppc_operands);
static_assert (std::size (ppc_operands) == COUNT);

namespace
{

// Shorthands for the CPU sets of the rows.
constexpr ppc_cpu_t PPC = PPC_CPU_PPC, PWR = PPC_CPU_POWER, P64 = PPC_CPU_64 | PPC_CPU_64_BRIDGE;
constexpr ppc_cpu_t COM = PPC_CPU_COMMON;
constexpr ppc_cpu_t M601 = PPC_CPU_601, M405 = PPC_CPU_405, M440 = PPC_CPU_440, M476 = PPC_CPU_476;
constexpr ppc_cpu_t ALTIVEC = PPC_CPU_ALTIVEC, BOOKE = PPC_CPU_BOOKE, POWER4 = PPC_CPU_POWER4;
constexpr ppc_cpu_t SPE = PPC_CPU_SPE, ISEL = PPC_CPU_ISEL, A2 = PPC_CPU_A2, TITAN = PPC_CPU_TITAN;
constexpr ppc_cpu_t VSX = PPC_CPU_VSX, POWER8 = PPC_CPU_POWER8, POWER9 = PPC_CPU_POWER9;
constexpr ppc_cpu_t POWER10 = PPC_CPU_POWER10, VLE = PPC_CPU_VLE, RAW = PPC_CPU_RAW;
constexpr ppc_cpu_t LSP = PPC_CPU_LSP, SPE2 = PPC_CPU_SPE2;
constexpr ppc_cpu_t PPCCOM = PPC | COM, PWRCOM = PWR | M601 | COM, MULHW = M405 | M440 | M476 | TITAN;
constexpr ppc_cpu_t M403 = PPC_CPU_403, M750 = PPC_CPU_750, M7450 = PPC_CPU_7450, M860 = PPC_CPU_860;
constexpr ppc_cpu_t PWR2 = PPC_CPU_POWER2, B64 = PPC_CPU_64_BRIDGE, POWER5 = PPC_CPU_POWER5;
constexpr ppc_cpu_t POWER6 = PPC_CPU_POWER6, POWER7 = PPC_CPU_POWER7, CELL = PPC_CPU_CELL, PPCPS = PPC_CPU_PPCPS;
constexpr ppc_cpu_t EFS = PPC_CPU_EFS, EFS2 = PPC_CPU_EFS2, E300 = PPC_CPU_E300, E500 = PPC_CPU_E500;
constexpr ppc_cpu_t E500MC = PPC_CPU_E500MC, E6500 = PPC_CPU_E6500, E200Z = PPC_CPU_E200Z, BRBUF = PPC_CPU_BRBUF;
constexpr ppc_cpu_t PMREG = PPC_CPU_PMREG, CACHELOCK = PPC_CPU_CACHELOCK, MCHECK = PPC_CPU_MCHECK;
constexpr ppc_cpu_t THREADMGMT = PPC_CPU_THREADMGMT, FUTURE = PPC_CPU_FUTURE;
// ISA 2.07 vector forms, which the e6500 shares.
constexpr ppc_cpu_t VEC2 = POWER8 | E6500;

}

// Main table: one 32-bit word per entry, sorted by primary opcode.
constexpr ppc_opcode_entry ppc_opcodes[] = {
#include "rows/main-op00-03.inc"
#include "rows/main-op04.inc"
#include "rows/main-op06-30.inc"
#include "rows/main-op31.inc"
#include "rows/main-op32-63.inc"
};
constexpr uint32_t ppc_num_opcodes = std::size (ppc_opcodes);

// Prefixed instructions: prefix word << 32 | suffix word, sorted by the
// suffix's primary opcode divided by 2.
constexpr ppc_opcode_entry ppc_prefix_opcodes[] = {
#include "rows/prefix.inc"
};
constexpr uint32_t ppc_num_prefix_opcodes = std::size (ppc_prefix_opcodes);

// VLE: 16-bit forms (mask below 0x10000) in the low halfword, 32-bit forms
// as words; sorted by the VLE primary opcode divided by 2.
constexpr ppc_opcode_entry vle_opcodes[] = {
#include "rows/vle.inc"
};
constexpr uint32_t vle_num_opcodes = std::size (vle_opcodes);

// LSP: primary opcode 4, sorted by bits 6-10.
constexpr ppc_opcode_entry lsp_opcodes[] = {
#include "rows/lsp.inc"
};
constexpr uint32_t lsp_num_opcodes = std::size (lsp_opcodes);

// SPE2: primary opcode 4, sorted by bits 7-10.
constexpr ppc_opcode_entry spe2_opcodes[] = {
#include "rows/spe2.inc"
};
constexpr uint32_t spe2_num_opcodes = std::size (spe2_opcodes);

namespace
{

// The segment index of a table: index[s] is the first entry of segment s,
// index[s + 1] the entry after its last. Built in one walk, which also
// proves the table sorted: a walk that does not reach the end found an
// entry out of order.
template <size_t SEGMENTS, size_t N, typename KEY>
constexpr std::array<uint16_t, SEGMENTS + 1>
build_index (const ppc_opcode_entry (&table)[N], KEY key)
{
  static_assert (N < 0x10000);
  std::array<uint16_t, SEGMENTS + 1> index{};
  size_t pos = 0;
  for (size_t s = 0; s <= SEGMENTS; s++)
    {
      index[s] = pos;
      while (pos < N && key (table[pos]) == s)
        pos++;
    }
  return index;
}

// Every entry: no opcode bits outside the mask, at most seven operands ended
// by 0, every operand index inside the operand table.
template <size_t N>
constexpr bool
entries_well_formed (const ppc_opcode_entry (&table)[N])
{
  for (const ppc_opcode_entry &e : table)
    {
      if ((e.opcode & ~e.mask) != 0 || e.operands[7] != 0)
        return false;
      bool ended = false;
      for (uint16_t op : e.operands)
        {
          if (op >= COUNT || (ended && op != 0))
            return false;
          ended = ended || op == 0;
        }
    }
  return true;
}

constexpr unsigned
main_key (const ppc_opcode_entry &e)
{
  return ppc_main_segment (e.opcode);
}

constexpr unsigned
prefix_key (const ppc_opcode_entry &e)
{
  return (e.opcode >> 58) == 1 ? ppc_prefix_segment (e.opcode) : ~0u;
}

constexpr unsigned
lsp_key (const ppc_opcode_entry &e)
{
  return ppc_main_segment (e.opcode) == 4 ? lsp_segment (e.opcode) : ~0u;
}

constexpr unsigned
spe2_key (const ppc_opcode_entry &e)
{
  return ppc_main_segment (e.opcode) == 4 ? spe2_segment (e.opcode) : ~0u;
}

}

static_assert (entries_well_formed (ppc_opcodes));
static_assert (entries_well_formed (ppc_prefix_opcodes));
static_assert (entries_well_formed (vle_opcodes));
static_assert (entries_well_formed (lsp_opcodes));
static_assert (entries_well_formed (spe2_opcodes));

constexpr std::array<uint16_t, PPC_OPCODE_SEGMENTS + 1> ppc_opcode_index
  = build_index<PPC_OPCODE_SEGMENTS> (ppc_opcodes, main_key);
constexpr std::array<uint16_t, PPC_PREFIX_SEGMENTS + 1> ppc_prefix_index
  = build_index<PPC_PREFIX_SEGMENTS> (ppc_prefix_opcodes, prefix_key);
constexpr std::array<uint16_t, VLE_OPCODE_SEGMENTS + 1> vle_opcode_index
  = build_index<VLE_OPCODE_SEGMENTS> (vle_opcodes, vle_entry_segment);
constexpr std::array<uint16_t, LSP_OPCODE_SEGMENTS + 1> lsp_opcode_index
  = build_index<LSP_OPCODE_SEGMENTS> (lsp_opcodes, lsp_key);
constexpr std::array<uint16_t, SPE2_OPCODE_SEGMENTS + 1> spe2_opcode_index
  = build_index<SPE2_OPCODE_SEGMENTS> (spe2_opcodes, spe2_key);

static_assert (ppc_opcode_index.back () == ppc_num_opcodes, "main table out of order");
static_assert (ppc_prefix_index.back () == ppc_num_prefix_opcodes, "prefixed table out of order");
static_assert (vle_opcode_index.back () == vle_num_opcodes, "VLE table out of order");
static_assert (lsp_opcode_index.back () == lsp_num_opcodes, "LSP table out of order");
static_assert (spe2_opcode_index.back () == spe2_num_opcodes, "SPE2 table out of order");

// The -M (and -m) CPU names: a CPU set replaces the dialect, a sticky set is
// kept across later words and added to whatever CPU is chosen.
constexpr ppc_cpu_option ppc_cpu_options[] = {
  { "403", PPC_CPU_PPC | PPC_CPU_403, 0 },
  { "405", PPC_CPU_PPC | PPC_CPU_403 | PPC_CPU_405, 0 },
  { "440", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_ISEL | PPC_CPU_MCHECK | PPC_CPU_440, 0 },
  { "464", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_ISEL | PPC_CPU_MCHECK | PPC_CPU_440, 0 },
  { "476", PPC_CPU_PPC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_476, 0 },
  { "601", PPC_CPU_PPC | PPC_CPU_601, 0 },
  { "603", PPC_CPU_PPC, 0 },
  { "604", PPC_CPU_PPC, 0 },
  { "620", PPC_CPU_PPC | PPC_CPU_64, 0 },
  { "7400", PPC_CPU_PPC | PPC_CPU_ALTIVEC, 0 },
  { "7410", PPC_CPU_PPC | PPC_CPU_ALTIVEC, 0 },
  { "7450", PPC_CPU_PPC | PPC_CPU_ALTIVEC | PPC_CPU_7450, 0 },
  { "7455", PPC_CPU_PPC | PPC_CPU_ALTIVEC, 0 },
  { "750cl", PPC_CPU_PPC | PPC_CPU_PPCPS | PPC_CPU_750, 0 },
  { "gekko", PPC_CPU_PPC | PPC_CPU_PPCPS | PPC_CPU_750, 0 },
  { "broadway", PPC_CPU_PPC | PPC_CPU_PPCPS | PPC_CPU_750, 0 },
  { "821", PPC_CPU_PPC | PPC_CPU_860, 0 },
  { "850", PPC_CPU_PPC | PPC_CPU_860, 0 },
  { "860", PPC_CPU_PPC | PPC_CPU_860, 0 },
  { "a2", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_CACHELOCK | PPC_CPU_POWER5 | PPC_CPU_A2, 0 },
  { "altivec", PPC_CPU_PPC, PPC_CPU_ALTIVEC },
  { "any", PPC_CPU_PPC, PPC_CPU_ANY },
  { "booke", PPC_CPU_PPC | PPC_CPU_BOOKE, 0 },
  { "booke32", PPC_CPU_PPC | PPC_CPU_BOOKE, 0 },
  { "cell", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_CELL, 0 },
  { "com", PPC_CPU_COMMON, 0 },
  { "e200z2", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRBUF | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_E500 | PPC_CPU_VLE | PPC_CPU_E200Z | PPC_CPU_LSP | PPC_CPU_EFS2, 0 },
  { "e200z4", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRBUF | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_E500 | PPC_CPU_VLE | PPC_CPU_E200Z | PPC_CPU_EFS2, 0 },
  { "e300", PPC_CPU_PPC | PPC_CPU_E300, 0 },
  { "e500", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRBUF | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_E500, 0 },
  { "e500mc", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_ISEL | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_E500MC, 0 },
  { "e500mc64", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_BOOKE | PPC_CPU_ISEL | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_E500MC | PPC_CPU_POWER7, 0 },
  { "e5500", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_BOOKE | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_E500MC | PPC_CPU_POWER7, 0 },
  { "e6500", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_BOOKE | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_E500MC | PPC_CPU_POWER7 | PPC_CPU_E6500 | PPC_CPU_THREADMGMT, 0 },
  { "e500x2", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRBUF | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_E500, 0 },
  { "efs", PPC_CPU_PPC | PPC_CPU_EFS, 0 },
  { "efs2", PPC_CPU_PPC | PPC_CPU_EFS | PPC_CPU_EFS2, 0 },
  { "lsp", PPC_CPU_PPC, PPC_CPU_LSP },
  { "power4", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4, 0 },
  { "power5", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_POWER5, 0 },
  { "power6", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_POWER5 | PPC_CPU_POWER6, 0 },
  { "power7", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7, 0 },
  { "power8", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8, 0 },
  { "power9", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9, 0 },
  { "power10", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9 | PPC_CPU_POWER10, 0 },
  { "power11", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9 | PPC_CPU_POWER10, 0 },
  { "libresoc", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9 | PPC_CPU_LIBRESOC, 0 },
  { "future", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9 | PPC_CPU_POWER10 | PPC_CPU_FUTURE, 0 },
  { "ppc", PPC_CPU_PPC, 0 },
  { "ppc32", PPC_CPU_PPC, 0 },
  { "32", PPC_CPU_PPC, 0 },
  { "ppc64", PPC_CPU_PPC | PPC_CPU_64, 0 },
  { "64", PPC_CPU_PPC | PPC_CPU_64, 0 },
  { "ppc64bridge", PPC_CPU_PPC | PPC_CPU_64_BRIDGE, 0 },
  { "ppcps", PPC_CPU_PPC | PPC_CPU_PPCPS, 0 },
  { "pwr", PPC_CPU_POWER, 0 },
  { "pwr2", PPC_CPU_POWER | PPC_CPU_POWER2, 0 },
  { "pwr4", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4, 0 },
  { "pwr5", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_POWER5, 0 },
  { "pwr5x", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_POWER4 | PPC_CPU_POWER5, 0 },
  { "pwr6", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_POWER5 | PPC_CPU_POWER6, 0 },
  { "pwr7", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7, 0 },
  { "pwr8", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8, 0 },
  { "pwr9", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9, 0 },
  { "pwr10", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9 | PPC_CPU_POWER10, 0 },
  { "pwr11", PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4 | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9 | PPC_CPU_POWER10, 0 },
  { "pwrx", PPC_CPU_POWER | PPC_CPU_POWER2, 0 },
  { "raw", PPC_CPU_PPC, PPC_CPU_RAW },
  { "spe", PPC_CPU_PPC | PPC_CPU_EFS, PPC_CPU_SPE },
  { "spe2", PPC_CPU_PPC | PPC_CPU_SPE | PPC_CPU_EFS | PPC_CPU_EFS2, PPC_CPU_SPE2 },
  { "titan", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_PMREG | PPC_CPU_MCHECK | PPC_CPU_TITAN, 0 },
  { "vle", PPC_CPU_PPC | PPC_CPU_BOOKE | PPC_CPU_SPE | PPC_CPU_ISEL | PPC_CPU_EFS | PPC_CPU_BRBUF | PPC_CPU_PMREG | PPC_CPU_CACHELOCK | PPC_CPU_MCHECK | PPC_CPU_SPE2 | PPC_CPU_EFS2, PPC_CPU_VLE },
  { "vsx", PPC_CPU_PPC, PPC_CPU_VSX },
};
constexpr uint32_t ppc_num_cpu_options = std::size (ppc_cpu_options);
static_assert (std::size (ppc_cpu_options) == 73);

ppc_cpu_t
ppc_apply_cpu_option (ppc_cpu_t dialect, ppc_cpu_t *sticky, const char *word)
{
  const ppc_cpu_option *found = nullptr;
  for (uint32_t i = 0; i < ppc_num_cpu_options; i++)
    if (dis_option_compare (ppc_cpu_options[i].name, word) == 0)
      {
        found = &ppc_cpu_options[i];
        break;
      }
  if (!found)
    return 0;
  if (found->sticky != 0)
    {
      // A feature word adds to the CPU in force; it chooses its own CPU set
      // only when nothing but feature bits were set so far.
      *sticky |= found->sticky;
      if ((dialect & ~*sticky) == 0)
        dialect = found->cpu;
    }
  else
    dialect = found->cpu;
  if (found->sticky & PPC_CPU_LSP)
    *sticky &= ~(PPC_CPU_SPE | PPC_CPU_SPE2);
  else if (found->sticky & (PPC_CPU_SPE | PPC_CPU_SPE2))
    *sticky &= ~PPC_CPU_LSP;
  return dialect | *sticky;
}

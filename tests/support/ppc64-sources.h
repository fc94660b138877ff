// Assembly that both the in-process 64-bit PowerPC link tests and the
// zelk tests link: one source, so both read the same code.
#pragma once

// Loads through the .toc and the GOT of symbols the link resolves: an
// address constant, a plain word, a local GOT load and a Power10
// pc-relative GOT load with the access marked with it; ptr holds x's
// address in data.
inline constexpr char ppc64_toc_loads_source[] = R"(  .abiversion 2
  .text
  .globl get
get:
  addis 9, 2, .LC0@toc@ha
  ld 3, .LC0@toc@l(9)
  addis 9, 2, .LC1@toc@ha
  ld 4, .LC1@toc@l(9)
  addis 9, 2, y@got@ha
  ld 5, y@got@l(9)
  pld 6, z@got@pcrel(0), 1
.Lopt:
  .reloc .Lopt-8, R_PPC64_PCREL_OPT, .-(.Lopt-8)
  lwz 7, 0(6)
  blr
  .section .toc, "aw"
.LC0:
  .quad x
.LC1:
  .quad 42
  .data
x: .quad 1
y: .quad 2
z: .long 3
  .p2align 3
ptr: .quad x
)";

// An ldu under a TOC16_LO_DS: a form the TOC rewrites do not know.
inline constexpr char ppc64_toc_ldu_source[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  addis 9, 2, .LC0@toc@ha
  ldu 3, .LC0@toc@l(9)
  .section .toc, "aw"
.LC0:
  .quad 42
)";

// Whole outputs of representative 64-bit PowerPC links and assemblies,
// pinned by their SHA-1 digests: the C test program (support/cprog) as
// clang compiled it, linked as an ELFv1 dynamic executable, PIE, shared
// library and static executable with libc.a, with the optimisations on and
// off, with --gc-sections and -r; the same program as ELFv2 objects
// (dynamic, PIE, shared); and
// small ELFv2 programs written here that reach the TLS transitions (GD, LD,
// IE and LE, TOC-based and pc-relative), GOT and TOC rewrites, inline PLT
// calls, pc-relative forms and the dynamic relocations of data. Any change
// of a single byte in any of them fails its row: a change of the back end
// that is meant to leave its outputs alone is checked here.
//
// A row whose inputs are not those the digests were taken from (another
// clang, another Debian C library) is skipped rather than failed; the
// digest of its inputs is in the row for that. After an intended change of
// output, the test prints each new row ready to be pasted in.
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"
#include "sha1.h"

namespace
{
const std::string cprog = std::string (CPROG_BUILD_DIR);
const std::string be_lib = "/usr/powerpc64-linux-gnu/lib/";
const std::string le_lib = "/usr/powerpc64le-linux-gnu/lib/";

std::string
hex_sha1 (const std::string &bytes)
{
  unsigned char digest[20];
  sha1_digest_buffer (bytes.data (), bytes.size (), digest);
  std::string text;
  char two[3];
  for (unsigned char b : digest)
    {
      snprintf (two, sizeof two, "%02x", b);
      text += two;
    }
  return text;
}

// TLS data and a function of a shared library that the programs below
// reach from outside.
constexpr char tls_lib_source[] = R"(  .abiversion 2
  .section .tbss,"awT",@nobits
  .globl ext_tv
  .type ext_tv,@object
  .p2align 3
ext_tv:
  .zero 8
  .data
  .globl ext_dat
  .type ext_dat,@object
ext_dat:
  .quad 5
  .text
  .globl ext_fn
  .type ext_fn,@function
ext_fn:
  blr
)";

// Every TLS access model, marked calls of __tls_get_addr in TOC and
// pc-relative forms, of a symbol of the program and of the library.
constexpr char tls_main_source[] = R"(  .abiversion 2
  .text
  .globl _start
  .type _start,@function
_start:
0:
  addis 2,12,.TOC.-0b@ha
  addi 2,2,.TOC.-0b@l
  .localentry _start,.-_start
  mflr 0
  std 0,16(1)
  stdu 1,-32(1)
  addis 3,2,tv@got@tlsgd@ha
  addi 3,3,tv@got@tlsgd@l
  bl __tls_get_addr(tv@tlsgd)
  nop
  addis 3,2,tv2@got@tlsld@ha
  addi 3,3,tv2@got@tlsld@l
  bl __tls_get_addr(tv2@tlsld)
  nop
  addis 9,3,tv2@dtprel@ha
  addi 9,9,tv2@dtprel@l
  addis 9,2,tv@got@tprel@ha
  ld 9,tv@got@tprel@l(9)
  add 9,9,tv@tls
  addis 9,13,tv@tprel@ha
  addi 9,9,tv@tprel@l
  addis 3,2,ext_tv@got@tlsgd@ha
  addi 3,3,ext_tv@got@tlsgd@l
  bl __tls_get_addr(ext_tv@tlsgd)
  nop
  addis 9,2,ext_tv@got@tprel@ha
  ld 9,ext_tv@got@tprel@l(9)
  add 9,9,ext_tv@tls
  addis 9,2,ext_tv@got@dtprel@ha
  ld 9,ext_tv@got@dtprel@l(9)
  pla 3,tv@got@tlsgd@pcrel
  bl __tls_get_addr@notoc(tv@tlsgd)
  pla 3,tv2@got@tlsld@pcrel
  bl __tls_get_addr@notoc(tv2@tlsld)
  pld 9,tv@got@tprel@pcrel
  add 9,9,tv@tls@pcrel
  pld 9,ext_tv@got@tprel@pcrel
  add 9,9,ext_tv@tls@pcrel
  addi 1,1,32
  ld 0,16(1)
  mtlr 0
  blr
  .section .tbss,"awT",@nobits
  .p2align 3
tv:
  .zero 8
tv2:
  .zero 8
)";

// A pc-relative local-exec access: an executable's only.
constexpr char tls_le_source[] = R"(  .abiversion 2
  .text
  .globl le
  .type le,@function
le:
  paddi 9,13,tv3@tprel
  blr
  .section .tbss,"awT",@nobits
  .p2align 3
tv3:
  .zero 8
)";

// TLS words in the .toc: a TPREL64 load and the GD and LD pairs.
constexpr char tls_toc_source[] = R"(  .abiversion 2
  .text
  .globl _start
  .type _start,@function
_start:
0:
  addis 2,12,.TOC.-0b@ha
  addi 2,2,.TOC.-0b@l
  .localentry _start,.-_start
  addis 9,2,.LCie@toc@ha
  ld 9,.LCie@toc@l(9)
  add 9,9,tv@tls
  addis 3,2,.LCgd@toc@ha
  addi 3,3,.LCgd@toc@l
  bl __tls_get_addr(tv@tlsgd)
  nop
  addi 3,2,.LCld@toc
  bl __tls_get_addr(tv@tlsld)
  nop
  blr
  .section .toc,"aw"
.LCie:
  .quad tv@tprel
.LCgd:
  .quad tv@dtpmod
  .quad tv@dtprel
.LCld:
  .quad tv@dtpmod
  .quad 0
  .section .tbss,"awT",@nobits
  .p2align 3
tv:
  .zero 8
)";

// Calls (through stubs, notoc, to a missing weak symbol, with branch
// hints), TOC and GOT loads of local and outside data, inline PLT
// sequences of an outside and a local function, pc-relative GOT and PLT
// loads, one joined with its access, and data words of every width,
// aligned and not, absolute and pc-relative.
constexpr char kinds_source[] = R"(  .abiversion 2
  .text
  .globl f1
  .type f1,@function
f1:
0:
  addis 2,12,.TOC.-0b@ha
  addi 2,2,.TOC.-0b@l
  .localentry f1,.-f1
  mflr 0
  std 0,16(1)
  stdu 1,-48(1)
  bl ext_fn
  nop
  bl f2
  nop
  bl f2@notoc
  bl weak_missing
  nop
  beq 1f
  bc+ 12,2,f2
  bdnz- f2
1:
  addis 3,2,dat@toc@ha
  addi 3,3,dat@toc@l
  addis 3,2,.LCdat@toc@ha
  ld 3,.LCdat@toc@l(3)
  addis 4,2,dat@got@ha
  ld 4,dat@got@l(4)
  addis 5,2,ext_dat@got@ha
  ld 5,ext_dat@got@l(5)
  ld 6,dat@got(2)
  ld 6,.LCext@toc(2)
  addis 12,2,ext_fn@plt@ha
  .reloc .-4,R_PPC64_PLTSEQ,ext_fn
  ld 12,ext_fn@plt@l(12)
  .reloc .-4,R_PPC64_PLTSEQ,ext_fn
  mtctr 12
  .reloc .,R_PPC64_PLTSEQ,ext_fn
  .reloc .,R_PPC64_PLTCALL,ext_fn
  bctrl
  ld 2,24(1)
  addis 12,2,f2@plt@ha
  .reloc .-4,R_PPC64_PLTSEQ,f2
  ld 12,f2@plt@l(12)
  .reloc .-4,R_PPC64_PLTSEQ,f2
  mtctr 12
  .reloc .,R_PPC64_PLTSEQ,f2
  .reloc .,R_PPC64_PLTCALL,f2
  bctrl
  ld 2,24(1)
  pld 3,dat@got@pcrel
  pld 4,ext_dat@got@pcrel
  pla 5,dat@pcrel
  pld 6,dat@got@pcrel
.Lopt:
  .reloc .Lopt-8,R_PPC64_PCREL_OPT,.-(.Lopt-8)
  lwz 7,0(6)
  pld 6,ext_fn@plt@pcrel
  addi 1,1,48
  ld 0,16(1)
  mtlr 0
  blr
  .size f1,.-f1
  .globl f2
  .type f2,@function
f2:
0:
  addis 2,12,.TOC.-0b@ha
  addi 2,2,.TOC.-0b@l
  .localentry f2,.-f2
  blr
  .size f2,.-f2
  .section .toc,"aw"
.LCdat:
  .quad dat
.LCext:
  .quad ext_dat
  .data
  .p2align 3
  .globl dat
dat:
  .quad 1
  .quad ext_dat
  .quad dat+8
  .quad f1
  .long ext_dat
  .byte 0
  .quad dat
  .byte 0,0,0
  .quad f1-.
  .long f2-.
  .weak weak_missing
)";

// Absolute addresses in code, for a fixed-address executable only.
constexpr char abs_source[] = R"(  .abiversion 2
  .text
  .globl absf
  .type absf,@function
absf:
  lis 7,dat@highest
  ori 7,7,dat@higher
  rldicr 7,7,32,31
  oris 7,7,dat@h
  ori 7,7,dat@l
  lis 8,dat@ha
  addi 8,8,dat@l
  addis 8,8,dat@high
  addis 8,8,dat@higha
  addis 8,8,dat@highera
  addis 8,8,dat@highesta
  ld 9,dat@l(8)
  pli 9,dat
  lis 9,ext_fn@ha
  addi 9,9,ext_fn@l
  blr
  .data
  .p2align 3
  .quad f1@localentry
)";

// One program run of a row: tessa or zelk with ARGS. In ARGS, "@D/" is
// the scratch directory, "@1/" and "@2/" clang's objects of the C program
// for ELFv1 and ELFv2, "@B/" and "@L/" the Debian C libraries of both. The
// output is the file after "-o".
struct golden_row
{
  const char *name;
  const char *program;
  std::vector<std::string> args;
  const char *inputs_sha1;    // of the inputs made outside this test, in order
  const char *output_sha1;
};

#define CPROG_V1(...) "@1/builtins.ref.o", "@1/compile.ref.o", "@1/eval.ref.o", "@1/lex.ref.o", "@1/main.ref.o", \
    "@1/parse.ref.o", "@1/util.ref.o", "@1/vm.ref.o", "@1/bignum.ref.o", "@1/value.ref.o"
#define CPROG_V2(...) "@2/builtins.ref.o", "@2/compile.ref.o", "@2/eval.ref.o", "@2/lex.ref.o", "@2/main.ref.o", \
    "@2/parse.ref.o", "@2/util.ref.o", "@2/vm.ref.o", "@2/bignum.ref.o", "@2/value.ref.o"
#define V1_DYNAMIC "-m", "elf64ppc", "--hash-style=both", "--build-id", "--eh-frame-hdr", \
    "-dynamic-linker", "/lib64/ld64.so.1"
#define V1_LIBC "@B/libc.so.6", "@B/libc_nonshared.a", "@B/ld64.so.1", "@B/crtn.o"
#define V2_DYNAMIC "-m", "elf64ppc", "-EL", "--hash-style=both", "--build-id", "--eh-frame-hdr", \
    "-dynamic-linker", "/lib64/ld64.so.2"
#define V2_LIBC "@L/libc.so.6", "@L/libc_nonshared.a", "@L/ld64.so.2", "@L/crtn.o"
#define NO_OPT "--no-tls-optimize", "--no-toc-optimize", "--no-opd-optimize"
#define TESSA_LE "-a64", "-mppc64", "-mlittle-endian", "-mpower10"

const std::vector<golden_row> &
golden_rows ()
{
  static const std::vector<golden_row> rows = {
    // Assemblies of compiler output and of the sources above.
    { "tessa_v1_eval", "tessa", { "-a64", "-mppc64", "-mbig-endian", "-many", "-o", "@D/eval1.o", "@1/eval.s" },
      "8d97b9d4c792d963649339c97c583a442980ad4f",
      "2db35cc36577da0cbcd579970504e0ce4f2e88d9" },
    { "tessa_v2_vm", "tessa", { "-a64", "-mppc64", "-mlittle-endian", "-mpower8", "-o", "@D/vm2.o", "@2/vm.s" },
      "0711561602d2b9f5e67c08e348cf9170fac8d347",
      "34fa7dcf7e07d399946665a6e7fc00bbf7b15651" },
    { "tessa_freebsd_parse", "tessa",
      { "-a64", "-mppc64", "-mbig-endian", "-many", "-o", "@D/parsef.o", "@F/parse.s" },
      "54dc58fbcc50014563becab25c70aa4a408c6c97",
      "04200b39b137dc4c59ece7b7c0747ac7b27f2752" },
    { "tessa_tls_lib", "tessa", { TESSA_LE, "-o", "@D/tls_lib.o", "@D/tls_lib.s" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "08956a2bc0e3a1723130f8be8dd31a938eff6d1e" },
    { "tessa_tls_main", "tessa", { TESSA_LE, "-o", "@D/tls_main.o", "@D/tls_main.s" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "fb9528d82692191cd13e61f8d7d01cdf3d6d7d34" },
    { "tessa_tls_le", "tessa", { TESSA_LE, "-o", "@D/tls_le.o", "@D/tls_le.s" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "5314d91798b2d19e6d0c039b8df98b6a423343be" },
    { "tessa_tls_toc", "tessa", { TESSA_LE, "-o", "@D/tls_toc.o", "@D/tls_toc.s" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "336f7261dd5ea0588f5884b1d0116be234bbce85" },
    { "tessa_kinds", "tessa", { TESSA_LE, "-o", "@D/kinds.o", "@D/kinds.s" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "b0eeb50ba2d9126485b091b0588eb0f923757a8f" },
    { "tessa_abs", "tessa", { TESSA_LE, "-o", "@D/abs.o", "@D/abs.s" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "8a0aac40e9fd86612b1a6b71388e9a4c22376455" },

    // The C program, ELFv1.
    { "v1_dynamic", "zelk", { V1_DYNAMIC, "-o", "@D/v1_dynamic", "@B/crt1.o", "@B/crti.o", CPROG_V1 (), V1_LIBC },
      "3f2af4fdffa61022a46319899d8f8d955f320e37",
      "ba4295d23a317396dbbbbec4ceecc6dd79b5558f" },
    { "v1_dynamic_no_opt", "zelk",
      { V1_DYNAMIC, NO_OPT, "-o", "@D/v1_dynamic_no_opt", "@B/crt1.o", "@B/crti.o", CPROG_V1 (), V1_LIBC },
      "3f2af4fdffa61022a46319899d8f8d955f320e37",
      "38ca8e863ad39c89ef81cc0292d5cc4f1c277cf4" },
    { "v1_pie", "zelk",
      { V1_DYNAMIC, "-pie", "-z", "relro", "-z", "now", "-o", "@D/v1_pie", "@B/Scrt1.o", "@B/crti.o", CPROG_V1 (),
        V1_LIBC },
      "3f2af4fdffa61022a46319899d8f8d955f320e37",
      "9653b6aa5afefd59a599308cedef71f2d1da3ba6" },
    { "v1_shared", "zelk",
      { V1_DYNAMIC, "-shared", "-o", "@D/v1_shared.so", "@B/crti.o", "@1/bignum.ref.o", "@1/value.ref.o",
        "@1/util.ref.o", V1_LIBC },
      "4b25ea346ca4f06955b3ca7cbec925da79f7f073",
      "da51c2865fa9d02920ce9b7d4c791b8f49c64d60" },
    { "v1_gc_sections", "zelk",
      { V1_DYNAMIC, "--gc-sections", "-o", "@D/v1_gc", "@B/crt1.o", "@B/crti.o", CPROG_V1 (), V1_LIBC },
      "3f2af4fdffa61022a46319899d8f8d955f320e37",
      "ef047dbd48b17db937366fc55f29a4cc16af0acd" },
    { "v1_static", "zelk",
      { "-m", "elf64ppc", "-static", "--build-id", "-o", "@D/v1_static", "@B/crt1.o", "@B/crti.o", CPROG_V1 (),
        "@D/ext-runtime1.o", "@B/libc.a", "@B/crtn.o" },
      "c3387a1b4e2d275bcb41e1396997fae4e24bec64",
      "935c6ce5cffe6c06471aefe4c238cde5e026da14" },
    { "v1_static_no_opt", "zelk",
      { "-m", "elf64ppc", "-static", NO_OPT, "-o", "@D/v1_static_no_opt", "@B/crt1.o", "@B/crti.o", CPROG_V1 (),
        "@D/ext-runtime1.o", "@B/libc.a", "@B/crtn.o" },
      "c3387a1b4e2d275bcb41e1396997fae4e24bec64",
      "c9998c02d2a656c63dfce8bacc7b8e633db8348a" },
    { "v1_relocatable", "zelk", { "-m", "elf64ppc", "-r", "-o", "@D/v1.r.o", CPROG_V1 () },
      "b8c2af9983fda8ead00749a919347269b477f7cb",
      "3d3faa49c87ea771685695a71c13a487ba508614" },

    // The C program, ELFv2.
    { "v2_dynamic", "zelk", { V2_DYNAMIC, "-o", "@D/v2_dynamic", "@L/crt1.o", "@L/crti.o", CPROG_V2 (), V2_LIBC },
      "0dca29518a6aa100c4fbe7f4892cfbe7e081a81e",
      "26e5de01e0c559bdd5e5fca21244ee287d2761b6" },
    { "v2_pie", "zelk",
      { V2_DYNAMIC, "-pie", "-o", "@D/v2_pie", "@L/Scrt1.o", "@L/crti.o", CPROG_V2 (), V2_LIBC },
      "0dca29518a6aa100c4fbe7f4892cfbe7e081a81e",
      "803ead241fbdddebfb3cefc98f3e5aa1c199cd21" },
    { "v2_shared", "zelk",
      { V2_DYNAMIC, "-shared", "-o", "@D/v2_shared.so", "@L/crti.o", "@2/bignum.ref.o", "@2/value.ref.o", V2_LIBC },
      "52c922f4389f5017081ec904dc5dfc684523f602",
      "b92f4086b84a58b2974bbdf11772ca05b98f9363" },

    // The sources above.
    { "tls_library", "zelk", { "-m", "elf64ppc", "-EL", "-shared", "-o", "@D/libtls.so", "@D/tls_lib.o" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "aac545ec206f90a8bd5353fbb854f60666e6607a" },
    { "tls_executable", "zelk",
      { V2_DYNAMIC, "-o", "@D/tls.exe", "@D/tls_main.o", "@D/tls_le.o", "@D/libtls.so", "@L/ld64.so.2" },
      "e38a552c0daff5b83e2c16d5ead6ccee83b47303",
      "16566fdafbdd3ba82ba32cb682b409d7304ffbe9" },
    { "tls_executable_no_opt", "zelk",
      { V2_DYNAMIC, "--no-tls-optimize", "-o", "@D/tls_no_opt.exe", "@D/tls_main.o", "@D/tls_le.o", "@D/libtls.so",
        "@L/ld64.so.2" },
      "e38a552c0daff5b83e2c16d5ead6ccee83b47303",
      "4a8137bbd9a280729944ec5cc4295ebfb70ab686" },
    { "tls_shared", "zelk",
      { V2_DYNAMIC, "-shared", "-o", "@D/tls.so", "@D/tls_main.o", "@D/libtls.so", "@L/ld64.so.2" },
      "e38a552c0daff5b83e2c16d5ead6ccee83b47303",
      "744e208aba57a162b9fb179d57df8e5142907af3" },
    { "tls_toc_executable", "zelk",
      { V2_DYNAMIC, "-o", "@D/tls_toc.exe", "@D/tls_toc.o", "@L/ld64.so.2" },
      "e38a552c0daff5b83e2c16d5ead6ccee83b47303",
      "d0fd956a9c782b7d466a7bc5b049a9811dd9f02a" },
    { "kinds_executable", "zelk",
      { V2_DYNAMIC, "-e", "f1", "-o", "@D/kinds.exe", "@D/kinds.o", "@D/abs.o", "@D/libtls.so" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "9724a43aeda213629fdfd0d3fe3b4fdd9cea8aef" },
    { "kinds_executable_no_opt", "zelk",
      { V2_DYNAMIC, NO_OPT, "-e", "f1", "-o", "@D/kinds_no_opt.exe", "@D/kinds.o", "@D/abs.o", "@D/libtls.so" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "c4ad40aeb45809de4f7638d1e478a0204f2412ae" },
    { "kinds_pie", "zelk", { V2_DYNAMIC, "-pie", "-e", "f1", "-o", "@D/kinds.pie", "@D/kinds.o", "@D/libtls.so" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "9134be119851d8e6682c08efcee1d4408342ad77" },
    { "kinds_shared", "zelk", { V2_DYNAMIC, "-shared", "-o", "@D/kinds.so", "@D/kinds.o", "@D/libtls.so" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "ab41fe35680dbbe201794c84866de08dcfa8fd41" },
    { "kinds_gc_sections", "zelk",
      { V2_DYNAMIC, "--gc-sections", "-e", "f1", "-o", "@D/kinds.gc", "@D/kinds.o", "@D/abs.o", "@D/libtls.so" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "0a1eb8aaac6e6198778ad79f1e0f82c4582eccc7" },
    { "kinds_relocatable", "zelk",
      { "-m", "elf64ppc", "-EL", "-r", "-o", "@D/kinds.r.o", "@D/kinds.o", "@D/tls_main.o" },
      "da39a3ee5e6b4b0d3255bfef95601890afd80709",
      "87d27dbb00bf3e8383cfa1965d68f377c84f8ab1" },
  };
  return rows;
}

std::string
expand (const std::string &arg)
{
  static const std::map<std::string, std::string> places = {
    { "@1/", cprog + "/powerpc64-linux-gnu/" },     { "@2/", cprog + "/powerpc64le-linux-gnu/" },
    { "@F/", cprog + "/powerpc64-unknown-freebsd14.4/" }, { "@B/", be_lib }, { "@L/", le_lib },
  };
  // Run in the scratch directory, its files are named without it: the
  // assembler records its input's name.
  if (arg.compare (0, 3, "@D/") == 0)
    return arg.substr (3);
  auto at = places.find (arg.substr (0, 3));
  return at != places.end () ? at->second + arg.substr (3) : arg;
}

// Made outside this test: what clang and Debian gave, and the objects of
// the C runtime routines that clang compiles here.
bool
external_input (const std::string &arg)
{
  return (arg.compare (0, 1, "@") == 0 && arg.compare (0, 3, "@D/") != 0) || arg.compare (0, 7, "@D/ext-") == 0;
}

TEST (zelk_golden, outputs_keep_their_digests)
{
  ASSERT_TRUE (installed ({be_lib + "crt1.o", le_lib + "crt1.o"}));
  scratch_dir dir;
  const std::pair<const char *, const char *> sources[] = {
    { "tls_lib.s", tls_lib_source }, { "tls_main.s", tls_main_source }, { "tls_le.s", tls_le_source },
    { "tls_toc.s", tls_toc_source }, { "kinds.s", kinds_source },       { "abs.s", abs_source },
  };
  for (const auto &[name, text] : sources)
    write_file (dir.file (name), text);
  // The unwinder routines libc.a calls (see c_program_test.cc).
  run_result compiled = run_program ("/usr/bin/clang", { "--target=powerpc64-linux-gnu", "-O2", "-c", "-o",
                                                         dir.file ("ext-runtime1.o"),
                                                         FIXTURE_DIR "/static/runtime.c" });
  ASSERT_EQ (compiled.status, 0) << compiled.err;

  std::string new_rows;
  unsigned skipped = 0;
  for (const golden_row &row : golden_rows ())
    {
      SCOPED_TRACE (row.name);
      std::vector<std::string> args;
      std::string inputs;
      std::string output;
      for (size_t i = 0; i < row.args.size (); i++)
        {
          args.push_back (expand (row.args[i]));
          std::string path = row.args[i].compare (0, 3, "@D/") == 0 ? dir.file (args.back ()) : args.back ();
          if (external_input (row.args[i]))
            inputs += hex_sha1 (read_file (path));
          if (i > 0 && row.args[i - 1] == "-o")
            output = path;
        }
      std::string inputs_sha1 = hex_sha1 (inputs);
      run_options in_dir;
      in_dir.cwd = dir.path ();
      run_result r = run_program (program_path (row.program), args, in_dir);
      ASSERT_EQ (r.status, 0) << r.err;
      std::string output_sha1 = hex_sha1 (read_file (output));
      new_rows += std::string ("    ") + row.name + ": \"" + inputs_sha1 + "\", \"" + output_sha1 + "\"\n";
      if (inputs_sha1 != row.inputs_sha1)
        {
          skipped++;
          continue;
        }
      EXPECT_EQ (output_sha1, row.output_sha1);
    }
  if (HasFailure () || skipped != 0)
    std::printf ("The digests of this tree's outputs (inputs, output):\n%s", new_rows.c_str ());
  if (skipped != 0 && !HasFailure ())
    GTEST_SKIP () << skipped << " rows have inputs other than those their digests were taken from";
}
}

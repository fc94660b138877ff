// 32-bit PowerPC TLS code whose relocations point past the end of their
// section (offsets patched into objects of llvm-mc): the TLS optimisation
// and the instruction rewrites read and write nothing outside the section,
// and the link fails with a message instead of crashing; so do plain code
// and data fields. Kept in a file of
// its own so that the sanitizer build of the hostile-input tests compiles
// nothing else of the TLS tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"
#include "zelk-suite.h"

namespace
{
const char triple[] = "powerpc-linux-gnu";

uint32_t
get_be32 (const std::string &b, size_t at)
{
  return (uint32_t) (uint8_t) b[at] << 24 | (uint32_t) (uint8_t) b[at + 1] << 16 | (uint32_t) (uint8_t) b[at + 2] << 8
         | (uint8_t) b[at + 3];
}

uint16_t
get_be16 (const std::string &b, size_t at)
{
  return (uint16_t) ((uint8_t) b[at] << 8 | (uint8_t) b[at + 1]);
}

// Moves every relocation of a type in TYPES of the big-endian ELF32
// object BYTES to offset 0xfffffff0.
void
move_relocations (std::string &bytes, const std::vector<unsigned> &types)
{
  ASSERT_GE (bytes.size (), 52u);
  uint32_t shoff = get_be32 (bytes, 0x20);
  uint16_t shentsize = get_be16 (bytes, 0x2e);
  uint16_t shnum = get_be16 (bytes, 0x30);
  ASSERT_LE ((uint64_t) shoff + (uint64_t) shentsize * shnum, bytes.size ());
  unsigned moved = 0;
  for (unsigned i = 0; i < shnum; i++)
    {
      size_t header = shoff + (size_t) i * shentsize;
      if (get_be32 (bytes, header + 4) != 4)   // SHT_RELA
        continue;
      uint32_t offset = get_be32 (bytes, header + 16);
      uint32_t size = get_be32 (bytes, header + 20);
      ASSERT_LE ((uint64_t) offset + size, bytes.size ());
      for (uint32_t at = offset; at + 12 <= offset + size; at += 12)
        for (unsigned type : types)
          if ((get_be32 (bytes, at + 4) & 0xff) == type)
            {
              bytes.replace (at, 4, "\xff\xff\xff\xf0", 4);
              moved++;
            }
    }
  EXPECT_NE (moved, 0u);
}

class Ppc32TlsDamaged : public zelk_suite
{
};

struct damaged_case
{
  const char *title;
  const char *source;
  std::vector<unsigned> types;
  const char *err_start;        // the first message, "%P" for zelk
  std::vector<std::string> options = {};
};

const char ie_source[] = "  .text\n  .globl _start\n_start:\n  lwz 9,x@got@tprel(30)\n  add 9,9,x@tls\n  blr\n"
                         "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n";
const char gd_source[] = "  .text\n  .globl _start\n_start:\n  addi 3,30,x@got@tlsgd\n  bl __tls_get_addr(x@tlsgd)\n"
                         "  addi 3,30,x@got@tlsld\n  bl __tls_get_addr(x@tlsld)\n  blr\n"
                         "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n";
const char le_source[] = "  .text\n  .globl _start\n_start:\n  addis 9,2,x@tprel@ha\n  addi 9,9,x@tprel@l\n  blr\n"
                         "  .section .tbss,\"awT\",@nobits\n  .globl x\nx:\n  .long 0\n";

const char plain_source[] = "  .text\n  .globl _start\n_start:\n  bl g\n  lwz 3,x@got(30)\n  blr\n"
                            "  .section .text.g,\"ax\",@progbits\n  .globl g\ng:\n  blr\n"
                            "  .data\n  .globl x\nx:\n  .long g\n";

const damaged_case damaged_cases[] = {
  // R_PPC_TLS (67) and R_PPC_GOT_TPREL16 (87).
  { "initial exec", ie_source, { 67, 87 },
    "x.o: in function `_start':\n(.text+0xfffffff0): R_PPC_GOT_TPREL16 reloc against `x' has no GOT entry\n" },
  // The markers (95, 96), the set-ups (79, 83) and the calls (10).
  { "general and local dynamic", gd_source, { 95, 96, 79, 83, 10 },
    "x.o: in function `_start':\n(.text+0xfffffff0): R_PPC_GOT_TLSGD16 reloc against `x' has no GOT entry\n" },
  // R_PPC_TPREL16_HA (72), whose instruction the optimisation reads.
  { "local exec", le_source, { 72 }, "%P: x.o(.text+0xfffffff0): R_PPC_TPREL16_HA lies outside the section\n" },
  // R_PPC_REL24 (10) and R_PPC_GOT16 (14); R_PPC_ADDR32 (1), which in a
  // library also takes the dynamic-relocation path.
  { "plain code fields", plain_source, { 10, 14 },
    "x.o: in function `_start':\n(.text+0xfffffff0): R_PPC_REL24 reloc against `g': error 4\n" },
  { "a data word of a library", plain_source, { 1 },
    "x.o: in function `x':\n(.data+0xfffffff0): R_PPC_ADDR32 reloc against `g': error 4\n", { "-shared" } },
};

TEST_F (Ppc32TlsDamaged, RelocationsPastTheSectionFailTheLinkCleanly)
{
  for (const damaged_case &c : damaged_cases)
    {
      SCOPED_TRACE (c.title);
      assemble ("x.o", c.source, triple);
      std::string bytes = read_file (file ("x.o"));
      move_relocations (bytes, c.types);
      write_file (file ("x.o"), bytes);
      std::vector<std::string> args = { "-m", "elf32ppc" };
      args.insert (args.end (), c.options.begin (), c.options.end ());
      args.insert (args.end (), { "x.o", "/usr/powerpc-linux-gnu/lib/ld.so.1", "-o", "x" });
      run_result linked = run_program (program_path ("zelk"), args, { "", {}, dir_->path () });
      EXPECT_EQ (linked.status, 1) << linked.err;
      EXPECT_EQ (linked.err.rfind (zelk_test_expand (c.err_start), 0), 0u) << linked.err;
    }
}
}

// What the ELF back end's link hooks do to a 64-bit PowerPC output, seen
// through the built zelk and llvm-readelf: the inputs' program-property
// notes merged into one, a position-independent executable placed at a
// fixed address written as ET_EXEC.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

constexpr const char start_source[] = "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n"
                                      "_start:\n\tblr\n";

// A property note with one property of TYPE whose data is DATA (".quad"
// or ".long" plus value); size is that data's byte count.
std::string
property_note (const std::string &type, unsigned size, const std::string &data)
{
  unsigned padded = (size + 7) & ~7u;
  return "\t.section .note.gnu.property,\"a\",@note\n\t.p2align 3\n\t.long 4\n\t.long "
         + std::to_string (8 + padded) + "\n\t.long 5\n\t.asciz \"GNU\"\n\t.long " + type + "\n\t.long "
         + std::to_string (size) + "\n\t" + data + "\n\t.p2align 3\n";
}

// Inputs' property notes merged into the output's one note: the stack
// size is the largest asked for, feature bits that not every input has
// are dropped, and an output whose properties all merged away has neither
// the note nor its program header.
TEST (zelk_elf_link_hooks, property_notes_merged)
{
  struct merge_case
  {
    const char *name;
    std::vector<std::string> args;
    const char *note;  // the text llvm-readelf -n shows of the property, or null for no note
  };
  const merge_case cases[] = {
    { "larger stack size wins", { "big.o", "small.o" }, "stack size: 0x200000" },
    { "larger stack size wins, other order", { "small.o", "big.o" }, "stack size: 0x200000" },
    { "-z stack-size above both", { "-z", "stack-size=0x300000", "small.o", "big.o" }, "stack size: 0x300000" },
    { "-z stack-size below both", { "-z", "stack-size=0x1000", "small.o", "big.o" }, "stack size: 0x200000" },
    { "-z stack-size alone gives no note", { "-z", "stack-size=0x300000", "plain.o" }, nullptr },
    { "AND bits one input lacks", { "and.o", "plain.o" }, nullptr },
    // The two inputs' bits 0x1 and 0x3 leave 0x1.
    { "AND bits every input has", { "and.o", "and2.o" }, "b0000000 00000004 00000001 00000000" },
  };
  fixture f;
  f.assemble ("start", start_source);
  f.assemble ("small", property_note ("1", 8, ".quad 0x100000"));
  f.assemble ("big", property_note ("1", 8, ".quad 0x200000"));
  f.assemble ("plain", "\t.data\n\t.quad 1\n");
  f.assemble ("and", std::string (start_source) + property_note ("0xb0000000", 4, ".long 1"));
  f.assemble ("and2", property_note ("0xb0000000", 4, ".long 3"));
  for (const merge_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      // and.o holds the entry point itself: an input without the AND
      // property would take it away.
      std::vector<std::string> args = c.args;
      if (c.args[0] != "and.o")
        args.insert (args.begin (), "start.o");
      args.insert (args.end (), { "-o", "out" });
      f.link (args);
      std::string z = f.listing ("/usr/bin/llvm-readelf", { "-S", "-l", "-n", "out" });
      if (c.note != nullptr)
        z += f.listing ("/usr/bin/llvm-readelf", { "-x", ".note.gnu.property", "out" });
      if (c.note == nullptr)
        {
          EXPECT_EQ (z.find (".note.gnu.property"), std::string::npos) << z;
          EXPECT_EQ (z.find ("GNU_PROPERTY"), std::string::npos) << z;
          continue;
        }
      EXPECT_NE (z.find (c.note), std::string::npos) << z;
      EXPECT_EQ (section_of (z, ".note.gnu.property").size, 32u) << z;
      EXPECT_NE (z.find ("GNU_PROPERTY"), std::string::npos) << z;
      // One note: every input's own note left the output.
      size_t first = z.find ("NT_GNU_PROPERTY_TYPE_0");
      ASSERT_NE (first, std::string::npos) << z;
      EXPECT_EQ (z.find ("NT_GNU_PROPERTY_TYPE_0", first + 1), std::string::npos) << z;
    }
}
}

namespace
{
// A position-independent executable keeps ET_DYN only while its first
// load segment may be placed anywhere: one bound to a fixed address by
// -Ttext-segment is an ET_EXEC.
TEST (zelk_elf_link_hooks, fixed_address_pie_is_exec)
{
  struct type_case
  {
    std::vector<std::string> args;
    const char *type;
  };
  const type_case cases[] = {
    { { "-pie" }, "DYN (Shared object file)" },
    { { "-pie", "-Ttext-segment=0x10000000" }, "EXEC (Executable file)" },
    { { "-Ttext-segment=0x10000000" }, "EXEC (Executable file)" },
  };
  fixture f;
  f.assemble ("start", start_source);
  for (const type_case &c : cases)
    {
      std::vector<std::string> args = c.args;
      args.insert (args.end (), { "start.o", "-o", "out" });
      f.link (args);
      std::string h = f.listing ("/usr/bin/llvm-readelf", { "-h", "out" });
      EXPECT_NE (h.find (std::string ("Type:                              ") + c.type), std::string::npos)
        << c.args.back () << "\n" << h;
    }
}

// The section symbols of a shared library's .dynsym: relative relocations
// against code, read-only data and writable data need at most one
// read-only and one writable section to stand for them all.
TEST (zelk_elf_link_hooks, shared_library_index_sections)
{
  fixture f;
  f.assemble ("lib", "\t.abiversion 2\n\t.text\nf:\n\tblr\n\t.section .rodata,\"a\"\nr:\t.quad 1\n"
                     "\t.section .data.rel.ro,\"aw\"\n\t.quad f\n\t.quad r\n"
                     "\t.data\nd:\t.quad f\n\t.quad r\n\t.quad d\n\t.section .tdata,\"awT\",@progbits\n\t.quad 2\n");
  f.link ({ "-shared", "lib.o", "-o", "lib.so" });
  std::string z = f.listing ("/usr/bin/llvm-readelf", { "--dyn-syms", "-r", "lib.so" });
  unsigned section_symbols = 0;
  for (const std::string &line : lines_of (z))
    if (line.find (" SECTION ") != std::string::npos)
      section_symbols++;
  EXPECT_LE (section_symbols, 2u) << z;
  EXPECT_NE (z.find ("R_PPC64_RELATIVE"), std::string::npos) << z;
}
}

namespace
{
// --version-exports-section: the names an input lists in .exports are the
// globals of the named version, every other symbol is local to it, and
// the .exports section itself does not reach the output.
TEST (zelk_elf_link_hooks, version_exports_section)
{
  fixture f;
  f.assemble ("lib", "\t.abiversion 2\n\t.text\n\t.globl foo\n\t.type foo,@function\nfoo:\n\tblr\n"
                     "\t.globl bar\n\t.type bar,@function\nbar:\n\tblr\n"
                     "\t.section .exports,\"\",@progbits\n\t.asciz \"foo\"\n");
  f.link ({ "-shared", "--version-exports-section=V1", "lib.o", "-o", "lib.so" });
  std::string z = f.listing ("/usr/bin/llvm-readelf", { "-S", "--dyn-syms", "lib.so" });
  EXPECT_NE (z.find (" foo@@V1"), std::string::npos) << z;
  EXPECT_EQ (z.find (" bar"), std::string::npos) << z;
  EXPECT_EQ (z.find (".exports"), std::string::npos) << z;
}
}

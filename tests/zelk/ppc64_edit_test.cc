// The 64-bit PowerPC edits zelk runs before sizing, on objects clang and
// llvm-mc made, linked under -T scripts: thread-local accesses of an
// executable relaxed (general dynamic to local exec or initial exec), the
// notes that turn relaxation off, and ELFv1 ".opd" editing (dead
// descriptors removed, the last 16-byte entry padded, entries widened).
// Code is read back with llvm-objdump -d, next to ld.lld's output where
// ld.lld links the same input.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");
const char elfv2[] = "powerpc64-unknown-freebsd14.4";
const char elfv1[] = "powerpc64-linux-gnu";

const char script[] = R"(OUTPUT_ARCH(powerpc:common64)
SECTIONS { . = 0x10000000; .text : { *(.text) *(.text.*) } . = ALIGN(0x10000);
  .tdata : { *(.tdata) } .tbss : { *(.tbss) } .opd : { *(.opd) } .data : { *(.data) }
  .got : { *(.got) *(.toc) } .bss : { *(.bss) } }
)";

// Reads tv (first in the TLS block), far_tv (64 KiB further) and ext_tv,
// which a shared library defines.
const char tls_c[] = R"(__thread int tv = 40;
__thread char pad[0x10000] = { 1 };
__thread int far_tv = 2;
extern __thread int ext_tv;
int get (void) { return tv; }
int get_far (void) { return far_tv + pad[0]; }
int get_ext (void) { return ext_tv; }
)";

const char ext_c[] = "__thread int ext_tv = 2;\n";

// A C library would define __tls_get_addr; here the program does.
const char start_s[] = R"(  .abiversion 2
  .text
  .globl _start
_start:
  bl get
  nop
  li 0, 1
  sc
  .globl __tls_get_addr
  .hidden __tls_get_addr
__tls_get_addr:
  blr
)";

class Ppc64Edit : public ::testing::Test
{
protected:
  static void
  SetUpTestSuite ()
  {
    dir_ = new scratch_dir ();
    write_file (dir_->file ("s.ld"), script);
  }

  static void
  TearDownTestSuite ()
  {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string
  tool (const std::string &name, const std::vector<std::string> &args)
  {
    run_result r = run_program ("/usr/bin/" + name, args, { "", {}, dir_->path () });
    EXPECT_EQ (r.status, 0) << name << ": " << r.err;
    return r.out;
  }

  static void
  assemble (const std::string &name, const std::string &source, const char *triple = elfv2)
  {
    write_file (dir_->file (name + ".s"), source);
    tool ("llvm-mc", { std::string ("--triple=") + triple, "-filetype=obj", name + ".s", "-o", name });
  }

  static void
  compile (const std::string &name, const std::string &source, const std::vector<std::string> &flags,
           const char *triple = elfv2, const char *language = "c")
  {
    write_file (dir_->file (name + ".src"), source);
    std::vector<std::string> args = { std::string ("--target=") + triple, "-O2", "-fPIC", "-c", "-x", language,
                                      name + ".src", "-o", name };
    args.insert (args.end (), flags.begin (), flags.end ());
    tool ("clang", args);
  }

  static run_result
  link (std::vector<std::string> args)
  {
    args.insert (args.end (), { "-T", "s.ld" });
    return run_program (zelk, args, { "", {}, dir_->path () });
  }

  // The instructions of FUNCTION, "mnemonic operands" a line.
  static std::vector<std::string>
  code_of (const std::string &file, const std::string &function)
  {
    std::istringstream in (tool ("llvm-objdump", { "-d", "--no-show-raw-insn", file }));
    std::vector<std::string> out;
    bool inside = false;
    for (std::string line; std::getline (in, line);)
      {
        if (line.find (" <" + function + ">:") != std::string::npos)
          inside = true;
        else if (inside && line.empty ())
          break;
        else if (inside)
          {
            size_t colon = line.find (':');
            std::string insn = colon == std::string::npos ? line : line.substr (colon + 1);
            size_t start = insn.find_first_not_of (" \t");
            if (start != std::string::npos)
              out.push_back (insn.substr (start));
          }
      }
    return out;
  }

  static bool
  has (const std::vector<std::string> &code, const std::string &prefix)
  {
    for (const std::string &insn : code)
      if (insn.rfind (prefix, 0) == 0)
        return true;
    return false;
  }

  // Field FIELD (1 address, 3 size) of section NAME's header line in
  // FILE, -1 when the section is missing.
  static long
  section_field (const std::string &file, const std::string &name, int field)
  {
    std::istringstream in (tool ("llvm-readelf", { "-S", "-W", file }));
    for (std::string line; std::getline (in, line);)
      {
        size_t close = line.find ("] ");
        if (close == std::string::npos)
          continue;
        std::istringstream w (line.substr (close + 2));
        std::string n, f[4];
        w >> n >> f[0] >> f[1] >> f[2] >> f[3];
        if (n == name)
          return std::stol (f[field], nullptr, 16);
      }
    return -1;
  }

  static long section_size (const std::string &file, const std::string &name) { return section_field (file, name, 3); }
  static unsigned long
  section_address (const std::string &file, const std::string &name)
  {
    return (unsigned long) section_field (file, name, 1);
  }

  // The big-endian doubleword at ADDRESS of section NAME.
  static unsigned long
  word_at (const std::string &file, const std::string &name, unsigned long address)
  {
    std::istringstream in (tool ("llvm-readelf", { "-x", name, file }));
    std::string bytes;
    unsigned long base = 0;
    bool first = true;
    for (std::string line; std::getline (in, line);)
      {
        std::istringstream w (line);
        std::string at;
        w >> at;
        if (at.rfind ("0x", 0) != 0)
          continue;
        if (first)
          base = std::stoul (at, nullptr, 16);
        first = false;
        for (int i = 0; i < 4; i++)
          {
            std::string group;
            if (w >> group && group.size () == 8)
              bytes += group;
          }
      }
    if (address < base || (address - base + 8) * 2 > bytes.size ())
      return 0;
    return std::stoul (bytes.substr ((address - base) * 2, 16), nullptr, 16);
  }

  static scratch_dir *dir_;
};

scratch_dir *Ppc64Edit::dir_;

TEST_F (Ppc64Edit, ExecutablesRelaxThreadLocalAccesses)
{
  compile ("tls.o", tls_c, {});
  compile ("ext.o", ext_c, {});
  assemble ("start.o", start_s);
  tool ("ld.lld", { "-shared", "ext.o", "-o", "libext.so" });

  run_result r = link ({ "start.o", "tls.o", "libext.so", "-o", "z.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  tool ("ld.lld", { "start.o", "tls.o", "libext.so", "-T", "s.ld", "-o", "l.out" });

  // A symbol defined here: the thread pointer r13 plus an offset, no call.
  // Near the thread pointer the high part goes too.
  for (const char *out : { "z.out", "l.out" })
    {
      SCOPED_TRACE (out);
      std::vector<std::string> far = code_of (out, "get_far");
      EXPECT_FALSE (has (far, "bl "));
      EXPECT_TRUE (has (far, "addis 3, 13, 1"));
      EXPECT_TRUE (has (far, "addi 3, 3, -28668"));
      std::vector<std::string> ext = code_of (out, "get_ext");
      EXPECT_FALSE (has (ext, "bl "));
      EXPECT_TRUE (has (ext, "add 3, 3, 13"));
    }
  std::vector<std::string> near = code_of ("z.out", "get");
  EXPECT_FALSE (has (near, "bl "));
  EXPECT_TRUE (has (near, "addi 3, 13, -28672"));

  // The library's symbol through one GOT word with its TP offset.
  std::string relocs = tool ("llvm-readelf", { "-r", "z.out" });
  EXPECT_NE (relocs.find ("R_PPC64_TPREL64"), std::string::npos) << relocs;
  EXPECT_EQ (relocs.find ("R_PPC64_DTPMOD64"), std::string::npos) << relocs;
  EXPECT_EQ (relocs.find ("R_PPC64_TPREL64"), relocs.rfind ("R_PPC64_TPREL64")) << relocs;

  // Without relaxation, and in a shared library, the calls stay.
  r = link ({ "--no-tls-optimize", "start.o", "tls.o", "libext.so", "-o", "n.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  // The argument stays the GOT address (one addi from r2 once the TOC
  // edit finds the GOT near enough).
  EXPECT_TRUE (has (code_of ("n.out", "get"), "bl "));
  EXPECT_TRUE (has (code_of ("n.out", "get"), "addis 3, 2, ") || has (code_of ("n.out", "get"), "addi 3, 2, "));
  assemble ("tga.o", "  .abiversion 2\n  .text\n" + std::string (start_s).substr (std::string (start_s).find ("  .globl __tls")));
  r = link ({ "-shared", "tga.o", "tls.o", "ext.o", "-o", "z.so" });
  ASSERT_EQ (r.status, 0) << r.err;
  for (const char *f : { "get", "get_ext" })
    {
      std::vector<std::string> code = code_of ("z.so", f);
      EXPECT_TRUE (has (code, "bl ")) << f;
      EXPECT_TRUE (has (code, "addis 3, 2, ") || has (code, "addi 3, 2, ")) << f;
    }
  EXPECT_NE (tool ("llvm-readelf", { "-r", "z.so" }).find ("R_PPC64_DTPMOD64"), std::string::npos);
}

// Code the relaxation cannot follow turns it off with a note; the link
// goes on and the code stays as it was written.
TEST_F (Ppc64Edit, SequencesItCannotFollowTurnRelaxationOff)
{
  struct note_case
  {
    const char *name;
    const char *source;
    const char *note;
    const char *kept;                   // an instruction of `get' left alone
  };
  const note_case cases[] = {
    { "call without argument",
      R"(  .text
  .globl get
get:
  addis 3, 2, tv@got@tlsgd@ha
  addi 3, 3, tv@got@tlsgd@l
  bl __tls_get_addr
  nop
  li 3, 0
  bl __tls_get_addr
  nop
  blr
)",
      "(.text+0x14) __tls_get_addr lost arg, TLS optimization disabled\n", "bl " },
    { "argument without call",
      R"(  .text
  .globl get
get:
  addis 3, 2, tv@got@tlsgd@ha
  addi 3, 3, tv@got@tlsgd@l
  addis 4, 2, tv@got@tlsgd@ha
  bl __tls_get_addr
  nop
  blr
)",
      "(.text+0x6) arg lost __tls_get_addr, TLS optimization disabled\n", "addi 3, " },
    { "thread pointer in another register",
      R"(  .text
  .globl get
get:
  addis 9, 12, tv@tprel@ha
  addi 3, 13, tv@tprel@l
  addis 3, 13, tv@tprel@ha
  addi 3, 3, tv@tprel@l
  blr
)",
      "(.text+0x2): warning: R_PPC64_TPREL16_HA unexpected insn 0x3d2c0000.\n", "addis 3, 13, 0" },
  };
  const std::string tdata = "  .section .tdata,\"awT\",@progbits\n  .globl tv\ntv: .long 5\n";
  assemble ("start.o", start_s);
  for (const note_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      assemble ("n.o", std::string ("  .abiversion 2\n") + c.source + tdata);
      run_result r = link ({ "start.o", "n.o", "-o", "n.out" });
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_NE ((r.out + r.err).find (c.note), std::string::npos) << r.out << r.err;
      EXPECT_TRUE (has (code_of ("n.out", "get"), c.kept));
      run_result plain = link ({ "--no-tls-optimize", "start.o", "n.o", "-o", "p.out" });
      ASSERT_EQ (plain.status, 0) << plain.err;
      EXPECT_EQ (plain.out + plain.err, "");
      EXPECT_EQ (section_size ("n.out", ".got"), section_size ("p.out", ".got"));
      EXPECT_EQ (code_of ("n.out", "get"), code_of ("p.out", "get"));
    }
}

// ELFv1 descriptors: an inline function both objects define keeps one
// descriptor; the rest move up with their symbols.
TEST_F (Ppc64Edit, DeadDescriptorsLeaveOpd)
{
  const std::string f = "inline int f (int a) { return a + 1; }\n";
  compile ("x.o", f + "int use1 (int x) { return f (x); }\n", { "-O0" }, elfv1, "c++");
  compile ("y.o", f + "int use2 (int x) { return f (x) * 2; }\n", { "-O0" }, elfv1, "c++");
  run_result r = link ({ "x.o", "y.o", "-o", "o.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  r = link ({ "--no-opd-optimize", "x.o", "y.o", "-o", "k.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (section_size ("k.out", ".opd"), 4 * 24);
  EXPECT_EQ (section_size ("o.out", ".opd"), 3 * 24);

  // use2's descriptor follows use1's and f's, and holds use2's code
  // address.
  std::string symbols = tool ("llvm-readelf", { "-s", "-W", "o.out" });
  auto value_of = [&] (const std::string &name) {
    std::istringstream in (symbols);
    for (std::string line; std::getline (in, line);)
      if (line.size () > name.size () && line.compare (line.size () - name.size () - 1, std::string::npos, " " + name) == 0)
        {
          std::istringstream w (line);
          std::string index, value;
          w >> index >> value;
          return std::stoul (value, nullptr, 16);
        }
    return 0ul;
  };
  unsigned long use1 = value_of ("_Z4use1i");
  unsigned long use2 = value_of ("_Z4use2i");
  ASSERT_NE (use1, 0ul);
  EXPECT_EQ (use2, use1 + 48);
  // y.o's code follows x.o's .text.
  unsigned long text = section_address ("o.out", ".text");
  EXPECT_EQ (word_at ("o.out", ".opd", use2), text + (unsigned long) section_size ("x.o", ".text"));
  EXPECT_EQ (word_at ("o.out", ".opd", use1), text);
}

// The shape of .opd: a last 16-byte entry grows by 8 bytes in a final link
// (not with -r), --non-overlapping-opd makes every entry 24 bytes, and an
// .opd that is no regular array is reported and left as it is.
TEST_F (Ppc64Edit, OpdEntriesKeepTheirShape)
{
  const std::string two = R"(  .text
.Lf: blr
.Lg: blr
  .section .opd,"aw",@progbits
  .p2align 3
  .globl f
f: .quad .Lf, .TOC.@tocbase
  .globl g
g: .quad .Lg, .TOC.@tocbase
)";
  assemble ("two.o", two, elfv1);
  struct shape_case
  {
    std::vector<std::string> args;
    long size;
  };
  const shape_case cases[] = {
    { { "two.o", "-o", "t.out" }, 40 },
    { { "-r", "two.o", "-o", "t.out" }, 32 },
    { { "--non-overlapping-opd", "two.o", "-o", "t.out" }, 48 },
  };
  for (const shape_case &c : cases)
    {
      SCOPED_TRACE (c.args[0]);
      run_result r = link (c.args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (section_size ("t.out", ".opd"), c.size);
    }

  // A gap between two descriptors.
  assemble ("bad.o", R"(  .text
.Lf: blr
.Lg: blr
  .section .opd,"aw",@progbits
  .p2align 3
  .globl f
f: .quad .Lf, .TOC.@tocbase, 0
  .quad 0
  .globl g
g: .quad .Lg, .TOC.@tocbase, 0
)",
            elfv1);
  run_result r = link ({ "--non-overlapping-opd", "bad.o", "-o", "b.out" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.err.find ("bad.o: .opd is not a regular array of opd entries"), std::string::npos) << r.err;
  EXPECT_EQ (section_size ("b.out", ".opd"), 56);
}
}

// How 64-bit PowerPC input symbols enter a link through the built zelk: an
// ELFv1 object may not carry a local entry point, a variable placed in
// .toc itself keeps .toc out of the read-only-after-relocation .got, and a
// reference to an ELFv1 code symbol ".foo" loads the archive member that
// defines the descriptor "foo".
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

struct input_case
{
  const char *name;
  std::vector<std::pair<std::string, std::string>> sources;  // object name, source (ELFv1 when it says so)
  std::vector<std::string> args;
  int status;
  std::string err;       // exact standard error, "%P" standing for zelk
  const char *listed;    // text llvm-readelf -S -s shows of the output, when it links
};

std::string
expand (const std::string &text)
{
  std::string r;
  for (size_t at = 0, next; at < text.size (); at = next + 2)
    {
      next = text.find ("%P", at);
      if (next == std::string::npos)
        return r + text.substr (at);
      r += text.substr (at, next - at) + zelk;
    }
  return r;
}

const input_case cases[] = {
  { "local entry point in an ELFv1 object",
    { { "v1", "\t.abiversion 1\n\t.text\n\t.globl f\n\t.type f,@function\nf:\n\tnop\n\tnop\n\t.localentry f, 8\n"
              "\tblr\n" } },
    { "-m", "elf64ppc", "v1.o", "-o", "out" }, 1,
    "%P: symbol 'f' has invalid st_other for ABI version 1\n%P: v1.o: error adding symbols: bad value\n", nullptr },
  { "variable in .toc with -z relro",
    { { "toc", "\t.abiversion 2\n\t.text\n\t.globl _start\n_start:\n\taddis 3,2,.LC0@toc@ha\n"
               "\tld 3,.LC0@toc@l(3)\n\tblr\n\t.section .toc,\"aw\"\n.LC0:\t.tc v[TC],v\n"
               "\t.globl tv\n\t.type tv,@object\ntv:\t.quad 7\n\t.data\nv:\t.quad 1\n" } },
    { "-z", "relro", "toc.o", "-o", "out" }, 0, "", "] .toc " },
  { "ELFv1 code symbol found through the archive's descriptor",
    { { "foo", "\t.abiversion 1\n\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl foo\n\t.type foo,@function\n"
               "foo:\n\t.quad .Lfoo,.TOC.@tocbase,0\n\t.text\n.Lfoo:\n\tli 3,7\n\tblr\n" },
      { "main", "\t.abiversion 1\n\t.section .opd,\"aw\"\n\t.p2align 3\n\t.globl _start\n_start:\n"
                "\t.quad .L_start,.TOC.@tocbase,0\n\t.text\n.L_start:\n\tbl .foo\n\tnop\n\tblr\n" } },
    { "-m", "elf64ppc", "main.o", "libfoo.a", "-o", "out" }, 0, "", "FUNC    GLOBAL DEFAULT     3 foo" },
};

TEST (zelk_ppc64_symbol_input, symbols_entering_the_link)
{
  for (const input_case &c : cases)
    {
      SCOPED_TRACE (c.name);
      fixture f;
      for (const auto &[name, source] : c.sources)
        {
          f.assemble (name, source, source.find (".abiversion 1") != std::string::npos ? elfv1 : elfv2);
          // foo.o is linked from an archive.
          if (name == "foo")
            {
              ASSERT_EQ (f.tool ("/usr/bin/llvm-ar", { "rcs", "libfoo.a", "foo.o" }).status, 0);
            }
        }
      run_result r = f.tool (zelk, c.args);
      EXPECT_EQ (r.status, c.status);
      EXPECT_EQ (r.err, expand (c.err));
      if (c.listed != nullptr && r.status == 0)
        {
          std::string z = f.listing ("/usr/bin/llvm-readelf", { "-S", "-s", "out" });
          EXPECT_NE (z.find (c.listed), std::string::npos) << z;
        }
    }
}
}

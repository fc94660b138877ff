// ELFv1 function pointers in data: an address constant naming a function
// whose descriptor lies in a shared library's .opd, or a shared library's
// own preemptible function, is left to the loader as R_PPC64_ADDR64
// against the symbol; only the words of a descriptor in .opd itself
// resolve to the output's own code. Then the same through clang: a C
// program calling puts through a pointer, and a C++ program writing to
// std::cout and catching an exception (whose personality routine is
// reached through such a pointer), run under qemu-ppc64.
#include <gtest/gtest.h>
#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ppc64_listings.h"

namespace
{
using namespace ppc64_listings;

// f is a descriptor with local code, g one whose code .g is global (the
// older ELFv1 spelling); own points at f.
constexpr const char library_source[] = "\t.section .opd,\"aw\",@progbits\n\t.p2align 3\n\t.globl f, g\n"
                                        "\t.type f,@function\n\t.type g,@function\n"
                                        "f:\t.quad .Lf, .TOC.@tocbase, 0\n"
                                        "g:\t.quad .g, .TOC.@tocbase, 0\n"
                                        "\t.text\n.Lf:\tblr\n\t.globl .g\n\t.type .g,@function\n.g:\tblr\n"
                                        "\t.data\n\t.p2align 3\n\t.globl own\nown:\t.quad f\n";

// Pointers to the library's f from .toc, .data and .data.rel.ro.
constexpr const char program_source[] = "\t.section .opd,\"aw\",@progbits\n\t.p2align 3\n\t.globl _start\n"
                                        "_start:\t.quad .Lstart, .TOC.@tocbase, 0\n"
                                        "\t.text\n.Lstart:\n\taddis 3,2,in_toc@toc@ha\n\tld 3,in_toc@toc@l(3)\n\tblr\n"
                                        "\t.section .toc,\"aw\",@progbits\nin_toc:\t.quad f\n"
                                        "\t.data\n\t.p2align 3\n\t.globl in_data\nin_data:\t.quad f\n"
                                        "\t.section .data.rel.ro,\"aw\",@progbits\n\t.p2align 3\n"
                                        "\t.globl in_relro\nin_relro:\t.quad f+16\n";

// The value of each symbol of an llvm-readelf -s listing.
std::map<std::string, uint64_t>
symbol_values (const std::string &listing)
{
  std::map<std::string, uint64_t> values;
  for (const std::string &line : lines_of (listing))
    {
      std::vector<std::string> w = words_of (line);
      if (w.size () == 8 && w[0] != "Num:" && w[0].back () == ':')
        values[w[7]] = hex_value (w[1]);
    }
  return values;
}

// The dynamic relocation at ADDRESS of an llvm-readelf -r listing as
// "TYPE SYMBOL + ADDEND", or "TYPE ADDEND" without a symbol; "none".
std::string
relocation_at (const std::string &listing, uint64_t address)
{
  for (const std::string &line : lines_of (listing))
    {
      std::vector<std::string> w = words_of (line);
      if (w.size () < 3 || w[0].size () != 16 || w[2].rfind ("R_PPC64_", 0) != 0 || hex_value (w[0]) != address)
        continue;
      std::string text = w[2];
      // With a symbol its value comes first and is left out.
      for (size_t i = w.size () == 7 ? 4 : 3; i < w.size (); i++)
        text += " " + w[i];
      return text;
    }
  return "none";
}

std::string
hex (uint64_t value)
{
  char text[20];
  snprintf (text, sizeof text, "%llx", (unsigned long long) value);
  return text;
}

TEST (zelk_ppc64_function_pointer, elfv1_address_constants_of_library_functions)
{
  fixture f;
  f.assemble ("lib", library_source, elfv1);
  f.assemble ("main", program_source, elfv1);
  struct output
  {
    const char *name;
    std::vector<std::string> args;
  };
  // The library comes first: the programs link against it.
  const output outputs[] = {
    { "lib.so", { "-shared", "lib.o" } },
    { "packed.so", { "-shared", "-z", "pack-relative-relocs", "lib.o" } },
    { "exe", { "main.o", "lib.so" } },
    { "pie", { "-pie", "main.o", "lib.so" } },
  };
  std::map<std::string, std::string> relocs;
  std::map<std::string, std::map<std::string, uint64_t>> symbols;
  for (const output &o : outputs)
    {
      SCOPED_TRACE (o.name);
      std::vector<std::string> args = o.args;
      args.insert (args.end (), { "-o", o.name });
      run_result r = f.tool (zelk, args);
      EXPECT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "");
      if (r.status != 0)
        continue;
      relocs[o.name] = f.listing ("/usr/bin/llvm-readelf", { "-r", o.name });
      symbols[o.name] = symbol_values (f.listing ("/usr/bin/llvm-readelf", { "-s", o.name }));
      // As many relocations written as the sizing reserved: no empty slot.
      EXPECT_EQ (relocs[o.name].find ("R_PPC64_NONE"), std::string::npos) << relocs[o.name];
    }

  struct row
  {
    const char *output;
    const char *place;       // the symbol at the relocated place
    std::string expected;    // a trailing "@X" stands for the value of symbol X
  };
  const row rows[] = {
    { "exe", "in_data", "R_PPC64_ADDR64 f + 0" },
    { "exe", "in_toc", "R_PPC64_ADDR64 f + 0" },
    { "exe", "in_relro", "R_PPC64_ADDR64 f + 10" },
    { "pie", "in_data", "R_PPC64_ADDR64 f + 0" },
    { "pie", "in_toc", "R_PPC64_ADDR64 f + 0" },
    // A library's own default-visibility function may be interposed.
    { "lib.so", "own", "R_PPC64_ADDR64 f + 0" },
    { "packed.so", "own", "R_PPC64_ADDR64 f + 0" },
    // A descriptor's code word points at this library's own code.
    { "lib.so", "g", "R_PPC64_RELATIVE @.g" },
    // ... and packs with the other relative relocations (llvm-readelf
    // lists a packed one without addend).
    { "packed.so", "g", "R_PPC64_RELATIVE" },
  };
  for (const row &r : rows)
    {
      SCOPED_TRACE (std::string (r.output) + " " + r.place);
      std::map<std::string, uint64_t> &values = symbols[r.output];
      EXPECT_TRUE (values.count (r.place));
      std::string expected = r.expected;
      if (size_t at = expected.find ('@'); at != std::string::npos)
        expected = expected.substr (0, at) + hex (values[expected.substr (at + 1)]);
      EXPECT_EQ (relocation_at (relocs[r.output], values[r.place]), expected) << relocs[r.output];
    }
}

// The real thing: clang compiles and drives the link against the Debian
// cross C library (and the cross C++ runtime), qemu runs the result.
const std::string sysroot = "/usr/powerpc64-linux-gnu";
const std::string lib = sysroot + "/lib/";
const std::string gcc = "/usr/lib/gcc-cross/powerpc64-linux-gnu/12/";

bool
exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

constexpr const char c_source[] = "#include <stdio.h>\n"
                                  "int (*gp) (const char *) = puts;\n"
                                  "int main (void) { gp (\"hi\"); return 0; }\n";

constexpr const char cxx_source[] = "#include <iostream>\n#include <stdexcept>\n"
                                    "static int check (int x) { if (x > 2) throw std::runtime_error (\"big\"); "
                                    "return x; }\n"
                                    "int main (int argc, char **) {\n"
                                    "  std::cout << \"hello \" << 42 << std::endl;\n"
                                    "  try { check (argc + 5); }\n"
                                    "  catch (const std::exception &e) { std::cout << \"caught \" << e.what () "
                                    "<< std::endl; }\n"
                                    "  return 0;\n}\n";

TEST (zelk_ppc64_function_pointer, c_and_cxx_programs_run)
{
  ASSERT_TRUE (exists (lib + "crt1.o") && exists (gcc + "libstdc++.so") && exists ("/usr/bin/qemu-ppc64"))
    << "needs the Debian cross C library and C++ runtime for powerpc64 and qemu-ppc64; make check "
       "installs them";
  struct program
  {
    const char *name;
    const char *source;
    bool cxx;   // with the C++ runtime and the compiler's start and end files
    std::string output;
  };
  const program programs[] = {
    { "pointer.c", c_source, false, "hi\n" },
    { "cout.cc", cxx_source, true, "hello 42\ncaught big\n" },
  };
  const char *kinds[] = { "-no-pie", "-pie" };
  for (const program &p : programs)
    for (const char *kind : kinds)
      {
        SCOPED_TRACE (std::string (p.name) + " " + kind);
        fixture f;
        write_file (f.dir.file (p.name), p.source);
        run_result compiled = f.tool (p.cxx ? "/usr/bin/clang++" : "/usr/bin/clang", { "--target=powerpc64-linux-gnu", "-O2", "-fPIE", "-c", p.name,
                                                    "-o", "prog.o" });
        ASSERT_EQ (compiled.status, 0) << compiled.err;
        bool pie = std::string (kind) == "-pie";
        std::vector<std::string> args = { "--target=powerpc64-linux-gnu", "-fuse-ld=" + zelk, "-nostdlib", kind,
                                          "-o", "prog", lib + (pie ? "Scrt1.o" : "crt1.o"), lib + "crti.o" };
        std::string s = pie ? "S" : "";
        if (p.cxx)
          args.push_back (gcc + "crtbegin" + s + ".o");
        args.insert (args.end (), { "prog.o", "-L" + lib });
        if (p.cxx)
          args.insert (args.end (), { "-L" + gcc, "-lstdc++", "-lm", "-lgcc_s", "-lgcc" });
        args.insert (args.end (), { "-lc", lib + "ld64.so.1" });
        if (p.cxx)
          args.push_back (gcc + "crtend" + s + ".o");
        args.push_back (lib + "crtn.o");
        run_result linked = f.tool ("/usr/bin/clang", args);
        ASSERT_EQ (linked.status, 0) << linked.err;
        EXPECT_EQ (linked.err, "");
        run_result ran = f.tool ("/usr/bin/qemu-ppc64", { "-L", sysroot, "prog" });
        EXPECT_EQ (ran.status, 0) << ran.err;
        EXPECT_EQ (ran.out, p.output);
      }
}
}  // namespace

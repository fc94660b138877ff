// The 32-bit real program of support/realprog32 (printf, malloc, setjmp
// and longjmp, function pointers in data and across modules, dense switch
// tables, 64-bit division and conversions between 64-bit integers and
// doubles through the compiler runtime, thread-local data in the program
// and in its library, with threads), compiled by clang for
// powerpc-linux-gnu and linked by zelk -m elf32ppc against the Debian
// cross C library and compiler runtime: as a dynamic executable, a PIE, an
// executable with its own zelk-linked shared library and statically with
// libc.a, libgcc.a and libgcc_eh.a, with either PLT; each runs under
// qemu-ppc and prints what the host build of the same sources prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "installed.h"
#include "run.h"
#include "text-lines.h"
#include "zelk-suite.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string sysroot = "/usr/powerpc-linux-gnu";
const std::string libdir = sysroot + "/lib/";
const std::string gccdir = "/usr/lib/gcc-cross/powerpc-linux-gnu/12/";
const std::string built = REALPROG32_BUILD_DIR;

const std::vector<std::string> program_files = { "main",    "arith", "convert", "interp", "text", "records",
                                                  "tls",     "g0",    "g1",      "g2",     "g3",   "g4",
                                                  "g5",      "gmain" };
const std::vector<std::string> library_files = { "libcoll", "libtls" };

enum class output
{
  dynamic,
  pie,
  own_shared_library,
  static_executable,
};

struct link_case
{
  std::string name;
  output kind;
  std::string objects;              // the object set: fixed, pic or default
  std::vector<std::string> extra;   // more options for zelk
  bool bss_forced;                  // --secure-plt with objects that need the BSS PLT
};

// What zelk says when the objects of a link refuse the secure PLT: it
// names the first of them.
std::string
messages (const link_case &c, const std::string &first_object)
{
  return c.bss_forced ? zelk + ": bss-plt forced due to " + first_object + "\n" : "";
}

void
append (std::vector<std::string> &to, const std::vector<std::string> &more)
{
  to.insert (to.end (), more.begin (), more.end ());
}

std::vector<std::string>
objects (const std::string &set, const std::vector<std::string> &stems)
{
  std::vector<std::string> paths;
  for (const std::string &s : stems)
    paths.push_back (built + "/" + set + "/" + s + ".o");
  return paths;
}

// zelk run as a build system runs a linker: emulation, loader, start
// files and libraries all named.
run_result
zelk_link (output kind, bool shared, const std::vector<std::string> &extra, const std::vector<std::string> &inputs,
           const std::string &out)
{
  bool is_static = kind == output::static_executable;
  zelk_system_output as = shared                ? zelk_system_output::shared
                          : kind == output::pie ? zelk_system_output::pie
                          : is_static           ? zelk_system_output::static_executable
                                                : zelk_system_output::executable;
  std::vector<std::string> libraries = { "-L" + gccdir, "-L" + libdir, "-lm" };
  if (is_static)
    append (libraries, { "--start-group", gccdir + "libgcc.a", gccdir + "libgcc_eh.a", "-lc", "--end-group" });
  else
    append (libraries, { "-lc", gccdir + "libgcc.a" });
  std::vector<std::string> args
    = zelk_system_link_args ({ "elf32ppc", "/lib/ld.so.1", libdir, gccdir }, as, extra, inputs, libraries, out);
  return run_program (zelk, args);
}

const std::string &
host_output ()
{
  static const std::string out = [] {
    run_result host = run_program (built + "/host/rp32", {});
    EXPECT_EQ (host.status, 0) << host.err;
    return host.out;
  }();
  return out;
}

void
PrintTo (const link_case &c, std::ostream *out)
{
  *out << c.name;
}

class Ppc32RealProgram : public testing::TestWithParam<link_case>
{
};

TEST_P (Ppc32RealProgram, RunsAndPrintsWhatTheHostBuildPrints)
{
  const link_case &c = GetParam ();
  ASSERT_TRUE (installed ({libdir + "libc.a", gccdir + "crtbeginT.o", "/usr/bin/qemu-ppc"}));
  scratch_dir dir;
  std::string exe = dir.file ("rp32");

  std::vector<std::string> inputs;
  if (c.kind == output::own_shared_library)
    {
      // The library is position-independent whatever the program is.
      std::string so = dir.file ("librp32.so");
      std::vector<std::string> lib_inputs = objects (c.objects == "fixed" ? "pic" : c.objects, library_files);
      run_result linked = zelk_link (c.kind, true, c.extra, lib_inputs, so);
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, messages (c, lib_inputs[0]));
      run_result symbols = run_program (llvm_tool ("llvm-readelf"), { "--dyn-syms", "-W", so });
      EXPECT_NE (symbols.out.find (" TLS     GLOBAL DEFAULT"), std::string::npos) << symbols.out;
      inputs = objects (c.objects, program_files);
      append (inputs, { so, "-rpath", dir.path () });
    }
  else
    {
      inputs = objects (c.objects, library_files);
      append (inputs, objects (c.objects, program_files));
    }
  run_result linked = zelk_link (c.kind, false, c.extra, inputs, exe);
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, messages (c, inputs[0]));

  std::string headers = run_program (llvm_tool ("llvm-readelf"), { "-h", "-l", "-S", "-W", exe }).out;
  EXPECT_EQ (headers.find ("INTERP") == std::string::npos, c.kind == output::static_executable) << headers;
  EXPECT_EQ (headers.find ("DYN (") != std::string::npos, c.kind == output::pie) << headers;
  EXPECT_NE (headers.find (" TLS "), std::string::npos) << headers;
  bool bss = c.objects == "default" || std::find (c.extra.begin (), c.extra.end (), "--bss-plt") != c.extra.end ();
  if (c.kind != output::static_executable)
    {
      EXPECT_NE (headers.find (bss ? " .plt              NOBITS" : " .plt              PROGBITS"), std::string::npos)
        << headers;
    }
  bool relro = std::find (c.extra.begin (), c.extra.end (), "relro") != c.extra.end ();
  EXPECT_EQ (headers.find ("GNU_RELRO") != std::string::npos, relro) << headers;

  // The library files' general-dynamic accesses, linked into a PIE, become
  // local-exec ones unless the optimisation is refused.
  if (c.kind == output::pie)
    {
      std::string code = run_program (llvm_tool ("llvm-objdump"), { "-d", "--no-show-raw-insn", exe }).out;
      bool calls = std::regex_search (code, std::regex ("\tbl .*__tls_get_addr"));
      bool refused = std::find (c.extra.begin (), c.extra.end (), "--no-tls-optimize") != c.extra.end ();
      EXPECT_EQ (calls, refused);
    }

  run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, exe });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.err, "");
  EXPECT_EQ (first_difference (ran.out, host_output ()), "");
}

const link_case cases[] = {
  { "dynamic", output::dynamic, "fixed", {}, false },
  { "pie", output::pie, "pic", {}, false },
  { "own_shared_library", output::own_shared_library, "fixed", {}, false },
  { "static", output::static_executable, "fixed", {}, false },
  { "dynamic_bss_plt", output::dynamic, "fixed", { "--bss-plt" }, false },
  { "pie_bss_plt", output::pie, "pic", { "--bss-plt" }, false },
  { "own_shared_library_bss_plt", output::own_shared_library, "pic", { "--bss-plt" }, false },
  { "pie_without_optimizations", output::pie, "pic", { "--no-tls-optimize", "--no-inline-optimize" }, false },
  { "own_shared_library_without_optimizations", output::own_shared_library, "fixed",
    { "--no-tls-optimize", "--no-inline-optimize" }, false },
  { "static_without_optimizations", output::static_executable, "fixed",
    { "--no-tls-optimize", "--no-inline-optimize" }, false },
  // The loader makes the areas read-only after relocating them, in the
  // library and in the executable: a wrong area crashes.
  { "own_shared_library_relro_now", output::own_shared_library, "pic", { "-z", "relro", "-z", "now" }, false },
  // clang's default objects call through the BSS PLT: asking for the
  // secure one says why it is not taken, and the programs still run.
  { "default_objects_pie", output::pie, "default", { "--secure-plt" }, true },
  { "default_objects_own_shared_library", output::own_shared_library, "default", { "--secure-plt" }, true },
};

// The peer on the same objects: ld.lld's PIE of the -msecure-plt objects
// prints what the host build prints too; of clang's default objects, which
// need the BSS PLT that ld.lld does not have, it makes a PIE that crashes.
TEST (Ppc32RealProgramPeer, LldsPiesOfBothObjectSets)
{
  ASSERT_TRUE (installed ({"/usr/bin/qemu-ppc", gccdir + "crtbeginS.o"}));
  scratch_dir dir;
  for (const char *set : { "pic", "default" })
    {
      SCOPED_TRACE (set);
      std::string exe = dir.file (std::string ("lld-") + set);
      std::vector<std::string> args = { "-m",  "elf32ppc", "--eh-frame-hdr", "-pie", "--dynamic-linker",
                                        "/lib/ld.so.1", "-o", exe, libdir + "Scrt1.o", libdir + "crti.o",
                                        gccdir + "crtbeginS.o" };
      append (args, objects (set, library_files));
      append (args, objects (set, program_files));
      append (args, { "-L" + gccdir, "-L" + libdir, "-lm", "-lc", gccdir + "libgcc.a", gccdir + "crtendS.o",
                      libdir + "crtn.o" });
      run_result linked = run_program (llvm_tool ("ld.lld"), args);
      ASSERT_EQ (linked.status, 0) << linked.err;
      run_result ran = run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, exe });
      if (std::string (set) == "pic")
        {
          EXPECT_EQ (ran.status, 0) << ran.err;
          EXPECT_EQ (first_difference (ran.out, host_output ()), "");
        }
      else
        EXPECT_NE (ran.status, 0) << ran.out;
    }
}

INSTANTIATE_TEST_SUITE_P (links, Ppc32RealProgram, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<link_case> &info) { return info.param.name; });
}

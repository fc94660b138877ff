// The realistic programs of support/realprog, compiled by clang for
// powerpc64-linux-gnu (ELFv1) and linked by zelk against Debian's cross C
// library, compiler runtime and C++ library: the C program (many files,
// tables of thousands of globals whose TOC outgrows 64 KiB, function
// pointers in data to the program's and the C library's functions,
// callbacks from qsort and bsearch, atexit, signal handlers, setjmp and
// longjmp, TLS with threads, doubles through printf, weak definitions and
// an undefined weak function, common symbols, a large zeroed buffer, and
// parts registered in the section "myreg" from many files) and the C++ program (strings,
// streams, virtual calls, exceptions thrown across files and out of the
// program's own shared library). Each is linked by zelk's own command line
// and through clang's driver, as a dynamic executable, a PIE, an executable
// with its own zelk-linked shared library whose call of a function that the
// program also defines reaches the program's, and statically with libc.a
// and libgcc; each runs under qemu-ppc64 and prints what the host build of
// the same sources prints.
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "run.h"
#include "text-lines.h"
#include "zelk-suite.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string sysroot = "/usr/powerpc64-linux-gnu";
const std::string libdir = sysroot + "/lib/";
const std::string gccdir = "/usr/lib/gcc-cross/powerpc64-linux-gnu/12/";
const std::string built = REALPROG_BUILD_DIR;

struct program
{
  std::string name;
  bool cxx;
  std::vector<std::string> main_files;     // always in the executable
  std::vector<std::string> library_files;  // in the executable, or in its own library
  std::vector<std::string> library_only;   // the library's copies of what the program interposes
};

std::vector<std::string>
c_main_files ()
{
  std::vector<std::string> files = { "calc", "common", "events", "fptable", "floats", "hashmap", "libcptrs", "libuse", "main",
                                     "registry", "signals", "sorting", "strbuf", "tls", "tls2", "gmain" };
  for (int i = 0; i < 8; i++)
    files.push_back ("g" + std::to_string (i));
  return files;
}

const program programs[] = {
  { "c", false, c_main_files (), { "liblist", "libmisc" }, { "libhook" } },
  // The library's file first: its static objects are made first and
  // destroyed last, as in the shared-library build.
  { "cxx", true, { "errors", "main", "shapes", "text" }, { "lib" }, { "libhook" } },
};

enum class output
{
  dynamic,
  pie,
  own_shared_library,
  static_executable,
};

struct link_case
{
  const program *prog;
  bool through_clang;
  output kind;
  std::vector<std::string> extra;  // more options for zelk
  std::string name;
};

std::string
object (const program &p, const std::string &stem)
{
  return built + "/ppc64/" + (p.cxx ? "cxx/" : "") + stem + ".o";
}

std::vector<std::string>
objects (const program &p, const std::vector<std::string> &stems)
{
  std::vector<std::string> paths;
  for (const std::string &s : stems)
    paths.push_back (object (p, s));
  return paths;
}

void
append (std::vector<std::string> &to, const std::vector<std::string> &more)
{
  to.insert (to.end (), more.begin (), more.end ());
}

// The libraries that a driver would add after the objects.
std::vector<std::string>
runtime_libraries (const program &p, bool static_link)
{
  std::vector<std::string> libs = { "-L" + gccdir, "-L" + libdir };
  if (p.cxx)
    libs.push_back ("-lstdc++");
  libs.push_back ("-lm");
  if (static_link)
    append (libs, { "--start-group", "-lgcc", "-lgcc_eh", "-lc", "--end-group" });
  else
    append (libs, { "-lgcc_s", "-lgcc", "-lc", "-lgcc_s", "-lgcc" });
  return libs;
}

// zelk run as a build system would run a linker itself: emulation, loader,
// start files and libraries all named.
run_result
zelk_link (const program &p, output kind, const std::vector<std::string> &extra, const std::vector<std::string> &inputs,
           const std::string &out)
{
  bool shared = kind == output::own_shared_library && out.ends_with (".so");
  zelk_system_output as = shared                                ? zelk_system_output::shared
                          : kind == output::pie                 ? zelk_system_output::pie
                          : kind == output::static_executable ? zelk_system_output::static_executable
                                                                : zelk_system_output::executable;
  std::vector<std::string> args
    = zelk_system_link_args ({ "elf64ppc", "/lib64/ld64.so.1", libdir, gccdir }, as, extra, inputs,
                             runtime_libraries (p, kind == output::static_executable), out);
  return run_program (zelk, args);
}

// clang's driver with zelk as its linker: the start files, libraries and
// options are the driver's own.
run_result
clang_link (const program &p, output kind, const std::vector<std::string> &extra,
            const std::vector<std::string> &inputs, const std::string &out)
{
  std::vector<std::string> args = { "--target=powerpc64-linux-gnu", "-fuse-ld=" + zelk };
  for (const std::string &e : extra)
    args.push_back ("-Wl," + e);
  if (kind == output::own_shared_library && out.ends_with (".so"))
    args.push_back ("-shared");
  else if (kind == output::static_executable)
    args.push_back ("-static");
  else
    args.push_back (kind == output::pie ? "-pie" : "-no-pie");
  append (args, { "-o", out });
  append (args, inputs);
  args.push_back ("-lm");
  if (!p.cxx)
    args.push_back ("-pthread");
  return run_program (llvm_tool (p.cxx ? "clang++" : "clang"), args);
}

const std::string &
host_output (const program &p)
{
  static std::map<std::string, std::string> outputs;
  auto it = outputs.find (p.name);
  if (it == outputs.end ())
    {
      run_result host = run_program (built + "/host/rp-" + p.name, {});
      EXPECT_EQ (host.status, 0) << host.err;
      it = outputs.emplace (p.name, host.out).first;
    }
  return it->second;
}

void
PrintTo (const link_case &c, std::ostream *out)
{
  *out << c.name;
}

class RealProgram : public testing::TestWithParam<link_case>
{
};

TEST_P (RealProgram, RunsAndPrintsWhatTheHostBuildPrints)
{
  const link_case &c = GetParam ();
  const program &p = *c.prog;
  struct stat st;
  ASSERT_EQ (stat ((libdir + "crt1.o").c_str (), &st), 0) << "needs the Debian cross C library; make check installs it";
  ASSERT_EQ (stat ((gccdir + "crtbegin.o").c_str (), &st), 0)
    << "needs the ppc64 compiler runtime (libgcc-12-dev-ppc64-cross); make check installs it";
  ASSERT_EQ (stat ("/usr/bin/qemu-ppc64", &st), 0) << "needs qemu-ppc64; make check installs it";
  auto link = c.through_clang ? clang_link : zelk_link;
  scratch_dir dir;
  std::string exe = dir.file (p.name);

  std::vector<std::string> inputs = objects (p, p.main_files);
  if (c.kind == output::own_shared_library)
    {
      std::string so = dir.file ("librp" + p.name + ".so");
      std::vector<std::string> lib_inputs = objects (p, p.library_files);
      append (lib_inputs, objects (p, p.library_only));
      run_result linked = link (p, c.kind, c.extra, lib_inputs, so);
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, "");
      // The library has its own definition of what the program interposes.
      run_result symbols = run_program (llvm_tool ("llvm-nm"), { "-D", "--defined-only", so });
      EXPECT_NE (symbols.out.find (p.cxx ? " _ZN3rpx8greetingB5cxx11Ev" : " rp_hook_name"), std::string::npos)
        << symbols.out;
      inputs.push_back (so);
      if (c.through_clang)
        inputs.push_back ("-Wl,-rpath," + dir.path ());
      else
        append (inputs, { "-rpath", dir.path () });
    }
  else
    {
      // The library's files first, as the host build takes them.
      std::vector<std::string> lib_inputs = objects (p, p.library_files);
      inputs.insert (inputs.begin (), lib_inputs.begin (), lib_inputs.end ());
    }
  run_result linked = link (p, c.kind, c.extra, inputs, exe);
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");

  std::string headers = run_program (llvm_tool ("llvm-readelf"), { "-l", "-S", "-W", exe }).out;
  EXPECT_EQ (headers.find ("INTERP") == std::string::npos, c.kind == output::static_executable) << headers;
  EXPECT_EQ (headers.find ("Type: DYN") != std::string::npos || headers.find ("DYN (") != std::string::npos,
             c.kind == output::pie)
    << headers;

  bool relro = std::find (c.extra.begin (), c.extra.end (), "relro") != c.extra.end ();
  EXPECT_EQ (headers.find ("GNU_RELRO") != std::string::npos, relro) << headers;

  run_result ran = run_program ("/usr/bin/qemu-ppc64", { "-L", sysroot, exe });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.err, "");
  EXPECT_EQ (first_difference (ran.out, host_output (p)), "");
}

std::vector<link_case>
all_cases ()
{
  std::vector<link_case> cases;
  const std::pair<output, const char *> kinds[] = {
    { output::dynamic, "dynamic" },
    { output::pie, "pie" },
    { output::own_shared_library, "own_shared_library" },
    { output::static_executable, "static" },
  };
  for (const program &p : programs)
    for (bool through_clang : { false, true })
      for (auto [kind, kind_name] : kinds)
        cases.push_back ({ &p, through_clang, kind, {},
                           p.name + (through_clang ? "_by_clang_" : "_by_zelk_") + kind_name });
  // Without the TOC, .opd and TLS rewrites the C program's TOC stays above
  // 64 KiB, and its small-model file needs a TOC group of its own.
  for (const program &p : programs)
    cases.push_back ({ &p, false, output::dynamic, { "--no-toc-optimize", "--no-opd-optimize", "--no-tls-optimize" },
                       p.name + "_by_zelk_dynamic_without_optimizations" });
  // The loader makes the areas read-only after relocating them, in the
  // library and in the executable: a wrong area crashes.
  for (const program &p : programs)
    cases.push_back ({ &p, true, output::own_shared_library, { "-z", "relro", "-z", "now" },
                       p.name + "_by_clang_own_shared_library_relro_now" });
  return cases;
}

INSTANTIATE_TEST_SUITE_P (links, RealProgram, testing::ValuesIn (all_cases ()),
                          [] (const testing::TestParamInfo<link_case> &info) { return info.param.name; });

// The unoptimised link keeps every TOC entry: more than 16-bit offsets
// from one TOC pointer reach.
TEST (RealProgramToc, TablesOutgrowOneTocPointer)
{
  scratch_dir dir;
  const program &p = programs[0];
  std::vector<std::string> inputs = objects (p, p.library_files);
  append (inputs, objects (p, p.main_files));
  run_result linked = zelk_link (p, output::dynamic, { "--no-toc-optimize" }, inputs, dir.file ("c"));
  ASSERT_EQ (linked.status, 0) << linked.err;
  run_result sections = run_program (llvm_tool ("llvm-readelf"), { "-S", "-W", dir.file ("c") });
  std::string::size_type at = sections.out.find (" .got ");
  ASSERT_NE (at, std::string::npos) << sections.out;
  std::string line = sections.out.substr (at, sections.out.find ('\n', at) - at);
  // Name, type, address, offset, size.
  char name[16], type[16];
  unsigned long address, offset, size;
  ASSERT_EQ (sscanf (line.c_str (), "%15s %15s %lx %lx %lx", name, type, &address, &offset, &size), 5) << line;
  EXPECT_GT (size, 0x10000u) << line;
}
}

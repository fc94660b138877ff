// The shared C test program (support/cprog), compiled by clang for
// powerpc64-linux-gnu (ELFv1, function descriptors), linked by clang with
// zelk as its linker against the Debian cross C library, and run under
// qemu-ppc64: a dynamic executable, a PIE, a dynamic executable that takes
// two of the program's files from its own zelk-linked shared library (whose
// references to the program stay undefined until run time), and a static
// executable with the archive libc.a (its IFUNC memory routines, its TLS and
// the program's .opd resolved by zelk alone), each printing what the host
// build prints. Every kind is linked once more with the TLS, TOC and .opd
// optimisations off, and the first two again with -z relro.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "installed.h"
#include "run.h"

namespace
{
const std::string zelk = program_path ("zelk");
const std::string sysroot = "/usr/powerpc64-linux-gnu";
const std::string lib = sysroot + "/lib/";
const std::string objects = std::string (CPROG_BUILD_DIR) + "/powerpc64-linux-gnu/";

// The files that go into the shared library in the third kind of link.
#define PROGRAM_FILES "builtins", "compile", "eval", "lex", "main", "parse", "util", "vm"
#define LIBRARY_FILES "bignum", "value"

// clang drives the link; -nostdlib leaves the start files and libraries to
// the arguments. The C library's libc.so names the loader under lib64/,
// which the Debian package puts under lib/: it is named here.
run_result
clang_link (std::vector<std::string> args)
{
  std::vector<std::string> all = { "--target=powerpc64-linux-gnu", "-fuse-ld=" + zelk, "-nostdlib" };
  all.insert (all.end (), args.begin (), args.end ());
  return run_program ("/usr/bin/clang", all);
}

std::vector<std::string>
object_paths (std::initializer_list<const char *> names)
{
  std::vector<std::string> paths;
  for (const char *name : names)
    paths.push_back (objects + name + ".ref.o");
  return paths;
}

struct link_kind
{
  std::string name;
  std::vector<std::string> options;
  const char *start_file;
  bool shared_library;
  bool static_c_library;
  std::vector<std::string> zelk_options;   // for every zelk link of the kind
};

const std::string no_optimizations = "-Wl,--no-tls-optimize,--no-toc-optimize,--no-opd-optimize";

std::vector<link_kind>
all_kinds ()
{
  const link_kind kinds[] = {
    { "dynamic", { "-no-pie" }, "crt1.o", false, false, {} },
    { "pie", { "-pie" }, "Scrt1.o", false, false, {} },
    { "with_own_shared_library", { "-no-pie" }, "crt1.o", true, false, {} },
    { "static", { "-static" }, "crt1.o", false, true, {} },
  };
  std::vector<link_kind> all (std::begin (kinds), std::end (kinds));
  for (link_kind kind : kinds)
    {
      kind.name += "_without_optimizations";
      kind.zelk_options.push_back (no_optimizations);
      all.push_back (kind);
    }
  // The loader makes the read-only-after-relocation area read-only once it
  // has relocated it (with -z now, the PLT as well): a wrong area crashes.
  all.push_back ({ "dynamic_relro", { "-no-pie", "-Wl,-z,relro" }, "crt1.o", false, false, {} });
  all.push_back ({ "pie_relro_now", { "-pie", "-Wl,-z,relro,-z,now" }, "Scrt1.o", false, false, {} });
  return all;
}

// The C library's routines: the shared library (and the loader, named
// here), or the archive with one small object of the unwinder routines
// that libc.a calls but the compiler's runtime library would give.
std::vector<std::string>
c_library (const link_kind &kind, const scratch_dir &dir)
{
  if (!kind.static_c_library)
    return { "-L" + lib, "-lc", lib + "ld64.so.1", lib + "crtn.o" };
  return { dir.file ("runtime.o"), lib + "libc.a", lib + "crtn.o" };
}

class CProgramLinkedByZelk : public testing::TestWithParam<link_kind>
{
};

TEST_P (CProgramLinkedByZelk, RunsAndPrintsWhatTheHostBuildPrints)
{
  const link_kind &kind = GetParam ();
  ASSERT_TRUE (installed ({lib + "crt1.o", "/usr/bin/qemu-ppc64"}));
  scratch_dir dir;
  if (kind.static_c_library)
    {
      run_result compiled = run_program ("/usr/bin/clang", { "--target=powerpc64-linux-gnu", "-O2", "-c", "-o",
                                                             dir.file ("runtime.o"), FIXTURE_DIR "/static/runtime.c" });
      ASSERT_EQ (compiled.status, 0) << compiled.err;
    }
  std::vector<std::string> args = kind.options;
  args.insert (args.end (), kind.zelk_options.begin (), kind.zelk_options.end ());
  args.insert (args.end (), { "-o", dir.file ("mica"), lib + kind.start_file, lib + "crti.o" });
  std::vector<std::string> inputs;
  if (kind.shared_library)
    {
      std::vector<std::string> lib_args = kind.zelk_options;
      lib_args.insert (lib_args.end (), { "-shared", "-o", dir.file ("libmica.so"), lib + "crti.o" });
      for (const std::string &o : object_paths ({ LIBRARY_FILES }))
        lib_args.push_back (o);
      std::vector<std::string> c = c_library (kind, dir);
      lib_args.insert (lib_args.end (), c.begin (), c.end ());
      run_result linked = clang_link (lib_args);
      ASSERT_EQ (linked.status, 0) << linked.err;
      inputs = object_paths ({ PROGRAM_FILES });
      inputs.insert (inputs.end (), { dir.file ("libmica.so"), "-Wl,-rpath," + dir.path () });
    }
  else
    inputs = object_paths ({ PROGRAM_FILES, LIBRARY_FILES });
  args.insert (args.end (), inputs.begin (), inputs.end ());
  std::vector<std::string> c = c_library (kind, dir);
  args.insert (args.end (), c.begin (), c.end ());
  run_result linked = clang_link (args);
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  // Whether the library keeps what it read between passes (by default it
  // reads again; here it keeps everything) never shows in the output.
  std::vector<std::string> cached = args;
  for (std::string &arg : cached)
    if (arg == dir.file ("mica"))
      arg = dir.file ("mica-cached");
  cached.push_back ("-Wl,--max-cache-size=0xffffffffffffffff");
  run_result relinked = clang_link (cached);
  ASSERT_EQ (relinked.status, 0) << relinked.err;
  EXPECT_EQ (read_file (dir.file ("mica-cached")), read_file (dir.file ("mica")));
  if (kind.static_c_library)
    {
      // Nothing is left to a loader: no interpreter, no dynamic section.
      std::string headers = run_program ("/usr/bin/llvm-readelf", { "-l", dir.file ("mica") }).out;
      EXPECT_EQ (headers.find ("INTERP"), std::string::npos) << headers;
      EXPECT_EQ (headers.find ("DYNAMIC"), std::string::npos) << headers;
      // The C library checks every stdio vtable against the bounds of its
      // one section: the archive's pieces of it (with relocations) join.
      std::string sections = run_program ("/usr/bin/llvm-readelf", { "-S", "-W", dir.file ("mica") }).out;
      size_t first = sections.find ("] __libc_IO_vtables ");
      EXPECT_NE (first, std::string::npos) << sections;
      EXPECT_EQ (sections.find ("] __libc_IO_vtables ", first + 1), std::string::npos) << sections;
    }
  bool relro = false;
  for (const std::string &option : kind.options)
    relro |= option.find ("relro") != std::string::npos;
  run_result segments = run_program ("/usr/bin/llvm-readelf", { "-l", dir.file ("mica") });
  EXPECT_EQ (segments.out.find ("GNU_RELRO") != std::string::npos, relro) << segments.out;

  run_result host = run_program (std::string (CPROG_BUILD_DIR) + "/host/mica", {});
  ASSERT_EQ (host.status, 0) << host.err;
  run_result ran = run_program ("/usr/bin/qemu-ppc64", { "-L", sysroot, dir.file ("mica") });
  EXPECT_EQ (ran.status, 0) << ran.err;
  EXPECT_EQ (ran.out, host.out);
}

INSTANTIATE_TEST_SUITE_P (kinds, CProgramLinkedByZelk, testing::ValuesIn (all_kinds ()),
                          [] (const testing::TestParamInfo<link_kind> &info) { return info.param.name; });

// Small C programs whose layout once crashed: a table of records that
// three files add to a section of their own (the program walks it from
// __start_myreg to __stop_myreg), a program that loads a -z relro shared
// library whose writable data is all read-only after relocation (the loader
// protects what PT_GNU_RELRO covers; the library has no start-up files, so
// nothing follows the area), and a program linked for 4 KiB pages.
// Each is compiled by clang, linked by zelk and run under qemu-ppc64.
constexpr char record_type[] = "struct rec { const char *name; int (*fn) (void); };\n";

std::string
record_file (const std::string &name, int value)
{
  return std::string (record_type) + "static int fn (void) { return " + std::to_string (value)
         + "; }\n__attribute__ ((used, section (\"myreg\"))) static const struct rec r = { \"" + name + "\", fn };\n";
}

struct small_program
{
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;   // file name, source
  std::vector<std::string> options;
  std::string library;            // the source of libsmall.so, when not empty
  std::vector<std::string> library_options;
  std::string out;
};

std::vector<small_program>
small_programs ()
{
  const std::string walk = std::string ("#include <stdio.h>\n") + record_type
                           + "extern const struct rec __start_myreg[], __stop_myreg[];\n"
                             "int main (void) {\n  int sum = 0;\n"
                             "  for (const struct rec *r = __start_myreg; r < __stop_myreg; r++) {\n"
                             "    printf (\"%s\\n\", r->name);\n    sum += r->fn ();\n  }\n"
                             "  printf (\"%d entries, sum %d\\n\", (int) (__stop_myreg - __start_myreg), sum);\n"
                             "  return 0;\n}\n";
  const std::string library = "static const char *const names[] = { \"alpha\", \"beta\", \"gamma\" };\n"
                              "const char *const *lib_names (void) { return names; }\n"
                              "int lib_count (void) { return 3; }\n";
  const std::string uses = "#include <stdio.h>\nextern const char *const *lib_names (void);\n"
                           "extern int lib_count (void);\nint main (void) {\n"
                           "  for (int i = 0; i < lib_count (); i++)\n    printf (\"%s\\n\", lib_names ()[i]);\n"
                           "  return 0;\n}\n";
  const std::string hello = "#include <stdio.h>\nint counter = 3;\nconst char text[] = \"hello\";\n"
                            "int main (void) { printf (\"%s %d\\n\", text, counter); return 0; }\n";
  return {
    { "registration_table",
      { { "main.c", walk }, { "r1.c", record_file ("one", 1) }, { "r2.c", record_file ("two", 2) },
        { "r3.c", record_file ("three", 3) } },
      { "-no-pie" }, "", {}, "one\ntwo\nthree\n3 entries, sum 6\n" },
    { "registration_table_pie",
      { { "main.c", walk }, { "r1.c", record_file ("one", 1) }, { "r2.c", record_file ("two", 2) },
        { "r3.c", record_file ("three", 3) } },
      { "-pie" }, "", {}, "one\ntwo\nthree\n3 entries, sum 6\n" },
    { "relro_shared_library", { { "main.c", uses } }, { "-no-pie" }, library, { "-Wl,-z,relro" },
      "alpha\nbeta\ngamma\n" },
    { "relro_now_shared_library", { { "main.c", uses } }, { "-pie" }, library, { "-Wl,-z,relro,-z,now" },
      "alpha\nbeta\ngamma\n" },
    { "max_page_size_4096", { { "main.c", hello } }, { "-no-pie", "-Wl,-z,max-page-size=4096" }, "", {},
      "hello 3\n" },
    { "max_page_size_4096_relro", { { "main.c", hello } }, { "-pie", "-Wl,-z,max-page-size=4096,-z,relro" }, "", {},
      "hello 3\n" },
  };
}

class SmallCProgramLinkedByZelk : public testing::TestWithParam<small_program>
{
};

TEST_P (SmallCProgramLinkedByZelk, Runs)
{
  const small_program &p = GetParam ();
  ASSERT_TRUE (installed ({lib + "crt1.o", "/usr/bin/qemu-ppc64"}));
  scratch_dir dir;
  std::vector<std::string> objects;
  for (const auto &[file, source] : p.files)
    {
      write_file (dir.file (file), source);
      run_result compiled = run_program ("/usr/bin/clang", { "--target=powerpc64-linux-gnu", "-O2", "-fPIC", "-c",
                                                             "-o", dir.file (file + ".o"), dir.file (file) });
      ASSERT_EQ (compiled.status, 0) << compiled.err;
      objects.push_back (dir.file (file + ".o"));
    }
  std::vector<std::string> args = p.options;
  bool pie = std::find (args.begin (), args.end (), "-pie") != args.end ();
  args.insert (args.end (), { "-o", dir.file ("prog"), lib + (pie ? "Scrt1.o" : "crt1.o"), lib + "crti.o" });
  args.insert (args.end (), objects.begin (), objects.end ());
  if (!p.library.empty ())
    {
      write_file (dir.file ("small.c"), p.library);
      run_result compiled = run_program ("/usr/bin/clang", { "--target=powerpc64-linux-gnu", "-O2", "-fPIC", "-c",
                                                             "-o", dir.file ("small.o"), dir.file ("small.c") });
      ASSERT_EQ (compiled.status, 0) << compiled.err;
      std::vector<std::string> lib_args = p.library_options;
      lib_args.insert (lib_args.end (), { "-shared", "-o", dir.file ("libsmall.so"), dir.file ("small.o") });
      run_result linked = clang_link (lib_args);
      ASSERT_EQ (linked.status, 0) << linked.err;
      EXPECT_EQ (linked.err, "");
      args.insert (args.end (), { dir.file ("libsmall.so"), "-Wl,-rpath," + dir.path () });
    }
  args.insert (args.end (), { "-L" + lib, "-lc", lib + "ld64.so.1", lib + "crtn.o" });
  run_result linked = clang_link (args);
  ASSERT_EQ (linked.status, 0) << linked.err;
  EXPECT_EQ (linked.err, "");
  run_result ran = run_program ("/usr/bin/qemu-ppc64", { "-L", sysroot, dir.file ("prog") });
  EXPECT_EQ (ran.err, "");
  EXPECT_EQ (ran.status, 0);
  EXPECT_EQ (ran.out, p.out);
}

INSTANTIATE_TEST_SUITE_P (programs, SmallCProgramLinkedByZelk, testing::ValuesIn (small_programs ()),
                          [] (const testing::TestParamInfo<small_program> &info) { return info.param.name; });
}

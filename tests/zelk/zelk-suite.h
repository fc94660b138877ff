// The working directory of zelk's end-to-end tests: the LLVM tools, clang
// and zelk run there on files the test wrote, and a tool that fails fails
// the test.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

// What the tests assemble for unless they say otherwise.
inline constexpr char zelk_test_triple[] = "powerpc64-unknown-freebsd14.4";

// Runs /usr/bin/NAME with ARGS in CWD and returns its standard output.
inline std::string
zelk_test_tool (const std::string &name, const std::vector<std::string> &args, const std::string &cwd)
{
  run_result r = run_program ("/usr/bin/" + name, args, { "", {}, cwd });
  EXPECT_EQ (r.status, 0) << name << ": " << r.err;
  return r.out;
}

// TEXT with each "%P" replaced by zelk's path, as its messages name the
// program.
inline std::string
zelk_test_expand (const std::string &text)
{
  static const std::string zelk = program_path ("zelk");
  std::string r;
  for (size_t i = 0; i < text.size (); i++)
    if (text.compare (i, 2, "%P") == 0)
      {
        r += zelk;
        i++;
      }
    else
      r += text[i];
  return r;
}

// Writes SOURCE into NAME.s in CWD and assembles it into NAME with llvm-mc.
inline void
zelk_test_assemble (const std::string &cwd, const std::string &name, const std::string &source,
                    const char *triple = zelk_test_triple)
{
  write_file (cwd + "/" + name + ".s", source);
  zelk_test_tool ("llvm-mc", { std::string ("--triple=") + triple, "-filetype=obj", name + ".s", "-o", name }, cwd);
}

// A suite whose tests share one scratch directory, made before its first
// test and removed after its last: inputs made once serve every test (under
// CTest each test runs in a process of its own, so a suite whose tests need
// different inputs makes them on demand). A suite with inputs of its own
// makes them in a SetUpTestSuite that calls this one's first.
class zelk_suite : public ::testing::Test
{
protected:
  static void SetUpTestSuite () { dir_ = new scratch_dir (); }

  static void
  TearDownTestSuite ()
  {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file (const std::string &name) { return dir_->file (name); }

  static std::string
  tool (const std::string &name, const std::vector<std::string> &args)
  {
    return zelk_test_tool (name, args, dir_->path ());
  }

  static void
  assemble (const std::string &name, const std::string &source, const char *triple = zelk_test_triple)
  {
    zelk_test_assemble (dir_->path (), name, source, triple);
  }

  // Runs zelk in the directory, with ENV added to its environment.
  static run_result
  link (const std::vector<std::string> &args, std::vector<std::pair<std::string, std::string>> env = {})
  {
    static const std::string zelk = program_path ("zelk");
    return run_program (zelk, args, { "", std::move (env), dir_->path () });
  }

  inline static scratch_dir *dir_ = nullptr;
};

// 32-bit PowerPC programs for Debian's cross C library: compiled by clang
// against its tree, linked by zelk -m elf32ppc and run under qemu-ppc, all
// in the suite's directory.
class ppc32_suite : public zelk_suite
{
public:
  inline static const std::string sysroot = "/usr/powerpc-linux-gnu";
  inline static const std::string lib = sysroot + "/lib/";
  inline static const std::string runtime = "/usr/lib/gcc-cross/powerpc-linux-gnu/12/";

protected:

  // OBJECT ("x.o") from SOURCE, written beside it as "x.c".
  static void
  compile (const std::string &object, const char *source, std::vector<std::string> flags = {})
  {
    std::string c = object.substr (0, object.size () - 2) + ".c";
    write_file (file (c), source);
    std::vector<std::string> args = { "--target=powerpc-linux-gnu", "--sysroot=" + sysroot, "-O1", "-c", c, "-o",
                                      object };
    args.insert (args.end (), flags.begin (), flags.end ());
    tool ("clang", args);
  }

  static run_result
  zelk (std::vector<std::string> args)
  {
    std::vector<std::string> all = { "-m", "elf32ppc" };
    all.insert (all.end (), args.begin (), args.end ());
    return run_program (program_path ("zelk"), all, { "", {}, dir_->path () });
  }

  // PROGRAM of the directory under qemu-ppc, which finds the directory's
  // shared libraries too.
  static run_result
  run (const std::string &program)
  {
    return run_program ("/usr/bin/qemu-ppc", { "-L", sysroot, "-E", "LD_LIBRARY_PATH=.", "./" + program },
                        { "", {}, dir_->path () });
  }
};

// The command line a build system gives zelk for a C program, with
// emulation, loader, start files and libraries all named: LIBRARIES (the
// runtime libraries a compiler driver would add) go after INPUTS, the
// closing start files last.
struct zelk_system_link
{
  std::string emulation;        // -m
  std::string loader;           // --dynamic-linker
  std::string libdir;           // the C library's start files, with a closing '/'
  std::string gccdir;           // the compiler runtime's
};

enum class zelk_system_output
{
  executable,
  pie,
  shared,
  static_executable,
};

inline std::vector<std::string>
zelk_system_link_args (const zelk_system_link &where, zelk_system_output kind, const std::vector<std::string> &extra,
                       const std::vector<std::string> &inputs, const std::vector<std::string> &libraries,
                       const std::string &out)
{
  bool shared = kind == zelk_system_output::shared;
  bool pie = kind == zelk_system_output::pie;
  bool is_static = kind == zelk_system_output::static_executable;
  std::vector<std::string> args = { "-m", where.emulation, "--eh-frame-hdr" };
  args.insert (args.end (), extra.begin (), extra.end ());
  if (shared)
    args.push_back ("-shared");
  else if (is_static)
    args.push_back ("-static");
  else
    {
      if (pie)
        args.push_back ("-pie");
      args.insert (args.end (), { "--dynamic-linker", where.loader });
    }
  args.insert (args.end (), { "-o", out });
  if (!shared)
    args.push_back (where.libdir + (pie ? "Scrt1.o" : "crt1.o"));
  args.push_back (where.libdir + "crti.o");
  args.push_back (where.gccdir + (shared || pie ? "crtbeginS.o" : is_static ? "crtbeginT.o" : "crtbegin.o"));
  args.insert (args.end (), inputs.begin (), inputs.end ());
  args.insert (args.end (), libraries.begin (), libraries.end ());
  args.push_back (where.gccdir + (shared || pie ? "crtendS.o" : "crtend.o"));
  args.push_back (where.libdir + "crtn.o");
  return args;
}

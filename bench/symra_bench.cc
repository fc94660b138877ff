// symra against llvm-nm on the two inputs that stress a symbol lister: an
// archive of 1,000 objects and a shared library with 10,000 dynamic
// symbols. Each iteration runs both programs on the same input with their
// output thrown away; the "ratio" counter is symra's time over llvm-nm's
// (below 1 means symra is faster). The inputs are made once with clang and
// ld.lld; without those tools, or without llvm-nm, the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/symra_bench (it runs the symra
// built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
std::string
symra_path ()
{
  return own_directory () + "/../bin/symra";
}

struct inputs
{
  std::string directory;
  std::string archive;
  std::string library;
  std::string problem;          // why the inputs could not be made

  inputs ()
  {
    char name[] = "/tmp/symra-bench-XXXXXX";
    if (mkdtemp (name) == nullptr)
      {
        problem = "no temporary directory";
        return;
      }
    directory = name;
    make_archive ();
    if (problem.empty ())
      make_library ();
  }

  ~inputs ()
  {
    if (!directory.empty ())
      run_quietly ({"rm", "-rf", directory});
  }

  // 1,000 members, each an object with 20 functions and 20 variables of
  // its own names, in the common archive layout without an index.
  void
  make_archive ()
  {
    std::string archive_data = "!<arch>\n";
    for (int group = 0; group < 10; group++)
      {
        std::string source;
        for (int i = 0; i < 20; i++)
          source += "int data_" + std::to_string (group) + "_" + std::to_string (i) + " = " + std::to_string (i)
                    + ";\nextern int ext_" + std::to_string (i) + " (int);\nint fn_" + std::to_string (group) + "_"
                    + std::to_string (i) + " (int x) { return ext_" + std::to_string (i) + " (x) + data_"
                    + std::to_string (group) + "_" + std::to_string (i) + "; }\n";
        std::string c = directory + "/g" + std::to_string (group) + ".c";
        std::string o = directory + "/g" + std::to_string (group) + ".o";
        if (!write_text (c, source)
            || run_quietly ({"clang", "--target=powerpc64-unknown-freebsd14.4", "-O1", "-c", c, "-o", o}) != 0)
          {
            problem = "clang could not build the archive's objects";
            return;
          }
      }
    for (int member = 0; member < 1000; member++)
      {
        std::string data = read_text (directory + "/g" + std::to_string (member % 10) + ".o");
        char header[61];
        std::string name = "m" + std::to_string (member) + ".o/";
        snprintf (header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str (), "0", "0", "0", "100644",
                  data.size ());
        archive_data.append (header, 60);
        archive_data += data;
        if (data.size () % 2 != 0)
          archive_data += '\n';
      }
    archive = directory + "/many.a";
    if (!write_text (archive, archive_data))
      problem = "could not write the archive";
  }

  // 10,000 exported functions.
  void
  make_library ()
  {
    std::string source;
    for (int i = 0; i < 10000; i++)
      source += "int exported_function_" + std::to_string (i) + " (int x) { return x + " + std::to_string (i)
                + "; }\n";
    std::string c = directory + "/lib.c";
    std::string o = directory + "/lib.o";
    library = directory + "/lib.so";
    if (!write_text (c, source)
        || run_quietly ({"clang", "--target=powerpc64-unknown-freebsd14.4", "-O1", "-fPIC", "-c", c, "-o", o}) != 0
        || run_quietly ({"ld.lld", "-shared", o, "-o", library}) != 0)
      problem = "clang and ld.lld could not build the shared library";
  }
};

const inputs &
the_inputs ()
{
  static inputs made;
  return made;
}

void
compare (benchmark::State &state, const std::vector<std::string> &options, const std::string &file)
{
  if (!the_inputs ().problem.empty ())
    {
      state.SkipWithError (the_inputs ().problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {symra_path ()};
  std::vector<std::string> theirs = {"llvm-nm"};
  for (const std::string &o : options)
    {
      ours.push_back (o);
      theirs.push_back (o);
    }
  ours.push_back (file);
  theirs.push_back (file);

  double ours_total = 0, theirs_total = 0;
  for (auto _ : state)
    {
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status);
      double theirs_time = seconds_of (theirs, &their_status);
      if (our_status != 0)
        {
          state.SkipWithError ("symra failed on the input");
          return;
        }
      if (their_status != 0)
        {
          state.SkipWithError ("llvm-nm is not available or failed");
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      state.SetIterationTime (ours_time);
    }
  state.counters["symra_s"] = ours_total / state.iterations ();
  state.counters["llvm_nm_s"] = theirs_total / state.iterations ();
  state.counters["ratio"] = theirs_total > 0 ? ours_total / theirs_total : 0;
}

void
archive_of_1000_objects (benchmark::State &state)
{
  compare (state, {}, the_inputs ().archive);
}

void
library_with_10000_dynamic_symbols (benchmark::State &state)
{
  compare (state, {"-D"}, the_inputs ().library);
}
}

BENCHMARK (archive_of_1000_objects)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (library_with_10000_dynamic_symbols)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_MAIN ();

// transo against llvm-objcopy copying one object of about 50 MB: 200,000
// functions with a relocation each (symbols and relocations to read and
// write) and 40 MB of data; and strip against llvm-strip stripping it of
// everything (every symbol filtered out). Each iteration runs both programs;
// the "ratio" counter is our time over the peer's (below 1 means ours is
// faster). The object is made once with llvm-mc; without it, or without
// llvm-objcopy, the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/transo_bench (it runs the transo
// built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
struct inputs
{
  scratch_directory directory {"transo-bench"};
  std::string object;
  std::string problem;  // why the input could not be made

  inputs ()
  {
    problem = directory.problem;
    if (!problem.empty ())
      return;
    std::string source = "\t.text\n";
    for (int i = 0; i < 200000; i++)
      source += "\t.globl f" + std::to_string (i) + "\nf" + std::to_string (i) + ":\n\tnop\n\tblr\n";
    source += "\t.data\n";
    for (int i = 0; i < 200000; i++)
      source += "\t.quad f" + std::to_string (i) + "\n";
    source += "\t.section .big,\"aw\",@progbits\n\t.fill 41943040, 1, 0x5a\n";
    object = directory.path + "/big.o";
    if (!assemble_with_peer (source, object))
      problem = "llvm-mc could not build the object";
  }
};

const inputs &
the_inputs ()
{
  static inputs made;
  return made;
}

// Our program NAME with its arguments against the peer's, on the object;
// "%i" stands for the object and "%o" for the output file.
void
time_program (benchmark::State &state, const std::string &name, std::vector<std::string> ours,
              std::vector<std::string> theirs)
{
  const inputs &in = the_inputs ();
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  for (auto *args : {&ours, &theirs})
    for (std::string &a : *args)
      if (a == "%i")
        a = in.object;
      else if (a == "%o")
        a = in.directory.path + (args == &ours ? "/ours.o" : "/theirs.o");
  ours.insert (ours.begin (), own_directory () + "/../bin/" + name);
  time_against_peer (state, name, ours, theirs);
}

void
copy_50mb_object (benchmark::State &state)
{
  time_program (state, "transo", {"%i", "%o"}, {"llvm-objcopy", "%i", "%o"});
}

void
strip_50mb_object (benchmark::State &state)
{
  time_program (state, "strip", {"-o", "%o", "%i"}, {"llvm-strip", "-o", "%o", "%i"});
}
}

BENCHMARK (copy_50mb_object)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (strip_50mb_object)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN ();

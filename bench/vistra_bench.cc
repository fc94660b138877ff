// vistra against llvm-objdump on a 50 MB PowerPC object: 100,000 symbols,
// each with a relocation, and about 50 MB of section contents, dumped with
// -t -r -s. Each iteration runs both programs on the same input with their
// output thrown away; the "ratio" counter is vistra's time over
// llvm-objdump's (below 1 means vistra is faster). The input is made once
// with llvm-mc; without it, or without llvm-objdump, the benchmark is
// skipped.
//
// Run after `make bench`: build-bench/bench/vistra_bench (it runs the vistra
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
vistra_path ()
{
  return own_directory () + "/../bin/vistra";
}

struct inputs
{
  scratch_directory directory {"vistra-bench"};
  std::string object;
  std::string problem;  // why the input could not be made

  inputs ()
  {
    problem = directory.problem;
    if (!problem.empty ())
      return;
    std::string source = ".data\n";
    for (int i = 0; i < 100000; i++)
      source += ".globl sym_" + std::to_string (i) + "\nsym_" + std::to_string (i) + ":\n.quad sym_"
                + std::to_string ((i * 7) % 100000) + " + " + std::to_string (i) + "\n";
    source += ".section .rodata\n.fill 49000000,1,0x41\n";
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

void
symbols_relocations_and_contents_of_50_mb (benchmark::State &state)
{
  if (!the_inputs ().problem.empty ())
    {
      state.SkipWithError (the_inputs ().problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {vistra_path (), "-t", "-r", "-s", the_inputs ().object};
  std::vector<std::string> theirs = {"llvm-objdump", "-t", "-r", "-s", the_inputs ().object};
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state)
    {
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status);
      double theirs_time = seconds_of (theirs, &their_status);
      if (our_status != 0)
        {
          state.SkipWithError ("vistra failed on the input");
          return;
        }
      if (their_status != 0)
        {
          state.SkipWithError ("llvm-objdump is not available or failed");
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      state.SetIterationTime (ours_time);
    }
  state.counters["vistra_s"] = ours_total / state.iterations ();
  state.counters["llvm_peer_s"] = theirs_total / state.iterations ();
  state.counters["ratio"] = theirs_total > 0 ? ours_total / theirs_total : 0;
}
}

BENCHMARK (symbols_relocations_and_contents_of_50_mb)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN ();

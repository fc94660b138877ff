// The readers against their LLVM peers and against reading the file once:
// size / llvm-size and symra / llvm-nm on an archive of 2,000 objects with
// an index, and vistra -t / llvm-objdump -t on a 15 MB object of 400,000
// symbols that llvm-mc assembles from generated source. Each iteration runs
// the program, its peer and `cat FILE` back to back on the same input
// (paired runs, output thrown away); the counters are medians over the
// iterations: "ratio" is the program's time over the peer's, "cat_ratio"
// its time over cat's (the goals: ratio at most 0.5, cat_ratio at most 3);
// the same figures in processor time end in "_cpu".
// Without clang, llvm-mc, llvm-ar or a peer the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/reader_bench (it runs the
// programs built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
struct inputs
{
  scratch_directory scratch {"reader-bench"};
  const std::string &directory = scratch.path;
  std::string archive;
  std::string big_object;
  std::string problem = scratch.problem;

  inputs ()
  {
    if (problem.empty ())
      make_archive ();
    if (problem.empty ())
      make_big_object ();
  }

  void
  make_archive ()
  {
    archive = make_many_member_archive (directory, problem);
  }

  // 400,000 global symbols in .text and .data, each with its own name.
  void
  make_big_object ()
  {
    std::string source = ".text\n";
    for (int i = 0; i < 200000; i++)
      source += ".globl code_symbol_" + std::to_string (i) + "\ncode_symbol_" + std::to_string (i) + ": nop\n";
    source += ".data\n";
    for (int i = 0; i < 200000; i++)
      source += ".globl data_symbol_" + std::to_string (i) + "\ndata_symbol_" + std::to_string (i) + ": .long "
                + std::to_string (i) + "\n";
    std::string s = directory + "/big.s";
    big_object = directory + "/big.o";
    if (!write_text (s, source)
        || run_quietly ({"llvm-mc", "-triple=powerpc64-unknown-freebsd", "-filetype=obj", s, "-o", big_object}) != 0)
      problem = "llvm-mc could not build the big object";
  }
};

const inputs &
the_inputs ()
{
  static inputs made;
  return made;
}

// One paired comparison: OURS (a program built beside the benchmark with
// its options), PEER, and cat, on INPUT.
void
paired (benchmark::State &state, const std::string &program, std::vector<std::string> options,
        std::vector<std::string> peer, const std::string inputs::*which)
{
  const inputs &in = the_inputs ();
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  const std::string &input = in.*which;
  std::vector<std::string> ours = {own_directory () + "/../bin/" + program};
  ours.insert (ours.end (), options.begin (), options.end ());
  ours.push_back (input);
  peer.push_back (input);
  const std::vector<std::string> cat = {"cat", input};

  std::vector<double> ours_s, peer_s, cat_s, ratios, cat_ratios, ours_cpu, peer_cpu, cat_cpu, cpu_ratios,
    cat_cpu_ratios;
  for (auto _ : state)
    {
      long our_peak, peer_peak, cat_peak;
      double c_ours, c_peer, c_cat;
      double t_ours = measure (ours, &our_peak, &c_ours);
      double t_peer = measure (peer, &peer_peak, &c_peer);
      double t_cat = measure (cat, &cat_peak, &c_cat);
      if (our_peak < 0)
        {
          state.SkipWithError ((program + " failed on the input").c_str ());
          return;
        }
      if (peer_peak < 0 || cat_peak < 0)
        {
          state.SkipWithError ((peer[0] + " is not available or failed").c_str ());
          return;
        }
      ours_s.push_back (t_ours);
      peer_s.push_back (t_peer);
      cat_s.push_back (t_cat);
      ratios.push_back (t_ours / t_peer);
      cat_ratios.push_back (t_ours / t_cat);
      ours_cpu.push_back (c_ours);
      peer_cpu.push_back (c_peer);
      cat_cpu.push_back (c_cat);
      if (c_peer > 0)
        cpu_ratios.push_back (c_ours / c_peer);
      if (c_cat > 0)
        cat_cpu_ratios.push_back (c_ours / c_cat);
      state.SetIterationTime (t_ours);
    }
  state.counters["ours_ms"] = median (ours_s) * 1e3;
  state.counters["peer_ms"] = median (peer_s) * 1e3;
  state.counters["cat_ms"] = median (cat_s) * 1e3;
  state.counters["ratio"] = median (ratios);
  state.counters["cat_ratio"] = median (cat_ratios);
  // Processor time (user and system): a loaded machine disturbs it much
  // less than wall time.
  state.counters["ours_cpu_ms"] = median (ours_cpu) * 1e3;
  state.counters["peer_cpu_ms"] = median (peer_cpu) * 1e3;
  state.counters["cat_cpu_ms"] = median (cat_cpu) * 1e3;
  state.counters["cpu_ratio"] = median (cpu_ratios);
  state.counters["cat_cpu_ratio"] = median (cat_cpu_ratios);
}

void
size_on_archive (benchmark::State &state)
{
  paired (state, "size", {}, {"llvm-size"}, &inputs::archive);
}

void
symra_on_archive (benchmark::State &state)
{
  paired (state, "symra", {}, {"llvm-nm"}, &inputs::archive);
}

void
vistra_t_on_big_object (benchmark::State &state)
{
  paired (state, "vistra", {"-t"}, {"llvm-objdump", "-t"}, &inputs::big_object);
}
}

BENCHMARK (size_on_archive)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (15);
BENCHMARK (symra_on_archive)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (15);
BENCHMARK (vistra_t_on_big_object)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (15);
BENCHMARK_MAIN ();

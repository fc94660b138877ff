// vistra -d against llvm-objdump -d on Debian's big-endian powerpc64
// libc.so.6 (package libc6-ppc64-cross, about 1.5 MB of text). Each
// iteration runs both programs on the file with their output thrown away.
// Counters: "ratio" is llvm-objdump's time over vistra's (above 1 means
// vistra is faster), "memory_ratio" llvm-objdump's peak resident size over
// vistra's (above 1 means vistra needs less). Without the file or
// llvm-objdump the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/vistra_disasm_bench (it runs the
// vistra built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
const char libc_path[] = "/usr/powerpc64-linux-gnu/lib/libc.so.6";

void
disassemble_libc (benchmark::State &state)
{
  if (access (libc_path, R_OK) != 0)
    {
      state.SkipWithError ("libc6-ppc64-cross is not installed");
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/vistra", "-d", libc_path};
  std::vector<std::string> theirs = {"llvm-objdump", "-d", libc_path};
  double ours_total = 0, theirs_total = 0;
  long ours_peak = 0, theirs_peak = 0;
  for (auto _ : state)
    {
      long our_kb, their_kb;
      double ours_time = measure (ours, &our_kb);
      double theirs_time = measure (theirs, &their_kb);
      if (our_kb < 0 || their_kb < 0)
        {
          state.SkipWithError (our_kb < 0 ? "vistra failed on libc.so.6" : "llvm-objdump is not available or failed");
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      ours_peak = std::max (ours_peak, our_kb);
      theirs_peak = std::max (theirs_peak, their_kb);
      state.SetIterationTime (ours_time);
    }
  state.counters["vistra_s"] = ours_total / state.iterations ();
  state.counters["llvm_peer_s"] = theirs_total / state.iterations ();
  state.counters["ratio"] = ours_total > 0 ? theirs_total / ours_total : 0;
  state.counters["vistra_peak_kb"] = ours_peak;
  state.counters["llvm_peer_peak_kb"] = theirs_peak;
  state.counters["memory_ratio"] = ours_peak > 0 ? double (theirs_peak) / ours_peak : 0;
}
}

BENCHMARK (disassemble_libc)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN ();

// zelk against ld.lld on the same generated inputs: 10, 100 and 1,000
// objects of 1,000 global symbols each (1 million symbols at the top),
// linked into an executable with each linker's own default layout. Paired
// runs, ours first; the counters give both wall times, both processor times
// (user and system), both peak resident sizes and the ratios (ours over the
// peer's; the goal is at most 1.0 for wall time and memory). Run on a quiet
// machine: load flatters neither side evenly.
//
// Built by `make bench` into build-bench/bench/zelk_link_bench.

#include "bench-support.h"
#include "link-objects.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <sys/resource.h>
#include <vector>

using namespace bench_support;
using namespace link_objects;

namespace
{
struct inputs
{
  scratch_directory dir{"zelk-link-bench"};

  inputs ()
  {
    for (int i = 0; dir.problem.empty () && i < object_count; i++)
      if (!write_text (path (i), make_object (i)))
        dir.problem = "could not write the inputs";
  }

  std::string path (int i) const { return dir.path + "/o" + std::to_string (i) + ".o"; }
};

void
link_objects_bench (benchmark::State &state)
{
  static inputs written;
  if (!written.dir.problem.empty ())
    {
      state.SkipWithError (written.dir.problem.c_str ());
      return;
    }
  int count = (int) state.range (0);
  std::vector<std::string> ours = {own_directory () + "/../bin/zelk", "-o", written.dir.path + "/ours"};
  std::vector<std::string> theirs = {"ld.lld", "-o", written.dir.path + "/theirs"};
  for (int i = 0; i < count; i++)
    {
      ours.push_back (written.path (i));
      theirs.push_back (written.path (i));
    }
  paired_runs runs;
  if (!run_paired (state, ours, theirs, "zelk failed", "ld.lld is not available or failed", runs))
    return;
  record_link_counters (state, runs);
}


// Orphan sections: one object of 10,000, 50,000 or 100,000 sections with
// names of their own that the default script does not place (half of them
// read-only, half writable), each holding the address of the next one's
// symbol, assembled once by llvm-mc. Same pairing and counters as above,
// plus "zelk_us_per_section" to show whether the time grows with the
// section count alone. The half-empty variant leaves every other section
// empty, so that half of the output sections are removed again from
// among the others before sizing.
std::string
orphan_sections_source (int count, bool every_other_empty)
{
  std::string s;
  for (int i = 0; i < count; i++)
    {
      // Read-only and writable alternate among the sections that hold
      // something, and so among the empty ones.
      int full = every_other_empty ? i / 2 : i;
      std::string n = std::to_string (i), flags = full % 2 == 0 ? ",\"a\"" : ",\"aw\"";
      s += std::string ("\t.section orphan") + n + flags + ",@progbits\n";
      if (every_other_empty && i % 2 != 0)
        continue;
      std::string next = std::to_string ((i + (every_other_empty ? 2 : 1)) % count);
      s += "\t.globl o" + n + "\no" + n + ":\n\t.quad o" + next + "\n";
    }
  return s;
}

void
link_orphan_sections (benchmark::State &state, bool every_other_empty)
{
  static scratch_directory dir {"zelk-orphan-bench"};
  if (!dir.problem.empty ())
    {
      state.SkipWithError (dir.problem.c_str ());
      return;
    }
  int count = (int) state.range (0);
  std::string object
    = dir.path + (every_other_empty ? "/half-empty" : "/orphans") + std::to_string (count) + ".o";
  if (!assemble_with_peer (orphan_sections_source (count, every_other_empty), object))
    {
      state.SkipWithError ("llvm-mc could not assemble the input");
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/zelk", "-e", "0", "-o", dir.path + "/ours", object};
  std::vector<std::string> theirs = {"ld.lld", "-e", "0", "-o", dir.path + "/theirs", object};
  paired_runs runs;
  if (!run_paired (state, ours, theirs, "zelk failed", "ld.lld is not available or failed", runs))
    return;
  double ours_s = median (runs.our_times), theirs_s = median (runs.their_times);
  double ours_cpu = median (runs.our_cpus), theirs_cpu = median (runs.their_cpus);
  state.counters["zelk_s"] = ours_s;
  state.counters["lld_s"] = theirs_s;
  state.counters["time_ratio"] = theirs_s > 0 ? ours_s / theirs_s : 0;
  state.counters["zelk_cpu_s"] = ours_cpu;
  state.counters["lld_cpu_s"] = theirs_cpu;
  state.counters["cpu_ratio"] = theirs_cpu > 0 ? ours_cpu / theirs_cpu : 0;
  state.counters["zelk_us_per_section"] = ours_cpu * 1e6 / count;
  state.counters["zelk_peak_kB"] = median (runs.our_peaks);
  state.counters["lld_peak_kB"] = median (runs.their_peaks);
}

void
link_orphan_sections_bench (benchmark::State &state)
{
  link_orphan_sections (state, false);
}

void
link_half_empty_orphans_bench (benchmark::State &state)
{
  link_orphan_sections (state, true);
}
}

BENCHMARK (link_objects_bench)
  ->Arg (10)
  ->Arg (100)
  ->Arg (1000)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (11);

BENCHMARK (link_orphan_sections_bench)
  ->Arg (10000)
  ->Arg (50000)
  ->Arg (100000)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (11);

BENCHMARK (link_half_empty_orphans_bench)
  ->Arg (10000)
  ->Arg (100000)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (11);

BENCHMARK_MAIN ();

// transo against llvm-objcopy copying one object of about 50 MB: 200,000
// functions with a relocation each (symbols and relocations to read and
// write) and 40 MB of data; and strip against llvm-strip stripping it of
// everything (every symbol filtered out); and transo against llvm-objcopy
// copying archives of 8,000 and 200,000 small members. Each iteration runs
// both programs; the "ratio" counter is our time over the peer's (below 1
// means ours is faster). The object is made once with llvm-mc; without it, or without
// llvm-objcopy, the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/transo_bench (it runs the transo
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

// transo against llvm-objcopy copying an archive of state.range (0) members
// (copies of one small llvm-mc object), written here directly in the common
// archive format. The counters are the medians of both wall and processor
// times and of both peak resident sizes, and the wall-time ratio.
void
copy_archive_of_members (benchmark::State &state)
{
  static scratch_directory directory {"transo-archive-bench"};
  int members = (int) state.range (0);
  std::string archive = directory.path + "/members-" + std::to_string (members) + ".a";
  std::string problem = directory.problem;
  std::string member = directory.path + "/member.o";
  if (problem.empty () && !assemble_with_peer ("\t.text\n\t.globl f\nf:\tblr\n\t.data\n\t.long 1\n", member))
    problem = "llvm-mc could not build the member";
  std::string bytes = problem.empty () ? read_text (member) : std::string ();
  // Written member by member, so that this process stays small: a child's
  // peak resident size counts the parent's up to the moment it starts.
  FILE *out = problem.empty () ? fopen (archive.c_str (), "wb") : nullptr;
  bool ok = out != nullptr && !bytes.empty () && fputs ("!<arch>\n", out) >= 0;
  for (int i = 0; ok && i < members; i++)
    {
      char header[61];
      std::string name = std::string ("m").append (std::to_string (i)).append (".o/");
      snprintf (header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str (), "0", "0", "0", "644",
                bytes.size ());
      std::string record = std::string (header, 60) + bytes + (bytes.size () % 2 != 0 ? "\n" : "");
      ok = fwrite (record.data (), 1, record.size (), out) == record.size ();
    }
  if ((out != nullptr && fclose (out) != 0) || (problem.empty () && !ok))
    problem = "could not write the archive";
  if (!problem.empty ())
    {
      state.SkipWithError (problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/transo", archive, directory.path + "/ours.a"};
  std::vector<std::string> theirs = {"llvm-objcopy", archive, directory.path + "/theirs.a"};
  paired_runs runs;
  if (!run_paired (state, ours, theirs, "transo failed", "llvm-objcopy is not available or failed", runs))
    return;
  state.counters["transo_s"] = median (runs.our_times);
  state.counters["llvm_peer_s"] = median (runs.their_times);
  state.counters["transo_cpu_s"] = median (runs.our_cpus);
  state.counters["llvm_peer_cpu_s"] = median (runs.their_cpus);
  state.counters["transo_peak_kb"] = median (runs.our_peaks);
  state.counters["llvm_peer_peak_kb"] = median (runs.their_peaks);
  state.counters["ratio"] = median (runs.their_times) > 0 ? median (runs.our_times) / median (runs.their_times) : 0;
  unlink (archive.c_str ());
}
}

BENCHMARK (copy_50mb_object)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (strip_50mb_object)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (copy_archive_of_members)->Arg (8000)->Arg (200000)->UseManualTime ()->Unit (benchmark::kMillisecond)
  ->Iterations (5);
BENCHMARK_MAIN ();

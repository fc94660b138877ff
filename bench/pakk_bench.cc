// pakk rcs against llvm-ar rcs on 1,000 objects. Each iteration makes a new
// archive with both programs from the same objects (the old archives are
// removed first, outside the timing); the counters are medians over the
// iterations, "ratio" the median of pakk's time over llvm-ar's in each pair
// (below 1 means pakk is faster). The objects are made once
// with clang; without it, or without llvm-ar, the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/pakk_bench (it runs the pakk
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
  scratch_directory scratch {"pakk-bench"};
  const std::string &directory = scratch.path;
  std::vector<std::string> objects;
  std::string problem = scratch.problem;

  inputs ()
  {
    // Ten different objects, each copied a hundred times under its own name.
    for (int group = 0; group < 10 && problem.empty (); group++)
      {
        std::string source;
        for (int i = 0; i < 20; i++)
          source += "int fn_" + std::to_string (group) + "_" + std::to_string (i) + " (int x) { return x + "
                    + std::to_string (i) + "; }\n";
        std::string c = directory + "/g" + std::to_string (group) + ".c";
        std::string o = directory + "/g" + std::to_string (group) + ".o";
        if (!write_text (c, source)
            || run_quietly ({"clang", "--target=powerpc64-unknown-freebsd14.4", "-O1", "-c", c, "-o", o}) != 0)
          problem = "clang could not build the objects";
      }
    for (int member = 0; member < 1000 && problem.empty (); member++)
      {
        std::string o = directory + "/member_" + std::to_string (member) + ".o";
        if (run_quietly ({"cp", directory + "/g" + std::to_string (member % 10) + ".o", o}) != 0)
          problem = "could not copy the objects";
        objects.push_back (o);
      }
  }

};

const inputs &
the_inputs ()
{
  static inputs made;
  return made;
}

void
rcs_of_1000_objects (benchmark::State &state)
{
  const inputs &in = the_inputs ();
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/pakk", "rcs", in.directory + "/ours.a"};
  std::vector<std::string> theirs = {"llvm-ar", "rcs", in.directory + "/theirs.a"};
  ours.insert (ours.end (), in.objects.begin (), in.objects.end ());
  theirs.insert (theirs.end (), in.objects.begin (), in.objects.end ());

  std::vector<double> ours_s, theirs_s, ratios;
  for (auto _ : state)
    {
      unlink ((in.directory + "/ours.a").c_str ());
      unlink ((in.directory + "/theirs.a").c_str ());
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status);
      double theirs_time = seconds_of (theirs, &their_status);
      if (our_status != 0)
        {
          state.SkipWithError ("pakk failed");
          return;
        }
      if (their_status != 0)
        {
          state.SkipWithError ("llvm-ar is not available or failed");
          return;
        }
      ours_s.push_back (ours_time);
      theirs_s.push_back (theirs_time);
      ratios.push_back (ours_time / theirs_time);
      state.SetIterationTime (ours_time);
    }
  state.counters["pakk_s"] = median (ours_s);
  state.counters["llvm_ar_s"] = median (theirs_s);
  state.counters["ratio"] = median (ratios);
}


// `pakk t` against `llvm-ar t` on an archive of 200,000 members (copies of
// one small clang object), written here directly in the common archive
// format. The counters are the medians of both wall times and both peak
// resident sizes ("pakk_peak_kb" is the one to keep under 100 MB) and the
// ratios of pakk's over llvm-ar's.
std::string
member_header (const std::string &name, size_t size)
{
  char header[61];
  snprintf (header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str (), "0", "0", "0", "644",
            size);
  return std::string (header, 60);
}

void
list_200000_members (benchmark::State &state)
{
  static scratch_directory dir {"pakk-list-bench"};
  static std::string archive, problem = dir.problem;
  if (problem.empty () && archive.empty ())
    {
      std::string object = dir.path + "/m.o";
      if (!write_text (dir.path + "/m.c", "int f (int x) { return x + 1; }\n")
          || run_quietly ({"clang", "--target=powerpc64-unknown-freebsd14.4", "-O1", "-c", dir.path + "/m.c", "-o",
                           object})
               != 0)
        problem = "clang could not build the member";
      std::string bytes;
      if (FILE *f = problem.empty () ? fopen (object.c_str (), "rb") : nullptr)
        {
          char buffer[4096];
          for (size_t n; (n = fread (buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append (buffer, n);
          fclose (f);
        }
      if (problem.empty () && bytes.empty ())
        problem = "could not read the member";
      // Written member by member: a child's peak resident size counts the
      // parent's up to the moment it starts the program, so this process
      // must stay small.
      archive = dir.path + "/big.a";
      FILE *out = problem.empty () ? fopen (archive.c_str (), "wb") : nullptr;
      if (problem.empty () && out == nullptr)
        problem = "could not write the archive";
      if (out != nullptr)
        {
          bool ok = fputs ("!<arch>\n", out) >= 0;
          for (int i = 0; i < 200000 && ok; i++)
            {
              std::string member = member_header ("m" + std::to_string (i) + ".o", bytes.size ()) + bytes;
              if (bytes.size () % 2 != 0)
                member += '\n';
              ok = fwrite (member.data (), 1, member.size (), out) == member.size ();
            }
          if (fclose (out) != 0 || !ok)
            problem = "could not write the archive";
        }
    }
  if (!problem.empty ())
    {
      state.SkipWithError (problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/pakk", "t", archive};
  std::vector<std::string> theirs = {"llvm-ar", "t", archive};
  std::vector<double> ours_s, theirs_s, ours_kb, theirs_kb;
  for (auto _ : state)
    {
      long our_peak, their_peak;
      double ours_time = measure (ours, &our_peak);
      double theirs_time = measure (theirs, &their_peak);
      if (our_peak < 0 || their_peak < 0)
        {
          state.SkipWithError (our_peak < 0 ? "pakk failed" : "llvm-ar is not available or failed");
          return;
        }
      ours_s.push_back (ours_time);
      theirs_s.push_back (theirs_time);
      ours_kb.push_back ((double) our_peak);
      theirs_kb.push_back ((double) their_peak);
      state.SetIterationTime (ours_time);
    }
  state.counters["pakk_s"] = median (ours_s);
  state.counters["llvm_ar_s"] = median (theirs_s);
  state.counters["pakk_peak_kb"] = median (ours_kb);
  state.counters["llvm_ar_peak_kb"] = median (theirs_kb);
  state.counters["peak_ratio"] = median (theirs_kb) > 0 ? median (ours_kb) / median (theirs_kb) : 0;
}
}

BENCHMARK (rcs_of_1000_objects)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (15);
BENCHMARK (list_200000_members)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (11);
BENCHMARK_MAIN ();

// tracel against llvm-symbolizer: 10,000 addresses of a -g executable of
// about 20 MB (inlined helpers in every function), answered with function
// names and inline chains, one run of each program per iteration with the
// output thrown away. The "ratio" counter is tracel's wall time over
// llvm-symbolizer's (below 1 means tracel is faster). The input is made once
// with clang and ld.lld; without them, or without llvm-symbolizer, the
// benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/tracel_bench (it runs the tracel
// built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
// 26 units of 600 functions give 15,600 functions, more than the 10,000 addresses wanted, so the
// lookups need not reuse a function.
constexpr int units = 26;
constexpr int functions_per_unit = 600;
constexpr int addresses_wanted = 10000;

// Building runs in a fixed order: the directory, the executable, then the addresses read from it.
// The first step that fails sets problem and ends the work, so the other fields are usable just
// when problem is empty.
struct inputs
{
  std::string directory;
  std::string executable;
  std::vector<std::string> addresses;
  std::string problem;

  inputs ()
  {
    char name[] = "/tmp/tracel-bench-XXXXXX";
    if (mkdtemp (name) == nullptr)
      {
        problem = "no temporary directory";
        return;
      }
    // Set once mkdtemp has succeeded; the destructor takes an empty directory to mean there is
    // nothing to remove.
    directory = name;
    make_executable ();
    if (problem.empty ())
      pick_addresses ();
  }

  ~inputs ()
  {
    if (!directory.empty ())
      run_quietly ({ "rm", "-rf", directory });
  }

  void
  make_executable ()
  {
    // The generated code has no start routine, so f_0_0, the first function of unit 0, serves as
    // the entry point the linker needs.
    std::vector<std::string> link = { "ld.lld", "-e", "f_0_0", "-o", directory + "/big" };
    for (int u = 0; u < units; u++)
      {
        // mix and fold are static, so each unit can carry its own copy without a clash at link
        // time. fold calls mix twice, so an address can lie in mix inside fold inside f_N_M, a
        // chain of two inlined calls.
        std::string source = "struct pair_" + std::to_string (u) + " { long a, b; };\n"
                             "static inline long mix (long x, long y) { return x * 31 + (y ^ (x >> 3)); }\n"
                             "static inline long fold (long x) { return mix (x, x + 1) - mix (x >> 1, 7); }\n";
        for (int f = 0; f < functions_per_unit; f++)
          {
            std::string n = std::to_string (u) + "_" + std::to_string (f);
            // The unit and function numbers make each global name unique, and adding the function
            // number in the last fold call makes the bodies within a unit differ.
            source += "long f_" + n + " (long v, struct pair_" + std::to_string (u)
                      + " *p) {\n  long s = fold (v) + p->a;\n  for (int i = 0; i < (int) (v & 7); i++)\n"
                        "    s += mix (s, i) + p->b;\n  return s + fold (s + "
                      + std::to_string (f) + ");\n}\n";
          }
        std::string c = directory + "/u" + std::to_string (u) + ".c";
        std::string o = directory + "/u" + std::to_string (u) + ".o";
        if (!write_text (c, source)
            || run_quietly ({ "clang", "--target=powerpc64-unknown-freebsd14.4", "-g", "-O2", "-c", c, "-o", o })
                 != 0)
          {
            problem = "clang could not build the executable's units";
            return;
          }
        link.push_back (o);
      }
    if (run_quietly (link) != 0)
      {
        problem = "ld.lld could not link the executable";
        return;
      }
    executable = directory + "/big";
  }

  // Evenly spread over .text, from llvm-nm's function symbols: starts and
  // addresses inside functions.
  void
  pick_addresses ()
  {
    std::string listing = directory + "/nm.txt";
    std::string command = "llvm-nm " + executable + " > " + listing;
    if (run_quietly ({ "sh", "-c", command }) != 0)
      {
        problem = "llvm-nm could not list the executable";
        return;
      }
    std::vector<unsigned long long> starts;
    FILE *f = fopen (listing.c_str (), "r");
    char line[512];
    // A listing that cannot be opened skips the loop and leaves starts empty, which is reported
    // below as a problem.
    while (f != nullptr && fgets (line, sizeof line, f) != nullptr)
      {
        unsigned long long value;
        char type;
        // Undefined symbols have no address column, so they fail the scan; T and t keep global and
        // local symbols in text sections.
        if (sscanf (line, "%llx %c", &value, &type) == 2 && (type == 'T' || type == 't'))
          starts.push_back (value);
      }
    if (f != nullptr)
      fclose (f);
    if (starts.empty ())
      {
        problem = "no functions in the executable";
        return;
      }
    for (int i = 0; i < addresses_wanted; i++)
      {
        // Strides through the list instead of taking its first entries. With 15,600 starts, i = 0,
        // 1, 2 picks entries 0, 7919 and 238 (15838 - 15600); 7919 shares no factor with 15,600,
        // so 10,000 picks would not repeat.
        unsigned long long start = starts[(size_t) i * 7919 % starts.size ()];
        char text[32];
        // PowerPC instructions are 4 bytes long, so the offsets run from 0 to 44 and stay on
        // instruction boundaries: i = 13 gives 4.
        snprintf (text, sizeof text, "0x%llx", start + 4 * (unsigned long long) (i % 12));
        addresses.push_back (text);
      }
  }
};

const inputs &
the_inputs ()
{
  // Built on the first call and kept until the process exits, so repeated calls of the benchmark
  // share one executable, and its directory is removed at exit.
  static inputs made;
  return made;
}

void
ten_thousand_lookups (benchmark::State &state)
{
  const inputs &in = the_inputs ();
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  std::vector<std::string> ours = { own_directory () + "/../bin/tracel", "-f", "-i", "-e", in.executable };
  std::vector<std::string> theirs = { "llvm-symbolizer", "--inlining", "--obj=" + in.executable };
  // Both programs get the same addresses in the same order, as command-line arguments after their
  // options.
  for (const std::string &a : in.addresses)
    {
      ours.push_back (a);
      theirs.push_back (a);
    }
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state)
    {
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status);
      double theirs_time = seconds_of (theirs, &their_status);
      if (our_status != 0 || their_status != 0)
        {
          state.SkipWithError (our_status != 0 ? "tracel failed" : "llvm-symbolizer is not available or failed");
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      // Manual timing reports just this value, so the benchmark's own time is tracel's; the peer's
      // shows up in the counters alone.
      state.SetIterationTime (ours_time);
    }
  struct stat st;
  state.counters["input_mb"] = stat (in.executable.c_str (), &st) == 0 ? st.st_size / 1e6 : 0;
  state.counters["tracel_s"] = ours_total / state.iterations ();
  state.counters["llvm_symbolizer_s"] = theirs_total / state.iterations ();
  // Both totals cover the same number of runs, so their quotient equals that of the averages: 2 s
  // over 4 s gives 0.5.
  state.counters["ratio"] = theirs_total > 0 ? ours_total / theirs_total : 0;
}
}

BENCHMARK (ten_thousand_lookups)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN ();

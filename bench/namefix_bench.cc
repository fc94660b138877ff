// namefix against llvm-cxxfilt as filters: 50 MB of text lines that mix
// plain words, numbers and punctuation with Itanium-mangled names, read from
// standard input with the output thrown away. The "ratio" counter is
// namefix's wall time over llvm-cxxfilt's (below 1 means namefix is faster).
// Without llvm-cxxfilt the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/namefix_bench (it runs the
// namefix built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
constexpr size_t text_size = 50u << 20;

struct inputs
{
  std::string path;
  std::string problem;

  inputs ()
  {
    char name[] = "/tmp/namefix-bench-XXXXXX";
    int fd = mkstemp (name);
    if (fd < 0)
      {
        problem = "no temporary file";
        return;
      }
    close (fd);
    path = name;
    static const char *const mangled[] = {
      "_ZNSt6vectorIiSaIiEE9push_backERKi",
      "_ZNKSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE4findEPKcmm",
      "_ZN3geo5point4normEv",
      "_ZSt4endlIcSt11char_traitsIcEERSt13basic_ostreamIT_T0_ES6_",
      "_ZNSt8_Rb_treeIiSt4pairIKiiESt10_Select1stIS2_ESt4lessIiESaIS2_EE8_M_eraseEPSt13_Rb_tree_nodeIS2_E",
      "_Z3addii",
      "_ZN9__gnu_cxx13new_allocatorIcE8allocateEmPKv",
    };
    static const char *const words[] = { "at", "in", "function", "called", "from", "0x1000a0c4", "line", "42:",
                                         "undefined", "reference", "to", "(", ")", "'", "note:" };
    std::string text;
    text.reserve (text_size + 256);
    for (unsigned i = 0; text.size () < text_size; i++)
      {
        for (unsigned w = 0; w < 6; w++)
          {
            text += words[(i * 7 + w * 3) % (sizeof words / sizeof *words)];
            text += ' ';
          }
        text += '`';
        text += mangled[i % (sizeof mangled / sizeof *mangled)];
        text += "'\n";
      }
    if (!write_text (path, text))
      problem = "could not write the text";
  }

  ~inputs ()
  {
    if (!path.empty ())
      unlink (path.c_str ());
  }
};

void
filter_50_mb (benchmark::State &state)
{
  static inputs in;
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  std::vector<std::string> ours = { own_directory () + "/../bin/namefix" };
  std::vector<std::string> theirs = { "llvm-cxxfilt" };
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state)
    {
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status, in.path);
      double theirs_time = seconds_of (theirs, &their_status, in.path);
      if (our_status != 0 || their_status != 0)
        {
          state.SkipWithError (our_status != 0 ? "namefix failed" : "llvm-cxxfilt is not available or failed");
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      state.SetIterationTime (ours_time);
    }
  state.counters["namefix_s"] = ours_total / state.iterations ();
  state.counters["llvm_peer_s"] = theirs_total / state.iterations ();
  state.counters["ratio"] = theirs_total > 0 ? ours_total / theirs_total : 0;
}
}

BENCHMARK (filter_50_mb)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_MAIN ();

// Demangling speed over the C++ corpus of the tests. Not part of the test
// suite; build and run by hand:
//   g++ -O2 -std=c++20 -I include -I libquelt bench/demangle_bench.cc
//     libquelt/demangle/cxx-*.cc libquelt/xmem.cc libquelt/char-tables.cc
//     -lbenchmark -lpthread -o /tmp/demangle_bench
// (one command line) from the top of the source tree.
//   /tmp/demangle_bench
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demangle.h"

#ifndef CORPUS_FILE
#define CORPUS_FILE "tests/quelt/fixtures/cxx-corpus.txt"
#endif

namespace
{
const std::vector<std::string> &
corpus ()
{
  static std::vector<std::string> names = [] {
    std::vector<std::string> v;
    std::ifstream in (CORPUS_FILE);
    std::string line;
    while (std::getline (in, line))
      v.push_back (line.substr (0, line.find ('\t')));
    return v;
  }();
  return names;
}

void
count (const char *, size_t len, void *opaque)
{
  *static_cast<size_t *> (opaque) += len;
}

void
demangle_to_string (benchmark::State &state)
{
  const auto &names = corpus ();
  if (names.empty ())
    {
      state.SkipWithError ("no corpus: run from the source tree or define CORPUS_FILE");
      return;
    }
  unsigned options = (unsigned) state.range (0);
  size_t bytes = 0;
  for (auto _ : state)
    for (const std::string &n : names)
      {
        char *r = cxx_demangle (n.c_str (), options);
        benchmark::DoNotOptimize (r);
        bytes += n.size ();
        free (r);
      }
  state.SetItemsProcessed (state.iterations () * (int64_t) names.size ());
  state.SetBytesProcessed ((int64_t) bytes);
}

void
demangle_to_callback (benchmark::State &state)
{
  const auto &names = corpus ();
  if (names.empty ())
    {
      state.SkipWithError ("no corpus: run from the source tree or define CORPUS_FILE");
      return;
    }
  size_t out = 0;
  for (auto _ : state)
    for (const std::string &n : names)
      benchmark::DoNotOptimize (cxx_demangle_callback (n.c_str (), DEMANGLE_PARAMS, count, &out));
  state.SetItemsProcessed (state.iterations () * (int64_t) names.size ());
}
}

BENCHMARK (demangle_to_string)->Arg (DEMANGLE_PARAMS)->Arg (0)->Arg (DEMANGLE_PARAMS | DEMANGLE_VERBOSE);
BENCHMARK (demangle_to_callback);
BENCHMARK_MAIN ();

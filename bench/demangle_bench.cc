// Demangling speed over the C++ corpus of the tests. Not part of the test
// suite: `make bench` builds it as build-bench/bench/demangle_bench. The
// corpus is found beside this source (or give its path as the first
// argument after the benchmark options).
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "demangle.h"

namespace
{
std::string corpus_path;

const std::vector<std::string> &
corpus ()
{
  static std::vector<std::string> names = [] {
    std::vector<std::string> v;
    std::string path = corpus_path;
    if (path.empty ())
      {
        std::string here = __FILE__;
        path = here.substr (0, here.rfind ('/') + 1) + "../tests/quelt/fixtures/cxx-corpus.txt";
      }
    std::ifstream in (path);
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
      state.SkipWithError ("no corpus: give the path of cxx-corpus.txt");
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
      state.SkipWithError ("no corpus: give the path of cxx-corpus.txt");
      return;
    }
  size_t out = 0;
  for (auto _ : state)
    for (const std::string &n : names)
      benchmark::DoNotOptimize (cxx_demangle_callback (n.c_str (), DEMANGLE_PARAMS, count, &out));
  state.SetItemsProcessed (state.iterations () * (int64_t) names.size ());
}

// Hostile Rust v0 names whose binders claim far more lifetimes than the rest
// of the name refers to: each must cost time linear in its length, so 2,000
// of them take about as long as 2,000 ordinary names.
void
rust_hostile_binders (benchmark::State &state)
{
  std::vector<std::string> names;
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int i = 0; i < 2000; i++)
    names.push_back (std::string ("_RINvC1c1fFG") + digits[36 + i % 26] + digits[i % 62] + "r_DNt.0c5Trai");
  for (auto _ : state)
    for (const std::string &n : names)
      {
        char *r = rust_demangle_symbol (n.c_str (), DEMANGLE_PARAMS);
        benchmark::DoNotOptimize (r);
        free (r);
      }
  state.SetItemsProcessed (state.iterations () * (int64_t) names.size ());
}
}

BENCHMARK (rust_hostile_binders);
BENCHMARK (demangle_to_string)->Arg (DEMANGLE_PARAMS)->Arg (0)->Arg (DEMANGLE_PARAMS | DEMANGLE_VERBOSE);
BENCHMARK (demangle_to_callback);
int
main (int argc, char **argv)
{
  benchmark::Initialize (&argc, argv);
  if (argc > 1)
    corpus_path = argv[1];
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}

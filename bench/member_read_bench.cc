// What the library spends on each member of an archive that a lister walks:
// making the member's record, recognising it as an ELF object (its section
// headers read and turned into sections), reading its symbol table and
// closing it, measured inside one process, so that neither program start-up
// nor output is counted. The archive has the shape of the reader
// benchmark's: 2,000 members made from 20 clang objects of 60 symbols and
// 12 sections, with llvm-ar's index. "per_member" is the time of one pass
// over the archive divided by its members. To compare two builds, run each
// build's benchmark in turn on a quiet machine with
// --benchmark_repetitions=10 and compare the medians.
// Without clang or llvm-ar the benchmark is skipped.
//
// Run after `make bench`: build-bench/bench/member_read_bench
#include "oxel.h"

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
  scratch_directory scratch {"member-read-bench"};
  const std::string &directory = scratch.path;
  std::string archive;
  std::string problem = scratch.problem;

  inputs ()
  {
    if (problem.empty ())
      make_archive ();
  }

  void
  make_archive ()
  {
    archive = make_many_member_archive (directory, problem);
  }
};

const inputs &
the_inputs ()
{
  static inputs made;
  return made;
}

// Walks the archive once: every member recognised and, with SYMBOLS, its
// symbol table read; the number of members, or -1 when something failed.
long
walk (const std::string &path, bool symbols)
{
  oxel *archive = oxel_open_for_reading (path.c_str (), "plugin");
  if (archive == nullptr || !oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
    {
      if (archive != nullptr)
        oxel_close_file (archive);
      return -1;
    }
  long members = 0;
  bool ok = true;
  oxel *member = oxel_open_next_member (archive, nullptr);
  while (member != nullptr)
    {
      members++;
      if (!oxel_probe_format (member, OXEL_KIND_OBJECT))
        ok = false;
      else if (symbols)
        {
          void *compact = nullptr;
          unsigned size = 0;
          if (member->vector->read_compact_symbols (member, false, &compact, &size) <= 0)
            ok = false;
          free (compact);
        }
      oxel *next = oxel_open_next_member (archive, member);
      oxel_close_file (member);
      member = next;
    }
  oxel_close_file (archive);
  return ok ? members : -1;
}

void
run (benchmark::State &state, bool symbols)
{
  const inputs &in = the_inputs ();
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  oxel_library_init ();
  long members = 0;
  for (auto _ : state)
    {
      members = walk (in.archive, symbols);
      if (members <= 0)
        {
          state.SkipWithError ("the archive could not be read");
          return;
        }
    }
  state.counters["per_member"]
    = benchmark::Counter ((double) members * (double) state.iterations (),
                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Recognition alone: what size pays for each member.
void
recognise_every_member (benchmark::State &state)
{
  run (state, false);
}

// Recognition and the symbol table: what symra pays before it prints.
void
recognise_and_read_symbols (benchmark::State &state)
{
  run (state, true);
}
}

BENCHMARK (recognise_every_member)->Unit (benchmark::kMillisecond);
BENCHMARK (recognise_and_read_symbols)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN ();

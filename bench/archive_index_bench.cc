// Writing and reading the symbol index of an archive must take time linear
// in its size: the index of an archive of 1,000 members and 50,000 symbols
// is the figure to watch. The members are objects of a small text format
// (bench/text-objects.h), so that the numbers measure the archive code, not
// an object reader. The benchmarks run at several sizes (50 symbols per member) and report the fitted
// complexity, which must come out as O(N).
//
// Built by `make bench` into build-bench/bench/archive_index_bench.

#include "text-objects.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int symbols_per_member = 50;

// A directory of member files, made once per size.
struct workspace
{
  std::string dir;
  std::vector<std::string> members;

  explicit workspace (int symbols)
  {
    char tmpl[] = "/tmp/archive-bench-XXXXXX";
    dir = mkdtemp (tmpl);
    int count = symbols / symbols_per_member;
    for (int m = 0; m < count; m++)
      {
        std::string text = text_objects::magic;
        for (int s = 0; s < symbols_per_member; s++)
          text += "G symbol_" + std::to_string (m) + "_" + std::to_string (s) + "\n";
        std::string path = dir + "/member_" + std::to_string (m) + ".o";
        text_objects::write_text (path, text);
        members.push_back (path);
      }
  }
  ~workspace ()
  {
    for (const std::string &m : members)
      unlink (m.c_str ());
    unlink ((dir + "/lib.a").c_str ());
    rmdir (dir.c_str ());
  }
};

// Writes the archive of the workspace's members with an index.
bool
write_archive (const workspace &w)
{
  return text_objects::write_archive (w.dir + "/lib.a", w.members);
}

void
bm_write_index (benchmark::State &state)
{
  text_objects::use_vector ();
  workspace w ((int) state.range (0));
  for (auto _ : state)
    if (!write_archive (w))
      state.SkipWithError (oxel_error_text (oxel_last_error ()));
  state.SetComplexityN (state.range (0));
}

// Opens the archive, reads its index and finds the member of every entry.
void
bm_read_index (benchmark::State &state)
{
  text_objects::use_vector ();
  workspace w ((int) state.range (0));
  if (!write_archive (w))
    {
      state.SkipWithError ("could not write the archive");
      return;
    }
  std::string path = w.dir + "/lib.a";
  for (auto _ : state)
    {
      oxel *archive = oxel_open_for_reading (path.c_str (), nullptr);
      if (!oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
        {
          state.SkipWithError ("not recognised");
          break;
        }
      oxel_archive_symbol_entry *entry;
      int64_t found = 0;
      for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0;
           i = oxel_archive_index_next (archive, i, &entry))
        found += archive->vector->member_at_index (archive, i) != nullptr;
      benchmark::DoNotOptimize (found);
      oxel_close_without_writing (archive);
    }
  state.SetComplexityN (state.range (0));
}

// 50,000 symbols make 1,000 members.
BENCHMARK (bm_write_index)->Arg (6250)->Arg (12500)->Arg (25000)->Arg (50000)->Arg (100000)
  ->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (bm_read_index)->Arg (6250)->Arg (12500)->Arg (25000)->Arg (50000)->Arg (100000)
  ->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
}

BENCHMARK_MAIN ();

// Writing and reading the symbol index of an archive must take time linear
// in its size: the index of an archive of 1,000 members and 50,000 symbols
// is the figure to watch. The members are objects of a small text format
// (bench/text-objects.h), so that the numbers measure the archive code, not
// an object reader. The benchmarks run at several sizes (50 symbols per member) and report the fitted
// complexity, which must come out as O(N).
//
// Built by `make bench` into build-bench/bench/archive_index_bench.

#include "bench-support.h"
#include "text-objects.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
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

// tabbit against llvm-ranlib on an archive of about 160 MB without an
// index: the members of the ppc64 cross C library and C++ library, twelve
// times over under names of their own, written here in the common archive
// format. Each iteration gives both programs a fresh copy (made outside the
// timing) and runs them one after the other; the counters are the medians
// of both wall times and of the ratio within each pair (below 1 means
// tabbit is faster). The machine's load shows in both alike.
std::string
read_whole (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf ();
  return bytes.str ();
}

std::string
header_of (const std::string &name, size_t size)
{
  char header[61];
  snprintf (header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str (), "0", "0", "0", "644", size);
  return std::string (header, 60);
}

void
bm_tabbit_against_llvm_peer (benchmark::State &state)
{
  using namespace bench_support;
  static scratch_directory dir {"tabbit-bench"};
  static std::string problem = dir.problem;
  static bool made = false;
  const std::string plain = dir.path + "/plain.a";
  if (problem.empty () && !made)
    {
      made = true;
      std::vector<std::pair<std::string, std::string>> members;
      const char *libraries[] = {"/usr/powerpc64-linux-gnu/lib/libc.a",
                                 "/usr/lib/gcc-cross/powerpc64-linux-gnu/12/libstdc++.a"};
      for (int l = 0; l < 2 && problem.empty (); l++)
        {
          std::string out = dir.path + "/lib" + std::to_string (l);
          mkdir (out.c_str (), 0700);
          if (run_quietly ({"sh", "-c", "cd '" + out + "' && llvm-ar x '" + libraries[l] + "'"}) != 0)
            problem = std::string ("llvm-ar could not extract ") + libraries[l];
          DIR *d = opendir (out.c_str ());
          for (dirent *e; d != nullptr && (e = readdir (d)) != nullptr;)
            if (e->d_name[0] != '.')
              members.emplace_back (e->d_name, read_whole (out + "/" + e->d_name));
          if (d != nullptr)
            closedir (d);
        }
      std::string names, body;
      for (int copy = 0; copy < 12 && problem.empty (); copy++)
        for (const auto &[name, bytes] : members)
          {
            body += header_of (std::string ("/").append (std::to_string (names.size ())), bytes.size ()) + bytes;
            if (bytes.size () % 2 != 0)
              body += '\n';
            names += std::to_string (copy) + "_" + name + "/\n";
          }
      if (problem.empty ()
          && !write_text (plain, "!<arch>\n" + header_of ("//", names.size ()) + names
                                   + (names.size () % 2 != 0 ? "\n" : "") + body))
        problem = "could not write the archive";
    }
  if (!problem.empty ())
    {
      state.SkipWithError (problem.c_str ());
      return;
    }
  const std::string ours_a = dir.path + "/ours.a", theirs_a = dir.path + "/theirs.a";
  std::vector<double> ours_s, theirs_s, ratios;
  for (auto _ : state)
    {
      state.PauseTiming ();
      if (run_quietly ({"cp", plain, ours_a}) != 0 || run_quietly ({"cp", plain, theirs_a}) != 0)
        {
          state.SkipWithError ("could not copy the archive");
          return;
        }
      state.ResumeTiming ();
      int our_status, their_status;
      double ours = seconds_of ({own_directory () + "/../bin/tabbit", ours_a}, &our_status);
      double theirs = seconds_of ({"llvm-ranlib", theirs_a}, &their_status);
      if (our_status != 0 || their_status != 0)
        {
          state.SkipWithError (our_status != 0 ? "tabbit failed" : "llvm-ranlib is not available or failed");
          return;
        }
      ours_s.push_back (ours);
      theirs_s.push_back (theirs);
      ratios.push_back (ours / theirs);
      state.SetIterationTime (ours);
    }
  state.counters["tabbit_s"] = median (ours_s);
  state.counters["llvm_peer_s"] = median (theirs_s);
  state.counters["ratio"] = median (ratios);
}

BENCHMARK (bm_tabbit_against_llvm_peer)->UseManualTime ()->Iterations (7)->Unit (benchmark::kMillisecond);

// 50,000 symbols make 1,000 members.
BENCHMARK (bm_write_index)->Arg (6250)->Arg (12500)->Arg (25000)->Arg (50000)->Arg (100000)
  ->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (bm_read_index)->Arg (6250)->Arg (12500)->Arg (25000)->Arg (50000)->Arg (100000)
  ->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
}

BENCHMARK_MAIN ();

// Reading the dynamic symbols of a shared library must grow linearly with
// their number. The benchmark makes two 64-bit PowerPC shared libraries
// with clang and ld.lld at start-up, one of 1,000 and one of 10,000 global
// functions (each with a version, so the version tables are read too), and
// times opening each library and reading its dynamic symbols against
// llvm-nm -D listing the same file (which includes starting the program).
//
//   make bench && build-bench/bench/elf_dynsym_bench
//
// After the Google Benchmark table it prints one summary line per size and
// the growth from 1,000 to 10,000 symbols of both.

#include "elf/backend.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
std::string work_dir;
std::map<int, std::string> libraries;

bool
run (const std::string &command)
{
  int status = std::system (command.c_str ());
  return status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// A shared library with COUNT versioned global functions; its path, or ""
// when the tools are missing.
std::string
make_library (int count)
{
  std::string base = work_dir + "/dyn" + std::to_string (count);
  FILE *source = fopen ((base + ".c").c_str (), "w");
  FILE *script = fopen ((base + ".map").c_str (), "w");
  if (source == nullptr || script == nullptr)
    return "";
  fprintf (script, "BENCH_1.0 { global: *; };\n");
  for (int i = 0; i < count; i++)
    fprintf (source, "int bench_function_%d (int x) { return x + %d; }\n", i, i);
  fclose (source);
  fclose (script);
  std::string library = base + ".so";
  if (!run ("clang --target=powerpc64-unknown-freebsd14.4 -O1 -fPIC -c " + base + ".c -o " + base + ".o")
      || !run ("ld.lld -shared --version-script " + base + ".map -o " + library + " " + base + ".o"))
    return "";
  return library;
}

// Opens the library and reads its dynamic symbols; the symbol count.
long
read_dynamic_symbols (const std::string &path, std::vector<asymbol *> &room)
{
  oxel *file = oxel_open_for_reading (path.c_str (), "elf64-big");
  if (file == nullptr)
    return -1;
  long count = -1;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      elf_object_data *data = oxel_elf_object_data (file);
      const elf_class_layout *layout = get_elf_backend_data (file)->s;
      room.resize (data->dynsym_header.sh_size / layout->symbol_bytes + 1);
      count = layout->read_symbol_table (file, room.data (), true);
    }
  oxel_close_without_writing (file);
  return count;
}

void
oxel_read_dynsym (benchmark::State &state)
{
  const std::string &path = libraries[(int) state.range (0)];
  if (path.empty ())
    {
      state.SkipWithError ("clang or ld.lld could not make the library");
      return;
    }
  std::vector<asymbol *> room;
  for (auto _ : state)
    {
      long count = read_dynamic_symbols (path, room);
      if (count < state.range (0))
        {
          state.SkipWithError ("the dynamic symbols could not be read");
          return;
        }
      benchmark::DoNotOptimize (room.data ());
    }
  state.SetComplexityN (state.range (0));
}

void
llvm_nm_dynamic (benchmark::State &state)
{
  const std::string &path = libraries[(int) state.range (0)];
  if (path.empty ())
    {
      state.SkipWithError ("clang or ld.lld could not make the library");
      return;
    }
  for (auto _ : state)
    if (!run ("llvm-nm -D " + path + " > /dev/null"))
      {
        state.SkipWithError ("llvm-nm -D failed");
        return;
      }
  state.SetComplexityN (state.range (0));
}

BENCHMARK (oxel_read_dynsym)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond)->Complexity (benchmark::oN);
BENCHMARK (llvm_nm_dynamic)->Arg (1000)->Arg (10000)->Unit (benchmark::kMicrosecond)->Complexity (benchmark::oN);

// The median time of RUNS calls of WORK, in microseconds.
template <typename F>
double
median_us (int runs, F work)
{
  std::vector<double> times;
  for (int i = 0; i < runs; i++)
    {
      auto start = std::chrono::steady_clock::now ();
      work ();
      times.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now () - start).count ());
    }
  std::sort (times.begin (), times.end ());
  return times[times.size () / 2];
}
}

int
main (int argc, char **argv)
{
  char dir_template[] = "/tmp/elf-dynsym-bench-XXXXXX";
  if (mkdtemp (dir_template) == nullptr)
    return 1;
  work_dir = dir_template;
  for (int count : {1000, 10000})
    libraries[count] = make_library (count);

  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();

  std::map<int, std::pair<double, double>> summary;
  for (int count : {1000, 10000})
    {
      const std::string &path = libraries[count];
      if (path.empty ())
        continue;
      std::vector<asymbol *> room;
      double ours = median_us (21, [&] { read_dynamic_symbols (path, room); });
      double theirs = median_us (5, [&] { run ("llvm-nm -D " + path + " > /dev/null"); });
      summary[count] = {ours, theirs};
      printf ("%5d dynamic symbols: oxel %.0f us, llvm-nm -D %.0f us, ratio %.3f\n", count, ours, theirs,
              ours / theirs);
    }
  if (summary.size () == 2)
    printf ("growth from 1,000 to 10,000 symbols: oxel x%.1f, llvm-nm -D x%.1f\n",
            summary[10000].first / summary[1000].first, summary[10000].second / summary[1000].second);

  run ("rm -rf " + work_dir);
  benchmark::Shutdown ();
  return 0;
}

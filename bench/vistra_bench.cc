// vistra against llvm-objdump on a 50 MB PowerPC object: 100,000 symbols,
// each with a relocation, and about 50 MB of section contents, dumped with
// -t -r -s. Each iteration runs both programs on the same input with their
// output thrown away; the "ratio" counter is vistra's time over
// llvm-objdump's (below 1 means vistra is faster). The input is made once
// with llvm-mc; without it, or without llvm-objdump, the benchmark is
// skipped.
//
// Run after `make bench`: build-bench/bench/vistra_bench (it runs the vistra
// built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
std::string
own_directory ()
{
  char path[4096];
  ssize_t n = readlink ("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return ".";
  path[n] = '\0';
  std::string text = path;
  return text.substr (0, text.rfind ('/'));
}

std::string
vistra_path ()
{
  return own_directory () + "/../bin/vistra";
}

// Runs ARGS with standard output and error sent to /dev/null; the exit
// status, or -1 when the program could not be started.
int
run_quietly (const std::vector<std::string> &args)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int failed = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data (), environ);
  posix_spawn_file_actions_destroy (&actions);
  if (failed != 0)
    return -1;
  int status;
  if (waitpid (pid, &status, 0) < 0 || !WIFEXITED (status))
    return -1;
  return WEXITSTATUS (status);
}

double
seconds_of (const std::vector<std::string> &args, int *status)
{
  auto start = std::chrono::steady_clock::now ();
  *status = run_quietly (args);
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
}

bool
write_text (const std::string &path, const std::string &text)
{
  FILE *f = fopen (path.c_str (), "wb");
  if (f == nullptr)
    return false;
  bool ok = fwrite (text.data (), 1, text.size (), f) == text.size ();
  return fclose (f) == 0 && ok;
}

struct inputs
{
  std::string directory;
  std::string object;
  std::string problem;  // why the input could not be made

  inputs ()
  {
    char name[] = "/tmp/vistra-bench-XXXXXX";
    if (mkdtemp (name) == nullptr)
      {
        problem = "no temporary directory";
        return;
      }
    directory = name;
    std::string source = ".data\n";
    for (int i = 0; i < 100000; i++)
      source += ".globl sym_" + std::to_string (i) + "\nsym_" + std::to_string (i) + ":\n.quad sym_"
                + std::to_string ((i * 7) % 100000) + " + " + std::to_string (i) + "\n";
    source += ".section .rodata\n.fill 49000000,1,0x41\n";
    std::string s = directory + "/big.s";
    object = directory + "/big.o";
    if (!write_text (s, source)
        || run_quietly ({"llvm-mc", "-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", s, "-o", object}) != 0)
      problem = "llvm-mc could not build the object";
  }

  ~inputs ()
  {
    if (!directory.empty ())
      run_quietly ({"rm", "-rf", directory});
  }
};

const inputs &
the_inputs ()
{
  static inputs made;
  return made;
}

void
symbols_relocations_and_contents_of_50_mb (benchmark::State &state)
{
  if (!the_inputs ().problem.empty ())
    {
      state.SkipWithError (the_inputs ().problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {vistra_path (), "-t", "-r", "-s", the_inputs ().object};
  std::vector<std::string> theirs = {"llvm-objdump", "-t", "-r", "-s", the_inputs ().object};
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state)
    {
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status);
      double theirs_time = seconds_of (theirs, &their_status);
      if (our_status != 0)
        {
          state.SkipWithError ("vistra failed on the input");
          return;
        }
      if (their_status != 0)
        {
          state.SkipWithError ("llvm-objdump is not available or failed");
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      state.SetIterationTime (ours_time);
    }
  state.counters["vistra_s"] = ours_total / state.iterations ();
  state.counters["llvm_objdump_s"] = theirs_total / state.iterations ();
  state.counters["ratio"] = theirs_total > 0 ? ours_total / theirs_total : 0;
}
}

BENCHMARK (symbols_relocations_and_contents_of_50_mb)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK_MAIN ();

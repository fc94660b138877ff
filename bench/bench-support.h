// Helpers of the benchmarks that time the suite's programs against other
// tools: finding the programs built beside the benchmark, running a
// command with its output thrown away, timing it, and writing inputs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench_support
{
// The directory of the running benchmark, "." when it can't be found.
inline std::string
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

// Runs ARGS with standard output and error sent to /dev/null (and standard
// input read from INPUT when given); the exit status, or -1 when the
// program could not be started. USAGE, when given, gets the child's
// resource use (its peak resident size among it).
inline int
run_quietly (const std::vector<std::string> &args, const std::string &input = "", rusage *usage = nullptr)
{
  std::vector<char *> argv;
  for (const std::string &a : args)
    argv.push_back (const_cast<char *> (a.c_str ()));
  argv.push_back (nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init (&actions);
  posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!input.empty ())
    posix_spawn_file_actions_addopen (&actions, 0, input.c_str (), O_RDONLY, 0);
  pid_t pid;
  int failed = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data (), environ);
  posix_spawn_file_actions_destroy (&actions);
  if (failed != 0)
    return -1;
  int status;
  rusage ignored;
  if (wait4 (pid, &status, 0, usage != nullptr ? usage : &ignored) < 0 || !WIFEXITED (status))
    return -1;
  return WEXITSTATUS (status);
}

// The wall-clock seconds ARGS took; its exit status in *STATUS.
inline double
seconds_of (const std::vector<std::string> &args, int *status, const std::string &input = "")
{
  auto start = std::chrono::steady_clock::now ();
  *status = run_quietly (args, input);
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
}

// Runs ARGS quietly; wall seconds, and the child's peak resident kilobytes
// in *PEAK (-1 when it failed); its processor seconds (user and system) in
// *CPU when asked: on a loaded machine they vary much less than wall time.
inline double
measure (const std::vector<std::string> &args, long *peak, double *cpu = nullptr)
{
  rusage usage{};
  auto start = std::chrono::steady_clock::now ();
  int status = run_quietly (args, "", &usage);
  double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
  *peak = status == 0 ? usage.ru_maxrss : -1;
  if (cpu != nullptr)
    *cpu = (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1e6 + (double) usage.ru_stime.tv_sec
           + (double) usage.ru_stime.tv_usec / 1e6;
  return seconds;
}

// Runs OURS and then THEIRS (a peer) once per iteration of STATE, a
// benchmark state: our time is the iteration's, and the counters "NAME_s",
// "llvm_peer_s" and "ratio" (ours over the peer's; below 1 means ours is
// faster) are set. A failure of either run ends the benchmark with an error.
template <typename State>
void
time_against_peer (State &state, const std::string &name, const std::vector<std::string> &ours,
                   const std::vector<std::string> &theirs)
{
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state)
    {
      int our_status, their_status;
      double ours_time = seconds_of (ours, &our_status);
      double theirs_time = seconds_of (theirs, &their_status);
      if (our_status != 0)
        {
          state.SkipWithError ((name + " failed").c_str ());
          return;
        }
      if (their_status != 0)
        {
          state.SkipWithError ((theirs[0] + " is not available or failed").c_str ());
          return;
        }
      ours_total += ours_time;
      theirs_total += theirs_time;
      state.SetIterationTime (ours_time);
    }
  state.counters[name + "_s"] = ours_total / state.iterations ();
  state.counters["llvm_peer_s"] = theirs_total / state.iterations ();
  state.counters["ratio"] = theirs_total > 0 ? ours_total / theirs_total : 0;
}

// What the paired runs of one benchmark measured, one value per iteration:
// wall seconds, processor seconds and peak resident kilobytes, ours and the
// peer's.
struct paired_runs
{
  std::vector<double> our_times, their_times, our_cpus, their_cpus, our_peaks, their_peaks;
};

// Runs OURS and then THEIRS (a peer) once per iteration of STATE, a
// benchmark state, with our wall time as the iteration's, and gathers what
// they took. A failed run ends the benchmark with OUR_FAILURE or
// THEIR_FAILURE as its error; false then.
template <typename State>
bool
run_paired (State &state, const std::vector<std::string> &ours, const std::vector<std::string> &theirs,
            const char *our_failure, const char *their_failure, paired_runs &runs)
{
  for (auto _ : state)
    {
      long our_kb, their_kb;
      double our_cpu, their_cpu;
      double ours_time = measure (ours, &our_kb, &our_cpu);
      double theirs_time = measure (theirs, &their_kb, &their_cpu);
      if (our_kb < 0 || their_kb < 0)
        {
          state.SkipWithError (our_kb < 0 ? our_failure : their_failure);
          return false;
        }
      runs.our_times.push_back (ours_time);
      runs.their_times.push_back (theirs_time);
      runs.our_cpus.push_back (our_cpu);
      runs.their_cpus.push_back (their_cpu);
      runs.our_peaks.push_back ((double) our_kb);
      runs.their_peaks.push_back ((double) their_kb);
      state.SetIterationTime (ours_time);
    }
  return true;
}

// A directory of its own under /tmp for a benchmark's inputs, removed with
// everything in it at the end; PROBLEM says why it could not be made.
struct scratch_directory
{
  std::string path;
  std::string problem;

  explicit scratch_directory (const std::string &prefix)
  {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp (name.data ()) == nullptr)
      problem = "no temporary directory";
    else
      path = name;
  }
  scratch_directory (const scratch_directory &) = delete;
  scratch_directory &operator= (const scratch_directory &) = delete;
  ~scratch_directory ()
  {
    if (!path.empty ())
      run_quietly ({"rm", "-rf", path});
  }
};

// The median of VALUES (0 for none).
inline double
median (std::vector<double> values)
{
  std::sort (values.begin (), values.end ());
  size_t n = values.size ();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The largest of VALUES (0 for none).
inline double
largest (const std::vector<double> &values)
{
  return values.empty () ? 0 : *std::max_element (values.begin (), values.end ());
}

// The counters of a link timed against the peer's, from the medians of the
// runs: wall and processor seconds, peak resident kilobytes and the ratios
// of time and memory.
template <typename State>
void
record_link_counters (State &state, const std::vector<double> &our_times, const std::vector<double> &their_times,
                      const std::vector<double> &our_cpus, const std::vector<double> &their_cpus,
                      const std::vector<double> &our_peaks, const std::vector<double> &their_peaks)
{
  double ours_s = median (our_times), theirs_s = median (their_times);
  double ours_kb = median (our_peaks), theirs_kb = median (their_peaks);
  state.counters["zelk_s"] = ours_s;
  state.counters["lld_s"] = theirs_s;
  state.counters["time_ratio"] = theirs_s > 0 ? ours_s / theirs_s : 0;
  state.counters["zelk_cpu_s"] = median (our_cpus);
  state.counters["lld_cpu_s"] = median (their_cpus);
  state.counters["zelk_peak_kB"] = ours_kb;
  state.counters["lld_peak_kB"] = theirs_kb;
  state.counters["memory_ratio"] = theirs_kb > 0 ? ours_kb / theirs_kb : 0;
}

template <typename State>
void
record_link_counters (State &state, const paired_runs &runs)
{
  record_link_counters (state, runs.our_times, runs.their_times, runs.our_cpus, runs.their_cpus, runs.our_peaks,
                        runs.their_peaks);
}

// The whole of the file at PATH, empty when it can't be read.
inline std::string
read_text (const std::string &path)
{
  std::string text;
  FILE *f = fopen (path.c_str (), "rb");
  if (f == nullptr)
    return text;
  char buffer[65536];
  size_t n;
  while ((n = fread (buffer, 1, sizeof buffer, f)) > 0)
    text.append (buffer, n);
  fclose (f);
  return text;
}

inline bool
write_text (const std::string &path, const std::string &text)
{
  FILE *f = fopen (path.c_str (), "wb");
  if (f == nullptr)
    return false;
  bool ok = fwrite (text.data (), 1, text.size (), f) == text.size ();
  return fclose (f) == 0 && ok;
}

// Assembles SOURCE with llvm-mc for the default target into OBJECT,
// writing the source beside it; false when either step fails.
inline bool
assemble_with_peer (const std::string &source, const std::string &object)
{
  std::string path = object.substr (0, object.rfind ('.')) + ".s";
  return write_text (path, source)
         && run_quietly ({"llvm-mc", "-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", path, "-o", object})
              == 0;
}

// The readers' archive: 2,000 members made from 20 different clang objects
// (hard links, so llvm-ar stores each again), with llvm-ar's index, made in
// DIRECTORY as "many.a". Returns its path, or sets PROBLEM.
inline std::string
make_many_member_archive (const std::string &directory, std::string &problem)
{
  std::vector<std::string> args = {"llvm-ar", "rcs", directory + "/many.a"};
  for (int group = 0; group < 20 && problem.empty (); group++)
    {
      std::string source;
      for (int i = 0; i < 20; i++)
        {
          std::string tag = std::to_string (group) + "_" + std::to_string (i);
          source += "int data_" + tag + " = " + std::to_string (i) + ";\nstatic int scratch_" + tag
                    + "[64];\nextern int ext_" + std::to_string (i) + " (int);\nint fn_" + tag
                    + " (int x) { scratch_" + tag + "[x & 63] = x; return ext_" + std::to_string (i)
                    + " (x) + data_" + tag + "; }\n";
        }
      std::string c = directory + "/g" + std::to_string (group) + ".c";
      std::string o = directory + "/g" + std::to_string (group) + ".o";
      if (!write_text (c, source)
          || run_quietly ({"clang", "--target=powerpc64-unknown-freebsd14.4", "-O1", "-c", c, "-o", o}) != 0)
        problem = "clang could not build the archive's objects";
    }
  for (int member = 0; member < 2000 && problem.empty (); member++)
    {
      std::string o = directory + "/m" + std::to_string (member) + ".o";
      if (run_quietly ({"ln", directory + "/g" + std::to_string (member % 20) + ".o", o}) != 0)
        problem = "could not link the members";
      args.push_back (o);
    }
  if (problem.empty () && run_quietly (args) != 0)
    problem = "llvm-ar could not build the archive";
  return directory + "/many.a";
}
}

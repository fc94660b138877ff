// strings on a 100 MB file: throughput of the whole-file scan, in the
// common single-byte encoding and in the 16-bit one, with the output
// thrown away. The file mixes printable runs of many lengths with binary
// bytes, as object files and core dumps do.
//
// Run after `make bench`: build-bench/bench/strings_bench (it runs the
// strings built beside it, in build-bench/bin/).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{
constexpr size_t file_size = 100 * 1000 * 1000;

std::string
strings_path ()
{
  char path[4096];
  ssize_t n = readlink ("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return "strings";
  path[n] = '\0';
  std::string text = path;
  return text.substr (0, text.rfind ('/')) + "/../bin/strings";
}

struct big_file
{
  std::string path;
  big_file ()
  {
    char name[] = "/tmp/strings-bench-XXXXXX";
    int fd = mkstemp (name);
    if (fd < 0)
      abort ();
    path = name;
    std::mt19937 random (12345);
    std::string block;
    block.reserve (1 << 20);
    size_t written = 0;
    while (written < file_size)
      {
        block.clear ();
        while (block.size () < (1 << 20))
          {
            // A run of 0 to 40 printable characters, then 1 to 16 binary bytes.
            size_t run = random () % 41;
            for (size_t i = 0; i < run; i++)
              block += (char) (0x20 + random () % 95);
            size_t gap = 1 + random () % 16;
            for (size_t i = 0; i < gap; i++)
              block += (char) (random () % 32);
          }
        size_t n = std::min (block.size (), file_size - written);
        if (write (fd, block.data (), n) != (ssize_t) n)
          abort ();
        written += n;
      }
    close (fd);
  }
  ~big_file () { unlink (path.c_str ()); }
};

const big_file &
input ()
{
  static big_file file;
  return file;
}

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
  pid_t pid;
  int failed = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data (), environ);
  posix_spawn_file_actions_destroy (&actions);
  if (failed != 0)
    return -1;
  int status;
  if (waitpid (pid, &status, 0) < 0 || !WIFEXITED (status))
    return -1;
  return WEXITSTATUS (status);
}

void
scan (benchmark::State &state, const std::vector<std::string> &options)
{
  std::vector<std::string> args = {strings_path ()};
  args.insert (args.end (), options.begin (), options.end ());
  args.push_back (input ().path);
  for (auto _ : state)
    if (run_quietly (args) != 0)
      {
        state.SkipWithError ("strings failed");
        return;
      }
  state.SetBytesProcessed ((int64_t) state.iterations () * (int64_t) file_size);
}

void
whole_file_7bit (benchmark::State &state)
{
  scan (state, {});
}

void
whole_file_with_offsets (benchmark::State &state)
{
  scan (state, {"-t", "x"});
}

void
whole_file_16bit (benchmark::State &state)
{
  scan (state, {"-e", "l"});
}
}

BENCHMARK (whole_file_7bit)->Unit (benchmark::kMillisecond)->UseRealTime ()->Iterations (3);
BENCHMARK (whole_file_with_offsets)->Unit (benchmark::kMillisecond)->UseRealTime ()->Iterations (3);
BENCHMARK (whole_file_16bit)->Unit (benchmark::kMillisecond)->UseRealTime ()->Iterations (3);
BENCHMARK_MAIN ();

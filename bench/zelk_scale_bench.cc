// zelk against ld.lld on big links of generated ELFv2 programs (64-bit
// big-endian PowerPC, the FreeBSD target zelk defaults to):
//
// - "copies": twenty renamed copies of a 48-object program (250 functions
//   per object), and one _start calling into each copy;
// - "big": one program of 160 objects of 4,000 functions each, about
//   150 MB of output.
//
// Every function sets up its TOC pointer, loads an address from .toc,
// addresses a local variable TOC-relative and makes two calls (one in its
// own object, one into the next); every function has a data word holding
// its address and a block of read-only words: seven relocations per
// function, 6.4 million in the big program. Each program is linked
// statically, as a shared library (calls through PLT stubs, dynamic
// relocations, a dynamic symbol table of every function) and, for the big
// one, statically with -Map --cref. zelk links the big library with
// smaller stub groups than its default (see scale_link_bench).
//
// Paired runs, ours first, median of 10: the counters give both wall
// times, both processor times (user and system), both peak resident sizes
// and the ratios (ours over the peer's; the goal is at most 0.5 for the
// static and the big links' wall time and memory), zelk's wall time when it
// may use one processor only ("zelk_1cpu_s"), and the machine's load
// average when the benchmark started (the machine may be shared: the
// processor times vary less than the wall times). The map benchmark also
// times zelk without the map just before each link with it: "map_added"
// is the median of the shares the map adds, pair by pair (goal: at most
// 0.3).
//
// The inputs are assembled by llvm-mc once and kept in
// zelk-scale-inputs/ beside the benchmark; a later run reuses them.
//
// Built by `make bench` into build-bench/bench/zelk_scale_bench.

#include "bench-support.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace bench_support;

namespace
{
// Bumped whenever the generated sources change, so that old inputs are made
// again.
constexpr const char *input_version = "2";

struct program_shape
{
  const char *name;
  int copies;      // renamed copies of the program
  int objects;     // per copy
  int functions;   // per object
  int fill_words;  // read-only 32-bit words per function
};

constexpr program_shape copies_program {"copies", 20, 48, 250, 8};
constexpr program_shape big_program {"big", 1, 160, 4000, 16};

std::string
function_name (const std::string &prefix, int unit, int index)
{
  return prefix + "u" + std::to_string (unit) + "_f" + std::to_string (index);
}

std::string
data_name (const std::string &prefix, int unit, int index)
{
  return prefix + "u" + std::to_string (unit) + "_d" + std::to_string (index);
}

// The assembly of object UNIT of a copy whose names start with PREFIX.
std::string
unit_source (const program_shape &shape, const std::string &prefix, int unit)
{
  int next_unit = (unit + 1) % shape.objects;
  std::string s = "\t.abiversion 2\n";
  s.reserve ((size_t) shape.functions * 700);
  for (int i = 0; i < shape.functions; i++)
    {
      std::string n = std::to_string (i);
      std::string f = function_name (prefix, unit, i);
      std::string same = function_name (prefix, unit, (i + 1) % shape.functions);
      std::string next = function_name (prefix, next_unit, i);
      s += "\t.text\n\t.globl " + f + "\n\t.type " + f + ",@function\n\t.p2align 4\n" + f
           + ":\n0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n\t.localentry " + f + ",.-" + f
           + "\n\tmflr 0\n\tstd 0,16(1)\n\tstdu 1,-32(1)\n\taddis 3,2,.LC" + n + "@toc@ha\n\tld 3,.LC" + n
           + "@toc@l(3)\n\taddis 4,2,.Ls" + n + "@toc@ha\n\taddi 4,4,.Ls" + n + "@toc@l\n\tbl " + same
           + "\n\tnop\n\tbl " + next + "\n\tnop\n\taddi 1,1,32\n\tld 0,16(1)\n\tmtlr 0\n\tblr\n\t.size " + f + ",.-"
           + f + "\n";
      std::string d = data_name (prefix, unit, i);
      s += "\t.section .toc,\"aw\",@progbits\n.LC" + n + ":\n\t.tc " + d + "[TC]," + d + "\n";
      s += "\t.data\n\t.p2align 3\n\t.globl " + d + "\n\t.type " + d + ",@object\n" + d + ":\n\t.quad " + f
           + "\n\t.size " + d + ",8\n.Ls" + n + ":\n\t.quad " + n + "\n";
      s += "\t.section .rodata,\"a\",@progbits\n\t.fill " + std::to_string (shape.fill_words) + ",4,"
           + std::to_string (0x01020304 + i) + "\n";
    }
  return s;
}

// The names of copy COPY of SHAPE start with this.
std::string
prefix_of (const program_shape &shape, int copy)
{
  return shape.copies > 1 ? std::string ("c").append (std::to_string (copy)).append ("_") : std::string ();
}

// _start, calling the first function of every copy.
std::string
start_source (const program_shape &shape)
{
  std::string s = "\t.abiversion 2\n\t.text\n\t.globl _start\n\t.type _start,@function\n\t.p2align 4\n_start:\n"
                  "0:\taddis 2,12,.TOC.-0b@ha\n\taddi 2,2,.TOC.-0b@l\n\t.localentry _start,.-_start\n";
  for (int copy = 0; copy < shape.copies; copy++)
    s += "\tbl " + function_name (prefix_of (shape, copy), 0, 0) + "\n\tnop\n";
  s += "\tb .\n\t.size _start,.-_start\n";
  return s;
}

// A program's objects, in link order, assembled once into the input cache.
struct program_inputs
{
  std::vector<std::string> objects;
  std::string problem;
};

bool
exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0;
}

// Runs the assembler jobs of JOBS (source, object) four at a time; false
// when one fails.
bool
assemble_all (const std::vector<std::pair<std::string, std::string>> &jobs)
{
  constexpr size_t at_once = 4;
  std::vector<pid_t> running;
  bool ok = true;
  auto wait_one = [&] {
    int status;
    pid_t pid = wait (&status);
    if (pid < 0)
      return false;
    std::erase (running, pid);
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0)
      ok = false;
    return true;
  };
  for (const auto &[source, object] : jobs)
    {
      while (running.size () >= at_once)
        if (!wait_one ())
          return false;
      std::vector<std::string> args = {"llvm-mc", "-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", source,
                                        "-o", object};
      std::vector<char *> argv;
      for (std::string &a : args)
        argv.push_back (a.data ());
      argv.push_back (nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init (&actions);
      posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid;
      int failed = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data (), environ);
      posix_spawn_file_actions_destroy (&actions);
      if (failed != 0)
        ok = false;
      else
        running.push_back (pid);
    }
  while (!running.empty ())
    if (!wait_one ())
      return false;
  return ok;
}

program_inputs
make_inputs (const program_shape &shape)
{
  program_inputs in;
  std::string root = own_directory () + "/zelk-scale-inputs";
  std::string dir = root + "/" + shape.name;
  std::string stamp = dir + "/complete-" + input_version;
  in.objects.push_back (dir + "/start.o");
  for (int copy = 0; copy < shape.copies; copy++)
    for (int unit = 0; unit < shape.objects; unit++)
      in.objects.push_back (dir + "/c" + std::to_string (copy) + "u" + std::to_string (unit) + ".o");
  if (exists (stamp))
    return in;

  mkdir (root.c_str (), 0777);
  run_quietly ({"rm", "-rf", dir});
  if (mkdir (dir.c_str (), 0777) != 0)
    {
      in.problem = "could not make " + dir;
      return in;
    }
  std::vector<std::pair<std::string, std::string>> jobs;
  size_t at = 0;
  if (!write_text (dir + "/start.s", start_source (shape)))
    in.problem = "could not write the inputs";
  jobs.emplace_back (dir + "/start.s", in.objects[at++]);
  for (int copy = 0; copy < shape.copies && in.problem.empty (); copy++)
    for (int unit = 0; unit < shape.objects && in.problem.empty (); unit++)
      {
        const std::string &object = in.objects[at++];
        std::string source = object.substr (0, object.size () - 1) + "s";
        if (!write_text (source, unit_source (shape, prefix_of (shape, copy), unit)))
          in.problem = "could not write the inputs";
        jobs.emplace_back (source, object);
      }
  if (in.problem.empty () && !assemble_all (jobs))
    in.problem = "llvm-mc could not assemble the inputs";
  // The sources are big and no longer needed.
  for (const auto &job : jobs)
    unlink (job.first.c_str ());
  if (in.problem.empty () && !write_text (stamp, ""))
    in.problem = "could not write " + stamp;
  return in;
}

const program_inputs &
inputs_of (const program_shape &shape)
{
  static program_inputs copies = make_inputs (copies_program);
  static program_inputs big = make_inputs (big_program);
  return &shape == &copies_program ? copies : big;
}

// The processor the single-processor runs are kept on: the last this
// process may use.
std::string
one_processor ()
{
  cpu_set_t set;
  if (sched_getaffinity (0, sizeof set, &set) != 0)
    return "0";
  int last = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
    if (CPU_ISSET (cpu, &set))
      last = cpu;
  return std::to_string (last);
}

// The outputs of the runs, removed after each one: the big link's output
// and map come to half a gigabyte.
std::vector<std::string> run_outputs;

struct run_series
{
  std::vector<double> wall, cpu, peak;

  bool
  measure_once (const std::vector<std::string> &args)
  {
    long kb;
    double c;
    double w = measure (args, &kb, &c);
    for (const std::string &path : run_outputs)
      unlink (path.c_str ());
    if (kb < 0)
      return false;
    wall.push_back (w);
    cpu.push_back (c);
    peak.push_back ((double) kb);
    return true;
  }
};

// Where the links write: a directory in memory when the system has one,
// as the outputs and maps come to a gigabyte and the disk is not what is
// measured; removed at the end.
struct output_directory
{
  std::string path;

  output_directory ()
  {
    for (const char *root : {"/dev/shm", "/tmp"})
      {
        std::string name = std::string (root) + "/zelk-scale-bench-XXXXXX";
        if (mkdtemp (name.data ()) != nullptr)
          {
            path = name;
            return;
          }
      }
  }
  output_directory (const output_directory &) = delete;
  output_directory &operator= (const output_directory &) = delete;
  ~output_directory ()
  {
    if (!path.empty ())
      run_quietly ({"rm", "-rf", path});
  }
};

enum class link_kind
{
  static_executable,
  shared_library,
  static_with_map,
};

void
scale_link_bench (benchmark::State &state, const program_shape &shape, link_kind kind)
{
  double load[1] = {0};
  getloadavg (load, 1);
  const program_inputs &in = inputs_of (shape);
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  static output_directory out;
  if (out.path.empty ())
    {
      state.SkipWithError ("no directory for the outputs");
      return;
    }
  std::vector<std::string> options;
  std::vector<std::string> our_options;
  if (kind == link_kind::shared_library)
    options = {"-shared"};
  // The big library's 640,000 call stubs fill 20 MB: with the default
  // stub groups (a group of input sections, then its stubs, reached from
  // either side) the stubs of one group lie out of a branch's reach, so the
  // groups are made smaller.
  if (kind == link_kind::shared_library && &shape == &big_program)
    our_options = {"--stub-group-size=4000000"};
  std::vector<std::string> ours = {own_directory () + "/../bin/zelk", "-o", out.path + "/ours"};
  std::vector<std::string> theirs = {"ld.lld", "-o", out.path + "/theirs"};
  std::vector<std::string> ours_plain;
  if (kind == link_kind::static_with_map)
    {
      ours_plain = ours;
      ours.insert (ours.end (), {"-Map", out.path + "/ours.map", "--cref"});
      theirs.insert (theirs.end (), {"-Map", out.path + "/theirs.map", "--cref"});
    }
  for (auto *args : {&ours, &theirs, &ours_plain})
    if (!args->empty ())
      {
        args->insert (args->end (), options.begin (), options.end ());
        if (args != &theirs)
          args->insert (args->end (), our_options.begin (), our_options.end ());
        args->insert (args->end (), in.objects.begin (), in.objects.end ());
      }
  run_outputs = {out.path + "/ours", out.path + "/theirs", out.path + "/ours.map", out.path + "/theirs.map"};
  std::vector<std::string> ours_single = {"taskset", "-c", one_processor ()};
  ours_single.insert (ours_single.end (), ours.begin (), ours.end ());

  run_series our_runs, their_runs, single_runs, plain_runs;
  // The map's share is taken pair by pair: a link without the map just
  // before the one with it, so that both meet the machine in one state.
  std::vector<double> map_shares;
  for (auto _ : state)
    {
      if (!ours_plain.empty () && !plain_runs.measure_once (ours_plain))
        {
          state.SkipWithError ("zelk without the map failed");
          return;
        }
      if (!our_runs.measure_once (ours))
        {
          state.SkipWithError ("zelk failed");
          return;
        }
      if (!their_runs.measure_once (theirs))
        {
          state.SkipWithError ("ld.lld is not available or failed");
          return;
        }
      if (!single_runs.measure_once (ours_single))
        {
          state.SkipWithError ("zelk on one processor failed");
          return;
        }
      if (!ours_plain.empty () && plain_runs.wall.back () > 0)
        map_shares.push_back (our_runs.wall.back () / plain_runs.wall.back () - 1);
      state.SetIterationTime (our_runs.wall.back ());
    }
  record_link_counters (state, our_runs.wall, their_runs.wall, our_runs.cpu, their_runs.cpu, our_runs.peak,
                        their_runs.peak);
  state.counters["zelk_1cpu_s"] = median (single_runs.wall);
  state.counters["load"] = load[0];
  if (!plain_runs.wall.empty ())
    {
      state.counters["zelk_nomap_s"] = median (plain_runs.wall);
      state.counters["map_added"] = map_shares.empty () ? 0 : median (map_shares);
    }
}
}

BENCHMARK_CAPTURE (scale_link_bench, copies_static, copies_program, link_kind::static_executable)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (10);
BENCHMARK_CAPTURE (scale_link_bench, copies_shared, copies_program, link_kind::shared_library)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (10);
BENCHMARK_CAPTURE (scale_link_bench, big_static, big_program, link_kind::static_executable)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (10);
BENCHMARK_CAPTURE (scale_link_bench, big_shared, big_program, link_kind::shared_library)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (10);
BENCHMARK_CAPTURE (scale_link_bench, big_static_map_cref, big_program, link_kind::static_with_map)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (10);

BENCHMARK_MAIN ();

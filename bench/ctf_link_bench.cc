// The CTF link through the library, as the linker runs it: 1,000 and 2,000
// generated inputs of about 300 types each, most of them the same in every
// input (structs that point at one another, their pointers and typedefs),
// a few of each input's own and one struct whose size varies between
// inputs (so that per-unit children are written too). Inputs are images
// opened as archive handles and registered by name; the link merges them
// and emits the archive. Each link runs in a child process so that its
// peak resident size is its own. The counters are medians: wall and
// processor seconds of the link and peak kilobytes of each size, and the
// ratios of 2,000 inputs over 1,000 (the goal: time and memory at most
// 2.2, linear growth; processor time varies less on a loaded machine).
//
// Run after `make bench`: build-bench/bench/ctf_link_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "meridian.h"

namespace
{
const ctf_encoding_info_t char8 = {1, 0, 8}, int32 = {1, 0, 32}, long64 = {1, 0, 64};

// The image of input N.
std::string
make_input (int n)
{
  int err = 0;
  ctf_dictionary_t *fp = ctf_new_dict (&err);
  std::string unit = "unit" + std::to_string (n) + ".c";
  ctf_set_cuname (fp, unit.c_str ());
  ctf_id_t c = ctf_add_integer (fp, CTF_ADD_ROOT, "char", &char8);
  ctf_id_t i = ctf_add_integer (fp, CTF_ADD_ROOT, "int", &int32);
  ctf_id_t l = ctf_add_integer (fp, CTF_ADD_ROOT, "long", &long64);
  ctf_id_t cp = ctf_add_pointer (fp, CTF_ADD_ROOT, c);
  // 95 shared structs, each with its pointer and typedef: 285 types.
  ctf_id_t prev = 0;
  for (int k = 0; k < 95; k++)
    {
      std::string name = "shared" + std::to_string (k);
      ctf_id_t s = ctf_add_struct (fp, CTF_ADD_ROOT, name.c_str ());
      ctf_add_member (fp, s, "count", i);
      ctf_add_member (fp, s, "total", l);
      ctf_add_member (fp, s, "label", cp);
      ctf_id_t p = ctf_add_pointer (fp, CTF_ADD_ROOT, s);
      if (prev)
        ctf_add_member (fp, s, "next", prev);
      prev = p;
      ctf_add_typedef (fp, CTF_ADD_ROOT, (name + "_t").c_str (), s);
    }
  // A few types of the input's own, and a struct that differs between
  // inputs.
  for (int k = 0; k < 8; k++)
    ctf_add_typedef (fp, CTF_ADD_ROOT, ("own" + std::to_string (n) + "_" + std::to_string (k)).c_str (), i);
  ctf_id_t v = ctf_add_struct (fp, CTF_ADD_ROOT, "varies");
  ctf_add_member (fp, v, "x", n % 2 ? l : i);
  ctf_id_t vp = ctf_add_pointer (fp, CTF_ADD_ROOT, v);
  ctf_add_variable (fp, ("var" + std::to_string (n)).c_str (), vp);
  ctf_add_object_symbol (fp, ("sym" + std::to_string (n)).c_str (), prev);
  size_t size = 0;
  unsigned char *image = ctf_write_mem (fp, &size, (size_t) -1);
  std::string bytes (reinterpret_cast<char *> (image), size);
  free (image);
  ctf_dict_close (fp);
  return bytes;
}

double
cpu_now ()
{
  timespec t;
  clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
}

// Links COUNT inputs in a child: its link's wall and processor seconds
// (generating the inputs excluded) and peak kilobytes; false when the link
// failed.
bool
link_in_child (int count, double *seconds, double *cpu, long *peak_kb)
{
  int pipefd[2];
  if (pipe (pipefd) < 0)
    return false;
  pid_t pid = fork ();
  if (pid < 0)
    return false;
  if (pid == 0)
    {
      close (pipefd[0]);
      std::vector<std::string> images;
      images.reserve ((size_t) count);
      for (int n = 0; n < count; n++)
        images.push_back (make_input (n));
      auto start = std::chrono::steady_clock::now ();
      double cpu_start = cpu_now ();
      int err = 0;
      ctf_dictionary_t *out = ctf_new_dict (&err);
      for (int n = 0; n < count; n++)
        {
          ctf_section_view_t sect = {".ctf", images[n].data (), images[n].size (), 1};
          ctf_archive_handle_t *arc = ctf_arc_bufopen (&sect, nullptr, nullptr, &err);
          if (!arc || ctf_link_register_input (out, arc, ("input" + std::to_string (n) + ".o").c_str ()) < 0)
            _exit (2);
        }
      if (ctf_link_merge_inputs (out, 0) < 0)
        _exit (3);
      size_t size = 0;
      unsigned char *result = ctf_link_emit_archive (out, &size, 4096);
      if (!result)
        _exit (4);
      double s[2] = {std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count (),
                     cpu_now () - cpu_start};
      if (write (pipefd[1], s, sizeof s) != (ssize_t) sizeof s)
        _exit (5);
      _exit (0);
    }
  close (pipefd[1]);
  double s[2] = {-1, -1};
  bool got = read (pipefd[0], s, sizeof s) == (ssize_t) sizeof s;
  close (pipefd[0]);
  int status;
  rusage usage{};
  if (wait4 (pid, &status, 0, &usage) < 0 || !WIFEXITED (status) || WEXITSTATUS (status) != 0 || !got)
    return false;
  *seconds = s[0];
  *cpu = s[1];
  *peak_kb = usage.ru_maxrss;
  return true;
}

double
median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  return v[v.size () / 2];
}
}

static void
ctf_link_scaling (benchmark::State &state)
{
  std::vector<double> t1, t2, c1, c2, m1, m2;
  for (auto _ : state)
    {
      double s1, s2, p1, p2;
      long k1, k2;
      if (!link_in_child (1000, &s1, &p1, &k1) || !link_in_child (2000, &s2, &p2, &k2))
        {
          state.SkipWithError ("the CTF link failed");
          return;
        }
      t1.push_back (s1);
      t2.push_back (s2);
      c1.push_back (p1);
      c2.push_back (p2);
      m1.push_back ((double) k1);
      m2.push_back ((double) k2);
    }
  state.counters["seconds_1000"] = median (t1);
  state.counters["seconds_2000"] = median (t2);
  state.counters["peak_kB_1000"] = median (m1);
  state.counters["peak_kB_2000"] = median (m2);
  state.counters["cpu_seconds_1000"] = median (c1);
  state.counters["cpu_seconds_2000"] = median (c2);
  state.counters["time_ratio"] = median (t2) / median (t1);
  state.counters["cpu_ratio"] = median (c2) / median (c1);
  state.counters["memory_ratio"] = median (m2) / median (m1);
}
BENCHMARK (ctf_link_scaling)->Iterations (5)->Unit (benchmark::kSecond);

BENCHMARK_MAIN ();

// tessa against llvm-mc -filetype=obj on the assembly that clang -O2 -S
// makes of one generated C file (functions with loops, switches, table
// lookups, floating point, string literals and calls), at about 12, 25 and
// 50 MB of assembly. Each iteration runs both assemblers on the same file,
// one right after the other, with their output thrown away. Counters: the
// medians "tessa_s" and "llvm_peer_s" and "ratio" (tessa's median over
// llvm-mc's; below 1 means tessa is faster), the medians of processor
// seconds "tessa_cpu_s" and "llvm_peer_cpu_s" (steadier on a shared
// machine), the largest peak resident sizes "tessa_peak_kb" and
// "llvm_peer_peak_kb" with "memory_ratio", the source's size "source_kb",
// and "tessa_cpu_ms_per_mb", which stays flat when tessa's time grows
// linearly with its input. Without clang or llvm-mc the benchmark is
// skipped.
//
// clang is given -fno-asynchronous-unwind-tables so that its output has no
// call-frame directives; tessa gets the options clang hands an external
// assembler for a 64-bit big-endian target.
//
// Run after `make bench`: build-bench/bench/tessa_bench (it runs the tessa
// built beside it, in build-bench/bin/); the inputs take clang a few
// minutes to make the first time, and are kept in
// build-bench/bench/tessa-bench-inputs/ for the next runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
// Functions per megabyte of clang's assembly.
constexpr int functions_per_mb = 250;

std::string
generated_c (int function_count)
{
  std::string c = "typedef unsigned long u64;\nint printf (const char *, ...);\n"
                  "static u64 table[256];\ndouble weights[64];\n";
  for (int i = 0; i < function_count; i++)
    {
      std::string n = std::to_string (i);
      // Calls chain within groups of 250 functions: one chain through the
      // whole file makes clang's time grow faster than the file.
      std::string previous
        = i % 250 == 0 ? std::string ("x") : std::string ("f") + std::to_string (i - 1) + " (x ^ " + n + "u, s)";
      c += "u64 f" + n + " (u64 x, const char *s)\n{\n  u64 acc = " + std::to_string (i * 7919) + "u;\n"
           "  for (int k = 0; k < (int) (x & 15); k++)\n    switch ((x + k) % 5)\n      {\n"
           "      case 0: acc += table[(x >> k) & 255] * " + std::to_string (i + 3) + "u; break;\n"
           "      case 1: acc ^= (acc << 7) | (acc >> 57); break;\n"
           "      case 2: acc -= s[k & 3] * " + std::to_string (i % 13 + 1) + "; break;\n"
           "      case 3: acc += (u64) (weights[k & 63] * " + std::to_string (i % 17 + 1) + ".5); break;\n"
           "      default: acc = acc * 0x9E3779B97F4A7C15ull + k;\n      }\n"
           "  if (acc % " + std::to_string (i % 7 + 2) + " == 0)\n"
           "    printf (\"f" + n + " %lu %s\\n\", acc, s);\n"
           "  return acc + " + previous + ";\n}\n";
    }
  return c;
}

struct inputs
{
  scratch_directory directory {"tessa-bench"};
  std::string source;
  std::string problem;  // why the input could not be made

  explicit inputs (int megabytes)
  {
    problem = directory.problem;
    if (!problem.empty ())
      return;
    // clang takes minutes over the biggest file: its assembly is kept
    // beside the benchmark, with the C file it was made from, and used
    // again while that C file is what would be made now.
    std::string text = generated_c (megabytes * functions_per_mb);
    std::string kept = own_directory () + "/tessa-bench-inputs";
    std::string kept_c = kept + "/gen" + std::to_string (megabytes) + ".c";
    std::string kept_s = kept + "/gen" + std::to_string (megabytes) + ".s";
    if (read_text (kept_c) == text && access (kept_s.c_str (), R_OK) == 0)
      {
        source = kept_s;
        return;
      }
    std::string c = directory.path + "/gen.c";
    source = directory.path + "/gen.s";
    if (!write_text (c, text)
        || run_quietly ({"clang", "--target=powerpc64-unknown-freebsd14.4", "-O2", "-S", "-fno-addrsig",
                         "-fno-asynchronous-unwind-tables", "-o", source, c})
             != 0)
      {
        problem = "clang could not compile the generated C file";
        return;
      }
    // The assembly goes in first: a C file is never kept without it.
    mkdir (kept.c_str (), 0755);
    unlink (kept_c.c_str ());
    if (run_quietly ({"cp", source, kept_s}) == 0)
      write_text (kept_c, text);
  }
};

// What both benchmarks report of their paired runs: the medians of wall and
// processor seconds, the ratio of the wall medians and the largest peaks.
struct paired_counters
{
  double ours_cpu, theirs_cpu, ours_peak, theirs_peak;
};

double
largest (const std::vector<double> &values)
{
  return values.empty () ? 0 : *std::max_element (values.begin (), values.end ());
}

paired_counters
set_paired_counters (benchmark::State &state, const paired_runs &runs)
{
  double ours_median = median (runs.our_times), theirs_median = median (runs.their_times);
  paired_counters c {median (runs.our_cpus), median (runs.their_cpus), largest (runs.our_peaks),
                     largest (runs.their_peaks)};
  state.counters["tessa_s"] = ours_median;
  state.counters["llvm_peer_s"] = theirs_median;
  state.counters["ratio"] = theirs_median > 0 ? ours_median / theirs_median : 0;
  state.counters["tessa_cpu_s"] = c.ours_cpu;
  state.counters["llvm_peer_cpu_s"] = c.theirs_cpu;
  state.counters["tessa_peak_kb"] = c.ours_peak;
  state.counters["llvm_peer_peak_kb"] = c.theirs_peak;
  return c;
}

void
assemble_clang_output (benchmark::State &state)
{
  inputs in ((int) state.range (0));
  if (!in.problem.empty ())
    {
      state.SkipWithError (in.problem.c_str ());
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/tessa", "-a64", "-mppc64", "-mbig-endian", "-many",
                                   "-o", in.directory.path + "/ours.o", in.source};
  std::vector<std::string> theirs = {"llvm-mc", "-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "-o",
                                     in.directory.path + "/theirs.o", in.source};
  paired_runs runs;
  if (!run_paired (state, ours, theirs, "tessa failed on clang's output", "llvm-mc is not available or failed", runs))
    return;
  paired_counters counters = set_paired_counters (state, runs);
  state.counters["memory_ratio"] = counters.theirs_peak > 0 ? counters.ours_peak / counters.theirs_peak : 0;
  double ours_cpu = counters.ours_cpu;
  struct stat st;
  if (stat (in.source.c_str (), &st) == 0)
    {
      state.counters["source_kb"] = double (st.st_size) / 1024;
      state.counters["tessa_cpu_ms_per_mb"] = ours_cpu * 1e3 / (double (st.st_size) / (1 << 20));
    }
}

// A section per function, as compilers emit with -ffunction-sections:
// tessa against llvm-mc on sources of 10,000, 50,000 and 100,000 sections,
// each a small function that calls the next one. Paired runs, tessa first;
// the counters are medians of wall and processor seconds (processor time
// varies much less on a shared machine), "ratio" and "cpu_ratio" are
// tessa's over llvm-mc's, and "tessa_us_per_section" shows whether the
// time grows with the section count alone.
std::string
function_sections_source (int count)
{
  std::string s;
  for (int i = 0; i < count; i++)
    {
      std::string n = std::to_string (i), next = std::to_string ((i + 1) % count);
      s += "\t.section .text.f" + n + ",\"ax\",@progbits\n\t.globl f" + n + "\n\t.p2align 2\n\t.type f" + n
           + ",@function\nf" + n + ":\n\tbl f" + next + "\n\tnop\n\tblr\n\t.size f" + n + ", .-f" + n + "\n";
    }
  return s;
}

void
assemble_many_sections (benchmark::State &state)
{
  static scratch_directory directory {"tessa-sections-bench"};
  if (!directory.problem.empty ())
    {
      state.SkipWithError (directory.problem.c_str ());
      return;
    }
  int count = (int) state.range (0);
  std::string source = directory.path + "/s" + std::to_string (count) + ".s";
  if (!write_text (source, function_sections_source (count)))
    {
      state.SkipWithError ("could not write the source");
      return;
    }
  std::vector<std::string> ours = {own_directory () + "/../bin/tessa", "-a64", "-mppc64", "-mbig-endian", "-many",
                                   "-o", directory.path + "/ours.o", source};
  std::vector<std::string> theirs = {"llvm-mc", "-triple=powerpc64-unknown-freebsd14.4", "-filetype=obj", "-o",
                                     directory.path + "/theirs.o", source};
  paired_runs runs;
  if (!run_paired (state, ours, theirs, "tessa failed", "llvm-mc is not available or failed", runs))
    return;
  paired_counters counters = set_paired_counters (state, runs);
  state.counters["cpu_ratio"] = counters.theirs_cpu > 0 ? counters.ours_cpu / counters.theirs_cpu : 0;
  state.counters["tessa_us_per_section"] = counters.ours_cpu * 1e6 / count;
}
}

BENCHMARK (assemble_clang_output)
  ->Arg (12)
  ->Arg (25)
  ->Arg (50)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (11);
BENCHMARK (assemble_many_sections)
  ->Arg (10000)
  ->Arg (50000)
  ->Arg (100000)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (11);
BENCHMARK_MAIN ();

// The XCOFF reader against the LLVM tools on one large 64-bit object of
// about 50 MB (900,000 external symbols, each with its csect entry, and
// 300,000 relocations of .text): symra against llvm-nm, and vistra -t -r
// against llvm-objdump -t -r, ten runs of each in pairs. The object is
// written once, record by record, with magic 0x1F7 (the 64-bit magic LLVM
// reads). The counters are medians; "ratio" is our wall time over the
// peer's (below 1 means ours is faster).
//
// Run after `make bench`: build-bench/bench/xcoff_read_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench-support.h"

using namespace bench_support;

namespace
{
constexpr uint32_t symbol_count = 900000;
constexpr uint32_t reloc_count = 300000;
constexpr uint32_t text_size = 0x100000;

void
put (std::string &out, uint64_t value, unsigned bytes)
{
  for (unsigned i = bytes; i-- > 0;)
    out.push_back (char (value >> (8 * i)));
}

struct big_object
{
  scratch_directory dir {"xcoff-bench"};
  std::string path;

  big_object ()
  {
    if (!dir.problem.empty ())
      return;
    path = dir.path + "/big.o";
    std::string out;
    uint64_t text_offset = 24 + 72;
    uint64_t reloc_offset = text_offset + text_size;
    uint64_t sym_offset = reloc_offset + uint64_t (reloc_count) * 14;
    uint32_t entries = 2 + 2 * symbol_count;
    // File header and the .text section header.
    put (out, 0x1f7, 2), put (out, 1, 2), put (out, 0, 4), put (out, sym_offset, 8);
    put (out, 0, 2), put (out, 0, 2), put (out, entries, 4);
    out += std::string (".text\0\0\0", 8);
    put (out, 0, 8), put (out, 0, 8), put (out, text_size, 8), put (out, text_offset, 8);
    put (out, reloc_offset, 8), put (out, 0, 8), put (out, reloc_count, 4), put (out, 0, 4);
    put (out, 0x20, 4), put (out, 0, 4);
    out.append (text_size, '\0');
    for (uint32_t i = 0; i < reloc_count; i++)
      {
        put (out, uint64_t (i) * 8 % text_size, 8);
        put (out, 2 + 2 * (i % symbol_count), 4);
        put (out, 0x3f, 1), put (out, 0, 1);
      }
    // The csect of all code, then the functions as labels inside it.
    std::string strings;
    auto name = [&] (const std::string &text) {
      uint32_t offset = uint32_t (4 + strings.size ());
      strings += text;
      strings.push_back ('\0');
      return offset;
    };
    auto symbol = [&] (const std::string &text, uint64_t value, unsigned sclass) {
      put (out, value, 8), put (out, name (text), 4), put (out, 1, 2), put (out, 0, 2);
      put (out, sclass, 1), put (out, 1, 1);
    };
    auto csect = [&] (uint64_t length, unsigned smtyp) {
      put (out, length & 0xffffffff, 4), put (out, 0, 4), put (out, 0, 2);
      put (out, (2 << 3) | smtyp, 1), put (out, 0, 1), put (out, length >> 32, 4), put (out, 0, 1);
      put (out, 251, 1);
    };
    symbol (".text", 0, 107);
    csect (text_size, 1);
    for (uint32_t i = 0; i < symbol_count; i++)
      {
        char text[32];
        snprintf (text, sizeof text, "function_%07u", i);
        symbol (text, uint64_t (i) * 4 % text_size, 2);
        csect (0, 2);
      }
    put (out, 4 + strings.size (), 4);
    out += strings;
    FILE *f = fopen (path.c_str (), "wb");
    if (f == nullptr || fwrite (out.data (), 1, out.size (), f) != out.size ())
      dir.problem = "cannot write the object";
    if (f != nullptr)
      fclose (f);
  }
};

big_object &
the_object ()
{
  static big_object object;
  return object;
}

// Runs OURS and THEIRS in pairs, one pair per iteration, and sets the
// medians of wall time, processor time (user and system: on a shared
// machine it varies less than wall time) and peak memory of each, and the
// ratio of the wall medians.
void
paired_medians (benchmark::State &state, const std::string &name, const std::vector<std::string> &ours,
                const std::vector<std::string> &theirs)
{
  big_object &o = the_object ();
  if (!o.dir.problem.empty ())
    {
      state.SkipWithError (o.dir.problem.c_str ());
      return;
    }
  paired_runs runs;
  if (!run_paired (state, ours, theirs, (name + " failed").c_str (), (theirs[0] + " is not available or failed").c_str (),
                   runs))
    return;
  state.counters[name + "_s"] = median (runs.our_times);
  state.counters["llvm_peer_s"] = median (runs.their_times);
  state.counters[name + "_cpu_s"] = median (runs.our_cpus);
  state.counters["llvm_peer_cpu_s"] = median (runs.their_cpus);
  state.counters[name + "_peak_kb"] = median (runs.our_peaks);
  state.counters["llvm_peer_peak_kb"] = median (runs.their_peaks);
  state.counters["ratio"] = median (runs.their_times) > 0 ? median (runs.our_times) / median (runs.their_times) : 0;
}

void
symbols (benchmark::State &state)
{
  const std::string &path = the_object ().path;
  paired_medians (state, "symra", {own_directory () + "/../bin/symra", path}, {"llvm-nm", path});
}

void
symbols_and_relocations (benchmark::State &state)
{
  const std::string &path = the_object ().path;
  paired_medians (state, "vistra", {own_directory () + "/../bin/vistra", "-t", "-r", path},
                  {"llvm-objdump", "-t", "-r", path});
}
}

BENCHMARK (symbols)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (symbols_and_relocations)->UseManualTime ()->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_MAIN ();

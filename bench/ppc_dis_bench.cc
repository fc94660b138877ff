// Decoding speed of the PowerPC printer: words per second for the table
// lookup alone and for whole instructions printed through printers that
// discard their text (so that formatting does not hide the decoder).
// The target is at least 20 million words per second once the opcode
// tables hold all their rows.
//
// Built by `make bench` into build-bench/bench/ (not part of the test suite).

#include "dis-context.h"
#include "ppc-dis.h"
#include "ppc-opcode.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

namespace
{

// A stream of words shaped like code: mostly the patterns of real table
// entries with random operand bits, and some words that match nothing.
std::vector<uint32_t>
code_like_words (size_t n)
{
  std::mt19937 rng (2026);
  std::vector<uint32_t> words;
  words.reserve (n);
  while (words.size () < n)
    {
      uint32_t i = rng () % ppc_num_opcodes;
      const ppc_opcode_entry &e = ppc_opcodes[i];
      if (rng () % 8 == 0)
        words.push_back (rng ());
      else
        words.push_back (uint32_t (e.opcode | (rng () & ~e.mask)));
    }
  return words;
}

void
bm_find_opcode (benchmark::State &state)
{
  std::vector<uint32_t> words = code_like_words (1 << 16);
  const ppc_cpu_t dialect = PPC_CPU_PPC | PPC_CPU_64 | PPC_CPU_ALTIVEC | PPC_CPU_POWER4
                            | PPC_CPU_ISEL | PPC_CPU_POWER5 | PPC_CPU_POWER6 | PPC_CPU_VSX
                            | PPC_CPU_POWER7 | PPC_CPU_POWER8 | PPC_CPU_POWER9
                            | PPC_CPU_POWER10;
  for (auto _ : state)
    for (uint32_t w : words)
      benchmark::DoNotOptimize (ppc_find_opcode (w, dialect));
  state.SetItemsProcessed (int64_t (state.iterations ()) * int64_t (words.size ()));
}
BENCHMARK (bm_find_opcode);

int
discard (void *, const char *, ...)
{
  return 0;
}

int
discard_styled (void *, dis_style, const char *, ...)
{
  return 0;
}

void
discard_address (uint64_t, dis_context *)
{
}

void
bm_print_insn (benchmark::State &state)
{
  std::vector<uint32_t> words = code_like_words (1 << 16);
  std::vector<uint8_t> bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; i++)
      bytes.push_back (uint8_t (w >> (24 - 8 * i)));
  dis_context info;
  dis_context_init (&info, nullptr, discard, discard_styled);
  info.arch = 16;
  info.print_address = discard_address;
  info.buffer = bytes.data ();
  info.buffer_length = bytes.size ();
  dis_target_init (&info);
  dis_printer printer = dis_choose_printer (16, true, 0, nullptr);
  uint64_t decoded = 0;
  for (auto _ : state)
    {
      uint64_t address = 0;
      while (address < bytes.size ())
        {
          int n = printer (address, &info);
          if (n <= 0)
            break;
          address += n;
          decoded++;
        }
    }
  dis_target_free (&info);
  state.SetItemsProcessed (int64_t (decoded));
}
BENCHMARK (bm_print_insn);

}

BENCHMARK_MAIN ();

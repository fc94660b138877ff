// zelk -m elf32ppc against ld.lld on the same generated 32-bit PowerPC
// inputs: 10, 100 and 1,000 big-endian relocatable objects of 1,000
// global symbols each (1 million symbols at the top), each with 500 data
// words of its own, 500 words holding the next object's addresses and 20
// calls into a shared library, linked with that library into a dynamic
// executable (the calls go through each linker's PLT, the words of data
// get no dynamic relocations). Paired runs, ours first; the counters give
// both wall times, processor times and peak resident sizes and the ratios
// (ours over the peer's; the goal is at most 1.0 for wall time and
// memory). Run on a quiet machine: load flatters neither side evenly.
//
// The objects are written byte by byte, so that the figures measure the
// reader and the linker, not a compiler; the library is linked once by
// ld.lld from llvm-mc's object.
//
// Built by `make bench` into build-bench/bench/zelk_ppc32_link_bench.

#include "bench-support.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <vector>

using namespace bench_support;

namespace
{
constexpr int object_count = 1000;
constexpr int definitions = 500;
constexpr int references = 500;
constexpr int calls = 20;
constexpr int library_functions = 1000;

void
put (std::string &b, size_t at, uint64_t v, unsigned size)
{
  for (unsigned i = 0; i < size; i++)
    b[at + i] = (char) (v >> (8 * (size - 1 - i)));
}

void
append (std::string &b, uint64_t v, unsigned size)
{
  b.append (size, '\0');
  put (b, b.size () - size, v, size);
}

std::string
data_name (int object, int index)
{
  return "d_" + std::to_string (object) + "_" + std::to_string (index);
}

std::string
function_name (int index)
{
  return "lib_f" + std::to_string (index);
}

// One object: .text of CALLS "bl" words to library functions and a "blr"
// (object 0 names its start _start), .data of DEFINITIONS words of its own
// and REFERENCES words holding the next object's symbols, their RELA
// sections, the symbol table and the string tables.
std::string
make_object (int object)
{
  std::string strtab (1, '\0');
  std::string symtab (16, '\0');
  uint32_t symbol_count = 1;
  auto add_symbol = [&] (const std::string &name, unsigned type, unsigned section, uint32_t value, uint32_t size) {
    append (symtab, strtab.size (), 4);
    strtab += name;
    strtab += '\0';
    append (symtab, value, 4);
    append (symtab, size, 4);
    append (symtab, (1u << 4) | type, 1);       // STB_GLOBAL
    append (symtab, 0, 1);
    append (symtab, section, 2);
    return symbol_count++;
  };
  for (int i = 0; i < definitions; i++)
    add_symbol (data_name (object, i), 1 /* STT_OBJECT */, 3, 4 * (uint32_t) i, 4);
  if (object == 0)
    add_symbol ("_start", 2 /* STT_FUNC */, 1, 0, 4 * (calls + 1));
  std::string text, rela_text, data (4 * definitions, '\0'), rela_data;
  for (int i = 0; i < calls; i++)
    {
      uint32_t sym = add_symbol (function_name ((object * 37 + i * 11) % library_functions), 2, 0, 0, 0);
      append (rela_text, text.size (), 4);
      append (rela_text, (sym << 8) | 10 /* R_PPC_REL24 */, 4);
      append (rela_text, 0, 4);
      append (text, 0x48000001, 4);             // bl lib_f...
    }
  append (text, 0x4e800020, 4);                 // blr
  for (int i = 0; i < references; i++)
    {
      uint32_t sym = add_symbol (data_name ((object + 1) % object_count, i), 1, 0, 0, 0);
      append (rela_data, data.size (), 4);
      append (rela_data, (sym << 8) | 1 /* R_PPC_ADDR32 */, 4);
      append (rela_data, 0, 4);
      append (data, 0, 4);
    }
  const char names[] = "\0.text\0.rela.text\0.data\0.rela.data\0.symtab\0.strtab\0.shstrtab\0";
  std::string shstrtab (names, sizeof names - 1);
  enum : uint32_t { n_text = 1, n_rela_text = 7, n_data = 18, n_rela_data = 24, n_symtab = 35, n_strtab = 43,
                    n_shstrtab = 51 };

  std::string b (52, '\0');
  b[0] = 0x7f, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 1, b[5] = 2, b[6] = 1;
  put (b, 16, 1, 2);                            // ET_REL
  put (b, 18, 20, 2);                           // EM_PPC
  put (b, 20, 1, 4);
  put (b, 40, 52, 2);                           // e_ehsize
  put (b, 46, 40, 2);                           // e_shentsize
  put (b, 48, 8, 2);                            // e_shnum
  put (b, 50, 7, 2);                            // e_shstrndx
  struct placed
  {
    uint32_t name, type, flags, offset, size, link, info, align, entsize;
  };
  std::vector<placed> headers = { {} };
  auto place = [&] (const std::string &bytes, placed h) {
    while (b.size () % 4 != 0)
      b += '\0';
    h.offset = (uint32_t) b.size ();
    h.size = (uint32_t) bytes.size ();
    b += bytes;
    headers.push_back (h);
  };
  place (text, { n_text, 1, 6, 0, 0, 0, 0, 4, 0 });
  place (rela_text, { n_rela_text, 4, 0x40, 0, 0, 5, 1, 4, 12 });
  place (data, { n_data, 1, 3, 0, 0, 0, 0, 4, 0 });
  place (rela_data, { n_rela_data, 4, 0x40, 0, 0, 5, 3, 4, 12 });
  place (symtab, { n_symtab, 2, 0, 0, 0, 6, 1, 4, 16 });
  place (strtab, { n_strtab, 3, 0, 0, 0, 0, 0, 1, 0 });
  place (shstrtab, { n_shstrtab, 3, 0, 0, 0, 0, 0, 1, 0 });
  while (b.size () % 4 != 0)
    b += '\0';
  put (b, 32, b.size (), 4);                    // e_shoff
  for (const placed &h : headers)
    {
      append (b, h.name, 4);
      append (b, h.type, 4);
      append (b, h.flags, 4);
      append (b, 0, 4);
      append (b, h.offset, 4);
      append (b, h.size, 4);
      append (b, h.link, 4);
      append (b, h.info, 4);
      append (b, h.align, 4);
      append (b, h.entsize, 4);
    }
  return b;
}

struct inputs
{
  scratch_directory dir{"zelk-ppc32-link-bench"};
  std::string library;

  inputs ()
  {
    for (int i = 0; dir.problem.empty () && i < object_count; i++)
      if (!write_text (path (i), make_object (i)))
        dir.problem = "could not write the inputs";
    if (!dir.problem.empty ())
      return;
    std::string source = "\t.text\n";
    for (int i = 0; i < library_functions; i++)
      source += "\t.globl " + function_name (i) + "\n\t.type " + function_name (i) + ",@function\n" + function_name (i)
                + ":\n\tblr\n";
    library = dir.path + "/libcalls.so";
    if (!write_text (dir.path + "/lib.s", source)
        || run_quietly ({"llvm-mc", "-triple=powerpc-linux-gnu", "-filetype=obj", dir.path + "/lib.s", "-o",
                         dir.path + "/lib.o"})
             != 0
        || run_quietly ({"ld.lld", "-m", "elf32ppc", "-shared", "-o", library, dir.path + "/lib.o"}) != 0)
      dir.problem = "llvm-mc or ld.lld could not make the shared library";
  }

  std::string path (int i) const { return dir.path + "/o" + std::to_string (i) + ".o"; }
};

void
link_ppc32_objects_bench (benchmark::State &state)
{
  static inputs written;
  if (!written.dir.problem.empty ())
    {
      state.SkipWithError (written.dir.problem.c_str ());
      return;
    }
  int count = (int) state.range (0);
  std::vector<std::string> ours = {own_directory () + "/../bin/zelk", "-m", "elf32ppc", "-o", written.dir.path + "/ours"};
  std::vector<std::string> theirs = {"ld.lld", "-m", "elf32ppc", "-o", written.dir.path + "/theirs"};
  for (int i = 0; i < count; i++)
    {
      ours.push_back (written.path (i));
      theirs.push_back (written.path (i));
    }
  // The last object's words name the first object's symbols: with fewer
  // objects they stay undefined for both linkers alike.
  for (auto *args : {&ours, &theirs})
    {
      args->push_back (written.library);
      args->push_back ("--unresolved-symbols=ignore-all");
    }
  paired_runs runs;
  if (!run_paired (state, ours, theirs, "zelk failed", "ld.lld is not available or failed", runs))
    return;
  record_link_counters (state, runs);
}
}

BENCHMARK (link_ppc32_objects_bench)
  ->Arg (10)
  ->Arg (100)
  ->Arg (1000)
  ->UseManualTime ()
  ->Unit (benchmark::kMillisecond)
  ->Iterations (11);

BENCHMARK_MAIN ();

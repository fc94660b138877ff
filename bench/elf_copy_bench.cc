// Copying an ELF object through the library, as the copier does, for inputs
// of 12.5 to 50 MB: the time per byte should stay flat (the writer makes one
// pass over the contents) and the peak memory grow no faster than the input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "../tests/oxel/elf-roundtrip.h"

namespace
{
std::string
scratch_path (const char *name)
{
  return "/tmp/elf-copy-bench-" + std::to_string (getpid ()) + "-" + name;
}

// An object of SIZE bytes of contents in 1000 sections, with a global
// symbol in each.
bool
make_input (const std::string &path, size_t size)
{
  oxel *out = oxel_open_for_writing (path.c_str (), "elf64-big");
  if (out == nullptr || !oxel_assign_format (out, OXEL_KIND_OBJECT))
    return false;
  const unsigned count = 1000;
  std::vector<std::string> names (count);
  std::vector<asymbol *> symbols;
  for (unsigned i = 0; i < count; i++)
    {
      names[i] = ".data." + std::to_string (i);
      asection *s = oxel_add_section_with_flags (out, names[i].c_str (), ALLOC | LOAD | CONTENTS);
      if (s == nullptr || !oxel_assign_section_size (s, size / count))
        return false;
      s->align_log2 = 3;
      asymbol *sym = oxel_make_empty_symbol (out);
      sym->name = names[i].c_str () + 1;
      sym->flags = SYMBOL_GLOBAL | SYMBOL_OBJECT;
      sym->section = s;
      symbols.push_back (sym);
    }
  symbols.push_back (nullptr);
  if (!oxel_assign_symbol_table (out, symbols.data (), count))
    return false;
  std::vector<oxel_byte> bytes (size / count, 0x5a);
  for (asection *s = out->sections; s != nullptr; s = s->next)
    if (!oxel_write_section_contents (out, s, bytes.data (), 0, s->size))
      return false;
  return oxel_close_file (out);
}

long
peak_kilobytes ()
{
  rusage usage {};
  getrusage (RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
}

static void
copy_object (benchmark::State &state)
{
  size_t size = (size_t) state.range (0) << 20;
  std::string in = scratch_path ("in.o"), out = scratch_path ("out.o");
  if (!make_input (in, size))
    {
      state.SkipWithError ("cannot write the input object");
      return;
    }
  long before = peak_kilobytes ();
  for (auto _ : state)
    {
      std::string failure = oxel_test_copy_elf (in, out);
      if (!failure.empty ())
        {
          state.SkipWithError (failure.c_str ());
          break;
        }
    }
  state.SetBytesProcessed ((int64_t) state.iterations () * (int64_t) size);
  state.counters["peak_rss_growth_kB"] = (double) (peak_kilobytes () - before);
  state.SetComplexityN ((int64_t) size);
  remove (in.c_str ());
  remove (out.c_str ());
}
BENCHMARK (copy_object)->Arg (12)->Arg (25)->Arg (50)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);

BENCHMARK_MAIN ();

// Reading every symbol and every relocation of two large 64-bit PowerPC
// inputs through the public library interface: Debian's ppc64 libc.so.6
// (dynamic symbols and dynamic relocations, as the library ships stripped)
// and a generated relocatable object of about 50 MB (its symbol table and
// the relocations of each section). Each iteration opens the file, reads
// it all and closes it, so that every field of every entry is converted
// once per iteration.
//
//   make bench && build-bench/bench/elf_read_bench
//
// libc.so.6 comes from the libc6-ppc64-cross package (apt-get install
// libc6-ppc64-cross); without it that case is skipped with a message. The
// object is made once with llvm-mc and kept as
// $TMPDIR/oxel-elf-read-bench/big.o, so that runs of several builds read
// the same bytes; without llvm-mc that case is skipped.
#include "oxel.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace
{
constexpr const char *libc_path = "/usr/powerpc64-linux-gnu/lib/libc.so.6";

bool
exists (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0 && S_ISREG (st.st_mode);
}

bool
run (const std::string &command)
{
  int status = std::system (command.c_str ());
  return status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// The generated object: UNITS functions, each calling an undefined
// function and addressing its own TOC entry and a data word that points
// back at it; four relocations and three symbols (two of them global) per
// unit. Its path, or "" when it could not be made.
std::string
big_object ()
{
  const char *tmp = getenv ("TMPDIR");
  std::string directory = std::string (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/oxel-elf-read-bench";
  std::string object = directory + "/big.o";
  if (exists (object))
    return object;
  mkdir (directory.c_str (), 0700);
  std::string source = directory + "/big.s";
  FILE *f = fopen (source.c_str (), "w");
  if (f == nullptr)
    return "";
  constexpr int units = 195000;
  fprintf (f, "\t.abiversion 2\n\t.text\n");
  for (int i = 0; i < units; i++)
    fprintf (f,
             "\t.globl bench_function_%d\n\t.type bench_function_%d,@function\nbench_function_%d:\n"
             "\tbl bench_external_%d\n\tnop\n\taddis 3, 2, .Lword_%d@toc@ha\n\taddi 3, 3, .Lword_%d@toc@l\n"
             "\tblr\n\t.size bench_function_%d, .-bench_function_%d\n",
             i, i, i, i, i, i, i, i);
  fprintf (f, "\t.data\n");
  for (int i = 0; i < units; i++)
    fprintf (f, "\t.globl bench_data_%d\nbench_data_%d:\n.Lword_%d:\n\t.quad bench_function_%d\n", i, i, i, i);
  fclose (f);
  std::string partial = object + ".part";
  if (!run ("llvm-mc --triple=powerpc64le-unknown-linux-gnu --filetype=obj -o " + partial + " " + source)
      || rename (partial.c_str (), object.c_str ()) != 0)
    return "";
  remove (source.c_str ());
  return object;
}

// Opens PATH, reads its symbols, dynamic symbols, the relocations of every
// section and the dynamic relocations; the number of entries read.
long
read_everything (const char *path)
{
  oxel *file = oxel_open_for_reading (path, nullptr);
  if (file == nullptr)
    return -1;
  long total = -1;
  if (oxel_probe_format (file, OXEL_KIND_OBJECT))
    {
      total = 0;
      std::vector<asymbol *> symbols, dynamic_symbols;
      long bound = oxel_symtab_bound (file);
      if (bound > 0)
        {
          symbols.resize ((size_t) bound / sizeof (asymbol *) + 1);
          long n = oxel_read_symtab (file, symbols.data ());
          if (n < 0)
            total = -1;
          else
            total += n;
        }
      bound = (file->flags & DYNAMIC) != 0 ? oxel_dynsym_bound (file) : 0;
      if (bound > 0 && total >= 0)
        {
          dynamic_symbols.resize ((size_t) bound / sizeof (asymbol *) + 1);
          long n = oxel_read_dynsym (file, dynamic_symbols.data ());
          if (n < 0)
            total = -1;
          else
            total += n;
        }
      std::vector<arelent *> relocs;
      for (asection *s = file->sections; s != nullptr && total >= 0; s = s->next)
        {
          long room = oxel_reloc_bound (file, s);
          if (room <= 0)
            continue;
          relocs.resize ((size_t) room / sizeof (arelent *) + 1);
          long n = oxel_read_relocs (file, s, relocs.data (), symbols.data ());
          if (n < 0)
            total = -1;
          else
            total += n;
        }
      bound = !dynamic_symbols.empty () ? oxel_dynreloc_bound (file) : 0;
      if (bound > 0 && total >= 0)
        {
          relocs.resize ((size_t) bound / sizeof (arelent *) + 1);
          long n = oxel_read_dynrelocs (file, relocs.data (), dynamic_symbols.data ());
          if (n < 0)
            total = -1;
          else
            total += n;
        }
    }
  oxel_close_without_writing (file);
  return total;
}

void
time_reading (benchmark::State &state, const std::string &path)
{
  long entries = read_everything (path.c_str ());
  if (entries <= 0)
    {
      state.SkipWithError (("could not read " + path).c_str ());
      return;
    }
  for (auto _ : state)
    benchmark::DoNotOptimize (read_everything (path.c_str ()));
  state.counters["entries"] = (double) entries;
  state.SetItemsProcessed ((int64_t) state.iterations () * entries);
}

void
read_libc (benchmark::State &state)
{
  if (!exists (libc_path))
    {
      state.SkipWithError ("no /usr/powerpc64-linux-gnu/lib/libc.so.6: apt-get install libc6-ppc64-cross");
      return;
    }
  time_reading (state, libc_path);
}

void
read_big_object (benchmark::State &state)
{
  static const std::string path = big_object ();
  if (path.empty ())
    {
      state.SkipWithError ("could not make the 50 MB object (is llvm-mc installed?)");
      return;
    }
  time_reading (state, path);
}
}

BENCHMARK (read_libc)->Unit (benchmark::kMicrosecond);
BENCHMARK (read_big_object)->Unit (benchmark::kMillisecond);

int
main (int argc, char **argv)
{
  oxel_library_init ();
  benchmark::Initialize (&argc, argv);
  benchmark::RunSpecifiedBenchmarks ();
  benchmark::Shutdown ();
  return 0;
}

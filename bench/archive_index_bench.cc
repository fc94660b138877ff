// Writing and reading the symbol index of an archive must take time linear
// in its size: the index of an archive of 1,000 members and 50,000 symbols
// is the figure to watch. The members are objects of a small format made
// here (a magic line, then one global symbol name per line), so that the
// numbers measure the archive code, not an object reader. The benchmarks
// run at several sizes (50 symbols per member) and report the fitted
// complexity, which must come out as O(N).
//
// Built by `make bench` into build-bench/bench/archive_index_bench.

#include "core/generic-vector.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int symbols_per_member = 50;
constexpr char magic[] = "BOBJ\n";

struct member_text
{
  std::vector<std::string> names;
};

void
no_cleanup (oxel *)
{
}

oxel_cleanup
recognise (oxel *file)
{
  ufile_ptr size = oxel_file_size_bound (file);
  if (size < 5 || size > (1u << 20))
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  auto *text = static_cast<char *> (oxel_arena_alloc (file, size + 1));
  if (text == nullptr || oxel_file_read (text, size, file) != (file_ptr) size || memcmp (text, magic, 5) != 0)
    {
      oxel_set_error (OXEL_ERROR_FORMAT_MISMATCH);
      return nullptr;
    }
  text[size] = '\0';
  file->format_data = text;
  file->flags |= HAS_SYMS;
  return no_cleanup;
}

long
symtab_bound (oxel *file)
{
  long lines = 0;
  for (const char *p = static_cast<const char *> (file->format_data) + 5; *p != '\0'; p++)
    lines += *p == '\n';
  return (lines + 1) * (long) sizeof (asymbol *);
}

long
read_symtab (oxel *file, asymbol **symbols)
{
  long count = 0;
  char *p = static_cast<char *> (file->format_data) + 5;
  while (*p != '\0')
    {
      char *end = strchr (p, '\n');
      *end = '\0';
      auto *s = static_cast<asymbol *> (oxel_arena_zalloc (file, sizeof (asymbol)));
      s->owner = file;
      s->name = p;
      s->flags = SYMBOL_GLOBAL;
      s->section = &oxel_abs_section;
      symbols[count++] = s;
      p = end + 1;
    }
  symbols[count] = nullptr;
  return count;
}

constexpr oxel_format_vector
make_vector ()
{
  oxel_format_vector v = oxel_generic_vector (
    {"bench-objects", OXEL_FLAVOUR_UNKNOWN, OXEL_ENDIAN_BIG, OXEL_ENDIAN_BIG, ~0u, ~0u, 0, '/', 15, 0, true},
    nullptr, oxel_archive_slots::with_archives);
  v.recognise[OXEL_KIND_OBJECT] = recognise;
  v.symtab_bound = symtab_bound;
  v.read_symtab = read_symtab;
  return v;
}

constexpr oxel_format_vector bench_vector = make_vector ();
const oxel_format_vector *const bench_list[] = {&bench_vector, nullptr};

// A directory of member files, made once per size.
struct workspace
{
  std::string dir;
  std::vector<std::string> members;

  explicit workspace (int symbols)
  {
    char tmpl[] = "/tmp/archive-bench-XXXXXX";
    dir = mkdtemp (tmpl);
    int count = symbols / symbols_per_member;
    for (int m = 0; m < count; m++)
      {
        std::string text = magic;
        for (int s = 0; s < symbols_per_member; s++)
          text += "symbol_" + std::to_string (m) + "_" + std::to_string (s) + "\n";
        std::string path = dir + "/member_" + std::to_string (m) + ".o";
        FILE *f = fopen (path.c_str (), "w");
        fwrite (text.data (), 1, text.size (), f);
        fclose (f);
        members.push_back (path);
      }
  }
  ~workspace ()
  {
    for (const std::string &m : members)
      unlink (m.c_str ());
    unlink ((dir + "/lib.a").c_str ());
    rmdir (dir.c_str ());
  }
};

void
use_bench_vectors ()
{
  _oxel_probe_vectors = bench_list;
  oxel_default_vector_ptr = &bench_vector;
}

// Writes the archive of the workspace's members with an index.
bool
write_archive (const workspace &w)
{
  std::string path = w.dir + "/lib.a";
  oxel *archive = oxel_open_for_writing (path.c_str (), nullptr);
  if (archive == nullptr || !oxel_assign_format (archive, OXEL_KIND_ARCHIVE))
    return false;
  archive->flags |= OXEL_DETERMINISTIC_OUTPUT;
  archive->has_index = 1;
  oxel **tail = &archive->first_member;
  for (const std::string &m : w.members)
    {
      oxel *member = oxel_open_for_reading (m.c_str (), nullptr);
      *tail = member;
      tail = &member->next_member;
    }
  return oxel_close_file (archive);
}

void
bm_write_index (benchmark::State &state)
{
  use_bench_vectors ();
  workspace w ((int) state.range (0));
  for (auto _ : state)
    if (!write_archive (w))
      state.SkipWithError (oxel_error_text (oxel_last_error ()));
  state.SetComplexityN (state.range (0));
}

// Opens the archive, reads its index and finds the member of every entry.
void
bm_read_index (benchmark::State &state)
{
  use_bench_vectors ();
  workspace w ((int) state.range (0));
  if (!write_archive (w))
    {
      state.SkipWithError ("could not write the archive");
      return;
    }
  std::string path = w.dir + "/lib.a";
  for (auto _ : state)
    {
      oxel *archive = oxel_open_for_reading (path.c_str (), nullptr);
      if (!oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
        {
          state.SkipWithError ("not recognised");
          break;
        }
      oxel_archive_symbol_entry *entry;
      int64_t found = 0;
      for (int64_t i = oxel_archive_index_next (archive, -1, &entry); i >= 0;
           i = oxel_archive_index_next (archive, i, &entry))
        found += archive->vector->member_at_index (archive, i) != nullptr;
      benchmark::DoNotOptimize (found);
      oxel_close_without_writing (archive);
    }
  state.SetComplexityN (state.range (0));
}

// 50,000 symbols make 1,000 members.
BENCHMARK (bm_write_index)->Arg (6250)->Arg (12500)->Arg (25000)->Arg (50000)->Arg (100000)
  ->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
BENCHMARK (bm_read_index)->Arg (6250)->Arg (12500)->Arg (25000)->Arg (50000)->Arg (100000)
  ->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
}

BENCHMARK_MAIN ();

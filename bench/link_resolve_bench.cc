// Symbol resolution of a link must take time linear in its size: entering
// the symbols of an archive of 1,000 members with 100,000 symbols, pulled in
// by 50,000 undefined references, is the figure to watch (size 1), and four
// times that (size 4) must take about four times as long. The last tenth of
// the members form a chain in which each member needs the one before it in
// the index, so the archive is searched in as many passes as the chain is
// long: a search that rescanned the whole index each pass would be
// quadratic here. The members are objects of a small text format
// (bench/text-objects.h), so the numbers measure the link code, not an
// object reader.
//
// Built by `make bench` into build-bench/bench/link_resolve_bench.

#include "text-objects.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int members_per_size = 1000;
constexpr int symbols_per_member = 100;
constexpr int references_per_member = 50;
std::string
symbol (int member, int k)
{
  return "sym_" + std::to_string (member) + "_" + std::to_string (k);
}

// The archive and the main object of one size, made once.
struct workspace
{
  std::string dir;
  std::vector<std::string> members;
  int chain_start;

  explicit workspace (int size)
  {
    char tmpl[] = "/tmp/link-bench-XXXXXX";
    dir = mkdtemp (tmpl);
    int count = members_per_size * size;
    chain_start = count - count / 10;
    std::string main = text_objects::magic;
    for (int m = 0; m < count; m++)
      {
        std::string text = text_objects::magic;
        for (int k = 0; k < symbols_per_member; k++)
          text += "G " + symbol (m, k) + "\n";
        // A chain member needs the member before it.
        if (m > chain_start)
          text += "U " + symbol (m - 1, 0) + "\n";
        std::string path = dir + "/member_" + std::to_string (m) + ".o";
        text_objects::write_text (path, text);
        members.push_back (path);
        if (m < chain_start)
          for (int k = 0; k < references_per_member; k++)
            main += "U " + symbol (m, 2 * k) + "\n";
      }
    // The main object reaches the chain only at its end.
    for (int k = 0; k < references_per_member * (count - chain_start); k++)
      main += "U " + symbol (count - 1, k % symbols_per_member) + (k < symbols_per_member ? "" : "_x") + "\n";
    text_objects::write_text (dir + "/main.o", main);
  }
  ~workspace ()
  {
    for (const std::string &m : members)
      unlink (m.c_str ());
    unlink ((dir + "/main.o").c_str ());
    unlink ((dir + "/lib.a").c_str ());
    unlink ((dir + "/out").c_str ());
    rmdir (dir.c_str ());
  }

  bool write_archive () const { return text_objects::write_archive (dir + "/lib.a", members); }
};

bool
take_member (oxel_link_info *, oxel *, const char *, oxel **)
{
  return true;
}

oxel_link_hooks
make_hooks ()
{
  oxel_link_hooks h {};
  h.archive_member_wanted = take_member;
  return h;
}

const oxel_link_hooks hooks = make_hooks ();

void
bm_resolve (benchmark::State &state)
{
  text_objects::use_vector ();
  workspace w ((int) state.range (0));
  if (!w.write_archive ())
    {
      state.SkipWithError ("could not write the archive");
      return;
    }
  size_t undefined_left = 0;
  for (auto _ : state)
    {
      oxel *output = oxel_open_for_writing ((w.dir + "/out").c_str (), "srec");
      oxel *main = oxel_open_for_reading ((w.dir + "/main.o").c_str (), nullptr);
      oxel *archive = oxel_open_for_reading ((w.dir + "/lib.a").c_str (), nullptr);
      if (output == nullptr || main == nullptr || archive == nullptr || !oxel_probe_format (main, OXEL_KIND_OBJECT)
          || !oxel_probe_format (archive, OXEL_KIND_ARCHIVE))
        {
          state.SkipWithError ("could not open the inputs");
          break;
        }
      oxel_link_info info {};
      info.output_file = output;
      info.hooks = &hooks;
      info.link_table = output->vector->new_link_table (output);
      if (!oxel_link_enter_symbols (main, &info) || !oxel_link_enter_symbols (archive, &info))
        {
          state.SkipWithError (oxel_error_text (oxel_last_error ()));
          break;
        }
      oxel_link_prune_undefined_list (info.link_table);
      undefined_left = 0;
      for (oxel_link_hash_entry *e = info.link_table->undefined_head; e != nullptr; e = e->undefined_next)
        {
          undefined_left += e->kind == LINK_SYM_UNDEFINED;
          if (e == info.link_table->undefined_tail)
            break;
        }
      oxel_close_without_writing (archive);
      oxel_close_without_writing (main);
      oxel_close_without_writing (output);
    }
  // Only the names made up for the main object stay undefined.
  state.counters["undefined"] = (double) undefined_left;
  state.SetComplexityN (state.range (0));
}

BENCHMARK (bm_resolve)->Arg (1)->Arg (4)->Unit (benchmark::kMillisecond)->Complexity (benchmark::oN);
}

BENCHMARK_MAIN ();
